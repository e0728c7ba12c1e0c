// Our writer's QoS changed while it runs, as the peers see it on loopback:
// the new deadline, ownership strength and user data decoded from the
// re-announcement by Cyclone DDS's built-in topic and Fast DDS's discovery
// listener, and a move of its publisher into another partition and back,
// which each peer's reader follows by losing the match and finding it
// again. Each case runs in a network namespace of its own; each is skipped
// when its peer program is missing.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <set>
#include <sstream>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr Network kNet = Network::Unicast;
// The built-in-values peers find others by multicast only.
constexpr Network kValuesNet = Network::Multicast;

// A writer on the built-in-values topic that changes its deadline from
// 1 s to 3 s, its strength from 2 to 9 and its user data to "v2" 1 s into
// its writes (about 4 s of them), exclusive so that the strength is
// announced.
std::vector<std::string> changingPublisher() {
    return concat({"pub",
                   "-r",
                   "-T",
                   "BuiltinValues",
                   "-n",
                   "100",
                   "-p",
                   "40",
                   "-m",
                   "0",
                   "-w",
                   "0",
                   "-t",
                   "15",
                   "-i",
                   "5",
                   "--qos",
                   "own=excl",
                   "--deadline",
                   "1000",
                   "--redeadline",
                   "3000",
                   "--strength",
                   "2",
                   "--restrength",
                   "9",
                   "--reuser-data",
                   "v2"},
                  pavoNetwork(kValuesNet));
}

TEST(OwnQosChangeLive, PeersDecodeTheChangedValues) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const bool cycloneHere = haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer");
    const bool fastHere = haveProgram(fastddsPeerProgram(), "fastdds_peer");
    if (!cycloneHere && !fastHere) {
        GTEST_SKIP() << "no peer program";
    }
    runInChildNamespace([cycloneHere, fastHere] {
        LiveCase c(caseName("qos-change-values", kValuesNet));
        const std::vector<std::string> plain = {
            "builtin-values", "-T", "BuiltinValues", "-t", "12", "--builtin-values-plain"};
        Process *cyclone =
            cycloneHere ? &c.start("cyclonedds_peer", concat({cycloneddsPeerProgram()}, plain),
                                   {cycloneEnv(kValuesNet, c.name())})
                        : nullptr;
        Process *fast =
            fastHere ? &c.start("fastdds_peer", concat({fastddsPeerProgram()}, plain)) : nullptr;
        Process &pub = c.startPavoPeer("pavo-pub", changingPublisher());
        const std::string writer = localPrefix(pub);
        ASSERT_FALSE(writer.empty());
        ASSERT_TRUE(pub.waitForLine("^deadline 3000 set$", 8).has_value()) << pub.output();
        EXPECT_TRUE(pub.waitForLine("^strength 9 set$", 1).has_value());
        EXPECT_TRUE(pub.waitForLine("^user data v2 set$", 1).has_value());
        // "v2" is 2 octets 76 32; the deadline is printed in nanoseconds.
        struct Seen {
            Process *peer;
            std::string first;   // the line of the first announcement
            std::string changed; // the line of the re-announcement
        };
        std::vector<Seen> seen;
        if (cyclone != nullptr) {
            // Cyclone DDS takes the new user data and strength of a known
            // writer but keeps the deadline it first learned (the bytes
            // carry 3 s: tshark shows them).
            seen.push_back({cyclone, "^values pub " + writer + "[0-9a-f]{8} .*deadline=1000000000",
                            "^values pub " + writer + "[0-9a-f]{8} .*user=2:7632 "});
        }
        if (fast != nullptr) {
            seen.push_back({fast, "^values pub " + writer + "[0-9a-f]{8} .*deadline=1000000000",
                            "^values pub-changed " + writer +
                                "[0-9a-f]{8} .*user=2:7632 .*deadline=3000000000"});
        }
        for (const Seen &s : seen) {
            SCOPED_TRACE(s.peer->name());
            ASSERT_TRUE(s.peer->waitForLine(s.first, 8).has_value()) << s.peer->output();
            EXPECT_NE(s.peer->matchedLine(s.first).find(" strength=2"), std::string::npos)
                << s.peer->matchedLine(s.first);
            ASSERT_TRUE(s.peer->waitForLine(s.changed, 4).has_value()) << s.peer->output();
            EXPECT_NE(s.peer->matchedLine(s.changed).find(" strength=9"), std::string::npos)
                << s.peer->matchedLine(s.changed);
        }
        pub.signal(SIGTERM);
        // Stopped before its 100 samples are out: the writer reports that.
        EXPECT_EQ(pub.wait(5), 1) << pub.output();
        // The bytes: the writer's announcements, by tshark, the first with
        // sequence number 1 and strength 2, the change's with 2, strength
        // 9, user data "v2" and a 3 s deadline.
        c.capture().stop();
        std::string prefix;
        for (size_t i = 0; i + 1 < writer.size(); i += 2) {
            prefix += (prefix.empty() ? "" : ":") + writer.substr(i, 2);
        }
        const std::string ours = "rtps.param.strength && rtps.guidPrefix.src == " + prefix;
        std::set<std::string> announced;
        for (const auto &row :
             tsharkFields(c.capture().path(), ours,
                          {"rtps.sm.seqNumber", "rtps.param.strength", "rtps.param.userData"})) {
            // A datagram's heartbeat adds its own numbers after the DATA's.
            const std::string seq = row.empty() ? "" : row[0].substr(0, row[0].find(','));
            const std::string text =
                seq + "/" + (row.size() > 1 ? row[1] : "") + "/" + (row.size() > 2 ? row[2] : "");
            announced.insert(text);
        }
        EXPECT_EQ(announced, (std::set<std::string>{"1/2/", "2/9/7632"}));
        const std::string changed =
            tsharkVerbose(c.capture().path(), ours + " && rtps.param.strength == 9");
        const size_t deadline = changed.find("PID_DEADLINE");
        ASSERT_NE(deadline, std::string::npos) << changed;
        EXPECT_NE(changed.find("3.000000 sec", deadline), std::string::npos) << changed;
    });
}

