// The xcdr primitive sequences: zero elements, array copies, the shared
// record layout, and failure lines under the xcdr module's masks.
#include <gtest/gtest.h>

#include <cstring>

#include "cdr/support.h"
#include "log/log_mask.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_sequence.h"

namespace {

// Code that initializes any of these sequences through a MOXXCdrShortSeq cast depends on this
// common layout.
static_assert(sizeof(MOXXCdrShortSeq) == 56 && sizeof(MOXXCdrOctetSeq) == 56);
static_assert(offsetof(MOXXCdrUnsignedLongSeq, absolute_maximum) == 48);

class PrimitiveSequence : public ::testing::Test {
  protected:
    // Errors of the xcdr infrastructure only; cdr says nothing.
    void SetUp() override { log.enable(MOXCdrLog_setBitmaps, 0, 0); }
    // The capture takes the exception bit first and the submodule mask second, the reverse of a
    // direct MOXXCdrLog_setBitmaps call.
    cdrtest::LogCapture log{MOXXCdrLog_setBitmaps, MOX_LOG_BIT_EXCEPTION,
                            MOX_XCDR_SUBMODULE_MASK_INFRASTRUCTURE};
};

TEST_F(PrimitiveSequence, NewElementsAreZero) {
    MOXXCdrShortSeq s{};
    ASSERT_TRUE(MOXXCdrShortSeq_set_maximum(&s, 4));
    ASSERT_TRUE(MOXXCdrShortSeq_set_length(&s, 4));
    EXPECT_EQ(MOXXCdrShortSeq_get(&s, 3), 0);
    *MOXXCdrShortSeq_get_reference(&s, 3) = -7;
    // Growing from 4 to 6 must carry the old elements over, so the -7 at index 3 has to survive.
    ASSERT_TRUE(MOXXCdrShortSeq_set_maximum(&s, 6));
    EXPECT_EQ(MOXXCdrShortSeq_get(&s, 3), -7);
    EXPECT_TRUE(MOXXCdrShortSeq_finalize(&s));
}

TEST_F(PrimitiveSequence, ArraysInAndOutLogUnderTheXcdrModule) {
    const unsigned char bytes[3] = {0xA, 0xB, 0xC};
    MOXXCdrOctetSeq s{};
    ASSERT_TRUE(MOXXCdrOctetSeq_from_array(&s, bytes, 3));
    EXPECT_EQ(s.maximum, 3);
    EXPECT_EQ(s.length, 3);
    EXPECT_EQ(std::memcmp(MOXXCdrOctetSeq_get_contiguous_buffer(&s), bytes, 3), 0);
    unsigned char two[2] = {};
    // Three elements do not fit in room for two, so the copy is refused, not cut short.
    EXPECT_FALSE(MOXXCdrOctetSeq_to_array(&s, two, 2));
    EXPECT_TRUE(log.contains("!set copying array sequence"));
    EXPECT_TRUE(log.contains("MOXXCdrOctetSeq_to_array"));

    // With only the typecode submodule enabled, the same failure must still return false but log
    // nothing.
    MOXXCdrLog_setBitmaps(MOX_XCDR_SUBMODULE_MASK_TYPECODE, MOX_LOG_BIT_EXCEPTION);
    log.clear();
    EXPECT_FALSE(MOXXCdrOctetSeq_to_array(&s, two, 2));
    EXPECT_EQ(log.size(), 0u);
    EXPECT_TRUE(MOXXCdrOctetSeq_finalize(&s));
}

TEST_F(PrimitiveSequence, ShortInitializeServesAnyElementType) {
    MOXXCdrUnsignedLongSeq record;
    // Filling with garbage proves that initialize sets the fields itself and does not count on a
    // zeroed record.
    std::memset(&record, 0xEE, sizeof record);
    ASSERT_TRUE(MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&record)));
    EXPECT_EQ(MOXXCdrUnsignedLongSeq_get_length(&record), 0);
    EXPECT_EQ(record.elementAllocationParams.allocateMemory, 1);
    // The second value uses all 32 bits, so handling the elements at the width of a short would
    // lose its upper half.
    const uint32_t values[2] = {1, 0xFFFFFFFFu};
    ASSERT_TRUE(MOXXCdrUnsignedLongSeq_from_array(&record, values, 2));
    EXPECT_EQ(MOXXCdrUnsignedLongSeq_get(&record, 1), 0xFFFFFFFFu);
    MOXXCdrLongSeq copy{};
    // No maximum is set first: set_length on a zeroed sequence must allocate by itself and zero
    // the new element.
    ASSERT_TRUE(MOXXCdrLongSeq_set_length(&copy, 1));
    EXPECT_EQ(MOXXCdrLongSeq_get(&copy, 0), 0);
    EXPECT_TRUE(MOXXCdrUnsignedLongSeq_finalize(&record));
    EXPECT_TRUE(MOXXCdrLongSeq_finalize(&copy));
}

TEST_F(PrimitiveSequence, AllocateMemoryFalseStillRefusesToAllocate) {
    MOXXCdrLongSeq s{};
    MOXXCdrLongSeq_initialize(&s);
    const MOXXCdrTypeAllocationParams noMemory = {1, 0, 0};
    ASSERT_TRUE(MOXXCdrLongSeq_set_element_allocation_params(&s, &noMemory));
    // Setting the parameters succeeds; the refusal comes only when storage is needed. Nothing was
    // allocated, so the test has nothing to finalize.
    EXPECT_FALSE(MOXXCdrLongSeq_set_maximum(&s, 2));
    EXPECT_TRUE(log.contains("allocate_memory must be true"));
}

} // namespace
