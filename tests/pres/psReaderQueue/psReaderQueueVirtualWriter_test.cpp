// The unkeyed queue's virtual-writer order and its side of application
// acknowledgement: entries parked until their virtual writer releases them,
// writer information, the virtual writer list's limit, numbers skipped by
// a virtual writer acknowledged on the application's behalf, and the count
// that makes remote writer queues due for an APP_ACK.
#include <gtest/gtest.h>

#include "psReaderQueueReceiveFixture.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"

namespace {

using namespace pavo::test;

class PsVirtual : public PsReceiveFixture {
  protected:
    void SetUp() override {
        PsReceiveFixture::SetUp();
        property_.historyDepth = 100;
    }
    Outcome relayed(Writer *w, uint32_t seq, const MIGRtpsGuid &origin, uint32_t originSn) {
        Received r(true, sn(seq));
        r.counter(originSn);
        DataBytes v(true);
        v.guid(origin).u32(0).u32(originSn);
        DataBytes qos(true);
        qos.param(0x0061, v).sentinel();
        r.setInlineQos(qos.data());
        return receive(r, w);
    }
    // Writer information of w naming one virtual writer announced up to last.
    int writerInfo(Writer *w, const MIGRtpsGuid &virtualGuid, uint32_t last,
                   int32_t *created = nullptr) {
        MIGRtpsVirtualWriterInfo v{};
        v.virtualWriterGuid = virtualGuid;
        v.lastReceivedVirtualSn = sn(0);
        v.lastAvailableVirtualSn = sn(last);
        v.lastReceivedRtpsSn = Sn{-1, 0xFFFFFFFFu};
        v.lastAvailableRtpsSn = Sn{-1, 0xFFFFFFFFu};
        MIGRtpsWriterInfo info{};
        info.writerGuid = w->writerGuid;
        REDAInlineList_initialize(&info.virtualWriters);
        REDAInlineList_addNodeToBackEA(&info.virtualWriters, &v.node);
        REDAInlineList infos;
        REDAInlineList_initialize(&infos);
        MIGRtpsWriterInfoList list{};
        EXPECT_TRUE(MIGRtpsWriterInfoList_initFromInlineList(&list, &infos));
        EXPECT_TRUE(MIGRtpsWriterInfoList_addWriterInfo(&list, &info));
        Outcome o;
        const MOXNtpTime now = mockClock_.now();
        const int result = PRESPsReaderQueue_newWriterInfo(
            queue_, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, created, w, &now, &now,
            nullptr, nullptr, &list, nullptr);
        check("after newWriterInfo");
        return result;
    }
};

// A commit through the virtual writer reports the changed query-condition
// slots in the one word the commit paths give (the slots' words are the
// query-condition state's): nothing is written past it.
TEST_F(PsVirtual, CommitThroughTheVirtualWriterWithAQueryCondition) {
    property_.virtualWriterMode = 2;
    property_.maxQueryConditionFilters = 4;
    build();
    uint32_t words[PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS] = {};
    const auto all = [](int32_t, void *, void *, const void *, const PRESFilterSampleInfo *) {
        return 1;
    };
    ASSERT_EQ(PRESPsReaderQueue_addQueryConditionFilter(queue_, 3, 0, nullptr, all, nullptr,
                                                        nullptr, 0, 0, words),
              1);
    Writer *w = addWriter(writerGuid(1));
    EXPECT_EQ(data(w, 1, 1).committed, 1);
    EXPECT_EQ(data(w, 2, 2).committed, 1);
    PRESPsReaderQueue_getQueryConditionState(queue_, words);
    EXPECT_EQ(words[0], 0x8u);
    EXPECT_NE(words[4], 0u);
    const auto *slot = static_cast<const PRESPsReaderQueueQueryConditionContentFilterEntry *>(
                           queue_->_queryConditionFilterInfo) +
                       3;
    EXPECT_EQ(slot->notReadCount, 2);
}

TEST_F(PsVirtual, WriterInfoNeedsAvailabilityOrAcknowledgement) {
    build();
    Writer *w = addWriter(writerGuid(1));
    int32_t created = -1;
    EXPECT_EQ(writerInfo(w, writerGuid(7), 5, &created), 0);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_findVirtualWriter(
                  queue_->virtualWriterList, &static_cast<const MIGRtpsGuid &>(writerGuid(7))),
              nullptr);
}

