// Two of our participants, twelve writers against twelve readers, on a bad
// path: a seeded draw drops, duplicates and reorders the datagrams both
// ways, participant announcements, endpoint announcements, their heartbeats,
// acknowledgements and repairs alike. Every endpoint still matches its one
// peer within a bound of simulated time, and none matches twice.
#include <algorithm>
#include <memory>
#include <ostream>
#include <random>

#include "discoveryPeers.h"

namespace disctest {
namespace {

constexpr int kTopics = 12;

struct Path {
    const char *name;
    double drop;
    double dup;
    bool reorder;
    uint32_t seed;
};

void PrintTo(const Path &p, std::ostream *os) {
    *os << p.name;
}

using Datagrams = std::vector<std::pair<int32_t, std::string>>;

// What a bad path makes of one side's datagrams of a step.
Datagrams travel(const Datagrams &sent, const Path &p, std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Datagrams out;
    for (const auto &d : sent) {
        if (u(rng) < p.drop) {
            continue;
        }
        out.push_back(d);
        if (u(rng) < p.dup) {
            out.push_back(d);
        }
    }
    if (p.reorder) {
        std::shuffle(out.begin(), out.end(), rng);
    }
    return out;
}

class DiscoveryLoss : public testing::TestWithParam<Path> {};

TEST_P(DiscoveryLoss, EveryEndpointMatchesOnceDespiteTheLosses) {
    const Path p = GetParam();
    std::mt19937 rng(p.seed);
    auto writers = std::make_unique<PeerStack>(0x0A);
    ASSERT_TRUE(writers->make());
    ASSERT_TRUE(writers->endpoints(true, kTopics));
    Datagrams fromWriters = travel(PeerStack::takeSent(), p, rng);
    auto readers = std::make_unique<PeerStack>(0x0B);
    ASSERT_TRUE(readers->make());
    ASSERT_TRUE(readers->endpoints(false, kTopics));
    Datagrams fromReaders = travel(PeerStack::takeSent(), p, rng);
    // 10 ms a step, 45 s at most. A participant announces itself once at
    // the start and then every 30 s, so when both first announcements are
    // lost the two meet only at the first periodic one; the endpoint
    // announcements' heartbeats and repairs then have 15 s.
    // One 10 ms step: each side takes what reached it, then sends.
    const auto step = [&](int64_t second) {
        writers->receiveAll(fromReaders, second);
        writers->advance(10);
        fromWriters = travel(PeerStack::takeSent(), p, rng);
        readers->receiveAll(fromWriters, second);
        readers->advance(10);
        fromReaders = travel(PeerStack::takeSent(), p, rng);
    };
    int steps = 0;
    int twice = 0;
    for (; steps < 4500 && !(writers->allMatched() && readers->allMatched()); ++steps) {
        step(1 + steps / 100);
        twice = std::max({twice, writers->matchedCount(2), readers->matchedCount(2)});
    }
    EXPECT_EQ(writers->matchedCount(1), kTopics) << "after " << steps << " steps";
    EXPECT_EQ(readers->matchedCount(1), kTopics) << "after " << steps << " steps";
    EXPECT_EQ(twice, 0) << "an endpoint matched more than its one peer";
    // Further duplicates and repeats change nothing once all matched.
    for (int i = 0; i < 300; ++i) {
        step(31 + i / 100);
    }
    EXPECT_EQ(writers->matchedCount(1), kTopics);
    EXPECT_EQ(readers->matchedCount(1), kTopics);
    EXPECT_EQ(writers->matchedCount(2), 0);
    EXPECT_EQ(readers->matchedCount(2), 0);
    readers->destroyEndpointsAndTakeDown();
    writers->destroyEndpointsAndTakeDown();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DiscoveryLoss,
    testing::Values(Path{"drop30", 0.3, 0.0, false, 1}, Path{"drop30_seed7", 0.3, 0.0, false, 7},
                    Path{"dup", 0.0, 0.5, false, 2}, Path{"reorder", 0.0, 0.0, true, 3},
                    Path{"drop30_dup_reorder", 0.3, 0.2, true, 4},
                    Path{"drop50_dup_reorder", 0.5, 0.2, true, 5}),
    [](const testing::TestParamInfo<Path> &i) { return std::string(i.param.name); });

} // namespace
} // namespace disctest
