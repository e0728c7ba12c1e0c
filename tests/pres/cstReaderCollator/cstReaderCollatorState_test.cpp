// The instance state machine of the keyed reader queue as one table, and the
// instance limits with replacement, driven through locally produced samples,
// the dispose and unregister actions and writers leaving instances.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cstReaderCollatorFixture.h"
#include "pres/pres_log.h"
#include "support/logCapture.h"

namespace {

using pavo::test::CollatorFixture;
using pavo::test::LogCapture;
using pavo::test::TestRemoteWriterShape;

// Expands a table of expected transitions and runs every row against a newly built queue: key 1 is
// brought to its starting state with ordinary operations, one event is fired, and the instance,
// its list, the read-condition bits and the status counters are compared with the row. The
// remaining tests drive the same fixture queue by hand, with small second counts as the clock, to
// reach instance limits, replacement and purging at exact moments. They share the fixture's queue,
// its changes object and its writer list, so each scenario calls build first, and check after most
// steps verifies the queue before the next one.
class CollatorStateTest : public CollatorFixture {};

// The order is part of the contract: each value indexes kEventNames, and the three answers must
// stay adjacent and in this order because the test subtracts kAnsweredAlive from the event to pick
// the answer's list.
enum Event {
    kRegistration,
    kData,
    kDispose,
    kStateUnregister,
    kDisposeNotStored,
    kLastWriterLeaves,
    kInactiveWriterLeaves,
    // Through the active writer's queue.
    kCommittedData,
    kCommittedDispose,
    kCommittedUnregister,
    kWriterInactivated,
    kWriterReturned,
    kInactiveWriterReturned,
    // An optimized instance-state answer of the active writer naming the
    // instance.
    kAnsweredAlive,
    kAnsweredDisposed,
    kAnsweredUnregistered,
};
// Indexed by Event, so a new event needs its name at the same position. For example
// kWriterReturned is 11 and finds "the last active writer's queue returned".
const char *const kEventNames[] = {"registration",
                                   "data",
                                   "dispose",
                                   "unregister",
                                   "dispose not stored",
                                   "the last active writer leaves",
                                   "an inactive writer leaves",
                                   "committed data",
                                   "committed dispose",
                                   "committed unregister",
                                   "the last active writer inactivated",
                                   "the last active writer's queue returned",
                                   "an inactive writer's queue returned",
                                   "answered alive",
                                   "answered disposed",
                                   "answered unregistered"};

// The starting point of the instance. kNewKey means key 1 is not registered at all and there is no
// record to act on; kUnset means it is registered but has had no sample, so its state is 0. The
// other six combine an instance state with a view state.
enum Before {
    kNewKey,
    kUnset,
    kAliveNew,
    kAliveNotNew,
    kDispNew,
    kDispNotNew,
    kGoneNew,
    kGoneNotNew
};
// Indexed by Before, in the same order as its enumerators.
const char *const kBeforeNames[] = {"new key",        "state 0",           "ALIVE NEW",
                                    "ALIVE NOT_NEW",  "DISPOSED NEW",      "DISPOSED NOT_NEW",
                                    "NO_WRITERS NEW", "NO_WRITERS NOT_NEW"};

// What must have become of the instance's invalid-data sample: there is none afterwards, the one
// from before is still there, or one with a different reception number is there. kMade covers both
// a first sample and a replacement.
enum Invalid { kNoSample, kKept, kMade };

// One expected transition. A propagate column of -1 runs the row with that setting both off and
// on, so a row with two of them runs four times and a row with one fixed value runs twice.
struct StateRow {
    Event event;
    Before before;
    int propagateDispose;    // -1: either
    int propagateUnregister; // -1: either
    int32_t state;
    int32_t view;
    int32_t disposedGeneration;
    int32_t noWritersGeneration;
    Invalid invalid;
    uint32_t bits;   // read-condition state bits after
    int32_t visited; // states the instance has been in (the peaks that are 1)
};

// The instance states are also used as mask bits: the visited column ORs them, and the counter
// checks test them one by one. Short names keep each row on one line.
constexpr int32_t A = PRES_INSTANCE_STATE_ALIVE;
constexpr int32_t D = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr int32_t W = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
// View states as the rows give them; a row with 0 in that column expects an instance that has not
// been given a view state yet.
constexpr int32_t N = PRES_VIEW_STATE_NEW;
constexpr int32_t O = PRES_VIEW_STATE_NOT_NEW;

// NOT_READ bits of one (view, instance) combination.
constexpr uint32_t kAN = 1u << 1, kAO = 1u << 3, kDN = 1u << 5, kDO = 1u << 7, kWN = 1u << 9,
                   kWO = 1u << 11;

// Data on a DISPOSED NOT_NEW instance shows how to read a row: it becomes ALIVE, its view goes
// back to NEW, the disposed generation rises to 1, no invalid-data sample remains, only the ALIVE
// NEW bit is set, and ALIVE and DISPOSED have both been visited. Two similar events differ on a
// disposed instance: an unregister leaves it DISPOSED whatever the settings, while the last writer
// leaving turns it to NO_WRITERS when unregisters propagate.
const StateRow kRows[] = {
    {kRegistration, kNewKey, -1, -1, 0, 0, 0, 0, kNoSample, 0, 0},

    {kData, kUnset, -1, -1, A, N, 0, 0, kNoSample, kAN, A},
    {kData, kAliveNew, -1, -1, A, N, 0, 0, kNoSample, kAN, A},
    {kData, kAliveNotNew, -1, -1, A, O, 0, 0, kNoSample, kAO, A},
    {kData, kDispNew, -1, -1, A, N, 1, 0, kNoSample, kAN, A | D},
    {kData, kDispNotNew, -1, -1, A, N, 1, 0, kNoSample, kAN, A | D},
    {kData, kGoneNew, -1, -1, A, N, 0, 1, kNoSample, kAN, A | W},
    {kData, kGoneNotNew, -1, -1, A, N, 0, 1, kNoSample, kAN, A | W},

    {kDispose, kUnset, -1, -1, 0, 0, 0, 0, kNoSample, 0, 0},
    {kDispose, kAliveNew, -1, -1, D, N, 0, 0, kMade, kDN, A | D},
    {kDispose, kAliveNotNew, -1, -1, D, O, 0, 0, kMade, kDO, A | D},
    {kDispose, kDispNew, -1, -1, D, N, 0, 0, kKept, kDN, A | D},
    {kDispose, kDispNotNew, -1, -1, D, O, 0, 0, kKept, kDO, A | D},
    {kDispose, kGoneNew, -1, -1, W, N, 0, 0, kKept, kWN, A | W},
    {kDispose, kGoneNotNew, -1, -1, W, O, 0, 0, kKept, kWO, A | W},

    {kStateUnregister, kUnset, -1, -1, 0, 0, 0, 0, kNoSample, 0, 0},
    {kStateUnregister, kAliveNew, -1, -1, W, N, 0, 0, kMade, kWN, A | W},
    {kStateUnregister, kAliveNotNew, -1, -1, W, O, 0, 0, kMade, kWO, A | W},
    {kStateUnregister, kDispNew, -1, -1, D, N, 0, 0, kKept, kDN, A | D},
    {kStateUnregister, kDispNotNew, -1, -1, D, O, 0, 0, kKept, kDO, A | D},
    {kStateUnregister, kGoneNew, -1, -1, W, N, 0, 0, kKept, kWN, A | W},
    {kStateUnregister, kGoneNotNew, -1, -1, W, O, 0, 0, kKept, kWO, A | W},

    {kDisposeNotStored, kUnset, -1, -1, D, N, 0, 0, kMade, kDN, D},
    {kDisposeNotStored, kAliveNew, -1, -1, D, N, 0, 0, kMade, kDN, A | D},
    {kDisposeNotStored, kAliveNotNew, -1, -1, D, O, 0, 0, kMade, kDO, A | D},
    {kDisposeNotStored, kDispNew, -1, -1, D, N, 0, 0, kKept, kDN, A | D},
    {kDisposeNotStored, kDispNotNew, -1, -1, D, O, 0, 0, kKept, kDO, A | D},
    {kDisposeNotStored, kGoneNew, 0, -1, W, N, 0, 0, kKept, kWN, A | W},
    {kDisposeNotStored, kGoneNotNew, 0, -1, W, O, 0, 0, kKept, kWO, A | W},
    {kDisposeNotStored, kGoneNew, 1, -1, D, N, 0, 1, kMade, kDN, A | D | W},
    {kDisposeNotStored, kGoneNotNew, 1, -1, D, N, 0, 1, kMade, kDN, A | D | W},

    {kLastWriterLeaves, kUnset, -1, -1, 0, 0, 0, 0, kNoSample, 0, 0},
    {kLastWriterLeaves, kAliveNew, -1, -1, W, N, 0, 0, kMade, kWN, A | W},
    {kLastWriterLeaves, kAliveNotNew, -1, -1, W, O, 0, 0, kMade, kWO, A | W},
    {kLastWriterLeaves, kDispNew, -1, 0, D, N, 0, 0, kKept, kDN, A | D},
    {kLastWriterLeaves, kDispNotNew, -1, 0, D, O, 0, 0, kKept, kDO, A | D},
    {kLastWriterLeaves, kDispNew, -1, 1, W, N, 1, 0, kMade, kWN, A | D | W},
    {kLastWriterLeaves, kDispNotNew, -1, 1, W, O, 1, 0, kMade, kWO, A | D | W},
    {kLastWriterLeaves, kGoneNew, -1, -1, W, N, 0, 0, kKept, kWN, A | W},
    {kLastWriterLeaves, kGoneNotNew, -1, -1, W, O, 0, 0, kKept, kWO, A | W},

    {kInactiveWriterLeaves, kUnset, -1, -1, 0, 0, 0, 0, kNoSample, 0, 0},
    {kInactiveWriterLeaves, kAliveNew, -1, -1, A, N, 0, 0, kNoSample, kAN, A},
    {kInactiveWriterLeaves, kAliveNotNew, -1, -1, A, O, 0, 0, kNoSample, kAO, A},
    {kInactiveWriterLeaves, kDispNew, -1, -1, D, N, 0, 0, kKept, kDN, A | D},
    {kInactiveWriterLeaves, kDispNotNew, -1, -1, D, O, 0, 0, kKept, kDO, A | D},
    {kInactiveWriterLeaves, kGoneNew, -1, -1, W, N, 0, 0, kKept, kWN, A | W},
    {kInactiveWriterLeaves, kGoneNotNew, -1, -1, W, O, 0, 0, kKept, kWO, A | W},
};

// The committed events, and the writer-queue changes, act as the event
// whose rows they share; a committed dispose of an instance that never was
// alive differs: it is absorbed unless disposes propagate, and then the
// instance passes through ALIVE.
struct SameAs {
    // The event to run in place of the one in the copied rows.
    Event event;
    // The event whose rows in kRows supply the starting states and the expected results.
    Event rowsOf;
};
// Each pair makes allRows repeat a block of kRows under another event, so a changed expectation in
// kRows also changes it for the events listed here.
const SameAs kSameAs[] = {
    {kCommittedData, kData},
    {kCommittedDispose, kDisposeNotStored},
    {kCommittedUnregister, kLastWriterLeaves},
    {kWriterInactivated, kLastWriterLeaves},
    {kWriterReturned, kLastWriterLeaves},
    {kInactiveWriterReturned, kInactiveWriterLeaves},
};
// These two take the place of the kDisposeNotStored row for kUnset, which expects DISPOSED with
// either setting and only DISPOSED visited. Here the result depends on the dispose setting, and
// ALIVE is visited as well.
const StateRow kCommittedDisposeOfUnset[] = {
    {kCommittedDispose, kUnset, 0, -1, 0, 0, 0, 0, kNoSample, 0, 0},
    {kCommittedDispose, kUnset, 1, -1, D, N, 0, 0, kMade, kDN, A | D},
};

// By reception timestamp an answer changes only instances without
// writers; the others keep their state (the writer's record follows).
const StateRow kAnswerRows[] = {
    {kAnsweredAlive, kUnset, -1, -1, 0, 0, 0, 0, kNoSample, 0, 0},
    {kAnsweredAlive, kAliveNew, -1, -1, A, N, 0, 0, kNoSample, kAN, A},
    {kAnsweredAlive, kAliveNotNew, -1, -1, A, O, 0, 0, kNoSample, kAO, A},
    {kAnsweredAlive, kDispNew, -1, -1, D, N, 0, 0, kKept, kDN, A | D},
    {kAnsweredAlive, kDispNotNew, -1, -1, D, O, 0, 0, kKept, kDO, A | D},
    {kAnsweredAlive, kGoneNew, -1, -1, A, N, 0, 1, kMade, kAN, A | W},
    {kAnsweredAlive, kGoneNotNew, -1, -1, A, O, 0, 1, kMade, kAO, A | W},

    {kAnsweredDisposed, kUnset, -1, -1, 0, 0, 0, 0, kNoSample, 0, 0},
    {kAnsweredDisposed, kAliveNew, -1, -1, A, N, 0, 0, kNoSample, kAN, A},
    {kAnsweredDisposed, kDispNotNew, -1, -1, D, O, 0, 0, kKept, kDO, A | D},
    {kAnsweredDisposed, kGoneNew, 0, -1, W, N, 0, 0, kKept, kWN, A | W},
    {kAnsweredDisposed, kGoneNotNew, 0, -1, W, O, 0, 0, kKept, kWO, A | W},
    {kAnsweredDisposed, kGoneNew, 1, -1, D, N, 0, 0, kMade, kDN, A | D | W},
    {kAnsweredDisposed, kGoneNotNew, 1, -1, D, O, 0, 0, kMade, kDO, A | D | W},

    {kAnsweredUnregistered, kUnset, -1, -1, 0, 0, 0, 0, kNoSample, 0, 0},
    {kAnsweredUnregistered, kAliveNotNew, -1, -1, A, O, 0, 0, kNoSample, kAO, A},
    {kAnsweredUnregistered, kDispNew, -1, -1, D, N, 0, 0, kKept, kDN, A | D},
    {kAnsweredUnregistered, kGoneNew, -1, -1, W, N, 0, 0, kMade, kWN, A | W},
    {kAnsweredUnregistered, kGoneNotNew, -1, -1, W, O, 0, 0, kMade, kWO, A | W},
};

// Builds the full list: the base rows, their copies for the events in kSameAs, the two special
// rows for a committed dispose, and the answers.
std::vector<StateRow> allRows() {
    std::vector<StateRow> rows(std::begin(kRows), std::end(kRows));
    for (const SameAs &same : kSameAs) {
        // Taken by value because the event is overwritten before the row is stored; the table
        // itself is constant.
        for (StateRow row : kRows) {
            // Skips rows of other events and the one row that does not carry over. Of the nine
            // kDisposeNotStored rows, eight are therefore copied for kCommittedDispose.
            if (row.event != same.rowsOf ||
                (same.event == kCommittedDispose && row.before == kUnset)) {
                continue;
            }
            row.event = same.event;
            rows.push_back(row);
        }
    }
    // Puts back the case the loop left out, with its own expectations. Without these rows a
    // committed dispose of an instance in state 0 would go untested.
    rows.insert(rows.end(), std::begin(kCommittedDisposeOfUnset),
                std::end(kCommittedDisposeOfUnset));
    rows.insert(rows.end(), std::begin(kAnswerRows), std::end(kAnswerRows));
    return rows;
}

// A failed ASSERT ends the whole test, so the rows after it do not run; a failed EXPECT lets the
// loop go on. Setup steps and pointers that are used afterwards are therefore asserted, and most
// results are only expected.
TEST_F(CollatorStateTest, TheInstanceStateMachine) {
    for (const StateRow &row : allRows()) {
        for (int pd = 0; pd < 2; ++pd) {
            for (int pu = 0; pu < 2; ++pu) {
                // Drops the setting combinations the row is not meant for. A row with 0 and -1
                // runs with dispose propagation off and unregister propagation both off and on.
                if ((row.propagateDispose >= 0 && pd != row.propagateDispose) ||
                    (row.propagateUnregister >= 0 && pu != row.propagateUnregister)) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message()
                             << kEventNames[row.event] << " on " << kBeforeNames[row.before]
                             << ", propagate dispose " << pd << ", unregister " << pu);
                build([&](PRESCstReaderCollatorProperty &p) {
                    p.propagateDisposeOfUnregisteredInstances = pd;
                    p.propagateUnregisterOfDisposedInstances = pu;
                });
                // Two writers are needed to tell an active writer's departure from an inactive
                // one's. The second has its own object id and has been inactive since second 1.
                Writer *active = writer();
                TestRemoteWriterShape inactiveShape;
                inactiveShape.guid.objectId = 0x202;
                inactiveShape.inactiveSince = MOXNtpTime{1, 0};
                Writer *inactive = writer(inactiveShape);

                // The state before, through the same operations.
                Registered *r = nullptr;
                // Registering without adding a sample leaves the instance in state 0, which is
                // what kUnset needs.
                if (row.before == kUnset) {
                    r = registerKey(1, 1);
                } else if (row.before != kNewKey) {
                    ASSERT_EQ(data(1, 1).dataAvailable, 1);
                    r = registered(1);
                }
                // Both writers are recorded on the instance before the event. The inactive one is
                // still there when the active one leaves, yet the rows expect NO_WRITERS, so an
                // inactive writer does not keep an instance alive.
                if (r != nullptr) {
                    ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, r, active),
                              nullptr);
                    ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, r, inactive),
                              nullptr);
                }
                const bool notNew = row.before == kAliveNotNew || row.before == kDispNotNew ||
                                    row.before == kGoneNotNew;
                // The view changes while the instance is still ALIVE, ahead of the dispose or
                // unregister below. Those keep a NOT_NEW view, so this order gives DISPOSED
                // NOT_NEW and NO_WRITERS NOT_NEW; data added after this point could set the view
                // back to NEW.
                if (notNew) { // as a read would leave it
                    ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(c_, r, O, r->instanceState,
                                                                        changes_, nullptr, "read"),
                              1);
                }
                if (row.before == kDispNew || row.before == kDispNotNew) {
                    ASSERT_EQ(dispose(1, 2).dataAvailable, 1);
                } else if (row.before == kGoneNew || row.before == kGoneNotNew) {
                    ASSERT_EQ(unregister(1, 2).dataAvailable, 1);
                }
                check("before");
                // Its reception number tells the sample (the pool reuses
                // a freed record at once).
                const int64_t before = r != nullptr && r->invalidDataSample != nullptr
                                           ? r->invalidDataSample->receptionSequenceNumber.low
                                           : -1;

                // Later than the setup operations at seconds 1 and 2, so the event is the newest
                // thing that happens to the instance.
                const MOXNtpTime at{5, 0};
                // No row expects this value, so an event that fails to report its read-condition
                // states is caught by the comparison after the switch.
                uint32_t states = 0xFFFFFFFFu;
                switch (row.event) {
                // The only event that starts without a record, so it has to set r for the checks
                // below.
                case kRegistration:
                    r = registerKey(1, 5);
                    break;
                case kData:
                    states = data(1, 5).readConditionStates;
                    break;
                case kDispose:
                    states = dispose(1, 5).readConditionStates;
                    break;
                case kStateUnregister:
                    states = unregister(1, 5).readConditionStates;
                    break;
                // The dispose is carried by an entry that never enters the queue: the test takes
                // one, marks it, passes it to the lifecycle handler and gives it back itself. Only
                // the instance's state and its invalid-data sample can change.
                case kDisposeNotStored: {
                    int32_t failKind = 0;
                    Entry *e = PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 1, 0, 1, 0, 0);
                    ASSERT_NE(e, nullptr);
                    e->lifecycleBits = 2;
                    PRESCstReaderCollator_handleDisposeUnregisterActions(
                        c_, e, r, &at, &at, active, &states, changes_, nullptr);
                    PRESCstReaderCollator_returnCollatorEntry(c_, e, nullptr);
                    break;
                }
                // The same call serves both events; only the writer removed differs. With the
                // inactive one gone the active one remains, and the rows expect the state to stay
                // as it was.
                case kLastWriterLeaves:
                case kInactiveWriterLeaves:
                    PRESCstReaderCollator_removeRemoteWriterInstance(
                        c_, r, row.event == kLastWriterLeaves ? active : inactive, nullptr, &at,
                        &at, &states, changes_, nullptr, nullptr);
                    break;
                case kCommittedData:
                case kCommittedDispose:
                case kCommittedUnregister: {
                    // The sample is first held in the active writer's queue and then committed
                    // from there. Lifecycle 0 is data, 2 a dispose and 1 an unregister, and only
                    // data carries a value.
                    pavo::test::HeldShape held;
                    held.key = 1;
                    held.lifecycle = row.event == kCommittedData      ? 0
                                     : row.event == kCommittedDispose ? 2
                                                                      : 1;
                    held.values =
                        row.event == kCommittedData ? std::vector<int>{5} : std::vector<int>{};
                    ASSERT_NE(hold(active, held), nullptr);
                    const pavo::test::CommitResult committed = commitData(active, 1, -1, 5);
                    EXPECT_EQ(committed.lost, 0);
                    // The commit must have taken the sample out of the writer's queue, not merely
                    // have acted on the instance.
                    EXPECT_EQ(active->heldSampleCount, 0);
                    states = committed.readConditionStates;
                    break;
                }
                // The writer's queue stays in existence here, unlike in the returned case below,
                // so it also stays in the fixture's writer list.
                case kWriterInactivated:
                    PRESCstReaderCollator_inactivateRemoteWriterQueue(c_, active, &states, changes_,
                                                                      &at, &at, nullptr);
                    break;
                case kAnsweredAlive:
                case kAnsweredDisposed:
                case kAnsweredUnregistered: {
                    pavo::test::Answer answer(active->writerGuid, false);
                    // The event's distance from kAnsweredAlive selects the list: 0 for alive, 1
                    // for disposed, 2 for unregistered. Key 1 is named in it with the time of
                    // second 5.
                    answer.list(row.event - kAnsweredAlive, {{1, {5, 0}}});
                    int available = 0;
                    ASSERT_EQ(PRESCstReaderCollator_processInstanceStateResponse(
                                  c_, &available, &states, changes_, answer.get(), &at, nullptr),
                              1);
                    break;
                }
                case kWriterReturned:
                case kInactiveWriterReturned: {
                    Writer *gone = row.event == kWriterReturned ? active : inactive;
                    PRESCstReaderCollator_returnRemoteWriterQueue(c_, gone, &states, changes_, &at,
                                                                  &at, 1, nullptr);
                    // The queue has been given back, so the fixture's list must not keep a pointer
                    // to it.
                    std::erase(writers_, gone);
                    break;
                }
                }
                check("after");
                // A registration reports no states, so the variable still has its starting value
                // and the comparison would fail.
                if (row.event != kRegistration) {
                    EXPECT_EQ(states, c_->readConditionStates);
                }
                // The event must work on the existing record. An instance purged and registered
                // again could show the right state in a different record.
                ASSERT_EQ(registered(1), r);
                EXPECT_EQ(r->instanceState, row.state);
                EXPECT_EQ(r->viewState, row.view);
                EXPECT_EQ(r->disposedGenerationCount, row.disposedGeneration);
                EXPECT_EQ(r->noWritersGenerationCount, row.noWritersGeneration);
                // The reception number from before is -1 when there was no sample, so any sample
                // made by the event counts as different from it.
                switch (row.invalid) {
                case kNoSample:
                    EXPECT_EQ(r->invalidDataSample, nullptr);
                    break;
                case kKept:
                    ASSERT_NE(r->invalidDataSample, nullptr);
                    EXPECT_EQ(r->invalidDataSample->receptionSequenceNumber.low, before);
                    break;
                case kMade:
                    ASSERT_NE(r->invalidDataSample, nullptr);
                    EXPECT_NE(r->invalidDataSample->receptionSequenceNumber.low, before);
                    break;
                }
                EXPECT_EQ(c_->readConditionStates, row.bits);
                // An instance is on the list of its state, and on none while its state is 0.
                const REDAInlineList *list = row.state == A   ? &c_->aliveList
                                             : row.state == D ? &c_->disposedList
                                             : row.state == W ? &c_->noWritersList
                                                              : nullptr;
                EXPECT_EQ(r->instance->node.list, list);
                // The counters come in pairs, the current count followed by its peak, in the order
                // alive, no writers, disposed. After data on a disposed instance, counts[0] is 1,
                // counts[4] is back to 0 and counts[5] still shows 1. The expected peaks of 0 or 1
                // hold only because each combination has its own queue.
                const int64_t *counts = c_->base.cacheStatus->counters13To21;
                EXPECT_EQ(counts[0], row.state == A ? 1 : 0); // alive
                EXPECT_EQ(counts[2], row.state == W ? 1 : 0); // no writers
                EXPECT_EQ(counts[4], row.state == D ? 1 : 0); // disposed
                EXPECT_EQ(counts[1], (row.visited & A) != 0 ? 1 : 0);
                EXPECT_EQ(counts[3], (row.visited & W) != 0 ? 1 : 0);
                EXPECT_EQ(counts[5], (row.visited & D) != 0 ? 1 : 0);
            }
        }
    }
}

