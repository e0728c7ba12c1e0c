// The reliable reader's receive protocol: HEARTBEAT counts, the first
// HEARTBEAT, answers, GAPs, the pending start, protection and virtual
// HEARTBEATs, through the participant's interpreter.
#include "srReaderSupport.h"

namespace {

using namespace srrtest;

// Readers of their own (object id oid) matched with the one remote writer,
// for the table tests that start each row afresh.
class Receive : public SrReaderTest {
  protected:
    // The lead of reader oid's writer, whose high word stays 0 here.
    uint32_t leadOf(uint32_t oid) {
        uint32_t low = 0;
        int32_t high = -1;
        EXPECT_TRUE(withWriter(
            [&](auto &w) {
                low = COMMENDBitmap_getLead(&w.window)->low;
                high = COMMENDBitmap_getLead(&w.window)->high;
            },
            oid));
        EXPECT_EQ(high, 0);
        return low;
    }
    void dataTo(uint32_t oid, uint32_t n) {
        Body b;
        b.u16(0).u16(16).u32be(oid).u32be(kWriterId).sn(0, n).raw({0, 1, 0, 0, 1, 2, 3, 4});
        deliver(message().sub(MIG_RTPS_DATA, kE | MIG_RTPS_DATA_FLAG_D, b.bytes()));
    }
    // A new reader oid whose writer announced 1-3 and sent them.
    void readerHoldingOneToThree(uint32_t oid) {
        ASSERT_EQ(createReader(oid), 1);
        ASSERT_EQ(assertWriter(oid), 1);
        Body hb;
        hb.u32be(oid).u32be(kWriterId).sn(0, 1).sn(0, 3).u32(1);
        deliver(message().sub(MIG_RTPS_HEARTBEAT, kE, hb.bytes()));
        for (uint32_t n = 1; n <= 3; ++n) {
            dataTo(oid, n);
        }
        ASSERT_EQ(leadOf(oid), 4u);
    }
};

TEST_F(Receive, HeartbeatCounts) {
    match();
    struct Step {
        const char *what;
        uint16_t version;
        uint8_t flags;
        uint32_t first, last, count;
        uint32_t highest; // highestAnnouncedSn afterwards
        int32_t lastCount;
    };
    constexpr uint8_t kFinal = kE | MIG_RTPS_FLAG_FINAL;
    const Step steps[] = {
        {"liveliness only", 0x0205, kE | MIG_RTPS_FLAG_LIVELINESS, 1, 9, 9, 0, 0},
        {"first", 0x0205, kFinal, 1, 5, 3, 5, 3},
        {"equal count", 0x0205, kFinal, 1, 6, 3, 5, 3},
        {"lower count", 0x0205, kFinal, 1, 6, 2, 5, 3},
        {"higher count", 0x0205, kFinal, 1, 7, 4, 7, 4},
        {"nothing written", 0x0205, kFinal, 0, 0, 9, 7, 4},
        {"lower after {0,0}-{0,0}", 0x0205, kFinal, 1, 8, 1, 8, 1},
        // A damaged count far ahead is taken, the writer's next one far
        // behind it starts the order again.
        {"damaged, far ahead", 0x0205, kFinal, 1, 9, 0x40000002, 9, 0x40000002},
        {"far behind the damaged one", 0x0205, kFinal, 1, 10, 2, 10, 2},
        {"a little behind", 0x0205, kFinal, 1, 11, 1, 10, 2},
        // Serial order across 2^31 and 2^32: the count that follows the
        // largest signed or unsigned value is new, a repeat of it is not.
        {"2^31 - 1", 0x0205, kFinal, 1, 12, 0x7FFFFFFF, 12, 0x7FFFFFFF},
        {"2^31", 0x0205, kFinal, 1, 13, 0x80000000u, 13, INT32_MIN},
        {"2^31 - 1 again", 0x0205, kFinal, 1, 14, 0x7FFFFFFF, 13, INT32_MIN},
        {"2^32 - 1", 0x0205, kFinal, 1, 15, 0xFFFFFFFFu, 15, -1},
        {"0 after 2^32 - 1", 0x0205, kFinal, 1, 16, 0, 16, 0},
        {"2^32 - 2 behind 0", 0x0205, kFinal, 1, 17, 0xFFFFFFFEu, 16, 0},
        {"1 after the wrap", 0x0205, kFinal, 1, 18, 1, 18, 1},
    };
    for (const Step &s : steps) {
        const int64_t before = readerStatistics().heartbeatsReceivedCount;
        Message m(kRemote, s.version);
        m.infoDst(participant_.prefix())
            .sub(MIG_RTPS_HEARTBEAT, s.flags, heartbeatBody(s.first, s.last, s.count));
        deliver(m);
        const COMMENDSrReaderServiceRemoteWriterRW w = writerState();
        EXPECT_EQ(w.highestAnnouncedSn.low, s.highest) << s.what;
        EXPECT_EQ(w.lastHeartbeatCount, s.lastCount) << s.what;
        const bool liveliness = (s.flags & MIG_RTPS_FLAG_LIVELINESS) != 0;
        EXPECT_EQ(readerStatistics().heartbeatsReceivedCount, before + (liveliness ? 0 : 1))
            << s.what;
    }
    EXPECT_EQ(reader_.activeCalls, 1);
}

TEST_F(Receive, FirstHeartbeat) {
    struct Case {
        const char *what;
        bool earlierHeartbeat;
        std::vector<std::string> calls;
        std::vector<int32_t> commits;
    };
    const Case cases[] = {
        {"first", false, {"onCommitData"}, {-1}},
        {"later", true, {"onLostData 4"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reader_.calls.clear();
        reader_.commitReserved.clear();
        reader_.firstHeartbeats.clear();
        const MIGRtpsGuid guid{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriterId};
        if (c.earlierHeartbeat) {
            ASSERT_EQ(service()->removeRemoteWriter(service(), kReader, &guid, worker()), 1);
            ASSERT_EQ(assertWriter(), 1);
            heartbeat(1, 9, true);
            ASSERT_EQ(lead(), 1u);
            reader_.calls.clear();
            reader_.commitReserved.clear();
        } else {
            match();
        }
        heartbeat(5, 9, true);
        EXPECT_EQ(reader_.calls, c.calls);
        EXPECT_EQ(reader_.commitReserved, c.commits);
        ASSERT_EQ(reader_.firstHeartbeats.size(), 1u);
        EXPECT_EQ(reader_.firstHeartbeats[0].low, 9u);
        EXPECT_EQ(lead(), 5u);
        EXPECT_EQ(writerState().firstHeartbeatReceived, 1);
    }
}

// A HEARTBEAT that moves the writer's first number past the reader's lead
// reports as lost only the numbers that never came: not those received and
// held above a missing one (their queue counts them as it drops them), nor
// those a GAP declared irrelevant. Past the receive window nothing is
// recorded, so all of that is counted.
TEST_F(Receive, FirstNumberMovingUpCountsOnlyTheMissingNumbers) {
    struct Case {
        const char *what;
        uint32_t first;
        std::string lost;
    };
    const Case cases[] = {
        {"within the window", 8, "onLostData 3"}, // 1, 4 and 7
        {"past the window", 1000, "onLostData 995"},
    };
    const MIGRtpsGuid guid{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriterId};
    match();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(service()->removeRemoteWriter(service(), kReader, &guid, worker()), 1);
        ASSERT_EQ(assertWriter(), 1);
        heartbeat(1, 9, true);
        data(2);
        data(3);
        data(6);
        gap(5, 6, 0);
        ASSERT_EQ(lead(), 1u);
        reader_.calls.clear();
        heartbeat(c.first, c.first + 1, true);
        ASSERT_FALSE(reader_.calls.empty());
        EXPECT_EQ(reader_.calls.front(), c.lost);
        EXPECT_EQ(lead(), c.first);
    }
}

// A HEARTBEAT whose range starts more than one past its end (here one
// damaged octet in a sequence number's high word, as a corrupted datagram
// brings) is refused with a warning: the reader's lead stays, and the
// writer's next sample still arrives. A range that starts one past its end
// (a writer holding nothing) still moves the lead.
TEST_F(Receive, ARangeStartingPastItsEndIsRefused) {
    struct Case {
        const char *what;
        int32_t firstHigh;
        uint32_t firstLow;
        int32_t lastHigh;
        uint32_t lastLow;
        bool refused;
        uint32_t leadAfter;
    };
    const Case cases[] = {
        {"first's high word damaged", 0x5d, 4, 0, 3, true, 4},
        {"first two past last", 0, 6, 0, 4, true, 4},
        {"first's low word damaged", 0, 0x5d000004, 0, 3, true, 4},
        {"first one past last", 0, 5, 0, 4, false, 5},
    };
    uint32_t oid = kReader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++oid;
        ASSERT_NO_FATAL_FAILURE(readerHoldingOneToThree(oid));
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        Body bad;
        bad.u32be(oid)
            .u32be(kWriterId)
            .sn(c.firstHigh, c.firstLow)
            .sn(c.lastHigh, c.lastLow)
            .u32(2);
        deliver(message().sub(MIG_RTPS_HEARTBEAT, kE, bad.bytes()));
        EXPECT_EQ(log.count("deserialization error: HEARTBEAT"), c.refused ? 1 : 0)
            << log.all("\n");
        EXPECT_EQ(leadOf(oid), c.leadAfter);
        const size_t before = reader_.accepted.size();
        dataTo(oid, c.leadAfter);
        EXPECT_EQ(reader_.accepted.size(), before + 1);
        EXPECT_EQ(leadOf(oid), c.leadAfter + 1);
    }
}

// A GAP whose list base lies far above every number the writer announced or
// sent (one damaged octet of the base's high word suffices) is refused with
// a warning: taken, it would move the lead past every sample the writer
// holds and writes, or mark numbers the writer has not written yet as
// irrelevant. A GAP above the announced numbers by no more than a
// HEARTBEAT may lag behind is taken.
TEST_F(Receive, AGapFarAboveTheAnnouncedNumbersIsRefused) {
    constexpr uint32_t kFar = 3 + 65536 + 1; // the highest base taken after 1-3
    struct Case {
        const char *what;
        uint32_t startLow;
        int32_t baseHigh;
        uint32_t baseLow;
        bool refused;
        uint32_t leadAfter;
    };
    const Case cases[] = {
        {"base's high word damaged, start at the lead", 4, 0x5d, 6, true, 4},
        {"base at the top, start at 1", 1, 0x7FFFFFFF, 0, true, 4},
        {"base's high word damaged, start above the lead", 6, 0x5d, 7, true, 4},
        {"base's low word damaged", 4, 0, 0x5d000006, true, 4},
        {"one above the bound", 4, 0, kFar + 1, true, 4},
        {"at the bound", 4, 0, kFar, false, kFar},
        {"a few above the announced numbers", 4, 0, 10, false, 10},
    };
    uint32_t oid = kReader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++oid;
        ASSERT_NO_FATAL_FAILURE(readerHoldingOneToThree(oid));
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        Body g;
        g.u32be(oid).u32be(kWriterId).sn(0, c.startLow).sn(c.baseHigh, c.baseLow).u32(0);
        deliver(message().sub(MIG_RTPS_GAP, kE, g.bytes()));
        EXPECT_EQ(log.count("deserialization error: GAP bitmap"), c.refused ? 1 : 0)
            << log.all("\n");
        EXPECT_EQ(leadOf(oid), c.leadAfter);
        // The writer's next samples still arrive.
        for (uint32_t n = c.leadAfter; n < c.leadAfter + 3; ++n) {
            const size_t before = reader_.accepted.size();
            dataTo(oid, n);
            EXPECT_EQ(reader_.accepted.size(), before + 1) << n;
        }
        EXPECT_EQ(leadOf(oid), c.leadAfter + 3);
    }
}

