// Attaching participants and endpoints to the participant plugins: the
// pools each form creates, a writer's buffers, and failures undone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "disc/disc_log.h"
#include "pres/pres_property.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_buffer.h"
#include "support/logCapture.h"

namespace {

using Attach = void *(*)(void *, const PRESTypePluginEndpointInfo *, int, void *);

struct FormCase {
    const char *name;
    Attach attach;
    bool bootstrapPools;
    bool configPools;
    uint32_t (*bound)(void *, int, uint16_t, uint32_t);
};

const FormCase kForms[] = {
    {"bootstrap", DISCBuiltinTopicParticipantBootstrapDataPlugin_onEndpointAttached, true, false,
     DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleMaxSize},
    {"config", DISCBuiltinTopicParticipantConfigDataPlugin_onEndpointAttached, false, true,
     DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleMaxSize},
    {"full", DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached, true, true,
     DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize},
};

// The endpoint's attributes: every limit above 0 unless a test changes one.
struct ParticipantEndpointAttributes {
    std::vector<PRESProperty> entries;
    ParticipantEndpointAttributes(const char *userDataMax = "128") {
        add(DISC_PROPERTY_USER_DATA_MAX_LENGTH, userDataMax);
        add(DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "8");
        add(DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "512");
        add(DISC_PROPERTY_MAX_PARTITIONS, "4");
        add(DISC_PROPERTY_PARTITION_MAX_LENGTH, "64");
        add(DISC_PROPERTY_TRANSPORT_INFO_LIST_MAX_LENGTH, "4");
        add(DISC_PROPERTY_IDENTITY_TOKEN_LENGTH, "512");
        add(DISC_PROPERTY_PERMISSIONS_TOKEN_LENGTH, "512");
    }
    void add(const char *name, const char *value) {
        entries.push_back({const_cast<char *>(name), const_cast<char *>(value), 0});
    }
};

PRESTypePluginEndpointInfo endpointInfo(int32_t kind, ParticipantEndpointAttributes &attributes,
                                        int32_t maxSamples = 4) {
    PRESTypePluginEndpointInfo info{};
    info.kind = kind;
    info.guidLength = 16;
    info.endpointInfoWord = 1;
    info.initialSamples = maxSamples > 0 ? 1 : 0;
    info.maxSamples = maxSamples;
    info.batchMaxSamples = -1;
    info.batchMaxDataBytes = -1;
    info.initialBatches = 1;
    info.maxBatches = -1;
    info.attributes = {static_cast<int32_t>(attributes.entries.size()), attributes.entries.data()};
    return info;
}

struct Participant {
    void *data = DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantAttached(
        nullptr, nullptr, 1, nullptr, nullptr);
    ~Participant() { DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantDetached(data); }
};

TEST(DiscParticipantEndpoint, EachFormCreatesItsPoolGroupsAndServesSamples) {
    Participant participant;
    ASSERT_NE(participant.data, nullptr);
    for (const FormCase &form : kForms) {
        SCOPED_TRACE(form.name);
        ParticipantEndpointAttributes attributes;
        const PRESTypePluginEndpointInfo info =
            endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER, attributes);
        auto *data = static_cast<DISCBuiltinTopicParticipantDataPluginEndpointData *>(
            form.attach(participant.data, &info, 1, nullptr));
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->pool, nullptr);
        ASSERT_NE(data->rtpsContext, nullptr);
        const DISCBuiltinTopicParticipantDataPool &pool = *data->pool;
        EXPECT_EQ(pool.userDataMaxLength, 128);
        EXPECT_EQ(pool.propertyListMaxSerializedSize, 4 + 16 * 8 + 512);
        EXPECT_NE(pool.parameterPool, nullptr);
        EXPECT_NE(pool.partitionPool, nullptr);
        EXPECT_EQ(pool.samplePool,
                  static_cast<PRESTypePluginDefaultEndpointData *>(data->defaultEndpointData)
                      ->pool->samplePool);
        EXPECT_NE(pool.samplePool, nullptr);
        for (REDAFastBufferPool *p : {pool.domainTagPool, pool.transportInfoPool,
                                      pool.identityTokenPool, pool.permissionsTokenPool}) {
            EXPECT_EQ(p != nullptr, form.bootstrapPools);
        }
        for (REDAFastBufferPool *p :
             {pool.userDataPool, pool.propertyListPool, pool.participantNamePool}) {
            EXPECT_EQ(p != nullptr, form.configPools);
        }
        // The pools serve as many samples as the endpoint allows.
        void *handles[4] = {};
        void *samples[4] = {};
        for (int i = 0; i < 4; ++i) {
            samples[i] = DISCBuiltinTopicParticipantCommonDataPlugin_getSample(data, &handles[i]);
            ASSERT_NE(samples[i], nullptr) << i;
        }
        for (int i = 0; i < 4; ++i) {
            DISCBuiltinTopicParticipantCommonDataPlugin_returnSample(data, samples[i], handles[i]);
        }
        DISCBuiltinTopicParticipantCommonDataPlugin_onEndpointDetached(data);
    }
}

