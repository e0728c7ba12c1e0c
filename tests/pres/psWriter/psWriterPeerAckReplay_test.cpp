// What another implementation's reliable reader sent to its writer under
// loss, readdressed to a reliable writer of the service's own enable
// (INFO_DST and the writer id rewritten) over a real UDPv4 transport, with
// the peer's reader asserted under its own GUID at a plain socket on
// 127.0.0.1: the ACKNACKs of a reader of 1 KiB samples, which NACK whole
// numbers with bitmaps (tests/data/commend/cyclonedds_reliable_1k_acks),
// and the NACK_FRAGs of a reader of 100 KiB samples, which ask for
// fragments (cyclonedds_reliable_100k_acks; the writer is asynchronous, as
// a reliable writer of fragments must be). The repairs come from the
// history through the service's writer sample listener (its data request
// and loan return). tshark decodes what the socket got: every number or
// fragment asked for is answered after the request by DATA or DATA_FRAG
// carrying the bytes written under that number. Needs the test namespace's
// loopback; skipped without tshark.
#include <arpa/inet.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../disc/discReplay.h"
#include "../psService/psServiceFixture.h"
#include "pres/pres_flowController.h"
#include "psWriterUdpFixture.h"
#include "support/ackReplay.h"
#include "support/hex.h"
#include "support/pcap.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::readBe32;
using pwtest::kWriterOid;

// The peer's ACKNACKs and NACK_FRAGs of the writer it first asked for
// fragments, or else numbers, readdressed to this writer.
struct Replay {
    std::vector<std::string> datagrams;
    MIGRtpsGuid reader{};
    uint32_t peerWriter = 0;
};
Replay readdress(const std::vector<pavo::test::PcapDatagram> &capture,
                 const MIGRtpsGuidPrefix &writerPrefix) {
    Replay r;
    const auto pick = [&](const pavo::test::PcapDatagram &p, uint32_t writer, uint32_t reader) {
        if (r.peerWriter == 0) {
            r.peerWriter = writer;
            r.reader = MIGRtpsGuid{readBe32(p.payload, 8), readBe32(p.payload, 12),
                                   readBe32(p.payload, 16), reader};
        }
    };
    for (const pavo::test::PcapDatagram &p : capture) {
        for (const pavo::test::NackFrag &f : pavo::test::decodeNackFrags(p.payload)) {
            pick(p, f.writerId, f.readerId);
        }
    }
    for (const pavo::test::PcapDatagram &p : capture) {
        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(p.payload)) {
            if (!a.listed().empty()) {
                pick(p, a.writerId, a.readerId);
            }
        }
    }
    for (const pavo::test::PcapDatagram &p : capture) {
        std::string out =
            pavo::test::readdressAcks(p.payload, r.peerWriter, writerPrefix, kWriterOid);
        if (!out.empty()) {
            r.datagrams.push_back(std::move(out));
        }
    }
    return r;
}

// The serialized sample n after its encapsulation header: the key word n,
// little-endian, and a body of size bytes (byte k is k + n).
std::string sampleBytes(uint32_t n, size_t size) {
    std::string bytes;
    for (int b = 0; b < 4; ++b) {
        bytes.push_back(static_cast<char>(n >> (8 * b)));
    }
    for (size_t k = 0; k < size; ++k) {
        bytes.push_back(static_cast<char>(k + n));
    }
    return bytes;
}
using pavo::test::hex;

constexpr uint32_t kWriterPort = 7411; // as the writer's datagrams are recorded

