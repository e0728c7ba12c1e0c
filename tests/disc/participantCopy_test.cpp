// Copy and compare of whole participant samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_log.h"
#include "discFixture.h"
#include "pres/pres_typePluginDefault.h"
#include "support/logCapture.h"

namespace {

// A sample whose variable members point at storage of its own.
struct Full {
    DISCBuiltinTopicParticipantData sample{};
    PRESParticipantParameter parameter{};
    char partition[64] = {};
    char name[256] = {};
    char role[256] = {};
    char classId[256] = {};
    PRESProperty entries[8] = {};
    char strings[512] = {};
    unsigned char userData[128] = {};
    MOXNetioTransportInfo infos[4] = {};
    Full(uint32_t userDataMaximum = sizeof(userData), uint32_t propertyMaximum = 8) {
        parameter = *DISCBuiltinTopicParticipantData_getDefaultParameter();
        sample.parameter = &parameter;
        parameter.partitionQosPolicy = {sizeof(partition), 0, partition};
        parameter.participantName = {name, role};
        parameter.participantSecurityTokens.identityToken.classId = classId;
        parameter.propertyQosPolicy.properties = {propertyMaximum, 0, entries};
        parameter.propertyQosPolicy.stringMaximum = sizeof(strings);
        parameter.propertyQosPolicy.stringBuffer = strings;
        parameter.userDataQosPolicy = {userDataMaximum, 0, userData};
        parameter.transportInfoSeq = {4, 0, infos};
    }
    // Every list full, every field set.
    void fill() {
        sample.guid = {1, 2, 3, DISC_PARTICIPANT_OBJECT_ID};
        PRESParticipantParameter &p = parameter;
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.domainId = 12;
        p.leaseDuration = {20, 5};
        p.productVersion = {7, 3, 0, 1};
        p.builtinEndpointMask = 0xC3F;
        p.builtinEndpointQosMask = 1;
        p.reachabilityLeaseDuration = {9, 0};
        p.vendorBuiltinEndpointMask = 3;
        p.serviceQosPolicy.kind = 2;
        p.participantSecurityProtectionInfo = {0x80000001u, 0x80000003u};
        p.participantSecurityAlgorithmInfo = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        auto locator = [](uint32_t port) {
            MOXNetioLocator l{};
            l.kind = 1;
            l.port = port;
            return l;
        };
        p.metatrafficUnicastLocator.count = 16;
        p.defaultUnicastLocator.count = 16;
        for (int i = 0; i < 16; ++i) {
            p.metatrafficUnicastLocator.locators[i] = locator(7000 + i);
            p.defaultUnicastLocator.locators[i] = locator(8000 + i);
        }
        p.metatrafficMulticastLocator.count = 4;
        p.defaultMulticastLocator.count = 4;
        for (int i = 0; i < 4; ++i) {
            p.metatrafficMulticastLocator.locators[i] = locator(7400 + i);
            p.defaultMulticastLocator.locators[i] = locator(7500 + i);
        }
        std::strcpy(partition, "a,b,c");
        p.partitionQosPolicy.length = 5;
        std::strcpy(name, "participant");
        std::strcpy(role, "role");
        std::strcpy(classId, "DDS:Auth:PKI-DH:1.0");
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(PRESPropertyQosPolicy_addIntegerPropertyWithPropagate(
                          &p.propertyQosPolicy, ("key" + std::to_string(i)).c_str(), i, 1),
                      1);
        }
        std::memset(userData, 0x5A, sizeof(userData));
        p.userDataQosPolicy.length = sizeof(userData);
        infos[0] = {1, 65507};
        infos[1] = {2, 1024};
        p.transportInfoSeq.length = 2;
    }
};

