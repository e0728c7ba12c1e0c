// The participant's instance-state request service: its creation, the
// scheduling and sending of a reader's request (and of the dispose that
// ends it), and the two handlers that answer a request on the writer's side
// and apply a response on the reader's side.
#include <cstring>

#include "InstanceStateRequestI.h"
#include "PsBuiltinWrite.h"
#include "PsServiceRemoteEndpointI.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSecurityI.h"
#include "pavo/atomic.hpp"
#include "pres/pres_instanceStateRequest.h"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psWriter.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres::psService {

namespace {

MIGRtpsGuid networkOrder(const MIGRtpsGuid &guid) {
    MIGRtpsGuid out{};
    MIGRtpsGuid_htoncopy(&out, &guid);
    return out;
}

} // namespace

int builtinRegisterInstance(PRESLocalEndpoint *writer, const void *sample, REDAWorker *worker) {
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    if (const auto hook = psServiceStandInHooks().registerInstance; hook != nullptr) {
        return hook(writer, &handle, sample, worker);
    }
    return PRESPsWriter_registerInstance(writer, &handle, sample, nullptr, worker);
}

int builtinDirectedWrite(PRESLocalEndpoint *writer, int *failReason, const MIGRtpsGuid &destination,
                         const void *sample, PRESWriteParams *params, REDAWorker *worker) {
    const MIGRtpsGuid network = networkOrder(destination);
    if (const auto hook = psServiceStandInHooks().directedWrite; hook != nullptr) {
        return hook(writer, failReason, &network, sample, params, worker);
    }
    return PRESPsWriter_writeInternal(writer, nullptr, failReason, -1, &network, nullptr, sample,
                                      params, worker);
}

namespace {

constexpr const char *kTopic = PRES_INSTANCE_STATE_REQUEST_TOPIC_NAME;
constexpr int32_t kKind = PRES_INSTANCE_STATE_REQUEST_SERVICE_KIND;
// The cursor the send uses; it is finished before anything else is called
// with the worker.
constexpr int kWriterCursor = 2;

using Isr = PRESInstanceStateRequestService;
using pavo::osapi::OwnedStructure;

Isr *isrOf(const PRESPsService *me) {
    PRESParticipant *participant = participantOf(me);
    return participant != nullptr ? pavo::loadAcquire(participant->instanceStateRequestService)
                                  : nullptr;
}

uint32_t groupObjectIdOf(const PRESLocalEndpoint *endpoint) {
    const auto *group =
        endpoint != nullptr ? static_cast<const PRESGroupHead *>(endpoint->head.group) : nullptr;
    return group != nullptr ? group->entity.guid.objectId : 0;
}

uint32_t securityWord(const PRESLocalEndpoint &endpoint) {
    uint32_t word = 0;
    std::memcpy(&word, endpoint.securityAttributes, sizeof(word));
    return word;
}
constexpr bool validWithAny(uint32_t word, uint32_t bits) {
    return (word & 0x80000000u) != 0 && (word & bits) != 0;
}

// What an enabled local endpoint's record holds that the handlers need,
// read under the record and kept after the cursor is finished.
struct EndpointView {
    PRESLocalEndpoint *endpoint = nullptr;
    PRESWriterHistoryDriver *driver = nullptr;
    uint32_t security = 0;
    int32_t sessionCount = 0;
    bool enabled = false;
};

// The writer record {groupObjectId, objectId}; false (logged) on a table
// failure, true with found false when the record is missing.
bool viewWriter(PRESPsService *me, uint32_t groupObjectId, uint32_t objectId, EndpointView *view,
                bool *found, REDAWorker *worker) {
    *found = false;
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor cursor(me->cursors.writer[kWriterCursor], table, worker);
    if (!cursor) {
        return false;
    }
    const PRESPsServiceLocalEndpointKey key{groupObjectId, objectId};
    if (!cursor.gotoKey(&key)) {
        return true;
    }
    const auto *rw =
        static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "\"%s\" table", table);
        return false;
    }
    *found = true;
    view->endpoint = rw->endpoint;
    view->driver = rw->historyDriver;
    view->sessionCount = rw->writePath.sessionCount;
    view->enabled = rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1;
    view->security = rw->endpoint != nullptr ? securityWord(*rw->endpoint) : 0;
    cursor.finishModify();
    return true;
}

