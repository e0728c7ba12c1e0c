// Tables: the record layout, find-or-create, the table epoch and its wrap,
// deferred deletion of removed records and tables, and cursor binding.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "reda/reda_table.h"
#include "redaDatabaseFixture.h"
#include "table/TableAccess.h"

namespace {

using redatest::DatabaseFixture;
using redatest::typeOf;

// Tests tables through direct REDATable calls and through cursors bound by way of the database
// fixture. The layout cases compare the computed offsets with hand-made figures, and the other
// tests follow records and tables from creation to removal and clean-up. Deletion is deferred: a
// removal stamps the record with an epoch, and cleanup() finalizes it only when no cursor started
// earlier is still running. The tests observe this through the fixture's finalized_ counters.
struct LayoutCase {
    int keySize, keyAlignment;
    int readOnlySize, readOnlyAlignment; // size 0: no read-only type
    int readWriteSize, readWriteAlignment;
    int adminOffset, readOnlyOffset, readWriteOffset, recordSize, recordAlignment;
};

// The admin area takes 32 bytes, and each area starts at the next multiple of its alignment. In
// the fourth case the 12-byte key puts the admin area at 16 and the read-only area at 48; that
// ends at 51, so the read-write area moves to 64 and the record ends at 80.
constexpr LayoutCase kLayouts[] = {
    // key and admin area only: both area offsets follow the admin area
    {4, 4, 0, 1, 0, 1, 8, 40, 40, 40, 8},   {16, 4, 8, 4, 12, 4, 16, 48, 56, 68, 8},
    {8, 8, 0, 1, 24, 8, 8, 40, 40, 64, 8},  {12, 4, 3, 1, 16, 16, 16, 48, 64, 80, 16},
    {4, 4, 2, 2, 8, 32, 8, 40, 64, 72, 32},
};

// The fixture base already supplies the test class, so only the parameter interface is added to
// it.
class TableLayout : public DatabaseFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(TableLayout, AreasFollowTheKeyAtTheirAlignments) {
    const LayoutCase &c = GetParam();
    const REDAOrderedDataType key = typeOf(c.keySize, c.keyAlignment);
    const REDAOrderedDataType ro = typeOf(c.readOnlySize, c.readOnlyAlignment);
    const REDAOrderedDataType rw = typeOf(c.readWriteSize, c.readWriteAlignment);
    REDATable *table = REDATable_new(
        "layout", &key, c.readOnlySize > 0 ? &ro : nullptr, c.readWriteSize > 0 ? &rw : nullptr,
        nullptr, &database_->skiplistDescription, nullptr, database_->weakReferenceManager,
        tableEA_, databaseEA_, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->keyOffset, 0);
    EXPECT_EQ(table->adminOffset, c.adminOffset);
    EXPECT_EQ(table->readOnlyOffset, c.readOnlyOffset);
    EXPECT_EQ(table->readWriteOffset, c.readWriteOffset);
    EXPECT_EQ(table->readWriteOffset + REDATable_getReadWriteAreaSize(table), c.recordSize);
    EXPECT_EQ(table->recordPool->bufferAlignment, c.recordAlignment);
    EXPECT_GE(table->recordPool->bufferSize, c.recordSize);
    EXPECT_EQ(table->epoch, 3u);
    // Creating the table takes a reference on the exclusive area it is given.
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(tableEA_), 1);
    // Never finalized: the creator gives the references back.
    REDAExclusiveArea_decreaseReferenceCount(tableEA_);
    REDAExclusiveArea_decreaseReferenceCount(databaseEA_);
    REDATable_delete(table);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableLayout, ::testing::ValuesIn(kLayouts));

using Table = DatabaseFixture;

TEST_F(Table, RefusesTypesWhoseLayoutWouldOverlap) {
    const REDAOrderedDataType key = typeOf(4, 4);
    // Alignments that are not a power of two, such as 3 and 0, have to be refused when the table
    // is created.
    const REDAOrderedDataType badAlignment = typeOf(8, 3);
    const REDAOrderedDataType zeroAlignment = typeOf(8, 0);
    for (const REDAOrderedDataType *rw : {&badAlignment, &zeroAlignment}) {
        EXPECT_EQ(REDATable_new("bad", &key, nullptr, rw, nullptr, &database_->skiplistDescription,
                                nullptr, database_->weakReferenceManager, tableEA_, databaseEA_,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
                  nullptr);
    }
    // The refused creations must leave no reference behind on the area.
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(tableEA_), 0);
}

TEST_F(Table, NameIsCutTo80Characters) {
    const std::string longName(100, 'n');
    REDAWeakReference ref = createTable(longName.c_str(), 0, 0);
    REDACursor cursor{};
    start(&cursor, ref);
    EXPECT_EQ(std::string(cursor.table->name), longName.substr(0, 80));
    stop(&cursor);
    removeTable(ref);
}

