// The durable subscription manager: quorum counting, the result over all
// subscriptions, and the rows that keep it in the database.
#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"
#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whtest;
using pavo::test::LogCapture;

// Runs the durable subscription manager through its C functions, first in memory and then over a
// database table. A report passes from set() through the per-subscription update to the
// recomputation over the subscriptions, and the tests read the outcome from the virtual writer
// that the shared list holds. The list has to exist before a manager is made over it and has to
// outlive that manager. DurableRows reuses the same helpers but swaps in a manager bound to the
// table DSh1, so calling make() again there acts as a restart over the same rows.
constexpr uint32_t kDurableSubscriptionOwn = 100;
constexpr uint32_t kDurableSubscriptionVw = 7;

struct DurableSubs : ::testing::Test {
    DriverCallbacks driver;
    WriterHistoryVirtualWriterList *list = nullptr;
    WriterHistoryDurableSubscriptionManager *manager = nullptr;
    MIGRtpsGuid own = guid(kDurableSubscriptionOwn);
    // Backs the list that set() returns, so one report's intervals are in use at a time.
    AppAckEntry scratch;

    void SetUp() override {
        list = WriterHistoryVirtualWriterList_new(1, 1, &own, &own, nullptr, -1, 4, 2, 16, nullptr,
                                                  0, 1, &driver.record);
        ASSERT_NE(list, nullptr);
        // Zero units with no table id and no connection gives a manager that keeps its state in
        // memory.
        make(0, nullptr, nullptr);
    }
    // Replaces the current manager. The outcome is not asserted here, because one test expects
    // creation to fail and reads the null pointer itself.
    void make(int units, const char *tableId, WriterHistoryOdbcDatabaseConnection *c) {
        // The first call, from SetUp, passes the initial null pointer. Later calls drop the old
        // manager with its in-memory state, so whatever the next one knows must come from the
        // table.
        WriterHistoryDurableSubscriptionManager_delete(manager);
        const WriterHistoryDurableSubscriptionManagerProperty p{8, 100, units, own};
        manager = WriterHistoryDurableSubscriptionManager_new(&p, list, tableId, c);
    }
    // The manager goes first because it was created over the list.
    void TearDown() override {
        WriterHistoryDurableSubscriptionManager_delete(manager);
        WriterHistoryVirtualWriterList_delete(list);
    }
    // Finds or creates a subscription by name. A null result is part of what the tests check, so
    // it is passed on unasserted.
    WriterHistoryDurableSubscription *sub(const char *name, int quorum) {
        return WriterHistoryDurableSubscriptionManager_assertDurSub(manager, nullptr, name, quorum,
                                                                    nullptr);
    }
    // The returned pointer refers to scratch and is valid until the next call refills it. Pass it
    // straight into an update instead of keeping it.
    REDASequenceNumberIntervalList *set(const Intervals &intervals) {
        scratch.set(guid(kDurableSubscriptionVw), intervals);
        return &scratch.list;
    }
    // One reader's report (or, readerless, the subscription's own) of
    // intervals of kVw, then the recomputation over all subscriptions.
    void report(WriterHistoryDurableSubscription *d, const Intervals &intervals,
                bool fromReader = true) {
        // A zeroed reader is enough for these tests, which distinguish a reader's report from the
        // subscription's own by whether the pointer is null.
        WriterHistoryRemoteReader reader{};
        const MIGRtpsGuid g = guid(kDurableSubscriptionVw);
        // A failed ASSERT in this void helper leaves the helper, not the calling test, which then
        // goes on with its own checks.
        ASSERT_EQ(
            WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                manager, d, fromReader ? &reader : nullptr, &g, nullptr, set(intervals), nullptr),
            1);
        // The first call changes one subscription's state. The virtual writer's durAckedIntervals
        // are brought up to date by this second step.
        ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurAckState(manager, &g, nullptr),
                  1);
    }
    // Finds the subscription's state for a virtual writer or creates it, so it can be called
    // before or after a report.
    WriterHistoryDurableSubscriptionVirtualWriter *state(WriterHistoryDurableSubscription *d,
                                                         uint32_t g = kDurableSubscriptionVw) {
        const MIGRtpsGuid gg = guid(g);
        return WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(manager, nullptr,
                                                                                 d, &gg, nullptr);
    }
    // Returns the intervals that at least k reports have covered, found by walking the quorum list
    // for the entry with that level.
    Intervals level(WriterHistoryDurableSubscriptionVirtualWriter *s, int k) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&s->quorumLevels); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            // The cast from node to entry relies on the list node being at the start of the quorum
            // struct.
            auto *q = reinterpret_cast<WriterHistoryDurableSubscriptionQuorum *>(n);
            if (q->level == k) {
                return intervalsOf(q->levelAckedIntervals);
            }
        }
        // A level that does not exist yields an interval no test expects, which keeps it apart
        // from a level that exists but is empty.
        return {{-1, -1}};
    }
    // Looks the writer up in the shared list, where the result over the subscriptions is kept,
    // unlike state(), which gives one subscription's view.
    WriterHistoryVirtualWriter *vw(uint32_t g = kDurableSubscriptionVw) {
        const MIGRtpsGuid gg = guid(g);
        return WriterHistoryVirtualWriterList_findVirtualWriter(list, &gg);
    }
};

