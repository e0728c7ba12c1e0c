// Index conditions of a local reader: the count the reader keeps, the update
// a later creation runs, a reader that is not enabled, a failed creation,
// deletion (held or not, the finalize hook first) and the delayed update.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psReaderFixture.h"
#include "support/readerQueueIndexTesting.h"

namespace {

// Passed for the three arguments that follow the key, so they do not narrow what the condition
// accepts.
constexpr int32_t kPsIndexConditionAny = -1;

// The tests share one reader with one index, and follow two things: the count the reader keeps and
// the trigger value of each condition. The value changes only when an update runs, so a sample can
// be waiting while the value is still 0.
class IndexConditions : public pstest::PsReaderFixture {
  protected:
    void configure(PRESPsServiceProperty &p) override {
        p.resources.indexConditionExtension = {8, 8};
        p.entityFinalizeListener = &finalize_;
    }
    // The reader and its index have to exist before any condition, because a condition is created
    // on a named index and fails without it.
    void SetUp() override {
        PsReaderFixture::SetUp();
        e_ = reader(0x107);
        ASSERT_EQ(PRESPsReader_createIndex(handle(e_), "all", pavo::test::oneKey, worker_), 1);
    }
    PRESCondition *create(const char *index = "all") {
        const PRESSampleInfo key{};
        return PRESPsReader_createIndexCondition(handle(e_), index, &key, kPsIndexConditionAny,
                                                 kPsIndexConditionAny, kPsIndexConditionAny,
                                                 worker_);
    }
    static int value(PRESCondition *c) { return PRESCondition_get_trigger_value(c); }

