// A writer whose history lives in a database file (the ODBC SQLite driver)
// at a Cyclone DDS reader that joins after the writer's restart, on loopback,
// each case in a network namespace of its own, unicast-only and multicast.
// A first process writes five keyed samples with nobody listening and ends;
// a second one starts over the same file, restores the history and writes
// three more. The transient-local reader, started after the restart, must
// receive all eight intact and in order, and tshark must show the restarted
// process sending writer sequence numbers 1 to 8 with each sample's key hash
// inline.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr int kRestored = 5;
constexpr int kWrittenAfter = 3;

// The writer sequence numbers of the user-writer DATA sent by the
// participant of prefix that carry a key hash inline.
std::set<long> keyedDataSequenceNumbers(LoopbackCapture &capture, const std::string &prefix) {
    capture.stop();
    std::set<long> numbers;
    const auto rows =
        tsharkFields(capture.path(),
                     "rtps.sm.id == 0x15 && rtps.guidPrefix.src == " + prefix +
                         " && rtps.param.id == 0x0070 && !(rtps.sm.wrEntityId & 0xc0)",
                     {"rtps.sm.seqNumber"});
    for (const auto &row : rows) {
        std::stringstream cells(row.empty() ? std::string() : row[0]);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            if (!cell.empty()) {
                numbers.insert(std::stol(cell));
            }
        }
    }
    return numbers;
}

struct Durability {
    const char *name;
    const char *writerOption;
};

class WriterHistoryRestartCyclone : public testing::TestWithParam<std::tuple<Network, Durability>> {
};

TEST_P(WriterHistoryRestartCyclone, LateReaderReceivesTheRestoredSamples) {
    if (!haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer") || !haveSqliteOdbcDriver()) {
        GTEST_SKIP() << "cyclonedds_peer, pavo_peer or the SQLite ODBC driver is missing";
    }
    const Network n = std::get<0>(GetParam());
    const Durability durability = std::get<1>(GetParam());
    runInChildNamespace([n, durability] {
        ScratchDirectory scratch("pavo-restart");
        ASSERT_FALSE(scratch.path.empty());
        const std::string file = scratch.path + "/history.db";
        LiveCase c(caseName((std::string("restart-") + durability.name).c_str(), n));
        const std::vector<std::string> history = {"pub", "-r", durability.writerOption,
                                                  "--history-db", file};
        Process &first = c.startPavoPeer(
            "pavo-pub-1", concat(concat(history, {"-m", "0", "-n", std::to_string(kRestored), "-w",
                                                  "0", "-l", "0", "-t", "10"}),
                                 pavoNetwork(n)));
        ASSERT_EQ(first.wait(20), 0) << "the first writer did not write its samples";

        Process &second = c.startPavoPeer(
            "pavo-pub-2", concat(concat(history, {"-m", "1", "-n", std::to_string(kWrittenAfter),
                                                  "--first", std::to_string(kRestored), "-w",
                                                  "1000", "-l", "0", "-t", "25"}),
                                 pavoNetwork(n)));
        const std::string prefix = localPrefix(second);
        ASSERT_FALSE(prefix.empty());
        const int total = kRestored + kWrittenAfter;
        Process &reader =
            c.start("cyclonedds_peer",
                    {cycloneddsPeerProgram(), "sub", "-r", "-n", std::to_string(total), "-t", "20",
                     "--durability", "transient-local"},
                    {cycloneEnv(n, c.name())});
        ASSERT_TRUE(reader.waitForLine("^sub: received", 25)) << "the reader never finished";
        EXPECT_EQ(reader.wait(5), 0) << "the reader missed samples or got bad ones";
        const std::string out = reader.output();
        size_t last = 0;
        for (int seq = 0; seq < total; ++seq) {
            const std::string line = "recv id=0 seq=" + std::to_string(seq) + " text=\"pavo #" +
                                     std::to_string(seq) + "\" blob=64 ok\n";
            const size_t at = out.find(line);
            ASSERT_NE(at, std::string::npos) << "the reader never received seq " << seq;
            EXPECT_GE(at, last) << "seq " << seq << " arrived out of order";
            last = at;
        }
        EXPECT_EQ(second.wait(15), 0) << "the restarted writer was not acknowledged";
        if (c.capture().running()) {
            const std::set<long> sent = keyedDataSequenceNumbers(c.capture(), prefix);
            for (long sn = 1; sn <= total; ++sn) {
                EXPECT_EQ(sent.count(sn), 1u) << "no DATA " << sn << " with its key hash from "
                                              << prefix << " in " << c.capture().path();
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Networks, WriterHistoryRestartCyclone,
    testing::Combine(testing::Values(Network::Unicast, Network::Multicast),
                     testing::Values(Durability{"transient_local", "--durable"},
                                     Durability{"persistent", "--persistent"})),
    [](const testing::TestParamInfo<std::tuple<Network, Durability>> &i) {
        return std::string(networkName(std::get<0>(i.param))) + "_" + std::get<1>(i.param).name;
    });

} // namespace
