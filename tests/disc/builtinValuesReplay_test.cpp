// The participant, writer and reader announcements of two other
// implementations, each policy set to a distinctive value (binary data with
// zeros, 257 octets of group data, three partitions one of 200 characters,
// times of 1 ns, 999999999 ns, 1.5 s and 2^31-1 s, a durability service,
// exclusive ownership of the highest strength, source order, group
// presentation, two data representations, entity names), through the
// participant, publication and subscription readers: every value they
// announced must come out whole. Durations are the {seconds, fraction} on the
// wire: 1 ns went out as fraction 5, 999999999 ns as 0xfffffffc, 0.5 s as
// 0x80000000. tests/data/rtps/builtin_values.sh made the capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinProperty.h"
#include "discFixture.h"
#include "discReplay.h"
#include "endpointSupport.h"
#include "replayEndpoints.h"
#include "support/pcap.h"

namespace {

using pavo::test::CapturedData;
using Fields = std::map<std::string, std::string>;

// Replays a capture of two peers' announcements through the built-in topic deserializers and
// judges the result in two ways. The first test turns each announcement into a map of named text
// fields and compares it with a table of expected texts. The other two write each decoded sample
// out again in both byte orders, read it back and let the compare functions decide. Endpoint
// samples are borrowed from the endpoints in RoomyEndpoints and must be returned, while
// participant samples belong to the caller, which initializes and finalizes them. Each test also
// checks how many announcements it saw, so an empty capture cannot pass.
const std::string kBuiltinValuesCapture =
    std::string(PAVO_TEST_DATA_DIR) + "/rtps/builtin_values_peers.pcap";

// Keeps seconds and fraction as they were on the wire: 1.5 s becomes "1,0x80000000". Converting to
// nanoseconds first would round, and a wrong low bit of the fraction could go unnoticed.
std::string wireTime(const MOXNtpTime &t) {
    char text[48];
    std::snprintf(text, sizeof(text), "%lld,0x%08x", static_cast<long long>(t.sec), t.frac);
    return text;
}

// The octets as "<length>:<hex>".
std::string octetText(const PRESSequenceOctet &o) {
    // With the length in front, an empty sequence gives "0:" and a truncated one differs even
    // before its octets are compared.
    std::string text = std::to_string(o.length) + ":";
    char b[3];
    for (uint32_t i = 0; i < o.length; ++i) {
        std::snprintf(b, sizeof(b), "%02x", o.buffer[i]);
        text += b;
    }
    return text;
}

// The announcing peers' binary values: octet i is i * 7 mod 251 (zeros at 0 and 251).
std::string pattern(uint32_t length) {
    std::vector<unsigned char> bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        // 7 and 251 share no factor, so 251 different values appear before the sequence starts
        // again. Octet 1 is 7 and octet 36 is 252 mod 251 = 1. A lost or shifted octet therefore
        // changes the text.
        bytes[i] = static_cast<unsigned char>((i * 7u) % 251u);
    }
    // The sequence merely borrows the vector's memory, which is enough because octetText copies it
    // into text before the vector goes away. For length 0 the buffer is not read.
    const PRESSequenceOctet o = {length, length, bytes.data()};
    return octetText(o);
}

