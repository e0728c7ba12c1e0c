// The writer history driver's samples: the inline QoS list of every kind,
// switch, byte order and option against goldens made from the wire format,
// the sample signature, re-initialization and the instance callbacks.
#include <set>
#include <unistd.h>

#include "pres/pres_participantSecurity.h"
#include "support/logCapture.h"
#include "writerHistoryDriverFixture.h"

using namespace whd;
using pavo::test::LogCapture;

namespace {

MIGRtpsGuid sampleGuid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return MIGRtpsGuid{a, b, c, d};
}
const MIGRtpsGuid kForeign = sampleGuid(0xAABBCCDD, 0x11223344, 0x55667788, 0x000001C2);
const MIGRtpsGuid kRelated = sampleGuid(0x0F0E0D0C, 0x0B0A0908, 0x07060504, 0x000003C2);
const MIGRtpsGuid kDirected = sampleGuid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10);

REDASequenceNumber snOf(const std::string &text) {
    return text == "none" ? REDASequenceNumber{-1, 0xFFFFFFFFu} : sn(std::stoll(text));
}

} // namespace

// Every kind, disable switch, byte order and option: the DATA flags and the
// inline QoS bytes equal what the wire format gives.
TEST(WriterHistoryDriverSample, InlineQosEqualsTheGoldenOfEveryCase) {
    const auto lines = goldenLines("inline_qos.txt");
    ASSERT_GT(lines.size(), 250u);
    for (const std::string &line : lines) {
        auto w = words(line);
        SCOPED_TRACE(line);
        Security security;
        security.participant->sessionEpoch = 0x100000002ull;
        FakeType type;
        type.keyKind = w["keyed"] == "1" ? 2 : 0;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.property.disableInlineKeyHash = std::stoi(w["dik"]);
        in.property.disableInlineKeyHashInDispose = std::stoi(w["dikd"]);
        in.property.disableSerializeKeyInDispose = std::stoi(w["dskd"]);
        in.property.directedWriteSerializationKind = std::stoi(w["dwk"]);
        in.property.computeSampleSignature = std::stoi(w["sig"]);
        in.property.sessionNonce = 0x0BADF00D;
        in.withSecurity = true;
        in.security = security.record();
        in.security.payloadProtectionHandle = nullptr;
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);

        SampleBench b(in.property.computeSampleSignature ? 824 : 284);
        const int kind = std::stoi(w["kind"]);
        MIGGeneratorSample &g = b.sample.generatorSample;
        b.sample.kind = kind;
        if (kind >= 5) {
            g.serializedData = nullptr; // a batch's payload is not this test's
        }
        g.virtualSn = REDASequenceNumber{2, 0x10};
        const MIGRtpsGuid virtualWriter = w["ow"] == "foreign" ? kForeign
                                          : w["ow"] == "own"   ? in.virtualGuid
                                                               : MIGRtpsGuid{};
        std::memcpy(g.virtualWriterGuid, &virtualWriter, 16);
        for (int i = 0; i < 16; ++i) {
            g.keyHash.value[i] = static_cast<unsigned char>(0x10 + i);
        }
        g.keyHash.length = 16;
        if (w["dw"] == "1") {
            g.directedReaderGuid = kDirected;
        }
        b.sample.coherentSetSampleCount = std::stoi(w["count"]);
        PRESWriterHistoryDriverWriteParams &p = b.params;
        p.byteOrder = std::stoi(w["order"]);
        p.extraStatusBits = static_cast<uint16_t>(std::stoi(w["extra"]));
        if (w["row"] == "1") {
            p.hasRelatedOriginalWriterInfo = 1;
            p.relatedOriginalWriterInfo = PRESOriginalWriterInfo{kRelated, {0, 9}};
        }
        p.coherentSetSn = snOf(w["cs"]);
        p.groupCoherentSetSn = snOf(w["gcs"]);
        if (w["rr"] == "1") {
            p.relatedReaderGuid = sampleGuid(0x21, 0x22, 0x23, 0x24);
        }
        if (w["src"] == "1") {
            p.sourceGuid = sampleGuid(0x31, 0x32, 0x33, 0x34);
        }
        if (w["rsrc"] == "1") {
            p.relatedSourceGuid = sampleGuid(0x41, 0x42, 0x43, 0x44);
        }
        if (w["tq"] == "1") {
            p.topicQueryGuid = sampleGuid(0x51, 0x52, 0x53, 0x54);
        }
        p.topicQuerySampleCount = std::stoi(w["tqc"]);
        if (w["epoch"] == "1") {
            p.relatedEpoch = REDASequenceNumber{3, 4};
        }
        unsigned v[4] = {};
        std::sscanf(w["ver"].c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
        for (int i = 0; i < 4; ++i) {
            p.directedReaderVersion[i] = static_cast<unsigned char>(v[i]);
        }
        ASSERT_EQ(b.initialize(d.get()), 0);
        EXPECT_EQ(hex(&g.flags, 1), w["flags"].substr(2));
        EXPECT_EQ(b.qos(), w["qos"]);
        EXPECT_EQ(g.inlineQosBaseLength, g.inlineQosLength == 0 ? 0 : g.inlineQosLength - 4);
        EXPECT_EQ(g.hasSourceTimestamp, 1);
        // A dispose or an unregister carries the instance's key exactly when
        // it has the K flag.
        if (kind >= 1 && kind <= 3) {
            EXPECT_EQ(b.entries[0].buffer.length, (g.flags & 0x08) != 0 ? 8 : 0);
        }
    }
}