TEST(DiscParticipantCopy, CopyOfAMaximalSampleEqualsItsSource) {
    Full source;
    source.fill();
    Full destination;
    ASSERT_EQ(
        DISCBuiltinTopicParticipantDataPlugin_copy(nullptr, &destination.sample, &source.sample),
        1);
    EXPECT_EQ(
        DISCBuiltinTopicParticipantDataPluginSupport_compare(&source.sample, &destination.sample),
        0);
    EXPECT_STREQ(destination.parameter.participantName.name, "participant");
    EXPECT_EQ(destination.parameter.userDataQosPolicy.length, 128u);
    EXPECT_EQ(destination.parameter.transportInfoSeq.length, 2u);
}

TEST(DiscParticipantCopy, CompareWithoutLocatorsIgnoresOnlyTheUnicastLists) {
    Full a;
    a.fill();
    Full b;
    b.fill();
    b.parameter.metatrafficUnicastLocator.locators[3].port = 1;
    b.parameter.defaultUnicastLocator.count = 2;
    EXPECT_NE(DISCBuiltinTopicParticipantDataPluginSupport_compare(&a.sample, &b.sample), 0);
    EXPECT_EQ(
        DISCBuiltinTopicParticipantDataPluginSupport_compare_without_locators(&a.sample, &b.sample),
        0);
    b.parameter.defaultMulticastLocator.locators[0].port = 1;
    EXPECT_NE(
        DISCBuiltinTopicParticipantDataPluginSupport_compare_without_locators(&a.sample, &b.sample),
        0);
    Full c;
    c.fill();
    c.parameter.leaseDuration.frac = 6;
    EXPECT_NE(
        DISCBuiltinTopicParticipantDataPluginSupport_compare_without_locators(&a.sample, &c.sample),
        0);
}

TEST(DiscParticipantCopy, CopyIntoSmallerStorageFails) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Full source;
    source.fill();
    Full smallUserData(16);
    EXPECT_EQ(
        DISCBuiltinTopicParticipantDataPlugin_copy(nullptr, &smallUserData.sample, &source.sample),
        0);
    EXPECT_TRUE(log.contains("The maximum sequence size (16) is smaller than the length to be "
                             "copied (128)."))
        << log.all("\n");
    Full fewProperties(128, 4);
    EXPECT_EQ(
        DISCBuiltinTopicParticipantDataPlugin_copy(nullptr, &fewProperties.sample, &source.sample),
        0);
    DISCBuiltinTopicParticipantData empty{};
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_copy(nullptr, &empty, &source.sample), 0);
    EXPECT_TRUE(log.contains("Protocol and vendor id.")) << log.all("\n");
}

TEST(DiscParticipantCopy, AMaximalSampleFitsEachFormsBound) {
    using Serialize = int (*)(void *, const void *, MOXCdrStream *, int, uint16_t, int, void *);
    using Bound = uint32_t (*)(void *, int, uint16_t, uint32_t);
    struct Form {
        const char *name;
        Serialize serialize;
        Bound bound;
    };
    const Form forms[] = {
        {"bootstrap", DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize,
         DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleMaxSize},
        {"config", DISCBuiltinTopicParticipantConfigDataPlugin_serialize,
         DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleMaxSize},
        {"full", DISCBuiltinTopicParticipantDataPlugin_serialize,
         DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize},
    };
    Full source;
    source.fill();
    source.parameter.vendorSecurityProtectionInfo = {5, 1};
    char tag[] = "a-domain-tag";
    source.parameter.domainTag = tag;
    DISCBuiltinTopicParticipantDataPool pool{};
    pool.userDataMaxLength = 128;
    pool.propertyListMaxLength = 8;
    pool.propertyStringMaxLength = 512;
    pool.maxPartitions = 3;
    pool.partitionMaxLength = 6;
    pool.transportInfoListMaxLength = 4;
    pool.identityTokenLength = 64;
    DISCBuiltinTopicParticipantDataPluginEndpointData endpoint{nullptr, &pool, nullptr};
    for (const Form &form : forms) {
        // From an odd offset too: the bound counts the padding it causes.
        for (uint32_t start : {0u, 2u}) {
            const uint32_t bound = form.bound(&endpoint, 1, 0, start);
            for (unsigned char order : {pavo::test::kBig, pavo::test::kLittle}) {
                pavo::test::Stream out(8192, order);
                out->currentPosition += start;
                ASSERT_EQ(form.serialize(&endpoint, &source.sample, out.get(), 1, 0, 1, nullptr), 1)
                    << form.name;
                EXPECT_LE(out.used() - start, bound) << form.name << " from " << start;
            }
        }
    }
}

