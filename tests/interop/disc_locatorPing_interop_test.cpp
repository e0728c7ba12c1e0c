// Live locator pings between two participants of ours on loopback, each
// case in a network namespace of its own, in the unicast-only and in the
// multicast configuration. Both ping each other every 200 ms; the one whose
// pings stop (it suspends them, its participant staying announced) becomes
// unreachable at each of the other's locators within its 2 s lease, while
// the other stays reachable. tshark counts the pings (DATA of writer
// 0x00020182): one datagram per destination locator per cycle. With the
// service request channel the two also report to each other which locators
// their pings reach.
#include <gtest/gtest.h>

#include <csignal>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "livePeers.h"
#include "support/commandOutput.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr const char *kReachable = "^locator ping reachable=([1-9]) unreachable=0$";
constexpr const char *kSuspended = "^locator ping suspended$";

// The number in the first group of the line that matched pattern.
int countIn(const Process &p, const char *pattern) {
    std::smatch m;
    const std::string line = p.matchedLine(pattern);
    return std::regex_search(line, m, std::regex(pattern)) ? std::stoi(m[1]) : -1;
}

// The pings sent by the participant of prefix, per destination port.
std::map<std::string, int> pingsOf(const std::string &capture, const std::string &prefix) {
    std::map<std::string, int> perPort;
    for (const auto &row : tsharkFields(capture,
                                        "rtps.sm.wrEntityId == 0x00020182 && rtps.sm.id == 0x15 && "
                                        "rtps.guidPrefix.src == " +
                                            prefix,
                                        {"udp.dstport"})) {
        if (!row.empty()) {
            ++perPort[row[0]];
        }
    }
    return perPort;
}

// One cycle of pings of a participant to its three destinations, the one
// to the multicast locator sent from source port 34962, which tshark gives
// to PROFINET by its port: every ping is still counted.
TEST(LocatorPingCapture, APingFromAnotherProtocolsPortIsCounted) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is missing";
    }
    const auto perPort = pingsOf(PAVO_TEST_DATA_DIR "/interop/locator_ping_pn_port.pcap",
                                 "7f000001000055c9d6abea96");
    EXPECT_EQ(perPort, (std::map<std::string, int>{{"7400", 1}, {"7412", 1}, {"7413", 1}}));
}

class LocatorPingOwn : public testing::TestWithParam<Network> {};

TEST_P(LocatorPingOwn, TheOneWhosePingsStopTurnsUnreachable) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("locator-ping", n));
        const std::vector<std::string> common{"idle", "--locator-ping", "200", "-L", "2", "-A",
                                              "500"};
        Process &stay = c.startPavoPeer(
            "stay", concat(concat(common, {"-t", "10", "-i", "0"}), pavoNetwork(n)));
        const std::string stayPrefix = localPrefix(stay);
        ASSERT_FALSE(stayPrefix.empty());
        Process &quiet = c.startPavoPeer(
            "quiet",
            concat(concat(common, {"--ping-for", "3000", "-t", "8", "-i", "1"}), pavoNetwork(n)));
        const std::string quietPrefix = localPrefix(quiet);
        ASSERT_FALSE(quietPrefix.empty());
        ASSERT_TRUE(stay.waitForLine(kReachable, 3)) << "the quiet one never reached us";
        ASSERT_TRUE(quiet.waitForLine(kReachable, 3)) << "we never reached the quiet one";
        const int records = countIn(stay, kReachable);
        EXPECT_EQ(countIn(quiet, kReachable), records) << "both have the same locators";
        const auto suspended = quiet.waitForLine(kSuspended, 4);
        ASSERT_TRUE(suspended);
        // Unreachable after its lease (2 s) and a check (0.2 s), while it is
        // still announced.
        const std::string lost =
            "^locator ping reachable=0 unreachable=" + std::to_string(records) + "$";
        expectLineWithin(stay, lost, *suspended, 1.5, 3.5);
        const std::string out = stay.output();
        const size_t lostAt = out.find("unreachable=" + std::to_string(records));
        const size_t goneAt = out.find("participant " + quietPrefix + " gone");
        EXPECT_TRUE(goneAt == std::string::npos || lostAt < goneAt)
            << "unreachable only once the quiet one was gone";
        EXPECT_EQ(quiet.output().find("ping reachable=0"), std::string::npos)
            << "our pings went on, but the quiet one lost us";
        EXPECT_EQ(quiet.wait(10), 0) << quiet.output();
        // All the capture is read for is in once the quiet one has gone.
        stay.signal(SIGTERM);
        EXPECT_EQ(stay.wait(10), 0) << stay.output();
        if (!c.capture().running()) {
            return;
        }
        c.capture().stop();
        // Each of our destinations got one ping per cycle while the quiet
        // one lived (some 7 s / 200 ms); a cycle may have run between the
        // adding of its locator lists, or of their removal.
        const auto perPort = pingsOf(c.capture().path(), stayPrefix);
        ASSERT_EQ(static_cast<int>(perPort.size()), records) << c.capture().path();
        for (const auto &[port, count] : perPort) {
            EXPECT_LE(std::abs(count - perPort.begin()->second), 1) << "port " << port;
            EXPECT_GE(count, 20) << "port " << port;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Networks, LocatorPingOwn,
                         testing::Values(Network::Unicast, Network::Multicast),
                         [](const testing::TestParamInfo<Network> &i) {
                             return std::string(networkName(i.param));
                         });

