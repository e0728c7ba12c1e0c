// Committing the unkeyed queue's entries: the in-order walks over a
// writer's pending entries with coherent sets, and every filter one entry
// passes on its way into the application queue.
#include <gtest/gtest.h>

#include "psReaderQueueReceiveFixture.h"

namespace {

using namespace pavo::test;

class PsCommit : public PsReceiveFixture {
  protected:
    void SetUp() override {
        PsReceiveFixture::SetUp();
        property_.reliability.kind = 2;
        property_.historyDepth = 100;
    }
    // A DATA of the coherent set that starts at set (0: none).
    Outcome member(Writer *w, uint32_t seq, uint32_t set, const Sn *first = nullptr) {
        Received r(true, sn(seq));
        r.counter(seq);
        if (set != 0) {
            r.sample.coherentSetSn = sn(set);
        }
        return receive(r, w, first);
    }
    std::vector<int32_t> states() const {
        std::vector<int32_t> out;
        for (const PRESPsReaderQueueEntry *e = queue_->polledFirst; e != nullptr;
             e = e->polledNext) {
            out.push_back(e->coherentSetInfo.state);
        }
        return out;
    }
    // The application takes and gives back all it has.
    void takeAll() {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0;
        int32_t fail = 0;
        uint32_t bits = 0;
        PRESPsReaderQueue_readOrTake(queue_, &fail, &data, &count, &infos, &count, -1, nullptr, -1,
                                     -1, -1, -1, nullptr, &bits, nullptr, 1, nullptr);
        if (infos != nullptr) {
            PRESPsReaderQueue_finish(queue_, infos, count, &bits, nullptr, nullptr);
        }
        PRESPsReaderQueue_returnSampleArrays(queue_, &infos, &data);
        check("after take");
    }
    void coherent(int32_t drop = 0) {
        property_.presentation.accessScope = 1;
        property_.presentation.coherentAccess = 1;
        property_.presentation.dropIncompleteCoherentSet = drop;
    }
};

TEST_F(PsCommit, CommitDataTakesTheRunFromItsNumber) {
    build();
    Writer *w = addWriter(writerGuid(1));
    for (uint32_t seq : {5u, 6u, 8u}) {
        ASSERT_EQ(data(w, seq, seq).result, 1);
    }
    EXPECT_TRUE(committed().empty());
    const Outcome o = commit(w, 5);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(pending(w), std::vector<uint32_t>{8});
    EXPECT_EQ(w->nextCommittalSn.low, 7u);
    EXPECT_EQ(commit(w, 7).result, 0) << "7 is still missing";
    EXPECT_EQ(commit(w, 8).result, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{5, 6, 8}));
    EXPECT_EQ(w->sampleCount, 0);
    EXPECT_EQ(queue_->totalSampleCount, 3);
}

