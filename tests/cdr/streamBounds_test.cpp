// The room rule of a CDR stream in the internal tier: bytes left, room for
// runs and counted elements, alignment from alignBase, narrowing, and the
// byte reader over what is left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cdr/streamBounds.hpp"

namespace {

namespace bounds = pavo::cdr;

struct Fixture {
    explicit Fixture(uint32_t length) : bytes(length + 16, '\xAA') {
        MOXCdrStream_init(&s);
        // The buffer starts 8 bytes in, so a position before it stays inside the vector.
        MOXCdrStream_setBuffer(&s, bytes.data() + 8, length);
    }
    std::vector<char> bytes;
    MOXCdrStream s{};
};

// bytesLeft and hasRoom over positions inside, at the ends of and outside the
// buffer, with lengths up to and past 64 bits.
TEST(CdrStreamBounds, RoomAtEveryPosition) {
    struct Case {
        int64_t position; // from buffer
        uint64_t n;
        uint64_t left;
        bool room;
    };
    const Case cases[] = {
        {0, 0, 16, true},  {0, 16, 16, true},          {0, 17, 16, false},
        {15, 1, 1, true},  {15, 2, 1, false},          {16, 0, 0, true},
        {16, 1, 0, false}, {17, 0, 0, false},          {-1, 0, 0, false},
        {-1, 1, 0, false}, {4, UINT64_MAX, 12, false}, {4, UINT64_MAX - 2, 12, false},
    };
    for (const Case &c : cases) {
        Fixture f(16);
        f.s.currentPosition = f.s.buffer + c.position;
        EXPECT_EQ(bounds::bytesLeft(&f.s), c.left) << c.position;
        EXPECT_EQ(bounds::hasRoom(&f.s, c.n), c.room) << c.position << " " << c.n;
        char *const before = f.s.currentPosition;
        EXPECT_EQ(bounds::skip(&f.s, c.n), c.room);
        EXPECT_EQ(f.s.currentPosition, c.room ? before + c.n : before);
    }
}

// count x size, checked for overflow before it is compared with what is left.
TEST(CdrStreamBounds, CountedElementsNeverOverflow) {
    Fixture f(64);
    EXPECT_TRUE(bounds::hasRoomFor(&f.s, 16, 4));
    EXPECT_FALSE(bounds::hasRoomFor(&f.s, 17, 4));
    EXPECT_TRUE(bounds::hasRoomFor(&f.s, 0, UINT64_MAX));
    EXPECT_FALSE(bounds::hasRoomFor(&f.s, 0x4000000000000001ull, 4)); // wraps to 4
    EXPECT_FALSE(bounds::hasRoomFor(&f.s, UINT32_MAX, UINT32_MAX));
}

// Alignment from alignBase: padding zeroed on request, refused when it does
// not fit or the alignment is not a power of two, nothing moved on refusal.
TEST(CdrStreamBounds, AlignmentFromAlignBase) {
    struct Case {
        uint32_t length;
        int64_t base; // alignBase from buffer
        int64_t position;
        uint64_t alignment;
        bool ok;
        int64_t end;
    };
    const Case cases[] = {
        {16, 0, 1, 4, true, 4},   {16, 0, 4, 4, true, 4},   {16, 0, 1, 8, true, 8},
        {16, 1, 2, 4, true, 5},   {16, -2, 1, 4, true, 2},  {12, 0, 9, 8, false, 9},
        {16, 0, 16, 8, true, 16}, {16, 0, 3, 1, true, 3},   {16, 0, 3, 0, true, 3},
        {16, 0, 1, 3, false, 1},  {16, 0, 1, 12, false, 1}, {6, 0, 5, 2, true, 6},
    };
    for (const Case &c : cases) {
        Fixture f(c.length);
        f.s.alignBase = f.s.buffer + c.base;
        f.s.currentPosition = f.s.buffer + c.position;
        EXPECT_EQ(bounds::align(&f.s, c.alignment, true), c.ok)
            << c.position << " to " << c.alignment;
        EXPECT_EQ(f.s.currentPosition - f.s.buffer, c.end) << c.position << " to " << c.alignment;
        for (int64_t i = c.position; i < c.end; ++i) {
            EXPECT_EQ(f.s.buffer[i], 0) << i;
        }
    }
    // Without zeroFill (the stream's default) the padding keeps its bytes.
    Fixture f(16);
    f.s.currentPosition = f.s.buffer + 1;
    ASSERT_TRUE(bounds::align(&f.s, 4));
    EXPECT_EQ(f.s.buffer[1], '\xAA');
    f.s.zeroOnAlign = 1;
    f.s.currentPosition = f.s.buffer + 5;
    ASSERT_TRUE(bounds::align(&f.s, 8));
    EXPECT_EQ(f.s.buffer[5], 0);
}

// Narrowing keeps the outer bounds to put back; the narrowed stream aligns
// from its own start.
TEST(CdrStreamBounds, NarrowAndRestore) {
    Fixture f(32);
    f.s.currentPosition = f.s.buffer + 6;
    const MOXXCdrStreamState outer = bounds::bounds(&f.s);
    bounds::narrow(&f.s, 8);
    EXPECT_EQ(f.s.buffer, f.s.currentPosition);
    EXPECT_EQ(f.s.alignBase, f.s.currentPosition);
    EXPECT_EQ(bounds::bytesLeft(&f.s), 8u);
    EXPECT_FALSE(bounds::hasRoom(&f.s, 9));
    EXPECT_EQ(bounds::paddingAt(&f.s, 4), 0u);
    bounds::setBounds(&f.s, outer);
    EXPECT_EQ(bounds::bytesLeft(&f.s), 26u);
    EXPECT_EQ(bounds::lengthLeft(&f.s), 26u);
    EXPECT_EQ(bounds::paddingAt(&f.s, 4), 2u);
    // Widening puts the buffer back and leaves the narrowed alignment base.
    f.s.currentPosition = f.s.buffer + 6;
    bounds::narrow(&f.s, 8);
    char *const base = f.s.alignBase;
    f.s.currentPosition += 5;
    bounds::widen(&f.s, outer);
    EXPECT_EQ(f.s.buffer, outer.buffer);
    EXPECT_EQ(f.s.alignBase, base);
    EXPECT_EQ(bounds::bytesLeft(&f.s), 21u);
    EXPECT_EQ(bounds::paddingAt(&f.s, 8), 3u);
}

// The reader sees exactly what is left, in the stream's order, aligning from
// alignBase; advance() moves the stream past what it read.
TEST(CdrStreamBounds, ReaderOverWhatIsLeft) {
    Fixture f(12);
    const unsigned char content[12] = {9, 9, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0};
    std::memcpy(f.s.buffer, content, sizeof content);
    for (const int swap : {0, 1}) {
        f.s.currentPosition = f.s.buffer + 1;
        f.s.needByteSwap = swap;
        pavo::ByteReader r = bounds::reader(&f.s);
        EXPECT_EQ(r.remaining(), 11u);
        ASSERT_TRUE(r.align(4));
        const uint32_t v = r.readU32();
        EXPECT_EQ(v, (pavo::kHostOrder == pavo::ByteOrder::Little) == (swap == 0) ? 0x04030201u
                                                                                  : 0x01020304u);
        ASSERT_TRUE(r.ok());
        bounds::advance(&f.s, r);
        EXPECT_EQ(f.s.currentPosition - f.s.buffer, 8);
    }
    pavo::ByteReader r = bounds::reader(&f.s);
    EXPECT_EQ(r.readU64(), 0u);
    EXPECT_FALSE(r.ok());
    f.s.currentPosition = f.s.buffer + 20;
    EXPECT_EQ(bounds::reader(&f.s).remaining(), 0u);
}

} // namespace
