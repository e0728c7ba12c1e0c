// The reader sample listener over matches made by hand, for a keyed and an
// unkeyed reader: received DATA into the reader's queues with the remote
// writer's bookkeeping, the refusals, the revival of a match that was not
// alive, two remote writer queues, free counts, acknowledgements, writer
// information, lost samples and anonymous data.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "commend/listenerReference.hpp"
#include "pres/pres_common.h"
#include "pres/pres_psServiceLink.h"
#include "psReaderMatchFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pstest::Loan;

// The calls a reader listener got, "operation" each.
struct Calls {
    static inline std::vector<std::string> names;
    static void dataAvailable(void *, PRESLocalEndpoint *, REDAWorker *) {
        names.emplace_back("dataAvailable");
    }
    static void sampleLost(void *, PRESLocalEndpoint *, const void *status, REDAWorker *) {
        names.emplace_back(
            "lost " +
            std::to_string(static_cast<const PRESPsServiceSampleLostStatus *>(status)->totalCount));
    }
};
PRESPsReaderListener gListener{
    nullptr, nullptr, nullptr, nullptr, Calls::sampleLost, nullptr, Calls::dataAvailable,
    nullptr, nullptr};

class ReaderSample : public pstest::PsReaderMatchFixture,
                     public ::testing::WithParamInterface<uint32_t> {
  protected:
    void SetUp() override {
        PsReaderMatchFixture::SetUp();
        Calls::names.clear();
        e_ = reader(GetParam());
        area(e_)->listener = &gListener;
        area(e_)->listenerMask = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST;
        writer_ = remoteWriter(kWriter);
    }
    std::vector<int> takeAll(PRESLocalEndpoint *e) {
        Loan l = readOrTake(e, true);
        std::vector<int> out = l.infoCount > 0 ? values(e, l) : std::vector<int>{};
        EXPECT_EQ(finish(e, l), 1);
        return out;
    }
    PRESLocalEndpoint *e_ = nullptr;
    REDAWeakReference writer_{};
};

INSTANTIATE_TEST_SUITE_P(Queues, ReaderSample, ::testing::Values(0x107u, 0x104u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                             return i.param == 0x107u ? std::string("Keyed")
                                                      : std::string("Unkeyed");
                         });

TEST_P(ReaderSample, ADataReachesTheQueueAndTheListener) {
    Match m = match(e_, writer_);
    MIGGeneratorSample s = dataFor(e_, 5, 1, 10);
    EXPECT_EQ(newData(m, s, {20, 7}), 1);
    EXPECT_EQ(Calls::names, (std::vector<std::string>{"dataAvailable"}));
    EXPECT_EQ(writerRW()->sessionSns[0].low, 5u);
    EXPECT_EQ(writerRW()->lastLivelinessAssertion.sec, 20);
    EXPECT_EQ(writerRW()->lastLivelinessAssertion.frac, 7u);
    EXPECT_EQ(takeAll(e_), (std::vector<int>{10}));

    // An older number leaves the highest one, an equal one rewrites it;
    // the reception time follows every accepted call.
    MIGGeneratorSample older = dataFor(e_, 3, 1, 11);
    (void)newData(m, older, {21, 0});
    EXPECT_EQ(writerRW()->sessionSns[0].low, 5u);
    EXPECT_EQ(writerRW()->lastLivelinessAssertion.sec, 21);
    MIGGeneratorSample equal = dataFor(e_, 5, 1, 12);
    (void)newData(m, equal, {22, 0});
    EXPECT_EQ(writerRW()->sessionSns[0].low, 5u);
    EXPECT_EQ(writerRW()->lastLivelinessAssertion.sec, 22);
}

