// A peer's announcements with well-formed values at their extremes: a
// participant lease or an endpoint's durations of zero, one fraction,
// negative or the largest a duration can hold, and history depths and
// resource limits at INT32_MAX. A captured DATA(p) and DATA(w) get the value
// in place of (or beside) their own and are received through the
// participant's interpreter, with a reader of ours on the writer's topic.
// None of them may make one of our events fire more often than the sane
// announcement does, nor cost the peer its record or change the match
// otherwise than the request/offer rules say.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "disc/disc_participantState.h"
#include "discoveryStack.h"
#include "event/event_passiveGenerator.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psReader.h"
#include "pres/pres_topic.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace disctest {
namespace {

const std::string kDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

// Frames of cyclone_probe.pcap: 1 DATA(p) of A, 3 DATA(p) of B, 7 DATA(w) of
// A's writer.
constexpr int kParticipantFrame = 1;
constexpr int kOtherParticipantFrame = 3;
constexpr int kWriterFrame = 7;

constexpr uint16_t kPidLease = 0x0002;
constexpr uint16_t kPidLiveliness = 0x001b;
constexpr uint16_t kPidDurabilityService = 0x001e;
constexpr uint16_t kPidDeadline = 0x0023;
constexpr uint16_t kPidLatencyBudget = 0x0027;
constexpr uint16_t kPidLifespan = 0x002b;
constexpr uint16_t kPidHistory = 0x0040;
constexpr uint16_t kPidResourceLimits = 0x0041;

std::string u32(uint32_t v, bool little) {
    std::string s(4, '\0');
    for (int b = 0; b < 4; ++b) {
        s[b] = static_cast<char>(little ? v >> (8 * b) : v >> (24 - 8 * b));
    }
    return s;
}

// A value as four-byte words, written in the payload's byte order.
using Words = std::vector<uint32_t>;

std::string encoded(const Words &words, bool little) {
    std::string s;
    for (uint32_t w : words) {
        s += u32(w, little);
    }
    return s;
}

uint16_t u16(const std::string &m, size_t at, bool little) {
    const auto a = static_cast<unsigned char>(m[at]);
    const auto b = static_cast<unsigned char>(m[at + 1]);
    return static_cast<uint16_t>(little ? (a | b << 8) : (a << 8 | b));
}

void put16(std::string &m, size_t at, uint16_t v, bool little) {
    m[at] = static_cast<char>(little ? v : v >> 8);
    m[at + 1] = static_cast<char>(little ? v >> 8 : v);
}

// The datagram with the parameter set in the serialized data of its first
// DATA: replaced when present with the same length, else added before the
// sentinel (the DATA's length grows with it). Empty when the datagram has no
// DATA with a parameter list.
std::string withParameter(std::string m, uint16_t pid, const Words &value) {
    size_t at = 20;
    while (at + 24 <= m.size()) {
        const bool little = (static_cast<unsigned char>(m[at + 1]) & 1) != 0;
        const size_t length = u16(m, at + 2, little);
        if (static_cast<unsigned char>(m[at]) != 0x15) {
            if (length == 0) {
                return {};
            }
            at += 4 + length;
            continue;
        }
        const auto flags = static_cast<unsigned char>(m[at + 1]);
        size_t p = at + 8 + u16(m, at + 6, little);
        if ((flags & 0x02) != 0) {
            while (p + 4 <= m.size() && u16(m, p, little) != 0x0001) {
                p += 4 + u16(m, p + 2, little);
            }
            p += 4;
        }
        if ((flags & 0x04) == 0 || p + 4 > m.size()) {
            return {};
        }
        // The payload's own byte order (PL_CDR_BE 0x0002, PL_CDR_LE 0x0003).
        const bool payloadLittle = m[p + 1] == 0x03;
        p += 4;
        while (p + 4 <= m.size()) {
            const uint16_t id = u16(m, p, payloadLittle);
            const uint16_t len = u16(m, p + 2, payloadLittle);
            if (id == pid && len == 4 * value.size()) {
                m.replace(p + 4, len, encoded(value, payloadLittle));
                return m;
            }
            if (id == 0x0001) {
                std::string add(4, '\0');
                put16(add, 0, pid, payloadLittle);
                put16(add, 2, static_cast<uint16_t>(4 * value.size()), payloadLittle);
                add += encoded(value, payloadLittle);
                m.insert(p, add);
                if (length != 0) {
                    put16(m, at + 2, static_cast<uint16_t>(length + add.size()), little);
                }
                return m;
            }
            p += 4 + len;
        }
        return {};
    }
    return {};
}

// The datagram with the sequence number of its first DATA raised by n.
std::string withSnPlus(std::string m, uint32_t n) {
    size_t at = 20;
    while (at + 24 <= m.size()) {
        const bool little = (static_cast<unsigned char>(m[at + 1]) & 1) != 0;
        const size_t length = u16(m, at + 2, little);
        if (static_cast<unsigned char>(m[at]) == 0x15) {
            uint32_t low = 0;
            for (int b = 0; b < 4; ++b) {
                const uint32_t octet = static_cast<unsigned char>(m[at + 20 + b]);
                low |= little ? octet << (8 * b) : octet << (24 - 8 * b);
            }
            m.replace(at + 20, 4, u32(low + n, little));
            return m;
        }
        if (length == 0) {
            break;
        }
        at += 4 + length;
    }
    return m;
}

struct Row {
    const char *name;
    int frame;
    uint16_t pid;
    Words value;
    // Firings of one event allowed in the window beyond the yardstick's.
    int allowed = 0;
    // Whether our reader (deadline 1 s, automatic liveliness of 5 s, latency
    // budget 0) matches the writer.
    bool matches = true;
    // Whether the peer stays known through the window. A lease of one
    // fraction runs out between any two DATA(p): A is lost at every lease
    // check, and its next DATA(p) makes it again.
    bool kept = true;
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

constexpr uint32_t kMaxSec = 0x7fffffffu;
constexpr uint32_t kAllOnes = 0xffffffffu;
constexpr uint32_t kMaxI32 = 0x7fffffffu;
constexpr uint32_t kMinI32 = 0x80000000u;

// A duration as the wire has it: signed seconds, then the fraction.
Words duration(uint32_t sec, uint32_t frac) {
    return {sec, frac};
}

// The writer's own deadline (500 ms) and automatic liveliness lease (1 s)
// in the yardstick: our reader matches it.
const Words kWriterDeadline = duration(0, 0x80000000u);
const Words kWriterLiveliness = {0, 1, 0};

const std::vector<Row> kRows = {
    {"ParticipantLeaseTenSeconds", kParticipantFrame, kPidLease, duration(10, 0)},
    // A lease of zero or below never runs out, as an infinite one.
    {"ParticipantLeaseZero", kParticipantFrame, kPidLease, duration(0, 0)},
    // The lease check runs no more often than every 100 ms.
    {"ParticipantLeaseOneFraction", kParticipantFrame, kPidLease, duration(0, 1), 101, true, false},
    {"ParticipantLeaseMinusOneSecond", kParticipantFrame, kPidLease, duration(kAllOnes, 0)},
    {"ParticipantLeaseMostNegative", kParticipantFrame, kPidLease, duration(kMinI32, kAllOnes)},
    {"ParticipantLeaseInfinite", kParticipantFrame, kPidLease, duration(kMaxSec, kAllOnes)},
    {"ParticipantLeaseLongestFinite", kParticipantFrame, kPidLease, duration(kMaxSec - 1, 0)},
    {"WriterDeadlineZero", kWriterFrame, kPidDeadline, duration(0, 0)},
    {"WriterDeadlineOneFraction", kWriterFrame, kPidDeadline, duration(0, 1)},
    {"WriterDeadlineNegative", kWriterFrame, kPidDeadline, duration(kAllOnes, 0)},
    {"WriterDeadlineInfiniteSecondsZeroFraction", kWriterFrame, kPidDeadline, duration(kMaxSec, 0),
     0, false},
    {"WriterLatencyBudgetMax", kWriterFrame, kPidLatencyBudget, duration(kMaxSec, kAllOnes), 0,
     false},
    {"WriterLifespanZero", kWriterFrame, kPidLifespan, duration(0, 0)},
    {"WriterLifespanNegative", kWriterFrame, kPidLifespan, duration(kMinI32, 0)},
    {"WriterLifespanLongestFinite", kWriterFrame, kPidLifespan, duration(kMaxSec - 1, kAllOnes)},
    // Automatic (0) and manual by topic (2) with a lease of zero.
    {"WriterAutomaticLivelinessLeaseZero", kWriterFrame, kPidLiveliness, {0, 0, 0}},
    {"WriterManualLivelinessLeaseZero", kWriterFrame, kPidLiveliness, {2, 0, 0}},
    {"WriterLivelinessLeaseNegative", kWriterFrame, kPidLiveliness, {2, kAllOnes, 0}},
    {"WriterLivelinessLeaseOneFraction", kWriterFrame, kPidLiveliness, {1, 0, 1}},
    {"WriterLivelinessUnknownKind", kWriterFrame, kPidLiveliness, {kMaxI32, 1, 0}},
    // Keep last with the largest depth.
    {"WriterHistoryDepthMax", kWriterFrame, kPidHistory, {0, kMaxI32}},
    {"WriterHistoryDepthMin", kWriterFrame, kPidHistory, {0, kMinI32}},
    {"WriterResourceLimitsMax", kWriterFrame, kPidResourceLimits, {kMaxI32, kMaxI32, kMaxI32}},
    // Cleanup delay, keep last depth, then the three limits.
    {"WriterDurabilityServiceMax",
     kWriterFrame,
     kPidDurabilityService,
     {0, 0, 0, kMaxI32, kMaxI32, kMaxI32, kMaxI32}},
};

// How often each named event fires while time passes in 1 ms steps.
using Firings = std::map<std::string, int>;

class PeerExtremes : public DiscoveryStack, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        // Expired participants are removed, and the lease check runs at
        // most every second on its own.
        participantSettings_ = [](PRESParticipantProperty &p) {
            p.parameter.remoteParticipantPurgeKind = 1;
            p.remoteParticipantCheckPeriod = {1, 0};
        };
        ASSERT_NO_FATAL_FAILURE(build());
    }
    void TearDown() override {
        dropReader();
        takeDown();
    }

