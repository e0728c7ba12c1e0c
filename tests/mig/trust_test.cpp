// Secure submessage framing: what the writers put in a buffer, what the
// readers take out, finding a submessage and the INFO_SRC of protected messages.
#include <gtest/gtest.h>

#include "interpreterSupport.h"
#include "mig/mig_rtpsTrust.h"

using namespace migtest;

namespace {

// Nothing is copied: the result points into b, so b must outlive it and must not be resized
// meanwhile. The const_cast is needed because the buffer type holds a plain char pointer.
REDABuffer view(const Bytes &b) {
    return REDABuffer{static_cast<int32_t>(b.size()),
                      const_cast<char *>(reinterpret_cast<const char *>(b.data()))};
}

TEST(RtpsTrust, WritesFraming) {
    Bytes storage(128, 0xEE);
    // The length is what has been written so far. Each writer appends behind it and raises it, so
    // the calls below depend on their order.
    REDABuffer out{0, reinterpret_cast<char *>(storage.data())};
    REDABuffer part{};
    const unsigned char key[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    // The fixed part is 12 octets: a 4-octet header, the low three octets of 0x00ABCDEF followed
    // by 0x42, and the key. The 13 octets asked for round up to 16, giving 28 in all. The header's
    // length field leaves out the header itself, so it holds 24, or 0x18. The flags 0x10 gain the
    // little-endian bit and become 0x11.
    ASSERT_EQ(
        MIGRtpsTrustSubmessage_serializePrefix(&out, &part, 0x10, 0x00ABCDEF, 0x42, key, 13, 0), 1);
    EXPECT_EQ(out.length, 28);
    EXPECT_EQ(part.length, 16);
    // The part marks the space reserved behind the fixed fields, for the caller to fill in.
    EXPECT_EQ(part.pointer, reinterpret_cast<char *>(storage.data()) + 12);
    EXPECT_EQ(Bytes(storage.begin(), storage.begin() + 12), hex("31 11 1800 ABCDEF42 A1A2A3A4"));
    // Only the header is written, with a length of 0 and an empty part.
    ASSERT_EQ(MIGRtpsTrustSubmessage_serializeBody(&out, &part, 0), 1);
    EXPECT_EQ(out.length, 32);
    EXPECT_EQ(part.length, 0);
    EXPECT_EQ(Bytes(storage.begin() + 28, storage.begin() + 32), hex("30 01 0000"));
    // Five octets round up to 8, and 32 + 4 + 8 gives 44. The last argument 1 selects the id 0x34.
    ASSERT_EQ(MIGRtpsTrustSubmessage_serializePostfix(&out, &part, 5, 1), 1);
    EXPECT_EQ(out.length, 44);
    EXPECT_EQ(part.length, 8);
    EXPECT_EQ(Bytes(storage.begin() + 32, storage.begin() + 36), hex("34 01 0800"));
    // A null part is accepted when the caller has no use for the space. The new prefix starts at
    // 44, right behind the postfix.
    ASSERT_EQ(MIGRtpsTrustSubmessage_serializePrefix(&out, nullptr, 0, 1, 2, key, 0, 1), 1);
    EXPECT_EQ(storage[44], MIG_RTPS_SRTPS_PREFIX);
}

TEST(RtpsTrust, ReadsFraming) {
    const Bytes prefix = hex("31 01 0c00 00000101 a1a2a3a4 01020304");
    unsigned char kindAndKey[8] = {};
    unsigned char flags = 0;
    REDABuffer part{};
    REDABuffer in = view(prefix);
    // The result counts all octets used, header included: 4 + 12. Eight of the 12 are kind and
    // key, which leaves 4 for the part.
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializePrefix(kindAndKey, &flags, &part, &in, 0), 16);
    EXPECT_EQ(Bytes(kindAndKey, kindAndKey + 8), hex("00000101 a1a2a3a4"));
    EXPECT_EQ(part.length, 4);
    EXPECT_EQ(part.pointer, in.pointer + 12);
    // The same octets fail with the last argument 1, because that asks for the other prefix id.
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializePrefix(nullptr, nullptr, nullptr, &in, 1), 0);

    struct Row {
        const char *name;
        Bytes bytes;
        int result;
    };
    // A prefix needs at least 8 octets after its header, so 6 is refused. A length of 8 reaches
    // exactly the buffer's end and passes, 12 runs over it. Flags of 00 mean that the length is
    // read as big-endian.
    const Row prefixes[] = {
        {"octetsToNextHeader 6", hex("31 01 0600 000000000000"), 0},
        {"exactly the buffer", hex("31 01 0800 0000000000000000"), 12},
        {"past the buffer", hex("31 01 0c00 0000000000000000"), 0},
        {"big-endian length", hex("31 00 0008 0000000000000000"), 12},
        {"three octets", hex("31 01 08"), 0},
        {"another id", hex("30 01 0800 0000000000000000"), 0},
    };
    for (const Row &row : prefixes) {
        REDABuffer b = view(row.bytes);
        // All outputs may be null when just the check and the size are wanted.
        EXPECT_EQ(MIGRtpsTrustSubmessage_deserializePrefix(nullptr, nullptr, nullptr, &b, 0),
                  row.result)
            << row.name;
    }

