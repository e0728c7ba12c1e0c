// Writers of the real enable under threads: the publisher's batch-flush
// thread fires timed flushes while application threads write into the same
// batches, and two writers of one publisher batch at once (every sample
// written reaches the best-effort service exactly once); a receive thread
// reports acknowledgements through the writer sample listener while the
// application writes and disposes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "event/event_passiveGenerator.h"
#include "psService/PsWriterEnableI.h"
#include "psWriterEnableFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The samples the best-effort service was handed, per writer object id;
// each call goes on to the real service.
struct SentSamples {
    PRESPsService *me;
    COMMENDWriterServiceWriteFunction saved = nullptr;
    std::atomic<uint32_t> samples{0};
    std::atomic<uint32_t> batches{0};
    static inline SentSamples *current = nullptr;

    explicit SentSamples(PRESPsService *service) : me(service) {
        current = this;
        saved = me->bestEffortWriterService->write;
        me->bestEffortWriterService->write = &count;
    }
    ~SentSamples() {
        me->bestEffortWriterService->write = saved;
        current = nullptr;
    }
    static int count(COMMENDWriterService *service, int32_t *status, const REDAWeakReference *w,
                     void *r1, void *r2, void *sessionSample, const void *sample,
                     const void *params, void **out, REDAWorker *worker) {
        const auto *g = static_cast<const MIGGeneratorSample *>(sessionSample);
        current->samples += g->batchSampleCount != 0 ? g->batchSampleCount : 1;
        ++current->batches;
        return current->saved(service, status, w, r1, r2, sessionSample, sample, params, out,
                              worker);
    }
};

class PsWriterBatchThreads : public pwtest::EnableFixture {
  protected:
    // A batching writer with thread-safe writes and a 1 ms timed flush on
    // the publisher's "ABF" thread.
    PRESLocalEndpoint *batchingWriter(void *publisher, uint32_t objectId,
                                      const MOXNtpTime &deadline = MOX_NTP_TIME_INFINITE) {
        PRESPsSrWriterProperty p = property(false);
        p.deadlinePeriod = deadline;
        p.history = {1, 1000};
        p.resourceLimits.sampleCount = {16, 2000, -1};
        p.resourceLimits.instanceCount = {4, 64, -1};
        p.batch.enable = 1;
        p.batch.maxSamples = 8;
        p.batch.threadSafeWrite = 1;
        p.batch.maxFlushDelay = MOXNtpTime{0, 4294967}; // 1 ms
        PRESLocalEndpoint *w = create(publisher, objectId, p);
        EXPECT_NE(w, nullptr);
        if (w != nullptr) {
            EXPECT_EQ(enable(w), 1);
        }
        return w;
    }
    static void writeAll(PRESLocalEndpoint *w, REDAWorker *worker, uint32_t first, uint32_t count,
                         std::atomic<int> *failures) {
        for (uint32_t key = first; key < first + count; ++key) {
            whd::Sample s{key % 16};
            PRESWriteParams params{};
            PRESWriteParams_initialize(&params);
            int reason = 0;
            if (PRESPsWriter_writeBatchInternal(w, &reason, PRES_PS_WRITER_BATCH_KIND_WRITE, -1,
                                                nullptr, nullptr, &s, nullptr, &params,
                                                worker) != 1) {
                ++*failures;
            }
            if (key % 5 == 0) {
                std::this_thread::yield();
            }
        }
    }
    // What is still in a batch goes out.
    void flush(PRESLocalEndpoint *w) {
        int reason = 0;
        EXPECT_EQ(PRESPsWriter_flushBatchInternal(w, &reason, 1, worker_), 1) << reason;
    }
};

// Two application threads write into one writer's batches while the flush
// thread fires the batches' timed flushes.
TEST_F(PsWriterBatchThreads, TimedFlushesAgainstApplicationWritesLoseAndRepeatNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    SentSamples sent(service_);
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    PRESLocalEndpoint *w = batchingWriter(pub, 0x102);
    ASSERT_NE(w, nullptr);
    constexpr uint32_t kPerThread = 300;
    std::atomic<int> failures{0};
    REDAWorker *other = env_.worker("second application thread");
    std::thread a([&] { writeAll(w, worker_, 0, kPerThread, &failures); });
    std::thread b([&] { writeAll(w, other, kPerThread, kPerThread, &failures); });
    a.join();
    b.join();
    flush(w);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sent.samples.load(), 2 * kPerThread);
    EXPECT_TRUE(log.lines().empty()) << log.all("\n");
}