    // B, A (with the frame given in place of the capture's own) and A's
    // writer announced, then the firings over 10 s, a DATA(p) of both every
    // second.
    // With an update, the writer is announced again after each pair of
    // DATA(p) with what it returns for that second.
    Firings scenario(const std::vector<pavo::test::PcapDatagram> &datagrams, int frame,
                     const std::string &replacement,
                     const std::function<std::string(int)> &update = {}) {
        auto datagram = [&](int f) -> std::string {
            return addressedToUs(f == frame ? replacement : datagrams[f - 1].payload);
        };
        makeReader();
        int64_t second = 1;
        for (int f : {kOtherParticipantFrame, kParticipantFrame, kWriterFrame}) {
            const std::string m = datagram(f);
            receive(m.data(), m.size(), second++);
            advance(200);
        }
        Firings out;
        for (int i = 0; i < 10; ++i) {
            for (int f : {kOtherParticipantFrame, kParticipantFrame}) {
                const std::string m = datagram(f);
                receive(m.data(), m.size(), second++);
            }
            if (update) {
                const std::string m = addressedToUs(update(i));
                receive(m.data(), m.size(), second++);
            }
            for (const auto &[name, count] : run(1000)) {
                out[name] += count;
            }
        }
        return out;
    }

    // A reader of the capture's topic that watches its writers' deadline and
    // liveliness.
    void makeReader() {
        int reason = 0;
        PRESPsReaderGroupProperty g{};
        g.presentation.groupPresentationWord = 1;
        group_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &g, nullptr,
                                           0, nullptr, worker_);
        ASSERT_NE(group_, nullptr);
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, group_, worker_), 1);
        PRESTypePlugin **type = DISCParticipantStateTypePlugin_assert(1);
        ASSERT_NE(type, nullptr);
        ASSERT_EQ(PRESParticipant_registerType(participant_, &reason, *type, "Probe::Sample",
                                               nullptr, worker_),
                  1);
        topic_ = PRESParticipant_createTopic(participant_, nullptr, nullptr, "ProbeTopic",
                                             "Probe::Sample", 0x0A, nullptr, nullptr, 0, worker_);
        ASSERT_NE(topic_, nullptr);
        ASSERT_EQ(PRESTopic_enable(topic_, &reason, worker_), 1);
        PRESPsSrReaderProperty p;
        PRESPsSrReaderProperty_initialize(&p);
        p.reliability.kind = 2;
        p.deadlinePeriod = {1, 0};
        p.liveliness.kind = 0;
        p.liveliness.leaseDuration = {5, 0};
        reader_ = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, group_, &topic_->selfWR, *type, 0x0107, &p,
            nullptr, 0, 0, worker_));
        ASSERT_NE(reader_, nullptr) << reason;
        ASSERT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, reader_, worker_),
                  1);
    }
    // The writers our reader matches.
    size_t matchedWriters() {
        auto *reader = reinterpret_cast<PRESPsReader *>(reader_);
        REDACursor *it = nullptr;
        EXPECT_EQ(PRESPsReader_beginGetMatchingPsWriters(reader, &it, nullptr, worker_), 1);
        if (it == nullptr) {
            return 0;
        }
        size_t n = 0;
        PRESInstanceHandle h{};
        int reason = 0;
        while (PRESPsReader_getNextMatchingPsWriter(reader, &reason, it, &h, worker_)) {
            ++n;
        }
        EXPECT_EQ(PRESPsReader_endGetMatchingPsWriters(reader, it, worker_), 1);
        return n;
    }
    void dropReader() {
        int reason = 0;
        if (reader_ != nullptr) {
            EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                         reader_, worker_),
                      1);
        }
        if (group_ != nullptr) {
            EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, group_, worker_), 1);
        }
        if (topic_ != nullptr) {
            (void)PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_);
        }
        reader_ = nullptr;
        group_ = nullptr;
        topic_ = nullptr;
    }
    PRESLocalEndpoint *reader_ = nullptr;
    void *group_ = nullptr;
    PRESTopic *topic_ = nullptr;

    // The capture's datagram with every INFO_DST naming this participant.
    std::string addressedToUs(std::string m) const {
        size_t at = 20;
        while (at + 4 <= m.size()) {
            const bool little = (static_cast<unsigned char>(m[at + 1]) & 1) != 0;
            const size_t length = u16(m, at + 2, little);
            if (static_cast<unsigned char>(m[at]) == 0x0E && length >= 12 && at + 16 <= m.size()) {
                m.replace(at + 4, 12,
                          u32(guid_.hostId, false) + u32(guid_.appId, false) +
                              u32(guid_.instanceId, false));
            }
            if (length == 0) {
                break;
            }
            at += 4 + length;
        }
        return m;
    }

    Firings run(int milliseconds) {
        auto *facade =
            reinterpret_cast<COMMENDPassiveFacade *>(PRESParticipant_getFacade(participant_));
        auto *generator =
            reinterpret_cast<MOXEventPassiveGenerator *>(facade->parent.eventGenerator);
        Firings out;
        for (int i = 0; i < milliseconds; ++i) {
            clock_.advanceMilliseconds(1);
            MOXNtpTime now{};
            EXPECT_EQ(generator->clock->getTime(generator->clock, &now), 1);
            for (REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pending);
                 node != nullptr; node = REDAInlineListNode_getNext(node)) {
                const auto *event = reinterpret_cast<const MOXEvent *>(node);
                if (MOXNtpTime_compare(event->fireTime, now) <= 0) {
                    const char *name = event->activityStorage.entry.record.format;
                    char unnamed[32];
                    std::snprintf(unnamed, sizeof(unnamed), "listener %p",
                                  reinterpret_cast<void *>(event->listener->onEvent));
                    ++out[name != nullptr ? name : unnamed];
                }
            }
            (void)COMMENDPassiveFacade_fireEvent(facade, worker_);
        }
        return out;
    }
};

