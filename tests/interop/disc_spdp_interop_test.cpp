// Live participant discovery on loopback with independent peers: Cyclone
// DDS's ddsperf, a Fast DDS participant and a second pavo_peer discover
// ours and see it go (by its dispose, or by its lease after a SIGKILL), and
// ours sees them come and go; five of ours all discover each other. Each
// case runs in a network namespace of its own, in the unicast-only and in
// the multicast configuration. tshark checks our participant announcement
// on the wire.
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
        // "DDSPerf:0:", shown in hex
        "PID_USER_DATA[\\s\\S]*?userData: 444453506572663a303a",
    };
    for (const char *e : expected) {
        EXPECT_TRUE(std::regex_search(decoded, std::regex(e))) << "no /" << e << "/ in\n"
                                                               << decoded;
    }
}

// Times of the participant's announcements to port (to any port when port
// is 0).
std::vector<double> announcementTimes(const std::string &capture, const std::string &prefix,
                                      int port) {
    std::vector<double> times;
    const std::string to = port != 0 ? "udp.dstport == " + std::to_string(port) + " && " : "";
    for (const auto &row : tsharkFields(
             capture, "!icmp && " + to + "rtps.param.participant_guid == " + prefix + "000001c1",
             {"frame.time_relative"})) {
        if (!row.empty()) {
            times.push_back(std::stod(row[0]));
        }
    }
    return times;
}

// Once ddsperf's announcement reached ours (at ourPort), ours sends at least
// two announcements to ddsperf's metatraffic port within about a second: the
// resends to a new participant go at random delays of up to the maximum
// initial announcement period (1 s) after ours handled that announcement, so
// the window allows a quarter of a second for the handling. ddsperf
// announces to the port before ours is up (ours starts after it, and a slow
// start may take over a second): the announcement that counts is the first
// one after ours announced itself, the first ours can have heard.
constexpr double kResendWindowS = 1.25;
void checkResendToNewParticipant(const std::string &capture, const std::string &ours, int ourPort,
                                 const std::string &perf) {
    const std::string decoded =
        tsharkVerbose(capture, "!icmp && rtps.param.participant_guid == " + perf + "000001c1");
    std::smatch m;
    const std::regex metatraffic(
        R"(PID_METATRAFFIC_UNICAST_LOCATOR \(LOCATOR_KIND_UDPV4, 127\.0\.0\.1:(\d+)\))");
    ASSERT_TRUE(std::regex_search(decoded, m, metatraffic)) << decoded;
    const int perfPort = std::stoi(m[1].str());
    const std::vector<double> oursUp = announcementTimes(capture, ours, 0);
    ASSERT_FALSE(oursUp.empty()) << "no DATA(p) of ours";
    double first = -1;
    for (double t : announcementTimes(capture, perf, ourPort)) {
        if (t > oursUp.front()) {
            first = t;
            break;
        }
    }
    ASSERT_GE(first, 0) << "no DATA(p) of ddsperf to port " << ourPort << " after ours was up";
    int sent = 0;
    for (double t : announcementTimes(capture, ours, perfPort)) {
        sent += t > first && t <= first + kResendWindowS ? 1 : 0;
    }
    EXPECT_GE(sent, 2) << "DATA(p) of ours to ddsperf's port " << perfPort << " within "
                       << kResendWindowS << " s of its first announcement";
}

// The periodic announcements to one destination are period apart (10 %).
void checkPeriod(const std::string &capture, const std::string &prefix, int port, double period) {
    const std::vector<double> times = announcementTimes(capture, prefix, port);
    ASSERT_GE(times.size(), 4u) << "DATA(p) of ours to port " << port;
    for (size_t i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        EXPECT_GE(gap, 0.9 * period) << "announcement " << i << " to port " << port;
        EXPECT_LE(gap, 1.1 * period) << "announcement " << i << " to port " << port;
    }
}

