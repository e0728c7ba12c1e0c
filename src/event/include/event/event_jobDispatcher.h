/* event/event_jobDispatcher.h: the job dispatcher. Owners define jobs in
 * groups, schedule instances of them on agents, and token buckets pace the
 * agents: each refill hands a bucket's tokens to its agents, and the agents'
 * dispatcher threads run the agent functions with the granted cost.
 *
 * Locks: the dispatcher mutex, then bucket mutexes, then thread mutexes, then
 * the group mutex, always in that order. Group callbacks run with the group
 * mutex held and must not call back into the dispatcher. A dispatcher thread
 * enters its exclusive area before its own mutex, and runs the agent
 * functions with both held. */
#ifndef event_jobDispatcher_h
#define event_jobDispatcher_h
#include "event/event_generator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct MOXOsapiSemaphore;
struct MOXOsapiThreadFactory;
struct REDAWorker;
struct REDAWorkerFactory;
struct REDAExclusiveArea;
struct MOXEventJobDispatcher;
struct MOXEventJobDispatcherGroup;
struct MOXEventJobDispatcherThread;
struct MOXEventJobDispatcherTokenBucket;

#define MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE 64
#define MOX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE 12
#define MOX_EVENT_JOB_DISPATCHER_OWNER_WORD_SIZE 8

/* Dispatcher states. */
#define MOX_EVENT_JOB_DISPATCHER_STATE_CREATED 1
#define MOX_EVENT_JOB_DISPATCHER_STATE_WOKEN 2
#define MOX_EVENT_JOB_DISPATCHER_STATE_SHUT_DOWN 4

/* Group pruning policies. */
#define MOX_EVENT_JOB_DISPATCHER_PRUNE_OLDEST_UNSTARTED 0
#define MOX_EVENT_JOB_DISPATCHER_PRUNE_TIMEOUT 1

/* Group events (eventMask bits and the callback's event). */
#define MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_COMPLETED 0x1
#define MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_CANCELLED 0x2
#define MOX_EVENT_JOB_DISPATCHER_EVENT_JOB_PRUNED 0x4
#define MOX_EVENT_JOB_DISPATCHER_EVENT_GROUP_EMPTY 0x8

/* Results of defineJob and scheduleJob. */
#define MOX_EVENT_JOB_DISPATCHER_RESULT_OK 0
#define MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE 1
#define MOX_EVENT_JOB_DISPATCHER_RESULT_EXISTS 2

/* 0 means equal. */
typedef int (*MOXEventJobDispatcherCompareFunction)(const void *left, const void *right);
/* Positive when left has precedence. */
typedef int (*MOXEventJobDispatcherPriorityCompareFunction)(const void *left, const void *right);
/* Writes a 12-byte priority made from a job info; returns it or NULL. */
typedef void *(*MOXEventJobDispatcherPriorityCopyFunction)(void *priority, const void *jobInfo);
/* jobInfo is NULL for the group-empty event. Called with the group mutex held. */
typedef void (*MOXEventJobDispatcherGroupCallback)(struct MOXEventJobDispatcherGroup *group,
                                                   const void *groupAttribute, const void *jobInfo,
                                                   int event, struct REDAWorker *worker);
/* Works through scheduledJobs from the first, lowering each job's
 * remainingCost by the work done; returns the granted cost it did not use. */
typedef int (*MOXEventJobDispatcherAgentFunction)(const void *bucketAttribute,
                                                  const void *threadAttribute,
                                                  const void *agentAttribute, int grantedCost,
                                                  struct REDASkiplist *scheduledJobs,
                                                  struct REDAWorker *worker);
typedef void (*MOXEventJobDispatcherThreadListenerFunction)(
    struct MOXEventJobDispatcher *dispatcher, void *param, struct REDAWorker *worker);

/* Every growth is a pool growth; definedJobGrowth.maximal other than -1 also
 * bounds the defined jobs of the whole dispatcher. */
struct MOXEventJobDispatcherProperty {
    int32_t _reserved; /* not read */
    struct REDAFastBufferPoolGrowthProperty definedJobGrowth;
    struct REDAFastBufferPoolGrowthProperty scheduledJobGrowth;
    struct REDAFastBufferPoolGrowthProperty agentGrowth;
    struct REDAFastBufferPoolGrowthProperty groupGrowth;
    struct REDAFastBufferPoolGrowthProperty threadGrowth;
    struct REDAFastBufferPoolGrowthProperty tokenBucketGrowth;
    char participantName[8];   /* need not be terminated */
    int32_t threadStopTimeout; /* seconds */
};

