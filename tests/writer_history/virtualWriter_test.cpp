// The virtual writer list, in memory and over the database's sample table.
#include <gtest/gtest.h>

#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whtest;
using pavo::test::LogCapture;

// Object id of the list's own virtual writer. Other writers in these tests use different ids, so
// that the own one is recognised only where a test means it.
constexpr uint32_t kOwn = 100;

// Runs the list without a database. Each test builds its list with make(), because the kind, the
// acknowledgement settings and the limit on virtual writers are fixed at creation; add() and
// remove() then work by object id and number.
struct MemoryList : ::testing::Test {
    DriverCallbacks driver;
    WriterHistoryVirtualWriterList *list = nullptr;
    MIGRtpsGuid announced = guid(99), own = guid(kOwn);

    void make(int kind, int appAck = 0, int durSubs = 0, int maxVirtualWriters = -1) {
        // The first argument selects the in-memory form, which is why no table id and no
        // connection are given. DatabaseList passes 0 there and supplies both.
        list = WriterHistoryVirtualWriterList_new(1, kind, &announced, &own, nullptr, 100, 4, 2,
                                                  maxVirtualWriters, nullptr, appAck, durSubs,
                                                  &driver.record);
        ASSERT_NE(list, nullptr);
    }
    // Tests that build several lists delete each one and clear the pointer, which keeps the last
    // one from being deleted twice here.
    void TearDown() override { WriterHistoryVirtualWriterList_delete(list); }

    // s is the sample's number in this writer's history and vsn its number within virtual writer
    // g. Returns 1 on success and 0 when the sample is refused.
    int add(uint32_t g, int64_t s, int64_t vsn, WriterHistoryVirtualSample **out = nullptr) {
        const Sn a = sn(s), b = sn(vsn);
        const MIGRtpsGuid gg = guid(g);
        return WriterHistoryVirtualWriterList_addVirtualSample(list, out, &a, &b, &gg, 0, 0,
                                                               nullptr, nullptr);
    }
    int remove(uint32_t g, int64_t vsn) {
        const Sn b = sn(vsn);
        const MIGRtpsGuid gg = guid(g);
        return WriterHistoryVirtualWriterList_removeVirtualSample(list, &gg, &b, nullptr, nullptr);
    }
    WriterHistoryVirtualWriter *find(uint32_t g) {
        const MIGRtpsGuid gg = guid(g);
        return WriterHistoryVirtualWriterList_findVirtualWriter(list, &gg);
    }
    // Counts the announced virtual writers only. A writer that find() returns may be missing from
    // this list, as the own one is in kind 2.
    int announcedCount() const { return REDAInlineList_getSize(list->writerInfoEntryList); }
};

TEST_F(MemoryList, AddsAndRemovesKeepTheRange) {
    make(1);
    ASSERT_EQ(add(7, 10, 5), 1);
    ASSERT_EQ(add(7, 11, 6), 1);
    ASSERT_EQ(add(7, 12, 7), 1);
    WriterHistoryVirtualWriter *vw = find(7);
    ASSERT_NE(vw, nullptr);
    EXPECT_EQ(vw->sampleCount, 3);
    EXPECT_EQ(v(vw->writerInfoEntry.firstVirtualSn), 5);
    EXPECT_EQ(v(vw->writerInfoEntry.lastVirtualSn), 7);
    EXPECT_EQ(announcedCount(), 1);
    // Removing the lowest sample moves the start of the range to the next one held, 6, and its
    // history number follows to 11.
    ASSERT_EQ(remove(7, 5), 1);
    EXPECT_EQ(v(vw->writerInfoEntry.firstVirtualSn), 6);
    EXPECT_EQ(v(vw->writerInfoEntry.firstSn), 11);
    EXPECT_EQ(v(vw->writerInfoEntry.lastVirtualSn), 7);
    // Removing the highest moves the end back instead. Only sample 6, number 11, is left, so both
    // ends meet there.
    ASSERT_EQ(remove(7, 7), 1);
    EXPECT_EQ(v(vw->writerInfoEntry.firstVirtualSn), 6);
    EXPECT_EQ(v(vw->writerInfoEntry.lastVirtualSn), 6);
    EXPECT_EQ(v(vw->writerInfoEntry.lastSn), 11);
    EXPECT_EQ(vw->sampleCount, 1);
}

TEST_F(MemoryList, ADuplicateVirtualSnIsRefusedAndChangesNothing) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    make(1);
    ASSERT_EQ(add(7, 10, 5), 1);
    // The virtual number decides, not the history number: 11 is new, but 5 is taken. The refusal
    // has to come before the range is updated, or lastSn would read 11.
    EXPECT_EQ(add(7, 11, 5), 0);
    EXPECT_TRUE(log.contains("Virtual sample"));
    WriterHistoryVirtualWriter *vw = find(7);
    EXPECT_EQ(vw->sampleCount, 1);
    EXPECT_EQ(v(vw->writerInfoEntry.lastSn), 10);
    EXPECT_EQ(vw->sampleList.count, 1);
    EXPECT_EQ(remove(7, 9), 0); // never stored
    EXPECT_TRUE(log.contains("FAILED TO FIND"));
}

