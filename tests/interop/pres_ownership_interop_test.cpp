// Live exclusive ownership with Cyclone DDS's writers on loopback, in a
// network namespace of its own: our exclusive reader matches two of its
// writers of strengths 10 and 5 (the strength reaches us only in their
// publication announcements) that write the same three keys at once. Per
// key, nothing of the weaker one is delivered from the stronger one's first
// sample to its last; the stronger one then unregisters its keys and stays
// past the reader's end, and the weaker one's later samples are delivered.
#include <gtest/gtest.h>

#include <algorithm>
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

bool haveCyclone() {
    return haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") &&
           haveProgram(pavoPeerProgram(), "pavo_peer");
}

// One delivered sample: its key, and whether the stronger writer sent it.
struct Delivery {
    int key;
    bool strong;
};

std::vector<Delivery> deliveries(const std::string &output, const std::string &strongPrefix) {
    static const std::regex line(
        "^recv id=(\\d+) seq=\\d+ text=\"cyclonedds #\\d+\" .* ok from=([0-9a-f]{24})[0-9a-f]{8}$");
    std::vector<Delivery> out;
    std::istringstream lines(output);
    std::smatch m;
    for (std::string text; std::getline(lines, text);) {
        if (std::regex_match(text, m, line)) {
            out.push_back({std::stoi(m[1]), m[2] == strongPrefix});
        }
    }
    return out;
}

TEST(OwnershipCyclone, StrongerWriterOwnsEachKeyUntilItUnregisters) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "cyclonedds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        const Network n = Network::Unicast;
        LiveCase c(caseName("own", n));
        Process &sub = c.startPavoPeer(
            "pavo-sub", concat({"sub", "-r", "--qos", "own=excl", "--from", "-t", "3", "-i", "5"},
                               pavoNetwork(n)));
        ASSERT_FALSE(localPrefix(sub).empty());
        const std::vector<std::string> env{cycloneEnv(n, c.name())};
        // Each writes after a 0.2 s pause once matched. The stronger one
        // unregisters after its 9 samples and stays 3 s, past the reader's
        // 3 s: whatever the reader got came while it was there.
        Process &strong = c.start("cyclone-10",
                                  {cycloneddsPeerProgram(), "pub", "--qos", "own=excl",
                                   "--strength", "10", "-k", "3", "-n", "9", "-p", "50", "-t", "8",
                                   "-w", "200", "--unregister", "-l", "3000"},
                                  env);
        c.start("cyclone-5",
                {cycloneddsPeerProgram(), "pub", "--qos", "own=excl", "--strength", "5", "-k", "3",
                 "-n", "30", "-p", "50", "-t", "8", "-w", "200", "-l", "0"},
                env);
        const std::string strongPrefix = localPrefix(strong);
        ASSERT_FALSE(strongPrefix.empty());
        EXPECT_EQ(sub.wait(8), 0) << sub.output();
        const std::vector<Delivery> got = deliveries(sub.output(), strongPrefix);
        std::map<int, std::vector<bool>> byKey;
        int strongCount = 0;
        for (const Delivery &d : got) {
            byKey[d.key].push_back(d.strong);
            strongCount += d.strong ? 1 : 0;
        }
        EXPECT_EQ(strongCount, 9) << "the stronger writer's samples were not all delivered";
        for (const auto &[key, from] : byKey) {
            size_t first = from.size();
            size_t last = 0;
            for (size_t i = 0; i < from.size(); ++i) {
                if (from[i]) {
                    first = std::min(first, i);
                    last = i;
                }
            }
            ASSERT_LT(first, from.size()) << "key " << key << ": nothing of the stronger writer";
            for (size_t i = first; i < last; ++i) {
                EXPECT_TRUE(from[i]) << "key " << key << ": the weaker writer's sample " << i
                                     << " delivered while the stronger one owned the key";
            }
            EXPECT_LT(last + 1, from.size())
                << "key " << key << ": the weaker writer never took over after the unregister";
        }
    });
}

// The other way round: Cyclone DDS's exclusive reader and two of our
// writers, of strengths 5 and 10, writing the same three keys. The weaker
// one starts first, so that a strength lost on its way (both then equal)
// would hand each key to it by the GUID order. Per key, nothing of the
// weaker writer is delivered after the stronger one's first sample, and
// every sample of the stronger one is.
TEST(OwnershipCyclone, OurStrongerWriterOwnsEachKeyAtCyclonesReader) {
    if (!haveCyclone()) {
        GTEST_SKIP() << "cyclonedds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        const Network n = Network::Unicast;
        LiveCase c(caseName("own-ours", n));
        const std::vector<std::string> env{cycloneEnv(n, c.name())};
        Process &sub = c.start(
            "cyclone-sub",
            {cycloneddsPeerProgram(), "sub", "--qos", "own=excl", "--from", "-t", "4", "-m", "2"},
            env);
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &weak = c.startPavoPeer(
            "pavo-5",
            concat({"pub", "-r", "--qos", "own=excl", "--strength", "5",   "-k", "3",    "-n", "9",
                    "-p",  "50", "-t",    "8",        "-w",         "300", "-l", "3000", "-i", "1"},
                   pavoNetwork(n)));
        const std::string weakPrefix = localPrefix(weak);
        ASSERT_FALSE(weakPrefix.empty());
        Process &strong = c.startPavoPeer(
            "pavo-10",
            concat({"pub", "-r", "--qos", "own=excl", "--strength", "10",  "-k", "3", "-n", "30",
                    "-p",  "50", "-t",    "8",        "-w",         "300", "-l", "0", "-i", "2"},
                   pavoNetwork(n)));
        const std::string strongPrefix = localPrefix(strong);
        ASSERT_FALSE(strongPrefix.empty());
        EXPECT_EQ(sub.wait(8), 0) << sub.output();
        static const std::regex line(
            "^recv id=(\\d+) seq=\\d+ text=\"pavo #\\d+\" .* ok from=([0-9a-f]{24})[0-9a-f]{8}$");
        std::map<int, bool> strongSeen;
        int strongCount = 0;
        std::istringstream lines(sub.output());
        std::smatch m;
        for (std::string text; std::getline(lines, text);) {
            if (!std::regex_match(text, m, line)) {
                continue;
            }
            const int key = std::stoi(m[1]);
            if (m[2] == strongPrefix) {
                strongSeen[key] = true;
                ++strongCount;
            } else {
                EXPECT_FALSE(strongSeen[key])
                    << "key " << key << ": the weaker writer's sample delivered after the stronger "
                    << "one took the key";
            }
        }
        EXPECT_EQ(strongCount, 30) << "the stronger writer's samples were not all delivered";
    });
}

} // namespace
