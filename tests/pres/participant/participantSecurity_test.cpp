// The participant's session nonce and epoch with its state file, enabling
// with and without authentication and the identity event thread, its
// listeners, its security state, its timed events fired by hand on a
// passive facade under a mock clock, its discovery data and snapshot, and
// the inconsistent-topic status of its topics.
#include <gtest/gtest.h>

#include "participant/RemoteParticipantI.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commend/commend_passiveFacade.h"
#include "osapi/osapi_hash.h"
#include "participantSecurityFixture.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "support/hex.h"
#include "support/logCapture.h"
#include "support/participantDoubles.h"
#include "support/securityPlugins.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::SecurityCall;
using pavo::test::SecurityPlugins;
using prestest::Properties;
using prestest::run;
using prestest::Security;

// The two properties work as a pair. With both set, creation opens the state file and keeps an
// epoch in it; with the file key alone no file is opened and the epoch stays 0.
constexpr const char *kNameKey = "dds.participant.zorvik_name";
constexpr const char *kFileKey = "dds.discovery_config.signature_validation_persistent_state_file";

// The 64-bit value of the state file as od prints it.
std::string stateFileValue(const std::string &path) {
    // od reads the file as one unsigned eight-byte number in the host's byte order, the same order
    // in which a uint64_t is written by fwrite. tr and sed strip od's padding and run() strips the
    // newline, so a stored 42 comes back as exactly "42" and can be compared as text.
    return run("od -An -t u8 '" + path + "' | tr -s ' ' | sed 's/^ //'");
}

// The names come from the comm entry of each task of this process. They form a set, so two threads
// of the same name count once: comparing two results shows which names appeared or went, not how
// many threads there are.
std::set<std::string> threadNames() {
    std::set<std::string> names;
    if (DIR *d = opendir("/proc/self/task"); d != nullptr) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            // A thread may end between the directory listing and this read. Its comm file then
            // cannot be read and the thread is simply left out.
            if (std::getline(comm, name)) {
                names.insert(name);
            }
        }
        closedir(d);
    }
    return names;
}

// ---- nonce and epoch ----

TEST_F(Security, EpochStateFileGrowsAcrossRuns) {
    const std::string file = path("state");
    {
        // The file holds nothing but the raw eight bytes of the epoch, so the test can play an
        // earlier run by writing 41 itself.
        std::FILE *f = std::fopen(file.c_str(), "wb");
        const uint64_t stored = 41;
        ASSERT_EQ(std::fwrite(&stored, sizeof(stored), 1, f), 1u);
        std::fclose(f);
    }
    Properties properties;
    properties.add(kNameKey, "cloud-one").add(kFileKey, file.c_str());
    // The policy is a view over the storage inside the Properties object, so that object has to be
    // alive when start() creates the participant from property_.
    property_.parameter.propertyQosPolicy = properties.policy();
    start();
    // Creation itself takes one step: it reads 41, moves to 42 and stores that before anyone asks
    // for an increase. A run therefore does not start at the epoch the last one ended with. The
    // explicit increase below then gives 43 and the file follows at once.
    EXPECT_EQ(participant_->sessionEpoch, 42u);
    EXPECT_EQ(stateFileValue(file), "42");
    EXPECT_EQ(PRESParticipant_increaseSessionEpoch(participant_), 43u);
    EXPECT_EQ(stateFileValue(file), "43");
    // The nonce is the name's MD5, its first four bytes little-endian.
    const std::string expected =
        run("python3 -c \"import hashlib;print(int.from_bytes(hashlib.md5(b'cloud-one')."
            "digest()[:4],'little',signed=True))\"");
    // The expected value is worked out apart from the library. It has to be read as signed,
    // because a digest whose fourth byte is 0x80 or more makes the 32-bit nonce negative, and the
    // two are compared as decimal text.
    EXPECT_EQ(std::to_string(PRESParticipant_getSessionNonce(participant_)), expected);
    stop();
    // An empty file starts from the clock's RTPS time.
    const std::string empty = path("empty");
    // Opening for writing and closing at once leaves a file that exists with zero bytes, which is
    // a different case from the missing file tried at the end of this test.
    std::fclose(std::fopen(empty.c_str(), "wb"));
    Properties second;
    second.add(kNameKey, "cloud-one").add(kFileKey, empty.c_str());
    property_.parameter.propertyQosPolicy = second.policy();
    start();
    const MOXNtpTime now = clock_.now();
    // Seconds fill the upper 32 bits and the fraction the lower 32. With sec 5 and frac 0 this is
    // 5 * 2^32 = 21474836480, and the epoch after creation is 21474836481. The mock clock is not
    // advanced between start() and this read, so both see the same time.
    const uint64_t fromClock = (static_cast<uint64_t>(now.sec) << 32) | now.frac;
    EXPECT_EQ(participant_->sessionEpoch, fromClock + 1);
    EXPECT_EQ(stateFileValue(empty), std::to_string(fromClock + 1));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    stop();
    // A file made here is private.
    const std::string fresh = path("fresh");
    Properties third;
    third.add(kNameKey, "n").add(kFileKey, fresh.c_str());
    property_.parameter.propertyQosPolicy = third.policy();
    start();
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // The mask 077 keeps the permission bits of the group and of others. A mode of 0600 gives 0
    // here, while 0644 would give 044 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(Security, WithoutTheNameNoFileIsOpened) {
    const std::string file = path("never");
    Properties properties;
    properties.add(kFileKey, file.c_str());
    property_.parameter.propertyQosPolicy = properties.policy();
    start();
    EXPECT_EQ(participant_->signatureStateFile, nullptr);
    // The file was absent before, so this also shows that it was not created and then left empty.
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    // Without a name there is nothing to digest, so only the lower bound of the nonce can be
    // checked, not its value.
    EXPECT_GE(PRESParticipant_getSessionNonce(participant_), 1);
    EXPECT_EQ(participant_->sessionEpoch, 0u);
}

TEST_F(Security, ALinkAtTheStateFilePathFailsCreation) {
    // The target is a real file that can be written, so an open that followed the link would
    // succeed. The failure can only come from the link itself.
    const std::string target = path("target");
    const std::string link = path("link");
    std::fclose(std::fopen(target.c_str(), "wb"));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Properties properties;
    properties.add(kNameKey, "n").add(kFileKey, link.c_str());
    property_.parameter.propertyQosPolicy = properties.policy();
    LogCapture log(PRESLog_setBitmaps);
    // Failing to open the file fails the whole creation; it does not fall back to running without
    // a stored epoch. Two messages are expected, one for the open and one for the step that needed
    // it.
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(log.count("FAILED TO OPEN FILE"), 1) << log.all();
    EXPECT_EQ(log.count("!init signature epoch"), 1) << log.all();
    cleanup();
}

