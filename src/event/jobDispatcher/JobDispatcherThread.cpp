// Dispatcher threads: their records, their loop and the running of agents.
#include "jobDispatcher/JobDispatcherImpl.h"

#include "advlog/advlog_logger.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_threadFactory.h"
#include "pavo/atomic.hpp"
#include "reda/guards.hpp"
#include "reda/reda_worker.h"

#include <cstring>

using namespace pavo::event::jd;

namespace {

// The participant name is 8 characters that need not end in a terminator.
void participantName(const MOXEventJobDispatcher *self, char (&out)[9]) {
    std::memcpy(out, self->property.participantName, 8);
    out[8] = '\0';
}

// Runs every queued agent of the thread; thread mutex held.
void runReadyAgents(MOXEventJobDispatcher *self, MOXEventJobDispatcherThread *thread,
                    REDAWorker *worker) {
    REDAInlineListNode *n;
    // The head is read afresh on each pass because the agent that just ran is unlinked at the end
    // of its pass. A saved next pointer is not needed, and the loop ends when the list is empty.
    while ((n = REDAInlineList_getFirst(&thread->readyAgents)) != nullptr) {
        auto *agent = reinterpret_cast<MOXEventJobDispatcherAgent *>(n);
        MOXEventJobDispatcherTokenBucket *bucket = agent->tokenBucket;
        const int left = agent->function(bucket->attribute, thread->attribute, agent->attribute,
                                         agent->grantedCost, agent->scheduledJobs, worker);
        // The grant is cleared whatever the function left over; only whole unused tokens go back
        // to the bucket. With 1000 bytes per token and 2500 left, q is 2 and the remaining 500 is
        // not credited.
        agent->grantedCost = 0;
        const int32_t bytesPerToken = bucket->property.bytesPerToken;
        // Zero must be kept out because it is the divisor below; a value of -1 also returns
        // nothing to the bucket.
        if (bytesPerToken != -1 && bytesPerToken != 0) {
            const int q = left / bytesPerToken;
            if (q != 0) {
                // The group mutex nests inside the thread mutex here. Its scope ends before
                // findFinishedJobs, which takes the same mutex itself.
                Lock groupLock(self->groupMutex);
                if (groupLock.ok()) {
                    // The sum is made in 64 bits and then clamped, so a bucket close to INT32_MAX
                    // stays at INT32_MAX instead of wrapping negative.
                    bucket->returnedTokens =
                        saturate(static_cast<int64_t>(bucket->returnedTokens) + q);
                } else {
                    JDLog_fail("entering group EA");
                }
            }
        }
        MOXEventJobDispatcher_findFinishedJobs(self, agent, worker);
        unqueueAgentEA(agent);
    }
}

// Enters the thread's area before agent functions, when it has one; false
// (logged) when the entry failed.
bool enterBeforeAgents(pavo::reda::ExclusiveAreaGuard &area, REDAWorker *worker,
                       REDAExclusiveArea *ea) {
    // Without an area the guard stays empty and the result is still true, so callers follow one
    // path in both cases.
    if (ea == nullptr) {
        return true;
    }
    // The guard is assigned to the caller's object so that the area stays held after this function
    // returns.
    area = pavo::reda::ExclusiveAreaGuard(worker, ea);
    if (!area.ok()) {
        JDLog_fail("entering eaBeforeAgentFncs EA");
        return false;
    }
    return true;
}

// Leaves what enterBeforeAgents entered; false (logged) when the leave failed.
bool leaveBeforeAgents(pavo::reda::ExclusiveAreaGuard &area) {
    // Released explicitly rather than by the destructor, so that the caller can learn of a
    // failure.
    if (!area.release()) {
        JDLog_fail("leaving eaBeforeAgentFncs EA");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Builds the parts of a record that createThread expects to find ready: worker, semaphore, mutex
// and back pointer. The fields that belong to one use of the record are set by createThread.
int MOXEventJobDispatcherThread_initBufferPoolBuffer(void *buffer, void *dispatcher) {
    auto *self = static_cast<MOXEventJobDispatcher *>(dispatcher);
    auto *thread = static_cast<MOXEventJobDispatcherThread *>(buffer);
    // Zeroing comes first so that finalizing a half-built record finds null, not garbage, for
    // whatever was not created yet.
    std::memset(thread, 0, sizeof *thread);
    char participant[9];
    participantName(self, participant);
    char name[MOX_OSAPI_THREAD_NAME_SIZE] = {};
    // No list position is known yet, hence -1; createThread renames the worker of an active thread
    // once it has one.
    MOXOsapiThread_createParticipantThreadName(name, "kVo", participant, -1, "Dsp");
    thread->worker = REDAWorkerFactory_createWorker(self->workerFactory, name);
    if (thread->worker == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "worker");
        return 0;
    }
    // A binary semaphore does not count gives, so several before the thread wakes may become one
    // wake-up. That is enough because runReadyAgents empties the whole queue each time.
    thread->unblockSemaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (thread->unblockSemaphore == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "unblock sem");
        // From here on something has been created, so failures are undone through the finalizer; a
        // failed worker above leaves nothing to undo.
        MOXEventJobDispatcherThread_finalizeBufferPoolBuffer(thread, dispatcher);
        return 0;
    }
    thread->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (thread->mutex == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "thread EA");
        MOXEventJobDispatcherThread_finalizeBufferPoolBuffer(thread, dispatcher);
        return 0;
    }
    // The spawned function receives only the record and finds its dispatcher through this field.
    thread->dispatcher = self;
    return 1;
}

