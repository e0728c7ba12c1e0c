// Live QoS behaviour once matched, against Cyclone DDS on loopback, each
// case in a network namespace of its own: a transient-local keep-last writer
// serves a late-joining reader only its last samples per key (both ways); a
// manual-by-topic writer that stops writing is reported not alive within
// its lease; and samples whose lifespan ran out before the reader took them
// are not delivered, while the same samples with a long lifespan are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr Network kNet = Network::Unicast;

bool haveCyclone() {
    return haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") &&
           haveProgram(pavoPeerProgram(), "pavo_peer");
}

// The sequence numbers of the intact samples a reader printed.
std::set<int> sequencesOf(const Process &p) {
    const std::vector<int> taken = intactSequences(p);
    return std::set<int>(taken.begin(), taken.end());
}

Process &startCyclone(LiveCase &c, const char *name, std::vector<std::string> args) {
    return c.start(name, concat({cycloneddsPeerProgram()}, args), {cycloneEnv(kNet, c.name())});
}

TEST(QosBehaviourCyclone, LateJoinerGetsTheLastSamplesOfEachKey) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("qos-latejoiner", kNet));
        // Ten samples over two keys, three kept per key: 4 to 9 remain.
        const std::vector<std::string> writer = {"-r",          "-n", "10",   "-k", "2",
                                                 "--keep-last", "3",  "-m",   "0",  "-w",
                                                 "0",           "-l", "4000", "-t", "8"};
        Process &theirs =
            startCyclone(c, "cyclone-pub",
                         concat({"pub", "-T", "LateR", "--durability", "transient-local"}, writer));
        Process &ours = c.startPavoPeer(
            "pavo-pub",
            concat(concat({"pub", "-T", "LateW", "--durable", "--hold", "-i", "5"}, writer),
                   pavoNetwork(kNet)));
        ASSERT_TRUE(theirs.waitForLine("^pub: wrote 10 samples$", 5)) << theirs.output();
        ASSERT_TRUE(ours.waitForLine("^pub: wrote 10 samples$", 5)) << ours.output();
        const std::vector<std::string> reader = {"-r", "-n", "6", "-t", "4"};
        Process &ourReader = c.startPavoPeer(
            "pavo-sub", concat(concat({"sub", "-T", "LateR", "--durable", "-i", "6"}, reader),
                               pavoNetwork(kNet)));
        Process &theirReader =
            startCyclone(c, "cyclone-sub",
                         concat({"sub", "-T", "LateW", "--durability", "transient-local"}, reader));
        EXPECT_EQ(ourReader.wait(6), 0) << ourReader.output();
        EXPECT_EQ(theirReader.wait(6), 0) << theirReader.output();
        const std::set<int> last = {4, 5, 6, 7, 8, 9};
        EXPECT_EQ(sequencesOf(ourReader), last) << ourReader.output();
        EXPECT_EQ(sequencesOf(theirReader), last) << theirReader.output();
    });
}

TEST(QosBehaviourCyclone, ManualByTopicWriterThatStopsIsNotAliveWithinItsLease) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("qos-manualtopic", kNet));
        Process &sub = c.startPavoPeer("pavo-sub", concat({"sub", "-r", "-t", "5", "--qos",
                                                           "live=topic,lease=1000", "-i", "5"},
                                                          pavoNetwork(kNet)));
        startCyclone(c, "cyclone-pub",
                     {"pub", "-r", "-n", "3", "-w", "0", "--qos", "live=topic,lease=500", "-l",
                      "3000", "-t", "6"});
        const auto last = sub.waitForLine("^recv id=0 seq=2 .* ok$", 4);
        ASSERT_TRUE(last.has_value()) << sub.output();
        EXPECT_TRUE(sub.waitForLine("^liveliness alive=1 not_alive=0$", 0)) << sub.output();
        // The writer's lease is 0.5 s; our liveliness events run on their own
        // period. It writes at once when matched, so the lease runs out only
        // after its last sample.
        expectLineWithin(sub, "^liveliness alive=0 not_alive=1$", *last, 0.3, 1.5);
    });
}

TEST(QosBehaviourCyclone, ExpiredSamplesAreNotDelivered) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("qos-lifespan", kNet));
        // Our readers take 1.2 s after they start: a 0.3 s lifespan is long over.
        auto reader = [&](const char *name, const char *topic, const char *index) -> Process & {
            return c.startPavoPeer(name, concat({"sub", "-r", "-n", "5", "-t", "3", "--take-after",
                                                 "1200", "-T", topic, "-i", index},
                                                pavoNetwork(kNet)));
        };
        Process &expired = reader("pavo-sub-short", "Short", "5");
        Process &kept = reader("pavo-sub-long", "Long", "6");
        for (const auto &[topic, lifespan] : {std::pair{"Short", "300"}, {"Long", "5000"}}) {
            startCyclone(c, topic,
                         {"pub", "-r", "-n", "5", "-T", topic, "--lifespan", lifespan, "-l", "2500",
                          "-t", "5"});
        }
        EXPECT_EQ(expired.wait(6), 1) << expired.output();
        EXPECT_EQ(kept.wait(6), 0) << kept.output();
        EXPECT_TRUE(expired.waitForLine("^sub: received 0 samples", 0)) << expired.output();
        EXPECT_EQ(sequencesOf(kept), (std::set<int>{0, 1, 2, 3, 4})) << kept.output();
    });
}

