// The keyed reader queue in group order and its writer queues' virtual
// writers: two queues sharing one virtual writer list read in the order the
// group committed, a group writer's second virtual writer, the virtual
// writers a writer queue gets and gives back, and the availability waits
// driven by a mock clock through the service's listener.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../psReaderQueue/psReaderQueueProperty.h"
#include "../readerQueue/virtualWriterListFixture.h"
#include "cstReaderCollatorReceiveFixture.h"
#include "support/mockClock.h"
#include "support/psReaderQueueChecker.h"
#include "support/virtualWriterListChecker.h"
#include "support/workerDatabase.h"

namespace pavo::test {
namespace {

const MIGRtpsGuid kWriterA{1, 1, 1, 0x102};
const MIGRtpsGuid kWriterB{1, 1, 2, 0x102};
const MIGRtpsGuid kGroupRelay{1, 1, 1, 0x202};

using Queue = PRESCstReaderCollator;
using ConfigureFn = std::function<void(PRESCstReaderCollatorProperty &)>;

class CollatorGroup : public ReceiveFixture {
  protected:
    // Queue A (c_) makes the list, queue B shares it; the list gets the
    // subscriber's per-worker iterators.
    void buildGroup(const ConfigureFn &configure) {
        const ConfigureFn groupScope = [&](PRESCstReaderCollatorProperty &p) {
            p.presentation = {2, 0, 1, 0};
            if (configure) {
                configure(p);
            }
        };
        destroyB();
        buildReceiving(groupScope);
        PRESCstReaderCollatorProperty p = baseProperty();
        p.reliability.kind = 2;
        groupScope(p);
        b_ = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, c_->virtualWriterList, nullptr,
                                       nullptr);
        ASSERT_NE(b_, nullptr);
        bChecker_ = std::make_unique<CollatorChecker>(b_);
        if (iterators_ == nullptr) {
            iterators_ = REDAWorkerFactory_createObjectPerWorker(
                workers_.factory(), "groupSampleIterators",
                PRESPsReaderQueueGroupSampleIterator_newPerWorker, nullptr,
                PRESPsReaderQueueGroupSampleIterator_deletePerWorker, nullptr);
            ASSERT_NE(iterators_, nullptr);
        }
        c_->virtualWriterList->groupSampleIterators = iterators_;
    }
    void destroyB() {
        bChecker_.reset();
        PRESCstReaderCollator_delete(b_, nullptr);
        b_ = nullptr;
    }
    void TearDown() override {
        if (c_ != nullptr && c_->virtualWriterList != nullptr) {
            checkVirtualWriterList(c_->virtualWriterList);
        }
        destroyB();
        ReceiveFixture::TearDown();
        if (iterators_ != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(workers_.factory(), iterators_,
                                                     workers_.worker());
        }
    }

