// A volatile reader matched before the writer's first samples: whatever
// order the reader's first (preemptive) ACKNACK, the writes and the DATA
// reach the other side in, the reader delivers every sample written after
// the match. The writer and the reader are of this library, on two
// participants; every datagram between them goes through a loopback peer
// and is handed on by the test, one at a time, so each order is exact.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commend/srWriterFixture.h"
#include "event/event_jobDispatcher.h"
#include "mig/interpreterSupport.h"
#include "mig/mig_interpreter.h"
#include "support/reliableEndToEnd.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::decodeAckNacks;
using pavo::test::decodeSubmessages;
using pavo::test::Submessage;
using pavo::test::UdpPeer;
using pavo::test::be::fillPayload;
using pavo::test::be::Kind;
using pavo::test::rel::Participant;
using pavo::test::rel::Reader;
using pavo::test::rel::Writer;
using pavo::test::rel::WriterOptions;

constexpr uint32_t kWriterOid = 0x102;
constexpr uint32_t kSrWriterVolatileStartReaderOid = 0x107;
constexpr size_t kSize = 64;

// The order of the steps after both sides are matched.
enum class Order {
    // The preemptive ACKNACK reaches the writer before the writes.
    kAckBeforeWrites,
    // The writes go out first; the writer handles the preemptive ACKNACK
    // before the reader has seen any DATA (the benchmark's capture).
    kAckAfterWritesBeforeData,
    // The reader gets the DATA and acknowledges it; the preemptive ACKNACK
    // reaches the writer last.
    kAckLast,
    // The writer's periodic heartbeat event runs after the writes and
    // before the preemptive ACKNACK arrives.
    kHeartbeatEventBeforeAck,
};

// Entry ports of a case's writer and reader: a pair of their own for each
// case, as the shards of the suite run at the same time.
struct Loop {
    uint32_t writerPort;
    uint32_t readerPort;
    explicit Loop(uint32_t pair) : writerPort(28600 + 2 * pair), readerPort(28601 + 2 * pair) {}
    Participant wp{0x0A000011, Kind::kUdpv4, nullptr, 0, true};
    Participant rp{0x0A000012, Kind::kUdpv4, nullptr, 0, true};
    UdpPeer toReader; // what the writer sends
    UdpPeer toWriter; // what the reader sends
    std::vector<std::string> gapsToReader;

    // Hands each datagram on, one at a time, to the participant behind it.
    void pass(const std::vector<std::string> &datagrams, bool toTheReader) {
        for (const std::string &d : datagrams) {
            if (toTheReader) {
                for (const Submessage &s : decodeSubmessages(d)) {
                    if (s.id == MIG_RTPS_GAP) {
                        gapsToReader.push_back(std::to_string(s.sn.low) + "-" +
                                               std::to_string(s.last.low));
                    }
                }
            }
            ASSERT_TRUE((toTheReader ? toReader : toWriter)
                            .sendTo(toTheReader ? readerPort : writerPort, d));
            ASSERT_EQ((toTheReader ? rp : wp).processMessage(), 1);
        }
    }
    // Both ways until neither side has anything more to say.
    void settle() {
        for (int round = 0; round < 8; ++round) {
            (void)wp.fireEvents(wp.worker());
            (void)rp.fireEvents(rp.worker());
            const std::vector<std::string> a = toReader.drain(50);
            pass(a, true);
            const std::vector<std::string> b = toWriter.drain(50);
            pass(b, false);
            if (a.empty() && b.empty()) {
                return;
            }
        }
    }
};

class VolatileStart : public ::testing::TestWithParam<std::tuple<Order, int32_t, uint32_t>> {};

