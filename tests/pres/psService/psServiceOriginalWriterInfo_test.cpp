// The original writer's identity as inline QoS: its 24 bytes in both byte
// orders, a buffer too short for the low word, and the order of two records.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "pres/pres_identity.h"
#include "pres/pres_psOriginalWriterInfo.h"

namespace {

PRESOriginalWriterInfo sample() {
    PRESOriginalWriterInfo info{};
    info.writerGuid = MIGRtpsGuid{0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};
    info.sequenceNumber = REDASequenceNumber{0x11121314, 0x15161718u};
    return info;
}

void initStream(MOXCdrStream &s, std::vector<char> &bytes, bool bigEndian) {
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (bigEndian) {
        s.endian = MOX_CDR_BIG_ENDIAN;
        s.needByteSwap = 1;
    }
}

int serialize(const PRESOriginalWriterInfo &info, MOXCdrStream &s) {
    return PRESPsService_serializeOriginalWriterInfo(nullptr, &info, &s, 0, 0, 1, nullptr);
}

struct ByteOrderCase {
    bool bigEndian;
    std::array<unsigned char, 24> expected;
};

class OriginalWriterInfoBytes : public ::testing::TestWithParam<ByteOrderCase> {};

TEST_P(OriginalWriterInfoBytes, GuidBigEndianWordsInStreamOrderAndBack) {
    const ByteOrderCase &c = GetParam();
    std::vector<char> bytes(24, 0x55);
    MOXCdrStream s{};
    initStream(s, bytes, c.bigEndian);
    const PRESOriginalWriterInfo info = sample();
    ASSERT_EQ(serialize(info, s), 1);
    EXPECT_EQ(s.currentPosition - s.buffer, 24);
    EXPECT_EQ(std::memcmp(bytes.data(), c.expected.data(), 24), 0);

    MOXCdrStream r{};
    initStream(r, bytes, c.bigEndian);
    PRESOriginalWriterInfo back{};
    ASSERT_EQ(PRESPsService_deserializeOriginalWriterInfo(&back, &r), 1);
    EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&back, &info), 0);
    EXPECT_EQ(r.currentPosition - r.buffer, 24);
}

INSTANTIATE_TEST_SUITE_P(
    BothOrders, OriginalWriterInfoBytes,
    ::testing::Values(
        ByteOrderCase{true, {1,  2,  3,  4,  5,    6,    7,    8,    9,    10,   11,   12,
                             13, 14, 15, 16, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}},
        ByteOrderCase{false, {1,  2,  3,  4,  5,    6,    7,    8,    9,    10,   11,   12,
                              13, 14, 15, 16, 0x14, 0x13, 0x12, 0x11, 0x18, 0x17, 0x16, 0x15}}));

TEST(OriginalWriterInfo, RoomForTheHighWordOnlyFailsWithoutWritingPastTheBuffer) {
    for (bool bigEndian : {false, true}) {
        // 20 usable bytes of a larger array: the GUID and the high word fit.
        std::vector<char> storage(28, 0x55);
        MOXCdrStream s{};
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, storage.data(), 20);
        if (bigEndian) {
            s.endian = MOX_CDR_BIG_ENDIAN;
            s.needByteSwap = 1;
        }
        const PRESOriginalWriterInfo info = sample();
        EXPECT_EQ(serialize(info, s), 0) << bigEndian;
        for (size_t i = 20; i < storage.size(); ++i) {
            EXPECT_EQ(storage[i], 0x55) << i;
        }

        // Reading the same 20 bytes back sets the GUID and the high word and
        // leaves the low word as it was.
        MOXCdrStream r{};
        MOXCdrStream_init(&r);
        MOXCdrStream_setBuffer(&r, storage.data(), 20);
        r.needByteSwap = s.needByteSwap;
        r.endian = s.endian;
        PRESOriginalWriterInfo back{};
        back.sequenceNumber.low = 0xABCDu;
        EXPECT_EQ(PRESPsService_deserializeOriginalWriterInfo(&back, &r), 0);
        EXPECT_EQ(back.writerGuid.objectId, info.writerGuid.objectId);
        EXPECT_EQ(back.sequenceNumber.high, info.sequenceNumber.high);
        EXPECT_EQ(back.sequenceNumber.low, 0xABCDu);
    }
}

TEST(OriginalWriterInfo, ShortBuffersFailAtEveryLength) {
    for (uint32_t length = 0; length < 24; ++length) {
        std::vector<char> storage(24, 0);
        MOXCdrStream s{};
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, storage.data(), length);
        const PRESOriginalWriterInfo info = sample();
        EXPECT_EQ(serialize(info, s), 0) << length;
        MOXCdrStream r{};
        MOXCdrStream_init(&r);
        MOXCdrStream_setBuffer(&r, storage.data(), length);
        PRESOriginalWriterInfo back{};
        EXPECT_EQ(PRESPsService_deserializeOriginalWriterInfo(&back, &r), 0) << length;
    }
}

struct OrderCase {
    const char *what;
    PRESOriginalWriterInfo smaller;
    PRESOriginalWriterInfo greater;
};

TEST(OriginalWriterInfo, OrderIsUnsignedForGuidAndLowWordSignedForHighWord) {
    PRESOriginalWriterInfo base = sample();
    std::vector<OrderCase> cases;
    {
        PRESOriginalWriterInfo a = base, b = base;
        a.sequenceNumber.low = 0;
        b.sequenceNumber.low = 0xFFFFFFFFu;
        cases.push_back({"low word unsigned", a, b});
    }
    {
        PRESOriginalWriterInfo a = base, b = base;
        a.sequenceNumber.high = -1;
        b.sequenceNumber.high = 0;
        cases.push_back({"high word signed", a, b});
    }
    {
        PRESOriginalWriterInfo a = base, b = base;
        a.writerGuid.hostId = 0x00000001u;
        b.writerGuid.hostId = 0x80000000u;
        cases.push_back({"guid word unsigned", a, b});
    }
    {
        PRESOriginalWriterInfo a = base, b = base;
        a.writerGuid.objectId = 0x80000000u; // a later word loses to an earlier one
        a.writerGuid.appId = 1;
        b.writerGuid.appId = 2;
        cases.push_back({"first difference decides", a, b});
    }
    for (const OrderCase &c : cases) {
        EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&c.smaller, &c.greater), -1) << c.what;
        EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&c.greater, &c.smaller), 1) << c.what;
        EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&c.smaller, &c.smaller), 0) << c.what;
    }
}

} // namespace
