// The best-effort reader service: readers and remote writers, ordering and
// loss of DATA, GAP and HEARTBEAT, reassembly of DATA_FRAG, statistics and
// the checks on received sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commend/commend_beReaderService.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_stat.h"
#include "readerServiceSupport.h"
#include "support/heapBlocks.h"

namespace {

using namespace commendtest;

class BeReaderService : public ReaderServiceTest {
  protected:
    void SetUp() override {
        ReaderServiceTest::SetUp();
        service_ = COMMENDBeReaderService_new(env_.database(), &facade_, nullptr, tableArea_,
                                              env_.worker());
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        COMMENDReaderService *s = &service_->parent;
        s->shutdown(s, env_.worker());
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        s->deleteService(s, env_.worker());
        ReaderServiceTest::TearDown();
    }
    COMMENDReaderService *service() { return &service_->parent; }
    // Shuts the service down with whatever it holds and makes a new one.
    void restart() {
        COMMENDReaderService *s = service();
        s->shutdown(s, env_.worker());
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        s->deleteService(s, env_.worker());
        service_ = COMMENDBeReaderService_new(env_.database(), &facade_, nullptr, tableArea_,
                                              env_.worker());
        ASSERT_NE(service_, nullptr);
    }
    void createReader(bool fragments, int32_t perTable = 4, int protectedOnly = 0,
                      uint32_t id = kReaderId) {
        COMMENDBeReaderServiceReaderProperty p{};
        p.parent = readerProperty(fragments, perTable);
        p.protectedSubmessagesRequired = protectedOnly;
        ASSERT_EQ(service()->createReader(service(), &reader_, id, nullptr, &listeners_.sample,
                                          &listeners_.activity, nullptr, &p, recordArea_,
                                          env_.worker()),
                  1);
    }
    void assertWriter(bool withActivity = true, uint32_t reader = kReaderId,
                      const MIGRtpsGuid *guid = nullptr) {
        ASSERT_EQ(service()->assertRemoteWriter(service(), reader, guid ? guid : &writerGuid_,
                                                reference_, withActivity ? activity_ : nullptr,
                                                nullptr, env_.worker()),
                  1);
    }
    COMMENDMatchedPublicationStatistics matched(int clear = 0) {
        COMMENDMatchedPublicationStatistics s{};
        EXPECT_EQ(service()->getMatchedPublicationStatistics(service(), &s, &writerGuid_, &reader_,
                                                             clear, env_.worker()),
                  1);
        return s;
    }
    COMMENDLocalReaderStatistics local(int clear = 0) {
        COMMENDLocalReaderStatistics s{};
        EXPECT_EQ(
            service()->getLocalReaderStatistics(service(), &s, &reader_, clear, env_.worker()), 1);
        return s;
    }

