// The keyed reader queue's exclusive ownership, destination order by source
// timestamp and per-instance deadline.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "pres/pres_typePlugin.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Checks owner selection, timestamp ordering and deadline handling by calling the collator's
// functions directly on hand-built structures, with no samples received. Free-standing cases
// compare one writer with one instance, and a fixture links four writers to an instance and
// recalculates its owner step by step. A second fixture creates a real collator but feeds it local
// writer, entry, sample and instance objects, so each test can set the exact state a decision
// reads. Results are judged by return value, status counters, captured log text and the fields
// left in those objects.
constexpr int32_t kNoOwner = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;

// The virtual GUID differs from the writer GUID by one in the object id, so a check can tell
// whether an owner change copied both identities or used one of them twice.
PRESCstReaderCollatorRemoteWriterQueue writerOf(MIGRtpsGuid guid, int32_t strength) {
    PRESCstReaderCollatorRemoteWriterQueue w{};
    w.writerGuid = guid;
    w.virtualGuid = MIGRtpsGuid{guid.hostId, guid.appId, guid.instanceId, guid.objectId + 1};
    w.ownershipStrength = strength;
    return w;
}

// Zero is an ordinary strength, so value initialization alone would not describe an instance
// without an owner; the strength has to be set to the special constant. The list has to be
// initialized before a record is linked into it.
PRESCstReaderCollatorKeyedEntry instanceWithoutOwner() {
    PRESCstReaderCollatorKeyedEntry i{};
    i.ownerStrength = kNoOwner;
    REDAInlineList_initialize(&i.remoteWriters);
    return i;
}

