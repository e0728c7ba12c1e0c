// The bounded byte reader and writer: byte orders, alignment from an origin,
// sticky failure at the end, overflow-checked counts, sub-readers, depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "pavo/bytes.hpp"
#include "support/bytes.h"

namespace {

using pavo::ByteOrder;
using pavo::ByteReader;
using pavo::ByteWriter;
using pavo::test::Bytes;

// Drives a bounded reader and writer over small buffers and checks, beside the values, the state
// they keep: offset, bytes remaining, nesting depth and a failure flag. That flag is sticky, so a
// caller can run a chain of reads or writes and ask ok() once at the end. Reader and writer share
// the rules for byte order, alignment origin and array sizes, and several tests put both through
// the same cases. The closing part runs a round trip at compile time, where a wrong result stops
// the build.
Bytes toBytes(pavo::ByteView v) {
    return Bytes(v.begin(), v.end());
}

// One value of every width in both orders: written bytes and read-back value.
TEST(Bytes, PrimitivesInBothOrders) {
    unsigned char buffer[64] = {};
    ByteWriter w(buffer, sizeof buffer);
    ASSERT_TRUE(w.writeU8(0x81));
    ASSERT_TRUE(w.writeU16BE(0x0102));
    ASSERT_TRUE(w.writeU16LE(0x0102));
    ASSERT_TRUE(w.writeU32(0x01020304, ByteOrder::Big));
    ASSERT_TRUE(w.writeU32(0x01020304, ByteOrder::Little));
    ASSERT_TRUE(w.writeI64BE(-2));
    ASSERT_TRUE(w.writeFloatLE(1.5f));
    ASSERT_TRUE(w.writeDoubleBE(-0.25));
    // Changes the order for calls that name none. The -2 that follows is stored as FE FF, while
    // the calls above state their order in the name or an argument.
    w.setOrder(ByteOrder::Little);
    ASSERT_TRUE(w.writeI16(-2));
    const Bytes expected = {0x81, 0x01, 0x02, 0x02, 0x01, 0x01, 0x02, 0x03, 0x04, 0x04, 0x03, 0x02,
                            0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0xC0,
                            0x3F, 0xBF, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF};
    // written() covers only the 35 bytes produced, not the whole buffer of 64.
    EXPECT_EQ(toBytes(w.written()), expected);

    ByteReader r(w.written());
    EXPECT_EQ(r.readU8(), 0x81);
    EXPECT_EQ(r.peekU16BE(), 0x0102); // peek does not move
    EXPECT_EQ(r.readU16BE(), 0x0102);
    EXPECT_EQ(r.readU16LE(), 0x0102);
    EXPECT_EQ(r.readU32(ByteOrder::Big), 0x01020304u);
    EXPECT_EQ(r.readU32(ByteOrder::Little), 0x01020304u);
    EXPECT_EQ(r.readI64BE(), -2);
    EXPECT_EQ(r.readFloatLE(), 1.5f);
    EXPECT_EQ(r.readDouble(), -0.25); // the reader's default order is big-endian
    // Comes out as little-endian on either kind of host: a little-endian host keeps its own order,
    // a big-endian one swaps it. The last two bytes, FE FF, read as -2 only in that order.
    r.setOrder(pavo::hostOrderSwapped(pavo::kHostOrder == ByteOrder::Big));
    EXPECT_EQ(r.readI16(), -2);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
}

// A read that does not fit fails, returns 0, touches nothing past the end
// (the buffer is exactly its size, so ASan sees any overrun) and leaves the
// reader failed: later reads that would fit fail too.
TEST(Bytes, ReadPastTheEndFailsAndStaysFailed) {
    // readFits makes one read that cannot fit and returns true when the result is the failure
    // value. The length is also the exact size of the allocation.
    struct Case {
        const char *name;
        size_t length;
        bool (*readFits)(ByteReader &);
    };
    const Case cases[] = {
        {"u16 of 1", 1, [](ByteReader &r) { return r.readU16() == 0; }},
        {"u32 of 3", 3, [](ByteReader &r) { return r.readU32LE() == 0; }},
        {"u64 of 7", 7, [](ByteReader &r) { return r.readU64() == 0; }},
        {"double of 5", 5, [](ByteReader &r) { return r.readDouble() == 0.0; }},
        {"skip 4 of 3", 3, [](ByteReader &r) { return !r.skip(4); }},
        {"bytes 9 of 8", 8, [](ByteReader &r) { return r.bytes(9).empty(); }},
        {"skip max", 8, [](ByteReader &r) { return !r.skip(UINT64_MAX); }},
        {"align 8 at 1 of 4", 4, [](ByteReader &r) { return r.readU8() == 0xA5 && !r.align(8); }},
        {"seek past", 4, [](ByteReader &r) { return !r.seek(5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.length]);
        // Filled with a nonzero byte, so a zero result cannot have come from the data.
        std::fill_n(exact.get(), c.length, 0xA5);
        ByteReader r(exact.get(), c.length);
        EXPECT_TRUE(c.readFits(r));
        EXPECT_FALSE(r.ok());
        // Failure gives up the bytes that were left: after "skip 4 of 3" three are unread, yet
        // none count as remaining.
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_EQ(r.readU8(), 0);
        EXPECT_TRUE(r.bytes(1).empty());
        unsigned char out = 0x11;
        EXPECT_FALSE(r.copyTo(&out, 1));
        EXPECT_EQ(out, 0x11);
        // A failed reader also refuses to go one level deeper, and the refused call must not raise
        // the depth.
        EXPECT_FALSE(r.enter());
        EXPECT_EQ(r.depth(), 0u);
        EXPECT_FALSE(r.ok());
    }
}

// Every prefix of a small message: the parse succeeds exactly when the whole
// message is there, and never reads beyond the prefix.
TEST(Bytes, EveryTruncationIsRefused) {
    // A two-byte length of 3, three letters, three bytes of padding up to offset 8, then an
    // eight-byte number: 16 bytes in all.
    const Bytes message = {0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2A};
    for (size_t n = 0; n <= message.size(); ++n) {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[n == 0 ? 1 : n]);
        std::copy_n(message.begin(), n, exact.get());
        ByteReader r(exact.get(), n);
        // No step is checked on its own. With a prefix of 4 bytes the length reads as 3, bytes(3)
        // finds only 2 and fails, and the later calls keep that failure until ok() is asked.
        const uint16_t length = r.readU16BE();
        const pavo::ByteView text = r.bytes(length);
        r.align(4);
        const uint64_t tail = r.readU64BE();
        EXPECT_EQ(r.ok(), n == message.size()) << n;
        if (r.ok()) {
            EXPECT_EQ(toBytes(text), (Bytes{'a', 'b', 'c'}));
            EXPECT_EQ(tail, 0x2Au);
        }
    }
}

TEST(Bytes, AlignmentCountsFromTheOrigin) {
    // The padding brings position minus origin up to a multiple of the alignment. With origin 4,
    // position 5 and alignment 8 the distance is 1, so 7 bytes are needed. A negative origin lies
    // before the buffer: from -2, position 0 is already 2 bytes along and needs 2 more for
    // alignment 4.
    struct Case {
        std::ptrdiff_t origin;
        size_t position;
        uint64_t alignment;
        uint64_t padding;
    };
    const Case cases[] = {
        {0, 0, 4, 0},  {0, 1, 4, 3}, {0, 5, 8, 3},  {0, 6, 2, 0},  {4, 5, 8, 7},
        {4, 12, 8, 0}, {2, 3, 4, 3}, {-2, 0, 4, 2}, {-3, 1, 8, 4}, {0, 3, 1, 0},
    };
    unsigned char buffer[32] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.origin << "/" << c.position << "/" << c.alignment);
        ByteReader r(buffer, sizeof buffer);
        r.setOrigin(c.origin);
        ASSERT_TRUE(r.seek(c.position));
        EXPECT_EQ(r.paddingTo(c.alignment), c.padding);
        EXPECT_TRUE(r.align(c.alignment));
        EXPECT_EQ(r.offset(), c.position + c.padding);

