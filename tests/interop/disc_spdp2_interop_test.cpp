// Live two-sample participant discovery on loopback: participants of ours
// bootstrap each other from the best-effort bootstrap sample, then exchange
// their configuration over the reliable configuration channel, stop the
// bootstrap announcements to a configured participant, hand both
// configurations to a late joiner, and send the bootstrap sample to RTPS
// peers at their own period. Independent peers (ddsperf, the Fast DDS peer)
// and a one-sample participant of ours see nothing of them. Each case runs in
// a network namespace of its own; tshark checks what went on the wire.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr const char *kBootstrapWriter = "0x00010082";
constexpr const char *kConfigWriter = "0x00010182";
constexpr const char *kConfigReader = "0x00010187";

std::string discovered(const std::string &prefix) {
    return "^participant " + prefix + " vendor 0101 discovered$";
}

// Every line of ours is one of its own: no warning or error of the library.
void expectOwnLinesOnly(const Process &p) {
    static const std::regex own("^(local participant [0-9a-f]{24}|participant [0-9a-f]{24} "
                                "(vendor [0-9a-f]{4} discovered|gone \\((disposed|lease)\\)))$");
    std::istringstream lines(p.output());
    for (std::string text; std::getline(lines, text);) {
        EXPECT_TRUE(std::regex_match(text, own)) << p.name() << " printed: " << text;
    }
}

// The times of the submessages of a kind (0x15 DATA, 0x07 HEARTBEAT, 0x06
// ACKNACK) from the participant with the prefix, of the writer entity id,
// to the port (0: any).
std::vector<double> submessageTimes(const std::string &capture, const std::string &prefix,
                                    const char *kind, const char *writer, int port = 0,
                                    const std::string &more = "") {
    std::string filter = "!icmp && rtps.guidPrefix.src == " + prefix + " && rtps.sm.id == " + kind +
                         " && rtps.sm.wrEntityId == " + writer;
    if (port != 0) {
        filter += " && udp.dstport == " + std::to_string(port);
    }
    filter += more;
    std::vector<double> times;
    for (const auto &row : tsharkFields(capture, filter, {"frame.time_relative"})) {
        if (!row.empty()) {
            times.push_back(std::stod(row[0]));
        }
    }
    return times;
}

int metatrafficPort(int index) {
    return 7410 + 2 * index;
}

class Spdp2Live : public testing::TestWithParam<Network> {};

// Two of ours bootstrap each other, then configure each other over the
// reliable channel (DATA, HEARTBEAT and ACKNACK of the configuration writer
// both ways); the one that stays sees the other's dispose. With unicast
// peers, the bootstrap announcements to the configured participant's port
// stop while those to the other peer ports go on.
TEST_P(Spdp2Live, TwoOfOursBootstrapThenConfigureEachOther) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("spdp2-own", n));
        Process &stay = c.startPavoPeer(
            "pavo-stay",
            concat({"idle", "-t", "7", "-i", "1", "-A", "1000", "--spdp2"}, pavoNetwork(n)));
        const std::string stayPrefix = localPrefix(stay);
        Process &brief = c.startPavoPeer(
            "pavo-brief",
            concat({"idle", "-t", "4", "-i", "2", "-A", "1000", "--spdp2"}, pavoNetwork(n)));
        const std::string briefPrefix = localPrefix(brief);
        ASSERT_FALSE(stayPrefix.empty());
        ASSERT_FALSE(briefPrefix.empty());
        expectLineWithin(stay, discovered(briefPrefix), brief.started(), 0, 3);
        expectLineWithin(brief, discovered(stayPrefix), brief.started(), 0, 3);
        ASSERT_EQ(brief.wait(6), 0);
        expectLineWithin(stay, "^participant " + briefPrefix + " gone \\(disposed\\)$",
                         *brief.ended(), 0, 1.5);
        EXPECT_EQ(stay.wait(6), 0);
        for (const Process *p : {&stay, &brief}) {
            expectOwnLinesOnly(*p);
        }
        c.capture().stop();
        if (!c.capture().running()) {
            return;
        }
        const std::string &pcap = c.capture().path();
        for (const std::string &prefix : {stayPrefix, briefPrefix}) {
            EXPECT_FALSE(submessageTimes(pcap, prefix, "0x15", kBootstrapWriter).empty())
                << "no bootstrap DATA of " << prefix;
            EXPECT_FALSE(submessageTimes(pcap, prefix, "0x15", kConfigWriter).empty())
                << "no configuration DATA of " << prefix;
            EXPECT_FALSE(submessageTimes(pcap, prefix, "0x07", kConfigWriter).empty())
                << "no configuration HEARTBEAT of " << prefix;
            // An ACKNACK names the configuration writer it answers.
            const auto acks =
                tsharkFields(pcap,
                             "!icmp && rtps.guidPrefix.src == " + prefix +
                                 " && rtps.sm.id == 0x06 && rtps.sm.rdEntityId == " + kConfigReader,
                             {"frame.time_relative"});
            EXPECT_FALSE(acks.empty()) << "no ACKNACK of the configuration reader of " << prefix;
        }
        if (n != Network::Unicast) {
            return;
        }
        // The stay's configuration reached the brief one at its port; from
        // a little after that until the brief one's dispose the stay sends
        // no bootstrap sample there, but goes on sending it to the peer
        // ports nobody listens on.
        const auto configured =
            submessageTimes(pcap, stayPrefix, "0x15", kConfigWriter, metatrafficPort(2));
        const auto disposed = submessageTimes(pcap, briefPrefix, "0x15", kBootstrapWriter, 0,
                                              " && rtps.param.id == 0x0071");
        ASSERT_FALSE(configured.empty());
        ASSERT_FALSE(disposed.empty()) << "no dispose of the brief one";
        const double after = configured.front() + 0.5;
        const double until = disposed.front();
        ASSERT_GT(until - after, 2.0);
        const auto within = [&](int port) {
            int n = 0;
            for (double t : submessageTimes(pcap, stayPrefix, "0x15", kBootstrapWriter, port)) {
                n += t > after && t < until ? 1 : 0;
            }
            return n;
        };
        const int toBrief = within(metatrafficPort(2));
        const int toNobody = within(metatrafficPort(9));
        EXPECT_EQ(toBrief, 0) << "bootstrap DATA to the configured participant's port";
        EXPECT_GE(toNobody, 2) << "periodic bootstrap DATA to an unused peer port";
    });
}