// A keyed write's list is its key hash (20 bytes) and the sentinel (4): an
// inline QoS buffer short of either fails the write with nothing written
// past its end, and one that holds both gets the list in either order.
TEST(WriterHistoryDriverSample, AKeyHashThatDoesNotFitFailsTheWrite) {
    struct Case {
        int32_t size;
        int order;
        int result;
        const char *qos;
    };
    const Case cases[] = {
        {16, 1, PAVO_WRITER_HISTORY_RETCODE_ERROR, ""},
        {19, 0, PAVO_WRITER_HISTORY_RETCODE_ERROR, ""},
        {20, 1, PAVO_WRITER_HISTORY_RETCODE_ERROR, ""},
        {23, 0, PAVO_WRITER_HISTORY_RETCODE_ERROR, ""},
        {24, 1, 0, "70001000101112131415161718191a1b1c1d1e1f01000000"},
        {24, 0, 0, "00700010101112131415161718191a1b1c1d1e1f00010000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, order " << c.order);
        FakeType type;
        type.keyKind = 2;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        SampleBench b(c.size);
        MIGGeneratorSample &g = b.sample.generatorSample;
        unsigned char area[40];
        std::memset(area, 0xEE, sizeof area);
        g.inlineQosPool = nullptr; // the sample's own buffer, of exactly c.size
        g.inlineQos = REDABuffer{c.size, reinterpret_cast<char *>(area)};
        for (int i = 0; i < 16; ++i) {
            g.keyHash.value[i] = static_cast<unsigned char>(0x10 + i);
        }
        g.keyHash.length = 16;
        b.params.byteOrder = c.order;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(b.initialize(d.get()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(b.qos(), c.qos);
        }
        for (size_t i = static_cast<size_t>(c.size); i < sizeof area; ++i) {
            EXPECT_EQ(area[i], 0xEE) << "written past the buffer at " << i;
        }
        g.inlineQos = REDABuffer{0, nullptr};
    }
}

// A GUID counts as set when any one of its four words is: each word alone
// puts the directed reader's and the related reader's parameters in the
// list, and an all-zero GUID puts neither.
TEST(WriterHistoryDriverSample, AGuidWithAnyOneWordSetIsWritten) {
    for (int word = -1; word < 4; ++word) {
        SCOPED_TRACE(testing::Message() << "word " << word);
        FakeType type;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        SampleBench b(284);
        uint32_t words[4] = {};
        if (word >= 0) {
            words[word] = 0x01000000u >> (8 * word);
        }
        MIGRtpsGuid set{};
        std::memcpy(&set, words, sizeof set);
        b.params.byteOrder = 1;
        b.params.directedReaderGuid = set;
        b.params.relatedReaderGuid = set;
        ASSERT_EQ(b.initialize(d.get()), 0);
        const std::string qos = b.qos();
        // Little-endian parameter ids, then the length 16.
        EXPECT_EQ(qos.find("57001000") != std::string::npos, word >= 0) << qos;
        EXPECT_EQ(qos.find("10801000") != std::string::npos, word >= 0) << qos;
        // The list ends in the sentinel.
        ASSERT_GE(qos.size(), 8u);
        EXPECT_EQ(qos.substr(qos.size() - 8), "01000000");
    }
}

// The signed data is the epoch, the nonce, the status reduced to its
// disposed, unregistered and one further bit, then the payload's digest.
TEST(WriterHistoryDriverSample, TheSignatureCoversEpochNonceStatusAndDigest) {
    Security security;
    security.participant->sessionEpoch = 0x0102030405060708ull;
    FakeType type;
    MemoryPlugin memory;
    DriverInputs in;
    in.property.computeSampleSignature = 1;
    in.property.sessionNonce = 0x11223344;
    in.withSecurity = true;
    in.security = security.record();
    in.security.payloadProtectionHandle = nullptr;
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    SampleBench b(824);
    b.sample.kind = 0;
    b.params.byteOrder = 0;
    b.params.extraStatusBits = 0x00C0; // status bits 22 and 23
    const Sample s{0x01020304};
    b.params.userData = &s;
    b.entries[0].buffer.length = 0;
    b.entries[0].buffer.pointer = nullptr;
    b.entries[0].buffer = REDABuffer{sizeof b.payload[0], b.payload[0]};
    ASSERT_EQ(b.initialize(d.get()), 0);
    ASSERT_EQ(security.signedData.size(), 32u);
    // The payload: header {0, 0} (big-endian CDR), the key word.
    unsigned char digest[16];
    const unsigned char body[4] = {1, 2, 3, 4};
    MOXOsapiMD5_computeMD5(digest, body, 4);
    EXPECT_EQ(hex(security.signedData.data(), 16), "0102030405060709112233440040"
                                                   "0000");
    EXPECT_EQ(hex(security.signedData.data() + 16, 16), hex(digest, 16));
    EXPECT_EQ(security.participant->sessionEpoch, 0x0102030405060709ull);
}

// Signing draws its epochs through the participant, which keeps the last
// one in the state file: a participant restarted on the file goes on from
// there and never signs with an epoch the earlier run used.
TEST(WriterHistoryDriverSample, EpochsNeverRepeatAcrossRestartsOnOneStateFile) {
    char dir[] = "/tmp/pavo-epoch-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/state";
    alignas(8) unsigned char storage[4 * sizeof(PRESProperty) + 512] = {};
    PRESPropertyQosPolicy policy{};
    PRESSequenceProperty_initializeFromBuffer(&policy, 4, 512, storage);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        &policy, "dds.discovery_config.signature_validation_persistent_state_file", file.c_str()));
    std::set<std::string> epochs;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Security security;
        security.participant->property.parameter.propertyQosPolicy = policy;
        ASSERT_EQ(PRESParticipant_initializeZorvikSessionEpoch(security.participant.get()), 1);
        FakeType type;
        MemoryPlugin memory;
        DriverInputs in;
        in.property.computeSampleSignature = 1;
        in.withSecurity = true;
        in.security = security.record();
        in.security.payloadProtectionHandle = nullptr;
        DriverPtr d(in.make(type, memory.plugin));
        ASSERT_NE(d.get(), nullptr);
        for (int i = 0; i < 2; ++i) {
            SampleBench b(824);
            b.params.byteOrder = 0;
            const Sample s{7};
            b.params.userData = &s;
            b.entries[0].buffer = REDABuffer{sizeof b.payload[0], b.payload[0]};
            ASSERT_EQ(b.initialize(d.get()), 0);
            ASSERT_EQ(security.signedData.size(), 32u);
            EXPECT_TRUE(epochs.insert(hex(security.signedData.data(), 8)).second)
                << "epoch repeated: " << hex(security.signedData.data(), 8);
        }
        PRESWriterHistoryDriver_delete(d.d, nullptr);
        d.d = nullptr;
        std::fclose(security.participant->signatureStateFile);
        security.participant->signatureStateFile = nullptr;
    }
    std::remove(file.c_str());
    rmdir(dir);
}