        ByteWriter w(buffer, sizeof buffer);
        w.setOrigin(c.origin);
        ASSERT_TRUE(w.seek(c.position));
        EXPECT_TRUE(w.align(c.alignment));
        EXPECT_EQ(w.offset(), c.position + c.padding);
    }
    ByteReader r(buffer, sizeof buffer);
    r.skip(1);
    EXPECT_FALSE(r.align(3)) << "not a power of two";
    EXPECT_FALSE(r.ok());
}

TEST(Bytes, TakeArrayChecksTheProductAndWhatRemains) {
    struct Case {
        uint64_t count;
        uint64_t elementSize;
        bool ok;
    };
    // The refused cases include products that would look harmless after wrapping: UINT64_MAX
    // squared wraps to 1 and 2^32 squared to 0, both within the 16 bytes. An empty array is
    // accepted.
    const Case cases[] = {
        {0, 8, true},
        {4, 4, true},
        {16, 1, true},
        {17, 1, false},
        {5, 4, false},
        {uint64_t{1} << 62, 8, false}, // wraps to 0 without the check
        {UINT64_MAX, UINT64_MAX, false},
        {uint64_t{1} << 32, uint64_t{1} << 32, false},
    };
    unsigned char buffer[16] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " x " << c.elementSize);
        ByteReader r(buffer, sizeof buffer);
        const pavo::ByteView v = r.takeArray(c.count, c.elementSize);
        EXPECT_EQ(r.ok(), c.ok);
        // The product is formed only for accepted cases, where it cannot wrap.
        EXPECT_EQ(v.size(), c.ok ? c.count * c.elementSize : 0u);
        ByteWriter w(buffer, sizeof buffer);
        EXPECT_EQ(w.claimArray(c.count, c.elementSize).size(), v.size());
        EXPECT_EQ(w.ok(), c.ok);
    }
    uint64_t product = 7;
    // 2^63 times 2 is 2^64, one more than the type holds. The call reports that and leaves the
    // output variable at its old value.
    EXPECT_FALSE(pavo::checkedMul(uint64_t{1} << 63, 2, product));
    EXPECT_EQ(product, 7u);
    // 12 + 4 ends exactly at 16 and fits. The last case shows that a zero length does not excuse
    // an offset beyond the end.
    EXPECT_TRUE(pavo::fitsWithin(12, 4, 16));
    EXPECT_FALSE(pavo::fitsWithin(13, 4, 16));
    EXPECT_FALSE(pavo::fitsWithin(4, UINT64_MAX, 16)); // offset + length wraps
    EXPECT_FALSE(pavo::fitsWithin(17, 0, 16));
}

