// The stream record, positions, alignment, room rule and single values.
#include <cmath>

#include "cdr/support.h"

using cdrtest::Bytes;
using cdrtest::LogCapture;
using cdrtest::Stream;

// A new record must start with endian, nativeEndian and encapsulationKind at 1 and no swapping.
// setBuffer then has to point buffer, alignBase and currentPosition at the same byte, since
// offsets and padding are measured from them.
TEST(CdrStream, InitAndSetBuffer) {
    MOXCdrStream *s = MOXCdrStream_new();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->endian, 1);
    EXPECT_EQ(s->nativeEndian, 1);
    EXPECT_EQ(s->encapsulationKind, 1);
    EXPECT_EQ(s->needByteSwap, 0);
    char buf[8];
    // Both fields get non-zero values first, so the later checks for 0 show that setBuffer clears
    // them, not that they were 0 already.
    s->parameterListBegun = 7;
    s->writerHistoryState = 9;
    MOXCdrStream_setBuffer(s, buf, sizeof(buf));
    EXPECT_EQ(s->buffer, buf);
    EXPECT_EQ(s->alignBase, buf);
    EXPECT_EQ(s->currentPosition, buf);
    EXPECT_EQ(s->parameterListBegun, 0u);
    EXPECT_EQ(s->writerHistoryState, 0u);
    MOXCdrStream_delete(s);
    // Deleting null has to be accepted. The call returns nothing to check, so a failure would show
    // up as a crash.
    MOXCdrStream_delete(nullptr);
    EXPECT_EQ(MOXCdrEncapsulation_getNativeCdrEncapsulationId(), 1);
}

// Alignment to a and the room rule, at and around the end of the buffer.
struct AlignCase {
    uint32_t length;
    // Byte offset from the start of the buffer at which the alignment is requested.
    int32_t start;
    int32_t alignment;
    bool ok;
    // Expected offset afterwards. It equals start when the request is refused, because a failed
    // alignment must not move the position.
    int32_t end;
};

TEST(CdrStream, AlignmentAtBufferEnd) {
    const AlignCase cases[] = {
        {7, 5, 4, false, 5}, // 2 bytes left, 3 of padding needed
        {8, 5, 4, true, 8},  // exactly enough padding, nothing after it
        {8, 8, 4, true, 8},  // already aligned with no byte left
        {8, 8, 8, true, 8},  {9, 1, 8, true, 8},  {7, 1, 8, false, 1},
        {4, 3, 2, true, 4},  {3, 3, 2, false, 3}, {3, 1, 2, true, 2},
    };
    // The padding is what is missing to the next multiple of the alignment, and it has to fit in
    // the bytes left. With length 9, start 1 and alignment 8, 7 are needed and 8 are left, so the
    // end is 8. With length 7, only 6 are left and the position stays at 1.
    for (const auto &c : cases) {
        Stream st(c.length);
        // An offset equal to the length is a valid position, which the cases with start 8 in 8
        // bytes depend on.
        ASSERT_EQ(MOXCdrStream_setCurrentPositionOffset(&st.s, c.start), 1);
        EXPECT_EQ(MOXCdrStream_align(&st.s, c.alignment), c.ok ? 1 : 0)
            << c.length << " " << c.start << " " << c.alignment;
        EXPECT_EQ(st.offset(), c.end);
    }
}

