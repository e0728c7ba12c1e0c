// The bootstrap form of the participant sample: what it writes, what it
// reads and the rules of reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_log.h"
#include "discFixture.h"
#include "pres/pres_participantUtility.h"
#include "support/logCapture.h"

namespace {

using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Stream;

struct ParticipantBootstrapOwnedSample {
    DISCBuiltinTopicParticipantData sample{};
    ParticipantBootstrapOwnedSample() {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1);
    }
    ~ParticipantBootstrapOwnedSample() {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
    }
    PRESParticipantParameter &p() { return *sample.parameter; }
};

// An endpoint with the common and bootstrap pools; no participant.
struct ParticipantBootstrapEndpoint {
    DISCBuiltinTopicParticipantDataPool pool{};
    DISCBuiltinTopicParticipantDataPluginEndpointData data{nullptr, &pool, nullptr};
    explicit ParticipantBootstrapEndpoint(int32_t transportInfoLimit = 4) {
        pool.transportInfoListMaxLength = transportInfoLimit;
        pool.identityTokenLength = 512;
        pool.permissionsTokenLength = 512;
        pool.partitionMaxLength = 64;
        const REDAFastBufferPoolGrowthProperty growth = {2, 2, 0};
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPool_initializeCommonPools(&pool, &growth), 1);
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPool_initializeBootstrapPoolsOnly(&pool, &growth),
                  1);
    }
    ~ParticipantBootstrapEndpoint() {
        DISCBuiltinTopicParticipantDataPool_finalizeBootstrapPoolsOnly(&pool);
        DISCBuiltinTopicParticipantDataPool_finalizeCommonPools(&pool);
    }
    // Gives back what a read took from the pools.
    void give(PRESParticipantParameter &p) {
        if (p.domainTag != nullptr) {
            REDAFastBufferPool_returnBuffer(pool.domainTagPool, const_cast<char *>(p.domainTag));
        }
        if (p.transportInfoSeq.buffer != nullptr) {
            REDAFastBufferPool_returnBuffer(pool.transportInfoPool, p.transportInfoSeq.buffer);
        }
        DISCBuiltin_deleteDataHolder(pool.identityTokenPool,
                                     &p.participantSecurityTokens.identityToken);
        DISCBuiltin_deleteDataHolder(pool.permissionsTokenPool,
                                     &p.participantSecurityTokens.permissionsToken);
        std::memset(&p, 0, sizeof(p));
    }
    int read(ParticipantBootstrapOwnedSample &r, Stream &in, const DISCMessageSource *source) {
        in->userContext = const_cast<DISCMessageSource *>(source);
        void *sample = &r.sample;
        return DISCBuiltinTopicParticipantBootstrapDataPlugin_deserialize(&data, &sample, nullptr,
                                                                          in.get(), 1, 1, nullptr);
    }
};

constexpr DISCMessageSource kOurs = {0x0205, 0x0101, 0x0A0B0C0D, 1, 2};
constexpr DISCMessageSource kForeign = {0x0203, 0x0110, 0x0A0B0C0D, 1, 2};

std::vector<unsigned char> bootstrapParameterLe(uint16_t id,
                                                const std::vector<unsigned char> &value) {
    std::vector<unsigned char> p = {static_cast<unsigned char>(id & 0xFF),
                                    static_cast<unsigned char>(id >> 8),
                                    static_cast<unsigned char>(value.size() & 0xFF),
                                    static_cast<unsigned char>(value.size() >> 8)};
    p.insert(p.end(), value.begin(), value.end());
    return p;
}
std::vector<unsigned char>
participantBootstrapPlCdrLe(const std::vector<std::vector<unsigned char>> &parameters) {
    std::vector<unsigned char> bytes = {0x00, 0x03, 0x00, 0x00};
    for (const auto &p : parameters) {
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x00});
    return bytes;
}
std::vector<unsigned char> u32s(std::initializer_list<uint32_t> values) {
    std::vector<unsigned char> v;
    for (uint32_t x : values) {
        for (int b = 0; b < 4; ++b) {
            v.push_back(static_cast<unsigned char>(x >> (8 * b)));
        }
    }
    return v;
}
// A data holder with the class id "abc" and no properties.
const std::vector<unsigned char> kIdentityToken = {4, 0, 0, 0, 'a', 'b', 'c', 0,
                                                   0, 0, 0, 0, 0,   0,   0,   0};

// The parameter ids the little-endian list holds, in order.
std::vector<uint16_t> idsOf(const std::vector<unsigned char> &bytes) {
    std::vector<uint16_t> ids;
    size_t at = 4;
    while (at + 4 <= bytes.size()) {
        const uint16_t id = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        const uint16_t length = static_cast<uint16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
        ids.push_back(id);
        if (id == 1) {
            break;
        }
        at += 4 + length;
    }
    return ids;
}

