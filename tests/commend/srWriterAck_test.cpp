// The reliable writer's acknowledgement processing, fed ACKNACK, ACK_BATCH
// and NACK_FRAG submessages through the participant's interpreter as if a
// remote reader {1, 2, 3, 0x107} had sent them: the count filter, the
// reader's position, a volatile reader that goes back, pure NACKs, the
// response to missing numbers, and NACK_FRAG refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commend/commend_log.h"
#include "commend/srWriterFixture.h"
#include "mig/interpreterSupport.h"
#include "mig/mig_interpreter.h"
#include "netio/netio_configurator.h"
#include "support/logCapture.h"
#include "support/network.h"
#include "support/pcap.h"

namespace {

using namespace pavo::test::srw;
using migtest::Body;
using migtest::Message;
using pavo::test::Submessage;
using pavo::test::UdpPeer;

constexpr uint32_t kReader = 0x107;
constexpr uint8_t kE = MIG_RTPS_FLAG_E;
constexpr uint8_t kFinal = 0x02;
constexpr uint8_t kSrWriterAckPureNack = 0x04;

class Acks : public ::testing::Test, public WriterFixture {
  protected:
    Acks() {
        // The history holds nothing any more: every request is answered by
        // a GAP.
        listeners_.sample.onDataRequest =
            [](COMMENDWriterSampleListener *, MIGGeneratorSample **sample, int *found,
               const REDASequenceNumber *, REDASequenceNumber *candidate,
               const REDASequenceNumber *, const REDASequenceNumber *, int, const void *,
               REDASequenceNumber *requested, const void *, int32_t, COMMENDFilterStatus *,
               const MOXNtpTime *, const MIGRtpsGuid *, REDAWorker *) -> int {
            *sample = nullptr;
            *found = 0;
            *candidate = REDASequenceNumber{requested->high, requested->low + 1};
            return 1;
        };
        listeners_.activity.onStateRequest = [](COMMENDWriterActivityListener *, MOXNtpTime *,
                                                MOXNtpTime *, const MOXNtpTime *, const void *,
                                                REDAWorker *) -> int { return 0; };
    }
    // A writer with 1..10 and a reader of the durability on the peer.
    void make(int durabilityClass) {
        writer_ = createWriter(1, 10, 1);
        ASSERT_EQ(assertReader(writer_, kReader,
                               readerProperty({readerLocator(peer_.port())}, durabilityClass)),
                  1);
        (void)peer_.drain(100);
    }
    Message from(uint16_t version = 0x0205) {
        Message m(MIGRtpsGuidPrefix{1, 2, 3}, version);
        m.infoDst(participant_.prefix());
        return m;
    }
    // An ACKNACK with the set {base, numBits, words} and count (none for
    // version 1.0).
    void ack(uint32_t base, uint32_t numBits, std::vector<uint32_t> words, int32_t count,
             uint8_t flags = kFinal, uint8_t id = MIG_RTPS_ACK, uint16_t version = 0x0205,
             uint32_t readerOid = kReader, bool little = true) {
        Body b(little);
        b.u32be(readerOid).u32be(kWriterOid).sn(0, base).u32(numBits);
        for (uint32_t w : words) {
            b.u32(w);
        }
        if (version > 0x0100) {
            b.u32(static_cast<uint32_t>(count));
        }
        const auto bytes = from(version)
                               .sub(id, static_cast<uint8_t>((little ? kE : 0) | flags), b.bytes())
                               .bytes();
        deliver(bytes);
    }
    void nackFrag(uint32_t sn, uint32_t base, uint32_t numBits, uint32_t word, int32_t count,
                  uint32_t readerOid = kReader, int32_t snHigh = 0, bool little = true) {
        Body b(little);
        b.u32be(readerOid)
            .u32be(kWriterOid)
            .sn(snHigh, sn)
            .u32(base)
            .u32(numBits)
            .u32(word)
            .u32(static_cast<uint32_t>(count));
        const auto bytes = from().sub(MIG_RTPS_NACK_FRAG, little ? kE : 0, b.bytes()).bytes();
        deliver(bytes);
    }
    // The datagram reaches the interpreter received at the clock's time.
    void deliver(const migtest::Bytes &bytes) {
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
    ReaderRW reader(uint32_t oid = kReader) {
        ReaderRW copy{};
        EXPECT_TRUE(withReader(
            oid, [&](const ReaderRO &, ReaderRW &r) { std::memcpy(&copy, &r, sizeof copy); }));
        return copy;
    }
    uint32_t lowest() { return reader().lowestUnackedSn.low; }

    UdpPeer peer_;
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(Acks, AnAcknowledgementMovesTheReaderAndTheWriter) {
    make(1);
    EXPECT_EQ(lowest(), 1u);
    ack(11, 0, {}, 1);
    EXPECT_EQ(lowest(), 11u);
    EXPECT_EQ(writerState().firstUnackedSn.low, 11u);
    ASSERT_FALSE(listeners_.firstUnacked.empty());
    EXPECT_EQ(listeners_.firstUnacked.back().low, 11u);
}

// The lowest number the readers that acknowledge still owe: a late joiner
// from the history's start, a reader that matched after the writes owing
// nothing, an inactive reader left out. Only while the writer has
// acknowledgement waiters is a reader's progress or removal told, with the
// new lowest number.
TEST_F(Acks, TheLowestNumberReadersOweIsToldToTheWaitersOnly) {
    make(1); // 0x107 joins late: it owes 1..10
    ASSERT_EQ(assertReader(writer_, 0x207, readerProperty({readerLocator(peer_.port())})), 1);
    ASSERT_EQ(assertReader(writer_, 0x307, readerProperty({readerLocator(peer_.port())}, 1)), 1);
    ASSERT_TRUE(withReader(0x307, [](const ReaderRO &, ReaderRW &r) {
        r.stateFlags &= ~COMMEND_SRW_REMOTE_READER_ACTIVE;
    }));
    const auto owed = [&](int32_t waiterChange) {
        REDASequenceNumber lowest{}, last{};
        EXPECT_EQ(COMMENDSrWriterService_getReadersLowestUnackedSn(s_, &lowest, &last, waiterChange,
                                                                   &writer_, w_),
                  1);
        EXPECT_EQ(last.low, 10u);
        return lowest.low;
    };
    EXPECT_EQ(owed(0), 1u);
    ack(5, 0, {}, 1);
    EXPECT_TRUE(listeners_.owed.empty()) << "nobody waits";
    EXPECT_EQ(owed(1), 5u);
    ack(8, 0, {}, 2);
    ack(8, 0, {}, 3); // no progress: nothing to tell
    const MIGRtpsGuid leaving{1, 2, 3, kReader};
    EXPECT_EQ(s_->parent.removeRemoteReader(&s_->parent, kWriterOid, &leaving, w_), 1);
    ASSERT_EQ(listeners_.owed.size(), 2u);
    EXPECT_EQ(listeners_.owed[0].low, 8u);
    EXPECT_EQ(listeners_.owed[1].low, 11u) << "0x207 owes nothing, 0x307 is inactive";
    EXPECT_EQ(owed(-1), 11u);
    EXPECT_EQ(writerState().acknowledgementWaiters, 0);
}

// A reader whose only locator lists no encapsulation the writer has gets no
// DATA, but it is matched and active like any other: while it NACKs what it
// never got it keeps owing it, past any number of heartbeats, and the writer
// never counts the numbers as acknowledged.
TEST_F(Acks, AReaderWithoutACommonEncapsulationKeepsOwingWhatItNeverGot) {
    writer_ = createWriter(1, 10, 11);
    MOXNetioLocator other = readerLocator(peer_.port());
    other.encapsulations[0] = 7; // the writer has none in common
    ASSERT_EQ(assertReader(writer_, kReader, readerProperty({other})), 1);
    for (uint32_t sn = 11; sn <= 13; ++sn) {
        TestSample sample(sn, 40);
        ASSERT_EQ(write(writer_, sample.get()), 1);
    }
    (void)peer_.drain(100);
    int32_t unanswered = 0;
    for (int32_t count = 1; count <= 15; ++count) {
        participant_.clock().advanceSeconds(1);
        (void)periodic(writer_);
        unanswered = std::max(unanswered, reader().unansweredHeartbeatCount);
        ack(11, 3, {0xE0000000u}, count);
    }
    EXPECT_GE(unanswered, 1) << "heartbeats were due";
    EXPECT_TRUE(submessagesOf(peer_.drain(100), MIG_RTPS_DATA).empty());
    REDASequenceNumber lowest{}, last{};
    ASSERT_EQ(COMMENDSrWriterService_getReadersLowestUnackedSn(s_, &lowest, &last, 0, &writer_, w_),
              1);
    EXPECT_EQ(lowest.low, 11u);
    EXPECT_EQ(last.low, 13u);
    const WriterRW w = writerState();
    EXPECT_EQ(w.activeReaderCount, 1);
    EXPECT_EQ(w.inactiveReaderCount, 0);
    EXPECT_EQ(w.firstUnackedSn.low, 11u);
}

TEST_F(Acks, AnEqualCountIsDroppedAndANewOneAccepted) {
    make(1);
    ack(5, 0, {}, 1);
    EXPECT_EQ(lowest(), 5u);
    ack(8, 0, {}, 1);
    EXPECT_EQ(lowest(), 5u) << "the same count again";
    ack(8, 0, {}, 2);
    EXPECT_EQ(lowest(), 8u);
}

// A count far ahead (an ACKNACK damaged on its way) is taken, and the
// reader's next count, far behind it, starts the order again; a count a
// little behind the last is a duplicate or reordered one and stays dropped.
TEST_F(Acks, ACountFarBehindTheLastStartsAgain) {
    make(1);
    ack(5, 0, {}, 1);
    ack(6, 0, {}, 0x40000001);
    EXPECT_EQ(lowest(), 6u);
    ack(7, 0, {}, 2);
    EXPECT_EQ(lowest(), 7u) << "the reader's next count";
    ack(9, 0, {}, 1);
    EXPECT_EQ(lowest(), 7u) << "one behind";
    ack(9, 0, {}, 3);
    EXPECT_EQ(lowest(), 9u);
}

// Counts in serial order across 2^31 and 2^32: the one after the largest
// signed or unsigned value moves the reader, a repeat of an earlier one
// does not.
TEST_F(Acks, CountsKeepTheirOrderAcrossTheWrap) {
    struct Step {
        uint32_t base;
        uint32_t count;
        uint32_t lowest; // afterwards
    };
    const Step steps[] = {
        {2, 0x7FFFFFFEu, 2}, {3, 0x7FFFFFFFu, 3}, {4, 0x80000000u, 4}, {5, 0x7FFFFFFFu, 4},
        {5, 0x80000001u, 5}, {6, 0xFFFFFFFEu, 6}, {7, 0xFFFFFFFFu, 7}, {8, 0, 8},
        {9, 0xFFFFFFFFu, 8}, {9, 1, 9},
    };
    make(1);
    for (const Step &s : steps) {
        ack(s.base, 0, {}, static_cast<int32_t>(s.count));
        EXPECT_EQ(lowest(), s.lowest) << std::hex << "count 0x" << s.count;
    }
}

TEST_F(Acks, AnEmptySetAtBaseZeroAcceptsWhateverCountComesNext) {
    make(1);
    ack(5, 0, {}, 7);
    EXPECT_EQ(lowest(), 5u);
    ack(0, 0, {}, 8);
    EXPECT_EQ(reader().acceptAnyAckNackCount, 1);
    ack(6, 0, {}, 3); // a lower count: accepted once
    EXPECT_EQ(lowest(), 6u);
    EXPECT_EQ(reader().acceptAnyAckNackCount, 0);
}

TEST_F(Acks, AckBatchAndAckSessionAreIgnoredByAPlainWriter) {
    make(1);
    ack(9, 0, {}, 1, kFinal, MIG_RTPS_ACK_BATCH);
    ack(9, 0, {}, 2, kFinal, MIG_RTPS_ACK_SESSION);
    EXPECT_EQ(lowest(), 1u);
}

TEST_F(Acks, AVolatileReaderGoingBackToZeroGetsAGapAndAFinalHeartbeat) {
    make(2);
    EXPECT_EQ(lowest(), 11u) << "a volatile reader starts after the last sample";
    ack(0, 0, {}, 1);
    const std::vector<std::string> got = peer_.drain(200);
    const std::vector<Submessage> gaps = submessagesOf(got, MIG_RTPS_GAP);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].sn.low, 1u) << "from 1";
    EXPECT_EQ(gaps[0].last.low, 11u) << "up to the reader's position";
    EXPECT_EQ(gaps[0].numBits, 0u);
    const std::vector<Submessage> heartbeats = submessagesOf(got, MIG_RTPS_HEARTBEAT);
    ASSERT_EQ(heartbeats.size(), 1u);
    EXPECT_NE(heartbeats[0].flags & kFinal, 0);
}

// A volatile reader whose GAP was lost NACKs the numbers before its match:
// they stay gapped, and its position stays where it matched, so that no
// repair of the history before the match starts.
TEST_F(Acks, AVolatileReaderNackingWhatWasGappedStaysAtItsPosition) {
    make(2);
    ack(0, 0, {}, 1, 0);
    EXPECT_EQ(lowest(), 11u) << "going back to 0 leaves the position";
    (void)peer_.drain(200);
    ack(1, 10, {0xFFC00000u}, 2, 0);
    EXPECT_EQ(lowest(), 11u) << "a NACK of 1..10 leaves the position";
    const std::vector<Submessage> gaps = submessagesOf(peer_.drain(200), MIG_RTPS_GAP);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].sn.low, 1u);
    EXPECT_EQ(gaps[0].last.low, 11u);
}

