// The participant's partition table: lists shared by their holders, the
// changes of an entity's list, copies out, matching, the participant's own
// list through creation, property storage, get and post-enable, and
// creation failing at every step with the table.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "log/log_mask.h"
#include "netio/netio_receiver.h"
#include "netio/netio_sender.h"
#include "participant/ParticipantCursor.h"
#include "participantFilters.h"
#include "pres/pres_qosTable.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The fixture drives the participant's partition table through four helpers: set changes an
// entity's list, holders and text read the record back, match compares two lists. An entity is no
// more than a REDAWeakReference here, and set rewrites that reference in place.
class Partitions : public prestest::ParticipantFilters {
  protected:
    void SetUp() override {
        ParticipantFilters::SetUp();
        // A stored list needs room for its NUL within these 256 characters, so the longest one has
        // 255. The value has to be in property_ before start().
        property_.maxPartitionCumulativeCharacters = 256;
    }
    // The entity's list set to text.
    int set(REDAWeakReference *entity, const std::string &text) {
        // The sequence points into this local copy, which dies on return; the table has to keep
        // its own characters. The maximum counts the NUL and the length does not: "north,south"
        // gives 12 and 11.
        std::string copy = text;
        PRESSequenceString sequence{static_cast<int32_t>(copy.size() + 1),
                                    static_cast<uint32_t>(copy.size()), copy.data()};
        return PRESQosTable_copyPartitionFromProperty(participant_, entity, &sequence, worker_);
    }
    // The count of the record the reference names; -1 when it names none.
    int holders(const REDAWeakReference &reference) {
        int32_t count = -1;
        if (!readRecord(participant_->partitionCursors[0], reference, &count)) {
            return -1;
        }
        return count;
    }
    std::string text(const REDAWeakReference &reference) {
        char buffer[512] = {};
        PRESSequenceString out{static_cast<int32_t>(sizeof buffer), 0, buffer};
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
        // void.
        EXPECT_EQ(PRESQosTable_copyPartitionString(participant_, &out, &reference, worker_), 1);
        return std::string(buffer, out.length);
    }
    int match(const REDAWeakReference &a, const REDAWeakReference &b) {
        return PRESQosTable_hasMatchingPartition(participant_, &a, &b, ',', worker_);
    }
    static REDAWeakReference none() {
        REDAWeakReference r{};
        // An entity starts without a record, so the first set finds nothing to release.
        r.index = REDA_WEAK_REFERENCE_INDEX_INVALID;
        return r;
    }
};

TEST_F(Partitions, HoldersShareOneRecord) {
    start();
    ASSERT_TRUE(hasTable(PRES_PARTICIPANT_TABLE_NAME_PARTITION));
    REDAWeakReference first = none();
    REDAWeakReference second = none();
    ASSERT_EQ(set(&first, "north,south"), 1);
    ASSERT_EQ(set(&second, "north,south"), 1);
    EXPECT_EQ(first.index, second.index);
    EXPECT_EQ(holders(first), 2);
    EXPECT_EQ(recordCount(participant_->partitionCursors[0]), 1);
    // The same list again changes nothing.
    ASSERT_EQ(set(&first, "north,south"), 1);
    // Were the repeated set counted again, the count would be 3 and the record would outlive both
    // holders.
    EXPECT_EQ(holders(first), 2);

    // The copy is needed because the next set rewrites first. The old record then goes from 2
    // holders to 1, while "east" starts with 1 of its own.
    const REDAWeakReference shared = first;
    ASSERT_EQ(set(&first, "east"), 1);
    EXPECT_EQ(holders(shared), 1);
    EXPECT_EQ(holders(first), 1);
    EXPECT_EQ(text(first), "east");
    EXPECT_EQ(text(second), "north,south");

    // The empty list releases the record and leaves no reference.
    ASSERT_EQ(set(&first, ""), 1);
    EXPECT_EQ(first.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
    // "east" lost its only holder and is gone; the record left is "north,south", held by second.
    EXPECT_EQ(recordCount(participant_->partitionCursors[0]), 1);
    REDAWeakReference other = none();
    EXPECT_EQ(match(first, other), 1);
    // second still has a list, so compared with no list at all it counts as changed.
    EXPECT_EQ(PRESQosTable_isPartitionChanged(participant_, &second, nullptr, worker_), 1);
    ASSERT_EQ(set(&second, ""), 1);
    EXPECT_EQ(recordCount(participant_->partitionCursors[0]), 0);
}

TEST_F(Partitions, LengthsAgainstTheKeyAndTheBuffers) {
    start();
    const std::string longest(255, 'p');
    REDAWeakReference entity = none();
    ASSERT_EQ(set(&entity, longest), 1);
    // One more character leaves no room for the NUL: refused, the entity
    // keeps its list.
    const REDAWeakReference before = entity;
    EXPECT_EQ(set(&entity, longest + "p"), 0);
    EXPECT_EQ(entity.index, before.index);
    // The refused set neither let go of the old record nor took a second hold on it.
    EXPECT_EQ(holders(entity), 1);
    // The list has 255 characters: 256 bytes hold it with its NUL, while 255 bytes hold the
    // characters but not the NUL, so the copy is refused and logged once.
    for (int32_t size : {256, 255}) {
        SCOPED_TRACE(size);
        std::string buffer(static_cast<size_t>(size), '\0');
        PRESSequenceString out{size, 0, buffer.data()};
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESQosTable_copyPartitionString(participant_, &out, &entity, worker_),
                  size == 256 ? 1 : 0);
        EXPECT_EQ(log.count("partition sequence not large enough to be copied"),
                  size == 256 ? 0 : 1)
            << log.all("|");
        if (size == 256) {
            EXPECT_EQ(out.length, 255u);
            // The buffer is a string of 256 characters, NUL included, so it is compared through
            // c_str(), which ends at the NUL.
            EXPECT_EQ(buffer.c_str(), longest);
        }
    }
    ASSERT_EQ(set(&entity, ""), 1);
}