TEST_P(PeerExtremes, NoEventFiresMoreOftenThanForASaneAnnouncement) {
    const Row &row = GetParam();
    const auto datagrams = pavo::test::readPcapUdp(kDir + "cyclone_probe.pcap");
    ASSERT_GE(datagrams.size(), 7u);
    // The writer's announcement carries a deadline and a liveliness lease
    // that our reader accepts.
    std::vector<pavo::test::PcapDatagram> base = datagrams;
    base[kWriterFrame - 1].payload = withParameter(
        withParameter(datagrams[kWriterFrame - 1].payload, kPidDeadline, kWriterDeadline),
        kPidLiveliness, kWriterLiveliness);
    ASSERT_FALSE(base[kWriterFrame - 1].payload.empty());
    const std::string crafted = withParameter(base[row.frame - 1].payload, row.pid, row.value);
    ASSERT_FALSE(crafted.empty());
    // The yardstick: the capture with sane values, on a participant of its
    // own.
    const Firings sane = scenario(base, row.frame, base[row.frame - 1].payload);
    ASSERT_EQ(participantPrefixes().size(), 2u);
    ASSERT_EQ(endpoints(DISC_ENTITY_KIND_WRITER).size(), 1u);
    ASSERT_EQ(matchedWriters(), 1u);
    // A second participant, from the same start.
    dropReader();
    takeDown();
    ASSERT_TRUE(clock_.set({1000, 0}));
    ASSERT_NO_FATAL_FAILURE(build());
    const Firings extreme = scenario(base, row.frame, crafted);
    for (const auto &[name, count] : extreme) {
        const auto it = sane.find(name);
        const int before = it != sane.end() ? it->second : 0;
        // Our own announcements start at random short periods: some
        // slack, far below what a timer at every step would fire.
        EXPECT_LE(count, std::max(2 * before + 3, row.allowed))
            << name << " fired " << count << " times in 10 s, " << before
            << " for the capture's own value";
    }
    if (!row.kept) {
        return;
    }
    if (row.frame == kParticipantFrame) {
        // A peer that is kept is made once: its writers are matched and
        // removed as often as for the capture's own lease.
        for (const char *name :
             {"LINK REMOTE ENDPOINT", "REMOVE REMOTE DW", "REMOVE MATCHING ENDPOINT"}) {
            const auto it = extreme.find(name);
            const auto before = sane.find(name);
            EXPECT_EQ(it != extreme.end() ? it->second : 0,
                      before != sane.end() ? before->second : 0)
                << name;
        }
    }
    EXPECT_EQ(participantPrefixes().size(), 2u) << "a peer lost its record";
    EXPECT_EQ(endpoints(DISC_ENTITY_KIND_WRITER).size(), 1u) << "the writer lost its record";
    EXPECT_EQ(matchedWriters(), row.matches ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, PeerExtremes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return i.param.name; });

