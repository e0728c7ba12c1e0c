// Token buckets, agents, the distribution of tokens and the scheduling of jobs.
#include "jobDispatcher/JobDispatcherImpl.h"

#include "osapi/osapi_context.h"

#include <cstring>
#include <utility>

using namespace pavo::event::jd;

namespace {

bool validBytesPerToken(int32_t bytesPerToken) {
    return bytesPerToken > 0 || bytesPerToken == -1;
}

// need rounded up to whole tokens, as cost units.
int32_t roundUpToTokens(int32_t need, int32_t bytesPerToken) {
    const int64_t tokens = (static_cast<int64_t>(need) + bytesPerToken - 1) / bytesPerToken;
    return tokensToCost(tokens, bytesPerToken);
}

void stamp(MOXEventJobDispatcherTokenBucket *bucket, MOXEventJobDispatcherAgent *agent) {
    agent->sequence = ++bucket->agentSequence;
}

// Holds the thread mutex of the agents being granted: consecutive agents of
// one thread share one take, and a thread that got a newly queued agent is
// woken when its mutex is released.
class ThreadHold {
  public:
    ~ThreadHold() { release(); }
    bool hold(MOXEventJobDispatcherThread *thread) {
        if (thread == thread_) {
            return true;
        }
        release();
        Lock lock(thread->mutex);
        if (!lock.ok()) {
            JDLog_fail("entering thread EA");
            return false;
        }
        lock_ = std::move(lock);
        thread_ = thread;
        return true;
    }
    void queued() { wake_ = true; }
    void release() {
        if (thread_ == nullptr) {
            return;
        }
        lock_.release();
        if (wake_ &&
            MOXOsapiSemaphore_give(thread_->unblockSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            JDLog_exception(&MOX_LOG_MUTEX_GIVE_FAILURE);
        }
        thread_ = nullptr;
        wake_ = false;
    }

  private:
    Lock lock_;
    MOXEventJobDispatcherThread *thread_ = nullptr;
    bool wake_ = false;
};

bool samePriority(const MOXEventJobDispatcherTokenBucket *bucket,
                  const MOXEventJobDispatcherAgent *a, const MOXEventJobDispatcherAgent *b) {
    if (bucket->agentPriorityCompare == nullptr) {
        return true;
    }
    if (a->priority == nullptr || b->priority == nullptr) {
        return a->priority == nullptr && b->priority == nullptr;
    }
    return bucket->agentPriorityCompare(a->priority, b->priority) == 0;
}

// Refill, distribution and leak of one period; bucket mutex held.
void refillDistributeLeak(MOXEventJobDispatcher *self, MOXEventJobDispatcherTokenBucket *bucket) {
    const MOXEventJobDispatcherTokenBucketProperty &p = bucket->property;
    if (p.tokensAddedPerPeriod == -1) {
        bucket->tokens = p.maxTokens;
        // What agents hand back of unlimited grants is no saving: kept, it
        // would all come at once with the first refill after a property
        // limits the tokens.
        Lock groupLock(self->groupMutex);
        if (groupLock.ok()) {
            bucket->returnedTokens = 0;
        } else {
            JDLog_fail("entering group EA");
        }
    } else {
        // -1 is no count but unlimited tokens, left by a refill before the
        // property limited them: the limited refill counts from none.
        const int64_t before = bucket->tokens == -1 ? 0 : bucket->tokens;
        int64_t tokens = before + p.tokensAddedPerPeriod;
        {
            Lock groupLock(self->groupMutex);
            if (groupLock.ok()) {
                tokens += bucket->returnedTokens;
                bucket->returnedTokens = 0;
            } else {
                JDLog_fail("entering group EA");
            }
        }
        if (p.maxTokens != -1 && tokens > p.maxTokens) {
            tokens = p.maxTokens;
        }
        bucket->tokens = saturate(tokens);
    }
    MOXEventJobDispatcher_distributeTokens(self, bucket);
    if (p.tokensLeakedPerPeriod == -1) {
        bucket->tokens = 0;
    } else if (bucket->tokens != -1) {
        const int64_t left = static_cast<int64_t>(bucket->tokens) - p.tokensLeakedPerPeriod;
        bucket->tokens = left < 0 ? 0 : saturate(left);
    }
}

void unlinkAndFree(MOXEventJobDispatcher *self, MOXEventJobDispatcherTokenBucket *bucket) {
    REDAInlineList_removeNodeEA(&self->tokenBuckets, &bucket->node);
    REDAFastBufferPool_returnBuffer(self->tokenBucketPool, bucket);
}

struct TokenEventStorage {
    MOXEventJobDispatcher *dispatcher;
    MOXEventJobDispatcherTokenBucket *bucket;
    unsigned char rest[MOX_EVENT_STORAGE_SIZE - 2 * sizeof(void *)];
};
static_assert(sizeof(TokenEventStorage) == MOX_EVENT_STORAGE_SIZE);

} // namespace

extern "C" {

int MOXEventJobDispatcherTokenBucketProperty_compare(
    const struct MOXEventJobDispatcherTokenBucketProperty *left,
    const struct MOXEventJobDispatcherTokenBucketProperty *right) {
    const int32_t l[] = {left->isPassive, left->bytesPerToken, left->maxTokens,
                         left->tokensAddedPerPeriod, left->tokensLeakedPerPeriod};
    const int32_t r[] = {right->isPassive, right->bytesPerToken, right->maxTokens,
                         right->tokensAddedPerPeriod, right->tokensLeakedPerPeriod};
    for (size_t i = 0; i < sizeof l / sizeof l[0]; ++i) {
        if (l[i] != r[i]) {
            return l[i] < r[i] ? -1 : 1;
        }
    }
    return MOXNtpTime_compare(left->period, right->period);
}

int MOXEventJobDispatcherAgent_compare(const void *left, const void *right) {
    if (left == right) {
        return 0;
    }
    const auto *a = static_cast<const MOXEventJobDispatcherAgent *>(left);
    const auto *b = static_cast<const MOXEventJobDispatcherAgent *>(right);
    const MOXEventJobDispatcherTokenBucket *bucket = a->tokenBucket;
    if (bucket != nullptr && bucket->agentPriorityCompare != nullptr) {
        if (a->priority == nullptr && b->priority != nullptr) {
            return -1;
        }
        if (a->priority != nullptr && b->priority == nullptr) {
            return 1;
        }
        if (a->priority != nullptr) {
            const int c = bucket->agentPriorityCompare(a->priority, b->priority);
            if (c != 0) {
                return c > 0 ? -1 : 1;
            }
        }
    }
    if (a->sequence != b->sequence) {
        return a->sequence < b->sequence ? -1 : 1;
    }
    return 0;
}

int MOXEventJobDispatcherAgent_scheduledJobsCompare(const void *left, const void *right) {
    if (left == right) {
        return 0;
    }
    const auto *a = static_cast<const MOXEventJobDispatcherScheduledJob *>(left);
    const auto *b = static_cast<const MOXEventJobDispatcherScheduledJob *>(right);
    const MOXEventJobDispatcherTokenBucket *bucket = a->agent->tokenBucket;
    if (bucket->jobPriorityCompare != nullptr) {
        const int c = bucket->jobPriorityCompare(a->priority, b->priority);
        if (c != 0) {
            return c > 0 ? -1 : 1;
        }
    }
    if (a->sequenceHigh != b->sequenceHigh) {
        return a->sequenceHigh < b->sequenceHigh ? -1 : 1;
    }
    if (a->sequenceLow != b->sequenceLow) {
        return a->sequenceLow < b->sequenceLow ? -1 : 1;
    }
    return 0;
}

int MOXEventJobDispatcherTokenBucket_initBufferPoolBuffer(void *buffer, void *dispatcher) {
    auto *self = static_cast<MOXEventJobDispatcher *>(dispatcher);
    auto *bucket = static_cast<MOXEventJobDispatcherTokenBucket *>(buffer);
    std::memset(bucket, 0, sizeof *bucket);
    bucket->agents = REDASkiplist_new(&self->agentListDescription,
                                      MOXEventJobDispatcherAgent_compare, nullptr, 0, 0);
    if (bucket->agents == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "agents list");
    }
    bucket->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (bucket->mutex == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "bucket EA");
    }
    // An incomplete record is still accepted: assertTokenBucket refuses it.
    return 1;
}