TEST(CollatorOwnershipTest, OwnerTest) {
    struct Case {
        const char *name;
        int32_t writerStrength;
        MIGRtpsGuid writer;
        int32_t ownerStrength;
        MIGRtpsGuid owner;
        int expected;
    };
    const MIGRtpsGuid none{0, 0, 0, 0};
    // Greater strength wins whatever the GUIDs are. On equal strength the smaller GUID wins,
    // compared from the host id down to the object id with unsigned words: 0x80000000 would be
    // negative as a signed value and beat 1, but the expected result is 0. The current owner
    // compared with itself gets 1. A zero owner GUID means no owner: {5,5,5,5} is greater than all
    // zeros and would lose the tie, yet it gets 1.
    const Case cases[] = {
        {"stronger", 5, {9, 9, 9, 9}, 4, {1, 1, 1, 1}, 1},
        {"weaker", 3, {1, 1, 1, 1}, 4, {9, 9, 9, 9}, 0},
        {"equal, smaller host id", 4, {1, 9, 9, 9}, 4, {2, 0, 0, 0}, 1},
        {"equal, greater host id unsigned", 4, {0x80000000u, 0, 0, 0}, 4, {1, 0, 0, 0}, 0},
        {"equal, object id decides", 4, {1, 1, 1, 1}, 4, {1, 1, 1, 2}, 1},
        {"the owner itself", 4, {1, 1, 1, 1}, 4, {1, 1, 1, 1}, 1},
        {"no owner, smallest strength", kNoOwner, {5, 5, 5, 5}, kNoOwner, none, 1},
        {"smallest strength against an owner", kNoOwner, {1, 1, 1, 1}, 0, {5, 5, 5, 5}, 0},
        {"negative strength beats the smallest", -1, {9, 9, 9, 9}, kNoOwner, {1, 1, 1, 1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESCstReaderCollatorRemoteWriterQueue w = writerOf(c.writer, c.writerStrength);
        PRESCstReaderCollatorKeyedEntry i = instanceWithoutOwner();
        i.ownerStrength = c.ownerStrength;
        i.ownerGuid = c.owner;
        EXPECT_EQ(PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(&w, &i), c.expected);
    }
}

// An instance with writers A (strength 5), B (5, smaller GUID), C (9,
// inactive) and D (1).
class RecalculationTest : public ::testing::Test {
  protected:
    // The four writers are picked so that each rule decides once: C would win on strength but is
    // inactive, A and B tie on strength so the GUID decides, and D is the weak last resort. They
    // are linked in index order, so B wins from the second place in the list and not because it
    // comes first.
    void SetUp() override {
        writers_[0] = writerOf({2, 0, 0, 1}, 5);
        writers_[1] = writerOf({1, 0, 0, 1}, 5);
        writers_[2] = writerOf({0, 0, 0, 1}, 9);
        // A nonzero time here makes the writer inactive; setting it back to zero makes it a
        // candidate again.
        writers_[2].inactiveSince = MOXNtpTime{10, 0};
        writers_[3] = writerOf({0, 0, 0, 2}, 1);
        instance_ = instanceWithoutOwner();
        for (int i = 0; i < 4; ++i) {
            records_[i] = PRESCstReaderCollatorRemoteWriterEntry{};
            records_[i].remoteWriterQueue = &writers_[i];
            // The list links the nodes inside records_, so the records have to stay in place while
            // the instance uses the list.
            REDAInlineList_addNodeToBackEA(&instance_.remoteWriters, &records_[i].node);
        }
    }
    // A negative index stands for no owner. Testing the host and object ids is enough then,
    // because all four writers have a nonzero object id.
    void expectOwner(int index) {
        if (index < 0) {
            EXPECT_EQ(instance_.ownerGuid.hostId | instance_.ownerGuid.objectId, 0u);
            EXPECT_EQ(instance_.ownerStrength, kNoOwner);
            return;
        }
        EXPECT_EQ(std::memcmp(&instance_.ownerGuid, &writers_[index].writerGuid, 16), 0);
        EXPECT_EQ(std::memcmp(&instance_.ownerVirtualGuid, &writers_[index].virtualGuid, 16), 0);
        EXPECT_EQ(instance_.ownerStrength, writers_[index].ownershipStrength);
    }
    PRESCstReaderCollatorRemoteWriterQueue writers_[4];
    PRESCstReaderCollatorRemoteWriterEntry records_[4];
    PRESCstReaderCollatorKeyedEntry instance_;
};

TEST_F(RecalculationTest, StrongestActiveWithSmallestGuid) {
    // C has strength 9 but is skipped as inactive. A and B both have 5, and B's host id 1 is
    // smaller than A's 2, so B at index 1 becomes the owner.
    PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(&instance_, 0);
    expectOwner(1);
    // Excluding the owner marks it and passes the instance on, even to a weaker writer.
    PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(&instance_, 1);
    expectOwner(0);
    EXPECT_EQ(records_[1].notOwnerCandidate, 1);
    // The marks add up: B is still marked from the previous call and A is marked now, which leaves
    // D with strength 1.
    PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(&instance_, 1);
    expectOwner(3);
    PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(&instance_, 1);
    expectOwner(-1); // only the inactive writer is left
    // Without exclusion the marked writers stay out until their mark is cleared.
    PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(&instance_, 0);
    expectOwner(-1);
    // A becomes a candidate again and C becomes active before the same recalculation, so C wins
    // with 9 against 5. B and D are still marked and take no part.
    records_[0].notOwnerCandidate = 0;
    writers_[2].inactiveSince = MOXNtpTime{0, 0};
    PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(&instance_, 0);
    expectOwner(2);
}

// Exclusion applies to the owner the instance has when the call starts. With none there is nobody
// to mark, and the call selects B just as a plain recalculation does.
TEST_F(RecalculationTest, ExclusionWithoutOwnerMarksNobody) {
    PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(&instance_, 1);
    expectOwner(1);
    for (const PRESCstReaderCollatorRemoteWriterEntry &r : records_) {
        EXPECT_EQ(r.notOwnerCandidate, 0);
    }
}

// A collator for the destination-order and deadline tests.
class CollatorOrderTest : public ::testing::Test {
  protected:
    static int keyKind(void *) { return 1; }
    void SetUp() override {
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = 0x1;
        p.ownershipKind = 1;
        // The fraction counts units of 1/2^32 second, so 0x80000000 is one half and the period is
        // 2.5 seconds.
        p.deadlinePeriod = MOXNtpTime{2, 0x80000000u};
        char topic[] = "Square";
        char type[] = "Shape";
        p.topicName = topic;
        p.typeName = type;
        plugin_.getKeyKind = keyKind;
        collator_ =
            PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(collator_, nullptr);
        writer_ = writerOf({7, 7, 7, 0x102}, 0);
        entry_.hasRemoteWriterQueue = 1;
        // Ties on the source timestamp are decided by this GUID of the entry, while the drop
        // message prints the sample's sourceGuid. The two hold different values, so a mix-up would
        // show in the log check.
        entry_.originalWriterGuid = MIGRtpsGuid{5, 5, 5, 5};
        sample_.entry = &entry_;
        sample_.sourceGuid = MIGRtpsGuid{0xA, 0xB, 0xC, 0xD};
        keyed_ = instanceWithoutOwner();
        registered_.instance = &keyed_;
        registered_.instanceState = PRES_INSTANCE_STATE_ALIVE;
    }
    void TearDown() override { PRESCstReaderCollator_delete(collator_, nullptr); }
    const PRESPsDataReaderCacheStatus &status() const { return *collator_->base.cacheStatus; }

    PRESTypePlugin plugin_{};
    PRESCstReaderCollator *collator_ = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue writer_{};
    PRESCstReaderCollatorEntry entry_{};
    PRESCstReaderCollatorSample sample_{};
    PRESCstReaderCollatorKeyedEntry keyed_{};
    PRESCstReaderCollatorRegisteredKeyedEntry registered_{};
    const MOXNtpTime tolerance_{30, 0};
};

// The instance check and the topic check follow the same rules but read different stored state, so
// one table runs through both.
TEST_F(CollatorOrderTest, NewerInstanceAndTopic) {
    LogCapture log(PRESLog_setBitmaps);
    struct Case {
        const char *name;
        MOXNtpTime source;
        MIGRtpsGuid originalWriter;
        int hasWriterQueue;
        int expected;
        int64_t orderDrops;
        bool logged;
    };
    const MOXNtpTime last{100, 50};
    const MIGRtpsGuid lastWriter{5, 5, 5, 5};
    // A later timestamp is kept and an earlier one dropped; on a tie the sample is kept unless its
    // writer's GUID is greater than the last one's. Seconds are signed: -1 read as unsigned would
    // be far later than 100. Only the lost GUID tie writes the message. A tie without a writer
    // queue is dropped too, but neither counted nor logged, even though its GUID {1,1,1,1} is
    // smaller.
    const Case cases[] = {
        {"later", {100, 51}, {9, 9, 9, 9}, 1, 1, 0, false},
        {"earlier", {100, 49}, {1, 1, 1, 1}, 1, 0, 1, false},
        {"earlier seconds (signed)", {-1, 0xFFFFFFFFu}, {1, 1, 1, 1}, 1, 0, 1, false},
        {"equal, smaller writer GUID", last, {5, 5, 5, 4}, 1, 1, 0, false},
        {"equal, same writer", last, lastWriter, 1, 1, 0, false},
        {"equal, greater writer GUID", last, {5, 5, 6, 0}, 1, 0, 1, true},
        {"equal, no writer queue", last, {1, 1, 1, 1}, 0, 0, 0, false},
    };
    // Reception plus tolerance gives a limit a little past 130 seconds, far above each source time
    // in the table, so the tolerance never decides a case here.
    const MOXNtpTime reception{100, 60};
    for (int topic = 0; topic < 2; ++topic) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (topic ? " (topic)" : " (instance)"));
            log.clear();
            // The counter accumulates inside the collator, so it goes back to zero to make each
            // expected count belong to one case.
            collator_->base.cacheStatus->destinationOrderDroppedSampleCount = 0;
            keyed_.lastSourceTimestamp = last;
            keyed_.lastWriterGuid = lastWriter;
            collator_->topicLastSourceTimestamp = last;
            collator_->topicLastWriterGuid = lastWriter;
            sample_.sourceTimestamp = c.source;
            entry_.originalWriterGuid = c.originalWriter;
            entry_.hasRemoteWriterQueue = c.hasWriterQueue;
            const int kept =
                topic ? PRESCstReaderCollator_isNewerTopic(collator_, &writer_, &sample_,
                                                           &reception, &tolerance_)
                      : PRESCstReaderCollator_isNewerInstance(collator_, &writer_, &registered_,
                                                              &sample_, &reception, &tolerance_);
            EXPECT_EQ(kept, c.expected);
            EXPECT_EQ(status().destinationOrderDroppedSampleCount, c.orderDrops);
            EXPECT_EQ(log.contains("writer has a higher virtual guid"), c.logged) << log.all("\n");
            if (c.logged) {
                EXPECT_TRUE(log.contains("[Topic: 'Square', Type: 'Shape'] Dropped sample from "
                                         "DataWriter (0x0000000A,0x0000000B,0x0000000C,"
                                         "0x0000000D)"))
                    << log.all("\n");
            }
            // The tests record nothing.
            EXPECT_EQ(keyed_.lastSourceTimestamp.frac, last.frac);
            EXPECT_EQ(collator_->topicLastSourceTimestamp.frac, last.frac);
        }
    }
}

