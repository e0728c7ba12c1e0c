// What a transient-local writer's history gives a reader that joins late,
// when instances were disposed and unregistered before it came: the writer
// writes 15 samples over keys 0, 1 and 2 (seq % 3), disposes key 0 and
// unregisters key 1 (without disposing it), and then the reader joins. Each
// dispose and unregister is kept in the writer's history as a change of its
// instance and counts against a keep-last depth as a sample does; lifespan
// takes data samples only. The writer replays both to the late reader (the
// capture shows a DATA with the disposed and one with the unregistered
// status). A reader that never saw an instance alive takes its dispose in
// without a sample and without a state (a dispose of an instance that is
// not alive is absorbed), and an unregister of a writer it never had there
// changes nothing: only the instances whose data samples were still kept
// show their dispose and their writer's unregister. Each case runs two
// participants on loopback in a network namespace of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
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

enum class Peer { Pavo, Cyclone, Fastdds };

std::string programOf(Peer p) {
    return p == Peer::Pavo      ? pavoPeerProgram()
           : p == Peer::Cyclone ? cycloneddsPeerProgram()
                                : fastddsPeerProgram();
}

// What a reader printed with --states: the data samples by seq, the
// samples without data of each key with the instance state they carried,
// and the instance state each key showed last.
struct Replay {
    std::multiset<int> seqs;
    std::map<int, std::vector<std::string>> notAlive;
    std::map<int, std::string> lastState;
};

Replay replayOf(const std::string &output) {
    static const std::regex stateLine("^state id=(-|\\d+) valid=([01]) seq=(-|\\d+) "
                                      "view=(new|not_new) inst=(\\w+) dgen=(\\d+) nwgen=(\\d+)$");
    Replay r;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, stateLine)) {
            continue;
        }
        if (m[2] == "1") {
            const int seq = std::stoi(m[3]);
            r.seqs.insert(seq);
            r.lastState[seq % 3] = m[5];
        } else if (m[1] != "-") {
            const int key = std::stoi(m[1]);
            r.notAlive[key].push_back(m[5]);
            r.lastState[key] = m[5];
        }
    }
    return r;
}

Process &launch(LiveCase &c, Peer p, const char *name, std::vector<std::string> args) {
    switch (p) {
    case Peer::Pavo:
        return c.startPavoPeer(name, concat(args, pavoNetwork(kNet)));
    case Peer::Cyclone:
        args.insert(args.begin(), cycloneddsPeerProgram());
        return c.start(name, args, {cycloneEnv(kNet, c.name())});
    case Peer::Fastdds:
        break;
    }
    args.insert(args.begin(), fastddsPeerProgram());
    return c.start(name, concat(args, fastddsNetwork(kNet)));
}

// The writer's options for its durability and history, per peer.
std::vector<std::string> durableWriter(Peer p, int depth) {
    std::vector<std::string> a;
    switch (p) {
    case Peer::Pavo:
        a = {"--durable", "--hold"};
        break;
    case Peer::Cyclone:
        a = {"--durability", "transient-local"};
        break;
    case Peer::Fastdds:
        a = {"--durable"};
        if (depth == 0) {
            a.push_back("--keep-all");
        }
        break;
    }
    if (depth > 0) {
        a.push_back("--keep-last");
        a.push_back(std::to_string(depth));
    }
    return a;
}

std::vector<std::string> durableReader(Peer p) {
    switch (p) {
    case Peer::Pavo:
        return {"--durable"};
    case Peer::Cyclone:
        return {"--durability", "transient-local"};
    case Peer::Fastdds:
        break;
    }
    return {"--durable", "--keep-all"};
}

// The writer: 15 samples over 3 keys, key 0 disposed, key 1 unregistered.
Process &startWriter(LiveCase &c, Peer p, int depth, int lifespanMs, const char *index,
                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"pub",
                                     "-r",
                                     "-n",
                                     "15",
                                     "-k",
                                     "3",
                                     "-m",
                                     "0",
                                     "-w",
                                     "0",
                                     "-t",
                                     "10",
                                     "--dispose-keys",
                                     "3",
                                     "--unregister-key",
                                     "1",
                                     "-T",
                                     "Replay"};
    args = concat(args, extra.empty() ? std::vector<std::string>{"-l", "6000"} : extra);
    if (p == Peer::Pavo) {
        args = concat(args, {"-i", index});
    }
    if (lifespanMs > 0) {
        args = concat(args, {"--lifespan", std::to_string(lifespanMs)});
    }
    return launch(c, p, "pub", concat(args, durableWriter(p, depth)));
}

