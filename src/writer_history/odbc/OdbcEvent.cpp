// The plugin's event thread: commits of the connections with a checkpoint
// period, and the acknowledgement and virtual-writer refresh work of the
// histories.
//
// An event is posted with the address of its record and no key, so every
// posting is an event of its own: the record holds one reference for its
// owner and one for each posted event, and whichever lets go last frees it.
// A removal posts a second event that fires at once; the handlers look at
// the state before and after they enter the exclusive area and touch the
// target only while it is active.
#include <cstring>

#include "log/WriterHistoryLog.h"
#include "odbc/Odbc.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_thread.h"
#include "pavo/atomic.hpp"
#include "reda/reda_worker.h"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_remoteReader.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

constexpr int kRemovalPolls = 200;
constexpr MOXNtpTime kRemovalPoll{0, 0x19998400u}; // about 100 ms

void addRecordReference(WriterHistoryOdbcEvent *e) {
    pavo::fetchAdd(e->references, 1);
}

void releaseRecord(WriterHistoryOdbcEvent *e) {
    if (pavo::fetchSub(e->references, 1) != 1) {
        return;
    }
    WriterHistoryOdbcPlugin *plugin = e->plugin;
    {
        pavo::osapi::PthreadMutexGuard<> lock(&plugin->eventRecordMutex);
        REDAInlineList_removeNodeEA(&plugin->eventRecords, &e->node);
    }
    MOXOsapiHeap_freeStructure(e);
}

// Ends the event: the state goes to stopped and the event's reference is
// given back. Returns 0 for the generator (drop the event).
int drop(WriterHistoryOdbcEvent *e) {
    pavo::storeRelease(e->state, WRITER_HISTORY_ODBC_EVENT_STOPPED);
    releaseRecord(e);
    return 0;
}

// An event's storage holds the address of its record.
constexpr size_t kRecordAddressSize = sizeof(void *);
static_assert(kRecordAddressSize <= MOX_EVENT_STORAGE_SIZE);

WriterHistoryOdbcEvent *recordOf(void *storage) {
    WriterHistoryOdbcEvent *e = nullptr;
    std::memcpy(static_cast<void *>(&e), storage, kRecordAddressSize);
    return e;
}

bool post(WriterHistoryOdbcPlugin *plugin, WriterHistoryOdbcEvent *e,
          const MOXEventListener *listener, const MOXNtpTime &time) {
    unsigned char block[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(block, static_cast<const void *>(&e), kRecordAddressSize);
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    addRecordReference(e);
    auto *generator = reinterpret_cast<MOXEventGenerator *>(plugin->eventGenerator);
    if (!plugin->eventGenerator->postEvent(generator, &time, &zero, listener, block, 0, nullptr)) {
        releaseRecord(e);
        return false;
    }
    return true;
}

// The handler's way in: the state is checked before and after the
// exclusive area is entered. false when the event is to be dropped (the
// area then is not held); entered says whether entering failed.
bool enter(WriterHistoryOdbcEvent *e, REDAWorker *worker, bool *enterFailed) {
    *enterFailed = false;
    if (pavo::loadAcquire(e->state) != WRITER_HISTORY_ODBC_EVENT_ACTIVE) {
        return false;
    }
    pavo::storeRelease(e->parked, 1);
    const int entered = REDAWorker_enterExclusiveArea(worker, nullptr, e->ea);
    pavo::storeRelease(e->parked, 0);
    if (!entered) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "enter EA");
        *enterFailed = true;
        return false;
    }
    if (pavo::loadAcquire(e->state) != WRITER_HISTORY_ODBC_EVENT_ACTIVE) {
        REDAWorker_leaveExclusiveArea(worker, nullptr, e->ea);
        return false;
    }
    return true;
}

bool leave(WriterHistoryOdbcEvent *e, REDAWorker *worker) {
    if (REDAWorker_leaveExclusiveArea(worker, nullptr, e->ea)) {
        return true;
    }
    WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "leave EA");
    if (REDAWorker_leaveExclusiveArea(worker, nullptr, e->ea)) {
        return true;
    }
    WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s", "Writer queue EA");
    return false;
}

void nextFiring(MOXNtpTime *newTime, MOXNtpTime *newSnooze, const MOXNtpTime *now,
                const MOXNtpTime &period) {
    MOXNtpTime_add(*newTime, *now, period);
    *newSnooze = MOX_NTP_TIME_ZERO;
}

