// Job dispatcher: groups and jobs with both pruning policies and their events,
// token distribution, scheduling and execution of agents, dispatcher threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock_clock.h"
#include "event/event_jobDispatcher.h"
#include "event/event_passiveGenerator.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/mockClock.h"
#include "support/workerDatabase.h"

namespace {

// Fatal errors, errors, warnings and local messages of the event module.
struct Log : pavo::test::LogCapture {
    Log() : pavo::test::LogCapture(MOXEventLog_setBitmaps, 0xF) {}
};

// Compares raw bytes, not numbers. Attribute fills the first four bytes with an int and zeroes the
// rest, so equal means equal ints. On a little-endian machine the order follows the numbers only
// up to 255: 256 starts with a zero byte and sorts before 1. The keys compared with it here are
// 100 or less.
int compareFirstWord(const void *a, const void *b) {
    return std::memcmp(a, b, 8);
}

// Priorities come in as raw bytes, so they are copied out instead of being read through an int
// pointer. With 5 and 3 the result is 2, which ranks the 5 first. The difference suits the small
// values used here.
int compareInt(const void *a, const void *b) {
    int x = 0, y = 0;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x - y; // the larger value has precedence
}

// An int in a zeroed block of attribute size, used as agent key, thread key and job info alike.
// The zeroes matter: compareFirstWord reads eight bytes, more than the int fills.
struct Attribute {
    unsigned char bytes[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
    explicit Attribute(int v = 0) { std::memcpy(bytes, &v, sizeof v); }
    int value() const {
        int v = 0;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
};

// What agent functions saw; agents are told apart by their attribute.
struct Calls {
    // Guards the fields the agents write, since agents can run on several dispatcher threads at
    // once. Tests with passive threads read the fields without it, because there the agent runs
    // inside the test's own call.
    std::mutex m;
    std::vector<std::pair<int, int>> granted; // (agent attribute, granted cost)
    int consumed = 0;
    int returnOverride = -1; // when set, what an agent returns
    bool checkArea = false;
    bool inArea = true;
};
// Agents are plain functions, so they find the fixture's record through this pointer. SetUp() sets
// it and TearDown() clears it after the dispatcher is gone.
Calls *g_calls = nullptr;

// Spends the granted cost on the jobs in order and returns what is left.
int spendingAgent(const void *, const void *, const void *agentAttribute, int granted,
                  REDASkiplist *jobs, REDAWorker *worker) {
    int left = granted;
    // The head node carries no job, so the walk starts at its successor and follows the lowest
    // level, which links every node. It stops early once the grant is used up, leaving later jobs
    // untouched.
    for (REDASkiplistNode *n = jobs->head->forward[0]; n != nullptr && left > 0;
         n = n->forward[0]) {
        auto *sj = static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData);
        // Takes the smaller of what the job still needs and what is left. With 6000 granted and
        // jobs of 300 and 5000, both drop to zero and 700 remains.
        const int spend = sj->remainingCost < left ? sj->remainingCost : left;
        sj->remainingCost -= spend;
        left -= spend;
    }
    std::lock_guard<std::mutex> lock(g_calls->m);
    int v = 0;
    std::memcpy(&v, agentAttribute, sizeof v);
    g_calls->granted.emplace_back(v, granted);
    // Counts what the jobs really took, even when returnOverride makes the agent report a
    // different remainder.
    g_calls->consumed += granted - left;
    // The flag is cleared and not set again here, so a single call outside the area is enough to
    // fail the test that looks at it.
    if (g_calls->checkArea && !REDAWorker_isInExclusiveArea(worker, "publisher EA")) {
        g_calls->inArea = false;
    }
    return g_calls->returnOverride >= 0 ? g_calls->returnOverride : left;
}

struct GroupEvent {
    int event;
    int info; // first word of the job info, -1 without info
};
std::vector<GroupEvent> *g_events = nullptr;

void recordingCallback(MOXEventJobDispatcherGroup *, const void *, const void *info, int event,
                       REDAWorker *) {
    int v = -1;
    // The info block begins with the int given to define(), which is how a test recognises the job
    // an event is about. An event without a job arrives with a null info and is recorded as -1.
    if (info != nullptr) {
        std::memcpy(&v, info, sizeof v);
    }
    g_events->push_back({event, v});
}

class JobDispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls = &calls;
        g_events = &events;
        ASSERT_NE(factory, nullptr);
        ASSERT_NE(clock, nullptr);
        // This generator fires when a test calls MOXEventPassiveGenerator_fire, so token events
        // happen at points the test chooses.
        generator = MOXEventPassiveGenerator_new(&clock->parent, nullptr, nullptr);
        ASSERT_NE(generator, nullptr);
    }
    void TearDown() override {
        // A test that deletes the dispatcher itself sets the pointer to null. Otherwise the steps
        // must go in order: wake-up, shutdown, delete. The wake-up is skipped outside the CREATED
        // state, because a second one is refused. The generator goes last, as the dispatcher was
        // built on it.
        if (dispatcher != nullptr) {
            if (dispatcher->state == MOX_EVENT_JOB_DISPATCHER_STATE_CREATED) {
                MOXEventJobDispatcher_preShutdownWakeup(dispatcher);
            }
            EXPECT_EQ(MOXEventJobDispatcher_shutdown(dispatcher, worker), 1);
            EXPECT_EQ(MOXEventJobDispatcher_delete(dispatcher), 1);
        }
        MOXEventPassiveGenerator_delete(generator);
        g_calls = nullptr;
        g_events = nullptr;
    }

    void create(MOXEventJobDispatcherCompareFunction threadCompare = compareFirstWord,
                int32_t maxDefinedJobs = -1, int32_t stopTimeout = 5) {
        MOXEventJobDispatcherProperty p{};
        // The second number is the limit, with -1 for none. A limit is also used as the initial
        // size: maxDefinedJobs of 2 gives {2, 2, -1}, the default gives {4, -1, -1}.
        p.definedJobGrowth = {maxDefinedJobs == -1 ? 4 : maxDefinedJobs, maxDefinedJobs, -1};
        p.scheduledJobGrowth = {4, -1, -1};
        p.agentGrowth = {4, -1, -1};
        p.groupGrowth = {2, -1, -1};
        p.threadGrowth = {1, -1, -1};
        p.tokenBucketGrowth = {1, -1, -1};
        // Copies eight letters without a closing zero. The names of the dispatcher's threads show
        // the first five, as in "kVopart1##00Dsp".
        std::memcpy(p.participantName, "part1234", 8);
        p.threadStopTimeout = stopTimeout;
        dispatcher = MOXEventJobDispatcher_new(
            &clock->parent, reinterpret_cast<MOXEventGenerator *>(generator), factory, nullptr,
            nullptr, threadCompare, nullptr, nullptr, &p);
        ASSERT_NE(dispatcher, nullptr);
    }

    // A passive thread has no system thread behind it. Its agents run inside
    // MOXEventJobDispatcher_executeThreadAgents, on the thread that calls it, which lets a test
    // look at the state between steps without waiting.
    MOXEventJobDispatcherThread *passiveThread(int key = 1) {
        MOXEventJobDispatcherThreadProperty tp{};
        tp.isPassive = 1;
        Attribute a(key);
        return MOXEventJobDispatcher_assertThread(dispatcher, a.bytes, nullptr, &tp);
    }

    // isPassive stays zero, so a system thread runs the agents as soon as they have a grant. If ea
    // is given, the agents run inside that exclusive area.
    MOXEventJobDispatcherThread *activeThread(int key, REDAExclusiveArea *ea = nullptr) {
        MOXEventJobDispatcherThreadProperty tp{};
        tp.thread.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
        tp.thread.stackSize = -1;
        tp.thread.options = 0;
        Attribute a(key);
        return MOXEventJobDispatcher_assertThread(dispatcher, a.bytes, ea, &tp);
    }

