// The reader activity listener over matches made by hand: a remote writer
// that becomes active (revived or not, the listener levels), the state
// request time, the first heartbeat and the inactive call nobody makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osapi/osapi_semaphore.h"
#include "pres/pres_common.h"
#include "psReaderMatchFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// One status bit used in three places: a listener mask, the condition's enabled statuses and its
// active statuses.
constexpr uint32_t kActive = 0x1000;

struct ReaderActivityActive {
    // Static because the callback has no object to write to. It outlives a test, so SetUp empties
    // it.
    static inline std::vector<MIGRtpsGuid> sessions;
    static void onActive(void *, PRESLocalEndpoint *, const MIGRtpsGuid *guid, REDAWorker *) {
        sessions.push_back(*guid);
    }
};

// Calls the service's reader activity listener as the reader service would, with the argument of a
// match built by hand. Each test first sets the match, the reader's area or its listener and then
// reads the change from the same records.
class ReaderActivity : public pstest::PsReaderMatchFixture {
  protected:
    void SetUp() override {
        PsReaderMatchFixture::SetUp();
        ReaderActivityActive::sessions.clear();
        e_ = reader(0x107);
        writer_ = remoteWriter(kWriter, 2);
        // The one callback filled in; installing the listener on the reader or its group is left
        // to each test.
        listener_.onRemoteWriterBecameActive = ReaderActivityActive::onActive;
    }
    COMMENDReaderActivityListener *activity() { return &service_->readerActivityListener; }
    void active(const Match &m) {
        activity()->onRemoteWriterActive(activity(), m.argument.get(), worker_);
    }
    PRESStatusCondition &condition() { return e_->head.entity.statusCondition; }
    PRESLocalEndpoint *e_ = nullptr;
    REDAWeakReference writer_{};
    PRESPsReaderListener listener_{};
};

