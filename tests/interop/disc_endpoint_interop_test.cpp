// Live endpoint discovery and user data on loopback: our publisher and
// subscriber discover Cyclone DDS's ddsperf endpoints and a second
// pavo_peer's from their announcements, match them and exchange samples
// both ways. Each case runs in a network namespace of its own, in the
// unicast-only and in the multicast configuration. tshark checks our
// publication and subscription announcements on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr const char *kSummary = "^sub: received (\\d+) samples \\(expected \\d+\\), bad (\\d+), "
                                 "out of order (\\d+), (?:gaps (\\d+), )?";

// gaps stays -1 for a subscriber that does not count them (fastdds_peer).
struct Summary {
    long received = -1;
    long bad = -1;
    long outOfOrder = -1;
    long gaps = -1;
};

// The subscriber's closing line, read once it has ended.
Summary summaryOf(const Process &sub) {
    std::smatch m;
    const std::string output = sub.output();
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, std::regex(kSummary))) {
            return {std::stol(m[1].str()), std::stol(m[2].str()), std::stol(m[3].str()),
                    m[4].matched ? std::stol(m[4].str()) : -1};
        }
    }
    return {};
}

// The groups (0: the whole match) of every output line matching pattern,
// in order: ddsperf's per-second lines, our per-sample lines.
using Groups = std::vector<std::string>;
std::vector<Groups> matchingLines(const std::string &output, const std::regex &pattern) {
    std::vector<Groups> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, pattern)) {
            Groups g;
            for (const auto &part : m) {
                g.push_back(part.str());
            }
            out.push_back(std::move(g));
        }
    }
    return out;
}

// "12.5k" as 12500.
double rateOf(const std::string &number, const std::string &unit) {
    const double v = std::stod(number);
    return unit == "k" ? v * 1e3 : unit == "M" ? v * 1e6 : v;
}

// "7f000001 0000212a 5762dbe8 80000002", as tshark shows an endpoint GUID.
std::string spacedGuid(const std::string &prefix, const char *objectId) {
    return prefix.substr(0, 8) + " " + prefix.substr(8, 8) + " " + prefix.substr(16, 8) + " " +
           objectId;
}

// "7f:00:00:01:...", as tshark's filters name a GUID prefix.
std::string colonSeparated(const std::string &prefix) {
    std::string out;
    for (size_t i = 0; i < prefix.size(); i += 2) {
        out += (i == 0 ? "" : ":") + prefix.substr(i, 2);
    }
    return out;
}

// Our announcement of one endpoint, as tshark decodes it: lengths that are
// multiples of 4, no 0x8006, the endpoint GUID under our prefix, the topic
// and type as registered, reliable.
void checkOurAnnouncement(const LoopbackCapture &capture, const std::string &prefix,
                          const char *announcer, const char *endpoint, const char *topic,
                          const char *type) {
    const std::string colonPrefix = colonSeparated(prefix);
    const std::string ours = std::string("!icmp && rtps.guidPrefix.src == ") + colonPrefix +
                             " && rtps.sm.wrEntityId == " + announcer +
                             " && rtps.param.topicName == \"" + topic + "\"";
    const auto rows = tsharkFields(capture.path(), ours, {"rtps.param.length", "rtps.param.id"});
    ASSERT_FALSE(rows.empty()) << "no announcement of ours on " << topic << " in the capture";
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 2u);
        std::stringstream lengths(row[0]);
        std::string length;
        while (std::getline(lengths, length, ',')) {
            EXPECT_EQ(std::stoi(length) % 4, 0) << "parameter length " << length;
        }
        EXPECT_EQ(row[1].find("0x8006"), std::string::npos) << row[1];
    }
    const std::string decoded = tsharkVerbose(capture.path(), ours);
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
    const std::string expected[] = {
        "PID_ENDPOINT_GUID[\\s\\S]*?Endpoint GUID: " + spacedGuid(prefix, endpoint),
        std::string("PID_TOPIC_NAME[\\s\\S]*?topic: ") + topic + "\n",
        std::string("PID_TYPE_NAME[\\s\\S]*?typeName: ") + type + "\n",
        "PID_RELIABILITY[\\s\\S]*?Kind: RELIABLE_RELIABILITY_QOS",
    };
    for (const std::string &e : expected) {
        EXPECT_TRUE(std::regex_search(decoded, std::regex(e))) << "no /" << e << "/ in\n"
                                                               << decoded;
    }
}

