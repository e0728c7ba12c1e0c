// Security information: trailing default masks left out and read back by
// length.
#include <gtest/gtest.h>

#include "disc/disc_builtinSecurity.h"
#include "discFixture.h"
#include "support/logCapture.h"

using pavo::test::bytesOf;
using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Stream;

namespace {

// Reads the written bytes as big-endian words, so it suits only streams made with kBig. A tail
// shorter than four bytes is dropped: 00 00 00 07 00 00 gives {7}.
std::vector<uint32_t> masksOf(const Stream &s) {
    std::vector<uint32_t> out;
    const std::vector<unsigned char> w = s.written();
    for (size_t i = 0; i + 4 <= w.size(); i += 4) {
        out.push_back(uint32_t{w[i]} << 24 | uint32_t{w[i + 1]} << 16 | uint32_t{w[i + 2]} << 8 |
                      w[i + 3]);
    }
    return out;
}

TEST(SecurityInfo, TrailingDefaultMasksAreLeftOut) {
    struct Case {
        std::vector<uint32_t> masks;
        std::vector<uint32_t> written;
        bool cipher;
    };
    // The cases imply defaults of 4, 5, 4 behind the first signature mask and 2, 2, 2 behind the
    // first cipher mask. Only a run of defaults at the end is dropped. In {7, 4, 9, 4} the last 4
    // goes, but the earlier 4 stays, because a reader tells masks apart by position alone.
    const Case cases[] = {
        {{7, 4, 5, 4}, {7}, false},          {{7, 6, 5, 4}, {7, 6}, false},
        {{7, 4, 5, 8}, {7, 4, 5, 8}, false}, {{7, 4, 9, 4}, {7, 4, 9}, false},
        {{3, 2, 2, 2}, {3}, true},           {{3, 2, 6, 2}, {3, 2, 6}, true},
        {{3, 5, 2, 2}, {3, 5}, true},        {{3, 2, 2, 9}, {3, 2, 2, 9}, true},
    };
    for (const Case &c : cases) {
        PRESParticipantSecurityAlgorithmInfo info = {};
        // One pointer to the first mask serves all four, so the masks of each group must stay
        // adjacent and in this order in the struct.
        uint32_t *target =
            c.cipher ? &info.symmetricCipherSupportedMask : &info.trustChainSupportedMask;
        std::copy(c.masks.begin(), c.masks.end(), target);
        Stream s(32, kBig);
        const int ok = c.cipher ? DISCBuiltin_serializeParticipantCipherAlgorithms(
                                      nullptr, &info, s.get(), 0, 3, 1, nullptr)
                                : DISCBuiltin_serializeSignatureAlgorithms(nullptr, &info, s.get(),
                                                                           0, 3, 1, nullptr);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(masksOf(s), c.written) << c.masks[0] << c.masks[1] << c.masks[2] << c.masks[3];
    }
    // Key establishment has just two masks here. The required mask 2 is its default and is left
    // out, so one word remains.
    PRESParticipantSecurityAlgorithmInfo keys = {};
    keys.sharedSecretSupportedMask = 3;
    keys.sharedSecretRequiredMask = 2;
    Stream s(16, kBig);
    ASSERT_EQ(
        DISCBuiltin_serializeKeyEstablishmentAlgorithms(nullptr, &keys, s.get(), 0, 3, 1, nullptr),
        1);
    EXPECT_EQ(masksOf(s), std::vector<uint32_t>{3});
}

TEST(SecurityInfo, ReadersTakeWhatTheLengthHolds) {
    const std::vector<unsigned char> words =
        bytesOf({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
    struct Case {
        int32_t length;
        bool cipher;
        std::vector<uint32_t> expected;
    };
    // Only whole words within the length count: 10 bytes give two masks and 3 bytes give none. A
    // mask that is not reached keeps its earlier value, and the call still succeeds.
    const Case cases[] = {
        {4, false, {1, 99, 99, 99}},  {12, false, {1, 2, 3, 99}}, {16, false, {1, 2, 3, 4}},
        {3, false, {99, 99, 99, 99}}, {10, true, {1, 2, 99, 99}}, {16, true, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        PRESParticipantSecurityAlgorithmInfo info;
        // The fill of ten words starts at the first signature mask and must reach the cipher masks
        // too. With 99 in place, an untouched mask can be told from one that was read or zeroed.
        std::fill_n(&info.trustChainSupportedMask, 10, 99u);
        Stream s(words, kLittle);
        const int ok =
            c.cipher ? DISCBuiltin_deserializeParticipantCipherAlgorithms(&info, s.get(), c.length)
                     : DISCBuiltin_deserializeSignatureAlgorithms(&info, s.get(), c.length);
        ASSERT_EQ(ok, 1) << c.length;
        const uint32_t *got =
            c.cipher ? &info.symmetricCipherSupportedMask : &info.trustChainSupportedMask;
        EXPECT_EQ(std::vector<uint32_t>(got, got + 4), c.expected) << c.length;
    }
    // A length beyond the bytes the value holds fails.
    PRESParticipantSecurityAlgorithmInfo info = {};
    Stream shortValue(bytesOf({1, 0, 0, 0}), kLittle);
    EXPECT_EQ(DISCBuiltin_deserializeKeyEstablishmentAlgorithms(&info, shortValue.get(), 8), 0);
}

TEST(SecurityInfo, ProtectionInfoNeedsBothMasks) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    // The trailing 1 must not reach the wire: the expected output is the two masks and nothing
    // else.
    PRESParticipantSecurityAttributes sent = {0x80000001u, 0x80000002u, 1};
    Stream s(16, kBig);
    ASSERT_EQ(DISCBuiltin_serializeParticipantSecurityProtectionInfo(nullptr, &sent, s.get(), 0, 3,
                                                                     1, nullptr),
              1);
    EXPECT_EQ(masksOf(s), (std::vector<uint32_t>{0x80000001u, 0x80000002u}));
    PRESEndpointSecurity got = {};
    // Four bytes satisfy the first mask only, so the read fails at the second one and logs its
    // name.
    Stream four(bytesOf({0, 0, 0, 1}), kBig);
    EXPECT_EQ(DISCBuiltin_deserializeEndpointSecurityProtectionInfo(nullptr, &got, four.get(), 0, 1,
                                                                    nullptr),
              0);
    EXPECT_EQ(log.count("deserialization error: pluginBitmask"), 1) << log.all();
    // The vendor form accepts a missing second mask. Starting it at 77 shows that the reader
    // resets it to 0 and does not leave the old value.
    PRESParticipantSecurityVendorProtectionInfo vendor = {0, 77};
    Stream v(bytesOf({0, 0, 0, 5}), kBig);
    ASSERT_EQ(DISCBuiltin_deserializeParticipantVendorSecurityProtectionInfo(&vendor, v.get()), 1);
    EXPECT_EQ(vendor.bitmask, 5u);
    EXPECT_EQ(vendor.nonDerivedBitmask, 0u);
}

} // namespace
