// The RTPS primitive encodings: tables of values and their octets in both
// stream orders, the time and duration mappings, GUID texts, key-hash texts,
// the parameter-list walk and sequence-number distances.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mig/mig_rtps.h"
#include "migTestSupport.h"
#include "netio/netio_locator.h"
#include "reda/reda_buffer.h"
#include "support/logCapture.h"

using migtest::Bytes;
using migtest::hex;
using migtest::Stream;

namespace {

// Both constants have the same low 32 bits of seconds and the same fraction. Just the wider
// seconds field tells 4294967295 from -1, so narrowing it would merge infinite with invalid.
constexpr MOXNtpTime kInfinite{0xFFFFFFFFll, 0xFFFFFFFFu};
constexpr MOXNtpTime kInvalid{-1, 0xFFFFFFFFu};

// Exact equality with no tolerance, because the tests below check single fraction units.
bool rtpsSame(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// Starting at offset 1 makes alignment visible: an encoding that aligns to 4 shows three octets of
// padding first, and one that does not starts at once.
TEST(RtpsEncoding, FixedFormsInBothOrders) {
    // Each row: written at offset 1 of a stream, in little- then big-endian.
    struct Row {
        const char *name;
        // Lambdas without captures convert to this plain pointer, which is why each one builds its
        // own value inside.
        int (*write)(MOXCdrStream *);
        const char *little;
        const char *big;
    };
    static const Row rows[] = {
        {"two octets",
         [](MOXCdrStream *s) {
             // High octet first in both orders and without padding: the value is treated as two
             // single octets, not as a 16-bit number.
             const uint16_t v = 0x0205;
             return MIGRtps_serialize2Octets(nullptr, &v, s, 0, 0, 0, nullptr);
         },
         "02 05", "02 05"},
        {"boolean 1",
         [](MOXCdrStream *s) {
             const int32_t v = 1;
             return MIGRtps_serializeMoxBool(nullptr, &v, s, 0, 0, 0, nullptr);
         },
         "01", "01"},
        {"boolean 2 writes 0",
         [](MOXCdrStream *s) {
             // Just the value 1 counts as true here; 2 is not refused but goes out as 0.
             const int32_t v = 2;
             return MIGRtps_serializeMoxBool(nullptr, &v, s, 0, 0, 0, nullptr);
         },
         "00", "00"},
        {"long",
         [](MOXCdrStream *s) {
             // From offset 1 the value moves to offset 4, which gives the three zero octets in
             // front.
             const int32_t v = 0x01020304;
             return MIGRtps_serializeLong(nullptr, &v, s);
         },
         "000000 04 03 02 01", "000000 01 02 03 04"},
        {"sequence number",
         [](MOXCdrStream *s) {
             // The high word comes before the low word in both orders; the stream order affects
             // the octets inside each word.
             const REDASequenceNumber v{1, 2};
             return MIGRtps_serializeSequenceNumber(nullptr, &v, s);
         },
         "000000 01000000 02000000", "000000 00000001 00000002"},
        {"duration",
         [](MOXCdrStream *s) {
             // Half a second is exactly 500000000 ns, so the rounding leaves the fraction as it
             // was.
             const MOXNtpTime v{3, 0x80000000u};
             return MIGRtps_serializeDuration(nullptr, &v, s, 0, 0, 0, nullptr);
         },
         "000000 03000000 00000080", "000000 00000003 80000000"},
        // A duration goes out as the smallest fraction of its nearest
        // nanosecond: 100 ms as 0x1999999a, not our truncated 0x19999999.
        {"duration 100 ms",
         [](MOXCdrStream *s) {
             // 0x19999999 is 429496729 units, about 99999999.99 ns, so the nearest nanosecond is
             // 100000000. That is 429496729.6 units, and the smallest whole fraction reaching it
             // is 429496730, or 0x1999999a.
             const MOXNtpTime v{0, 0x19999999u};
             return MIGRtps_serializeDuration(nullptr, &v, s, 0, 0, 0, nullptr);
         },
         "000000 00000000 9a999919", "000000 00000000 1999999a"},
        {"duration 1 ms, truncated",
         [](MOXCdrStream *s) {
             // 0x00418937 is 4294967 units, just under 1000000 ns. One millisecond is 4294967.296
             // units, which rounds up to 4294968, or 0x00418938.
             const MOXNtpTime v{2, 0x00418937u};
             return MIGRtps_serializeDuration(nullptr, &v, s, 0, 0, 0, nullptr);
         },
         "000000 02000000 38894100", "000000 00000002 00418938"},
        {"duration a fraction unit below the next second",
         [](MOXCdrStream *s) {
             // The fraction is about 999999999.8 ns and rounds to a full second, so the carry must
             // reach the seconds: 7 becomes 8 and the fraction 0.
             const MOXNtpTime v{7, 0xFFFFFFFFu};
             return MIGRtps_serializeDuration(nullptr, &v, s, 0, 0, 0, nullptr);
         },
         "000000 08000000 00000000", "000000 00000008 00000000"},
        {"duration beyond 32 bits",
         [](MOXCdrStream *s) {
             // 4294967296 is 2 to the 32nd, whose low 32 bits are 0. It goes out as infinite
             // instead of wrapping to a duration of zero.
             const MOXNtpTime v{4294967296ll, 0};
             return MIGRtps_serializeDuration(nullptr, &v, s, 0, 0, 0, nullptr);
         },
         "000000 ffffff7f ffffffff", "000000 7fffffff ffffffff"},
        {"duration null",
         [](MOXCdrStream *s) {
             // A null duration is accepted and written as infinite, so it needs no separate check
             // before the call.
             return MIGRtps_serializeDuration(nullptr, nullptr, s, 0, 0, 0, nullptr);
         },
         "000000 ffffff7f ffffffff", "000000 7fffffff ffffffff"},
        {"duration invalid",
         [](MOXCdrStream *s) {
             // Invalid must bypass the rounding: its fraction would carry, turn -1 seconds into 0
             // and send a zero duration.
             return MIGRtps_serializeDuration(nullptr, &kInvalid, s, 0, 0, 0, nullptr);
         },
         "000000 ffffffff ffffffff", "000000 ffffffff ffffffff"},
        {"guid",
         [](MOXCdrStream *s) {
             // Written in network order whatever the stream order, and without alignment, so both
             // columns are equal and have no padding.
             const MIGRtpsGuid g{1, 2, 3, 0x000100C2};
             return MIGRtpsGuid_serialize(nullptr, &g, s, 0, 0, 0, nullptr);
         },
         "00000001 00000002 00000003 000100C2", "00000001 00000002 00000003 000100C2"},
        {"guid native",
         [](MOXCdrStream *s) {
             // The same GUID in the other form: aligned to 4, with each of its four words in
             // stream order. The two forms are not interchangeable on the wire.
             const MIGRtpsGuid g{1, 2, 3, 0x000100C2};
             return MIGRtpsGuid_serializeNativeEndianness(nullptr, &g, s);
         },
         "000000 01000000 02000000 03000000 C2000100",
         "000000 00000001 00000002 00000003 000100C2"},
        {"status info",
         [](MOXCdrStream *s) {
             // Like the plain GUID, big-endian in both streams and unaligned.
             const MIGRtpsStatusInfo v = 3;
             return MIGRtpsStatusInfo_serialize(nullptr, &v, s);
         },
         "00000003", "00000003"},
        {"ipv4 address",
         [](MOXCdrStream *s) {
             unsigned char a[16] = {};
             a[12] = 192;
             a[13] = 168;
             a[14] = 1;
             a[15] = 7;
             return MIGRtps_serializeIpv4Address(nullptr, a, s);
         },
         "000000 0701a8c0", "000000 c0a80107"},
        {"locator",
         [](MOXCdrStream *s) {
             // Kind and port follow the stream order, 7400 being 0x1ce8, while the 16 address
             // octets are copied as they stand.
             MOXNetioLocator l{};
             l.kind = 1;
             l.port = 7400;
             l.address.network_ordered_value[15] = 9;
             return MIGRtps_serializeIpv6Locator(nullptr, &l, s, 0, 0, 0, nullptr);
         },
         "000000 01000000 e81c0000 00000000000000000000000000000009",
         "000000 00000001 00001ce8 00000000000000000000000000000009"},
        {"locator with encapsulations",
         [](MOXCdrStream *s) {
             // After the address come a 4-octet count and then that many 2-octet ids, here two.
             // Array entries beyond the count are not written.
             MOXNetioLocator l{};
             l.kind = 2;
             l.port = 1;
             l.encapsulationCount = 2;
             l.encapsulations[0] = 1;
             l.encapsulations[1] = 0x0A;
             return MIGRtps_serializeIpv6LocatorWithEncapsulations(nullptr, &l, s, 0, 0, 0,
                                                                   nullptr);
         },
         "000000 02000000 01000000 00000000000000000000000000000000 02000000 0100 0a00",
         "000000 00000002 00000001 00000000000000000000000000000000 00000002 0001 000a"},
    };
    for (const Row &row : rows) {
        for (bool big : {false, true}) {
            Stream s(64, big, 1);
            // Must be set before the write: the buffer is filled with 0xAA, while the tables
            // expect padding octets of 0.
            s->zeroOnAlign = 1;
            ASSERT_EQ(row.write(s.get()), 1) << row.name;
            // The octet before the start offset is not part of the encoding and is left out.
            EXPECT_EQ(s.written(1), hex(big ? row.big : row.little))
                << row.name << (big ? " big" : " little");
        }
    }
}

TEST(RtpsEncoding, WritesRefuseShortStreams) {
    const MIGRtpsGuid g{1, 2, 3, 4};
    // A GUID takes 16 octets, so 15 must fail and an exact fit must pass.
    Stream shortGuid(15);
    EXPECT_EQ(MIGRtpsGuid_serialize(nullptr, &g, shortGuid.get(), 0, 0, 0, nullptr), 0);
    Stream exactGuid(16);
    EXPECT_EQ(MIGRtpsGuid_serialize(nullptr, &g, exactGuid.get(), 0, 0, 0, nullptr), 1);
    const REDASequenceNumber sn{0, 1};
    Stream shortSn(11, false, 1); // 3 of padding then only 7
    EXPECT_EQ(MIGRtps_serializeSequenceNumber(nullptr, &sn, shortSn.get()), 0);
    MOXNetioLocator tooMany{};
    // Five ids would fit the stream, as 24 + 4 + 10 is 38 of 64 octets, so it is the count itself
    // that is refused.
    tooMany.encapsulationCount = 5;
    Stream locator(64);
    EXPECT_EQ(MIGRtps_serializeIpv6LocatorWithEncapsulations(nullptr, &tooMany, locator.get(), 0, 0,
                                                             0, nullptr),
              0);
}

TEST(RtpsEncoding, DurationAndTimeIn) {
    struct Row {
        uint32_t seconds;
        uint32_t fraction;
        MOXNtpTime duration;
        MOXNtpTime time;
    };
    // The same wire seconds are signed for a duration and unsigned for a time: 0xFFFFFFFE gives -2
    // and 4294967294. All ones is invalid for both. Infinite differs: 0x7FFFFFFF with a full
    // fraction for a duration, but 0xFFFFFFFF with fraction 0xFFFFFFFE for a time. Each of these
    // is an ordinary value, or close to one, in the other mapping.
    const Row rows[] = {
        {0x7FFFFFFF, 0xFFFFFFFF, kInfinite, {0x7FFFFFFF, 0xFFFFFFFF}},
        {0xFFFFFFFF, 0xFFFFFFFF, kInvalid, kInvalid},
        {0xFFFFFFFF, 0xFFFFFFFE, {-1, 0xFFFFFFFE}, kInfinite},
        {0xFFFFFFFE, 0, {-2, 0}, {4294967294ll, 0}},
        {0xFFFFFFFF, 5, {-1, 5}, {4294967295ll, 5}},
        {3, 0x80000000u, {3, 0x80000000u}, {3, 0x80000000u}},
    };
    for (const Row &row : rows) {
        for (bool big : {false, true}) {
            Bytes wire(8);
            for (int i = 0; i < 4; ++i) {
                // Big-endian takes the top octet first, with shifts 24, 16, 8, 0; little-endian
                // runs the other way. Seconds of 3 thus give 00 00 00 03 or 03 00 00 00.
                const int shift = big ? 24 - 8 * i : 8 * i;
                wire[i] = static_cast<unsigned char>(row.seconds >> shift);
                wire[4 + i] = static_cast<unsigned char>(row.fraction >> shift);
            }
            Stream d(wire, big);
            MOXNtpTime duration{};
            ASSERT_EQ(MIGRtps_deserializeDuration(&duration, d.get()), 1);
            EXPECT_TRUE(rtpsSame(duration, row.duration))
                << std::hex << row.seconds << "," << row.fraction << " -> " << duration.sec;
            // A second stream on the same octets, since reading the duration has moved the first
            // one to its end.
            Stream t(wire, big);
            MOXNtpTime time{};
            ASSERT_EQ(MIGRtps_deserializeTime(&time, t.get()), 1);
            EXPECT_TRUE(rtpsSame(time, row.time)) << std::hex << row.seconds << "," << row.fraction;
        }
    }
}

TEST(RtpsEncoding, ReadsBackWhatWasWritten) {
    for (bool big : {false, true}) {
        // From offset 3 the two octets end at 5, so the sequence number needs padding up to 8. The
        // reads must skip the same padding, which is why the reading stream starts at 3 as well.
        Stream s(128, big, 3);
        const uint16_t twoOctets = 0xABCD;
        // A negative high word and a low word with its top bit set would show a wrong sign
        // extension.
        const REDASequenceNumber sn{-5, 0xFFFFFFF0u};
        const MIGRtpsGuid guid{0xDEADBEEF, 2, 3, 0x000100C2};
        // The length stays 0 here, yet the key read back has length 16: the reader sets it and
        // does not take it from the writer's field.
        MIGRtpsKeyHash key{};
        for (int i = 0; i < 16; ++i) {
            key.value[i] = static_cast<unsigned char>(i * 3);
        }
        const MIGRtpsStatusInfo status = 0x01020304;
        MOXNetioLocator locator{};
        locator.kind = 0x01000001;
        locator.port = 17;
        locator.encapsulationCount = 1;
        locator.encapsulations[0] = 7;
        locator.address.network_ordered_value[0] = 0xFE;
        ASSERT_EQ(MIGRtps_serialize2Octets(nullptr, &twoOctets, s.get(), 0, 0, 0, nullptr), 1);
        ASSERT_EQ(MIGRtps_serializeSequenceNumber(nullptr, &sn, s.get()), 1);
        ASSERT_EQ(MIGRtpsGuid_serialize(nullptr, &guid, s.get(), 0, 0, 0, nullptr), 1);
        ASSERT_EQ(MIGRtpsGuid_serializeNativeEndianness(nullptr, &guid, s.get()), 1);
        ASSERT_EQ(MIGRtpsKeyHash_serialize(nullptr, &key, s.get()), 1);
        ASSERT_EQ(MIGRtpsStatusInfo_serialize(nullptr, &status, s.get()), 1);
        ASSERT_EQ(MIGRtps_serializeIpv6LocatorWithEncapsulations(nullptr, &locator, s.get(), 0, 0,
                                                                 0, nullptr),
                  1);
        const size_t end = s.offset();

        Stream r(s.bytes, big, 3);
        // Cuts the stream right behind the last field. Without it the rest of the 128 octets would
        // still be readable and the final read could not fail.
        r->bufferLength = static_cast<uint32_t>(end);
        uint16_t twoOctetsIn = 0;
        REDASequenceNumber snIn{};
        MIGRtpsGuid guidIn{};
        MIGRtpsGuid nativeIn{};
        MIGRtpsKeyHash keyIn{};
        MIGRtpsStatusInfo statusIn = 0;
        MOXNetioLocator locatorIn{};
        ASSERT_EQ(MIGRtps_deserialize2Octets(&twoOctetsIn, r.get()), 1);
        ASSERT_EQ(MIGRtps_deserializeSequenceNumber(&snIn, r.get()), 1);
        ASSERT_EQ(MIGRtpsGuid_deserialize(&guidIn, r.get()), 1);
        ASSERT_EQ(MIGRtpsGuid_deserializeNativeEndianness(&nativeIn, r.get()), 1);
        ASSERT_EQ(MIGRtpsKeyHash_deserialize(&keyIn, r.get()), 1);
        ASSERT_EQ(MIGRtpsStatusInfo_deserialize(&statusIn, r.get()), 1);
        ASSERT_EQ(MIGRtps_deserializeIpv6LocatorWithEncapsulations(&locatorIn, r.get()), 1);
        // The reads must use up exactly what the writes produced, padding included.
        EXPECT_EQ(r.offset(), end);
        EXPECT_EQ(twoOctetsIn, twoOctets);
        EXPECT_EQ(snIn.high, sn.high);
        EXPECT_EQ(snIn.low, sn.low);
        EXPECT_EQ(MIGRtpsGuid_compareFunction(&guidIn, &guid), 0);
        EXPECT_EQ(MIGRtpsGuid_compareFunction(&nativeIn, &guid), 0);
        EXPECT_EQ(keyIn.length, 16);
        EXPECT_EQ(std::memcmp(keyIn.value, key.value, 16), 0);
        EXPECT_EQ(statusIn, status);
        EXPECT_EQ(locatorIn.kind, locator.kind);
        EXPECT_EQ(locatorIn.port, locator.port);
        EXPECT_EQ(locatorIn.encapsulationCount, 1u);
        EXPECT_EQ(locatorIn.encapsulations[0], 7);
        EXPECT_EQ(locatorIn.address.network_ordered_value[0], 0xFE);
        // Nothing is left: every further read fails and stays put.
        EXPECT_EQ(MIGRtpsStatusInfo_deserialize(&statusIn, r.get()), 0);
        EXPECT_EQ(r.offset(), end);
    }
}

TEST(RtpsEncoding, MalformedInputsAreRefused) {
    Stream boolean(hex("02"));
    // Starts at a value that is neither 0 nor 1, to show that the read really stores something.
    // The octet 02 is accepted but stored as false, matching the writer.
    int32_t flag = 7;
    ASSERT_EQ(MIGRtps_deserializeMoxBool(&flag, boolean.get()), 1);
    EXPECT_EQ(flag, 0);

    // A locator whose encapsulation count is 5.
    Stream five(hex("01000000 01000000 00000000000000000000000000000000 05000000 "
                    "0100 0100 0100 0100 0100 0000"));
    MOXNetioLocator locator{};
    EXPECT_EQ(MIGRtps_deserializeIpv6LocatorWithEncapsulations(&locator, five.get()), 0);
    // The refused count must not stay behind, or a later loop over the ids could run past the
    // array.
    EXPECT_EQ(locator.encapsulationCount, 0u);

    // A locator cut inside its address names the missing octet.
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    // Kind and port take eight octets, which leaves five for the address. These fill indices 0 to
    // 4, so index 5 is the first one missing and is reported once.
    Stream cut(hex("01000000 01000000 0000000000"));
    EXPECT_EQ(MIGRtps_deserializeIpv6Locator(&locator, cut.get()), 0);
    EXPECT_EQ(log.count("FAILED TO DESERIALIZE | address.network_ordered_value[5]."), 1)
        << log.all();

    Stream shortIpv4(hex("0102"));
    unsigned char address[16];
    EXPECT_EQ(MIGRtps_deserializeIpv4Address(address, shortIpv4.get()), 0);
    Stream ipv4(hex("0701a8c0"));
    // The filler shows that the read clears the first twelve octets itself, besides storing the
    // address in the last four.
    std::memset(address, 0xEE, sizeof(address));
    ASSERT_EQ(MIGRtps_deserializeIpv4Address(address, ipv4.get()), 1);
    EXPECT_EQ(Bytes(address, address + 16), hex("000000000000000000000000 c0a80107"));
}

TEST(RtpsEncoding, MaxSizes) {
    // The argument is the offset where the value starts, and the result includes the padding from
    // there. Two octets need no alignment, so offset 3 adds nothing.
    EXPECT_EQ(MIGRtps_get2OctetsMaxSizeSerialized(3), 2u);
    EXPECT_EQ(MIGRtps_getMoxBoolMaxSizeSerialized(3), 1u);
    // Three octets of padding from offset 1 to 4, then eight for seconds and fraction.
    EXPECT_EQ(MIGRtps_getMoxNtpTimeMaxSizeSerialized(1), 11u);
    EXPECT_EQ(MIGRtps_getSequenceNumberMaxSizeSerialized(4), 8u);
    EXPECT_EQ(MIGRtps_getIpv4AddressMaxSizeSerialized(2), 6u);
    // Three of padding plus 4 + 4 + 16.
    EXPECT_EQ(MIGRtps_getIpv6LocatorMaxSizeSerialized(1), 27u);
    // The bound assumes a full id array: 24 for the locator, 4 for the count and 8 for four ids.
    EXPECT_EQ(MIGRtps_getIpv6LocatorMaxSizeSerializedWithEncapsulations(0), 36u);
    EXPECT_EQ(MIGRtpsHostId_getMaxSizeSerialized(1), 7u);
    // Three of padding plus 16, which is enough for the aligned form as well as for the unaligned
    // one.
    EXPECT_EQ(MIGRtpsGuid_getMaxSizeSerialized(1), 19u);
}

TEST(RtpsGuid, CompareCopyAndBase32) {
    const MIGRtpsGuid a{1, 2, 3, 4};
    // The top bit is set so that a signed comparison would see a negative number and put b before
    // a.
    const MIGRtpsGuid b{1, 2, 3, 0x80000000u};
    EXPECT_EQ(MIGRtpsGuid_compareFunction(&a, &b), -1);
    EXPECT_EQ(MIGRtpsGuid_compareFunction(&b, &a), 1);
    EXPECT_EQ(MIGRtpsGuid_compareFunction(&a, &a), 0);
    MIGRtpsGuid network{};
    MIGRtpsGuid_htoncopy(&network, &a);
    // This is the swapped value as a little-endian host sees it.
    EXPECT_EQ(network.hostId, 0x01000000u);
    MIGRtpsGuid back{};
    MIGRtpsGuid_ntohcopy(&back, &network);
    EXPECT_EQ(MIGRtpsGuid_compareFunction(&back, &a), 0);

    struct Row {
        MIGRtpsGuid guid;
        const char *text;
    };
    // Each 32-bit word becomes seven digits from 0-9 and A-V, the first carrying just the top two
    // bits and so at most 3. That gives 3VVVVVV for all ones, 000000A for 10 and 2000000 for
    // 0x80000000. The fixed width keeps the zeros in front and lets the parser split 28 digits
    // into four words.
    const Row rows[] = {
        {{0, 0, 0, 31}, "000000000000000000000000000V"},
        {{0xFFFFFFFF, 0, 0, 0}, "3VVVVVV000000000000000000000"},
        {{10, 0x12345678, 0x80000000u, 0x000100C2}, "000000A0938LJO20000000002062"},
    };
    for (const Row &row : rows) {
        // One more than the text length, for the terminator.
        char text[MIG_RTPS_GUID_BASE32_LENGTH + 1] = {};
        MIGRtpsGuid_toBase32(&row.guid, text);
        EXPECT_EQ(std::string(text), row.text);
        MIGRtpsGuid parsed{};
        MIGRtpsGuid_fromBase32(&parsed, text);
        EXPECT_EQ(MIGRtpsGuid_compareFunction(&parsed, &row.guid), 0) << text;
    }
}

TEST(RtpsKeyHash, TextAndStoredForm) {
    MIGRtpsKeyHash key{};
    key.length = 16;
    for (int i = 0; i < 16; ++i) {
        key.value[i] = static_cast<unsigned char>(0xA0 + i);
    }
    char text[64];
    // The text needs 4 characters for "(16)", 32 for the digits and 1 for the terminator. So 36 is
    // one short and 37 just fits.
    REDABuffer room{36, text};
    EXPECT_EQ(MIGRtpsKeyHash_toString(&key, &room), nullptr);
    room.length = 37;
    ASSERT_EQ(MIGRtpsKeyHash_toString(&key, &room), text);
    EXPECT_STREQ(text, "(16)a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(room.length, 37);
    key.length = 17; // would read past the value
    // Plenty of room, so that the refusal can come from the key length alone.
    room.length = 64;
    EXPECT_EQ(MIGRtpsKeyHash_toString(&key, &room), nullptr);

    key.length = 16;
    MIGRtpsKeyHash stored{};
    MIGRtpsKeyHash_htoncopy(&stored, &key);
    // The length is stored in network order: 0x00000010 reads as 0x10000000 on a little-endian
    // host.
    EXPECT_EQ(stored.length, 0x10000000);
    MIGRtpsKeyHash back{};
    MIGRtpsKeyHash_ntohcopy(&back, &stored);
    EXPECT_EQ(back.length, 16);
    EXPECT_EQ(std::memcmp(back.value, key.value, 16), 0);
}

TEST(RtpsParameterList, Walk) {
    struct Row {
        const char *name;
        const char *bytes;
        int bigEndian;
        int result;
        int32_t length;
    };
    // A parameter is a 2-octet id, a 2-octet length and a body of that length; the result counts
    // the closing sentinel's 4 octets too. "Two parameters" is 4 + 4, then 4, then 4, so 16. The
    // length 6 is refused although its body is there, as it is no multiple of 4. The id 0x4001 is
    // not mistaken for the sentinel 0x0001.
    const Row rows[] = {
        {"sentinel alone", "0001 0000", 1, 1, 4},
        {"two parameters", "0050 0004 01020304 0070 0000 0001 0000", 1, 1, 16},
        {"little endian", "5000 0400 01020304 0100 0000", 0, 1, 12},
        {"second length 6", "0050 0004 01020304 0070 0006 000000000000 0001 0000", 1, 0, 0},
        {"ends without sentinel", "0050 0004 01020304", 1, 0, 0},
        {"body past the end", "0050 0008 01020304", 1, 0, 0},
        {"half a header", "0050", 1, 0, 0},
        {"must-understand id walked by length", "4001 0004 01020304 0001 0000", 1, 1, 12},
    };
    for (const Row &row : rows) {
        const Bytes bytes = hex(row.bytes);
        const char *cursor = reinterpret_cast<const char *>(bytes.data());
        // No valid result is -1, so a success that forgot to store the length would show.
        int32_t length = -1;
        EXPECT_EQ(MIGRtpsParameterSequence_skip(&cursor, &length, cursor, row.bigEndian,
                                                static_cast<int32_t>(bytes.size())),
                  row.result)
            << row.name;
        // After a failure neither the length nor the cursor is checked, so callers should not rely
        // on them.
        if (row.result == 1) {
            EXPECT_EQ(length, row.length) << row.name;
            EXPECT_EQ(cursor, reinterpret_cast<const char *>(bytes.data()) + row.length);
        }
    }
    // The walk starts at start, after the cursor; the length counts from start.
    const Bytes prefixed = hex("ffffffff 0001 0000");
    const char *cursor = reinterpret_cast<const char *>(prefixed.data());
    int32_t length = 0;
    EXPECT_EQ(MIGRtpsParameterSequence_skip(&cursor, &length, cursor + 4, 1, 8), 1);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(cursor, reinterpret_cast<const char *>(prefixed.data()) + 8);
    // The successful walk moved the cursor to the end, so it is put back first. A start 12 octets
    // in lies beyond the 8 given and must be refused.
    cursor = reinterpret_cast<const char *>(prefixed.data());
    EXPECT_EQ(MIGRtpsParameterSequence_skip(&cursor, &length, cursor + 12, 1, 8), 0);
}

TEST(RtpsSequenceNumber, Distance) {
    struct Row {
        REDASequenceNumber a;
        REDASequenceNumber b;
        int32_t distance;
    };
    // The distance has no sign, so swapped arguments give the same 3, and it stops at 0x7FFFFFFF.
    // A borrow across the words must work: {1, 0} and {0, 0xFFFFFFFF} are 1 apart. {-1,
    // 0xFFFFFFFF} stands for -1 as a whole, so it is 2 away from 1. The widest pair differs by
    // more than a signed 64-bit number holds and must still stop at the limit.
    const Row rows[] = {
        {{0, 5}, {0, 2}, 3},
        {{0, 2}, {0, 5}, 3},
        {{1, 0}, {0, 0}, 0x7FFFFFFF},
        {{1, 0}, {0, 0xFFFFFFFF}, 1},
        {{0, 0x7FFFFFFF}, {0, 0}, 0x7FFFFFFF},
        {{0, 0x80000000u}, {0, 0}, 0x7FFFFFFF},
        {{0x7FFFFFFF, 0xFFFFFFFF}, {static_cast<int32_t>(0x80000000u), 0}, 0x7FFFFFFF},
        {{-1, 0xFFFFFFFF}, {0, 1}, 2},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(MIGRtpsSequenceNumber_getDistance(&row.a, &row.b), row.distance);
    }
}

TEST(RtpsProductVersion, Tests) {
    const MIGRtpsProductVersion invalid{0xFF, 0xFF, 0xFF, 0xFF};
    const MIGRtpsProductVersion zero{0, 0, 0, 0};
    // The last component is 0 on purpose: a zero test that looked at that one alone would take
    // this version for zero.
    const MIGRtpsProductVersion current{7, 3, 1, 0};
    EXPECT_EQ(MIGRtpsProductVersion_isInvalid(&invalid), 1);
    EXPECT_EQ(MIGRtpsProductVersion_isInvalid(&current), 0);
    EXPECT_EQ(MIGRtpsProductVersion_isZero(&zero), 1);
    EXPECT_EQ(MIGRtpsProductVersion_isZero(&current), 0);
}

} // namespace