TEST_F(Table, AssertingAnExistingKeyChecksRecordAreaAndReadOnlyArea) {
    REDAWeakReference ref = createTable("t", 4, 8);
    REDACursor cursor{};
    start(&cursor, ref);
    // The direct REDATable calls below work on the table's record list, so they run with the table
    // locked through this cursor.
    ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
    REDATable *table = cursor.table;
    const uint32_t key = 7;
    const uint32_t ro = 0xAB;
    const uint32_t otherRo = 0xCD;
    int exists = -1;
    int reason = 0;
    REDASkiplistNode *node =
        REDATable_assertRecordTableEA(table, &reason, &exists, &key, &ro, recordEA_);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(recordEA_), 1);

    // Null read-only data skips that comparison, but the record area still has to match.
    EXPECT_EQ(REDATable_assertRecordTableEA(table, &reason, &exists, &key, nullptr, recordEA_),
              node);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(REDATable_assertRecordTableEA(table, &reason, &exists, &key, &ro, recordEA_), node);

    struct Mismatch {
        const void *readOnly;
        REDAExclusiveArea *area;
    };
    for (const Mismatch &m : {Mismatch{nullptr, otherRecordEA_}, Mismatch{nullptr, nullptr},
                              Mismatch{&otherRo, recordEA_}}) {
        // Reset on each round, so that a reason left by the previous case cannot pass for this
        // one.
        reason = 0;
        EXPECT_EQ(REDATable_assertRecordTableEA(table, &reason, &exists, &key, m.readOnly, m.area),
                  nullptr);
        EXPECT_EQ(reason, REDA_RETURN_RECORD_MISMATCH);
    }
    // No area against one: the same refusal the other way round.
    const uint32_t bare = 8;
    ASSERT_NE(REDATable_assertRecordTableEA(table, nullptr, &exists, &bare, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(REDATable_assertRecordTableEA(table, &reason, &exists, &bare, nullptr, recordEA_),
              nullptr);
    EXPECT_EQ(reason, REDA_RETURN_RECORD_MISMATCH);
    // Finding the record again and the refusals took no further references; only the creation did.
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(recordEA_), 1);
    stop(&cursor);
    removeTable(ref);
}

TEST_F(Table, RemovalAtTheLastEpochWrapsTo3) {
    REDAWeakReference ref = createTable("wrap", 0, 8);
    insert(ref, {1, 2});
    REDACursor reader{};
    REDACursor remover{};
    start(&remover, ref);
    REDATable *table = remover.table;
    // Setting the epoch directly avoids some four billion removals. The cursor is then finished,
    // as it started at the old epoch and was needed only to reach the table.
    __atomic_store_n(&table->epoch, 0xFFFFFFFFu, __ATOMIC_SEQ_CST);
    REDACursor_finish(&remover);
    // A reader that started at the last epoch protects what is removed next.
    start(&reader, ref);
    ASSERT_TRUE(REDACursor_startFnc(&remover, nullptr));
    ASSERT_TRUE(REDACursor_lockTable(&remover, nullptr));
    const uint32_t key = 1;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(&remover, nullptr, &key));
    // The node is noted before the removal so its stamp can be read afterwards; the running reader
    // keeps the record from being finalized.
    REDASkiplistNode *node = remover.currentNode;
    ASSERT_TRUE(REDACursor_removeRecord(&remover, nullptr, nullptr));
    // The epoch after 0xFFFFFFFF is 3, not 0, which in a start word means not started. The stamp 3
    // is now smaller than the reader's epoch, yet the record must still wait for that reader.
    EXPECT_EQ(pavo::reda::table::adminOf(table, node)->tableEpoch, 3u);
    EXPECT_EQ(table->epoch, 3u);
    stop(&remover);
    cleanup();
    EXPECT_EQ(finalized_.records, 0);
    stop(&reader);
    cleanup();
    EXPECT_EQ(finalized_.records, 1);
    removeTable(ref);
}