    // Passive unless told otherwise, so tokens arrive when the test calls addTokens(). A
    // non-passive bucket is refilled by an event of the generator once per period. The value -1
    // has a meaning of its own in each field: unlimited for maxTokens and added, everything for
    // leaked, and for bytesPerToken one token that covers a grant of whatever size.
    MOXEventJobDispatcherTokenBucket *
    bucket(int32_t bytesPerToken, int32_t maxTokens, int32_t added, int32_t leaked,
           MOXEventJobDispatcherPriorityCompareFunction agentPriority = nullptr,
           int32_t isPassive = 1, MOXNtpTime period = {1, 0}) {
        MOXEventJobDispatcherTokenBucketProperty bp{isPassive, bytesPerToken, maxTokens,
                                                    added,     leaked,        period};
        return MOXEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, agentPriority, nullptr,
                                                       nullptr, nullptr, &bp);
    }

    // Policy 0 makes room in a full group by pruning a finalized job, policy 1 waits for a free
    // slot until the time-out. maxJobs of -1 sets no limit. The mask selects the events that reach
    // recordingCallback: 0x1 for a completed job, 0x2 for a cancelled one, 0x4 for a pruned one,
    // and 0x8, which carries no job info.
    MOXEventJobDispatcherGroup *group(int32_t maxJobs, int32_t policy, int32_t mask,
                                      MOXEventJobDispatcherCompareFunction jobCompare = nullptr) {
        MOXEventJobDispatcherGroupProperty gp{maxJobs, policy, mask};
        return MOXEventJobDispatcher_assertGroup(dispatcher, jobCompare, recordingCallback, nullptr,
                                                 &gp);
    }

    // *result becomes 0 for a new job, 1 together with a null return when no slot could be had,
    // and 2 when an equal job was found and returned instead.
    MOXEventJobDispatcherDefinedJob *define(MOXEventJobDispatcherGroup *g, int cost, int info,
                                            int *result, const MOXNtpTime *timeout = nullptr) {
        Attribute i(info);
        return MOXEventJobDispatcher_defineJob(dispatcher, result, g, cost, timeout, i.bytes,
                                               worker);
    }

    // The int goes into a zeroed block of full priority size, so the dispatcher does not read
    // stray bytes behind it. The answer is 0 for a new instance and 2 when allowRepeat is 0 and
    // the agent already has the job. Starting from -1 shows up a call that sets no result.
    int schedule(MOXEventJobDispatcherAgent *agent, MOXEventJobDispatcherDefinedJob *job,
                 const int *priority = nullptr, int allowRepeat = 1) {
        unsigned char prio[MOX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE] = {};
        if (priority != nullptr) {
            std::memcpy(prio, priority, sizeof *priority);
        }
        int result = -1;
        MOXEventJobDispatcher_scheduleJob(dispatcher, &result, agent, job,
                                          priority != nullptr ? prio : nullptr, allowRepeat,
                                          nullptr, nullptr);
        return result;
    }

    // The agents' attributes in the bucket's dispatch order.
    static std::vector<int> order(MOXEventJobDispatcherTokenBucket *b) {
        std::vector<int> out;
        // Follows the lowest level from the head, which gives the order in which agents are
        // offered tokens. Read after addTokens(), it shows whether the agents were rotated.
        for (REDASkiplistNode *n = b->agents->head->forward[0]; n != nullptr; n = n->forward[0]) {
            int v = 0;
            std::memcpy(&v, static_cast<MOXEventJobDispatcherAgent *>(n->userData)->attribute,
                        sizeof v);
            out.push_back(v);
        }
        return out;
    }

    Calls calls;
    std::vector<GroupEvent> events;
    pavo::test::WorkerDatabase env{64, "test"};
    REDAWorkerFactory *factory = env.factory();
    REDAWorker *worker = env.worker();
    pavo::test::MockClock mock =
        pavo::test::MockClock::atInternalTime(true, MOX_MOCK_CLOCK_INTERNAL_KIND_MONOTONIC);
    MOXMockClock *clock = mock.mock();
    MOXEventPassiveGenerator *generator = nullptr;
    MOXEventJobDispatcher *dispatcher = nullptr;
};

// Shutdown needs the wake-up first and delete needs the shutdown, so each is refused with one
// "wrong state" message. The wake-up moves the state on, which is why a second one is refused too.
// TearDown() then finds the state past CREATED and goes straight to the shutdown.
TEST_F(JobDispatcherTest, LifecycleRefusesSteps_OutOfOrder) {
    create();
    Log log;
    EXPECT_EQ(MOXEventJobDispatcher_shutdown(dispatcher, worker), 0);
    EXPECT_EQ(MOXEventJobDispatcher_delete(dispatcher), 0);
    EXPECT_EQ(log.count("!wrong state"), 2);
    EXPECT_EQ(MOXEventJobDispatcher_preShutdownWakeup(dispatcher), 1);
    EXPECT_EQ(MOXEventJobDispatcher_preShutdownWakeup(dispatcher), 0);
}

// ---- token distribution: the examples as one table ----

struct DistributionCase {
    const char *name;
    int32_t bytesPerToken, maxTokens, added, leaked;
    bool priorities;             // agent priority = the agent's key; the larger first
    std::vector<int> costs;      // queued cost per agent, agents keyed 1, 2, ...
    std::vector<int> granted;    // expected grantedCost per agent
    int32_t tokensAfter;         // after distribution and leak
    std::vector<int> orderAfter; // agents' keys in dispatch order
};

class JobDispatcherDistributionTest : public JobDispatcherTest,
                                      public ::testing::WithParamInterface<DistributionCase> {};

TEST_P(JobDispatcherDistributionTest, GrantsAndRotation) {
    const DistributionCase &c = GetParam();
    create();
    MOXEventJobDispatcherThread *t = passiveThread();
    MOXEventJobDispatcherTokenBucket *b = bucket(c.bytesPerToken, c.maxTokens, c.added, c.leaked,
                                                 c.priorities ? compareInt : nullptr);
    ASSERT_NE(b, nullptr);
    MOXEventJobDispatcherGroup *g = group(-1, 1, 0);
    std::vector<MOXEventJobDispatcherAgent *> agents;
    for (size_t i = 0; i < c.costs.size(); ++i) {
        // Keys start at 1 to match the numbers in orderAfter. The same key serves as job info and,
        // in the priority case, as the agent's priority.
        const int key = static_cast<int>(i) + 1;
        Attribute a(key);
        agents.push_back(
            MOXEventJobDispatcher_assertAgent(dispatcher, b, t, spendingAgent, a.bytes, nullptr));
        int result = -1;
        MOXEventJobDispatcherDefinedJob *job = define(g, c.costs[i], key, &result);
        ASSERT_EQ(result, 0);
        // A new bucket has no tokens, so scheduling grants nothing yet and all the agents compete
        // in the single refill below. Granting while scheduling would favour the first agent and
        // spoil the expected shares.
        ASSERT_EQ(schedule(agents.back(), job, c.priorities ? &key : nullptr), 0);
    }
    ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher, b), 1);
    for (size_t i = 0; i < agents.size(); ++i) {
        EXPECT_EQ(agents[i]->grantedCost, c.granted[i]) << "agent " << i + 1;
        // An agent is linked into a list exactly when it has a grant. In ScarceTokensRotate agents
        // 1 and 2 are linked, while agent 3, with a grant of zero, is not.
        EXPECT_EQ(agents[i]->node.list != nullptr, c.granted[i] != 0) << "agent " << i + 1;
    }
    EXPECT_EQ(b->tokens, c.tokensAfter);
    EXPECT_EQ(order(b), c.orderAfter);
    for (MOXEventJobDispatcherAgent *a : agents) {
        EXPECT_EQ(MOXEventJobDispatcher_removeAgent(dispatcher, a, worker), 1);
    }
}

