// The reliable reader service: readers, their matched remote writers and
// the preemptive ACKNACK, on a participant over UDPv4 loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "commend/commend_srReaderService.h"
#include "mig/mig_interpreter.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_database.h"
#include "support/logCapture.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::AckNack;
using pavo::test::decodeAckNacks;
using pavo::test::loopbackLocator;
using pavo::test::RecordingReader;
using pavo::test::ReliableParticipant;
using pavo::test::UdpPeer;

// Default reader object id: the helpers below use it whenever a test names no other reader.
constexpr uint32_t kReader = 0x107;
constexpr MIGRtpsGuid kWriter{0x01020304, 5, 6, 0x102};
// A high part of -1 stands for "no number known". As a last received number it leaves the window
// starting at {0, 1}, and as a highest number it makes the preemptive ACKNACK an empty set at base
// 0.
constexpr REDASequenceNumber kUnknown{-1, 0xFFFFFFFFu};

// Fixture with one participant and one UDP peer that plays the remote writer's host. Tests edit
// property_ and writer_ first and then call createReader and assertWriter, which pass on whatever
// those two hold at that moment. Record state is read through withReader and withWriter, and sent
// traffic through acks.
class SrReader : public ::testing::Test {
  protected:
    // The writer's single unicast locator points at peer_, so ACKNACKs meant for the remote writer
    // arrive on a socket the test can read.
    void SetUp() override {
        ASSERT_TRUE(participant_.ok());
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(&property_);
        COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&writer_);
        writer_.unicastLocatorCount = 1;
        writer_.unicastLocators[0] = loopbackLocator(peer_.port());
    }
    COMMENDReaderService *service() const { return participant_.readers(); }
    REDAWorker *worker() const { return participant_.worker(); }

    // Returns the service's own result, 1 or 0, so that refusals can be tested too. Callers that
    // don't need the weak reference pass nothing, and it goes into a local that is dropped.
    int createReader(uint32_t oid, REDAWeakReference *out = nullptr) {
        REDAWeakReference ignored = REDA_WEAK_REFERENCE_INVALID;
        return service()->createReader(service(), out != nullptr ? out : &ignored, oid, nullptr,
                                       reader_.sampleListener(), reader_.activityListener(),
                                       nullptr, &property_, area_, worker());
    }
    // Asserting the same reader and guid twice is a re-assertion of the existing record, which
    // several tests rely on. The cookie and link differ in their first byte and are zero
    // elsewhere.
    int assertWriter(uint32_t oid = kReader, const MIGRtpsGuid &guid = kWriter) {
        const unsigned char cookie[32] = {1};
        const unsigned char link[32] = {2};
        return service()->assertRemoteWriter(service(), oid, &guid, cookie, link, &writer_,
                                             worker());
    }
    // Runs f on a record's read-write area (reader or remote writer).
    template <typename RW>
    bool with(REDACursorPerWorker *table, const void *key, const std::function<void(RW &)> &f) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(table, &c, nullptr, worker())) {
            return false;
        }
        // A missing key leaves rw null, so f is not run and the result is false. Callers wrap the
        // call in EXPECT_TRUE, since otherwise the expectations inside f would be skipped without
        // a failure.
        bool found = REDACursor_gotoKeyEqual(c, nullptr, key) != 0;
        RW *rw = found ? static_cast<RW *>(REDACursor_modifyReadWriteArea(c, nullptr)) : nullptr;
        if (rw != nullptr) {
            f(*rw);
        }
        // The cursor is finished on both the found and the not-found path, and only after f has
        // run. The reference given to f must therefore not be kept beyond the callback; copy
        // values out instead.
        REDACursor_finish(c);
        return rw != nullptr;
    }
    bool withReader(uint32_t oid, const std::function<void(COMMENDSrReaderServiceReaderRW &)> &f) {
        return with<COMMENDSrReaderServiceReaderRW>(participant_.srr()->readerCursor, &oid, f);
    }
    bool withWriter(const std::function<void(COMMENDSrReaderServiceRemoteWriterRW &)> &f,
                    uint32_t oid = kReader, const MIGRtpsGuid &guid = kWriter) {
        // A remote writer record is keyed by the pair of reader id and writer guid, so one writer
        // matched with two readers has two records.
        const COMMENDSrReaderServiceRemoteWriterKey key{oid, guid};
        return with<COMMENDSrReaderServiceRemoteWriterRW>(participant_.srr()->remoteWriterCursor,
                                                          &key, f);
    }
    // Flattens the datagrams into one list, since one datagram may decode to several ACKNACKs. An
    // empty result means that none was seen in the drain, which is how tests check silence; they
    // pass a shorter timeout for that.
    std::vector<AckNack> acks(int timeoutMs = 300) {
        std::vector<AckNack> out;
        for (const std::string &d : peer_.drain(timeoutMs)) {
            for (const AckNack &a : decodeAckNacks(d)) {
                out.push_back(a);
            }
        }
        return out;
    }

    // The order of these members matters: area_ is initialised from participant_, so participant_
    // has to be declared, and thereby constructed, before it.
    ReliableParticipant participant_;
    REDAExclusiveArea *area_ = participant_.endpointArea("reader");
    RecordingReader reader_;
    UdpPeer peer_;
    COMMENDSrReaderServiceReliableReaderProperty property_{};
    COMMENDSrReaderServiceRemoteWriterProperty writer_{};
};

