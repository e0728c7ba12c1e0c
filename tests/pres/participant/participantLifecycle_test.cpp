// The participant's creation, its teardown, and creation failing at every
// step without leaking memory, threads or descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "event/event_activeDatabase.h"
#include "netio/netio_receiver.h"
#include "netio/netio_sender.h"
#include "osapi/osapi_heap.h"
#include "participantEntities.h"
#include "participantFixture.h"
#include "participantSecurityFixture.h"
#include "reda/reda_cursor.h"
#include "support/logCapture.h"
#include "support/participantDoubles.h"
#include "support/recordingService.h"
#include "support/securityPlugins.h"

namespace {

using pavo::test::liveBlocks;
using pavo::test::LogCapture;
using prestest::entries;
using Participant = prestest::ParticipantFixture;
using ConfigListener = pavo::test::ConfigListenerDouble;

// Takes participants through creation, enabling, the two pre-shutdown steps, shutdown and
// deletion, and compares live heap blocks, threads and descriptors before and after. Failures come
// from a countdown that makes a chosen heap allocation fail, a topic left in place, a state file
// that cannot be opened and a pool taken away. The leak counts mean something only after
// growListNodePools() and a first cycle have made what stays for good. A service double attached
// to a participant is detached before destroy() runs.
TEST_F(Participant, CreationCases) {
    pavo::test::SecurityPlugins plugins;
    PRESParticipantSecurityPlugins withPending = plugins.record();
    int32_t allow = 1;
    // The plugin words hold pointers, but this one carries a 32-bit flag in its first bytes, so it
    // is copied in bytewise. It is all that sets withPending apart from plain, and it brings the
    // pending authentication table checked below.
    std::memcpy(&withPending.pluginWords[3], &allow, sizeof(allow));
    const PRESParticipantSecurityPlugins plain = plugins.record();
    // With a size of 10, the alignments 0, 3 and -1 are refused, none being a positive power of
    // two. The first row passes with alignment 0 because a size of 0 asks for no user object.
    const struct {
        const char *what;
        int32_t size;
        int32_t alignment;
        int32_t securityLoaded;
        const PRESParticipantSecurityPlugins *security;
        int32_t userDataMax;
        bool created;
    } cases[] = {
        {"no user object", 0, 0, 0, nullptr, 256, true},
        {"user object 10 aligned at 16", 10, 16, 0, nullptr, 256, true},
        {"alignment 0", 10, 0, 0, nullptr, 256, false},
        {"alignment 3", 10, 3, 0, nullptr, 256, false},
        {"alignment -1", 10, -1, 0, nullptr, 256, false},
        {"negative size", -1, 8, 0, nullptr, 256, false},
        {"security", 0, 0, 1, &plain, 256, true},
        {"security with unauthenticated participants", 0, 0, 1, &withPending, 256, true},
        {"no user data", 0, 0, 0, nullptr, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every round writes all four fields, so nothing of one case carries over to the next.
        property_.participantUserObjectSize = c.size;
        property_.participantUserObjectAlignment = c.alignment;
        property_.securityPluginsLoaded = c.securityLoaded;
        property_.participantUserDataMax = c.userDataMax;
        const int threads = entries("/proc/self/task");
        LogCapture log(PRESLog_setBitmaps);
        PRESParticipant *participant = create(c.security);
        if (!c.created) {
            EXPECT_EQ(participant, nullptr);
            // The refused rows all fail at the same point, where the total size comes out as -1.
            // There is no participant to destroy, hence the continue.
            EXPECT_EQ(log.count("unexpected participantTotalSize -1"), 1) << log.all();
            continue;
        }
        ASSERT_NE(participant, nullptr) << log.all();
        EXPECT_EQ(participant->state, PRES_PARTICIPANT_STATE_CREATED);
        EXPECT_EQ(participant->entityParticipant, participant);
        EXPECT_EQ(entries("/proc/self/task"), threads) << "a passive facade starts no thread";
        if (c.size == 0) {
            EXPECT_EQ(participant->userObject, nullptr);
        } else {
            const uintptr_t base = reinterpret_cast<uintptr_t>(participant);
            EXPECT_EQ(base % 16, 0u);
            // The user object shares the participant's block and starts at the next multiple of 16
            // after it. Were the participant 1000 bytes long, the offset would be (1000 + 15) / 16
            // * 16 = 1008.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(participant->userObject) - base,
                      (sizeof(PRESParticipant) + 15) / 16 * 16);
        }
        const bool security = c.securityLoaded != 0;
        EXPECT_EQ(participant->sampleHashPool != nullptr, security);
        EXPECT_EQ(hasTable("remoteParticipantSecurity"), security);
        // Compares the pointer with the one record that carries the flag, so security alone does
        // not bring this table.
        EXPECT_EQ(hasTable("remoteParticipantPendingAuthentication"), c.security == &withPending);
        EXPECT_EQ(participant->maxKeyRedistributionDelay.sec, security ? 60 : -1);
        // A maximum of 0 means neither a pool nor a buffer for user data.
        EXPECT_EQ(participant->userDataPool != nullptr, c.userDataMax > 0);
        EXPECT_EQ(participant->property.parameter.userDataQosPolicy.buffer != nullptr,
                  c.userDataMax > 0);
        // These tables exist in every accepted case, unlike the two security tables above.
        for (const char *table :
             {"string", "typeObject", "localType", "localTopic", "flowController",
              "contentFilteredTopic", "contentFilterType", "contentFilteredGroup", "topicType",
              "remoteParticipant", "ignoredEntity", "ignoredLocator", "topicSemaphore",
              "locatorRemoteParticipant"}) {
            EXPECT_TRUE(hasTable(table)) << table;
        }
        // Drops the calls recorded during creation, so the list below holds only what the teardown
        // did.
        plugins.clearCalls();
        destroy(participant);
        if (security) {
            // Only the two tokens go back here. The handles that DeleteStopsAtAFailedBufferReturn
            // puts into its record add two more calls there.
            EXPECT_EQ(plugins.slots(),
                      (std::vector<int>{PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN,
                                        PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_TOKEN}));
        }
        // The tables live in the fixture's database, not in the participant, and the next round
        // creates them again under the same names.
        EXPECT_FALSE(hasTable("string"));
    }
}

TEST_F(Participant, TeardownCallsTheConfigListener) {
    PRESParticipant *participant = create();
    ASSERT_NE(participant, nullptr);
    ConfigListener listener;
    participant->localParticipantConfigListener = &listener.record;
    EXPECT_EQ(PRESParticipant_preShutdown(participant, worker_), 1);
    // A repeated call succeeds but does not tell the listener again: its count stays at 1.
    EXPECT_EQ(PRESParticipant_preShutdown(participant, worker_), 1);
    EXPECT_EQ(listener.before.load(), 1);
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_preShutdownWakeup(participant, &failReason, worker_), 1);
    EXPECT_EQ(participant->state, PRES_PARTICIPANT_STATE_WOKEN);
    EXPECT_EQ(PRESParticipant_shutdown(participant, &failReason, worker_), 1);
    EXPECT_EQ(participant->state, PRES_PARTICIPANT_STATE_SHUT_DOWN);
    EXPECT_EQ(listener.after.load(), 1);
    EXPECT_EQ(PRESParticipant_delete(participant, &failReason, worker_), 1);
    // destroy() would have done this; the test takes the steps one by one to see each state, so it
    // cleans up itself.
    cleanup();
}

