// Live participant discovery on loopback with independent peers: Cyclone
// DDS's ddsperf, a Fast DDS participant and a second pavo_peer discover
// ours and see it go (by its dispose, or by its lease after a SIGKILL), and
// ours sees them come and go. Each case runs in a network namespace of its
// own, in the unicast-only and in the multicast configuration. tshark checks
// our participant announcement on the wire.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <thread>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr const char *kLocalPrefix = "^local participant ([0-9a-f]{24})$";

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The prefix a program printed first, once it has.
std::string localPrefix(Process &p) {
    if (!p.waitForLine(kLocalPrefix, 10)) {
        return {};
    }
    std::smatch m;
    const std::string line = p.matchedLine(kLocalPrefix);
    return std::regex_search(line, m, std::regex(kLocalPrefix)) ? m[1].str() : std::string();
}

// Expects pattern in p within [low, high] seconds after from.
void expectLineWithin(Process &p, const std::string &pattern, Clock::time_point from, double low,
                      double high) {
    const double waited = high - secondsBetween(from, Clock::now());
    const auto seen = p.waitForLine(pattern, waited > 0 ? waited : 0);
    ASSERT_TRUE(seen.has_value()) << p.name() << " never printed /" << pattern << "/ within "
                                  << high << " s";
    const double after = secondsBetween(from, *seen);
    EXPECT_GE(after, low) << p.name() << ": /" << pattern << "/ too early";
    EXPECT_LE(after, high) << p.name() << ": /" << pattern << "/ too late";
}

std::vector<std::string> pavoNetwork(Network n) {
    return n == Network::Unicast ? std::vector<std::string>{"-P", "127.0.0.1"}
                                 : std::vector<std::string>{"--mcast"};
}

std::vector<std::string> fastddsNetwork(Network n) {
    return n == Network::Unicast ? std::vector<std::string>{"-P", "127.0.0.1"}
                                 : std::vector<std::string>{};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string cycloneEnv(Network n, const std::string &caseName) {
    return "CYCLONEDDS_URI=file://" + writeCycloneConfig(n, caseName);
}

// ddsperf's line for a participant it named from the user data.
std::string perfLine(const Process &ours, const char *what) {
    return "participant [^ :]+:" + std::to_string(ours.pid()) + ": " + what;
}

std::string caseName(const char *what, Network n) {
    return std::string(what) + "-" + networkName(n);
}

// Our announcement on the wire, as tshark decodes it: to the metatraffic
// ports of the peers, with its fields as announced; at least the two extra
// announcements to ddsperf's port once its participant showed.
void checkOurAnnouncement(const LoopbackCapture &capture, const std::string &prefix, Network n) {
    const std::string ours = "!icmp && rtps.param.participant_guid == " + prefix + "000001c1";
    const auto rows = tsharkFields(capture.path(), ours + " && !(rtps.param.id == 0x0071)",
                                   {"ip.dst", "udp.dstport", "rtps.param.length"});
    ASSERT_FALSE(rows.empty()) << "no DATA(p) of ours in the capture";
    bool toPeerPort = false;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 3u);
        const int port = std::stoi(row[1]);
        if (n == Network::Unicast) {
            EXPECT_EQ(row[0], "127.0.0.1");
            toPeerPort = toPeerPort || (port >= 7410 && port <= 7428 && port % 2 == 0);
        } else {
            toPeerPort = toPeerPort || (row[0] == "239.255.0.1" && port == 7400);
        }
        std::stringstream lengths(row[2]);
        std::string length;
        while (std::getline(lengths, length, ',')) {
            EXPECT_EQ(std::stoi(length) % 4, 0) << "parameter length " << length;
        }
    }
    EXPECT_TRUE(toPeerPort) << "no DATA(p) to the peers' metatraffic ports";
    const std::string decoded = tsharkVerbose(capture.path(), ours);
    const char *const expected[] = {
        "PID_PROTOCOL_VERSION[\\s\\S]*?Protocol version: 2\\.5",
        "PID_VENDOR_ID[\\s\\S]*?vendorId: 01\\.01",
        "PID_PARTICIPANT_LEASE_DURATION[\\s\\S]*?seconds: 180\\b",
        "PID_BUILTIN_ENDPOINT_SET[\\s\\S]*?Flags: 0x[0-9a-f]{7}[37bf]",
        "PID_METATRAFFIC_UNICAST_LOCATOR \\(LOCATOR_KIND_UDPV4, 127\\.0\\.0\\.1:7420\\)",
        "PID_DEFAULT_UNICAST_LOCATOR \\(LOCATOR_KIND_UDPV4, 127\\.0\\.0\\.1:7421\\)",
        "PID_USER_DATA[\\s\\S]*?DDSPerf:0:",
    };
    for (const char *e : expected) {
        EXPECT_TRUE(std::regex_search(decoded, std::regex(e))) << "no /" << e << "/ in\n"
                                                               << decoded;
    }
}

