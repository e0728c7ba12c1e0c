// The full form of the participant sample: elision under the discovery
// optimization, the two domain ids and the legacy parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "disc/disc_builtin.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_log.h"
#include "discFixture.h"
#include "orderedList.h"
#include "reda/reda_fastBuffer.h"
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

// A sample read again gives back every pool buffer the list before took:
// reading the same rich announcement, or a key, into one sample again and
// again takes no buffer beyond the first ones, and a list without those
// parameters holds none.
// A participant a peer announced, written once little-endian and once
// big-endian by the test's own list writer: both read to the same sample,
// with the values written.
TEST(DiscParticipantFull, ABigEndianAnnouncementReadsAsTheLittleEndianOne) {
    const auto announce = [](bool little) {
        pavo::test::OrderedList l(little);
        l.begin(DISC_PID_PARTICIPANT_GUID).guid(7, 8, 9, DISC_PARTICIPANT_OBJECT_ID).end();
        l.begin(DISC_PID_PROTOCOL_VERSION).octets({2, 5}).end();
        l.begin(DISC_PID_VENDOR_ID).octets({1, 1}).end();
        l.begin(DISC_PID_PRODUCT_VERSION).octets({7, 3, 1, 0}).end();
        l.word(DISC_PID_DOMAIN_ID, 0x00000102);
        l.word(DISC_PID_DOMAIN_ID_VENDOR, 0x00000102);
        l.word(DISC_PID_BUILTIN_ENDPOINT_SET, 0x00010C3F);
        l.word(DISC_PID_VENDOR_BUILTIN_ENDPOINT_SET, 0x00000001);
        l.duration(DISC_PID_LEASE_DURATION, 0x00000164, 0x80000000);
        l.duration(DISC_PID_REACHABILITY_LEASE_DURATION, 0x00000203, 0);
        l.begin(DISC_PID_METATRAFFIC_UNICAST_LOCATOR).locator(0x00011CF2, {10, 0, 0, 7}).end();
        l.begin(DISC_PID_METATRAFFIC_MULTICAST_LOCATOR).locator(0x00001CE8, {239, 255, 0, 1}).end();
        l.begin(DISC_PID_DEFAULT_UNICAST_LOCATOR).locator(0x00011CF3, {10, 0, 0, 7}).end();
        l.begin(DISC_PID_USER_DATA).u32(3).octets({'a', 'b', 'c'}).end();
        l.begin(DISC_PID_ENTITY_NAME).string("a participant").end();
        l.begin(DISC_PID_PROPERTY_LIST)
            .u32(2)
            .string("k1")
            .string("v1")
            .string("key")
            .string("")
            .end();
        return l.done();
    };
    ParticipantFullEndpoint endpoint;
    DISCBuiltinTopicParticipantDataPool_finalizeAllPools(&endpoint.pool);
    endpoint.pool.propertyListMaxLength = 4;
    endpoint.pool.propertyStringMaxLength = 96;
    endpoint.pool.propertyListMaxSerializedSize = 4 + 16 * 4 + 96;
    const REDAFastBufferPoolGrowthProperty growth = {2, 2, 0};
    ASSERT_EQ(DISCBuiltinTopicParticipantDataPool_initializeAllPools(&endpoint.pool, &growth), 1);
    ParticipantFullOwnedSample read[2];
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        Stream in(announce(little), kLittle);
        ASSERT_EQ(endpoint.read(read[little ? 0 : 1], in, &kParticipantFullOurs), 1);
    }
    EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(&read[0].sample,
                                                                         &read[1].sample, 1),
              0);
    const PRESParticipantParameter &p = read[1].p();
    EXPECT_EQ(read[1].sample.guid.hostId, 7u);
    EXPECT_EQ(p.protocolVersion, 0x0205);
    EXPECT_EQ(p.domainId, 0x102);
    EXPECT_EQ(p.builtinEndpointMask, 0x00010C3Fu);
    EXPECT_EQ(p.leaseDuration.sec, 0x164);
    EXPECT_EQ(p.reachabilityLeaseDuration.sec, 0x203);
    ASSERT_EQ(p.metatrafficUnicastLocator.count, 1);
    EXPECT_EQ(p.metatrafficUnicastLocator.locators[0].port, 0x00011CF2u);
    ASSERT_EQ(p.metatrafficMulticastLocator.count, 1);
    EXPECT_EQ(p.metatrafficMulticastLocator.locators[0].port, 0x00001CE8u);
    EXPECT_EQ(p.userDataQosPolicy.length, 3u);
    EXPECT_STREQ(p.participantName.name, "a participant");
    EXPECT_EQ(p.propertyQosPolicy.properties.length, 2u);
}

