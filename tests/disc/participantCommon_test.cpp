// The participant sample's defaults, key and key hash, and the parameters
// every participant form writes and reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "disc/disc_log.h"
#include "discFixture.h"
#include "pres/pres_parameterList.h"
#include "support/logCapture.h"

namespace {

using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Stream;

constexpr DISCMessageSource kSource = {0x0203, 0x0110, 0x11223344, 0x55667788, 0x99AABBCC};

// A sample with its own parameter record holding the defaults.
struct OwnedSample {
    DISCBuiltinTopicParticipantData sample{};
    OwnedSample() {
        EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1),
                  1);
    }
    ~OwnedSample() {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
    }
    PRESParticipantParameter &p() { return *sample.parameter; }
    DISCBuiltinTopicParticipantData *operator&() { return &sample; }
};

MOXNetioLocator udp(uint8_t last, uint32_t port) {
    MOXNetioLocator l{};
    l.kind = 1;
    reinterpret_cast<unsigned char *>(&l.address)[12] = 127;
    reinterpret_cast<unsigned char *>(&l.address)[15] = last;
    l.port = port;
    return l;
}

// A form-like reader: the common parameters, then the skip and
// must-understand rules.
struct Reader {
    DISCBuiltinTopicParticipantDataPool pool{};
    DISCBuiltinTopicParticipantDataPluginEndpointData endpoint{nullptr, &pool, nullptr};
    int acceptDefaultUnicast = 1;

    static int parameter(void *self, int *ok, void *sample, MOXCdrStream *stream, uint32_t id,
                         int32_t, int32_t, int32_t, void *) {
        auto *r = static_cast<Reader *>(self);
        int mustUnderstand = 0;
        int vendor = 0;
        DISCBuiltinTopicParticipantDataPool *pool =
            DISCBuiltinTopicParticipantCommonDataPlugin_beginDeserializeParamValue(
                &r->endpoint, &id, &mustUnderstand, &vendor);
        const int handled =
            DISCBuiltinTopicParticipantCommonDataPlugin_deserializeCommonParameterValue(
                ok, static_cast<DISCBuiltinTopicParticipantData *>(sample), pool, stream, id,
                r->acceptDefaultUnicast);
        if (handled == 0 && mustUnderstand != 0) {
            *ok = 0;
        }
        return 1;
    }
    int read(DISCBuiltinTopicParticipantData *sample, MOXCdrStream *stream) {
        if (DISCBuiltinTopicParticipantCommonDataPlugin_deserialize(stream, 1) == 0) {
            return 0;
        }
        DISCBuiltinTopicParticipantData_setDefaultParameterValues(
            sample, static_cast<const DISCMessageSource *>(stream->userContext));
        pool.locatorOverflowWarned = 0;
        return PRESTypePlugin_deserializeParameterSequence(sample, stream, nullptr, &parameter, 0,
                                                           0, this, nullptr);
    }
};

// Encapsulation, GUID, common parameters and the sentinel.
bool writeCommon(DISCBuiltinTopicParticipantData *sample, Stream &out,
                 void *endpointData = nullptr) {
    return DISCBuiltinTopicParticipantCommonDataPlugin_serializeEncapsulation(out.get()) != 0 &&
           DISCBuiltinTopicParticipantCommonDataPlugin_serializeGuid(endpointData, sample,
                                                                     out.get()) != 0 &&
           DISCBuiltinTopicParticipantCommonDataPlugin_serializeAllParameters(endpointData, sample,
                                                                              out.get(), 1) != 0 &&
           PRESTypePlugin_serializeParameterSequenceEnd(out.get()) != 0;
}

