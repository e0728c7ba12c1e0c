// The virtual writer list: virtual writers and their references, physical
// writers and the required endpoint groups, the availability waits, the
// remote writers of a group-scope reader and the pool maxima.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <random>

#include "pres/pres_log.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"
#include "virtualWriterListFixture.h"

namespace {

using namespace pavo::test::vwl;
using pavo::test::LogCapture;
using pavo::test::MockClock;

// Walks the reader's own iteration. The position is not passed in, so it belongs to the reader:
// calling this in the middle of another walk over the same reader would disturb that walk.
int referenceCount(PRESReaderQueueVirtualReader *reader) {
    int n = 0;
    for (PRESReaderQueueVirtualWriter *vw =
             PRESReaderQueueVirtualReader_getFirstVirtualWriter(reader);
         vw != nullptr; vw = PRESReaderQueueVirtualReader_getNextVirtualWriter(reader)) {
        ++n;
    }
    return n;
}

TEST(VirtualWriterList, SameGuidTwiceGivesOneWriterAndOneReference) {
    ListHolder h(ListSettings{});
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriter *first = h.writer(0x10);
    ASSERT_NE(first, nullptr);
    // Asserting is find or create: the second call has to return the same record, with neither the
    // writer count nor the reference count growing.
    EXPECT_EQ(h.writer(0x10), first);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_getVirtualWriterCount(h.list()), 1);
    EXPECT_EQ(referenceCount(h.reader()), 1);

    // A second reader of a shared list references the same writer, and
    // deleting the writer leaves neither reader with a reference.
    PRESReaderQueueVirtualReader *other =
        PRESReaderQueueVirtualWriterList_newVirtualReader(h.list(), nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    const MIGRtpsGuid g = guid(0x10);
    // This goes through the list function directly, because h.writer() asserts on behalf of the
    // holder's own reader and the reference here must belong to the other one.
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_assertVirtualWriter(h.list(), other, nullptr, &g, 0),
              first);
    EXPECT_EQ(referenceCount(other), 1);
    // Only one reader is passed, yet both reference counts drop to zero below: deletion takes the
    // writer out of the whole list, not just out of the reader named in the call.
    PRESReaderQueueVirtualWriterList_deleteVirtualWriter(h.list(), h.reader(), first);
    EXPECT_EQ(referenceCount(h.reader()), 0);
    EXPECT_EQ(referenceCount(other), 0);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_findVirtualWriter(h.list(), &g), nullptr);
    EXPECT_EQ(PRESReaderQueueVirtualReader_supportStatePersistence(other), 0);
}

TEST(VirtualWriterList, IterationIsInGuidOrderWordByWordUnsigned) {
    ListHolder h(ListSettings{});
    ASSERT_TRUE(h.ok());
    // The second argument is compared before the object id. Unsigned, 0x7FFFFFFF sorts ahead of
    // 0x80000000 and the tie between 1 and 3 goes to the object id, giving 1, 3, 2. A signed
    // comparison would make 0x80000000 negative and give 2, 1, 3, which is also the insertion
    // order, so neither mistake can pass.
    const MIGRtpsGuid guids[] = {guid(2, 0x80000000u), guid(1, 0x7FFFFFFFu), guid(3, 0x7FFFFFFFu)};
    for (const MIGRtpsGuid &g : guids) {
        ASSERT_NE(PRESReaderQueueVirtualWriterList_assertVirtualWriter(h.list(), h.reader(),
                                                                       nullptr, &g, 0),
                  nullptr);
    }
    std::vector<uint32_t> order;
    for (PRESReaderQueueVirtualWriter *vw =
             PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(h.list());
         vw != nullptr; vw = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(h.list())) {
        order.push_back(vw->virtualGuid.objectId);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 2}));
}

// One row of the creation table: the conditions a virtual writer is created under and the state
// expected right afterwards. The endpointAvailable value is also the one expected of
// initialDataAvailable.
struct CreationCase {
    const char *name;
    bool groups;
    MOXNtpTime endpointTimeout;
    bool listener;
    int32_t endpointAvailable;
    bool timed; // in the endpoint availability list, listener told
};

class VirtualWriterCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(VirtualWriterCreation, DecidesTheEndpointWait) {
    const CreationCase &c = GetParam();
    MockClock clock;
    RecordingListener listener(clock);
    ListSettings s;
    s.endpointTimeout = c.endpointTimeout;
    // The data timeout is finite and the same in all rows, so differences between them come only
    // from the groups, the endpoint timeout and the listener.
    s.dataTimeout = {1, 0};
    ListHolder h(s, c.groups ? EndpointGroups{{"relay", 1}} : EndpointGroups{},
                 c.listener ? &listener : nullptr);
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriter *vw = h.writer(0x10);
    ASSERT_NE(vw, nullptr);
    EXPECT_EQ(vw->endpointAvailable, c.endpointAvailable);
    // At creation the two flags agree. A writer that need not wait for endpoints does not start an
    // initial data wait either; that wait only follows a match that ends an endpoint wait.
    EXPECT_EQ(vw->initialDataAvailable, c.endpointAvailable);
    // Matched and available are separate facts. In the zeroTimeout row the writer is available at
    // once although its required group has no writer, so this stays 0 there.
    EXPECT_EQ(vw->requiredGroupsMatched, c.groups ? 0 : 1);
    EXPECT_EQ(inList(h.list()->endpointAvailabilityTimeoutList, vw->timeoutNode), c.timed);
    // Lost is reported when a timed wait starts, so a fresh writer already accounts for one call.
    // An infinite timeout starts no timed wait and reports nothing.
    EXPECT_EQ(listener.count(RecordingListener::Lost), c.timed ? 1 : 0);
}

