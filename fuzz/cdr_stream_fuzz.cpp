// Parameter-list walking, primitive, string, wide-string and non-primitive
// array and sequence reading, and payload uncompression over arbitrary
// bytes. Every reader starts at the first byte, in both byte orders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "cdr/cdr_string.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_buffer.h"

namespace {

void openStream(MOXCdrStream *s, const uint8_t *data, size_t size, bool swap) {
    MOXCdrStream_init(s);
    MOXCdrStream_setBuffer(s, const_cast<char *>(reinterpret_cast<const char *>(data)),
                           static_cast<uint32_t>(size));
    s->needByteSwap = swap ? 1 : 0;
    s->endian = swap ? MOX_CDR_BIG_ENDIAN : MOX_CDR_LITTLE_ENDIAN;
}

// Walks one parameter list, descending into values that look like lists.
void walk(MOXCdrStream *s, int depth) {
    for (int i = 0; i < 256; ++i) {
        MOXXCdrStreamState state;
        uint32_t id = 0;
        int32_t length = 0, extended = 0, mu = 0;
        if (!MOXCdrStream_deserializeParameterHeader(s, &state, &id, &length, &extended, &mu)) {
            return;
        }
        if (id == MOX_CDR_PID_SENTINEL) {
            MOXCdrStream_moveToNextParameterHeader(s, &state, static_cast<uint32_t>(length));
            return;
        }
        if (depth < 4 && (id & 1) != 0) {
            walk(s, depth + 1);
        } else {
            uint32_t n = 0;
            unsigned char sink[64];
            MOXCdrStream_deserializePrimitiveSequence(s, sink, &n, sizeof(sink) / 16,
                                                      static_cast<int>(id % 14));
        }
        if (!MOXCdrStream_moveToNextParameterHeader(s, &state, static_cast<uint32_t>(length))) {
            return;
        }
    }
}

// A non-primitive element: a long and a string of at most 7 characters.
struct Element {
    int32_t id;
    char name[8];
};

int deserializeElement(void *, void *sample, MOXCdrStream *s, int, int, void *) {
    auto *e = static_cast<Element *>(sample);
    return MOXCdrStream_deserializeLong(s, &e->id) &&
           MOXCdrStream_deserializeString(s, e->name, sizeof(e->name));
}

int skipElement(void *, MOXCdrStream *s, int, int, void *) {
    int32_t id = 0;
    return MOXCdrStream_deserializeLong(s, &id) &&
           MOXCdrStream_skipString(s, sizeof(Element::name));
}

int elementDeserializedSize(void *, uint32_t *size, int, int, uint32_t, int, MOXCdrStream *s,
                            void *) {
    if (!skipElement(nullptr, s, 0, 1, nullptr)) {
        return 0;
    }
    *size += sizeof(Element);
    return 1;
}

// Reading never writes past a destination: each one is a heap block of the
// size the reader was told.
void strings(const std::vector<uint8_t> &bytes, bool swap) {
    MOXCdrStream s;
    constexpr uint32_t kBounds[] = {8, 0x7FFFFFFF};
    for (uint32_t bound : kBounds) {
        const uint32_t fixed = bound > 64 ? 64 : bound;
        uint32_t length = 0;
        std::vector<char> narrow(fixed);
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializeString(&s, narrow.data(), fixed);
        std::vector<MOXCdrWchar> wide(fixed);
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializeWstring(&s, wide.data(), fixed);

        char *held = nullptr;
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializeStringEx(&s, &held, bound, 1);
        MOXOsapiHeap_freeString(held);
        MOXCdrWchar *wideHeld = nullptr;
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializeWstringEx(&s, &wideHeld, bound, 1);
        if (wideHeld != nullptr) {
            MOXOsapiHeap_freeArray(wideHeld);
        }
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_skipStringAndGetLength(&s, bound, &length);

        for (int kind : {0, MOX_CDR_STRING_KIND_WIDE}) {
            void *list[4] = {};
            uint32_t total = 0;
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializeStringSequenceEx(&s, list, &length, 4, bound, kind, 1);
            MOXCdrType_finalizeStringArray(list, 4, kind);
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializeStringArrayEx(&s, list, 3, bound, kind, 1);
            MOXCdrType_finalizeStringArray(list, 4, kind);
            void **held[4] = {&list[0], &list[1], &list[2], &list[3]};
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializeStringPointerSequenceEx(&s, held, &length, 4, bound, kind, 1);
            MOXCdrType_finalizeStringArray(list, 4, kind);
            if (MOXCdrType_initStringArray(list, 4, fixed, kind)) {
                openStream(&s, bytes.data(), bytes.size(), swap);
                MOXCdrStream_deserializeStringSequence(&s, list, &length, 4, fixed, kind);
                void **pointers[4] = {&list[0], &list[1], &list[2], &list[3]};
                openStream(&s, bytes.data(), bytes.size(), swap);
                MOXCdrStream_deserializeStringPointerArray(&s, pointers, 4, fixed, kind);
                MOXCdrType_finalizeStringArray(list, 4, kind);
            }
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_skipStringSequenceAndGetLength(&s, &length, bound, kind, &total);
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_skipStringArrayAndGetLength(&s, 3, bound, kind, &total);
        }
    }
    uint32_t length = 0;
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_skipWstringAndGetLength(&s, &length);
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_equalZeroWstring(&s);
}

// The readers that skip, compare two streams or copy from one into
// another: the input's first half against its second, and copies into a
// buffer of the input's size.
void skipsAndComparisons(const std::vector<uint8_t> &bytes, bool swap) {
    const size_t half = bytes.size() / 2;
    const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + static_cast<long>(half));
    const std::vector<uint8_t> second(bytes.begin() + static_cast<long>(half), bytes.end());
    MOXCdrStream a;
    MOXCdrStream b;
    const auto open = [&] {
        openStream(&a, first.data(), first.size(), swap);
        openStream(&b, second.data(), second.size(), swap);
    };
    std::vector<uint8_t> out(bytes.size() + 8);
    MOXCdrStream copy;
    const auto openCopy = [&] {
        openStream(&a, bytes.data(), bytes.size(), swap);
        openStream(&copy, out.data(), out.size(), swap);
    };
    for (uint32_t bound : {0u, 1u, 7u, 64u, 0xFFFFFFFFu}) {
        open();
        MOXCdrStream_equalStringFromStream(&a, &b, bound);
        open();
        MOXCdrStream_equalWstringFromStream(&a, &b, bound);
        openCopy();
        MOXCdrStream_serializeStringFromStream(&copy, &a, bound);
        openCopy();
        MOXCdrStream_serializeWstringFromStream(&copy, &a, bound);
        openStream(&a, bytes.data(), bytes.size(), swap);
        MOXCdrStream_skipString(&a, bound);
        openStream(&a, bytes.data(), bytes.size(), swap);
        MOXCdrStream_skipWstring(&a, bound);
        for (int kind : {0, MOX_CDR_STRING_KIND_WIDE}) {
            uint32_t length = 0;
            openStream(&a, bytes.data(), bytes.size(), swap);
            MOXCdrStream_skipStringArray(&a, 3, bound, kind);
            openStream(&a, bytes.data(), bytes.size(), swap);
            MOXCdrStream_skipStringSequence(&a, &length, bound, kind);
        }
    }
    for (int kind = 0; kind <= 14; ++kind) {
        const auto k = static_cast<MOXCdrPrimitiveKind>(kind);
        for (uint32_t count : {1u, 5u, 1000u}) {
            open();
            MOXCdrStream_equalPrimitiveArrayFromStream(&a, &b, count, k);
            openStream(&a, bytes.data(), bytes.size(), swap);
            MOXCdrStream_equalZeroPrimitiveArray(&a, count, k);
            openStream(&a, bytes.data(), bytes.size(), swap);
            MOXCdrStream_skipPrimitiveArray(&a, count, k);
        }
        uint32_t length = 0;
        open();
        MOXCdrStream_equalPrimitiveSequenceFromStream(&a, &b, &length, 32, k);
        openStream(&a, bytes.data(), bytes.size(), swap);
        MOXCdrStream_skipPrimitiveSequence(&a, &length, k);
    }
}

