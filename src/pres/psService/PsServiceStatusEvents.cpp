// The service's event handlers that link, re-evaluate and unlink endpoints
// in the matching tables, process endpoint crypto tokens, remove the
// endpoints of a participant, notify readers and recompute liveliness
// periods; the small posting operations the service offers; and the record
// of the last sequence number sent to a remote reader.
#include <cstring>

#include "PsServiceGroupsI.h"
#include "PsServiceLinkI.h"
#include "PsServiceReaderI.h"
#include "PsServiceRemoteEndpointI.h"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_locatorPing.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psServiceLiveliness.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "pres/pres_securityChannel.h"

namespace pavo::pres {

namespace {

int assertLocatorPingDestinations(void *channel, const MIGRtpsGuid *guid, const void *endpointData,
                                  const void *previous, REDAWorker *worker) {
    return PRESLocatorPingChannel_assertRemoteEndpointDestinations(
        static_cast<PRESLocatorPingChannel *>(channel), guid, endpointData, previous, worker);
}

int removeLocatorPingDestinations(void *channel, const PRESLocatorQosPolicy *locators,
                                  REDAWorker *worker) {
    return PRESLocatorPingChannel_removeDestinations(static_cast<PRESLocatorPingChannel *>(channel),
                                                     locators->locators, locators->count, worker);
}

} // namespace

PsServiceMatchingHooks &psServiceMatchingHooks() {
    static PsServiceMatchingHooks hooks{nullptr, assertLocatorPingDestinations,
                                        removeLocatorPingDestinations, nullptr};
    return hooks;
}

namespace psService {

MOXNtpTime serviceNow(const PRESPsService *me) {
    MOXNtpTime now = MOX_NTP_TIME_ZERO;
    MOXClock *clock = me != nullptr && me->facade != nullptr ? me->facade->clock : nullptr;
    if (clock != nullptr && clock->getTime != nullptr) {
        (void)clock->getTime(clock, &now);
    }
    return now;
}

bool postListenerEvent(PRESPsService *me, const MOXEventListener *listener, const MOXNtpTime &time,
                       const void *storage, size_t storageSize, int keyLength, const char *activity,
                       std::initializer_list<uint32_t> params) {
    MOXEventGenerator *generator = me->facade != nullptr ? me->facade->eventGenerator : nullptr;
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, storage, storageSize < sizeof(bytes) ? storageSize : sizeof(bytes));
    MOXEventActivityContextStorage context{};
    context.entry.record.kind = params.size() == 0 ? MOX_OSAPI_ACTIVITY_KIND_ACTIVITY
                                                   : MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS;
    context.entry.record.format = activity;
    size_t n = 0;
    for (const uint32_t word : params) {
        if (n == MOX_EVENT_ACTIVITY_PARAM_COUNT) {
            break;
        }
        context.entry.params[n++] = reinterpret_cast<void *>(static_cast<uintptr_t>(word));
    }
    context.entry.record.params = context.entry.params;
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    return generator != nullptr &&
           generator->postEvent(generator, &time, &zero, listener, bytes, keyLength, &context) != 0;
}

bool postPurgeEvent(PRESPsService *me, const MOXNtpTime &time, const void *storage,
                    const char *activity, std::initializer_list<uint32_t> params) {
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    if (storage != nullptr) {
        std::memcpy(bytes, storage, sizeof(bytes));
    }
    const auto *listener = reinterpret_cast<const MOXEventListener *>(
        &me->eventListeners[kPurgeNotAliveWritersListener]);
    return postListenerEvent(me, listener, time, bytes, sizeof(bytes), 0, activity, params);
}

bool postServiceEvent(PRESPsService *me, EventListenerIndex listener, const MOXNtpTime &time,
                      const void *storage, size_t storageSize, int keyLength, const char *activity,
                      bool logFailure) {
    const auto *eventListener =
        reinterpret_cast<const MOXEventListener *>(&me->eventListeners[listener]);
    if (!postListenerEvent(me, eventListener, time, storage, storageSize, keyLength, activity)) {
        if (logFailure) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        }
        return false;
    }
    return true;
}

