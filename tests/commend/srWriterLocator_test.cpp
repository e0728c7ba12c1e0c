// The reliable writer's per-destination records: locator records shared by
// the readers of one destination, their stats records and the groups, on a
// participant over UDPv4 loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "netio/netio_configurator.h"
#include "netio/netio_sender.h"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::loopbackLocator;
using pavo::test::ReliableParticipant;
using pavo::test::UdpPeer;

// The object id that goes into each key the fixture builds. No writer is registered under it
// through the service here: `ro_` and `rw_` stand for the writer's two areas.
constexpr uint32_t kWriterOid = 0x102;

// The record's read-write area, which stays in place while the record lives.
void *peek(REDACursor *cursor) {
    // Opened for modification just to learn the address, then closed at once. Callers go on
    // reading, and in some tests writing, through the pointer after the close, which works because
    // the area does not move. The cursor must already be on a record, and the pointer is dead once
    // that record is removed.
    void *area = REDACursor_modifyReadWriteArea(cursor, nullptr);
    REDACursor_finishReadWriteArea(cursor);
    return area;
}

// Tallies of the writer's locator-pair callbacks. A shared record must count one creation however
// many readers join, and one deletion when the last of them leaves.
struct SrWriterLocatorPairs {
    int created = 0;
    int deleted = 0;
};

// Common body of both listener callbacks. The listener's `data` leads back to the fixture's
// tallies; the conditional picks which counter is incremented.
int onPair(COMMENDWriterStatusListener *listener, bool created) {
    auto *p = static_cast<SrWriterLocatorPairs *>(listener->data);
    ++(created ? p->created : p->deleted);
    return 1;
}

// A writer and its remote readers as the service's calls see them, with the
// locator, stats-locator and remote-reader cursors started and locked.
class Locators : public ::testing::Test {
  protected:
    // The order matters: the participant is checked before its worker and service are taken, the
    // destination is added before any record can be keyed by it, and the cursors start last.
    void SetUp() override {
        ASSERT_TRUE(participant_.ok());
        w_ = participant_.worker();
        s_ = participant_.srw();
        // Handed to each reader and group record at creation, so these records share one exclusive
        // area.
        ro_.recordExclusiveArea = participant_.endpointArea("writer record");
        // The lambdas capture nothing, so they convert to the plain function pointers the listener
        // holds; the fixture's state reaches them through `data`.
        listener_.onNewWriterLocatorPair = [](COMMENDWriterStatusListener *l, const void *,
                                              uint32_t, const MOXNetioLocator *,
                                              REDAWorker *) { return onPair(l, true); };
        listener_.onDeletedWriterLocatorPair = [](COMMENDWriterStatusListener *l, const void *,
                                                  uint32_t, const MOXNetioLocator *,
                                                  REDAWorker *) { return onPair(l, false); };
        listener_.data = &pairs_;
        rw_.statusListener = &listener_;
        // A locator record created later takes this as its highest announced number, which the
        // first test reads back as 41.
        rw_.lastSn = {0, 41};
        MOXNetioLocatorInfo info{};
        info.locator = loopbackLocator(peer_.port());
        // This is the fixture's own hold on the destination, released in `TearDown`. Tests that
        // count references must include it: two readers with an add each make 3, not 2.
        ASSERT_EQ(MOXNetioSender_addDestination(participant_.facade()->sender, nullptr, nullptr,
                                                nullptr, 0, &destination_, nullptr, &info, 1, w_),
                  1);
        SetUpCursorsAgain();
    }
    void SetUpCursorsAgain() {
        // Starts and locks the three tables' cursors and stores them in the members. It is
        // separate from `SetUp` because tests that let a service slot take its own cursors must
        // finish these first and start them again to inspect the result.
        for (auto [per, cursor] :
             {std::pair{s_->locatorCursor, &locators_}, std::pair{s_->statsLocatorCursor, &stats_},
              std::pair{s_->remoteReaderCursor, &readers_}}) {
            ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(per, cursor, nullptr, w_));
            ASSERT_TRUE(REDACursor_lockTable(*cursor, nullptr));
        }
    }
    // Cursors are finished in the reverse of their starting order, and null ones are skipped
    // because a test may already have finished them. The destination is given back after that,
    // when no cursor of the fixture is open.
    void TearDown() override {
        for (REDACursor *c : {readers_, stats_, locators_}) {
            if (c != nullptr) {
                REDACursor_finish(c);
            }
        }
        MOXNetioSender_removeDestination(participant_.facade()->sender, nullptr, &destination_, w_);
    }

    // A remote-reader record of the writer; its read-write area is the
    // test's, as the service would hand it over.
    REDAWeakReference addReader(uint32_t n) {
        // The reader number is the last word of the key's GUID, so a test names reader n as {1, 2,
        // 3, n} when a call wants a GUID. Numbers must differ between readers that live at the
        // same time.
        const COMMENDSrWriterServiceRemoteReaderKey key{kWriterOid, {1, 2, 3, n}};
        COMMENDSrWriterServiceRemoteReaderRO ro{};
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        // The area is opened here because creation returns it open, and is closed again just
        // below. What it holds is not what most tests use: they pass their own `RemoteReaderRW` to
        // `join` and `leave`. Tests that go through the service's removal or filter slot fill the
        // record's area through `peek`.
        EXPECT_NE(REDACursor_assertAndModifyReadWriteArea(readers_, nullptr, nullptr, &wr, &key,
                                                          &ro, ro_.recordExclusiveArea),
                  nullptr);
        REDACursor_finishReadWriteArea(readers_);
        return wr;
    }

    // Asserts the reader's stats record and its locator record and lists it.
    REDAWeakReference join(const REDAWeakReference &reader,
                           COMMENDSrWriterServiceRemoteReaderRW &rr, bool multicast,
                           REDAWeakReference *statsOut = nullptr) {
        // The stats record comes first because the locator assertion takes the address of its
        // area. Listing the reader comes last because it needs the locator's weak reference. Each
        // step takes its own share, so every `join` needs a matching release, through `leave` or
        // the service's own removal.
        REDAWeakReference statsWR = REDA_WEAK_REFERENCE_INVALID;
        COMMENDSrWriterServiceStatsLocatorRW *statsRW = nullptr;
        EXPECT_EQ(COMMENDSrWriterService_assertStatsLocator(s_, &statsWR, &statsRW, &kWriterOid,
                                                            &ro_, &destination_, stats_, 1),
                  1);
        REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
        // The two assertions have the same signature, so one pointer serves both modes. The mode
        // decides which record is found, since it is part of the locator key.
        auto assertLocator = multicast ? COMMENDSrWriterService_assertMulticastLocator
                                       : COMMENDSrWriterService_assertUnicastLocator;
        EXPECT_EQ(assertLocator(s_, &locator, &kWriterOid, &ro_, &rw_, &rr, &destination_, statsRW,
                                locators_, w_),
                  1);
        EXPECT_EQ(
            COMMENDSrWriterService_addRemoteReaderToLocator(s_, &reader, &rr, &locator, locators_),
            1);
        if (statsOut != nullptr) {
            *statsOut = statsWR;
        }
        return locator;
    }

    // Undoes one `join` and returns 1 if both the locator and the stats release succeed. The
    // reader cursor is put on the leaving reader first, so its record must still exist.
    int leave(const REDAWeakReference &reader, const COMMENDSrWriterServiceRemoteReaderRW &rr,
              bool multicast) {
        EXPECT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &reader));
        auto removeLocator = multicast ? COMMENDSrWriterService_removeRemoteReaderMulticastLocator
                                       : COMMENDSrWriterService_removeRemoteReaderUnicastLocator;
        // Both results are taken before they are combined. Calling the second function inside the
        // `&&` would skip the stats release whenever the locator release fails and leave a share
        // behind.
        const int a =
            removeLocator(s_, &destination_, &kWriterOid, &ro_, &rw_, &rr, readers_, locators_, w_);
        const int b =
            COMMENDSrWriterService_removeStatsLocator(s_, &kWriterOid, &destination_, stats_);
        return a && b;
    }

    // The locator record of the mode, or nullptr when there is none.
    const COMMENDWriterServiceLocatorRW *locator(bool multicast) {
        // The last key field is 1 for multicast and 0 for unicast, so one destination can have two
        // separate records. Looking up by key each time, rather than keeping a pointer, is what
        // lets tests ask whether the record still exists after a reader left.
        const COMMENDWriterServiceLocatorKey key{kWriterOid, destination_, multicast ? 1 : 0};
        if (!REDACursor_gotoKeyEqual(locators_, nullptr, &key)) {
            return nullptr;
        }
        return static_cast<const COMMENDWriterServiceLocatorRW *>(peek(locators_));
    }
    // Absence is reported as 0, so a test that expects 0 means that no stats record is left. The
    // key has no mode: unicast and multicast readers of one destination meet in the same stats
    // record.
    int64_t statsRefCount() {
        const COMMENDSrWriterServiceStatsLocatorKey key{kWriterOid, destination_};
        if (!REDACursor_gotoKeyEqual(stats_, nullptr, &key)) {
            return 0;
        }
        return static_cast<const COMMENDSrWriterServiceStatsLocatorRW *>(peek(stats_))->refCount;
    }

    // Declared first and so destroyed last, after the areas and the peer below. The cursors are
    // plain pointers and must be finished in `TearDown`, while the participant still exists.
    ReliableParticipant participant_;
    REDAWorker *w_ = nullptr;
    COMMENDSrWriterService *s_ = nullptr;
    UdpPeer peer_;
    // The destination that `join`, `leave` and the lookups use implicitly. A test that wants
    // another one swaps it in around the call.
    REDAWeakReference destination_ = REDA_WEAK_REFERENCE_INVALID;
    COMMENDSrWriterServiceWriterRO ro_{};
    // Starts zeroed, so the writer's counters that the tests compare are counted from 0. `SetUp`
    // changes just the listener and the last sequence number.
    COMMENDSrWriterServiceWriterRW rw_{};
    COMMENDWriterStatusListener listener_{};
    SrWriterLocatorPairs pairs_;
    REDACursor *locators_ = nullptr;
    REDACursor *stats_ = nullptr;
    REDACursor *readers_ = nullptr;
    MOXNetioSender *sender_ = nullptr;
};

