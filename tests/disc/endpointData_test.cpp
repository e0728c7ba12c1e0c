// The publication and subscription data: which parameters are written and
// in which order, how received lists are read (vendor gates, locator
// bounds, entity kinds, unknown ids), copy, compare and the size bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "cdr/typeCodeCorpus.h"
#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_log.h"
#include "discFixture.h"
#include "endpointSupport.h"
#include "orderedList.h"
#include "pres/pres_property.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_fastBuffer.h"
#include "support/hex.h"
#include "support/logCapture.h"
#include "xcdr/xcdr_typeObjectAssignability.h"
#include "xcdr/xcdr_typeObjectFactory.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

namespace {

using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Stream;

using Pub = DISCBuiltinTopicPublicationData;
using Sub = DISCBuiltinTopicSubscriptionData;

// The configuration an endpoint is attached with, as name and value pairs. The entries hold bare
// character pointers: names point at the constants passed in, values at strings held in keep.
// Moving an Attributes takes the strings along and the pointers stay good. A copy's entries still
// point at the strings of the one copied, so that one has to outlive the copy, as the tests do by
// declaring theirs before the Fixture.
struct Attributes {
    std::vector<PRESProperty> entries;
    std::vector<std::string> keep;
    Attributes() {
        // The limits are small on purpose of size checks: fillAtLimits uses exactly 64 octets for
        // the user, group and topic data, and 64 octets with four names for the partitions. A
        // change here has to be followed there, or the filled sample is no longer at its limits.
        add(DISC_PROPERTY_USER_DATA_MAX_LENGTH, "64");
        add(DISC_PROPERTY_TOPIC_DATA_MAX_LENGTH, "64");
        add(DISC_PROPERTY_GROUP_DATA_MAX_LENGTH, "64");
        add(DISC_PROPERTY_PARTITION_MAX_LENGTH, "64");
        add(DISC_PROPERTY_MAX_PARTITIONS, "4");
        add(DISC_PROPERTY_TYPE_CODE_MAX_LENGTH, "256");
        add(DISC_PROPERTY_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, "8192");
        add(DISC_PROPERTY_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, "16384");
        add(DISC_PROPERTY_TYPE_OBJECT_SERIALIZED_DYNAMIC_THRESHOLD, "8192");
        add(DISC_PROPERTY_TYPE_OBJECT_DESERIALIZED_DYNAMIC_THRESHOLD, "16384");
        // With -1 a TypeObject goes out uncompressed, whatever its size; the threshold test
        // replaces this value to turn compression on.
        add(DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, "-1");
        add(DISC_PROPERTY_PROPERTY_LIST_MAX_LENGTH, "4");
        add(DISC_PROPERTY_PROPERTY_STRING_MAX_LENGTH, "256");
        add(DISC_PROPERTY_DATA_TAG_LIST_MAX_LENGTH, "4");
        add(DISC_PROPERTY_DATA_TAG_STRING_MAX_LENGTH, "256");
        add(DISC_PROPERTY_CFT_PROPERTY_MAX_LENGTH, "512");
        // Two filters is also what the locator filter row of OddValues writes, so a lower limit
        // would take that row out of range.
        add(DISC_PROPERTY_LOCATOR_FILTER_SEQ_MAX_LENGTH, "2");
        add(DISC_PROPERTY_LOCATOR_FILTER_EXP_MAX_LENGTH, "64");
    }
    // Sets one property. A name already present gets its value replaced in place, so an endpoint
    // is not handed the same name twice and a test can override a default after construction. The
    // replaced string stays in keep and merely goes unused.
    void add(const char *name, const char *value) {
        for (PRESProperty &e : entries) {
            if (std::strcmp(e.name, name) == 0) {
                keep.emplace_back(value);
                e.value = const_cast<char *>(keep.back().c_str());
                return;
            }
        }
        // Short strings keep their characters inside the string object, so a growing vector would
        // move them and leave the entries' pointers dangling. The first call reserves 64 places
        // and later ones change nothing. The constructor takes 18 of them, which leaves 46 for
        // overrides before the vector would have to grow.
        keep.reserve(64);
        keep.emplace_back(value);
        entries.push_back({const_cast<char *>(name), const_cast<char *>(keep.back().c_str()), 0});
    }
};

// One attached endpoint of a form with its samples.
template <class S> struct Endpoint;
// Maps the writer's plugin functions to names that the reader's specialization below repeats with
// the same shapes. Fixture and the shared templates call only these names, so a function added to
// one specialization and used there is needed in the other too.
template <> struct Endpoint<Pub> {
    static void *attach(const PRESTypePluginEndpointInfo *i) {
        return DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(nullptr, i, 1, nullptr);
    }
    static void detach(void *e) { DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(e); }
    static void *get(void *e, void **h) {
        return DISCBuiltinTopicPublicationDataPlugin_getSample(e, h);
    }
    static void put(void *e, void *s, void *h) {
        DISCBuiltinTopicPublicationDataPlugin_returnSample(e, s, h);
    }
    static void defaults(Pub *s, const DISCMessageSource *src) {
        DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(s, src);
    }
    static int serialize(void *e, const Pub *s, MOXCdrStream *st) {
        return DISCBuiltinTopicPublicationDataPlugin_serialize(e, s, st, 1, 0, 1, nullptr);
    }
    static int deserialize(void *e, Pub *s, MOXCdrStream *st) {
        // The plugin takes the address of a sample pointer. A local copy is passed, so the
        // caller's own pointer stays as it was even if the plugin writes through that address.
        void *p = s;
        return DISCBuiltinTopicPublicationDataPlugin_deserialize(e, &p, nullptr, st, 1, 1, nullptr);
    }
    static int compare(const Pub *a, const Pub *b) {
        return DISCBuiltinTopicPublicationDataPluginSupport_compare(a, b, 1);
    }
    static int copy(void *e, Pub *d, const Pub *s) {
        return DISCBuiltinTopicPublicationDataPlugin_copy(e, d, s);
    }
    // The upper size of a serialized sample for this endpoint's configuration. The limits test
    // holds it against whole written lists, the four octets of encapsulation header included.
    static uint32_t bound(void *e) {
        return DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize(e, 1, 0, 0);
    }
    // The entity kind is the lowest octet, here 0x02. The publication reader accepts this id and
    // the subscription reader refuses it, which is why every form needs an id of its own.
    static constexpr uint32_t kObjectId = 0x00000102u; // a user writer
};
// The reader's counterpart, with the same names and argument order as the writer's above.
template <> struct Endpoint<Sub> {
    static void *attach(const PRESTypePluginEndpointInfo *i) {
        return DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(nullptr, i, 1, nullptr);
    }
    static void detach(void *e) { DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(e); }
    static void *get(void *e, void **h) {
        return DISCBuiltinTopicSubscriptionDataPlugin_getSample(e, h);
    }
    static void put(void *e, void *s, void *h) {
        DISCBuiltinTopicSubscriptionDataPlugin_returnSample(e, s, h);
    }
    static void defaults(Sub *s, const DISCMessageSource *src) {
        DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(s, src);
    }
    static int serialize(void *e, const Sub *s, MOXCdrStream *st) {
        return DISCBuiltinTopicSubscriptionDataPlugin_serialize(e, s, st, 1, 0, 1, nullptr);
    }
    static int deserialize(void *e, Sub *s, MOXCdrStream *st) {
        void *p = s;
        return DISCBuiltinTopicSubscriptionDataPlugin_deserialize(e, &p, nullptr, st, 1, 1,
                                                                  nullptr);
    }
    static int compare(const Sub *a, const Sub *b) {
        return DISCBuiltinTopicSubscriptionDataPluginSupport_compare(a, b, 1);
    }
    static int copy(void *e, Sub *d, const Sub *s) {
        return DISCBuiltinTopicSubscriptionDataPlugin_copy(e, d, s);
    }
    static uint32_t bound(void *e) {
        return DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize(e, 1, 0, 0);
    }
    // Kind 0x07 in the lowest octet, which the subscription reader accepts and the publication
    // reader refuses.
    static constexpr uint32_t kObjectId = 0x00000107u; // a user reader
};

// The sender a received list is attributed to. Its protocol version and vendor equal those local()
// puts into a sample, and its host, app and instance ids are the prefix of the GUIDs there, so a
// sample written and read back can compare equal even where these rows are left out.
const DISCMessageSource kOwnSource = {0x0205, 0x0101, 0x0A0B0C0D, 0x01020304, 0x11223344};
// The same GUID prefix under another vendor and protocol version. Vendor gates thus show as
// different results for the same list, without any change of its GUIDs.
const DISCMessageSource kForeignSource = {0x0204, 0x010F, 0x0A0B0C0D, 0x01020304, 0x11223344};

// Owns one attached endpoint and the samples taken from it. Tests work on plain sample pointers,
// which stay valid until the fixture is destroyed. Memory of the test that a sample points at has
// to be taken out of it before that, because the samples then go back to the endpoint's pools.
template <class S> struct Fixture {
    Attributes attributes;
    PRESTypePluginEndpointInfo info{};
    void *endpoint = nullptr;
    std::vector<std::pair<S *, void *>> samples;
    explicit Fixture(bool optimize = false, Attributes a = Attributes())
        : attributes(std::move(a)) {
        // This has to happen before the info is built from the entries and the endpoint is
        // attached with it; a property added later would not be part of what the endpoint was
        // attached with.
        if (optimize) {
            attributes.add(DISC_PROPERTY_DISCOVERY_OPTIMIZATION, "1");
        }
        info = pavo::test::readerEndpointInfo(1, 256, attributes.entries);
        endpoint = Endpoint<S>::attach(&info);
        EXPECT_NE(endpoint, nullptr);
    }
    // Samples go back first and the endpoint is detached last, as returning a sample needs the
    // endpoint it came from.
    ~Fixture() {
        for (const auto &[s, handle] : samples) {
            Endpoint<S>::put(endpoint, s, handle);
        }
        Endpoint<S>::detach(endpoint);
    }
    // A local endpoint at the defaults, our vendor and version.
    S *local() {
        // The sample is put together so that it reads back equal from its own list. Values that
        // the list may leave out, such as the versions and the participant's GUID, are therefore
        // given as the reading side fills them in for kOwnSource.
        S *s = fresh();
        // There is no sender for a local sample, hence the null source; version and vendor are set
        // by hand below.
        Endpoint<S>::defaults(s, nullptr);
        s->guid = {kOwnSource.hostId, kOwnSource.appId, kOwnSource.instanceId,
                   Endpoint<S>::kObjectId};
        // The same prefix as the endpoint's GUID with the participant's object id. The default
        // list carries no row for it, yet compare checks it, so another prefix here would make the
        // read-back comparisons fail.
        s->participantGuid = {kOwnSource.hostId, kOwnSource.appId, kOwnSource.instanceId,
                              DISC_PARTICIPANT_OBJECT_ID};
        auto &p = *s->parameter;
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.productVersion = {7, 3, 0, 0};
        std::strcpy(p.topic, "Square");
        std::strcpy(p.typeName, "ShapeType");
        MOXNetioLocator &l = p.unicastLocator.policy.locators[0];
        // The locator is emptied first, so the address octets not set below are zero and there are
        // no encapsulations. The address is written octet by octet, which gives the same order on
        // any host: an IPv4 loopback address in the last four of the sixteen octets.
        l = MOXNetioLocator{};
        l.kind = 1;
        reinterpret_cast<unsigned char *>(&l.address)[15] = 1;
        reinterpret_cast<unsigned char *>(&l.address)[12] = 127;
        l.port = 7411;
        p.unicastLocator.policy.count = 1;
        // Zero is also what a sample holds after its unicast locators came from a list, as the
        // received locators test checks.
        p.unicastLocator.isDerived = 0;
        return s;
    }
    // Takes a sample from the endpoint and notes its handle for the destructor. Samples are
    // returned only there, so two calls in one test give two separate samples. No defaults are
    // set: a sample meant for writing comes from local(), one meant for reading from here.
    S *fresh() {
        void *handle = nullptr;
        S *s = static_cast<S *>(Endpoint<S>::get(endpoint, &handle));
        EXPECT_NE(s, nullptr);
        samples.emplace_back(s, handle);
        return s;
    }
    // Serializes into a stream of 8192 octets and returns the octets written, encapsulation header
    // first. A failed write is reported but does not stop the test, so the code that follows has
    // to cope with a short result.
    std::vector<unsigned char> write(const S *s, unsigned char endian = kLittle) {
        Stream out(8192, endian);
        EXPECT_EQ(Endpoint<S>::serialize(endpoint, s, out.get()), 1);
        return out.written();
    }
    int read(S *s, const std::vector<unsigned char> &bytes,
             const DISCMessageSource *source = &kOwnSource) {
        // The stream is opened as little-endian even for a big-endian list. The test with the
        // big-endian publication reads through here as well and gets the right values, so it is
        // the list's own encapsulation header that settles the byte order.
        Stream in(bytes, kLittle);
        // The sender travels with the stream. It supplies the values an optimized list leaves out
        // and decides about the rows that are taken from certain vendors only.
        in->userContext = const_cast<DISCMessageSource *>(source);
        return Endpoint<S>::deserialize(endpoint, s, in.get());
    }
};

// The ids of a serialized list, the sentinel included.
std::vector<uint16_t> ids(const std::vector<unsigned char> &b) {
    // Walks the list as a receiver would: four octets of header, then an id and a length of two
    // octets each, then the value. For example, an id of 5 with length 8 at offset 4 puts the next
    // parameter at 4 + 4 + 8 = 16. A list that ends without the sentinel gives a result without
    // the closing 1, which the exact comparisons notice.
    std::vector<uint16_t> out;
    // The second octet of the encapsulation header tells the byte order of all the ids and lengths
    // that follow.
    const bool little = b.size() > 1 && b[1] == DISC_ENCAPSULATION_PL_CDR_LE;
    for (size_t at = 4; at + 4 <= b.size();) {
        const uint16_t id = little ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8))
                                   : static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
        const uint16_t length = little ? static_cast<uint16_t>(b[at + 2] | (b[at + 3] << 8))
                                       : static_cast<uint16_t>((b[at + 2] << 8) | b[at + 3]);
        out.push_back(id);
        // Parameter lengths have to be multiples of four, padding included; otherwise the next id
        // would start unaligned. The check is here so that each test that lists ids makes it too.
        EXPECT_EQ(length % 4, 0) << "parameter 0x" << std::hex << id;
        if (id == 1) {
            break;
        }
        at += 4 + length;
    }
    return out;
}

