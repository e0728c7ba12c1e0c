// The reliable writer's pending-acknowledgement lists, a reader's lowest
// unacknowledged number and the walk over the locators a sample goes to, on
// records made by hand in a participant's tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mig/mig_rtpsBitmap.h"
#include "netio/netio_sender.h"
#include "reda/reda_cursor.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::loopbackLocator;
using pavo::test::ReliableParticipant;
using pavo::test::UdpPeer;

using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;

// Object ids of two writers whose records share the participant's tables. The id is the leading
// part of a reader's key and is passed to each locator call, so the second one shows that a walk
// keeps to its own writer.
constexpr uint32_t kOid = 0x102;
constexpr uint32_t kOtherOid = 0x202;

// The writer itself is not a table record here: ro_ and rw_ are plain members handed to the
// service by pointer, while readers, locators and statistics are real records reached through
// three cursors. The cursors stay open with their tables locked from SetUp to TearDown, so the
// helpers only move them and do not start their own.
class Lists : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(participant_.ok());
        w_ = participant_.worker();
        s_ = participant_.srw();
        ro_.recordExclusiveArea = participant_.endpointArea("writer record");
        ro_.pushMode = 1;
        // Points into rw_ itself, so rw_ must not be copied or moved after this.
        rw_.statistics = &rw_.statisticsStorage;
        // The tests' expected numbers hang on this pair: a reader is at, below or ahead of 5, and
        // 21, one past the last sample, stands for nothing left to acknowledge.
        rw_.lastSn = {0, 20};
        rw_.firstUnackedSn = {0, 5};
        // Destinations are made in index order, and the walk test relies on that: the record for
        // destination 0 sorts before the one for destination 1, even when it is made later.
        for (int i = 0; i < 3; ++i) {
            MOXNetioLocatorInfo info{};
            info.locator = loopbackLocator(peers_[i].port());
            ASSERT_EQ(MOXNetioSender_addDestination(participant_.facade()->sender, nullptr, nullptr,
                                                    nullptr, 0, &destinations_[i], nullptr, &info,
                                                    1, w_),
                      1);
        }
        // Pairs each per-worker cursor with the address of the member that receives it, so the
        // loop fills the fixture's fields directly. The start order is locators, statistics,
        // readers.
        for (auto [per, cursor] :
             {std::pair{s_->locatorCursor, &locators_}, std::pair{s_->statsLocatorCursor, &stats_},
              std::pair{s_->remoteReaderCursor, &readers_}}) {
            ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(per, cursor, nullptr, w_));
            ASSERT_TRUE(REDACursor_lockTable(*cursor, nullptr));
        }
    }
    // Runs even when an ASSERT ended SetUp early, hence the null check on each cursor. Cursors are
    // finished in the reverse of their start order, and before the destinations are taken out of
    // the sender.
    void TearDown() override {
        for (REDACursor *c : {readers_, stats_, locators_}) {
            if (c != nullptr) {
                REDACursor_finish(c);
            }
        }
        for (REDAWeakReference &d : destinations_) {
            MOXNetioSender_removeDestination(participant_.facade()->sender, nullptr, &d, w_);
        }
    }

    // Makes a matched, active reader of writer oid directly in the table. The number n becomes the
    // last word of its GUID, so reader(2) can be found later by {1, 2, 3, 2}. Use reader() in
    // tests, since this one does not enter the record in records_ and nameOf() would then answer
    // "?".
    REDAWeakReference addReader(uint32_t n, uint32_t oid = kOid) {
        const COMMENDSrWriterServiceRemoteReaderKey key{oid, {1, 2, 3, n}};
        COMMENDSrWriterServiceRemoteReaderRO ro{};
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<ReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            readers_, nullptr, nullptr, &wr, &key, &ro, ro_.recordExclusiveArea));
        EXPECT_NE(rw, nullptr);
        rw->filterIndex = INT32_MAX;
        rw->stateFlags = COMMEND_SRW_REMOTE_READER_MATCHED | COMMEND_SRW_REMOTE_READER_ACTIVE;
        rw->autoLeavePendingAckList = 1;
        // Each slot must read as "no locator" before the first join; join then fills the slots
        // from the front.
        for (REDAWeakReference &r : rw->unicastLocatorWRs) {
            r = REDA_WEAK_REFERENCE_INVALID;
        }
        REDACursor_finishReadWriteArea(readers_);
        // The record is made through the cursor alone, so the writer's count of reader records is
        // kept in step by hand.
        ++rw_.remoteReaderRecordCount;
        // The right side of an assignment is evaluated first, so size() does not yet include the
        // new entry: the first reader is "A", the second "B". Names follow the order of creation,
        // not n.
        names_[wr.index] = std::string(1, static_cast<char>('A' + names_.size()));
        return wr;
    }
    // The record's read-write area, which stays in place while it lives.
    ReaderRW &area(const REDAWeakReference &reader) {
        // Moves the shared readers_ cursor. A caller that needs the cursor on a particular record
        // must position it again after calling this.
        EXPECT_TRUE(REDACursor_gotoWeakReference(readers_, nullptr, &reader));
        auto *rw = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers_, nullptr));
        REDACursor_finishReadWriteArea(readers_);
        return *rw;
    }
    // Puts the reader on destination d's unicast (or multicast) locator
    // record of the writer.
    REDAWeakReference join(const REDAWeakReference &reader, int d, bool multicast,
                           uint32_t oid = kOid) {
        ReaderRW &rr = area(reader);
        REDAWeakReference statsWR = REDA_WEAK_REFERENCE_INVALID;
        COMMENDSrWriterServiceStatsLocatorRW *statsRW = nullptr;
        // The statistics record comes first because its read-write area is an argument of the
        // locator assertion below.
        EXPECT_EQ(COMMENDSrWriterService_assertStatsLocator(s_, &statsWR, &statsRW, &oid, &ro_,
                                                            &destinations_[d], stats_, 1),
                  1);
        // The two counts move at different moments. The multicast count is raised before the
        // locator is asserted, so the slot written later is count - 1; the unicast count is raised
        // only when its slot is filled.
        if (multicast) {
            rr.multicastLocatorCount += 1;
        }
        REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
        auto assertLocator = multicast ? COMMENDSrWriterService_assertMulticastLocator
                                       : COMMENDSrWriterService_assertUnicastLocator;
        EXPECT_EQ(assertLocator(s_, &locator, &oid, &ro_, &rw_, &rr, &destinations_[d], statsRW,
                                locators_, w_),
                  1);
        // Links the other direction, from the locator record to the reader. Listing a locator's
        // readers depends on this link, while a walk through given readers uses the references
        // stored in the reader below.
        EXPECT_EQ(
            COMMENDSrWriterService_addRemoteReaderToLocator(s_, &reader, &rr, &locator, locators_),
            1);
        if (multicast) {
            rr.multicastLocatorWRs[rr.multicastLocatorCount - 1] = locator;
        } else {
            rr.unicastLocatorWRs[rr.unicastLocatorCount++] = locator;
        }
        // Unicast destination 0 becomes "L0", multicast destination 2 becomes "M2", and a record
        // of the other writer gets a trailing mark, as in "L0'". Two readers joined to the same
        // destination share one record, so the second join just writes the same name again.
        locatorNames_[locator.index] =
            (multicast ? "M" : "L") + std::to_string(d) + (oid == kOid ? "" : "'");
        return locator;
    }
    // Works like area(), on the locators_ cursor: the reference is used after the modification is
    // finished, which relies on the record staying in place.
    COMMENDWriterServiceLocatorRW &locatorArea(const REDAWeakReference &locator) {
        EXPECT_TRUE(REDACursor_gotoWeakReference(locators_, nullptr, &locator));
        auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(
            REDACursor_modifyReadWriteArea(locators_, nullptr));
        REDACursor_finishReadWriteArea(locators_);
        return *rw;
    }
    // The locators the iterator visits, by name.
    std::vector<std::string> walk(int32_t kind, const MIGRtpsGuid *reader,
                                  REDAInlineList *list1 = nullptr, REDAInlineList *list2 = nullptr,
                                  uint32_t oid = kOid) {
        COMMENDSrWriterServiceLocatorIterator it;
        std::vector<std::string> out;
        if (!COMMENDSrWriterServiceLocatorIterator_initialize(
                &it, kind, reader, locators_, readers_, &ro_, &rw_, &oid, list1, list2, w_)) {
            // Failures are put into the result as text, so the caller's comparison of names fails
            // and prints the reason.
            out.push_back("init failed");
            return out;
        }
        // Bounds an iterator that never reports its end. The longest expected walk has four
        // entries, so 20 names can't be mistaken for a right answer.
        for (int guard = 0; guard < 20; ++guard) {
            int end = 0;
            if (!COMMENDSrWriterServiceLocatorIterator_next(&it, &end, w_)) {
                out.push_back("next failed");
                break;
            }
            // The end is reported by a successful call, and there is no record to name at that
            // point, so this test must come before the cursor is read.
            if (end) {
                break;
            }
            // The iterator hands back no record; it leaves locators_ standing on the one visited,
            // and the name is found from the cursor's position.
            REDAWeakReference here = REDA_WEAK_REFERENCE_INVALID;
            EXPECT_TRUE(REDACursor_getWeakReference(locators_, nullptr, &here));
            out.push_back(locatorNames_[here.index]);
        }
        return out;
    }
    std::vector<std::string> pending() {
        COMMENDSrWriterServiceRRPendingAckIterator it;
        COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &rw_);
        std::vector<std::string> out;
        // nameOf() moves the readers_ cursor inside this loop. That does not disturb the walk,
        // because this iterator is given only rw_ and no cursor.
        while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
            out.push_back(nameOf(r));
        }
        return out;
    }
    // The lists yield read-write areas, not references, so the record is found by comparing
    // addresses with the area of each registered reader.
    std::string nameOf(const ReaderRW *r) {
        for (auto &[index, wr] : records_) {
            if (&area(wr) == r) {
                return names_[index];
            }
        }
        return "?";
    }
    REDAWeakReference reader(uint32_t n, uint32_t oid = kOid) {
        const REDAWeakReference wr = addReader(n, oid);
        records_[wr.index] = wr;
        return wr;
    }

    // Declared first and therefore destroyed last, after the members that point into it.
    ReliableParticipant participant_;
    REDAWorker *w_ = nullptr;
    COMMENDSrWriterService *s_ = nullptr;
    UdpPeer peers_[3];
    REDAWeakReference destinations_[3] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                          REDA_WEAK_REFERENCE_INVALID};
    COMMENDSrWriterServiceWriterRO ro_{};
    COMMENDSrWriterServiceWriterRW rw_{};
    REDACursor *locators_ = nullptr;
    REDACursor *stats_ = nullptr;
    REDACursor *readers_ = nullptr;
    // These maps are keyed by the index of a weak reference. Readers and locators live in
    // different tables, where the same index can occur, so their names are kept apart.
    std::map<uint32_t, std::string> names_;
    std::map<uint32_t, REDAWeakReference> records_;
    std::map<uint32_t, std::string> locatorNames_;
};