// A reader endpoint whose default endpoint data hands out samples through
// the participant sample factory, over pools of the given sizes.
struct ReaderEndpoint {
    DISCBuiltinTopicParticipantDataPool pool{};
    PRESTypePluginDefaultEndpointData *defaults = nullptr;
    DISCBuiltinTopicParticipantDataPluginEndpointData data{nullptr, &pool, nullptr};
    ReaderEndpoint(int32_t samples, int32_t buffers) {
        PRESTypePluginEndpointInfo info{};
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER;
        info.guidLength = 16;
        info.endpointInfoWord = 1;
        info.initialSamples = samples;
        info.maxSamples = samples;
        defaults = PRESTypePluginDefaultEndpointData_new(
            nullptr, &info, DISCBuiltinTopicParticipantCommonDataPluginSupport_createData,
            DISCBuiltinTopicParticipantCommonDataPluginSupport_destroyData, nullptr, nullptr);
        EXPECT_NE(defaults, nullptr);
        data.defaultEndpointData = defaults;
        pool.userDataMaxLength = 128;
        pool.propertyListMaxLength = 8;
        pool.propertyStringMaxLength = 512;
        pool.propertyListMaxSerializedSize = 4 + 16 * 8 + 512;
        pool.maxPartitions = 3;
        pool.partitionMaxLength = 64;
        pool.transportInfoListMaxLength = 4;
        pool.identityTokenLength = 512;
        pool.permissionsTokenLength = 512;
        const REDAFastBufferPoolGrowthProperty growth = {buffers, buffers, 0};
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPool_initializeAllPools(&pool, &growth), 1);
    }
    ~ReaderEndpoint() {
        DISCBuiltinTopicParticipantDataPool_finalizeAllPools(&pool);
        PRESTypePluginDefaultEndpointData_delete(defaults);
    }
    ReaderEndpoint(const ReaderEndpoint &) = delete;
    ReaderEndpoint &operator=(const ReaderEndpoint &) = delete;
};

TEST(DiscParticipantSample, ReturnSampleGivesEveryPoolBufferBack) {
    // One sample and two buffers per pool (the name and the role name take
    // one each): the third read succeeds only when the earlier ones gave
    // everything back.
    ReaderEndpoint reader(1, 2);
    Full source;
    source.fill();
    char tag[] = "a-domain-tag";
    source.parameter.domainTag = tag;
    source.parameter.participantSecurityTokens.permissionsToken.classId = source.classId;
    pavo::test::Stream out(8192);
    ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_serialize(&reader.data, &source.sample,
                                                              out.get(), 1, 0, 1, nullptr),
              1);
    const std::vector<unsigned char> bytes = out.written();
    const DISCMessageSource ours = {0x0205, 0x0101, 1, 2, 3};
    for (int round = 0; round < 3; ++round) {
        void *handle = nullptr;
        void *got = DISCBuiltinTopicParticipantCommonDataPlugin_getSample(&reader.data, &handle);
        ASSERT_NE(got, nullptr) << "round " << round;
        auto *sample = static_cast<DISCBuiltinTopicParticipantData *>(got);
        ASSERT_NE(sample->parameter, nullptr);
        pavo::test::Stream in(bytes, pavo::test::kLittle);
        in->userContext = const_cast<DISCMessageSource *>(&ours);
        ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserialize(&reader.data, &got, nullptr,
                                                                    in.get(), 1, 1, nullptr),
                  1)
            << "round " << round;
        const PRESParticipantParameter &p = *sample->parameter;
        EXPECT_EQ(p.userDataQosPolicy.length, 128u);
        EXPECT_EQ(p.propertyQosPolicy.properties.length, 8u);
        EXPECT_STREQ(p.participantName.name, "participant");
        EXPECT_STREQ(p.participantName.roleName, "role");
        EXPECT_STREQ(p.domainTag, "a-domain-tag");
        EXPECT_EQ(p.transportInfoSeq.length, 2u);
        EXPECT_EQ(p.partitionQosPolicy.length, 5u);
        EXPECT_STREQ(p.participantSecurityTokens.identityToken.classId, "DDS:Auth:PKI-DH:1.0");
        EXPECT_STREQ(p.participantSecurityTokens.permissionsToken.classId, "DDS:Auth:PKI-DH:1.0");
        DISCBuiltinTopicParticipantCommonDataPlugin_returnSample(&reader.data, got, handle);
        EXPECT_EQ(sample->parameter, nullptr);
    }
}