// The buffer starts filled with 0xAA, so a skipped padding byte can be told from a zeroed one.
// Each round pads from offset 5 to 8, over bytes 5, 6 and 7.
TEST(CdrStream, AlignmentZeroFillsOnlyWhenAsked) {
    Stream st(8);
    st.s.currentPosition += 5;
    ASSERT_EQ(MOXCdrStream_align(&st.s, 4), 1);
    EXPECT_EQ(st.at(5), 0xAA);
    // Back from 8 to 5, so that the same three bytes are padded again, this time with zeroing on.
    st.s.currentPosition -= 3;
    st.s.zeroOnAlign = 1;
    ASSERT_EQ(MOXCdrStream_align(&st.s, 4), 1);
    EXPECT_EQ(st.at(5), 0);
    EXPECT_EQ(st.at(7), 0);
    st.s.zeroOnAlign = 0;
    st.s.currentPosition -= 3;
    // The previous round left zeros here. The byte is made non-zero again, or the next check would
    // pass without any fill.
    st.bytes[5] = 1;
    // The last argument asks for zeroing in this call alone, and the stream's own zeroOnAlign must
    // still be 0 afterwards.
    ASSERT_EQ(MOXCdrStream_align_ex(&st.s, 4, 1), 1);
    EXPECT_EQ(st.at(5), 0);
    EXPECT_EQ(st.s.zeroOnAlign, 0);
}

// With the base at offset 2 and the position at 3, the distance is 1. Padding it to 4 takes 3
// bytes and ends at offset 6. Counted from the buffer start, the result would have been 4.
TEST(CdrStream, AlignmentCountsFromAlignBase) {
    Stream st(16);
    st.s.alignBase = st.s.buffer + 2;
    st.s.currentPosition = st.s.buffer + 3;
    ASSERT_EQ(MOXCdrStream_align(&st.s, 4), 1);
    EXPECT_EQ(st.offset(), 6);
}

// Room for a single value of n bytes: succeeds exactly when n bytes remain.
TEST(CdrStream, SingleValueRoomAtEnd) {
    for (uint32_t length = 0; length <= 12; ++length) {
        Stream st(length);
        int32_t v = 0x01020304;
        const bool expected = length >= 4;
        EXPECT_EQ(MOXCdrStream_serializeLong(&st.s, &v), expected ? 1 : 0) << length;
        Stream st8(length);
        double d = 1.0;
        // An empty buffer has no offset 1, so the position stays at 0 for length 0.
        st8.s.currentPosition += length >= 1 ? 1 : 0;
        // From offset 1 a double aligns to 8 and then needs 8 more bytes.
        EXPECT_EQ(MOXCdrStream_serializeDouble(&st8.s, &d), length >= 16 ? 1 : 0) << length;
    }
    // A failed room check after a successful alignment stays aligned.
    Stream st(10);
    st.s.currentPosition += 1;
    int64_t v = 1;
    // The 7 bytes of padding from 1 to 8 fit in the 10-byte buffer, but then 2 bytes remain for a
    // value of 8. A caller that wants to retry must restore the position itself.
    EXPECT_EQ(MOXCdrStream_serializeLongLong(&st.s, &v), 0);
    EXPECT_EQ(st.offset(), 8);
}

