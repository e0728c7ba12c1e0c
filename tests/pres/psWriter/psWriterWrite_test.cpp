// A local writer's write: the hand-over of the session samples to the
// communication services, the driver's codes, deferred writes, the waits
// on a full history and the auto-throttle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "event/event_generator.h"
#include "osapi/osapi_semaphore.h"
#include "psWriterFixture.h"
#include "support/logCapture.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

namespace {

using pavo::test::LogCapture;
using WriteCall = pwtest::RecordingWriterService::Call;

// The tests that read or script scripted_ pass true as build's third argument; the ones that run
// over the in-memory history leave it out. Everything a service is handed lands in calls_, so most
// checks compare that list with the number of adds the history saw.
class PsWriterWrite : public pwtest::WriterFixture {
  protected:
    // Two session samples from the scripted history, numbered first and
    // first + 1 (virtual numbers 100 on).
    void twoSessions(uint32_t first, int32_t inlineQosLength = 0) {
        // Both slots are overwritten, so a test may call this again between writes. With first = 5
        // the samples carry numbers 5 and 6 and virtual numbers 105 and 106; the two ranges differ
        // so that a mix-up of the two kinds of number shows.
        auto &f = scripted_->fake;
        f.addedSamples = 2;
        for (int i = 0; i < 2; ++i) {
            f.samples[i].generatorSample.sn = REDASequenceNumber{0, first + i};
            f.samples[i].generatorSample.virtualSn = REDASequenceNumber{0, 100 + first + i};
            f.samples[i].generatorSample.inlineQosLength = inlineQosLength;
        }
    }
};

TEST_F(PsWriterWrite, EachSessionSampleGoesToTheWritersServicesInSlotOrder) {
    struct Case {
        const char *name;
        bool reliable;
        bool anonymous;
        std::vector<char> services;
        std::vector<uint32_t> writerIndexes;
    };
    // The expected indexes encode service and session: 10 and 11 are the best-effort writers of
    // sessions 0 and 1, 20 and 21 the reliable ones. The reliable row therefore demands that both
    // services get session 0 before either gets session 1. An anonymous writer has no record of
    // its own, so its calls carry the invalid index, and it goes through one service even though
    // it is reliable.
    const Case cases[] = {
        {"anonymous", true, true, {'a', 'a'}, {0xFFFFFFFFu, 0xFFFFFFFFu}},
        {"best effort", false, false, {'b', 'b'}, {10, 11}},
        {"reliable", true, false, {'b', 'r', 'b', 'r'}, {10, 20, 11, 21}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.reliable, 2, true);
        if (c.anonymous) {
            rw()->writePath.commendServiceMask = 0x0002;
            rw()->writePath.anonymousWriterRef = REDA_WEAK_REFERENCE_INVALID;
        }
        // The length of 24 is what the reliable call must still see after the best-effort call has
        // set it to 0, as arranged on the next line.
        twoSessions(5, 24);
        be_.inlineQosLengthAfter = 0; // the best-effort service may clear it
        int reason = 0;
        ASSERT_EQ(write(1, &reason), 1);
        // A successful write does not clear the reason, so PRES_RETURN_ERROR next to a result of 1
        // is no failure. Callers have to look at the result first.
        EXPECT_EQ(reason, PRES_RETURN_ERROR); // left as set on entry
        EXPECT_EQ(services(), c.services);
        ASSERT_EQ(calls_.size(), c.writerIndexes.size());
        for (size_t i = 0; i < calls_.size(); ++i) {
            EXPECT_EQ(calls_[i].writer.index, c.writerIndexes[i]) << i;
            if (calls_[i].service == 'r') {
                // The length is put back before the reliable service's call.
                EXPECT_EQ(calls_[i].inlineQosLength, 24);
                // The call before a reliable one is the best-effort call of the same session, so
                // the two must carry the same number.
                EXPECT_EQ(calls_[i].sn.low, calls_[i - 1].sn.low);
            }
        }
        EXPECT_EQ(calls_.front().sn.low, 5u);
        EXPECT_EQ(calls_.back().sn.low, 6u);
        EXPECT_EQ(secondSn_[0].low, c.anonymous ? 5u : 5u);
        EXPECT_EQ(secondSn_[1].low, 6u);
        // The virtual number kept is that of the last session: 100 + 5 + 1 = 106.
        EXPECT_EQ(rw()->writePath.lastVirtualSn.low, 106u);
        // Every session sample went back to the history.
        EXPECT_EQ(scripted_->fake.calls["returnSampleLoan"], 2);
        // The next case needs a fresh service, so the fixture is taken down and set up by hand
        // inside the test. The pointers are cleared because what they name went with the teardown.
        // The loop ends on a SetUp because GoogleTest runs its own TearDown after the test body
        // and must find a fixture that is set up.
        calls_.clear();
        TearDown();
        service_ = nullptr;
        writer_ = nullptr;
        publisher_ = nullptr;
        driver_ = nullptr;
        participant_ = nullptr;
        // Back to the value that leaves the length alone, so that one case's clearing does not
        // reach the next.
        be_.inlineQosLengthAfter = -1;
        pstest::PsServiceFixture::SetUp();
    }
}

TEST_F(PsWriterWrite, TheTopicQuerySessionGetsNoFilterStatus) {
    build(false, 2, true);
    rw()->topicQueryDispatch.enable = 1;
    // Session 0 is the last regular one, which makes session 1 the topic-query session. The write
    // has to pass a filter status for the first call and none for the second.
    rw()->writePath.lastRegularSessionIndex = 0;
    twoSessions(1);
    int reason = 0;
    ASSERT_EQ(write(1, &reason), 1);
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_TRUE(calls_[0].withFilter);
    EXPECT_FALSE(calls_[1].withFilter);
}

TEST_F(PsWriterWrite, SentSnAndTheHandedOverNumbersNeverGoDown) {
    build(false, 2, true);
    int reason = 0;
    // A value no write here produces, so that an untouched sentSn can be told from one that was
    // written.
    REDASequenceNumber sent{7, 7};
    // No session sample: nothing handed over, sentSn untouched.
    scripted_->fake.addedSamples = 0;
    ASSERT_EQ(write(1, &reason, nullptr, &sent), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(sent.high, 7);
    EXPECT_EQ(sent.low, 7u);
    twoSessions(9);
    ASSERT_EQ(write(1, &reason, nullptr, &sent), 1);
    // The caller's starting value is no lower bound: 7:7 is replaced by 0:9, although its high
    // part was larger. What must not go down are the numbers kept in the writer, checked after the
    // third write.
    EXPECT_EQ(sent.high, 0);
    EXPECT_EQ(sent.low, 9u);
    // A lower number (a repair of the history, say) does not lower them.
    twoSessions(3);
    ASSERT_EQ(write(1, &reason, nullptr, &sent), 1);
    // The third write offered 3 and 4, with virtual numbers 103 and 104. All three kept values
    // stay where the second write left them: 9, 10 and 110.
    EXPECT_EQ(secondSn_[0].low, 9u);
    EXPECT_EQ(secondSn_[1].low, 10u);
    EXPECT_EQ(rw()->writePath.lastVirtualSn.low, 110u);
}

TEST_F(PsWriterWrite, TheInMemoryHistoryHandsOverNumberedSamples) {
    build(true, 1);
    int reason = 0;
    REDASequenceNumber sent{};
    // One session and two services give two calls a write, so three writes leave six calls, and
    // the index 5 used below is the reliable call of sample 3.
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(write(i, &reason, nullptr, &sent), 1) << i;
        EXPECT_EQ(sent.low, i);
    }
    ASSERT_EQ(calls_.size(), 6u);
    EXPECT_EQ(services(), (std::vector<char>{'b', 'r', 'b', 'r', 'b', 'r'}));
    EXPECT_EQ(calls_[5].sn.low, 3u);
    EXPECT_EQ(secondSn_[0].low, 3u);
    // The default parameters add no inline QoS of their own (no related
    // epoch): the same length as an add without parameters.
    {
        whd::Sample s{9};
        PAVO_WriterHistory_Sample *samples[1] = {};
        int32_t ids[1] = {};
        int count = 0, code = 0;
        const MOXNtpTime now = clock_.now();
        // This add goes straight to the driver, past the writer, so no service is called and
        // calls_ still ends with the third write. The null arguments stand where the writer would
        // pass its write parameters.
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(driver_, &code, nullptr, nullptr, nullptr,
                                                   samples, &count, ids, -1, nullptr, nullptr,
                                                   nullptr, &s, nullptr, &now, &now, nullptr,
                                                   nullptr, 0, -1, 0, nullptr, worker_),
                  1);
        ASSERT_EQ(count, 1);
        // Index 4 is the best-effort call of the third write, the last one made before this direct
        // add.
        EXPECT_EQ(calls_[4].inlineQosLength, samples[0]->generatorSample.inlineQosLength);
        // The direct add lent out a sample; it has to be finished here, since no write will do it.
        PRESWriterHistoryDriver_finish(driver_, samples[0], &now, worker_);
    }
    // A failing service fails the write, with what was handed over kept.
    sr_.result = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(write(4, &reason), 0);
    EXPECT_EQ(log.count("!srw->write"), 1) << log.all();
    EXPECT_EQ(log.count("!failed to write sample in Commend"), 1) << log.all();
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
}