// Ours prints only its own lines: no warning or error of the library (a
// lock-order risk, a failed send or assertion, a peer's submessage it
// did not expect).
void expectOnlyPeerLines(const Process &p) {
    static const std::regex line("^(local participant [0-9a-f]{24}|participant [0-9a-f]{24} "
                                 "(vendor [0-9a-f]{4} discovered|gone \\((disposed|lease)\\)))$");
    std::istringstream lines(p.output());
    std::string text;
    while (std::getline(lines, text)) {
        EXPECT_TRUE(std::regex_match(text, line)) << p.name() << " printed: " << text;
    }
}

class SpdpLive : public testing::TestWithParam<Network> {};

// ddsperf comes up first, then two of ours: ddsperf names both; the first
// goes at 2 s and ddsperf sees it gone by its dispose (its lease is 180 s);
// the second sees ddsperf come and, when ddsperf ends at 6 s, go by its
// dispose.
TEST_P(SpdpLive, CycloneSeesUsComeAndGoAndWeSeeItGo) {
    if (!haveProgram(ddsperfProgram(), "ddsperf") || !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("cyclone", n));
        Process &perf =
            c.start("ddsperf", {ddsperfProgram(), "-D6", "sub"}, {cycloneEnv(n, c.name())});
        pause(0.5);
        Process &brief = c.startPavoPeer(
            "pavo-brief", concat({"idle", "-t", "2", "-i", "5"}, pavoNetwork(n)), true);
        Process &stay = c.startPavoPeer(
            "pavo-stay", concat({"idle", "-t", "8", "-i", "6", "-A", "1000"}, pavoNetwork(n)),
            true);
        const std::string prefix = localPrefix(brief);
        const std::string stayPrefix = localPrefix(stay);
        ASSERT_FALSE(prefix.empty());
        ASSERT_FALSE(stayPrefix.empty());
        expectLineWithin(perf, perfLine(brief, "new"), brief.started(), 0, 3);
        expectLineWithin(perf, perfLine(stay, "new"), stay.started(), 0, 3);
        const std::string perfDiscovered = "^participant ([0-9a-f]{24}) vendor 0110 discovered$";
        expectLineWithin(stay, perfDiscovered, stay.started(), 0, 3);
        std::smatch perfPrefix;
        const std::string perfLineOfOurs = stay.matchedLine(perfDiscovered);
        ASSERT_TRUE(std::regex_search(perfLineOfOurs, perfPrefix, std::regex(perfDiscovered)));
        ASSERT_EQ(brief.wait(5), 0);
        expectLineWithin(perf, perfLine(brief, "gone"), *brief.ended(), 0, 2);
        expectDdsperfEnd(perf, 6);
        ASSERT_TRUE(perf.ended().has_value());
        expectLineWithin(stay, "^participant [0-9a-f]{24} gone \\(disposed\\)$", *perf.ended(), 0,
                         2);
        for (const Process *p : {&brief, &stay}) {
            expectOnlyPeerLines(*p);
        }
        c.capture().stop();
        if (c.capture().running()) {
            checkOurAnnouncement(c.capture(), prefix, n);
            if (n == Network::Unicast) {
                checkResendToNewParticipant(c.capture().path(), prefix, 7420, perfPrefix[1].str());
                // Index 9's port: nobody there, only the periodic announcements.
                checkPeriod(c.capture().path(), stayPrefix, 7428, 1.0);
            }
        }
    });
}

