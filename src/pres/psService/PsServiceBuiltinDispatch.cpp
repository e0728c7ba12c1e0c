// The dispatch of samples of the participant's built-in request channels:
// topic queries, locator reachability reports and instance-state requests on
// "DDSServiceRequest", the security messages of "[ParticipantGenericMessage]",
// and the instance-state responses a subscriber's response reader receives.
// Each message is attributed to the participant of its sample info's
// publication handle; one that claims another source is ignored.
#include <cstring>

#include "InstanceStateRequestI.h"
#include "PsServiceRemoteEndpointI.h"
#include "osapi/activityScope.hpp"
#include "participant/ParticipantSecurityI.h"
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psRemoteLocators.h"
#include "pres/pres_psRemoteQuery.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_securityChannel.h"
#include "writer_history/writer_history_instanceState.h"

namespace pavo::pres::psService {

namespace {

constexpr const char *kRequestTopic = PRES_SERVICE_REQUEST_TOPIC_NAME;
constexpr const char *kGenericMessageTopic = PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME;
constexpr int kReaderCursor = 3;

// The participant a sample came from and what its info says of it.
struct Received {
    uint32_t sender[3] = {};
    bool alive = false;
    bool validData = false;

    explicit Received(const void *sampleInfo) {
        const auto *info = static_cast<const PRESSampleInfo *>(sampleInfo);
        if (info == nullptr) {
            return;
        }
        alive = (info->instanceState & PRES_INSTANCE_STATE_ALIVE) != 0;
        validData = info->validData != 0;
        for (int i = 0; i < 3; ++i) {
            sender[i] =
                pavo::load<uint32_t>(info->publicationHandle.keyHash + 4 * i, pavo::ByteOrder::Big);
        }
    }
    bool withData() const { return alive && validData; }
    bool sentBy(const MIGRtpsGuid &guid) const {
        return guid.hostId == sender[0] && guid.appId == sender[1] && guid.instanceId == sender[2];
    }
};

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}
bool zeroPrefix(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0;
}

PRESPsServiceBuiltinChannelForwarder *forwarderOf(const PRESPsService *me) {
    return static_cast<PRESPsServiceBuiltinChannelForwarder *>(me->builtinChannelForwarder);
}

void logClaimIgnored(const char *what, const MIGRtpsGuid &claimed, const Received &received) {
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                     "%s naming 0x%08X,0x%08X,0x%08X sent by DomainParticipant "
                     "0x%08X,0x%08X,0x%08X: ignored",
                     what, claimed.hostId, claimed.appId, claimed.instanceId, received.sender[0],
                     received.sender[1], received.sender[2]);
}

// A request for the instance states of a local writer: its record and the
// answer are the event's, on the event thread.
int PRESPsService_dispatchReceivedInstanceStateRequest(PRESPsService *me, const char *topicName,
                                                       void *sample, const Received &received,
                                                       REDAWorker *) {
    if (!received.withData()) {
        return 1;
    }
    PRESInstanceStateRequestService *isr =
        pavo::loadAcquire(participantOf(me)->instanceStateRequestService);
    PRESPsServiceBuiltinChannelForwarder *forwarder = forwarderOf(me);
    PRESInstanceStateRequest request{};
    if (isr == nullptr) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "Instance state request service");
    } else if (forwarder == nullptr || !forwarder->TransformSampleToPres(
                                           topicName, PRES_SERVICE_REQUEST_KIND_INSTANCE_STATE, 0,
                                           &request, sample, nullptr)) {
        ISR_ERROR(&MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                  "Instance state request sample to pres format");
    } else if (!received.sentBy(request.readerGuid)) {
        const MIGRtpsGuid &r = request.readerGuid;
        ISR_ERROR(&MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                  "Reader GUID sent in instance state response: 0x%08X,0x%08X,0x%08X:0x%08X is "
                  "not associated with the DomainParticipant that sent the request",
                  r.hostId, r.appId, r.instanceId, r.objectId);
    } else {
        PRESInstanceStateProcessRequestEventStorage event{};
        event.sequenceNumber = request.info.sequenceNumber;
        event.readerGuid = request.readerGuid;
        event.writerGuid = request.info.writerGuid;
        event.subscriberObjectId = request.info.subscriberObjectId;
        event.publisherObjectId = request.info.publisherObjectId;
        event.sessionIndex = request.info.sessionIndex;
        static_assert(sizeof(event) <= MOX_EVENT_STORAGE_SIZE);
        if (postListenerEvent(
                me, reinterpret_cast<const MOXEventListener *>(&isr->processRequestListener),
                MOX_NTP_TIME_ZERO, &event, sizeof(event), 0, "PROCESS INSTANCE STATE REQUEST")) {
            return 1;
        }
        ISR_ERROR(&MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s", "PRESInstanceStateEventListener event");
    }
    ISR_FAILURE("dispatch instance state request");
    return 0;
}