// A shutdown that finds a local topic fails, keeps the tables and still
// tells the listener; once the topic is destroyed the participant goes
// without leaving memory, threads or descriptors behind.
class ShutdownWithTopics : public prestest::ParticipantEntities {};

TEST_F(ShutdownWithTopics, RefusedWhileATopicRemains) {
    // A first cycle makes what the first use of a worker allocates for good.
    growListNodePools();
    destroy(create());
    // Measured after the first cycle but before start(), so that all the participant, its type and
    // its topic make has to be gone at the end.
    const int64_t blocks = liveBlocks();
    const int threads = entries("/proc/self/task");
    // entries() also counts "." and ".." and, for this directory, the descriptor it opened to read
    // it. Both readings include these, so they cancel out.
    const int descriptors = entries("/proc/self/fd");
    start();
    ConfigListener listener;
    participant_->localParticipantConfigListener = &listener.record;
    ASSERT_EQ(registerType("T", newPlugin(structType("S"))), 1);
    PRESTopic *topic = enabledTopic("A", "T");
    ASSERT_NE(topic, nullptr);
    REDAWeakReference remote{};
    // Adds a remote topic type beside the local topic. The refusal still speaks of 1 topic, so
    // only the local one holds up the shutdown.
    ASSERT_TRUE(
        PRESParticipant_addRemoteTopicType(participant_, nullptr, &remote, "B", "U", worker_));
    int failReason = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_shutdown(participant_, &failReason, worker_), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        EXPECT_EQ(log.count("has 1 topics on participant"), 1) << log.all();
        EXPECT_EQ(log.count("!delete unregisterAllTypes"), 1) << log.all();
    }
    // The listener hears of the end of the attempt even though the attempt failed.
    EXPECT_EQ(listener.after.load(), 1);
    EXPECT_NE(participant_->state, PRES_PARTICIPANT_STATE_SHUT_DOWN);
    // The refused shutdown must not have dropped any table, including those that have nothing to
    // do with the topic.
    for (const char *table : {"string", "typeObject", "localType", "localTopic", "flowController",
                              "contentFilteredTopic", "contentFilterType", "contentFilteredGroup",
                              "topicType", "remoteParticipant", "ignoredEntity", "ignoredLocator",
                              "topicSemaphore", "locatorRemoteParticipant"}) {
        EXPECT_TRUE(hasTable(table)) << table;
    }
    // The type and the topic stay usable, which is what lets the topic be destroyed in the
    // ordinary way below.
    EXPECT_NE(PRESParticipant_lookupTypePlugin(participant_, "T", worker_), nullptr);
    EXPECT_EQ(PRESTopic_isEnabled(topic), 1);

    ASSERT_EQ(destroyTopic(topic), 1);
    participant_->localParticipantConfigListener = nullptr;
    participant_->service = nullptr;
    destroy(participant_);
    // destroy() has deleted the participant, so the pointer must not be used again.
    participant_ = nullptr;
    // Waits up to about 2 seconds (2000 rounds of 1 ms) for the counts to settle and stops as soon
    // as both match. If they never do, the checks below report it.
    for (int i = 0; i < 2000 && (liveBlocks() != blocks || entries("/proc/self/task") != threads);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(liveBlocks(), blocks);
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_EQ(entries("/proc/self/fd"), descriptors);
}

