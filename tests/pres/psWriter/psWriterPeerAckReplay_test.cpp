// What another implementation's reliable reader sent to its writer under
// loss (tests/data/commend/cyclonedds_reliable_1k_acks: ACKNACKs that NACK
// whole numbers with bitmaps), readdressed to a reliable writer of the
// service's own enable (INFO_DST and the writer id rewritten) over a real
// UDPv4 transport, with the peer's reader asserted under its own GUID at a
// plain socket on 127.0.0.1. The repairs come from the history through the
// service's writer sample listener (its data request and loan return).
// tshark decodes what the socket got: every number a NACK asks for is
// answered after it by DATA whose payload is the sample written under that
// number (the history holds every number written). Needs the test namespace's loopback; skipped
// without tshark.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../disc/discReplay.h"
#include "../psService/psServiceFixture.h"
#include "psWriterUdpFixture.h"
#include "support/pcap.h"
#include "support/reliableLoop.h"

namespace {

constexpr uint32_t kWriterOid = 0x00000102;
constexpr uint8_t kAckNack = 0x06;
constexpr uint8_t kNackFrag = 0x12;
constexpr size_t kHeader = 20;
constexpr size_t kBody = 1020; // after the key word: 1 KiB samples

uint32_t be32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}
void putBe32(std::string &s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        s.push_back(static_cast<char>(v >> shift));
    }
}

// Calls f(id, flags, offset of the body, body length) for each submessage.
template <typename F> bool eachSubmessage(const std::string &d, F f) {
    if (d.size() < kHeader || d.compare(0, 4, "RTPS") != 0) {
        return false;
    }
    size_t at = kHeader;
    while (at + 4 <= d.size()) {
        const auto id = static_cast<uint8_t>(d[at]);
        const auto flags = static_cast<uint8_t>(d[at + 1]);
        const bool little = (flags & 1) != 0;
        const auto lo = static_cast<uint8_t>(d[at + (little ? 2 : 3)]);
        const auto hi = static_cast<uint8_t>(d[at + (little ? 3 : 2)]);
        size_t length = static_cast<size_t>(hi) << 8 | lo;
        if (length == 0 || at + 4 + length > d.size()) {
            length = d.size() - at - 4; // the last submessage runs to the end
        }
        f(id, flags, at + 4, length);
        at += 4 + length;
    }
    return true;
}

// The peer's ACKNACKs and NACK_FRAGs of the writer whose numbers it NACKed
// first, readdressed to this writer.
struct Replay {
    std::vector<std::string> datagrams;
    MIGRtpsGuid reader{};
    uint32_t peerWriter = 0;
};
Replay readdress(const std::vector<pavo::test::PcapDatagram> &capture,
                 const MIGRtpsGuidPrefix &writerPrefix) {
    Replay r;
    for (const pavo::test::PcapDatagram &p : capture) {
        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(p.payload)) {
            if (r.peerWriter == 0 && !a.listed().empty()) {
                r.peerWriter = a.writerId;
                r.reader = MIGRtpsGuid{be32(p.payload, 8), be32(p.payload, 12), be32(p.payload, 16),
                                       a.readerId};
            }
        }
    }
    for (const pavo::test::PcapDatagram &p : capture) {
        std::string out;
        (void)eachSubmessage(p.payload, [&](uint8_t id, uint8_t flags, size_t body, size_t length) {
            if ((id != kAckNack && id != kNackFrag) || length < 8 ||
                be32(p.payload, body + 4) != r.peerWriter) {
                return; // INFO_DST is written anew
            }
            if (out.empty()) {
                out = p.payload.substr(0, kHeader);
                out.append({0x0E, 0x01, 12, 0});
                putBe32(out, writerPrefix.hostId);
                putBe32(out, writerPrefix.appId);
                putBe32(out, writerPrefix.instanceId);
            }
            const size_t start = out.size();
            out.append(p.payload, body - 4, length + 4);
            const bool little = (flags & 1) != 0;
            out[start + (little ? 2 : 3)] = static_cast<char>(length & 0xFF);
            out[start + (little ? 3 : 2)] = static_cast<char>(length >> 8);
            std::string id8;
            putBe32(id8, kWriterOid);
            out.replace(start + 8, 4, id8);
        });
        if (!out.empty()) {
            r.datagrams.push_back(std::move(out));
        }
    }
    return r;
}

