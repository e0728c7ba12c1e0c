// Layouts of the cdr records that outer libraries and upper layers rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "cdr/cdr_stream.h"

TEST(Layout, CdrStream) {
    static_assert(offsetof(MOXCdrStream, buffer) == 0);
    static_assert(offsetof(MOXCdrStream, alignBase) == 8);
    static_assert(offsetof(MOXCdrStream, savedAlignBase) == 16);
    static_assert(offsetof(MOXCdrStream, bufferLength) == 24);
    static_assert(offsetof(MOXCdrStream, currentPosition) == 32);
    static_assert(offsetof(MOXCdrStream, needByteSwap) == 40);
    static_assert(offsetof(MOXCdrStream, endian) == 44);
    static_assert(offsetof(MOXCdrStream, nativeEndian) == 45);
    static_assert(offsetof(MOXCdrStream, encapsulationKind) == 46);
    static_assert(offsetof(MOXCdrStream, encapsulationOptions) == 48);
    static_assert(offsetof(MOXCdrStream, zeroOnAlign) == 52);
    static_assert(offsetof(MOXCdrStream, encodingState1) == 56);
    static_assert(offsetof(MOXCdrStream, parameterListBegun) == 64);
    static_assert(offsetof(MOXCdrStream, writerHistoryState) == 72);
    static_assert(offsetof(MOXCdrStream, noSentinel) == 80);
    static_assert(offsetof(MOXCdrStream, extendedParameterHeaders) == 84);
    static_assert(offsetof(MOXCdrStream, encodingState7) == 88);
    static_assert(offsetof(MOXCdrStream, userContext) == 96);
    static_assert(offsetof(MOXCdrStream, payloadUncompressed) == 104);
    static_assert(sizeof(MOXCdrStream) == 112);
    static_assert(sizeof(MOXXCdrStreamState) == 24);
    static_assert(offsetof(MOXCdrMD5, state) == 8);
    static_assert(offsetof(MOXCdrMD5, block) == 24);
    static_assert(sizeof(MOXCdrMD5) == 88);
    SUCCEED();
}

#include "cdr/cdr_typeCode.h"

TEST(Layout, CdrTypeCodeRecords) {
    static_assert(sizeof(MOXXCdrAnnotationParameterValue) == 16);
    static_assert(offsetof(MOXXCdrTypeCodeAnnotations, setting1) == 48);
    static_assert(offsetof(MOXXCdrTypeCodeAnnotations, text1) == 64);
    static_assert(offsetof(MOXXCdrTypeCodeAnnotations, isSerialized) == 84);
    static_assert(sizeof(MOXXCdrTypeCodeAnnotations) == 88);
    static_assert(offsetof(MOXCdrTypeCodeRepresentation, bits) == 6);
    static_assert(sizeof(MOXCdrTypeCodeRepresentation) == 16);
    static_assert(offsetof(MOXCdrTypeCodeMember, representation) == 8);
    static_assert(offsetof(MOXCdrTypeCodeMember, ordinal) == 24);
    static_assert(offsetof(MOXCdrTypeCodeMember, labels) == 40);
    static_assert(offsetof(MOXCdrTypeCodeMember, flags) == 48);
    static_assert(offsetof(MOXCdrTypeCodeMember, representations) == 56);
    static_assert(offsetof(MOXCdrTypeCodeMember, annotations) == 64);
    static_assert(offsetof(MOXCdrTypeCode, name) == 16);
    static_assert(offsetof(MOXCdrTypeCode, members) == 56);
    static_assert(offsetof(MOXCdrTypeCode, typeModifier) == 64);
    static_assert(offsetof(MOXCdrTypeCode, annotations) == 72);
    static_assert(offsetof(MOXCdrTypeCode, constructedFlag) == 160);
    static_assert(offsetof(MOXCdrTypeCode, typePluginInfo) == 176);
    SUCCEED();
}
