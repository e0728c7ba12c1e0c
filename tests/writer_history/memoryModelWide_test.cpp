// The random model test widened to batches, purge and replacement, open
// iterations and application acknowledgement. Three families of runs, each
// checked after every step with the invariant checker and against a
// reference where one is exact:
// - batches (groups of 1 to 5 samples, flushes, acknowledgements, keep last
//   and keep all, a finite maxBatches): the stored sequence numbers against
//   per-instance lists of what was written, kept and acknowledged (exact
//   while maxBatches is unlimited; bounds only with it);
// - instances (finite autopurge delays, replacement kinds 1 to 5 at an
//   instance limit, explicit purges, sample and instance iterations left
//   open across other steps): the limit, the codes, what an open sample
//   iteration holds back, and that an instance iteration never returns an
//   instance twice or one that is gone;
// - application acknowledgement (readers joining and leaving, random
//   APP_ACKs, protocol acknowledgements, durable subscriptions): each stored
//   sample's application-acknowledged flag against the reference of the
//   acknowledgement model test (per reader the sets it acknowledged; a
//   sample is acknowledged once every application-acknowledging reader of
//   the moment has acknowledged it, or when none was there as it was
//   written). Durable histories only: a volatile history acknowledges for a
//   new reader on its behalf, which the reference does not follow; volatile
//   runs check the invariants alone.
// PAVO_WH_WIDE_SEEDS and PAVO_WH_WIDE_STEPS raise the bounds; a failure
// prints its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memoryFixture.h"
#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;
using MemoryModelWideSnSet = std::set<int64_t>;

// The fallback applies only while the variable is unset. A set value goes through atoi, so empty
// or non-numeric text yields 0, and 0 seeds means the test runs no seed.
int envOr(const char *name, int fallback) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

std::string text(const MemoryModelWideSnSet &s) {
    std::string out;
    for (int64_t x : s) {
        out += " " + std::to_string(x);
    }
    return out;
}

// The sequence numbers of every stored sample (batch entries hold several).
MemoryModelWideSnSet storedSns(const WhHistory *h) {
    MemoryModelWideSnSet out;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = n->next) {
        const WhEntry *e = whOwnerOf<WhEntry>(n);
        // Entries of this kind mark the end of a coherent set, so they are left out of the set the
        // models are compared with.
        if (e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            continue;
        }
        // One entry can carry several sequence numbers, so the inner list is walked too. A batch
        // entry with samples 4, 5 and 6 adds three numbers.
        for (REDAInlineListNode *vn = REDAInlineList_getFirst(&e->virtualSampleInfoList);
             vn != nullptr; vn = vn->next) {
            out.insert(snToInt64(whOwnerOf<WriterHistoryMemoryVirtualSampleInfo>(vn)->sn));
        }
    }
    return out;
}

struct Base {
    // All randomness of a run comes from this generator, so a seed replays the same steps. Adding,
    // removing or reordering a pick call changes what every later draw of that seed does.
    std::mt19937 rng;
    Driver d{true};
    // The derived constructors fill these properties. They must be complete before make builds the
    // history from them.
    Property p;
    // Declared after the driver and the properties it is built from, so it is destroyed before
    // them.
    std::unique_ptr<History> hist;
    explicit Base(unsigned seed) : rng(seed) {}
    // Yields 0 to n - 1. n must be positive, since n = 0 would divide by zero; callers add one to
    // a count or return early on an empty container.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    WhHistory *h() const { return hist->h; }
    PAVO_WriterHistory_Plugin *pl() const { return hist->plugin; }
    // Returns void because ASSERT_EQ returns from the function it stands in. A failed creation
    // does not stop the caller by itself, so each run method checks for a fatal failure right
    // after this call.
    void make() {
        hist = std::make_unique<History>(d, p.p);
        ASSERT_EQ(hist->createResult, 0);
    }
    // The bound is exclusive: it is the first number that is still not reclaimable. With below =
    // 5, numbers 1 to 4 are acknowledged and 5 is not. Without a reader argument the call passes
    // null.
    void ack(int32_t session, int64_t below, const MIGRtpsGuid *reader = nullptr) {
        int changed = 0;
        const REDASequenceNumber sn = snFromInt64(below);
        const MOXNtpTime now = t(50);
        EXPECT_EQ(pl()->changeFirstNonReclaimableSn(pl(), &changed, h(), session, reader, &sn, &now,
                                                    nullptr),
                  0);
    }
    void drain() {
        // Takes the list head afresh on every turn instead of stepping through the list, because
        // the removal invalidates the node just used. The loop ends only because each call unlinks
        // the entry it is given.
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&h()->entryList)) {
            int released = 0;
            h()->removeEntryFnc(pl(), &released, h(), whOwnerOf<WhEntry>(n), 0, 0, nullptr);
        }
    }
};

