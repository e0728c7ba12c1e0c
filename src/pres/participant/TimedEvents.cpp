// The participant's timed events: the inconsistent-topic deliveries, the
// local identity's advance notice, the security channel's writes and
// broadcasts, the authentication and key revision checks, the removals, and
// the identity re-validation on the identity event thread.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/guards.hpp"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kPendingTable = "remoteParticipantPendingAuthentication";
constexpr const char *kSecurityTable = "remoteParticipantSecurity";

PRESParticipant *participantOf(const MOXEventListener *listener) {
    return static_cast<PRESParticipant *>(
        reinterpret_cast<const PRESParticipantEventListener *>(listener)->data);
}

bool enabled(const PRESParticipant *me) {
    return pavo::loadAcquire(me->state) == PRES_PARTICIPANT_STATE_ENABLED;
}

bool shuttingDown(const PRESParticipant *me) {
    return pavo::loadAcquire(me->preShutdownNotified) != 0;
}

int validateIdentity(PRESParticipant *me, MOXNtpTime *expiration, void *handle,
                     REDAWorker *worker) {
    const auto *ops = me->securityPlugins.operations;
    const auto fnc = ops != nullptr
                         ? reinterpret_cast<PRESParticipantSecurityValidateIdentityStatusFnc>(
                               ops[PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS])
                         : nullptr;
    return fnc != nullptr ? fnc(me, expiration, handle, worker) : -1;
}

MOXNtpTime plusSeconds(const MOXNtpTime &t, int64_t seconds) {
    MOXNtpTime r;
    MOXNtpTime_add(r, t, (MOXNtpTime{seconds, 0}));
    return r;
}

bool later(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compare(a, b) > 0;
}

// The remote participant record the reference names: in the pending
// authentication table when it belongs there, else in remoteParticipant.
bool gotoRemoteParticipant(PRESParticipant *me, TableCursor &pending, TableCursor &remote,
                           const REDAWeakReference &reference, TableCursor **found) {
    if (pending && pending.gotoCheckedReference(&reference)) {
        *found = &pending;
        return true;
    }
    if (remote && remote.gotoCheckedReference(&reference)) {
        *found = &remote;
        return true;
    }
    (void)me;
    return false;
}

void removeByPrefix(PRESParticipant *me, const uint32_t *prefix, REDAWorker *worker) {
    int failReason = PRES_RETURN_OK;
    if (!PRESParticipant_removeRemoteParticipant(me, &failReason, prefix, worker) &&
        failReason != PRES_RETURN_NOT_FOUND) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n", "DP", prefix[0],
                                  prefix[1], prefix[2]);
    }
}

bool removePendingEndpoints(PRESParticipant *me, const uint32_t *prefix, REDAWorker *worker) {
    const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], 0x000001C1};
    return PRESParticipant_removePendingForRemovalRemoteEndpointsFromService(me, &guid, worker) !=
           0;
}

void triggerKeyRegeneration(PRESParticipant *me, const char *what, REDAWorker *worker) {
    if (!PRESParticipant_triggerKeyRegeneration(me, worker)) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                         what);
    }
}

} // namespace