// A writer that went on far past what it announced (its numbers filtered
// for this reader, say) has its GAP refused once; after its HEARTBEAT
// announced the numbers, the GAP it repeats is taken.
TEST_F(Receive, AGapRefusedAsFarAboveIsTakenAfterAHeartbeatAnnouncedItsRange) {
    match();
    heartbeat(1, 3, true);
    dataRange(1, 3);
    ASSERT_EQ(lead(), 4u);
    gap(4, 100004, 0);
    EXPECT_EQ(lead(), 4u);
    heartbeat(1, 100004, true);
    gap(4, 100004, 0);
    EXPECT_EQ(lead(), 100004u);
    const size_t before = reader_.accepted.size();
    data(100004);
    EXPECT_EQ(reader_.accepted.size(), before + 1);
}

// A volatile reader's first GAP from a writer whose HEARTBEATs came before
// the match starts at the writer's position then: refused without a
// warning, and the HEARTBEAT sent beside it moves the lead.
TEST_F(Receive, AFirstGapAboveBeforeAnythingWasTakenIsRefusedQuietly) {
    match();
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    gap(1, 150013, 0);
    EXPECT_EQ(lead(), 1u);
    EXPECT_EQ(log.count("deserialization error: GAP bitmap"), 0) << log.all("\n");
    heartbeat(150032, 150031, true);
    EXPECT_EQ(lead(), 150032u);
    const size_t before = reader_.accepted.size();
    data(150032);
    EXPECT_EQ(reader_.accepted.size(), before + 1);
}