PRESLocalEndpoint *lookupRequestWriter(PRESParticipant *participant, const MIGRtpsGuid &guid,
                                       bool secure, REDAWorker *worker) {
    int reason = PRES_RETURN_ERROR;
    if (secure) {
        pavo::pres::participant::SecurityCategoryScope scope(worker);
        return static_cast<PRESLocalEndpoint *>(
            PRESParticipant_lookupEntity(participant, &reason, &guid, worker));
    }
    return static_cast<PRESLocalEndpoint *>(
        PRESParticipant_lookupEntity(participant, &reason, &guid, worker));
}

// Fills a new record: listeners, forwarder, request writers and sample.
bool PRESInstanceStateRequestService_enable(Isr *isr, PRESParticipant *participant,
                                            REDAWorker *worker) {
    PRESService *service = PRESParticipant_getService(participant);
    if (service == nullptr) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "PRESService.");
        return false;
    }
    isr->sendListener = {PRESInstanceStateEventListener_onSendRequestOrDisposeEvent, service};
    isr->processRequestListener = {PRESInstanceStateEventListener_onProcessRequestEvent, service};
    isr->processResponseListener = {PRESInstanceStateEventListener_onProcessResponseEvent, service};
    const auto get = reinterpret_cast<PRESServiceGetBuiltinChannelForwarderFnc>(
        service->operations[PRES_SERVICE_SLOT_GET_BUILTIN_CHANNEL_FORWARDER]);
    isr->forwarder = get != nullptr
                         ? static_cast<PRESPsServiceBuiltinChannelForwarder *>(get(service))
                         : nullptr;
    if (isr->forwarder == nullptr) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "builtin channel forwarder.");
        return false;
    }
    MIGRtpsGuid guid = participant->guid;
    guid.objectId = PRES_INSTANCE_STATE_REQUEST_WRITER_ID;
    isr->requestWriter = lookupRequestWriter(participant, guid, false, worker);
    if (isr->requestWriter == nullptr) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                  "Service request %s (guid: 0x%08X,0x%08X,0x%08X:0x%08X).", "DW", guid.hostId,
                  guid.appId, guid.instanceId, guid.objectId);
        return false;
    }
    if (PRESParticipant_isAuthenticationEnabled(participant)) {
        guid.objectId = PRES_INSTANCE_STATE_REQUEST_SECURE_WRITER_ID;
        isr->secureRequestWriter = lookupRequestWriter(participant, guid, true, worker);
        if (isr->secureRequestWriter == nullptr) {
            ISR_ERROR(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                      "Service request secure %s (guid: 0x%08X,0x%08X,0x%08X:0x%08X).", "DW",
                      guid.hostId, guid.appId, guid.instanceId, guid.objectId);
            return false;
        }
    }
    uint32_t prefix[3] = {participant->guid.hostId, participant->guid.appId,
                          participant->guid.instanceId};
    isr->requestSample = isr->forwarder->CreateSample(kTopic, kKind, prefix, worker);
    if (isr->requestSample == nullptr) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", "service request sample.");
        return false;
    }
    return true;
}

// The request writer's record, looked up by the event's group and its
// object id; nullptr without a message when it is missing or not enabled.
PRESLocalEndpoint *enabledRequestWriter(PRESPsService *me,
                                        const PRESInstanceStateSendEventStorage &event,
                                        REDAWorker *worker) {
    EndpointView view;
    bool found = false;
    const uint32_t objectId = event.isSecure ? PRES_INSTANCE_STATE_REQUEST_SECURE_WRITER_ID
                                             : PRES_INSTANCE_STATE_REQUEST_WRITER_ID;
    if (!viewWriter(me, event.requestWriterGroupObjectId, objectId, &view, &found, worker) ||
        !found || !view.enabled) {
        return nullptr;
    }
    return view.endpoint;
}

// The remote participant's product version, or 0xFF four times.
bool remoteProductVersion(PRESPsService *me, const MIGRtpsGuid &remote, PRESProductVersion *version,
                          REDAWorker *worker) {
    unsigned char bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (!PRESParticipant_getRemoteParticipantProductVersion(participantOf(me), bytes, &remote,
                                                            worker)) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "remote product version.");
        return false;
    }
    *version = {bytes[0], bytes[1], bytes[2], bytes[3]};
    return true;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

