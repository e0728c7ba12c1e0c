// The capture file format: stripping user data, frame items, loss frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netio_cap/netio_cap_formatter.h"
#include "pavo/bytes.hpp"
#include "support/bytes.h"
#include "support/logCapture.h"

namespace {

using pavo::test::Bytes;

// A submessage: id, flags, then the body; octetsToNextHeader in the E order.
Bytes submessage(unsigned char id, bool little, size_t bodyLength, unsigned char writerKind = 0x02,
                 unsigned char fill = 0xAB) {
    Bytes b(4 + bodyLength, fill);
    b[0] = id;
    b[1] = static_cast<unsigned char>(little ? 0x05 : 0x04);
    pavo::store<uint16_t>(b.data() + 2, static_cast<uint16_t>(bodyLength),
                          little ? pavo::ByteOrder::Little : pavo::ByteOrder::Big);
    if (bodyLength >= 12) {
        b[15] = writerKind; // writerId's entity kind
    }
    for (size_t i = 16; i < 24 && i < b.size(); ++i) {
        b[i] = static_cast<unsigned char>(i); // the writer sequence number
    }
    return b;
}

Bytes rtpsHeader() {
    Bytes h = {'R', 'T', 'P', 'S', 2, 5, 1, 2};
    h.resize(20, 0x11);
    return h;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct Stripped {
    int ok;
    Bytes out;
};

// Strips the bytes split into two buffers at split.
Stripped strip(const Bytes &in, uint32_t mask, size_t split = 0, int32_t room = 0xFFFF) {
    Bytes copy = in;
    split = split == 0 || split > copy.size() ? copy.size() : split;
    REDABuffer buffers[2] = {
        {static_cast<int32_t>(split), reinterpret_cast<char *>(copy.data())},
        {static_cast<int32_t>(copy.size() - split), reinterpret_cast<char *>(copy.data() + split)}};
    const MOXNetioCapBufferList list{2, buffers};
    Bytes out(static_cast<size_t>(room) + 64, 0xEE);
    int32_t copied = -1;
    const int ok = MOXNetioCapFormatterTransformations_stripUserDataAndCopy(out.data(), &copied,
                                                                            room, mask, &list);
    out.resize(ok != 0 ? static_cast<size_t>(copied) : 0);
    return {ok, out};
}

TEST(PcapFormatterStrip, KeepsBuiltinAndSmallSubmessagesAndStubsUserData) {
    struct Case {
        const char *name;
        Bytes sub;
        uint32_t mask;
        size_t expectedLength; // 0: copied unchanged
    };
    const Case cases[] = {
        {"built-in writer DATA, big endian", submessage(0x15, false, 60, 0xC2), 1, 0},
        {"built-in writer DATA, little endian", submessage(0x15, true, 60, 0xC2), 1, 0},
        {"vendor writer DATA_FRAG", submessage(0x16, true, 60, 0x42), 1, 0},
        {"user DATA", submessage(0x15, true, 60), 1, 28},
        {"user DATA_FRAG big endian", submessage(0x16, false, 60), 1, 28},
        {"DATA of 28 bytes", submessage(0x15, true, 24), 1, 0},
        {"DATA without the mask", submessage(0x15, true, 60), 2, 0},
        {"DATA_BATCH", submessage(0x18, true, 80), 1, 56},
        {"DATA_BATCH of 56 bytes", submessage(0x18, true, 52), 1, 0},
        {"SEC_BODY", submessage(0x30, true, 40), 2, 8},
        {"SEC_BODY of 8 bytes", submessage(0x30, true, 4), 2, 0},
        {"SEC_BODY under the data mask only", submessage(0x30, true, 40), 1, 0},
        {"HEARTBEAT", submessage(0x07, true, 28), 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes message = join({rtpsHeader(), c.sub});
        const Stripped s = strip(message, c.mask, 25);
        ASSERT_EQ(s.ok, 1);
        if (c.expectedLength == 0) {
            EXPECT_EQ(s.out, message);
            continue;
        }
        ASSERT_EQ(s.out.size(), 20 + c.expectedLength);
        EXPECT_TRUE(std::equal(s.out.begin(), s.out.begin() + 20, message.begin()));
        const unsigned char *stub = s.out.data() + 20;
        const bool little = (c.sub[1] & 1) != 0;
        const auto order = little ? pavo::ByteOrder::Little : pavo::ByteOrder::Big;
        EXPECT_EQ(stub[0], c.sub[0]);
        EXPECT_EQ(pavo::load<uint16_t>(stub + 2, order), c.expectedLength - 4);
        if (c.sub[0] == 0x15 || c.sub[0] == 0x16) {
            EXPECT_EQ(stub[1], little ? 0x05 : 0x04);
            EXPECT_EQ(pavo::load<uint16_t>(stub + 6, order), 12);
            // readerId, writerId and the whole sequence number survive.
            EXPECT_EQ(0, std::memcmp(stub + 8, c.sub.data() + 8, 16));
            EXPECT_EQ(Bytes(stub + 24, stub + 28), Bytes(4, 0));
        } else if (c.sub[0] == 0x18) {
            EXPECT_EQ(stub[1], 0x01);
            EXPECT_EQ(pavo::load<uint16_t>(stub + 6, order), 32);
            EXPECT_EQ(0, std::memcmp(stub + 8, c.sub.data() + 8, 16));
            EXPECT_EQ(Bytes(stub + 24, stub + 56), Bytes(32, 0));
        } else {
            EXPECT_EQ(stub[1], c.sub[1]);
            EXPECT_EQ(Bytes(stub + 4, stub + 8), Bytes(4, 0));
        }
    }
}

TEST(PcapFormatterStrip, WalksBareSubmessagesAndALastSubmessageWithoutLength) {
    // Bare submessages (no RTPS header) are walked from the first byte.
    const Bytes bare = join({submessage(0x15, true, 60), submessage(0x07, true, 28)});
    const Stripped s = strip(bare, 1, 7);
    ASSERT_EQ(s.ok, 1);
    ASSERT_EQ(s.out.size(), 28u + 32u);
    EXPECT_TRUE(std::equal(s.out.begin() + 28, s.out.end(), bare.begin() + 64));

    // octetsToNextHeader 0 reaches the end of the message.
    Bytes last = submessage(0x15, true, 60);
    last[2] = last[3] = 0;
    const Stripped t = strip(join({rtpsHeader(), submessage(0x07, true, 28), last}), 1);
    ASSERT_EQ(t.ok, 1);
    EXPECT_EQ(t.out.size(), 20u + 32u + 28u);
}

TEST(PcapFormatterStrip, RefusesMalformedSubmessagesAndShortCopies) {
    pavo::test::LogCapture log(MOXNetioCapLog_setBitmaps);
    Bytes zeroId = join({rtpsHeader(), submessage(0x00, true, 8)});
    EXPECT_EQ(strip(zeroId, 1).ok, 0);
    EXPECT_TRUE(log.contains("Malformed RTPS message: submessage id cannot be 0x0"));
    EXPECT_TRUE(log.contains("!stripping data and copying submessage"));
    Bytes truncated = join({rtpsHeader(), Bytes{0x15, 0x01}});
    EXPECT_EQ(strip(truncated, 1).ok, 0);
    EXPECT_TRUE(log.contains("submessage header not including id, flags, length"));

    // A message longer than the room is not silently cut when copied whole.
    EXPECT_EQ(strip(join({rtpsHeader(), submessage(0x07, true, 100)}), 0, 0, 64).ok, 0);

    char buffer[4] = {1, 2, 3, 4};
    REDABuffer one{4, buffer};
    const MOXNetioCapBufferList list{1, &one};
    char out[8] = {};
    EXPECT_EQ(MOXNetioCapFormatterTransformations_copyFromGatherBuffer(out, &list, 1, 3), 1);
    EXPECT_EQ(0, std::memcmp(out, buffer + 1, 3));
    EXPECT_EQ(MOXNetioCapFormatterTransformations_copyFromGatherBuffer(out, &list, 2, 3), 0);
    EXPECT_EQ(MOXNetioCapFormatterTransformations_copyFromGatherBuffer(out, &list, 4, 1), 0);
    EXPECT_EQ(MOXNetioCapFormatterTransformations_copyFromGatherBuffer(nullptr, &list, 0, 1), 0);
}

// A queue message with room for a frame of the given lists.
struct FrameBuffer {
    std::vector<uint32_t> storage;
    MOXNetioCapQueuedFrame *frame;
    explicit FrameBuffer(int32_t estimate)
        : storage(static_cast<size_t>(estimate) / 4 + 8),
          frame(reinterpret_cast<MOXNetioCapQueuedFrame *>(storage.data())) {}
    const unsigned char *record() const {
        return reinterpret_cast<const unsigned char *>(frame) + sizeof(MOXNetioCapQueuedFrame);
    }
};

struct Item {
    uint16_t type;
    Bytes value;
};

std::vector<Item> itemsOf(const unsigned char *packet, size_t length) {
    std::vector<Item> items;
    pavo::ByteReader r(packet + 17, length - 17);
    while (r.remaining() >= 4) {
        const uint16_t type = r.readU16BE();
        const uint16_t n = r.readU16BE();
        const pavo::ByteView v = r.bytes(n);
        items.push_back({type, Bytes(v.begin(), v.end())});
    }
    EXPECT_TRUE(r.ok());
    return items;
}

MOXNetioCapTransportContext contextOf(int32_t classId, int32_t reserved) {
    MOXNetioCapTransportContext c{};
    c.source_address.network_ordered_value[15] = 7;
    c.destination_address.network_ordered_value[15] = 9;
    c.source_port = 7400;
    c.destination_port = 7411;
    c.reserved = reserved;
    c.transport_classid = classId;
    return c;
}

TEST(PcapFormatterFrame, ItemsInOrderWithAbsentDecodedListsAndAnEmptyFifthWord) {
    Bytes message = join({rtpsHeader(), submessage(0x07, true, 28)});
    REDABuffer b{static_cast<int32_t>(message.size()), reinterpret_cast<char *>(message.data())};
    const MOXNetioCapBufferList list{1, &b};
    const uint32_t prefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};
    for (int32_t reserved : {0, 0x55}) {
        SCOPED_TRACE(reserved);
        FrameBuffer fb(MOXNetioCapPcapFormatter_getRtpsFrameSize(&list, nullptr, nullptr));
        const uint64_t sequence = 0x1122334455667788ull;
        std::memcpy(fb.frame->frameSequence, &sequence, 8);
        const MOXNtpTime time{12, 0x80000000u};
        const MOXNetioCapTransportContext context = contextOf(1, reserved);
        ASSERT_EQ(MOXNetioCapPcapFormatter_getRtpsFrame(fb.frame, &list, nullptr, nullptr, &time,
                                                        &context, prefix, 0,
                                                        MOX_NETIO_CAP_DIRECTION_IN),
                  1);
        const size_t packetLength = (reserved != 0 ? 134u : 130u) + message.size();
        ASSERT_EQ(fb.frame->length, static_cast<int32_t>(16 + packetLength));
        pavo::ByteReader header(fb.record(), 16);
        EXPECT_EQ(header.readU32BE(), 12u);
        EXPECT_EQ(header.readU32BE(), 500000u);
        EXPECT_EQ(header.readU32BE(), packetLength);
        EXPECT_EQ(header.readU32BE(), packetLength);
        const unsigned char *packet = fb.record() + 16;
        EXPECT_EQ(0, std::memcmp(packet, "\x00\x0C\x00\x06rtpsvt\x00\x00\x00\x00\x01\x00\x01", 17));
        const std::vector<Item> items = itemsOf(packet, packetLength);
        ASSERT_EQ(items.size(), 12u);
        const uint16_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC0, 0, 0};
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].type, types[i]) << i;
        }
        EXPECT_EQ(items[0].value, (Bytes{0, 0, 0, 1}));
        EXPECT_EQ(items[1].value, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        EXPECT_EQ(items[2].value, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
        EXPECT_EQ(items[3].value[15], 7);
        EXPECT_EQ(items[4].value, (Bytes{0, 0, 0x1C, 0xE8}));
        EXPECT_EQ(items[6].value.size(), reserved != 0 ? 4u : 0u);
        EXPECT_EQ(items[7].value, (Bytes{0, 0, 0x1C, 0xF3}));
        EXPECT_EQ(items[8].value, Bytes{1});
        EXPECT_EQ(items[9].value, message);
        EXPECT_TRUE(items[10].value.empty());
    }
}