namespace {

// About 10 ms: how long a link event waits for the security channel.
constexpr uint32_t kSecurityChannelDelayFraction = 43000000u;

bool securityChannelReady(PRESPsService *me) {
    PRESParticipant *participant = participantOf(me);
    const auto ready = pavo::pres::psServiceMatchingHooks().isSecurityChannelReady;
    return ready == nullptr || ready(participant) != 0;
}

// Whether a link event of that object id waits for the security channel.
bool waitsForSecurityChannel(uint32_t o) {
    if ((o & 0x80u) == 0) {
        return true;
    }
    if ((o & 0x40u) == 0) {
        const uint32_t cleared = o & ~0x100u;
        return !(o == 0x20182u || o == 0x20187u || o == 0xFF010182u || o == 0xFF010187u ||
                 cleared == 0x10082u || cleared == 0x10087u);
    }
    const uint32_t low = o & 0xFu;
    return o == 0x201C3u || o == 0x201C4u || (low >= 11 && low <= 14) || (o >> 24) == 0xFFu;
}

bool isWriterKind(uint32_t o) {
    const uint32_t k = o & 0x3Fu;
    return k == 2 || k == 3 || k == 12;
}
bool isReaderKind(uint32_t o) {
    const uint32_t k = o & 0x3Fu;
    return k == 4 || k == 7 || k == 13 || k == 60 || k == 61;
}

int linkEvent(const MOXEventListener *listener, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
              const MOXNtpTime *now, void *storage, REDAWorker *worker, bool remoteSide) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !me->enabled) {
        return 0;
    }
    EndpointEventStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    const uint32_t o = s.objectId;
    if (!securityChannelReady(me) && o != 0xFF0202C3u && o != 0xFF0202C4u &&
        waitsForSecurityChannel(o)) {
        const MIGRtpsGuid *self = PRESParticipant_getGuidRef(participantOf(me));
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &PRES_LOG_PS_SERVICE_ENDPOINT_EVENT_xxxxs,
                      self->hostId, self->appId, self->instanceId, o,
                      "security channel not ready: delaying event");
        const MOXNtpTime delay{0, kSecurityChannelDelayFraction};
        *newTime = MOXNtpTime_sumI(*now, delay);
        *newSnooze = MOX_NTP_TIME_ZERO;
        return 1;
    }
    if (isWriterKind(o)) {
        const bool linked =
            remoteSide ? PRESPsService_linkLocalWriterToRemoteReaders(me, &s.record, worker) != 0
                       : PRESPsService_linkRemoteWriterToLocalReaders(me, &s.record, worker) != 0;
        if (!linked) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                              remoteSide ? "linkLocalWriterToRemoteReaders"
                                         : "linkRemoteWriterToLocalReaders");
        }
    } else if (isReaderKind(o)) {
        const bool linked =
            remoteSide ? PRESPsService_linkLocalReaderToRemoteWriters(me, &s.record, worker) != 0
                       : PRESPsService_linkRemoteReaderToLocalWriters(me, &s.record, worker) != 0;
        if (!linked) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                              remoteSide ? "linkLocalReaderToRemoteWriters"
                                         : "linkRemoteReaderToWriters");
        }
    }
    return 0;
}

int modifyEvent(const MOXEventListener *listener, const MOXNtpTime *now, void *storage,
                REDAWorker *worker, bool remoteEndpoint) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !me->enabled) {
        return 0;
    }
    EndpointEventStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    if (isWriterKind(s.objectId)) {
        const bool ok =
            remoteEndpoint
                ? PRESPsService_modifyRemoteWriterInRrwTable(me, &s.record, now, worker) != 0
                : PRESPsService_modifyLocalWriterInWrrTable(me, &s.record, worker) != 0;
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              remoteEndpoint ? "modifyRemoteWriterInRrwTable"
                                             : "modifyLocalWriterInWrrTable");
        }
    } else if (isReaderKind(s.objectId)) {
        if (!remoteEndpoint && (s.readerWork & kAnnounceReader) != 0) {
            announceReaderFromRecord(me, s.record, worker);
        }
        if (!remoteEndpoint && (s.readerWork & kNoMatching) != 0) {
            return 0;
        }
        const bool ok =
            remoteEndpoint
                ? PRESPsService_modifyRemoteReaderInWrrTable(me, &s.record, worker) != 0
                : PRESPsService_modifyLocalReaderInRrwTable(me, &s.record, now, worker) != 0;
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              remoteEndpoint ? "modifyRemoteReaderInWrrTable"
                                             : "modifyLocalReaderInRrwTable");
        }
    }
    return 0;
}

// A group-scope remote writer leaves the virtual writer lists of the
// subscribers that order by group: one virtual writer per session.
void removeFromVirtualWriterLists(PRESPsService *me, const RemoveEndpointEventStorage &s,
                                  REDAWorker *worker) {
    const char *table = tableName(PRES_PS_SERVICE_TABLE_READER_GROUP);
    ServiceCursor cursor(me->cursors.readerGroup[3], table, worker);
    if (!cursor.startedAndLocked()) {
        return;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
            continue;
        }
        PRESGroupHead *head = rw->group != nullptr ? groupHead(rw->group) : nullptr;
        if (head == nullptr || head->entity.state != kGroupEnabled) {
            cursor.finishModify();
            PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, table);
            continue;
        }
        int32_t scope = 0;
        std::memcpy(&scope, rw->presentation, sizeof(scope));
        auto *list =
            static_cast<PRESReaderQueueVirtualWriterList *>(rw->groupObject.virtualWriterList);
        if (scope > 1 && list != nullptr) {
            for (int32_t i = 0; i < s.sessionCount; ++i) {
                MIGRtpsGuid session = s.guid;
                session.objectId += static_cast<uint32_t>(i) * 0x100u;
                (void)PRESReaderQueueVirtualWriterList_removeRemoteWriter(list, &session);
            }
        }
        cursor.finishModify();
    }
}