TEST_F(PsWriterWrite, MatchedDestinationsOfBothServices) {
    build(true, 1, true);
    be_.destinations = 2;
    sr_.destinations = 1;
    // Without an output array the call only counts: 2 best-effort destinations plus 1 reliable
    // one. A caller can size its array with this call and then ask again.
    EXPECT_EQ(PRESPsWriter_getMatchedDestinations(writer_, nullptr, worker_), 3);
    MOXNetioLocator out[3];
    ASSERT_EQ(PRESPsWriter_getMatchedDestinations(writer_, out, worker_), 3);
    // The test's services put their own letter in the port, which shows the order: best-effort
    // destinations first, the reliable ones appended after them.
    EXPECT_EQ(out[0].port, static_cast<uint32_t>('b'));
    EXPECT_EQ(out[1].port, static_cast<uint32_t>('b'));
    EXPECT_EQ(out[2].port, static_cast<uint32_t>('r'));
    // A best-effort writer asks its one service.
    rw()->reliability.kind = 1;
    EXPECT_EQ(PRESPsWriter_getMatchedDestinations(writer_, out, worker_), 2);
}

TEST_F(PsWriterWrite, DriverCodes) {
    struct Case {
        const char *name;
        // The script holds the codes the plugin returns, while the case names use the driver's own
        // codes; the pairs show the mapping. One code is taken for each add, and once the script
        // is empty the adds succeed, which is why a blocking case ends with two adds and one
        // hand-over.
        std::deque<int> pluginCodes; // 4→2, 3→3, 5→4, 6→5, 8→7, 9→8, 13, 15, 1→other
        // Decides the reason given for a timestamp that is out of order: with a time supplied by
        // the caller it is a bad parameter, with the writer's own clock time it is
        // PRES_RETURN_TIMESTAMP_OUT_OF_ORDER.
        bool callerTimestamp;
        int result;
        int reason;
        const char *message;
        int adds;
        size_t handedOver;
    };
    // The lifespan row is the odd one: the write succeeds although no service gets a sample, so a
    // result of 1 does not prove that anything was sent. In the rows that succeed,
    // PRES_RETURN_ERROR is just the value the reason had on entry.
    const Case cases[] = {
        {"2 warns and blocks",
         {4},
         false,
         1,
         PRES_RETURN_ERROR,
         "unexpected outstanding loans",
         2,
         1},
        {"3 blocks and retries", {3}, false, 1, PRES_RETURN_ERROR, nullptr, 2, 1},
        {"13 blocks and retries", {13}, false, 1, PRES_RETURN_ERROR, nullptr, 2, 1},
        {"15 blocks and retries", {15}, false, 1, PRES_RETURN_ERROR, nullptr, 2, 1},
        {"4", {5}, false, 0, PRES_RETURN_OUT_OF_RESOURCES, "collator out of resources", 1, 0},
        {"5", {6}, false, 0, PRES_RETURN_NO_INSTANCE, "collator write no instance", 1, 0},
        {"7 caller time", {8}, true, 0, PRES_RETURN_BAD_PARAMETER, "timestamp order", 1, 0},
        {"7 clock time",
         {8},
         false,
         0,
         PRES_RETURN_TIMESTAMP_OUT_OF_ORDER,
         "timestamp order",
         1,
         0},
        {"8 lifespan", {9}, false, 1, PRES_RETURN_ERROR, nullptr, 1, 0},
        {"other", {1}, false, 0, PRES_RETURN_ERROR, "!collator addWrite", 1, 0},
    };
    build(false, 1, true);
    // No other thread frees room in this test, so a blocking case sleeps until its wait times out
    // and then adds again. The time is kept short for that reason, but it must not be zero, which
    // would fail the write without a second add.
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0x05000000}; // about 20 ms
    scripted_->fake.addedSamples = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One writer serves all the cases, so the calls, the add count and the script have to
        // start afresh for each of them.
        calls_.clear();
        scripted_->adds = 0;
        scripted_->script = c.pluginCodes;
        const MOXNtpTime ts = clock_.now();
        PRESWriteParams params{};
        PRESWriteParams_initialize(&params);
        params.sourceTimestamp = c.callerTimestamp ? &ts : nullptr;
        int reason = 0;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(write(1, &reason, &params), c.result);
        EXPECT_EQ(reason, c.reason);
        // A null message means the case has no text to look for; it does not assert that the log
        // stayed empty.
        if (c.message != nullptr) {
            EXPECT_EQ(log.count(c.message), 1) << log.all();
        }
        EXPECT_EQ(scripted_->adds, c.adds);
        EXPECT_EQ(calls_.size(), c.handedOver);
    }
}

