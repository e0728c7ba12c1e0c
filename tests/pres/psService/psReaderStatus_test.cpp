// The statuses of a local reader: the getters and their change counts, the
// status-change mask, the last received sequence number, the listener
// calls at their three levels, and the liveliness and matched statuses as
// remote endpoints come and go (reader and writer forms, the monitoring
// hook).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "commend/commend_service.h"
#include "pres/pres_common.h"
#include "pres/pres_participantListener.h"
#include "psReaderFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// What the listeners were told, in order: "<level>:<operation>" and the
// change counts the status copy carried.
struct Recorder {
    // Grows in step with changes: record pushes to both, so entry i here and entry i there belong
    // to the same listener call.
    std::vector<std::string> calls;
    std::vector<int32_t> changes;
    // The callbacks are plain function pointers and ignore their first argument, so this static
    // pointer is how they find the running test's recorder. It is null outside SetUp and TearDown,
    // and record dereferences it without a check.
    static inline Recorder *current = nullptr;
};

// Level is a template argument so that each level gets its own set of functions. The number in
// front of the operation name then proves which listener table was called: Listeners<2> records
// "2:deadline".
template <int Level> struct Listeners {
    static void record(const char *op, int32_t change) {
        Recorder::current->calls.push_back(std::to_string(Level) + ":" + op);
        Recorder::current->changes.push_back(change);
    }
    // The status arrives as an untyped pointer, so the cast must agree with the slot that make()
    // puts this function in. The compiler can't notice a mismatch.
    static void deadline(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        record("deadline",
               static_cast<const PRESPsServiceDeadlineMissedStatus *>(s)->totalCountChange);
    }
    static void incompatible(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        record("incompatible",
               static_cast<const PRESPsServiceIncompatibleQosStatus *>(s)->totalCountChange);
    }
    static void rejected(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        record("rejected",
               static_cast<const PRESPsServiceSampleRejectedStatus *>(s)->totalCountChange);
    }
    // This status carries several change counts and only aliveCountChange is recorded. A test that
    // cares about aliveTransitionChange has to read it from the reader's status.
    static void liveliness(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        record("liveliness", static_cast<const PRESLivelinessChangedStatus *>(s)->aliveCountChange);
    }
    static void lost(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        record("lost", static_cast<const PRESPsServiceSampleLostStatus *>(s)->totalCountChange);
    }
    static void matched(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        record("matched", static_cast<const PRESSubscriptionMatchStatus *>(s)->totalCountChange);
    }
    // This operation passes no status, so a 0 is recorded to keep changes as long as calls.
    static void dataAvailable(void *, PRESLocalEndpoint *, REDAWorker *) {
        record("dataAvailable", 0);
    }
    static void dataOnReaders(void *, PRESPsReaderGroup *, REDAWorker *) {
        record("dataOnReaders", 0);
    }
    static void writerLiveliness(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        record("writerLiveliness",
               static_cast<const PRESLivelinessChangedStatus *>(s)->aliveCountChange);
    }
    static void publicationMatched(void *, PRESLocalEndpoint *, const void *s, REDAWorker *) {
        record("publicationMatched",
               static_cast<const PRESSubscriptionMatchStatus *>(s)->totalCountChange);
    }
    // Starting from a zeroed listener leaves the writer operations that aren't set below null.
    static PRESPsServiceListener make() {
        PRESPsServiceListener l{};
        // The list is positional and has to follow the member order of the reader part, with the
        // eighth slot left null. The first six functions share one signature, so two swapped
        // entries would still compile and record the wrong names.
        l.reader = {deadline, incompatible,  rejected, liveliness,   lost,
                    matched,  dataAvailable, nullptr,  dataOnReaders};
        l.writer.onLivelinessChanged = writerLiveliness;
        l.writer.onPublicationMatched = publicationMatched;
        return l;
    }
};

// 1 the reader's listener, 2 the subscriber's, 3 the service's.
PRESPsServiceListener gReaderListener = Listeners<1>::make();
// These tables are global, so the addresses stored in a reader or in the service stay valid for
// the whole run.
PRESPsServiceListener gGroupListener = Listeners<2>::make();
PRESPsServiceListener gServiceListener = Listeners<3>::make();

// Distinct n differ only in the object id: n = 1 gives 0x102 and n = 3 gives 0x302. The low byte
// 0x02 is the RTPS entity kind of a user writer with a key.
MIGRtpsGuid remote(uint32_t n) {
    return MIGRtpsGuid{0x0A000000, 0x0B, 0x0C, 0x100 * n + 0x02};
}

// Tests write straight into the reader's and the service's internal state to set up a case, then
// call the function under test and look at that same state.
class PsReaderStatus : public pstest::PsReaderFixture {
  protected:
    // The recorder is published once the base set-up is done and before the test body can trigger
    // a listener.
    void SetUp() override {
        PsReaderFixture::SetUp();
        Recorder::current = &recorder_;
    }
    // Both pointers are process-wide while recorder_ ends with this fixture, so a value left here
    // would reach into the next test.
    void TearDown() override {
        Recorder::current = nullptr;
        PRESMonitoring_g_pushEventMetricToDdsFunction = nullptr;
        PsReaderFixture::TearDown();
    }
    // The service holds one listener for all its readers, so a test that sets it affects each
    // reader it creates afterwards.
    void setServiceListener(void *listener, uint32_t mask) {
        service_->serviceListener = listener;
        service_->serviceListenerMask = mask;
    }
    // Returns a reference, so tests can seed the enabled and active bits as well as read them.
    static PRESStatusCondition &condition(PRESLocalEndpoint *e) {
        return e->head.entity.statusCondition;
    }
    // Tests reset it by assigning an empty Recorder. The object keeps its address, so
    // Recorder::current stays valid.
    Recorder recorder_;
};