TEST_F(Security, ConcurrentIncreasesGetDistinctEpochs) {
    const std::string file = path("state");
    Properties properties;
    properties.add(kNameKey, "n").add(kFileKey, file.c_str());
    property_.parameter.propertyQosPolicy = properties.policy();
    start();
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    // Each thread appends to its own vector, so the results need no lock and the only thing the
    // threads contend for is the epoch.
    std::vector<uint64_t> seen[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread's index is captured by value because the loop changes t while earlier threads
        // are already running. Everything else is shared by reference and outlives the joins
        // below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                seen[t].push_back(PRESParticipant_increaseSessionEpoch(participant_));
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::set<uint64_t> all;
    for (const auto &s : seen) {
        all.insert(s.begin(), s.end());
    }
    // If two threads read the same epoch before either stored its own, both would return the same
    // number and the set would hold fewer than 4 * 200 = 800 values.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    // The set is ordered, so its last element is the largest epoch handed out. The file must hold
    // that one: if the writes could pass each other after the numbers were given, a lower epoch
    // could be written last and the next run would repeat numbers.
    EXPECT_EQ(stateFileValue(file), std::to_string(*all.rbegin()));
}

// ---- enabling ----

TEST_F(Security, EnableWithoutAuthentication) {
    plugins_.clearCalls();
    property_.parameter.builtinEndpointMask = 0x0000000F;
    start();
    // The names are taken after creation and before enabling, so the comparison below covers only
    // threads that enabling itself would start.
    const std::set<std::string> before = threadNames();
    // 7 is neither answer the call gives, so the checks show that enable writes the output both
    // times: 1 on the first enable and 0 on a repeated one.
    int32_t autoenable = 7;
    EXPECT_EQ(enable(&autoenable), 1);
    EXPECT_EQ(autoenable, 1);
    EXPECT_EQ(participant_->property.parameter.builtinEndpointMask, 0x0000000Fu);
    EXPECT_EQ(participant_->identityEventThread, nullptr);
    EXPECT_EQ(participant_->state, PRES_PARTICIPANT_STATE_ENABLED);
    EXPECT_EQ(threadNames(), before);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES), 0)
        << "nothing is cached";
    // A second enable does nothing and says so with 1.
    autoenable = 7;
    EXPECT_EQ(enable(&autoenable), 1);
    // Both calls return 1, so this output is what tells a caller whether it was the one that
    // enabled the participant and has its entities to enable as well.
    EXPECT_EQ(autoenable, 0);
}

TEST_F(Security, EnableWithAuthenticationCachesTheSecureEndpoints) {
    std::vector<uint32_t> asked;
    // The endpoint-attributes slot answers for each cached row; the
    // entity id is its fifth argument after the participant.
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
                        [&asked](const SecurityCall &call) {
                            asked.push_back(static_cast<uint32_t>(call.args[4]));
                            return 1;
                        });
    // Bit 0 of the vendor mask is set in both cases and gives ten cached rows. Bit 1 adds the two
    // endpoint bits 0x30 and four more rows, hence 14 against 10.
    const struct {
        uint32_t vendorMask;
        uint32_t added;
        size_t rows;
    } cases[] = {{0x3, 0x03C00030u, 14}, {0x1, 0x03C00000u, 10}};
    for (const auto &c : cases) {
        // The handler stays installed over both rounds and appends to the same vector, so the rows
        // of the first round have to go before the second is counted.
        asked.clear();
        property_.parameter.builtinEndpointMask = 0x1;
        property_.additionalVendorBuiltinEndpoints = c.vendorMask;
        startSecure();
        EXPECT_EQ(enable(), 1);
        // The secure endpoints are added to the mask the user gave, which stays: 0x1 with
        // 0x03C00030 becomes 0x03C00031.
        EXPECT_EQ(participant_->property.parameter.builtinEndpointMask, 0x1u | c.added);
        EXPECT_EQ(asked.size(), c.rows);
        EXPECT_NE(participant_->identityEventThread, nullptr) << "validation is supported";
        stop();
    }
}

TEST_F(Security, ShmemCompatibilityAndABadBoolean) {
    const struct {
        const char *version;
        const char *key;
        int enabled;
        int flag;
    } cases[] = {
        {"5.3.0.0", nullptr, 1, 1},
        {"5.3.0.0", "false", 1, 0},
        {nullptr, nullptr, 1, 0},
        {nullptr, "maybe", 0, 0},
    };
    for (const auto &c : cases) {
        Properties properties;
        if (c.version != nullptr) {
            properties.add("dds.transport.minimum_compatibility_version", c.version);
        }
        if (c.key != nullptr) {
            properties.add("dds.transport.use_530_shmem_locator_matching", c.key);
        }
        property_.parameter.propertyQosPolicy = properties.policy();
        start();
        // The length is taken after creation, so the later comparison shows that working out the
        // flag during enabling leaves no extra property behind in the participant's list.
        const uint32_t count = participant_->property.parameter.propertyQosPolicy.properties.length;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enable(), c.enabled) << log.all();
        if (c.enabled) {
            EXPECT_EQ(participant_->property.use530ShmemLocatorMatching, c.flag);
            EXPECT_EQ(participant_->property.parameter.propertyQosPolicy.properties.length, count);
        } else {
            // A failed enable leaves the participant in its created state, not halfway to enabled.
            EXPECT_EQ(participant_->state, PRES_PARTICIPANT_STATE_CREATED);
        }
        stop();
    }
}

TEST_F(Security, PurgeListenerOnlyWhenAsked) {
    property_.parameter.remoteParticipantPurgeKind = 0;
    start();
    EXPECT_EQ(enable(), 1);
    EXPECT_EQ(participant_->remoteParticipantPurgeListener->isStarted, 0);
    // The purge kind is set in property_, which the participant is created from, so each value
    // needs a participant of its own.
    stop();
    property_.parameter.remoteParticipantPurgeKind = 1;
    start();
    EXPECT_EQ(enable(), 1);
    EXPECT_EQ(participant_->remoteParticipantPurgeListener->isStarted, 1);
}

// Enable-all enables every topic and the service; a topic that fails does
// not stop the others or the service, and the call then fails.
TEST_F(Security, EnableAllEntitiesGoesOnAfterAFailedTopic) {
    start();
    auto &type = newPlugin(structType("T"));
    ASSERT_EQ(registerType("T", type), 1);
    PRESTopic *a = createTopic("a", "T");
    PRESTopic *b = createTopic("b", "T");
    PRESTopic *c = createTopic("c", "T");
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    // The lambda captures nothing, so the plus sign can turn it into a plain function pointer for
    // the table. Its parameters have to match what the caller of this slot passes, because the
    // cast hides any difference from the compiler.
    service_.record()->operations[PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES] =
        reinterpret_cast<PRESServiceOperation>(+[](PRESService *s, int *, REDAWorker *w) {
            return static_cast<int>(pavo::test::RecordingService::record(
                PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES, s, {}, w));
        });
    // The pair of "b" already names another local topic: its enabling fails.
    REDAWeakReference topicName{};
    REDAWeakReference typeName{};
    REDAWeakReference pair{};
    // Creating topic "b" has already registered both strings, so looking them up is enough here
    // and gives the references that the pair is keyed by.
    ASSERT_EQ(PRESParticipant_lookupStringWeakReference(participant_, &topicName, "b", worker_), 1);
    ASSERT_EQ(PRESParticipant_lookupStringWeakReference(participant_, &typeName, "T", worker_), 1);
    // This binds the pair ("b", "T") to topic c. When b is enabled it wants the same pair for
    // itself, finds another topic's reference there and fails, while a and c use other pairs and
    // are not touched.
    ASSERT_EQ(PRESParticipant_assertTopicTypeWeakReference(participant_, nullptr, &pair, nullptr,
                                                           &topicName, &typeName, &c->selfWR,
                                                           worker_),
              1);
    int failReason = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_enableAllEntities(participant_, &failReason, worker_), 0);
        EXPECT_EQ(log.count("!enable localTopic"), 1) << log.all("\n");
    }
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
    EXPECT_EQ(a->state, PRES_TOPIC_STATE_ENABLED);
    EXPECT_EQ(b->state, PRES_TOPIC_STATE_CREATED);
    EXPECT_EQ(c->state, PRES_TOPIC_STATE_ENABLED);
    // The service is enabled although a topic failed before it; the failure is kept and returned
    // only at the end.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES), 1);
    // Once the pair is free every topic is enabled.
    ASSERT_EQ(PRESParticipant_removeTopicTypeWeakReference(participant_, &pair, worker_), 1);
    // a and c are already enabled by now. The call still succeeds, so meeting an enabled topic
    // does not count as a failure.
    EXPECT_EQ(PRESParticipant_enableAllEntities(participant_, &failReason, worker_), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(b->state, PRES_TOPIC_STATE_ENABLED);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES), 2);
    // The service's failure is the call's.
    service_.record()->operations[PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES] =
        reinterpret_cast<PRESServiceOperation>(+[](PRESService *, int *reason, REDAWorker *) {
            *reason = PRES_RETURN_OUT_OF_RESOURCES;
            // The operation reports its failure in two ways, the 0 and the reason it wrote, and
            // both have to arrive at the caller.
            return 0;
        });
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipant_enableAllEntities(participant_, &failReason, worker_), 0);
    // The service's own reason is passed on as it is. The failed topic above gave the general
    // PRES_RETURN_ERROR instead.
    EXPECT_EQ(failReason, PRES_RETURN_OUT_OF_RESOURCES);
    EXPECT_EQ(log.count("!enable service"), 1) << log.all("\n");
}