// The last three rows all leave the writer unavailable, but only "timed" puts it in the list.
// Without a listener, or with an infinite timeout, nothing is scheduled to end the wait, so only a
// match or an explicit stop can.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualWriterCreation,
    ::testing::Values(CreationCase{"noGroups", false, {5, 0}, true, 1, false},
                      CreationCase{"zeroTimeout", true, {0, 0}, true, 1, false},
                      CreationCase{"infiniteTimeout", true, kInfinite, true, 0, false},
                      CreationCase{"noListener", true, {5, 0}, false, 0, false},
                      CreationCase{"timed", true, {5, 0}, true, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VirtualWriterList, QuorumOfTwoIsMatchedByTwoWritersOfThatExactRoleName) {
    MockClock clock;
    RecordingListener listener(clock);
    ListSettings s;
    s.endpointTimeout = {5, 0};
    s.dataTimeout = {2, 0};
    ListHolder h(s, EndpointGroups{{"relay", 2}, {"store", 1}}, &listener);
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriterList *list = h.list();
    PRESReaderQueueVirtualWriter *vw = h.writer(0x10);
    ASSERT_NE(vw, nullptr);
    // "Relay" differs from the required role only in case, and the last setup has no role name.
    // Neither may count towards a quorum.
    PhysicalWriterSetup relay{"relay"}, otherCase{"Relay"}, store{"store"}, none{};
    // Checks both lists at once: the writer has a single timeout node, so entering one list must
    // go with leaving the other.
    auto waiting = [&](bool endpoint, bool initialData) {
        EXPECT_EQ(inList(list->endpointAvailabilityTimeoutList, vw->timeoutNode), endpoint);
        EXPECT_EQ(inList(list->initialDataAvailabilityTimeoutList, vw->timeoutNode), initialData);
    };

    // After these four the store quorum is met with 1 of 1, but relay stands at 1 of 2, so the
    // writer keeps waiting. Had "Relay" counted, the match would already be here.
    ASSERT_NE(assertPhysical(vw, 1, &relay), nullptr);
    ASSERT_NE(assertPhysical(vw, 2, &otherCase), nullptr);
    ASSERT_NE(assertPhysical(vw, 3, &store), nullptr);
    ASSERT_NE(assertPhysical(vw, 4, &none), nullptr);
    EXPECT_EQ(vw->endpointAvailable, 0);
    EXPECT_EQ(vw->requiredGroupsMatched, 0);
    waiting(true, false);
    // Asserting a known writer again counts nothing.
    int32_t existed = -1;
    // If the repeated assertion of writer 1 were counted, relay would reach 2 and the match would
    // happen at this point.
    ASSERT_NE(assertPhysical(vw, 1, &relay, nullptr, &existed), nullptr);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(vw->endpointAvailable, 0);

    // A second distinct relay completes the last open quorum. The writer moves from the endpoint
    // wait to the initial data wait, so its endpoints are available while its initial data is not
    // yet.
    ASSERT_NE(assertPhysical(vw, 5, &relay, nullptr, &existed), nullptr);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(vw->endpointAvailable, 1);
    EXPECT_EQ(vw->initialDataAvailable, 0);
    EXPECT_EQ(vw->requiredGroupsMatched, 1);
    waiting(false, true);
    EXPECT_EQ(listener.count(RecordingListener::Discovered), 1);

    // Unknown writers change nothing; losing one of the two relays puts the
    // writer back into the endpoint wait.
    EXPECT_FALSE(removePhysical(vw, 99));
    waiting(false, true);
    // Writer 4 has no role name, so losing it cannot undo the match.
    EXPECT_TRUE(removePhysical(vw, 4));
    EXPECT_EQ(vw->requiredGroupsMatched, 1);
    // Relay falls to 1 of 2. One lost quorum is enough to withdraw both flags, even though store
    // is still matched and the initial data wait had not ended.
    EXPECT_TRUE(removePhysical(vw, 1));
    EXPECT_EQ(vw->endpointAvailable, 0);
    EXPECT_EQ(vw->initialDataAvailable, 0);
    EXPECT_EQ(vw->requiredGroupsMatched, 0);
    waiting(true, false);
    // One call comes from the wait begun at creation, the second from the wait begun by this loss.
    EXPECT_EQ(listener.count(RecordingListener::Lost), 2);
    const MIGRtpsGuid removed = guid(1, 0x0B0B0B0Bu);
    EXPECT_EQ(PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &removed), nullptr);
}