std::string partitions() {
    // The three names are expected as one comma-separated text, the form the reader stores. The
    // first two with their commas take 16 characters, so the whole is 216 long.
    std::string text = "values.one,two*,";
    for (int i = 0; i < 200; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

// Adds each property under a key such as prop[name], which keeps a peer's property names from
// colliding with the policy fields. If a name occurred twice, the later value would replace the
// earlier one.
template <class P> void propertyFields(const P &p, Fields &f) {
    for (uint32_t i = 0; i < p.propertyQosPolicy.properties.length; ++i) {
        const PRESProperty &e = p.propertyQosPolicy.properties.properties[i];
        f[std::string("prop[") + e.name + "]"] = e.value;
    }
}

// Fills in the fields that publications and subscriptions have in common. The template works on
// either parameter type because the member names agree; decodeAnnouncement adds what belongs to
// one kind alone, such as lifespan or separation.
template <class P> void endpointFields(const P &p, Fields &f) {
    f["topic"] = p.topic;
    f["type"] = p.typeName;
    f["user"] = octetText(p.userDataQosPolicy);
    f["topicdata"] = octetText(p.topicDataQosPolicy);
    f["groupdata"] = octetText(p.groupDataQosPolicy);
    // Built from pointer and length, so the result does not depend on a terminator in the buffer.
    f["partition"] = std::string(p.partitionQosPolicy.buffer, p.partitionQosPolicy.length);
    f["deadline"] = wireTime(p.deadlineQosPolicy);
    f["latency"] = wireTime(p.latencyBudgetQosPolicy);
    // The kind is put before the two parts of the time, so "2,1,0x80000000" means kind 2 with a
    // lease of 1.5 s. Reliability below uses the same form.
    f["liveliness"] = std::to_string(p.livelinessQosPolicy.kind) + "," +
                      wireTime(p.livelinessQosPolicy.leaseDuration);
    f["reliability"] = std::to_string(p.reliabilityQosPolicy.kind) + "," +
                       wireTime(p.reliabilityQosPolicy.maxBlockingTime);
    f["durability"] = std::to_string(p.durabilityQosPolicy.kind);
    f["ownership"] = std::to_string(p.ownershipQosPolicy.kind);
    f["order"] = std::to_string(p.destinationOrderQosPolicy.kind);
    f["presentation"] = std::to_string(p.presentationQosPolicy.accessScope) + "," +
                        std::to_string(p.presentationQosPolicy.coherentAccess) + "," +
                        std::to_string(p.presentationQosPolicy.orderedAccess);
    // The count comes first, then the ids: two representations 0 and 2 give "2:0,2", and an empty
    // list gives just "0".
    std::string reps = std::to_string(p.dataRepresentationQosPolicy.length);
    for (int32_t i = 0; i < p.dataRepresentationQosPolicy.length; ++i) {
        reps += (i == 0 ? ":" : ",") + std::to_string(p.dataRepresentationQosPolicy.ids[i]);
    }
    f["representation"] = reps;
    propertyFields(p, f);
}

// One row of the table. The writer id and vendor together pick the announcement, so each pair may
// occur once; what is just the label in failure output.
struct Expected {
    const char *what;
    uint32_t writerId;
    uint16_t vendor;
    std::vector<std::pair<std::string, std::string>> fields;
};

// The ids of the built-in writers that announce participants, publications and subscriptions. They
// serve both as the filter on the capture and as the switch that selects a deserializer.
constexpr uint32_t kParticipants = 0x000100C2u;
constexpr uint32_t kPublications = 0x000003C2u;
constexpr uint32_t kSubscriptions = 0x000004C2u;
// Both peers use the same writer ids, so the vendor id in the message source is what tells them
// apart.
constexpr uint16_t kCyclone = 0x0110;
constexpr uint16_t kFast = 0x010F;

// Built on the first call and shared afterwards. A row lists just the fields to be compared: the
// first participant has no lease entry, for example, so its decoded lease is not looked at. To
// check another value, add its key as decodeAnnouncement spells it.
const std::vector<Expected> &expectedAnnouncements() {
    static const std::vector<Expected> table = {
        {"cyclone participant",
         kParticipants,
         kCyclone,
         {{"user", pattern(300)}, {"name", "values participant"}}},
        {"cyclone writer",
         kPublications,
         kCyclone,
         {{"topic", "BuiltinValues"},
          {"type", "peers::Sample"},
          {"user", pattern(1)},
          {"groupdata", pattern(257)},
          {"partition", partitions()},
          {"deadline", "0,0x00000005"},
          {"latency", "1,0x80000000"},
          {"lifespan", "0,0xfffffffc"},
          {"liveliness", "2,1,0x80000000"},
          {"reliability", "2,0,0x00000005"},
          {"durability", "1"},
          {"service", "1,0x80000000 0:3 50:5:10"},
          {"ownership", "1"},
          {"strength", "2147483647"},
          {"order", "1"},
          {"presentation", "2,1,1"},
          {"representation", "2:0,2"},
          {"name", "values writer"}}},
        {"cyclone reader",
         kSubscriptions,
         kCyclone,
         {{"user", pattern(0)},
          {"groupdata", pattern(257)},
          {"partition", partitions()},
          {"deadline", "0,0xfffffffc"},
          {"latency", "2147483647,0x00000000"},
          {"separation", "0,0xfffffffc"},
          {"liveliness", "1,2147483647,0x00000000"},
          {"reliability", "2,0,0xfffffffc"},
          {"durability", "1"},
          {"ownership", "1"},
          {"order", "1"},
          {"presentation", "2,1,1"},
          {"representation", "2:0,2"},
          {"name", "values reader"}}},
        {"fast participant",
         kParticipants,
         kFast,
         {{"user", pattern(300)},
          {"lease", "2147483647,0x00000000"},
          {"name", "values participant"}}},
        {"fast reader",
         kSubscriptions,
         kFast,
         {{"user", pattern(300)},
          {"groupdata", pattern(257)},
          {"partition", partitions()},
          {"deadline", "0,0xfffffffc"},
          {"latency", "2147483647,0x00000000"},
          {"liveliness", "1,2147483647,0x00000000"},
          {"reliability", "2,0,0xfffffffc"},
          {"durability", "1"},
          {"ownership", "1"},
          {"presentation", "2,1,1"}}},
        {"fast writer",
         kPublications,
         kFast,
         {{"user", pattern(1)},
          {"topicdata", pattern(5)},
          {"groupdata", pattern(257)},
          {"partition", partitions()},
          {"deadline", "0,0x00000005"},
          {"latency", "1,0x80000000"},
          {"lifespan", "0,0xfffffffc"},
          {"liveliness", "2,1,0x80000000"},
          {"reliability", "2,0,0x00000005"},
          {"durability", "1"},
          {"service", "1,0x80000000 0:3 50:5:10"},
          {"ownership", "1"},
          {"strength", "2147483647"},
          {"presentation", "2,1,1"}}},
    };
    return table;
}

// Publication and subscription readers with room for every value above.
struct RoomyEndpoints {
    // The limits leave room for the largest values in the table: 300 octets of user data fit
    // exactly, the partition text needs 216 of 300 characters, and three partitions stay below 4.
    // A longer value in the table needs a higher limit here.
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
    // Members are initialized in the order they are declared, and each step uses the one before:
    // entries, then info, then the two attached endpoints. Reordering them would attach from an
    // info that is not yet built.
    PRESTypePluginEndpointInfo info = pavo::test::readerEndpointInfo(2, 4, entries);
    void *publications =
        DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(nullptr, &info, 1, nullptr);
    void *subscriptions =
        DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(nullptr, &info, 1, nullptr);
    // Has to be spelled out, since declaring the copy constructor suppresses the implicit default
    // one.
    RoomyEndpoints() = default;
    // Copying is ruled out because two objects would then detach the same endpoints, once in each
    // destructor.
    RoomyEndpoints(const RoomyEndpoints &) = delete;
    RoomyEndpoints &operator=(const RoomyEndpoints &) = delete;
    ~RoomyEndpoints() {
        DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(publications);
        DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(subscriptions);
    }
};

// Decodes one announcement into its fields; "ok" is the deserializer's result.
Fields decodeAnnouncement(const CapturedData &d, RoomyEndpoints &endpoints,
                          pavo::test::ReplayParticipantEndpoint &participants) {
    Fields f;
    pavo::test::Stream in(d.payload, pavo::test::kLittle);
    // The deserializer finds the sender's vendor and GUID prefix through this pointer. It refers
    // into d, which outlives the stream.
    in->userContext = const_cast<DISCMessageSource *>(&d.source);
    if (d.writerId == kParticipants) {
        DISCBuiltinTopicParticipantData sample{};
        // The sample must be initialized before the read, and its parameter is followed afterwards
        // without a null check.
        DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1);
        void *s = &sample;
        // The result is stored as text like the other fields and does not stop the function. After
        // a failed read the remaining fields still show how far the values came out.
        f["ok"] = std::to_string(DISCBuiltinTopicParticipantDataPlugin_deserialize(
            &participants.data, &s, nullptr, in.get(), 1, 1, nullptr));
        const PRESParticipantParameter &p = *sample.parameter;
        f["user"] = octetText(p.userDataQosPolicy);
        f["lease"] = wireTime(p.leaseDuration);
        // A missing name is a null pointer, which a std::string cannot be built from, so it is
        // recorded as "-".
        f["name"] = p.participantName.name != nullptr ? p.participantName.name : "-";
        propertyFields(p, f);
        // The map holds copies of the text, so it stays valid once the sample's buffers are
        // released here.
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
    } else if (d.writerId == kPublications) {
        void *handle = nullptr;
        auto *s = static_cast<DISCBuiltinTopicPublicationData *>(
            DISCBuiltinTopicPublicationDataPlugin_getSample(endpoints.publications, &handle));
        // Passed by address in place of s, which keeps its type and is still needed to return the
        // sample.
        void *v = s;
        f["ok"] = std::to_string(DISCBuiltinTopicPublicationDataPlugin_deserialize(
            endpoints.publications, &v, nullptr, in.get(), 1, 1, nullptr));
        const PRESPsPublicationParameter &p = *s->parameter;
        endpointFields(p, f);
        f["lifespan"] = wireTime(p.lifespanQosPolicy);
        f["strength"] = std::to_string(p.strength);
        const auto &ds = p.durabilityServiceQosPolicy;
        // Three groups separated by spaces: cleanup delay, history kind and depth, resource
        // limits. "1,0x80000000 0:3 50:5:10" reads as 1.5 s, kind 0 with depth 3, then at most 50
        // samples, 5 instances and 10 samples per instance.
        f["service"] = wireTime(ds.serviceCleanupDelay) + " " + std::to_string(ds.history.kind) +
                       ":" + std::to_string(ds.history.depth) + " " +
                       std::to_string(ds.resourceLimits.sampleCount.maximal) + ":" +
                       std::to_string(ds.resourceLimits.instanceCount.maximal) + ":" +
                       std::to_string(ds.resourceLimits.maxSamplesPerInstance);
        f["name"] = p.publicationName.name != nullptr ? p.publicationName.name : "-";
        // p points into the sample, so it goes back with its handle after the last field has been
        // copied.
        DISCBuiltinTopicPublicationDataPlugin_returnSample(endpoints.publications, s, handle);
    } else {
        void *handle = nullptr;
        auto *s = static_cast<DISCBuiltinTopicSubscriptionData *>(
            DISCBuiltinTopicSubscriptionDataPlugin_getSample(endpoints.subscriptions, &handle));
        void *v = s;
        f["ok"] = std::to_string(DISCBuiltinTopicSubscriptionDataPlugin_deserialize(
            endpoints.subscriptions, &v, nullptr, in.get(), 1, 1, nullptr));
        const PRESPsSubscriptionParameter &p = *s->parameter;
        endpointFields(p, f);
        // The minimum separation is a subscription's own field, as lifespan, strength and
        // durability service are a publication's.
        f["separation"] = wireTime(p.minimumSeparation);
        f["name"] = p.subscriptionName.name != nullptr ? p.subscriptionName.name : "-";
        DISCBuiltinTopicSubscriptionDataPlugin_returnSample(endpoints.subscriptions, s, handle);
    }
    return f;
}

TEST(BuiltinValuesReplay, EveryAnnouncedValueComesOutWhole) {
    RoomyEndpoints endpoints;
    pavo::test::ReplayParticipantEndpoint participants;
    const auto datagrams = pavo::test::readPcapUdp(kBuiltinValuesCapture);
    std::vector<CapturedData> announcements;
    for (const auto &datagram : datagrams) {
        for (const CapturedData &d : pavo::test::capturedData(
                 datagram.payload, {kParticipants, kPublications, kSubscriptions})) {
            // Flag 0x04 marks an RTPS DATA submessage that carries serialized data; one without
            // it, such as a dispose, is left out of the count below.
            if ((d.flags & 0x04) != 0) {
                announcements.push_back(d);
            }
        }
    }
    // One announcement of each kind from each peer.
    const auto &table = expectedAnnouncements();
    // Six rows need exactly six announcements. A repeated or unexpected one fails here, even
    // though the search below would still find a match for each row.
    ASSERT_EQ(announcements.size(), table.size());
    for (const Expected &e : table) {
        SCOPED_TRACE(e.what);
        // Points into the vector, which no longer grows at this stage, so the address stays valid.
        const CapturedData *found = nullptr;
        for (const CapturedData &d : announcements) {
            if (d.writerId == e.writerId && d.source.vendorId == e.vendor) {
                found = &d;
            }
        }
        ASSERT_NE(found, nullptr);
        const Fields f = decodeAnnouncement(*found, endpoints, participants);
        EXPECT_EQ(f.at("ok"), "1");
        for (const auto &[key, value] : e.fields) {
            // Looks the key up with find, so that a field the decoder did not produce is reported
            // as missing under its own name.
            const auto at = f.find(key);
            ASSERT_NE(at, f.end()) << key;
            EXPECT_EQ(at->second, value) << key;
        }
    }
}

} // namespace