/* Members in this order (unlike the generator's listener). Either may be NULL. */
struct MOXEventJobDispatcherThreadListener {
    MOXEventJobDispatcherThreadListenerFunction onStarted;
    void *startedParam;
    MOXEventJobDispatcherThreadListenerFunction onStopped;
    void *stoppedParam;
};

struct MOXEventJobDispatcherGroupProperty {
    int32_t maxJobs;     /* -1: no limit */
    int32_t prunePolicy; /* MOX_EVENT_JOB_DISPATCHER_PRUNE_* */
    int32_t eventMask;   /* MOX_EVENT_JOB_DISPATCHER_EVENT_* */
};

struct MOXEventJobDispatcherGroup {
    struct REDAInlineListNode node;
    int32_t refCount;
    unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE];
    struct MOXEventJobDispatcherGroupProperty property;
    MOXEventJobDispatcherCompareFunction jobCompare;
    struct REDAInlineList jobs; /* oldest first */
    MOXEventJobDispatcherGroupCallback callback;
    struct MOXOsapiSemaphore *jobSlots; /* NULL without a job limit */
    /* Nonzero while the jobs' infos ascend under jobCompare, oldest to
     * newest: a newer info than the newest job's then matches no job. */
    int32_t jobsAscend;
};

struct MOXEventJobDispatcherDefinedJob {
    struct REDAInlineListNode node;
    int32_t pendingInstances;
    unsigned char info[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE];
    struct MOXEventJobDispatcherGroup *group;
    int32_t cost;
    int32_t hasStarted;
    int32_t isFinalized;
    int32_t isCancelled;
};

struct MOXEventJobDispatcherTokenBucketProperty {
    int32_t isPassive;
    int32_t bytesPerToken;         /* positive, or -1: one token grants all that is queued */
    int32_t maxTokens;             /* -1: no cap */
    int32_t tokensAddedPerPeriod;  /* -1: each refill sets maxTokens */
    int32_t tokensLeakedPerPeriod; /* -1: all */
    struct MOXNtpTime period;
};

struct MOXEventJobDispatcherTokenBucket {
    struct REDAInlineListNode node;
    struct MOXEventJobDispatcherTokenBucketProperty property;
    int32_t refCount;
    int32_t isAlive;
    unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE];
    MOXEventJobDispatcherCompareFunction agentCompare;
    MOXEventJobDispatcherPriorityCompareFunction agentPriorityCompare;
    MOXEventJobDispatcherPriorityCompareFunction jobPriorityCompare;
    MOXEventJobDispatcherPriorityCopyFunction priorityCopy;
    int32_t tokens;         /* -1: unlimited */
    int32_t returnedTokens; /* under the group mutex */
    struct REDASkiplist *agents;
    struct MOXOsapiSemaphore *mutex;
    uint64_t agentSequence;
};

struct MOXEventJobDispatcherJobSequence {
    int32_t high;
    uint32_t low;
};

struct MOXEventJobDispatcherAgent {
    struct REDAInlineListNode node; /* in its thread's ready list while queued */
    unsigned char ownerWord[MOX_EVENT_JOB_DISPATCHER_OWNER_WORD_SIZE];
    int32_t refCount;
    unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE];
    void *priority; /* &priorityValue or NULL */
    unsigned char priorityValue[MOX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE];
    struct MOXEventJobDispatcherThread *thread;
    struct MOXEventJobDispatcherTokenBucket *tokenBucket;
    int32_t queuedCost;
    int32_t grantedCost; /* under the thread mutex */
    struct MOXEventJobDispatcherJobSequence jobSequence;
    int32_t needsResort;
    struct REDASkiplist *scheduledJobs;
    MOXEventJobDispatcherAgentFunction function;
    uint64_t sequence;
};

/* The first four members are what agent functions read and write. */
struct MOXEventJobDispatcherScheduledJob {
    const void *groupAttribute;
    const void *jobInfo;
    void *data;
    int32_t remainingCost; /* 0 or less: finished */
    unsigned char dataArea[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE];
    struct MOXEventJobDispatcherAgent *agent;
    struct MOXEventJobDispatcherDefinedJob *definedJob;
    void *priority; /* &priorityValue or NULL */
    unsigned char priorityValue[MOX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE];
    int32_t sequenceHigh;
    uint32_t sequenceLow;
    int32_t initialCost;
};

