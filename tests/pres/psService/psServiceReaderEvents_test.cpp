// The reader's timed events on the mock clock: the application
// acknowledgement send, the commit retry of a reader or of one of its topic
// queries, and the availability time-outs of an unkeyed reader's virtual
// writers and virtual samples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../readerQueue/virtualWriterListFixture.h"
#include "commend/commend_facade.h"
#include "event/event_passiveGenerator.h"
#include "ksTypeOperations.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "psReaderEnableFixture.h"
#include "support/logCapture.h"

extern "C" int PRESPsService_onEndpointAvailabilityTimeoutListener(
    const MOXEventListener *, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *, const MOXNtpTime *,
    const MOXNtpTime *, void *, REDAWorker *);
extern "C" int PRESPsService_onDataAvailabilityTimeoutListener(
    const MOXEventListener *, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *, const MOXNtpTime *,
    const MOXNtpTime *, void *, REDAWorker *);

namespace {

using pavo::test::LogCapture;

constexpr int kRetryCommitListener = 25;
constexpr int kEndpointAvailabilityListener = 26;
constexpr int kDataAvailabilityListener = 27;

struct AvailabilityStorage {
    REDAWeakReference target;
    unsigned char zero[16];
    uint64_t groupScope;
    uint64_t keyed;
    uint64_t lost;
};

class ReaderEvents : public pstest::ReaderEnableFixture {
  protected:
    MOXEventPassiveGenerator *generator() {
        return reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    }
    void fire() { ASSERT_TRUE(MOXEventPassiveGenerator_fire(generator(), worker_)); }
    const MOXEventListener *listener(int index) {
        return reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[index]);
    }
    void post(int index, const void *storage, size_t size, int keyLength) {
        unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(bytes, storage, size);
        MOXEventActivityContextStorage activity{};
        activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
        activity.entry.record.format = "TEST";
        const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
        MOXEventGenerator *g = service_->facade->eventGenerator;
        ASSERT_TRUE(g->postEvent(g, &zero, &zero, listener(index), bytes, keyLength, &activity));
    }
    // An unkeyed reader whose virtual writers wait for a "relay" group.
    PRESLocalEndpoint *waitingReader(uint32_t objectId, const MOXNtpTime &endpointWait,
                                     const MOXNtpTime &dataWait) {
        ReaderProperty p;
        const PRESSequenceEndpointGroup groups = groups_.sequence();
        p->availability.enableRequiredGroups = 1;
        p->availability.requiredMatchedEndpointGroups = groups;
        p->availability.maxEndpointAvailabilityWaitingTime = endpointWait;
        p->availability.maxDataAvailabilityWaitingTime = dataWait;
        PRESLocalEndpoint *r = reader(subscriber(), objectId, &p);
        EXPECT_EQ(enable(r), 1);
        return r;
    }
    PRESReaderQueueVirtualWriterList *listOf(PRESLocalEndpoint *r) {
        return PRESPsReaderQueue_getVirtualWriterList(unkeyed(r));
    }
    PRESReaderQueueVirtualWriter *writerOf(PRESLocalEndpoint *r, uint32_t objectId) {
        const MIGRtpsGuid g = pavo::test::vwl::guid(objectId);
        return PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            listOf(r), unkeyed(r)->virtualReader, nullptr, &g, 0);
    }
    AvailabilityStorage storageFor(PRESLocalEndpoint *r, uint64_t lost) {
        AvailabilityStorage s{};
        s.target = r->head.selfReference;
        s.lost = lost;
        return s;
    }

    pavo::test::vwl::EndpointGroups groups_{{"relay", 1}};
};

TEST_F(ReaderEvents, AnAcknowledgementSendForAProtocolReaderChangesNothing) {
    start();
    PRESLocalEndpoint *r = reader(subscriber(), 0x107);
    ASSERT_EQ(enable(r), 1);
    ASSERT_EQ(PRESPsService_postReaderImmediateAppAckSendEvent(service_, &r->head.selfReference),
              1);
    LogCapture log(PRESLog_setBitmaps);
    fire();
    EXPECT_EQ(log.count("!acknowledgment mode is protocol"), 1) << log.all();
}