TEST_F(Receive, NothingWrittenClearsThePreemptiveNack) {
    property_.disablePreemptiveNack = 0;
    match();
    ASSERT_EQ(acks().size(), 1u) << "the preemptive ACKNACK";
    EXPECT_EQ(writerState().preemptiveNackPending, 1);
    heartbeat(1, 0, true);
    EXPECT_EQ(writerState().preemptiveNackPending, 0);
}

// The service's listeners leave the interpreter with it: a message from the
// writer parsed afterwards finds no listener and reaches nothing freed.
TEST_F(Receive, AMessageAfterTheServiceIsDeletedReachesNothing) {
    match();
    data(1);
    ASSERT_EQ(reader_.accepted.size(), 1u);
    const size_t calls = reader_.calls.size();
    participant_.deleteReaders();
    data(2);
    heartbeat(1, 2);
    EXPECT_EQ(reader_.accepted.size(), 1u);
    EXPECT_EQ(reader_.calls.size(), calls);
}

// A HEARTBEAT whose last number was damaged far upwards asks for numbers the
// writer never had; the writer's next HEARTBEAT says where its numbers end,
// and the answer asks for no more than that.
TEST_F(Receive, TheNewestHeartbeatBoundsTheAnswer) {
    match();
    data(1);
    const auto announce = [&](int32_t lastHigh, uint32_t count) {
        participant_.clock().advanceSeconds(1);
        Body b;
        b.u32be(kReader).u32be(kWriterId).sn(0, 1).sn(lastHigh, 5).u32(count);
        send(MIG_RTPS_HEARTBEAT, b.bytes(), kE | MIG_RTPS_FLAG_FINAL);
        const std::vector<AckNack> answers = acks();
        return answers.empty() ? std::vector<uint32_t>{} : answers.back().listed();
    };
    EXPECT_EQ(announce(0x40, 1).size(), 256u);
    EXPECT_EQ(announce(0, 2), (std::vector<uint32_t>{2, 3, 4, 5}));
}