TEST_F(Partitions, KeyOrderAndMatching) {
    // The shorter key sorts first whatever its letters; characters decide only between keys of
    // equal length, as in the next check.
    EXPECT_LT(PRESQosTable_comparePartitionKey("z", "aa"), 0);
    EXPECT_GT(PRESQosTable_comparePartitionKey("ab", "aa"), 0);
    EXPECT_EQ(PRESQosTable_comparePartitionKey("ab", "ab"), 0);
    for (int matchAll : {0, 1}) {
        SCOPED_TRACE(matchAll);
        // Each setting gets a participant of its own, so the property changes before start() and
        // the pass ends with stop().
        property_.defaultPartitionMatchAll = matchAll;
        start();
        REDAWeakReference ab = none();
        REDAWeakReference b = none();
        REDAWeakReference c = none();
        REDAWeakReference pattern = none();
        REDAWeakReference empty = none();
        ASSERT_EQ(set(&ab, "a,b"), 1);
        ASSERT_EQ(set(&b, "b"), 1);
        ASSERT_EQ(set(&c, "c"), 1);
        ASSERT_EQ(set(&pattern, "a*"), 1);
        // One common name is enough: "a,b" is split at the comma and shares "b".
        EXPECT_EQ(match(ab, b), 1);
        EXPECT_EQ(match(b, c), 0);
        // The pattern "a*" fits the name "a" within "a,b".
        EXPECT_EQ(match(pattern, ab), 1);
        // With only one side empty the property decides, and the answer is the same in either
        // order.
        EXPECT_EQ(match(empty, c), matchAll);
        EXPECT_EQ(match(c, empty), matchAll);
        for (REDAWeakReference *r : {&ab, &b, &c, &pattern}) {
            ASSERT_EQ(set(r, ""), 1);
        }
        stop();
    }
}

int onEnabled(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *,
              const PRESParticipantProperty *property, REDAWorker *) {
    const PRESPartitionQosPolicy &p = property->parameter.partitionQosPolicy;
    *static_cast<std::string *>(listener->listenerData) =
        p.buffer != nullptr ? std::string(p.buffer, p.length) : "<none>";
    return 1;
}