TEST_F(SrReader, ReaderCreationAndItsWindowSize) {
    struct Case {
        uint32_t windowSize;
        int created;
        uint32_t words;
    };
    // The window takes 1 to 65536 bits, held in 32-bit words rounded up: 33 bits need 2 words, 256
    // need 8 and 65536 need 2048. The values just outside the range, 0 and 65537, are refused.
    const Case cases[] = {{33, 1, 2},       {256, 1, 8}, {1, 1, 1},
                          {65536, 1, 2048}, {0, 0, 0},   {65537, 0, 0}};
    // Ids are counted up before use, so the first case, with window 33, becomes reader 0x201. The
    // duplicate check further down depends on that.
    uint32_t oid = 0x200;
    for (const Case &c : cases) {
        property_.receiveWindowSize = c.windowSize;
        // A new capture for each case keeps the expected count at 1 instead of adding up over the
        // refused cases.
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(createReader(++oid), c.created) << c.windowSize;
        if (!c.created) {
            EXPECT_EQ(log.count("!precondition: receive window size"), 1) << log.all();
            continue;
        }
        EXPECT_TRUE(withReader(oid, [&](auto &rw) {
            EXPECT_EQ(rw.receiveWindowWords, c.words);
            // Pool buffers hold one whole window at four bytes a word, so the 33-bit window gives
            // 8-byte buffers.
            EXPECT_EQ(REDAFastBufferPool_getBufferSize(rw.windowBufferPool),
                      static_cast<int>(4 * c.words));
            EXPECT_EQ(rw.nackListDescriptionMade, 0) << "round-trip time 0";
            EXPECT_EQ(rw.localReader.statistics, &rw.statisticsStorage);
        }));
    }
    // Four of the six cases are accepted; the two refused ones must not leave a record in the
    // table.
    EXPECT_EQ(participant_.records(COMMEND_SRR_READER_TABLE_NAME), 4);

    // A duplicate id is refused and the reader stays as it was.
    property_.receiveWindowSize = 64;
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(createReader(0x201), 0);
        EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    }
    // The refused call asked for 64, so reading 33 shows that the existing record was not
    // overwritten.
    EXPECT_TRUE(withReader(0x201, [](auto &rw) { EXPECT_EQ(rw.receiveWindowSize, 33u); }));

    // A fraction of 0x40000000 out of 2^32 is a quarter of a second. Any round-trip time of zero
    // in the cases above left the NACK list description unmade, while this one must make it.
    property_.roundTripTime = MOXNtpTime{0, 0x40000000u};
    ASSERT_EQ(createReader(0x300), 1);
    EXPECT_TRUE(withReader(0x300, [](auto &rw) { EXPECT_EQ(rw.nackListDescriptionMade, 1); }));
    writer_.knownHighestSn = REDASequenceNumber{0, 4};
    ASSERT_EQ(assertWriter(0x300), 1);
    EXPECT_TRUE(withWriter([](auto &w) { EXPECT_NE(w.nackInfoPool, nullptr); }, 0x300));
}

// A reader's window size is fixed when it is created. The property passed here changes both
// values, but only the acknowledgement period may reach the record; the window keeps the default
// 256.
TEST_F(SrReader, SetReaderPropertyChangesTheAckPeriodOnly) {
    ASSERT_EQ(createReader(kReader), 1);
    property_.ackPeriod = MOXNtpTime{1, 0};
    property_.receiveWindowSize = 512;
    EXPECT_EQ(service()->setReaderProperty(service(), kReader, &property_, worker()), 1);
    EXPECT_TRUE(withReader(kReader, [](auto &rw) {
        EXPECT_EQ(rw.ackPeriod.sec, 1);
        EXPECT_EQ(rw.receiveWindowSize, 256u);
    }));
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    // An id without a reader fails with 0 and one log line rather than creating a record.
    EXPECT_EQ(service()->setReaderProperty(service(), 0x999, &property_, worker()), 0);
    EXPECT_EQ(log.count("!goto key srr reader"), 1) << log.all();
}

