// The table-cursor scope of the internal tier: what it starts it finishes,
// what it was lent it leaves, and each failure goes to the report policy
// with its message and the table's name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "log/log_common.h"
#include "pavo/atomic.hpp"
#include "reda/cursor.hpp"
#include "reda/reda_database.h"
#include "redaDatabaseFixture.h"

namespace {

struct Line {
    int level;
    const MOXLogMessage *message;
    std::string table;
};

std::vector<Line> g_lines;

struct RecordingReport {
    void failed(int level, const MOXLogMessage *message, const char *table) const {
        g_lines.push_back({level, message, table});
    }
    void modifyFailed(int level, const char *table) const {
        g_lines.push_back({level, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, table});
    }
};

using Scope = pavo::reda::CursorScope<RecordingReport>;

class CursorScope : public redatest::DatabaseFixture {
  protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        g_lines.clear();
        table_ = createTable("scoped", 0, 8);
        insert(table_, {10, 20});
        perWorker_ = REDADatabase_createCursorPerWorker(database_, &table_);
        ASSERT_NE(perWorker_, nullptr);
    }
    void TearDown() override {
        removeTable(table_);
        cleanup();
        REDADatabase_destroyCursorPerWorker(database_, perWorker_, worker_);
        DatabaseFixture::TearDown();
    }
    static bool started(const REDACursor *cursor) {
        return (cursor->flags & REDA_CURSOR_FLAG_STARTED) != 0;
    }

    REDAWeakReference table_{};
    REDACursorPerWorker *perWorker_ = nullptr;
};

TEST_F(CursorScope, StartsLocksPositionsAndFinishesAtScopeEnd) {
    REDACursor *cursor = nullptr;
    {
        Scope scope(perWorker_, worker_, "scoped", {}, {.lock = true});
        ASSERT_TRUE(scope);
        cursor = scope.get();
        EXPECT_NE(worker_->currentArea, nullptr); // the table lock
        const uint32_t key = 20;
        ASSERT_TRUE(scope.gotoKey(&key));
        EXPECT_EQ(*scope.key<const uint32_t>(), 20u);
        uint8_t *rw = scope.modify<uint8_t>();
        ASSERT_NE(rw, nullptr);
        EXPECT_EQ(rw[0], 20);
        scope.finishModify();
        REDAWeakReference reference{};
        ASSERT_TRUE(scope.weakReference(&reference));
        const uint32_t missing = 15;
        EXPECT_FALSE(scope.gotoKey(&missing));
        ASSERT_TRUE(scope.gotoReference(reference));
        EXPECT_EQ(*scope.key<const uint32_t>(), 20u);
    }
    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(worker_->currentArea, nullptr);
    EXPECT_FALSE(started(cursor));
}

TEST_F(CursorScope, FailuresGoToThePolicyUnlessQuiet) {
    {
        Scope none(nullptr, worker_, "absent");
        EXPECT_FALSE(none);
        Scope quiet(nullptr, worker_, "absent", {}, {.quiet = true});
        EXPECT_FALSE(quiet);
        Scope warned(nullptr, worker_, "absent", {}, {.startLevel = MOX_LOG_BIT_WARN});
    }
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].message, &REDA_LOG_CURSOR_START_FAILURE_s);
    EXPECT_EQ(g_lines[0].level, MOX_LOG_BIT_EXCEPTION);
    EXPECT_EQ(g_lines[0].table, "absent");
    EXPECT_EQ(g_lines[1].level, MOX_LOG_BIT_WARN);

    g_lines.clear();
    Scope scope(perWorker_, worker_, "scoped");
    ASSERT_TRUE(scope);
    REDAWeakReference stale{};
    {
        const uint32_t key = 10;
        ASSERT_TRUE(scope.gotoKey(&key));
        ASSERT_TRUE(REDACursor_lockTable(scope.get(), nullptr));
        ASSERT_TRUE(scope.weakReference(&stale));
        ASSERT_TRUE(scope.remove());
    }
    EXPECT_FALSE(scope.gotoReference(stale, true));
    EXPECT_TRUE(g_lines.empty());
    EXPECT_FALSE(scope.gotoReference(stale));
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].message, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s);
    EXPECT_EQ(g_lines[0].table, "scoped");
}

