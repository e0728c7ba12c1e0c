// The in-memory writer history's instance purge, drop and autopurge.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "memoryFixture.h"
#include "support/logCapture.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;

// Drives a history through its plugin functions and checks which instances leave it, and when: by
// the unregistered delay, by an explicit purge, or to make room at the instance limit. A test
// passes a property setter, writes samples with write(), moves the acknowledged bound with ack(),
// and then looks keys up with find(). Both helpers run the invariant checker after the call, so a
// purge that leaves counts or lists inconsistent fails at that step. The driver member outlives
// the history and records the replaced keys in d.replaced. write() gives its loans back at once,
// so a record stays lent only where a test opens an instance iteration itself.
struct Purging {
    Driver d;
    Property p;
    std::unique_ptr<History> hist;
    // The setter runs before the History is built from p.p. It is a plain function pointer, so the
    // lambdas passed in cannot capture anything.
    explicit Purging(void (*set)(Property &)) {
        set(p);
        hist = std::make_unique<History>(d, p.p);
        EXPECT_EQ(hist->createResult, 0);
    }
    // The body runs while hist and d are still alive. The head is fetched again on each pass
    // because the removal unlinks it; holding a node across the call would leave a stale pointer.
    ~Purging() {
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&hist->h->entryList)) {
            int released = 0;
            hist->h->removeEntryFnc(hist->plugin, &released, hist->h, whOwnerOf<WhEntry>(n), 0, 0,
                                    nullptr);
        }
    }
    PAVO_WriterHistory_Plugin *pl() const { return hist->plugin; }
    WhHistory *h() const { return hist->h; }
    // The tests use kind 0 for a write, 1 for an unregister and 2 for a dispose. The result is
    // returned unasserted, so a test can expect a refusal such as 3 or 5.
    int write(int kind, uint8_t k, MOXNtpTime when = t(1)) {
        WhSample *samples[2] = {};
        int32_t ids[2] = {};
        int count = 0;
        const MIGRtpsKeyHash kh = key(k);
        const int rc =
            pl()->addSample(pl(), &count, samples, ids, nullptr, nullptr, h(), kind, &kh, &when,
                            "data", nullptr, nullptr, nullptr, &when, 1, nullptr, nullptr, nullptr);
        // Loans go back before the checks, so a sample held by the caller does not keep its entry
        // from being purged. count starts at 0, so a refusal that lends nothing skips the loop.
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, h(), samples[i], &when, nullptr), 0);
        }
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    // The bound is exclusive and applies to session 0: ack(3) acknowledges sequence numbers 1 and
    // 2 and leaves 3 alone.
    void ack(int64_t below) {
        int changed = 0;
        const REDASequenceNumber sn = snFromInt64(below);
        const MOXNtpTime now = t(50);
        EXPECT_EQ(
            pl()->changeFirstNonReclaimableSn(pl(), &changed, h(), 0, nullptr, &sn, &now, nullptr),
            0);
        EXPECT_TRUE(invariantsHold(h()));
    }
};

TEST(MemoryPurge, AZeroUnregisterDelayPurgesAtTheNextAcknowledgement) {
    Purging w([](Property &p) {
        p.p.keepAcknowledgedSamples = 1;
        p.p.autopurgeUnregisteredInstanceDelay = t(0);
    });
    // The four writes take sequence numbers 1 to 4. Instance 1 owns 1 and 2, instance 2 owns 3 and
    // 4, so a bound of 3 falls exactly between them.
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.write(1, 1), 0); // unregistered, samples unacknowledged
    EXPECT_EQ(w.write(0, 2), 0);
    EXPECT_EQ(w.write(1, 2), 0);
    w.ack(3); // instance 1 acknowledged, instance 2 not
    EXPECT_EQ(w.hist->find(key(1)), nullptr);
    ASSERT_NE(w.hist->find(key(2)), nullptr);
    // The purge is reported to the driver too, once for the instance and not once per sample.
    EXPECT_EQ(w.d.replaced.size(), 1u);
    // Not at the start of a sample iteration, even once it is acknowledged.
    w.h()->_property.autopurgeUnregisteredInstanceDelay = t(0);
    int changed = 0;
    const REDASequenceNumber all = snFromInt64(5);
    const MOXNtpTime now = t(50);
    // Setting the count by hand stands for an open sample iteration. The acknowledgement still
    // returns 0, but the purge must not happen under the iteration.
    w.h()->sampleIterationCount = 1; // acknowledgement waits while iterating
    EXPECT_EQ(w.pl()->changeFirstNonReclaimableSn(w.pl(), &changed, w.h(), 0, nullptr, &all, &now,
                                                  nullptr),
              0);
    w.h()->sampleIterationCount = 0;
    EXPECT_NE(w.hist->find(key(2)), nullptr);
    // The same bound of 5 is given again. With the iteration closed it must still take effect,
    // although the earlier call already passed it.
    w.ack(5);
    EXPECT_EQ(w.hist->find(key(2)), nullptr);
    EXPECT_EQ(w.h()->instanceCount, 0);
}

