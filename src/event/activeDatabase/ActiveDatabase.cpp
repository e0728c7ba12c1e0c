// The active database: a database with its periodic clean-up thread.
#include "event/event_activeDatabase.h"

#include <stdio.h>
#include <string.h>

#include "advlog/advlog_logger.h"
#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/guards.hpp"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace {

// Runs a thread that sleeps on a timer for one period, cleans the database up and repeats until it
// is told to stop and the database is empty. The state goes from created to running, stopping and
// stopped; it is changed atomically because the caller and the thread both move it. A running
// object must be shut down before it is deleted: shutdown only asks the thread to end, and delete
// waits for it, with a limit, and frees what it used. The thread reports its end under the
// exclusive area that delete also enters.
constexpr int kSubmodule = MOX_EVENT_SUBMODULE_MASK_ACTIVE_DATABASE;
constexpr int kExitPolls = 50;
// An NTP fraction counts in 1/2^32 second, so this is about a tenth of a second and 50 polls take
// about five seconds.
constexpr MOXNtpTime kExitPollPeriod = {0, 0x19998400u};

// Gives log calls a printable name even for a null worker or one without a name.
const char *workerName(struct REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

struct MOXEventActiveDatabaseProperty defaultProperty() {
    struct MOXEventActiveDatabaseProperty property;
    // Members not set below stay zero.
    memset(&property, 0, sizeof(property));
    property.database = REDA_DATABASE_PROPERTY_DEFAULT;
    property.thread.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
    property.thread.stackSize = -1;
    property.thread.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
    property.period = {30, 0};
    memcpy(property.participantName, "#####", 6);
    return property;
}

void logAreaFailure(struct REDAWorker *worker) {
    MOXEventLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                          workerName(worker));
}

// The database's area for the scope; a failed entry is logged.
pavo::reda::ExclusiveAreaGuard enterArea(struct MOXEventActiveDatabase *self,
                                         struct REDAWorker *worker) {
    pavo::reda::ExclusiveAreaGuard area(worker, self->exclusiveArea);
    if (!area.ok()) {
        logAreaFailure(worker);
    }
    return area;
}

// Leaves the area now; false (logged) when the leave failed.
bool leaveArea(pavo::reda::ExclusiveAreaGuard &area) {
    if (!area.release()) {
        logAreaFailure(area.worker());
        return false;
    }
    return true;
}

void formatPeriod(char (&out)[32], const MOXNtpTime &period) {
    // Formatting is skipped when neither log level that prints the period is on; the text is then
    // empty but still terminated. Taking the array by reference keeps sizeof(out) at 32.
    out[0] = '\0';
    if (MOXEventLog_isEnabled(MOX_LOG_BIT_EXCEPTION, kSubmodule) ||
        MOXEventLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
        snprintf(out, sizeof(out), MOX_NTP_TIME_PRINT_FORMAT, (unsigned long long)period.sec,
                 period.frac);
    }
}

} // namespace