TEST(VirtualWriterList, WaitsExpireOnTheServiceClockOldestFirst) {
    MockClock clock;
    RecordingListener listener(clock);
    ListSettings s;
    s.endpointTimeout = {5, 0};
    s.dataTimeout = {2, 0};
    ListHolder h(s, EndpointGroups{{"relay", 1}}, &listener);
    ASSERT_TRUE(h.ok());
    // Counting from this moment, a waits from 0 to 5 seconds. The writer b is created one second
    // later and waits from 1 to 6.
    PRESReaderQueueVirtualWriter *a = h.writer(0x10);
    clock.advanceSeconds(1);
    PRESReaderQueueVirtualWriter *b = h.writer(0x11);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    // Now at 4 seconds, short of both deadlines.
    clock.advanceSeconds(3);
    EXPECT_EQ(listener.expireEndpointWaits(h.list()), 0);
    clock.advanceSeconds(1);
    // At 5 seconds exactly a expires and b does not: a wait ends when its deadline is reached, not
    // only once it has passed.
    EXPECT_EQ(listener.expireEndpointWaits(h.list()), 1);
    EXPECT_EQ(a->endpointAvailable, 1);
    // Running out of the endpoint wait makes the initial data available too; no second wait
    // follows, unlike after a match.
    EXPECT_EQ(a->initialDataAvailable, 1);
    EXPECT_EQ(b->endpointAvailable, 0);

    // b's groups are matched before its wait ends: the initial data wait
    // follows, on its own timeout.
    PhysicalWriterSetup relay{"relay"};
    // The match comes at 5 seconds, so the initial data wait runs its 2 seconds from here and ends
    // at 7. It does not count from b's creation.
    ASSERT_NE(assertPhysical(b, 1, &relay), nullptr);
    EXPECT_EQ(
        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
            h.list()),
        nullptr);
    EXPECT_EQ(
        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
            h.list()),
        b);
    // At 6 seconds the endpoint deadline b once had goes by without effect, because b has left
    // that list.
    clock.advanceSeconds(1);
    EXPECT_EQ(listener.expireInitialDataWaits(h.list()), 0);
    clock.advanceSeconds(1);
    EXPECT_EQ(listener.expireInitialDataWaits(h.list()), 1);
    EXPECT_EQ(b->initialDataAvailable, 1);
}

TEST(VirtualWriterList, RefusedListenerEndsTheWaitAndLeavesNoListEntry) {
    MockClock clock;
    RecordingListener listener(clock);
    // The listener is told of each timed wait and may refuse it. The writer then becomes available
    // at once, since nothing would be there to end the wait.
    listener.refuse[RecordingListener::Lost] = true;
    listener.refuse[RecordingListener::Discovered] = true;
    ListSettings s;
    s.endpointTimeout = {5, 0};
    s.dataTimeout = {2, 0};
    // The capture has to exist before the writer is created, as the first refusal is logged during
    // creation.
    LogCapture log(PRESLog_setBitmaps);
    ListHolder h(s, EndpointGroups{{"relay", 1}}, &listener);
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriter *vw = h.writer(0x10);
    ASSERT_NE(vw, nullptr);
    EXPECT_EQ(vw->endpointAvailable, 1);
    EXPECT_EQ(vw->initialDataAvailable, 1);
    // A null list pointer means the node is in neither wait list. A refused wait that left its
    // node linked would break the next insertion of that same node.
    EXPECT_EQ(vw->timeoutNode.list, nullptr);
    EXPECT_EQ(log.count("!add virtual writer endpoint availability timeout event"), 1) << log.all();

    // Matching and losing the group later keeps the single node consistent.
    listener.refuse[RecordingListener::Lost] = false;
    PhysicalWriterSetup relay{"relay"};
    // The writer is already available, so this match only sets the matched flag. It starts no
    // initial data wait and asks the listener nothing, which is why the data message is counted
    // just once at the end although Discovered is refused throughout.
    ASSERT_NE(assertPhysical(vw, 1, &relay), nullptr);
    EXPECT_EQ(vw->requiredGroupsMatched, 1);
    // Lost is accepted again by now, so the loss starts a real endpoint wait and links the node.
    EXPECT_TRUE(removePhysical(vw, 1));
    EXPECT_TRUE(inList(h.list()->endpointAvailabilityTimeoutList, vw->timeoutNode));
    EXPECT_EQ(REDAInlineList_getSize(&h.list()->endpointAvailabilityTimeoutList), 1);
    // This match does end an endpoint wait. The node leaves that list, the listener refuses the
    // initial data wait, and the writer ends up in no list with its data available.
    ASSERT_NE(assertPhysical(vw, 2, &relay), nullptr);
    EXPECT_EQ(vw->timeoutNode.list, nullptr); // initial data wait refused
    EXPECT_EQ(vw->initialDataAvailable, 1);
    EXPECT_EQ(log.count("!add virtual writer data availability timeout event"), 1) << log.all();
}

TEST(VirtualWriterList, InfiniteEndpointTimeoutWaitsWithoutTimerAndInfiniteDataTimeoutSkipsWait) {
    MockClock clock;
    RecordingListener listener(clock);
    ListSettings s;
    s.endpointTimeout = kInfinite;
    // The two infinite timeouts act in opposite ways: an infinite endpoint timeout keeps the
    // writer unavailable until a match, while an infinite data timeout means no initial data wait
    // takes place.
    s.dataTimeout = kInfinite;
    ListHolder h(s, EndpointGroups{{"relay", 1}}, &listener);
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriter *vw = h.writer(0x10);
    ASSERT_NE(vw, nullptr);
    EXPECT_EQ(vw->endpointAvailable, 0);
    EXPECT_EQ(vw->timeoutNode.list, nullptr);
    PhysicalWriterSetup relay{"relay"};
    ASSERT_NE(assertPhysical(vw, 1, &relay), nullptr);
    EXPECT_EQ(vw->endpointAvailable, 1);
    EXPECT_EQ(vw->initialDataAvailable, 1);
    EXPECT_EQ(vw->timeoutNode.list, nullptr);
    // With no timed wait at any stage the listener must not have been called, neither at creation
    // nor at the match.
    EXPECT_TRUE(listener.calls.empty());
}

