// Payloads of the writer history driver: the encapsulation header and its
// padding against goldens, compression with its 8-byte header and the
// rule of what pays, the real compression plugins inflated by Python, and
// payload protection with its room and key revision.
#include <cstdio>

#include "osapi/osapi_compression.h"
#include "support/logCapture.h"
#include "writerHistoryDriverFixture.h"

using namespace whd;
using pavo::test::LogCapture;

namespace {

// A compression plugin whose output length and result the test sets.
struct ScriptedCompression {
    static inline uint32_t length = 0;
    static inline int result = 0;
    static inline uint32_t capacitySeen = 0, inputSeen = 0;
    static int compress(const MOXOsapiCompressionPlugin *, unsigned char *out, uint32_t *outLength,
                        const unsigned char *, uint32_t inLength, int) {
        capacitySeen = *outLength;
        inputSeen = inLength;
        if (result == 0) {
            std::memset(out, 0xCC, length);
            *outLength = length;
        }
        return result;
    }
    static MOXOsapiCompressionPlugin plugin(int32_t fixedOverhead = 11) {
        MOXOsapiCompressionPlugin p{};
        p.id = MOX_OSAPI_COMPRESSION_PLUGIN_ID_ZLIB;
        p.fixedOverhead = fixedOverhead;
        p.compress = compress;
        return p;
    }
};

// A driver over the recording plugin for one sample's payload.
struct PayloadBench {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    std::unique_ptr<Security> security;
    DriverPtr d{nullptr};
    std::unique_ptr<SampleBench> bench;
    Sample sample{0x01020304};

    explicit PayloadBench(size_t body) {
        for (size_t i = 0; i < body; ++i) {
            type.body.push_back(static_cast<unsigned char>(0xB0 + i));
        }
        type.sampleMaxSize = 128;
        in.property.compressionThreshold = 0;
    }
    void make() {
        d.d = in.make(type, &plugin.plugin);
        ASSERT_NE(d.get(), nullptr);
        bench = std::make_unique<SampleBench>(284);
        bench->params.userData = &sample;
        bench->params.byteOrder = -1;
        bench->entries[0].encapsulationId = in.encapsulations[0].id;
        // The driver takes the payload's buffer from the plugin.
        bench->entries[0].buffer = REDABuffer{0, nullptr};
        plugin.callbacks = &d->pluginCallbacks;
    }
    void protect() {
        security = std::make_unique<Security>();
        in.withSecurity = true;
        in.security = security->record();
    }
    // The payload of a write, or "" when initializeSample failed.
    std::string write() {
        bench->sample.kind = 0;
        if (bench->initialize(d.get()) != 0) {
            return "";
        }
        const MIGGeneratorSerializedData &e = bench->sample.generatorSample.serializedData[0];
        return hex(e.buffer.pointer, static_cast<size_t>(e.buffer.length));
    }
    const REDABuffer &payload() const {
        return bench->sample.generatorSample.serializedData[0].buffer;
    }
};

std::string runPython(const std::string &arguments) {
    const std::string command = "python3 " + std::string(PAVO_TEST_DATA_DIR) +
                                "/pres/writerHistoryDriver/inflate.py " + arguments + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return "no python";
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
        out += buffer;
    }
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

} // namespace

// Header, body and zero padding; the pad count goes into the options only
// when bit 3 of the flags asks for it.
TEST(WriterHistoryDriverSerialize, PayloadsEqualTheGoldensInBothByteOrders) {
    const auto lines = goldenLines("payloads.txt");
    ASSERT_EQ(lines.size(), 64u);
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        auto w = words(line);
        PayloadBench b(static_cast<size_t>(std::stoi(w["body"])));
        b.in.encapsulations = {{static_cast<int16_t>(std::stoi(w["id"])), 0, 0, 0}};
        b.in.property.flags = w["record"] == "1" ? 0x8 : 0;
        b.make();
        b.bench->params.byteOrder = std::stoi(w["order"]);
        EXPECT_EQ(b.write(), w["payload"]);
        EXPECT_EQ(b.bench->sample.generatorSample.flags & 0x05, w["order"] == "-1" ? 0x05 : 0x04);
    }
}