extern "C" {

struct MOXEventActiveDatabase *
MOXEventActiveDatabase_new(struct REDAWorkerFactory *workerFactory,
                           struct REDAExclusiveArea *exclusiveArea, struct MOXEventTimer *timer,
                           struct MOXEventActiveObjectListener *listener,
                           const struct MOXEventActiveDatabaseProperty *property,
                           struct MOXOsapiThreadFactory *threadFactory, struct REDAWorker *worker) {
    // These four are required. A null property selects the defaults, and a null threadFactory
    // makes the object create and own one.
    if (workerFactory == nullptr || exclusiveArea == nullptr || listener == nullptr ||
        timer == nullptr) {
        MOXEventLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    struct MOXEventActiveDatabase *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXEventActiveDatabase);
    if (self == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              (int)sizeof(struct MOXEventActiveDatabase));
        return nullptr;
    }
    self->threadListener = listener;
    self->workerFactory = workerFactory;
    self->exclusiveArea = exclusiveArea;
    self->timer = timer;
    const struct MOXEventActiveDatabaseProperty defaults = defaultProperty();
    const struct MOXEventActiveDatabaseProperty *p = property != nullptr ? property : &defaults;
    // Every failure after the allocation ends here, so delete is the one place that takes a partly
    // built object apart. STOPPED is stored first because delete refuses a running or stopping
    // object and would try to stop a created one. Members not reached yet must read as null or
    // zero for delete to skip them.
    auto fail = [&]() -> struct MOXEventActiveDatabase * {
        pavo::storeRelease(self->state, MOX_EVENT_STATE_STOPPED);
        MOXEventActiveDatabase_delete(self, worker);
        return nullptr;
    };
    if (threadFactory != nullptr) {
        self->threadFactory = threadFactory;
    } else {
        self->threadFactory = MOXOsapiThreadFactory_newDefault();
        if (self->threadFactory == nullptr) {
            MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "thread factory");
            return fail();
        }
        // Set only for a factory created here; delete leaves one passed in by the caller alone.
        self->ownsThreadFactory = 1;
    }
    self->threadSettings = p->thread;
    self->period = p->period;
    self->database = REDADatabase_new(workerFactory, exclusiveArea, &p->database, worker);
    if (self->database == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "parent");
        return fail();
    }
    MOXOsapiHeap_allocateStructure(&self->thread, struct MOXEventActiveDatabaseThread);
    if (self->thread == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              (int)sizeof(struct MOXEventActiveDatabaseThread));
        return fail();
    }
    // Until the thread runs, deletion has nothing to wait for.
    pavo::storeRelease(self->thread->hasExited, 1);
    // One byte longer than the property's field, so a name that fills the field without a
    // terminator still ends.
    char participant[MOX_EVENT_PARTICIPANT_NAME_SIZE + 1];
    memcpy(participant, p->participantName, MOX_EVENT_PARTICIPANT_NAME_SIZE);
    participant[MOX_EVENT_PARTICIPANT_NAME_SIZE] = '\0';
    char name[MOX_OSAPI_THREAD_NAME_SIZE];
    MOXOsapiThread_createParticipantThreadName(name, "kVo", participant, -1, "Dtb");
    // The loop reads this pointer and the worker as soon as it starts, so both are set before the
    // thread is created.
    self->thread->activeDatabase = self;
    self->thread->worker = REDAWorkerFactory_createWorker(workerFactory, name);
    if (self->thread->worker == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
        return fail();
    }
    // Both values are stored before the thread exists. It may change them at once, and storing
    // them after its creation could overwrite RUNNING or a finished exit.
    pavo::storeRelease(self->state, MOX_EVENT_STATE_CREATED);
    pavo::storeRelease(self->thread->hasExited, 0);
    MOXEventLog_local(kSubmodule, &MOXEVENT_LOG_DB_GC_THREAD_START_sdd, name,
                      self->threadSettings.priority, self->threadSettings.stackSize);
    self->thread->thread = MOXOsapiThreadFactory_createThread(
        self->threadFactory, name, self->threadSettings.priority, self->threadSettings.options,
        self->threadSettings.stackSize, &self->threadSettings.cpuBitmap,
        MOXEventActiveDatabaseThread_loop, self->thread);
    if (self->thread->thread == nullptr) {
        // No thread will ever set this flag, so it is restored here; otherwise delete would poll
        // for the full five seconds.
        pavo::storeRelease(self->thread->hasExited, 1);
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
        return fail();
    }
    return self;
}

// Asks the thread to end and returns without waiting. It needs the RUNNING state, so a call before
// the thread has started, or a second call, is refused.
int MOXEventActiveDatabase_shutdown(struct MOXEventActiveDatabase *self,
                                    struct REDAWorker *worker) {
    if (self == nullptr || pavo::loadAcquire(self->state) != MOX_EVENT_STATE_RUNNING) {
        MOXEventLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    MOXEventLog_local(kSubmodule, &MOXEVENT_LOG_THREAD_SHUTDOWN_s, workerName(worker));
    // Must come before the wake-up: the woken thread tests the state after its cleanup, and if it
    // still found RUNNING it would sleep for another period.
    pavo::storeRelease(self->state, MOX_EVENT_STATE_STOPPING);
    if (!self->timer->wakeup(self->timer)) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "wake up for garbage collection");
        return 0;
    }
    return 1;
}

// Returns 1 when the object is gone, also for null, and 0 when it still exists. The worker must be
// able to enter the exclusive area, so a caller without it gets 0.
int MOXEventActiveDatabase_delete(struct MOXEventActiveDatabase *self, struct REDAWorker *worker) {
    if (self == nullptr) {
        return 1;
    }
    auto area = enterArea(self, worker);
    if (!area.ok()) {
        return 0;
    }
    int32_t state = pavo::loadAcquire(self->state);
    // A thread that has not started yet would run until a shutdown nobody can
    // send any more: make it start as stopping, so it ends once empty.
    if (state == MOX_EVENT_STATE_CREATED && self->thread != nullptr &&
        !pavo::loadAcquire(self->thread->hasExited)) {
        int32_t expected = MOX_EVENT_STATE_CREATED;
        // The thread may be moving CREATED to RUNNING at this moment, and only one exchange can
        // win. If this one wins, the thread's own exchange fails and leaves STOPPING in place; if
        // the thread wins, the state read next is RUNNING and deletion is refused below.
        if (pavo::compareExchange(self->state, expected, MOX_EVENT_STATE_STOPPING)) {
            self->timer->wakeup(self->timer);
        }
        state = pavo::loadAcquire(self->state);
        if (state == MOX_EVENT_STATE_STOPPING) {
            // Changes the local copy only, so that the check below does not refuse the stop
            // requested just above.
            state = MOX_EVENT_STATE_CREATED;
        }
    }
    if (state == MOX_EVENT_STATE_RUNNING || state == MOX_EVENT_STATE_STOPPING) {
        MOXEventLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        leaveArea(area);
        return 0;
    }
    // The area is left before the wait because the thread enters the same area on its way out;
    // waiting inside it would hold the thread up.
    if (!leaveArea(area)) {
        return 0;
    }
    if (self->thread != nullptr) {
        // Ends as soon as the thread reports its exit, and after 50 polls at the latest.
        for (int i = 0; i < kExitPolls && !pavo::loadAcquire(self->thread->hasExited); ++i) {
            MOXOsapiThread_sleep(&kExitPollPeriod);
        }
        // hasExited is stored just before the loop function returns, so one more period gives the
        // thread time to finish returning.
        MOXOsapiThread_sleep(&kExitPollPeriod);
        if (self->thread->thread != nullptr) {
            MOXOsapiThreadFactory_destroyThread(self->threadFactory, self->thread->thread);
            self->thread->thread = nullptr;
        }
        // The worker goes after the thread, which uses it in its log, listener and cleanup calls.
        if (self->thread->worker != nullptr) {
            REDAWorkerFactory_destroyWorkerEx(self->workerFactory, self->thread->worker, worker);
        }
        memset(self->thread, 0, sizeof(*self->thread));
        MOXOsapiHeap_freeStructure(self->thread);
        self->thread = nullptr;
    }
    // The factory is needed above to destroy the thread, so it is deleted only afterwards.
    if (self->ownsThreadFactory) {
        MOXOsapiThreadFactory_delete(self->threadFactory);
        self->ownsThreadFactory = 0;
    }
    self->threadFactory = nullptr;
    if (self->database != nullptr) {
        if (!REDADatabase_delete(self->database, worker)) {
            MOXEventLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "parent");
            // The thread and the factory are already released and their pointers cleared, so a
            // later call skips them and tries the database again.
            return 0;
        }
        self->database = nullptr;
    }
    memset(self, 0, sizeof(*self));
    MOXOsapiHeap_freeStructure(self);
    return 1;
}

