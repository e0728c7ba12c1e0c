// The notification of what a reader queue committed: the choice of the
// data-available listener over reader, subscriber and service, the rejected
// and lost statuses, the conditions' triggers after the listeners, and the
// two match actions with the historical-data check.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "osapi/osapi_semaphore.h"
#include "pres/pres_identity.h"
#include "pres/pres_psServiceLink.h"
#include "psReaderMatchFixture.h"
#include "psService/PsServiceReaderCallbacksI.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Every listener level records "level:operation" ("r", "g", "s").
struct Recorder {
    static inline std::vector<std::string> calls;
    template <char L> static void available(void *, PRESLocalEndpoint *, REDAWorker *) {
        calls.emplace_back(std::string(1, L) + ":available");
    }
    template <char L> static void onReaders(void *, PRESPsReaderGroup *, REDAWorker *) {
        calls.emplace_back(std::string(1, L) + ":onReaders");
    }
    template <char L>
    static void rejected(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        calls.emplace_back(
            std::string(1, L) + ":rejected " +
            std::to_string(
                static_cast<const PRESPsServiceSampleRejectedStatus *>(s)->totalCountChange));
    }
    template <char L> static void lost(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        calls.emplace_back(
            std::string(1, L) + ":lost " +
            std::to_string(
                static_cast<const PRESPsServiceSampleLostStatus *>(s)->totalCountChange));
    }
    template <char L> static PRESPsReaderListener listener() {
        return {nullptr, nullptr,      rejected<L>, nullptr,     lost<L>,
                nullptr, available<L>, nullptr,     onReaders<L>};
    }
};
PRESPsReaderListener gReader = Recorder::listener<'r'>();
PRESPsReaderListener gGroup = Recorder::listener<'g'>();
PRESPsServiceListener gService{Recorder::listener<'s'>(), {}};

// One committal record of a reader's queue, listed alone.
struct Record {
    PRESReaderQueueComittalInfo info{};
    REDAInlineList list{};
};

class ReaderNotify : public pstest::PsReaderMatchFixture {
  protected:
    void SetUp() override {
        PsReaderMatchFixture::SetUp();
        Recorder::calls.clear();
    }
    void prepare(Record &r, PRESLocalEndpoint *e) {
        PRESReaderQueueComittalInfo_initialize(&r.info, isKeyed(e) ? 1 : 0, area(e)->queue,
                                               area(e));
        REDAInlineList_addNodeToBackEA(&r.list, &r.info.node);
    }
    int notify(Record &r) {
        const MOXNtpTime now{5, 0};
        return PRESPsService_readerNotifyOfReaderQueueChanges(service_, &r.list, nullptr, &now,
                                                              &now, 0, worker_);
    }
    static PRESStatusCondition &condition(PRESLocalEndpoint *e) {
        return e->head.entity.statusCondition;
    }
    PRESStatusCondition &subscriberCondition() {
        return static_cast<PRESPsReaderGroup *>(subscriber_)->head.entity.statusCondition;
    }
};