TEST_F(PsWriterWrite, ZeroMaxBlockingTimeFailsAFullHistoryAtOnce) {
    build(false, 1, true);
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0};
    // Two codes for two writes: the first write takes one and fails without a retry, which leaves
    // the other to refuse the second write. With a single code the second write would find room
    // and never reach its wait.
    scripted_->script = {3, 3};
    int reason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(write(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    EXPECT_EQ(scripted_->adds, 1);
    // The zero case and the expired wait log different texts, so this check and the one on the
    // second write also tell which of the two paths was taken.
    EXPECT_EQ(log.count("max blocking time expired"), 1) << log.all();
    // A negative seconds part is not zero: it expires in the wait instead.
    rw()->reliability.maxBlockingTime = MOXNtpTime{-1, 0};
    scripted_->adds = 0;
    EXPECT_EQ(write(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    EXPECT_EQ(log.count("Max blocking time (-1 sec and 0 nsec) expired"), 1) << log.all();
}

TEST_F(PsWriterWrite, AWaitThatTimesOutReturnsAndTheNextOneExpires) {
    build(false, 1, true);
    ASSERT_TRUE(clock_.start()); // the clock runs while the writer sleeps
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0x0CCCCCCC}; // 50 ms
    // More refusals than the write should need, so that it ends by running out of time and not by
    // finding room.
    scripted_->script = {3, 3, 3, 3, 3, 3};
    int reason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(write(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    // The first wait times out and lets the write try the history again; the next wait finds the
    // blocking time used up and fails. That makes two adds the minimum, and a slow or early
    // wake-up may add more, so no exact count is asked for.
    EXPECT_GE(scripted_->adds, 2);
    EXPECT_EQ(log.count("Max blocking time (0 sec and 50000000 nsec) expired"), 1) << log.all();
    // The semaphore's record went with the write.
    int count = -1;
    {
        // A waiting write puts a record in the service's semaphore table so that an unblock can
        // find it. The count must be back to 0 after a failed write as well, or records would pile
        // up with each time-out. The cursor is finished at once so that it does not outlive the
        // check.
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.semaphore[0], &c,
                                                                nullptr, worker_));
        count = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
    }
    EXPECT_EQ(count, 0);
}

// The busy wait for a kept sample's reclaim time stops at the max blocking
// time: with the reclaim 30 s away and 50 ms to block, the write expires long
// before the sample would be reclaimable.
MOXNtpTime gFarReclaim{};

TEST_F(PsWriterWrite, AKeepDurationBusyWaitStopsAtTheMaxBlockingTime) {
    build(false, 1, true);
    ASSERT_TRUE(clock_.start());
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0x0CCCCCCC}; // 50 ms
    rw()->writePath.keepDurationMode = 1;
    rw()->writePath.keepDurationBusyWait = 1;
    const MOXNtpTime start = clock_.now();
    // The reclaim time sits in a global because the plugin entry below is a plain function
    // pointer: a lambda converts to one only if it captures nothing.
    gFarReclaim = MOXNtpTime{start.sec + 30, start.frac};
    scripted_->fake.plugin.getFirstNonReclaimableSn =
        [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s, MOXNtpTime *t,
           PAVO_WriterHistory_Handle, int n, const int32_t *) {
            // One entry is filled for each of the n sessions. The time array is optional and may
            // be null, so it is checked before it is written.
            for (int i = 0; i < n; ++i) {
                s[i] = REDASequenceNumber{0, 1};
                if (t != nullptr) {
                    t[i] = gFarReclaim;
                }
            }
            return 0;
        };
    scripted_->script = {3, 3, 3, 3, 3, 3};
    int reason = 0;
    EXPECT_EQ(write(1, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    const MOXNtpTime end = clock_.now();
    // The bound lies between the two outcomes: about 50 ms when the wait stops at the blocking
    // time, 30 s when it holds out for the reclaim. Whole seconds are precise enough for that and
    // leave room for a slow machine.
    EXPECT_LT(end.sec - start.sec, 10);
}

TEST_F(PsWriterWrite, ANotStrictSendWindowWaitsOnceThenAdds) {
    build(false, 1, true);
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0x05000000};
    scripted_->fake.addedSamples = 1;
    // One refusal, then an empty script: the write waits once, its second add goes in, and the
    // single session sample is handed over once.
    scripted_->script = {15};
    int reason = 0;
    EXPECT_EQ(write(1, &reason), 1);
    EXPECT_EQ(scripted_->adds, 2);
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(PsWriterWrite, ALateUnblockOfAReturnedSemaphoreGivesNothing) {
    build(false, 1, true);
    // Filled by obtainSemaphore with what an unblock needs to find the semaphore again. The same
    // bytes are used twice below, once while the record exists and once after it was returned.
    unsigned char request[PRES_PS_WRITER_UNBLOCK_REQUEST_SIZE] = {};
    REDACursor *stack[1] = {};
    int count = 0;
    REDACursor *cursor = nullptr;
    MOXOsapiSemaphore *s =
        PRESPsReaderWriter_obtainSemaphore(service_, &cursor, request, stack, &count, worker_);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(count, 1);
    auto *listener = reinterpret_cast<PRESWriterHistoryDriverUnblockListener *>(
        &service_->unblockWriterListener);
    // 0x01000000 / 2^32 is 1/256 s, about 4 ms: enough to notice a missing give without holding up
    // the test.
    const MOXNtpTime shortWait{0, 0x01000000};
    // The control case: while the record exists, the unblock gives the semaphore and the take
    // succeeds. Without it, the time-out at the end could also come from a listener that does
    // nothing at all.
    listener->onUnblock(listener, request, worker_);
    EXPECT_EQ(MOXOsapiSemaphore_take(s, &shortWait), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(PRESPsReaderWriter_returnSemaphore(cursor, worker_), 1);
    REDACursor_finish(stack[0]);
    // The record is gone but the semaphore itself lives on, since it belongs to the worker. The
    // late unblock must find no record and leave the semaphore alone, so the take times out.
    listener->onUnblock(listener, request, worker_);
    EXPECT_EQ(MOXOsapiSemaphore_take(s, &shortWait), MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
}

// Another thread frees room (or destroys the writer) while a write waits
// with an infinite max blocking time.
class PsWriterWaits : public PsWriterWrite {
  protected:
    // Waits under the writer's area until the write left its request, then
    // runs what frees it.
    template <typename Fnc> void whenBlocked(REDAWorker *w, Fnc fnc) {
        // Up to 5000 rounds with a sleep of 1 ms, so at least 5 s before the test gives up. The
        // request list is read, and fnc is run, inside the exclusive area, so the write cannot
        // move on between the check and the call. The sleep comes after the area is left;
        // otherwise the write could not enter it to leave its request.
        for (int i = 0; i < 5000; ++i) {
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, serviceArea_));
            const bool waiting = driver_->unblockRequestList.size > 0;
            if (waiting) {
                fnc();
            }
            ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, serviceArea_));
            if (waiting) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the write never waited";
    }
};

TEST_F(PsWriterWaits, AnAcknowledgementOnAnotherThreadReleasesTheWrite) {
    build(false, 1, true);
    rw()->reliability.maxBlockingTime = MOX_NTP_TIME_INFINITE;
    scripted_->fake.addedSamples = 1;
    scripted_->script = {3};
    // The main thread takes part with a worker of its own, because worker_ is in use by the
    // writing thread for as long as the write waits.
    REDAWorker *other = env_.worker("acks");
    // The value -1 means that the write has not returned yet; it returns 0 or 1.
    std::atomic<int> result{-1};
    int reason = 0;
    std::thread writer([&] { result = write(1, &reason); });
    // The callback runs with the area already entered by the same worker, so servicing the
    // requests needs no further locking here.
    whenBlocked(other, [&] { PRESWriterHistoryDriver_serviceUnblockRequests(driver_, other); });
    writer.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(scripted_->adds, 2);
    EXPECT_EQ(calls_.size(), 1u);
}

// The room comes just after the write's wait timed out, while the write
// waits to take its area back: the retried add goes in, and the unblock's
// give is not left on the worker's semaphore, where the worker's next wait
// (for acknowledgements, say) would take it for its own wake-up.
TEST_F(PsWriterWaits, AnUnblockAfterTheTimeOutLeavesNoGiveBehind) {
    build(false, 1, true);
    // 0x33333333 / 2^32 is 0.2 s. The callback holds the area for 400 ms, twice as long, so the
    // order is fixed: the wait times out first, then the write queues for the area, and only then
    // is the room serviced.
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0x33333333}; // 200 ms
    scripted_->fake.addedSamples = 1;
    scripted_->script = {3};
    REDAWorker *other = env_.worker("acks");
    std::atomic<int> result{-1};
    int reason = 0;
    std::thread writer([&] { result = write(1, &reason); });
    // The area is held well past the write's 200 ms: its wait has timed out
    // when the room is serviced.
    whenBlocked(other, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        PRESWriterHistoryDriver_serviceUnblockRequests(driver_, other);
    });
    writer.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(scripted_->adds, 2);
    // The semaphore is looked up through the worker, the same one that the write slept on. A take
    // with a zero time only polls, so a time-out means that no give is pending.
    auto *s = static_cast<MOXOsapiSemaphore *>(
        REDAWorker_assertObject(worker_, service_->semaphorePerWorker));
    ASSERT_NE(s, nullptr);
    const MOXNtpTime zero{0, 0};
    EXPECT_EQ(MOXOsapiSemaphore_take(s, &zero), MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
}

// In keep-duration mode the wait first asks the in-memory history for its
// whole history's first kept sample; the write then waits for room like any
// other: a full keep-all history of one sample, freed by an acknowledgement
// on another thread.
TEST_F(PsWriterWaits, AKeepDurationWriteOverTheMemoryHistoryWaitsForRoom) {
    // The history is limited to one sample. This has to be set before build, which creates the
    // history.
    in_.property.sampleCount = {1, 1, 0};
    build(true, 1);
    rw()->reliability.maxBlockingTime = MOX_NTP_TIME_INFINITE;
    rw()->writePath.keepDurationMode = 1;
    int reason = 0;
    // This write fills the only place, so the one on the other thread has to wait.
    ASSERT_EQ(write(1, &reason), 1);
    REDAWorker *other = env_.worker("acks");
    std::atomic<int> result{-1};
    std::thread writer([&] {
        int r = 0;
        result = write(1, &r);
    });
    whenBlocked(other, [&] {
        // Moving the first unacknowledged number to 2 acknowledges sample 1 and frees its place.
        // The waiting write is released by the servicing that follows, so the two steps have to
        // come in this order.
        const REDASequenceNumber next{0, 2};
        EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(driver_, nullptr, &next, 0, nullptr,
                                                               0, nullptr, other),
                  1);
        PRESWriterHistoryDriver_serviceUnblockRequests(driver_, other);
    });
    writer.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(calls_.size(), 4u); // both samples, best effort then reliable
}