TEST_F(DurableSubs, QuorumLevelsCountDistinctReports) {
    WriterHistoryDurableSubscription *d = sub("two", 2);
    WriterHistoryDurableSubscriptionVirtualWriter *s = state(d);
    int changed = -1;
    ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
                  manager, &changed, s, 0, nullptr, set({{1, 10}})),
              1);
    // One report cannot meet a quorum of 2, so the acknowledged state has not moved yet.
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
                  manager, &changed, s, 0, nullptr, set({{5, 20}})),
              1);
    EXPECT_EQ(changed, 1);
    // Level 1 is the union of both reports, 1 to 10 with 5 to 20. Level 2 holds just the overlap,
    // 5 to 10, and since the quorum is 2 that overlap is also the acknowledged set.
    EXPECT_EQ(level(s, 1), (Intervals{{1, 20}}));
    EXPECT_EQ(level(s, 2), (Intervals{{5, 10}}));
    EXPECT_EQ(intervalsOf(&s->ackedIntervals), (Intervals{{5, 10}}));
    // Protocol acknowledgement counts the same way, up to the first gap.
    REDASequenceNumberInterval p{};
    p.firstSn = sn(1);
    p.lastSn = sn(6);
    // The same interval 1 to 6 is sent twice. The first call reaches level 1 and changes nothing
    // visible, the second reaches the quorum and moves protocolAckedSn to 6.
    ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(manager, &changed, s,
                                                                              0, &p, nullptr),
              1);
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(manager, &changed, s,
                                                                              0, &p, nullptr),
              1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(v(s->protocolAckedSn), 6);
}

TEST_F(DurableSubs, QuorumOneAndQuorumZero) {
    // With a quorum of 1 a single report is enough whether or not the allLevels flag is set. The
    // names differ so that each pass starts from a fresh subscription.
    for (int allLevels : {0, 1}) {
        WriterHistoryDurableSubscription *d = sub(allLevels ? "one-all" : "one", 1);
        WriterHistoryDurableSubscriptionVirtualWriter *s = state(d);
        int changed = 0;
        ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
                      manager, &changed, s, allLevels, nullptr, set({{3, 4}})),
                  1);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(intervalsOf(&s->ackedIntervals), (Intervals{{3, 4}}));
    }
    // With a quorum of 0, neither a reader's report nor the subscription's own leaves anything in
    // the acknowledged intervals.
    WriterHistoryDurableSubscription *none = sub("none", 0);
    report(none, {{1, 50}});
    report(none, {{1, 50}}, false);
    EXPECT_TRUE(intervalsOf(&state(none)->ackedIntervals).empty());
}