struct MOXEventJobDispatcherThreadProperty {
    int32_t isPassive; /* nonzero: no thread is started */
    struct MOXEventThreadSettings thread;
};

struct MOXEventJobDispatcherThread {
    struct REDAInlineListNode node;
    struct MOXEventJobDispatcherThreadProperty property;
    int32_t refCount;
    int32_t users;
    int32_t isValid; /* atomic */
    int32_t agentCount;
    unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE];
    struct REDAWorker *worker;
    struct REDAExclusiveArea *eaBeforeAgentFncs;
    void *osThread; /* the thread factory's handle; NULL for a passive thread */
    struct MOXOsapiSemaphore *unblockSemaphore;
    struct REDAInlineList readyAgents;
    struct MOXEventJobDispatcher *dispatcher;
    struct MOXOsapiSemaphore *mutex;
    int32_t hasExited; /* atomic */
};

struct MOXEventJobDispatcher {
    struct MOXEventJobDispatcherProperty property;
    struct MOXEventListener tokenEventListener;
    struct MOXEventGenerator *eventGenerator;
    struct MOXOsapiThreadFactory *threadFactory;
    int32_t ownsThreadFactory;
    struct REDAWorkerFactory *workerFactory;
    struct MOXClock *clock;
    MOXEventJobDispatcherCompareFunction tokenBucketCompare;
    MOXEventJobDispatcherCompareFunction threadCompare;
    MOXEventJobDispatcherCompareFunction groupCompare;
    int32_t state;
    struct MOXEventJobDispatcherThreadListener *threadListener;
    struct REDAInlineList threads;
    struct REDAInlineList tokenBuckets;
    struct REDAInlineList groups;
    struct REDAFastBufferPool *threadPool;
    struct REDAFastBufferPool *tokenBucketPool;
    struct REDAFastBufferPool *groupPool;
    struct REDAFastBufferPool *agentPool;
    struct REDAFastBufferPool *definedJobPool;
    struct REDAFastBufferPool *scheduledJobPool;
    struct REDASkiplistDescription agentListDescription;
    struct REDASkiplistDescription scheduledJobListDescription;
    struct MOXOsapiSemaphore *jobCountSemaphore;
    struct MOXOsapiSemaphore *dispatcherMutex;
    struct MOXOsapiSemaphore *groupMutex;
};

/* ---- lifecycle: new, preShutdownWakeup, shutdown (after the generator has
 * stopped firing), delete. Failures return 0 or NULL and are logged. ---- */
PAVO_EXPORT struct MOXEventJobDispatcher *
MOXEventJobDispatcher_new(struct MOXClock *clock, struct MOXEventGenerator *eventGenerator,
                          struct REDAWorkerFactory *workerFactory,
                          struct MOXOsapiThreadFactory *threadFactory,
                          MOXEventJobDispatcherCompareFunction tokenBucketCompare,
                          MOXEventJobDispatcherCompareFunction threadCompare,
                          MOXEventJobDispatcherCompareFunction groupCompare,
                          struct MOXEventJobDispatcherThreadListener *threadListener,
                          const struct MOXEventJobDispatcherProperty *property);
PAVO_EXPORT int MOXEventJobDispatcher_preShutdownWakeup(struct MOXEventJobDispatcher *self);
PAVO_EXPORT int MOXEventJobDispatcher_shutdown(struct MOXEventJobDispatcher *self,
                                               struct REDAWorker *worker);
PAVO_EXPORT int MOXEventJobDispatcher_delete(struct MOXEventJobDispatcher *self);

/* ---- groups and defined jobs ---- */
PAVO_EXPORT struct MOXEventJobDispatcherGroup *MOXEventJobDispatcher_assertGroup(
    struct MOXEventJobDispatcher *self, MOXEventJobDispatcherCompareFunction jobCompare,
    MOXEventJobDispatcherGroupCallback callback, const void *attribute,
    const struct MOXEventJobDispatcherGroupProperty *property);
