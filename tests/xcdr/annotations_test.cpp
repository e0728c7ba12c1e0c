// Annotation values of TypeCodes and members.
#include <gtest/gtest.h>

#include <cstring>

#include "cdr/cdr_string.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_typeCode.h"

namespace {

MOXXCdrAnnotationParameterValue shortValue(int16_t v) {
    MOXXCdrAnnotationParameterValue p;
    std::memset(&p, 0, sizeof(p));
    p.kind = MOX_CDR_TK_SHORT;
    p.value.shortValue = v;
    return p;
}

MOXXCdrAnnotationParameterValue stringValue(const char *s) {
    MOXXCdrAnnotationParameterValue p;
    std::memset(&p, 0, sizeof(p));
    p.kind = MOX_CDR_TK_STRING;
    p.value.stringValue = const_cast<char *>(s);
    return p;
}

} // namespace

TEST(XCdrAnnotations, RangesAndDefaults) {
    MOXXCdrTypeCodeAnnotations a;
    MOXXCdrTypeCodeAnnotations_initialize(&a);
    EXPECT_EQ(a.setting1, 5);
    EXPECT_EQ(a.setting2, 2);
    EXPECT_EQ(a.isSerialized, 1);
    a.minValue = shortValue(-32768);
    a.maxValue = shortValue(32767);
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(&a), 0);
    a.maxValue = shortValue(100);
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(&a), 1);

    a.minValue = shortValue(5);
    a.maxValue = shortValue(10);
    a.defaultValue = shortValue(0);
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_isDefaultAndRangeConsistent(&a, 0, 0), 0);
    a.defaultValue.kind = 0;
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_isDefaultAndRangeConsistent(&a, 0, 0), 1);
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_isDefaultAndRangeConsistent(&a, 1, 0), 0);
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_isDefaultAndRangeConsistent(&a, 1, 1), 1);
    a.defaultValue = shortValue(7);
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_isDefaultAndRangeConsistent(&a, 1, 0), 1);
}

TEST(XCdrAnnotations, StringValuesCopyCompareAndOrder) {
    const MOXXCdrAnnotationParameterValue missing = stringValue(nullptr);
    const MOXXCdrAnnotationParameterValue empty = stringValue("");
    const MOXXCdrAnnotationParameterValue a = stringValue("a");
    EXPECT_EQ(MOXXCdrAnnotationParameterValue_equals(&missing, &empty), 1);
    EXPECT_EQ(MOXXCdrAnnotationParameterValue_lessThan(&missing, &a), 1);
    EXPECT_EQ(MOXXCdrAnnotationParameterValue_lessThan(&a, &missing), 0);
    EXPECT_EQ(MOXXCdrAnnotationParameterValue_isNonZero(&empty), 1);
    EXPECT_EQ(MOXXCdrAnnotationParameterValue_isNonZero(&missing), 0);

    MOXXCdrTypeCodeAnnotations src, dst;
    MOXXCdrTypeCodeAnnotations_initialize(&src);
    MOXXCdrTypeCodeAnnotations_initialize(&dst);
    src.defaultValue = stringValue("text");
    src.text1 = const_cast<char *>("label");
    ASSERT_EQ(MOXXCdrTypeCodeAnnotations_copy(&dst, &src), 1);
    EXPECT_NE(dst.defaultValue.value.stringValue, src.defaultValue.value.stringValue);
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_equals(&dst, &src), 1);
    dst.setting3 = 1;
    EXPECT_EQ(MOXXCdrTypeCodeAnnotations_equals(&dst, &src), 0);
    MOXXCdrTypeCodeAnnotations_finalize(&dst);
    MOXXCdrString_free(dst.text1);
    EXPECT_EQ(dst.defaultValue.value.stringValue, nullptr);
}

TEST(XCdrAnnotations, HeapStringArrayCopy) {
    const char *src[2] = {"ab", "c"};
    void *dst[2] = {};
    ASSERT_EQ(
        MOXCdrType_copyStringArrayEx(dst, reinterpret_cast<const void *const *>(src), 2, 3, 0, 1),
        1);
    EXPECT_STREQ(static_cast<char *>(dst[0]), "ab");
    const char *longer[1] = {"abc"};
    EXPECT_EQ(
        MOXCdrType_copyStringArray(dst, reinterpret_cast<const void *const *>(longer), 1, 3, 0), 0);
    MOXXCdrString_free(static_cast<char *>(dst[0]));
    MOXXCdrString_free(static_cast<char *>(dst[1]));
}