    COMMENDBeReaderService *service_ = nullptr;
    REDAWeakReference reader_ = REDA_WEAK_REFERENCE_INVALID;
};

using Calls = std::vector<std::string>;

TEST_F(BeReaderService, DataOrderAndLoss) {
    createReader(false);
    assertWriter();
    parse(dataMessage(2)); // the first sample from a writer reports no loss
    parse(dataMessage(5));
    parse(dataMessage(5)); // the same again: rejected, the writer is alive
    parse(dataMessage(3)); // older: rejected silently
    parse(dataMessage(6));
    EXPECT_EQ(calls(), (Calls{"new 2", "lost 5 2", "new 5", "active", "new 6"}));
    const COMMENDMatchedPublicationStatistics s = matched();
    EXPECT_EQ(s.words[COMMEND_READER_STAT_SAMPLES], 3);
    EXPECT_EQ(s.words[COMMEND_READER_STAT_REJECTED_SAMPLES], 2);
    REDASequenceNumber last{};
    std::memcpy(&last, &s.words[COMMEND_MATCHED_PUBLICATION_STAT_LAST_SN], sizeof last);
    EXPECT_EQ(last.low, 6u);
    ASSERT_EQ(listeners_.received.payloads.size(), 3u);
    EXPECT_EQ(listeners_.received.payloads[0], (Bytes{0, 1, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(listeners_.received.samples[0].sourceGuid.objectId, kWriterId);
    EXPECT_EQ(listeners_.received.samples[0].destinationGuid.objectId, kReaderId);
}

// A reader with a drop test drops the DATAs it names before they count:
// the next one taken reports the gap as lost. (Every other reader here has
// none and drops nothing.)
TEST_F(BeReaderService, ADropTestDropsTheSamplesItNames) {
    COMMENDBeReaderServiceReaderProperty p{};
    p.parent = readerProperty(false);
    // Every second number, for good (duration 255), any fragment or number.
    p.parent.dropTestSettings =
        50u | 255u << 8 | 255u << 16 | 255ull << 24 | 0xFFFFull << 32 | 0xFFFFull << 48;
    p.parent.dropTestMode = COMMEND_DROP_TEST_MODE_NTH_SAMPLE;
    ASSERT_EQ(service()->createReader(service(), &reader_, kReaderId, nullptr, &listeners_.sample,
                                      &listeners_.activity, nullptr, &p, recordArea_,
                                      env_.worker()),
              1);
    assertWriter();
    for (uint32_t sn = 1; sn <= 4; ++sn) {
        parse(dataMessage(sn));
    }
    EXPECT_EQ(calls(), (Calls{"new 1", "lost 3 1", "new 3"}));
    EXPECT_EQ(matched().words[COMMEND_READER_STAT_SAMPLES], 2);
    EXPECT_EQ(matched().words[COMMEND_READER_STAT_REJECTED_SAMPLES], 0);
}

TEST_F(BeReaderService, ShortPayloadIsRefused) {
    createReader(false);
    assertWriter();
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    parse(dataMessage(1, {0, 1, 0}));
    parse(dataMessage(2, {0, 1, 0, 0}));
    EXPECT_EQ(calls(), (Calls{"new 2"}));
    EXPECT_TRUE(log.contains("available space 3 < 4"));
}

TEST_F(BeReaderService, Gaps) {
    struct Case {
        uint32_t start, base, bits, word;
        Calls expected;
    } cases[] = {
        {4, 7, 0, 0, {"lost 4 1", "commit 7"}},
        // 4 and 6 listed: 3 and 5 are lost.
        {4, 4, 3, 0xA0000000u, {"lost 4 2", "commit 7"}},
        {1, 2, 0, 0, {}}, // not beyond the position: only counted
    };
    createReader(false);
    int64_t gaps = 0;
    for (const Case &c : cases) {
        MIGRtpsGuid guid = writerGuid_;
        guid.objectId = 0x1000 + static_cast<uint32_t>(gaps) * 0x100 + 2;
        assertWriter(true, kReaderId, &guid);
        parse(dataMessage(2, {0, 1, 0, 0}, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, guid.objectId));
        calls().clear();
        parse(gapMessage(c.start, c.base, c.bits, c.word, guid.objectId));
        EXPECT_EQ(calls(), c.expected) << c.start << " " << c.base;
        EXPECT_EQ(local().words[COMMEND_LOCAL_READER_STAT_GAPS], ++gaps);
    }
}

TEST_F(BeReaderService, GapBeforeAnySampleReportsNoLoss) {
    createReader(false);
    assertWriter();
    parse(gapMessage(1, 7, 0));
    parse(dataMessage(7));
    EXPECT_EQ(calls(), (Calls{"commit 7", "new 7"}));
}

// Sequence numbers outside the signed range are refused before any loss
// arithmetic: a gapStart with its top bit set once overflowed the distance to
// the expected number.
TEST_F(BeReaderService, GapWithNumbersOutsideTheRangeIsRefused) {
    struct Case {
        int32_t startHigh;
        uint32_t startLow;
        int32_t baseHigh;
        uint32_t baseLow;
    } cases[] = {
        {static_cast<int32_t>(0x80000005u), 0x14000000u, 0x08000000, 0x200},
        {0, 3, static_cast<int32_t>(0x80000000u), 0},
        {0x7FFFFFFF, 0xFFFFFFFFu, 0x7FFFFFFF, 0xFFFFFFFFu},
    };
    createReader(false);
    uint32_t writer = 0x2000;
    for (const Case &c : cases) {
        MIGRtpsGuid guid = writerGuid_;
        guid.objectId = writer += 0x100;
        assertWriter(true, kReaderId, &guid);
        Body data(true);
        data.u16be(0).u16(16).u32be(kReaderId).u32be(guid.objectId).sn(0x100, 1);
        data.raw({0, 1, 0, 0, 1, 2, 3, 4});
        Message m;
        m.sub(MIG_RTPS_DATA, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, data.bytes());
        Body gap(true);
        gap.u32be(kReaderId).u32be(guid.objectId).sn(c.startHigh, c.startLow);
        gap.sn(c.baseHigh, c.baseLow).u32(1).u32(0);
        m.sub(MIG_RTPS_GAP, MIG_RTPS_FLAG_E, gap.bytes());
        calls().clear();
        parse(m);
        EXPECT_EQ(calls(), (Calls{"new 1"})) << c.startHigh << " " << c.baseHigh;
    }
}

// A DATA or DATA_FRAG numbered past the top of the signed range (or
// negative) is refused as the GAP above is: the number after the writer's
// position once overflowed when such a DATA moved it.
TEST_F(BeReaderService, DataWithNumbersOutsideTheRangeIsRefused) {
    const std::pair<int32_t, uint32_t> numbers[] = {
        {0x7FFFFFFF, 0xFFFFFFFFu}, {0x7FFFFFFF, 1}, {static_cast<int32_t>(0x80000000u), 7}};
    createReader(true);
    assertWriter();
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    for (const auto &[high, low] : numbers) {
        Body data(true);
        data.u16be(0).u16(16).u32be(kReaderId).u32be(kWriterId).sn(high, low);
        data.raw({0, 1, 0, 0, 1, 2, 3, 4});
        Message m;
        m.sub(MIG_RTPS_DATA, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, data.bytes());
        parse(m);
        Body frag(true);
        frag.u16be(0).u16(28).u32be(kReaderId).u32be(kWriterId).sn(high, low);
        frag.u32(1).u16(1).u16(100).u32(200).raw(pattern(100));
        Message f;
        f.sub(MIG_RTPS_DATA_FRAG, MIG_RTPS_FLAG_E, frag.bytes());
        parse(f);
    }
    EXPECT_EQ(calls(), Calls{});
    EXPECT_TRUE(log.contains("sequence number"));
    EXPECT_EQ(matched().words[COMMEND_READER_STAT_FRAGMENTS_DROPPED],
              static_cast<int64_t>(std::size(numbers)));
    // The writer's position did not move: its next sound samples arrive.
    parse(dataMessage(1));
    parseAll(fragments(2, pattern(200), 100, 2));
    EXPECT_EQ(calls(), (Calls{"new 1", "new 2"}));
}

// A sample whose number was damaged far upwards on its way (0x40 in the
// high word's low octet) is taken as it stands; the writer's next samples,
// far below it, start the order again instead of being dropped for good.
// One a little below the last one taken is still a late duplicate.
TEST_F(BeReaderService, ANumberFarBelowTheLastStartsAgain) {
    createReader(true);
    assertWriter();
    parse(dataMessage(2));
    Body damaged(true);
    damaged.u16be(0).u16(16).u32be(kReaderId).u32be(kWriterId).sn(0x40, 3);
    damaged.raw({0, 1, 0, 0, 1, 2, 3, 4});
    Message m;
    m.sub(MIG_RTPS_DATA, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, damaged.bytes());
    parse(m);
    const size_t before = calls().size();
    parse(dataMessage(4));
    parse(dataMessage(4));
    parse(dataMessage(3));
    parse(dataMessage(5));
    parseAll(fragments(6, pattern(200), 100, 2));
    const Calls all = calls();
    EXPECT_EQ(Calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (Calls{"new 4", "active", "new 5", "new 6"}));
}

// A DATA_BATCH whose last sample's number passes the usable numbers, or
// whose counts do not fit the reader queues' counts, is refused; the
// writer's position stays where it was.
TEST_F(BeReaderService, DataBatchWithCountsOutsideTheRangeIsRefused) {
    struct Case {
        int32_t firstHigh; // of the first sample's number (low word 0), or 0 for the batch's own
        uint32_t lastOffset, count;
        const char *logged;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 0xFFFFFFFFu, 1, "sequence number"},
        {0, 0x7FFFFFFFu, 1, "DATA_BATCH sample count"},
        {0, 0, 0x7FFFFFFFu, "DATA_BATCH sample count"},
        {0, 0, 0xFFFFFFFFu, "DATA_BATCH sample count"},
    };
    createReader(false);
    assertWriter();
    uint32_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        Body batch(true);
        batch.u16be(0).u16(32).u32be(kReaderId).u32be(kWriterId).sn(0, n);
        batch.sn(c.firstHigh, c.firstHigh != 0 ? 0 : n).u32(c.lastOffset).u32(c.count);
        batch.u32(0).raw({0, 1, 0, 0, 1, 2, 3, 4});
        Message m;
        m.sub(MIG_RTPS_DATA_BATCH, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, batch.bytes());
        calls().clear();
        parse(m);
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(log.contains(c.logged)) << log.all("\n");
        // The batch's number is still new: a sound DATA with it is taken.
        parse(dataMessage(n));
        EXPECT_EQ(calls(), (Calls{"new " + std::to_string(n)}));
        ++n;
    }
}

TEST_F(BeReaderService, HeartbeatLiveliness) {
    createReader(false);
    assertWriter();
    parse(heartbeatMessage(0)); // a fresh writer's count 0 is not taken
    parse(heartbeatMessage(1));
    parse(heartbeatMessage(1));
    parse(heartbeatMessage(2));
    parse(heartbeatMessage(3, false));
    EXPECT_EQ(calls(), (Calls{"active", "active"}));
}

TEST_F(BeReaderService, WithoutActivityReferenceNothingIsActive) {
    createReader(false);
    assertWriter(false);
    parse(heartbeatMessage(1));
    parse(dataMessage(1));
    parse(dataMessage(1));
    EXPECT_EQ(calls(), (Calls{"new 1"}));
}

TEST_F(BeReaderService, DataFragWithoutFragmentSupport) {
    createReader(false);
    assertWriter();
    parse(dataMessage(1));
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    parseAll(fragments(4, pattern(100), 50, 1));
    parse(dataMessage(4));
    parse(dataMessage(5));
    // The writer's position moved to 4: the rest of sample 4 and a DATA 4
    // only show the writer is alive.
    EXPECT_EQ(calls(), (Calls{"new 1", "lost 4 2", "active", "active", "new 5"}));
    EXPECT_TRUE(log.contains("!support fragments. Message dropped."));
}

TEST_F(BeReaderService, ReassemblesFragmentedSamples) {
    createReader(true);
    assertWriter();
    const Bytes sample = pattern(10001);
    const MOXNtpTime ts{42, 7};
    // Fragment 1 comes last, after an INFO_TS of its own.
    std::vector<Message> parts = fragments(3, sample, 1000, 2, true);
    Message first;
    first.infoTs(static_cast<uint32_t>(ts.sec), ts.frac);
    first.raw(
        Bytes(parts.back().bytes().begin() + MIG_RTPS_HEADER_LENGTH, parts.back().bytes().end()));
    parts.back() = first;
    parseAll(parts);
    ASSERT_EQ(calls(), (Calls{"new 3"}));
    EXPECT_EQ(listeners_.received.payloads[0], sample);
    const MIGGeneratorSample &s = listeners_.received.samples[0];
    EXPECT_EQ(s.reassembled, 1);
    EXPECT_EQ(s.flags & (MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K), MIG_RTPS_DATA_FLAG_D);
    EXPECT_EQ(s.hasSourceTimestamp, 1);
    EXPECT_EQ(s.sourceTimestamp.sec, 42);
    EXPECT_EQ(s.keyHash.value[0], 0x01);
    const COMMENDMatchedPublicationStatistics m = matched();
    EXPECT_EQ(m.words[COMMEND_READER_STAT_FRAGMENTS_STORED], 6);
    EXPECT_EQ(m.words[COMMEND_READER_STAT_FRAGMENTED_SAMPLES], 1);
    // Fragments of a delivered sample deliver nothing more.
    parseAll(fragments(3, sample, 1000, 2));
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "new 3"), 1);
}