TEST_F(Lists, LocatorIteratorKinds) {
    const REDAWeakReference a = reader(1), b = reader(2), c = reader(3), d = reader(4);
    const REDAWeakReference other = reader(5, kOtherOid);
    // Four joins of the first writer make only three records, since A and B share L0. D is left
    // without a locator on purpose, and C has only a multicast one.
    join(a, 0, false);
    join(b, 0, false);
    join(b, 1, false);
    join(c, 2, true);
    join(other, 0, false, kOtherOid);
    const MIGRtpsGuid guidOf[] = {{1, 2, 3, 1}, {1, 2, 3, 2}, {1, 2, 3, 3}, {1, 2, 3, 4}};
    const MIGRtpsGuid unknown{1, 2, 3, 99};
    // The table orders unicast records by their destination, then multicast.
    std::vector<std::string> all = walk(COMMEND_SRW_LOCATOR_ITERATOR_ALL, nullptr);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back(), "M2");
    // Compared as a set, so the order of the two unicast records is not pinned here; only the
    // multicast record coming last is.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end() - 1),
              (std::set<std::string>{"L0", "L1"}));

    // Lists of reader nodes for the filtered kind: {A, C} and {B, D}.
    REDAInlineList list1 = REDA_INLINE_LIST_EMPTY, list2 = REDA_INLINE_LIST_EMPTY;
    // The lists link these nodes in place, so the array has to outlive the walks below.
    REDAInlineListWRNode nodes[4] = {};
    const REDAWeakReference order[] = {a, c, b, d};
    for (int i = 0; i < 4; ++i) {
        nodes[i].weakReference = order[i];
        REDAInlineList_addNodeToBackEA(i < 2 ? &list1 : &list2, &nodes[i].node);
    }
    REDAInlineList empty = REDA_INLINE_LIST_EMPTY;
    // The reader is given only for the directed kind and the two lists only for the filtered kind;
    // the others pass null.
    struct Case {
        const char *name;
        int32_t kind;
        const MIGRtpsGuid *reader;
        REDAInlineList *list1;
        REDAInlineList *list2;
        uint32_t oid;
        std::vector<std::string> expected;
    };
    // A directed walk ends with the writer's multicast locators, even when the reader is unknown
    // or has none of its own. The filtered walk starts with them and then goes reader by reader: A
    // gives L0, C adds nothing, B gives L0 and L1, D nothing. L0 thus appears twice, as locators
    // shared by readers are not merged. With empty lists the other writer yields nothing, although
    // it has L0', because that kind reaches unicast records only through readers.
    const Case cases[] = {
        {"multicast only",
         COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST,
         nullptr,
         nullptr,
         nullptr,
         kOid,
         {"M2"}},
        {"directed to B",
         COMMEND_SRW_LOCATOR_ITERATOR_DIRECTED,
         &guidOf[1],
         nullptr,
         nullptr,
         kOid,
         {"L0", "L1", "M2"}},
        {"directed to a multicast reader",
         COMMEND_SRW_LOCATOR_ITERATOR_DIRECTED,
         &guidOf[2],
         nullptr,
         nullptr,
         kOid,
         {"M2"}},
        {"directed to an unknown reader",
         COMMEND_SRW_LOCATOR_ITERATOR_DIRECTED,
         &unknown,
         nullptr,
         nullptr,
         kOid,
         {"M2"}},
        {"directed to a reader without locators",
         COMMEND_SRW_LOCATOR_ITERATOR_DIRECTED,
         &guidOf[3],
         nullptr,
         nullptr,
         kOid,
         {"M2"}},
        {"multicast, then the readers of both lists",
         COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS,
         nullptr,
         &list1,
         &list2,
         kOid,
         {"M2", "L0", "L0", "L1"}},
        {"only the second list",
         COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS,
         nullptr,
         &empty,
         &list2,
         kOid,
         {"M2", "L0", "L1"}},
        {"no multicast locator and no reader",
         COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS,
         nullptr,
         &empty,
         &empty,
         kOtherOid,
         {}},
        {"every locator of the other writer",
         COMMEND_SRW_LOCATOR_ITERATOR_ALL,
         nullptr,
         nullptr,
         nullptr,
         kOtherOid,
         {"L0'"}},
    };
    for (const Case &k : cases) {
        // The vectors are compared in order, so each case also fixes the sequence of visits.
        EXPECT_EQ(walk(k.kind, k.reader, k.list1, k.list2, k.oid), k.expected) << k.name;
    }
    // A reader met without locators waits on the unicast list.
    EXPECT_EQ(area(d).writerListNode.list, &rw_.unicastPendingAckList);
    EXPECT_EQ(area(a).writerListNode.list, nullptr) << "one with locators is left alone";
}