TEST_F(Receive, Answers) {
    match();
    data(1);
    struct Step {
        const char *what;
        bool delay;
        uint32_t last;
        bool final;
        size_t acks;
        bool posted;
    };
    const Step steps[] = {
        {"final, nothing missing", false, 1, true, 0, false},
        {"final with a gap", false, 3, true, 1, false},
        {"non-final, delayed", true, 4, false, 0, true},
        {"second non-final while posted", true, 5, false, 0, true},
    };
    for (const Step &s : steps) {
        reader_.delayAnswers = s.delay;
        participant_.clock().advanceMilliseconds(100);
        heartbeat(1, s.last, s.final);
        EXPECT_EQ(acks().size(), s.acks) << s.what;
        EXPECT_EQ((writerState().flags & COMMEND_SRR_REMOTE_WRITER_FLAG_ACK_ONCE_POSTED) != 0,
                  s.posted)
            << s.what;
    }
    // One event answers both.
    participant_.clock().advanceSeconds(1);
    ASSERT_EQ(participant_.fireEvents(), 1);
    const std::vector<AckNack> answered = acks();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].listed(), (std::vector<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(writerState().flags & COMMEND_SRR_REMOTE_WRITER_FLAG_ACK_ONCE_POSTED, 0u);
}

TEST_F(Receive, Gaps) {
    property_.receiveWindowSize = 512;
    struct Case {
        const char *what;
        uint32_t received; // 1..received before the GAP
        uint32_t start, base, numBits;
        std::vector<uint32_t> words;
        uint32_t lead;
        std::vector<uint32_t> recorded, notRecorded;
        size_t commits;
    };
    const Case cases[] = {
        {"3 with list base 10 at lead 3", 2, 3, 10, 0, {}, 10, {}, {}, 1},
        {"300-310 at lead 1", 0, 300, 311, 0, {}, 1, {}, {300, 305, 310}, 0},
        {"list bits past 255 above the lead",
         0,
         250,
         250,
         32,
         {0xFFFFFFFF},
         1,
         {250, 256},
         {257, 281},
         0},
    };
    uint32_t oid = kReader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++oid;
        ASSERT_EQ(createReader(oid), 1);
        ASSERT_EQ(assertWriter(oid), 1);
        const auto state = [&] {
            COMMENDSrReaderServiceRemoteWriterRW copy{};
            EXPECT_TRUE(withWriter([&](auto &w) { copy = w; }, oid));
            return copy;
        };
        for (uint32_t n = 1; n <= c.received; ++n) {
            Message m = message();
            Body b;
            b.u16(0).u16(16).u32be(oid).u32be(kWriterId).sn(0, n).raw({0, 1, 0, 0, 1, 2, 3, 4});
            deliver(m.sub(MIG_RTPS_DATA, kE | MIG_RTPS_DATA_FLAG_D, b.bytes()));
        }
        reader_.commitReserved.clear();
        Body g;
        g.u32be(oid).u32be(kWriterId).sn(0, c.start).sn(0, c.base).u32(c.numBits);
        for (uint32_t w : c.words) {
            g.u32(w);
        }
        deliver(message().sub(MIG_RTPS_GAP, kE, g.bytes()));
        COMMENDSrReaderServiceRemoteWriterRW w = state();
        EXPECT_EQ(COMMENDBitmap_getLead(&w.window)->low, c.lead);
        EXPECT_EQ(reader_.commitReserved.size(), c.commits);
        EXPECT_TRUE(withWriter(
            [&](auto &rw) {
                for (uint32_t n : c.recorded) {
                    int bit = 0;
                    const REDASequenceNumber at = sn(n);
                    EXPECT_TRUE(COMMENDBitmap_getBit(&rw.window, &bit, &at));
                    EXPECT_EQ(bit, 1) << n;
                }
                for (uint32_t n : c.notRecorded) {
                    int bit = 1;
                    const REDASequenceNumber at = sn(n);
                    (void)COMMENDBitmap_getBit(&rw.window, &bit, &at);
                    EXPECT_EQ(bit, 0) << n;
                }
            },
            oid));
    }
}

