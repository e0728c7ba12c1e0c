// A publication and a subscription DATA whose payloads are PL_CDR_LE and
// PL_CDR_BE lists holding one parameter per standard policy we encode, put
// into a pcap and decoded by tshark -V: each decoded value must be the value
// encoded, and no parameter may be reported malformed. Vendor parameters are
// beyond tshark and are checked by round trip elsewhere. Skipped when tshark
// is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>

#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_builtinFilter.h"
#include "disc/disc_builtinPooled.h"
#include "disc/disc_builtinProperty.h"
#include "discFixture.h"
#include "discReplay.h"
#include "endpointSupport.h"
#include "mig/generatorSupport.h"
#include "orderedList.h"
#include "support/pcap.h"
#include "support/tshark.h"

using namespace migtest;
using pavo::test::untypedSerialize;

namespace {

// Adapts the typed serializer F for values of type T to the untyped function signature that put in
// endpointPayload accepts, so one lambda can write parameters of many types.
#define DISC_UNTYPED(T, F) untypedSerialize<T, F>

// One value per policy, mostly away from zero so that a lost or shifted field shows in the decoded
// text. Several members point into their neighbours: userData into userBytes, properties at
// property, partition into partitionText. A copy would still point into the object it came from,
// which is why the struct is handed on by reference.
struct Policies {
    PRESReliabilityQosPolicy reliability = {2, {3, 0x80000000u}, 0, 0};
    PRESDurabilityQosPolicy durability = {};
    PRESDurabilityServiceQosPolicy durabilityService = {};
    MOXNtpTime deadline = {7, 0};
    // A quarter of a second: the fraction counts units of 2^-32 s, and 0x40000000 is 1073741824,
    // the raw number the test looks for in the decoded text.
    MOXNtpTime latency = {0, 0x40000000u};
    PRESLivelinessQosPolicy liveliness = {1, {11, 0}, 0};
    PRESOwnershipQosPolicy ownership = {1};
    int32_t strength = 42;
    PRESDestinationOrderQosPolicy order = {1, 0, {}};
    PRESPresentationQosPolicy presentation = {2, 1, 0};
    // Three names in one comma-separated string. The serialized form is a sequence of strings, so
    // the decoder has to report three partition names, not one.
    std::string partitionText = "alpha,beta,gamma";
    PRESPartitionQosPolicy partition = {};
    unsigned char userBytes[3] = {0xAA, 0xBB, 0xCC};
    unsigned char topicBytes[2] = {0x01, 0x02};
    unsigned char groupBytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    PRESSequenceOctet userData = {3, 3, userBytes};
    PRESSequenceOctet topicData = {2, 2, topicBytes};
    PRESSequenceOctet groupData = {4, 4, groupBytes};
    MOXNtpTime lifespan = {100, 0};
    // The ids 0 and 2 must come back as XCDR and XCDR2, and the 3 after the id array as the
    // compression mask 0x00000003.
    PRESDataRepresentationQosPolicy representation = {4, 2, {0, 2, 0, 0}, 3, 10, 8192};
    // After the kind, the flags alternate 1, 0, 1, 0, so two neighbouring flags written in the
    // wrong order would decode as True where False is expected.
    PRESTypeConsistencyEnforcementQosPolicy consistency = {1, 1, 0, 1, 0, 0, 0};
    PRESProperty property = {const_cast<char *>("discovery.test.key"),
                             const_cast<char *>("test-value"), 1};
    PRESPropertyQosPolicy properties = {{1, 1, &property}, 0, 0, nullptr};
    // Handed to the property list serializer as its endpoint data. It is the one parameter in
    // endpointPayload that gets any; the others pass null.
    int32_t propertyMaximum = 1024;
    MOXNetioLocator unicast = {};
    MOXNetioLocator multicast = {};
    Policies() {
        durability.kind = 1;
        durabilityService.serviceCleanupDelay = {5, 0};
        // Kind 1 is keep-all and 6 is the depth. Both are written and checked, although a depth
        // has no effect under keep-all.
        durabilityService.history = {1, 6};
        durabilityService.resourceLimits.sampleCount.maximal = 100;
        durabilityService.resourceLimits.instanceCount.maximal = 10;
        durabilityService.resourceLimits.maxSamplesPerInstance = 20;
        // The first number counts the terminating null and the second does not: "alpha,beta,gamma"
        // gives 17 and 16. The pointer refers to partitionText itself, so that string must not be
        // changed or reallocated after this.
        partition = {static_cast<uint32_t>(partitionText.size() + 1),
                     static_cast<uint32_t>(partitionText.size()), partitionText.data()};
        unicast.kind = 1;
        unicast.port = 7411;
        unicast.address.network_ordered_value[12] = 192;
        unicast.address.network_ordered_value[13] = 168;
        unicast.address.network_ordered_value[14] = 1;
        unicast.address.network_ordered_value[15] = 10;
        multicast.kind = 1;
        multicast.port = 7401;
        // Byte 14 is left at zero, which gives 239.255.0.1.
        multicast.address.network_ordered_value[12] = 239;
        multicast.address.network_ordered_value[13] = 255;
        multicast.address.network_ordered_value[15] = 1;
    }
};

// The serialized payload: encapsulation header and the parameter list.
Bytes endpointPayload(Policies &p, unsigned char endian) {
    std::vector<char> buffer(2048, 0);
    // The encapsulation id is two bytes with the high byte first whatever the order of the list,
    // so just the second byte varies: 0x0003 for little endian, 0x0002 for big endian. The two
    // option bytes after it stay zero.
    buffer[1] = endian == pavo::test::kLittle ? 0x03 : 0x02;
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    // The stream starts behind the four header bytes, so positions and alignment inside the list
    // count from the first parameter, and the capacity is reduced by the same four bytes.
    MOXCdrStream_setBuffer(&s, buffer.data() + 4, static_cast<uint32_t>(buffer.size() - 4));
    s.endian = endian;
    // Must follow from the endianness just chosen: on a little-endian host the big-endian payload
    // is swapped and the little-endian one is not. Changing one field without the other would
    // write bytes that contradict the encapsulation header.
    s.needByteSwap = s.endian != s.nativeEndian;
    s.zeroOnAlign = 1;
    // Writes one parameter, its id and length around the value that f serializes. A failure is
    // reported with the id in hex and does not stop the function, so one run shows every parameter
    // that could not be written.
    auto put = [&](const void *value, MOXCdrStreamSerializeFunction f, uint16_t id,
                   void *endpointData = nullptr) {
        EXPECT_EQ(PRESTypePlugin_serializeNonPrimitiveParameter(&s, value, f, id, 0, 3, 1,
                                                                endpointData, nullptr),
                  1)
            << std::hex << id;
    };
    // The parameters from here to the sentinel are written in the sequence in which the first test
    // lists their decoded texts for inOrder. Moving or adding one here means doing the same there.
    put(&p.reliability,
        DISC_UNTYPED(PRESReliabilityQosPolicy, DISCBuiltin_serializeReliabilityQosPolicy),
        DISC_PID_RELIABILITY);
    put(&p.durability,
        DISC_UNTYPED(PRESDurabilityQosPolicy, DISCBuiltin_serializeDurabilityQosPolicy),
        DISC_PID_DURABILITY);
    put(&p.durabilityService,
        DISC_UNTYPED(PRESDurabilityServiceQosPolicy,
                     DISCBuiltin_serializeDurabilityServiceQosPolicy),
        DISC_PID_DURABILITY_SERVICE);
    put(&p.deadline, DISC_UNTYPED(MOXNtpTime, DISCBuiltin_serializeDeadlineQosPolicy),
        DISC_PID_DEADLINE);
    put(&p.latency, DISC_UNTYPED(MOXNtpTime, DISCBuiltin_serializeLatencyBudgetQosPolicy),
        DISC_PID_LATENCY_BUDGET);
    put(&p.liveliness,
        DISC_UNTYPED(PRESLivelinessQosPolicy, DISCBuiltin_serializeLivelinessQosPolicy),
        DISC_PID_LIVELINESS);
    put(&p.ownership, DISC_UNTYPED(PRESOwnershipQosPolicy, DISCBuiltin_serializeOwnershipQosPolicy),
        DISC_PID_OWNERSHIP);
    // The strength is a plain 32-bit integer, so it takes the primitive call, which is given a CDR
    // type code in place of a serialize function.
    EXPECT_EQ(PRESTypePlugin_serializePrimitiveParameter(&s, &p.strength, MOX_CDR_LONG_TYPE,
                                                         DISC_PID_OWNERSHIP_STRENGTH),
              1);
    put(&p.order,
        DISC_UNTYPED(PRESDestinationOrderQosPolicy, DISCBuiltin_serializeDestinationOrderQosPolicy),
        DISC_PID_DESTINATION_ORDER);
    put(&p.presentation,
        DISC_UNTYPED(PRESPresentationQosPolicy, DISCBuiltin_serializePresentationQosPolicy),
        DISC_PID_PRESENTATION);
    put(&p.partition, DISC_UNTYPED(PRESPartitionQosPolicy, DISCBuiltin_serializePartitionQosPolicy),
        DISC_PID_PARTITION);
    put(&p.userData, DISC_UNTYPED(PRESSequenceOctet, DISCBuiltin_serializeUserDataQosPolicy),
        DISC_PID_USER_DATA);
    put(&p.topicData, DISC_UNTYPED(PRESSequenceOctet, DISCBuiltin_serializeTopicDataQosPolicy),
        DISC_PID_TOPIC_DATA);
    put(&p.groupData, DISC_UNTYPED(PRESSequenceOctet, DISCBuiltin_serializeGroupDataQosPolicy),
        DISC_PID_GROUP_DATA);
    put(&p.lifespan, DISC_UNTYPED(MOXNtpTime, DISCBuiltin_serializeLifespanQosPolicy),
        DISC_PID_LIFESPAN);
    put(&p.representation,
        DISC_UNTYPED(PRESDataRepresentationQosPolicy,
                     DISCBuiltin_serializeDataRepresentationQosPolicy),
        DISC_PID_DATA_REPRESENTATION);
    put(&p.consistency,
        DISC_UNTYPED(PRESTypeConsistencyEnforcementQosPolicy,
                     DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy),
        DISC_PID_TYPE_CONSISTENCY);
    put(&p.properties, DISC_UNTYPED(PRESPropertyQosPolicy, DISCBuiltin_serializePropertyQosPolicyI),
        DISC_PID_PROPERTY_LIST, &p.propertyMaximum);
    // Both locators have kind 1 and hold IPv4 addresses, yet go through the serializer named for
    // IPv6. The decoder must still show them as LOCATOR_KIND_UDPV4 with the dotted address and
    // port.
    put(&p.unicast, DISC_UNTYPED(MOXNetioLocator, MIGRtps_serializeIpv6Locator),
        DISC_PID_UNICAST_LOCATOR);
    put(&p.multicast, DISC_UNTYPED(MOXNetioLocator, MIGRtps_serializeIpv6Locator),
        DISC_PID_MULTICAST_LOCATOR);
    // The sentinel ends the list. A reader of a parameter list goes on until it meets it, so it
    // has to come after the last put.
    EXPECT_EQ(PRESTypePlugin_serializeParameterSequenceEnd(&s), 1);
    // The position is a pointer into the whole buffer, so the difference already includes the four
    // header bytes in front of the stream's start.
    const auto used = static_cast<size_t>(s.currentPosition - buffer.data());
    return Bytes(buffer.begin(), buffer.begin() + static_cast<long>(used));
}

using pavo::test::inOrder;

} // namespace

