// A local reader's current read- and query-condition states, gathered
// from its main queue, keyed or unkeyed.
#include <gtest/gtest.h>

#include "psReaderFixture.h"

extern "C" {
// C linkage carries no parameter types, so a declaration here that drifts from the definition
// would still link. Keep both signatures the same.
int32_t PRESReadCondition_getReadConditionState(struct PRESPsServiceReaderRW *reader);
void PRESReadCondition_getQueryConditionState(struct PRESPsServiceReaderRW *reader,
                                              uint32_t *changedMask, int32_t *states);
}

namespace {

using pstest::Loan;

// Accepting every sample makes a slot's query state equal to the plain read state, so the tests
// can compare both with one expected value.
int passAll(int32_t, void *, void *, const void *, const PRESFilterSampleInfo *) {
    return 1;
}

class PsReadConditionState : public pstest::PsReaderFixture,
                             public ::testing::WithParamInterface<uint32_t> {
  protected:
    // Installs a pass-all filter in slot n of e's main queue.
    void addFilter(PRESLocalEndpoint *e, int32_t n) {
        // The two queue kinds have separate entry points, and the unkeyed one is also given an
        // array for the changed words. An ASSERT that fails in here leaves only this helper, not
        // the calling test.
        if (isKeyed(e)) {
            ASSERT_EQ(PRESCstReaderCollator_addQueryConditionFilter(
                          keyed(e), n, 0, nullptr, passAll, nullptr, nullptr, 0, 1, nullptr),
                      1);
        } else {
            uint32_t changed[PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS] = {};
            ASSERT_EQ(PRESPsReaderQueue_addQueryConditionFilter(unkeyed(e), n, 0, nullptr, passAll,
                                                                nullptr, nullptr, 0, 1, changed),
                      1);
        }
    }
};

// Each test runs once per queue kind; the parameter is passed to reader() and decides which branch
// addFilter takes.
INSTANTIATE_TEST_SUITE_P(Queues, PsReadConditionState, ::testing::Values(0x107u, 0x104u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                             return i.param == 0x107u ? std::string("Keyed")
                                                      : std::string("Unkeyed");
                         });

TEST_P(PsReadConditionState, FollowsTheMainQueue) {
    PRESLocalEndpoint *e = reader(GetParam(), 16, 32);
    PRESPsServiceReaderRW *rw = area(e);
    // Slots 0 and 31 are the two ends of the 32-bit mask: 1 << 0 together with 1 << 31 is the
    // 0x80000001 expected below.
    addFilter(e, 0);
    addFilter(e, 31);

    // The start values are ones the call must not leave behind. An exact 0x80000001 shows that the
    // mask is overwritten and not merged, and states[5] going from -1 to 0 shows that slots
    // without a filter are written too.
    uint32_t mask = 0xDEADu;
    int32_t states[32];
    std::fill(std::begin(states), std::end(states), -1);
    EXPECT_EQ(PRESReadCondition_getReadConditionState(rw), 0);
    PRESReadCondition_getQueryConditionState(rw, &mask, states);
    EXPECT_EQ(mask, 0x80000001u);
    EXPECT_EQ(states[0], 0);
    EXPECT_EQ(states[31], 0);
    EXPECT_EQ(states[5], 0);

    // Not read, new, alive, live; then read and no longer new.
    ASSERT_EQ(add(e, 1, 1), 1);
    // Index 1 for not read, 0 for new, alive and live: the value is 0x2.
    const auto notReadNew = static_cast<int32_t>(PRESReadCondition_convertMasksToBitsI(2, 1, 1, 1));
    EXPECT_EQ(PRESReadCondition_getReadConditionState(rw), notReadNew);
    PRESReadCondition_getQueryConditionState(rw, &mask, states);
    EXPECT_EQ(states[0], notReadNew);
    EXPECT_EQ(states[31], notReadNew);

    Loan l = readOrTake(e, false);
    ASSERT_EQ(l.infoCount, 1);
    ASSERT_EQ(finish(e, l), 1);
    // Reading moves the sample to read (0) and its instance to not new (2), so the state becomes
    // bit 2, 0x4, and the former 0x2 must be gone.
    const auto readNotNew = static_cast<int32_t>(PRESReadCondition_convertMasksToBitsI(1, 2, 1, 1));
    EXPECT_EQ(PRESReadCondition_getReadConditionState(rw), readNotNew);
    PRESReadCondition_getQueryConditionState(rw, &mask, states);
    EXPECT_EQ(states[0], readNotNew);

    Loan t = readOrTake(e, true);
    ASSERT_EQ(t.infoCount, 1);
    ASSERT_EQ(finish(e, t), 1);
    EXPECT_EQ(PRESReadCondition_getReadConditionState(rw), 0);
    PRESReadCondition_getQueryConditionState(rw, &mask, states);
    // The mask tells which slots have a filter, not which have samples, so it stays the same when
    // the take empties the queue and the states drop to 0.
    EXPECT_EQ(mask, 0x80000001u);
    EXPECT_EQ(states[0], 0);
}

// Without a queue (a reader not yet enabled) the read state is 0 and the
// caller's query words are left as they were.
TEST(PsReadConditionStateNoQueue, LeavesTheCallersWords) {
    // Value initialization zeroes the whole area, so it holds no queue. The values 7 and 9 set
    // below would show any write, even one of zeros.
    PRESPsServiceReaderRW rw{};
    uint32_t mask = 7;
    int32_t states[32] = {};
    states[3] = 9;
    EXPECT_EQ(PRESReadCondition_getReadConditionState(&rw), 0);
    PRESReadCondition_getQueryConditionState(&rw, &mask, states);
    EXPECT_EQ(mask, 7u);
    EXPECT_EQ(states[3], 9);
}

} // namespace
