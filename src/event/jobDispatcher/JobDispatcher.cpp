// The job dispatcher's record, its lifecycle, groups and defined jobs.
#include "jobDispatcher/JobDispatcherImpl.h"

#include "clock/clock_clock.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_threadFactory.h"

#include <cstring>

using namespace pavo::event::jd;

namespace {

// Level limit of both skiplist descriptions made in MOXEventJobDispatcher_new, the one for agents
// and the one for scheduled jobs.
constexpr int8_t kSkiplistMaximumLevel = 20;

// Tells whether a timeout has to be measured against the clock. {0, 1} gives true. Zero, negative
// and infinite values give false: zero leaves nothing to shorten, and an infinite wait stays
// infinite however long an earlier wait took.
bool isPositiveFinite(const MOXNtpTime &t) {
    return !MOXNtpTime_isInfinite(t) && (t.sec > 0 || (t.sec == 0 && t.frac > 0));
}

bool readClock(MOXClock *clock, MOXNtpTime *now) {
    return clock->getTime(clock, now) != 0;
}

// Gives back slots that pruneJobTimeout took for one defined job. A limit of -1 has no semaphore,
// so a missing one is passed over here just as the take passed over it. The flags let a caller
// return only what it holds: when the dispatcher-wide take fails, only the group's slot goes back.
void giveSlots(MOXEventJobDispatcher *self, MOXEventJobDispatcherGroup *group, bool groupSlot,
               bool dispatcherSlot) {
    if (groupSlot && group->jobSlots != nullptr) {
        MOXOsapiSemaphore_give(group->jobSlots);
    }
    if (dispatcherSlot && self->jobCountSemaphore != nullptr) {
        MOXOsapiSemaphore_give(self->jobCountSemaphore);
    }
}

// Reports an event if its bit is set in the group's eventMask and a callback was given. From
// finalizeJob, destroyGroup and pruneJobOldestUnstarted it runs with the group mutex held, so the
// callback must not wait for a thread that needs that mutex.
void callback(MOXEventJobDispatcherGroup *group, const void *info, int event, REDAWorker *worker) {
    if ((group->property.eventMask & event) != 0 && group->callback != nullptr) {
        group->callback(group, group->attribute, info, event, worker);
    }
}

// Pool defaults apply except for the growth limits. param goes to both init and fini;
// MOXEventJobDispatcher_new passes the dispatcher itself.
REDAFastBufferPool *newPool(const REDAFastBufferPoolGrowthProperty &growth, int size,
                            REDAFastBufferPoolBufferInitializeFunction init,
                            REDAFastBufferPoolBufferFinalizeFunction fini, void *param,
                            const char *typeName) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = growth;
    return REDAFastBufferPool_newWithParams(size, 8, init, param, fini, param, &property, typeName,
                                            1);
}

// Removes every scheduled instance of job from the agents of every bucket.
// Every bucket and thread mutex and the group mutex are held.
void unscheduleEverywhere(MOXEventJobDispatcher *self, MOXEventJobDispatcherDefinedJob *job) {
    for (REDAInlineListNode *b = REDAInlineList_getFirst(&self->tokenBuckets); b != nullptr;
         b = b->next) {
        auto *bucket = reinterpret_cast<MOXEventJobDispatcherTokenBucket *>(b);
        for (REDASkiplistNode *a = bucket->agents->head->forward[0]; a != nullptr;
             a = a->forward[0]) {
            auto *agent = static_cast<MOXEventJobDispatcherAgent *>(a->userData);
            REDASkiplistNode *n = agent->scheduledJobs->head->forward[0];
            while (n != nullptr) {
                auto *sj = static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData);
                // Step on before cancelling: the cancel takes this node out of the list and
                // returns sj to its pool, so n could not be followed afterwards.
                n = n->forward[0];
                if (sj->definedJob == job) {
                    cancelScheduledJobGroupEA(self, sj);
                }
            }
        }
    }
}

// The job of group whose info equals key, or NULL; keeps group->jobsAscend
// for the job about to be added with key. Writers mostly define their jobs in
// ascending order (one per sequence number), so a key past the newest job's
// is new without a walk. The group mutex is held.
MOXEventJobDispatcherDefinedJob *findJobEA(MOXEventJobDispatcherGroup *group, const void *key) {
    // An emptied list is ascending whatever key comes next, so a group that had lost its order
    // regains the quick path here.
    REDAInlineListNode *last = REDAInlineList_getLast(&group->jobs);
    if (last == nullptr) {
        group->jobsAscend = 1;
        return nullptr;
    }
    auto *newest = reinterpret_cast<MOXEventJobDispatcherDefinedJob *>(last);
    // With jobs 1 and 3, key 4 gives order < 0 and is new at once. Key 2 gives order > 0, is not
    // found by the walk and clears jobsAscend; the list becomes 1, 3, 2. Key 3 now sorts past the
    // newest job, 2, yet it exists, and only the walk finds it.
    const int order = group->jobCompare(newest->info, key);
    if (order == 0) {
        return newest;
    }
    if (order < 0 && group->jobsAscend) {
        return nullptr;
    }
    // The newest job was compared above, so the walk stops before it.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->jobs); n != last; n = n->next) {
        auto *existing = reinterpret_cast<MOXEventJobDispatcherDefinedJob *>(n);
        if (group->jobCompare(existing->info, key) == 0) {
            return existing;
        }
    }
    // Only a miss clears the flag: when the key is found nothing is appended, and the order
    // stands.
    if (order > 0) {
        group->jobsAscend = 0;
    }
    return nullptr;
}

} // namespace