// The limit is 1000 s + 10 units plus 30 s, which is 1030 s + 10 units, and a source time has to
// lie strictly below it.
TEST_F(CollatorOrderTest, ToleranceEdgeAndOneWarningPerWriter) {
    LogCapture log(PRESLog_setBitmaps);
    const MOXNtpTime reception{1000, 10};
    struct Case {
        MOXNtpTime source;
        int expected;
    };
    // reception + tolerance is dropped; one fraction unit less passes.
    for (const Case &c : {Case{{1030, 10}, 0}, Case{{1030, 9}, 1}, Case{{1031, 0}, 0},
                          Case{{1029, 0xFFFFFFFFu}, 1}}) {
        sample_.sourceTimestamp = c.source;
        EXPECT_EQ(PRESCstReaderCollator_isNewerSample(collator_, &writer_, &sample_, &reception,
                                                      &tolerance_),
                  c.expected)
            << c.source.sec << "." << c.source.frac;
    }
    // Two of the four times were at or above the limit, so two drops are counted, but the flag set
    // on the writer by the first one suppresses the second warning.
    EXPECT_EQ(status().sourceTimestampToleranceDroppedSampleCount, 2);
    EXPECT_EQ(log.count("by more than the source_timestamp_tolerance"), 1) << log.all("\n");
    EXPECT_EQ(writer_.toleranceWarningLogged, 1);
    // Without a writer queue the drop is counted and never logged.
    log.clear();
    sample_.sourceTimestamp = MOXNtpTime{5000, 0};
    EXPECT_EQ(
        PRESCstReaderCollator_isNewerSample(collator_, nullptr, &sample_, &reception, &tolerance_),
        0);
    EXPECT_EQ(status().sourceTimestampToleranceDroppedSampleCount, 3);
    EXPECT_EQ(log.size(), 0u);
    // A later instance timestamp goes through the tolerance test.
    keyed_.lastSourceTimestamp = MOXNtpTime{1, 0};
    EXPECT_EQ(PRESCstReaderCollator_isNewerInstance(collator_, &writer_, &registered_, &sample_,
                                                    &reception, &tolerance_),
              0);
    EXPECT_EQ(status().sourceTimestampToleranceDroppedSampleCount, 4);
    // A tolerance larger than the source timestamp holds the limit's seconds.
    const MOXNtpTime huge{0xFFFFFFFF, 1};
    // As the seconds are signed, -5 is a very early time and passes; read as unsigned it would be
    // near the top of the range.
    sample_.sourceTimestamp = MOXNtpTime{-5, 0};
    EXPECT_EQ(PRESCstReaderCollator_isNewerSample(collator_, &writer_, &sample_, &reception, &huge),
              1);
}

