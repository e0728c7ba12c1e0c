// What another implementation's reliable reader sent to its writer under loss,
// replayed to a reliable writer of this library: a writer of 100 KiB samples
// (tests/data/commend/cyclonedds_reliable_100k_acks), whose reader asks for
// fragments, and one of 1 KiB samples (cyclonedds_reliable_1k_acks), whose
// reader NACKs whole numbers with bitmaps. the captured ACKNACKs and
// NACK_FRAGs are addressed to this writer (INFO_DST and writer id rewritten),
// the peer's reader is matched by hand under its own GUID, and what the
// writer sends back is read by the protocol analyser. Every number a NACK
// asks for is answered by DATA or DATA_FRAG or covered by a GAP, and every
// fragment a NACK_FRAG asks for by a DATA_FRAG.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ackReplay.h"
#include "support/network.h"
#include "support/pcap.h"
#include "support/reliableEndToEnd.h"
#include "support/reliableLoop.h"

namespace {

using namespace pavo::test::rel;
using namespace std::chrono_literals;

constexpr uint32_t kWriterOid = 0x102;
using pavo::rtps::kAckNack;
using pavo::rtps::kNackFrag;
using pavo::test::readBe32;

// The peer's datagrams, readdressed to one writer.
struct Replay {
    std::vector<std::string> datagrams;
    MIGRtpsGuid reader{};         // the peer's reader of the fragmented stream
    uint32_t peerWriter = 0;      // the peer's writer it acknowledged
    size_t skippedOther = 0;      // ACKNACKs of the peer's other writers
    size_t skippedAppAcks = 0;    // APP_ACKs in the capture
    size_t skippedUnreadable = 0; // datagrams that are not RTPS
};

// The stream's writer is the one the peer's reader sent NACK_FRAG to, or,
// when it sent none, the first one whose ACKNACK NACKs a number.
Replay srWriterPeerReplayReaddress(const std::vector<pavo::test::PcapDatagram> &capture,
                                   const MIGRtpsGuidPrefix &writerPrefix) {
    Replay r;
    for (const uint8_t wanted : {kNackFrag, kAckNack}) {
        for (const pavo::test::PcapDatagram &p : capture) {
            (void)pavo::test::eachSubmessage(
                p.payload, [&](uint8_t id, uint8_t, size_t body, size_t length) {
                    if (id != wanted || length < 8 || r.peerWriter != 0) {
                        return;
                    }
                    if (id == kAckNack) {
                        bool nacks = false;
                        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(p.payload)) {
                            nacks = nacks || (a.writerId == readBe32(p.payload, body + 4) &&
                                              !a.listed().empty());
                        }
                        if (!nacks) {
                            return;
                        }
                    }
                    r.peerWriter = readBe32(p.payload, body + 4);
                    r.reader = MIGRtpsGuid{readBe32(p.payload, 8), readBe32(p.payload, 12),
                                           readBe32(p.payload, 16), readBe32(p.payload, body)};
                });
        }
    }
    pavo::test::ReaddressSkips skips;
    for (const pavo::test::PcapDatagram &p : capture) {
        bool rtps = false;
        std::string out = pavo::test::readdressAcks(p.payload, r.peerWriter, writerPrefix,
                                                    kWriterOid, &skips, &rtps);
        if (!rtps) {
            ++r.skippedUnreadable;
        } else if (!out.empty()) {
            r.datagrams.push_back(std::move(out));
        }
    }
    r.skippedAppAcks = skips.appAcks;
    r.skippedOther = skips.otherWriters;
    return r;
}

// One submessage of the analyser's decode (-V text).
struct Decoded {
    std::string kind;
    size_t frame = 0;
    int64_t sn = -1; // DATA, DATA_FRAG, NACK_FRAG; GAP start
    int64_t bitmapBase = -1;
    int64_t numBits = -1;
    uint32_t fragmentStart = 0;
    uint32_t fragments = 0;
};

