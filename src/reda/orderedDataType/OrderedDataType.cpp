// Ordered data types: the word-wise compares, their text and print forms, and
// the binary search over sorted arrays.
#include "reda/reda_orderedDataType.h"

#include <cstdint>
#include <cstring>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "orderedDataType/OrderedDataTypeInline.h"
#include "osapi/osapi_utility.h"
#include "reda/reda_buffer.h"
#include "reda/reda_string.h"
#include "string/BarePrint.h"

namespace {

constexpr int kSubmodule = REDA_SUBMODULE_MASK_ORDERED_DATA_TYPE;

using pavo::reda::orderedDataType::compareWords;

template <int N> char *wordsToString(const void *value, struct REDABuffer *buffer) {
    constexpr int kNeeded = 11 * N;
    if (buffer->length < kNeeded) {
        return nullptr;
    }
    uint32_t words[N];
    std::memcpy(words, value, sizeof(words));
    char *out = buffer->pointer;
    int used = 0;
    for (int i = 0; i < N; ++i) {
        const int n = MOXOsapiUtility_snprintf(out + used, static_cast<size_t>(kNeeded - used),
                                               i == 0 ? "0x%08X" : ",0x%08X", words[i]);
        if (n < 0) {
            return nullptr;
        }
        used += n;
    }
    buffer->length = kNeeded;
    return buffer->pointer;
}

// Indentation and label of the print convention; false for the compact form.
bool printPrefix(const char *label, int indent) {
    if (label == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL) {
        return false;
    }
    REDAString_printIndent(indent);
    if (label != nullptr) {
        REDAPrint_bare("%s: ", label);
    }
    return true;
}

template <int N> void printWords(const void *value, const char *label, int indent) {
    uint32_t words[N];
    std::memcpy(words, value, sizeof(words));
    const bool full = printPrefix(label, indent);
    char text[11 * N];
    REDABuffer buffer = {static_cast<int32_t>(sizeof(text)), text};
    wordsToString<N>(words, &buffer);
    REDAPrint_bare(full ? "%s\n" : "%s", text);
}

} // namespace

extern "C" {

void REDAOrderedDataType_define(struct REDAOrderedDataType *type, int size, int alignment,
                                REDAOrderedDataTypeCompareFunction compare,
                                REDAOrderedDataTypePrintFunction print) {
    if (size < 0) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "size < 0");
        return;
    }
    type->size = size;
    type->alignment = alignment;
    type->compare = compare;
    type->print = print;
}

int REDAOrderedDataType_compareUInt(const void *l, const void *r) {
    return compareWords<uint32_t, 1>(l, r);
}
int REDAOrderedDataType_compareDoubleUInt(const void *l, const void *r) {
    return compareWords<uint32_t, 2>(l, r);
}
int REDAOrderedDataType_compareTripleUInt(const void *l, const void *r) {
    return compareWords<uint32_t, 3>(l, r);
}
int REDAOrderedDataType_compareQuadUInt(const void *l, const void *r) {
    return compareWords<uint32_t, 4>(l, r);
}
int REDAOrderedDataType_compareFiveUInt(const void *l, const void *r) {
    return compareWords<uint32_t, 5>(l, r);
}
int REDAOrderedDataType_compareSixUInt(const void *l, const void *r) {
    return compareWords<uint32_t, 6>(l, r);
}
int REDAOrderedDataType_compareNineUInt(const void *l, const void *r) {
    return compareWords<uint32_t, 9>(l, r);
}
int REDAOrderedDataType_compareInt(const void *l, const void *r) {
    return compareWords<int32_t, 1>(l, r);
}
int REDAOrderedDataType_compareDoubleInt(const void *l, const void *r) {
    return compareWords<int32_t, 2>(l, r);
}
int REDAOrderedDataType_compareTripleInt(const void *l, const void *r) {
    return compareWords<int32_t, 3>(l, r);
}
int REDAOrderedDataType_compareQuadInt(const void *l, const void *r) {
    return compareWords<int32_t, 4>(l, r);
}
int REDAOrderedDataType_compareFiveInt(const void *l, const void *r) {
    return compareWords<int32_t, 5>(l, r);
}
int REDAOrderedDataType_comparePointer(const void *l, const void *r) {
    return compareWords<uint64_t, 1>(l, r);
}
int REDAOrderedDataType_compareQuadPointer(const void *l, const void *r) {
    return compareWords<uint64_t, 4>(l, r);
}