TEST_F(MemoryList, EmptyingAVirtualWriterByKind) {
    const struct {
        int kind;
        bool destroyed;
    } cases[] = {{1, true}, {2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // The driver outlives each list in the loop, so reports from the previous kind have to be
        // dropped first.
        driver.empties.clear();
        make(c.kind);
        ASSERT_EQ(add(7, 20, 3), 1);
        ASSERT_EQ(add(7, 21, 4), 1);
        ASSERT_EQ(remove(7, 3), 1);
        ASSERT_EQ(remove(7, 4), 1);
        // The driver hears of it once, when the last sample goes, and gets that sample's virtual
        // number, 4.
        ASSERT_EQ(driver.empties.size(), 1u);
        EXPECT_EQ(driver.empties[0].virtualWriterGuid.objectId, 7u);
        EXPECT_EQ(v(driver.empties[0].virtualSn), 4);
        WriterHistoryVirtualWriter *vw = find(7);
        if (c.destroyed) {
            EXPECT_EQ(vw, nullptr);
            EXPECT_EQ(announcedCount(), 0);
            // The next sample creates the writer anew, with nothing left of the old range: it
            // starts at 9.
            ASSERT_EQ(add(7, 30, 9), 1);
            vw = find(7);
            EXPECT_EQ(vw->sampleCount, 1);
            EXPECT_EQ(v(vw->writerInfoEntry.firstVirtualSn), 9);
        } else {
            ASSERT_NE(vw, nullptr);
            EXPECT_EQ(announcedCount(), 1);
            // A kept but empty writer has a start one above its end: 5 and 4 for the virtual
            // numbers, 22 and 21 for the history numbers. The end still tells the last numbers
            // used.
            EXPECT_EQ(v(vw->writerInfoEntry.firstVirtualSn), 5);
            EXPECT_EQ(v(vw->writerInfoEntry.lastVirtualSn), 4);
            EXPECT_EQ(v(vw->writerInfoEntry.firstSn), 22);
            EXPECT_EQ(v(vw->writerInfoEntry.lastSn), 21);
        }
        WriterHistoryVirtualWriterList_delete(list);
        list = nullptr;
    }
}

TEST_F(MemoryList, TheOwnVirtualWriterIsAnnouncedExceptInKindTwo) {
    for (int kind : {1, 2}) {
        make(kind);
        ASSERT_EQ(add(kOwn, 1, 1), 1);
        EXPECT_EQ(announcedCount(), kind == 2 ? 0 : 1) << kind;
        // The shortcut pointer is set in both kinds, whether or not the writer is announced.
        EXPECT_EQ(list->ownVirtualWriter, find(kOwn));
        ASSERT_EQ(remove(kOwn, 1), 1);
        EXPECT_EQ(announcedCount(), 0);
        WriterHistoryVirtualWriterList_delete(list);
        list = nullptr;
    }
}

TEST_F(MemoryList, FindAndWalkSamplesWhileRemoving) {
    make(1);
    // The gap at 6 is deliberate: looking for it has to give 7, with found set to 0.
    for (int64_t vsn : {5, 7, 8, 9}) {
        ASSERT_EQ(add(7, vsn + 10, vsn), 1);
    }
    WriterHistoryVirtualWriter *vw = find(7);
    int found = -1;
    const Sn six = sn(6);
    WriterHistoryVirtualSample *s =
        WriterHistoryVirtualWriterList_findVirtualSample(list, vw, 0, 0, &six, &found);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(v(s->virtualSn), 7);
    EXPECT_EQ(found, 0);
    // Removing the sample under the cursor moves it on to 8; removing one
    // behind it does not move it.
    ASSERT_EQ(remove(7, 7), 1);
    ASSERT_EQ(remove(7, 5), 1);
    s = WriterHistoryVirtualWriterList_getNextVirtualSample(list, vw);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(v(s->virtualSn), 9);
    const Sn ten = sn(10);
    EXPECT_EQ(WriterHistoryVirtualWriterList_findVirtualSample(list, vw, 0, 0, &ten, &found),
              nullptr);
    // The unacknowledged walk loses a sample once it is acknowledged.
    s = WriterHistoryVirtualWriterList_getFirstVirtualSample(list, vw, 1, 0);
    ASSERT_NE(s, nullptr);
    WriterHistoryVirtualWriterList_appAckVirtualSample(list, vw, s);
    // Acknowledging 8 unlinks it from the unacknowledged list alone; it stays in the sample list
    // until it is removed.
    EXPECT_EQ(vw->appUnackedSampleList.count, 1);
    EXPECT_EQ(vw->sampleList.count, 2);
    // The cursor moved on to 9: the next one is past it.
    EXPECT_EQ(WriterHistoryVirtualWriterList_getNextVirtualSample(list, vw), nullptr);
}

TEST_F(MemoryList, OriginalWriterInfoOfNonEmptyVirtualWritersInGuidOrder) {
    make(1, 1);
    // Added in the order 9, 3, 5, so the sorted result cannot come from the order of insertion.
    ASSERT_EQ(add(9, 1, 4), 1);
    ASSERT_EQ(add(3, 2, 8), 1);
    ASSERT_EQ(add(5, 3, 1), 1);
    ASSERT_EQ(remove(5, 1), 1); // stays (application acknowledgement is on), empty
    ASSERT_NE(find(5), nullptr);
    uint32_t count = 0;
    PAVO_WriterHistory_OriginalWriterInfo *array = nullptr;
    ASSERT_EQ(WriterHistoryVirtualWriterList_getOriginalWriterInfoArray(list, &count, &array), 1);
    // Writer 5 still exists but holds no sample, so it gets no entry. The others report their last
    // virtual number.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(array[0].virtualWriterGuid.objectId, 3u);
    EXPECT_EQ(v(array[0].virtualSn), 8);
    EXPECT_EQ(array[1].virtualWriterGuid.objectId, 9u);
    EXPECT_EQ(v(array[1].virtualSn), 4);
    // The array is allocated by the call and belongs to the caller, who frees it with the matching
    // heap function.
    MOXOsapiHeap_freeArray(array);
}

TEST_F(MemoryList, AcknowledgementQueries) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    // Both kinds of acknowledgement are on, and there is room for two virtual writers. Writer 40
    // and the own one will fill it.
    make(1, 1, 1, 2);
    const MIGRtpsGuid unseen = guid(40), third = guid(41);
    const Sn three = sn(3), five = sn(5);
    EXPECT_EQ(
        WriterHistoryVirtualWriterList_isSampleAppAck(list, nullptr, &unseen, &three, nullptr), 0);
    EXPECT_NE(find(40), nullptr); // created by the query
    // The own writer's durable acknowledgement covers every sample up to it.
    ASSERT_EQ(add(kOwn, 1, 1), 1);
    // Set directly to stand for an acknowledgement up to number 5. The bound is inclusive: history
    // number 5 is covered and 6 is not, although virtual number 3 is the same in both queries.
    list->ownVirtualWriter->durAckedSn = sn(5);
    EXPECT_EQ(WriterHistoryVirtualWriterList_isSampleDurAck(list, nullptr, &unseen, &three, &five,
                                                            nullptr),
              1);
    const Sn six = sn(6);
    EXPECT_EQ(WriterHistoryVirtualWriterList_isSampleDurAck(list, nullptr, &unseen, &three, &six,
                                                            nullptr),
              0);
    // The pool holds two virtual writers: an untracked one counts as
    // acknowledged.
    EXPECT_EQ(WriterHistoryVirtualWriterList_isSampleAppAck(list, nullptr, &third, &three, nullptr),
              1);
    EXPECT_TRUE(log.contains("Exceeded max virtual writers"));
    EXPECT_EQ(WriterHistoryVirtualWriterList_isSampleDurAck(list, nullptr, &third, &three, nullptr,
                                                            nullptr),
              1);
    // A query can answer without a slot, but a sample cannot be stored without one, so the add
    // fails.
    EXPECT_EQ(add(41, 2, 2), 0);
}