    CollatorReceived receiveOn(Queue *q, Writer *w, Data &d) {
        CollatorReceived out;
        const REDASequenceNumber before = sn(d.sn);
        const REDASequenceNumber after = sn(d.sn + 1);
        const MOXNtpTime at{10, 0};
        out.result = PRESCstReaderCollator_newData(
            q, &out.available, &out.exceeded, &out.lost, &out.lostReason, &out.rejected,
            &out.rejectedReason, &out.rejectedKeyHash, &out.qosBits, w, &before, &after, d.build(),
            nullptr, nullptr, w->ownershipStrength, -1, &at, &at, &rcs_, changes_, nullptr,
            nullptr);
        return out;
    }
    // A read or take by the calling worker, its loan returned at once: the
    // values, in order.
    std::vector<int> readOn(Queue *q, bool take, int32_t max = -1, int32_t sampleMask = -1) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0;
        int32_t infoCount = 0;
        int32_t failReason = -1;
        EXPECT_EQ(PRESCstReaderCollator_readOrTake(q, &failReason, nullptr, &data, &dataCount,
                                                   &infos, &infoCount, max, nullptr, sampleMask, -1,
                                                   -1, -1, nullptr, &rcs_, changes_, take ? 1 : 0,
                                                   workers_.worker()),
                  1);
        std::vector<int> out;
        for (int32_t i = 0; i < infoCount; ++i) {
            out.push_back(static_cast<const TestSample *>(data[i])->value);
        }
        PRESCstReaderCollator_finish(q, infos, infoCount, &rcs_, changes_, workers_.worker());
        PRESCstReaderCollator_returnSampleArrays(q, &infos, &data);
        checkBoth();
        return out;
    }
    void checkBoth() {
        check();
        if (bChecker_ != nullptr) {
            bChecker_->check();
        }
        checkVirtualWriterList(c_->virtualWriterList);
    }
    PRESPsReaderQueueGroupSampleIterator *iterator() {
        int32_t failed = 0;
        PRESPsReaderQueueGroupSampleIterator *it =
            PRESReaderQueueVirtualWriterList_getGroupSampleIterator(c_->virtualWriterList,
                                                                    workers_.worker(), &failed);
        EXPECT_EQ(failed, 0);
        return it;
    }
    // Whose turn it is, as the subscriber asks: the queue of the iterator's
    // sample, or none.
    Queue *turn() {
        PRESPsReaderQueueGroupSampleIterator *it = iterator();
        if (it == nullptr ||
            PRESPsReaderQueueGroupSampleIterator_reposition(it, -1, -1, -1) == nullptr) {
            return nullptr;
        }
        return static_cast<Queue *>(it->current->queue);
    }
    int32_t groupSampleCount() const {
        return REDAInlineList_getSize(&c_->virtualWriterList->groupSampleList.samples);
    }

    WorkerDatabase workers_;
    REDAObjectPerWorker *iterators_ = nullptr;
    Queue *b_ = nullptr;
    std::unique_ptr<CollatorChecker> bChecker_;
};

// Both queues of the subscriber match one writer: each gets its own copy of
// every sample, whichever queue receives first, while a second delivery to
// one queue stays its duplicate.
TEST_F(CollatorGroup, BothQueuesOfOneWriterGetTheirCopies) {
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        buildGroup([&](PRESCstReaderCollatorProperty &p) { p.virtualWriterMode = mode; });
        Writer *wa = writer({kWriterA});
        Writer *wb = newTestRemoteWriter(b_, {kWriterA});
        ASSERT_NE(wb, nullptr);
        for (int64_t n : {1, 2}) {
            Data d = Data::sample(1, static_cast<int>(10 * n), n);
            // The first number reaches A first, the second B first.
            Queue *first = n == 1 ? c_ : b_;
            EXPECT_EQ(receiveOn(first, first == c_ ? wa : wb, d).result, 1);
            Queue *second = first == c_ ? b_ : c_;
            EXPECT_EQ(receiveOn(second, second == c_ ? wa : wb, d).result, 1);
        }
        Data again = Data::sample(1, 10, 1);
        receiveOn(b_, wb, again);
        // Taken in the group's order: A's 10, B's 10 and 20, A's 20.
        std::vector<std::pair<Queue *, int>> got;
        for (Queue *q = turn(); q != nullptr && got.size() < 8; q = turn()) {
            for (int v : readOn(q, true)) {
                got.emplace_back(q, v);
            }
        }
        using Item = std::pair<Queue *, int>;
        EXPECT_EQ(got, (std::vector<Item>{{c_, 10}, {b_, 10}, {b_, 20}, {c_, 20}}));
        EXPECT_EQ(c_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 0);
        PRESReaderQueueVirtualWriter *vw =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(c_->virtualWriterList, &kWriterA);
        ASSERT_NE(vw, nullptr);
        EXPECT_EQ(vw->lastCommittedVirtualSn.low, 2u);
    }
}