// Also serves as the undo step of a failed initialization, so it must accept a record with only
// some parts made. Pointers are cleared as they are released, which keeps a stale one from being
// used again.
void MOXEventJobDispatcherThread_finalizeBufferPoolBuffer(void *buffer, void *dispatcher) {
    auto *self = static_cast<MOXEventJobDispatcher *>(dispatcher);
    auto *thread = static_cast<MOXEventJobDispatcherThread *>(buffer);
    if (thread->worker != nullptr) {
        // The thread has ended: its worker holds no area and unbinds its own
        // per-worker cursors (with no worker they would stay on their tables'
        // lists after being freed).
        REDAWorkerFactory_destroyWorkerEx(self->workerFactory, thread->worker, thread->worker);
        thread->worker = nullptr;
    }
    MOXOsapiSemaphore_delete(thread->unblockSemaphore);
    thread->unblockSemaphore = nullptr;
    MOXOsapiSemaphore_delete(thread->mutex);
    thread->mutex = nullptr;
}

// Changes the shared thread list, so the dispatcher mutex must be held, as assertThread does.
// Every failure after the buffer is obtained returns it to the pool, and the record is linked only
// once nothing more can fail.
struct MOXEventJobDispatcherThread *
MOXEventJobDispatcher_createThread(struct MOXEventJobDispatcher *self, const void *attribute,
                                   struct REDAExclusiveArea *eaBeforeAgentFncs,
                                   const struct MOXEventJobDispatcherThreadProperty *property) {
    auto *thread = static_cast<MOXEventJobDispatcherThread *>(
        REDAFastBufferPool_getBufferWithSize(self->threadPool, -1));
    if (thread == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "thread get buffer from pool");
        return nullptr;
    }
    if (thread->worker == nullptr || thread->unblockSemaphore == nullptr ||
        thread->mutex == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "thread buffer badly initialized");
        REDAFastBufferPool_returnBuffer(self->threadPool, thread);
        return nullptr;
    }
    thread->property = *property;
    // The two counts end different things: users reaching zero in detachThread tells the thread to
    // stop, while refCount reaching zero in removeThread destroys the record. Two assertThread
    // calls that share a thread leave both at 2, so it takes two detaches and two removes.
    thread->refCount = 1;
    thread->users = 1;
    thread->osThread = nullptr;
    // Must be set before the OS thread starts, since that thread leaves its loop when it wakes and
    // reads zero.
    pavo::storeRelease(thread->isValid, 1);
    thread->agentCount = 0;
    thread->eaBeforeAgentFncs = eaBeforeAgentFncs;
    // A null attribute is stored as zeros, the same key assertThread searches with, so a later
    // null request can match this thread.
    if (attribute != nullptr) {
        std::memcpy(thread->attribute, attribute, sizeof thread->attribute);
    } else {
        std::memset(thread->attribute, 0, sizeof thread->attribute);
    }
    REDAInlineList_initialize(&thread->readyAgents);
    // A passive thread gets no OS thread and counts as exited from the start, so destroyThread
    // never waits for it. Its agents can be run by a caller of executeThreadAgents.
    if (property->isPassive) {
        pavo::storeRelease(thread->hasExited, 1);
    } else {
        // Cleared before the thread is created; clearing it afterwards could overwrite the 1 that
        // a quickly ending thread has stored.
        pavo::storeRelease(thread->hasExited, 0);
        char participant[9];
        participantName(self, participant);
        char name[MOX_OSAPI_THREAD_NAME_SIZE] = {};
        // The index is the number of records already listed, passive ones included, because this
        // one is not linked yet. The first thread gets 0.
        MOXOsapiThread_createParticipantThreadName(name, "kVo", participant,
                                                   REDAInlineList_getSize(&self->threads), "Dsp");
        // Named before it starts, so that a failure leaves no thread behind.
        if (!REDAWorker_setName(thread->worker, name)) {
            JDLog_exception(&MOX_LOG_ANY_FAILURE_ss, "Set worker name:", name);
            pavo::storeRelease(thread->hasExited, 1);
            REDAFastBufferPool_returnBuffer(self->threadPool, thread);
            return nullptr;
        }
        const MOXEventThreadSettings &settings = property->thread;
        JDLog_local(&MOXEVENT_LOG_JOB_DISPATCHER_THREAD_START_sdd, name, settings.priority,
                    settings.stackSize);
        thread->osThread = MOXOsapiThreadFactory_createThread(
            self->threadFactory, name, settings.priority, settings.options, settings.stackSize,
            &settings.cpuBitmap, MOXEventJobDispatcherThread_spawnedFnc, thread);
        if (thread->osThread == nullptr) {
            pavo::storeRelease(thread->hasExited, 1);
            JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, name);
            REDAFastBufferPool_returnBuffer(self->threadPool, thread);
            return nullptr;
        }
    }
    REDAInlineList_addNodeToFrontEA(&self->threads, &thread->node);
    return thread;
}

