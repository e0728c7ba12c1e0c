// The submessage walk of the wire vocabulary: each submessage's id, flags,
// byte order and a body reader confined to it; the last one may run to the
// end with length 0; a length past the end stops the walk as failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtps_wire/wire.hpp"

namespace {

namespace rtps = pavo::rtps;

struct Seen {
    uint8_t id;
    uint8_t flags;
    pavo::ByteOrder order;
    size_t bodySize;
    uint32_t firstWord; // read in the body's order, 0 without one
};

std::vector<Seen> walk(const std::vector<uint8_t> &bytes, bool *failed) {
    rtps::SubmessageWalker walker(pavo::ByteReader(bytes.data(), bytes.size()));
    std::vector<Seen> seen;
    rtps::Submessage s{};
    while (walker.next(s)) {
        const size_t size = s.body.remaining();
        const uint32_t word = size >= 4 ? s.body.readU32() : 0;
        seen.push_back({s.id, s.flags, s.order, size, word});
    }
    *failed = walker.failed();
    return seen;
}

TEST(RtpsWire, WalksSubmessagesInTheirOwnByteOrder) {
    const std::vector<uint8_t> bytes = {
        rtps::kInfoTs,    0x03, 0x00, 0x00,                         // empty, invalidates
        rtps::kHeartbeat, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 7,    // big-endian
        rtps::kData,      0x05, 0x04, 0x00, 9,    0x00, 0x00, 0x00, // little-endian
        rtps::kGap,       0x01, 0x00, 0x00, 1,    0,    0,    0,    2, 0, 0, 0, // 0: the rest
    };
    bool failed = true;
    const std::vector<Seen> seen = walk(bytes, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].id, rtps::kInfoTs);
    EXPECT_EQ(seen[0].bodySize, 0u);
    EXPECT_NE(seen[0].flags & rtps::kFlagInvalidate, 0);
    EXPECT_EQ(seen[1].order, pavo::ByteOrder::Big);
    EXPECT_EQ(seen[1].firstWord, 7u);
    EXPECT_EQ(seen[2].order, pavo::ByteOrder::Little);
    EXPECT_NE(seen[2].flags & rtps::kFlagData, 0);
    EXPECT_EQ(seen[2].firstWord, 9u);
    EXPECT_EQ(seen[3].id, rtps::kGap);
    EXPECT_EQ(seen[3].bodySize, 8u);
}

TEST(RtpsWire, ALengthPastTheEndFailsAndAShortHeaderEnds) {
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t walked;
        bool failed;
    } cases[] = {
        {"body past the end", {rtps::kData, 0x01, 8, 0, 1, 2, 3, 4}, 0, true},
        {"second past the end", {rtps::kPad, 0x01, 0, 0, rtps::kGap, 0x00, 0, 12, 0, 0}, 1, true},
        {"a partial header ends the walk", {rtps::kPad, 0x01, 0, 0, rtps::kGap, 0x00}, 1, false},
        {"nothing", {}, 0, false},
    };
    for (const auto &c : cases) {
        bool failed = false;
        EXPECT_EQ(walk(c.bytes, &failed).size(), c.walked) << c.what;
        EXPECT_EQ(failed, c.failed) << c.what;
    }
}

TEST(RtpsWire, ParameterIdBits) {
    EXPECT_FALSE(rtps::pidMustUnderstand(rtps::kPidKeyHash));
    EXPECT_FALSE(rtps::pidVendorSpecific(rtps::kPidKeyHash));
    EXPECT_TRUE(rtps::pidVendorSpecific(rtps::kPidSourceGuid));
    EXPECT_TRUE(rtps::pidMustUnderstand(rtps::kPidKeyHash | rtps::kPidMustUnderstand));
    EXPECT_EQ((rtps::kPidSourceGuid | rtps::kPidMustUnderstand) & rtps::kPidIdMask, 0x0011);
}

} // namespace
