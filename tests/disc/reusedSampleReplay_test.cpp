// Every participant, publication and subscription announcement (and every
// key-only dispose) that two other implementations sent in the captures
// (tests/data/rtps: capture.sh, builtin_values.sh, live_discovery_peers.sh),
// read one after another into one sample per form that is never given back
// in between, as a reader's pool hands a sample out again: each reading must
// equal the same bytes read into a fresh sample, and no pool may grow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin/Encoding.hpp"
#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_builtinParticipant.h"
#include "discFixture.h"
#include "discReplay.h"
#include "replayEndpoints.h"
#include "support/pcap.h"

namespace {

using pavo::test::CapturedData;

// Reads each captured announcement into two samples, one made or taken for that announcement alone
// and one held for the whole test. peerAnnouncements() loads them, the writer id picks the
// participant, publication or subscription form, and the two read() calls must agree on the return
// value and, for full announcements, on the content. HeldParticipant and HeldEndpoint put both
// samples through the same read path and hand buffers back when they are destroyed. The pools and
// endpoint readers must therefore be declared before the samples held from them.
constexpr uint32_t kReplayParticipants = 0x000100C2u;
constexpr uint32_t kReplayPublications = 0x000003C2u;
constexpr uint32_t kReplaySubscriptions = 0x000004C2u;

// Keeps the capture order, file after file, because what a reused sample held before each reading
// depends on it. An empty capture is reported by name but does not stop the collection: gtest's
// fatal assertions cannot be used in a function that returns a value.
std::vector<CapturedData> peerAnnouncements() {
    std::vector<CapturedData> out;
    for (const char *name : {"cyclone_probe.pcap", "fastdds_probe.pcap", "cyclone_ddsperf.pcap",
                             "builtin_values_peers.pcap", "live_discovery_peers.pcap"}) {
        const auto datagrams =
            pavo::test::readPcapUdp(std::string(PAVO_TEST_DATA_DIR) + "/rtps/" + name);
        EXPECT_FALSE(datagrams.empty()) << name;
        for (const auto &datagram : datagrams) {
            for (const CapturedData &d : pavo::test::capturedData(
                     datagram.payload,
                     {kReplayParticipants, kReplayPublications, kReplaySubscriptions})) {
                // In an RTPS DATA submessage flag 0x04 marks serialized data and 0x08 a serialized
                // key, so the mask 0x0C lets either through and drops submessages with neither.
                // Four bytes is the size of the encapsulation header that begins a payload.
                if ((d.flags & 0x0C) != 0 && d.payload.size() >= 4) {
                    out.push_back(d);
                }
            }
        }
    }
    return out;
}

// A participant sample of the caller's, its parameter record from the heap.
struct HeldParticipant {
    DISCBuiltinTopicParticipantData sample{};
    void *endpointData;
    explicit HeldParticipant(void *data) : endpointData(data) {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1);
    }
    ~HeldParticipant() {
        // The pool buffers are found through the sample, so they go back while it is still whole,
        // before it is finalized.
        pavo::disc::returnParticipantBuffers(endpointData, &sample);
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
    }
    HeldParticipant(const HeldParticipant &) = delete;
    HeldParticipant &operator=(const HeldParticipant &) = delete;
    // Returns the plugin's result, which the test takes as success when it is not 0. Nothing is
    // cleared beforehand: what the previous reading left in the sample is exactly what this one
    // has to cope with. Flag 0x04 selects the full announcement; without it just the key is read.
    int read(const CapturedData &d) {
        pavo::test::Stream in(d.payload, pavo::test::kLittle);
        // The stream gets a pointer into d, not a copy, so d has to live through the reading.
        in->userContext = const_cast<DISCMessageSource *>(&d.source);
        void *s = &sample;
        return (d.flags & 0x04) != 0 ? DISCBuiltinTopicParticipantDataPlugin_deserialize(
                                           endpointData, &s, nullptr, in.get(), 1, 1, nullptr)
                                     : DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(
                                           endpointData, &s, nullptr, in.get(), 1, 1, nullptr);
    }
};

// One sample of an attached endpoint reader, read the way its plugin is.
template <typename Sample, void *(*Get)(void *, void **), void (*Return)(void *, void *, void *),
          int (*Read)(void *, void **, int *, MOXCdrStream *, int, int, void *),
          int (*ReadKey)(void *, void **, int *, MOXCdrStream *, int, int, void *)>
