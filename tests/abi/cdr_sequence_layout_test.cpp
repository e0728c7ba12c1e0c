// The generated sequence record: every instance has the same 56 bytes, which
// upper layers read field by field.
#include <gtest/gtest.h>

#include <cstddef>

#include "cdr/cdr_typeObject.h"
#include "xcdr/xcdr_sequence.h"

namespace {

template <class Seq> constexpr bool hasSequenceLayout() {
    return sizeof(Seq) == 56 && offsetof(Seq, contiguousBuffer) == 0 &&
           offsetof(Seq, discontiguousBuffer) == 8 && offsetof(Seq, readToken1) == 16 &&
           offsetof(Seq, readToken2) == 24 && offsetof(Seq, maximum) == 32 &&
           offsetof(Seq, length) == 36 && offsetof(Seq, sequenceInit) == 40 &&
           offsetof(Seq, owned) == 44 && offsetof(Seq, elementAllocationParams) == 45 &&
           offsetof(Seq, absolute_maximum) == 48 && offsetof(Seq, elementDeallocationParams) == 52;
}

#define PAVO_LAYOUT_CHECK_(Seq, T) static_assert(hasSequenceLayout<Seq>(), #Seq);
MOX_CDR_TYPE_OBJECT_SEQUENCES(PAVO_LAYOUT_CHECK_)
#undef PAVO_LAYOUT_CHECK_
static_assert(hasSequenceLayout<MOXXCdrShortSeq>());
static_assert(hasSequenceLayout<MOXXCdrLongSeq>());
static_assert(hasSequenceLayout<MOXXCdrOctetSeq>());
static_assert(hasSequenceLayout<MOXXCdrUnsignedLongSeq>());
static_assert(sizeof(MOXXCdrTypeAllocationParams) == 3);
static_assert(sizeof(MOXXCdrTypeDeallocationParams) == 2);
static_assert(sizeof(MOXCdrTypeObjectTypeId) == 16 && offsetof(MOXCdrTypeObjectTypeId, _u) == 8);
static_assert(offsetof(MOXCdrTypeObjectAnnotationMemberValue, _u) == 8 &&
              sizeof(MOXCdrTypeObjectAnnotationMemberValue::_u) == 16);

TEST(Layout, GeneratedSequenceRecord) {
    EXPECT_TRUE(hasSequenceLayout<MOXCdrTypeObjectSeq>());
    EXPECT_EQ(sizeof(MOXCdrTypeObjectAnnotationMemberValue), 32u);
}

} // namespace
