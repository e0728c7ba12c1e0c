// Column forms of the database writer history and the copies between its
// records and the storage its statements are bound to.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "odbc/OdbcRow.h"

namespace {

// The stored value and the time read back are listed apart because the one-bigint form loses
// information at its edges.
struct TimeCase {
    MOXNtpTime time;
    int64_t stored;
    MOXNtpTime readBack;
};

// Seconds go in the high 32 bits and the fraction in the low 32. Seconds of -1 are stored as -1
// whatever the fraction, and seconds from 4294967295 up as -2. Reading back is a plain unsigned
// split, so -1 returns as 4294967295 with fraction 0xFFFFFFFF rather than as seconds of -1. The
// largest seconds value kept exactly is 4294967294; its stored form is negative too, but is
// neither -1 nor -2.
TEST(OdbcCopy, TimeToOneBigint) {
    const TimeCase cases[] = {
        {{-1, 0}, -1, {4294967295LL, 0xFFFFFFFFu}},
        {{-1, 0xFFFFFFFFu}, -1, {4294967295LL, 0xFFFFFFFFu}},
        {{4294967295LL, 0}, -2, {4294967295LL, 0xFFFFFFFEu}},
        {{0x7FFFFFFFFFFFLL, 5}, -2, {4294967295LL, 0xFFFFFFFEu}},
        {{4294967294LL, 1}, static_cast<int64_t>(0xFFFFFFFE00000001ull), {4294967294LL, 1}},
        {{10, 0x80000000u}, 10LL * (1LL << 32) + (1LL << 31), {10, 0x80000000u}},
        {{0, 0}, 0, {0, 0}},
    };
    for (const TimeCase &c : cases) {
        EXPECT_EQ(WriterHistoryOdbcRow_timeToBigint(&c.time), c.stored) << c.time.sec;
        MOXNtpTime back{};
        WriterHistoryOdbcRow_bigintToTime(&back, c.stored);
        EXPECT_EQ(back.sec, c.readBack.sec) << c.time.sec;
        EXPECT_EQ(back.frac, c.readBack.frac) << c.time.sec;
    }
}

// A sequence number is its signed high word times 2^32 plus its unsigned low word, so {1, 5} is
// stored as 4294967301 and {-1, 0xFFFFFFFF} as -1. Unlike the one-bigint times, each of these
// values comes back exactly.
TEST(OdbcCopy, SequenceNumbersAndTwoBigintTimes) {
    const struct {
        REDASequenceNumber sn;
        int64_t stored;
    } cases[] = {{{-1, 0xFFFFFFFFu}, -1},
                 {{1, 5}, (1LL << 32) + 5},
                 {{0, 0}, 0},
                 {{0x7FFFFFFF, 0xFFFFFFFFu}, INT64_MAX}};
    for (const auto &c : cases) {
        EXPECT_EQ(WriterHistoryOdbcRow_snToBigint(&c.sn), c.stored);
        REDASequenceNumber back{};
        WriterHistoryOdbcRow_bigintToSn(&back, c.stored);
        EXPECT_EQ(back.high, c.sn.high);
        EXPECT_EQ(back.low, c.sn.low);
    }
    // With a column each for seconds and fraction, negative seconds survive the round trip.
    const MOXNtpTime wt{-3, 7};
    int64_t sec = 0, frac = 0;
    WriterHistoryOdbcRow_timeToBigints(&sec, &frac, &wt);
    EXPECT_EQ(sec, -3);
    EXPECT_EQ(frac, 7);
    MOXNtpTime back{};
    WriterHistoryOdbcRow_bigintsToTime(&back, sec, frac);
    EXPECT_EQ(back.sec, -3);
    EXPECT_EQ(back.frac, 7u);
    // Widening the fraction as a signed 32-bit value would give -1 here instead of 4294967295.
    const MOXNtpTime big{1, 0xFFFFFFFFu};
    WriterHistoryOdbcRow_timeToBigints(&sec, &frac, &big);
    EXPECT_EQ(frac, 0xFFFFFFFFLL) << "the fraction is zero-extended";
}

// A length of -1 is ODBC's NULL marker and fits any buffer; other negative values, such as -4
// (SQL_NO_TOTAL), are refused. The capacity itself still fits. INT64_MAX guards against narrowing:
// its low 32 bits read as -1 and would pass for NULL.
TEST(OdbcCopy, FetchedLengthFits) {
    EXPECT_EQ(WriterHistoryOdbcRow_fetchedLengthFits(-1, 16), 1);
    EXPECT_EQ(WriterHistoryOdbcRow_fetchedLengthFits(16, 16), 1);
    EXPECT_EQ(WriterHistoryOdbcRow_fetchedLengthFits(0, 16), 1);
    EXPECT_EQ(WriterHistoryOdbcRow_fetchedLengthFits(17, 16), 0);
    EXPECT_EQ(WriterHistoryOdbcRow_fetchedLengthFits(-4, 16), 0);
    EXPECT_EQ(WriterHistoryOdbcRow_fetchedLengthFits(INT64_MAX, 16), 0);
}

// A keyed writer with two encapsulations, the second without payload
// column, and its row storage over local buffers.
struct Row {
    // The row storage set up below holds pointers into this object, so a Row must stay where it
    // was built: a copy would still point at the buffers of the first.
    WriterHistoryOdbcShape shape{};
    std::vector<char> key0 = std::vector<char>(12), pay0 = std::vector<char>(100),
                      inlineQos = std::vector<char>(64);
    WriterHistoryOdbcRowStorage row{};
    // Owns the payload buffers handed out during loads, so a Row must outlive the samples loaded
    // from it. Growing the outer vector moves the inner ones without moving their bytes, which
    // keeps earlier pointers valid.
    std::vector<std::vector<char>> given;