TEST_F(PsReaderStatus, GettersConsumeTheChangeCountsOnce) {
    PRESLocalEndpoint *e = reader(0x107);
    // Two active bits are seeded so that the getter can be seen to clear its own bit and leave the
    // other one.
    condition(e).enabledStatuses = 0xFFFFFFFF;
    condition(e).activeStatuses = PRES_STATUS_SAMPLE_LOST | PRES_STATUS_SAMPLE_REJECTED;
    // In order: total count 5, change count 3, last reason 7, as the checks on the copy below
    // show.
    const PRESPsServiceSampleLostStatus lost{5, 3, 7};
    int32_t reason = 0;
    ASSERT_EQ(PRESPsReader_setSampleLostStatus(handle(e), &reason, &lost, worker_), 1);
    // The mask follows the change counts and not the condition's active bits: SAMPLE_REJECTED is
    // active too, but no rejection has been counted, so it is absent.
    EXPECT_EQ(PRESPsReader_getStatusChange(handle(e), worker_), PRES_STATUS_SAMPLE_LOST);
    PRESPsServiceSampleLostStatus out{};
    // The argument 1 asks to clear the change. The copy is taken first, so the caller gets the 3
    // while the stored count goes to 0.
    ASSERT_EQ(PRESPsReader_getSampleLostStatus(handle(e), &out, 1, worker_), 1);
    EXPECT_EQ(out.totalCount, 5);
    EXPECT_EQ(out.totalCountChange, 3);
    EXPECT_EQ(out.lastReason, 7);
    EXPECT_EQ(condition(e).activeStatuses, PRES_STATUS_SAMPLE_REJECTED);
    // The second read finds the change consumed: the total is still 5 and the change is 0.
    ASSERT_EQ(PRESPsReader_getSampleLostStatus(handle(e), &out, 1, worker_), 1);
    EXPECT_EQ(out.totalCount, 5);
    EXPECT_EQ(out.totalCountChange, 0);
    EXPECT_EQ(PRESPsReader_getStatusChange(handle(e), worker_), 0u);

    // Without clearChange nothing is consumed.
    PRESLivelinessChangedStatus live{};
    // Total and change are set separately, because clearing must zero the transition change and
    // keep aliveCount at 2.
    live.aliveCount = 2;
    live.aliveTransitionChange = 2;
    ASSERT_EQ(PRESPsReader_setLivelinessChangedStatus(handle(e), &reason, &live, worker_), 1);
    PRESLivelinessChangedStatus liveOut{};
    // This read passes 0 for clearing, so the next one must still find the transition change of 2.
    ASSERT_EQ(PRESPsReader_getLivelinessChangedStatus(handle(e), &liveOut, 0, worker_), 1);
    ASSERT_EQ(PRESPsReader_getLivelinessChangedStatus(handle(e), &liveOut, 1, worker_), 1);
    EXPECT_EQ(liveOut.aliveTransitionChange, 2);
    ASSERT_EQ(PRESPsReader_getLivelinessChangedStatus(handle(e), &liveOut, 1, worker_), 1);
    EXPECT_EQ(liveOut.aliveTransitionChange, 0);
    EXPECT_EQ(liveOut.aliveCount, 2);

    // Data available pending shows in the mask; a reader not enabled has
    // none.
    area(e)->dataAvailable = 1;
    // The earlier reads consumed the other changes, so data available is the only bit left in the
    // mask.
    EXPECT_EQ(PRESPsReader_getStatusChange(handle(e), worker_), PRES_STATUS_DATA_AVAILABLE);
    // In state 0 the mask is 0 even though dataAvailable is still set. The state goes back to 1 so
    // that teardown meets an enabled reader.
    e->head.entity.state = 0;
    EXPECT_EQ(PRESPsReader_getStatusChange(handle(e), worker_), 0u);
    e->head.entity.state = 1;
}