PAVO_EXPORT int MOXEventJobDispatcher_removeGroup(struct MOXEventJobDispatcher *self,
                                                  struct MOXEventJobDispatcherGroup *group,
                                                  struct REDAWorker *worker);
/* *result: MOX_EVENT_JOB_DISPATCHER_RESULT_OK (new job), _FAILURE, or _EXISTS
 * (jobCompare found an equal job, which is returned unfinalized). With the
 * time-out policy this blocks up to timeout (NULL: not at all) for a slot. */
PAVO_EXPORT struct MOXEventJobDispatcherDefinedJob *MOXEventJobDispatcher_defineJob(
    struct MOXEventJobDispatcher *self, int *result, struct MOXEventJobDispatcherGroup *group,
    int cost, const struct MOXNtpTime *timeout, const void *info, struct REDAWorker *worker);
/* The job is destroyed at once when it has no pending instance, else when its
 * last instance finishes or is cancelled. */
PAVO_EXPORT int MOXEventJobDispatcher_finalizeJob(struct MOXEventJobDispatcher *self,
                                                  struct MOXEventJobDispatcherDefinedJob *job,
                                                  struct REDAWorker *worker);
/* selector 0: the oldest job of the group; any other: the newest. */
PAVO_EXPORT int MOXEventJobDispatcher_retrieveJobInfo(struct MOXEventJobDispatcher *self,
                                                      int *found, int *cost, void *info,
                                                      struct MOXEventJobDispatcherGroup *group,
                                                      int selector, int groupMutexHeld);

/* ---- token buckets, agents and scheduling ---- */
PAVO_EXPORT int MOXEventJobDispatcherTokenBucketProperty_compare(
    const struct MOXEventJobDispatcherTokenBucketProperty *left,
    const struct MOXEventJobDispatcherTokenBucketProperty *right);
PAVO_EXPORT struct MOXEventJobDispatcherTokenBucket *MOXEventJobDispatcher_assertTokenBucket(
    struct MOXEventJobDispatcher *self, MOXEventJobDispatcherCompareFunction agentCompare,
    MOXEventJobDispatcherPriorityCompareFunction agentPriorityCompare,
    MOXEventJobDispatcherPriorityCompareFunction jobPriorityCompare,
    MOXEventJobDispatcherPriorityCopyFunction priorityCopy, const void *attribute,
    const struct MOXEventJobDispatcherTokenBucketProperty *property);
/* 0 while the bucket still has agents. */
PAVO_EXPORT int
MOXEventJobDispatcher_removeTokenBucket(struct MOXEventJobDispatcher *self,
                                        struct MOXEventJobDispatcherTokenBucket *bucket);
/* One refill and distribution now. */
PAVO_EXPORT int MOXEventJobDispatcher_addTokens(struct MOXEventJobDispatcher *self,
                                                struct MOXEventJobDispatcherTokenBucket *bucket);
PAVO_EXPORT int MOXEventJobDispatcher_getTokenBucketProperty(
    struct MOXEventJobDispatcher *self, struct MOXEventJobDispatcherTokenBucket *bucket,
    struct MOXEventJobDispatcherTokenBucketProperty *property);
/* isPassive cannot change; a new period applies from the next refill. */
PAVO_EXPORT int MOXEventJobDispatcher_setTokenBucketProperty(
    struct MOXEventJobDispatcher *self, struct MOXEventJobDispatcherTokenBucket *bucket,
    const struct MOXEventJobDispatcherTokenBucketProperty *property);
PAVO_EXPORT void *
MOXEventJobDispatcher_getJobPriorityAttribute(struct MOXEventJobDispatcher *self,
                                              struct MOXEventJobDispatcherTokenBucket *bucket,
                                              void *priority, const void *jobInfo);
PAVO_EXPORT struct MOXEventJobDispatcherAgent *MOXEventJobDispatcher_assertAgent(
    struct MOXEventJobDispatcher *self, struct MOXEventJobDispatcherTokenBucket *bucket,
    struct MOXEventJobDispatcherThread *thread, MOXEventJobDispatcherAgentFunction function,
    const void *attribute, const void *ownerWord);
/* The last remove cancels the agent's scheduled jobs. */
PAVO_EXPORT int MOXEventJobDispatcher_removeAgent(struct MOXEventJobDispatcher *self,
                                                  struct MOXEventJobDispatcherAgent *agent,
                                                  struct REDAWorker *worker);