// ---- batches ----

struct BatchRun : Base {
    bool keepLast = false, durable = false, limited = false;
    int depth = 2;
    // A run uses this one session throughout, so its sequence counter numbers the batches of the
    // run.
    int32_t session = 0;
    // Index within the open batch at which the next group's samples start. It grows by each
    // group's sample count and returns to 0 when a new batch is begun.
    int32_t position = 0;
    // The model's own counter. In unlimited runs it must equal the history's nextSn after each
    // step; in limited runs it is merely copied from the history.
    int64_t nextSn = 1;
    std::map<int, std::deque<int64_t>> perInstance; // written and kept, oldest first
    std::vector<int64_t> open;                      // the open batch's sns
    // Filled when a batch is flushed. Samples of a batch still open have no entry here, so an
    // acknowledgement cannot remove them from the model.
    std::map<int64_t, int64_t> batchOf;             // sn -> its batch's session sn

    explicit BatchRun(unsigned seed) : Base(seed) {
        keepLast = pick(2) != 0;
        durable = pick(2) != 0;
        limited = pick(3) == 0;
        p.p.batchingEnabled = 1;
        p.p.maxSamplesPerBatch = 8;
        // 0 selects keep last and 1 keep all. The depth is set in both cases, but the model
        // applies it only under keep last.
        p.p.historyKind = keepLast ? 0 : 1;
        p.p.historyDepth = depth;
        p.p.keepAcknowledgedSamples = durable ? 1 : 0;
        p.p.maxBatches = limited ? 3 : -1;
        p.p.maxSamples = limited ? 40 : -1;
    }
    std::string config() const {
        return std::string("batches keepLast ") + (keepLast ? "1" : "0") + " durable " +
               (durable ? "1" : "0") + " limited " + (limited ? "1" : "0");
    }
    MemoryModelWideSnSet expected() const {
        MemoryModelWideSnSet out;
        for (const auto &[k, sns] : perInstance) {
            out.insert(sns.begin(), sns.end());
        }
        return out;
    }
    // Removes the number from all three structures, so that a sample evicted from the open batch
    // is not given a batch number at the next flush. The number is taken by value, so the caller
    // may pass an element of a list that is erased from here.
    void forget(int64_t sn) {
        for (auto &[k, sns] : perInstance) {
            sns.erase(std::remove(sns.begin(), sns.end(), sn), sns.end());
        }
        open.erase(std::remove(open.begin(), open.end(), sn), open.end());
        batchOf.erase(sn);
    }
    void addGroup() {
        WhSample *batch = nullptr;
        // The driver flushes a batch that has no room for another group.
        const WhSample *current = h()->sessionManager->sessions[session].batchSample;
        // Room is tested before the group's size is drawn, so the largest size, 5, is assumed. At
        // position 3 a group still fits (3 + 5 = 8); at position 4 the batch is flushed even if
        // the next group turns out to have one sample. A batch whose entries are used up is
        // flushed as well.
        if (current != nullptr && (current->entryLength == current->entryCapacity ||
                                   position + 5 > p.p.maxSamplesPerBatch)) {
            flush();
        }
        // Read again rather than through the earlier pointer, because the flush above may have
        // ended that batch.
        if (h()->sessionManager->sessions[session].batchSample == nullptr) {
            ASSERT_EQ(pl()->getBatchInProgress(pl(), &batch, h(), 1, &session, nullptr, 0, 0,
                                               nullptr, nullptr, nullptr),
                      0);
            position = 0;
        }
        const int k = pick(4);
        const int kindPick = pick(10);
        // Eight draws in ten give kind 0 with 1 to 5 samples; kinds 2 and 1 take one draw each and
        // carry a single sample.
        const int kind = kindPick < 8 ? 0 : kindPick == 8 ? 2 : 1;
        const int count = kind == 0 ? 1 + pick(5) : 1;
        PRESWriterHistoryDriverBatchSampleGroup g{};
        g.kind = kind;
        g.sampleCount = count;
        g.keyHash = key(static_cast<uint8_t>(k));
        g.sessionCount = 1;
        g.sessionIdInline = session;
        // The group points into itself here and at its inline sample info, so a copy of it would
        // still refer to this object. It has to live until addBatchSampleGroup returns.
        g.sessionIds = &g.sessionIdInline;
        g.sampleInfoInline = PRESWriterHistoryDriverBatchGroupSampleInfo{position, nullptr};
        g.sampleInfos = &g.sampleInfoInline;
        position += count;
        const int rc = pl()->addBatchSampleGroup(pl(), &g, h(), nullptr, nullptr, nullptr);
        // With few batches allowed a group may be refused, so codes 3 and 4 are accepted too. The
        // per-instance lists are left untouched from here on, which is why the run compares no
        // stored numbers for limited histories.
        if (limited) {
            ASSERT_TRUE(rc == 0 || rc == 3 || rc == 4) << rc;
            if (rc == 0) {
                nextSn = snToInt64(h()->nextSn);
            }
            return;
        }
        ASSERT_EQ(rc, 0);
        // A keep-last group larger than the depth keeps its last samples.
        const int kept = keepLast ? std::min(count, depth) : count;
        // Numbers are used up only for the samples that are kept. With depth 2, a group of 5
        // written when nextSn is 10 gets 10 and 11, and nextSn becomes 12, not 15.
        std::deque<int64_t> &sns = perInstance[k];
        for (int i = 0; i < kept; ++i) {
            sns.push_back(nextSn);
            open.push_back(nextSn);
            ++nextSn;
        }
        // Keep last evicts the oldest samples whether or not they are acknowledged or flushed.
        // With depth 2 and a list of 4, 7, a group adding 10 and 11 drops 4 and then 7. The loop
        // ends because forget shrinks this same list.
        while (keepLast && static_cast<int>(sns.size()) > depth) {
            const int64_t old = sns.front();
            forget(old);
        }
    }
    void flush() {
        int count = -1;
        WhSample *samples[2] = {};
        int32_t ids[2] = {};
        ASSERT_EQ(pl()->flushBatch(pl(), &count, samples, ids, nullptr, nullptr, h(), 1, &session,
                                   nullptr),
                  0);
        // One session is flushed, so at most one batch can come back; 0 means there was nothing to
        // hand out.
        ASSERT_TRUE(count == 0 || count == 1);
        if (count == 1) {
            // Read before the loan is returned, as the sample may not be used afterwards.
            const int64_t batchSn = snToInt64(samples[0]->generatorSample.sn);
            for (int64_t sn : open) {
                batchOf[sn] = batchSn;
            }
            EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, h(), samples[0], nullptr, nullptr), 0);
        }
        // Must follow the loop above, which needs these numbers to record the batch they went
        // into.
        open.clear();
        if (limited) {
            EXPECT_LE(h()->sessionManager->sessions[session].batchCount, 3);
        }
    }
    void acknowledge() {
        const int64_t top = snToInt64(*h()->sessionManager->sessions[session].snCounter);
        // Bounds are drawn from batch numbers, not sample numbers. With a counter of 3 the result
        // lies between 1, which acknowledges nothing, and 4, which covers batches 1 to 3.
        const int64_t below = 1 + pick(static_cast<int>(top) + 1);
        ack(session, below);
        // A durable history keeps acknowledged samples, so its expected content does not change. A
        // limited run has no lists to update.
        if (durable || limited) {
            return;
        }
        // Collected first and removed afterwards, because forget erases from batchOf and would
        // invalidate the iterator of the loop over it.
        std::vector<int64_t> gone;
        for (const auto &[sn, batch] : batchOf) {
            // A batch goes as a whole: all its remaining samples share one number. With below = 3,
            // batches 1 and 2 leave the model and batch 3 stays.
            if (batch < below) {
                gone.push_back(sn);
            }
        }
        for (int64_t sn : gone) {
            forget(sn);
        }
    }
    void run(int steps) {
        make();
        if (HasFatalFailure()) {
            return;
        }
        for (int step = 0; step < steps; ++step) {
            // Of ten draws, six add a group, two flush and two acknowledge, so batches usually
            // fill with several groups before they end.
            const int op = pick(10);
            std::string what;
            if (op < 6) {
                what = "group";
                addGroup();
            } else if (op < 8) {
                what = "flush";
                flush();
            } else {
                what = "acknowledge";
                acknowledge();
            }
            ASSERT_FALSE(HasFatalFailure()) << "step " << step << " " << what;
            ASSERT_TRUE(invariantsHold(h())) << "step " << step << " " << what;
            // The comparison is exact in both directions: a sample lost too early and one kept too
            // long both fail. The sequence counter is checked as well, since a wrong number of
            // kept samples in a group would shift all later numbers.
            if (!limited) {
                const MemoryModelWideSnSet stored = storedSns(h()), model = expected();
                ASSERT_EQ(stored, model) << "step " << step << " " << what << "\nstored"
                                         << text(stored) << "\nmodel " << text(model);
                ASSERT_EQ(snToInt64(h()->nextSn), nextSn) << "step " << step;
            }
        }
        // The last batch may still be open. It is ended the regular way, and its loan given back,
        // before the entries are removed.
        flush();
        drain();
    }
    static bool HasFatalFailure() { return ::testing::Test::HasFatalFailure(); }
};