// RoundsUpToWholeTokens: a cost of 2500 at 1000 per token takes three tokens, so 3000 is granted
// and 7 of 10 stay. EqualSharesNoRotation: five tokens for two agents go as three and two.
// ScarceTokensRotate: two tokens reach agents 1 and 2, and the order becomes 2, 3, 1.
// LeftoverGoesToUnsatisfied: agent 1 needs one of six tokens, so agent 2 gets the other five.
// OneTokenGrantsAll: each agent costs one token whatever its queue, 5 - 2 = 3. LeakAll: the 7
// tokens left after the grant are dropped.
INSTANTIATE_TEST_SUITE_P(
    Examples, JobDispatcherDistributionTest,
    ::testing::Values(
        DistributionCase{"RoundsUpToWholeTokens", 1000, 10, 10, 0, false, {2500}, {3000}, 7, {1}},
        DistributionCase{
            "EqualSharesNoRotation", 100, 5, 5, 0, false, {1000, 1000}, {300, 200}, 0, {1, 2}},
        DistributionCase{"ScarceTokensRotate",
                         100,
                         2,
                         2,
                         0,
                         false,
                         {300, 300, 300},
                         {100, 100, 0},
                         0,
                         {2, 3, 1}},
        DistributionCase{
            "LeftoverGoesToUnsatisfied", 100, 6, 6, 0, false, {100, 1000}, {100, 500}, 0, {1, 2}},
        DistributionCase{
            "UnlimitedTokens", 100, -1, -1, 0, false, {250, 1000}, {300, 1000}, -1, {1, 2}},
        DistributionCase{
            "OneTokenGrantsAll", -1, 5, 5, 0, false, {250, 7000}, {250, 7000}, 3, {1, 2}},
        DistributionCase{
            "PriorityServedFirst", 100, 3, 3, 0, true, {300, 300}, {0, 300}, 0, {2, 1}},
        DistributionCase{"LeakAll", 100, 10, 10, -1, false, {300}, {300}, 0, {1}}),
    [](const ::testing::TestParamInfo<DistributionCase> &info) { return info.param.name; });

TEST_F(JobDispatcherTest, RefillCapsAndLeaks) {
    create();
    MOXEventJobDispatcherTokenBucket *keep = bucket(100, 10, 4, 0);
    MOXEventJobDispatcherTokenBucket *leakAll = bucket(100, 10, 4, -1);
    MOXEventJobDispatcherTokenBucket *leakOne = bucket(100, 10, 4, 1);
    // Each refill adds 4, and the third stops at the maximum of 10 instead of reaching 12.
    const int32_t expectKeep[] = {4, 8, 10};
    // The leak comes after the addition and the cap: 0 + 4 - 1 = 3, 3 + 4 - 1 = 6, then 6 + 4 = 10
    // and 10 - 1 = 9.
    const int32_t expectLeakOne[] = {3, 6, 9};
    for (int i = 0; i < 3; ++i) {
        MOXEventJobDispatcher_addTokens(dispatcher, keep);
        MOXEventJobDispatcher_addTokens(dispatcher, leakAll);
        MOXEventJobDispatcher_addTokens(dispatcher, leakOne);
        EXPECT_EQ(keep->tokens, expectKeep[i]);
        EXPECT_EQ(leakAll->tokens, 0);
        EXPECT_EQ(leakOne->tokens, expectLeakOne[i]);
    }
}

// A bucket whose tokens were unlimited (-1) and that is given a limited
// refill starts counting from none: it neither keeps granting without limit
// nor loses a token to the -1, nor gets at once what agents handed back of
// their unlimited grants.
TEST_F(JobDispatcherTest, LimitingAnUnlimitedBucketCountsFromNoTokens) {
    create();
    // The last case runs 0 + 3 - 1 = 2, then 2 + 3 - 1 = 4. In the fourth the maximum of 2 cuts
    // the refill of 3 both times. In the second there is no maximum, but since a finite number is
    // added the bucket counts like any limited one.
    const struct {
        int32_t maxTokens;
        int32_t added;
        int32_t leaked;
        int32_t tokensAfterOneRefill;
        int32_t tokensAfterTwo;
    } cases[] = {
        {10, 3, 0, 3, 6}, {-1, 3, 0, 3, 6}, {10, 0, 0, 0, 0}, {2, 3, 0, 2, 2}, {10, 3, 1, 2, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "max " << c.maxTokens << " added " << c.added << " leaked " << c.leaked);
        MOXEventJobDispatcherTokenBucket *b = bucket(100, -1, -1, 0);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher, b), 1);
        ASSERT_EQ(b->tokens, -1);
        // Agents hand back part of their unlimited grants; the next
        // unlimited refill drops it, as no limited period ever added it.
        b->returnedTokens = 50;
        ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher, b), 1);
        ASSERT_EQ(b->tokens, -1);
        // Starts from the bucket's present property so that bytesPerToken, the period and
        // isPassive keep their values. A changed isPassive would make the call fail.
        MOXEventJobDispatcherTokenBucketProperty p = b->property;
        p.maxTokens = c.maxTokens;
        p.tokensAddedPerPeriod = c.added;
        p.tokensLeakedPerPeriod = c.leaked;
        ASSERT_EQ(MOXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &p), 1);
        // Counting on from -1 would give 2 in the first case instead of 3, and adding the 50
        // returned tokens would fill the bucket to its maximum of 10 at once.
        ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher, b), 1);
        EXPECT_EQ(b->tokens, c.tokensAfterOneRefill);
        ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher, b), 1);
        EXPECT_EQ(b->tokens, c.tokensAfterTwo);
        EXPECT_EQ(MOXEventJobDispatcher_removeTokenBucket(dispatcher, b), 1);
    }
}

// A bucket that refills to unlimited tokens and leaks none grants a job as
// it is scheduled, between refills (a flow controller that does not pace);
// one that leaks all holds every job scheduled after a refill until the
// next one, a repair answering a NACK too.
TEST_F(JobDispatcherTest, UnlimitedTokensGrantBetweenRefillsUnlessLeaked) {
    create();
    const struct {
        // Leaking is what separates the two cases: with 0 the count stays at -1 after the refill,
        // with -1 the refill ends with no tokens at all.
        int32_t leaked;
        int grantedAtOnce;
    } cases[] = {{0, 700}, {-1, 0}};
    int key = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.leaked);
        calls.granted.clear();
        calls.consumed = 0;
        // A new key each time, so the second case gets a thread of its own and does not share the
        // first one through compareFirstWord.
        MOXEventJobDispatcherThread *t = passiveThread(++key);
        MOXEventJobDispatcherTokenBucket *b = bucket(-1, -1, -1, c.leaked);
        ASSERT_NE(b, nullptr);
        Attribute a(key);
        MOXEventJobDispatcherAgent *agent =
            MOXEventJobDispatcher_assertAgent(dispatcher, b, t, spendingAgent, a.bytes, nullptr);
        MOXEventJobDispatcherGroup *g = group(-1, 1, 0);
        ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher, b), 1); // nothing queued yet
        int result = -1;
        ASSERT_EQ(schedule(agent, define(g, 300, 1, &result)), 0);
        ASSERT_EQ(schedule(agent, define(g, 400, 2, &result)), 0);
        // With unlimited tokens left in the bucket each schedule() grants its job directly, 300 +
        // 400 = 700. With all tokens leaked the grant stays at zero and the jobs wait in the
        // queue.
        EXPECT_EQ(agent->grantedCost, c.grantedAtOnce);
        ASSERT_EQ(MOXEventJobDispatcher_executeThreadAgents(dispatcher, t, worker), 1);
        EXPECT_EQ(calls.consumed, c.grantedAtOnce);
        // The next refill lets the held jobs go.
        ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher, b), 1);
        ASSERT_EQ(MOXEventJobDispatcher_executeThreadAgents(dispatcher, t, worker), 1);
        // Both cases end with 700 spent, one before this refill and the other after it. One
        // recorded call in each shows that executing the thread's agents without a grant does not
        // call the agent.
        EXPECT_EQ(calls.consumed, 700);
        EXPECT_EQ(calls.granted.size(), 1u);
        EXPECT_EQ(MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker), 1);
    }
}