// Follows one full queue through a refusal, a replacement and another refusal. An instance can be
// replaced only when it has no writers or is disposed, and is also empty, so expiry has to clear
// its samples first.
TEST_F(CollatorStateTest, AThirdKeyReplacesAnInstanceEmptiedByExpiry) {
    build([](PRESCstReaderCollatorProperty &p) {
        p.instances = {2, 2, 1};
        p.instanceReplacement[0] = 0; // alive: none
        p.instanceReplacement[1] = 1; // disposed: empty
        p.instanceReplacement[2] = 1; // no writers: empty
        p.readerDataLifecycle.autopurgeNoWriterSamplesDelay = MOXNtpTime{2, 0};
    });
    ASSERT_EQ(data(1, 1, 10).dataAvailable, 1);
    ASSERT_EQ(data(2, 1, 20).dataAvailable, 1);
    check("two instances");
    {
        LogCapture log(PRESLog_setBitmaps);
        const auto refused = data(3, 1, 30);
        // A refused sample is not a failed call: the result is 1, and the loss is reported through
        // lost and its reason.
        EXPECT_EQ(refused.result, 1);
        EXPECT_EQ(refused.lost, 1);
        EXPECT_EQ(refused.lostReason, 2);
        EXPECT_TRUE(log.contains("ResourceLimitsQosPolicy.max_instances")) << log.all("\n");
        EXPECT_TRUE(log.contains("Consider increasing the max_instances")) << log.all("\n");
    }
    // The refusal must not leave a half-made registration for the new key behind.
    EXPECT_EQ(find(3), nullptr);
    check("refused");
    // Instance 2 loses its writer at 2: its samples expire 2 s later.
    ASSERT_EQ(unregister(2, 2).dataAvailable, 1);
    check("no writers");
    // The writer left at 2 and the delay is 2 seconds, so at 3 the samples of instance 2 are still
    // held. It is not empty and cannot make room.
    EXPECT_EQ(data(3, 3, 30).lostReason, 2);
    // The -1 is the sample without data that the unregister made. It counts as content of instance
    // 2, next to the value 20.
    EXPECT_EQ(queue(), (std::vector<int>{10, 20, -1}));
    check("still holding samples");
    // At 4 they have expired: instance 2 is empty and is replaced once the
    // new sample is in.
    const auto replaced = data(3, 4, 30);
    EXPECT_EQ(replaced.dataAvailable, 1);
    EXPECT_EQ(replaced.lost, 0);
    EXPECT_EQ(find(2), nullptr);
    EXPECT_NE(registered(3), nullptr);
    // No candidate may stay marked once the replacement is done, or a later sample could act on an
    // instance that is gone.
    EXPECT_EQ(c_->pendingReplacement, nullptr);
    // Key 3 took the place of key 2, so the count stays at the limit instead of rising to 3.
    EXPECT_EQ(c_->registeredInstanceCount, 2);
    EXPECT_EQ(c_->keyedList->nodeCount, 2);
    EXPECT_EQ(queue(), (std::vector<int>{10, 30}));
    // Both samples of instance 2 expired: the value 20 and the sample made by the unregister.
    EXPECT_EQ(PRES_CST_READER_COLLATOR_EXPIRED_COUNT(c_->base.cacheStatus), 2);
    check("replaced");
    // And again: the next key finds no candidate.
    EXPECT_EQ(data(4, 5, 40).lostReason, 2);
    check("full again");
}