TEST_F(ReaderNotify, TheDataAvailableChoice) {
    enum Level : uint32_t { None = 0, Reader = 1, Group = 2, Service = 4 };
    struct Row {
        const char *name;
        uint32_t readerKind; // object id
        uint32_t listeners;  // levels with a listener
        uint32_t readerMask, groupMask, serviceMask;
        int32_t skip;
        std::vector<std::string> calls;
        int32_t dataAvailable, dataOnReaders; // flags after
    };
    const Row rows[] = {
        {"service data on readers",
         0x104,
         Reader | Group | Service,
         0x80,
         0x80,
         0x84,
         0,
         {"s:onReaders"},
         1,
         0},
        {"reader only", 0x104, Reader, 0x80, 0, 0, 0, {"r:available"}, 0, 0},
        {"reader mask, no listener", 0x104, Group | Service, 0x80, 0x80, 0x80, 0, {}, 1, 1},
        {"subscriber first", 0x104, Reader | Group, 0x80, 0x04, 0, 0, {"g:onReaders"}, 1, 0},
        {"skipped subscriber", 0x104, Reader | Group, 0x80, 0x04, 0, 1, {"r:available"}, 0, 0},
        {"subscriber mask, no listener", 0x104, Reader, 0x80, 0x04, 0x04, 0, {}, 1, 1},
        {"subscriber data available", 0x104, Group, 0, 0x80, 0, 0, {"g:available"}, 0, 0},
        {"service", 0x104, Service, 0, 0, 0x80, 0, {"s:available"}, 0, 0},
        {"local-only reader", 0x13C, Service, 0, 0, 0x80, 0, {}, 1, 1},
        {"nobody", 0x104, Reader | Group | Service, 0, 0, 0, 0, {}, 1, 1},
    };
    uint32_t next = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Recorder::calls.clear();
        PRESLocalEndpoint *e = reader(row.readerKind + (next += 0x10000));
        PRESPsServiceReaderRW *rw = area(e);
        rw->listener = (row.listeners & Reader) != 0 ? &gReader : nullptr;
        rw->listenerMask = row.readerMask;
        rw->groupListener = (row.listeners & Group) != 0 ? &gGroup : nullptr;
        rw->groupListenerMask = row.groupMask;
        rw->immutableWord5 = row.skip;
        ASSERT_EQ(PRESPsService_setServiceListener(
                      &service_->parent, (row.listeners & Service) != 0 ? &gService : nullptr,
                      row.serviceMask),
                  1);
        condition(e).enabledStatuses = 0xFFFFFFFF;
        condition(e).activeStatuses = 0;
        subscriberCondition().enabledStatuses = 0xFFFFFFFF;
        subscriberCondition().activeStatuses = 0;
        Record r;
        prepare(r, e);
        r.info.dataAvailable = 1;
        EXPECT_EQ(notify(r), 1);
        EXPECT_EQ(Recorder::calls, row.calls);
        EXPECT_EQ(rw->dataAvailable, row.dataAvailable);
        EXPECT_EQ(static_cast<PRESPsReaderGroup *>(subscriber_)->dataOnReadersPending,
                  row.dataOnReaders);
        // A call pulses both status conditions, none latches both bits.
        const bool called = !row.calls.empty();
        EXPECT_EQ((condition(e).activeStatuses & PRES_STATUS_DATA_AVAILABLE) != 0, !called);
        EXPECT_EQ((subscriberCondition().activeStatuses & PRES_STATUS_DATA_ON_READERS) != 0,
                  !called);
        EXPECT_EQ(REDAInlineList_getSize(&r.list), 0);
    }
    ASSERT_EQ(PRESPsService_setServiceListener(&service_->parent, nullptr, 0), 1);
}

TEST_F(ReaderNotify, AGroupOfKind0x3ENeverCallsTheServiceForDataOnReaders) {
    PRESPsReaderGroupProperty p{};
    p.presentation.groupPresentationWord = 1;
    int reason = 0;
    void *local = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x3E, &p, nullptr,
                                            0, nullptr, worker_);
    ASSERT_NE(local, nullptr);
    void *saved = subscriber_;
    subscriber_ = local;
    PRESLocalEndpoint *e = reader(0x104);
    subscriber_ = saved;
    ASSERT_EQ(PRESPsService_setServiceListener(&service_->parent, &gService, 0x84), 1);
    Record r;
    prepare(r, e);
    r.info.dataAvailable = 1;
    EXPECT_EQ(notify(r), 1);
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"s:available"}));
    ASSERT_EQ(PRESPsService_setServiceListener(&service_->parent, nullptr, 0), 1);
    EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e, worker_),
              1);
    readers_.pop_back();
    EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, local, worker_), 1);
}

TEST_F(ReaderNotify, RejectedAndLostSamples) {
    struct Row {
        const char *name;
        bool listener;
        uint32_t attributes;
        int32_t handleKind;
        int32_t changeAfter;
    };
    const Row rows[] = {
        {"taken", true, 0, 1, 0},
        {"left pending", false, 0, 1, 2},
        {"protected key", true,
         PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID | PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED,
         2, 0},
        {"key bit without valid attributes", true, PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED,
         1, 0},
    };
    uint32_t next = 0x104;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Recorder::calls.clear();
        PRESLocalEndpoint *e = reader(next += 0x100);
        PRESPsServiceReaderRW *rw = area(e);
        std::memcpy(e->securityAttributes, &row.attributes, sizeof(row.attributes));
        rw->listener = row.listener ? &gReader : nullptr;
        rw->listenerMask = PRES_STATUS_SAMPLE_REJECTED | PRES_STATUS_SAMPLE_LOST;
        Record r;
        prepare(r, e);
        r.info.rejectedSampleCount = 2;
        r.info.lastRejectedReason = 3;
        r.info.rejectedInstanceKeyHash = keyHash(7);
        r.info.lostSampleCount = 4;
        r.info.lastLostReason = 6;
        EXPECT_EQ(notify(r), 1);
        const PRESPsServiceSampleRejectedStatus &rejected = rw->status.sampleRejected;
        EXPECT_EQ(rejected.totalCount, 2);
        EXPECT_EQ(rejected.totalCountChange, row.changeAfter);
        EXPECT_EQ(rejected.lastReason, 3);
        EXPECT_EQ(rejected.lastInstanceHandle.keyHash[0], 7);
        EXPECT_EQ(rejected.lastInstanceHandle.kind, row.handleKind);
        EXPECT_EQ(rw->status.sampleLost.totalCount, 4);
        EXPECT_EQ(rw->status.sampleLost.totalCountChange, row.changeAfter == 0 ? 0 : 4);
        EXPECT_EQ(rw->status.sampleLost.lastReason, 6);
        if (row.listener) {
            EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"r:rejected 2", "r:lost 4"}));
        } else {
            EXPECT_TRUE(Recorder::calls.empty());
        }
    }
}

