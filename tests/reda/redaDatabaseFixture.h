// The shared worker and database environment for the table, cursor and
// database tests, with table and record areas and a table of 32-bit keys.
#ifndef redaDatabaseFixture_h
#define redaDatabaseFixture_h
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_table.h"
#include "reda/reda_worker.h"
#include "support/workerDatabase.h"

namespace redatest {

// Levels: table areas 10, record areas 20, the database's 100.
constexpr int kTableLevel = 10;
constexpr int kRecordLevel = 20;
constexpr int kDatabaseLevel = pavo::test::WorkerDatabase::kDatabaseLevel;

inline REDAOrderedDataType
typeOf(int size, int alignment,
       REDAOrderedDataTypeCompareFunction compare = REDAOrderedDataType_compareUInt) {
    REDAOrderedDataType type{};
    REDAOrderedDataType_define(&type, size, alignment, compare, nullptr);
    return type;
}

// Counts finalizer calls; the data pointer of both finalizers.
struct Finalized {
    int tables = 0;
    int records = 0;
};

inline void countTable(void *data, void *, void *, REDAWorker *) {
    ++static_cast<Finalized *>(data)->tables;
}

inline void countRecord(void *data, const void *, const void *, void *, REDAWorker *) {
    __atomic_add_fetch(&static_cast<Finalized *>(data)->records, 1, __ATOMIC_RELAXED);
}

class DatabaseFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(worker_, nullptr);
        database_ = env_.database();
        ASSERT_NE(database_, nullptr);
        databaseEA_ = env_.databaseArea();
    }

    // A test that deleted the database itself says so by clearing database_;
    // the environment deletes it otherwise, and fails when it cannot.
    void TearDown() override {
        if (database_ == nullptr) {
            (void)env_.releaseDatabase();
        }
    }

    // A table of uint32 keys; sizes 0 mean no such area.
    REDAWeakReference createTable(const char *name, int readOnlySize, int readWriteSize,
                                  const REDAHashDefinition *hash = nullptr,
                                  REDAExclusiveArea *tableEA = nullptr) {
        const REDAOrderedDataType key = typeOf(4, 4);
        const REDAOrderedDataType ro = typeOf(readOnlySize, 4);
        const REDAOrderedDataType rw = typeOf(readWriteSize, 8);
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(REDADatabase_createTable(
            database_, &table, name, &key, readOnlySize > 0 ? &ro : nullptr,
            readWriteSize > 0 ? &rw : nullptr, hash, tableEA != nullptr ? tableEA : tableEA_,
            countTable, &finalized_, countRecord, &finalized_, nullptr, nullptr, worker_));
        return table;
    }

    void removeTable(const REDAWeakReference &table) {
        EXPECT_TRUE(REDADatabase_removeTable(database_, &table, worker_));
    }

    void cleanup() { EXPECT_TRUE(REDADatabase_cleanup(database_, nullptr, worker_)); }

    // Binds and starts a caller-owned cursor.
    void start(REDACursor *cursor, const REDAWeakReference &table, REDAWorker *worker = nullptr) {
        ASSERT_TRUE(REDADatabase_bindCursor(database_, cursor, &table,
                                            worker != nullptr ? worker : worker_));
        ASSERT_TRUE(REDACursor_startFnc(cursor, nullptr));
    }

    void stop(REDACursor *cursor, REDAWorker *worker = nullptr) {
        REDACursor_finish(cursor);
        REDACursor_unbind(cursor, worker != nullptr ? worker : worker_);
    }

    // Creates records (with the record area) of the given keys, read-write
    // area filled with the key byte.
    void insert(const REDAWeakReference &table, std::initializer_list<uint32_t> keys) {
        REDACursor cursor{};
        start(&cursor, table);
        ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
        for (uint32_t key : keys) {
            int exists = -1;
            void *rw = REDACursor_assertAndModifyReadWriteArea(&cursor, nullptr, &exists, nullptr,
                                                               &key, nullptr, recordEA_);
            ASSERT_NE(rw, nullptr);
            std::memset(rw, static_cast<int>(key & 0xFF),
                        REDATable_getReadWriteAreaSize(cursor.table));
            ASSERT_TRUE(REDACursor_finishReadWriteArea(&cursor));
        }
        stop(&cursor);
    }

    pavo::test::WorkerDatabase env_{256, "main"};
    REDAWorkerFactory *factory_ = env_.factory();
    REDAWorker *worker_ = env_.worker();
    REDAExclusiveArea *databaseEA_ = nullptr;
    REDAExclusiveArea *tableEA_ = env_.area(kTableLevel, "table");
    REDAExclusiveArea *recordEA_ = env_.area(kRecordLevel, "record");
    REDAExclusiveArea *otherRecordEA_ = env_.area(kRecordLevel, "other");
    REDADatabase *database_ = nullptr;
    Finalized finalized_;
};

} // namespace redatest

#endif
