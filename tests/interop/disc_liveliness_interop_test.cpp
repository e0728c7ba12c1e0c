// Live writer liveliness with Fast DDS on loopback, each case in a network
// namespace of its own, in the unicast-only and in the multicast
// configuration. A writer with automatic liveliness and a 1 s lease writes
// one sample and then lives on its participant's liveliness messages alone:
// the reader on the other side reports it alive once and then not alive
// within 2 s of a SIGKILL of the writer's program. tshark shows the
// participant messages (DATA of writer 0x000200C2) that kept it alive.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr const char *kAlive = "^liveliness alive=1 not_alive=0$";
constexpr const char *kLost = "^liveliness alive=0 not_alive=1$";
// The writer is killed this long after its program started.
constexpr double kKillAfterS = 4.0;

bool haveFastDds() {
    return haveProgram(fastddsPeerProgram(), "fastdds_peer") &&
           haveProgram(pavoPeerProgram(), "pavo_peer");
}

// The capture times of the participant messages with data sent by the
// participant of prefix.
std::vector<double> participantMessagesOf(const LoopbackCapture &capture,
                                          const std::string &prefix) {
    std::vector<double> times;
    const auto rows = tsharkFields(capture.path(),
                                   "rtps.sm.wrEntityId == 0x000200c2 && rtps.sequence_size && "
                                   "rtps.guidPrefix.src == " +
                                       prefix,
                                   {"frame.time_relative"});
    for (const auto &row : rows) {
        if (!row.empty() && !row[0].empty()) {
            times.push_back(std::stod(row[0]));
        }
    }
    return times;
}

// The participant of prefix sent participant messages while it lived, never
// more than a lease (1 s) apart.
void expectMessagesKeptItAlive(LoopbackCapture &capture, const std::string &prefix) {
    capture.stop();
    const std::vector<double> times = participantMessagesOf(capture, prefix);
    ASSERT_GE(times.size(), 3u) << "too few participant messages of " << prefix << " in "
                                << capture.path();
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_LE(times[i] - times[i - 1], 1.0)
            << "participant messages of " << prefix << " more than a lease apart at "
            << times[i - 1] << " s in " << capture.path();
    }
}

// Waits until kKillAfterS after the writer's start; the reader must not have
// lost it by then. Then the SIGKILL, and the reader reports the loss within
// 2 s of it.
void killAndExpectLoss(Process &writer, Process &reader) {
    const double left = kKillAfterS - secondsBetween(writer.started(), Clock::now());
    if (left > 0) {
        pause(left);
    }
    EXPECT_EQ(reader.output().find("not_alive=1"), std::string::npos)
        << "the reader lost the writer while it lived";
    writer.signal(SIGKILL);
    const Clock::time_point killed = Clock::now();
    expectLineWithin(reader, kLost, killed, 0, 2);
}

class LivelinessFastDds : public testing::TestWithParam<Network> {};

// (a) Our writer, alive through our participant messages only, at Fast DDS's
// reader.
TEST_P(LivelinessFastDds, FastDdsSeesOurWriterAliveThenLost) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("live-a", n));
        Process &sub =
            c.start("fastdds_peer", concat({fastddsPeerProgram(), "sub", "-L", "1000", "-t", "8"},
                                           fastddsNetwork(n)));
        ASSERT_TRUE(sub.waitForLine(kLocalPrefix, 5));
        Process &pub = c.startPavoPeer(
            "pavo-pub", concat({"pub", "-r", "-n", "1", "--liveliness", "automatic:1000", "-p",
                                "10000", "-t", "5", "-i", "5"},
                               pavoNetwork(n)));
        const std::string prefix = localPrefix(pub);
        ASSERT_FALSE(prefix.empty());
        ASSERT_TRUE(sub.waitForLine(kAlive, kKillAfterS)) << "Fast DDS never saw our writer alive";
        killAndExpectLoss(pub, sub);
        if (c.capture().running()) {
            expectMessagesKeptItAlive(c.capture(), prefix);
        }
    });
}

// (b) Fast DDS's writer, alive through its participant messages only, at
// our reader.
TEST_P(LivelinessFastDds, WeSeeFastDdsWriterAliveThenLost) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("live-b", n));
        Process &sub = c.startPavoPeer(
            "pavo-sub", concat({"sub", "--liveliness", "automatic:1000", "-t", "9", "-i", "5"},
                               pavoNetwork(n)));
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub = c.start("fastdds_peer", concat({fastddsPeerProgram(), "pub", "-r", "-n", "1",
                                                       "-L", "1000", "-p", "20000", "-t", "30"},
                                                      fastddsNetwork(n)));
        const std::string prefix = localPrefix(pub);
        ASSERT_FALSE(prefix.empty());
        ASSERT_TRUE(sub.waitForLine(kAlive, kKillAfterS)) << "we never saw Fast DDS's writer alive";
        killAndExpectLoss(pub, sub);
        if (c.capture().running()) {
            expectMessagesKeptItAlive(c.capture(), prefix);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Networks, LivelinessFastDds,
                         testing::Values(Network::Unicast, Network::Multicast),
                         [](const testing::TestParamInfo<Network> &i) {
                             return std::string(networkName(i.param));
                         });

} // namespace
