// The in-memory writer history's lifespan, deadline and keep duration.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "memoryFixture.h"
#include "whFixture.h"
#include "writer_history/deadlineCount.hpp"

namespace {

using namespace whmem;

using whtest::v;

// Checks how lifespan, deadline and keep duration act on stored samples, with time passed in as
// plain values so that nothing waits on a real clock. A test sets the durations, writes at chosen
// times through write(), then calls a timing function with a later time and reads the counts kept
// by the history and its session. The time given to a write is the start from which its expiry is
// reckoned. write() returns its loans at once and runs the invariant checker, so what remains
// stored depends on the timing rules and acknowledgements alone.
struct Timed {
    Driver d;
    Property p;
    std::unique_ptr<History> hist;
    explicit Timed(void (*set)(Property &)) {
        set(p);
        hist = std::make_unique<History>(d, p.p);
        EXPECT_EQ(hist->createResult, 0);
    }
    // Entries are removed through the history's own function before hist is destroyed, each time
    // from the head, as the removal unlinks the node.
    ~Timed() {
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&hist->h->entryList)) {
            int released = 0;
            hist->h->removeEntryFnc(hist->plugin, &released, hist->h, whOwnerOf<WhEntry>(n), 0, 0,
                                    nullptr);
        }
    }
    // The same time is passed for the write and for the loan's return, so returning the loan does
    // not move time forward.
    int write(int kind, uint8_t k, MOXNtpTime when) {
        WhSample *samples[2] = {};
        int32_t ids[2] = {};
        int count = 0;
        const MIGRtpsKeyHash kh = key(k);
        const int rc = hist->plugin->addSample(hist->plugin, &count, samples, ids, nullptr, nullptr,
                                               hist->h, kind, &kh, &when, "data", nullptr, nullptr,
                                               nullptr, &when, 1, nullptr, nullptr, nullptr);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(hist->plugin->returnSampleLoan(hist->plugin, nullptr, hist->h, samples[i],
                                                     &when, nullptr),
                      0);
        }
        EXPECT_TRUE(invariantsHold(hist->h));
        return rc;
    }
    // Measures the list itself, independently of the history's entryCount.
    size_t stored() const {
        return static_cast<size_t>(REDAInlineList_getSize(&hist->h->entryList));
    }
};

TEST(MemoryTiming, ChangingTheLifespan) {
    struct Case {
        MOXNtpTime next;
        size_t left;
    };
    // At 12 s, with a lifespan of 10 s, the sample from 1 s expired at 11 s and the one from 8 s
    // lasts until 18 s. Lengthening to infinite or 20 s first drops what the old lifespan had
    // ended, leaving 1. Shortening to 5 s leaves both stored when the call returns.
    const Case cases[] = {{MOX_NTP_TIME_INFINITE, 1}, {t(5), 2}, {t(20), 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.next.sec);
        Timed w([](Property &p) {
            p.p.lifespan = t(10);
            p.p.keepAcknowledgedSamples = 1;
        });
        EXPECT_EQ(w.write(0, 1, t(1)), 0);
        EXPECT_EQ(w.write(0, 1, t(8)), 0);
        const MOXNtpTime now = t(12);
        EXPECT_EQ(w.hist->plugin->setLifespan(w.hist->plugin, w.hist->h, &c.next, &now, nullptr),
                  0);
        EXPECT_EQ(w.stored(), c.left);
        EXPECT_EQ(MOXNtpTime_compareI(w.hist->h->_property.lifespan, c.next), 0);
        EXPECT_TRUE(invariantsHold(w.hist->h));
    }
}