namespace pavo::pres::participant {

void participantFillEventListeners(PRESParticipant *me) {
    const auto fill = [me](PRESParticipantEventListener &l, MOXEventListenerOnEventFunction f) {
        l.callback = reinterpret_cast<void *>(f);
        l.data = me;
    };
    fill(me->onInvokeInconsistentTopicListener,
         PRESParticipant_onInvokeInconsistentTopicListenerEvent);
    fill(me->notifyInconsistentTopicListener, PRESParticipant_notifyInconsistentTopicListenerEvent);
    fill(me->notifyInvalidLocalIdentityStatusAdvanceNotice,
         PRESParticipant_notifyInvalidLocalIdentityStatusAdvanceNoticeEvent);
    fill(me->onSecurityChannelWrite, PRESParticipant_onSecurityChannelWriteEvent);
    fill(me->onSecurityChannelBroadcast, PRESParticipant_onSecurityChannelBroadcastEvent);
    fill(me->onCheckAuthenticationInProgress,
         PRESParticipant_onCheckAuthenticationInProgressListenerEvent);
    fill(me->onRemoveRemoteParticipant, PRESParticipant_onRemoveRemoteParticipantListenerEvent);
    fill(me->onRemoveRemoteParticipantSecurity,
         PRESParticipant_onRemoveRemoteParticipantSecurityListenerEvent);
    fill(me->onCheckKeyRevisionAck, PRESParticipant_onCheckKeyRevisionAckListenerEvent);
    fill(me->onRemoteParticipantAuthorized, PRESParticipant_onRemoteParticipantAuthorizedEvent);
}

bool participantPostEvent(PRESParticipant *me, const PRESParticipantEventListener &listener,
                          const MOXNtpTime &time, const MOXNtpTime &snooze, const void *storage,
                          int size, int keyLength, const char *activity) {
    MOXEventGenerator *generator = PRESParticipant_getEventGenerator(me);
    if (generator == nullptr || listener.callback == nullptr) {
        return false;
    }
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    if (storage != nullptr && size > 0) {
        std::memcpy(bytes, storage, static_cast<size_t>(std::min(size, MOX_EVENT_STORAGE_SIZE)));
    }
    MOXEventActivityContextStorage context{};
    context.entityWord = static_cast<int32_t>(me->guid.objectId);
    context.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    context.entry.record.format = activity != nullptr ? activity : "EVENT";
    return generator->postEvent(generator, &time, &snooze,
                                reinterpret_cast<const MOXEventListener *>(&listener), bytes,
                                keyLength, &context) != 0;
}

MOXNtpTime participantNow(const PRESParticipant *me) {
    MOXNtpTime now{0, 0};
    if (me->clock == nullptr || !me->clock->getTime(me->clock, &now)) {
        return MOXNtpTime{0, 0};
    }
    return now;
}

} // namespace pavo::pres::participant

extern "C" {

struct MOXEventGenerator *PRESParticipant_getEventGenerator(const struct PRESParticipant *me) {
    return me->facade != nullptr ? static_cast<COMMENDFacade *>(me->facade)->eventGenerator
                                 : nullptr;
}

int PRESParticipant_hasRtpsInitialPeer(const struct PRESParticipant *me) {
    return me->hasRtpsInitialPeer;
}

void PRESParticipant_setHasRtpsInitialPeer(struct PRESParticipant *me, int flag) {
    me->hasRtpsInitialPeer = flag;
}

int PRESParticipant_onInvokeInconsistentTopicListenerEvent(const struct MOXEventListener *listener,
                                                           struct MOXNtpTime *, struct MOXNtpTime *,
                                                           const struct MOXNtpTime *,
                                                           const struct MOXNtpTime *,
                                                           const struct MOXNtpTime *, void *storage,
                                                           struct REDAWorker *worker) {
    PRESParticipant *me = participantOf(listener);
    if (!enabled(me)) {
        return 0;
    }
    REDAWeakReference reference;
    std::memcpy(&reference, storage, sizeof(reference));
    TableCursor cursor(me->cursors.localTopic[1], "localTopic", worker);
    if (!cursor || !cursor.gotoReference(&reference)) {
        return 0;
    }
    auto *rw = cursor.modify<PRESLocalTopicRW>();
    if (rw == nullptr) {
        return 0;
    }
    if (rw->topic != nullptr && pavo::loadAcquire(rw->topic->state) == PRES_TOPIC_STATE_ENABLED &&
        rw->inconsistentTopicStatus.totalCountChange != 0) {
        PRESParticipant_onInvokeInconsistentTopicListener(me, rw, worker);
    }
    cursor.finishModify();
    return 0;
}

int PRESParticipant_notifyInconsistentTopicListenerEvent(const struct MOXEventListener *listener,
                                                         struct MOXNtpTime *, struct MOXNtpTime *,
                                                         const struct MOXNtpTime *,
                                                         const struct MOXNtpTime *,
                                                         const struct MOXNtpTime *, void *,
                                                         struct REDAWorker *worker) {
    PRESParticipant *me = participantOf(listener);
    if (!enabled(me)) {
        return 0;
    }
    TableCursor cursor(me->cursors.localTopic[1], "localTopic", worker);
    if (!cursor) {
        return 0;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        auto *rw =
            static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "Record in \"%s\" table.", "localTopic");
            break;
        }
        if (rw->inconsistentTopicStatus.totalCountChange != 0) {
            PRESParticipant_onInvokeInconsistentTopicListener(me, rw, worker);
        }
        cursor.finishModify();
    }
    return 0;
}