TEST_F(JobDispatcherTest, BucketPropertyChecks) {
    create();
    Log log;
    // Zero and -2 are refused as bytes per token, while -1 is accepted in other tests as one token
    // for a whole grant.
    EXPECT_EQ(bucket(0, 10, 1, 0), nullptr);
    EXPECT_EQ(bucket(-2, 10, 1, 0), nullptr);
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 1, 0);
    ASSERT_NE(b, nullptr);
    MOXEventJobDispatcherTokenBucketProperty p{};
    // Fetches the current values first, so each attempt below differs from them in the one field
    // under test.
    ASSERT_EQ(MOXEventJobDispatcher_getTokenBucketProperty(dispatcher, b, &p), 1);
    p.isPassive = 0;
    EXPECT_EQ(MOXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &p), 0);
    EXPECT_EQ(log.count("!isPassive is immutable"), 1);
    // Put back before the next attempt, so that the refusal there comes from bytesPerToken and not
    // again from isPassive.
    p.isPassive = 1;
    p.bytesPerToken = 0;
    EXPECT_EQ(MOXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &p), 0);
    p.bytesPerToken = 50;
    EXPECT_EQ(MOXEventJobDispatcher_setTokenBucketProperty(dispatcher, b, &p), 1);
    EXPECT_EQ(b->property.bytesPerToken, 50);

    // A bucket with an agent is not removed; once the agent is gone it is.
    MOXEventJobDispatcherThread *t = passiveThread();
    MOXEventJobDispatcherAgent *a =
        MOXEventJobDispatcher_assertAgent(dispatcher, b, t, spendingAgent, nullptr, nullptr);
    EXPECT_EQ(MOXEventJobDispatcher_removeTokenBucket(dispatcher, b), 0);
    EXPECT_EQ(log.count("token bucket must contain no agents when deleting"), 1);
    EXPECT_EQ(dispatcher->tokenBuckets.size, 1);
    EXPECT_EQ(MOXEventJobDispatcher_removeAgent(dispatcher, a, worker), 1);
    EXPECT_EQ(MOXEventJobDispatcher_removeTokenBucket(dispatcher, b), 1);
    EXPECT_EQ(dispatcher->tokenBuckets.size, 0);
}

// ---- groups, jobs and their events ----

TEST_F(JobDispatcherTest, OldestUnstartedPolicyPrunesFinalizedJob) {
    create();
    MOXEventJobDispatcherGroup *g = group(2, 0, 0x7);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *first = define(g, 10, 1, &result);
    MOXEventJobDispatcherDefinedJob *second = define(g, 10, 2, &result);
    ASSERT_NE(second, nullptr);
    // Neither finalized: nothing can be pruned.
    {
        Log log;
        EXPECT_EQ(define(g, 10, 3, &result), nullptr);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(log.count("!create defined job pruning"), 1);
    }
    // A job with an instance is not destroyed by finalizing, so it can be pruned.
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 1, 0);
    MOXEventJobDispatcherAgent *agent = MOXEventJobDispatcher_assertAgent(
        dispatcher, b, passiveThread(), spendingAgent, nullptr, nullptr);
    ASSERT_EQ(schedule(agent, first), 0);
    ASSERT_EQ(MOXEventJobDispatcher_finalizeJob(dispatcher, first, worker), 1);
    ASSERT_EQ(agent->queuedCost, 10);
    // The group is full again, but now first is finalized while second is not, so first is the one
    // that gives up its slot. The new job takes over its record, which is why the pointer is the
    // same.
    MOXEventJobDispatcherDefinedJob *third = define(g, 20, 3, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(third, first); // the pruned record, reused
    int info = 0;
    std::memcpy(&info, third->info, sizeof info);
    EXPECT_EQ(info, 3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 0x4);
    // The event carries the info of the job that went, 1, although the reused record holds 3 by
    // now.
    EXPECT_EQ(events[0].info, 1);
    EXPECT_EQ(agent->queuedCost, 0); // its instance went with it
    EXPECT_EQ(agent->scheduledJobs->count, 0);
    EXPECT_EQ(MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker), 1);
    EXPECT_EQ(MOXEventJobDispatcher_removeTokenBucket(dispatcher, b), 1);
}

// Pruning holds every bucket and thread mutex while it unschedules the job
// from every agent; all of them are free again afterwards.
TEST_F(JobDispatcherTest, PruningGivesBackEveryBucketAndThreadMutex) {
    create();
    // One slot, so the second definition has to prune the first job.
    MOXEventJobDispatcherGroup *g = group(1, 0, 0x7);
    MOXEventJobDispatcherTokenBucket *buckets[] = {bucket(100, 10, 1, 0), bucket(100, 10, 1, 0),
                                                   bucket(100, 10, 1, 0)};
    MOXEventJobDispatcherThread *threads[] = {passiveThread(1), passiveThread(2)};
    // bucket() passes no compare function, so three calls with equal arguments give three buckets.
    // The threads differ because their keys do.
    ASSERT_NE(buckets[0], buckets[1]);
    ASSERT_NE(threads[0], threads[1]);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *job = define(g, 10, 1, &result);
    ASSERT_EQ(result, 0);
    std::vector<MOXEventJobDispatcherAgent *> agents;
    for (MOXEventJobDispatcherTokenBucket *b : buckets) {
        for (MOXEventJobDispatcherThread *t : threads) {
            // Three buckets times two threads make six agents, keyed 1 to 6. Each gets an instance
            // of the same job, so pruning has work to do under every bucket and every thread.
            Attribute key(static_cast<int>(agents.size()) + 1);
            agents.push_back(MOXEventJobDispatcher_assertAgent(dispatcher, b, t, spendingAgent,
                                                               key.bytes, nullptr));
            ASSERT_EQ(schedule(agents.back(), job), 0);
        }
    }
    ASSERT_EQ(MOXEventJobDispatcher_finalizeJob(dispatcher, job, worker), 1);
    EXPECT_EQ(define(g, 10, 2, &result), job);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 0x4);
    for (MOXEventJobDispatcherAgent *a : agents) {
        EXPECT_EQ(a->scheduledJobs->count, 0);
    }
    // A zero time-out makes the take return at once, so a mutex that is not free fails the check
    // instead of hanging the test.
    const MOXNtpTime noWait = {0, 0};
    std::vector<MOXOsapiSemaphore *> mutexes = {dispatcher->dispatcherMutex,
                                                dispatcher->groupMutex};
    for (MOXEventJobDispatcherTokenBucket *b : buckets) {
        mutexes.push_back(b->mutex);
    }
    for (MOXEventJobDispatcherThread *t : threads) {
        mutexes.push_back(t->mutex);
    }
    for (MOXOsapiSemaphore *m : mutexes) {
        ASSERT_EQ(MOXOsapiSemaphore_take(m, &noWait), MOX_OSAPI_SEMAPHORE_STATUS_OK);
        EXPECT_EQ(MOXOsapiSemaphore_give(m), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    }
    for (MOXEventJobDispatcherAgent *a : agents) {
        EXPECT_EQ(MOXEventJobDispatcher_removeAgent(dispatcher, a, worker), 1);
    }
    for (MOXEventJobDispatcherTokenBucket *b : buckets) {
        EXPECT_EQ(MOXEventJobDispatcher_removeTokenBucket(dispatcher, b), 1);
    }
}

TEST_F(JobDispatcherTest, TimeoutPolicyWaitsForAFreeSlot) {
    create();
    MOXEventJobDispatcherGroup *g = group(2, 1, 0);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *first = define(g, 10, 1, &result);
    // Neither job is finalized, so no slot comes free and the short wait below has to run out,
    // giving a null job and result 1.
    define(g, 10, 2, &result);
    const MOXNtpTime shortWait = {0, 0x0CCCCCCC}; // 50 ms
    EXPECT_EQ(define(g, 10, 3, &result, &shortWait), nullptr);
    EXPECT_EQ(result, 1);
    // A slot freed meanwhile lets a waiting definition through.
    std::thread finisher([&] {
        // Gives the main thread time to start waiting. If the job were finalized earlier, the
        // definition would find the slot free at once and the test would still pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The job has no instance, so finalizing destroys it and frees its slot. The fixture's
        // worker is in use by define() on the main thread at this time, so null is passed here.
        MOXEventJobDispatcher_finalizeJob(dispatcher, first, nullptr);
    });
    // An upper bound, not a delay: the definition returns when the slot comes free, after some 20
    // ms.
    const MOXNtpTime longWait = {30, 0};
    EXPECT_NE(define(g, 10, 3, &result, &longWait), nullptr);
    EXPECT_EQ(result, 0);
    finisher.join();
}