// The identity event thread shows while enabled and is gone after wake-up;
// an enabled participant with it and a state file leaves nothing behind.
TEST_F(Security, IdentityEventThreadLivesFromEnableToWakeup) {
    // Only the first five of these seven letters appear in the thread's name: "kVo" + "abcde" +
    // "####" + "SEC" is 15 characters, the longest thread name Linux keeps. The longer name here
    // covers the cut.
    std::strcpy(property_.facadeProperty.participantName, "abcdefg");
    const std::string file = path("state");
    Properties properties;
    properties.add(kNameKey, "n").add(kFileKey, file.c_str());
    // A first cycle makes what a first use allocates for good.
    growListNodePools();
    startSecure(&properties);
    ASSERT_EQ(enable(), 1);
    stop();
    // The counts are taken only after one whole cycle. What the first use allocates and keeps is
    // then part of the baseline and does not look like a leak of the second cycle.
    const int64_t blocks = prestest::liveBlocks();
    // The state file keeps a descriptor while the participant lives, so a missing close would show
    // as one entry more at the end.
    const int descriptors = prestest::entries("/proc/self/fd");
    const std::set<std::string> before = threadNames();
    startSecure(&properties);
    ASSERT_EQ(enable(), 1);
    EXPECT_EQ(threadNames().count("kVoabcde####SEC"), 1u);
    int failReason = 0;
    // Shutdown is taken apart into its steps here, because the thread has to be seen leaving after
    // the wake-up and before shutdown and deletion. The order must stay: pre-shutdown, wake-up,
    // shutdown, then the channel, which has to go before the participant it gives samples back to,
    // and the participant last.
    EXPECT_EQ(PRESParticipant_preShutdown(participant_, worker_), 1);
    EXPECT_EQ(PRESParticipant_preShutdownWakeup(participant_, &failReason, worker_), 1);
    std::set<std::string> left = threadNames();
    // The wake-up only tells the thread to end, and its task entry goes a little later. The loop
    // waits for that in steps of 10 ms, at most 200 * 10 ms = 2 s, and stops as soon as the name
    // is gone.
    for (int i = 0; i < 200 && left.count("kVoabcde####SEC") != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = threadNames();
    }
    EXPECT_EQ(left.count("kVoabcde####SEC"), 0u);
    EXPECT_EQ(PRESParticipant_shutdown(participant_, &failReason, worker_), 1);
    closeChannel();
    EXPECT_EQ(PRESParticipant_delete(participant_, &failReason, worker_), 1);
    // The participant was deleted by hand, so the fixture's pointer is cleared before anything
    // later can use it.
    participant_ = nullptr;
    cleanup();
    EXPECT_EQ(prestest::liveBlocks(), blocks);
    EXPECT_EQ(prestest::entries("/proc/self/fd"), descriptors);
    EXPECT_EQ(threadNames(), before);
}

// ---- listeners ----

struct ListenerCounts {
    // The listener callbacks are plain function pointers without captures, so their counts have to
    // live in static members. Separate counters tell which listener a change was delivered to.
    static inline std::atomic<int> topic{0};
    static inline std::atomic<int> participant{0};
    static inline std::atomic<int> notices{0};
    // Static counts outlive a test, so a test that reads them has to reset them first or it would
    // start from what another one left.
    static void reset() {
        topic = 0;
        participant = 0;
        notices = 0;
    }
};

PRESTopicListener topicListener() {
    return {[](const PRESTopicListener *, PRESTopic *, const PRESInconsistentTopicStatus *,
               REDAWorker *) { ++ListenerCounts::topic; },
            nullptr};
}

PRESParticipantListener participantListener() {
    // Value initialization leaves every callback that is not set below null.
    PRESParticipantListener l{};
    l.topicListener.onInconsistentTopic = [](const PRESTopicListener *, PRESTopic *,
                                             const PRESInconsistentTopicStatus *,
                                             REDAWorker *) { ++ListenerCounts::participant; };
    l.onInvalidLocalIdentityStatusAdvanceNotice = [](PRESParticipant *, const MOXNtpTime *,
                                                     REDAWorker *) { ++ListenerCounts::notices; };
    return l;
}

// The service and the config listener are installed under the participant's
// area; the forwarders to the service name a failed removal's endpoint kind.
TEST_F(Security, InstallationsAndForwarders) {
    start();
    // The service is cleared first, so that finding it set afterwards can only be the work of
    // setService.
    participant_->service = nullptr;
    EXPECT_EQ(PRESParticipant_setService(participant_, service_.record(), worker_), 1);
    EXPECT_EQ(participant_->service, service_.record());
    pavo::test::ConfigListenerDouble config;
    EXPECT_EQ(
        PRESParticipant_setLocalParticipantConfigListener(participant_, &config.record, worker_),
        1);
    EXPECT_EQ(PRESParticipant_getLocalParticipantConfigListener(participant_), &config.record);
    EXPECT_EQ(PRESParticipant_setLocalParticipantConfigListener(participant_, nullptr, worker_), 1);
    // Both are stored under the participant's area: a worker already inside
    // a higher area is refused at its door, and nothing is stored.
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker_, nullptr, topicArea_), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_setService(participant_, nullptr, worker_), 0);
        EXPECT_EQ(PRESParticipant_setLocalParticipantConfigListener(participant_, &config.record,
                                                                    worker_),
                  0);
        // One message for each of the two refused calls.
        EXPECT_EQ(log.count("!EA"), 2) << log.all("\n");
    }
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker_, nullptr, topicArea_), 1);
    EXPECT_EQ(participant_->service, service_.record());
    // The listener was removed just before the refused calls, so a null here shows that the
    // refused record was not stored. The service, in turn, was not overwritten by the refused
    // null.
    EXPECT_EQ(PRESParticipant_getLocalParticipantConfigListener(participant_), nullptr);
    service_.record()->operations[PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS] =
        reinterpret_cast<PRESServiceOperation>(
            +[](PRESService *s, int32_t zero, const MIGRtpsGuid *g, REDAWorker *w) {
                // The two arguments are kept as words in their order after the service, which is
                // why args[0] below is the leading int32 that the forwarder adds by itself.
                return static_cast<int>(pavo::test::RecordingService::record(
                    PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS, s,
                    {pavo::test::securityWord(zero), pavo::test::securityWord(g)}, w));
            });
    const MIGRtpsGuid guid{1, 2, 3, 0x1C1};
    EXPECT_EQ(PRESParticipant_removePendingForRemovalRemoteEndpointsFromService(participant_, &guid,
                                                                                worker_),
              1);
    ASSERT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS), 1);
    EXPECT_EQ(service_.calls().back().args[0], 0u);
    // A failed removal names the endpoint's kind.
    service_.setResult(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS, 0);
    // The low byte of an object id carries the kind of entity: 0x07 is a reader and gives "Remote
    // DR", 0xC2 is a built-in writer and gives "Remote DW".
    for (const auto &[objectId, text] :
         {std::pair{0x00000107u, "Remote DR"}, std::pair{0x000001C2u, "Remote DW"}}) {
        LogCapture log(PRESLog_setBitmaps);
        const MIGRtpsGuid pattern{1, 2, 3, objectId};
        EXPECT_EQ(
            PRESParticipant_removeRemoteEndpointsFromService(participant_, &pattern, 0, 0, worker_),
            0);
        EXPECT_EQ(log.count(text), 1) << log.all();
    }
}