TEST_F(PsReaderStatus, OnlySampleRejectedStaysReadableDuringDestruction) {
    PRESLocalEndpoint *e = reader(0x107);
    // Only the total is seeded. The number 4 lets the check tell a filled copy from the zeroed one
    // passed in.
    area(e)->status.sampleRejected.totalCount = 4;
    // State 2 stands for a reader under destruction: the sample rejected getter still answers,
    // while the other five status getters refuse.
    e->head.entity.state = 2;
    PRESPsServiceSampleRejectedStatus rejected{};
    EXPECT_EQ(PRESPsReader_getSampleRejectedStatus(handle(e), &rejected, 1, worker_), 1);
    EXPECT_EQ(rejected.totalCount, 4);
    LogCapture log(PRESLog_setBitmaps);
    PRESPsServiceDeadlineMissedStatus deadline{};
    PRESLivelinessChangedStatus live{};
    PRESPsServiceIncompatibleQosStatus qos{};
    PRESPsServiceSampleLostStatus lost{};
    PRESSubscriptionMatchStatus matched{};
    EXPECT_EQ(PRESPsReader_getRequestedDeadlineMissedStatus(handle(e), &deadline, 0, worker_), 0);
    EXPECT_EQ(PRESPsReader_getLivelinessChangedStatus(handle(e), &live, 0, worker_), 0);
    EXPECT_EQ(PRESPsReader_getRequestedIncompatibleQosStatus(handle(e), &qos, 0, worker_), 0);
    EXPECT_EQ(PRESPsReader_getSampleLostStatus(handle(e), &lost, 0, worker_), 0);
    EXPECT_EQ(PRESPsReader_getSubscriptionMatchStatus(handle(e), &matched, 0, worker_), 0);
    // One message for each of the five refused getters, and none from the sample rejected getter,
    // which ran before the capture began.
    EXPECT_EQ(log.count("pres psReader already destroyed"), 5) << log.all();
    // The setters work whatever the state.
    int32_t reason = 0;
    EXPECT_EQ(PRESPsReader_setSubscriptionMatchStatus(handle(e), &reason, &matched, worker_), 1);
    e->head.entity.state = 1;
}

TEST_F(PsReaderStatus, TheCacheStatusIsTheMainQueues) {
    // The two ids take the two queue kinds: 0x107 is a keyed reader, served by the collator, and
    // 0x104 an unkeyed one, served by the reader queue.
    for (const uint32_t objectId : {0x107u, 0x104u}) {
        PRESLocalEndpoint *e = reader(objectId);
        ASSERT_EQ(add(e, 1, 1), 1);
        ASSERT_EQ(add(e, 2, 2), 1);
        PRESPsDataReaderCacheStatus fromQueue{};
        // The expected value comes straight from the queue that holds the samples, so the public
        // getter is compared with its source and not with fixed numbers.
        if (isKeyed(e)) {
            PRESCstReaderCollator_getStatistics(keyed(e), &fromQueue);
        } else {
            PRESPsReaderQueue_getStatistics(unkeyed(e), &fromQueue);
        }
        PRESPsDataReaderCacheStatus out{};
        ASSERT_EQ(PRESPsReader_getDataReaderCacheStatus(handle(e), &out, worker_), 1);
        EXPECT_EQ(std::memcmp(&out, &fromQueue, sizeof(out)), 0);
        EXPECT_EQ(PRESPsReader_setDataReaderCacheStatus(handle(e), &out, worker_), 1);
        // Unlike the sample rejected getter in state 2, this getter is refused once the state is
        // 3.
        e->head.entity.state = 3;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsReader_getDataReaderCacheStatus(handle(e), &out, worker_), 0);
        e->head.entity.state = 1;
    }
}

// A reliable reader service that counts its setReaderLastReceivedSn calls.
struct LastReceivedService {
    // Has to stay the first member: set() casts the service pointer it receives back to the whole
    // LastReceivedService.
    COMMENDReaderService base{};
    int calls = 0;
    uint32_t objectId = 0;
    // What set() returns and the failure reason it hands back, so a test can choose how the
    // service answers.
    int answer = 1;
    int reason = 0;
    static int set(COMMENDReaderService *s, int *failReason, uint32_t objectId, const MIGRtpsGuid *,
                   int32_t, const REDASequenceNumber *, REDAWorker *) {
        // Valid only because the pointer the reader service slot holds is the address of base, at
        // the start of this object.
        auto *me = reinterpret_cast<LastReceivedService *>(s);
        ++me->calls;
        me->objectId = objectId;
        *failReason = me->reason;
        return me->answer;
    }
};

TEST_F(PsReaderStatus, SetLastReceivedSnNeedsAReliableReader) {
    PRESLocalEndpoint *e = reader(0x107);
    LastReceivedService fake;
    // The other function pointers of the fake are null, so while it is installed the test may only
    // make calls that end in this one.
    fake.base.setReaderLastReceivedSn = LastReceivedService::set;
    // The fake lives on the stack, so the real service must be put back before the test returns.
    // The checks in between are EXPECT ones, which don't leave the function early, so the last
    // line is reached even after a failure.
    COMMENDReaderService *saved = service_->reliableReaderService;
    service_->reliableReaderService = &fake.base;
    const MIGRtpsGuid writer = remote(1);
    const REDASequenceNumber sn{0, 7};
    int32_t reason = 0;
    // Kind 1 is best effort and kind 2 reliable.
    area(e)->reliability.kind = 1;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsReader_setLastReceivedSn(handle(e), &reason, &writer, 0, &sn, worker_), 0);
        EXPECT_EQ(reason, PRES_RETURN_PRECONDITION_NOT_MET);
        EXPECT_EQ(log.count("!reliable reader"), 1) << log.all();
        // The refusal comes from the reader's own kind check: the service was never asked.
        EXPECT_EQ(fake.calls, 0);
    }
    area(e)->reliability.kind = 2;
    EXPECT_EQ(PRESPsReader_setLastReceivedSn(handle(e), &reason, &writer, 0, &sn, worker_), 1);
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.objectId, 0x107u);
    // The service's own reason is translated for the caller: 3 becomes a precondition failure and
    // 1 a general error. The log message is the same for both.
    for (const auto &[serviceReason, expected] :
         {std::pair{3, PRES_RETURN_PRECONDITION_NOT_MET}, std::pair{1, PRES_RETURN_ERROR}}) {
        fake.answer = 0;
        fake.reason = serviceReason;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsReader_setLastReceivedSn(handle(e), &reason, &writer, 0, &sn, worker_), 0);
        EXPECT_EQ(reason, expected);
        EXPECT_EQ(log.count("!set last received sequence number in reader"), 1) << log.all();
    }
    service_->reliableReaderService = saved;
}