// A shutdown with readers and remote writers left, one of them halfway
// through a sample's fragments, releases their fragment tables and pools.
TEST_F(BeReaderService, ShutdownWithRecordsLeftLeavesNothing) {
    ASSERT_EQ(pavo::test::kHeapMonitoring, 1);
    const auto cycle = [&] {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        createReader(true);
        assertWriter();
        MIGRtpsGuid other = writerGuid_;
        other.objectId = 0x202;
        assertWriter(true, kReaderId, &other);
        parse(fragments(3, pattern(3000), 1000, 1)[0]);
        restart();
        EXPECT_EQ(log.count("!delete"), 0) << log.all();
        // The interpreter's listeners went with the service: a message for
        // the old reader reaches nothing of it.
        const size_t before = calls().size();
        parse(dataMessage(9));
        EXPECT_EQ(calls().size(), before);
        for (const MIGRtpsGuid &g : {writerGuid_, other}) {
            const MIGInterpreterListenerKey key{g.hostId, g.appId, g.instanceId, g.objectId,
                                                kReaderId};
            EXPECT_EQ(MIGInterpreter_removeListener(interpreter_, &key, env_.worker()), 0);
        }
    };
    cycle(); // the first use of the tables' cursors allocates for good
    const int64_t blocks = pavo::test::liveBlocks();
    cycle();
    EXPECT_EQ(pavo::test::liveBlocks(), blocks);
}