TEST(VirtualWriterList, StoppingTheWaitsIsForGood) {
    MockClock clock;
    RecordingListener listener(clock);
    ListSettings s;
    s.endpointTimeout = {5, 0};
    ListHolder h(s, EndpointGroups{{"relay", 1}}, &listener);
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriter *vw = h.writer(0x10);
    ASSERT_NE(vw, nullptr);
    PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(vw);
    EXPECT_EQ(vw->timeoutNode.list, nullptr);
    EXPECT_EQ(vw->endpointAvailable, 1);
    // Stopping marks the groups as matched without any physical writer being there.
    EXPECT_EQ(vw->requiredGroupsMatched, 1);
    PhysicalWriterSetup relay{"relay"};
    // Gaining and then losing the relay would normally start a new endpoint wait. After the stop
    // the group state is no longer evaluated, so the flags stay as they are and the one Lost call
    // remains the one from creation.
    ASSERT_NE(assertPhysical(vw, 1, &relay), nullptr);
    EXPECT_TRUE(removePhysical(vw, 1));
    EXPECT_EQ(vw->endpointAvailable, 1);
    EXPECT_EQ(vw->timeoutNode.list, nullptr);
    EXPECT_EQ(listener.count(RecordingListener::Lost), 1);
    // Removing from lists it is not in does nothing.
    PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
        h.list(), vw);
    PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(
        h.list(), vw);
    EXPECT_EQ(vw->timeoutNode.list, nullptr);
}

TEST(VirtualWriterList, PhysicalWriterIsSynchronizedByScopeOrBestEffort) {
    struct Case {
        int32_t writerScope;
        int32_t reliabilityKind;
        int32_t synchronized;
    };
    // Rows are writer scope, reliability kind and expected result. With reliability kind 2, scopes
    // 0 and 1 start synchronized and 2 and 3 do not. The last row differs from the third only in
    // the reliability kind, which alone turns the result to 1.
    for (const Case &c :
         {Case{0, 2, 1}, Case{1, 2, 1}, Case{2, 2, 0}, Case{3, 2, 0}, Case{2, 1, 1}}) {
        ListSettings s;
        s.reliabilityKind = c.reliabilityKind;
        ListHolder h(s);
        ASSERT_TRUE(h.ok());
        PRESReaderQueueVirtualWriter *vw = h.writer(0x10);
        PhysicalWriterSetup setup;
        setup.accessScope = c.writerScope;
        setup.writerKind = 7;
        PRESReaderQueuePhysicalWriter *pw = assertPhysical(vw, 1, &setup);
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(pw->synchronized, c.synchronized) << c.writerScope << "/" << c.reliabilityKind;
        EXPECT_EQ(pw->writerKind, 7);
        // The record keeps the addresses of the setup and of its commit number, so later changes
        // there are visible through the record.
        EXPECT_EQ(pw->remoteWriterQueue, &setup);
        EXPECT_EQ(pw->nextCommitSn, &setup.nextCommitSn);
        EXPECT_EQ(value(pw->lastVirtualSn), 0);
    }
}

TEST(VirtualWriterList, RemoteWritersMoveTheEpochOnlyWhenTheSetChanges) {
    ListSettings s;
    // Scope 2 makes the list keep a set of remote writers. The default settings used for the
    // second list below do not.
    s.accessScope = 2;
    ListHolder h(s);
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriterList *list = h.list();
    const MIGRtpsGuid a = guid(1), b = guid(2);
    EXPECT_EQ(list->remoteWriterEpoch, 0u);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_assertRemoteWriter(list, &a), 1);
    // The return value says the writer is in the set, not that it was added, so the repeat returns
    // 1 as well. Only the epoch shows that nothing changed.
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_assertRemoteWriter(list, &a), 1);
    EXPECT_EQ(list->remoteWriterEpoch, 1u);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_existsRemoteWriter(list, &a), 1);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_existsRemoteWriter(list, &b), 0);
    // Removing a writer that was never asserted must leave the epoch alone, otherwise a reader of
    // the epoch would see a change that did not happen.
    PRESReaderQueueVirtualWriterList_removeRemoteWriter(list, &b);
    EXPECT_EQ(list->remoteWriterEpoch, 1u);
    PRESReaderQueueVirtualWriterList_removeRemoteWriter(list, &a);
    EXPECT_EQ(list->remoteWriterEpoch, 2u);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_existsRemoteWriter(list, &a), 0);

    // Without group scope there is no such set.
    ListHolder topic(ListSettings{});
    ASSERT_TRUE(topic.ok());
    // The query stays valid on a list without the set and answers 0.
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_existsRemoteWriter(topic.list(), &a), 0);
}