namespace pavo::event::jd {

// NULL reads as -1. Otherwise the first four bytes are taken as an int32_t in the machine's byte
// order; memcpy lets priority point to bytes of any alignment.
int priorityWord(const void *priority) {
    if (priority == nullptr) {
        return -1;
    }
    int32_t word = 0;
    std::memcpy(&word, priority, sizeof word);
    return word;
}

// Takes one scheduled instance out of its agent's list, lowers the agent's queued cost by what the
// instance had left and returns the record to the pool, so sj is invalid afterwards. The callers
// here hold the bucket, thread and group mutexes. The defined job's pendingInstances is not
// touched; that is left to the caller.
void cancelScheduledJobGroupEA(MOXEventJobDispatcher *self, MOXEventJobDispatcherScheduledJob *sj) {
    MOXEventJobDispatcherAgent *agent = sj->agent;
    // Must be read before the removal, after which another job may be first.
    const bool wasFirst = firstOf<MOXEventJobDispatcherScheduledJob>(agent->scheduledJobs) == sj;
    if (!removeFromSkiplist(agent->scheduledJobs, sj)) {
        JDLog_fail("could not remove scheduled job");
        return;
    }
    // The difference is taken in 64 bits so that it cannot wrap before saturate narrows it. A
    // queuedCost of 10 and a remainingCost of 4 leave 6.
    agent->queuedCost = saturate(static_cast<int64_t>(agent->queuedCost) - sj->remainingCost);
    // Only the loss of the first job marks the agent for resorting; removing a later one leaves
    // the head of the list as it was.
    if (wasFirst) {
        agent->needsResort = 1;
    }
    REDAFastBufferPool_returnBuffer(self->scheduledJobPool, sj);
    // Checked after the removal, so that taking the last scheduled job also unqueues the agent.
    if (agent->scheduledJobs->count == 0) {
        unqueueAgentEA(agent);
    }
}

} // namespace pavo::event::jd

