// The reader liveliness event over readers matched by hand: remote writers
// whose lease ran out go NOT_ALIVE (every reader concerned is told and its
// tagged conditions woken), a writer whose participant is unknown is
// skipped without stopping the walk, and a writer asserting again comes
// ALIVE.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "event/event_passiveGenerator.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_condition.h"
#include "pres/pres_participant.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psServiceLiveliness.h"
#include "psReaderMatchFixture.h"
#include "support/logCapture.h"

namespace {

class PsServiceReaderLiveliness : public pstest::PsReaderMatchFixture {
  protected:
    void SetUp() override {
        pstest::PsReaderMatchFixture::SetUp();
        service_->enabled = 1;
        PRESParticipant_getGuid(participant(), &localWriter_);
        localWriter_.objectId = 0x102;
    }
    void TearDown() override {
        service_->enabled = 0;
        pstest::PsReaderMatchFixture::TearDown();
    }

    // A MANUAL_BY_TOPIC remote writer with a one-second lease, last asserted
    // now.
    REDAWeakReference manualWriter(const MIGRtpsGuid &guid, const MOXNtpTime &lease = {1, 0}) {
        const REDAWeakReference reference = livelyWriter(guid, 2, lease);
        writers_.push_back(writerRW());
        return reference;
    }
    PRESLocalEndpoint *leasedReader(uint32_t objectId) {
        PRESLocalEndpoint *e = reader(objectId);
        area(e)->liveliness.leaseDuration = {1, 0};
        return e;
    }
    // A match as the link leaves it: linked in the best-effort service and
    // counted alive in the reader's statuses.
    Match linked(PRESLocalEndpoint *e, const REDAWeakReference &writer) {
        Match m = match(e, writer);
        m.rw->linkedServices = PRES_PS_SERVICE_LINKED_BEST_EFFORT;
        PRESPsService_changeReaderLivelinessStatus(service_, area(e), &writerGuid_,
                                                   PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker_);
        return m;
    }
    void armReaderEvent() {
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        const MOXNtpTime lease{1, 0};
        ASSERT_EQ(
            PRESPsService_updateReaderMinLeaseDuration(service_, &infinite, &lease, 0, 0, worker_),
            1);
    }
    void fire() {
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
    }
    int pendingReaderEvents(int listener = 3, MOXNtpTime *at = nullptr) {
        int n = 0;
        auto *g = reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&g->pending); node != nullptr;
             node = node->next) {
            const auto *e = reinterpret_cast<const MOXEvent *>(node);
            if (e->listener ==
                reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[listener])) {
                ++n;
                if (at != nullptr) {
                    *at = e->time;
                }
            }
        }
        return n;
    }
    static const PRESLivelinessChangedStatus &liveliness(PRESLocalEndpoint *e) {
        return area(e)->status.livelinessChanged;
    }

    MIGRtpsGuid localWriter_{};
    std::vector<PRESPsServiceRemoteWriterRW *> writers_;
};