TEST_F(JobDispatcherTest, DispatcherWideJobLimit) {
    create(compareFirstWord, 2);
    // Neither group has a limit of its own, so the refusal of a third job comes from the
    // dispatcher's total of two. A slot freed in g1 then serves g2, which shows that the count is
    // shared by the groups.
    MOXEventJobDispatcherGroup *g1 = group(-1, 1, 0);
    MOXEventJobDispatcherGroup *g2 = group(-1, 1, 0);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *j = define(g1, 1, 1, &result);
    define(g2, 1, 2, &result);
    EXPECT_EQ(define(g2, 1, 3, &result), nullptr);
    MOXEventJobDispatcher_finalizeJob(dispatcher, j, worker);
    EXPECT_NE(define(g2, 1, 3, &result), nullptr);
}

TEST_F(JobDispatcherTest, EqualJobIsReturnedAndSlotsStay) {
    create();
    // The compare function makes the info the identity of a job. In groups without one, equal
    // infos are separate jobs.
    MOXEventJobDispatcherGroup *g = group(2, 1, 0, compareFirstWord);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *a = define(g, 10, 1, &result);
    MOXEventJobDispatcher_finalizeJob(dispatcher, a, worker); // destroyed: no instance
    a = define(g, 10, 1, &result);
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 1, 0);
    MOXEventJobDispatcherAgent *agent = MOXEventJobDispatcher_assertAgent(
        dispatcher, b, passiveThread(), spendingAgent, nullptr, nullptr);
    // This instance keeps the job alive when it is finalized below. The first job had none and was
    // destroyed by the same call.
    schedule(agent, a);
    MOXEventJobDispatcher_finalizeJob(dispatcher, a, worker);
    ASSERT_EQ(a->isFinalized, 1);
    // The match is made on the info alone, so the cost of 99 plays no part. The finalized job is
    // opened again for use, and as it already had its slot it does not take a second one.
    EXPECT_EQ(define(g, 99, 1, &result), a);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(a->isFinalized, 0);
    // One slot is still free, and only one.
    EXPECT_NE(define(g, 10, 2, &result), nullptr);
    EXPECT_EQ(define(g, 10, 3, &result), nullptr);
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
}

// Jobs defined in ascending order are matched against the newest one only;
// one defined out of order must bring back the whole search.
TEST_F(JobDispatcherTest, EqualJobIsFoundWhateverTheOrderOfDefinition) {
    create();
    const struct {
        std::vector<int> defined;
        int again;
    } cases[] = {
        {{1, 2, 3}, 3}, {{1, 2, 3}, 1}, {{9, 3, 7}, 9},     {{9, 3, 7}, 3},
        {{2, 1, 5}, 2}, {{4}, 4},       {{6, 8, 7, 10}, 8},
    };
    // The cases ask for the newest job, for an older one, and for jobs of groups whose numbers did
    // not ascend. In {9, 3, 7} the largest was defined first, so a look at the newest alone would
    // miss it. In {6, 8, 7, 10} the newest is the largest again, yet the 8 before it must still be
    // found.
    for (const auto &c : cases) {
        MOXEventJobDispatcherGroup *g = group(-1, 1, 0, compareFirstWord);
        std::vector<MOXEventJobDispatcherDefinedJob *> jobs;
        int result = -1;
        for (int info : c.defined) {
            jobs.push_back(define(g, 1, info, &result));
            ASSERT_EQ(result, MOX_EVENT_JOB_DISPATCHER_RESULT_OK) << info;
        }
        MOXEventJobDispatcherDefinedJob *again = define(g, 1, c.again, &result);
        EXPECT_EQ(result, MOX_EVENT_JOB_DISPATCHER_RESULT_EXISTS) << c.again;
        // The two vectors run in parallel, so the position of the number among the definitions
        // gives the pointer expected back.
        EXPECT_EQ(again,
                  jobs[std::find(c.defined.begin(), c.defined.end(), c.again) - c.defined.begin()]);
        // An unknown key past the newest is a new job.
        MOXEventJobDispatcherDefinedJob *past = define(g, 1, 100, &result);
        EXPECT_EQ(result, MOX_EVENT_JOB_DISPATCHER_RESULT_OK);
        jobs.push_back(past);
        for (MOXEventJobDispatcherDefinedJob *j : jobs) {
            MOXEventJobDispatcher_finalizeJob(dispatcher, j, worker);
        }
        // None of the jobs had an instance, so finalizing destroyed each of them on the spot and
        // the group can be removed empty.
        EXPECT_EQ(REDAInlineList_getSize(&g->jobs), 0);
        MOXEventJobDispatcher_removeGroup(dispatcher, g, worker);
    }
}

TEST_F(JobDispatcherTest, JobEvents) {
    create();
    MOXEventJobDispatcherGroup *g = group(-1, 1, 0xF);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *done = define(g, 10, 1, &result);
    ASSERT_EQ(MOXEventJobDispatcher_finalizeJob(dispatcher, done, worker), 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, 0x1);
    EXPECT_EQ(events[0].info, 1);
    // Follows once the group's last job has gone. It concerns no single job, so the info is null
    // and recorded as -1.
    EXPECT_EQ(events[1].event, 0x8);
    EXPECT_EQ(events[1].info, -1);
    events.clear();

    // An instance cancelled by its agent's removal reports the job cancelled.
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 1, 0);
    MOXEventJobDispatcherAgent *agent = MOXEventJobDispatcher_assertAgent(
        dispatcher, b, passiveThread(), spendingAgent, nullptr, nullptr);
    MOXEventJobDispatcherDefinedJob *cancelled = define(g, 10, 2, &result);
    schedule(agent, cancelled);
    MOXEventJobDispatcher_finalizeJob(dispatcher, cancelled, worker);
    // The pending instance holds the job back: finalizing alone reports nothing, and the outcome
    // is decided when the agent goes.
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker), 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, 0x2);
    EXPECT_EQ(events[0].info, 2);
    EXPECT_EQ(events[1].event, 0x8);

    // retrieveJobInfo: selector 0 the oldest job, any other the newest.
    define(g, 11, 3, &result);
    define(g, 12, 4, &result);
    int found = 0, cost = 0;
    Attribute info;
    ASSERT_EQ(MOXEventJobDispatcher_retrieveJobInfo(dispatcher, &found, &cost, info.bytes, g, 0, 0),
              1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(cost, 11);
    EXPECT_EQ(info.value(), 3);
    MOXEventJobDispatcher_retrieveJobInfo(dispatcher, &found, &cost, info.bytes, g, 1, 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(info.value(), 4);
}

TEST_F(JobDispatcherTest, RemovedGroupCancelsItsInstances) {
    create();
    MOXEventJobDispatcherGroup *g = group(-1, 1, 0x2);
    MOXEventJobDispatcherGroup *other = group(-1, 1, 0);
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 1, 0);
    MOXEventJobDispatcherAgent *agent = MOXEventJobDispatcher_assertAgent(
        dispatcher, b, passiveThread(), spendingAgent, nullptr, nullptr);
    int result = -1;
    schedule(agent, define(g, 100, 1, &result));
    schedule(agent, define(other, 50, 2, &result));
    ASSERT_EQ(agent->queuedCost, 150);
    // The group is removed although its job is not finalized and still has an instance queued.
    // That instance is cancelled and its cost taken off the agent, 150 - 100 = 50, while the job
    // of the other group stays. The mask of 0x2 lets through the cancellation alone, hence a
    // single event.
    ASSERT_EQ(MOXEventJobDispatcher_removeGroup(dispatcher, g, worker), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 0x2);
    EXPECT_EQ(agent->queuedCost, 50);
    EXPECT_EQ(agent->scheduledJobs->count, 1);
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
}

