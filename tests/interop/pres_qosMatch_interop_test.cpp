// Live QoS compatibility with Cyclone DDS and Fast DDS on loopback, both
// ways at once: in one network namespace per row, our writer offers a QoS to
// the peer's reader that requests more (topic "QosW"), and the peer's writer
// offers the same QoS to our reader that requests the same (topic "QosR").
// Neither pair matches; our writer and our reader each count one refusal
// with the policy id of the rule that failed (the last one in rule order
// when several do), and the peer's endpoints refuse ours, which shows that
// our announcements carry the policy. Cyclone DDS names the first failing
// policy where several fail, so that row checks only that it refused. Fast
// DDS checks neither presentation nor latency budget nor data
// representation and has no by-source-timestamp destination order; those
// rows are Cyclone's.
//
// QosMatch runs compatible pairs the same way (topics "QosW" and "QosR", in
// test domain 70): a writer that offers at least what the reader requests,
// equal periods that the two implementations turn into NTP fractions of
// their own, and partition patterns on either side all match both ways,
// with no incompatible-QoS count anywhere, and every sample arrives. The
// writers keep a zero latency budget: Cyclone DDS's writer may hold a sample
// back for longer than the run when it has one, so the readers request one.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr Network kNet = Network::Unicast;
constexpr double kWaitS = 4.0;
constexpr int kDomain = 70;

struct Row {
    const char *name;
    bool fastdds;                    // else Cyclone DDS's cyclonedds_peer
    std::vector<std::string> writer; // the writers' QoS options (pavo_peer's)
    std::vector<std::string> reader; // the readers'
    int policy;                      // the id our endpoints count
    int peerPolicy;                  // the peer's (0: any)
};

// The options in the peer's spelling: Cyclone DDS names the durability kind.
std::vector<std::string> peerOptions(const Row &row, const std::vector<std::string> &qos) {
    std::vector<std::string> out;
    for (const std::string &o : qos) {
        if (o == "--durable" && !row.fastdds) {
            out.insert(out.end(), {"--durability", "transient-local"});
        } else {
            out.push_back(o);
        }
    }
    return out;
}

bool havePrograms(const Row &row) {
    return haveProgram(pavoPeerProgram(), "pavo_peer") &&
           (row.fastdds ? haveProgram(fastddsPeerProgram(), "fastdds_peer")
                        : haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer"));
}

class QosMismatch : public testing::TestWithParam<Row> {};

TEST_P(QosMismatch, RefusedBothWaysWithThePolicy) {
    const Row row = GetParam();
    if (!havePrograms(row)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName((std::string("qosmatch-") + row.name).c_str(), kNet));
        const std::string seconds = std::to_string(static_cast<int>(kWaitS) + 2);
        auto startPeer = [&](const char *name, const char *mode, const char *topic,
                             const std::vector<std::string> &qos) -> Process & {
            const std::vector<std::string> args =
                concat({mode, "-n", "1", "-t", seconds, "-T", topic}, peerOptions(row, qos));
            return row.fastdds ? c.start(name, concat(concat({fastddsPeerProgram()}, args),
                                                      fastddsNetwork(kNet)))
                               : c.start(name, concat({cycloneddsPeerProgram()}, args),
                                         {cycloneEnv(kNet, c.name())});
        };
        auto startOurs = [&](const char *name, const char *mode, const char *topic,
                             const char *index, const std::vector<std::string> &qos) -> Process & {
            return c.startPavoPeer(
                name,
                concat(concat({mode, "-n", "1", "-t", seconds, "-T", topic, "-i", index}, qos),
                       pavoNetwork(kNet)));
        };
        Process &peerReader = startPeer("peer-sub", "sub", "QosW", row.reader);
        Process &peerWriter = startPeer("peer-pub", "pub", "QosR", row.writer);
        Process &ourWriter = startOurs("pavo-pub", "pub", "QosW", "5", row.writer);
        Process &ourReader = startOurs("pavo-sub", "sub", "QosR", "6", row.reader);

        const std::string ours = "^incompatible 1 policy " + std::to_string(row.policy) + "$";
        EXPECT_TRUE(ourWriter.waitForLine(ours, kWaitS)) << ourWriter.output();
        EXPECT_TRUE(ourReader.waitForLine(ours, kWaitS)) << ourReader.output();
        const std::string id = row.peerPolicy == 0 ? "\\d+" : std::to_string(row.peerPolicy);
        const std::string theirs =
            row.fastdds ? "^incompatible " + id + "$" : "^incompatible 1 policy " + id + "$";
        EXPECT_TRUE(peerReader.waitForLine(theirs, kWaitS)) << peerReader.output();
        EXPECT_TRUE(peerWriter.waitForLine(theirs, kWaitS)) << peerWriter.output();
        for (Process *p : {&ourWriter, &peerReader, &peerWriter}) {
            EXPECT_FALSE(p->waitForLine("^matched [1-9]", 0)) << p->output();
        }
        EXPECT_FALSE(ourReader.waitForLine("^recv ", 0)) << ourReader.output();
        // All four end at once rather than one after another.
        for (Process *p : {&ourWriter, &ourReader, &peerReader, &peerWriter}) {
            p->signal(SIGTERM);
        }
    });
}

