// Layouts of the table, cursor and database records that outer libraries
// embed or read.
#include <gtest/gtest.h>

#include <cstddef>

#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_table.h"

// The record admin area is the 32 bytes after the key.
static_assert(sizeof(REDARecordAdminArea) == 32);
static_assert(offsetof(REDARecordAdminArea, recordEA) == 8);
static_assert(offsetof(REDARecordAdminArea, nextRemoved) == 16);
static_assert(offsetof(REDARecordAdminArea, tableEpoch) == 24);
static_assert(offsetof(REDARecordAdminArea, modificationEpoch) == 28);

// The weak reference manager reads the allocator state at the table's start.
static_assert(offsetof(REDATable, recordPool) == 0);
static_assert(offsetof(REDATable, adminOffset) == 12);
static_assert(offsetof(REDATable, readWriteOffset) == 20);
static_assert(offsetof(REDATable, records) == 24);
static_assert(offsetof(REDATable, keyType) == 56);
static_assert(offsetof(REDATable, tableFinalize) == 80);
static_assert(offsetof(REDATable, finalized) == 96);
static_assert(offsetof(REDATable, recordFinalize) == 104);
static_assert(offsetof(REDATable, epoch) == 128);
static_assert(offsetof(REDATable, cursors) == 136);
static_assert(offsetof(REDATable, removedRecords) == 184);
static_assert(offsetof(REDATable, name) == 200);
static_assert(sizeof(REDARecordAllocator) == 32);

// Outer libraries expand the cursor's Fnc operations in place.
static_assert(offsetof(REDACursor, table) == 24);
static_assert(offsetof(REDACursor, startWord) == 32);
static_assert(offsetof(REDACursor, flags) == 40);
static_assert(offsetof(REDACursor, worker) == 48);
static_assert(offsetof(REDACursor, currentNode) == 56);
static_assert(offsetof(REDACursor, previousNode) == 64);
static_assert(offsetof(REDACursor, savedModificationEpoch) == 72);
static_assert(offsetof(REDACursor, adminEA) == 80);
static_assert(sizeof(REDACursor) == 88);
static_assert(offsetof(REDACursorPerWorker, table) == 16);
static_assert(sizeof(REDACursorPerWorker) == 32);

static_assert(offsetof(REDADatabase, skiplistDescription) == 16);
static_assert(offsetof(REDADatabase, weakReferenceManager) == 72);
static_assert(offsetof(REDADatabase, initialSkiplistNodes) == 104);
static_assert(offsetof(REDADatabaseProperty, maxSkiplistLevel) == 12);
static_assert(offsetof(REDADatabaseProperty, maxWeakReferences) == 24);
static_assert(sizeof(REDADatabaseProperty) == 28);
static_assert(sizeof(REDADatabaseEANode) == 32);

TEST(Layout, RedaDatabaseRecords) {
    SUCCEED();
}