TEST_F(PsWriterWaits, ADisposeAndAnUnregisterWaitLikeAWrite) {
    build(false, 1, true);
    rw()->reliability.maxBlockingTime = MOX_NTP_TIME_INFINITE;
    rw()->autodisposeUnregisteredInstances = 1;
    scripted_->fake.addedSamples = 1;
    REDAWorker *other = env_.worker("acks");
    // The history refuses the first add in both rounds. The dispose then makes 2 adds and one
    // hand-over. The unregister makes 3 adds and two hand-overs: the refused automatic dispose,
    // its retry, and the unregister itself.
    for (const bool dispose : {true, false}) {
        SCOPED_TRACE(dispose);
        calls_.clear();
        scripted_->adds = 0;
        scripted_->script = {3};
        std::atomic<int> result{-1};
        std::thread writer([&] {
            whd::Sample s{1};
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            int reason = 0;
            result = dispose ? PRESPsWriter_disposeInternal(writer_, &reason, nullptr, nullptr, &s,
                                                            &params, worker_)
                             : PRESPsWriter_unregisterInstanceInternal(
                                   writer_, &reason, nullptr, &s, nullptr, &params, worker_);
        });
        whenBlocked(other, [&] { PRESWriterHistoryDriver_serviceUnblockRequests(driver_, other); });
        writer.join();
        EXPECT_EQ(result.load(), 1);
        // The unregister's automatic dispose waited; its unregister followed.
        EXPECT_EQ(scripted_->adds, dispose ? 2 : 3);
        EXPECT_EQ(calls_.size(), dispose ? 1u : 2u);
    }
}

