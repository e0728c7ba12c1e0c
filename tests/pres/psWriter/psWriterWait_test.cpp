// The waits of writers enabled through the service: what returns at once,
// what times out, and a wait that an acknowledgement ends on another
// thread, for one writer and for a publisher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../presFixture.h"
#include "../psService/psServiceFixture.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_common.h"
#include "pres/pres_flowController.h"
#include "pres/pres_log.h"
#include "psService/PsReaderWriterI.h"
#include "psWriterUdpFixture.h"
#include "support/logCapture.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::PropertyPolicy;

constexpr MOXNtpTime kShort{0, 0x0CCCCCCDu}; // 50 ms
constexpr MOXNtpTime kLong{60, 0};

// The readers are plain sockets on 127.0.0.1 behind the UDPv4 transport:
// they receive, and never acknowledge.
class PsWriterWait : public pwtest::UdpEnableFixture {
  protected:
    void assertReader(PRESLocalEndpoint *w, uint32_t readerOid) {
        UdpEnableFixture::assertReader(rw(w)->writePath.commendWriters[0].reliable, readerOid);
    }
    // The ACKNACK of the writer's reader (by default the first one's,
    // 0x107) that acknowledges every sample up to sn.
    void acknowledge(PRESLocalEndpoint *w, int64_t sn, REDAWorker *worker,
                     uint32_t readerOid = 0x107) {
        ackNack(w, readerOid, static_cast<uint32_t>(sn + 1), ++ackNackCount_, worker);
    }
    // Waits, under the writer's area, until count waits are registered with
    // the writer, then runs f.
    template <typename F>
    void whenWaiting(PRESLocalEndpoint *w, uint32_t count, REDAWorker *worker, F &&f) {
        for (int i = 0; i < 5000; ++i) {
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, serviceArea_));
            const bool waiting = static_cast<uint32_t>(rw(w)->enable.waitForList.size) >= count;
            ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, serviceArea_));
            if (waiting) {
                f();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the wait never registered";
    }
    // The waits registered with the writer, read under its area.
    int waits(PRESLocalEndpoint *w, REDAWorker *worker) {
        int n = 0;
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, serviceArea_));
        n = rw(w)->enable.waitForList.size;
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, serviceArea_));
        return n;
    }
    // A reader of the writer's first session that joins late: it is sent
    // what the history holds and acknowledges from its start.
    void assertLateReader(PRESLocalEndpoint *w, uint32_t readerOid) {
        COMMENDRemoteReaderProperty reader = readerAt(port_);
        reader.durabilityClass = 1;
        const MIGRtpsGuid guid = readerGuid(readerOid);
        const unsigned char session[COMMEND_LISTENER_COOKIE_SIZE] = {};
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        ASSERT_EQ(COMMENDSrWriterService_assertRemoteReader(
                      reinterpret_cast<COMMENDSrWriterService *>(service_->reliableWriterService),
                      &record, &existed, &rw(w)->writePath.commendWriters[0].reliable, nullptr,
                      &guid, nullptr, 0, session, &reader, worker_),
                  1);
    }
    void removeReader(PRESLocalEndpoint *w, uint32_t readerOid, REDAWorker *worker) {
        const MIGRtpsGuid guid = readerGuid(readerOid);
        COMMENDWriterService *srw = service_->reliableWriterService;
        EXPECT_EQ(srw->removeRemoteReader(srw, w->head.entity.guid.objectId, &guid, worker), 1);
    }
    // The reader's ACKNACK through the interpreter: every number below base
    // received, nothing missing.
    void ackNack(PRESLocalEndpoint *w, uint32_t readerOid, uint32_t base, int32_t count,
                 REDAWorker *worker) {
        const MIGRtpsGuid reader = readerGuid(readerOid);
        const MIGRtpsGuid &writer = w->head.entity.guid;
        std::string m("RTPS\x02\x05\x01\x10", 8);
        const auto put32 = [&m](uint32_t v, bool little) {
            for (int i = 0; i < 4; ++i) {
                m.push_back(static_cast<char>(v >> (little ? 8 * i : 24 - 8 * i)));
            }
        };
        for (uint32_t word : {reader.hostId, reader.appId, reader.instanceId}) {
            put32(word, false);
        }
        m += std::string("\x0e\x01\x0c\x00", 4); // INFO_DST
        for (uint32_t word : {writer.hostId, writer.appId, writer.instanceId}) {
            put32(word, false);
        }
        m += std::string("\x06\x03\x18\x00", 4); // ACKNACK, final, 24 octets
        put32(reader.objectId, false);
        put32(writer.objectId, false);
        put32(0, true);
        put32(base, true);
        put32(0, true); // no bits
        put32(static_cast<uint32_t>(count), true);
        pstest::parseDatagram(service_, m.data(), m.size(), 1, worker);
    }
    std::atomic<int32_t> ackNackCount_{0};
    PRESLocalEndpoint *enabledWriter(void *pub, uint32_t oid, const PRESPsSrWriterProperty &p) {
        PRESLocalEndpoint *w = create(pub, oid, p);
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(w != nullptr ? enable(w) : 0, 1);
        return w;
    }
};