bool has(const std::vector<uint16_t> &list, uint16_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// A received PL_CDR_LE list built parameter by parameter.
struct List {
    std::vector<unsigned char> bytes{0x00, 0x03, 0x00, 0x00};
    List &param(uint16_t id, std::vector<unsigned char> value) {
        // Padding becomes part of the value and is counted in the length. An inline QoS value of
        // one octet goes out with length 4, and the five octets of user data in the refusal test
        // with length 8.
        while (value.size() % 4 != 0) {
            value.push_back(0);
        }
        bytes.push_back(static_cast<unsigned char>(id & 0xFF));
        bytes.push_back(static_cast<unsigned char>(id >> 8));
        bytes.push_back(static_cast<unsigned char>(value.size() & 0xFF));
        bytes.push_back(static_cast<unsigned char>(value.size() >> 8));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    // The octets of a GUID go out most significant first, even in a little-endian list, because a
    // GUID is an octet array and not four integers. Object id 0x102 becomes 00 00 01 02. The id
    // can be given to send another GUID, as the vendor test does with 0x8002.
    List &guid(uint32_t objectId, uint16_t id = DISC_PID_ENDPOINT_GUID) {
        std::vector<unsigned char> v;
        for (uint32_t w : {kOwnSource.hostId, kOwnSource.appId, kOwnSource.instanceId, objectId}) {
            for (int b = 3; b >= 0; --b) {
                v.push_back(static_cast<unsigned char>(w >> (8 * b)));
            }
        }
        return param(id, v);
    }
    List &u32(uint16_t id, uint32_t value) {
        return param(id, {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16),
                          static_cast<unsigned char>(value >> 24)});
    }
    List &locator(uint16_t id, unsigned char last, uint32_t port,
                  std::vector<uint16_t> encapsulations = {}) {
        // A scratch list encodes the two integers. In it the header takes octets 0 to 3, the first
        // parameter's id and length 4 to 7 and its value 8 to 11; the second value follows at 16
        // to 19. Only these two values are copied out, giving kind 1 and the port.
        List l;
        l.u32(0, 1).u32(0, port);
        std::vector<unsigned char> v(l.bytes.begin() + 8, l.bytes.begin() + 12);
        v.insert(v.end(), l.bytes.begin() + 16, l.bytes.begin() + 20);
        for (int i = 0; i < 16; ++i) {
            v.push_back(i == 12 ? 127 : (i == 15 ? last : 0));
        }
        // A plain locator ends after 24 octets: kind, port and address. With encapsulations a
        // count of four octets and two octets for each id follow, so {1, 7} gives 32 octets; {7}
        // gives 30, which param pads to 32. The count is written from one octet and so has to stay
        // below 256.
        if (!encapsulations.empty()) {
            v.push_back(static_cast<unsigned char>(encapsulations.size()));
            v.push_back(0);
            v.push_back(0);
            v.push_back(0);
            for (uint16_t e : encapsulations) {
                v.push_back(static_cast<unsigned char>(e));
                v.push_back(static_cast<unsigned char>(e >> 8));
            }
        }
        return param(id, v);
    }
    std::vector<unsigned char> done() {
        // Adds the sentinel, so it comes last and once per list. The octets are returned by value,
        // which lets a test call this at the end of a chain on a temporary List.
        param(1, {});
        return bytes;
    }
};

// Checks the exact ids and their order at the defaults, so a row that newly goes out by default
// fails here. The optimized endpoint leaves out 0x0015 and 0x0016, protocol version and vendor id.
TEST(DiscEndpointData, DefaultWriterWritesExactlyItsRows) {
    Fixture<Pub> plain;
    EXPECT_EQ(ids(plain.write(plain.local())),
              (std::vector<uint16_t>{0x005A, 0x0015, 0x0016, 0x8000, 0x002F, 0x0005, 0x0007, 0x0013,
                                     0x0001}));
    Fixture<Pub> optimized(true);
    Pub *local = optimized.local();
    const std::vector<unsigned char> bytes = optimized.write(local);
    EXPECT_EQ(ids(bytes),
              (std::vector<uint16_t>{0x005A, 0x8000, 0x002F, 0x0005, 0x0007, 0x0013, 0x0001}));
    Pub *back = optimized.fresh();
    ASSERT_EQ(optimized.read(back, bytes), 1);
    // Neither value was in the list; both can only come from the message source.
    EXPECT_EQ(back->parameter->protocolVersion, kOwnSource.protocolVersion);
    EXPECT_EQ(back->parameter->vendorId, kOwnSource.vendorId);
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_compare(local, back, 1), 0);
}

