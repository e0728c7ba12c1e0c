// Narrow and wide strings of the xcdr module and the pointer utility.
#include <cstring>

#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_infrastructure.h"

namespace {

constexpr uint32_t kMaxStringLength = 0x7FFFFFFE;
constexpr uint64_t kMaxBlockBytes = 0x7FFFFFFF;

bool allocateWide(MOXXCdrWchar **out, uint32_t length) {
    *out = nullptr;
    if (length > kMaxStringLength || (static_cast<uint64_t>(length) + 1) * 2 > kMaxBlockBytes) {
        return false;
    }
    return MOXOsapiHeap_reallocateMemoryInternal(
               reinterpret_cast<void **>(out), (static_cast<size_t>(length) + 1) * 2, -1, 0, 0,
               "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, "MOXXCdrWchar") != 0;
}

void logPrecondition(const char *text, int line) {
    struct MOXXCdrLogParam p;
    std::memset(&p, 0, sizeof(p));
    p.kind = MOX_XCDR_LOG_PARAM_STRING;
    p.stringValue = text;
    MOXXCdrLog_logWithParams("xcdr.1.0/srcC/infrastructure/Infrastructure", __func__, line,
                             MOX_XCDR_LOG_LEVEL_ERROR, MOX_XCDR_LOG_KIND_PRECONDITION, 1, &p);
}

} // namespace

extern "C" {

char *MOXXCdrString_alloc(uint32_t length) {
    char *s = nullptr;
    if (length >= 0x7FFFFFFFu || !MOXOsapiHeap_allocateString(&s, length)) {
        return nullptr;
    }
    return s;
}

char *MOXXCdrString_dup(const char *string) {
    if (string == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(string);
    if (length > kMaxStringLength) {
        return nullptr;
    }
    char *copy = MOXXCdrString_alloc(static_cast<uint32_t>(length));
    if (copy != nullptr) {
        std::memcpy(copy, string, length + 1);
    }
    return copy;
}

void MOXXCdrString_free(char *string) {
    if (string != nullptr) {
        MOXOsapiHeap_freeString(string);
    }
}

char *MOXXCdrString_replace(char **string, const char *source) {
    if (string == nullptr) {
        return nullptr;
    }
    if (source == nullptr) {
        MOXXCdrString_free(*string);
        *string = nullptr;
        return nullptr;
    }
    const size_t length = std::strlen(source);
    if (!MOXOsapiHeap_reallocateString(string, length)) {
        return nullptr;
    }
    std::memcpy(*string, source, length + 1);
    return *string;
}

int MOXXCdrType_copyStringEx(char **string, const char *source, uint32_t maxLength, int allocate) {
    if (string == nullptr) {
        return 0;
    }
    if (allocate) {
        if (source == nullptr) {
            MOXOsapiHeap_reallocateString(string, 0);
            return 0;
        }
        const size_t length = std::strlen(source);
        if (!MOXOsapiHeap_reallocateString(string, length)) {
            return 0;
        }
        if (static_cast<uint64_t>(maxLength) < length + 1) {
            return 0;
        }
        std::memcpy(*string, source, length + 1);
        return 1;
    }
    if (source == nullptr || *string == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(source);
    if (static_cast<uint64_t>(maxLength) < length + 1) {
        return 0;
    }
    std::memcpy(*string, source, length + 1);
    return 1;
}

uint32_t MOXXCdrWString_getLength(const MOXXCdrWchar *string) {
    uint32_t n = 0;
    if (string == nullptr) {
        return 0;
    }
    while (string[n] != 0) {
        ++n;
    }
    return n;
}

uint32_t MOXXCdrType_getWstringLength(const MOXXCdrWchar *string) {
    return MOXXCdrWString_getLength(string);
}

uint32_t MOXXCdrWString_getLengthWithMax(const MOXXCdrWchar *string, uint32_t max) {
    uint32_t n = 0;
    while (n < max && string[n] != 0) {
        ++n;
    }
    return n;
}

int MOXXCdrWString_cmp(const MOXXCdrWchar *a, const MOXXCdrWchar *b) {
    const uint32_t la = MOXXCdrWString_getLength(a);
    if (la != MOXXCdrWString_getLength(b)) {
        return 1;
    }
    return la == 0 || std::memcmp(a, b, static_cast<size_t>(la) * 2) == 0 ? 0 : 1;
}

MOXXCdrWchar *MOXXCdr_allocateWString(uint32_t length) {
    MOXXCdrWchar *s = nullptr;
    return allocateWide(&s, length) ? s : nullptr;
}

MOXXCdrWchar *MOXXCdrWstring_alloc(uint32_t length) {
    return MOXXCdr_allocateWString(length);
}

int MOXXCdrWString_copy(MOXXCdrWchar *destination, const MOXXCdrWchar *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    std::memmove(destination, source,
                 (static_cast<size_t>(MOXXCdrWString_getLength(source)) + 1) * 2);
    return 1;
}

MOXXCdrWchar *MOXXCdrWString_dup(const MOXXCdrWchar *source) {
    if (source == nullptr) {
        return nullptr;
    }
    MOXXCdrWchar *copy = MOXXCdr_allocateWString(MOXXCdrWString_getLength(source));
    if (copy != nullptr) {
        MOXXCdrWString_copy(copy, source);
    }
    return copy;
}

void MOXXCdrWString_free(MOXXCdrWchar *string) {
    if (string != nullptr) {
        MOXOsapiHeap_freeArray(string);
    }
}

int MOXXCdrType_copyWstringEx(MOXXCdrWchar **string, const MOXXCdrWchar *source, uint32_t maxLength,
                              int allocate) {
    if (string == nullptr) {
        return 0;
    }
    const uint32_t length = MOXXCdrWString_getLength(source);
    if (allocate) {
        MOXXCdrWString_free(*string);
        *string = nullptr;
        if ((static_cast<uint64_t>(length) + 1) * 2 > kMaxBlockBytes ||
            !allocateWide(string, length)) {
            return 0;
        }
    }
    if (source == nullptr || static_cast<uint64_t>(length) + 1 > maxLength || *string == nullptr) {
        return 0;
    }
    std::memmove(*string, source, (static_cast<size_t>(length) + 1) * 2);
    return 1;
}

uint32_t MOXXCdrUtility_pointerToUnsignedLong(const void *pointer) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
    if (value > 0xFFFFFFFFu) {
        logPrecondition("pointer doesn't fit in unsigned long", 240);
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

} // extern "C"