TEST_F(SrReader, RemoteWriterWindowAndSetLimits) {
    ASSERT_EQ(createReader(kReader), 1);
    struct Case {
        uint32_t a, b;
        REDASequenceNumber lastReceived;
        uint32_t bits;
        REDASequenceNumber lead, explicitLast;
    };
    // The ACKNACK set is limited by the smallest of 256, a and b, where 0 sets no limit: 0 and
    // 1000 give 256, while 300 and 100 give 100. The window's lead is the last received number
    // plus one, with a carry between the halves, so {0, 0xFFFFFFFF} leads to {1, 0}.
    const Case cases[] = {{0, 1000, kUnknown, 256, {0, 1}, {0, 0}},
                          {32, 32, {0, 41}, 32, {0, 42}, {0, 41}},
                          {300, 100, {0, 0xFFFFFFFFu}, 100, {1, 0}, {0, 0xFFFFFFFFu}}};
    uint32_t n = 0;
    for (const Case &c : cases) {
        // Each case gets its own writer guid, 0x101 onwards, so it makes a new record instead of
        // re-asserting the previous one.
        const MIGRtpsGuid guid{1, 2, 3, 0x100 + ++n};
        writer_.setBitLimitA = c.a;
        writer_.setBitLimitB = c.b;
        writer_.lastReceivedSn = c.lastReceived;
        ASSERT_EQ(assertWriter(kReader, guid), 1);
        EXPECT_TRUE(withWriter(
            [&](auto &w) {
                EXPECT_EQ(w.maxAckBitmapBits, c.bits);
                EXPECT_EQ(COMMENDBitmap_getLead(&w.window)->high, c.lead.high);
                EXPECT_EQ(COMMENDBitmap_getLead(&w.window)->low, c.lead.low);
                // The window itself keeps the reader's full size; the set limits don't shrink it.
                EXPECT_EQ(COMMENDBitmap_getBitCount(&w.window), 256);
                EXPECT_EQ(w.explicitLastSn.low, c.explicitLast.low);
                EXPECT_EQ(w.flags, COMMEND_SRR_REMOTE_WRITER_FLAG_ACTIVE);
            },
            kReader, guid));
    }
}

TEST_F(SrReader, SetReaderLastReceivedSn) {
    ASSERT_EQ(createReader(kReader), 1);
    ASSERT_EQ(assertWriter(), 1);
    // Starts at a value other than the expected one, so the check below proves that the service
    // wrote the reason.
    int reason = -1;
    const REDASequenceNumber hundred{0, 100};
    // Kind 0 takes effect at once: with 100 as the last received number the window's lead jumps
    // from 1 to 101, and 100 is kept as the explicit last number.
    EXPECT_EQ(service()->setReaderLastReceivedSn(service(), &reason, kReader, &kWriter, 0, &hundred,
                                                 worker()),
              1);
    EXPECT_EQ(reason, COMMEND_SRR_FAIL_REASON_OK);
    EXPECT_TRUE(withWriter([](auto &w) {
        EXPECT_EQ(COMMENDBitmap_getLead(&w.window)->low, 101u);
        EXPECT_EQ(w.explicitLastSn.low, 100u);
    }));
    const MIGRtpsGuid unknown{9, 9, 9, 9};
    const REDASequenceNumber negative{-1, 5};
    struct Refused {
        const MIGRtpsGuid *writer;
        const REDASequenceNumber *sn;
    };
    // Three refusals that share one reason: 100 again, which the lead of 101 has already passed; a
    // number with a negative high part; and a writer that is not matched with this reader.
    for (const Refused &r :
         {Refused{&kWriter, &hundred}, Refused{&kWriter, &negative}, Refused{&unknown, &hundred}}) {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        reason = -1;
        EXPECT_EQ(service()->setReaderLastReceivedSn(service(), &reason, kReader, r.writer, 0, r.sn,
                                                     worker()),
                  0);
        EXPECT_EQ(reason, COMMEND_SRR_FAIL_REASON_NOT_ACCEPTABLE) << log.all();
    }
    // Another kind is kept for the first heartbeat.
    const MIGRtpsGuid other{1, 2, 3, 0x202};
    ASSERT_EQ(assertWriter(kReader, other), 1);
    const REDASequenceNumber five{0, 5};
    // With kind -1 the number 5 is only stored as pending. The lead stays at 1, where kind 0 would
    // have moved it to 6.
    EXPECT_EQ(service()->setReaderLastReceivedSn(service(), &reason, kReader, &other, -1, &five,
                                                 worker()),
              1);
    EXPECT_TRUE(withWriter(
        [](auto &w) {
            EXPECT_EQ(w.pendingStartKind, -1);
            EXPECT_EQ(w.pendingStartSn.low, 5u);
            EXPECT_EQ(COMMENDBitmap_getLead(&w.window)->low, 1u);
        },
        kReader, other));
}