class PsWriterPeerAckReplay : public pwtest::UdpEnableFixture {
  protected:
    void TearDown() override {
        // The writer goes before its flow controller.
        if (flow_ != nullptr) {
            for (PRESLocalEndpoint *w : std::vector<PRESLocalEndpoint *>(writers_)) {
                EXPECT_EQ(destroy(w), 1);
            }
            int reason = 0;
            EXPECT_EQ(PRESParticipant_destroyFlowController(participant_, &reason, flow_, worker_),
                      1)
                << reason;
        }
        UdpEnableFixture::TearDown();
    }
    void collect() {
        std::vector<pavo::test::PcapDatagram> got;
        drain(sock_, got);
        for (pavo::test::PcapDatagram &d : got) {
            d.sourcePort = static_cast<uint16_t>(kWriterPort);
            d.destinationPort = static_cast<uint16_t>(port_);
            wire_.push_back(d);
        }
    }
    // An asynchronous writer's sends run on its publisher's thread once its
    // passive flow controller is given tokens: they are collected until the
    // socket stays quiet for 50 ms.
    void flowAndCollect() {
        if (flow_ == nullptr) {
            collect();
            return;
        }
        ASSERT_EQ(PRESFlowController_triggerFlow(flow_, worker_), 1);
        pollfd p{sock_, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            collect();
        }
    }
    // Writes the samples the capture's reader asks about (body bytes after
    // the key word), replays its requests and returns tshark's fields of
    // every frame; requests_ gets the requests' frame numbers.
    std::map<int, pavo::test::TsharkFrame> run(const char *directory, size_t body,
                                               const std::vector<std::string> &fields,
                                               bool asynchronous = false) {
        std::map<int, pavo::test::TsharkFrame> none;
        const std::vector<pavo::test::PcapDatagram> capture = pavo::test::readPcapUdp(
            std::string(PAVO_TEST_DATA_DIR) + "/commend/" + directory + "/subscriber.pcap");
        EXPECT_FALSE(capture.empty());
        start();
        type_.body.resize(body);
        type_.sampleMaxSize = static_cast<uint32_t>(4 + 4 + body);
        PRESPsSrWriterProperty p = property(true);
        p.history = {1, 512};
        p.resourceLimits.sampleCount = {64, 512, -1};
        p.resourceLimits.instanceCount = {64, 512, -1}; // one instance a number
        if (asynchronous) {
            PRESFlowControllerProperty flow{};
            flow.schedulingPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF;
            flow.tokenBucket = {1, -1, -1, -1, 0, {1, 0}};
            int reason = 0;
            flow_ = PRESParticipant_createFlowController(participant_, &reason, "replay", 0, &flow,
                                                         worker_);
            EXPECT_NE(flow_, nullptr) << reason;
            p.flowController = flow_;
        }
        PRESLocalEndpoint *w = create(publisher(), kWriterOid, p);
        if (w == nullptr || enable(w) != 1) {
            ADD_FAILURE() << "no writer";
            return none;
        }
        // INFO_DST names the participant the service's receiver stands for.
        const MIGInterpreterContext *cx =
            MIGInterpreter_getContext(service_->facade->interpreter, 1, worker_);
        if (cx == nullptr) {
            ADD_FAILURE() << "no receive context";
            return none;
        }
        replay_ = readdress(capture, cx->localGuidPrefix);
        EXPECT_NE(replay_.peerWriter, 0u) << "the capture NACKs no number";
        highest_ = 0;
        for (const std::string &d : replay_.datagrams) {
            for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(d)) {
                highest_ = std::max(highest_, a.base.low + (a.numBits > 0 ? a.numBits - 1 : 0));
            }
            for (const pavo::test::NackFrag &f : pavo::test::decodeNackFrags(d)) {
                highest_ = std::max(highest_, f.sn.low);
            }
        }
        if (highest_ == 0 || highest_ >= 512) {
            ADD_FAILURE() << "numbers asked up to " << highest_;
            return none;
        }
        // The peer's reader, under its own GUID, at the socket.
        COMMENDRemoteReaderProperty reader = readerAt(port_);
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        if (COMMENDSrWriterService_assertRemoteReader(
                reinterpret_cast<COMMENDSrWriterService *>(service_->reliableWriterService),
                &record, &existed, &rw(w)->writePath.commendWriters[0].reliable, nullptr,
                &replay_.reader, nullptr, 0, cookie, &reader, worker_) != 1) {
            ADD_FAILURE() << "the peer's reader was not asserted";
            return none;
        }
        collect();
        for (uint32_t n = 1; n <= highest_; ++n) {
            for (size_t k = 0; k < body; ++k) {
                type_.body[k] = static_cast<unsigned char>(k + n);
            }
            int reason = 0;
            if (write(w, n, &reason) != 1) {
                ADD_FAILURE() << "sample " << n << " reason " << reason;
                return none;
            }
            flowAndCollect();
        }
        for (const std::string &request : replay_.datagrams) {
            pavo::test::PcapDatagram d;
            d.sourcePort = static_cast<uint16_t>(port_);
            d.destinationPort = kWriterPort;
            d.payload = request;
            wire_.push_back(d);
            requests_.push_back(static_cast<int>(wire_.size()));
            pstest::parseDatagram(service_, request.data(), request.size(), 1, worker_);
            for (int i = 0; i < 50; ++i) {
                clock_.advance(MOXNtpTime{0, 0x01000000}); // ~4 ms
                fire();
                collect();
            }
            flowAndCollect();
        }
        for (size_t i = 0; i < wire_.size(); ++i) {
            wire_[i].seconds = 1700000000 + static_cast<uint32_t>(i / 1000);
            wire_[i].microseconds = static_cast<uint32_t>(i % 1000) * 1000;
        }
        const std::string pcap =
            ::testing::TempDir() + std::to_string(::getpid()) + "_psWriterPeerAckReplay.pcap";
        EXPECT_TRUE(pavo::test::writePcapUdp(pcap, wire_));
        const std::string decoded = pavo::test::tsharkDecode(pcap);
        EXPECT_EQ(decoded.find("Malformed"), std::string::npos);
        if (const char *keep = std::getenv("PAVO_WIRE_KEEP")) {
            (void)std::system(("cp '" + pcap + "' '" + keep + "'").c_str());
        }
        auto frames = pavo::test::tsharkFrames(pcap, "rtps", fields);
        std::remove(pcap.c_str());
        EXPECT_EQ(frames.size(), wire_.size());
        return frames;
    }

    PRESFlowController *flow_ = nullptr;
    std::vector<pavo::test::PcapDatagram> wire_;
    std::vector<int> requests_; // frame numbers, in the order of the replay
    Replay replay_;
    uint32_t highest_ = 0;
};