TEST_F(Acks, AFinalAcknowledgementWithoutBitsIsAnswerless) {
    make(1);
    ack(4, 0, {}, 1, kFinal);
    EXPECT_TRUE(peer_.drain(100).empty());
    EXPECT_EQ(lowest(), 4u);
}

// An ACKNACK without the Final flag asks for an answer even when it
// requests nothing: a reader that matched after the writer's first
// HEARTBEAT went out learns the writer's range from it before samples
// flow, and so knows that what it misses of them is there to be repaired.
// A reader's first one may carry count 0.
struct SilentAck {
    const char *name;
    uint32_t last;       // the writer's last number (0: nothing written)
    int durabilityClass; // 1: keeps the history for it; 2: volatile
    uint32_t base;       // the ACKNACK's base, with no bits
};

class SilentAcks : public Acks, public ::testing::WithParamInterface<SilentAck> {};

TEST_P(SilentAcks, ANonFinalOneIsAnsweredByAHeartbeatOfTheWritersRange) {
    const SilentAck &c = GetParam();
    // No periodic heartbeat comes between.
    property_.heartbeatPeriod = property_.fastHeartbeatPeriod =
        property_.lateJoinerHeartbeatPeriod = MOXNtpTime{100, 0};
    writer_ = createWriter(1, c.last, 1);
    ASSERT_EQ(assertReader(writer_, kReader,
                           readerProperty({readerLocator(peer_.port())}, c.durabilityClass)),
              1);
    (void)peer_.drain(100);
    ack(c.base, 0, {}, 0, 0);
    const std::vector<Submessage> heartbeats = submessagesOf(peer_.drain(200), MIG_RTPS_HEARTBEAT);
    ASSERT_EQ(heartbeats.size(), 1u);
    EXPECT_EQ(heartbeats[0].sn.low, 1u);
    EXPECT_EQ(heartbeats[0].last.low, c.last);
    // The same with the Final flag stays answerless.
    ack(c.base, 0, {}, 1, kFinal);
    EXPECT_TRUE(submessagesOf(peer_.drain(100), MIG_RTPS_HEARTBEAT).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentAcks,
                         ::testing::Values(SilentAck{"NothingWrittenVolatile", 0, 2, 1},
                                           SilentAck{"NothingWrittenKeeping", 0, 1, 1},
                                           SilentAck{"AllAcknowledgedVolatile", 10, 2, 11},
                                           SilentAck{"PartlyAcknowledged", 10, 1, 4}),
                         [](const ::testing::TestParamInfo<SilentAck> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(Acks, MissingNumbersAreAnsweredAndCoveredByAGapWhenTheHistoryLostThem) {
    make(1);
    // 3 and 4 are missing (the first two bits).
    ack(3, 2, {0xC0000000u}, 1, 0);
    const std::vector<std::string> got = peer_.drain(200);
    const std::vector<Submessage> gaps = submessagesOf(got, MIG_RTPS_GAP);
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(gaps[0].sn.low, 3u);
    EXPECT_EQ(lowest(), 3u);
}

TEST_F(Acks, APureNackLeavesThePositionAndTheNackSet) {
    make(1);
    ack(3, 0, {}, 1);
    const ReaderRW before = reader();
    ack(5, 2, {0xC0000000u}, 2, kSrWriterAckPureNack);
    const ReaderRW after = reader();
    EXPECT_EQ(after.lowestUnackedSn.low, 3u);
    EXPECT_EQ(std::memcmp(&before.nackBitmap, &after.nackBitmap, sizeof before.nackBitmap), 0);
}

// The same ACKNACK from two readers, one little-endian and one big-endian:
// both readers get to the same position and the same answer.
TEST_F(Acks, ABigEndianAckNackIsAnsweredAsALittleEndianOne) {
    make(1);
    constexpr uint32_t kBigEndianReader = 0x207;
    ASSERT_EQ(
        assertReader(writer_, kBigEndianReader, readerProperty({readerLocator(peer_.port())}, 1)),
        1);
    (void)peer_.drain(100);
    std::string seen[2];
    for (bool little : {true, false}) {
        const uint32_t oid = little ? kReader : kBigEndianReader;
        // 1 and 2 acknowledged, 3 and 5 asked for (a set of 4 from 3).
        ack(3, 4, {0xA0000000u}, 0x01020304, 0, MIG_RTPS_ACK, 0x0205, oid, little);
        std::string &out = seen[little ? 0 : 1];
        out = "lowest " + std::to_string(reader(oid).lowestUnackedSn.low) + " count " +
              std::to_string(reader(oid).ackNackEpoch);
        for (const Submessage &g : submessagesOf(peer_.drain(150), MIG_RTPS_GAP)) {
            out += " | GAP " + std::to_string(g.sn.low) + " to " + std::to_string(g.last.low) +
                   " bits " + std::to_string(g.numBits);
        }
    }
    EXPECT_NE(seen[0].find("lowest 3"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("GAP 3"), std::string::npos) << seen[0];
    EXPECT_EQ(seen[1], seen[0]);
}

TEST_F(Acks, AWriterWithoutFragmentRepairDropsNackFrag) {
    make(1);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    nackFrag(2, 3, 3, 0xE0000000u, 1);
    EXPECT_TRUE(log.contains("send repair fragments. Not supported by this writer."));
    EXPECT_TRUE(peer_.drain(100).empty());
}

// A writer whose submessages are protected takes a reader's ACKNACK and
// NACK_FRAG only protected: plain ones, which anyone could send in the
// reader's name, are dropped before they acknowledge or ask for anything.
TEST_F(Acks, AProtectedWriterDropsPlainReaderSubmessages) {
    // What the writer sends goes out as it is (an empty encoding).
    MIGMessageEncodeInterceptor plain{[](MIGMessageEncodeInterceptor *, REDABuffer *output,
                                         const REDABuffer *, int, uint32_t, void *,
                                         REDAInlineList *, int, REDAWorker *) {
                                          output->length = 0;
                                          return 1;
                                      },
                                      nullptr};
    MIGGeneratorProperty generator = MIG_GENERATOR_PROPERTY_DEFAULT;
    MIGGenerator_getProperty(participant_.facade()->generator, &generator);
    generator.interceptor = &plain;
    generator.submessageProtectionBuffers = 1;
    MIGGenerator_setProperty(participant_.facade()->generator, &generator);
    property_.parent.securityAttributes[0] = 1;
    make(1);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    ack(11, 0, {}, 1);
    ack(3, 2, {0xC0000000u}, 2, 0);
    nackFrag(2, 3, 3, 0xE0000000u, 3);
    EXPECT_EQ(log.count("received unprotected submessage on a secure DataWriter"), 3)
        << log.all("\n");
    EXPECT_EQ(lowest(), 1u);
    EXPECT_EQ(reader().ackNackEpoch, 0);
}

// Within the suppression duration a NACK that asks for nothing newer than
// the last one is not answered again.
TEST_F(Acks, NackSuppression) {
    property_.nackSuppressionDuration = MOXNtpTime{1, 0};
    make(1);
    const auto gapsAfter = [&](uint32_t base, uint32_t bits, uint32_t word, int32_t count) {
        ack(base, bits, {word}, count, 0);
        return submessagesOf(peer_.drain(150), MIG_RTPS_GAP).size();
    };
    EXPECT_EQ(gapsAfter(3, 2, 0xC0000000u, 1), 1u);
    EXPECT_EQ(gapsAfter(3, 2, 0xC0000000u, 2), 0u) << "suppressed";
    EXPECT_EQ(gapsAfter(3, 3, 0x20000000u, 3), 1u) << "5 is newer than 3";
    participant_.clock().advanceSeconds(2);
    EXPECT_EQ(gapsAfter(3, 2, 0xC0000000u, 4), 1u) << "the duration is over";
}

// Answers delayed by a second go through the send-data event. Its
// piggyback flag is the reader's pending NACK: a pure NACK leaves none, so
// one above the last number sends nothing at all (and one below it only
// its GAP), while an ordinary NACK there is answered with a HEARTBEAT.
TEST_F(Acks, ANackAboveTheLastNumberWithoutPiggybackSendsNothing) {
    listeners_.activity.onStateRequest = [](COMMENDWriterActivityListener *, MOXNtpTime *time,
                                            MOXNtpTime *, const MOXNtpTime *now, const void *,
                                            REDAWorker *) -> int {
        *time = MOXNtpTime{now->sec + 1, now->frac};
        return 1;
    };
    // No periodic heartbeat comes between.
    property_.heartbeatPeriod = property_.fastHeartbeatPeriod =
        property_.lateJoinerHeartbeatPeriod = MOXNtpTime{100, 0};
    make(1);
    struct Case {
        const char *name;
        uint32_t base;
        uint8_t flags;
        size_t gaps, heartbeats;
    };
    const Case cases[] = {
        {"pure NACK of 12 and 13", 12, kSrWriterAckPureNack, 0, 0},
        {"pure NACK of 3 and 4", 3, kSrWriterAckPureNack, 1, 0},
        {"NACK of 12 and 13", 12, 0, 0, 1},
    };
    int32_t count = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ack(c.base, 2, {0xC0000000u}, ++count, c.flags);
        EXPECT_TRUE(peer_.drain(50).empty()) << "answered only by the event";
        participant_.clock().advanceSeconds(2);
        (void)participant_.fireEvents();
        const std::vector<std::string> got = peer_.drain(150);
        EXPECT_EQ(submessagesOf(got, MIG_RTPS_GAP).size(), c.gaps);
        EXPECT_EQ(submessagesOf(got, MIG_RTPS_HEARTBEAT).size(), c.heartbeats);
        EXPECT_TRUE(submessagesOf(got, MIG_RTPS_DATA).empty());
    }
}

// Random acknowledgements from 5 readers: the writer's first unacknowledged
// number is always the least position over the readers, as a reference
// model keeps it, and every reader's position is the model's.
TEST_F(Acks, ModelCheckOfFiveReaders) {
    writer_ = createWriter(1, 40, 1);
    constexpr uint32_t kCount = 5;
    std::vector<uint32_t> position(kCount, 1);
    std::vector<int32_t> counts(kCount, 0);
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(assertReader(writer_, 0x107 + 0x100 * i,
                               readerProperty({readerLocator(peer_.port())}, 1)),
                  1);
    }
    (void)peer_.drain(50);
    std::mt19937 random(20261217);
    for (int step = 0; step < 300; ++step) {
        const uint32_t i = random() % kCount;
        // Forward, or standing still; sometimes past the end.
        const uint32_t base = std::min<uint32_t>(41, position[i] + random() % 4);
        ack(base, 0, {}, ++counts[i], kFinal, MIG_RTPS_ACK, 0x0205, 0x107 + 0x100 * i);
        position[i] = base;
        const uint32_t least = *std::min_element(position.begin(), position.end());
        ASSERT_EQ(reader(0x107 + 0x100 * i).lowestUnackedSn.low, position[i]) << "step " << step;
        ASSERT_EQ(writerState().firstUnackedSn.low, least) << "step " << step;
    }
    for (uint32_t i = 0; i < kCount; ++i) {
        ack(41, 0, {}, ++counts[i], kFinal, MIG_RTPS_ACK, 0x0205, 0x107 + 0x100 * i);
    }
    EXPECT_EQ(writerState().firstUnackedSn.low, 41u);
}

// ---- NACK_FRAG to an asynchronous writer ----

// A writer that sends through a passive dispatcher thread; its history
// lends sample 5, 10 000 bytes cut into fragments of 1000.
class FragmentAcks : public Acks {
  protected:
    void SetUp() override {
        MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
        ASSERT_NE(d, nullptr);
        unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {1};
        bucket_ = MOXEventJobDispatcher_assertTokenBucket(d, nullptr, nullptr, nullptr, nullptr,
                                                          attribute, &bucketProperty_);
        MOXEventJobDispatcherThreadProperty tp{};
        tp.isPassive = 1;
        // Agents run inside the writer's area, as the receive path does:
        // both take the area first and the dispatcher's locks after it.
        area_ = participant_.endpointArea("writer");
        thread_ = MOXEventJobDispatcher_assertThread(d, attribute, area_, &tp);
        ASSERT_NE(bucket_, nullptr);
        ASSERT_NE(thread_, nullptr);
        property_.parent.tokenBucket = bucket_;
        property_.parent.dispatcherThread = thread_;
        sample_.ws.sample.fragmentSize = 1000;
        history()[5] = &sample_;
        listeners_.sample.onDataRequest =
            [](COMMENDWriterSampleListener *, MIGGeneratorSample **sample, int *found,
               const REDASequenceNumber *, REDASequenceNumber *candidate,
               const REDASequenceNumber *, const REDASequenceNumber *, int, const void *,
               REDASequenceNumber *requested, const void *, int32_t, COMMENDFilterStatus *,
               const MOXNtpTime *, const MIGRtpsGuid *, REDAWorker *) -> int {
            *candidate = REDASequenceNumber{requested->high, requested->low + 1};
            const auto kept = history().find(requested->low);
            *found = kept != history().end() ? 1 : 0;
            *sample = *found != 0 ? kept->second->get() : nullptr;
            if (*found != 0) {
                loans().peak = std::max(loans().peak, ++loans().out);
            }
            return 1;
        };
        listeners_.sample.onDataLoanFinish = [](COMMENDWriterSampleListener *, MIGGeneratorSample *,
                                                const void *, REDAWorker *) { --loans().out; };
        const REDASequenceNumber first{0, 1}, last{0, 10};
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        ASSERT_EQ(participant_.writers()->createWriter(participant_.writers(), &writer_, kWriterOid,
                                                       &listeners_.sample, &listeners_.activity,
                                                       nullptr, cookie, &property_, &first, &last,
                                                       &first, &last, &first, area_, w_),
                  1);
        ASSERT_EQ(assertReader(writer_, kReader, readerProperty({readerLocator(peer_.port())}, 1)),
                  1);
        (void)peer_.drain(100);
        ASSERT_TRUE(withReader(
            kReader, [&](const ReaderRO &, ReaderRW &r) { locator_ = r.unicastLocatorWRs[0]; }));
    }
    void TearDown() override {
        MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
        (void)participant_.writers()->destroyWriter(participant_.writers(), kWriterOid, w_);
        EXPECT_TRUE(MOXEventJobDispatcher_removeTokenBucket(d, bucket_));
        EXPECT_TRUE(MOXEventJobDispatcher_removeThread(d, thread_));
        history().clear();
        loans() = Loans{};
    }
    // The samples lent and not yet given back, and their most at once.
    struct Loans {
        int out = 0;
        int peak = 0;
    };
    static Loans &loans() {
        static Loans l;
        return l;
    }
    // The samples the history lends, by sequence number.
    static std::map<uint32_t, TestSample *> &history() {
        static std::map<uint32_t, TestSample *> kept;
        return kept;
    }
    // One period of the bucket, then the thread runs its agents.
    void period() {
        MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
        (void)MOXEventJobDispatcher_addTokens(d, bucket_);
        (void)MOXEventJobDispatcher_executeThreadAgents(d, thread_, w_);
    }
    // Passive bucket, one byte per token, no limit, every token added at
    // once, the rest leaked each period.
    MOXEventJobDispatcherTokenBucketProperty bucketProperty_{1, 1, -1, -1, -1, {1, 0}};
    int queued() {
        int cost = -1;
        EXPECT_TRUE(withLocator(locator_, [&](LocatorRW &l) {
            auto *agent = static_cast<MOXEventJobDispatcherAgent *>(l.jobAgent);
            cost = agent != nullptr ? agent->queuedCost : 0;
        }));
        return cost;
    }
    TestSample sample_{5, 10000};
    REDAExclusiveArea *area_ = nullptr;
    MOXEventJobDispatcherTokenBucket *bucket_ = nullptr;
    MOXEventJobDispatcherThread *thread_ = nullptr;
    REDAWeakReference locator_ = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(FragmentAcks, TwoRunsOfFragmentsGiveTwoJobs) {
    const int before = queued();
    // Fragments 3, 4, 5 and 9 (bits 0, 1, 2 and 6 of a set based at 3).
    nackFrag(5, 3, 7, 0xE2000000u, 1);
    EXPECT_EQ(queued() - before, 4 * 1000) << "3 fragments and 1, 1000 tokens each";
}

// NACK_FRAGs in either byte order, one after the other: each run of
// fragments asked for is one job a fragment.
TEST_F(FragmentAcks, NackFragInEitherByteOrder) {
    struct Row {
        bool little;
        uint32_t base, numBits, word;
        int32_t count;
        int queuedFragments;
    };
    const Row rows[] = {
        {true, 3, 3, 0xE0000000u, 1, 3},  // 3, 4 and 5
        {false, 7, 2, 0xC0000000u, 2, 2}, // 7 and 8
        {true, 1, 1, 0x80000000u, 3, 1},   {false, 10, 1, 0x80000000u, 4, 1},
        {false, 10, 1, 0x80000000u, 4, 0}, // the same count again
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.little ? "LE" : "BE") << " base " << row.base);
        const int before = queued();
        nackFrag(5, row.base, row.numBits, row.word, row.count, kReader, 0, row.little);
        EXPECT_EQ(queued() - before, row.queuedFragments * 1000);
    }
}

TEST_F(FragmentAcks, AnOverlappingPendingRangeSchedulesNothingNew) {
    const int before = queued();
    nackFrag(5, 3, 3, 0xE0000000u, 1);
    EXPECT_EQ(queued() - before, 3000);
    nackFrag(5, 4, 2, 0xC0000000u, 2); // 4 and 5, inside the pending 3..5
    EXPECT_EQ(queued() - before, 3000);
}

TEST_F(FragmentAcks, AFragmentBeyondTheSampleIsDropped) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    const int before = queued();
    nackFrag(5, 9, 3, 0xE0000000u, 1); // 9, 10 and 11 of 10
    EXPECT_EQ(queued(), before);
    EXPECT_TRUE(log.contains("inconsistent with the number of fragments"));
}