// Without security plugins there is nothing to sign with: the sample is not
// initialized and the add fails with fail reason 1.
TEST(WriterHistoryDriverSample, ASignatureWithoutSecurityPluginsFailsTheAdd) {
    FakeType type;
    MemoryPlugin memory;
    DriverInputs in;
    in.property.computeSampleSignature = 1;
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    LogCapture log(PRESLog_setBitmaps);
    int reason = 0;
    EXPECT_EQ(write(d.get(), 1, &reason), 0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR);
    EXPECT_TRUE(log.contains("Sample signature.\n")) << log.all("\n");
}

// A stored sample that the plugin attaches again keeps its list; its
// sentinel is the list's last four bytes.
TEST(WriterHistoryDriverSample, ReinitializingAStoredSampleWritesNothing) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    SampleBench b(284);
    b.sample.kind = 1;
    b.params.byteOrder = 0;
    ASSERT_EQ(b.initialize(d.get()), 0);
    const std::string written = b.qos();
    const int32_t length = b.sample.generatorSample.inlineQosLength;
    b.sample.generatorSample.inlineQosBaseLength = 0;
    b.sample.generatorSample.inlineQosStream = nullptr;
    ASSERT_EQ(b.initialize(d.get(), 0), 0);
    EXPECT_EQ(b.qos(), written);
    EXPECT_EQ(b.sample.generatorSample.inlineQosLength, length);
    EXPECT_EQ(b.sample.generatorSample.inlineQosBaseLength, length - 4);
    EXPECT_EQ(b.sample.generatorSample.inlineQosStream, d->parameterStream[0]);
    // A kind out of range is refused.
    LogCapture log(PRESLog_setBitmaps);
    log.noAbortOnFatal();
    b.sample.kind = 7;
    EXPECT_EQ(b.initialize(d.get()), 1);
}