extern "C" {

// Zeroes the whole record. createGroup still sets the fields it needs on each use, so a record
// that served an earlier group does not depend on this.
int MOXEventJobDispatcherGroup_initBufferPoolBuffer(void *buffer, void *) {
    std::memset(buffer, 0, sizeof(MOXEventJobDispatcherGroup));
    return 1;
}

// Zeroes the whole record. defineJob resets the fields again, because a record may also reach it
// straight from a pruned job.
int MOXEventJobDispatcherDefinedJob_initBufferPoolBuffer(void *buffer, void *) {
    std::memset(buffer, 0, sizeof(MOXEventJobDispatcherDefinedJob));
    return 1;
}

int MOXEventJobDispatcherScheduledJob_initBufferPoolBuffer(void *buffer, void *) {
    std::memset(buffer, 0, sizeof(MOXEventJobDispatcherScheduledJob));
    return 1;
}

// Frees what MOXEventJobDispatcher_new has built, both on its failure path and for
// MOXEventJobDispatcher_delete. The pools go in the reverse order of their creation. Members not
// reached yet are still NULL from the memset, but the two skiplist descriptions are embedded
// structs with no pointer to test, so the flags tell whether their allocators exist.
static void deleteParts(MOXEventJobDispatcher *self, bool agentAllocator, bool jobAllocator) {
    REDAFastBufferPool_delete(self->tokenBucketPool);
    REDAFastBufferPool_delete(self->threadPool);
    REDAFastBufferPool_delete(self->agentPool);
    REDAFastBufferPool_delete(self->groupPool);
    REDAFastBufferPool_delete(self->scheduledJobPool);
    REDAFastBufferPool_delete(self->definedJobPool);
    // Lists made by the pools' records are gone before their allocators.
    if (jobAllocator) {
        REDASkiplist_deleteDefaultAllocator(&self->scheduledJobListDescription);
    }
    // Made by the Safe variant, so deleted by the matching one.
    if (agentAllocator) {
        REDASkiplist_deleteDefaultAllocatorSafe(&self->agentListDescription);
    }
    MOXOsapiSemaphore_delete(self->jobCountSemaphore);
    MOXOsapiSemaphore_delete(self->groupMutex);
    MOXOsapiSemaphore_delete(self->dispatcherMutex);
    // A factory passed in by the caller stays the caller's; only one made by newDefault is
    // deleted.
    if (self->ownsThreadFactory) {
        MOXOsapiThreadFactory_delete(self->threadFactory);
    }
    MOXOsapiHeap_freeStructure(self);
}

// Builds the dispatcher in steps that share one variable: failed names the first part that could
// not be made, the later steps are then skipped, and one exit at the end logs the name and undoes
// the work. The new dispatcher has no threads, buckets or groups, and its state is CREATED. The
// clock, generator, worker factory and listener are kept as pointers, so they must outlive it.
struct MOXEventJobDispatcher *
MOXEventJobDispatcher_new(struct MOXClock *clock, struct MOXEventGenerator *eventGenerator,
                          struct REDAWorkerFactory *workerFactory,
                          struct MOXOsapiThreadFactory *threadFactory,
                          MOXEventJobDispatcherCompareFunction tokenBucketCompare,
                          MOXEventJobDispatcherCompareFunction threadCompare,
                          MOXEventJobDispatcherCompareFunction groupCompare,
                          struct MOXEventJobDispatcherThreadListener *threadListener,
                          const struct MOXEventJobDispatcherProperty *property) {
    if (property == nullptr) {
        JDLog_exception(&MOX_LOG_BAD_PARAMETER_s, "property");
        return nullptr;
    }
    MOXEventJobDispatcher *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXEventJobDispatcher)) {
        JDLog_exception(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(MOXEventJobDispatcher)));
        return nullptr;
    }
    // Comes before any step that can fail: deleteParts needs members not yet made to be NULL and
    // ownsThreadFactory to be 0.
    std::memset(self, 0, sizeof *self);
    self->property = *property;
    self->tokenEventListener.onEvent = MOXEventJobDispatcher_onAddTokens;
    self->eventGenerator = eventGenerator;
    self->clock = clock;
    self->workerFactory = workerFactory;
    self->tokenBucketCompare = tokenBucketCompare;
    self->threadCompare = threadCompare;
    self->groupCompare = groupCompare;
    self->threadListener = threadListener;
    self->state = MOX_EVENT_JOB_DISPATCHER_STATE_CREATED;
    REDAInlineList_initialize(&self->threads);
    REDAInlineList_initialize(&self->tokenBuckets);
    REDAInlineList_initialize(&self->groups);

    bool agentAllocator = false;
    bool jobAllocator = false;
    const char *failed = nullptr;
    if (threadFactory != nullptr) {
        self->threadFactory = threadFactory;
    } else if ((self->threadFactory = MOXOsapiThreadFactory_newDefault()) != nullptr) {
        self->ownsThreadFactory = 1;
    } else {
        failed = "thread factory";
    }
    if (failed == nullptr && (self->dispatcherMutex = MOXOsapiSemaphore_new(
                                  MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr)) == nullptr) {
        failed = "dispatcher EA";
    }
    if (failed == nullptr && (self->groupMutex = MOXOsapiSemaphore_new(
                                  MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr)) == nullptr) {
        failed = "group EA";
    }
    // A maximum of -1 means no limit across the groups: no semaphore is made, and pruneJobTimeout
    // and giveSlots skip that step.
    if (failed == nullptr && property->definedJobGrowth.maximal != -1) {
        MOXOsapiSemaphoreProperty sp = {0, property->definedJobGrowth.maximal};
        if ((self->jobCountSemaphore =
                 MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_COUNTING, &sp)) == nullptr) {
            failed = "jobs count sem";
        }
    }
    // The allocators come before the pools, mirroring deleteParts, where the pools' records give
    // up their lists first.
    if (failed == nullptr) {
        agentAllocator = REDASkiplist_newDefaultAllocatorSafe(
                             &self->agentListDescription, kSkiplistMaximumLevel,
                             static_cast<unsigned>(property->agentGrowth.initial)) != 0;
        if (!agentAllocator) {
            failed = "agents skiplist description";
        }
    }
    if (failed == nullptr) {
        jobAllocator = REDASkiplist_newDefaultAllocator(
                           &self->scheduledJobListDescription, kSkiplistMaximumLevel,
                           static_cast<unsigned>(property->scheduledJobGrowth.initial)) != 0;
        if (!jobAllocator) {
            failed = "scheduled jobs skiplist description";
        }
    }
    // One row for each pool, so that creation and failure handling are written once. failure is
    // the name logged when that pool cannot be made.
    struct PoolShape {
        REDAFastBufferPool **pool;
        const REDAFastBufferPoolGrowthProperty *growth;
        int size;
        REDAFastBufferPoolBufferInitializeFunction init;
        REDAFastBufferPoolBufferFinalizeFunction fini;
        const char *typeName;
        const char *failure;
    };
    const PoolShape pools[] = {
        {&self->definedJobPool, &property->definedJobGrowth,
         sizeof(MOXEventJobDispatcherDefinedJob),
         MOXEventJobDispatcherDefinedJob_initBufferPoolBuffer, nullptr,
         "MOXOsapiAlignment_getAlignmentOf(struct MOXEventJobDispatcherDefinedJob)",
         "defined jobs pool"},
        {&self->scheduledJobPool, &property->scheduledJobGrowth,
         sizeof(MOXEventJobDispatcherScheduledJob),
         MOXEventJobDispatcherScheduledJob_initBufferPoolBuffer, nullptr,
         "MOXOsapiAlignment_getAlignmentOf(struct MOXEventJobDispatcherScheduledJob)",
         "scheduled jobs pool"},
        {&self->groupPool, &property->groupGrowth, sizeof(MOXEventJobDispatcherGroup),
         MOXEventJobDispatcherGroup_initBufferPoolBuffer, nullptr,
         "MOXOsapiAlignment_getAlignmentOf(struct MOXEventJobDispatcherGroup)",
         "definedJob groups pool"},
        {&self->agentPool, &property->agentGrowth, sizeof(MOXEventJobDispatcherAgent),
         MOXEventJobDispatcherAgent_initBufferPoolBuffer,
         MOXEventJobDispatcherAgent_finalizeBufferPoolBuffer,
         "MOXOsapiAlignment_getAlignmentOf(struct MOXEventJobDispatcherAgent)", "agents pool"},
        {&self->threadPool, &property->threadGrowth, sizeof(MOXEventJobDispatcherThread),
         MOXEventJobDispatcherThread_initBufferPoolBuffer,
         MOXEventJobDispatcherThread_finalizeBufferPoolBuffer,
         "MOXOsapiAlignment_getAlignmentOf(struct MOXEventJobDispatcherThread)",
         "execution threads pool"},
        {&self->tokenBucketPool, &property->tokenBucketGrowth,
         sizeof(MOXEventJobDispatcherTokenBucket),
         MOXEventJobDispatcherTokenBucket_initBufferPoolBuffer,
         MOXEventJobDispatcherTokenBucket_finalizeBufferPoolBuffer,
         "MOXOsapiAlignment_getAlignmentOf(struct MOXEventJobDispatcherTokenBucket)",
         "token buckets pool"},
    };
    // An earlier failure skips all the pools, and a failure in the loop stops it at the next row,
    // so the first name is the one reported.
    for (const PoolShape &p : pools) {
        if (failed != nullptr) {
            break;
        }
        *p.pool = newPool(*p.growth, p.size, p.init, p.fini, self, p.typeName);
        if (*p.pool == nullptr) {
            failed = p.failure;
        }
    }
    if (failed != nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, failed);
        deleteParts(self, agentAllocator, jobAllocator);
        return nullptr;
    }
    return self;
}

