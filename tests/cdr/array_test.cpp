// Arrays and sequences of primitive and non-primitive elements and their sizes.
#include <cstdint>

#include "cdr/support.h"

using cdrtest::Bytes;
using cdrtest::LogCapture;
using cdrtest::Stream;

// From offset 1 the shorts are padded to 2 and end at 2 + 3 * 2 = 8.
TEST(CdrArray, AlignmentOfArrays) {
    Stream st(16);
    st.s.currentPosition += 1;
    const uint16_t v[3] = {1, 2, 3};
    ASSERT_EQ(MOXCdrStream_serializePrimitiveArray(&st.s, v, 3, MOX_CDR_UNSIGNED_SHORT_TYPE), 1);
    EXPECT_EQ(st.offset(), 8);
    EXPECT_EQ(st.at(2), 1);
    // An empty array of longs still aligns.
    st.s.currentPosition -= 1;
    // Alignment happens before the count is looked at, so a null pointer is fine with a count of
    // zero. The offset goes from 7, and further down from 5, back up to 8.
    ASSERT_EQ(MOXCdrStream_serializePrimitiveArray(&st.s, nullptr, 0, MOX_CDR_LONG_TYPE), 1);
    EXPECT_EQ(st.offset(), 8);
    st.s.currentPosition -= 3;
    ASSERT_EQ(MOXCdrStream_serializePrimitiveArray(&st.s, nullptr, 0, MOX_CDR_LONG_TYPE), 1);
    EXPECT_EQ(st.offset(), 8);
}

// The length ends at 4 and doubles align to 8, so they run from 8 to 24. Longs need no padding
// after the length and end at 4 + 8 = 12.
TEST(CdrArray, SequenceOfDoublesIsPaddedAfterTheLength) {
    Stream st(32);
    const double d[2] = {1.0, 2.0};
    ASSERT_EQ(MOXCdrStream_serializePrimitiveSequence(&st.s, d, 2, 2, MOX_CDR_DOUBLE_TYPE), 1);
    EXPECT_EQ(st.offset(), 24);
    Stream st2(32);
    const int32_t l[2] = {1, 2};
    ASSERT_EQ(MOXCdrStream_serializePrimitiveSequence(&st2.s, l, 2, 2, MOX_CDR_LONG_TYPE), 1);
    EXPECT_EQ(st2.offset(), 12);
}

// Round trip of every kind, in both byte orders, by value, by pointer and Fast.
TEST(CdrArray, RoundTripEveryKind) {
    for (bool big : {false, true}) {
        for (int kind = 0; kind <= MOX_CDR_ENUM_TYPE; ++kind) {
            // Sized for three elements of the widest kind, 16 bytes each. The pattern below gives
            // 48 different byte values, so a misplaced or wrongly swapped byte shows up in the
            // comparison.
            unsigned char in[3 * 16], out[3 * 16] = {};
            for (size_t i = 0; i < sizeof(in); ++i) {
                in[i] = static_cast<unsigned char>(i * 7 + 1);
            }
            // This is the element's size in memory, not on the wire: a wide character is held in 2
            // bytes here but takes 4 in the stream.
            const size_t msize = kind == MOX_CDR_WCHAR_TYPE               ? 2
                                 : kind == MOX_CDR_LONG_DOUBLE_TYPE       ? 16
                                 : (kind == 7 || kind == 8 || kind == 10) ? 8
                                 : (kind == 3 || kind == 4)               ? 2
                                 : (kind == 0 || kind == 2 || kind == 12) ? 1
                                                                          : 4;
            // One stream takes three writings in a row: sequence, pointer array, array. They are
            // read back in the same order, and the final offset must equal end, which catches a
            // reader that consumes too much or too little.
            Stream st(256, big);
            ASSERT_EQ(MOXCdrStream_serializePrimitiveSequence(&st.s, in, 3, 3, kind), 1) << kind;
            const void *ptrs[3] = {in, in + msize, in + 2 * msize};
            ASSERT_EQ(MOXCdrStream_serializePrimitivePointerArray(&st.s, ptrs, 3, kind), 1);
            ASSERT_EQ(MOXCdrStream_serializePrimitiveArray(&st.s, in, 3, kind), 1);
            const int32_t end = st.offset();
            MOXCdrStream_resetPosition(&st.s);
            uint32_t length = 0;
            ASSERT_EQ(MOXCdrStream_deserializePrimitiveSequence(&st.s, out, &length, 3, kind), 1);
            EXPECT_EQ(length, 3u);
            EXPECT_EQ(std::memcmp(in, out, 3 * msize), 0) << kind << " " << big;
            // Cleared between reads, otherwise the result of the read before would pass the
            // comparison.
            std::memset(out, 0, sizeof(out));
            void *optrs[3] = {out, out + msize, out + 2 * msize};
            ASSERT_EQ(MOXCdrStream_deserializePrimitivePointerArray(&st.s, optrs, 3, kind), 1);
            EXPECT_EQ(std::memcmp(in, out, 3 * msize), 0) << kind;
            std::memset(out, 0, sizeof(out));
            ASSERT_EQ(MOXCdrStream_deserializePrimitiveArray(&st.s, out, 3, kind), 1);
            EXPECT_EQ(std::memcmp(in, out, 3 * msize), 0) << kind;
            EXPECT_EQ(st.offset(), end);
        }
    }
}