TEST_F(DurableSubs, TheResultIsTheIntersectionOverSubscriptions) {
    WriterHistoryDurableSubscription *a = sub("a", 1);
    WriterHistoryDurableSubscription *b = sub("b", 1);
    report(a, {{1, 10}});
    report(b, {{5, 20}});
    EXPECT_EQ(intervalsOf(&vw()->durAckedIntervals), (Intervals{{5, 10}}));
    EXPECT_EQ(intervalsOf(&vw()->newlyDurAckedIntervals), (Intervals{{5, 10}}));
    // Subscription a now covers 1 to 12 and b still 5 to 20, so the result grows from 5-10 to 5-12
    // and the newly acknowledged part is the difference, 11-12.
    report(a, {{11, 12}});
    EXPECT_EQ(intervalsOf(&vw()->durAckedIntervals), (Intervals{{5, 12}}));
    EXPECT_EQ(intervalsOf(&vw()->newlyDurAckedIntervals), (Intervals{{11, 12}}));
    // Removing the subscription that sorts last recomputes over the rest.
    WriterHistoryDurableSubscriptionManager_removeDurSub(manager, "b", nullptr);
    // A null GUID names no single virtual writer. With b gone, a alone decides, and the result
    // widens to 1-12.
    ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurAckState(manager, nullptr, nullptr),
              1);
    EXPECT_EQ(intervalsOf(&vw()->durAckedIntervals), (Intervals{{1, 12}}));
}

TEST_F(DurableSubs, ReassertingKeepsTheLevelsAndRemovalMarksAnnouncedWriters) {
    WriterHistoryDurableSubscription *d = sub("s", 2);
    WriterHistoryDurableSubscriptionVirtualWriter *s = state(d);
    int existed = 0;
    // Asserting a known name returns the same object and updates its quorum, while the state made
    // under the old quorum still has its two levels.
    EXPECT_EQ(
        WriterHistoryDurableSubscriptionManager_assertDurSub(manager, &existed, "s", 3, nullptr),
        d);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(d->quorum, 3);
    EXPECT_EQ(REDAInlineList_getSize(&s->quorumLevels), 2);
    // Announced virtual writers are marked by a removal.
    for (uint32_t g : {20u, 21u}) {
        const Sn one = sn(1);
        const MIGRtpsGuid gg = guid(g);
        ASSERT_EQ(WriterHistoryVirtualWriterList_addVirtualSample(list, nullptr, &one, &one, &gg, 0,
                                                                  0, nullptr, nullptr),
                  1);
        // Clears the flag and unlinks the node, so that the checks after the removal can only be
        // met by the removal itself. The node is unlinked only if it is in a list.
        vw(g)->durAckChanged = 0;
        if (vw(g)->durAckChangedNode.list != nullptr) {
            REDAInlineList_removeNodeEA(&list->durAckChangedList, &vw(g)->durAckChangedNode);
        }
    }
    WriterHistoryDurableSubscriptionManager_removeDurSub(manager, "s", nullptr);
    for (uint32_t g : {20u, 21u}) {
        EXPECT_EQ(vw(g)->durAckChanged, 1);
        EXPECT_EQ(vw(g)->durAckChangedNode.list, &list->durAckChangedList);
    }
    EXPECT_EQ(WriterHistoryDurableSubscriptionManager_getDurSubCount(manager), 0);
}

TEST_F(DurableSubs, NamesOfTwoHundredFiftySixCharactersAreRefused) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    log.noAbortOnFatal();
    // The two lengths sit on either side of the limit: 255 characters are accepted and 256 are
    // refused.
    const std::string n255(255, 'x'), n256(256, 'y');
    EXPECT_NE(sub(n255.c_str(), 1), nullptr);
    EXPECT_EQ(sub(n256.c_str(), 1), nullptr);
    EXPECT_TRUE(log.contains("can not copy durable subscription name: "));
    // A refused name must not leave a subscription behind that can be found.
    EXPECT_EQ(WriterHistoryDurableSubscriptionManager_findDurSub(manager, n256.c_str()), nullptr);
}

