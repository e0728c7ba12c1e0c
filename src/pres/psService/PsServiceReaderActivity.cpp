// The reader activity listener the best-effort and reliable reader services
// call about a remote writer: it became active again (its matches revived,
// the reader's remote-writer-active listener called), when to send a state
// request (a random time within the reader's delay range), and its first
// heartbeat (which fixes the writer's historical-data target).
#include "PsServiceReaderCallbacksI.h"
#include "commend/listenerReference.hpp"
#include "osapi/activityScope.hpp"
#include "osapi/osapi_context.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_semaphore.h"

namespace pavo::pres::readerCallbacks {

LivelinessActivity::LivelinessActivity(PRESPsService *me, uint32_t localObjectId,
                                       const char *classWord, REDAWorker *worker)
    : scope_(worker != nullptr && worker->activityContext != nullptr
                 ? worker->activityContext
                 : MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY)) {
    if (scope_.context() == nullptr) {
        return;
    }
    const PRESParticipant *participant = me->parent.participant;
    if (participant != nullptr) {
        guid_[0] = participant->guid.hostId;
        guid_[1] = participant->guid.appId;
        guid_[2] = participant->guid.instanceId;
        domainId_ = participant->property.parameter.domainId;
    }
    guid_[3] = localObjectId;
    int count = 0;
    (void)MOXOsapiActivityContext_getParamList(entityParams_, &count, 3, kEntity,
                                               static_cast<void *>(guid_), classWord, domainId_);
    entity_ = {MOX_OSAPI_ACTIVITY_KIND_ENTITY, kEntity, entityParams_};
    activity_ = {MOX_OSAPI_ACTIVITY_KIND_ACTIVITY, "LIVELINESS CHANGE", nullptr};
    scope_.push(&entity_);
    scope_.push(&activity_);
}

namespace {

using psService::remoteWriterTable;
using psService::tableName;

constexpr uint32_t kRemoteWriterActive = 0x1000u;

MOXNtpTime internalNow(const PRESPsService *me) {
    MOXNtpTime now{0, 0};
    if (me->facade != nullptr && me->facade->clock != nullptr) {
        (void)me->facade->clock->getTime(me->facade->clock, &now);
    }
    return now;
}

// The remote-writer-active status to the first level whose mask has it;
// true when a listener was called.
bool deliverRemoteWriterActive(PRESPsService *me, PRESPsServiceReaderRW *rw,
                               const MIGRtpsGuid &session, REDAWorker *worker) {
    const auto call = [&](void *listener) {
        const auto *l = static_cast<const PRESPsReaderListener *>(listener);
        if (l->onRemoteWriterBecameActive != nullptr) {
            l->onRemoteWriterBecameActive(listener, rw->endpoint, &session, worker);
        }
        return true;
    };
    if ((rw->listenerMask & kRemoteWriterActive) != 0) {
        return rw->listener != nullptr && call(rw->listener);
    }
    if ((rw->groupListenerMask & kRemoteWriterActive) != 0) {
        return rw->groupListener != nullptr && call(rw->groupListener);
    }
    const uint32_t kind = pavo::pres::entityKind(rw->endpoint->head.entity.guid.objectId);
    const psReader::ServiceListener service = psReader::serviceListenerOf(me);
    if (kind != 0x3C && kind != 0x3D && service.listener != nullptr &&
        (service.mask & kRemoteWriterActive) != 0) {
        return call(const_cast<PRESPsServiceListener *>(service.listener));
    }
    return false;
}

} // namespace

} // namespace pavo::pres::readerCallbacks

using namespace pavo::pres::readerCallbacks;

extern "C" {

void PRESPsService_readerActivityListenerOnRemoteWriterInactive(
    struct COMMENDReaderActivityListener *, const void *, struct REDAWorker *) {
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "shouldn't called");
}

