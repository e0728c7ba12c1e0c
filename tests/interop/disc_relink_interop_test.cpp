// Live matching after changes on loopback: our writer re-links a reader
// that left and came back and delivers to it again, follows a Fast DDS
// reader that moves out of its partition and back, refuses a reader whose
// QoS it cannot serve (and says why), matches or not a reader of another
// partition, type name or data representation as the rules say,
// re-announces its own QoS change to a
// reader that then lets it go, and loses a peer that was killed within that
// peer's lease. Each case runs in a network namespace of its
// own, unicast only; each is skipped when its peer program is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <sstream>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr Network kNet = Network::Unicast;

// The received count of a subscriber's closing line (-1 without one) and
// whether it saw nothing bad or out of order.
struct Summary {
    long received = -1;
    bool clean = false;
};

Summary summaryOf(const Process &sub) {
    const std::regex line("^sub: received (\\d+) samples \\(expected \\d+\\), bad (\\d+), "
                          "out of order (\\d+), ");
    std::istringstream lines(sub.output());
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch m;
        if (std::regex_search(text, m, line)) {
            return {std::stol(m[1].str()), m[2].str() == "0" && m[3].str() == "0"};
        }
    }
    return {};
}

bool haveFastDds() {
    return haveProgram(fastddsPeerProgram(), "fastdds_peer") &&
           haveProgram(pavoPeerProgram(), "pavo_peer");
}

// Our reliable writer publishing for a while, its matched count printed at
// every change.
std::vector<std::string> watchingPublisher(const char *count, const char *timeout,
                                           const char *index) {
    return concat({"pub", "-r", "-n", count, "-p", "40", "-m", "1", "-w", "200", "-t", timeout,
                   "-i", index, "--watch"},
                  pavoNetwork(kNet));
}

namespace rejoin {

// A reader that takes 10 samples and goes, twice: after the first one's
// departure our writer counts no match, then it matches the second and
// delivers it its 10 samples intact.
struct Reader {
    const char *name;
    bool fastdds;
};

class ReaderRejoins : public testing::TestWithParam<Reader> {};

TEST_P(ReaderRejoins, WriterRelinksAndDeliversAgain) {
    const Reader r = GetParam();
    if (r.fastdds ? !haveFastDds() : !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([r] {
        LiveCase c(caseName((std::string("relink-rejoin-") + r.name).c_str(), kNet));
        auto startReader = [&c, &r](const char *label) -> Process & {
            if (r.fastdds) {
                return c.start(label, concat({fastddsPeerProgram(), "sub", "-r", "-n", "10", "-t",
                                              "8", "-l", "0", "-q"},
                                             fastddsNetwork(kNet)));
            }
            return c.startPavoPeer(
                label, concat({"sub", "-r", "-n", "10", "-t", "8", "-l", "0", "-q", "-i", "1"},
                              pavoNetwork(kNet)));
        };
        Process &first = startReader("reader-1");
        ASSERT_TRUE(first.waitForLine(kLocalPrefix, 5));
        Process &pub = c.startPavoPeer("pavo-pub", watchingPublisher("400", "20", "2"));
        expectLineWithin(pub, "^matched 1$", pub.started(), 0, 4);
        ASSERT_EQ(first.wait(8), 0);
        EXPECT_EQ(summaryOf(first).received, 10);
        expectLineWithin(pub, "^matches 0$", *first.ended(), 0, 3);
        Process &second = startReader("reader-2");
        expectLineWithin(pub, "^matches 1$", second.started(), 0, 5);
        ASSERT_EQ(second.wait(8), 0);
        const Summary s = summaryOf(second);
        EXPECT_EQ(s.received, 10);
        EXPECT_TRUE(s.clean) << second.output();
        // Stopped long before its 400 samples: status 1, where a hang or a
        // crash would give -1.
        pub.signal(SIGTERM);
        EXPECT_EQ(pub.wait(5), 1) << pub.output();
    });
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderRejoins,
                         testing::Values(Reader{"fastdds", true}, Reader{"pavo", false}),
                         [](const testing::TestParamInfo<Reader> &i) {
                             return std::string(i.param.name);
                         });

// The other way: a Fast DDS writer writes 10 samples and goes, and a second
// one does the same; our reader re-links and takes all 20 intact. (Each
// writer counts from 0, so the order per key restarts and is not judged.)
TEST(WriterRejoins, ReaderRelinksAndTakesAgain) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("relink-rejoin-writer", kNet));
        Process &sub = c.startPavoPeer(
            "pavo-sub", concat({"sub", "-r", "-n", "20", "-t", "12", "-l", "0", "-q", "-i", "5"},
                               pavoNetwork(kNet)));
        ASSERT_TRUE(sub.waitForLine(kLocalPrefix, 5));
        for (const char *label : {"writer-1", "writer-2"}) {
            Process &pub = c.start(label, concat({fastddsPeerProgram(), "pub", "-r", "-n", "10",
                                                  "-m", "1", "-w", "200", "-l", "0", "-t", "5"},
                                                 fastddsNetwork(kNet)));
            ASSERT_EQ(pub.wait(8), 0) << label << " had its samples not acknowledged";
        }
        EXPECT_EQ(sub.wait(8), 0);
        std::smatch m;
        const std::string out = sub.output();
        ASSERT_TRUE(std::regex_search(out, m,
                                      std::regex("sub: received (\\d+) samples "
                                                 "\\(expected \\d+\\), bad (\\d+)")));
        EXPECT_EQ(m[1].str(), "20");
        EXPECT_EQ(m[2].str(), "0");
    });
}