std::vector<Decoded> srWriterPeerReplayParseDecode(const std::string &text, size_t &frames,
                                                   std::vector<std::string> &complaints) {
    std::vector<Decoded> out;
    std::istringstream in(text);
    std::string line;
    std::string v;
    const auto after = [&](const char *label) {
        const size_t at = line.find_first_not_of(' ');
        const size_t n = std::strlen(label);
        if (at == std::string::npos || line.compare(at, n, label) != 0) {
            return false;
        }
        v = line.substr(at + n);
        return true;
    };
    const auto number = [&] { return std::strtoll(v.c_str(), nullptr, 10); };
    frames = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Frame ", 0) == 0) {
            ++frames;
            continue;
        }
        if (line.find("Malformed") != std::string::npos ||
            line.find("[Expert Info (Error") != std::string::npos) {
            complaints.push_back(line);
        }
        if (after("submessageId: ")) {
            Decoded m;
            m.kind = v.substr(0, v.find(' '));
            m.frame = frames - 1;
            out.push_back(m);
            continue;
        }
        if (out.empty()) {
            continue;
        }
        Decoded &m = out.back();
        if (after("writerSeqNumber: ") || after("writerSN: ") || after("gapStart: ")) {
            m.sn = number();
        } else if (after("bitmapBase: ")) {
            m.bitmapBase = number();
        } else if (after("numBits: ")) {
            m.numBits = number();
        } else if (after("fragmentStartingNum: ")) {
            m.fragmentStart = static_cast<uint32_t>(number());
        } else if (after("fragmentsInSubmessage: ")) {
            m.fragments = static_cast<uint32_t>(number());
        }
    }
    return out;
}

// A capture of the peer's reader and what the replay must show.
struct Capture {
    const char *directory;
    size_t sampleSize;
    bool fragments;      // the peer's reader asks for fragments (NACK_FRAG)
    uint32_t writerPort; // one per capture: test shards share the loopback
};

