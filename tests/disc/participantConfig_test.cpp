// The configuration form of the participant sample: what it writes, what it
// reads and the rules of reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "disc/disc_log.h"
#include "discFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Stream;

struct ParticipantConfigOwnedSample {
    DISCBuiltinTopicParticipantData sample{};
    ParticipantConfigOwnedSample() {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1);
    }
    ~ParticipantConfigOwnedSample() {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
    }
    PRESParticipantParameter &p() { return *sample.parameter; }
};

// An endpoint with the common and configuration pools. The pools take back
// every buffer when they are deleted.
struct ParticipantConfigEndpoint {
    DISCBuiltinTopicParticipantDataPool pool{};
    DISCBuiltinTopicParticipantDataPluginEndpointData data{nullptr, &pool, nullptr};
    explicit ParticipantConfigEndpoint(int32_t userDataMax = 70000) {
        pool.userDataMaxLength = userDataMax;
        pool.propertyListMaxLength = 4;
        pool.propertyStringMaxLength = 128;
        pool.propertyListMaxSerializedSize = 4 + 16 * 4 + 128;
        const REDAFastBufferPoolGrowthProperty growth = {2, 2, 0};
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPool_initializeCommonPools(&pool, &growth), 1);
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPool_initializeConfigPoolsOnly(&pool, &growth), 1);
    }
    ~ParticipantConfigEndpoint() {
        DISCBuiltinTopicParticipantDataPool_finalizeConfigPoolsOnly(&pool);
        DISCBuiltinTopicParticipantDataPool_finalizeCommonPools(&pool);
    }
    int read(ParticipantConfigOwnedSample &r, Stream &in, const DISCMessageSource *source) {
        in->userContext = const_cast<DISCMessageSource *>(source);
        void *sample = &r.sample;
        return DISCBuiltinTopicParticipantConfigDataPlugin_deserialize(&data, &sample, nullptr,
                                                                       in.get(), 1, 1, nullptr);
    }
};

constexpr DISCMessageSource kParticipantConfigOurs = {0x0205, 0x0101, 7, 8, 9};
constexpr DISCMessageSource kParticipantConfigForeign = {0x0203, 0x010F, 7, 8, 9};

std::vector<unsigned char> participantConfigParameterLe(uint16_t id,
                                                        const std::vector<unsigned char> &value) {
    std::vector<unsigned char> p = {static_cast<unsigned char>(id & 0xFF),
                                    static_cast<unsigned char>(id >> 8),
                                    static_cast<unsigned char>(value.size() & 0xFF),
                                    static_cast<unsigned char>(value.size() >> 8)};
    p.insert(p.end(), value.begin(), value.end());
    return p;
}
std::vector<unsigned char>
participantConfigPlCdrLe(const std::vector<std::vector<unsigned char>> &parameters) {
    std::vector<unsigned char> bytes = {0x00, 0x03, 0x00, 0x00};
    for (const auto &p : parameters) {
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x00});
    return bytes;
}
std::vector<unsigned char> participantConfigLocatorLe(uint8_t last) {
    std::vector<unsigned char> v = {1, 0, 0, 0, 0xE9, 0x1C, 0, 0};
    v.resize(20, 0);
    v.insert(v.end(), {239, 255, 0, last});
    return v;
}

MOXNetioLocator multicast(uint8_t last) {
    MOXNetioLocator l{};
    l.kind = 1;
    auto *a = reinterpret_cast<unsigned char *>(&l.address);
    a[12] = 239;
    a[13] = 255;
    a[15] = last;
    l.port = 7401;
    return l;
}

TEST(DiscParticipantConfig, RoundTripOfMinimalAndRichParticipantsInBothOrders) {
    char name[] = "probe";
    char role[] = "tester";
    char strings[128] = {};
    PRESProperty entries[2] = {};
    std::vector<unsigned char> userData(300, 0xAB);
    for (bool rich : {false, true}) {
        for (unsigned char order : {kBig, kLittle}) {
            ParticipantConfigOwnedSample s;
            s.sample.guid = {7, 8, 9, DISC_PARTICIPANT_OBJECT_ID};
            auto &p = s.p();
            p.builtinEndpointMask = 0x00000C3F;
            if (rich) {
                p.participantName = {name, role};
                p.propertyQosPolicy.properties = {2, 0, entries};
                p.propertyQosPolicy.stringMaximum = sizeof(strings);
                p.propertyQosPolicy.stringBuffer = strings;
                ASSERT_EQ(PRESPropertyQosPolicy_addIntegerPropertyWithPropagate(
                              &p.propertyQosPolicy, "dds.sys_info.process_id", 42, 1),
                          1);
                p.defaultMulticastLocator.count = 2;
                p.defaultMulticastLocator.locators[0] = multicast(1);
                p.defaultMulticastLocator.locators[1] = multicast(2);
                p.builtinEndpointQosMask = 1;
                p.reachabilityLeaseDuration = {40, 0};
                p.userDataQosPolicy = {static_cast<uint32_t>(userData.size()),
                                       static_cast<uint32_t>(userData.size()), userData.data()};
            }
            ParticipantConfigEndpoint endpoint;
            Stream out(4096, order);
            ASSERT_EQ(DISCBuiltinTopicParticipantConfigDataPlugin_serialize(
                          &endpoint.data, &s.sample, out.get(), 1, 0, 1, nullptr),
                      1);
            Stream in(out.written(), kLittle);
            ParticipantConfigOwnedSample r;
            ASSERT_EQ(endpoint.read(r, in, &kParticipantConfigOurs), 1);
            auto &q = r.p();
            EXPECT_EQ(q.builtinEndpointMask, p.builtinEndpointMask);
            EXPECT_EQ(q.builtinEndpointQosMask, p.builtinEndpointQosMask | 0x80000000u);
            EXPECT_EQ(q.reachabilityLeaseDuration.sec, p.reachabilityLeaseDuration.sec);
            EXPECT_EQ(q.defaultMulticastLocator.count, p.defaultMulticastLocator.count);
            EXPECT_EQ(q.userDataQosPolicy.length, p.userDataQosPolicy.length);
            if (rich) {
                EXPECT_STREQ(q.participantName.name, "probe");
                EXPECT_STREQ(q.participantName.roleName, "tester");
                ASSERT_EQ(q.propertyQosPolicy.properties.length, 1u);
                EXPECT_STREQ(q.propertyQosPolicy.properties.properties[0].value, "42");
                EXPECT_EQ(std::memcmp(q.userDataQosPolicy.buffer, userData.data(), userData.size()),
                          0);
                EXPECT_EQ(q.defaultMulticastLocator.locators[1].port, 7401u);
            }
        }
    }
}