TEST(CdrArray, SwappedLongsAreReversedAndWcharKeepsLow16) {
    Stream st(16, true);
    const int32_t v[2] = {0x01020304, 5};
    ASSERT_EQ(MOXCdrStream_serializePrimitiveArray(&st.s, v, 2, MOX_CDR_LONG_TYPE), 1);
    EXPECT_EQ(st.written(), (Bytes{1, 2, 3, 4, 0, 0, 0, 5}));

    // Each wide character takes four bytes in the stream. The upper two, AB CD in the first, are
    // dropped and 0x0041 is kept.
    Stream in(Bytes{0xAB, 0xCD, 0x00, 0x41, 0, 0, 0, 0x42}, true);
    MOXCdrWchar w[2];
    ASSERT_EQ(MOXCdrStream_deserializePrimitiveArray(&in.s, w, 2, MOX_CDR_WCHAR_TYPE), 1);
    EXPECT_EQ(w[0], 0x41);
    EXPECT_EQ(w[1], 0x42);
}

// Kind 14 is not one the array calls know. Without byte swapping the plain call returns 1 and
// leaves the offset at 0; with swapping, and for pointer arrays, the result is 0. A result of 1
// therefore does not prove that bytes were written.
TEST(CdrArray, UnknownKindWritesNothing) {
    Stream st(8);
    EXPECT_EQ(MOXCdrStream_serializePrimitiveArray(&st.s, "x", 1, 14), 1);
    Stream big(8, true);
    EXPECT_EQ(MOXCdrStream_serializePrimitiveArray(&big.s, "x", 1, 14), 0);
    EXPECT_EQ(MOXCdrStream_serializePrimitivePointerArray(&st.s, nullptr, 0, 14), 0);
    EXPECT_EQ(st.offset(), 0);
}

// The writer checks the maximum before it writes the length, so a refused sequence leaves the
// stream at 0 and logs the reason. The readers have to read the length first and so stop at offset
// 4, without a log line.
TEST(CdrArray, SequenceMaximum) {
    const int32_t v[11] = {};
    {
        LogCapture log;
        Stream st(64);
        EXPECT_EQ(MOXCdrStream_serializePrimitiveSequence(&st.s, v, 11, 10, MOX_CDR_LONG_TYPE), 0);
        EXPECT_EQ(st.offset(), 0);
        EXPECT_TRUE(log.contains("sequence length (11) exceeds maximum (10)"));
    }
    Stream st(64);
    ASSERT_EQ(MOXCdrStream_serializePrimitiveSequence(&st.s, v, 11, 11, MOX_CDR_LONG_TYPE), 1);
    int32_t out[11];
    struct Reader {
        int (*read)(MOXCdrStream *, uint32_t *, int32_t *);
        uint32_t expectedLength;
    };
    // The readers differ in what they leave in the length after refusing: the plain one sets 0,
    // the Fast and pointer ones leave the announced 11. Code that uses the length after a failure
    // has to know which one it called.
    const Reader readers[] = {
        {[](MOXCdrStream *s, uint32_t *n, int32_t *o) {
             return MOXCdrStream_deserializePrimitiveSequence(s, o, n, 10, MOX_CDR_LONG_TYPE);
         },
         0},
        {[](MOXCdrStream *s, uint32_t *n, int32_t *o) {
             return MOXCdrStream_deserializePrimitiveSequenceFast(s, o, n, 10, MOX_CDR_LONG_TYPE);
         },
         11},
        {[](MOXCdrStream *s, uint32_t *n, int32_t *o) {
             void *p[11];
             for (int i = 0; i < 11; ++i) {
                 p[i] = o + i;
             }
             return MOXCdrStream_deserializePrimitivePointerSequence(s, p, n, 10,
                                                                     MOX_CDR_LONG_TYPE);
         },
         11},
    };
    for (const auto &r : readers) {
        LogCapture log;
        MOXCdrStream_resetPosition(&st.s);
        // Starts at 99 so that the 0 or 11 expected below must have been stored by the call.
        uint32_t n = 99;
        EXPECT_EQ(r.read(&st.s, &n, out), 0);
        EXPECT_EQ(n, r.expectedLength);
        EXPECT_EQ(st.offset(), 4);
        EXPECT_EQ(log.size(), 0u);
    }
}

