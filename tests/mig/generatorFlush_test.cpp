// The generator's flush: empty messages, the CRC32 submessage and the header
// extension (length, timestamp, CRC-32C and MD5 checksums, checked against
// the values tests/data/mig_generator/checksums.py computes with Python's
// zlib and hashlib, and against the interpreter's own check), the corruption
// period, and message and submessage protection through the interceptor.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "generatorSupport.h"
#include "mig/mig_generator.h"
#include "mig/mig_log.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_time.h"

using namespace migtest;

namespace {

const Bytes kGeneratorFlushPayload = hex("00010000 10111213 14151617 18191a1b");

// Output = the plain buffers followed by an empty PAD, so that a protected
// form differs from the plain one. An empty output when asked.
struct Interceptor {
    MIGMessageEncodeInterceptor record{&Interceptor::encode, this};
    int32_t outputLength = -1; // -1: the real length
    int calls = 0;
    int32_t roomSeen = 0;
    uint32_t plainFor = 0xFFFFFFFF; // an endpoint whose submessages stay plain
    // The receiver lists handed over, by call: their first node and size.
    std::vector<std::pair<REDAInlineListNode *, int>> receivers;

    static int encode(MIGMessageEncodeInterceptor *self, REDABuffer *out, const REDABuffer *in,
                      int count, uint32_t endpoint, void *, REDAInlineList *list, int,
                      REDAWorker *) {
        auto *me = static_cast<Interceptor *>(self->data);
        ++me->calls;
        me->roomSeen = out->length;
        me->receivers.emplace_back(REDAInlineList_getFirst(list), REDAInlineList_getSize(list));
        if (endpoint == me->plainFor) {
            out->length = 0;
            return 1;
        }
        int32_t n = 0;
        for (int i = 0; i < count; ++i) {
            std::memcpy(out->pointer + n, in[i].pointer, static_cast<size_t>(in[i].length));
            n += in[i].length;
        }
        const unsigned char pad[4] = {MIG_RTPS_PAD, MIG_RTPS_FLAG_E, 0, 0};
        std::memcpy(out->pointer + n, pad, 4);
        out->length = me->outputLength >= 0 ? me->outputLength : n + 4;
        return 1;
    }
};

} // namespace

class FlushTest : public GeneratorTest {
  protected:
    void SetUp() override {
        MIGInterpreterProperty p = property();
        p.checkChecksum = 1;
        make(&p);
        listen(kRemote, kWriter, 0, 1);
    }
    // One DATA for all readers, sequence number 1, then the flush.
    Bytes oneData(MIGGeneratorSecurityProperty *security = nullptr) {
        sender_.messages.clear();
        MIGGeneratorSample &s = sample(kGeneratorFlushPayload);
        EXPECT_TRUE(begin(security));
        EXPECT_EQ(MIGGenerator_addData(generator_, nullptr, nullptr, kWriter, nullptr, &s, 0,
                                       env_.worker()),
                  1);
        EXPECT_TRUE(finish());
        return sender_.messages.empty() ? Bytes{} : sender_.messages.back();
    }
    MIGGeneratorProperty checksummed(int kind, bool length) {
        MIGGeneratorProperty p = defaults();
        p.checksumEnabled = 1;
        p.checksumKind = kind;
        p.messageLengthHeaderExtension = length ? 1 : 0;
        return p;
    }
    // Parses and says whether the DATA reached its listener.
    bool accepted(const Bytes &m) {
        calls_.clear();
        parse(m);
        return calls_.size() == 1;
    }
};

TEST_F(FlushTest, EmptyMessagesSendNothing) {
    std::vector<MIGGeneratorProperty> properties = {defaults(), checksummed(1, false),
                                                    checksummed(2, true)};
    properties.push_back(defaults());
    properties.back().timestampHeaderExtension = 1;
    for (const MIGGeneratorProperty &p : properties) {
        makeGenerator(&p);
        ASSERT_TRUE(begin());
        EXPECT_TRUE(finish());
        EXPECT_TRUE(sender_.messages.empty());
    }
}