Process &startLateReader(LiveCase &c, Peer p, const char *name, const char *index,
                         std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"sub", "-r", "-t", "3", "-T", "Replay", "--states"};
    if (p == Peer::Pavo) {
        args = concat(args, {"-i", index});
    }
    return launch(c, p, name, concat(concat(args, durableReader(p)), extra));
}

// The status infos of the user DATA our writer sent (the writer's entity
// id of pavo_peer's keyed writer), each once.
std::set<std::string> sentStatusInfos(LiveCase &c) {
    c.capture().stop();
    std::set<std::string> out;
    for (const auto &row :
         tsharkFields(c.capture().path(), "rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x80000002",
                      {"rtps.param.status_info"})) {
        std::stringstream cells(row.empty() ? std::string() : row[0]);
        for (std::string cell; std::getline(cells, cell, ',');) {
            if (!cell.empty()) {
                out.insert(cell);
            }
        }
    }
    return out;
}

std::multiset<int> seqsOf(std::initializer_list<int> s) {
    return std::multiset<int>(s);
}

struct ReplayRow {
    const char *name;
    int depth;      // 0: keep all
    int lifespanMs; // 0: infinite
    // The history in a database file: the writer's process ends once it
    // wrote, and a second one restores the history and serves the reader.
    bool database;
    std::multiset<int> seqs;
    // The samples without data of each key, by the instance state they show.
    std::map<int, std::vector<std::string>> notAlive;
};

class DurableReplay : public ::testing::TestWithParam<ReplayRow> {};

// Our writer to our late reader.
TEST_P(DurableReplay, LateReaderGetsWhatTheHistoryKept) {
    const ReplayRow row = GetParam();
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    if (row.database && !haveSqliteOdbcDriver()) {
        GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName(row.name, kNet));
        ScratchDirectory scratch("pavo-replay");
        ASSERT_FALSE(scratch.path.empty());
        const std::string file = scratch.path + "/history.db";
        if (row.database) {
            Process &first = startWriter(c, Peer::Pavo, row.depth, row.lifespanMs, "4",
                                         {"-l", "0", "--history-db", file});
            ASSERT_EQ(first.wait(15), 0) << first.output();
            ASSERT_TRUE(first.waitForLine("^pub: unregistered key 1$", 0)) << first.output();
            std::vector<std::string> again = {
                "pub", "-r",   "-n", "0",  "-k", "3",      "-m", "0", "-w",           "0",
                "-l",  "6000", "-t", "10", "-T", "Replay", "-i", "5", "--history-db", file};
            if (row.lifespanMs > 0) {
                again = concat(again, {"--lifespan", std::to_string(row.lifespanMs)});
            }
            Process &second = c.startPavoPeer(
                "pub-restored",
                concat(concat(again, durableWriter(Peer::Pavo, row.depth)), pavoNetwork(kNet)));
            ASSERT_TRUE(second.waitForLine("^pub: wrote 0 samples$", 8)) << second.output();
        } else {
            Process &pub = startWriter(c, Peer::Pavo, row.depth, row.lifespanMs, "5");
            ASSERT_TRUE(pub.waitForLine("^pub: unregistered key 1$", 5)) << pub.output();
        }
        pause(row.lifespanMs > 0 ? 0.8 : 0.2);
        Process &sub = startLateReader(c, Peer::Pavo, "sub", "6");
        // Expired samples leave the late reader with none: it says so.
        EXPECT_EQ(sub.wait(6), row.lifespanMs > 0 ? 1 : 0) << sub.output();
        const Replay got = replayOf(sub.output());
        EXPECT_EQ(got.seqs, row.seqs) << sub.output();
        EXPECT_EQ(got.notAlive, row.notAlive) << sub.output();
        if (c.capture().running()) {
            EXPECT_EQ(sentStatusInfos(c), (std::set<std::string>{"0x00000001", "0x00000002"}))
                << c.capture().path();
        }
    });
}