// One of ours (-L 4) killed outright: ddsperf, and a second of ours, see it
// go by its lease. ddsperf runs long enough for the slowest start; the case
// ends it when the lines are seen.
TEST_P(SpdpLive, CycloneAndWeSeeAKilledPeerOfOursGoByItsLease) {
    if (!haveProgram(ddsperfProgram(), "ddsperf") || !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("cyclone-lease", n));
        Process &watcher =
            c.start("ddsperf", {ddsperfProgram(), "-D20", "sub"}, {cycloneEnv(n, c.name())});
        pause(0.5);
        Process &leased = c.startPavoPeer(
            "pavo-leased",
            concat({"idle", "-t", "20", "-i", "6", "-L", "4", "-A", "1000"}, pavoNetwork(n)), true);
        Process &watch =
            c.startPavoPeer("pavo-watch", concat({"idle", "-t", "20", "-i", "7"}, pavoNetwork(n)));
        const std::string leasedPrefix = localPrefix(leased);
        ASSERT_FALSE(leasedPrefix.empty());
        expectLineWithin(watcher, perfLine(leased, "new"), leased.started(), 0, 3);
        expectLineWithin(watch, "^participant " + leasedPrefix + " vendor 0101 discovered$",
                         watch.started(), 0, 3);
        // Soon after discovery: the watch may have the killed one's
        // announcement only from before its writer was matched.
        pause(0.5);
        leased.signal(SIGKILL);
        (void)leased.wait(2); // killed on purpose: it has no exit status
        const auto killedAt = Clock::now();
        expectLineWithin(watcher, perfLine(leased, "gone"), killedAt, 2.5, 7.5);
        expectLineWithin(watch, "^participant " + leasedPrefix + " gone \\(lease\\)$", killedAt,
                         2.5, 7.5);
        watch.signal(SIGTERM);
        EXPECT_EQ(watch.wait(5), 0);
        expectOnlyPeerLines(watch);
    });
}

// ddsperf killed outright 3 s after it and ours saw each other: ours sees
// it go by its lease (Cyclone announces 10 s), which needs the writer of
// ddsperf's announcement to hold its instance whichever way the
// announcements reached ours.
TEST_P(SpdpLive, WeSeeAKilledDdsperfGoByItsLease) {
    if (!haveProgram(ddsperfProgram(), "ddsperf") || !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("cyclone-killed", n));
        Process &victim =
            c.start("ddsperf-killed", {ddsperfProgram(), "-D30", "sub"}, {cycloneEnv(n, c.name())});
        pause(0.5);
        Process &watch = c.startPavoPeer(
            "pavo-watch", concat({"idle", "-t", "25", "-i", "7"}, pavoNetwork(n)), true);
        ASSERT_FALSE(localPrefix(watch).empty());
        const std::string discovered = "^participant (0110[0-9a-f]{20}) vendor 0110 discovered$";
        expectLineWithin(watch, discovered, watch.started(), 0, 3);
        expectLineWithin(victim, perfLine(watch, "new"), watch.started(), 0, 3);
        std::smatch m;
        const std::string line = watch.matchedLine(discovered);
        ASSERT_TRUE(std::regex_search(line, m, std::regex(discovered)));
        const std::string victimPrefix = m[1].str();
        pause(3);
        victim.signal(SIGKILL);
        (void)victim.wait(2); // killed on purpose: it has no exit status
        const auto killedAt = Clock::now();
        // ddsperf's 10 s lease runs from the last datagram it sent, and it
        // sends one a second: the removal may come up to a second before 10 s.
        expectLineWithin(watch, "^participant " + victimPrefix + " gone \\(lease\\)$", killedAt,
                         8.5, 13.5);
        watch.signal(SIGTERM);
        EXPECT_EQ(watch.wait(5), 0);
        expectOnlyPeerLines(watch);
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
            "pavo-leased",
            concat({"idle", "-t", "20", "-i", "6", "-L", "4", "-A", "1000"}, pavoNetwork(n)));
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
        (void)leased.wait(2); // killed on purpose: it has no exit status
        const auto killedAt = Clock::now();
        ASSERT_EQ(brief.wait(5), 0);
        expectLineWithin(peer, "^participant removed " + briefPrefix + "$", *brief.ended(), 0, 2);
        expectLineWithin(peer, "^participant dropped " + leasedPrefix + "$", killedAt, 2.5, 7.5);
        // All the peer shows has been seen: it ends now, by the same way out
        // as at the end of its run time.
        peer.signal(SIGTERM);
        ASSERT_EQ(peer.wait(10), 0);
        expectLineWithin(stay, "^participant [0-9a-f]{24} gone \\(disposed\\)$", *peer.ended(), 0,
                         2);
        for (const Process *p : {&brief, &leased, &stay}) {
            expectOnlyPeerLines(*p);
        }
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
        for (const Process *p : {&stay, &brief}) {
            expectOnlyPeerLines(*p);
        }
    });
}