// An in-order DATA that nothing pending waits for is committed on arrival
// without entering the writer's pending list, with what the commit walk
// reports: the commit, the next committal number and the counts. Out of
// order, behind a pending entry or refused by a full queue, a DATA goes the
// way of the pending list.
TEST_F(PsCommit, InOrderDataCommittedOnArrivalOrPending) {
    struct Step {
        const char *name;
        uint32_t seq;
        uint32_t first; // the first relevant number the DATA comes with
        int result;
        int32_t committed;
        std::vector<uint32_t> pending;
        uint32_t next;    // the writer's next committal number after it
        int32_t reserved; // what the service counts as missing, -1 unknown
    };
    const Step steps[] = {
        {"at the commit point", 1, 1, 1, 1, {}, 2, -1},
        {"below the commit point", 3, 5, 1, 1, {}, 5, -1},
        {"out of order", 7, 5, 1, 0, {7}, 5, -1},
        {"in order behind a pending one", 5, 5, 1, 1, {7}, 6, -1},
        {"filling the hole", 6, 6, 1, 1, {}, 8, -1},
        {"at the point, nothing missing", 8, 8, 1, 1, {}, 9, 0},
        {"refused by the full queue", 9, 9, 0, 0, {}, 9, -1},
    };
    property_.historyKind = 1;
    property_.maxSamples = 6;
    build();
    Writer *w = addWriter(writerGuid(1));
    for (const Step &k : steps) {
        SCOPED_TRACE(k.name);
        const Sn first = sn(k.first);
        const Outcome o = data(w, k.seq, k.seq, &first, nullptr, k.reserved);
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(o.committed, k.committed);
        EXPECT_EQ(o.rejected, k.result == 0 ? 1 : 0);
        EXPECT_EQ(pending(w), k.pending);
        EXPECT_EQ(w->pendingSampleCount, static_cast<int32_t>(k.pending.size()));
        EXPECT_EQ(w->sampleCount, static_cast<int32_t>(k.pending.size()));
        EXPECT_EQ(w->nextCommittalSn.low, k.next);
    }
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 3, 5, 6, 7, 8}));
    EXPECT_EQ(queue_->totalSampleCount, 6);
    EXPECT_EQ(queue_->notReadEntryCount, 6);

    // A sample the commit filters out still moves the writer on.
    PRESPsReaderQueue_delete(queue_, nullptr);
    queue_ = nullptr;
    SetUp();
    property_.minimumSeparation = MOXNtpTime{1, 0};
    build();
    w = addWriter(writerGuid(1));
    const Sn one = sn(1);
    ASSERT_EQ(data(w, 1, 1, &one).committed, 1);
    const Sn two = sn(2);
    const Outcome o = data(w, 2, 2, &two);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.committed, 0);
    EXPECT_EQ(queue_->base.cacheStatus->timeBasedFilterDroppedSampleCount, 1);
    EXPECT_TRUE(pending(w).empty());
    EXPECT_EQ(w->nextCommittalSn.low, 3u);
    EXPECT_EQ(w->sampleCount, 0);
    EXPECT_EQ(queue_->totalSampleCount, 1);
}