// Our dispose of one endpoint's announcement, as tshark decodes it: the
// endpoint's GUID as the inline key hash and the disposed status. The
// capture runs until the dispose shows in its file (at most 3 s), so that
// the last packets are not lost with a capture stopped at once.
void checkOurDispose(LoopbackCapture &capture, const std::string &prefix, const char *announcer,
                     const char *endpoint) {
    const std::string colonPrefix = colonSeparated(prefix);
    const std::string disposes = std::string("!icmp && rtps.guidPrefix.src == ") + colonPrefix +
                                 " && rtps.sm.wrEntityId == " + announcer +
                                 " && rtps.param.status_info";
    std::string decoded;
    for (int i = 0; i < 15 && decoded.empty(); ++i) {
        pause(0.2);
        decoded = tsharkVerbose(capture.path(), disposes);
    }
    capture.stop();
    if (decoded.empty()) {
        decoded = tsharkVerbose(capture.path(), disposes);
    }
    ASSERT_FALSE(decoded.empty()) << "no dispose of ours in the capture";
    const std::string keyHash = prefix.substr(0, 8) + ":" + prefix.substr(8, 8) + ":" +
                                prefix.substr(16, 8) + ":" + endpoint;
    const std::string expected[] = {
        "PID_KEY_HASH[\\s\\S]*?guid: " + keyHash,
        "PID_STATUS_INFO[\\s\\S]*?Disposed: Set",
    };
    for (const std::string &e : expected) {
        EXPECT_TRUE(std::regex_search(decoded, std::regex(e))) << "no /" << e << "/ in\n"
                                                               << decoded;
    }
}

bool haveCyclone() {
    return haveProgram(ddsperfProgram(), "ddsperf") && haveProgram(pavoPeerProgram(), "pavo_peer");
}

class SedpLive : public testing::TestWithParam<Network> {};

// Two of ours: the subscriber gets all 20 samples of the publisher intact
// and in order, the publisher has them acknowledged, and each sees the
// other's endpoint go with its participant.
TEST_P(SedpLive, TwoOfOursExchangeSamples) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("sedp-own", n));
        Process &sub = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", "-r", "-n", "20", "-k", "3", "-t", "8", "-i", "1"}, pavoNetwork(n)));
        const std::string subPrefix = localPrefix(sub);
        Process &pub = c.startPavoPeer("pavo-pub", concat({"pub", "-r", "-n", "20", "-k", "3", "-m",
                                                           "1", "-t", "6", "-i", "2"},
                                                          pavoNetwork(n)));
        ASSERT_FALSE(subPrefix.empty());
        expectLineWithin(pub, "^matched 1$", pub.started(), 0, 3);
        EXPECT_EQ(pub.wait(8), 0);
        EXPECT_TRUE(pub.waitForLine("^pub: wrote 20 samples$", 0));
        EXPECT_EQ(sub.wait(8), 0);
        const Summary s = summaryOf(sub);
        EXPECT_EQ(s.received, 20);
        EXPECT_EQ(s.bad, 0);
        EXPECT_EQ(s.outOfOrder, 0);
        c.capture().stop();
        if (c.capture().running()) {
            checkOurAnnouncement(c.capture(), subPrefix, "0x000004c2", "80000007", "Square",
                                 "peers::Sample");
        }
    });
}

// Two of ours, a reliable burst of 60 samples of 128 KiB written flat out:
// the subscriber's socket drops fragments, and every lost one is repaired
// on its NACK_FRAG (a peer of ours that took the other for an old release
// numbered them from 0, and a NACK_FRAG for the first fragment was refused).
TEST_P(SedpLive, TwoOfOursRepairAFragmentedBurst) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("sedp-own-burst", n));
        Process &sub = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", "-r", "-n", "60", "-q", "-t", "10", "-i", "1"}, pavoNetwork(n)));
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub =
            c.startPavoPeer("pavo-pub", concat({"pub", "-r", "-n", "60", "-s", "131072", "-m", "1",
                                                "-w", "200", "-t", "8", "-i", "2"},
                                               pavoNetwork(n)));
        EXPECT_EQ(pub.wait(10), 0);
        EXPECT_EQ(sub.wait(10), 0);
        const Summary s = summaryOf(sub);
        EXPECT_EQ(s.received, 60);
        EXPECT_EQ(s.bad, 0);
        EXPECT_EQ(s.outOfOrder, 0);
    });
}