// Collects one datagram per sendData call and leaves it to each test to write them to a capture.
// GoogleTest builds a new fixture object for each test, so the list starts empty and frame numbers
// in a capture follow the order of the calls.
class EndpointDataTshark : public GeneratorTest {
  protected:
    // One DATA of writerId to the local participant's readerId with the
    // payload, as the generator sends it, kept as a datagram from the
    // metatraffic unicast port.
    void sendData(uint32_t readerId, uint32_t writerId, const Bytes &payload) {
        // The assertions here return from this helper alone, not from the test. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE; without it a test would go on with a datagram
        // missing and compare the wrong frames.
        ASSERT_TRUE(begin());
        const MIGRtpsGuid reader{kLocal.hostId, kLocal.appId, kLocal.instanceId, readerId};
        MIGGeneratorSample &s = sample(payload);
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &reader, writerId, nullptr, &s, 0,
                                       env_.worker()),
                  1);
        ASSERT_TRUE(finish());
        // Taken after finish() has closed the message, when the newest entry in the sender's list
        // is the one holding this DATA.
        datagrams_.push_back(pavo::test::pcapDatagram(7411, 7410, sender_.messages.back()));
    }

    // Kept in sending order: element 0 becomes frame 1 of the capture.
    std::vector<pavo::test::PcapDatagram> datagrams_;
};