TEST_F(PsWriterWaits, AWriterDestroyedWhileItsWriteWaitsFailsTheWrite) {
    build(false, 1, true);
    rw()->reliability.maxBlockingTime = MOX_NTP_TIME_INFINITE;
    scripted_->script = {3};
    REDAWorker *other = env_.worker("destroyer");
    std::atomic<int> result{-1};
    int reason = 0;
    LogCapture log(PRESLog_setBitmaps);
    std::thread writer([&] { result = write(1, &reason); });
    whenBlocked(other, [&] {
        // The state changes before the requests are serviced, and both happen inside the area.
        // When the write wakes and gets the area back it must therefore find the writer destroyed,
        // and it must not touch the history again: the add count stays at 1.
        writer_->head.entity.state = 2;
        PRESWriterHistoryDriver_serviceUnblockRequests(driver_, other);
    });
    writer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_EQ(log.count("pres psWriter is already destroyed"), 1) << log.all();
    EXPECT_EQ(scripted_->adds, 1);
    // Only the mark was set; the writer itself still exists. Its state goes back so that the
    // fixture can take it down in the usual way.
    writer_->head.entity.state = 1;
}

// The same through the service's own destroy: the waiting write wakes at the
// destroy and fails, rather than sleeping out its 10 s of blocking time.
TEST_F(PsWriterWaits, TheServiceDestroyWakesAWriteThatWaits) {
    build(false, 1, true);
    rw()->reliability.maxBlockingTime = MOXNtpTime{10, 0};
    scripted_->script = {3};
    REDAWorker *other = env_.worker("destroyer");
    std::atomic<int> result{-1};
    int reason = 0;
    LogCapture log(PRESLog_setBitmaps);
    std::thread writer([&] { result = write(1, &reason); });
    // The empty callback just waits until the write is blocked. The destroy runs afterwards,
    // outside the area held by whenBlocked.
    whenBlocked(other, [] {});
    int destroyReason = 0;
    EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &destroyReason, nullptr,
                                                 writer_, other),
              1);
    // The destroy took the writer and its driver along, so the fixture must not reach them through
    // these pointers any more.
    writer_ = nullptr;
    driver_ = nullptr; // deleted with the writer
    // Polls for at most about 5 s, half the blocking time. A write that merely slept out its 10 s
    // would still show -1 here, so the check below tells a wake-up by the destroy from an ordinary
    // expiry. The join comes after the check for the same reason.
    for (int i = 0; i < 500 && result.load() == -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result.load(), 0) << "the write still waits after its writer was destroyed";
    writer.join();
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_EQ(log.count("pres psWriter is already destroyed"), 1) << log.all();
}

