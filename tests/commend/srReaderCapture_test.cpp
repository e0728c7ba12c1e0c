// Real peer traffic: the datagrams a Cyclone DDS ddsperf publisher sent to
// its subscriber (reliable 100 KiB samples with datagrams dropped, captured
// by tests/data/commend/cyclonedds_reliable_100k/capture.sh) replayed to a
// reader of this library; a protocol analyser reads what the reader sends
// back, and hand-built HEARTBEAT_FRAGs.
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "srReaderSupport.h"
#include "support/network.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

using namespace srrtest;
using pavo::test::PcapDatagram;

struct Submessage {
    size_t at; // of the body
    uint8_t id;
    uint8_t flags;
    size_t length;
};

std::vector<Submessage> submessagesOf(const std::string &d) {
    std::vector<Submessage> out;
    const auto *p = reinterpret_cast<const unsigned char *>(d.data());
    for (size_t at = 20; d.size() >= 20 && at + 4 <= d.size();) {
        const bool little = (p[at + 1] & 1) != 0;
        size_t length = little ? (p[at + 2] | p[at + 3] << 8) : (p[at + 3] | p[at + 2] << 8);
        if (length == 0) {
            length = d.size() - at - 4;
        }
        if (at + 4 + length > d.size()) {
            break;
        }
        out.push_back(Submessage{at + 4, p[at], p[at + 1], length});
        at += 4 + length;
    }
    return out;
}

uint32_t load32(const std::string &d, size_t at, bool little) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data() + at);
    return little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                     uint32_t{p[3]} << 24)
                  : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 |
                     uint32_t{p[0]} << 24);
}
uint16_t load16(const std::string &d, size_t at, bool little) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data() + at);
    return static_cast<uint16_t>(little ? (p[0] | p[1] << 8) : (p[1] | p[0] << 8));
}
void storeBig32(std::string &d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        d[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    }
}

// One DATA_FRAG's fragments: the sample's number, its size and the bytes.
struct Fragments {
    uint32_t sn, start, count, fragmentSize, sampleSize;
    std::string bytes;
};
std::vector<Fragments> dataFragsOf(const std::string &d) {
    std::vector<Fragments> out;
    for (const Submessage &s : submessagesOf(d)) {
        if (s.id != MIG_RTPS_DATA_FRAG || s.length < 32) {
            continue;
        }
        const bool little = (s.flags & 1) != 0;
        Fragments f{};
        f.sn = load32(d, s.at + 16, little);
        f.start = load32(d, s.at + 20, little);
        f.count = load16(d, s.at + 24, little);
        f.fragmentSize = load16(d, s.at + 26, little);
        f.sampleSize = load32(d, s.at + 28, little);
        const size_t payload = s.at + 4 + load16(d, s.at + 2, little);
        if ((s.flags & MIG_RTPS_DATA_FLAG_Q) != 0 || payload > s.at + s.length) {
            continue; // the captured stream carries no inline QoS here
        }
        f.bytes = d.substr(payload, s.at + s.length - payload);
        out.push_back(f);
    }
    return out;
}

// The destination prefix and the subscriber's reader id become the
// participant's and kReader.
std::string readdressed(std::string d, const MIGRtpsGuidPrefix &to) {
    for (const Submessage &s : submessagesOf(d)) {
        const bool little = (s.flags & 1) != 0;
        size_t readerAt = 0;
        switch (s.id) {
        case MIG_RTPS_INFO_DST:
            storeBig32(d, s.at, to.hostId);
            storeBig32(d, s.at + 4, to.appId);
            storeBig32(d, s.at + 8, to.instanceId);
            continue;
        case MIG_RTPS_HEARTBEAT:
        case MIG_RTPS_GAP:
        case MIG_RTPS_HEARTBEAT_FRAG:
            readerAt = s.at;
            break;
        case MIG_RTPS_DATA:
        case MIG_RTPS_DATA_FRAG:
            readerAt = s.at + 4;
            break;
        default:
            continue;
        }
        if (load32(d, readerAt, little) != 0) {
            storeBig32(d, readerAt, kReader);
        }
    }
    return d;
}

// What the analyser found in one submessage the reader sent.
struct SrReaderCaptureDecoded {
    std::string kind; // "ACKNACK" or "NACK_FRAG"
    uint32_t writerSn = 0;
    uint64_t base = 0;
    uint32_t numBits = 0;
    std::vector<uint32_t> listed;
    bool shown = false; // the analyser shows the bitmap (not for every short one)
    uint32_t count = 0;
};