TEST_F(CursorScope, ALentCursorIsLeftStartedAndAReleasedOneIsTheCallers) {
    REDACursor *cursor = nullptr;
    {
        Scope scope(perWorker_, worker_, "scoped");
        ASSERT_TRUE(scope);
        cursor = scope.release();
        EXPECT_FALSE(scope);
    }
    ASSERT_NE(cursor, nullptr);
    {
        Scope lent = Scope::lent(cursor, "scoped");
        Scope moved = std::move(lent);
        const uint32_t key = 10;
        EXPECT_TRUE(moved.gotoKey(&key));
    }
    // Still started: the caller finishes it.
    EXPECT_TRUE(started(cursor));
    EXPECT_EQ(*static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor)), 10u);
    REDACursor_finish(cursor);
    EXPECT_FALSE(started(cursor));
}

// One call starts the cursor, goes to the record and enters its area; each
// failing step is told apart, and only a failed start reaches the policy.
TEST_F(CursorScope, OpeningARecordInOneCallSaysWhichStepFailed) {
    REDAWeakReference reference{};
    {
        Scope scope(perWorker_, worker_, "scoped");
        const uint32_t key = 20;
        ASSERT_TRUE(scope.gotoKey(&key));
        ASSERT_TRUE(scope.lock());
        ASSERT_TRUE(scope.weakReference(&reference));
    }
    REDACursor *cursor = nullptr;
    {
        pavo::reda::ModifiedRecord record{};
        Scope scope(perWorker_, worker_, "scoped", reference, record);
        ASSERT_TRUE(scope);
        cursor = scope.get();
        EXPECT_EQ(record.cursor, cursor);
        EXPECT_EQ(record.failed, pavo::reda::ModifyStep::none);
        ASSERT_NE(record.area, nullptr);
        EXPECT_EQ(static_cast<uint8_t *>(record.area)[0], 20);
        EXPECT_EQ(worker_->currentArea, recordEA_);
        EXPECT_NE(cursor->flags & REDA_CURSOR_FLAG_MODIFYING, 0);
    }
    EXPECT_EQ(worker_->currentArea, nullptr);
    EXPECT_FALSE(started(cursor));

    // The record's area is refused while a higher one is held: the cursor
    // is still started, and finished at the scope's end.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, databaseEA_));
    {
        pavo::reda::ModifiedRecord record{};
        Scope scope(perWorker_, worker_, "scoped", reference, record);
        EXPECT_TRUE(scope);
        EXPECT_EQ(record.area, nullptr);
        EXPECT_EQ(record.failed, pavo::reda::ModifyStep::modify);
        EXPECT_EQ(worker_->currentArea, databaseEA_);
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, databaseEA_));
    EXPECT_FALSE(started(cursor));

    REDAWeakReference stale = reference;
    ++stale.epoch;
    {
        pavo::reda::ModifiedRecord record{};
        Scope scope(perWorker_, worker_, "scoped", stale, record);
        EXPECT_TRUE(scope);
        EXPECT_EQ(record.area, nullptr);
        EXPECT_EQ(record.failed, pavo::reda::ModifyStep::gotoReference);
        EXPECT_EQ(worker_->currentArea, nullptr);
    }
    EXPECT_FALSE(started(cursor));
    EXPECT_TRUE(g_lines.empty());

    // A removed table: no cursor starts.
    const REDAWeakReference removed = createTable("removed", 0, 8);
    REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database_, &removed);
    ASSERT_NE(perWorker, nullptr);
    removeTable(removed);
    {
        pavo::reda::ModifiedRecord record{};
        Scope scope(perWorker, worker_, "removed", reference, record);
        EXPECT_FALSE(scope);
        EXPECT_EQ(record.cursor, nullptr);
        EXPECT_EQ(record.failed, pavo::reda::ModifyStep::start);
    }
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].message, &REDA_LOG_CURSOR_START_FAILURE_s);
    EXPECT_EQ(g_lines[0].table, "removed");
    REDADatabase_destroyCursorPerWorker(database_, perWorker, worker_);
}