// A volatile reader joining our transient-local writer after it wrote starts
// at the writer's next sample: none of the ten held samples reach it, ours
// or Cyclone's (which matches). (The other way, Cyclone's transient-local
// writer answers our volatile reader's NACK with its kept sample: our reader
// asks for what the writer announces and leaves the volatile start to the
// writer, as our own writer does with its GAP.)
TEST(QosBehaviourCyclone, VolatileLateReaderGetsNoOldSample) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("qos-volatile-late", kNet));
        Process &ours = c.startPavoPeer(
            "pavo-pub", concat({"pub", "-T", "VolW", "--durable", "--hold", "-i", "5", "-r", "-n",
                                "10", "-m", "0", "-w", "0", "-l", "4000", "-t", "8"},
                               pavoNetwork(kNet)));
        ASSERT_TRUE(ours.waitForLine("^pub: wrote 10 samples$", 5)) << ours.output();
        Process &ourReader =
            c.startPavoPeer("pavo-sub", concat({"sub", "-r", "-T", "VolW", "-t", "2", "-i", "6"},
                                               pavoNetwork(kNet)));
        Process &theirReader =
            startCyclone(c, "cyclone-sub", {"sub", "-r", "-T", "VolW", "-t", "2"});
        EXPECT_EQ(ourReader.wait(5), 1) << ourReader.output();
        EXPECT_EQ(theirReader.wait(5), 0) << theirReader.output();
        EXPECT_TRUE(theirReader.waitForLine("^matched 1$", 0)) << theirReader.output();
        for (Process *p : {&ourReader, &theirReader}) {
            EXPECT_TRUE(p->waitForLine("^sub: received 0 samples", 0)) << p->output();
            EXPECT_TRUE(sequencesOf(*p).empty()) << p->output();
        }
    });
}

// Samples whose lifespan ran out are not part of the replay: a late
// transient-local reader gets nothing from our writer's expired history,
// and all of it when the lifespan is long.
TEST(QosBehaviourCyclone, LateJoinerGetsNoExpiredSample) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("qos-late-lifespan", kNet));
        std::vector<Process *> pubs;
        for (const auto &[topic, lifespan, index] :
             {std::tuple{"Short", "300", "5"}, {"Long", "20000", "6"}}) {
            pubs.push_back(&c.startPavoPeer(
                topic, concat({"pub",        "-r",     "-n",   "5",   "-m", "0",         "-w",
                               "0",          "-l",     "5000", "-t",  "8",  "--durable", "--hold",
                               "--lifespan", lifespan, "-T",   topic, "-i", index},
                              pavoNetwork(kNet))));
        }
        for (Process *p : pubs) {
            ASSERT_TRUE(p->waitForLine("^pub: wrote 5 samples$", 5)) << p->output();
        }
        usleep(800 * 1000);
        auto reader = [&](const char *name, const char *topic) -> Process & {
            return startCyclone(
                c, name, {"sub", "-r", "-T", topic, "--durability", "transient-local", "-t", "2"});
        };
        Process &expired = reader("cyclone-sub-short", "Short");
        Process &kept = reader("cyclone-sub-long", "Long");
        EXPECT_EQ(expired.wait(5), 0) << expired.output();
        EXPECT_EQ(kept.wait(5), 0) << kept.output();
        EXPECT_TRUE(expired.waitForLine("^matched 1$", 0)) << expired.output();
        EXPECT_TRUE(sequencesOf(expired).empty()) << expired.output();
        EXPECT_EQ(sequencesOf(kept), (std::set<int>{0, 1, 2, 3, 4})) << kept.output();
    });
}

// Our transient-local keep-last writer to a late Fast DDS transient-local
// reader: three kept per key of two, so 4 to 9 remain of ten.
TEST(QosBehaviourFastDds, LateJoinerGetsTheLastSamplesOfEachKey) {
    if (!haveProgram(fastddsPeerProgram(), "fastdds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("qos-latejoiner-fastdds", kNet));
        Process &ours = c.startPavoPeer(
            "pavo-pub", concat({"pub", "-T", "LateW", "--durable", "--hold",      "-i", "5",  "-r",
                                "-n",  "10", "-k",    "2",         "--keep-last", "3",  "-m", "0",
                                "-w",  "0",  "-l",    "5000",      "-t",          "8"},
                               pavoNetwork(kNet)));
        ASSERT_TRUE(ours.waitForLine("^pub: wrote 10 samples$", 5)) << ours.output();
        Process &theirs =
            c.start("fastdds-sub", concat({fastddsPeerProgram(), "sub", "-r", "--durable", "-T",
                                           "LateW", "-n", "6", "-t", "5", "-l", "0"},
                                          fastddsNetwork(kNet)));
        EXPECT_EQ(theirs.wait(8), 0) << theirs.output();
        EXPECT_EQ(sequencesOf(theirs), (std::set<int>{4, 5, 6, 7, 8, 9})) << theirs.output();
    });
}

} // namespace