// Database mode: ranges come from the sample table.
struct DatabaseList : ::testing::Test {
    // The list works through this connection, so the database has to stay open until TearDown has
    // deleted the list. As a member it is destroyed only after that.
    Database db;
    DriverCallbacks driver;
    WriterHistoryVirtualWriterList *list = nullptr;
    MIGRtpsGuid announced = guid(99), own = guid(kOwn);

    void SetUp() override {
        // The tables have to exist before the list is created over them.
        db.createTables("wh1");
        list = WriterHistoryVirtualWriterList_new(0, 1, &announced, &own, "wh1", 100, 4, 2, -1,
                                                  &db.connection, 0, 0, &driver.record);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override { WriterHistoryVirtualWriterList_delete(list); }
    // Puts the row in the table first and then tells the list, since the list takes its ranges
    // from the rows. A failed assertion in here leaves only this helper; the test itself goes on.
    void store(int64_t s, uint32_t g, int64_t vsn) {
        db.insertSample("wh1", s, guid(g), vsn);
        const Sn a = sn(s), b = sn(vsn);
        const MIGRtpsGuid gg = guid(g);
        ASSERT_EQ(WriterHistoryVirtualWriterList_addVirtualSample(list, nullptr, &a, &b, &gg, 0, 0,
                                                                  nullptr, nullptr),
                  1);
    }
};

TEST_F(DatabaseList, RemovingTheFirstSampleMakesTheRangeStaleUntilRefreshed) {
    store(1, 7, 3);
    store(2, 7, 4);
    store(3, 7, 5);
    const MIGRtpsGuid g = guid(7);
    WriterHistoryVirtualWriter *vw = WriterHistoryVirtualWriterList_findVirtualWriter(list, &g);
    // The row is deleted by the test, and the list is told afterwards, so that the later refresh
    // finds numbers 4 and 5 only.
    ASSERT_TRUE(db.exec("DELETE FROM WSwh1 WHERE sn = 1"));
    const Sn three = sn(3);
    ASSERT_EQ(
        WriterHistoryVirtualWriterList_removeVirtualSample(list, &g, &three, nullptr, nullptr), 1);
    // The new start is not looked up at once. The writer is queued as stale and its first virtual
    // number gets a high word of -1, which no stored number here has; the range must not be used
    // until a refresh.
    EXPECT_EQ(vw->staleNode.list, &list->staleVirtualWriterList);
    EXPECT_EQ(vw->writerInfoEntry.firstVirtualSn.high, -1);
    // A null writer refreshes all that are queued. This one leaves the queue with the range 4 to 5
    // read from the table.
    WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list, nullptr, nullptr);
    EXPECT_EQ(vw->staleNode.list, nullptr);
    EXPECT_EQ(v(vw->writerInfoEntry.firstVirtualSn), 4);
    EXPECT_EQ(v(vw->writerInfoEntry.lastVirtualSn), 5);
    Sn last{};
    ASSERT_EQ(WriterHistoryVirtualWriterList_getLastVirtualSn(list, vw, &last), 1);
    EXPECT_EQ(v(last), 5);
    // No row left: MIN and MAX are NULL and the virtual writer counts as
    // empty.
    ASSERT_TRUE(db.exec("DELETE FROM WSwh1"));
    // The rows went without any call to the list, so the ranges it keeps have to be marked as
    // outdated by hand before a refresh reads the table again.
    WriterHistoryVirtualWriterList_invalidateWriterInfo(list);
    WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list, nullptr, nullptr);
    EXPECT_EQ(vw->sampleCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(list->writerInfoEntryList), 0);
    ASSERT_EQ(WriterHistoryVirtualWriterList_getLastVirtualSn(list, vw, &last), 1);
    EXPECT_EQ(v(last), 0);
}