TEST(DiscParticipantSample, AnExhaustedParameterPoolGivesTheSampleBack) {
    // Two samples but one parameter record: the second get fails on the
    // record, and the sample it took goes back, so the third fails the same
    // way instead of on the sample pool.
    ReaderEndpoint reader(2, 1);
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    void *first = nullptr;
    void *held = DISCBuiltinTopicParticipantCommonDataPlugin_getSample(&reader.data, &first);
    ASSERT_NE(held, nullptr);
    for (int i = 0; i < 2; ++i) {
        void *handle = nullptr;
        EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_getSample(&reader.data, &handle),
                  nullptr);
    }
    EXPECT_EQ(log.count("ParticipantParameter buffer."), 2) << log.all("\n");
    EXPECT_EQ(log.count("Sample."), 0) << log.all("\n");
    DISCBuiltinTopicParticipantCommonDataPlugin_returnSample(&reader.data, held, first);
    void *again = nullptr;
    void *sample = DISCBuiltinTopicParticipantCommonDataPlugin_getSample(&reader.data, &again);
    ASSERT_NE(sample, nullptr);
    DISCBuiltinTopicParticipantCommonDataPlugin_returnSample(&reader.data, sample, again);
}

TEST(DiscParticipantSample, EachFormWritesExactlyItsSerializedSize) {
    using Serialize = int (*)(void *, const void *, MOXCdrStream *, int, uint16_t, int, void *);
    using Size = uint32_t (*)(void *, uint32_t, const DISCBuiltinTopicParticipantData *);
    using Bound = uint32_t (*)(void *, int, uint16_t, uint32_t);
    struct Form {
        const char *name;
        Serialize serialize;
        Size size;
        Bound bound;
    };
    const Form forms[] = {
        {"bootstrap", DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize,
         DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleSize,
         DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleMaxSize},
        {"config", DISCBuiltinTopicParticipantConfigDataPlugin_serialize,
         DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleSize,
         DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleMaxSize},
        {"full", DISCBuiltinTopicParticipantDataPlugin_serialize,
         DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize,
         DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize},
    };
    Full minimal;
    Full maximal;
    maximal.fill();
    char tag[] = "a-domain-tag";
    maximal.parameter.domainTag = tag;
    maximal.parameter.vendorSecurityProtectionInfo = {5, 1};
    maximal.parameter.participantSecurityTokens.permissionsToken.classId = maximal.classId;
    // A property that stays local, and odd string lengths.
    maximal.entries[3].propagate = 0;
    std::strcpy(maximal.name, "odd");
    maximal.parameter.userDataQosPolicy.length = 13;
    // Our own announcement under the optimization: no GUID, protocol or
    // vendor parameter.
    PRESRtpsContext optimized{1, 1, 2, 3, 0x0101, 0x0205};
    DISCBuiltinTopicParticipantDataPool pool{};
    pool.userDataMaxLength = 128;
    pool.propertyListMaxLength = 16;
    pool.propertyStringMaxLength = 512;
    pool.propertyListMaxSerializedSize = 4 + 16 * 16 + 512;
    pool.maxPartitions = 3;
    pool.partitionMaxLength = 6;
    pool.transportInfoListMaxLength = 4;
    pool.identityTokenLength = 64;
    pool.permissionsTokenLength = 64;
    // Every algorithm mask written, then masks equal to the assumed values
    // where the encodings leave them out.
    const PRESParticipantSecurityAlgorithmInfo algorithms[] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                                               {1, 4, 5, 4, 3, 2, 9, 2, 2, 2}};
    for (const PRESParticipantSecurityAlgorithmInfo &algorithm : algorithms)
        for (PRESRtpsContext *context : {static_cast<PRESRtpsContext *>(nullptr), &optimized}) {
            maximal.parameter.participantSecurityAlgorithmInfo = algorithm;
            DISCBuiltinTopicParticipantDataPluginEndpointData endpoint{nullptr, &pool, context};
            for (const Form &form : forms) {
                for (Full *sample : {&minimal, &maximal}) {
                    for (unsigned char order : {pavo::test::kBig, pavo::test::kLittle}) {
                        SCOPED_TRACE(std::string(form.name) +
                                     (sample == &minimal ? " minimal" : " maximal") +
                                     (context != nullptr ? " optimized" : "") +
                                     (&algorithm != algorithms ? " trimmed" : ""));
                        pavo::test::Stream out(8192, order);
                        ASSERT_EQ(
                            form.serialize(&endpoint, &sample->sample, out.get(), 1, 0, 1, nullptr),
                            1);
                        // The size leaves out the 4-byte encapsulation header.
                        EXPECT_EQ(out.used() - 4, form.size(&endpoint, 4, &sample->sample));
                        EXPECT_LE(out.used(), form.bound(&endpoint, 1, 0, 0));
                    }
                }
            }
        }
}