TEST_P(VolatileStart, EverySampleWrittenAfterTheMatchIsDelivered) {
    const auto [order, pushMode, window] = GetParam();
    Loop loop(static_cast<uint32_t>(order) * 4 + (pushMode == 0 ? 2 : 0) + (window == 1 ? 1 : 0));
    ASSERT_TRUE(loop.wp.ok()) << loop.wp.error();
    ASSERT_TRUE(loop.rp.ok()) << loop.rp.error();
    WriterOptions options;
    options.port = loop.writerPort;
    options.pushMode = pushMode;
    options.window = window;
    // A window of one holds a single unacknowledged sample.
    const uint32_t samples = options.window == 1 ? 1 : 2;
    Writer writer(loop.wp, kWriterOid, options);
    Reader reader(loop.rp, kSrWriterVolatileStartReaderOid, loop.readerPort, kSize);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(reader.ok());
    // Matched on both sides before anything is written: the writer sends its
    // preemptive HEARTBEAT, the reader its preemptive ACKNACK (empty, at 0).
    ASSERT_TRUE(writer.addReader(reader.guid(), loop.toReader.port()));
    ASSERT_TRUE(reader.addWriter(writer.guid(), loop.toWriter.port()));
    std::vector<std::string> toWriter = loop.toWriter.drain(100);
    bool preemptive = false;
    for (const std::string &d : toWriter) {
        for (const pavo::test::AckNack &a : decodeAckNacks(d)) {
            preemptive = preemptive || (a.base.low == 0 && a.numBits == 0);
        }
    }
    ASSERT_TRUE(preemptive) << "the reader's first ACKNACK is the empty set at 0";
    std::vector<std::string> toReader = loop.toReader.drain(100);

    std::vector<char> payload(kSize);
    auto write = [&](uint32_t n) {
        if (n > samples) {
            return;
        }
        fillPayload(payload, n);
        ASSERT_TRUE(writer.write(payload, std::chrono::milliseconds(1000)));
    };
    switch (order) {
    case Order::kAckBeforeWrites:
        loop.pass(toWriter, false);
        write(1);
        write(2);
        loop.settle();
        loop.pass(toReader, true);
        break;
    case Order::kAckAfterWritesBeforeData: {
        write(1);
        write(2);
        std::vector<std::string> data = loop.toReader.drain(100);
        toReader.insert(toReader.end(), data.begin(), data.end());
        // The writer answers the ACKNACK that went back behind its position;
        // the answer is held with the rest.
        loop.pass(toWriter, false);
        data = loop.toReader.drain(100);
        toReader.insert(toReader.end(), data.begin(), data.end());
        loop.pass(toReader, true);
        break;
    }
    case Order::kHeartbeatEventBeforeAck: {
        write(1);
        write(2);
        // Past the heartbeat period: the event is due.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)loop.wp.fireEvents(loop.wp.worker());
        EXPECT_EQ(writer.history().firstUnacked(), 1u)
            << "the reader has acknowledged nothing written after the match";
        std::vector<std::string> data = loop.toReader.drain(100);
        toReader.insert(toReader.end(), data.begin(), data.end());
        loop.pass(toWriter, false);
        data = loop.toReader.drain(100);
        toReader.insert(toReader.end(), data.begin(), data.end());
        loop.pass(toReader, true);
        break;
    }
    case Order::kAckLast:
        write(1);
        write(2);
        loop.pass(toReader, true);
        {
            // The reader's answers to the DATA pass; its first ACKNACK is
            // the last thing the writer handles.
            const std::vector<std::string> answers = loop.toWriter.drain(100);
            loop.pass(answers, false);
        }
        loop.pass(toWriter, false);
        break;
    }
    loop.settle();
    const pavo::test::rel::Delivered d = reader.delivered();
    std::string gaps;
    for (const std::string &g : loop.gapsToReader) {
        gaps += " [" + g + ")";
    }
    EXPECT_EQ(d.samples, samples) << "GAPs to the reader:" << gaps;
    // What the writer GAPs to the reader lies before the match: nothing.
    for (const std::string &g : loop.gapsToReader) {
        EXPECT_EQ(g, "1-1") << "GAPs to the reader:" << gaps;
    }
    EXPECT_EQ(d.last, samples);
    EXPECT_EQ(d.wrong, 0u);
    EXPECT_EQ(d.duplicates, 0u);
    EXPECT_EQ(d.lost, 0u);
    // Both samples end acknowledged.
    EXPECT_EQ(writer.history().firstUnacked(), samples + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, VolatileStart,
    ::testing::Combine(::testing::Values(Order::kAckBeforeWrites, Order::kAckAfterWritesBeforeData,
                                         Order::kAckLast, Order::kHeartbeatEventBeforeAck),
                       ::testing::Values(1, 0), ::testing::Values(64u, 1u)));

// ---- An asynchronous writer, its jobs run by hand ----

namespace srw = pavo::test::srw;
constexpr uint32_t kPeerReader = 0x207;

// The DATA of an asynchronous writer leaves only when its jobs run: a
// HEARTBEAT or a volatile reader's first ACKNACK handled before that must not
// count the queued samples as the reader's past.
class QueuedStart : public ::testing::Test, public srw::WriterFixture {
  protected:
    void SetUp() override {
        MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
        ASSERT_NE(d, nullptr);
        unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {2};
        bucket_ = MOXEventJobDispatcher_assertTokenBucket(d, nullptr, nullptr, nullptr, nullptr,
                                                          attribute, &bucketProperty_);
        MOXEventJobDispatcherThreadProperty tp{};
        tp.isPassive = 1;
        area_ = participant_.endpointArea("writer");
        thread_ = MOXEventJobDispatcher_assertThread(d, attribute, area_, &tp);
        ASSERT_NE(bucket_, nullptr);
        ASSERT_NE(thread_, nullptr);
        property_.parent.tokenBucket = bucket_;
        property_.parent.dispatcherThread = thread_;
        listeners_.sample.onDataRequest =
            [](COMMENDWriterSampleListener *, MIGGeneratorSample **sample, int *found,
               const REDASequenceNumber *, REDASequenceNumber *candidate,
               const REDASequenceNumber *, const REDASequenceNumber *, int, const void *,
               REDASequenceNumber *requested, const void *, int32_t, COMMENDFilterStatus *,
               const MOXNtpTime *, const MIGRtpsGuid *, REDAWorker *) -> int {
            *candidate = REDASequenceNumber{requested->high, requested->low + 1};
            const auto kept = held().find(requested->low);
            *found = kept != held().end() ? 1 : 0;
            *sample = *found != 0 ? kept->second->get() : nullptr;
            return 1;
        };
        listeners_.sample.onDataLoanFinish = [](COMMENDWriterSampleListener *, MIGGeneratorSample *,
                                                const void *, REDAWorker *) {};
        const REDASequenceNumber first{0, 1}, last{0, 0};
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        ASSERT_EQ(participant_.writers()->createWriter(
                      participant_.writers(), &writer_, srw::kWriterOid, &listeners_.sample,
                      &listeners_.activity, nullptr, cookie, &property_, &first, &last, &first,
                      &last, &first, area_, w_),
                  1);
        ASSERT_EQ(assertReader(writer_, kPeerReader,
                               srw::readerProperty({srw::readerLocator(peer_.port())}, 2)),
                  1);
        (void)peer_.drain(100);
    }
    void TearDown() override {
        MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
        (void)participant_.writers()->destroyWriter(participant_.writers(), srw::kWriterOid, w_);
        EXPECT_TRUE(MOXEventJobDispatcher_removeTokenBucket(d, bucket_));
        EXPECT_TRUE(MOXEventJobDispatcher_removeThread(d, thread_));
        held().clear();
    }
    static std::map<uint32_t, srw::TestSample *> &held() {
        static std::map<uint32_t, srw::TestSample *> kept;
        return kept;
    }
    void write(srw::TestSample &sample) {
        held()[sample.ws.sample.sn.low] = &sample;
        ASSERT_EQ(WriterFixture::write(writer_, sample.get()), 1);
    }
    void runJobs() {
        MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
        for (int i = 0; i < 4; ++i) {
            (void)MOXEventJobDispatcher_addTokens(d, bucket_);
            (void)MOXEventJobDispatcher_executeThreadAgents(d, thread_, w_);
        }
    }
    // The reader's first ACKNACK: the empty set at 0, count 1.
    void preemptiveAckNack() {
        migtest::Body b(true);
        b.u32be(kPeerReader).u32be(srw::kWriterOid).sn(0, 0).u32(0).u32(1);
        migtest::Message m(MIGRtpsGuidPrefix{1, 2, 3}, 0x0205);
        m.infoDst(participant_.prefix());
        const migtest::Bytes bytes =
            m.sub(MIG_RTPS_ACK, static_cast<uint8_t>(MIG_RTPS_FLAG_E | 0x02), b.bytes()).bytes();
        std::vector<char> copy(bytes.begin(), bytes.end());
        MIGInterpreterReceivedMessage message;
        std::memset(&message, 0, sizeof message);
        message.buffer = REDABuffer{static_cast<int32_t>(copy.size()), copy.data()};
        message.loan = -1;
        message.captureContext.transport_classid = -1;
        message.receptionTime = now();
        MIGInterpreter *interpreter = participant_.facade()->interpreter;
        MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter, 1, w_);
        ASSERT_NE(context, nullptr);
        MIGInterpreter_parse(interpreter, context, &message, w_);
    }
    uint32_t position() {
        uint32_t low = 0;
        EXPECT_TRUE(withReader(kPeerReader, [&](const srw::ReaderRO &, srw::ReaderRW &r) {
            low = r.lowestUnackedSn.low;
        }));
        return low;
    }

    UdpPeer peer_;
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
    MOXEventJobDispatcherTokenBucketProperty bucketProperty_{1, 1, -1, -1, -1, {1, 0}};
    REDAExclusiveArea *area_ = nullptr;
    MOXEventJobDispatcherTokenBucket *bucket_ = nullptr;
    MOXEventJobDispatcherThread *thread_ = nullptr;
};