// DATA and DATA_FRAG with octetsToInlineQos past the submessage, with and
// without inline QoS, reach the reader, which refuses them without reading
// beyond the submessage.
TEST_F(BeReaderService, InlineQosPastTheSubmessageIsRefused) {
    createReader(true);
    assertWriter();
    const Bytes data = dataMessage(1).bytes();
    const Bytes frag = fragments(1, pattern(100), 100, 1)[0].bytes();
    for (const Bytes &datagram : {data, frag}) {
        for (const uint8_t q : {uint8_t{0}, uint8_t{MIG_RTPS_DATA_FLAG_Q}}) {
            SCOPED_TRACE(std::to_string(datagram[20]) + " " + std::to_string(q));
            Bytes body(datagram.begin() + 24, datagram.end());
            const uint16_t past = static_cast<uint16_t>(body.size() + 4);
            body[2] = static_cast<uint8_t>(past);
            body[3] = static_cast<uint8_t>(past >> 8);
            pavo::test::LogCapture log(COMMENDLog_setBitmaps);
            Message m;
            m.sub(datagram[20], static_cast<uint8_t>(datagram[21] | q), body);
            parse(m);
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(log.count("protocol parameters"), 1) << log.all();
        }
    }
}

TEST_F(BeReaderService, FullTableEvictsTheLowestSample) {
    createReader(true, 1);
    assertWriter();
    parse(dataMessage(9));
    const Bytes sample = pattern(300);
    parse(fragments(10, sample, 100, 1)[0]);
    parse(fragments(11, sample, 100, 1)[0]);
    EXPECT_EQ(calls(), (Calls{"new 9", "lost 11 1"}));
    parseAll(fragments(11, sample, 100, 1));
    EXPECT_EQ(calls().back(), "new 11");
    // A lower sample than the one held is dropped as old.
    calls().clear();
    parse(fragments(13, sample, 100, 1)[0]);
    parse(fragments(12, sample, 100, 1)[0]);
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(matched().words[COMMEND_READER_STAT_FRAGMENTS_DROPPED], 1) << "the old one";
}

TEST_F(BeReaderService, HostileDataFrags) {
    createReader(true);
    assertWriter();
    const Bytes payload = pattern(400);
    struct Case {
        const char *what;
        uint32_t first;
        uint16_t count;
        uint16_t fragmentSize;
        uint32_t sampleSize;
        size_t bytes;
    } cases[] = {
        {"starts past the sample", 5, 1, 100, 400, 100},
        {"fragment number 0", 0, 1, 100, 400, 100},
        {"wraps in 32 bits", 0x40000001u, 1, 1024, 4096, 100},
        {"fragment size 0", 1, 1, 0, 400, 100},
        {"more fragments than bytes", 1, 4, 100, 400, 150},
        {"larger than the endpoint takes", 1, 1, 100, 0x7FFFFFF0u, 100},
        {"larger than the reader's buffers", 1, 1, 100, 300000, 100},
        {"count past the last fragment", 4, 3, 100, 400, 100},
    };
    for (const Case &c : cases) {
        Message m;
        m.sub(MIG_RTPS_DATA_FRAG, MIG_RTPS_FLAG_E,
              dataFragBody(1, c.first, c.count, c.fragmentSize, c.sampleSize,
                           Bytes(payload.begin(), payload.begin() + static_cast<long>(c.bytes))));
        parse(m);
    }
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(matched().words[COMMEND_READER_STAT_FRAGMENTS_DROPPED],
              static_cast<int64_t>(std::size(cases)));
    // The sample still assembles from sound fragments.
    parseAll(fragments(1, payload, 100, 2));
    EXPECT_EQ(calls(), (Calls{"new 1"}));
    EXPECT_EQ(listeners_.received.payloads[0], payload);
}

TEST_F(BeReaderService, ProtectionMismatchDrops) {
    createReader(false, 4, 1);
    assertWriter();
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    parse(dataMessage(1));
    EXPECT_EQ(calls(), Calls{});
    EXPECT_TRUE(log.contains("received unprotected submessage on a secure DataReader"));
}

TEST_F(BeReaderService, RemoteWritersAndReaders) {
    createReader(true);
    COMMENDBeReaderServiceLocatorList locators{};
    locators.count = 2;
    ASSERT_EQ(service()->assertRemoteWriter(service(), kReaderId, &writerGuid_, reference_,
                                            activity_, &locators, env_.worker()),
              1);
    EXPECT_EQ(ports_.added, 2);
    parse(dataMessage(1));
    // Asserted again: nothing changes.
    ASSERT_EQ(service()->assertRemoteWriter(service(), kReaderId, &writerGuid_, reference_,
                                            activity_, &locators, env_.worker()),
              1);
    EXPECT_EQ(ports_.added, 2);
    EXPECT_EQ(matched().words[COMMEND_READER_STAT_SAMPLES], 1);
    parse(dataMessage(1));
    EXPECT_EQ(calls(), (Calls{"new 1", "active"}));

    // A second reader with its own writer, and another writer of the first.
    createReader(false, 4, 0, 0x207);
    assertWriter(true, 0x207);
    MIGRtpsGuid other = writerGuid_;
    other.objectId = 0x202;
    assertWriter(true, kReaderId, &other);
    const Bytes sample = pattern(300);
    parse(fragments(5, sample, 100, 1)[0]); // a table entry to give back

    EXPECT_EQ(service()->destroyReader(service(), kReaderId, env_.worker()), 1);
    EXPECT_EQ(ports_.removed, 2);
    calls().clear();
    parse(dataMessage(2));
    parse(dataMessage(2, {0, 1, 0, 0}, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, other.objectId));
    EXPECT_EQ(calls(), Calls{}) << "the first reader's writers are gone";

    Body b(true);
    b.u16be(0).u16(16).u32be(0x207).u32be(kWriterId).sn(0, 3).raw({0, 1, 0, 0});
    Message m;
    m.sub(MIG_RTPS_DATA, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, b.bytes());
    parse(m);
    EXPECT_EQ(calls(), (Calls{"new 3"})) << "the other reader keeps its writer";
    EXPECT_EQ(service()->removeRemoteWriter(service(), 0x207, &writerGuid_, env_.worker()), 1);
    EXPECT_EQ(service()->removeRemoteWriter(service(), 0x207, &writerGuid_, env_.worker()), 0);
}