TEST_F(FlushTest, ChecksumsAreThoseOfZlibAndHashlib) {
    uint32_t check = 0;
    ASSERT_EQ(MOXOsapiCrc32c_update(&check, "123456789", 9), 1);
    EXPECT_EQ(check, 0xE3069283u);
    struct Case {
        const char *name;
        int kind;
        bool length;
        Bytes carrier; // what precedes the DATA after the header, checksum zero
        size_t checksumAt;
        Bytes checksum;
    };
    const Case cases[] = {
        {"CRC32 submessage", 1, false, hex("80010800 48000000 00000000"), 28, hex("c30cd0d8")},
        {"CRC-32C", 2, true, hex("00230800 48000000 00000000"), 28, hex("8713a216")},
        {"MD5", 4, true, concat({hex("00631400 54000000"), Bytes(16, 0)}), 28,
         hex("d01262c1fdd9ac73b0e14a2e64f1ecb0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MIGGeneratorProperty p = checksummed(c.kind, c.length);
        makeGenerator(&p);
        Bytes m = oneData();
        const Bytes data = Bytes(m.end() - 40, m.end());
        ASSERT_EQ(m.size(), 20 + c.carrier.size() + 40);
        EXPECT_EQ(Bytes(m.begin() + static_cast<std::ptrdiff_t>(c.checksumAt),
                        m.begin() + static_cast<std::ptrdiff_t>(c.checksumAt + c.checksum.size())),
                  c.checksum);
        Bytes zeroed = m;
        std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(c.checksumAt),
                  zeroed.begin() + static_cast<std::ptrdiff_t>(c.checksumAt + c.checksum.size()),
                  0);
        EXPECT_EQ(zeroed, concat({Bytes(generator_->header, generator_->header + 20), c.carrier,
                                  hex("15052400 00001000 00000000 00000102 00000000 01000000"),
                                  kGeneratorFlushPayload}));
        // The interpreter's check agrees, and refuses one changed octet.
        EXPECT_TRUE(accepted(m));
        m.back() ^= 1;
        EXPECT_FALSE(accepted(m));
        EXPECT_EQ(stat().crcErrors, 1u);
        MIGInterpreterProperty again = interpreter_->property;
        make(&again);
        listen(kRemote, kWriter, 0, 1);
    }
}

TEST_F(FlushTest, HeaderExtensionCarriesTheSendTime) {
    MIGGeneratorProperty p = checksummed(2, true);
    p.timestampHeaderExtension = 1;
    makeGenerator(&p);
    clock_.advance(MOXNtpTime{3, 0x40000000u});
    const Bytes m = oneData();
    ASSERT_EQ(m.size(), 20u + 20 + 40);
    EXPECT_EQ(Bytes(m.begin() + 20, m.begin() + 32), hex("00271000 50000000 f7010000"));
    EXPECT_EQ(Bytes(m.begin() + 32, m.begin() + 36), hex("00000040"));
    ASSERT_TRUE(accepted(m));
    EXPECT_EQ(calls_[0].headerExtensionTimestamp.sec, 503);
    EXPECT_EQ(calls_[0].headerExtensionTimestamp.frac, 0x40000000u);
}

TEST_F(FlushTest, ChecksumsAreWrongDuringTheCorruptionPeriod) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        MIGGeneratorProperty p = checksummed(kind, kind == 2);
        p.rtpsCorruptionDuration = 5;
        makeGenerator(&p);
        Bytes m = oneData();
        if (kind == 1) {
            EXPECT_EQ(Bytes(m.begin() + 28, m.begin() + 32), hex("c40cd0d8")); // one more
        } else {
            EXPECT_EQ(Bytes(m.begin() + 28, m.begin() + 32), hex("0013a216")); // 0x87 -> 0
        }
        EXPECT_FALSE(accepted(m));
        clock_.advanceSeconds(4);
        m = oneData();
        EXPECT_FALSE(accepted(m));
        clock_.advanceSeconds(2);
        m = oneData();
        EXPECT_TRUE(accepted(m));
        MIGGeneratorProperty now{};
        MIGGenerator_getProperty(generator_, &now);
        EXPECT_EQ(now.rtpsCorruptionDuration, 0);
    }
}

TEST_F(FlushTest, ProtectedMessagesAreSentWhole) {
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    Interceptor interceptor;
    MIGGeneratorProperty p = checksummed(2, true);
    p.interceptor = &interceptor.record;
    p.messageProtectionBuffer = 1;
    makeGenerator(&p);
    MIGGeneratorSecurityProperty security{};
    security.rtpsProtected = 1;
    Bytes m = oneData(&security);
    ASSERT_EQ(sender_.bufferCounts.back(), 1);
    EXPECT_EQ(interceptor.roomSeen, MIG_GENERATOR_PROTECTION_BUFFER_SIZE);
    // The header extension's length is that of the protected message.
    ASSERT_EQ(m.size(), 20u + 12 + 40 + 4);
    EXPECT_EQ(Bytes(m.begin() + 24, m.begin() + 28), hex("4c000000"));
    EXPECT_TRUE(accepted(m));

    // An empty or oversize result sends nothing and fails the flush.
    for (int32_t length : {0, 70000}) {
        interceptor.outputLength = length;
        sender_.messages.clear();
        MIGGeneratorSample &s = sample(kGeneratorFlushPayload);
        ASSERT_TRUE(begin(&security));
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, nullptr, kWriter, nullptr, &s, 0,
                                       env_.worker()),
                  1);
        EXPECT_FALSE(finish());
        EXPECT_TRUE(sender_.messages.empty());
    }
    EXPECT_EQ(log.count("resulting encoded RTPS message must have a length larger than zero"), 1);
    EXPECT_EQ(log.count("resulting encoded RTPS message is too large: it has a size of 70000 > "
                        "message_size_max 65507."),
              1)
        << log.all();
}