TEST_F(SrReader, PreemptiveAckNacks) {
    // ACKNACK counts go on from this epoch, so the first one sent carries 8. The count belongs to
    // the reader and not to the writer: the second writer's first ACKNACK carries 9.
    property_.initialAckEpoch = 7;
    ASSERT_EQ(createReader(kReader), 1);
    // Unknown highest number: an empty set at base 0, not final, a NACK.
    ASSERT_EQ(assertWriter(), 1);
    std::vector<AckNack> sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].readerId, kReader);
    EXPECT_EQ(sent[0].writerId, kWriter.objectId);
    EXPECT_EQ(sent[0].base.low, 0u);
    EXPECT_EQ(sent[0].numBits, 0u);
    EXPECT_EQ(sent[0].count, 8u) << "initialAckEpoch 7";
    EXPECT_FALSE(sent[0].final);
    EXPECT_TRUE(withReader(kReader, [](auto &rw) {
        // The preemptive message is booked as a NACK and not as an ACK although its set is empty,
        // in both the reader's and the writer's statistics.
        EXPECT_EQ(rw.statisticsStorage.nacksSentCount, 1);
        EXPECT_EQ(rw.statisticsStorage.acksSentCount, 0);
        EXPECT_GT(rw.statisticsStorage.nacksSentBytes, 0);
        EXPECT_EQ(rw.ackPeriodicEventPosted, 1);
    }));
    EXPECT_TRUE(withWriter([](auto &w) {
        EXPECT_EQ(w.preemptiveNackPending, 1);
        // A high part of -1 means that no heartbeat has come from this writer yet, which fits the
        // pending flag above.
        EXPECT_EQ(w.firstHeartbeatLastSn.high, -1);
        EXPECT_EQ(w.statisticsStorage.nacksSentCount, 1);
    }));

    // {0, 10} known: 1..10 missing.
    const MIGRtpsGuid second{0x01020304, 5, 6, 0x202};
    // With a window leading at 1 and a highest number of 10, the set starts at 1 and covers ten
    // numbers.
    writer_.knownHighestSn = REDASequenceNumber{0, 10};
    ASSERT_EQ(assertWriter(kReader, second), 1);
    sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].base.low, 1u);
    EXPECT_EQ(sent[0].numBits, 10u);
    EXPECT_EQ(sent[0].listed(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    ASSERT_EQ(sent[0].bits.size(), 1u);
    // The first number of the set is the top bit of the word. Ten missing numbers fill bits 31
    // down to 22, which is 0xFFC00000, and the other 22 bits must stay zero.
    EXPECT_EQ(sent[0].bits[0], 0xFFC00000u) << "nothing past the set";
    EXPECT_EQ(sent[0].count, 9u);
    EXPECT_FALSE(sent[0].final);

    // Re-asserting: without force nothing is sent and nothing is pending;
    // with force and the lead above the highest number, nothing is sent but
    // the first heartbeat is awaited.
    writer_.knownHighestSn = kUnknown;
    const REDASequenceNumber fifty{0, 50};
    int reason = 0;
    // Moves the first writer's lead to 51. With the highest number unknown again, nothing is then
    // missing below it, which the forced re-assertion further down needs.
    ASSERT_EQ(service()->setReaderLastReceivedSn(service(), &reason, kReader, &kWriter, 0, &fifty,
                                                 worker()),
              1);
    ASSERT_EQ(assertWriter(), 1);
    EXPECT_TRUE(acks(150).empty());
    // The first assertion had left this flag at 1, so the plain re-assertion has to clear it.
    EXPECT_TRUE(withWriter([](auto &w) { EXPECT_EQ(w.preemptiveNackPending, 0); }));
    writer_.forcePreemptiveNack = 1;
    ASSERT_EQ(assertWriter(), 1);
    EXPECT_TRUE(acks(150).empty());
    EXPECT_TRUE(withWriter([](auto &w) { EXPECT_EQ(w.preemptiveNackPending, 1); }));
}

TEST_F(SrReader, DisabledPreemptiveNackSendsNothingAndPostsNoEvent) {
    property_.disablePreemptiveNack = 1;
    ASSERT_EQ(createReader(kReader), 1);
    ASSERT_EQ(assertWriter(), 1);
    EXPECT_TRUE(acks(150).empty());
    // The periodic event is posted when a preemptive NACK goes out, as the previous test shows;
    // without one the reader has nothing to repeat.
    EXPECT_TRUE(withReader(kReader, [](auto &rw) { EXPECT_EQ(rw.ackPeriodicEventPosted, 0); }));
    EXPECT_TRUE(withWriter([](auto &w) { EXPECT_EQ(w.preemptiveNackPending, 0); }));
}

TEST_F(SrReader, ReassertionKeepsOrReplacesDestinations) {
    property_.disablePreemptiveNack = 1;
    ASSERT_EQ(createReader(kReader), 1);
    // A second socket supplies a different port, hence a destination that can be told apart from
    // the first.
    UdpPeer second;
    writer_.unicastLocatorCount = 2;
    writer_.unicastLocators[1] = loopbackLocator(second.port());
    ASSERT_EQ(assertWriter(), 1);
    REDAWeakReference kept = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_TRUE(withWriter([&](auto &w) {
        // Inside a lambda ASSERT_EQ leaves only the lambda, not the test. It still guards the
        // array access that follows.
        ASSERT_EQ(w.destinationCount, 2);
        kept = w.destinations[0];
    }));
    // Dropping the second locator must leave the entry for the first one untouched: the same weak
    // reference, not an equal destination made anew.
    writer_.unicastLocatorCount = 1;
    ASSERT_EQ(assertWriter(), 1);
    EXPECT_TRUE(withWriter([&](auto &w) {
        ASSERT_EQ(w.destinationCount, 1);
        EXPECT_EQ(REDAWeakReference_compare(&w.destinations[0], &kept), 0) << "kept";
    }));
    // The number of locators stays at one and only the port differs, so comparing counts would not
    // notice this change; the reference has to be a different one.
    writer_.unicastLocators[0] = loopbackLocator(second.port());
    ASSERT_EQ(assertWriter(), 1);
    EXPECT_TRUE(withWriter([&](auto &w) {
        ASSERT_EQ(w.destinationCount, 1);
        EXPECT_NE(REDAWeakReference_compare(&w.destinations[0], &kept), 0) << "replaced";
    }));
}

TEST_F(SrReader, RemovalAndDestruction) {
    ASSERT_EQ(createReader(kReader), 1);
    ASSERT_EQ(createReader(kReader + 1), 1);
    const MIGRtpsGuid writers[2] = {{1, 2, 3, 0x102}, {1, 2, 3, 0x202}};
    // Two readers times two writers give four records. The writer guids are the same under both
    // readers, so the checks below also show that removal goes by the whole key.
    for (uint32_t oid : {kReader, kReader + 1}) {
        for (const MIGRtpsGuid &g : writers) {
            ASSERT_EQ(assertWriter(oid, g), 1);
        }
    }
    EXPECT_EQ(participant_.records(COMMEND_SRR_REMOTE_WRITER_TABLE_NAME), 4);
    EXPECT_EQ(service()->removeRemoteWriter(service(), kReader, &writers[0], worker()), 1);
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        // Removing the same pair twice is an error that is reported and returns 0, not a silent
        // success.
        EXPECT_EQ(service()->removeRemoteWriter(service(), kReader, &writers[0], worker()), 0);
        EXPECT_EQ(log.count("!goto key"), 1) << log.all();
    }
    // Destroying the reader takes its remaining remote writer with it. Of the three records left
    // after the removal above, the two that belong to the other reader survive.
    EXPECT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
    EXPECT_EQ(participant_.records(COMMEND_SRR_READER_TABLE_NAME), 1);
    EXPECT_EQ(participant_.records(COMMEND_SRR_REMOTE_WRITER_TABLE_NAME), 2);
    EXPECT_TRUE(withWriter([](auto &) {}, kReader + 1, writers[0]));
    EXPECT_TRUE(withWriter([](auto &) {}, kReader + 1, writers[1]));
    // The interpreter's listener went with the record: asserting again works.
    ASSERT_EQ(createReader(kReader), 1);
    EXPECT_EQ(assertWriter(kReader, writers[1]), 1);
}