// A write's walk over all locators starts where the last one found the
// writer's first record: a record made since, which may come before it, and
// the removal of that first record are both seen by the next walk.
TEST_F(Lists, TheWalkOverAllLocatorsSeesRecordsMadeAndRemovedSinceTheLast) {
    const REDAWeakReference a = reader(1), b = reader(2);
    // Destination 1 is joined before destination 0, so that the record made later sorts in front
    // of the first one known to the writer.
    const REDAWeakReference l1 = join(a, 1, false);
    const std::vector<std::string> one{"L1"};
    EXPECT_EQ(walk(COMMEND_SRW_LOCATOR_ITERATOR_ALL, nullptr), one);
    // The repeat matters: the first walk has to find the start, and the second one begins from
    // what the first found.
    EXPECT_EQ(walk(COMMEND_SRW_LOCATOR_ITERATOR_ALL, nullptr), one);
    // Destinations made earlier come first in the table.
    const REDAWeakReference l0 = join(b, 0, false);
    join(b, 2, true);
    const std::vector<std::string> all{"L0", "L1", "M2"};
    EXPECT_EQ(walk(COMMEND_SRW_LOCATOR_ITERATOR_ALL, nullptr), all);
    EXPECT_EQ(walk(COMMEND_SRW_LOCATOR_ITERATOR_ALL, nullptr), all);
    // The other writer's walk does not start at this writer's first record.
    EXPECT_EQ(walk(COMMEND_SRW_LOCATOR_ITERATOR_ALL, nullptr, nullptr, nullptr, kOtherOid),
              std::vector<std::string>{});
    // Repeated after the other writer's empty walk, which must not have changed where this writer
    // starts.
    EXPECT_EQ(walk(COMMEND_SRW_LOCATOR_ITERATOR_ALL, nullptr), all);
    // Removal acts on the record under the cursor, hence the move first. L0 goes, then L1, which
    // has become the first record by then, so only M2 is left. The readers still hold references
    // to the removed records, which the walk over all locators does not go through.
    for (const REDAWeakReference &gone : {l0, l1}) {
        ASSERT_TRUE(REDACursor_gotoWeakReference(locators_, nullptr, &gone));
        ASSERT_TRUE(REDACursor_removeRecord(locators_, nullptr, nullptr));
    }
    EXPECT_EQ(walk(COMMEND_SRW_LOCATOR_ITERATOR_ALL, nullptr), std::vector<std::string>{"M2"});
}