// The peer's reader of 1 KiB samples (one in ten of its DATA dropped) NACKs
// whole numbers with bitmaps.
TEST_F(PsWriterPeerAckReplay, EveryNumberAPeerReaderNacksIsRepairedWithTheWrittenSample) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    constexpr size_t kBody = 1020;
    const auto frames = run("cyclonedds_reliable_1k_acks", kBody,
                            {"udp.dstport", "rtps.sm.seqNumber", "rtps.issueData"});
    ASSERT_FALSE(HasFailure());
    // The DATA of each frame from the writer: number and payload.
    std::map<int, std::map<uint32_t, std::string>> answers;
    for (const auto &[number, frame] : frames) {
        if (std::stoul(frame.at("udp.dstport").at(0)) == kWriterPort) {
            continue;
        }
        // A HEARTBEAT's numbers follow the DATA's.
        const auto &sns = frame.at("rtps.sm.seqNumber");
        const auto &payloads = frame.at("rtps.issueData");
        for (size_t i = 0; i < payloads.size() && i < sns.size(); ++i) {
            answers[number][static_cast<uint32_t>(std::stoul(sns[i]))] = payloads[i];
        }
    }
    ASSERT_EQ(requests_.size(), replay_.datagrams.size());
    size_t nacked = 0;
    for (size_t r = 0; r < requests_.size(); ++r) {
        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(replay_.datagrams[r])) {
            for (const uint32_t n : a.listed()) {
                ++nacked;
                bool repaired = false;
                for (auto it = answers.upper_bound(requests_[r]); it != answers.end() && !repaired;
                     ++it) {
                    if (auto d = it->second.find(n); d != it->second.end()) {
                        EXPECT_EQ(d->second, hex(sampleBytes(n, kBody))) << "the repair of " << n;
                        repaired = true;
                    }
                }
                EXPECT_TRUE(repaired) << "number " << n << " NACKed in frame " << requests_[r];
            }
        }
    }
    EXPECT_GT(nacked, 0u);
    std::fprintf(stderr, "replayed %zu datagrams: %zu numbers asked, all repaired; %zu frames\n",
                 replay_.datagrams.size(), nacked, wire_.size());
}

// Messages of at most 1400 octets: more fragments a 100 KiB sample than the
// peer's own 1344-octet ones, so that every fragment it asks for exists.
class PsWriterPeerFragmentReplay : public PsWriterPeerAckReplay {
  protected:
    PsWriterPeerFragmentReplay() { messageSizeMax_ = 1400; }
};