int PRESParticipant_notifyInvalidLocalIdentityStatusAdvanceNoticeEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *nowTime, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *, struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    PRESParticipant *me = participantOf(listener);
    if (!enabled(me) || !PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(me)) {
        return 0;
    }
    const MOXNtpTime now = *nowTime;
    MOXNtpTime expiration{0, 0};
    const int result = validateIdentity(me, &expiration, localIdentityHandle(me), worker);
    const PRESParticipantListener *outer = pavo::loadRelaxed(me->listener);
    const auto notify = [&] {
        if (outer != nullptr && outer->onInvalidLocalIdentityStatusAdvanceNotice != nullptr) {
            outer->onInvalidLocalIdentityStatusAdvanceNotice(me, &expiration, worker);
        }
    };
    if (result != PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID) {
        if (expiration.sec == 0 && expiration.frac == 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                      "Local Identity Status. Identity certificate was revoked.");
        }
        notify();
        return 0;
    }
    if (expiration.sec < 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                  "Local Identity Status. Expiration time (%lld seconds) is "
                                  "negative.",
                                  static_cast<long long>(expiration.sec));
        return 0;
    }
    int64_t remaining = expiration.sec - now.sec;
    if (expiration.frac < now.frac) {
        remaining -= 1;
    }
    remaining = std::max<int64_t>(std::min<int64_t>(remaining, INT32_MAX), INT32_MIN);
    const int64_t duration = me->securitySettings.certificateExpirationAdvanceNoticeDuration;
    if (duration > remaining) {
        notify();
    }
    MOXNtpTime next{expiration.sec - duration, expiration.frac};
    if (next.sec == 0x7FFFFFFF) {
        return 0;
    }
    if (!later(next, now)) {
        const int64_t reminder =
            me->securitySettings.certificateExpirationAdvanceNoticeReminderPeriod;
        MOXNtpTime until = plusSeconds(now, reminder);
        if (later(until, expiration)) {
            until = expiration;
        }
        if (later(until, next)) {
            next = until;
        }
        // Never again at or before now: a valid identity whose expiration
        // has passed is looked at once per reminder period.
        if (!later(next, now)) {
            next = plusSeconds(now, std::max<int64_t>(reminder, 1));
        }
    }
    *newTime = next;
    *newSnooze = MOX_NTP_TIME_ZERO;
    return 1;
}

