// Domains other than 0 against Cyclone DDS and Fast DDS: the last domain
// whose ports fit 16 bits carries samples both ways with both, and on one
// host participants of another domain id or another domain tag that reach
// our ports (and ours theirs) are never discovered.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "livePeers.h"
#include "support/network.h"

using namespace pavo::interop;

namespace {

// The last domain with the default port parameters: its ports start at
// 65400, and index 62's user unicast port is 65535.
constexpr const char *kLastDomain = "232";

// Cyclone DDS on lo with our loopback as its peer, its extra discovery
// settings (port base, tag) inside Discovery.
std::string cycloneEnvWith(const ScratchDirectory &dir, const std::string &name,
                           const std::string &discovery) {
    const std::string path = dir.path + "/" + name + ".xml";
    std::ofstream out(path);
    out << "<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/>"
           "</Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery>"
           "<ParticipantIndex>auto</ParticipantIndex>"
           "<MaxAutoParticipantIndex>20</MaxAutoParticipantIndex>"
           "<Peers><Peer address=\"127.0.0.1\"/></Peers>"
        << discovery << "</Discovery></Domain></CycloneDDS>\n";
    out.close();
    EXPECT_TRUE(static_cast<bool>(out)) << path;
    return "CYCLONEDDS_URI=file://" + path;
}

long receivedBy(const Process &sub) {
    std::smatch m;
    const std::string out = sub.output();
    return std::regex_search(out, m, std::regex("(^|\\n)sub: received (\\d+) samples"))
               ? std::stol(m[2])
               : -1;
}

// The UDP destination ports of the participant announcements in the capture.
std::vector<std::string> announcementPorts(const LoopbackCapture &capture,
                                           const std::string &filter) {
    std::vector<std::string> ports;
    for (const auto &row : tsharkFields(
             capture.path(), "rtps.sm.wrEntityId == 0x000100c2 && " + filter, {"udp.dstport"})) {
        if (!row.empty()) {
            ports.push_back(row[0]);
        }
    }
    return ports;
}

// pavo_peer starts only with a domain and index whose ports all fit 16
// bits: in the last domain the index stops at 62, where its user unicast
// port is 65535; past it a port wrapped and bound another domain's.
TEST(DomainPorts, PeerStartsOnlyWhenItsPortsFit) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([] {
        const struct {
            const char *domain;
            const char *index;
            int exit;
        } cases[] = {{"0", "0", 0},     {"0", "119", 0},  {"1", "119", 0},
                     {"232", "0", 0},   {"232", "62", 0}, {"232", "63", 1},
                     {"232", "119", 1}, {"233", "0", 1},  {"0", "120", 1}};
        LiveCase c("domain-ports");
        for (const auto &k : cases) {
            SCOPED_TRACE(std::string("-d ") + k.domain + " -i " + k.index);
            Process &p = c.startPavoPeer(std::string("pavo-") + k.domain + "-" + k.index,
                                         concat({"idle", "-t", "0", "-d", k.domain, "-i", k.index},
                                                pavoNetwork(Network::Unicast)));
            EXPECT_EQ(p.wait(10), k.exit) << p.output();
            if (k.exit != 0) {
                EXPECT_EQ(p.output().find("local participant"), std::string::npos);
            }
        }
    });
}