// A raw parameter list after a PL_CDR_LE header.
std::vector<unsigned char> plCdrLe(const std::vector<std::vector<unsigned char>> &parameters) {
    std::vector<unsigned char> bytes = {0x00, 0x03, 0x00, 0x00};
    for (const auto &p : parameters) {
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    const unsigned char sentinel[] = {0x01, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), sentinel, sentinel + 4);
    return bytes;
}
std::vector<unsigned char> parameterLe(uint16_t id, const std::vector<unsigned char> &value) {
    std::vector<unsigned char> p = {static_cast<unsigned char>(id & 0xFF),
                                    static_cast<unsigned char>(id >> 8),
                                    static_cast<unsigned char>(value.size() & 0xFF),
                                    static_cast<unsigned char>(value.size() >> 8)};
    p.insert(p.end(), value.begin(), value.end());
    return p;
}
std::vector<unsigned char> locatorLe(uint8_t last) {
    std::vector<unsigned char> v = {1, 0, 0, 0, 0xE8, 0x1C, 0, 0};
    v.resize(20, 0);
    v.push_back(127);
    v.push_back(0);
    v.push_back(0);
    v.push_back(last);
    return v;
}

TEST(DiscParticipantCommon, DefaultsComeFromTheMessageHeader) {
    EXPECT_EQ(DISCBuiltinTopicParticipantData_getDefaultParameter()->protocolVersion, 0x0205);
    OwnedSample s;
    EXPECT_EQ(s.p().protocolVersion, 0); // no message source
    EXPECT_EQ(s.p().domainId, -1);
    EXPECT_EQ(s.p().leaseDuration.sec, 100);
    EXPECT_EQ(s.p().metatrafficUnicastLocator.locators[15].kind, -1);
    EXPECT_EQ(s.p().defaultMulticastLocator.locators[3].kind, -1);
    DISCBuiltinTopicParticipantData_setDefaultParameterValues(&s, &kSource);
    EXPECT_EQ(s.sample.guid.hostId, kSource.hostId);
    EXPECT_EQ(s.sample.guid.instanceId, kSource.instanceId);
    EXPECT_EQ(s.sample.guid.objectId, DISC_PARTICIPANT_OBJECT_ID);
    EXPECT_EQ(s.p().vendorId, 0x0110);
    EXPECT_EQ(s.p().protocolVersion, 0x0203);
    DISCBuiltinTopicParticipantData_setDefaultParameterValues(&s, nullptr);
    EXPECT_EQ(s.sample.guid.hostId, 0u);
    EXPECT_EQ(s.p().vendorId, 0);
    EXPECT_EQ(s.p().protocolVersion, 0);
}

TEST(DiscParticipantCommon, InstanceKeyHashIsTheGuidMostSignificantByteFirst) {
    OwnedSample s;
    s.sample.guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
    MIGRtpsKeyHash hash{};
    ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_instanceToKeyHash(nullptr, &hash, &s, 0),
              1);
    const unsigned char expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1, 0xC1};
    EXPECT_EQ(hash.length, 16);
    EXPECT_EQ(std::memcmp(hash.value, expected, 16), 0);
}

TEST(DiscParticipantCommon, SerializedSampleKeyHashByEncapsulation) {
    const std::vector<unsigned char> guidValue = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4,
                                                  0xC1, 0xC2, 0xC3, 0xC4, 0x00, 0x00, 0x01, 0xC1};
    struct Case {
        uint16_t encapsulation;
        bool fromParameter;
    };
    const Case cases[] = {{2, true}, {3, true}, {10, true}, {11, true}, {0, false}, {1, false}};
    for (const Case &c : cases) {
        const bool big = c.encapsulation == 2 || c.encapsulation == 10;
        std::vector<unsigned char> bytes = {0, static_cast<unsigned char>(c.encapsulation), 0, 0};
        const unsigned char id[2] = {0x00, 0x50};
        const unsigned char length[2] = {0x00, 0x10};
        if (big) {
            bytes.insert(bytes.end(), {id[0], id[1], length[0], length[1]});
        } else {
            bytes.insert(bytes.end(), {id[1], id[0], length[1], length[0]});
        }
        bytes.insert(bytes.end(), guidValue.begin(), guidValue.end());
        bytes.insert(bytes.end(), big ? std::initializer_list<unsigned char>{0, 1, 0, 0}
                                      : std::initializer_list<unsigned char>{1, 0, 0, 0});
        Stream in(bytes, kLittle);
        in->userContext = const_cast<DISCMessageSource *>(&kSource);
        MIGRtpsKeyHash hash{};
        ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_serializedSampleToKeyHash(
                      nullptr, in.get(), &hash, 1, nullptr),
                  1)
            << c.encapsulation;
        const unsigned char fromSource[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                              0x99, 0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x01, 0xC1};
        EXPECT_EQ(std::memcmp(hash.value, c.fromParameter ? guidValue.data() : fromSource, 16), 0)
            << c.encapsulation;
    }
}