/* *result: _OK scheduled, _FAILURE, or _EXISTS (allowRepeat 0 and the job is
 * already on the agent). cost NULL: the defined job's cost. */
PAVO_EXPORT void MOXEventJobDispatcher_scheduleJob(struct MOXEventJobDispatcher *self, int *result,
                                                   struct MOXEventJobDispatcherAgent *agent,
                                                   struct MOXEventJobDispatcherDefinedJob *job,
                                                   const void *priority, int allowRepeat,
                                                   const int *cost, const void *data);

/* ---- dispatcher threads ---- */
PAVO_EXPORT struct MOXEventJobDispatcherThread *
MOXEventJobDispatcher_assertThread(struct MOXEventJobDispatcher *self, const void *attribute,
                                   struct REDAExclusiveArea *eaBeforeAgentFncs,
                                   const struct MOXEventJobDispatcherThreadProperty *property);
/* The last detach tells the thread to stop. */
PAVO_EXPORT int MOXEventJobDispatcher_detachThread(struct MOXEventJobDispatcher *self,
                                                   struct MOXEventJobDispatcherThread *thread);
/* The last remove destroys the thread; its agents must be removed first. */
PAVO_EXPORT int MOXEventJobDispatcher_removeThread(struct MOXEventJobDispatcher *self,
                                                   struct MOXEventJobDispatcherThread *thread);
/* Runs the thread's queued agents on the calling thread (passive threads). */
PAVO_EXPORT int
MOXEventJobDispatcher_executeThreadAgents(struct MOXEventJobDispatcher *self,
                                          struct MOXEventJobDispatcherThread *thread,
                                          struct REDAWorker *worker);

/* ---- internal steps, exported for the outer libraries' tools ---- */
PAVO_EXPORT struct MOXEventJobDispatcherGroup *MOXEventJobDispatcher_createGroup(
    struct MOXEventJobDispatcher *self, MOXEventJobDispatcherCompareFunction jobCompare,
    MOXEventJobDispatcherGroupCallback callback, const void *attribute,
    const struct MOXEventJobDispatcherGroupProperty *property);
/* Dispatcher mutex held. */
PAVO_EXPORT int MOXEventJobDispatcher_destroyGroup(struct MOXEventJobDispatcher *self,
                                                   struct MOXEventJobDispatcherGroup *group,
                                                   struct REDAWorker *worker);
/* Group mutex held. */
PAVO_EXPORT int MOXEventJobDispatcher_destroyJob(struct MOXEventJobDispatcher *self,
                                                 struct MOXEventJobDispatcherDefinedJob *job,
                                                 struct REDAWorker *worker);
PAVO_EXPORT struct MOXEventJobDispatcherDefinedJob *
MOXEventJobDispatcher_pruneJobTimeout(struct MOXEventJobDispatcher *self,
                                      struct MOXEventJobDispatcherGroup *group,
                                      const struct MOXNtpTime *timeout);
PAVO_EXPORT struct MOXEventJobDispatcherDefinedJob *
MOXEventJobDispatcher_pruneJobOldestUnstarted(struct MOXEventJobDispatcher *self,
                                              struct MOXEventJobDispatcherGroup *group,
                                              struct REDAWorker *worker);
PAVO_EXPORT int MOXEventJobDispatcherGroup_initBufferPoolBuffer(void *buffer, void *dispatcher);
PAVO_EXPORT int MOXEventJobDispatcherDefinedJob_initBufferPoolBuffer(void *buffer,
                                                                     void *dispatcher);
PAVO_EXPORT int MOXEventJobDispatcherScheduledJob_initBufferPoolBuffer(void *buffer,
                                                                       void *dispatcher);

PAVO_EXPORT struct MOXEventJobDispatcherTokenBucket *MOXEventJobDispatcher_createTokenBucket(
    struct MOXEventJobDispatcher *self, MOXEventJobDispatcherCompareFunction agentCompare,
    MOXEventJobDispatcherPriorityCompareFunction agentPriorityCompare,
    MOXEventJobDispatcherPriorityCompareFunction jobPriorityCompare,
    MOXEventJobDispatcherPriorityCopyFunction priorityCopy, const void *attribute,
    const struct MOXEventJobDispatcherTokenBucketProperty *property);