std::vector<std::string> qos(const char *items) {
    return {"-r", "--qos", items};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QosMismatch,
    testing::Values(
        Row{"cyclone_reliability", false, {"-b"}, {"-r"}, 11, 11},
        Row{"cyclone_durability", false, {"-r"}, {"-r", "--durable"}, 2, 2},
        Row{"cyclone_deadline", false, qos("deadline=200"), qos("deadline=100"), 4, 4},
        Row{"cyclone_liveliness_kind", false, qos("live=part"), qos("live=topic"), 8, 8},
        Row{"cyclone_liveliness_lease", false, qos("lease=3000"), qos("lease=2000"), 8, 8},
        Row{"cyclone_ownership", false, qos("own=shared"), qos("own=excl"), 6, 6},
        Row{"cyclone_destination_order", false, qos("order=recv"), qos("order=src"), 12, 12},
        Row{"cyclone_access_scope", false, qos("scope=inst"), qos("scope=topic"), 3, 3},
        Row{"cyclone_ordered_access", false, qos("scope=topic,ordered=0"),
            qos("scope=topic,ordered=1"), 3, 3},
        Row{"cyclone_latency_budget", false, qos("latency=200"), qos("latency=100"), 5, 5},
        // Our endpoints count data representation under id 32, Cyclone's 25.
        Row{"cyclone_data_representation", false, qos("rep=x2"), qos("rep=x1"), 32, 25},
        // Reliability, ownership and deadline fail: deadline is the last rule.
        Row{"cyclone_three_rules",
            false,
            {"-b", "--qos", "deadline=200,own=excl"},
            qos("deadline=100"),
            4,
            0},
        Row{"fastdds_reliability", true, {"-b"}, {"-r"}, 11, 11},
        Row{"fastdds_durability", true, {"-r"}, {"-r", "--durable"}, 2, 2},
        Row{"fastdds_deadline", true, qos("deadline=200"), qos("deadline=100"), 4, 4},
        Row{"fastdds_liveliness_lease", true, qos("lease=3000"), qos("lease=2000"), 8, 8},
        Row{"fastdds_ownership", true, qos("own=excl"), qos("own=shared"), 6, 6}),
    [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

class QosMatch : public testing::TestWithParam<Row> {};

TEST_P(QosMatch, MatchedBothWaysAndDelivered) {
    const Row row = GetParam();
    if (!havePrograms(row)) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([row] {
        LiveCase c(caseName((std::string("qoscompatible-") + row.name).c_str(), kNet));
        constexpr int kSamples = 3;
        constexpr double kRunS = 8.0;
        const std::string seconds = std::to_string(static_cast<int>(kRunS));
        auto startPeer = [&](const char *name, const char *mode, const char *topic,
                             const std::vector<std::string> &qos) -> Process & {
            const std::vector<std::string> args =
                concat({mode, "-n", std::to_string(kSamples), "-t", seconds, "-T", topic, "-d",
                        std::to_string(kDomain)},
                       peerOptions(row, qos));
            return row.fastdds ? c.start(name, concat(concat({fastddsPeerProgram()}, args),
                                                      fastddsNetwork(kNet)))
                               : c.start(name, concat({cycloneddsPeerProgram()}, args),
                                         {cycloneEnv(kNet, c.name(), 0, kDomain)});
        };
        auto startOurs = [&](const char *name, const char *mode, const char *topic,
                             const char *index, const std::vector<std::string> &qos) -> Process & {
            return c.startPavoPeer(
                name, concat(concat({mode, "-n", std::to_string(kSamples), "-t", seconds, "-T",
                                     topic, "-d", std::to_string(kDomain), "-i", index},
                                    qos),
                             pavoNetwork(kNet)));
        };
        Process &peerReader = startPeer("peer-sub", "sub", "QosW", row.reader);
        Process &peerWriter = startPeer("peer-pub", "pub", "QosR", row.writer);
        Process &ourWriter = startOurs("pavo-pub", "pub", "QosW", "5", row.writer);
        Process &ourReader = startOurs("pavo-sub", "sub", "QosR", "6", row.reader);

        const std::string received = "^sub: received " + std::to_string(kSamples) + " samples";
        EXPECT_TRUE(ourReader.waitForLine(received, kRunS)) << ourReader.output();
        EXPECT_TRUE(peerReader.waitForLine(received, kRunS)) << peerReader.output();
        for (Process *p : {&ourWriter, &peerWriter}) {
            EXPECT_TRUE(
                p->waitForLine("^pub: wrote " + std::to_string(kSamples) + " samples", kRunS))
                << p->output();
        }
        for (Process *p : {&ourWriter, &ourReader, &peerReader, &peerWriter}) {
            EXPECT_EQ(p->wait(kRunS), 0) << p->output();
            EXPECT_FALSE(p->waitForLine("^incompatible ", 0)) << p->output();
        }
        reportOnFailure({&ourWriter, &ourReader, &peerReader, &peerWriter}, &c.capture());
    });
}

std::vector<std::string> partition(const char *name) {
    return {"-r", "--partition", name};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QosMatch,
    testing::Values(
        Row{"cyclone_offered_more",
            false,
            {"-r", "--durable", "--qos",
             "deadline=100,lease=2000,live=topic,order=src,scope=group,coherent=1,ordered=1"},
            qos("deadline=200,lease=3000,latency=200,live=part,order=recv,scope=topic"),
            0,
            0},
        Row{"cyclone_equal_odd_periods", false, qos("deadline=150,lease=1150"),
            qos("deadline=150,lease=1150,latency=150"), 0, 0},
        Row{"cyclone_writer_partition_pattern", false, partition("A*"), partition("AB"), 0, 0},
        Row{"cyclone_reader_partition_pattern", false, partition("AB"), partition("A*"), 0, 0},
        Row{"cyclone_data_representation", false, qos("rep=x2"), qos("rep=x1x2"), 0, 0},
        Row{"fastdds_offered_more",
            true,
            {"-r", "--durable", "--qos", "deadline=100,lease=2000,live=topic"},
            qos("deadline=200,lease=3000,live=part"),
            0,
            0},
        Row{"fastdds_equal_odd_periods", true, qos("deadline=150,lease=1150"),
            qos("deadline=150,lease=1150"), 0, 0},
        Row{"fastdds_writer_partition_pattern", true, partition("A*"), partition("AB"), 0, 0},
        Row{"fastdds_reader_partition_pattern", true, partition("AB"), partition("A*"), 0, 0}),
    [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

} // namespace
