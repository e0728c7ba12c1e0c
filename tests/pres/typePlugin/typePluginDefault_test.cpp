// The default participant and endpoint data: sample assignability, sample
// and key pools, the key-hash stream, the writer's buffer pools and the
// built-in type configuration.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "../presFixture.h"
#include "pres/pres_log.h"
#include "pres/pres_participant.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_thresholdBuffer.h"
#include "support/logCapture.h"
#include "typePluginFixture.h"
#include "xcdr/xcdr_program.h"

namespace {

using pavo::test::attributesOf;
using pavo::test::endpointInfo;
using pavo::test::LogCapture;
using pavo::test::PropertyList;

constexpr const char *kPoolKey =
    "dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size";

// ---- a type with counted samples ----

int g_live = 0;

void *createThing() {
    ++g_live;
    return new int64_t(0);
}
void destroyThing(void *p) {
    --g_live;
    delete static_cast<int64_t *>(p);
}
int createThingWithParam(void *address, void *param) {
    ++*static_cast<int *>(param);
    *static_cast<void **>(address) = createThing();
    return 1;
}
void destroyThingWithParam(void *address, void *param) {
    --*static_cast<int *>(param);
    destroyThing(*static_cast<void **>(address));
}

struct Endpoint {
    PRESTypePluginDefaultEndpointData *data;
    explicit Endpoint(const PRESTypePluginEndpointInfo &info,
                      PRESTypePluginDefaultParticipantData *participant = nullptr)
        : data(PRESTypePluginDefaultEndpointData_new(participant, &info, createThing, destroyThing,
                                                     createThing, destroyThing)) {}
    ~Endpoint() { PRESTypePluginDefaultEndpointData_delete(data); }
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;
};

struct MaskRestorer {
    uint32_t saved = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
    ~MaskRestorer() { MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved); }
};

TEST(TypePluginParticipantData, Defaults) {
    PropertyList none{};
    const auto list = attributesOf(none);
    PRESTypePluginDefaultParticipantData *data = PRESTypePluginDefaultParticipantData_new(&list);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bufferPool, nullptr);
    EXPECT_EQ(data->reservedA, -2);
    EXPECT_EQ(data->reservedB, 0);
    EXPECT_EQ(data->reservedC, -2);
    EXPECT_EQ(data->odbcWriterHistory, 0);
    EXPECT_EQ(data->odbcSampleCacheInitSize, 32);
    EXPECT_EQ(data->interpreterPrograms, nullptr);
    EXPECT_EQ(data->builtinTypeConfig, nullptr);
    PRESTypePluginDefaultParticipantData_delete(data);
    PRESTypePluginDefaultParticipantData_delete(nullptr);
}

TEST(TypePluginParticipantData, DatabaseHistorySettings) {
    LogCapture log(PRESLog_setBitmaps);
    const struct {
        const char *plugin;
        const char *cache;
        bool created;
        int32_t odbc;
        int32_t cacheSize;
    } cases[] = {
        {"dds.data_writer.history.odbc_plugin.builtin", "-5", true, 1, 0},
        {"dds.data_writer.history.ODBC_plugin.builtin", "0x10", true, 0, 16},
        {"x", "many", false, 0, 0},
    };
    for (const auto &c : cases) {
        PropertyList props{
            {"dds.data_writer.history.plugin_name", c.plugin},
            {"dds.data_writer.history.odbc_plugin.builtin.sample_cache_init_size", c.cache}};
        const auto list = attributesOf(props);
        PRESTypePluginDefaultParticipantData *data =
            PRESTypePluginDefaultParticipantData_new(&list);
        ASSERT_EQ(data != nullptr, c.created) << c.cache;
        if (data != nullptr) {
            EXPECT_EQ(data->odbcWriterHistory, c.odbc);
            EXPECT_EQ(data->odbcSampleCacheInitSize, c.cacheSize);
            PRESTypePluginDefaultParticipantData_delete(data);
        }
    }
    EXPECT_TRUE(log.contains("failed numeric conversion from 'many'")) << log.all();
    EXPECT_TRUE(log.contains("ODBC cache size")) << log.all();
}