// A record reached by reference under its own area: only while the worker
// holds that area (HeldRecord) or has just entered it (EnteredRecord), only
// while the reference still names it, and modified as a cursor would (an
// optimistic copy fails while the scope lives).
TEST_F(CursorScope, ARecordIsReachedByReferenceOnlyUnderItsOwnArea) {
    REDAWeakReference reference{};
    REDACursor *cursor = nullptr;
    Scope reader(perWorker_, worker_, "scoped");
    ASSERT_TRUE(reader);
    cursor = reader.get();
    const uint32_t key = 20;
    ASSERT_TRUE(reader.gotoKey(&key));
    ASSERT_TRUE(reader.lock());
    ASSERT_TRUE(reader.weakReference(&reference));
    ASSERT_TRUE(REDACursor_unlockTable(cursor));
    uint8_t copy = 0;
    ASSERT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));

    {
        pavo::reda::HeldRecord notHeld(reference, recordEA_, worker_);
        EXPECT_EQ(notHeld.area(), nullptr);
    }
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, recordEA_));
    {
        pavo::reda::HeldRecord held(reference, recordEA_, worker_);
        ASSERT_NE(held.area(), nullptr);
        EXPECT_EQ(static_cast<uint8_t *>(held.area())[0], 20);
        EXPECT_FALSE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));
        REDAWeakReference stale = reference;
        ++stale.epoch;
        pavo::reda::HeldRecord old(stale, recordEA_, worker_);
        EXPECT_EQ(old.area(), nullptr);
    }
    EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, recordEA_));
    // Another area of the same level held: not the record's.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, otherRecordEA_));
    {
        pavo::reda::HeldRecord other(reference, otherRecordEA_, worker_);
        EXPECT_EQ(other.area(), nullptr);
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, otherRecordEA_));

    {
        pavo::reda::EnteredRecord entered(reference, recordEA_, worker_);
        EXPECT_FALSE(entered.entryFailed());
        ASSERT_NE(entered.area(), nullptr);
        EXPECT_EQ(worker_->currentArea, recordEA_);
    }
    EXPECT_EQ(worker_->currentArea, nullptr);
    // The area refused below a higher one: told apart from a missing record.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, databaseEA_));
    {
        pavo::reda::EnteredRecord refused(reference, recordEA_, worker_);
        EXPECT_TRUE(refused.entryFailed());
        EXPECT_EQ(refused.area(), nullptr);
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, databaseEA_));

    // Removed: the reference names nothing, and the area is left again.
    ASSERT_TRUE(reader.gotoReference(reference));
    ASSERT_TRUE(reader.lock());
    ASSERT_NE(reader.modify<uint8_t>(), nullptr);
    ASSERT_TRUE(reader.remove());
    reader.finishModify();
    ASSERT_TRUE(REDACursor_unlockTable(cursor));
    {
        pavo::reda::EnteredRecord gone(reference, recordEA_, worker_);
        EXPECT_FALSE(gone.entryFailed());
        EXPECT_EQ(gone.area(), nullptr);
        EXPECT_EQ(worker_->currentArea, nullptr);
    }
    EXPECT_TRUE(g_lines.empty());
}

// A record reached from the referent its reference names, for reading: the
// record is not marked as modified (an optimistic copy succeeds) until
// modify(), and then until the scope ends; a stale epoch, another area or a
// removed record is refused from the referent as from the reference.
TEST_F(CursorScope, ARecordReachedForReadingIsModifiedOnlyOnceAsked) {
    REDAWeakReference reference{};
    Scope reader(perWorker_, worker_, "scoped");
    ASSERT_TRUE(reader);
    REDACursor *cursor = reader.get();
    const uint32_t key = 20;
    ASSERT_TRUE(reader.gotoKey(&key));
    ASSERT_TRUE(reader.lock());
    ASSERT_TRUE(reader.weakReference(&reference));
    ASSERT_TRUE(REDACursor_unlockTable(cursor));
    const REDAWeakReferent *referent = pavo::reda::referentOf(reference);
    ASSERT_NE(referent, nullptr);
    EXPECT_EQ(pavo::reda::referentOf(REDAWeakReference{}), nullptr);
    uint8_t copy = 0;
    using Access = pavo::reda::HeldRecord::Access;

    {
        pavo::reda::HeldRecord notHeld(referent, reference.epoch, recordEA_, worker_, Access::read);
        EXPECT_EQ(notHeld.area(), nullptr);
    }
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, recordEA_));
    {
        pavo::reda::HeldRecord held(referent, reference.epoch, recordEA_, worker_, Access::read);
        ASSERT_NE(held.area(), nullptr);
        EXPECT_EQ(static_cast<uint8_t *>(held.area())[0], 20);
        EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));
        held.modify();
        EXPECT_FALSE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));
        held.modify(); // once begun, nothing more
        EXPECT_FALSE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));
        pavo::reda::HeldRecord old(referent, reference.epoch + 1, recordEA_, worker_, Access::read);
        EXPECT_EQ(old.area(), nullptr);
    }
    EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));
    {
        // Modified from the start, as by reference.
        pavo::reda::HeldRecord held(referent, reference.epoch, recordEA_, worker_);
        ASSERT_NE(held.area(), nullptr);
        EXPECT_FALSE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));
    }
    EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, 1, 0, 1));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, recordEA_));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, otherRecordEA_));
    {
        pavo::reda::HeldRecord other(referent, reference.epoch, otherRecordEA_, worker_,
                                     Access::read);
        EXPECT_EQ(other.area(), nullptr);
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, otherRecordEA_));

    // Removed: the referent is still there, and names nothing.
    ASSERT_TRUE(reader.gotoReference(reference));
    ASSERT_TRUE(reader.lock());
    ASSERT_NE(reader.modify<uint8_t>(), nullptr);
    ASSERT_TRUE(reader.remove());
    reader.finishModify();
    ASSERT_TRUE(REDACursor_unlockTable(cursor));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, recordEA_));
    {
        pavo::reda::HeldRecord gone(referent, reference.epoch, recordEA_, worker_, Access::read);
        EXPECT_EQ(gone.area(), nullptr);
        gone.modify(); // nothing to modify
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, recordEA_));
    EXPECT_TRUE(g_lines.empty());
}