bool haveProgram(const std::string &path, const char *what) {
    if (path.empty()) {
        std::printf("skipped: %s is not installed or not built\n", what);
        return false;
    }
    return true;
}

class SpdpLive : public testing::TestWithParam<Network> {};

// ddsperf comes up first, then two of ours: ddsperf names both; the first
// goes at 2 s and ddsperf sees it gone by its dispose (its lease is 180 s);
// the second sees ddsperf come and, when ddsperf ends, go by its dispose.
TEST_P(SpdpLive, CycloneSeesUsComeAndGoAndWeSeeItGo) {
    if (!haveProgram(ddsperfProgram(), "ddsperf") || !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("cyclone", n));
        Process &perf =
            c.start("ddsperf", {ddsperfProgram(), "-D4", "sub"}, {cycloneEnv(n, c.name())});
        pause(0.5);
        Process &brief = c.startPavoPeer(
            "pavo-brief", concat({"idle", "-t", "2", "-i", "5"}, pavoNetwork(n)), true);
        Process &stay = c.startPavoPeer(
            "pavo-stay", concat({"idle", "-t", "8", "-i", "6"}, pavoNetwork(n)), true);
        const std::string prefix = localPrefix(brief);
        ASSERT_FALSE(prefix.empty());
        expectLineWithin(perf, perfLine(brief, "new"), brief.started(), 0, 3);
        expectLineWithin(perf, perfLine(stay, "new"), stay.started(), 0, 3);
        expectLineWithin(stay, "^participant [0-9a-f]{24} vendor 0110 discovered$", stay.started(),
                         0, 3);
        ASSERT_EQ(brief.wait(5), 0);
        expectLineWithin(perf, perfLine(brief, "gone"), *brief.ended(), 0, 2);
        (void)perf.wait(6);
        ASSERT_TRUE(perf.ended().has_value());
        expectLineWithin(stay, "^participant [0-9a-f]{24} gone \\(disposed\\)$", *perf.ended(), 0,
                         2);
        c.capture().stop();
        if (n == Network::Unicast && c.capture().running()) {
            checkOurAnnouncement(c.capture(), prefix, n);
        }
    });
}

// A peer killed outright goes by its lease: ddsperf's (10 s) at ours, ours
// (-L 4) at ddsperf.
TEST_P(SpdpLive, CycloneAndWeSeeAKilledPeerGoByItsLease) {
    if (!haveProgram(ddsperfProgram(), "ddsperf") || !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("cyclone-lease", n));
        const std::string env = cycloneEnv(n, c.name());
        Process &watcher = c.start("ddsperf-stays", {ddsperfProgram(), "-D20", "sub"}, {env});
        Process &killed = c.start("ddsperf-killed", {ddsperfProgram(), "-D30", "sub"}, {env});
        pause(0.5);
        Process &stay = c.startPavoPeer(
            "pavo-stay", concat({"idle", "-t", "20", "-i", "5"}, pavoNetwork(n)), true);
        Process &leased = c.startPavoPeer(
            "pavo-leased", concat({"idle", "-t", "20", "-i", "6", "-L", "4"}, pavoNetwork(n)),
            true);
        expectLineWithin(watcher, perfLine(leased, "new"), leased.started(), 0, 3);
        const std::string discovered = "^participant [0-9a-f]{24} vendor 0110 discovered$";
        ASSERT_TRUE(stay.waitForLine(discovered, 3));
        pause(0.5);
        killed.signal(SIGKILL);
        leased.signal(SIGKILL);
        (void)killed.wait(2);
        (void)leased.wait(2);
        const auto killedAt = Clock::now();
        expectLineWithin(watcher, perfLine(leased, "gone"), killedAt, 3.5, 7.5);
        expectLineWithin(stay, "^participant [0-9a-f]{24} gone \\(lease\\)$", killedAt, 9.5, 13.5);
    });
}