// Gives the crypto-token event's tracked sample back to the channel.
void returnTrackedSample(PRESSecurityChannel *channel,
                         const PRESPsServiceCryptoTokensEventStorage &s, REDAWorker *worker) {
    if (!PRESSecurityChannel_returnTrackedSample(channel, s.trackedSample, s.messageClass,
                                                 worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "Crypto token message.\n");
    }
}

} // namespace

} // namespace psService

} // namespace pavo::pres

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_onLinkToRemoteEndpointEvent(const struct MOXEventListener *listener,
                                              struct MOXNtpTime *newTime,
                                              struct MOXNtpTime *newSnooze,
                                              const struct MOXNtpTime *now,
                                              const struct MOXNtpTime *, const struct MOXNtpTime *,
                                              void *storage, struct REDAWorker *worker) {
    return linkEvent(listener, newTime, newSnooze, now, storage, worker, true);
}

int PRESPsService_onLinkToLocalEndpointEvent(const struct MOXEventListener *listener,
                                             struct MOXNtpTime *newTime,
                                             struct MOXNtpTime *newSnooze,
                                             const struct MOXNtpTime *now,
                                             const struct MOXNtpTime *, const struct MOXNtpTime *,
                                             void *storage, struct REDAWorker *worker) {
    return linkEvent(listener, newTime, newSnooze, now, storage, worker, false);
}

int PRESPsService_onModifyRemoteEndpointInMatchingTableEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *,
    void *storage, struct REDAWorker *worker) {
    return modifyEvent(listener, now, storage, worker, true);
}

int PRESPsService_onModifyLocalEndpointInMatchingTableEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *,
    void *storage, struct REDAWorker *worker) {
    return modifyEvent(listener, now, storage, worker, false);
}

int PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *,
    void *storage, struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !me->enabled) {
        return 0;
    }
    RemoveEndpointEventStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    if (isWriterKind(s.guid.objectId)) {
        if (s.groupScope == 2) {
            removeFromVirtualWriterLists(me, s, worker);
        }
        if (!PRESPsService_removeRemoteWriterInRrwTable(me, &s.guid, now, s.sessionCount, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "removeRemoteWriterInRrwTable");
        }
    } else if (!PRESPsService_removeRemoteReaderInWrrTable(me, &s.guid, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "removeRemoteReaderInWrrTable");
    }
    return 0;
}

int PRESPsService_onProcessEndpointCryptoTokens(const struct MOXEventListener *listener,
                                                struct MOXNtpTime *, struct MOXNtpTime *,
                                                const struct MOXNtpTime *,
                                                const struct MOXNtpTime *,
                                                const struct MOXNtpTime *, void *storage,
                                                struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr) {
        return 0;
    }
    pavo::pres::participant::SecurityCategoryScope category(worker);
    PRESPsServiceCryptoTokensEventStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    auto *channel = static_cast<PRESSecurityChannel *>(participantOf(me)->securityChannel);
    if (!me->enabled) {
        returnTrackedSample(channel, s, worker);
        return 0;
    }
    uint32_t guid[4] = {};
    guidWords(*PRESParticipant_getGuidRef(participantOf(me)), guid);
    const int32_t domainId = domainIdOf(me);
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr, guid,
                                        "PROCESS %s", "CRYPTO TOKENS", &domainId);
    const auto *forwarder =
        static_cast<const PRESPsServiceBuiltinChannelForwarder *>(me->builtinChannelForwarder);
    PRESParticipantGenericMessage message{};
    if (forwarder == nullptr) {
        // No built-in channel to read the message with.
    } else if (forwarder->TransformSampleToPres(PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME,
                                                s.messageClass, 0, &message, s.trackedSample,
                                                nullptr)) {
        PRESPsService_processEndpointCryptoTokens(me, &message, s.trackedSample, worker);
    } else {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                  "\"%s\" topic message.\n",
                                  PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME);
    }
    returnTrackedSample(channel, s, worker);
    return 0;
}