TEST(DiscParticipantFull, ReusedSampleGivesItsBuffersBack) {
    DISCBuiltinTopicParticipantDataPool pool{};
    pool.userDataMaxLength = 64;
    pool.propertyListMaxLength = 3;
    pool.propertyStringMaxLength = 96;
    pool.propertyListMaxSerializedSize = 4 + 16 * 3 + 96;
    pool.maxPartitions = 2;
    pool.partitionMaxLength = 32;
    pool.transportInfoListMaxLength = 2;
    pool.identityTokenLength = 512;
    pool.permissionsTokenLength = 512;
    // Unbounded, so that a buffer kept from the pool shows as growth.
    const REDAFastBufferPoolGrowthProperty growth = {2, -1, 1};
    ASSERT_EQ(DISCBuiltinTopicParticipantDataPool_initializeAllPools(&pool, &growth), 1);
    PRESRtpsContext context{0, 1, 2, 3, 0x0101, 0x0205};
    DISCBuiltinTopicParticipantDataPluginEndpointData data{nullptr, &pool, &context};
    const std::vector<unsigned char> one{2, 0, 0, 0, 'x', 0, 0, 0};
    const std::vector<unsigned char> holder{2, 0, 0, 0, 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<unsigned char> rich = participantFullPlCdrLe({
        participantFullParameterLe(DISC_PID_USER_DATA, {3, 0, 0, 0, 'a', 'b', 'c', 0}),
        participantFullParameterLe(DISC_PID_PARTITION, {1, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 0, 0}),
        participantFullParameterLe(DISC_PID_ENTITY_NAME, one),
        participantFullParameterLe(DISC_PID_ROLE_NAME, one),
        participantFullParameterLe(DISC_PID_DOMAIN_TAG, one),
        participantFullParameterLe(DISC_PID_PROPERTY_LIST, {1, 0, 0, 0, 2, 0, 0,   0, 'k', 0,
                                                            0, 0, 2, 0, 0, 0, 'v', 0, 0,   0}),
        participantFullParameterLe(DISC_PID_TRANSPORT_INFO_LIST,
                                   {1, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0}),
        participantFullParameterLe(DISC_PID_IDENTITY_TOKEN, holder),
        participantFullParameterLe(DISC_PID_PERMISSIONS_TOKEN, holder),
    });
    const std::vector<unsigned char> bare = participantFullPlCdrLe({});
    REDAFastBufferPool *const pools[] = {pool.userDataPool,        pool.partitionPool,
                                         pool.participantNamePool, pool.domainTagPool,
                                         pool.propertyListPool,    pool.transportInfoPool,
                                         pool.identityTokenPool,   pool.permissionsTokenPool};
    auto read = [&](ParticipantFullOwnedSample &r, const std::vector<unsigned char> &bytes,
                    bool key) {
        Stream in(bytes, kLittle);
        in->userContext = const_cast<DISCMessageSource *>(&kParticipantFullOurs);
        void *sample = &r.sample;
        return key ? DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(
                         &data, &sample, nullptr, in.get(), 1, 0, nullptr)
                   : DISCBuiltinTopicParticipantDataPlugin_deserialize(&data, &sample, nullptr,
                                                                       in.get(), 1, 1, nullptr);
    };
    {
        ParticipantFullOwnedSample r;
        ASSERT_EQ(read(r, rich, false), 1);
        const PRESParticipantParameter &p = r.p();
        ASSERT_NE(p.userDataQosPolicy.buffer, nullptr);
        ASSERT_NE(p.partitionQosPolicy.buffer, nullptr);
        ASSERT_NE(p.participantName.name, nullptr);
        ASSERT_NE(p.participantName.roleName, nullptr);
        ASSERT_NE(p.domainTag, nullptr);
        ASSERT_EQ(p.propertyQosPolicy.properties.length, 1u);
        ASSERT_EQ(p.transportInfoSeq.length, 1u);
        ASSERT_NE(p.participantSecurityTokens.identityToken.classId, nullptr);
        ASSERT_NE(p.participantSecurityTokens.permissionsToken.classId, nullptr);
        int counts[8];
        for (int i = 0; i < 8; ++i) {
            ASSERT_NE(pools[i], nullptr) << i;
            counts[i] = REDAFastBufferPool_getBufferCount(pools[i]);
        }
        for (int round = 0; round < 8; ++round) {
            ASSERT_EQ(read(r, rich, round % 2 != 0), 1);
            ASSERT_EQ(read(r, rich, false), 1);
        }
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(REDAFastBufferPool_getBufferCount(pools[i]), counts[i]) << "pool " << i;
        }
        ASSERT_EQ(read(r, bare, false), 1);
        EXPECT_EQ(p.userDataQosPolicy.buffer, nullptr);
        EXPECT_EQ(p.partitionQosPolicy.buffer, nullptr);
        EXPECT_EQ(p.participantName.name, nullptr);
        EXPECT_EQ(p.participantName.roleName, nullptr);
        EXPECT_EQ(p.domainTag, nullptr);
        EXPECT_EQ(p.propertyQosPolicy.properties.length, 0u);
        EXPECT_EQ(p.transportInfoSeq.buffer, nullptr);
        EXPECT_EQ(DISCBuiltinTopicParticipantData_isSecure(&r.sample), 0);
    }
    DISCBuiltinTopicParticipantDataPool_finalizeAllPools(&pool);
}

} // namespace