// ---- scheduling and execution ----

TEST_F(JobDispatcherTest, ScheduleOnceWithoutRepeat) {
    create();
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 1, 0);
    MOXEventJobDispatcherAgent *agent = MOXEventJobDispatcher_assertAgent(
        dispatcher, b, passiveThread(), spendingAgent, nullptr, nullptr);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *job = define(group(-1, 1, 0), 100, 1, &result);
    EXPECT_EQ(schedule(agent, job, nullptr, 0), 0);
    // Without repetition the agent's existing instance is found, the answer is 2 and neither the
    // queued cost nor the instance count moves. Allowing it adds a second instance of the same
    // job.
    EXPECT_EQ(schedule(agent, job, nullptr, 0), 2);
    EXPECT_EQ(agent->queuedCost, 100);
    EXPECT_EQ(job->pendingInstances, 1);
    EXPECT_EQ(schedule(agent, job, nullptr, 1), 0);
    EXPECT_EQ(job->pendingInstances, 2);
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
}

// With a job priority, a newer instance lifts the older ones of its group, which
// keep their place in front of it.
TEST_F(JobDispatcherTest, JobPriorityLiftsOlderInstancesOfTheGroup) {
    create();
    // Filled in by hand because bucket() passes no job compare function: passive, 100 bytes per
    // token, at most 10 tokens, one added and none leaked per period of one second.
    MOXEventJobDispatcherTokenBucketProperty bp{1, 100, 10, 1, 0, {1, 0}};
    MOXEventJobDispatcherTokenBucket *b = MOXEventJobDispatcher_assertTokenBucket(
        dispatcher, nullptr, compareInt, compareInt, nullptr, nullptr, &bp);
    MOXEventJobDispatcherAgent *agent = MOXEventJobDispatcher_assertAgent(
        dispatcher, b, passiveThread(), spendingAgent, nullptr, nullptr);
    MOXEventJobDispatcherGroup *g = group(-1, 1, 0);
    MOXEventJobDispatcherGroup *other = group(-1, 1, 0);
    int result = -1;
    const int low = 1, mid = 3, high = 5;
    schedule(agent, define(g, 10, 1, &result), &low);
    schedule(agent, define(other, 10, 2, &result), &mid);
    schedule(agent, define(g, 10, 3, &result), &high);
    std::vector<std::pair<int, int>> seen; // (info, priority)
    for (REDASkiplistNode *n = agent->scheduledJobs->head->forward[0]; n != nullptr;
         n = n->forward[0]) {
        auto *sj = static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData);
        int info = 0, prio = -1;
        std::memcpy(&info, sj->jobInfo, sizeof info);
        // An instance can have no priority at all, and would be listed with -1.
        if (sj->priority != nullptr) {
            std::memcpy(&prio, sj->priority, sizeof prio);
        }
        seen.emplace_back(info, prio);
    }
    // Job 1 enters at priority 1 and job 2 of the other group, at 3, goes in front of it. When job
    // 3 arrives at 5, job 1 of the same group is raised to 5 as well and stays ahead of it, so job
    // 2 ends last.
    const std::vector<std::pair<int, int>> expected = {{1, 5}, {3, 5}, {2, 3}};
    EXPECT_EQ(seen, expected);
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
}

TEST_F(JobDispatcherTest, FinishedJobsRemovedAndWholeTokensReturned) {
    create();
    MOXEventJobDispatcherThread *t = passiveThread();
    MOXEventJobDispatcherTokenBucket *b = bucket(1000, -1, 10, 0);
    MOXEventJobDispatcherAgent *agent =
        MOXEventJobDispatcher_assertAgent(dispatcher, b, t, spendingAgent, nullptr, nullptr);
    MOXEventJobDispatcherGroup *g = group(-1, 1, 0x1);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *small = define(g, 300, 1, &result);
    // Left unfinalized on purpose of the check below: when its cost is spent its instance goes,
    // but the job stays defined and reports no completion.
    MOXEventJobDispatcherDefinedJob *big = define(g, 5000, 2, &result);
    schedule(agent, small);
    schedule(agent, big);
    MOXEventJobDispatcher_finalizeJob(dispatcher, small, worker);
    MOXEventJobDispatcher_addTokens(dispatcher, b); // 10 tokens: 5300 -> 6000 granted
    ASSERT_EQ(agent->grantedCost, 6000);
    ASSERT_EQ(MOXEventJobDispatcher_executeThreadAgents(dispatcher, t, worker), 1);
    // 700 unused: no whole token goes back; the small job finished and went.
    EXPECT_EQ(b->returnedTokens, 0);
    EXPECT_EQ(agent->grantedCost, 0);
    EXPECT_EQ(agent->queuedCost, 0);
    EXPECT_EQ(agent->scheduledJobs->count, 0);
    ASSERT_EQ(events.size(), 1u); // small completed; big is not finalized
    EXPECT_EQ(events[0].info, 1);
    EXPECT_EQ(big->pendingInstances, 0);
    EXPECT_EQ(big->hasStarted, 1);

    // 2500 unused with 1000 per token: two tokens go back at the next refill;
    // 999 unused: none.
    ASSERT_EQ(b->tokens, 4);
    calls.returnOverride = 999;
    schedule(agent, define(g, 100, 3, &result)); // distributes: one token
    MOXEventJobDispatcher_executeThreadAgents(dispatcher, t, worker);
    EXPECT_EQ(b->returnedTokens, 0);
    calls.returnOverride = 2500;
    schedule(agent, define(g, 100, 4, &result)); // one more
    MOXEventJobDispatcher_executeThreadAgents(dispatcher, t, worker);
    // 2500 / 1000 rounds down to two whole tokens, where 999 gave none. They wait in
    // returnedTokens and do not join the count until the next refill, so tokens has simply gone
    // from 4 to 3 to 2.
    EXPECT_EQ(b->returnedTokens, 2);
    ASSERT_EQ(b->tokens, 2);
    MOXEventJobDispatcher_addTokens(dispatcher, b); // nothing queued: 2 + 10 + 2 stay
    EXPECT_EQ(b->tokens, 14);
    EXPECT_EQ(b->returnedTokens, 0);
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
}

// Under a passive generator and a mock clock, a non-passive bucket grants
// exactly tokens x bytesPerToken per period.
TEST_F(JobDispatcherTest, ThroughputPerPeriod) {
    create();
    MOXEventJobDispatcherThread *t = passiveThread();
    // Non-passive, with a period of one second. Each refill is worth 5 x 100 = 500, and leaking
    // everything keeps an unused remainder from adding to the next period.
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 5, 5, -1, nullptr, 0, {1, 0});
    ASSERT_NE(b, nullptr);
    MOXEventJobDispatcherAgent *agent =
        MOXEventJobDispatcher_assertAgent(dispatcher, b, t, spendingAgent, nullptr, nullptr);
    MOXEventJobDispatcherGroup *g = group(-1, 1, 0);
    int result = -1;
    // Ten jobs of 1000 queue far more than the 2000 that four periods can grant, so the result
    // measures the tokens and not a lack of work.
    for (int i = 0; i < 10; ++i) {
        schedule(agent, define(g, 1000, i, &result));
    }
    for (int period = 1; period <= 4; ++period) {
        ASSERT_EQ(MOXEventPassiveGenerator_fire(generator, worker), 1);
        ASSERT_EQ(MOXEventJobDispatcher_executeThreadAgents(dispatcher, t, worker), 1);
        EXPECT_EQ(calls.consumed, period * 500);
        // Firing again within the period adds nothing.
        MOXEventPassiveGenerator_fire(generator, worker);
        MOXEventJobDispatcher_executeThreadAgents(dispatcher, t, worker);
        EXPECT_EQ(calls.consumed, period * 500);
        // The clock moves on here and nowhere else in the loop, so the second firing of a round
        // finds the next refill not yet due.
        MOXMockClock_advanceSeconds(clock, 1);
    }
    // The agents were executed eight times but called four times, as the second execution of each
    // round had no grant to spend.
    EXPECT_EQ(calls.granted.size(), 4u);
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
    // The removed bucket is freed by its token event.
    ASSERT_EQ(MOXEventJobDispatcher_removeTokenBucket(dispatcher, b), 1);
    // A non-passive bucket is still listed after its removal, because its event has yet to run.
    // The last round left the clock one second further, so the event is due and the next firing
    // lets the bucket go.
    EXPECT_EQ(dispatcher->tokenBuckets.size, 1);
    MOXEventPassiveGenerator_fire(generator, worker);
    EXPECT_EQ(dispatcher->tokenBuckets.size, 0);
}