TEST(TypePluginSampleAssignability, ComplianceMask) {
    MaskRestorer restore;
    PropertyList none{};
    const auto list = attributesOf(none);
    const struct {
        uint32_t mask;
        unsigned char enumValue;
        unsigned char discriminator;
    } cases[] = {{0x68C, 0, 0}, {0x70, 1, 1}, {0x30, 1, 2}, {0x40, 0, 0}};
    for (const auto &c : cases) {
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(c.mask);
        PRESTypePluginSampleAssignabilityProperty p{9, 9};
        ASSERT_EQ(PRESTypePluginSampleAssignabilityProperty_initialize(&p, &list, nullptr), 1);
        EXPECT_EQ(p.acceptUnknownEnumValue, c.enumValue) << std::hex << c.mask;
        EXPECT_EQ(p.acceptUnknownUnionDiscriminator, c.discriminator) << std::hex << c.mask;
    }
}

TEST(TypePluginSampleAssignability, Properties) {
    MaskRestorer restore;
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(0);
    constexpr const char *kEnum = "dds.sample_assignability.accept_unknown_enum_value";
    constexpr const char *kDisc = "dds.sample_assignability.accept_unknown_union_discriminator";
    constexpr const char *kMask = "dds.xtypes.compliance_mask";
    const PRESTypePluginSampleAssignabilityProperty fallback{1, 2};
    const struct {
        const char *name;
        const char *value;
        bool withDefault;
        int ok;
        unsigned char enumValue;
        unsigned char discriminator;
        const char *message;
    } cases[] = {
        {kEnum, "yes", false, 1, 1, 0, nullptr},
        {kDisc, "2", false, 1, 0, 2, nullptr},
        {kDisc, "true", true, 1, 1, 1, nullptr},
        {kDisc, "3", false, 0, 0, 0, "accept_unknown_union_discriminator property"},
        {kEnum, "perhaps", false, 0, 0, 0, "accept_unknown_enum_value property"},
        {kMask, "0x70", false, 1, 1, 1, nullptr},
        {kMask, "0x30", true, 1, 1, 2, nullptr},
        {kMask, "lots", false, 0, 0, 0, "dds.xtypes.compliance_mask property"},
        {"other", "x", true, 1, 1, 2, nullptr},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        PropertyList props{{c.name, c.value}};
        const auto list = attributesOf(props);
        PRESTypePluginSampleAssignabilityProperty p{9, 9};
        EXPECT_EQ(PRESTypePluginSampleAssignabilityProperty_initialize(
                      &p, &list, c.withDefault ? &fallback : nullptr),
                  c.ok)
            << c.name << "=" << c.value;
        if (c.ok) {
            EXPECT_EQ(p.acceptUnknownEnumValue, c.enumValue) << c.name << "=" << c.value;
            EXPECT_EQ(p.acceptUnknownUnionDiscriminator, c.discriminator)
                << c.name << "=" << c.value;
        } else {
            EXPECT_EQ(p.acceptUnknownEnumValue, 9) << "left alone on failure";
            EXPECT_TRUE(log.contains(c.message)) << log.all();
        }
    }
    // Both keys given: the mask is not read at all.
    PropertyList both{{kEnum, "0"}, {kDisc, "1"}, {kMask, "not a number"}};
    const auto list = attributesOf(both);
    PRESTypePluginSampleAssignabilityProperty p{};
    EXPECT_EQ(PRESTypePluginSampleAssignabilityProperty_initialize(&p, &list, nullptr), 1);
    EXPECT_EQ(p.acceptUnknownUnionDiscriminator, 1);
}

TEST(TypePluginEndpointData, ReaderSamplePoolHoldsOneMore) {
    auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER);
    info.initialSamples = 1;
    info.maxSamples = 2;
    {
        Endpoint e(info);
        ASSERT_NE(e.data, nullptr);
        void *handles[4] = {};
        std::set<void *> samples;
        for (auto &h : handles) {
            if (void *s = PRESTypePluginDefaultEndpointData_getSample(e.data, &h)) {
                samples.insert(s);
            }
        }
        EXPECT_EQ(samples.size(), 3u);
        EXPECT_EQ(handles[3], nullptr);
        EXPECT_EQ(g_live, 3);
        PRESTypePluginDefaultEndpointData_returnSample(e.data, nullptr, handles[0]);
        void *again = nullptr;
        EXPECT_NE(PRESTypePluginDefaultEndpointData_getSample(e.data, &again), nullptr);
        EXPECT_EQ(again, handles[0]);
        for (void *h : {handles[0], handles[1], handles[2]}) {
            PRESTypePluginDefaultEndpointData_returnSample(e.data, nullptr, h);
        }
    }
    EXPECT_EQ(g_live, 0) << "every pooled sample is destroyed with the endpoint";

    // A writer, or a reader whose maximum is 0, pools no samples.
    for (auto [kind, max] : {std::pair{PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER, -1},
                             {PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER, 0}}) {
        auto other = endpointInfo(kind);
        other.maxSamples = max;
        Endpoint e(other);
        ASSERT_NE(e.data, nullptr);
        EXPECT_EQ(e.data->pool->samplePool, nullptr);
        void *h = &h;
        EXPECT_EQ(PRESTypePluginDefaultEndpointData_getSample(e.data, &h), nullptr);
        EXPECT_EQ(h, nullptr);
    }
}