// A check returns 1 when the deadline was missed and 0 otherwise, and writes the time of the next
// expiry to its output. The steps build on each other, because a miss moves deadlineBase and may
// take the owner away.
TEST_F(CollatorOrderTest, Deadline) {
    MOXNtpTime next{};
    registered_.deadlineBase = MOXNtpTime{10, 0x80000000u};
    // expiry = 10.5 + 2.5 = 13
    const MOXNtpTime before{12, 0xFFFFFFFFu};
    EXPECT_EQ(PRESCstReaderCollator_checkInstanceDeadline(collator_, &next, &before, &registered_),
              0);
    EXPECT_EQ(next.sec, 13);
    EXPECT_EQ(next.frac, 0u);

    // A check exactly at expiry misses; the next period starts at the check.
    writer_.ownershipStrength = 3;
    PRESCstReaderCollatorRemoteWriterEntry record{};
    record.remoteWriterQueue = &writer_;
    // The recalculation looks for writers in this list, and the owner GUID set next has to match
    // this record's writer for the record to be marked.
    REDAInlineList_addNodeToBackEA(&keyed_.remoteWriters, &record.node);
    keyed_.ownerGuid = writer_.writerGuid;
    keyed_.ownerStrength = 3;
    const MOXNtpTime at{13, 0};
    EXPECT_EQ(PRESCstReaderCollator_checkInstanceDeadline(collator_, &next, &at, &registered_), 1);
    EXPECT_EQ(registered_.deadlineBase.sec, 13);
    // The base moved to 13, so the next expiry is 13 + 2.5 = 15.5.
    EXPECT_EQ(next.sec, 15);
    EXPECT_EQ(next.frac, 0x80000000u);
    // With exclusive ownership the only writer loses the instance.
    EXPECT_EQ(keyed_.ownerStrength, kNoOwner);
    EXPECT_EQ(record.notOwnerCandidate, 1);
    // The record is local to this test while keyed_ belongs to the fixture, so it is unlinked
    // here; the remaining checks run on an instance without writers.
    REDAInlineList_removeNodeEA(&keyed_.remoteWriters, &record.node);

    // The expiry was 15.5. At 20 a second period, ending at 18, has also gone by, but the call
    // reports just one miss and restarts from 20, giving 22.5.
    const MOXNtpTime later{20, 0};
    EXPECT_EQ(PRESCstReaderCollator_checkInstanceDeadline(collator_, &next, &later, &registered_),
              1);
    EXPECT_EQ(next.sec, 22);

    // An instance that is not alive has no deadline, so the next expiry is infinite and not the
    // 22.5 that the base would give.
    for (int32_t state :
         {PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS}) {
        registered_.instanceState = state;
        EXPECT_EQ(
            PRESCstReaderCollator_checkInstanceDeadline(collator_, &next, &later, &registered_), 0);
        EXPECT_TRUE(MOXNtpTime_isInfinite(next));
    }
    registered_.instanceState = PRES_INSTANCE_STATE_ALIVE;
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    PRESCstReaderCollator_setDeadlinePeriod(collator_, &infinite);
    EXPECT_EQ(PRESCstReaderCollator_checkInstanceDeadline(collator_, &next, &later, &registered_),
              0);
    EXPECT_TRUE(MOXNtpTime_isInfinite(next));

    // Sums near the upper bound: an infinite base, and a carry at the bound.
    const MOXNtpTime period{1, 0x80000000u};
    PRESCstReaderCollator_setDeadlinePeriod(collator_, &period);
    // An infinite base has to stay infinite; adding 1.5 seconds must not wrap to a small time,
    // which would look like a miss at 20.
    registered_.deadlineBase = MOXNtpTime{0xFFFFFFFF, 0};
    EXPECT_EQ(PRESCstReaderCollator_checkInstanceDeadline(collator_, &next, &later, &registered_),
              0);
    EXPECT_TRUE(MOXNtpTime_isInfinite(next));
    // The halves add up to a whole second, so the seconds would be 0xFFFFFFFE + 1 + 1 =
    // 0x100000000, one past the bound. The sum stops at the largest seconds and fraction instead.
    registered_.deadlineBase = MOXNtpTime{0xFFFFFFFE, 0x80000000u};
    EXPECT_EQ(PRESCstReaderCollator_checkInstanceDeadline(collator_, &next, &later, &registered_),
              0);
    EXPECT_EQ(next.sec, 0xFFFFFFFF);
    EXPECT_EQ(next.frac, 0xFFFFFFFFu);
}

TEST(CollatorTimeTest, NanosecondConversionOfApplicationTimes) {
    struct Case {
        MOXNtpTime t;
        int64_t sec;
        uint32_t nanosec;
    };
    // The conversion does not return the plain arithmetic value: half a second gives 500000001,
    // and a single unit, about 0.23 ns, gives 1. The largest fraction reaches a full 1000000000 ns
    // and carries into the seconds, 5 to 6. At the largest seconds there is no room to carry, so
    // the nanoseconds stay at 1000000000.
    for (const Case &c :
         {Case{{5, 0}, 5, 0}, Case{{5, 0x89705F41u}, 5, 536870912},
          Case{{5, 0x80000000u}, 5, 500000001}, Case{{5, 1}, 5, 1}, Case{{5, 0xFFFFFFFFu}, 6, 0},
          Case{{0xFFFFFFFF, 0xFFFFFFFFu}, 0xFFFFFFFF, 1000000000}}) {
        int64_t sec = 0;
        uint32_t ns = 0;
        MOXNtpTime_unpackToNanosec(sec, ns, c.t);
        EXPECT_EQ(sec, c.sec) << c.t.frac;
        EXPECT_EQ(ns, c.nanosec) << c.t.frac;
    }
}

} // namespace