// Readers in one record area, each with a writer of the same GUID: a DATA
// counts in the reader it is addressed to, also once that reader was
// destroyed and made again under its id.
TEST_F(BeReaderService, DataCountsInTheReaderItIsAddressedTo) {
    constexpr uint32_t kOther = 0x207;
    createReader(false, 4, 0, kOther);
    const REDAWeakReference other = reader_;
    assertWriter(true, kOther);
    const auto samplesOf = [&](const REDAWeakReference &reader) {
        COMMENDLocalReaderStatistics s{};
        EXPECT_EQ(service()->getLocalReaderStatistics(service(), &s, &reader, 0, env_.worker()), 1);
        return s.words[COMMEND_READER_STAT_SAMPLES];
    };
    for (const uint32_t round : {1u, 2u}) {
        SCOPED_TRACE(round);
        createReader(false);
        assertWriter();
        Message m = dataMessage(1);
        Body b(true);
        b.u16be(0).u16(16).u32be(kReaderId).u32be(kWriterId).sn(0, 2).raw({0, 1, 0, 0});
        m.sub(MIG_RTPS_DATA, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, b.bytes());
        calls().clear();
        parse(m);
        EXPECT_EQ(calls(), (Calls{"new 1", "new 2"}));
        EXPECT_EQ(samplesOf(reader_), 2);
        EXPECT_EQ(samplesOf(other), 0);
        ASSERT_EQ(service()->destroyReader(service(), kReaderId, env_.worker()), 1);
    }
}

TEST_F(BeReaderService, Statistics) {
    createReader(false);
    assertWriter();
    parse(dataMessage(1));
    parse(dataMessage(1));
    COMMENDLocalReaderStatistics l = local(1);
    EXPECT_EQ(l.words[COMMEND_READER_STAT_SAMPLES], 1);
    EXPECT_EQ(l.words[COMMEND_READER_STAT_SAMPLES + 1], 1);
    l = local();
    EXPECT_EQ(l.words[COMMEND_READER_STAT_SAMPLES], 1) << "totals stay";
    EXPECT_EQ(l.words[COMMEND_READER_STAT_SAMPLES + 1], 0);
    EXPECT_EQ(l.words[COMMEND_READER_STAT_REJECTED_SAMPLES + 1], 0);

    COMMENDMatchedPublicationStatistics untouched{};
    untouched.words[0] = 77;
    const MIGRtpsGuid unknown{1, 2, 3, 4};
    EXPECT_EQ(service()->getMatchedPublicationStatistics(service(), &untouched, &unknown, &reader_,
                                                         0, env_.worker()),
              1);
    EXPECT_EQ(untouched.words[0], 77);
    COMMENDMatchedPublicationStatistics set{};
    set.words[5] = 5;
    EXPECT_EQ(service()->setMatchedPublicationStatistics(service(), &set, &writerGuid_, &reader_, 0,
                                                         env_.worker()),
              1);
    EXPECT_EQ(matched().words[5], 5);

    int reason = 0;
    EXPECT_EQ(service()->setReaderLastReceivedSn(service(), &reason, kReaderId, &writerGuid_, 0,
                                                 nullptr, env_.worker()),
              0);
    EXPECT_EQ(reason, COMMEND_SERVICE_FAIL_REASON_NOT_SUPPORTED);
    EXPECT_EQ(service()->sendAppAck, nullptr);
}

TEST_F(BeReaderService, CreateReaderChecks) {
    createReader(false);
    pavo::test::LogMasks quiet;
    COMMENDBeReaderServiceReaderProperty p{};
    p.parent = readerProperty(false);
    EXPECT_EQ(service()->createReader(service(), nullptr, kReaderId, nullptr, &listeners_.sample,
                                      nullptr, nullptr, &p, recordArea_, env_.worker()),
              0)
        << "an existing reader";
    EXPECT_EQ(service()->createReader(service(), nullptr, 9, nullptr, nullptr, nullptr, nullptr, &p,
                                      recordArea_, env_.worker()),
              0);
    EXPECT_EQ(service()->assertRemoteWriter(service(), 0x999, &writerGuid_, reference_, nullptr,
                                            nullptr, env_.worker()),
              0)
        << "no such reader";
}

// A captured datagram sent to a peer's participant (INFO_DST) goes to ours.
void readdress(Bytes &d) {
    for (size_t at = 20; at + 4 <= d.size();) {
        const bool little = (d[at + 1] & MIG_RTPS_FLAG_E) != 0;
        const size_t length = little ? d[at + 2] | d[at + 3] << 8 : d[at + 2] << 8 | d[at + 3];
        if (d[at] == MIG_RTPS_INFO_DST && length == 12 && at + 16 <= d.size()) {
            const uint32_t words[3] = {kLocal.hostId, kLocal.appId, kLocal.instanceId};
            for (size_t i = 0; i < 12; ++i) {
                d[at + 4 + i] = static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
            }
        }
        if (length == 0) {
            break;
        }
        at += 4 + length;
    }
}

// Captured DATA_FRAG streams of a 100 kB sample from other implementations
// are reassembled byte-exact. An index file names the writer GUID prefix (3
// hex words), the writer and reader entity ids, the file of the expected
// sample and then the captured datagrams in order.
TEST_F(BeReaderService, CapturedStreams) {
    int found = 0;
    for (const char *name : {"cyclonedds_datafrag_100k", "fastdds_datafrag_100k"}) {
        const std::string base = std::string(PAVO_TEST_DATA_DIR) + "/commend/" + name;
        std::ifstream index(base + ".txt");
        if (!index) {
            continue;
        }
        ++found;
        uint32_t host = 0, app = 0, instance = 0, writer = 0, reader = 0;
        index >> std::hex >> host >> app >> instance >> writer >> reader;
        std::string expectedFile;
        index >> expectedFile;
        std::ifstream expectedIn(base + "/" + expectedFile, std::ios::binary);
        const Bytes expected((std::istreambuf_iterator<char>(expectedIn)), {});
        createReader(true, 4, 0, reader);
        const MIGRtpsGuid guid{host, app, instance, writer};
        listeners_.received = Received{};
        assertWriter(true, reader, &guid);
        std::string file;
        while (index >> file) {
            std::ifstream in(base + "/" + file, std::ios::binary);
            Message m;
            m.mutableBytes() = Bytes((std::istreambuf_iterator<char>(in)), {});
            readdress(m.mutableBytes());
            parse(m);
        }
        ASSERT_FALSE(listeners_.received.payloads.empty()) << name;
        EXPECT_EQ(listeners_.received.payloads.back(), expected) << name;
        EXPECT_EQ(service()->destroyReader(service(), reader, env_.worker()), 1);
    }
    if (found == 0) {
        GTEST_SKIP() << "no captured streams";
    }
}

