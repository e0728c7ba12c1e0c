// Resizable bit arrays stored as bytes.
#include "reda/reda_bitVector.h"

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"

#include <cstring>

#define BIT_VECTOR_SUBMODULE REDA_SUBMODULE_MASK_BIT_VECTOR

// The element type's name is what heap monitoring records for the bytes.
typedef uint8_t MOX_UINT8;

namespace {

constexpr int32_t kMaxBits = 0x7FFFFFFF;

int32_t bytesFor(int32_t bits) {
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

// The count lines are bare formats under module 0.
#define BIT_VECTOR_LOG_BARE(format, ...)                                                           \
    do {                                                                                           \
        if (MOXLog_isEnabled(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,               \
                             MOX_LOG_BIT_EXCEPTION, BIT_VECTOR_SUBMODULE)) {                       \
            MOXLogParamString_printWithParams(0, MOX_LOG_BIT_EXCEPTION, 0, __FILE__, __LINE__,     \
                                              __func__, format, __VA_ARGS__);                      \
        }                                                                                          \
    } while (0)

// False (logged) unless 1 <= n <= 0x7FFFFFFF.
bool checkCount(const char *function, long long n) {
    if (n > kMaxBits || n < 0) {
        BIT_VECTOR_LOG_BARE("%s: size too large (allowed: %u, specified: %d)\n", function,
                            static_cast<unsigned int>(kMaxBits), static_cast<int>(n));
        return false;
    }
    if (n == 0) {
        BIT_VECTOR_LOG_BARE("%s: size too small (allowed: %u, specified: %d)\n", function, 1u, 0);
        return false;
    }
    return true;
}

struct REDABitVector *combine(struct REDABitVector *a, const struct REDABitVector *b, bool isOr) {
    if (a == nullptr || b == nullptr)
        return nullptr;
    if (b->byteCount < a->byteCount ||
        (a->byteCount > 0 && (a->data == nullptr || b->data == nullptr))) {
        REDALog_exception(BIT_VECTOR_SUBMODULE, &MOX_LOG_ANY_FAILURE_s,
                          "operand vector shorter than the result vector");
        return nullptr;
    }
    for (int32_t i = 0; i < a->byteCount; ++i)
        a->data[i] = isOr ? static_cast<uint8_t>(a->data[i] | b->data[i])
                          : static_cast<uint8_t>(a->data[i] & b->data[i]);
    return a;
}

} // namespace

extern "C" {

int REDABitVector_initialize(struct REDABitVector *vector, int bitCount) {
    if (vector == nullptr)
        return 0;
    memset(vector, 0, sizeof(*vector));
    if (!checkCount("REDABitVector_initialize", bitCount))
        return 0;
    vector->bitCount = bitCount;
    vector->byteCount = bytesFor(bitCount);
    if (!MOXOsapiHeap_allocateArray(&vector->data, vector->byteCount, MOX_UINT8)) {
        REDALog_exception(BIT_VECTOR_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                          vector->byteCount, 1);
        REDABitVector_finalize(vector);
        return 0;
    }
    return 1;
}

void REDABitVector_finalize(struct REDABitVector *vector) {
    if (vector == nullptr || vector->data == nullptr)
        return;
    MOXOsapiHeap_freeArray(vector->data);
    vector->data = nullptr;
}

struct REDABitVector *REDABitVector_new(unsigned int bitCount) {
    struct REDABitVector *vector = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&vector, struct REDABitVector)) {
        REDALog_exception(BIT_VECTOR_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(struct REDABitVector)));
        return nullptr;
    }
    // A count above 0x7FFFFFFF turns negative here and is refused as too large.
    if (!REDABitVector_initialize(vector, static_cast<int>(bitCount))) {
        REDALog_exception(BIT_VECTOR_SUBMODULE, &MOX_LOG_INIT_FAILURE_s, "REDABitVector");
        MOXOsapiHeap_freeStructure(vector);
        return nullptr;
    }
    return vector;
}

void REDABitVector_delete(struct REDABitVector *vector) {
    if (vector == nullptr)
        return;
    REDABitVector_finalize(vector);
    MOXOsapiHeap_freeStructure(vector);
}

int REDABitVector_size(const struct REDABitVector *vector) {
    return vector != nullptr ? vector->bitCount : 0;
}

int REDABitVector_resize(struct REDABitVector *vector, unsigned int bitCount) {
    if (vector == nullptr)
        return 0;
    if (vector->data != nullptr && static_cast<unsigned int>(vector->bitCount) == bitCount)
        return 1;
    if (!checkCount("REDABitVector_resize", static_cast<long long>(bitCount)))
        return 0;
    int32_t bits = static_cast<int32_t>(bitCount);
    int32_t bytes = bytesFor(bits);
    int32_t kept = vector->data != nullptr ? vector->byteCount : 0;
    uint8_t *data = vector->data;
    if (!MOXOsapiHeap_reallocateArray(&data, bytes, MOX_UINT8)) {
        REDALog_exception(BIT_VECTOR_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, bytes,
                          1);
        return 0;
    }
    // A grown block keeps only the old bytes; the new ones start clear.
    if (bytes > kept)
        memset(data + kept, 0, static_cast<size_t>(bytes - kept));
    vector->data = data;
    vector->bitCount = bits;
    vector->byteCount = bytes;
    return 1;
}

int REDABitVector_copy(struct REDABitVector *destination, const struct REDABitVector *source) {
    if (destination == nullptr || source == nullptr)
        return 0;
    if (destination == source)
        return 1;
    if (!REDABitVector_resize(destination, static_cast<unsigned int>(source->bitCount))) {
        REDALog_exception(BIT_VECTOR_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "resize vector");
        return 0;
    }
    if (source->data != nullptr && destination->data != source->data)
        memcpy(destination->data, source->data, static_cast<size_t>(source->byteCount));
    return 1;
}

int REDABitVector_compare(const struct REDABitVector *a, const struct REDABitVector *b) {
    if (a == b || (a->data != nullptr && a->data == b->data))
        return 0;
    if (a->bitCount != b->bitCount)
        return a->bitCount - b->bitCount;
    if (a->byteCount == 0 || a->data == nullptr || b->data == nullptr)
        return 0;
    return memcmp(a->data, b->data, static_cast<size_t>(a->byteCount));
}

int REDABitVector_equals(const struct REDABitVector *a, const struct REDABitVector *b) {
    return REDABitVector_compare(a, b) == 0 ? 1 : 0;
}

struct REDABitVector *REDABitVector_or(struct REDABitVector *a, const struct REDABitVector *b) {
    return combine(a, b, true);
}

struct REDABitVector *REDABitVector_and(struct REDABitVector *a, const struct REDABitVector *b) {
    return combine(a, b, false);
}

void REDABitVector_one(struct REDABitVector *vector) {
    if (vector != nullptr && vector->data != nullptr)
        memset(vector->data, 0xFF, static_cast<size_t>(vector->byteCount));
}

void REDABitVector_zero(struct REDABitVector *vector) {
    if (vector != nullptr && vector->data != nullptr)
        memset(vector->data, 0, static_cast<size_t>(vector->byteCount));
}

} // extern "C"