TEST_F(Security, SetListenerPostsOnlyWhenEnabled) {
    ListenerCounts::reset();
    start();
    auto &type = newPlugin(structType("T"));
    ASSERT_EQ(registerType("T", type), 1);
    PRESTopic *topic = enabledTopic("a", "T");
    ASSERT_NE(topic, nullptr);
    const PRESParticipantListener listener = participantListener();
    // Counted before anyone listens: only the condition knows.
    ASSERT_EQ(
        PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR, worker_),
        0 + 1);
    // The listener is accepted before the participant is enabled, but the change that is already
    // pending is not posted for it.
    EXPECT_EQ(PRESParticipant_setListener(participant_, &listener, 1, worker_), 1);
    fire();
    EXPECT_EQ(ListenerCounts::participant.load(), 0) << "state 0 posts nothing";
    ASSERT_EQ(enable(), 1);
    EXPECT_EQ(PRESParticipant_setListener(participant_, nullptr, 1, worker_), 1);
    fire();
    EXPECT_EQ(ListenerCounts::participant.load(), 0) << "a null listener posts nothing";
    // The pending change was kept through both earlier attempts. Enabled and with a real listener,
    // the same call now posts it.
    EXPECT_EQ(PRESParticipant_setListener(participant_, &listener, 1, worker_), 1);
    // The event is fired twice and the listener is called once, so a delivered change is not
    // posted again.
    fire();
    fire();
    EXPECT_EQ(ListenerCounts::participant.load(), 1);
    PRESInconsistentTopicStatus status{};
    EXPECT_EQ(PRESTopic_getInconsistentTopicStatus(topic, &status, 0, worker_), 1);
    EXPECT_EQ(status.totalCount, 1);
    // Nobody read the status with clear, yet the change is 0 while the total stays 1. Delivery to
    // the listener has consumed the change.
    EXPECT_EQ(status.totalCountChange, 0);
    // The listener is a local of this test and teardown runs after it is gone, so it has to be
    // removed here.
    EXPECT_EQ(PRESParticipant_setListener(participant_, nullptr, 0, worker_), 1);
}

// ---- inconsistent topics ----

// A topic met by inconsistent remote topics for ever (a peer that keeps
// announcing one) keeps its counts at the largest value.
TEST_F(Security, InconsistentTopicCountsStopAtTheirLargestValue) {
    start();
    ASSERT_EQ(enable(), 1);
    auto &type = newPlugin(structType("T"));
    ASSERT_EQ(registerType("T", type), 1);
    PRESTopic *topic = enabledTopic("a", "T");
    ASSERT_NE(topic, nullptr);
    // The total starts one below the limit and the change on the limit. Two increments take the
    // total from INT32_MAX - 1 to INT32_MAX and then leave it there, while the change does not
    // move. A plain addition would overflow both signed counters.
    PRESInconsistentTopicStatus status{INT32_MAX - 1, INT32_MAX};
    int reason = 0;
    ASSERT_EQ(PRESTopic_setInconsistentTopicStatus(topic, &reason, &status, worker_), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR, worker_),
            1);
    }
    ASSERT_EQ(PRESTopic_getInconsistentTopicStatus(topic, &status, 1, worker_), 1);
    EXPECT_EQ(status.totalCount, INT32_MAX);
    EXPECT_EQ(status.totalCountChange, INT32_MAX);
}

TEST_F(Security, InconsistentTopicDelivery) {
    ListenerCounts::reset();
    // The hook below is a plain function pointer and cannot capture, so what it is given goes into
    // a static vector, emptied first because it outlives the test.
    static std::vector<std::pair<int32_t, int32_t>> pushed;
    pushed.clear();
    // The hook is global to the process. TearDown sets it back to null so that no later test
    // pushes into this vector.
    PRESMonitoring_g_pushEventMetricToDdsFunction =
        [](const void *, PRESTopic *, int32_t id, int32_t kind) { pushed.emplace_back(id, kind); };
    start();
    ASSERT_EQ(enable(), 1);
    auto &type = newPlugin(structType("T"));
    ASSERT_EQ(registerType("T", type), 1);
    PRESTopic *disabled = createTopic("off", "T");
    ASSERT_NE(disabled, nullptr);
    EXPECT_EQ(
        PRESParticipant_incrementInconsistentTopicCount(participant_, &disabled->selfWR, worker_),
        1);
    PRESInconsistentTopicStatus status{};
    // Incrementing a disabled topic returns 1 like a counted one, so only the status and the hook
    // show that nothing was counted.
    EXPECT_EQ(PRESTopic_getInconsistentTopicStatus(disabled, &status, 0, worker_), 1);
    EXPECT_EQ(status.totalCount, 0) << "a disabled topic counts nothing";
    EXPECT_TRUE(pushed.empty());

    PRESTopic *topic = enabledTopic("a", "T");
    ASSERT_NE(topic, nullptr);
    // Without listeners only the condition is raised; a read with clear
    // resets the change and the trigger.
    EXPECT_EQ(
        PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR, worker_), 1);
    EXPECT_EQ(
        PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR, worker_), 1);
    // The vector was empty after the disabled topic, so these two entries are one push for each
    // increment of the enabled topic.
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0], std::make_pair(int32_t{0x0C689B9D}, int32_t{3}));
    EXPECT_EQ(PRESTopic_getStatusChanges(topic, worker_), 1u);
    EXPECT_EQ(topic->statusCondition.activeStatuses & 1u, 1u);
    // The status is copied out before it is cleared: the read still returns a change of 2, and
    // only afterwards are the status change and the condition's bit found at 0. The total is not
    // cleared.
    EXPECT_EQ(PRESTopic_getInconsistentTopicStatus(topic, &status, 1, worker_), 1);
    EXPECT_EQ(status.totalCount, 2);
    EXPECT_EQ(status.totalCountChange, 2);
    EXPECT_EQ(PRESTopic_getStatusChanges(topic, worker_), 0u);
    EXPECT_EQ(topic->statusCondition.activeStatuses & 1u, 0u);

    // A listener installed while the change is 2 posts at once.
    EXPECT_EQ(
        PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR, worker_), 1);
    EXPECT_EQ(
        PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR, worker_), 1);
    const PRESTopicListener listener = topicListener();
    EXPECT_EQ(PRESTopic_setListener(topic, nullptr, &listener, 1, worker_), 1);
    EXPECT_EQ(ListenerCounts::topic.load(), 0) << "never on the caller's thread";
    fire();
    // Two increments were pending and the listener is called once. A call stands for everything
    // since the last delivery, not for one increment.
    EXPECT_EQ(ListenerCounts::topic.load(), 1);
    // The topic hands back the very address it was given, so it keeps a pointer to the caller's
    // listener, which must outlive its installation. It is removed below for that reason.
    EXPECT_EQ(PRESTopic_getListener(topic, worker_), &listener);
    // callListener without bit 0 does nothing.
    EXPECT_EQ(PRESTopic_callListener(topic, nullptr, 0, worker_), 1);
    EXPECT_EQ(ListenerCounts::topic.load(), 1);
    // Unlike installing a listener, this calls it directly: the count rises without a fire().
    EXPECT_EQ(PRESTopic_callListener(topic, nullptr, 1, worker_), 1);
    EXPECT_EQ(ListenerCounts::topic.load(), 2);
    // The topic's own listener is removed so that changes of this topic go on to the participant's
    // listener, which the next part watches.
    EXPECT_EQ(PRESTopic_setListener(topic, nullptr, nullptr, 0, worker_), 1);

    // Kind 0x3F never reaches the participant's listener.
    const PRESParticipantListener outer = participantListener();
    EXPECT_EQ(PRESParticipant_setListener(participant_, &outer, 1, worker_), 1);
    // Whatever installing the listener has posted is delivered now, before the counts are reset,
    // so that only the two increments below are counted.
    fire();
    ListenerCounts::reset();
    PRESTopic *builtin = createTopic("builtin", "T", 0x3F);
    ASSERT_NE(builtin, nullptr);
    ASSERT_EQ(PRESTopic_enable(builtin, nullptr, worker_), 1);
    EXPECT_EQ(
        PRESParticipant_incrementInconsistentTopicCount(participant_, &builtin->selfWR, worker_),
        1);
    EXPECT_EQ(
        PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR, worker_), 1);
    fire();
    // The one call comes from topic "a". The built-in topic was incremented as well, but shows it
    // only in its status condition.
    EXPECT_EQ(ListenerCounts::participant.load(), 1);
    EXPECT_EQ(builtin->statusCondition.activeStatuses & 1u, 1u);
    EXPECT_EQ(PRESParticipant_setListener(participant_, nullptr, 0, worker_), 1);
}

