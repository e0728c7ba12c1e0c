// Cursors: positioning by key, iteration over buckets, weak references,
// finish and per-worker cursors; record creation, modification epochs, the
// optimistic copy against a concurrent writer, removal; and a stress run of
// readers, a writer and the clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "redaDatabaseFixture.h"
#include "redaTestLog.h"
#include "table/TableAccess.h"

namespace {

using redatest::DatabaseFixture;

using Cursor = DatabaseFixture;

// Reads the key as a uint32_t, so the cursor must stand on a record of a table with 32-bit keys.
// Callers check that a positioning call succeeded first.
uint32_t keyAt(const REDACursor *cursor) {
    return *static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor));
}

// All cases run on one cursor in turn, so each lookup starts from wherever the last one left it.
// That matters for the misses: after gotoKey 25 has landed on 30, the equal lookup of 25 must also
// take the cursor off that record.
TEST_F(Cursor, PositioningByKeyInOneBucket) {
    REDAWeakReference ref = createTable("keys", 0, 8);
    insert(ref, {10, 20, 30});
    REDACursor cursor{};
    start(&cursor, ref);
    enum Op { kEqual, kLargerOrEqual, kGotoKey };
    struct Case {
        Op op;
        uint32_t key;
        int result;
        uint32_t found; // 0: not on a record
        int exact;
    };
    // With keys 10, 20 and 30 in one bucket, an inexact lookup lands on the next larger key: 15
    // gives 20, and 0 gives 10. 31 lies past the last key, so it fails in both inexact forms,
    // while an equal lookup already fails at 25.
    const Case cases[] = {
        {kLargerOrEqual, 15, 1, 20, 0}, {kGotoKey, 20, 1, 20, 1},      {kGotoKey, 25, 1, 30, 0},
        {kEqual, 25, 0, 0, 0},          {kLargerOrEqual, 31, 0, 0, 0}, {kEqual, 10, 1, 10, 1},
        {kLargerOrEqual, 0, 1, 10, 0},  {kGotoKey, 31, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int reason = 0;
        // Starts at a value gotoKey does not report, so a call that leaves exact unwritten is
        // caught. This covers the miss at 31 too, where exact must come back as 0.
        int exact = -1;
        int result = c.op == kEqual ? REDACursor_gotoKeyEqual(&cursor, &reason, &c.key)
                     : c.op == kLargerOrEqual
                         ? REDACursor_gotoKeyLargerOrEqual(&cursor, &reason, &c.key)
                         : REDACursor_gotoKey(&cursor, &exact, &reason, &c.key);
        EXPECT_EQ(result, c.result) << c.op << " " << c.key;
        if (c.found != 0) {
            EXPECT_EQ(keyAt(&cursor), c.found) << c.op << " " << c.key;
            EXPECT_NE(cursor.flags & REDA_CURSOR_FLAG_ON_RECORD, 0);
        } else {
            // The reason was reset to 0 for this case, so a value left by an earlier miss cannot
            // satisfy the check.
            EXPECT_EQ(reason, REDA_RETURN_KEY_NOT_FOUND);
            EXPECT_EQ(cursor.flags & REDA_CURSOR_FLAG_ON_RECORD, 0);
        }
        if (c.op == kGotoKey) {
            EXPECT_EQ(exact, c.exact) << c.key;
        }
    }
    EXPECT_EQ(REDACursor_getTableRecordCountFnc(&cursor), 3);
    stop(&cursor);
    removeTable(ref);
}

TEST_F(Cursor, IterationVisitsEveryBucketAndStopsAtTheEnd) {
    // Five buckets chosen by key % 5. The keys inserted below fall out as 5 and 10, then 1 and 21,
    // then 42, then 3 and 8, then 14, so both shared and single-record buckets are walked.
    const REDAHashDefinition hash = {REDAHash_hashSimpleInt, 5};
    REDAWeakReference empty = createTable("empty", 0, 0, &hash);
    REDAWeakReference ref = createTable("hashed", 0, 8, &hash);
    insert(ref, {3, 14, 5, 21, 8, 10, 1, 42});
    REDACursor cursor{};
    start(&cursor, empty);
    // gotoTop leaves the cursor before the first record, and gotoNext steps onto it. That is why a
    // loop on gotoNext misses nothing, and why the first step in an empty table already fails.
    REDACursor_gotoTopFnc(&cursor);
    EXPECT_FALSE(REDACursor_gotoNextFnc(&cursor));
    stop(&cursor);

    start(&cursor, ref);
    REDACursor_gotoTopFnc(&cursor);
    std::vector<uint32_t> visited;
    while (REDACursor_gotoNextFnc(&cursor)) {
        visited.push_back(keyAt(&cursor));
    }
    // Bucket by bucket (key % 5), key order within each.
    EXPECT_EQ(visited, (std::vector<uint32_t>{5, 10, 1, 21, 42, 3, 8, 14}));
    // Stepping again after the end keeps failing; the cursor does not wrap round to the first
    // bucket.
    EXPECT_FALSE(REDACursor_gotoNextFnc(&cursor));
    // Larger-or-equal looks in the key's bucket only: 16 falls in bucket 1.
    const uint32_t key = 16;
    // Bucket 1 holds 1 and 21, so the answer is 21. The result is not the nearest key of the whole
    // table in general: 9 would look in bucket 4 and find 14, although 10 sits in bucket 0.
    ASSERT_TRUE(REDACursor_gotoKeyLargerOrEqual(&cursor, nullptr, &key));
    EXPECT_EQ(keyAt(&cursor), 21u);
    stop(&cursor);
    removeTable(ref);
    removeTable(empty);
}

TEST_F(Cursor, WeakReferenceStopsResolvingOnceTheRecordIsRemoved) {
    REDAWeakReference ref = createTable("wr", 0, 8);
    REDACursor cursor{};
    start(&cursor, ref);
    // The table lock is held over creation, lookup of the reference and removal, so the sequence
    // below is one unbroken stretch for this worker.
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    const uint32_t key = 5;
    REDAWeakReference first = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDACursor_assertRecord(&cursor, nullptr, nullptr, &first, &key, nullptr));
    ASSERT_TRUE(REDACursor_lookupWeakReference(&cursor, nullptr, &again));
    // A reference handed out at creation and one looked up afterwards are equal as long as the
    // record lives, so callers may keep either.
    EXPECT_EQ(REDAWeakReference_compare(&first, &again), 0);
    ASSERT_TRUE(REDACursor_removeRecord(&cursor, nullptr, nullptr));
    // The cursor has not moved, but the record under it is gone, so no new reference to it can be
    // obtained.
    EXPECT_FALSE(REDACursor_lookupWeakReference(&cursor, nullptr, &again));
    // The record's referent goes to a new record with the same key.
    REDAWeakReference second = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDACursor_assertRecord(&cursor, nullptr, nullptr, &second, &key, nullptr));
    stop(&cursor);

    start(&cursor, ref);
    int reason = 0;
    // The first reference must not resolve to the second record, although both were made for key
    // 5. A reference names one particular record, not a key, and a failed lookup also takes the
    // cursor off any record.
    EXPECT_FALSE(REDACursor_gotoWeakReference(&cursor, &reason, &first));
    EXPECT_EQ(reason, REDA_RETURN_STALE_WEAK_REFERENCE);
    EXPECT_EQ(cursor.flags & REDA_CURSOR_FLAG_ON_RECORD, 0);
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    reason = 0;
    EXPECT_FALSE(REDACursor_gotoWeakReference(&cursor, &reason, &none));
    EXPECT_EQ(reason, REDA_RETURN_STALE_WEAK_REFERENCE);
    ASSERT_TRUE(REDACursor_gotoWeakReference(&cursor, &reason, &second));
    EXPECT_EQ(keyAt(&cursor), key);
    stop(&cursor);
    removeTable(ref);
}