TEST_F(Locators, TwoUnicastReadersShareOneLocatorAndOneStatsRecord) {
    const REDAWeakReference r1 = addReader(1), r2 = addReader(2);
    COMMENDSrWriterServiceRemoteReaderRW rr1{}, rr2{};
    // INT32_MAX stands for a reader without a filter and is not counted; 3 is a real index. The
    // pair therefore gives a filtered count of 1 with two readers, which shows that the count
    // follows the filter and not the number of joins.
    rr1.filterIndex = INT32_MAX;
    rr2.filterIndex = 3;
    rr2.expectsVirtualHB = 1;
    const REDAWeakReference l1 = join(r1, rr1, false);
    const REDAWeakReference l2 = join(r2, rr2, false);
    // Equal indexes mean that the second join found the record the first one made; the single
    // creation callback confirms it.
    EXPECT_EQ(l1.index, l2.index);
    EXPECT_EQ(pairs_.created, 1);
    const COMMENDWriterServiceLocatorRW *l = locator(false);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->refcount, 2);
    EXPECT_EQ(l->usagecount, 2);
    EXPECT_EQ(l->expectsVirtualHBCount, 1);
    EXPECT_EQ(l->filteredReaderCount, 1);
    EXPECT_EQ(l->remoteReaderCount, 2);
    // No encapsulation has been chosen yet; joining alone does not choose one.
    EXPECT_EQ(l->designatedEncapsulation, 0xFFFF);
    EXPECT_EQ(l->highestSnAnnounced.low, 41u);
    EXPECT_GT(l->destinationMessageSizeMax, 0u);
    EXPECT_EQ(statsRefCount(), 2);
    // Counts records, not readers, so two readers on one unicast locator still give 1.
    EXPECT_EQ(rw_.unicastOnlyLocatorCount, 1);

    ASSERT_EQ(leave(r1, rr1, false), 1);
    // Looked up again because a release may remove the record; the earlier pointer must not be
    // read on trust.
    l = locator(false);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->refcount, 1);
    EXPECT_EQ(l->remoteReaderCount, 1);
    // Slot 0 held the first reader and slot 1 the second. With the first gone, slot 1 is moved
    // down, so the entries in use stay contiguous from 0 to `remoteReaderCount` - 1.
    EXPECT_EQ(l->remoteReaderWR[0].index, r2.index) << "the last entry moves into the gap";
    EXPECT_EQ(statsRefCount(), 1);
    EXPECT_EQ(pairs_.deleted, 0);

    ASSERT_EQ(leave(r2, rr2, false), 1);
    EXPECT_EQ(locator(false), nullptr);
    EXPECT_EQ(statsRefCount(), 0);
    EXPECT_EQ(pairs_.deleted, 1);
    EXPECT_EQ(rw_.unicastOnlyLocatorCount, 0);
}

TEST_F(Locators, MulticastReadersCountDownAndTheRecordGoesAtZero) {
    const REDAWeakReference r1 = addReader(1), r2 = addReader(2);
    COMMENDSrWriterServiceRemoteReaderRW rr1{}, rr2{};
    // Each area says that its reader has a multicast locator, to match the multicast mode passed
    // to `join` and `leave`.
    rr1.multicastLocatorCount = rr2.multicastLocatorCount = 1;
    rr1.filterIndex = rr2.filterIndex = INT32_MAX;
    rr1.expectsVirtualHB = rr2.expectsVirtualHB = 1;
    join(r1, rr1, true);
    join(r2, rr2, true);
    const COMMENDWriterServiceLocatorRW *l = locator(true);
    ASSERT_NE(l, nullptr);
    // The sign tells the modes apart: unicast readers count up from 0 and multicast readers count
    // down, so two of them give -2. `usagecount` grows in both modes. Code that tests for the last
    // user must compare with 0, not with "less than 1".
    EXPECT_EQ(l->refcount, -2);
    EXPECT_EQ(l->usagecount, 2);
    // Both readers expect virtual heartbeats, yet the count is -1 and not -2: the reader that
    // creates the record leaves it at 0, and the second takes it one down.
    EXPECT_EQ(l->expectsVirtualHBCount, -1) << "a new multicast record starts at 0";
    EXPECT_EQ(rw_.multicastLocatorRecordCount, 1);
    EXPECT_EQ(rw_.unicastOnlyLocatorCount, 0);
    EXPECT_EQ(locator(false), nullptr) << "one record per mode";

    ASSERT_EQ(leave(r1, rr1, true), 1);
    l = locator(true);
    ASSERT_NE(l, nullptr);
    // One release moves the count from -2 towards zero; the next reaches 0 and the record is
    // removed with its callback.
    EXPECT_EQ(l->refcount, -1);
    EXPECT_EQ(l->remoteReaderCount, 1) << "the reader that left is out of the first four";
    ASSERT_EQ(leave(r2, rr2, true), 1);
    EXPECT_EQ(locator(true), nullptr);
    EXPECT_EQ(rw_.multicastLocatorRecordCount, 0);
    EXPECT_EQ(pairs_.created, 1);
    EXPECT_EQ(pairs_.deleted, 1);
}