void MOXEventJobDispatcherTokenBucket_finalizeBufferPoolBuffer(void *buffer, void *) {
    auto *bucket = static_cast<MOXEventJobDispatcherTokenBucket *>(buffer);
    if (bucket->agents != nullptr) {
        REDASkiplist_delete(bucket->agents);
        bucket->agents = nullptr;
    }
    MOXOsapiSemaphore_delete(bucket->mutex);
    bucket->mutex = nullptr;
}

int MOXEventJobDispatcherAgent_initBufferPoolBuffer(void *buffer, void *dispatcher) {
    auto *self = static_cast<MOXEventJobDispatcher *>(dispatcher);
    auto *agent = static_cast<MOXEventJobDispatcherAgent *>(buffer);
    std::memset(agent, 0, sizeof *agent);
    agent->scheduledJobs =
        REDASkiplist_new(&self->scheduledJobListDescription,
                         MOXEventJobDispatcherAgent_scheduledJobsCompare, nullptr, 0, 0);
    if (agent->scheduledJobs == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "scheduled jobs list");
    }
    return 1;
}

void MOXEventJobDispatcherAgent_finalizeBufferPoolBuffer(void *buffer, void *) {
    auto *agent = static_cast<MOXEventJobDispatcherAgent *>(buffer);
    if (agent->scheduledJobs != nullptr) {
        REDASkiplist_delete(agent->scheduledJobs);
        agent->scheduledJobs = nullptr;
    }
}

