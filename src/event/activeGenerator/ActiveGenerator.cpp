// The active generator: timed events fired by the generator's own thread.
#include "event/event_activeGenerator.h"

#include <stdio.h>
#include <string.h>

#include "advlog/advlog_logger.h"
#include "clock/clock_log.h"
#include "generator/GeneratorPass.h"
#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"
#include "reda/reda_worker.h"

namespace {

// Posted events wait in a pending list until a dedicated thread finds them due and calls their
// listeners. Each pass moves due events to a second list under the mutex, fires them with the
// mutex free so that other threads can post meanwhile, then puts the survivors back and sleeps
// until the earliest remaining fire time. Posts and passes meet in nextWakeup and isFiring, which
// decide whether a post has to wake the timer. Construction starts the thread and waits for it,
// shutdown only asks it to stop, and deletion is refused while it runs or is stopping.
constexpr int kSubmodule = MOX_EVENT_SUBMODULE_MASK_ACTIVE_GENERATOR;

// The state is shared without the mutex between the generator's thread and callers of shutdown and
// delete. This acquire pairs with the release in storeState, so whoever sees a state also sees the
// writes made before it was stored.
int32_t loadState(const struct MOXEventActiveGenerator *self) {
    return pavo::loadAcquire(self->state);
}

void storeState(struct MOXEventActiveGenerator *self, int32_t state) {
    pavo::storeRelease(self->state, state);
}

using Lock = pavo::event::generator::MutexGuard<kSubmodule>;

// Used when construction gets no property. The memset also clears what is not set below, such as
// the CPU bitmap handed to thread creation.
struct MOXEventActiveGeneratorProperty defaultProperty() {
    struct MOXEventActiveGeneratorProperty property;
    memset(&property, 0, sizeof(property));
    property.eventGrowth = {100, -1, -1};
    // timeBasedLoggingEnabled accepts at most 0xFFFFFFFE seconds, so this default turns the timing
    // of events off and fire reads no clock for it.
    property.eventTimeout = {0xFFFFFFFFll, 0};
    property.thread.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
    property.thread.stackSize = -1;
    property.thread.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
    memcpy(property.participantName, "#####", 6);
    property.keepEarliestTime = 0;
    property.maxEventInterval = pavo::event::generator::kInfinite;
    return property;
}

void formatTime(char (&out)[32], const MOXNtpTime &t) {
    snprintf(out, sizeof(out), MOX_NTP_TIME_PRINT_FORMAT, (unsigned long long)t.sec, t.frac);
}

const char *workerName(struct REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

// Frees what construction built; the thread must not be running.
void release(struct MOXEventActiveGenerator *self) {
    // Construction comes here too when a later step fails, so the thread, its parts and the pool
    // are each tested first. The thread is destroyed before the worker because it runs with that
    // worker.
    if (self->thread != nullptr) {
        if (self->thread->thread != nullptr) {
            MOXOsapiThreadFactory_destroyThread(self->threadFactory, self->thread->thread);
        }
        if (self->thread->worker != nullptr) {
            // The thread has ended: its worker holds no area and unbinds its
            // own per-worker cursors.
            REDAWorkerFactory_destroyWorkerEx(self->workerFactory, self->thread->worker,
                                              self->thread->worker);
        }
        MOXOsapiHeap_freeStructure(self->thread);
        self->thread = nullptr;
    }
    // A factory passed in by the caller stays the caller's. The deletion has to follow
    // destroyThread above, which still needs the factory.
    if (self->ownsThreadFactory) {
        MOXOsapiThreadFactory_delete(self->threadFactory);
    }
    self->threadFactory = nullptr;
    // The events of both lists go back to the pool before the pool itself is deleted. Construction
    // initializes the lists only once the pool exists, so without a pool they must not be walked.
    if (self->eventPool != nullptr) {
        pavo::event::generator::releaseAllEA(self->eventPool, &self->pending);
        pavo::event::generator::releaseAllEA(self->eventPool, &self->firing);
        REDAFastBufferPool_delete(self->eventPool);
    }
    MOXOsapiSemaphore_delete(self->mutex);
    MOXOsapiSemaphore_delete(self->startSemaphore);
    memset(self, 0, sizeof(*self));
    MOXOsapiHeap_freeStructure(self);
}

// One pass; false when the thread must stop.
bool runPass(struct MOXEventActiveGenerator *self, struct REDAWorker *worker,
             int timeBasedLogging) {
    MOXNtpTime now;
    // This one reading serves the whole pass: it decides which events are due and is the current
    // time that each listener is given.
    if (!self->clock->getTime(self->clock, &now)) {
        MOXEventLog_exception(kSubmodule, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
        return false;
    }
    MOXEventLog_debug(kSubmodule, &MOXEVENT_LOG_ACTIVE_GENERATOR_GATHER_EVENTS_s,
                      workerName(worker));
    MOXNtpTime leftPending;
    {
        // Gathering, nextWakeup and isFiring change under one lock. A post therefore comes either
        // before, and is seen by the gathering, or after, and compares itself with the new
        // nextWakeup.
        Lock lock(self->mutex);
        if (!lock.ok()) {
            return false;
        }
        leftPending = pavo::event::generator::gatherEA(&self->pending, &self->firing, now);
        self->nextWakeup = leftPending;
        // Until this is cleared, a post lowers nextWakeup but leaves the timer alone, because this
        // thread looks at nextWakeup again before it sleeps.
        self->isFiring = 1;
        if (!lock.release()) {
            return false;
        }
    }
    MOXEventLog_debug(kSubmodule, &MOXEVENT_LOG_ACTIVE_GENERATOR_FIRE_EVENTS_s, workerName(worker));
    const pavo::event::generator::FireContext context = {
        &self->firing, &self->identity, self->clock, timeBasedLogging, self->property.eventTimeout,
        kSubmodule};
    // No mutex is held here, so listeners may take long or post events themselves. The walk stays
    // valid because posts only read the links of the firing list and clear isValid; while the
    // thread runs, it alone relinks that list.
    const MOXNtpTime rescheduled = pavo::event::generator::fire(context, now, worker);
    MOXEventLog_debug(kSubmodule, &MOXEVENT_LOG_ACTIVE_GENERATOR_RESCHEDULE_EVENTS_s,
                      workerName(worker));
    MOXNtpTime wakeup;
    {
        Lock lock(self->mutex);
        if (!lock.ok()) {
            return false;
        }
        pavo::event::generator::putBackEA(self->eventPool, &self->pending, &self->firing);
        const MOXNtpTime earliest = pavo::event::generator::minTime(leftPending, rescheduled);
        // nextWakeup still equals leftPending unless a post lowered it. With 50 left pending, 30
        // rescheduled and no post, 50 is above 30 and the wakeup becomes 30. Had a post for 20
        // arrived during firing, nextWakeup would be 20 and would win.
        if (MOXNtpTime_compare(self->nextWakeup, earliest) <= 0) {
            // An event posted for a past time is treated as due now. The subtraction below then
            // gives no positive duration, provided the clock has not gone backwards, and the next
            // pass follows at once.
            if (MOXNtpTime_compare(self->nextWakeup, now) < 0) {
                self->nextWakeup = now;
            }
            wakeup = self->nextWakeup;
        } else {
            wakeup = earliest;
            self->nextWakeup = earliest;
        }
        // Cleared under the lock that settled nextWakeup: a post arriving after this compares with
        // the final value and wakes the timer itself when it is earlier.
        self->isFiring = 0;
        if (!lock.release()) {
            return false;
        }
    }
    // The sleep counts from the clock as it reads now, not from the start of
    // the pass: an event posted while this pass fired was timed by a later
    // reading, and firing may take long.
    MOXNtpTime after;
    if (!self->clock->getTime(self->clock, &after)) {
        MOXEventLog_exception(kSubmodule, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
        return false;
    }
    MOXNtpTime duration;
    MOXNtpTime_subtract(duration, wakeup, after);
    // The cap only splits a long wait. With a wakeup 25 away and a cap of 10, the thread sleeps
    // about 10, 10 and 5, and the passes in between find nothing due and compute the remainder
    // again.
    if (MOXNtpTime_compare(duration, self->property.maxEventInterval) >= 0) {
        duration = self->property.maxEventInterval;
    }
    const MOXNtpTime zero = {0, 0};
    // Something is already due, so the sleep is skipped; the loop still checks the state before
    // the next pass.
    if (MOXNtpTime_compare(duration, zero) <= 0) {
        return true;
    }
    // The duration's text only for a line that is printed: formatted on
    // every pass, it cost about as much as firing a held message.
    char text[32];
    if (MOXEventLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
        formatTime(text, duration);
        MOXEventLog_debug(kSubmodule, &MOXEVENT_LOG_THREAD_SLEEP_ss, workerName(worker), text);
    }
    if (!self->timer->sleep(self->timer, &duration)) {
        // The text is formatted here again because it was left unwritten if the debug line is
        // disabled.
        formatTime(text, duration);
        MOXEventLog_exception(kSubmodule, &MOX_LOG_SLEEP_FAILURE_s, text);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Returns the generator once its thread has reported in, or null after a failure. The property is
// copied, while the worker factory, clock, timer, listener and any given thread factory are kept
// as pointers and must outlive the generator.
struct MOXEventActiveGenerator *
MOXEventActiveGenerator_new(const char *threadName, struct REDAWorkerFactory *workerFactory,
                            struct MOXClock *clock, struct MOXEventTimer *timer,
                            struct MOXEventActiveObjectListener *listener,
                            const struct MOXEventActiveGeneratorProperty *property,
                            struct MOXOsapiThreadFactory *threadFactory, const int32_t *identity) {
    if (workerFactory == nullptr || clock == nullptr || timer == nullptr || listener == nullptr) {
        MOXEventLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    struct MOXEventActiveGenerator *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXEventActiveGenerator);
    if (self == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              (int)sizeof(struct MOXEventActiveGenerator));
        return nullptr;
    }
    self->threadListener = listener;
    self->workerFactory = workerFactory;
    self->state = MOX_EVENT_STATE_STOPPED;
    pavo::event::generator::initIdentity(&self->identity, identity);
    if (threadFactory != nullptr) {
        self->threadFactory = threadFactory;
    } else {
        self->threadFactory = MOXOsapiThreadFactory_newDefault();
        if (self->threadFactory == nullptr) {
            MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "thread factory");
            release(self);
            return nullptr;
        }
        // Set only after the creation succeeded, so that the failure path above does not make
        // release delete a factory that does not exist.
        self->ownsThreadFactory = 1;
    }
    self->property = property != nullptr ? *property : defaultProperty();
    struct REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    poolProperty.growth = self->property.eventGrowth;
    self->eventPool =
        REDAFastBufferPool_newWithParams((int)sizeof(struct MOXEvent), 8, nullptr, nullptr, nullptr,
                                         nullptr, &poolProperty, "struct MOXEvent", 0);
    if (self->eventPool == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fast buffer pool");
        release(self);
        return nullptr;
    }
    REDAInlineList_initialize(&self->pending);
    REDAInlineList_initialize(&self->firing);
    self->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (self->mutex == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "mutex");
        release(self);
        return nullptr;
    }
    // Before the first pass, an event with a fire time of zero or later does not compare below
    // this value. Early posts therefore do not wake the timer; the first pass gathers them or
    // plans its sleep by them.
    self->nextWakeup = MOXNtpTime{0, 0};
    self->isFiring = 0;
    self->clock = clock;
    self->timer = timer;
    self->startSemaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (self->startSemaphore == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "synchronization semaphore");
        release(self);
        return nullptr;
    }
    MOXOsapiHeap_allocateStructure(&self->thread, struct MOXEventActiveGeneratorThread);
    if (self->thread == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              (int)sizeof(struct MOXEventActiveGeneratorThread));
        release(self);
        return nullptr;
    }
    self->thread->generator = self;
    char name[MOX_OSAPI_THREAD_NAME_SIZE];
    if (threadName != nullptr) {
        // A long name is refused rather than cut. The limit leaves one byte for the terminating
        // zero.
        if (strlen(threadName) > MOX_OSAPI_THREAD_NAME_SIZE - 1) {
            MOXEventLog_exception(kSubmodule, &MOX_LOG_ANY_ss, "Event thread name too long",
                                  threadName);
            release(self);
            return nullptr;
        }
        snprintf(name, sizeof(name), "%s", threadName);
    } else {
        // One byte larger than the copied field, and terminated by hand, because a name that fills
        // the field brings no terminating zero.
        char participant[MOX_EVENT_PARTICIPANT_NAME_SIZE + 1];
        memcpy(participant, self->property.participantName, MOX_EVENT_PARTICIPANT_NAME_SIZE);
        participant[MOX_EVENT_PARTICIPANT_NAME_SIZE] = '\0';
        MOXOsapiThread_createParticipantThreadName(name, "kVo", participant, -1, "Evt");
    }
    self->thread->worker = REDAWorkerFactory_createWorker(workerFactory, name);
    if (self->thread->worker == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
        release(self);
        return nullptr;
    }
    // This has to precede the creation of the thread: the new thread stores RUNNING itself, and a
    // later store here could overwrite it.
    storeState(self, MOX_EVENT_STATE_CREATED);
    MOXEventLog_local(kSubmodule, &MOXEVENT_LOG_ACTIVE_GENERATOR_THREAD_START_sdd, name,
                      self->property.thread.priority, self->property.thread.stackSize);
    self->thread->thread = MOXOsapiThreadFactory_createThread(
        self->threadFactory, name, self->property.thread.priority, self->property.thread.options,
        self->property.thread.stackSize, &self->property.thread.cpuBitmap,
        MOXEventActiveGeneratorThread_loop, self->thread);
    if (self->thread->thread == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
        storeState(self, MOX_EVENT_STATE_STOPPED);
        release(self);
        return nullptr;
    }
    // Waits for the loop's give, which follows its store of RUNNING. Whoever receives the
    // generator therefore no longer meets CREATED, a state that shutdown rejects.
    if (MOXOsapiSemaphore_take(self->startSemaphore, nullptr) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        // The thread runs: stop it before anything it uses is freed.
        if (MOXEventActiveGenerator_shutdown(self, nullptr)) {
            MOXOsapiThreadFactory_destroyThread(self->threadFactory, self->thread->thread);
            // Cleared so that release does not destroy the thread a second time.
            self->thread->thread = nullptr;
            release(self);
        }
        // When shutdown returned 0, nothing has been freed, since the thread may still be using
        // the generator.
        return nullptr;
    }
    self->postEvent = MOXEventActiveGenerator_postEvent;
    return self;
}

// Queues an event, or updates the pending one with the same listener and key. A result of 0 does
// not always mean that nothing was queued: after a failed wakeup the event is already in the
// pending list.
int MOXEventActiveGenerator_postEvent(struct MOXEventGenerator *generator,
                                      const struct MOXNtpTime *time,
                                      const struct MOXNtpTime *snooze,
                                      const struct MOXEventListener *listener, const void *storage,
                                      int storageLength,
                                      const struct MOXEventActivityContextStorage *activity) {
    auto *self = reinterpret_cast<struct MOXEventActiveGenerator *>(generator);
    if (self == nullptr ||
        !pavo::event::generator::checkPost(time, snooze, listener, storageLength, kSubmodule)) {
        return 0;
    }
    Lock lock(self->mutex);
    if (!lock.ok()) {
        return 0;
    }
    struct MOXEvent *event = pavo::event::generator::postEA(
        self->eventPool, &self->pending, &self->firing, time, snooze, listener, storage,
        storageLength, activity, self->property.keepEarliestTime == 1, kSubmodule);
    bool wake = false;
    // With a sleep planned until 50, a fire time of 30 lowers nextWakeup to 30 and asks for a
    // wakeup, while 60 changes nothing. During firing the value is lowered without a wakeup.
    if (event != nullptr && MOXNtpTime_compare(event->fireTime, self->nextWakeup) < 0) {
        self->nextWakeup = event->fireTime;
        wake = self->isFiring == 0;
    }
    if (!lock.release() || event == nullptr) {
        return 0;
    }
    // Called after the mutex is released, so the woken thread does not run straight into a lock
    // still held here.
    if (wake && !self->timer->wakeup(self->timer)) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "wakeup");
        return 0;
    }
    return 1;
}