// Receive threads of two writers deliver while the control thread matches
// and unmatches a third writer of the same reader.
TEST_F(BeReaderService, ReceiveThreadsAndControlOperations) {
    createReader(true);
    assertWriter();
    MIGRtpsGuid second = writerGuid_;
    second.objectId = 0x202;
    assertWriter(true, kReaderId, &second);
    MIGRtpsGuid third = writerGuid_;
    third.objectId = 0x302;
    REDAWorker *workers[2] = {env_.worker("receive 1"), env_.worker("receive 2")};
    constexpr uint32_t kSamples = 200;
    const Bytes sample = pattern(700);
    auto receive = [&](int index, uint32_t writer) {
        for (uint32_t sn = 1; sn <= kSamples; ++sn) {
            if (sn % 10 == 0) {
                for (Message m : fragments(sn, sample, 100, 3)) {
                    Message copy;
                    copy.mutableBytes() = m.bytes();
                    // The fragments' writer id sits at offset 20 + 4 + 8.
                    for (int b = 0; b < 4; ++b) {
                        copy.mutableBytes()[32 + static_cast<size_t>(b)] =
                            static_cast<unsigned char>(writer >> (24 - 8 * b));
                    }
                    parseOn(workers[index], copy);
                }
            } else {
                parseOn(workers[index],
                        dataMessage(sn, {0, 1, 0, 0, 1, 2, 3, 4},
                                    MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, writer));
            }
        }
    };
    std::thread first(receive, 0, kWriterId);
    std::thread other(receive, 1, second.objectId);
    for (int i = 0; i < 50; ++i) {
        assertWriter(true, kReaderId, &third);
        EXPECT_EQ(service()->removeRemoteWriter(service(), kReaderId, &third, env_.worker()), 1);
    }
    first.join();
    other.join();
    EXPECT_EQ(std::count_if(calls().begin(), calls().end(),
                            [](const std::string &c) { return c.rfind("new ", 0) == 0; }),
              2 * static_cast<long>(kSamples));
    EXPECT_EQ(local().words[COMMEND_READER_STAT_FRAGMENTED_SAMPLES], 2 * (kSamples / 10));
}

// With the module's per-worker statistics on, a delivered sample stamps the
// receive, hand-off and exit times of the worker.
TEST_F(BeReaderService, WorkerStatistics) {
    createReader(false);
    assertWriter();
    pavo::test::LogMasks masks(COMMENDLog_setBitmaps, 0xFFFFFFFFu, COMMEND_SUBMODULE_MASK_BER);
    ASSERT_EQ(COMMENDWorkerStat_init(env_.factory()), 1);
    parse(dataMessage(2));
    EXPECT_EQ(calls(), (Calls{"new 2"}));
    const auto *stat = static_cast<COMMENDWorkerStat *>(
        REDAWorker_assertObject(env_.worker(), COMMEND_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->timeReceiveEntered.sec, 500);
    EXPECT_EQ(stat->timeHandedOff.sec, 500);
    EXPECT_EQ(stat->timeReceivedExited.sec, 500);
    COMMENDWorkerStat_finalize(env_.factory(), env_.worker());
}

TEST_F(BeReaderService, InlineQosGoesUpWithAStream) {
    createReader(true);
    assertWriter();
    // A key hash parameter and the sentinel, little-endian.
    const Bytes qos = {0x70, 0x00, 0x10, 0x00, 1,  2,  3,  4,  5,    6,    7,    8,
                       9,    10,   11,   12,   13, 14, 15, 16, 0x01, 0x00, 0x00, 0x00};
    Bytes payload = qos;
    const Bytes data = {0, 1, 0, 0, 9, 9, 9, 9};
    payload.insert(payload.end(), data.begin(), data.end());
    parse(dataMessage(1, payload, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_Q | MIG_RTPS_DATA_FLAG_D));
    const Bytes sample = pattern(250);
    Bytes frag = qos;
    frag.insert(frag.end(), sample.begin(), sample.end());
    Message m;
    m.sub(MIG_RTPS_DATA_FRAG, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_Q,
          dataFragBody(2, 1, 1, 250, 250, frag));
    parse(m);
    ASSERT_EQ(calls(), (Calls{"new 1", "new 2"}));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(listeners_.received.inlineQos[i], qos) << i;
        EXPECT_EQ(listeners_.received.inlineQosEndian[i], MOX_CDR_LITTLE_ENDIAN) << i;
    }
    EXPECT_EQ(listeners_.received.payloads[0], data);
    EXPECT_EQ(listeners_.received.payloads[1], sample);
    EXPECT_NE(listeners_.received.samples[1].flags & MIG_RTPS_DATA_FLAG_Q, 0);
}

// The inline QoS of a reassembled sample goes up with a stream in the byte
// order of the DATA_FRAG it came with (the first fragment's), whatever the
// order of the fragment that completed the sample.
TEST_F(BeReaderService, AReassembledSamplesInlineQosKeepsItsFragmentsOrder) {
    createReader(true);
    assertWriter();
    const Bytes sample = pattern(150);
    const bool orders[][2] = {{false, true}, {true, false}, {false, false}};
    uint32_t sn = 0;
    for (const auto &o : orders) {
        SCOPED_TRACE(std::to_string(o[0]) + std::to_string(o[1]));
        parseAll(twoOrderFragments(++sn, sample, o[0], o[1]));
        ASSERT_EQ(listeners_.received.samples.size(), sn);
        EXPECT_EQ(listeners_.received.payloads.back(), sample);
        EXPECT_EQ(listeners_.received.inlineQos.back().size(), 32u);
        EXPECT_EQ(listeners_.received.inlineQosEndian.back(),
                  o[0] ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN);
    }
}