TEST_F(PsWriterWaits, TwoWritersOfOnePublisherFromTwoThreads) {
    build(false, 1);
    PRESLocalEndpoint *second = addWriter(0x202);
    ASSERT_NE(second, nullptr);
    REDAWorker *other = env_.worker("second writer");
    constexpr int kWrites = 200;
    std::atomic<int> failed{0};
    auto writeAll = [&](PRESLocalEndpoint *w, REDAWorker *worker, uint32_t base) {
        for (int i = 0; i < kWrites; ++i) {
            // Each writer cycles through four instances, 10 to 13 for the first and 20 to 23 for
            // the second, so the threads compete for the publisher and not for an instance.
            whd::Sample s{base + static_cast<uint32_t>(i % 4)};
            PRESWriteParams params{};
            PRESWriteParams_initialize(&params);
            int reason = 0;
            if (!PRESPsWriter_writeInternal(w, nullptr, &reason, -1, nullptr, nullptr, &s, &params,
                                            worker)) {
                ++failed;
            }
        }
    };
    std::thread a([&] { writeAll(writer_, worker_, 10); });
    std::thread b([&] { writeAll(second, other, 20); });
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    // Best-effort writers make one call a write, so 400 calls in all. The number checked next is
    // 200 and not 400, because the two writers number their samples separately.
    EXPECT_EQ(calls_.size(), 2u * kWrites);
    EXPECT_EQ(secondSn_[0].low, static_cast<uint32_t>(kWrites));
}

// ---- deferred writes ----

struct WritePostedEvents {
    // Stands in for the facade's event generator as long as this object lives: a posted event is
    // recorded rather than scheduled, and the test can then run it by hand. The destructor puts
    // the old generator back, so the object has to go before the service does.
    MOXEventGenerator parent{post};
    MOXEventGenerator *saved = nullptr;
    COMMENDFacade *facade = nullptr;
    std::vector<std::vector<unsigned char>> storages;
    std::vector<std::string> names;
    // The post function is static and reaches the recorder through this pointer, so one recorder
    // can be in use at a time.
    static inline WritePostedEvents *current = nullptr;
    explicit WritePostedEvents(PRESPsService *service) : facade(service->facade) {
        saved = facade->eventGenerator;
        facade->eventGenerator = &parent;
        current = this;
    }
    ~WritePostedEvents() {
        facade->eventGenerator = saved;
        current = nullptr;
    }
    static int post(MOXEventGenerator *, const MOXNtpTime *, const MOXNtpTime *,
                    const MOXEventListener *, const void *storage, int length,
                    const MOXEventActivityContextStorage *activity) {
        EXPECT_EQ(length, 0);
        const auto *b = static_cast<const unsigned char *>(storage);
        // The storage belongs to the poster and need not outlive the call, so its bytes are
        // copied. The whole fixed size is taken because the length passed is 0 and says nothing
        // about the content.
        current->storages.emplace_back(b, b + MOX_EVENT_STORAGE_SIZE);
        current->names.emplace_back(activity->entry.record.format);
        return 1;
    }
};

// The writer's property list for one test: given back before the record
// is finalized (which returns the list's buffers to their pools).
struct Properties {
    PRESProperty entry{const_cast<char *>("dds.data_writer.enable_deferred_write"),
                       const_cast<char *>("true"), 0};
    PRESSequenceProperty *list;
    // The list borrows the entry inside this object, so a test may still change the entry after
    // construction and the writer will see it.
    explicit Properties(PRESPsServiceWriterRW *rw) : list(&rw->property.properties) {
        *list = PRESSequenceProperty{1, 1, &entry};
    }
    ~Properties() { *list = PRESSequenceProperty{}; }
};