// A payload stays compressed only when it is more than 15 bytes shorter:
// of a 100-byte payload, an 86-byte body is kept as it was and an 84-byte
// one gives a 92-byte payload.
TEST(WriterHistoryDriverSerialize, CompressionKeepsOnlyWhatSavesMoreThanFifteenBytes) {
    struct Case {
        size_t body;   // after the key word
        int32_t flags; // bit 3: pad counts recorded
        uint32_t compressed;
        int result;
        int32_t length; // of the payload, or -1 for a failed write
        const char *header;
    };
    const Case cases[] = {
        {92, 0, 86, 0, 100, "00010000"},        // 86 + 15 is not below 100: as it was
        {92, 0, 84, 0, 92, "0001000400000060"}, // 8 + 84, no padding
        {92, 8, 84, 0, 92, "0001000400000060"}, // no pad in the original either
        {90, 8, 81, 0, 92, "0001004700000060"}, // 2 pad octets before, 3 after
        {90, 0, 81, 0, 92, "0001000700000060"}, // unrecorded: bits 5-6 stay 0
        {92, 0, 10, -3, 100, "00010000"},       // does not fit: as it was
        {92, 0, 10, -1, -1, nullptr},           // an error fails the write
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compressed);
        PayloadBench b(c.body);
        const MOXOsapiCompressionPlugin cp = ScriptedCompression::plugin();
        b.in.property.compressionPlugin = &cp;
        b.in.property.flags = c.flags;
        b.make();
        ScriptedCompression::length = c.compressed;
        ScriptedCompression::result = c.result;
        LogCapture log(PRESLog_setBitmaps);
        const std::string payload = b.write();
        if (c.length < 0) {
            EXPECT_EQ(payload, "");
            EXPECT_TRUE(log.contains("error compressing serialized data")) << log.all("\n");
            EXPECT_EQ(b.plugin.buffersOut, 1) << "the entry's, the plugin takes it back";
            continue;
        }
        ASSERT_EQ(b.payload().length, c.length);
        EXPECT_EQ(payload.substr(0, std::strlen(c.header)), c.header);
        // The plugin is given the body after the header, and the room past
        // the 8-byte header less 3 octets of padding.
        EXPECT_EQ(ScriptedCompression::inputSeen, 4 + c.body + (c.body % 4 ? 4 - c.body % 4 : 0));
        EXPECT_EQ(ScriptedCompression::capacitySeen, 128u - 11) << "the room of the sample";
        if (c.length == 92 && c.compressed == 81) {
            EXPECT_EQ(payload.substr(2 * 89), "000000"); // zero padding
        }
        if (c.length == 100) {
            EXPECT_TRUE(c.result != 0 || log.contains("compressed sample size increased after "
                                                      "compression for topic 'Square' with type "
                                                      "'ShapeType'"))
                << log.all("\n");
        }
        // Exactly one buffer is out: the one the payload now lives in.
        EXPECT_EQ(b.plugin.buffersOut, 1);
    }
}

// Whether a payload is worth compressing: never without a plugin, always
// when forced or at threshold 0, for writes only from the threshold and
// when the plugin's overhead leaves something to save, always for batches.
TEST(WriterHistoryDriverSerialize, CompressionIsNeededByThresholdOverheadAndKind) {
    struct Case {
        bool plugin;
        int32_t threshold;
        bool force;
        uint32_t size;
        int32_t kind;
        int needed;
    };
    const int32_t W = PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE;
    const int32_t B = PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH;
    const int32_t BE = PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET;
    const Case cases[] = {
        {false, 0, true, 1000, W, 0}, {true, 0, false, 1, W, 1},     {true, 100, true, 1, W, 1},
        {true, 100, false, 99, W, 0}, {true, 100, false, 100, W, 1}, {true, 10, false, 19, W, 0},
        {true, 10, false, 20, W, 1},  {true, 100, false, 1, B, 1},   {true, 100, false, 1, BE, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threshold << " " << c.size << " " << c.kind);
        PayloadBench b(0);
        const MOXOsapiCompressionPlugin cp = ScriptedCompression::plugin(11);
        if (c.plugin) {
            b.in.property.compressionPlugin = &cp;
        }
        b.in.property.compressionThreshold = c.threshold;
        b.make();
        b.d->forceCompression = c.force ? 1 : 0;
        EXPECT_EQ(PRESWriterHistoryDriver_isCompressionNeeded(b.d.get(), c.size, c.kind), c.needed);
    }
}

// The header: id, 0, then the pad counts and the plugin's id in one octet,
// then the uncompressed length, big-endian.
TEST(WriterHistoryDriverSerialize, CompressionHeaderCarriesIdPadsPluginAndLength) {
    PayloadBench b(0);
    const MOXOsapiCompressionPlugin cp = ScriptedCompression::plugin();
    b.in.property.compressionPlugin = &cp;
    b.make();
    char out[8]{};
    REDABuffer buffer{8, out};
    ASSERT_EQ(
        PRESWriterHistoryDriver_setCompressionHeader(b.d.get(), &buffer, 0x0007, 0x01020304u, 3, 2),
        1);
    EXPECT_EQ(hex(out, 8), "0007006601020304");
    REDABuffer tooShort{7, out};
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_setCompressionHeader(b.d.get(), &tooShort, 1, 1, 0, 0), 0);
    EXPECT_TRUE(log.contains("uncompressed length")) << log.all("\n");
}