// A length that announces more elements than the stream holds is refused
// before any element is read.
TEST(CdrArray, HostileSequenceLengths) {
    // Eight bytes follow the length, so 9 is just too many even for octets. The larger counts aim
    // at 32-bit arithmetic: 0x40000000 longs of 4 bytes wrap round to 0 bytes, and 0x40000001 to
    // 4, which would seem to fit.
    const uint32_t lengths[] = {9, 0x40000000u, 0x40000001u, 0xFFFFFFFFu};
    for (uint32_t n : lengths) {
        for (int kind : {MOX_CDR_OCTET_TYPE, MOX_CDR_LONG_TYPE, MOX_CDR_DOUBLE_TYPE,
                         MOX_CDR_LONG_DOUBLE_TYPE, MOX_CDR_WCHAR_TYPE}) {
            Bytes b(12, 0);
            std::memcpy(b.data(), &n, 4);
            Stream st(b);
            // Room for 16 bytes only, and the maximum passed below is the largest possible. The
            // refusal must therefore come from the bytes left in the stream, before an element is
            // stored.
            unsigned char out[16];
            uint32_t len = 0;
            EXPECT_EQ(
                MOXCdrStream_deserializePrimitiveSequence(&st.s, out, &len, 0xFFFFFFFFu, kind), 0);
            MOXCdrStream_resetPosition(&st.s);
            EXPECT_EQ(MOXCdrStream_skipPrimitiveSequence(&st.s, &len, kind), 0);
            EXPECT_LE(st.offset(), 12);
        }
    }
}

// The two elements before the null stay in the stream, so a failed call leaves partial output and
// a moved position.
TEST(CdrArray, PointerArrayStopsAtNull) {
    Stream st(16);
    const int32_t a = 1, b = 2;
    const void *p[3] = {&a, &b, nullptr};
    EXPECT_EQ(MOXCdrStream_serializePrimitivePointerArray(&st.s, p, 3, MOX_CDR_LONG_TYPE), 0);
    EXPECT_EQ(st.offset(), 8);
}