// ---- dispatcher threads ----

TEST_F(JobDispatcherTest, EqualAttributesShareOneThread) {
    create();
    MOXEventJobDispatcherThread *t1 = activeThread(7);
    MOXEventJobDispatcherThread *t2 = activeThread(7);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(t1->refCount, 2);
    EXPECT_EQ(t1->users, 2);
    // "part1234" is cut to five letters, and the two digits are the number of threads listed when
    // this one was created, here none.
    EXPECT_STREQ(t1->worker->name, "kVopart1##00Dsp");
    EXPECT_EQ(MOXEventJobDispatcher_detachThread(dispatcher, t1), 1);
    // Each of the two asserts counts as a user, so the first detach leaves the thread running and
    // the second tells it to stop.
    EXPECT_EQ(t1->isValid, 1);
    EXPECT_EQ(MOXEventJobDispatcher_detachThread(dispatcher, t1), 1);
    EXPECT_EQ(t1->isValid, 0);
    // A thread told to stop is never shared.
    MOXEventJobDispatcherThread *t3 = activeThread(7);
    EXPECT_NE(t3, t1);
    // The stopped thread is still listed when this one is created, so the number is 01.
    EXPECT_STREQ(t3->worker->name, "kVopart1##01Dsp");
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, t1), 1);
    // Two asserts need two removals. After the second, t3 is the one thread left on the list.
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, t1), 1);
    EXPECT_EQ(dispatcher->threads.size, 1);
}

TEST_F(JobDispatcherTest, WithoutCompareEveryAssertCreatesAThread) {
    // Without a compare function the dispatcher cannot tell that two attributes are equal, so the
    // same key gives a new thread each time.
    create(nullptr);
    MOXEventJobDispatcherThread *t1 = activeThread(7);
    MOXEventJobDispatcherThread *t2 = activeThread(7);
    EXPECT_NE(t1, t2);
    EXPECT_STREQ(t1->worker->name, "kVopart1##00Dsp");
    EXPECT_STREQ(t2->worker->name, "kVopart1##01Dsp");
    ASSERT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, t1), 1);
    MOXEventJobDispatcherThread *t3 = activeThread(7);
    EXPECT_STREQ(t3->worker->name, "kVopart1##01Dsp"); // one thread listed at its creation
}

TEST_F(JobDispatcherTest, ThreadWithAgentIsNotRemoved) {
    create();
    Log log;
    MOXEventJobDispatcherThread *t = passiveThread();
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 1, 0);
    MOXEventJobDispatcherAgent *agent =
        MOXEventJobDispatcher_assertAgent(dispatcher, b, t, spendingAgent, nullptr, nullptr);
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, t), 0);
    EXPECT_EQ(log.count("thread must have no associated agents when deleting"), 1);
    EXPECT_EQ(dispatcher->threads.size, 1);
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
    // The shutdown tries again and succeeds.
}

TEST_F(JobDispatcherTest, PassiveThreadGoesAtOnceAndLateCallsAreNoOps) {
    create();
    MOXEventJobDispatcherThread *t = passiveThread();
    // There is no system thread to wait for, so a passive thread counts as exited from the start
    // and can be removed at once.
    EXPECT_EQ(t->hasExited, 1);
    EXPECT_EQ(t->osThread, nullptr);
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, t), 1);
    EXPECT_EQ(dispatcher->threads.size, 0);

    MOXEventJobDispatcherThread *active = activeThread(3);
    ASSERT_EQ(MOXEventJobDispatcher_preShutdownWakeup(dispatcher), 1);
    ASSERT_EQ(MOXEventJobDispatcher_shutdown(dispatcher, worker), 1);
    EXPECT_EQ(dispatcher->threads.size, 0);
    // The shutdown has already taken the thread off the list, so the pointer no longer stands for
    // a listed thread. A caller that detaches or removes late still gets 1.
    EXPECT_EQ(MOXEventJobDispatcher_detachThread(dispatcher, active), 1);
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, active), 1);
    EXPECT_EQ(MOXEventJobDispatcher_delete(dispatcher), 1);
    dispatcher = nullptr;
}

TEST_F(JobDispatcherTest, ZeroStopTimeoutKeepsTheRecord) {
    // With a stop time-out of zero, removing a thread asks it to stop but does not wait for it to
    // end.
    create(compareFirstWord, -1, 0);
    Log log;
    MOXEventJobDispatcherThread *t = activeThread(1);
    ASSERT_NE(t, nullptr);
    // The removal reports success although the time-out has expired. The record stays on the list,
    // so that the thread is not left without it while it ends.
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, t), 1);
    EXPECT_EQ(log.count("thread destruction timeout expired."), 1);
    EXPECT_EQ(dispatcher->threads.size, 1);
    // A passive thread goes at once whatever the time-out.
    MOXEventJobDispatcherThread *passive = passiveThread(2);
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, passive), 1);
    EXPECT_EQ(dispatcher->threads.size, 1);
    // The shutdown refuses while the thread is listed, and succeeds once
    // destruction may wait.
    MOXEventJobDispatcher_preShutdownWakeup(dispatcher);
    EXPECT_EQ(MOXEventJobDispatcher_shutdown(dispatcher, worker), 0);
    // Lets the shutdown in TearDown() wait up to five seconds for the thread. The state is past
    // CREATED by then, so the wake-up is not repeated.
    dispatcher->property.threadStopTimeout = 5;
}

TEST_F(JobDispatcherTest, ActiveThreadRunsAgentsInsideItsArea) {
    create();
    REDAExclusiveArea *ea = REDAWorkerFactory_createExclusiveAreaEx(factory, 10, "publisher EA");
    ASSERT_NE(ea, nullptr);
    std::atomic<int> started{0}, stopped{0};
    MOXEventJobDispatcherThreadListener listener{
        [](MOXEventJobDispatcher *, void *p, REDAWorker *) {
            ++*static_cast<std::atomic<int> *>(p);
        },
        &started,
        [](MOXEventJobDispatcher *, void *p, REDAWorker *) {
            ++*static_cast<std::atomic<int> *>(p);
        },
        &stopped};
    // Has to be set before activeThread() creates the thread, or its start could go by unreported.
    dispatcher->threadListener = &listener;
    calls.checkArea = true;
    MOXEventJobDispatcherThread *t = activeThread(1, ea);
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 10, 0);
    MOXEventJobDispatcherAgent *agent =
        MOXEventJobDispatcher_assertAgent(dispatcher, b, t, spendingAgent, nullptr, nullptr);
    MOXEventJobDispatcherGroup *g = group(-1, 1, 0);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *job = define(g, 250, 1, &result);
    schedule(agent, job);
    // Finalized while no tokens have been granted. The job is then destroyed as soon as its
    // instance is done, and that is what the loop below watches for.
    MOXEventJobDispatcher_finalizeJob(dispatcher, job, worker);
    MOXEventJobDispatcher_addTokens(dispatcher, b);
    // The dispatcher thread changes the group's list, so its size is read under the group mutex.
    auto jobs = [&] {
        MOXOsapiSemaphore_take(dispatcher->groupMutex, nullptr);
        const int n = g->jobs.size;
        MOXOsapiSemaphore_give(dispatcher->groupMutex);
        return n;
    };
    for (int i = 0; i < 5000 && jobs() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(jobs(), 0); // finished and destroyed on the dispatcher thread
    {
        std::lock_guard<std::mutex> lock(calls.m);
        EXPECT_EQ(calls.consumed, 250);
        EXPECT_TRUE(calls.inArea);
    }
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
    MOXEventJobDispatcher_detachThread(dispatcher, t);
    // The removal waits for the thread to end, so both listener counts are final when they are
    // compared below.
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, t), 1);
    EXPECT_EQ(dispatcher->threads.size, 0);
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(stopped.load(), 1);
    // Taken down here and not in TearDown(): the listener and its counters are locals of this
    // test, and the exclusive area may go only after the dispatcher whose thread used it.
    MOXEventJobDispatcher_preShutdownWakeup(dispatcher);
    MOXEventJobDispatcher_shutdown(dispatcher, worker);
    MOXEventJobDispatcher_delete(dispatcher);
    dispatcher = nullptr;
    REDAWorkerFactory_destroyExclusiveArea(factory, ea);
}

