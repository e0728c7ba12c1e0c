// A writer of ours under a flow controller that paces it (4096 octets per
// token, 5 tokens every 100 ms, at most 5 kept: 204,800 octets a second)
// publishes to Cyclone DDS and Fast DDS on loopback: reliable and best
// effort, whole samples and samples cut into fragments, and reliable runs
// whose publisher loses a tenth of its user-data datagrams (the lossyNet
// shim), so that the repairs go through the controller too. Every sample
// arrives intact, and in the capture no second of our DATA and DATA_FRAG
// datagrams carries more than the controller grants in it (its refills,
// the tokens it keeps, and the headers the tokens do not count).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr const char *kFlow = "4096,5,100";
constexpr double kBytesPerSecond = 4096.0 * 5 * 10;
// What one second may hold beyond the rate: the tokens kept, one more
// refill at the window's edge and, on a loaded machine, grants of up to
// four periods that a late dispatcher thread sends together.
constexpr double kBurst = 4096.0 * 5 * 6;

struct FlowCase {
    const char *name;
    bool fastdds; // else Cyclone DDS
    bool reliable;
    const char *blob;
    const char *count;
    bool lossy;
};

// About 500 KB each: unpaced, it would leave in a few milliseconds.
const FlowCase kCases[] = {
    {"cyc-reliable", false, true, "1000", "500", false},
    {"cyc-reliable-lossy", false, true, "1000", "500", true},
    {"cyc-best-effort", false, false, "1000", "500", false},
    {"cyc-fragments", false, true, "60000", "9", false},
    {"fastdds-reliable", true, true, "1000", "500", false},
    {"fastdds-fragments-lossy", true, true, "60000", "9", true},
};

class FlowControllerLive : public testing::TestWithParam<FlowCase> {};

TEST_P(FlowControllerLive, SamplesArriveAndEverySecondStaysWithinTheRate) {
    const FlowCase fc = GetParam();
    const std::string peer = fc.fastdds ? fastddsPeerProgram() : cycloneddsPeerProgram();
    if (!haveProgram(peer, fc.fastdds ? "fastdds_peer" : "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([fc, peer] {
        const Network n = Network::Unicast;
        LiveCase c(caseName(fc.name, n));
        const char *qos = fc.reliable ? "-r" : "-b";
        Process *sub = nullptr;
        if (fc.fastdds) {
            sub = &c.start(
                "fastdds_peer",
                concat({peer, "sub", qos, "-q", "-n", fc.count, "-t", "30"}, fastddsNetwork(n)));
        } else {
            sub = &c.start("cyclonedds_peer", {peer, "sub", qos, "-n", fc.count, "-t", "30"},
                           {cycloneEnv(n, c.name())});
        }
        ASSERT_TRUE(sub->waitForLine(kLocalPrefix, 5));
        std::vector<std::string> shim;
        if (fc.lossy) {
            shim = {std::string("LD_PRELOAD=") + LOSSY_NET_LIBRARY, "LOSSY_DROP=0.1",
                    "LOSSY_SCOPE=user", "LOSSY_SEED=3",
                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
        }
        Process &pub = c.start("pavo-pub",
                               concat({pavoPeerProgram(), "pub", qos, "-n", fc.count, "-s", fc.blob,
                                       "-m", "1", "-t", "25", "--flow", kFlow, "-i", "2"},
                                      pavoNetwork(n)),
                               shim);
        const std::string prefix = localPrefix(pub);
        EXPECT_EQ(pub.wait(30), 0);
        EXPECT_EQ(sub->wait(10), 0);
        const std::string summary = sub->matchedLine("^sub: received ");
        EXPECT_NE(summary.find("received " + std::string(fc.count) + " samples"), std::string::npos)
            << summary;
        EXPECT_NE(summary.find("bad 0"), std::string::npos) << summary;
        if (c.capture().path().empty() || prefix.empty()) {
            return; // no tshark
        }
        c.capture().stop();
        const std::string &cap = c.capture().path();
        std::vector<std::pair<double, double>> sent; // time, UDP payload octets
        for (const auto &row : tsharkFields(cap,
                                            "rtps.guidPrefix.src == " + prefix +
                                                " && (rtps.sm.id == 0x15 || rtps.sm.id == 0x16)",
                                            {"frame.time_relative", "udp.length"})) {
            sent.emplace_back(std::stod(row[0]), std::stod(row[1]) - 8);
        }
        ASSERT_FALSE(sent.empty()) << "no DATA of ours in " << cap;
        double total = 0;
        double busiest = 0;
        size_t end = 0;
        double inWindow = 0;
        for (size_t begin = 0; begin < sent.size(); ++begin) {
            while (end < sent.size() && sent[end].first < sent[begin].first + 1.0) {
                inWindow += sent[end++].second;
            }
            busiest = std::max(busiest, inWindow);
            inWindow -= sent[begin].second;
            total += sent[begin].second;
        }
        // Headers: the tokens count serialized payloads alone.
        const double allowed = 1.15 * (kBytesPerSecond + kBurst);
        EXPECT_LE(busiest, allowed)
            << "octets in the busiest second, of " << total << " in " << cap;
        EXPECT_GT(total, allowed) << "the run must outlast one second's budget";
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowControllerLive, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FlowCase> &i) {
                             std::string name = i.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