TEST_F(FragmentAcks, BaseZeroIsDroppedWithAWarning) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    const int before = queued();
    nackFrag(5, 0, 3, 0xE0000000u, 1);
    EXPECT_EQ(queued(), before);
    EXPECT_TRUE(log.contains("missing bitmap"));
}

TEST_F(FragmentAcks, AVanishedSampleGivesAGapAndANonFinalHeartbeat) {
    nackFrag(6, 1, 2, 0xC0000000u, 1);
    const std::vector<std::string> got = peer_.drain(200);
    const std::vector<Submessage> gaps = submessagesOf(got, MIG_RTPS_GAP);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].sn.low, 6u);
    const std::vector<Submessage> heartbeats = submessagesOf(got, MIG_RTPS_HEARTBEAT);
    ASSERT_EQ(heartbeats.size(), 1u);
    EXPECT_EQ(heartbeats[0].flags & kFinal, 0);
}

// A sample the writer never wrote (it wrote 1 to 10) has no fragments to
// repair and gets no GAP: the reader takes it when it is written.
TEST_F(FragmentAcks, ANumberTheWriterNeverWroteIsDropped) {
    struct Case {
        int32_t high;
        uint32_t low;
    } cases[] = {{0, 11}, {0, 0x7FFFFFFF}, {0x7FFFFFFF, 0xFFFFFFFFu}, {0, 0}, {-1, 0xFFFFFFFFu}};
    int32_t count = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.high << "," << c.low);
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        const int before = queued();
        nackFrag(c.low, 1, 2, 0xC0000000u, ++count, kReader, c.high);
        EXPECT_EQ(queued(), before);
        EXPECT_TRUE(peer_.drain(100).empty()) << "neither a GAP nor a HEARTBEAT";
        EXPECT_TRUE(log.contains("never written"));
    }
    nackFrag(10, 1, 2, 0xC0000000u, ++count);
    EXPECT_EQ(submessagesOf(peer_.drain(200), MIG_RTPS_GAP).size(), 1u) << "the last one written";
}