// Classes 4 and 5: the security channel keeps the message until the event
// that applies it gives it back.
int dispatchEndpointCryptoTokens(PRESPsService *me, const PRESParticipantGenericMessage &message,
                                 int32_t messageClass, void *sample, const Received &received,
                                 REDAWorker *worker) {
    const MIGRtpsGuid &e = message.sourceEndpointGuid;
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                     "crypto tokens from remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                     classWord(e.objectId), e.hostId, e.appId, e.instanceId, e.objectId);
    // Tokens filed for another participant's endpoints would reach its
    // matches and refresh its lease.
    if (!received.sentBy(e) || !received.sentBy(message.sourceGuid)) {
        logClaimIgnored("Crypto tokens message", e, received);
        return 1;
    }
    auto *channel = static_cast<PRESSecurityChannel *>(participantOf(me)->securityChannel);
    void *tracked = PRESSecurityChannel_getTrackedSample(channel, messageClass, sample, worker);
    if (tracked == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Crypto tokens message.\n");
        return 0;
    }
    const PRESPsServiceCryptoTokensEventStorage storage{messageClass, tracked};
    if (postServiceEvent(me, kProcessEndpointCryptoTokensListener, MOX_NTP_TIME_ZERO, &storage,
                         sizeof(storage), 0, "DISPATCH SAMPLE", false)) {
        return 1;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                              "\"ProcessEndpointCryptoTokens\" event.\n");
    if (!PRESSecurityChannel_returnTrackedSample(channel, tracked, messageClass, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "Crypto tokens message.\n");
    }
    return 0;
}

// The participant's handling of the other security classes; their results
// are theirs.
int dispatchToParticipant(PRESPsService *me, const PRESParticipantGenericMessage &message,
                          int32_t messageClass, void *sample, const void *sampleInfo,
                          REDAWorker *worker) {
    PRESParticipant *participant = participantOf(me);
    const auto *info = static_cast<const PRESSampleInfo *>(sampleInfo);
    const MIGRtpsGuid &s = message.sourceGuid;
    const auto received = [&](const char *format) {
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE, format,
                         "DP", s.hostId, s.appId, s.instanceId);
    };
    switch (messageClass) {
    case 1:
        received("HANDSHAKE message from remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n");
        (void)PRESParticipant_processHandshake(participant, info, &message, sample, worker);
        return 1;
    case 2:
    case 6:
        received("AUTH REQUEST message from remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n");
        (void)PRESParticipant_processAuthRequest(participant, info, &message, sample, worker);
        return 1;
    case 3:
        received("crypto tokens from remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n");
        (void)PRESParticipant_processParticipantCryptoTokens(participant, &message, sample, worker);
        return 1;
    case 7:
        received("key revision tokens from remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n");
        (void)PRESParticipant_processKeyRevisionInfoTokens(participant, &message, sample, worker);
        return 1;
    case 9:
        received("credential token from remote %s (GUID: 0x%08X,0x%08X,0x%08X)");
        (void)PRESParticipant_processIdentityCredentialToken(participant, &message, sample, worker);
        return 1;
    default:
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
                         "Security service (ID: %d) is not supported.\n", messageClass);
        return 1;
    }
}

// A local reader's record by its key, its read-write area opened and closed
// again around the calls that must not run inside it.
class ReaderRecord {
  public:
    ReaderRecord(PRESPsService *me, const PRESPsServiceLocalEndpointKey &key,
                 const MIGRtpsGuid &guid, REDAWorker *worker)
        : key_(key), guid_(guid), cursor_(me->cursors.reader[kReaderCursor],
                                          tableName(PRES_PS_SERVICE_TABLE_READER), worker) {}

