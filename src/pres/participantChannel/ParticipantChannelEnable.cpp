// The participant channel's enable, and the write and dispose of the local
// participant's one instance on both writers.
#include "ParticipantChannelI.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantService.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_topic.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres::participantChannel {
namespace {

bool isNilHandle(const PRESInstanceHandle &handle) {
    if (handle.kind != 0 || handle.length != 16) {
        return false;
    }
    for (unsigned char octet : handle.keyHash) {
        if (octet != 0) {
            return false;
        }
    }
    return true;
}

// The defaults with the instance of the writer record.
PRESWriteParams writeParamsOf(PRESParticipantChannelWriter *writer) {
    PRESWriteParams params{};
    PRESWriteParams_initialize(&params);
    params.handle = &writer->instanceHandle;
    return params;
}

PRESLocalEndpoint *endpointOf(PRESParticipantChannelWriter *writer) {
    return static_cast<PRESLocalEndpoint *>(writer->endpoint);
}

bool writeOn(PRESParticipantChannelWriter *writer, int *failReason, void *sample, const char *what,
             REDAWorker *worker) {
    PRESWriteParams params = writeParamsOf(writer);
    if (writer->endpoint != nullptr &&
        PRESPsWriter_writeInternal(endpointOf(writer), nullptr, failReason, -1, nullptr, nullptr,
                                   sample, &params, worker)) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s", what);
    return false;
}

// 1 when the writer has no enabled endpoint or its dispose worked.
int disposeOn(PRESParticipantChannelWriter *writer, const char *what, REDAWorker *worker) {
    if (writer == nullptr || writer->endpoint == nullptr ||
        static_cast<PRESLocalEndpointHead *>(writer->endpoint)->entity.state != kEndpointEnabled) {
        return 1;
    }
    PRESWriteParams params = writeParamsOf(writer);
    int reason = PRES_RETURN_ERROR;
    if (pavo::pres::psService::serviceDispose(endpointOf(writer), &reason, nullptr, nullptr,
                                              &params, worker)) {
        return 1;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s", what);
    return 0;
}

} // namespace
} // namespace pavo::pres::participantChannel

using namespace pavo::pres::participantChannel;

extern "C" {

int PRESParticipantChannel_enable(struct PRESParticipantChannel *me, struct REDAWorker *worker) {
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (pavo::loadAcquire(me->enabled)) {
        return 1;
    }
    if (!enableTopic(me->topic, "participant topic %s", me->topicName, worker) ||
        !enableTopic(me->secureTopic, "secure participant topic %s", me->secureTopicName, worker) ||
        !enableGroup(me->writerGroup, "participant writer group", worker)) {
        return 0;
    }
    if (me->nonSecureWriter != nullptr &&
        !PRESParticipantChannelWriter_enable(me->nonSecureWriter, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "participant writer");
        return 0;
    }
    if (me->secureWriter != nullptr &&
        !PRESParticipantChannelWriter_enable(me->secureWriter, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "secure participant writer");
        return 0;
    }
    if (!enableGroup(me->readerGroup, "participant reader group", worker)) {
        return 0;
    }
    if (me->nonSecureReader != nullptr &&
        !PRESParticipantChannelReader_enable(me->nonSecureReader, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "participant reader");
        return 0;
    }
    if (me->secureReader != nullptr &&
        !PRESParticipantChannelReader_enable(me->secureReader, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "secure participant reader");
        return 0;
    }
    pavo::storeRelease(me->enabled, 1);
    return 1;
}

int PRESParticipantChannelWriter_enable(struct PRESParticipantChannelWriter *writer,
                                        struct REDAWorker *worker) {
    if (writer == nullptr || writer->channel == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!enableEndpoint(writer->endpoint, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "participant config writer");
        return 0;
    }
    PRESService *service = serviceOfEndpoint(writer->endpoint);
    const auto registerInstance = pavo::pres::serviceOperation<RegisterInstanceFnc>(
        service, PRES_SERVICE_SLOT_REGISTER_INSTANCE);
    if (registerInstance == nullptr ||
        !registerInstance(service, writer->endpoint, &writer->instanceHandle,
                          &writer->channel->guid, nullptr, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE, "%s",
                                  "participant config writer");
        return 0;
    }
    if (isNilHandle(writer->instanceHandle)) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE, "%s",
            "Received invalid instance handle when registering participant config writer.");
        return 0;
    }
    return 1;
}

int PRESParticipantChannelReader_enable(struct PRESParticipantChannelReader *reader,
                                        struct REDAWorker *worker) {
    if (reader == nullptr || !enableEndpoint(reader->endpoint, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "participant reader");
        return 0;
    }
    return 1;
}

int PRESParticipantChannel_write(struct PRESParticipantChannel *me, int *failReason,
                                 int writeSecure, int writeNonSecure, void *sample,
                                 struct REDAWorker *worker) {
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (writeNonSecure && me->nonSecureWriter != nullptr &&
        !writeOn(me->nonSecureWriter, failReason, sample, "participant sample", worker)) {
        return 0;
    }
    if (writeSecure && me->secureWriter != nullptr &&
        !writeOn(me->secureWriter, failReason, sample, "secure participant sample", worker)) {
        return 0;
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return 1;
}

int PRESParticipantChannel_dispose(struct PRESParticipantChannel *me, struct REDAWorker *worker) {
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!pavo::loadAcquire(me->enabled)) {
        return 1;
    }
    int result = disposeOn(me->nonSecureWriter, "nonsecure participant dispose", worker);
    result = disposeOn(me->secureWriter, "secure participant dispose", worker) && result;
    if (!PRESParticipantChannel_removeAllRemoteEndpoints(me, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "remove all remote participant channel endpoints");
        return 0;
    }
    return result;
}

} // extern "C"
