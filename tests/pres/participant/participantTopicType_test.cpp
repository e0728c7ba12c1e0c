// The participant's topic/type table: remote and local uses of a pair, the
// name comparisons, the two handle forms and their iteration, the ignore of
// a pair, and handles from outside that name nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "participantEntities.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The helpers work on the participant's topic/type table. A pair is one record, reached by a weak
// reference of slot index and epoch. addRemote adds a use, pair and pairs read the table directly,
// and recordHandle and handles deal with the public handles made from such records.
class TopicTypes : public prestest::ParticipantEntities {
  protected:
    void SetUp() override {
        ParticipantEntities::SetUp();
        start();
        // Only "T" is registered. The tests also use type names such as "Remote" that the
        // participant has no plugin for, since a remote pair needs none.
        ASSERT_EQ(registerType("T", newPlugin(structType("S"))), 1);
    }
    // Each call adds one remote use, even when the pair exists already, and a matching
    // removeRemoteTopicType has to take it back.
    REDAWeakReference addRemote(const char *topic, const char *type) {
        REDAWeakReference reference{};
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_addRemoteTopicType(participant_, &failReason, &reference, topic,
                                                     type, worker_),
                  1);
        EXPECT_EQ(failReason, PRES_RETURN_OK);
        return reference;
    }
    PRESTopicTypeRW pair(const REDAWeakReference &reference) {
        PRESTopicTypeRW rw{};
        // No test expects -100, so a failed read cannot pass for a real count.
        rw.numRemoteEndpoints = -100;
        EXPECT_TRUE(readRecord(participant_->cursors.topicType[0], reference, &rw));
        return rw;
    }
    // Counts every record, including the pairs of built-in topics that the iteration passes over.
    int pairs() { return recordCount(participant_->cursors.topicType[0]); }
    // Builds the handle of a pair without a local topic: the words 0, slot, all ones and epoch,
    // high byte first. Slot 5 with epoch 2 gives 00 00 00 05 in bytes 4 to 7 and 00 00 00 02 in
    // bytes 12 to 15.
    static PRESInstanceHandle recordHandle(uint32_t slot, uint32_t epoch) {
        PRESInstanceHandle handle{};
        const uint32_t words[4] = {0, slot, 0xFFFFFFFFu, epoch};
        for (int i = 0; i < 4; ++i) {
            for (int b = 0; b < 4; ++b) {
                // For b = 0 the shift is 24, which puts the highest byte first whatever the byte
                // order of the host.
                handle.keyHash[4 * i + b] = static_cast<unsigned char>(words[i] >> (24 - 8 * b));
            }
        }
        // Length and kind have to be set too, because the tests compare handles as whole structs.
        handle.length = 16;
        handle.kind = 1;
        return handle;
    }
    // Every handle the iteration yields, in order.
    std::vector<PRESInstanceHandle> handles() {
        std::vector<PRESInstanceHandle> out;
        REDACursor *iterator = nullptr;
        int count = -1;
        EXPECT_TRUE(PRESParticipant_beginGetTopicTypes(participant_, &iterator, &count, worker_));
        PRESInstanceHandle handle{};
        int failReason = 0;
        while (PRESParticipant_getNextTopicType(participant_, &failReason, iterator, &handle,
                                                worker_)) {
            out.push_back(handle);
        }
        // The loop also ends on an error, and only the fail reason tells that from the end of the
        // table.
        EXPECT_EQ(failReason, PRES_RETURN_OK);
        EXPECT_TRUE(PRESParticipant_endGetTopicTypes(participant_, iterator, worker_));
        return out;
    }
};