TEST_F(PsWriterWait, WaitsWithNothingToWaitForReturnAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *bestEffort = enabledWriter(pub, 0x102, property(false));
    PRESLocalEndpoint *reliable = enabledWriter(pub, 0x202, property(true));
    ASSERT_EQ(write(bestEffort, 1), 1);
    ASSERT_EQ(write(reliable, 1), 1);
    // A best-effort writer's acknowledgements, a synchronous writer's
    // publication, a reliable writer no reader holds back.
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(bestEffort, &kLong, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsWriter_waitForAsynchPub(reliable, &kLong, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(reliable, &kLong, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(pub, &kLong, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsWriterGroup_waitForAsynchPub(pub, &kLong, worker_), PRES_RETURN_OK);
    EXPECT_EQ(rw(reliable)->enable.waitForList.size, 0);
    // One sample's acknowledgement needs application acknowledgements.
    {
        LogCapture log(PRESLog_setBitmaps);
        PRESSampleIdentity one{};
        one.guid = reliable->head.entity.guid;
        one.sn = REDASequenceNumber{0, 1};
        EXPECT_EQ(PRESPsWriter_waitForSampleAcknowledgment(reliable, &one, &kLong, worker_),
                  PRES_RETURN_UNSUPPORTED);
        EXPECT_EQ(log.count("dds.data_writer.ack_mode_in_wait_for_acknowledgments"), 1)
            << log.all("\n");
    }
}

TEST_F(PsWriterWait, AnUnacknowledgedSampleTimesOutAndAnUnreadableDelayFails) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *w = enabledWriter(pub, 0x102, property(true));
    ASSERT_NO_FATAL_FAILURE(assertReader(w, 0x107));
    ASSERT_EQ(write(w, 1), 1);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_TIMEOUT);
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(pub, &kShort, worker_), PRES_RETURN_TIMEOUT);
    EXPECT_EQ(rw(w)->enable.waitForList.size, 0);
    // The next wait blocks again: the time-out left no give behind.
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_TIMEOUT);
    acknowledge(w, 1, worker_);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_OK);

    PropertyPolicy unreadable(4, 256);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        unreadable.get(), "dds.data_writer.timout_delay_in_wait_for_acknowledgments", "soon"));
    PRESPsSrWriterProperty p = property(true);
    p.property = *unreadable;
    PRESLocalEndpoint *odd = enabledWriter(pub, 0x202, p);
    ASSERT_NO_FATAL_FAILURE(assertReader(odd, 0x207));
    ASSERT_EQ(write(odd, 1), 1);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(odd, &kLong, worker_), PRES_RETURN_ERROR);
    EXPECT_EQ(rw(odd)->enable.waitForList.size, 0);
}