// Every primitive value in both byte orders.
TEST(CdrStream, PrimitiveValuesBothByteOrders) {
    // The same values run through a plain and a swapped stream. The offsets are equal in both, as
    // byte order changes neither sizes nor padding.
    for (bool big : {false, true}) {
        Stream st(128, big);
        const char c = 'x';
        const unsigned char o = 0xFE, b = 1;
        const int16_t sh = -2;
        const uint16_t us = 0x1234;
        const int32_t l = -5;
        const uint32_t ul = 0x89ABCDEF;
        const int32_t e = 3;
        const float f = 1.5f;
        const int64_t ll = -0x123456789LL;
        const uint64_t ull = 0x0102030405060708ULL;
        const double d = -2.25;
        long double ld;
        // A long double can have storage bytes that carry no part of the value, so all of them are
        // set before the assignment.
        std::memset(&ld, 0, sizeof(ld));
        ld = 3.0L;
        // The order of the calls fixes the layout checked below, and the chain stops at the first
        // one that fails. One byte of padding follows the three single-byte values, which puts the
        // short at offset 4.
        ASSERT_TRUE(
            MOXCdrStream_serializeChar(&st.s, &c) && MOXCdrStream_serializeOctet(&st.s, &o) &&
            MOXCdrStream_serializeBoolean(&st.s, &b) && MOXCdrStream_serializeShort(&st.s, &sh) &&
            MOXCdrStream_serializeUnsignedShort(&st.s, &us) &&
            MOXCdrStream_serializeLong(&st.s, &l) &&
            MOXCdrStream_serializeUnsignedLong(&st.s, &ul) &&
            MOXCdrStream_serializeEnum(&st.s, &e) && MOXCdrStream_serializeFloat(&st.s, &f) &&
            MOXCdrStream_serializeLongLong(&st.s, &ll) &&
            MOXCdrStream_serializeUnsignedLongLong(&st.s, &ull) &&
            MOXCdrStream_serializeDouble(&st.s, &d) &&
            MOXCdrStream_serializeLongDouble(&st.s, &ld));
        // Layout: c o b pad sh us | l | ul | e | f | ll | ull | d | ld(16)
        EXPECT_EQ(st.offset(), 64);
        // The first byte of a value shows the order used: -2 is 0xFFFE, so big-endian starts with
        // 0xFF and little-endian with 0xFE. Offsets 32 and 39 are the two ends of the 8-byte
        // value.
        EXPECT_EQ(st.at(4), big ? 0xFF : 0xFE);
        EXPECT_EQ(st.at(6), big ? 0x12 : 0x34);
        EXPECT_EQ(st.at(12), big ? 0x89 : 0xEF);
        EXPECT_EQ(st.at(32), big ? 0x01 : 0x08);
        EXPECT_EQ(st.at(39), big ? 0x08 : 0x01);

        // Reading has to start at the same offset and follow the order of writing, as the stream
        // holds no type information and the padding depends on the position.
        MOXCdrStream_resetPosition(&st.s);
        char c2;
        unsigned char o2, b2;
        int16_t sh2;
        uint16_t us2;
        int32_t l2, e2;
        uint32_t ul2;
        float f2;
        int64_t ll2;
        uint64_t ull2;
        double d2;
        long double ld2;
        ASSERT_TRUE(
            MOXCdrStream_deserializeChar(&st.s, &c2) && MOXCdrStream_deserializeOctet(&st.s, &o2) &&
            MOXCdrStream_deserializeBoolean(&st.s, &b2) &&
            MOXCdrStream_deserializeShort(&st.s, &sh2) &&
            MOXCdrStream_deserializeUnsignedShort(&st.s, &us2) &&
            MOXCdrStream_deserializeLong(&st.s, &l2) &&
            MOXCdrStream_deserializeUnsignedLong(&st.s, &ul2) &&
            MOXCdrStream_deserializeEnum(&st.s, &e2) && MOXCdrStream_deserializeFloat(&st.s, &f2) &&
            MOXCdrStream_deserializeLongLong(&st.s, &ll2) &&
            MOXCdrStream_deserializeUnsignedLongLong(&st.s, &ull2) &&
            MOXCdrStream_deserializeDouble(&st.s, &d2) &&
            MOXCdrStream_deserializeLongDouble(&st.s, &ld2));
        EXPECT_EQ(c2, c);
        EXPECT_EQ(o2, o);
        EXPECT_EQ(b2, b);
        EXPECT_EQ(sh2, sh);
        EXPECT_EQ(us2, us);
        EXPECT_EQ(l2, l);
        EXPECT_EQ(ul2, ul);
        EXPECT_EQ(e2, e);
        // Exact comparison works for the floating-point values, because 1.5, -2.25 and 3 have
        // exact binary forms and the stream only moves their bytes.
        EXPECT_EQ(f2, f);
        EXPECT_EQ(ll2, ll);
        EXPECT_EQ(ull2, ull);
        EXPECT_EQ(d2, d);
        EXPECT_EQ(ld2, ld);
        // The reader has to consume as much as the writer produced, padding included.
        EXPECT_EQ(st.offset(), 64);
    }
}