const std::vector<std::string> kDisposed = {"disposed"};
const std::vector<std::string> kNoWriters = {"no_writers"};

INSTANTIATE_TEST_SUITE_P(Histories, DurableReplay,
                         ::testing::Values(
                             // Depth 1: keys 0 and 1 keep only their dispose and unregister.
                             ReplayRow{"depth1", 1, 0, false, seqsOf({14}), {}},
                             ReplayRow{"depth5",
                                       5,
                                       0,
                                       false,
                                       seqsOf({3, 6, 9, 12, 4, 7, 10, 13, 2, 5, 8, 11, 14}),
                                       {{0, kDisposed}, {1, kNoWriters}}},
                             ReplayRow{"keepall",
                                       0,
                                       0,
                                       false,
                                       seqsOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
                                       {{0, kDisposed}, {1, kNoWriters}}},
                             // Expired data samples are gone; the dispose and unregister stay.
                             ReplayRow{"lifespan", 5, 300, false, seqsOf({}), {}},
                             // The same history kept in a database file and restored by a
                             // second process.
                             ReplayRow{"database_depth1", 1, 0, true, seqsOf({14}), {}},
                             ReplayRow{"database_depth5",
                                       5,
                                       0,
                                       true,
                                       seqsOf({3, 6, 9, 12, 4, 7, 10, 13, 2, 5, 8, 11, 14}),
                                       {{0, kDisposed}, {1, kNoWriters}}},
                             ReplayRow{"database_keepall",
                                       0,
                                       0,
                                       true,
                                       seqsOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
                                       {{0, kDisposed}, {1, kNoWriters}}},
                             ReplayRow{"database_lifespan", 5, 300, true, seqsOf({}), {}}),
                         [](const auto &info) { return std::string(info.param.name); });

// A reader that leaves and comes back: our reader's endpoint lives twice in
// its participant; each life is a new reader to the writer, which replays
// its kept history to it again from the first kept sample, once.
TEST(DurableReplayRejoin, EachLifeOfTheReaderGetsTheKeptHistoryOnce) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("replay-rejoin", kNet));
        Process &pub = startWriter(c, Peer::Pavo, 5, 0, "5", {"-l", "9000"});
        ASSERT_TRUE(pub.waitForLine("^pub: unregistered key 1$", 5)) << pub.output();
        Process &sub = startLateReader(c, Peer::Pavo, "sub", "6", {"--endpoint-lives", "2"});
        ASSERT_TRUE(sub.waitForLine("^endpoint life 1 status", 10)) << sub.output();
        EXPECT_EQ(sub.wait(5), 0) << sub.output();
        // The output of each life, split at its "endpoint life" line.
        std::vector<std::string> lives(1);
        std::istringstream lines(sub.output());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("endpoint life ", 0) == 0) {
                lives.emplace_back();
            } else {
                lives.back() += line + "\n";
            }
        }
        ASSERT_GE(lives.size(), 3u) << sub.output();
        const std::multiset<int> kept = seqsOf({3, 6, 9, 12, 4, 7, 10, 13, 2, 5, 8, 11, 14});
        for (int life = 0; life < 2; ++life) {
            const Replay r = replayOf(lives[life]);
            EXPECT_EQ(r.seqs, kept) << "life " << life << "\n" << lives[life];
            EXPECT_EQ(r.notAlive,
                      (std::map<int, std::vector<std::string>>{{0, kDisposed}, {1, kNoWriters}}))
                << "life " << life << "\n"
                << lives[life];
        }
    });
}

