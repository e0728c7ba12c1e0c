// A seeded random walk over one matched reader, keyed or unkeyed, best
// effort or reliable: DATA in order and with gaps (best effort) or out of
// order within a window (reliable), the losses and commits the reader
// services report, reads and takes plain and through conditions, and read
// and query conditions (a parity filter) created and deleted. After every
// step the queue's bookkeeping checks out and one condition picked at random
// triggers exactly when a read or take through it finds a sample; a take
// through a condition that got everything leaves it untriggered. No sample
// is taken twice or taken without having been sent. At the end everything
// is taken and no condition triggers.
//
// Seeds: PAVO_READER_CONDITION_SEEDS (default 8) from
// PAVO_READER_CONDITION_FIRST_SEED (default 1), each
// PAVO_READER_CONDITION_STEPS steps (default 250); a failure names its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pres/pres_contentFilter.h"
#include "psReaderMatchFixture.h"
#include "support/cstReaderCollatorChecker.h"
#include "support/psReaderQueueChecker.h"

namespace {

using pstest::Loan;
using Param = std::tuple<bool, bool>; // keyed, reliable

// Drives a reader with random steps while a small model on the test's side says what may come out:
// sent_ holds the values the reader accepted, taken_ those already taken, and lead_, next_ and
// received_ imitate a writer's sequence numbers. run() makes a reader and match for a seed, then
// repeats step(), check(), probe() and check() before drain() empties the reader. A sample's value
// is its sequence number, which ties what a take returns to what deliver() sent. Random choices go
// through pick(), so adding or reordering calls to it changes the walk that a seed stands for.
constexpr uint32_t kPsReaderConditionRandomAll = 0xFFFFFFFF;
// A result of this size may have left samples behind, so probe() concludes that it got everything
// only from a smaller one.
constexpr int32_t kMaxPerRead = 64;

// An unset variable gives the fallback; text without a leading number gives 0, as atoi does, which
// as a count of seeds or steps runs none.
int psReaderConditionRandomEnvOr(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

// "parity" passes the samples whose value has the parity its parameter
// names; the filter object is the value's offset in the sample.
struct Parity {
    // compile() hands out the addresses of these two, so a compiled filter allocates nothing and
    // finalize() has nothing to release.
    static inline int even = 0;
    static inline int odd = 1;
    static void *compile(int32_t, void *, const char *, const char *const *parameters,
                         int32_t count, MOXCdrTypeCode *, PRESTypePluginOuterOperation, void *,
                         int *error) {
        *error = 0;
        // Only the first character of the first parameter counts: "1" selects odd, while "0" or no
        // parameter at all selects even.
        return count > 0 && parameters[0][0] == '1' ? &odd : &even;
    }
    // Value 7 gives 7 & 1 = 1, which passes when the handle points at odd and fails when it points
    // at even. memcpy reads the value without assuming that the address is aligned for an int.
    static int evaluate(int32_t, void *filterObject, void *handle, const void *sample,
                        const void *) {
        int32_t value = 0;
        std::memcpy(&value,
                    static_cast<const char *>(sample) + *static_cast<const size_t *>(filterObject),
                    sizeof value);
        return (value & 1) == *static_cast<const int *>(handle) ? 1 : 0;
    }
    static void finalize(int32_t, void *, void *) {}
};

// probe() needs the masks and the parity next to the handle to judge what a read through the
// condition may return and whether it must leave it untriggered.
struct Condition {
    PRESCondition *c;
    uint32_t sampleMask;
    uint32_t viewMask;
    uint32_t instanceMask;
    int parity; // -1: a read condition
};

class ConditionWalk : public pstest::PsReaderMatchFixture,
                      public ::testing::WithParamInterface<Param> {
  protected:
    void SetUp() override {
        // Set ahead of the fixture's SetUp, so that the choice is already in place while the
        // fixture builds.
        reliableQueues_ = std::get<1>(GetParam());
        PsReaderMatchFixture::SetUp();
        offset_ = keyedParam() ? offsetof(TestSample, value) : offsetof(Counter, value);
        PRESContentFilter filter{};
        filter.compile = Parity::compile;
        filter.evaluate = Parity::evaluate;
        filter.evaluateOnSerialized = Parity::evaluate;
        filter.finalize = Parity::finalize;
        // The filter gets the address of offset_, not its number, and evaluate() reads through it
        // on each call. That is why the offset is a member and not a local of SetUp().
        filter.filterObject = &offset_;
        int reason = 0;
        ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, &reason, "parity",
                                                            &filter, 1, worker_),
                  1);
        writer_ = remoteWriter(kWriter);
    }
    static bool keyedParam() { return std::get<0>(GetParam()); }
    static bool reliable() { return std::get<1>(GetParam()); }