// A third participant joining late gets both configurations (the channel is
// transient local).
TEST_P(Spdp2Live, ALateThirdReceivesBothConfigurations) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("spdp2-late", n));
        Process &first = c.startPavoPeer(
            "pavo-first", concat({"idle", "-t", "7", "-i", "1", "--spdp2"}, pavoNetwork(n)));
        Process &second = c.startPavoPeer(
            "pavo-second", concat({"idle", "-t", "7", "-i", "2", "--spdp2"}, pavoNetwork(n)));
        const std::string firstPrefix = localPrefix(first);
        const std::string secondPrefix = localPrefix(second);
        ASSERT_FALSE(firstPrefix.empty());
        ASSERT_FALSE(secondPrefix.empty());
        expectLineWithin(first, discovered(secondPrefix), second.started(), 0, 3);
        pause(1.5);
        Process &late = c.startPavoPeer(
            "pavo-late", concat({"idle", "-t", "4", "-i", "3", "--spdp2"}, pavoNetwork(n)));
        ASSERT_FALSE(localPrefix(late).empty());
        expectLineWithin(late, discovered(firstPrefix), late.started(), 0, 3);
        expectLineWithin(late, discovered(secondPrefix), late.started(), 0, 3);
        EXPECT_EQ(late.wait(6), 0);
        for (Process *p : {&first, &second}) {
            p->signal(SIGTERM);
            EXPECT_EQ(p->wait(5), 0);
        }
        for (const Process *p : {&first, &second, &late}) {
            expectOwnLinesOnly(*p);
        }
        c.capture().stop();
        if (c.capture().running() && n == Network::Unicast) {
            for (const std::string &prefix : {firstPrefix, secondPrefix}) {
                EXPECT_FALSE(submessageTimes(c.capture().path(), prefix, "0x15", kConfigWriter,
                                             metatrafficPort(3))
                                 .empty())
                    << "no configuration DATA of " << prefix << " to the late joiner";
            }
        }
    });
}

// RTPS peers get the bootstrap sample every second while the regular
// announcement period is 30 s: one of ours with no other peer, its RTPS
// peers at 127.0.0.1; the gaps at an unused port are 1 s (10 %).
TEST(Spdp2LiveRtpsPeers, RtpsPeersGetTheBootstrapSampleAtTheirOwnPeriod) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c("spdp2-rtps-peers");
        Process &ours =
            c.startPavoPeer("pavo-rtps", {"idle", "-t", "6", "-i", "1", "-A", "30000", "--spdp2",
                                          "--rtps-peer", "127.0.0.1", "-R", "1000"});
        const std::string prefix = localPrefix(ours);
        ASSERT_FALSE(prefix.empty());
        EXPECT_EQ(ours.wait(9), 0);
        expectOwnLinesOnly(ours);
        c.capture().stop();
        if (!c.capture().running()) {
            return;
        }
        // The samples with data (not the dispose at the end); a firing may
        // send a destination its sample twice.
        std::vector<double> times;
        for (double t : submessageTimes(c.capture().path(), prefix, "0x15", kBootstrapWriter,
                                        metatrafficPort(9), " && !(rtps.param.id == 0x0071)")) {
            if (times.empty() || t - times.back() > 0.1) {
                times.push_back(t);
            }
        }
        ASSERT_GE(times.size(), 4u) << "bootstrap DATA to an RTPS peer";
        for (size_t i = 1; i < times.size(); ++i) {
            const double gap = times[i] - times[i - 1];
            EXPECT_GE(gap, 0.9) << "announcement " << i;
            EXPECT_LE(gap, 1.1) << "announcement " << i;
        }
    });
}