// Two writers of one publisher batch from two threads, sharing the
// publisher's flush thread.
TEST_F(PsWriterBatchThreads, TwoWritersOfOnePublisherBatchFromTwoThreads) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    SentSamples sent(service_);
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    PRESLocalEndpoint *first = batchingWriter(pub, 0x102);
    PRESLocalEndpoint *second = batchingWriter(pub, 0x202);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    constexpr uint32_t kPerWriter = 300;
    std::atomic<int> failures{0};
    REDAWorker *other = env_.worker("second writer thread");
    std::thread a([&] { writeAll(first, worker_, 0, kPerWriter, &failures); });
    std::thread b([&] { writeAll(second, other, 0, kPerWriter, &failures); });
    a.join();
    b.join();
    flush(first);
    flush(second);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sent.samples.load(), 2 * kPerWriter);
    EXPECT_TRUE(log.lines().empty()) << log.all("\n");
}

// The writer's deadline event, on an event thread with a deadline of about
// 2 ms on a running clock, flushes the batch that the application fills at
// the same time; the publisher's flush thread flushes it too. Every sample
// goes out once and the missed deadlines are counted.
TEST_F(PsWriterBatchThreads, DeadlineFlushesAgainstApplicationWritesLoseAndRepeatNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    SentSamples sent(service_);
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    // The clock runs from before the publisher's flush thread starts to the
    // end (the mock clock is started and stopped by one thread only).
    ASSERT_TRUE(clock_.start());
    PRESLocalEndpoint *w = batchingWriter(pub, 0x102, MOXNtpTime{0, 1u << 23});
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    REDAWorker *events = env_.worker("event thread");
    REDAWorker *application = env_.worker("application thread");
    constexpr uint32_t kSamples = 300;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    // After the writes the events go on until a missed deadline is counted
    // (the instances are written once each), however slowly this machine
    // ran them; the count is read on the thread that changes it.
    std::thread eventThread([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool missed = false;
        while (!done.load() || (!missed && std::chrono::steady_clock::now() < giveUp)) {
            (void)MOXEventPassiveGenerator_fire(generator, events);
            missed = rw(w)->status.offeredDeadlineMissed.totalCount > 0;
            std::this_thread::yield();
        }
    });
    std::thread writes([&] {
        for (uint32_t first = 0; first < kSamples; first += 10) {
            writeAll(w, application, first, 10, &failures);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    writes.join();
    done = true;
    eventThread.join();
    flush(w);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sent.samples.load(), kSamples);
    EXPECT_GT(rw(w)->status.offeredDeadlineMissed.totalCount, 0);
    EXPECT_TRUE(log.lines().empty()) << log.all("\n");
}

// The first unacknowledged number moves on a receive thread, as the
// reliable service reports it, while the application writes and disposes.
TEST_F(PsWriterBatchThreads, AcknowledgementsOnAReceiveThreadDuringWritesAndDisposes) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(true);
    p.history = {1, 1000};
    p.resourceLimits.sampleCount = {16, 2000, -1};
    p.resourceLimits.instanceCount = {4, 64, -1};
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    constexpr uint32_t kSamples = 400;
    std::atomic<uint32_t> written{0};
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::thread application([&] {
        for (uint32_t i = 1; i <= kSamples; ++i) {
            whd::Sample s{i % 16};
            PRESWriteParams params{};
            PRESWriteParams_initialize(&params);
            int reason = 0;
            const int ok = i % 10 == 0
                               ? PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &s,
                                                              &params, worker_)
                               : PRESPsWriter_writeInternal(w, nullptr, &reason, -1, nullptr,
                                                            nullptr, &s, &params, worker_);
            if (ok != 1) {
                ++failures;
            }
            written = i;
        }
        done = true;
    });
    REDAWorker *receive = env_.worker("receive thread");
    COMMENDWriterSampleListener *listener = &service_->writerSampleListener;
    pavo::pres::psService::WriterServiceRef cookie{};
    cookie.writer = w->head.selfReference;
    uint32_t acknowledged = 0;
    int ackFailures = 0;
    while (!done || acknowledged < written) {
        const uint32_t upTo = written;
        if (upTo == acknowledged) {
            std::this_thread::yield();
            continue;
        }
        acknowledged = upTo;
        const REDASequenceNumber next{0, acknowledged + 1};
        if (listener->onFirstUnackedSnChange(listener, &next, &cookie, nullptr, 0, &next,
                                             receive) != 1) {
            ++ackFailures;
        }
    }
    application.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ackFailures, 0);
    EXPECT_TRUE(log.lines().empty()) << log.all("\n");
}