bool holds(const std::vector<uint16_t> &ids, uint16_t id) {
    for (uint16_t i : ids) {
        if (i == id) {
            return true;
        }
    }
    return false;
}

TEST(DiscParticipantBootstrap, RoundTripOfMinimalAndRichParticipantsInBothOrders) {
    char tag[] = "lab";
    MOXNetioTransportInfo infos[2] = {{1, 65507}, {2, 65536}};
    char classId[] = "DDS:Auth:PKI-DH:1.0";
    for (bool rich : {false, true}) {
        for (unsigned char order : {kBig, kLittle}) {
            ParticipantBootstrapOwnedSample s;
            s.sample.guid = {0x0A0B0C0D, 1, 2, DISC_PARTICIPANT_OBJECT_ID};
            auto &p = s.p();
            if (rich) {
                p.domainId = 7;
                p.domainTag = tag;
                p.productVersion = {7, 3, 0, 1};
                p.leaseDuration = {30, 0x80000000u};
                p.transportInfoSeq = {2, 2, infos};
                p.serviceQosPolicy.kind = 2;
                p.participantSecurityProtectionInfo = {0x80000001u, 0x80000002u};
                p.participantSecurityTokens.identityToken.classId = classId;
                p.participantSecurityAlgorithmInfo = {7, 4, 5, 4, 3, 2, 3, 2, 2, 2};
                p.vendorSecurityProtectionInfo = {0x5, 1};
            }
            ParticipantBootstrapEndpoint endpoint;
            Stream out(2048, order);
            ASSERT_EQ(DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize(
                          &endpoint.data, &s.sample, out.get(), 1, 0, 1, nullptr),
                      1);
            if (order == kLittle) {
                const std::vector<uint16_t> ids = idsOf(out.written());
                EXPECT_EQ(holds(ids, 0x000F), rich);
                EXPECT_EQ(holds(ids, 0x4014), rich);
                EXPECT_EQ(holds(ids, 0x1001), rich);
                // The assumed algorithm masks are left out.
                EXPECT_FALSE(holds(ids, 0x1010));
                EXPECT_FALSE(holds(ids, 0x1011));
                EXPECT_FALSE(holds(ids, 0x1012));
                EXPECT_TRUE(holds(ids, 0x8000));
                EXPECT_TRUE(holds(ids, 0x0002));
            }
            Stream in(out.written(), kLittle);
            ParticipantBootstrapOwnedSample r;
            ASSERT_EQ(endpoint.read(r, in, &kOurs), 1) << rich << int(order);
            auto &q = r.p();
            EXPECT_EQ(q.domainId, p.domainId);
            EXPECT_EQ(std::string(q.domainTag != nullptr ? q.domainTag : ""),
                      std::string(p.domainTag != nullptr ? p.domainTag : ""));
            EXPECT_EQ(PRESProductVersion_compare(&q.productVersion, &p.productVersion), 0);
            EXPECT_EQ(q.leaseDuration.sec, p.leaseDuration.sec);
            EXPECT_EQ(q.transportInfoSeq.length, p.transportInfoSeq.length);
            EXPECT_EQ(q.serviceQosPolicy.kind, p.serviceQosPolicy.kind);
            EXPECT_EQ(q.participantSecurityProtectionInfo.bitmask,
                      p.participantSecurityProtectionInfo.bitmask);
            EXPECT_EQ(PRESParticipantSecurityAlgorithmInfo_compare(
                          &q.participantSecurityAlgorithmInfo, &p.participantSecurityAlgorithmInfo),
                      0);
            EXPECT_EQ(q.vendorSecurityProtectionInfo.bitmask,
                      p.vendorSecurityProtectionInfo.bitmask);
            EXPECT_EQ(q.vendorSecurityProtectionInfo.nonDerivedBitmask, 0u);
            EXPECT_EQ(r.sample.guid.objectId, DISC_PARTICIPANT_OBJECT_ID);
            endpoint.give(q);
        }
    }
}