TEST(VirtualWriterList, AcknowledgmentKindDecidesTheIntervalLists) {
    // The capture spans all kinds, so the count at the end is the total: one message for 4 and one
    // for -1.
    LogCapture log(PRESLog_setBitmaps);
    for (int32_t kind : {0, 1, 2, 3, 4, -1}) {
        ListSettings s;
        s.acknowledgmentKind = kind;
        ListHolder h(s);
        ASSERT_TRUE(h.ok()) << kind;
        // The pool exists for any kind other than 0, even for 4 and -1. Building the list
        // therefore succeeds with an invalid kind, and the error first shows when a virtual writer
        // is created.
        EXPECT_EQ(h.list()->sequenceNumberIntervalPool == nullptr, kind == 0);
        int32_t failCode = 0;
        PRESReaderQueueVirtualWriter *vw = h.writer(0x10, &failCode);
        if (kind >= 0 && kind <= 3) {
            ASSERT_NE(vw, nullptr) << kind;
            EXPECT_EQ(vw->hasAppAckIntervals, kind == 0 ? 0 : 1);
            EXPECT_EQ(vw->appAckIntervals.ordered, kind == 2 ? 1 : 0);
        } else {
            EXPECT_EQ(vw, nullptr) << kind;
            // Code 1 marks this failure, as opposed to the 3 given when a pool is exhausted.
            EXPECT_EQ(failCode, 1);
            // A creation that fails part way must leave neither a writer in the list nor a
            // reference in the reader.
            EXPECT_EQ(PRESReaderQueueVirtualWriterList_getVirtualWriterCount(h.list()), 0);
            EXPECT_EQ(referenceCount(h.reader()), 0);
        }
    }
    EXPECT_EQ(log.count("!init incorrect acknowledgment kind"), 2) << log.all();
}

TEST(VirtualWriterList, ProductMaximaAreUnlimitedBeyondInt32) {
    struct Case {
        int32_t perVirtualWriter;
        int32_t virtualWriters;
        int32_t maximum;
    };
    // The pool maximum is the product of both limits, and -1 in either makes it unlimited. 0x10000
    // times 0x8000 is 0x80000000, one more than an int32 can hold, so it becomes -1 instead of
    // wrapping; 0x10000 times 0x7FFF is 0x7FFF0000 and still fits.
    for (const Case &c : {Case{2, 3, 6}, Case{-1, 3, -1}, Case{2, -1, -1},
                          Case{0x10000, 0x8000, -1}, Case{0x10000, 0x7FFF, 0x7FFF0000}}) {
        ListSettings s;
        // A kind other than 0 is needed here, because with kind 0 the list has no interval pool to
        // ask for its properties.
        s.acknowledgmentKind = 1;
        s.physicalWriters = {1, c.perVirtualWriter, -1};
        s.intervals = {1, c.perVirtualWriter, -1};
        s.virtualWriters = {1, c.virtualWriters, -1};
        ListHolder h(s);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(REDAFastBufferPool_getProperty(h.list()->physicalWriterPool)->growth.maximal,
                  c.maximum);
        EXPECT_EQ(
            REDAFastBufferPool_getProperty(h.list()->sequenceNumberIntervalPool)->growth.maximal,
            c.maximum);
    }
}