// A reference made from outside data resolves only to a record of the
// cursor's own table; indexes past the manager's blocks, another table's
// records, stale epochs and foreign managers answer 0 without reading
// outside the blocks.
TEST_F(Cursor, CheckedWeakReferenceRefusesForgedReferences) {
    REDAWeakReference ref = createTable("checked", 0, 8);
    REDAWeakReference otherRef = createTable("other", 0, 8);
    REDACursor cursor{};
    // Record i has key i, so the index into this array doubles as the key expected when mine[1]
    // resolves.
    REDAWeakReference mine[3];
    REDAWeakReference theirs = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference removed = REDA_WEAK_REFERENCE_INVALID;
    start(&cursor, ref);
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    for (uint32_t key = 0; key < 3; ++key) {
        ASSERT_TRUE(REDACursor_assertRecord(&cursor, nullptr, nullptr, &mine[key], &key, nullptr));
    }
    // This record is created and removed at once, leaving a reference that was real but names
    // nothing any more. Its key, 9, lies outside 0 to 2, so landing on it in the random run would
    // be noticed.
    const uint32_t gone = 9;
    ASSERT_TRUE(REDACursor_assertRecord(&cursor, nullptr, nullptr, &removed, &gone, nullptr));
    ASSERT_TRUE(REDACursor_removeRecord(&cursor, nullptr, nullptr));
    stop(&cursor);
    start(&cursor, otherRef);
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    const uint32_t otherKey = 1;
    ASSERT_TRUE(REDACursor_assertRecord(&cursor, nullptr, nullptr, &theirs, &otherKey, nullptr));
    stop(&cursor);

    REDAWeakReferenceManager *manager = mine[0].manager;
    ASSERT_EQ(theirs.manager, manager) << "one manager serves the database";
    REDAWeakReferenceManager foreign{};
    // Builds a reference from raw numbers with the real manager, so that the index and epoch
    // checks are reached instead of the manager check turning it away.
    const auto forged = [&](uint32_t index, uint32_t epoch) {
        return REDAWeakReference{manager, index, epoch};
    };
    // Slots count from 0, so the size of block 0 is the first slot number past its end. Used as an
    // index with no block bits set, it tests the exact upper boundary.
    const uint32_t lastBlockSlot = static_cast<uint32_t>(manager->blockSizes[0]);
    const struct {
        const char *what;
        REDAWeakReference reference;
        bool resolves;
    } cases[] = {
        {"a record of the table", mine[1], true},
        {"another table's record", theirs, false},
        {"a stale epoch", forged(mine[1].index, mine[1].epoch + 2), false},
        {"a removed record", removed, false},
        {"the empty index", forged(REDA_WEAK_REFERENCE_INDEX_INVALID, 1), false},
        {"a block never made", forged(15u << REDA_WEAK_REFERENCE_BLOCK_SHIFT, 1), false},
        {"past the first block", forged(lastBlockSlot, 1), false},
        {"the largest slot", forged(REDA_WEAK_REFERENCE_SLOT_MASK, 1), false},
        {"a foreign manager", REDAWeakReference{&foreign, mine[1].index, mine[1].epoch}, false},
        {"no manager", REDAWeakReference{nullptr, mine[1].index, mine[1].epoch}, false},
    };
    start(&cursor, ref);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int reason = 0;
        EXPECT_EQ(REDACursor_gotoWeakReferenceChecked(&cursor, &reason, &c.reference) != 0,
                  c.resolves);
        if (c.resolves) {
            // mine[1] is the one case expected to resolve, hence the fixed key 1.
            EXPECT_EQ(keyAt(&cursor), 1u);
        } else {
            EXPECT_EQ(reason, REDA_RETURN_STALE_WEAK_REFERENCE);
            EXPECT_EQ(cursor.flags & REDA_CURSOR_FLAG_ON_RECORD, 0);
        }
    }
    // Random references land on a record of the table or on nothing.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed start, so a failing reference comes up again in the next
    // run. The state must not be zero, because shifts and xors would then yield zero forever.
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state);
    };
    for (int i = 0; i < 10000; ++i) {
        // Even passes use all 32 bits and mostly probe the range checks; odd passes stay within
        // indexes 0 to 63, close to the real records. Epoch 1 comes on multiples of 3, so i = 3,
        // 9, 15 and so on combine a small index with a plausible epoch, 1667 times in all.
        const uint32_t index = i % 2 == 0 ? next() : next() % 64;
        const REDAWeakReference r = forged(index, i % 3 == 0 ? 1u : next());
        if (REDACursor_gotoWeakReferenceChecked(&cursor, nullptr, &r)) {
            EXPECT_LT(keyAt(&cursor), 3u);
        }
    }
    stop(&cursor);
    removeTable(ref);
    removeTable(otherRef);
}