// Finds a thread to share or creates one. The mutex covers both the search and the creation, so
// two callers with equal attributes cannot each create a thread. On a match, the area and property
// passed in are ignored and the existing thread keeps its own.
struct MOXEventJobDispatcherThread *
MOXEventJobDispatcher_assertThread(struct MOXEventJobDispatcher *self, const void *attribute,
                                   struct REDAExclusiveArea *eaBeforeAgentFncs,
                                   const struct MOXEventJobDispatcherThreadProperty *property) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    // Without a compare function nothing is shared and each call creates a thread.
    if (self->threadCompare != nullptr) {
        static const unsigned char zero[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
        const void *key = attribute != nullptr ? attribute : zero;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&self->threads); n != nullptr;
             n = n->next) {
            auto *thread = reinterpret_cast<MOXEventJobDispatcherThread *>(n);
            // An invalidated thread may still be listed while it stops. It is skipped because it
            // will run no more agents, and a new thread is created for the same attribute.
            if (pavo::loadAcquire(thread->isValid) != 0 &&
                self->threadCompare(thread->attribute, key) == 0) {
                ++thread->refCount;
                ++thread->users;
                return thread;
            }
        }
    }
    return MOXEventJobDispatcher_createThread(self, attribute, eaBeforeAgentFncs, property);
}

