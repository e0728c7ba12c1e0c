// The participant's flow controllers over the facade's job dispatcher:
// creation with its limit and names, the property and what may change in
// it, destruction with writers and the finalization callback, triggering a
// passive bucket, and the bulk destruction of the custom ones.
#include <gtest/gtest.h>

#include <cstring>

#include "commend/commend_facade.h"
#include "event/event_jobDispatcher.h"
#include "participantFilters.h"
#include "pres/pres_flowController.h"
#include "reda/reda_skiplist.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Exercises a participant's flow controllers and looks at the effects both through the
// participant's calls and in the job dispatcher of its facade. A controller brings a token bucket
// with it, so the dispatcher's bucket count tells whether a refused creation or a destruction left
// one behind. The helpers work on participant_, so a test sets property_ as it needs and calls
// start() before using them. The controllers a test makes are destroyed in it, since the
// participant's shutdown is refused while one remains.
class FlowControllers : public prestest::ParticipantFilters {
  protected:
    static PRESFlowControllerProperty
    passive(int32_t policy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF) {
        // Value-initialised, so a field that is not set below is zero and two properties from this
        // helper hold the same values.
        PRESFlowControllerProperty p{};
        p.schedulingPolicy = policy;
        p.tokenBucket = {1, -1, -1, 1, 0, {1, 0}};
        return p;
    }
    PRESFlowController *create(const char *name, int32_t builtin = 0, int *failReason = nullptr,
                               const PRESFlowControllerProperty *property = nullptr) {
        // A null property picks passive() with its EDF policy. The copy is a local, so the address
        // handed on is good only until the call returns.
        const PRESFlowControllerProperty p = property != nullptr ? *property : passive();
        return PRESParticipant_createFlowController(participant_, failReason, name, builtin, &p,
                                                    worker_);
    }
    int destroyFlowController(PRESFlowController *f, int *failReason = nullptr) {
        return PRESParticipant_destroyFlowController(participant_, failReason, f, worker_);
    }
    MOXEventJobDispatcher *dispatcher() {
        return static_cast<COMMENDFacade *>(participant_->facade)->jobDispatcher;
    }
    // The data pointer is the vector the test registered beside this callback. Appending keeps a
    // repeated call visible as a second entry.
    static void finalized(void *data, void *userObject, REDAWorker *) {
        static_cast<std::vector<void *> *>(data)->push_back(userObject);
    }
};

TEST_F(FlowControllers, CreationLimitAndNames) {
    // Has to be set before start() creates the participant. With it "A" fits and "B" is one too
    // many, and the log names the maximum as 1.
    property_.tables[PRES_PARTICIPANT_TABLE_SETTING_FLOW_CONTROLLER] = {1, 1, -1, 1};
    start();
    int failReason = 0;
    PRESFlowController *first = create("A", 0, &failReason);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_NE(PRESFlowController_getTokenBucket(first), nullptr);
    EXPECT_STREQ(PRESFlowController_getName(first, worker_), "A");
    EXPECT_EQ(PRESParticipant_lookupFlowController(participant_, &failReason, "A", worker_), first);
    EXPECT_EQ(PRESParticipant_lookupFlowController(participant_, &failReason, "B", worker_),
              nullptr);
    // The creation left OK in failReason and the lookup of "A" succeeded, so this code is the
    // answer to the missing "B".
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(create("B", 0, &failReason), nullptr);
        EXPECT_EQ(failReason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count("flowController exceed maximum count 1"), 1) << log.all("|");
        // stringCount gives 1 for a name held by one controller and -1 for a name that is gone, so
        // the refused creation must not leave its name behind.
        EXPECT_EQ(stringCount("B"), -1);
    }
    ASSERT_EQ(destroyFlowController(first), 1);
    EXPECT_EQ(stringCount("A"), -1);
    // No bucket remains once the only controller is destroyed.
    EXPECT_EQ(dispatcher()->tokenBuckets.size, 0);
}