// A reader that loses its multicast locators is refiled for unicast. One
// that is ahead of everything announced stays pending on a writer that does
// not push, which announces new samples only to its pending readers; a
// pushing writer files it again with its next DATA.
TEST_F(Locators, AReaderLosingItsMulticastLocatorsStaysPendingUnderPull) {
    // This cursor belongs to the test, not to the fixture, so the test has to finish it itself.
    REDACursor *groups = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(s_->groupCursor, &groups, nullptr, w_));
    ASSERT_TRUE(REDACursor_lockTable(groups, nullptr));
    // The dividing line for the cases: a lowest unacknowledged number of 50 lies beyond everything
    // announced, while 30 still has announced samples to acknowledge.
    const REDASequenceNumber highest{0, 41};
    // One refiling: whether the writer pushes, the acknowledgement-mode argument, the reader's
    // lowest unacknowledged number, and whether it must end on the unicast pending list. With 41
    // announced, pushing with mode 0 and 50 is the one case that leaves the reader on no list. At
    // 30 it is pending in either push mode, and mode 1 keeps it pending even at 50.
    struct Case {
        int32_t pushMode;
        int ackModeReader;
        uint32_t lowestUnacked;
        bool pending;
    } cases[] = {
        {0, 0, 50, true}, {0, 0, 30, true}, {1, 0, 50, false}, {1, 0, 30, true}, {1, 1, 50, true},
    };
    uint32_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pushMode) + "/" + std::to_string(c.lowestUnacked));
        ro_.pushMode = c.pushMode;
        const REDAWeakReference r = addReader(n);
        // The reader is created with n before the increment here, so the record and the GUID carry
        // the same number, and the next case gets a fresh reader.
        const MIGRtpsGuid guid{1, 2, 3, n++};
        COMMENDSrWriterServiceRemoteReaderRW rr{};
        rr.filterIndex = INT32_MAX;
        rr.lowestUnackedSn = {0, c.lowestUnacked};
        REDAWeakReference mcast = REDA_WEAK_REFERENCE_INVALID;
        MOXNetioLocatorInfo info{};
        info.locator = loopbackLocator(peer_.port());
        // Gives this reader an add of its own, apart from the one the fixture holds and releases
        // in `TearDown`.
        ASSERT_EQ(MOXNetioSender_addDestination(participant_.facade()->sender, nullptr, nullptr,
                                                nullptr, 0, &mcast, nullptr, &info, 1, w_),
                  1);
        REDAWeakReference stats = REDA_WEAK_REFERENCE_INVALID;
        rr.multicastLocatorCount = 1;
        rr.multicastDestinationWRs[0] = mcast;
        // `join` works on `destination_`, so the reader's own reference is swapped in for the call
        // and swapped back after it. Without the second swap the fixture would go on with the
        // reader's reference.
        std::swap(mcast, destination_);
        rr.multicastLocatorWRs[0] = join(r, rr, true, &stats);
        std::swap(mcast, destination_);
        // Slot 0 now has its destination, locator record and stats record. The three arrays run in
        // parallel, and the count of 1 set above covers one slot in each of them.
        rr.multicastStatsLocatorWRs[0] = stats;
        // The reader has to be filed before the update, so that the update has something to
        // refile. The check below makes sure that it starts on the multicast list and not already
        // where the test expects it to end.
        COMMENDSrWriterServiceRemoteReaderRW_addNodeToWriterList(&rr, &rw_, &highest, 0, 1);
        ASSERT_EQ(rr.writerListNode.list, &rw_.multicastPendingAckList);

        ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &r));
        // A value the call cannot be expected to return, so the later 0 shows that the output was
        // written.
        int32_t count = -1;
        // No new locators are passed, with a count of 0, so the reader loses the one it has. The
        // reader cursor was placed on its record just before, as the removal calls also need.
        ASSERT_EQ(COMMENDSrWriterService_updateRemoteReaderMulticastLocators(
                      s_, &count, nullptr, nullptr, 0, nullptr, &kWriterOid, &ro_, &rw_, &guid, &rr,
                      readers_, groups, locators_, stats_, ro_.recordExclusiveArea, c.ackModeReader,
                      &highest, w_),
                  1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(rr.multicastLocatorCount, decltype(rr.multicastLocatorCount){0});
        // A null list means that the node is filed nowhere.
        EXPECT_EQ(rr.writerListNode.list, c.pending ? &rw_.unicastPendingAckList : nullptr);
        // `rr` lives for one turn of the loop, while the writer's lists live in the fixture. The
        // node is part of `rr`, so it must be unlinked before the turn ends or the list would keep
        // a pointer to a dead object.
        COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(&rr, &rw_);
    }
    REDACursor_finish(groups);
}

TEST_F(Locators, AFifthReaderIsListedButNotAmongTheFirstFour) {
    std::vector<REDAWeakReference> readers;
    // Sized once before the joins; each reader's area must be the same one when it leaves, since
    // the release reads its filter index.
    std::vector<COMMENDSrWriterServiceRemoteReaderRW> areas(5);
    for (uint32_t n = 1; n <= 5; ++n) {
        readers.push_back(addReader(n));
        areas[n - 1].filterIndex = static_cast<int32_t>(n);
        join(readers.back(), areas[n - 1], false);
    }
    const COMMENDWriterServiceLocatorRW *l = locator(false);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->refcount, 5);
    // The record keeps two views of its readers: an array of the first four with its own count,
    // and a list of them all. The fifth reader shows where they part: 4 in the array, 5 in the
    // list.
    EXPECT_EQ(l->remoteReaderCount, 4);
    EXPECT_EQ(REDAInlineList_getSize(&l->remoteReaders), 5);
    EXPECT_EQ(l->filteredReaderCount, 5);
    // The cast goes from the list's generic node to the node that carries the weak reference,
    // which relies on the generic node being its first part. New readers are appended, so the last
    // one is the fifth.
    auto *last =
        reinterpret_cast<const REDAInlineListWRNode *>(REDAInlineList_getLast(&l->remoteReaders));
    EXPECT_EQ(last->weakReference.index, readers[4].index);
    // The fifth leaving touches no entry of the first four.
    ASSERT_EQ(leave(readers[4], areas[4], false), 1);
    l = locator(false);
    EXPECT_EQ(l->remoteReaderCount, 4);
    EXPECT_EQ(l->filteredReaderCount, 5) << "only a reader of the first four is uncounted here";
    ASSERT_EQ(leave(readers[1], areas[1], false), 1);
    l = locator(false);
    // Reader 2 leaves slot 1 and the last entry, reader 4 from slot 3, takes its place: the order
    // is now readers 1, 4, 3. Slot 3 is cleared, so it does not go on naming a reader that moved.
    EXPECT_EQ(l->remoteReaderCount, 3);
    EXPECT_EQ(l->remoteReaderWR[1].index, readers[3].index);
    EXPECT_EQ(l->remoteReaderWR[3].manager, nullptr);
    for (int i : {0, 2, 3}) {
        ASSERT_EQ(leave(readers[i], areas[i], false), 1);
    }
    EXPECT_EQ(locator(false), nullptr);
    EXPECT_EQ(pairs_.deleted, 1);
}