TEST(DiscParticipantEndpoint, NoSamplesMeansNoPoolsButTheLimitsAreRead) {
    for (const FormCase &form : kForms) {
        SCOPED_TRACE(form.name);
        ParticipantEndpointAttributes attributes;
        const PRESTypePluginEndpointInfo info =
            endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER, attributes, 0);
        auto *data = static_cast<DISCBuiltinTopicParticipantDataPluginEndpointData *>(
            form.attach(nullptr, &info, 1, nullptr));
        ASSERT_NE(data, nullptr);
        const DISCBuiltinTopicParticipantDataPool &pool = *data->pool;
        EXPECT_EQ(pool.partitionMaxLength, 64);
        EXPECT_EQ(pool.identityTokenLength, 512u);
        for (REDAFastBufferPool *p :
             {pool.parameterPool, pool.partitionPool, pool.domainTagPool, pool.userDataPool,
              pool.participantNamePool, pool.samplePool}) {
            EXPECT_EQ(p, nullptr);
        }
        DISCBuiltinTopicParticipantCommonDataPlugin_onEndpointDetached(data);
    }
}

TEST(DiscParticipantEndpoint, AWriterGetsBuffersOfTheFormsBound) {
    Participant participant;
    for (const FormCase &form : kForms) {
        SCOPED_TRACE(form.name);
        ParticipantEndpointAttributes attributes;
        PRESTypePluginEndpointInfo info =
            endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER, attributes);
        // The writer serializes in PL_CDR_LE.
        unsigned char encapsulation[16] = {};
        const uint16_t id = DISC_ENCAPSULATION_PL_CDR_LE;
        std::memcpy(encapsulation, &id, sizeof id);
        info.encapsulationCount = 1;
        info.encapsulations = encapsulation;
        void *data = form.attach(participant.data, &info, 1, nullptr);
        ASSERT_NE(data, nullptr);
        REDABuffer buffer{};
        ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_getBuffer(data, &buffer, id, nullptr),
                  1);
        ASSERT_NE(buffer.pointer, nullptr);
        EXPECT_GE(static_cast<uint32_t>(buffer.length), form.bound(data, 1, id, 0));
        DISCBuiltinTopicParticipantCommonDataPlugin_returnBuffer(data, &buffer, id);
        DISCBuiltinTopicParticipantCommonDataPlugin_onEndpointDetached(data);
    }
}

TEST(DiscParticipantEndpoint, AMalformedLimitFailsTheAttachmentCleanly) {
    for (const FormCase &form : kForms) {
        SCOPED_TRACE(form.name);
        pavo::test::LogCapture log(DISCLog_setBitmaps);
        ParticipantEndpointAttributes attributes("lots");
        const PRESTypePluginEndpointInfo info =
            endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER, attributes);
        EXPECT_EQ(form.attach(nullptr, &info, 1, nullptr), nullptr);
        EXPECT_TRUE(log.contains("invalid value 'lots' for property")) << log.all("\n");
        EXPECT_TRUE(log.contains("Endpoint pool properties")) << log.all("\n");
    }
    // NULL endpoint data is accepted.
    DISCBuiltinTopicParticipantCommonDataPlugin_onEndpointDetached(nullptr);
}

} // namespace