// Our reader's walk over its matched writers names the Fast DDS writer it
// takes from: a handle under that participant's prefix, once.
TEST(MatchedWriters, NameThePeersWriter) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("relink-matched-writers", kNet));
        Process &sub = c.startPavoPeer("pavo-sub", concat({"sub", "-r", "-n", "10", "-t", "8", "-l",
                                                           "0", "-q", "-i", "5", "--writers"},
                                                          pavoNetwork(kNet)));
        ASSERT_TRUE(sub.waitForLine(kLocalPrefix, 5));
        Process &pub = c.start("fastdds_peer", concat({fastddsPeerProgram(), "pub", "-r", "-n",
                                                       "10", "-m", "1", "-l", "0", "-t", "5"},
                                                      fastddsNetwork(kNet)));
        const std::string prefix = localPrefix(pub);
        ASSERT_FALSE(prefix.empty());
        EXPECT_EQ(sub.wait(8), 0);
        const std::string out = sub.output();
        const std::regex handle("matched writer ([0-9a-f]{32})");
        std::vector<std::string> handles;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), handle);
             it != std::sregex_iterator(); ++it) {
            handles.push_back((*it)[1].str());
        }
        ASSERT_EQ(handles.size(), 1u) << out;
        EXPECT_EQ(handles[0].substr(0, 24), prefix) << out;
        EXPECT_EQ(pub.wait(5), 0) << pub.output();
    });
}

// A transient-local reader joining late: the Fast DDS writer wrote its 5
// samples before we came; once matched, our reader's wait for historical
// data ends with 1 and it takes those 5.
TEST(LateReader, GetsTheHistoricalSamples) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("relink-late-reader", kNet));
        Process &pub =
            c.start("fastdds_peer", concat({fastddsPeerProgram(), "pub", "-r", "--durable", "-n",
                                            "5", "-m", "0", "-w", "0", "-l", "5000", "-t", "10"},
                                           fastddsNetwork(kNet)));
        ASSERT_TRUE(pub.waitForLine("^pub: wrote 5 samples$", 5)) << pub.output();
        Process &sub = c.startPavoPeer("pavo-sub", concat({"sub", "-r", "--durable", "-n", "5",
                                                           "-t", "6", "-l", "0", "-i", "5"},
                                                          pavoNetwork(kNet)));
        EXPECT_EQ(sub.wait(8), 0);
        EXPECT_TRUE(sub.waitForLine("^historical 1$", 0)) << sub.output();
        EXPECT_EQ(summaryOf(sub).received, 5) << sub.output();
        pub.signal(SIGTERM);
        EXPECT_EQ(pub.wait(10), 0) << pub.output();
    });
}

} // namespace rejoin