// One row of the listener table: the listeners and masks, which level gets
// the deadline status, whether the change count stays and the condition
// stays triggered.
struct ListenerRow {
    // Shown by SCOPED_TRACE, so a failed check names its row.
    const char *name;
    // False stores a null listener but keeps the mask, since a null listener whose mask has the
    // bit is a case of its own.
    bool readerListener;
    uint32_t readerMask;
    // Goes to the reader's readerListenerWord. With this bit and no mask bit the reader's listener
    // is called but the status stays pending.
    uint32_t passThrough;
    bool groupListener;
    uint32_t groupMask;
    bool serviceListener;
    uint32_t serviceMask;
    // Only the low byte, the entity kind, is used. The rest of the id is generated for each row.
    uint32_t objectId;
    uint32_t bit;
    const char *called; // "" none
    // True when the call consumes the status: the change count drops to 0 and the condition bit is
    // clear. A listener can be called with this false, as in the row "matched, pass-through only".
    bool delivered;
};

// The first level whose mask has the bit decides, from reader to subscriber to service. For the
// deadline status a null listener at that level ends the search with no call. The matched status
// differs: with a null reader listener and no pass-through bit it moves on to the subscriber.
TEST_F(PsReaderStatus, TheListenerLevels) {
    constexpr uint32_t D = PRES_STATUS_REQUESTED_DEADLINE_MISSED;
    constexpr uint32_t M = PRES_STATUS_SUBSCRIPTION_MATCHED;
    const ListenerRow rows[] = {
        {"reader has it", true, D, 0, true, D, true, D, 0x107, D, "1:deadline", true},
        {"reader null, bit in its mask", false, D, 0, true, D, true, D, 0x107, D, "", false},
        {"reader without it, subscriber with it", true, 0, 0, true, D, true, D, 0x107, D,
         "2:deadline", true},
        {"subscriber null, bit in its mask", true, 0, 0, false, D, true, D, 0x107, D, "", false},
        {"service only", true, 0, 0, true, 0, true, D, 0x107, D, "3:deadline", true},
        {"service only, kind 0x3D", true, 0, 0, true, 0, true, D, 0x13D, D, "", false},
        {"service null", true, 0, 0, true, 0, false, D, 0x107, D, "", false},
        {"nobody", true, 0, 0, true, 0, true, 0, 0x107, D, "", false},
        {"matched, pass-through only", true, 0, M, true, M, true, M, 0x107, M, "1:matched", false},
        {"matched, reader mask", true, M, 0, true, M, true, M, 0x107, M, "1:matched", true},
        {"matched, reader null with both masks", false, M, M, true, M, true, M, 0x107, M, "",
         false},
        {"matched, reader null, mask only", false, M, 0, true, M, true, M, 0x107, M, "2:matched",
         true},
    };
    // Each row gets a fresh reader, so no status carries over. The first row makes 0x1107, and the
    // sixth, with kind 0x3D, makes 0x163D.
    uint32_t next = 0x1000;
    for (const ListenerRow &row : rows) {
        SCOPED_TRACE(row.name);
        PRESLocalEndpoint *e = reader((next += 0x100) | (row.objectId & 0xFF));
        PRESPsServiceReaderRW *rw = area(e);
        rw->listener = row.readerListener ? &gReaderListener : nullptr;
        rw->listenerMask = row.readerMask;
        rw->readerListenerWord = static_cast<int32_t>(row.passThrough);
        rw->groupListener = row.groupListener ? &gGroupListener : nullptr;
        rw->groupListenerMask = row.groupMask;
        setServiceListener(row.serviceListener ? &gServiceListener : nullptr, row.serviceMask);
        condition(e).enabledStatuses = 0xFFFFFFFF;
        // Starts clear, so a bit found after the call was raised by the call itself.
        condition(e).activeStatuses = 0;
        // Both statuses are seeded whatever the row's bit is. The change of 2 is what a listener
        // must see and what must remain when nothing is delivered.
        rw->status.requestedDeadlineMissed.totalCount = 2;
        rw->status.requestedDeadlineMissed.totalCountChange = 2;
        rw->status.subscriptionMatched.totalCount = 2;
        rw->status.subscriptionMatched.totalCountChange = 2;
        recorder_ = Recorder{};
        int32_t reason = 0;
        // Returns 1 even for rows where no listener is called: finding nobody to tell is not a
        // failure.
        ASSERT_EQ(PRESPsReader_callListener(handle(e), &reason, row.bit, worker_), 1);
        const std::vector<std::string> expected =
            *row.called != 0 ? std::vector<std::string>{row.called} : std::vector<std::string>{};
        EXPECT_EQ(recorder_.calls, expected);
        // The listener saw this call's change count.
        for (const int32_t c : recorder_.changes) {
            EXPECT_EQ(c, 2);
        }
        // Reads the stored status and not the listener's copy, to see whether the call consumed
        // the change.
        const int32_t left = row.bit == D ? rw->status.requestedDeadlineMissed.totalCountChange
                                          : rw->status.subscriptionMatched.totalCountChange;
        EXPECT_EQ(left, row.delivered ? 0 : 2);
        EXPECT_EQ(condition(e).activeStatuses & row.bit, row.delivered ? 0u : row.bit);
    }
    setServiceListener(nullptr, 0);
}