    Row() {
        shape.keyed = 1;
        shape.encapsulationCount = 2;
        shape.encapsulationId[0] = 1;
        shape.encapsulationId[1] = 7;
        shape.instanceKeyDataSize[0] = 12;
        shape.sampleUserDataSize[0] = 100;
        shape.sampleInlineQosDataSize = 64;
        shape.writerGuid = MIGRtpsGuid{1, 2, 3, 0x102};
        // The null second entries are the encapsulation without a column.
        char *keys[] = {key0.data(), nullptr};
        char *payloads[] = {pay0.data(), nullptr};
        WriterHistoryOdbcRow_initialize(&row, &shape, keys, payloads, inlineQos.data());
        row.bufferParam = this;
        // The lambda captures nothing so that it converts to a plain function pointer; the Row
        // reaches it through bufferParam. It sets the pointer only, so the buffer's length is left
        // to the code that loads the sample.
        row.getBuffer = [](void *param, REDABuffer *b, uint16_t, int32_t size) {
            auto *self = static_cast<Row *>(param);
            self->given.emplace_back(static_cast<size_t>(size));
            b->pointer = self->given.back().data();
            return 1;
        };
    }
};

// A sample together with the memory its pointers refer to, for use as the source of a store or the
// target of a load. Since it points into itself, it must not be copied. The second encapsulation
// never gets a payload.
struct OdbcCopySample {
    WriterHistoryOdbcSample s{};
    MIGGeneratorSerializedData data[2]{};
    std::vector<char> payload, pp = std::vector<char>(64), snap = std::vector<char>(64);

