// The participant channel's creation and destruction: the topic and its
// secure twin, the built-in groups and the endpoint records the derived
// channel's initializers fill.
#include <cstring>

#include "ParticipantChannelI.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_topic.h"

namespace pavo::pres::participantChannel {
namespace {

constexpr uint32_t kParticipantEntityId = 0x000001C1u;
constexpr uint32_t kTopicKind = 0xCA;
constexpr int kWriterGroupKind = 0xC8;
constexpr int kReaderGroupKind = 0xC9;
constexpr int32_t kTopicScope = 1; // presentation access scope
constexpr uint32_t kBuiltinStatusMask = 0x1EEFFF;

// Every step of the creation; a failure leaves what was made for finalize.
class Initialize {
  public:
    Initialize(PRESParticipantChannel *channel, REDAExclusiveArea *readerGroupEA,
               REDAExclusiveArea *writerGroupEA,
               const PRESParticipantChannelReaderListener *readerListener, void *derived,
               REDAWorker *worker)
        : me_(channel), readerGroupEA_(readerGroupEA), writerGroupEA_(writerGroupEA),
          readerListener_(readerListener), derived_(derived), worker_(worker) {}

    bool run() {
        const PRESParticipantChannelProperty &p = *me_->property;
        return (!p.createNonSecureEndpoints || createTopic(false)) &&
               (!p.createSecureEndpoints || createTopic(true)) && createGroups() &&
               (!p.createNonSecureEndpoints || createPair(false)) &&
               (!p.createSecureEndpoints || createPair(true));
    }

  private:
    bool createTopic(bool secure) {
        PRESTopicProperty property;
        PRESTopicProperty_getDefault(&property);
        property.keepOnDestroyAll = 1;
        const char *name = secure ? me_->secureTopicName : me_->topicName;
        PRESTopic *topic = PRESParticipant_createTopic(me_->participant, nullptr, nullptr, name,
                                                       me_->typeName, kTopicKind, &property,
                                                       nullptr, kBuiltinStatusMask, worker_);
        if (topic == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                secure ? "secure topic %s with type %s for participant config channel"
                       : "topic %s with type %s for participant channel",
                name != nullptr ? name : "", me_->typeName != nullptr ? me_->typeName : "");
            return false;
        }
        (secure ? me_->secureTopic : me_->topic) = topic;
        return true;
    }

    bool createGroups() {
        PRESPsReaderGroupProperty readerProperty;
        PRESPsReaderGroupProperty_getDefault(&readerProperty);
        readerProperty.subscriberAutoEnable = 0;
        readerProperty.subscriberFixedWord = 1;
        const bool topicScope = me_->property->topicScopeGroups != 0;
        if (topicScope) {
            readerProperty.presentation.presentation.accessScope = kTopicScope;
        }
        me_->readerGroup = PRESParticipant_createGroup(me_->participant, nullptr, nullptr, nullptr,
                                                       kReaderGroupKind, &readerProperty, nullptr,
                                                       kBuiltinStatusMask, readerGroupEA_, worker_);
        if (me_->readerGroup == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "participant config reader group");
            return false;
        }
        PRESPsWriterGroupProperty writerProperty;
        PRESPsWriterGroupProperty_getDefault(&writerProperty);
        writerProperty.publisherAutoEnable = 0;
        writerProperty.publisherFixedWord = 1;
        if (topicScope) {
            writerProperty.presentation.presentation.accessScope = kTopicScope;
        }
        me_->writerGroup = PRESParticipant_createGroup(me_->participant, nullptr, nullptr, nullptr,
                                                       kWriterGroupKind, &writerProperty, nullptr,
                                                       kBuiltinStatusMask, writerGroupEA_, worker_);
        if (me_->writerGroup == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "participant config writer group");
            return false;
        }
        return true;
    }

    bool createPair(bool secure) {
        auto *&reader = secure ? me_->secureReader : me_->nonSecureReader;
        if (!MOXOsapiHeap_allocateStructure(&reader, struct PRESParticipantChannelReader)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                      "'struct PRESParticipantChannelReader' with size %lu",
                                      static_cast<unsigned long>(sizeof(*reader)));
            return false;
        }
        *reader = PRESParticipantChannelReader{};
        reader->channel = me_;
        if (readerListener_ != nullptr) {
            reader->listener = *readerListener_;
        }
        const auto initializeReader =
            secure ? me_->initializeSecureReader : me_->initializeNonSecureReader;
        if (initializeReader == nullptr ||
            !initializeReader(reader, derived_, me_, readerListener_, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      secure ? "secure participant reader" : "participant reader");
            return false;
        }
        auto *&writer = secure ? me_->secureWriter : me_->nonSecureWriter;
        if (!MOXOsapiHeap_allocateStructure(&writer, struct PRESParticipantChannelWriter)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                      "'struct PRESParticipantChannelWriter' with size %lu",
                                      static_cast<unsigned long>(sizeof(*writer)));
            return false;
        }
        *writer = PRESParticipantChannelWriter{};
        writer->channel = me_;
        const auto initializeWriter =
            secure ? me_->initializeSecureWriter : me_->initializeNonSecureWriter;
        if (initializeWriter == nullptr || !initializeWriter(writer, derived_, me_, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      secure ? "secure participant writer" : "participant writer");
            return false;
        }
        return true;
    }

    PRESParticipantChannel *me_;
    REDAExclusiveArea *readerGroupEA_;
    REDAExclusiveArea *writerGroupEA_;
    const PRESParticipantChannelReaderListener *readerListener_;
    void *derived_;
    REDAWorker *worker_;
};