TEST_F(Cursor, FinishLeavesTheTableLockAndMayRepeat) {
    REDAWeakReference ref = createTable("lock", 0, 0);
    REDACursor cursor{};
    start(&cursor, ref);
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    EXPECT_TRUE(REDAWorker_isInExclusiveArea(worker_, "table"));
    REDACursor_finish(&cursor);
    EXPECT_FALSE(REDAWorker_isInExclusiveArea(worker_, "table"));
    REDACursor_finish(&cursor);
    // Finishing clears the started and locked state but keeps the binding. The second finish finds
    // nothing to undo, and the cursor still has to be unbound before its table is removed.
    EXPECT_EQ(cursor.flags, REDA_CURSOR_FLAG_BOUND);
    EXPECT_EQ(cursor.startWord, 0u);
    EXPECT_EQ(worker_->currentArea, nullptr);
    REDACursor_unbind(&cursor, worker_);
    removeTable(ref);
}

TEST_F(Cursor, PerWorkerCursorsAfterTheTableIsRemoved) {
    REDAWeakReference ref = createTable("perWorker", 0, 0);
    REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database_, &ref);
    ASSERT_NE(perWorker, nullptr);
    // This worker gets no cursor before the table is removed. It covers the path where one would
    // have to be made, against the first worker, whose cursor already exists.
    REDAWorker *other = REDAWorkerFactory_createWorker(factory_, "other");
    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_));
    REDACursor *sameCursor = cursor;
    REDACursor_finish(cursor);
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_));
    // Finishing does not discard the cursor: the next start by the same worker gets the same
    // object back, so a pointer kept from an earlier start refers to the cursor now in use again.
    EXPECT_EQ(cursor, sameCursor);
    REDACursor_finish(cursor);

    removeTable(ref);
    int reason = 0;
    // An existing cursor fails to start and says that the table was removed. A worker without one
    // fails with the reason left at 0 and a null cursor, so callers cannot rely on a reason being
    // set for each failure.
    EXPECT_FALSE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, &reason, worker_));
    EXPECT_EQ(reason, REDA_RETURN_TABLE_REMOVED);
    reason = 0;
    EXPECT_FALSE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, &reason, other));
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(cursor, nullptr);
    cleanup();
    REDADatabase_destroyCursorPerWorker(database_, perWorker, worker_);
    REDADatabase_destroyCursorPerWorker(database_, nullptr, worker_);
}

// ---- record access and modification ----