// Every case changes a new default sample, so a row that appears is due to that one change. The
// absent ids matter as much as the present ones: they show which rows are left out while their
// value is the one a receiver assumes anyway or has no use for.
TEST(DiscEndpointData, WriterRowsFollowTheirConditions) {
    Fixture<Pub> f;
    struct Case {
        const char *what;
        void (*change)(PRESPsPublicationParameter &);
        std::vector<uint16_t> present;
        std::vector<uint16_t> absent;
    };
    const Case cases[] = {
        {"exclusive ownership",
         [](PRESPsPublicationParameter &p) {
             p.ownershipQosPolicy.kind = 1;
             p.strength = 7;
         },
         {0x001F, 0x0006},
         {}},
        {"shared ownership",
         [](PRESPsPublicationParameter &p) { p.strength = 7; },
         {},
         {0x001F, 0x0006}},
        {"XCDR alone",
         [](PRESPsPublicationParameter &p) {
             // Representation 0 is plain XCDR. A list of only that says the same as no list at
             // all, so the row is left out; with 2, XCDR2, in the next case it has to go out.
             p.dataRepresentationQosPolicy.length = 1;
             p.dataRepresentationQosPolicy.ids[0] = 0;
         },
         {},
         {0x0073}},
        {"XCDR2",
         [](PRESPsPublicationParameter &p) {
             p.dataRepresentationQosPolicy.length = 1;
             p.dataRepresentationQosPolicy.ids[0] = 2;
         },
         {0x0073},
         {}},
        {"positive acks disabled",
         [](PRESPsPublicationParameter &p) { p.disablePositiveAcks = 1; },
         {0x8005},
         {0x8006}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pub *s = f.local();
        c.change(*s->parameter);
        const std::vector<uint16_t> list = ids(f.write(s));
        for (uint16_t id : c.present) {
            EXPECT_TRUE(has(list, id)) << std::hex << id;
        }
        for (uint16_t id : c.absent) {
            EXPECT_FALSE(has(list, id)) << std::hex << id;
        }
        // Only the exclusive ownership case has these two ids. There the strength has to follow
        // directly after the ownership row, so its place is checked and not just its presence.
        if (c.present.size() == 2 && c.present[0] == 0x001F) {
            const auto at = std::find(list.begin(), list.end(), 0x001F);
            ASSERT_NE(at + 1, list.end());
            EXPECT_EQ(*(at + 1), 0x0006);
        }
    }
}

TEST(DiscEndpointData, ReaderRowsFollowTheirConditions) {
    Fixture<Sub> f;
    // The reader's default list agrees with the writer's up to the type name and then has rows of
    // its own.
    EXPECT_EQ(ids(f.write(f.local())),
              (std::vector<uint16_t>{0x005A, 0x0015, 0x0016, 0x8000, 0x002F, 0x0005, 0x0007, 0x0018,
                                     0x8009, 0x0074, 0x0001}));
    Sub *reliable = f.local();
    reliable->parameter->reliabilityQosPolicy.kind = 2;
    EXPECT_TRUE(has(ids(f.write(reliable)), 0x001A));
    Sub *scoped = f.local();
    // The standard's scopes are 0 to 2 for instance, topic and group. A scope of 3 lies beyond
    // them and brings a second row, 0x800C, directly behind the presentation row 0x0021.
    scoped->parameter->presentationQosPolicy.accessScope = 3;
    const std::vector<uint16_t> scope = ids(f.write(scoped));
    const auto at = std::find(scope.begin(), scope.end(), 0x0021);
    ASSERT_NE(at, scope.end());
    EXPECT_EQ(*(at + 1), 0x800C);
    Sub *direct = f.local();
    // The flag lives in the durability policy but has a row of its own: changing it alone brings
    // 0x8011 and leaves the durability row 0x001D out.
    direct->parameter->durabilityQosPolicy.directCommunication = 0;
    const std::vector<uint16_t> d = ids(f.write(direct));
    EXPECT_TRUE(has(d, 0x8011));
    EXPECT_FALSE(has(d, 0x001D));

    Fixture<Sub> optimized(true);
    Sub *virtualSelf = optimized.local();
    // A virtual GUID equal to the endpoint's own says nothing new, so the optimized list drops it.
    // The reading side has to fill it in from the endpoint's GUID, which the memcmp below checks
    // octet by octet.
    virtualSelf->parameter->virtualGuid = virtualSelf->guid;
    const std::vector<unsigned char> bytes = optimized.write(virtualSelf);
    EXPECT_FALSE(has(ids(bytes), 0x8002));
    Sub *back = optimized.fresh();
    ASSERT_EQ(optimized.read(back, bytes), 1);
    EXPECT_EQ(std::memcmp(&back->parameter->virtualGuid, &virtualSelf->guid, sizeof(MIGRtpsGuid)),
              0);
}

// A reader of a content-filtered topic announces its filter, bounded by the
// configured property length, and it reads back the same.
TEST(DiscEndpointData, FilteredReaderWritesItsFilterPropertyAndReadsItBack) {
    Fixture<Sub> f;
    Sub *r = f.local();
    // All texts stand in one buffer, each with its terminator: the names start at 0, 15 and 22,
    // the expression at 29 and the parameter at 37. The literal is split before the 5 because \0
    // directly followed by 5 would be read as one octal escape. With the last terminator the size
    // is 39.
    static const char kTexts[] = "SquareFiltered\0Square\0DDSSQL\0id > %0\0"
                                 "5";
    std::vector<char> buffer(kTexts, kTexts + sizeof kTexts);
    PRESContentFilterProperty &cf = r->parameter->contentFilterProperty;
    cf.buffer = buffer.data();
    cf.maximum = static_cast<uint32_t>(buffer.size());
    cf.length = static_cast<uint32_t>(buffer.size());
    cf.contentFilterName = buffer.data();
    cf.relatedTopicName = buffer.data() + 15;
    cf.filterName = buffer.data() + 22;
    cf.filterExpression = buffer.data() + 29;
    cf.parameters = buffer.data() + 37;
    cf.parameterCount = 1;
    const std::vector<unsigned char> bytes = f.write(r);
    EXPECT_TRUE(has(ids(bytes), DISC_PID_CONTENT_FILTER_PROPERTY));
    Sub *back = f.fresh();
    ASSERT_EQ(f.read(back, bytes), 1);
    const PRESContentFilterProperty &got = back->parameter->contentFilterProperty;
    ASSERT_NE(got.filterExpression, nullptr);
    EXPECT_STREQ(got.contentFilterName, "SquareFiltered");
    EXPECT_STREQ(got.relatedTopicName, "Square");
    EXPECT_STREQ(got.filterName, "DDSSQL");
    EXPECT_STREQ(got.filterExpression, "id > %0");
    ASSERT_EQ(got.parameterCount, 1);
    EXPECT_STREQ(got.parameters, "5");
    // The buffer is a local declared after the fixture and so is gone before the fixture returns
    // its samples. The sample must not still point at it then.
    cf = PRESContentFilterProperty{};
}

// A small struct's TypeObject.
struct SmallType {
    tctest::Corpus corpus;
    // The factory makes the TypeObject and is needed again to delete it, so the destructor deletes
    // the object first and the factory after it.
    MOXCdrTypeObjectFactory *factory =
        MOXCdrTypeObjectFactory_new(-1, -1, 1 << 16, 1 << 16, nullptr);
    MOXCdrTypeObject *typeObject = nullptr;
    SmallType() {
        std::vector<MOXCdrTypeCodeMember> list;
        list.push_back(corpus.member("x", &MOXCdr_g_tc_long, 1));
        list.push_back(corpus.member("y", &MOXCdr_g_tc_long, 2));
        MOXCdrTypeCode *tc = corpus.aggregate(MOX_CDR_TK_STRUCT, "disc::Small", std::move(list));
        unsigned char key[16];
        typeObject = MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, key, tc);
    }
    ~SmallType() {
        MOXCdrTypeObjectFactory_deleteTypeObject(factory, typeObject);
        MOXCdrTypeObjectFactory_delete(factory);
    }
    // This is the size the compression threshold is measured against: the test sets the threshold
    // to this value and to one more and expects different rows.
    uint32_t size() const {
        return MOXCdrTypeObject_getSerializedSampleSize(nullptr, 0, 0, 0, typeObject);
    }
};

// The threshold itself still compresses: a TypeObject of exactly that size goes out as 0x8021,
// while one octet more of threshold leaves it as the plain 0x0072. Exactly one of the two rows is
// expected, and the reader has to arrive at an equal TypeObject from either.
TEST(DiscEndpointData, TypeObjectIsCompressedFromTheThresholdOn) {
    SmallType type;
    ASSERT_NE(type.typeObject, nullptr);
    const uint32_t size = type.size();
    struct Case {
        std::string threshold;
        uint16_t expected;
    };
    const Case cases[] = {
        {std::to_string(size), 0x8021}, {std::to_string(size + 1), 0x0072}, {"-1", 0x0072}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.threshold);
        Attributes a;
        a.add(DISC_PROPERTY_TYPE_OBJECT_COMPRESSION_THRESHOLD, c.threshold.c_str());
        Fixture<Pub> f(false, a);
        Pub *s = f.local();
        // Only lent to the sample for the write. SmallType keeps ownership, so the pointer is
        // taken out again right after writing and before the sample can go back to its pool.
        s->parameter->typeObject = type.typeObject;
        const std::vector<unsigned char> bytes = f.write(s);
        s->parameter->typeObject = nullptr;
        const std::vector<uint16_t> list = ids(bytes);
        EXPECT_TRUE(has(list, c.expected));
        EXPECT_FALSE(has(list, c.expected == 0x8021 ? 0x0072 : 0x8021));
        Pub *back = f.fresh();
        ASSERT_EQ(f.read(back, bytes), 1);
        ASSERT_NE(back->parameter->typeObject, nullptr);
        EXPECT_EQ(MOXCdrTypeObject_equals_w_params(back->parameter->typeObject, type.typeObject, 1),
                  1);
    }
}

TEST(DiscEndpointData, ReceivedLocatorsAreBoundedAndMerged) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Fixture<Sub> f;
    List list;
    list.guid(0x107);
    // One locator more than the 16 that are kept. The last address octet runs from 1 to 17, so no
    // two are the same and none is merged away. The multicast loop does the same with five against
    // a limit of four; what is over the limit is dropped with a warning and the list is still
    // accepted.
    for (int i = 0; i < 17; ++i) {
        list.locator(DISC_PID_UNICAST_LOCATOR, static_cast<unsigned char>(i + 1), 7400);
    }
    for (int i = 0; i < 5; ++i) {
        list.locator(DISC_PID_MULTICAST_LOCATOR, static_cast<unsigned char>(i + 1), 7401);
    }
    Sub *s = f.fresh();
    ASSERT_EQ(f.read(s, list.done()), 1);
    EXPECT_EQ(s->parameter->unicastLocator.policy.count, 16);
    EXPECT_EQ(s->parameter->multicastLocator.count, 4);
    EXPECT_EQ(s->parameter->unicastLocator.isDerived, 0);
    EXPECT_EQ(log.count("sent a number of unicast locators"), 1);
    EXPECT_EQ(log.count("sent a number of multicast locators"), 1);

    // Three rows, two addresses. The extended row for address 1 and port 7400 meets the plain
    // locator already there and gives it encapsulations 1 and 7 instead of adding an entry.
    // Address 2 is new and becomes the second locator with its single encapsulation.
    List merge;
    merge.guid(0x107)
        .locator(DISC_PID_UNICAST_LOCATOR, 1, 7400)
        .locator(DISC_PID_UNICAST_LOCATOR_EX, 1, 7400, {1, 7})
        .locator(DISC_PID_UNICAST_LOCATOR_EX, 2, 7400, {7});
    Sub *m = f.fresh();
    ASSERT_EQ(f.read(m, merge.done()), 1);
    const PRESLocatorQosPolicy &u = m->parameter->unicastLocator.policy;
    ASSERT_EQ(u.count, 2);
    EXPECT_EQ(u.locators[0].encapsulationCount, 2u);
    EXPECT_EQ(u.locators[0].encapsulations[1], 7);
    EXPECT_EQ(u.locators[1].encapsulationCount, 1u);
}