// Five of ours: each discovers the four others while all run. Each remote
// participant (and our own announcement, heard back) takes one instance of
// the announcement reader, so this is past the four of a reader's default
// limits.
TEST_P(SpdpLive, FiveOfOursAllDiscoverEachOther) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("five", n));
        constexpr int kCount = 5;
        std::vector<Process *> peers;
        std::vector<std::string> prefixes;
        for (int i = 1; i <= kCount; ++i) {
            Process &p = c.startPavoPeer(
                "pavo-" + std::to_string(i),
                concat({"idle", "-t", "6", "-i", std::to_string(i)}, pavoNetwork(n)));
            prefixes.push_back(localPrefix(p));
            ASSERT_FALSE(prefixes.back().empty());
            peers.push_back(&p);
        }
        const Clock::time_point last = peers.back()->started();
        for (int i = 0; i < kCount; ++i) {
            for (int j = 0; j < kCount; ++j) {
                if (i != j) {
                    expectLineWithin(*peers[i],
                                     "^participant " + prefixes[j] + " vendor 0101 discovered$",
                                     last, -6, 3);
                }
            }
        }
        for (Process *p : peers) {
            p->signal(SIGTERM);
        }
        for (Process *p : peers) {
            EXPECT_EQ(p->wait(5), 0);
            expectOnlyPeerLines(*p);
        }
    });
}

// Over UDPv6 on lo: a multicast case with no IPv6 multicast route, or a
// loopback without ::1, says so and does nothing.
bool haveIpv6Network(Network n) {
    if (!haveIpv6Loopback()) {
        std::printf("skipped: the namespace's loopback has no ::1\n");
        return false;
    }
    if (n == Network::MulticastIpv6 &&
        pavo::test::sh("ip -6 route show table local | grep -q '^local ff00::/8'") != 0) {
        std::printf("skipped: no IPv6 multicast route on lo\n");
        return false;
    }
    return true;
}

// Our announcement over UDPv6, as tshark decodes it: nothing of ours goes
// over IPv4; it goes to the peers' metatraffic ports on ::1 (unicast) or to
// the group's port 7400 (multicast), and names our locators with the UDPv6
// kind, the address bytes of ::1 (and of the group) and the ports of
// participant index 5 in domain 0.
void checkOurIpv6Announcement(const LoopbackCapture &capture, const std::string &prefix, Network n,
                              const std::string &group) {
    const std::string ours = "!icmpv6 && rtps.param.participant_guid == " + prefix + "000001c1";
    EXPECT_TRUE(tsharkFields(capture.path(), ours + " && ip", {"ip.dst"}).empty())
        << "DATA(p) of ours over IPv4";
    const auto rows = tsharkFields(capture.path(), ours, {"ipv6.dst", "udp.dstport"});
    ASSERT_FALSE(rows.empty()) << "no DATA(p) of ours in the capture";
    bool toPeers = false;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 2u);
        const int port = std::stoi(row[1]);
        if (n == Network::UnicastIpv6) {
            EXPECT_EQ(row[0], "::1");
            toPeers = toPeers || (port >= 7410 && port <= 7428 && port % 2 == 0);
        } else {
            toPeers = toPeers || (row[0] == group && port == 7400);
        }
    }
    EXPECT_TRUE(toPeers) << "no DATA(p) to the peers' metatraffic ports";
    const std::string decoded = tsharkVerbose(capture.path(), ours);
    std::vector<std::string> expected = {
        "PID_METATRAFFIC_UNICAST_LOCATOR \\(LOCATOR_KIND_UDPV6, ::1:7420\\)",
        "PID_DEFAULT_UNICAST_LOCATOR \\(LOCATOR_KIND_UDPV6, ::1:7421\\)",
    };
    if (n == Network::MulticastIpv6) {
        expected.push_back("PID_METATRAFFIC_MULTICAST_LOCATOR \\(LOCATOR_KIND_UDPV6, " + group +
                           ":7400\\)");
    }
    for (const std::string &e : expected) {
        EXPECT_TRUE(std::regex_search(decoded, std::regex(e))) << "no /" << e << "/ in\n"
                                                               << decoded;
    }
    EXPECT_FALSE(std::regex_search(decoded, std::regex("LOCATOR_KIND_UDPV4")))
        << "an IPv4 locator in\n"
        << decoded;
}

