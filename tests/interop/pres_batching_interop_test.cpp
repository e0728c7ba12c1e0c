// A batching writer on loopback: what goes on the wire and what our reader
// makes of it, beside a Cyclone DDS reader of the same topic and through a
// path that drops datagrams. The writer batches for every matched reader
// alike (the Cyclone DDS reader reads no DATA_BATCH, so it gets nothing and
// nothing here expects it to); our reader gets every sample once, in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr int kPerBatch = 8;

struct BatchRow {
    std::string batchSn;
    std::string firstSn;
    std::string offsetToLast;
    std::string count;
};

// The DATA_BATCH submessages of the capture, one row per submessage, and
// that no RTPS submessage is malformed (a message without submessages, the
// locator ping, is left out: tshark reads it as malformed RTPS).
std::vector<BatchRow> batchesOf(LoopbackCapture &capture) {
    capture.stop();
    const auto malformed =
        tsharkFields(capture.path(), "rtps.sm.id && _ws.malformed", {"frame.number"});
    EXPECT_TRUE(malformed.empty()) << malformed.size() << " malformed frames in " << capture.path();
    // The two sequence numbers share one tshark field with the heartbeats':
    // the decoded text tells them apart.
    const std::string text = tsharkVerbose(capture.path(), "rtps.sm.id == 0x18", true);
    const std::regex batch("batchSeqNumber: (\\d+)\\s+firstSampleSeqNumber: (\\d+)\\s+"
                           "offsetToLastSampleSN: (\\d+)\\s+batchSampleCount: (\\d+)");
    std::vector<BatchRow> rows;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), batch);
         it != std::sregex_iterator(); ++it) {
        rows.push_back(BatchRow{(*it)[1].str(), (*it)[2].str(), (*it)[3].str(), (*it)[4].str()});
    }
    return rows;
}

// Every batch names its samples consistently, however often it went out:
// at most 8 samples (the flush delay may send a batch before it is full,
// as on a loaded machine), the last offset one less than the count, and
// batch n + 1 starting right after batch n, from sample 1 to sample total.
void expectConsistentBatches(const std::vector<BatchRow> &rows, long total) {
    std::map<long, BatchRow> seen;
    for (const BatchRow &r : rows) {
        const long n = std::stol(r.batchSn);
        const long count = std::stol(r.count);
        EXPECT_GE(count, 1) << "batch " << n;
        EXPECT_LE(count, kPerBatch) << "batch " << n;
        EXPECT_EQ(std::stol(r.offsetToLast), count - 1) << "batch " << n;
        const auto [it, first] = seen.emplace(n, r);
        if (!first) {
            EXPECT_EQ(it->second.firstSn, r.firstSn) << "batch " << n << " sent again";
            EXPECT_EQ(it->second.count, r.count) << "batch " << n << " sent again";
        }
    }
    long next = 1;
    long expectedBatch = 1;
    for (const auto &[n, r] : seen) {
        EXPECT_EQ(n, expectedBatch++) << "a batch number is missing";
        EXPECT_EQ(std::stol(r.firstSn), next) << "batch " << n;
        next = std::stol(r.firstSn) + std::stol(r.count);
    }
    EXPECT_EQ(next, total + 1) << "the batches end at the last sample";
}

std::string batchOption() {
    return std::to_string(kPerBatch) + ":-1:5";
}

struct ModeRow {
    const char *name;
    const char *mode; // -r or -b
};

class BatchingLive : public testing::TestWithParam<ModeRow> {};