TEST(DiscParticipantBootstrap, ReadingRules) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    const auto domain = [](uint16_t id, uint32_t value) {
        return bootstrapParameterLe(id, u32s({value}));
    };
    const auto tag = bootstrapParameterLe(0x4014, {4, 0, 0, 0, 'l', 'a', 'b', 0});
    const auto signature = bootstrapParameterLe(0x1010, u32s({1, 1, 1, 1}));
    struct Case {
        const char *what;
        std::vector<std::vector<unsigned char>> parameters;
        const DISCMessageSource *source;
        int32_t transportInfoLimit;
        int ok;
        int32_t domainId;
        uint32_t trustChainSupported;
        const char *message;
    };
    const Case cases[] = {
        {"standard domain id, any vendor", {domain(0x000F, 5)}, &kForeign, 4, 1, 5, 0, nullptr},
        {"vendor domain id, foreign vendor", {domain(0x800F, 5)}, &kForeign, 4, 1, -1, 0, nullptr},
        {"vendor domain id, our vendor", {domain(0x800F, 5)}, &kOurs, 4, 1, 5, 0, nullptr},
        {"a second domain tag", {tag, tag}, &kOurs, 4, 0, -1, 0, "more than one occurrence"},
        {"transport info with limit 0",
         {bootstrapParameterLe(0x8010, u32s({1, 1, 1500}))},
         &kOurs,
         0,
         1,
         -1,
         0,
         "Did not receive the transport_info list because domain participant's resource limit: "
         "transport_info_list_max_length = 0"},
        {"identity token fills the assumed masks",
         {bootstrapParameterLe(0x1001, kIdentityToken)},
         &kForeign,
         4,
         1,
         -1,
         7,
         nullptr},
        {"signature masks after the token",
         {bootstrapParameterLe(0x1001, kIdentityToken), signature},
         &kForeign,
         4,
         1,
         -1,
         1,
         nullptr},
        {"signature masks before the token",
         {signature, bootstrapParameterLe(0x1001, kIdentityToken)},
         &kForeign,
         4,
         1,
         -1,
         1,
         nullptr},
        {"default unicast without initial peers",
         {bootstrapParameterLe(0x0031, {1, 0, 0, 0, 0xE8, 0x1C, 0, 0, 0,   0, 0, 0,
                                        0, 0, 0, 0, 0,    0,    0, 0, 127, 0, 0, 1})},
         &kOurs,
         4,
         1,
         -1,
         0,
         "Parameter Id 0x00000031."},
        {"unknown must-understand id",
         {bootstrapParameterLe(0x4071, u32s({0}))},
         &kOurs,
         4,
         0,
         -1,
         0,
         "Parameter Id 0x40000071."},
        {"unknown id skipped",
         {bootstrapParameterLe(0x0071, u32s({0}))},
         &kOurs,
         4,
         1,
         -1,
         0,
         "Parameter Id 0x00000071."},
    };
    for (const Case &c : cases) {
        log.clear();
        ParticipantBootstrapEndpoint endpoint(c.transportInfoLimit);
        Stream in(participantBootstrapPlCdrLe(c.parameters), kLittle);
        ParticipantBootstrapOwnedSample r;
        EXPECT_EQ(endpoint.read(r, in, c.source), c.ok) << c.what << "\n" << log.all("\n");
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << c.what << "\n" << log.all("\n");
        }
        if (c.ok != 0) {
            EXPECT_EQ(r.p().domainId, c.domainId) << c.what;
            EXPECT_EQ(r.p().participantSecurityAlgorithmInfo.trustChainSupportedMask,
                      c.trustChainSupported)
                << c.what;
            EXPECT_EQ(r.p().defaultUnicastLocator.count, 0) << c.what;
        }
        endpoint.give(r.p());
    }
}

} // namespace

namespace {

// A second identity token in one announcement is refused and the first one
// stays, so the log must not call the participant unsecure; only a token
// that cannot be read leaves the participant without one.
TEST(DiscParticipantBootstrap, ASecondIdentityTokenKeepsTheFirst) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    const std::vector<unsigned char> other = {4, 0, 0, 0, 'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A class id whose length runs past the parameter.
    const std::vector<unsigned char> broken = {64, 0, 0, 0, 'a', 'b', 'c', 0};
    struct Case {
        const char *what;
        std::vector<std::vector<unsigned char>> tokens;
        const char *classId; // nullptr: no token held
        int duplicates;
        int unsecure;
    };
    const Case cases[] = {
        {"one token", {kIdentityToken}, "abc", 0, 0},
        {"a second token", {kIdentityToken, other}, "abc", 1, 0},
        {"a token that cannot be read", {broken}, nullptr, 0, 1},
        {"a broken token, then a good one", {broken, other}, "xyz", 0, 1},
    };
    for (const Case &c : cases) {
        log.clear();
        ParticipantBootstrapEndpoint endpoint;
        std::vector<std::vector<unsigned char>> parameters;
        for (const auto &token : c.tokens) {
            parameters.push_back(bootstrapParameterLe(0x1001, token));
        }
        Stream in(participantBootstrapPlCdrLe(parameters), kLittle);
        ParticipantBootstrapOwnedSample r;
        EXPECT_EQ(endpoint.read(r, in, &kForeign), 1) << c.what << "\n" << log.all("\n");
        const char *held = r.p().participantSecurityTokens.identityToken.classId;
        if (c.classId == nullptr) {
            EXPECT_EQ(held, nullptr) << c.what;
        } else {
            EXPECT_STREQ(held, c.classId) << c.what;
        }
        EXPECT_EQ(log.count("Found more than one occurrence of this parameter in the sample"),
                  c.duplicates)
            << c.what << "\n"
            << log.all("\n");
        EXPECT_EQ(log.count("Treating remote participant as unsecure."), c.unsecure)
            << c.what << "\n"
            << log.all("\n");
        endpoint.give(r.p());
    }
}

} // namespace