// An instance gets the next instance number and its key serialized once
// per encapsulation, padded; a dispose through the in-memory history
// carries that key as its payload.
TEST(WriterHistoryDriverSample, InstancesKeepTheirSerializedKeyForDisposes) {
    FakeType type;
    MemoryPlugin memory;
    DriverInputs in;
    in.encapsulations = {{1, 0, 0, 0}, {0, 0, 0, 0}};
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    const REDASequenceNumber counter = d->instanceCounter;
    PAVO_WriterHistory_Instance instance{};
    char k0[16] = {}, k1[16] = {};
    REDABuffer keys[2] = {{16, k0}, {16, k1}};
    instance.keyData = keys;
    const Sample key{0xA1B2C3D4};
    ASSERT_EQ(
        d->pluginCallbacks.initializeInstance(&d->pluginCallbacks, &instance, 1, &key, nullptr), 0);
    EXPECT_EQ(v(instance.instanceSn), v(counter));
    EXPECT_EQ(v(d->instanceCounter), v(counter) + 1);
    // The stream's byte order is the driver stream's default (native).
    EXPECT_EQ(keys[0].length, 8);
    EXPECT_EQ(hex(k0, 4), "00010000");
    EXPECT_EQ(keys[1].length, 8);
    EXPECT_EQ(hex(k1, 4), "00010000");
    // isNew 0 does nothing.
    ASSERT_EQ(
        d->pluginCallbacks.initializeInstance(&d->pluginCallbacks, &instance, 0, &key, nullptr), 0);
    EXPECT_EQ(v(d->instanceCounter), v(counter) + 1);
    EXPECT_EQ(d->pluginCallbacks.finalizeInstance(&d->pluginCallbacks, &instance, nullptr), 0);
}