namespace {

// Storage a row points a sample at, with the helpers that fill it.
struct ParticipantOddValues {
    std::deque<std::vector<unsigned char>> octets;
    std::deque<std::vector<PRESProperty>> entries;
    std::deque<std::vector<PRESBinaryProperty>> binaries;
    unsigned char *bytes(std::vector<unsigned char> v) {
        return octets.emplace_back(std::move(v)).data();
    }
    char *text(const char *s) {
        return reinterpret_cast<char *>(bytes({s, s + std::strlen(s) + 1}));
    }
    PRESSequenceOctet seq(uint32_t n, unsigned char first) {
        std::vector<unsigned char> v(n);
        for (uint32_t i = 0; i < n; ++i) {
            v[i] = static_cast<unsigned char>(first + i);
        }
        return {n, n, n == 0 ? nullptr : bytes(std::move(v))};
    }
    PRESSequenceProperty
    properties(std::initializer_list<std::pair<const char *, const char *>> l) {
        std::vector<PRESProperty> &e = entries.emplace_back();
        for (const auto &[name, value] : l) {
            e.push_back({text(name), text(value), 1});
        }
        return {static_cast<uint32_t>(e.size()), static_cast<uint32_t>(e.size()), e.data()};
    }
    PRESSequenceBinaryProperty binary(std::initializer_list<std::pair<const char *, uint32_t>> l) {
        std::vector<PRESBinaryProperty> &e = binaries.emplace_back();
        unsigned char first = 0x80;
        for (const auto &[name, size] : l) {
            e.push_back({text(name), seq(size, first), 1});
            first = static_cast<unsigned char>(first + 0x10);
        }
        return {static_cast<uint32_t>(e.size()), static_cast<uint32_t>(e.size()), e.data()};
    }
};

} // namespace