// A record that one reader keeps while others come and go keeps no node of
// a reader that left: its list and the node pool stay as they were.
TEST_F(Locators, ReadersThatComeAndGoLeaveNoNodeOnARecordThatStays) {
    for (const bool multicast : {false, true}) {
        SCOPED_TRACE(multicast ? "multicast" : "unicast");
        // The number lies outside 1 to 200, so its key cannot collide with those of the readers
        // that come and go.
        const REDAWeakReference stays = addReader(1000);
        COMMENDSrWriterServiceRemoteReaderRW staysRW{};
        staysRW.multicastLocatorCount = multicast ? 1 : 0;
        staysRW.filterIndex = INT32_MAX;
        join(stays, staysRW, multicast);
        int poolBuffers = 0;
        int mostListed = 0;
        for (uint32_t n = 1; n <= 200; ++n) {
            const REDAWeakReference r = addReader(n);
            // A copy of the staying reader's area, which gives each visitor the same mode and no
            // filter.
            COMMENDSrWriterServiceRemoteReaderRW rr = staysRW;
            join(r, rr, multicast);
            ASSERT_EQ(leave(r, rr, multicast), 1);
            // `leave` gives back the shares but not the reader's own record, so that is removed
            // separately, and after it, because `leave` has to find it.
            ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &r));
            ASSERT_TRUE(REDACursor_removeRecord(readers_, nullptr, nullptr));
            const COMMENDWriterServiceLocatorRW *l = locator(multicast);
            ASSERT_NE(l, nullptr);
            // Measured after the visitor has left, so the right size is 1 in each round. Keeping
            // the maximum catches a node left behind in any of the 200 rounds, even if a later one
            // were to drop it.
            mostListed = std::max(mostListed, REDAInlineList_getSize(&l->remoteReaders));
            if (n == 1) {
                // The baseline is taken after one full round, when the pool has already supplied a
                // visitor's node. The later 199 rounds must then get by with returned nodes; one
                // lost node a round would make the pool grow.
                poolBuffers = REDAFastBufferPool_getBufferCount(s_->writerListNodePool);
            }
        }
        EXPECT_EQ(mostListed, 1) << "the list keeps the reader that stays alone";
        EXPECT_EQ(REDAFastBufferPool_getBufferCount(s_->writerListNodePool), poolBuffers);
        ASSERT_EQ(leave(stays, staysRW, multicast), 1);
        ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &stays));
        ASSERT_TRUE(REDACursor_removeRecord(readers_, nullptr, nullptr));
        EXPECT_EQ(locator(multicast), nullptr);
    }
}

TEST_F(Locators, AnUnknownLocatorOrStatsRecordIsRefused) {
    const REDAWeakReference r = addReader(1);
    COMMENDSrWriterServiceRemoteReaderRW rr{};
    // The reader's record exists but it never joined, so there is neither a locator record nor a
    // stats record to release. The call must fail without a deletion callback.
    EXPECT_EQ(leave(r, rr, false), 0);
    EXPECT_EQ(leave(r, rr, true), 0);
    EXPECT_EQ(pairs_.deleted, 0);
    // A destination the sender does not know leaves no half-made record.
    REDAWeakReference stale = destination_;
    // A reference of the right shape with an index moved far off, so that the sender fails to
    // resolve it.
    stale.index += 1000;
    for (auto assertLocator : {COMMENDSrWriterService_assertUnicastLocator,
                               COMMENDSrWriterService_assertMulticastLocator}) {
        REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(
            assertLocator(s_, &out, &kWriterOid, &ro_, &rw_, &rr, &stale, nullptr, locators_, w_),
            0);
    }
    // The empty table and the zero counters are checked together: a failed assertion must undo the
    // record and also leave the writer's counts and the listener untouched.
    EXPECT_EQ(REDACursor_getTableRecordCountFnc(locators_), 0);
    EXPECT_EQ(rw_.unicastOnlyLocatorCount, 0);
    EXPECT_EQ(rw_.multicastLocatorRecordCount, 0);
    EXPECT_EQ(pairs_.created, 0);
}

TEST_F(Locators, AGroupIsMadeOnceAndResetWhileALateJoinerCatchesUp) {
    REDACursor *groups = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(s_->groupCursor, &groups, nullptr, w_));
    ASSERT_TRUE(REDACursor_lockTable(groups, nullptr));
    const COMMENDWriterGroupKey key{kWriterOid, -1, destination_, 0};
    REDAWeakReference first = REDA_WEAK_REFERENCE_INVALID, again = REDA_WEAK_REFERENCE_INVALID;
    // Starts at -1, so both answers, 0 for a new group and 1 for an existing one, show up as
    // written.
    int existed = -1;
    ASSERT_EQ(COMMENDSrWriterService_assertGroup(&first, &existed, &key, &ro_, &rw_, groups,
                                                 ro_.recordExclusiveArea),
              1);
    EXPECT_EQ(existed, 0);
    // The assertion returns a weak reference; the cursor is placed on that record explicitly
    // before its area is opened.
    ASSERT_TRUE(REDACursor_gotoWeakReference(groups, nullptr, &first));
    auto *g = static_cast<COMMENDSrWriterServiceGroupRW *>(
        REDACursor_modifyReadWriteArea(groups, nullptr));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->nackBitmap.numBits, 256);
    EXPECT_EQ(g->firstRequesterWR.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
    EXPECT_EQ(g->requesterWRs, nullptr) << "threshold 2 or less";
    // Marks for the next two assertions: a preserved group still shows 3 requesters and a reset
    // one shows 0. All three low flag bits are set so that the test can see which of them a reset
    // clears.
    g->requesterCount = 3;
    g->flags = 0x7;
    // Closed before the next assertion uses the same cursor to open a record of its own.
    REDACursor_finishReadWriteArea(groups);

    // Not catching up: the merge state stays.
    ASSERT_EQ(COMMENDSrWriterService_assertGroup(&again, &existed, &key, &ro_, &rw_, groups,
                                                 ro_.recordExclusiveArea),
              1);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(again.index, first.index);
    ASSERT_TRUE(REDACursor_gotoWeakReference(groups, nullptr, &first));
    EXPECT_EQ(static_cast<const COMMENDSrWriterServiceGroupRW *>(peek(groups))->requesterCount, 3);
    // A late joiner catching up by unicast repair resets it.
    ro_.unicastRepairWhileLateJoinerCatchesUp = 1;
    // The catch-up number 50 lies ahead of the first unacknowledged number 12, so the late joiner
    // is still behind and the reset applies.
    rw_.lateJoinerCatchUpSn = {0, 50};
    rw_.firstUnackedVirtualSn = {0, 10};
    rw_.firstUnackedSn = {0, 12};
    ASSERT_EQ(COMMENDSrWriterService_assertGroup(&again, &existed, &key, &ro_, &rw_, groups,
                                                 ro_.recordExclusiveArea),
              1);
    ASSERT_TRUE(REDACursor_gotoWeakReference(groups, nullptr, &first));
    const auto *reset = static_cast<const COMMENDSrWriterServiceGroupRW *>(peek(groups));
    EXPECT_EQ(reset->requesterCount, 0);
    // The flags were 0x7; clearing the two low bits leaves 0x4.
    EXPECT_EQ(reset->flags, 0x4u) << "only the merge bits are cleared";
    // The bitmap restarts at the writer's first unacknowledged number, 12, and not at the virtual
    // one, 10. The two were set apart to tell which is used.
    EXPECT_EQ(reset->nackBitmap.base.low, 12u);
    ASSERT_TRUE(REDACursor_removeRecord(groups, nullptr, nullptr));
    REDACursor_finish(groups);
}

// Two encapsulation ids and the writer's two transports; only B is offered
// on the transport that reaches the locator.
constexpr uint16_t kA = 0x0001, kB = 0x0007, kC = 0x0009;

// Counts the reports that a reader's destination has no usable encapsulation.
struct Unreachable {
    int calls = 0;
};