TEST(VirtualWriterList, ExhaustedPoolsGiveFailCodeThree) {
    ListSettings s;
    s.virtualWriters = {1, 2, 1};
    s.physicalWriters = {1, 1, 1};
    LogCapture log(PRESLog_setBitmaps);
    ListHolder h(s);
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriter *a = h.writer(1);
    PRESReaderQueueVirtualWriter *b = h.writer(2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int32_t failCode = 0;
    EXPECT_EQ(h.writer(3, &failCode), nullptr);
    EXPECT_EQ(failCode, 3);
    EXPECT_EQ(log.count("!get virtual writer"), 1) << log.all();

    // Two physical writers in all: one per virtual writer times two.
    PhysicalWriterSetup setup;
    EXPECT_NE(assertPhysical(a, 1, &setup), nullptr);
    EXPECT_NE(assertPhysical(b, 1, &setup), nullptr);
    // Reset so that the 3 expected below cannot be left over from the virtual writer above.
    failCode = 0;
    // Both pool entries are in use, one under a and one under b, so a third physical writer fails
    // and a keeps the one it had. Id 1 could serve twice above because physical writers are looked
    // up per virtual writer.
    EXPECT_EQ(assertPhysical(a, 2, &setup, &failCode), nullptr);
    EXPECT_EQ(failCode, 3);
    EXPECT_EQ(log.count("!get physical writer"), 1) << log.all();
    EXPECT_EQ(a->physicalWriters.count, 1);
}

TEST(VirtualWriterList, RemovingAPhysicalWriterDetachesItsRecords) {
    ListSettings s;
    s.acknowledgmentKind = 3;
    ListHolder h(s);
    ASSERT_TRUE(h.ok());
    PRESReaderQueueVirtualWriter *vw = h.writer(0x10);
    ASSERT_NE(vw, nullptr);
    REDAInlineList entries;
    REDAInlineList_initialize(&entries);
    MIGRtpsAppAck appAck{};
    // The acknowledgment message is tied to this list, so its size shows how many entries the
    // physical writer has in the message.
    MIGRtpsAppAck_setFromList(&appAck, &entries);
    REDAInlineList members;
    REDAInlineList_initialize(&members);
    PhysicalWriterSetup setup;
    setup.appAck = &appAck;
    PRESReaderQueuePhysicalWriter *pw = assertPhysical(vw, 1, &setup);
    ASSERT_NE(pw, nullptr);
    // Puts the record into a list through its queue node, so that the removal below has a
    // membership to undo.
    REDAInlineList_addNodeToBackEA(&members, &pw->queueNode);
    const REDASequenceNumber one = sn(1);
    // Acknowledging sample 1 adds the physical writer's entry to the message, which gives the
    // removal a second link to undo.
    ASSERT_EQ(PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(vw, h.reader(), nullptr, &one,
                                                                    nullptr, nullptr, 0),
              1);
    EXPECT_EQ(REDAInlineList_getSize(&entries), 1);
    // Removal has to unlink the record everywhere: from the message entries, from the queue
    // members and from the virtual writer's own acknowledgment list. A link left behind would lead
    // to a record no longer in use.
    EXPECT_TRUE(removePhysical(vw, 1));
    EXPECT_EQ(REDAInlineList_getSize(&entries), 0);
    EXPECT_EQ(REDAInlineList_getSize(&members), 0);
    EXPECT_EQ(REDAInlineList_getSize(&vw->appAckPhysicalWriters), 0);
}

TEST(VirtualWriterList, DeletingTheWriterAnIterationStandsOnMovesTheIterationOn) {
    ListHolder h(ListSettings{});
    ASSERT_TRUE(h.ok());
    for (uint32_t id : {0x10u, 0x11u, 0x12u, 0x13u}) {
        ASSERT_NE(h.writer(id), nullptr);
    }
    // Each iteration has already stepped past the writer it returned: the
    // next one is deleted under it.
    std::vector<uint32_t> seen;
    for (PRESReaderQueueVirtualWriter *vw =
             PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(h.list());
         vw != nullptr; vw = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(h.list())) {
        seen.push_back(vw->virtualGuid.objectId);
        // While 0x10 is being handled the list's position is already on 0x11. Deleting 0x11 has to
        // push that position on to 0x12, or the next step would use a deleted writer.
        if (vw->virtualGuid.objectId == 0x10u) {
            const MIGRtpsGuid next = guid(0x11);
            PRESReaderQueueVirtualWriterList_deleteVirtualWriter(
                h.list(), h.reader(),
                PRESReaderQueueVirtualWriterList_findVirtualWriter(h.list(), &next));
        }
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x10u, 0x12u, 0x13u}));
    seen.clear();
    for (PRESReaderQueueVirtualWriter *vw =
             PRESReaderQueueVirtualReader_getFirstVirtualWriter(h.reader());
         vw != nullptr; vw = PRESReaderQueueVirtualReader_getNextVirtualWriter(h.reader())) {
        seen.push_back(vw->virtualGuid.objectId);
        // The same for the reader's own position, this time with the last writer: 0x13 has no
        // successor, so the iteration must end cleanly after 0x12.
        if (vw->virtualGuid.objectId == 0x12u) {
            const MIGRtpsGuid next = guid(0x13);
            PRESReaderQueueVirtualWriterList_deleteVirtualWriter(
                h.list(), h.reader(),
                PRESReaderQueueVirtualWriterList_findVirtualWriter(h.list(), &next));
        }
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x10u, 0x12u}));
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_getVirtualWriterCount(h.list()), 2);
}

// Random physical writers coming and going, refused listener calls, expiring
// waits and stopped waits, checked against the availability state machine
// kept apart: the remaining quorums are recounted from the writers present,
// and the two wait lists are first in, first out.
class AvailabilityModel {
  public:
    // The model holds references only, so the clock, listener and holder must outlive it. Sharing
    // them is what lets the model predict from the same time and the same refusals as the real
    // list.
    AvailabilityModel(uint32_t seed, MockClock &clock, RecordingListener &listener,
                      ListHolder &holder)
        : random_(seed), clock_(clock), listener_(listener), holder_(holder) {}