TEST_F(EndpointDataTshark, EveryStandardPolicyDecodesToItsValue) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    Policies policies;
    // The publication goes out in little endian and the subscription in big endian. Both carry the
    // same full list of policies, so the same expected texts serve for both frames.
    const struct {
        uint32_t writer;
        uint32_t reader;
        unsigned char endian;
    } kinds[] = {{0x000003C2, 0x000003C7, pavo::test::kLittle},
                 {0x000004C2, 0x000004C7, pavo::test::kBig}};
    for (const auto &k : kinds) {
        ASSERT_NO_FATAL_FAILURE(sendData(k.reader, k.writer, endpointPayload(policies, k.endian)));
    }
    const std::string path =
        pavo::test::writeTempPcapUdp("/tmp/discEndpointDataXXXXXX", datagrams_);
    ASSERT_FALSE(path.empty());
    const std::string text = pavo::test::tsharkDecode(path);
    // Removed before the first check of the text, so that a failing assertion does not leave the
    // temporary file behind.
    std::remove(path.c_str());
    // The newline in front restricts the match to the start of a line, where tshark begins the
    // text of a packet. What precedes it belongs to the first frame, the rest to the second.
    const size_t second = text.find("\nFrame 2:");
    ASSERT_NE(second, std::string::npos) << text;
    const std::string frames[2] = {text.substr(0, second), text.substr(second)};
    const char *writers[2] = {"ENTITYID_BUILTIN_PUBLICATIONS_WRITER (0x000003c2)",
                              "ENTITYID_BUILTIN_SUBSCRIPTIONS_WRITER (0x000004c2)"};
    const char *encapsulations[2] = {"PL_CDR_LE (0x0003)", "PL_CDR_BE (0x0002)"};
    for (int i = 0; i < 2; ++i) {
        const std::string &frame = frames[i];
        EXPECT_EQ(frame.find("Malformed"), std::string::npos) << frame;
        // Stricter than the check for malformed data: a mere note or warning that tshark attaches
        // to the frame fails the test as well.
        EXPECT_EQ(frame.find("Expert Info"), std::string::npos) << frame;
        // Deadline, durability service, liveliness and lifespan print their times under the same
        // label, lease_duration. The parameter names placed between the values tie each time to
        // its parameter: 7 seconds has to follow PID_DEADLINE, 100 seconds PID_LIFESPAN.
        EXPECT_TRUE(
            inOrder(frame, {
                               writers[i],
                               encapsulations[i],
                               "Kind: RELIABLE_RELIABILITY_QOS (0x00000002)",
                               "Durability: TRANSIENT_LOCAL_DURABILITY_QOS (0x00000001)",
                               "PID_DURABILITY_SERVICE",
                               "lease_duration: 5.000000 sec",
                               "History Kind: KEEP_ALL_HISTORY_QOS (0x00000001)",
                               "History Depth: 6",
                               "Max Samples: 100",
                               "Max Instances: 10",
                               "Max Samples Per Instance: 20",
                               "PID_DEADLINE",
                               "lease_duration: 7.000000 sec",
                               "PID_LATENCY_BUDGET",
                               "fraction: 1073741824",
                               "Kind: MANUAL_BY_PARTICIPANT_LIVELINESS_QOS (0x00000001)",
                               "lease_duration: 11.000000 sec",
                               "Kind: EXCLUSIVE_OWNERSHIP_QOS (0x00000001)",
                               "strength: 42",
                               "Kind: BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS (0x00000001)",
                               "Access Scope: GROUP_PRESENTATION_QOS (0x00000002)",
                               "Coherent Access: True",
                               "Ordered Access: False",
                               "Number of partition names: 3",
                               "name[0]: alpha",
                               "name[1]: beta",
                               "name[2]: gamma",
                               "userData: aabbcc",
                               "topicData: 0102",
                               "groupData: deadbeef",
                               "PID_LIFESPAN",
                               "lease_duration: 100.000000 sec",
                               "[0]: XCDR_DATA_REPRESENTATION (0x0)",
                               "[1]: XCDR2_DATA_REPRESENTATION (0x2)",
                               "Compression Id Mask: 0x00000003",
                               "Type Consistency Kind: ALLOW_TYPE_COERCION (0x0001)",
                               "Ignore Sequence Bounds: True",
                               "Ignore String Bounds: False",
                               "Ignore Member Names: True",
                               "Prevent Type Widening: False",
                               "PID_PROPERTY_LIST (1 properties)",
                               "Property Name: discovery.test.key",
                               "Value: test-value",
                               "PID_UNICAST_LOCATOR (LOCATOR_KIND_UDPV4, 192.168.1.10:7411)",
                               "PID_MULTICAST_LOCATOR (LOCATOR_KIND_UDPV4, 239.255.0.1:7401)",
                               "PID_SENTINEL",
                           }));
    }
}