// A wide character takes 4 bytes in the stream, with its 16-bit value in the low half and zeros
// above it.
TEST(CdrStream, WideCharacters) {
    Stream st(8, true);
    const MOXCdrWchar w = 0x1234;
    ASSERT_EQ(MOXCdrStream_serializeWchar(&st.s, &w), 1);
    EXPECT_EQ(st.written(), (Bytes{0, 0, 0x12, 0x34}));

    Stream in(Bytes{0x00, 0x05, 0x12, 0x34}, true);
    MOXCdrWchar r = 0;
    // The upper half of the word, 0x0005 here, is dropped on reading and does not cause a refusal.
    ASSERT_EQ(MOXCdrStream_deserializeWchar(&in.s, &r), 1);
    EXPECT_EQ(r, 0x1234);

    // memoryKind 4 reads 16 bits of memory, 6 copies 32.
    Stream le(8);
    const uint32_t unit32 = 0xAABB1234;
    // The first call sees only the two bytes at the address, 0x1234 on a little-endian host, and
    // widens them with zeros. The second keeps 0xAABB as well.
    ASSERT_EQ(MOXCdrStream_serializeCORBAWChar(&le.s, &unit32, MOX_CDR_UNSIGNED_SHORT_TYPE), 1);
    ASSERT_EQ(MOXCdrStream_serializeCORBAWChar(&le.s, &unit32, MOX_CDR_UNSIGNED_LONG_TYPE), 1);
    EXPECT_EQ(le.written(), (Bytes{0x34, 0x12, 0, 0, 0x34, 0x12, 0xBB, 0xAA}));

    const uint16_t s16[] = {'a', 'b', 0};
    const uint32_t s32[] = {'a', 'b', 'c', 0};
    // The length leaves out the terminating zero. The kind sets the step through memory: reading
    // s32 in 16-bit units would stop after 'a', at the zero upper half of its first element.
    EXPECT_EQ(MOXCdrType_getCORBAWstringLength(s16, MOX_CDR_UNSIGNED_SHORT_TYPE), 2u);
    EXPECT_EQ(MOXCdrType_getCORBAWstringLength(s32, MOX_CDR_UNSIGNED_LONG_TYPE), 3u);
}