TEST_F(PsReaderStatus, CallListenerEdges) {
    PRESLocalEndpoint *e = reader(0x107);
    PRESPsServiceReaderRW *rw = area(e);
    rw->listener = &gReaderListener;
    rw->listenerMask = 0xFFFFFFFF;
    // The only change pending in this test. It must survive the refused call and doesn't decide
    // which listeners run later.
    rw->status.sampleLost.totalCountChange = 1;
    int32_t reason = 0;
    // Mask 0: nothing, 1.
    EXPECT_EQ(PRESPsReader_callListener(handle(e), &reason, 0, worker_), 1);
    EXPECT_TRUE(recorder_.calls.empty());
    // Not enabled: fails, nothing delivered.
    e->head.entity.state = 3;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsReader_callListener(handle(e), &reason, 0xFFFF, worker_), 0);
        EXPECT_EQ(log.count("pres psReader already destroyed"), 1);
    }
    e->head.entity.state = 1;
    // The mask asked for every status, so an empty list shows that the state is checked before the
    // first listener is called.
    EXPECT_TRUE(recorder_.calls.empty());
    EXPECT_EQ(rw->status.sampleLost.totalCountChange, 1);
    // Every status, in the fixed order.
    ASSERT_EQ(PRESPsReader_callListener(handle(e), &reason, 0xFFFF, worker_), 1);
    // Seven operations run although only sample lost had a change pending: the masks choose them,
    // not the counts. Data available comes last, and the reader table's own dataOnReaders is not
    // used.
    EXPECT_EQ(recorder_.calls,
              (std::vector<std::string>{"1:deadline", "1:incompatible", "1:rejected",
                                        "1:liveliness", "1:lost", "1:matched", "1:dataAvailable"}));
    // Delivering data available to the reader's listener consumes the flag.
    EXPECT_EQ(rw->dataAvailable, 0);
}

TEST_F(PsReaderStatus, DataAvailableGoesToDataOnReadersFirst) {
    PRESLocalEndpoint *e = reader(0x107);
    PRESPsServiceReaderRW *rw = area(e);
    auto *subscriber = static_cast<PRESPsReaderGroup *>(subscriber_);
    condition(e).enabledStatuses = 0xFFFFFFFF;
    // The subscriber has a condition of its own, and its data on readers bit is checked separately
    // from the reader's bit.
    subscriber->head.entity.statusCondition.enabledStatuses = 0xFFFFFFFF;
    rw->listener = &gReaderListener;
    // The reader's listener could take data available throughout the test, so its silence in the
    // first two calls is due to the subscriber's mask.
    rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    rw->groupListener = &gGroupListener;
    rw->groupListenerMask = PRES_STATUS_DATA_ON_READERS;
    int32_t reason = 0;
    ASSERT_EQ(PRESPsReader_callListener(handle(e), &reason, PRES_STATUS_DATA_AVAILABLE, worker_),
              1);
    // The subscriber's listener is called alone: the reader's is not told in the same call,
    // although its mask has the bit.
    EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"2:dataOnReaders"}));
    EXPECT_EQ(rw->dataAvailable, 1); // left for the reader notification
    EXPECT_EQ(subscriber->dataOnReadersPending, 0);
    // A subscriber mask 0x04 without a listener: pending at the subscriber.
    recorder_ = Recorder{};
    // The mask stays set. A null listener here does not hand the event to the reader: the event
    // waits at the subscriber and at the reader, and both conditions are raised.
    rw->groupListener = nullptr;
    ASSERT_EQ(PRESPsReader_callListener(handle(e), &reason, PRES_STATUS_DATA_AVAILABLE, worker_),
              1);
    EXPECT_TRUE(recorder_.calls.empty());
    EXPECT_EQ(rw->dataAvailable, 1);
    EXPECT_EQ(subscriber->dataOnReadersPending, 1);
    EXPECT_NE(subscriber->head.entity.statusCondition.activeStatuses & PRES_STATUS_DATA_ON_READERS,
              0u);
    EXPECT_NE(condition(e).activeStatuses & PRES_STATUS_DATA_AVAILABLE, 0u);
    // Skipping data on readers: the reader's own listener.
    recorder_ = Recorder{};
    rw->immutableWord5 = 1; // the reader property's skip of data on readers
    ASSERT_EQ(PRESPsReader_callListener(handle(e), &reason, PRES_STATUS_DATA_AVAILABLE, worker_),
              1);
    EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"1:dataAvailable"}));
    EXPECT_EQ(rw->dataAvailable, 0);
    // With the skip set, the reader's delivery also takes back the pending mark the previous call
    // left at the subscriber.
    EXPECT_EQ(subscriber->dataOnReadersPending, 0);
    // A read clears what is left.
    condition(e).activeStatuses = PRES_STATUS_DATA_AVAILABLE;
    // The condition bit was set by hand just before, so the read itself is what clears it.
    EXPECT_EQ(readOrTake(e, true).result, 1);
    EXPECT_EQ(condition(e).activeStatuses & PRES_STATUS_DATA_AVAILABLE, 0u);
}