// The peer's reader of 100 KiB samples asks for fragments (NACK_FRAG).
TEST_F(PsWriterPeerFragmentReplay, EveryFragmentAPeerReaderAsksForIsRepairedFromTheWrittenSample) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    constexpr size_t kBody = 100 * 1024 - 4;
    const auto frames = run("cyclonedds_reliable_100k_acks", kBody,
                            {"udp.dstport", "rtps.sm.id", "rtps.sm.seqNumber",
                             "rtps.data_frag.number", "rtps.data_frag.num_fragments",
                             "rtps.data_frag.size", "rtps.data_frag.sample_size", "rtps.issueData"},
                            true);
    ASSERT_FALSE(HasFailure());
    // The DATA_FRAG of each frame from the writer, and each sample's count
    // of fragments.
    struct Fragments {
        uint32_t sn, first, count, size, sampleSize;
        std::string payload;
    };
    std::map<int, std::vector<Fragments>> answers;
    std::map<uint32_t, uint32_t> fragmentCount;
    for (const auto &[number, frame] : frames) {
        if (std::stoul(frame.at("udp.dstport").at(0)) == kWriterPort) {
            continue;
        }
        const auto &firsts = frame.at("rtps.data_frag.number");
        const auto &counts = frame.at("rtps.data_frag.num_fragments");
        const auto &sizes = frame.at("rtps.data_frag.size");
        const auto &sampleSizes = frame.at("rtps.data_frag.sample_size");
        const auto &sns = frame.at("rtps.sm.seqNumber");
        const auto &payloads = frame.at("rtps.issueData");
        for (size_t i = 0; i < firsts.size(); ++i) {
            ASSERT_LT(i, sns.size());
            ASSERT_LT(i, payloads.size());
            const auto value = [&](const std::vector<std::string> &v) {
                return static_cast<uint32_t>(std::stoul(v.at(i)));
            };
            Fragments f{value(sns),   value(firsts),      value(counts),
                        value(sizes), value(sampleSizes), payloads[i]};
            uint32_t &all = fragmentCount[f.sn];
            all = std::max(all, (f.sampleSize + f.size - 1) / f.size);
            answers[number].push_back(std::move(f));
        }
    }
    // The bytes fragments [first, first + count) of sample n carry: the
    // serialized sample past its 4-octet encapsulation header, which tshark
    // shows apart.
    const auto expected = [&](const Fragments &f) {
        const std::string stream = std::string(4, '\0') + sampleBytes(f.sn, kBody);
        const size_t from = static_cast<size_t>(f.first - 1) * f.size + (f.first == 1 ? 4 : 0);
        const size_t to =
            std::min(static_cast<size_t>(f.first - 1 + f.count) * f.size, stream.size());
        return hex(stream.substr(from, to - from));
    };
    ASSERT_EQ(requests_.size(), replay_.datagrams.size());
    size_t asked = 0, beyond = 0, nackFrags = 0;
    for (size_t r = 0; r < requests_.size(); ++r) {
        for (const pavo::test::NackFrag &nf : pavo::test::decodeNackFrags(replay_.datagrams[r])) {
            ++nackFrags;
            const uint32_t sn = nf.sn.low;
            for (const uint32_t k : nf.listed()) {
                if (k > fragmentCount[sn]) {
                    ++beyond;
                    continue;
                }
                ++asked;
                bool repaired = false;
                for (auto it = answers.upper_bound(requests_[r]); it != answers.end() && !repaired;
                     ++it) {
                    for (const Fragments &f : it->second) {
                        if (f.sn == sn && f.first <= k && k < f.first + f.count) {
                            EXPECT_EQ(f.payload, expected(f))
                                << "fragment " << k << " of " << sn << " in frame " << it->first;
                            repaired = true;
                        }
                    }
                }
                EXPECT_TRUE(repaired)
                    << "fragment " << k << " of " << sn << " asked for in frame " << requests_[r];
            }
        }
    }
    EXPECT_GT(nackFrags, 0u);
    EXPECT_GT(asked, 0u);
    EXPECT_EQ(beyond, 0u) << "fragments beyond this writer's count";
    EXPECT_EQ(fragmentCount.size(), highest_) << "every sample goes out in fragments";
    std::fprintf(stderr,
                 "replayed %zu datagrams (%zu NACK_FRAG): %zu fragments asked, all repaired; "
                 "%zu frames\n",
                 replay_.datagrams.size(), nackFrags, asked, wire_.size());
}

} // namespace