// Covers keys that must leave no instance behind: one refused by the total limit, one named only
// by a dispose or unregister, and one whose data is dropped.
TEST_F(CollatorStateTest, InstanceLimitsAndInstancesThatMadeNothingAvailable) {
    // max_total_instances reached without a detached keyed entry to reuse.
    build([](PRESCstReaderCollatorProperty &p) { p.totalInstances = {2, 2, 1}; });
    ASSERT_EQ(data(1, 1).dataAvailable, 1);
    ASSERT_EQ(data(2, 1).dataAvailable, 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        const auto refused = data(3, 2);
        // The reason is the same as for max_instances in the test above, so the log text is what
        // distinguishes the two refusals.
        EXPECT_EQ(refused.lostReason, 2);
        EXPECT_TRUE(log.contains("unexpected error")) << log.all("\n");
    }
    check("total instances");

    // A dispose or unregister of an unknown key creates nothing.
    build();
    ASSERT_EQ(data(1, 1).dataAvailable, 1);
    for (int kind :
         {PRES_CST_READER_COLLATOR_LOCAL_DISPOSE, PRES_CST_READER_COLLATOR_LOCAL_UNREGISTER}) {
        // The call succeeds but makes nothing available, and the count of registered instances
        // stays at 1 for key 1.
        const auto dropped = add(kind, 9, MOXNtpTime{2, 0});
        EXPECT_EQ(dropped.result, 1);
        EXPECT_EQ(dropped.dataAvailable, 0);
        EXPECT_EQ(find(9), nullptr);
        EXPECT_EQ(c_->registeredInstanceCount, 1);
        check("nothing made");
    }
    // Nor does data that destination order drops.
    build([](PRESCstReaderCollatorProperty &p) { p.destinationOrder.kind = 1; });
    EXPECT_EQ(data(9, 2).dataAvailable, 0);
    EXPECT_EQ(find(9), nullptr);
    // Besides the registration, the keyed list must be empty too, so no entry for the dropped key
    // stays behind.
    EXPECT_EQ(c_->keyedList->nodeCount, 0);
    check("dropped by order");
}