// ---- liveliness and matched statuses ----

struct Metric {
    // Held unsigned, so ids with the top bit set can be compared with hex literals. The hook
    // passes them as int32_t.
    uint32_t entity;
    int32_t kind;
};
// The hook carries no user data, so the results land in a global. Each test that uses it clears it
// first.
std::vector<Metric> gMetrics;
void recordMetric(const void *, PRESTopic *, int32_t entity, int32_t kind) {
    gMetrics.push_back({static_cast<uint32_t>(entity), kind});
}

TEST_F(PsReaderStatus, NewActiveWithoutListenersLeavesEverythingPending) {
    PRESLocalEndpoint *e = reader(0x107);
    PRESPsServiceReaderRW *rw = area(e);
    condition(e).enabledStatuses = 0xFFFFFFFF;
    gMetrics.clear();
    // Installed after the reader exists and before the event, so the list holds what this one
    // event pushes.
    PRESMonitoring_g_pushEventMetricToDdsFunction = recordMetric;
    const MIGRtpsGuid w = remote(1);
    // Reason 0 is NEW_ACTIVE: it counts the writer as matched and as alive in one call.
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w, 0, worker_);
    const PRESSubscriptionMatchStatus &m = rw->status.subscriptionMatched;
    EXPECT_EQ(m.totalCount, 1);
    EXPECT_EQ(m.currentCount, 1);
    EXPECT_EQ(m.totalCountChange, 1);
    EXPECT_EQ(m.currentCountChange, 1);
    EXPECT_EQ(m.lastPublicationHandle.kind, 1);
    // The handle's key hash is the writer's GUID in big-endian order: the first word 0x0A000000
    // gives byte 0 = 0x0A, and the object id 0x102 gives byte 15 = 0x02.
    EXPECT_EQ(m.lastPublicationHandle.keyHash[0], 0x0A);
    EXPECT_EQ(m.lastPublicationHandle.keyHash[15], 0x02);
    const PRESLivelinessChangedStatus &l = rw->status.livelinessChanged;
    EXPECT_EQ(l.aliveCount, 1);
    EXPECT_EQ(l.aliveCountChange, 1);
    EXPECT_EQ(l.aliveTransitionChange, 1);
    EXPECT_EQ(condition(e).activeStatuses,
              PRES_STATUS_SUBSCRIPTION_MATCHED | PRES_STATUS_LIVELINESS_CHANGED);
    // One event pushes two metrics in a fixed order, kind 7 and then kind 2.
    ASSERT_EQ(gMetrics.size(), 2u);
    EXPECT_EQ(gMetrics[0].entity, 0xAB57F51u);
    EXPECT_EQ(gMetrics[0].kind, 7);
    EXPECT_EQ(gMetrics[1].kind, 2);
}

TEST_F(PsReaderStatus, AWriterComesGoesAndCountsStayAtZeroOrAbove) {
    PRESLocalEndpoint *e = reader(0x107);
    PRESPsServiceReaderRW *rw = area(e);
    const PRESLivelinessChangedStatus &l = rw->status.livelinessChanged;
    const PRESSubscriptionMatchStatus &m = rw->status.subscriptionMatched;
    // Three new writers bring the alive count and the matched current count to 3 each.
    for (uint32_t n = 1; n <= 3; ++n) {
        const MIGRtpsGuid w = remote(n);
        PRESPsService_changeReaderLivelinessStatus(service_, rw, &w, 0, worker_);
    }
    const MIGRtpsGuid w1 = remote(1);
    // Regaining liveliness leaves the matched status alone.
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w1, 3, worker_);
    // Taken while writer 1 is inactive. Its return with reason 1 must change the liveliness counts
    // only.
    const PRESSubscriptionMatchStatus before = m;
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w1, 1, worker_);
    EXPECT_EQ(m.totalCount, before.totalCount);
    EXPECT_EQ(m.currentCount, before.currentCount);
    EXPECT_EQ(std::memcmp(&m.lastPublicationHandle, &before.lastPublicationHandle,
                          sizeof(m.lastPublicationHandle)),
              0);
    // Lost, then dropped: alive back to its count before, matched 3/2/3.
    const int32_t aliveBefore = l.aliveCount;
    // Traced: the loss takes alive from 3 to 2 and not-alive from 0 to 1. The drop then takes
    // not-alive back to 0 and the matched current count from 3 to 2.
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w1, 3, worker_);
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w1, 4, worker_);
    EXPECT_EQ(l.aliveCount, aliveBefore - 1);
    EXPECT_EQ(l.notAliveCount, 0);
    // Writer 1 was lost twice with no read in between. The drop is not a further transition, so
    // the count is 2.
    EXPECT_EQ(l.notAliveTransitionChange, 2);
    PRESSubscriptionMatchStatus out{};
    ASSERT_EQ(PRESPsReader_getSubscriptionMatchStatus(handle(e), &out, 1, worker_), 1);
    EXPECT_EQ(out.totalCount, 3);
    EXPECT_EQ(out.currentCount, 2);
    // The peak keeps the highest current count reached and does not follow it down to 2.
    EXPECT_EQ(out.currentCountPeak, 3);
    // A second drop of the same writer is the caller's fault: logged, the
    // counts stay.
    const PRESLivelinessChangedStatus kept = l;
    // No writer is inactive any more, so another drop would take notAliveCount below 0. The call
    // logs and leaves the counts alone.
    LogCapture log(PRESLog_setBitmaps);
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w1, 4, worker_);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    EXPECT_EQ(l.notAliveCount, kept.notAliveCount);
    EXPECT_EQ(m.currentCount, 2);
    // Reason 5 has no name, so callers that print the result must expect null.
    EXPECT_EQ(PRESPsServiceLivelinessChangeReason_toString(5), nullptr);
    EXPECT_STREQ(PRESPsServiceLivelinessChangeReason_toString(4), "INACTIVE_DROPPED");
    EXPECT_STREQ(PRESPsServiceLivelinessChangeReason_toString(0), "NEW_ACTIVE");
}