namespace {

// A local writer or reader with the QoS the peers' decoder must show.
struct EndpointAttributes {
    std::vector<PRESProperty> entries;
    EndpointAttributes() {
        // Room for what LocalEndpoint puts into its samples. The largest set has three properties
        // against a limit of 4, two tags against 4, three partitions against 4, and at most 7
        // bytes of user, group or topic data against 64. Larger test values need larger limits
        // here.
        entries = pavo::test::limitProperties({
            {DISC_PROPERTY_USER_DATA_MAX_LENGTH, "64"},
            {DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, "64"},
            {DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, "64"},
            {DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "4"},
            {DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "256"},
            {DISC_PROPERTY_DATA_TAG_LIST_MAX_LENGTH, "4"},
            {DISC_PROPERTY_DATA_TAG_STRING_MAX_LENGTH, "256"},
            {DISC_PROPERTY_PARTITION_MAX_LENGTH, "64"},
            {DISC_PROPERTY_MAX_PARTITIONS, "4"},
            {DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, "-1"},
        });
    }
};

// Holds one attached plugin endpoint and one sample obtained from it. The constructor attaches and
// gets the sample, payload() fills and serializes it, and the destructor gives both back. A copy
// would return and detach the same pointers a second time, so the tests keep named objects and
// pass their addresses.
struct LocalEndpoint {
    EndpointAttributes attributes;
    PRESTypePluginEndpointInfo info{};
    bool publication;
    void *endpoint = nullptr;
    // Untyped because its real type depends on publication: each use casts it to the publication
    // or subscription data according to that flag.
    void *sample = nullptr;
    void *handle = nullptr;
    std::string partition = "a,b";
    unsigned char userBytes[3] = {0x10, 0x20, 0x30};
    // Several elements of odd lengths, one after another.
    bool odd = false;
    std::string oddPartition = "a,bc,def";
    // Opaque data of 1, 5 and 7 bytes needs 3, 3 and 1 bytes of padding to reach the next
    // four-byte boundary, so a wrong length or missing padding would displace the parameter that
    // follows.
    unsigned char oddUser[1] = {0x41};
    unsigned char oddGroup[5] = {1, 2, 3, 4, 5};
    unsigned char oddTopic[7] = {9, 8, 7, 6, 5, 4, 3};
    // A CDR string is sent with its terminating null, so "a", "bc", "def" and the empty string
    // take 2, 3, 4 and 1 bytes, and need 2, 1, 0 and 3 bytes of padding before the next length.
    // The list thus meets each possible remainder.
    PRESProperty oddProperties[3] = {{const_cast<char *>("a"), const_cast<char *>("b"), 1},
                                     {const_cast<char *>("bc"), const_cast<char *>(""), 1},
                                     {const_cast<char *>("def"), const_cast<char *>("ghi"), 1}};
    PRESProperty oddTags[2] = {{const_cast<char *>("t"), const_cast<char *>("1"), 0},
                               {const_cast<char *>("tag"), const_cast<char *>("22"), 0}};
    explicit LocalEndpoint(bool isPublication) : publication(isPublication) {
        // Samples come from a reader endpoint's pools; serializing is the
        // same for either kind.
        info = pavo::test::readerEndpointInfo(1, 2, attributes.entries);
        // The choice between the two plugins made here is repeated in payload() and in the
        // destructor. The calls have to agree, since an endpoint and its sample belong to the
        // plugin that made them.
        endpoint = publication
                       ? DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(nullptr, &info, 1,
                                                                                  nullptr)
                       : DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(nullptr, &info,
                                                                                   1, nullptr);
        // The call also fills in handle, which returnSample needs later together with the sample.
        sample = publication ? DISCBuiltinTopicPublicationDataPlugin_getSample(endpoint, &handle)
                             : DISCBuiltinTopicSubscriptionDataPlugin_getSample(endpoint, &handle);
    }
    ~LocalEndpoint() {
        if (publication) {
            auto *s = static_cast<DISCBuiltinTopicPublicationData *>(sample);
            // fill() made the sample point at arrays and strings inside this object. They are
            // dropped before the sample goes back, so that the plugin is not left with pointers to
            // memory that is not its own. The sample is returned before the detach because it came
            // from that endpoint.
            clear(*s->parameter);
            DISCBuiltinTopicPublicationDataPlugin_returnSample(endpoint, sample, handle);
            DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(endpoint);
        } else {
            auto *s = static_cast<DISCBuiltinTopicSubscriptionData *>(sample);
            clear(*s->parameter);
            DISCBuiltinTopicSubscriptionDataPlugin_returnSample(endpoint, sample, handle);
            DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(endpoint);
        }
    }
    // Resets the six policies for which fill() borrows memory; the others it sets hold plain
    // values. A further policy filled with a pointer must be added here too. It is a template
    // because publication and subscription have different parameter types.
    template <class P> static void clear(P &p) {
        p.partitionQosPolicy = {};
        p.userDataQosPolicy = {};
        p.groupDataQosPolicy = {};
        p.topicDataQosPolicy = {};
        p.propertyQosPolicy = {};
        p.dataTagQosPolicy = {};
    }
    // Works in three layers: identity and names for each sample, then the basic policies if qos is
    // set, then the odd-length values on top of those if odd is set too. Without qos the odd flag
    // has no effect, and the policies stay as getSample delivered them.
    template <class S> void fill(S *s, uint32_t objectId, bool qos) {
        s->guid = {kLocal.hostId, kLocal.appId, kLocal.instanceId, objectId};
        auto &p = *s->parameter;
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.productVersion = {7, 3, 0, 0};
        // The names are copied into storage the sample already has, unlike the policies below,
        // which borrow pointers. That is why clear() leaves them alone.
        std::strcpy(p.topic, "Square");
        std::strcpy(p.typeName, "ShapeType");
        if (!qos) {
            return;
        }
        // Set for both kinds but expected on the wire from the reader alone, because a value equal
        // to the default of its kind is left out.
        p.reliabilityQosPolicy.kind = 2;
        p.durabilityQosPolicy.kind = 1;
        p.partitionQosPolicy = {static_cast<uint32_t>(partition.size() + 1),
                                static_cast<uint32_t>(partition.size()), partition.data()};
        p.userDataQosPolicy = {3, 3, userBytes};
        p.deadlineQosPolicy = {1, 0};
        p.ownershipQosPolicy.kind = 1;
        p.dataRepresentationQosPolicy.length = 1;
        p.dataRepresentationQosPolicy.ids[0] = 2;
        if (!odd) {
            return;
        }
        p.partitionQosPolicy = {static_cast<uint32_t>(oddPartition.size() + 1),
                                static_cast<uint32_t>(oddPartition.size()), oddPartition.data()};
        p.userDataQosPolicy = {1, 1, oddUser};
        p.groupDataQosPolicy = {5, 5, oddGroup};
        p.topicDataQosPolicy = {7, 7, oddTopic};
        p.propertyQosPolicy.properties = {3, 3, oddProperties};
        p.dataTagQosPolicy.properties = {2, 2, oddTags};
        // The first id is still the 2 set above, so the sequence is 2, 0, 1. Three ids of two
        // bytes each end off a four-byte boundary, which makes this another value that needs
        // padding.
        p.dataRepresentationQosPolicy.length = 3;
        p.dataRepresentationQosPolicy.ids[1] = 0;
        p.dataRepresentationQosPolicy.ids[2] = 1;
    }
    Bytes payload(bool qos, unsigned char endian) {
        std::vector<char> buffer(4096, 0);
        MOXCdrStream s;
        MOXCdrStream_init(&s);
        // No room is kept for an encapsulation header, unlike in endpointPayload. The result goes
        // to sendData as it stands, so the header has to come from the plugin's serialize call.
        MOXCdrStream_setBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
        s.endian = endian;
        s.needByteSwap = s.endian != s.nativeEndian;
        s.zeroOnAlign = 1;
        int ok = 0;
        if (publication) {
            auto *p = static_cast<DISCBuiltinTopicPublicationData *>(sample);
            // The low byte of the object id tells the kind of a user endpoint with a key: 0x02 for
            // a writer, 0x07 for the reader below.
            fill(p, 0x00000102, qos);
            if (qos) {
                // These two are set outside fill() because they are given to publications alone;
                // the test expects no strength in the subscription's frame.
                p->parameter->strength = 7;
                p->parameter->durabilityServiceQosPolicy.history = {0, 5};
            }
            ok = DISCBuiltinTopicPublicationDataPlugin_serialize(endpoint, p, &s, 1, 0, 1, nullptr);
        } else {
            auto *r = static_cast<DISCBuiltinTopicSubscriptionData *>(sample);
            fill(r, 0x00000107, qos);
            ok =
                DISCBuiltinTopicSubscriptionDataPlugin_serialize(endpoint, r, &s, 1, 0, 1, nullptr);
        }
        EXPECT_EQ(ok, 1);
        return Bytes(buffer.begin(), buffer.begin() + (s.currentPosition - buffer.data()));
    }
};

} // namespace