    // firstTime logs the failures of finding the record.
    bool open(bool firstTime) {
        if (!cursor_ || !cursor_.gotoKey(&key_)) {
            if (cursor_ && firstTime) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                          "reader with GUID 0x%08X,0x%08X,0x%08X:0x%08X to "
                                          "process instance state response",
                                          guid().hostId, guid().appId, guid().instanceId,
                                          key_.objectId);
            }
            return false;
        }
        rw_ = static_cast<PRESPsServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
        if (rw_ == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) record in "
                                      "table \"%s\".",
                                      classWord(key_.objectId), guid().hostId, guid().appId,
                                      guid().instanceId, key_.objectId, cursor_.table());
            return false;
        }
        return true;
    }
    void close() {
        if (rw_ != nullptr) {
            cursor_.finishModify();
            rw_ = nullptr;
        }
    }
    PRESPsServiceReaderRW *rw() const { return rw_; }

  private:
    const MIGRtpsGuid &guid() const { return guid_; }

    PRESPsServiceLocalEndpointKey key_;
    MIGRtpsGuid guid_;
    ServiceCursor cursor_;
    PRESPsServiceReaderRW *rw_ = nullptr;
};

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_dispatchBuiltinChannelSample(struct PRESService *service, int *failReason,
                                               const char *topicName, int32_t serviceKind,
                                               void *unused, void *sample, void *sampleInfo,
                                               struct REDAWorker *worker) {
    PRESPsService *me = asPsService(service);
    if (me == nullptr || topicName == nullptr) {
        setFailReason(failReason, PRES_RETURN_ERROR);
        return 0;
    }
    PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_BUILTIN_CHANNEL_SAMPLE_sd, topicName,
                  serviceKind);
    if (std::strcmp(topicName, kRequestTopic) == 0) {
        int ok = 1;
        switch (serviceKind) {
        case PRES_SERVICE_REQUEST_KIND_TOPIC_QUERY:
            ok = PRESPsService_dispatchReceivedTopicQuerySample(
                me, failReason, topicName, serviceKind, unused, sample, sampleInfo, worker);
            break;
        case PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY:
            ok = PRESPsService_dispatchLocatorReachabilitySample(me, topicName, sample, sampleInfo,
                                                                 worker);
            break;
        case PRES_SERVICE_REQUEST_KIND_INSTANCE_STATE:
            return PRESPsService_dispatchReceivedInstanceStateRequest(me, topicName, sample,
                                                                      Received(sampleInfo), worker);
        default:
            PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_UNKNOWN_SERVICE_REQUEST_d, serviceKind);
            return 1;
        }
        if (!ok) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_DISPATCH_REQUEST_FAILURE_s,
                              topicName);
        }
        return ok;
    }
    if (std::strcmp(topicName, kGenericMessageTopic) == 0) {
        if (!PRESPsService_dispatchParticipantGenericMessageSample(
                me, nullptr, topicName, serviceKind, nullptr, sample, sampleInfo, worker)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_DISPATCH_REQUEST_FAILURE_s,
                              topicName);
            return 0;
        }
        return 1;
    }
    PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_UNKNOWN_BUILTIN_TOPIC_s, topicName);
    return 1;
}

int PRESPsService_dispatchParticipantGenericMessageSample(struct PRESPsService *service, void *,
                                                          const char *topicName,
                                                          int32_t messageClass, void *,
                                                          void *sample, void *sampleInfo,
                                                          struct REDAWorker *worker) {
    const Received received(sampleInfo);
    if (service == nullptr || !received.withData()) {
        return 1;
    }
    PRESParticipant *participant = participantOf(service);
    const MIGRtpsGuid &self = participant->guid;
    const int32_t domainId = participant->property.parameter.domainId;
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr,
                                        {self.hostId, self.appId, self.instanceId, self.objectId},
                                        "RECEIVE SAMPLE", nullptr, &domainId);
    pavo::pres::participant::SecurityCategoryScope category(worker);
    PRESPsServiceBuiltinChannelForwarder *forwarder = forwarderOf(service);
    PRESParticipantGenericMessage message{};
    if (forwarder == nullptr ||
        !forwarder->TransformSampleToPres(topicName, messageClass, 0, &message, sample, nullptr)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                  "\"%s\" sample.\n", topicName);
        return 0;
    }
    const MIGRtpsGuid &to = message.destinationParticipantGuid;
    if (!zeroPrefix(to) && !samePrefix(to, self)) {
        return 1;
    }
    if (messageClass == 4 || messageClass == 5) {
        return dispatchEndpointCryptoTokens(service, message, messageClass, sample, received,
                                            worker);
    }
    // The participant takes the message identity as the sender of the
    // classes whose handlers get no sample information.
    if (!received.sentBy(message.sourceGuid)) {
        logClaimIgnored("Security message", message.sourceGuid, received);
        return 1;
    }
    return dispatchToParticipant(service, message, messageClass, sample, sampleInfo, worker);
}

int PRESPsService_dispatchLocatorReachabilitySample(struct PRESPsService *service,
                                                    const char *topicName, void *sample,
                                                    void *sampleInfo, struct REDAWorker *worker) {
    PRESPsServiceBuiltinChannelForwarder *forwarder =
        service != nullptr ? forwarderOf(service) : nullptr;
    if (forwarder == nullptr) {
        return 0;
    }
    const Received received(sampleInfo);
    REDAFastBufferPool *pool = service->pools[PRES_PS_SERVICE_POOL_LOCATOR];
    PRESLocatorReachabilitySample report{};
    bool ok = true;
    if (participantOf(service)->locatorPingChannel != nullptr && received.withData()) {
        if (!forwarder->TransformSampleToPres(topicName,
                                              PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY, 0,
                                              &report, sample, pool)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_TRANSFORM_SAMPLE_FAILURE_s,
                              topicName);
            ok = false;
        } else if (!received.sentBy(report.participantGuid)) {
            logClaimIgnored("Locator reachability report", report.participantGuid, received);
        } else if (!PRESPsService_dispatchLocatorReachability(service, &report, &report.locators,
                                                              worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "dispatch");
            ok = false;
        }
    }
    forwarder->ReturnPresSampleLoan(topicName, PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY, pool,
                                    &report, worker);
    return ok ? 1 : 0;
}

