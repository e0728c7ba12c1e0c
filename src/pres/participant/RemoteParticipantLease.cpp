// Remote participant leases: the liveliness refresh of a record, the lease
// test, and the periodic "DP PURGE" check that unregisters or removes the
// participants whose lease ran out. Its period follows the shortest lease of
// the participants still alive, never below kMinimumPeriod.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "RemoteParticipantI.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/participantLease.hpp"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace {

using namespace pavo::pres::participant;

constexpr uint32_t kParticipantEntityId = 0x000001C1;
// 100 ms: a short or zero lease cannot make the check spin.
constexpr MOXNtpTime kMinimumPeriod{0, 0x1999999A};

using Guard = pavo::osapi::SemaphoreGuard<>;

bool shorter(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compare(a, b) < 0;
}
MOXNtpTime withFloor(const MOXNtpTime &period) {
    return shorter(period, kMinimumPeriod) ? kMinimumPeriod : period;
}

bool post(PRESRemoteParticipantPurgeListener *listener, const MOXNtpTime &period) {
    PRESParticipant *me = listener->participant;
    MOXEventGenerator *generator = PRESParticipant_getEventGenerator(me);
    if (generator == nullptr) {
        return false;
    }
    const MOXNtpTime now = participantNow(me);
    MOXNtpTime due{};
    MOXNtpTime_add(due, now, period);
    const MOXNtpTime snooze = MOX_NTP_TIME_ZERO;
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &listener, sizeof(listener));
    MOXEventActivityContextStorage context{};
    context.entityWord = static_cast<int32_t>(kParticipantEntityId);
    context.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    context.entry.record.format = "DP PURGE";
    return generator->postEvent(generator, &due, &snooze,
                                reinterpret_cast<const MOXEventListener *>(listener), storage,
                                static_cast<int>(sizeof(listener)), &context) != 0;
}

// What the check reads of one record.
struct Lease {
    MOXNtpTime duration;
    MOXNtpTime lastRefresh;
    int32_t unregistered;
};

// Under the record's area, as the refreshes write it.
bool readLease(const TableCursor &cursor, Lease *out) {
    const auto *area = cursor.modify<PRESRemoteParticipantRW>(true);
    if (area == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kRemoteTable);
        return false;
    }
    *out = {area->leaseDuration, area->autoLivelinessTs, area->unregistered};
    cursor.finishModify();
    return true;
}

// Unregisters (stateless discovery) or removes (purging on) one expired
// participant.
void expire(PRESParticipant *me, const PRESRemoteParticipantKey &key, bool unregistered,
            REDAWorker *worker) {
    const uint32_t prefix[3] = {key.hostId, key.appId, key.instanceId};
    int failReason = 0;
    if (!unregistered) {
        if (!PRESParticipant_unregisterRemoteParticipant(me, &failReason, prefix, worker)) {
            PRESLog_exception(kSubmodule,
                              &PRES_LOG_PARTICIPANT_UNREGISTER_REMOTE_PARTICIPANT_ERROR_xxx,
                              prefix[0], prefix[1], prefix[2]);
        }
        return;
    }
    if (PRESParticipant_removeRemoteParticipant(me, &failReason, prefix, worker)) {
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_DELETE_TEMPLATE,
                         "Remote participant 0x%08X,0x%08X,0x%08X due to lost liveliness.\n",
                         prefix[0], prefix[1], prefix[2]);
    } else {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_REMOVE_REMOTE_PARTICIPANT_ERROR_xxx,
                          prefix[0], prefix[1], prefix[2]);
    }
}

// One pass over the table: the shortest lease among the participants that
// stay alive.
MOXNtpTime checkLeases(PRESParticipant *me, REDAWorker *worker) {
    MOXNtpTime shortest = MOX_NTP_TIME_INFINITE;
    const bool stateless = PRESParticipant_isParticipantDiscoveryStateless(me) != 0;
    const bool purge = me->property.parameter.remoteParticipantPurgeKind != 0;
    TableCursor cursor(me->cursors.remoteParticipant[1], kRemoteTable, worker);
    if (!cursor) {
        return shortest;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        Lease lease{};
        if (!readLease(cursor, &lease)) {
            continue;
        }
        const bool checked = lease.unregistered != 0 || stateless;
        if (!checked ||
            !PRESParticipant_isLivelinessExpired(me, &lease.lastRefresh, &lease.duration)) {
            if (leaseExpires(lease.duration) && shorter(lease.duration, shortest)) {
                shortest = lease.duration;
            }
            continue;
        }
        if (lease.unregistered != 0 && !purge) {
            continue;
        }
        const auto *key = cursor.key<const PRESRemoteParticipantKey>(true);
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote participant key");
            continue;
        }
        expire(me, *key, lease.unregistered != 0, worker);
    }
    return shortest;
}

} // namespace