TEST_F(DatabaseList, AnUnknownGuidHasNoRange) {
    const MIGRtpsGuid g = guid(55);
    int reason = -1;
    // Creates the writer with a range of 1 to 1, although the table has no row for it, so the
    // refresh has something to correct.
    WriterHistoryVirtualWriter *vw = WriterHistoryVirtualWriterList_assertVirtualWriter(
        list, &reason, nullptr, &g, 1, sn(1), sn(1), sn(1), sn(1), nullptr);
    ASSERT_NE(vw, nullptr);
    WriterHistoryVirtualWriterList_invalidateWriterInfo(list);
    WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list, vw, nullptr);
    EXPECT_EQ(vw->sampleCount, 0);
    // Starts at 9, so the 0 expected below must have been written by the call, which succeeds even
    // without a range.
    Sn last = sn(9);
    ASSERT_EQ(WriterHistoryVirtualWriterList_getLastVirtualSn(list, vw, &last), 1);
    EXPECT_EQ(v(last), 0);
}

TEST(DatabaseListCreation, RefusesATableIdThatIsNotPlain) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    log.noAbortOnFatal();
    Database db;
    MIGRtpsGuid a = guid(1), b = guid(2);
    // The id becomes part of table names, as wh1 does in WSwh1, and a name cannot be bound as a
    // parameter, so it has to be checked before any SQL is built. The last entry has only letters
    // and digits but is 30 characters long, so it is refused for its length.
    const char *bad[] = {"x; DROP TABLE WSa", "a b", "", "abcdefghijklmnopqrstuvwxyz0123"};
    for (const char *id : bad) {
        EXPECT_EQ(WriterHistoryVirtualWriterList_new(0, 1, &a, &b, id, 10, 1, 1, -1, &db.connection,
                                                     0, 0, nullptr),
                  nullptr)
            << id;
    }
    // Letters, digits and an underscore are accepted.
    EXPECT_EQ(WriterHistoryOdbcPlugin_isValidTableId("Writer_01"), 1);
}

} // namespace