TEST_F(ReaderNotify, AnEmptyListCallsNothing) {
    REDAInlineList empty{};
    const MOXNtpTime now{5, 0};
    EXPECT_EQ(PRESPsService_readerNotifyOfReaderQueueChanges(service_, &empty, nullptr, &now, &now,
                                                             0, worker_),
              1);
    EXPECT_TRUE(Recorder::calls.empty());
}

TEST_F(ReaderNotify, ConditionsAreSetOnlyAfterTheListeners) {
    // The listener sees the read condition not yet set; it is set after.
    PRESLocalEndpoint *e = reader(0x104);
    PRESCondition *c = PRESPsReader_createReadCondition(
        handle(e), PRES_SAMPLE_STATE_NOT_READ, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, worker_);
    ASSERT_NE(c, nullptr);
    static PRESCondition *seen = nullptr;
    static int valueSeen = -1;
    seen = c;
    PRESPsReaderListener l{};
    l.onDataAvailable = [](void *, PRESLocalEndpoint *, REDAWorker *) {
        valueSeen = PRESCondition_get_trigger_value(seen);
    };
    area(e)->listener = &l;
    area(e)->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    Record r;
    prepare(r, e);
    r.info.dataAvailable = 1;
    r.info.readConditionStates = PRESReadCondition_convertMasksToBitsI(2, 1, 1, 1);
    EXPECT_EQ(notify(r), 1);
    EXPECT_EQ(valueSeen, 0);
    EXPECT_EQ(PRESCondition_get_trigger_value(c), 1);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e), c, worker_), PRES_RETURN_OK);
}

TEST_F(ReaderNotify, ConditionsAreSetOnlyAfterTheListenersOfAReception) {
    // The same through onNewData, which holds the reader's area while the
    // listeners run: a condition no wait set is attached to still takes its
    // value only after them.
    PRESLocalEndpoint *e = reader(0x107);
    const REDAWeakReference writer = remoteWriter(kWriter);
    Match m = match(e, writer);
    PRESCondition *c = PRESPsReader_createReadCondition(
        handle(e), PRES_SAMPLE_STATE_NOT_READ, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, worker_);
    ASSERT_NE(c, nullptr);
    static PRESCondition *seen = nullptr;
    static int valueSeen = -1;
    seen = c;
    valueSeen = -1;
    PRESPsReaderListener l{};
    l.onDataAvailable = [](void *, PRESLocalEndpoint *, REDAWorker *) {
        valueSeen = PRESCondition_get_trigger_value(seen);
    };
    area(e)->listener = &l;
    area(e)->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    MIGGeneratorSample s = dataFor(e, 1, 1, 7);
    REDASequenceNumber window{0, 1};
    const REDASequenceNumber bound{0, 2};
    int keep = 0;
    const MOXNtpTime at{20, 0};
    COMMENDReaderSampleListener *sl = &service_->readerSampleListener;
    ASSERT_EQ(sl->onNewData(sl, &window, &bound, &keep, &s, -1, &at, m.argument.get(), worker_), 1);
    EXPECT_EQ(valueSeen, 0);
    EXPECT_EQ(PRESCondition_get_trigger_value(c), 1);
    area(e)->listener = nullptr;
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e), c, worker_), PRES_RETURN_OK);
}