int PRESParticipant_onSecurityChannelWriteEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    PRESParticipant *me = participantOf(listener);
    PRESParticipantSecurityChannelWriteStorage s;
    std::memcpy(&s, storage, sizeof(s));
    if (s.cancel != 0) {
        return 0;
    }
    SecurityWriterAreaScope writers(me, worker);
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!writers.ok() || !area) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                  "Taking participant table EA.\n");
        return 0;
    }
    bool keep = false;
    {
        TableCursor pending(me->cursors.remoteParticipantPendingAuthentication, kPendingTable,
                            worker, true);
        TableCursor remote(me->cursors.remoteParticipant[1], kRemoteTable, worker);
        TableCursor security(me->cursors.remoteParticipantSecurity[1], kSecurityTable, worker);
        if (!remote || !security || shuttingDown(me)) {
            return 0;
        }
        TableCursor *found = nullptr;
        if (!gotoRemoteParticipant(me, pending, remote, s.remoteParticipant, &found)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Remote %s has been removed.\n", "DP");
            return 0;
        }
        auto *key = found->key<PRESRemoteParticipantKey>();
        auto *rw = found->modify<PRESRemoteParticipantRW>();
        if (key == nullptr || rw == nullptr) {
            return 0;
        }
        const REDAWeakReference securityRecord =
            s.secondary != 0 ? rw->reauthenticationSecurityRecord : rw->securityRecord;
        const PRESProductVersion productVersion = rw->productVersion;
        const uint32_t prefix[3] = {key->hostId, key->appId, key->instanceId};
        found->finishModify();
        if (!isSet(securityRecord)) {
            return 0;
        }
        if (!security.gotoReference(&securityRecord)) {
            security.logGotoReferenceFailure();
            return 0;
        }
        auto *srw = security.modify<PRESRemoteParticipantSecurityRW>();
        if (srw == nullptr) {
            return 0;
        }
        void *sample = nullptr;
        switch (s.classId) {
        case PRES_SECURITY_CHANNEL_CLASS_AUTH:
            keep = srw->handshakeResendEnabled != 0;
            sample = keep ? srw->handshakeMessage : nullptr;
            break;
        case PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST_VENDOR:
        case PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST:
            keep = srw->status == PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
            sample = keep ? srw->authRequestMessage : nullptr;
            break;
        case PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS:
            sample = srw->cryptoTokensMessage;
            break;
        case PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS:
        case PRES_SECURITY_CHANNEL_CLASS_DATAREADER_CRYPTO_TOKENS:
            break;
        case PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION_TOKENS:
            sample = me->securityPlugins.pluginWords[14];
            break;
        case PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN:
            sample = me->securityPlugins.pluginWords[15];
            break;
        default:
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                      "Service ID %d (%s)\n", s.classId,
                                      PRESSecurityChannel_className(s.classId));
            break;
        }
        security.finishModify();
        if (sample == nullptr) {
            return 0;
        }
        PRESSecurityChannelWriteParams params{};
        params.destination = {prefix[0], prefix[1], prefix[2], 0};
        params.destinationProductVersion = productVersion;
        if (!PRESSecurityChannel_write(me->securityChannel, nullptr, s.classId, &params, sample,
                                       worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                      "\"%s\" message via secure channel.\n",
                                      PRESSecurityChannel_className(s.classId));
        }
    }
    if (!area.release()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                  "Leaving participant table EA.\n");
    }
    if (!keep) {
        return 0;
    }
    // A period of 0 was read as 1 s: a resend never comes at now.
    *newTime = MOXNtpTime{plusSeconds(*now, std::max(s.resendPeriod, 1)).sec, now->frac};
    *newSnooze = MOX_NTP_TIME_ZERO;
    return 1;
}

int PRESParticipant_onSecurityChannelBroadcastEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    PRESParticipant *me = participantOf(listener);
    if (!enabled(me)) {
        return 0;
    }
    int32_t classId = 0;
    std::memcpy(&classId, storage, sizeof(classId));
    switch (classId) {
    case PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION: {
        if (activeKeyRevision(me) == latestKeyRevision(me)) {
            if (!PRESParticipant_createAndSendKeyRevision(me, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "create and send key revision");
            }
            return 0;
        }
        // One revision at a time: retried every second until the previous
        // one is active.
        *newTime = now->sec >= MOX_NTP_TIME_SEC_MAX ? MOXNtpTime{MOX_NTP_TIME_SEC_MAX, 0xFFFFFFFFu}
                                                    : MOXNtpTime{now->sec + 1, now->frac};
        *newSnooze = MOX_NTP_TIME_ZERO;
        return 1;
    }
    case PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN:
        if (!PRESParticipant_propagateLocalCredentialToken(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                                      "propagation of the local credential token");
        }
        return 0;
    default:
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                  "Service ID %d (%s)\n", classId,
                                  PRESSecurityChannel_className(classId));
        return 0;
    }
}