struct HeldEndpoint {
    void *endpointData;
    // Has to stay declared before sample: members are initialized in declaration order, and Get
    // writes the handle while sample is being initialized. Declared later, it would be reset to
    // null after Get had filled it, and Return would receive the wrong handle.
    void *handle = nullptr;
    Sample *sample;
    explicit HeldEndpoint(void *data)
        : endpointData(data), sample(static_cast<Sample *>(Get(data, &handle))) {}
    ~HeldEndpoint() {
        // When Get gave no sample there is nothing to return. The test asserts on the pointer
        // before it reads, so this also covers leaving through that assertion.
        if (sample != nullptr) {
            Return(endpointData, sample, handle);
        }
    }
    HeldEndpoint(const HeldEndpoint &) = delete;
    HeldEndpoint &operator=(const HeldEndpoint &) = delete;
    int read(const CapturedData &d) {
        pavo::test::Stream in(d.payload, pavo::test::kLittle);
        in->userContext = const_cast<DISCMessageSource *>(&d.source);
        // The plugin takes a void **, so it gets a local pointer; the member goes on naming the
        // sample that the destructor returns.
        void *s = sample;
        return (d.flags & 0x04) != 0 ? Read(endpointData, &s, nullptr, in.get(), 1, 1, nullptr)
                                     : ReadKey(endpointData, &s, nullptr, in.get(), 1, 1, nullptr);
    }
};

using HeldPublication =
    HeldEndpoint<DISCBuiltinTopicPublicationData, DISCBuiltinTopicPublicationDataPlugin_getSample,
                 DISCBuiltinTopicPublicationDataPlugin_returnSample,
                 DISCBuiltinTopicPublicationDataPlugin_deserialize,
                 DISCBuiltinTopicPublicationDataPlugin_deserializeKey>;
using HeldSubscription =
    HeldEndpoint<DISCBuiltinTopicSubscriptionData, DISCBuiltinTopicSubscriptionDataPlugin_getSample,
                 DISCBuiltinTopicSubscriptionDataPlugin_returnSample,
                 DISCBuiltinTopicSubscriptionDataPlugin_deserialize,
                 DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey>;

// Publication and subscription readers with room for the peers' largest values.
struct RoomyReplayEndpoints {
    // Declared before info, which is built from it, and kept as a member so that the entries live
    // as long as the endpoints attached with them.
    std::vector<PRESProperty> entries = pavo::test::limitProperties({
        {DISC_PROPERTY_USER_DATA_MAX_LENGTH, "300"},
        {DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, "300"},
        {DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, "300"},
        {DISC_PROPERTY_PARTITION_MAX_LENGTH, "300"},
        {DISC_PROPERTY_MAX_PARTITIONS, "4"},
        {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "8"},
        {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "1024"},
        {DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, "0"},
        {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, "-1"},
    });
    PRESTypePluginEndpointInfo info = pavo::test::readerEndpointInfo(4, 4, entries);
    void *publications =
        DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(nullptr, &info, 1, nullptr);
    void *subscriptions =
        DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(nullptr, &info, 1, nullptr);
    RoomyReplayEndpoints() = default;
    // A copy would detach the same two endpoints a second time.
    RoomyReplayEndpoints(const RoomyReplayEndpoints &) = delete;
    RoomyReplayEndpoints &operator=(const RoomyReplayEndpoints &) = delete;
    ~RoomyReplayEndpoints() {
        DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(publications);
        DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(subscriptions);
    }
};

// One count for each participant pool, in a fixed order, so that two results can be compared as
// whole vectors. A pool that does not exist gives -1 and keeps its position.
std::vector<int> bufferCounts(const DISCBuiltinTopicParticipantDataPool &pool) {
    std::vector<int> counts;
    for (REDAFastBufferPool *p : {pool.userDataPool, pool.partitionPool, pool.participantNamePool,
                                  pool.domainTagPool, pool.propertyListPool, pool.transportInfoPool,
                                  pool.identityTokenPool, pool.permissionsTokenPool}) {
        counts.push_back(p != nullptr ? REDAFastBufferPool_getBufferCount(p) : -1);
    }
    return counts;
}