TEST_F(PsVirtual, VirtualWriterLimitLosesTheEntry) {
    property_.base.virtualWriterAllocation = {1, 1, 1};
    build();
    Writer *w = addWriter(writerGuid(1));
    LogCapture log(PRESLog_setBitmaps);
    const Outcome o = relayed(w, 1, writerGuid(7), 1);
    EXPECT_EQ(o.committed, 0);
    EXPECT_EQ(o.lost, 1);
    EXPECT_EQ(o.lostReason, PRES_PS_READER_QUEUE_LOST_VIRTUAL_WRITER_LIMIT);
    EXPECT_EQ(log.count("failed to assert virtual writer"), 1);
    EXPECT_EQ(queue_->totalSampleCount, 0);
}

TEST_F(PsVirtual, ParkedUntilItsVirtualWriterReleasesIt) {
    property_.virtualWriterMode = 2;
    build();
    const MIGRtpsGuid origin = writerGuid(7);
    Writer *a = addWriter(writerGuid(1));
    Writer *b = addWriter(writerGuid(2));
    // b announces the origin's numbers up to 5 but delivered none yet.
    int32_t created = 0;
    EXPECT_EQ(writerInfo(b, origin, 5, &created), 0);
    EXPECT_EQ(created, 1);
    // a relays number 2: parked while b may still deliver 1.
    Outcome o = relayed(a, 1, origin, 2);
    EXPECT_EQ(o.committed, 0);
    EXPECT_TRUE(committed().empty());
    EXPECT_EQ(a->virtualQueuedCount, 1);
    EXPECT_EQ(queue_->totalSampleCount, 1);
    // b delivers 1: both are committed in the origin's order.
    o = relayed(b, 1, origin, 1);
    EXPECT_EQ(o.committed, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(a->virtualQueuedCount, 0);
    EXPECT_EQ(a->sampleCount, 0);
    // b's copy of 2 is a duplicate.
    o = relayed(b, 2, origin, 2);
    EXPECT_EQ(o.committed, 0);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(PsVirtual, SkippedVirtualNumbersAreAcknowledged) {
    property_.reliability.acknowledgmentKind = 1;
    build();
    const MIGRtpsGuid origin = writerGuid(7);
    Writer *w = addWriter(writerGuid(1));
    EXPECT_EQ(relayed(w, 1, origin, 3).committed, 1);
    EXPECT_EQ(relayed(w, 2, origin, 6).committed, 1);
    PRESReaderQueueVirtualWriter *vw =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(queue_->virtualWriterList, &origin);
    ASSERT_NE(vw, nullptr);
    for (uint32_t n : {1u, 2u, 4u, 5u}) {
        const Sn s = sn(n);
        EXPECT_TRUE(REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &s))
            << n;
    }
    for (uint32_t n : {3u, 6u}) {
        const Sn s = sn(n);
        EXPECT_FALSE(
            REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &s))
            << n << " reached the application";
    }
    EXPECT_EQ(queue_->polledFirst->autoAcknowledge, 1);
}

// A second writer's copy of a delivered sample uses up that writer's own
// number at once: the writer waits for an acknowledgement of every sample it
// sent. Its own later sample waits for the application, and the first copy
// for the application's acknowledgement of the origin's number.
TEST_F(PsVirtual, DuplicateAcknowledgesItsCarriersNumber) {
    property_.reliability.acknowledgmentKind = 1;
    build();
    const MIGRtpsGuid origin = writerGuid(7);
    Writer *a = addWriter(writerGuid(1));
    Writer *b = addWriter(writerGuid(2));
    const auto acked = [](PRESReaderQueueVirtualWriter *vw, uint32_t n) {
        const Sn s = sn(n);
        return REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &s);
    };
    EXPECT_EQ(relayed(a, 1, origin, 1).committed, 1);
    EXPECT_EQ(relayed(a, 2, origin, 2).committed, 1);
    EXPECT_EQ(relayed(b, 1, origin, 1).committed, 0);
    EXPECT_EQ(relayed(b, 2, origin, 2).committed, 0);
    EXPECT_EQ(queue_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 2);
    ASSERT_NE(b->virtualWriter, nullptr);
    EXPECT_TRUE(acked(b->virtualWriter, 1));
    EXPECT_TRUE(acked(b->virtualWriter, 2));
    // Still acknowledged after b's next sample, which waits for the
    // application like the first copies.
    EXPECT_EQ(relayed(b, 3, origin, 3).committed, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(acked(b->virtualWriter, 1));
    EXPECT_TRUE(acked(b->virtualWriter, 2));
    PRESReaderQueueVirtualWriter *vw =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(queue_->virtualWriterList, &origin);
    ASSERT_NE(vw, nullptr);
    for (uint32_t n : {1u, 2u, 3u}) {
        EXPECT_FALSE(acked(vw, n)) << n << " waits for the application";
    }
}