TEST_F(Lists, EntryIntoTheUnicastListAndTheWalkOverBothLists) {
    // In order of creation these are "A", "B", "C" and, for m, "D"; the expected lists below use
    // those letters.
    const REDAWeakReference a = reader(1), b = reader(2), c = reader(3), m = reader(4);
    const REDAWeakReference l0 = join(a, 0, false);
    join(b, 0, false);
    join(m, 2, true);
    area(a).lowestUnackedSn = {0, 5}; // at firstUnackedSn
    area(b).lowestUnackedSn = {0, 9}; // ahead of it
    area(c).lowestUnackedSn = {0, 3}; // below it
    // C's 3 is below firstUnackedSn 5, so an active C would be counted; clearing the flag isolates
    // that condition.
    area(c).stateFlags &= ~COMMEND_SRW_REMOTE_READER_ACTIVE;

    // One reader: appended once, counted when active.
    ASSERT_EQ(COMMENDWriterService_addRRToUnicastPendingAckList(
                  &ro_, &rw_, nullptr, nullptr, readers_, nullptr, &area(c), 0, 0, w_),
              1);
    EXPECT_EQ(rw_.readersBelowFirstUnackedSn, 0) << "an inactive reader is not counted";
    ASSERT_EQ(COMMENDWriterService_addRRToUnicastPendingAckList(
                  &ro_, &rw_, nullptr, nullptr, readers_, nullptr, &area(c), 0, 0, w_),
              1);
    // Two calls for the same reader leave one entry.
    EXPECT_EQ(REDAInlineList_getSize(&rw_.unicastPendingAckList), 1);

    // Every reader of a locator: owed flags and pendingAckSn; one ahead of
    // the number given is brought back to what the locator announced.
    COMMENDWriterServiceLocatorRW &locator = locatorArea(l0);
    locator.highestSnAnnounced = {0, 7};
    locator.highestSnSent = {0, 8};
    // The reader number is compared with 6. B at 9 is ahead of it and goes back to the announced
    // 7; A at 5 is not and keeps its number. After that only A equals firstUnackedSn, and neither
    // is below it. The sent number 8 becomes pendingAckSn for both.
    const REDASequenceNumber old{0, 6};
    ASSERT_EQ(COMMENDWriterService_addRRToUnicastPendingAckList(
                  &ro_, &rw_, &locator, &old, readers_, nullptr, nullptr, 1, 0, w_),
              1);
    // C from the earlier calls plus A and B, which the call reached through the locator because no
    // single reader was given.
    EXPECT_EQ(REDAInlineList_getSize(&rw_.unicastPendingAckList), 3);
    EXPECT_EQ(rw_.readersAtFirstUnackedSn, 1) << "A";
    EXPECT_EQ(area(b).lowestUnackedSn.low, 7u);
    EXPECT_EQ(area(a).lowestUnackedSn.low, 5u);
    for (const REDAWeakReference &r : {a, b}) {
        EXPECT_EQ(area(r).heartbeatOwed, 1);
        EXPECT_EQ(area(r).virtualHeartbeatOwed, 0);
        EXPECT_EQ(area(r).pendingAckSn.low, 8u);
    }
    EXPECT_EQ(rw_.readersBelowFirstUnackedSn, 0);
    // Already listed: nothing but the flags.
    ASSERT_EQ(COMMENDWriterService_addRRToUnicastPendingAckList(
                  &ro_, &rw_, &locator, &old, readers_, nullptr, nullptr, 0, 1, w_),
              1);
    // A second listing must not count A again.
    EXPECT_EQ(rw_.readersAtFirstUnackedSn, 1);
    EXPECT_EQ(area(a).virtualHeartbeatOwed, 1);

    // The multicast list comes first; the current reader may leave.
    COMMENDSrWriterServiceRemoteReaderRW_addNodeToWriterList(&area(m), &rw_, &rw_.lastSn, 0, 1);
    // D is alone on the multicast list; the unicast list keeps the order of entry, C first and
    // then A and B in the order they joined the locator.
    EXPECT_EQ(pending(), (std::vector<std::string>{"D", "C", "A", "B"}));
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &rw_);
    std::vector<ReaderRW *> seen;
    while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        seen.push_back(r);
        // Takes the reader just returned off its list in mid-walk. The iterator must already hold
        // its successor, otherwise the walk would stop short of four.
        COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(r, &rw_);
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(REDAInlineList_getSize(&rw_.unicastPendingAckList), 0);
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &rw_);
    EXPECT_EQ(COMMENDSrWriterServiceRRPendingAckIterator_next(&it), nullptr);
}