// A length-prefixed region: the parent moves past it, the child reads only
// inside it, and a failure of one leaves the other alone.
TEST(Bytes, SubReaderIsConfinedToItsRegion) {
    // One leading byte, a four-byte length of 6, the region at offsets 5 to 10, then 0x77 and four
    // zeros that belong to the parent.
    const Bytes message = {0xEE, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0x77, 0, 0, 0, 0};
    ByteReader r(message.data(), message.size());
    // Limit and depth are set before sub() because the child takes both over, so nesting inside a
    // region still counts against the whole message.
    r.setDepthLimit(9);
    ASSERT_TRUE(r.enter());
    r.skip(1);
    const uint32_t length = r.readU32BE();
    ByteReader child = r.sub(length);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(r.offset(), 11u);
    EXPECT_EQ(r.readU8(), 0x77);
    EXPECT_EQ(child.size(), 6u);
    EXPECT_EQ(child.depth(), 1u);
    EXPECT_EQ(child.depthLimit(), 9u);
    // The child counts alignment from the parent's origin: it starts at 5.
    EXPECT_EQ(child.paddingTo(4), 3u);
    EXPECT_EQ(child.readU32BE(), 0x01020304u);
    // Only the bytes 5 and 6 are left in the region, two short of what the read needs.
    EXPECT_EQ(child.readU32BE(), 0u) << "the parent's next bytes stay out of reach";
    EXPECT_FALSE(child.ok());
    EXPECT_TRUE(r.ok());
    // This zero is real data from the last four bytes, so ok() is needed to tell it from a failed
    // read.
    EXPECT_EQ(r.readU32BE(), 0u);
    EXPECT_TRUE(r.ok());

    ByteReader again(message.data(), message.size());
    again.skip(5);
    // Origin::Start counts alignment from the region's own first byte, so no padding is due
    // although the region begins at offset 5 of the message.
    ByteReader fresh = again.sub(6, ByteReader::Origin::Start);
    EXPECT_EQ(fresh.paddingTo(4), 0u);
    // A region longer than what remains fails both.
    ByteReader parent(message.data(), message.size());
    ByteReader tooLong = parent.sub(17);
    EXPECT_FALSE(parent.ok());
    EXPECT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.remaining(), 0u);
}

