// The database: defaults, table lookup by name, binding to removed tables,
// the clean-up's deferral, deletion refused while anything remains, and
// exclusive areas released through the clean-up.
#include <gtest/gtest.h>

#include <string>

#include "reda/reda_database.h"
#include "redaDatabaseFixture.h"
#include "redaTestLog.h"

namespace {

using redatest::DatabaseFixture;
using redatest::LogCapture;

using Database = DatabaseFixture;

TEST_F(Database, DefaultProperty) {
    REDADatabaseProperty property{};
    REDADatabase_getProperty(database_, &property);
    EXPECT_EQ(property.tableOfTablesGrowth.initial, 2);
    EXPECT_EQ(property.tableOfTablesGrowth.maximal, -1);
    EXPECT_EQ(property.tableOfTablesGrowth.increment, -1);
    EXPECT_EQ(property.maxSkiplistLevel, 7);
    EXPECT_EQ(property.initialSkiplistNodes, 128);
    EXPECT_EQ(property.initialWeakReferences, 2049);
    EXPECT_EQ(property.maxWeakReferences, 0x0FFFFFFF);
    EXPECT_EQ(REDADatabase_getWorkerFactory(database_), factory_);
    // Deleting a null database reports success, so the call is a harmless no-op.
    EXPECT_EQ(REDADatabase_delete(nullptr, worker_), 1);
}

// Table names need not be unique, and they are case-sensitive: "same" twice and "Same" once give
// three separate tables.
TEST_F(Database, FindTableGivesTheFirstEqualNameInKeyOrder) {
    REDAWeakReference a = createTable("same", 0, 0);
    REDAWeakReference b = createTable("same", 0, 0);
    REDAWeakReference other = createTable("Same", 0, 0);
    REDACursor ca{};
    REDACursor cb{};
    start(&ca, a);
    start(&cb, b);
    // The two equal names are told apart by table address, so the lower address is the expected
    // match. The addresses are readable only through the started cursors, which is why the choice
    // is made before they are stopped; the reference names a or b itself and stays valid
    // afterwards.
    const REDAWeakReference &first = ca.table < cb.table ? a : b;
    stop(&ca);
    stop(&cb);
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDADatabase_findTable(database_, &found, "same", worker_));
    EXPECT_EQ(REDAWeakReference_compare(&found, &first), 0);
    // With a null output reference the lookup is a plain existence check.
    EXPECT_TRUE(REDADatabase_findTable(database_, nullptr, "Same", worker_));
    EXPECT_FALSE(REDADatabase_findTable(database_, &found, "absent", worker_));
    EXPECT_FALSE(REDADatabase_findTable(database_, nullptr, nullptr, worker_));
    for (const REDAWeakReference *t : {&a, &b, &other}) {
        removeTable(*t);
    }
}

// A removed table passes through two states. Until the clean-up finalizes it, binding fails
// silently; once it is gone, the stale reference fails with a warning.
TEST_F(Database, BindingToARemovedTableFailsAndWarnsOnceItIsGone) {
    REDAWeakReference ref = createTable("gone", 0, 0);
    removeTable(ref);
    LogCapture log;
    REDACursor cursor{};
    EXPECT_FALSE(REDADatabase_bindCursor(database_, &cursor, &ref, worker_));
    // The failed bind leaves the cursor untouched, so it needs no unbind.
    EXPECT_EQ(cursor.flags, 0);
    EXPECT_EQ(log.all(), "");
    cleanup();
    EXPECT_EQ(finalized_.tables, 1);
    EXPECT_FALSE(REDADatabase_bindCursor(database_, &cursor, &ref, worker_));
    EXPECT_TRUE(log.contains("!goto WR table")) << log.all();
    // Emptied so that the next match can come only from the removal below.
    log.clear();
    EXPECT_FALSE(REDADatabase_removeTable(database_, &ref, worker_));
    EXPECT_TRUE(log.contains("FAILURE | binding database cursor")) << log.all();
}

TEST_F(Database, StartedCursorOfARemovedTableDelaysItsFinalization) {
    REDAWeakReference ref = createTable("delayed", 0, 8);
    insert(ref, {1, 2});
    REDACursor cursor{};
    start(&cursor, ref);
    removeTable(ref);
    // Starts at -1 so that the 0 expected below must have been written by the clean-up.
    int empty = -1;
    // Repeated passes still succeed but make no progress while the cursor is started.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(REDADatabase_cleanup(database_, &empty, worker_));
        EXPECT_EQ(empty, 0);
    }
    EXPECT_EQ(finalized_.tables, 0);
    EXPECT_EQ(finalized_.records, 0);
    // Finishing is enough to release the table: the cursor is still bound when the next pass
    // finalizes the table and its two records, and is unbound only afterwards.
    REDACursor_finish(&cursor);
    ASSERT_TRUE(REDADatabase_cleanup(database_, &empty, worker_));
    EXPECT_EQ(finalized_.tables, 1);
    EXPECT_EQ(finalized_.records, 2);
    EXPECT_EQ(empty, 1);
    REDACursor_unbind(&cursor, worker_);
}

