// A worker factory, a worker and a database for the table, cursor and
// database tests, and a table of 32-bit keys with optional areas.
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

namespace redatest {

// Levels: table areas 10, record areas 20, the database's 100.
constexpr int kTableLevel = 10;
constexpr int kRecordLevel = 20;
constexpr int kDatabaseLevel = 100;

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
        factory_ = REDAWorkerFactory_new(256);
        ASSERT_NE(factory_, nullptr);
        worker_ = REDAWorkerFactory_createWorker(factory_, "main");
        databaseEA_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, kDatabaseLevel, "db");
        tableEA_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, kTableLevel, "table");
        recordEA_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, kRecordLevel, "record");
        otherRecordEA_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, kRecordLevel, "other");
        database_ = REDADatabase_new(factory_, databaseEA_, nullptr, worker_);
        ASSERT_NE(database_, nullptr);
    }

    void TearDown() override {
        for (int i = 0; i < 4 && database_ != nullptr; ++i) {
            if (REDADatabase_delete(database_, worker_)) {
                database_ = nullptr;
            }
        }
        EXPECT_EQ(database_, nullptr) << "database not empty at the end of the test";
        REDAWorkerFactory_destroyExclusiveArea(factory_, otherRecordEA_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, recordEA_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, tableEA_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, databaseEA_);
        REDAWorkerFactory_delete(factory_);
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

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDAExclusiveArea *databaseEA_ = nullptr;
    REDAExclusiveArea *tableEA_ = nullptr;
    REDAExclusiveArea *recordEA_ = nullptr;
    REDAExclusiveArea *otherRecordEA_ = nullptr;
    REDADatabase *database_ = nullptr;
    Finalized finalized_;
};

} // namespace redatest

#endif