TEST(TypePluginEndpointData, KeyHoldersUntilTheMaximum) {
    auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER);
    info.keyHoldersEnabled = 1;
    info.initialKeys = 1;
    info.maxKeys = 3;
    int notified = 0;
    for (bool notification : {false, true}) {
        PRESTypePluginDefaultEndpointData *data =
            notification
                ? PRESTypePluginDefaultEndpointData_newWithNotification(
                      nullptr, &info, createThingWithParam, &notified, destroyThingWithParam,
                      &notified, createThingWithParam, &notified, destroyThingWithParam, &notified)
                : PRESTypePluginDefaultEndpointData_new(nullptr, &info, createThing, destroyThing,
                                                        createThing, destroyThing);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->pool->keyPool, nullptr) << "made on the first getKey";
        std::set<void *> keys;
        void *handles[3] = {};
        for (void *&h : handles) {
            keys.insert(PRESTypePluginDefaultEndpointData_getKey(data, &h));
        }
        EXPECT_EQ(keys.size(), 3u);
        EXPECT_EQ(keys.count(nullptr), 0u);
        void *handle = &handle;
        EXPECT_EQ(PRESTypePluginDefaultEndpointData_getKey(data, &handle), nullptr);
        EXPECT_EQ(handle, nullptr);
        for (void *h : handles) {
            PRESTypePluginDefaultEndpointData_returnKey(data, nullptr, h);
        }
        PRESTypePluginDefaultEndpointData_delete(data);
        EXPECT_EQ(g_live, 0);
        EXPECT_EQ(notified, 0);
    }
    // A writer has no key holders.
    Endpoint writer(endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER));
    void *handle = nullptr;
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getKey(writer.data, &handle), nullptr);
}

TEST(TypePluginEndpointData, KeyHashStream) {
    LogCapture log(PRESLog_setBitmaps);
    const auto writer = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
    {
        Endpoint e(writer);
        ASSERT_EQ(PRESTypePluginDefaultEndpointData_createMD5Stream(e.data, 0, 0), 1);
        EXPECT_EQ(e.data->keyHashStream.buffer, nullptr);
        EXPECT_EQ(e.data->temporarySample, nullptr);
        EXPECT_EQ(g_live, 0);
    }
    const struct {
        uint32_t v1, v2;
        const char *message;
    } refused[] = {
        {0x80000000u, 0,
         "serializedKeyMaxSizeV1 value (2147483648) exceeds max. representable INT32."},
        {4, 0xFFFFFFFFu,
         "serializedKeyMaxSizeV2 value (4294967295) exceeds max. representable INT32."},
    };
    for (const auto &c : refused) {
        log.clear();
        Endpoint e(writer);
        EXPECT_EQ(PRESTypePluginDefaultEndpointData_createMD5Stream(e.data, c.v1, c.v2), 0);
        EXPECT_TRUE(log.contains(c.message)) << log.all();
    }
    {
        Endpoint e(writer);
        ASSERT_EQ(PRESTypePluginDefaultEndpointData_createMD5Stream(e.data, 20, 8), 1);
        EXPECT_EQ(e.data->keyHashStream.bufferLength, 20u);
        EXPECT_EQ(e.data->keyHashStream.endian, MOX_CDR_BIG_ENDIAN);
        EXPECT_EQ(e.data->keyHashStream.needByteSwap, 1);
        EXPECT_NE(e.data->temporarySample, nullptr);
        EXPECT_EQ(g_live, 1);
    }
    EXPECT_EQ(g_live, 0);
    // The endpoint's pool threshold sizes the buffer when it is set.
    for (auto [value, length] : {std::pair{"0", 1u}, {"-1", 20u}, {"60", 64u}}) {
        PropertyList props{{kPoolKey, value}};
        auto info = writer;
        info.attributes = attributesOf(props);
        Endpoint e(info);
        ASSERT_EQ(PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(e.data, &info, 20, 8),
                  1);
        EXPECT_EQ(e.data->keyHashStream.bufferLength, length) << value;
    }
}