TEST_F(TopicTypes, RemoteUses) {
    const REDAWeakReference first = addRemote("A", "Remote");
    const REDAWeakReference second = addRemote("A", "Remote");
    // The same two names lead to the same record, so the second call only raises its count from 1
    // to 2.
    EXPECT_EQ(first.index, second.index);
    EXPECT_EQ(pair(first).numRemoteEndpoints, 2);
    EXPECT_EQ(stringCount("A"), 1) << "the record holds one reference per name";
    EXPECT_EQ(stringCount("Remote"), 1);
    REDAWeakReference found{};
    EXPECT_EQ(PRESParticipant_lookupRemoteTopicType(participant_, &found, "A", "Remote", worker_),
              1);
    EXPECT_EQ(found.index, first.index);
    EXPECT_EQ(PRESParticipant_lookupRemoteTopicType(participant_, &found, "A", "T", worker_), 0);
    // A failed lookup clears the output, which still held the pair found just before.
    EXPECT_EQ(found.manager, nullptr);
    EXPECT_EQ(PRESParticipant_removeRemoteTopicType(participant_, &first, worker_), 1);
    EXPECT_EQ(pair(first).numRemoteEndpoints, 1);
    EXPECT_EQ(PRESParticipant_removeRemoteTopicType(participant_, &first, worker_), 1);
    // The uses go from 2 to 1 to 0, and the record disappears with the last one. It gives back its
    // two names as well, after which stringCount answers -1 for both.
    EXPECT_EQ(pairs(), 0);
    EXPECT_EQ(stringCount("A"), -1);
    EXPECT_EQ(stringCount("Remote"), -1);
}

TEST_F(TopicTypes, LocalUses) {
    const REDAWeakReference remote = addRemote("A", "T");
    // The counts are taken after the remote use, so the differences below come from the local
    // topic alone.
    const int names = stringCount("A");
    const int types = stringCount("T");
    PRESTopic *topic = enabledTopic("A", "T");
    ASSERT_NE(topic, nullptr);
    // Enabling binds the topic to the record that the remote use created, and no second one is
    // made.
    EXPECT_EQ(topic->topicTypeWR.index, remote.index);
    PRESTopicTypeRW rw = pair(remote);
    EXPECT_EQ(rw.numRemoteEndpoints, 1) << "an enable counts no remote use";
    EXPECT_EQ(rw.localTopicWR.index, topic->selfWR.index);
    EXPECT_EQ(stringCount("A"), names + 1) << "only the topic's own reference";
    EXPECT_EQ(stringCount("T"), types);
    REDAWeakReference bound{};
    // Leads from a topic's own reference to the pair it is bound to.
    EXPECT_EQ(PRESParticipant_getTopicTypeWR(participant_, &bound, &topic->selfWR, worker_), 1);
    EXPECT_EQ(bound.index, remote.index);
    REDAWeakReference local{};
    EXPECT_EQ(PRESParticipant_lookupLocalTopicWR(participant_, &local, "A", worker_), 1);
    EXPECT_EQ(local.index, topic->selfWR.index);
    EXPECT_EQ(PRESParticipant_lookupLocalTopicWR(participant_, &local, "Z", worker_), 0);

    ASSERT_EQ(destroyTopic(topic), 1);
    rw = pair(remote);
    EXPECT_EQ(rw.numRemoteEndpoints, 1);
    // Destroying the topic only unbinds it. The record stays because one remote use is left, and
    // it goes when that use is removed.
    EXPECT_EQ(rw.localTopicWR.manager, nullptr);
    EXPECT_EQ(PRESParticipant_removeRemoteTopicType(participant_, &remote, worker_), 1);
    EXPECT_EQ(pairs(), 0);

    PRESTopic *alone = enabledTopic("B", "T");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(pairs(), 1);
    ASSERT_EQ(destroyTopic(alone), 1);
    EXPECT_EQ(pairs(), 0) << "a local-only pair goes with its topic";
}