// First of the three closing steps, preShutdownWakeup, shutdown and delete. The state enforces
// their order: CREATED, WOKEN, SHUT_DOWN. This one marks the buckets as no longer alive and
// invalidates the threads but destroys nothing. A second call finds WOKEN and returns 0.
int MOXEventJobDispatcher_preShutdownWakeup(struct MOXEventJobDispatcher *self) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    if (self->state != MOX_EVENT_JOB_DISPATCHER_STATE_CREATED) {
        JDLog_fail("wrong state");
        return 0;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&self->tokenBuckets); n != nullptr;
         n = n->next) {
        reinterpret_cast<MOXEventJobDispatcherTokenBucket *>(n)->isAlive = 0;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&self->threads); n != nullptr;
         n = n->next) {
        // A failure is only logged, so that the remaining threads are still invalidated and the
        // state still moves on.
        if (!MOXEventJobDispatcher_invalidateThread(
                self, reinterpret_cast<MOXEventJobDispatcherThread *>(n))) {
            JDLog_fail("invalidate thread");
        }
    }
    self->state = MOX_EVENT_JOB_DISPATCHER_STATE_WOKEN;
    return 1;
}

// Destroys groups, then buckets, then threads, with the dispatcher mutex held throughout. Groups
// go first because destroying one searches the agents of the listed buckets and locks their
// threads. On failure it returns 0 with the state still WOKEN, so it can be called again and goes
// on with what is still listed.
int MOXEventJobDispatcher_shutdown(struct MOXEventJobDispatcher *self, struct REDAWorker *worker) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    if (self->state != MOX_EVENT_JOB_DISPATCHER_STATE_WOKEN) {
        JDLog_fail("wrong state");
        return 0;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&self->groups);
    while (n != nullptr) {
        // Saved now, because destroying the group unlinks its node and returns the record to the
        // pool.
        REDAInlineListNode *next = n->next;
        if (!MOXEventJobDispatcher_destroyGroup(
                self, reinterpret_cast<MOXEventJobDispatcherGroup *>(n), worker)) {
            JDLog_fail("destroy group");
            return 0;
        }
        n = next;
    }
    n = REDAInlineList_getFirst(&self->tokenBuckets);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *bucket = reinterpret_cast<MOXEventJobDispatcherTokenBucket *>(n);
        bucket->property.isPassive = 1;
        if (!MOXEventJobDispatcher_destroyTokenBucket(self, bucket)) {
            JDLog_fail("destroy token bucket");
            return 0;
        }
        n = next;
    }
    n = REDAInlineList_getFirst(&self->threads);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        // A thread that did not stop in time stays listed: deleting the pool
        // under it would free the record it still runs on.
        if (!MOXEventJobDispatcher_destroyThread(
                self, reinterpret_cast<MOXEventJobDispatcherThread *>(n)) ||
            n->list != nullptr) {
            JDLog_fail("destroy thread");
            return 0;
        }
        n = next;
    }
    self->state = MOX_EVENT_JOB_DISPATCHER_STATE_SHUT_DOWN;
    return 1;
}