bool sameListener(const MOXEventListener *a, const MOXEventListener *b) {
    return a != nullptr && b != nullptr && a->onEvent == b->onEvent;
}

// The record of a listener's event and where its owner keeps it.
WriterHistoryOdbcEvent **slotOf(WriterHistoryOdbcPlugin *plugin, WriterHistoryOdbc *history,
                                WriterHistoryOdbcDatabaseConnection *connection,
                                const MOXEventListener *listener, int32_t *kind) {
    if (sameListener(listener, &plugin->commitListener) && connection != nullptr) {
        *kind = kWriterHistoryOdbcCommitEvent;
        return &connection->commitEvent;
    }
    if (sameListener(listener, &plugin->ackListener) && history != nullptr) {
        *kind = kWriterHistoryOdbcAckEvent;
        return &history->ackEvent;
    }
    if (sameListener(listener, &plugin->refreshListener) && history != nullptr) {
        *kind = kWriterHistoryOdbcRefreshEvent;
        return &history->refreshEvent;
    }
    WriterHistoryLog_exceptionTemplate(&MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "%s",
                                       "eventListener");
    return nullptr;
}

MOXNtpTime periodOf(const WriterHistoryOdbcEvent *e) {
    switch (e->kind) {
    case kWriterHistoryOdbcCommitEvent:
        return static_cast<const WriterHistoryOdbcDatabaseConnection *>(e->target)
            ->checkpointPeriod;
    case kWriterHistoryOdbcAckEvent:
        return static_cast<const WriterHistoryOdbc *>(e->target)->ackPeriod;
    default:
        return static_cast<const WriterHistoryOdbc *>(e->target)->refreshPeriod;
    }
}

bool callerHolds(const REDAExclusiveArea *ea, const REDAWorker *worker) {
    return worker != nullptr && ea != nullptr && pavo::loadAcquire(ea->owner) == worker;
}

// Asks the handler to drop the event and waits until it did, or until it
// waits for the exclusive area the caller holds; the owner's reference is
// given back in every case.
int removeRecord(WriterHistoryOdbcPlugin *plugin, WriterHistoryOdbcEvent **slot,
                 const MOXEventListener *listener, REDAWorker *worker) {
    WriterHistoryOdbcEvent *e = *slot;
    if (e == nullptr) {
        return 1;
    }
    *slot = nullptr;
    int32_t active = WRITER_HISTORY_ODBC_EVENT_ACTIVE;
    if (!pavo::compareExchange(e->state, active, WRITER_HISTORY_ODBC_EVENT_REMOVING) ||
        pavo::loadAcquire(plugin->eventThreadStopped)) {
        // Dropped by its handler already, or no handler will run again.
        pavo::storeRelease(e->state, WRITER_HISTORY_ODBC_EVENT_STOPPED);
        releaseRecord(e);
        return 1;
    }
    const MOXNtpTime atOnce = MOX_NTP_TIME_ZERO;
    if (!post(plugin, e, listener, atOnce)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s", "event");
        releaseRecord(e);
        return 0;
    }
    int result = 0;
    for (int poll = 0; poll < kRemovalPolls; ++poll) {
        if (pavo::loadAcquire(e->state) == WRITER_HISTORY_ODBC_EVENT_STOPPED ||
            (pavo::loadAcquire(e->parked) == 1 && callerHolds(e->ea, worker))) {
            result = 1;
            break;
        }
        MOXOsapiThread_sleep(&kRemovalPoll);
    }
    if (result == 0) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "event");
    }
    releaseRecord(e);
    return result;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;