// A writer that goes and comes back as a new process (a new GUID) with a
// lower ownership strength: once the first one is gone, each instance of our
// exclusive-ownership reader has no writers (a sample without data says so)
// and the restarted writer owns it: its samples are all taken, the
// instances new and alive again.
TEST(DurableReplayRestart, ARestartedWriterTakesTheInstancesOver) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("replay-restart", kNet));
        Process &sub =
            c.startPavoPeer("sub", concat({"sub", "-r", "-t", "10", "-n", "12", "-T", "Restart",
                                           "--states", "--durable", "--qos", "own=excl", "-i", "6"},
                                          pavoNetwork(kNet)));
        const auto writer = [&](const char *name, const char *strength, const char *first,
                                const char *index) -> Process & {
            return c.startPavoPeer(
                name, concat({"pub",     "-r",        "-n",    "6",        "-k",
                              "3",       "-m",        "1",     "-w",       "300",
                              "-l",      "300",       "-t",    "8",        "-T",
                              "Restart", "--durable", "--qos", "own=excl", "--strength",
                              strength,  "--first",   first,   "-i",       index},
                             pavoNetwork(kNet)));
        };
        Process &before = writer("pub-before", "5", "0", "4");
        ASSERT_EQ(before.wait(10), 0) << before.output();
        pause(1.0);
        Process &after = writer("pub-after", "1", "6", "5");
        EXPECT_EQ(after.wait(10), 0) << after.output();
        EXPECT_EQ(sub.wait(5), 0) << sub.output();

        static const std::regex stateLine("^state id=(-|\\d+) valid=([01]) seq=(-|\\d+) "
                                          "view=(new|not_new) inst=(\\w+) dgen=(\\d+) "
                                          "nwgen=(\\d+)$");
        std::set<int> seqs;
        std::map<int, std::string> firstAfter; // key: the view of its first sample from the second
        std::map<int, int> noWriters;
        std::istringstream lines(sub.output());
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, stateLine)) {
                continue;
            }
            if (m[2] == "1") {
                const int seq = std::stoi(m[3]);
                seqs.insert(seq);
                if (seq >= 6 && !firstAfter.count(seq % 3)) {
                    firstAfter[seq % 3] = std::string(m[4]) + " " + std::string(m[5]);
                    EXPECT_EQ(noWriters[seq % 3], 1) << "seq " << seq << " came before its "
                                                     << "instance had no writers\n"
                                                     << sub.output();
                }
            } else if (m[1] != "-" && m[5] == "no_writers") {
                ++noWriters[std::stoi(m[1])];
            }
        }
        EXPECT_EQ(seqs, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})) << sub.output();
        EXPECT_EQ(noWriters, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}})) << sub.output();
        // The instance was purged once its no-writers sample was taken (the
        // no-writers instance delay is zero): it comes back new and alive.
        const std::string fresh = "new alive";
        EXPECT_EQ(firstAfter, (std::map<int, std::string>{{0, fresh}, {1, fresh}, {2, fresh}}))
            << sub.output();
    });
}

// Both ways with Cyclone DDS and Fast DDS: a keep-last 5 writer, key 0
// disposed and key 1 unregistered before the reader comes. Keys 0 and 2
// must arrive whole (their last five changes: four samples and the dispose
// of key 0, five samples of key 2), key 0 must end disposed and key 2
// alive. What a writer keeps of an unregistered instance for late joiners
// is its own choice (ours keeps it until its history pushes it out), so key
// 1 is checked only with our writer: its four samples, then no writers.
struct PeerRow {
    const char *name;
    Peer writer;
    Peer reader;
};

class DurableReplayPeers : public ::testing::TestWithParam<PeerRow> {};

