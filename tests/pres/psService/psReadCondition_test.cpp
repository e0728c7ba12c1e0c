// Read and query conditions of a local reader: the shared filter slots and
// their references, the slot limit, new parameters, a filter that no longer
// compiles, the service's limits, the test filter class, ownership,
// iteration, user objects and their finalize hook.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "osapi/osapi_heap.h"
#include "pres/pres_contentFilter.h"
#include "psReaderFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pstest::Loan;
using pstest::queryParameters;

// A filter class that counts its compiles and finalizes, passes every
// sample and refuses to compile the parameter "bad".
struct Counting {
    // The counters are static because the filter callbacks are plain functions without an object.
    // They outlive a test, so SetUp sets them back to 0.
    static inline int compiles = 0;
    static inline int finalizes = 0;
    static void *compile(int32_t, void *, const char *, const char *const *parameters,
                         int32_t count, MOXCdrTypeCode *, PRESTypePluginOuterOperation, void *,
                         int *error) {
        ++compiles;
        *error = count > 0 && std::strcmp(parameters[0], "bad") == 0 ? 5 : 0;
        // The address of the counter merely serves as a non-null compiled filter. Nothing is
        // allocated for it, so finalize has nothing to release and only counts.
        return *error == 0 ? &compiles : nullptr;
    }
    static int evaluate(int32_t, void *, void *, const void *, const void *) { return 1; }
    static void finalize(int32_t, void *, void *) { ++finalizes; }
};

// Steps back from the embedded condition to the record that contains it. This is valid only for
// conditions a reader created, since only those lie inside a PRESPsReadCondition.
const PRESPsReadCondition *recordOf(const PRESCondition *c) {
    return reinterpret_cast<const PRESPsReadCondition *>(reinterpret_cast<const char *>(c) -
                                                         offsetof(PRESPsReadCondition, condition));
}
// Gives -1 for a condition without a filter, such as a plain read condition.
int32_t slotOf(const PRESCondition *c) {
    const PRESPsReadCondition *r = recordOf(c);
    return r->filter != nullptr ? r->filter->slotIndex : -1;
}

constexpr uint32_t kAll = 0xFFFFFFFF;

class ReadConditions : public pstest::PsReaderFixture {
  protected:
    void configure(PRESPsServiceProperty &p) override {
        p.resources.readConditionExtension = {16, 8};
        // The service gets a pointer to a member of the fixture, which is initialized at
        // construction and therefore before SetUp runs.
        p.entityFinalizeListener = &finalize_;
    }
    // The base SetUp has to come first, as the registration needs the participant. The class name
    // "counting" must be registered before any test creates a query condition that names it.
    void SetUp() override {
        PsReaderFixture::SetUp();
        Counting::compiles = 0;
        Counting::finalizes = 0;
        PRESContentFilter filter{};
        filter.compile = Counting::compile;
        filter.evaluate = Counting::evaluate;
        filter.evaluateOnSerialized = Counting::evaluate;
        filter.finalize = Counting::finalize;
        int reason = 0;
        ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, &reason, "counting",
                                                            &filter, 1, worker_),
                  1);
        e_ = reader(0x107, 16, 32);
    }
    // The parameter count passed on is 1 whatever the size of values, so only the first value
    // counts; query2 passes them all.
    PRESCondition *query(std::vector<std::string> values, const char *expression = "x = %0",
                         uint32_t sampleMask = kAll) {
        return PRESPsReader_createQueryCondition(handle(e_), sampleMask, kAll, kAll, kAll,
                                                 expression, queryParameters(values),
                                                 static_cast<int32_t>(1), "counting", worker_);
    }
    PRESCondition *query2(std::vector<std::string> values) {
        const auto n = static_cast<int32_t>(values.size());
        return PRESPsReader_createQueryCondition(handle(e_), kAll, kAll, kAll, kAll, "x = %0",
                                                 queryParameters(values), n, "counting", worker_);
    }
    int remove(PRESCondition *c) {
        return PRESPsReader_deleteReadCondition(handle(e_), c, worker_);
    }
    // The slots the reader's queue has a filter in.
    uint32_t queueSlots() {
        // Word 0 is the mask of slots with a filter; the other 32 words are not looked at here.
        // The call goes to the keyed queue, which fits the reader made in SetUp.
        uint32_t words[33] = {};
        PRESCstReaderCollator_getQueryConditionState(keyed(e_), words);
        return words[0];
    }

    // A lambda that serves as a plain function pointer cannot capture the fixture, so the list is
    // static. It keeps entries from earlier deletions, so a test must clear it before it looks at
    // it.
    static inline std::vector<void *> finalized;
    PRESPsServiceEntityFinalizeListener finalize_{{},
                                                  {},
                                                  {},
                                                  {},
                                                  {[](void *, void *userObject) { finalized.push_back(userObject); }, nullptr},
                                                  {}};
    PRESLocalEndpoint *e_ = nullptr;
};