TEST_F(TopicTypes, NameComparisons) {
    // The three pairs share names crosswise: the first two have the topic name in common, the
    // first and third the type name.
    const REDAWeakReference at = addRemote("A", "T");
    const REDAWeakReference au = addRemote("A", "U");
    const REDAWeakReference bt = addRemote("B", "T");
    REDAWeakReference nameA{};
    REDAWeakReference nameA2{};
    REDAWeakReference nameB{};
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant_, &nameA, "A", worker_));
    // The same name is looked up into a second variable, so equality has to come from what the
    // references hold and not from their addresses.
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant_, &nameA2, "A", worker_));
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant_, &nameB, "B", worker_));
    // No record has this slot, so a comparison that tried to read it would fail.
    const REDAWeakReference nowhere{nullptr, 12345, 1};
    EXPECT_EQ(PRESParticipant_equalTopicName(participant_, &nowhere, &nameA, &nowhere, &nameA2,
                                             nullptr, worker_),
              1)
        << "both names given: no record is read";
    EXPECT_EQ(PRESParticipant_equalTopicName(participant_, &nowhere, &nameA, &nowhere, &nameB,
                                             nullptr, worker_),
              0);
    // Where a name is not given, it is read from the pair's record. The next call mixes both ways,
    // with one name from the record and one from the argument.
    EXPECT_EQ(
        PRESParticipant_equalTopicName(participant_, &at, nullptr, &au, nullptr, nullptr, worker_),
        1);
    EXPECT_EQ(
        PRESParticipant_equalTopicName(participant_, &at, nullptr, &bt, &nameB, nullptr, worker_),
        0);
    EXPECT_EQ(PRESParticipant_equalTypeName(participant_, &at, &bt, nullptr, worker_), 1);
    EXPECT_EQ(PRESParticipant_equalTypeName(participant_, &at, &au, nullptr, worker_), 0);
    LogCapture log(PRESLog_setBitmaps);
    // A pair that cannot be read compares as unequal, so a 0 does not prove that the names differ.
    // The log is what tells the two apart.
    EXPECT_EQ(PRESParticipant_equalTypeName(participant_, &at, &nowhere, nullptr, worker_), 0);
    EXPECT_EQ(log.count("!goto WR topicType"), 1) << log.all();

    char topicName[4] = {};
    char typeName[2] = {};
    REDAWeakReference local{};
    // The lengths leave out the terminator: 3 goes with a buffer of 4 and 1 with a buffer of 2, so
    // "U" just fits.
    EXPECT_EQ(PRESParticipant_copyStringsFromTopicType(participant_, topicName, 3, typeName, 1,
                                                       &local, &au, nullptr, worker_),
              1);
    EXPECT_STREQ(topicName, "A");
    EXPECT_STREQ(typeName, "U");
    // A pair with remote uses only has no local topic, which shows as a null manager.
    EXPECT_EQ(local.manager, nullptr);
}