// A writer that announces another deadline every second (500 ms and
// 250 ms in turn, both within our reader's request) stays matched: the
// update is not a removal and a new match each time.
class PeerQosChange : public PeerExtremes {};

TEST_F(PeerQosChange, AWriterChangingItsDeadlineEverySecondIsNotRematched) {
    const auto datagrams = pavo::test::readPcapUdp(kDir + "cyclone_probe.pcap");
    ASSERT_GE(datagrams.size(), 7u);
    std::vector<pavo::test::PcapDatagram> base = datagrams;
    std::string &writer = base[kWriterFrame - 1].payload;
    writer = withParameter(withParameter(writer, kPidDeadline, kWriterDeadline), kPidLiveliness,
                           kWriterLiveliness);
    ASSERT_FALSE(writer.empty());
    const std::string other = withParameter(writer, kPidDeadline, duration(0, 0x40000000u));
    // The yardstick: the same announcement again every second.
    const Firings same = scenario(base, kWriterFrame, writer, [&](int i) {
        return withSnPlus(writer, static_cast<uint32_t>(i + 1));
    });
    ASSERT_EQ(matchedWriters(), 1u);
    dropReader();
    takeDown();
    ASSERT_TRUE(clock_.set({1000, 0}));
    ASSERT_NO_FATAL_FAILURE(build());
    const Firings changing = scenario(base, kWriterFrame, writer, [&](int i) {
        return withSnPlus(i % 2 == 0 ? other : writer, static_cast<uint32_t>(i + 1));
    });
    for (const char *name :
         {"LINK REMOTE ENDPOINT", "REMOVE REMOTE DW", "REMOVE MATCHING ENDPOINT"}) {
        const auto it = changing.find(name);
        const auto before = same.find(name);
        EXPECT_EQ(it != changing.end() ? it->second : 0, before != same.end() ? before->second : 0)
            << name;
    }
    for (const auto &[name, count] : changing) {
        const auto it = same.find(name);
        EXPECT_LE(count, 2 * (it != same.end() ? it->second : 0) + 3) << name;
    }
    EXPECT_EQ(endpoints(DISC_ENTITY_KIND_WRITER).size(), 1u);
    EXPECT_EQ(matchedWriters(), 1u);
}