int MOXEventJobDispatcher_invalidateThread(struct MOXEventJobDispatcher *,
                                           struct MOXEventJobDispatcherThread *thread) {
    // The flag must be cleared before the semaphore is given. In the other order the thread could
    // wake, still see itself as valid and go back to waiting with no further give to end it.
    pavo::storeRelease(thread->isValid, 0);
    if (MOXOsapiSemaphore_give(thread->unblockSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        JDLog_exception(&MOX_LOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

// In other states detachThread and removeThread report success and leave the counts untouched.
static bool detachOrRemoveAllowed(const MOXEventJobDispatcher *self) {
    return self->state == MOX_EVENT_JOB_DISPATCHER_STATE_CREATED ||
           self->state == MOX_EVENT_JOB_DISPATCHER_STATE_WOKEN;
}

int MOXEventJobDispatcher_detachThread(struct MOXEventJobDispatcher *self,
                                       struct MOXEventJobDispatcherThread *thread) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    if (!detachOrRemoveAllowed(self)) {
        return 1;
    }
    // Only the last user stops the thread. The record stays listed and allocated until
    // removeThread drops the last reference.
    if (--thread->users == 0) {
        return MOXEventJobDispatcher_invalidateThread(self, thread);
    }
    return 1;
}

int MOXEventJobDispatcher_removeThread(struct MOXEventJobDispatcher *self,
                                       struct MOXEventJobDispatcherThread *thread) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    if (!detachOrRemoveAllowed(self)) {
        return 1;
    }
    // The dispatcher mutex stays held through the destruction, which unlinks the record from the
    // shared list.
    if (--thread->refCount == 0) {
        return MOXEventJobDispatcher_destroyThread(self, thread);
    }
    return 1;
}

int MOXEventJobDispatcher_destroyThread(struct MOXEventJobDispatcher *self,
                                        struct MOXEventJobDispatcherThread *thread) {
    // Agents refer to their thread, so it is neither stopped nor freed while any remain.
    if (thread->agentCount != 0) {
        JDLog_warn(&MOX_LOG_ANY_FAILURE_s, "thread must have no associated agents when deleting");
        return 0;
    }
    if (!MOXEventJobDispatcher_invalidateThread(self, thread)) {
        JDLog_fail("invalidate thread");
    }
    // As an NTP fraction this is 42949120 / 2^32 of a second, about 10 ms, which is why the
    // time-out is multiplied by 100 below.
    static const MOXNtpTime kPoll = {0, 0x28F5A00};
    // A passive thread has nothing to wait for, whatever the time-out.
    const int64_t checks = thread->property.isPassive
                               ? 1
                               : static_cast<int64_t>(self->property.threadStopTimeout) * 100;
    // A threadStopTimeout of 5 gives 500 checks, about five seconds. Zero gives an active thread
    // no check at all, and the time-out is reported at once.
    for (int64_t i = 0; i < checks; ++i) {
        // Pairs with the release store at the end of the spawned function: once 1 is seen, that
        // thread no longer touches the record.
        if (pavo::loadAcquire(thread->hasExited) != 0) {
            if (!thread->property.isPassive) {
                MOXOsapiThreadFactory_destroyThread(self->threadFactory, thread->osThread);
                thread->osThread = nullptr;
            }
            // The list node lives inside the record, so it must be unlinked before the buffer can
            // be reused.
            REDAInlineList_removeNodeEA(&self->threads, &thread->node);
            thread->refCount = 0;
            thread->users = 0;
            REDAFastBufferPool_returnBuffer(self->threadPool, thread);
            return 1;
        }
        MOXOsapiThread_sleep(&kPoll);
    }
    // The record stays listed and out of the pool, because the thread may still be running on it.
    JDLog_local(&MOX_LOG_TIMEOUT_EXPIRED_s, "thread destruction");
    return 1;
}

// Settles an agent's scheduled jobs after its function has run: marks jobs as started, frees
// finished instances and recounts the queued cost from scratch. It takes the group mutex itself,
// so the caller must not hold it.
void MOXEventJobDispatcher_findFinishedJobs(struct MOXEventJobDispatcher *self,
                                            struct MOXEventJobDispatcherAgent *agent,
                                            struct REDAWorker *worker) {
    Lock groupLock(self->groupMutex);
    if (!groupLock.ok()) {
        JDLog_fail("entering group EA");
        return;
    }
    int64_t queued = 0;
    REDASkiplistNode *n = agent->scheduledJobs->head->forward[0];
    while (n != nullptr) {
        auto *sj = static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData);
        // The next node is read first, because the current one may be freed below.
        n = n->forward[0];
        queued += sj->remainingCost;
        // Equal costs mean nothing was sent of this instance yet. With remaining costs of 100, 40
        // and 0 out of 100 each, the first is left alone, the second only marks its job started,
        // the third is removed, and the queued cost becomes 140.
        if (sj->remainingCost == sj->initialCost) {
            continue;
        }
        MOXEventJobDispatcherDefinedJob *job = sj->definedJob;
        job->hasStarted = 1;
        if (sj->remainingCost > 0) {
            continue;
        }
        // Must be decided before the removal, after which another record is first.
        const bool wasFirst =
            firstOf<MOXEventJobDispatcherScheduledJob>(agent->scheduledJobs) == sj;
        if (!removeFromSkiplist(agent->scheduledJobs, sj)) {
            JDLog_fail("could not remove scheduled job");
            continue;
        }
        // The instance must not be touched after this; its job was fetched earlier for that
        // reason.
        REDAFastBufferPool_returnBuffer(self->scheduledJobPool, sj);
        if (wasFirst) {
            agent->needsResort = 1;
        }
        // The count drops for every finished instance, but the job is destroyed only when none is
        // pending and it has been finalized. A job not finalized survives with zero instances.
        if (--job->pendingInstances == 0 && job->isFinalized &&
            !MOXEventJobDispatcher_destroyJob(self, job, worker)) {
            JDLog_fail("could not destroy defined job");
        }
    }
    agent->queuedCost = saturate(queued);
}

// Runs the queued agents on the calling thread with the caller's worker. The area is entered
// before the thread mutex, the same order as in the spawned loop; reversing it in one place could
// deadlock the two.
int MOXEventJobDispatcher_executeThreadAgents(struct MOXEventJobDispatcher *self,
                                              struct MOXEventJobDispatcherThread *thread,
                                              struct REDAWorker *worker) {
    pavo::reda::ExclusiveAreaGuard area;
    if (!enterBeforeAgents(area, worker, thread->eaBeforeAgentFncs)) {
        return 0;
    }
    int result = 1;
    {
        // The inner scope gives the mutex back before the area is left.
        Lock threadLock(thread->mutex);
        if (threadLock.ok()) {
            runReadyAgents(self, thread, worker);
        } else {
            JDLog_fail("entering thread EA");
            result = 0;
        }
    }
    if (!leaveBeforeAgents(area)) {
        return 0;
    }
    return result;
}

void *MOXEventJobDispatcherThread_spawnedFnc(void *param) {
    auto *thread = static_cast<MOXEventJobDispatcherThread *>(param);
    MOXEventJobDispatcher *self = thread->dispatcher;
    REDAWorker *worker = thread->worker;
    ADVLOGLogger_associateWorkerWithCurrentThread(worker);
    MOXOsapiThread_logCpuAffinity(worker->name);
    MOXEventJobDispatcherThreadListener *listener = self->threadListener;
    if (listener != nullptr && listener->onStarted != nullptr) {
        listener->onStarted(self, listener->startedParam, worker);
    }
    REDAExclusiveArea *ea = thread->eaBeforeAgentFncs;
    for (;;) {
        if (MOXOsapiSemaphore_take(thread->unblockSemaphore, nullptr) !=
            MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            // A failed take ends the loop instead of retrying, which could spin; the exit steps
            // below still run.
            JDLog_fail("taking unblock sem");
            break;
        }
        // Invalidation wakes the thread through the same semaphore as work does, so the flag tells
        // the two apart.
        if (pavo::loadAcquire(thread->isValid) == 0) {
            break;
        }
        pavo::reda::ExclusiveAreaGuard area;
        if (!enterBeforeAgents(area, worker, ea)) {
            // The agents stay queued and are tried again at the next wake-up.
            continue;
        }
        // Entering the area can block, and the thread may be invalidated meanwhile, so validity is
        // checked again. Without an area there was no such wait and the check above is enough.
        if (ea == nullptr || pavo::loadAcquire(thread->isValid) != 0) {
            Lock threadLock(thread->mutex);
            if (threadLock.ok()) {
                runReadyAgents(self, thread, worker);
            } else {
                JDLog_fail("entering thread EA");
            }
        }
        leaveBeforeAgents(area);
    }
    if (listener != nullptr && listener->onStopped != nullptr) {
        listener->onStopped(self, listener->stoppedParam, worker);
    }
    // Must be the last use of the record: destroyThread may return it to the pool as soon as it
    // sees this, so the listener is called before.
    pavo::storeRelease(thread->hasExited, 1);
    return nullptr;
}

} // extern "C"