    explicit OdbcCopySample(size_t payloadLength = 5) : payload(payloadLength, 'x') {
        s.userData = data;
        data[0].encapsulationId = 1;
        data[1].encapsulationId = 7;
        // With length 0 the buffer stays null and empty, which is how load targets start: their
        // payload memory then has to come from the row's getBuffer.
        if (payloadLength > 0) {
            data[0].buffer = REDABuffer{static_cast<int32_t>(payloadLength), payload.data()};
        }
        // Only the pointers are set; the length stays 0 until a test writes some bytes. The 64
        // bytes match the inline QoS size in Row's shape.
        s.protocolParameters.pointer = pp.data();
        s.protocolParametersSnapshot.pointer = snap.data();
    }
};

// Stores a sample into the row's parameters, imitates a fetch by hand, then loads the row into a
// second sample and compares the two.
TEST(OdbcCopy, SampleRoundTripThroughTheRow) {
    Row r;
    OdbcCopySample in;
    MIGGeneratorSample &g = in.s.parent.generatorSample;
    g.sn = {1, 5};
    g.virtualSn = {0, 9};
    in.s.setFirstSn = {-1, 0xFFFFFFFFu};
    in.s.groupSetFirstSn = {-1, 0xFFFFFFFFu};
    g.keyHash.length = 16;
    for (int i = 0; i < 16; ++i) {
        g.keyHash.value[i] = static_cast<unsigned char>(i);
    }
    g.sourceTimestamp = {10, 0x80000000u};
    in.s.parent.writerTimestamp = {-3, 7};
    // This deadline does not come back as it went in: it is stored as -1 and read as 4294967295
    // seconds with fraction 0xFFFFFFFF.
    in.s.deadline = {-1, 0};
    g.flags = 3;
    in.s.parent.priority = 4;
    in.s.statusInfoFlags = 2;
    in.s.virtualGuid = MIGRtpsGuid{9, 9, 9, 9};
    // One nonzero word is enough for a GUID to be stored with its 16 bytes instead of as NULL.
    in.s.relatedReaderGuid = MIGRtpsGuid{0, 0, 0, 1};
    in.s.bitmap = 0x55;
    in.s.parent.kind = 2;
    in.s.sampleState = 4;
    in.s.isAppAck = 1;
    std::memcpy(in.pp.data(), "abcd", 4);
    in.s.protocolParameters.length = 4;

    ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(&r.row, &in.s), 1);
    EXPECT_EQ(r.row.paramSn, (1LL << 32) + 5);
    EXPECT_EQ(r.row.paramSetFirstSn, -1);
    // 0x80000000 is half of 2^32, so 10.5 seconds are stored as 10 * 2^32 + 2^31.
    EXPECT_EQ(r.row.paramSourceTimestamp, 10LL * (1LL << 32) + (1LL << 31));
    EXPECT_EQ(r.row.paramWriterTimestampSec, -3);
    EXPECT_EQ(r.row.paramWriterTimestampFrac, 7);
    EXPECT_EQ(r.row.paramDeadline, -1);
    EXPECT_EQ(r.row.paramSourceGuidLength, -1) << "a zero GUID is stored as NULL";
    EXPECT_EQ(r.row.paramRelatedSourceGuidLength, -1);
    EXPECT_EQ(r.row.paramRelatedReaderGuidLength, 16);
    EXPECT_EQ(r.row.userDataLengths[0], 5);
    EXPECT_EQ(r.row.userDataLengths[1], -1) << "an empty payload is stored as NULL";
    EXPECT_EQ(r.row.protocolParametersLength, 4);
    // The key hash is stored as its 16 value bytes followed by its length as a big-endian 32-bit
    // word, so 16 becomes 0, 0, 0, 0x10.
    const unsigned char keyHashTail[] = {0, 0, 0, 0x10};
    const auto *stored =
        reinterpret_cast<const unsigned char *>(&r.row.sample.parent.generatorSample.keyHash);
    EXPECT_EQ(std::memcmp(stored + 16, keyHashTail, 4), 0);
    EXPECT_EQ(stored[15], 15);
    const auto *vg = reinterpret_cast<const unsigned char *>(&r.row.sample.virtualGuid);
    EXPECT_EQ(vg[3], 9);
    EXPECT_EQ(vg[0], 0) << "GUID words are big-endian";