// With the queue full the copy is dropped already when stored, before any
// commit: its carrier's number is not used up then, and the mark of the
// carrier's own numbers stays below it, so the carrier's next committed
// sample acknowledges it with the numbers it skipped.
TEST_F(PsVirtual, DuplicateDroppedWhenStoredIsAcknowledgedByTheCarriersNextSample) {
    property_.reliability.acknowledgmentKind = 1;
    property_.maxSamples = 2;
    build();
    const MIGRtpsGuid origin = writerGuid(7);
    Writer *a = addWriter(writerGuid(1));
    Writer *b = addWriter(writerGuid(2));
    const auto acked = [](PRESReaderQueueVirtualWriter *vw, uint32_t n) {
        const Sn s = sn(n);
        return REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &s);
    };
    EXPECT_EQ(relayed(a, 1, origin, 1).committed, 1);
    EXPECT_EQ(relayed(a, 2, origin, 2).committed, 1);
    ASSERT_EQ(queue_->totalSampleCount, 2) << "full: the next DATA is counted first";
    EXPECT_EQ(relayed(b, 1, origin, 1).committed, 0);
    EXPECT_EQ(relayed(b, 2, origin, 2).committed, 0);
    EXPECT_EQ(queue_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 2);
    EXPECT_EQ(queue_->totalSampleCount, 2);
    ASSERT_NE(b->virtualWriter, nullptr);
    const Sn none = PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(queue_->virtualReader,
                                                                           b->virtualWriter);
    EXPECT_LT(REDASequenceNumber_compare(&none, &static_cast<const Sn &>(sn(1))), 0)
        << "the mark stays below the dropped copies";
    EXPECT_EQ(relayed(b, 3, origin, 3).committed, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(acked(b->virtualWriter, 1));
    EXPECT_TRUE(acked(b->virtualWriter, 2));
    PRESReaderQueueVirtualWriter *vw =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(queue_->virtualWriterList, &origin);
    ASSERT_NE(vw, nullptr);
    EXPECT_FALSE(acked(vw, 3)) << "waits for the application";
}

struct SendAppAck {
    static inline int calls = 0;
    static inline void *last = nullptr;
    static int onSendAppAck(PRESReaderQueueListener *, PRESReaderQueueListenerData *,
                            void *writerQueue) {
        ++calls;
        last = writerQueue;
        return 1;
    }
};

class PsAppAck : public PsVirtual {
  protected:
    void SetUp() override {
        PsVirtual::SetUp();
        SendAppAck::calls = 0;
        SendAppAck::last = nullptr;
        listenerRecord_.onSendAppAck = SendAppAck::onSendAppAck;
        listener_ = &listenerRecord_;
        listenerData_ = &listenerDataRecord_;
        property_.reliability.kind = 2;
        property_.reliability.acknowledgmentKind = 1;
        property_.samplesPerAppAck = 2;
    }
    PRESReaderQueueListener listenerRecord_{};
    PRESReaderQueueListenerData listenerDataRecord_{};
};