TEST_F(FlowControllers, DuplicateNamesAndIteration) {
    start();
    PRESFlowController *a = create("A");
    // "B" is the one built-in controller, made between custom ones, so the bulk destruction below
    // has to pick by kind and not by position.
    PRESFlowController *b = create("B", 1);
    PRESFlowController *c = create("C");
    PRESFlowController *d = create("D");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    // Taken with all four controllers made; the same number after the refused duplicate shows that
    // the attempt kept no bucket.
    const int buckets = dispatcher()->tokenBuckets.size;
    {
        LogCapture log(PRESLog_setBitmaps);
        int failReason = 0;
        EXPECT_EQ(create("A", 0, &failReason), nullptr);
        EXPECT_EQ(failReason, PRES_RETURN_ALREADY_EXISTS);
        EXPECT_EQ(log.count("name 'A' is not unique"), 1) << log.all("|");
    }
    // A reference to the name kept by the refused second "A" would show here as a higher count.
    EXPECT_EQ(stringCount("A"), 1);
    EXPECT_EQ(dispatcher()->tokenBuckets.size, buckets);
    EXPECT_EQ(PRESParticipant_getFlowControllerCount(participant_, worker_), 4);
    int failReason = 0;
    REDACursor *iterator =
        PRESParticipant_getFlowControllerIterator(participant_, &failReason, worker_);
    ASSERT_NE(iterator, nullptr);
    std::vector<PRESFlowController *> walked;
    // A null return ends the walk. The iterator is handed back before the table is locked and
    // changed below.
    while (PRESFlowController *f =
               PRESParticipant_getNextFlowController(participant_, &failReason, iterator)) {
        walked.push_back(f);
    }
    PRESParticipant_returnFlowControllerIterator(participant_, iterator);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    // The order of the walk is not part of the check, so both lists are sorted by address.
    // Comparing whole vectors still catches a controller that is skipped or visited twice.
    std::sort(walked.begin(), walked.end());
    std::vector<PRESFlowController *> expected{a, b, c, d};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected);
    ASSERT_EQ(PRESParticipant_lockAllFlowControllers(participant_, nullptr, worker_), 1);
    ASSERT_EQ(PRESParticipant_unlockAllFlowControllers(participant_, nullptr, worker_), 1);

    // Only the custom ones go, however they lie in the table; shutdown
    // refuses while one is left.
    ASSERT_EQ(PRESParticipant_destroyCustomFlowControllers(participant_, &failReason, worker_), 1);
    for (const char *name : {"A", "C", "D"}) {
        EXPECT_EQ(PRESParticipant_lookupFlowController(participant_, nullptr, name, worker_),
                  nullptr)
            << name;
    }
    EXPECT_EQ(PRESParticipant_getFlowControllerCount(participant_, worker_), 1);
    // The buckets of "A", "C" and "D" go with their controllers, and that of "B" stays.
    EXPECT_EQ(dispatcher()->tokenBuckets.size, buckets - 3);
    EXPECT_EQ(PRESParticipant_lookupFlowController(participant_, nullptr, "B", worker_), b);
    ASSERT_EQ(PRESParticipant_destroyAllEntities(participant_, &failReason, worker_), 1);
    // With no service attached, the refusal below comes from the participant's own state, where
    // "B" is still present.
    participant_->service = nullptr;
    ASSERT_EQ(PRESParticipant_preShutdown(participant_, worker_), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_shutdown(participant_, &failReason, worker_), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
    }
    participant_->service = service_.record();
    // The refused shutdown left "B" usable, so it can still be destroyed; a later shutdown would
    // be refused in the same way without this.
    ASSERT_EQ(destroyFlowController(b), 1);
}

