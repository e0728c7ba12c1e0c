// Weak references: block growth, epochs, release, the epoch wrap, lookups and
// the order of references.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reda/reda_skiplist.h"
#include "reda/reda_weakReference.h"
#include "reda/reda_worker.h"
#include "redaTestLog.h"
#include "support/workerDatabase.h"

namespace {

// The leading allocator state of a table and a record with an 8-byte key.
struct TableLayout {
    void *recordPool;
    int keyOffset;
    int adminOffset;
    int readOnlyOffset;
    int readWriteOffset;
};

struct Record {
    uint64_t key;
    int32_t weakReferenceIndex;
    int32_t padding[7];
};

struct RecordNode {
    Record record{0, -1, {}};
    REDASkiplistNode node{};
    RecordNode() { node.userData = &record; }
};

class WeakReference : public ::testing::Test {
  protected:
    void TearDown() override { REDAWeakReferenceManager_delete(manager_); }
    REDATable *table() { return reinterpret_cast<REDATable *>(&layout_); }
    int take(RecordNode &r, REDAWeakReference *out) {
        return REDAWeakReferenceManager_createWeakReferenceTableEA(manager_, nullptr, out, &r.node,
                                                                   table(), worker_);
    }
    // What a cursor's resolution tests.
    bool resolves(const REDAWeakReference &ref) {
        const REDAWeakReferent *referent =
            REDAWeakReferenceManager_getReferent(ref.manager, ref.index);
        return referent->epoch == ref.epoch && referent->node != nullptr;
    }
    TableLayout layout_{nullptr, 0, 8, 40, 40};
    pavo::test::WorkerDatabase env_{16, "db"};
    REDAWorkerFactory *factory_ = env_.factory();
    REDAWorker *worker_ = env_.worker();
    REDAExclusiveArea *ea_ = env_.area(30, "database");
    REDAWeakReferenceManager *manager_ = nullptr;
};

TEST_F(WeakReference, UnlimitedManagerStartsWithABlockOf2050) {
    manager_ = REDAWeakReferenceManager_new(1, -1, ea_);
    ASSERT_NE(manager_, nullptr);
    EXPECT_EQ(REDAWeakReferenceManager_getWeakRefCountMax(manager_), 0x0FFFFFFF);
    EXPECT_EQ(REDAWeakReferenceManager_getWeakRefCountInit(manager_), 2049);
    EXPECT_EQ(manager_->blockSizes[0], 2050);
    EXPECT_EQ(manager_->allocatedCount, 2049);
}

TEST_F(WeakReference, GrowsUpToTheMaximumAndThenRunsOut) {
    manager_ = REDAWeakReferenceManager_new(4, 10, ea_);
    ASSERT_NE(manager_, nullptr);
    EXPECT_EQ(manager_->blockSizes[0], 5);
    std::vector<RecordNode> records(11);
    REDAWeakReference ref;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(take(records[i], &ref));
    }
    EXPECT_EQ(manager_->blockCount, 1);
    ASSERT_TRUE(take(records[4], &ref));
    EXPECT_EQ(manager_->blockCount, 2);
    EXPECT_EQ(manager_->blockSizes[1], 6);
    for (int i = 5; i < 10; ++i) {
        ASSERT_TRUE(take(records[i], &ref));
    }
    redatest::LogCapture log;
    EXPECT_FALSE(take(records[10], &ref));
    EXPECT_TRUE(log.contains("out of references\n"));
    EXPECT_EQ(ref.manager, nullptr);
    EXPECT_EQ(ref.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
    EXPECT_EQ(manager_->highestUseCount, 10);
    // Releasing one makes room again.
    ASSERT_TRUE(REDAWeakReferenceManager_removeWeakReferent(
        manager_, records[3].record.weakReferenceIndex, worker_));
    EXPECT_TRUE(take(records[10], &ref));
}

TEST_F(WeakReference, EpochsChangeOnGiveAndReleaseSoOldReferencesStopResolving) {
    manager_ = REDAWeakReferenceManager_new(1, 1, ea_);
    ASSERT_NE(manager_, nullptr);
    RecordNode a;
    RecordNode b;
    REDAWeakReference first;
    ASSERT_TRUE(take(a, &first));
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.epoch, 1u);
    EXPECT_TRUE(resolves(first));
    REDAWeakReference again;
    ASSERT_TRUE(take(a, &again)); // no new referent for a record that has one
    EXPECT_EQ(REDAWeakReference_compare(&first, &again), 0);