// ---- security state ----

TEST_F(Security, AccessorsAndPropertyReaders) {
    Properties properties;
    properties.add("dds.participant.discovery_config.disable_secure_participant_discovery",
                   "false");
    startSecure(&properties);
    const PRESParticipantListener listener = participantListener();
    // The mask and the listener are set straight into the participant to try each alone: the mask
    // without a listener gives 0, both give 1, and the listener without the mask gives 0 again.
    participant_->listenerMask = PRES_INVALID_LOCAL_IDENTITY_ADVANCE_NOTICE_STATUS;
    EXPECT_EQ(PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(participant_), 0)
        << "needs a listener";
    participant_->listener = &listener;
    EXPECT_EQ(PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(participant_), 1);
    participant_->listenerMask = 0;
    EXPECT_EQ(PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(participant_), 0);
    participant_->listener = nullptr;
    EXPECT_EQ(PRESParticipant_isSecureParticipantDiscoveryDisabled(participant_, worker_), 0);
    char psk[] = "DDS:Auth:PSK:whatever";
    // The participant's own class id is put back after the check. The replacement is an array on
    // this test's stack and must not be what the participant holds when it is deleted.
    char *saved = participant_->property.parameter.participantSecurityTokens.identityToken.classId;
    participant_->property.parameter.participantSecurityTokens.identityToken.classId = psk;
    // The property still says "false". The class id of the identity token alone is enough to turn
    // secure discovery off.
    EXPECT_EQ(PRESParticipant_isSecureParticipantDiscoveryDisabled(participant_, worker_), 1);
    participant_->property.parameter.participantSecurityTokens.identityToken.classId = saved;
    EXPECT_EQ(PRESParticipant_isValidateIdentityStatusSupported(participant_), 1);
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                       PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_UNSUPPORTED);
    EXPECT_EQ(PRESParticipant_isValidateIdentityStatusSupported(participant_), 0);
    // A remote identity handle is refused, and nothing is posted.
    int remote = 0;
    LogCapture log(PRESLog_setBitmaps);
    // The handle is the address of a local integer, so it cannot be the participant's own identity
    // handle, and the call is refused on that comparison.
    EXPECT_EQ(PRESParticipant_onSecureStatusChanged(participant_, &remote, 0, worker_), 0);
    EXPECT_EQ(log.count("Identity handle must belong to the local participant."), 1) << log.all();
    plugins_.clearCalls();
    // Firing the events shows that the refused call left none behind that would reach the plugins.
    fire();
    EXPECT_TRUE(plugins_.calls().empty());
}

// Known forwarder bytes, different for each byte order.
int knownForwarder(const char *, int32_t, const MIGRtpsGuid *, uint32_t *size, void *buffer,
                   const PRESParticipantParameter *, uint8_t littleEndian,
                   const PRESParticipantDiscoveryInformation *) {
    static const char kBig[] = "BIG-ENDIAN-PARTICIPANT";
    static const char kLittle[] = "little-endian-participant";
    const char *bytes = littleEndian ? kLittle : kBig;
    // strlen leaves the terminator out, so the digest covers exactly the characters of the text.
    const uint32_t n = static_cast<uint32_t>(std::strlen(bytes));
    // A null buffer asks for the size only. The caller can measure first, allocate, and call again
    // to have the bytes written.
    if (buffer != nullptr) {
        std::memcpy(buffer, bytes, n);
    }
    *size = n;
    return 1;
}

TEST_F(Security, TrustedStateDigestsTheForwardersBytes) {
    // The participant is given the address of this pointer, not the function itself, so the
    // pointer needs storage that stays for as long as it is installed.
    static PRESParticipantDiscoveryForwarderFnc forwarder = knownForwarder;
    static unsigned char digest[16];
    for (const char *endianness : {"1", "0"}) {
        Properties properties;
        properties.add("dds.data_writer.history.endianness", endianness);
        startSecure(&properties);
        participant_->participantBuiltinChannelDiscoveryForwarder = &forwarder;
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE,
                            [](const SecurityCall &call) -> int64_t {
                                const auto *state =
                                    reinterpret_cast<const PRESParticipantTrustedState *>(
                                        call.args[1]);
                                // The digest is copied during the call, so the test does not
                                // depend on how long the state structure lives after it.
                                std::memcpy(digest, state->digest, sizeof(digest));
                                return 1;
                            });
        EXPECT_EQ(PRESParticipant_updateTrustedState(participant_, worker_), 1);
        const std::string hex = pavo::test::hex(digest);
        // The two texts differ, so the digest also proves which byte order the forwarder was asked
        // for: "1" selects little-endian and "0" big-endian.
        const char *text =
            endianness[0] == '1' ? "little-endian-participant" : "BIG-ENDIAN-PARTICIPANT";
        EXPECT_EQ(hex, run(std::string("python3 -c \"import hashlib;print(hashlib.md5(b'") + text +
                           "').hexdigest())\""));
        participant_->participantBuiltinChannelDiscoveryForwarder = nullptr;
        stop();
    }
    // With signatures disabled the plugins are not called.
    Properties disabled;
    disabled.add("dds.participant.discovery_config.disable_signature_validation", "true");
    startSecure(&disabled);
    participant_->participantBuiltinChannelDiscoveryForwarder = &forwarder;
    plugins_.clearCalls();
    // Skipping the plugins counts as success, so a caller cannot tell it from a state that was
    // really set.
    EXPECT_EQ(PRESParticipant_updateTrustedState(participant_, worker_), 1);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE), 0);
    participant_->participantBuiltinChannelDiscoveryForwarder = nullptr;
}