// A DATA_BATCH with inline QoS of its own and a sample info carrying its
// sample's inline QoS: the batch's list goes up as the DATA's inline QoS
// with its stream, the sample infos apart from the payload.
TEST_F(BeReaderService, ABatchsInlineQosAndItsSampleInfosGoUpApart) {
    createReader(false);
    assertWriter();
    // Status info: disposed, then the sentinel.
    const Bytes qos = {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1, 0x01, 0x00, 0x00, 0x00};
    const Bytes infos = {0,    0x08, 4,    0,    8, 0, 0, 0,              // the first sample
                         0,    0x0A, 4,    0,    8, 0, 0, 0,              // the second, with
                         0x71, 0x00, 0x04, 0x00, 0, 0, 0, 2, 1, 0, 0, 0}; // unregistered
    const Bytes payload = {0, 1, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 11, 0, 0, 0};
    Body batch(true);
    batch.u16be(0).u16(32).u32be(kReaderId).u32be(kWriterId).sn(0, 1).sn(0, 1).u32(1).u32(2);
    batch.raw(qos).u32(static_cast<uint32_t>(infos.size())).raw(infos).raw(payload);
    Message m;
    m.sub(MIG_RTPS_DATA_BATCH, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_Q | MIG_RTPS_DATA_FLAG_D,
          batch.bytes());
    parse(m);
    ASSERT_EQ(calls(), (Calls{"new 1"}));
    EXPECT_EQ(listeners_.received.inlineQos[0], qos);
    EXPECT_EQ(listeners_.received.inlineQosEndian[0], MOX_CDR_LITTLE_ENDIAN);
    EXPECT_EQ(listeners_.received.payloads[0], payload);
    EXPECT_EQ(listeners_.received.samples[0].sampleInfo.length, static_cast<int32_t>(infos.size()));
    EXPECT_NE(listeners_.received.samples[0].flags & MIG_RTPS_DATA_FLAG_Q, 0);
    EXPECT_EQ(listeners_.received.samples[0].batchSampleCount, 2u);
}

// A sample is handed up under an activity that names the reader, the
// submessage and the writer.
TEST_F(BeReaderService, ReceiveActivityContext) {
    createReader(false);
    assertWriter();
    ASSERT_EQ(MOXOsapiContextSupport_enable(nullptr), 1);
    ASSERT_EQ(
        MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_ACTIVITY, 1, 32, 1),
        1);
    parse(dataMessage(1));
    MOXOsapiContextSupport_finalizeContextTss();
    MOXOsapiContextSupport_disable();
    ASSERT_EQ(listeners_.received.activities.size(), 1u);
    const std::string &text = listeners_.received.activities[0];
    EXPECT_NE(text.find("Entity=DR,MessageKind=DATA"), std::string::npos) << text;
    EXPECT_NE(text.find("RECEIVE FROM"), std::string::npos) << text;
    EXPECT_NE(text.find("102"), std::string::npos) << text;
}

// The body of a DATA from writer to kReaderId, for messages of several.
Bytes dataBody(uint32_t sn, uint32_t writer = kWriterId) {
    Body b(true);
    b.u16be(0).u16(16).u32be(kReaderId).u32be(writer).sn(0, sn).raw({0, 1, 0, 0, 1, 2, 3, 4});
    return b.bytes();
}

// The numbers of the samples taken, in the order taken.
std::vector<uint32_t> taken(const std::vector<std::string> &calls) {
    std::vector<uint32_t> out;
    for (const std::string &c : calls) {
        if (c.rfind("new ", 0) == 0) {
            out.push_back(static_cast<uint32_t>(std::stoul(c.substr(4))));
        }
    }
    return out;
}

// Another registration's listener, which removes the reader's writer (and
// matches it again) when told to.
struct WriterRemover {
    MIGInterpreterListener listener{&WriterRemover::onSubmessage};
    COMMENDReaderService *service = nullptr;
    const MIGRtpsGuid *writer = nullptr;
    void *reference = nullptr;
    void *activity = nullptr;
    bool remove = false;
    bool matchAgain = false;
    std::vector<int> results; // of the removals, then of the matches

    static int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *, const MOXNtpTime *,
                            const void *parameter, int32_t, REDAWorker *worker) {
        WriterRemover *self = nullptr;
        std::memcpy(&self, parameter, sizeof self);
        if (self->remove) {
            COMMENDReaderService *s = self->service;
            self->results.push_back(s->removeRemoteWriter(s, kReaderId, self->writer, worker));
            if (self->matchAgain) {
                self->results.push_back(s->assertRemoteWriter(
                    s, kReaderId, self->writer, self->reference, self->activity, nullptr, worker));
            }
        }
        return 1;
    }
};