// The two 4-byte words change places while the bytes within each keep their order. Reversing each
// word as well would give the complete reversal 8 to 1.
TEST(CdrStream, DoubleCrossEndianSwapsHalves) {
    unsigned char v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MOXCdrStream_doubleToCrossEndian(v);
    EXPECT_EQ(Bytes(v, v + 8), (Bytes{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(CdrStream, PeekAndLook) {
    for (bool big : {false, true}) {
        Stream st(Bytes{0x00, 0x01, 0xFF}, big);
        uint16_t id = 0;
        // The id is read as big-endian whatever order the stream has: bytes 00 01 give 1 in both
        // rounds. Peeking leaves the position where it was.
        ASSERT_EQ(MOXCdrStream_peekEncapsulationId(&st.s, &id), 1);
        EXPECT_EQ(id, 1);
        EXPECT_EQ(st.offset(), 0);
        // One byte is left now, and the id needs two.
        st.s.currentPosition += 2;
        EXPECT_EQ(MOXCdrStream_peekEncapsulationId(&st.s, &id), 0);
    }
    Stream st(Bytes{9, 9, 9, 9, 7, 0, 0, 0});
    st.s.currentPosition += 1;
    uint32_t v = 0;
    // The look aligns from 1 to 4, reads 7 there and then puts the position back to 1.
    ASSERT_EQ(MOXCdrStream_lookUnsignedLong(&st.s, &v), 1);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(st.offset(), 1);
    // From 5 the alignment reaches 8, the end of the buffer, so no word is left. Unlike a failed
    // serialize call, a failed look also restores the position.
    st.s.currentPosition += 4;
    EXPECT_EQ(MOXCdrStream_lookUnsignedLong(&st.s, &v), 0);
    EXPECT_EQ(st.offset(), 5);
}

TEST(CdrStream, PositionOperations) {
    Stream st(10);
    EXPECT_EQ(MOXCdrStream_setCurrentPositionOffset(&st.s, 10), 1);
    EXPECT_EQ(MOXCdrStream_setCurrentPositionOffset(&st.s, 11), 0);
    EXPECT_EQ(MOXCdrStream_setCurrentPositionOffset(&st.s, -1), 0);
    st.s.alignBase = st.s.buffer + 4;
    // Offset 3 lies inside the buffer but before alignBase, so it is refused and the position
    // stays at 10.
    EXPECT_EQ(MOXCdrStream_setCurrentPositionOffset(&st.s, 3), 0);
    EXPECT_EQ(st.offset(), 10);
    // A relative move is limited by the buffer alone: it may go back to 0 although alignBase is at
    // 4. Positions 0 and 10 are both reachable, -1 and 11 are not.
    EXPECT_EQ(MOXCdrStream_incrementCurrentPosition(&st.s, -10), 1);
    EXPECT_EQ(MOXCdrStream_incrementCurrentPosition(&st.s, -1), 0);
    EXPECT_EQ(MOXCdrStream_incrementCurrentPosition(&st.s, 11), 0);
    EXPECT_EQ(MOXCdrStream_incrementCurrentPosition(&st.s, 10), 1);
    // This rewinds the position, moves alignBase back to the start and zeroes the buffer up to its
    // last byte, not just the part before the position.
    MOXCdrStream_clearAndReset(&st.s);
    EXPECT_EQ(st.offset(), 0);
    EXPECT_EQ(st.s.alignBase, st.s.buffer);
    EXPECT_EQ(st.at(9), 0);
}

TEST(CdrStream, Append) {
    Stream src(8), dst(6);
    const uint32_t v = 0x01020304;
    ASSERT_EQ(MOXCdrStream_serializeUnsignedLong(&src.s, &v), 1);
    // The amount copied is what src has written, 4 bytes, not the 8 its buffer holds, which would
    // not fit in dst.
    ASSERT_EQ(MOXCdrStream_appendFull(&dst.s, &src.s), 1);
    EXPECT_EQ(dst.written(), (Bytes{4, 3, 2, 1}));
    // Two bytes are left in dst, so the next 4 are refused as a whole. The append of 2 that
    // follows succeeds, which shows that the refusal did not move the position.
    EXPECT_EQ(MOXCdrStream_appendFull(&dst.s, &src.s), 0);
    EXPECT_EQ(MOXCdrStream_append(&dst.s, &src.s, 2), 1);
    EXPECT_EQ(MOXCdrStream_append(&dst.s, &src.s, -1), 0);
    EXPECT_EQ(dst.offset(), 6);
    // Never more than the source buffer holds, however much room dst has.
    Stream small(2), wide(16);
    EXPECT_EQ(MOXCdrStream_append(&wide.s, &small.s, 3), 0);
    // Nothing has been written to small and its position is 0, so the limit on an explicit count
    // is the buffer length, not the written part.
    EXPECT_EQ(MOXCdrStream_append(&wide.s, &small.s, 2), 1);
    EXPECT_EQ(wide.offset(), 2);
}

TEST(CdrStream, PrintGoesToTheLog) {
    // The capture is set up before the print call, so that the lines it logs are collected.
    LogCapture log;
    Stream st(Bytes{0xAB, 0x01});
    st.s.currentPosition += 2;
    MOXCdrStream_print(&st.s);
    const std::string all = log.all();
    // The bytes must appear in the log as adjacent lower-case hex digits.
    EXPECT_NE(all.find("ab01"), std::string::npos) << all;
}
