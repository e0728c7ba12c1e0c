// Layouts of the records outer libraries hand to the sample programs.
#include <gtest/gtest.h>

#include <cstddef>

#include "xcdr/xcdr_sampleProgram.h"

// The record layouts are settled at compile time, while the opcode table is read at run time.
TEST(Layout, XCdrSampleProgramRecords) {
    static_assert(offsetof(MOXXCdrSampleProgramContext, accessorParam) == 0);
    static_assert(offsetof(MOXXCdrSampleProgramContext, sequenceMemberKind) == 8);
    static_assert(offsetof(MOXXCdrSampleProgramContext, wholeSampleFirst) == 9);
    static_assert(offsetof(MOXXCdrSampleProgramContext, languageBinding) == 10);
    static_assert(offsetof(MOXXCdrSampleProgramContext, outOfMemory) == 11);
    // The last field named here starts at byte 11, and the record is still 16 bytes long because
    // it is rounded up to a multiple of eight.
    static_assert(sizeof(MOXXCdrSampleProgramContext) == 16);
    static_assert(offsetof(MOXXCdrSampleInitializeOptions, zeroSampleFirst) == 0);
    static_assert(offsetof(MOXXCdrSampleInitializeOptions, allocateStringsToBound) == 1);
    static_assert(offsetof(MOXXCdrSampleInitializeOptions, reportAfterOutOfMemory) == 2);
    // Three fields at 0, 1 and 2 in three bytes leave no padding, so each must stay one byte wide.
    static_assert(sizeof(MOXXCdrSampleInitializeOptions) == 3);
    // Position matters as well as value: swapping the two entries fails both checks.
    EXPECT_EQ(MOXXCdrSampleInterpreter_g_complexSeqOpCode[0], 139);
    EXPECT_EQ(MOXXCdrSampleInterpreter_g_complexSeqOpCode[1], 140);
}
