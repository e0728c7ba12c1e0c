// The full form of the participant sample: elision under the discovery
// optimization, the two domain ids and the legacy parameters.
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

struct ParticipantFullOwnedSample {
    DISCBuiltinTopicParticipantData sample{};
    ParticipantFullOwnedSample() {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1);
    }
    ~ParticipantFullOwnedSample() {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
    }
    PRESParticipantParameter &p() { return *sample.parameter; }
};

struct ParticipantFullEndpoint {
    DISCBuiltinTopicParticipantDataPool pool{};
    PRESRtpsContext context{0, 7, 8, 9, 0x0101, 0x0205};
    DISCBuiltinTopicParticipantDataPluginEndpointData data{nullptr, &pool, &context};
    ParticipantFullEndpoint() {
        pool.userDataMaxLength = 64;
        pool.partitionMaxLength = 64;
        pool.maxPartitions = 4;
        const REDAFastBufferPoolGrowthProperty growth = {2, 2, 0};
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPool_initializeAllPools(&pool, &growth), 1);
    }
    ~ParticipantFullEndpoint() { DISCBuiltinTopicParticipantDataPool_finalizeAllPools(&pool); }
    int read(ParticipantFullOwnedSample &r, Stream &in, const DISCMessageSource *source) {
        in->userContext = const_cast<DISCMessageSource *>(source);
        void *sample = &r.sample;
        return DISCBuiltinTopicParticipantDataPlugin_deserialize(&data, &sample, nullptr, in.get(),
                                                                 1, 1, nullptr);
    }
};

// The parameter ids of a list in the given order.
std::vector<uint16_t> participantFullIdsOf(const std::vector<unsigned char> &bytes, bool big) {
    std::vector<uint16_t> ids;
    size_t at = 4;
    while (at + 4 <= bytes.size()) {
        const uint16_t id = big ? static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1])
                                : static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        const uint16_t length = big ? static_cast<uint16_t>((bytes[at + 2] << 8) | bytes[at + 3])
                                    : static_cast<uint16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
        ids.push_back(id);
        if (id == 1) {
            break;
        }
        at += 4 + length;
    }
    return ids;
}
bool participantFullHolds(const std::vector<uint16_t> &ids, uint16_t id) {
    for (uint16_t i : ids) {
        if (i == id) {
            return true;
        }
    }
    return false;
}

constexpr DISCMessageSource kParticipantFullOurs = {0x0205, 0x0101, 7, 8, 9};

TEST(DiscParticipantFull, DefaultsAndElisionPerCase) {
    char tag[] = "lab";
    struct Case {
        const char *what;
        int32_t domainId;
        char *domainTag;
        int32_t optimize;
        bool standardDomain, vendorDomain, domainTagWritten, guid, version;
    };
    const Case cases[] = {
        {"unknown domain, no tag", -1, nullptr, 0, false, false, false, true, true},
        {"domain 0 with a tag", 0, tag, 0, true, true, true, true, true},
        {"optimized", 3, nullptr, 1, true, true, false, false, false},
    };
    for (const Case &c : cases) {
        for (unsigned char order : {kBig, kLittle}) {
            ParticipantFullEndpoint endpoint;
            endpoint.context.enableRtpsDiscoveryOptimization = c.optimize;
            ParticipantFullOwnedSample s;
            s.sample.guid = {7, 8, 9, DISC_PARTICIPANT_OBJECT_ID};
            s.p().protocolVersion = 0x0205;
            s.p().vendorId = 0x0101;
            s.p().domainId = c.domainId;
            s.p().domainTag = c.domainTag;
            s.p().builtinEndpointMask = 0xC3F;
            Stream out(2048, order);
            ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_serialize(&endpoint.data, &s.sample,
                                                                      out.get(), 1, 0, 1, nullptr),
                      1);
            const std::vector<uint16_t> ids = participantFullIdsOf(out.written(), order == kBig);
            EXPECT_EQ(participantFullHolds(ids, 0x000F), c.standardDomain) << c.what;
            EXPECT_EQ(participantFullHolds(ids, 0x800F), c.vendorDomain) << c.what;
            EXPECT_EQ(participantFullHolds(ids, 0x4014), c.domainTagWritten) << c.what;
            EXPECT_EQ(participantFullHolds(ids, 0x0050), c.guid) << c.what;
            EXPECT_EQ(participantFullHolds(ids, 0x0015), c.version) << c.what;
            EXPECT_EQ(participantFullHolds(ids, 0x0016), c.version) << c.what;
            Stream in(out.written(), kLittle);
            ParticipantFullOwnedSample r;
            ASSERT_EQ(endpoint.read(r, in, &kParticipantFullOurs), 1) << c.what;
            EXPECT_EQ(r.sample.guid.instanceId, 9u) << c.what;
            EXPECT_EQ(r.sample.guid.objectId, DISC_PARTICIPANT_OBJECT_ID) << c.what;
            EXPECT_EQ(r.p().protocolVersion, 0x0205) << c.what;
            EXPECT_EQ(r.p().vendorId, 0x0101) << c.what;
            EXPECT_EQ(r.p().domainId, c.domainId) << c.what;
            EXPECT_EQ(r.p().builtinEndpointMask, 0xC3Fu) << c.what;
        }
    }
}