TEST(DiscEndpointData, ReadingRefusesWhatTheFormCannotTake) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    // A null message means that only the result is checked, not that nothing may be logged.
    struct Case {
        const char *what;
        bool publication;
        std::vector<unsigned char> bytes;
        int expected;
        const char *message;
    };
    // The object ids differ only in their lowest octet, the entity kind, and the message prints
    // the id in hexadecimal. For user data the first four octets are the length: 1 with one octet
    // of data is refused at limit 0, while 0 with no data is accepted, so a limit of zero does not
    // refuse the row as such.
    const Case cases[] = {
        {"reader kind on a writer", true, List().guid(0x107).done(), 0,
         "RTPS objectId 107 does not correspond to a writer."},
        {"writer kind 0x02", true, List().guid(0x102).done(), 1, nullptr},
        {"writer kind 0x03", true, List().guid(0x103).done(), 1, nullptr},
        {"writer kind 0x0C", true, List().guid(0x10C).done(), 1, nullptr},
        {"writer kind 0x02 on a reader", false, List().guid(0x102).done(), 0,
         "RTPS objectId 102 does not correspond to a reader."},
        {"writer kind 0x03 on a reader", false, List().guid(0x103).done(), 0, nullptr},
        {"reader kind 0x04", false, List().guid(0x104).done(), 1, nullptr},
        {"reader kind 0x07", false, List().guid(0x107).done(), 1, nullptr},
        {"expects inline QoS", false, List().guid(0x107).param(0x0043, {1}).done(), 0,
         "will be ignored because 'expects in-line QoS' is not supported"},
        {"does not expect inline QoS", false, List().guid(0x107).param(0x0043, {0}).done(), 1,
         nullptr},
        {"non-empty user data at limit 0", true,
         List().guid(0x102).param(0x002C, {1, 0, 0, 0, 9}).done(), 0, nullptr},
        {"empty user data at limit 0", true, List().guid(0x102).param(0x002C, {0, 0, 0, 0}).done(),
         1, nullptr},
        {"empty partition at limit 0", false, List().guid(0x107).param(0x0029, {0, 0, 0, 0}).done(),
         1, nullptr},
    };
    Attributes noUserData;
    noUserData.add(DISC_PROPERTY_USER_DATA_MAX_LENGTH, "0");
    noUserData.add(DISC_PROPERTY_PARTITION_MAX_LENGTH, "0");
    // Both fixtures get copies of the attributes, whose entries point at the strings in
    // noUserData; it is declared first and so is destroyed after them.
    Fixture<Pub> pub(false, noUserData);
    Fixture<Sub> sub(false, noUserData);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message left by an earlier case could satisfy a later one.
        log.clear();
        const int result =
            c.publication ? pub.read(pub.fresh(), c.bytes) : sub.read(sub.fresh(), c.bytes);
        EXPECT_EQ(result, c.expected);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << log.all("\n");
        }
    }
}

// The Parts check the entity kind only when 0x005A comes: a list without it
// is accepted with the all-zero default GUID (decision: kept, as the Parts
// say), and what is then written of that sample is refused when read back.
TEST(DiscEndpointData, ListWithoutGuidIsAcceptedWithTheZeroGuid) {
    Fixture<Pub> pub;
    Fixture<Sub> sub;
    // The string's length of 4 counts the terminator after the three letters. The row is common to
    // both forms, so the same octets are read as a publication and as a subscription.
    const std::vector<unsigned char> bytes =
        List().param(0x0005, {4, 0, 0, 0, 'a', 'b', 'c', 0}).done();
    Pub *p = pub.fresh();
    ASSERT_EQ(pub.read(p, bytes), 1);
    EXPECT_EQ(p->guid.objectId, 0u);
    EXPECT_EQ(p->guid.hostId, 0u);
    EXPECT_STREQ(p->parameter->topic, "abc");
    // Writing puts the GUID row out with object id 0. Its kind 0 is no writer's, so the entity
    // check that had nothing to look at in the first list refuses this one.
    EXPECT_EQ(pub.read(pub.fresh(), pub.write(p)), 0);
    Sub *s = sub.fresh();
    ASSERT_EQ(sub.read(s, bytes), 1);
    EXPECT_EQ(s->guid.objectId, 0u);
    EXPECT_EQ(sub.read(sub.fresh(), sub.write(s)), 0);
}

TEST(DiscEndpointData, VendorGatesAndUnknownIds) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Fixture<Pub> f;
    // A foreign vendor's virtual GUID is ignored: the writer's GUID stands in.
    Pub *foreign = f.fresh();
    // The list has two rows of a vendor's own range and the publication reader treats them
    // differently: the virtual GUID 0x8002 is passed over, while 0x800B is taken from the foreign
    // vendor too.
    ASSERT_EQ(f.read(foreign, List().guid(0x102).guid(0x999902, 0x8002).u32(0x800B, 1).done(),
                     &kForeignSource),
              1);
    EXPECT_EQ(foreign->parameter->virtualGuid.objectId, 0x102u);
    EXPECT_EQ(foreign->parameter->reliabilityQosPolicy.acknowledgmentKind, 1);
    Pub *own = f.fresh();
    ASSERT_EQ(f.read(own, List().guid(0x102).guid(0x999902, 0x8002).done()), 1);
    EXPECT_EQ(own->parameter->virtualGuid.objectId, 0x999902u);
    // The subscription reader takes 0x800B from the own vendors only.
    Fixture<Sub> s;
    Sub *reader = s.fresh();
    ASSERT_EQ(s.read(reader, List().guid(0x107).u32(0x800B, 1).done(), &kForeignSource), 1);
    EXPECT_EQ(reader->parameter->reliabilityQosPolicy.acknowledgmentKind, 0);

    // The type code from product version 4.2.100.0 on; one that does not
    // decode only warns.
    const std::vector<unsigned char> junk(300, 0xEE);
    for (const auto &[version, read] :
         {std::pair{std::vector<unsigned char>{4, 2, 99, 0}, false},
          std::pair{std::vector<unsigned char>{4, 2, 100, 0}, true}}) {
        log.clear();
        Pub *t = f.fresh();
        ASSERT_EQ(f.read(t, List().param(0x8000, version).guid(0x102).param(0x8004, junk).done()),
                  1);
        // The type code is null either way, so the pointer alone cannot tell a skipped value from
        // one that failed to decode. The warning can: it comes only if decoding was tried.
        EXPECT_EQ(log.contains("Problems receiving type code information"), read);
        EXPECT_EQ(t->parameter->typeCode, nullptr);
    }
    // A TypeObject that does not decode leaves none and keeps the sample.
    log.clear();
    Pub *to = f.fresh();
    ASSERT_EQ(f.read(to, List().guid(0x102).param(0x0072, {1, 2, 3, 4, 5, 6, 7, 8}).done()), 1);
    EXPECT_EQ(to->parameter->typeObject, nullptr);
    EXPECT_TRUE(log.contains("Problems receiving type object information"));
    // Unknown ids: the must-understand bit only marks the sample.
    Pub *mu = f.fresh();
    // Bit 0x4000 of a parameter id is the must-understand bit. 0x4ABC has it set and marks the
    // sample, though the read still succeeds; 0x0ABC and 0x0075 below do not have it and leave the
    // mark at 0.
    ASSERT_EQ(f.read(mu, List().guid(0x102).u32(0x4ABC, 1).done()), 1);
    EXPECT_EQ(mu->parameter->mustUnderstandViolation, 1);
    Pub *plain = f.fresh();
    ASSERT_EQ(f.read(plain, List().guid(0x102).u32(0x0ABC, 1).u32(0x0075, 0).done()), 1);
    EXPECT_EQ(plain->parameter->mustUnderstandViolation, 0);
}

