// Live matched and liveliness-changed statuses with Cyclone DDS and Fast DDS
// on loopback: in one network namespace per row, the peer's endpoint matches
// ours, takes or writes a few samples and exits. Our endpoint, which runs
// on, reads its matched status at every change (--match-log): the match
// (total 1, current 1, peak 1), then the peer's departure (total 1, current
// 0, peak 1). Our reader also reads its liveliness-changed status: one
// writer alive, then none, and none counted not alive (an unmatched writer
// leaves both counts). Each look consumes the change counts: the match
// shows changes of 1 and 1, the departure 0 and -1. A peer writer killed instead loses its
// liveliness with its lease: our reader counts it not alive, and it stays matched; it stayed alive
// until then, past its lease, while its participant ran. Once matched, the peer's writer sends more
// than our reader's queue holds (every sample still arrives, the others counted rejected by the
// samples limit) and then stops writing: our reader counts a requested deadline missed at every
// period, for the instance written.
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
constexpr double kWaitS = 6.0;

struct Row {
    const char *name;
    bool fastdds;   // else Cyclone DDS's cyclonedds_peer
    bool ourReader; // our sub against the peer's pub, else our pub against its sub
    bool killed;    // the peer's writer is killed once it wrote, else it exits
};

bool havePrograms(const Row &row) {
    return haveProgram(pavoPeerProgram(), "pavo_peer") &&
           (row.fastdds ? haveProgram(fastddsPeerProgram(), "fastdds_peer")
                        : haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer"));
}

class MatchStatusLive : public testing::TestWithParam<Row> {};

TEST_P(MatchStatusLive, ThePeersComingAndGoingIsCounted) {
    const Row row = GetParam();
    if (!havePrograms(row)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName((std::string("matchstatus-") + row.name).c_str(), kNet));
        // The peer's lease is shorter than the one our reader asks for, so
        // that the pair matches; our reader's participant has the
        // liveliness channel, whose messages keep the peer's writer alive.
        std::vector<std::string> peerArgs{"sub", "-r", "-n", "5", "-t", "8"};
        if (row.ourReader) {
            // A killed writer lingers first; Fast DDS's keeps its writer
            // through the linger only when it is durable.
            peerArgs = {"pub", "-r", "-n",    "5",         "-p",
                        "20",  "-w", "300",   "-l",        row.killed ? "8000" : "300",
                        "-t",  "12", "--qos", "lease=2000"};
            if (row.killed && row.fastdds) {
                peerArgs.push_back("--durable");
            }
        }
        Process &peer = row.fastdds
                            ? c.start("peer", concat(concat({fastddsPeerProgram()}, peerArgs),
                                                     fastddsNetwork(kNet)))
                            : c.start("peer", concat({cycloneddsPeerProgram()}, peerArgs),
                                      {cycloneEnv(kNet, c.name())});
        // Our endpoint outlives the peer's: the reader waits for more
        // samples than come, the writer writes for longer than the peer's
        // reader takes.
        std::vector<std::string> ourArgs{"pub", "-r", "-n", "400", "-p", "20", "-t", "12"};
        if (row.ourReader) {
            ourArgs = {"sub", "-r", "-n", "1000", "-t", "10", "--liveliness", "automatic:5000"};
        }
        ourArgs.insert(ourArgs.end(), {"-i", "5", "--match-log"});
        Process &ours = c.startPavoPeer("pavo", concat(ourArgs, pavoNetwork(kNet)));

        EXPECT_TRUE(ours.waitForLine("^match total=1 current=1 peak=1 changes=1/1$", kWaitS))
            << ours.output();
        if (row.killed) {
            EXPECT_TRUE(peer.waitForLine("^pub: wrote 5 samples$", kWaitS)) << peer.output();
            // Alive for longer than its lease while its participant runs.
            pause(3.0);
            EXPECT_FALSE(ours.waitForLine("not_alive=1", 0)) << ours.output();
            peer.signal(SIGKILL);
            // The lease of 2 s, and the time its expiry takes to be noticed.
            EXPECT_TRUE(ours.waitForLine("^liveliness alive=0 not_alive=1$", 4.0)) << ours.output();
            EXPECT_FALSE(ours.waitForLine("^match total=1 current=0", 0)) << ours.output();
            ours.signal(SIGTERM);
            return;
        }
        EXPECT_TRUE(peer.wait(kWaitS + 4) == 0) << peer.output();
        EXPECT_TRUE(ours.waitForLine("^match total=1 current=0 peak=1 changes=0/-1$", kWaitS))
            << ours.output();
        if (row.ourReader) {
            EXPECT_TRUE(ours.waitForLine("^liveliness alive=1 not_alive=0$", 0)) << ours.output();
            EXPECT_TRUE(ours.waitForLine("^liveliness alive=0 not_alive=0$", kWaitS))
                << ours.output();
        }
        // Nothing counted beyond the one peer endpoint.
        EXPECT_FALSE(ours.waitForLine("^match total=([2-9]|[1-9][0-9])", 0)) << ours.output();
        ours.signal(SIGTERM);
    });
}

// The peer's writer for the rejected and deadline-missed statuses.
Process &startPeerWriter(LiveCase &c, bool fastdds, std::vector<std::string> args) {
    return fastdds
               ? c.start("peer", concat(concat({fastddsPeerProgram()}, args), fastddsNetwork(kNet)))
               : c.start("peer", concat({cycloneddsPeerProgram()}, args),
                         {cycloneEnv(kNet, c.name())});
}

// Cyclone DDS's writer (false) or Fast DDS's (true).
class ReaderStatusLive : public testing::TestWithParam<bool> {};