TEST_F(Security, DecodeOfAParticipantWithoutARecord) {
    startSecure();
    // No remote participant with this prefix was added, so the lookup of its record finds nothing.
    const uint32_t stranger[3] = {9, 9, 9};
    REDABuffer buffer{};
    int32_t result = 7;
    // Without option 0x10 nothing is decoded.
    EXPECT_EQ(PRESParticipant_decode(participant_, &result, &buffer, 1, stranger, worker_), 0);
    // The result started as 7, so it is written even when the call refuses to decode.
    EXPECT_EQ(result, 0);
    const int32_t options = 0x10;
    // The option is a 32-bit value that lies four bytes into pluginWords[5]. It is copied in as
    // bytes, which leaves the first half of that word as it was.
    std::memcpy(reinterpret_cast<char *>(&participant_->securityPlugins.pluginWords[5]) + 4,
                &options, sizeof(options));
    plugins_.clearCalls();
    EXPECT_EQ(PRESParticipant_decode(participant_, &result, &buffer, 1, stranger, worker_), 1);
    ASSERT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE), 1);
    EXPECT_EQ(plugins_.calls().back().args[3], 0u) << "a null remote handle";
    // The only change from the call that worked is the fourth argument, 0 instead of 1. That is
    // enough to fail the call before the plugins' preprocessing is reached.
    EXPECT_EQ(PRESParticipant_decode(participant_, &result, &buffer, 0, stranger, worker_), 0);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE), 0);
}

// ---- timed events ----

// E = now + 100 s, D = 30 s, R = 10 s: the event fires at enable, at
// E - 30 s, then every 10 s up to E and never after; the notices come from
// inside the notice window on.
TEST_F(Security, AdvanceNoticeSchedule) {
    ListenerCounts::reset();
    Properties properties;
    properties
        .add("dds.participant.trust_plugins.certificate_expiration_advance_notice_duration.sec",
             "30")
        .add("dds.participant.trust_plugins.certificate_expiration_advance_notice_reminder_"
             "period.sec",
             "10");
    startSecure(&properties);
    // The handler and the test share these values through statics, so the later part of the test
    // can move the expiration without touching what the handler reads.
    static MOXNtpTime expiration;
    static pavo::test::MockClock *clock;
    static std::vector<int64_t> firings; // relative to E
    firings.clear();
    clock = &clock_;
    expiration = MOXNtpTime{clock_.now().sec + 100, 0};
    // Valid until E, invalid from E on.
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                        [](const SecurityCall &call) -> int64_t {
                            auto *out = reinterpret_cast<MOXNtpTime *>(call.args[0]);
                            if (out == nullptr) {
                                // A call without an output for the expiration gets a plain 0 and
                                // is not recorded, so firings holds only the calls in which the
                                // event asks for the time.
                                return 0;
                            }
                            *out = expiration;
                            firings.push_back(clock->now().sec - expiration.sec);
                            // 0 reports the identity as valid and any second from E on is answered
                            // with 1.
                            return clock->now().sec < expiration.sec ? 0 : 1;
                        });
    const PRESParticipantListener listener = participantListener();
    participant_->listener = &listener;
    participant_->listenerMask = PRES_INVALID_LOCAL_IDENTITY_ADVANCE_NOTICE_STATUS;
    ASSERT_EQ(enable(), 1);
    std::vector<int64_t> notices;
    // The events are fired before the clock moves, so round 0 stands at E - 100 and round 120 at E
    // + 20. The last 20 rounds are there to show that nothing fires after E.
    for (int64_t second = 0; second <= 120; ++second) {
        const int before = ListenerCounts::notices.load();
        fire();
        if (ListenerCounts::notices.load() != before) {
            notices.push_back(clock_.now().sec - expiration.sec);
        }
        clock_.advanceSeconds(1);
    }
    // At E - 100 the next look is set for E - 30, the start of the notice window, and then the
    // reminder period of 10 s leads to -20, -10 and 0.
    EXPECT_EQ(firings, (std::vector<int64_t>{-100, -30, -20, -10, 0}));
    // The firing at -30 lies exactly on the edge of the window and gives no notice. The first
    // notice comes with the next reminder.
    EXPECT_EQ(notices, (std::vector<int64_t>{-20, -10, 0}));
    // An identity still reported valid at or after its expiration is looked
    // at again one reminder period later, never at now.
    for (const int64_t past : {0, 5, 1000}) {
        // The identity expired this many seconds ago; 0 makes it expire at this very moment.
        expiration = MOXNtpTime{clock_.now().sec - past, 0};
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                            [](const SecurityCall &call) -> int64_t {
                                if (auto *out = reinterpret_cast<MOXNtpTime *>(call.args[0])) {
                                    *out = expiration;
                                }
                                return 0;
                            });
        const int before = ListenerCounts::notices.load();
        MOXNtpTime next{};
        // The event is called directly, as its generator would. The 1 it returns means that it
        // stays scheduled, and the new time is read from its first time argument.
        EXPECT_EQ(call(PRESParticipant_notifyInvalidLocalIdentityStatusAdvanceNoticeEvent,
                       participant_->notifyInvalidLocalIdentityStatusAdvanceNotice, 0, &next),
                  1)
            << past;
        // The next time is counted from now, not from the expiration. For an identity expired 1000
        // s ago, E + 10 would still lie 990 s in the past, and the event would be due again at
        // once.
        EXPECT_EQ(next.sec, clock_.now().sec + 10) << past;
        EXPECT_EQ(ListenerCounts::notices.load(), before + 1) << past;
    }
    // The listener is a local of this test, so the participant must let go of it before teardown.
    participant_->listener = nullptr;
}