// A writer that sends through its flow controller answers a non-final
// ACKNACK that requests nothing as the others do: with its range, though
// there is neither a sample nor a GAP to carry the HEARTBEAT.
TEST_F(FragmentAcks, ANonFinalAcknowledgementWithoutBitsIsAnsweredByAHeartbeat) {
    for (const uint32_t base : {1u, 11u}) {
        SCOPED_TRACE(base);
        ack(base, 0, {}, static_cast<int32_t>(base), 0);
        (void)participant_.fireEvents();
        period();
        const std::vector<std::string> got = peer_.drain(200);
        const std::vector<Submessage> heartbeats = submessagesOf(got, MIG_RTPS_HEARTBEAT);
        ASSERT_EQ(heartbeats.size(), 1u);
        EXPECT_EQ(heartbeats[0].sn.low, 1u);
        EXPECT_EQ(heartbeats[0].last.low, 10u);
        EXPECT_TRUE(submessagesOf(got, MIG_RTPS_DATA_FRAG).empty());
    }
}

// The (sequence number, first fragment, fragment count) of each DATA_FRAG
// in the datagrams.
std::vector<std::vector<uint32_t>> dataFrags(const std::vector<std::string> &datagrams) {
    std::vector<std::vector<uint32_t>> out;
    for (const std::string &d : datagrams) {
        size_t at = 20;
        while (at + 4 <= d.size()) {
            const auto id = static_cast<uint8_t>(d[at]);
            const bool little = (d[at + 1] & 1) != 0;
            const auto u = [&](size_t k, int n) {
                uint32_t v = 0;
                for (int i = 0; i < n; ++i) {
                    const uint32_t b = static_cast<uint8_t>(d[k + static_cast<size_t>(i)]);
                    v |= little ? b << (8 * i) : b << (8 * (n - 1 - i));
                }
                return v;
            };
            const uint32_t length = u(at + 2, 2);
            if (id == MIG_RTPS_DATA_FRAG && at + 4 + 30 <= d.size()) {
                const size_t body = at + 4;
                out.push_back({u(body + 16, 4), u(body + 20, 4), u(body + 24, 2)});
            }
            at += 4 + length;
        }
    }
    return out;
}