// Two of ours in ping and pong: every round trip completes with its echo
// intact, reliable and best effort, a fragmented reliable size included;
// ping prints its per-second latency line and pong ends when ping goes.
TEST_P(SedpLive, TwoOfOursPingPong) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        struct Run {
            const char *name;
            const char *reliability;
            const char *size;
            const char *count;
        };
        for (const Run &r : {Run{"rel", "-r", "64", "200"}, Run{"be", "-b", "1024", "200"},
                             Run{"frag", "-r", "100000", "20"}}) {
            SCOPED_TRACE(r.name);
            LiveCase c(caseName((std::string("sedp-ping-") + r.name).c_str(), n));
            const std::vector<std::string> common{r.reliability, "-s", r.size, "-w", "200"};
            Process &pong =
                c.startPavoPeer("pavo-pong", concat(concat({"pong", "-t", "10", "-i", "1"}, common),
                                                    pavoNetwork(n)));
            ASSERT_FALSE(localPrefix(pong).empty());
            Process &ping = c.startPavoPeer(
                "pavo-ping", concat(concat({"ping", "-n", r.count, "-t", "8", "-i", "2"}, common),
                                    pavoNetwork(n)));
            EXPECT_EQ(ping.wait(10), 0);
            EXPECT_TRUE(ping.waitForLine(
                std::string("^ping: ") + r.count + " round trips \\(expected " + r.count +
                    "\\), lost 0, bad 0, half round trip 50% " + "[0-9.]+us 99% [0-9.]+us$",
                0));
            EXPECT_TRUE(ping.waitForLine(std::string("^ping: [0-9.]+ s size ") + r.size +
                                             " half round trip mean [0-9.]+us min [0-9.]+us 50% "
                                             "[0-9.]+us 90% [0-9.]+us 99% [0-9.]+us max [0-9.]+us "
                                             "cnt [1-9][0-9]*$",
                                         0));
            EXPECT_EQ(pong.wait(5), 0);
            EXPECT_TRUE(pong.waitForLine(std::string("^pong: echoed ") + r.count + " samples$", 0));
        }
    });
}

// Our writer's discovery snapshot of ddsperf's reader (pub --snapshot)
// against ddsperf's announcements as tshark decodes them: the reader's GUID
// from its subscription, and the participant's default unicast locator,
// which the subscription does not replace, as its unicast locator.
void checkSnapshotOfCyclonesReader(const Process &pub, LoopbackCapture &capture) {
    std::smatch m;
    const std::string out = pub.output();
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("snapshot: guid=\"0x([0-9A-F]{8}),0x([0-9A-F]{8}),"
                                             "0x([0-9A-F]{8}):0x([0-9A-F]{8})\" (.*)")))
        << out;
    const std::vector<std::string> guid{m[1].str(), m[2].str(), m[3].str(), m[4].str()};
    const std::string rest = m[5].str();
    // The frames that carry ddsperf's subscription on the topic name the
    // snapshot's reader as an endpoint GUID. A frame may carry other
    // announcements beside it (ddsperf's publication on the same topic with
    // a heartbeat of its subscription writer passes the filter too), so
    // every passing frame is decoded and the GUID looked for among all of
    // their announcements.
    const std::string sedp = tsharkVerbose(
        capture.path(),
        "rtps.sm.wrEntityId == 0x000004c2 && rtps.param.topicName == \"DDSPerfRDataKS\"", true);
    std::string wireGuid;
    std::string wirePrefix;
    for (size_t i = 0; i < 4; ++i) {
        std::string word = guid[i];
        for (char &ch : word) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        wireGuid += (i > 0 ? " " : "") + word;
        if (i < 3) {
            wirePrefix += word;
        }
    }
    EXPECT_NE(sedp.find("topic: DDSPerfRDataKS"), std::string::npos) << sedp;
    EXPECT_NE(sedp.find("Endpoint GUID: " + wireGuid), std::string::npos)
        << "snapshot GUID " << wireGuid << " not among the subscriptions:\n"
        << sedp;
    // A reader's entity kind (with or without a key).
    EXPECT_TRUE(guid[3].substr(6) == "07" || guid[3].substr(6) == "04") << guid[3];
    const std::string spdp =
        tsharkVerbose(capture.path(), "rtps.guidPrefix.src == " + colonSeparated(wirePrefix) +
                                          " && rtps.sm.wrEntityId == 0x000100c2");
    std::smatch l;
    ASSERT_TRUE(std::regex_search(
        spdp, l,
        std::regex("PID_DEFAULT_UNICAST_LOCATOR \\(LOCATOR_KIND_UDPV4, ([0-9.]+):(\\d+)\\)")))
        << spdp;
    EXPECT_TRUE(std::regex_search(
        rest, std::regex("^unicastLocators=\"[^\"]*" +
                         std::regex_replace(l[1].str(), std::regex("\\."), "\\.") + "[^\"0-9]+" +
                         l[2].str() + "\"")))
        << rest << "\nwire: " << l[0].str();
    EXPECT_NE(rest.find("status=\""), std::string::npos) << rest;
}