TEST(TypePluginEndpointData, AlignedBufferSize) {
    const struct {
        uint64_t size;
        uint32_t aligned;
    } cases[] = {{0, 0},
                 {5, 8},
                 {8, 8},
                 {0x7FFFFBFC, 0x7FFFFBFC},
                 {0x7FFFFBFD, 0x7FFFFBFC},
                 {uint64_t{1} << 40, 0x7FFFFBFC}};
    for (const auto &c : cases) {
        EXPECT_EQ(PRESTypePlugin_getAlignedBufferSize(c.size), c.aligned) << c.size;
    }
}

// ---- writer pools ----

// Per-encapsulation maximum sizes for the writer pool tests.
struct Sizes {
    uint32_t byId[12] = {100, 1000, 0, 0, 0, 0, 300, 300, 0, 0, 0, 0};
    uint32_t sampleSize = 50;
};

uint32_t maxSize(void *param, int include, uint16_t id, uint32_t) {
    EXPECT_EQ(include, 1);
    return static_cast<Sizes *>(param)->byId[id < 12 ? id : 0];
}

uint32_t sampleSize(void *param, int, uint16_t, uint32_t, const void *) {
    return static_cast<Sizes *>(param)->sampleSize;
}

struct Encapsulations {
    struct Entry {
        uint16_t id;
        unsigned char rest[14];
    } entries[4] = {};
    Encapsulations(std::initializer_list<uint16_t> ids) {
        int i = 0;
        for (uint16_t id : ids) {
            entries[i++].id = id;
        }
    }
};
static_assert(sizeof(Encapsulations::Entry) == 16);

int32_t fixedInitial(const REDAThresholdBufferPool *pool) {
    return pool->fixedPool != nullptr ? pool->fixedPool->property.growth.initial : -99;
}

TEST(TypePluginWriterPool, ThresholdsAndCounts) {
    Sizes sizes;
    const struct {
        const char *name;
        const char *limit;
        bool withSizeFunction;
        int32_t initial;
        int32_t max;
        int ok;
        int32_t threshold; // of encapsulation 1
        int32_t bySample;
        const char *message;
    } cases[] = {
        {"no limit", nullptr, false, 2, -1, 1, 1000, 0, nullptr},
        {"unlimited", "-1", false, 2, -1, 1, 1000, 0, nullptr},
        {"above the maximum", "5000", false, 2, 8, 1, 1000, 0, nullptr},
        {"below, sized per sample", "100", true, 2, 8, 1, 100, 1, nullptr},
        {"below, no size function", "100", false, 2, 8, 0, 0, 0,
         "pool_buffer_max_size (100) < serialized sample max size (1000)"},
        {"initial above the maximum", nullptr, false, 10, 5, 0, 0, 0,
         "writerBufferStaticInitialSize (10) cannot be larger than writerBufferStaticMaxSize "
         "(5)"},
        {"maximum below -1", nullptr, false, 1, -3, 0, 0, 0,
         "writerBufferStaticMaxSize (-3) cannot be less than -1"},
        {"limit below -1", "-4", false, 1, -1, 0, 0, 0, "inconsistent value: "},
        {"limit no number", "big", false, 1, -1, 0, 0, 0, "error parsing property"},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        PropertyList props = c.limit != nullptr ? PropertyList{{kPoolKey, c.limit}}
                                                : PropertyList{{"unrelated", "1"}};
        auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
        info.attributes = attributesOf(props);
        info.initialSamples = c.initial;
        info.maxSamples = c.max;
        Endpoint e(info);
        ASSERT_NE(e.data, nullptr);
        EXPECT_EQ(PRESTypePluginDefaultEndpointData_createWriterPool(
                      e.data, &info, maxSize, &sizes, c.withSizeFunction ? sampleSize : nullptr,
                      c.withSizeFunction ? &sizes : nullptr),
                  c.ok)
            << c.name << log.all();
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << c.name << log.all();
        }
        if (!c.ok) {
            continue;
        }
        const PRESTypePluginPool *pool = e.data->pool;
        ASSERT_EQ(pool->encapsulationCount, 1) << "CDR little-endian when none is listed";
        EXPECT_EQ(pool->encapsulationIds[0], 1);
        EXPECT_EQ(pool->writerBufferThresholds[0], c.threshold) << c.name;
        EXPECT_EQ(pool->writerBufferSizeBySample[0], c.bySample) << c.name;
        EXPECT_EQ(PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(e.data, 1),
                  static_cast<uint32_t>(c.threshold));
        EXPECT_EQ(PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(e.data, 7),
                  0xFFFFFFFFu);
        EXPECT_EQ(fixedInitial(pool->writerBufferPools[0]), c.initial);
    }
}