TEST_F(Cursor, ModificationEpochsAndTheLockedFallbackOfCopies) {
    // Follows the modification epoch of a record through creation, a finished change and
    // wrap-around. The last argument of the copy calls matters throughout: 1 permits the
    // optimistic attempt alone, 0 also permits falling back to the record area.
    REDAWeakReference ref = createTable("epochs", 0, 8);
    REDACursor cursor{};
    start(&cursor, ref);
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    const uint32_t plain = 1;
    ASSERT_TRUE(REDACursor_assertRecord(&cursor, nullptr, nullptr, nullptr, &plain, nullptr));
    REDARecordAdminArea *admin = pavo::reda::table::adminOf(cursor.table, cursor.currentNode);
    EXPECT_EQ(admin->modificationEpoch, 0u);
    uint64_t value = 0;
    // Never modified, and without a record area: no lock to fall back on.
    EXPECT_FALSE(REDACursor_copyReadWriteArea(&cursor, nullptr, &value, 8, 0, 1));
    EXPECT_FALSE(REDACursor_copyReadWriteArea(&cursor, nullptr, &value, 8, 0, 0));
    int reason = 0;
    // The record was asserted without a record area, so there is nothing to enter for writing and
    // the modification is refused.
    EXPECT_EQ(REDACursor_modifyReadWriteArea(&cursor, &reason), nullptr);
    EXPECT_EQ(reason, REDA_RETURN_ERROR);

    const uint32_t key = 2;
    int exists = -1;
    auto *rw = static_cast<uint64_t *>(REDACursor_assertAndModifyReadWriteArea(
        &cursor, nullptr, &exists, nullptr, &key, nullptr, recordEA_));
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(*rw, 0u);
    admin = pavo::reda::table::adminOf(cursor.table, cursor.currentNode);
    // The epoch moves when a modification is finished, not when the record is created: it is still
    // 0 here and becomes 1 after finishReadWriteArea.
    EXPECT_EQ(admin->modificationEpoch, 0u);
    // Inside the modification a copy enters the area the cursor holds.
    EXPECT_FALSE(REDACursor_copyReadWriteArea(&cursor, nullptr, &value, 8, 0, 1));
    EXPECT_TRUE(REDACursor_copyReadWriteArea(&cursor, nullptr, &value, 8, 0, 0));
    *rw = 0x1122334455667788ull;
    ASSERT_TRUE(REDACursor_finishReadWriteArea(&cursor));
    EXPECT_EQ(admin->modificationEpoch, 1u);
    EXPECT_FALSE(REDAWorker_isInExclusiveArea(worker_, "record"));
    EXPECT_TRUE(REDACursor_copyReadWriteArea(&cursor, nullptr, &value, 8, 0, 1));
    EXPECT_EQ(value, 0x1122334455667788ull);

    // Puts the epoch at its largest value to force the wrap. Starting the modification takes it to
    // 0 and finishing takes it to 1, so a finished record does not end up at 0, the value of one
    // that was never modified and whose optimistic copy is refused.
    admin->modificationEpoch = 0xFFFFFFFFu;
    ASSERT_NE(REDACursor_modifyReadWriteArea(&cursor, nullptr), nullptr);
    EXPECT_EQ(admin->modificationEpoch, 0u);
    // Finishing the cursor with a modification open also ends that modification, which is why the
    // epoch advances and no area stays held.
    REDACursor_finish(&cursor);
    EXPECT_EQ(admin->modificationEpoch, 1u);
    EXPECT_EQ(worker_->currentArea, nullptr);

    // Copies: 0 bytes leave the destination alone, ranges past the area fail.
    ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(&cursor, nullptr, &key));
    value = 7;
    EXPECT_TRUE(REDACursor_copyReadWriteArea(&cursor, nullptr, &value, 0, 0, 1));
    EXPECT_EQ(value, 7u);
    uint32_t half = 0;
    // The area still holds 0x1122334455667788. On a little-endian machine bytes 4 to 7 are its
    // upper half, 0x11223344.
    EXPECT_TRUE(REDACursor_copyReadWriteArea(&cursor, nullptr, &half, 4, 4, 1));
    EXPECT_EQ(half, 0x11223344u);
    // 4 bytes from offset 5 would end at 9 in an area of 8. The fallback is permitted here and in
    // the negative-size call, so these failures come from the range and not from a lost optimistic
    // attempt.
    EXPECT_FALSE(REDACursor_copyReadWriteArea(&cursor, nullptr, &half, 4, 5, 0));
    EXPECT_FALSE(REDACursor_copyReadWriteArea(&cursor, nullptr, &half, -1, 0, 0));
    uint16_t a = 0;
    uint8_t b = 0;
    void *destinations[] = {&a, &b};
    const uint32_t sizes[] = {2, 1};
    const uint32_t offsets[] = {0, 7};
    // Copies several ranges in one call, with destinations, sizes and offsets matched by position.
    // Little-endian, the two bytes at 0 read as 0x7788 and the single byte at 7 is 0x11.
    EXPECT_TRUE(
        REDACursor_copyReadWriteAreaUnsafe(&cursor, nullptr, destinations, 2, sizes, offsets));
    EXPECT_EQ(a, 0x7788u);
    EXPECT_EQ(b, 0x11u);
    stop(&cursor);
    removeTable(ref);
}