struct PRESInstanceStateRequestService *PRESInstanceStateRequestService_new(struct REDAWorker *) {
    OwnedStructure<Isr> isr;
    if (!MOXOsapiHeap_allocateStructure(isr.out(), struct PRESInstanceStateRequestService)) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                  "Instance State Request Service (%zu bytes).", sizeof(Isr));
        return nullptr;
    }
    *isr = Isr{};
    return isr.release();
}

void PRESInstanceStateRequestService_delete(struct PRESInstanceStateRequestService *service,
                                            struct REDAWorker *worker) {
    if (service == nullptr) {
        return;
    }
    if (service->forwarder != nullptr && service->requestSample != nullptr) {
        service->forwarder->DeleteSample(kTopic, kKind, nullptr, service->requestSample, worker);
    }
    MOXOsapiHeap_freeStructure(service);
}

int PRESInstanceStateRequestService_assert(struct PRESParticipant *participant,
                                           struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    if (pavo::loadAcquire(participant->instanceStateRequestService) != nullptr) {
        return 1;
    }
    Isr *isr = PRESInstanceStateRequestService_new(worker);
    if (isr == nullptr) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", "Instance State Request Service.");
        return 0;
    }
    if (!PRESInstanceStateRequestService_enable(isr, participant, worker)) {
        PRESInstanceStateRequestService_delete(isr, worker);
        ISR_ERROR(&MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s", "Instance State Request Service.");
        return 0;
    }
    // Two endpoints enabled at once may both get here: the first keeps its
    // record.
    Isr *expected = nullptr;
    if (!pavo::compareExchange(participant->instanceStateRequestService, expected, isr)) {
        PRESInstanceStateRequestService_delete(isr, worker);
    }
    return 1;
}

int PRESInstanceStateRequestService_scheduleIstRequestOrDispose(
    struct PRESPsService *service, const struct PRESPsServiceReaderRW *readerRW, int isRequest,
    const struct MIGRtpsGuid *sessionGuid, const struct MIGRtpsGuid *remoteWriterGuid,
    uint32_t publisherObjectId, const struct REDASequenceNumber *sequenceNumber,
    struct REDAWorker *) {
    Isr *isr = service != nullptr ? isrOf(service) : nullptr;
    if (isr == nullptr || readerRW == nullptr || remoteWriterGuid == nullptr ||
        (isRequest && (sessionGuid == nullptr || sequenceNumber == nullptr))) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s", "PRESSendInstanceStateRequest event.");
        return 0;
    }
    const PRESLocalEndpoint &reader = readerRW->localEndpoint;
    const bool secure = validWithAny(securityWord(reader), 0x4u);
    PRESInstanceStateSendEventStorage event{};
    event.localReaderGuid = reader.head.entity.guid;
    event.remoteWriterGuid = *remoteWriterGuid;
    event.subscriberObjectId = groupObjectIdOf(&reader);
    event.requestWriterGroupObjectId =
        groupObjectIdOf(secure ? isr->secureRequestWriter : isr->requestWriter);
    event.isRequest = isRequest ? 1 : 0;
    event.isSecure = secure ? 1 : 0;
    if (isRequest) {
        event.sequenceNumber = *sequenceNumber;
        event.publisherObjectId = publisherObjectId;
        event.sessionIndex = (sessionGuid->objectId - remoteWriterGuid->objectId) >> 8;
    }
    static_assert(sizeof(event) <= MOX_EVENT_STORAGE_SIZE);
    if (!postListenerEvent(service, reinterpret_cast<const MOXEventListener *>(&isr->sendListener),
                           MOX_NTP_TIME_ZERO, &event, sizeof(event), 0,
                           isRequest ? "SEND REQUEST FOR INSTANCE STATE"
                                     : "SEND DISPOSE FOR INSTANCE STATE")) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s", "PRESSendInstanceStateRequest event.");
        return 0;
    }
    return 1;
}