int PRESPsService_onRemoveMatchingRemoteEndpointsListener(const struct MOXEventListener *listener,
                                                          struct MOXNtpTime *, struct MOXNtpTime *,
                                                          const struct MOXNtpTime *now,
                                                          const struct MOXNtpTime *,
                                                          const struct MOXNtpTime *, void *storage,
                                                          struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !me->enabled) {
        return 0;
    }
    RemoveMatchingEventStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr,
                                        "REMOVE REMOTE %s", {const_cast<char *>("ENDPOINTS")});
    if (!PRESPsService_internalRemoveMatchingRemoteEndpoints(
            me, &s.guid, s.removeBuiltinDiscoveryEndpoints, s.matchingRemovalFlag, now, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "PRESPsService_internalRemoveMatchingRemoteEndpoints");
    }
    return 0;
}

int PRESPsService_onNotifyPsReadersListener(const struct MOXEventListener *listener,
                                            struct MOXNtpTime *, struct MOXNtpTime *,
                                            const struct MOXNtpTime *, const struct MOXNtpTime *,
                                            const struct MOXNtpTime *, void *storage,
                                            struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !me->enabled) {
        return 0;
    }
    REDAWeakReference subscriber{};
    std::memcpy(&subscriber, storage, sizeof(subscriber));
    if (!PRESPsService_notifyPsReaders(me, &subscriber, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "PRESPsService_notifyPsReaders");
    }
    return 0;
}

int PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *, void *storage,
    struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !me->enabled) {
        return 0;
    }
    int32_t words[3] = {};
    std::memcpy(words, storage, sizeof(words));
    if (!PRESPsService_findMinAssertPeriodOrLeaseDuration(me, words[0], words[1], words[2],
                                                          worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "PRESPsService_findMinAssertPeriodOrLeaseDurationEvent");
    }
    return 0;
}

int PRESPsService_postReaderImmediateAppAckSendEvent(struct PRESPsService *service,
                                                     const struct REDAWeakReference *reader) {
    if (service == nullptr || reader == nullptr) {
        return 0;
    }
    return postServiceEvent(service, kReaderAppAckSendListener, MOXNtpTime MOX_NTP_TIME_ZERO,
                            reader, sizeof(*reader), static_cast<int>(sizeof(*reader)), "SEND ACK")
               ? 1
               : 0;
}

int PRESService_postRemovePendingForRemovalRemoteEndpointsEvent(
    struct PRESPsService *service, const struct MIGRtpsGuid *remoteGuid,
    const struct REDAWeakReference *match, const struct MOXNtpTime *delay, const char *activity,
    struct REDAWorker *) {
    if (match == nullptr || match->manager == nullptr || match->epoch == 0xFFFFFFFFu) {
        return 1;
    }
    if (service == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    const MOXNtpTime when = MOXNtpTime_sumI(serviceNow(service), delay != nullptr ? *delay : zero);
    struct {
        MIGRtpsGuid guid;
        REDAWeakReference match;
    } storage{*remoteGuid, *match};
    if (!postServiceEvent(service, kRemovePendingForRemovalListener, when, &storage,
                          sizeof(storage), 12, activity, false)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "remove pending for removal endpoints");
        return 0;
    }
    return 1;
}

int PRESPsService_postPurgeNotAliveWritersEvent(struct PRESPsService *service,
                                                const struct MOXNtpTime *time, const void *storage,
                                                const char *activity) {
    if (service == nullptr || time == nullptr) {
        return 0;
    }
    return postPurgeEvent(service, *time, storage, activity, {}) ? 1 : 0;
}

int PRESService_setRemoteReaderSentSn(struct PRESPsService *service, int *failReason,
                                      struct REDAWeakReference *matchOut, uint32_t localObjectId,
                                      const struct MIGRtpsGuid *remoteGuid,
                                      const struct REDASequenceNumber *sn,
                                      struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || remoteGuid == nullptr || sn == nullptr) {
        return 0;
    }
    REDACursorPerWorker *perWorker = nullptr;
    PRESPsServiceTable table = PRES_PS_SERVICE_TABLE_RRW;
    if (isWriterKind(remoteGuid->objectId)) {
        perWorker = service->cursors.readerMatch[0];
    } else if (isReaderKind(remoteGuid->objectId)) {
        perWorker = service->cursors.writerMatch[0];
        table = PRES_PS_SERVICE_TABLE_WRR;
    } else {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                                  "Unknown remote endpoint kind");
        return 0;
    }
    ServiceCursor cursor(perWorker, tableName(table), worker);
    if (!cursor) {
        return 0;
    }
    const PRESPsServiceMatchingKey key{*remoteGuid, localObjectId};
    if (!cursor.gotoKey(&key)) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "Remote record from \"%s\" table.", tableName(table));
        return 0;
    }
    if (matchOut != nullptr && !cursor.weakReference(matchOut, true)) {
        cursor.finishModify();
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "weak reference");
        return 0;
    }
    rw->lastSentSn = *sn;
    cursor.finishModify();
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"