// Finalizing a table and freeing its entry are separate steps. A started cursor on the table of
// tables holds back only the second, so the table counts as finalized while the database is still
// not empty.
TEST_F(Database, StartedTableOfTablesCursorDelaysTheFreeingOfTables) {
    REDAWeakReference ref = createTable("late", 0, 0);
    REDAWorker *other = REDAWorkerFactory_createWorker(factory_, "other");
    // Another worker's table-of-tables cursor, started by hand.
    REDACursor tables{};
    ASSERT_TRUE(REDATable_bindCursor(database_->tableOfTables, &tables, other));
    ASSERT_TRUE(REDACursor_startFnc(&tables, nullptr));
    removeTable(ref);
    int empty = -1;
    ASSERT_TRUE(REDADatabase_cleanup(database_, &empty, worker_));
    EXPECT_EQ(finalized_.tables, 1);
    EXPECT_EQ(empty, 0);
    // The entry that is waiting to be freed is enough to refuse deletion.
    EXPECT_FALSE(REDADatabase_delete(database_, worker_));
    REDACursor_finish(&tables);
    ASSERT_TRUE(REDADatabase_cleanup(database_, &empty, worker_));
    EXPECT_EQ(empty, 1);
    REDACursor_unbind(&tables, other);
}

TEST_F(Database, DeleteIsRefusedWhileATableOrAnAreaRemains) {
    REDAWeakReference ref = createTable("kept", 0, 8);
    EXPECT_FALSE(REDADatabase_delete(database_, worker_));
    insert(ref, {3});
    removeTable(ref);
    REDAExclusiveArea *area =
        REDADatabase_createExclusiveAreaEx(database_, redatest::kRecordLevel, "made", worker_);
    ASSERT_NE(area, nullptr);
    // The only table has been removed by now, so the remaining area is what blocks deletion.
    EXPECT_FALSE(REDADatabase_delete(database_, worker_));
    // Still usable.
    REDAWeakReference again = createTable("again", 0, 0);
    removeTable(again);
    REDADatabase_destroyExclusiveArea(database_, area);
    // No explicit clean-up runs in this test, so both tables and the one record must be finalized
    // by the delete calls themselves.
    EXPECT_TRUE(REDADatabase_delete(database_, worker_));
    database_ = nullptr;
    EXPECT_EQ(finalized_.tables, 2);
    EXPECT_EQ(finalized_.records, 1);
}

TEST_F(Database, AreaUsedByATableIsDestroyedByTheCleanupThatFinalizesIt) {
    REDAExclusiveArea *area =
        REDADatabase_createExclusiveAreaEx(database_, redatest::kTableLevel, "tableArea", worker_);
    ASSERT_NE(area, nullptr);
    // The creator holds the first reference and the table adds a second. Destroying the area gives
    // up the creator's, so the area then lives exactly as long as the table does.
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(area), 1);
    REDAWeakReference ref = createTable("ownArea", 0, 0, nullptr, area);
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(area), 2);
    REDADatabase_destroyExclusiveArea(database_, area);
    cleanup();
    EXPECT_EQ(database_->exclusiveAreas->size, 1);
    REDACursor cursor{};
    start(&cursor, ref);
    removeTable(ref);
    // The started cursor holds the table, and through it the area, so this pass releases neither.
    cleanup();
    EXPECT_EQ(database_->exclusiveAreas->size, 1);
    REDACursor_finish(&cursor);
    int empty = 0;
    // One pass does both steps in order: finalizing the table drops the last reference, then the
    // area leaves the list. Were the areas handled first, a second pass would be needed.
    ASSERT_TRUE(REDADatabase_cleanup(database_, &empty, worker_));
    EXPECT_EQ(database_->exclusiveAreas->size, 0);
    EXPECT_EQ(empty, 1);
    REDACursor_unbind(&cursor, worker_);
}

TEST_F(Database, FailedTableCreationLeavesNothingBehind) {
    const REDAOrderedDataType key = redatest::typeOf(4, 4);
    // Differs from the key type only in its second argument, 6 instead of 4, which is enough to
    // make creation fail.
    const REDAOrderedDataType bad = redatest::typeOf(4, 6);
    REDAWeakReference ref = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_FALSE(REDADatabase_createTable(database_, &ref, "bad", &key, &bad, nullptr, nullptr,
                                          tableEA_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, worker_));
    // A failed creation must not keep a reference on the area it was given, or that area could
    // never be released.
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(tableEA_), 0);
    EXPECT_FALSE(REDADatabase_findTable(database_, nullptr, "bad", worker_));
}

} // namespace