// Writers that match, lose and regain liveliness for ever while nobody reads
// the statuses: the per-event counts stop at the largest value.
TEST_F(PsReaderStatus, PerEventCountsStopAtTheirLargestValue) {
    PRESLocalEndpoint *e = reader(0x107);
    PRESPsServiceReaderRW *rw = area(e);
    PRESSubscriptionMatchStatus &m = rw->status.subscriptionMatched;
    PRESLivelinessChangedStatus &l = rw->status.livelinessChanged;
    // The counts start at the limit or one below it, so both the last valid step and the step that
    // must not happen are covered. Going past INT32_MAX would be signed overflow, which is
    // undefined in C++.
    m.totalCount = INT32_MAX;
    m.totalCountChange = INT32_MAX - 1;
    // Writer 1 takes this count to the limit. Writer 2 and the return of writer 1 would each go
    // past it.
    l.aliveTransitionChange = INT32_MAX - 1;
    l.notAliveTransitionChange = INT32_MAX;
    const MIGRtpsGuid w1 = remote(1);
    const MIGRtpsGuid w2 = remote(2);
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w1, 0, worker_); // new active
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w2, 0, worker_);
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w1, 3, worker_); // became inactive
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w1, 1, worker_); // became active
    EXPECT_EQ(m.totalCount, INT32_MAX);
    EXPECT_EQ(m.totalCountChange, INT32_MAX);
    // The current counts are not held: alive runs 1, 2, 1, 2 and not-alive 0, 0, 1, 0 over the
    // four events.
    EXPECT_EQ(m.currentCount, 2);
    EXPECT_EQ(l.aliveTransitionChange, INT32_MAX);
    EXPECT_EQ(l.notAliveTransitionChange, INT32_MAX);
    EXPECT_EQ(l.aliveCount, 2);
    EXPECT_EQ(l.notAliveCount, 0);

    // The writer's publication-matched status shares the count.
    PRESPsServiceWriterRW writer{};
    // The record points into itself, so it must not be copied or moved while in use.
    writer.endpoint = &writer.localEndpoint;
    // The status change raises bits in this condition, so it has to be initialized before the call
    // and finalized before the record goes out of scope.
    ASSERT_TRUE(PRESStatusCondition_initialize(&writer.localEndpoint.head.entity.statusCondition,
                                               readerArea_, worker_));
    writer.status.publicationMatched.totalCount = INT32_MAX;
    writer.status.publicationMatched.totalCountChange = INT32_MAX;
    const MIGRtpsGuid r = remote(4);
    // The 0 before the reason turns the liveliness update off. The matched status is counted all
    // the same.
    PRESPsService_changeWriterLivelinessStatus(service_, &writer, &r, 0, 0, worker_);
    EXPECT_EQ(writer.status.publicationMatched.totalCount, INT32_MAX);
    EXPECT_EQ(writer.status.publicationMatched.totalCountChange, INT32_MAX);
    EXPECT_EQ(writer.status.publicationMatched.currentCount, 1);
    (void)PRESStatusCondition_finalize(&writer.localEndpoint.head.entity.statusCondition, worker_);
}

TEST_F(PsReaderStatus, ALivelinessListenerSeesThisEventsChanges) {
    PRESLocalEndpoint *e = reader(0x107);
    PRESPsServiceReaderRW *rw = area(e);
    rw->listener = &gReaderListener;
    // Only liveliness is in the mask, so one event splits: liveliness is delivered and matched
    // stays pending.
    rw->listenerMask = PRES_STATUS_LIVELINESS_CHANGED;
    const MIGRtpsGuid w = remote(1);
    PRESPsService_changeReaderLivelinessStatus(service_, rw, &w, 0, worker_);
    EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"1:liveliness"}));
    // The listener's copy holds 1 while the stored count is already back to 0 after the call.
    EXPECT_EQ(recorder_.changes, (std::vector<int32_t>{1}));
    EXPECT_EQ(rw->status.livelinessChanged.aliveCountChange, 0);
    EXPECT_EQ(rw->status.livelinessChanged.aliveTransitionChange, 0);
    // Delivery clears the changes only. The count of live writers stays.
    EXPECT_EQ(rw->status.livelinessChanged.aliveCount, 1);
    // The matched status had no listener: still pending.
    EXPECT_EQ(rw->status.subscriptionMatched.totalCountChange, 1);
}