// Class, expression and the ordered parameters together identify a slot. Two equal conditions cost
// one compile and hold two references, and the filter is finalized when the last reference goes.
TEST_F(ReadConditions, QueryConditionsShareSlotsByClassExpressionAndParameters) {
    PRESCondition *a = query2({"1", "2"});
    PRESCondition *b = query2({"1", "2"});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(slotOf(a), slotOf(b));
    EXPECT_EQ(Counting::compiles, 1);
    EXPECT_EQ(area(e_)->queryFilterCount, 1);
    EXPECT_EQ(recordOf(a)->filter->referenceCount, 2);
    // Another order is another slot; so is another expression.
    PRESCondition *c = query2({"2", "1"});
    PRESCondition *d = query({"1"}, "y = %0");
    EXPECT_NE(slotOf(c), slotOf(a));
    EXPECT_NE(slotOf(d), slotOf(a));
    EXPECT_EQ(area(e_)->queryFilterCount, 3);
    // The mask is saved while a still exists, because slotOf must not be called on a deleted
    // condition.
    const uint32_t shared = 1u << slotOf(a);
    EXPECT_NE(queueSlots() & shared, 0u);
    // Deleting one keeps the filter; deleting both removes it.
    EXPECT_EQ(remove(a), PRES_RETURN_OK);
    EXPECT_NE(queueSlots() & shared, 0u);
    EXPECT_EQ(Counting::finalizes, 0);
    EXPECT_EQ(remove(b), PRES_RETURN_OK);
    EXPECT_EQ(queueSlots() & shared, 0u);
    EXPECT_EQ(Counting::finalizes, 1);
    EXPECT_EQ(area(e_)->queryFilterCount, 2);
    EXPECT_EQ(remove(c), PRES_RETURN_OK);
    EXPECT_EQ(remove(d), PRES_RETURN_OK);
    EXPECT_EQ(area(e_)->queryFilterSlotMask, 0u);
}

// A full slot table stops only conditions that need a new slot. The values "0" to "31" fill the
// slots in order, so a second "5" joins slot 5 while "other" finds no room and gets null.
TEST_F(ReadConditions, TheSlotLimitStillLetsIdenticalConditionsIn) {
    std::vector<PRESCondition *> made;
    for (int i = 0; i < 32; ++i) {
        made.push_back(query({std::to_string(i)}));
        ASSERT_NE(made.back(), nullptr) << i;
    }
    EXPECT_EQ(area(e_)->queryFilterSlotMask, 0xFFFFFFFFu);
    PRESCondition *same = query({"5"});
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(slotOf(same), 5);
    // The capture begins after the successful creations, so the count of 1 belongs to the refused
    // one alone.
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(query({"other"}), nullptr);
    EXPECT_EQ(log.count("!create QueryConditionContentFilterCount maximum"), 1) << log.all();
    made.push_back(same);
    for (PRESCondition *c : made) {
        EXPECT_EQ(remove(c), PRES_RETURN_OK);
    }
}