// Asks the thread to stop and returns without waiting for it. A stopped generator counts as
// success, but a second call while the first is still taking effect finds STOPPING and fails the
// precondition.
int MOXEventActiveGenerator_shutdown(struct MOXEventActiveGenerator *self,
                                     struct REDAWorker *worker) {
    const int32_t state = self != nullptr ? loadState(self) : -1;
    if (state != MOX_EVENT_STATE_RUNNING && state != MOX_EVENT_STATE_STOPPED) {
        MOXEventLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (state == MOX_EVENT_STATE_STOPPED) {
        return 1;
    }
    if (worker != nullptr) {
        MOXEventLog_local(kSubmodule, &MOXEVENT_LOG_THREAD_SHUTDOWN_s, workerName(worker));
    }
    // Stored before the wakeup, so the thread finds its loop condition false when it wakes. In the
    // other order it could check too early and sleep again.
    storeState(self, MOX_EVENT_STATE_STOPPING);
    if (!self->timer->wakeup(self->timer)) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "wakeup");
        return 0;
    }
    return 1;
}

void MOXEventActiveGenerator_delete(struct MOXEventActiveGenerator *self) {
    if (self == nullptr) {
        return;
    }
    const int32_t state = loadState(self);
    // The caller shuts the generator down first and waits for the thread to end, which onStopped
    // announces. A refused call frees nothing, so the caller still owns the generator.
    if (state == MOX_EVENT_STATE_RUNNING || state == MOX_EVENT_STATE_STOPPING) {
        MOXEventLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    release(self);
}

void *MOXEventActiveGeneratorThread_loop(void *param) {
    auto *thread = static_cast<struct MOXEventActiveGeneratorThread *>(param);
    struct MOXEventActiveGenerator *self = thread->generator;
    struct REDAWorker *worker = thread->worker;
    storeState(self, MOX_EVENT_STATE_RUNNING);
    if (MOXOsapiSemaphore_give(self->startSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    } else {
        ADVLOGLogger_associateWorkerWithCurrentThread(worker);
        MOXEventLog_local(kSubmodule, &MOX_LOG_CREATE_s, workerName(worker));
        MOXOsapiThread_logCpuAffinity(workerName(worker));
        if (self->threadListener->onStarted != nullptr) {
            self->threadListener->onStarted(self, self->threadListener->startedParam, worker);
        }
        if (!self->timer->start(self->timer)) {
            MOXEventLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "start timer");
        } else {
            // Worked out once for the life of the thread, so a later change of the log level does
            // not switch the timing on or off.
            const int timeBasedLogging = pavo::event::generator::timeBasedLoggingEnabled(
                kSubmodule, self->property.eventTimeout);
            // The state is tested as a bit, so the value of STOPPING must not contain the RUNNING
            // bit, or the loop would not end.
            while ((loadState(self) & MOX_EVENT_STATE_RUNNING) != 0) {
                if (!runPass(self, worker, timeBasedLogging)) {
                    break;
                }
            }
        }
    }
    // Failed starts and failed passes arrive here as well as requested stops, so STOPPED can
    // appear without a shutdown. It is stored before onStopped, which therefore sees the final
    // state.
    storeState(self, MOX_EVENT_STATE_STOPPED);
    MOXEventLog_local(kSubmodule, &MOX_LOG_STOP_s, workerName(worker));
    if (self->threadListener->onStopped != nullptr) {
        self->threadListener->onStopped(self, self->threadListener->stoppedParam, worker);
    }
    return thread;
}

} // extern "C"