TEST_F(PsWriterWrite, DeferredWritesAreRefusedInOrderAndCarryTheCookiesBytes) {
    build(false, 1, true);
    Properties p(rw());
    WritePostedEvents events(service_);
    unsigned char bytes[17] = {};
    for (int i = 0; i < 17; ++i) {
        bytes[i] = static_cast<unsigned char>(0xA0 + i);
    }
    PRESSequenceOctet cookie{17, 16, bytes};
    PRESWriteParams params{};
    PRESWriteParams_initialize(&params);
    params.cookie = &cookie;
    const MIGRtpsGuid directed{1, 2, 3, 4};
    const PRESOriginalWriterInfo group{{5, 6, 7, 8}, {0, 1}};
    REDASequenceNumber sent{};
    struct Case {
        const MIGRtpsGuid *directed;
        const PRESOriginalWriterInfo *group;
        REDASequenceNumber *sent;
        uint32_t length;
        const char *text;
    };
    // Each row drops the argument that the row before was refused for and keeps the later faults.
    // The first row breaks all four rules, and the one message it logs shows which is checked
    // first; the last row has just the cookie of 17 octets left.
    const Case cases[] = {
        {&directed, &group, &sent, 17, "Deferred write cannot be used with directed write"},
        {nullptr, &group, &sent, 17, "Deferred write cannot be used with group access"},
        {nullptr, nullptr, &sent, 17, "sentSn cannot be non-null when using deferred write"},
        {nullptr, nullptr, nullptr, 17, "Cookie length cannot be greater than 16"},
    };
    whd::Sample s{1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        cookie.length = c.length;
        int reason = 0;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsWriter_writeInternal(writer_, c.sent, &reason, -1, c.directed, c.group, &s,
                                             &params, worker_),
                  0);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count(c.text), 1) << log.all();
    }
    EXPECT_TRUE(events.storages.empty());
    // 16 octets go; the caller overwrites its buffer at once.
    cookie.length = 16;
    int reason = 0;
    EXPECT_EQ(PRESPsWriter_writeInternal(writer_, nullptr, &reason, 4, nullptr, nullptr, &s,
                                         &params, worker_),
              1);
    // Clearing the buffer right after the write shows that the event holds a copy: the stored
    // octets must still read 0xA0 to 0xAF.
    std::memset(bytes, 0, sizeof bytes);
    EXPECT_EQ(scripted_->adds, 0); // nothing in the history yet
    ASSERT_EQ(events.storages.size(), 1u);
    EXPECT_EQ(events.names[0], "DEFERRED WRITE");
    PRESDeferredWriteStorage stored{};
    std::memcpy(&stored, events.storages[0].data(), sizeof stored);
    EXPECT_EQ(stored.writeSessionHint, 4);
    EXPECT_EQ(stored.cookieLength, 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(stored.cookie[i], 0xA0 + i) << i;
    }
    EXPECT_EQ(stored.writer.index, writer_->head.selfReference.index);
    // The event's repeat: the listener is asked by the stored bytes, the
    // write goes into the history and out.
    struct DeferredListener {
        // The writer's listener is treated as a table of words, with the functions found at fixed
        // positions and the listener passed back as their first argument. The function pointers
        // are copied in as bytes because the words are void pointers.
        void *words[8] = {};
        whd::Sample sample{3};
        std::vector<unsigned char> asked;
        static void *get(void *l, const unsigned char *cookie, REDAWorker *) {
            auto *me = static_cast<DeferredListener *>(l);
            me->asked.assign(cookie, cookie + 16);
            return &me->sample;
        }
        // Nothing to give back: the sample is a member of the listener and lives as long as it
        // does.
        static void give(void *, void *, const unsigned char *, REDAWorker *) {}
    } listener;
    const auto g = &DeferredListener::get;
    const auto r = &DeferredListener::give;
    std::memcpy(&listener.words[PRES_PS_WRITER_LISTENER_GET_DEFERRED_SAMPLE_WORD], &g, sizeof g);
    std::memcpy(&listener.words[PRES_PS_WRITER_LISTENER_RETURN_DEFERRED_SAMPLE_WORD], &r, sizeof r);
    rw()->listener = &listener;
    scripted_->fake.addedSamples = 1;
    MOXNtpTime t{}, z{};
    const MOXNtpTime now = clock_.now();
    const auto *event = reinterpret_cast<const MOXEventListener *>(
        &service_->eventListeners[PRES_PS_SERVICE_EVENT_DEFERRED_WRITE]);
    EXPECT_EQ(PRESPsService_onDeferredWriteEvent(event, &t, &z, &now, &now, &z,
                                                 events.storages[0].data(), worker_),
              0);
    ASSERT_EQ(listener.asked.size(), 16u);
    EXPECT_EQ(listener.asked[0], 0xA0);
    EXPECT_EQ(listener.asked[15], 0xAF);
    // The property is still on, yet this time the write goes through to the history. The event's
    // own write must not be deferred again, or it would post itself without end.
    EXPECT_EQ(scripted_->adds, 1);
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_EQ(events.storages.size(), 1u); // not deferred again
    // The listener is a local of this test, so the writer must drop it before the teardown.
    rw()->listener = nullptr;
}

TEST_F(PsWriterWrite, AMalformedDeferredWritePropertyFailsTheWrite) {
    build(false, 1, true);
    Properties p(rw());
    // The list points at this entry, so the change reaches the writer. A value that is not a
    // boolean must fail the write rather than count as false.
    p.entry.value = const_cast<char *>("maybe");
    unsigned char byte = 1;
    PRESSequenceOctet cookie{1, 1, &byte};
    PRESWriteParams params{};
    PRESWriteParams_initialize(&params);
    params.cookie = &cookie;
    int reason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(write(1, &reason, &params), 0);
    EXPECT_EQ(log.count("Property 'dds.data_writer.enable_deferred_write' does not have a boolean "
                        "value"),
              1)
        << log.all();
}