TEST(DiscParticipantSample, WithoutAnEndpointTheFormsWriteTheirExactSize) {
    using ToBuffer = int (*)(char *, uint32_t *, const MIGRtpsGuid *,
                             const PRESParticipantParameter *, int, PRESRtpsContext *);
    using Deserialize = int (*)(void *, void **, int *, MOXCdrStream *, int, int, void *);
    using Compare =
        int (*)(const DISCBuiltinTopicParticipantData *, const DISCBuiltinTopicParticipantData *);
    struct Form {
        const char *name;
        ToBuffer toBuffer;
        Deserialize deserialize;
        Compare compare;
    };
    const Form forms[] = {
        {"bootstrap", DISCBuiltinTopicParticipantBootstrapDataPlugin_serializeToCdrBuffer,
         DISCBuiltinTopicParticipantBootstrapDataPlugin_deserialize,
         DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compare},
        {"full", DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer,
         DISCBuiltinTopicParticipantDataPlugin_deserialize,
         DISCBuiltinTopicParticipantDataPluginSupport_compare},
    };
    Full source;
    source.fill();
    // Without a participant the bootstrap form writes no default unicast
    // locators, so the bootstrap comparison sees none.
    source.parameter.defaultUnicastLocator.count = 0;
    // The reader marks the qos mask as received.
    source.parameter.builtinEndpointQosMask |= 0x80000000u;
    for (const Form &form : forms) {
        for (int little : {0, 1}) {
            SCOPED_TRACE(std::string(form.name) + (little != 0 ? " LE" : " BE"));
            uint32_t size = 0;
            ASSERT_EQ(form.toBuffer(nullptr, &size, &source.sample.guid, &source.parameter, little,
                                    nullptr),
                      1);
            std::vector<char> bytes(size);
            uint32_t length = size - 1;
            {
                pavo::test::LogCapture quiet(DISCLog_setBitmaps);
                EXPECT_EQ(form.toBuffer(bytes.data(), &length, &source.sample.guid,
                                        &source.parameter, little, nullptr),
                          0);
            }
            length = size;
            ASSERT_EQ(form.toBuffer(bytes.data(), &length, &source.sample.guid, &source.parameter,
                                    little, nullptr),
                      1);
            EXPECT_EQ(length, size);

            ReaderEndpoint reader(1, 2);
            void *handle = nullptr;
            void *got =
                DISCBuiltinTopicParticipantCommonDataPlugin_getSample(&reader.data, &handle);
            ASSERT_NE(got, nullptr);
            pavo::test::Stream in(std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                  little != 0 ? pavo::test::kLittle : pavo::test::kBig);
            const DISCMessageSource ours = {0x0205, 0x0101, 9, 9, 9};
            in->userContext = const_cast<DISCMessageSource *>(&ours);
            ASSERT_EQ(form.deserialize(&reader.data, &got, nullptr, in.get(), 0, 1, nullptr), 1);
            EXPECT_EQ(
                form.compare(static_cast<DISCBuiltinTopicParticipantData *>(got), &source.sample),
                0);
            DISCBuiltinTopicParticipantCommonDataPlugin_returnSample(&reader.data, got, handle);
        }
    }
}