// A private directory for the signature state file, removed at the end.
class StateDirectory {
  public:
    StateDirectory() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array. If it fails, path_ stays empty and the test checks for that.
        char pattern[] = "/tmp/pavoMatrixXXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path_ = pattern;
        }
    }
    // Removes the directory together with whatever the creations wrote into it, which a plain
    // rmdir would refuse to do.
    ~StateDirectory() { (void)prestest::run("rm -rf '" + path_ + "'"); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

constexpr const char *kStateFileKey =
    "dds.discovery_config.signature_validation_persistent_state_file";

// Creation fails at every step in turn, the session epoch's state file
// included: each time nothing is left behind.
TEST_F(Participant, FailureAtEveryStepLeaksNothing) {
    pavo::test::SecurityPlugins plugins;
    const PRESParticipantSecurityPlugins security = plugins.record();
    property_.securityPluginsLoaded = 1;
    const StateDirectory directory;
    // Without a directory the state file would become "/state" at the root of the file system, so
    // the test stops here.
    ASSERT_FALSE(directory.path().empty());
    const std::string stateFile = directory.path() + "/state";
    prestest::Properties properties;
    properties.add("dds.participant.zorvik_name", "matrix").add(kStateFileKey, stateFile.c_str());
    property_.parameter.propertyQosPolicy = properties.policy();
    // A first cycle makes what the first use of a worker or a log context
    // allocates for good.
    growListNodePools();
    destroy(create(&security));
    int failures = 0;
    std::vector<int64_t> tolerated;
    // One more allocation is let through each round. If a creation makes 300, step 301 leaves the
    // countdown at 1, the attempt is PastEnd and the loop ends; 2000 is only an upper bound.
    for (int64_t step = 1; step < 2000; ++step) {
        // Taken anew for each step, so that a leak is charged to the step that caused it.
        const int64_t blocks = liveBlocks();
        // Lets the failure report list only the blocks made during this step.
        const int64_t firstBlock = pavo::test::nextBlockId();
        const int threads = entries("/proc/self/task");
        const int descriptors = entries("/proc/self/fd");
        plugins.clearCalls();
        // Kept outside the capture's scope, so that a leak found later can still be shown with the
        // messages of its step.
        std::string lastLog;
        {
            LogCapture log(PRESLog_setBitmaps);
            const Attempt attempt = createFailingAt(step, &security);
            if (attempt == Attempt::PastEnd) {
                break;
            }
            if (attempt == Attempt::Created) {
                // An allocation the creation can do without (a log context,
                // a cache) is not a failure of a step.
                tolerated.push_back(step);
                continue;
            }
            ++failures;
            EXPECT_GE(log.lines().size(), 1u) << "step " << step << " failed without a message";
            lastLog = log.all("|");
        }
        // createFailingAt() cleans up only when it had a participant to destroy, so a failed
        // creation needs its own clean-up before the blocks are counted.
        cleanup();
        // Threads that earlier tests of this process stopped may still be
        // leaving, holding a block for a moment: give them time.
        for (int i = 0;
             i < 2000 && (liveBlocks() != blocks || entries("/proc/self/task") != threads); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(liveBlocks(), blocks)
            << "step " << step << " " << lastLog << "blocks made since:\n"
            << pavo::test::blocksSince(firstBlock);
        EXPECT_EQ(entries("/proc/self/task"), threads) << "step " << step;
        EXPECT_EQ(entries("/proc/self/fd"), descriptors) << "step " << step;
        // Stops at the first step that goes wrong instead of repeating the same report for the
        // steps after it.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    // Guards against a loop that ended early and so proved nothing.
    EXPECT_GT(failures, 20);
    // Step 27 fails on a state file it cannot open: nothing is left either.
    {
        prestest::Properties unopenable;
        // The directory itself is named as the state file, and a directory cannot be opened for
        // writing. No allocation fails here, so the clean-up path is reached by an ordinary error.
        unopenable.add("dds.participant.zorvik_name", "matrix")
            .add(kStateFileKey, directory.path().c_str());
        property_.parameter.propertyQosPolicy = unopenable.policy();
        const int64_t blocks = liveBlocks();
        const int threads = entries("/proc/self/task");
        const int descriptors = entries("/proc/self/fd");
        {
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_EQ(create(&security), nullptr);
            EXPECT_EQ(log.count("!init signature epoch"), 1) << log.all("\n");
        }
        cleanup();
        EXPECT_EQ(liveBlocks(), blocks);
        EXPECT_EQ(entries("/proc/self/task"), threads);
        EXPECT_EQ(entries("/proc/self/fd"), descriptors);
        // unopenable ends with this block, so property_ goes back to the policy of the properties
        // that live on.
        property_.parameter.propertyQosPolicy = properties.policy();
    }
    // The failed facades left no table of their network sender and receiver.
    for (const char *name :
         {MOX_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, MOX_NETIO_SENDER_DESTINATION_TABLE_NAME,
          MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
          MOX_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME}) {
        EXPECT_FALSE(hasTable(name)) << name;
    }
    // No expectation limits the tolerated steps, so their number goes into the test report where a
    // change can be seen.
    RecordProperty("toleratedSteps", static_cast<int>(tolerated.size()));
}

// Enabling with authentication fails at every step in turn, the identity
// event thread's included: the participant stays created, a second enable
// succeeds, and its teardown leaves nothing behind.
TEST_F(Participant, EnableFailureAtEveryStepLeaksNothing) {
    pavo::test::SecurityPlugins plugins; // validates identity status: the thread starts
    const PRESParticipantSecurityPlugins security = plugins.record();
    property_.securityPluginsLoaded = 1;
    // A first enabled cycle makes what a first thread start makes for good.
    growListNodePools();
    PRESParticipant *first = create(&security);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(PRESParticipant_enable(first, nullptr, nullptr, nullptr, nullptr, nullptr, worker_),
              1);
    destroy(first);
    int failures = 0;
    for (int64_t step = 1; step < 500; ++step) {
        // Measured before the creation, so one round covers the creation, the failed enable, the
        // second one and the teardown.
        const int64_t blocks = liveBlocks();
        const int threads = entries("/proc/self/task");
        const int descriptors = entries("/proc/self/fd");
        PRESParticipant *participant = create(&security);
        ASSERT_NE(participant, nullptr);
        int enabled = 0;
        bool injected = false;
        {
            LogCapture log(PRESLog_setBitmaps);
            // Armed only after the participant exists, so the countdown runs over the allocations
            // of the enable alone.
            MOXOsapiHeap_setFailureCountdownI(step);
            enabled = PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, worker_);
            // Read before the countdown is switched off: 0 means the chosen allocation was
            // reached, anything else that the enable made fewer.
            injected = MOXOsapiHeap_getFailureCountdownI() == 0;
            MOXOsapiHeap_setFailureCountdownI(0);
            if (!enabled) {
                ++failures;
                EXPECT_GE(log.lines().size(), 1u) << "step " << step << " failed silently";
                EXPECT_EQ(participant->state, PRES_PARTICIPANT_STATE_CREATED) << "step " << step;
                // The countdown is off by now, so this attempt succeeds only if the failed one
                // left the participant fit to be enabled.
                EXPECT_EQ(PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, worker_),
                          1)
                    << "step " << step << " " << log.all("|");
            }
        }
        // Holds on either path, whether the first enable did without the allocation or the second
        // one made up for it.
        EXPECT_NE(participant->identityEventThread, nullptr) << "step " << step;
        destroy(participant);
        for (int i = 0;
             i < 2000 && (liveBlocks() != blocks || entries("/proc/self/task") != threads); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(liveBlocks(), blocks) << "step " << step;
        EXPECT_EQ(entries("/proc/self/task"), threads) << "step " << step;
        EXPECT_EQ(entries("/proc/self/fd"), descriptors) << "step " << step;
        // An enable that succeeds with the countdown still running has passed its last allocation,
        // so there are no more steps. One that succeeds although the allocation failed goes on to
        // the next step.
        if (::testing::Test::HasFailure() || (enabled && !injected)) {
            break;
        }
    }
    EXPECT_GT(failures, 2);
}

// The purge listener's creation failing is a failure of its own step: some
// allocation of the creation is the listener's.
TEST_F(Participant, PurgeListenerFailure) {
    bool seen = false;
    // Looks for the one step that hits the listener. If the creation runs out of allocations
    // first, seen stays false and the last check fails.
    for (int step = 1; step < 400 && !seen; ++step) {
        LogCapture log(PRESLog_setBitmaps);
        const Attempt attempt = createFailingAt(step);
        if (attempt == Attempt::PastEnd) {
            break;
        }
        if (attempt == Attempt::Created) {
            // destroy() has already cleaned up in this case; only a failed creation needs the
            // clean-up at the end of the loop.
            continue;
        }
        seen = log.count("!create participant liveliness check listener") == 1;
        if (seen) {
            // Both messages must come from the same failed creation, as one log capture covers
            // exactly one attempt.
            EXPECT_EQ(log.count("!create remote participant purge listener"), 1) << log.all();
        }
        cleanup();
    }
    EXPECT_TRUE(seen);
}

// The names of the process's threads.
std::set<std::string> lifecycleThreadNames() {
    // Threads with the same name count once, so the set tells which names are present, not how
    // many threads there are.
    std::set<std::string> names;
    if (DIR *d = opendir("/proc/self/task"); d != nullptr) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            // A thread may end between the directory read and this one. Its file then gives no
            // line, and the thread is left out.
            if (std::getline(comm, name)) {
                names.insert(name);
            }
        }
        closedir(d);
    }
    return names;
}