TEST_P(DurableReplayPeers, DisposedAndUnregisteredInstancesReachALateReader) {
    const PeerRow row = GetParam();
    if (!haveProgram(programOf(row.writer), "writer peer") ||
        !haveProgram(programOf(row.reader), "reader peer")) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName(row.name, kNet));
        Process &pub = startWriter(c, row.writer, 5, 0, "5");
        ASSERT_TRUE(pub.waitForLine("^pub: unregistered key 1$", 5)) << pub.output();
        pause(0.3);
        Process &sub = startLateReader(c, row.reader, "sub", "6");
        EXPECT_EQ(sub.wait(6), 0) << sub.output();
        const Replay got = replayOf(sub.output());
        std::multiset<int> keys0and2;
        std::multiset<int> key1;
        for (int seq : got.seqs) {
            (seq % 3 == 1 ? key1 : keys0and2).insert(seq);
        }
        EXPECT_EQ(keys0and2, seqsOf({3, 6, 9, 12, 2, 5, 8, 11, 14})) << sub.output();
        const auto last = [&](int key) {
            return got.lastState.count(key) ? got.lastState.at(key) : std::string("-");
        };
        EXPECT_EQ(last(0), "disposed") << sub.output();
        EXPECT_EQ(last(2), "alive") << sub.output();
        if (row.reader == Peer::Pavo) {
            // Ours shows the dispose as a sample without data as well.
            EXPECT_EQ(got.notAlive.count(0) ? got.notAlive.at(0) : std::vector<std::string>{},
                      kDisposed)
                << sub.output();
        }
        if (row.writer == Peer::Pavo) {
            EXPECT_EQ(key1, seqsOf({4, 7, 10, 13})) << sub.output();
            EXPECT_EQ(last(1), "no_writers") << sub.output();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Peers, DurableReplayPeers,
    ::testing::Values(PeerRow{"replay-cyclone2pavo", Peer::Cyclone, Peer::Pavo},
                      PeerRow{"replay-fastdds2pavo", Peer::Fastdds, Peer::Pavo},
                      PeerRow{"replay-pavo2cyclone", Peer::Pavo, Peer::Cyclone},
                      PeerRow{"replay-pavo2fastdds", Peer::Pavo, Peer::Fastdds}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n) {
            ch = ch == '-' ? '_' : ch;
        }
        return n;
    });

// A reader that stays while a writer whose history is in a database file
// ends and a second process restores it: the restored writer (a new GUID)
// sends the six restored samples to the reader again, and the reader takes
// each sample once, the six from before and the three written after.
TEST(DurableReplayRestart, AReaderAcrossARestoredHistoryTakesEachSampleOnce) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer") || !haveSqliteOdbcDriver()) {
        GTEST_SKIP() << "pavo_peer or the SQLite ODBC driver is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("replay-restore-live", kNet));
        ScratchDirectory scratch("pavo-replay");
        ASSERT_FALSE(scratch.path.empty());
        const std::string file = scratch.path + "/history.db";
        Process &sub =
            c.startPavoPeer("sub", concat({"sub", "-r", "-t", "10", "-n", "9", "-T", "Restore",
                                           "--states", "--durable", "-i", "6"},
                                          pavoNetwork(kNet)));
        const auto writer = [&](const char *name, const char *count, const char *first,
                                const char *index) -> Process & {
            return c.startPavoPeer(
                name,
                concat({"pub",       "-r",           "-n", count,     "-k",  "3",  "-m", "1",
                        "-w",        "300",          "-l", "300",     "-t",  "8",  "-T", "Restore",
                        "--durable", "--history-db", file, "--first", first, "-i", index},
                       pavoNetwork(kNet)));
        };
        Process &before = writer("pub-before", "6", "0", "4");
        ASSERT_EQ(before.wait(10), 0) << before.output();
        pause(1.0);
        Process &after = writer("pub-after", "3", "6", "5");
        const std::string prefix = localPrefix(after);
        EXPECT_EQ(after.wait(10), 0) << after.output();
        EXPECT_EQ(sub.wait(5), 0) << sub.output();
        std::multiset<int> seqs;
        for (int seq : replayOf(sub.output()).seqs) {
            seqs.insert(seq);
        }
        EXPECT_EQ(seqs, seqsOf({0, 1, 2, 3, 4, 5, 6, 7, 8})) << sub.output();
        if (c.capture().running() && !prefix.empty()) {
            c.capture().stop();
            std::set<long> sent;
            for (const auto &row : tsharkFields(c.capture().path(),
                                                "rtps.sm.id == 0x15 && rtps.guidPrefix.src == " +
                                                    prefix + " && rtps.sm.wrEntityId == 0x80000002",
                                                {"rtps.sm.seqNumber"})) {
                std::stringstream cells(row.empty() ? std::string() : row[0]);
                for (std::string cell; std::getline(cells, cell, ',');) {
                    if (!cell.empty()) {
                        sent.insert(std::stol(cell));
                    }
                }
            }
            EXPECT_EQ(sent, (std::set<long>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << c.capture().path();
        }
    });
}

} // namespace
