// A writer's instance registration, the repeat of a deferred write when its
// event fires, and the finalizer of the match records.
#include <cstring>

#include "PsServiceGroupsI.h"
#include "PsServiceWriterMatchIndex.h"
#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "log/log_common.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres::psService {

namespace {

constexpr int kKeyKindGuid = 1;
constexpr int kKeyKindSample = 2;

// The enabled writer's area through the cursor, or NULL after logging.
PRESPsServiceWriterRW *modifyEnabledWriter(const ServiceCursor &cursor,
                                           const REDAWeakReference &self, bool templateMessage) {
    if (!cursor.gotoReference(&self)) {
        if (!templateMessage) {
            cursor.logGotoReferenceFailure();
        }
        return nullptr;
    }
    auto *rw =
        static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        if (templateMessage) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "%s",
                                      writerTable());
        } else {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTable());
        }
        return nullptr;
    }
    return rw;
}

template <typename Fnc> Fnc listenerWord(void *listener, int word) {
    Fnc f = nullptr;
    if (listener != nullptr) {
        std::memcpy(&f, static_cast<char *>(listener) + word * sizeof(void *), sizeof(f));
    }
    return f;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_registerInstance(struct PRESService *service, void *writer,
                                   struct PRESInstanceHandle *handle, const void *keyOrSample,
                                   const struct MOXNtpTime *sourceTimestamp,
                                   struct REDAWorker *worker) {
    auto *me = reinterpret_cast<PRESPsService *>(service);
    auto *endpoint = static_cast<PRESLocalEndpoint *>(writer);
    if (me == nullptr || endpoint == nullptr || handle == nullptr) {
        return 0;
    }
    ServiceCursor cursor(me->cursors.writer[0], writerTable(), worker);
    if (!cursor) {
        return 0;
    }
    PRESPsServiceWriterRW *rw = modifyEnabledWriter(cursor, endpoint->head.selfReference, false);
    if (rw == nullptr) {
        return 0;
    }
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return 0;
    }
    MOXClock *clock = me->facade != nullptr ? me->facade->clock : nullptr;
    MOXNtpTime now = MOX_NTP_TIME_ZERO;
    if (clock != nullptr) {
        (void)clock->getTime(clock, &now);
    }
    // The facade keeps one clock: the source time, when not given, is the
    // same reading.
    const MOXNtpTime timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : now;
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    if (pavo::pres::isUnkeyed(endpoint->head.entity.guid.objectId)) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_NO_REGISTER_INSTANCE);
        *handle = nil;
        return 1;
    }
    const PRESTypePlugin *plugin = rw->typePlugin;
    const int keyKind = plugin != nullptr && plugin->getKeyKind != nullptr
                            ? plugin->getKeyKind(rw->typePluginEndpointData)
                            : 0;
    int reason = PRES_RETURN_ERROR;
    if (keyKind == kKeyKindGuid) {
        if (!PRESWriterHistoryDriver_registerInstanceX(rw->historyDriver, &reason, handle,
                                                       static_cast<const uint32_t *>(keyOrSample),
                                                       &timestamp, &now, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "registerInstanceX");
            return 0;
        }
        return 1;
    }
    if (keyKind == kKeyKindSample) {
        if (!PRESWriterHistoryDriver_registerInstance(
                rw->historyDriver, &reason, handle, keyOrSample, &nil, &timestamp, &now, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "registerInstance");
            return 0;
        }
        return 1;
    }
    *handle = nil;
    return 1;
}

int PRESPsService_onDeferredWriteEvent(const struct MOXEventListener *listener,
                                       struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
                                       const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                       const struct MOXNtpTime *snooze, void *storage,
                                       struct REDAWorker *worker) {
    auto *me = static_cast<PRESPsService *>(
        reinterpret_cast<const PRESPsServiceEventListener *>(listener)->data);
    PRESDeferredWriteStorage write{};
    std::memcpy(&write, storage, sizeof(write));
    ServiceCursor cursor(me->cursors.writer[4], writerTable(), worker);
    if (!cursor) {
        return 0;
    }
    PRESPsServiceWriterRW *rw = modifyEnabledWriter(cursor, write.writer, true);
    if (rw == nullptr || rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        return 0;
    }
    void *writerListener = rw->listener;
    PRESLocalEndpoint *endpoint = rw->endpoint;
    (void)REDACursor_finishReadWriteArea(cursor.get());
    const auto get = listenerWord<PRESPsWriterListenerGetDeferredSampleFnc>(
        writerListener, PRES_PS_WRITER_LISTENER_GET_DEFERRED_SAMPLE_WORD);
    void *sample = get != nullptr ? get(writerListener, write.cookie, worker) : nullptr;
    if (sample == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Instance data to write deferred");
        return 0;
    }
    int reason = PRES_RETURN_ERROR;
    int written = 0;
    if (const auto hook = pavo::pres::psServiceStandInHooks().writeInternal; hook != nullptr) {
        written = hook(me, endpoint, &reason, write.writeSessionHint, sample, nullptr, worker);
    } else {
        // The listener named the sample by the cookie; the repeat itself
        // carries none (it would be deferred again).
        PRESWriteParams params{};
        PRESWriteParams_initialize(&params);
        params.handle = &write.handle;
        written = PRESPsWriter_writeInternal(endpoint, nullptr, &reason, write.writeSessionHint,
                                             nullptr, nullptr, sample, &params, worker);
    }
    const bool again =
        !written && (reason == PRES_RETURN_OUT_OF_RESOURCES || reason == PRES_RETURN_TIMEOUT);
    const auto giveBack = listenerWord<PRESPsWriterListenerReturnDeferredSampleFnc>(
        writerListener, PRES_PS_WRITER_LISTENER_RETURN_DEFERRED_SAMPLE_WORD);
    if (giveBack != nullptr) {
        giveBack(writerListener, sample, write.cookie, worker);
    }
    if (!again) {
        return 0;
    }
    // Never again at once: a full history would keep the event thread busy.
    MOXNtpTime delay = snooze != nullptr ? *snooze : MOXNtpTime MOX_NTP_TIME_ZERO;
    if (delay.sec <= 0 && (delay.sec < 0 || delay.frac == 0)) {
        MOXNtpTime_packFromMillisec(delay, PRES_PS_SERVICE_DEFERRED_WRITE_MIN_RETRY_MILLISEC);
    }
    *newSnooze = delay;
    MOXNtpTime_add(*newTime, *now, delay);
    return 1;
}

void PRESPsServiceMatching_finalizeRecord(void *service, const void *key, const void *,
                                          void *readWriteArea, struct REDAWorker *worker) {
    auto *me = static_cast<PRESPsService *>(service);
    if (me == nullptr || key == nullptr) {
        return;
    }
    MIGRtpsGuid local{};
    PRESParticipant_getGuid(me->parent.participant, &local);
    const auto &matchKey = *static_cast<const PRESPsServiceMatchingKey *>(key);
    local.objectId = matchKey.localObjectId;
    (void)PRESPsService_finalizeMatchSecurity(me, &local, readWriteArea, worker);
    pavo::pres::psService::unindexWriterMatch(me, matchKey, readWriteArea);
}

} // extern "C"