// A threaded facade over a database whose clean-up runs at once when woken.
// Its threads are gone after the wake-up; the second of two create-delete
// cycles leaves nothing behind.
TEST_F(Participant, ThreadedFacadeCycle) {
    // The wake-up is a plain function pointer, so its lambda cannot capture and reaches these
    // through statics. They are assigned apart from their definition because a static's
    // initialiser runs only once per process.
    static REDADatabase *database = nullptr;
    static REDAWorker *worker = nullptr;
    database = env_.database();
    worker = worker_;
    MOXEventTimer timer{};
    timer.wakeup = [](MOXEventTimer *) -> int {
        return REDADatabase_cleanup(database, nullptr, worker);
    };
    MOXEventActiveDatabase active{};
    active.database = database;
    active.timer = &timer;
    property_.passiveFacade = 0;
    // The second part of an NTP time counts in units of 1/2^32 second, so 4294967 is about 1 ms.
    property_.facadeProperty.shutdownPollPeriod = MOXNtpTime{0, 4294967};
    int64_t blocks = 0;
    int descriptors = 0;
    growListNodePools();
    for (int cycle = 0; cycle < 2; ++cycle) {
        const int threads = entries("/proc/self/task");
        const std::set<std::string> names = lifecycleThreadNames();
        // Set again in each cycle, so the checks after the loop compare with the start of the
        // second. What the first cycle allocates for good is then already included.
        blocks = liveBlocks();
        descriptors = entries("/proc/self/fd");
        // Calls the constructor function directly because create() always passes the fixture's
        // plain database, while this participant needs the active one.
        PRESParticipant *participant = PRESParticipant_new(
            &guid_, configurator_, env_.factory(), &active, clock_.clock(), nullptr,
            participantArea_, topicArea_, recordArea_, nullptr, nullptr, &property_, nullptr, 0,
            nullptr, nullptr, nullptr, nullptr, worker_);
        ASSERT_NE(participant, nullptr);
        EXPECT_GT(entries("/proc/self/task"), threads);
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_preShutdown(participant, worker_), 1);
        EXPECT_EQ(PRESParticipant_preShutdownWakeup(participant, &failReason, worker_), 1);
        // A thread may still be on its way out after it said it stopped.
        std::set<std::string> left = lifecycleThreadNames();
        // Waits up to 2 seconds (200 rounds of 10 ms). std::includes needs sorted ranges, which
        // the sets give, and is true once no name is left that was not there before the creation.
        for (int i = 0;
             i < 200 && !std::includes(names.begin(), names.end(), left.begin(), left.end()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = lifecycleThreadNames();
        }
        EXPECT_TRUE(std::includes(names.begin(), names.end(), left.begin(), left.end()))
            << "the facade's threads are gone";
        EXPECT_EQ(PRESParticipant_shutdown(participant, &failReason, worker_), 1);
        EXPECT_EQ(PRESParticipant_delete(participant, &failReason, worker_), 1);
        cleanup();
    }
    EXPECT_EQ(liveBlocks(), blocks);
    EXPECT_EQ(entries("/proc/self/fd"), descriptors);
}