TEST_F(Locators, TheFirstReaderToFindAUsableEncapsulationDesignatesIt) {
    int pluginOne = 0, pluginTwo = 0; // stand-ins: only their addresses count
    // Each transport offers a single id: the first one B, the second one A.
    COMMENDTransportEncapsulationInfo transports[2] = {{&pluginOne, 1, {kB}},
                                                       {&pluginTwo, 1, {kA}}};
    // The writer's own list holds C at index 0 and B at index 1, and not A. An index of 1
    // therefore means B, whereas 0 is also what an id outside the list gets.
    MOXEncapsulationInfo list[2] = {{static_cast<int16_t>(kC), 0, 0, 0},
                                    {static_cast<int16_t>(kB), 0, 0, 0}};
    ro_.localWriter.transportEncapsulations = transports;
    ro_.localWriter.transportEncapsulationCount = 2;
    ro_.localWriter.encapsulations = list;
    ro_.localWriter.encapsulationCount = 2;
    Unreachable unreachable;
    COMMENDWriterSampleListener sample{};
    sample.onDestinationUnreachable = [](COMMENDWriterSampleListener *l, const void *,
                                         const MIGRtpsGuid *, const MOXNetioLocator *,
                                         REDAWorker *) {
        ++static_cast<Unreachable *>(l->data)->calls;
        return 1;
    };
    sample.data = &unreachable;
    rw_.sampleListener = &sample;
    // Just the first transport reaches the locator, so what the second one offers must not count.
    PAVO_Transport_Plugin *reaching[1] = {reinterpret_cast<PAVO_Transport_Plugin *>(&pluginOne)};
    const COMMENDSrWriterServiceTransportInfo info{1, reaching};

    const REDAWeakReference r1 = addReader(1), r2 = addReader(2);
    COMMENDSrWriterServiceRemoteReaderRW rr1{}, rr2{};
    rr1.filterIndex = rr2.filterIndex = INT32_MAX;
    const REDAWeakReference l = join(r1, rr1, false);
    join(r2, rr2, false);
    const MIGRtpsGuid g1{1, 2, 3, 1}, g2{1, 2, 3, 2};

    MOXNetioLocator both = loopbackLocator(peer_.port());
    both.encapsulationCount = 2;
    // A is listed first on purpose: taking the locator's first id without looking at the
    // transports would give the wrong answer.
    both.encapsulations[0] = kA;
    both.encapsulations[1] = kB;
    uint16_t encapsulation = 0xFFFF;
    // Both outputs start with values that differ from the expected result: 0xFFFF is "none
    // chosen", and 7 is no valid index in a list of two.
    uint32_t index = 7;
    // A is tried first and dropped, since the reaching transport does not offer it. B is offered
    // and stands at index 1 of the writer's list, so the call yields B and 1.
    ASSERT_EQ(COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
                  &encapsulation, &index, &ro_, &rw_, &g1, &l, &both, &info, locators_, w_),
              1);
    EXPECT_EQ(encapsulation, kB) << "A is offered only on a transport that does not reach it";
    EXPECT_EQ(index, 1u);
    // The choice goes into the shared record as well as into the reader's outputs, so that later
    // readers of this locator are held to it.
    EXPECT_EQ(locator(false)->designatedEncapsulation, kB);
    EXPECT_EQ(locator(false)->designatedEncapsulationIndex, 1);
    EXPECT_EQ(unreachable.calls, 0);

    // A second reader listing only A keeps its slot and is reported.
    MOXNetioLocator onlyA = both;
    onlyA.encapsulationCount = 1;
    encapsulation = 0xFFFF;
    index = 0;
    ASSERT_EQ(COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
                  &encapsulation, &index, &ro_, &rw_, &g2, &l, &onlyA, &info, locators_, w_),
              1);
    // The call itself still returns 1; the mismatch shows in the untouched slot and in the
    // callback. The record serves both readers, so one reader's failure must not change what the
    // other receives.
    EXPECT_EQ(encapsulation, 0xFFFF);
    EXPECT_EQ(unreachable.calls, 1);
    EXPECT_EQ(locator(false)->designatedEncapsulation, kB) << "the choice stands";

    // Without a record: the reader's slot only; an id missing from the
    // writer's list gives index 0.
    transports[0].encapsulations[0] = kA;
    // The first transport now offers A, so the same single-id locator that just failed can
    // succeed, and no report is due.
    encapsulation = 0xFFFF;
    index = 5;
    COMMENDSrWriterService_calculateDesignatedEncapsulationUnicastForMulticastReader(
        &encapsulation, &index, &ro_, &rw_, &g2, &onlyA, &info, w_);
    EXPECT_EQ(encapsulation, kA);
    EXPECT_EQ(index, 0u);
    // A count of 0 says that no transport reaches the locator, even though the array pointer is
    // set. This makes the second report; had the successful call before it reported too, the total
    // would be 3.
    const COMMENDSrWriterServiceTransportInfo none{0, reaching};
    COMMENDSrWriterService_calculateDesignatedEncapsulationUnicastForMulticastReader(
        &encapsulation, &index, &ro_, &rw_, &g2, &onlyA, &none, w_);
    EXPECT_EQ(unreachable.calls, 2);
    for (const REDAWeakReference &r : {r1, r2}) {
        // The first reader's area serves both releases, as the two areas were set up alike.
        ASSERT_EQ(leave(r, rr1, false), 1);
    }
}

TEST_F(Locators, CandidateLocatorsFollowTheReadersListsAndTheWritersOptions) {
    MOXNetioConfigurator *cfg = participant_.facade()->configurator;
    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // The locator call takes an array of plugin pointers from this pool for each locator it
    // returns; each buffer has room for two pointers.
    ro_.localWriter.transportPluginPool =
        REDAFastBufferPool_newWithParams(static_cast<int>(sizeof(void *)) * 2, 8, nullptr, nullptr,
                                         nullptr, nullptr, &poolProperty, nullptr, 0);
    ASSERT_NE(ro_.localWriter.transportPluginPool, nullptr);
    // Depends on the machine the test runs on: without a multicast interface no multicast
    // candidate can be expected. The table uses the result through `m`.
    const bool multicastInterface = MOXNetioConfigurator_hasMulticastInterface(cfg, w_) != 0;

    MOXNetioLocator local = loopbackLocator(7400);
    MOXNetioLocator wan = local;
    wan.kind = PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
    MOXNetioLocator shmem = local;
    // Asked of the configurator rather than written as a constant, so the kind matches what this
    // participant uses for shared memory.
    shmem.kind = MOXNetioConfigurator_getShmemTransportClassId(cfg);
    MOXNetioLocator group = local;
    // The IPv4 address sits in the last four of the sixteen address bytes, in network order. A
    // first octet of 239 makes it a multicast address, which is how the call can tell it from the
    // unicast locators.
    group.address.network_ordered_value[12] = 239;
    group.address.network_ordered_value[15] = 1;
    MOXNetioLocator other = local;
    other.port = 7411;

    // What one reader offers, the two options that filter it, and the candidates expected, in
    // order.
    struct Case {
        const char *name;
        std::vector<MOXNetioLocator> unicast, multicast, session;
        int32_t ignoreSharedMemory, ignoreLoopbackV4;
        std::vector<uint32_t> unicastKindsPorts; // kind << 16 | port - 7400
        int32_t multicastCount;
    };
    // Packs kind and port into one comparable number. For `other`, port 7411 gives 11 in the low
    // half, so it differs from `local` with 0 although their kinds are equal.
    const auto kp = [](const MOXNetioLocator &l) {
        return static_cast<uint32_t>(l.kind) << 16 | (l.port - 7400);
    };
    const int32_t m = multicastInterface ? 1 : 0;
    // The first two cases differ in `ignoreLoopbackV4`: 1 drops local UDPv4 next to shared memory,
    // 0 keeps it, and WAN goes in both. In the third, ignoring shared memory disables that
    // filtering, so all three stay even with the option at 1. In the last, the session list
    // replaces both lists and is split by address: `other` becomes the unicast candidate and
    // `group` the multicast one.
    const Case cases[] = {
        {"shared memory drops local UDPv4 and WAN",
         {shmem, local, wan},
         {group},
         {},
         0,
         1,
         {kp(shmem)},
         m},
        {"the writer keeps local UDPv4",
         {shmem, local, wan},
         {},
         {},
         0,
         0,
         {kp(shmem), kp(local)},
         0},
        {"ignored shared memory keeps all",
         {shmem, local, wan},
         {},
         {},
         1,
         1,
         {kp(shmem), kp(local), kp(wan)},
         0},
        {"session locators override", {local}, {group}, {other, group}, 0, 1, {kp(other)}, m},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        COMMENDRemoteReaderProperty p{};
        for (const MOXNetioLocator &l : c.unicast) {
            p.unicastLocators[p.unicastLocatorCount++] = l;
        }
        for (const MOXNetioLocator &l : c.multicast) {
            p.multicastLocators[p.multicastLocatorCount++] = l;
        }
        for (const MOXNetioLocator &l : c.session) {
            p.sessionLocators[p.sessionLocatorCount++] = l;
        }
        p.ignoreSharedMemory = c.ignoreSharedMemory;
        ro_.localWriter.ignoreLoopbackV4 = c.ignoreLoopbackV4;
        // Room for 4 multicast and 16 unicast candidates, with a transport-info entry beside each
        // locator.
        MOXNetioLocator mOut[4], uOut[16];
        COMMENDSrWriterServiceTransportInfo mInfo[4]{}, uInfo[16]{};
        int32_t mCount = -1, uCount = -1;
        ASSERT_EQ(COMMENDSrWriterService_getCandidateRemoteReaderLocatorsFromProperty(
                      s_, mOut, &mCount, uOut, &uCount, mInfo, uInfo, &ro_, &p, w_),
                  1);
        std::vector<uint32_t> got;
        for (int32_t i = 0; i < uCount; ++i) {
            got.push_back(kp(uOut[i]));
            EXPECT_NE(uInfo[i].plugins, nullptr);
            // The plugin arrays belong to the caller after the call. Each goes back to the pool
            // before the next case, and all of them before the pool is deleted.
            REDAFastBufferPool_returnBuffer(ro_.localWriter.transportPluginPool, uInfo[i].plugins);
        }
        EXPECT_EQ(got, c.unicastKindsPorts);
        EXPECT_EQ(mCount, c.multicastCount);
        for (int32_t i = 0; i < mCount; ++i) {
            REDAFastBufferPool_returnBuffer(ro_.localWriter.transportPluginPool, mInfo[i].plugins);
        }
    }
    REDAFastBufferPool_delete(ro_.localWriter.transportPluginPool);
}