// The reports sent by the participant of from (DATA of the service request
// writer 0x00020082), and how many of them are directed to the participant
// of to (PID_DIRECTED_WRITE).
std::pair<int, int> reportsOf(const LoopbackCapture &capture, const std::string &from,
                              const std::string &to) {
    std::pair<int, int> counts{0, 0};
    for (const auto &row : tsharkFields(capture.path(),
                                        "rtps.sm.wrEntityId == 0x00020082 && rtps.sm.id == 0x15 "
                                        "&& rtps.guidPrefix.src == " +
                                            from,
                                        {"rtps.sm.guidPrefix"})) {
        ++counts.first;
        counts.second += !row.empty() && row[0] == to ? 1 : 0;
    }
    return counts;
}

class LocatorPingReports : public testing::TestWithParam<Network> {};

// With the service request channel both tell the other which of its
// locators their pings reach; once the quiet one's pings stop, the other's
// records lapse and it reports that none is reached any more.
TEST_P(LocatorPingReports, TheOneWhosePingsStopHearsItIsNoLongerReached) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("locator-ping-reports", n));
        const std::vector<std::string> common{
            "idle", "--locator-ping", "200", "--reports", "-L", "2", "-A", "500"};
        Process &stay =
            c.startPavoPeer("stay", concat(concat(common, {"-t", "9", "-i", "0"}), pavoNetwork(n)));
        const std::string stayPrefix = localPrefix(stay);
        ASSERT_FALSE(stayPrefix.empty());
        Process &quiet = c.startPavoPeer(
            "quiet",
            concat(concat(common, {"--ping-for", "3000", "-t", "7", "-i", "1"}), pavoNetwork(n)));
        const std::string quietPrefix = localPrefix(quiet);
        ASSERT_FALSE(quietPrefix.empty());
        ASSERT_TRUE(stay.waitForLine(kReachable, 3));
        const int records = countIn(stay, kReachable);
        // Each hears from the other that its pings reach every locator.
        const std::string all = " reachable=" + std::to_string(records) + "$";
        EXPECT_TRUE(quiet.waitForLine("^locator report from " + stayPrefix + all, 3))
            << "no report reached the quiet one";
        EXPECT_TRUE(stay.waitForLine("^locator report from " + quietPrefix + all, 3))
            << "no report reached us";
        const auto suspended = quiet.waitForLine(kSuspended, 4);
        ASSERT_TRUE(suspended);
        // Our records of it lapse after its lease (2 s) and a check.
        expectLineWithin(quiet, "^locator report from " + stayPrefix + " reachable=0$", *suspended,
                         1.5, 3.5);
        EXPECT_EQ(stay.output().find("report from " + quietPrefix + " reachable=0"),
                  std::string::npos)
            << "our pings went on, but the quiet one reported them lost";
        EXPECT_EQ(quiet.output().find("not applied"), std::string::npos);
        EXPECT_EQ(stay.output().find("not applied"), std::string::npos);
        EXPECT_EQ(quiet.wait(10), 0) << quiet.output();
        // All the capture is read for is in once the quiet one has gone.
        stay.signal(SIGTERM);
        EXPECT_EQ(stay.wait(10), 0) << stay.output();
        if (!c.capture().running()) {
            return;
        }
        c.capture().stop();
        // Each sent its first report, and we the one of the lapse, each to
        // the other only.
        const auto ours = reportsOf(c.capture(), stayPrefix, quietPrefix);
        const auto theirs = reportsOf(c.capture(), quietPrefix, stayPrefix);
        EXPECT_GE(ours.first, 2) << c.capture().path();
        EXPECT_EQ(ours.second, ours.first) << c.capture().path();
        EXPECT_GE(theirs.first, 1) << c.capture().path();
        EXPECT_EQ(theirs.second, theirs.first) << c.capture().path();
    });
}

INSTANTIATE_TEST_SUITE_P(Networks, LocatorPingReports,
                         testing::Values(Network::Unicast, Network::Multicast),
                         [](const testing::TestParamInfo<Network> &i) {
                             return std::string(networkName(i.param));
                         });

} // namespace