// The participant's own list: stored at creation and by setProperty, given
// out by getProperty, and shown to the config listener at post-enable.
TEST_F(Partitions, TheParticipantsOwnList) {
    char given[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
    // The property keeps a pointer to given, not its text: what is written there later is what
    // creation reads, and the length is set separately, without the NUL.
    PRESParticipantProperty_setPartitionBuffer(&property_, given);
    std::strcpy(given, "p1,p2");
    property_.parameter.partitionQosPolicy.length = 5;
    start();
    ASSERT_TRUE(pavo::pres::participant::isSet(participant_->partitionWR));
    EXPECT_EQ(text(participant_->partitionWR), "p1,p2");

    char out[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
    PRESParticipantProperty got{};
    PRESParticipantProperty_setPartitionBuffer(&got, out);
    ASSERT_EQ(PRESParticipant_getProperty(participant_, &got, worker_), 1);
    EXPECT_EQ(std::string(out, got.parameter.partitionQosPolicy.length), "p1,p2");

    std::string seen;
    PRESLocalParticipantConfigListener listener{};
    listener.onAfterLocalParticipantEnabled = onEnabled;
    listener.listenerData = &seen;
    participant_->localParticipantConfigListener = &listener;
    ASSERT_EQ(PRESParticipant_postEnable(participant_, worker_), 1);
    EXPECT_EQ(seen, "p1,p2");
    // The buffer shown to the listener is taken out of the participant's property again after the
    // call.
    EXPECT_EQ(participant_->property.parameter.partitionQosPolicy.buffer, nullptr);

    std::strcpy(given, "q");
    property_.parameter.partitionQosPolicy.length = 1;
    int failReason = 0;
    ASSERT_EQ(PRESParticipant_setProperty(participant_, &failReason, &property_, worker_), 1);
    EXPECT_EQ(text(participant_->partitionWR), "q");
    // Storing "q" released the record of "p1,p2", so the table does not grow.
    EXPECT_EQ(recordCount(participant_->partitionCursors[0]), 1);

    // Without a list the listener sees the empty one.
    property_.parameter.partitionQosPolicy.length = 0;
    given[0] = '\0';
    ASSERT_EQ(PRESParticipant_setProperty(participant_, &failReason, &property_, worker_), 1);
    EXPECT_FALSE(pavo::pres::participant::isSet(participant_->partitionWR));
    EXPECT_EQ(recordCount(participant_->partitionCursors[0]), 0);
    seen.clear();
    ASSERT_EQ(PRESParticipant_postEnable(participant_, worker_), 1);
    EXPECT_EQ(seen, "");
    participant_->localParticipantConfigListener = nullptr;
}

// The discovery plugins enable their channels from the post-enable listener,
// which enters the service's and the built-in groups' areas; those rank
// below the participant's, so the listener runs outside the participant's
// area and sees the list all the same.
TEST_F(Partitions, PostEnableTellsTheListenerOutsideTheParticipantsArea) {
    char given[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
    PRESParticipantProperty_setPartitionBuffer(&property_, given);
    std::strcpy(given, "p1");
    property_.parameter.partitionQosPolicy.length = 2;
    start();
    // What the listener leaves for the test to check afterwards; entered stays -1 if the listener
    // never runs.
    struct Seen {
        REDAExclusiveArea *lower;
        int entered = -1;
        std::string partition;
    } seen{env_.area(15, "service"), -1, {}};
    PRESLocalParticipantConfigListener listener{};
    listener.onAfterLocalParticipantEnabled =
        [](PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *,
           const PRESParticipantProperty *property, REDAWorker *worker) {
            auto *s = static_cast<Seen *>(l->listenerData);
            s->entered = REDAWorker_enterExclusiveArea(worker, nullptr, s->lower);
            // Leaves only an area it did enter, so that the worker's enters and leaves stay
            // paired.
            if (s->entered) {
                (void)REDAWorker_leaveExclusiveArea(worker, nullptr, s->lower);
            }
            const PRESPartitionQosPolicy &p = property->parameter.partitionQosPolicy;
            s->partition = std::string(p.buffer, p.length);
            return 1;
        };
    listener.listenerData = &seen;
    participant_->localParticipantConfigListener = &listener;
    {
        pavo::test::LogCapture log(REDALog_setBitmaps);
        ASSERT_EQ(PRESParticipant_postEnable(participant_, worker_), 1);
        EXPECT_FALSE(log.contains("deadlock risk")) << log.all();
    }
    EXPECT_EQ(seen.entered, 1);
    EXPECT_EQ(seen.partition, "p1");
    EXPECT_EQ(participant_->postEnabled, 1);
    // The listener lives on this stack frame, so the participant must let go of it before the test
    // returns.
    participant_->localParticipantConfigListener = nullptr;
}

// Creation with a partition table and a list fails at every step in turn;
// each time nothing is left behind.
TEST_F(Partitions, CreationFailureAtEveryStepLeaksNothing) {
    char given[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
    PRESParticipantProperty_setPartitionBuffer(&property_, given);
    std::strcpy(given, "north");
    property_.parameter.partitionQosPolicy.length = 5;
    growListNodePools();
    // One full creation comes before any block is counted, so whatever a first creation keeps
    // allocated is already part of the baselines below.
    destroy(create());
    int failures = 0;
    for (int64_t step = 1; step < 2000; ++step) {
        // Taken anew for each step, so blocks left by an earlier step are not charged to this one.
        const int64_t blocks = prestest::liveBlocks();
        std::string lastLog;
        {
            LogCapture log(PRESLog_setBitmaps);
            const Attempt attempt = createFailingAt(step);
            if (attempt == Attempt::PastEnd) {
                break;
            }
            // Creation can succeed in spite of the chosen step; there is then no failure to count
            // or to look for in the log.
            if (attempt == Attempt::Created) {
                continue;
            }
            ++failures;
            EXPECT_GE(log.lines().size(), 1u) << "step " << step;
            // The capture ends with this block, but the text is still needed to tell which step
            // failed.
            lastLog = log.all("|");
        }
        cleanup();
        // A failed facade leaves its sender and receiver blocks: counted by
        // the participant's own matrix.
        if (lastLog.find("!create facade") == std::string::npos) {
            // Blocks may be given back a little late, so the count is polled for about two seconds
            // before a difference is taken as a leak.
            for (int i = 0; i < 2000 && prestest::liveBlocks() != blocks; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(prestest::liveBlocks(), blocks) << "step " << step << " " << lastLog;
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    // Guards against a sweep that ends after a few steps and so shows nothing.
    EXPECT_GT(failures, 20);
    for (const char *name :
         {MOX_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, MOX_NETIO_SENDER_DESTINATION_TABLE_NAME,
          MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
          MOX_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME}) {
        REDAWeakReference table{};
        // Removes tables of this name until none is found or a removal fails, with a cleanup after
        // each; the limit of 100 ends the loop if the name keeps being found.
        for (int i = 0; i < 100 && REDADatabase_findTable(env_.database(), &table, name, worker_) &&
                        REDADatabase_removeTable(env_.database(), &table, worker_);
             ++i) {
            cleanup();
        }
    }
}

} // namespace