// New parameters take one of three paths, depending on who else uses the slot and whether one is
// free: compile in place, move to another slot, or refuse.
TEST_F(ReadConditions, NewParametersKeepMoveOrRefuseTheSlot) {
    // The only condition of its slot is compiled again in place.
    PRESCondition *alone = query({"1"});
    const int32_t slot = slotOf(alone);
    int reason = 0;
    EXPECT_EQ(
        PRESPsQueryCondition_setQueryParameters(alone, &reason, queryParameters({"9"}), 1, worker_),
        1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(slotOf(alone), slot);
    int32_t count = 0;
    char **p = PRESPsQueryCondition_getQueryParameters(alone, &count, &reason);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(p[0], "9");

    // One of two moves to the lowest free slot.
    PRESCondition *a = query({"2"});
    PRESCondition *b = query({"2"});
    EXPECT_EQ(
        PRESPsQueryCondition_setQueryParameters(b, &reason, queryParameters({"3"}), 1, worker_), 1);
    EXPECT_NE(slotOf(b), slotOf(a));
    EXPECT_EQ(recordOf(a)->filter->referenceCount, 1);

    // With every slot in use it fails and changes neither.
    std::vector<PRESCondition *> fill;
    // Three slots are taken by now, for "9", "2" and "3", so the loop adds 29 conditions. The "f"
    // prefix keeps their parameters different from the others, since an equal one would share a
    // slot and the mask would not grow.
    while (area(e_)->queryFilterSlotMask != 0xFFFFFFFFu) {
        fill.push_back(query({"f" + std::to_string(fill.size())}));
    }
    // This succeeds with a full table because it joins a's slot. Changing it to "4" would need a
    // slot of its own, so the call fails and the shared filter still has two references.
    PRESCondition *c = query({"2"});
    const int32_t before = slotOf(a);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(
        PRESPsQueryCondition_setQueryParameters(c, &reason, queryParameters({"4"}), 1, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_OUT_OF_RESOURCES);
    EXPECT_EQ(slotOf(a), before);
    EXPECT_EQ(slotOf(c), before);
    EXPECT_EQ(recordOf(a)->filter->referenceCount, 2);
    for (PRESCondition *x : fill) {
        EXPECT_EQ(remove(x), PRES_RETURN_OK);
    }
    for (PRESCondition *x : {alone, a, b, c}) {
        EXPECT_EQ(remove(x), PRES_RETURN_OK);
    }
}

// The condition survives the loss of its filter. Its slot is released and its expression and
// parameters are gone, but its state masks still select samples and it is still deleted in the
// usual way.
TEST_F(ReadConditions, AFilterThatNoLongerCompilesLeavesTheMasks) {
    PRESCondition *c = query({"1"}, "x = %0", PRES_SAMPLE_STATE_NOT_READ);
    ASSERT_EQ(add(e_, 1, 1), 1);
    int reason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(
        PRESPsQueryCondition_setQueryParameters(c, &reason, queryParameters({"bad"}), 1, worker_),
        0);
    // The reason is the error number set by the filter's compile function, not one of the
    // PRES_RETURN codes that the other failures report.
    EXPECT_EQ(reason, 5);
    EXPECT_EQ(log.count("content filter compile error 5"), 1) << log.all();
    EXPECT_EQ(area(e_)->queryFilterSlotMask, 0u);
    EXPECT_EQ(PRESPsQueryCondition_getQueryExpression(c), nullptr);
    int32_t count = -1;
    EXPECT_EQ(PRESPsQueryCondition_getQueryParameters(c, &count, &reason), nullptr);
    EXPECT_EQ(reason, PRES_RETURN_PRECONDITION_NOT_MET);
    // Valid parameters do not bring the filter back: once the condition has lost it, every later
    // change is refused with the same precondition result.
    EXPECT_EQ(
        PRESPsQueryCondition_setQueryParameters(c, &reason, queryParameters({"2"}), 1, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_PRECONDITION_NOT_MET);
    // A take with it applies its masks only.
    Loan l;
    // The sample has not been read yet, so it matches the NOT_READ mask and is taken even though
    // no filter is left to judge it.
    l.result = PRESPsReader_takeWCondition(handle(e_), &l.failReason, &l.data, &l.dataCount,
                                           &l.infos, &l.infoCount, -1, c, worker_);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.infoCount, 1);
    EXPECT_EQ(finish(e_, l), 1);
    EXPECT_EQ(remove(c), PRES_RETURN_OK);
    EXPECT_EQ(area(e_)->queryConditionCount, 0);
}

// An empty mask is refused with a log message, but reaching the service's limit returns null
// silently. The limit is changed directly in the running service, so each step sees the new value
// at once.
TEST_F(ReadConditions, TheServiceLimitAndMasks) {
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsReader_createReadCondition(handle(e_), 0, kAll, kAll, kAll, worker_), nullptr);
    EXPECT_EQ(log.count("!precondition: empty mask"), 1) << log.all();
    log.clear();
    service_->resources.readConditionAllocation.maximumCount = 0;
    EXPECT_EQ(PRESPsReader_createReadCondition(handle(e_), kAll, kAll, kAll, kAll, worker_),
              nullptr);
    EXPECT_EQ(log.all(), "");
    // A maximum of -1 lets creation through again, where 0 had refused every condition.
    service_->resources.readConditionAllocation.maximumCount = -1;
    PRESCondition *c =
        PRESPsReader_createReadCondition(handle(e_), kAll, kAll, kAll, kAll, worker_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(service_->readConditionCount, 1);
    // A sample-state mask of 4 is created and never triggers.
    PRESCondition *never =
        PRESPsReader_createReadCondition(handle(e_), 4, kAll, kAll, kAll, worker_);
    ASSERT_NE(never, nullptr);
    // Mask 4 is not empty, so it is accepted, but it converts to no state bits at all. With
    // nothing to overlap, no reader state can set the trigger.
    EXPECT_EQ(recordOf(never)->stateBits, 0u);
    EXPECT_EQ(remove(c), PRES_RETURN_OK);
    EXPECT_EQ(remove(never), PRES_RETURN_OK);
    EXPECT_EQ(service_->readConditionCount, 0);
}

// The filter ignores the expression, so the two samples pass whatever the text says. The condition
// is created after the states are already there, and its trigger must be 1 at once, not only after
// the next change.
TEST_F(ReadConditions, TheTestFilterPassesEverySample) {
    ASSERT_EQ(add(e_, 1, 1), 1);
    ASSERT_EQ(add(e_, 2, 2), 1);
    // The reader's states are brought up to date by a read.
    Loan peek = readOrTake(e_, false);
    EXPECT_EQ(finish(e_, peek), 1);
    PRESCondition *c =
        PRESPsReader_createQueryCondition(handle(e_), kAll, kAll, kAll, kAll, "anything", nullptr,
                                          0, PRES_PS_READER_TEST_FILTER_NAME, worker_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(PRESCondition_get_trigger_value(c), 1);
    Loan l;
    l.result = PRESPsReader_takeWCondition(handle(e_), &l.failReason, &l.data, &l.dataCount,
                                           &l.infos, &l.infoCount, -1, c, worker_);
    EXPECT_EQ(l.infoCount, 2);
    EXPECT_EQ(finish(e_, l), 1);
    // Taking both samples leaves the reader without any state, so the trigger falls back to 0.
    EXPECT_EQ(PRESCondition_get_trigger_value(c), 0);
    EXPECT_EQ(remove(c), PRES_RETURN_OK);
}

// Two readers are needed to show that a condition can be deleted only through the reader it
// belongs to. A wrong reader gets PRECONDITION_NOT_MET without a log message, and the condition
// stays counted with its owner.
TEST_F(ReadConditions, OwnershipIterationAndUserObjects) {
    PRESLocalEndpoint *other = reader(0x207);
    PRESCondition *mine =
        PRESPsReader_createReadCondition(handle(e_), kAll, kAll, kAll, kAll, worker_);
    PRESCondition *newer =
        PRESPsReader_createReadCondition(handle(e_), 1, kAll, kAll, kAll, worker_);
    PRESCondition *theirs =
        PRESPsReader_createReadCondition(handle(other), kAll, kAll, kAll, kAll, worker_);
    ASSERT_NE(theirs, nullptr);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e_), theirs, worker_),
                  PRES_RETURN_PRECONDITION_NOT_MET);
        EXPECT_EQ(log.all(), "");
        EXPECT_EQ(PRESPsReader_getReadConditionCount(handle(other), worker_), 1);
    }
    // New conditions go to the front, so iteration runs from newest to oldest and ends with null.
    EXPECT_EQ(PRESPsReader_getFirstReadCondition(handle(e_), worker_), newer);
    EXPECT_EQ(PRESPsReader_getNextReadCondition(handle(e_), newer, worker_), mine);
    EXPECT_EQ(PRESPsReader_getNextReadCondition(handle(e_), mine, worker_), nullptr);
    EXPECT_EQ(PRESPsReader_getReadConditionCount(handle(e_), worker_), 2);
    EXPECT_EQ(PRESPsReadCondition_getDataReader(mine), handle(e_));
    EXPECT_EQ(PRESPsReadCondition_getSampleStateMask(newer), 1u);

    // The user object follows the record; the hook gets it on deletion.
    void *user = PRESReadCondition_getUserObject(mine);
    ASSERT_NE(user, nullptr);
    // The pointer has to lie at or beyond the end of the record; otherwise writing the user object
    // would overwrite the condition's own fields.
    EXPECT_GE(static_cast<char *>(user),
              reinterpret_cast<const char *>(recordOf(mine)) + sizeof(PRESPsReadCondition));
    // Clearing directly before the deletion means that the list must hold exactly one entry, the
    // user object of this condition. The pointer was fetched beforehand, while the condition still
    // existed.
    finalized.clear();
    EXPECT_EQ(remove(mine), PRES_RETURN_OK);
    EXPECT_EQ(finalized, (std::vector<void *>{user}));
    int reason = 0;
    EXPECT_EQ(PRESPsReader_destroyAllConditions(handle(e_), &reason, worker_), 1);
    EXPECT_EQ(PRESPsReader_getReadConditionCount(handle(e_), worker_), 0);
    // With the last condition gone, no state is of interest and none counts as applied, so a
    // condition created later starts from a clean trigger state.
    EXPECT_EQ(area(e_)->readConditionState.interest, 0u);
    EXPECT_EQ(area(e_)->readConditionState.applied, 0u);
    // Destroying all conditions of the first reader leaves this one alone, so it can still be
    // deleted through its own reader.
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(other), theirs, worker_), PRES_RETURN_OK);
}

TEST_F(ReadConditions, AReaderNotYetEnabledGetsNoTrigger) {
    ASSERT_EQ(add(e_, 1, 1), 1);
    Loan peek = readOrTake(e_, false);
    EXPECT_EQ(finish(e_, peek), 1);
    // Makes sure there are states that would match. The same masks on an enabled reader would give
    // a trigger of 1, so the 0 below can come only from the entity state.
    ASSERT_NE(area(e_)->readConditionState.current, 0u);
    e_->head.entity.state = 0;
    PRESCondition *c =
        PRESPsReader_createReadCondition(handle(e_), kAll, kAll, kAll, kAll, worker_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(PRESCondition_get_trigger_value(c), 0);
    // The state is put back before the deletion, so that the condition and the reader are torn
    // down as for an enabled reader.
    e_->head.entity.state = 1;
    EXPECT_EQ(remove(c), PRES_RETURN_OK);
}

} // namespace
