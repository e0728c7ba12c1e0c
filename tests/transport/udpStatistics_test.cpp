// Classification of RTPS messages into the UDP statistics, own-message
// recognition, and the copy of the statistics record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "LogCapture.h"
#include "support/bytes.h"
#include "transport/transport_udp.h"

namespace {

using pavo::test::Bytes;

constexpr uint32_t kPrefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};

Bytes header(const uint32_t prefix[3] = kPrefix) {
    Bytes b = {'R', 'T', 'P', 'S', 2, 5, 1, 1};
    for (int i = 0; i < 3; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            b.push_back(static_cast<unsigned char>(prefix[i] >> shift));
        }
    }
    return b;
}

void putBe32(Bytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<unsigned char>(v >> shift));
    }
}

// A submessage with the given body; little-endian length unless bigEndian.
Bytes submessage(unsigned char id, const Bytes &body, bool bigEndian = false,
                 int lengthOverride = -1) {
    const unsigned length = lengthOverride >= 0 ? static_cast<unsigned>(lengthOverride)
                                                : static_cast<unsigned>(body.size());
    Bytes b = {id, static_cast<unsigned char>(bigEndian ? 0x00 : 0x01)};
    if (bigEndian) {
        b.push_back(static_cast<unsigned char>(length >> 8));
        b.push_back(static_cast<unsigned char>(length));
    } else {
        b.push_back(static_cast<unsigned char>(length));
        b.push_back(static_cast<unsigned char>(length >> 8));
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// DATA body: extra flags, octets to inline QoS, reader, writer, sequence
// number, then a serialized payload of payloadSize bytes whose kind word (at
// submessage offset 64) is kind.
Bytes dataBody(uint32_t writer, size_t payloadSize = 8, uint32_t kind = 0) {
    Bytes b = {0, 0, 0, 16};
    putBe32(b, 0x00000000); // reader
    putBe32(b, writer);
    putBe32(b, 0);
    putBe32(b, 1);
    Bytes payload(payloadSize, 0);
    // Submessage offset 64 is body offset 60, payload offset 40.
    if (payloadSize >= 44) {
        payload[40] = static_cast<unsigned char>(kind >> 24);
        payload[41] = static_cast<unsigned char>(kind >> 16);
        payload[42] = static_cast<unsigned char>(kind >> 8);
        payload[43] = static_cast<unsigned char>(kind);
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

class Classify : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&stats_, 0, sizeof(stats_));
        property_ = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        property_.gather_detailed_statistics = 1;
    }
    // Classifies the message given as a list of gather buffers.
    int run(std::vector<Bytes> &buffers, int32_t port, int direction, uint64_t count = 1) {
        std::vector<REDABuffer> list;
        uint64_t bytes = 0;
        for (Bytes &b : buffers) {
            list.push_back({static_cast<int32_t>(b.size()), reinterpret_cast<char *>(b.data())});
            bytes += b.size();
        }
        int own = 0;
        PAVO_Transport_UDP_parseMessageI(&stats_, &own, list.data(),
                                         static_cast<int32_t>(list.size()), &property_, bytes,
                                         count, port, direction);
        return own;
    }
    int receive(Bytes message, int32_t port) {
        std::vector<Bytes> one = {std::move(message)};
        return run(one, port, PAVO_TRANSPORT_UDP_DIRECTION_RECEIVE);
    }
    PAVO_Transport_UDP_Statistics stats_;
    PAVO_Transport_UDP_Property property_;
};

TEST_F(Classify, UnrecognisedMessagesCountAsOtherMetatrafficOnlyOnEvenPorts) {
    Bytes message(100, 0x42);
    receive(message, 7411);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 0u);
    receive(message, 7410);
    EXPECT_EQ(stats_.other_metatraffic.bytes_received, 100u);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 1u);
    const Bytes rtps = concat({header(), submessage(0x15, dataBody(0x00000102))});
    receive(rtps, 7410);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 2u);
    // The plain user and metatraffic groups belong to send and receive.
    EXPECT_EQ(stats_.metatraffic.messages_received, 0u);
    EXPECT_EQ(stats_.user_traffic.messages_received, 0u);
}