TEST_F(Receive, PendingStart) {
    struct Case {
        int32_t kind;
        uint32_t depth, first, last;
        uint32_t lead, explicitLast;
    };
    const Case cases[] = {
        {-1, 3, 1, 10, 8, 7},
        {-1, 3, 1, 2, 1, 0},
        {1, 2, 1, 10, 13, 12},
    };
    uint32_t id = kWriterId;
    match();
    for (const Case &c : cases) {
        const MIGRtpsGuid guid{kRemote.hostId, kRemote.appId, kRemote.instanceId, ++id};
        ASSERT_EQ(assertWriter(kReader, guid), 1);
        int reason = 0;
        const REDASequenceNumber depth = sn(c.depth);
        ASSERT_EQ(service()->setReaderLastReceivedSn(service(), &reason, kReader, &guid, c.kind,
                                                     &depth, worker()),
                  1);
        Body b;
        b.u32be(kReader).u32be(id).sn(0, c.first).sn(0, c.last).u32(1);
        deliver(message().sub(MIG_RTPS_HEARTBEAT, kE | MIG_RTPS_FLAG_FINAL, b.bytes()));
        EXPECT_TRUE(withWriter(
            [&](auto &w) {
                EXPECT_EQ(COMMENDBitmap_getLead(&w.window)->low, c.lead) << c.kind << c.last;
                EXPECT_EQ(w.explicitLastSn.low, c.explicitLast) << c.kind << c.last;
                EXPECT_EQ(w.pendingStartKind, 0);
            },
            kReader, guid));
    }
}