    void run(uint32_t seed, int steps) {
        rng_.seed(seed);
        conditions_.clear();
        sent_.clear();
        taken_.clear();
        received_.clear();
        // The seed goes above the low byte, so readers of different seeds get different ids: seed
        // 1 gives 0x107 keyed and 0x104 unkeyed.
        e_ = reader((static_cast<uint32_t>(seed) << 8) | (keyedParam() ? 0x07u : 0x04u),
                    kMaxPerRead, 32);
        match_ = match(e_, writer_);
        if (keyedParam()) {
            collatorChecker_ = std::make_unique<pavo::test::CollatorChecker>(keyed(e_));
        } else {
            queueChecker_ = std::make_unique<pavo::test::PsReaderQueueChecker>(unkeyed(e_));
        }
        // Numbers go on from the previous seed, so the new reader's window has to start at the
        // next unused number; what the old reader was still waiting for is dropped.
        lead_ = next_;
        for (int step = 0; step < steps && !HasFailure(); ++step) {
            const std::string what = this->step();
            recent_.push_back(what);
            if (recent_.size() > 16) {
                recent_.erase(recent_.begin());
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " " +
                         what);
            check(what);
            probe();
            // The probe marks samples read or takes them, so the bookkeeping is checked a second
            // time.
            check("probe");
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " end");
        drain();
        for (const Condition &c : conditions_) {
            EXPECT_EQ(PRESCondition_get_trigger_value(c.c), 0) << "everything was taken";
        }
        int reason = 0;
        // Leaves the pointers in conditions_ dangling until the next run() clears the vector;
        // nothing in between may use them.
        EXPECT_EQ(PRESPsReader_destroyAllConditions(handle(e_), &reason, worker_), 1);
        collatorChecker_.reset();
        queueChecker_.reset();
    }

