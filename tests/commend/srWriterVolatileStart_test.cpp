// A volatile reader matched before the writer's first samples: whatever
// order the reader's first (preemptive) ACKNACK, the writes and the DATA
// reach the other side in, the reader delivers every sample written after
// the match. The writer and the reader are of this library, on two
// participants; every datagram between them goes through a loopback peer
// and is handed on by the test, one at a time, so each order is exact.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/reliableEndToEnd.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::decodeAckNacks;
using pavo::test::decodeSubmessages;
using pavo::test::Submessage;
using pavo::test::UdpPeer;
using pavo::test::be::fillPayload;
using pavo::test::be::Kind;
using pavo::test::rel::Participant;
using pavo::test::rel::Reader;
using pavo::test::rel::Writer;
using pavo::test::rel::WriterOptions;

constexpr uint32_t kWriterOid = 0x102;
constexpr uint32_t kReaderOid = 0x107;
constexpr uint32_t kWriterPort = 28641;
constexpr uint32_t kReaderPort = 28642;
constexpr size_t kSize = 64;

// The order of the steps after both sides are matched.
enum class Order {
    // The preemptive ACKNACK reaches the writer before the writes.
    kAckBeforeWrites,
    // The writes go out first; the writer handles the preemptive ACKNACK
    // before the reader has seen any DATA (the benchmark's capture).
    kAckAfterWritesBeforeData,
    // The reader gets the DATA and acknowledges it; the preemptive ACKNACK
    // reaches the writer last.
    kAckLast,
};

struct Loop {
    Participant wp{0x0A000011, Kind::kUdpv4, nullptr, 0, true};
    Participant rp{0x0A000012, Kind::kUdpv4, nullptr, 0, true};
    UdpPeer toReader; // what the writer sends
    UdpPeer toWriter; // what the reader sends
    std::vector<std::string> gapsToReader;

    // Hands each datagram on, one at a time, to the participant behind it.
    void pass(const std::vector<std::string> &datagrams, bool toTheReader) {
        for (const std::string &d : datagrams) {
            if (toTheReader) {
                for (const Submessage &s : decodeSubmessages(d)) {
                    if (s.id == MIG_RTPS_GAP) {
                        gapsToReader.push_back(std::to_string(s.sn.low) + "-" +
                                               std::to_string(s.last.low));
                    }
                }
            }
            ASSERT_TRUE((toTheReader ? toReader : toWriter)
                            .sendTo(toTheReader ? kReaderPort : kWriterPort, d));
            ASSERT_EQ((toTheReader ? rp : wp).processMessage(), 1);
        }
    }
    // Both ways until neither side has anything more to say.
    void settle() {
        for (int round = 0; round < 8; ++round) {
            (void)wp.fireEvents(wp.worker());
            (void)rp.fireEvents(rp.worker());
            const std::vector<std::string> a = toReader.drain(50);
            pass(a, true);
            const std::vector<std::string> b = toWriter.drain(50);
            pass(b, false);
            if (a.empty() && b.empty()) {
                return;
            }
        }
    }
};

class VolatileStart : public ::testing::TestWithParam<std::tuple<Order, int32_t>> {};

TEST_P(VolatileStart, EverySampleWrittenAfterTheMatchIsDelivered) {
    Loop loop;
    ASSERT_TRUE(loop.wp.ok()) << loop.wp.error();
    ASSERT_TRUE(loop.rp.ok()) << loop.rp.error();
    WriterOptions options;
    options.port = kWriterPort;
    options.pushMode = std::get<1>(GetParam());
    Writer writer(loop.wp, kWriterOid, options);
    Reader reader(loop.rp, kReaderOid, kReaderPort, kSize);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(reader.ok());
    // Matched on both sides before anything is written: the writer sends its
    // preemptive HEARTBEAT, the reader its preemptive ACKNACK (empty, at 0).
    ASSERT_TRUE(writer.addReader(reader.guid(), loop.toReader.port()));
    ASSERT_TRUE(reader.addWriter(writer.guid(), loop.toWriter.port()));
    std::vector<std::string> toWriter = loop.toWriter.drain(100);
    bool preemptive = false;
    for (const std::string &d : toWriter) {
        for (const pavo::test::AckNack &a : decodeAckNacks(d)) {
            preemptive = preemptive || (a.base.low == 0 && a.numBits == 0);
        }
    }
    ASSERT_TRUE(preemptive) << "the reader's first ACKNACK is the empty set at 0";
    std::vector<std::string> toReader = loop.toReader.drain(100);

    std::vector<char> payload(kSize);
    auto write = [&](uint32_t n) {
        fillPayload(payload, n);
        ASSERT_TRUE(writer.write(payload, std::chrono::milliseconds(1000)));
    };
    switch (std::get<0>(GetParam())) {
    case Order::kAckBeforeWrites:
        loop.pass(toWriter, false);
        write(1);
        write(2);
        loop.settle();
        loop.pass(toReader, true);
        break;
    case Order::kAckAfterWritesBeforeData: {
        write(1);
        write(2);
        std::vector<std::string> data = loop.toReader.drain(100);
        toReader.insert(toReader.end(), data.begin(), data.end());
        // The writer answers the ACKNACK that went back behind its position;
        // the answer is held with the rest.
        loop.pass(toWriter, false);
        data = loop.toReader.drain(100);
        toReader.insert(toReader.end(), data.begin(), data.end());
        loop.pass(toReader, true);
        break;
    }
    case Order::kAckLast:
        write(1);
        write(2);
        loop.pass(toReader, true);
        {
            // The reader's answers to the DATA pass; its first ACKNACK is
            // the last thing the writer handles.
            const std::vector<std::string> answers = loop.toWriter.drain(100);
            loop.pass(answers, false);
        }
        loop.pass(toWriter, false);
        break;
    }
    loop.settle();
    const pavo::test::rel::Delivered d = reader.delivered();
    std::string gaps;
    for (const std::string &g : loop.gapsToReader) {
        gaps += " [" + g + ")";
    }
    EXPECT_EQ(d.samples, 2u) << "GAPs to the reader:" << gaps;
    // What the writer GAPs to the reader lies before the match: nothing.
    for (const std::string &g : loop.gapsToReader) {
        EXPECT_EQ(g, "1-1") << "GAPs to the reader:" << gaps;
    }
    EXPECT_EQ(d.last, 2u);
    EXPECT_EQ(d.wrong, 0u);
    EXPECT_EQ(d.duplicates, 0u);
    EXPECT_EQ(d.lost, 0u);
    // Both samples end acknowledged.
    EXPECT_EQ(writer.history().firstUnacked(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Orders, VolatileStart,
                         ::testing::Combine(::testing::Values(Order::kAckBeforeWrites,
                                                              Order::kAckAfterWritesBeforeData,
                                                              Order::kAckLast),
                                            ::testing::Values(1, 0)));

} // namespace