int MOXEventJobDispatcher_wakeupTokenBucket(struct MOXEventJobDispatcher *self,
                                            struct MOXEventJobDispatcherTokenBucket *bucket) {
    static const MOXNtpTime kAtOnce = MOX_NTP_TIME_ZERO;
    const MOXNtpTime &period = bucket->property.period;
    MOXNtpTime snooze;
    snooze.sec = period.sec >> 3;
    snooze.frac = (period.frac >> 3) | (static_cast<uint32_t>(period.sec & 0x7) << 29);
    TokenEventStorage storage = {self, bucket, {}};
    MOXEventActivityContextStorage activity;
    std::memset(&activity, 0, sizeof activity);
    activity.entityWord = 0;
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    activity.entry.record.format = "WAKEUP TOKEN BUCKET";
    activity.entry.record.params = nullptr;
    if (!self->eventGenerator->postEvent(self->eventGenerator, &kAtOnce, &snooze,
                                         &self->tokenEventListener, &storage,
                                         2 * static_cast<int>(sizeof(void *)), &activity)) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "update token event");
        return 0;
    }
    return 1;
}

int MOXEventJobDispatcher_onAddTokens(const struct MOXEventListener *, struct MOXNtpTime *newTime,
                                      struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now,
                                      const struct MOXNtpTime *, const struct MOXNtpTime *snooze,
                                      void *storage, struct REDAWorker *) {
    TokenEventStorage s;
    std::memcpy(&s, storage, sizeof s);
    MOXEventJobDispatcher *self = s.dispatcher;
    MOXEventJobDispatcherTokenBucket *bucket = s.bucket;
    {
        Lock lock(self->dispatcherMutex);
        if (!lock.ok()) {
            JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
            return 0;
        }
        if (!bucket->isAlive) {
            // A bucket that still has agents (told to stop by the pre-shutdown
            // wake-up) stays listed for the shutdown to free.
            Lock bucketLock(bucket->mutex);
            if (bucketLock.ok() && bucket->agents->count == 0) {
                bucketLock.release();
                unlinkAndFree(self, bucket);
            }
            return 0;
        }
    }
    Lock bucketLock(bucket->mutex);
    if (!bucketLock.ok()) {
        JDLog_fail("entering bucket EA");
        return 1;
    }
    refillDistributeLeak(self, bucket);
    MOXNtpTime_add(*newTime, *now, bucket->property.period);
    *newSnooze = *snooze;
    return 1;
}

struct MOXEventJobDispatcherTokenBucket *MOXEventJobDispatcher_createTokenBucket(
    struct MOXEventJobDispatcher *self, MOXEventJobDispatcherCompareFunction agentCompare,
    MOXEventJobDispatcherPriorityCompareFunction agentPriorityCompare,
    MOXEventJobDispatcherPriorityCompareFunction jobPriorityCompare,
    MOXEventJobDispatcherPriorityCopyFunction priorityCopy, const void *attribute,
    const struct MOXEventJobDispatcherTokenBucketProperty *property) {
    auto *bucket = static_cast<MOXEventJobDispatcherTokenBucket *>(
        REDAFastBufferPool_getBufferWithSize(self->tokenBucketPool, -1));
    if (bucket == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "bucket get buffer from pool");
        return nullptr;
    }
    if (bucket->agents == nullptr || bucket->mutex == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "bucket buffer badly initialized");
        REDAFastBufferPool_returnBuffer(self->tokenBucketPool, bucket);
        return nullptr;
    }
    bucket->property = *property;
    bucket->refCount = 1;
    bucket->isAlive = 1;
    bucket->agentSequence = 0;
    if (attribute != nullptr) {
        std::memcpy(bucket->attribute, attribute, sizeof bucket->attribute);
    } else {
        std::memset(bucket->attribute, 0, sizeof bucket->attribute);
    }
    bucket->agentCompare = agentCompare;
    bucket->agentPriorityCompare = agentPriorityCompare;
    bucket->jobPriorityCompare = jobPriorityCompare;
    bucket->priorityCopy = priorityCopy;
    bucket->tokens = 0;
    bucket->returnedTokens = 0;
    if (!property->isPassive && !MOXEventJobDispatcher_wakeupTokenBucket(self, bucket)) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "post token event");
        REDAFastBufferPool_returnBuffer(self->tokenBucketPool, bucket);
        return nullptr;
    }
    REDAInlineList_addNodeToFrontEA(&self->tokenBuckets, &bucket->node);
    return bucket;
}