// The acknowledgement arrives on one thread while the writer waits on
// another: the wait ends OK, long before its time-out.
TEST_F(PsWriterWait, AnAcknowledgementOnAnotherThreadEndsTheWait) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *w = enabledWriter(pub, 0x102, property(true));
    ASSERT_NO_FATAL_FAILURE(assertReader(w, 0x107));
    ASSERT_EQ(write(w, 1), 1);
    REDAWorker *other = env_.worker("acks");
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = PRESPsWriter_waitForAcknowledgments(w, &kLong, worker_); });
    whenWaiting(w, 1, other, [&] { acknowledge(w, 1, other); });
    waiter.join();
    EXPECT_EQ(result.load(), PRES_RETURN_OK);
    EXPECT_EQ(rw(w)->enable.waitForList.size, 0);
}

// A writer destroyed while a thread waits for its acknowledgements: the
// wait ends at the destroy with an error, not at its time-out.
TEST_F(PsWriterWait, DestroyingTheWriterEndsAWaitOnIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *w = enabledWriter(pub, 0x102, property(true));
    ASSERT_NO_FATAL_FAILURE(assertReader(w, 0x107));
    ASSERT_EQ(write(w, 1), 1);
    REDAWorker *other = env_.worker("destroyer");
    constexpr MOXNtpTime kTen{10, 0};
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = PRESPsWriter_waitForAcknowledgments(w, &kTen, worker_); });
    whenWaiting(w, 1, other, [] {});
    int reason = 0;
    std::erase(writers_, w); // destroyed here, on the other thread's worker
    EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, w, other), 1);
    for (int i = 0; i < 500 && result.load() == -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result.load(), PRES_RETURN_ERROR) << "the wait outlived its writer";
    waiter.join();
}

// A publisher of two reliable writers held back by readers and a
// best-effort one: its wait counts the two, and ends when both readers
// acknowledge, each on a thread of its own.
TEST_F(PsWriterWait, APublisherWaitEndsWhenBothReliableWritersAreDone) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *a = enabledWriter(pub, 0x102, property(true));
    PRESLocalEndpoint *b = enabledWriter(pub, 0x202, property(true));
    PRESLocalEndpoint *be = enabledWriter(pub, 0x302, property(false));
    ASSERT_NO_FATAL_FAILURE(assertReader(a, 0x107));
    ASSERT_NO_FATAL_FAILURE(assertReader(b, 0x207));
    for (PRESLocalEndpoint *w : {a, b, be}) {
        ASSERT_EQ(write(w, 1), 1);
    }
    REDAWorker *first = env_.worker("acks a");
    REDAWorker *second = env_.worker("acks b");
    std::atomic<int> result{-1};
    std::thread waiter(
        [&] { result = PRESPsWriterGroup_waitForAcknowledgments(pub, &kLong, worker_); });
    whenWaiting(b, 1, first, [] {});
    EXPECT_EQ(waits(a, first), 1);
    EXPECT_EQ(waits(be, first), 0);
    std::thread ackA([&] { acknowledge(a, 1, first); });
    std::thread ackB([&] { acknowledge(b, 1, second, 0x207); });
    ackA.join();
    ackB.join();
    waiter.join();
    EXPECT_EQ(result.load(), PRES_RETURN_OK);
    EXPECT_EQ(rw(a)->enable.waitForList.size, 0);
    EXPECT_EQ(rw(b)->enable.waitForList.size, 0);
}