// Destroys the record's endpoint (logged, the work goes on) and frees the
// record.
template <typename Record>
void destroyEndpoint(PRESParticipantChannel *me, Record *&record, void *group, uint32_t objectId,
                     const char *format, REDAWorker *worker) {
    if (record == nullptr) {
        return;
    }
    if (record->endpoint != nullptr &&
        !PRESParticipant_destroyLocalEndpoint(me->participant, nullptr, group, record->endpoint,
                                              worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, format, objectId);
    }
    MOXOsapiHeap_freeStructure(record);
    record = nullptr;
}

bool destroyGroup(PRESParticipantChannel *me, void *&group, const char *what, REDAWorker *worker) {
    if (group == nullptr) {
        return true;
    }
    if (!PRESParticipant_destroyGroup(me->participant, nullptr, group, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", what);
        return false;
    }
    group = nullptr;
    return true;
}

bool destroyTopic(PRESParticipantChannel *me, PRESTopic *&topic, const char *format,
                  const char *name, REDAWorker *worker) {
    if (topic == nullptr) {
        return true;
    }
    if (!PRESParticipant_destroyTopic(me->participant, nullptr, topic, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, format,
                                  name != nullptr ? name : "");
        return false;
    }
    topic = nullptr;
    return true;
}

} // namespace
} // namespace pavo::pres::participantChannel

using namespace pavo::pres::participantChannel;

extern "C" {

int PRESParticipantChannel_initialize(
    struct PRESParticipantChannel *me, struct PRESParticipant *participant,
    struct REDAExclusiveArea *readerGroupEA, struct REDAExclusiveArea *writerGroupEA,
    const struct PRESParticipantChannelProperty *property,
    const struct PRESPropertyQosPolicy *endpointPropertyList, const char *topicName,
    const char *secureTopicName, const char *typeName,
    const struct PRESParticipantChannelReaderListener *readerListener, void *derivedChannel,
    struct REDAWorker *worker) {
    if (me == nullptr || participant == nullptr || property == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *me = PRESParticipantChannel{};
    me->guid = participant->guid;
    me->guid.objectId = kParticipantEntityId;
    me->participant = participant;
    me->facade = PRESParticipant_getFacade(participant);
    me->topicName = topicName;
    me->secureTopicName = secureTopicName;
    me->typeName = typeName;
    me->property = property;
    if (endpointPropertyList != nullptr) {
        me->endpointPropertyList = *endpointPropertyList;
    }
    me->initializeNonSecureReader = property->initializeNonSecureReader;
    me->initializeSecureReader = property->initializeSecureReader;
    me->initializeNonSecureWriter = property->initializeNonSecureWriter;
    me->initializeSecureWriter = property->initializeSecureWriter;
    if (Initialize(me, readerGroupEA, writerGroupEA, readerListener, derivedChannel, worker)
            .run()) {
        return 1;
    }
    if (!PRESParticipantChannel_finalize(me, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "Participant channel");
    }
    return 0;
}

int PRESParticipantChannel_finalize(struct PRESParticipantChannel *me, struct REDAWorker *worker) {
    if (me == nullptr) {
        return 0;
    }
    // Receive threads still deliver the other participants' announcements
    // while the channel goes, and read the flag to leave it alone.
    pavo::storeRelease(me->enabled, 0);
    const PRESParticipantChannelProperty *p = me->property;
    const auto id = [p](uint32_t PRESParticipantChannelProperty::*field) {
        return p != nullptr ? p->*field : 0u;
    };
    destroyEndpoint(me, me->nonSecureWriter, me->writerGroup,
                    id(&PRESParticipantChannelProperty::nonSecureWriterObjectId),
                    "nonsecure writer (OID: 0x%08X)", worker);
    destroyEndpoint(me, me->secureWriter, me->writerGroup,
                    id(&PRESParticipantChannelProperty::secureWriterObjectId),
                    "secure writer (OID: 0x%08X)", worker);
    if (!destroyGroup(me, me->writerGroup, "participant channel writer group", worker)) {
        return 0;
    }
    destroyEndpoint(me, me->nonSecureReader, me->readerGroup,
                    id(&PRESParticipantChannelProperty::nonSecureReaderObjectId),
                    "nonsecure reader (OID: 0x%08X)", worker);
    destroyEndpoint(me, me->secureReader, me->readerGroup,
                    id(&PRESParticipantChannelProperty::secureReaderObjectId),
                    "secure reader (OID: 0x%08X)", worker);
    if (!destroyGroup(me, me->readerGroup, "participant channel reader group", worker)) {
        return 0;
    }
    return destroyTopic(me, me->topic, "participant topic %s", me->topicName, worker) &&
                   destroyTopic(me, me->secureTopic, "participant secure topic %s",
                                me->secureTopicName, worker)
               ? 1
               : 0;
}

} // extern "C"