// A queue made for a reader names that reader in its group samples, as the
// unkeyed queue does: the subscriber's walk in group order hands it back.
TEST_F(CollatorGroup, GroupSamplesNameTheOwningReader) {
    buildGroup({});
    destroyB();
    int owner = 0;
    PRESCstReaderCollatorProperty p = baseProperty();
    p.reliability.kind = 2;
    p.presentation = {2, 0, 1, 0};
    b_ = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, c_->virtualWriterList, &owner,
                                   nullptr);
    ASSERT_NE(b_, nullptr);
    bChecker_ = std::make_unique<CollatorChecker>(b_);
    Writer *wb = newTestRemoteWriter(b_, {kWriterA});
    ASSERT_NE(wb, nullptr);
    Data d = Data::sample(1, 10, 1);
    ASSERT_EQ(receiveOn(b_, wb, d).result, 1);
    REDAInlineListNode *first =
        REDAInlineList_getFirst(&c_->virtualWriterList->groupSampleList.samples);
    ASSERT_NE(first, nullptr);
    const auto *sample = reinterpret_cast<const PRESPsReaderQueueGroupSample *>(first);
    EXPECT_EQ(sample->reader, &owner);
    EXPECT_EQ(sample->queue, b_);
}

// One subscriber with a keyed and an unkeyed reader on one shared list:
// reading whichever reader the group iterator names gives back the group's
// commit order across both, and the reader whose turn it is not gets
// nothing.
TEST_F(CollatorGroup, KeyedAndUnkeyedReadersReadInTheGroupOrder) {
    for (bool take : {true, false}) {
        SCOPED_TRACE(take);
        buildGroup([](PRESCstReaderCollatorProperty &k) { k.virtualWriterMode = 2; });
        PRESPsReaderQueueProperty p = defaultProperty();
        p.presentation = c_->property.presentation;
        p.virtualWriterMode = 2;
        p.historyKind = 1;
        p.readerGuid.objectId = 0x00000204;
        p.virtualReaderGuid = p.readerGuid;
        int reader = 0;
        PRESPsReaderQueue *u = PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &plugin_,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     c_->virtualWriterList, &reader, nullptr);
        ASSERT_NE(u, nullptr);
        int32_t reason = 0;
        PRESPsReaderQueueRemoteWriterQueue *uw = PRESPsReaderQueue_getRemoteWriterQueue(
            u, &reason, nullptr, &kWriterB, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
            nullptr, 0x0101, nullptr, 0, nullptr);
        ASSERT_NE(uw, nullptr);
        Writer *wa = writer({kWriterA});
        const std::vector<std::pair<char, int>> order = {{'k', 1},  {'u', 11}, {'k', 2},
                                                         {'u', 12}, {'u', 13}, {'k', 3}};
        int64_t snK = 0;
        int64_t snU = 0;
        for (const auto &[queue, value] : order) {
            if (queue == 'k') {
                Data d = Data::sample(1, value, ++snK);
                EXPECT_EQ(receiveOn(c_, wa, d).available, 1);
                continue;
            }
            Data d = Data::sample(1, value, ++snU);
            int32_t committed = 0;
            EXPECT_EQ(PRESPsReaderQueue_newData(u, &committed, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, uw, nullptr, nullptr, d.build(),
                                                nullptr, nullptr, 0, -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr),
                      1);
            EXPECT_EQ(committed, 1);
        }
        const auto readUnkeyed = [&] {
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t count = 0;
            int32_t fail = 0;
            EXPECT_EQ(PRESPsReaderQueue_readOrTake(u, &fail, &data, &count, &infos, &count, -1,
                                                   nullptr, -1, -1, -1, -1, nullptr, nullptr,
                                                   nullptr, take ? 1 : 0, workers_.worker()),
                      1);
            std::vector<int> values;
            for (int32_t i = 0; i < count; ++i) {
                values.push_back(static_cast<const TestSample *>(data[i])->value);
            }
            PRESPsReaderQueue_finish(u, infos, count, nullptr, nullptr, workers_.worker());
            PRESPsReaderQueue_returnSampleArrays(u, &infos, &data);
            PsReaderQueueChecker(u).check("unkeyed after a group-ordered read");
            return values;
        };
        std::vector<int> got;
        for (int turns = 0; turns < 10; ++turns) {
            PRESPsReaderQueueGroupSampleIterator *it = iterator();
            if (it == nullptr ||
                PRESPsReaderQueueGroupSampleIterator_reposition(it, -1, -1, -1) == nullptr) {
                break;
            }
            const bool keyedTurn = it->current->queue == c_;
            EXPECT_TRUE(keyedTurn || it->current->queue == u);
            EXPECT_TRUE((keyedTurn ? readUnkeyed() : readOn(c_, take)).empty()) << "out of turn";
            const std::vector<int> values = keyedTurn ? readOn(c_, take) : readUnkeyed();
            EXPECT_FALSE(values.empty());
            got.insert(got.end(), values.begin(), values.end());
        }
        EXPECT_EQ(got, (std::vector<int>{1, 11, 2, 12, 13, 3}));
        EXPECT_EQ(groupSampleCount(), 0);
        PsReaderQueueChecker(u).check("before delete");
        PRESPsReaderQueue_delete(u, nullptr);
    }
}