extern "C" {

int WriterHistoryOdbcPlugin_addEvent(struct WriterHistoryOdbcPlugin *plugin,
                                     struct WriterHistoryOdbc *history,
                                     struct WriterHistoryOdbcDatabaseConnection *connection,
                                     const struct MOXEventListener *listener) {
    if (plugin->eventGenerator == nullptr || pavo::loadAcquire(plugin->eventThreadStopped)) {
        // A plugin initialized without event-thread settings has no clock
        // and no thread to run the event.
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "event thread");
        return 0;
    }
    MOXClock *clock = plugin->eventThreadSettings.clock;
    MOXNtpTime now = MOX_NTP_TIME_ZERO;
    if (clock == nullptr || !clock->getTime(clock, &now)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "time");
        return 0;
    }
    int32_t kind = 0;
    WriterHistoryOdbcEvent **slot = slotOf(plugin, history, connection, listener, &kind);
    if (slot == nullptr) {
        return 0;
    }
    if (*slot != nullptr) {
        return 1; // posted already
    }
    REDAExclusiveArea *ea =
        kind == kWriterHistoryOdbcCommitEvent
            ? connection->writerQueueEA
            : (history->connection != nullptr ? history->connection->writerQueueEA : nullptr);
    if (ea == nullptr) {
        // A handler works only under the writers' area.
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "%s",
                                           "writer queue EA");
        return 0;
    }
    WriterHistoryOdbcEvent *e = nullptr;
    MOXOsapiHeap_allocateStructure(&e, struct WriterHistoryOdbcEvent);
    if (e == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_MALLOC_FAILURE_d,
                                   static_cast<unsigned>(sizeof(WriterHistoryOdbcEvent)));
        return 0;
    }
    e->plugin = plugin;
    e->kind = kind;
    e->references = 1;
    e->state = WRITER_HISTORY_ODBC_EVENT_ACTIVE;
    e->target = kind == kWriterHistoryOdbcCommitEvent ? static_cast<void *>(connection)
                                                      : static_cast<void *>(history);
    e->ea = ea;
    {
        pavo::osapi::PthreadMutexGuard<> lock(&plugin->eventRecordMutex);
        REDAInlineList_addNodeToBackEA(&plugin->eventRecords, &e->node);
    }
    MOXNtpTime first = MOX_NTP_TIME_ZERO;
    MOXNtpTime_add(first, now, periodOf(e));
    if (!post(plugin, e, listener, first)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s", "event");
        releaseRecord(e);
        return 0;
    }
    *slot = e;
    if (kind == kWriterHistoryOdbcCommitEvent) {
        connection->eventState = WRITER_HISTORY_ODBC_EVENT_ACTIVE;
    }
    return 1;
}

int WriterHistoryOdbcPlugin_removeEvent(struct WriterHistoryOdbc *history,
                                        const struct MOXEventListener *listener,
                                        struct REDAWorker *worker) {
    WriterHistoryOdbcPlugin *plugin = history->plugin;
    int32_t kind = 0;
    WriterHistoryOdbcEvent **slot = slotOf(plugin, history, history->connection, listener, &kind);
    if (slot == nullptr) {
        return 0;
    }
    if (kind == kWriterHistoryOdbcCommitEvent) {
        // The connection's commits serve every history that shares it: the
        // event goes with the connection's last use.
        return 1;
    }
    return removeRecord(plugin, slot, listener, worker);
}

int WriterHistoryOdbcPlugin_removeCommitEvent(
    struct WriterHistoryOdbcPlugin *plugin, struct WriterHistoryOdbcDatabaseConnection *connection,
    struct REDAWorker *worker) {
    const int result =
        removeRecord(plugin, &connection->commitEvent, &plugin->commitListener, worker);
    connection->eventState = WRITER_HISTORY_ODBC_EVENT_STOPPED;
    return result;
}

void WriterHistoryOdbcPlugin_freeEventRecords(struct WriterHistoryOdbcPlugin *plugin) {
    if (!plugin->eventRecordMutexReady) {
        return;
    }
    // Only once the thread has ended (or never ran) can no posted event
    // still name a record.
    REDAInlineListNode *node = REDAInlineList_getFirst(&plugin->eventRecords);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        REDAInlineList_removeNodeEA(&plugin->eventRecords, node);
        MOXOsapiHeap_freeStructure(reinterpret_cast<WriterHistoryOdbcEvent *>(node));
        node = next;
    }
}