    // What a fetch would leave: the bigints, and NULL for the zero GUIDs.
    r.row.fetchedSn = r.row.paramSn;
    r.row.fetchedVirtualSn = r.row.paramVirtualSn;
    r.row.fetchedSetFirstSn = r.row.paramSetFirstSn;
    r.row.fetchedGroupSetFirstSn = r.row.paramGroupSetFirstSn;
    r.row.fetchedSourceTimestamp = r.row.paramSourceTimestamp;
    r.row.fetchedWriterTimestampSec = r.row.paramWriterTimestampSec;
    r.row.fetchedWriterTimestampFrac = r.row.paramWriterTimestampFrac;
    r.row.fetchedDeadline = r.row.paramDeadline;
    r.row.fetchedSourceGuidLength = -1;
    r.row.fetchedRelatedSourceGuidLength = -1;
    r.row.fetchedRelatedReaderGuidLength = 16;
    // Turns the fetched bigints into the structured fields of the row's own sample. It comes
    // before the copy out, which takes the row as its source.
    WriterHistoryOdbcPlugin_copyBigintsToSample(&r.row, &r.row.sample);

    OdbcCopySample out(0);
    // A leftover value in the target, to show that the load resets this field rather than leaving
    // it alone.
    out.s.parent.generatorSample.directedReaderGuid = MIGRtpsGuid{5, 5, 5, 5};
    ASSERT_EQ(WriterHistoryOdbcPlugin_copyFromODBCSample(&r.row, &out.s), 1);
    const MIGGeneratorSample &o = out.s.parent.generatorSample;
    EXPECT_EQ(o.sn.high, 1);
    EXPECT_EQ(o.sn.low, 5u);
    EXPECT_EQ(out.s.setFirstSn.high, -1);
    EXPECT_EQ(out.s.setFirstSn.low, 0xFFFFFFFFu);
    EXPECT_EQ(o.keyHash.length, 16);
    EXPECT_EQ(std::memcmp(o.keyHash.value, g.keyHash.value, 16), 0);
    EXPECT_EQ(out.s.parent.writerTimestamp.sec, -3);
    EXPECT_EQ(out.s.deadline.sec, 4294967295LL);
    EXPECT_EQ(out.s.deadline.frac, 0xFFFFFFFFu);
    EXPECT_EQ(out.s.virtualGuid.objectId, 9u);
    EXPECT_EQ(out.s.relatedReaderGuid.objectId, 1u);
    EXPECT_EQ(out.s.sourceGuid.hostId, 0u);
    EXPECT_EQ(o.directedReaderGuid.hostId, 0u) << "the directed reader has no column";
    // The target began without a payload, so these five bytes lie in a buffer that the row's
    // getBuffer supplied.
    ASSERT_EQ(out.data[0].buffer.length, 5);
    EXPECT_EQ(std::memcmp(out.data[0].buffer.pointer, "xxxxx", 5), 0);
    EXPECT_EQ(out.data[1].buffer.pointer, nullptr);
    EXPECT_EQ(out.s.protocolParameters.length, 4);
    EXPECT_EQ(out.s.bitmap, 0x55);
    EXPECT_EQ(out.s.parent.kind, 2);
    EXPECT_EQ(out.s.sampleState, 4);
    EXPECT_EQ(out.s.isAppAck, 1);

    // A NULL virtual_guid reads back as the writer's own GUID.
    r.row.fetchedVirtualGuidLength = -1;
    // The target still holds the GUID of nines from the first load, so 0x102 can only come from
    // the shape's writerGuid.
    ASSERT_EQ(WriterHistoryOdbcPlugin_copyFromODBCSample(&r.row, &out.s), 1);
    EXPECT_EQ(out.s.virtualGuid.objectId, 0x102u);
}

TEST(OdbcCopy, PayloadAboveTheColumnSizeIsRefused) {
    // The first payload column holds 100 bytes: exactly that many are accepted, one more makes the
    // whole copy fail.
    for (const auto &[length, ok] : {std::pair{100, 1}, std::pair{101, 0}}) {
        Row r;
        OdbcCopySample in(static_cast<size_t>(length));
        EXPECT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(&r.row, &in.s), ok) << length;
    }
}

