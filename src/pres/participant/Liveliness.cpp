// The participant's own liveliness: assertions by its writers, refreshes
// and automatic periods told to the liveliness channel, and the last
// liveliness times of the local or a remote participant.
#include <cstddef>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "clock/clock_clock.h"
#include "osapi/osapi_semaphore.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/participantLiveliness.hpp"
#include "pres/pres_interParticipant.h"
#include "pres/pres_participantEndpoint.h"
#include "reda/reda_log.h"

namespace {

using namespace pavo::pres::participant;

// The liveliness mutex held for a scope; the failures are logged.
class LivelinessLock {
  public:
    explicit LivelinessLock(PRESParticipant *participant) : mutex_(participant->livelinessMutex) {
        ok_ = MOXOsapiSemaphore_take(mutex_, nullptr) == MOX_OSAPI_SEMAPHORE_STATUS_OK;
        if (!ok_) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        }
    }
    ~LivelinessLock() { (void)release(); }
    LivelinessLock(const LivelinessLock &) = delete;
    LivelinessLock &operator=(const LivelinessLock &) = delete;

    explicit operator bool() const { return ok_; }
    bool release() {
        if (!ok_) {
            return true;
        }
        ok_ = false;
        if (MOXOsapiSemaphore_give(mutex_) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
        return true;
    }

  private:
    MOXOsapiSemaphore *mutex_;
    bool ok_ = false;
};

MOXNtpTime now(const PRESParticipant *participant) {
    MOXNtpTime time{0, 0};
    if (participant->clock != nullptr) {
        (void)participant->clock->getTime(participant->clock, &time);
    }
    return time;
}

MOXNtpTime lastRefresh(PRESParticipant *participant) {
    LivelinessLock lock(participant);
    return participant->enableTime;
}

const char *workerName(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

bool enterArea(PRESParticipant *participant, REDAWorker *worker) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          workerName(worker));
        return false;
    }
    return true;
}

void leaveArea(PRESParticipant *participant, REDAWorker *worker) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          workerName(worker));
    }
}

constexpr uint64_t kInRecord = PRES_PARTICIPANT_LIVELINESS_WORD_IN_RECORD;

MOXNtpTime normalizedPeriod(const MOXNtpTime &period) {
    if (period.sec > 0xFFFFFFFFll || (period.sec == 0xFFFFFFFFll && period.frac == 0xFFFFFFFFu)) {
        return MOX_NTP_TIME_INFINITE;
    }
    return period;
}

} // namespace

namespace pavo::pres::participant {

void participantStoreLivelinessRefresh(PRESParticipant *participant, const MOXNtpTime &time) {
    LivelinessLock lock(participant);
    participant->enableTime = time;
}

LivelinessTimes livelinessTimesOf(PRESParticipant *participant, MOXNtpTime *lastLiveliness,
                                  MOXNtpTime *companion, const MIGRtpsGuid *guidPrefix,
                                  int32_t kind, REDAWorker *worker) {
    if (participant == nullptr || guidPrefix == nullptr) {
        return LivelinessTimes::failed;
    }
    const MIGRtpsGuid &own = participant->guid;
    if (guidPrefix->hostId == own.hostId && guidPrefix->appId == own.appId &&
        guidPrefix->instanceId == own.instanceId) {
        if (lastLiveliness != nullptr) {
            *lastLiveliness = lastRefresh(participant);
        }
        if (companion != nullptr) {
            *companion = now(participant);
        }
        return LivelinessTimes::found;
    }
    TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
    if (!cursor) {
        return LivelinessTimes::failed;
    }
    const PRESRemoteParticipantKey key{guidPrefix->hostId, guidPrefix->appId,
                                       guidPrefix->instanceId};
    if (!cursor.gotoKey(&key)) {
        return LivelinessTimes::unknown;
    }
    const size_t first = kind != 0 ? offsetof(PRESRemoteParticipantRW, secureManualLivelinessTs)
                                   : offsetof(PRESRemoteParticipantRW, manualLivelinessTs);
    const size_t second = kind != 0 ? offsetof(PRESRemoteParticipantRW, secureAutoLivelinessTs)
                                    : offsetof(PRESRemoteParticipantRW, autoLivelinessTs);
    MOXNtpTime pair[2] = {};
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &pair[0], sizeof(MOXNtpTime),
                                      static_cast<int>(first), 0) ||
        !REDACursor_copyReadWriteArea(cursor.get(), nullptr, &pair[1], sizeof(MOXNtpTime),
                                      static_cast<int>(second), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kRemoteTable);
        return LivelinessTimes::failed;
    }
    if (lastLiveliness != nullptr) {
        *lastLiveliness = pair[0];
    }
    if (companion != nullptr) {
        *companion = pair[1];
    }
    return LivelinessTimes::found;
}

} // namespace pavo::pres::participant