// ddsperf's subscriber as the C1 cases run it: its duration is only a bound,
// so that a publisher slowed down by a loaded machine still finishes its 500
// samples while the subscriber is there to acknowledge them; it is ended once
// a counting line (one each second) shows all of them, or a few seconds later.
Process &startCountingSubscriber(LiveCase &c, Network n) {
    return c.start("ddsperf", {ddsperfProgram(), "-D60", "sub"}, {cycloneEnv(n, c.name())});
}
void endCountingSubscriber(Process &perf, int samples) {
    (void)perf.waitForLine("size \\d+ total " + std::to_string(samples) + " lost", 5);
    perf.signal(SIGTERM);
    expectDdsperfEnd(perf, 10);
}

// C1: ddsperf's subscriber counts all 500 samples of our publisher, none
// lost, and names our participant from its user data; our writer's
// snapshot lists ddsperf's reader as the capture shows it.
TEST_P(SedpLive, CycloneReadsOurPublisher) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("sedp-c1", n));
        Process &perf = startCountingSubscriber(c, n);
        pause(0.5);
        Process &pub =
            c.startPavoPeer("pavo-pub",
                            concat({"pub", "--type", "keyedseq", "-r", "-n", "500", "-k", "1", "-p",
                                    "2", "-m", "1", "-t", "20", "-i", "5", "--snapshot"},
                                   pavoNetwork(n)),
                            true);
        const std::string prefix = localPrefix(pub);
        ASSERT_FALSE(prefix.empty());
        expectLineWithin(perf, perfLine(pub, "new"), pub.started(), 0, 3);
        expectLineWithin(pub, "^matched 1$", pub.started(), 0, 3);
        ASSERT_EQ(pub.wait(30), 0);
        expectLineWithin(perf, perfLine(pub, "gone"), *pub.ended(), 0, 2);
        endCountingSubscriber(perf, 500);
        const auto lines =
            matchingLines(perf.output(), std::regex("size \\d+ total (\\d+) lost (\\d+) delta"));
        ASSERT_FALSE(lines.empty()) << "no counting line of ddsperf";
        EXPECT_EQ(lines.back()[1], "500");
        for (const auto &m : lines) {
            EXPECT_EQ(m[2], "0") << m[0];
        }
        c.capture().stop();
        if (c.capture().running()) {
            checkOurAnnouncement(c.capture(), prefix, "0x000003c2", "80000002", "DDSPerfRDataKS",
                                 "KeyedSeq");
            checkSnapshotOfCyclonesReader(pub, c.capture());
        }
    });
}