// ---- instances: purge, replacement, iterations ----

struct InstanceRun : Base {
    int replacement = 1;
    bool durable = false;
    // Samples whose loan the history has handed out in write and not yet got back. They stay out
    // across other steps, so purges, replacement and acknowledgements meet instances with samples
    // on loan.
    std::vector<WhSample *> lent;
    bool sampleIterationOpen = false;
    bool instanceIterationOpen = false;
    // Holds key bytes rather than pointers, because an instance may be removed between two steps
    // of an open iteration.
    std::set<std::vector<unsigned char>> returned; // by the open instance iteration
    // Advanced only by tick, so the times passed to the history never go backwards.
    int64_t clock = 1;

    explicit InstanceRun(unsigned seed) : Base(seed) {
        replacement = 1 + pick(5);
        durable = pick(2) != 0;
        // The keys are drawn from six values, so a limit of three makes writes run into
        // replacement often. The check in write repeats this number and must change with it.
        p.p.maxInstances = 3;
        p.p.instanceReplacementKind = replacement;
        p.p.keepAcknowledgedSamples = durable ? 1 : 0;
        p.p.historyKind = 0;
        p.p.historyDepth = 2;
        // Half the runs keep the instance update records of the responses
        // to instance-state requests, some with the update-order lists.
        p.p.instanceStateResponsesEnabled = pick(2);
        p.p.useSecondClock = pick(2);
        // One draw in three disables this autopurge; the others give a delay of 0 to 3. As tick
        // moves the clock by 1 or 2, a finite delay can run out within a few ticks.
        p.p.autopurgeUnregisteredInstanceDelay =
            pick(3) == 0 ? MOXNtpTime MOX_NTP_TIME_INFINITE : t(pick(4));
        p.p.autopurgeDisposedInstanceDelay =
            pick(3) == 0 ? MOXNtpTime MOX_NTP_TIME_INFINITE : t(pick(4));
    }
    std::string config() const {
        return "instances replacement " + std::to_string(replacement) + " durable " +
               std::to_string(durable) + " responses " +
               std::to_string(p.p.instanceStateResponsesEnabled) + "/" +
               std::to_string(p.p.useSecondClock) + " delays " +
               std::to_string(p.p.autopurgeUnregisteredInstanceDelay.sec) + "/" +
               std::to_string(p.p.autopurgeDisposedInstanceDelay.sec);
    }
    void write() {
        const int k = pick(6);
        const int kind = pick(10) < 6 ? 0 : 1 + pick(3);
        const MIGRtpsKeyHash kh = key(static_cast<uint8_t>(k));
        const MOXNtpTime now = t(clock);
        WhSample *made[2] = {};
        int32_t ids[2] = {};
        int count = 0;
        const int rc =
            pl()->addSample(pl(), &count, made, ids, nullptr, nullptr, h(), kind, &kh, &now, "data",
                            nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr, nullptr);
        // A write may be refused at the limits, so codes 3, 5 and 6 count as valid outcomes
        // besides 0. Anything else fails the run.
        ASSERT_TRUE(rc == 0 || rc == 3 || rc == 5 || rc == 6) << "write code " << rc;
        for (int i = 0; i < count; ++i) {
            lent.push_back(made[i]);
        }
        // Checked after refused writes too: whichever replacement kind is in force, the limit may
        // not be exceeded even for a moment between steps.
        EXPECT_LE(h()->instanceCount, 3);
    }
    void giveBack() {
        // No loan goes back while a sample iteration is open; the loop in run that trims old loans
        // keeps the same rule.
        if (lent.empty() || sampleIterationOpen) {
            return;
        }
        // A random loan is chosen, so samples come back in a different order from the one they
        // were lent in.
        const size_t i = static_cast<size_t>(pick(static_cast<int>(lent.size())));
        const MOXNtpTime now = t(clock);
        EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, h(), lent[i], &now, nullptr), 0);
        lent.erase(lent.begin() + static_cast<long>(i));
    }
    void acknowledge() {
        // With nextSn at 5 the bound lies between 1 and 6, so it may be a no-op, repeat an earlier
        // bound or go past the last sample written.
        const int64_t below = 1 + pick(static_cast<int>(snToInt64(h()->nextSn)) + 1);
        if (!sampleIterationOpen) {
            ack(0, below);
            return;
        }
        // While a sample iteration is open nothing changes.
        const MemoryModelWideSnSet before = storedSns(h());
        // The count is compared besides the stored numbers, because a durable history would keep
        // the samples anyway and the set alone would not show that the acknowledgement took
        // effect.
        const int nonReclaimable = h()->nonReclaimableSampleCount;
        ack(0, below);
        EXPECT_EQ(storedSns(h()), before);
        EXPECT_EQ(h()->nonReclaimableSampleCount, nonReclaimable);
    }
    void sampleIteration() {
        if (!sampleIterationOpen) {
            const int rc = pl()->beginSampleIteration(pl(), h(), 0, nullptr);
            // Code 7 is accepted as a refusal to begin. The iteration then counts as closed, and a
            // later step tries again.
            ASSERT_TRUE(rc == 0 || rc == 7);
            sampleIterationOpen = rc == 0;
            return;
        }
        // Each call makes one move, so other operations fall between the moves. Two times in three
        // the iteration advances; otherwise, or when no sample is left, control falls through and
        // ends it.
        if (pick(3) != 0) {
            WhSample *s = nullptr;
            EXPECT_EQ(pl()->nextSample(pl(), &s, h(), 0), 0);
            if (s != nullptr) {
                return;
            }
        }
        EXPECT_EQ(pl()->endSampleIteration(pl(), h(), 0), 0);
        sampleIterationOpen = false;
    }
    void instanceIteration() {
        if (!instanceIterationOpen) {
            ASSERT_EQ(pl()->beginInstanceIteration(pl(), h(), nullptr), 0);
            instanceIterationOpen = true;
            // Uniqueness holds within one iteration only, so the record starts empty for each new
            // one.
            returned.clear();
            return;
        }
        if (pick(4) != 0) {
            PAVO_WriterHistory_Instance *i = nullptr;
            ASSERT_EQ(pl()->nextInstance(pl(), &i, h()), 0);
            if (i != nullptr) {
                const std::vector<unsigned char> k(i->keyHash.value, i->keyHash.value + 16);
                // Identity goes by key hash. An instance purged and written again under the same
                // key during one iteration must therefore not be returned a second time either.
                EXPECT_TRUE(returned.insert(k).second) << "an instance returned twice";
                // Looking the key up again proves that the pointer is the instance the history
                // holds now, not merely one that once had this key.
                EXPECT_EQ(hist->find(i->keyHash), reinterpret_cast<WhInstance *>(i))
                    << "the iteration returned an instance that is gone";
                return;
            }
        }
        EXPECT_EQ(pl()->endInstanceIteration(pl(), h()), 0);
        instanceIterationOpen = false;
    }
    void purge() {
        // The key may belong to an instance that was never written or is already gone, so code 6
        // is accepted besides success.
        const MIGRtpsKeyHash kh = key(static_cast<uint8_t>(pick(6)));
        const int rc = pl()->purgeInstance(pl(), h(), &kh, nullptr);
        ASSERT_TRUE(rc == 0 || rc == 6) << "purge code " << rc;
    }
    void tick() {
        clock += 1 + pick(2);
        const MOXNtpTime now = t(clock);
        int changed = 0;
        // Hands the new time to the history, so that finite autopurge delays can run out even when
        // no write follows.
        EXPECT_EQ(pl()->pruneExpiredSamples(pl(), &changed, h(), &now, nullptr), 0);
    }
    void run(int steps) {
        make();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        for (int step = 0; step < steps; ++step) {
            const int op = pick(20);
            std::string what;
            if (op < 7) {
                what = "write";
                write();
            } else if (op < 10) {
                what = "give back";
                giveBack();
            } else if (op < 13) {
                what = "acknowledge";
                acknowledge();
            } else if (op < 15) {
                what = "sample iteration";
                sampleIteration();
            } else if (op < 17) {
                what = "instance iteration";
                instanceIteration();
            } else if (op < 18) {
                what = "purge";
                purge();
            } else {
                what = "tick";
                tick();
            }
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "step " << step << " " << what;
            ASSERT_TRUE(invariantsHold(h())) << "step " << step << " " << what;
            // Loans kept long: give back the oldest beyond four.
            while (lent.size() > 4 && !sampleIterationOpen) {
                const MOXNtpTime now = t(clock);
                EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, h(), lent[0], &now, nullptr), 0);
                lent.erase(lent.begin());
            }
        }
        // The order of the ending matters: iterations are closed first, then the loans are
        // returned, as during the run none goes back while a sample iteration is open. The
        // invariants are checked once more before the entries are removed.
        if (sampleIterationOpen) {
            EXPECT_EQ(pl()->endSampleIteration(pl(), h(), 0), 0);
        }
        if (instanceIterationOpen) {
            EXPECT_EQ(pl()->endInstanceIteration(pl(), h()), 0);
        }
        const MOXNtpTime now = t(clock);
        for (WhSample *s : lent) {
            EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, h(), s, &now, nullptr), 0);
        }
        lent.clear();
        EXPECT_TRUE(invariantsHold(h()));
        drain();
    }
};

