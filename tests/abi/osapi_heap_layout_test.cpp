// Layouts of the heap's block header, MOXNtpTime and the platform inline list.
#include <gtest/gtest.h>

#include <cstddef>

#include "osapi/osapi_heap.h"
#include "osapi/osapi_inlineList.h"
#include "osapi/osapi_time.h"

TEST(Layout, HeapHeader) {
    static_assert(sizeof(MOXOsapiHeapHeader) == 24);
    static_assert(offsetof(MOXOsapiHeapHeader, kind) == 0);
    static_assert(offsetof(MOXOsapiHeapHeader, systemBlock) == 8);
    static_assert(offsetof(MOXOsapiHeapHeader, blockInfo) == 16);
    SUCCEED();
}

TEST(Layout, NtpTime) {
    static_assert(sizeof(MOXNtpTime) == 16);
    static_assert(offsetof(MOXNtpTime, sec) == 0);
    static_assert(offsetof(MOXNtpTime, frac) == 8);
    static_assert(sizeof(Crc32Lookup) == 8192);
    SUCCEED();
}

TEST(Layout, OsapiInlineList) {
    static_assert(sizeof(MOXOsapiInlineList) == 16);
    static_assert(offsetof(MOXOsapiInlineList, tail) == 8);
    static_assert(sizeof(MOXOsapiInlineListNode) == 16);
    static_assert(offsetof(MOXOsapiInlineListNode, prev) == 8);
    SUCCEED();
}