// C1 in coherent sets: our publisher with coherent access writes its 500
// samples in sets of 7 (the last of 3), topic or group scope. How Cyclone
// DDS treats coherent sets is not checked: its subscriber counts all 500,
// none lost; on the wire each set ends with our end-of-set sample.
TEST_P(SedpLive, CycloneReadsOurCoherentSets) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    for (const char *scope : {"7", "7:group"}) {
        SCOPED_TRACE(scope);
        runInChildNamespace([n, scope] {
            LiveCase c(caseName(scope[1] == '\0' ? "sedp-c1-topic" : "sedp-c1-group", n));
            Process &perf = startCountingSubscriber(c, n);
            pause(0.5);
            Process &pub = c.startPavoPeer(
                "pavo-pub",
                // One DATA per datagram (no coalescing), as the capture
                // check below reads one DATA per packet.
                concat({"pub", "--type", "keyedseq",   "-r",  "-n",         "500", "-k",
                        "1",   "-p",     "2",          "-m",  "1",          "-t",  "20",
                        "-i",  "5",      "--coherent", scope, "--coalesce", "0"},
                       pavoNetwork(n)),
                true);
            const std::string prefix = localPrefix(pub);
            ASSERT_FALSE(prefix.empty());
            expectLineWithin(pub, "^matched 1$", pub.started(), 0, 3);
            ASSERT_EQ(pub.wait(30), 0);
            EXPECT_FALSE(pub.matchedLine("^pub: ended 72 coherent sets$").empty());
            expectLineWithin(perf, perfLine(pub, "gone"), *pub.ended(), 0, 2);
            endCountingSubscriber(perf, 500);
            const auto lines = matchingLines(
                perf.output(), std::regex("size \\d+ total (\\d+) lost (\\d+) delta"));
            ASSERT_FALSE(lines.empty()) << "no counting line of ddsperf";
            EXPECT_EQ(lines.back()[1], "500");
            for (const auto &m : lines) {
                EXPECT_EQ(m[2], "0") << m[0];
            }
            c.capture().stop();
            if (!c.capture().running()) {
                return;
            }
            // Our user writer's DATA, one per packet (a resend counted
            // once): tshark shows its number, then the set's number, as
            // two sequence numbers; the end-of-set sample counts the set's
            // samples; in group scope the set's samples carry the group's
            // number for the set and the end-of-set sample ends it.
            const bool group = scope[1] != '\0';
            const auto rows = tsharkFields(
                c.capture().path(),
                "rtps.guidPrefix.src == " + colonSeparated(prefix) +
                    " && rtps.sm.wrEntityId == 0x80000002 && rtps.sm.id == 0x15",
                {"rtps.sm.seqNumber", "rtps.param.mig_end_coherent_set_sample_count",
                 "rtps.param.group_coherent_set", "rtps.param.end_group_coherent_set"});
            struct Seen {
                std::string set, count, group, endGroup, groupSn;
            };
            std::map<long, Seen> bySn;
            for (auto r : rows) {
                r.resize(4);
                const size_t comma = r[0].find(',');
                if (r[0].empty() || comma == std::string::npos) {
                    continue;
                }
                // The DATA's number, in group scope its group number (its
                // original writer information, on the end of a set too),
                // then the set's;
                // a HEARTBEAT piggybacked in the same message adds its own
                // two numbers after them.
                std::vector<std::string> numbers;
                for (size_t at = 0; at != std::string::npos;) {
                    const size_t next = r[0].find(',', at);
                    numbers.push_back(
                        r[0].substr(at, next == std::string::npos ? next : next - at));
                    at = next == std::string::npos ? next : next + 1;
                }
                const bool carriesGroupSn = group;
                if (numbers.size() < (carriesGroupSn ? 3u : 2u)) {
                    continue;
                }
                bySn.emplace(std::stol(numbers[0]),
                             Seen{numbers[carriesGroupSn ? 2 : 1], r[1], r[2], r[3],
                                  carriesGroupSn ? numbers[1] : ""});
            }
            ASSERT_EQ(bySn.size(), 572u) << "500 samples and 72 ends";
            long sn = 1;
            for (int set = 0; set < 72; ++set) {
                const long count = set < 71 ? 7 : 3;
                const std::string first = std::to_string(sn);
                // Every sample of the publisher's one writer, and every end
                // of a set, takes the group's next number, so a set's group
                // number is its first sample's.
                const std::string groupSn = group ? first : "";
                for (long k = 0; k <= count; ++k, ++sn) {
                    SCOPED_TRACE(sn);
                    const bool end = k == count;
                    const Seen &seen = bySn[sn];
                    EXPECT_EQ(seen.set, first);
                    EXPECT_EQ(seen.count, end ? std::to_string(count) : "");
                    EXPECT_EQ(seen.group, end ? "" : groupSn);
                    EXPECT_EQ(seen.endGroup, end ? groupSn : "");
                    EXPECT_EQ(seen.groupSn, group ? std::to_string(sn) : "");
                }
            }
        });
    }
}

// C2: ddsperf publishes flat out; our acknowledgements keep its history
// free, so its rate stays up after the first second, and nothing we get is
// bad or out of order. Our subscriber outlives ddsperf's six seconds: a
// second of ddsperf's with no reader left to acknowledge would show as a
// stall. The rate of the seconds after the first is judged by its median,
// and by a floor that no two seconds in a row may fall under. Both programs
// run flat out, so the rate is what CPU they get: the sanitizer build takes
// about 8,000 samples a second on two idle CPUs, and 700 to 2,500 (a median
// near 1,000) on two CPUs it shares with four other test programs and a
// build; it may write nothing for a second in which its reader, starved of
// CPU, works through the writer's full history before it acknowledges (the
// capture then shows the heartbeats of that second all answered at once,
// late). A writer that waits on acknowledgements that do not come writes
// next to nothing from then on.
TEST_P(SedpLive, WeReadCyclonesPublisherFlatOut) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("sedp-c2", n));
        Process &sub =
            c.startPavoPeer("pavo-sub",
                            concat({"sub", "--type", "keyedseq", "-r", "-t", "10", "-q", "-i", "5"},
                                   pavoNetwork(n)),
                            true);
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &perf =
            c.start("ddsperf", {ddsperfProgram(), "-D6", "pub"}, {cycloneEnv(n, c.name())});
        expectDdsperfEnd(perf, 10);
        // What the reader got is counted once the publisher has gone.
        sub.signal(SIGTERM);
        EXPECT_EQ(sub.wait(8), 0);
        const Summary s = summaryOf(sub);
        EXPECT_GT(s.received, 2000);
        EXPECT_EQ(s.bad, 0);
        EXPECT_EQ(s.outOfOrder, 0);
        EXPECT_EQ(s.gaps, 0) << "a reliable reader skipped samples";
        const auto rates = matchingLines(
            perf.output(), std::regex("^\\[\\d+\\] +(\\d+\\.\\d+) +([0-9.]+)([kM]?)/s "));
        std::vector<double> later;
        std::string lowBefore; // the previous second's line, when it was under the floor
        for (const auto &m : rates) {
            if (std::stod(m[1]) > 1.5) {
                later.push_back(rateOf(m[2], m[3]));
                const bool low = later.back() <= 100.0;
                EXPECT_FALSE(low && !lowBefore.empty()) << lowBefore << "\n" << m[0];
                lowBefore = low ? m[0] : "";
            }
        }
        ASSERT_GE(later.size(), 2u) << "too few rate lines of ddsperf";
        std::sort(later.begin(), later.end());
        EXPECT_GT(later[later.size() / 2], 250.0) << "the median rate after the first second";
    });
}