int PRESParticipant_onCheckAuthenticationInProgressListenerEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *, void *storage,
    struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    PRESParticipant *me = participantOf(listener);
    PRESParticipantAuthenticationCheckStorage s;
    std::memcpy(&s, storage, sizeof(s));
    uint32_t prefix[3] = {};
    bool remove = false;
    bool complete = false;
    REDAWeakReference secondary{};
    PRESParticipantParameter data{};
    {
        TableCursor pending(me->cursors.remoteParticipantPendingAuthentication, kPendingTable,
                            worker, true);
        TableCursor remote(me->cursors.remoteParticipant[1], kRemoteTable, worker);
        TableCursor security(me->cursors.remoteParticipantSecurity[1], kSecurityTable, worker);
        if (!remote || !security) {
            return 0;
        }
        TableCursor *found = nullptr;
        if (!gotoRemoteParticipant(me, pending, remote, s.remoteParticipant, &found)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Remote %s no longer exists in \"%s\" table.\n", "DP", kRemoteTable);
            return 0;
        }
        auto *key = found->key<PRESRemoteParticipantKey>();
        auto *rw = found->modify<PRESRemoteParticipantRW>();
        if (key == nullptr || rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Remote %s key from table \"%s\".\n", "DP", kRemoteTable);
            return 0;
        }
        prefix[0] = key->hostId;
        prefix[1] = key->appId;
        prefix[2] = key->instanceId;
        const REDAWeakReference record =
            s.reauthentication != 0 ? rw->reauthenticationSecurityRecord : rw->securityRecord;
        found->finishModify();
        if (!isSet(record) || !security.gotoReference(&record)) {
            return 0;
        }
        auto *srw = security.modify<PRESRemoteParticipantSecurityRW>();
        if (srw == nullptr) {
            return 0;
        }
        if (security.readOnly<PRESRemoteParticipantSecurityRO>() == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "read-only area in %s", kSecurityTable);
            return 0;
        }
        switch (srw->status) {
        case PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED:
            break;
        case PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED:
        case PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS:
            srw->handshakeResendEnabled = 0;
            if (s.reauthentication != 0) {
                secondary = record;
            } else if (s.allowUnauthenticated == 0) {
                remove = true;
            } else {
                srw->status = PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED;
                complete = true;
                void *ownerRw = REDACursor_modifyReadWriteArea(found->get(), nullptr);
                const bool copied =
                    ownerRw != nullptr && PRESParticipant_copyRemoteParticipantPropertyFromRw(
                                              me, &data, ownerRw, 1, 0, worker) != 0;
                if (ownerRw != nullptr) {
                    found->finishModify();
                }
                if (!copied) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                              "participant record to remote participant property.");
                    complete = false;
                } else {
                    participantCheckAuthenticationTime(me, srw->authenticationStartTime, prefix);
                }
            }
            break;
        case PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED:
        case PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED:
        case PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED:
            srw->handshakeResendEnabled = 0;
            break;
        default:
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_AUTHENTICATE_TEMPLATE,
                                      "Ended with unexpected status: %d. (remote %s GUID: "
                                      "0x%08X,0x%08X,0x%08X).\n",
                                      srw->status, "DP", prefix[0], prefix[1], prefix[2]);
            break;
        }
        security.finishModify();
    }
    if (isSet(secondary)) {
        TableCursor remote(me->cursors.remoteParticipant[1], kRemoteTable, worker);
        if (!remote.startedAndLocked()) {
            return 0;
        }
        if (!remote.gotoCheckedReference(&s.remoteParticipant)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Remote %s no longer exists in \"%s\" table.\n", "DP", kRemoteTable);
            return 0;
        }
        auto *rw = remote.modify<PRESRemoteParticipantRW>();
        if (rw != nullptr && sameRecord(rw->reauthenticationSecurityRecord, secondary) &&
            !PRESParticipant_removeRemoteParticipantSecurityRecord(
                me, &rw->reauthenticationSecurityRecord, worker)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                             "Remote secondary %s record from table \"%s\".\n", "DP",
                             kSecurityTable);
        }
        return 0;
    }
    if (complete) {
        int failReason = PRES_RETURN_OK;
        if (PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
                me, &failReason, prefix, &s.remoteParticipant, &data, 0, 0, worker)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule,
                             &MOX_LOG_FAILED_TO_AUTHENTICATE_TEMPLATE,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) timed out, but authorization "
                             "completed because allow_unauthenticated_participants is true.\n",
                             "DP", prefix[0], prefix[1], prefix[2]);
        } else if (failReason == PRES_RETURN_NOT_FOUND) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule,
                             &MOX_LOG_FAILED_TO_AUTHENTICATE_TEMPLATE,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X), which no longer exists, "
                             "timed out.\n",
                             "DP", prefix[0], prefix[1], prefix[2]);
        } else {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_AUTHENTICATE_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) timed out. "
                                      "Authorization failed to complete despite "
                                      "allow_unauthenticated_participants being true.\n",
                                      "DP", prefix[0], prefix[1], prefix[2]);
        }
        return 0;
    }
    if (remove) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                         "Timed out (remote %s GUID: 0x%08X,0x%08X,0x%08X). Cleaning up remote %s "
                         "state to allow %ss to start a new discovery and authentication process "
                         "later.\n",
                         "DP", prefix[0], prefix[1], prefix[2], "DP", "DP");
        removeByPrefix(me, prefix, worker);
    }
    return 0;
}