struct MOXEventJobDispatcherTokenBucket *MOXEventJobDispatcher_assertTokenBucket(
    struct MOXEventJobDispatcher *self, MOXEventJobDispatcherCompareFunction agentCompare,
    MOXEventJobDispatcherPriorityCompareFunction agentPriorityCompare,
    MOXEventJobDispatcherPriorityCompareFunction jobPriorityCompare,
    MOXEventJobDispatcherPriorityCopyFunction priorityCopy, const void *attribute,
    const struct MOXEventJobDispatcherTokenBucketProperty *property) {
    if (property == nullptr || !validBytesPerToken(property->bytesPerToken)) {
        JDLog_exception(&MOX_LOG_BAD_PARAMETER_s, "bytesPerToken");
        return nullptr;
    }
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    if (MOXEventJobDispatcherTokenBucket *shared =
            shareByAttributeEA<MOXEventJobDispatcherTokenBucket>(
                &self->tokenBuckets, self->tokenBucketCompare, attribute)) {
        return shared;
    }
    return MOXEventJobDispatcher_createTokenBucket(self, agentCompare, agentPriorityCompare,
                                                   jobPriorityCompare, priorityCopy, attribute,
                                                   property);
}

int MOXEventJobDispatcher_destroyTokenBucket(struct MOXEventJobDispatcher *self,
                                             struct MOXEventJobDispatcherTokenBucket *bucket) {
    {
        Lock bucketLock(bucket->mutex);
        if (!bucketLock.ok()) {
            JDLog_fail("entering bucket EA");
            return 0;
        }
        if (bucket->agents->count != 0) {
            JDLog_warn(&MOX_LOG_ANY_FAILURE_s, "token bucket must contain no agents when deleting");
            return 0;
        }
        bucket->isAlive = 0;
    }
    // A bucket with a token event is freed by that event at its next firing.
    if (bucket->property.isPassive) {
        unlinkAndFree(self, bucket);
    }
    return 1;
}

int MOXEventJobDispatcher_removeTokenBucket(struct MOXEventJobDispatcher *self,
                                            struct MOXEventJobDispatcherTokenBucket *bucket) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    if (--bucket->refCount > 0) {
        return 1;
    }
    if (!MOXEventJobDispatcher_destroyTokenBucket(self, bucket)) {
        // Still referenced by its owner, who may retry.
        ++bucket->refCount;
        return 0;
    }
    return 1;
}

int MOXEventJobDispatcher_addTokens(struct MOXEventJobDispatcher *self,
                                    struct MOXEventJobDispatcherTokenBucket *bucket) {
    Lock bucketLock(bucket->mutex);
    if (!bucketLock.ok()) {
        JDLog_fail("entering bucket EA");
        return 0;
    }
    refillDistributeLeak(self, bucket);
    return 1;
}

int MOXEventJobDispatcher_getTokenBucketProperty(
    struct MOXEventJobDispatcher *, struct MOXEventJobDispatcherTokenBucket *bucket,
    struct MOXEventJobDispatcherTokenBucketProperty *property) {
    Lock bucketLock(bucket->mutex);
    if (!bucketLock.ok()) {
        JDLog_fail("entering bucket EA");
        return 0;
    }
    *property = bucket->property;
    return 1;
}

int MOXEventJobDispatcher_setTokenBucketProperty(
    struct MOXEventJobDispatcher *, struct MOXEventJobDispatcherTokenBucket *bucket,
    const struct MOXEventJobDispatcherTokenBucketProperty *property) {
    if (!validBytesPerToken(property->bytesPerToken)) {
        JDLog_exception(&MOX_LOG_BAD_PARAMETER_s, "bytesPerToken");
        return 0;
    }
    Lock bucketLock(bucket->mutex);
    if (!bucketLock.ok()) {
        JDLog_fail("entering bucket EA");
        return 0;
    }
    if (property->isPassive != bucket->property.isPassive) {
        JDLog_fail("isPassive is immutable");
        return 0;
    }
    bucket->property = *property;
    return 1;
}

void *MOXEventJobDispatcher_getJobPriorityAttribute(struct MOXEventJobDispatcher *,
                                                    struct MOXEventJobDispatcherTokenBucket *bucket,
                                                    void *priority, const void *jobInfo) {
    return bucket->priorityCopy != nullptr ? bucket->priorityCopy(priority, jobInfo) : nullptr;
}

