// Discovery samples that name another participant than the one whose writer
// sent them. A peer's captured announcements are replayed through the
// participant's interpreter with the RTPS header prefix of another
// participant (one never seen, or one already known): the named
// participant's record and endpoints are neither created nor removed by
// them. The same datagrams under their own prefix do (the control rows).
// The two-sample plugin takes the announcements as bootstrap samples, and
// its configuration reader takes a configuration only from the named
// participant's own configuration writer.
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "disc/disc_log.h"
#include "discoveryStack.h"
#include "support/logCapture.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace disctest {
namespace {

const std::string kDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

// The capture's two participants: A has the writer, B the reader.
using Prefix = std::vector<uint32_t>;
const Prefix kA = {0x011039cdu, 0x2203f10du, 0xbaf409c5u};
const Prefix kB = {0x0110c79du, 0x3d3eb195u, 0x0e111626u};
// A participant this one never heard of.
const Prefix kF = {0x01100000u, 0x0badf00du, 0x00000001u};

// One datagram of the capture (frame number, from 1), sent under its own
// header prefix or under another one.
struct Step {
    int frame;
    const Prefix *sender;
};
Step own(int frame) {
    return {frame, nullptr};
}
Step from(const Prefix &sender, int frame) {
    return {frame, &sender};
}

struct Row {
    const char *name;
    std::vector<Step> steps;
    std::set<Prefix> participants;
    size_t writers;
    size_t readers;
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

// Frames of cyclone_probe.pcap: 1 DATA(p) of A, 3 DATA(p) of B, 7 DATA(w) of
// A's writer (sn 1), 11 DATA(r) of B's reader (sn 1), 41 dispose of A's
// writer (sn 2), 42 dispose of A (sn 2).
const std::vector<Row> kRows = {
    {"OwnAnnouncementsMakeBothKnown", {own(1), own(3), own(7), own(11)}, {kA, kB}, 1, 1},
    {"ParticipantOfAFromUnknownF", {from(kF, 1)}, {}, 0, 0},
    {"OwnDisposeRemovesA", {own(1), own(3), own(42)}, {kB}, 0, 0},
    {"DisposeOfAFromB", {own(1), own(3), from(kB, 42)}, {kA, kB}, 0, 0},
    {"OwnDisposeRemovesTheWriter", {own(1), own(3), own(7), own(41)}, {kA, kB}, 0, 0},
    {"WriterOfAFromB", {own(1), own(3), from(kB, 7)}, {kA, kB}, 0, 0},
    // B's writer first repeats A's announcement (its sn 1), then disposes it.
    {"WriterDisposeOfAFromB", {own(1), own(3), own(7), from(kB, 7), from(kB, 41)}, {kA, kB}, 1, 0},
    {"ReaderOfBFromA", {own(1), own(3), from(kA, 11)}, {kA, kB}, 0, 0},
};

// The datagram with its header prefix replaced, when a sender is given, and
// every INFO_DST naming this participant.
std::string prepared(std::string m, const Step &step, const MIGRtpsGuid &us,
                     uint32_t announcementWriterId = 0) {
    auto put = [&m](size_t at, uint32_t w) {
        for (int b = 0; b < 4; ++b) {
            m[at + b] = static_cast<char>(w >> (24 - 8 * b));
        }
    };
    if (step.sender != nullptr && m.size() >= 20) {
        for (int w = 0; w < 3; ++w) {
            put(8 + 4 * w, (*step.sender)[w]);
        }
    }
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const auto id = static_cast<unsigned char>(m[at]);
        const bool little = (static_cast<unsigned char>(m[at + 1]) & 1) != 0;
        const auto b2 = static_cast<unsigned char>(m[at + 2]);
        const auto b3 = static_cast<unsigned char>(m[at + 3]);
        const size_t length = little ? (b2 | b3 << 8) : (b2 << 8 | b3);
        if (id == 0x0E && length >= 12 && at + 16 <= m.size()) {
            put(at + 4, us.hostId);
            put(at + 8, us.appId);
            put(at + 12, us.instanceId);
        }
        // The peer's announcement writer as the two-sample plugin's bootstrap
        // writer.
        if (id == 0x15 && announcementWriterId != 0 && at + 20 <= m.size() &&
            m.compare(at + 12, 4, std::string("\x00\x01\x00\xc2", 4)) == 0) {
            put(at + 12, announcementWriterId);
        }
        if (length == 0) {
            break;
        }
        at += 4 + length;
    }
    return m;
}

class ForeignPrefix : public DiscoveryStack, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
    void TearDown() override { takeDown(); }
};