// Covers the rollback when the last part of an assertion fails: the remote writer's record must go
// again if its listener can't be registered with the interpreter.
TEST(SrReaderListener, AFailedRegistrationLeavesNoRecord) {
    ReliableParticipant participant;
    ASSERT_TRUE(participant.ok());
    COMMENDReaderService *s = participant.readers();
    REDAWorker *w = participant.worker();
    RecordingReader reader;
    COMMENDSrReaderServiceReliableReaderProperty property;
    COMMENDSrReaderServiceReliableReaderProperty_setDefault(&property);
    property.disablePreemptiveNack = 1;
    REDAWeakReference out{};
    ASSERT_EQ(s->createReader(s, &out, kReader, nullptr, reader.sampleListener(),
                              reader.activityListener(), nullptr, &property,
                              participant.endpointArea("reader"), w),
              1);
    COMMENDSrReaderServiceRemoteWriterProperty writer;
    COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&writer);
    const unsigned char cookie[32] = {};
    const MIGRtpsGuid guid{1, 2, 3, 0x202};
    // A stand-in interpreter whose listener table is gone refuses the
    // registration.
    const MIGRtpsGuidPrefix prefix = participant.prefix();
    MIGInterpreterStopListener stop{[](MIGInterpreter *, void *, REDAWorker *) {}, nullptr};
    MIGInterpreter *broken =
        MIGInterpreter_new(participant.database(), participant.area(45, "stand-in"), &prefix, &stop,
                           nullptr, participant.clock().clock(), nullptr, w);
    ASSERT_NE(broken, nullptr);
    // Shutting the interpreter down while keeping the object makes it refuse registrations and yet
    // remain a valid pointer for the service to call.
    ASSERT_TRUE(MIGInterpreter_shutdown(broken, w));
    MIGInterpreter *real = participant.facade()->interpreter;
    // The service reaches the interpreter through the facade, so swapping this pointer redirects
    // the next assertion. The real one has to be put back before the participant is used further.
    participant.facade()->interpreter = broken;
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(s->assertRemoteWriter(s, kReader, &guid, cookie, cookie, &writer, w), 0);
        EXPECT_EQ(log.count("to MIG"), 1) << log.all();
    }
    participant.facade()->interpreter = real;
    EXPECT_EQ(participant.records(COMMEND_SRR_REMOTE_WRITER_TABLE_NAME), 0);
    // The same guid is accepted now, so the failed attempt left nothing that would block a later
    // one.
    EXPECT_EQ(s->assertRemoteWriter(s, kReader, &guid, cookie, cookie, &writer, w), 1);
    EXPECT_TRUE(REDADatabase_cleanup(participant.database(), nullptr, w));
    MIGInterpreter_delete(broken, w);
}