TEST_F(PsCommit, ClosedCoherentSetCompleteOrNot) {
    struct Case {
        bool firstAvailableKnown;
        int32_t state;
    };
    for (const Case k : {Case{true, 2}, Case{false, 1}}) {
        SCOPED_TRACE(k.firstAvailableKnown);
        SetUp();
        coherent();
        build();
        Writer *w = addWriter(writerGuid(1));
        if (k.firstAvailableKnown) {
            w->firstAvailableSn = sn(10);
        }
        for (uint32_t seq : {10u, 11u, 12u}) {
            member(w, seq, 10);
        }
        member(w, 13, 0);
        EXPECT_TRUE(committed().empty());
        EXPECT_EQ(commit(w, 13).result, 1);
        EXPECT_EQ(committed(), (std::vector<uint32_t>{10, 11, 12, 13}));
        EXPECT_EQ(states(), (std::vector<int32_t>{k.state, k.state, k.state, 0}));
        EXPECT_EQ(w->firstAvailableSn.low, k.firstAvailableKnown ? 10u : 13u);
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

TEST_F(PsCommit, LostDataInsideACoherentSet) {
    struct Case {
        int32_t drop;
        std::vector<uint32_t> committed;
        int32_t lost;
    };
    for (const Case &k : {Case{1, {13}, 2}, Case{0, {10, 12, 13}, 0}}) {
        SCOPED_TRACE(k.drop);
        SetUp();
        coherent(k.drop);
        build();
        Writer *w = addWriter(writerGuid(1));
        member(w, 10, 10);
        member(w, 12, 10);
        member(w, 13, 0);
        const Outcome o = lose(w, 12);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(committed(), k.committed);
        EXPECT_EQ(o.lost, k.lost) << "entry 10 dropped below the lost number, 12 as incomplete";
        EXPECT_EQ(o.lostReason,
                  k.lost != 0 ? PRES_PS_READER_QUEUE_LOST_INCOMPLETE_COHERENT_SET : 0);
        if (k.drop == 0) {
            EXPECT_EQ(states(), (std::vector<int32_t>{1, 1, 0}));
        }
        EXPECT_TRUE(pending(w).empty());
        EXPECT_EQ(queue_->totalSampleCount, static_cast<int32_t>(k.committed.size()));
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

TEST_F(PsCommit, OpenSetHoldsTheWriter) {
    coherent();
    build();
    Writer *w = addWriter(writerGuid(1));
    const Sn ten = sn(10);
    member(w, 10, 10, &ten);
    const Sn eleven = sn(11);
    member(w, 11, 10, &eleven);
    EXPECT_EQ(commit(w, 12).result, 0);
    EXPECT_TRUE(committed().empty());
    EXPECT_EQ(pending(w), (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(w->nextCommittalSn.low, 10u);
    // The next DATA of no set closes it.
    const Sn thirteen = sn(13);
    member(w, 12, 0, &thirteen);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(states(), (std::vector<int32_t>{2, 2, 0}));
}

TEST_F(PsCommit, SetReachingThePerWriterLimitIsIncomplete) {
    coherent();
    property_.maxSamplesPerRemoteWriter = 3;
    build();
    Writer *w = addWriter(writerGuid(1));
    for (uint32_t seq : {10u, 11u, 12u}) {
        const Sn first = sn(seq);
        member(w, seq, 10, &first);
    }
    EXPECT_EQ(committed(), (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(states(), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(w->firstAvailableSn.low, 11u);
}

// A coherent set held open fills max_samples (3) alone, so the DATA after
// it is refused: that refusal is the only sign that the set ended, as the
// DATA is never held after it. While the set waits, the reader asks for one
// sample (free count 1), else it would ask for nothing and the writer send
// nothing more. A refused DATA that follows the set (right after it, or
// past numbers given up) in another set or none ends it, decided as the
// commit walk would with the DATA held after it; one of the set itself ends
// it only when it can never fit (incomplete then). Once the set left and
// was taken, the DATA sent again fits.
TEST_F(PsCommit, ARefusedDataEndsTheHeldSetOnlyWhenItFollowsIt) {
    // The set in the record, in the inline QoS, in a PID_COHERENT_SET too
    // short for a number (the list refused: the set unknown), or in the
    // inline QoS beside a short key hash (which this queue's store takes).
    enum List { kRecord, kQos, kShortSet, kShortKeyHash };
    struct Row {
        const char *name;
        uint32_t seq;
        uint32_t first; // the first relevant number it comes with
        uint32_t set;   // its coherent set (0: none)
        List list;
        bool dataless;
        int32_t maxSamples; // 3: the set fills it alone
        int32_t drop;       // drop incomplete coherent sets
        int32_t state;      // the set's state after (0: still held)
        int32_t lost;       // samples of the set dropped
    };
    const Row rows[] = {
        {"plain, right after", 13, 13, 0, kRecord, false, 3, 0, 2, 0},
        {"next set, right after", 13, 13, 13, kRecord, false, 3, 0, 2, 0},
        {"next set in its inline QoS", 13, 13, 13, kQos, false, 3, 0, 2, 0},
        {"next set beside a short key hash", 13, 13, 13, kShortKeyHash, false, 3, 0, 2, 0},
        {"plain past a given-up number", 14, 14, 0, kRecord, false, 3, 0, 2, 0},
        {"dataless past a given-up number", 14, 14, 0, kRecord, true, 3, 0, 1, 0},
        {"next set past two given up", 15, 15, 15, kRecord, false, 3, 0, 1, 0},
        {"a number still missing", 14, 13, 0, kRecord, false, 3, 0, 0, 0},
        {"list unreadable", 13, 13, 13, kShortSet, false, 3, 0, 0, 0},
        {"same set, never fits", 13, 13, 10, kRecord, false, 3, 0, 1, 0},
        {"same set, never fits, dropped", 13, 13, 10, kRecord, false, 3, 1, 1, 3},
        {"same set, fits once taken", 13, 13, 10, kRecord, false, 4, 0, 0, 0},
    };
    for (const Row &k : rows) {
        SCOPED_TRACE(k.name);
        SetUp();
        coherent(k.drop);
        property_.historyKind = 1;
        property_.maxSamples = k.maxSamples;
        build();
        Writer *w = addWriter(writerGuid(1));
        std::vector<uint32_t> expected;
        if (k.maxSamples > 3) {
            // One committed sample the application has not taken fills the
            // rest of the queue.
            const Sn nine = sn(9);
            ASSERT_EQ(member(w, 9, 0, &nine).committed, 1);
            expected.push_back(9);
        }
        for (uint32_t seq : {10u, 11u, 12u}) {
            const Sn first = sn(seq);
            ASSERT_EQ(member(w, seq, 10, &first).result, 1);
        }
        ASSERT_EQ(pending(w), (std::vector<uint32_t>{10, 11, 12}));
        EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue_, w), k.maxSamples > 3 ? 0 : 1);

        Received r(true, sn(k.seq));
        if (!k.dataless) {
            r.counter(k.seq);
        }
        if (k.list == kRecord) {
            if (k.set != 0) {
                r.sample.coherentSetSn = sn(k.set);
            }
        } else {
            DataBytes v(true);
            v.u32(0).u32(k.set);
            DataBytes qos(true);
            if (k.list == kShortKeyHash) {
                qos.u16(0x0070).u16(4).u32(0);
            }
            if (k.list == kShortSet) {
                qos.u16(0x0056).u16(4).u32(0).sentinel();
            } else {
                qos.param(0x0056, v).sentinel();
            }
            r.setInlineQos(qos.data());
        }
        const Sn first = sn(k.first);
        const Outcome o = receive(r, w, &first);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.rejected, 1);
        if (k.state == 0) {
            EXPECT_EQ(pending(w), (std::vector<uint32_t>{10, 11, 12}));
            EXPECT_EQ(committed(), expected);
        } else {
            EXPECT_TRUE(pending(w).empty());
            EXPECT_EQ(o.lost, k.lost);
            if (k.lost == 0) {
                expected.insert(expected.end(), {10, 11, 12});
                EXPECT_EQ(states(), (std::vector<int32_t>(3, k.state)));
            }
            EXPECT_EQ(committed(), expected);
            // The application takes what the set left; the DATA sent again
            // fits.
            takeAll();
            EXPECT_GT(PRESPsReaderQueue_getFreeCount(queue_, w), 0);
            const Outcome again = receive(r, w, &first);
            EXPECT_EQ(again.result, 1);
            EXPECT_EQ(again.rejected, 0);
        }
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// A member of the pending set refused for max_samples while an earlier
// plain sample is pending too (behind a missing number) does not end the
// set: the plain sample leaves once the writer gives the missing number up,
// and the set fits then. Here 9 waits for 8; set 10 = {10, 11, 12} and 9
// fill the queue, 13 of set 10 is refused; 8 is irrelevant, 9 is taken, 13 is
// held, and the plain 14 after it ends set 10 complete.
TEST_F(PsCommit, ARefusedMemberThatFitsOnceAnEarlierSampleLeavesEndsNothing) {
    coherent(1);
    property_.historyKind = 1;
    property_.maxSamples = 4;
    build();
    Writer *w = addWriter(writerGuid(1));
    const Sn eight = sn(8);
    ASSERT_EQ(data(w, 9, 9, &eight).result, 1);
    for (uint32_t seq : {10u, 11u, 12u}) {
        ASSERT_EQ(member(w, seq, 10, &eight).result, 1);
    }
    ASSERT_EQ(pending(w), (std::vector<uint32_t>{9, 10, 11, 12}));
    const Outcome refused = member(w, 13, 10, &eight);
    EXPECT_EQ(refused.rejected, 1);
    EXPECT_EQ(refused.lost, 0);
    // 8 was filtered out by the writer: irrelevant, not lost.
    commit(w, 9);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{9}));
    takeAll();
    const Sn thirteen = sn(13);
    EXPECT_EQ(member(w, 13, 10, &thirteen).result, 1);
    const Sn fourteen = sn(14);
    (void)member(w, 14, 0, &fourteen);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{10, 11, 12, 13}));
    EXPECT_EQ(states(), (std::vector<int32_t>(4, 2)));
}

// What is held below the first number still coming is dropped and counted
// lost here; the protocol counts only the numbers that never came.
TEST_F(PsCommit, LostDataWithoutCoherentAccessDropsAndCounts) {
    build();
    Writer *w = addWriter(writerGuid(1));
    for (uint32_t seq : {5u, 6u, 8u}) {
        data(w, seq, seq);
    }
    const Outcome o = lose(w, 7);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.lost, 2);
    EXPECT_EQ(o.lostReason, PRES_PS_READER_QUEUE_LOST_BY_WRITER);
    EXPECT_TRUE(committed().empty());
    EXPECT_EQ(pending(w), std::vector<uint32_t>{8});
    EXPECT_EQ(queue_->totalSampleCount, 1);
    EXPECT_EQ(queue_->entryCount, 1);
}

// A best-effort queue for the filters of one entry.
class PsCommitFilter : public PsReceiveFixture {
  protected:
    void SetUp() override {
        PsReceiveFixture::SetUp();
        property_.historyDepth = 100;
    }
    // A DATA carrying the original writer information {guid, sn}.
    Outcome virtualData(Writer *w, uint32_t seq, uint32_t value, const MIGRtpsGuid &original,
                        uint32_t originalSn) {
        Received r(true, sn(seq));
        r.counter(value);
        DataBytes v(true);
        v.guid(original).u32(0).u32(originalSn);
        DataBytes qos(true);
        qos.param(0x0061, v).sentinel();
        r.setInlineQos(qos.data());
        return receive(r, w);
    }
};

TEST_F(PsCommitFilter, VirtualDuplicateThroughASecondWriter) {
    build();
    ASSERT_NE(queue_->virtualWriterList, nullptr);
    Writer *a = addWriter(writerGuid(1));
    Writer *b = addWriter(writerGuid(2));
    const MIGRtpsGuid origin = writerGuid(7);
    EXPECT_EQ(virtualData(a, 1, 1, origin, 5).committed, 1);
    const Outcome o = virtualData(b, 1, 2, origin, 5);
    EXPECT_EQ(o.committed, 0);
    EXPECT_EQ(o.lost, 0) << "a duplicate is not a lost sample";
    EXPECT_EQ(queue_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 1);
    EXPECT_EQ(virtualData(b, 2, 3, origin, 6).committed, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 3}));
}

TEST_F(PsCommitFilter, KeepLastPrunesTheOldest) {
    property_.historyDepth = 2;
    build();
    Writer *w = addWriter(writerGuid(1));
    data(w, 1, 1);
    data(w, 2, 2);
    data(w, 3, 3);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(queue_->base.cacheStatus->counter11, 1) << "replaced while not read";
    EXPECT_EQ(queue_->totalSampleCount, 2);
    // A loaned entry leaves the application queue but stays with its loan.
    PRESPsReaderQueueEntry *loaned = queue_->polledFirst;
    loaned->loanCount = 1;
    REDAInlineList held;
    REDAInlineList_initialize(&held);
    REDAInlineList_addNodeToBackEA(&held, &loaned->node);
    checker_->setHeld(&held);
    data(w, 4, 4);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(loaned->removed, 1);
    EXPECT_EQ(REDAInlineList_getSize(&loaned->sampleList), 1) << "not released";
    checker_->setHeld(nullptr);
    REDAInlineList_removeNodeEA(&held, &loaned->node);
    queue_->totalSampleCount -= 1;
    PRESPsReaderQueue_returnQueueEntry(queue_, loaned);
    check("loan returned");
}

TEST_F(PsCommitFilter, MinimumSeparation) {
    property_.minimumSeparation = MOXNtpTime{1, 0};
    build();
    Writer *w = addWriter(writerGuid(1));
    EXPECT_EQ(data(w, 1, 1).committed, 1) << "the first commit always passes";
    mockClock_.advanceMilliseconds(500);
    EXPECT_EQ(data(w, 2, 2).committed, 0);
    EXPECT_EQ(queue_->base.cacheStatus->timeBasedFilterDroppedSampleCount, 1);
    mockClock_.advanceMilliseconds(600);
    Received r(true, sn(3));
    makeBatch(r, true, std::vector<Info>(3), 3, 2);
    EXPECT_EQ(receive(r, w).committed, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 1})) << "the batch keeps its first sample";
    EXPECT_EQ(queue_->totalSampleCount, 2);
}