extern "C" {

int PRESParticipant_assertLiveliness(struct PRESParticipant *participant) {
    pavo::storeRelaxed(participant->livelinessAsserted, 1);
    const MOXNtpTime time = now(participant);
    (void)PRESParticipant_updateLiveliness(participant, &time);
    return 1;
}

// Every write of a writer updates the time: one that fits a word is stored
// without the mutex.
int PRESParticipant_updateLiveliness(struct PRESParticipant *participant,
                                     const struct MOXNtpTime *time) {
    const uint64_t word = livelinessWord(*time);
    if (word != kInRecord) {
        pavo::storeRelaxed(participant->livelinessAsserted, 1);
        pavo::storeRelease(participant->lastLivelinessUpdateWord, word);
        return 1;
    }
    LivelinessLock lock(participant);
    if (!lock) {
        return 0;
    }
    pavo::storeRelaxed(participant->livelinessAsserted, 1);
    participant->lastLivelinessUpdate = *time;
    pavo::storeRelease(participant->lastLivelinessUpdateWord, kInRecord);
    return lock.release() ? 1 : 0;
}

int PRESParticipant_getLastLivelinessUpdate(struct PRESParticipant *participant,
                                            struct MOXNtpTime *time) {
    const uint64_t word = pavo::loadAcquire(participant->lastLivelinessUpdateWord);
    if (word != kInRecord) {
        *time = MOXNtpTime{static_cast<int64_t>(word >> 32), static_cast<uint32_t>(word)};
        return 1;
    }
    LivelinessLock lock(participant);
    if (!lock) {
        return 0;
    }
    *time = participant->lastLivelinessUpdate;
    return lock.release() ? 1 : 0;
}

int PRESParticipant_refreshInternal(struct PRESParticipant *participant, struct MOXNtpTime *time,
                                    struct REDAWorker *worker) {
    pavo::storeRelaxed(participant->livelinessAsserted, 0);
    const MOXNtpTime refreshed = now(participant);
    participantStoreLivelinessRefresh(participant, refreshed);
    if (time != nullptr) {
        *time = refreshed;
    }
    if (!enterArea(participant, worker)) {
        return 0;
    }
    void *channel = participant->livelinessChannel;
    leaveArea(participant, worker);
    // The manual message is written with the participant's area left: the
    // channel's writer enters its service's area, which ranks below it.
    if (channel != nullptr) {
        PRESInterParticipant_changeManualLivelinessAsserted(channel, worker);
    }
    return 1;
}

int PRESParticipant_refresh(struct PRESParticipant *participant, struct REDAWorker *worker) {
    return PRESParticipant_refreshInternal(participant, nullptr, worker);
}

int PRESParticipant_checkLiveliness(struct PRESParticipant *participant, struct MOXNtpTime *time,
                                    struct REDAWorker *worker) {
    if (pavo::loadRelaxed(participant->livelinessAsserted) != 0) {
        return PRESParticipant_refreshInternal(participant, time, worker);
    }
    if (time != nullptr) {
        *time = lastRefresh(participant);
    }
    return 1;
}

void PRESParticipant_setLivelinessUpdateRate(struct PRESParticipant *participant,
                                             const struct MOXNtpTime *period, int32_t selector,
                                             struct REDAWorker *worker) {
    if (participant == nullptr || period == nullptr || !enterArea(participant, worker)) {
        return;
    }
    const MOXNtpTime normalized = normalizedPeriod(*period);
    MOXNtpTime &current = participant->livelinessPeriods[selector != 0 ? 1 : 0];
    if (normalized.sec != current.sec || normalized.frac != current.frac) {
        current = normalized;
        if (participant->livelinessChannel != nullptr) {
            PRESInterParticipant_changeAutomaticLivelinessRate(participant->livelinessChannel,
                                                               &normalized, selector, worker);
        }
    }
    leaveArea(participant, worker);
}

int PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(struct PRESParticipant *participant,
                                                            struct MOXNtpTime *lastLiveliness,
                                                            struct MOXNtpTime *companion,
                                                            const struct MIGRtpsGuid *guidPrefix,
                                                            int32_t kind,
                                                            struct REDAWorker *worker) {
    const LivelinessTimes found =
        livelinessTimesOf(participant, lastLiveliness, companion, guidPrefix, kind, worker);
    if (found == LivelinessTimes::unknown && participant != nullptr && guidPrefix != nullptr) {
        PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kRemoteTable);
    }
    return found == LivelinessTimes::found ? 1 : 0;
}

} // extern "C"
