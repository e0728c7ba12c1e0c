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