// Submessages handed to the service the way the interpreter hands them, for
// what the interpreter never produces on a plain socket.
class ReceiveDirect : public SrReaderTest {
  protected:
    // The listener parameter holds the writer's record reference, and the
    // reader's after it when one is given (as the service's own listener
    // does).
    int call(uint32_t id, uint8_t flags, const Bytes &afterIds, bool decoded,
             uint16_t version = 0x0205, const REDAWeakReference *reader = nullptr) {
        REDACursor *c = nullptr;
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        const COMMENDSrReaderServiceRemoteWriterKey key{kReader, kWriter};
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant_.srr()->remoteWriterCursor, &c, nullptr, worker()));
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        EXPECT_TRUE(REDACursor_getWeakReference(c, nullptr, &writer));
        REDACursor_finish(c);
        std::vector<uint32_t> storage(afterIds.size() / 4 + 1);
        std::memcpy(storage.data(), afterIds.data(), afterIds.size());
        MIGInterpreterContext cx{};
        cx.sourceVersion = version;
        cx.sourceGuidPrefix = kRemote;
        cx.destinationGuidPrefix = participant_.prefix();
        cx.localGuidPrefix = participant_.prefix();
        cx.readerId = kReader;
        cx.writerId = kWriterId;
        cx.localEntityId = kReader;
        cx.submessageId = id;
        cx.flags = flags;
        cx.body = reinterpret_cast<const char *>(storage.data());
        cx.remaining = static_cast<int32_t>(afterIds.size());
        cx.insideDecodedSubmessage = decoded ? 1 : 0;
        // A DATA's body here starts at its sequence number.
        cx.octetsToInlineQos =
            static_cast<decltype(cx.octetsToInlineQos)>(id == MIG_RTPS_DATA ? 8 : 0);
        unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        std::memcpy(parameter, &writer, sizeof writer);
        if (reader != nullptr) {
            std::memcpy(parameter + sizeof writer, reader, sizeof *reader);
        }
        MIGInterpreterListener *listener = &participant_.srr()->submessageListener.parent;
        return COMMENDSrReaderService_onSubmessage(listener, &cx, nullptr, parameter,
                                                   static_cast<int32_t>(afterIds.size() + 12),
                                                   worker());
    }
    REDAWeakReference readerReference() {
        REDACursor *c = nullptr;
        REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
        const uint32_t oid = kReader;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(participant_.srr()->readerCursor,
                                                                &c, nullptr, worker()));
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &oid));
        EXPECT_TRUE(REDACursor_getWeakReference(c, nullptr, &reader));
        REDACursor_finish(c);
        return reader;
    }
    int dataAt(uint32_t n, const REDAWeakReference *reader) {
        const Bytes body = dataBody(n);
        return call(MIG_RTPS_DATA, kE | MIG_RTPS_DATA_FLAG_D, slice(body, 12, body.size()), false,
                    0x0205, reader);
    }
};