TEST_F(QueuedStart, QueuedSamplesAreNotGappedToAVolatileReader) {
    EXPECT_EQ(position(), 1u) << "a volatile reader starts after the last sample";
    srw::TestSample one(1, 64), two(2, 64);
    write(one);
    write(two);
    std::vector<Submessage> sent;
    for (const std::string &d : peer_.drain(100)) {
        for (const Submessage &s : decodeSubmessages(d)) {
            sent.push_back(s);
        }
    }
    // The periodic HEARTBEAT fires while the DATA are still queued.
    participant_.clock().advanceSeconds(2);
    (void)periodic(writer_);
    EXPECT_EQ(position(), 1u) << "nothing was sent or acknowledged";
    preemptiveAckNack();
    runJobs();
    for (const std::string &d : peer_.drain(100)) {
        for (const Submessage &s : decodeSubmessages(d)) {
            sent.push_back(s);
        }
    }
    std::string order;
    for (const Submessage &s : sent) {
        if (s.id == MIG_RTPS_GAP) {
            order += " GAP[" + std::to_string(s.sn.low) + "," + std::to_string(s.last.low) + ")";
            EXPECT_GE(s.sn.low, s.last.low) << "a GAP covers nothing written after the match";
        } else if (s.id == MIG_RTPS_DATA) {
            order += " DATA " + std::to_string(s.sn.low);
        } else if (s.id == MIG_RTPS_HEARTBEAT) {
            order += " HB[" + std::to_string(s.sn.low) + "," + std::to_string(s.last.low) + "]";
        }
    }
    EXPECT_NE(order.find("DATA 1"), std::string::npos) << order;
    EXPECT_NE(order.find("DATA 2"), std::string::npos) << order;
}

} // namespace
