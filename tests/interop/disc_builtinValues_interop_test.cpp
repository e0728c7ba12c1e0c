// Our participant, writer and reader with every announced policy at a
// distinctive value (pavo_peer --builtin-values: binary data with zeros, 257
// octets of group data, three partitions one of 200 characters, times of
// 1 ns, 999999999 ns, 1.5 s and 2^31-1 s, a durability service, exclusive
// ownership, source order, group presentation, XCDR2 then XCDR, entity names,
// one property sent and one kept local), as Cyclone DDS's built-in topic
// readers and Fast DDS's discovery callbacks decode them (cyclonedds_peer and
// fastdds_peer builtin-values print every field): every value must arrive
// whole.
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

// How one peer prints what it decoded: its reliable kind and its durations.
struct Decoder {
    const char *reliable;
    bool splitTimes; // Fast DDS adds [seconds,nanoseconds] to each duration
    std::string time(long long ns) const {
        std::string text = std::to_string(ns);
        if (splitTimes) {
            text +=
                "[" + std::to_string(ns / 1000000000) + "," + std::to_string(ns % 1000000000) + "]";
        }
        return text;
    }
};

// The participant, writer and reader lines of the peer, checked field by field.
void expectBuiltinValues(Process &peer, const Decoder &d, const std::string &writer,
                         const std::string &reader) {
    SCOPED_TRACE(peer.name());
    const std::string partLine = "^values part " + writer + "000001c1 ";
    const std::string pubLine = "^values pub " + writer + "[0-9a-f]{8} ";
    const std::string subLine = "^values sub " + reader + "[0-9a-f]{8} ";
    ASSERT_TRUE(peer.waitForLine(partLine, 15).has_value());
    ASSERT_TRUE(peer.waitForLine(pubLine, 15).has_value());
    ASSERT_TRUE(peer.waitForLine(subLine, 15).has_value());
    const std::string participant = peer.matchedLine(partLine);
    expectFields(participant, {"user=" + builtinValuesOctets(300)});
    EXPECT_NE(participant.find(" name=values participant"), std::string::npos) << participant;
    EXPECT_NE(participant.find(" prop[values.sent]=value with spaces, = and :"), std::string::npos)
        << participant;
    EXPECT_EQ(participant.find("values.kept"), std::string::npos) << participant;
    const std::vector<std::string> shared = {"topic=BuiltinValues",
                                             "type=peers::Sample",
                                             "topicdata=" + builtinValuesOctets(5),
                                             "groupdata=" + builtinValuesOctets(257),
                                             builtinValuesPartitions(),
                                             std::string("rel=") + d.reliable,
                                             "dur=1",
                                             "own=1",
                                             "order=1",
                                             "pres=2:1:1",
                                             "rep=2:2|0"};
    const std::string w = peer.matchedLine(pubLine);
    expectFields(w, shared);
    expectFields(w, {"user=" + builtinValuesOctets(1), "deadline=" + d.time(1),
                     "latency=" + d.time(1500000000), "lifespan=" + d.time(999999999), "live=2",
                     "lease=" + d.time(1500000000), "blocking=" + d.time(1),
                     "dsvc.cleanup=" + d.time(1500000000), "dsvc=0:3:50:5:10"});
    const std::string r = peer.matchedLine(subLine);
    expectFields(r, shared);
    expectFields(r, {"user=" + builtinValuesOctets(300), "deadline=" + d.time(999999999),
                     "latency=" + d.time(2147483647000000000), "tbf=" + d.time(999999999), "live=1",
                     "lease=" + d.time(2147483647000000000), "blocking=" + d.time(999999999)});
}

TEST(BuiltinValuesLive, CycloneAndFastDecodeEveryValueWeAnnounce) {
    if (!haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "cyclonedds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        const Network n = Network::Multicast;
        LiveCase c(caseName("builtin-values", n));
        const std::vector<std::string> plain = {
            "builtin-values", "-T", "BuiltinValues", "-t", "20", "--builtin-values-plain"};
        Process &cyclone = c.start("cyclonedds_peer", concat({cycloneddsPeerProgram()}, plain),
                                   {cycloneEnv(n, c.name())});
        Process *fast = fastddsPeerProgram().empty()
                            ? nullptr
                            : &c.start("fastdds_peer", concat({fastddsPeerProgram()}, plain));
        Process &pub = c.startPavoPeer(
            "pavo-pub", concat({"pub", "--builtin-values", "-r", "-T", "BuiltinValues", "-n", "1",
                                "-m", "0", "--hold", "-l", "20000", "-t", "20", "-i", "5"},
                               pavoNetwork(n)));
        Process &sub = c.startPavoPeer("pavo-sub", concat({"sub", "--builtin-values", "-r", "-T",
                                                           "BuiltinValues", "-t", "20", "-i", "6"},
                                                          pavoNetwork(n)));
        const std::string writer = localPrefix(pub);
        const std::string reader = localPrefix(sub);
        ASSERT_FALSE(writer.empty());
        ASSERT_FALSE(reader.empty());
        expectBuiltinValues(cyclone, Decoder{"1", false}, writer, reader);
        // The writer's and the reader's names: Fast DDS does not show them.
        EXPECT_NE(cyclone.matchedLine("^values pub " + writer).find(" name=values writer"),
                  std::string::npos);
        EXPECT_NE(cyclone.matchedLine("^values sub " + reader).find(" name=values reader"),
                  std::string::npos);
        if (fast != nullptr) {
            expectBuiltinValues(*fast, Decoder{"2", true}, writer, reader);
        }
        std::vector<Process *> all = {&pub, &sub, &cyclone};
        if (fast != nullptr) {
            all.push_back(fast);
        }
        for (Process *p : all) {
            p->signal(SIGTERM);
        }
        // The writer is stopped whether or not its one sample went out
        // yet (the case reads discovery only), so either status is fine;
        // but it ends at once, however early the stop came, not after its
        // hold has run out.
        EXPECT_NE(pub.wait(5), -1) << pub.output();
        for (Process *p : all) {
            (void)p->wait(5);
        }
    });
}

} // namespace