// The bulk operations reach the pub/sub service through its slots 30 and
// 46; clean-up only while enabled.
TEST_F(Participant, ServiceSlots) {
    PRESParticipant *participant = create();
    ASSERT_NE(participant, nullptr);
    pavo::test::ServiceDouble service;
    participant->service = &service.record;
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_destroyAllEntities(participant, &failReason, worker_), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    service.destroyAllEntitiesResult = 0;
    service.destroyAllEntitiesFailReason = PRES_RETURN_PRECONDITION_NOT_MET;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_destroyAllEntities(participant, &failReason, worker_), 0);
        // The service's own reason reaches the caller unchanged, not replaced by a general error.
        EXPECT_EQ(failReason, PRES_RETURN_PRECONDITION_NOT_MET);
        EXPECT_EQ(log.count("!delete service entities"), 1) << log.all();
    }
    // Both calls reached the service, the successful one and the refused one.
    EXPECT_EQ(service.destroyAllEntitiesCalls.load(), 2);
    // Succeeds with no flow controller to destroy, so an empty table is not an error.
    EXPECT_EQ(PRESParticipant_destroyCustomFlowControllers(participant, &failReason, worker_), 1);
    PRESParticipant_cleanup(participant, worker_);
    EXPECT_EQ(service.cleanupCalls.load(), 0) << "not enabled";
    // Set by hand, so the clean-up's condition is tested without the work of a real enable.
    participant->state = PRES_PARTICIPANT_STATE_ENABLED;
    PRESParticipant_cleanup(participant, worker_);
    EXPECT_EQ(service.cleanupCalls.load(), 1);
    // Detached so that the teardown runs without calling the double.
    participant->service = nullptr;
    destroy(participant);
}

