// The pooled buffers of a writer's locator filter property, its locator
// filter policy and the match states of a remote reader's filters.
#include <cstring>

#include "PsServiceI.h"
#include "pres/pres_locatorQos.h"

namespace pavo::pres::psService {

namespace {

// Where the filters begin in a property buffer: after the room of the
// property's own record, at the filters' alignment.
constexpr size_t kFiltersOffset =
    (sizeof(PRESLocatorFilterQosProperty) + alignof(PRESLocatorFilter) - 1) /
    alignof(PRESLocatorFilter) * alignof(PRESLocatorFilter);

// A buffer for maximum elements of size bytes, or NULL (also when they
// would not fit the pool's buffers).
void *takeBuffer(REDAFastBufferPool *pool, int32_t maximum, size_t element, size_t header) {
    if (pool == nullptr || maximum < 0) {
        return nullptr;
    }
    const auto size = static_cast<size_t>(REDAFastBufferPool_getBufferSize(pool));
    if (header + static_cast<size_t>(maximum) * element > size) {
        return nullptr;
    }
    return REDAFastBufferPool_getBufferWithSize(pool, -1);
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_getBufferForSequenceLocatorFilterProperty(
    struct PRESLocatorFilterQosProperty *property, struct REDAFastBufferPool *pool,
    int32_t maximum) {
    if (property == nullptr) {
        return 0;
    }
    auto *buffer = static_cast<unsigned char *>(
        takeBuffer(pool, maximum, sizeof(PRESLocatorFilter), kFiltersOffset));
    if (buffer == nullptr) {
        return 0;
    }
    const size_t used = kFiltersOffset + static_cast<size_t>(maximum) * sizeof(PRESLocatorFilter);
    const auto size = static_cast<size_t>(REDAFastBufferPool_getBufferSize(pool));
    property->maximum = static_cast<uint32_t>(maximum);
    property->length = 0;
    property->filters = reinterpret_cast<PRESLocatorFilter *>(buffer + kFiltersOffset);
    property->expressionSpace = buffer + used;
    property->expressionSpaceMaximum = static_cast<uint32_t>(size - used);
    property->expressionSpaceLength = 0;
    return 1;
}

void PRESPsService_returnBufferFromSequenceLocatorFilterProperty(
    struct PRESLocatorFilterQosProperty *property, struct REDAFastBufferPool *pool) {
    if (property == nullptr || property->filters == nullptr) {
        return;
    }
    if (pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, reinterpret_cast<unsigned char *>(property->filters) -
                                                  kFiltersOffset);
    }
    property->length = 0;
    property->maximum = 0;
    property->filters = nullptr;
    property->expressionSpace = nullptr;
    property->expressionSpaceMaximum = 0;
    property->expressionSpaceLength = 0;
}

int PRESPsService_getBufferForSequenceLocatorFilterPolicy(
    struct PRESSequenceLocatorFilterPolicy *policy, struct REDAFastBufferPool *pool,
    int32_t maximum) {
    if (policy == nullptr) {
        return 0;
    }
    void *buffer = takeBuffer(pool, maximum, sizeof(PRESLocatorFilterPolicyEntry), 0);
    if (buffer == nullptr) {
        return 0;
    }
    policy->entries = static_cast<PRESLocatorFilterPolicyEntry *>(buffer);
    policy->maximum = static_cast<uint32_t>(maximum);
    policy->length = 0;
    return 1;
}

void PRESPsService_returnBufferFromSequenceLocatorFilterPolicy(
    struct PRESSequenceLocatorFilterPolicy *policy, struct REDAFastBufferPool *pool) {
    if (policy == nullptr || policy->entries == nullptr) {
        return;
    }
    if (pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, policy->entries);
    }
    policy->entries = nullptr;
    policy->length = 0;
    policy->maximum = 0;
}

int PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(
    struct PRESLocatorFilterMatchStatusSeq *sequence, struct REDAFastBufferPool *pool,
    int32_t maximum) {
    if (sequence == nullptr) {
        return 0;
    }
    void *buffer = takeBuffer(pool, maximum, sizeof(int32_t), 0);
    if (buffer == nullptr) {
        return 0;
    }
    sequence->statuses = static_cast<int32_t *>(buffer);
    sequence->maximum = static_cast<uint32_t>(maximum);
    sequence->length = 0;
    return 1;
}

void PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
    struct PRESLocatorFilterMatchStatusSeq *sequence, struct REDAFastBufferPool *pool) {
    if (sequence == nullptr || sequence->statuses == nullptr) {
        return;
    }
    if (pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, sequence->statuses);
    }
    sequence->statuses = nullptr;
    sequence->length = 0;
    sequence->maximum = 0;
}

} // extern "C"