// The writer's DATAs of one message with another registration's between: the
// other listener runs with none of the reader's areas held, so it may remove
// the writer (its later DATAs in the message then reach nothing) or remove it
// and match it again (they reach the new record); no area stays held.
TEST_F(BeReaderService, AWriterRemovedWhileItsMessageIsWalked) {
    createReader(false);
    assertWriter();
    constexpr uint32_t kOther = 0x202;
    WriterRemover remover;
    remover.service = service();
    remover.writer = &writerGuid_;
    remover.reference = reference_;
    remover.activity = activity_;
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    WriterRemover *self = &remover;
    std::memcpy(parameter, &self, sizeof self);
    const MIGInterpreterListenerKey key{kRemote.hostId, kRemote.appId, kRemote.instanceId, kOther,
                                        kReaderId};
    ASSERT_EQ(MIGInterpreter_assertListener(interpreter_, &key, &remover.listener, parameter,
                                            env_.worker()),
              1);
    const uint8_t flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D;
    struct Case {
        const char *what;
        bool remove;
        bool matchAgain;
        uint32_t first;
        std::vector<uint32_t> taken; // all of them, afterwards
        std::vector<int> results;
    };
    const Case cases[] = {
        {"kept", false, false, 1, {1, 2, 3}, {}},
        {"matched again", true, true, 4, {1, 2, 3, 4, 5, 6}, {1, 1}},
        {"removed", true, false, 7, {1, 2, 3, 4, 5, 6, 7}, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remover.remove = c.remove;
        remover.matchAgain = c.matchAgain;
        Message m;
        m.sub(MIG_RTPS_DATA, flags, dataBody(c.first))
            .sub(MIG_RTPS_DATA, flags, dataBody(1, kOther))
            .sub(MIG_RTPS_DATA, flags, dataBody(c.first + 1))
            .infoTs(1, 0)
            .sub(MIG_RTPS_DATA, flags, dataBody(c.first + 2));
        parse(m);
        EXPECT_EQ(taken(calls()), c.taken);
        EXPECT_EQ(remover.results, c.results);
        EXPECT_EQ(env_.worker()->currentArea, nullptr);
    }
    remover.remove = false;
    parse(dataMessage(20));
    EXPECT_EQ(taken(calls()).size(), 7u) << "the removed writer takes nothing more";
}

// The control thread removes the remote writer (once, or over and over
// matching it again) while the receive thread walks messages of several of
// its DATAs: each sample is taken at most once and in order, no area stays
// held, and a message after the changes is taken whole.
TEST_F(BeReaderService, AWriterRemovedWhileItsMessagesAreWalked) {
    struct Case {
        const char *what;
        int changes;
        bool matchAgain;
    };
    const Case cases[] = {{"removed", 1, false}, {"matched again", 40, true}};
    // The changes make the writer's messages reach nothing at times.
    pavo::test::LogMasks quiet(COMMENDLog_setBitmaps, 0);
    REDAWorker *receive = env_.worker("receive");
    constexpr uint32_t kMessages = 200;
    constexpr uint32_t kPerMessage = 8;
    const uint8_t flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D;
    const auto walk = [&](REDAWorker *worker, uint32_t first) {
        Message m;
        for (uint32_t k = 0; k < kPerMessage; ++k) {
            m.sub(MIG_RTPS_DATA, flags, dataBody(first + k));
        }
        parseOn(worker, m);
    };
    createReader(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls().clear();
        assertWriter();
        std::atomic<bool> started{false};
        std::thread receiver([&] {
            for (uint32_t i = 0; i < kMessages; ++i) {
                walk(receive, 1 + i * kPerMessage);
                started.store(true);
            }
            EXPECT_EQ(receive->currentArea, nullptr);
        });
        while (!started.load()) {
            std::this_thread::yield();
        }
        for (int i = 0; i < c.changes; ++i) {
            EXPECT_EQ(
                service()->removeRemoteWriter(service(), kReaderId, &writerGuid_, env_.worker()),
                1);
            if (c.matchAgain) {
                assertWriter();
            }
        }
        receiver.join();
        EXPECT_EQ(env_.worker()->currentArea, nullptr);
        const std::vector<uint32_t> got = taken(calls());
        EXPECT_GE(got.size(), kPerMessage);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) &&
                    std::adjacent_find(got.begin(), got.end()) == got.end())
            << "each sample once, in order";
        if (!c.matchAgain) {
            std::vector<uint32_t> want(got.size());
            std::iota(want.begin(), want.end(), 1u);
            EXPECT_EQ(got, want) << "the samples before the removal";
            walk(receive, 1 + kMessages * kPerMessage);
            EXPECT_EQ(taken(calls()).size(), got.size()) << "nothing after the removal";
        } else {
            walk(receive, 1 + kMessages * kPerMessage);
            EXPECT_EQ(taken(calls()).size(), got.size() + kPerMessage) << "a message taken whole";
            EXPECT_EQ(
                service()->removeRemoteWriter(service(), kReaderId, &writerGuid_, env_.worker()),
                1);
        }
    }
}

// A lower number after a higher one: from a participant announcement writer,
// stamped later than the last sample taken, it is the writer's new run under
// the same GUID; stamped earlier, unstamped, or from any other writer it is
// old.
struct LowerNumberCase {
    const char *name;
    uint32_t writer;
    uint32_t firstStamp;
    uint32_t secondStamp; // 0: no INFO_TS
    Calls calls;
};

class BeReaderLowerNumber : public BeReaderService,
                            public testing::WithParamInterface<LowerNumberCase> {};

Message stampedData(uint32_t stamp, uint32_t sn, uint32_t writer) {
    Message m;
    if (stamp != 0) {
        Body ts(true);
        ts.u32(stamp).u32(0);
        m.sub(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E, ts.bytes());
    }
    Body b(true);
    b.u16be(0).u16(16).u32be(kReaderId).u32be(writer).sn(0, sn).raw({0, 1, 0, 0, 1, 2, 3, 4});
    m.sub(MIG_RTPS_DATA, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, b.bytes());
    return m;
}

TEST_P(BeReaderLowerNumber, IsANewRunOnlyForALaterStampedAnnouncement) {
    const LowerNumberCase &c = GetParam();
    const MIGRtpsGuid writer{kRemote.hostId, kRemote.appId, kRemote.instanceId, c.writer};
    createReader(false);
    assertWriter(true, kReaderId, &writer);
    parse(stampedData(c.firstStamp, 5, c.writer));
    parse(stampedData(c.secondStamp, 1, c.writer));
    // A new run goes on from where it started, with no loss reported.
    parse(stampedData(c.secondStamp, 2, c.writer));
    EXPECT_EQ(calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeReaderLowerNumber,
    testing::Values(
        LowerNumberCase{
            "AnnouncementStampedLater", 0x000100C2, 100, 200, {"new 5", "new 1", "new 2"}},
        LowerNumberCase{"BootstrapStampedLater", 0x00010082, 100, 200, {"new 5", "new 1", "new 2"}},
        LowerNumberCase{"AnnouncementStampedEarlier", 0x000100C2, 200, 100, {"new 5"}},
        LowerNumberCase{"AnnouncementStampedAlike", 0x000100C2, 200, 200, {"new 5"}},
        LowerNumberCase{"AnnouncementUnstamped", 0x000100C2, 100, 0, {"new 5"}},
        LowerNumberCase{"OtherWriterStampedLater", kWriterId, 100, 200, {"new 5"}}),
    [](const testing::TestParamInfo<LowerNumberCase> &info) {
        return std::string(info.param.name);
    });

} // namespace