TEST_F(ReaderActivity, ANotAliveWriterComesBack) {
    // Two matches join the same reader and remote writer, both not alive. The report below names
    // just the second, yet both have to come back.
    Match first = match(e_, writer_, 0, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    Match second = match(e_, writer_, 1, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    // Set on the first match, although the second is reported, so the pending count at the end
    // shows that reviving reaches this one too.
    first.rw->awaitsHistoricalData = 1;
    area(e_)->status.livelinessChanged.notAliveCount = 1;
    area(e_)->listener = &listener_;
    area(e_)->listenerMask = kActive;
    // With every status enabled, a bit that is clear afterwards was cleared because the listener
    // took it, and not held back by the mask.
    condition().enabledStatuses = 0xFFFFFFFF;
    // A time the clock does not give, so any refresh is visible.
    writerRW()->lastLivelinessAssertion = MOXNtpTime{-5, 0};
    LogCapture log(PRESLog_setBitmaps);
    active(second);
    EXPECT_EQ(first.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(second.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    // The writer counts once, not once per match: two matches turn alive and the count goes from 0
    // to 1.
    EXPECT_EQ(area(e_)->status.livelinessChanged.aliveCount, 1);
    EXPECT_EQ(log.count("liveliness change to BECAME_ACTIVE"), 1) << log.all();
    EXPECT_NE(writerRW()->lastLivelinessAssertion.sec, -5);
    ASSERT_EQ(ReaderActivityActive::sessions.size(), 1u);
    EXPECT_EQ(ReaderActivityActive::sessions[0].objectId, second.session.objectId)
        << "the session's GUID";
    EXPECT_EQ(condition().activeStatuses & kActive, 0u) << "pulsed: a listener took it";
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 1) << "then the historical-data action";
}

TEST_F(ReaderActivity, AnAliveWriterOnlyRefreshesAndCalls) {
    Match m = match(e_, writer_);
    area(e_)->listener = &listener_;
    area(e_)->listenerMask = kActive;
    writerRW()->lastLivelinessAssertion = MOXNtpTime{-5, 0};
    active(m);
    // No change of state, so nothing is counted; the match was made alive by hand and never
    // entered the count.
    EXPECT_EQ(area(e_)->status.livelinessChanged.aliveCount, 0);
    EXPECT_NE(writerRW()->lastLivelinessAssertion.sec, -5);
    EXPECT_EQ(ReaderActivityActive::sessions.size(), 1u);
}

TEST_F(ReaderActivity, AMaskWithoutListenerSetsTheConditionWhenItsMaskAllows) {
    Match m = match(e_, writer_);
    area(e_)->listener = nullptr;
    area(e_)->listenerMask = kActive;
    // The group has a listener and the bit as well, so it would be called if the search went on.
    // The bit in the reader's own mask ends the search even with a null listener there.
    area(e_)->groupListener = &listener_;
    area(e_)->groupListenerMask = kActive;
    active(m);
    EXPECT_TRUE(ReaderActivityActive::sessions.empty()) << "the subscriber is not tried";
    EXPECT_EQ(condition().activeStatuses & kActive, 0u) << "not in the default mask";
    condition().enabledStatuses = 0xFFFFFFFF;
    // The same report again, with just the enabled statuses changed; now the bit stays set because
    // no listener consumed it.
    active(m);
    EXPECT_EQ(condition().activeStatuses & kActive, kActive);
}

TEST_F(ReaderActivity, TheStateRequestTime) {
    Match m = match(e_, writer_);
    // A reference into the reader's own area, so each row's delays are what the next call reads.
    PRESPsReaderProtocolProperty &p = area(e_)->protocol;
    struct Row {
        const char *name;
        MOXNtpTime low, high, now;
        int result;
        MOXNtpTime expected; // for a fixed answer
    };
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    // Equal delays leave a single possible answer: now {10, 0} plus {1, 5} is {11, 5}. Two zero
    // delays ask for no request, and an infinite now stays infinite whatever is added.
    const Row rows[] = {
        {"no request", {0, 0}, {0, 0}, {10, 0}, 0, {77, 7}},
        {"equal delays", {1, 5}, {1, 5}, {10, 0}, 1, {11, 5}},
        {"infinite now", {1, 0}, {2, 0}, infinite, 1, infinite},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        p.readerMinDelay = row.low;
        p.readerMaxDelay = row.high;
        // Marker values: when the result is 0, both outputs must still hold them.
        MOXNtpTime at{77, 7};
        MOXNtpTime snooze{77, 7};
        EXPECT_EQ(activity()->onStateRequest(activity(), &at, &snooze, &row.now, m.argument.get(),
                                             worker_),
                  row.result);
        EXPECT_EQ(at.sec, row.expected.sec);
        EXPECT_EQ(at.frac, row.expected.frac);
        // A positive answer also sets the snooze time to zero.
        EXPECT_EQ(snooze.sec, row.result == 1 ? 0 : 77);
    }
    // A range: within it.
    p.readerMinDelay = MOXNtpTime{1, 0};
    p.readerMaxDelay = MOXNtpTime{3, 0};
    const MOXNtpTime now{10, 0};
    // Any time between the two delays is allowed, so one answer proves little; each of 20 must lie
    // between 10 + 1 and 10 + 3 seconds.
    for (int i = 0; i < 20; ++i) {
        MOXNtpTime at{}, snooze{};
        ASSERT_EQ(
            activity()->onStateRequest(activity(), &at, &snooze, &now, m.argument.get(), worker_),
            1);
        EXPECT_GE(at.sec, 11);
        EXPECT_LE(at.sec, 13);
    }
}

TEST_F(ReaderActivity, TheFirstHeartbeatFixesTheTarget) {
    Match m = match(e_, writer_);
    // The number the heartbeat announces as last becomes the end of the historical data to wait
    // for.
    const REDASequenceNumber last{0, 9};
    EXPECT_EQ(activity()->onFirstHeartbeat(activity(), m.argument.get(), &last, worker_), 1);
    EXPECT_EQ(m.rw->historicalDataEndSn.low, 9u);
    // A known target stays, even with a higher number.
    const REDASequenceNumber higher{0, 20};
    EXPECT_EQ(activity()->onFirstHeartbeat(activity(), m.argument.get(), &higher, worker_), 1);
    EXPECT_EQ(m.rw->historicalDataEndSn.low, 9u);

    // A number already committed on a waiting match releases the last
    // awaited writer.
    Match waiting = match(e_, writer_, 1);
    waiting.rw->awaitsHistoricalData = 1;
    // Expecting 6 next means that everything up to 5 is committed, so a first heartbeat ending at
    // 5 leaves nothing to wait for.
    waiting.rw->nextExpectedSn = REDASequenceNumber{0, 6};
    // This match is the one still awaited. Releasing it takes the count from 1 to 0, and reaching
    // 0 is what gives the semaphore.
    area(e_)->historicalDataPendingCount = 1;
    MOXOsapiSemaphore *sem = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ASSERT_NE(sem, nullptr);
    area(e_)->historicalDataSemaphore = sem;
    const REDASequenceNumber committed{0, 5};
    EXPECT_EQ(activity()->onFirstHeartbeat(activity(), waiting.argument.get(), &committed, worker_),
              1);
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 0);
    const MOXNtpTime zero{0, 0};
    // A zero timeout does not wait, so success means the heartbeat had already given the
    // semaphore.
    EXPECT_EQ(MOXOsapiSemaphore_take(sem, &zero), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    // Taken out of the reader's area before it is deleted, so the fixture's teardown does not meet
    // a freed semaphore.
    area(e_)->historicalDataSemaphore = nullptr;
    MOXOsapiSemaphore_delete(sem);
}

TEST_F(ReaderActivity, TheInactiveCallOnlyLogs) {
    Match m = match(e_, writer_);
    LogCapture log(PRESLog_setBitmaps);
    activity()->onRemoteWriterInactive(activity(), m.argument.get(), worker_);
    EXPECT_EQ(log.count("!shouldn't called"), 1) << log.all();
    // The match keeps its state: the call has no effect besides the message.
    EXPECT_EQ(m.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
}

} // namespace