namespace {

// Reads payload into a fresh sample of the form, writes it in each byte
// order and reads that back: the two samples must compare equal.
template <class S, auto GetSample, auto ReturnSample, auto Deserialize, auto Serialize,
          auto Compare>
void rewriteAndCompare(void *endpoint, const CapturedData &d) {
    void *firstHandle = nullptr;
    S *first = static_cast<S *>(GetSample(endpoint, &firstHandle));
    // This assertion leaves just this function, not the calling test, which then goes on with its
    // next announcement.
    ASSERT_NE(first, nullptr);
    {
        pavo::test::Stream in(d.payload, pavo::test::kLittle);
        in->userContext = const_cast<DISCMessageSource *>(&d.source);
        void *v = first;
        // An EXPECT and not an ASSERT, so that after a failed read the function still reaches the
        // end and returns the sample.
        EXPECT_EQ(Deserialize(endpoint, &v, nullptr, in.get(), 1, 1, nullptr), 1);
    }
    // Our own list, read as ours.
    const DISCMessageSource ours = {0x0205, 0x0101, d.source.hostId, d.source.appId,
                                    d.source.instanceId};
    // Both orders are written from the same first sample. An error that cancels out when writing
    // and reading in the machine's own order shows up in the other one.
    for (unsigned char order : {pavo::test::kLittle, pavo::test::kBig}) {
        SCOPED_TRACE(order == pavo::test::kLittle ? "little endian" : "big endian");
        pavo::test::Stream out(8192, order);
        EXPECT_EQ(Serialize(endpoint, first, out.get(), 1, 0, 1, nullptr), 1);
        void *handle = nullptr;
        // Taken while first is still held, so the endpoint has two samples out at once.
        S *again = static_cast<S *>(GetSample(endpoint, &handle));
        ASSERT_NE(again, nullptr);
        // Reads just the bytes that were written, in the order they were written in. A list cut
        // short cannot borrow leftover bytes of the larger output buffer.
        pavo::test::Stream in(out.written(), order);
        in->userContext = const_cast<DISCMessageSource *>(&ours);
        void *v = again;
        EXPECT_EQ(Deserialize(endpoint, &v, nullptr, in.get(), 1, 1, nullptr), 1);
        // The compare function returns 0 for equal samples.
        EXPECT_EQ(Compare(first, again, 1), 0);
        ReturnSample(endpoint, again, handle);
    }
    ReturnSample(endpoint, first, firstHandle);
}

} // namespace