std::vector<unsigned char> participantFullParameterLe(uint16_t id,
                                                      const std::vector<unsigned char> &value) {
    std::vector<unsigned char> p = {static_cast<unsigned char>(id & 0xFF),
                                    static_cast<unsigned char>(id >> 8),
                                    static_cast<unsigned char>(value.size() & 0xFF),
                                    static_cast<unsigned char>(value.size() >> 8)};
    p.insert(p.end(), value.begin(), value.end());
    return p;
}
std::vector<unsigned char>
participantFullPlCdrLe(const std::vector<std::vector<unsigned char>> &parameters) {
    std::vector<unsigned char> bytes = {0x00, 0x03, 0x00, 0x00};
    for (const auto &p : parameters) {
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x00});
    return bytes;
}

TEST(DiscParticipantFull, VendorParametersFollowTheVendorIdReadInTheSample) {
    const auto vendor = [](uint8_t a, uint8_t b) {
        return participantFullParameterLe(0x0016, {a, b, 0, 0});
    };
    const auto vendorDomain = participantFullParameterLe(0x800F, {9, 0, 0, 0});
    const auto standardDomain = participantFullParameterLe(0x000F, {4, 0, 0, 0});
    struct Case {
        const char *what;
        std::vector<std::vector<unsigned char>> parameters;
        int32_t domainId;
    };
    const Case cases[] = {
        {"foreign header, our vendor id first", {vendor(1, 1), vendorDomain}, 9},
        {"foreign header, vendor domain first", {vendorDomain, vendor(1, 1)}, -1},
        {"foreign vendor id", {vendor(1, 0x10), vendorDomain}, -1},
        {"standard domain from anyone", {vendor(1, 0x10), standardDomain}, 4},
    };
    const DISCMessageSource foreign = {0x0203, 0x010F, 7, 8, 9};
    for (const Case &c : cases) {
        ParticipantFullEndpoint endpoint;
        Stream in(participantFullPlCdrLe(c.parameters), kLittle);
        ParticipantFullOwnedSample r;
        ASSERT_EQ(endpoint.read(r, in, &foreign), 1) << c.what;
        EXPECT_EQ(r.p().domainId, c.domainId) << c.what;
    }
}

TEST(DiscParticipantFull, LegacyPortsFillTheLocatorLists) {
    ParticipantFullEndpoint endpoint;
    Stream in(participantFullPlCdrLe({participantFullParameterLe(0x000C, {1, 0, 0, 127}),
                                      participantFullParameterLe(0x000D, {0xF2, 0x1C, 0, 0}),
                                      participantFullParameterLe(0x0012, {0, 0, 0, 0})}),
              kLittle);
    ParticipantFullOwnedSample r;
    ASSERT_EQ(endpoint.read(r, in, &kParticipantFullOurs), 1);
    ASSERT_EQ(r.p().metatrafficUnicastLocator.count, 1);
    EXPECT_EQ(r.p().metatrafficUnicastLocator.locators[0].port, 7410u);
    EXPECT_EQ(r.p().metatrafficUnicastLocator.locators[15].port, 7410u);
    EXPECT_EQ(r.p().metatrafficUnicastLocator.locators[0].kind, 1);
}

} // namespace
