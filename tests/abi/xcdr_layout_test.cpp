// Layouts of the xcdr records that generated type support and upper layers fill.
#include <gtest/gtest.h>

#include <cstddef>

#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_stream.h"

// The checks here are static_assert, so a moved or resized field stops the build and the running
// test has nothing left to do. Within the iterator, started sits at byte 65 and elementIndex at
// 68, the next multiple of four. A new one-byte field could fit in that gap without moving
// elementIndex or changing the size of 72.
TEST(Layout, XCdrStreamRecords) {
    static_assert(sizeof(MOXXCdrStreamState) == 24);
    static_assert(offsetof(MOXXCdrArraySizeIterator, phasePosition) == 32);
    static_assert(offsetof(MOXXCdrArraySizeIterator, extrapolated) == 64);
    static_assert(offsetof(MOXXCdrArraySizeIterator, started) == 65);
    static_assert(offsetof(MOXXCdrArraySizeIterator, elementIndex) == 68);
    static_assert(sizeof(MOXXCdrArraySizeIterator) == 72);
}

// accessorForOptionalOnly at 20 and getMemberValuePointer at 24 are pinned as a pair, because a
// field widened before the pointer would push it to the next multiple of eight and move what
// follows.
TEST(Layout, XCdrSampleAccessInfo) {
    static_assert(offsetof(MOXXCdrSampleAccessInfo, flags) == 0);
    static_assert(offsetof(MOXXCdrSampleAccessInfo, typeSize) == 4);
    static_assert(offsetof(MOXXCdrSampleAccessInfo, accessorForOptionalOnly) == 20);
    static_assert(offsetof(MOXXCdrSampleAccessInfo, getMemberValuePointer) == 24);
    static_assert(offsetof(MOXXCdrSampleAccessInfo, finalizeMember) == 48);
    static_assert(offsetof(MOXXCdrSampleAccessInfo, memberAccessInfos) == 56);
    static_assert(sizeof(MOXXCdrMemberAccessInfo) == 20);
}

// Offsets are checked while compiling and the initializer's starting values at run time. Both
// matter when a field is added: it must leave these offsets alone, and the macro must still give
// the listed fields their values.
TEST(Layout, XCdrExecutionContext) {
    static_assert(offsetof(MOXXCdrExecutionContext, accessorParam) == 0);
    static_assert(offsetof(MOXXCdrExecutionContext, endpointData) == 8);
    static_assert(offsetof(MOXXCdrExecutionContext, endpointPluginQos) == 16);
    static_assert(offsetof(MOXXCdrExecutionContext, logErrors) == 24);
    static_assert(offsetof(MOXXCdrExecutionContext, endOfData) == 25);
    static_assert(offsetof(MOXXCdrExecutionContext, currentProgram) == 32);
    static_assert(offsetof(MOXXCdrExecutionContext, currentTypeCode) == 40);
    static_assert(offsetof(MOXXCdrExecutionContext, encapsulationId) == 48);
    static_assert(offsetof(MOXXCdrExecutionContext, keyMode) == 50);
    static_assert(offsetof(MOXXCdrExecutionContext, sizeSaturated) == 52);
    static_assert(offsetof(MOXXCdrExecutionContext, sizeStream) == 56);
    static_assert(offsetof(MOXXCdrExecutionContext, inBaseSlot) == 64);
    static_assert(offsetof(MOXXCdrExecutionContext, useExtendedPid) == 65);
    static_assert(offsetof(MOXXCdrExecutionContext, annotationOverride) == 72);
    // Offsets can't show what a caller gets from the initializer macro, so a context is built with
    // the argument 1 and read back.
    const MOXXCdrExecutionContext fresh = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    EXPECT_EQ(fresh.endOfData, 1);
    EXPECT_EQ(fresh.encapsulationId, 1);
    EXPECT_EQ(fresh.logErrors, 1);
    EXPECT_EQ(fresh.keyMode, 0);
}

// Sizes are pinned as well as offsets, since code that steps through an array of these records
// depends on the size as its stride.
TEST(Layout, XCdrProgramRecords) {
    static_assert(sizeof(MOXXCdrProgram) == 128);
    static_assert(offsetof(MOXXCdrProgram, typeCode) == 16);
    static_assert(offsetof(MOXXCdrProgram, kind) == 64);
    static_assert(offsetof(MOXXCdrProgram, defaultDiscriminator) == 72);
    static_assert(offsetof(MOXXCdrProgram, encapsulationId) == 92);
    static_assert(offsetof(MOXXCdrProgram, externalPointerSize) == 112);
    static_assert(offsetof(MOXXCdrProgram, ownsDependentPrograms) == 123);
    static_assert(sizeof(MOXXCdrDependentProgramList) == 16);
    static_assert(sizeof(MOXXCdrInstructionIndex) == 32);
    static_assert(sizeof(MOXXCdrInstructionIndexEntry) == 8);
    static_assert(sizeof(MOXXCdrInstruction) == 96);
    static_assert(offsetof(MOXXCdrInstruction, memberOffsets) == 36);
    // The gaps bound the two unions: u1 has 72 - 56 = 16 bytes and u2 has 88 - 72 = 16. A larger
    // alternative in either one moves the fields after it.
    static_assert(offsetof(MOXXCdrInstruction, u1) == 56);
    static_assert(offsetof(MOXXCdrInstruction, u2) == 72);
    // The offset is taken through the union into one alternative, so primitiveKind must stay four
    // bytes into u2 (72 + 4), not just anywhere inside it.
    static_assert(offsetof(MOXXCdrInstruction, u2.primitive.primitiveKind) == 76);
    static_assert(offsetof(MOXXCdrInstruction, arrayByteSize) == 88);
}