TEST(PcapFormatterFrame, RecordOfTheLargestSizeIsAcceptedAndOneMoreRefused) {
    pavo::test::LogCapture log(MOXNetioCapLog_setBitmaps);
    Bytes big(0xFFFF, 0x01);
    Bytes bigger(0x10000, 0x01);
    const MOXNetioCapTransportContext context = contextOf(1, 1);
    const uint32_t prefix[3] = {};
    const MOXNtpTime time{1, 0};
    for (Bytes *last : {&big, &bigger}) {
        REDABuffer a{0xFFFF, reinterpret_cast<char *>(big.data())};
        REDABuffer c{static_cast<int32_t>(last->size()), reinterpret_cast<char *>(last->data())};
        const MOXNetioCapBufferList one{1, &a};
        const MOXNetioCapBufferList three{1, &c};
        FrameBuffer fb(MOXNetioCapPcapFormatter_getRtpsFrameSize(&one, &one, &three));
        const int ok = MOXNetioCapPcapFormatter_getRtpsFrame(fb.frame, &one, &one, &three, &time,
                                                             &context, prefix, 0, 1);
        if (last == &big) {
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(fb.frame->length, MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(fb.frame->length, -1);
        }
    }
    EXPECT_TRUE(log.contains("!get pcap payload"));
}

TEST(PcapFormatterFile, LossFramesCoverTheGapsBetweenWrittenFrames) {
    pavo::test::LogCapture log(MOXNetioCapLog_setBitmaps);
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    uint64_t expected = 0;
    for (uint64_t sequence : {0ull, 1ull, 5ull}) {
        ASSERT_EQ(MOXNetioCapPcapFormatter_writeLossInfoFrame(&expected, sequence, file), 1);
        EXPECT_EQ(expected, sequence + 1);
    }
    EXPECT_EQ(log.count("!3 buffers were lost"), 1) << log.all("\n");
    ASSERT_EQ(ftell(file), MOX_NETIO_CAP_PCAP_LOSS_FRAME_SIZE);
    rewind(file);
    unsigned char frame[MOX_NETIO_CAP_PCAP_LOSS_FRAME_SIZE];
    ASSERT_EQ(fread(frame, 1, sizeof frame, file), sizeof frame);
    fclose(file);
    pavo::ByteReader r(frame, sizeof frame);
    EXPECT_EQ(r.readU64BE(), 0u);
    EXPECT_EQ(r.readU32BE(), 37u);
    EXPECT_EQ(r.readU32BE(), 37u);
    r.skip(15);
    EXPECT_EQ(r.readU16BE(), 2); // loss information
    EXPECT_EQ(r.readU16BE(), 1);
    EXPECT_EQ(r.readU16BE(), 16);
    EXPECT_EQ(r.readU64BE(), 2u);
    EXPECT_EQ(r.readU64BE(), 4u);
    EXPECT_TRUE(r.ok());
}

} // namespace