// Two queues of one subscriber receive interleaved samples; reading whichever
// queue the group iterator names gives back the group's commit order, and
// the queue whose turn it is not returns nothing.
TEST_F(CollatorGroup, ReadsFollowTheGroupCommitOrder) {
    struct Row {
        const char *name;
        int32_t mode;
        bool take;
        int32_t max;
    };
    const Row rows[] = {
        {"take, direct commit", 0, true, -1},
        {"take, through virtual writers", 2, true, -1},
        {"read, direct commit", 0, false, -1},
        {"read one at a time, through virtual writers", 2, false, 1},
        {"take two at a time, direct commit", 0, true, 2},
    };
    // Commit order: queue, value.
    const std::vector<std::pair<char, int>> order = {{'a', 1},  {'b', 11}, {'a', 2}, {'b', 12},
                                                     {'b', 13}, {'a', 3},  {'a', 4}, {'b', 14}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildGroup([&](PRESCstReaderCollatorProperty &p) { p.virtualWriterMode = row.mode; });
        Writer *wa = writer({kWriterA});
        Writer *wb = newTestRemoteWriter(b_, {kWriterB});
        ASSERT_NE(wb, nullptr);
        int64_t snA = 0;
        int64_t snB = 0;
        for (const auto &[queue, value] : order) {
            const bool onA = queue == 'a';
            Data d = Data::sample(value % 2 + 1, value, onA ? ++snA : ++snB);
            EXPECT_EQ(receiveOn(onA ? c_ : b_, onA ? wa : wb, d).result, 1);
        }
        EXPECT_EQ(groupSampleCount(), 8);
        checkBoth();

        std::vector<int> got;
        for (int turns = 0; turns < 20; ++turns) {
            Queue *q = turn();
            if (q == nullptr) {
                break;
            }
            Queue *other = q == c_ ? b_ : c_;
            EXPECT_TRUE(readOn(other, row.take, row.max).empty()) << "out of turn";
            const std::vector<int> values = readOn(q, row.take, row.max);
            EXPECT_FALSE(values.empty());
            got.insert(got.end(), values.begin(), values.end());
        }
        std::vector<int> expected;
        for (const auto &step : order) {
            expected.push_back(step.second);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(groupSampleCount(), 0);
        // Out of the group's order, read samples are still there to read.
        EXPECT_EQ(readOn(c_, false).size(), row.take ? 0u : 4u);
    }
}

// Outside an access, samples that come after a take emptied the group's
// list are read too: the worker's iterator does not stay past the end.
TEST_F(CollatorGroup, SamplesAfterAnEmptiedListAreRead) {
    buildGroup([](PRESCstReaderCollatorProperty &) {});
    Writer *wa = writer({kWriterA});
    Data first = Data::sample(1, 1, 1);
    EXPECT_EQ(receiveOn(c_, wa, first).result, 1);
    EXPECT_EQ(readOn(c_, true), std::vector<int>({1}));
    EXPECT_EQ(groupSampleCount(), 0);
    Data second = Data::sample(2, 2, 2);
    Data third = Data::sample(1, 3, 3);
    EXPECT_EQ(receiveOn(c_, wa, second).result, 1);
    EXPECT_EQ(receiveOn(c_, wa, third).result, 1);
    EXPECT_EQ(readOn(c_, true), std::vector<int>({2, 3}));
    EXPECT_EQ(groupSampleCount(), 0);
}

// A batch entry is one step of the group's order: all its samples are read
// before the next queue's turn, also one sample at a time.
TEST_F(CollatorGroup, BatchEntryIsOneStep) {
    for (int32_t max : {-1, 1}) {
        SCOPED_TRACE(max);
        buildGroup({});
        Writer *wa = writer({kWriterA});
        Writer *wb = newTestRemoteWriter(b_, {kWriterB});
        Data batch = batchOf({bs(1, 1), bs(1, 2)}, 1); // one entry of one instance
        Data b1 = Data::sample(1, 11, 1);
        Data a3 = Data::sample(1, 3, 3);
        EXPECT_EQ(receiveOn(c_, wa, batch).result, 1);
        EXPECT_EQ(receiveOn(b_, wb, b1).result, 1);
        EXPECT_EQ(receiveOn(c_, wa, a3).result, 1);
        EXPECT_EQ(groupSampleCount(), 3);
        std::vector<std::vector<int>> turns;
        for (int i = 0; i < 10; ++i) {
            Queue *q = turn();
            if (q == nullptr) {
                break;
            }
            turns.push_back(readOn(q, true, max));
        }
        const std::vector<std::vector<int>> expected =
            max == 1 ? std::vector<std::vector<int>>{{1}, {2}, {11}, {3}}
                     : std::vector<std::vector<int>>{{1, 2}, {11}, {3}};
        EXPECT_EQ(turns, expected);
    }
}

// With only not-read samples asked for, a sample read outside group order
// (one instance read) is passed over; the rest keep the group's order.
TEST_F(CollatorGroup, NotReadMaskPassesOverReadSamples) {
    buildGroup({});
    Writer *wa = writer({kWriterA});
    Writer *wb = newTestRemoteWriter(b_, {kWriterB});
    Data a1 = Data::sample(1, 1, 1);
    Data b1 = Data::sample(1, 11, 1);
    Data a2 = Data::sample(2, 2, 2);
    EXPECT_EQ(receiveOn(c_, wa, a1).result, 1);
    EXPECT_EQ(receiveOn(b_, wb, b1).result, 1);
    EXPECT_EQ(receiveOn(c_, wa, a2).result, 1);
    // Instance 1 of A read by handle: not in group order.
    const MIGRtpsKeyHash kh = keyHash(1);
    PRESInstanceHandle handle{};
    std::memcpy(handle.keyHash, kh.value, sizeof(handle.keyHash));
    handle.length = 16;
    handle.kind = 1;
    Loan l = readOrTake(false, -1, -1, -1, -1, -1, &handle);
    EXPECT_EQ(l.count, 1);
    finish(keep(l));
    EXPECT_EQ(groupSampleCount(), 3);
    const int32_t notRead = PRES_SAMPLE_STATE_NOT_READ;
    EXPECT_EQ(turn(), c_);
    EXPECT_TRUE(readOn(c_, true, -1, notRead).empty()) << "B's sample comes first";
    EXPECT_EQ(readOn(b_, true, -1, notRead), (std::vector<int>{11}));
    EXPECT_EQ(readOn(c_, true, -1, notRead), (std::vector<int>{2}));
    EXPECT_EQ(groupSampleCount(), 1); // A's read sample stays until it goes
}

// A queue deleted while its samples are in the shared list takes them out;
// the other queue's samples keep their order.
TEST_F(CollatorGroup, DeletedQueueLeavesTheSharedList) {
    buildGroup({});
    Writer *wa = writer({kWriterA});
    Writer *wb = newTestRemoteWriter(b_, {kWriterB});
    for (int64_t n = 1; n <= 2; ++n) {
        Data a = Data::sample(1, static_cast<int32_t>(n), n);
        Data b = Data::sample(1, static_cast<int32_t>(10 + n), n);
        EXPECT_EQ(receiveOn(c_, wa, a).result, 1);
        EXPECT_EQ(receiveOn(b_, wb, b).result, 1);
    }
    EXPECT_EQ(readOn(c_, true), (std::vector<int>{1}));
    EXPECT_EQ(turn(), b_);
    destroyB();
    checkVirtualWriterList(c_->virtualWriterList);
    EXPECT_EQ(groupSampleCount(), 1);
    EXPECT_EQ(turn(), c_);
    EXPECT_EQ(readOn(c_, true), (std::vector<int>{2}));
}

// Without the subscriber's per-worker iterators (or without a worker) a
// group-scope queue reads in its own commit order.
TEST_F(CollatorGroup, WithoutIteratorsReadsTopicOrder) {
    buildGroup({});
    c_->virtualWriterList->groupSampleIterators = nullptr;
    Writer *wa = writer({kWriterA});
    Writer *wb = newTestRemoteWriter(b_, {kWriterB});
    Data b1 = Data::sample(1, 11, 1);
    Data a1 = Data::sample(1, 1, 1);
    EXPECT_EQ(receiveOn(b_, wb, b1).result, 1);
    EXPECT_EQ(receiveOn(c_, wa, a1).result, 1);
    EXPECT_EQ(readOn(c_, true), (std::vector<int>{1}));
    EXPECT_EQ(groupSampleCount(), 1);
}

// ---- the writer queues' virtual writers ----

class CollatorWriterVirtualWriters : public ReceiveFixture {
  protected:
    void TearDown() override {
        if (c_ != nullptr && c_->virtualWriterList != nullptr) {
            checkVirtualWriterList(c_->virtualWriterList);
        }
        ReceiveFixture::TearDown();
    }
    struct Created {
        Writer *w = nullptr;
        int32_t failReason = -1;
        REDASequenceNumber virtualSn{};
    };
    Created create(const MIGRtpsGuid &g, const MIGRtpsGuid &virtualGuid,
                   const MIGRtpsGuid &secondGuid, int32_t serviceKind, int32_t accessScope) {
        Created out;
        const PRESPresentationQosPolicy presentation{accessScope, 0, 1};
        out.w = PRESCstReaderCollator_getRemoteWriterQueue(
            c_, &out.failReason, &out.virtualSn, &g, 0, &virtualGuid, &secondGuid, nullptr, nullptr,
            &serviceKind, nullptr, &presentation, nullptr, nullptr, 0, nullptr, 0, nullptr);
        return out;
    }
    PRESReaderQueueVirtualWriter *virtualWriterOf(const MIGRtpsGuid &g) const {
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(c_->virtualWriterList, &g);
    }
    bool physicalIn(const MIGRtpsGuid &virtualGuid, const Writer *w) const {
        PRESReaderQueueVirtualWriter *vw = virtualWriterOf(virtualGuid);
        PRESReaderQueuePhysicalWriter *pw =
            vw != nullptr ? PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &w->writerGuid)
                          : nullptr;
        return pw != nullptr && pw->remoteWriterQueue == w;
    }
    static Data relayed(int32_t value, int64_t sn, const MIGRtpsGuid &original,
                        int64_t originalSn) {
        Data d = Data::sample(1, value, sn);
        d.inlineQos(
            Wire(true).param(0x0061, [&](Wire &v) { v.guid(original).sn(originalSn); }).sentinel());
        return d;
    }
};