TEST_F(ReaderNotify, AReceptionsDataAvailablePulseStillResetsAndWakes) {
    // Through onNewData, which holds the reader's area (and so the status
    // conditions'): a listener takes the data, so both statuses are pulsed.
    // A pulse of a condition no wait set is attached to resets a trigger it
    // found set; one with a wait set wakes the thread waiting on it.
    PRESLocalEndpoint *e = reader(0x107);
    const REDAWeakReference writer = remoteWriter(kWriter);
    Match m = match(e, writer);
    PRESPsReaderListener l{};
    l.onDataAvailable = [](void *, PRESLocalEndpoint *, REDAWorker *) {};
    area(e)->listener = &l;
    area(e)->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    PRESStatusCondition &reader = condition(e);
    PRESStatusCondition &group = subscriberCondition();
    reader.enabledStatuses = 0xFFFFFFFF;
    group.enabledStatuses = 0xFFFFFFFF;
    COMMENDReaderSampleListener *sl = &service_->readerSampleListener;
    const auto receive = [&](int64_t sn) {
        MIGGeneratorSample s = dataFor(e, sn, 1, 7);
        REDASequenceNumber window{0, static_cast<uint32_t>(sn)};
        const REDASequenceNumber bound{0, static_cast<uint32_t>(sn + 1)};
        int keep = 0;
        const MOXNtpTime at{20, 0};
        return sl->onNewData(sl, &window, &bound, &keep, &s, -1, &at, m.argument.get(), worker_);
    };

    // Both found set: both reset, no status latched.
    reader.parent.triggerValue = 1;
    group.parent.triggerValue = 1;
    ASSERT_EQ(receive(1), 1);
    EXPECT_EQ(PRESCondition_get_trigger_value(&reader.parent), 0);
    EXPECT_EQ(PRESCondition_get_trigger_value(&group.parent), 0);
    EXPECT_EQ(reader.activeStatuses & PRES_STATUS_DATA_AVAILABLE, 0u);
    EXPECT_EQ(group.activeStatuses & PRES_STATUS_DATA_ON_READERS, 0u);

    // A thread waiting on the reader's status condition, already reset.
    REDAExclusiveArea *waitArea = env_.area(60, "wait set");
    REDAWorker *waiter = env_.worker("waiter");
    REDAWorker *probe = env_.worker("probe");
    PRESWaitSet *waitSet = PRESWaitSet_new(waitArea, worker_);
    ASSERT_NE(waitSet, nullptr);
    ASSERT_EQ(PRESWaitSet_attach_condition(waitSet, &reader.parent, worker_), PRES_RETURN_OK);
    std::atomic<int> result{-1};
    std::thread thread([&] {
        const MOXNtpTime timeout{10, 0};
        result = PRESWaitSet_wait(waitSet, &timeout, waiter);
        if (result == PRES_RETURN_OK) {
            PRESWaitSet_end_wait(waitSet, waiter);
        }
    });
    bool asleep = false;
    for (int i = 0; i < 10000 && !asleep; ++i) {
        REDAWorker_enterExclusiveArea(probe, nullptr, waitSet->exclusiveArea);
        asleep = waitSet->waiting && waitSet->wakeupPending;
        REDAWorker_leaveExclusiveArea(probe, nullptr, waitSet->exclusiveArea);
        if (!asleep) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(asleep);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(receive(2), 1);
    thread.join();
    EXPECT_EQ(result.load(), PRES_RETURN_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(PRESWaitSet_detach_condition(waitSet, &reader.parent, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESWaitSet_delete(waitSet, worker_), 1);
    area(e)->listener = nullptr;
}

TEST_F(ReaderNotify, AReceptionsDataAvailableSetLatchesOrTellsTheWaitSet) {
    // Through onNewData with no listener: both statuses are set. A set that
    // finds its condition already set with the status active and no wait set
    // attached changes nothing; any other start ends set with the status
    // added to the ones active, and an attached wait set is told each time.
    PRESLocalEndpoint *e = reader(0x107);
    const REDAWeakReference writer = remoteWriter(kWriter);
    Match m = match(e, writer);
    PRESStatusCondition &reader = condition(e);
    PRESStatusCondition &group = subscriberCondition();
    reader.enabledStatuses = 0xFFFFFFFF;
    group.enabledStatuses = 0xFFFFFFFF;
    COMMENDReaderSampleListener *sl = &service_->readerSampleListener;
    int64_t sn = 0;
    const auto receive = [&]() {
        ++sn;
        MIGGeneratorSample s = dataFor(e, sn, 1, 7);
        REDASequenceNumber window{0, static_cast<uint32_t>(sn)};
        const REDASequenceNumber bound{0, static_cast<uint32_t>(sn + 1)};
        int keep = 0;
        const MOXNtpTime at{20, 0};
        return sl->onNewData(sl, &window, &bound, &keep, &s, -1, &at, m.argument.get(), worker_);
    };
    constexpr uint32_t kOther = PRES_STATUS_SAMPLE_LOST;
    struct Case {
        const char *name;
        int32_t trigger;
        uint32_t active; // besides the status the reception sets
        bool withStatus;
    };
    for (const Case &c :
         {Case{"reset", 0, 0, false}, Case{"set by another status", 1, kOther, false},
          Case{"set with the status", 1, kOther, true},
          Case{"set with the status alone", 1, 0, true}}) {
        SCOPED_TRACE(c.name);
        reader.parent.triggerValue = c.trigger;
        group.parent.triggerValue = c.trigger;
        reader.activeStatuses = c.active | (c.withStatus ? PRES_STATUS_DATA_AVAILABLE : 0u);
        group.activeStatuses = c.active | (c.withStatus ? PRES_STATUS_DATA_ON_READERS : 0u);
        ASSERT_EQ(receive(), 1);
        EXPECT_EQ(PRESCondition_get_trigger_value(&reader.parent), 1);
        EXPECT_EQ(PRESCondition_get_trigger_value(&group.parent), 1);
        EXPECT_EQ(reader.activeStatuses & (PRES_STATUS_DATA_AVAILABLE | kOther),
                  PRES_STATUS_DATA_AVAILABLE | c.active);
        EXPECT_EQ(group.activeStatuses & (PRES_STATUS_DATA_ON_READERS | kOther),
                  PRES_STATUS_DATA_ON_READERS | c.active);
    }

    // Already set with the status, but a wait set is attached: it is told.
    REDAExclusiveArea *waitArea = env_.area(60, "wait set");
    PRESWaitSet *waitSet = PRESWaitSet_new(waitArea, worker_);
    ASSERT_NE(waitSet, nullptr);
    ASSERT_EQ(PRESWaitSet_attach_condition(waitSet, &reader.parent, worker_), PRES_RETURN_OK);
    ASSERT_EQ(PRESCondition_get_trigger_value(&reader.parent), 1);
    const int32_t events = waitSet->eventCount;
    ASSERT_EQ(receive(), 1);
    EXPECT_EQ(waitSet->eventCount, events + 1);
    EXPECT_EQ(PRESCondition_get_trigger_value(&reader.parent), 1);
    EXPECT_EQ(PRESWaitSet_detach_condition(waitSet, &reader.parent, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESWaitSet_delete(waitSet, worker_), 1);
}

// A reliable keyed queue with room for one sample per instance. Samples that
// arrived ahead of the next one to commit are held when their instance
// fills; each take by the listener makes room, and the queue's retry
// commits the next held sample. A sample at the head finds its instance
// full is refused instead, for the writer to send again.
class ReaderRetry : public pstest::PsReaderMatchFixture,
                    public ::testing::WithParamInterface<int32_t> {
  protected:
    void SetUp() override {
        reliableQueues_ = true;
        maxSamplesPerInstance_ = 1;
        PsReaderMatchFixture::SetUp();
        current = this;
        seen.clear();
        e_ = reader(0x107);
        area(e_)->groupPresentation.presentation.accessScope = GetParam();
        writer_ = remoteWriter(kWriter);
    }
    void TearDown() override {
        current = nullptr;
        PsReaderMatchFixture::TearDown();
    }
    // What the listener found at each call: the value it took, and whether
    // the reader's read-condition state was the queue's own.
    struct Seen {
        std::vector<int> values;
        bool upToDate;
        bool operator==(const Seen &) const = default;
        friend void PrintTo(const Seen &s, std::ostream *os) {
            *os << "{" << ::testing::PrintToString(s.values) << (s.upToDate ? " current" : " stale")
                << "}";
        }
    };
    static void takeOnce(void *, PRESLocalEndpoint *e, REDAWorker *) {
        ReaderRetry &t = *current;
        PRESPsServiceReaderRW *rw = area(e);
        const bool upToDate = rw->readConditionState.current ==
                              static_cast<uint32_t>(PRESReadCondition_getReadConditionState(rw));
        pstest::Loan l = t.readOrTake(e, true);
        t.seen.push_back({l.infoCount > 0 ? values(e, l) : std::vector<int>{}, upToDate});
        EXPECT_EQ(t.finish(e, l), 1);
    }
    // DATA sn of the writer with value 10 * sn, as the reliable service
    // passes it: lead is the first number it misses before, unreceived the
    // first after (in order by default: committed up to the next number).
    int receive(const Match &m, int sn, int key = 1, int lead = 0, int unreceived = 0) {
        MIGGeneratorSample s = dataFor(e_, sn, key, 10 * sn);
        REDASequenceNumber window{0, static_cast<uint32_t>(lead != 0 ? lead : sn)};
        const REDASequenceNumber bound{
            0, static_cast<uint32_t>(unreceived != 0 ? unreceived : sn + 1)};
        int keep = 0;
        const MOXNtpTime at{20, 0};
        COMMENDReaderSampleListener *sl = &service_->readerSampleListener;
        return sl->onNewData(sl, &window, &bound, &keep, &s, -1, &at, m.argument.get(), worker_);
    }
    // 3 and 2 ahead of 1, then 1: the queue commits 1 and holds 2 and 3.
    void receiveAheadThenFirst(const Match &m) {
        ASSERT_EQ(receive(m, 3, 1, 1, 1), 1);
        ASSERT_EQ(receive(m, 2, 1, 1, 1), 1);
        ASSERT_EQ(receive(m, 1, 1, 1, 4), 1);
    }
    int32_t freeCount(const Match &m) {
        COMMENDReaderSampleListener *sl = &service_->readerSampleListener;
        return sl->onGetFreeCount(sl, m.argument.get(), worker_);
    }
    static inline ReaderRetry *current = nullptr;
    std::vector<Seen> seen;
    PRESLocalEndpoint *e_ = nullptr;
    REDAWeakReference writer_{};
};

INSTANTIATE_TEST_SUITE_P(Scopes, ReaderRetry, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return i.param == 0 ? std::string("Instance") : std::string("Group");
                         });

TEST_P(ReaderRetry, EveryCommittingRetryIsNotifiedOnceAfterTheConditions) {
    Match m = match(e_, writer_);
    receiveAheadThenFirst(m);
    PRESLocalEndpoint *e = e_;
    PRESPsReaderListener l{};
    l.onDataAvailable = takeOnce;
    area(e)->listener = &l;
    area(e)->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    // The first sample's record: its take lets the queue commit the second,
    // whose take lets it commit the third; then the retry commits nothing.
    Record r;
    PRESReaderQueueComittalInfo_initialize(&r.info, 1, area(e)->queue, area(e));
    REDAInlineList_addNodeToBackEA(&r.list, &r.info.node);
    r.info.dataAvailable = 1;
    r.info.readConditionStates =
        static_cast<uint32_t>(PRESReadCondition_getReadConditionState(area(e)));
    const MOXNtpTime now{30, 0};
    EXPECT_EQ(PRESPsService_readerNotifyOfReaderQueueChanges(service_, &r.list, nullptr, &now, &now,
                                                             0, worker_),
              1);
    EXPECT_EQ(seen, (std::vector<Seen>{{{10}, true}, {{20}, true}, {{30}, true}}));
    EXPECT_EQ(REDAInlineList_getSize(&r.list), 0);
    area(e)->listener = nullptr;
}

// What the queue still holds for its instance's room when the writer goes
// was acknowledged to the writer and never reaches the application: the
// reader counts it lost. What was committed stays readable.
TEST_P(ReaderRetry, SamplesHeldWhenTheWriterGoesCountLost) {
    Match m = match(e_, writer_);
    receiveAheadThenFirst(m);
    const PRESPsServiceMatchingKey key{m.session, e_->head.entity.guid.objectId};
    const MOXNtpTime now{30, 0};
    int readWake = -1;
    int indexWake = -1;
    ASSERT_EQ(PRESPsService_removeRemoteSessionWriterFromLocalReader(
                  service_, &readWake, &indexWake, area(e_), m.rw, &key, &now, &now, 1, worker_),
              1);
    const PRESPsServiceSampleLostStatus &lost = area(e_)->status.sampleLost;
    EXPECT_EQ(lost.totalCount, 2);
    EXPECT_EQ(lost.totalCountChange, 2) << "no listener took it";
    EXPECT_EQ(lost.lastReason, 15) << "lost by the instance's sample limit";
    pstest::Loan l = readOrTake(e_, true);
    const std::vector<int> taken = l.infoCount > 0 ? values(e_, l) : std::vector<int>{};
    EXPECT_EQ(finish(e_, l), 1);
    EXPECT_NE(std::find(taken.begin(), taken.end(), 10), taken.end());
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 20), 0);
}

// In order, a sample its instance has no room for is refused, not held and
// acknowledged: the writer keeps it and sends it again. So is any later one
// while it waits, whatever its instance, so that the acknowledged number
// stays below it; and no repair is asked for while its instance is full.
// A take makes room, and the repaired sample goes in.
TEST_P(ReaderRetry, AFullInstanceRefusesTheSampleAtTheHead) {
    Match m = match(e_, writer_);
    const PRESPsServiceSampleRejectedStatus &rejected = area(e_)->status.sampleRejected;
    ASSERT_EQ(receive(m, 1), 1);
    EXPECT_EQ(receive(m, 2), 0) << "its instance is full";
    EXPECT_EQ(rejected.totalCount, 1);
    EXPECT_EQ(rejected.lastReason, 3);
    EXPECT_EQ(receive(m, 3, 2, 2, 2), 0) << "another instance, past the refused one";
    EXPECT_EQ(rejected.totalCount, 2);
    EXPECT_EQ(freeCount(m), 0);

    pstest::Loan l = readOrTake(e_, true);
    EXPECT_EQ(l.infoCount > 0 ? values(e_, l) : std::vector<int>{}, std::vector<int>{10});
    EXPECT_EQ(finish(e_, l), 1);
    EXPECT_GT(freeCount(m), 0);
    EXPECT_EQ(receive(m, 2), 1);
    EXPECT_EQ(receive(m, 3, 2), 1) << "its own instance has room";
    EXPECT_EQ(receive(m, 4), 0);
    l = readOrTake(e_, true);
    EXPECT_EQ(l.infoCount > 0 ? values(e_, l) : std::vector<int>{}, (std::vector<int>{20, 30}));
    EXPECT_EQ(finish(e_, l), 1);

    // Nothing acknowledged is held: the writer's removal loses nothing.
    const PRESPsServiceMatchingKey key{m.session, e_->head.entity.guid.objectId};
    const MOXNtpTime now{30, 0};
    int readWake = -1;
    int indexWake = -1;
    ASSERT_EQ(PRESPsService_removeRemoteSessionWriterFromLocalReader(
                  service_, &readWake, &indexWake, area(e_), m.rw, &key, &now, &now, 1, worker_),
              1);
    EXPECT_EQ(area(e_)->status.sampleLost.totalCount, 0);
}

// A keyed queue that holds nothing back has nothing to retry after a
// commit; what the listener did meanwhile (nothing, a read, a take) still
// shows in the conditions once the notification returns.
TEST_F(ReaderNotify, AListenerThatReadsOrTakesLeavesTheConditionsCurrent) {
    enum Action { None, Read, Take };
    static Action action = None;
    static int calls = 0;
    // The test's own type: the listener reaches the fixture's protected helpers.
    static std::remove_pointer_t<decltype(this)> *self = nullptr;
    struct Row {
        const char *name;
        Action action;
        int notRead, read, any; // the three conditions' triggers after
    };
    const Row rows[] = {
        {"nothing", None, 1, 0, 1},
        {"read", Read, 0, 1, 1},
        {"take", Take, 0, 0, 0},
    };
    const REDAWeakReference writer = remoteWriter(kWriter);
    uint32_t objectId = 0x107;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESLocalEndpoint *e = reader(objectId);
        objectId += 0x100;
        Match m = match(e, writer);
        PRESCondition *c[3] = {
            PRESPsReader_createReadCondition(handle(e), PRES_SAMPLE_STATE_NOT_READ, 0xFFFFFFFF,
                                             0xFFFFFFFF, 0xFFFFFFFF, worker_),
            PRESPsReader_createReadCondition(handle(e), PRES_SAMPLE_STATE_READ, 0xFFFFFFFF,
                                             0xFFFFFFFF, 0xFFFFFFFF, worker_),
            PRESPsReader_createReadCondition(handle(e), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                             0xFFFFFFFF, worker_)};
        for (PRESCondition *x : c) {
            ASSERT_NE(x, nullptr);
        }
        action = row.action;
        calls = 0;
        self = this;
        PRESPsReaderListener l{};
        l.onDataAvailable = [](void *, PRESLocalEndpoint *r, REDAWorker *) {
            ++calls;
            if (action != None) {
                pstest::Loan loan = self->readOrTake(r, action == Take);
                EXPECT_EQ(loan.infoCount, 1);
                EXPECT_EQ(self->finish(r, loan), 1);
            }
        };
        area(e)->listener = &l;
        area(e)->listenerMask = PRES_STATUS_DATA_AVAILABLE;
        MIGGeneratorSample s = dataFor(e, 1, 1, 7);
        REDASequenceNumber window{0, 1};
        const REDASequenceNumber bound{0, 2};
        int keep = 0;
        const MOXNtpTime at{20, 0};
        COMMENDReaderSampleListener *sl = &service_->readerSampleListener;
        ASSERT_EQ(sl->onNewData(sl, &window, &bound, &keep, &s, -1, &at, m.argument.get(), worker_),
                  1);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(PRESCondition_get_trigger_value(c[0]), row.notRead);
        EXPECT_EQ(PRESCondition_get_trigger_value(c[1]), row.read);
        EXPECT_EQ(PRESCondition_get_trigger_value(c[2]), row.any);
        EXPECT_EQ(area(e)->readConditionState.current,
                  static_cast<uint32_t>(PRESReadCondition_getReadConditionState(area(e))));
        area(e)->listener = nullptr;
        for (PRESCondition *x : c) {
            EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e), x, worker_), PRES_RETURN_OK);
        }
    }
}