// The serialized payload of sample n after its encapsulation header, as
// tshark prints it: the key word n, little-endian, and the body (byte k is
// k + n).
std::string payloadHex(uint32_t n) {
    std::string bytes;
    for (int b = 0; b < 4; ++b) {
        bytes.push_back(static_cast<char>(n >> (8 * b)));
    }
    for (size_t k = 0; k < kBody; ++k) {
        bytes.push_back(static_cast<char>(k + n));
    }
    std::string hex;
    char two[3];
    for (const char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

class PsWriterPeerAckReplay : public pwtest::UdpEnableFixture {
  protected:
    void collect(uint32_t fromPort) {
        std::vector<pavo::test::PcapDatagram> got;
        drain(sock_, got);
        for (pavo::test::PcapDatagram &d : got) {
            d.sourcePort = static_cast<uint16_t>(fromPort);
            d.destinationPort = static_cast<uint16_t>(port_);
            wire_.push_back(d);
        }
    }
    std::vector<pavo::test::PcapDatagram> wire_;
};

TEST_F(PsWriterPeerAckReplay, EveryNumberAPeerReaderNacksIsRepairedWithTheWrittenSample) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    const std::string base =
        std::string(PAVO_TEST_DATA_DIR) + "/commend/cyclonedds_reliable_1k_acks";
    const std::vector<pavo::test::PcapDatagram> capture =
        pavo::test::readPcapUdp(base + "/subscriber.pcap");
    ASSERT_FALSE(capture.empty());

    ASSERT_NO_FATAL_FAILURE(start());
    type_.body.resize(kBody);
    type_.sampleMaxSize = 4 + 4 + kBody;
    PRESPsSrWriterProperty p = property(true);
    p.history = {1, 512};
    p.resourceLimits.sampleCount = {64, 512, -1};
    p.resourceLimits.instanceCount = {64, 512, -1}; // one instance a number
    PRESLocalEndpoint *w = create(publisher(), kWriterOid, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    // INFO_DST names the participant the service's receiver stands for.
    const MIGInterpreterContext *cx =
        MIGInterpreter_getContext(service_->facade->interpreter, 1, worker_);
    ASSERT_NE(cx, nullptr);
    const Replay replay = readdress(capture, cx->localGuidPrefix);
    ASSERT_NE(replay.peerWriter, 0u) << "the capture NACKs no number";
    ASSERT_FALSE(replay.datagrams.empty());
    uint32_t highest = 0;
    size_t ackNacks = 0;
    for (const std::string &d : replay.datagrams) {
        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(d)) {
            ++ackNacks;
            highest = std::max(highest, a.base.low + (a.numBits > 0 ? a.numBits - 1 : 0));
        }
    }
    ASSERT_GT(highest, 0u);
    ASSERT_LT(highest, 512u);

    // The peer's reader, under its own GUID, at the socket.
    COMMENDRemoteReaderProperty reader = readerAt(port_);
    const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    ASSERT_EQ(COMMENDSrWriterService_assertRemoteReader(
                  reinterpret_cast<COMMENDSrWriterService *>(service_->reliableWriterService),
                  &record, &existed, &rw(w)->writePath.commendWriters[0].reliable, nullptr,
                  &replay.reader, nullptr, 0, cookie, &reader, worker_),
              1);
    constexpr uint32_t kWriterPort = 7411; // as the datagrams are recorded
    collect(kWriterPort);
    for (uint32_t n = 1; n <= highest; ++n) {
        for (size_t k = 0; k < kBody; ++k) {
            type_.body[k] = static_cast<unsigned char>(k + n);
        }
        int reason = 0;
        ASSERT_EQ(write(w, n, &reason), 1) << "sample " << n << " reason " << reason;
        collect(kWriterPort);
    }
    for (const std::string &request : replay.datagrams) {
        pavo::test::PcapDatagram d;
        d.sourcePort = static_cast<uint16_t>(port_);
        d.destinationPort = kWriterPort;
        d.payload = request;
        wire_.push_back(d);
        pstest::parseDatagram(service_, request.data(), request.size(), 1, worker_);
        for (int i = 0; i < 50; ++i) {
            clock_.advance(MOXNtpTime{0, 0x01000000}); // ~4 ms
            fire();
            collect(kWriterPort);
        }
    }
    for (size_t i = 0; i < wire_.size(); ++i) {
        wire_[i].seconds = 1700000000 + static_cast<uint32_t>(i / 1000);
        wire_[i].microseconds = static_cast<uint32_t>(i % 1000) * 1000;
    }

    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_psWriterPeerAckReplay.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, wire_));
    const std::string decoded = pavo::test::tsharkDecode(pcap);
    if (const char *keep = std::getenv("PAVO_WIRE_KEEP")) {
        (void)std::system(("cp '" + pcap + "' '" + keep + "'").c_str());
    }
    const auto frames = pavo::test::tsharkFrames(
        pcap, "rtps", {"udp.dstport", "rtps.sm.seqNumber", "rtps.issueData"});
    std::remove(pcap.c_str());
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos);
    ASSERT_EQ(frames.size(), wire_.size());

    // Per frame from the writer: the DATA it carries (number and payload);
    // the requests' frames, in order.
    struct Answer {
        std::map<uint32_t, std::string> data;
    };
    std::map<int, Answer> answers;
    std::vector<int> requests;
    for (const auto &[number, frame] : frames) {
        const auto &port = frame.at("udp.dstport");
        if (!port.empty() && std::stoul(port[0]) == kWriterPort) {
            requests.push_back(number);
            continue;
        }
        Answer &a = answers[number];
        const auto &sns = frame.at("rtps.sm.seqNumber");
        const auto &payloads = frame.at("rtps.issueData");
        for (size_t i = 0; i < payloads.size() && i < sns.size(); ++i) {
            a.data[static_cast<uint32_t>(std::stoul(sns[i]))] = payloads[i];
        }
    }
    ASSERT_EQ(requests.size(), replay.datagrams.size());
    size_t nacked = 0, repairedByData = 0;
    for (size_t r = 0; r < requests.size(); ++r) {
        const int from = requests[r];
        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(replay.datagrams[r])) {
            for (const uint32_t n : a.listed()) {
                ++nacked;
                bool data = false;
                for (auto it = answers.upper_bound(from); it != answers.end() && !data; ++it) {
                    if (auto d = it->second.data.find(n); d != it->second.data.end()) {
                        EXPECT_EQ(d->second, payloadHex(n)) << "the repair of " << n;
                        data = true;
                    }
                }
                EXPECT_TRUE(data) << "number " << n << " NACKed in frame " << from;
                repairedByData += data ? 1 : 0;
            }
        }
    }
    EXPECT_GT(nacked, 0u);
    EXPECT_EQ(repairedByData, nacked);
    std::fprintf(stderr, "replayed %zu datagrams (%zu ACKNACK): %zu numbers asked, %zu frames\n",
                 replay.datagrams.size(), ackNacks, nacked, wire_.size());
}

} // namespace