TEST_P(ReaderSample, RefusedSamplesChangeNothing) {
    struct Case {
        const char *name;
        int32_t session;
        int32_t state;
        int32_t asserted;
        const char *message; // NULL: refused without a message
    };
    const Case cases[] = {
        {"session past the count", 1, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 1,
         "!Internal failure: invalid remote writer's session id"},
        {"invalid match", 0, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID, 1,
         "invalid pres psRemoteWriter"},
        {"writer being removed", 0, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 0, nullptr},
    };
    uint32_t next = GetParam();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESLocalEndpoint *e = reader(next += 0x100);
        Match m = match(e, writer_, c.session, c.state);
        writerRW()->asserted = c.asserted;
        writerRW()->lastLivelinessAssertion = MOXNtpTime{1, 0};
        LogCapture log(PRESLog_setBitmaps);
        MIGGeneratorSample s = dataFor(e, 9, 1, 10);
        EXPECT_EQ(newData(m, s), 0);
        EXPECT_EQ(writerRW()->sessionSns[0].low, 0u);
        EXPECT_EQ(writerRW()->lastLivelinessAssertion.sec, 1);
        if (c.message != nullptr) {
            EXPECT_EQ(log.count(c.message), 1) << log.all();
        } else {
            EXPECT_EQ(log.all(), "");
        }
        EXPECT_TRUE(takeAll(e).empty());
        writerRW()->asserted = 1;
    }
}

TEST_P(ReaderSample, InsideTheAreaItsArgumentNamesTheMatchIsReachedThere) {
    // The reliable service calls inside the reader's record area, which its
    // argument names after the match's reference: the match is reached
    // there. An area not named, or named but not held, takes the cursor;
    // every way gives the same reception.
    struct Case {
        const char *name;
        bool named;
        bool held;
    };
    const Case cases[] = {
        {"named and held", true, true},
        {"named, not held", true, false},
        {"none named, held", false, true},
    };
    Match m = match(e_, writer_);
    Match named = m;
    pavo::commend::putListenerArea(named.argument.bytes.data(), readerArea_);
    const auto receive = [&](const Match &with, bool held, MIGGeneratorSample &s) {
        if (held) {
            EXPECT_EQ(REDAWorker_enterExclusiveArea(worker_, nullptr, readerArea_), 1);
        }
        const int got = newData(with, s);
        if (held) {
            EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker_, nullptr, readerArea_), 1);
        }
        return got;
    };
    int value = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Calls::names.clear();
        ++value;
        MIGGeneratorSample s = dataFor(e_, value, 1, value);
        EXPECT_EQ(receive(c.named ? named : m, c.held, s), 1);
        EXPECT_EQ(writerRW()->sessionSns[0].low, static_cast<uint32_t>(value));
        EXPECT_EQ(Calls::names, (std::vector<std::string>{"dataAvailable"}));
        EXPECT_EQ(takeAll(e_), (std::vector<int>{value}));
    }

    // A match removed under its area is not reached there: refused as
    // through the cursor, the writer's record left as it was.
    {
        Cursor cursor(service_->cursors.readerMatch[0], worker_);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor.get(), nullptr, &m.reference));
        ASSERT_TRUE(REDACursor_removeRecord(cursor.get(), nullptr, nullptr));
    }
    LogCapture log(PRESLog_setBitmaps);
    MIGGeneratorSample late = dataFor(e_, 50, 1, 50);
    EXPECT_EQ(receive(named, true, late), 0);
    EXPECT_EQ(log.count("!goto WR"), 1) << log.all();
    EXPECT_EQ(writerRW()->sessionSns[0].low, static_cast<uint32_t>(value));
    EXPECT_TRUE(takeAll(e_).empty());
}

TEST_P(ReaderSample, TheStrengthChangesAfterItsNumber) {
    writer_ = remoteWriter(kWriter, 1, 7, 3);
    writerRW()->sessionSnsSnapshot[0] = REDASequenceNumber{0, 5};
    // Under exclusive ownership the writer's queue keeps the strength of
    // its last sample.
    if (isKeyed(e_)) {
        keyed(e_)->property.ownershipKind = 1;
    } else {
        unkeyed(e_)->property.ownershipKind = 1;
    }
    Match m = match(e_, writer_);
    const auto strength = [&]() {
        return isKeyed(e_) ? static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                                 m.rw->collatorRemoteWriterQueue)
                                 ->ownershipStrength
                           : static_cast<PRESPsReaderQueueRemoteWriterQueue *>(
                                 m.rw->readerQueueRemoteWriterQueue)
                                 ->ownershipStrength;
    };
    MIGGeneratorSample at = dataFor(e_, 5, 1, 1);
    ASSERT_EQ(newData(m, at), 1);
    EXPECT_EQ(strength(), 3) << "a sample at the change keeps the previous strength";
    MIGGeneratorSample after = dataFor(e_, 6, 1, 2);
    ASSERT_EQ(newData(m, after), 1);
    EXPECT_EQ(strength(), 7);
}