TEST(DiscParticipantCommon, SerializedSampleWithoutGuidOrSourceFails) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Stream in(plCdrLe({}), kLittle);
    MIGRtpsKeyHash hash{};
    EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_serializedSampleToKeyHash(
                  nullptr, in.get(), &hash, 1, nullptr),
              0);
    EXPECT_TRUE(log.contains("Participant guid is UNKNOWN, which is unexpected.")) << log.all("\n");
}

TEST(DiscParticipantCommon, KeyRoundTripsInBothOrdersAndRefusesOtherParameters) {
    for (unsigned char order : {kBig, kLittle}) {
        OwnedSample s;
        s.sample.guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        Stream out(256, order);
        ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_serializeKey(nullptr, &s, out.get(),
                                                                           1, 0, 1, nullptr),
                  1);
        EXPECT_LE(out.used(), DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedKeyMaxSize(
                                  nullptr, 1, 0, 0));
        Stream in(out.written(), order == kBig ? kLittle : kBig);
        OwnedSample r;
        void *sample = &r.sample;
        ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(
                      nullptr, &sample, nullptr, in.get(), 1, 1, nullptr),
                  1);
        EXPECT_EQ(std::memcmp(&r.sample.guid, &s.sample.guid, sizeof(MIGRtpsGuid)), 0);
    }
    Stream in(plCdrLe({parameterLe(0x8017, {0, 0, 0, 0})}), kLittle);
    OwnedSample r;
    void *sample = &r.sample;
    EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(nullptr, &sample, nullptr,
                                                                         in.get(), 1, 1, nullptr),
              0);
}

TEST(DiscParticipantCommon, CommonParametersRoundTripWithinTheirSizes) {
    char partition[] = "alpha,beta";
    for (unsigned char order : {kBig, kLittle}) {
        OwnedSample s;
        s.sample.guid = {1, 2, 3, DISC_PARTICIPANT_OBJECT_ID};
        auto &p = s.p();
        p.metatrafficUnicastLocator.count = 16;
        for (int i = 0; i < 16; ++i) {
            p.metatrafficUnicastLocator.locators[i] = udp(static_cast<uint8_t>(i), 7410 + i);
        }
        p.metatrafficMulticastLocator.count = 4;
        for (int i = 0; i < 4; ++i) {
            p.metatrafficMulticastLocator.locators[i] = udp(static_cast<uint8_t>(100 + i), 7400);
        }
        p.defaultUnicastLocator.count = 2;
        p.defaultUnicastLocator.locators[0] = udp(1, 7411);
        p.defaultUnicastLocator.locators[1] = udp(2, 7412);
        p.partitionQosPolicy = {sizeof(partition), static_cast<uint32_t>(sizeof(partition) - 1),
                                partition};
        p.vendorBuiltinEndpointMask = 0x3;
        p.vendorId = 0x0101;
        Stream out(4096, order);
        ASSERT_TRUE(writeCommon(&s, out));
        const uint32_t size = DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedSampleSize(
            nullptr, 4 + 4 + 16, &s, 1);
        EXPECT_EQ(out.used(), size + 4);
        EXPECT_LE(size - 24,
                  DISCBuiltinTopicParticipantCommonDataPlugin_getParametersMaxSizeSerialized(
                      24, 8, 64, 1));

        Reader reader;
        reader.pool.partitionMaxLength = 64;
        const REDAFastBufferPoolGrowthProperty growth = {1, 1, 0};
        ASSERT_EQ(DISCBuiltinTopicParticipantDataPool_initializeCommonPools(&reader.pool, &growth),
                  1);
        DISCMessageSource source = kSource;
        source.vendorId = 0x0101;
        Stream in(out.written(), kLittle);
        in->userContext = &source;
        OwnedSample r;
        ASSERT_EQ(reader.read(&r.sample, in.get()), 1);
        EXPECT_EQ(
            DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(&s.sample, &r.sample, 1), 0);
        EXPECT_EQ(r.sample.guid.hostId, 1u);
        EXPECT_EQ(r.p().defaultUnicastLocator.count, 2);
        EXPECT_EQ(r.p().vendorBuiltinEndpointMask, 0x3u);
        ASSERT_NE(r.p().partitionQosPolicy.buffer, nullptr);
        EXPECT_EQ(std::string(r.p().partitionQosPolicy.buffer), "alpha,beta");
        REDAFastBufferPool_returnBuffer(reader.pool.partitionPool, r.p().partitionQosPolicy.buffer);
        DISCBuiltinTopicParticipantDataPool_finalizeCommonPools(&reader.pool);
    }
}