int MOXEventJobDispatcher_agentsAtPriority(struct MOXEventJobDispatcher *,
                                           struct MOXEventJobDispatcherTokenBucket *bucket,
                                           struct REDASkiplistNode *first) {
    if (first == nullptr) {
        return 0;
    }
    const auto *head = static_cast<const MOXEventJobDispatcherAgent *>(first->userData);
    int n = 1;
    for (REDASkiplistNode *node = first->forward[0]; node != nullptr; node = node->forward[0]) {
        if (!samePriority(bucket, head,
                          static_cast<MOXEventJobDispatcherAgent *>(node->userData))) {
            break;
        }
        ++n;
    }
    return n;
}

void MOXEventJobDispatcher_updateAgentPriorities(struct MOXEventJobDispatcher *,
                                                 struct MOXEventJobDispatcherTokenBucket *bucket,
                                                 int force) {
    if (bucket->agentPriorityCompare == nullptr) {
        return;
    }
    // An agent re-sorted in this pass carries a newer stamp: when it lands
    // further on, it is passed over.
    const uint64_t passStart = bucket->agentSequence;
    REDASkiplistNode *n = bucket->agents->head->forward[0];
    while (n != nullptr) {
        auto *agent = static_cast<MOXEventJobDispatcherAgent *>(n->userData);
        n = n->forward[0];
        if (agent->sequence > passStart) {
            continue;
        }
        Lock threadLock(agent->thread->mutex);
        if (!threadLock.ok()) {
            JDLog_fail("entering thread EA");
            continue;
        }
        if (!force && !agent->needsResort) {
            continue;
        }
        if (!removeFromSkiplist(bucket->agents, agent)) {
            JDLog_fail("could not remove re-sorting agent");
            continue;
        }
        auto *first = firstOf<MOXEventJobDispatcherScheduledJob>(agent->scheduledJobs);
        if (first != nullptr && first->priority != nullptr) {
            std::memcpy(agent->priorityValue, first->priorityValue, sizeof agent->priorityValue);
            agent->priority = agent->priorityValue;
        } else {
            agent->priority = nullptr;
        }
        stamp(bucket, agent);
        int existed = 0;
        if (REDASkiplist_assertNodeEA(bucket->agents, &existed, agent, 0, 0) == nullptr ||
            existed) {
            JDLog_fail("re-sorted job agent already exists");
        }
        JDLog_debug(&MOXEVENT_LOG_JOB_DISPATCHER_AGENT_SET_PRIORITY_pd, static_cast<void *>(agent),
                    priorityWord(agent->priority));
        agent->needsResort = 0;
    }
}

