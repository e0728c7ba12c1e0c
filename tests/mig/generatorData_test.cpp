// The generator's data submessages: DATA, DATA_SESSION, DATA_BATCH and
// DATA_FRAG read back by the interpreter, their byte order and flags, the
// fragment arithmetic, the corruption test's tampered byte and the
// listener's view of each submessage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "generatorSupport.h"
#include "mig/mig_generator.h"
#include "mig/mig_log.h"

using namespace migtest;

namespace {

const Bytes kPayload = hex("00010000 11223344 55667788");
const Bytes kSentinel = hex("01000000"); // PID_SENTINEL, little-endian

} // namespace

TEST_F(GeneratorTest, DataSubmessagesReadBackAsWritten) {
    makeGenerator();
    listen(kRemote, kWriter, kReader, 1);
    const MOXNtpTime t{1234, 0x80000000u};
    Bytes qos = kSentinel;
    struct Case {
        const char *name;
        uint8_t flags;
        bool withQos;
        uint8_t id;
        int32_t length;
        uint16_t toInlineQos;
    };
    const uint8_t E = MIG_RTPS_FLAG_E, Q = MIG_RTPS_DATA_FLAG_Q, D = MIG_RTPS_DATA_FLAG_D,
                  K = MIG_RTPS_DATA_FLAG_K;
    const Case cases[] = {
        {"DATA", E | D, false, MIG_RTPS_DATA, 24 + 12, 8},
        {"DATA key only", E | K, false, MIG_RTPS_DATA, 24 + 12, 8},
        {"DATA without payload", E | Q, true, MIG_RTPS_DATA, 24 + 4, 8},
        {"DATA with Q and no inline QoS", E | Q | D, false, MIG_RTPS_DATA, 24 + 12, 8},
        {"DATA big-endian", D, false, MIG_RTPS_DATA, 24 + 12, 8},
        {"DATA_SESSION", E | Q | D, true, MIG_RTPS_DATA_SESSION, 32 + 4 + 12, 16},
        {"DATA_BATCH", E | D, false, MIG_RTPS_DATA_BATCH, 40 + 8 + 12, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        sender_.messages.clear();
        MIGGeneratorSample &s = sample(kPayload, c.flags, 5, &t);
        if (c.withQos) {
            s.inlineQos = REDABuffer{4, reinterpret_cast<char *>(qos.data())};
        }
        Bytes info = hex("04000000 aabbccdd");
        s.sampleInfo = REDABuffer{8, reinterpret_cast<char *>(info.data())};
        s.virtualSn = REDASequenceNumber{0, 77};
        s.batchSampleCount = 2;
        int32_t size = 0;
        ASSERT_TRUE(begin());
        int ok = 0;
        if (c.id == MIG_RTPS_DATA) {
            ok = MIGGenerator_addData(generator_, &size, &kReaderGuid, kWriter, nullptr, &s, 0,
                                      env_.worker());
        } else if (c.id == MIG_RTPS_DATA_SESSION) {
            ok = MIGGenerator_addDataSession(generator_, &size, &kReaderGuid, kWriter, nullptr, &s,
                                             0, env_.worker());
        } else {
            ok = MIGGenerator_addDataBatch(generator_, &size, &kReaderGuid, kWriter, nullptr, &s, 0,
                                           env_.worker());
        }
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(size, c.length);
        // A heartbeat after it is in the message's order again.
        const REDASequenceNumber one{0, 1};
        ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, kWriter, nullptr, &one,
                                            &one, nullptr, nullptr, 1, 1, env_.worker()),
                  1);
        ASSERT_TRUE(finish());
        ASSERT_EQ(sender_.messages.size(), 1u);
        EXPECT_EQ(
            ids(sender_.messages[0]),
            (std::vector<uint8_t>{MIG_RTPS_INFO_DST, MIG_RTPS_INFO_TS, c.id, MIG_RTPS_HEARTBEAT}));
        parse(sender_.messages[0]);
        ASSERT_EQ(calls_.size(), 2u);
        EXPECT_EQ(calls_[0].submessageId, c.id);
        EXPECT_EQ(calls_[0].flags, c.flags);
        EXPECT_EQ(calls_[0].length, c.length);
        EXPECT_EQ(calls_[0].octetsToInlineQos, c.toInlineQos);
        EXPECT_EQ(calls_[0].haveTimestamp, 1);
        EXPECT_EQ(calls_[0].timestamp.sec, 1234);
        EXPECT_EQ(calls_[0].timestamp.frac, 0x80000000u);
        pavo::ByteReader r(calls_[0].body.data(), calls_[0].body.size(),
                           (c.flags & E) != 0 ? pavo::ByteOrder::Little : pavo::ByteOrder::Big);
        EXPECT_EQ(r.readU32(), 0u);
        EXPECT_EQ(r.readU32(), 5u);
        if ((c.flags & (D | K)) != 0 && c.id == MIG_RTPS_DATA) {
            EXPECT_EQ(Bytes(calls_[0].body.end() - 12, calls_[0].body.end()), kPayload);
        }
        EXPECT_EQ(calls_[1].flags & E, E);
    }
    EXPECT_EQ(stat().badSubmessage, 0u);
}

