// The reliable reader on three threads at once: a receive thread hands on a
// remote writer's DATA and HEARTBEATs, an event thread moves the clock and
// runs the delayed answers, the periodic ACKNACK and the flush event and
// sends application acknowledgements, and the control thread matches and
// removes a second remote writer of the same reader.
#include <algorithm>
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

// The control thread changes the reader's matches over and over while the
// receive thread walks messages of a HEARTBEAT, several DATAs and a second
// writer's HEARTBEAT between them: the writer removed and matched again, or
// the reader destroyed and made again with both writers. Each new record
// takes up from the HEARTBEAT of its first message, so the samples taken
// rise, each once; no area stays held, and once the changes end a message is
// taken whole.
TEST_F(Threads, MatchesChangedWhileMessagesAreWalked) {
    struct Case {
        const char *what;
        bool reader; // the reader destroyed and made again, not only its writer
    };
    const Case cases[] = {{"the writer matched again", false}, {"the reader made again", true}};
    const MIGRtpsGuid other{kRemote.hostId, kRemote.appId, kRemote.instanceId, 0x202};
    // The changes make the reader's messages reach nothing at times.
    pavo::test::LogMasks quiet(COMMENDLog_setBitmaps, 0);
    REDAWorker *receive = participant_.newWorker("receive");
    ASSERT_NE(receive, nullptr);
    match();
    ASSERT_EQ(assertWriter(kReader, other), 1);
    constexpr uint32_t kMessages = 300;
    constexpr uint32_t kPerMessage = 6;
    uint32_t next = 1;
    uint32_t count = 0;
    const auto walk = [&](uint32_t first) {
        Message m = message();
        m.sub(MIG_RTPS_HEARTBEAT, kE, heartbeatBody(first, first - 1, ++count));
        for (uint32_t k = 0; k < kPerMessage; ++k) {
            m.sub(MIG_RTPS_DATA, kE | MIG_RTPS_DATA_FLAG_D, dataBody(first + k));
            if (k == kPerMessage / 2) {
                Body hb;
                hb.u32be(kReader).u32be(other.objectId).sn(0, 1).sn(0, 1).u32(count);
                m.sub(MIG_RTPS_HEARTBEAT, kE, hb.bytes()).infoTs(1, k);
            }
        }
        const Bytes &b = m.bytes();
        participant_.deliver(std::string(b.begin(), b.end()), receive);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reader_.accepted.clear();
        std::atomic<uint32_t> walked{0};
        std::atomic<bool> done{false};
        std::thread receiver([&] {
            for (uint32_t i = 0; i < kMessages; ++i, next += kPerMessage) {
                walk(next);
                walked.store(i + 1);
            }
            done.store(true);
            EXPECT_EQ(receive->currentArea, nullptr);
        });
        // A change every third message, landing anywhere in its walk: the
        // messages walked between changes are taken whole.
        int changes = 0;
        for (uint32_t seen = 0; !done.load(); seen = walked.load()) {
            while (walked.load() < seen + 3 && !done.load()) {
                std::this_thread::yield();
            }
            if (c.reader) {
                EXPECT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
                EXPECT_EQ(createReader(), 1);
                EXPECT_EQ(assertWriter(kReader, other), 1);
            } else {
                EXPECT_EQ(service()->removeRemoteWriter(service(), kReader, &kWriter, worker()), 1);
            }
            EXPECT_EQ(assertWriter(), 1);
            ++changes;
        }
        receiver.join();
        EXPECT_GT(changes, 0);
        EXPECT_EQ(worker()->currentArea, nullptr);
        EXPECT_TRUE(std::is_sorted(reader_.accepted.begin(), reader_.accepted.end()) &&
                    std::adjacent_find(reader_.accepted.begin(), reader_.accepted.end()) ==
                        reader_.accepted.end())
            << "each sample once, rising";
        const size_t before = reader_.accepted.size();
        walk(next);
        ASSERT_EQ(reader_.accepted.size(), before + kPerMessage) << "a message after the changes";
        EXPECT_EQ(reader_.accepted.back(), next + kPerMessage - 1);
        next += kPerMessage;
    }
}