// Security work marks the worker's log activity with the security category
// and gives back the category word it found.
TEST_F(Security, SecurityWorkRunsUnderTheSecurityCategory) {
    static PRESParticipantDiscoveryForwarderFnc forwarder =
        [](const char *, int32_t, const MIGRtpsGuid *, uint32_t *size, void *,
           const PRESParticipantParameter *, uint8_t, const PRESParticipantDiscoveryInformation *) {
            *size = 4;
            return 1;
        };
    static int identity;
    // The plugin record has to be filled before startSecure(), because that is where the
    // participant is created from it. startSecure() itself sets only the operations.
    record_.pluginWords[1] = &identity;
    startSecure();
    ASSERT_EQ(enable(), 1);
    participant_->participantBuiltinChannelDiscoveryForwarder = &forwarder;
    MOXOsapiContext *context = MOXOsapiContext_new(8, 0);
    ASSERT_NE(context, nullptr);
    // The worker's own context is kept and the test's is put in only after enabling, so the plugin
    // calls made while enabling are not observed.
    MOXOsapiContext *saved = worker_->activityContext;
    worker_->activityContext = context;
    static std::vector<uint32_t> seen;
    seen.clear();
    const auto observe = [](const SecurityCall &call) -> int64_t {
        // The category is read inside the plugin call, the only moment at which the security bit
        // is expected to be there.
        seen.push_back(call.worker->activityContext->category);
        // Success differs between the slots: 0 means a valid identity for the status check, while
        // the other two answer 1.
        return call.slot == PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS ? 0 : 1;
    };
    for (int slot : {PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                     PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE,
                     PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE}) {
        plugins_.setHandler(slot, observe);
    }
    const PRESParticipantListener listener = participantListener();
    participant_->listener = &listener;
    participant_->listenerMask = PRES_INVALID_LOCAL_IDENTITY_ADVANCE_NOTICE_STATUS;
    context->category = MOX_OSAPI_CONTEXT_CATEGORY_USER;
    // This is the participant's own prefix. Decoding it works without option 0x10, which a sender
    // without a record needs.
    const uint32_t own[3] = {guid_.hostId, guid_.appId, guid_.instanceId};
    REDABuffer buffer{};
    int32_t result = 0;
    EXPECT_EQ(PRESParticipant_decode(participant_, &result, &buffer, 1, own, worker_), 1);
    EXPECT_EQ(PRESParticipant_updateTrustedState(participant_, worker_), 1);
    (void)call(PRESParticipant_notifyInvalidLocalIdentityStatusAdvanceNoticeEvent,
               participant_->notifyInvalidLocalIdentityStatusAdvanceNotice, 0);
    const uint32_t both = MOX_OSAPI_CONTEXT_CATEGORY_USER | MOX_OSAPI_CONTEXT_CATEGORY_SECURITY;
    // The security bit is added to the user category and does not replace it, in each of the three
    // kinds of work.
    EXPECT_EQ(seen, (std::vector<uint32_t>{both, both, both}));
    EXPECT_EQ(context->category, static_cast<uint32_t>(MOX_OSAPI_CONTEXT_CATEGORY_USER));
    // The worker gets its own context back before the test's is deleted, or it would be left
    // pointing at freed memory.
    worker_->activityContext = saved;
    MOXOsapiContext_delete(context);
    participant_->listener = nullptr;
    participant_->participantBuiltinChannelDiscoveryForwarder = nullptr;
}

// A changed property of an enabled participant reaches the trusted state.
TEST_F(Security, PropertyChangeUpdatesTheTrustedState) {
    static PRESParticipantDiscoveryForwarderFnc forwarder =
        [](const char *, int32_t, const MIGRtpsGuid *, uint32_t *size, void *buffer,
           const PRESParticipantParameter *parameter, uint8_t,
           const PRESParticipantDiscoveryInformation *) {
            *size = 4;
            if (buffer != nullptr) {
                // The serialized bytes are the length of the user data, so the bytes that the
                // digest is made from do change when the user data does.
                std::memcpy(buffer, &parameter->userDataQosPolicy.length, 4);
            }
            return 1;
        };
    startSecure();
    participant_->participantBuiltinChannelDiscoveryForwarder = &forwarder;
    ASSERT_EQ(enable(), 1);
    // Enabling may already have reached the plugins, so the calls are cleared to count only what
    // the property change causes.
    plugins_.clearCalls();
    // The change starts from a copy of the participant's current property, so the user data is the
    // only thing that differs.
    PRESParticipantProperty changed = participant_->property;
    unsigned char userData[3] = {1, 2, 3};
    changed.parameter.userDataQosPolicy = {3, 3, userData};
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_setProperty(participant_, &failReason, &changed, worker_), 1);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE), 1);
    participant_->participantBuiltinChannelDiscoveryForwarder = nullptr;
}

// Post-enable shows the config listener the participant's partition list
// and then updates the trusted state: a list it cannot copy stops it before
// both, a listener that cannot start discovery stops it before the trusted
// state, a trusted state it cannot set fails it after the listener. The
// partition member is put back in every case.
TEST_F(Security, PostEnableShowsThePartitionListThenUpdatesTheTrustedState) {
    static PRESParticipantDiscoveryForwarderFnc forwarder =
        [](const char *, int32_t, const MIGRtpsGuid *, uint32_t *size, void *buffer,
           const PRESParticipantParameter *, uint8_t, const PRESParticipantDiscoveryInformation *) {
            *size = 4;
            if (buffer != nullptr) {
                std::memset(buffer, 7, 4);
            }
            return 1;
        };
    struct Case {
        const char *name;
        const char *list; // nullptr: none
        bool listener;
        bool listGone;
        bool trustedStateRefused;
        int listenerResult;
        int result;
        const char *seen; // nullptr: the listener is not called
        int trustedStateCalls;
        const char *logged; // nullptr: nothing
    };
    const Case cases[] = {
        {"a list", "p1,p2", true, false, false, 1, 1, "p1,p2", 1, nullptr},
        {"no list", nullptr, true, false, false, 1, 1, "", 1, nullptr},
        {"no listener", "p1,p2", false, false, false, 1, 1, nullptr, 1, nullptr},
        {"a list gone", "p1,p2", true, true, false, 1, 0, nullptr, 0, "!copy partition"},
        {"discovery not started", "p1,p2", true, false, false, 0, 0, "p1,p2", 0,
         "!enable discovery"},
        {"trusted state refused", "p1,p2", true, false, true, 1, 0, "p1,p2", 1,
         "FAILED TO UPDATE | Local DP trusted state"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The partition member of property_ points at this array for the whole round. The list is
        // copied in as text, and its length is set without the terminator.
        char given[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
        PRESParticipantProperty_setPartitionBuffer(&property_, given);
        if (c.list != nullptr) {
            std::strcpy(given, c.list);
        }
        property_.parameter.partitionQosPolicy.length = static_cast<uint32_t>(std::strlen(given));
        property_.maxPartitionCumulativeCharacters = 256;
        ASSERT_NO_FATAL_FAILURE(startSecure());
        participant_->participantBuiltinChannelDiscoveryForwarder = &forwarder;
        const REDAWeakReference kept = participant_->partitionWR;
        REDAWeakReference replaced = kept;
        if (c.listGone) {
            // Another list takes the record's place; the reference to the
            // one that went is put back, and enabling does not look at it.
            std::strcpy(given, "q");
            property_.parameter.partitionQosPolicy.length = 1;
            int failReason = 0;
            ASSERT_EQ(PRESParticipant_setProperty(participant_, &failReason, &property_, worker_),
                      1);
            // With another list installed, this lets the old record go. The saved reference then
            // names a record that can no longer be found, which is what makes the copy in
            // post-enable fail.
            cleanup();
            // The reference to the live list is saved before the stale one is put in its place, so
            // that it can be restored before the participant is stopped.
            replaced = participant_->partitionWR;
            participant_->partitionWR = kept;
        }
        ASSERT_EQ(enable(), 1);
        const REDAWeakReference current = participant_->partitionWR;
        struct Seen {
            // The text "<not called>" keeps two cases apart: a listener that was not reached, and
            // one that was called with no list and stores an empty string.
            std::string partition = "<not called>";
            int result;
        } seen{"<not called>", c.listenerResult};
        PRESLocalParticipantConfigListener listener{};
        listener.onAfterLocalParticipantEnabled =
            [](PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *,
               const PRESParticipantProperty *property, REDAWorker *) {
                const PRESPartitionQosPolicy &p = property->parameter.partitionQosPolicy;
                auto *s = static_cast<Seen *>(l->listenerData);
                // The list is read by its length and may have no buffer at all, in which case it
                // counts as empty.
                s->partition = p.buffer != nullptr ? std::string(p.buffer, p.length) : "";
                return s->result;
            };
        listener.listenerData = &seen;
        if (c.listener) {
            participant_->localParticipantConfigListener = &listener;
        }
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE,
                            [refused = c.trustedStateRefused](const SecurityCall &) -> int64_t {
                                return refused ? 0 : 1;
                            });
        plugins_.clearCalls();
        // The member is noted before the call, because post-enable shows the listener a list that
        // the participant does not hold there otherwise. Both pointer and length must be back
        // afterwards, also on the paths that fail.
        const PRESPartitionQosPolicy before = participant_->property.parameter.partitionQosPolicy;
        {
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_EQ(PRESParticipant_postEnable(participant_, worker_), c.result);
            if (c.logged != nullptr) {
                EXPECT_EQ(log.count(c.logged), 1) << log.all("\n");
            } else {
                EXPECT_TRUE(log.lines().empty()) << log.all("\n");
            }
        }
        // The participant is marked as post-enabled in every case, including those in which the
        // call returns 0.
        EXPECT_EQ(participant_->postEnabled, 1);
        EXPECT_EQ(seen.partition, c.seen != nullptr ? c.seen : "<not called>");
        EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE),
                  c.trustedStateCalls);
        EXPECT_EQ(participant_->property.parameter.partitionQosPolicy.buffer, before.buffer);
        EXPECT_EQ(participant_->property.parameter.partitionQosPolicy.length, before.length);
        EXPECT_TRUE(REDAWeakReference_compare(&participant_->partitionWR, &current) == 0);
        // The listener and what it writes to are locals of this round, so the participant must not
        // keep the pointer into the next one.
        participant_->localParticipantConfigListener = nullptr;
        participant_->participantBuiltinChannelDiscoveryForwarder = nullptr;
        // The live reference goes back before the stop, so that the participant is torn down with
        // the list it really has. In the rounds without a lost list this stores the same reference
        // again.
        participant_->partitionWR = replaced;
        stop();
        // The array behind the partition list ends with this round, so property_ is cleared of the
        // pointer to it.
        property_.parameter.partitionQosPolicy = PRESPartitionQosPolicy{};
    }
}