TEST_F(EndpointDataTshark, OurWriterAndReaderDecodeToTheirValues) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    LocalEndpoint writer(true);
    LocalEndpoint reader(false);
    LocalEndpoint plainWriter(true);
    ASSERT_NE(writer.sample, nullptr);
    ASSERT_NE(reader.sample, nullptr);
    struct Frame {
        LocalEndpoint *endpoint;
        uint32_t writerId;
        uint32_t readerId;
        bool qos;
        unsigned char endian;
    } sent[] = {{&writer, 0x000003C2, 0x000003C7, true, pavo::test::kLittle},
                {&reader, 0x000004C2, 0x000004C7, true, pavo::test::kBig},
                {&plainWriter, 0x000003C2, 0x000003C7, false, pavo::test::kLittle}};
    for (Frame &f : sent) {
        ASSERT_NO_FATAL_FAILURE(
            sendData(f.readerId, f.writerId, f.endpoint->payload(f.qos, f.endian)));
    }
    const std::string path =
        pavo::test::writeTempPcapUdp("/tmp/discEndpointOursXXXXXX", datagrams_);
    ASSERT_FALSE(path.empty());
    const auto frames = pavo::test::tsharkFrames(
        path, "rtps",
        {"rtps.param.endpoint_guid", "rtps.param.topicName", "rtps.param.typeName",
         "rtps.reliability_kind", "rtps.durability", "rtps.ownership", "rtps.param.strength",
         "rtps.durability_service.history_depth", "rtps.param.partition", "rtps.param.userData",
         "rtps.param.data_representation", "rtps.param.ntpTime.sec", "rtps.param.id",
         "rtps.param.length", "rtps.vendorId", "_ws.malformed", "_ws.expert"});
    std::remove(path.c_str());
    ASSERT_EQ(frames.size(), 3u);
    // The first and third are equal: writer and plainWriter are separate plugin endpoints, but
    // fill() gives each publication the same object id under the same participant.
    const char *guids[] = {"0a0a0a0a0b0b0b0b0c0c0c0c00000102", "0a0a0a0a0b0b0b0b0c0c0c0c00000107",
                           "0a0a0a0a0b0b0b0b0c0c0c0c00000102"};
    int n = 0;
    for (const auto &[number, f] : frames) {
        SCOPED_TRACE(number);
        pavo::test::expectCleanParameters(f);
        EXPECT_EQ(f.at("rtps.param.endpoint_guid"), std::vector<std::string>{guids[n]});
        EXPECT_EQ(f.at("rtps.param.topicName"), std::vector<std::string>{"Square"});
        EXPECT_EQ(f.at("rtps.param.typeName"), std::vector<std::string>{"ShapeType"});
        const auto &ids = f.at("rtps.param.id");
        EXPECT_EQ(std::find(ids.begin(), ids.end(), "0x8006"), ids.end());
        // The third frame comes from the writer filled without QoS: parameters left at their
        // defaults must be absent, not sent with default values. It is the last frame, so the loop
        // can end here.
        if (n == 2) {
            EXPECT_TRUE(f.at("rtps.ownership").empty());
            EXPECT_TRUE(f.at("rtps.param.partition").empty());
            EXPECT_TRUE(f.at("rtps.param.data_representation").empty());
            break;
        }
        // A writer's default reliability is reliable: it is not sent.
        EXPECT_EQ(f.at("rtps.reliability_kind"),
                  n == 0 ? std::vector<std::string>{} : std::vector<std::string>{"0x00000002"});
        EXPECT_EQ(f.at("rtps.durability"), std::vector<std::string>{"0x00000001"});
        EXPECT_EQ(f.at("rtps.ownership"), std::vector<std::string>{"0x00000001"});
        EXPECT_EQ(f.at("rtps.param.partition"), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(f.at("rtps.param.userData"), std::vector<std::string>{"102030"});
        EXPECT_EQ(f.at("rtps.param.data_representation"), std::vector<std::string>{"2"});
        const auto &seconds = f.at("rtps.param.ntpTime.sec");
        // Any parameter with a time adds to this field, so the deadline's 1 second is searched for
        // among the values instead of being compared with the whole list.
        EXPECT_NE(std::find(seconds.begin(), seconds.end(), "1"), seconds.end());
        if (n == 0) {
            EXPECT_EQ(f.at("rtps.param.strength"), std::vector<std::string>{"7"});
            EXPECT_EQ(f.at("rtps.durability_service.history_depth"), std::vector<std::string>{"5"});
        } else {
            EXPECT_TRUE(f.at("rtps.param.strength").empty());
        }
        ++n;
    }
}