int HistoryOdbcPlugin_onCommitTransactionEvent(const struct MOXEventListener *,
                                               struct MOXNtpTime *newTime,
                                               struct MOXNtpTime *newSnooze,
                                               const struct MOXNtpTime *now,
                                               const struct MOXNtpTime *, const struct MOXNtpTime *,
                                               void *storage, struct REDAWorker *worker) {
    WriterHistoryOdbcEvent *e = recordOf(storage);
    bool enterFailed = false;
    if (!enter(e, worker, &enterFailed)) {
        return drop(e);
    }
    auto *c = static_cast<WriterHistoryOdbcDatabaseConnection *>(e->target);
    const SQLRETURN rc = c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT);
    if (!WriterHistoryOdbcPlugin_handleODBCError(
            rc, WRITER_HISTORY_ODBC_HANDLE_CONNECTION, c->manualCommitHandle, c, 0, 1,
            "HistoryOdbcPlugin_onCommitTransactionEvent", "commit transaction")) {
        // What the histories wrote since the last commit is lost: they
        // refuse from now on instead of losing more silently.
        WriterHistoryOdbcPlugin_rollbackTx(c);
        pavo::storeRelease(c->failed, 1);
    }
    c->changesSinceCommit = 0;
    const MOXNtpTime period = c->checkpointPeriod;
    if (!leave(e, worker)) {
        return drop(e);
    }
    nextFiring(newTime, newSnooze, now, period);
    return 1;
}

int HistoryOdbcPlugin_onAckEvent(const struct MOXEventListener *, struct MOXNtpTime *newTime,
                                 struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now,
                                 const struct MOXNtpTime *, const struct MOXNtpTime *,
                                 void *storage, struct REDAWorker *worker) {
    WriterHistoryOdbcEvent *e = recordOf(storage);
    bool enterFailed = false;
    if (!enter(e, worker, &enterFailed)) {
        if (enterFailed) {
            WriterHistoryOdbc_setFailed(static_cast<WriterHistoryOdbc *>(e->target));
        }
        return drop(e);
    }
    auto *h = static_cast<WriterHistoryOdbc *>(e->target);
    bool ok = true;
    if (pavo::loadAcquire(h->failed)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s",
                                           WRITERHISTORY_LOG_ODBC_NOT_ALLOWED.format);
        ok = false;
    } else if (h->property.appAckEnabled && h->remoteReaderManager != nullptr &&
               !WriterHistoryRemoteReaderManager_updateAppAckState(h->remoteReaderManager, nullptr,
                                                                   worker)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                           "Application-acknowledgement state\n");
        ok = false;
    } else if (h->property.durableSubscriptionsEnabled &&
               h->durableSubscriptionManager != nullptr &&
               !WriterHistoryDurableSubscriptionManager_updateDurAckState(
                   h->durableSubscriptionManager, nullptr, worker)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                           "Durable acknowledgement state\n");
        ok = false;
    } else if (!WriterHistoryOdbcPlugin_changeAppAckState(h, 1, nullptr, worker)) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "change app ack state");
        ok = false;
    }
    const MOXNtpTime period = h->ackPeriod;
    if (!ok) {
        WriterHistoryOdbc_setFailed(h);
    }
    if (!leave(e, worker)) {
        WriterHistoryOdbc_setFailed(h);
        return drop(e);
    }
    if (!ok) {
        return drop(e);
    }
    nextFiring(newTime, newSnooze, now, period);
    return 1;
}

int HistoryOdbcPlugin_onRefreshVirtualWriterInfoEvent(
    const struct MOXEventListener *, struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *,
    void *storage, struct REDAWorker *worker) {
    WriterHistoryOdbcEvent *e = recordOf(storage);
    bool enterFailed = false;
    if (!enter(e, worker, &enterFailed)) {
        if (enterFailed) {
            WriterHistoryOdbc_setFailed(static_cast<WriterHistoryOdbc *>(e->target));
        }
        return drop(e);
    }
    auto *h = static_cast<WriterHistoryOdbc *>(e->target);
    if (pavo::loadAcquire(h->failed)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s",
                                           WRITERHISTORY_LOG_ODBC_NOT_ALLOWED.format);
        (void)leave(e, worker);
        return drop(e);
    }
    if (h->virtualWriterList != nullptr) {
        WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(h->virtualWriterList, nullptr,
                                                                worker);
    }
    const MOXNtpTime period = h->refreshPeriod;
    if (!leave(e, worker)) {
        WriterHistoryOdbc_setFailed(h);
        return drop(e);
    }
    nextFiring(newTime, newSnooze, now, period);
    return 1;
}

void HistoryOdbcPlugin_onStoppedEventThread(void *, void *plugin, struct REDAWorker *) {
    auto *p = static_cast<WriterHistoryOdbcPlugin *>(plugin);
    if (MOXOsapiSemaphore_give(p->eventSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        WriterHistoryLog_exception(&MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

} // extern "C"