// Participant values of several elements and odd lengths, in both byte
// orders: each reads back equal and goes out again byte for byte the same.
// The two tokens follow one another, so a holder that ends off a 4-byte
// boundary shows where the next one is read from.
TEST(DiscParticipantFull, ValuesOfOddLengthsReadBackAndGoOutTheSame) {
    using P = PRESParticipantParameter;
    using O = ParticipantOddValues;
    struct Row {
        const char *label;
        void (*fill)(P &p, O &o);
    };
    const Row rows[] = {
        {"user data of 1 octet", [](P &p, O &o) { p.userDataQosPolicy = o.seq(1, 1); }},
        {"user data of 7 octets", [](P &p, O &o) { p.userDataQosPolicy = o.seq(7, 1); }},
        {"partitions of 1, 2 and 3 characters",
         [](P &p, O &o) {
             p.partitionQosPolicy = {9, 8, o.text("a,bc,def")};
         }},
        {"names of 1 and 2 characters, a tag of 3",
         [](P &p, O &o) {
             p.participantName = {o.text("n"), o.text("ro")};
             p.domainTag = o.text("tag");
         }},
        {"three properties of odd lengths",
         [](P &p, O &o) {
             p.propertyQosPolicy.properties = o.properties({{"a", "b"}, {"bc", ""}, {"def", "g"}});
         }},
        {"identity token with two binary properties of odd sizes, then permissions",
         [](P &p, O &o) {
             PRESParticipantSecurityTokens &t = p.participantSecurityTokens;
             t.identityToken = {o.text("I"), o.properties({{"k", "v"}}),
                                o.binary({{"b1", 3}, {"b2", 1}})};
             t.permissionsToken = {o.text("Pe"), o.properties({{"x", "yz"}, {"w", "q"}}),
                                   o.binary({{"c", 5}})};
         }},
        {"identity token ending in an empty binary value, then permissions",
         [](P &p, O &o) {
             PRESParticipantSecurityTokens &t = p.participantSecurityTokens;
             t.identityToken = {o.text("abc"), {}, o.binary({{"e", 1}, {"f", 0}})};
             t.permissionsToken = {o.text("d"), o.properties({{"k", "v"}}), {}};
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        for (unsigned char order : {kLittle, kBig}) {
            SCOPED_TRACE(order == kLittle ? "little endian" : "big endian");
            ParticipantFullEndpoint endpoint;
            endpoint.pool.propertyListMaxLength = 4;
            endpoint.pool.propertyStringMaxLength = 96;
            endpoint.pool.propertyListMaxSerializedSize = 4 + 16 * 4 + 96;
            endpoint.pool.identityTokenLength = 512;
            endpoint.pool.permissionsTokenLength = 512;
            DISCBuiltinTopicParticipantDataPool_finalizeAllPools(&endpoint.pool);
            // Three reads a round, whose samples keep their pool buffers
            // until the pools go.
            const REDAFastBufferPoolGrowthProperty growth = {4, 4, 0};
            ASSERT_EQ(
                DISCBuiltinTopicParticipantDataPool_initializeAllPools(&endpoint.pool, &growth), 1);
            O store;
            ParticipantFullOwnedSample s;
            s.sample.guid = {7, 8, 9, DISC_PARTICIPANT_OBJECT_ID};
            s.p().protocolVersion = 0x0205;
            s.p().vendorId = 0x0101;
            s.p().domainId = 0;
            s.p().builtinEndpointMask = 0xC3F;
            const PRESParticipantParameter before = s.p();
            auto write = [&](const DISCBuiltinTopicParticipantData &sample) {
                Stream out(4096, order);
                EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_serialize(
                              &endpoint.data, &sample, out.get(), 1, 0, 1, nullptr),
                          1);
                return out.written();
            };
            const std::vector<unsigned char> plain = write(s.sample);
            row.fill(s.p(), store);
            const std::vector<unsigned char> bytes = write(s.sample);
            EXPECT_NE(bytes, plain) << "the row's values did not go out";
            if (std::strstr(row.label, "token") != nullptr) {
                const std::vector<uint16_t> ids = participantFullIdsOf(bytes, order == kBig);
                EXPECT_TRUE(participantFullHolds(ids, DISC_PID_IDENTITY_TOKEN));
                EXPECT_TRUE(participantFullHolds(ids, DISC_PID_PERMISSIONS_TOKEN));
            }
            {
                ParticipantFullOwnedSample r;
                Stream in(bytes, order);
                ASSERT_EQ(endpoint.read(r, in, &kParticipantFullOurs), 1);
                EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(&s.sample,
                                                                                     &r.sample, 1),
                          0);
                // The reader marks the qos mask as received; the copy goes out without it.
                r.p().builtinEndpointQosMask &= 0x7FFFFFFFu;
                EXPECT_EQ(pavo::test::firstDifference(write(r.sample), bytes), "");
            }
            // The bootstrap and configuration forms each carry their share:
            // read back, it goes out again the same.
            using Serialize =
                int (*)(void *, const void *, MOXCdrStream *, int, uint16_t, int, void *);
            using Deserialize = int (*)(void *, void **, int *, MOXCdrStream *, int, int, void *);
            const std::pair<Serialize, Deserialize> forms[] = {
                {DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize,
                 DISCBuiltinTopicParticipantBootstrapDataPlugin_deserialize},
                {DISCBuiltinTopicParticipantConfigDataPlugin_serialize,
                 DISCBuiltinTopicParticipantConfigDataPlugin_deserialize},
            };
            for (const auto &[serialize, deserialize] : forms) {
                SCOPED_TRACE(serialize == forms[0].first ? "bootstrap" : "configuration");
                auto writeForm = [&](const DISCBuiltinTopicParticipantData &sample) {
                    Stream out(4096, order);
                    EXPECT_EQ(serialize(&endpoint.data, &sample, out.get(), 1, 0, 1, nullptr), 1);
                    return out.written();
                };
                const std::vector<unsigned char> formBytes = writeForm(s.sample);
                ParticipantFullOwnedSample r;
                Stream in(formBytes, order);
                in->userContext = const_cast<DISCMessageSource *>(&kParticipantFullOurs);
                void *sample = &r.sample;
                ASSERT_EQ(deserialize(&endpoint.data, &sample, nullptr, in.get(), 1, 1, nullptr),
                          1);
                r.p().builtinEndpointQosMask &= 0x7FFFFFFFu;
                EXPECT_EQ(pavo::test::firstDifference(writeForm(r.sample), formBytes), "");
            }
            s.p() = before;
        }
    }
}