TEST_F(Cursor, AssertAndModifyAndReplaceOnExistingKeys) {
    REDAWeakReference ref = createTable("replace", 4, 8);
    REDACursor cursor{};
    start(&cursor, ref);
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    const uint32_t key = 9;
    const uint32_t ro = 0x55;
    const uint64_t first = 0xAAAAu;
    int exists = -1;
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    // Replace does the whole modification itself: it creates the record, writes both areas, and
    // has left the record area by the time it returns. So the epoch is already 1 and there is no
    // finish call to make.
    ASSERT_TRUE(REDACursor_assertAndReplaceRecord(&cursor, nullptr, &exists, &wr, &key, &ro, &first,
                                                  recordEA_));
    EXPECT_EQ(exists, 0);
    REDARecordAdminArea *admin = pavo::reda::table::adminOf(cursor.table, cursor.currentNode);
    EXPECT_EQ(admin->modificationEpoch, 1u);
    EXPECT_FALSE(REDAWorker_isInExclusiveArea(worker_, "record"));

    auto *rw = static_cast<uint64_t *>(REDACursor_assertAndModifyReadWriteArea(
        &cursor, nullptr, &exists, nullptr, &key, nullptr, recordEA_));
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(*rw, first);
    ASSERT_TRUE(REDACursor_finishReadWriteArea(&cursor));

    const uint64_t second = 0xBBBBu;
    // A null read-only argument means the stored one is kept, not cleared; the read-only value is
    // checked to be still 0x55 below.
    ASSERT_TRUE(REDACursor_assertAndReplaceRecord(&cursor, nullptr, &exists, nullptr, &key, nullptr,
                                                  &second, recordEA_));
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getReadOnlyAreaFnc(&cursor)), ro);
    EXPECT_EQ(REDACursor_getRecordEAFnc(&cursor), recordEA_);
    uint64_t value = 0;
    EXPECT_TRUE(REDACursor_copyReadWriteArea(&cursor, nullptr, &value, 8, 0, 1));
    EXPECT_EQ(value, second);
    // One step for each finished modification: the creating replace gives 1, the modify and finish
    // pair 2, and this second replace 3.
    EXPECT_EQ(admin->modificationEpoch, 3u);

    int reason = 0;
    const uint32_t otherRo = 0x66;
    // The read-only area of an existing record cannot be changed this way: 0x66 against the stored
    // 0x55 is a mismatch. The same holds for the record area, which is why otherRecordEA_ is
    // refused next.
    EXPECT_FALSE(REDACursor_assertAndReplaceRecord(&cursor, &reason, nullptr, nullptr, &key,
                                                   &otherRo, &second, recordEA_));
    EXPECT_EQ(reason, REDA_RETURN_RECORD_MISMATCH);
    EXPECT_EQ(REDACursor_assertAndModifyReadWriteArea(&cursor, &reason, nullptr, nullptr, &key,
                                                      nullptr, otherRecordEA_),
              nullptr);
    EXPECT_EQ(reason, REDA_RETURN_RECORD_MISMATCH);
    // After a mismatch the cursor is no longer on a record, but it remains started and keeps the
    // table lock. The caller can go on using it and still has to finish it.
    EXPECT_EQ(cursor.flags,
              REDA_CURSOR_FLAG_BOUND | REDA_CURSOR_FLAG_STARTED | REDA_CURSOR_FLAG_TABLE_LOCKED);
    EXPECT_FALSE(REDACursor_assertAndReplaceRecord(&cursor, &reason, nullptr, nullptr, &key,
                                                   nullptr, nullptr, recordEA_));
    EXPECT_EQ(reason, REDA_RETURN_BAD_PARAMETER);
    EXPECT_EQ(worker_->currentArea, cursor.table->tableEA);
    stop(&cursor);
    removeTable(ref);
}

// A record made without a read-write area (or read-only area) in the buffer
// of a removed one starts with those areas zeroed, not with the removed
// record's values.
TEST_F(Cursor, ANewRecordInAReusedBufferStartsZeroed) {
    REDAWeakReference ref = createTable("reuse", 4, 8);
    REDACursor cursor{};
    start(&cursor, ref);
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    const uint32_t key = 3;
    // Both areas get values without a zero byte, so any byte left over from the removed record
    // would show up in the zero checks.
    const uint32_t ro = 0x5A5A5A5Au;
    const uint64_t rw = 0xA5A5A5A5A5A5A5A5u;
    ASSERT_TRUE(REDACursor_assertAndReplaceRecord(&cursor, nullptr, nullptr, nullptr, &key, &ro,
                                                  &rw, recordEA_));
    ASSERT_TRUE(REDACursor_removeRecord(&cursor, nullptr, nullptr));
    stop(&cursor);
    cleanup(); // the removed record's buffer goes back to the pool
    start(&cursor, ref);
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    const uint32_t next = 4;
    ASSERT_TRUE(REDACursor_assertRecord(&cursor, nullptr, nullptr, nullptr, &next, nullptr));
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getReadOnlyAreaFnc(&cursor)), 0u);
    // Starts nonzero so that the zero found below must come from the record. The area is read
    // directly because this record has no record area and was never modified, and a copy through
    // the cursor would be refused.
    uint64_t value = 1;
    std::memcpy(&value, pavo::reda::table::readWriteOf(cursor.table, cursor.currentNode), 8);
    EXPECT_EQ(value, 0u);
    stop(&cursor);
    removeTable(ref);
}