TEST_F(FlushTest, TheCrcCoversTheProtectedSubmessagesSent) {
    Interceptor interceptor;
    interceptor.plainFor = kReader; // reader submessages stay plain
    MIGGeneratorProperty p = checksummed(1, false);
    p.interceptor = &interceptor.record;
    p.submessageProtectionBuffers = 1;
    makeGenerator(&p);
    MIGGeneratorSecurityProperty security{};
    security.submessageProtected = 1;
    const Bytes m = oneData(&security);
    EXPECT_EQ(interceptor.calls, 1);
    ASSERT_EQ(m.size(), 20u + 12 + 40 + 4);
    EXPECT_EQ(Bytes(m.begin() + 24, m.begin() + 28), hex("4c000000"));
    EXPECT_TRUE(accepted(m));

    // A reader submessage the interceptor leaves plain goes as it is.
    sender_.messages.clear();
    const MIGRtpsBitmap set{{0, 1}, 0, {}};
    ASSERT_TRUE(begin(&security));
    ASSERT_EQ(MIGGenerator_addAck(generator_, nullptr, 0, kReader, &kWriterGuid, nullptr, &set, 1,
                                  1, env_.worker()),
              1);
    ASSERT_TRUE(finish());
    EXPECT_EQ(interceptor.calls, 2);
    ASSERT_EQ(sender_.messages.size(), 1u);
    EXPECT_EQ(ids(sender_.messages[0]),
              (std::vector<uint8_t>{MIG_RTPS_CRC32, MIG_RTPS_INFO_DST, MIG_RTPS_ACK}));
    EXPECT_EQ(sender_.messages[0].size(), 20u + 12 + 16 + 28);
}

TEST_F(FlushTest, TheInterceptorIsToldWhomTheMessageIsFor) {
    Interceptor interceptor;
    MIGGeneratorProperty p = defaults();
    p.interceptor = &interceptor.record;
    p.submessageProtectionBuffers = 1;
    p.messageProtectionBuffer = 1;
    makeGenerator(&p);
    MIGGeneratorSecurityProperty security{};
    security.submessageProtected = 1;
    security.rtpsProtected = 1;
    int handle = 0;
    MIGInterceptorHandleNode a[4] = {}, b[4] = {};
    for (int i = 0; i < 4; ++i) {
        a[i].handle = &handle;
        b[i].handle = &handle;
    }
    const MIGGeneratorReceiverHandles ha{&a[0], &a[1], &a[2], &a[3]};
    const MIGGeneratorReceiverHandles hb{&b[0], &b[1], &b[2], &b[3]};
    MIGGeneratorSecurityProperty_assertRemoteEndpoint(&security, &ha);
    MIGGeneratorSecurityProperty_assertRemoteEndpoint(&security, &hb);
    const MIGRtpsGuid other{1, 2, 3, kReader};
    const REDASequenceNumber one{0, 1};
    const auto heartbeat = [&](const MIGRtpsGuid *reader, const MIGGeneratorReceiverHandles *h) {
        ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, reader, kWriter, h, &one, &one, nullptr,
                                            nullptr, 1, 1, env_.worker()),
                  1);
    };
    // Two directed readers: each submessage for its own, the message for both.
    ASSERT_TRUE(begin(&security));
    heartbeat(&kReaderGuid, &ha);
    heartbeat(&other, &hb);
    ASSERT_TRUE(finish());
    ASSERT_EQ(interceptor.receivers.size(), 3u);
    EXPECT_EQ(interceptor.receivers[0], std::make_pair(&a[0].node, 1));
    EXPECT_EQ(interceptor.receivers[1], std::make_pair(&b[0].node, 1));
    EXPECT_EQ(interceptor.receivers[2], std::make_pair(&a[1].node, 2));
    EXPECT_EQ(security.directedParticipantReceivers.size, 0); // emptied by the flush
    // An INFO_DST without handles makes the message for all receivers.
    interceptor.receivers.clear();
    heartbeat(&kReaderGuid, &ha);
    heartbeat(&other, nullptr);
    ASSERT_TRUE(finish());
    ASSERT_EQ(interceptor.receivers.size(), 3u);
    EXPECT_EQ(interceptor.receivers[1], std::make_pair(&a[2].node, 2));
    EXPECT_EQ(interceptor.receivers[2], std::make_pair(&a[3].node, 2));
    EXPECT_EQ(sender_.messages.size(), 2u);
    // A submessage without handles to a reader whose INFO_DST is in effect
    // marks the message undirected too: a directed reader after it is not
    // added to the message's receivers.
    interceptor.receivers.clear();
    heartbeat(&kReaderGuid, &ha);
    heartbeat(&kReaderGuid, nullptr);
    heartbeat(&other, &hb);
    ASSERT_TRUE(finish());
    ASSERT_EQ(interceptor.receivers.size(), 4u);
    EXPECT_EQ(interceptor.receivers[3], std::make_pair(&a[1].node, 1));
    EXPECT_EQ(sender_.messages.size(), 3u);
    MIGGeneratorSecurityProperty_removeRemoteEndpoint(&security, &ha);
    MIGGeneratorSecurityProperty_removeRemoteEndpoint(&security, &hb);
}