// A publisher waiting for two reliable writers, one of which is destroyed:
// the wait ends once the other one's reader acknowledges.
TEST_F(PsWriterWait, APublisherWaitDoesNotWaitForADestroyedWriter) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *a = enabledWriter(pub, 0x102, property(true));
    PRESLocalEndpoint *b = enabledWriter(pub, 0x202, property(true));
    ASSERT_NO_FATAL_FAILURE(assertReader(a, 0x107));
    ASSERT_NO_FATAL_FAILURE(assertReader(b, 0x207));
    ASSERT_EQ(write(a, 1), 1);
    ASSERT_EQ(write(b, 1), 1);
    REDAWorker *other = env_.worker("destroyer");
    constexpr MOXNtpTime kTen{10, 0};
    std::atomic<int> result{-1};
    std::thread waiter(
        [&] { result = PRESPsWriterGroup_waitForAcknowledgments(pub, &kTen, worker_); });
    whenWaiting(b, 1, other, [] {});
    int reason = 0;
    std::erase(writers_, a); // destroyed here, on the other thread's worker
    EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, a, other), 1);
    acknowledge(b, 1, other, 0x207);
    for (int i = 0; i < 500 && result.load() == -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result.load(), PRES_RETURN_OK) << "the wait still counts the destroyed writer";
    waiter.join();
    EXPECT_EQ(waits(b, other), 0);
}

// A writer that lets one thread wait at a time: a second waiter on
// another thread gets OUT_OF_RESOURCES at once, and the first still ends
// with the acknowledgement.
TEST_F(PsWriterWait, ASecondWaiterBeyondTheWritersLimitIsOutOfResources) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.writerResourceLimits.words[0] = 1; // initial waiting threads
    p.writerResourceLimits.words[1] = 1; // the most
    PRESLocalEndpoint *w = enabledWriter(pub, 0x102, p);
    ASSERT_NO_FATAL_FAILURE(assertReader(w, 0x107));
    ASSERT_EQ(write(w, 1), 1);
    REDAWorker *second = env_.worker("second waiter");
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = PRESPsWriter_waitForAcknowledgments(w, &kLong, worker_); });
    whenWaiting(w, 1, second, [&] {
        EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kLong, second),
                  PRES_RETURN_OUT_OF_RESOURCES);
        acknowledge(w, 1, second);
    });
    waiter.join();
    EXPECT_EQ(result.load(), PRES_RETURN_OK);
    EXPECT_EQ(waits(w, second), 0);
}

// The delay property holds a timed-out waiter that much longer. An
// acknowledgement in that second, after the time-out, still gives the
// waiter's semaphore: the wait consumes that give, so the thread's next
// wait blocks again instead of returning at once.
TEST_F(PsWriterWait, ATimedOutWaitSleepsTheDelayAndConsumesALateGive) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PropertyPolicy delay(4, 256);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        delay.get(), "dds.data_writer.timout_delay_in_wait_for_acknowledgments", "1"));
    PRESPsSrWriterProperty p = property(true);
    p.property = *delay;
    PRESLocalEndpoint *w = enabledWriter(pub, 0x102, p);
    ASSERT_NO_FATAL_FAILURE(assertReader(w, 0x107));
    ASSERT_EQ(write(w, 1), 1);
    REDAWorker *other = env_.worker("late acks");
    const auto begin = std::chrono::steady_clock::now();
    std::atomic<int> result{-1};
    // A zero time-out times out as soon as the waiter takes the semaphore;
    // the acknowledgement comes 300 ms into the second of delay.
    const MOXNtpTime zero{0, 0};
    std::thread waiter([&] { result = PRESPsWriter_waitForAcknowledgments(w, &zero, worker_); });
    whenWaiting(w, 1, other, [] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    acknowledge(w, 1, other);
    waiter.join();
    EXPECT_EQ(result.load(), PRES_RETURN_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_EQ(waits(w, worker_), 0);
    // The next sample's wait blocks until its own time-out: no give is left.
    ASSERT_EQ(write(w, 2), 1);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(1000));
}