TEST(CdrArray, CopyAndCompareAcrossByteOrders) {
    Stream le(16), be(16, true), le2(16);
    // -1 has the same bytes in either order, so it is 0x01020304 that shows whether the copy
    // swapped.
    const int32_t v[2] = {0x01020304, -1};
    ASSERT_EQ(MOXCdrStream_serializePrimitiveSequence(&le.s, v, 2, 2, MOX_CDR_LONG_TYPE), 1);
    MOXCdrStream_resetPosition(&le.s);
    uint32_t n = 0;
    ASSERT_EQ(
        MOXCdrStream_serializePrimitiveSequenceFromStream(&be.s, &le.s, &n, 2, MOX_CDR_LONG_TYPE),
        1);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(be.written(), (Bytes{0, 0, 0, 2, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
    MOXCdrStream_resetPosition(&le.s);
    ASSERT_EQ(
        MOXCdrStream_serializePrimitiveSequenceFromStream(&le2.s, &le.s, &n, 2, MOX_CDR_LONG_TYPE),
        1);
    EXPECT_EQ(le2.written(), le.written());

    MOXCdrStream_resetPosition(&le.s);
    MOXCdrStream_resetPosition(&be.s);
    // The comparison puts both streams back where they were, whether it finds them equal or not,
    // so the calls below need no reset.
    EXPECT_EQ(MOXCdrStream_equalPrimitiveSequenceFromStream(&le.s, &be.s, &n, 2, MOX_CDR_LONG_TYPE),
              1);
    EXPECT_EQ(le.offset(), 0);
    EXPECT_EQ(be.offset(), 0);
    // A length of 2 above the maximum of 1 counts as not equal, though the contents match.
    EXPECT_EQ(MOXCdrStream_equalPrimitiveSequenceFromStream(&le.s, &be.s, &n, 1, MOX_CDR_LONG_TYPE),
              0);
    be.bytes[11] = 0;
    EXPECT_EQ(MOXCdrStream_equalPrimitiveSequenceFromStream(&le.s, &be.s, &n, 2, MOX_CDR_LONG_TYPE),
              0);
    // Byte 3 is the low byte of the big-endian length, which drops from 2 to 1.
    be.bytes[3] = 1; // lengths differ
    EXPECT_EQ(MOXCdrStream_equalPrimitiveSequenceFromStream(&le.s, &be.s, &n, 2, MOX_CDR_LONG_TYPE),
              0);
    EXPECT_EQ(le.offset(), 0);
    EXPECT_EQ(be.offset(), 0);
}

TEST(CdrArray, ZeroTestAndSkips) {
    Stream st(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Starting at 1 aligns to 4, so the nonzero first byte lies before the array and is never
    // tested. The test leaves the offset at the aligned 4, not behind the array.
    st.s.currentPosition += 1;
    EXPECT_EQ(MOXCdrStream_equalZeroPrimitiveArray(&st.s, 2, MOX_CDR_LONG_TYPE), 1);
    EXPECT_EQ(st.offset(), 4);
    // Three longs from offset 4 need 12 bytes and only 8 are left, so zeros that run out also
    // count as no.
    EXPECT_EQ(MOXCdrStream_equalZeroPrimitiveArray(&st.s, 3, MOX_CDR_LONG_TYPE), 0);
    MOXCdrStream_resetPosition(&st.s);
    EXPECT_EQ(MOXCdrStream_equalZeroPrimitiveArray(&st.s, 1, MOX_CDR_OCTET_TYPE), 0);

    Stream empty(Bytes{0, 0, 0, 0, 0, 0, 0, 0});
    // Both start at 9, so the zeros must come from the call. An empty sequence of doubles reports
    // no bytes, not the padding that would come before a first element.
    uint32_t n = 9, bytes = 9;
    ASSERT_EQ(
        MOXCdrStream_skipPrimitiveSequenceAndGetLength(&empty.s, &n, MOX_CDR_DOUBLE_TYPE, &bytes),
        1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bytes, 0u);
    Stream st2(16);
    // From offset 1 one byte of padding is skipped, then two shorts, ending at 6. The reported 4
    // bytes leave the padding out.
    st2.s.currentPosition += 1;
    ASSERT_EQ(
        MOXCdrStream_skipPrimitiveArrayAndGetLength(&st2.s, 2, MOX_CDR_UNSIGNED_SHORT_TYPE, &bytes),
        1);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(st2.offset(), 6);
}

TEST(CdrArray, CorbaWideCharactersAndBooleans) {
    Stream st(32, true);
    // Each character takes four bytes on the wire whatever its width in memory, so it can be
    // written from 16-bit and read into 32-bit elements.
    const uint16_t u16[2] = {0x0102, 0x0304};
    ASSERT_EQ(
        MOXCdrStream_serializeCORBAWCharSequence(&st.s, u16, 2, 2, MOX_CDR_UNSIGNED_SHORT_TYPE), 1);
    EXPECT_EQ(st.written(), (Bytes{0, 0, 0, 2, 0, 0, 1, 2, 0, 0, 3, 4}));
    MOXCdrStream_resetPosition(&st.s);
    uint32_t u32[2] = {};
    uint32_t n = 0;
    ASSERT_EQ(
        MOXCdrStream_deserializeCORBAWCharSequence(&st.s, u32, &n, 2, MOX_CDR_UNSIGNED_LONG_TYPE),
        1);
    EXPECT_EQ(u32[1], 0x0304u);

    Stream b(8);
    // A boolean takes one byte on the wire; the last argument is its width in memory. Four bytes
    // are written from here and two read into below, while a width of 3 is refused.
    const uint32_t flags[3] = {1, 0, 1};
    ASSERT_EQ(MOXCdrStream_serializeVariableSizedBooleanArray(&b.s, flags, 3, 4), 1);
    EXPECT_EQ(b.written(), (Bytes{1, 0, 1}));
    EXPECT_EQ(MOXCdrStream_serializeVariableSizedBooleanArray(&b.s, flags, 1, 3), 0);
    MOXCdrStream_resetPosition(&b.s);
    uint16_t back[3] = {9, 9, 9};
    ASSERT_EQ(MOXCdrStream_deserializeVariableSizedBooleanArray(&b.s, back, 3, 2), 1);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(b.offset(), 3);
}

namespace {

struct Element {
    int32_t value;
};

// A negative value makes the element fail, which lets a test choose where a sequence breaks off.
// The count is raised first, so a failing call is counted too.
int serializeElement(void *calls, const void *sample, MOXCdrStream *s, int, uint16_t, int, void *) {
    ++*static_cast<int *>(calls);
    const auto *e = static_cast<const Element *>(sample);
    return e->value >= 0 && MOXCdrStream_serializeLong(s, &e->value);
}

int deserializeElement(void *, void *sample, MOXCdrStream *s, int, int, void *) {
    return MOXCdrStream_deserializeLong(s, &static_cast<Element *>(sample)->value);
}

int skipElement(void *, MOXCdrStream *s, int, int, void *) {
    int32_t v;
    return MOXCdrStream_deserializeLong(s, &v);
}

// The size depends on where the element starts: at offset 1 it is 3 bytes of padding plus 4, at
// offset 4 just 4.
uint32_t elementSize(void *, int, uint16_t, uint32_t at, const void *) {
    return ((at + 3) & ~3u) - at + 4;
}

} // namespace

TEST(CdrArray, NonPrimitiveSequences) {
    // The third element fails, so the callback runs three times and the fourth is never tried. The
    // stream stops at 4 + 2 * 4 = 12, with the announced length of 4 already in it.
    const Element e[4] = {{1}, {2}, {-1}, {4}};
    Stream st(64);
    int calls = 0;
    EXPECT_EQ(MOXCdrStream_serializeNonPrimitiveSequence(
                  &st.s, e, 4, 4, sizeof(Element), serializeElement, 0, 0, 1, &calls, nullptr),
              0);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(st.offset(), 12);

    // Goes back over the output of the failed call, which would otherwise stay in front of the new
    // sequence.
    MOXCdrStream_resetPosition(&st.s);
    ASSERT_EQ(MOXCdrStream_serializeNonPrimitiveSequence(
                  &st.s, e, 2, 4, sizeof(Element), serializeElement, 0, 0, 1, &calls, nullptr),
              1);
    MOXCdrStream_resetPosition(&st.s);
    Element out[2] = {};
    uint32_t n = 0;
    ASSERT_EQ(MOXCdrStream_deserializeNonPrimitiveSequence(
                  &st.s, out, &n, 2, sizeof(Element), deserializeElement, 0, 1, nullptr, nullptr),
              1);
    EXPECT_EQ(out[1].value, 2);
    MOXCdrStream_resetPosition(&st.s);
    ASSERT_EQ(MOXCdrStream_skipNonPrimitiveSequence(&st.s, &n, skipElement, 0, 1, nullptr, nullptr),
              1);
    EXPECT_EQ(st.offset(), 12);

    // Sizes: 3 bytes of padding from offset 1, the length, then 4-byte elements.
    EXPECT_EQ(MOXCdrStream_getNonPrimitiveSequenceSerializedSize(1, 2, sizeof(Element), elementSize,
                                                                 0, 0, e, nullptr),
              3u + 4 + 8);
    EXPECT_EQ(MOXCdrStream_getNonPrimitiveSequenceSerializedSize(1, 0, sizeof(Element), elementSize,
                                                                 0, 0, e, nullptr),
              7u);
    const void *p[2] = {&e[0], &e[1]};
    // A pointer array has no length in front: 2 bytes of padding from offset 2, then two elements
    // of 4.
    EXPECT_EQ(MOXCdrStream_getNonPrimitivePointerArraySerializedSize(2, 2, 0, elementSize, 0, 0, p,
                                                                     nullptr),
              10u);
}

namespace {

// A maximum size that depends on the starting phase: a 1-byte field, a
// 4-aligned long, and an 8-aligned double, in varying combinations.
struct SizeModel {
    int calls = 0;
    // Bytes added after the double. They decide at which phase the next element starts, so
    // different tails give different padding from one element to the next.
    uint32_t tail = 1;
};

// From offset 0 with tail 1 the long ends at 4, the double runs from 8 to 16 and the tail ends at
// 17. From offset 1 the end is the same but the size is 16, so one size can't simply be multiplied
// by the count.
uint32_t maxSize(void *data, int, uint16_t, uint32_t at) {
    auto *m = static_cast<SizeModel *>(data);
    ++m->calls;
    uint32_t p = at;
    p = (p + 3) & ~3u;
    p += 4;
    p = (p + 7) & ~7u;
    p += 8;
    p += m->tail;
    return p - at;
}

uint32_t flatFive(void *data, int, uint16_t, uint32_t) {
    ++static_cast<SizeModel *>(data)->calls;
    return 5;
}

// Checks that the extra argument arrives in its own place, then leaves the size to maxSize. The
// caller passes the same pointer for both.
uint32_t maxSizeEx(void *data, void *extra, int i, uint16_t e, uint32_t at) {
    EXPECT_EQ(extra, data);
    return maxSize(data, i, e, at);
}

} // namespace

TEST(CdrArray, PeriodicMaximumSizeMatchesBruteForce) {
    for (uint32_t tail : {0u, 1u, 3u, 6u}) {
        for (uint32_t start = 0; start < 16; ++start) {
            for (uint32_t count : {0u, 1u, 2u, 7u, 8u, 9u, 63u, 1000u}) {
                SizeModel m;
                m.tail = tail;
                uint64_t brute = 0;
                for (uint32_t i = 0; i < count; ++i) {
                    // The running sum moves each element's start, so the padding is worked out
                    // afresh for every one.
                    brute += maxSize(&m, 0, 0, static_cast<uint32_t>(start + brute));
                }
                // The brute-force loop used the same counter, so it has to be cleared before the
                // call being measured.
                m.calls = 0;
                EXPECT_EQ(MOXCdrType_getNonPrimitiveArrayMaxSizeSerialized(start, count, maxSize, 0,
                                                                           0, &m),
                          brute)
                    << tail << " " << start << " " << count;
                // Alignment goes up to 8, so only the start modulo 8 matters and the sizes soon
                // repeat. At most 16 calls must do even for 1000 elements, which rules out a call
                // for each one.
                EXPECT_LE(m.calls, 16);
                // A sequence aligns to 4 and puts its length before the elements: from start 5
                // they begin at 8 + 4 = 12. The call returns the size without the start, hence the
                // subtraction below.
                uint64_t seq = ((start + 3) & ~3u) + 4;
                const uint64_t seqStart = seq;
                for (uint32_t i = 0; i < count; ++i) {
                    seq += maxSize(&m, 0, 0, static_cast<uint32_t>(seq));
                }
                EXPECT_EQ(MOXCdrType_getNonPrimitiveSequenceMaxSizeSerializedEx(
                              &m, start, count, maxSizeEx, 0, 0, &m),
                          seq - start);
                (void)seqStart;
            }
        }
    }
    SizeModel m;
    EXPECT_EQ(MOXCdrType_getNonPrimitiveArrayMaxSizeSerialized(0, 1000000, flatFive, 0, 0, &m),
              5000000u);
    // With 5 bytes for each element the phases run 0, 5, 2, 7, 4, 1, 6, 3 and then return to 0, so
    // eight calls cover a million elements.
    EXPECT_EQ(m.calls, 8);
    // A size beyond 32 bits saturates instead of wrapping.
    EXPECT_EQ(MOXCdrType_getNonPrimitiveArrayMaxSizeSerialized(0, 0xFFFFFFFFu, flatFive, 0, 0, &m),
              0xFFFFFFFFu);
}

TEST(CdrArray, DeserializedSizeOfSequence) {
    // Holds just the length 2 and no elements: the size is worked out from the count, the element
    // size and the callback.
    Stream st(Bytes{2, 0, 0, 0});
    uint32_t size = 1;
    auto extra = [](void *, uint32_t *s, int, int, uint32_t, int, MOXCdrStream *, void *) -> int {
        *s = 10;
        return 1;
    };
    ASSERT_EQ(MOXCdrStream_getNonPrimitiveSequenceDeserializedSize(nullptr, &size, extra, 16, 3,
                                                                   &st.s, nullptr),
              1);
    // 2 x 16 bytes of elements, raised from 3 to 8, 2 x 10 extra bytes.
    EXPECT_EQ(size, 32u + 8 + 20 - 3);
    // 0xFFFFFFFF elements of 16 bytes don't fit in 32 bits. The call fails and sets the size to 0,
    // so the 57 from the call before is not left behind.
    Stream huge(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(MOXCdrStream_getNonPrimitiveSequenceDeserializedSize(nullptr, &size, extra, 16, 0,
                                                                   &huge.s, nullptr),
              0);
    EXPECT_EQ(size, 0u);
}