// Two constructions fail at different points. In the first, the reader table is valid and the
// remote writer table is refused, so the reader table has to be dropped again; in the second, the
// reader table itself is refused.
TEST(SrReaderConstruction, AFailedConstructionLeavesNothing) {
    pavo::test::WorkerDatabase env;
    COMMENDFacade facade{};
    facade.database = env.database();
    COMMENDReaderServiceTableProperty tables{};
    tables.readerTable = COMMENDTableProperty{{16, -1, -1}, 1};
    tables.remoteWriterTable = COMMENDTableProperty{{8, 2, -1}, 1}; // maximal below initial
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(COMMENDSrReaderService_new(env.database(), &facade, &tables, env.area(30, "pubsub"),
                                         env.worker()),
              nullptr);
    EXPECT_EQ(log.count("!create table srr remoteWriter"), 1) << log.all();
    tables.readerTable = tables.remoteWriterTable;
    EXPECT_EQ(COMMENDSrReaderService_new(env.database(), &facade, &tables, env.area(31, "pubsub2"),
                                         env.worker()),
              nullptr);
    // One capture spans both constructions, so this count is a total over the two calls.
    EXPECT_EQ(log.count("FAILED TO CREATE"), 1) << log.all();
    EXPECT_TRUE(env.deleteDatabase()) << "no table is left";
}

} // namespace