// C3: 100,000-octet samples arrive reassembled from their fragments.
TEST_P(SedpLive, WeReassembleCyclonesLargeSamples) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("sedp-c3", n));
        Process &sub = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", "--type", "keyedseq", "-r", "-t", "7", "-i", "5"}, pavoNetwork(n)),
            true);
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &perf =
            c.start("ddsperf", {ddsperfProgram(), "-D6", "pub", "10Hz", "size", "100000"},
                    {cycloneEnv(n, c.name())});
        EXPECT_EQ(sub.wait(10), 0);
        expectDdsperfEnd(perf, 5);
        const Summary s = summaryOf(sub);
        EXPECT_GE(s.received, 40);
        EXPECT_EQ(s.bad, 0);
        EXPECT_EQ(s.outOfOrder, 0);
        EXPECT_EQ(s.gaps, 0) << "a reliable reader skipped samples";
        const auto blobs =
            matchingLines(sub.output(), std::regex("^recv .* blob=(\\d+) (ok|BAD)$"));
        EXPECT_EQ(static_cast<long>(blobs.size()), s.received);
        for (const auto &m : blobs) {
            EXPECT_EQ(m[1], "99988") << m[0];
        }
    });
}

// C4, best effort, on ddsperf's best-effort topic: at least 2,000 of its
// 1,000 a second for six seconds arrive. On two idle CPUs all of them do; a
// sanitizer build of ours sharing two CPUs with other test programs and a
// build falls behind for moments and its socket's buffer (the system's
// default size) overflows: between 3,600 and 6,000 arrived there.
TEST_P(SedpLive, WeReadCyclonesBestEffortPublisher) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "ddsperf or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("sedp-c4", n));
        Process &sub = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", "--type", "keyedseq", "-b", "-t", "7", "-q", "-i", "5"}, pavoNetwork(n)),
            true);
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &perf = c.start("ddsperf", {ddsperfProgram(), "-u", "-D6", "pub", "1000Hz"},
                                {cycloneEnv(n, c.name())});
        EXPECT_EQ(sub.wait(10), 0);
        expectDdsperfEnd(perf, 5);
        EXPECT_GE(summaryOf(sub).received, 2000);
    });
}

bool haveFastDds() {
    return haveProgram(fastddsPeerProgram(), "fastdds_peer") &&
           haveProgram(pavoPeerProgram(), "pavo_peer");
}

struct FastCase {
    const char *name;
    std::vector<std::string> peer; // fastdds_peer's arguments
    std::vector<std::string> ours; // pavo_peer's
    bool peerPublishes;
    long atLeast; // samples the subscriber must count
};

// F1 to F6: the samples of one side reach the other intact, in order per
// key; reliable ones all of them, best-effort ones at least 18 of 20. Our
// reliable 100,000-octet samples go out in fragments from an asynchronous
// writer.
class SedpFastDds : public testing::TestWithParam<std::tuple<Network, FastCase>> {};