TEST_P(BatchingLive, OurReaderGetsEveryBatchedSampleBesideACycloneReader) {
    if (!haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "cyclonedds_peer or pavo_peer is missing";
    }
    const ModeRow row = GetParam();
    runInChildNamespace([row] {
        const Network n = Network::Unicast;
        LiveCase c(caseName((std::string("batching-") + row.name).c_str(), n));
        // The Cyclone DDS reader leaves after 4 s: a reliable writer counts
        // its samples unacknowledged until then.
        Process &cyclone =
            c.start("cyclonedds_peer", {cycloneddsPeerProgram(), "sub", row.mode, "-t", "4"},
                    {cycloneEnv(n, c.name())});
        Process &ours = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", row.mode, "-n", "200", "-t", "15", "-q", "-i", "5"}, pavoNetwork(n)));
        Process &pub = c.startPavoPeer(
            "pavo-pub", concat({"pub", row.mode, "-n", "200", "-k", "4", "-m", "2", "-w", "300",
                                "-l", "300", "-t", "20", "-i", "6", "--batch", batchOption()},
                               pavoNetwork(n)));
        EXPECT_EQ(pub.wait(30), 0) << pub.output();
        EXPECT_EQ(ours.wait(10), 0) << ours.output();
        EXPECT_EQ(cyclone.wait(10), 0) << cyclone.output();
        EXPECT_NE(ours.output().find("received 200 samples (expected 200), bad 0, out of order 0"),
                  std::string::npos)
            << ours.output();
        if (c.capture().running()) {
            const std::vector<BatchRow> rows = batchesOf(c.capture());
            // At least 25 batches for each of the two readers.
            EXPECT_GE(rows.size(), 50u);
            expectConsistentBatches(rows, 200);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, BatchingLive,
                         testing::Values(ModeRow{"reliable", "-r"}, ModeRow{"best_effort", "-b"}),
                         [](const testing::TestParamInfo<ModeRow> &i) {
                             return std::string(i.param.name);
                         });

// The writer's user datagrams, DATA_BATCH and HEARTBEAT_BATCH among them, are
// dropped at random (seeded): the batches that did not arrive are sent again
// whole, with their own numbers, and our reader ends with every sample.
TEST(BatchingLossyLive, DroppedBatchesAreRepairedWhole) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([] {
        const Network n = Network::Unicast;
        LiveCase c(caseName("batching-lossy", n));
        const std::string report = (std::filesystem::temp_directory_path() /
                                    ("batching-lossy-" + std::to_string(getpid()) + ".txt"))
                                       .string();
        std::filesystem::remove(report);
        const char *asan = std::getenv("ASAN_OPTIONS");
        // The shim comes before the sanitizer runtime in pavo_peer.
        const std::vector<std::string> env{std::string("LD_PRELOAD=") + LOSSY_NET_LIBRARY,
                                           std::string("ASAN_OPTIONS=") +
                                               (asan != nullptr ? std::string(asan) + ":" : "") +
                                               "verify_asan_link_order=0",
                                           "LOSSY_DROP=0.3",
                                           "LOSSY_SCOPE=user",
                                           "LOSSY_SEED=7",
                                           "LOSSY_REPORT=" + report};
        Process &ours = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", "-r", "-n", "2000", "-t", "30", "-q", "-i", "5"}, pavoNetwork(n)));
        Process &pub =
            c.start("pavo-pub",
                    concat({pavoPeerProgram(), "pub", "-r", "-n", "2000", "-k", "8", "-w", "300",
                            "-l", "300", "-t", "30", "-i", "6", "--batch", batchOption()},
                           pavoNetwork(n)),
                    env);
        EXPECT_EQ(pub.wait(40), 0) << pub.output();
        EXPECT_EQ(ours.wait(10), 0) << ours.output();
        EXPECT_NE(
            ours.output().find("received 2000 samples (expected 2000), bad 0, out of order 0"),
            std::string::npos)
            << ours.output();
        std::ifstream in(report);
        const std::string line((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex(" dropped=(\\d+) .* data_batch=(\\d+)")))
            << "no shim report in " << report << ": " << line;
        EXPECT_GT(std::stoul(m[1].str()), 0u) << line;
        EXPECT_GE(std::stoul(m[2].str()), 2000u / kPerBatch) << line;
        std::filesystem::remove(report);
        if (c.capture().running()) {
            expectConsistentBatches(batchesOf(c.capture()), 2000);
        }
    });
}

} // namespace