// Each case damages one length in a row that has just loaded without error, and the next load must
// then fail. The limits come from Row's shape: 100 payload bytes and 64 of inline QoS, besides 16
// for a GUID or a key hash. The payload of -7 shows that not every negative length counts as NULL.
TEST(OdbcCopy, LoadsRefuseLengthsBeyondTheirBuffers) {
    const struct {
        const char *what;
        void (*spoil)(WriterHistoryOdbcRowStorage *);
    } cases[] = {
        {"payload", [](WriterHistoryOdbcRowStorage *r) { r->userDataLengths[0] = 101; }},
        {"negative payload", [](WriterHistoryOdbcRowStorage *r) { r->userDataLengths[0] = -7; }},
        {"inline qos", [](WriterHistoryOdbcRowStorage *r) { r->protocolParametersLength = 65; }},
        {"guid", [](WriterHistoryOdbcRowStorage *r) { r->fetchedSourceGuidLength = 17; }},
        {"key hash 17",
         [](WriterHistoryOdbcRowStorage *r) {
             // The row keeps the key hash in network byte order, so the bad length goes in through
             // the same conversion; assigning it directly would store other bytes on a
             // little-endian host.
             MIGRtpsKeyHash h{};
             h.length = 17;
             MIGRtpsKeyHash_htoncopy(&r->sample.parent.generatorSample.keyHash, &h);
         }},
        {"key hash negative",
         [](WriterHistoryOdbcRowStorage *r) {
             MIGRtpsKeyHash h{};
             h.length = -1;
             MIGRtpsKeyHash_htoncopy(&r->sample.parent.generatorSample.keyHash, &h);
         }},
    };
    for (const auto &c : cases) {
        Row r;
        OdbcCopySample in;
        in.s.parent.generatorSample.keyHash.length = 16;
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCSample(&r.row, &in.s), 1);
        OdbcCopySample out(0);
        // Loading once before the damage proves that the later refusal is due to the spoiled
        // length and nothing else.
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyFromODBCSample(&r.row, &out.s), 1) << c.what;
        c.spoil(&r.row);
        EXPECT_EQ(WriterHistoryOdbcPlugin_copyFromODBCSample(&r.row, &out.s), 0) << c.what;
    }
}