TEST(DiscParticipantCopy, EachFormCopiesAndComparesItsOwnFields) {
    Full source;
    source.fill();
    // No participant behind the endpoint: the bootstrap form leaves the
    // default unicast locators out, the configuration form copies them.
    Full bootstrap;
    ASSERT_EQ(DISCBuiltinTopicParticipantBootstrapDataPlugin_copy(nullptr, &bootstrap.sample,
                                                                  &source.sample),
              1);
    EXPECT_EQ(bootstrap.parameter.defaultUnicastLocator.count, 0);
    EXPECT_EQ(bootstrap.parameter.domainId, 12);
    EXPECT_EQ(bootstrap.parameter.userDataQosPolicy.length, 0u);
    Full config;
    ASSERT_EQ(
        DISCBuiltinTopicParticipantConfigDataPlugin_copy(nullptr, &config.sample, &source.sample),
        1);
    EXPECT_EQ(config.parameter.defaultUnicastLocator.count, 16);
    EXPECT_EQ(config.parameter.userDataQosPolicy.length, 128u);
    EXPECT_EQ(config.parameter.domainId, -1);
    // Each comparison sees its own fields only.
    EXPECT_EQ(DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compare(&bootstrap.sample,
                                                                            &source.sample),
              0);
    EXPECT_NE(DISCBuiltinTopicParticipantConfigDataPluginSupport_compare(&bootstrap.sample,
                                                                         &source.sample),
              0);
    EXPECT_EQ(
        DISCBuiltinTopicParticipantConfigDataPluginSupport_compare(&config.sample, &source.sample),
        0);
    EXPECT_NE(DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compare(&config.sample,
                                                                            &source.sample),
              0);
    // Too small a user data buffer fails the configuration copy.
    Full small(16);
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    EXPECT_EQ(
        DISCBuiltinTopicParticipantConfigDataPlugin_copy(nullptr, &small.sample, &source.sample),
        0);
    EXPECT_TRUE(log.contains("Config fields.")) << log.all("\n");
}

