// Live destination order by source timestamp and time-based filtering, on
// loopback, each case in a network namespace of its own: our reader by
// source timestamp with two writers of one key, ours and Cyclone DDS's under
// the clockSkew shim three seconds behind (the peer's samples lose to ours
// once one of ours was taken, the accepted timestamps never go back); our
// two writers of one key, one writing three seconds in the past, into
// Cyclone DDS's reader by source timestamp (the same outcome, read from our
// INFO_TS); and our reliable reader with a one-second time-based filter under
// a burst from a Cyclone DDS or Fast DDS writer: it keeps the burst's first
// sample only, does not deliver the last one later, and acknowledges every
// sample it filtered (its last ACKNACK asks for nothing).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr Network kNet = Network::Unicast;

struct Stamp {
    std::string text; // the writer's "<product> #<seq>"
    long long ns;     // source timestamp
};

// The "stamp" lines of a reader, in take order.
std::vector<Stamp> stampsOf(const Process &p) {
    static const std::regex line("^stamp id=\\d+ seq=\\d+ text=\"([^\"]*)\" src=(\\d+)\\.(\\d+)$");
    std::vector<Stamp> out;
    std::istringstream lines(p.output());
    std::smatch m;
    for (std::string text; std::getline(lines, text);) {
        if (std::regex_match(text, m, line)) {
            out.push_back({m[1], std::stoll(m[2]) * 1000000000LL + std::stoll(m[3])});
        }
    }
    return out;
}

bool startsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Checks a by-source-timestamp reader's takes: the timestamps never go
// back, every sample of the writer whose text starts with newer arrived
// (count), and none of the older writer's came after the first of newer.
void expectOrdered(const Process &reader, const char *newer, const char *older, int count) {
    const std::vector<Stamp> stamps = stampsOf(reader);
    int newerSeen = 0;
    int olderAfter = 0;
    for (size_t i = 0; i < stamps.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(stamps[i].ns, stamps[i - 1].ns) << "take " << i << "\n" << reader.output();
        }
        if (startsWith(stamps[i].text, newer)) {
            ++newerSeen;
        } else if (startsWith(stamps[i].text, older) && newerSeen > 0) {
            ++olderAfter;
        }
    }
    EXPECT_EQ(newerSeen, count) << reader.output();
    EXPECT_EQ(olderAfter, 0) << reader.output();
}

bool haveCyclone() {
    return haveProgram(pavoPeerProgram(), "pavo_peer") &&
           haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer");
}

// Both writers write key 0 every 100 ms for 2 s, offering the order the
// reader asks for.
const std::vector<std::string> kWriter = {"-r",  "-n", "20",  "-k", "1", "-p",    "100",      "-w",
                                          "300", "-l", "500", "-t", "8", "--qos", "order=src"};

TEST(TimeOrderCyclone, OurReaderBySourceRefusesTheSkewedPeersOlderSamples) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("order-our-reader", kNet));
        Process &reader = c.startPavoPeer(
            "pavo-sub", concat({"sub", "-T", "Ord", "-r", "--qos", "order=src", "--stamps",
                                "--clock", "system", "-t", "5", "-i", "1"},
                               pavoNetwork(kNet)));
        Process &ours = c.startPavoPeer(
            "pavo-pub",
            concat(concat({"pub", "-T", "Ord", "--clock", "system", "-i", "2"}, kWriter),
                   pavoNetwork(kNet)));
        Process &theirs = c.start(
            "cyclone-pub", concat({cycloneddsPeerProgram(), "pub", "-T", "Ord"}, kWriter),
            {cycloneEnv(kNet, c.name()), std::string("LD_PRELOAD=") + CLOCK_SKEW_LIBRARY,
             "CLOCKSKEW_OFFSET_MS=-3000", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"});
        EXPECT_TRUE(ours.waitForLine("^pub: wrote 20 samples$", 6)) << ours.output();
        EXPECT_TRUE(theirs.waitForLine("^pub: wrote 20 samples$", 6)) << theirs.output();
        EXPECT_EQ(reader.wait(6), 0) << reader.output();
        expectOrdered(reader, "pavo #", "cyclonedds #", 20);
    });
}