// Once enabled, a change is told to the config listener and the unmatched
// remote participants are removed; a new name is refused.
TEST_F(Participant, SetPropertyWhileEnabled) {
    property_.maxPartitionCumulativeCharacters = 256;
    PRESParticipant *participant = create();
    ASSERT_NE(participant, nullptr);
    pavo::test::RecordingService service;
    service.record()->participant = participant;
    participant->service = service.record();
    pavo::test::ConfigListenerDouble listener;
    participant->localParticipantConfigListener = &listener.record;
    // A remote participant without partitions, which a local list with a
    // partition no longer matches.
    {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant->cursors.remoteParticipant[0], &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        // Written straight into the table, so no discovery is needed. The value-initialised rw
        // stands for a participant with no partitions.
        const PRESRemoteParticipantKey key{1, 2, 3};
        PRESRemoteParticipantRW rw{};
        EXPECT_TRUE(REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, nullptr, &key,
                                                      nullptr, &rw, participant->exclusiveArea));
        REDACursor_finish(cursor);
    }
    const auto remoteCount = [&] {
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant->cursors.remoteParticipant[0], &cursor, nullptr, worker_));
        // -1 marks a cursor that could not be had; it matches neither the 1 nor the 0 the test
        // expects.
        const int n = cursor != nullptr ? REDACursor_getTableRecordCountFnc(cursor) : -1;
        REDACursor_finish(cursor);
        return n;
    };
    ASSERT_EQ(remoteCount(), 1);
    participant->state = PRES_PARTICIPANT_STATE_ENABLED;
    unsigned char userData[2] = {7, 8};
    PRESParticipantProperty changed = property_;
    changed.parameter.userDataQosPolicy = {2, 2, userData};
    char partition[] = "A";
    // sizeof includes the terminator, so the one-letter partition gives a length of 2.
    changed.parameter.partitionQosPolicy = {sizeof(partition), 1, partition};
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_setProperty(participant, &failReason, &changed, worker_), 1);
    // Two policies changed in one call make one notification.
    EXPECT_EQ(listener.propertyChanged.load(), 1);
    cleanup();
    EXPECT_EQ(remoteCount(), 0) << "the unmatched remote participant is removed";
    char name[PRES_ENTITY_NAME_BUFFER_SIZE] = "late";
    // changed still holds the values accepted above, so the name is the only new difference and
    // the refusal must be due to it.
    changed.parameter.participantName.name = name;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_setProperty(participant, &failReason, &changed, worker_), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count("!modify immutable property of Participant"), 1) << log.all();
    }
    participant->localParticipantConfigListener = nullptr;
    participant->service = nullptr;
    destroy(participant);
}