TEST(DiscParticipantConfig, UserDataTakesTheExtendedHeaderOnlyWhenItMust) {
    for (uint32_t length : {65528u, 65529u}) {
        std::vector<unsigned char> userData(length, 0x11);
        ParticipantConfigOwnedSample s;
        s.p().userDataQosPolicy = {length, length, userData.data()};
        ParticipantConfigEndpoint endpoint;
        Stream out(70000, kLittle);
        ASSERT_EQ(DISCBuiltinTopicParticipantConfigDataPlugin_serializeParameters(
                      &endpoint.data, &s.sample, out.get()),
                  1);
        // Masks (two of 8 bytes) and the lease (12) come first.
        const std::vector<unsigned char> bytes = out.written();
        const size_t at = 8 + 8 + 12;
        ASSERT_GT(bytes.size(), at + 4);
        const uint16_t id = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        EXPECT_EQ(id, length == 65528u ? 0x002C : 0x3F01) << length;
        Stream in(participantConfigPlCdrLe({bytes}), kLittle);
        ParticipantConfigOwnedSample r;
        ASSERT_EQ(endpoint.read(r, in, &kParticipantConfigOurs), 1) << length;
        EXPECT_EQ(r.p().userDataQosPolicy.length, length);
    }
}

TEST(DiscParticipantConfig, ReadingRules) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    std::vector<std::vector<unsigned char>> five;
    for (int i = 0; i < 6; ++i) {
        five.push_back(participantConfigParameterLe(
            0x0048, participantConfigLocatorLe(static_cast<uint8_t>(i))));
    }
    const std::vector<unsigned char> role = {5, 0, 0, 0, 'r', 'o', 'l', 'e', 0, 0, 0, 0};
    const std::vector<unsigned char> lease = {5, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char *what;
        std::vector<std::vector<unsigned char>> parameters;
        const DISCMessageSource *source;
        int ok;
        int defaultMulticast;
        int64_t reachabilitySeconds;
        bool roleName;
        int warnings;
    };
    const MOXNtpTime infiniteTime = MOX_NTP_TIME_INFINITE;
    const int64_t infinite = infiniteTime.sec;
    const Case cases[] = {
        {"six default multicast", five, &kParticipantConfigOurs, 1, 4, infinite, false, 1},
        {"domain tag",
         {participantConfigParameterLe(0x4014, {1, 0, 0, 0, 0, 0, 0, 0})},
         &kParticipantConfigOurs,
         0,
         0,
         infinite,
         false,
         0},
        {"vendor ids from a foreign vendor",
         {participantConfigParameterLe(0x800A, role), participantConfigParameterLe(0x8016, lease)},
         &kParticipantConfigForeign,
         1,
         0,
         infinite,
         false,
         0},
        {"vendor ids from our vendor",
         {participantConfigParameterLe(0x800A, role), participantConfigParameterLe(0x8016, lease)},
         &kParticipantConfigOurs,
         1,
         0,
         5,
         true,
         0},
    };
    for (const Case &c : cases) {
        log.clear();
        ParticipantConfigEndpoint endpoint;
        Stream in(participantConfigPlCdrLe(c.parameters), kLittle);
        ParticipantConfigOwnedSample r;
        EXPECT_EQ(endpoint.read(r, in, c.source), c.ok) << c.what << "\n" << log.all("\n");
        if (c.ok == 0) {
            continue;
        }
        EXPECT_EQ(r.p().defaultMulticastLocator.count, c.defaultMulticast) << c.what;
        EXPECT_EQ(r.p().reachabilityLeaseDuration.sec, c.reachabilitySeconds) << c.what;
        EXPECT_EQ(r.p().participantName.roleName != nullptr, c.roleName) << c.what;
        EXPECT_EQ(log.count("sent a number of default multicast locators"), c.warnings) << c.what;
    }
    ParticipantConfigEndpoint endpoint;
    Stream in(participantConfigPlCdrLe({participantConfigParameterLe(0x0077, {0, 0, 0, 0})}),
              kLittle);
    ParticipantConfigOwnedSample r;
    ASSERT_EQ(endpoint.read(r, in, &kParticipantConfigForeign), 1);
    EXPECT_EQ(r.p().builtinEndpointQosMask, 0x80000000u);
}

} // namespace