TEST_F(Lists, TheLowestUnacknowledgedNumberFollowsTheAcknowledgement) {
    const REDAWeakReference b = reader(2);
    const REDAWeakReference l0 = join(b, 0, false), l1 = join(b, 1, false);
    // sent0 and sent1 are the highest numbers sent on the two locators, and base is the first
    // number the reader has not acknowledged. The last three fields are the results: the reader's
    // new lowest number, the announced number handed back, and whether the reader leaves the list.
    struct Case {
        const char *name;
        int32_t pushMode;
        uint32_t base;
        uint32_t sent0, sent1;
        uint32_t lowest;
        uint32_t announced;
        bool leaves;
    };
    // lastSn is 20; the locators announced 12 and 15.
    const Case cases[] = {
        {"per-locator, a sample sent at the base is still owed", 1, 11, 11, 10, 11, 15, false},
        {"per-locator, everything sent is acknowledged", 1, 11, 10, 9, 21, 15, true},
        {"writer-wide, the base", 0, 11, 10, 9, 11, 20, false},
        {"writer-wide, beyond the last sample", 0, 25, 10, 9, 21, 20, true},
    };
    // With pushMode 1 the locators decide. At base 11, a locator that sent 11 still has a sample
    // owed, so the lowest stays 11; when they sent only 10 and 9, nothing is owed and it jumps to
    // 21, which is lastSn + 1. The announced number is the larger of 12 and 15.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // With pushMode 0 the sent numbers play no part. Base 11 is taken as it is, base 25 is cut
        // back to 21, and the announced number is lastSn, 20.
        ro_.pushMode = k.pushMode;
        COMMENDWriterServiceLocatorRW &x = locatorArea(l0);
        COMMENDWriterServiceLocatorRW &y = locatorArea(l1);
        x.highestSnAnnounced = {0, 12};
        y.highestSnAnnounced = {0, 15};
        x.highestSnSent = {0, k.sent0};
        y.highestSnSent = {0, k.sent1};
        // The times 7 and 9 on the locators and 8 on the reader differ so that the result 9 can
        // only be the latest of the three.
        x.lastHeartbeatTime = {7, 0};
        y.lastHeartbeatTime = {9, 0};
        ReaderRW &r = area(b);
        r.lastHeartbeatTime = {8, 0};
        r.lowestUnackedSn = {0, 1};
        r.unansweredHeartbeatCount = 3;
        // A case may have left the reader on or off the list, so it is taken off and listed again
        // to give each case the same start.
        COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(&r, &rw_);
        ASSERT_EQ(COMMENDWriterService_addRRToUnicastPendingAckList(
                      &ro_, &rw_, nullptr, nullptr, readers_, nullptr, &r, 0, 0, w_),
                  1);
        MIGRtpsBitmap set{};
        set.base = {0, k.base};
        REDASequenceNumber announced{};
        const COMMENDSrWriterServiceRemoteReaderKey key{kOid, {1, 2, 3, 2}};
        ASSERT_EQ(COMMENDSrWriterService_updateLowestUnackSn(&announced, nullptr, &ro_, &rw_,
                                                             locators_, &key, &r, &set, w_),
                  1);
        EXPECT_EQ(r.lowestUnackedSn.low, k.lowest);
        // The statistics copy of the lowest number has to move together with the field itself.
        EXPECT_EQ(r.matchedStatsStorage.sequenceNumbers[1].low, k.lowest);
        EXPECT_EQ(announced.low, k.announced);
        EXPECT_EQ(r.lastHeartbeatTime.sec, 9u);
        EXPECT_EQ(r.writerListNode.list == nullptr, k.leaves);
        // The count of unanswered heartbeats is cleared only when the reader leaves; an
        // acknowledgement that leaves samples owed keeps the 3.
        EXPECT_EQ(r.unansweredHeartbeatCount, k.leaves ? 0 : 3);
    }
    // A reader that went back stays listed.
    ReaderRW &r = area(b);
    // Base 25 took the reader off the list in the last case. With this flag set, the same
    // acknowledgement leaves it there.
    r.pendingAck = 1;
    ASSERT_EQ(COMMENDWriterService_addRRToUnicastPendingAckList(&ro_, &rw_, nullptr, nullptr,
                                                                readers_, nullptr, &r, 0, 0, w_),
              1);
    MIGRtpsBitmap set{};
    set.base = {0, 25};
    ASSERT_EQ(COMMENDSrWriterService_updateLowestUnackSn(nullptr, nullptr, &ro_, &rw_, locators_,
                                                         nullptr, &r, &set, w_),
              1);
    EXPECT_EQ(r.writerListNode.list, &rw_.unicastPendingAckList);
}

} // namespace