TEST(MemoryPurge, ExplicitPurgeAcknowledgesAndRemoves) {
    Purging w([](Property &p) { p.p.keepAcknowledgedSamples = 1; });
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.write(0, 2), 0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 3);
    const MIGRtpsKeyHash one = key(1), nine = key(9);
    // Nothing was acknowledged before this call. The purge itself removes both entries of key 1,
    // so the history's count and the session's count both fall from 3 to 1.
    EXPECT_EQ(w.pl()->purgeInstance(w.pl(), w.h(), &one, nullptr), 0);
    EXPECT_EQ(w.hist->find(one), nullptr);
    EXPECT_EQ(w.h()->entryCount, 1);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 1);
    EXPECT_EQ(w.h()->sessionManager->sessions[0].nonReclaimableSampleCount, 1);
    // The capture opens after the successful purge, so the single message counted below belongs to
    // the refusal for the unknown key 9.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(w.pl()->purgeInstance(w.pl(), w.h(), &nine, nullptr), 6);
    EXPECT_EQ(log.count("Entry for instance with key hash"), 1) << log.all();
    EXPECT_TRUE(invariantsHold(w.h()));
}

TEST(MemoryPurge, ReplacementAtTheInstanceLimit) {
    // maxInstances 1 with alive replacement: refused while unacknowledged,
    // replaced once acknowledged, and the driver sees the old key.
    Purging w([](Property &p) {
        p.p.keepAcknowledgedSamples = 1;
        p.p.maxInstances = 1;
        p.p.instanceReplacementKind = PAVO_WRITER_HISTORY_REPLACE_ALIVE;
    });
    EXPECT_EQ(w.write(0, 1), 0);
    {
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(w.write(0, 2), 3);
        EXPECT_GE(log.count("Fully acknowledged instances for replacement"), 1) << log.all();
    }
    // The bound of 2 covers sample 1. Acknowledged samples are kept here, so the instance stays
    // stored and is only now fit to be replaced.
    w.ack(2);
    EXPECT_EQ(w.write(0, 2), 0);
    ASSERT_EQ(w.d.replaced.size(), 1u);
    EXPECT_EQ(w.d.replaced[0].value[0], 1);
    EXPECT_EQ(w.hist->find(key(1)), nullptr);
    EXPECT_NE(w.hist->find(key(2)), nullptr);
}