// Checks when an instance goes once its samples are gone: by expiry, by the purge of stale
// instances, and by a change of the lifecycle policy.
TEST_F(CollatorStateTest, PurgeOfInstancesThatNoLongerHoldSamples) {
    struct Case {
        const char *name;
        MOXNtpTime disposedInstancesDelay;
        bool writer; // a remote writer record stays on the instance
        bool purged;
    };
    const MOXNtpTime zero{0, 0};
    // A delay of zero purges the instance even with a writer recorded on it, and an infinite one
    // only when there is no writer. In the last case the dispose is at 2 and the delay is 9
    // seconds, so at 3 the instance is not yet due.
    const Case cases[] = {
        {"delay zero", zero, true, true},
        {"infinite, no writer", kInfinite, false, true},
        {"infinite, a writer", kInfinite, true, false},
        {"finite", MOXNtpTime{9, 0}, false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A disposed instance whose samples expire one second after the
        // dispose; when they go, the instance may go with them.
        build([&](PRESCstReaderCollatorProperty &p) {
            p.readerDataLifecycle.autopurgeDisposedSamplesDelay = MOXNtpTime{1, 0};
            p.readerDataLifecycle.autopurgeDisposedInstancesDelay = k.disposedInstancesDelay;
        });
        ASSERT_EQ(data(1, 1).dataAvailable, 1);
        if (k.writer) {
            ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, registered(1), writer()),
                      nullptr);
        }
        ASSERT_EQ(dispose(1, 2).dataAvailable, 1);
        check("disposed");
        // The dispose at 2 plus the sample delay of 1 gives 3, so this is the first moment at
        // which the samples have expired.
        const MOXNtpTime later{3, 0};
        PRESCstReaderCollator_pruneAndUpdate(c_, &later, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                             changes_, nullptr);
        EXPECT_EQ(queue(), (std::vector<int>{}));
        EXPECT_EQ(find(1) == nullptr, k.purged);
        check("expired");
    }

    // The stale no-writers purge keeps an instance touched exactly delay ago.
    build();
    ASSERT_EQ(data(1, 10).dataAvailable, 1);
    Registered *r = registered(1);
    const MOXNtpTime touched = r->instance->touchTime;
    ASSERT_EQ(touched.sec, 10);
    // The instance is emptied by hand, not by expiry, so that the purge below is the only thing
    // that can remove it.
    PRESCstReaderCollator_removeInvalidDataSample(c_, r, changes_, nullptr);
    // The list returns its link nodes, and the cast to an entry relies on the node being at the
    // start of the entry.
    PRESCstReaderCollator_removeCollatorEntry(
        c_, nullptr, nullptr, reinterpret_cast<Entry *>(REDAInlineList_getFirst(&r->entries)),
        changes_, 0, "test", nullptr);
    check("empty");
    // The instance was touched at 10, so its age is exactly 5 seconds, the same as the first
    // delay.
    const MOXNtpTime now{15, 0};
    const MOXNtpTime equal{5, 0};
    PRESCstReaderCollator_purgeStaleNoWritersInstances(c_, &now, &equal, nullptr);
    EXPECT_NE(find(1), nullptr);
    // The fraction counts in units of 1/2^32 second, so this is the largest time below 5 seconds.
    // An age of 5 now exceeds the delay, and the instance is purged.
    const MOXNtpTime less{4, 0xFFFFFFFFu};
    PRESCstReaderCollator_purgeStaleNoWritersInstances(c_, &now, &less, nullptr);
    EXPECT_EQ(find(1), nullptr);
    check("stale");

    // A disposed-instances delay that becomes zero purges the disposed
    // instances without samples at once; zero again purges nothing.
    build([](PRESCstReaderCollatorProperty &p) {
        p.readerDataLifecycle.autopurgeDisposedSamplesDelay = MOXNtpTime{1, 0};
        p.readerDataLifecycle.autopurgeDisposedInstancesDelay = MOXNtpTime{100, 0};
    });
    // Key 1 is disposed at 1 and its samples expire at 2; key 2 is disposed at 5 and its samples
    // expire at 6. Pruning at 3 therefore empties only key 1, and the instance delay of 100
    // seconds keeps it registered.
    ASSERT_EQ(data(1, 1).dataAvailable, 1);
    ASSERT_EQ(dispose(1, 1).dataAvailable, 1);
    ASSERT_EQ(data(2, 1).dataAvailable, 1);
    ASSERT_EQ(dispose(2, 5).dataAvailable, 1);
    const MOXNtpTime at3{3, 0};
    PRESCstReaderCollator_pruneAndUpdate(c_, &at3, 0, 0, nullptr, 0, nullptr, 0, nullptr, changes_,
                                         nullptr);
    check("one emptied");
    // Starts from the policy in force, so the instance delay is the only setting that changes.
    PRESReaderDataLifecycleQosPolicy policy = c_->property.readerDataLifecycle;
    policy.autopurgeDisposedInstancesDelay = MOXNtpTime{0, 0};
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(c_, &policy, &at3, nullptr, changes_,
                                                       nullptr);
    EXPECT_EQ(find(1), nullptr);
    // Instance 2 is disposed as well but still holds samples, so the new delay of zero does not
    // remove it.
    EXPECT_NE(find(2), nullptr);
    check("delay zero");
    Registered *held = registered(2);
    // Each removal unlinks the first entry, so asking for the first again moves through the list
    // until it is empty.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&held->entries)) {
        PRESCstReaderCollator_removeCollatorEntry(
            c_, nullptr, nullptr, reinterpret_cast<Entry *>(n), changes_, 0, "test", nullptr);
    }
    check("emptied");
    // Instance 2 is now disposed and empty, just as instance 1 was when it was purged. The
    // difference is that the delay goes from zero to zero, and the purge runs only on a change to
    // zero.
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(c_, &policy, &at3, nullptr, changes_,
                                                       nullptr);
    EXPECT_NE(find(2), nullptr); // the delay did not change
    check("zero again");
}

} // namespace