// The reader is reached by the reference its writer's listener carries; a
// parameter without one, or with one that no longer names the record,
// reaches it by key instead, and each sample is taken once, in order.
TEST_F(ReceiveDirect, ReaderReachedByReferenceOrByKey) {
    match();
    const REDAWeakReference reader = readerReference();
    REDAWeakReference stale = reader;
    ++stale.epoch;
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference *parameters[] = {nullptr, &stale, &none, &reader};
    uint32_t n = 0;
    for (const REDAWeakReference *r : parameters) {
        ++n;
        EXPECT_EQ(dataAt(n, r), 1);
        EXPECT_EQ(lead(), n + 1) << n;
        EXPECT_EQ(dataAt(n, r), 1); // a duplicate: counted, not taken again
    }
    data(5); // through the interpreter, with the service's own parameter
    EXPECT_EQ(lead(), 6u);
    EXPECT_EQ(readerStatistics().samplesReceivedCount, 5);
    EXPECT_EQ(readerStatistics().duplicateSamplesCount, 4);
    EXPECT_EQ(reader_.accepted, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    // Each arrived at the lead: its own number is the one reserved.
    EXPECT_EQ(reader_.reservedCounts, (std::vector<int32_t>{1, 1, 1, 1, 1}));
    ASSERT_EQ(reader_.samples.size(), 5u);
    for (const auto &sample : reader_.samples) {
        EXPECT_EQ(sample.payload, reader_.samples[4].payload);
    }
}

TEST_F(ReceiveDirect, ProtectionAndVirtualHeartbeats) {
    match();
    Body hb;
    hb.sn(0, 1).sn(0, 5).u32(7);
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(call(MIG_RTPS_HEARTBEAT, kE | MIG_RTPS_FLAG_FINAL, hb.bytes(), true), 1);
        EXPECT_EQ(log.count("protected submessage on an insecure DataReader"), 1) << log.all();
    }
    COMMENDSrReaderServiceRemoteWriterRW w = writerState();
    EXPECT_EQ(w.lastHeartbeatCount, 0) << "dropped before the count check";
    EXPECT_EQ(w.highestAnnouncedSn.low, 0u);
    EXPECT_EQ(readerStatistics().heartbeatsReceivedCount, 0);
    EXPECT_EQ(call(MIG_RTPS_HEARTBEAT, kE | MIG_RTPS_FLAG_FINAL, hb.bytes(), false), 1);
    EXPECT_EQ(writerState().lastHeartbeatCount, 7);

    // A version 1.0 source (which the interpreter never passes on) carries no
    // count and is never count-rejected.
    for (uint32_t last : {6u, 7u}) {
        Body old;
        old.sn(0, 1).sn(0, last);
        EXPECT_EQ(call(MIG_RTPS_HEARTBEAT, kE | MIG_RTPS_FLAG_FINAL, old.bytes(), false, 0x0100),
                  1);
        EXPECT_EQ(writerState().highestAnnouncedSn.low, last);
        EXPECT_EQ(writerState().lastHeartbeatCount, 7);
    }

    // Virtual HEARTBEATs through the interpreter: a repeated or slightly
    // older epoch is ignored; after a damaged epoch far ahead, the writer's
    // next one, far behind it, is taken again.
    constexpr uint8_t kNoLists = kE | MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_NO_VIRTUAL_LISTS;
    for (uint32_t epoch : {3u, 3u, 2u, 4u}) {
        send(MIG_RTPS_HEARTBEAT_VIRTUAL, heartbeatVirtualBody(epoch), kNoLists);
    }
    EXPECT_EQ(reader_.hbVirtualCalls, 2);
    EXPECT_EQ(writerState().lastVirtualHeartbeatEpoch, 4);
    for (uint32_t epoch : {0x40000005u, 5u, 4u}) {
        send(MIG_RTPS_HEARTBEAT_VIRTUAL, heartbeatVirtualBody(epoch), kNoLists);
    }
    EXPECT_EQ(reader_.hbVirtualCalls, 4);
    EXPECT_EQ(writerState().lastVirtualHeartbeatEpoch, 5);
}