TEST_F(GeneratorTest, FragmentsFillTheMessageAndTheTailIsPadded) {
    sender_.messageSizeMax = 65000;
    makeGenerator();
    listen(kRemote, kWriter, 0, 1);
    Bytes big(100000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<unsigned char>(i * 7);
    }
    Bytes qos = kSentinel;
    MIGGeneratorSample &s =
        sample(big, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_Q | MIG_RTPS_DATA_FLAG_K);
    s.inlineQos = REDABuffer{4, reinterpret_cast<char *>(qos.data())};
    s.fragmentSize = 1024;
    ASSERT_TRUE(begin());
    int32_t added = 0;
    int32_t size = 0;
    ASSERT_EQ(MIGGenerator_addDataFragEx(generator_, &size, nullptr, kWriter, nullptr, &s, 1000, 1,
                                         &added, 0, 0, 0, env_.worker()),
              1);
    // (65,000 - 20 - 40) / 1024: the message is sent right after it.
    EXPECT_EQ(added, 63);
    EXPECT_EQ(size, 40 + 63 * 1024);
    ASSERT_EQ(sender_.messages.size(), 1u);
    ASSERT_EQ(MIGGenerator_addDataFragEx(generator_, &size, nullptr, kWriter, nullptr, &s, 1000, 64,
                                         &added, 0, 0, 1, env_.worker()),
              1);
    EXPECT_EQ(added, 35);
    EXPECT_EQ(size, 44 + 100000 - 63 * 1024); // the last fragment is 672 octets, no padding
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 2u);
    for (const Bytes &m : sender_.messages) {
        parse(m);
    }
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].submessageId, uint32_t{MIG_RTPS_DATA_FRAG});
    // Q kept and K turned into the fragment key flag; no Q from the second call.
    EXPECT_EQ(calls_[0].flags, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_Q | MIG_RTPS_DATA_FRAG_FLAG_K);
    EXPECT_EQ(calls_[1].submessageId, uint32_t{MIG_RTPS_DATA_FRAG_SESSION});
    EXPECT_EQ(calls_[1].flags, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FRAG_FLAG_K);
    pavo::ByteReader r(calls_[1].body.data(), calls_[1].body.size(), pavo::ByteOrder::Little);
    r.skip(16);
    EXPECT_EQ(r.readU32(), 64u);     // fragmentStartingNum
    EXPECT_EQ(r.readU16(), 35u);     // fragmentsInSubmessage
    EXPECT_EQ(r.readU16(), 1024u);   // fragmentSize
    EXPECT_EQ(r.readU32(), 100000u); // sampleSize
    EXPECT_EQ(Bytes(calls_[1].body.end() - 672, calls_[1].body.end()),
              Bytes(big.end() - 672, big.end()));

    // A 1,000-octet sample in fragments of 998 ends with 2 octets and 2 of padding.
    calls_.clear();
    sender_.messages.clear();
    MIGGeneratorSample &small = sample(Bytes(1000, 0x5A), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D);
    small.fragmentSize = 998;
    ASSERT_TRUE(begin());
    ASSERT_EQ(MIGGenerator_addDataFragEx(generator_, &size, nullptr, kWriter, nullptr, &small, 1, 1,
                                         &added, 0, 0, 0, env_.worker()),
              1);
    EXPECT_EQ(size, 36 + 998 + 2);
    ASSERT_EQ(MIGGenerator_addDataFragEx(generator_, &size, nullptr, kWriter, nullptr, &small, 1, 2,
                                         &added, 1, 0, 0, env_.worker()),
              1);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(size, 36 + 2 + 2);
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 1u);
    EXPECT_EQ(sender_.messages[0].size(), 20u + 1036 + 40);
    parse(sender_.messages[0]);
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1].length, 40);
    // The fragment flags drop D; the legacy ones keep it.
    EXPECT_EQ(calls_[0].flags, MIG_RTPS_FLAG_E);
    EXPECT_EQ(calls_[1].flags, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D);

    // No fragment fits: the retry in a fresh message fails with its text.
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    sender_.messageSizeMax = 20 + 36 + 500;
    ASSERT_TRUE(begin());
    EXPECT_EQ(MIGGenerator_addDataFragEx(generator_, &size, nullptr, kWriter, nullptr, &small, 1, 1,
                                         &added, 0, 0, 0, env_.worker()),
              0);
    EXPECT_EQ(log.count("No fragments fit. writerObjectId: 102. Available space: 500. Fragment "
                        "size: 998."),
              1)
        << log.all();
    EXPECT_EQ(log.count("serialize buffer too small."), 1) << log.all();
}

