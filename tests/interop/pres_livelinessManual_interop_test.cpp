// Live manual liveliness with Cyclone DDS and Fast DDS on loopback, each
// case in a network namespace of its own. A writer with manual-by-participant
// or manual-by-topic liveliness and a 1 s lease writes five samples and then
// keeps its writer without writing: the reader on the other side reports it
// alive and then not alive within the lease (plus the check period) of its
// last write. A Cyclone DDS participant that keeps asserting its liveliness
// keeps its manual-by-participant writer alive at our reader through its
// manual participant messages (tshark shows them), but not its
// manual-by-topic one. Exclusive ownership follows: the stronger writer that
// stops asserting hands each key to the weaker one, ours at Cyclone's reader
// and Cyclone's at ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr const char *kAlive = "^liveliness alive=1 not_alive=0$";
constexpr const char *kLost = "^liveliness alive=0 not_alive=1$";
constexpr const char *kWrote = "^pub: wrote 5 samples$";
const Network kNet = Network::Multicast;

enum class Peer { Cyclone, FastDds };

bool havePeer(Peer peer) {
    return haveProgram(pavoPeerProgram(), "pavo_peer") &&
           (peer == Peer::Cyclone ? haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer")
                                  : haveProgram(fastddsPeerProgram(), "fastdds_peer"));
}

struct LossRow {
    const char *name;
    Peer peer;
    bool oursWrites;
    const char *kind; // part or topic
};

// The writer's program: five samples 100 ms apart, then 3 s with its writer
// kept and nothing written.
Process &startWriter(LiveCase &c, const LossRow &row) {
    const std::string qos = std::string("live=") + row.kind + ",lease=1000";
    if (row.oursWrites) {
        // By participant through the liveliness channel, which the writes
        // assert; by topic through the writer's own data and heartbeats.
        std::vector<std::string> live =
            std::string(row.kind) == "part"
                ? std::vector<std::string>{"--liveliness", "manual:1000"}
                : std::vector<std::string>{"--qos", qos};
        return c.startPavoPeer("pavo-pub",
                               concat(concat({"pub", "-r", "--hold", "-n", "5", "-p", "100", "-w",
                                              "300", "-l", "3000", "-t", "8", "-i", "3"},
                                             live),
                                      pavoNetwork(kNet)));
    }
    const std::vector<std::string> common{"-r", "--qos", qos,  "-n",   "5",  "-p", "100",
                                          "-w", "300",   "-l", "3000", "-t", "8"};
    if (row.peer == Peer::Cyclone) {
        return c.start("cyclone-pub", concat({cycloneddsPeerProgram(), "pub"}, common),
                       {cycloneEnv(kNet, c.name())});
    }
    // Fast DDS's peer keeps its writer through the linger only when durable.
    return c.start("fastdds-pub", concat(concat({fastddsPeerProgram(), "pub", "--durable"}, common),
                                         fastddsNetwork(kNet)));
}

Process &startReader(LiveCase &c, const LossRow &row) {
    if (!row.oursWrites) {
        // Our reader asks for manual-by-participant with a 1 s lease, which
        // either kind offered matches.
        return c.startPavoPeer(
            "pavo-sub", concat({"sub", "-r", "--liveliness", "manual:1000", "-t", "7", "-i", "4"},
                               pavoNetwork(kNet)));
    }
    const std::string qos = std::string("live=") + row.kind + ",lease=1000";
    if (row.peer == Peer::Cyclone) {
        return c.start("cyclone-sub", {cycloneddsPeerProgram(), "sub", "--qos", qos, "-t", "7"},
                       {cycloneEnv(kNet, c.name())});
    }
    return c.start("fastdds-sub", concat({fastddsPeerProgram(), "sub", "--qos", qos, "-t", "7"},
                                         fastddsNetwork(kNet)));
}

class ManualLivelinessLoss : public testing::TestWithParam<LossRow> {};