int PRESPsService_dispatchLocatorReachability(struct PRESPsService *service,
                                              const struct PRESLocatorReachabilitySample *sample,
                                              struct MOXNetioLocatorInlineList *locators,
                                              struct REDAWorker *worker) {
    if (service == nullptr || sample == nullptr) {
        return 0;
    }
    const MIGRtpsGuid &p = sample->participantGuid;
    PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_REACHABILITY_DISPATCH_xxx, p.hostId, p.appId,
                  p.instanceId);
    const struct {
        int (*update)(PRESParticipant *, const MIGRtpsGuid *, MOXNetioLocatorInlineList *,
                      REDAWorker *);
        int (*updateEndpoints)(PRESPsService *, const PRESLocatorReachabilitySample *,
                               MOXNetioLocatorInlineList *, REDAWorker *);
        const char *what;
    } steps[] = {
        {PRESParticipant_updateRemoteParticipantLocatorsLossProbability, nullptr,
         "participant locator reachability"},
        {nullptr, PRESPsService_updateRemoteReadersLocatorsLossProbability,
         "readers locator reachability"},
        {nullptr, PRESPsService_updateRemoteWritersLocatorsLossProbability,
         "writers locator reachability"},
    };
    for (const auto &step : steps) {
        const int done = step.update != nullptr
                             ? step.update(participantOf(service), &p, locators, worker)
                             : step.updateEndpoints(service, sample, locators, worker);
        if (!done) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                      step.what);
            return 0;
        }
    }
    return 1;
}

int PRESPsService_dispatchInstanceStateResponse(
    struct PRESParticipant *participant,
    const struct PAVO_WriterHistory_InstanceStateDataResponse *response,
    const struct MIGRtpsGuid *localReaderGuid, const struct MIGRtpsGuid *remoteWriterGuid,
    struct REDAWorker *worker) {
    PRESPsService *me =
        participant != nullptr ? asPsService(PRESParticipant_getService(participant)) : nullptr;
    PRESInstanceStateRequestService *isr =
        participant != nullptr ? pavo::loadAcquire(participant->instanceStateRequestService)
                               : nullptr;
    if (me == nullptr || isr == nullptr || response == nullptr || localReaderGuid == nullptr ||
        remoteWriterGuid == nullptr) {
        return 0;
    }
    const MIGRtpsGuid &r = *localReaderGuid;
    const PRESPsServiceLocalEndpointKey key{response->reader_group_oid, r.objectId};
    ReaderRecord reader(me, key, r, worker);
    if (!reader.open(true)) {
        return 0;
    }
    // The request ends whatever becomes of its response.
    (void)PRESInstanceStateRequestService_scheduleIstRequestOrDispose(
        me, reader.rw(), 0, nullptr, remoteWriterGuid, 0, nullptr, worker);
    reader.close();
    // A response from a writer the reader is not matched with answers no
    // request of this reader.
    if (!PRESPsService_isRemoteEndpointMatched(&me->parent, static_cast<int32_t>(r.objectId),
                                               remoteWriterGuid, 0, worker)) {
        const MIGRtpsGuid &w = *remoteWriterGuid;
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                         "Instance state response of writer 0x%08X,0x%08X,0x%08X:0x%08X not "
                         "matched with reader 0x%08X,0x%08X,0x%08X:0x%08X: ignored",
                         w.hostId, w.appId, w.instanceId, w.objectId, r.hostId, r.appId,
                         r.instanceId, r.objectId);
        return 0;
    }
    PRESIstResponseNode *node = newIstResponseNode(*response);
    if (node == nullptr) {
        return 0;
    }
    if (!reader.open(false)) {
        freeIstResponseNode(node);
        return 0;
    }
    REDAInlineList_addNodeToBackEA(&reader.rw()->istResponseList, &node->node);
    const uint32_t storage[2] = {key.groupOid, key.objectId};
    if (postListenerEvent(
            me, reinterpret_cast<const MOXEventListener *>(&isr->processResponseListener),
            MOX_NTP_TIME_ZERO, storage, sizeof(storage), 0, "PROCESS INSTANCE STATE RESPONSE")) {
        return 1;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                              "PRESInstanceStateEventListener event.");
    REDAInlineList_removeNodeEA(&reader.rw()->istResponseList, &node->node);
    freeIstResponseNode(node);
    return 0;
}

} // extern "C"