// With noTransform the payload is left as serialized.
TEST(WriterHistoryDriverSerialize, NoTransformLeavesThePayloadAsSerialized) {
    PayloadBench b(92);
    const MOXOsapiCompressionPlugin cp = ScriptedCompression::plugin();
    b.in.property.compressionPlugin = &cp;
    b.make();
    ScriptedCompression::length = 10;
    ScriptedCompression::result = 0;
    ScriptedCompression::inputSeen = 0;
    MIGGeneratorSerializedData entry{1, {0, nullptr}, 0};
    PRESWriterHistoryDriver_setSerializationUserData(b.d.get(), &b.sample);
    ASSERT_EQ(PRESWriterHistoryDriver_serializeSample(b.d.get(), &entry, nullptr, &b.bench->sample,
                                                      1, 1, nullptr, nullptr),
              1);
    EXPECT_EQ(entry.buffer.length, 100);
    EXPECT_EQ(ScriptedCompression::inputSeen, 0u);
    EXPECT_EQ(hex(entry.buffer.pointer, 8), "0001000004030201");
}

// The real plugins: what Python's zlib and bz2 modules, and an LZ4 block
// decoder, inflate equals the serialized body.
TEST(WriterHistoryDriverSerialize, RealCompressionPluginsInflateToTheBody) {
    const struct {
        const MOXOsapiCompressionPlugin *plugin;
        const char *name;
    } plugins[] = {{&MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, "zlib"},
                   {&MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2, "bzip2"},
                   {&MOX_OSAPI_COMPRESSION_PLUGIN_LZ4, "lz4"}};
    for (const auto &p : plugins) {
        for (size_t body : {100u, 101u, 102u, 103u}) {
            SCOPED_TRACE(testing::Message() << p.name << " " << body);
            PayloadBench b(0);
            for (size_t i = 0; i < body; ++i) {
                b.type.body.push_back(static_cast<unsigned char>("abcd"[i % 4]));
            }
            b.type.sampleMaxSize = 256;
            b.in.property.compressionPlugin = p.plugin;
            b.in.property.flags = 0x8;
            b.make();
            const std::string payload = b.write();
            ASSERT_NE(payload, "");
            ASSERT_LT(b.payload().length, 100) << payload;
            EXPECT_EQ(b.payload().length % 4, 0);
            // The body as serialized: key word, body, zero padding.
            std::string expected = "04030201";
            for (size_t i = 0; i < body; ++i) {
                expected += hex(&"abcd"[i % 4], 1);
            }
            for (size_t i = body; i % 4 != 0; ++i) {
                expected += "00";
            }
            EXPECT_EQ(runPython(std::string(p.name) + " " + payload + " " + expected), "ok");
            const unsigned options = static_cast<unsigned char>(b.payload().pointer[3]);
            EXPECT_EQ((options >> 2) & 7, static_cast<unsigned>(p.plugin->id));
            EXPECT_EQ((options >> 5) & 3, (4 - body % 4) % 4) << "the original's pad";
        }
    }
}

namespace {

// A protection plugin that puts a revision word before the payload and
// may claim more room than it had.
struct Protection {
    static inline uint32_t extra = 16, claimedExtra = 0, revision = 7;
    static inline int calls = 0;
    static uint32_t size(PRESParticipant *, uint32_t s, void *) { return s + extra; }
    static int encode(PRESParticipant *, REDABuffer *out, const REDABuffer *in, int32_t, void *,
                      REDAWorker *) {
        ++calls;
        if (out->length < in->length + 4) {
            return 0;
        }
        const uint32_t word = revision << 8;
        for (int i = 0; i < 4; ++i) {
            out->pointer[i] = static_cast<char>(word >> (24 - 8 * i));
        }
        std::memcpy(out->pointer + 4, in->pointer, static_cast<size_t>(in->length));
        out->length =
            claimedExtra != 0 ? out->length + static_cast<int32_t>(claimedExtra) : in->length + 4;
        return 1;
    }
    static void install(Security &s) {
        using Op = PRESParticipantSecurityOperation;
        s.plugins.setOperation(PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE,
                               reinterpret_cast<Op>(&size));
        s.plugins.setOperation(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_SERIALIZED_DATA,
                               reinterpret_cast<Op>(&encode));
        extra = 16;
        claimedExtra = 0;
        revision = 7;
        calls = 0;
    }
};

} // namespace