TEST(DiscParticipantSample, EachFormPrintsItsFieldsAndTheTokensOnlyWhenSecure) {
    using Print = void (*)(const DISCBuiltinTopicParticipantData *, const char *, int);
    struct Form {
        const char *name;
        Print print;
        std::vector<const char *> labels;
        std::vector<const char *> absent;
    };
    const std::vector<const char *> bootstrap = {"domainId",         "domainTag",
                                                 "productVersion",   "leaseDuration",
                                                 "TransportInfoSeq", "serviceQosPolicy"};
    const std::vector<const char *> config = {
        "ParticipantName",           "PropertyQosPolicy",      "defaultUnicastLocator",
        "defaultMulticastLocator",   "built-in endpoint mask", "built-in endpoint qos mask",
        "reachabilityLeaseDuration", "userDataQosPolicy"};
    const std::vector<const char *> common = {"guid", "metatrafficUnicastLocator",
                                              "metatrafficMulticastLocator", "partitionQosPolicy",
                                              "vendor built-in endpoint mask"};
    auto join = [](std::vector<const char *> a, const std::vector<const char *> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Form forms[] = {
        {"bootstrap", DISCBuiltinTopicParticipantBootstrapDataPluginSupport_print,
         join(common, bootstrap), config},
        {"config", DISCBuiltinTopicParticipantConfigDataPluginSupport_print, join(common, config),
         bootstrap},
        {"full",
         DISCBuiltinTopicParticipantDataPluginSupport_print,
         join(join(join(common, {"protocolVersion", "vendorId"}), bootstrap), config),
         {}},
    };
    Full secure;
    secure.fill();
    Full plain;
    plain.parameter.participantSecurityTokens.identityToken.classId = nullptr;
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        pavo::test::LogCapture log;
        form.print(&secure.sample, "sample", 0);
        const std::string text = log.all("\n");
        for (const char *label : form.labels) {
            EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
        }
        for (const char *label : form.absent) {
            // The common "vendor built-in endpoint mask" holds another label.
            if (std::strcmp(label, "built-in endpoint mask") != 0) {
                EXPECT_EQ(text.find(std::string(label) + ":"), std::string::npos) << label;
            }
        }
        const bool tokens = form.print != DISCBuiltinTopicParticipantConfigDataPluginSupport_print;
        EXPECT_EQ(text.find("participantSecurityTokens") != std::string::npos, tokens);
        EXPECT_EQ(text.find("DDS:Auth:PKI-DH:1.0") != std::string::npos, tokens);
        log.clear();
        form.print(&plain.sample, "sample", 0);
        EXPECT_EQ(log.all("\n").find("participantSecurityTokens"), std::string::npos);
        log.clear();
        form.print(nullptr, "sample", 0);
        EXPECT_NE(log.all("\n").find("NULL"), std::string::npos);
    }
}

TEST(DiscParticipantCopy, TheBootstrapBoundHoldsEveryRowAtItsLimit) {
    // Each bootstrap row as large as the limits let it be, with the GUID
    // and the vendor protection info that serialize writes too.
    Full source;
    source.fill();
    std::string tag(255, 'x');
    source.parameter.domainTag = tag.c_str();
    source.infos[2] = {3, 9000};
    source.infos[3] = {4, 9000};
    source.parameter.transportInfoSeq.length = 4;
    source.parameter.participantSecurityTokens.permissionsToken.classId = source.classId;
    source.parameter.vendorSecurityProtectionInfo = {5, 1};
    source.parameter.partitionQosPolicy.length = 0;
    DISCBuiltinTopicParticipantDataPool pool{};
    pool.transportInfoListMaxLength = 4;
    pool.identityTokenLength = DISCBuiltin_getDataHolderSerializedSize(
        &source.parameter.participantSecurityTokens.identityToken);
    pool.permissionsTokenLength = pool.identityTokenLength;
    DISCBuiltinTopicParticipantDataPluginEndpointData endpoint{nullptr, &pool, nullptr};
    pavo::test::Stream out(8192);
    ASSERT_EQ(DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize(&endpoint, &source.sample,
                                                                       out.get(), 1, 0, 1, nullptr),
              1);
    EXPECT_LE(out.used(), DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleMaxSize(
                              &endpoint, 1, 0, 0));
}

} // namespace
