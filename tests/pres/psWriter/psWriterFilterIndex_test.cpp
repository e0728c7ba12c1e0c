// The filter indices of a writer's filtered remote readers: a limited
// writer's run-out, reuse, growth of an unlimited writer, and frees that
// must not change the count.
#include <gtest/gtest.h>

#include <memory>

#include "commend/commend_filterStatus.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_psWriterEnable.h"

namespace {

// Each test drives the index allocator on a bare writer record, with no service, table or worker
// behind it. A test first calls make, then takes and frees indices, and compares the index handed
// out with the filter count and the capacity left on the record. The state carried between calls
// lives in that record, so the order of takes and frees decides each expected number. A refused
// take must store kNone in the output.
constexpr uint32_t kNone = 0x7FFFFFFFu;

class PsWriterFilterIndex : public ::testing::Test {
  protected:
    void make(int32_t maxFilters, int32_t capacity, int32_t growth) {
        rw_ = std::make_unique<PRESPsServiceWriterRW>();
        rw_->writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS] =
            maxFilters;
        rw_->filterIndexCapacity = capacity;
        rw_->filterIndexGrowth = growth;
        // The status gets room for at least 32 indices, even when the capacity asked for is
        // smaller.
        ASSERT_EQ(COMMENDFilterStatus_init(&rw_->filterStatus, capacity > 32 ? capacity : 32), 1);
    }
    void TearDown() override {
        // The record is null when a test ends without having called make.
        if (rw_) {
            COMMENDFilterStatus_finalize(&rw_->filterStatus);
        }
    }
    // The index starts at 0, so a kNone seen after a refusal was written by the call itself.
    uint32_t take(int expected = 1) {
        uint32_t index = 0;
        EXPECT_EQ(PRESPsService_getFilterIndex(rw_.get(), &index, nullptr), expected);
        return index;
    }

    std::unique_ptr<PRESPsServiceWriterRW> rw_;
};

TEST_F(PsWriterFilterIndex, ALimitedWriterRunsOutAndReusesAFreedIndex) {
    make(32, 32, 32);
    // All 32 bits start set, so the zero checked after the loop shows that each take cleared its
    // own bit.
    rw_->filterStatus.droppedMask = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 32; ++i) {
        ASSERT_EQ(take(), i);
    }
    EXPECT_EQ(rw_->filterStatus.droppedMask, 0u); // a new index starts as passed
    EXPECT_EQ(rw_->writePath.filterCount, 32);
    EXPECT_EQ(take(0), kNone);
    EXPECT_EQ(rw_->filterIndexCapacity, 32);

    PRESPsService_freeFilterIndex(rw_.get(), 5);
    EXPECT_EQ(rw_->writePath.filterCount, 31);
    EXPECT_EQ(take(), 5u);
    EXPECT_EQ(rw_->writePath.filterCount, 32);
}

TEST_F(PsWriterFilterIndex, FreeingNoIndexOrAFreeIndexChangesNothing) {
    make(32, 32, 32);
    ASSERT_EQ(take(), 0u);
    ASSERT_EQ(take(), 1u);
    PRESPsService_freeFilterIndex(rw_.get(), kNone);
    EXPECT_EQ(rw_->writePath.filterCount, 2);
    PRESPsService_freeFilterIndex(rw_.get(), 1);
    PRESPsService_freeFilterIndex(rw_.get(), 1);    // a double free
    PRESPsService_freeFilterIndex(rw_.get(), 7);    // never taken
    PRESPsService_freeFilterIndex(rw_.get(), 4000); // past the capacity
    // Two indices were taken and only the first free of 1 counts, so 2 becomes 1; the other four
    // frees leave it alone.
    EXPECT_EQ(rw_->writePath.filterCount, 1);
    EXPECT_EQ(take(), 1u);
}

TEST_F(PsWriterFilterIndex, AnUnlimitedWriterGrowsByItsGrowthAndHandsOutTheFirstNewIndex) {
    make(-1, 32, 16);
    for (uint32_t i = 0; i < 32; ++i) {
        ASSERT_EQ(take(), i);
    }
    EXPECT_EQ(take(), 32u);
    EXPECT_EQ(rw_->filterIndexCapacity, 48);
    // The growth of 16 took the capacity from 32 to 48, so 33 to 47 are handed out without growing
    // again, and 48 forces the step to 64.
    for (uint32_t i = 33; i < 48; ++i) {
        ASSERT_EQ(take(), i);
    }
    EXPECT_EQ(take(), 48u);
    EXPECT_EQ(rw_->filterIndexCapacity, 64);
    PRESPsService_freeFilterIndex(rw_.get(), 40);
    EXPECT_EQ(take(), 40u);
    // Indices 0 to 48 are all in use, which makes 49; freeing and retaking 40 cancel out.
    EXPECT_EQ(rw_->writePath.filterCount, 49);
}

TEST_F(PsWriterFilterIndex, TheCapacityStopsGrowingAtItsCeiling) {
    make(-1, 32, 32);
    for (uint32_t i = 0; i < 32; ++i) {
        ASSERT_EQ(take(), i);
    }
    // Only the number is raised, while the status keeps its 32 taken entries. Adding the growth of
    // 32 to this capacity would pass the int32_t maximum, 0x7FFFFFFF.
    rw_->filterIndexCapacity = 0x7FFFFFFD; // at the ceiling: no further growth
    EXPECT_EQ(take(0), kNone);
    EXPECT_EQ(rw_->filterIndexCapacity, 0x7FFFFFFD);
}

} // namespace