TEST_P(SedpFastDds, SamplesFlow) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    const Network n = std::get<0>(GetParam());
    const FastCase fc = std::get<1>(GetParam());
    runInChildNamespace([n, fc] {
        if (n == Network::UnicastIpv6 && !haveIpv6Loopback()) {
            std::printf("skipped: the namespace's loopback has no ::1\n");
            return;
        }
        LiveCase c(caseName(fc.name, n));
        // The subscriber first, so that the publisher's wait for a match
        // is the case's only wait.
        Process *sub = nullptr;
        Process *pub = nullptr;
        if (fc.peerPublishes) {
            sub = &c.startPavoPeer("pavo-sub",
                                   concat(concat(fc.ours, {"-t", "8", "-i", "5"}), pavoNetwork(n)));
            ASSERT_FALSE(localPrefix(*sub).empty());
            pub = &c.start("fastdds_peer", concat(concat({fastddsPeerProgram()}, fc.peer),
                                                  concat({"-t", "6"}, fastddsNetwork(n))));
        } else {
            sub = &c.start("fastdds_peer", concat(concat({fastddsPeerProgram()}, fc.peer),
                                                  concat({"-t", "8"}, fastddsNetwork(n))));
            ASSERT_TRUE(sub->waitForLine(kLocalPrefix, 5));
            pub = &c.startPavoPeer("pavo-pub",
                                   concat(concat(fc.ours, {"-t", "6", "-i", "5"}), pavoNetwork(n)));
        }
        expectLineWithin(*pub, "^matched 1$", pub->started(), 0, 4);
        EXPECT_EQ(pub->wait(10), 0);
        const int subExit = sub->wait(10);
        const Summary s = summaryOf(*sub);
        EXPECT_GE(s.received, fc.atLeast);
        EXPECT_EQ(s.bad, 0);
        EXPECT_EQ(s.outOfOrder, 0);
        if (fc.atLeast == 20) {
            EXPECT_EQ(subExit, 0);
        }
    });
}

std::vector<std::string> fastArgs(const char *mode, const char *reliability, const char *size,
                                  bool publisher) {
    std::vector<std::string> a{mode, reliability, "-n", "20", "-k", "3", "-s", size};
    if (publisher) {
        a.insert(a.end(), {"-m", "1"});
    }
    return a;
}

const FastCase kF3{"f3", fastArgs("sub", "-r", "100000", false),
                   fastArgs("pub", "-r", "100000", true), false, 20};
const FastCase kF4{
    "f4", fastArgs("pub", "-r", "100000", true), {"sub", "-r", "-n", "20"}, true, 20};

std::string fastCaseName(const testing::TestParamInfo<std::tuple<Network, FastCase>> &i) {
    return std::string(std::get<1>(i.param).name) + "_" + networkName(std::get<0>(i.param));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SedpFastDds,
    testing::Combine(
        testing::Values(Network::Unicast, Network::Multicast),
        testing::Values(
            FastCase{"f1", fastArgs("sub", "-r", "64", false), fastArgs("pub", "-r", "64", true),
                     false, 20},
            FastCase{"f2", fastArgs("pub", "-r", "64", true), {"sub", "-r", "-n", "20"}, true, 20},
            kF3, kF4,
            FastCase{"f5", fastArgs("sub", "-b", "64", false), fastArgs("pub", "-b", "64", true),
                     false, 18},
            FastCase{
                "f6", fastArgs("pub", "-b", "64", true), {"sub", "-b", "-n", "20"}, true, 18})),
    fastCaseName);

// F3 and F4 over UDPv6: fragmented reliable samples both ways, to and from
// the locators each side announces on ::1.
INSTANTIATE_TEST_SUITE_P(Ipv6, SedpFastDds,
                         testing::Combine(testing::Values(Network::UnicastIpv6),
                                          testing::Values(kF3, kF4)),
                         fastCaseName);

// ---- over a lossy loopback ----

// An nft input-hook rule that drops pct % of the datagrams to user-data
// ports (the odd ones of domain 0: discovery stays whole); false when
// nftables is missing or refuses.
bool dropUserData(int pct) {
    return pavo::test::sh("nft add table inet loss && "
                          "nft add chain inet loss input '{ type filter hook input priority 0; }' "
                          "&& nft add rule inet loss input udp dport 7401-7499 udp dport '&' 1 "
                          "== 1 numgen random mod 100 '<' " +
                          std::to_string(pct) + " counter drop") == 0;
}

// The datagrams the rule dropped so far.
long droppedByRule() {
    std::smatch m;
    const std::string rules = pavo::test::run("nft list table inet loss 2>/dev/null");
    return std::regex_search(rules, m, std::regex("counter packets (\\d+)")) ? std::stol(m[1].str())
                                                                             : -1;
}

struct LossyCase {
    const char *name;
    bool peerPublishes;
    const char *size;
    const char *count;
};