void MOXEventJobDispatcher_distributeTokens(struct MOXEventJobDispatcher *self,
                                            struct MOXEventJobDispatcherTokenBucket *bucket) {
    MOXEventJobDispatcher_updateAgentPriorities(self, bucket, 0);
    if (bucket->tokens == 0) {
        return;
    }
    const int32_t bytesPerToken = bucket->property.bytesPerToken;
    ThreadHold hold;
    REDASkiplistNode *levelStart = bucket->agents->head->forward[0];
    while (levelStart != nullptr && bucket->tokens != 0) {
        const int n = MOXEventJobDispatcher_agentsAtPriority(self, bucket, levelStart);
        auto *levelFirst = static_cast<MOXEventJobDispatcherAgent *>(levelStart->userData);
        JDLog_debug(&MOXEVENT_LOG_JOB_DISPATCHER_AGENTS_AT_PRIORITY_dd, n,
                    priorityWord(levelFirst->priority));
        REDASkiplistNode *nextLevel = levelStart;
        for (int k = 0; k < n; ++k) {
            nextLevel = nextLevel->forward[0];
        }
        int32_t share = 0;
        int32_t extra = 0;
        bool rotate = false;
        if (bucket->tokens != -1) {
            share = bucket->tokens / n;
            extra = bucket->tokens % n;
            rotate = bucket->tokens < n;
        }
        for (;;) {
            int i = 0;
            int unsatisfied = 0;
            REDASkiplistNode *node = levelStart;
            for (int k = 0; k < n && bucket->tokens != 0; ++k, node = node->forward[0]) {
                auto *agent = static_cast<MOXEventJobDispatcherAgent *>(node->userData);
                // Both costs change under the thread mutex.
                if (!hold.hold(agent->thread)) {
                    continue;
                }
                if (agent->queuedCost <= agent->grantedCost) {
                    continue;
                }
                const int32_t need = agent->queuedCost - agent->grantedCost;
                if (bucket->tokens == -1) {
                    const int32_t grant =
                        bytesPerToken == -1 ? need : roundUpToTokens(need, bytesPerToken);
                    agent->grantedCost = saturate(static_cast<int64_t>(agent->grantedCost) + grant);
                } else if (bytesPerToken == -1) {
                    agent->grantedCost = agent->queuedCost;
                    bucket->tokens -= 1;
                } else {
                    const int32_t giveTokens = share + (i < extra ? 1 : 0);
                    const int32_t bytes = tokensToCost(giveTokens, bytesPerToken);
                    if (need > bytes) {
                        bucket->tokens -= giveTokens;
                        agent->grantedCost += bytes;
                        ++unsatisfied;
                    } else {
                        const int64_t t =
                            (static_cast<int64_t>(need) + bytesPerToken - 1) / bytesPerToken;
                        bucket->tokens = saturate(bucket->tokens - t);
                        agent->grantedCost =
                            saturate(agent->grantedCost + static_cast<int64_t>(t) * bytesPerToken);
                    }
                }
                if (agent->node.list == nullptr) {
                    REDAInlineList_addNodeToBackEA(&agent->thread->readyAgents, &agent->node);
                    hold.queued();
                }
                ++i;
            }
            if (unsatisfied == 0 || bucket->tokens <= 0) {
                break;
            }
            share = bucket->tokens / unsatisfied;
            extra = bucket->tokens % unsatisfied;
            if (bucket->tokens < unsatisfied) {
                rotate = true;
            }
        }
        if (rotate && n > 1) {
            if (!removeFromSkiplist(bucket->agents, levelFirst)) {
                JDLog_exception(&MOX_LOG_REMOVE_FAILURE_s, "agent");
            } else {
                stamp(bucket, levelFirst);
                int existed = 0;
                if (REDASkiplist_assertNodeEA(bucket->agents, &existed, levelFirst, 0, 0) ==
                        nullptr ||
                    existed) {
                    JDLog_exception(&MOX_LOG_ALREADY_CREATED_s, "agent");
                }
            }
        }
        levelStart = nextLevel;
    }
    hold.release();
}

struct MOXEventJobDispatcherAgent *MOXEventJobDispatcher_createAgent(
    struct MOXEventJobDispatcher *self, struct MOXEventJobDispatcherTokenBucket *bucket,
    struct MOXEventJobDispatcherThread *thread, MOXEventJobDispatcherAgentFunction function,
    const void *attribute, const void *ownerWord) {
    MOXEventJobDispatcher_updateAgentPriorities(self, bucket, 0);
    MOXEventJobDispatcherAgent *agent = nullptr;
    {
        // A growing pool makes lists from the scheduled-job allocator, which
        // is used only under the group mutex.
        Lock groupLock(self->groupMutex);
        if (!groupLock.ok()) {
            JDLog_fail("entering group EA");
            return nullptr;
        }
        agent = static_cast<MOXEventJobDispatcherAgent *>(
            REDAFastBufferPool_getBufferWithSize(self->agentPool, -1));
    }
    if (agent == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "agent get buffer from pool");
        return nullptr;
    }
    if (agent->scheduledJobs == nullptr) {
        JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "agent buffer badly initialized");
        REDAFastBufferPool_returnBuffer(self->agentPool, agent);
        return nullptr;
    }
    std::memset(&agent->node, 0, sizeof agent->node);
    if (ownerWord != nullptr) {
        std::memcpy(agent->ownerWord, ownerWord, sizeof agent->ownerWord);
    } else {
        std::memset(agent->ownerWord, 0, sizeof agent->ownerWord);
    }
    agent->refCount = 1;
    agent->tokenBucket = bucket;
    agent->thread = thread;
    agent->priority = nullptr;
    agent->queuedCost = 0;
    agent->grantedCost = 0;
    agent->needsResort = 0;
    agent->jobSequence.high = 0;
    agent->jobSequence.low = 0;
    agent->function = function;
    if (attribute != nullptr) {
        std::memcpy(agent->attribute, attribute, sizeof agent->attribute);
    } else {
        std::memset(agent->attribute, 0, sizeof agent->attribute);
    }
    stamp(bucket, agent);
    int existed = 0;
    if (REDASkiplist_assertNodeEA(bucket->agents, &existed, agent, 0, 0) == nullptr || existed) {
        JDLog_exception(&MOX_LOG_ALREADY_CREATED_s, "agent");
        REDAFastBufferPool_returnBuffer(self->agentPool, agent);
        return nullptr;
    }
    ++thread->agentCount;
    return agent;
}