TEST_F(TopicTypes, HandlesAndIteration) {
    const REDAWeakReference remote = addRemote("R", "Remote");
    PRESTopic *topic = enabledTopic("L", "T");
    ASSERT_NE(topic, nullptr);
    PRESTopic *builtin = createTopic("builtin", "T", 0xCA);
    ASSERT_NE(builtin, nullptr);
    ASSERT_TRUE(PRESTopic_enable(builtin, nullptr, worker_));
    EXPECT_EQ(pairs(), 3);

    const std::vector<PRESInstanceHandle> listed = handles();
    ASSERT_EQ(listed.size(), 2u) << "the participant's own built-in topics are passed over";
    // The pair with a local topic is listed under that topic's GUID handle, the remote one under
    // its record handle.
    PRESInstanceHandle topicHandle{};
    ASSERT_TRUE(PRESTopic_getInstanceHandle(topic, &topicHandle));
    const PRESInstanceHandle remoteHandle = recordHandle(remote.index, remote.epoch);
    // One bit for each expected handle, so 3 means that both were seen, in whatever order the
    // table yields them.
    int seen = 0;
    for (const PRESInstanceHandle &h : listed) {
        seen |= std::memcmp(&h, &topicHandle, sizeof(h)) == 0 ? 1 : 0;
        seen |= std::memcmp(&h, &remoteHandle, sizeof(h)) == 0 ? 2 : 0;
    }
    EXPECT_EQ(seen, 3);

    REDAWeakReference decoded{};
    // Decoding must return the exact slot and epoch the handle was built from. The GUID form
    // instead goes through the local topic to its pair.
    ASSERT_EQ(PRESParticipant_getTopicTypeByHandle(participant_, &decoded, &remoteHandle, worker_),
              1);
    EXPECT_EQ(decoded.index, remote.index);
    EXPECT_EQ(decoded.epoch, remote.epoch);
    ASSERT_EQ(PRESParticipant_getTopicTypeByHandle(participant_, &decoded, &topicHandle, worker_),
              1);
    EXPECT_EQ(decoded.index, topic->topicTypeWR.index);

    PRESTopicProperty property{};
    char topicName[256] = {};
    char typeName[256] = {};
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_getTopicPropertyByHandle(participant_, &failReason, &property,
                                                       topicName, 255, typeName, 255, &topicHandle,
                                                       worker_),
              1);
    EXPECT_STREQ(topicName, "L");
    EXPECT_STREQ(typeName, "T");
    EXPECT_EQ(property.reliability.kind, 1);
    // A remote pair has no topic to take a property from, so the call fails as unsupported. The
    // names are written all the same, and "R" replaces the earlier "L".
    EXPECT_EQ(PRESParticipant_getTopicPropertyByHandle(participant_, &failReason, &property,
                                                       topicName, 255, typeName, 255, &remoteHandle,
                                                       worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_UNSUPPORTED);
    EXPECT_STREQ(topicName, "R");

    // A topic's GUID names nothing once the topic is gone.
    ASSERT_EQ(destroyTopic(topic), 1);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipant_getTopicTypeByHandle(participant_, &decoded, &topicHandle, worker_),
              0);
    EXPECT_EQ(log.count("!get LocalTopicByGuid"), 1) << log.all();
}

// Ignoring a pair marks its record and has the service remove the remote endpoints that use it.
// The mark must outlast those endpoints, so that later ones are recognised too.
TEST_F(TopicTypes, Ignore) {
    const REDAWeakReference remote = addRemote("A", "Remote");
    PRESTopic *builtin = createTopic("builtin", "T", 0xCA);
    ASSERT_NE(builtin, nullptr);
    ASSERT_TRUE(PRESTopic_enable(builtin, nullptr, worker_));
    PRESInstanceHandle builtinHandle{};
    ASSERT_TRUE(PRESTopic_getInstanceHandle(builtin, &builtinHandle));
    int failReason = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        // The participant's own built-in topics cannot be ignored: their handle is refused as
        // invalid before any record is marked.
        EXPECT_EQ(
            PRESParticipant_ignoreTopicByHandle(participant_, &failReason, &builtinHandle, worker_),
            0);
        EXPECT_EQ(log.count("!get invalid handle"), 1) << log.all();
    }
    // The service removes the pair's remote endpoints, each through the
    // table: the ignore holds no cursor of it meanwhile.
    service_.setHandler(
        PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINTS_BY_TOPIC,
        [&](const pavo::test::ServiceCall &call) -> intptr_t {
            const auto *topicType = reinterpret_cast<const REDAWeakReference *>(call.args[2]);
            EXPECT_EQ(topicType->index, remote.index);
            *reinterpret_cast<int32_t *>(call.args[1]) = 1;
            // The handler goes back into the participant and takes a use off the very record being
            // ignored, as a service dropping its endpoint would.
            return PRESParticipant_removeRemoteTopicType(participant_, topicType, call.worker);
        });
    const PRESInstanceHandle handle = recordHandle(remote.index, remote.epoch);
    EXPECT_EQ(PRESParticipant_ignoreTopicByHandle(participant_, &failReason, &handle, worker_), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINTS_BY_TOPIC), 1);
    EXPECT_EQ(PRESParticipant_isRemoteTopicTypeIgnored(participant_, &remote, worker_), 1);
    PRESTopicTypeRW rw = pair(remote);
    EXPECT_EQ(rw.ignoreTopic, 1);
    // The pair had one use and the handler took one away, yet one remains. The ignore therefore
    // holds a use of its own, without which the record and its mark would be gone.
    EXPECT_EQ(rw.numRemoteEndpoints, 1) << "the ignore keeps the pair";
    // A later remote endpoint of the pair finds it ignored.
    const REDAWeakReference again = addRemote("A", "Remote");
    EXPECT_EQ(again.index, remote.index);
    EXPECT_EQ(PRESParticipant_isRemoteTopicTypeIgnored(participant_, &again, worker_), 1);
    // The new endpoint's use goes again, but the one held by the ignore stays, so both the ignored
    // pair and the built-in one are still in the table.
    EXPECT_EQ(PRESParticipant_removeRemoteTopicType(participant_, &again, worker_), 1);
    EXPECT_EQ(pairs(), 2);
}

