// Instances of a key longer than a key hash (pavo_peer's keywide: four key
// members, 55 octets and more, so the key hash is an MD5 digest) from our
// writer at a Cyclone DDS reader, which finds instances by the key in the
// payload and ignores the key hash. Every key must arrive under an instance
// of its own, and every dispose must reach its instance, and so must the
// unregister of key 1 while the writer is still there: only the serialized
// key that the dispose or the unregister carries can name it. The writer
// keeps its history in memory, or in a database file (the ODBC SQLite
// driver).
#include <gtest/gtest.h>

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

constexpr int kKeys = 6;
constexpr int kDisposeEvery = 2;
constexpr int kUnregistered = 1;

class KeyWideLive : public testing::TestWithParam<bool> {};

TEST_P(KeyWideLive, CycloneFindsEachOfOurInstancesItsDisposeAndItsUnregister) {
    const bool database = GetParam();
    if (!haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer") || (database && !haveSqliteOdbcDriver())) {
        GTEST_SKIP() << "cyclonedds_peer, pavo_peer or the SQLite ODBC driver is missing";
    }
    runInChildNamespace([database] {
        const Network n = Network::Unicast;
        ScratchDirectory scratch("pavo-keywide");
        ASSERT_FALSE(scratch.path.empty());
        const std::vector<std::string> history =
            database ? std::vector<std::string>{"--history-db", scratch.path + "/history.db"}
                     : std::vector<std::string>{};
        LiveCase c(caseName(database ? "keywide-db" : "keywide", n));
        Process &sub =
            c.start("cyclonedds_peer",
                    {cycloneddsPeerProgram(), "sub", "-r", "-t", "15", "--type", "keywide"},
                    {cycloneEnv(n, c.name())});
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub =
            c.startPavoPeer("pavo-pub", concat({"pub", "-r", "-n", std::to_string(2 * kKeys), "-k",
                                                std::to_string(kKeys), "--type", "keywide",
                                                "--dispose-keys", std::to_string(kDisposeEvery),
                                                "--unregister-key", std::to_string(kUnregistered),
                                                "--hold", "-w", "300", "-l", "1000", "-t", "10"},
                                               concat(history, pavoNetwork(n))));
        const std::string prefix = localPrefix(pub);
        ASSERT_EQ(pub.wait(15), 0) << "the writer did not write, dispose and get acknowledged";
        // The disposes were acknowledged: the reader has them once it took
        // what it holds (it takes every 5 ms).
        pause(0.5);
        sub.signal(SIGTERM);
        EXPECT_EQ(sub.wait(5), 0) << "the reader refused samples";
        const std::string out = sub.output();
        EXPECT_EQ(out.find("keyhash is MD5"), std::string::npos)
            << "the reader could not find an instance from its key hash";
        // A dispose shows on a sample of the instance (its state) or as a
        // sample without data.
        std::map<int, std::set<std::string>> instances;
        std::set<int> disposed;
        const std::regex keyLine("^key id=(\\d+) instance=(\\w+) state=(\\w+)$");
        const std::regex instanceLine("^instance id=(\\d+) state=(disposed|no_writers)$");
        // The unregistered key lost its writer while the writer was still
        // matched (its going makes every instance lose it).
        bool unregistered = false;
        bool writerGone = false;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            writerGone = writerGone || line == "matched 0";
            if (std::regex_match(line, m, keyLine)) {
                instances[std::stoi(m[1])].insert(m[2]);
            } else if (!std::regex_match(line, m, instanceLine)) {
                continue;
            }
            const int key = std::stoi(m[1]);
            const std::string state = m[m.size() - 1];
            if (state == "disposed") {
                disposed.insert(key);
            }
            unregistered =
                unregistered || (key == kUnregistered && state == "no_writers" && !writerGone);
        }
        std::set<std::string> handles;
        std::set<int> expectedDisposed;
        for (int key = 0; key < kKeys; ++key) {
            ASSERT_EQ(instances[key].size(), 1u)
                << "key " << key << " under other than one instance";
            handles.insert(*instances[key].begin());
            if (key % kDisposeEvery == 0) {
                expectedDisposed.insert(key);
            }
        }
        EXPECT_EQ(handles.size(), static_cast<size_t>(kKeys)) << "keys share an instance";
        EXPECT_EQ(disposed, expectedDisposed);
        EXPECT_TRUE(unregistered) << "the unregister of key " << kUnregistered
                                  << " named no instance\n"
                                  << out;
        // On the wire: the unregister is a DATA with the key flag (flags
        // 0x0b: little-endian, inline QoS, key) and the serialized key.
        if (c.capture().running() && !prefix.empty()) {
            c.capture().stop();
            const auto rows =
                tsharkFields(c.capture().path(),
                             "rtps.sm.id == 0x15 && rtps.guidPrefix.src == " + prefix +
                                 " && !(rtps.sm.wrEntityId & 0xc0) && rtps.param.status_info == 2",
                             {"rtps.sm.flags", "rtps.flag.data.serialized_key", "rtps.issueData"});
            ASSERT_FALSE(rows.empty()) << "no unregister DATA in the capture";
            for (const auto &row : rows) {
                const std::string cells = row.empty() ? std::string() : row[0];
                ASSERT_EQ(row.size(), 3u) << "an unregister without a serialized key: " << cells;
                EXPECT_NE(("," + row[0] + ",").find(",0x0b,"), std::string::npos) << row[0];
                EXPECT_NE(("," + row[1] + ",").find(",1,"), std::string::npos) << row[1];
                EXPECT_FALSE(row[2].empty());
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Histories, KeyWideLive, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Database" : "Memory");
                         });

} // namespace