    ASSERT_TRUE(REDAWeakReferenceManager_removeWeakReferent(manager_, 0, worker_));
    EXPECT_EQ(a.record.weakReferenceIndex, -1);
    EXPECT_FALSE(resolves(first));
    REDAWeakReference looked;
    EXPECT_FALSE(REDAWeakReferenceManager_lookupWeakReference(manager_, nullptr, &looked, &a.node,
                                                              table(), worker_));
    EXPECT_EQ(looked.index, REDA_WEAK_REFERENCE_INDEX_INVALID);

    // Referent 0 went to the tail; the spare one at index 1 comes next, then 0.
    REDAWeakReference second;
    ASSERT_TRUE(take(b, &second));
    EXPECT_EQ(second.index, 1u);
    ASSERT_TRUE(REDAWeakReferenceManager_removeWeakReferent(manager_, 1, worker_));
    ASSERT_TRUE(take(b, &second));
    EXPECT_EQ(second.index, 0u);
    EXPECT_EQ(second.epoch, 3u);
    EXPECT_FALSE(resolves(first));
    EXPECT_TRUE(resolves(second));
    ASSERT_TRUE(REDAWeakReferenceManager_lookupWeakReference(manager_, nullptr, &looked, &b.node,
                                                             table(), worker_));
    EXPECT_EQ(REDAWeakReference_compare(&looked, &second), 0);
}

TEST_F(WeakReference, AReferenceTakenJustBeforeTheEpochWrapsStopsResolving) {
    manager_ = REDAWeakReferenceManager_new(1, 1, ea_);
    RecordNode a;
    manager_->blocks[0][0].epoch = 0xFFFFFFFEu; // free, about to wrap
    REDAWeakReference ref;
    ASSERT_TRUE(take(a, &ref));
    EXPECT_EQ(ref.epoch, 0xFFFFFFFFu);
    EXPECT_TRUE(resolves(ref));
    ASSERT_TRUE(REDAWeakReferenceManager_removeWeakReferent(manager_, 0, worker_));
    EXPECT_EQ(manager_->blocks[0][0].epoch, 0u);
    EXPECT_FALSE(resolves(ref));
}

TEST_F(WeakReference, ReleasingAReferentNotInUseIsRefused) {
    manager_ = REDAWeakReferenceManager_new(2, 4, ea_);
    redatest::LogCapture log;
    EXPECT_FALSE(REDAWeakReferenceManager_removeWeakReferent(manager_, 1, worker_));
    EXPECT_FALSE(REDAWeakReferenceManager_removeWeakReferent(manager_, (3 << 28) | 1, worker_));
    EXPECT_EQ(manager_->inUseCount, 0);
    EXPECT_EQ(worker_->currentArea, nullptr); // the area was left
}

TEST(WeakReferenceValue, IndexIsSignedAndEpochUnsignedInTheOrder) {
    REDAWeakReference a = {nullptr, 0xFFFFFFFFu, 0};
    REDAWeakReference b = {nullptr, 5, 0};
    EXPECT_EQ(REDAWeakReference_compare(&a, &b), -1);
    REDAWeakReference c = {nullptr, 5, 0xFFFFFFFFu};
    REDAWeakReference d = {nullptr, 5, 1};
    EXPECT_EQ(REDAWeakReference_compare(&c, &d), 1);
    EXPECT_EQ(REDAWeakReference_compare(&d, &d), 0);
    const uint32_t index = (1u << 28) | 5u;
    EXPECT_EQ(index >> REDA_WEAK_REFERENCE_BLOCK_SHIFT, 1u);
    EXPECT_EQ(index & REDA_WEAK_REFERENCE_SLOT_MASK, 5u);
    redatest::LogCapture log;
    REDAWeakReference_print(&d, "ref", 1);
    EXPECT_EQ(log.all(), "   ref: ((nil),5,1)\n");
}

} // namespace
