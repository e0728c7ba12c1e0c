// The inconsistent-topic status of local topics: counting, the choice of
// listener, the status accessors and the topic listener. Listeners run on
// the event thread, never under the matching thread's cursors.
#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_time.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_condition.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTable = "localTopic";
constexpr uint32_t kStatusBit = 1;

bool topicEnabled(const PRESLocalTopicRW *rw) {
    return rw->topic != nullptr && pavo::loadAcquire(rw->topic->state) == PRES_TOPIC_STATE_ENABLED;
}

// The participant's listener when it takes the topic's status, else NULL.
// Read once: another thread may change it meanwhile.
const PRESParticipantListener *participantListenerFor(const PRESParticipant *me,
                                                      const PRESLocalTopicRW *rw) {
    const PRESParticipantListener *listener = pavo::loadRelaxed(me->listener);
    return (rw->topic->guid.objectId & 0xFF) != 0x3F &&
                   (pavo::loadRelaxed(me->listenerMask) & PRES_INCONSISTENT_TOPIC_STATUS) != 0
               ? listener
               : nullptr;
}

void trigger(PRESLocalTopicRW *rw, int32_t listenerCalled, REDAWorker *worker) {
    (void)PRESStatusCondition_trigger(&rw->topic->statusCondition, kStatusBit, listenerCalled,
                                      worker);
}

// The topic's record by the handle's own reference, its area open.
struct TopicRecord {
    TopicRecord(PRESTopic *topic, REDAWorker *worker)
        : cursor(topic->participant->cursors.localTopic[1], kTable, worker) {
        if (cursor && cursor.gotoReference(&topic->selfWR)) {
            rw = cursor.modify<PRESLocalTopicRW>();
        } else if (cursor) {
            cursor.logGotoReferenceFailure();
        }
    }
    ~TopicRecord() {
        if (rw != nullptr) {
            cursor.finishModify();
        }
    }
    TableCursor cursor;
    PRESLocalTopicRW *rw = nullptr;
};

} // namespace