// Handles from outside answer 0 or a pair of the table, never anything
// else; the walk over the records stays inside the table's blocks.
TEST_F(TopicTypes, RandomHandles) {
    std::vector<REDAWeakReference> known;
    for (int i = 0; i < 20; ++i) {
        known.push_back(addRemote(("topic" + std::to_string(i)).c_str(), "Remote"));
    }
    // Takes out the pairs at 0, 2, 4, 6 and 8. Fifteen remote pairs stay, and the references to
    // the removed five are now stale.
    for (int i = 0; i < 10; i += 2) {
        ASSERT_EQ(PRESParticipant_removeRemoteTopicType(participant_, &known[i], worker_), 1);
    }
    PRESTopic *topic = enabledTopic("L", "T");
    ASSERT_NE(topic, nullptr);
    // The local topic's pair becomes entry 20, so the check below counts it as valid.
    known.push_back(topic->topicTypeWR);
    cleanup(); // the removed records' slots may go to new records
    int rounds = 10000;
    // The environment variable can raise the number of rounds for a longer run.
    if (const char *env = std::getenv("PAVO_RANDOM_HANDLES")) {
        rounds = std::atoi(env);
    }
    // With a fixed seed mt19937 yields the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 random(20240611);
    LogCapture log(PRESLog_setBitmaps); // the GUID walk logs its misses
    int resolved = 0;
    for (int round = 0; round < rounds; ++round) {
        PRESInstanceHandle handle{};
        for (unsigned char &byte : handle.keyHash) {
            byte = static_cast<unsigned char>(random());
        }
        handle.length = 16;
        handle.kind = 1;
        if (round % 2 == 0) { // the record form, with slots near the ones in use
            // Two thirds of the slots fall in 0 to 63 and three quarters of the epochs in 0 to 7,
            // close to real records. Fully random words would almost never hit one. Odd rounds
            // keep their random bytes.
            const uint32_t slot = random() % 3 == 0 ? random() : random() % 64;
            const uint32_t epoch = random() % 4 == 0 ? random() : random() % 8;
            handle = recordHandle(slot, epoch);
        }
        REDAWeakReference decoded{};
        if (!PRESParticipant_getTopicTypeByHandle(participant_, &decoded, &handle, worker_)) {
            continue;
        }
        ++resolved;
        bool valid = false;
        for (size_t i = 0; i < known.size(); ++i) {
            // Entries below 10 count only when odd, as the even ones were removed. A handle that
            // still resolves to known[4], for example, fails the test, and so does one with the
            // right slot but another epoch.
            valid |= (i >= 10 || i % 2 == 1) && decoded.index == known[i].index &&
                     decoded.epoch == known[i].epoch;
        }
        EXPECT_TRUE(valid) << "slot " << decoded.index << " epoch " << decoded.epoch;
        // Stops at the first wrong handle instead of repeating the message for thousands of
        // rounds.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    // The test would pass even if no handle ever resolved, so the number goes into the test
    // report, where that can be seen.
    RecordProperty("resolvedHandles", resolved);
}

} // namespace