// The peer's reader asked for numbers and fragments of a stream of samples;
// this writer wrote as many such samples and answers each request.
void replayAndCheck(const Capture &c) {
    if (pavo::test::sh("command -v tshark") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string base = std::string(PAVO_TEST_DATA_DIR) + "/commend/" + c.directory;
    const std::vector<pavo::test::PcapDatagram> capture =
        pavo::test::readPcapUdp(base + "/subscriber.pcap");
    ASSERT_FALSE(capture.empty());

    // 1400-octet messages: more fragments per sample than the peer's
    // 1344-octet ones, so that every fragment it asks for exists here.
    Participant wp(0x0A000001, Kind::kUdpv4, nullptr, 1400, true);
    ASSERT_TRUE(wp.ok()) << wp.error();
    const uint32_t writerPort = c.writerPort;
    WriterOptions options;
    options.asynchronous = true; // fragment repair runs as jobs
    options.activeJobThread = true;
    options.port = writerPort;
    options.window = 512;
    options.heartbeatPeriod = MOXNtpTime{1, 0};
    Writer writer(wp, kWriterOid, options);
    ASSERT_TRUE(writer.ok());

    const MIGRtpsGuid writerGuid = writer.guid();
    const Replay replay = srWriterPeerReplayReaddress(
        capture, MIGRtpsGuidPrefix{writerGuid.hostId, writerGuid.appId, writerGuid.instanceId});
    ASSERT_NE(replay.peerWriter, 0u) << "the capture holds no NACK_FRAG and no NACK";
    ASSERT_FALSE(replay.datagrams.empty());

    // What the peer's reader asked for, in the bytes replayed.
    uint32_t highest = 0;
    uint32_t acknowledged = 0; // the highest ACKNACK base
    size_t ackNacks = 0;
    size_t nackFrags = 0;
    for (const std::string &d : replay.datagrams) {
        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(d)) {
            ++ackNacks;
            highest = std::max(highest, a.base.low + (a.numBits > 0 ? a.numBits - 1 : 0));
            acknowledged = std::max(acknowledged, a.base.low);
        }
        for (const pavo::test::NackFrag &n : pavo::test::decodeNackFrags(d)) {
            ++nackFrags;
            highest = std::max(highest, n.sn.low);
        }
    }
    ASSERT_EQ(nackFrags > 0, c.fragments);
    ASSERT_LT(highest, 400u);

    pavo::test::UdpPeer reader;
    ASSERT_TRUE(writer.addReader(replay.reader, reader.port()));
    std::vector<pavo::test::PcapDatagram> wire;
    const auto record = [&](bool request, const std::string &d) {
        pavo::test::PcapDatagram p;
        p.seconds = 1 + static_cast<uint32_t>(wire.size() / 1000);
        p.microseconds = static_cast<uint32_t>(wire.size() % 1000) * 1000;
        p.sourcePort = static_cast<uint16_t>(request ? reader.port() : writerPort);
        p.destinationPort = static_cast<uint16_t>(request ? writerPort : reader.port());
        p.payload = d;
        wire.push_back(std::move(p));
    };
    {
        pavo::test::be::ReceiveLoop receive(wp);
        EventLoop events(wp);
        std::vector<char> payload(c.sampleSize);
        for (uint32_t n = 1; n <= highest; ++n) {
            fillPayload(payload, n);
            ASSERT_TRUE(writer.write(payload, 2000ms)) << "sample " << n;
            // Read as it goes: a socket buffer does not hold the whole stream.
            if (c.fragments || n % 32 == 0 || n == highest) {
                for (const std::string &d : reader.drain(50)) {
                    record(false, d);
                }
            }
        }
        for (const std::string &request : replay.datagrams) {
            ASSERT_TRUE(reader.sendTo(writerPort, request));
            record(true, request);
            for (const std::string &d : reader.drain(60)) {
                record(false, d);
            }
        }
        for (const std::string &d : reader.drain(300)) {
            record(false, d); // what a loaded machine sent late
        }
        // What the peer acknowledged is acknowledged here too.
        EXPECT_EQ(writer.history().firstUnacked(), acknowledged);
        writer.stopJobs();
        events.stop();
        (void)receive.stop([&] { poke(writerPort); });
    }

    char dir[] = "/tmp/pavo-srpeer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/replay.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(file, wire));
    const std::optional<std::string> text = pavo::test::analyse(
        file, writerPort,
        "^Frame |submessageId: |writerSeqNumber: |writerSN: |gapStart: |bitmapBase: |"
        "numBits: |fragmentStartingNum: |fragmentsInSubmessage: |Malformed|Expert Info");
    if (const char *keep = std::getenv("PAVO_WIRE_KEEP")) {
        (void)pavo::test::sh("cp '" + file + "' '" + keep + "'");
    }
    std::remove(file.c_str());
    rmdir(dir);
    ASSERT_TRUE(text.has_value());
    size_t frames = 0;
    std::vector<std::string> complaints;
    const std::vector<Decoded> decoded = srWriterPeerReplayParseDecode(*text, frames, complaints);
    ASSERT_EQ(frames, wire.size());
    EXPECT_TRUE(complaints.empty()) << complaints.front();

    // The fragments of each sample as first sent, and the analyser's
    // reading of the requests, which must agree with the bytes sent.
    std::map<int64_t, uint32_t> fragmentCount;
    size_t decodedAckNacks = 0;
    size_t decodedNackFrags = 0;
    for (const Decoded &m : decoded) {
        if (m.kind == "DATA_FRAG" && m.fragments > 0) {
            uint32_t &c = fragmentCount[m.sn];
            c = std::max(c, m.fragmentStart + m.fragments - 1);
        }
        decodedAckNacks += m.kind == "ACKNACK" ? 1 : 0;
        decodedNackFrags += m.kind == "NACK_FRAG" ? 1 : 0;
    }
    EXPECT_EQ(decodedAckNacks, ackNacks);
    EXPECT_EQ(decodedNackFrags, nackFrags);
    if (c.fragments) {
        ASSERT_EQ(fragmentCount.size(), highest) << "every sample goes out in fragments";
    }

    // Answers after the request's frame.
    const auto answered = [&](size_t from, auto covers) {
        for (const Decoded &m : decoded) {
            if (m.frame > from && !(wire[m.frame].destinationPort == writerPort) && covers(m)) {
                return true;
            }
        }
        return false;
    };
    size_t nacked = 0;
    size_t fragmentsAsked = 0;
    size_t beyondCount = 0;
    size_t requestFrame = 0;
    for (size_t f = 0; f < wire.size(); ++f) {
        if (wire[f].destinationPort != writerPort) {
            continue;
        }
        requestFrame = f;
        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(wire[f].payload)) {
            for (const uint32_t n : a.listed()) {
                ++nacked;
                const uint32_t all = fragmentCount[n];
                std::set<uint32_t> got;
                const bool ok = answered(requestFrame, [&](const Decoded &m) {
                    if (m.kind == "DATA" && m.sn == n) {
                        return true;
                    }
                    if (m.kind == "GAP" && m.sn <= n && n < m.bitmapBase) {
                        return true;
                    }
                    if (m.kind == "DATA_FRAG" && m.sn == n) {
                        for (uint32_t k = 0; k < m.fragments; ++k) {
                            got.insert(m.fragmentStart + k);
                        }
                        return got.size() == all;
                    }
                    return false;
                });
                EXPECT_TRUE(ok) << "number " << n << " NACKed in frame " << f
                                << " was not answered";
            }
        }
        for (const pavo::test::NackFrag &nf : pavo::test::decodeNackFrags(wire[f].payload)) {
            const std::vector<uint32_t> listed = nf.listed();
            for (size_t i = 0; i < listed.size(); ++i) {
                const uint32_t k = listed[i];
                if (k > fragmentCount[nf.sn.low]) {
                    ++beyondCount;
                    continue;
                }
                ++fragmentsAsked;
                // A run of asked fragments starts an answer of its own.
                const bool runStart = i == 0 || listed[i - 1] != k - 1;
                const bool ok = answered(requestFrame, [&](const Decoded &m) {
                    return m.kind == "DATA_FRAG" && m.sn == nf.sn.low &&
                           (runStart ? m.fragmentStart == k
                                     : m.fragmentStart <= k && k < m.fragmentStart + m.fragments);
                });
                EXPECT_TRUE(ok) << "fragment " << k << " of " << nf.sn.low
                                << " NACK_FRAGed in frame " << f << " was not answered"
                                << (runStart ? " at its fragmentStartingNum" : "");
            }
        }
    }
    // The peer asks for the fragments of a 100 KiB sample, never for the
    // whole number (also at 20% and 30% loss); of 1 KiB samples it asks for
    // whole numbers.
    if (c.fragments) {
        EXPECT_GT(fragmentsAsked, 0u);
    } else {
        EXPECT_GT(nacked, 0u);
    }
    EXPECT_EQ(beyondCount, 0u) << "fragments beyond this writer's count";
    std::fprintf(stderr,
                 "replayed %zu datagrams (%zu ACKNACK, %zu NACK_FRAG; %zu of other writers "
                 "left out): %zu numbers and %zu fragments asked, all answered; %zu frames. "
                 "APP_ACKs in the capture: %zu\n",
                 replay.datagrams.size(), ackNacks, nackFrags, replay.skippedOther, nacked,
                 fragmentsAsked, wire.size(), replay.skippedAppAcks);
}

TEST(SrWriterPeerReplay, EveryNackOfAPeerReaderIsAnsweredOnTheWire) {
    replayAndCheck({"cyclonedds_reliable_100k_acks", 100 * 1024, true, 27861});
}

// The peer's reader of 1 KiB samples, with one in ten of its DATA dropped,
// NACKs whole numbers: each is answered by DATA or covered by a GAP.
TEST(SrWriterPeerReplay, EveryNumberAPeerReaderNacksIsAnsweredOnTheWire) {
    replayAndCheck({"cyclonedds_reliable_1k_acks", 1024, false, 27863});
}

} // namespace