// Takes no mutex, since it deletes the mutexes themselves: no other thread may be using the
// dispatcher any more. In any state but SHUT_DOWN it returns 0 and frees nothing.
int MOXEventJobDispatcher_delete(struct MOXEventJobDispatcher *self) {
    if (self->state != MOX_EVENT_JOB_DISPATCHER_STATE_SHUT_DOWN) {
        JDLog_fail("wrong state");
        return 0;
    }
    // Both flags are true because MOXEventJobDispatcher_new returns a dispatcher only when both
    // allocators were made.
    deleteParts(self, true, true);
    return 1;
}

// Makes a group with one reference and puts it at the front of the list. It neither takes the
// dispatcher mutex nor checks property; assertGroup does both before calling it. attribute is
// either NULL, stored as zeros, or points to at least sizeof group->attribute readable bytes.
struct MOXEventJobDispatcherGroup *MOXEventJobDispatcher_createGroup(
    struct MOXEventJobDispatcher *self, MOXEventJobDispatcherCompareFunction jobCompare,
    MOXEventJobDispatcherGroupCallback callback, const void *attribute,
    const struct MOXEventJobDispatcherGroupProperty *property) {
    auto *group = static_cast<MOXEventJobDispatcherGroup *>(
        REDAFastBufferPool_getBufferWithSize(self->groupPool, -1));
    if (group == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "group get buffer from pool");
        return nullptr;
    }
    group->property = *property;
    group->refCount = 1;
    group->jobCompare = jobCompare;
    group->callback = callback;
    if (attribute != nullptr) {
        std::memcpy(group->attribute, attribute, sizeof group->attribute);
    } else {
        std::memset(group->attribute, 0, sizeof group->attribute);
    }
    group->jobSlots = nullptr;
    group->jobsAscend = 1;
    // With -1, jobSlots stays NULL and the group has no limit of its own. If the semaphore cannot
    // be made, the record goes back to the pool before it was ever listed.
    if (property->maxJobs != -1) {
        MOXOsapiSemaphoreProperty sp = {0, property->maxJobs};
        group->jobSlots = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_COUNTING, &sp);
        if (group->jobSlots == nullptr) {
            JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "max jobs count sem");
            REDAFastBufferPool_returnBuffer(self->groupPool, group);
            return nullptr;
        }
    }
    REDAInlineList_initialize(&group->jobs);
    REDAInlineList_addNodeToFrontEA(&self->groups, &group->node);
    return group;
}

// Returns the group that matches attribute, or makes one. When a group is shared, the jobCompare,
// callback and property passed now are not applied to it. The search and the creation happen under
// one hold of the dispatcher mutex, so two threads asserting the same attribute cannot both miss
// it and create two groups.
struct MOXEventJobDispatcherGroup *MOXEventJobDispatcher_assertGroup(
    struct MOXEventJobDispatcher *self, MOXEventJobDispatcherCompareFunction jobCompare,
    MOXEventJobDispatcherGroupCallback callback, const void *attribute,
    const struct MOXEventJobDispatcherGroupProperty *property) {
    // A maxJobs of -1, 0 or more passes and -2 is refused. A policy outside the two would leave
    // defineJob with no way to get a record.
    if (property == nullptr || (property->maxJobs < 0 && property->maxJobs != -1) ||
        (property->prunePolicy != MOX_EVENT_JOB_DISPATCHER_PRUNE_OLDEST_UNSTARTED &&
         property->prunePolicy != MOX_EVENT_JOB_DISPATCHER_PRUNE_TIMEOUT)) {
        JDLog_exception(&MOX_LOG_BAD_PARAMETER_s, "group property");
        return nullptr;
    }
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    if (MOXEventJobDispatcherGroup *shared = shareByAttributeEA<MOXEventJobDispatcherGroup>(
            &self->groups, self->groupCompare, attribute)) {
        return shared;
    }
    return MOXEventJobDispatcher_createGroup(self, jobCompare, callback, attribute, property);
}

// Drops one reference. With a refCount of 2 the first call only lowers it to 1; the second reaches
// 0 and destroys the group, after which the pointer is invalid.
int MOXEventJobDispatcher_removeGroup(struct MOXEventJobDispatcher *self,
                                      struct MOXEventJobDispatcherGroup *group,
                                      struct REDAWorker *worker) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    if (--group->refCount > 0) {
        return 1;
    }
    return MOXEventJobDispatcher_destroyGroup(self, group, worker);
}

