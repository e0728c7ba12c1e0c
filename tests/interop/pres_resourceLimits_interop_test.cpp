// Live history and resource limits against Cyclone DDS and Fast DDS, each
// case in a network namespace of its own: our reliable KEEP_ALL writer with
// room for four samples against a reader that takes slowly (its writes time
// out after the max blocking time and go on; the reader gets every sample);
// our small reliable KEEP_ALL reader under a fast writer (the ACKNACKs never
// acknowledge a sample it refused for room, they ask for it again); our
// reliable reader at its instance limit (samples of further keys are lost,
// reason 2, and hold nothing up); and keep-last late joiners of depth 1 and
// 5 served by transient-local writers of depth 5, both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr Network kNet = Network::Unicast;

// The peer of a case: Cyclone DDS's cyclonedds_peer (false) or Fast DDS's
// fastdds_peer (true).
class LimitsLive : public OnePeerLive {};

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) {
        out.push_back(i);
    }
    return out;
}

TEST_P(LimitsLive, FullKeepAllWriterTimesOutThenGoesOn) {
    if (!havePrograms()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([this] {
        LiveCase c(label("writer-full"));
        // The reader holds two samples and takes one or two every 100 ms:
        // our writer's four places stay full, and each write waits longer
        // than its 50 ms. The writer's run (-t) leaves its wait for the
        // acknowledgements time for the last four on a loaded machine, and
        // the writer stays through the linger (--hold): Cyclone DDS's full
        // reader was seen to lose its last sample, acknowledged but not yet
        // taken, when the writer went right after that acknowledgement. It
        // never takes the reader for inactive here (--hb-retries -1).
        std::vector<std::string> reader{
            "sub",           "-r", "-n",           "30", "-t", "18", "-m", "1",
            "--max-samples", "2",  "--take-delay", "100"};
        if (fastdds()) {
            reader.push_back("--keep-all");
        }
        Process &peer = startPeer(c, "peer", reader);
        Process &ours = c.startPavoPeer("pavo", concat({"pub",
                                                        "-r",
                                                        "-n",
                                                        "30",
                                                        "-k",
                                                        "1",
                                                        "-t",
                                                        "16",
                                                        "-w",
                                                        "300",
                                                        "-l",
                                                        "4000",
                                                        "--max-samples",
                                                        "4",
                                                        "--max-blocking",
                                                        "50",
                                                        "--retry-blocked",
                                                        "--hb-retries",
                                                        "-1",
                                                        "--hold"},
                                                       pavoNetwork(kNet)));
        EXPECT_TRUE(ours.waitForLine("^pub: wrote 30 samples$", 18.0)) << ours.output();
        EXPECT_TRUE(ours.waitForLine("^pub: [1-9][0-9]* writes timed out$", 1.0)) << ours.output();
        EXPECT_TRUE(peer.waitForLine("^sub: received 30 samples \\(expected 30\\), bad 0", 8.0))
            << peer.output();
        EXPECT_EQ(intactSequences(peer), range(0, 30)) << peer.output();
        // Exit status 0: every sample was acknowledged before the writer
        // went, so its acknowledgement wait did not merely time out.
        EXPECT_EQ(ours.wait(8.0), 0) << ours.output();
    });
}

TEST_P(LimitsLive, SmallKeepAllReaderAsksAgainForWhatItRefused) {
    if (!havePrograms()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([this] {
        LiveCase c(label("reader-full"));
        Process &peer =
            startPeer(c, "peer", {"pub", "-r", "-n", "50", "-w", "300", "-l", "4000", "-t", "12"});
        Process &ours = c.startPavoPeer("pavo", concat({"sub", "-r", "-n", "50", "-t", "10",
                                                        "--max-samples", "2", "--take-delay", "20"},
                                                       pavoNetwork(kNet)));
        EXPECT_TRUE(ours.waitForLine("^sub: received 50 samples \\(expected 50\\)", 10.0))
            << ours.output();
        EXPECT_TRUE(ours.waitForLine("^sub: rejected [1-9][0-9]* \\(last reason 2\\), lost 0", 1.0))
            << ours.output();
        EXPECT_EQ(intactSequences(ours), range(0, 50)) << ours.output();
        EXPECT_EQ(peer.wait(7.0), 0) << peer.output();
        c.capture().stop();
        // Our reader is the only one that acknowledges a user writer here.
        const auto acks = tsharkFields(
            c.capture().path(), "rtps.sm.id == 0x06 && rtps.sm.wrEntityId.entityKind == 0x02",
            {"rtps.sm.seqNumber", "rtps.bitmap.num_bits"});
        ASSERT_FALSE(acks.empty());
        long long base = 0;
        int nacks = 0;
        for (const auto &fields : acks) {
            ASSERT_EQ(fields.size(), 2u);
            const long long next = std::stoll(fields[0]);
            // The first sample not yet accepted never goes back, and it is
            // asked for again while the queue has no room for it.
            EXPECT_GE(next, base);
            base = next;
            nacks += std::stoi(fields[1]) > 0 && next <= 50 ? 1 : 0;
        }
        EXPECT_GT(nacks, 0);
        EXPECT_EQ(base, 51);
    });
}

// A reader at its instance limit keeps no room for later keys: their
// samples are lost as samples whose instance could not be made (reason 2),
// not held and asked for again, so the writer is never held up by them.
TEST_P(LimitsLive, ReliableReaderAtItsInstanceLimitLosesFurtherKeys) {
    if (!havePrograms()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([this] {
        LiveCase c(label("reader-instances"));
        // Samples i go to key i mod 5: keys 0 and 1 hold 8 of the 20.
        Process &peer = startPeer(
            c, "peer", {"pub", "-r", "-n", "20", "-k", "5", "-w", "300", "-l", "1500", "-t", "12"});
        Process &ours = c.startPavoPeer(
            "pavo", concat({"sub", "-r", "-n", "20", "-t", "4", "--max-instances", "2"},
                           pavoNetwork(kNet)));
        EXPECT_TRUE(peer.waitForLine("^pub: wrote 20 samples$", 8.0)) << peer.output();
        EXPECT_TRUE(ours.waitForLine("^sub: received 8 samples \\(expected 20\\)", 6.0))
            << ours.output();
        EXPECT_TRUE(ours.waitForLine("^sub: rejected 0 \\(last reason 0\\), lost 12 \\(last "
                                     "reason 2\\)",
                                     1.0))
            << ours.output();
        std::vector<int> got = intactSequences(ours);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<int>{0, 1, 5, 6, 10, 11, 15, 16})) << ours.output();
    });
}

// Transient-local writers of depth 5 on both sides, 20 samples over two
// keys; late readers of depth 1 and 5 on both sides take only once all the
// history has arrived, so that a reader's own depth decides what it keeps.
TEST_P(LimitsLive, KeepLastLateJoinersKeepTheirOwnDepth) {
    if (!havePrograms()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([this] {
        LiveCase c(label("late-depth"));
        const std::vector<std::string> writer{"-r",          "-n", "20",   "-k", "2",
                                              "--keep-last", "5",  "-m",   "0",  "-w",
                                              "0",           "-l", "9000", "-t", "13"};
        const std::vector<std::string> durable =
            fastdds() ? std::vector<std::string>{"--durable"}
                      : std::vector<std::string>{"--durability", "transient-local"};
        Process &theirs =
            startPeer(c, "peer-pub", concat(concat({"pub", "-T", "LateR"}, durable), writer));
        Process &ours = c.startPavoPeer(
            "pavo-pub",
            concat(concat({"pub", "-T", "LateW", "--durable", "--hold", "-i", "5"}, writer),
                   pavoNetwork(kNet)));
        ASSERT_TRUE(theirs.waitForLine("^pub: wrote 20 samples$", 5)) << theirs.output();
        ASSERT_TRUE(ours.waitForLine("^pub: wrote 20 samples$", 5)) << ours.output();
        struct Late {
            Process *process;
            std::vector<int> expected;
        };
        std::vector<Late> late;
        int index = 6;
        for (const char *depth : {"1", "5"}) {
            // -t counts the wait for the historical data too: room for a
            // loaded machine.
            const std::vector<std::string> reader{"-r",          "-n",  "40",           "-t",  "6",
                                                  "--keep-last", depth, "--take-after", "1500"};
            const std::vector<int> expected =
                depth[0] == '1' ? std::vector<int>{18, 19} : range(10, 20);
            late.push_back({&c.startPavoPeer(std::string("pavo-sub-") + depth,
                                             concat(concat({"sub", "-T", "LateR", "--durable", "-i",
                                                            std::to_string(index++)},
                                                           reader),
                                                    pavoNetwork(kNet))),
                            expected});
            late.push_back({&startPeer(c, std::string("peer-sub-") + depth,
                                       concat(concat({"sub", "-T", "LateW"}, durable), reader)),
                            expected});
        }
        for (Late &l : late) {
            EXPECT_EQ(l.process->wait(9.0), 1) << l.process->output();
            std::vector<int> got = intactSequences(*l.process);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, l.expected) << l.process->name() << "\n" << l.process->output();
        }
    });
}

// What our keyedseq sub counts of a writer that spreads its seq over KEYS
// keys: a keep-last 1 best-effort reader that takes every 20 ms under a
// writer going flat out keeps only the newest sample of a key between two
// takes, so what it delivers skips samples (gaps) but never goes back (out
// of order); a reliable keep-all reader skips nothing, its next seq of a
// key being the previous + KEYS.
struct CountCase {
    const char *name;
    const char *keys;
    bool skipping;
};

TEST(LimitsOurs, SubCountsSkipsAsGapsAndOnlyGoingBackAsOutOfOrder) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([] {
        for (const CountCase &t :
             {CountCase{"kl1-one-key", "1", true}, CountCase{"kl1-three-keys", "3", true},
              CountCase{"keep-all-three-keys", "3", false}}) {
            SCOPED_TRACE(t.name);
            LiveCase c(caseName((std::string("sub-counts-") + t.name).c_str(), kNet));
            const std::vector<std::string> reader =
                t.skipping ? std::vector<std::string>{"-b", "--keep-last", "1", "--take-delay",
                                                      "20", "-t",          "6"}
                           : std::vector<std::string>{"-r", "-n", "3000", "-t", "15"};
            Process &sub = c.startPavoPeer(
                "pavo-sub",
                concat(concat({"sub", "--type", "keyedseq", "-k", t.keys, "-q", "-i", "5"}, reader),
                       pavoNetwork(kNet)));
            Process &pub = c.startPavoPeer(
                "pavo-pub", concat({"pub", "--type", "keyedseq", t.skipping ? "-b" : "-r", "-n",
                                    t.skipping ? "20000" : "3000", "-k", t.keys, "-m", "1", "-w",
                                    "300", "-l", "1000", "-t", "15", "-i", "6"},
                                   pavoNetwork(kNet)));
            EXPECT_EQ(pub.wait(20), 0) << pub.output();
            EXPECT_EQ(sub.wait(20), 0) << sub.output();
            const std::regex line("^sub: received (\\d+) samples \\(expected \\d+\\), bad "
                                  "(\\d+), out of order (\\d+), gaps (\\d+), ");
            std::smatch m;
            const std::string summary = sub.matchedLine("^sub: received ");
            ASSERT_TRUE(std::regex_search(summary, m, line)) << sub.output();
            EXPECT_EQ(m[2].str(), "0") << summary;
            EXPECT_EQ(m[3].str(), "0") << summary;
            if (t.skipping) {
                EXPECT_GT(std::stol(m[4].str()), 0) << "nothing skipped\n" << summary;
            } else {
                EXPECT_EQ(m[1].str(), "3000") << summary;
                EXPECT_EQ(m[4].str(), "0") << summary;
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Peers, LimitsLive, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "fastdds" : "cyclone");
                         });

} // namespace