namespace partition {

// The Fast DDS reader moves its subscriber into another partition and
// back, twice: our writer's match goes at each move out and comes back at
// each move home, and samples reach the reader again afterwards.
TEST(PeerPartitionChange, WriterUnmatchesAndMatchesAgain) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("relink-partition", kNet));
        Process &sub = c.start("fastdds_peer", concat({fastddsPeerProgram(), "sub", "-r", "-F",
                                                       "1500", "-t", "9", "-l", "0", "-q"},
                                                      fastddsNetwork(kNet)));
        ASSERT_TRUE(sub.waitForLine(kLocalPrefix, 5));
        // With the library's remote-entity log on: its MATCH and UNMATCH lines.
        Process &pub =
            c.start("pavo-pub",
                    concat(concat({pavoPeerProgram()}, watchingPublisher("300", "20", "5")),
                           {"--match-log"}),
                    {"PAVO_PEER_LOG=0x10"});
        expectLineWithin(pub, "^matched 1$", pub.started(), 0, 4);
        // Each move is seen by our writer within 2 s; the changes alternate.
        const auto out = sub.waitForLine("^partition elsewhere$", 6);
        ASSERT_TRUE(out.has_value()) << "the reader never moved";
        expectLineWithin(pub, "^matches 0$", *out, 0, 2);
        const auto home = sub.waitForLine("^partition default$", 4);
        ASSERT_TRUE(home.has_value());
        expectLineWithin(pub, "^matches 1$", *home, 0, 2);
        // Every later move too: the changes alternate 0, 1, ... as the
        // reader moved (and a last 0 may follow as it leaves).
        EXPECT_EQ(sub.wait(12), 0) << sub.output();
        auto groups = [](const std::string &output, const char *pattern) {
            const std::regex re(pattern);
            std::istringstream lines(output);
            std::string line;
            std::string out;
            while (std::getline(lines, line)) {
                std::smatch m;
                if (std::regex_search(line, m, re)) {
                    out += m[1].str();
                }
            }
            return out;
        };
        const std::string moves = groups(sub.output(), "^partition (e|d)");
        const std::string counts = groups(pub.output(), "^matches (\\d)$");
        std::string expected;
        for (const char m : moves) {
            expected += m == 'e' ? '0' : '1';
        }
        EXPECT_GE(moves.size(), 2u);
        EXPECT_EQ(counts.substr(0, expected.size()), expected) << pub.output();
        // One UNMATCH of the peer's reader per move out, and its MATCH again
        // per move home after the first match.
        const std::string unmatch = "UNMATCH \\| Remote keyed user datareader .* has become "
                                    "incompatible with local keyed user datawriter";
        const std::string rematch = "[^N]MATCH \\| Remote keyed user datareader .* matched with";
        const auto lines = [&pub](const std::string &pattern) {
            const std::regex re(pattern);
            std::istringstream in(pub.output());
            std::string line;
            size_t n = 0;
            while (std::getline(in, line)) {
                n += std::regex_search(line, re) ? 1 : 0;
            }
            return n;
        };
        const size_t outs = static_cast<size_t>(std::count(moves.begin(), moves.end(), 'e'));
        EXPECT_EQ(lines(unmatch), outs) << pub.output();
        EXPECT_EQ(lines(rematch), 1 + moves.size() - outs) << pub.output();
        // The publication matched status counts every match again: the
        // total grows at each move home, the peak stays at the one reader;
        // each look consumed the changes since the one before.
        const std::string homes = std::to_string(1 + moves.size() - outs);
        EXPECT_TRUE(pub.waitForLine("^match total=" + homes + " current=1 peak=1 changes=1/1$", 0))
            << pub.output();
        EXPECT_FALSE(pub.waitForLine("^match .* peak=([2-9]|[1-9][0-9])( |$)", 0)) << pub.output();
        EXPECT_EQ(sub.output().find("refused"), std::string::npos) << sub.output();
        const Summary s = summaryOf(sub);
        EXPECT_GT(s.received, 0);
        EXPECT_TRUE(s.clean) << sub.output();
        // The stop may come before or after the last write: either status.
        pub.signal(SIGTERM);
        (void)pub.wait(5);
    });
}

} // namespace partition