// The value after "name: " on a line of the analyser's text, or nothing.
bool field(const std::string &line, const std::string &name, std::string &value) {
    const size_t at = line.find(name + ": ");
    if (at == std::string::npos) {
        return false;
    }
    value = line.substr(at + name.size() + 2);
    return true;
}

// tshark's text of a file, with RTPS decoded on the port; this version
// decodes RTPS over UDP by its heuristics only and refuses the port rule.
std::string tshark(const std::string &file, uint16_t port, pavo::test::TsharkQuery q) {
    q.decodeAsPort = port;
    std::string text = pavo::test::tsharkText(file, q);
    if (text.empty()) {
        q.decodeAsPort = 0;
        text = pavo::test::tsharkText(file, q);
    }
    return text;
}

// The ACKNACKs and NACK_FRAGs of every frame: their fields from tshark -V,
// their bitmaps (which -V does not show whole) from the rtps.bitmap field.
struct Tshark {
    std::vector<std::vector<SrReaderCaptureDecoded>> frames;
    bool bitsPastEnd = false; // a bitmap had a bit set past numBits
};
Tshark decodeWithTshark(const std::string &file, uint16_t port) {
    Tshark out;
    std::istringstream in(tshark(file, port, {.format = "-V"}));
    std::string line;
    SrReaderCaptureDecoded *current = nullptr;
    while (std::getline(in, line)) {
        std::string v;
        if (line.rfind("Frame ", 0) == 0) {
            out.frames.emplace_back();
            current = nullptr;
        } else if (field(line, "submessageId", v)) {
            current = nullptr;
            if (!out.frames.empty() &&
                (v.rfind("ACKNACK", 0) == 0 || v.rfind("NACK_FRAG", 0) == 0)) {
                out.frames.back().push_back(SrReaderCaptureDecoded{});
                current = &out.frames.back().back();
                current->kind = v.substr(0, v.find(' '));
            }
        } else if (current == nullptr) {
            continue;
        } else if (field(line, "writerSN", v)) {
            current->writerSn = static_cast<uint32_t>(std::stoul(v));
        } else if (field(line, "bitmapBase", v)) {
            current->base = std::stoull(v);
        } else if (field(line, "numBits", v)) {
            current->numBits = static_cast<uint32_t>(std::stoul(v));
        } else if (field(line, "bitmap", v)) {
            current->shown = true;
        } else if (field(line, "Count", v)) {
            current->count = static_cast<uint32_t>(std::stoul(v));
        }
    }
    // One line per frame, its bitmaps' octets in hex, comma-separated, for
    // the sets that have bits.
    std::istringstream bitmaps(tshark(file, port, {.fields = {"rtps.bitmap"}}));
    for (std::vector<SrReaderCaptureDecoded> &frame : out.frames) {
        if (!std::getline(bitmaps, line)) {
            break;
        }
        std::istringstream values(line);
        for (SrReaderCaptureDecoded &d : frame) {
            std::string hex;
            if (!d.shown || !std::getline(values, hex, ',')) {
                continue;
            }
            for (size_t word = 0; word * 8 + 8 <= hex.size(); ++word) {
                uint32_t w = 0;
                for (int octet = 3; octet >= 0; --octet) { // little-endian words
                    w = w << 8 |
                        static_cast<uint32_t>(std::stoul(
                            hex.substr(word * 8 + static_cast<size_t>(octet) * 2, 2), nullptr, 16));
                }
                for (uint32_t bit = 0; bit < 32; ++bit) {
                    if ((w & (0x80000000u >> bit)) == 0) {
                        continue;
                    }
                    const uint32_t i = static_cast<uint32_t>(word) * 32 + bit;
                    if (i < d.numBits) {
                        d.listed.push_back(static_cast<uint32_t>(d.base + i));
                    } else {
                        out.bitsPastEnd = true;
                    }
                }
            }
        }
    }
    return out;
}

class Capture : public SrReaderTest {
  public:
    std::string scratch() {
        char dir[] = "/tmp/pavo-srr-capture-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        dirs_.push_back(dir);
        return dir;
    }
    void TearDown() override {
        for (const std::string &d : dirs_) {
            if (std::getenv("PAVO_KEEP_PCAP") == nullptr) { // kept for a look
                EXPECT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
            }
        }
    }
    std::vector<std::string> dirs_;
};