TEST_F(Cursor, RemovedRecordIsReportedToLaterRemovalsAndSafeModifications) {
    REDAWeakReference ref = createTable("remove", 0, 8);
    insert(ref, {4});
    REDACursor reader{};
    REDACursor remover{};
    start(&reader, ref);
    const uint32_t key = 4;
    // The reader is put on the record before the removal and stays there without the table lock.
    // This sets up the later check that it learns of the removal when it tries to modify.
    ASSERT_TRUE(REDACursor_gotoKeyEqual(&reader, nullptr, &key));
    start(&remover, ref);
    ASSERT_TRUE(REDACursor_lockTable(&remover, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(&remover, nullptr, &key));
    int removed = -1;
    ASSERT_TRUE(REDACursor_removeRecord(&remover, nullptr, &removed));
    EXPECT_EQ(removed, 0);
    // Removing a record twice succeeds both times; the flag tells the removal that did the work
    // (0) from the one that came too late (1). Removing by a key that is not in the table, below,
    // is an error instead.
    ASSERT_TRUE(REDACursor_removeRecord(&remover, nullptr, &removed));
    EXPECT_EQ(removed, 1);
    int reason = 0;
    const uint32_t missing = 5;
    EXPECT_FALSE(REDATable_removeRecordTableEA(remover.table, &reason, &missing, worker_));
    EXPECT_EQ(reason, REDA_RETURN_ERROR);
    stop(&remover);

    reason = 0;
    // The reader still points at the removed record. The call reports the removal and returns with
    // no area held, so the caller has nothing to leave.
    EXPECT_EQ(REDACursor_modifyReadWriteAreaSafe(&reader, &reason), nullptr);
    EXPECT_EQ(reason, REDA_RETURN_RECORD_REMOVED);
    EXPECT_EQ(worker_->currentArea, nullptr);
    stop(&reader);

    start(&reader, ref);
    REDACursor_gotoTopFnc(&reader);
    EXPECT_FALSE(REDACursor_gotoNextFnc(&reader));
    ASSERT_TRUE(REDACursor_lockTable(&reader, nullptr));
    // Removing a table through a cursor repeats in the same way as removing a record. As the table
    // is already gone here, the test ends without the usual removeTable call.
    ASSERT_TRUE(REDACursor_removeTable(&reader, nullptr, &removed));
    EXPECT_EQ(removed, 0);
    ASSERT_TRUE(REDACursor_removeTable(&reader, nullptr, &removed));
    EXPECT_EQ(removed, 1);
    stop(&reader);
}

// ---- concurrency ----

// A record value whose last word is a checksum of the others.
struct Checked {
    uint64_t words[7];
    uint64_t sum;
};

// Each word is mixed in before the multiplication, so the order of the words counts as well as
// their values. The start value and the factor are both odd, so seven zero words give an odd sum,
// and an all-zero record does not pass as valid.
uint64_t checksumOf(const Checked &value) {
    uint64_t sum = 0x9E3779B97F4A7C15ull;
    for (uint64_t w : value.words) {
        sum = (sum ^ w) * 0x100000001B3ull;
    }
    return sum;
}

class CursorThreads : public DatabaseFixture {
  protected:
    // A worker per thread; destroyed by the factory.
    REDAWorker *newWorker(const char *name) {
        return REDAWorkerFactory_createWorker(factory_, name);
    }
};

TEST_F(CursorThreads, OptimisticCopyNeverReturnsATornValue) {
    REDAWeakReference ref = createTable("torn", 0, sizeof(Checked));
    insert(ref, {1});
    {
        REDACursor cursor{};
        start(&cursor, ref);
        const uint32_t key = 1;
        ASSERT_TRUE(REDACursor_gotoKeyEqual(&cursor, nullptr, &key));
        auto *value = static_cast<Checked *>(REDACursor_modifyReadWriteArea(&cursor, nullptr));
        ASSERT_NE(value, nullptr);
        // The inserted record has a sum of 0, which does not match its words. One finished
        // modification gives it a valid sum before any reader starts; otherwise an early copy
        // would be counted as torn.
        value->sum = checksumOf(*value);
        stop(&cursor);
    }
    std::atomic<bool> done{false};
    constexpr int kWrites = 20000;
    std::thread writer([&] {
        REDAWorker *worker = newWorker("writer");
        REDACursor cursor{};
        start(&cursor, ref, worker);
        const uint32_t key = 1;
        ASSERT_TRUE(REDACursor_gotoKeyEqual(&cursor, nullptr, &key));
        for (int i = 1; i <= kWrites; ++i) {
            auto *value = static_cast<Checked *>(REDACursor_modifyReadWriteArea(&cursor, nullptr));
            ASSERT_NE(value, nullptr);
            // Written word by word so that a reader in between sees a mix.
            for (uint64_t &w : value->words) {
                // Word k of write i is i repeated through the bytes, plus k: write 2 gives word 3
                // the value 0x0202020202020205. Consecutive writes differ in all seven words, so a
                // mix of two writes fails the checksum.
                w = static_cast<uint64_t>(i) * 0x0101010101010101ull + (&w - value->words);
            }
            value->sum = checksumOf(*value);
            ASSERT_TRUE(REDACursor_finishReadWriteArea(&cursor));
        }
        stop(&cursor, worker);
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> accepted{0};
    std::atomic<int> torn{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            REDAWorker *worker = newWorker(r == 0 ? "r0" : r == 1 ? "r1" : "r2");
            REDACursor cursor{};
            start(&cursor, ref, worker);
            const uint32_t key = 1;
            ASSERT_TRUE(REDACursor_gotoKeyEqual(&cursor, nullptr, &key));
            // At least a thousand copies each, even when the writer is done first.
            for (int n = 0; n < 200000 && (n < 1000 || !done); ++n) {
                Checked copy{};
                // Reader 0 also falls back to the record area.
                if (REDACursor_copyReadWriteArea(&cursor, nullptr, &copy, sizeof(copy), 0,
                                                 r != 0)) {
                    ++accepted;
                    // A refused copy is a normal outcome while the writer is busy and is not
                    // counted. What must not happen is a copy reported as successful whose words
                    // and sum belong to different writes.
                    if (copy.sum != checksumOf(copy)) {
                        ++torn;
                    }
                }
            }
            stop(&cursor, worker);
        });
    }
    writer.join();
    for (std::thread &t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
    // Without a successful copy the torn count would be 0 for no reason, so at least one is
    // required.
    EXPECT_GT(accepted.load(), 0);
    removeTable(ref);
}

// Set when the thread's body returns, also through a failed assertion.
struct ExitFlag {
    std::atomic<bool> &flag;
    ~ExitFlag() { flag = true; }
};

// A worker that modifies a record in a loop keeps getting its turn while other
// workers keep starting and finishing cursors on the table and copying that
// record (falling back to the record area when the optimistic copy fails).
// Counted over a fixed number of reader iterations, not wall time.
TEST_F(CursorThreads, AModifierKeepsItsTurnWhileReadersKeepStartingCursors) {
    REDAWeakReference ref = createTable("busy", 0, sizeof(uint64_t));
    insert(ref, {1});
    REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database_, &ref);
    ASSERT_NE(perWorker, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> modifications{0};
    REDAWorker *workers[3] = {newWorker("writer"), newWorker("r0"), newWorker("r1")};
    std::atomic<bool> writerGone{false};
    std::thread writer([&] {
        const ExitFlag gone{writerGone};
        REDAWorker *worker = workers[0];
        const uint32_t key = 1;
        // Each turn is a full start, change and finish, so the writer competes with the readers
        // for the table as well as for the record. A change is counted after the cursor is
        // finished.
        while (!done.load()) {
            REDACursor *cursor = nullptr;
            ASSERT_TRUE(
                REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker));
            ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
            auto *value = static_cast<uint64_t *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
            ASSERT_NE(value, nullptr);
            ++*value;
            ASSERT_TRUE(REDACursor_finishReadWriteArea(cursor));
            REDACursor_finish(cursor);
            modifications.fetch_add(1);
        }
    });
    // Waits until the writer is known to be running, so thread start-up does not count against it.
    // The second condition ends the wait if an assertion stopped the writer before its first
    // change.
    while (modifications.load() == 0 && !writerGone.load()) {
        std::this_thread::yield();
    }
    if (modifications.load() == 0) {
        // FAIL returns from the test at once, and destroying a std::thread that was not joined
        // terminates the program, so the join comes first.
        writer.join();
        FAIL() << "the writer stopped before its first change";
    }
    const int before = modifications.load();
    constexpr int kReaders = 2;
    constexpr int kIterations = 200000;
    std::vector<std::thread> readers;
    std::atomic<int> copied{0};
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            REDAWorker *worker = workers[1 + r];
            const uint32_t key = 1;
            for (int n = 0; n < kIterations; ++n) {
                REDACursor *cursor = nullptr;
                ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr,
                                                                        worker));
                ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
                uint64_t copy = 0;
                // The fallback to the record area is permitted, so a copy may wait but has to
                // succeed. The final check therefore expects exactly 2 * 200000 = 400000 copies.
                if (REDACursor_copyReadWriteArea(cursor, nullptr, &copy, sizeof(copy), 0, 0)) {
                    copied.fetch_add(1, std::memory_order_relaxed);
                }
                REDACursor_finish(cursor);
            }
        });
    }
    for (std::thread &t : readers) {
        t.join();
    }
    // Read before done is set, so changes made while the writer is being stopped are left out.
    const int during = modifications.load() - before;
    done = true;
    writer.join();
    EXPECT_EQ(copied.load(), kReaders * kIterations);
    // A writer held off shows as a handful of changes over all the copies.
    EXPECT_GT(during, 1000) << "modifications while " << kReaders * kIterations << " copies ran";
    REDADatabase_destroyCursorPerWorker(database_, perWorker, worker_);
    removeTable(ref);
}

