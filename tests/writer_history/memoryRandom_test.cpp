// Random runs of the in-memory writer history over a matrix of settings:
// writes of every kind with coherent sets, acknowledgements, loans, clock
// steps with pruning and keep durations, lifespan and keep-duration mode
// changes, with the invariant checker after every step. PAVO_WH_RANDOM_SEEDS
// raises the number of seeds; a failure prints its seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memoryFixture.h"
#include "support/logCapture.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;

// The non-reclaimable counts of the history and of each session, and the
// word that moves with them.
struct NonReclaimableCounts {
    // The first element is the history's own count and the rest follow in session order, so
    // comparing two vectors compares every count at once.
    std::vector<int32_t> counts;
    uint64_t moves = 0;
    explicit NonReclaimableCounts(const WhHistory *h) {
        counts.push_back(h->nonReclaimableSampleCount);
        for (int i = 0; i < h->sessionManager->sessionCount; ++i) {
            counts.push_back(h->sessionManager->sessions[i].nonReclaimableSampleCount);
        }
        moves = h->sessionManager->nonReclaimableMoves;
    }
};

// One drawn combination of settings. The fields are printed when a check fails, so a failing run
// can be recognised without replaying it.
struct MemoryRandomConfig {
    int historyKind, depth;
    bool durable, writerDepth;
    int sessions;
    bool single, limits, ackOnLoan, replaceUnacked;
};

// The settings come from the same generator that later drives the steps. Adding, removing or
// reordering a draw here changes all that follows, so a seed noted earlier would no longer replay
// the same run.
MemoryRandomConfig memoryRandomConfigOf(std::mt19937 &rng) {
    // Yields 0 to n - 1. n must be above zero, since it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    MemoryRandomConfig c{};
    // Three shapes come out of one draw: 0 gives history kind 0 with depth 1, 1 gives kind 0 with
    // depth 3, and 2 gives kind 1 with depth 3.
    const int kind = pick(3);
    c.historyKind = kind == 2 ? 1 : 0;
    c.depth = kind == 0 ? 1 : 3;
    c.durable = pick(2) != 0;
    // The second draw happens only for a durable history, so the number of draws differs between
    // configurations.
    c.writerDepth = c.durable && pick(2) != 0;
    c.sessions = pick(2) != 0 ? 3 : 1;
    c.single = pick(4) == 0;
    c.limits = pick(2) != 0;
    c.ackOnLoan = pick(3) == 0;
    c.replaceUnacked = pick(3) == 0;
    return c;
}

// Checks beyond the invariants that the acknowledgement rules keep.
::testing::AssertionResult acknowledgementHolds(const WhHistory *h, const MemoryRandomConfig &c) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = n->next) {
        const WhEntry *e = whOwnerOf<WhEntry>(n);
        // An entry still on the list must not be marked removed, and its count of sessions yet to
        // acknowledge must not fall below zero, as it would if one session were counted twice.
        if (e->protocolUnackedSessionCount < 0 || e->removed) {
            return ::testing::AssertionFailure() << "entry " << snToInt64(e->sn) << " state";
        }
        // Without durability a fully acknowledged write has no reason to stay. An open sample
        // iteration delays the removal, so the rule is tested only when none is open, and entries
        // of other kinds are left out.
        if (!c.durable && h->sampleIterationCount == 0 &&
            e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE &&
            e->protocolUnackedSessionCount == 0) {
            return ::testing::AssertionFailure()
                   << "volatile history keeps acknowledged entry " << snToInt64(e->sn);
        }
    }
    // The history's count goes by entries, not by entry and session, so with three sessions it
    // still cannot exceed entryCount.
    if (h->nonReclaimableSampleCount < 0 || h->nonReclaimableSampleCount > h->entryCount) {
        return ::testing::AssertionFailure()
               << "nonReclaimableSampleCount " << h->nonReclaimableSampleCount << " of "
               << h->entryCount;
    }
    return ::testing::AssertionSuccess();
}

