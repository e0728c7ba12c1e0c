// The decoding endpoints the capture replays read announcements with: the
// participant form's pools, and attached publication and subscription
// readers with generous limits.
#ifndef tests_disc_replayEndpoints_h
#define tests_disc_replayEndpoints_h
#include <gtest/gtest.h>

#include <vector>

#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinProperty.h"
#include "endpointSupport.h"

namespace pavo::test {

struct ReplayParticipantEndpoint {
    DISCBuiltinTopicParticipantDataPool pool{};
    // Points at the pool member of this same object, so a copy would still refer to the original's
    // pool, and both destructors would finalize the same pools.
    DISCBuiltinTopicParticipantDataPluginEndpointData data{nullptr, &pool, nullptr};
    ReplayParticipantEndpoint() {
        pool.userDataMaxLength = 512;
        pool.propertyListMaxLength = 16;
        pool.propertyStringMaxLength = 2048;
        // Must follow the limits above: 16 bytes for each of the 16 properties, the 2048 string
        // bytes and 4 more make 2308.
        pool.propertyListMaxSerializedSize = 4 + 16 * 16 + 2048;
        pool.maxPartitions = 8;
        pool.partitionMaxLength = 256;
        pool.transportInfoListMaxLength = 8;
        pool.identityTokenLength = 512;
        pool.permissionsTokenLength = 512;
        const REDAFastBufferPoolGrowthProperty growth = {2, 2, 0};
        // Comes after the limits are set, because the pools are built from them. A failure is
        // recorded, but construction goes on.
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPool_initializeAllPools(&pool, &growth), 1);
    }
    ~ReplayParticipantEndpoint() { DISCBuiltinTopicParticipantDataPool_finalizeAllPools(&pool); }
};

struct ReplayAttributes {
    std::vector<PRESProperty> entries;
    ReplayAttributes() {
        entries = pavo::test::limitProperties({
            {DISC_PROPERTY_USER_DATA_MAX_LENGTH, "256"},
            {DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, "256"},
            {DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, "256"},
            {DISC_PROPERTY_PARTITION_MAX_LENGTH, "256"},
            {DISC_PROPERTY_MAX_PARTITIONS, "8"},
            {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "8"},
            {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "1024"},
            {DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, "0"},
            {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, "-1"},
        });
    }
};

// An attached publication or subscription reader endpoint.
struct ReplayEndpoints {
    // Declared first and kept as a member, so the property entries exist before info is built from
    // them and outlast both endpoints.
    ReplayAttributes attributes;
    PRESTypePluginEndpointInfo info{};
    void *publications = nullptr;
    void *subscriptions = nullptr;
    ReplayEndpoints() {
        info = pavo::test::readerEndpointInfo(2, 4, attributes.entries);
        // Both endpoints attach with the same info and therefore share the limits.
        publications =
            DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(nullptr, &info, 1, nullptr);
        subscriptions =
            DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(nullptr, &info, 1, nullptr);
    }
    ~ReplayEndpoints() {
        // Each endpoint goes back to the plugin that attached it. This body runs before the
        // members are destroyed, so info and the entries still exist.
        DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(publications);
        DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(subscriptions);
    }
};

} // namespace pavo::test

#endif