// The peers' writers and readers (one-octet and five-octet data, 257 octets
// of group data, three partitions) go out again from us and read back the
// same.
TEST(BuiltinValuesReplay, PeerEndpointsGoOutAgainAndReadBackTheSame) {
    RoomyEndpoints endpoints;
    // Counts the announcements checked, because the loops would pass without a single check if the
    // filter matched nothing.
    int seen = 0;
    for (const auto &datagram : pavo::test::readPcapUdp(kBuiltinValuesCapture)) {
        for (const CapturedData &d :
             pavo::test::capturedData(datagram.payload, {kPublications, kSubscriptions})) {
            if ((d.flags & 0x04) == 0) {
                continue;
            }
            SCOPED_TRACE(std::string(d.source.vendorId == kCyclone ? "cyclone " : "fast ") +
                         (d.writerId == kPublications ? "writer" : "reader"));
            ++seen;
            if (d.writerId == kPublications) {
                // The functions are template arguments, so one body serves both kinds. All five
                // must belong to the same topic as the sample type and the endpoint passed in.
                rewriteAndCompare<DISCBuiltinTopicPublicationData,
                                  DISCBuiltinTopicPublicationDataPlugin_getSample,
                                  DISCBuiltinTopicPublicationDataPlugin_returnSample,
                                  DISCBuiltinTopicPublicationDataPlugin_deserialize,
                                  DISCBuiltinTopicPublicationDataPlugin_serialize,
                                  DISCBuiltinTopicPublicationDataPluginSupport_compare>(
                    endpoints.publications, d);
            } else {
                rewriteAndCompare<DISCBuiltinTopicSubscriptionData,
                                  DISCBuiltinTopicSubscriptionDataPlugin_getSample,
                                  DISCBuiltinTopicSubscriptionDataPlugin_returnSample,
                                  DISCBuiltinTopicSubscriptionDataPlugin_deserialize,
                                  DISCBuiltinTopicSubscriptionDataPlugin_serialize,
                                  DISCBuiltinTopicSubscriptionDataPluginSupport_compare>(
                    endpoints.subscriptions, d);
            }
        }
    }
    // Two peers with one writer and one reader each.
    EXPECT_EQ(seen, 4);
}