TEST_F(PsWriterWrite, ADestroyedWriterDoesNotWrite) {
    build(false, 1, true);
    writer_->head.entity.state = 2;
    int reason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(write(1, &reason), 0);
    // The text has no "is", unlike the one logged when the writer is destroyed during a wait. This
    // is the check on entry, before the history is touched, hence the zero adds.
    EXPECT_EQ(log.count("pres psWriter already destroyed"), 1) << log.all();
    EXPECT_EQ(scripted_->adds, 0);
    writer_->head.entity.state = 1;
}

// ---- the auto-throttle ----

TEST(PsWriterSpin, ThresholdsMoveTheSpinTime) {
    auto rw = std::make_unique<PRESPsServiceWriterRW>();
    PRESPsWriterAutoThrottle &a = rw->writePath.autoThrottle;
    a.enable = 1;
    // With a count of 1 every write re-evaluates the spin time, so each call below is one step.
    a.spinUpdateSampleCount = 1;
    a.spinLowThreshold = 20;
    a.spinHighThreshold = 40;
    a.spinIncrement = 5;
    a.spinDecrement = 1;
    a.maxSpinTime = 1000;
    a.spinFactorDecrement = 70;
    rw->writePath.effectiveMaxSamples = 100;
    const MOXNtpTime now{10, 0};
    // 41 samples: +5 per re-evaluation, up to 1000.
    for (int i = 0; i < 3; ++i) {
        PRESPsWriter_spin(rw.get(), 41, 0, &now);
    }
    EXPECT_EQ(a.spinTime, 15u);
    // 998 + 5 would be 1003; the result is held at the maximum of 1000.
    a.spinTime = 998;
    PRESPsWriter_spin(rw.get(), 41, 0, &now);
    EXPECT_EQ(a.spinTime, 1000u);
    // 40 and 20 are inside the band.
    PRESPsWriter_spin(rw.get(), 40, 0, &now);
    PRESPsWriter_spin(rw.get(), 20, 0, &now);
    EXPECT_EQ(a.spinTime, 1000u);
    // Fewer than 20: 70 percent.
    PRESPsWriter_spin(rw.get(), 19, 0, &now);
    EXPECT_EQ(a.spinTime, 700u);
    // A factor above 99 takes the plain decrement instead.
    a.spinFactorDecrement = 100;
    PRESPsWriter_spin(rw.get(), 0, 0, &now);
    EXPECT_EQ(a.spinTime, 699u);
    // Only every spin-update-sample-count writes.
    a.spinUpdateSampleCount = 3;
    // The counter starts at 1 and the count is 3, so this write is not due for a re-evaluation. 90
    // samples are above the high threshold, and the time would have gone up to 704 otherwise.
    a.writeCounter = 1;
    PRESPsWriter_spin(rw.get(), 90, 0, &now);
    EXPECT_EQ(a.spinTime, 699u);
    // Without a calibration it never spins: an hour's spin time returns.
    a.writeCounter = 1;
    // 3,600,000,000 µs still fits in 32 unsigned bits. 30 samples are inside the band, so the
    // value must come through unchanged.
    a.spinTime = 3600000000u;
    PRESPsWriter_spin(rw.get(), 30, 0, &now);
    EXPECT_EQ(a.spinTime, 3600000000u);
}

TEST(PsWriterSpin, ASlowWriterDoesNotSpinUnlessTheTimeWasJustRaised) {
    auto rw = std::make_unique<PRESPsServiceWriterRW>();
    PRESPsWriterAutoThrottle &a = rw->writePath.autoThrottle;
    a.spinUpdateSampleCount = 1;
    a.spinLowThreshold = 20;
    a.spinHighThreshold = 40;
    a.spinIncrement = 5;
    a.maxSpinTime = 1000;
    a.spinFactorDecrement = 70;
    a.slowThroughputDetectionEnable = 1;
    rw->writePath.effectiveMaxSamples = 100;
    a.spinTime = 100;
    // The last write time is the base for the slowness check, which compares the time since that
    // write with the spin time of 100 µs.
    a.lastWriteTime = MOXNtpTime{10, 0};
    // One second later: slow. Inside the band nothing changes and it does
    // not spin (the last elapsed time stays).
    MOXNtpTime later{11, 0};
    // The time of the write is recorded even when the spin is skipped. If it were not, the next
    // call would measure two seconds rather than one.
    PRESPsWriter_spin(rw.get(), 30, 0, &later);
    EXPECT_EQ(a.lastElapsedTime, 0u);
    EXPECT_EQ(a.lastWriteTime.sec, 11);
    // Raised: it spins although slow.
    later = MOXNtpTime{12, 0};
    // 90 samples are above 40, so the time goes from 100 to 105 and the spin takes place. The
    // elapsed time is then 12 s - 11 s, or 1,000,000 µs.
    PRESPsWriter_spin(rw.get(), 90, 0, &later);
    EXPECT_EQ(a.spinTime, 105u);
    EXPECT_EQ(a.lastElapsedTime, 1000000u);
    // Half a millisecond later is not slow (105 + 1000000 µs allowed).
    later = MOXNtpTime{12, 0x00200000};
    PRESPsWriter_spin(rw.get(), 30, 0, &later);
    EXPECT_EQ(a.lastElapsedTime, 488u);
}

} // namespace