namespace {

// Works on hand-filled structures without creating a reader. Ports serve as labels: 7400 is shared
// memory, 7401 plain UDPv4 and 7402 WAN.
TEST(SrReaderCandidates, SharedMemoryIsPreferredUnlessTheAliasesSayOtherwise) {
    ReliableParticipant participant;
    ASSERT_TRUE(participant.ok());
    MOXNetioLocator shmem = loopbackLocator(7400);
    shmem.kind = PAVO_TRANSPORT_CLASSID_SHMEM;
    const MOXNetioLocator udp = loopbackLocator(7401);
    MOXNetioLocator wan = loopbackLocator(7402);
    wan.kind = PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
    struct Case {
        const char *aliases;
        int32_t disablePreference;
        std::vector<MOXNetioLocator> offered;
        std::vector<uint32_t> ports;
    };
    // Shared memory pushes out the other locators only when it is offered, the preference is not
    // disabled, and the alias list is empty or names it. With UDPv4 and WAN alone, both are kept.
    const Case cases[] = {
        {"", 0, {shmem, udp}, {7400}},            // the local UDPv4 one is redundant
        {"shmem,udpv4", 0, {shmem, udp}, {7400}}, // shmem among the aliases
        {"udpv4", 0, {shmem, udp}, {7400, 7401}}, // no preference
        {"", 1, {shmem, udp}, {7400, 7401}},
        {"", 0, {shmem, wan}, {7400}}, // WAN never with the preference
        {"", 0, {udp, wan}, {7401, 7402}},
    };
    for (const Case &c : cases) {
        COMMENDSrReaderServiceReaderRO reader{};
        std::strcpy(reader.aliasList.value, c.aliases);
        // Set in all cases, so the results with both 7400 and 7401 show that the redundancy rule
        // does not apply once the preference is off.
        reader.localReader.ignoreRedundantLoopbackUdpv4 = 1;
        COMMENDSrReaderServiceRemoteWriterProperty p;
        COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&p);
        p.disableSharedMemoryPreference = c.disablePreference;
        p.unicastLocatorCount = static_cast<int32_t>(c.offered.size());
        for (size_t i = 0; i < c.offered.size(); ++i) {
            p.unicastLocators[i] = c.offered[i];
        }
        MOXNetioLocator out[COMMEND_SRR_LOCATOR_MAX];
        // Neither 0 nor a possible count, so a call that failed to write it would give an empty
        // list and fail the comparison.
        int32_t count = -1;
        EXPECT_EQ(COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
                      participant.srr(), &count, out, &reader, &p, participant.worker()),
                  1);
        std::vector<uint32_t> ports;
        for (int32_t i = 0; i < count; ++i) {
            ports.push_back(out[i].port);
        }
        // Compares order as well as content: candidates must come out in the order they were
        // offered.
        EXPECT_EQ(ports, c.ports) << c.aliases << " " << c.disablePreference;
        // Slots past the last candidate are marked with kind -1, seen here on the final slot.
        EXPECT_EQ(out[COMMEND_SRR_LOCATOR_MAX - 1].kind, -1);
    }
}

} // namespace

namespace {

// Every allocation of a reader and of a remote writer fails in turn; each
// failure leaves nothing behind (LeakSanitizer, the table counts).
TEST_F(SrReader, EveryFailedAllocationUnwinds) {
    // A round-trip time and accepted fragments make the reader build its optional parts as well,
    // which adds allocations that can fail.
    property_.roundTripTime = MOXNtpTime{0, 0x40000000u};
    property_.disablePreemptiveNack = 1;
    property_.parent.fragmentsAccepted = 1;
    // Fails allocation 1, then 2, and so on. A success without reaching the countdown means that n
    // is past the last allocation, and the loop ends. A success despite a failed allocation is
    // undone and the loop goes on. A refused creation is counted and must leave the table empty.
    auto each = [&](const char *table, const std::function<int()> &create,
                    const std::function<void()> &undo) {
        int failures = 0;
        for (int64_t n = 1; n < 600; ++n) {
            pavo::test::LogCapture log(COMMENDLog_setBitmaps);
            MOXOsapiHeap_setFailureCountdownI(n);
            const int created = create();
            const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
            // Disarmed before anything else runs, so that undo and the checks don't meet the
            // injected failure.
            MOXOsapiHeap_setFailureCountdownI(0);
            if (created && !reached) {
                // The object made in this last round is kept on purpose: the remote writer pass
                // needs the reader, and the count of 1 afterwards needs the remote writer.
                return failures;
            }
            if (created) {
                undo();
                continue;
            }
            ++failures;
            EXPECT_EQ(participant_.records(table), 0) << table << " " << n;
        }
        return failures;
    };
    // Requiring more than three failures guards against a countdown that has no effect, with which
    // the loop would end in its first round and check nothing.
    EXPECT_GT(each(
                  COMMEND_SRR_READER_TABLE_NAME, [&] { return createReader(kReader); },
                  [&] { EXPECT_EQ(service()->destroyReader(service(), kReader, worker()), 1); }),
              3);
    // A session locator on another port than the unicast one gives the remote writer a session
    // entry port, and so more steps to unwind.
    writer_.sessionLocatorCount = 1;
    writer_.sessionLocators[0] = loopbackLocator(peer_.port() + 1);
    EXPECT_GT(each(
                  COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, [&] { return assertWriter(); },
                  [&] {
                      EXPECT_EQ(
                          service()->removeRemoteWriter(service(), kReader, &kWriter, worker()), 1);
                  }),
              3);
    EXPECT_EQ(participant_.records(COMMEND_SRR_REMOTE_WRITER_TABLE_NAME), 1);
    // The reader goes with its remote writer, its session entry port and its
    // fragmented-sample table.
    EXPECT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
}

} // namespace

