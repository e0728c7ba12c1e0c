// The participant's size rules: encoded serialized samples and batch buffers.
#include <gtest/gtest.h>

#include "osapi/osapi_compression.h"
#include "pres/pres_participant.h"
#include "pres/pres_typePlugin.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"

namespace {

using pavo::test::LogCapture;

// A security stand-in whose encoding adds a fixed number of octets.
struct ParticipantEncoder {
    // Signed and 64 bits wide, so one field can hold both the -10 and the 0xFFFFFFF0 of the size
    // table. The sum is cut back to 32 bits on return: 10 + 0xFFFFFFF0 comes out as 0xFFFFFFFA.
    static inline int64_t added = 0;
    static inline uint32_t lastSize = 0;
    static inline PRESParticipant *lastParticipant = nullptr;
    static uint32_t encodedSize(PRESParticipant *participant, uint32_t size, void *) {
        lastSize = size;
        lastParticipant = participant;
        return static_cast<uint32_t>(int64_t{size} + added);
    }
};

class SizeRules : public ::testing::Test {
  protected:
    void SetUp() override {
        // The table holds one generic function type, so the entry must have exactly the signature
        // the participant casts it back to. The other slots stay null.
        operations_[PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE] =
            reinterpret_cast<PRESParticipantSecurityOperation>(&ParticipantEncoder::encodedSize);
        participant_.securityPlugins.operations = operations_;
        // The encoder's fields are static and outlive a test, so a value set by an earlier test
        // would otherwise change the sizes here.
        ParticipantEncoder::added = 0;
    }
    PRESParticipantSecurityOperation operations_[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT] = {};
    PRESParticipant participant_{};
};

TEST_F(SizeRules, EncodedSerializedSampleSize) {
    const struct {
        uint32_t size;
        int64_t added;
        uint32_t encoded;
    } cases[] = {
        {0xFFFFFFFFu, 0, 0x7FFFFBFCu}, // the largest size, rounded up, stays below 0x7FFFFC00
        {0x7FFFFBFCu, 0, 0x7FFFFBFCu},
        {5, 0, 8},
        {100, 28, 128},
        {10, -10, 12},                 // an encoding that shrinks is not taken
        {10, 0xFFFFFFF0, 0x7FFFFBFCu}, // nor one beyond the largest size
        {0, 0, 0},
    };
    for (const auto &c : cases) {
        ParticipantEncoder::added = c.added;
        EXPECT_EQ(PRESParticipant_getEncodedSerializedSampleSize(&participant_, c.size), c.encoded)
            << std::hex << c.size;
    }
    // The participant under test is handed on to the encoder, not a copy or null.
    EXPECT_EQ(ParticipantEncoder::lastParticipant, &participant_);
    // The size is cut to 0x7FFFFBFF before the encoder sees it, and the last row left nothing to
    // add. The aligned result is 0x7FFFFBFC, because rounding 0x7FFFFBFF up would give 0x7FFFFC00.
    PRESParticipant_getEncodedSerializedSampleSize(&participant_, 0xFFFFFFFFu);
    EXPECT_EQ(ParticipantEncoder::lastSize, 0x7FFFFBFFu);

    // Without security plugins the size is only aligned.
    PRESParticipant plain{};
    EXPECT_EQ(PRESParticipant_getEncodedSerializedSampleSize(&plain, 5), 8u);
    // A null participant is accepted and treated like one without plugins, with the same upper
    // limit.
    EXPECT_EQ(PRESParticipant_getEncodedSerializedSampleSize(nullptr, 0xFFFFFFFFu), 0x7FFFFBFCu);
}

// The expectations run inside the callback: the plugin must be asked about samples of 96, the
// given 100 less 4, and about the batch's 4 samples.
int fixedOverhead(const MOXOsapiCompressionPlugin *, uint32_t *overhead, uint32_t sampleSize,
                  uint32_t sampleCount) {
    EXPECT_EQ(sampleSize, 96u);
    EXPECT_EQ(sampleCount, 4u);
    *overhead = 10;
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

// Leaves the overhead unwritten, so the caller has to go by the return code.
int failingOverhead(const MOXOsapiCompressionPlugin *, uint32_t *, uint32_t, uint32_t) {
    return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
}

// Each row gives a batch limit and the buffer expected for it, where 0 means the calculation was
// refused. Limiting by samples gives 4 * 96 + 4 = 388. Limiting by bytes gives 200 + 4 = 204, and
// 65 + 4 = 69 is rounded up to 72. With compression, 384 + 10 + 4 + 4 = 402 becomes 404. A limit
// of -1 means unlimited, while -2 is rejected.
TEST_F(SizeRules, BatchBufferSize) {
    MOXOsapiCompressionPlugin withOverhead{};
    withOverhead.getStreamMaxOverhead = fixedOverhead;
    MOXOsapiCompressionPlugin withoutStreams{};
    MOXOsapiCompressionPlugin failing{};
    failing.getStreamMaxOverhead = failingOverhead;
    const struct {
        const char *what;
        int32_t maxDataBytes;
        int32_t maxSamples;
        uint32_t sampleSize;
        const MOXOsapiCompressionPlugin *compression;
        int encoded;
        int size;
    } cases[] = {
        {"samples", -1, 4, 100, nullptr, 0, 4 * 96 + 4},
        {"data bytes", 200, 4, 100, nullptr, 0, 204},
        {"data bytes below a sample", 64, 4, 100, nullptr, 0, 68},
        {"unaligned data bytes", 65, 4, 100, nullptr, 0, 72},
        {"unlimited samples", -1, -1, 100, nullptr, 0, 0x7FFFFBFC},
        {"empty samples", -1, 4, 0, nullptr, 0, 0x7FFFFBFC},
        {"compression", -1, 4, 100, &withOverhead, 0, 384 + 10 + 4 + 4 + 2},
        {"compression without streams", -1, 4, 100, &withoutStreams, 0, 384 + 4 + 4},
        {"compression fails", -1, 4, 100, &failing, 0, 0},
        {"encoded", -1, 4, 100, nullptr, 1, 388 + 16},
        {"negative data bytes", -2, 4, 100, nullptr, 0, 0},
    };
    // The encoder is installed for all rows, but the 16 octets may show up only where
    // encodedPayload is set: 388 + 16 = 404.
    ParticipantEncoder::added = 16;
    LogCapture log(PRESLog_setBitmaps);
    for (const auto &c : cases) {
        PRESTypePluginEndpointInfo info{};
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER;
        info.batchMaxDataBytes = c.maxDataBytes;
        info.batchMaxSamples = c.maxSamples;
        info.compressionPlugin = c.compression;
        info.encodedPayload = c.encoded;
        EXPECT_EQ(PRESParticipant_calculateBatchBufferSize(&participant_, &info, c.sampleSize),
                  c.size)
            << c.what;
    }
    // The 64 in the text ties the message to one row, since 65 is below 100 too. It is a warning:
    // that row still gets its 68 octets.
    EXPECT_EQ(log.count("batch.max_data_bytes QoS value (64) is smaller than the maximum "
                        "serialized size of an individual sample (100)"),
              1)
        << log.all();
    // Comes from the failing plugin alone; a plugin with no overhead function at all is no error.
    EXPECT_EQ(log.count("!get compression overhead"), 1) << log.all();
}

// The scriptable security table answers through its slots, records each
// call, and lets a handler write what a slot hands back.
TEST(SecurityTable, ScriptedSlots) {
    pavo::test::SecurityPlugins plugins;
    PRESParticipant participant{};
    participant.securityPlugins = plugins.record();

    // With no handler set the slot hands the size back unchanged, and 20 is already a multiple of
    // four.
    EXPECT_EQ(PRESParticipant_getEncodedSerializedSampleSize(&participant, 20), 20u);
    plugins.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE,
                       [](const pavo::test::SecurityCall &call) {
                           // The first recorded argument is the size, since the participant is
                           // kept apart from the arguments: 20 + 32 = 52.
                           return static_cast<int64_t>(call.args[0] + 32);
                       });
    EXPECT_EQ(PRESParticipant_getEncodedSerializedSampleSize(&participant, 20), 52u);

    // These slots are called directly through the table, so the generic pointer has to be cast
    // back to the slot's own signature first.
    const auto validate = reinterpret_cast<PRESParticipantSecurityValidateIdentityStatusFnc>(
        plugins.operations()[PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS]);
    MOXNtpTime expiration{};
    EXPECT_EQ(validate(&participant, &expiration, nullptr, nullptr),
              PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID);
    plugins.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                      PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_UNSUPPORTED);
    EXPECT_EQ(validate(&participant, &expiration, nullptr, nullptr),
              PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_UNSUPPORTED);

    const auto returnToken = reinterpret_cast<PRESParticipantSecurityReturnTokenFnc>(
        plugins.operations()[PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN]);
    plugins.setResult(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN, 0);
    EXPECT_EQ(returnToken(&participant, nullptr, nullptr), 0);

    // Slots are listed in call order: two size queries, two identity checks, one token return.
    EXPECT_EQ(plugins.slots(), (std::vector<int>{45, 45, 14, 14, 3}));
    const std::vector<pavo::test::SecurityCall> calls = plugins.calls();
    // Index 2 is the first identity check, whose first argument after the participant is the
    // address of expiration.
    EXPECT_EQ(calls[2].args[0], pavo::test::securityWord(&expiration));
    EXPECT_EQ(calls[2].participant, &participant);
    EXPECT_EQ(plugins.count(45), 2);
    EXPECT_EQ(plugins.operations()[15], nullptr) << "a slot the table does not fill stays empty";
}

} // namespace
