// An instance's lifecycle between our endpoints and the Cyclone DDS and Fast
// DDS peers, both ways: the writer writes keys 0 and 1 in turn (seq % 2),
// disposes key 1 after each of its writes up to the sixth sample, writes
// each key once more and unregisters both without disposing them. Every
// data sample must carry the disposed generation it was written in (key 1:
// seq 1, 3, 5, 7 in generations 0, 1, 2, 3; key 0 always 0) and no
// no-writers generation; our reader must also show each dispose and each
// unregister as a sample without data that names its instance, and a dispose
// so when it was still the instance's last change at the take.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

enum class Peer { Pavo, Cyclone, Fastdds };

struct LifecycleRow {
    const char *name;
    Peer writer;
    Peer reader;
};

const char *kLifecycle[] = {"-n",
                            "6",
                            "-k",
                            "2",
                            "--dispose-every",
                            "2",
                            "--rewrite-after-dispose",
                            "--unregister-at-end",
                            "--autodispose",
                            "0"};

std::string programOf(Peer p) {
    return p == Peer::Pavo      ? pavoPeerProgram()
           : p == Peer::Cyclone ? cycloneddsPeerProgram()
                                : fastddsPeerProgram();
}

class LifecycleLive : public ::testing::TestWithParam<LifecycleRow> {};

TEST_P(LifecycleLive, GenerationsAndNotAliveSamplesCrossBothWays) {
    const LifecycleRow row = GetParam();
    if (!haveProgram(programOf(row.writer), "writer peer") ||
        !haveProgram(programOf(row.reader), "reader peer")) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        const Network n = Network::Unicast;
        LiveCase c(caseName(row.name, n));
        const auto launch = [&](Peer p, const char *name,
                                std::vector<std::string> args) -> Process & {
            switch (p) {
            case Peer::Pavo:
                return c.startPavoPeer(name, concat(args, pavoNetwork(n)));
            case Peer::Cyclone:
                args.insert(args.begin(), cycloneddsPeerProgram());
                return c.start(name, args, {cycloneEnv(n, c.name())});
            case Peer::Fastdds:
                break;
            }
            args.insert(args.begin(), fastddsPeerProgram());
            return c.start(name, concat(args, fastddsNetwork(n)));
        };
        Process &sub = launch(row.reader, "sub", {"sub", "-r", "-t", "20", "--states"});
        ASSERT_FALSE(localPrefix(sub).empty());
        std::vector<std::string> pubArgs = {"pub", "-r", "-w", "300", "-l", "300"};
        pubArgs.insert(pubArgs.end(), std::begin(kLifecycle), std::end(kLifecycle));
        Process &pub = launch(row.writer, "pub", pubArgs);
        ASSERT_EQ(pub.wait(20), 0) << "the writer did not write, dispose and get acknowledged";
        pause(0.5);
        sub.signal(SIGTERM);
        EXPECT_EQ(sub.wait(5), 0) << sub.output();

        const std::regex stateLine("^state id=(-|\\d+) valid=([01]) seq=(-|\\d+) "
                                   "view=(new|not_new) inst=(\\w+) dgen=(\\d+) nwgen=(\\d+)$");
        std::map<int, int> generationOfSeq;
        std::map<int, int> disposes;  // key: samples without data reporting disposed
        std::map<int, int> noWriters; // key: samples without data reporting no writers
        int nonZeroNoWriters = 0;
        std::istringstream lines(sub.output());
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, stateLine)) {
                continue;
            }
            if (std::stoi(m[7]) != 0) {
                ++nonZeroNoWriters;
            }
            if (m[2] == "1") {
                generationOfSeq[std::stoi(m[3])] = std::stoi(m[6]);
            } else if (m[1] != "-") {
                const int key = std::stoi(m[1]);
                ++(m[5] == "disposed" ? disposes : noWriters)[key];
            }
        }
        const std::map<int, int> expected = {{0, 0}, {1, 0}, {2, 0}, {3, 1},
                                             {4, 0}, {5, 2}, {6, 0}, {7, 3}};
        EXPECT_EQ(generationOfSeq, expected) << sub.output();
        EXPECT_EQ(nonZeroNoWriters, 0);
        if (row.reader == Peer::Pavo) {
            // A dispose's sample without data goes when the next write
            // makes the instance alive again before a take saw it: only key
            // 1 shows one, at most once a dispose.
            EXPECT_LE(disposes.size(), 1u) << sub.output();
            EXPECT_LE(disposes[1], 3) << sub.output();
            EXPECT_EQ(noWriters, (std::map<int, int>{{0, 1}, {1, 1}})) << sub.output();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Peers, LifecycleLive,
                         ::testing::Values(LifecycleRow{"cyclone2pavo", Peer::Cyclone, Peer::Pavo},
                                           LifecycleRow{"fastdds2pavo", Peer::Fastdds, Peer::Pavo},
                                           LifecycleRow{"pavo2cyclone", Peer::Pavo, Peer::Cyclone},
                                           LifecycleRow{"pavo2fastdds", Peer::Pavo, Peer::Fastdds}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