// A KEEP_ALL writer with room for one sample: the second write waits, its
// wait times out, and the first sample's acknowledgement comes before it
// takes the writer back, so the retried add goes in. That room's give is
// not left for the acknowledgement wait that follows on the same worker:
// the wait waits for the second sample. Nor does a give some other use of
// the worker's semaphore left behind end the writer's or the publisher's
// wait while the reader owes a sample.
TEST_F(PsWriterWait, AGiveLeftOnTheWorkersSemaphoreDoesNotEndTheWait) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.resourceLimits.sampleCount = {1, 1, -1};
    p.reliability.maxBlockingTime = MOXNtpTime{0, 0x33333333}; // 200 ms
    PRESLocalEndpoint *w = enabledWriter(pub, 0x102, p);
    ASSERT_NO_FATAL_FAILURE(assertReader(w, 0x107));
    ASSERT_EQ(write(w, 1), 1);
    REDAWorker *other = env_.worker("acks");
    std::atomic<int> written{-1};
    std::thread writer([&] { written = write(w, 2); });
    // Once the write waits, the area is held well past its 200 ms.
    bool acknowledged = false;
    for (int i = 0; i < 5000 && !acknowledged; ++i) {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(other, nullptr, serviceArea_));
        if (rw(w)->historyDriver->unblockRequestList.size > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            acknowledge(w, 1, other);
            acknowledged = true;
        }
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(other, nullptr, serviceArea_));
        if (!acknowledged) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    writer.join();
    ASSERT_TRUE(acknowledged) << "the write never waited";
    ASSERT_EQ(written.load(), 1);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_TIMEOUT);

    auto *s = static_cast<MOXOsapiSemaphore *>(
        REDAWorker_assertObject(worker_, service_->semaphorePerWorker));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(MOXOsapiSemaphore_give(s), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_TIMEOUT);
    ASSERT_EQ(MOXOsapiSemaphore_give(s), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(pub, &kShort, worker_), PRES_RETURN_TIMEOUT);
    acknowledge(w, 2, worker_);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_OK);
    EXPECT_EQ(waits(w, worker_), 0);
}

// Samples written before any reader matched are reclaimable at once, so
// the history counts nothing unacknowledged; a reader that joins late and
// is sent them still holds the wait until it acknowledges the last one
// written. An ACKNACK short of it leaves the writer's and the publisher's
// waits blocked, one past it ends them; a late reader that leaves before
// it acknowledges ends them too. A wait for one sample waits for its
// acknowledgement the same way.
TEST_F(PsWriterWait, AReaderMatchedAfterTheWritesHoldsTheWaitUntilItAcknowledges) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.durability.kind = 1;
    p.history = {1, 4};
    PRESLocalEndpoint *w = enabledWriter(pub, 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1), 1);
    ASSERT_EQ(write(w, 2), 1);
    ASSERT_NO_FATAL_FAILURE(assertLateReader(w, 0x107));
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_TIMEOUT);
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(pub, &kShort, worker_), PRES_RETURN_TIMEOUT);
    EXPECT_EQ(waits(w, worker_), 0);
    acknowledge(w, 1, worker_); // only the first
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_TIMEOUT);

    REDAWorker *other = env_.worker("late acks");
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "publisher" : "writer");
        const uint32_t oid = group ? 0x307 : 0x207;
        ASSERT_NO_FATAL_FAILURE(assertLateReader(w, oid));
        std::atomic<int> result{-1};
        std::thread waiter([&] {
            result = group ? PRESPsWriterGroup_waitForAcknowledgments(pub, &kLong, worker_)
                           : PRESPsWriter_waitForAcknowledgments(w, &kLong, worker_);
        });
        whenWaiting(w, 1, other, [&] {
            if (!group) {
                acknowledge(w, 2, other);
                acknowledge(w, 2, other, oid);
            } else {
                removeReader(w, oid, other);
            }
        });
        waiter.join();
        EXPECT_EQ(result.load(), PRES_RETURN_OK);
        EXPECT_EQ(waits(w, worker_), 0);
    }
    // Nothing is left to wait for: the next waits return at once.
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w, &kShort, worker_), PRES_RETURN_OK);

    // One sample's wait (application acknowledgement mode) holds the same,
    // with the history saying the sample is acknowledged by the application.
    PropertyPolicy appAck(4, 256);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        appAck.get(), "dds.data_writer.ack_mode_in_wait_for_acknowledgments", "APP_ACK"));
    p.property = *appAck;
    PRESLocalEndpoint *one = enabledWriter(pub, 0x402, p);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(write(one, 1), 1);
    ASSERT_NO_FATAL_FAILURE(assertLateReader(one, 0x407));
    struct AppAcknowledged {
        PAVO_WriterHistory_Plugin *plugin;
        decltype(plugin->isSampleAppAck) saved;
        explicit AppAcknowledged(PAVO_WriterHistory_Plugin *p)
            : plugin(p), saved(p->isSampleAppAck) {
            p->isSampleAppAck = [](PAVO_WriterHistory_Plugin *, int *acknowledged,
                                   PAVO_WriterHistory_Handle,
                                   const PAVO_WriterHistory_OriginalWriterInfo *, REDAWorker *) {
                *acknowledged = 1;
                return PAVO_WRITER_HISTORY_RETCODE_OK;
            };
        }
        ~AppAcknowledged() { plugin->isSampleAppAck = saved; }
    } fake(rw(one)->historyDriver->plugin);
    PRESSampleIdentity first{};
    first.guid = one->head.entity.guid;
    first.sn = REDASequenceNumber{0, 1};
    EXPECT_EQ(PRESPsWriter_waitForSampleAcknowledgment(one, &first, &kShort, worker_),
              PRES_RETURN_TIMEOUT);
    acknowledge(one, 1, worker_, 0x407);
    EXPECT_EQ(PRESPsWriter_waitForSampleAcknowledgment(one, &first, &kShort, worker_),
              PRES_RETURN_OK);
}