class MatchActions : public pstest::PsReaderMatchFixture {
  protected:
    void SetUp() override {
        PsReaderMatchFixture::SetUp();
        e_ = reader(0x107);
        writer_ = remoteWriter(kWriter, 2);
    }
    int act(int32_t action, int32_t sessions, int *reason) {
        int32_t count = sessions;
        return PRESPsService_updateLocalReaderRemoteWriterMatchesWithAction(
            service_, reason, &count, area(e_), &kWriter, &writer_, action, worker_);
    }
    PRESLocalEndpoint *e_ = nullptr;
    REDAWeakReference writer_{};
};

TEST_F(MatchActions, LivelinessRevivesEverySessionMatch) {
    Match first = match(e_, writer_, 0, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    Match second = match(e_, writer_, 1, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    int reason = 0;
    EXPECT_EQ(act(PRES_PS_SERVICE_MATCH_ACTION_LIVELINESS, -1, &reason), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(first.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(second.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
}

TEST_F(MatchActions, FailuresAndTheirReasons) {
    Match first = match(e_, writer_);
    Match second = match(e_, writer_, 1);
    int reason = 0;
    {
        // No session match is reported in the statuses.
        first.rw->isLinked = 0;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(act(PRES_PS_SERVICE_MATCH_ACTION_LIVELINESS, 2, &reason), 0);
        EXPECT_EQ(log.count("found reportable match"), 1) << log.all();
        first.rw->isLinked = 1;
    }
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(act(7, 2, &reason), 0);
        EXPECT_EQ(log.count("unexpected action 7"), 1) << log.all();
    }
    {
        // A third session has no match.
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(act(PRES_PS_SERVICE_MATCH_ACTION_LIVELINESS, 3, &reason), 0);
        EXPECT_EQ(log.count("!goto key look up matched session writer"), 1) << log.all();
    }
    {
        // The writer's record is gone.
        const REDAWeakReference gone{writer_.manager, writer_.index, writer_.epoch + 1};
        int32_t count = -1;
        EXPECT_EQ(PRESPsService_updateLocalReaderRemoteWriterMatchesWithAction(
                      service_, &reason, &count, area(e_), &kWriter, &gone,
                      PRES_PS_SERVICE_MATCH_ACTION_LIVELINESS, worker_),
                  0);
        EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    }
    (void)second;
}

TEST_F(MatchActions, HistoricalDataIsAwaitedUntilCommitted) {
    Match m = match(e_, writer_);
    Match other = match(e_, writer_, 1);
    m.rw->awaitsHistoricalData = 1;
    int reason = 0;
    // An unknown target: the waiting match counts.
    EXPECT_EQ(act(PRES_PS_SERVICE_MATCH_ACTION_HISTORICAL_DATA, 2, &reason), 1);
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 1);
    // The check only refreshes the next number while the target is unknown.
    m.rw->nextExpectedSn = REDASequenceNumber{0, 0};
    pavo::pres::readerCallbacks::checkHistoricalData(area(e_), m.rw);
    EXPECT_EQ(m.rw->nextExpectedSn.low, 1u);
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 1);
    // A target the queue's next number passes releases the waiter.
    MOXOsapiSemaphore *sem = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ASSERT_NE(sem, nullptr);
    area(e_)->historicalDataSemaphore = sem;
    m.rw->historicalDataEndSn = REDASequenceNumber{0, 0};
    m.rw->nextExpectedSn = REDASequenceNumber{0, 0};
    pavo::pres::readerCallbacks::checkHistoricalData(area(e_), m.rw);
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 0);
    const MOXNtpTime zero{0, 0};
    EXPECT_EQ(MOXOsapiSemaphore_take(sem, &zero), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    area(e_)->historicalDataSemaphore = nullptr;
    MOXOsapiSemaphore_delete(sem);
    (void)other;
}

} // namespace