    // Taken inside the finalize hook, so it shows the state at that moment and not after the
    // deletion.
    struct Finalized {
        int32_t userValue;
        bool stillHeld;
    };
    // The hook is a lambda without captures, used as a plain function pointer, so it reaches the
    // running test through these static members.
    static inline std::vector<Finalized> finalized;
    static inline IndexConditions *current = nullptr;
    static inline PRESCondition *deleting = nullptr;
    PRESPsServiceEntityFinalizeListener finalize_{
        {},
        {},
        {},
        {},
        {[](void *, void *userObject) {
             // While no deletion is being watched the hook records nothing, which keeps the other
             // tests' deletions out of the list.
             if (deleting == nullptr) {
                 return;
             }
             // Steps back from the embedded condition to the queue's structure around it, so the
             // watched pointer must be one that lies inside such a structure.
             const auto *c = reinterpret_cast<const PRESReaderQueueIndexCondition *>(
                 reinterpret_cast<const char *>(deleting) -
                 offsetof(PRESReaderQueueIndexCondition, condition));
             finalized.push_back({*static_cast<int32_t *>(userObject),
                                  PRESCstReaderCollator_containsIndexCondition(
                                      keyed(current->e_), handle(current->e_), c) != 0});
         },
         nullptr},
        {}};
    PRESLocalEndpoint *e_ = nullptr;
};

TEST_F(IndexConditions, TheFirstFollowsTheNextUpdateALaterOneRunsIt) {
    ASSERT_EQ(add(e_, 1, 1), 1);
    PRESCondition *first = create();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(area(e_)->indexConditionCount, 1);
    // The sample was added before the condition, yet the value stays 0. Creating the second
    // condition runs the update that sets both.
    EXPECT_EQ(value(first), 0) << "no update at the first creation";
    PRESCondition *second = create();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(area(e_)->indexConditionCount, 2);
    EXPECT_EQ(value(first), 1);
    EXPECT_EQ(value(second), 1);
    // A read with the condition takes its samples; the update resets both.
    pstest::Loan l;
    l.result = PRESPsReader_takeWCondition(handle(e_), &l.failReason, &l.data, &l.dataCount,
                                           &l.infos, &l.infoCount, -1, first, worker_);
    EXPECT_EQ(l.infoCount, 1);
    // Both values are expected to drop once the loan is finished, although only the first
    // condition was used for the take.
    EXPECT_EQ(finish(e_, l), 1);
    EXPECT_EQ(value(first), 0);
    EXPECT_EQ(value(second), 0);
    EXPECT_EQ(PRESPsReader_deleteIndexCondition(handle(e_), first, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsReader_deleteIndexCondition(handle(e_), second, worker_), PRES_RETURN_OK);
    EXPECT_EQ(area(e_)->indexConditionCount, 0);
}

TEST_F(IndexConditions, NotEnabledAndFailedCreations) {
    PRESCondition *first = create();
    ASSERT_EQ(add(e_, 1, 1), 1);
    // A state other than enabled suppresses the update that the second creation would otherwise
    // run, so the waiting sample stays unnoticed.
    e_->head.entity.state = 0;
    PRESCondition *second = create();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(value(first), 0) << "no update for a reader that is not enabled";
    e_->head.entity.state = 1;
    EXPECT_EQ(create("no such index"), nullptr);
    // The failed creation must leave the count at the two that succeeded.
    EXPECT_EQ(area(e_)->indexConditionCount, 2);
    EXPECT_EQ(PRESPsReader_deleteIndexCondition(handle(e_), first, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsReader_deleteIndexCondition(handle(e_), second, worker_), PRES_RETURN_OK);
}

TEST_F(IndexConditions, DeletionDetachesAndFinalizesFirst) {
    PRESCondition *c = create();
    *static_cast<int32_t *>(PRESCondition_getUserObject(c)) = 77;
    // Both pointers are set before the deletion, because the hook runs inside that call and uses
    // them.
    current = this;
    deleting = c;
    finalized.clear();
    EXPECT_EQ(PRESPsReader_deleteIndexCondition(handle(e_), c, worker_), PRES_RETURN_OK);
    ASSERT_EQ(finalized.size(), 1u);
    EXPECT_EQ(finalized[0].userValue, 77);
    EXPECT_TRUE(finalized[0].stillHeld) << "the hook runs before the queue releases it";
    deleting = nullptr;
    EXPECT_EQ(area(e_)->indexConditionCount, 0);

    // One the queue does not hold is only detached.
    PRESReaderQueueIndexCondition foreign{};
    ASSERT_EQ(PRESCondition_initialize(&foreign.condition, nullptr, 1, readerArea_), 1);
    EXPECT_EQ(PRESPsReader_deleteIndexCondition(handle(e_), &foreign.condition, worker_),
              PRES_RETURN_OK);
    // The count stays at 0 and does not drop below it for a condition that was not counted.
    EXPECT_EQ(area(e_)->indexConditionCount, 0);
    EXPECT_EQ(finalized.size(), 1u);
}

TEST_F(IndexConditions, TheDelayedUpdateTagsOnlyWhatTheSetListHolds) {
    PRESCondition *c = create();
    PRESCondition *d = create();
    // Nothing to set: nothing tagged.
    EXPECT_EQ(PRESPsReader_updateIndexConditionChangesDelayedFnc(area(e_), worker_), 0);
    ASSERT_EQ(add(e_, 1, 1), 1);
    // Tagging reports 1 but leaves the values alone. The wakeup then raises both conditions and
    // uses up the tags, so a second wakeup returns 0.
    EXPECT_EQ(PRESPsReader_updateIndexConditionChangesDelayedFnc(area(e_), worker_), 1);
    EXPECT_EQ(value(c), 0);
    EXPECT_EQ(PRESIndexCondition_wakeupTagged(area(e_), worker_), 1);
    EXPECT_EQ(value(c), 1);
    EXPECT_EQ(value(d), 1);
    EXPECT_EQ(PRESIndexCondition_wakeupTagged(area(e_), worker_), 0);
    EXPECT_EQ(PRESPsReader_deleteIndexCondition(handle(e_), c, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsReader_deleteIndexCondition(handle(e_), d, worker_), PRES_RETURN_OK);
}

} // namespace