TEST_F(FragmentAcks, TheJobsSendTheRequestedFragments) {
    nackFrag(5, 3, 7, 0xE2000000u, 1);
    MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
    for (int i = 0; i < 4; ++i) {
        (void)MOXEventJobDispatcher_addTokens(d, bucket_);
        (void)MOXEventJobDispatcher_executeThreadAgents(d, thread_, w_);
    }
    const std::vector<std::vector<uint32_t>> frags = dataFrags(peer_.drain(200));
    std::vector<uint32_t> sent;
    for (const std::vector<uint32_t> &f : frags) {
        EXPECT_EQ(f[0], 5u);
        for (uint32_t k = 0; k < f[2]; ++k) {
            sent.push_back(f[1] + k);
        }
    }
    EXPECT_EQ(sent, (std::vector<uint32_t>{3, 4, 5, 9}));
    EXPECT_EQ(queued(), 0) << "every job is done";
}

// ---- The agent function ----

TEST_F(FragmentAcks, AGrantOfZeroSendsNothingAndReturnsZero) {
    nackFrag(5, 3, 1, 0x80000000u, 1);
    int rc = -1;
    ASSERT_TRUE(withLocator(locator_, [&](LocatorRW &l) {
        auto *agent = static_cast<MOXEventJobDispatcherAgent *>(l.jobAgent);
        ASSERT_NE(agent, nullptr);
        rc = COMMENDSrWriterService_agentFunction(nullptr, nullptr, agent->attribute, 0,
                                                  agent->scheduledJobs, w_);
    }));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(peer_.drain(100).empty());
    EXPECT_EQ(queued(), 1000) << "the job keeps its tokens";
}

// Grants of 2500 tokens for fragments of 1000: the fragments a run
// cannot afford wait for the next, and the tokens left over carry.
class FragmentGrants : public FragmentAcks {
  protected:
    FragmentGrants() { bucketProperty_ = {1, 1, -1, 2500, -1, {1, 0}}; }
};

TEST_F(FragmentGrants, TenFragmentsGoTwoThreeTwoThree) {
    nackFrag(5, 1, 10, 0xFFC00000u, 1);
    ASSERT_EQ(queued(), 10000);
    std::vector<uint32_t> perRun;
    std::vector<uint32_t> sent;
    for (int run = 0; run < 5; ++run) {
        period();
        uint32_t n = 0;
        for (const std::vector<uint32_t> &f : dataFrags(peer_.drain(150))) {
            for (uint32_t k = 0; k < f[2]; ++k) {
                sent.push_back(f[1] + k);
            }
            n += f[2];
        }
        perRun.push_back(n);
    }
    EXPECT_EQ(perRun, (std::vector<uint32_t>{2, 3, 2, 3, 0}));
    EXPECT_EQ(sent, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(queued(), 0);
}

// An unfragmented repair of 3000 bytes waits while a grant of 2500 does
// not cover it: the first run sends nothing and keeps the remaining 500
// tokens owed, the second sends the sample.
TEST_F(FragmentGrants, AnUnfragmentedJobWaitsForItsTokens) {
    TestSample six{6, 3000};
    history()[6] = &six;
    ack(6, 1, {0x80000000u}, 1, 0);
    participant_.clock().advanceSeconds(1);
    (void)participant_.fireEvents();
    ASSERT_EQ(queued(), 3000);
    std::vector<size_t> perRun;
    for (int run = 0; run < 3; ++run) {
        period();
        perRun.push_back(submessagesOf(peer_.drain(150), MIG_RTPS_DATA).size());
    }
    EXPECT_EQ(perRun, (std::vector<size_t>{0, 1, 0}));
    EXPECT_EQ(queued(), 0);
}

// The jobs granted in one run share datagrams as far as the message size
// allows (neither 32 loans nor the generator's gather buffers cut them),
// and the run's one HEARTBEAT closes its last datagram.
TEST_F(FragmentAcks, ARunFillsItsDatagramsAndEndsWithOneHeartbeat) {
    struct Case {
        uint32_t samples;
        size_t bytes;
        size_t datagramsMax;
    } cases[] = {{8, 40, 1}, {33, 40, 1}, {70, 40, 1}, {100, 1000, 3}};
    uint32_t next = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " x " << c.bytes << " B");
        std::vector<std::unique_ptr<TestSample>> samples;
        const uint32_t first = next;
        for (uint32_t i = 0; i < c.samples; ++i, ++next) {
            samples.push_back(std::make_unique<TestSample>(next, c.bytes));
            history()[next] = samples.back().get();
            ASSERT_EQ(write(writer_, samples.back()->get()), 1) << next;
        }
        loans() = Loans{};
        period();
        const std::vector<std::string> got = peer_.drain(200);
        ASSERT_FALSE(got.empty());
        EXPECT_LE(got.size(), c.datagramsMax);
        std::vector<uint32_t> sns;
        for (const Submessage &d : submessagesOf(got, MIG_RTPS_DATA)) {
            sns.push_back(d.sn.low);
        }
        std::vector<uint32_t> expected(c.samples);
        for (uint32_t i = 0; i < c.samples; ++i) {
            expected[i] = first + i;
        }
        EXPECT_EQ(sns, expected) << "each sample once, in order";
        EXPECT_EQ(submessagesOf(got, MIG_RTPS_HEARTBEAT).size(), 1u);
        const std::vector<Submessage> last = pavo::test::decodeSubmessages(got.back());
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back().id, MIG_RTPS_HEARTBEAT);
        EXPECT_EQ(last.back().last.low, next - 1);
        EXPECT_LE(loans().peak, 32);
        EXPECT_EQ(loans().out, 0);
        EXPECT_EQ(queued(), 0);
        for (uint32_t sn = first; sn < next; ++sn) {
            history().erase(sn);
        }
    }
}