// ---- application acknowledgement ----

struct AckRun : Base {
    bool durable = true, subscriptions = false;
    // The entry, its list and the message are linked to each other by pointers, so they are
    // members that outlive each call and are reused for the next message.
    whtest::AppAckEntry entry;
    REDAInlineList entries{};
    MIGRtpsAppAck message{};
    struct Reader {
        bool appAck = false;
        std::string subscription; // empty: none
        MemoryModelWideSnSet acked;
    };
    // Replaced as a whole on each subscription change. The empty string is not among the names, so
    // a reader without a subscription does not match any.
    std::set<std::string> subscriptionNames; // what the history holds
    std::map<uint32_t, Reader> readers;
    // A flag goes from false to true and not back: a reader that joins later does not undo an
    // acknowledgement.
    std::map<int64_t, bool> appAcked; // the reference, per written sample
    MemoryModelWideSnSet ackedEver;
    // Doubles as the number of the last sample, as the model expects the history to number its
    // samples 1, 2, 3 and so on.
    int64_t written = 0;

    explicit AckRun(unsigned seed) : Base(seed) {
        // Two runs in three are durable, because only those are compared with the reference.
        durable = pick(3) != 0;
        subscriptions = pick(2) != 0;
        p.p.appAckEnabled = 1;
        p.p.durableSubscriptionsEnabled = subscriptions ? 1 : 0;
        p.p.keepAcknowledgedSamples = durable ? 1 : 0;
        p.p.appAckRemoteReaderCount = 8;
    }
    std::string config() const {
        return std::string("app-ack durable ") + (durable ? "1" : "0") + " subscriptions " +
               (subscriptions ? "1" : "0");
    }
    // The id changes only the upper part of the last word: id 1 gives 0x107 and id 4 gives 0x407,
    // so the four readers differ while sharing the prefix.
    static MIGRtpsGuid readerGuid(uint32_t id) { return MIGRtpsGuid{7, 7, 7, 0x100 * id + 7}; }
    int appAckReaders() const {
        int n = 0;
        for (const auto &[id, r] : readers) {
            n += r.appAck ? 1 : 0;
        }
        return n;
    }
    // The acknowledgement model's recomputation: what every app-ack reader
    // has acknowledged is acknowledged for good.
    void recompute() {
        // Stays empty while there is no application-acknowledging reader, which differs from a
        // common set with no elements. In both cases nothing new is acknowledged.
        std::optional<MemoryModelWideSnSet> all;
        for (const auto &[id, r] : readers) {
            if (!r.appAck) {
                continue;
            }
            MemoryModelWideSnSet both;
            if (all) {
                // The result goes into a separate set, because set_intersection may not write into
                // its inputs. Readers that acknowledged {1, 2, 3} and {2, 3, 5} leave {2, 3}.
                std::set_intersection(all->begin(), all->end(), r.acked.begin(), r.acked.end(),
                                      std::inserter(both, both.end()));
                all = both;
            } else {
                all = r.acked;
            }
        }
        if (all) {
            // Adds and does not replace: when a new reader with an empty set joins, the common set
            // shrinks to nothing, but earlier acknowledgements stay.
            ackedEver.insert(all->begin(), all->end());
        }
        for (auto &[sn, flag] : appAcked) {
            flag = flag || ackedEver.count(sn) != 0;
        }
    }
    void write() {
        WhSample *made[2] = {};
        int32_t ids[2] = {};
        int count = 0;
        const MIGRtpsKeyHash kh = key(static_cast<uint8_t>(pick(3)));
        const MOXNtpTime now = t(1);
        const int rc =
            pl()->addSample(pl(), &count, made, ids, nullptr, nullptr, h(), 0, &kh, &now, "data",
                            nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr, nullptr);
        ASSERT_EQ(rc, 0);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, h(), made[i], nullptr, nullptr), 0);
        }
        ++written;
        // Decided by the readers present at this moment. With no application-acknowledging reader
        // the sample starts out acknowledged, and one joining later does not change that.
        appAcked[written] = appAckReaders() == 0;
    }
    void join() {
        const uint32_t id = 1 + static_cast<uint32_t>(pick(4));
        const bool appAck = pick(3) != 0;
        const char *name = subscriptions && pick(2) != 0 ? (pick(2) != 0 ? "s1" : "s2") : nullptr;
        const MIGRtpsGuid g = readerGuid(id);
        int changed = 0;
        ASSERT_EQ(
            pl()->assertRemoteReader(pl(), &changed, h(), &g, name, appAck ? 1 : 0, 0, 1, nullptr),
            0);
        // Tested after the call on purpose: the history has seen the repeated join, while the
        // model keeps the flag and subscription of the first one. leave later takes back all these
        // references.
        if (readers.count(id) != 0) {
            return; // the same reader again: a second reference
        }
        if (!appAck && name == nullptr) {
            return; // not tracked
        }
        readers[id].appAck = appAck;
        readers[id].subscription = name != nullptr ? name : "";
    }
    void leave() {
        if (readers.empty()) {
            return;
        }
        auto it = readers.begin();
        std::advance(it, pick(static_cast<int>(readers.size())));
        const MIGRtpsGuid g = readerGuid(it->first);
        int changed = 0;
        ASSERT_EQ(pl()->removeRemoteReader(pl(), &changed, h(), &g, it->second.appAck ? 1 : 0, 0,
                                           nullptr),
                  0);
        // Every reference goes: the reader was asserted once or more, so
        // remove until the history no longer knows it.
        while (WriterHistoryRemoteReaderManager_findRemoteReader(h()->remoteReaderManager, &g, 0) !=
               nullptr) {
            ASSERT_EQ(pl()->removeRemoteReader(pl(), &changed, h(), &g, it->second.appAck ? 1 : 0,
                                               0, nullptr),
                      0);
        }
        // Unless its durable subscription stays, the history acknowledges
        // everything on the leaving reader's behalf first.
        Reader &r = it->second;
        // A reader without a subscription takes this branch as well. Suppose it acknowledged {1}
        // of three samples and another reader {1, 2}: its set becomes {1, 2, 3}, the common set
        // {1, 2}, and sample 2 is now acknowledged.
        if (r.appAck && subscriptionNames.count(r.subscription) == 0) {
            for (int64_t x = 1; x <= written; ++x) {
                r.acked.insert(x);
            }
            recompute();
        }
        // Read before the erase, which destroys the element that r refers to.
        const bool marks = r.appAck;
        readers.erase(it);
        // With one reader fewer the common set can only grow, so samples that waited just for the
        // reader that left become acknowledged now.
        if (appAckReaders() > 0) {
            recompute();
        } else if (marks) {
            // The last application-acknowledging reader left every virtual
            // writer marked changed: with nobody to wait for, everything
            // counts as acknowledged.
            for (int64_t x = 1; x <= written; ++x) {
                ackedEver.insert(x);
            }
            for (auto &[sn, flag] : appAcked) {
                flag = true;
            }
        }
    }
    void appAck() {
        std::vector<uint32_t> ids;
        for (const auto &[id, r] : readers) {
            if (r.appAck) {
                ids.push_back(id);
            }
        }
        if (ids.empty()) {
            return;
        }
        const uint32_t id = ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
        whtest::Intervals given;
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            // With ten samples written, a lies between -1 and 12 and the interval's end up to five
            // beyond it. Intervals may thus overlap, come unsorted, or cover numbers not written
            // yet or below the first.
            const int64_t a = pick(static_cast<int>(written) + 4) - 1;
            given.emplace_back(a, a + pick(6));
        }
        // The list still links the entry of the previous message, so it is reset before the same
        // entry is added again.
        REDAInlineList_initialize(&entries);
        MIGRtpsAppAck_setFromList(&message, &entries);
        MIGRtpsAppAck_assertVirtualWriter(&message, entry.set(hist->writerGuid, given));
        const MIGRtpsGuid g = readerGuid(id);
        int changed = 0;
        ASSERT_EQ(pl()->assertAppAck(pl(), &changed, h(), &message, &g, 0, nullptr), 0);
        Reader &r = readers[id];
        bool fresh = false;
        for (const auto &[a, b] : given) {
            // The model counts only numbers that exist: with three samples written, the interval
            // from -1 to 4 becomes 1 to 3. A sample written later is not acknowledged in advance.
            for (int64_t x = std::max<int64_t>(a, 1); x <= std::min(b, written); ++x) {
                // The insert has to stand on the left of the ||. The other way round, the first
                // new number would short-circuit the rest and they would not be recorded.
                fresh = r.acked.insert(x).second || fresh;
            }
        }
        if (fresh) {
            recompute();
        }
    }
    void protocolAck() {
        const int64_t below = 1 + pick(static_cast<int>(written) + 2);
        std::vector<uint32_t> ids;
        for (const auto &[id, r] : readers) {
            ids.push_back(id);
        }
        // Without a tracked reader, or one time in three, no reader is named. The model is left
        // alone in every case, so agree then verifies that protocol acknowledgements do not touch
        // the application-acknowledged flags.
        if (ids.empty() || pick(3) == 0) {
            ack(0, below);
            return;
        }
        const MIGRtpsGuid g =
            readerGuid(ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))]);
        ack(0, below, &g);
    }
    void subscriptionsChange() {
        std::vector<PAVO_WriterHistory_DurableSubscription> elements;
        if (pick(3) != 0) {
            elements.push_back({"s1", 1 + pick(2)});
        }
        if (pick(2) != 0) {
            elements.push_back({"s2", 1});
        }
        // The sequence borrows the vector's memory, which stays alive until the call has returned.
        // With both draws failing it is empty, which clears the subscriptions in the model.
        const PAVO_WriterHistory_DurableSubscriptionSeq seq{static_cast<uint32_t>(elements.size()),
                                                            static_cast<uint32_t>(elements.size()),
                                                            elements.data()};
        int changed = 0;
        ASSERT_EQ(pl()->setDurableSubscriptions(pl(), &changed, h(), &seq, nullptr), 0);
        subscriptionNames.clear();
        for (const auto &e : elements) {
            subscriptionNames.insert(e.name);
        }
    }
    ::testing::AssertionResult agree() const {
        if (!durable) {
            return ::testing::AssertionSuccess();
        }
        // Only stored samples are checked; the reference also keeps the numbers of samples the
        // history has since dropped. A stored number the model does not know is an error.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h()->entryList); n != nullptr;
             n = n->next) {
            const WhEntry *e = whOwnerOf<WhEntry>(n);
            for (REDAInlineListNode *vn = REDAInlineList_getFirst(&e->virtualSampleInfoList);
                 vn != nullptr; vn = vn->next) {
                const auto *vs = whOwnerOf<WriterHistoryMemoryVirtualSampleInfo>(vn);
                const int64_t sn = snToInt64(vs->sn);
                auto it = appAcked.find(sn);
                if (it == appAcked.end()) {
                    return ::testing::AssertionFailure() << "sample " << sn << " not written";
                }
                // The history's flag is reduced to a bool first, so any non-zero value matches
                // true.
                if ((vs->isAppAcked != 0) != it->second) {
                    return ::testing::AssertionFailure()
                           << "sample " << sn << " app-acked " << vs->isAppAcked << " model "
                           << it->second << " (acknowledged by all:" << text(ackedEver) << ")";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
    void run(int steps) {
        make();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        for (int step = 0; step < steps; ++step) {
            const int op = pick(20);
            std::string what;
            if (op < 6) {
                what = "write";
                write();
            } else if (op < 9) {
                what = "join";
                join();
            } else if (op < 11) {
                what = "leave";
                leave();
            } else if (op < 16) {
                what = "APP_ACK";
                appAck();
            } else if (op < 19) {
                what = "protocol acknowledgement";
                // In runs without subscriptions the one remaining draw in twenty does nothing, and
                // the checks below merely run again.
                protocolAck();
            } else if (subscriptions) {
                what = "durable subscriptions";
                subscriptionsChange();
            }
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "step " << step << " " << what;
            ASSERT_TRUE(invariantsHold(h())) << "step " << step << " " << what;
            ASSERT_TRUE(agree()) << "step " << step << " " << what;
        }
        drain();
    }
};

template <class Run> void runSeeds(const char *family, int seeds, int steps) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps); // refusals log; keep the output short
    for (int s = 1; s <= seeds; ++s) {
        // Every seed gets its own driver, properties and history, so nothing carries over from one
        // run to the next.
        Run run(static_cast<unsigned>(s));
        SCOPED_TRACE(::testing::Message() << family << " seed " << s << " " << run.config());
        run.run(steps);
        // The failure state lasts for the whole test, so going on would report every later seed as
        // failed. Seeds start at 1: to replay seed 17 the seed count must be at least 17. The step
        // count does not affect the draws, so raising it repeats the same first steps.
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
            std::printf("MemoryModelWide: %s seed %d failed\n", family, s);
            return;
        }
    }
}

// By default 40 seeds of 400 steps, or 16,000 checked steps. The two variables apply to all three
// tests alike.
TEST(MemoryModelWide, Batches) {
    runSeeds<BatchRun>("batches", envOr("PAVO_WH_WIDE_SEEDS", 40),
                       envOr("PAVO_WH_WIDE_STEPS", 400));
}

TEST(MemoryModelWide, PurgeReplacementAndIterations) {
    runSeeds<InstanceRun>("instances", envOr("PAVO_WH_WIDE_SEEDS", 40),
                          envOr("PAVO_WH_WIDE_STEPS", 400));
}

TEST(MemoryModelWide, ApplicationAcknowledgement) {
    runSeeds<AckRun>("app-ack", envOr("PAVO_WH_WIDE_SEEDS", 40), envOr("PAVO_WH_WIDE_STEPS", 400));
}

} // namespace