// Runs with the dispatcher mutex held, as in removeGroup and shutdown. The first pass cancels the
// group's scheduled instances, agent by agent; the second destroys its defined jobs. Mutexes are
// taken in the order bucket, thread, group, as in pruneJobOldestUnstarted; mixing orders could
// deadlock. If a job still has pending instances that were not found in an agent's list, the
// second pass fails: the result is 0 and the group stays listed, though jobs destroyed before it
// are gone.
int MOXEventJobDispatcher_destroyGroup(struct MOXEventJobDispatcher *self,
                                       struct MOXEventJobDispatcherGroup *group,
                                       struct REDAWorker *worker) {
    for (REDAInlineListNode *b = REDAInlineList_getFirst(&self->tokenBuckets); b != nullptr;
         b = b->next) {
        auto *bucket = reinterpret_cast<MOXEventJobDispatcherTokenBucket *>(b);
        Lock bucketLock(bucket->mutex);
        if (!bucketLock.ok()) {
            JDLog_fail("entering bucket EA");
            return 0;
        }
        for (REDASkiplistNode *a = bucket->agents->head->forward[0]; a != nullptr;
             a = a->forward[0]) {
            auto *agent = static_cast<MOXEventJobDispatcherAgent *>(a->userData);
            Lock threadLock(agent->thread->mutex);
            if (!threadLock.ok()) {
                JDLog_fail("entering thread EA");
                return 0;
            }
            Lock groupLock(self->groupMutex);
            if (!groupLock.ok()) {
                JDLog_fail("entering group EA");
                return 0;
            }
            REDASkiplistNode *n = agent->scheduledJobs->head->forward[0];
            while (n != nullptr) {
                auto *sj = static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData);
                n = n->forward[0];
                if (sj->definedJob->group != group) {
                    continue;
                }
                // The job is updated first, because sj is back in its pool after the cancel.
                // destroyJob later reads isCancelled to report a cancelled job rather than a
                // completed one. The count drops once per instance: a job with two scheduled
                // instances goes from 2 to 0 only when both have been found.
                sj->definedJob->isCancelled = 1;
                --sj->definedJob->pendingInstances;
                cancelScheduledJobGroupEA(self, sj);
            }
        }
    }
    {
        Lock groupLock(self->groupMutex);
        if (!groupLock.ok()) {
            JDLog_fail("entering group EA");
            return 0;
        }
        REDAInlineListNode *n = REDAInlineList_getFirst(&group->jobs);
        while (n != nullptr) {
            REDAInlineListNode *next = n->next;
            auto *job = reinterpret_cast<MOXEventJobDispatcherDefinedJob *>(n);
            // destroyJob refuses a job that is not finalized, so the end of the group finalizes it
            // here.
            job->isFinalized = 1;
            if (!MOXEventJobDispatcher_destroyJob(self, job, worker)) {
                JDLog_fail("could not destroy definedJob");
                return 0;
            }
            n = next;
        }
    }
    // Not earlier, because destroyJob gives each job's slot back to this semaphore.
    MOXOsapiSemaphore_delete(group->jobSlots);
    group->jobSlots = nullptr;
    REDAInlineList_removeNodeEA(&self->groups, &group->node);
    REDAFastBufferPool_returnBuffer(self->groupPool, group);
    return 1;
}

// Gets a record for a new job by taking a slot of the group, then one of the dispatcher, then a
// buffer from the pool. timeout is one budget for both waits; NULL counts as zero. Whichever step
// fails, the slots taken so far go back, so a NULL result leaves the counts as they were. The
// record comes back unlinked and not filled in; defineJob does both.
struct MOXEventJobDispatcherDefinedJob *
MOXEventJobDispatcher_pruneJobTimeout(struct MOXEventJobDispatcher *self,
                                      struct MOXEventJobDispatcherGroup *group,
                                      const struct MOXNtpTime *timeout) {
    MOXNtpTime remaining = MOX_NTP_TIME_ZERO;
    if (timeout != nullptr) {
        remaining = *timeout;
    }
    const bool timed = isPositiveFinite(remaining);
    MOXNtpTime start = MOX_NTP_TIME_ZERO;
    if (timed && !readClock(self->clock, &start)) {
        JDLog_fail("could not get time");
        return nullptr;
    }
    if (group->jobSlots != nullptr &&
        MOXOsapiSemaphore_take(group->jobSlots, &remaining) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        return nullptr;
    }
    // The second wait gets what the first left over. With a timeout of 5 s, a start at 100 and the
    // first slot obtained at 102, end is 105 and remaining becomes 3 s. Zero and infinite timeouts
    // skip this and serve both takes unchanged.
    if (timed) {
        MOXNtpTime now;
        if (!readClock(self->clock, &now)) {
            giveSlots(self, group, true, false);
            JDLog_fail("could not get time");
            return nullptr;
        }
        MOXNtpTime end;
        MOXNtpTime_add(end, start, remaining);
        MOXNtpTime_subtract(remaining, end, now);
    }
    if (self->jobCountSemaphore != nullptr &&
        MOXOsapiSemaphore_take(self->jobCountSemaphore, &remaining) !=
            MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        giveSlots(self, group, true, false);
        return nullptr;
    }
    // Taken only after the waits: finalizeJob holds this mutex while destroyJob gives slots back,
    // so waiting for a slot with it held could block the very thread that would free one.
    Lock groupLock(self->groupMutex);
    if (!groupLock.ok()) {
        giveSlots(self, group, true, true);
        JDLog_fail("entering group EA");
        return nullptr;
    }
    auto *job = static_cast<MOXEventJobDispatcherDefinedJob *>(
        REDAFastBufferPool_getBufferWithSize(self->definedJobPool, -1));
    if (job == nullptr) {
        // The slots were taken for this record: they go back with it.
        giveSlots(self, group, true, true);
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "defined job get buffer from pool");
    }
    return job;
}