// Builds one history from the seed and applies random operations to it, checking after each. It
// returns void because ASSERT_ and FAIL leave the function with a bare return; the caller has to
// ask gtest whether one fired.
void memoryRandomRunSeed(unsigned seed, int steps) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps); // the refusals log; keep the output short
    std::mt19937 rng(seed);
    const MemoryRandomConfig c = memoryRandomConfigOf(rng);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Driver d;
    Property p;
    p.p.historyKind = c.historyKind;
    p.p.historyDepth = c.depth;
    p.p.keepAcknowledgedSamples = c.durable ? 1 : 0;
    p.p.durabilityWriterDepth = c.writerDepth ? 2 : 0;
    p.p.sessionCount = c.sessions;
    p.p.singleInstance = c.single ? 1 : 0;
    // -1 means no limit. The limited values are small on purpose of pressure: six keys compete for
    // 4 instances and 12 samples, so refusals and replacements come up often within a run.
    p.p.maxSamples = c.limits ? 12 : -1;
    p.p.maxInstances = c.single ? 1 : (c.limits ? 4 : -1);
    p.p.maxSamplesPerInstance = c.limits ? 5 : -1;
    p.p.acknowledgeOnLoanReturn = c.ackOnLoan ? 1 : 0;
    p.p.replaceUnackedSamplesWhenFull = c.replaceUnacked ? 1 : 0;
    // Equal bounds pin the keep duration at 2 s. The clock moves by 1 to 3 s at a time, so a check
    // can fall on either side of it.
    p.p.minSampleKeepDuration = t(2);
    p.p.maxSampleKeepDuration = t(2);
    // Unregistered instances can be purged after 3 s, while disposed ones never reach their delay.
    p.p.autopurgeUnregisteredInstanceDelay = t(3);
    p.p.autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    PAVO_WriterHistory_Plugin *pl = hist.plugin;
    WhHistory *h = hist.h;
    // Loans the test holds as the driver would, oldest first. What is left is returned after the
    // last step.
    std::vector<WhSample *> lent;
    // Only the pruning branch moves the clock, so writes between two such steps share one time.
    int64_t clock = 1;
    bool setOpen = false;
    for (int step = 0; step < steps; ++step) {
        const MOXNtpTime now = t(clock);
        const int op = pick(100);
        const NonReclaimableCounts countsBefore(h);
        int rc = 0;
        // Out of 100 draws about 45 write, 5 open a coherent set, 15 return a loan, 15 move a
        // session's bound, 5 acknowledge one sample, 8 advance the clock, 3 change the lifespan
        // and 4 switch the keep-duration mode.
        if (op < 45) {
            int kind = pick(10) < 7 ? 0 : 1 + pick(3);
            // Kind 4 ends the coherent set, so it is drawn only while one is open.
            if (setOpen && pick(4) == 0) {
                kind = 4;
                setOpen = false;
            }
            const MIGRtpsKeyHash k = key(c.single ? 0 : static_cast<uint8_t>(pick(6)));
            WhSample *samples[4] = {};
            int32_t ids[4] = {};
            int count = 0;
            rc =
                pl->addSample(pl, &count, samples, ids, nullptr, nullptr, h, kind, &k, &now, "data",
                              nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr, nullptr);
            // Session samples run out only when the loans held keep some
            // beyond the history's own.
            const REDAFastBufferPool *samplePool = h->sessionManager->samplePool;
            // A negative maximum means the pool has no bound; then it cannot run out and a result
            // of 2 counts as a failure.
            const bool samplesOut = samplePool->property.growth.maximal >= 0 &&
                                    inUse(samplePool) >= samplePool->property.growth.maximal;
            // A full history may refuse a write, so the listed refusals are part of a normal run.
            // Any other code ends the seed.
            if (!(rc == 0 || rc == 3 || rc == 4 || rc == 5 || rc == 10 || rc == 13 ||
                  (rc == 2 && samplesOut))) {
                // Only the last 1200 characters of the log are printed, as the messages nearest
                // the failure come last.
                const std::string all = log.all();
                FAIL() << "addSample " << rc << " kind " << kind << " at step " << step << "\n"
                       << all.substr(all.size() > 1200 ? all.size() - 1200 : 0);
            }
            for (int i = 0; i < count; ++i) {
                lent.push_back(samples[i]);
            }
            // The driver gives its loans back soon; a few stay out for a while.
            while (lent.size() > 1) {
                EXPECT_EQ(pl->returnSampleLoan(pl, nullptr, h, lent.front(), &now, nullptr), 0);
                lent.erase(lent.begin());
            }
        } else if (op < 50) {
            if (!setOpen) {
                EXPECT_EQ(pl->beginCoherentChanges(pl, h, nullptr), 0);
                setOpen = true;
            }
        } else if (op < 65) {
            if (!lent.empty()) {
                // The emptiness test above is needed because pick(0) would divide by zero.
                const size_t i = static_cast<size_t>(pick(static_cast<int>(lent.size())));
                EXPECT_EQ(pl->returnSampleLoan(pl, nullptr, h, lent[i], &now, nullptr), 0);
                lent.erase(lent.begin() + static_cast<long>(i));
            }
        } else if (op < 80) {
            const int32_t session = pick(c.sessions);
            int changed = 0;
            // Half the draws acknowledge everything written so far, since nextSn is one past the
            // last sample. The others pick 1 to 40, which may lie behind the session's present
            // bound; such a call must also return 0.
            const REDASequenceNumber upTo =
                snFromInt64(pick(2) != 0 ? snToInt64(h->nextSn) : 1 + pick(40));
            EXPECT_EQ(pl->changeFirstNonReclaimableSn(pl, &changed, h, session, nullptr, &upTo,
                                                      &now, nullptr),
                      0);
        } else if (op < 85) {
            const int32_t session = pick(c.sessions);
            WhSample *s = nullptr;
            const REDASequenceNumber from = snFromInt64(1 + pick(40));
            WriterHistorySessionManager_findSampleBySn(h->sessionManager, &s, &from, session,
                                                       nullptr);
            // The number drawn may match no sample in the session, and then the step does nothing.
            if (s != nullptr) {
                int changed = 0;
                EXPECT_EQ(pl->makeSampleReclaimable(pl, &changed, h, s, session, &now, nullptr), 0);
            }
        } else if (op < 93) {
            clock += 1 + pick(3);
            const MOXNtpTime later = t(clock);
            int changed = 0;
            EXPECT_EQ(pl->pruneExpiredSamples(pl, &changed, h, &later, nullptr), 0);
            EXPECT_EQ(pl->checkSampleKeepDuration(pl, &changed, h, -1, &later, nullptr), 0);
        } else if (op < 96) {
            // A finite lifespan is 5 to 14 s, short enough for stored samples to expire as the
            // clock advances.
            const MOXNtpTime lifespan =
                pick(2) != 0 ? t(5 + pick(10)) : MOXNtpTime MOX_NTP_TIME_INFINITE;
            EXPECT_EQ(pl->setLifespan(pl, h, &lifespan, &now, nullptr), 0);
        } else {
            const int32_t session = pick(c.sessions);
            EXPECT_EQ(pl->setSampleKeepDurationMode(pl, h, 1, &session, 0, pick(2), nullptr), 0);
        }
        {
            // A caller that finds the word where it was trusts that no count
            // moved.
            const NonReclaimableCounts countsAfter(h);
            ASSERT_GE(countsAfter.moves, countsBefore.moves) << "step " << step << " op " << op;
            // The rule runs one way. If the word stands still the counts must be equal, but the
            // word may move while the counts end up the same, as when one sample is added and
            // another acknowledged in one call.
            if (countsAfter.moves == countsBefore.moves) {
                ASSERT_EQ(countsAfter.counts, countsBefore.counts)
                    << "a count moved without its word at step " << step << " op " << op;
            }
        }
        ASSERT_TRUE(invariantsHold(h))
            << "step " << step << " op " << op << " config " << c.historyKind << "/" << c.depth
            << " durable " << c.durable << c.writerDepth << " sessions " << c.sessions << " single "
            << c.single << " limits " << c.limits << " ackOnLoan " << c.ackOnLoan << " replace "
            << c.replaceUnacked;
        {
            // Each pool sample in use must be on a session's list or lent out after leaving it.
            // With 7 listed and one loan marked notInSession the pool must show 8; a loan still
            // listed is not added, or it would count twice.
            int listed = 0, outside = 0;
            for (int i = 0; i < c.sessions; ++i) {
                listed += h->sessionManager->sessions[i].sampleCount;
            }
            for (WhSample *l : lent) {
                outside += l->notInSession ? 1 : 0;
            }
            ASSERT_EQ(inUse(h->sessionManager->samplePool), listed + outside)
                << "session samples lost at step " << step << " op " << op;
        }
        // A loan can hold back the removal of an acknowledged entry, so this rule is checked only
        // when none is out.
        if (lent.empty()) {
            ASSERT_TRUE(acknowledgementHolds(h, c))
                << "step " << step << " op " << op << " config " << c.historyKind << "/" << c.depth
                << " durable " << c.durable << c.writerDepth << " sessions " << c.sessions
                << " single " << c.single << " limits " << c.limits << " ackOnLoan " << c.ackOnLoan
                << " replace " << c.replaceUnacked;
        }
    }
    // These returns pass no time, unlike those inside the loop, so that form of the call is
    // exercised too.
    for (WhSample *s : lent) {
        EXPECT_EQ(pl->returnSampleLoan(pl, nullptr, h, s, nullptr, nullptr), 0);
    }
    EXPECT_TRUE(invariantsHold(h));
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList)) {
        int released = 0;
        h->removeEntryFnc(pl, &released, h, whOwnerOf<WhEntry>(n), 0, 0, nullptr);
    }
    // With the loans returned and the entries removed, anything still in use in either pool has
    // leaked.
    EXPECT_EQ(inUse(h->sessionManager->samplePool), 0) << "session samples left";
    EXPECT_EQ(inUse(h->entryPool), 0);
}

TEST(MemoryRandom, RunsKeepTheInvariants) {
    const char *env = std::getenv("PAVO_WH_RANDOM_SEEDS");
    const int seeds = env != nullptr ? std::atoi(env) : 200;
    // Seeds count up from 1, so a larger number repeats the earlier runs and adds new ones.
    for (int s = 1; s <= seeds; ++s) {
        SCOPED_TRACE(::testing::Message() << "seed " << s);
        memoryRandomRunSeed(static_cast<unsigned>(s), 500);
        // A fatal failure in the called function does not stop this one, so the loop asks for it
        // and ends at the first failing seed.
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
            std::printf("MemoryRandom: seed %d failed\n", s);
            return;
        }
    }
}

} // namespace