// A protected payload is the plugin's output in a buffer sized at creation
// by the encoded size; the revision that protected it joins the key
// revision list under the sample's number.
TEST(WriterHistoryDriverSerialize, ProtectedPayloadsCarryTheirKeyRevision) {
    PayloadBench b(20);
    b.protect();
    Protection::install(*b.security);
    b.make();
    ASSERT_EQ(b.d->sampleUserDataSize[0].size, 144) << "128 and the 16 of protection";
    b.bench->sample.generatorSample.sn = REDASequenceNumber{0, 5};
    const std::string payload = b.write();
    ASSERT_EQ(payload.substr(0, 24), "000007000001000004030201");
    EXPECT_EQ(b.payload().length, 4 + 28);
    EXPECT_EQ(Protection::calls, 1);
    EXPECT_EQ(b.plugin.buffersOut, 1);
    if (b.d->keyRevisionSampleSnList != nullptr) {
        const REDASequenceNumber sn{0, 5};
        EXPECT_TRUE(REDASequenceNumberIntervalList_containsSequenceNumber(
            b.d->keyRevisionSampleSnList, &sn));
        const REDASequenceNumberInterval *i =
            REDASequenceNumberIntervalList_getFirstInterval(b.d->keyRevisionSampleSnList);
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(i->userDataLength, 4);
        uint32_t r = 0;
        std::memcpy(&r, i->userData, 4);
        EXPECT_EQ(r, 7u);
    } else {
        ADD_FAILURE() << "a protected writer with key revisions keeps the list";
    }
}

// A payload whose encoded size outgrows the room fails the write with
// out-of-resources and says why; an encoder claiming more than the room is
// an error; neither writes past the buffer.
TEST(WriterHistoryDriverSerialize, ProtectionNeverOverrunsTheRoom) {
    for (int claim : {0, 1}) {
        SCOPED_TRACE(claim);
        PayloadBench b(20);
        b.protect();
        Protection::install(*b.security);
        b.make();
        Protection::extra = claim == 0 ? 200 : 16;
        Protection::claimedExtra = claim == 0 ? 0 : 4;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(b.write(), "");
        EXPECT_EQ(Protection::calls, claim);
        EXPECT_TRUE(log.contains(claim == 0 ? "is too small for the sample's required buffer size"
                                            : "exceeds max. buffer size"))
            << log.all("\n");
        for (const auto &buffer : b.plugin.buffers) {
            const size_t size = buffer->size() - 8;
            EXPECT_EQ(hex(buffer->data() + size, 8), "5a5a5a5a5a5a5a5a");
        }
        EXPECT_EQ(b.plugin.buffersOut, 1) << "the transformation buffer went back";
    }
    // The out-of-resources answer of the encoder itself.
    PayloadBench b(20);
    b.protect();
    Protection::install(*b.security);
    b.make();
    Protection::extra = 200;
    char out[64];
    REDABuffer output{64, out};
    const REDABuffer input{32, out};
    EXPECT_EQ(PRESWriterHistoryDriverSecurity_encode(&b.d->security, &output, &input, nullptr,
                                                     nullptr, nullptr, nullptr),
              PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(output.length, 0);
}

// Through add: a history that hands its parameters to initializeSample
// sees the write fail when protection does not fit.
TEST(WriterHistoryDriverSerialize, AFailedProtectionFailsTheWrite) {
    PayloadBench b(20);
    b.protect();
    Protection::install(*b.security);
    b.make();
    b.plugin.initializeSamples = &b.bench->sample;
    Protection::extra = 200;
    LogCapture log(PRESLog_setBitmaps);
    int reason = 0;
    EXPECT_EQ(write(b.d.get(), 1, &reason), 0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR);
    EXPECT_TRUE(log.contains("is too small for the sample's required buffer size"))
        << log.all("\n");
}

// The in-memory history hands initializeSample no parameters: the driver
// takes those of the add in progress, so the history's sample carries the
// serialized write.
TEST(WriterHistoryDriverSerialize, TheInMemoryHistorySamplesCarryTheSerializedWrite) {
    FakeType type;
    type.body = {0xB0, 0xB1, 0xB2};
    type.sampleMaxSize = 64;
    MemoryPlugin memory;
    DriverInputs in;
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    Sample s{0x01020304};
    PAVO_WriterHistory_Sample *samples[4] = {};
    int32_t ids[4] = {};
    int count = 0, reason = 0;
    const MOXNtpTime ts{1, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d.get(), &reason, nullptr, nullptr, nullptr, samples,
                                               &count, ids, 0, nullptr, nullptr, nullptr, &s,
                                               nullptr, &ts, &ts, nullptr, nullptr, 0, 0, 0,
                                               nullptr, nullptr),
              1)
        << reason;
    ASSERT_EQ(count, 1);
    const REDABuffer &payload = samples[0]->generatorSample.serializedData[0].buffer;
    EXPECT_EQ(hex(payload.pointer, static_cast<size_t>(payload.length)),
              "0000000001020304b0b1b200");
    EXPECT_EQ(d->addParams, nullptr);
    PRESWriterHistoryDriver_finish(d.get(), samples[0], &ts, nullptr);
}