struct MOXEventJobDispatcherAgent *MOXEventJobDispatcher_assertAgent(
    struct MOXEventJobDispatcher *self, struct MOXEventJobDispatcherTokenBucket *bucket,
    struct MOXEventJobDispatcherThread *thread, MOXEventJobDispatcherAgentFunction function,
    const void *attribute, const void *ownerWord) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    Lock bucketLock(bucket->mutex);
    if (!bucketLock.ok()) {
        JDLog_fail("entering bucket EA");
        return nullptr;
    }
    if (bucket->agentCompare != nullptr) {
        static const unsigned char zero[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
        const void *key = attribute != nullptr ? attribute : zero;
        for (REDASkiplistNode *n = bucket->agents->head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            auto *agent = static_cast<MOXEventJobDispatcherAgent *>(n->userData);
            if (bucket->agentCompare(agent->attribute, key) == 0) {
                ++agent->refCount;
                return agent;
            }
        }
    }
    return MOXEventJobDispatcher_createAgent(self, bucket, thread, function, attribute, ownerWord);
}

int MOXEventJobDispatcher_destroyAgent(struct MOXEventJobDispatcher *self,
                                       struct MOXEventJobDispatcherAgent *agent,
                                       struct REDAWorker *worker) {
    MOXEventJobDispatcherTokenBucket *bucket = agent->tokenBucket;
    MOXEventJobDispatcherThread *thread = agent->thread;
    MOXEventJobDispatcher_updateAgentPriorities(self, bucket, 0);
    Lock threadLock(thread->mutex);
    if (!threadLock.ok()) {
        JDLog_fail("entering thread EA");
        return 0;
    }
    {
        Lock groupLock(self->groupMutex);
        if (!groupLock.ok()) {
            JDLog_fail("entering group EA");
            return 0;
        }
        REDASkiplistNode *n = agent->scheduledJobs->head->forward[0];
        while (n != nullptr) {
            auto *sj = static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData);
            n = n->forward[0];
            MOXEventJobDispatcherDefinedJob *job = sj->definedJob;
            job->isCancelled = 1;
            --job->pendingInstances;
            if (!removeFromSkiplist(agent->scheduledJobs, sj)) {
                JDLog_fail("could not remove scheduled job");
            } else {
                REDAFastBufferPool_returnBuffer(self->scheduledJobPool, sj);
            }
            if (job->pendingInstances == 0 && job->isFinalized &&
                !MOXEventJobDispatcher_destroyJob(self, job, worker)) {
                JDLog_fail("could not destroy defined job");
            }
        }
        agent->queuedCost = 0;
    }
    if (!removeFromSkiplist(bucket->agents, agent)) {
        JDLog_fail("could not remove job agent");
        return 0;
    }
    unqueueAgentEA(agent);
    REDAFastBufferPool_returnBuffer(self->agentPool, agent);
    --thread->agentCount;
    return 1;
}