void PRESPsService_readerActivityListenerOnRemoteWriterActive(
    struct COMMENDReaderActivityListener *listener, const void *matchCookie,
    struct REDAWorker *worker) {
    PRESPsService *me = serviceOf(listener);
    if (me == nullptr) {
        return;
    }
    MatchRecord match(me, matchCookie, MOX_LOG_BIT_REMOTE, false, worker);
    PRESPsServiceMatchingRW *m = match.rw();
    if (m == nullptr) {
        return;
    }
    LivelinessActivity activity(me, match.key()->localObjectId, "DR", worker);
    if (invalid(m->state)) {
        return;
    }
    ReaderRecord reader(me, match.ro()->localEndpoint, worker);
    PRESPsServiceReaderRW *rw = reader.rw();
    if (rw == nullptr) {
        return;
    }
    bool revived = false;
    int32_t sessionCount = -1;
    {
        ServiceCursor writers(me->cursors.remoteWriter[kRemoteWriterCursor], remoteWriterTable(),
                              worker);
        if (!writers) {
            return;
        }
        if (!writers.gotoReference(&match.ro()->remoteEndpoint)) {
            PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                          remoteWriterTable());
            return;
        }
        auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(
            REDACursor_modifyReadWriteArea(writers.get(), nullptr));
        if (w == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
                              remoteWriterTable());
            return;
        }
        if (m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE) {
            sessionCount = w->sessionCount;
            if (!reviveMatches(me, rw, &sessionCount, m->remoteWriterGuid,
                               &match.ro()->remoteEndpoint, worker)) {
                return;
            }
            revived = true;
        }
        w->lastLivelinessAssertion = internalNow(me);
    }
    if (revived) {
        reportBecameActive(me, rw, m->remoteWriterGuid, worker);
    }
    const MIGRtpsGuid session = match.key()->remoteGuid;
    const bool called = deliverRemoteWriterActive(me, rw, session, worker);
    (void)PRESStatusCondition_trigger(&rw->endpoint->head.entity.statusCondition,
                                      kRemoteWriterActive, called ? 1 : 0, worker);
    if (revived) {
        (void)awaitHistoricalData(me, rw, sessionCount, m->remoteWriterGuid,
                                  &match.ro()->remoteEndpoint, worker);
    }
}

int PRESPsService_readerActivityListenerOnStateRequest(
    struct COMMENDReaderActivityListener *listener, MOXNtpTime *requestTime, MOXNtpTime *snooze,
    const MOXNtpTime *now, const void *matchCookie, struct REDAWorker *worker) {
    PRESPsService *me = serviceOf(listener);
    if (me == nullptr || requestTime == nullptr || snooze == nullptr || now == nullptr) {
        return 0;
    }
    MatchRecord match(me, matchCookie, MOX_LOG_BIT_WARN, false, worker);
    if (match.rw() == nullptr) {
        return 0;
    }
    ReaderRecord reader(me, match.ro()->localEndpoint, worker);
    const PRESPsServiceReaderRW *rw = reader.rw();
    if (rw == nullptr) {
        return 0;
    }
    const MOXNtpTime &low = rw->protocol.readerMinDelay;
    const MOXNtpTime &high = rw->protocol.readerMaxDelay;
    const MOXNtpTime zero{0, 0};
    if (MOXNtpTime_compare(low, zero) == 0 && MOXNtpTime_compare(high, zero) == 0) {
        return 0; // the reader wants no state request
    }
    MOXNtpTime delay = high;
    if (MOXNtpTime_compare(low, high) != 0) {
        MOXOsapiHost_generateRandomTime(&delay, &low, &high);
    }
    *requestTime = MOXNtpTime_sumI(delay, *now);
    *snooze = zero;
    return 1;
}

int PRESPsService_readerActivityListenerOnFirstHeartbeat(
    struct COMMENDReaderActivityListener *listener, const void *matchCookie,
    const struct REDASequenceNumber *lastSn, struct REDAWorker *worker) {
    PRESPsService *me = serviceOf(listener);
    if (me == nullptr || lastSn == nullptr) {
        return 0;
    }
    MatchRecord match(me, matchCookie, MOX_LOG_BIT_REMOTE, false, worker);
    PRESPsServiceMatchingRW *m = match.rw();
    if (m == nullptr || invalid(m->state)) {
        return 0;
    }
    ReaderRecord reader(me, match.ro()->localEndpoint, worker);
    PRESPsServiceReaderRW *rw = reader.rw();
    if (rw == nullptr) {
        return 0;
    }
    if (!snIsUnknown(m->historicalDataEndSn)) {
        return 1; // a target once set stays
    }
    m->historicalDataEndSn = *lastSn;
    if (m->awaitsHistoricalData != 0 && !snIsUnknown(m->historicalDataEndSn) &&
        snLess(m->historicalDataEndSn, m->nextExpectedSn) &&
        --rw->historicalDataPendingCount == 0 && rw->historicalDataSemaphore != nullptr &&
        MOXOsapiSemaphore_give(rw->historicalDataSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

} // extern "C"