TEST(MemoryTiming, Deadlines) {
    Timed w([](Property &p) {
        p.p.deadline = t(10);
        p.p.keepAcknowledgedSamples = 1;
    });
    PAVO_WriterHistory_Plugin *pl = w.hist->plugin;
    EXPECT_EQ(w.write(0, 1, t(1)), 0); // alive
    EXPECT_EQ(w.write(2, 2, t(1)), 0); // disposed, registered
    EXPECT_EQ(w.write(1, 3, t(1)), 0); // unregistered
    // All three instances were written at 1 s, so their state alone decides which can miss: only
    // the alive one does.
    PAVO_WriterHistory_Instance *missed = nullptr;
    const MOXNtpTime early = t(5), late = t(30);
    EXPECT_EQ(pl->checkDeadline(pl, &missed, w.hist->h, &early, nullptr), 0);
    EXPECT_EQ(missed, nullptr);
    EXPECT_EQ(w.hist->h->deadlineMissedCount, 0);
    // With nothing missed, the next check is the earliest deadline ahead: written at 1 s plus the
    // period of 10 s.
    EXPECT_EQ(MOXNtpTime_compareI(w.hist->h->deadlineNextCheck, t(11)), 0);
    EXPECT_EQ(pl->checkDeadline(pl, &missed, w.hist->h, &late, nullptr), 0);
    ASSERT_NE(missed, nullptr);
    EXPECT_EQ(missed->keyHash.value[0], 1);
    EXPECT_EQ(w.hist->h->deadlineMissedCount, 1);
    EXPECT_EQ(MOXNtpTime_compareI(w.hist->h->deadlineNextCheck, t(40)), 0)
        << "one period after the check";
    // An infinite period turns the deadline off, and the following check leaves no next check to
    // wait for.
    const MOXNtpTime off = MOX_NTP_TIME_INFINITE;
    EXPECT_EQ(pl->setDeadline(pl, w.hist->h, &off), 0);
    EXPECT_EQ(pl->checkDeadline(pl, &missed, w.hist->h, &late, nullptr), 0);
    EXPECT_TRUE(MOXNtpTime_isInfinite(w.hist->h->deadlineNextCheck));
}

// The slot hands back one instance; the count the driver reads covers every
// instance that missed at the check (the offered deadline status counted 1
// for three keys that all missed).
TEST(MemoryTiming, SeveralInstancesMissingAtOneCheckAreAllCounted) {
    Timed w([](Property &p) {
        p.p.deadline = t(10);
        p.p.keepAcknowledgedSamples = 1;
    });
    PAVO_WriterHistory_Plugin *pl = w.hist->plugin;
    // The writes at 1, 2 and 3 s put the deadlines at 11, 12 and 13 s.
    for (uint8_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(w.write(0, k, t(k)), 0);
    }
    PAVO_WriterHistory_Instance *missed = nullptr;
    const MOXNtpTime some = t(12), all = t(30);
    EXPECT_EQ(pl->checkDeadline(pl, &missed, w.hist->h, &some, nullptr), 0);
    // The check at 12 s finds 2: a deadline that falls exactly on the check time counts as missed.
    EXPECT_EQ(pavo::writer_history::lastDeadlineMissedCount(pl, w.hist->h, missed != nullptr), 2);
    EXPECT_EQ(pl->checkDeadline(pl, &missed, w.hist->h, &all, nullptr), 0);
    // By 30 s all three have missed. The two caught at 12 s got a new period ending at 22 s, so
    // they count again.
    EXPECT_EQ(pavo::writer_history::lastDeadlineMissedCount(pl, w.hist->h, missed != nullptr), 3);
    // The check at 30 s moved every deadline to 40 s. One second later none is due, and the count
    // must drop to 0 instead of repeating 3.
    const MOXNtpTime again = t(31);
    EXPECT_EQ(pl->checkDeadline(pl, &missed, w.hist->h, &again, nullptr), 0);
    EXPECT_EQ(missed, nullptr);
    EXPECT_EQ(pavo::writer_history::lastDeadlineMissedCount(pl, w.hist->h, missed != nullptr), 0);
}

TEST(MemoryTiming, KeepDurationBoundsAndScaling) {
    Timed w([](Property &p) {
        p.p.minSampleKeepDuration = t(1);
        p.p.maxSampleKeepDuration = t(3);
        p.p.dynamicSampleKeepDuration = 1;
    });
    PAVO_WriterHistory_Plugin *pl = w.hist->plugin;
    WriterHistorySession &s = w.hist->h->sessionManager->sessions[0];
    // The session starts at 2 s, halfway between the bounds of 1 and 3 s.
    EXPECT_EQ(MOXNtpTime_compareI(s.keepDuration, t(2)), 0);
    // One value lies below the lower bound and one above the upper. Both calls return 0 and leave
    // the duration at 2 s, so an outside value is ignored, not clamped.
    for (const MOXNtpTime &outside : {t(0, 5), t(4)}) {
        EXPECT_EQ(pl->scaleSampleKeepDuration(pl, w.hist->h, &outside), 0);
        EXPECT_EQ(MOXNtpTime_compareI(s.keepDuration, t(2)), 0);
    }
    // The upper bound itself is accepted.
    const MOXNtpTime inside = t(3);
    EXPECT_EQ(pl->scaleSampleKeepDuration(pl, w.hist->h, &inside), 0);
    EXPECT_EQ(MOXNtpTime_compareI(s.keepDuration, t(3)), 0);
    const MOXNtpTime lo = t(1), hi = t(2);
    // New bounds act differently from a scaled value: the current 3 s no longer fits 1 to 2 s and
    // is pulled down to 2 s.
    EXPECT_EQ(pl->setSampleKeepDuration(pl, w.hist->h, &lo, &hi), 0);
    EXPECT_EQ(MOXNtpTime_compareI(s.keepDuration, t(2)), 0) << "clamped into the new bounds";
}