TEST(TypePluginWriterPool, DatabaseHistoryStartsFromTheCacheSize) {
    Sizes sizes;
    PropertyList participantProps{
        {"dds.data_writer.history.plugin_name", "dds.data_writer.history.odbc_plugin.builtin"}};
    const auto participantList = attributesOf(participantProps);
    PRESTypePluginDefaultParticipantData *participant =
        PRESTypePluginDefaultParticipantData_new(&participantList);
    ASSERT_NE(participant, nullptr);
    PropertyList props{
        {"dds.data_writer.history.odbc_plugin.builtin.sample_cache_init_size", "-5"}};
    auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
    info.attributes = attributesOf(props);
    info.initialSamples = 10;
    info.maxSamples = 5; // not checked for a database history
    {
        Endpoint e(info, participant);
        ASSERT_EQ(PRESTypePluginDefaultEndpointData_createWriterPool(e.data, &info, maxSize, &sizes,
                                                                     nullptr, nullptr),
                  1);
        const REDAThresholdBufferPool *pool = e.data->pool->writerBufferPools[0];
        EXPECT_EQ(fixedInitial(pool), 1);
        EXPECT_LT(pool->fixedPool->property.growth.maximal, 0);
    }
    PRESTypePluginDefaultParticipantData_delete(participant);
}

TEST(TypePluginWriterPool, BuffersByEncapsulation) {
    LogCapture log(PRESLog_setBitmaps);
    Sizes sizes;
    Encapsulations encapsulations{0, 6, 7};
    auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
    info.encapsulationCount = 3;
    info.encapsulations = encapsulations.entries;
    Endpoint e(info);
    ASSERT_EQ(PRESTypePluginDefaultEndpointData_createWriterPool(e.data, &info, maxSize, &sizes,
                                                                 nullptr, nullptr),
              1);
    const PRESTypePluginPool *pool = e.data->pool;
    ASSERT_EQ(pool->encapsulationCount, 3);
    EXPECT_EQ(pool->writerBufferThresholds[0], 100);
    EXPECT_EQ(pool->writerBufferThresholds[1], 300);
    EXPECT_EQ(pool->writerBufferThresholds[2], 300);

    // Any encapsulation: the first of the largest.
    REDABuffer buffer{0, nullptr};
    ASSERT_EQ(PRESTypePluginDefaultEndpointData_getBuffer(e.data, &buffer, 0xFFFF, nullptr), 1);
    EXPECT_EQ(buffer.length, 300);
    ASSERT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(pool->writerBufferPools[1]->buffersInUse, 1);
    EXPECT_EQ(pool->writerBufferPools[2]->buffersInUse, 0);
    PRESTypePluginDefaultEndpointData_returnBuffer(e.data, &buffer, 0xFFFF);
    EXPECT_EQ(buffer.pointer, nullptr);
    EXPECT_EQ(pool->writerBufferPools[1]->buffersInUse, 0);

    ASSERT_EQ(PRESTypePluginDefaultEndpointData_getBuffer(e.data, &buffer, 0, nullptr), 1);
    EXPECT_EQ(buffer.length, 100);
    PRESTypePluginDefaultEndpointData_returnPreallocatedBuffer(e.data, &buffer, 0);
    EXPECT_EQ(pool->writerBufferPools[0]->buffersInUse, 0);
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getPreallocatedBuffer(e.data, &buffer, 0xFFFF), 0);
    ASSERT_EQ(PRESTypePluginDefaultEndpointData_getPreallocatedBuffer(e.data, &buffer, 7), 1);
    EXPECT_EQ(buffer.length, 300);
    PRESTypePluginDefaultEndpointData_returnBuffer(e.data, &buffer, 7);

    // Ids the writer does not use.
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getBuffer(e.data, &buffer, 1, nullptr), 0);
    EXPECT_TRUE(log.contains("buffer for serialized sample; unexpected encapsulationId"));
    REDABuffer stray{8, reinterpret_cast<char *>(&sizes)};
    PRESTypePluginDefaultEndpointData_returnBuffer(e.data, &stray, 3);
    EXPECT_TRUE(log.contains("invalid encapsulationId")) << log.all();
    EXPECT_EQ(stray.pointer, reinterpret_cast<char *>(&sizes)) << "left alone";
}