TEST_F(PsCommitFilter, TransientReaderTakesOnlyTheDurableService) {
    property_.durability.kind = 2;
    property_.durability.directCommunication = 0;
    build();
    Writer *ordinary = addWriter(writerGuid(1));
    Writer *service = addWriter(writerGuid(2));
    service->writerKind = 1;
    EXPECT_EQ(data(ordinary, 1, 1).committed, 0);
    EXPECT_EQ(data(service, 1, 2).committed, 1);
    EXPECT_EQ(committed(), std::vector<uint32_t>{2});
}

TEST_F(PsCommitFilter, ExclusiveOwnership) {
    for (int32_t virtualOwnership : {0, 1}) {
        SCOPED_TRACE(virtualOwnership);
        SetUp();
        property_.ownershipKind = 1;
        property_.virtualOwnership = virtualOwnership;
        build();
        Writer *strong = addWriter(writerGuid(1), 10);
        Writer *weak = addWriter(writerGuid(2), 5);
        EXPECT_EQ(data(strong, 1, 1).committed, 1);
        EXPECT_EQ(data(weak, 1, 2).committed, 0);
        EXPECT_EQ(queue_->base.cacheStatus->counter8, 1);
        // The weak writer relaying the owner's virtual writer.
        EXPECT_EQ(virtualData(weak, 2, 3, writerGuid(1), 9).committed, virtualOwnership);
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

TEST_F(PsCommitFilter, DatalessFirstSampleIsDropped) {
    build();
    Writer *w = addWriter(writerGuid(1));
    Received r(true, sn(1));
    const Outcome o = receive(r, w);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.committed, 0);
    EXPECT_EQ(queue_->entryCount, 0);
    EXPECT_EQ(queue_->totalSampleCount, 0);
}

TEST_F(PsCommitFilter, CommitFromNotAliveNoWriters) {
    build();
    Writer *w = addWriter(writerGuid(1));
    data(w, 1, 1);
    int32_t generated = 0;
    const MOXNtpTime now = mockClock_.now();
    PRESPsReaderQueue_setNotAliveState(queue_, &generated, w, nullptr, nullptr, &now, &now,
                                       nullptr);
    ASSERT_EQ(generated, 1);
    queue_->viewState = PRES_VIEW_STATE_NOT_NEW;
    check("not alive");
    const int32_t generation = queue_->noWritersGenerationCount;
    EXPECT_EQ(data(w, 2, 2).committed, 1);
    EXPECT_EQ(queue_->instanceState, PRES_INSTANCE_STATE_ALIVE);
    EXPECT_EQ(queue_->viewState, PRES_VIEW_STATE_NEW);
    EXPECT_EQ(queue_->notAliveSamplePresent, 0);
    EXPECT_EQ(queue_->noWritersGenerationCount, generation + 1);
    EXPECT_EQ(queue_->polledLast->noWritersGeneration, generation + 1);
}

} // namespace