// A sample too large for one datagram leaves in fragments, the first ones
// at once as the generator fills them: what the run joined of the jobs
// before it goes first, so that the reader gets the samples in write order
// and sees no gap to NACK. Its last fragment still joins the samples after
// it.
class FragmentedWrites : public FragmentAcks {
  protected:
    FragmentedWrites() { property_.parent.fragmentationEnabled = 1; }
};

// The writer sequence number of each DATA and DATA_FRAG of a datagram.
std::vector<uint32_t> samplesOf(const std::string &datagram) {
    std::vector<uint32_t> sns;
    pavo::test::eachSubmessage(datagram, [&](uint8_t id, uint8_t, size_t body, size_t length) {
        if ((id == MIG_RTPS_DATA || id == MIG_RTPS_DATA_FRAG) && length >= 20) {
            uint32_t low = 0;
            std::memcpy(&low, datagram.data() + body + 16, 4); // little endian
            sns.push_back(low);
        }
    });
    return sns;
}

TEST_F(FragmentedWrites, AFragmentedSampleLeavesAfterTheJobsJoinedBeforeIt) {
    std::vector<std::unique_ptr<TestSample>> samples;
    const size_t sizes[] = {40, 40, 70000, 40};
    uint32_t sn = 11;
    for (const size_t bytes : sizes) {
        samples.push_back(std::make_unique<TestSample>(sn, bytes));
        history()[sn] = samples.back().get();
        ASSERT_EQ(write(writer_, samples.back()->get()), 1) << sn;
        ++sn;
    }
    period();
    const std::vector<std::string> got = peer_.drain(200);
    // In the order they arrived, a sample's fragments once while they
    // follow each other.
    std::vector<uint32_t> order;
    for (const std::string &d : got) {
        for (const uint32_t s : samplesOf(d)) {
            if (order.empty() || order.back() != s) {
                order.push_back(s);
            }
        }
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{11, 12, 13, 14}));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(samplesOf(got.back()), (std::vector<uint32_t>{13, 14}));
    EXPECT_EQ(queued(), 0);
    for (uint32_t k = 11; k < sn; ++k) {
        history().erase(k);
    }
}

// A queued sample the generator refuses for itself (it cannot encode it,
// or it fits no message) is dropped from the queue: the samples queued
// behind it on the locator still go, and a NACK for it gets a GAP. Samples
// that only do not fit the rest of a message go in the next one.
struct RefusedCase {
    const char *name;
    void (*spoil)(TestSample &);
};

class RefusedSamples : public FragmentAcks, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSamples, AreDroppedAndTheJobsBehindThemGo) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    log.noAbortOnFatal();
    std::vector<std::unique_ptr<TestSample>> samples;
    for (uint32_t sn = 11; sn <= 14; ++sn) {
        samples.push_back(std::make_unique<TestSample>(sn, 40));
        history()[sn] = samples.back().get();
        ASSERT_EQ(write(writer_, samples.back()->get()), 1) << sn;
    }
    // The history lends 12 in a form the generator will not take.
    GetParam().spoil(*samples[1]);
    std::map<uint32_t, int> sent;
    for (int run = 0; run < 3; ++run) {
        period();
        for (const Submessage &d : submessagesOf(peer_.drain(100), MIG_RTPS_DATA)) {
            ++sent[d.sn.low];
        }
    }
    EXPECT_EQ(sent, (std::map<uint32_t, int>{{11, 1}, {13, 1}, {14, 1}}));
    EXPECT_EQ(queued(), 0) << "the refused job is not retried";
    EXPECT_EQ(log.count("!add DATA to MIG"), 1) << log.all();

    ack(11, 2, {0x40000000u}, 1, 0);
    participant_.clock().advanceSeconds(1);
    (void)participant_.fireEvents();
    period();
    const std::vector<std::string> got = peer_.drain(200);
    EXPECT_TRUE(submessagesOf(got, MIG_RTPS_DATA).empty());
    const std::vector<Submessage> gaps = submessagesOf(got, MIG_RTPS_GAP);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].sn.low, 12u);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(loans().out, 0);
    for (uint32_t sn = 11; sn <= 14; ++sn) {
        history().erase(sn);
    }
}

std::string &oversizeInlineQos() {
    static std::string qos(70000, 'q');
    return qos;
}