// Values of several elements with odd lengths, each ending where the next
// must be found: tshark reads every one of them as it was meant, in either
// byte order.
TEST_F(EndpointDataTshark, OddLengthValuesDecodeToTheirValues) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    LocalEndpoint writer(true);
    LocalEndpoint reader(false);
    ASSERT_NE(writer.sample, nullptr);
    ASSERT_NE(reader.sample, nullptr);
    // Set after construction but before payload(), which is when fill() reads the flag.
    writer.odd = true;
    reader.odd = true;
    ASSERT_NO_FATAL_FAILURE(
        sendData(0x000003C7, 0x000003C2, writer.payload(true, pavo::test::kLittle)));
    ASSERT_NO_FATAL_FAILURE(
        sendData(0x000004C7, 0x000004C2, reader.payload(true, pavo::test::kBig)));
    const std::string path = pavo::test::writeTempPcapUdp("/tmp/discEndpointOddXXXXXX", datagrams_);
    ASSERT_FALSE(path.empty());
    const auto frames = pavo::test::tsharkFrames(
        path, "rtps",
        {"rtps.param.topicName", "rtps.param.partition", "rtps.param.userData",
         "rtps.param.groupData", "rtps.param.topicData", "rtps.property_name",
         "rtps.property_value", "rtps.param.data_tag.name", "rtps.param.data_tag.value",
         "rtps.param.data_representation", "rtps.param.length", "_ws.malformed", "_ws.expert"});
    std::remove(path.c_str());
    ASSERT_EQ(frames.size(), 2u);
    using Texts = std::vector<std::string>;
    for (const auto &[number, f] : frames) {
        SCOPED_TRACE(number);
        pavo::test::expectCleanParameters(f);
        EXPECT_EQ(f.at("rtps.param.topicName"), Texts{"Square"});
        EXPECT_EQ(f.at("rtps.param.partition"), (Texts{"a", "bc", "def"}));
        EXPECT_EQ(f.at("rtps.param.userData"), Texts{"41"});
        EXPECT_EQ(f.at("rtps.param.groupData"), Texts{"0102030405"});
        EXPECT_EQ(f.at("rtps.param.topicData"), Texts{"09080706050403"});
        EXPECT_EQ(f.at("rtps.property_name"), (Texts{"a", "bc", "def"}));
        // The empty value in the middle has to appear as an entry of its own. If it were dropped,
        // "ghi" would move up and pair with "bc".
        EXPECT_EQ(f.at("rtps.property_value"), (Texts{"b", "", "ghi"}));
        EXPECT_EQ(f.at("rtps.param.data_tag.name"), (Texts{"t", "tag"}));
        EXPECT_EQ(f.at("rtps.param.data_tag.value"), (Texts{"1", "22"}));
        EXPECT_EQ(f.at("rtps.param.data_representation"), (Texts{"2", "0", "1"}));
    }
}