// Readers look records up by key and by weak reference and copy them while a
// writer creates, modifies and removes records and a clean-up thread frees
// them. Every record ends finalized exactly once.
TEST_F(CursorThreads, StressOfReadersWriterAndCleanup) {
    REDAWeakReference ref = createTable("stress", 0, sizeof(Checked));
    constexpr uint32_t kKeys = 64;
    constexpr int kRounds = 3000;
    // Weak references published by the writer: index << 32 | epoch, 0 for none.
    std::atomic<uint64_t> refs[kKeys] = {};
    std::atomic<bool> done{false};
    std::atomic<int> created{0};
    std::atomic<int> torn{0};
    std::atomic<int> seen{0};
    // The writer starts once every reader runs, so that they overlap.
    constexpr int kReaders = 3;
    std::atomic<int> ready{0};

    std::thread writer([&] {
        REDAWorker *worker = newWorker("writer");
        REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database_, &ref);
        while (ready.load() < kReaders) {
            std::this_thread::yield();
        }
        for (int round = 0; round < kRounds; ++round) {
            // 7 and 64 share no factor, so any 64 rounds in a row touch each key once: round 9
            // takes key 63 and round 10 takes 70 % 64 = 6.
            const uint32_t key = static_cast<uint32_t>(round * 7) % kKeys;
            REDACursor *cursor = nullptr;
            ASSERT_TRUE(
                REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker));
            ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
            // Rounds 2, 5, 8 and so on remove the key if it is present and otherwise create it. A
            // key returns after 64 rounds, which shifts its place in the cycle of three, so one of
            // any three consecutive visits is a removal round.
            if (round % 3 == 2 && REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
                ASSERT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
            } else {
                int exists = 0;
                REDAWeakReference wr;
                auto *value = static_cast<Checked *>(REDACursor_assertAndModifyReadWriteArea(
                    cursor, nullptr, &exists, &wr, &key, nullptr, recordEA_));
                ASSERT_NE(value, nullptr);
                if (!exists) {
                    ++created;
                }
                for (uint64_t &w : value->words) {
                    // The key fits in the low byte because it is below 64: round 10 with key 6
                    // writes 0xA06. Readers use that byte to check that a copy belongs to the
                    // record they reached.
                    w = static_cast<uint64_t>(round) << 8 | key;
                }
                value->sum = checksumOf(*value);
                // Published while the modification is still open, so a reader may follow the
                // reference and has to wait for the record area. Removal does not clear the entry,
                // which is how readers come to hold stale references.
                refs[key] = static_cast<uint64_t>(wr.index) << 32 | wr.epoch;
            }
            REDACursor_finish(cursor);
        }
        REDADatabase_destroyCursorPerWorker(database_, perWorker, worker);
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            REDAWorker *worker = newWorker(r == 0 ? "r0" : r == 1 ? "r1" : "r2");
            REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database_, &ref);
            ready.fetch_add(1);
            // At least a thousand passes each, even when the writer is done first:
            // the records it leaves are then found.
            for (uint32_t n = 0; n < 200000 && (n < 1000 || !done); ++n) {
                REDACursor *cursor = nullptr;
                ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr,
                                                                        worker));
                const uint32_t key = (n * 13 + static_cast<uint32_t>(r)) % kKeys;
                // Index and epoch are loaded together as one 64-bit value. Loading them separately
                // could pair the index of one record with the epoch of another.
                const uint64_t packed = refs[key];
                const REDAWeakReference wr = {database_->weakReferenceManager,
                                              static_cast<uint32_t>(packed >> 32),
                                              static_cast<uint32_t>(packed)};
                int reason = 0;
                // Even passes go by reference once one has been published; the rest go by key.
                // Both kinds of lookup thus run against removals throughout.
                const bool found = (n % 2 == 0 && packed != 0)
                                       ? REDACursor_gotoWeakReference(cursor, &reason, &wr)
                                       : REDACursor_gotoKeyEqual(cursor, &reason, &key);
                if (found) {
                    Checked copy{};
                    // A copy that fails is passed over, since the record may have been removed
                    // between the lookup and the copy.
                    if (REDACursor_copyReadWriteArea(cursor, nullptr, &copy, sizeof(copy), 0, 0)) {
                        ++seen;
                        if (copy.sum != checksumOf(copy) ||
                            (copy.words[0] & 0xFF) != (keyAt(cursor) & 0xFF)) {
                            ++torn;
                        }
                    }
                } else if (reason != REDA_RETURN_KEY_NOT_FOUND &&
                           reason != REDA_RETURN_STALE_WEAK_REFERENCE) {
                    // A lookup may miss because the key is absent or the reference is stale. Any
                    // other reason is counted with the torn copies, so the single check at the end
                    // covers it.
                    ++torn;
                }
                if (n % 16 == 0) {
                    REDACursor_gotoTopFnc(cursor);
                    int count = 0;
                    // At most 64 keys can exist, so a 65th step means that the walk repeated a
                    // record or ran in a circle. The bound stops it there instead of letting the
                    // thread hang.
                    while (REDACursor_gotoNextFnc(cursor) && count <= static_cast<int>(kKeys)) {
                        ++count;
                    }
                    if (count > static_cast<int>(kKeys)) {
                        ++torn;
                    }
                }
                REDACursor_finish(cursor);
            }
            REDADatabase_destroyCursorPerWorker(database_, perWorker, worker);
        });
    }
    std::thread cleaner([&] {
        REDAWorker *worker = newWorker("cleanup");
        // Frees removed records while readers may still be on them, which is the overlap this test
        // is about. Whatever is left when done is set falls to the cleanup after the table is
        // removed.
        while (!done) {
            EXPECT_TRUE(REDADatabase_cleanup(database_, nullptr, worker));
            std::this_thread::yield();
        }
    });
    writer.join();
    for (std::thread &t : readers) {
        t.join();
    }
    cleaner.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(seen.load(), 0);
    removeTable(ref);
    cleanup();
    // Checked after the table is removed and cleaned up, when the surviving records are finalized
    // too. A lower count would mean a leaked record, a higher one a record finalized twice.
    EXPECT_EQ(finalized_.records, created.load());
    EXPECT_EQ(finalized_.tables, 1);
}

} // namespace