    // n must be at least 1, hence the checks for an empty conditions_ before picking from it. The
    // standard leaves the distribution's algorithm open, so a seed repeats its walk only with the
    // same standard library.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // One random step; its name.
    std::string step() {
        // Out of 100: 40 receive, 8 lose or commit, 12 read or take, 12 create, 6 delete, and the
        // remaining 22 receive again, so that samples keep coming.
        const int r = pick(100);
        if (r < 40) {
            return receive();
        }
        if (r < 48) {
            return loseOrCommit();
        }
        if (r < 60) {
            const bool take = pick(2) == 0;
            Loan l = readOrTake(e_, take, pick(3) == 0 ? 1 + pick(4) : -1,
                                pick(2) == 0 ? -1 : static_cast<int32_t>(1 + pick(3)));
            // The values are read out of the loan, so this has to come before finish() gives the
            // loan back.
            account(l, take);
            EXPECT_EQ(finish(e_, l), 1);
            return take ? "take" : "read";
        }
        // With 12 conditions in place a roll of 60 to 71 falls through to the delete below, which
        // keeps the number bounded.
        if (r < 72 && conditions_.size() < 12) {
            return create();
        }
        if (r < 78 && !conditions_.empty()) {
            const size_t i = static_cast<size_t>(pick(static_cast<int>(conditions_.size())));
            EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e_), conditions_[i].c, worker_),
                      PRES_RETURN_OK);
            conditions_.erase(conditions_.begin() + static_cast<std::ptrdiff_t>(i));
            return "delete";
        }
        return receive();
    }

    // A DATA of key 0..3 whose value is its number.
    std::string receive() {
        // One second passes for each eight numbers, for example 52 when next_ is 17. As next_
        // never decreases, neither does the time.
        const MOXNtpTime now{static_cast<int64_t>(50 + next_ / 8), 0};
        if (!reliable()) {
            // One time in six, one to three numbers are skipped. With next_ 5 and a gap of 2,
            // numbers 5 and 6 are lost, the loss is reported with number 7 and count 2, and 7 is
            // then delivered.
            const int gap = pick(6) == 0 ? 1 + pick(3) : 0;
            next_ += gap;
            const REDASequenceNumber sn = number(next_);
            if (gap != 0) {
                COMMENDReaderSampleListener *l = &service_->readerSampleListener;
                l->onLostData(l, &sn, -1, &now, static_cast<uint32_t>(gap), match_.argument.get(),
                              worker_);
            }
            deliver(next_++, nullptr, nullptr, now);
            return "receive";
        }
        // Reliable: any number not yet received within eight of the lead.
        int64_t sn = lead_ + pick(8);
        // Steps over numbers already delivered, which can lead past the eight: with lead 10 and 17
        // already received, picking 17 ends at 18.
        while (received_.count(sn) != 0) {
            ++sn;
        }
        const REDASequenceNumber before = number(lead_);
        received_.insert(sn);
        // Moves the lead over the unbroken run that this number completes. With lead 10 and 11 and
        // 12 received, the arrival of 10 gives before 10 and after 13; the arrival of 14 instead
        // leaves both at 10. Afterwards received_ again holds only numbers above the lead.
        while (received_.count(lead_) != 0) {
            received_.erase(lead_++);
        }
        // An out-of-order number below the highest one must not pull next_ back, since the clock
        // and the next seed's start depend on it.
        next_ = std::max(next_, sn + 1);
        const REDASequenceNumber after = number(lead_);
        deliver(sn, &before, &after, now);
        return "receive " + std::to_string(sn);
    }
    void deliver(int64_t sn, const REDASequenceNumber *before, const REDASequenceNumber *after,
                 const MOXNtpTime &now) {
        const int key = pick(4);
        const int value = static_cast<int>(sn);
        MIGGeneratorSample s = dataFor(e_, sn, key, value);
        COMMENDReaderSampleListener *l = &service_->readerSampleListener;
        int keep = 0;
        // Only a sample the reader accepts enters the model; a refused one must never show up in a
        // take.
        if (l->onNewData(l, const_cast<REDASequenceNumber *>(before), after, &keep, &s, -1, &now,
                         match_.argument.get(), worker_) != 0) {
            sent_.insert(value);
        }
    }

    // Best effort: a GAP's commit. Reliable: the numbers below the first
    // received one above the lead are given up, or a plain commit.
    std::string loseOrCommit() {
        COMMENDReaderSampleListener *l = &service_->readerSampleListener;
        const MOXNtpTime now{static_cast<int64_t>(50 + next_ / 8), 0};
        if (!reliable() || received_.empty() || pick(3) == 0) {
            if (!reliable()) {
                // Best effort has nothing outstanding, so the commit names the number that comes
                // next.
                lead_ = next_;
            }
            const REDASequenceNumber sn = number(lead_);
            l->onCommitData(l, &sn, -1, &now, match_.argument.get(), worker_);
            return "commit";
        }
        // The set is ordered, so this is the lowest number above the gap. With lead 10 and 13, 14
        // and 17 received, 10 to 12 are given up, the lead moves to 15 and the commit names 15,
        // while 17 stays in received_. As receive() picks from the lead upward, the given-up
        // numbers are never delivered later.
        const int64_t first = *received_.begin();
        const REDASequenceNumber lostBelow = number(first);
        l->onLostData(l, &lostBelow, -1, &now, 0, match_.argument.get(), worker_);
        lead_ = first;
        while (received_.count(lead_) != 0) {
            received_.erase(lead_++);
        }
        const REDASequenceNumber sn = number(lead_);
        l->onCommitData(l, &sn, -1, &now, match_.argument.get(), worker_);
        return "lose below " + std::to_string(first);
    }

    std::string create() {
        static constexpr uint32_t kSample[] = {PRES_SAMPLE_STATE_READ, PRES_SAMPLE_STATE_NOT_READ,
                                               kPsReaderConditionRandomAll};
        static constexpr uint32_t kView[] = {PRES_VIEW_STATE_NEW, PRES_VIEW_STATE_NOT_NEW,
                                             kPsReaderConditionRandomAll};
        static constexpr uint32_t kInstance[] = {PRES_INSTANCE_STATE_ALIVE,
                                                 PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                                                 kPsReaderConditionRandomAll};
        // Braces evaluate their elements from left to right, so the picks happen in a fixed order.
        // Instance masks are mostly left wide open, and about one condition in three becomes a
        // query condition.
        Condition c{nullptr, kSample[pick(3)], kView[pick(3)],
                    pick(5) == 0 ? kInstance[pick(3)] : kPsReaderConditionRandomAll,
                    pick(3) == 0 ? pick(2) : -1};
        if (c.parity < 0) {
            c.c = PRESPsReader_createReadCondition(handle(e_), c.sampleMask, c.viewMask,
                                                   c.instanceMask, kPsReaderConditionRandomAll,
                                                   worker_);
        } else {
            // The last "parity" is the name registered in SetUp(); the single parameter "0" or "1"
            // is what compile() looks at.
            c.c = PRESPsReader_createQueryCondition(
                handle(e_), c.sampleMask, c.viewMask, c.instanceMask, kPsReaderConditionRandomAll,
                "parity", pstest::queryParameters({std::to_string(c.parity)}), 1, "parity",
                worker_);
        }
        EXPECT_NE(c.c, nullptr);
        if (c.c != nullptr) {
            conditions_.push_back(c);
        }
        return std::string(c.parity < 0 ? "create read condition" : "create query condition") +
               " " + std::to_string(c.sampleMask) + "/" + std::to_string(c.viewMask) + "/" +
               std::to_string(c.instanceMask);
    }

    // A condition's trigger against a read or take through it.
    void probe() {
        if (conditions_.empty()) {
            return;
        }
        const Condition &c =
            conditions_[static_cast<size_t>(pick(static_cast<int>(conditions_.size())))];
        // Must be fetched before the read, which itself changes the sample states the trigger
        // depends on.
        const int trigger = PRESCondition_get_trigger_value(c.c);
        const bool take = pick(3) == 0;
        Loan l;
        l.result = (take ? PRESPsReader_takeWCondition : PRESPsReader_readWCondition)(
            handle(e_), &l.failReason, &l.data, &l.dataCount, &l.infos, &l.infoCount, -1, c.c,
            worker_);
        const int32_t found = l.result == 1 ? l.infoCount : 0;
        EXPECT_EQ(found > 0, trigger == 1)
            << (take ? "take" : "read") << " through " << std::hex << c.sampleMask << "/"
            << c.viewMask << "/" << c.instanceMask << " parity " << std::dec << c.parity
            << " found " << found << " after " << testing::PrintToString(recent_);
        for (int32_t i = 0; i < found; ++i) {
            // A sample without valid data has no value to hold against the filter.
            if (c.parity >= 0 && l.infos[i]->info.validData != 0) {
                EXPECT_EQ(valueOf(e_, l, i) & 1, c.parity);
            }
        }
        account(l, take);
        EXPECT_EQ(finish(e_, l), 1);
        // A take removes what it found, and a read turns unread samples into read ones, so both
        // empty such a condition. A plain read through another sample mask can leave its samples
        // matching, and nothing is claimed about it.
        if (found < kMaxPerRead && (take || c.sampleMask == PRES_SAMPLE_STATE_NOT_READ)) {
            EXPECT_EQ(PRESCondition_get_trigger_value(c.c), 0)
                << "the " << (take ? "take" : "read") << " got everything it matched";
        }
    }

    void account(const Loan &l, bool take) {
        // A read leaves its samples in the queue, where they may be returned again, so only takes
        // count.
        if (!take || l.result != 1) {
            return;
        }
        for (int32_t i = 0; i < l.infoCount; ++i) {
            const int v = valueOf(e_, l, i);
            // Numbers start at 1, so a negative value cannot be one that was sent.
            if (v < 0) {
                continue;
            }
            EXPECT_EQ(sent_.count(v), 1u) << v << " was never accepted";
            EXPECT_TRUE(taken_.insert(v).second) << v << " taken twice";
        }
    }

    void drain() {
        // The bound turns a queue that keeps returning samples into a failure instead of an
        // endless loop.
        for (int i = 0; i < 1000; ++i) {
            Loan l = readOrTake(e_, true);
            const bool more = l.result == 1 && l.infoCount > 0;
            account(l, true);
            EXPECT_EQ(finish(e_, l), 1);
            if (!more) {
                return;
            }
        }
        ADD_FAILURE() << "the queue never emptied";
    }

    void check(const std::string &step) const {
        // run() creates exactly one of the two checkers, depending on whether the reader is keyed.
        if (collatorChecker_) {
            collatorChecker_->check(step.c_str());
        } else {
            queueChecker_->check(step.c_str());
        }
    }

    // Splits into a high and a low word: 5 becomes {0, 5} and 0x100000002 becomes {1, 2}.
    static REDASequenceNumber number(int64_t sn) {
        return REDASequenceNumber{static_cast<int32_t>(sn >> 32),
                                  static_cast<uint32_t>(sn & 0xFFFFFFFF)};
    }

    size_t offset_ = 0;
    std::mt19937 rng_;
    REDAWeakReference writer_{};
    PRESLocalEndpoint *e_ = nullptr;
    Match match_;
    std::vector<Condition> conditions_;
    std::vector<std::string> recent_; // the last steps, for a failure
    std::set<int> sent_;
    std::set<int> taken_;
    std::set<int64_t> received_; // reliable: received above the lead
    int64_t next_ = 1;           // the numbers go on across seeds
    int64_t lead_ = 1;
    std::unique_ptr<pavo::test::CollatorChecker> collatorChecker_;
    std::unique_ptr<pavo::test::PsReaderQueueChecker> queueChecker_;
};

// Combine yields keyed first and reliable second, the order of Param, giving four suites with
// names such as KeyedBestEffort.
INSTANTIATE_TEST_SUITE_P(Readers, ConditionWalk,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param> &i) {
                             return std::string(std::get<0>(i.param) ? "Keyed" : "Unkeyed") +
                                    (std::get<1>(i.param) ? "Reliable" : "BestEffort");
                         });

TEST_P(ConditionWalk, TriggersAgreeWithWhatReadsFind) {
    const int seeds = psReaderConditionRandomEnvOr("PAVO_READER_CONDITION_SEEDS", 8);
    const int steps = psReaderConditionRandomEnvOr("PAVO_READER_CONDITION_STEPS", 250);
    // First seed 5 with a count of 1 runs seed 5 alone, with its sequence numbers starting at 1.
    const int first = psReaderConditionRandomEnvOr("PAVO_READER_CONDITION_FIRST_SEED", 1);
    for (int s = first; s < first + seeds && !HasFailure(); ++s) {
        run(static_cast<uint32_t>(s), steps);
    }
}

} // namespace