// A writer of group scope names a second virtual writer; service kind 1
// makes it a topic-scope writer without one.
TEST_F(CollatorWriterVirtualWriters, SecondVirtualWriterOfAGroupWriter) {
    const MIGRtpsGuid virtualGuid{7, 7, 7, 0x102};
    const MIGRtpsGuid secondGuid{7, 7, 7, 0x202};
    const MIGRtpsGuid zero{0, 0, 0, 0};
    struct Row {
        const char *name;
        int32_t serviceKind;
        int32_t accessScope;
        bool secondGiven;
        bool second;
        int32_t storedScope;
    };
    const Row rows[] = {
        {"group writer", 0, 2, true, true, 2},
        {"group writer of service kind 1", 1, 2, true, false, 1},
        {"topic writer", 0, 1, true, false, 1},
        {"group writer without a second GUID", 0, 2, false, false, 2},
    };
    for (int32_t mode : {0, 2}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(mode);
            buildReceiving([&](PRESCstReaderCollatorProperty &p) {
                p.presentation = {2, 0, 1, 0};
                p.virtualWriterMode = mode;
            });
            const Created made = create(kWriterA, virtualGuid, row.secondGiven ? secondGuid : zero,
                                        row.serviceKind, row.accessScope);
            ASSERT_NE(made.w, nullptr);
            writers_.push_back(made.w);
            EXPECT_EQ(made.w->presentation.accessScope, row.storedScope);
            EXPECT_EQ(made.w->virtualWriter, virtualWriterOf(virtualGuid));
            EXPECT_EQ(PRESReaderQueueVirtualWriterList_getVirtualWriterCount(c_->virtualWriterList),
                      row.second ? 2 : 1);
            EXPECT_EQ(virtualWriterOf(secondGuid) != nullptr, row.second);
            // Registered where it commits through them.
            EXPECT_EQ(physicalIn(virtualGuid, made.w), mode == 2);
            EXPECT_EQ(physicalIn(secondGuid, made.w), mode == 2 && row.second);
            EXPECT_EQ(REDAInlineList_getSize(&made.w->virtualWriterMemberships),
                      mode == 2 ? (row.second ? 2 : 1) : 0);
            if (row.serviceKind == 1) {
                EXPECT_EQ(made.w->virtualWriter->endpointAvailable, 1);
            }
            checkVirtualWriterList(c_->virtualWriterList);
            check(row.name);
            destroy();
        }
    }
}