// An active thread whose agent starts a per-worker cursor gives its worker
// that cursor (and the worker's cursor on the database's table of tables).
// Deleting the dispatcher before the database must unbind both: the table
// and the database clean-up walk their cursor lists afterwards.
REDACursorPerWorker *g_cursorPerWorker = nullptr;

int cursorAgent(const void *a, const void *b, const void *c, int granted, REDASkiplist *jobs,
                REDAWorker *worker) {
    REDACursor *cursor = nullptr;
    // Starting the cursor once is enough to tie it to this thread's worker. It is finished
    // straight away, as the test is about what stays bound to the worker afterwards.
    if (REDACursorPerWorker_assertAndStartCursorFnc(g_cursorPerWorker, &cursor, nullptr, worker)) {
        REDACursor_finish(cursor);
    }
    // Spends the grant as usual, so the test can wait for the consumed cost to know that the
    // cursor has been used.
    return spendingAgent(a, b, c, granted, jobs, worker);
}

TEST_F(JobDispatcherTest, DeletedDispatcherUnbindsItsThreadWorkersCursors) {
    REDADatabase *db = env.database();
    ASSERT_NE(db, nullptr);
    REDAOrderedDataType key{};
    REDAOrderedDataType_define(&key, 4, 4, REDAOrderedDataType_compareUInt, nullptr);
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDADatabase_createTable(db, &table, "records", &key, nullptr, nullptr, nullptr,
                                         env.area(50, "table EA"), nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, worker));
    g_cursorPerWorker = REDADatabase_createCursorPerWorker(db, &table);
    ASSERT_NE(g_cursorPerWorker, nullptr);
    // Counted before the dispatcher exists. The same number after its deletion shows that the
    // worker of its thread was destroyed too.
    const int workers = REDAWorkerFactory_getWorkerCount(factory);

    create();
    MOXEventJobDispatcherThread *t = activeThread(1);
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 10, 10, 0);
    MOXEventJobDispatcherAgent *agent =
        MOXEventJobDispatcher_assertAgent(dispatcher, b, t, cursorAgent, nullptr, nullptr);
    MOXEventJobDispatcherGroup *g = group(-1, 1, 0);
    int result = -1;
    MOXEventJobDispatcherDefinedJob *job = define(g, 100, 1, &result);
    schedule(agent, job);
    MOXEventJobDispatcher_finalizeJob(dispatcher, job, worker);
    MOXEventJobDispatcher_addTokens(dispatcher, b);
    auto consumed = [&] {
        std::lock_guard<std::mutex> lock(calls.m);
        return calls.consumed;
    };
    // Waits up to about five seconds for the agent to have run. Without that the thread's worker
    // might have no cursor yet, and the clean-up below would prove nothing.
    for (int i = 0; i < 5000 && consumed() != 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(consumed(), 100);
    MOXEventJobDispatcher_removeAgent(dispatcher, agent, worker);
    MOXEventJobDispatcher_detachThread(dispatcher, t);
    EXPECT_EQ(MOXEventJobDispatcher_removeThread(dispatcher, t), 1);
    MOXEventJobDispatcher_preShutdownWakeup(dispatcher);
    EXPECT_EQ(MOXEventJobDispatcher_shutdown(dispatcher, worker), 1);
    EXPECT_EQ(MOXEventJobDispatcher_delete(dispatcher), 1);
    dispatcher = nullptr;
    EXPECT_EQ(REDAWorkerFactory_getWorkerCount(factory), workers);

    // Both walk the cursor lists the thread's worker was on.
    EXPECT_TRUE(REDADatabase_removeTable(db, &table, worker));
    REDADatabase_destroyCursorPerWorker(db, g_cursorPerWorker, worker);
    g_cursorPerWorker = nullptr;
    EXPECT_TRUE(env.deleteDatabase());
}

// Writers, a refilling thread and two dispatcher threads at once: every lock
// is taken in the dispatcher < bucket < thread < group order (checked by the
// thread sanitizer build), and every job completes.
TEST_F(JobDispatcherTest, ConcurrentWritersAndDispatcherThreads) {
    create();
    MOXEventJobDispatcherThread *threads[] = {activeThread(1), activeThread(2)};
    MOXEventJobDispatcherTokenBucket *b = bucket(100, 50, 50, 0);
    constexpr int kWriters = 3;
    constexpr int kJobs = 200;
    MOXEventJobDispatcherGroup *groups[kWriters];
    MOXEventJobDispatcherAgent *agents[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        // Writers 0 and 2 get the pruning policy and writer 1 the waiting one, with eight jobs at
        // most in each group. The agents are spread the same way, so the first thread serves two
        // of them.
        groups[w] = group(8, w % 2, 0x1);
        Attribute a(w + 1);
        agents[w] = MOXEventJobDispatcher_assertAgent(dispatcher, b, threads[w % 2], spendingAgent,
                                                      a.bytes, nullptr);
    }
    std::atomic<bool> done{false};
    std::thread refill([&] {
        while (!done) {
            // Keeps tokens coming for as long as the test runs: 600 jobs of 150 cost 90000 in all,
            // while a full bucket of 50 tokens at 100 covers 5000.
            MOXEventJobDispatcher_addTokens(dispatcher, b);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each writer thread has a worker of its own, as the fixture's belongs to the main
            // thread.
            REDAWorker *ww = REDAWorkerFactory_createWorker(factory, "writer");
            const MOXNtpTime wait = {30, 0};
            for (int i = 0; i < kJobs; ++i) {
                int result = -1;
                Attribute info(i);
                MOXEventJobDispatcherDefinedJob *job = MOXEventJobDispatcher_defineJob(
                    dispatcher, &result, groups[w], 150, &wait, info.bytes, ww);
                // With the pruning policy a full group gives null at once when none of its jobs
                // can go. The index is stepped back so that the same job is tried again, and each
                // writer ends up with all 200 defined.
                if (job == nullptr) {
                    std::this_thread::yield();
                    --i;
                    continue;
                }
                // Scheduled before it is finalized: a finalized job without an instance is
                // destroyed immediately and could not be scheduled any more.
                MOXEventJobDispatcher_scheduleJob(dispatcher, &result, agents[w], job, nullptr, 1,
                                                  nullptr, nullptr);
                MOXEventJobDispatcher_finalizeJob(dispatcher, job, ww);
            }
            REDAWorkerFactory_destroyWorkerEx(factory, ww, nullptr);
        });
    }
    for (std::thread &t : writers) {
        t.join();
    }
    // Adds up the jobs of all three groups under one hold of the mutex, so the sum belongs to a
    // single moment.
    auto remaining = [&] {
        int n = 0;
        MOXOsapiSemaphore_take(dispatcher->groupMutex, nullptr);
        for (MOXEventJobDispatcherGroup *g : groups) {
            n += g->jobs.size;
        }
        MOXOsapiSemaphore_give(dispatcher->groupMutex);
        return n;
    };
    for (int i = 0; i < 20000 && remaining() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Set after the wait for the jobs, since those still queued when the writers end need further
    // refills to complete.
    done = true;
    refill.join();
    EXPECT_EQ(remaining(), 0);
    for (MOXEventJobDispatcherAgent *a : agents) {
        EXPECT_EQ(MOXEventJobDispatcher_removeAgent(dispatcher, a, worker), 1);
    }
}

} // namespace