// A one-sample participant of ours next to a two-sample one: neither
// asserts the other.
TEST_P(Spdp2Live, OneSampleAndTwoSampleDoNotAssertEachOther) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("spdp2-mixed", n));
        Process &one = c.startPavoPeer(
            "pavo-one", concat({"idle", "-t", "4", "-i", "1", "-A", "1000"}, pavoNetwork(n)));
        Process &two = c.startPavoPeer(
            "pavo-two",
            concat({"idle", "-t", "4", "-i", "2", "-A", "1000", "--spdp2"}, pavoNetwork(n)));
        ASSERT_FALSE(localPrefix(one).empty());
        ASSERT_FALSE(localPrefix(two).empty());
        EXPECT_EQ(one.wait(7), 0);
        EXPECT_EQ(two.wait(7), 0);
        for (const Process *p : {&one, &two}) {
            EXPECT_EQ(p->output().find(" discovered"), std::string::npos) << p->name() << ":\n"
                                                                          << p->output();
            expectOwnLinesOnly(*p);
        }
    });
}

// ddsperf and the Fast DDS peer next to two of ours with the two-sample
// plugin: ours find each other, the peers see neither of ours, and neither
// peer complains about our datagrams.
TEST_P(Spdp2Live, IndependentPeersSeeNothingOfOurs) {
    const bool cyclone = haveProgram(ddsperfProgram(), "ddsperf");
    const bool fastdds = haveProgram(fastddsPeerProgram(), "fastdds_peer");
    if (!haveProgram(pavoPeerProgram(), "pavo_peer") || (!cyclone && !fastdds)) {
        GTEST_SKIP() << "pavo_peer, or both ddsperf and fastdds_peer, missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n, cyclone, fastdds] {
        LiveCase c(caseName("spdp2-peers", n));
        Process *perf = cyclone ? &c.start("ddsperf", {ddsperfProgram(), "-D6", "sub"},
                                           {cycloneEnv(n, c.name())})
                                : nullptr;
        Process *peer =
            fastdds ? &c.start("fastdds_peer",
                               concat({fastddsPeerProgram(), "sub", "-t", "6"}, fastddsNetwork(n)))
                    : nullptr;
        pause(0.5);
        Process &a = c.startPavoPeer(
            "pavo-a",
            concat({"idle", "-t", "4", "-i", "5", "-A", "1000", "--spdp2"}, pavoNetwork(n)), true);
        Process &b = c.startPavoPeer(
            "pavo-b",
            concat({"idle", "-t", "4", "-i", "6", "-A", "1000", "--spdp2"}, pavoNetwork(n)), true);
        const std::string aPrefix = localPrefix(a);
        const std::string bPrefix = localPrefix(b);
        ASSERT_FALSE(aPrefix.empty());
        ASSERT_FALSE(bPrefix.empty());
        expectLineWithin(a, discovered(bPrefix), b.started(), 0, 3);
        expectLineWithin(b, discovered(aPrefix), b.started(), 0, 3);
        EXPECT_EQ(a.wait(6), 0);
        EXPECT_EQ(b.wait(6), 0);
        static const std::regex complaint("warn|error|malformed|invalid|crash", std::regex::icase);
        if (perf != nullptr) {
            expectDdsperfEnd(*perf, 6);
            for (const Process *ours : {&a, &b}) {
                EXPECT_FALSE(std::regex_search(perf->output(), std::regex(perfLine(*ours, "new"))))
                    << perf->output();
            }
            EXPECT_FALSE(std::regex_search(perf->output(), complaint)) << perf->output();
        }
        if (peer != nullptr) {
            EXPECT_EQ(peer->wait(8), 0) << peer->output();
            for (const std::string &prefix : {aPrefix, bPrefix}) {
                EXPECT_EQ(peer->output().find("participant discovered " + prefix),
                          std::string::npos)
                    << peer->output();
            }
            EXPECT_FALSE(std::regex_search(peer->output(), complaint)) << peer->output();
        }
        for (const Process *p : {&a, &b}) {
            expectOwnLinesOnly(*p);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Networks, Spdp2Live, testing::Values(Network::Unicast, Network::Multicast),
                         [](const testing::TestParamInfo<Network> &i) {
                             return std::string(networkName(i.param));
                         });

} // namespace