// The GAPs of each datagram: {start, list base} pairs.
std::vector<std::vector<std::pair<uint32_t, uint32_t>>>
gapsPerDatagram(const std::vector<std::string> &datagrams) {
    // Builds the value byte by byte in little-endian order, which needs no alignment and works on
    // any host.
    auto word = [](const unsigned char *p) {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    };
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out;
    for (const std::string &d : datagrams) {
        const auto *p = reinterpret_cast<const unsigned char *>(d.data());
        std::vector<std::pair<uint32_t, uint32_t>> gaps;
        // The RTPS message header takes 20 bytes; after it come submessages with a 4-byte header
        // of id, flags and a 16-bit length. The loop condition keeps that header inside the
        // datagram.
        for (size_t at = 20; at + 4 <= d.size();) {
            const uint32_t length = p[at + 2] | p[at + 3] << 8;
            // 0x08 is the GAP id. Its smallest body is 28 bytes: two entity ids of 4, the start
            // number of 8, the list base of 8 and the bit count of 4. The last test keeps a
            // truncated datagram from being read past its end.
            if (p[at] == 0x08 && length >= 28 && at + 4 + length <= d.size()) {
                // Sequence numbers are sent high word first. The start number begins at body
                // offset 8 and the list base at 16, so their low words are at 12 and 20. The high
                // words are ignored, which is enough for the small numbers used here.
                gaps.emplace_back(word(p + at + 4 + 12), word(p + at + 4 + 20));
            }
            // A zero length can mark a final submessage that runs to the end of the message, so
            // there is no next header to step to.
            if (length == 0) {
                break;
            }
            at += 4 + length;
        }
        // Datagrams without a GAP are left out, so the result's size and indexes count GAP
        // messages alone.
        if (!gaps.empty()) {
            out.push_back(gaps);
        }
    }
    return out;
}

TEST_F(Locators, ALocatorGapGoesToEveryReaderEightToAMessage) {
    std::vector<REDAWeakReference> readers;
    std::vector<COMMENDSrWriterServiceRemoteReaderRW> areas(18);
    REDAWeakReference l = REDA_WEAK_REFERENCE_INVALID;
    for (uint32_t n = 1; n <= 18; ++n) {
        readers.push_back(addReader(n));
        areas[n - 1].filterIndex = INT32_MAX;
        l = join(readers.back(), areas[n - 1], false);
    }
    // The eighteenth reader is gone; its node is met and dropped.
    ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &readers[17]));
    // Removed without `leave`, so the locator's list still holds a node whose weak reference no
    // longer resolves. The size check below confirms that 18 nodes are there before the send.
    ASSERT_TRUE(REDACursor_removeRecord(readers_, nullptr, nullptr));
    // The helper returns a const view for the checks, but the send calls need a writable area, and
    // a later step sets a field in it.
    auto *rw = const_cast<COMMENDWriterServiceLocatorRW *>(locator(false));
    ASSERT_NE(rw, nullptr);
    ASSERT_EQ(REDAInlineList_getSize(&rw->remoteReaders), 18);
    const COMMENDWriterServiceLocatorKey key{kWriterOid, destination_, 0};
    const REDASequenceNumber start{0, 5};
    // With no end given the GAP covers the start alone, so start 5 goes out with list base 6. The
    // walk over the list also discards the dead node, which leaves 17.
    ASSERT_EQ(COMMENDSrWriterService_sendGapToLocator(s_, &kWriterOid, &rw_, &key, rw, readers_, 0,
                                                      &start, nullptr, nullptr, w_),
              1);
    EXPECT_EQ(REDAInlineList_getSize(&rw->remoteReaders), 17);
    const auto messages = gapsPerDatagram(peer_.drain(300));
    // 17 readers at eight GAPs to a message make 8 + 8 + 1, so three datagrams.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].size(), 8u);
    EXPECT_EQ(messages[1].size(), 8u);
    EXPECT_EQ(messages[2].size(), 1u);
    EXPECT_EQ(messages[0][0], (std::pair<uint32_t, uint32_t>{5, 6})) << "one number";
    EXPECT_EQ(rw_.statisticsStorage.pairs[24], 17) << "gapsSentCount of the writer";
    const auto *stats = static_cast<const COMMENDSrWriterServiceStatsLocatorRW *>(rw->statsLocator);
    // The destination's statistics count one GAP per reader, 17 in all, like the writer's; each
    // reader's own record counts just the one sent to it.
    EXPECT_EQ(stats->statistics.gapsSentCount, 17);
    ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &readers[0]));
    EXPECT_EQ(static_cast<const COMMENDSrWriterServiceRemoteReaderRW *>(peek(readers_))
                  ->matchedStatsStorage.pairs[24],
              1);

    // A lazy GAP only for numbers never announced on the locator, and not to
    // the excluded reader.
    const MIGRtpsGuid excluded{1, 2, 3, 1};
    // Set by hand so that 11 is the next number in sequence and 12 is the first that skips one.
    rw->highestSnAnnounced = {0, 10};
    for (uint32_t n : {11u, 12u}) {
        const REDASequenceNumber sn{0, n};
        // For 11 nothing lies between it and 10, so nothing is sent. For 12 the missing number is
        // 11, hence a GAP {11, 12}. The first call must not raise the highest announced number, or
        // the second would find no hole.
        ASSERT_EQ(COMMENDSrWriterService_sendLazyGapIfNeeded(s_, &kWriterOid, &rw_, &key, rw,
                                                             readers_, &sn, 0, &excluded, w_),
                  1);
    }
    const auto lazy = gapsPerDatagram(peer_.drain(300));
    ASSERT_EQ(lazy.size(), 2u) << "only 12 after 10 sends one";
    // One of the 17 readers is excluded, which leaves 16 GAPs in two full messages of eight.
    EXPECT_EQ(lazy[0].size() + lazy[1].size(), 16u);
    EXPECT_EQ(lazy[0][0], (std::pair<uint32_t, uint32_t>{11, 12}));
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(leave(readers[i], areas[i], false), 1);
    }
}