TEST(ReusedSampleReplay, PeerAnnouncementsReadIntoAReusedSampleAsIntoAFreshOne) {
    const std::vector<CapturedData> announcements = peerAnnouncements();
    pavo::test::ReplayParticipantEndpoint participants;
    RoomyReplayEndpoints endpoints;
    ASSERT_NE(endpoints.publications, nullptr);
    ASSERT_NE(endpoints.subscriptions, nullptr);
    HeldParticipant reusedParticipant(&participants.data);
    HeldPublication reusedPublication(endpoints.publications);
    HeldSubscription reusedSubscription(endpoints.subscriptions);
    ASSERT_NE(reusedPublication.sample, nullptr);
    ASSERT_NE(reusedSubscription.sample, nullptr);
    std::vector<int> counts;
    // Full announcements read successfully, by form: 0 participants, 1 publications, 2
    // subscriptions. Both passes add to it.
    int read[3] = {};
    // Twice through, so that the second pass reads every announcement into a
    // sample that held another peer's.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < announcements.size(); ++i) {
            const CapturedData &d = announcements[i];
            SCOPED_TRACE("announcement " + std::to_string(i) + " of writer " +
                         pavo::test::hex(d.writerId, 8) + ", vendor " +
                         pavo::test::hex(d.source.vendorId, 4));
            if (d.writerId == kReplayParticipants) {
                HeldParticipant fresh(&participants.data);
                const int ok = fresh.read(d);
                // A refused announcement must be refused by both samples. The reused one then goes
                // on to the next announcement in whatever state the refusal left it.
                ASSERT_EQ(reusedParticipant.read(d), ok);
                // A key-only reading is checked by its return value alone; contents are compared
                // for full announcements.
                if (ok != 0 && (d.flags & 0x04) != 0) {
                    EXPECT_EQ(DISCBuiltinTopicParticipantDataPluginSupport_compare(
                                  &fresh.sample, &reusedParticipant.sample),
                              0);
                    const PRESParticipantParameter &f = *fresh.sample.parameter;
                    const PRESParticipantParameter &r = *reusedParticipant.sample.parameter;
                    EXPECT_EQ(r.vendorBuiltinEndpointMask, f.vendorBuiltinEndpointMask);
                    EXPECT_EQ(r.builtinEndpointQosMask, f.builtinEndpointQosMask);
                    // Optional strings are compared here by presence: a tag or name left over from
                    // an earlier peer would show as a pointer that the fresh sample lacks.
                    EXPECT_EQ(r.domainTag == nullptr, f.domainTag == nullptr);
                    EXPECT_EQ(r.participantName.name == nullptr, f.participantName.name == nullptr);
                    ++read[0];
                }
            } else if (d.writerId == kReplayPublications) {
                // Taken from the same reader while the reused sample is still out, so two samples
                // are in use at once; this one goes back at the end of the block.
                HeldPublication fresh(endpoints.publications);
                ASSERT_NE(fresh.sample, nullptr);
                const int ok = fresh.read(d);
                ASSERT_EQ(reusedPublication.read(d), ok);
                if (ok != 0 && (d.flags & 0x04) != 0) {
                    EXPECT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_compare(
                                  fresh.sample, reusedPublication.sample, 1),
                              0);
                    ++read[1];
                }
            } else {
                // peerAnnouncements() lets three writer ids through, so what remains here is a
                // subscription.
                HeldSubscription fresh(endpoints.subscriptions);
                ASSERT_NE(fresh.sample, nullptr);
                const int ok = fresh.read(d);
                ASSERT_EQ(reusedSubscription.read(d), ok);
                if (ok != 0 && (d.flags & 0x04) != 0) {
                    EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_compare(
                                  fresh.sample, reusedSubscription.sample, 1),
                              0);
                    ++read[2];
                }
            }
        }
        if (pass == 0) {
            // The first pass may still grow the pools to what the announcements need. The second
            // reads the same ones again, so any further growth would mean buffers that were not
            // given back or reused.
            counts = bufferCounts(participants.pool);
        }
    }
    EXPECT_EQ(bufferCounts(participants.pool), counts);
    // Without this the test would pass with no comparison made, for instance if every announcement
    // of one form were refused by both samples.
    for (int n : read) {
        EXPECT_GT(n, 0);
    }
}

} // namespace
