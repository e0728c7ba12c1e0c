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

// One exchange between the two programs. The type string does three jobs: it names the case, is
// handed to the Cyclone peer as an argument, and opens our --xtlive argument, so both programs
// have to know it under the same spelling.
struct Cell {
    const char *type;
    // Picks the role of both programs at once: when ours writes, the peer is started as "sub",
    // otherwise as "pub".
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

// The peer's version is fixed by which program is run, not by an argument. Anything but 1 selects
// the second program, so a third version would need its own branch here.
std::string peerProgram(int version) {
    return version == 1 ? CYCLONEDDS_XT_PEER_PROGRAM_V1 : CYCLONEDDS_XT_PEER_PROGRAM_V2;
}

class ExtensibleLive : public ::testing::TestWithParam<Cell> {};

// The reader is started before the writer in both directions. A run passes on two grounds: the
// exit status of both programs and the reader's own closing line, which must count six samples and
// none bad.
TEST_P(ExtensibleLive, EveryValueArrivesAcrossVersions) {
    const Cell cell = GetParam();
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    // The cell is captured by value, so the body does not depend on a local of the test. An ASSERT
    // inside leaves just this lambda.
    runInChildNamespace([cell] {
        const Network n = Network::Unicast;
        LiveCase c(caseName((std::string("xt-") + cell.type).c_str(), n));
        const std::string ours = std::string(cell.type) + ":" + std::to_string(cell.ourVersion);
        // The keyed type runs with -k 3, the others with -k 1. The same string goes to both
        // programs so that they agree on it.
        const std::string keys = std::string(cell.type) == "mut" ? "3" : "1";
        // One argument list serves both roles, the first word apart. --from carries our version:
        // the "app" row gives "sub app ... --from 1", run by the version 2 program.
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
            // Both processes are held by reference while a second one is started, so the case
            // object must keep them at stable addresses until the last check.
            Process &sub = c.start("cyclonedds_xt_peer", argv, {cycloneEnv(n, c.name())});
            Process &pub = c.startPavoPeer(
                "pavo-pub", concat({"pub", "-r", "-n", "6", "-k", keys, "-m", "1", "-w", "300",
                                    "-l", "300", "-t", "10", "--qos", "rep=x2", "--xtlive", ours},
                                   pavoNetwork(n)));
            // EXPECT rather than ASSERT, so a failing writer does not hide what the reader has to
            // report. The wait of 15 is longer than the -t 10 given to the program, which leaves
            // it room to end by itself.
            EXPECT_EQ(pub.wait(15), 0);
            EXPECT_EQ(sub.wait(10), 0) << "samples missing or with other values";
            // The reader has been waited for by now, so its output is searched with a wait of 0.
            // The peer's line ends right after the bad count; ours goes on after a comma, hence
            // the different pattern in the other branch.
            EXPECT_TRUE(sub.waitForLine("^sub: received 6 samples \\(expected 6\\), bad 0$", 0));
        } else {
            // A reader's argument has a third field, the version the writer uses: the "mut" row
            // gives "mut:1:2", while a writer passes two fields, as in "app:1".
            const std::string reads = ours + ":" + std::to_string(cell.peerVersion);
            Process &sub =
                c.startPavoPeer("pavo-sub", concat({"sub", "-r", "-n", "6", "-k", keys, "-t", "10",
                                                    "--qos", "rep=x2", "--xtlive", reads},
                                                   pavoNetwork(n)));
            // Our reader must have reported its prefix before the peer's writer is launched.
            // Without one the exchange cannot succeed, so the body stops here.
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
                             // Gives names such as "appOursWrites". Googletest wants them unique
                             // within the suite, so a second row with the same type and direction
                             // but other versions would need the versions in its name too.
                             return std::string(info.param.type) +
                                    (info.param.oursWrites ? "OursWrites" : "OursReads");
                         });

// Data representations that differ, with a Cyclone DDS endpoint of XCDR2
// alone (the package takes no XCDR for these types): our writer of {XCDR2,
// XCDR} matches its reader and every sample goes across in XCDR2; our
// writer or reader of XCDR alone is refused by both sides, each counting the
// refusal in its incompatible-QoS status. Domain 75.
struct RepresentationCell {
    // Ends up in the case name and, unchanged, in the test name, so it must be unique and made of
    // letters, digits and underscores.
    const char *name;
    bool oursWrites;
    // Appended to "rep=" for our --qos argument; "x2x1" lists two representations in order of
    // preference.
    const char *ours;
    bool matches;
};

// XCDR alone appears in both roles, because the refusal has to be noticed whichever side is the
// writer.
constexpr RepresentationCell kRepresentationCells[] = {
    {"Xcdr2FirstWriter", true, "x2x1", true},
    {"Xcdr1Writer", true, "x1", false},
    {"Xcdr1Reader", false, "x1", false},
};

class RepresentationLive : public ::testing::TestWithParam<RepresentationCell> {};

// Writer and reader are of different versions in all rows: the writer has version 1 and the reader
// version 2, whichever program plays which role.
TEST_P(RepresentationLive, MatchesExactlyWhenTheWritersFirstIsTheReaders) {
    const RepresentationCell cell = GetParam();
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([cell] {
        const Network n = Network::Multicast;
        LiveCase c(caseName((std::string("xt-rep-") + cell.name).c_str(), n));
        // Refused pairs run with a -t of 4 instead of 10. The waits further down, 25 and 15,
        // exceed both values.
        const std::string timeout = cell.matches ? "10" : "4";
        // The domain must be given twice, here for the peer and as -d 75 for ours. If the two
        // differed, the endpoints would not discover each other and no refusal could be counted.
        const std::string env = cycloneEnv(n, c.name(), 0, 75);
        // The arguments without a role; "pub" or "sub" is put in front when the process is
        // started. "app:2:1" is our reader of version 2 told that the writer has version 1.
        const std::vector<std::string> ours = concat(
            {"-r", "-n", "6", "-k", "1", "-t", timeout, "-d", "75", "--qos",
             std::string("rep=") + cell.ours, "--xtlive", cell.oursWrites ? "app:1" : "app:2:1"},
            pavoNetwork(n));
        // Pointers, since the branches fill them in opposite start orders and the checks after the
        // branches need both.
        Process *reader = nullptr;
        Process *writer = nullptr;
        if (cell.oursWrites) {
            reader = &c.start("cyclonedds_xt_peer",
                              {peerProgram(2), "sub", "app", "-n", "6", "-t", timeout, "-x", "2",
                               "--from", "1", "-w", "300"},
                              {env});
            writer = &c.startPavoPeer("pavo-pub",
                                      concat({"pub", "-m", "1", "-w", "300", "-l", "300"}, ours));
        } else {
            reader = &c.startPavoPeer("pavo-sub", concat({"sub"}, ours));
            ASSERT_FALSE(localPrefix(*reader).empty());
            writer = &c.start(
                "cyclonedds_xt_peer",
                {peerProgram(1), "pub", "app", "-n", "6", "-t", timeout, "-x", "2", "-w", "300"},
                {env});
        }
        // Both processes are waited for before anything is judged, so the line searches below look
        // at finished output.
        const int writerEnd = writer->wait(25);
        const int readerEnd = reader->wait(15);
        if (cell.matches) {
            EXPECT_EQ(writerEnd, 0);
            EXPECT_EQ(readerEnd, 0) << "samples missing or with other values";
            EXPECT_TRUE(reader->waitForLine("^sub: received 6 samples \\(expected 6\\), bad 0", 0));
            return;
        }
        EXPECT_EQ(writerEnd, 1);
        EXPECT_EQ(readerEnd, 1);
        // Turns the roles back into programs: in the "Xcdr1Reader" row mine is the reader and
        // theirs the writer.
        Process &mine = cell.oursWrites ? *writer : *reader;
        Process &theirs = cell.oursWrites ? *reader : *writer;
        // The count must be exactly one on both sides. Our policy number is pinned, while the
        // peer's may be any number.
        EXPECT_TRUE(mine.waitForLine("^incompatible 1 policy 32$", 0)) << "not counted as ours";
        EXPECT_TRUE(theirs.waitForLine("^incompatible 1 policy [0-9]+$", 0))
            << "not counted by the peer";
        // Exit status 1 alone would not rule out a sample that slipped through, so the reader's
        // output must hold no "recv" line either.
        EXPECT_FALSE(reader->waitForLine("^recv ", 0)) << "a refused writer's sample was read";
    });
}

INSTANTIATE_TEST_SUITE_P(Cyclone, RepresentationLive, ::testing::ValuesIn(kRepresentationCells),
                         [](const ::testing::TestParamInfo<RepresentationCell> &info) {
                             return std::string(info.param.name);
                         });

// "7f:00:00:01:...", as tshark's filters name a GUID prefix.
std::string colonPrefix(const std::string &prefix) {
    // Two digits are taken at a time and a colon goes before each pair but the first: "7f000001"
    // becomes "7f:00:00:01". An empty prefix stays empty.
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
    // Two rounds share one case and one capture: first our writer with their reader, then our
    // reader with their writer. The same version 1 is used on both sides, so no evolution is
    // involved here.
    runInChildNamespace([fastdds] {
        const Network n = Network::Multicast;
        LiveCase c(caseName("xt-fastdds", n));
        Process &sub = c.start("fastdds_xt_peer", {fastdds, "sub", "1", "-n", "6", "-t", "20"});
        Process &pub = c.startPavoPeer("pavo-pub",
                                       concat({"pub", "-r", "-n", "6", "-k", "1", "-m", "1", "-w",
                                               "300", "-l", "300", "-t", "15", "--xtlive", "app:1"},
                                              pavoNetwork(n)));
        // Kept for the capture filter at the end, as is the reader's prefix of the second round.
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
        // The capture is ended before tshark opens its file, so the file is no longer being
        // written while it is decoded.
        c.capture().stop();
        if (!c.capture().running()) {
            return;
        }
        // In RTPS discovery a writer is announced by the built-in publications writer (0x000003c2)
        // and a reader by the subscriptions writer (0x000004c2), so each prefix is paired with its
        // own announcer. Both pairs must have the same type for the braced list to be deduced.
        for (const auto &[prefix, announcer] :
             {std::pair{writer, "0x000003c2"}, std::pair{reader, "0x000004c2"}}) {
            // The topic name narrows the filter to the announcement of the endpoint under test,
            // leaving out other endpoints of the same participant.
            const std::string decoded =
                tsharkVerbose(c.capture().path(), "rtps.guidPrefix.src == " + colonPrefix(prefix) +
                                                      " && rtps.sm.wrEntityId == " + announcer +
                                                      " && rtps.param.topicName == \"XtApp\"");
            // The search is for tshark's own wording, so a tshark that labels these parameters
            // differently fails here; the decoded text is printed to show it.
            EXPECT_NE(decoded.find("PID_TYPE_OBJECT (0x0072)"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("PID_TYPECODE (0x8004)"), std::string::npos) << decoded;
        }
    });
}

} // namespace
