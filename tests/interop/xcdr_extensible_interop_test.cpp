// Extensible types run by our interpreter from their TypeCodes (pavo_peer
// --xtlive), exchanged through discovery with Cyclone DDS readers and writers
// of the other version of the type, in XCDR2: every member the reader has
// must hold the writer's value, or its default where the writer's version
// lacks it. The byte-level corpus checks one serializer against another; here
// type names, representations and evolution meet a live peer.
#include <gtest/gtest.h>

#include <string>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

struct Cell {
    const char *type;
    bool oursWrites;
    int ourVersion;
    int peerVersion;
};

// Appendable grown at the end, mutable with members added, removed and
// reordered (keyed), and a sequence of grown appendable structs inside one.
constexpr Cell kCells[] = {
    {"app", true, 1, 2},
    {"mut", false, 1, 2},
    {"bag", true, 2, 1},
};

std::string peerProgram(int version) {
    return version == 1 ? CYCLONEDDS_XT_PEER_PROGRAM_V1 : CYCLONEDDS_XT_PEER_PROGRAM_V2;
}

class ExtensibleLive : public ::testing::TestWithParam<Cell> {};

TEST_P(ExtensibleLive, EveryValueArrivesAcrossVersions) {
    const Cell cell = GetParam();
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([cell] {
        const Network n = Network::Unicast;
        LiveCase c(caseName((std::string("xt-") + cell.type).c_str(), n));
        const std::string ours = std::string(cell.type) + ":" + std::to_string(cell.ourVersion);
        const std::string keys = std::string(cell.type) == "mut" ? "3" : "1";
        const std::vector<std::string> peerArgs = {cell.oursWrites ? "sub" : "pub",
                                                   cell.type,
                                                   "-n",
                                                   "6",
                                                   "-k",
                                                   keys,
                                                   "-t",
                                                   "10",
                                                   "-x",
                                                   "2",
                                                   "--from",
                                                   std::to_string(cell.ourVersion),
                                                   "-w",
                                                   "300"};
        std::vector<std::string> argv = {peerProgram(cell.peerVersion)};
        argv.insert(argv.end(), peerArgs.begin(), peerArgs.end());
        if (cell.oursWrites) {
            Process &sub = c.start("cyclonedds_xt_peer", argv, {cycloneEnv(n, c.name())});
            Process &pub = c.startPavoPeer(
                "pavo-pub", concat({"pub", "-r", "-n", "6", "-k", keys, "-m", "1", "-w", "300",
                                    "-l", "300", "-t", "10", "--qos", "rep=x2", "--xtlive", ours},
                                   pavoNetwork(n)));
            EXPECT_EQ(pub.wait(15), 0);
            EXPECT_EQ(sub.wait(10), 0) << "samples missing or with other values";
            EXPECT_TRUE(sub.waitForLine("^sub: received 6 samples \\(expected 6\\), bad 0$", 0));
        } else {
            const std::string reads = ours + ":" + std::to_string(cell.peerVersion);
            Process &sub =
                c.startPavoPeer("pavo-sub", concat({"sub", "-r", "-n", "6", "-k", keys, "-t", "10",
                                                    "--qos", "rep=x2", "--xtlive", reads},
                                                   pavoNetwork(n)));
            ASSERT_FALSE(localPrefix(sub).empty());
            Process &pub = c.start("cyclonedds_xt_peer", argv, {cycloneEnv(n, c.name())});
            EXPECT_EQ(pub.wait(15), 0);
            EXPECT_EQ(sub.wait(10), 0) << "samples missing or with other values";
            EXPECT_TRUE(sub.waitForLine("^sub: received 6 samples \\(expected 6\\), bad 0,", 0));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cyclone, ExtensibleLive, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<Cell> &info) {
                             return std::string(info.param.type) +
                                    (info.param.oursWrites ? "OursWrites" : "OursReads");
                         });

// "7f:00:00:01:...", as tshark's filters name a GUID prefix.
std::string colonPrefix(const std::string &prefix) {
    std::string out;
    for (size_t i = 0; i < prefix.size(); i += 2) {
        out += (i == 0 ? "" : ":") + prefix.substr(i, 2);
    }
    return out;
}

// Our endpoints of a type with a TypeCode announce it (0x8004) and its
// TypeObject (0x0072); Fast DDS, which reads neither, matches our writer and
// our reader by type name and every value goes across, both ways.
TEST(ExtensibleLiveFastdds, OurTypedEndpointsMatchBothWays) {
    const std::string fastdds = fastddsXtPeerProgram();
    if (!haveProgram(pavoPeerProgram(), "pavo_peer") || !haveProgram(fastdds, "fastdds_xt_peer")) {
        GTEST_SKIP() << "pavo_peer or fastdds_xt_peer is missing";
    }
    runInChildNamespace([fastdds] {
        const Network n = Network::Multicast;
        LiveCase c(caseName("xt-fastdds", n));
        Process &sub = c.start("fastdds_xt_peer", {fastdds, "sub", "1", "-n", "6", "-t", "20"});
        Process &pub = c.startPavoPeer("pavo-pub",
                                       concat({"pub", "-r", "-n", "6", "-k", "1", "-m", "1", "-w",
                                               "300", "-l", "300", "-t", "15", "--xtlive", "app:1"},
                                              pavoNetwork(n)));
        const std::string writer = localPrefix(pub);
        EXPECT_EQ(pub.wait(20), 0);
        EXPECT_EQ(sub.wait(10), 0) << "samples missing or with other values";
        EXPECT_TRUE(sub.waitForLine("^sub: received 6 samples \\(expected 6\\), bad 0$", 0));
        Process &ours = c.startPavoPeer(
            "pavo-sub", concat({"sub", "-r", "-n", "6", "-k", "1", "-t", "20", "--xtlive", "app:1"},
                               pavoNetwork(n)));
        const std::string reader = localPrefix(ours);
        ASSERT_FALSE(reader.empty());
        Process &theirs = c.start("fastdds_xt_peer", {fastdds, "pub", "1", "-n", "6", "-t", "20"});
        EXPECT_EQ(theirs.wait(25), 0);
        EXPECT_EQ(ours.wait(10), 0) << "samples missing or with other values";
        EXPECT_TRUE(ours.waitForLine("^sub: received 6 samples \\(expected 6\\), bad 0,", 0));
        c.capture().stop();
        if (!c.capture().running()) {
            return;
        }
        for (const auto &[prefix, announcer] :
             {std::pair{writer, "0x000003c2"}, std::pair{reader, "0x000004c2"}}) {
            const std::string decoded =
                tsharkVerbose(c.capture().path(), "rtps.guidPrefix.src == " + colonPrefix(prefix) +
                                                      " && rtps.sm.wrEntityId == " + announcer +
                                                      " && rtps.param.topicName == \"XtApp\"");
            EXPECT_NE(decoded.find("PID_TYPE_OBJECT (0x0072)"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("PID_TYPECODE (0x8004)"), std::string::npos) << decoded;
        }
    });
}

} // namespace