TEST(DiscParticipantCommon, ReadingRules) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    std::vector<std::vector<unsigned char>> seventeen;
    for (int i = 0; i < 17; ++i) {
        seventeen.push_back(parameterLe(0x0032, locatorLe(static_cast<uint8_t>(i))));
    }
    seventeen.push_back(parameterLe(0x0032, locatorLe(200)));
    struct Case {
        const char *what;
        std::vector<std::vector<unsigned char>> parameters;
        uint16_t vendor;
        int ok;
        int metatrafficUnicast;
        uint32_t vendorMask;
        int warnings;
    };
    const Case cases[] = {
        {"eighteen metatraffic unicast", seventeen, 0x0110, 1, 16, 0, 1},
        {"invalid IPv4 address", {parameterLe(0x000C, {0, 0, 0, 0})}, 0x0110, 1, 0, 0, 0},
        {"IPv4 address", {parameterLe(0x000C, {1, 0, 0, 127})}, 0x0110, 1, 1, 0, 0},
        {"vendor mask, foreign vendor", {parameterLe(0x8017, {5, 0, 0, 0})}, 0x0110, 1, 0, 0, 0},
        {"vendor mask, own vendor", {parameterLe(0x8017, {5, 0, 0, 0})}, 0x010A, 1, 0, 5, 0},
        {"unknown, must understand", {parameterLe(0x4070, {0, 0, 0, 0})}, 0x0110, 0, 0, 0, 0},
        {"unknown, skipped", {parameterLe(0x0070, {0, 0, 0, 0})}, 0x0110, 1, 0, 0, 0},
        {"short locator", {parameterLe(0x0032, {1, 0, 0, 0})}, 0x0110, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        log.clear();
        Reader reader;
        DISCMessageSource source = kSource;
        source.vendorId = c.vendor;
        Stream in(plCdrLe(c.parameters), kLittle);
        in->userContext = &source;
        OwnedSample r;
        EXPECT_EQ(reader.read(&r.sample, in.get()), c.ok) << c.what;
        if (c.ok == 0) {
            continue;
        }
        EXPECT_EQ(r.p().metatrafficUnicastLocator.count, c.metatrafficUnicast) << c.what;
        EXPECT_EQ(r.p().vendorBuiltinEndpointMask, c.vendorMask) << c.what;
        EXPECT_EQ(log.count("sent a number of metatraffic unicast locators"), c.warnings) << c.what;
        EXPECT_EQ(r.sample.guid.hostId, kSource.hostId) << c.what;
    }
}

TEST(DiscParticipantCommon, GuidLeftOutOnlyForOurOwnNonSecureParticipantWithOptimization) {
    OwnedSample s;
    s.sample.guid = {1, 2, 3, DISC_PARTICIPANT_OBJECT_ID};
    PRESRtpsContext context{1, 1, 2, 3, 0x0101, 0x0205};
    DISCBuiltinTopicParticipantDataPluginEndpointData endpoint{nullptr, nullptr, &context};
    auto guidWritten = [&](void *endpointData) {
        Stream out(64, kLittle);
        EXPECT_EQ(
            DISCBuiltinTopicParticipantCommonDataPlugin_serializeGuid(endpointData, &s, out.get()),
            1);
        return out.used() != 0;
    };
    EXPECT_FALSE(guidWritten(&endpoint));
    EXPECT_TRUE(guidWritten(nullptr));
    context.enableRtpsDiscoveryOptimization = 0;
    EXPECT_TRUE(guidWritten(&endpoint));
    context.enableRtpsDiscoveryOptimization = 1;
    char classId[] = "DDS:Auth:PKI-DH:1.0";
    s.p().participantSecurityTokens.identityToken.classId = classId;
    EXPECT_TRUE(guidWritten(&endpoint));
    s.p().participantSecurityTokens.identityToken.classId = nullptr;
    s.sample.guid.instanceId = 4;
    EXPECT_TRUE(guidWritten(&endpoint));
}

