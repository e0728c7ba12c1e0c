// Fragmented samples with Cyclone DDS on loopback, both ways: sizes at the
// edges of each side's fragment size, best effort and reliable, and
// reliable runs whose publisher loses a tenth of its user-data datagrams
// (the lossyNet shim), so that the reader asks for fragments with NACK_FRAG
// and the writer repairs them. tshark checks every capture: no malformed
// frame, no reassembly that tshark finds inconsistent, the fragments that
// went and, under loss, the NACK_FRAGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

struct FragmentCase {
    const char *name;
    bool oursPublishes;
    bool reliable;
    const char *blob;  // the sample's blob size
    const char *count; // samples written
    bool lossy;        // the publisher drops a tenth of its user-data datagrams
    // The highest fragment-set base a NACK_FRAG must reach at least (0:
    // none needed); past 257 the reader asked beyond its first 256
    // fragments.
    long nackFragBaseAtLeast;
};

// Cyclone DDS cuts samples into fragments of 1344 octets: 14784 octets
// (blob 14748) is 11 whole ones, 14788 a twelfth of 4. Ours are as large
// as a UDP datagram allows: 65392 octets (blob 65363) is one more than
// fits one, sent as a single DATA_FRAG of two. 500,036 octets from Cyclone
// DDS are 373 fragments, past one NACK_FRAG's 256; 1,000,028 of ours 16.
// The best-effort writers pause 20 ms between samples, so that no socket
// buffer overflows.
const FragmentCase kCases[] = {
    {"cyc-11-fragments", false, true, "14748", "20", false, 0},
    {"cyc-12-fragments", false, true, "14752", "20", false, 0},
    {"cyc-best-effort", false, false, "14752", "20", false, 0},
    {"cyc-lossy-373-fragments", false, true, "500000", "10", true, 258},
    {"ours-one-byte-over", true, true, "65363", "12", false, 0},
    {"ours-best-effort", true, false, "130790", "12", false, 0},
    {"ours-lossy-16-fragments", true, true, "1000000", "10", true, 1},
};

class FragmentsLive : public testing::TestWithParam<FragmentCase> {};

TEST_P(FragmentsLive, SamplesArriveWholeAndTheWireIsClean) {
    const FragmentCase fc = GetParam();
    if (!haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([fc] {
        const Network n = Network::Unicast;
        LiveCase c(caseName(fc.name, n));
        const char *qos = fc.reliable ? "-r" : "-b";
        const std::vector<std::string> pubArgs{"pub", qos,     "-n", fc.count,
                                               "-s",  fc.blob, "-m", "1",
                                               "-t",  "25",    "-p", fc.reliable ? "0" : "20"};
        std::vector<std::string> shim;
        if (fc.lossy) {
            shim = {std::string("LD_PRELOAD=") + LOSSY_NET_LIBRARY, "LOSSY_DROP=0.1",
                    "LOSSY_SCOPE=user", "LOSSY_SEED=7",
                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
        }
        Process *sub = nullptr;
        if (fc.oursPublishes) {
            sub = &c.start("cyclonedds_peer",
                           {cycloneddsPeerProgram(), "sub", qos, "-n", fc.count, "-t", "30"},
                           {cycloneEnv(n, c.name())});
        } else {
            sub = &c.startPavoPeer(
                "pavo-sub",
                concat({"sub", qos, "-n", fc.count, "-q", "-t", "30", "-i", "1"}, pavoNetwork(n)));
        }
        ASSERT_TRUE(sub->waitForLine(kLocalPrefix, 5));
        Process *pub = nullptr;
        if (fc.oursPublishes) {
            std::vector<std::string> args = concat(pubArgs, pavoNetwork(n));
            args.insert(args.end(), {"-i", "2"});
            pub = &c.start("pavo-pub", concat({pavoPeerProgram()}, args), shim);
        } else {
            shim.push_back(cycloneEnv(n, c.name()));
            pub = &c.start("cyclonedds_peer", concat({cycloneddsPeerProgram()}, pubArgs), shim);
        }
        EXPECT_EQ(pub->wait(30), 0);
        EXPECT_EQ(sub->wait(10), 0);
        const std::string summary = sub->matchedLine("^sub: received ");
        EXPECT_NE(summary.find("received " + std::string(fc.count) + " samples"), std::string::npos)
            << summary;
        EXPECT_NE(summary.find("bad 0"), std::string::npos) << summary;
        if (c.capture().path().empty()) {
            return; // no tshark
        }
        c.capture().stop();
        const std::string &cap = c.capture().path();
        const auto broken = tsharkFields(
            cap,
            "(_ws.malformed || rtps.fragment.error || rtps.fragment.overlap.conflicts || "
            "rtps.fragment.multiple_tails || rtps.fragment.too_long_fragment || "
            "rtps.sm.octetsToNextHeader.error) && !(frame contains \"PAVOPING\")",
            {"frame.number"});
        EXPECT_TRUE(broken.empty())
            << broken.size() << " broken frames, the first " << broken[0][0] << ", in " << cap;
        const auto frags = tsharkFields(cap, "rtps.data_frag.number",
                                        {"rtps.data_frag.size", "rtps.data_frag.sample_size"});
        EXPECT_FALSE(frags.empty()) << "no DATA_FRAG in " << cap;
        if (fc.nackFragBaseAtLeast > 0) {
            long highestBase = 0;
            for (const auto &row :
                 tsharkFields(cap, "rtps.sm.id == 0x12", {"rtps.fragment_number.base32"})) {
                std::stringstream bases(row[0]);
                for (std::string b; std::getline(bases, b, ',');) {
                    highestBase = std::max(highestBase, std::stol(b));
                }
            }
            EXPECT_GE(highestBase, fc.nackFragBaseAtLeast) << "NACK_FRAGs in " << cap;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, FragmentsLive, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FragmentCase> &i) {
                             std::string name = i.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