// The property change epoch is read from the own vendors only, and a list
// without it leaves none, also in a sample that held one before.
TEST(DiscEndpointData, PropertyChangeEpochIsReadPerList) {
    Fixture<Sub> s;
    Sub *reader = s.fresh();
    // Little-endian octets of 0x8000000000000007. Both halves are non-zero and the top bit is set,
    // so a reader that loses the upper four octets or mixes up the halves gives another number.
    const std::vector<unsigned char> epoch{7, 0, 0, 0, 0, 0, 0, 0x80};
    struct Case {
        std::vector<unsigned char> list;
        const DISCMessageSource *source;
        int64_t expected;
    };
    // The order matters, because all four lists are read into the same sample. The second has to
    // clear what the first left. The third sets the value again, so that the zero expected of the
    // foreign list shows a reset and not just an epoch that was already zero.
    const Case cases[] = {
        {List().guid(0x107).param(DISC_PID_PROPERTY_CHANGE_EPOCH, epoch).done(), &kOwnSource,
         static_cast<int64_t>(0x8000000000000007ull)},
        {List().guid(0x107).done(), &kOwnSource, 0},
        {List().guid(0x107).param(DISC_PID_PROPERTY_CHANGE_EPOCH, epoch).done(), &kOwnSource,
         static_cast<int64_t>(0x8000000000000007ull)},
        {List().guid(0x207).param(DISC_PID_PROPERTY_CHANGE_EPOCH, epoch).done(), &kForeignSource,
         0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(s.read(reader, c.list, c.source), 1);
        EXPECT_EQ(reader->parameter->_propertyChangeEpoch, c.expected)
            << "object id 0x" << std::hex << reader->guid.objectId;
    }
}

// The value of a serialized list's first parameter id, empty when absent.
std::vector<unsigned char> valueOf(const std::vector<unsigned char> &b, uint16_t wanted) {
    // Works for little-endian lists only and does not look at the header, unlike ids(). The list
    // has to be whole, as lengths are not checked against its end. The value returned includes its
    // padding.
    for (size_t at = 4; at + 4 <= b.size();) {
        const uint16_t id = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
        const size_t length = static_cast<size_t>(b[at + 2] | (b[at + 3] << 8));
        if (id == wanted) {
            return std::vector<unsigned char>(b.begin() + at + 4, b.begin() + at + 4 + length);
        }
        if (id == 1) {
            break;
        }
        at += 4 + length;
    }
    return {};
}

// A sample read again holds only what the new list says: the filters and
// the topic query setting of the list before are gone, and a list that
// repeats a filter id keeps no pool buffer beyond the one it holds.
TEST(DiscEndpointData, ReusedSampleKeepsNothingOfTheListBefore) {
    Fixture<Pub> f;
    // Reaches into the endpoint's data for the pool the filters come from, as the sample itself
    // does not show whether a buffer was left behind.
    REDAFastBufferPool *filters =
        static_cast<DISCBuiltinTopicPublicationDataPluginEndpointData *>(f.endpoint)
            ->pool->locatorFilterPool;
    ASSERT_NE(filters, nullptr);
    // One filter named "F" with no locators and the expression "x".
    const std::vector<unsigned char> filter{1, 0, 0, 0, 2, 0, 0, 0, 'F', 0, 0, 0,
                                            0, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0};
    // The filter row comes twice. The second takes the place of the first, so the sample ends with
    // one filter, and the buffer of the first has to go back to its pool.
    const std::vector<unsigned char> announced =
        List()
            .guid(0x102)
            .param(DISC_PID_LOCATOR_FILTER_LIST, filter)
            .param(DISC_PID_LOCATOR_FILTER_LIST, filter)
            .param(DISC_PID_TOPIC_QUERY_PUBLICATION, {1, 0, 0, 0, 3, 0, 0, 0})
            .done();
    Pub *w = f.fresh();
    ASSERT_EQ(f.read(w, announced), 1);
    ASSERT_EQ(w->parameter->locatorFilterQosProperty.length, 1u);
    EXPECT_EQ(w->parameter->topicQueryPublicationProperty.enable, 1);
    EXPECT_EQ(w->parameter->topicQueryPublicationProperty.topicQueryPublicationSetting, 3);
    // Taken after the first read, when the sample holds its one filter. Each later read replaces
    // that filter twice, so buffers left behind would add up over the eight rounds and change the
    // count.
    const int buffers = REDAFastBufferPool_getBufferCount(filters);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(f.read(w, announced), 1);
    }
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(filters), buffers);
    // Done for both senders, since clearing what was there before must not depend on the vendor
    // gates. The sample is filled again first in each round; otherwise the second round would find
    // it already empty.
    for (const DISCMessageSource *source : {&kOwnSource, &kForeignSource}) {
        ASSERT_EQ(f.read(w, announced), 1);
        ASSERT_EQ(f.read(w, List().guid(0x102).done(), source), 1);
        EXPECT_EQ(w->parameter->locatorFilterQosProperty.length, 0u);
        EXPECT_EQ(w->parameter->locatorFilterQosProperty.filters, nullptr);
        EXPECT_EQ(w->parameter->topicQueryPublicationProperty.enable, 0);
        EXPECT_EQ(w->parameter->topicQueryPublicationProperty.topicQueryPublicationSetting, 0);
    }

    Fixture<Sub> s;
    REDAFastBufferPool *properties =
        static_cast<DISCBuiltinTopicSubscriptionDataPluginEndpointData *>(s.endpoint)
            ->pool->contentFilterPropertyPool;
    ASSERT_NE(properties, nullptr);
    Sub *local = s.local();
    // The offsets are those of the other filter test, 15, 22 and 29, but there are no parameters;
    // the buffer is 36 octets with its last terminator.
    static const char kTexts[] = "SquareFiltered\0Square\0DDSSQL\0id > 1";
    std::vector<char> texts(kTexts, kTexts + sizeof kTexts);
    PRESContentFilterProperty &cf = local->parameter->contentFilterProperty;
    cf.buffer = texts.data();
    cf.maximum = static_cast<uint32_t>(texts.size());
    cf.length = static_cast<uint32_t>(texts.size());
    cf.contentFilterName = texts.data();
    cf.relatedTopicName = texts.data() + 15;
    cf.filterName = texts.data() + 22;
    cf.filterExpression = texts.data() + 29;
    // The row's value is cut out of a list the plugin wrote, so the test needs no encoding of its
    // own for it. Its length is already a multiple of four, so param adds no padding when it is
    // sent twice.
    const std::vector<unsigned char> property =
        valueOf(s.write(local), DISC_PID_CONTENT_FILTER_PROPERTY);
    // The value is copied by now, and the sample must not hold on to the local texts when the
    // fixture returns it.
    cf = PRESContentFilterProperty{};
    ASSERT_FALSE(property.empty());
    const std::vector<unsigned char> twice = List()
                                                 .guid(0x107)
                                                 .param(DISC_PID_CONTENT_FILTER_PROPERTY, property)
                                                 .param(DISC_PID_CONTENT_FILTER_PROPERTY, property)
                                                 .done();
    Sub *r = s.fresh();
    ASSERT_EQ(s.read(r, twice), 1);
    ASSERT_NE(r->parameter->contentFilterProperty.filterExpression, nullptr);
    EXPECT_STREQ(r->parameter->contentFilterProperty.filterExpression, "id > 1");
    const int held = REDAFastBufferPool_getBufferCount(properties);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(s.read(r, twice), 1);
    }
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(properties), held);
    // The type consistency of a list without it is a new sample's, whatever
    // the list before said.
    Sub *first = s.fresh();
    ASSERT_EQ(s.read(first, List().guid(0x107).done()), 1);
    // Taken from a sample that has read nothing but a GUID, so the check does not spell out the
    // defaults and stays right if they change.
    const PRESTypeConsistencyEnforcementQosPolicy unsaid = first->parameter->typeConsistency;
    ASSERT_EQ(
        s.read(
            r,
            List().guid(0x107).param(DISC_PID_TYPE_CONSISTENCY, {1, 0, 0, 0, 1, 1, 1, 1}).done()),
        1);
    // Shows that the value really was taken; without it the comparison after the next read could
    // succeed on a sample that had not changed at all.
    EXPECT_EQ(r->parameter->typeConsistency.ignoreMemberNames, 1);
    ASSERT_EQ(s.read(r, List().guid(0x107).done()), 1);
    EXPECT_EQ(
        PRESTypeConsistencyEnforcementQosPolicy_compare(&r->parameter->typeConsistency, &unsaid),
        0);
    EXPECT_EQ(r->parameter->typeConsistency.kind, 0);
}

TEST(DiscEndpointData, KeyOnlyListsAndKeyHash) {
    Fixture<Pub> f;
    Pub *s = f.fresh();
    void *p = s;
    // A key-only list holds the GUID and the sentinel. The bad list adds a topic row with an empty
    // string: reading it as a key fails, while the key hash is taken from the same octets without
    // complaint, because that function expects a whole sample.
    const std::vector<unsigned char> good = List().guid(0x102).done();
    Stream in(good, kLittle);
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_deserializeKey(f.endpoint, &p, nullptr,
                                                                   in.get(), 1, 1, nullptr),
              1);
    EXPECT_EQ(s->guid.objectId, 0x102u);
    const std::vector<unsigned char> bad = List().guid(0x102).param(0x0005, {1, 0, 0, 0, 0}).done();
    Stream in2(bad, kLittle);
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_deserializeKey(f.endpoint, &p, nullptr,
                                                                   in2.get(), 1, 1, nullptr),
              0);
    Stream in3(bad, kLittle);
    MIGRtpsKeyHash hash{};
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_serializedSampleToKeyHash(f.endpoint, in3.get(),
                                                                              &hash, 1, nullptr),
              1);
    // The hash is the GUID itself in its 16 octets. The first, 0x0A, is the top octet of the host
    // id 0x0A0B0C0D and the last, 0x02, is the low octet of object id 0x102.
    EXPECT_EQ(hash.length, 16u);
    EXPECT_EQ(hash.value[0], 0x0A);
    EXPECT_EQ(hash.value[15], 0x02);
    // Encapsulation header 4, GUID parameter 4 + 16 and sentinel 4 make 28. The subscription's
    // function is called without an endpoint and gives the same, as the size depends on no limit.
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_getSerializedKeyMaxSize(f.endpoint, 1, 0, 0),
              28u);
    EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPlugin_getSerializedKeyMaxSize(nullptr, 1, 0, 0),
              28u);
}

TEST(DiscEndpointData, CopyAndCompare) {
    Fixture<Pub> f;
    Pub *a = f.local();
    // 255 characters and the terminator, the longest names used here, so a copy that stops short
    // shows in the length check.
    std::memset(a->parameter->topic, 't', 255);
    a->parameter->topic[255] = '\0';
    std::memset(a->parameter->typeName, 'y', 255);
    a->parameter->typeName[255] = '\0';
    a->parameter->topicQueryPublicationProperty = {1, 1};
    Pub *b = f.fresh();
    ASSERT_EQ(Endpoint<Pub>::copy(f.endpoint, b, a), 1);
    EXPECT_EQ(std::strlen(b->parameter->topic), 255u);
    EXPECT_EQ(Endpoint<Pub>::compare(a, b), 0);
    // An unset virtual GUID on the left equals the writer's GUID on the
    // right, not the other way round.
    b->parameter->virtualGuid = a->guid;
    EXPECT_EQ(Endpoint<Pub>::compare(a, b), 0);
    EXPECT_NE(Endpoint<Pub>::compare(b, a), 0);

    Fixture<Sub> s;
    Sub *x = s.local();
    Sub *y = s.local();
    const char names[] = "a,b";
    std::vector<char> buffer(names, names + sizeof(names));
    // The first number counts the terminator, the second does not: 4 and 3 for \"a,b\". Partitions
    // take no part in compare, so the two samples still count as equal.
    y->parameter->partitionQosPolicy = {static_cast<uint32_t>(buffer.size()), 3, buffer.data()};
    EXPECT_EQ(Endpoint<Sub>::compare(x, y), 0);
    // Emptied for two reasons: the next comparison should differ in one value only, and the buffer
    // is gone before the fixture returns the sample.
    y->parameter->partitionQosPolicy = {};
    y->parameter->durabilityQosPolicy.directCommunication = 0;
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    EXPECT_NE(Endpoint<Sub>::compare(x, y), 0);
    EXPECT_TRUE(log.contains("durabilityQosPolicy.directCommunication"));
}