TEST(TypePluginWriterPool, BuffersSizedPerSample) {
    Sizes sizes;
    PropertyList props{{kPoolKey, "64"}};
    auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
    info.attributes = attributesOf(props);
    Endpoint e(info);
    ASSERT_EQ(PRESTypePluginDefaultEndpointData_createWriterPool(e.data, &info, maxSize, &sizes,
                                                                 sampleSize, &sizes),
              1);
    const struct {
        uint32_t sampleSize;
        bool withSample;
        int32_t hint;
        int32_t length;
    } cases[] = {
        {50, true, 0, 52},    // the sample's size, rounded up to 4
        {999, true, 0, 1000}, // above the threshold: allocated on its own
        {0, false, 0, 64},    // no sample and no hint: the threshold
        {0, false, 201, 204}, // no sample: the caller's length
    };
    for (const auto &c : cases) {
        sizes.sampleSize = c.sampleSize;
        int dummy = 0;
        REDABuffer buffer{c.hint, nullptr};
        ASSERT_EQ(PRESTypePluginDefaultEndpointData_getBuffer(e.data, &buffer, 1,
                                                              c.withSample ? &dummy : nullptr),
                  1);
        EXPECT_EQ(buffer.length, c.length) << c.sampleSize << "/" << c.hint;
        EXPECT_NE(buffer.pointer, nullptr);
        PRESTypePluginDefaultEndpointData_returnBuffer(e.data, &buffer, 1);
    }
}

uint32_t encodedPlus16(PRESParticipant *, uint32_t size, void *) {
    return size + 16;
}

TEST(TypePluginWriterPool, EncodedPayloadsAndBatches) {
    Sizes sizes;
    PRESParticipantSecurityOperation operations[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT] = {};
    operations[PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE] =
        reinterpret_cast<PRESParticipantSecurityOperation>(
            reinterpret_cast<void (*)(void)>(encodedPlus16));
    PRESParticipant participant{};
    participant.securityPlugins.operations = operations;
    PropertyList none{};
    const auto list = attributesOf(none);
    PRESTypePluginDefaultParticipantData *pd = PRESTypePluginDefaultParticipantData_new(&list);
    ASSERT_NE(pd, nullptr);
    pd->participant = &participant;
    {
        auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
        info.encodedPayload = 1;
        info.maxSamples = 4;
        Endpoint e(info, pd);
        ASSERT_EQ(PRESTypePluginDefaultEndpointData_createWriterPool(e.data, &info, maxSize, &sizes,
                                                                     nullptr, nullptr),
                  1);
        EXPECT_EQ(e.data->pool->writerBufferThresholds[0], 1016);
        EXPECT_EQ(e.data->pool->writerBufferPools[0]->fixedPool->property.growth.maximal, 5)
            << "one more buffer for the encoding";
    }
    {
        auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
        info.batchingEnabled = 1;
        info.batchMaxDataBytes = 4000;
        info.initialBatches = 2;
        info.maxBatches = 0;
        Endpoint e(info, pd);
        ASSERT_EQ(PRESTypePluginDefaultEndpointData_createWriterPool(e.data, &info, maxSize, &sizes,
                                                                     nullptr, nullptr),
                  1);
        EXPECT_EQ(e.data->pool->writerBufferThresholds[0], 4004);
        EXPECT_EQ(e.data->pool->writerBufferSizeBySample[0], 0);
        EXPECT_EQ(fixedInitial(e.data->pool->writerBufferPools[0]), 2);
    }
    {
        LogCapture log(PRESLog_setBitmaps);
        auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
        info.batchingEnabled = 1;
        info.batchMaxDataBytes = -5;
        Endpoint e(info, pd);
        EXPECT_EQ(PRESTypePluginDefaultEndpointData_createWriterPool(e.data, &info, maxSize, &sizes,
                                                                     nullptr, nullptr),
                  0);
        EXPECT_TRUE(log.contains("inconsistent batch dimension values")) << log.all();
    }
    PRESTypePluginDefaultParticipantData_delete(pd);
}