TEST(Bytes, DepthLimitRefusesDeepRecursion) {
    // Six ones and the final zero take seven levels, so a limit of 6 refuses the last one and 7 is
    // just enough.
    const unsigned char nested[] = {1, 1, 1, 1, 1, 1, 0};
    // Each 1 opens one more level; 0 ends.
    struct Parser {
        static bool parse(ByteReader &r) {
            // Enters a level here and leaves it when the function returns, on every path, which is
            // why the depth is back at 0 even after a refusal.
            pavo::DepthGuard guard(r);
            if (!guard) {
                return false;
            }
            // A failed read also returns 0, so the end of the nesting is believed only if the
            // reader is still ok.
            return r.readU8() == 1 ? parse(r) : r.ok();
        }
    };
    for (uint32_t limit : {6u, 7u, 8u}) {
        ByteReader r(nested, sizeof nested);
        r.setDepthLimit(limit);
        EXPECT_EQ(Parser::parse(r), limit >= 7) << limit;
        // The refused level also marks the reader as failed, so code that looks only at ok()
        // notices it.
        EXPECT_EQ(r.ok(), limit >= 7);
        EXPECT_EQ(r.depth(), 0u) << "every level entered was left";
    }
    pavo::DepthCounter counter(2);
    {
        pavo::DepthGuard a(counter);
        pavo::DepthGuard b(counter);
        pavo::DepthGuard c(counter);
        EXPECT_TRUE(a.ok() && b.ok());
        // The third guard never got in, so its destructor must not lower the count either, or the
        // final depth would not be 0.
        EXPECT_FALSE(c.ok());
        EXPECT_EQ(counter.depth(), 2u);
    }
    EXPECT_EQ(counter.depth(), 0u);
}

// A writer out of room fails, writes nothing past its end and stays failed.
TEST(Bytes, WriterFailsWithoutRoomAndStaysFailed) {
    unsigned char buffer[8];
    std::fill_n(buffer, sizeof buffer, 0xCC);
    // The writer is told of 6 bytes out of 8. The filler then shows a partial write in the two
    // bytes after the first value as well as an overrun beyond its end.
    ByteWriter w(buffer, 6);
    EXPECT_TRUE(w.writeU32BE(0x01020304));
    EXPECT_FALSE(w.writeU32BE(0x05060708));
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.writeU8(9)) << "one byte would fit, but the writer failed";
    EXPECT_FALSE(w.writeBytes("x", 1));
    EXPECT_EQ(w.remaining(), 0u);
    EXPECT_EQ(w.offset(), 4u);
    EXPECT_EQ(toBytes(pavo::ByteView(buffer, 8)), (Bytes{1, 2, 3, 4, 0xCC, 0xCC, 0xCC, 0xCC}));
}