int PRESInstanceStateRequestService_sendRequestOrDispose(
    struct PRESPsService *service, const struct PRESInstanceStateSendEventStorage *event,
    struct REDAWorker *worker) {
    Isr *isr = service != nullptr ? isrOf(service) : nullptr;
    if (isr == nullptr || event == nullptr) {
        return 0;
    }
    PRESLocalEndpoint *writer = enabledRequestWriter(service, *event, worker);
    if (writer == nullptr) {
        return 0;
    }
    PRESInstanceStateRequest request{};
    request.readerGuid = event->localReaderGuid;
    if (event->isRequest) {
        request.info = {event->sequenceNumber, event->remoteWriterGuid, event->publisherObjectId,
                        event->subscriberObjectId, event->sessionIndex};
    }
    if (!isr->forwarder->TransformSampleFromPres(kTopic, kKind, 0, isr->requestSample, &request,
                                                 nullptr)) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                  "Instance state request sample from pres sample.");
        return 0;
    }
    const MIGRtpsGuid &w = event->remoteWriterGuid;
    const MIGRtpsGuid destination{w.hostId, w.appId, w.instanceId,
                                  event->isSecure ? PRES_INSTANCE_STATE_REQUEST_SECURE_READER_ID
                                                  : PRES_INSTANCE_STATE_REQUEST_READER_ID};
    if (event->isRequest && !builtinRegisterInstance(writer, isr->requestSample, worker)) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_REGISTER_TEMPLATE, "%s", "service request instance.");
        return 0;
    }
    PRESProductVersion version{};
    if (!remoteProductVersion(service, destination, &version, worker)) {
        return 0;
    }
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    const MIGRtpsGuid &r = event->localReaderGuid;
    const char *channel = event->isSecure ? "secure" : "non-secure";
    int reason = PRES_RETURN_ERROR;
    if (event->isRequest) {
        constexpr const char *kText =
            "instance state request from reader 0x%08X,0x%08X,0x%08X:0x%08X to writer "
            "0x%08X,0x%08X,0x%08X:0x%08X with SN (%d, %u) using the %s channel.";
        const REDASequenceNumber &sn = event->sequenceNumber;
        if (!builtinDirectedWrite(writer, &reason, destination, isr->requestSample, &params,
                                  worker)) {
            ISR_ERROR(&MOX_LOG_FAILED_TO_SEND_TEMPLATE, kText, r.hostId, r.appId, r.instanceId,
                      r.objectId, w.hostId, w.appId, w.instanceId, w.objectId, sn.high, sn.low,
                      channel);
            return 0;
        }
        PRESLog_template(0x20, kIsrSubmodule, &MOX_LOG_SENDING_TEMPLATE, kText, r.hostId, r.appId,
                         r.instanceId, r.objectId, w.hostId, w.appId, w.instanceId, w.objectId,
                         sn.high, sn.low, channel);
        return 1;
    }
    constexpr const char *kText =
        "dispose instance state request from reader 0x%08X,0x%08X,0x%08X:0x%08X to writer "
        "0x%08X,0x%08X,0x%08X:0x%08X using the %s channel.";
    const MIGRtpsGuid network = networkOrder(destination);
    if (!pavo::pres::psService::serviceDispose(writer, &reason, &network, isr->requestSample,
                                               &params, worker)) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_SEND_TEMPLATE, kText, r.hostId, r.appId, r.instanceId,
                  r.objectId, w.hostId, w.appId, w.instanceId, w.objectId, channel);
        return 0;
    }
    PRESLog_template(0x20, kIsrSubmodule, &MOX_LOG_SENDING_TEMPLATE, kText, r.hostId, r.appId,
                     r.instanceId, r.objectId, w.hostId, w.appId, w.instanceId, w.objectId,
                     channel);
    return 1;
}

int PRESInstanceStateEventListener_onSendRequestOrDisposeEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *, void *storage,
    struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    PRESInstanceStateSendEventStorage event{};
    std::memcpy(&event, storage, sizeof(event));
    if (me == nullptr ||
        !PRESInstanceStateRequestService_sendRequestOrDispose(me, &event, worker)) {
        const MIGRtpsGuid &w = event.remoteWriterGuid;
        ISR_ERROR(&MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                  "InstanceStateRequest to %s (guid: 0x%08X,0x%08X,0x%08X:0x%08X for SN (%d, %u).",
                  "DW", w.hostId, w.appId, w.instanceId, w.objectId, event.sequenceNumber.high,
                  event.sequenceNumber.low);
    }
    return 0;
}

} // extern "C"
