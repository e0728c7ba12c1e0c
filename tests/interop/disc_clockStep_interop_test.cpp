// Participant leases through a step of our process's wall clock, on
// loopback in a network namespace of its own: the observer runs under the
// clockSkew shim, which steps its wall clock an hour forward or back half a
// second after it starts. Leases and timers run on the monotonic clock, so
// the observer keeps the other participant through the step, still drops it
// one lease after a SIGKILL, and ends its run when -t says, not an hour early
// or late.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

// The victim is killed this long after the observer started.
constexpr double kKillAtS = 2.5;

struct ClockStep {
    const char *name;
    const char *steps; // CLOCKSKEW_STEPS
};

class ClockStepLive : public testing::TestWithParam<ClockStep> {};

TEST_P(ClockStepLive, LeaseHoldsAndStillExpires) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const ClockStep step = GetParam();
    runInChildNamespace([step] {
        LiveCase c(caseName((std::string("clock-step-") + step.name).c_str(), Network::Unicast));
        const std::vector<std::string> idle{"idle", "-L", "1", "-A", "250", "-P", "127.0.0.1"};
        Process &observer = c.start(
            "pavo-observer", concat({pavoPeerProgram()}, concat(idle, {"-t", "5", "-i", "1"})),
            {std::string("LD_PRELOAD=") + CLOCK_SKEW_LIBRARY, "CLOCKSKEW_LOG=1",
             std::string("CLOCKSKEW_STEPS=") + step.steps,
             // The shim comes before a sanitizer's runtime in the load order.
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"});
        Process &victim = c.startPavoPeer("pavo-victim", concat(idle, {"-t", "20", "-i", "2"}));
        const std::string victimPrefix = localPrefix(victim);
        ASSERT_FALSE(victimPrefix.empty());
        ASSERT_TRUE(observer.waitForLine(
            "^participant " + victimPrefix + " vendor [0-9a-f]+ discovered$", 5));
        // Past the step (0.5 s in) by more than a lease: nothing was dropped, the
        // run goes on.
        const double left = kKillAtS - secondsBetween(observer.started(), Clock::now());
        if (left > 0) {
            pause(left);
        }
        EXPECT_EQ(observer.output().find(" gone ("), std::string::npos)
            << "the observer dropped a participant at the step";
        EXPECT_EQ(victim.output().find(" gone ("), std::string::npos)
            << "the observer's run ended at the step";
        victim.signal(SIGKILL);
        expectLineWithin(observer, "^participant " + victimPrefix + " gone \\(lease\\)$",
                         Clock::now(), 0.3, 2.5);
        // -t 5 of the monotonic clock, whichever way the wall clock went.
        EXPECT_EQ(observer.wait(5), 0);
        ASSERT_TRUE(observer.ended());
        EXPECT_NEAR(secondsBetween(observer.started(), *observer.ended()), 5.0, 1.5);
    });
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepLive,
                         testing::Values(ClockStep{"forward", "500:3600000"},
                                         ClockStep{"back", "500:-3600000"}),
                         [](const testing::TestParamInfo<ClockStep> &info) {
                             return std::string(info.param.name);
                         });

// Samples through a step of one end's wall clock, on test domain 71: a
// reliable writer of ours sends 150 samples 20 ms apart to a reader of
// ours, and the writer's or the reader's wall clock moves 1.5 s into the
// run. Heartbeats, repairs and leases keep their own period on the
// monotonic clock, so every sample arrives, once and in order, and neither
// participant is lost (a lease of 2 s, announced every 250 ms).
struct DataStep {
    const char *name;
    bool writer; // whose clock moves
    // The step in ms; 0: back to one second after the epoch.
    long long deltaMs;
};

class ClockStepData : public testing::TestWithParam<DataStep> {};

TEST_P(ClockStepData, SamplesFlowThroughTheStep) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    const DataStep step = GetParam();
    long long delta = step.deltaMs;
    if (delta == 0) {
        const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        delta = 1000 - std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    }
    runInChildNamespace([step, delta] {
        LiveCase c(
            caseName((std::string("clock-step-data-") + step.name).c_str(), Network::Unicast));
        const std::vector<std::string> shim{std::string("LD_PRELOAD=") + CLOCK_SKEW_LIBRARY,
                                            "CLOCKSKEW_LOG=1",
                                            "CLOCKSKEW_STEPS=1500:" + std::to_string(delta),
                                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
        const std::vector<std::string> common{"-r", "-n",  "150", "-d", "71", "-L",       "2",
                                              "-A", "250", "-t",  "20", "-P", "127.0.0.1"};
        const std::vector<std::string> noShim;
        Process &reader =
            c.start("pavo-sub", concat({pavoPeerProgram(), "sub"}, concat(common, {"-i", "1"})),
                    step.writer ? noShim : shim);
        Process &writer = c.start("pavo-pub",
                                  concat({pavoPeerProgram(), "pub"},
                                         concat(common, {"-i", "2", "-p", "20", "-w", "200"})),
                                  step.writer ? shim : noShim);
        EXPECT_EQ(writer.wait(20), 0);
        EXPECT_EQ(reader.wait(20), 0);
        EXPECT_TRUE(reader.waitForLine(
            "^sub: received 150 samples \\(expected 150\\), bad 0, out of order 0, gaps 0,", 1));
        EXPECT_NE((step.writer ? writer : reader).output().find("clockSkew: step"),
                  std::string::npos)
            << "the step was not taken";
        for (const Process *p : {&reader, &writer}) {
            EXPECT_EQ(p->output().find(" gone (lease)"), std::string::npos)
                << p->name() << " lost its peer at the step";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepData,
                         testing::Values(DataStep{"writerTenYearsForward", true, 315360000000LL},
                                         DataStep{"writerOneSecondBack", true, -1000},
                                         DataStep{"readerHourBack", false, -3600000},
                                         DataStep{"readerBackTo1970", false, 0}),
                         [](const testing::TestParamInfo<DataStep> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