TEST(DomainLive, LastDomainCarriesSamplesBothWaysWithBothPeers) {
    const bool cyclone = haveProgram(ddsperfProgram(), "ddsperf");
    const bool fast = haveProgram(fastddsPeerProgram(), "fastdds_peer");
    if (!haveProgram(pavoPeerProgram(), "pavo_peer") || (!cyclone && !fast)) {
        GTEST_SKIP() << "pavo_peer or both peers are missing";
    }
    runInChildNamespace([cyclone, fast] {
        LiveCase c("domain-last");
        ScratchDirectory dir("domain-last");
        const std::vector<std::string> ours =
            concat({"-d", kLastDomain}, pavoNetwork(Network::Unicast));
        if (cyclone) {
            const std::string env = cycloneEnvWith(dir, "cyclone", "");
            // ours to Cyclone: ddsperf's subscriber counts all 200; its
            // duration is only a bound, it is ended once they are in.
            Process &perf =
                c.start("ddsperf-sub", {ddsperfProgram(), "-i", kLastDomain, "-D30", "sub"}, {env});
            pause(0.3);
            Process &pub =
                c.startPavoPeer("pavo-pub",
                                concat({"pub", "--type", "keyedseq", "-r", "-n", "200", "-k", "1",
                                        "-p", "2", "-m", "1", "-t", "10", "-i", "5"},
                                       ours),
                                true);
            expectLineWithin(pub, "^matched 1$", pub.started(), 0, 4);
            EXPECT_EQ(pub.wait(15), 0);
            EXPECT_TRUE(perf.waitForLine("size \\d+ total 200 lost 0", 5));
            perf.signal(SIGTERM);
            expectDdsperfEnd(perf, 10);
            // Cyclone to ours, at a rate that keeps the capture small.
            Process &sub = c.startPavoPeer(
                "pavo-sub",
                concat({"sub", "--type", "keyedseq", "-r", "-t", "8", "-q", "-i", "6"}, ours));
            ASSERT_FALSE(localPrefix(sub).empty());
            Process &perfPub =
                c.start("ddsperf-pub",
                        {ddsperfProgram(), "-i", kLastDomain, "-D3", "pub", "1000Hz"}, {env});
            expectDdsperfEnd(perfPub, 10);
            EXPECT_EQ(sub.wait(10), 0);
            EXPECT_GT(receivedBy(sub), 100);
        }
        if (fast) {
            const std::vector<std::string> theirs =
                concat({"-d", kLastDomain}, fastddsNetwork(Network::Unicast));
            // Fast DDS to ours, then ours to Fast DDS: 20 reliable samples.
            Process &sub = c.startPavoPeer(
                "pavo-sub-fast", concat({"sub", "-r", "-n", "20", "-t", "8", "-i", "7"}, ours));
            ASSERT_FALSE(localPrefix(sub).empty());
            Process &fastPub =
                c.start("fastdds-pub", concat({fastddsPeerProgram(), "pub", "-r", "-n", "20", "-k",
                                               "3", "-s", "64", "-m", "1", "-t", "6"},
                                              theirs));
            EXPECT_EQ(fastPub.wait(10), 0);
            EXPECT_EQ(sub.wait(10), 0);
            EXPECT_EQ(receivedBy(sub), 20);
            Process &fastSub =
                c.start("fastdds-sub", concat({fastddsPeerProgram(), "sub", "-r", "-n", "20", "-k",
                                               "3", "-s", "64", "-t", "8"},
                                              theirs));
            ASSERT_TRUE(fastSub.waitForLine(kLocalPrefix, 5));
            Process &pub =
                c.startPavoPeer("pavo-pub-fast", concat({"pub", "-r", "-n", "20", "-k", "3", "-s",
                                                         "64", "-m", "1", "-t", "6", "-i", "8"},
                                                        ours));
            EXPECT_EQ(pub.wait(10), 0);
            EXPECT_EQ(fastSub.wait(10), 0);
            EXPECT_EQ(receivedBy(fastSub), 20);
        }
        c.capture().stop();
        if (c.capture().running()) {
            // Discovery of the last domain on its own ports: 65400 and up.
            for (const std::string &port : announcementPorts(c.capture(), "udp.dstport < 65400")) {
                ADD_FAILURE() << "an announcement to port " << port;
            }
        }
    });
}

// Two Cyclone DDS participants on the ports of our domain 1: one of domain 0
// with the port base moved up by one domain's gain, one of domain 1 with a
// domain tag. Announcements go both ways on the shared ports, and nobody
// discovers anybody. ddsperf prints a line for every participant it
// discovers; ours one for every one it discovers.
TEST(DomainLive, AnotherDomainOrTagOnSharedPortsIsNeverDiscovered) {
    if (!haveProgram(ddsperfProgram(), "ddsperf") || !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c("domain-shared-ports");
        ScratchDirectory dir("domain-shared-ports");
        Process &domain0 =
            c.start("ddsperf-domain0", {ddsperfProgram(), "-i", "0", "-D4", "sub"},
                    {cycloneEnvWith(dir, "base", "<Ports><Base>7650</Base></Ports>")});
        Process &tagged = c.start("ddsperf-tagged", {ddsperfProgram(), "-i", "1", "-D4", "sub"},
                                  {cycloneEnvWith(dir, "tag", "<Tag>other</Tag>")});
        Process &ours = c.startPavoPeer(
            "pavo-domain1", concat({"idle", "-t", "4", "-d", "1", "-i", "5", "-A", "1000"},
                                   pavoNetwork(Network::Unicast)));
        const std::string ourPrefix = localPrefix(ours);
        ASSERT_FALSE(ourPrefix.empty());
        EXPECT_EQ(ours.wait(10), 0);
        expectDdsperfEnd(domain0, 10);
        expectDdsperfEnd(tagged, 10);
        EXPECT_FALSE(
            std::regex_search(ours.output(), std::regex("(^|\\n)participant [0-9a-f]{24} ")))
            << ours.output();
        for (const Process *perf : {&domain0, &tagged}) {
            std::istringstream lines(perf->output());
            for (std::string line; std::getline(lines, line);) {
                EXPECT_FALSE(line.find("participant") != std::string::npos &&
                             line.find(": new") != std::string::npos &&
                             line.find("(self)") == std::string::npos)
                    << perf->name() << ": " << line;
            }
        }
        c.capture().stop();
        if (c.capture().running()) {
            // Theirs reached our port 7670 and ours theirs (7660 and 7662).
            EXPECT_FALSE(announcementPorts(c.capture(), "udp.dstport == 7670").empty());
            std::string prefix;
            for (size_t i = 0; i < ourPrefix.size(); i += 2) {
                prefix += (i == 0 ? "" : ":") + ourPrefix.substr(i, 2);
            }
            EXPECT_FALSE(announcementPorts(c.capture(),
                                           "rtps.guidPrefix.src == " + prefix +
                                               " && (udp.dstport == 7660 || udp.dstport == 7662)")
                             .empty());
        }
    });
}

} // namespace