// The application-acknowledgement count the history reports, set by the
// test in place of the history's own.
int32_t g_appAckCount = 0;
int appAckCount(PAVO_WriterHistory_Plugin *, int32_t *counts, PAVO_WriterHistory_Handle, int n,
                const int32_t *) {
    for (int i = 0; i < n; ++i) {
        counts[i] = g_appAckCount;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
int g_woken = 0;
int countWake(PRESPsWriterWaitForNode *, PRESPsService *, REDAWorker *) {
    ++g_woken;
    return 1;
}

// Which counts wake a wait for all samples in each acknowledgement mode:
// FULLY_ACK when nothing is left unacknowledged, APP_ACK only when no
// session holds a sample waiting for application acknowledgement (whatever
// the protocol acknowledgements say), any other mode when no session holds
// an unacknowledged sample.
TEST_F(PsWriterWait, EachAcknowledgementModeWakesOnItsOwnCount) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    struct Mode {
        const char *name;
        PRESLocalEndpoint *writer = nullptr;
    } modes[] = {{"FULLY_ACK"}, {"APP_ACK"}, {"SOMETHING_ELSE"}};
    std::vector<std::unique_ptr<PropertyPolicy>> policies;
    uint32_t oid = 0x102;
    for (Mode &m : modes) {
        policies.push_back(std::make_unique<PropertyPolicy>(4, 256));
        ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
            policies.back()->get(), "dds.data_writer.ack_mode_in_wait_for_acknowledgments",
            m.name));
        PRESPsSrWriterProperty p = property(true);
        p.property = *policies.back()->get();
        m.writer = enabledWriter(pub, oid, p);
        ASSERT_NE(m.writer, nullptr);
        ASSERT_NO_FATAL_FAILURE(assertReader(m.writer, oid + 5));
        ASSERT_EQ(write(m.writer, 1), 1);
        oid += 0x100;
    }
    // The history's count is put back however the test ends.
    struct FakeAppAckCount {
        PAVO_WriterHistory_Plugin *plugin;
        decltype(plugin->getAppAckNonReclaimableSamplesCount) saved;
        explicit FakeAppAckCount(PAVO_WriterHistory_Plugin *p)
            : plugin(p), saved(p->getAppAckNonReclaimableSamplesCount) {
            p->getAppAckNonReclaimableSamplesCount = appAckCount;
        }
        ~FakeAppAckCount() { plugin->getAppAckNonReclaimableSamplesCount = saved; }
    } fake(rw(modes[0].writer)->historyDriver->plugin);
    // (mode, total after, largest session count after, application
    // acknowledgements outstanding, woken)
    const struct {
        int mode;
        int32_t total, largest, appAck;
        bool woken;
    } rows[] = {
        {0, 0, 0, 1, true}, {0, 1, 0, 0, false}, {1, 0, 0, 1, false},
        {1, 1, 1, 0, true}, {2, 1, 0, 1, true},  {2, 0, 1, 0, false},
    };
    int semaphores[3] = {};
    g_appAckCount = 1; // something to wait for at registration
    for (int i = 0; i < 3; ++i) {
        int waiting = 0;
        ASSERT_EQ(PRESPsWriter_registerWaitForAckCallback(
                      rw(modes[i].writer), countWake, nullptr,
                      reinterpret_cast<MOXOsapiSemaphore *>(&semaphores[i]), nullptr,
                      PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, &waiting, worker_),
                  PRES_RETURN_OK)
            << modes[i].name;
        EXPECT_EQ(waiting, 1) << modes[i].name;
    }
    // The readers acknowledge: what is left is the counts'.
    for (const Mode &m : modes) {
        acknowledge(m.writer, 1, worker_, m.writer->head.entity.guid.objectId + 5);
    }
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(modes[row.mode].name) + " total " + std::to_string(row.total) +
                     " largest " + std::to_string(row.largest) + " app-ack " +
                     std::to_string(row.appAck));
        g_appAckCount = row.appAck;
        g_woken = 0;
        EXPECT_EQ(PRESPsService_unblockWriterWaitingForAcknowledgements(
                      rw(modes[row.mode].writer), service_, row.total, row.largest, worker_),
                  PRES_RETURN_OK);
        EXPECT_EQ(g_woken, row.woken ? 1 : 0);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PRESPsWriter_unregisterWaitForCallback(
                      nullptr, rw(modes[i].writer),
                      reinterpret_cast<MOXOsapiSemaphore *>(&semaphores[i])),
                  PRES_RETURN_OK);
    }
}