extern "C" {

PRESMonitoringPushEventMetricFnc PRESMonitoring_g_pushEventMetricToDdsFunction = nullptr;

void PRESParticipant_onInvokeInconsistentTopicListener(struct PRESParticipant *me,
                                                       void *readWriteArea,
                                                       struct REDAWorker *worker) {
    auto *rw = static_cast<PRESLocalTopicRW *>(readWriteArea);
    const PRESInconsistentTopicStatus status = rw->inconsistentTopicStatus;
    const bool topicBit = (rw->listenerMask & PRES_INCONSISTENT_TOPIC_STATUS) != 0;
    if (rw->listener != nullptr && topicBit) {
        rw->inconsistentTopicStatus.totalCountChange = 0;
        if (rw->listener->onInconsistentTopic != nullptr) {
            rw->listener->onInconsistentTopic(rw->listener, rw->topic, &status, worker);
        }
        trigger(rw, 1, worker);
        return;
    }
    const PRESParticipantListener *listener = topicBit ? nullptr : participantListenerFor(me, rw);
    if (listener == nullptr) {
        trigger(rw, 0, worker);
        return;
    }
    rw->inconsistentTopicStatus.totalCountChange = 0;
    if (listener->topicListener.onInconsistentTopic != nullptr) {
        listener->topicListener.onInconsistentTopic(&listener->topicListener, rw->topic, &status,
                                                    worker);
    }
    trigger(rw, 1, worker);
}

int PRESParticipant_invokeInconsistentTopicListener(struct PRESParticipant *me, void *readWriteArea,
                                                    const struct REDAWeakReference *topic,
                                                    struct REDAWorker *worker) {
    auto *rw = static_cast<PRESLocalTopicRW *>(readWriteArea);
    const bool topicBit = (rw->listenerMask & PRES_INCONSISTENT_TOPIC_STATUS) != 0;
    // The topic's own listener, else (without its bit) the participant's.
    const bool post =
        topicBit ? rw->listener != nullptr : participantListenerFor(me, rw) != nullptr;
    if (!post) {
        trigger(rw, 0, worker);
        return 1;
    }
    if (!participantPostEvent(me, me->onInvokeInconsistentTopicListener, MOX_NTP_TIME_ZERO,
                              MOX_NTP_TIME_ZERO, topic, sizeof(*topic), 0, "INCONSISTENT TOPIC")) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

int PRESParticipant_incrementInconsistentTopicCount(struct PRESParticipant *me,
                                                    const struct REDAWeakReference *topic,
                                                    struct REDAWorker *worker) {
    TableCursor cursor(me->cursors.localTopic[1], kTable, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(topic)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kTable);
        return 1;
    }
    auto *rw = cursor.modify<PRESLocalTopicRW>();
    if (rw == nullptr) {
        return 0;
    }
    if (!topicEnabled(rw)) {
        PRESLog_local(kSubmodule, &MOX_LOG_ANY_s, "topic is disabled");
        cursor.finishModify();
        return 1;
    }
    // The counts stop at the largest value rather than overflow.
    PRESInconsistentTopicStatus &status = rw->inconsistentTopicStatus;
    status.totalCount = MOXOsapiUtility_int32PlusN(status.totalCount, 1);
    status.totalCountChange = MOXOsapiUtility_int32PlusN(status.totalCountChange, 1);
    if (PRESMonitoringPushEventMetricFnc hook = PRESMonitoring_g_pushEventMetricToDdsFunction;
        hook != nullptr) {
        hook(&rw->inconsistentTopicStatus, rw->topic, PRES_INCONSISTENT_TOPIC_METRIC_ID, 3);
    }
    (void)PRESParticipant_invokeInconsistentTopicListener(me, rw, topic, worker);
    cursor.finishModify();
    return 1;
}

int PRESTopic_getInconsistentTopicStatus(struct PRESTopic *topic,
                                         struct PRESInconsistentTopicStatus *status, int clear,
                                         struct REDAWorker *worker) {
    TopicRecord record(topic, worker);
    if (record.rw == nullptr) {
        return 0;
    }
    *status = record.rw->inconsistentTopicStatus;
    if (clear) {
        record.rw->inconsistentTopicStatus.totalCountChange = 0;
        (void)PRESStatusCondition_reset_trigger(&topic->statusCondition, kStatusBit, worker);
    }
    return 1;
}

int PRESTopic_setInconsistentTopicStatus(struct PRESTopic *topic, int *failReason,
                                         const struct PRESInconsistentTopicStatus *status,
                                         struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    TopicRecord record(topic, worker);
    if (record.rw == nullptr) {
        return 0;
    }
    if (!topicEnabled(record.rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "localTopic not enabled\n");
        return 0;
    }
    record.rw->inconsistentTopicStatus = *status;
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

uint32_t PRESTopic_getStatusChanges(struct PRESTopic *topic, struct REDAWorker *worker) {
    if (pavo::loadAcquire(topic->state) != PRES_TOPIC_STATE_ENABLED) {
        return 0;
    }
    TableCursor cursor(topic->participant->cursors.localTopic[1], kTable, worker);
    PRESLocalTopicRW rw{};
    if (!cursor || !cursor.gotoReference(&topic->selfWR) ||
        !REDACursor_copyReadWriteArea(cursor.get(), nullptr, &rw, sizeof(rw), 0, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "!copy in table localTopic");
        return 0;
    }
    return rw.inconsistentTopicStatus.totalCountChange != 0 ? kStatusBit : 0;
}

int PRESTopic_setListener(struct PRESTopic *topic, int *failReason,
                          const struct PRESTopicListener *listener, uint32_t mask,
                          struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    TopicRecord record(topic, worker);
    if (record.rw == nullptr) {
        return 0;
    }
    record.rw->listener = listener;
    record.rw->listenerMask = mask;
    // A change counted before the listener was there is reported now.
    if (listener != nullptr && topicEnabled(record.rw) &&
        (mask & PRES_INCONSISTENT_TOPIC_STATUS) != 0 &&
        record.rw->inconsistentTopicStatus.totalCountChange != 0) {
        (void)PRESParticipant_invokeInconsistentTopicListener(topic->participant, record.rw,
                                                              &topic->selfWR, worker);
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

const struct PRESTopicListener *PRESTopic_getListener(struct PRESTopic *topic,
                                                      struct REDAWorker *worker) {
    TopicRecord record(topic, worker);
    return record.rw != nullptr ? record.rw->listener : nullptr;
}

int PRESTopic_callListener(struct PRESTopic *topic, int *failReason, uint32_t mask,
                           struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if ((mask & PRES_INCONSISTENT_TOPIC_STATUS) == 0) {
        return 1;
    }
    TopicRecord record(topic, worker);
    if (record.rw == nullptr) {
        return 0;
    }
    if (!topicEnabled(record.rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "localTopic already destroyed\n");
        return 0;
    }
    PRESParticipant_onInvokeInconsistentTopicListener(topic->participant, record.rw, worker);
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"