// The peers' participants (Fast DDS's with four properties of odd lengths,
// 300 octets of user data) likewise.
TEST(BuiltinValuesReplay, PeerParticipantsGoOutAgainAndReadBackTheSame) {
    pavo::test::ReplayParticipantEndpoint participants;
    // Two samples for every read: a sample read again gives its buffers back.
    DISCBuiltinTopicParticipantData first{};
    DISCBuiltinTopicParticipantData again{};
    // Both samples are initialized once and then reused for each peer and byte order. A read
    // therefore has to replace whatever the previous announcement left in them.
    DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&first, 1);
    DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&again, 1);
    int seen = 0;
    for (const auto &datagram : pavo::test::readPcapUdp(kBuiltinValuesCapture)) {
        for (const CapturedData &d : pavo::test::capturedData(datagram.payload, {kParticipants})) {
            if ((d.flags & 0x04) == 0) {
                continue;
            }
            SCOPED_TRACE(d.source.vendorId == kCyclone ? "cyclone" : "fast");
            ++seen;
            {
                pavo::test::Stream in(d.payload, pavo::test::kLittle);
                in->userContext = const_cast<DISCMessageSource *>(&d.source);
                void *v = &first;
                EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserialize(
                              &participants.data, &v, nullptr, in.get(), 1, 1, nullptr),
                          1);
            }
            // Makes sure that there are properties to carry through the round trip; with an empty
            // list the comparison below would prove little.
            EXPECT_GE(first.parameter->propertyQosPolicy.properties.length, 3u);
            // The context gives the serializer the peer's own GUID prefix with our vendor id and
            // protocol version. The source named ours below carries the same prefix, so the copy
            // is read as coming from the same participant.
            PRESRtpsContext context{0,      d.source.hostId, d.source.appId, d.source.instanceId,
                                    0x0101, 0x0205};
            // The writing endpoint shares the reader's pool and points at the context on the
            // stack, so both must outlive it.
            DISCBuiltinTopicParticipantDataPluginEndpointData writer{nullptr, &participants.pool,
                                                                     &context};
            const DISCMessageSource ours = {0x0205, 0x0101, d.source.hostId, d.source.appId,
                                            d.source.instanceId};
            for (unsigned char order : {pavo::test::kLittle, pavo::test::kBig}) {
                SCOPED_TRACE(order == pavo::test::kLittle ? "little endian" : "big endian");
                pavo::test::Stream out(8192, order);
                EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_serialize(
                              &writer, &first, out.get(), 1, 0, 1, nullptr),
                          1);
                pavo::test::Stream in(out.written(), order);
                in->userContext = const_cast<DISCMessageSource *>(&ours);
                void *v = &again;
                EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserialize(
                              &participants.data, &v, nullptr, in.get(), 1, 1, nullptr),
                          1);
                // Compared inside the loop, before the next byte order overwrites again.
                EXPECT_EQ(
                    DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(&first, &again, 1),
                    0);
            }
        }
    }
    // Finalized once, after the last comparison, since both samples are read into repeatedly until
    // then.
    DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&again, 1);
    DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&first, 1);
    // One participant from each of the two peers.
    EXPECT_EQ(seen, 2);
}