// An asynchronous best-effort writer's wait for its publication lasts
// until its flow controller lets the queued sample go.
TEST_F(PsWriterWait, AnAsynchronousBestEffortWriterWaitsForItsFlowController) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESFlowControllerProperty flow{};
    flow.schedulingPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF;
    flow.tokenBucket = {1, -1, -1, 1, 0, {1, 0}};
    int reason = 0;
    PRESFlowController *controller = PRESParticipant_createFlowController(
        participant_, &reason, "asynchronous waits", 0, &flow, worker_);
    ASSERT_NE(controller, nullptr) << reason;
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(false);
    p.flowController = controller;
    PRESLocalEndpoint *w = enabledWriter(pub, 0x102, p);
    ASSERT_NO_FATAL_FAILURE(
        assertBestEffortReader(rw(w)->writePath.commendWriters[0].bestEffort, 0x107, port_));
    ASSERT_EQ(write(w, 1), 1);
    EXPECT_EQ(PRESPsWriter_waitForAsynchPub(w, &kShort, worker_), PRES_RETURN_TIMEOUT);
    REDAWorker *other = env_.worker("flow");
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = PRESPsWriter_waitForAsynchPub(w, &kLong, worker_); });
    whenWaiting(w, 1, other,
                [&] { ASSERT_TRUE(PRESFlowController_triggerFlow(controller, other)); });
    waiter.join();
    EXPECT_EQ(result.load(), PRES_RETURN_OK);
    EXPECT_EQ(waits(w, other), 0);
    EXPECT_EQ(PRESPsWriterGroup_waitForAsynchPub(pub, &kShort, worker_), PRES_RETURN_OK);
    EXPECT_EQ(destroy(w), 1);
    EXPECT_EQ(PRESParticipant_destroyFlowController(participant_, &reason, controller, worker_), 1)
        << reason;
}

} // namespace