/* Dispatcher mutex held. */
PAVO_EXPORT int
MOXEventJobDispatcher_destroyTokenBucket(struct MOXEventJobDispatcher *self,
                                         struct MOXEventJobDispatcherTokenBucket *bucket);
PAVO_EXPORT int
MOXEventJobDispatcher_wakeupTokenBucket(struct MOXEventJobDispatcher *self,
                                        struct MOXEventJobDispatcherTokenBucket *bucket);
/* The token event's listener; storage holds the dispatcher and the bucket. */
PAVO_EXPORT int MOXEventJobDispatcher_onAddTokens(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
/* Bucket mutex held. */
PAVO_EXPORT void
MOXEventJobDispatcher_distributeTokens(struct MOXEventJobDispatcher *self,
                                       struct MOXEventJobDispatcherTokenBucket *bucket);
/* Dispatcher and bucket mutexes held. */
PAVO_EXPORT struct MOXEventJobDispatcherAgent *MOXEventJobDispatcher_createAgent(
    struct MOXEventJobDispatcher *self, struct MOXEventJobDispatcherTokenBucket *bucket,
    struct MOXEventJobDispatcherThread *thread, MOXEventJobDispatcherAgentFunction function,
    const void *attribute, const void *ownerWord);
PAVO_EXPORT int MOXEventJobDispatcher_destroyAgent(struct MOXEventJobDispatcher *self,
                                                   struct MOXEventJobDispatcherAgent *agent,
                                                   struct REDAWorker *worker);
/* Bucket mutex held. */
PAVO_EXPORT void MOXEventJobDispatcher_updateAgentPriorities(
    struct MOXEventJobDispatcher *self, struct MOXEventJobDispatcherTokenBucket *bucket, int force);
/* The number of agents from first on whose priorities are equal. */
PAVO_EXPORT int
MOXEventJobDispatcher_agentsAtPriority(struct MOXEventJobDispatcher *self,
                                       struct MOXEventJobDispatcherTokenBucket *bucket,
                                       struct REDASkiplistNode *first);
PAVO_EXPORT int MOXEventJobDispatcherAgent_compare(const void *left, const void *right);
PAVO_EXPORT int MOXEventJobDispatcherAgent_scheduledJobsCompare(const void *left,
                                                                const void *right);
PAVO_EXPORT int MOXEventJobDispatcherTokenBucket_initBufferPoolBuffer(void *buffer,
                                                                      void *dispatcher);
PAVO_EXPORT void MOXEventJobDispatcherTokenBucket_finalizeBufferPoolBuffer(void *buffer,
                                                                           void *dispatcher);
PAVO_EXPORT int MOXEventJobDispatcherAgent_initBufferPoolBuffer(void *buffer, void *dispatcher);
PAVO_EXPORT void MOXEventJobDispatcherAgent_finalizeBufferPoolBuffer(void *buffer,
                                                                     void *dispatcher);

PAVO_EXPORT struct MOXEventJobDispatcherThread *
MOXEventJobDispatcher_createThread(struct MOXEventJobDispatcher *self, const void *attribute,
                                   struct REDAExclusiveArea *eaBeforeAgentFncs,
                                   const struct MOXEventJobDispatcherThreadProperty *property);
/* Dispatcher mutex held. 1 also when the thread did not stop in time; the
 * record then stays listed. */
PAVO_EXPORT int MOXEventJobDispatcher_destroyThread(struct MOXEventJobDispatcher *self,
                                                    struct MOXEventJobDispatcherThread *thread);
PAVO_EXPORT int MOXEventJobDispatcher_invalidateThread(struct MOXEventJobDispatcher *self,
                                                       struct MOXEventJobDispatcherThread *thread);
PAVO_EXPORT void MOXEventJobDispatcher_findFinishedJobs(struct MOXEventJobDispatcher *self,
                                                        struct MOXEventJobDispatcherAgent *agent,
                                                        struct REDAWorker *worker);
PAVO_EXPORT void *MOXEventJobDispatcherThread_spawnedFnc(void *thread);
PAVO_EXPORT int MOXEventJobDispatcherThread_initBufferPoolBuffer(void *buffer, void *dispatcher);
PAVO_EXPORT void MOXEventJobDispatcherThread_finalizeBufferPoolBuffer(void *buffer,
                                                                      void *dispatcher);

PAVO_END_C_DECLS
#endif