TEST_F(PsAppAck, ThresholdMakesTheWriterDueOnce) {
    build();
    Writer *w = addWriter(writerGuid(1));
    PRESReaderQueueVirtualWriter *vw = w->virtualWriter;
    ASSERT_NE(vw, nullptr);
    int32_t changed = 0;
    const Sn one = sn(1);
    EXPECT_EQ(PRESPsReaderQueue_acknowledgeVirtualSample(queue_, &changed, vw, nullptr, &one,
                                                         nullptr, 0, nullptr),
              1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(w->ackedSampleCount, 1u);
    EXPECT_EQ(SendAppAck::calls, 0);
    // The same number again counts nothing.
    EXPECT_EQ(PRESPsReaderQueue_acknowledgeVirtualSample(queue_, &changed, nullptr, &w->virtualGuid,
                                                         &one, nullptr, 0, nullptr),
              1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(w->ackedSampleCount, 1u);
    const Sn two = sn(2);
    const Sn five = sn(5);
    EXPECT_EQ(
        PRESPsReaderQueue_acknowledgeVirtualSamples(queue_, vw, nullptr, &two, &five, nullptr), 1);
    EXPECT_EQ(SendAppAck::calls, 1);
    EXPECT_EQ(SendAppAck::last, w);
    EXPECT_EQ(w->ackedSampleCount, 0u);
    EXPECT_NE(w->ackedNode.list, nullptr) << "due for an APP_ACK";
    EXPECT_EQ(vw->waitingForAppAckConf, 1);
    MIGRtpsAppAck state{};
    EXPECT_EQ(PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(w, &state), 1);
}

TEST_F(PsAppAck, ReversedRangeChangesNothing) {
    build();
    Writer *w = addWriter(writerGuid(1));
    const Sn five = sn(5);
    const Sn four = sn(4);
    const int32_t epoch = w->virtualWriter->appAckEpoch;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsReaderQueue_acknowledgeVirtualSamples(queue_, w->virtualWriter, nullptr, &five,
                                                          &four, nullptr),
              0);
    EXPECT_EQ(w->virtualWriter->appAckEpoch, epoch);
    EXPECT_FALSE(REDASequenceNumberIntervalList_containsSequenceNumber(
        &w->virtualWriter->appAckIntervals, &five));
    EXPECT_EQ(w->ackedSampleCount, 0u);
}

TEST_F(PsAppAck, UnknownVirtualWriterAndConfirmationWithoutList) {
    build();
    const MIGRtpsGuid unknown = writerGuid(9);
    const Sn one = sn(1);
    EXPECT_EQ(PRESPsReaderQueue_acknowledgeVirtualSample(queue_, nullptr, nullptr, &unknown, &one,
                                                         nullptr, 0, nullptr),
              0);
    EXPECT_EQ(PRESPsReaderQueue_acknowledgeAllReadSamples(queue_, nullptr, nullptr), 1);
}

} // namespace