// L1 and L2: with a tenth of the user-data datagrams dropped, every sample
// of a reliable run arrives intact, in order, once: our writer's repairs
// reach the Fast DDS reader, and our reader gets the Fast DDS writer's
// fragmented samples whole. The run has to end well within the timeouts.
// The Cyclone DDS peer's reader is left out: under loss it at times
// acknowledges a fragmented sample it never delivers (a capture shows both
// fragments sent and an ACKNACK past the sample), which no writer can
// repair.
class LossyLive : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyLive, EverySampleArrives) {
    const LossyCase lc = GetParam();
    if (!haveFastDds()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([lc] {
        if (!dropUserData(10)) {
            std::printf("skipped: nftables is missing or refused the rule\n");
            return;
        }
        const Network n = Network::Unicast;
        LiveCase c(caseName(lc.name, n));
        const std::vector<std::string> run{"-r", "-n", lc.count, "-t", "25"};
        Process *sub = nullptr;
        if (lc.peerPublishes) {
            sub = &c.startPavoPeer("pavo-sub", concat(concat({"sub"}, run), pavoNetwork(n)));
            ASSERT_FALSE(localPrefix(*sub).empty());
        } else {
            sub = &c.start("fastdds_peer", concat(concat({fastddsPeerProgram(), "sub", "-q"}, run),
                                                  fastddsNetwork(n)));
        }
        ASSERT_TRUE(sub->waitForLine(kLocalPrefix, 5));
        const std::vector<std::string> pubArgs =
            concat({"pub", "-s", lc.size, "-m", "1", "-t", "20"}, {"-r", "-n", lc.count});
        Process &pub = lc.peerPublishes
                           ? c.start("fastdds_peer", concat(concat({fastddsPeerProgram()}, pubArgs),
                                                            fastddsNetwork(n)))
                           : c.startPavoPeer("pavo-pub", concat(pubArgs, pavoNetwork(n)));
        EXPECT_EQ(pub.wait(25), 0);
        EXPECT_EQ(sub->wait(10), 0);
        const std::string summary = sub->matchedLine("^sub: received ");
        EXPECT_NE(summary.find("received " + std::string(lc.count) + " samples"), std::string::npos)
            << summary;
        EXPECT_NE(summary.find("bad 0"), std::string::npos) << summary;
        if (summary.find("out of order") != std::string::npos) {
            EXPECT_NE(summary.find("out of order 0"), std::string::npos) << summary;
        }
        EXPECT_GT(droppedByRule(), 0) << "nothing was dropped: the case shows no repair";
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, LossyLive,
                         testing::Values(LossyCase{"loss-l1", false, "64", "2000"},
                                         LossyCase{"loss-l2", true, "100000", "100"}),
                         [](const testing::TestParamInfo<LossyCase> &i) {
                             return std::string(i.param.name).substr(5);
                         });

// F7: the Fast DDS writer's wait for acknowledgements ends when it acts
// on our departing reader's dispose, within 3 s of our exit.
TEST_P(SedpLive, FastDdsLetsGoOfOurDepartedReader) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("sedp-f7", n));
        Process &sub = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", "-r", "-n", "20", "-l", "0", "-t", "8", "-i", "5"}, pavoNetwork(n)));
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub =
            c.start("fastdds_peer",
                    concat({fastddsPeerProgram(), "pub", "-r", "-n", "20", "-m", "1", "-t", "20"},
                           fastddsNetwork(n)));
        EXPECT_EQ(sub.wait(10), 0);
        ASSERT_TRUE(sub.ended().has_value());
        EXPECT_EQ(pub.wait(5), 0) << pub.output();
        ASSERT_TRUE(pub.ended().has_value()) << "the Fast DDS writer still waits";
        EXPECT_LE(secondsBetween(*sub.ended(), *pub.ended()), 3.0);
    });
}

// F8: deleting our writer unmatches it at the Fast DDS reader within 2 s;
// our dispose of its announcement carries its key hash and the disposed
// status inline.
TEST_P(SedpLive, FastDdsSeesOurWriterGo) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    const Network n = GetParam();
    runInChildNamespace([n] {
        LiveCase c(caseName("sedp-f8", n));
        Process &sub = c.start(
            "fastdds_peer",
            concat({fastddsPeerProgram(), "sub", "-r", "-n", "40", "-t", "10"}, fastddsNetwork(n)));
        ASSERT_TRUE(sub.waitForLine(kLocalPrefix, 5));
        Process &pub = c.startPavoPeer("pavo-pub", concat({"pub", "-r", "-n", "20", "-m", "1", "-l",
                                                           "3000", "-t", "6", "-i", "5"},
                                                          pavoNetwork(n)));
        const std::string prefix = localPrefix(pub);
        ASSERT_FALSE(prefix.empty());
        const auto gone = pub.waitForLine("^unmatched$", 8);
        ASSERT_TRUE(gone.has_value()) << "our writer was never deleted";
        expectLineWithin(sub, "^unmatched$", *gone, 0, 2);
        if (c.capture().running()) {
            checkOurDispose(c.capture(), prefix, "0x000003c2", "80000002");
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Networks, SedpLive, testing::Values(Network::Unicast, Network::Multicast),
                         [](const testing::TestParamInfo<Network> &i) {
                             return std::string(networkName(i.param));
                         });

} // namespace