class SpdpIpv6Live : public testing::TestWithParam<Network> {};

// ddsperf on UDPv6 and one of ours: each discovers the other from the UDPv6
// locators it announces, and ddsperf sees ours go by its dispose.
TEST_P(SpdpIpv6Live, CycloneAndWeDiscoverEachOther) {
    if (!haveProgram(ddsperfProgram(), "ddsperf") || !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        if (!haveIpv6Network(n)) {
            return;
        }
        LiveCase c(caseName("cyclone", n));
        Process &perf =
            c.start("ddsperf", {ddsperfProgram(), "-D8", "sub"}, {cycloneEnv(n, c.name())});
        pause(0.5);
        Process &ours =
            c.startPavoPeer("pavo", concat({"idle", "-t", "4", "-i", "5"}, pavoNetwork(n)), true);
        const std::string prefix = localPrefix(ours);
        ASSERT_FALSE(prefix.empty());
        expectLineWithin(perf, perfLine(ours, "new"), ours.started(), 0, 3);
        expectLineWithin(ours, "^participant [0-9a-f]{24} vendor 0110 discovered$", ours.started(),
                         0, 3);
        ASSERT_EQ(ours.wait(8), 0);
        expectLineWithin(perf, perfLine(ours, "gone"), *ours.ended(), 0, 2);
        perf.signal(SIGTERM);
        expectDdsperfEnd(perf, 5);
        expectOnlyPeerLines(ours);
        c.capture().stop();
        if (c.capture().running()) {
            checkOurIpv6Announcement(c.capture(), prefix, n, "ff02::ffff:efff:1");
        }
    });
}

// The Fast DDS peer on UDPv6 and one of ours: each discovers the other and
// sees it go by its dispose. Multicast goes to the Fast DDS group
// ff1e::ffff:239.255.0.1, which ours then takes as well.
TEST_P(SpdpIpv6Live, FastDdsAndWeDiscoverEachOther) {
    if (!haveProgram(fastddsPeerProgram(), "fastdds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        if (!haveIpv6Network(n)) {
            return;
        }
        const std::string group = "ff1e::ffff:efff:1";
        LiveCase c(caseName("fastdds", n));
        Process &peer = c.start(
            "fastdds_peer", concat({fastddsPeerProgram(), "sub", "-t", "4"}, fastddsNetwork(n)));
        ASSERT_TRUE(peer.waitForLine(kLocalPrefix, 5));
        std::vector<std::string> network = pavoNetwork(n);
        if (n == Network::MulticastIpv6) {
            network = concat(network, {"--group6", group});
        }
        Process &ours = c.startPavoPeer("pavo", concat({"idle", "-t", "8", "-i", "5"}, network));
        const std::string prefix = localPrefix(ours);
        ASSERT_FALSE(prefix.empty());
        expectLineWithin(peer, "^participant discovered " + prefix + "$", ours.started(), 0, 3);
        expectLineWithin(ours, "^participant [0-9a-f]{24} vendor 010f discovered$", ours.started(),
                         0, 3);
        ASSERT_EQ(peer.wait(10), 0);
        expectLineWithin(ours, "^participant [0-9a-f]{24} gone \\(disposed\\)$", *peer.ended(), 0,
                         2);
        ours.signal(SIGTERM);
        EXPECT_EQ(ours.wait(5), 0);
        expectOnlyPeerLines(ours);
        c.capture().stop();
        if (c.capture().running()) {
            checkOurIpv6Announcement(c.capture(), prefix, n, group);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Networks, SpdpIpv6Live,
                         testing::Values(Network::UnicastIpv6, Network::MulticastIpv6),
                         [](const testing::TestParamInfo<Network> &i) {
                             return std::string(networkName(i.param));
                         });

INSTANTIATE_TEST_SUITE_P(Networks, SpdpLive, testing::Values(Network::Unicast, Network::Multicast),
                         [](const testing::TestParamInfo<Network> &i) {
                             return std::string(networkName(i.param));
                         });

} // namespace