TEST_P(ForeignPrefix, OnlyAParticipantsOwnWritersSpeakForIt) {
    const Row &row = GetParam();
    const auto datagrams = pavo::test::readPcapUdp(kDir + "cyclone_probe.pcap");
    ASSERT_GE(datagrams.size(), 42u);
    int64_t second = 1;
    for (const Step &step : row.steps) {
        const std::string m = prepared(datagrams[step.frame - 1].payload, step, guid_);
        receive(m.data(), m.size(), second++);
        advance(200);
    }
    EXPECT_EQ(participantPrefixes(), row.participants);
    EXPECT_EQ(endpoints(DISC_ENTITY_KIND_WRITER).size(), row.writers);
    EXPECT_EQ(endpoints(DISC_ENTITY_KIND_READER).size(), row.readers);
}

INSTANTIATE_TEST_SUITE_P(Rows, ForeignPrefix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return i.param.name; });

// The two-sample plugin's bootstrap reader: the peer's announcements sent as
// bootstrap samples.
class ForeignPrefixTwoSample : public ForeignPrefix {
  protected:
    void SetUp() override {
        twoSample_ = true;
        ASSERT_NO_FATAL_FAILURE(build());
    }
};

TEST_P(ForeignPrefixTwoSample, OnlyAParticipantsOwnWriterSpeaksForIt) {
    const Row &row = GetParam();
    const auto datagrams = pavo::test::readPcapUdp(kDir + "cyclone_probe.pcap");
    ASSERT_GE(datagrams.size(), 42u);
    int64_t second = 1;
    for (const Step &step : row.steps) {
        const std::string m = prepared(datagrams[step.frame - 1].payload, step, guid_, 0x00010082u);
        receive(m.data(), m.size(), second++);
        advance(200);
    }
    EXPECT_EQ(participantPrefixes(), row.participants);
}

const std::vector<Row> kParticipantRows = {
    {"OwnAnnouncementsMakeBothKnown", {own(1), own(3)}, {kA, kB}, 0, 0},
    {"ParticipantOfAFromUnknownF", {from(kF, 1)}, {}, 0, 0},
    {"OwnDisposeRemovesA", {own(1), own(3), own(42)}, {kB}, 0, 0},
    {"DisposeOfAFromB", {own(1), own(3), from(kB, 42)}, {kA, kB}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, ForeignPrefixTwoSample, ::testing::ValuesIn(kParticipantRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return i.param.name; });

std::string hex(const Prefix &p, const char *separator);

// The two-sample plugin's configuration reader. Its datagrams are this
// participant's own (its bootstrap DATA(p) and its configuration DATA),
// renamed as another participant's: S and F announce themselves through
// bootstrap samples, then a configuration naming S comes from S's own
// configuration writer (taken) or from F's (dropped and logged).
constexpr uint32_t kBootstrapWriterId = 0x00010082u;
constexpr uint32_t kConfigWriterId = 0x00010182u;
const Prefix kS = {0x01100000u, 0x05050505u, 0x00000002u};

struct ConfigurationRow {
    const char *name;
    const Prefix *sender; // the configuration's header prefix
    bool taken;
};

void PrintTo(const ConfigurationRow &row, std::ostream *os) {
    *os << row.name;
}

// Every occurrence of one GUID prefix replaced by another: the header, the
// participant GUID, the key hashes and the locators' owner all name it.
std::string renamed(std::string m, const MIGRtpsGuid &from, const Prefix &to) {
    std::string f(12, '\0'), t(12, '\0');
    const uint32_t fw[3] = {from.hostId, from.appId, from.instanceId};
    for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < 4; ++b) {
            f[4 * w + b] = static_cast<char>(fw[w] >> (24 - 8 * b));
            t[4 * w + b] = static_cast<char>(to[w] >> (24 - 8 * b));
        }
    }
    for (size_t at = m.find(f); at != std::string::npos; at = m.find(f, at + 12)) {
        m.replace(at, 12, t);
    }
    return m;
}