TEST_P(ReaderSample, TheFirstSampleOfANotAliveWriterRevivesIt) {
    Match m = match(e_, writer_, 0, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    m.rw->awaitsHistoricalData = 1;
    area(e_)->status.livelinessChanged.notAliveCount = 1; // as the writer's loss left it
    LogCapture log(PRESLog_setBitmaps);
    MIGGeneratorSample s = dataFor(e_, 1, 1, 10);
    EXPECT_EQ(newData(m, s), 1);
    EXPECT_EQ(m.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    const PRESLivelinessChangedStatus &live = area(e_)->status.livelinessChanged;
    EXPECT_EQ(live.aliveCount, 1);
    EXPECT_EQ(live.notAliveCount, 0);
    EXPECT_EQ(log.count("local reader liveliness change to BECAME_ACTIVE in remote writer "
                        "0x0A0A0A0A,0x0B0B0B0B,0x0C0C0C0C:0x00000102"),
              1)
        << log.all();
    EXPECT_EQ(takeAll(e_), (std::vector<int>{10}));
    // The historical-data action, not the check: the writer is awaited.
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 1);
}

TEST_P(ReaderSample, TwoQueuesBothGetTheSampleAndTheFirstRefusalCounts) {
    PRESLocalEndpoint *other = reader(GetParam() + 0x100);
    Match m = match(e_, writer_, 0, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, {other});
    MIGGeneratorSample s = dataFor(e_, 1, 1, 10);
    EXPECT_EQ(newData(m, s), 1);
    EXPECT_EQ(Calls::names, (std::vector<std::string>{"dataAvailable"}));
    EXPECT_EQ(takeAll(e_), (std::vector<int>{10}));
    EXPECT_EQ(takeAll(other), (std::vector<int>{10}));
    // The first queue refuses what its writer may not hold more of: the
    // second still stores it, and the call reports the refusal.
    if (isKeyed(e_)) {
        keyed(e_)->property.maxSamplesPerRemoteWriter = 1;
    } else {
        unkeyed(e_)->property.maxSamplesPerRemoteWriter = 1;
    }
    MIGGeneratorSample again = dataFor(e_, 2, 1, 21);
    EXPECT_EQ(newData(m, again, {20, 0}, 5), 0);
    EXPECT_TRUE(takeAll(e_).empty());
    EXPECT_EQ(takeAll(other), (std::vector<int>{21}));
}

TEST_P(ReaderSample, FreeCountsAcknowledgementsAndWriterInformation) {
    COMMENDReaderSampleListener *l = &service_->readerSampleListener;
    Match m = match(e_, writer_);
    // No queue: unlimited; two: the smaller.
    PRESPsServiceRemoteWriterQueueNode *first = &m.rw->ownQueueNode;
    REDAInlineList_removeNodeEA(&m.rw->remoteWriterQueueList, &first->node);
    EXPECT_EQ(l->onGetFreeCount(l, m.argument.get(), worker_), 0x7FFFFFFF);
    REDAInlineList_addNodeToBackEA(&m.rw->remoteWriterQueueList, &first->node);
    const int32_t one = l->onGetFreeCount(l, m.argument.get(), worker_);
    PRESLocalEndpoint *small = reader(GetParam() + 0x100);
    if (isKeyed(small)) {
        keyed(small)->property.maxSamplesPerRemoteWriter = 3;
    } else {
        unkeyed(small)->property.maxSamplesPerRemoteWriter = 3;
    }
    Match two = match(e_, writer_, 1, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, {small});
    const int32_t smaller = l->onGetFreeCount(l, two.argument.get(), worker_);
    EXPECT_LE(smaller, one);
    EXPECT_EQ(smaller, 3);

    // Acknowledgements of a match that is not alive, or invalid: empty and 1.
    for (const int32_t state : {PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE,
                                PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID}) {
        m.rw->state = state;
        MIGRtpsAppAck ack{};
        ack.virtualWriterCount = 5;
        EXPECT_EQ(l->onGetAppAck(l, m.argument.get(), &ack, worker_), 1);
        EXPECT_EQ(ack.virtualWriterCount, 0);
        EXPECT_EQ(ack.list, nullptr);
    }
    MIGRtpsAppAck conf{};
    const MOXNtpTime now{30, 0};
    m.rw->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
    EXPECT_EQ(l->onAppAckConf(l, m.argument.get(), &conf, &now, worker_), 1);

    // Writer information revives a match without the historical-data step.
    m.rw->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE;
    area(e_)->status.livelinessChanged.notAliveCount = 1;
    m.rw->awaitsHistoricalData = 1;
    MIGRtpsWriterInfoList list{};
    l->onHbVirtual(l, &list, &now, m.argument.get(), worker_);
    EXPECT_EQ(m.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 0);
    EXPECT_EQ(area(e_)->status.livelinessChanged.aliveCount, 1);
}

TEST_P(ReaderSample, LostSamplesCountTheExtraAndTheQueues) {
    COMMENDReaderSampleListener *l = &service_->readerSampleListener;
    Match m = match(e_, writer_);
    const REDASequenceNumber firstRelevant{0, 1};
    const MOXNtpTime now{30, 0};
    l->onLostData(l, &firstRelevant, -1, &now, 3, m.argument.get(), worker_);
    EXPECT_EQ(area(e_)->status.sampleLost.totalCount, 3);
    EXPECT_EQ(area(e_)->status.sampleLost.lastReason, 1) << "lost by the writer";
    EXPECT_EQ(Calls::names, (std::vector<std::string>{"lost 3"}));
    EXPECT_EQ(area(e_)->status.sampleLost.totalCountChange, 0) << "the listener took it";

    // More than the protocol counts (0xFFFFFFFF): the count stays at the
    // largest one, twice over.
    for (int i = 0; i < 2; ++i) {
        l->onLostData(l, &firstRelevant, -1, &now, 0xFFFFFFFFu, m.argument.get(), worker_);
        EXPECT_EQ(area(e_)->status.sampleLost.totalCount, INT32_MAX);
    }
}

// A session whose queue the reader refused at its remote writer limit is
// linked with none, as the link code leaves it. Its samples are consumed
// (not asked for again) and counted lost with their own reason; a
// topic-query session with no queue of a reader without topic queries
// counts nothing; a reader that takes anonymous data takes them.
TEST_P(ReaderSample, ASessionWhoseQueueWasRefusedCountsItsSamplesLost) {
    const auto withoutQueue = [&](PRESLocalEndpoint *e, Match &m) {
        REDAInlineList_removeNodeEA(&m.rw->remoteWriterQueueList, &m.rw->ownQueueNode.node);
        m.rw->ownQueueNode.queue = nullptr;
        m.rw->collatorRemoteWriterQueue = nullptr;
        m.rw->readerQueueRemoteWriterQueue = nullptr;
        EXPECT_EQ(PRESPsReader_deleteRemoteWriterQueue(handle(e), &m.session, worker_),
                  PRES_RETURN_OK);
        (void)takeAll(e); // what the unkeyed queue tells of the writer's removal
    };
    Match m = match(e_, writer_);
    withoutQueue(e_, m);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        MIGGeneratorSample s = dataFor(e_, i, 1, 10 + i);
        EXPECT_EQ(newData(m, s), 1) << "consumed";
        EXPECT_EQ(area(e_)->status.sampleLost.totalCount, i);
        EXPECT_EQ(area(e_)->status.sampleLost.lastReason, 3 /* no record of the remote writer */);
        EXPECT_EQ(writerRW()->sessionSns[0].low, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(Calls::names, (std::vector<std::string>{"lost 1", "lost 2"}));
    EXPECT_TRUE(takeAll(e_).empty());

    PRESLocalEndpoint *other = reader(GetParam() + 0x100);
    Match query = match(other, writer_, 0, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, {}, 1);
    withoutQueue(other, query);
    Calls::names.clear();
    MIGGeneratorSample s = dataFor(other, 3, 1, 13);
    EXPECT_EQ(newData(query, s), 1);
    EXPECT_EQ(area(other)->status.sampleLost.totalCount, 0);
    EXPECT_TRUE(Calls::names.empty());

    // A reader that takes anonymous data takes the session's so, as before
    // its match: delivered, nothing lost.
    PRESLocalEndpoint *anonymous = reader(GetParam() + 0x200);
    area(anonymous)->listener = &gListener;
    area(anonymous)->listenerMask = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST;
    Match taken = match(anonymous, writer_);
    withoutQueue(anonymous, taken);
    area(anonymous)->anonymousServiceReader = anonymous->head.selfReference; // any set one
    Calls::names.clear();
    MIGGeneratorSample a = dataFor(anonymous, 4, 2, 14);
    EXPECT_EQ(newData(taken, a), 1);
    area(anonymous)->anonymousServiceReader = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(Calls::names, (std::vector<std::string>{"dataAvailable"}));
    EXPECT_EQ(area(anonymous)->status.sampleLost.totalCount, 0);
    EXPECT_EQ(takeAll(anonymous), (std::vector<int>{14}));
}

// The queues kept by hand are also the ones a match receives into: deleting
// one, or all of them, takes it from the match that holds it. The match's
// later DATA finds no queue (counted lost, as for a refused queue), and the
// match's removal has nothing left to give back.
TEST_P(ReaderSample, DeletedQueuesAreTakenFromTheMatchesThatHoldThem) {
    const auto deleteOne = [&](PRESLocalEndpoint *e, const Match &m) {
        EXPECT_EQ(PRESPsReader_deleteRemoteWriterQueue(handle(e), &m.session, worker_),
                  PRES_RETURN_OK);
    };
    const auto deleteAll = [&](PRESLocalEndpoint *e, const Match &) {
        EXPECT_EQ(PRESPsReader_deleteAllRemoteWriterQueues(handle(e), worker_), 1);
    };
    const std::function<void(PRESLocalEndpoint *, const Match &)> deletions[] = {deleteOne,
                                                                                 deleteAll};
    uint32_t next = GetParam();
    for (const auto &remove : deletions) {
        SCOPED_TRACE(next);
        PRESLocalEndpoint *e = reader(next += 0x100);
        area(e)->listener = &gListener;
        area(e)->listenerMask = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST;
        Match m = match(e, writer_);
        MIGGeneratorSample first = dataFor(e, 1, 1, 10);
        ASSERT_EQ(newData(m, first), 1);
        EXPECT_EQ(takeAll(e), (std::vector<int>{10}));
        remove(e, m);
        (void)takeAll(e); // what the unkeyed queue tells of the writer's removal
        // Another writer's queue, which may be made of the deleted one's
        // memory: the late DATA must not reach it.
        MIGRtpsGuid other = m.session;
        other.objectId += 0x100;
        ASSERT_NE(addWriterQueue(e, other), nullptr);
        EXPECT_EQ(m.rw->collatorRemoteWriterQueue, nullptr);
        EXPECT_EQ(m.rw->readerQueueRemoteWriterQueue, nullptr);
        EXPECT_EQ(REDAInlineList_getFirst(&m.rw->remoteWriterQueueList), nullptr);
        EXPECT_EQ(PRESPsReader_remoteWriterQueueExists(handle(e), &m.session, worker_), 0);

        Calls::names.clear();
        MIGGeneratorSample late = dataFor(e, 2, 1, 11);
        EXPECT_EQ(newData(m, late), 1);
        EXPECT_EQ(area(e)->status.sampleLost.totalCount, 1);
        EXPECT_EQ(Calls::names, (std::vector<std::string>{"lost 1"}));
        EXPECT_TRUE(takeAll(e).empty());

        LogCapture log(PRESLog_setBitmaps);
        uint32_t readStates = 0;
        uint32_t queryStates[32] = {};
        int changed = 0;
        const MOXNtpTime now{30, 0};
        EXPECT_EQ(PRESPsService_returnMatchingRemoteWriterQueues(service_, &readStates, queryStates,
                                                                 &changed, m.rw, &now, &now,
                                                                 isKeyed(e) ? 1 : 0, 0, worker_),
                  1);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(log.count("FAILED TO REMOVE"), 0) << log.all();
    }
}

TEST_P(ReaderSample, AnonymousDataGoesToTheReaderItNames) {
    COMMENDReaderSampleListener *l = &service_->anonReaderSampleListener;
    pstest::ListenerArgument argument;
    std::memcpy(argument.bytes.data(), &e_->head.selfReference, sizeof(REDAWeakReference));
    MIGGeneratorSample s = dataFor(e_, 4, 2, 20);
    const MOXNtpTime now{40, 0};
    EXPECT_EQ(l->onNewData(l, nullptr, nullptr, nullptr, &s, -1, &now, argument.get(), worker_), 1);
    EXPECT_EQ(Calls::names, (std::vector<std::string>{"dataAvailable"}));
    EXPECT_EQ(takeAll(e_), (std::vector<int>{20}));
}

// A reader's listener that destroys the reader it is called for.
struct SelfDestroy {
    static inline PRESPsService *service = nullptr;
    static inline int result = -1;
    static inline int reason = 0;
    static inline bool wholeGroup = false; // the reader's subscriber emptied instead
    static void destroy(PRESLocalEndpoint *e, REDAWorker *worker) {
        result =
            wholeGroup
                ? PRESPsService_destroyAllLocalEndpointsInGroup(&service->parent, &reason,
                                                                e->head.group, worker)
                : PRESPsService_destroyLocalEndpoint(&service->parent, &reason, nullptr, e, worker);
    }
    static void dataAvailable(void *, PRESLocalEndpoint *e, REDAWorker *worker) {
        destroy(e, worker);
    }
    static void sampleLost(void *, PRESLocalEndpoint *e, const void *, REDAWorker *worker) {
        destroy(e, worker);
    }
};

// The reception goes on with the reader's queue after its listeners return:
// a destroy asked from one is refused, and the reader keeps working.
TEST_P(ReaderSample, AReaderDestroyedFromItsOwnListenerIsRefusedAndKeepsWorking) {
    PRESPsReaderListener listener{nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  SelfDestroy::sampleLost,
                                  nullptr,
                                  SelfDestroy::dataAvailable,
                                  nullptr,
                                  nullptr};
    SelfDestroy::service = service_;
    area(e_)->listener = &listener;
    Match m = match(e_, writer_);
    COMMENDReaderSampleListener *l = &service_->readerSampleListener;
    const REDASequenceNumber firstRelevant{0, 1};
    const MOXNtpTime now{30, 0};
    int64_t sn = 0;
    const auto data = [&](int value) {
        MIGGeneratorSample s = dataFor(e_, ++sn, 1, value);
        EXPECT_EQ(newData(m, s), 1);
    };
    const auto lost = [&] {
        l->onLostData(l, &firstRelevant, -1, &now, 2, m.argument.get(), worker_);
    };
    const struct {
        const char *name;
        bool wholeGroup;
        std::function<void()> receive;
    } cases[] = {
        {"data available", false, [&] { data(10); }},
        {"sample lost", false, lost},
        {"subscriber emptied on data available", true, [&] { data(11); }},
    };
    // The emptied subscriber's reader keeps its condition as well.
    PRESCondition *read = PRESPsReader_createReadCondition(handle(e_), 0xFFFFFFFF, 0xFFFFFFFF,
                                                           0xFFFFFFFF, 0xFFFFFFFF, worker_);
    ASSERT_NE(read, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SelfDestroy::wholeGroup = c.wholeGroup;
        SelfDestroy::result = -1;
        SelfDestroy::reason = 0;
        {
            LogCapture log(PRESLog_setBitmaps);
            c.receive();
            EXPECT_EQ(log.count("!delete local reader (from its own listener)"), 1) << log.all();
        }
        EXPECT_EQ(SelfDestroy::result, 0);
        EXPECT_EQ(SelfDestroy::reason, PRES_RETURN_PRECONDITION_NOT_MET);
        EXPECT_EQ(area(e_)->listenerCallDepth, 0);
    }
    SelfDestroy::wholeGroup = false;
    EXPECT_EQ(area(e_)->readConditionCount, 1);
    EXPECT_EQ(takeAll(e_), (std::vector<int>{10, 11}));
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e_), read, worker_), PRES_RETURN_OK);
    // Outside its listeners the destroy goes through.
    int reason = 0;
    ASSERT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e_, worker_),
              1);
    readers_.erase(std::remove(readers_.begin(), readers_.end(), e_), readers_.end());
}

} // namespace