int PRESParticipant_onRemoveRemoteParticipantListenerEvent(const struct MOXEventListener *listener,
                                                           struct MOXNtpTime *, struct MOXNtpTime *,
                                                           const struct MOXNtpTime *,
                                                           const struct MOXNtpTime *,
                                                           const struct MOXNtpTime *, void *storage,
                                                           struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    PRESParticipant *me = participantOf(listener);
    REDAWeakReference reference;
    std::memcpy(&reference, storage, sizeof(reference));
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                  "Taking table EA.\n");
        return 0;
    }
    uint32_t prefix[3] = {};
    {
        TableCursor remote(me->cursors.remoteParticipant[1], kRemoteTable, worker);
        if (!remote) {
            return 0;
        }
        if (!remote.gotoCheckedReference(&reference)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Remote %s no longer exists in \"%s\" table.\n", "DP", kRemoteTable);
            return 0;
        }
        auto *key = remote.key<PRESRemoteParticipantKey>();
        if (key == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Remote %s key from table \"%s\".\n", "DP", kRemoteTable);
            return 0;
        }
        prefix[0] = key->hostId;
        prefix[1] = key->appId;
        prefix[2] = key->instanceId;
    }
    removeByPrefix(me, prefix, worker);
    if (!area.release()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                  "Leave table EA.\n");
    }
    return 0;
}

int PRESParticipant_onRemoveRemoteParticipantSecurityListenerEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *, void *storage,
    struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    PRESParticipant *me = participantOf(listener);
    REDAWeakReference reference;
    std::memcpy(&reference, storage, sizeof(reference));
    if (!PRESParticipant_removeRemoteParticipantSecurityRecord(me, &reference, worker)) {
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                         "Remote %s security record from table \"%s\".", "PARTICIPANT SECURITY",
                         kSecurityTable);
    }
    return 0;
}