// Alive while it writes, lost within the lease of its last write though its
// participant lives on (announcements, and automatic participant messages).
TEST_P(ManualLivelinessLoss, WriterThatStopsAssertingIsLostWithinItsLease) {
    const LossRow row = GetParam();
    if (!havePeer(row.peer)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName(row.name, kNet));
        Process &sub = startReader(c, row);
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub = startWriter(c, row);
        ASSERT_TRUE(sub.waitForLine(kAlive, 4)) << "the reader never saw the writer alive";
        const std::optional<Clock::time_point> wrote = pub.waitForLine(kWrote, 4);
        ASSERT_TRUE(wrote.has_value()) << "the writer did not write its samples";
        EXPECT_EQ(sub.output().find("not_alive=1"), std::string::npos)
            << "the reader lost the writer while it wrote";
        // The last write went out at most the acknowledgement wait before
        // the line; the lease is 1 s and the readers check every 250 ms or
        // so.
        expectLineWithin(sub, kLost, *wrote, 0, 2.0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ManualLivelinessLoss,
    testing::Values(LossRow{"mlive-ours-cy-part", Peer::Cyclone, true, "part"},
                    LossRow{"mlive-ours-cy-topic", Peer::Cyclone, true, "topic"},
                    LossRow{"mlive-cy-ours-part", Peer::Cyclone, false, "part"},
                    LossRow{"mlive-cy-ours-topic", Peer::Cyclone, false, "topic"},
                    LossRow{"mlive-ours-fd-part", Peer::FastDds, true, "part"},
                    LossRow{"mlive-fd-ours-topic", Peer::FastDds, false, "topic"}),
    [](const testing::TestParamInfo<LossRow> &i) {
        std::string name = std::string(i.param.oursWrites ? "Ours" : "Peer") +
                           (i.param.peer == Peer::Cyclone ? "CycloneDds" : "FastDds") +
                           (std::string(i.param.kind) == "part" ? "ByParticipant" : "ByTopic");
        return name;
    });

// Cyclone DDS's writer writes five samples and then its participant asserts
// its liveliness every 250 ms through the 3 s linger, with no data. Our
// reader keeps a manual-by-participant writer alive on those messages
// (kind 2, manual) and loses a manual-by-topic one within its lease.
class ParticipantAssertion : public testing::TestWithParam<const char *> {};

TEST_P(ParticipantAssertion, RefreshesOnlyManualByParticipantWriters) {
    const std::string kind = GetParam();
    if (!havePeer(Peer::Cyclone)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([kind] {
        LiveCase c(caseName(("mlive-assert-" + kind).c_str(), kNet));
        Process &sub = c.startPavoPeer(
            "pavo-sub", concat({"sub", "-r", "--liveliness", "manual:1000", "-t", "7", "-i", "4"},
                               pavoNetwork(kNet)));
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub = c.start("cyclone-pub",
                               {cycloneddsPeerProgram(), "pub", "-r", "--qos",
                                "live=" + kind + ",lease=1000", "-n", "5", "-p", "100", "-w", "300",
                                "-l", "3000", "--assert-participant", "250", "-t", "8"},
                               {cycloneEnv(kNet, c.name())});
        const std::string prefix = localPrefix(pub);
        ASSERT_FALSE(prefix.empty());
        ASSERT_TRUE(sub.waitForLine(kAlive, 4)) << "we never saw Cyclone's writer alive";
        const std::optional<Clock::time_point> wrote = pub.waitForLine(kWrote, 4);
        ASSERT_TRUE(wrote.has_value()) << "Cyclone's writer did not write its samples";
        if (kind == "topic") {
            expectLineWithin(sub, kLost, *wrote, 0, 2.0);
            return;
        }
        ASSERT_TRUE(pub.waitForLine("^pub: participant liveliness asserted$", 5))
            << "Cyclone's participant did not assert its liveliness";
        EXPECT_EQ(sub.output().find("not_alive=1"), std::string::npos)
            << "a manual-by-participant writer lost while its participant asserted";
        if (c.capture().running()) {
            c.capture().stop();
            const std::string messages = tsharkVerbose(
                c.capture().path(),
                "rtps.sm.wrEntityId == 0x000200c2 && rtps.guidPrefix.src == " + prefix, true);
            size_t manual = 0;
            for (size_t at = messages.find("MANUAL_LIVELINESS_UPDATE"); at != std::string::npos;
                 at = messages.find("MANUAL_LIVELINESS_UPDATE", at + 1)) {
                ++manual;
            }
            EXPECT_GE(manual, 5u) << "too few manual participant messages of " << prefix << " in "
                                  << c.capture().path();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Kinds, ParticipantAssertion, testing::Values("part", "topic"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param) == "part" ? "ByParticipant" : "ByTopic";
                         });

// The other way round: our writer writes five samples and then, through a
// 3 s linger, asserts its participant's or its own liveliness every 250 ms.
// Cyclone DDS's reader keeps it alive, except a manual-by-topic writer whose
// participant asserts: that one is lost within its lease. tshark shows the
// manual participant messages (kind 2) of a participant assertion and the
// HEARTBEATs with the liveliness flag of a writer assertion.
struct AssertRow {
    const char *name;
    const char *kind;   // part or topic
    const char *assert; // participant or writer
    bool staysAlive;
};

class OurAssertion : public testing::TestWithParam<AssertRow> {};

TEST_P(OurAssertion, KeepsTheWritersItCovers) {
    const AssertRow row = GetParam();
    if (!havePeer(Peer::Cyclone)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName(row.name, kNet));
        const std::string kind = row.kind;
        Process &sub = c.start(
            "cyclone-sub",
            {cycloneddsPeerProgram(), "sub", "--qos", "live=" + kind + ",lease=1000", "-t", "7"},
            {cycloneEnv(kNet, c.name())});
        ASSERT_FALSE(localPrefix(sub).empty());
        const std::vector<std::string> live =
            kind == "part" ? std::vector<std::string>{"--liveliness", "manual:1000"}
                           : std::vector<std::string>{"--qos", "live=topic,lease=1000"};
        Process &pub = c.startPavoPeer(
            "pavo-pub",
            concat(concat({"pub", "-r", "--hold", "--assert", std::string(row.assert) + ":250",
                           "-n", "5", "-p", "100", "-w", "300", "-l", "3000", "-t", "8", "-i", "3"},
                          live),
                   pavoNetwork(kNet)));
        const std::string prefix = localPrefix(pub);
        ASSERT_FALSE(prefix.empty());
        ASSERT_TRUE(sub.waitForLine(kAlive, 4)) << "Cyclone never saw our writer alive";
        const std::optional<Clock::time_point> wrote = pub.waitForLine(kWrote, 4);
        ASSERT_TRUE(wrote.has_value()) << "our writer did not write its samples";
        if (!row.staysAlive) {
            expectLineWithin(sub, kLost, *wrote, 0, 2.0);
            return;
        }
        ASSERT_TRUE(
            pub.waitForLine("^pub: " + std::string(row.assert) + " liveliness asserted$", 5))
            << "the assertions were refused";
        EXPECT_EQ(sub.output().find("not_alive=1"), std::string::npos)
            << "Cyclone lost our writer while it was asserted";
        if (!c.capture().running()) {
            return;
        }
        c.capture().stop();
        if (kind == "part") {
            const std::string messages = tsharkVerbose(
                c.capture().path(),
                "rtps.sm.wrEntityId == 0x000200c2 && rtps.guidPrefix.src == " + prefix, true);
            size_t manual = 0;
            for (size_t at = messages.find("MANUAL_LIVELINESS_UPDATE"); at != std::string::npos;
                 at = messages.find("MANUAL_LIVELINESS_UPDATE", at + 1)) {
                ++manual;
            }
            EXPECT_GE(manual, 6u) << "too few manual participant messages in "
                                  << c.capture().path();
        } else {
            const auto rows = tsharkFields(c.capture().path(),
                                           "rtps.guidPrefix.src == " + prefix +
                                               " && rtps.sm.wrEntityId == 0x80000002 && "
                                               "rtps.flag.liveliness == 1",
                                           {"frame.time_relative"});
            EXPECT_GE(rows.size(), 6u) << "too few liveliness HEARTBEATs in " << c.capture().path();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OurAssertion,
    testing::Values(AssertRow{"mlive-our-part-participant", "part", "participant", true},
                    AssertRow{"mlive-our-part-writer", "part", "writer", true},
                    AssertRow{"mlive-our-topic-writer", "topic", "writer", true},
                    AssertRow{"mlive-our-topic-participant", "topic", "participant", false}),
    [](const testing::TestParamInfo<AssertRow> &i) {
        return std::string(std::string(i.param.kind) == "part" ? "ByParticipant" : "ByTopic") +
               (std::string(i.param.assert) == "writer" ? "WriterAsserts" : "ParticipantAsserts");
    });

// A stop ends what our writer would still sit out (the asserting hold, or
// the linger after the writer is gone) promptly, with the status its run
// had, also when the stop came before that pause began: once the writer has
// written and been acknowledged (0), or in the middle of its writes (1).
struct StopRow {
    const char *name;
    std::vector<std::string> args;
    const char *stopAt;
    int status;
};

class OurWriterStop : public testing::TestWithParam<StopRow> {};

TEST_P(OurWriterStop, EndsTheLingerPromptly) {
    const StopRow row = GetParam();
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName(row.name, kNet));
        // The reader is there for the writer to match; the teardown ends it.
        c.startPavoPeer("pavo-sub",
                        concat({"sub", "-r", "-t", "10", "-i", "4", "--liveliness", "manual:1000"},
                               pavoNetwork(kNet)));
        Process &pub = c.startPavoPeer(
            "pavo-pub", concat(concat({"pub", "-r", "-m", "1", "-w", "300", "-l", "20000", "-t",
                                       "30", "-i", "3", "--liveliness", "manual:1000"},
                                      row.args),
                               pavoNetwork(kNet)));
        ASSERT_TRUE(pub.waitForLine(row.stopAt, 8)) << pub.output();
        pub.signal(SIGTERM);
        EXPECT_EQ(pub.wait(5), row.status) << pub.output();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OurWriterStop,
    testing::Values(StopRow{"stop-asserting-hold",
                            {"-n", "5", "-p", "50", "--hold", "--assert", "participant:250"},
                            kWrote,
                            0},
                    StopRow{"stop-linger", {"-n", "50", "-p", "100"}, "^matched 1$", 1}),
    [](const testing::TestParamInfo<StopRow> &i) {
        return std::string(i.param.status == 0 ? "AssertingHold" : "LingerAfterUnmatched");
    });

// Exclusive ownership over two keys: the writer of strength 10 writes six
// samples and then keeps its writer without writing (manual by topic, 1 s
// lease); the one of strength 5 writes 35 samples 100 ms apart. Per key,
// nothing of the weaker writer is delivered before the stronger one's last
// sample from its first, and the weaker one's later samples are, once the
// stronger one is lost.
struct HandoverRow {
    const char *name;
    bool oursWrite;
};

class OwnershipHandover : public testing::TestWithParam<HandoverRow> {};

TEST_P(OwnershipHandover, OwnerThatStopsAssertingHandsEachKeyOn) {
    const HandoverRow row = GetParam();
    if (!havePeer(Peer::Cyclone)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName(row.name, kNet));
        const std::vector<std::string> env{cycloneEnv(kNet, c.name())};
        const std::string qos = "own=excl,live=topic,lease=1000";
        const std::vector<std::string> strongArgs{"pub", "-r",  "--qos", qos,   "--strength", "10",
                                                  "-k",  "2",   "-n",    "6",   "-p",         "100",
                                                  "-w",  "300", "-l",    "3000"};
        const std::vector<std::string> weakArgs{"pub", "-r",  "--qos", qos,  "--strength", "5",
                                                "-k",  "2",   "-n",    "35", "-p",         "100",
                                                "-w",  "300", "-l",    "0"};
        Process *sub = nullptr;
        Process *strong = nullptr;
        if (row.oursWrite) {
            sub = &c.start(
                "cyclone-sub",
                {cycloneddsPeerProgram(), "sub", "--qos", qos, "--from", "-t", "6", "-m", "2"},
                env);
            ASSERT_FALSE(localPrefix(*sub).empty());
            strong = &c.startPavoPeer(
                "pavo-10",
                concat(concat(strongArgs, {"--hold", "-t", "8", "-i", "1"}), pavoNetwork(kNet)));
            c.startPavoPeer("pavo-5",
                            concat(concat(weakArgs, {"-t", "8", "-i", "2"}), pavoNetwork(kNet)));
        } else {
            sub = &c.startPavoPeer(
                "pavo-sub", concat({"sub", "-r", "--qos", qos, "--from", "-t", "6", "-i", "4"},
                                   pavoNetwork(kNet)));
            ASSERT_FALSE(localPrefix(*sub).empty());
            strong =
                &c.start("cyclone-10",
                         concat(concat({cycloneddsPeerProgram()}, strongArgs), {"-t", "8"}), env);
            c.start("cyclone-5", concat(concat({cycloneddsPeerProgram()}, weakArgs), {"-t", "8"}),
                    env);
        }
        const std::string strongPrefix = localPrefix(*strong);
        ASSERT_FALSE(strongPrefix.empty());
        EXPECT_EQ(sub->wait(7), 0) << sub->output();
        static const std::regex line(
            "^recv id=(\\d+) seq=(\\d+) .* ok from=([0-9a-f]{24})[0-9a-f]{8}$");
        std::map<int, std::vector<std::pair<bool, int>>> byKey; // strong?, seq
        int strongCount = 0;
        std::istringstream lines(sub->output());
        std::smatch m;
        for (std::string text; std::getline(lines, text);) {
            if (std::regex_match(text, m, line)) {
                const bool isStrong = m[3] == strongPrefix;
                byKey[std::stoi(m[1])].push_back({isStrong, std::stoi(m[2])});
                strongCount += isStrong ? 1 : 0;
            }
        }
        EXPECT_EQ(strongCount, 6) << "the stronger writer's samples were not all delivered";
        ASSERT_EQ(byKey.size(), 2u);
        for (const auto &[key, from] : byKey) {
            size_t first = from.size();
            size_t last = from.size();
            for (size_t i = 0; i < from.size(); ++i) {
                if (from[i].first) {
                    first = std::min(first, i);
                    last = i;
                }
            }
            ASSERT_LT(last, from.size()) << "key " << key << ": nothing of the stronger writer";
            // Before the stronger writer's first sample the key may have had
            // no owner, and the weaker one took it then.
            for (size_t i = first; i < last; ++i) {
                EXPECT_TRUE(from[i].first) << "key " << key << ": the weaker writer's seq "
                                           << from[i].second << " delivered while the stronger "
                                           << "one owned the key";
            }
            // 35 samples over 3.5 s, the stronger one lost about 1 s after
            // its last: some 9 a key of the weaker one's come after.
            EXPECT_GE(from.size() - last - 1, 4u)
                << "key " << key << ": the weaker writer did not take over";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnershipHandover,
                         testing::Values(HandoverRow{"mlive-own-cy", false},
                                         HandoverRow{"mlive-own-ours", true}),
                         [](const testing::TestParamInfo<HandoverRow> &i) {
                             return std::string(i.param.oursWrite ? "OursAtCycloneDds"
                                                                  : "CycloneDdsAtOurs");
                         });

} // namespace