TEST_F(GeneratorTest, TheTaintedByteIsInvertedOnlyOnTheWire) {
    makeGenerator();
    Bytes payload(32);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<unsigned char>(0x40 + i);
    }
    payload[0] = 0;
    payload[1] = 1; // not a zero-prefixed encapsulation: 4 octets are skipped
    MIGGeneratorSecurityProperty security{};
    security.taintData = 1;
    const Bytes original = payload;
    for (int sendResult : {1, 0}) {
        SCOPED_TRACE(sendResult);
        sender_.sendResult = sendResult;
        sender_.messages.clear();
        MIGGeneratorSample &s = sample(original, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 3);
        ASSERT_TRUE(begin(&security));
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, nullptr, kWriter, nullptr, &s, 0,
                                       env_.worker()),
                  1);
        EXPECT_EQ(MIGGenerator_finishMessage(generator_, env_.worker()), sendResult);
        // To one reader: never tampered.
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kReaderGuid, kWriter, nullptr, &s, 0,
                                       env_.worker()),
                  1);
        MIGGenerator_finishMessage(generator_, env_.worker());
        ASSERT_EQ(sender_.messages.size(), 2u);
        const Bytes &toAll = sender_.messages[0];
        const Bytes sentPayload(toAll.end() - 32, toAll.end());
        int differing = 0;
        for (size_t i = 0; i < 32; ++i) {
            differing += sentPayload[i] != original[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 1);
        // Byte 4 + (3 modulo 28) of the payload.
        EXPECT_EQ(sentPayload[7], static_cast<unsigned char>(~original[7]));
        EXPECT_EQ(Bytes(sender_.messages[1].end() - 32, sender_.messages[1].end()), original);
        EXPECT_EQ(payload_, original); // the history's copy is intact after the send
    }
}

TEST_F(GeneratorTest, TheListenerSeesEverySubmessageAndItsLengthsAreTaken) {
    makeGenerator();
    struct Seen {
        std::vector<uint32_t> ids;
        std::vector<int> counts;
    } seen;
    MIGGeneratorListener listener{};
    listener.data = &seen;
    listener.onSubmessage = [](void *data, REDABuffer *buffers, int count, uint32_t id,
                               const MIGRtpsGuid *guid) {
        auto *s = static_cast<Seen *>(data);
        s->ids.push_back(id);
        s->counts.push_back(count);
        EXPECT_EQ(guid->hostId, kRemote.hostId);
        if (id == MIG_RTPS_DATA) {
            EXPECT_EQ(guid->objectId, kWriter);
            buffers[1].length -= 4; // the payload entry
        }
    };
    MIGGenerator_setListener(generator_, &listener);
    MIGGeneratorSample &s = sample(kPayload);
    ASSERT_TRUE(begin());
    ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kReaderGuid, kWriter, nullptr, &s, 0,
                                   env_.worker()),
              1);
    ASSERT_TRUE(finish());
    EXPECT_EQ(seen.ids, (std::vector<uint32_t>{MIG_RTPS_INFO_DST, MIG_RTPS_DATA}));
    EXPECT_EQ(seen.counts, (std::vector<int>{1, 2}));
    ASSERT_EQ(sender_.messages.size(), 1u);
    EXPECT_EQ(sender_.messages[0].size(), 20u + 16 + 24 + 12 - 4);
}