TEST_F(ReceiveDirect, AppAckConfirmations) {
    match();
    const MIGRtpsGuid virtualWriter{1, 2, 3, 0x102};
    send(MIG_RTPS_APP_ACK_CONF, appAckConfBody(virtualWriter, 5));
    EXPECT_EQ(reader_.appAckConfs, (std::vector<int32_t>{1}));
    {
        reader_.appAckConfResult = 0;
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        send(MIG_RTPS_APP_ACK_CONF, appAckConfBody(virtualWriter, 6));
        EXPECT_EQ(log.count("on application acknowledgment conf received"), 1) << log.all();
    }
    // A body that cannot hold the count never reaches the listener.
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(call(MIG_RTPS_APP_ACK_CONF, kE, {1, 0}, false), 1);
    EXPECT_EQ(log.count("deserialization error: APP_ACK_CONF"), 1) << log.all();
    EXPECT_EQ(reader_.appAckConfs.size(), 2u);
}

// A listener of another remote writer, called between the reader's
// submessages of one message, that removes the reader's writer when told to.
struct WriterRemover {
    MIGInterpreterListener listener{&WriterRemover::onSubmessage};
    COMMENDReaderService *service = nullptr;
    bool remove = false;
    int removed = -1;

    static int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *, const MOXNtpTime *,
                            const void *parameter, int32_t, REDAWorker *worker) {
        WriterRemover *self = nullptr;
        std::memcpy(&self, parameter, sizeof self);
        if (self->remove) {
            self->removed =
                self->service->removeRemoteWriter(self->service, kReader, &kWriter, worker);
        }
        return 1;
    }
};

// The reader's submessages of one message with another registration's
// between: the other listener runs with none of the reader's areas held, so
// it may remove the reader's writer, whose later submessages in the message
// then reach nothing; and the message leaves no area held.
TEST_F(Receive, AWriterRemovedWhileItsMessageIsWalked) {
    match();
    constexpr uint32_t kOther = 0x202;
    WriterRemover remover;
    remover.service = service();
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    WriterRemover *self = &remover;
    std::memcpy(parameter, &self, sizeof self);
    const MIGInterpreterListenerKey key{kRemote.hostId, kRemote.appId, kRemote.instanceId, kOther,
                                        kReader};
    MIGInterpreter *interpreter = participant_.facade()->interpreter;
    ASSERT_EQ(
        MIGInterpreter_assertListener(interpreter, &key, &remover.listener, parameter, worker()),
        1);
    Body other;
    other.u16(0).u16(16).u32be(kReader).u32be(kOther).sn(0, 1).raw({0, 1, 0, 0, 5, 5, 5, 5});
    const uint8_t flags = kE | MIG_RTPS_DATA_FLAG_D;
    struct Case {
        const char *what;
        bool remove;
        uint32_t first;
        std::vector<uint32_t> accepted; // all of them, afterwards
    };
    const Case cases[] = {
        {"kept", false, 1, {1, 2, 3}},
        {"removed", true, 4, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remover.remove = c.remove;
        deliver(message()
                    .sub(MIG_RTPS_DATA, flags, dataBody(c.first))
                    .sub(MIG_RTPS_DATA, flags, other.bytes())
                    .sub(MIG_RTPS_DATA, flags, dataBody(c.first + 1))
                    .infoTs(1, 0)
                    .sub(MIG_RTPS_DATA, flags, dataBody(c.first + 2)));
        EXPECT_EQ(reader_.accepted, c.accepted);
        EXPECT_EQ(worker()->currentArea, nullptr);
    }
    EXPECT_EQ(remover.removed, 1);
    const COMMENDSrReaderServiceRemoteWriterKey writer{kReader, kWriter};
    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(participant_.srr()->remoteWriterCursor,
                                                            &cursor, nullptr, worker()));
    EXPECT_EQ(REDACursor_gotoKeyEqual(cursor, nullptr, &writer), 0);
    REDACursor_finish(cursor);
}

} // namespace