TEST(DiscParticipantCommon, CopyAndCompareOfTheCommonFields) {
    char sourcePartition[] = "a,b";
    char destinationPartition[8] = {};
    OwnedSample a;
    a.p().metatrafficUnicastLocator.count = 1;
    a.p().metatrafficUnicastLocator.locators[0] = udp(1, 7410);
    a.p().defaultUnicastLocator.count = 1;
    a.p().defaultUnicastLocator.locators[0] = udp(1, 7411);
    a.p().partitionQosPolicy = {4, 3, sourcePartition};
    a.p().vendorBuiltinEndpointMask = 2;
    OwnedSample b;
    b.p().partitionQosPolicy = {sizeof(destinationPartition), 0, destinationPartition};
    ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_copy(&b.sample, &a.sample, 1), 1);
    EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(&a.sample, &b.sample, 1),
              0);
    EXPECT_EQ(b.p().defaultUnicastLocator.count, 1);
    b.p().metatrafficUnicastLocator.locators[0].port = 9999;
    EXPECT_NE(DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(&a.sample, &b.sample, 1),
              0);
    EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(&a.sample, &b.sample, 0),
              0);
    b.p().vendorBuiltinEndpointMask = 3;
    EXPECT_NE(DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(&a.sample, &b.sample, 0),
              0);

    OwnedSample small;
    char tiny[2] = {};
    small.p().partitionQosPolicy = {sizeof(tiny), 0, tiny};
    EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_copy(&small.sample, &a.sample, 1), 0);
    a.p().defaultUnicastLocator.count = 17;
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_copy(&b.sample, &a.sample, 1), 0);
    EXPECT_TRUE(log.contains("The number of locators (17) is greater than the max allowed (16)."))
        << log.all("\n");
}

TEST(DiscParticipantCommon, PoolLimitsFromTheAttributes) {
    PRESPropertyQosPolicy list{};
    ASSERT_EQ(DISCBuiltin_createParticipantProperties(&list, 10, 2, 30, 4, 5, 6, 7, 8, 0), 1);
    PRESTypePluginAttributeList attributes{static_cast<int32_t>(list.properties.length),
                                           list.properties.properties};
    DISCBuiltinTopicParticipantDataPool pool{};
    ASSERT_EQ(DISCBuiltinTopicParticipantDataPool_setupPoolProperty(&pool, &attributes), 1);
    EXPECT_EQ(pool.userDataMaxLength, 10);
    EXPECT_EQ(pool.propertyListMaxLength, 2);
    EXPECT_EQ(pool.propertyStringMaxLength, 30);
    EXPECT_EQ(pool.propertyListMaxSerializedSize, 4 + 16 * 2 + 30);
    EXPECT_EQ(pool.transportInfoListMaxLength, 4);
    EXPECT_EQ(pool.identityTokenLength, 5u);
    EXPECT_EQ(pool.permissionsTokenLength, 6u);
    EXPECT_EQ(pool.maxPartitions, 7);
    EXPECT_EQ(pool.partitionMaxLength, 8);
    DISCBuiltin_deleteProperties(&list);

    pavo::test::LogCapture log(DISCLog_setBitmaps);
    PRESProperty bad{const_cast<char *>("DiscBuiltinMaxPartitions"), const_cast<char *>("many"), 0};
    PRESTypePluginAttributeList badList{1, &bad};
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPool_setupPoolProperty(&pool, &badList), 0);
    EXPECT_TRUE(log.contains("invalid value 'many' for property 'DiscBuiltinMaxPartitions'."))
        << log.all("\n");
}

} // namespace