namespace {

TEST_F(SrReader, Statistics) {
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(createReader(kReader, &reader), 1);
    ASSERT_EQ(assertWriter(), 1); // one preemptive NACK
    COMMENDReaderServiceLocalReaderStatistics local{};
    // The 1 asks for the change counters to be cleared after they are copied out. This read
    // therefore still shows a change of 1, and the next shows 0 beside an unchanged total.
    EXPECT_EQ(service()->getLocalReaderStatistics(service(), &local, &reader, 1, worker()), 1);
    EXPECT_EQ(local.nacksSentCount, 1);
    EXPECT_EQ(local.nacksSentCountChange, 1);
    EXPECT_EQ(service()->getLocalReaderStatistics(service(), &local, &reader, 0, worker()), 1);
    EXPECT_EQ(local.nacksSentCount, 1) << "the values stay";
    EXPECT_EQ(local.nacksSentCountChange, 0) << "the changes were cleared";

    COMMENDReaderServiceMatchedPublicationStatistics matched{};
    EXPECT_EQ(service()->getMatchedPublicationStatistics(service(), &matched, &kWriter, &reader, 1,
                                                         worker()),
              1);
    EXPECT_EQ(matched.nacksSentCount, 1);
    // On the first read nothing has been cleared yet, so the change equals the total.
    EXPECT_EQ(matched.nacksSentBytesChange, matched.nacksSentBytes);
    COMMENDReaderServiceMatchedPublicationStatistics untouched;
    // The fill pattern makes a write to the output visible. For a writer that is not matched, the
    // call still returns 1 but leaves the caller's structure alone, so success does not prove that
    // statistics were delivered.
    std::memset(&untouched, 0x5A, sizeof untouched);
    const COMMENDReaderServiceMatchedPublicationStatistics copy = untouched;
    const MIGRtpsGuid stranger{7, 7, 7, 7};
    EXPECT_EQ(service()->getMatchedPublicationStatistics(service(), &untouched, &stranger, &reader,
                                                         1, worker()),
              1);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);

    // A set overwrites; a re-assertion restarts the matched statistics.
    local.samplesReceivedCount = 42;
    EXPECT_EQ(service()->setLocalReaderStatistics(service(), &local, &reader, 0, worker()), 1);
    matched.gapsReceivedCount = 9;
    EXPECT_EQ(service()->setMatchedPublicationStatistics(service(), &matched, &kWriter, &reader, 0,
                                                         worker()),
              1);
    // Read into a fresh structure, so that the 42 can only come from the service and not from the
    // copy that was set.
    COMMENDReaderServiceLocalReaderStatistics again{};
    EXPECT_EQ(service()->getLocalReaderStatistics(service(), &again, &reader, 0, worker()), 1);
    EXPECT_EQ(again.samplesReceivedCount, 42);
    EXPECT_EQ(service()->getMatchedPublicationStatistics(service(), &matched, &kWriter, &reader, 0,
                                                         worker()),
              1);
    EXPECT_EQ(matched.gapsReceivedCount, 9);
    writer_.forcePreemptiveNack = 0;
    ASSERT_EQ(assertWriter(), 1);
    EXPECT_EQ(service()->getMatchedPublicationStatistics(service(), &matched, &kWriter, &reader, 0,
                                                         worker()),
              1);
    EXPECT_EQ(matched.gapsReceivedCount, 0);
    // Both the 9 set by hand and the NACK counted at the first assertion are gone. The
    // re-assertion sends no NACK without force, so the counter stays at 0.
    EXPECT_EQ(matched.nacksSentCount, 0);
}

} // namespace