// A peer reader in the default partition: our writer's publisher moves into
// "elsewhere" 1 s into its writes and back 1.5 s later; our writer loses
// the match at the move and finds it again at the move back, and the reader
// misses just the samples written in between.
TEST(OwnPartitionChangeLive, PeerReadersUnmatchAndMatchAgain) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    struct Row {
        const char *name;
        bool fast;
    };
    for (const Row &row : {Row{"fastdds", true}, Row{"cyclone", false}}) {
        SCOPED_TRACE(row.name);
        const std::string program = row.fast ? fastddsPeerProgram() : cycloneddsPeerProgram();
        if (!haveProgram(program, row.fast ? "fastdds_peer" : "cyclonedds_peer")) {
            continue;
        }
        runInChildNamespace([&row, &program] {
            LiveCase c(caseName((std::string("qos-change-partition-") + row.name).c_str(), kNet));
            Process &sub =
                row.fast
                    ? c.start("fastdds_peer",
                              concat({program, "sub", "-r", "-n", "150", "-t", "12", "-l", "0"},
                                     fastddsNetwork(kNet)))
                    : c.start("cyclonedds_peer", {program, "sub", "-r", "-n", "150", "-t", "12"},
                              {cycloneEnv(kNet, c.name())});
            Process &pub = c.startPavoPeer(
                "pavo-pub", concat({"pub", "-r", "-n", "150", "-p", "40", "-m", "1", "-w", "200",
                                    "-t", "10", "-i", "5", "--watch", "--repartition", "elsewhere"},
                                   pavoNetwork(kNet)));
            expectLineWithin(pub, "^matched 1$", pub.started(), 0, 5);
            const auto out = pub.waitForLine("^partition elsewhere set$", 4);
            ASSERT_TRUE(out.has_value()) << pub.output();
            expectLineWithin(pub, "^matches 0$", *out, 0, 2);
            const auto back = pub.waitForLine("^partition back set$", 4);
            ASSERT_TRUE(back.has_value()) << pub.output();
            expectLineWithin(pub, "^matches 1$", *back, 0, 2);
            if (row.fast) {
                // Fast DDS's reader tells both changes of its match.
                expectLineWithin(sub, "^unmatched$", *out, 0, 2);
                expectLineWithin(sub, "^matched 1$", *back, 0, 2);
            }
            // The reader cannot have all 150: it has what it gets once
            // the last one is in, and ends short of its count (status 1).
            EXPECT_EQ(endOnceSeen(sub, "^recv id=\\d+ seq=149 ", 12), 1) << sub.output();
            pub.signal(SIGTERM);
            EXPECT_EQ(pub.wait(5), 0) << pub.output();
            // The reader got samples before the move and after the move
            // back, and none of those written while the writer was away:
            // the sequence numbers it received jump once.
            const std::regex recv("^recv id=\\d+ seq=(\\d+) ");
            std::istringstream lines(sub.output());
            std::string line;
            long last = -1;
            int jumps = 0;
            long received = 0;
            while (std::getline(lines, line)) {
                std::smatch m;
                if (std::regex_search(line, m, recv)) {
                    const long seq = std::stol(m[1].str());
                    jumps += last >= 0 && seq > last + 1 ? 1 : 0;
                    last = seq;
                    ++received;
                }
            }
            EXPECT_EQ(jumps, 1) << sub.output();
            EXPECT_GT(received, 20) << sub.output();
            EXPECT_GE(last, 140) << sub.output();
        });
    }
}

} // namespace