TEST_F(Classify, BuiltinWritersDecideTheirGroups) {
    struct Row {
        uint32_t writer;
        PAVO_Transport_UDP_TrafficCounters PAVO_Transport_UDP_Statistics::*group;
    };
    const Row rows[] = {
        {0x000100C2, &PAVO_Transport_UDP_Statistics::participant_announcements},
        {0x00010082, &PAVO_Transport_UDP_Statistics::participant_announcements},
        {0x000003C2, &PAVO_Transport_UDP_Statistics::endpoint_discovery},
        {0x000004C2, &PAVO_Transport_UDP_Statistics::endpoint_discovery},
        {0x000003C7, &PAVO_Transport_UDP_Statistics::endpoint_discovery},
        {0x000004C7, &PAVO_Transport_UDP_Statistics::endpoint_discovery},
        {0x00010182, &PAVO_Transport_UDP_Statistics::participant_secondary},
        {0xFF010182, &PAVO_Transport_UDP_Statistics::participant_secondary},
        {0xFF0200C2, &PAVO_Transport_UDP_Statistics::participant_message_kind1},
    };
    for (const Row &r : rows) {
        SetUp();
        const Bytes m = concat({header(), submessage(0x15, dataBody(r.writer))});
        receive(m, 7400);
        EXPECT_EQ((stats_.*r.group).messages_received, 1u) << std::hex << r.writer;
        EXPECT_EQ((stats_.*r.group).bytes_received, m.size());
        EXPECT_EQ(stats_.other_metatraffic.messages_received, 0u);
    }
}

TEST_F(Classify, SendCountsTheDatagramsOfAMulticastSend) {
    std::vector<Bytes> m = {concat({header(), submessage(0x15, dataBody(0x000003C2))})};
    run(m, 7400, PAVO_TRANSPORT_UDP_DIRECTION_SEND, 3);
    EXPECT_EQ(stats_.endpoint_discovery.messages_sent, 3u);
    EXPECT_EQ(stats_.endpoint_discovery.bytes_sent, m[0].size());
    EXPECT_EQ(stats_.endpoint_discovery.messages_received, 0u);
}

TEST_F(Classify, ParticipantMessageKindsFromTheInlinePayload) {
    receive(concat({header(), submessage(0x15, dataBody(0x000200C2, 48, 1))}), 7400);
    EXPECT_EQ(stats_.participant_message_kind1.messages_received, 1u);
    receive(concat({header(), submessage(0x15, dataBody(0x000200C2, 48, 2))}), 7400);
    EXPECT_EQ(stats_.participant_message_kind2.messages_received, 1u);
    // Another kind goes on with the walk and ends unrecognised.
    receive(concat({header(), submessage(0x15, dataBody(0x000200C2, 48, 7))}), 7400);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 1u);
    // Too short to hold the kind on receive: the walk ends.
    receive(concat({header(), submessage(0x15, dataBody(0x000200C2, 8))}), 7400);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 2u);
}

TEST_F(Classify, ParticipantMessageKindOnSendFromTheBufferTwoPlacesFurther) {
    Bytes payload(24, 0);
    payload[19] = 2; // kind word at offset 16
    // Header, DATA up to its sequence number, inline part, serialized payload.
    std::vector<Bytes> m = {header(), submessage(0x15, dataBody(0x000200C2, 0), false, 48),
                            Bytes(4, 0), payload};
    run(m, 7400, PAVO_TRANSPORT_UDP_DIRECTION_SEND, 2);
    EXPECT_EQ(stats_.participant_message_kind2.messages_sent, 1u);
    EXPECT_EQ(stats_.participant_message_kind2.bytes_sent, 20u + 24u + 4u + 24u);

    SetUp();
    m[3].resize(12);
    LogCapture log;
    run(m, 7400, PAVO_TRANSPORT_UDP_DIRECTION_SEND);
    EXPECT_TRUE(log.contains("UDP message. not enough space in buffer.")) << log.all("|");
    EXPECT_EQ(stats_.other_metatraffic.messages_sent, 1u);
}

TEST_F(Classify, WalkSkipsSubmessagesAndStopsWhereTheMessageEnds) {
    const Bytes infoTs = submessage(0x09, Bytes(8, 0));
    const Bytes pad0 = submessage(0x01, {});
    const Bytes announce = submessage(0x15, dataBody(0x000100C2));
    receive(concat({header(), infoTs, pad0, submessage(0x15, dataBody(0x1234), true), announce}),
            7400);
    EXPECT_EQ(stats_.participant_announcements.messages_received, 1u);

    // A length-0 submessage other than PAD and INFO_TS is the last one.
    SetUp();
    receive(concat({header(), submessage(0x07, {}), announce}), 7400);
    EXPECT_EQ(stats_.participant_announcements.messages_received, 0u);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 1u);

    // A length that is not a multiple of 4 ends the walk at once.
    SetUp();
    receive(concat({header(), submessage(0x0E, Bytes(6, 0)), announce}), 7400);
    EXPECT_EQ(stats_.participant_announcements.messages_received, 0u);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 1u);

    // A length running past the end reads nothing beyond it.
    SetUp();
    receive(concat({header(), submessage(0x15, dataBody(0x000100C2), false, 0x7FFC)}), 7400);
    EXPECT_EQ(stats_.participant_announcements.messages_received, 1u);
    SetUp();
    Bytes cut = concat({header(), submessage(0x15, dataBody(0x000100C2))});
    cut.resize(20 + 4 + 10); // writer id cut off
    receive(cut, 7400);
    EXPECT_EQ(stats_.participant_announcements.messages_received, 0u);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 1u);
}