extern "C" {

void PRESParticipant_updateRemoteParticipantLivelinessWithLock(struct PRESParticipant *participant,
                                                               void *area, int isManual,
                                                               int isSecure) {
    auto *rw = static_cast<PRESRemoteParticipantRW *>(area);
    const MOXNtpTime now = participantNow(participant);
    (isSecure ? rw->secureAutoLivelinessTs : rw->autoLivelinessTs) = now;
    if (isManual) {
        (isSecure ? rw->secureManualLivelinessTs : rw->manualLivelinessTs) = now;
    }
}

int PRESParticipant_updateRemoteParticipantLiveliness(struct PRESParticipant *participant,
                                                      int *failReason, const uint32_t *prefix,
                                                      int isManual, int isSecure,
                                                      struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
    if (!cursor) {
        return 0;
    }
    const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
    int reason = 0;
    if (!REDACursor_gotoKeyEqual(cursor.get(), &reason, &key)) {
        if (reason == REDA_RETURN_KEY_NOT_FOUND || reason == 0) {
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        } else {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kRemoteTable);
        }
        return 0;
    }
    auto *rw = cursor.modify<PRESRemoteParticipantRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kRemoteTable);
        return 0;
    }
    PRESParticipant_updateRemoteParticipantLivelinessWithLock(participant, rw, isManual, isSecure);
    cursor.finishModify();
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_isLivelinessExpired(struct PRESParticipant *participant,
                                        const struct MOXNtpTime *lastLivelinessTime,
                                        const struct MOXNtpTime *leaseDuration) {
    if (leaseDuration == nullptr || !leaseExpires(*leaseDuration)) {
        return 0;
    }
    MOXNtpTime expiry{};
    MOXNtpTime_add(expiry, *lastLivelinessTime, *leaseDuration);
    const MOXNtpTime now = participantNow(participant);
    return MOXNtpTime_compare(now, expiry) >= 0 ? 1 : 0;
}

struct PRESRemoteParticipantPurgeListener *
PRESRemoteParticipantPurgeListener_new(struct PRESParticipant *participant) {
    PRESRemoteParticipantPurgeListener *listener = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&listener, struct PRESRemoteParticipantPurgeListener)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "participant liveliness check listener");
        return nullptr;
    }
    listener->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (listener->mutex == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "participant liveliness check listener");
        MOXOsapiHeap_freeStructure(listener);
        return nullptr;
    }
    listener->onEvent = PRESRemoteParticipantPurgeListener_onEvent;
    listener->participant = participant;
    listener->detectionPeriod = withFloor(participant->property.remoteParticipantCheckPeriod);
    listener->isStarted = 0;
    return listener;
}

void PRESRemoteParticipantPurgeListener_delete(
    struct PRESRemoteParticipantPurgeListener *listener) {
    if (listener == nullptr) {
        return;
    }
    if (listener->mutex != nullptr) {
        MOXOsapiSemaphore_delete(listener->mutex);
    }
    listener->onEvent = nullptr;
    listener->participant = nullptr;
    listener->detectionPeriod = MOX_NTP_TIME_INFINITE;
    listener->isStarted = 0;
    listener->mutex = nullptr;
    MOXOsapiHeap_freeStructure(listener);
}

int PRESRemoteParticipantPurgeListener_start(struct PRESRemoteParticipantPurgeListener *listener) {
    if (listener == nullptr) {
        return 0;
    }
    MOXNtpTime period{};
    {
        Guard guard(listener->mutex);
        period = listener->detectionPeriod;
    }
    if (!post(listener, period)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "remote participant liveliness check event");
        return 0;
    }
    Guard guard(listener->mutex);
    listener->isStarted = 1;
    return 1;
}

void PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
    struct PRESRemoteParticipantPurgeListener *listener, const struct MOXNtpTime *leaseDuration) {
    if (listener == nullptr || leaseDuration == nullptr || !leaseExpires(*leaseDuration)) {
        return;
    }
    const MOXNtpTime lease = withFloor(*leaseDuration);
    bool repost = false;
    {
        Guard guard(listener->mutex);
        if (!shorter(lease, listener->detectionPeriod)) {
            return;
        }
        listener->detectionPeriod = lease;
        repost = listener->isStarted != 0;
    }
    if (repost && !post(listener, lease)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                          "participant loss detection period update will be delayed");
    }
}

int PRESRemoteParticipantPurgeListener_onEvent(
    const struct MOXEventListener *eventListener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *snooze, void *, struct REDAWorker *worker) {
    auto *listener = reinterpret_cast<PRESRemoteParticipantPurgeListener *>(
        const_cast<MOXEventListener *>(eventListener));
    PRESParticipant *me = listener->participant;
    const MOXNtpTime shortest = checkLeases(me, worker);
    const MOXNtpTime loss = me->property.remoteParticipantCheckPeriod;
    const MOXNtpTime period = withFloor(MOXNtpTime_compare(loss, shortest) <= 0 ? loss : shortest);
    {
        Guard guard(listener->mutex);
        listener->detectionPeriod = period;
    }
    MOXNtpTime_add(*newTime, *now, period);
    *newSnooze = *snooze;
    return 1;
}

} // extern "C"