// The analyser reads a locator GAP for [5, 9) and the lazy GAP for 11 and 12
// before 13 as the reader's socket received them.
TEST_F(Locators, TheAnalyserDecodesTheLocatorAndLazyGaps) {
    const REDAWeakReference reader = addReader(1);
    COMMENDSrWriterServiceRemoteReaderRW area{};
    area.filterIndex = INT32_MAX;
    join(reader, area, false);
    auto *rw = const_cast<COMMENDWriterServiceLocatorRW *>(locator(false));
    ASSERT_NE(rw, nullptr);
    const COMMENDWriterServiceLocatorKey key{kWriterOid, destination_, 0};
    // The end is exclusive: [5, 9) covers 5 to 8 and puts 9 in the list base. In the same way
    // `next` at 13 with 10 announced leaves 11 and 12 to cover, with base 13.
    const REDASequenceNumber start{0, 5}, end{0, 9}, next{0, 13};
    ASSERT_EQ(COMMENDSrWriterService_sendGapToLocator(s_, &kWriterOid, &rw_, &key, rw, readers_, 0,
                                                      &start, &end, nullptr, w_),
              1);
    rw->highestSnAnnounced = {0, 10};
    ASSERT_EQ(COMMENDSrWriterService_sendLazyGapIfNeeded(s_, &kWriterOid, &rw_, &key, rw, readers_,
                                                         &next, 0, nullptr, w_),
              1);
    std::vector<std::string> datagrams;
    for (const std::string &d : peer_.drain(300)) {
        // Each datagram is tested alone, and the ones without a GAP stay out of the capture, so
        // that the capture holds exactly the two messages.
        if (!gapsPerDatagram({d}).empty()) {
            datagrams.push_back(d);
        }
    }
    ASSERT_EQ(datagrams.size(), 2u);
    // Done before the capture work, because the skip further down returns from the test and would
    // pass over any release placed after it.
    ASSERT_EQ(leave(reader, area, false), 1);
    // A writable array, because `mkdtemp` replaces the trailing X characters in place.
    char dir[] = "/tmp/pavo-srw-gap-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/gaps.pcap";
    ASSERT_TRUE(pavo::test::writeCapture(file, datagrams, 7411, peer_.port()));
    const std::optional<std::string> text = pavo::test::analyse(file, peer_.port());
    // File and directory are removed before the result is looked at, so neither the skip nor a
    // failing check leaves them behind.
    std::remove(file.c_str());
    rmdir(dir);
    if (!text) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const size_t first = text->find("submessageId: GAP (0x08)");
    ASSERT_NE(first, std::string::npos) << *text;
    const size_t second = text->find("submessageId: GAP (0x08)", first + 1);
    ASSERT_NE(second, std::string::npos) << *text;
    // The text is cut at the second GAP heading, so a field of one GAP cannot satisfy a check
    // meant for the other.
    const std::string gaps[] = {text->substr(first, second - first), text->substr(second)};
    // The line break after each number makes the match exact; without it "gapStart: 5" would also
    // match 50. `numBits` is 0 because each range is contiguous and the start and base describe it
    // fully.
    const std::vector<std::string> expected[] = {
        {"gapStart: 5\n", "bitmapBase: 9\n", "numBits: 0\n", "readerEntityId: 0x00000001"},
        {"gapStart: 11\n", "bitmapBase: 13\n", "numBits: 0\n", "readerEntityId: 0x00000001"},
    };
    for (int i = 0; i < 2; ++i) {
        for (const std::string &field : expected[i]) {
            EXPECT_NE(gaps[i].find(field), std::string::npos) << field << "\n" << gaps[i];
        }
    }
}

TEST_F(Locators, AWriteCountsOncePerLocatorAndOncePerReader) {
    const REDAWeakReference r1 = addReader(1), r2 = addReader(2);
    COMMENDSrWriterServiceRemoteReaderRW rr1{}, rr2{};
    rr1.filterIndex = rr2.filterIndex = INT32_MAX;
    const REDAWeakReference l = join(r1, rr1, false);
    join(r2, rr2, false);
    // Points the writer's statistics at the storage in the same area, which the checks below read.
    rw_.statistics = &rw_.statisticsStorage;
    // The invalid entries are there to be skipped: they must neither count nor stop the walk. The
    // second reader comes first in its array, so it is the first one counted.
    const REDAWeakReference locatorWRs[] = {l, REDA_WEAK_REFERENCE_INVALID};
    const REDAWeakReference readerWRs[] = {r2, REDA_WEAK_REFERENCE_INVALID, r1};
    // The first write has 100 bytes, both readers and a heartbeat. The second passes counts of 1,
    // so it covers the locator and the second reader, with 50 bytes and no heartbeat.
    COMMENDSrWriterService_updateWriteStatistics(&rw_, 100, locators_, 2, locatorWRs, readers_, 3,
                                                 readerWRs, 1);
    COMMENDSrWriterService_updateWriteStatistics(&rw_, 50, locators_, 1, locatorWRs, readers_, 1,
                                                 readerWRs, 0);
    const int64_t *w = rw_.statisticsStorage.pairs;
    EXPECT_EQ(w[0], 2) << "pushed count: once per write and locator";
    // 100 + 50. Two readers share the locator in the first write, yet its bytes count once,
    // because one datagram serves both.
    EXPECT_EQ(w[2], 150) << "pushed bytes";
    EXPECT_EQ(w[8], 1) << "heartbeats";
    EXPECT_EQ(w[10], 32);
    const MIGRtpsGuid second{1, 2, 3, 2};
    EXPECT_EQ(std::memcmp(&rw_.statisticsStorage.slowestReaderGuid, &second, sizeof second), 0)
        << "the first reader counted";
    // Reached through the pointer in the locator record, which shows that the record was tied to
    // the stats record `join` asserted first.
    const auto *stats =
        static_cast<const COMMENDSrWriterServiceStatsLocatorRW *>(locator(false)->statsLocator);
    EXPECT_EQ(stats->statistics.samplesPushedCount, 2);
    EXPECT_EQ(stats->statistics.samplesPushedBytes, 150);
    EXPECT_EQ(stats->statistics.heartbeatsSentCount, 1);
    // The first reader took part in one write and the second in both, while the one heartbeat
    // belongs to the write they share.
    for (auto [r, pushed] : {std::pair{r1, 1}, std::pair{r2, 2}}) {
        ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &r));
        const auto *reader =
            static_cast<const COMMENDSrWriterServiceRemoteReaderRW *>(peek(readers_));
        EXPECT_EQ(reader->matchedStatsStorage.pairs[0], pushed);
        EXPECT_EQ(reader->matchedStatsStorage.pairs[8], 1);
    }
    ASSERT_EQ(leave(r1, rr1, false), 1);
    ASSERT_EQ(leave(r2, rr2, false), 1);
}