// Two unkeyed readers of one subscriber with group access: one virtual
// writer list and one group sample list shared, the second queue made on
// the first one's list.
class PsSharedList : public PsVirtual {
  protected:
    void SetUp() override {
        PsVirtual::SetUp();
        property_.virtualWriterMode = 2;
        property_.presentation.accessScope = 2;
    }
    void TearDown() override {
        if (other_ != nullptr) {
            PsReaderQueueChecker(other_).check("before delete");
            PRESPsReaderQueue_delete(other_, nullptr);
        }
        PRESReaderQueueVirtualWriterList *list =
            queue_ != nullptr ? PRESPsReaderQueue_getVirtualWriterList(queue_) : nullptr;
        PsVirtual::TearDown();
        if (list != nullptr) {
            PRESReaderQueueVirtualWriterList_delete(list);
        }
    }
    void buildBoth() {
        build();
        PRESPsReaderQueueProperty p = property_;
        p.readerGuid.objectId = 0x00000204;
        p.virtualReaderGuid = p.readerGuid;
        other_ = create(p, PRESPsReaderQueue_getVirtualWriterList(queue_));
        ASSERT_NE(other_, nullptr);
        int32_t reason = 0;
        const MIGRtpsGuid guid = writerGuid(1);
        otherWriter_ = PRESPsReaderQueue_getRemoteWriterQueue(
            other_, &reason, nullptr, &guid, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
            nullptr, nullptr, 0x0101, nullptr, 0, nullptr);
        ASSERT_NE(otherWriter_, nullptr);
    }
    // The other reader's copy of a relayed sample.
    Outcome relayedToOther(uint32_t seq, const MIGRtpsGuid &origin, uint32_t originSn) {
        Received r(true, sn(seq));
        r.counter(originSn);
        DataBytes v(true);
        v.guid(origin).u32(0).u32(originSn);
        DataBytes qos(true);
        qos.param(0x0061, v).sentinel();
        r.setInlineQos(qos.data());
        Outcome o;
        o.result = PRESPsReaderQueue_newData(
            other_, &o.committed, &o.exceeded, &o.lost, &o.lostReason, &o.rejected,
            &o.rejectedReason, nullptr, otherWriter_, nullptr, nullptr, &r.sample, nullptr, nullptr,
            0, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        PsReaderQueueChecker(other_).check("other after newData");
        check("after other's newData");
        return o;
    }
    std::vector<uint32_t> committedTo(const PRESPsReaderQueue *q) const {
        std::vector<uint32_t> out;
        for (const PRESPsReaderQueueEntry *e = q->polledFirst; e != nullptr; e = e->polledNext) {
            out.push_back(static_cast<const Counter *>(e->firstSample.userSample)->value);
        }
        return out;
    }
    PRESPsReaderQueue *other_ = nullptr;
    Writer *otherWriter_ = nullptr;
};

// A parked virtual sample holding a copy for each reader is committed into
// both: one reader's copy does not make the other reader's a duplicate
// (a reader's own second copy still is), the other reader's committal record is filled in the
// caller's list, and the group sample list takes the entries last first.
TEST_F(PsSharedList, VirtualSampleOfTwoReadersCommittedIntoBoth) {
    buildBoth();
    const MIGRtpsGuid origin = writerGuid(7);
    Writer *a = addWriter(writerGuid(1));
    Writer *b = addWriter(writerGuid(2));
    ASSERT_NE(b, nullptr);
    // b announces the origin's numbers up to 5: 2, relayed by a to both
    // readers, waits for 1.
    EXPECT_EQ(writerInfo(b, origin, 5), 0);
    EXPECT_EQ(relayed(a, 1, origin, 2).committed, 0);
    EXPECT_EQ(relayedToOther(1, origin, 2).committed, 0);
    // A second copy for the first reader joins the same virtual sample.
    Writer *c = addWriter(writerGuid(3));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(relayed(c, 1, origin, 2).committed, 0);
    EXPECT_TRUE(committedTo(queue_).empty());
    EXPECT_TRUE(committedTo(other_).empty());
    EXPECT_EQ(otherWriter_->virtualQueuedCount, 1);

    const Outcome o = relayed(b, 1, origin, 1);
    EXPECT_EQ(o.committed, 1);
    EXPECT_EQ(o.lost, 0);
    EXPECT_EQ(committedTo(queue_), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(committedTo(other_), (std::vector<uint32_t>{2}));
    EXPECT_EQ(otherWriter_->virtualQueuedCount, 0);
    EXPECT_EQ(other_->totalSampleCount, 1);
    EXPECT_EQ(queue_->totalSampleCount, 2) << "the first reader's second copy is a duplicate";
    EXPECT_EQ(queue_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 1);

    const PRESReaderQueueComittalInfo &info = other_->committalInfo;
    EXPECT_EQ(info.node.list, &queue_->committalInfoList);
    EXPECT_EQ(info.dataAvailable, 1);
    EXPECT_EQ(info.lostSampleCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&queue_->committalInfoList), 1);

    // Group order: the first reader's 1, then origin 2's copies last
    // first: c's, the other reader's (a's copy was the duplicate).
    const PRESPsReaderQueueGroupSampleList &group =
        PRESPsReaderQueue_getVirtualWriterList(queue_)->groupSampleList;
    std::vector<std::pair<const void *, uint32_t>> order;
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&group.samples); n != nullptr;
         n = n->next) {
        const auto *gs = reinterpret_cast<const PRESPsReaderQueueGroupSample *>(n);
        const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(
            reinterpret_cast<const char *>(gs) - offsetof(PRESPsReaderQueueEntry, groupSample));
        order.emplace_back(gs->queue,
                           static_cast<const Counter *>(e->firstSample.userSample)->value);
    }
    using Item = std::pair<const void *, uint32_t>;
    EXPECT_EQ(order, (std::vector<Item>{Item{queue_, 1}, Item{queue_, 2}, Item{other_, 2}}));
}