// A second session of a virtual writer learns how far it was committed;
// with application acknowledgement the number stays unknown. A queue that
// cannot get its virtual writer is not made.
TEST_F(CollatorWriterVirtualWriters, VirtualSequenceNumberAndRefusal) {
    const MIGRtpsGuid virtualGuid{7, 7, 7, 0x102};
    for (int32_t kind : {0, 3}) {
        SCOPED_TRACE(kind);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.presentation.accessScope = 1;
            p.virtualWriterMode = 2;
            p.reliability.acknowledgmentKind = kind;
            p.virtualWriterPools[0] = {1, 1, 1}; // one virtual writer
        });
        const Created first = create(kWriterA, virtualGuid, virtualGuid, 0, 1);
        ASSERT_NE(first.w, nullptr);
        writers_.push_back(first.w);
        for (int64_t n = 1; n <= 3; ++n) {
            Data d = Data::sample(1, static_cast<int32_t>(n), n);
            EXPECT_EQ(receive(first.w, d).result, 1);
        }
        const Created second = create(kGroupRelay, virtualGuid, virtualGuid, 0, 1);
        ASSERT_NE(second.w, nullptr);
        writers_.push_back(second.w);
        EXPECT_EQ(REDASequenceNumber_toInt64(&second.virtualSn), kind == 0 ? 3 : -1);
        // A third writer of its own virtual GUID finds the pool empty.
        const MIGRtpsGuid other{9, 9, 9, 0x102};
        const Created refused = create(other, other, other, 0, 1);
        EXPECT_EQ(refused.w, nullptr);
        EXPECT_EQ(refused.failReason, 3);
        EXPECT_EQ(c_->base.remoteWriterCount, 2);
        check();
        destroy();
    }
}

