// Per-sample content-filter results and the allocator of filter indices.
#include "commend/commend_filterStatus.h"

#include <bit>
#include <cstring>

#include "log/CommendLog.h"
#include "osapi/osapi_heap.h"

namespace {

using Ex = COMMENDFilterStatusEx;

// A set bit marks an index that is still free and allocation clears it, so a fresh mask has all 32
// bits set.
constexpr uint32_t kAllInvalid = 0xFFFFFFFFu;

// Element 0 of the extension is a header, not results: its droppedMask holds the number of
// elements, itself included, and its invalidMask the highest element that was given an index.
// Loops over results therefore start at element 1.
uint32_t &elementCount(Ex *ex) {
    return ex[0].droppedMask;
}
uint32_t elementCount(const Ex *ex) {
    return ex[0].droppedMask;
}
uint32_t &highestElement(Ex *ex) {
    return ex[0].invalidMask;
}

// Index i lives in element i / 32, and indices 0 .. 31 live in the status itself, which leaves
// element 0 for the header. n = 100 gives 4: the header and elements 1 .. 3 for indices 32 .. 127.
uint32_t elementsFor(int32_t n) {
    return static_cast<uint32_t>(n / 32 + 1);
}

// The elements 1 .. highestElement, never past the array.
uint32_t lastInUse(const Ex *ex) {
    const uint32_t highest = ex[0].invalidMask;
    const uint32_t count = elementCount(ex);
    // With a count of 0, count - 1 would wrap to the largest uint32_t, hence the case of its own.
    return highest < count ? highest : (count == 0 ? 0 : count - 1);
}

// True for an empty range, which is what an extension has until an index above 31 is allocated.
template <typename Pred> bool everyInUse(const Ex *ex, Pred pred) {
    for (uint32_t k = 1; k <= lastInUse(ex); ++k) {
        if (!pred(ex[k])) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

// Overwrites extension without freeing it, so a status that owns an array must be finalized first.
// The pointer has to be null before the call to extend, which reads it to find the old array.
int COMMENDFilterStatus_init(struct COMMENDFilterStatus *status, int32_t n) {
    status->droppedMask = 0;
    status->invalidMask = kAllInvalid;
    status->extension = nullptr;
    status->readerList1 = nullptr;
    status->readerList2 = nullptr;
    status->readerList3 = nullptr;
    if (n <= 32) {
        return 1;
    }
    return COMMENDFilterStatus_extend(status, n);
}

void COMMENDFilterStatus_finalize(struct COMMENDFilterStatus *status) {
    if (status != nullptr && status->extension != nullptr) {
        MOXOsapiHeap_freeArray(status->extension);
        status->extension = nullptr;
    }
}

// Only grows: an array that already has enough elements is left alone.
int COMMENDFilterStatus_extend(struct COMMENDFilterStatus *status, int32_t n) {
    if (n <= 32) {
        return 1;
    }
    const uint32_t wanted = elementsFor(n);
    Ex *ex = status->extension;
    const uint32_t had = ex != nullptr ? elementCount(ex) : 0;
    if (had >= wanted) {
        return 1;
    }
    // Taken before the reallocation, as the old array may be gone after it.
    const uint32_t highest = ex != nullptr ? highestElement(ex) : 0;
    if (!MOXOsapiHeap_reallocateArray(&ex, wanted, struct COMMENDFilterStatusEx)) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_UTILITY,
                             &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(wanted),
                             static_cast<int>(sizeof(Ex)));
        return 0;
    }
    // Only the added elements are filled, so results already recorded stay. Growing from 2 to 4
    // elements fills 2 and 3; a new array starts at 1, past the header.
    for (uint32_t k = had == 0 ? 1 : had; k < wanted; ++k) {
        ex[k] = Ex{0, kAllInvalid};
    }
    elementCount(ex) = wanted;
    highestElement(ex) = highest;
    status->extension = ex;
    return 1;
}

// Hands out the lowest free index below count, or COMMEND_FILTER_STATUS_INDEX_NONE. The status's
// own mask goes first, and the extension is searched only once that mask has no free bit.
int32_t COMMENDFilterStatus_allocateIndex(struct COMMENDFilterStatus *status, int32_t count) {
    int32_t index = COMMEND_FILTER_STATUS_INDEX_NONE;
    uint32_t *mask = nullptr;
    uint32_t bit = 0;
    if (status->invalidMask != 0) {
        const int j = std::countr_zero(status->invalidMask);
        // The lowest free bit decides: if it is not below count, no higher one is. A mask of
        // 0xFFFFFFF8 gives j = 3, which count 4 accepts and count 3 refuses.
        if (count <= 0 || j >= count) {
            return COMMEND_FILTER_STATUS_INDEX_NONE;
        }
        index = j;
        mask = &status->invalidMask;
        bit = 1u << j;
    } else {
        Ex *ex = status->extension;
        if (count <= 32 || ex == nullptr) {
            return COMMEND_FILTER_STATUS_INDEX_NONE;
        }
        for (uint32_t k = 1; k < elementCount(ex) && mask == nullptr; ++k) {
            if (ex[k].invalidMask == 0) {
                continue;
            }
            const int j = std::countr_zero(ex[k].invalidMask);
            // Element 1 with lowest free bit 2 gives index 34. The sum is 64-bit, so it is
            // compared with count before it is narrowed.
            const int64_t candidate = static_cast<int64_t>(k) * 32 + j;
            if (candidate >= count) {
                return COMMEND_FILTER_STATUS_INDEX_NONE;
            }
            index = static_cast<int32_t>(candidate);
            mask = &ex[k].invalidMask;
            bit = 1u << j;
        }
        if (mask == nullptr) {
            return COMMEND_FILTER_STATUS_INDEX_NONE;
        }
    }
    if (status->extension != nullptr) {
        const auto element = static_cast<uint32_t>(index / 32);
        // The scans stop at this mark, so it must rise with the index. An index below 32 gives
        // element 0 and leaves it unchanged.
        if (highestElement(status->extension) < element) {
            highestElement(status->extension) = element;
        }
    }
    *mask &= ~bit;
    return index;
}

int COMMENDFilterStatus_samplesAreDropped(const struct COMMENDFilterStatus *status) {
    if (status->droppedMask != 0) {
        return 1;
    }
    const Ex *ex = status->extension;
    return ex != nullptr && !everyInUse(ex, [](const Ex &e) { return e.droppedMask == 0; }) ? 1 : 0;
}

int COMMENDFilterStatus_allIndicesAreInvalid(const struct COMMENDFilterStatus *status) {
    if (status->invalidMask == kAllInvalid) {
        return 1;
    }
    const Ex *ex = status->extension;
    return ex != nullptr && everyInUse(ex, [](const Ex &e) { return e.invalidMask == kAllInvalid; })
               ? 1
               : 0;
}

int COMMENDFilterStatus_allIndicesAreValid(const struct COMMENDFilterStatus *status) {
    if (status->invalidMask == 0) {
        return 1;
    }
    const Ex *ex = status->extension;
    return ex != nullptr && everyInUse(ex, [](const Ex &e) { return e.invalidMask == 0; }) ? 1 : 0;
}

int COMMENDFilterStatus_equal(const struct COMMENDFilterStatus *a,
                              const struct COMMENDFilterStatus *b) {
    if (a->droppedMask != b->droppedMask || a->invalidMask != b->invalidMask) {
        return 0;
    }
    if (a->extension == nullptr || b->extension == nullptr || a->extension == b->extension) {
        return 1;
    }
    const uint32_t count = elementCount(a->extension);
    if (count != elementCount(b->extension)) {
        return 0;
    }
    // The header is compared too, so the highest-element marks must match as well as the masks.
    return std::memcmp(a->extension, b->extension, count * sizeof(Ex)) == 0 ? 1 : 0;
}

// Allocates nothing: when the extensions differ, both must exist with the same element count, or
// the result is 0. The first masks are already overwritten by then. The reader lists are not
// carried over but set to null.
int COMMENDFilterStatus_copy(struct COMMENDFilterStatus *destination,
                             const struct COMMENDFilterStatus *source) {
    destination->droppedMask = source->droppedMask;
    destination->invalidMask = source->invalidMask;
    destination->readerList1 = nullptr;
    destination->readerList2 = nullptr;
    destination->readerList3 = nullptr;
    if (destination->extension == source->extension) {
        return 1;
    }
    if (destination->extension == nullptr || source->extension == nullptr) {
        return 0;
    }
    const uint32_t count = elementCount(source->extension);
    if (count != elementCount(destination->extension)) {
        return 0;
    }
    std::memcpy(destination->extension, source->extension, count * sizeof(Ex));
    return 1;
}

} // extern "C"
