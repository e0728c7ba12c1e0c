// Discovery samples that name another participant than the one whose writer
// sent them. A peer's captured announcements are replayed through the
// participant's interpreter with the RTPS header prefix of another
// participant (one never seen, or one already known): the named
// participant's record and endpoints are neither created nor removed by
// them. The same datagrams under their own prefix do (the control rows).
// The two-sample plugin takes the announcements as bootstrap samples.
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "discoveryStack.h"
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