// A keyed reader of the subscriber holds a virtual sample of the same
// virtual writer and number (a peer naming another topic's writer as its
// origin): the unkeyed copy must not join it, since the keyed queue's commit
// would take the unkeyed entry for one of its own. It is refused and given
// back, and the keyed one is left as it was.
TEST_F(PsSharedList, CopyForAnotherKindOfQueueDoesNotJoinItsVirtualSample) {
    buildBoth();
    const MIGRtpsGuid origin = writerGuid(7);
    Writer *b = addWriter(writerGuid(2));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(writerInfo(b, origin, 5), 0);
    PRESReaderQueueVirtualWriter *vw =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(queue_->virtualWriterList, &origin);
    ASSERT_NE(vw, nullptr);
    // The keyed queue's delivery of origin 2, parked while 1 is awaited; its
    // entry is never looked at here.
    int keyedEntry = 0;
    const MIGRtpsGuid keyedWriter = writerGuid(9);
    const PRESPresentationQosPolicy presentation{};
    const int32_t kind = 0;
    const Sn two = sn(2);
    int32_t fail = 0;
    int32_t existed = -1;
    PRESReaderQueueVirtualSample *keyed = PRESReaderQueueVirtualWriter_assertVirtualSample(
        vw, &fail, &existed, nullptr, nullptr, &two, &keyedEntry, &keyedWriter, nullptr, nullptr,
        &presentation, &kind, nullptr, 1, nullptr, &two, nullptr);
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(existed, 0);

    Writer *a = addWriter(writerGuid(1));
    LogCapture log(PRESLog_setBitmaps);
    const Outcome o = relayed(a, 1, origin, 2);
    EXPECT_EQ(o.committed, 0);
    EXPECT_EQ(keyed->physicalSampleCount, 1) << "the unkeyed entry joined a keyed sample";
    EXPECT_EQ(queue_->totalSampleCount, 0);
    EXPECT_EQ(a->virtualQueuedCount, 0);
    EXPECT_EQ(log.count("failed to assert virtual sample"), 1);
    PRESReaderQueueVirtualWriter_removeVirtualSample(vw, keyed);
}