// What the reader knew when it answered one captured datagram.
struct Answer {
    std::string datagram;
    std::set<uint32_t> acceptedBefore;
    std::map<uint32_t, std::set<uint32_t>> fragmentsBefore; // sn -> one-based fragments
    uint32_t leadBefore = 0, leadAfter = 0;
};

TEST_F(Capture, CycloneDdsReliableStream) {
    const std::string base = std::string(PAVO_TEST_DATA_DIR) + "/commend/cyclonedds_reliable_100k";
    const std::vector<PcapDatagram> stream = pavo::test::readPcapUdp(base + "/publisher.pcap");
    ASSERT_FALSE(stream.empty());

    // The writer of the fragments and, independently of the reader, each
    // sample as the captured fragments make it.
    MIGRtpsGuidPrefix source{};
    uint32_t writerId = 0;
    std::map<uint32_t, std::string> expected;
    std::map<uint32_t, size_t> ids;
    for (const PcapDatagram &d : stream) {
        for (const Submessage &s : submessagesOf(d.payload)) {
            ids[s.id]++;
            if (s.id == MIG_RTPS_DATA_FRAG && writerId == 0) {
                writerId = load32(d.payload, s.at + 8, false);
                source =
                    MIGRtpsGuidPrefix{load32(d.payload, 8, false), load32(d.payload, 12, false),
                                      load32(d.payload, 16, false)};
            }
        }
        for (const Fragments &f : dataFragsOf(d.payload)) {
            std::string &sample = expected[f.sn];
            sample.resize(f.sampleSize);
            const size_t at = size_t{f.start - 1} * f.fragmentSize;
            ASSERT_LE(at + f.bytes.size(), sample.size());
            sample.replace(at, f.bytes.size(), f.bytes);
        }
    }
    ASSERT_NE(writerId, 0u);
    EXPECT_GE(expected.size(), 10u);
    EXPECT_GT(ids[MIG_RTPS_HEARTBEAT_FRAG], 0u);
    EXPECT_GT(ids[MIG_RTPS_HEARTBEAT], 0u);

    const int32_t settings[7] = {4, 64, 16, 256, 0x100000, -1, 1};
    std::memcpy(property_.parent.fragmentedSampleSettings, settings, sizeof settings);
    ASSERT_EQ(createReader(), 1);
    const MIGRtpsGuid writer{source.hostId, source.appId, source.instanceId, writerId};
    ASSERT_EQ(assertWriter(kReader, writer), 1);
    const auto leadNow = [&] {
        uint32_t low = 0;
        EXPECT_TRUE(withWriter([&](auto &w) { low = COMMENDBitmap_getLead(&w.window)->low; },
                               kReader, writer));
        return low;
    };

    std::vector<Answer> answers;
    std::map<uint32_t, std::set<uint32_t>> fragmentsSeen;
    const uint64_t start = uint64_t{stream[0].seconds} * 1000000 + stream[0].microseconds;
    uint64_t elapsed = 0;
    for (const PcapDatagram &d : stream) {
        const uint64_t at = uint64_t{d.seconds} * 1000000 + d.microseconds - start;
        if (at > elapsed) {
            participant_.clock().advance(MOXNtpTime{
                static_cast<int64_t>((at - elapsed) / 1000000),
                static_cast<uint32_t>(((at - elapsed) % 1000000) * 4294967296ull / 1000000)});
            elapsed = at;
        }
        Answer a;
        a.acceptedBefore.insert(reader_.accepted.begin(), reader_.accepted.end());
        a.fragmentsBefore = fragmentsSeen;
        a.leadBefore = leadNow();
        participant_.deliver(readdressed(d.payload, participant_.prefix()));
        a.leadAfter = leadNow();
        for (const Fragments &f : dataFragsOf(d.payload)) {
            for (uint32_t i = 0; i < f.count; ++i) {
                fragmentsSeen[f.sn].insert(f.start + i);
            }
        }
        for (std::string &sent : peer_.drain(2)) {
            if (!pavo::test::submessageIds(sent).empty()) {
                a.datagram = sent;
                answers.push_back(a);
            }
        }
    }

    // Every sample once, in order, byte-equal to what the capture holds.
    std::vector<uint32_t> want;
    for (const auto &[sn, bytes] : expected) {
        want.push_back(sn);
    }
    EXPECT_EQ(reader_.accepted, want);
    ASSERT_EQ(reader_.samples.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(reader_.samples[i].payload, expected[want[i]]) << want[i];
        EXPECT_EQ(reader_.samples[i].reassembled, 1);
    }
    ASSERT_FALSE(answers.empty());

    if (pavo::test::sh("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    constexpr uint16_t kPort = 7411;
    std::vector<PcapDatagram> out;
    for (size_t i = 0; i < answers.size(); ++i) {
        PcapDatagram p;
        p.seconds = 1700000000;
        p.microseconds = static_cast<uint32_t>(i);
        p.sourcePort = 7410;
        p.destinationPort = kPort;
        p.payload = answers[i].datagram;
        out.push_back(p);
    }
    const std::string file = scratch() + "/answers.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(file, out));
    const Tshark decoded = decodeWithTshark(file, kPort);
    const std::vector<std::vector<SrReaderCaptureDecoded>> &frames = decoded.frames;
    ASSERT_EQ(frames.size(), answers.size());
    EXPECT_FALSE(decoded.bitsPastEnd);
    uint32_t ackCount = 0, nackFragCount = 0;
    size_t acknacks = 0, nackFrags = 0, shown = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Answer &a = answers[i];
        // The fixture's decoder sees the same submessages.
        const std::vector<AckNack> mine = pavo::test::decodeAckNacks(a.datagram);
        const std::vector<NackFrag> mineFrag = pavo::test::decodeNackFrags(a.datagram);
        size_t ai = 0, ni = 0;
        for (const SrReaderCaptureDecoded &d : frames[i]) {
            if (d.kind == "ACKNACK") {
                ++acknacks;
                ASSERT_LT(ai, mine.size());
                const AckNack &m = mine[ai++];
                EXPECT_EQ(d.base, m.base.low) << i;
                EXPECT_EQ(d.numBits, m.numBits) << i;
                if (d.shown) {
                    ++shown;
                    EXPECT_EQ(d.listed, m.listed()) << i;
                }
                EXPECT_GE(d.base, a.leadBefore) << i;
                EXPECT_LE(d.base, a.leadAfter) << i;
                for (uint32_t n : m.listed()) {
                    EXPECT_EQ(a.acceptedBefore.count(n), 0u) << "requested what it had: " << n;
                }
                EXPECT_GT(d.count, ackCount) << i;
                ackCount = d.count;
            } else {
                ++nackFrags;
                ASSERT_LT(ni, mineFrag.size());
                const NackFrag &m = mineFrag[ni++];
                EXPECT_EQ(d.writerSn, m.sn.low) << i;
                EXPECT_EQ(d.base, m.base) << i;
                EXPECT_EQ(d.numBits, m.numBits) << i;
                if (d.shown) {
                    ++shown;
                    EXPECT_EQ(d.listed, m.listed()) << i;
                }
                EXPECT_EQ(a.acceptedBefore.count(d.writerSn), 0u) << i;
                const auto seen = a.fragmentsBefore.find(d.writerSn);
                for (uint32_t f : m.listed()) {
                    EXPECT_TRUE(seen == a.fragmentsBefore.end() || seen->second.count(f) == 0)
                        << "requested fragment " << f << " of " << d.writerSn << " it had";
                }
                EXPECT_GT(d.count, nackFragCount) << i;
                nackFragCount = d.count;
            }
        }
        EXPECT_EQ(ai, mine.size()) << i;
        EXPECT_EQ(ni, mineFrag.size()) << i;
    }
    EXPECT_GT(acknacks, 0u);
    EXPECT_GT(nackFrags, 0u);
    EXPECT_GT(shown, nackFrags / 2) << "most bitmaps were checked against the analyser's";
}

// HEARTBEAT_FRAGs built by hand, read by the analyser first, then answered.
TEST_F(Capture, HandBuiltHeartbeatFrags) {
    if (pavo::test::sh("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    match();
    const Bytes sample = samplePayload(1000);
    fragments(4, sample, 100, 1, 2);
    fragments(4, sample, 100, 6, 1);
    struct Case {
        uint32_t lastFragment;
        std::vector<uint32_t> requested;
    };
    const Case cases[] = {{10, {3, 4, 5, 7, 8, 9, 10}}, {5, {3, 4, 5}}, {2, {}}};
    uint32_t count = 0;
    for (const Case &c : cases) {
        Message m = message();
        m.sub(MIG_RTPS_HEARTBEAT_FRAG, kE, heartbeatFragBody(4, c.lastFragment, ++count));
        const std::string datagram(m.bytes().begin(), m.bytes().end());
        PcapDatagram p;
        p.sourcePort = 7410;
        p.destinationPort = 7411;
        p.payload = datagram;
        const std::string file = scratch() + "/hbfrag.pcap";
        ASSERT_TRUE(pavo::test::writePcapUdp(file, {p}));
        const std::string text = tshark(file, 7411, {.format = "-V"});
        EXPECT_NE(text.find("HEARTBEAT_FRAG (0x13)"), std::string::npos) << text;
        EXPECT_NE(text.find("lastFragmentNum: " + std::to_string(c.lastFragment)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("writerSeqNumber: 4"), std::string::npos) << text;
        participant_.deliver(datagram);
        std::vector<uint32_t> requested;
        for (const std::string &d : datagrams()) {
            for (const NackFrag &n : pavo::test::decodeNackFrags(d)) {
                EXPECT_EQ(n.sn.low, 4u);
                requested = n.listed();
            }
        }
        EXPECT_EQ(requested, c.requested) << c.lastFragment;
    }
}

// HEARTBEATs built by hand at the ends of their counts' and numbers' range,
// read by the analyser, then delivered: the count that follows 0xFFFFFFFF
// is answered, a repeat or one from before the wrap is not, and a last
// number past what a reader takes is refused; the answers are read by the
// analyser too.
TEST_F(Capture, HeartbeatsAtTheEndsOfTheirRange) {
    if (pavo::test::sh("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    match();
    dataRange(1, 3);
    (void)datagrams();
    struct Case {
        const char *what;
        int32_t lastHigh;
        uint32_t lastLow, count;
        bool answered;
        int32_t lastCount; // the remote writer's afterwards
    };
    const Case cases[] = {
        {"2^32 - 2", 0, 5, 0xFFFFFFFEu, true, -2},
        {"2^32 - 1", 0, 5, 0xFFFFFFFFu, true, -1},
        {"0 after the wrap", 0, 5, 0, true, 0},
        {"0 again", 0, 5, 0, false, 0},
        {"2^32 - 1 behind 0", 0, 5, 0xFFFFFFFFu, false, 0},
        {"1", 0, 6, 1, true, 1},
        {"last number past the usable range", 0x7FFFFFFF, 0xFFFFFFFFu, 2, false, 1},
        {"last number at the top of the usable range", 0x7FFFFFFF, 0, 3, true, 3},
    };
    std::vector<PcapDatagram> frames;
    for (const Case &c : cases) {
        participant_.clock().advanceSeconds(1); // past the answers' suppression
        Body b;
        b.u32be(kReader).u32be(kWriterId).sn(0, 1).sn(c.lastHigh, c.lastLow).u32(c.count);
        Message m = message();
        m.sub(MIG_RTPS_HEARTBEAT, kE, b.bytes());
        const std::string datagram(m.bytes().begin(), m.bytes().end());
        frames.push_back(
            PcapDatagram{.sourcePort = 7410, .destinationPort = 7411, .payload = datagram});
        participant_.deliver(datagram);
        const std::vector<std::string> answers = datagrams();
        std::vector<AckNack> acks;
        for (const std::string &d : answers) {
            frames.push_back(
                PcapDatagram{.sourcePort = 7411, .destinationPort = 7410, .payload = d});
            for (const AckNack &a : pavo::test::decodeAckNacks(d)) {
                acks.push_back(a);
            }
        }
        EXPECT_EQ(!acks.empty(), c.answered) << c.what;
        for (const AckNack &a : acks) {
            EXPECT_EQ(a.base.high, 0) << c.what;
            EXPECT_EQ(a.base.low, 4u) << c.what << ": the first one missing";
            EXPECT_LE(a.numBits, 256u) << c.what;
        }
        EXPECT_EQ(writerState().lastHeartbeatCount, c.lastCount) << c.what;
    }
    const std::string file = scratch() + "/heartbeats.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(file, frames));
    const std::string text = tshark(file, 7411, {.format = "-V"});
    for (const char *shown :
         {"4294967294", "4294967295", "9223372036854775807", "9223372032559808512"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    }
    const Tshark decoded = decodeWithTshark(file, 7411);
    std::vector<uint32_t> ackCounts;
    for (const auto &frame : decoded.frames) {
        for (const SrReaderCaptureDecoded &d : frame) {
            if (d.kind == "ACKNACK") {
                EXPECT_EQ(d.base, 4u);
                ackCounts.push_back(d.count);
            }
        }
    }
    EXPECT_EQ(ackCounts.size(), 5u) << "one answer for each new count";
    for (size_t i = 1; i < ackCounts.size(); ++i) {
        EXPECT_EQ(ackCounts[i], ackCounts[i - 1] + 1) << "the reader's own counts";
    }
}

// A reassembled sample's inline QoS is read in the byte order of the
// DATA_FRAG it came with (the first fragment's), whatever the order of the
// fragment that completes the sample. A protocol analyser decodes the
// fragments as they were built.
TEST_F(Capture, AReassembledSamplesInlineQosIsReadInItsFragmentsOrder) {
    match();
    const Bytes sample = samplePayload(150);
    // A status info (disposed: its flags are octets, the same in both
    // orders) and a key hash, then the sentinel.
    const auto qos = [](bool little) {
        Body b(little);
        b.u16(0x71).u16(4).u8(0).u8(0).u8(0).u8(1);
        b.u16(0x70).u16(16);
        for (uint8_t i = 0; i < 16; ++i) {
            b.u8(static_cast<uint8_t>(0x40 + i));
        }
        b.u16(1).u16(0);
        return b.bytes();
    };
    const auto fragment = [](bool little, uint32_t n, uint32_t start, const Bytes &inlineQos,
                             const Bytes &bytes) {
        Body b(little);
        b.u16be(0).u16(28).u32be(kReader).u32be(kWriterId).sn(0, n).u32(start).u16(1);
        b.u16(100).u32(150).raw(inlineQos).raw(bytes);
        return b.bytes();
    };
    struct Case {
        const char *what;
        bool firstLittle, restLittle;
    };
    const Case cases[] = {
        {"big-endian first fragment, little-endian second", false, true},
        {"little-endian first fragment, big-endian second", true, false},
        {"both big-endian", false, false},
    };
    std::vector<PcapDatagram> frames;
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        Message first = message();
        first.sub(MIG_RTPS_DATA_FRAG,
                  static_cast<uint8_t>(MIG_RTPS_DATA_FLAG_Q | (c.firstLittle ? kE : 0)),
                  fragment(c.firstLittle, n, 1, qos(c.firstLittle), slice(sample, 0, 100)));
        Message rest = message();
        rest.sub(MIG_RTPS_DATA_FRAG, c.restLittle ? kE : 0,
                 fragment(c.restLittle, n, 2, {}, slice(sample, 100, 150)));
        for (const Message *m : {&first, &rest}) {
            deliver(*m);
            frames.push_back(
                PcapDatagram{.sourcePort = 7410,
                             .destinationPort = 7411,
                             .payload = std::string(m->bytes().begin(), m->bytes().end())});
        }
        ASSERT_EQ(reader_.samples.size(), n);
        const pavo::test::RecordingReader::Sample &got = reader_.samples.back();
        EXPECT_EQ(Bytes(got.payload.begin(), got.payload.end()), sample);
        EXPECT_EQ(got.reassembled, 1);
        EXPECT_EQ(got.inlineQosLittleEndian, c.firstLittle ? 1 : 0);
        ASSERT_EQ(got.inlineQosRead.size(), 2u);
        EXPECT_EQ(got.inlineQosRead[0],
                  (std::pair<uint16_t, uint32_t>{0x71, c.firstLittle ? 0x01000000u : 1u}));
        EXPECT_EQ(got.inlineQosRead[1].first, 0x70);
    }
    if (pavo::test::sh("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string file = scratch() + "/fragments.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(file, frames));
    const std::string text = tshark(file, 7410, {.format = "-V"});
    std::istringstream in(text);
    std::string line;
    int statusInfos = 0, keyHashes = 0, disposed = 0, fragments = 0;
    const auto has = [&](const char *text) { return line.find(text) != std::string::npos; };
    while (std::getline(in, line)) {
        statusInfos += has("parameterId: PID_STATUS_INFO") ? 1 : 0;
        keyHashes += has("guid: 40414243:44454647:48494a4b:4c4d4e4f") ? 1 : 0;
        disposed += has("Disposed: Set") ? 1 : 0;
        fragments += has("submessageId: DATA_FRAG") ? 1 : 0;
    }
    EXPECT_EQ(fragments, 6) << text;
    EXPECT_EQ(statusInfos, 3) << text;
    EXPECT_EQ(keyHashes, 3) << text;
    EXPECT_EQ(disposed, 3) << text;
}

} // namespace