    // Of ten equally likely draws three assert a physical writer, three remove one, two let time
    // pass, one may stop a writer and one redraws the refusals. The state is compared after every
    // step, so a mismatch is caught at the step that caused it.
    void run(int steps) {
        for (uint32_t i = 0; i < kWriters; ++i) {
            create(i);
        }
        // A failed ASSERT in a helper returns only from that helper. The loop has to ask for
        // failures itself, or it would go on from a state that has already diverged.
        for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) {
            const uint32_t w = static_cast<uint32_t>(pick(kWriters));
            switch (pick(10)) {
            case 0:
            case 1:
            case 2:
                assertOne(w);
                break;
            case 3:
            case 4:
            case 5:
                removeOne(w);
                break;
            case 6:
            case 7:
                expire();
                break;
            case 8:
                // A stop cannot be undone and leaves the writer with nothing more to test, so it
                // is kept rare: about one step in a thousand, for a random writer.
                if (pick(100) == 0) {
                    stop(w);
                }
                break;
            default:
                for (bool &r : listener_.refuse) {
                    r = pick(4) == 0;
                }
                break;
            }
            check();
        }
    }

  private:
    // A writer is in one place at a time, mirroring the single timeout node of the real record.
    enum Where { Nowhere, EndpointList, InitialDataList };
    struct Writer {
        PRESReaderQueueVirtualWriter *record = nullptr;
        // The role is the one given when the id was first asserted. Asserting a known id with
        // another role does not change it.
        std::map<uint32_t, int> physical; // id -> role index
        int32_t endpointAvailable = 0;
        int32_t initialDataAvailable = 0;
        int32_t matched = 0;
        bool stopped = false;
        Where where = Nowhere;
        // Meaningful only while the writer is in one of the two lists.
        MOXNtpTime start{};
    };
    static constexpr uint32_t kWriters = 3;
    static constexpr int kRoles = 4; // "a" (quorum 2), "b" (quorum 1), "c", none

    // The distribution includes both ends, hence n - 1: results run from 0 to n - 1, and n must be
    // at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // Counts afresh from the writers present instead of keeping running totals, so it cannot
    // repeat a counting error of the real list. Three writers of "a" and none of "b" give false;
    // two of "a" and one of "b" give true.
    bool groupsMatched(const Writer &w) const {
        int a = 0;
        int b = 0;
        for (const auto &[id, role] : w.physical) {
            a += role == 0 ? 1 : 0;
            b += role == 1 ? 1 : 0;
        }
        return a >= 2 && b >= 1;
    }
    // May be called for a writer that waits nowhere. The queue chosen for that case is then not
    // touched, so the erase runs only when the search is sure to find the writer.
    void leave(Writer &w) {
        std::deque<Writer *> &q = w.where == EndpointList ? endpointList_ : initialDataList_;
        if (w.where != Nowhere) {
            q.erase(std::find(q.begin(), q.end(), &w));
        }
        w.where = Nowhere;
    }
    // The writer must have left its previous list before this call, as its place is simply
    // overwritten here. A refusal makes both flags 1 at once and leaves it in no list.
    void enterEndpointWait(Writer &w) {
        w.endpointAvailable = 0;
        w.initialDataAvailable = 0;
        if (listener_.refuse[RecordingListener::Lost]) {
            w.endpointAvailable = 1;
            w.initialDataAvailable = 1;
            return;
        }
        w.where = EndpointList;
        w.start = clock_.now();
        endpointList_.push_back(&w);
    }
    void create(uint32_t i) {
        Writer &w = writers_[i];
        w.record = holder_.writer(0x40 + i);
        ASSERT_NE(w.record, nullptr);
        enterEndpointWait(w);
        check();
    }
    void assertOne(uint32_t i) {
        Writer &w = writers_[i];
        // With only eight ids, repeated assertions and successful removals both come up often.
        const uint32_t id = static_cast<uint32_t>(pick(8));
        const int role = pick(kRoles);
        const bool known = w.physical.count(id) != 0;
        // Starts at -1, a value the call should not leave, so an output that is never written
        // fails the comparison.
        int32_t existed = -1;
        ASSERT_NE(
            assertPhysical(w.record, id, &setups_[static_cast<size_t>(role)], nullptr, &existed),
            nullptr);
        ASSERT_EQ(existed, known ? 1 : 0);
        if (known) {
            return;
        }
        w.physical[id] = role;
        // A stopped writer still records its physical writers, because later removals must be
        // predicted correctly, but its availability no longer moves. Role 3 has no name and cannot
        // affect a quorum.
        if (w.stopped || role == 3) {
            return;
        }
        const bool matched = groupsMatched(w);
        // A writer whose wait expired or was refused is available without being matched. A match
        // that comes later then sets only the matched flag and starts no initial data wait.
        if (!w.endpointAvailable && matched) {
            leave(w);
            w.endpointAvailable = 1;
            w.initialDataAvailable = 0;
            if (listener_.refuse[RecordingListener::Discovered]) {
                w.initialDataAvailable = 1;
            } else {
                w.where = InitialDataList;
                w.start = clock_.now();
                initialDataList_.push_back(&w);
            }
        }
        w.matched = matched ? 1 : 0;
    }
    void removeOne(uint32_t i) {
        Writer &w = writers_[i];
        const uint32_t id = static_cast<uint32_t>(pick(8));
        const auto at = w.physical.find(id);
        ASSERT_EQ(removePhysical(w.record, id), at != w.physical.end());
        if (at == w.physical.end()) {
            return;
        }
        const int role = at->second;
        w.physical.erase(at);
        if (w.stopped || role == 3) {
            return;
        }
        const bool matched = groupsMatched(w);
        // w.matched still holds the state before the removal, so this fires only on the step from
        // matched to unmatched. It must not be updated before this test. A writer that became
        // available by expiry and never matched is left alone.
        if (!matched && w.matched) {
            // The writer may still be in the initial data wait or may have finished it; both cases
            // are handled before the new wait begins.
            leave(w);
            enterEndpointWait(w);
        }
        w.matched = matched ? 1 : 0;
    }
    void expire() {
        // Time moves only here, by 0 to 699 milliseconds. Some 200 calls in 1000 steps make about
        // 70 seconds, enough for both the 3 and the 20 second wait to run out.
        clock_.advanceMilliseconds(static_cast<uint32_t>(pick(700)));
        const MOXNtpTime now = clock_.now();
        int endpoint = 0;
        // Looking at the front is enough: all entries of a queue share one timeout and were
        // appended in order of their start, so the front has the earliest deadline. A deadline
        // equal to now counts as reached.
        while (!endpointList_.empty() &&
               MOXNtpTime_compare(MOXNtpTime_sumI(endpointList_.front()->start, kEndpointTimeout),
                                  now) <= 0) {
            Writer *w = endpointList_.front();
            endpointList_.pop_front();
            w->where = Nowhere;
            w->endpointAvailable = 1;
            w->initialDataAvailable = 1;
            ++endpoint;
        }
        int initial = 0;
        while (!initialDataList_.empty() &&
               MOXNtpTime_compare(MOXNtpTime_sumI(initialDataList_.front()->start, kDataTimeout),
                                  now) <= 0) {
            Writer *w = initialDataList_.front();
            initialDataList_.pop_front();
            w->where = Nowhere;
            w->initialDataAvailable = 1;
            ++initial;
        }
        // The model has expired its own queues first, so both counts are known before the real
        // lists run. Which writers expired is settled by the state comparison after the step.
        ASSERT_EQ(listener_.expireEndpointWaits(holder_.list()), endpoint);
        ASSERT_EQ(listener_.expireInitialDataWaits(holder_.list()), initial);
    }
    void stop(uint32_t i) {
        Writer &w = writers_[i];
        PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(w.record);
        // The writer may be in either list or in none. Afterwards it counts as matched whatever
        // physical writers it has.
        leave(w);
        w.endpointAvailable = 1;
        w.initialDataAvailable = 1;
        w.matched = 1;
        w.stopped = true;
    }
    static std::vector<PRESReaderQueueVirtualWriter *> members(const REDAInlineList &list) {
        std::vector<PRESReaderQueueVirtualWriter *> out;
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
             n = n->next) {
            // The cast relies on the timeout node being at the very start of the virtual writer
            // record. Moving another member in front of it would make these pointers wrong.
            out.push_back(reinterpret_cast<PRESReaderQueueVirtualWriter *>(
                const_cast<REDAInlineListNode *>(n)));
        }
        return out;
    }
    static std::vector<PRESReaderQueueVirtualWriter *> records(const std::deque<Writer *> &q) {
        std::vector<PRESReaderQueueVirtualWriter *> out;
        for (const Writer *w : q) {
            out.push_back(w->record);
        }
        return out;
    }
    void check() {
        PRESReaderQueueVirtualWriterList *list = holder_.list();
        for (uint32_t i = 0; i < kWriters; ++i) {
            const Writer &w = writers_[i];
            if (w.record == nullptr) {
                continue; // not created yet
            }
            SCOPED_TRACE("virtual writer " + std::to_string(i));
            ASSERT_EQ(w.record->endpointAvailable, w.endpointAvailable);
            ASSERT_EQ(w.record->initialDataAvailable, w.initialDataAvailable);
            ASSERT_EQ(w.record->requiredGroupsMatched, w.matched);
            // The start time is compared only during a wait, and the list the writer is in decides
            // which of the two fields applies.
            if (w.where != Nowhere) {
                ASSERT_EQ(MOXNtpTime_compare(w.where == EndpointList
                                                 ? w.record->endpointWaitStart
                                                 : w.record->initialDataWaitStart,
                                             w.start),
                          0);
            }
        }
        // Comparing the vectors checks order as well as membership, so a writer queued in the
        // wrong position fails even if all flags agree.
        ASSERT_EQ(members(list->endpointAvailabilityTimeoutList), records(endpointList_));
        ASSERT_EQ(members(list->initialDataAvailabilityTimeoutList), records(initialDataList_));
        holder_.check();
    }

    // These two must equal the timeouts the test gives the list, or the model and the list would
    // expire their waits at different times.
    static constexpr MOXNtpTime kEndpointTimeout{20, 0};
    static constexpr MOXNtpTime kDataTimeout{3, 0};
    std::mt19937 random_;
    MockClock &clock_;
    RecordingListener &listener_;
    ListHolder &holder_;
    // The queues store pointers into this array, so its elements have to stay where they are. A
    // copied model would still point into the original.
    std::array<Writer, kWriters> writers_{};
    std::deque<Writer *> endpointList_;
    std::deque<Writer *> initialDataList_;
    // The position is the role index used by groupsMatched() and by the checks for role 3, so the
    // order here must not change on its own.
    std::array<PhysicalWriterSetup, kRoles> setups_{
        {PhysicalWriterSetup{"a"}, PhysicalWriterSetup{"b"}, PhysicalWriterSetup{"c"},
         PhysicalWriterSetup{}}};
};

TEST(VirtualWriterList, RandomAvailabilityChangesAgreeWithTheStateMachine) {
    // Each seed gets a fresh clock, listener and list, so runs do not influence one another. The
    // trace names the failing seed, and running that seed alone repeats the same steps.
    for (uint32_t seed = 1; seed <= 20 && !::testing::Test::HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MockClock clock;
        RecordingListener listener(clock);
        ListSettings s;
        s.endpointTimeout = {20, 0};
        s.dataTimeout = {3, 0};
        // The quorums of 2 and 1 are written out again in groupsMatched(); changing one place
        // requires changing the other.
        ListHolder h(s, EndpointGroups{{"a", 2}, {"b", 1}}, &listener);
        ASSERT_TRUE(h.ok());
        LogCapture capture; // refused listener calls log errors
        AvailabilityModel model(seed, clock, listener, h);
        model.run(1000);
    }
}

} // namespace