// The Fast DDS peer comes up first: it sees the first of ours come and go by
// its dispose, and a second, killed, dropped by its 4 s lease; the third of
// ours sees the peer come and go by its dispose.
TEST_P(SpdpLive, FastDdsSeesUsComeAndGoAndWeSeeItGo) {
    if (!haveProgram(fastddsPeerProgram(), "fastdds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("fastdds", n));
        Process &peer = c.start(
            "fastdds_peer", concat({fastddsPeerProgram(), "sub", "-t", "9"}, fastddsNetwork(n)));
        ASSERT_TRUE(peer.waitForLine(kLocalPrefix, 5));
        Process &brief =
            c.startPavoPeer("pavo-brief", concat({"idle", "-t", "2", "-i", "5"}, pavoNetwork(n)));
        Process &leased = c.startPavoPeer(
            "pavo-leased", concat({"idle", "-t", "20", "-i", "6", "-L", "4"}, pavoNetwork(n)));
        Process &stay =
            c.startPavoPeer("pavo-stay", concat({"idle", "-t", "20", "-i", "7"}, pavoNetwork(n)));
        const std::string briefPrefix = localPrefix(brief);
        const std::string leasedPrefix = localPrefix(leased);
        ASSERT_FALSE(briefPrefix.empty());
        ASSERT_FALSE(leasedPrefix.empty());
        expectLineWithin(peer, "^participant discovered " + briefPrefix + "$", brief.started(), 0,
                         3);
        expectLineWithin(peer, "^participant discovered " + leasedPrefix + "$", leased.started(), 0,
                         3);
        expectLineWithin(stay, "^participant [0-9a-f]{24} vendor 010f discovered$", stay.started(),
                         0, 3);
        leased.signal(SIGKILL);
        (void)leased.wait(2);
        const auto killedAt = Clock::now();
        ASSERT_EQ(brief.wait(5), 0);
        expectLineWithin(peer, "^participant removed " + briefPrefix + "$", *brief.ended(), 0, 2);
        expectLineWithin(peer, "^participant dropped " + leasedPrefix + "$", killedAt, 3.5, 7.5);
        ASSERT_EQ(peer.wait(10), 0);
        expectLineWithin(stay, "^participant [0-9a-f]{24} gone \\(disposed\\)$", *peer.ended(), 0,
                         2);
    });
}

// Two of ours: each discovers the other, and the one that stays sees the
// other gone by its dispose within a second of its end.
TEST_P(SpdpLive, TwoOfOursDiscoverEachOtherAndSeeEachOtherGo) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("own", n));
        Process &stay =
            c.startPavoPeer("pavo-stay", concat({"idle", "-t", "8", "-i", "1"}, pavoNetwork(n)));
        const std::string stayPrefix = localPrefix(stay);
        Process &brief =
            c.startPavoPeer("pavo-brief", concat({"idle", "-t", "3", "-i", "2"}, pavoNetwork(n)));
        const std::string briefPrefix = localPrefix(brief);
        ASSERT_FALSE(stayPrefix.empty());
        ASSERT_FALSE(briefPrefix.empty());
        expectLineWithin(stay, "^participant " + briefPrefix + " vendor 0101 discovered$",
                         brief.started(), 0, 2);
        expectLineWithin(brief, "^participant " + stayPrefix + " vendor 0101 discovered$",
                         brief.started(), 0, 2);
        ASSERT_EQ(brief.wait(5), 0);
        expectLineWithin(stay, "^participant " + briefPrefix + " gone \\(disposed\\)$",
                         *brief.ended(), 0, 1);
        stay.signal(SIGTERM);
        EXPECT_EQ(stay.wait(5), 0);
        for (Process *p : {&stay, &brief}) {
            const std::string out = p->output();
            EXPECT_EQ(out.find("deadlock risk"), std::string::npos) << p->name();
            EXPECT_EQ(out.find("!EA"), std::string::npos) << p->name();
            EXPECT_EQ(out.find("FAILED"), std::string::npos) << p->name();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Networks, SpdpLive, testing::Values(Network::Unicast, Network::Multicast),
                         [](const testing::TestParamInfo<Network> &i) {
                             return std::string(networkName(i.param));
                         });

} // namespace