TEST(DiscEndpointData, CompareReachesEveryWriterLabel) {
    Fixture<Pub> f;
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    using P = PRESPsPublicationParameter;
    // A label as compare logs it, and the one change that should lead to it. A changed value has
    // to differ from the writer's default; one that happens to equal it would make the two samples
    // equal and the case fail.
    struct Case {
        const char *label;
        void (*change)(Pub *, P &);
    };
    const Case cases[] = {
        {"guid", [](Pub *s, P &) { s->guid.objectId = 0x202; }},
        {"participantGuid", [](Pub *s, P &) { s->participantGuid.hostId = 1; }},
        {"unicastLocator.policy.count", [](Pub *, P &p) { p.unicastLocator.policy.count = 0; }},
        {"unicastLocator.policy.locatorList[i]",
         [](Pub *, P &p) { p.unicastLocator.policy.locators[0].port = 1; }},
        {"topic", [](Pub *, P &p) { p.topic[0] = 'T'; }},
        {"typeName", [](Pub *, P &p) { p.typeName[0] = 'T'; }},
        {"reliabilityQosPolicy", [](Pub *, P &p) { p.reliabilityQosPolicy.kind = 1; }},
        {"expectsAck", [](Pub *, P &p) { p.expectsAck = 0; }},
        {"sendQueueSize", [](Pub *, P &p) { p.sendQueueSize = 9; }},
        {"strength", [](Pub *, P &p) { p.strength = 9; }},
        {"persistence", [](Pub *, P &p) { p.persistence.sec = 9; }},
        {"livelinessQosPolicy.kind", [](Pub *, P &p) { p.livelinessQosPolicy.kind = 1; }},
        {"livelinessQosPolicy.leaseDuration",
         [](Pub *, P &p) { p.livelinessQosPolicy.leaseDuration.sec = 9; }},
        {"durabilityQosPolicy.kind", [](Pub *, P &p) { p.durabilityQosPolicy.kind = 1; }},
        {"durabilityServiceQosPolicy.history.depth",
         [](Pub *, P &p) { p.durabilityServiceQosPolicy.history.depth = 9; }},
        {"ownershipQosPolicy.kind", [](Pub *, P &p) { p.ownershipQosPolicy.kind = 1; }},
        {"presentationQosPolicy.orderedAccess",
         [](Pub *, P &p) { p.presentationQosPolicy.orderedAccess = 1; }},
        {"destinationOrderQosPolicy.kind",
         [](Pub *, P &p) { p.destinationOrderQosPolicy.kind = 1; }},
        {"deadlineQosPolicy.deadlinePeriod", [](Pub *, P &p) { p.deadlineQosPolicy.sec = 1; }},
        {"latencyBudgetQosPolicy.duration", [](Pub *, P &p) { p.latencyBudgetQosPolicy.sec = 1; }},
        {"lifespanQosPolicy.duration", [](Pub *, P &p) { p.lifespanQosPolicy.sec = 1; }},
        {"dataRepresentationQosPolicy",
         [](Pub *, P &p) {
             p.dataRepresentationQosPolicy.length = 1;
             p.dataRepresentationQosPolicy.ids[0] = 2;
         }},
        {"groupOid", [](Pub *, P &p) { p.groupOid = 9; }},
        {"maxSampleSerializedSize", [](Pub *, P &p) { p.maxSampleSerializedSize = 9; }},
        {"serviceQosPolicy", [](Pub *, P &p) { p.serviceQosPolicy.kind = 1; }},
        {"virtualGuid", [](Pub *, P &p) { p.virtualGuid.hostId = 9; }},
        {"groupVirtualGuid", [](Pub *, P &p) { p.groupVirtualGuid.hostId = 9; }},
        {"protocolVersion", [](Pub *, P &p) { p.protocolVersion = 0x0201; }},
        {"vendorId", [](Pub *, P &p) { p.vendorId = 0x0102; }},
        {"productVersion", [](Pub *, P &p) { p.productVersion.major = 1; }},
        {"disableAcks", [](Pub *, P &p) { p.disablePositiveAcks = 1; }},
        {"topicQueryPublicationProperty",
         [](Pub *, P &p) { p.topicQueryPublicationProperty.enable = 1; }},
        {"securityProtectionInfo",
         [](Pub *, P &p) { p.securityProtectionInfo.bitmask = 0x80000001u; }},
        {"moxSecurityAttributes", [](Pub *, P &p) { p.moxSecurityAttributes = 1; }},
        {"securityAlgorithmInfo", [](Pub *, P &p) { p.securityAlgorithmInfo.requiredMask = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Two new default samples for every case, so changes do not add up and the first
        // difference found is the one under test.
        Pub *left = f.local();
        Pub *right = f.local();
        c.change(right, *right->parameter);
        log.clear();
        EXPECT_NE(Endpoint<Pub>::compare(left, right), 0);
        // The exclamation mark and the line end fix both ends of the label. Otherwise
        // \"virtualGuid\" could be found at the end of a longer name, or \"unicastLocator.policy\"
        // at the start of \"unicastLocator.policy.count\".
        EXPECT_TRUE(log.contains(std::string("!") + c.label + "\n")) << log.all("|");
    }
}

// The reader's own labels and those of the steps it shares with the writer;
// the buffer-held values (user, group and topic data, content filter,
// properties, data tags, name, TypeObject) are left to their own compares.
TEST(DiscEndpointData, CompareReachesTheReaderLabels) {
    Fixture<Sub> f;
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    using P = PRESPsSubscriptionParameter;
    struct Case {
        const char *label;
        void (*change)(Sub *, P &);
    };
    // Some values differ from the writer's table because the defaults do: a reader becomes
    // different with reliability kind 2, a writer with kind 1. Flags set by negation differ from
    // their default whichever it is. The unicast locators have one label here, without a separate
    // one for the count.
    const Case cases[] = {
        {"guid", [](Sub *s, P &) { s->guid.objectId = 0x204; }},
        {"participantGuid", [](Sub *s, P &) { s->participantGuid.hostId = 1; }},
        {"unicastLocator.policy", [](Sub *, P &p) { p.unicastLocator.policy.count = 0; }},
        {"multicastLocator",
         [](Sub *, P &p) {
             p.multicastLocator.count = 1;
             p.multicastLocator.locators[0].kind = 1;
         }},
        {"topic", [](Sub *, P &p) { p.topic[0] = 'T'; }},
        {"typeName", [](Sub *, P &p) { p.typeName[0] = 'T'; }},
        {"reliabilityQosPolicy", [](Sub *, P &p) { p.reliabilityQosPolicy.kind = 2; }},
        {"recvQueueSize", [](Sub *, P &p) { p.recvQueueSize = 9; }},
        {"minimumSeparation", [](Sub *, P &p) { p.minimumSeparation.sec = 9; }},
        {"livelinessQosPolicy.kind", [](Sub *, P &p) { p.livelinessQosPolicy.kind = 1; }},
        {"durabilityQosPolicy.kind", [](Sub *, P &p) { p.durabilityQosPolicy.kind = 1; }},
        {"durabilityQosPolicy.directCommunication",
         [](Sub *, P &p) {
             p.durabilityQosPolicy.directCommunication = !p.durabilityQosPolicy.directCommunication;
         }},
        {"ownershipQosPolicy.kind", [](Sub *, P &p) { p.ownershipQosPolicy.kind = 1; }},
        {"presentationQosPolicy.accessScope",
         [](Sub *, P &p) { p.presentationQosPolicy.accessScope = 1; }},
        {"destinationOrderQosPolicy.kind",
         [](Sub *, P &p) { p.destinationOrderQosPolicy.kind = 1; }},
        {"deadlineQosPolicy.deadlinePeriod", [](Sub *, P &p) { p.deadlineQosPolicy.sec = 1; }},
        {"latencyBudgetQosPolicy.duration", [](Sub *, P &p) { p.latencyBudgetQosPolicy.sec = 1; }},
        {"dataRepresentationQosPolicy",
         [](Sub *, P &p) {
             p.dataRepresentationQosPolicy.length = 1;
             p.dataRepresentationQosPolicy.ids[0] = 2;
         }},
        {"serviceQosPolicy", [](Sub *, P &p) { p.serviceQosPolicy.kind = 1; }},
        {"virtualGuid", [](Sub *, P &p) { p.virtualGuid.hostId = 9; }},
        {"protocolVersion", [](Sub *, P &p) { p.protocolVersion = 0x0201; }},
        {"vendorId", [](Sub *, P &p) { p.vendorId = 0x0102; }},
        {"productVersion", [](Sub *, P &p) { p.productVersion.major = 1; }},
        {"expectsInlineQos", [](Sub *, P &p) { p.expectsInlineQos = 1; }},
        {"disableAcks", [](Sub *, P &p) { p.disablePositiveAcks = 1; }},
        {"expectsVirtualHB", [](Sub *, P &p) { p.expectsVirtualHB = !p.expectsVirtualHB; }},
        {"typeConsistency", [](Sub *, P &p) { p.typeConsistency.kind = 7; }},
        {"_propertyChangeEpoch", [](Sub *, P &p) { p._propertyChangeEpoch = 9; }},
        {"securityProtectionInfo",
         [](Sub *, P &p) { p.securityProtectionInfo.bitmask = 0x80000001u; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Sub *left = f.local();
        Sub *right = f.local();
        c.change(right, *right->parameter);
        log.clear();
        EXPECT_NE(Endpoint<Sub>::compare(left, right), 0);
        EXPECT_TRUE(log.contains(std::string("!") + c.label + "\n")) << log.all("|");
    }
}

// The test's own buffers leave the sample before it goes back to its pools.
template <class S> void dropOwnBuffers(S *s) {
    // Clears the four values that fillAtLimits points at its keep vectors. A value added there
    // that points at test memory has to be cleared here as well.
    auto &p = *s->parameter;
    p.userDataQosPolicy = {};
    p.groupDataQosPolicy = {};
    p.topicDataQosPolicy = {};
    p.partitionQosPolicy = {};
}

// Fills what both forms share, with lists at their limits and policies away from their defaults so
// that their rows go out. The octets live in keep, which has to outlive the use of the sample; a
// growing keep moves the inner vectors but not their contents, so pointers taken earlier remain
// good.
template <class S> void fillAtLimits(S *s, std::vector<std::vector<unsigned char>> &keep) {
    auto &p = *s->parameter;
    // Starts from the one locator local() set and copies it over the whole array. The port 7400 +
    // i makes them distinct; equal ones would be merged on reading and the count would no longer
    // match.
    for (int i = 0; i < PRES_LOCATOR_LIST_MAX_COUNT; ++i) {
        p.unicastLocator.policy.locators[i] = p.unicastLocator.policy.locators[0];
        p.unicastLocator.policy.locators[i].port = 7400 + i;
        p.unicastLocator.policy.locators[i].encapsulationCount = 4;
    }
    p.unicastLocator.policy.count = PRES_LOCATOR_LIST_MAX_COUNT;
    std::memset(p.topic, 'a', 255);
    p.topic[255] = '\0';
    std::memset(p.typeName, 'b', 255);
    p.typeName[255] = '\0';
    for (PRESSequenceOctet *o :
         {&p.userDataQosPolicy, &p.groupDataQosPolicy, &p.topicDataQosPolicy}) {
        keep.emplace_back(64, 0x5A);
        *o = {64, 64, keep.back().data()};
    }
    // Four names of 15 characters with commas at 15, 31 and 47 and the terminator at 63. That
    // makes 63 characters and 64 octets, which reaches both the length limit of 64 and the limit
    // of four partitions.
    keep.emplace_back(64, 'p');
    keep.back()[15] = ',';
    keep.back()[31] = ',';
    keep.back()[47] = ',';
    keep.back()[63] = '\0';
    p.partitionQosPolicy = {64, 63, reinterpret_cast<char *>(keep.back().data())};
    p.dataRepresentationQosPolicy.length = 1;
    p.dataRepresentationQosPolicy.ids[0] = 2;
    // Gives 2 for the reader and 1 for the writer, each the kind that its form does not have by
    // default.
    p.reliabilityQosPolicy.kind = 2 + (std::is_same_v<S, Sub> ? 0 : -1);
    p.reliabilityQosPolicy.acknowledgmentKind = 1;
    p.reliabilityQosPolicy.instanceStateConsistencyKind = 1;
    // A time that goes out as it is (a duration is sent as its nanosecond's
    // smallest fraction, and the default 100 ms is not one).
    p.reliabilityQosPolicy.maxBlockingTime = {0, 0x1999999Au};
    p.livelinessQosPolicy.kind = 1;
    p.durabilityQosPolicy.kind = 1;
    p.ownershipQosPolicy.kind = 1;
    p.presentationQosPolicy = {2, 1, 1};
    p.destinationOrderQosPolicy.kind = 1;
    p.deadlineQosPolicy = {1, 0};
    p.latencyBudgetQosPolicy = {1, 0};
    p.groupOid = 5;
    p.virtualGuid = {1, 2, 3, 4};
    p.serviceQosPolicy.kind = 1;
    p.disablePositiveAcks = 1;
    p.securityProtectionInfo.bitmask = 0x80000018u;
    p.securityProtectionInfo.pluginBitmask = 0x80000001u;
    p.moxSecurityAttributes = 1;
    p.securityAlgorithmInfo.requiredMask = 3;
}

TEST(DiscEndpointData, SampleAtItsLimitsFitsTheBoundAndReadsBackEqual) {
    // Declared before both fixtures, so it is destroyed after them.
    std::vector<std::vector<unsigned char>> keep;
    Fixture<Pub> pub;
    Pub *w = pub.local();
    fillAtLimits(w, keep);
    // From here on the values only a writer has, again away from their defaults.
    w->parameter->expectsAck = 0;
    w->parameter->persistence = {1, 0};
    w->parameter->lifespanQosPolicy = {1, 0};
    w->parameter->durabilityServiceQosPolicy.history.depth = 5;
    w->parameter->maxSampleSerializedSize = 100;
    w->parameter->groupVirtualGuid = {5, 6, 7, 8};
    w->parameter->topicQueryPublicationProperty = {1, 10};
    for (unsigned char endian : {kLittle, kBig}) {
        const std::vector<unsigned char> bytes = pub.write(w, endian);
        // The bound has to cover the sample in either byte order. If a new row is written but not
        // counted in the bound, this is the place where it shows.
        EXPECT_LE(bytes.size(), Endpoint<Pub>::bound(pub.endpoint));
        Pub *back = pub.fresh();
        // Not done through read(), so that the stream is opened in the byte order the list was
        // written in.
        Stream in(bytes, endian);
        in->userContext = const_cast<DISCMessageSource *>(&kOwnSource);
        ASSERT_EQ(Endpoint<Pub>::deserialize(pub.endpoint, back, in.get()), 1);
        EXPECT_EQ(Endpoint<Pub>::compare(w, back), 0);
    }
    dropOwnBuffers(w);
    Fixture<Sub> sub;
    Sub *r = sub.local();
    fillAtLimits(r, keep);
    for (int i = 0; i < PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT; ++i) {
        r->parameter->multicastLocator.locators[i] =
            r->parameter->unicastLocator.policy.locators[i];
    }
    r->parameter->multicastLocator.count = PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT;
    r->parameter->recvQueueSize = 9;
    // A fraction of 2^31 out of 2^32 is half a second, a whole number of nanoseconds, so it comes
    // back unchanged.
    r->parameter->minimumSeparation = {0, 1u << 31};
    r->parameter->durabilityQosPolicy.directCommunication = 0;
    // More than 32 bits can hold, so both halves of the epoch have to survive either byte order.
    r->parameter->_propertyChangeEpoch = 12345678901LL;
    r->parameter->typeConsistency = {1, 1, 1, 0, 1, 0, 1};
    for (unsigned char endian : {kLittle, kBig}) {
        const std::vector<unsigned char> bytes = sub.write(r, endian);
        EXPECT_LE(bytes.size(), Endpoint<Sub>::bound(sub.endpoint));
        Sub *back = sub.fresh();
        Stream in(bytes, endian);
        in->userContext = const_cast<DISCMessageSource *>(&kOwnSource);
        ASSERT_EQ(Endpoint<Sub>::deserialize(sub.endpoint, back, in.get()), 1);
        EXPECT_EQ(Endpoint<Sub>::compare(r, back), 0);
    }
    dropOwnBuffers(r);
}

// A publication a peer announced, written once little-endian and once
// big-endian by the test's own list writer: both read to the same sample,
// and the values are the ones written.
TEST(DiscEndpointData, ABigEndianPublicationReadsAsTheLittleEndianOne) {
    // The list comes from the test's own writer and not from the plugin, so an error the plugin
    // makes equally in writing and reading cannot cancel itself out.
    const auto announce = [](bool little) {
        return pavo::test::publicationList(little, kOwnSource.hostId, kOwnSource.appId,
                                           kOwnSource.instanceId);
    };
    Fixture<Pub> f;
    Pub *read[2] = {f.fresh(), f.fresh()};
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        const std::vector<unsigned char> bytes = announce(little);
        ASSERT_EQ(f.read(read[little ? 0 : 1], bytes), 1) << pavo::test::hex(bytes);
    }
    EXPECT_EQ(Endpoint<Pub>::compare(read[0], read[1]), 0);
    // The values are checked on the big-endian sample. Most were chosen so that swapped octets
    // give another number: 0x102 would turn into 0x02010000, and the port 0x00011CF3 does not fit
    // into 16 bits either, so a port cut short shows too.
    const PRESPsPublicationParameter &p = *read[1]->parameter;
    EXPECT_STREQ(p.topic, "Square");
    EXPECT_EQ(p.reliabilityQosPolicy.kind, 2);
    EXPECT_EQ(p.reliabilityQosPolicy.maxBlockingTime.sec, 0x102);
    EXPECT_EQ(p.strength, 0x01020304);
    EXPECT_EQ(p.deadlineQosPolicy.sec, 0x00010203);
    EXPECT_EQ(p.livelinessQosPolicy.leaseDuration.sec, 0x201);
    EXPECT_EQ(p.presentationQosPolicy.accessScope, 1);
    EXPECT_EQ(p.presentationQosPolicy.coherentAccess, 1);
    EXPECT_EQ(p.userDataQosPolicy.length, 5u);
    EXPECT_EQ(p.unicastLocator.policy.count, 1);
    EXPECT_EQ(p.unicastLocator.policy.locators[0].port, 0x00011CF3u);
    EXPECT_EQ(p.dataRepresentationQosPolicy.length, 2);
    EXPECT_EQ(p.dataRepresentationQosPolicy.ids[0], 2);
    EXPECT_EQ(p.dataRepresentationQosPolicy.compressionIds, 1u);
    EXPECT_EQ(p.durabilityServiceQosPolicy.history.depth, 0x102);
    EXPECT_EQ(p.propertyQosPolicy.properties.length, 1u);
    EXPECT_EQ(read[1]->guid.objectId, 0x102u);
}

TEST(DiscEndpointData, ProcessWideRecordsAreMadeOnce) {
    // What is returned is the address of a process-wide slot that holds the record. The second
    // call has to give the same address.
    PRESTypePlugin **pub = DISCBuiltinTopicPublicationDataPlugin_assert(1);
    ASSERT_NE(pub, nullptr);
    ASSERT_NE(*pub, nullptr);
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_assert(1), pub);
    EXPECT_STREQ((*pub)->endpointTypeName, "DISCBuiltinTopicPublication");
    PRESTypePlugin **sub = DISCBuiltinTopicSubscriptionDataPlugin_assert(0);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ((*sub)->endpointTypeName, "DISCBuiltinTopicSubscription");
    // The slot outlives the record, so it is emptied straight after the delete and does not keep a
    // pointer to a deleted record.
    DISCBuiltinTopicPublicationDataPlugin_delete(*pub);
    *pub = nullptr;
    DISCBuiltinTopicSubscriptionDataPlugin_delete(*sub);
    *sub = nullptr;
}

} // namespace

// Values of several elements and odd lengths, where a reader that aligns
// from the wrong place or a writer that pads the wrong amount shows: each
// row goes out in both byte orders, reads back equal and goes out again
// byte for byte the same.
template <class S> struct OddValues {
    using P = std::remove_pointer_t<decltype(S::parameter)>;
    // The fill functions are lambdas without captures, kept as plain function pointers. What they
    // need to store goes through the store argument, which is a new one for each write.
    struct Row {
        const char *label;
        void (*fill)(P &p, OddValues &store);
    };
    // Deques, because adding at the end leaves the elements already there in place. Pointers and
    // references into them stay good however many values a row adds, for as long as the store
    // lives.
    std::deque<std::vector<unsigned char>> octets;
    std::deque<std::vector<PRESProperty>> entries;
    std::deque<std::vector<PRESLocatorFilter>> filters;

    unsigned char *bytes(std::vector<unsigned char> v) {
        return octets.emplace_back(std::move(v)).data();
    }
    char *text(const char *s) {
        // The two pointers are taken as a range, so the octets are the characters of the text with
        // the terminator included.
        return reinterpret_cast<char *>(bytes({s, s + std::strlen(s) + 1}));
    }
    // Ascending octets, so that a shifted read shows: seq(3, 0x21) gives 21 22 23. An empty
    // sequence has a null pointer instead of storage.
    PRESSequenceOctet seq(uint32_t n, unsigned char first) {
        std::vector<unsigned char> v(n);
        for (uint32_t i = 0; i < n; ++i) {
            v[i] = static_cast<unsigned char>(first + i);
        }
        return {n, n, n == 0 ? nullptr : bytes(std::move(v))};
    }
    template <class L>
    void list(L &policy, std::initializer_list<std::pair<const char *, const char *>> pairs) {
        // A received data tag has no propagate flag; a received property has it set.
        const int32_t propagate = std::is_same_v<L, PRESPropertyQosPolicy> ? 1 : 0;
        std::vector<PRESProperty> &e = entries.emplace_back();
        for (const auto &[name, value] : pairs) {
            e.push_back({text(name), text(value), propagate});
        }
        policy.properties = {static_cast<uint32_t>(e.size()), static_cast<uint32_t>(e.size()),
                             e.data()};
    }
    static void locators(PRESLocatorQosPolicy &l, std::initializer_list<uint32_t> encapsulations) {
        // Copied before the loop, as its first round writes to locators[0] itself.
        const MOXNetioLocator first = l.locators[0];
        int i = 0;
        for (uint32_t n : encapsulations) {
            MOXNetioLocator &at = l.locators[i];
            // Every locator gets its own port and last address octet, so none is merged on
            // reading. With {1, 3, 0} the ports are 7410, 7411 and 7412, and the second has the
            // encapsulations 0x0001, 0x0101 and 0x0102; ids such as 0x0102 change if their octets
            // are swapped.
            at = first;
            at.port = 7410 + static_cast<uint32_t>(i);
            reinterpret_cast<unsigned char *>(&at.address)[15] = static_cast<unsigned char>(i + 1);
            at.encapsulationCount = n;
            for (uint32_t k = 0; k < n; ++k) {
                at.encapsulations[k] = static_cast<uint16_t>(k == 0 ? 0x0001 : 0x0100 + k);
            }
            ++i;
        }
        l.count = i;
    }
    // Whatever a row pointed at the test's storage leaves the sample.
    static void clear(P &p) {
        // A row that points a further value at the store needs that value cleared here too, since
        // the store is destroyed before the sample goes back to its pool.
        p.userDataQosPolicy = {};
        p.groupDataQosPolicy = {};
        p.topicDataQosPolicy = {};
        p.partitionQosPolicy = {};
        p.propertyQosPolicy = {};
        p.dataTagQosPolicy = {};
        name(p) = {};
        if constexpr (std::is_same_v<S, Pub>) {
            p.locatorFilterQosProperty.length = 0;
            p.locatorFilterQosProperty.maximum = 0;
            p.locatorFilterQosProperty.filters = nullptr;
        } else {
            p.contentFilterProperty = {};
        }
    }
    // The same policy has a different member name in each form; this lets the shared rows and
    // clear() use one name for both.
    static PRESEntityNameQosPolicy &name(P &p) {
        if constexpr (std::is_same_v<S, Pub>) {
            return p.publicationName;
        } else {
            return p.subscriptionName;
        }
    }
    static std::vector<Row> rows() {
        std::vector<Row> out = {
            {"partitions of 1, 2 and 3 characters",
             [](P &p, OddValues &o) {
                 // Eight characters with the commas, nine octets with the terminator; the rows
                 // below count the same way.
                 p.partitionQosPolicy = {9, 8, o.text("a,bc,def")};
             }},
            {"an empty partition name between two",
             [](P &p, OddValues &o) {
                 p.partitionQosPolicy = {5, 4, o.text("a,,b")};
             }},
            {"one partition of one character",
             [](P &p, OddValues &o) {
                 p.partitionQosPolicy = {2, 1, o.text("x")};
             }},
            {"user, group and topic data of 1, 3 and 5 octets",
             [](P &p, OddValues &o) {
                 // Lengths 1, 3 and 5 need three, one and three octets of padding. The next row
                 // covers two with length 2, so every amount of padding other than none occurs.
                 p.userDataQosPolicy = o.seq(1, 0x11);
                 p.groupDataQosPolicy = o.seq(3, 0x21);
                 p.topicDataQosPolicy = o.seq(5, 0x31);
             }},
            {"user data of 2 octets, group data of 7",
             [](P &p, OddValues &o) {
                 p.userDataQosPolicy = o.seq(2, 0x41);
                 p.groupDataQosPolicy = o.seq(7, 0x51);
             }},
            {"three properties of odd lengths",
             [](P &p, OddValues &o) {
                 o.list(p.propertyQosPolicy, {{"a", "b"}, {"bc", "d"}, {"def", "ghi"}});
             }},
            {"properties with an empty value between",
             [](P &p, OddValues &o) {
                 // An empty value still has its terminator, so it is a string of length 1 and not
                 // one that is missing.
                 o.list(p.propertyQosPolicy, {{"p", ""}, {"qr", "s"}});
             }},
            {"two data tags of odd lengths",
             [](P &p, OddValues &o) {
                 o.list(p.dataTagQosPolicy, {{"t", "1"}, {"tag", "22"}});
             }},
            {"three data representations",
             [](P &p, OddValues &) {
                 // Not in ascending order, so a reader or writer that sorts the ids would be
                 // noticed.
                 p.dataRepresentationQosPolicy.length = 3;
                 p.dataRepresentationQosPolicy.ids[0] = 2;
                 p.dataRepresentationQosPolicy.ids[1] = 0;
                 p.dataRepresentationQosPolicy.ids[2] = 1;
             }},
            {"locators with 1, 3 and no encapsulations",
             [](P &p, OddValues &) {
                 locators(p.unicastLocator.policy, {1, 3, 0});
             }},
            {"one-character topic, two-character type",
             [](P &p, OddValues &) {
                 std::strcpy(p.topic, "T");
                 std::strcpy(p.typeName, "ab");
             }},
            {"entity and role names of 1 and 3 characters",
             [](P &p, OddValues &o) {
                 name(p) = {o.text("n"), o.text("rol")};
             }},
            {"everything at once",
             [](P &p, OddValues &o) {
                 p.partitionQosPolicy = {4, 3, o.text("a,b")};
                 p.userDataQosPolicy = o.seq(3, 0x61);
                 p.topicDataQosPolicy = o.seq(1, 0x71);
                 o.list(p.propertyQosPolicy, {{"abc", "d"}, {"e", "fg"}});
                 o.list(p.dataTagQosPolicy, {{"x", "yyy"}});
                 p.dataRepresentationQosPolicy.length = 1;
                 p.dataRepresentationQosPolicy.ids[0] = 2;
                 locators(p.unicastLocator.policy, {3, 1});
                 // A name without a role: the null pointer stands for a part that is not set,
                 // unlike the row above that has both.
                 name(p) = {o.text("abc"), nullptr};
             }},
        };
        // The form's own rows are added under if constexpr, as the members they use exist in one
        // parameter type only.
        if constexpr (std::is_same_v<S, Pub>) {
            out.push_back({"two locator filters of 1 and 3 locators", [](P &p, OddValues &o) {
                               std::vector<PRESLocatorFilter> &l = o.filters.emplace_back(2);
                               // Both filters start from the sample's one locator; the helper then
                               // turns the second's into three, of which only the middle one has
                               // an encapsulation.
                               l[0].locators = p.unicastLocator.policy;
                               l[1].locators = p.unicastLocator.policy;
                               locators(l[1].locators, {0, 1, 0});
                               l[0].expression = {2, 2, o.bytes({'a', 0})};
                               l[1].expression = {4, 4, o.bytes({'b', 'c', 'd', 0})};
                               PRESLocatorFilterQosProperty &q = p.locatorFilterQosProperty;
                               q.maximum = 2;
                               q.length = 2;
                               q.filters = l.data();
                               std::strcpy(q.filterName, "f");
                           }});
        } else {
            out.push_back(
                {"content filter with parameters of 1, 2 and 3 characters", [](P &p, OddValues &o) {
                     // Starts at 0, 2, 5 and 12, with the parameters one after another from 19;
                     // the size is 28. The literal is split before each parameter, since a digit
                     // right after \0 would be taken into the octal escape.
                     static const char kTexts[] = "c\0ab\0DDSSQL\0x = %0\0"
                                                  "1\0"
                                                  "22\0"
                                                  "333";
                     char *t = reinterpret_cast<char *>(o.bytes({kTexts, kTexts + sizeof kTexts}));
                     PRESContentFilterProperty &cf = p.contentFilterProperty;
                     cf.buffer = t;
                     cf.maximum = sizeof kTexts;
                     cf.length = sizeof kTexts;
                     cf.contentFilterName = t;
                     cf.relatedTopicName = t + 2;
                     cf.filterName = t + 5;
                     cf.filterExpression = t + 12;
                     cf.parameters = t + 19;
                     cf.parameterCount = 3;
                 }});
            out.push_back(
                {"two multicast locators with 3 and 1 encapsulations", [](P &p, OddValues &) {
                     p.multicastLocator.locators[0] = p.unicastLocator.policy.locators[0];
                     // The helper fills a PRESLocatorQosPolicy, so the two locators are made in a
                     // temporary one and copied over.
                     PRESLocatorQosPolicy l{};
                     l.locators[0] = p.unicastLocator.policy.locators[0];
                     locators(l, {3, 1});
                     p.multicastLocator.count = 2;
                     p.multicastLocator.locators[0] = l.locators[0];
                     p.multicastLocator.locators[1] = l.locators[1];
                 }});
        }
        return out;
    }
};

template <class S> void roundTripOddValues() {
    Fixture<S> f;
    for (const auto &row : OddValues<S>::rows()) {
        SCOPED_TRACE(row.label);
        for (unsigned char endian : {kLittle, kBig}) {
            SCOPED_TRACE(endian == kLittle ? "little endian" : "big endian");
            // Destroyed at the end of every round while the fixture and its samples live on, which
            // is why the round has to end with clear().
            OddValues<S> store;
            S *w = f.local();
            // What a list without one reads as, so that the copy writes the same.
            w->parameter->virtualGuid = w->guid;
            // Written before the row is filled in. If the list were the same afterwards, the
            // read-back checks would succeed without having tested anything.
            const std::vector<unsigned char> plain = f.write(w, endian);
            row.fill(*w->parameter, store);
            const std::vector<unsigned char> bytes = f.write(w, endian);
            EXPECT_NE(bytes, plain) << "the row's values did not go out";
            S *back = f.fresh();
            Stream in(bytes, endian);
            in->userContext = const_cast<DISCMessageSource *>(&kOwnSource);
            // An EXPECT on purpose of the cleanup below: an ASSERT would return at once, skip
            // clear() and leave the sample pointing into a store that no longer exists.
            EXPECT_EQ(Endpoint<S>::deserialize(f.endpoint, back, in.get()), 1);
            EXPECT_EQ(Endpoint<S>::compare(w, back), 0);
            // Comparing the lists catches what compare() does not look at, such as the partitions.
            // The sample read back is written with the same endpoint and byte order, so any
            // difference comes from reading.
            EXPECT_EQ(pavo::test::firstDifference(f.write(back, endian), bytes), "");
            OddValues<S>::clear(*w->parameter);
        }
    }
}

TEST(DiscEndpointData, PublicationValuesOfOddLengthsReadBackAndGoOutTheSame) {
    roundTripOddValues<Pub>();
}

TEST(DiscEndpointData, SubscriptionValuesOfOddLengthsReadBackAndGoOutTheSame) {
    roundTripOddValues<Sub>();
}