int REDAOrderedDataType_comparePointerNullness(const void *left, const void *right) {
    if (left == nullptr) {
        return right == nullptr ? 0 : -1;
    }
    return right == nullptr ? 1 : 0;
}

int REDAOrderedDataType_compareUnsupported(const void *, const void *) {
    REDALog_exception(kSubmodule, &MOX_LOG_ANY_s,
                      "NULL REDAOrderedDataType_compare - unsupported size");
    return 0;
}

REDAOrderedDataTypeCompareFunction REDAOrderedDataType_defineCompareFromSize(int size) {
    switch (size) {
    case 4:
        return REDAOrderedDataType_compareUInt;
    case 8:
        return REDAOrderedDataType_compareDoubleUInt;
    case 12:
        return REDAOrderedDataType_compareTripleUInt;
    case 16:
        return REDAOrderedDataType_compareQuadUInt;
    case 20:
        return REDAOrderedDataType_compareFiveUInt;
    case 24:
        return REDAOrderedDataType_compareSixUInt;
    default:
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "unsupported size");
        return REDAOrderedDataType_compareUnsupported;
    }
}

char *REDAOrderedDataType_toStringInt(const void *v, struct REDABuffer *b) {
    return wordsToString<1>(v, b);
}
char *REDAOrderedDataType_toStringDoubleInt(const void *v, struct REDABuffer *b) {
    return wordsToString<2>(v, b);
}
char *REDAOrderedDataType_toStringTripleInt(const void *v, struct REDABuffer *b) {
    return wordsToString<3>(v, b);
}
char *REDAOrderedDataType_toStringQuadInt(const void *v, struct REDABuffer *b) {
    return wordsToString<4>(v, b);
}
char *REDAOrderedDataType_toStringFiveInt(const void *v, struct REDABuffer *b) {
    return wordsToString<5>(v, b);
}
char *REDAOrderedDataType_toStringNineInt(const void *v, struct REDABuffer *b) {
    return wordsToString<9>(v, b);
}

void REDAOrderedDataType_printInt(const void *v, const char *label, int indent) {
    printWords<1>(v, label, indent);
}
void REDAOrderedDataType_printDoubleInt(const void *v, const char *label, int indent) {
    printWords<2>(v, label, indent);
}
void REDAOrderedDataType_printTripleInt(const void *v, const char *label, int indent) {
    printWords<3>(v, label, indent);
}
void REDAOrderedDataType_printQuadInt(const void *v, const char *label, int indent) {
    printWords<4>(v, label, indent);
}
void REDAOrderedDataType_printFiveInt(const void *v, const char *label, int indent) {
    printWords<5>(v, label, indent);
}
void REDAOrderedDataType_printNineInt(const void *v, const char *label, int indent) {
    printWords<9>(v, label, indent);
}
void REDAOrderedDataType_printPointer(const void *v, const char *label, int indent) {
    printWords<2>(v, label, indent);
}

void REDAOrderedDataType_printLongLong(const void *value, const char *label, int indent) {
    unsigned long long word;
    std::memcpy(&word, value, sizeof(word));
    const bool full = printPrefix(label, indent);
    REDAPrint_bare(full ? "0x%08llX\n" : "0x%08llX", word);
}

void *REDAOrderedDataType_binarySearch(const void *key, const void *array, int count,
                                       int elementSize,
                                       REDAOrderedDataTypeCompareFunction compare) {
    if (key == nullptr || array == nullptr) {
        return nullptr;
    }
    const auto *base = static_cast<const char *>(array);
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const char *element = base + static_cast<ptrdiff_t>(mid) * elementSize;
        const int c = compare(element, key);
        if (c < 0) {
            lo = mid + 1;
        } else if (c > 0) {
            hi = mid - 1;
        } else {
            return const_cast<char *>(element);
        }
    }
    return nullptr;
}

} // extern "C"