// First tries to get a record without waiting. If that fails, it makes room by pushing out the
// oldest job of the group that is finalized and has not started, and hands over that job's record.
// NULL means that no job qualified or a mutex could not be taken.
struct MOXEventJobDispatcherDefinedJob *
MOXEventJobDispatcher_pruneJobOldestUnstarted(struct MOXEventJobDispatcher *self,
                                              struct MOXEventJobDispatcherGroup *group,
                                              struct REDAWorker *worker) {
    MOXEventJobDispatcherDefinedJob *job =
        MOXEventJobDispatcher_pruneJobTimeout(self, group, nullptr);
    if (job != nullptr) {
        return job;
    }
    // Keeps the lists of buckets and threads still while their mutexes are taken one after
    // another. The attempt above has released its group mutex by now, so the order dispatcher,
    // bucket, thread, group is kept.
    Lock dispatcherLock(self->dispatcherMutex);
    if (!dispatcherLock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    // Every bucket and thread mutex, in list order, then the group mutex;
    // given back in reverse.
    auto bucketLocks = lockAll<MOXEventJobDispatcherTokenBucket>(self->tokenBuckets);
    if (!bucketLocks.ok()) {
        JDLog_fail("entering bucket EA");
        return nullptr;
    }
    auto threadLocks = lockAll<MOXEventJobDispatcherThread>(self->threads);
    if (!threadLocks.ok()) {
        JDLog_fail("entering thread EA");
        return nullptr;
    }
    Lock groupLock(self->groupMutex);
    if (!groupLock.ok()) {
        JDLog_fail("entering group EA");
        return nullptr;
    }
    // defineJob appends at the back, so the first match is the oldest. A job that is not finalized
    // is passed over because its definer has not finished with it.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->jobs); n != nullptr; n = n->next) {
        auto *candidate = reinterpret_cast<MOXEventJobDispatcherDefinedJob *>(n);
        if (!candidate->hasStarted && candidate->isFinalized) {
            job = candidate;
            break;
        }
    }
    // The record changes hands together with its slots, so none are given or taken: with maxJobs 2
    // and two jobs listed, pruning one and adding the new one leaves two slots in use. The
    // callback comes while info still describes the old job. pendingInstances keeps its old value
    // until defineJob sets it to 0.
    if (job != nullptr) {
        unscheduleEverywhere(self, job);
        callback(group, job->info, MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_PRUNED, worker);
        REDAInlineList_removeNodeEA(&group->jobs, &job->node);
    }
    return job;
}

// Gets a record by the group's prune policy, then either fills and lists it or, if a job with the
// same info exists, returns that one with result EXISTS. The record is obtained before the search,
// so a full group may wait or prune even when the key is already there. A new job starts
// unfinalized and stays so until finalizeJob is called. timeout matters only under the timeout
// policy.
struct MOXEventJobDispatcherDefinedJob *MOXEventJobDispatcher_defineJob(
    struct MOXEventJobDispatcher *self, int *result, struct MOXEventJobDispatcherGroup *group,
    int cost, const struct MOXNtpTime *timeout, const void *info, struct REDAWorker *worker) {
    *result = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
    MOXEventJobDispatcherDefinedJob *job = nullptr;
    if (group->property.prunePolicy == MOX_EVENT_JOB_DISPATCHER_PRUNE_TIMEOUT) {
        job = MOXEventJobDispatcher_pruneJobTimeout(self, group, timeout);
    } else if (group->property.prunePolicy == MOX_EVENT_JOB_DISPATCHER_PRUNE_OLDEST_UNSTARTED) {
        job = MOXEventJobDispatcher_pruneJobOldestUnstarted(self, group, worker);
    }
    if (job == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "defined job pruning");
        return nullptr;
    }
    Lock groupLock(self->groupMutex);
    if (!groupLock.ok()) {
        JDLog_fail("entering group EA");
        return nullptr;
    }
    // Without jobCompare each call adds a new job, duplicates included. A NULL info is searched
    // for as zeros, which is also how it is stored below.
    if (group->jobCompare != nullptr) {
        static const unsigned char zero[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
        const void *key = info != nullptr ? info : zero;
        if (MOXEventJobDispatcherDefinedJob *existing = findJobEA(group, key)) {
            // Reopens the job: with isFinalized at 0 it can be neither pruned nor destroyed until
            // it is finalized again. Its cost stays as first defined. The record and slots
            // obtained for a new job are not needed and go back.
            existing->isFinalized = 0;
            REDAFastBufferPool_returnBuffer(self->definedJobPool, job);
            giveSlots(self, group, true, true);
            *result = MOX_EVENT_JOB_DISPATCHER_RESULT_EXISTS;
            return existing;
        }
    }
    // The record may come from a pruned job, so links, count and flags are reset rather than taken
    // to be zero.
    std::memset(&job->node, 0, sizeof job->node);
    job->pendingInstances = 0;
    if (info != nullptr) {
        std::memcpy(job->info, info, sizeof job->info);
    } else {
        std::memset(job->info, 0, sizeof job->info);
    }
    job->group = group;
    job->cost = cost;
    job->hasStarted = 0;
    job->isFinalized = 0;
    job->isCancelled = 0;
    // Appending keeps the list in order of definition, which pruning, findJobEA and
    // retrieveJobInfo rely on.
    REDAInlineList_addNodeToBackEA(&group->jobs, &job->node);
    *result = MOX_EVENT_JOB_DISPATCHER_RESULT_OK;
    return job;
}