// A sample relayed two ahead waits for the writer that may still deliver
// the number before it. The wait ends when that writer delivers it, when
// the data-availability wait expires on the service's clock, or when the
// writer queue is returned (what it held back is offered to the next
// retry); an infinite timeout waits without a timer.
TEST_F(CollatorWriterVirtualWriters, AvailabilityWaitsThroughTheQueue) {
    enum class End { delivered, expired, returned };
    struct Row {
        const char *name;
        int64_t timeoutSeconds; // -1 infinite
        End end;
        std::vector<int> committed;
    };
    const Row rows[] = {
        {"writer delivers the gap", 5, End::delivered, {1, 2, 3}},
        {"wait expires", 5, End::expired, {1, 3}},
        {"writer returned, infinite wait", -1, End::returned, {1, 3}},
        {"writer returned, finite wait", 5, End::returned, {1, 3}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MockClock clock;
        vwl::RecordingListener listener(clock);
        listener_ = listener.listener();
        listenerData_ = listener.data();
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.presentation.accessScope = 1;
            p.virtualWriterMode = 2;
            p.clock = clock.clock();
            p.availability.maxDataAvailabilityWaitingTime =
                row.timeoutSeconds < 0 ? kInfinite : MOXNtpTime{row.timeoutSeconds, 0};
        });
        Writer *w = writer({kWriterA});
        Writer *relay = writer({kGroupRelay});
        EXPECT_TRUE(physicalIn(kWriterA, w)) << "a physical writer from the start";
        Data d1 = Data::sample(1, 1, 1);
        EXPECT_EQ(receive(w, d1).result, 1);
        Data r1 = relayed(3, 1, kWriterA, 3);
        EXPECT_EQ(receive(relay, r1).result, 1);
        EXPECT_EQ(queue(), (std::vector<int>{1}));
        EXPECT_EQ(listener.count(vwl::RecordingListener::NewSample),
                  row.timeoutSeconds < 0 ? 0 : 1);
        // (The collator checker does not count entries waiting in virtual
        // samples; the list's checker sees them.)
        checkVirtualWriterList(c_->virtualWriterList);

        PRESReaderQueueVirtualWriter *vw = virtualWriterOf(kWriterA);
        ASSERT_NE(vw, nullptr);
        const auto expiryEvent = [&] {
            const int ended = listener.expireDataWaits(c_->virtualWriterList);
            int stop = 0;
            const MOXNtpTime at{10, 0};
            PRESCstReaderCollator_commitVirtualWriter(c_, vw, &stop, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, &at, &at, &rcs_, changes_,
                                                      nullptr);
            return ended;
        };
        switch (row.end) {
        case End::delivered: {
            Data d2 = Data::sample(1, 2, 2);
            EXPECT_EQ(receive(w, d2).result, 1);
            clock.advanceSeconds(10);
            EXPECT_EQ(expiryEvent(), 0) << "the wait ended with the delivery";
            break;
        }
        case End::expired:
            clock.advanceSeconds(4);
            EXPECT_EQ(expiryEvent(), 0);
            EXPECT_EQ(queue(), (std::vector<int>{1}));
            clock.advanceSeconds(1);
            EXPECT_EQ(expiryEvent(), 1);
            break;
        case End::returned: {
            for (auto it = writers_.begin(); it != writers_.end(); ++it) {
                if (*it == w) {
                    writers_.erase(it);
                    break;
                }
            }
            deleteTestRemoteWriter(c_, w);
            EXPECT_EQ(queue(), (std::vector<int>{1})) << "offered, not yet committed";
            EXPECT_EQ(vw->retryNode.list, &c_->virtualWriterRetryList);
            retry();
            break;
        }
        }
        EXPECT_EQ(queue(), row.committed);
        EXPECT_EQ(vw->virtualSamples.count, 0);
        check(row.name);
        checkVirtualWriterList(c_->virtualWriterList);
        destroy();
        listener_ = nullptr;
        listenerData_ = nullptr;
    }
}

} // namespace
} // namespace pavo::test