// A keep-all writer of four samples writes forty on an application thread:
// from the fifth on each write waits for room (giving its record over to
// the writer cursor for the wait) until the receive thread acknowledges
// what was written. None times out or fails.
TEST_F(PsWriterBatchThreads, WritesThatWaitForRoomAreWokenByAcknowledgementsOnAReceiveThread) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(true);
    p.history = {1, 64}; // keep all
    p.resourceLimits.sampleCount = {4, 4, -1};
    p.reliability.maxBlockingTime = MOXNtpTime{10, 0};
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    // The reliable service takes each sample and reports no
    // acknowledgement: only the receive thread's make room.
    COMMENDWriterService *sr = service_->reliableWriterService;
    const auto realWrite = sr->write;
    sr->write = [](COMMENDWriterService *, int32_t *, const REDAWeakReference *, void *, void *,
                   void *, const void *, const void *, void **, REDAWorker *) { return 1; };
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    constexpr uint32_t kSamples = 40;
    std::atomic<uint32_t> written{0};
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::thread application([&] {
        for (uint32_t i = 1; i <= kSamples; ++i) {
            if (write(w, i % 16) != 1) {
                ++failures;
            }
            written = i;
        }
        done = true;
    });
    REDAWorker *receive = env_.worker("receive thread");
    COMMENDWriterSampleListener *listener = &service_->writerSampleListener;
    pavo::pres::psService::WriterServiceRef cookie{};
    cookie.writer = w->head.selfReference;
    uint32_t acknowledged = 0;
    int ackFailures = 0;
    while (!done || acknowledged < written) {
        const uint32_t upTo = written;
        if (upTo == acknowledged) {
            std::this_thread::yield();
            continue;
        }
        acknowledged = upTo;
        const REDASequenceNumber next{0, acknowledged + 1};
        if (listener->onFirstUnackedSnChange(listener, &next, &cookie, nullptr, 0, &next,
                                             receive) != 1) {
            ++ackFailures;
        }
    }
    application.join();
    sr->write = realWrite;
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ackFailures, 0);
    EXPECT_TRUE(log.lines().empty()) << log.all("\n");
}

// The remote readers' acknowledgement mode changes on a receive thread, as
// the reliable service reports it, while the application writes: every
// write reads the mode only inside the writer's area.
TEST_F(PsWriterBatchThreads, AckModeChangesOnAReceiveThreadDuringWrites) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(true);
    p.history = {0, 1}; // keep last: no write waits for room
    p.resourceLimits.sampleCount = {16, 2000, -1};
    p.resourceLimits.instanceCount = {4, 64, -1};
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    constexpr uint32_t kSamples = 400;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::thread application([&] {
        for (uint32_t i = 1; i <= kSamples; ++i) {
            whd::Sample s{i % 16};
            PRESWriteParams params{};
            PRESWriteParams_initialize(&params);
            int reason = 0;
            if (PRESPsWriter_writeInternal(w, nullptr, &reason, -1, nullptr, nullptr, &s, &params,
                                           worker_) != 1) {
                ++failures;
            }
        }
        done = true;
    });
    REDAWorker *receive = env_.worker("receive thread");
    COMMENDWriterActivityListener *listener = &service_->writerActivityListener;
    pavo::pres::psService::WriterServiceRef cookie{};
    cookie.writer = w->head.selfReference;
    int changes = 0;
    int changeFailures = 0;
    while (!done || changes < 2) {
        const int mode = changes++ % 2;
        if (listener->onRemoteReaderAckModeChanged(listener, &cookie, 1, mode, receive) != 1) {
            ++changeFailures;
        }
    }
    application.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(changeFailures, 0);
    EXPECT_EQ(rw(w)->writePath.keepDurationMode, (changes - 1) % 2);
    EXPECT_TRUE(log.lines().empty()) << log.all("\n");
}

} // namespace