int PRESParticipant_onCheckKeyRevisionAckListenerEvent(const struct MOXEventListener *listener,
                                                       struct MOXNtpTime *, struct MOXNtpTime *,
                                                       const struct MOXNtpTime *,
                                                       const struct MOXNtpTime *,
                                                       const struct MOXNtpTime *, void *storage,
                                                       struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    PRESParticipant *me = participantOf(listener);
    PRESParticipantKeyRevisionAckStorage s;
    std::memcpy(&s, storage, sizeof(s));
    if (s.cancel != 0 || !enabled(me)) {
        return 0;
    }
    // An unlimited redistribution delay never gives up on a participant.
    if (me->maxKeyRedistributionDelay.sec < 0) {
        return 0;
    }
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                  "Taking semaphore.\n");
        return 0;
    }
    REDASequenceNumber latest{};
    PRESParticipant_getLatestKeyRevisionSequenceNumber(me, &latest);
    PRESRemoteParticipantSecurityKey next{};
    bool restart = true;
    while (restart) {
        restart = false;
        uint32_t prefix[3] = {};
        bool pendingRemoval = false;
        {
            TableCursor remote(me->cursors.remoteParticipant[1], kRemoteTable, worker);
            TableCursor security(me->cursors.remoteParticipantSecurity[1], kSecurityTable, worker);
            if (!remote || !security) {
                break;
            }
            if (!REDACursor_gotoKeyLargerOrEqual(security.get(), nullptr, &next)) {
                break;
            }
            do {
                auto *key = security.key<PRESRemoteParticipantSecurityKey>();
                PRESRemoteParticipantSecurityRW rw{};
                if (key == nullptr ||
                    !REDACursor_copyReadWriteArea(security.get(), nullptr, &rw, sizeof(rw), 0, 0)) {
                    break;
                }
                const bool overdue =
                    rw.status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED &&
                    rw.identityHandle != nullptr &&
                    REDASequenceNumber_compare(&rw.lastAckedSecureVolatileSn, &latest) < 0;
                if (!overdue) {
                    continue;
                }
                next = *key;
                next.kind += 1;
                if (key->kind == PRES_REMOTE_PARTICIPANT_SECURITY_KIND_PENDING_FOR_REMOVAL) {
                    prefix[0] = key->hostId;
                    prefix[1] = key->appId;
                    prefix[2] = key->instanceId;
                    pendingRemoval = true;
                    restart = true;
                    break;
                }
                auto *ro = security.readOnly<PRESRemoteParticipantSecurityRO>();
                if (ro == nullptr || !isSet(ro->remoteParticipantWR) ||
                    !remote.gotoCheckedReference(&ro->remoteParticipantWR)) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                              "There is no associated participant for the "
                                              "security record with guid "
                                              "0x%08X,0x%08X,0x%08X).\n",
                                              key->hostId, key->appId, key->instanceId);
                    break;
                }
                auto *rkey = remote.key<PRESRemoteParticipantKey>();
                if (rkey == nullptr) {
                    break;
                }
                prefix[0] = rkey->hostId;
                prefix[1] = rkey->appId;
                prefix[2] = rkey->instanceId;
                restart = true;
                break;
            } while (REDACursor_gotoNextFnc(security.get()));
        }
        if (!restart) {
            break;
        }
        if (pendingRemoval) {
            if (!removePendingEndpoints(me, prefix, worker)) {
                break;
            }
        } else {
            removeByPrefix(me, prefix, worker);
        }
    }
    // Those who did not acknowledge are gone: the revision protects now, so
    // that the next one can follow.
    if (activeKeyRevision(me) != latestKeyRevision(me) &&
        !PRESParticipant_activateLatestKeyRevision(me, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                  "Activate latest key revision");
    }
    if (!area.release()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                  "Release semaphore.\n");
    }
    return 0;
}

