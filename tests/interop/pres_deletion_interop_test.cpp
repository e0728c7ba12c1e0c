// Endpoints deleted with live peers on both sides. Our reader deleted and
// made again in the same participant while a Cyclone DDS and a Fast DDS
// writer write: each writer lets the old reader go as soon as our dispose
// of its announcement arrives (not at the participant's lease), matches the
// new one and delivers to it; the dispose names the reader by its GUID as
// the key hash and is both disposed and unregistered. A writer whose
// process is killed says nothing: our reader turns its instances to
// not-alive-no-writers once the writer's participant lease has run out, not
// before, and never calls them disposed.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr Network kNet = Network::Unicast;

// The first dispose of an announcement of ours by the announcer, decoded;
// the capture runs until it shows (at most 3 s).
std::string ourDispose(LoopbackCapture &capture, const std::string &prefix, const char *announcer) {
    const std::string filter = "!icmp && rtps.guidPrefix.src == " + prefix +
                               " && rtps.sm.wrEntityId == " + announcer +
                               " && rtps.param.id == 0x0071";
    std::string decoded;
    for (int i = 0; i < 15 && decoded.empty(); ++i) {
        pause(0.2);
        decoded = tsharkVerbose(capture.path(), filter);
    }
    capture.stop();
    return decoded.empty() ? tsharkVerbose(capture.path(), filter) : decoded;
}

TEST(DeletedReader, PeersLetItGoAtOnceAndMatchItsSuccessor) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer") ||
        !haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(fastddsPeerProgram(), "fastdds_peer")) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("deletion-reader", kNet));
        const std::vector<std::string> writes = {"pub", "-r", "-n",  "400", "-k",  "2",  "-p",
                                                 "15",  "-w", "300", "-l",  "500", "-t", "20"};
        std::vector<std::string> cyclone = writes;
        cyclone.insert(cyclone.begin(), cycloneddsPeerProgram());
        cyclone.push_back("--watch-matches");
        Process &cpub = c.start("cyclone-pub", cyclone, {cycloneEnv(kNet, c.name())});
        std::vector<std::string> fastdds = concat(writes, fastddsNetwork(kNet));
        fastdds.insert(fastdds.begin(), fastddsPeerProgram());
        Process &fpub = c.start("fastdds-pub", fastdds);
        ASSERT_FALSE(localPrefix(cpub).empty());
        ASSERT_FALSE(localPrefix(fpub).empty());
        Process &sub = c.startPavoPeer(
            "pavo-sub", concat({"sub", "-r", "-t", "15", "-n", "40", "-m", "2", "--endpoint-lives",
                                "2", "--match-log", "-q", "-i", "5"},
                               pavoNetwork(kNet)));
        const std::string prefix = localPrefix(sub);
        ASSERT_FALSE(prefix.empty());
        // The first reader's last look comes just before its deletion.
        const auto deleted = sub.waitForLine("^match final total=2 current=2 peak=2$", 10);
        ASSERT_TRUE(deleted.has_value()) << "the first reader never matched both writers";
        expectLineWithin(fpub, "^unmatched$", *deleted, 0, 1);
        // Cyclone's count, looked at between its writes: the first reader
        // gone (1 current of 1 in all, or of 2 once the second matched).
        expectLineWithin(cpub, "^watch total=(1 current=0|2 current=1)$", *deleted, 0, 1);
        EXPECT_TRUE(sub.waitForLine("^endpoint life 0 status 0$", 2)) << sub.output();
        EXPECT_TRUE(sub.waitForLine("^endpoint life 1 status 0$", 10)) << sub.output();
        EXPECT_TRUE(fpub.waitForLine("^matched 1$", 0));
        if (c.capture().running()) {
            const std::string decoded = ourDispose(c.capture(), prefix, "0x000004c2");
            ASSERT_FALSE(decoded.empty()) << "no dispose of our reader in the capture";
            const std::string keyHash = prefix.substr(0, 8) + ":" + prefix.substr(8, 8) + ":" +
                                        prefix.substr(16, 8) + ":80000007";
            for (const std::string &e : {"PID_KEY_HASH[\\s\\S]*?guid: " + keyHash,
                                         std::string("PID_STATUS_INFO[\\s\\S]*?Unregistered: Set"),
                                         std::string("PID_STATUS_INFO[\\s\\S]*?Disposed: Set")}) {
                EXPECT_TRUE(std::regex_search(decoded, std::regex(e))) << "no /" << e << "/ in\n"
                                                                       << decoded;
            }
        }
        sub.signal(SIGTERM);
        EXPECT_EQ(sub.wait(5), 0) << sub.output();
    });
}

enum class Writer { Cyclone, Pavo };

struct KilledRow {
    const char *name;
    Writer writer;
};

class KilledWriter : public testing::TestWithParam<KilledRow> {};

// The writer keeps both keys' instances registered while it lingers; its
// participant's lease is 2 s, its announcements 0.4 s apart at most.
TEST_P(KilledWriter, LeavesOurInstancesWithoutWritersByItsLease) {
    const KilledRow row = GetParam();
    if (!haveProgram(pavoPeerProgram(), "pavo_peer") ||
        (row.writer == Writer::Cyclone &&
         !haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer"))) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName(row.name, kNet));
        Process &sub = c.startPavoPeer(
            "pavo-sub", concat({"sub", "-r", "-t", "20", "-n", "1000", "--states", "-i", "5"},
                               pavoNetwork(kNet)));
        ASSERT_FALSE(localPrefix(sub).empty());
        const std::vector<std::string> writes = {"pub", "-r",  "-n", "10",    "-k", "2",
                                                 "-w",  "300", "-l", "30000", "-t", "40"};
        Process &pub =
            row.writer == Writer::Cyclone
                ? c.start("cyclone-pub", concat({cycloneddsPeerProgram()}, writes),
                          {cycloneEnv(kNet, c.name(), 2)})
                : c.startPavoPeer("pavo-pub", concat(concat(writes, {"--hold", "-L", "2", "-A",
                                                                     "400", "-i", "6"}),
                                                     pavoNetwork(kNet)));
        ASSERT_TRUE(pub.waitForLine("^pub: wrote 10 samples$", 10)) << pub.output();
        pause(0.3);
        pub.signal(SIGKILL);
        const Clock::time_point killed = Clock::now();
        for (const char *key : {"00000000", "00000001"}) {
            expectLineWithin(
                sub, std::string("^instance ") + key + std::string(24, '0') + " state=no_writers$",
                killed, 0.5, 4.5);
        }
        const std::string out = sub.output();
        EXPECT_EQ(out.find("state=disposed"), std::string::npos) << out;
        sub.signal(SIGTERM);
        // -n is only a bound here: the reader is stopped short of it.
        EXPECT_EQ(sub.wait(5), 1) << sub.output();
    });
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledWriter,
                         testing::Values(KilledRow{"deletion-killed-cyclone", Writer::Cyclone},
                                         KilledRow{"deletion-killed-pavo", Writer::Pavo}),
                         [](const testing::TestParamInfo<KilledRow> &i) {
                             return i.param.writer == Writer::Cyclone ? std::string("Cyclone")
                                                                      : std::string("Pavo");
                         });

} // namespace
