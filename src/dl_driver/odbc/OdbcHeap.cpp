// Size-prefixed memory hooks over the platform heap, for an embedded SQLite
// engine.
#include <climits>
#include <cstdint>
#include <cstring>

#include "dl_driver/dl_driver_odbc.h"
#include "log/DlDriverLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"

namespace {

// Puts an 8-byte header holding the requested size in front of each block, so the size can later
// be answered from the pointer alone. malloc and realloc write the header and hand out the address
// just past it; free, realloc and size step back over it to reach the real block. These functions
// therefore accept only pointers that malloc or realloc here returned.
// DLDRIVERSqlAllocator_initialize puts them in the table that the SQL engine calls through.
constexpr int kPrefixSize = 8;

unsigned char *blockOf(void *userPointer) {
    return static_cast<unsigned char *>(userPointer) - kPrefixSize;
}

void *userPointerOf(unsigned char *block, int size) {
    const int64_t prefix = size;
    std::memcpy(block, &prefix, sizeof prefix);
    return block + kPrefixSize;
}

// Sizes a block with its prefix can have.
bool sizeFits(int size) {
    // The upper bound keeps size plus prefix within int: the largest accepted size is INT_MAX - 8.
    return size > 0 && size <= INT_MAX - kPrefixSize;
}

} // namespace

extern "C" {

void *DLDRIVEROdbc_malloc(int size) {
    if (!sizeFits(size)) {
        DLDRIVERLog_exception(&MOX_LOG_PRECONDITION_FAILURE_s, "size <= 0");
        return nullptr;
    }
    unsigned char *block = nullptr;
    MOXOsapiHeap_reallocateMemoryInternal(
        reinterpret_cast<void **>(&block), static_cast<size_t>(size) + kPrefixSize, -1, 0, 0,
        "MOXOsapiHeap_malloc", MOX_OSAPI_HEAP_KIND_MALLOC, "unsigned char");
    if (block == nullptr) {
        DLDRIVERLog_exception(&MOX_LOG_ANY_FAILURE_s, "allocate bytes");
        return nullptr;
    }
    return userPointerOf(block, size);
}

void DLDRIVEROdbc_free(void *userPointer) {
    if (userPointer == nullptr) {
        DLDRIVERLog_warn(&MOX_LOG_PRECONDITION_FAILURE_s, "ptr == NULL");
        return;
    }
    MOXOsapiHeap_freeMemoryInternal(blockOf(userPointer), 0, "MOXOsapiHeap_free",
                                    MOX_OSAPI_HEAP_KIND_MALLOC, -1);
}

void *DLDRIVEROdbc_realloc(void *userPointer, int newSize) {
    if (userPointer == nullptr) {
        DLDRIVERLog_warn(&MOX_LOG_PRECONDITION_FAILURE_s, "ptr == NULL");
        return nullptr;
    }
    // SQLite passes xRealloc sizes that already went through xRoundup, so others are refused: 24
    // passes, while 20 fails because it rounds to 24.
    if (!sizeFits(newSize) || newSize != DLDRIVEROdbc_roundup(newSize)) {
        DLDRIVERLog_warn(&MOX_LOG_PRECONDITION_FAILURE_s, "size <= 0 || size != ROUND8(size)");
        return nullptr;
    }
    void *block = blockOf(userPointer);
    if (!MOXOsapiHeap_reallocateMemoryInternal(&block, static_cast<size_t>(newSize) + kPrefixSize,
                                               -1, 1, 0, "MOXOsapiHeap_malloc",
                                               MOX_OSAPI_HEAP_KIND_MALLOC, "unsigned char")) {
        DLDRIVERLog_exception(&MOX_LOG_ANY_FAILURE_s, "memory resize");
        return nullptr;
    }
    // The resize may have moved the block, and its header still holds the old size, so the header
    // is written again.
    return userPointerOf(static_cast<unsigned char *>(block), newSize);
}

int DLDRIVEROdbc_size(void *userPointer) {
    if (userPointer == nullptr) {
        DLDRIVERLog_warn(&MOX_LOG_PRECONDITION_FAILURE_s, "ptr == NULL");
        return -1;
    }
    int64_t prefix = 0;
    std::memcpy(&prefix, blockOf(userPointer), sizeof prefix);
    return static_cast<int>(static_cast<uint32_t>(prefix));
}

int DLDRIVEROdbc_roundup(int size) {
    // Adding 7 and clearing the low three bits gives the next multiple of 8: 13 becomes 20, then
    // 16, while 16 becomes 23, then 16 again.
    return static_cast<int>((static_cast<unsigned>(size) + 7u) & ~7u);
}

int DLDRIVEROdbc_init(void *) {
    // Zero is SQLITE_OK; these hooks have no state to prepare.
    return 0;
}

void DLDRIVEROdbc_shutdown(void *) {}

void DLDRIVERSqlAllocator_initialize(struct DLDRIVERSqlAllocator *allocator) {
    allocator->malloc = DLDRIVEROdbc_malloc;
    allocator->free = DLDRIVEROdbc_free;
    allocator->realloc = DLDRIVEROdbc_realloc;
    allocator->size = DLDRIVEROdbc_size;
    allocator->roundup = DLDRIVEROdbc_roundup;
    allocator->init = DLDRIVEROdbc_init;
    allocator->shutdown = DLDRIVEROdbc_shutdown;
}

} // extern "C"