TEST(TimeOrderCyclone, PeerReaderBySourceRefusesOurOlderWriter) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("order-peer-reader", kNet));
        Process &reader = c.start("cyclone-sub",
                                  {cycloneddsPeerProgram(), "sub", "-T", "Ord", "-r", "--qos",
                                   "order=src", "--stamps", "-t", "5"},
                                  {cycloneEnv(kNet, c.name())});
        Process &current = c.startPavoPeer(
            "pavo-pub",
            concat(concat({"pub", "-T", "Ord", "--clock", "system", "-i", "2"}, kWriter),
                   pavoNetwork(kNet)));
        // The other writer's samples say seq 1000 on and lie 3 s in the past.
        Process &late = c.startPavoPeer(
            "pavo-pub-late", concat(concat({"pub", "-T", "Ord", "--clock", "system", "-i", "3",
                                            "--first", "1000", "--timestamp-skew", "-3000"},
                                           kWriter),
                                    pavoNetwork(kNet)));
        EXPECT_TRUE(current.waitForLine("^pub: wrote 20 samples$", 6)) << current.output();
        EXPECT_TRUE(late.waitForLine("^pub: wrote 20 samples$", 6)) << late.output();
        EXPECT_EQ(reader.wait(6), 0) << reader.output();
        const std::vector<Stamp> stamps = stampsOf(reader);
        // Both writers' texts are "pavo #<seq>": the late one's seqs are 1000 on.
        int currentSeen = 0;
        int lateAfter = 0;
        for (size_t i = 0; i < stamps.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(stamps[i].ns, stamps[i - 1].ns) << "take " << i << "\n"
                                                          << reader.output();
            }
            const bool isLate = stamps[i].text.size() > 9; // "pavo #1000" on
            currentSeen += isLate ? 0 : 1;
            lateAfter += isLate && currentSeen > 0 ? 1 : 0;
        }
        EXPECT_EQ(currentSeen, 20) << reader.output();
        EXPECT_EQ(lateAfter, 0) << reader.output();
    });
}

// The peer of a filter case: Cyclone DDS (false) or Fast DDS (true).
class TimeFilterLive : public OnePeerLive {};

TEST_P(TimeFilterLive, BurstKeepsItsFirstSampleAndIsAcknowledgedWhole) {
    if (!havePrograms()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([this] {
        LiveCase c(label("tbf-burst"));
        Process &reader =
            c.startPavoPeer("pavo-sub", concat({"sub", "-T", "Tbf", "-r", "--qos", "tbf=1000",
                                                "--stamps", "--clock", "system", "-t", "4"},
                                               pavoNetwork(kNet)));
        // Thirty samples of one key at once; the writer waits for their
        // acknowledgement, then lingers past the filter's separation.
        Process &writer = startPeer(c, "peer-pub",
                                    {"pub", "-T", "Tbf", "-r", "-n", "30", "-k", "1", "-w", "300",
                                     "-l", "1500", "-t", "8"});
        EXPECT_TRUE(writer.waitForLine("^pub: wrote 30 samples$", 6)) << writer.output();
        EXPECT_EQ(reader.wait(5), 0) << reader.output();
        const std::vector<Stamp> stamps = stampsOf(reader);
        ASSERT_EQ(stamps.size(), 1u) << reader.output();
        EXPECT_TRUE(stamps[0].text.ends_with(" #0")) << reader.output();
        c.capture().stop();
        // Our reader is the only one that acknowledges a user writer here.
        const auto acks = tsharkFields(
            c.capture().path(), "rtps.sm.id == 0x06 && rtps.sm.wrEntityId.entityKind == 0x02",
            {"rtps.sm.seqNumber", "rtps.bitmap.num_bits"});
        ASSERT_FALSE(acks.empty());
        long long base = 0;
        for (const auto &fields : acks) {
            ASSERT_EQ(fields.size(), 2u);
            const long long next = std::stoll(fields[0]);
            EXPECT_GE(next, base);
            base = next;
        }
        EXPECT_EQ(base, 31);
        EXPECT_EQ(std::stoi(acks.back()[1]), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Peers, TimeFilterLive, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "FastDds" : "Cyclone";
                         });

} // namespace