// The crafted announcements read as meant: each names its parameter with
// the value set, and nothing in them is malformed.
TEST(PeerExtremesTshark, CraftedAnnouncementsDecode) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const auto datagrams = pavo::test::readPcapUdp(kDir + "cyclone_probe.pcap");
    ASSERT_GE(datagrams.size(), 7u);
    std::vector<pavo::test::PcapDatagram> out;
    for (const Row &row : kRows) {
        pavo::test::PcapDatagram d = datagrams[row.frame - 1];
        d.payload = withParameter(d.payload, row.pid, row.value);
        ASSERT_FALSE(d.payload.empty()) << row.name;
        out.push_back(d);
    }
    const std::string path = pavo::test::writeTempPcapUdp("/tmp/peerExtremesXXXXXX", out);
    ASSERT_FALSE(path.empty());
    const std::string text = pavo::test::tsharkDecode(path);
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(path.c_str());
    }
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
    EXPECT_NE(text.find("PID_PARTICIPANT_LEASE_DURATION"), std::string::npos);
    EXPECT_NE(text.find("PID_DEADLINE"), std::string::npos);
    EXPECT_NE(text.find("PID_HISTORY"), std::string::npos);
    EXPECT_NE(text.find("PID_DURABILITY_SERVICE"), std::string::npos);
}

} // namespace
} // namespace disctest