TEST_F(ReaderEvents, ARetryForAGoneTopicQueryOrAnUnkeyedReaderDoesNothing) {
    start();
    void *sub = subscriber();
    PRESLocalEndpoint *keyed = reader(sub, 0x107);
    PRESLocalEndpoint *unkeyedReader = reader(sub, 0x204);
    ASSERT_EQ(enable(keyed), 1);
    ASSERT_EQ(enable(unkeyedReader), 1);
    struct {
        REDAWeakReference reader;
        MIGRtpsGuid topicQuery;
    } storage{keyed->head.selfReference, {1, 2, 3, 4}};
    post(kRetryCommitListener, &storage, sizeof(storage), 32);
    {
        LogCapture log(PRESLog_setBitmaps);
        fire();
        EXPECT_EQ(log.count("TopicQuery already destroyed"), 1) << log.all();
    }
    storage = {unkeyedReader->head.selfReference, {}};
    post(kRetryCommitListener, &storage, sizeof(storage), 32);
    LogCapture log(PRESLog_setBitmaps);
    fire();
    EXPECT_EQ(log.size(), 0u) << log.all();
}

TEST_F(ReaderEvents, AnEndpointExpiryMakesTheWriterInitialDataAvailableToo) {
    start();
    PRESLocalEndpoint *r = waitingReader(0x104, MOXNtpTime{2, 0}, MOXNtpTime{1, 0});
    ASSERT_NE(listOf(r), nullptr);
    PRESReaderQueueVirtualWriter *vw = writerOf(r, 0x10);
    ASSERT_NE(vw, nullptr);
    ASSERT_EQ(
        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
            listOf(r)),
        vw);
    clock_.advanceSeconds(1);
    fire();
    EXPECT_EQ(vw->endpointAvailable, 0); // not yet
    clock_.advanceSeconds(1);
    fire();
    EXPECT_EQ(vw->endpointAvailable, 1);
    EXPECT_EQ(vw->initialDataAvailable, 1);
    EXPECT_EQ(
        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
            listOf(r)),
        nullptr);
    // Not rescheduled (the reader liveliness check the enable armed stays).
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&generator()->pending); n != nullptr;
         n = n->next) {
        const auto *listener = reinterpret_cast<const MOXEvent *>(n)->listener;
        for (int i = 26; i <= 28; ++i) {
            EXPECT_NE(listener,
                      reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[i]));
        }
    }
}

TEST_F(ReaderEvents, AnInfiniteWaitNeverExpires) {
    start();
    PRESLocalEndpoint *r = waitingReader(0x104, MOX_NTP_TIME_INFINITE, MOX_NTP_TIME_INFINITE);
    PRESReaderQueueVirtualWriter *vw = writerOf(r, 0x10);
    ASSERT_NE(vw, nullptr);
    PRESReaderQueueVirtualWriterList *list = listOf(r);
    // A waiting head, however it got there.
    const bool added = vw->timeoutNode.list == nullptr;
    if (added) {
        REDAInlineList_addNodeToBackEA(&list->endpointAvailabilityTimeoutList, &vw->timeoutNode);
    }
    vw->endpointWaitStart = clock_.now();
    clock_.advanceSeconds(1000000);
    AvailabilityStorage s = storageFor(r, 1);
    MOXNtpTime newTime{};
    MOXNtpTime newSnooze{1, 1};
    const MOXNtpTime now = clock_.now();
    EXPECT_EQ(PRESPsService_onEndpointAvailabilityTimeoutListener(
                  listener(kEndpointAvailabilityListener), &newTime, &newSnooze, &now, &now, &now,
                  &s, worker_),
              1);
    EXPECT_TRUE(MOXNtpTime_isInfinite(newTime));
    EXPECT_EQ(newSnooze.sec, 0);
    EXPECT_EQ(vw->endpointAvailable, 0);
    if (added) {
        PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
            list, vw);
    }
}

