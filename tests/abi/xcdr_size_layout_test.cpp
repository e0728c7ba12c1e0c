// Layout of the program set and its generation property, which generated type
// support allocates and reads directly.
#include <gtest/gtest.h>

#include <cstddef>

#include "xcdr/xcdr_programSet.h"

// The assertions are settled by the compiler, and SUCCEED only gives the running test a statement.
// The alias P is there because offsetof is a macro and the full type name would crowd each line.
TEST(Layout, InterpreterProgramsGenProperty) {
    using P = MOXXCdrInterpreterProgramsGenProperty;
    static_assert(offsetof(P, generateXcdr1) == 0);
    static_assert(offsetof(P, generateKeyPrograms) == 5);
    static_assert(offsetof(P, keepFoldedTypePrograms) == 10);
    static_assert(offsetof(P, keepBaseSentinel) == 12);
    static_assert(offsetof(P, externalPointerSize) == 14);
    static_assert(offsetof(P, getExternalPointer) == 16);
    static_assert(offsetof(P, unboundedSize) == 24);
    static_assert(sizeof(P) == 32);
    SUCCEED();
}

TEST(Layout, InterpreterPrograms) {
    using S = MOXXCdrInterpreterPrograms;
    static_assert(offsetof(S, topLevelTypeCode) == 0);
    static_assert(offsetof(S, typeCode) == 8);
    // The property lies inside the program set by value: 48 - 16 = 32 bytes, the size checked in
    // the test above. Growing the property therefore moves generatedKinds and the program tables
    // behind it.
    static_assert(offsetof(S, property) == 16);
    static_assert(offsetof(S, generatedKinds) == 48);
    static_assert(offsetof(S, topLevelPrograms) == 56);
    // The spacing shows the table shapes. Serialize, deserialize and skip take 64 bytes each,
    // eight pointers of eight bytes, while the size and sample-to-key tables take 32 bytes, four
    // pointers. Adding a value to one index dimension changes these distances and the offsets
    // after them.
    static_assert(offsetof(S, serializePrograms) == 64);
    static_assert(offsetof(S, deserializePrograms) == 128);
    static_assert(offsetof(S, skipPrograms) == 192);
    static_assert(offsetof(S, serializedSizePrograms) == 256);
    static_assert(offsetof(S, maxSerializedSizePrograms) == 288);
    static_assert(offsetof(S, minSerializedSizePrograms) == 320);
    static_assert(offsetof(S, sampleToKeyPrograms) == 352);
    static_assert(offsetof(S, keyHashSerializeProgram) == 384);
    static_assert(offsetof(S, keyHashMaxSizeProgram) == 392);
    static_assert(offsetof(S, initializeSampleProgram) == 400);
    static_assert(offsetof(S, allocatedMembersProgram) == 408);
    static_assert(sizeof(S) == 416);
    // [byte order][version][form]: little-endian XCDR2 key is the last slot.
    static_assert(offsetof(S, serializePrograms[1][1][1]) == 64 + 7 * 8);
    SUCCEED();
}