// Two readers of one writer that stops asserting: both matches go NOT_ALIVE
// in one firing and both readers count it; the event keeps running, and a
// new assertion brings both back ALIVE.
TEST_F(PsServiceReaderLiveliness, AnExpiredWriterGoesNotAliveForEveryReaderAndComesBack) {
    PRESLocalEndpoint *keyed = leasedReader(0x107);
    PRESLocalEndpoint *unkeyed = leasedReader(0x204);
    writerGuid_ = localWriter_;
    const REDAWeakReference w = manualWriter(localWriter_);
    const Match a = linked(keyed, w);
    const Match b = linked(unkeyed, w);
    ASSERT_NO_FATAL_FAILURE(armReaderEvent());
    EXPECT_EQ(pendingReaderEvents(), 1);

    clock_.advanceMilliseconds(500);
    fire();
    EXPECT_EQ(a.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    clock_.advanceMilliseconds(1000);
    fire();
    EXPECT_EQ(a.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(b.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(liveliness(keyed).notAliveCountChange, 1);
    EXPECT_EQ(liveliness(unkeyed).notAliveCountChange, 1);
    EXPECT_EQ(pendingReaderEvents(), 1);

    writers_[0]->lastLivelinessAssertion = clock_.now();
    clock_.advanceMilliseconds(1000);
    fire();
    EXPECT_EQ(a.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(b.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(liveliness(keyed).aliveCount, 1);
}

// A writer whose participant is not known (one just removed, whose writers
// go with it) cannot be judged: its match is left as it is, quietly, the
// other writer's match still changes, and the event runs again one lease
// later.
TEST_F(PsServiceReaderLiveliness, AnUnknownParticipantSkipsOnlyItsOwnMatch) {
    PRESLocalEndpoint *r = leasedReader(0x107);
    writerGuid_ = kWriter; // a prefix the participant does not know
    const Match lost = linked(r, manualWriter(kWriter));
    writerGuid_ = localWriter_;
    const Match known = linked(r, manualWriter(localWriter_));
    ASSERT_NO_FATAL_FAILURE(armReaderEvent());
    clock_.advanceMilliseconds(1500);
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION | MOX_LOG_BIT_WARN);
        fire();
        EXPECT_EQ(log.size(), 0u) << log.all("|");
    }
    EXPECT_EQ(lost.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(known.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(pendingReaderEvents(), 1);
}

// Three readers, the middle one matched only with a writer whose participant
// is gone: the first and third still lose their writer, the middle match is
// left as it was, and the event runs again one check period later.
TEST_F(PsServiceReaderLiveliness, AGoneParticipantInTheMiddleSkipsOnlyThatReader) {
    PRESLocalEndpoint *first = leasedReader(0x107);
    PRESLocalEndpoint *middle = leasedReader(0x207);
    PRESLocalEndpoint *third = leasedReader(0x307);
    writerGuid_ = localWriter_;
    const REDAWeakReference known = manualWriter(localWriter_);
    const Match a = linked(first, known);
    const Match c = linked(third, known);
    // A prefix the participant does not know, first in the table's order.
    const MIGRtpsGuid gone{1, 1, 1, 0x102};
    writerGuid_ = gone;
    const Match b = linked(middle, manualWriter(gone));
    ASSERT_NO_FATAL_FAILURE(armReaderEvent());
    clock_.advanceMilliseconds(1500);
    fire();
    EXPECT_EQ(a.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(b.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(c.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(liveliness(first).notAliveCountChange, 1);
    EXPECT_EQ(liveliness(middle).notAliveCountChange, 0);
    EXPECT_EQ(liveliness(third).notAliveCountChange, 1);
    MOXNtpTime at{};
    EXPECT_EQ(pendingReaderEvents(3, &at), 1);
    EXPECT_EQ(MOXNtpTime_compare(at, MOXNtpTime_sumI(clock_.now(), MOXNtpTime{1, 0})), 0);
}

// A match whose writer is not present (its removal began) is never judged;
// a disabled reader's match changes state and nothing of the reader does.
TEST_F(PsServiceReaderLiveliness, AbsentWritersAndDisabledReaders) {
    PRESLocalEndpoint *enabled = leasedReader(0x107);
    PRESLocalEndpoint *disabled = leasedReader(0x207);
    writerGuid_ = localWriter_;
    const REDAWeakReference w = manualWriter(localWriter_);
    const Match a = linked(enabled, w);
    const Match b = linked(disabled, w);
    disabled->head.entity.state = 0;
    writers_[0]->asserted = 0;
    ASSERT_NO_FATAL_FAILURE(armReaderEvent());
    clock_.advanceMilliseconds(1500);
    fire();
    EXPECT_EQ(a.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);

    writers_[0]->asserted = 1;
    clock_.advanceMilliseconds(1000);
    fire();
    EXPECT_EQ(a.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(b.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(liveliness(disabled).notAliveCountChange, 0);
    disabled->head.entity.state = 1;
}

// Two readers, each of its own writer, whose writers both expire in one
// firing: each reader's instance is left without writers and each reader's
// condition on that is woken, as a wait set of each, waiting on a thread of
// its own, sees.
TEST_F(PsServiceReaderLiveliness, WritersExpiringInOneFiringWakeEveryReadersConditions) {
    constexpr uint32_t kAll = 0xFFFFFFFF;
    REDAExclusiveArea *waitArea = env_.area(60, "wait set");
    struct Side {
        PRESLocalEndpoint *reader = nullptr;
        Match match;
        PRESCondition *condition = nullptr;
        PRESWaitSet *waitSet = nullptr;
        REDAWorker *waiter = nullptr;
        std::atomic<int> result{-1};
        std::thread thread;
    };
    Side sides[2];
    for (int i = 0; i < 2; ++i) {
        Side &side = sides[i];
        side.reader = leasedReader(0x107 + 0x100 * static_cast<uint32_t>(i));
        writerGuid_ = localWriter_;
        writerGuid_.objectId = 0x102 + 0x100 * static_cast<uint32_t>(i);
        side.match = linked(side.reader, manualWriter(writerGuid_));
        MIGGeneratorSample sample = dataFor(side.reader, 1, 3, 4);
        ASSERT_EQ(newData(side.match, sample, clock_.now()), 1);
        side.condition = PRESPsReader_createReadCondition(handle(side.reader), kAll, kAll,
                                                          PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                                                          kAll, worker_);
        ASSERT_NE(side.condition, nullptr);
        EXPECT_EQ(PRESCondition_get_trigger_value(side.condition), 0);
        side.waitSet = PRESWaitSet_new(waitArea, worker_);
        ASSERT_NE(side.waitSet, nullptr);
        ASSERT_EQ(PRESWaitSet_attach_condition(side.waitSet, side.condition, worker_),
                  PRES_RETURN_OK);
        side.waiter = env_.worker(i == 0 ? "first waiter" : "second waiter");
    }
    for (Side &side : sides) {
        side.thread = std::thread([&side] {
            const MOXNtpTime timeout{10, 0};
            side.result = PRESWaitSet_wait(side.waitSet, &timeout, side.waiter);
            if (side.result == PRES_RETURN_OK) {
                PRESWaitSet_end_wait(side.waitSet, side.waiter);
            }
        });
    }
    ASSERT_NO_FATAL_FAILURE(armReaderEvent());
    clock_.advanceMilliseconds(1500);
    fire();
    for (Side &side : sides) {
        side.thread.join();
        EXPECT_EQ(side.result.load(), PRES_RETURN_OK);
        EXPECT_EQ(side.match.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
        EXPECT_EQ(PRESCondition_get_trigger_value(side.condition), 1);
        EXPECT_EQ(PRESWaitSet_delete(side.waitSet, worker_), 1);
        int reason = 0;
        EXPECT_EQ(PRESPsReader_destroyAllConditions(handle(side.reader), &reason, worker_), 1);
    }
}

// An INFINITE-lease writer whose match is NOT_ALIVE comes back ALIVE at the
// next check; an expiring writer whose historical data the reader awaits
// ends that wait: the count reaches zero and the semaphore releases the
// thread waiting on it.
TEST_F(PsServiceReaderLiveliness, InfiniteLeasesReviveAndLostWritersEndHistoricalWaits) {
    PRESLocalEndpoint *r = leasedReader(0x107);
    writerGuid_ = localWriter_;
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    const Match revived = linked(r, manualWriter(localWriter_, infinite));
    revived.rw->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE;
    PRESPsService_changeReaderLivelinessStatus(service_, area(r), &localWriter_,
                                               PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE, worker_);
    MIGRtpsGuid other = localWriter_;
    other.objectId = 0x202;
    writerGuid_ = other;
    const Match awaited = linked(r, manualWriter(other));
    awaited.rw->awaitsHistoricalData = 1;
    PRESPsServiceReaderRW *rw = area(r);
    rw->historicalDataPendingCount = 1;
    MOXOsapiSemaphore *sem = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ASSERT_NE(sem, nullptr);
    rw->historicalDataSemaphore = sem;
    std::atomic<bool> released{false};
    std::thread waiting([&] {
        const MOXNtpTime timeout{10, 0};
        released = MOXOsapiSemaphore_take(sem, &timeout) == MOX_OSAPI_SEMAPHORE_STATUS_OK;
    });
    ASSERT_NO_FATAL_FAILURE(armReaderEvent());
    clock_.advanceMilliseconds(1500);
    fire();
    waiting.join();
    EXPECT_EQ(revived.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(awaited.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(liveliness(r).aliveCount, 1); // the revived one, the other lost
    EXPECT_EQ(liveliness(r).notAliveCount, 1);
    EXPECT_EQ(rw->historicalDataPendingCount, 0);
    EXPECT_TRUE(released.load());
    rw->historicalDataSemaphore = nullptr;
    MOXOsapiSemaphore_delete(sem);
}

// Reader deadlines: a keyed reader without instances and an unkeyed one
// without a linked writer miss nothing and are checked again one period
// later; an instance that gets no sample misses once a period, and with no
// listener the change count grows until the status is read.
TEST_F(PsServiceReaderLiveliness, ReaderDeadlinesCountMissesOnlyOfInstancesAndLinkedReaders) {
    constexpr int kReaderDeadline = 1;
    const MOXNtpTime period{1, 0};
    PRESLocalEndpoint *empty = reader(0x107);
    PRESLocalEndpoint *unlinked = reader(0x204);
    PRESLocalEndpoint *quiet = reader(0x307);
    writerGuid_ = localWriter_;
    const Match m = linked(quiet, manualWriter(localWriter_));
    MIGGeneratorSample sample = dataFor(quiet, 1, 7, 1);
    ASSERT_EQ(newData(m, sample, clock_.now()), 1);
    for (PRESLocalEndpoint *e : {empty, unlinked, quiet}) {
        area(e)->deadlinePeriod = period;
        ASSERT_EQ(PRESPsService_updateDeadline(service_, area(e), 1, worker_), 1);
    }
    EXPECT_EQ(pendingReaderEvents(kReaderDeadline), 3);
    for (int i = 1; i <= 2; ++i) {
        clock_.advanceMilliseconds(1100);
        fire();
        EXPECT_EQ(pendingReaderEvents(kReaderDeadline), 3) << "period " << i;
    }
    const auto &missed = [this](PRESLocalEndpoint *e) -> const PRESPsServiceDeadlineMissedStatus & {
        return area(e)->status.requestedDeadlineMissed;
    };
    EXPECT_EQ(missed(empty).totalCount, 0);
    EXPECT_EQ(missed(unlinked).totalCount, 0);
    EXPECT_EQ(missed(quiet).totalCount, 2);
    EXPECT_EQ(missed(quiet).totalCountChange, 2);
    // Nobody heard it: the status condition holds it.
    EXPECT_NE(quiet->head.entity.statusCondition.activeStatuses &
                  PRES_STATUS_REQUESTED_DEADLINE_MISSED,
              0u);
    EXPECT_EQ(empty->head.entity.statusCondition.activeStatuses &
                  PRES_STATUS_REQUESTED_DEADLINE_MISSED,
              0u);

    // The reader's mask has the bit but it has no listener: neither the
    // subscriber nor the service is asked, and the change stays pending;
    // without the bit the service's listener hears it and takes the change.
    static int heard = 0;
    heard = 0;
    PRESPsServiceListener serviceListener{};
    serviceListener.reader.onRequestedDeadlineMissed = [](void *, PRESLocalEndpoint *, const void *,
                                                          REDAWorker *) { ++heard; };
    service_->serviceListener = &serviceListener;
    service_->serviceListenerMask = PRES_STATUS_REQUESTED_DEADLINE_MISSED;
    area(quiet)->listener = nullptr;
    area(quiet)->listenerMask = PRES_STATUS_REQUESTED_DEADLINE_MISSED;
    clock_.advanceMilliseconds(1100);
    fire();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(missed(quiet).totalCountChange, 3);
    area(quiet)->listenerMask = 0;
    clock_.advanceMilliseconds(1100);
    fire();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(missed(quiet).totalCount, 4);
    EXPECT_EQ(missed(quiet).totalCountChange, 0);
    service_->serviceListener = nullptr;
    service_->serviceListenerMask = 0;
}

// The reader liveliness and deadline events fire on an event thread, with
// a lease and a deadline of a few milliseconds on a running clock, while a
// receive thread delivers the writer's samples to both readers: the writer
// keeps going NOT_ALIVE and coming back (for the tsan preset: the match,
// reader and remote writer records and the generator are the shared state).
TEST_F(PsServiceReaderLiveliness, EventsJudgeTheWriterWhileItsSamplesArrive) {
    const MOXNtpTime shortPeriod{0, 1u << 23}; // about 2 ms
    PRESLocalEndpoint *keyed = leasedReader(0x107);
    PRESLocalEndpoint *unkeyed = leasedReader(0x204);
    writerGuid_ = localWriter_;
    const REDAWeakReference w = manualWriter(localWriter_, shortPeriod);
    const Match a = linked(keyed, w);
    const Match b = linked(unkeyed, w);
    constexpr int kSamples = 200;
    std::vector<MIGGeneratorSample> samples;
    for (int i = 0; i < kSamples; ++i) {
        PRESLocalEndpoint *e = i % 2 == 0 ? keyed : unkeyed;
        samples.push_back(dataFor(e, i / 2 + 1, i % 5, i));
    }
    for (PRESLocalEndpoint *e : {keyed, unkeyed}) {
        area(e)->liveliness.leaseDuration = shortPeriod;
        area(e)->deadlinePeriod = shortPeriod;
        ASSERT_EQ(PRESPsService_updateDeadline(service_, area(e), 1, worker_), 1);
    }
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    ASSERT_EQ(PRESPsService_updateReaderMinLeaseDuration(service_, &infinite, &shortPeriod, 0, 0,
                                                         worker_),
              1);

    REDAWorker *receiveWorker = REDAWorkerFactory_createWorker(env_.factory(), "rcv");
    REDAWorker *eventWorker = REDAWorkerFactory_createWorker(env_.factory(), "evt");
    ASSERT_NE(receiveWorker, nullptr);
    ASSERT_NE(eventWorker, nullptr);
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    ASSERT_TRUE(clock_.start());
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::thread receive([&] {
        COMMENDReaderSampleListener *l = &service_->readerSampleListener;
        for (int i = 0; i < kSamples; ++i) {
            const Match &m = i % 2 == 0 ? a : b;
            const MOXNtpTime now{20, 0};
            delivered += l->onNewData(l, nullptr, nullptr, nullptr, &samples[i], -1, &now,
                                      m.argument.get(), receiveWorker) != 0
                             ? 1
                             : 0;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    std::thread events([&] {
        while (!done.load()) {
            (void)MOXEventPassiveGenerator_fire(generator, eventWorker);
            std::this_thread::yield();
        }
    });
    receive.join();
    events.join();
    ASSERT_TRUE(clock_.stop());
    EXPECT_GT(delivered.load(), 0);
    EXPECT_GT(liveliness(keyed).aliveCount + liveliness(keyed).notAliveCount, 0);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), receiveWorker, worker_);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), eventWorker, worker_);
}

} // namespace