TEST_F(ReaderEvents, AVirtualSampleNotExpiredReschedulesWithoutTouchingLaterOnes) {
    start();
    PRESLocalEndpoint *r = waitingReader(0x104, MOXNtpTime{2, 0}, MOXNtpTime{1, 0});
    PRESReaderQueueVirtualWriterList *list = listOf(r);
    ASSERT_NE(list, nullptr);
    // Two samples waiting, the second since earlier than the first: the
    // list's order, not the times, decides.
    PRESReaderQueueVirtualWriter writer{}; // neither wait of it ended
    const MOXNtpTime start = clock_.now();
    PRESReaderQueueVirtualSample first{};
    first.dataWaitStart = start;
    first.virtualWriter = &writer;
    PRESReaderQueueVirtualSample second{};
    second.dataWaitStart = MOXNtpTime{start.sec - 5, 0};
    second.virtualWriter = &writer;
    REDAInlineList_addNodeToBackEA(&list->dataAvailabilityTimeoutList, &first.timeoutNode);
    REDAInlineList_addNodeToBackEA(&list->dataAvailabilityTimeoutList, &second.timeoutNode);
    AvailabilityStorage s = storageFor(r, 0);
    MOXNtpTime newTime{};
    MOXNtpTime newSnooze{};
    MOXNtpTime now{start.sec, 0x80000000u};
    EXPECT_EQ(PRESPsService_onDataAvailabilityTimeoutListener(listener(kDataAvailabilityListener),
                                                              &newTime, &newSnooze, &now, &now,
                                                              &now, &s, worker_),
              1);
    EXPECT_EQ(newTime.sec, start.sec + 1);
    EXPECT_EQ(newTime.frac, start.frac);
    EXPECT_EQ(first.dataAvailable, 0);
    EXPECT_EQ(second.dataAvailable, 0);

    // Past the first one's deadline: it is made available and leaves; the
    // second, long expired, follows in the same firing; nothing commits,
    // the writer still waits.
    now = MOXNtpTime{start.sec + 1, start.frac};
    EXPECT_EQ(PRESPsService_onDataAvailabilityTimeoutListener(listener(kDataAvailabilityListener),
                                                              &newTime, &newSnooze, &now, &now,
                                                              &now, &s, worker_),
              0);
    EXPECT_EQ(first.dataAvailable, 1);
    EXPECT_EQ(second.dataAvailable, 1);
    EXPECT_EQ(
        PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(list),
        nullptr);
}

// A reliable keeping reader with room for one sample an instance refuses
// a second sample of the same instance and holds it for a retry. A retry
// refused again for the samples per instance keeps the reader's retry flag
// (the next finish retries once more); one that commits the held sample,
// once the first was taken, clears it.
TEST_F(ReaderEvents, ARetryRefusedForTheSamplesPerInstanceKeepsTheRetryFlag) {
    struct Row {
        const char *name;
        bool takeFirst;
        int flagAfterRetry;
        std::vector<uint32_t> takenAfterRetry; // sequence numbers
    };
    const Row rows[] = {
        {"refused again", false, 1, {1}},
        {"committed", true, 0, {2}},
    };
    start();
    pstest::ks::install(type_->plugin);
    uint32_t objectId = 0x107;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ReaderProperty p;
        p->reliability.kind = 2;
        p->history = {1, 1};
        p->resourceLimits = {{1, 8, -1}, {1, 4, -1}, 1, 1};
        PRESLocalEndpoint *r = reader(subscriber(), objectId, &p);
        objectId += 0x100;
        ASSERT_EQ(enable(r), 1);
        auto *handle = reinterpret_cast<PRESPsReader *>(r);
        const MIGRtpsGuid writer = pavo::test::vwl::guid(0x1002);
        ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(handle, &writer, nullptr, worker_), 1);
        // KS samples {seq, keyval, no baggage} of one key.
        pstest::ReceivedData first(1, {1, 1, 0});
        pstest::ReceivedData second(2, {2, 1, 0});
        ASSERT_EQ(
            PRESPsReader_addSampleToRemoteWriterQueue(handle, &first.record, &writer, worker_), 1);
        (void)PRESPsReader_addSampleToRemoteWriterQueue(handle, &second.record, &writer, worker_);
        ASSERT_EQ(PRESCstReaderCollator_getRetryCommitForRejectedSamples(collator(r)), 1);
        const auto take = [&] {
            std::vector<uint32_t> sns;
            for (;;) {
                int32_t found = 0;
                pstest::ks::KsSample sample{};
                PRESSampleInfo info{};
                EXPECT_EQ(PRESPsReader_takeNextSample(handle, &found, &sample, &info, worker_), 1);
                if (found == 0) {
                    return sns;
                }
                sns.push_back(sample.seq);
            }
        };
        if (row.takeFirst) {
            EXPECT_EQ(take(), (std::vector<uint32_t>{1}));
        }

        struct {
            REDAWeakReference reader;
            MIGRtpsGuid topicQuery;
        } storage{r->head.selfReference, {}};
        post(kRetryCommitListener, &storage, sizeof(storage), 32);
        fire();
        EXPECT_EQ(PRESCstReaderCollator_getRetryCommitForRejectedSamples(collator(r)),
                  row.flagAfterRetry);
        EXPECT_EQ(take(), row.takenAfterRetry);
        (void)PRESPsReader_deleteRemoteWriterQueue(handle, &writer, worker_);
    }
}

} // namespace