TEST_P(ReaderStatusLive, RejectedAndDeadlineMissedAreCounted) {
    const Row row{GetParam() ? "fastdds" : "cyclone", GetParam(), true, false};
    if (!havePrograms(row)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName((std::string("rejected-") + row.name).c_str(), kNet));
        // Fifty samples at once into a queue of two that is taken slowly.
        Process &peer = startPeerWriter(
            c, row.fastdds, {"pub", "-r", "-n", "50", "-w", "300", "-l", "500", "-t", "12"});
        Process &ours =
            c.startPavoPeer("pavo", concat({"sub", "-r", "-n", "50", "-t", "10", "-i", "5",
                                            "--max-samples", "2", "--take-delay", "20"},
                                           pavoNetwork(kNet)));
        EXPECT_TRUE(ours.waitForLine("^sub: received 50 samples \\(expected 50\\)", 10.0))
            << ours.output();
        EXPECT_TRUE(ours.waitForLine("^sub: rejected [1-9][0-9]* \\(last reason 2\\)", 1.0))
            << ours.output();
        EXPECT_EQ(peer.wait(4.0), 0) << peer.output();
    });
    runInChildNamespace([row] {
        LiveCase c(caseName((std::string("deadline-") + row.name).c_str(), kNet));
        // Key 0 (its key hash all zeros), written five times within the
        // period, then not again while the writer lingers (Fast DDS's
        // lingers with its writer only when durable).
        std::vector<std::string> args{"pub", "-r", "-n",    "5",           "-k", "1",
                                      "-p",  "20", "-w",    "300",         "-l", "3000",
                                      "-t",  "12", "--qos", "deadline=200"};
        if (row.fastdds) {
            args.push_back("--durable");
        }
        Process &peer = startPeerWriter(c, row.fastdds, args);
        Process &ours = c.startPavoPeer("pavo", concat({"sub", "-r", "-n", "1000", "-t", "4", "-i",
                                                        "5", "--qos", "deadline=200"},
                                                       pavoNetwork(kNet)));
        const std::string instance = "instance=0{32}$";
        EXPECT_TRUE(ours.waitForLine("^deadline missed total=1 " + instance, kWaitS))
            << ours.output();
        EXPECT_TRUE(ours.waitForLine("^deadline missed total=2 " + instance, 1.0)) << ours.output();
        EXPECT_TRUE(ours.waitForLine("^deadline missed total=4 " + instance, 1.0)) << ours.output();
        peer.signal(SIGTERM);
        ours.signal(SIGTERM);
    });
}

INSTANTIATE_TEST_SUITE_P(Rows, MatchStatusLive,
                         testing::Values(Row{"cyclone_reader_leaves", false, false, false},
                                         Row{"cyclone_writer_leaves", false, true, false},
                                         Row{"cyclone_writer_killed", false, true, true},
                                         Row{"fastdds_reader_leaves", true, false, false},
                                         Row{"fastdds_writer_leaves", true, true, false},
                                         Row{"fastdds_writer_killed", true, true, true}),
                         [](const testing::TestParamInfo<Row> &i) {
                             return std::string(i.param.name);
                         });

// A best-effort peer writer whose user datagrams a shim drops at random (the
// same ones each run: the draw is seeded): our reader counts every gap it
// sees as lost by the writer (reason 1). A drop before the first sample
// that arrives or after the last one leaves no gap to see.
TEST_P(ReaderStatusLive, LostSamplesAreCounted) {
    const Row row{GetParam() ? "fastdds" : "cyclone", GetParam(), true, false};
    if (!havePrograms(row)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName((std::string("lost-") + row.name).c_str(), kNet));
        const std::vector<std::string> args{"pub", "-b",  "-n", "100", "-p", "5",
                                            "-w",  "300", "-l", "500", "-t", "12"};
        const std::vector<std::string> env{std::string("LD_PRELOAD=") + LOSSY_NET_LIBRARY,
                                           "LOSSY_DROP=0.3", "LOSSY_SCOPE=user", "LOSSY_SEED=3"};
        Process &peer =
            row.fastdds
                ? c.start("peer",
                          concat(concat({fastddsPeerProgram()}, args), fastddsNetwork(kNet)), env)
                : c.start("peer", concat({cycloneddsPeerProgram()}, args),
                          concat(env, {cycloneEnv(kNet, c.name())}));
        Process &ours = c.startPavoPeer(
            "pavo", concat({"sub", "-b", "-n", "100", "-t", "5", "-i", "5"}, pavoNetwork(kNet)));
        EXPECT_EQ(peer.wait(10.0), 0) << peer.output();
        ours.signal(SIGTERM);
        const std::string received = "^sub: received (\\d+) samples";
        const std::string lost =
            "^sub: rejected 0 \\(last reason 0\\), lost (\\d+) \\(last reason 1\\)";
        ASSERT_TRUE(ours.waitForLine(received, 5.0)) << ours.output();
        ASSERT_TRUE(ours.waitForLine(lost, 1.0)) << ours.output();
        const auto number = [&ours](const std::string &pattern) {
            std::smatch m;
            const std::string line = ours.matchedLine(pattern);
            return std::regex_search(line, m, std::regex(pattern)) ? std::stoi(m[1].str()) : -1;
        };
        const int r = number(received);
        const int l = number(lost);
        EXPECT_GT(l, 0) << ours.output();
        EXPECT_LE(r + l, 100) << ours.output();
        EXPECT_GE(r + l, 95) << ours.output();
    });
}

INSTANTIATE_TEST_SUITE_P(Peers, ReaderStatusLive, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "fastdds" : "cyclone");
                         });

} // namespace