TEST_F(Table, RemovedRecordIsFinalizedOnceAfterEveryProtectingCursorFinished) {
    REDAWeakReference ref = createTable("deferred", 0, 8);
    insert(ref, {1, 2, 3});
    REDACursor before{};
    REDACursor idle{};
    REDACursor after{};
    REDACursor remover{};
    start(&before, ref);
    // Bound but never started, this cursor must not hold back the clean-up.
    ASSERT_TRUE(REDADatabase_bindCursor(database_, &idle, &ref, worker_));
    const uint32_t key = 2;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(&before, nullptr, &key));

    start(&remover, ref);
    ASSERT_TRUE(REDACursor_lockTable(&remover, nullptr));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(&remover, nullptr, &key));
    ASSERT_TRUE(REDACursor_removeRecord(&remover, nullptr, nullptr));
    stop(&remover);
    // Started after the removal, this cursor does not protect the record, which is finalized
    // further down while it is still running.
    start(&after, ref);
    // Several passes show that the wait depends on the protecting cursor and not on the number of
    // clean-ups.
    for (int i = 0; i < 3; ++i) {
        cleanup();
    }
    EXPECT_EQ(finalized_.records, 0);
    // The protecting cursor still reads the removed record's contents.
    uint8_t bytes[8] = {};
    EXPECT_TRUE(REDACursor_copyReadWriteArea(&before, nullptr, bytes, 8, 0, 0));
    EXPECT_EQ(bytes[7], 2);
    EXPECT_EQ(*static_cast<uint32_t *>(REDACursor_getKeyFnc(&before)), 2u);

    stop(&before);
    cleanup();
    EXPECT_EQ(finalized_.records, 1);
    // Another pass must not finalize the same record twice.
    cleanup();
    EXPECT_EQ(finalized_.records, 1);
    stop(&after);
    REDACursor_unbind(&idle, worker_);
    removeTable(ref);
    cleanup();
    // The removed record and the two that were still in the table make three.
    EXPECT_EQ(finalized_.records, 3);
    EXPECT_EQ(finalized_.tables, 1);
}

TEST_F(Table, RemovedTableWaitsOnlyForStartedCursors) {
    REDAWeakReference ref = createTable("removed", 0, 8);
    insert(ref, {1});
    REDACursor idle{};
    REDACursor started{};
    ASSERT_TRUE(REDADatabase_bindCursor(database_, &idle, &ref, worker_));
    start(&started, ref);
    removeTable(ref);
    int reason = 0;
    EXPECT_FALSE(REDACursor_startFnc(&idle, &reason));
    EXPECT_EQ(reason, REDA_RETURN_TABLE_REMOVED);
    REDACursor late{};
    EXPECT_FALSE(REDATable_bindCursor(started.table, &late, worker_));
    // A refused bind leaves the cursor zeroed, so there is nothing to unbind.
    EXPECT_EQ(late.flags, 0);
    EXPECT_EQ(late.table, nullptr);

    cleanup();
    cleanup();
    EXPECT_EQ(finalized_.tables, 0);
    EXPECT_EQ(finalized_.records, 0);
    // Finishing removes the last obstacle to deletion, but a removed table cannot be started
    // again, even by a cursor that ran before.
    REDACursor_finish(&started);
    reason = 0;
    EXPECT_FALSE(REDACursor_startFnc(&started, &reason));
    EXPECT_EQ(reason, REDA_RETURN_TABLE_REMOVED);
    cleanup();
    EXPECT_EQ(finalized_.tables, 1);
    EXPECT_EQ(finalized_.records, 1);
    // Clean-up marks the start word of cursors still bound to the deleted table, which tells a
    // later unbind to leave the table alone.
    EXPECT_NE(started.startWord & REDA_CURSOR_START_WORD_TABLE_DELETED, 0u);
    // Unbinding after deletion touches nothing of the table.
    REDACursor_unbind(&started, worker_);
    REDACursor_unbind(&idle, worker_);
    EXPECT_EQ(idle.flags, 0);
}

TEST_F(Table, StartWordKeepsTheTableBitsAcrossStartAndFinish) {
    REDAWeakReference ref = createTable("bits", 0, 0);
    REDACursor cursor{};
    start(&cursor, ref);
    // While a cursor runs, its start word holds the epoch it started at, which is 3 for a new
    // table.
    EXPECT_EQ(cursor.startWord, 3u);
    EXPECT_EQ(cursor.flags, REDA_CURSOR_FLAG_BOUND | REDA_CURSOR_FLAG_STARTED);
    REDACursor_finish(&cursor);
    EXPECT_EQ(cursor.startWord, 0u);
    EXPECT_EQ(cursor.flags, REDA_CURSOR_FLAG_BOUND);
    removeTable(ref);
    // Removal sets this bit in the words of bound cursors, started or not, and the refused start
    // below must leave it in place.
    EXPECT_EQ(cursor.startWord, REDA_CURSOR_START_WORD_TABLE_REMOVED);
    EXPECT_FALSE(REDACursor_startFnc(&cursor, nullptr));
    EXPECT_EQ(cursor.startWord, REDA_CURSOR_START_WORD_TABLE_REMOVED);
    REDACursor_unbind(&cursor, worker_);
}

} // namespace