// Reading in the group's commit order: the queue the worker's iterator
// names returns its samples up to the next sample of the other queue, and
// the other queue returns nothing meanwhile.
TEST_F(PsSharedList, ReadsFollowTheGroupCommitOrder) {
    for (bool take : {true, false}) {
        SCOPED_TRACE(take);
        buildBoth();
        PRESReaderQueueVirtualWriterList *list = PRESPsReaderQueue_getVirtualWriterList(queue_);
        WorkerDatabase workers;
        REDAObjectPerWorker *iterators = REDAWorkerFactory_createObjectPerWorker(
            workers.factory(), "groupSampleIterators",
            PRESPsReaderQueueGroupSampleIterator_newPerWorker, nullptr,
            PRESPsReaderQueueGroupSampleIterator_deletePerWorker, nullptr);
        ASSERT_NE(iterators, nullptr);
        list->groupSampleIterators = iterators;
        Writer *a = addWriter(writerGuid(2));
        ASSERT_NE(a, nullptr);
        uint32_t snA = 0;
        uint32_t snOther = 0;
        const std::vector<std::pair<char, uint32_t>> order = {{'a', 1},  {'b', 11}, {'a', 2},
                                                              {'b', 12}, {'b', 13}, {'a', 3}};
        for (const auto &[queue, value] : order) {
            if (queue == 'a') {
                EXPECT_EQ(data(a, ++snA, value).committed, 1);
                continue;
            }
            Received r(true, sn(++snOther));
            r.counter(value);
            int32_t committed = 0;
            PRESPsReaderQueue_newData(other_, &committed, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, otherWriter_, nullptr, nullptr, &r.sample,
                                      nullptr, nullptr, 0, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
            EXPECT_EQ(committed, 1);
        }
        const auto readOn = [&](PRESPsReaderQueue *q) {
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t count = 0;
            int32_t fail = 0;
            EXPECT_EQ(PRESPsReaderQueue_readOrTake(q, &fail, &data, &count, &infos, &count, -1,
                                                   nullptr, -1, -1, -1, -1, nullptr, nullptr,
                                                   nullptr, take ? 1 : 0, workers.worker()),
                      1);
            std::vector<uint32_t> values;
            for (int32_t i = 0; i < count; ++i) {
                values.push_back(static_cast<Counter *>(data[i])->value);
            }
            PRESPsReaderQueue_finish(q, infos, count, nullptr, nullptr, workers.worker());
            PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
            check("after a group-ordered read");
            PsReaderQueueChecker(other_).check("other after a group-ordered read");
            return values;
        };
        std::vector<uint32_t> got;
        for (int turns = 0; turns < 10; ++turns) {
            int32_t failed = 0;
            PRESPsReaderQueueGroupSampleIterator *it =
                PRESReaderQueueVirtualWriterList_getGroupSampleIterator(list, workers.worker(),
                                                                        &failed);
            ASSERT_EQ(failed, 0);
            if (it == nullptr ||
                PRESPsReaderQueueGroupSampleIterator_reposition(it, -1, -1, -1) == nullptr) {
                break;
            }
            auto *q = static_cast<PRESPsReaderQueue *>(it->current->queue);
            EXPECT_TRUE(readOn(q == queue_ ? other_ : queue_).empty()) << "out of turn";
            const std::vector<uint32_t> values = readOn(q);
            EXPECT_FALSE(values.empty());
            got.insert(got.end(), values.begin(), values.end());
        }
        EXPECT_EQ(got, (std::vector<uint32_t>{1, 11, 2, 12, 13, 3}));
        EXPECT_EQ(REDAInlineList_getSize(&list->groupSampleList.samples), 0);
        // Out of the group's order, read samples are still there to read.
        EXPECT_EQ(readOn(queue_).size(), take ? 0u : 3u);
        REDAWorkerFactory_destroyObjectPerWorker(workers.factory(), iterators, workers.worker());
        list->groupSampleIterators = nullptr;
        PsReaderQueueChecker(other_).check("before delete");
        PRESPsReaderQueue_delete(other_, nullptr);
        other_ = nullptr;
        PsVirtual::TearDown();
        PRESReaderQueueVirtualWriterList_delete(list);
        queue_ = nullptr;
    }
}

// Each reader of a shared list keeps its own last committed number per
// virtual writer: the first reader's commit of a writer's numbers makes no
// duplicate of the second reader's own copies, while a copy a reader got
// already still is one.
TEST_F(PsSharedList, SecondReaderOfTheSameWriterGetsItsCopy) {
    property_.virtualWriterMode = 1;
    buildBoth();
    Writer *a = addWriter(writerGuid(1));
    EXPECT_EQ(data(a, 1, 1).committed, 1);
    Received r(true, sn(1));
    r.counter(1);
    Outcome o;
    o.result = PRESPsReaderQueue_newData(other_, &o.committed, &o.exceeded, &o.lost, &o.lostReason,
                                         &o.rejected, &o.rejectedReason, nullptr, otherWriter_,
                                         nullptr, nullptr, &r.sample, nullptr, nullptr, 0, -1,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(o.committed, 1);
    EXPECT_EQ(committedTo(other_), (std::vector<uint32_t>{1}));
    EXPECT_EQ(other_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 0);
    PsReaderQueueChecker(other_).check("other after newData");

    // The second reader ahead of the first, then the first catching up.
    Received r2(true, sn(2));
    r2.counter(2);
    Outcome o2;
    o2.result = PRESPsReaderQueue_newData(
        other_, &o2.committed, &o2.exceeded, &o2.lost, &o2.lostReason, &o2.rejected,
        &o2.rejectedReason, nullptr, otherWriter_, nullptr, nullptr, &r2.sample, nullptr, nullptr,
        0, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(o2.committed, 1);
    EXPECT_EQ(data(a, 2, 2).committed, 1);
    EXPECT_EQ(committedTo(queue_), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(committedTo(other_), (std::vector<uint32_t>{1, 2}));

    // A second copy of 1 for the first reader is still its duplicate.
    Writer *b = addWriter(writerGuid(2));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(relayed(b, 1, writerGuid(1), 1).committed, 0);
    EXPECT_EQ(committedTo(queue_), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(queue_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 1);
    EXPECT_EQ(other_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 0);
    PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
        queue_->virtualWriterList, &a->virtualGuid);
    ASSERT_NE(vw, nullptr);
    EXPECT_EQ(vw->lastCommittedVirtualSn.low, 2u) << "the writer keeps the highest of its readers";
}