INSTANTIATE_TEST_SUITE_P(
    Agent, RefusedSamples,
    ::testing::Values(RefusedCase{"SerializedLengthTheEncoderRefuses",
                                  [](TestSample &t) { t.data[0].buffer.length = -1; }},
                      RefusedCase{"InlineQosLargerThanAnyMessage",
                                  [](TestSample &t) {
                                      t.ws.sample.flags |= MIG_RTPS_DATA_FLAG_Q;
                                      t.ws.sample.inlineQos = REDABuffer{
                                          static_cast<int32_t>(oversizeInlineQos().size()),
                                          oversizeInlineQos().data()};
                                  }}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

// Control: samples that each fit a message but not the rest of the one
// before are not refused: each goes once, in a message of its own.
TEST_F(FragmentAcks, SamplesThatFillTheMessageGoInTheNext) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    std::vector<std::unique_ptr<TestSample>> samples;
    for (uint32_t sn = 11; sn <= 13; ++sn) {
        samples.push_back(std::make_unique<TestSample>(sn, 40000));
        history()[sn] = samples.back().get();
        ASSERT_EQ(write(writer_, samples.back()->get()), 1) << sn;
    }
    period();
    const std::vector<std::string> got = peer_.drain(200);
    std::vector<uint32_t> sns;
    for (const Submessage &d : submessagesOf(got, MIG_RTPS_DATA)) {
        sns.push_back(d.sn.low);
    }
    EXPECT_EQ(sns, (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_GE(got.size(), 3u);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(log.count("to MIG"), 0) << log.all();
    for (uint32_t sn = 11; sn <= 13; ++sn) {
        history().erase(sn);
    }
}

// A NACK that reaches past what the locator has sent (a HEARTBEAT may
// announce the writer's last number before its jobs ran) repairs only the
// samples sent before: those still queued go once, with their first send.
TEST_F(FragmentAcks, ANackForSamplesStillQueuedSendsEachOnce) {
    std::vector<std::unique_ptr<TestSample>> samples;
    const auto writeUpTo = [&](uint32_t from, uint32_t to) {
        for (uint32_t sn = from; sn <= to; ++sn) {
            samples.push_back(std::make_unique<TestSample>(sn, 40));
            history()[sn] = samples.back().get();
            ASSERT_EQ(write(writer_, samples.back()->get()), 1) << sn;
        }
    };
    writeUpTo(11, 14);
    period();
    (void)peer_.drain(100);
    writeUpTo(15, 18);
    ack(11, 8, {0xFF000000u}, 1, 0);
    participant_.clock().advanceSeconds(1);
    (void)participant_.fireEvents();
    period();
    std::map<uint32_t, int> sent;
    for (const Submessage &d : submessagesOf(peer_.drain(200), MIG_RTPS_DATA)) {
        ++sent[d.sn.low];
    }
    for (uint32_t sn = 11; sn <= 18; ++sn) {
        EXPECT_EQ(sent[sn], 1) << "sn " << sn << (sn < 15 ? ": the repair" : ": the first send");
    }
    EXPECT_EQ(queued(), 0);
}

// A repair event schedules numbers until their bytes would exceed the
// writer's maxBytesPerRepair; one is always scheduled, and the rest wait
// for the next NACK.
struct BudgetCase {
    int32_t budget;
    int expectedTokens;
};
class RepairBudget : public FragmentAcks, public ::testing::WithParamInterface<BudgetCase> {
  protected:
    RepairBudget() { property_.maxBytesPerRepair = GetParam().budget; }
};

TEST_P(RepairBudget, StopsAtMaxBytesPerRepair) {
    TestSample five{5, 1000}, six{6, 1000}, seven{7, 1000};
    history()[5] = &five;
    history()[6] = &six;
    history()[7] = &seven;
    const int before = queued();
    ack(5, 3, {0xE0000000u}, 1, 0);
    participant_.clock().advanceSeconds(1);
    (void)participant_.fireEvents();
    EXPECT_EQ(queued() - before, GetParam().expectedTokens);
}

INSTANTIATE_TEST_SUITE_P(Budgets, RepairBudget,
                         ::testing::Values(BudgetCase{5000, 3000}, BudgetCase{2500, 2000},
                                           BudgetCase{2000, 2000}, BudgetCase{1500, 1000},
                                           BudgetCase{100, 1000}));

// ---- Repairs to a multicast group ----

// Three readers share the multicast locator 239.255.0.9:7400 (one group);
// the named readers NACK 3 and 4 in turn, each answer delayed by a second
// so that the NACKs meet in the group.
struct GroupCase {
    const char *name;
    int32_t threshold;
    bool lateJoinerUnicast; // unicastRepairWhileLateJoinerCatchesUp
    std::vector<uint32_t> nackers;
    std::vector<int> resendAfter; // resendToGroup after each NACK
};

class GroupRepairs : public Acks {
  public:
    void TestBody() override {}
    void run(const GroupCase &c) {
        if (!MOXNetioConfigurator_hasMulticastInterface(participant_.facade()->configurator, w_)) {
            GTEST_SKIP() << "no multicast interface";
        }
        property_.multicastRepairThreshold = c.threshold;
        property_.unicastRepairWhileLateJoinerCatchesUp = c.lateJoinerUnicast ? 1 : 0;
        listeners_.activity.onStateRequest = [](COMMENDWriterActivityListener *, MOXNtpTime *time,
                                                MOXNtpTime *, const MOXNtpTime *now, const void *,
                                                REDAWorker *) -> int {
            *time = MOXNtpTime{now->sec + 1, now->frac};
            return 1;
        };
        writer_ = createWriter(1, 10, 1);
        UdpPeer peers[3];
        for (uint32_t i = 0; i < 3; ++i) {
            COMMENDRemoteReaderProperty p = readerProperty({readerLocator(peers[i].port())}, 1);
            p.multicastLocators[p.multicastLocatorCount++] = multicastLocator(7400);
            ASSERT_EQ(assertReader(writer_, kReader + 0x100 * i, p), 1);
            (void)peers[i].drain(50);
        }
        REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(withReader(kReader, [&](const ReaderRO &, ReaderRW &r) {
            ASSERT_EQ(r.groupCount, 1u);
            group = r.groupWRs[0];
        }));
        const auto flags = [&] {
            uint32_t f = 0;
            EXPECT_TRUE(withGroup(group, [&](COMMENDSrWriterServiceGroupRW &g) {
                f = static_cast<uint32_t>(g.flags);
            }));
            return f;
        };
        int32_t count = 0;
        for (size_t k = 0; k < c.nackers.size(); ++k) {
            ack(3, 2, {0xC0000000u}, ++count, 0, MIG_RTPS_ACK, 0x0205, c.nackers[k]);
            const uint32_t f = flags();
            EXPECT_EQ((f & COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP) != 0, c.resendAfter[k] != 0)
                << "after NACK " << k;
            EXPECT_EQ((f & COMMEND_SRW_GROUP_FLAG_NACK_PENDING) != 0, !c.lateJoinerUnicast)
                << "after NACK " << k;
        }
        participant_.clock().advanceSeconds(2);
        (void)participant_.fireEvents();
        const size_t first = (c.nackers[0] - kReader) / 0x100;
        const auto got = peers[first].drain(150);
        const size_t unicastGaps = submessagesOf(got, MIG_RTPS_GAP).size();
        EXPECT_EQ(unicastGaps, c.resendAfter.back() != 0 ? 0u : 1u)
            << "a group repair goes to the multicast destination, any other to the reader";
        EXPECT_EQ(flags() & COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP, 0u) << "the repair resets it";
    }
};

TEST(GroupRepairs, ThresholdsAndLateJoiners) {
    constexpr uint32_t a = kReader, b = kReader + 0x100, c = kReader + 0x200;
    const GroupCase cases[] = {
        {"threshold 1: the first NACK", 1, false, {a}, {1}},
        {"threshold 2: one reader twice", 2, false, {a, a}, {0, 0}},
        {"threshold 2: a second reader", 2, false, {a, b}, {0, 1}},
        {"threshold 3: a reader again does not count", 3, false, {a, b, b}, {0, 0, 0}},
        {"threshold 3: a third reader", 3, false, {a, b, c}, {0, 0, 1}},
        {"a late joiner catching up is repaired by unicast", 1, true, {a, b}, {0, 0}},
    };
    for (const GroupCase &gc : cases) {
        SCOPED_TRACE(gc.name);
        pavo::test::runInChildNamespace([&] {
            GroupRepairs t;
            t.run(gc);
        });
    }
}

// ---- Repair jobs on unicast and multicast locators ----

// An asynchronous writer with two readers: kReader on its unicast peer
// only, and a second one on a unicast peer and the multicast group
// 239.255.0.9 (a socket joined to it on lo). The second reader NACKs
// sample 3; under a threshold of 1 the repair goes to the group, under 2
// it goes to the reader's unicast locator, whose record an asynchronous
// writer keeps although the reader also has a multicast locator.
class MulticastJobs : public FragmentAcks {
  public:
    void TestBody() override {}
    struct Seen {
        std::vector<Submessage> unicastData, multicastData, otherData;
    };
    Seen run(int32_t threshold) {
        Seen seen;
        if (!MOXNetioConfigurator_hasMulticastInterface(participant_.facade()->configurator, w_)) {
            ADD_FAILURE() << "no multicast interface in the test's namespace";
            return seen;
        }
        property_.multicastRepairThreshold = threshold;
        SetUp();
        if (HasFatalFailure()) {
            return seen;
        }
        TestSample three{3, 100};
        history()[3] = &three;
        pavo::test::UdpPeer unicast;
        pavo::test::UdpPeer group("239.255.0.9", 0);
        COMMENDRemoteReaderProperty p = readerProperty({readerLocator(unicast.port())}, 1);
        p.multicastLocators[p.multicastLocatorCount++] = multicastLocator(group.port());
        EXPECT_EQ(assertReader(writer_, kSecond, p), 1);
        // What the assertion sent (heartbeats) is not looked at.
        for (int i = 0; i < 3; ++i) {
            period();
        }
        (void)unicast.drain(50);
        (void)group.drain(50);
        (void)peer_.drain(50);
        ack(3, 1, {0x80000000u}, 1, 0, MIG_RTPS_ACK, 0x0205, kSecond);
        participant_.clock().advanceSeconds(1);
        (void)participant_.fireEvents();
        for (int i = 0; i < 3; ++i) {
            period();
        }
        seen.unicastData = submessagesOf(unicast.drain(150), MIG_RTPS_DATA);
        seen.multicastData = submessagesOf(group.drain(150), MIG_RTPS_DATA);
        seen.otherData = submessagesOf(peer_.drain(50), MIG_RTPS_DATA);
        history().erase(3);
        TearDown();
        return seen;
    }
    // The second reader is sent sample 11 of 10 000 bytes in fragments of
    // 1000 on the group, then NACKs its fragment 3 under a threshold of 2:
    // what its unicast peer is sent.
    std::vector<std::string> fragmentRepair() {
        std::vector<std::string> got;
        if (!MOXNetioConfigurator_hasMulticastInterface(participant_.facade()->configurator, w_)) {
            ADD_FAILURE() << "no multicast interface in the test's namespace";
            return got;
        }
        property_.multicastRepairThreshold = 2;
        SetUp();
        if (HasFatalFailure()) {
            return got;
        }
        pavo::test::UdpPeer unicast;
        pavo::test::UdpPeer group("239.255.0.9", 0);
        COMMENDRemoteReaderProperty p = readerProperty({readerLocator(unicast.port())}, 1);
        p.multicastLocators[p.multicastLocatorCount++] = multicastLocator(group.port());
        EXPECT_EQ(assertReader(writer_, kSecond, p), 1);
        for (int i = 0; i < 3; ++i) {
            period();
        }
        TestSample eleven{11, 10000};
        eleven.ws.sample.fragmentSize = 1000;
        history()[11] = &eleven;
        EXPECT_EQ(write(writer_, eleven.get()), 1);
        for (int i = 0; i < 12; ++i) {
            period();
        }
        const std::vector<std::string> first = group.drain(150);
        EXPECT_FALSE(submessagesOf(first, MIG_RTPS_DATA).empty() && dataFrags(first).empty())
            << "the first send goes to the group";
        (void)unicast.drain(50);
        (void)peer_.drain(150);
        nackFrag(11, 3, 1, 0x80000000u, 1, kSecond);
        for (int i = 0; i < 4; ++i) {
            period();
        }
        got = unicast.drain(150);
        history().erase(11);
        TearDown();
        return got;
    }
    static constexpr uint32_t kSecond = kReader + 0x100;
};

// The unicast locator of a reader whose samples go to its multicast one was
// never told of them: the HEARTBEAT closing a fragment repair there still
// announces the repaired sample (it used to announce the unicast locator's
// number, below the writer's first, which other products drop with the
// repair as a malformed message).
TEST(MulticastJobs, AFragmentRepairOnUnicastEndsWithAHeartbeatCoveringIt) {
    pavo::test::runInChildNamespace([] {
        MulticastJobs t;
        const std::vector<std::string> got = t.fragmentRepair();
        const std::vector<std::vector<uint32_t>> frags = dataFrags(got);
        ASSERT_FALSE(frags.empty());
        EXPECT_EQ(frags[0][0], 11u);
        EXPECT_EQ(frags[0][1], 3u);
        const std::vector<Submessage> beats = submessagesOf(got, MIG_RTPS_HEARTBEAT);
        ASSERT_FALSE(beats.empty());
        for (const Submessage &hb : beats) {
            EXPECT_GE(hb.last.low, 11u) << "first " << hb.sn.low;
            EXPECT_GE(hb.last.low + 1, hb.sn.low);
        }
    });
}

TEST(MulticastJobs, AGroupRepairCarriesNoDestinationReader) {
    pavo::test::runInChildNamespace([] {
        MulticastJobs t;
        const MulticastJobs::Seen s = t.run(1);
        EXPECT_TRUE(s.unicastData.empty()) << "the group repair goes to the group only";
        ASSERT_EQ(s.multicastData.size(), 1u);
        EXPECT_EQ(s.multicastData[0].sn.low, 3u);
        EXPECT_EQ(s.multicastData[0].readerId, 0u) << "no destination reader";
        EXPECT_TRUE(s.otherData.empty());
    });
}

TEST(MulticastJobs, AUnicastRepairOfAMulticastReaderNamesTheReader) {
    pavo::test::runInChildNamespace([] {
        MulticastJobs t;
        const MulticastJobs::Seen s = t.run(2);
        EXPECT_TRUE(s.multicastData.empty()) << "one requester is under the threshold";
        ASSERT_EQ(s.unicastData.size(), 1u);
        EXPECT_EQ(s.unicastData[0].sn.low, 3u);
        EXPECT_EQ(s.unicastData[0].readerId, MulticastJobs::kSecond);
        const MIGRtpsGuidPrefix prefix{1, 2, 3};
        EXPECT_EQ(std::memcmp(&s.unicastData[0].destination, &prefix, sizeof prefix), 0)
            << "after an INFO_DST to the reader's participant";
        EXPECT_TRUE(s.otherData.empty());
    });
}

// ---- APP_ACK ----

// An APP_ACK from the reader for one virtual writer and one interval
// [1, 4] reaches onAppAck and is confirmed by an APP_ACK_CONF to the
// reader, unless the writer suppresses application acknowledgements or
// the body cannot hold its count (dropped before or by the writer).
struct AppAckCase {
    const char *name;
    int32_t suppressAppAck;
    bool whole; // else a body of 2 octets
    int calls;
    size_t confirmations;
};

class AppAcks : public Acks, public ::testing::WithParamInterface<AppAckCase> {
  protected:
    AppAcks() {
        property_.suppressAppAck = GetParam().suppressAppAck;
        listeners_.sample.onAppAck = [](COMMENDWriterSampleListener *, const void *,
                                        const MIGRtpsAppAck *ack, const MIGRtpsGuid *reader,
                                        const MIGRtpsGuid *, const MOXNtpTime *,
                                        REDAWorker *) -> int {
            calls().push_back({ack->virtualWriterCount, reader->objectId});
            return 1;
        };
    }
    ~AppAcks() override { calls().clear(); }
    struct Call {
        int32_t virtualWriters;
        uint32_t readerOid;
    };
    static std::vector<Call> &calls() {
        static std::vector<Call> c;
        return c;
    }
};

TEST_P(AppAcks, ReachOnAppAckAndAreConfirmed) {
    make(1);
    Body b(true);
    b.u32be(kReader).u32be(kWriterOid);
    if (GetParam().whole) {
        b.u32(1);                                       // virtual writers
        b.u32be(1).u32be(2).u32be(3).u32be(kWriterOid); // its GUID
        b.u16(1).u16(24);                               // one interval; 20 octets and the epoch
        b.sn(0, 1).sn(0, 4).u8(0).u8(0).u16(0);         // [1, 4], no user data
        b.u32(7);                                       // epoch
    } else {
        b.u16(1);
    }
    deliver(from().sub(MIG_RTPS_APP_ACK, kE, b.bytes()).bytes());
    ASSERT_EQ(calls().size(), static_cast<size_t>(GetParam().calls));
    if (!calls().empty()) {
        EXPECT_EQ(calls()[0].virtualWriters, 1);
        EXPECT_EQ(calls()[0].readerOid, kReader);
    }
    // The (reader, writer) entity ids of each APP_ACK_CONF.
    std::vector<std::pair<uint32_t, uint32_t>> confirmations;
    for (const std::string &d : peer_.drain(150)) {
        const auto be = [&](size_t k) {
            uint32_t v = 0;
            for (size_t i = 0; i < 4; ++i) {
                v = v << 8 | static_cast<uint8_t>(d[k + i]);
            }
            return v;
        };
        for (size_t at = 20; at + 12 <= d.size();) {
            const bool little = (d[at + 1] & 1) != 0;
            const auto b0 = static_cast<uint8_t>(d[at + 2]), b1 = static_cast<uint8_t>(d[at + 3]);
            const size_t length = little ? (b0 | b1 << 8) : (b1 | b0 << 8);
            if (static_cast<uint8_t>(d[at]) == MIG_RTPS_APP_ACK_CONF) {
                confirmations.emplace_back(be(at + 4), be(at + 8));
            }
            at += 4 + length;
        }
    }
    ASSERT_EQ(confirmations.size(), GetParam().confirmations);
    if (!confirmations.empty()) {
        EXPECT_EQ(confirmations[0].first, kReader);
        EXPECT_EQ(confirmations[0].second, kWriterOid);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppAcks,
                         ::testing::Values(AppAckCase{"taken", 0, true, 1, 1},
                                           AppAckCase{"suppressed", 1, true, 0, 0},
                                           AppAckCase{"no count", 0, false, 0, 0}),
                         [](const ::testing::TestParamInfo<AppAckCase> &info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

} // namespace