// While every reader is pending, a locator's readers are listed on its record;
// whether a reader is owed its own HEARTBEAT follows the later listing, its
// own or its locator's, and a listing by the current write owes none.
TEST_F(Lists, AListingOfReadersAllPendingGoesOnTheLocatorRecord) {
    const REDAWeakReference a = reader(1), b = reader(2);
    const REDAWeakReference l0 = join(a, 0, false);
    join(b, 0, false);
    COMMENDWriterServiceLocatorRW &locator = locatorArea(l0);
    // Stands for a write of sample sn that lists the locator's readers: sn becomes the highest
    // number sent and sn - 1 is the older number passed along. The same value goes to both owed
    // flags.
    auto list = [&](uint32_t sn, int32_t owed) {
        locator.highestSnSent = {0, sn};
        const REDASequenceNumber old{0, sn - 1};
        ASSERT_EQ(COMMENDWriterService_addRRToUnicastPendingAckList(
                      &ro_, &rw_, &locator, &old, readers_, nullptr, nullptr, owed, owed, w_),
                  1);
    };
    // Asks whether the reader is owed a heartbeat as seen by the write of sample sn; a listing
    // made by that same write does not count yet.
    auto owes = [&](const REDAWeakReference &r, uint32_t sn) {
        const REDASequenceNumber s{0, sn};
        return COMMENDWriterService_readerOwesHeartbeat(&rw_, locators_, &area(r), &s);
    };
    list(8, 0); // a and b are not pending yet: each is visited
    ASSERT_EQ(REDAInlineList_getSize(&rw_.unicastPendingAckList), 2);
    EXPECT_EQ(area(a).pendingAckSn.low, 8u);
    EXPECT_EQ(owes(a, 8), 0) << "listed by this write";
    EXPECT_EQ(owes(a, 9), 0) << "the piggyback reached it";

    list(9, 1); // both pending: only the locator record changes
    // Still 8 after a listing at 9, which shows that the reader records were not visited.
    EXPECT_EQ(area(a).pendingAckSn.low, 8u);
    // The steps build on each other and can't be reordered. The listing at 9 owes nothing at 9 but
    // one to each reader at 10. Clearing A's then affects A alone, until the listing at 11
    // supersedes it and both owe again at 12. The listing at 12 was made with owed 0, so 13 owes
    // none.
    struct Step {
        const char *what;
        int32_t listOwed; // -1: no listing
        bool clearA;
        uint32_t sn;
        int a, b;
    } steps[] = {
        {"listed by this write", -1, false, 9, 0, 0},
        {"the locator's listing owes one", -1, false, 10, 1, 1},
        {"a got its own", -1, true, 10, 0, 1},
        {"a later listing without a piggyback", 1, false, 11, 0, 0},
        {"... owes one again", -1, false, 12, 1, 1},
        {"a listing with the piggyback", 0, false, 12, 0, 0},
        {"... owes none after it", -1, false, 13, 0, 0},
    };
    for (const Step &st : steps) {
        if (st.listOwed >= 0) {
            list(st.sn, st.listOwed);
        }
        // Clearing comes before the questions below, so the step sees its effect, and B, on the
        // same locator, must not lose its own heartbeat.
        if (st.clearA) {
            COMMENDWriterService_clearReaderHeartbeatOwed(&rw_, &area(a));
        }
        EXPECT_EQ(owes(a, st.sn), st.a) << st.what;
        EXPECT_EQ(owes(b, st.sn), st.b) << st.what;
    }

    // A reader that left the list is visited again and takes its own flags,
    // which are the later listing.
    COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(&area(b), &rw_);
    list(14, 1);
    EXPECT_EQ(REDAInlineList_getSize(&rw_.unicastPendingAckList), 2) << "b is back";
    // Compare with A's 8 after the listing at 9: here the number is written to the reader's own
    // record.
    EXPECT_EQ(area(b).pendingAckSn.low, 14u);
    EXPECT_EQ(owes(b, 15), 1);
    EXPECT_EQ(owes(a, 15), 1) << "a is visited too";
}