// Says that the definer is done with the job. With no instance pending it is destroyed at once, so
// the pointer must not be used after this call; otherwise only the flag is set and the job stays
// listed.
int MOXEventJobDispatcher_finalizeJob(struct MOXEventJobDispatcher *self,
                                      struct MOXEventJobDispatcherDefinedJob *job,
                                      struct REDAWorker *worker) {
    Lock groupLock(self->groupMutex);
    if (!groupLock.ok()) {
        JDLog_fail("entering group EA");
        return 0;
    }
    job->isFinalized = 1;
    if (job->pendingInstances == 0) {
        return MOXEventJobDispatcher_destroyJob(self, job, worker);
    }
    return 1;
}

// Reports the job's end, unlinks it and frees its record and slots. Both callers here hold the
// group mutex, which guards the job list and the counts. A job that has pending instances or is
// not finalized is refused with 0 and left unchanged.
int MOXEventJobDispatcher_destroyJob(struct MOXEventJobDispatcher *self,
                                     struct MOXEventJobDispatcherDefinedJob *job,
                                     struct REDAWorker *worker) {
    if (job->pendingInstances > 0 || !job->isFinalized) {
        JDLog_fail("definedJob still executing");
        return 0;
    }
    MOXEventJobDispatcherGroup *group = job->group;
    if (!job->isCancelled) {
        callback(group, job->info, MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_COMPLETED, worker);
    }
    // The flag is read afresh, so if it gets set while the completed callback runs, the cancelled
    // event follows as well.
    if (job->isCancelled) {
        callback(group, job->info, MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_CANCELLED, worker);
    }
    REDAInlineList_removeNodeEA(&group->jobs, &job->node);
    // The record goes back before the slots, so whoever takes a freed slot can find a buffer for
    // it. group was read from the job earlier because job is no longer valid here.
    REDAFastBufferPool_returnBuffer(self->definedJobPool, job);
    giveSlots(self, group, true, true);
    // info is NULL for this event, as it concerns no single job. The group itself stays listed and
    // can take new jobs, unless destroyGroup is the caller.
    if (REDAInlineList_getSize(&group->jobs) == 0) {
        callback(group, nullptr, MOX_EVENT_JOB_DISPATCHER_EVENT_GROUP_EMPTY, worker);
    }
    return 1;
}

// Copies out the cost and info of the oldest job for selector 0, or of the newest for any other
// value. An empty group is no failure: the result is 1 with *found 0, and cost and info are left
// unwritten. cost and info may be NULL, found may not; info needs room for sizeof job->info bytes.
// If the mutex cannot be taken, the result is 0 and *found is not set.
int MOXEventJobDispatcher_retrieveJobInfo(struct MOXEventJobDispatcher *self, int *found, int *cost,
                                          void *info, struct MOXEventJobDispatcherGroup *group,
                                          int selector, int groupMutexHeld) {
    // A caller already inside the group mutex, such as a group callback run by finalizeJob, passes
    // a non-zero groupMutexHeld so that it is not taken a second time.
    auto groupLock = Lock::unlessHeld(self->groupMutex, groupMutexHeld != 0);
    if (!groupLock.ok()) {
        JDLog_fail("entering group EA");
        return 0;
    }
    REDAInlineListNode *n = selector == 0 ? REDAInlineList_getFirst(&group->jobs)
                                          : REDAInlineList_getLast(&group->jobs);
    *found = n != nullptr;
    if (n != nullptr) {
        auto *job = reinterpret_cast<MOXEventJobDispatcherDefinedJob *>(n);
        if (cost != nullptr) {
            *cost = job->cost;
        }
        if (info != nullptr) {
            std::memcpy(info, job->info, sizeof job->info);
        }
    }
    return 1;
}

} // extern "C"