// ---- built-in types ----

// Up to two properties; unused ones have a name no reader asks for.
struct Props {
    const char *k1 = "-";
    const char *v1 = "";
    const char *k2 = "-";
    const char *v2 = "";
};

TEST(TypePluginBuiltinConfig, ParticipantSizes) {
    const struct {
        int index;
        Props props;
        int ok;
        int32_t max, alloc, maxKey, allocKey;
        const char *message;
    } cases[] = {
        {0, {}, 1, 1024, 1024, -1, -1, nullptr},
        {1, {"dds.builtin_type.octets.max_size", "4096"}, 1, 4096, 4096, -1, -1, nullptr},
        {1,
         {"dds.builtin_type.octets.max_size", "4096", "dds.builtin_type.octets.alloc_size", "100"},
         1,
         4096,
         100,
         -1,
         -1,
         nullptr},
        {3, {}, 1, 2048, 2048, 1024, 1024, nullptr},
        {2,
         {"dds.builtin_type.keyed_string.alloc_key_size", "16"},
         1,
         1024,
         1024,
         1024,
         16,
         nullptr},
        {0,
         {"dds.builtin_type.string.alloc_size", "2000"},
         0,
         0,
         0,
         0,
         0,
         "inconsistent values: dds.builtin_type.string.alloc_size and "
         "dds.builtin_type.string.max_size"},
        {0,
         {"dds.builtin_type.string.max_size", "0"},
         0,
         0,
         0,
         0,
         0,
         "inconsistent value: dds.builtin_type.string.max_size"},
        {3,
         {"dds.builtin_type.keyed_octets.alloc_key_size", "4000"},
         0,
         0,
         0,
         0,
         0,
         "inconsistent value: dds.builtin_type.keyed_octets.max_key_size"},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        PropertyList props{{c.props.k1, c.props.v1}, {c.props.k2, c.props.v2}};
        const auto list = attributesOf(props);
        PRESTypePluginDefaultParticipantBuiltinTypeConfigData config{};
        EXPECT_EQ(PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(&config, &list,
                                                                                   c.index),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(config.maxSize[c.index], c.max);
            EXPECT_EQ(config.allocSize[c.index], c.alloc);
            EXPECT_EQ(config.maxKeySize[c.index], c.maxKey);
            EXPECT_EQ(config.allocKeySize[c.index], c.allocKey);
        } else {
            EXPECT_TRUE(log.contains(c.message)) << log.all();
        }
    }
}

TEST(TypePluginBuiltinConfig, EndpointSizes) {
    PropertyList none{};
    const auto list = attributesOf(none);
    PRESTypePluginDefaultParticipantBuiltinTypeConfigData participant{};
    ASSERT_EQ(
        PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(&participant, &list, 3),
        1);
    const struct {
        Props props;
        int ok;
        int32_t alloc, allocKey;
        const char *message;
    } cases[] = {
        {{}, 1, 2048, 1024, nullptr},
        {{"dds.builtin_type.keyed_octets.alloc_size", "10"}, 1, 10, 1024, nullptr},
        {{"dds.builtin_type.keyed_octets.max_size", "10"},
         0,
         0,
         0,
         "invalid property dds.builtin_type.keyed_octets.max_size"},
        {{"dds.builtin_type.keyed_octets.alloc_size", "4000"}, 0, 0, 0, "inconsistent values"},
        {{"dds.builtin_type.keyed_octets.alloc_key_size", "-1"},
         0,
         0,
         0,
         "inconsistent value: dds.builtin_type.keyed_octets.alloc_key_size"},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        PropertyList props{{c.props.k1, c.props.v1}, {c.props.k2, c.props.v2}};
        auto info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
        info.attributes = attributesOf(props);
        PRESTypePluginDefaultEndpointBuiltinTypeConfigData config{};
        EXPECT_EQ(PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
                      &config, &participant, &info, 3),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(config.allocSize, c.alloc);
            EXPECT_EQ(config.allocKeySize, c.allocKey);
            EXPECT_EQ(config.maxSize, 2048);
            EXPECT_EQ(config.maxKeySize, 1024);
        } else {
            EXPECT_TRUE(log.contains(c.message)) << log.all();
        }
    }
}

} // namespace