namespace incompatible {

// A reader of the peer that our writer cannot serve: never matched on
// either side, and our writer counts the refusal with the policy the peer
// names for it (Fast DDS prints its own; ddsperf does not).
struct Row {
    const char *name;
    bool fastdds;
    std::vector<std::string> peer; // the reader's arguments past its mode
    std::vector<std::string> ours; // our writer's reliability
    int policy;                    // 11 reliability, 2 durability
};

class IncompatibleReader : public testing::TestWithParam<Row> {};

TEST_P(IncompatibleReader, IsRefusedAndReported) {
    const Row row = GetParam();
    if (row.fastdds ? !haveFastDds()
                    : !(haveProgram(ddsperfProgram(), "ddsperf") &&
                        haveProgram(pavoPeerProgram(), "pavo_peer"))) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName((std::string("relink-incompatible-") + row.name).c_str(), kNet));
        Process *reader = nullptr;
        std::vector<std::string> ours =
            concat(concat({"pub"}, row.ours), {"-n", "5", "-m", "1", "-t", "4", "-i", "5"});
        if (row.fastdds) {
            reader = &c.start("fastdds_peer",
                              concat(concat({fastddsPeerProgram(), "sub", "-t", "5"}, row.peer),
                                     fastddsNetwork(kNet)));
            ASSERT_TRUE(reader->waitForLine(kLocalPrefix, 5));
        } else {
            reader = &c.start("ddsperf", concat({ddsperfProgram(), "-D5", "sub"}, row.peer),
                              {cycloneEnv(kNet, c.name())});
            ours = concat(ours, {"--type", "keyedseq", "-T", "DDSPerfRDataKS"});
        }
        Process &pub = c.startPavoPeer("pavo-pub", concat(ours, pavoNetwork(kNet)), !row.fastdds);
        EXPECT_EQ(pub.wait(9), 1);
        const std::string policy = std::to_string(row.policy);
        EXPECT_TRUE(pub.waitForLine("^incompatible [1-9]\\d* policy " + policy + "$", 0))
            << pub.output();
        EXPECT_TRUE(pub.waitForLine("^unmatched$", 0));
        EXPECT_FALSE(pub.waitForLine("^matched ", 0));
        if (row.fastdds) {
            EXPECT_TRUE(reader->waitForLine("^incompatible " + policy + "$", 2))
                << reader->output();
            EXPECT_FALSE(reader->waitForLine("^matched ", 0)) << reader->output();
        }
        // Either reader ends by itself: Fast DDS's with 0 (it has no count
        // to reach).
        if (row.fastdds) {
            EXPECT_EQ(reader->wait(5), 0) << reader->output();
        } else {
            expectDdsperfEnd(*reader, 5);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IncompatibleReader,
    testing::Values(Row{"fastdds_reliable", true, {"-r"}, {"-b"}, 11},
                    Row{"fastdds_durable", true, {"-r", "--durable"}, {"-r"}, 2},
                    Row{"ddsperf_reliable", false, {}, {"-b"}, 11}),
    [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

} // namespace incompatible

namespace differs {

// "7f:00:00:01:...", as tshark's filters name a GUID prefix.
std::string colonSeparated(const std::string &prefix) {
    std::string out;
    for (size_t i = 0; i < prefix.size(); i += 2) {
        out += (i == 0 ? "" : ":") + prefix.substr(i, 2);
    }
    return out;
}

// A peer's reader that differs from our writer in its partition, its type
// name or its data representation. The peer's subscription announcement
// shows the difference on the wire; then the pair matches and the samples
// flow, or neither side matches though our participant acknowledged that
// announcement (so it had it). A partition or type name difference is no
// incompatibility for us (nothing counted); an XCDR2-only reader is, with
// data representation policy 32. The peers count in their own way:
// Cyclone DDS counts a partition difference as incompatible (its policy
// 10) and names the data representation 25; Fast DDS counts neither
// partition nor type name. (Fast DDS 2.9 announces no data representation
// for its readers, so that row is Cyclone's.)
struct Row {
    const char *name;
    bool fastdds;                    // else Cyclone DDS's cyclonedds_peer
    std::vector<std::string> reader; // the peer reader's arguments past "sub"
    std::vector<std::string> ours;   // our writer's own
    const char *wire;                // in the decoded subscription announcement
    bool matches;
    int policy;     // our writer's incompatible policy (0: none counted)
    int peerPolicy; // the peer reader's (0: none counted)
};

// The lines of a submessage's writer id when it is the subscription
// writer's, as tshark decodes them.
constexpr const char *kSubscriptionWriter =
    "writerEntityId: ENTITYID_BUILTIN_SUBSCRIPTIONS_WRITER[^\n]*\n"
    "(?:\\s+writerEntity(?:Key|Kind)[^\n]*\n)*";

// The highest first missing number our participant's subscription reader
// acknowledged of the peer's subscription writer: the announcements it had.
long acknowledgedSubscriptions(const std::string &capture, const std::string &ours) {
    const std::string decoded =
        tsharkVerbose(capture,
                      "rtps.guidPrefix.src == " + colonSeparated(ours) +
                          " && rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x000004c2",
                      true);
    // An ACKNACK's reader state follows the writer's id (a HEARTBEAT's
    // numbers do not).
    const std::regex base(std::string(kSubscriptionWriter) +
                          "\\s+readerSNState\n\\s+bitmapBase: (\\d+)");
    long highest = -1;
    for (auto it = std::sregex_iterator(decoded.begin(), decoded.end(), base);
         it != std::sregex_iterator(); ++it) {
        highest = std::max(highest, std::stol((*it)[1].str()));
    }
    return highest;
}

class PeerReaderDiffers : public testing::TestWithParam<Row> {};

TEST_P(PeerReaderDiffers, MatchesAsTheRulesSay) {
    const Row row = GetParam();
    if (row.fastdds ? !haveFastDds()
                    : !(haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") &&
                        haveProgram(pavoPeerProgram(), "pavo_peer"))) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName((std::string("relink-differs-") + row.name).c_str(), kNet));
        const std::vector<std::string> reader = concat({"sub", "-t", "6"}, row.reader);
        Process &sub =
            row.fastdds
                ? c.start("fastdds_peer", concat(concat({fastddsPeerProgram()}, reader),
                                                 concat({"-l", "0", "-q"}, fastddsNetwork(kNet))))
                : c.start("cyclonedds_peer", concat({cycloneddsPeerProgram()}, reader),
                          {cycloneEnv(kNet, c.name())});
        const std::string peerPrefix = localPrefix(sub);
        ASSERT_FALSE(peerPrefix.empty());
        Process &pub = c.startPavoPeer(
            "pavo-pub",
            concat(concat({"pub", "-r", "-n", "5", "-m", "1", "-t", "4", "-i", "5"}, row.ours),
                   pavoNetwork(kNet)));
        const std::string ourPrefix = localPrefix(pub);
        EXPECT_EQ(pub.wait(9), row.matches ? 0 : 1);
        EXPECT_EQ(sub.wait(8), 0);
        if (row.matches) {
            EXPECT_TRUE(pub.waitForLine("^pub: wrote 5 samples$", 0)) << pub.output();
            EXPECT_TRUE(sub.waitForLine("^sub: received 5 samples \\(expected 5\\), bad 0", 0))
                << sub.output();
        } else {
            EXPECT_FALSE(pub.waitForLine("^matched ", 0)) << pub.output();
            EXPECT_FALSE(sub.waitForLine("^matched [1-9]", 0)) << sub.output();
            EXPECT_TRUE(sub.waitForLine("^sub: received 0 samples", 0)) << sub.output();
        }
        const auto refused = [](int policy) {
            return "^incompatible (\\d+ policy )?" + std::to_string(policy) + "$";
        };
        if (row.policy != 0) {
            EXPECT_TRUE(pub.waitForLine(refused(row.policy), 0)) << pub.output();
        } else {
            EXPECT_FALSE(pub.waitForLine("^incompatible ", 0)) << pub.output();
        }
        if (row.peerPolicy != 0) {
            EXPECT_TRUE(sub.waitForLine(refused(row.peerPolicy), 0)) << sub.output();
        } else {
            EXPECT_FALSE(sub.waitForLine("^incompatible ", 0)) << sub.output();
        }
        c.capture().stop();
        if (!c.capture().running()) {
            return;
        }
        const std::string announcement =
            "rtps.guidPrefix.src == " + colonSeparated(peerPrefix) +
            " && rtps.sm.wrEntityId == 0x000004c2 && rtps.param.topicName == \"Square\"";
        const std::string decoded = tsharkVerbose(c.capture().path(), announcement);
        EXPECT_TRUE(std::regex_search(decoded, std::regex(row.wire)))
            << "no /" << row.wire << "/ in\n"
            << decoded;
        // Fast DDS's reader sends no type information: the type names decide.
        if (row.fastdds) {
            EXPECT_EQ(decoded.find("PID_TYPE_INFORMATION"), std::string::npos) << decoded;
        }
        // The announcement's number: its DATA's, the first of the
        // subscription writer's in the frame (an ACKNACK or HEARTBEAT beside
        // it has numbers of its own).
        std::smatch number;
        ASSERT_TRUE(std::regex_search(
            decoded, number,
            std::regex(std::string(kSubscriptionWriter) + "\\s+writerSeqNumber: (\\d+)")))
            << "no subscription of the peer's on the wire\n"
            << decoded;
        const long announced = std::stol(number[1].str());
        // Unmatched, and not for want of the announcement: ours has it.
        if (!row.matches) {
            EXPECT_GT(acknowledgedSubscriptions(c.capture().path(), ourPrefix), announced)
                << "our participant never acknowledged the peer's subscription " << announced;
        }
    });
}

