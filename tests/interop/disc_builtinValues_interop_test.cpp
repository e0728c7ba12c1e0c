// Our participant, writer and reader with every announced policy at a
// distinctive value (pavo_peer --builtin-values: binary data with zeros, 257
// octets of group data, three partitions one of 200 characters, times of
// 1 ns, 999999999 ns, 1.5 s and 2^31-1 s, a durability service, exclusive
// ownership, source order, group presentation, XCDR2 then XCDR, entity names,
// one property sent and one kept local), as Cyclone DDS's built-in topic
// readers decode them (cyclonedds_peer builtin-values prints every field):
// every value must arrive whole.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

// The octets pavo_peer announces: octet i is i * 7 mod 251, as "<n>:<hex>".
std::string builtinValuesOctets(unsigned n) {
    std::string text = std::to_string(n) + ":";
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof(b), "%02x", (i * 7u) % 251u);
        text += b;
    }
    return text;
}

std::string builtinValuesPartitions() {
    std::string text = "partition=3:values.one|two*|";
    for (int i = 0; i < 200; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

// Every expected "key=value" is one of the line's space-separated fields.
void expectFields(const std::string &line, const std::vector<std::string> &expected) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; in >> f;) {
        fields.push_back(f);
    }
    for (const std::string &e : expected) {
        bool found = false;
        for (const std::string &f : fields) {
            found = found || f == e;
        }
        EXPECT_TRUE(found) << "no " << e.substr(0, 120) << " in " << line.substr(0, 400);
    }
}

TEST(BuiltinValuesLive, CycloneDecodesEveryValueWeAnnounce) {
    if (!haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "cyclonedds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        const Network n = Network::Multicast;
        LiveCase c(caseName("builtin-values", n));
        Process &cyclone = c.start("cyclonedds_peer",
                                   {cycloneddsPeerProgram(), "builtin-values", "-T",
                                    "BuiltinValues", "-t", "20", "--builtin-values-plain"},
                                   {cycloneEnv(n, c.name())});
        ASSERT_FALSE(localPrefix(cyclone).empty());
        Process &pub = c.startPavoPeer(
            "pavo-pub", concat({"pub", "--builtin-values", "-r", "-T", "BuiltinValues", "-n", "1",
                                "-m", "0", "-l", "20000", "-t", "20", "-i", "5"},
                               pavoNetwork(n)));
        Process &sub = c.startPavoPeer("pavo-sub", concat({"sub", "--builtin-values", "-r", "-T",
                                                           "BuiltinValues", "-t", "20", "-i", "6"},
                                                          pavoNetwork(n)));
        const std::string writer = localPrefix(pub);
        const std::string reader = localPrefix(sub);
        ASSERT_FALSE(writer.empty());
        ASSERT_FALSE(reader.empty());
        const std::string partLine = "^values part " + writer + "000001c1 ";
        const std::string pubLine = "^values pub " + writer + "[0-9a-f]{8} ";
        const std::string subLine = "^values sub " + reader + "[0-9a-f]{8} ";
        ASSERT_TRUE(cyclone.waitForLine(partLine, 15).has_value());
        ASSERT_TRUE(cyclone.waitForLine(pubLine, 15).has_value());
        ASSERT_TRUE(cyclone.waitForLine(subLine, 15).has_value());
        const std::string participant = cyclone.matchedLine(partLine);
        expectFields(participant, {"user=" + builtinValuesOctets(300), "name=values"});
        EXPECT_NE(participant.find(" name=values participant "), std::string::npos) << participant;
        EXPECT_NE(participant.find(" prop[values.sent]=value with spaces, = and :"),
                  std::string::npos)
            << participant;
        EXPECT_EQ(participant.find("values.kept"), std::string::npos) << participant;
        const std::vector<std::string> shared = {"topic=BuiltinValues",
                                                 "type=peers::Sample",
                                                 "topicdata=" + builtinValuesOctets(5),
                                                 "groupdata=" + builtinValuesOctets(257),
                                                 builtinValuesPartitions(),
                                                 "rel=1",
                                                 "dur=1",
                                                 "own=1",
                                                 "order=1",
                                                 "pres=2:1:1",
                                                 "rep=2:2|0"};
        const std::string w = cyclone.matchedLine(pubLine);
        expectFields(w, shared);
        expectFields(w, {"user=" + builtinValuesOctets(1), "deadline=1", "latency=1500000000",
                         "lifespan=999999999", "live=2", "lease=1500000000", "blocking=1",
                         "dsvc.cleanup=1500000000", "dsvc=0:3:50:5:10"});
        EXPECT_NE(w.find(" name=values writer"), std::string::npos) << w;
        const std::string r = cyclone.matchedLine(subLine);
        expectFields(r, shared);
        expectFields(r, {"user=" + builtinValuesOctets(300), "deadline=999999999",
                         "latency=2147483647000000000", "tbf=999999999", "live=1",
                         "lease=2147483647000000000", "blocking=999999999"});
        EXPECT_NE(r.find(" name=values reader"), std::string::npos) << r;
        pub.signal(SIGTERM);
        sub.signal(SIGTERM);
        cyclone.signal(SIGTERM);
        (void)pub.wait(5);
        (void)sub.wait(5);
        EXPECT_EQ(cyclone.wait(5), 0);
    });
}

} // namespace