TEST_F(Classify, WalkFollowsTheGatherList) {
    const Bytes announce = submessage(0x15, dataBody(0x000100C2));
    // The header alone in the first buffer, the submessages in the next.
    std::vector<Bytes> split = {header(), announce};
    run(split, 7400, PAVO_TRANSPORT_UDP_DIRECTION_SEND);
    EXPECT_EQ(stats_.participant_announcements.messages_sent, 1u);

    // A submessage whose body continues in the following buffers.
    SetUp();
    const Bytes skipped = submessage(0x07, Bytes(40, 0));
    std::vector<Bytes> spanning = {concat({header(), Bytes(skipped.begin(), skipped.begin() + 10)}),
                                   Bytes(skipped.begin() + 10, skipped.begin() + 30),
                                   concat({Bytes(skipped.begin() + 30, skipped.end()), announce})};
    run(spanning, 7400, PAVO_TRANSPORT_UDP_DIRECTION_SEND);
    EXPECT_EQ(stats_.participant_announcements.messages_sent, 1u);

    // Running past the last buffer ends the walk.
    SetUp();
    std::vector<Bytes> past = {concat({header(), Bytes(skipped.begin(), skipped.begin() + 10)})};
    run(past, 7400, PAVO_TRANSPORT_UDP_DIRECTION_SEND);
    EXPECT_EQ(stats_.other_metatraffic.messages_sent, 1u);

    // A header-only message, and malformed gather entries, count as other.
    SetUp();
    std::vector<Bytes> alone = {header()};
    run(alone, 7400, PAVO_TRANSPORT_UDP_DIRECTION_SEND);
    EXPECT_EQ(stats_.other_metatraffic.messages_sent, 1u);
    REDABuffer bad[2] = {{-5, nullptr}, {10, nullptr}};
    PAVO_Transport_UDP_parseMessageI(&stats_, nullptr, bad, 2, &property_, 0, 1, 7400,
                                     PAVO_TRANSPORT_UDP_DIRECTION_SEND);
    EXPECT_EQ(stats_.other_metatraffic.messages_sent, 2u);
}

TEST_F(Classify, OwnMessagesAreFlaggedOnlyWhenDroppingIsOn) {
    const Bytes m = concat({header(), submessage(0x15, dataBody(0x000100C2))});
    std::memcpy(property_.own_guid_prefix, kPrefix, sizeof(kPrefix));
    EXPECT_EQ(receive(m, 7400), 0);
    EXPECT_EQ(stats_.participant_announcements.messages_received, 1u);

    property_.drop_own_messages = 1;
    EXPECT_EQ(receive(m, 7400), 1);
    EXPECT_EQ(stats_.participant_announcements.messages_received, 1u);
    EXPECT_EQ(stats_.other_metatraffic.messages_received, 0u);

    const uint32_t other[3] = {0x01020304, 0x05060708, 0x090A0B0D};
    EXPECT_EQ(receive(concat({header(other), submessage(0x15, dataBody(0x000100C2))}), 7400), 0);
    EXPECT_EQ(stats_.participant_announcements.messages_received, 2u);

    // Sending never flags.
    std::vector<Bytes> sent = {m};
    EXPECT_EQ(run(sent, 7400, PAVO_TRANSPORT_UDP_DIRECTION_SEND), 0);
    EXPECT_EQ(stats_.participant_announcements.messages_sent, 1u);
}

TEST(UdpStatistics, GetStatisticsCopiesTheWholeRecord) {
    auto udp = std::make_unique<PAVO_Transport_UDP>();
    std::memset(udp.get(), 0, sizeof(*udp));
    udp->statistics.user_traffic.bytes_sent = 11;
    udp->statistics.type_of_service[255] = 3;
    udp->statistics.participant_message_kind1.messages_received = 9;
    PAVO_Transport_UDP_Statistics out;
    std::memset(&out, 0xFF, sizeof(out));
    PAVO_Transport_UDP_get_statistics(udp.get(), &out);
    EXPECT_EQ(std::memcmp(&out, &udp->statistics, sizeof(out)), 0);
    EXPECT_EQ(out.reserved[0], 0u);
}

} // namespace