TEST_F(FlowControllers, PropertyChanges) {
    start();
    PRESFlowController *f = create("A");
    ASSERT_NE(f, nullptr);
    PRESFlowControllerProperty p{};
    ASSERT_EQ(PRESFlowController_getProperty(f, &p, worker_), 1);
    // Compares the bytes of the whole structure, so a field that getProperty failed to hand out
    // would show.
    EXPECT_EQ(std::memcmp(&p, &f->property, sizeof p), 0);
    const PRESFlowControllerProperty before = p;
    // Each row changes a single field of a valid property. The new value must differ from the one
    // create() used, or there would be nothing to refuse.
    const struct {
        const char *name;
        void (*change)(PRESFlowControllerProperty &);
        const char *message;
    } refused[] = {
        {"scheduling policy", [](PRESFlowControllerProperty &q) { q.schedulingPolicy = 1; },
         "tokenBucket property schedPolicy immutable"},
        {"passive flag", [](PRESFlowControllerProperty &q) { q.tokenBucket.isPassive = 0; },
         "!tokenBucket property"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        PRESFlowControllerProperty changed = before;
        r.change(changed);
        LogCapture log;
        log.enable(PRESLog_setBitmaps);
        EXPECT_EQ(PRESFlowController_setProperty(f, &changed, worker_), 0);
        EXPECT_EQ(log.count(r.message), 1) << log.all("|");
        // A refused change must not be stored in part: what is read back equals the property from
        // before the loop, so each row starts from the same state.
        ASSERT_EQ(PRESFlowController_getProperty(f, &p, worker_), 1);
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    }
    PRESFlowControllerProperty more = before;
    more.tokenBucket.tokensAddedPerPeriod = 7;
    ASSERT_EQ(PRESFlowController_setProperty(f, &more, worker_), 1);
    ASSERT_EQ(PRESFlowController_getProperty(f, &p, worker_), 1);
    EXPECT_EQ(p.tokenBucket.tokensAddedPerPeriod, 7);
    // The new value has to reach the bucket as well as the controller's own property, because the
    // two are kept separately.
    EXPECT_EQ(f->tokenBucket->property.tokensAddedPerPeriod, 7);
    ASSERT_EQ(destroyFlowController(f), 1);
}

TEST_F(FlowControllers, DestroyWaitsForTheWriters) {
    property_.flowControllerUserObjectSize = 24;
    property_.flowControllerUserObjectAlignment = 8;
    start();
    std::vector<void *> seen;
    // The listener keeps the address of seen, so the vector must outlive the destruction that
    // reports into it.
    participant_->entityFinalizationListener.flowController = {finalized, &seen};
    PRESFlowController *f = create("A");
    ASSERT_NE(f, nullptr);
    void *userObject = PRESFlowController_getUserObject(f);
    ASSERT_NE(userObject, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(userObject) % 8, 0u);
    // The argument is a difference, not a total: 1 raises the count from 0 to 1, the number the
    // refusal logs, and -1 below takes it back to 0.
    ASSERT_EQ(PRESFlowController_changeLocalWriterCount(f, 1, worker_), 1);
    int failReason = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(destroyFlowController(f, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        EXPECT_EQ(log.count("has 1 writers on flowcontroller"), 1) << log.all("|");
    }
    // The callback must not run for a refused destruction, since the controller and its user
    // object remain in use.
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(PRESFlowController_changeLocalWriterCount(f, -1, worker_), 1);
    ASSERT_EQ(destroyFlowController(f, &failReason), 1);
    // One entry with the address getUserObject returned means the callback ran exactly once and
    // for this controller.
    EXPECT_EQ(seen, std::vector<void *>{userObject});
}

int g_agentRuns = 0;
// Acts as the agent's send step: it marks every job in the list as done by setting its remaining
// cost to 0 and returns the grant unchanged. The lowest forward link of a skip list joins all its
// nodes, so following forward[0] from the head misses none.
int finishJobs(const void *, const void *, const void *, int granted, REDASkiplist *jobs,
               REDAWorker *) {
    ++g_agentRuns;
    for (REDASkiplistNode *n = jobs->head->forward[0]; n != nullptr; n = n->forward[0]) {
        static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData)->remainingCost = 0;
    }
    return granted;
}
void noEvents(MOXEventJobDispatcherGroup *, const void *, const void *, int, REDAWorker *) {}

TEST_F(FlowControllers, TriggerReleasesAJobOfAPassiveBucket) {
    start();
    // Every policy goes through a full cycle. The name "A" can be used again only because the
    // round before destroyed its controller.
    for (int32_t policy :
         {PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF, PRES_FLOW_CONTROLLER_SCHED_POLICY_HPF, 5}) {
        SCOPED_TRACE(policy);
        // The counter is global and would otherwise carry the previous round's run into this one.
        g_agentRuns = 0;
        const PRESFlowControllerProperty property = passive(policy);
        PRESFlowController *f = create("A", 0, nullptr, &property);
        ASSERT_NE(f, nullptr);
        MOXEventJobDispatcher *d = dispatcher();
        MOXEventJobDispatcherThreadProperty threadProperty{};
        // The test runs a passive thread's agents itself through executeThreadAgents, so the
        // number of runs is exact at each point.
        threadProperty.isPassive = 1;
        MOXEventJobDispatcherThread *thread =
            MOXEventJobDispatcher_assertThread(d, nullptr, nullptr, &threadProperty);
        ASSERT_NE(thread, nullptr);
        MOXEventJobDispatcherAgent *agent = MOXEventJobDispatcher_assertAgent(
            d, f->tokenBucket, thread, finishJobs, nullptr, nullptr);
        ASSERT_NE(agent, nullptr);
        const MOXEventJobDispatcherGroupProperty groupProperty{-1, 0, 0};
        MOXEventJobDispatcherGroup *group =
            MOXEventJobDispatcher_assertGroup(d, nullptr, noEvents, nullptr, &groupProperty);
        ASSERT_NE(group, nullptr);
        int result = -1;
        MOXEventJobDispatcherDefinedJob *job =
            MOXEventJobDispatcher_defineJob(d, &result, group, 10, nullptr, nullptr, worker_);
        ASSERT_NE(job, nullptr);
        MOXEventJobDispatcher_scheduleJob(d, &result, agent, job, nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(MOXEventJobDispatcher_executeThreadAgents(d, thread, worker_), 1);
        EXPECT_EQ(g_agentRuns, 0) << "a passive bucket grants nothing by itself";
        ASSERT_EQ(PRESFlowController_triggerFlow(f, worker_), 1);
        // The same call as before the trigger, with nothing else in between, so the trigger alone
        // accounts for the agent's run.
        ASSERT_EQ(MOXEventJobDispatcher_executeThreadAgents(d, thread, worker_), 1);
        EXPECT_EQ(g_agentRuns, 1);
        // finishJobs left the job no remaining cost, so the dispatcher has taken it off the
        // agent's list.
        EXPECT_EQ(agent->scheduledJobs->count, 0);
        // Taken down from the dependent end: the job first, then the agent that uses the thread
        // and the bucket, and the controller that owns the bucket last.
        ASSERT_EQ(MOXEventJobDispatcher_finalizeJob(d, job, worker_), 1);
        ASSERT_EQ(MOXEventJobDispatcher_removeAgent(d, agent, worker_), 1);
        ASSERT_EQ(MOXEventJobDispatcher_removeGroup(d, group, worker_), 1);
        ASSERT_EQ(MOXEventJobDispatcher_removeThread(d, thread), 1);
        ASSERT_EQ(destroyFlowController(f), 1);
    }
}

} // namespace