    // A submessage left in the clear is the content as a whole.
    const Bytes data = Message().data(kReader, kWriter).bytes();
    // Drops the 20-octet RTPS header, so the view begins at the first submessage.
    const Bytes dataSub(data.begin() + 20, data.end());
    REDABuffer content{};
    REDABuffer b = view(dataSub);
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializeBody(&content, &b),
              static_cast<int>(dataSub.size()));
    // The content keeps its own submessage header here, whereas for the secure body below it
    // begins 4 octets in, behind the header.
    EXPECT_EQ(content.pointer, b.pointer);
    EXPECT_EQ(content.length, static_cast<int32_t>(dataSub.size()));
    const Bytes body = hex("30 01 0400 01020304");
    b = view(body);
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializeBody(&content, &b), 8);
    EXPECT_EQ(content.pointer, b.pointer + 4);
    const Bytes postfix = hex("32 01 0400 01020304");
    b = view(postfix);
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializePostfix(&content, &b, 0), 8);
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializePostfix(&content, &b, 1), 0);
    // The header promises 8 octets but 4 follow.
    const Bytes cut = hex("32 01 0800 01020304");
    b = view(cut);
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializePostfix(&content, &b, 0), 0);

    uint32_t id = 0;
    uint16_t toNext = 0;
    b = view(postfix);
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializeSubMsgHeader(&id, &flags, &toNext, &b), 4);
    EXPECT_EQ(id, 0x32u);
    EXPECT_EQ(toNext, 4);
    // One octet less than a submessage header takes.
    b.length = 3;
    EXPECT_EQ(MIGRtpsTrustSubmessage_deserializeSubMsgHeader(&id, &flags, &toNext, &b), 0);
}

TEST(RtpsTrust, SkipsToSubmessage) {
    const Bytes m = Message().infoDst(kLocal).data(kReader, kWriter).bytes();
    const Bytes subs(m.begin() + 20, m.end());
    REDABuffer found{};
    REDABuffer in = view(subs);
    // The result is the number of octets passed over: the INFO_DST in front takes 4 + 12. What is
    // found runs on to the end of the input.
    EXPECT_EQ(MIGRtpsTrustSubmessage_skipToSubmessage(&found, &in, MIG_RTPS_DATA), 16);
    EXPECT_EQ(found.pointer, in.pointer + 16);
    EXPECT_EQ(found.length, static_cast<int32_t>(subs.size()) - 16);
    // An id that does not occur is no error: the whole size comes back with a null result. A
    // return of 0 is kept for malformed input, so callers must test the pointer as well.
    EXPECT_EQ(MIGRtpsTrustSubmessage_skipToSubmessage(&found, &in, MIG_RTPS_SEC_BODY),
              static_cast<int>(subs.size()));
    EXPECT_EQ(found.pointer, nullptr);
    EXPECT_EQ(found.length, 0);

    pavo::test::LogCapture log(MIGLog_setBitmaps);
    // A length of 2 would put the next header at offset 6. The walk stops there with a log line
    // instead of going on to it.
    const Bytes odd = hex("01 01 0200 0000 15010000");
    in = view(odd);
    EXPECT_EQ(MIGRtpsTrustSubmessage_skipToSubmessage(&found, &in, MIG_RTPS_DATA), 0);
    EXPECT_TRUE(log.contains("The submessage length is not aligned to 4 bytes.")) << log.all();
    const Bytes tooLong = hex("0e 01 1000 00000000");
    in = view(tooLong);
    EXPECT_EQ(MIGRtpsTrustSubmessage_skipToSubmessage(&found, &in, MIG_RTPS_DATA), 0);
}

TEST(RtpsTrust, InfoSrcOfProtectedMessages) {
    const Bytes m = Message(kRemote, 0x0205, 0x010A).bytes();
    // The filler shows which octets the writer leaves alone: the four behind the header stay 0x77,
    // so the caller decides what they hold.
    Bytes out(24, 0x77);
    REDABuffer message = view(m);
    ASSERT_EQ(MIGRtpsTrustSubmessage_serializeInfoSrcFromRtpsBuffer(out.data(), &message), 24);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), hex("0c 01 1400 77777777"));
    // The 16 octets behind the message's first four are taken over unchanged. With 8 octets in
    // front they make 24, and the length field holds 20, or 0x14.
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(m.begin() + 4, m.end()));
    REDABuffer infoSrc = view(out);
    EXPECT_EQ(MIGRtpsTrustSubmessage_validateInfoSrc(&infoSrc, &message), 1);
    // One changed bit in the last octet is enough for the comparison to fail.
    out[23] ^= 1;
    EXPECT_EQ(MIGRtpsTrustSubmessage_validateInfoSrc(&infoSrc, &message), 0);
    infoSrc.length = 23;
    EXPECT_EQ(MIGRtpsTrustSubmessage_validateInfoSrc(&infoSrc, &message), 0);
    // One octet short of a full RTPS header, so there is not enough to copy from.
    message.length = 19;
    EXPECT_EQ(MIGRtpsTrustSubmessage_serializeInfoSrcFromRtpsBuffer(out.data(), &message), 0);
}

} // namespace