// Next to the round trip, this shows which time form each instance field uses: the next deadline
// takes two bigints and keeps its negative seconds, while the dispose, alive and last source times
// are packed into one.
TEST(OdbcCopy, InstanceRoundTripAndKeyLengths) {
    Row r;
    r.shape.instancesInSnOrder = 1;
    // Eleven characters and the terminating zero fill the 12-byte key column exactly.
    char key[12] = "keybytes123";
    REDABuffer keys[2] = {{12, key}, {}};
    WriterHistoryOdbcInstance in{};
    in.keyData = keys;
    in.keyHash.length = 16;
    in.keyHash.value[0] = 0xAB;
    in.registered = 1;
    in.instanceSn = {0, 42};
    in.nextDeadline = {-3, 7};
    in.disposeTime = {-1, 0};
    in.aliveTime = {5, 6};
    // Too large for the one-bigint form, so it is stored as -2 and read back with fraction
    // 0xFFFFFFFE.
    in.lastSourceTimestamp = {4294967295LL, 0};
    ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(&r.row, &in), 1);
    EXPECT_EQ(r.row.keyDataLengths[0], 12);
    EXPECT_EQ(r.row.keyDataLengths[1], -1);
    EXPECT_EQ(r.row.targetSn, 42);
    EXPECT_EQ(r.row.paramNextDeadlineSec, -3);
    EXPECT_EQ(r.row.dispose, -1);
    EXPECT_EQ(r.row.alive, (5LL << 32) + 6);
    EXPECT_EQ(r.row.lastSourceTimestamp, -2);

    // Sequence number and next deadline have separate fields for parameters and fetched values, so
    // the fetch is imitated by copying one to the other. The three packed times need no such step.
    r.row.fetchedSn = r.row.targetSn;
    r.row.fetchedNextDeadlineSec = r.row.paramNextDeadlineSec;
    r.row.fetchedNextDeadlineFrac = r.row.paramNextDeadlineFrac;
    WriterHistoryOdbcPlugin_copyBigintsToInstance(&r.row, &r.row.instance);
    char outKey[12] = {};
    // The caller provides the key buffer for an instance load, whereas a sample's payload buffer
    // is requested through getBuffer.
    REDABuffer outKeys[2] = {{12, outKey}, {}};
    WriterHistoryOdbcInstance out{};
    out.keyData = outKeys;
    ASSERT_EQ(WriterHistoryOdbcPlugin_copyFromODBCInstance(&r.row, &out), 1);
    EXPECT_EQ(out.instanceSn.low, 42u);
    EXPECT_EQ(out.keyHash.value[0], 0xAB);
    EXPECT_EQ(out.keyHash.length, 16);
    // The source never set this flag; loading an instance from a row is what marks it as being in
    // the database.
    EXPECT_EQ(out.inDatabase, 1);
    EXPECT_EQ(out.nextDeadline.sec, -3);
    EXPECT_EQ(out.lastSourceTimestamp.frac, 0xFFFFFFFEu);
    EXPECT_EQ(std::memcmp(outKey, key, 12), 0);

    // One byte more than the key column holds.
    r.row.keyDataLengths[0] = 13;
    EXPECT_EQ(WriterHistoryOdbcPlugin_copyFromODBCInstance(&r.row, &out), 0);
    // The valid length is put back so that the missing buffer is the sole reason for the next
    // refusal.
    r.row.keyDataLengths[0] = 12;
    outKeys[0].pointer = nullptr;
    EXPECT_EQ(WriterHistoryOdbcPlugin_copyFromODBCInstance(&r.row, &out), 0)
        << "a stored key and no buffer for it";
}

// The snapshot covers the flags, the bitmap and the inline QoS bytes. Each is changed by itself
// against a matching snapshot, so a comparison that skipped one of them would fail here.
TEST(OdbcCopy, ChangeableFieldsSnapshot) {
    OdbcCopySample s;
    s.s.parent.generatorSample.flags = 1;
    s.s.bitmap = 3;
    std::memcpy(s.pp.data(), "qos!", 4);
    s.s.protocolParameters.length = 4;
    WriterHistoryOdbcSample_storeChangeableFields(&s.s, 64);
    EXPECT_EQ(WriterHistoryOdbcSample_changeableFieldsUnchanged(&s.s), 1);
    // The byte changes in place while pointer and length stay the same, so only a snapshot with
    // its own copy of the bytes can notice it.
    s.pp[2] = 'X';
    EXPECT_EQ(WriterHistoryOdbcSample_changeableFieldsUnchanged(&s.s), 0) << "one byte changed";
    // Storing again makes the edited bytes the new baseline, which leaves the bitmap as the only
    // difference in the next check.
    WriterHistoryOdbcSample_storeChangeableFields(&s.s, 64);
    EXPECT_EQ(WriterHistoryOdbcSample_changeableFieldsUnchanged(&s.s), 1);
    s.s.bitmap = 4;
    EXPECT_EQ(WriterHistoryOdbcSample_changeableFieldsUnchanged(&s.s), 0);
    // Back to the stored value, so that the flags alone differ.
    s.s.bitmap = 3;
    s.s.parent.generatorSample.flags = 2;
    EXPECT_EQ(WriterHistoryOdbcSample_changeableFieldsUnchanged(&s.s), 0);

    OdbcCopySample none(0);
    // A null buffer of length 0 must be accepted by both the store and the comparison, and counts
    // as unchanged.
    none.s.protocolParameters = REDABuffer{};
    WriterHistoryOdbcSample_storeChangeableFields(&none.s, 64);
    EXPECT_EQ(WriterHistoryOdbcSample_changeableFieldsUnchanged(&none.s), 1);
}

} // namespace