TEST(Bytes, WriterAlignsWithOrWithoutZeroFill) {
    unsigned char buffer[16];
    std::fill_n(buffer, sizeof buffer, 0xCC);
    ByteWriter w(buffer, sizeof buffer);
    w.writeU8(1);
    // Passing false moves over the padding without touching it, so the old 0xCC bytes stay; the
    // default writes zeros.
    EXPECT_TRUE(w.align(4, false));
    w.writeU8(2);
    EXPECT_TRUE(w.align(4));
    EXPECT_EQ(toBytes(w.written()), (Bytes{1, 0xCC, 0xCC, 0xCC, 2, 0, 0, 0}));
}

// A length field reserved before its value and filled after it.
TEST(Bytes, ReserveThenPatchALength) {
    unsigned char buffer[16] = {};
    ByteWriter w(buffer, sizeof buffer, ByteOrder::Little);
    w.writeU16(0x0070);
    const ByteWriter::Slot length = w.reserveU16();
    w.writeBytes("abcde", 5);
    // Counted from the end of the slot: the offset is 9 and the slot covers 2 and 3, which leaves
    // the five letters.
    EXPECT_EQ(w.since(length), 5u);
    EXPECT_TRUE(w.patchU16(length, static_cast<uint16_t>(w.since(length))));
    EXPECT_FALSE(w.patchU32(length, 5)) << "a slot is patched at its own width";
    // Only 7 bytes are left, so the slot comes back empty and the writer fails. Patching still
    // works afterwards because it touches only bytes already written.
    const ByteWriter::Slot tooFar = w.reserve(64);
    EXPECT_EQ(tooFar.size, 0u);
    EXPECT_FALSE(w.ok());
    EXPECT_TRUE(w.patchU16(length, 5)) << "the slot lies before the failure";
    EXPECT_EQ(toBytes(w.written()), (Bytes{0x70, 0, 5, 0, 'a', 'b', 'c', 'd', 'e'}));
    // The slot would cover offsets 8 and 9, but writing stopped after offset 8.
    EXPECT_FALSE(w.patchU16(ByteWriter::Slot{8, 2}, 1)) << "outside what was written";
}

TEST(Bytes, NullBufferIsEmpty) {
    // A null pointer overrides the stated length: the reader has nothing to read and the writer
    // below no room.
    ByteReader r(static_cast<const unsigned char *>(nullptr), 100);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.readU8(), 0);
    EXPECT_FALSE(r.ok());
    ByteWriter w(static_cast<unsigned char *>(nullptr), 100);
    EXPECT_FALSE(w.writeU8(1));
}

// The whole surface works in constant expressions.
constexpr uint32_t parsedAtCompileTime() {
    unsigned char buffer[12] = {};
    ByteWriter w(buffer, sizeof buffer, ByteOrder::Little);
    w.writeU8(7);
    // The slot takes offsets 1 to 4, padding runs to 8 and the value fills 8 to 11, so since(slot)
    // is 12 - 5 = 7.
    const ByteWriter::Slot slot = w.reserveU32(); // unaligned on purpose
    w.align(4);
    w.writeU32BE(0xA1B2C3D4);
    w.patchU32(slot, static_cast<uint32_t>(w.since(slot)));
    ByteReader r(buffer, w.offset(), ByteOrder::Little);
    const uint32_t first = r.readU8();
    const uint32_t length = r.readU32();
    ByteReader body = r.sub(length);
    // The body starts at offset 5 and inherits the reader's origin, so aligning skips the same 3
    // bytes that the writer padded.
    body.align(4);
    return first == 7 && length == 7 && r.atEnd() ? body.readU32BE() : 0;
}
// Evaluated by the compiler, where an access outside the buffer is an error instead of undefined
// behaviour at run time.
static_assert(parsedAtCompileTime() == 0xA1B2C3D4u);
constexpr unsigned char kPair[] = {0x12, 0x34};
static_assert(pavo::load<uint16_t>(kPair, ByteOrder::Big) == 0x1234);
static_assert(pavo::load<uint16_t>(kPair, ByteOrder::Little) == 0x3412);

} // namespace
