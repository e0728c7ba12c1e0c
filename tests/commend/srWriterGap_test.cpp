// The reliable writer's pending GAP and the GAP it sends to one reader, on a
// participant over UDPv4 loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "mig/mig_generator.h"
#include "netio/netio_sender.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::loopbackLocator;
using pavo::test::ReliableParticipant;
using pavo::test::UdpPeer;

struct Gap {
    REDASequenceNumber start{};
    REDASequenceNumber listBase{};
    uint32_t numBits = 0;
    uint32_t firstWord = 0;
};

uint32_t word(const unsigned char *p) { // little-endian submessages
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<Gap> gapsOf(const std::string &datagram) {
    std::vector<Gap> out;
    const auto *p = reinterpret_cast<const unsigned char *>(datagram.data());
    for (size_t at = 20; at + 4 <= datagram.size();) {
        const uint32_t length = p[at + 2] | p[at + 3] << 8;
        if (p[at] == 0x08 && (p[at + 1] & 1) != 0 && length >= 28) {
            const unsigned char *b = p + at + 4;
            Gap g;
            g.start = {static_cast<int32_t>(word(b + 8)), word(b + 12)};
            g.listBase = {static_cast<int32_t>(word(b + 16)), word(b + 20)};
            g.numBits = word(b + 24);
            g.firstWord = g.numBits > 0 && length >= 32 ? word(b + 28) : 0;
            out.push_back(g);
        }
        if (length == 0) {
            break;
        }
        at += 4 + length;
    }
    return out;
}

TEST(SrWriterGap, APendingGapGrowsUntilARangeCannotJoinIt) {
    ReliableParticipant participant;
    ASSERT_TRUE(participant.ok());
    REDAWorker *w = participant.worker();
    COMMENDSrWriterService *s = participant.srw();
    UdpPeer peer;
    MOXNetioLocatorInfo info{};
    info.locator = loopbackLocator(peer.port());
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(MOXNetioSender_addDestination(participant.facade()->sender, nullptr, nullptr, nullptr,
                                            0, &destination, nullptr, &info, 1, w),
              1);
    COMMENDSrWriterServiceWriterRW writer{};
    writer.statistics = &writer.statisticsStorage;
    COMMENDSrWriterServiceRemoteReaderRW reader{};
    const MIGRtpsGuid readerGuid{1, 2, 3, 0x107};
    const COMMENDSrWriterServiceRemoteReaderKey key{0x102, readerGuid};
    REDASequenceNumber gapStart = COMMEND_SRW_GAP_START_NONE;
    MIGRtpsBitmap bitmap{};
    int started = 0;
    int32_t size = -1;
    auto add = [&](uint32_t from, uint32_t to) {
        const REDASequenceNumber a{0, from}, b{0, to};
        return COMMENDSrWriterService_updateGapState(s, &size, &started, &gapStart, &bitmap, &a, &b,
                                                     1, &destination, &key, &writer, &readerGuid,
                                                     &reader, 0, w);
    };
    // [10, 12) and [12, 15) make one GAP of [10, 15); [20, 21) joins as a bit.
    ASSERT_EQ(add(10, 12), 1);
    ASSERT_EQ(add(12, 15), 1);
    ASSERT_EQ(add(20, 21), 1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(started, 0) << "nothing sent yet";
    EXPECT_EQ(gapStart.low, 10u);
    // A range far beyond the bitmap sends the pending GAP and starts anew.
    ASSERT_EQ(add(400, 401), 1);
    EXPECT_GT(size, 0);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(gapStart.low, 400u);
    EXPECT_EQ(bitmap.base.low, 401u);
    ASSERT_TRUE(MIGGenerator_finishMessage(participant.facade()->generator, w));
    // A pending GAP without bits goes out with an empty list.
    started = 0;
    ASSERT_EQ(COMMENDSrWriterService_sendGapToRR(s, nullptr, &started, &gapStart, &bitmap, 1,
                                                 &destination, &key, &writer, &readerGuid, &reader,
                                                 0, w),
              1);
    ASSERT_TRUE(MIGGenerator_finishMessage(participant.facade()->generator, w));

    std::vector<Gap> gaps;
    for (const std::string &d : peer.drain(300)) {
        for (const Gap &g : gapsOf(d)) {
            gaps.push_back(g);
        }
    }
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].start.low, 10u);
    EXPECT_EQ(gaps[0].listBase.low, 13u);
    EXPECT_EQ(gaps[0].numBits, 8u) << "13 to 20";
    EXPECT_EQ(gaps[0].firstWord, 0xC1000000u) << "13, 14 and 20";
    EXPECT_EQ(gaps[1].start.low, 400u);
    EXPECT_EQ(gaps[1].listBase.low, 401u);
    EXPECT_EQ(gaps[1].numBits, 0u);
    EXPECT_EQ(writer.statisticsStorage.pairs[24], 2) << "gapsSentCount";
    EXPECT_EQ(reader.matchedStatsStorage.pairs[24], 2);
    EXPECT_GT(writer.statisticsStorage.pairs[26], 0) << "gapsSentBytes";
    MOXNetioSender_removeDestination(participant.facade()->sender, nullptr, &destination, w);
}

} // namespace
