// A writer that serializes every sample in two encapsulations (CDR and CDR2),
// with samples in fragments: each encapsulation has a buffer pool of its own,
// and every buffer must go back to the pool it came from, or the writer runs
// out of buffers after a few samples. Our reader and a Cyclone DDS reader get
// every sample intact.
#include <gtest/gtest.h>

#include <string>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

// More samples than the history keeps (its depth is 8 at this size), so buffers are
// taken again after returns.
constexpr const char *kCount = "60";

TEST(WriterEncapsulationsLive, EveryFragmentedSampleOfAWriterWithTwoEncapsulationsArrives) {
    if (!haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "cyclonedds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        const Network n = Network::Unicast;
        LiveCase c(caseName("writerEncapsulations", n));
        Process &cyclone = c.start("cyclonedds_peer",
                                   {cycloneddsPeerProgram(), "sub", "-r", "-n", kCount, "-t", "20"},
                                   {cycloneEnv(n, c.name())});
        Process &ours = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", "-r", "-n", kCount, "-t", "20", "-q", "-i", "1"}, pavoNetwork(n)));
        Process &pub = c.startPavoPeer(
            "pavo-pub",
            concat(
                {"pub", "-r", "-n", kCount, "-s",  "100000", "-k",  "2",  "--writer-encapsulations",
                 "1,7", "-m", "2",  "-w",   "300", "-l",     "300", "-t", "20",
                 "-i",  "2"},
                pavoNetwork(n)));
        EXPECT_EQ(pub.wait(30), 0)
            << "the writer did not write every sample and see it acknowledged";
        EXPECT_EQ(ours.wait(10), 0);
        EXPECT_EQ(cyclone.wait(10), 0);
        const std::string all =
            std::string("received ") + kCount + " samples (expected " + kCount + "), bad 0";
        EXPECT_NE(ours.output().find(all), std::string::npos);
        EXPECT_NE(cyclone.output().find(all), std::string::npos);
    });
}

} // namespace