// Whether a datagram holds a DATA of the writer.
bool carriesDataOf(const std::string &m, uint32_t writerId) {
    bool found = false;
    size_t at = 20;
    while (at + 20 <= m.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(m.data() + at);
        const bool little = (p[1] & 1) != 0;
        const size_t length = little ? (p[2] | p[3] << 8) : (p[2] << 8 | p[3]);
        const uint32_t writer =
            uint32_t{p[12]} << 24 | uint32_t{p[13]} << 16 | uint32_t{p[14]} << 8 | p[15];
        found = found || (p[0] == 0x15 && writer == writerId);
        if (length == 0) {
            break;
        }
        at += 4 + length;
    }
    return found;
}

class ConfigurationPrefix : public DiscoveryStack,
                            public ::testing::WithParamInterface<ConfigurationRow> {
  protected:
    void SetUp() override {
        twoSample_ = true;
        peers_ = {loopback(7410)};
        ASSERT_NO_FATAL_FAILURE(build());
    }
    void TearDown() override { takeDown(); }
    // The first datagram sent since the last call that holds a DATA of the
    // writer.
    std::string sentDataOf(uint32_t writerId) {
        for (size_t i = seen_; i < sentDatagrams_.size(); ++i) {
            if (carriesDataOf(sentDatagrams_[i].second, writerId)) {
                seen_ = sentDatagrams_.size();
                return sentDatagrams_[i].second;
            }
        }
        return {};
    }
    size_t seen_ = 0;
};

TEST_P(ConfigurationPrefix, OnlyAParticipantsOwnConfigurationWriterSpeaksForIt) {
    const ConfigurationRow &row = GetParam();
    advance(200);
    const std::string bootstrap = sentDataOf(kBootstrapWriterId);
    ASSERT_FALSE(bootstrap.empty()) << sentDatagrams_.size() << " datagrams sent";
    int64_t second = 1;
    for (const Prefix *p : {&kS, &kF}) {
        const std::string m = prepared(renamed(bootstrap, guid_, *p), own(0), guid_);
        receive(m.data(), m.size(), second++);
        advance(200);
    }
    ASSERT_EQ(participantPrefixes(), (std::set<Prefix>{kS, kF}));
    // Our configuration was written before S's reader matched: S asks for
    // it (an ACKNACK of its configuration reader missing sn 1).
    std::string ackNack(20, '\0');
    ackNack.replace(0, 8, std::string("RTPS\x02\x05\x01\x01", 8));
    const auto word = [](std::string &m, uint32_t w) {
        for (int b = 0; b < 4; ++b) {
            m.push_back(static_cast<char>(w >> (24 - 8 * b)));
        }
    };
    ackNack.resize(8);
    for (uint32_t w : kS) {
        word(ackNack, w);
    }
    ackNack += std::string("\x0e\x00\x00\x0c", 4); // INFO_DST, set by prepared()
    ackNack.append(12, '\0');
    ackNack += std::string("\x06\x00\x00\x1c", 4); // ACKNACK, big-endian
    word(ackNack, 0x00010187u);
    word(ackNack, kConfigWriterId);
    word(ackNack, 0);
    word(ackNack, 1);
    word(ackNack, 1);
    word(ackNack, 0x80000000u);
    word(ackNack, 1);
    const std::string ask = prepared(ackNack, own(0), guid_);
    receive(ask.data(), ask.size(), second++);
    advance(200);
    const std::string config = sentDataOf(kConfigWriterId);
    ASSERT_FALSE(config.empty()) << "our configuration was not sent to S or F";
    const std::string m = prepared(renamed(config, guid_, kS), from(*row.sender, 0), guid_);
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    receive(m.data(), m.size(), second++);
    advance(200);
    EXPECT_EQ(log.count("remote participant announcement from 0x01100000,0x05050505,0x00000002"),
              row.taken ? 1u : 0u)
        << log.all("\n");
    EXPECT_EQ(log.count("participant configuration of 0x01100000,0x05050505,0x00000002 from "
                        "writer 0x01100000,0x0BADF00D,0x00000001:0x00010182 dropped: not its own "
                        "prefix"),
              row.taken ? 0u : 1u)
        << log.all("\n");
    EXPECT_EQ(participantPrefixes(), (std::set<Prefix>{kS, kF}));
    // The configuration as built: its header names the sender, its payload
    // (decoded as a generic parameter list) S's participant GUID, and
    // nothing in it is malformed.
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    pavo::test::PcapDatagram d;
    d.sourcePort = 7410;
    d.destinationPort = 7410;
    d.payload = m;
    const std::string path = pavo::test::writeTempPcapUdp("/tmp/configurationPrefixXXXXXX", {d});
    ASSERT_FALSE(path.empty());
    const std::string text = pavo::test::tsharkDecode(path);
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(path.c_str());
    }
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
    const size_t header = text.find("guidPrefix: " + hex(*row.sender, ""));
    EXPECT_NE(header, std::string::npos) << text;
    EXPECT_NE(text.find("Member value: " + hex(kS, "") + "000001c1", header), std::string::npos)
        << text;
}