// The DS rows.
struct DurableRows : DurableSubs {
    // Outlives the manager, since TearDown deletes the manager before the fixture's members are
    // destroyed.
    Database db;

    void SetUp() override {
        DurableSubs::SetUp();
        // The tables come before the manager, which prepares its statements against them when it
        // is created. The 64 here matches the units given to make().
        db.createTables("h1", 64);
        make(64, "h1", &db.connection);
        ASSERT_NE(manager, nullptr);
    }
};

TEST_F(DurableRows, StatementsStoreAndRestoreTheState) {
    // No subscription has been asserted yet, so these statements come from creating the manager.
    EXPECT_NE(manager->insertDurSubStatement, nullptr);
    EXPECT_NE(manager->updateDurSubStatement, nullptr);
    EXPECT_NE(manager->selectDurSubVirtualWriterStatement, nullptr);
    EXPECT_NE(manager->selectDurSubVirtualWritersStatement, nullptr);
    EXPECT_NE(manager->deleteDurSubStatement, nullptr);
    EXPECT_NE(manager->selectAllDurSubStatement, nullptr);
    // No row: success with an empty state.
    WriterHistoryDurableSubscription *d = sub("sub", 2);
    ASSERT_NE(d, nullptr);
    WriterHistoryDurableSubscriptionVirtualWriter *s = state(d);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->isPersisted, 0);
    EXPECT_TRUE(intervalsOf(&s->ackedIntervals).empty());
    // A protocol interval reaching {2, 5}, reported by two readers.
    WriterHistoryRemoteReader reader{};
    REDASequenceNumberInterval p{};
    p.firstSn = sn(1);
    p.lastSn = REDASequenceNumber{2, 5};
    const MIGRtpsGuid g = guid(kDurableSubscriptionVw);
    // Both turns pass the same reader object and the quorum of 2 is still met, so it is the calls
    // that add up here.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                      manager, d, &reader, &g, &p, nullptr, nullptr),
                  1);
    }
    EXPECT_EQ(s->isPersisted, 1);
    // The sequence number is stored as one 64-bit integer, high word first: 2 * 4294967296 + 5 =
    // 8589934597. The interval column is null because no interval has been reported so far.
    EXPECT_EQ(db.sqlite("SELECT last_proto_ack_sn, ack_sn_interval_list IS NULL FROM DSh1"),
              "8589934597|1\n");
    report(d, {{3, 4}, {6, 9}});
    report(d, {{3, 4}, {6, 9}});
    // Each interval takes 16 bytes, so the two intervals make 32.
    EXPECT_EQ(db.sqlite("SELECT length(ack_sn_interval_list) FROM DSh1"), "32\n");

    // A new manager over the same file restores what the quorum counted.
    make(64, "h1", &db.connection);
    ASSERT_NE(manager, nullptr);
    d = sub("sub", 2);
    ASSERT_NE(d, nullptr);
    s = state(d);
    EXPECT_EQ(s->isPersisted, 1);
    EXPECT_EQ(s->protocolAckedSn.high, 2);
    EXPECT_EQ(s->protocolAckedSn.low, 5u);
    EXPECT_EQ(intervalsOf(&s->ackedIntervals), (Intervals{{3, 4}, {6, 9}}));
    // Level 1 is filled from the stored acknowledged intervals too, not just the level that meets
    // the quorum.
    EXPECT_EQ(level(s, 1), (Intervals{{3, 4}, {6, 9}}));
    // Another report of the same reach changes nothing: the levels hold it.
    int changed = -1;
    ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
                  manager, &changed, s, 0, nullptr, set({{3, 4}})),
              1);
    EXPECT_EQ(changed, 0);
}