const char *const kPartition = "PID_PARTITION[\\s\\S]*?name\\[0\\]: elsewhere\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, PeerReaderDiffers,
    testing::Values(
        Row{"fastdds_partition", true, {"--partition", "elsewhere"}, {}, kPartition, false, 0, 0},
        Row{"fastdds_same_partition",
            true,
            {"--partition", "elsewhere", "-n", "5"},
            {"--partition", "elsewhere"},
            kPartition,
            true,
            0,
            0},
        Row{"fastdds_type_name",
            true,
            {"--type", "other::Sample"},
            {},
            "PID_TYPE_NAME[\\s\\S]*?typeName: other::Sample\n",
            false,
            0,
            0},
        Row{"cyclone_partition", false, {"--partition", "elsewhere"}, {}, kPartition, false, 0, 10},
        Row{"cyclone_xcdr2",
            false,
            {"--xcdr2"},
            {},
            "PID_DATA_REPRESENTATION[\\s\\S]*?Data Representation Sequence\\[1\\]\\s*"
            "\\[0\\]: XCDR2_DATA_REPRESENTATION",
            false,
            32,
            25}),
    [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

} // namespace differs

namespace ownchange {

// Our writer offers a 1 s deadline to a Fast DDS reader asking for 2 s,
// then changes it to 5 s: the re-announcement reaches the reader, which
// drops the match naming the deadline policy (4), and our writer drops it
// as well; nothing reaches the reader after that.
TEST(OwnQosChange, PeerSeesItAndUnmatches) {
    if (!haveFastDds()) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("relink-own-change", kNet));
        Process &sub = c.start("fastdds_peer", concat({fastddsPeerProgram(), "sub", "-r", "-q",
                                                       "--deadline", "2000", "-t", "6", "-l", "0"},
                                                      fastddsNetwork(kNet)));
        ASSERT_TRUE(sub.waitForLine(kLocalPrefix, 5));
        Process &pub =
            c.startPavoPeer("pavo-pub", concat(watchingPublisher("150", "10", "5"),
                                               {"--deadline", "1000", "--redeadline", "5000"}));
        expectLineWithin(pub, "^matched 1$", pub.started(), 0, 4);
        expectLineWithin(sub, "^matched 1$", pub.started(), 0, 4);
        const auto changed = pub.waitForLine("^deadline 5000 (set|refused)$", 3);
        ASSERT_TRUE(changed.has_value());
        ASSERT_EQ(pub.matchedLine("^deadline 5000 (set|refused)$"), "deadline 5000 set");
        expectLineWithin(sub, "^incompatible 4$", *changed, 0, 2);
        expectLineWithin(sub, "^unmatched$", *changed, 0, 2);
        expectLineWithin(pub, "^matches 0$", *changed, 0, 2);
        EXPECT_EQ(sub.wait(8), 0) << sub.output();
        // Samples came before the change only (25 a second, for about 1 s).
        const Summary s = summaryOf(sub);
        EXPECT_GT(s.received, 0);
        EXPECT_LT(s.received, 100);
        EXPECT_TRUE(s.clean) << sub.output();
        // The stop may come before or after the last write: either status.
        pub.signal(SIGTERM);
        (void)pub.wait(5);
    });
}

} // namespace ownchange

namespace killed {

// A reader whose process is killed says nothing: our writer loses the match
// once the peer's 2 s lease has run out (announced every 0.4 s), not
// before, and within the lease, the check period and a margin.
TEST(KilledReader, IsUnmatchedWithinItsLease) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("relink-killed", kNet));
        Process &sub = c.startPavoPeer(
            "pavo-sub", concat({"sub", "-r", "-t", "20", "-q", "-L", "2", "-A", "400", "-i", "1"},
                               pavoNetwork(kNet)));
        ASSERT_TRUE(sub.waitForLine(kLocalPrefix, 5));
        Process &pub = c.startPavoPeer("pavo-pub", watchingPublisher("300", "20", "2"));
        expectLineWithin(pub, "^matched 1$", pub.started(), 0, 4);
        pause(0.5);
        sub.signal(SIGKILL);
        (void)sub.wait(2); // killed on purpose: it has no exit status
        ASSERT_TRUE(sub.ended().has_value());
        expectLineWithin(pub, "^matches 0$", *sub.ended(), 1.0, 4.5);
        // Stopped long before its 300 samples: status 1.
        pub.signal(SIGTERM);
        EXPECT_EQ(pub.wait(5), 1) << pub.output();
    });
}

} // namespace killed

} // namespace