const std::vector<ConfigurationRow> kConfigurationRows = {
    {"OwnConfigurationIsTaken", &kS, true},
    {"ConfigurationOfSFromF", &kF, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ConfigurationPrefix, ::testing::ValuesIn(kConfigurationRows),
                         [](const ::testing::TestParamInfo<ConfigurationRow> &i) {
                             return i.param.name;
                         });

std::string hex(const Prefix &p, const char *separator) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x%s%08x%s%08x", p[0], separator, p[1], separator, p[2]);
    return text;
}

// The rewritten datagrams read as the rows mean them: the header names the
// sender, the payload the other participant, and nothing is malformed.
TEST(ForeignPrefixTshark, RewrittenDatagramsDecodeWithBothPrefixes) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const auto datagrams = pavo::test::readPcapUdp(kDir + "cyclone_probe.pcap");
    ASSERT_GE(datagrams.size(), 42u);
    struct Case {
        Step step;
        const char *payloadText;
        const Prefix &named;
    };
    const std::vector<Case> cases = {{from(kF, 1), "Participant GUID: ", kA},
                                     {from(kB, 42), "Participant GUID: ", kA},
                                     {from(kB, 7), "Endpoint GUID: ", kA},
                                     {from(kA, 11), "Endpoint GUID: ", kB}};
    std::vector<pavo::test::PcapDatagram> out;
    for (const Case &c : cases) {
        pavo::test::PcapDatagram d = datagrams[c.step.frame - 1];
        d.payload = prepared(d.payload, c.step, {0x01010101u, 0x02020202u, 0x03030303u, 0});
        out.push_back(d);
    }
    const std::string path = pavo::test::writeTempPcapUdp("/tmp/foreignPrefixXXXXXX", out);
    ASSERT_FALSE(path.empty());
    const std::string text = pavo::test::tsharkDecode(path);
    std::remove(path.c_str());
    EXPECT_EQ(text.find("Malformed"), std::string::npos);
    size_t at = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step.frame);
        at = text.find("guidPrefix: " + hex(*c.step.sender, ""), at);
        ASSERT_NE(at, std::string::npos) << "the header does not name the sender";
        at = text.find(c.payloadText + hex(c.named, " "), at);
        ASSERT_NE(at, std::string::npos) << "the payload does not name the other participant";
    }
}

} // namespace
} // namespace disctest