// The stored property holds its own copy of the receiver's port text: the
// caller may free its text once the participant is made, and an equal text
// in another property compares equal.
TEST_F(Participant, TheStoredPropertyOwnsItsTrackedPorts) {
    char *ports = nullptr;
    // 9 is the length of "7400,7410" without its terminator.
    ASSERT_TRUE(MOXOsapiHeap_allocateString(&ports, 9));
    std::strcpy(ports, "7400,7410");
    property_.facadeProperty.receiverProperty.trackedPorts = ports;
    PRESParticipant *participant = create(nullptr);
    // The text is freed below, so the fixture's property must not keep pointing at it.
    property_.facadeProperty.receiverProperty.trackedPorts = nullptr;
    ASSERT_NE(participant, nullptr);
    const char *stored = participant->property.facadeProperty.receiverProperty.trackedPorts;
    EXPECT_NE(stored, ports);
    // Overwritten before it is freed: if the participant shared the text, the comparison below
    // would read the x characters, not a leftover of the right value.
    std::memset(ports, 'x', 9);
    MOXOsapiHeap_freeString(ports);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored, "7400,7410");
    // Copies the pointers along with the values, so this differs from the stored property only in
    // where the port text lies. The 0 below shows that the text is compared and not its address.
    PRESParticipantProperty same = participant->property;
    char text[] = "7400,7410";
    same.facadeProperty.receiverProperty.trackedPorts = text;
    EXPECT_EQ(PRESParticipant_compareImmutableProperty(participant, &same), 0);
    char other[] = "7400";
    same.facadeProperty.receiverProperty.trackedPorts = other;
    EXPECT_NE(PRESParticipant_compareImmutableProperty(participant, &same), 0);
    destroy(participant);
}