TEST(MemoryPurge, APurgedInstanceStillLentHoldsItsRecord) {
    // The open instance iteration lends the purged instance: its record
    // waits, so a new instance finds the limit (5) until the loan returns.
    Purging w([](Property &p) {
        p.p.keepAcknowledgedSamples = 1;
        p.p.maxInstances = 1;
    });
    EXPECT_EQ(w.write(0, 1), 0);
    ASSERT_EQ(w.pl()->beginInstanceIteration(w.pl(), w.h(), nullptr), 0);
    PAVO_WriterHistory_Instance *held = nullptr;
    ASSERT_EQ(w.pl()->nextInstance(w.pl(), &held, w.h()), 0);
    ASSERT_NE(held, nullptr);
    const MIGRtpsKeyHash one = key(1);
    EXPECT_EQ(w.pl()->purgeInstance(w.pl(), w.h(), &one, nullptr), 0);
    // The count is already 0 while held is still lent. The refusal below therefore comes from the
    // lent record and not from the number of instances.
    EXPECT_EQ(w.h()->instanceCount, 0);
    {
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(w.write(0, 2), 5);
        EXPECT_EQ(log.count("Removed instances still lent hold the instance records"), 1)
            << log.all();
    }
    // Ending the iteration gives back the lent instance; no separate return call is made.
    EXPECT_EQ(w.pl()->endInstanceIteration(w.pl(), w.h()), 0);
    EXPECT_EQ(w.write(0, 2), 0);
    EXPECT_NE(w.hist->find(key(2)), nullptr);
}

TEST(MemoryPurge, EmptyInstancesAreDroppedFirst) {
    Purging w([](Property &p) {
        p.p.maxInstances = 3;
        p.p.emptyInstanceListsEnabled = 1;
    });
    // Registering stores no sample and takes no sequence number. The dispose is therefore sample 1
    // and the write to key 3 is sample 2, which is why a bound of 2 empties only instance 2.
    EXPECT_EQ(w.hist->registerInstance(key(1)), 0); // empty, alive
    EXPECT_EQ(w.write(2, 2), 0);                    // disposed, with its sample
    EXPECT_EQ(w.write(0, 3), 0);                    // alive, with its sample
    w.ack(2); // the dispose sample goes (volatile): instance 2 is empty and disposed
    EXPECT_EQ(w.hist->find(key(2))->sampleCount, 0);
    EXPECT_EQ(w.write(0, 4), 0);
    // An empty disposed instance goes before an empty alive one, and both
    // before any instance with samples.
    EXPECT_EQ(w.hist->find(key(2)), nullptr);
    EXPECT_NE(w.hist->find(key(1)), nullptr);
    EXPECT_NE(w.hist->find(key(3)), nullptr);
    // One new instance needs one free place, so exactly one instance goes even though key 1 is
    // empty as well.
    ASSERT_EQ(w.d.replaced.size(), 1u);
}

TEST(MemoryPurge, AnUnacknowledgedUnregisteredInstanceIsSkipped) {
    Purging w([](Property &p) {
        p.p.keepAcknowledgedSamples = 1;
        p.p.autopurgeUnregisteredInstanceDelay = t(10);
    });
    EXPECT_EQ(w.write(1, 1, t(1)), 0); // sn 1, stays unacknowledged below
    EXPECT_EQ(w.write(1, 2, t(2)), 0); // sn 2
    // Only instance 2's sample is acknowledged: make it so directly.
    int changed = 0;
    WhSample *second = nullptr;
    const REDASequenceNumber two = snFromInt64(2);
    // The sample is fetched by its number because write() has already returned its loan and handed
    // no pointer back.
    WriterHistorySessionManager_findSampleBySn(w.h()->sessionManager, &second, &two, 0, nullptr);
    ASSERT_NE(second, nullptr);
    const MOXNtpTime now = t(30);
    // This call acknowledges one sample by itself. Moving the bound past 2 would have acknowledged
    // sample 1 too.
    EXPECT_EQ(w.pl()->makeSampleReclaimable(w.pl(), &changed, w.h(), second, 0, &now, nullptr), 0);
    EXPECT_TRUE(invariantsHold(w.h()));
    int pruned = 0;
    // At 30 s both instances are past the delay of 10 s, having been unregistered at 1 s and 2 s.
    // Only the missing acknowledgement keeps instance 1.
    EXPECT_EQ(w.pl()->pruneExpiredSamples(w.pl(), &pruned, w.h(), &now, nullptr), 0);
    EXPECT_EQ(pruned, 1);
    EXPECT_NE(w.hist->find(key(1)), nullptr);
    EXPECT_EQ(w.hist->find(key(2)), nullptr);
    EXPECT_TRUE(invariantsHold(w.h()));
}

} // namespace