// A record entered without a cursor goes over to the worker's cursor of its
// table as startAndModify would leave it: on the record, modifying (an
// optimistic copy fails), the area held once and left by the cursor's
// finish. A cursor of another table takes nothing, and an early leave
// gives the area up at once.
TEST_F(CursorScope, AnEnteredRecordIsHandedOverToTheWorkersCursor) {
    REDAWeakReference reference{};
    Scope reader(perWorker_, worker_, "scoped");
    ASSERT_TRUE(reader);
    const uint32_t key = 10;
    ASSERT_TRUE(reader.gotoKey(&key));
    ASSERT_TRUE(reader.lock());
    ASSERT_TRUE(reader.weakReference(&reference));
    ASSERT_TRUE(REDACursor_unlockTable(reader.get()));
    REDACursor *observer = reader.get();
    uint8_t copy = 0;

    REDAWeakReference otherTable = createTable("other", 0, 8);
    REDACursorPerWorker *otherPerWorker =
        REDADatabase_createCursorPerWorker(database_, &otherTable);
    ASSERT_NE(otherPerWorker, nullptr);
    {
        pavo::reda::EnteredRecord entered(reference, recordEA_, worker_);
        ASSERT_NE(entered.area(), nullptr);
        EXPECT_EQ(entered.handOver(otherPerWorker), nullptr);
        EXPECT_NE(entered.area(), nullptr); // kept
        EXPECT_EQ(entered.handOver(nullptr), nullptr);
        entered.leave();
        EXPECT_EQ(entered.area(), nullptr);
        EXPECT_EQ(worker_->currentArea, nullptr);
        EXPECT_TRUE(REDACursor_copyReadWriteArea(observer, nullptr, &copy, 1, 0, 1));
    }
    REDADatabase_destroyCursorPerWorker(database_, otherPerWorker, worker_);
    removeTable(otherTable);

    // The scoped table's per-worker cursor is the observer's: a second
    // worker's cursor takes the record.
    REDAWorker *second = env_.worker("second");
    {
        pavo::reda::EnteredRecord entered(reference, recordEA_, second);
        ASSERT_NE(entered.area(), nullptr);
        const void *readOnly = entered.readOnly();
        static_cast<uint8_t *>(entered.area())[1] = 0x5A;
        REDACursor *cursor = entered.handOver(perWorker_);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(entered.area(), nullptr);
        EXPECT_NE(cursor, observer);
        EXPECT_EQ(REDACursor_getReadOnlyAreaFnc(cursor), readOnly);
        EXPECT_FALSE(REDACursor_copyReadWriteArea(observer, nullptr, &copy, 1, 0, 1));
        EXPECT_EQ(second->currentArea, recordEA_);
        // Left once: the cursor gives the area up, and the scope has
        // nothing left to leave.
        ASSERT_TRUE(REDACursor_finishReadWriteArea(cursor));
        EXPECT_EQ(second->currentArea, nullptr);
        EXPECT_EQ(pavo::loadRelaxed(recordEA_->owner), nullptr);
        REDACursor_finish(cursor);
    }
    uint8_t both[2] = {};
    ASSERT_TRUE(REDACursor_copyReadWriteArea(observer, nullptr, both, 2, 0, 1));
    EXPECT_EQ(both[0], 10);
    EXPECT_EQ(both[1], 0x5A);
    EXPECT_TRUE(g_lines.empty());
}

} // namespace