TEST_F(PsReaderStatus, TheWriterForm) {
    PRESPsServiceWriterRW rw{};
    // Points at its own embedded endpoint, so the writer form can run without creating a writer
    // through the service.
    rw.endpoint = &rw.localEndpoint;
    ASSERT_TRUE(PRESStatusCondition_initialize(&rw.localEndpoint.head.entity.statusCondition,
                                               readerArea_, worker_));
    rw.localEndpoint.head.entity.statusCondition.enabledStatuses = 0xFFFFFFFF;
    gMetrics.clear();
    PRESMonitoring_g_pushEventMetricToDdsFunction = recordMetric;
    const MIGRtpsGuid r = remote(4);
    // updateLiveliness 0 and BECAME_INACTIVE: nothing at all.
    PRESPsService_changeWriterLivelinessStatus(service_, &rw, &r, 0, 3, worker_);
    EXPECT_EQ(rw.status.livelinessChanged.notAliveCount, 0);
    // With liveliness off, and a reason that leaves matching alone, no metric is pushed either.
    EXPECT_TRUE(gMetrics.empty());
    EXPECT_EQ(rw.localEndpoint.head.entity.statusCondition.activeStatuses, 0u);
    // A publisher listener takes the matched status; liveliness stays
    // pending.
    rw.groupListener = &gGroupListener.writer;
    // Only the matched bit is in the publisher's mask, which is why liveliness finds no listener
    // in the next call.
    rw.groupListenerMask = PRES_STATUS_PUBLICATION_MATCHED;
    PRESPsService_changeWriterLivelinessStatus(service_, &rw, &r, 1, 0, worker_);
    EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"2:publicationMatched"}));
    EXPECT_EQ(rw.status.publicationMatched.totalCount, 1);
    // Consumed by the listener, while the total of 1 stays.
    EXPECT_EQ(rw.status.publicationMatched.totalCountChange, 0);
    EXPECT_EQ(rw.status.livelinessChanged.aliveCountChange, 1);
    EXPECT_EQ(rw.localEndpoint.head.entity.statusCondition.activeStatuses,
              PRES_STATUS_LIVELINESS_CHANGED_WRITER);
    // The metrics are pushed even though a listener took the matched status. The writer form uses
    // another entity id and other kinds than the reader form.
    ASSERT_EQ(gMetrics.size(), 2u);
    EXPECT_EQ(gMetrics[0].entity, 0x87D172Cu);
    EXPECT_EQ(gMetrics[0].kind, 5);
    EXPECT_EQ(gMetrics[1].kind, 6);
    // Reason 2 removes an endpoint that is still active in one step: matched current and alive
    // both go from 1 to 0 without passing through not-alive.
    PRESPsService_changeWriterLivelinessStatus(service_, &rw, &r, 1, 2, worker_);
    EXPECT_EQ(rw.status.publicationMatched.currentCount, 0);
    EXPECT_EQ(rw.status.livelinessChanged.aliveCount, 0);
    (void)PRESStatusCondition_finalize(&rw.localEndpoint.head.entity.statusCondition, worker_);
}

// The hook may be set and cleared by another thread while statuses change.
TEST_F(PsReaderStatus, TheMonitoringHookChangesUnderWay) {
    PRESLocalEndpoint *e = reader(0x107);
    PRESPsServiceReaderRW *rw = area(e);
    std::atomic<bool> stop{false};
    // Static, so that the hook lambda can use it without a capture. A lambda with a capture would
    // not convert to the plain function pointer the hook needs.
    static std::atomic<int> seen{0};
    // The static outlives the test, so it is reset in case the test runs again in the same
    // process.
    seen = 0;
    std::thread setter([&] {
        const PRESMonitoringPushEventMetricFnc hook = [](const void *, PRESTopic *, int32_t,
                                                         int32_t) { seen.fetch_add(1); };
        while (!stop.load()) {
            // The hook is an ordinary global pointer, so the store has to be atomic: a plain write
            // against the other thread's reads would be a data race.
            __atomic_store_n(&PRESMonitoring_g_pushEventMetricToDdsFunction, hook,
                             __ATOMIC_RELEASE);
            __atomic_store_n(&PRESMonitoring_g_pushEventMetricToDdsFunction,
                             PRESMonitoringPushEventMetricFnc{nullptr}, __ATOMIC_RELEASE);
        }
    });
    // Eight writers take turns, and each is added with reason 0 and removed with reason 2 before
    // the next, so at most one is matched at a time.
    for (uint32_t n = 0; n < 2000; ++n) {
        const MIGRtpsGuid w = remote(n % 8);
        PRESPsService_changeReaderLivelinessStatus(service_, rw, &w, 0, worker_);
        PRESPsService_changeReaderLivelinessStatus(service_, rw, &w, 2, worker_);
    }
    stop = true;
    // The thread uses stop by reference, and TearDown writes the hook with a plain assignment, so
    // it must have ended before either goes on.
    setter.join();
    // How often the hook was seen depends on timing, so only the status is checked: 2000 matches
    // counted, each undone by its drop.
    EXPECT_EQ(rw->status.subscriptionMatched.currentCount, 0);
    EXPECT_EQ(rw->status.subscriptionMatched.totalCount, 2000);
}

} // namespace