TEST_F(DurableRows, AnEmptyIntervalListIsStoredAsNull) {
    WriterHistoryDurableSubscription *d = sub("e", 1);
    WriterHistoryDurableSubscriptionVirtualWriter *s = state(d);
    // Stores the state directly, before any report, so the row has nothing to put in its interval
    // column.
    ASSERT_EQ(WriterHistoryDurableSubscriptionManager_persistDurSubState(manager, d, s), 1);
    EXPECT_EQ(db.sqlite("SELECT count(*) FROM DSh1 WHERE ack_sn_interval_list IS NULL"), "1\n");
    make(64, "h1", &db.connection);
    d = sub("e", 1);
    s = state(d);
    // isPersisted says that a row exists, not that it holds intervals.
    EXPECT_EQ(s->isPersisted, 1);
    EXPECT_TRUE(intervalsOf(&s->ackedIntervals).empty());
}

TEST_F(DurableRows, SyncDeletesOnlyForgottenNames) {
    for (const char *n : {"keep", "drop1", "drop2"}) {
        WriterHistoryDurableSubscription *d = sub(n, 1);
        ASSERT_EQ(WriterHistoryDurableSubscriptionManager_persistDurSubState(manager, d, state(d)),
                  1);
    }
    WriterHistoryDurableSubscriptionManager_removeDurSub(manager, "drop1", nullptr);
    WriterHistoryDurableSubscriptionManager_removeDurSub(manager, "drop2", nullptr);
    // Two of the three names were removed, so the sync has to go on past the first row it deletes
    // and still leave the row of the name the manager knows.
    ASSERT_EQ(WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(manager), 1);
    EXPECT_EQ(db.sqlite("SELECT DISTINCT ds_name FROM DSh1"), "keep\n");
}

TEST_F(DurableRows, MalformedRowsAreRefused) {
    LogCapture log;
    log.enable(PAVO_WriterHistory_Log_setBitmaps).enable(REDALog_setBitmaps).noAbortOnFatal();
    MIGRtpsGuid g = guid(kDurableSubscriptionVw);
    // The key column is written from the GUID's bytes as they lie in memory.
    const std::string hex = pavo::test::hex(&g, 16, {.upper = true});
    // 20 bytes: not whole records. 1024 bytes: more than the buffer.
    ASSERT_TRUE(db.exec("INSERT INTO DSh1 VALUES ('odd', X'" + hex + "', 0, zeroblob(20))"));
    ASSERT_TRUE(db.exec("INSERT INTO DSh1 VALUES ('long', X'" + hex + "', 0, zeroblob(1024))"));
    // The subscription's restore fails, so does its assert.
    for (const char *n : {"odd", "long"}) {
        // Asserting the name is enough to trigger the restore, so no virtual writer has to be
        // asked for.
        EXPECT_EQ(sub(n, 1), nullptr) << n;
    }
    EXPECT_TRUE(log.contains("incorrect buffer length"));
    EXPECT_TRUE(log.contains("truncated ack_sn_interval_list"));
}

TEST_F(DurableRows, IntervalsBeyondTheColumnAreLeftOutWithAWarning) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    WriterHistoryDurableSubscription *d = sub("many", 1);
    WriterHistoryDurableSubscriptionVirtualWriter *s = state(d);
    Intervals many;
    // Ten single numbers, 1, 3 and so on up to 19. The gaps keep them from merging, so they need
    // ten records where the column has room for four.
    for (int64_t i = 1; i <= 20; i += 2) {
        many.emplace_back(i, i);
    }
    report(d, many);
    // 64 bytes hold four records.
    EXPECT_EQ(db.sqlite("SELECT length(ack_sn_interval_list) FROM DSh1"), "64\n");
    // One warning covers the whole report, although six intervals were left out.
    EXPECT_EQ(log.count("store every acknowledged interval"), 1);
    (void)s;
}

TEST_F(DurableRows, ATableIdThatIsNotPlainIsRefused) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    log.noAbortOnFatal();
    // The id becomes part of the table name, as in DSh1, and a table name cannot be bound as a
    // statement parameter. It is therefore checked when the manager is created, and a refusal
    // gives no manager.
    make(64, "h1 OR 1=1", &db.connection);
    EXPECT_EQ(manager, nullptr);
}

} // namespace