// A buffer that cannot go back fails the deletion at once: nothing after it
// is released. Once it can go back, a second call finishes the deletion:
// the tokens go back, permissions first, and the participant's own crypto
// and identity handles are finalized.
TEST_F(Participant, DeleteStopsAtAFailedBufferReturn) {
    pavo::test::SecurityPlugins plugins;
    PRESParticipantSecurityPlugins security = plugins.record();
    // Only the addresses matter: they let the calls at the end be matched to the handles given
    // here.
    int cryptoHandle = 0, identityHandle = 0;
    security.pluginWords[0] = &cryptoHandle;
    security.pluginWords[1] = &identityHandle;
    property_.securityPluginsLoaded = 1;
    PRESParticipant *participant = create(&security);
    ASSERT_NE(participant, nullptr);
    REDAFastBufferPool *pool = participant->transportInfoPool;
    void *buffer = participant->property.parameter.transportInfoSeq.buffer;
    // Without a buffer there would be nothing to return and the deletion would not fail.
    ASSERT_NE(buffer, nullptr);
    // Taking the pool away makes the return of the buffer fail. The pointer is saved in pool, so
    // the same buffer can go back later.
    participant->transportInfoPool = nullptr;
    plugins.clearCalls();
    int failReason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipant_preShutdown(participant, worker_), 1);
    EXPECT_EQ(PRESParticipant_preShutdownWakeup(participant, &failReason, worker_), 1);
    EXPECT_EQ(PRESParticipant_shutdown(participant, &failReason, worker_), 1);
    EXPECT_EQ(PRESParticipant_delete(participant, &failReason, worker_), 0);
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
    EXPECT_EQ(log.count("!return buffer for Participant"), 1) << log.all();
    EXPECT_TRUE(plugins.slots().empty()) << "nothing after the failed return ran";
    EXPECT_NE(participant->sampleHashPool, nullptr) << "the pools are still there";
    participant->transportInfoPool = pool;
    // Called again without repeating the shutdown: the failed deletion left the participant valid,
    // and this call takes up the rest.
    EXPECT_EQ(PRESParticipant_delete(participant, &failReason, worker_), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    // The own crypto handle is unregistered and the identity handle returned
    // as a remote participant's would be.
    EXPECT_EQ(plugins.slots(),
              (std::vector<int>{PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN,
                                PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_TOKEN,
                                PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_REMOTE_PARTICIPANT,
                                PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE}));
    const auto calls = plugins.calls();
    ASSERT_EQ(calls.size(), 4u);
    // The calls are in the order of the slots above, so index 2 is the unregistering and 3 the
    // return of the identity handle. Each must carry the handle this participant was given.
    EXPECT_EQ(calls[2].args[0], pavo::test::securityWord(&cryptoHandle));
    EXPECT_EQ(calls[3].args[0], pavo::test::securityWord(&identityHandle));
    cleanup();
}

} // namespace
