// Our best-effort writer filtering for another implementation's reader, live
// on loopback in a network namespace of its own. A Fast DDS reader of a
// "DDSSQL" content-filtered topic, and a Cyclone DDS reader of an unkeyed
// topic with a time-based filter, make the writer filter for them; the
// writer then sends a GAP for the numbers it kept from the reader just before
// the next sample that reaches it. The reader still gets every sample the
// filter passes, and the GAPs decode cleanly.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

// Our writer's entity ids, as pavo_peer makes them (keyed, unkeyed).
constexpr const char *kOurKeyedWriter = "rtps.sm.wrEntityId == 0x80000002";
constexpr const char *kOurUnkeyedWriter = "rtps.sm.wrEntityId == 0x80000003";

size_t rows(const std::string &capture, const std::string &filter) {
    return tsharkFields(capture, filter, {"frame.number"}).size();
}

TEST(BestEffortFilteredGap, FastDdsContentFilteredReader) {
    if (!haveProgram(fastddsPeerProgram(), "fastdds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c("be-gap-fastdds");
        // ids 0 to 9, four rounds: the filter passes ids 6 to 9, and each
        // round's ids 0 to 5 (the first round's 0 to 6 from 1) are GAPed.
        Process &sub =
            c.start("fastdds_peer", concat({fastddsPeerProgram(), "sub", "-b", "-q", "-n", "16",
                                            "--filter", "id > 5", "-t", "10"},
                                           fastddsNetwork(Network::Unicast)));
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub =
            c.startPavoPeer("pavo-pub", concat({"pub", "-b", "-n", "40", "-k", "10", "-p", "5",
                                                "--filter-class", "DDSSQL", "-t", "10", "-i", "5"},
                                               pavoNetwork(Network::Unicast)));
        EXPECT_EQ(pub.wait(12), 0);
        EXPECT_EQ(sub.wait(12), 0);
        EXPECT_TRUE(sub.waitForLine("^sub: received 16 samples \\(expected 16\\), bad 0,", 0));
        c.capture().stop();
        const std::string &cap = c.capture().path();
        const std::string ours = kOurKeyedWriter;
        EXPECT_EQ(rows(cap, ours + " && rtps.sm.id == 0x15"), 16u)
            << "the writer sends only what the filter passes";
        EXPECT_EQ(rows(cap, ours + " && rtps.sm.id == 0x08"), 4u)
            << "one GAP before each round's first sample the filter passes";
        EXPECT_EQ(rows(cap, ours + " && _ws.malformed"), 0u);
    });
}

TEST(BestEffortFilteredGap, CycloneTimeFilteredReader) {
    if (!haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "cyclonedds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c("be-gap-cyclone");
        // 200 samples 2 ms apart through a 20 ms filter: about one in ten
        // passes. --keep-last makes the peer print its lost count.
        Process &sub = c.start("cyclonedds_peer",
                               {cycloneddsPeerProgram(), "sub", "-b", "--unkeyed", "--qos",
                                "tbf=20", "--keep-last", "1000", "-t", "6"},
                               {cycloneEnv(Network::Unicast, c.name())});
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub = c.startPavoPeer("pavo-pub", concat({"pub", "-b", "--unkeyed", "-n", "200",
                                                           "-p", "2", "-t", "10", "-i", "5"},
                                                          pavoNetwork(Network::Unicast)));
        EXPECT_EQ(pub.wait(12), 0);
        EXPECT_EQ(sub.wait(12), 0);
        c.capture().stop();
        const std::string &cap = c.capture().path();
        const std::string ours = kOurUnkeyedWriter;
        const auto seqs = tsharkFields(cap, ours + " && rtps.sm.id == 0x15", {"rtps.sm.seqNumber"});
        const size_t data = seqs.size();
        const size_t gaps = rows(cap, ours + " && rtps.sm.id == 0x08");
        EXPECT_GT(data, 5u);
        EXPECT_LT(data, 100u) << "the writer filters";
        // A writer held up for a filter period on a loaded machine sends two
        // numbers in a row, with nothing kept back between them to announce.
        size_t afterHole = 0;
        for (size_t i = 1; i < seqs.size(); ++i) {
            if (std::stoull(seqs[i][0]) != std::stoull(seqs[i - 1][0]) + 1) {
                ++afterHole;
            }
        }
        EXPECT_GE(gaps, afterHole) << "a GAP before every sample the filter kept numbers from";
        EXPECT_EQ(rows(cap, ours + " && _ws.malformed"), 0u);
        // The first sample may come before the peer knows the writer.
        std::smatch m;
        const std::string out = sub.output();
        ASSERT_TRUE(std::regex_search(out, m, std::regex("sub: received ([0-9]+) samples")));
        const size_t received = std::stoul(m[1].str());
        EXPECT_GE(received + 1, data);
        EXPECT_LE(received, data);
        EXPECT_TRUE(sub.waitForLine("^sub: rejected 0, lost 0$", 0));
    });
}

} // namespace