TEST(MemoryTiming, SwitchingKeepDurationModeOffReleasesEverySample) {
    Timed w([](Property &p) {
        p.p.minSampleKeepDuration = t(100);
        p.p.maxSampleKeepDuration = t(100);
        p.p.keepAcknowledgedSamples = 1;
    });
    PAVO_WriterHistory_Plugin *pl = w.hist->plugin;
    const int32_t session[1] = {0};
    // The mode goes on before the writes, with no reader left that acknowledges, so only elapsed
    // time or the switch back can release the samples.
    EXPECT_EQ(pl->setSampleKeepDurationMode(pl, w.hist->h, 1, session, 0, 1, nullptr), 0);
    EXPECT_EQ(w.write(0, 1, t(1)), 0);
    EXPECT_EQ(w.write(0, 1, t(2)), 0);
    WriterHistorySession &s = w.hist->h->sessionManager->sessions[0];
    EXPECT_EQ(s.nonReclaimableSampleCount, 2);
    int changed = 0;
    const MOXNtpTime soon = t(50);
    // The samples are kept until 101 and 102 s, so a check at 50 s releases neither.
    EXPECT_EQ(pl->checkSampleKeepDuration(pl, &changed, w.hist->h, 0, &soon, nullptr), 0);
    EXPECT_EQ(s.nonReclaimableSampleCount, 2) << "kept for 100 s";
    // Switching off takes no time argument. It releases both samples at once, far short of their
    // 100 s, and moves the last automatically acknowledged number to 2.
    EXPECT_EQ(pl->setSampleKeepDurationMode(pl, w.hist->h, 1, session, 0, 0, nullptr), 0);
    EXPECT_EQ(s.nonReclaimableSampleCount, 0);
    EXPECT_EQ(w.hist->h->nonReclaimableSampleCount, 0);
    EXPECT_EQ(v(s.lastAutoAckedSn), 2);
    EXPECT_EQ(s.hasAckDisabledReader, 0);
    EXPECT_TRUE(invariantsHold(w.hist->h));
}

// The writer tells the history whether, besides the readers in keep-duration
// mode, some still acknowledge: then a sample kept long enough is
// reclaimable, but stays until those readers acknowledge it.
TEST(MemoryTiming, ElapsedSamplesWaitForTheReadersThatStillAcknowledge) {
    for (const int someReaders : {0, 1}) {
        SCOPED_TRACE(someReaders);
        Timed w([](Property &p) {
            p.p.minSampleKeepDuration = t(10);
            p.p.maxSampleKeepDuration = t(10);
        });
        PAVO_WriterHistory_Plugin *pl = w.hist->plugin;
        const int32_t session[1] = {0};
        EXPECT_EQ(pl->setSampleKeepDurationMode(pl, w.hist->h, 1, session, someReaders, 1, nullptr),
                  0);
        EXPECT_EQ(w.write(0, 1, t(1)), 0);
        int changed = 0;
        const MOXNtpTime later = t(20);
        // Written at 1 s and kept for 10 s, the sample has elapsed by 20 s in both cases; only
        // someReaders decides whether it goes now.
        EXPECT_EQ(pl->checkSampleKeepDuration(pl, &changed, w.hist->h, 0, &later, nullptr), 0);
        const WriterHistorySession &s = w.hist->h->sessionManager->sessions[0];
        EXPECT_EQ(w.hist->h->entryCount, someReaders ? 1 : 0);
        EXPECT_EQ(s.nonReclaimableSampleCount, someReaders ? 1 : 0);
        // A bound of 2 acknowledges sample 1 for the remaining readers. Where nobody else
        // acknowledges, the history is already empty and the call must still return 0.
        const REDASequenceNumber below = snFromInt64(2);
        EXPECT_EQ(pl->changeFirstNonReclaimableSn(pl, &changed, w.hist->h, 0, nullptr, &below,
                                                  &later, nullptr),
                  0);
        EXPECT_EQ(w.hist->h->entryCount, 0) << "acknowledged by the other readers";
        EXPECT_EQ(s.nonReclaimableSampleCount, 0);
        EXPECT_TRUE(invariantsHold(w.hist->h));
    }
}

} // namespace