// Single values one after another, so that each is aligned after the last.
void values(const std::vector<uint8_t> &bytes, bool swap) {
    MOXCdrStream s;
    openStream(&s, bytes.data(), bytes.size(), swap);
    char c;
    unsigned char o, b;
    int16_t sh;
    uint16_t ush;
    int32_t l, e;
    uint32_t ul;
    float f;
    int64_t ll;
    uint64_t ull;
    double d;
    long double ld;
    MOXCdrWchar w;
    uint32_t wide;
    static_cast<void>(
        MOXCdrStream_deserializeChar(&s, &c) && MOXCdrStream_deserializeOctet(&s, &o) &&
        MOXCdrStream_deserializeBoolean(&s, &b) && MOXCdrStream_deserializeShort(&s, &sh) &&
        MOXCdrStream_deserializeUnsignedShort(&s, &ush) && MOXCdrStream_deserializeLong(&s, &l) &&
        MOXCdrStream_deserializeUnsignedLong(&s, &ul) && MOXCdrStream_deserializeEnum(&s, &e) &&
        MOXCdrStream_deserializeFloat(&s, &f) && MOXCdrStream_deserializeLongLong(&s, &ll) &&
        MOXCdrStream_deserializeUnsignedLongLong(&s, &ull) &&
        MOXCdrStream_deserializeDouble(&s, &d) && MOXCdrStream_deserializeLongDouble(&s, &ld) &&
        MOXCdrStream_deserializeWchar(&s, &w) &&
        MOXCdrStream_deserializeCORBAWChar(&s, &wide, MOX_CDR_UNSIGNED_LONG_TYPE) &&
        MOXCdrStream_deserializeCORBAWChar(&s, &w, MOX_CDR_UNSIGNED_SHORT_TYPE));
}