// ---- discovery data and snapshot ----

TEST_F(Security, VendorMaskBits) {
    start();
    participant_->property.parameter.vendorBuiltinEndpointMask = 0;
    int already = 0;
    // The return value is the earlier state of the asked bit, not the new mask: 0 the first time
    // and 0x80 when the same bit is set again.
    EXPECT_EQ(PRESParticipant_setBitInVendorBuiltinEndpointMask(participant_, &already, 0x80, 1),
              0u);
    EXPECT_EQ(already, 0);
    EXPECT_EQ(PRESParticipant_setBitInVendorBuiltinEndpointMask(participant_, &already, 0x80, 1),
              0x80u);
    EXPECT_EQ(already, 1);
    already = 0;
    // The mask still holds 0x80 here and the answer is 0, so only the bit that was asked for is
    // reported. Clearing a bit that is not set also leaves the output at 0: it tells whether the
    // bit was set, not whether anything had to be done.
    EXPECT_EQ(PRESParticipant_setBitInVendorBuiltinEndpointMask(participant_, &already, 0x100, 0),
              0u);
    EXPECT_EQ(already, 0);
    PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(participant_, nullptr, 0x00010187,
                                                                  1);
    PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(participant_, nullptr, 0x00010102,
                                                                  1);
    // 0x80 is still there from the calls above. The two object ids bring in 0x100 and no other
    // bit, which makes 0x180. Clearing by the id 0x00010182 then takes 0x80 away again.
    EXPECT_EQ(participant_->property.parameter.vendorBuiltinEndpointMask, 0x180u);
    PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(participant_, nullptr, 0x00010182,
                                                                  0);
    EXPECT_EQ(participant_->property.parameter.vendorBuiltinEndpointMask, 0x100u);
}

// Both bootstrap bits choose the bootstrap topic with the optimization on;
// otherwise the property decides it, and a bad value fails.
TEST_F(Security, SerializationTopicChoice) {
    static std::string topic;
    // -1 is no value the forwarder is expected to be given, so finding it afterwards means that
    // the forwarder was not called.
    static int32_t optimization = -1;
    static PRESParticipantDiscoveryForwarderFnc forwarder =
        [](const char *name, int32_t, const MIGRtpsGuid *, uint32_t *size, void *,
           const PRESParticipantParameter *, uint8_t,
           const PRESParticipantDiscoveryInformation *info) {
            topic = name;
            optimization = info->discoveryOptimization;
            *size = 4;
            return 1;
        };
    // 0x00060000 has both bootstrap bits and 0x00020000 only one of them, which is not enough.
    // With both bits the property is not consulted, so even "maybe" passes there, while with an
    // empty mask the same value fails before the forwarder is reached.
    const struct {
        const char *property;
        uint32_t vendorMask;
        int result;
        const char *topic;
        int32_t optimization;
    } cases[] = {
        {"true", 0, 1, "DISCParticipant", 1},
        {"false", 0, 1, "DISCParticipant", 0},
        {nullptr, 0x00020000, 1, "DISCParticipant", 0},
        {"false", 0x00060000, 1, "DISCParticipantBootstrap", 1},
        {"maybe", 0x00060000, 1, "DISCParticipantBootstrap", 1},
        {"maybe", 0, 0, "", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.property != nullptr ? c.property : "none") << " " << c.vendorMask);
        Properties properties;
        if (c.property != nullptr) {
            properties.add("dds.participant.discovery_config.enable_rtps_discovery_optimization",
                           c.property);
        }
        property_.parameter.propertyQosPolicy = properties.policy();
        start();
        participant_->participantBuiltinChannelDiscoveryForwarder = &forwarder;
        participant_->property.parameter.vendorBuiltinEndpointMask = c.vendorMask;
        topic.clear();
        optimization = -1;
        // The call starts with no buffer and no capacity and makes its own. The test then owns
        // that buffer and frees it after the checks.
        void *buffer = nullptr;
        uint32_t length = 0;
        uint32_t capacity = 0;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_serializeParticipantBuiltinTopicData(
                      participant_, &buffer, &length, &capacity, &participant_->guid,
                      &participant_->property.parameter, 0, worker_),
                  c.result);
        EXPECT_EQ(topic, c.topic);
        EXPECT_EQ(optimization, c.optimization);
        // The length stays 0 on failure, so a caller that looks only at the length sees no data.
        EXPECT_EQ(length, c.result != 0 ? 4u : 0u);
        if (buffer != nullptr) {
            MOXOsapiHeap_freeBufferNotAligned(buffer);
        }
        participant_->participantBuiltinChannelDiscoveryForwarder = nullptr;
        stop();
    }
}

TEST_F(Security, Snapshot) {
    start();
    // With a null buffer the call only measures and succeeds, whatever capacity it is given.
    uint32_t measured = 0;
    EXPECT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(participant_, nullptr,
                                                                              &measured, worker_),
              PRES_RETURN_OK);
    // "(Empty)" and its newline are 8 characters, the rule is 76 and its newline 1, together 85.
    // The terminator is not counted, so a buffer has to be one larger.
    EXPECT_EQ(measured, 85u);
    std::vector<char> text(measured + 1, '\0');
    uint32_t capacity = measured + 1;
    EXPECT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(
                  participant_, text.data(), &capacity, worker_),
              PRES_RETURN_OK);
    EXPECT_EQ(std::string(text.data()), "(Empty)\n" + std::string(76, '-') + "\n");
    // 85 bytes would hold the text but not its terminator, and the call refuses rather than cut
    // the text short.
    capacity = measured;
    EXPECT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(
                  participant_, text.data(), &capacity, worker_),
              PRES_RETURN_OUT_OF_RESOURCES);
    LogCapture log(PRESLog_setBitmaps);
    // Printing a table without any records also succeeds.
    EXPECT_EQ(PRESParticipant_printTable(participant_, "remoteParticipant", worker_), 1);
}

} // namespace