TEST_F(GeneratorTest, TheTaintedByteOfAProtectedMessageStaysInsideIt) {
    // The interceptor returns the message as given: the byte its layout rule
    // points at (88 octets in, plus the payload offset) lies beyond these
    // 76 octets, so nothing is inverted and nothing outside is touched.
    MIGMessageEncodeInterceptor copy{
        [](MIGMessageEncodeInterceptor *, REDABuffer *out, const REDABuffer *in, int count,
           uint32_t, void *, REDAInlineList *, int, REDAWorker *) {
            int32_t n = 0;
            for (int i = 0; i < count; ++i) {
                std::memcpy(out->pointer + n, in[i].pointer, static_cast<size_t>(in[i].length));
                n += in[i].length;
            }
            out->length = n;
            return 1;
        },
        nullptr};
    MIGGeneratorProperty p = defaults();
    p.interceptor = &copy;
    p.messageProtectionBuffer = 1;
    makeGenerator(&p);
    MIGGeneratorSecurityProperty security{};
    security.taintData = 1;
    security.rtpsProtected = 1;
    const Bytes original(32, 0x42);
    MIGGeneratorSample &s = sample(original, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 3);
    ASSERT_TRUE(begin(&security));
    ASSERT_EQ(
        MIGGenerator_addData(generator_, nullptr, nullptr, kWriter, nullptr, &s, 0, env_.worker()),
        1);
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 1u);
    EXPECT_EQ(sender_.messages[0].size(), 20u + 24 + 32);
    EXPECT_EQ(Bytes(sender_.messages[0].end() - 32, sender_.messages[0].end()), original);
    EXPECT_EQ(payload_, original);

    // With a header whose bit says the layout has its payload at 88, the byte
    // there is inverted in the protected copy only.
    Bytes big(80, 0x42);
    MIGGeneratorSample &t = sample(big, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 3);
    ASSERT_TRUE(begin(&security));
    ASSERT_EQ(
        MIGGenerator_addData(generator_, nullptr, nullptr, kWriter, nullptr, &t, 0, env_.worker()),
        1);
    sender_.messages.clear();
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 1u);
    const Bytes &m = sender_.messages[0];
    ASSERT_EQ(m.size(), 20u + 24 + 80);
    int differing = 0;
    for (size_t i = 44; i < m.size(); ++i) {
        differing += m[i] != 0x42 ? 1 : 0;
    }
    EXPECT_EQ(differing, (m[27] & 0x01) == 0 ? 1 : 0);
    EXPECT_EQ(payload_, big);
}

TEST_F(GeneratorTest, DataSharesTheInfoTimestampInEffectAndInvalidatesItOnce) {
    makeGenerator();
    listen(kRemote, kWriter, kReader, 1);
    const MOXNtpTime t1{1234, 5}, t2{1234, 6}, t3{1235, 6};
    const MOXNtpTime *times[] = {&t1, &t1, nullptr, nullptr, &t2, &t3, &t3};
    ASSERT_TRUE(begin());
    uint32_t sn = 1;
    for (const MOXNtpTime *t : times) {
        MIGGeneratorSample &s = sample(kPayload, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, sn++, t);
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kReaderGuid, kWriter, nullptr, &s, 0,
                                       env_.worker()),
                  1);
    }
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 1u);
    const uint8_t I = MIG_RTPS_INFO_DST, T = MIG_RTPS_INFO_TS, D = MIG_RTPS_DATA;
    EXPECT_EQ(ids(sender_.messages[0]), (std::vector<uint8_t>{I, T, D, D, T, D, D, T, D, T, D, D}));
    parse(sender_.messages[0]);
    ASSERT_EQ(calls_.size(), 7u);
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls_[i].haveTimestamp, times[i] != nullptr ? 1 : 0);
        if (times[i] != nullptr) {
            EXPECT_EQ(calls_[i].timestamp.sec, times[i]->sec);
            EXPECT_EQ(calls_[i].timestamp.frac, times[i]->frac);
        }
    }
    // The invalidation is an INFO_TS with the I flag and no body.
    const Bytes &m = sender_.messages[0];
    const Bytes invalidation = hex("09030000");
    EXPECT_NE(std::search(m.begin(), m.end(), invalidation.begin(), invalidation.end()), m.end());
}