void arrays(const std::vector<uint8_t> &bytes, bool swap) {
    MOXCdrStream s;
    for (int kind = 0; kind <= 13; ++kind) {
        constexpr uint32_t kCount = 4;
        std::vector<unsigned char> out(kCount * 16);
        void *pointers[kCount];
        for (uint32_t i = 0; i < kCount; ++i) {
            pointers[i] = out.data() + i * 16;
        }
        uint32_t n = 0, skipped = 0;
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializePrimitiveArray(&s, out.data(), kCount, kind);
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializePrimitiveArrayFast(&s, out.data(), kCount, kind);
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializePrimitivePointerArray(&s, pointers, kCount, kind);
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_skipPrimitiveArrayAndGetLength(&s, kCount, kind, &skipped);
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializePrimitiveSequenceFast(&s, out.data(), &n, kCount, kind);
        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_deserializePrimitivePointerSequence(&s, pointers, &n, kCount, kind);
    }

    constexpr uint32_t kMax = 4;
    std::vector<Element> elements(kMax);
    void *pointers[kMax];
    for (uint32_t i = 0; i < kMax; ++i) {
        pointers[i] = &elements[i];
    }
    uint32_t n = 0;
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_deserializeNonPrimitiveArray(&s, elements.data(), 3, sizeof(Element),
                                              deserializeElement, 0, 1, nullptr, nullptr);
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_deserializeNonPrimitivePointerArray(&s, pointers, 3, sizeof(Element),
                                                     deserializeElement, 0, 1, nullptr, nullptr);
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_skipNonPrimitiveArray(&s, 3, skipElement, 0, 1, nullptr, nullptr);
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_deserializeNonPrimitiveSequence(&s, elements.data(), &n, kMax, sizeof(Element),
                                                 deserializeElement, 0, 1, nullptr, nullptr);
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_deserializeNonPrimitivePointerSequence(&s, pointers, &n, kMax, deserializeElement,
                                                        0, 1, nullptr, nullptr);
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_skipNonPrimitiveSequence(&s, &n, skipElement, 0, 1, nullptr, nullptr);
    uint32_t size = 0;
    openStream(&s, bytes.data(), bytes.size(), swap);
    MOXCdrStream_getNonPrimitiveSequenceDeserializedSize(nullptr, &size, elementDeserializedSize,
                                                         sizeof(Element), 0, &s, nullptr);
}

struct Pool {
    std::vector<char> storage;
    static int get(void *p, REDABuffer *b, uint32_t size, void *) {
        auto *pool = static_cast<Pool *>(p);
        pool->storage.assign(size, 0);
        b->pointer = pool->storage.data();
        b->length = static_cast<int32_t>(size);
        return 1;
    }
};

} // namespace

// Malformed input is expected here: keep its log lines out of the run.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXCdrLog_g_instrumentationMask = 0;
    MOXOsapiLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    // Copy so the buffer ends exactly where the input does.
    std::vector<uint8_t> bytes(data, data + size);
    for (bool swap : {false, true}) {
        MOXCdrStream s;
        openStream(&s, bytes.data(), bytes.size(), swap);
        walk(&s, 0);

        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_goToPid(&s, 0x0070, MOX_CDR_PID_SENTINEL, 1);

        for (int kind = 0; kind <= 14; ++kind) {
            unsigned char out[16 * 32];
            uint32_t n = 0, skipped = 0;
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializePrimitiveSequence(&s, out, &n, 32, kind);
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_skipPrimitiveSequenceAndGetLength(&s, &n, kind, &skipped);
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializeCORBAWCharSequence(&s, out, &n, 32, kind);
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializeVariableSizedBooleanSequence(&s, out, &n, 32, 4);
        }
        values(bytes, swap);
        strings(bytes, swap);
        arrays(bytes, swap);
        skipsAndComparisons(bytes, swap);

        Pool pool;
        REDABuffer out{0, nullptr};
        openStream(&s, bytes.data(), bytes.size(), swap);
        if (MOXCdrStream_uncompress(&s, Pool::get, &pool, &out, 1u << 16, nullptr) &&
            s.payloadUncompressed) {
            walk(&s, 0);
        }
    }
    return 0;
}