int PRESParticipant_onSecurityIdentityEventListener(
    const struct MOXEventListener *, struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *,
    void *storage, struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    PRESParticipantIdentityEventStorage s;
    std::memcpy(&s, storage, sizeof(s));
    PRESParticipant *me = s.participant;
    if (me == nullptr || s.cancel != 0 || shuttingDown(me)) {
        return 0;
    }
    if (s.securityRecord.manager == nullptr) {
        if (participantCheckRemovedIdentities(me, nullptr, worker)) {
            triggerKeyRegeneration(me,
                                   "trigger key regeneration (validating all removed "
                                   "identities).",
                                   worker);
        }
        return 0;
    }
    PRESRemoteParticipantSecurityRW rw{};
    uint32_t kind = 0;
    {
        TableCursor security(me->cursors.remoteParticipantSecurity[2], kSecurityTable, worker);
        if (!security) {
            return 0;
        }
        if (!security.gotoCheckedReference(&s.securityRecord)) {
            security.finish();
            if (participantCheckRemovedIdentities(me, s.prefix, worker)) {
                triggerKeyRegeneration(me,
                                       "trigger key regeneration (finding one removed "
                                       "identity).",
                                       worker);
            }
            return 0;
        }
        auto *key = security.key<PRESRemoteParticipantSecurityKey>();
        if (key == nullptr ||
            !REDACursor_copyReadWriteArea(security.get(), nullptr, &rw, sizeof(rw), 0, 0)) {
            return 0;
        }
        kind = key->kind;
    }
    if (rw.status != PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED ||
        rw.identityHandle == nullptr) {
        return 0;
    }
    const bool allowed =
        PRESParticipant_isRemoteParticipantSubjectNameAllowed(me, rw.identityHandle, worker) != 0;
    if (allowed) {
        MOXNtpTime expiration{0, 0};
        if (validateIdentity(me, &expiration, rw.identityHandle, worker) ==
            PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID) {
            const bool finite = (expiration.sec > 0 && expiration.sec < 0xFFFFFFFFll) ||
                                (expiration.sec == 0 && expiration.frac != 0);
            if (!finite) {
                return 0;
            }
            // Looked at again when it expires, never at or before now.
            *newTime = later(expiration, *now) ? expiration : plusSeconds(*now, 1);
            *newSnooze = MOX_NTP_TIME_ZERO;
            return 1;
        }
    }
    if (kind == PRES_REMOTE_PARTICIPANT_SECURITY_KIND_PENDING_FOR_REMOVAL) {
        if (removePendingEndpoints(me, s.prefix, worker)) {
            triggerKeyRegeneration(me, "trigger key regeneration.", worker);
        }
        return 0;
    }
    if (allowed) {
        removeByPrefix(me, s.prefix, worker);
    } else {
        const auto *ops = me->securityPlugins.operations;
        const auto logMessage = ops != nullptr
                                    ? reinterpret_cast<PRESParticipantSecurityLogMessageFnc>(
                                          ops[PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE])
                                    : nullptr;
        if (logMessage != nullptr) {
            char text[256];
            (void)std::snprintf(text, sizeof(text),
                                "remote participant %x.%x.%x identity status revoked by subject "
                                "name whitelist for local participant %x.%x.%x",
                                s.prefix[0], s.prefix[1], s.prefix[2], me->guid.hostId,
                                me->guid.appId, me->guid.instanceId);
            logMessage(me, 3, "MOX:Auth", "PRESParticipant_onSecurityIdentityEventListener", text,
                       worker);
        }
        if (!PRESParticipant_ignoreRemoteParticipantWithParams(me, s.prefix, 1, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                      "Ignore remote %s (GUID: 0x%08X,0x%08X,0x%08X).", "DP",
                                      s.prefix[0], s.prefix[1], s.prefix[2]);
        }
    }
    triggerKeyRegeneration(me, "trigger key regeneration.", worker);
    return 0;
}

} // extern "C"