int MOXEventJobDispatcher_removeAgent(struct MOXEventJobDispatcher *self,
                                      struct MOXEventJobDispatcherAgent *agent,
                                      struct REDAWorker *worker) {
    Lock lock(self->dispatcherMutex);
    if (!lock.ok()) {
        JDLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    Lock bucketLock(agent->tokenBucket->mutex);
    if (!bucketLock.ok()) {
        JDLog_fail("entering bucket EA");
        return 0;
    }
    if (--agent->refCount > 0) {
        return 1;
    }
    return MOXEventJobDispatcher_destroyAgent(self, agent, worker);
}

void MOXEventJobDispatcher_scheduleJob(struct MOXEventJobDispatcher *self, int *result,
                                       struct MOXEventJobDispatcherAgent *agent,
                                       struct MOXEventJobDispatcherDefinedJob *job,
                                       const void *priority, int allowRepeat, const int *cost,
                                       const void *data) {
    *result = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
    MOXEventJobDispatcherTokenBucket *bucket = agent->tokenBucket;
    Lock bucketLock(bucket->mutex);
    if (!bucketLock.ok()) {
        JDLog_fail("entering bucket EA");
        return;
    }
    {
        Lock threadLock(agent->thread->mutex);
        if (!threadLock.ok()) {
            JDLog_fail("entering thread EA");
            return;
        }
        Lock groupLock(self->groupMutex);
        if (!groupLock.ok()) {
            JDLog_fail("entering group EA");
            return;
        }
        // A job with no pending instance is on no agent's list: a fresh job
        // is scheduled without walking the agent's queue.
        if (!allowRepeat && job->pendingInstances > 0) {
            for (REDASkiplistNode *n = agent->scheduledJobs->head->forward[0]; n != nullptr;
                 n = n->forward[0]) {
                if (static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData)->definedJob ==
                    job) {
                    *result = MOX_EVENT_JOB_DISPATCHER_RESULT_EXISTS;
                    return;
                }
            }
        }
        auto *sj = static_cast<MOXEventJobDispatcherScheduledJob *>(
            REDAFastBufferPool_getBufferWithSize(self->scheduledJobPool, -1));
        if (sj == nullptr) {
            JDLog_exception(&MOX_LOG_CREATION_FAILURE_s, "scheduled job get buffer from pool");
            return;
        }
        sj->agent = agent;
        sj->definedJob = job;
        sj->remainingCost = cost != nullptr ? *cost : job->cost;
        sj->initialCost = sj->remainingCost;
        sj->groupAttribute = job->group->attribute;
        sj->jobInfo = job->info;
        sj->data = sj->dataArea;
        sj->sequenceHigh = agent->jobSequence.high;
        sj->sequenceLow = agent->jobSequence.low;
        if (++agent->jobSequence.low == 0) {
            ++agent->jobSequence.high;
        }
        if (data != nullptr) {
            std::memcpy(sj->dataArea, data, sizeof sj->dataArea);
        } else {
            std::memset(sj->dataArea, 0, sizeof sj->dataArea);
        }
        if (priority != nullptr) {
            std::memcpy(sj->priorityValue, priority, sizeof sj->priorityValue);
            sj->priority = sj->priorityValue;
        } else {
            sj->priority = nullptr;
        }
        JDLog_debug(&MOXEVENT_LOG_JOB_DISPATCHER_SCHEDULE_JOB_ppd, static_cast<void *>(agent),
                    static_cast<void *>(job), priorityWord(sj->priority));
        auto *firstBefore = firstOf<MOXEventJobDispatcherScheduledJob>(agent->scheduledJobs);
        int existed = 0;
        REDASkiplistNode *node = nullptr;
        if (REDASkiplistNode *last = agent->scheduledJobs->last;
            last != nullptr &&
            MOXEventJobDispatcherAgent_scheduledJobsCompare(last->userData, sj) < 0) {
            // Past the last job (always so without job priorities: the new
            // sequence number is the highest): appended without a search.
            node = REDASkiplist_addNonExistingNodeAtEndEA(agent->scheduledJobs, sj, 0, 0);
        } else {
            node = REDASkiplist_assertNodeEA(agent->scheduledJobs, &existed, sj, 0, 0);
        }
        if (node == nullptr || existed) {
            JDLog_fail(node == nullptr ? "new scheduled job failed assertion"
                                       : "new scheduled job already exists");
            REDAFastBufferPool_returnBuffer(self->scheduledJobPool, sj);
            *result = node == nullptr ? MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE
                                      : MOX_EVENT_JOB_DISPATCHER_RESULT_EXISTS;
            return;
        }
        ++job->pendingInstances;
        agent->queuedCost = saturate(static_cast<int64_t>(agent->queuedCost) + sj->remainingCost);
        if (bucket->jobPriorityCompare != nullptr) {
            // Older instances of the group never wait behind this one.
            REDASkiplistNode *n = node->forward[0];
            while (n != nullptr) {
                auto *other = static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData);
                n = n->forward[0];
                if (other->definedJob->group != job->group) {
                    continue;
                }
                if (!removeFromSkiplist(agent->scheduledJobs, other)) {
                    JDLog_fail("could not remove re-sorting scheduled job");
                    continue;
                }
                if (sj->priority != nullptr) {
                    std::memcpy(other->priorityValue, sj->priorityValue,
                                sizeof other->priorityValue);
                    other->priority = other->priorityValue;
                } else {
                    other->priority = nullptr;
                }
                JDLog_debug(&MOXEVENT_LOG_JOB_DISPATCHER_REPRIORITIZE_JOB_ppd,
                            static_cast<void *>(agent), static_cast<void *>(job),
                            priorityWord(other->priority));
                existed = 0;
                if (REDASkiplist_assertNodeEA(agent->scheduledJobs, &existed, other, 0, 0) ==
                    nullptr) {
                    JDLog_fail("re-sorted scheduled job failed assertion");
                } else if (existed) {
                    JDLog_fail("re-sorted scheduled job already exists");
                }
            }
        }
        if (!agent->needsResort &&
            firstOf<MOXEventJobDispatcherScheduledJob>(agent->scheduledJobs) != firstBefore) {
            agent->needsResort = 1;
        }
    }
    if (bucket->tokens != 0) {
        MOXEventJobDispatcher_distributeTokens(self, bucket);
    }
    *result = MOX_EVENT_JOB_DISPATCHER_RESULT_OK;
}

} // extern "C"