// Fills in the database, thread and period settings. participantName keeps what the caller had
// there, since it is used for the thread's name at creation and not stored.
void MOXEventActiveDatabase_getProperty(struct MOXEventActiveDatabase *self,
                                        struct MOXEventActiveDatabaseProperty *property) {
    if (self == nullptr || property == nullptr) {
        return;
    }
    REDADatabase_getProperty(self->database, &property->database);
    property->thread = self->threadSettings;
    property->period = self->period;
}

void *MOXEventActiveDatabaseThread_loop(void *param) {
    auto *thread = static_cast<struct MOXEventActiveDatabaseThread *>(param);
    struct MOXEventActiveDatabase *self = thread->activeDatabase;
    struct REDAWorker *worker = thread->worker;
    ADVLOGLogger_associateWorkerWithCurrentThread(worker);
    MOXEventLog_local(kSubmodule, &MOX_LOG_CREATE_s, workerName(worker));
    MOXOsapiThread_logCpuAffinity(workerName(worker));
    // If the timer does not start, no cleanup runs and onStarted is not called, but the stop steps
    // below still run, so delete finds a stopped object.
    if (!self->timer->start(self->timer)) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "start timer");
    } else {
        int32_t expected = MOX_EVENT_STATE_CREATED;
        // Fails without harm when delete has already stored STOPPING; a plain store would erase
        // that request.
        pavo::compareExchange(self->state, expected, MOX_EVENT_STATE_RUNNING);
        if (self->threadListener->onStarted != nullptr) {
            self->threadListener->onStarted(self, self->threadListener->startedParam, worker);
        }
        int isEmpty = 0;
        char period[32];
        formatPeriod(period, self->period);
        // Sleeps first, so the first cleanup comes one period after the start or at an earlier
        // wake-up. The loop ends when the last cleanup found the database empty and the RUNNING
        // bit is gone from the state; after a shutdown with records left it goes on cleaning each
        // period. STOPPING must therefore not contain the RUNNING bit.
        do {
            MOXEventLog_debug(kSubmodule, &MOXEVENT_LOG_THREAD_SLEEP_ss, workerName(worker),
                              period);
            if (!self->timer->sleep(self->timer, &self->period)) {
                MOXEventLog_exception(kSubmodule, &MOX_LOG_SLEEP_FAILURE_s, period);
                break;
            }
            MOXEventLog_debug(kSubmodule, &MOXEVENT_LOG_DB_GC_COLLECTING_s, workerName(worker));
            if (self->threadListener->onBeforeCleanup != nullptr) {
                self->threadListener->onBeforeCleanup(self->threadListener, worker);
            }
            if (!REDADatabase_cleanup(self->database, &isEmpty, worker)) {
                MOXEventLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "cleanup");
                break;
            }
        } while (!isEmpty || (pavo::loadAcquire(self->state) & MOX_EVENT_STATE_RUNNING) != 0);
    }
    auto area = enterArea(self, worker);
    if (self->threadListener->onStopped != nullptr) {
        self->threadListener->onStopped(self, self->threadListener->stoppedParam, worker);
    }
    // Stored inside the area, so delete, which checks the state there, cannot find STOPPED before
    // onStopped has returned.
    pavo::storeRelease(self->state, MOX_EVENT_STATE_STOPPED);
    MOXEventLog_local(kSubmodule, &MOX_LOG_STOP_s, workerName(worker));
    leaveArea(area);
    // Must be the last access to shared memory: once delete sees it, the thread structure and the
    // database object may be freed.
    pavo::storeRelease(thread->hasExited, 1);
    return thread;
}

} // extern "C"