// The test's own big-endian list writer, checked against tshark: the
// publication it writes in either order decodes to the same text, the
// encapsulation aside, with nothing malformed.
TEST_F(EndpointDataTshark, TheTestsBigEndianListDecodesAsItsLittleEndianTwin) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    // Little endian goes first, so lists[0] comes from that order and frames[1] is the big-endian
    // one. The list contents are the same in both rounds.
    for (bool little : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(
            sendData(0x000003C7, 0x000003C2,
                     pavo::test::publicationList(little, 0x0A0B0C0D, 0x01020304, 0x11223344)));
    }
    const std::string path = pavo::test::writeTempPcapUdp("/tmp/discOrderedListXXXXXX", datagrams_);
    ASSERT_FALSE(path.empty());
    const std::vector<std::string> frames = pavo::test::tsharkVerboseFrames(path);
    std::remove(path.c_str());
    ASSERT_EQ(frames.size(), 2u);
    std::string lists[2];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(frames[i].find("Malformed"), std::string::npos) << frames[i];
        EXPECT_EQ(frames[i].find("Expert Info"), std::string::npos) << frames[i];
        const size_t kind = frames[i].find("encapsulation kind: ");
        ASSERT_NE(kind, std::string::npos) << frames[i];
        // Keeps what follows the line naming the encapsulation. That line differs between the two
        // by design, and the packet headers before it, with frame numbers and times, would differ
        // as well.
        lists[i] = frames[i].substr(frames[i].find('\n', kind));
        // Trailing blank lines depend on where a frame stands in the output, so they are cut
        // before comparing. For text of nothing but blanks the search gives npos, npos + 1 is 0,
        // and the whole string is erased.
        lists[i].erase(lists[i].find_last_not_of("\n ") + 1);
    }
    // Equality alone would also hold if both lists were wrong in the same way, so the big-endian
    // frame is checked against known values too. The strength 0x01020304 is 16909060; read in the
    // wrong byte order it would be 67305985.
    EXPECT_TRUE(
        inOrder(frames[1], {"PL_CDR_BE (0x0002)", "topic: Square", "Kind: RELIABLE_RELIABILITY_QOS",
                            "strength: 16909060", "Port: 72947", "ZLIB: Set"}));
    EXPECT_EQ(lists[1], lists[0]);
}