TEST_F(Locators, ARemovedReaderReleasesItsShareAndGoesEvenWhenAReleaseFails) {
    sender_ = participant_.facade()->sender;
    const REDAWeakReference r1 = addReader(1), r2 = addReader(2);
    COMMENDSrWriterServiceRemoteReaderRW rr1{}, rr2{};
    rr1.filterIndex = rr2.filterIndex = INT32_MAX;
    REDAWeakReference stats1 = REDA_WEAK_REFERENCE_INVALID, stats2 = stats1;
    const REDAWeakReference l1 = join(r1, rr1, false, &stats1);
    const REDAWeakReference l2 = join(r2, rr2, false, &stats2);
    // Each reader holds one add of the destination, as its assertion made.
    MOXNetioLocatorInfo info{};
    info.locator = loopbackLocator(peer_.port());
    for (int i = 0; i < 2; ++i) {
        REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_EQ(MOXNetioSender_addDestination(sender_, nullptr, nullptr, nullptr, 0, &again,
                                                nullptr, &info, 1, w_),
                  1);
    }
    // The fixture's add plus one for each of the two readers.
    ASSERT_EQ(MOXNetioSender_getLocatorRefCountFromWR(sender_, &destination_, w_), 3);
    // The records' own areas: active, one unicast destination with its
    // records; the second reader also names a destination that is not there.
    const REDAWeakReference records[2][2] = {{l1, stats1}, {l2, stats2}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, i == 0 ? &r1 : &r2));
        // This test fills the record's own area and not the local `rr1` and `rr2`, because the
        // removal below is given just a cursor and takes the locators from the record it stands
        // on.
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(peek(readers_));
        // The active flag and the writer's count of 2 set below belong together: removing a reader
        // that is marked active takes one off that count.
        rw->stateFlags = COMMEND_SRW_REMOTE_READER_MATCHED | COMMEND_SRW_REMOTE_READER_ACTIVE;
        rw->filterIndex = INT32_MAX;
        rw->unicastLocatorCount = 1;
        rw->unicastDestinationWRs[0] = destination_;
        rw->unicastLocatorWRs[0] = records[i][0];
        rw->unicastStatsLocatorWRs[0] = records[i][1];
    }
    ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &r2));
    auto *second = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(peek(readers_));
    // The count of 2 makes the removal visit a second slot whose destination cannot be resolved.
    // That release fails, and the reader must still be removed.
    second->unicastLocatorCount = 2;
    second->unicastDestinationWRs[1] = destination_;
    second->unicastDestinationWRs[1].index += 1000; // a destination the sender does not know
    rw_.activeReaderCount = 2;

    ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &r1));
    COMMENDSrWriterService_removeRemoteReaderWithCursor(s_, &ro_, &rw_, readers_, locators_, stats_,
                                                        w_);
    EXPECT_FALSE(REDACursor_gotoWeakReference(readers_, nullptr, &r1));
    ASSERT_NE(locator(false), nullptr);
    // Removing the first reader gives back one share of each kind: the locator and stats counts go
    // from 2 to 1 and the destination from 3 to 2. The second reader's shares are untouched.
    EXPECT_EQ(locator(false)->refcount, 1);
    EXPECT_EQ(statsRefCount(), 1);
    EXPECT_EQ(MOXNetioSender_getLocatorRefCountFromWR(sender_, &destination_, w_), 2);
    EXPECT_EQ(rw_.activeReaderCount, 1);

    ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &r2));
    COMMENDSrWriterService_removeRemoteReaderWithCursor(s_, &ro_, &rw_, readers_, locators_, stats_,
                                                        w_);
    EXPECT_FALSE(REDACursor_gotoWeakReference(readers_, nullptr, &r2)) << "gone all the same";
    EXPECT_EQ(locator(false), nullptr);
    EXPECT_EQ(statsRefCount(), 0);
    EXPECT_EQ(pairs_.deleted, 1);
    // What remains is the fixture's own add, which `TearDown` releases. A failed release in the
    // second slot must not take this one along or leave the reader's own behind.
    EXPECT_EQ(MOXNetioSender_getLocatorRefCountFromWR(sender_, &destination_, w_), 1);
    EXPECT_EQ(rw_.activeReaderCount, 0);
    EXPECT_EQ(rw_.unicastOnlyLocatorCount, 0);
}

TEST_F(Locators, RemovingAnUnknownPairGivesZero) {
    // The slots take their own cursors.
    for (REDACursor *c : {readers_, stats_, locators_}) {
        REDACursor_finish(c);
    }
    // Cleared so that `TearDown` does not finish the same cursors twice.
    readers_ = stats_ = locators_ = nullptr;
    const MIGRtpsGuid guid{1, 2, 3, 9};
    EXPECT_EQ(
        participant_.writers()->removeRemoteReader(participant_.writers(), kWriterOid, &guid, w_),
        0);
    // The writer id is unknown to the service as well, since no test registers it; both slots
    // answer 0 rather than failing in some harder way.
    EXPECT_EQ(participant_.writers()->invalidateRemoteReaderFilter(participant_.writers(),
                                                                   kWriterOid, &guid, w_),
              0);
}

TEST_F(Locators, InvalidatingAFilterTakesTheReaderOutOfTheFirstFour) {
    std::vector<REDAWeakReference> readers;
    std::vector<COMMENDSrWriterServiceRemoteReaderRW> areas(5);
    for (uint32_t n = 1; n <= 5; ++n) {
        readers.push_back(addReader(n));
        areas[n - 1].filterIndex = static_cast<int32_t>(n);
        join(readers.back(), areas[n - 1], false);
        ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &readers.back()));
        // The slot finds the reader through the service's tables, so the filter index, the locator
        // count and the destination have to be in the record's own area as well as in the one
        // passed to `join`.
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(peek(readers_));
        rw->filterIndex = static_cast<int32_t>(n);
        rw->unicastLocatorCount = 1;
        rw->unicastDestinationWRs[0] = destination_;
    }
    // The slot takes its own cursors.
    for (REDACursor *c : {readers_, stats_, locators_}) {
        REDACursor_finish(c);
    }
    readers_ = stats_ = locators_ = nullptr;
    COMMENDWriterService *service = participant_.writers();
    const MIGRtpsGuid second{1, 2, 3, 2}, fifth{1, 2, 3, 5};
    // The second reader sits in slot 1 of the array and the fifth only in the list, so the two
    // calls cover both situations. Both must succeed.
    ASSERT_EQ(service->invalidateRemoteReaderFilter(service, kWriterOid, &second, w_), 1);
    ASSERT_EQ(service->invalidateRemoteReaderFilter(service, kWriterOid, &fifth, w_), 1);
    // The slots are done, so the fixture takes its cursors back; the lookups below need them, and
    // `TearDown` will finish them.
    SetUpCursorsAgain();
    const COMMENDWriterServiceLocatorRW *l = locator(false);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->remoteReaderCount, 3);
    EXPECT_EQ(l->remoteReaderWR[1].index, readers[3].index) << "the last of the four moved in";
    // The joins counted 5 filtered readers. The second reader's call takes one off and the fifth's
    // takes none, which gives 4, in line with the way `leave` counts.
    EXPECT_EQ(l->filteredReaderCount, 4) << "the fifth was not among the four";
    EXPECT_EQ(REDAInlineList_getSize(&l->remoteReaders), 5) << "every reader stays listed";
    // Indexes 1 and 4 are the second and fifth readers. Both now carry the "no filter" value in
    // their own records, whether or not the locator's count changed for them.
    for (int i : {1, 4}) {
        ASSERT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &readers[i]));
        EXPECT_EQ(
            static_cast<const COMMENDSrWriterServiceRemoteReaderRW *>(peek(readers_))->filterIndex,
            INT32_MAX);
    }
}

} // namespace
