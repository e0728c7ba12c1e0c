// The reliable reader on three threads at once: a receive thread hands on a
// remote writer's DATA and HEARTBEATs, an event thread moves the clock and
// runs the delayed answers, the periodic ACKNACK and the flush event and
// sends application acknowledgements, and the control thread matches and
// removes a second remote writer of the same reader.
#include <atomic>
#include <thread>

#include "mig/mig_rtpsAppAck.h"
#include "srReaderSupport.h"

namespace {

using namespace srrtest;

using Threads = SrReaderTest;

TEST_F(Threads, ReceiveEventsAndControlTogether) {
    property_.disablePreemptiveNack = 0;
    property_.ackPeriod = MOXNtpTime{0, 0x20000000u};
    property_.roundTripTime = MOXNtpTime{0, 0x10000000u};
    property_.appAckEnabled = 1;
    property_.appAckFlushPeriod = MOXNtpTime{0, 0x20000000u};
    reader_.delayAnswers = true;
    match();
    // The acknowledgements for the second writer find it gone at times.
    pavo::test::LogMasks quiet(COMMENDLog_setBitmaps, 0);
    constexpr uint32_t kSamples = 300;
    REDAWorker *receive = participant_.newWorker("receive");
    REDAWorker *events = participant_.newWorker("events");
    ASSERT_NE(receive, nullptr);
    ASSERT_NE(events, nullptr);
    std::thread receiver([&] {
        uint32_t count = 0;
        for (uint32_t n = 1; n <= kSamples; ++n) {
            Message m = message();
            m.sub(MIG_RTPS_DATA, kE | MIG_RTPS_DATA_FLAG_D, dataBody(n));
            if (n % 3 == 0) {
                m.sub(MIG_RTPS_DATA, kE | MIG_RTPS_DATA_FLAG_D, dataBody(n - 1)); // a repeat
            }
            if (n % 5 == 0) {
                m.sub(MIG_RTPS_HEARTBEAT, kE, heartbeatBody(1, n + 2, ++count));
            }
            const Bytes &b = m.bytes();
            participant_.deliver(std::string(b.begin(), b.end()), receive);
        }
    });
    std::thread eventer([&] {
        const MIGRtpsGuid otherWriter{kRemote.hostId, kRemote.appId, kRemote.instanceId, 0x202};
        for (int i = 0; i < 100; ++i) {
            participant_.clock().advanceMilliseconds(40);
            participant_.fireEvents(events);
            REDAInlineList list = REDA_INLINE_LIST_EMPTY;
            MIGRtpsAppAck ack{};
            MIGRtpsAppAck_setFromList(&ack, &list);
            REDASequenceNumberInterval interval{};
            interval.firstSn = sn(1);
            interval.lastSn = sn(static_cast<uint32_t>(i + 1));
            MIGRtpsAppAckPerVirtualWriter entry{};
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &kWriter, nullptr, &interval, 1);
            MIGRtpsAppAck_assertVirtualWriter(&ack, &entry);
            int reason = 0;
            (void)service()->sendAppAck(service(), &reason, &readerRef_,
                                        i % 2 == 0 ? &kWriter : &otherWriter, &ack, events);
        }
    });
    const MIGRtpsGuid other{kRemote.hostId, kRemote.appId, kRemote.instanceId, 0x202};
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(assertWriter(kReader, other), 1);
        EXPECT_EQ(service()->removeRemoteWriter(service(), kReader, &other, worker()), 1);
    }
    receiver.join();
    eventer.join();

    std::vector<uint32_t> want;
    for (uint32_t n = 1; n <= kSamples; ++n) {
        want.push_back(n);
    }
    EXPECT_EQ(reader_.accepted, want) << "every sample once, in order";
    EXPECT_EQ(lead(), kSamples + 1);
    EXPECT_EQ(readerStatistics().duplicateSamplesCount, kSamples / 3);
}

// The control thread removes the remote writer while the receive thread
// walks messages of several of its DATAs: the samples taken are those before
// the removal, each once and in order, and no area is left held.
TEST_F(Threads, AWriterRemovedWhileItsMessagesAreWalked) {
    match();
    constexpr uint32_t kMessages = 200;
    constexpr uint32_t kPerMessage = 8;
    REDAWorker *receive = participant_.newWorker("receive");
    ASSERT_NE(receive, nullptr);
    std::atomic<bool> started{false};
    std::thread receiver([&] {
        for (uint32_t i = 0; i < kMessages; ++i) {
            Message m = message();
            for (uint32_t k = 1; k <= kPerMessage; ++k) {
                m.sub(MIG_RTPS_DATA, kE | MIG_RTPS_DATA_FLAG_D, dataBody(i * kPerMessage + k));
            }
            const Bytes &b = m.bytes();
            participant_.deliver(std::string(b.begin(), b.end()), receive);
            started.store(true);
        }
        EXPECT_EQ(receive->currentArea, nullptr);
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(service()->removeRemoteWriter(service(), kReader, &kWriter, worker()), 1);
    receiver.join();
    EXPECT_EQ(worker()->currentArea, nullptr);
    std::vector<uint32_t> want;
    for (uint32_t n = 1; n <= reader_.accepted.size(); ++n) {
        want.push_back(n);
    }
    EXPECT_GE(reader_.accepted.size(), kPerMessage);
    EXPECT_EQ(reader_.accepted, want) << "the samples before the removal, once, in order";
}

} // namespace
