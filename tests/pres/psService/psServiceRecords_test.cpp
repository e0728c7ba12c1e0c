// The names of match states and acknowledgement modes, the built-in channel
// forwarder check and the session object ids.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pres/pres_log.h"
#include "pres/pres_psService.h"
#include "reda/reda_string.h"
#include "support/logCapture.h"

namespace {

TEST(PsServiceRecords, MatchStateNamesFallBackToInvalid) {
    const struct {
        int32_t state;
        const char *name;
    } cases[] = {
        {1, "ALIVE"},   {2, "NOT_ALIVE"}, {0x40000000, "INVALID"}, {0x40000004, "DESTROYED"},
        {3, "INVALID"}, {0, "INVALID"},   {-1, "INVALID"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(PRESPsServiceMatchingEntityState_toString(c.state), c.name) << c.state;
    }
}

TEST(PsServiceRecords, WaitForAckModeIsCaseSensitive) {
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString(nullptr), 0);
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString("FULLY_ACK"), 0);
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString("APP_ACK"), 1);
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString("app_ack"), 2);
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString(""), 2);
}

TEST(PsServiceRecords, SessionObjectIdStepsBy256) {
    EXPECT_EQ(PRESPsService_getSessionOid(0x1203u, 3), 0x1203u + 0x300u);
    EXPECT_EQ(PRESPsService_getSessionOid(0x1203u, 0), 0x1203u);
}

void *create(const char *, int32_t, void *, REDAWorker *) {
    return nullptr;
}
void remove(const char *, int32_t, void *, void *, REDAWorker *) {}
int transform(const char *, int32_t, int32_t, void *, void *, void *) {
    return 1;
}
int transformTo(const char *, int32_t, int32_t, void *, const void *, void *) {
    return 1;
}

TEST(PsServiceRecords, ForwarderCheckReportsEveryMissingFunction) {
    PRESPsServiceBuiltinChannelForwarder full{create, remove,      transform,
                                              remove, transformTo, remove};
    EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&full, nullptr), 1);

    PRESPsServiceBuiltinChannelForwarder noLoan = full;
    noLoan.ReturnSampleLoan = nullptr;
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&noLoan, nullptr), 0);
        EXPECT_EQ(log.count("\"ReturnSampleLoan\" function is NULL."), 1);
        EXPECT_EQ(log.count("function is NULL"), 1);
    }
    PRESPsServiceBuiltinChannelForwarder none{};
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&none, nullptr), 0);
    // All six are reported, in the check's order.
    const char *order[] = {"CreateSample",
                           "DeleteSample",
                           "TransformSampleToPres",
                           "ReturnPresSampleLoan",
                           "TransformSampleFromPres",
                           "ReturnSampleLoan"};
    int from = 0;
    for (const char *name : order) {
        const int at = log.find(std::string("\"") + name + "\" function is NULL.", from);
        EXPECT_GE(at, from) << name;
        from = at + 1;
    }
}

} // namespace

namespace {

TEST(PsServiceRecords, RemoteReaderSecurityWordsCountOnlyWhenUnannounced) {
    PRESPsServiceRemoteReaderRO a{};
    PRESPsServiceRemoteReaderRO b{};
    a.securityAttributes[0] = 5;
    b.securityAttributes[0] = 7;
    EXPECT_EQ(PRESPsServiceRemoteReaderRO_compare(&a, &b), 0);
    b.securityAttributes[0] = -1;
    EXPECT_EQ(PRESPsServiceRemoteReaderRO_compare(&a, &b), 1);
    EXPECT_EQ(PRESPsServiceRemoteReaderRO_compare(&b, &a), -1);
    // Not compared: the inline QoS flag, the algorithms and the representation.
    PRESPsServiceRemoteReaderRO c{};
    PRESPsServiceRemoteReaderRO d{};
    d.expectsInlineQos = 1;
    d.securityAlgorithms.requiredMask = 4;
    d.dataRepresentation.length = 1;
    EXPECT_EQ(PRESPsServiceRemoteReaderRO_compare(&c, &d), 0);
}

// Each row raises one member of the right side; an earlier row's member
// lowered at the same time shows the order (the earlier member decides).
template <typename RO> struct OrderRow {
    const char *name;
    std::function<void(RO &)> raise;
};

template <typename RO>
void expectOrder(const std::vector<OrderRow<RO>> &rows,
                 int (*compare)(const void *, const void *)) {
    for (size_t i = 0; i < rows.size(); ++i) {
        RO left{};
        RO right{};
        rows[i].raise(right);
        EXPECT_EQ(compare(&left, &right), -1) << rows[i].name;
        EXPECT_EQ(compare(&right, &left), 1) << rows[i].name;
        if (i + 1 < rows.size()) {
            rows[i + 1].raise(left); // a later member may not overrule
            EXPECT_EQ(compare(&left, &right), -1) << rows[i].name << " before " << rows[i + 1].name;
        }
    }
}

TEST(PsServiceRecords, RemoteWriterRoComparesInDeclaredOrder) {
    using RO = PRESPsServiceRemoteWriterRO;
    static char name[] = "w";
    static char tagName[] = "tag";
    static PRESProperty tag{tagName, tagName, 0};
    const std::vector<OrderRow<RO>> rows = {
        {"reliability", [](RO &r) { r.reliability.kind = 2; }},
        {"sendQueueSize", [](RO &r) { r.sendQueueSize = 1; }},
        {"maxSampleSerializedSize", [](RO &r) { r.maxSampleSerializedSize = 1; }},
        {"liveliness", [](RO &r) { r.liveliness.kind = 1; }},
        {"durability", [](RO &r) { r.durability.kind = 1; }},
        {"durabilityService", [](RO &r) { r.durabilityService.history.depth = 1; }},
        {"ownership", [](RO &r) { r.ownership.kind = 1; }},
        {"presentation", [](RO &r) { r.presentation.accessScope = 1; }},
        {"destinationOrder", [](RO &r) { r.destinationOrder.kind = 1; }},
        {"groupObjectId", [](RO &r) { r.groupObjectId = 1; }},
        {"service", [](RO &r) { r.service.kind = 1; }},
        {"virtualGuid", [](RO &r) { r.virtualGuid.objectId = 0x80000000u; }}, // unsigned
        {"groupVirtualGuid", [](RO &r) { r.groupVirtualGuid.hostId = 1; }},
        {"protocolVersion", [](RO &r) { r.protocolVersion = 0x0205; }},
        {"vendorId", [](RO &r) { r.vendorId = 0x8000; }},
        {"productVersion", [](RO &r) { r.productVersion.major = 1; }},
        {"topicQueryPublication", [](RO &r) { r.topicQueryPublication.enable = 1; }},
        {"security word", [](RO &r) { r.securityAttributes[1] = 0; }}, // 0 vs -1 on the left
        {"publicationName", [](RO &r) { r.publicationName.name = name; }},
        {"dataTags",
         [](RO &r) {
             r.dataTags.properties = {1, 1, &tag};
         }},
        {"securityAlgorithms", [](RO &r) { r.securityAlgorithms.requiredMask = 1; }},
    };
    // The security word row needs the left side unannounced.
    for (size_t i = 0; i < rows.size(); ++i) {
        RO left{};
        RO right{};
        left.securityAttributes[1] = -1;
        right.securityAttributes[1] = -1;
        rows[i].raise(right);
        EXPECT_EQ(PRESPsServiceRemoteWriterRO_compare(&left, &right), -1) << rows[i].name;
        EXPECT_EQ(PRESPsServiceRemoteWriterRO_compare(&right, &left), 1) << rows[i].name;
    }
    expectOrder<RO>({rows.begin(), rows.begin() + 17}, PRESPsServiceRemoteWriterRO_compare);
}

TEST(PsServiceRecords, RemoteReaderRoComparesInDeclaredOrder) {
    using RO = PRESPsServiceRemoteReaderRO;
    static char name[] = "r";
    static char tagName[] = "tag";
    static PRESProperty tag{tagName, tagName, 0};
    expectOrder<RO>(
        {
            {"reliability", [](RO &r) { r.reliability.kind = 2; }},
            {"recvQueueSize", [](RO &r) { r.recvQueueSize = 1; }},
            {"liveliness", [](RO &r) { r.liveliness.kind = 1; }},
            {"durability", [](RO &r) { r.durability.kind = 1; }},
            {"ownership", [](RO &r) { r.ownership.kind = 1; }},
            {"presentation", [](RO &r) { r.presentation.accessScope = 1; }},
            {"destinationOrder", [](RO &r) { r.destinationOrder.kind = 1; }},
            {"groupObjectId", [](RO &r) { r.groupObjectId = 1; }},
            {"service", [](RO &r) { r.service.kind = 1; }},
            {"virtualGuid", [](RO &r) { r.virtualGuid.appId = 1; }},
            {"protocolVersion", [](RO &r) { r.protocolVersion = 0x0205; }},
            {"productVersion", [](RO &r) { r.productVersion.minor = 1; }},
            {"typeConsistency", [](RO &r) { r.typeConsistency.kind = 1; }},
            {"subscriptionName", [](RO &r) { r.subscriptionName.name = name; }},
            {"dataTags",
             [](RO &r) {
                 r.dataTags.properties = {1, 1, &tag};
             }},
        },
        PRESPsServiceRemoteReaderRO_compare);
}

} // namespace

namespace {

TEST(PsServiceRecords, MatchingRwPrintsOnOneLineWithTheCompactName) {
    PRESPsServiceMatchingRW rw{};
    rw.state = 3;
    rw.isCompatible = 1;
    rw.receivedKeyMaterial = 1;
    pavo::test::LogCapture log;
    PRESPsServiceMatchingRW_print(&rw, MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL, 0);
    EXPECT_EQ(log.all(), "INVALID | 1 | <null> | 0 | 1") << log.all("\n");
}

TEST(PsServiceRecords, MatchingRoComparesReferencesThenSignedKind) {
    PRESPsServiceMatchingRO a{};
    PRESPsServiceMatchingRO b{};
    b.matchKind = -1;
    EXPECT_EQ(PRESPsServiceMatchingRO_compare(&a, &b), 1);
    EXPECT_EQ(PRESPsServiceMatchingRO_compare(&b, &b), 0);
}

} // namespace

namespace {

TEST(PsServiceRecords, MatchingRoComparesInDeclaredOrder) {
    using RO = PRESPsServiceMatchingRO;
    expectOrder<RO>(
        {
            {"localEndpoint", [](RO &r) { r.localEndpoint.index = 1; }},
            {"remoteEndpoint", [](RO &r) { r.remoteEndpoint.epoch = 1; }},
            {"matchKind", [](RO &r) { r.matchKind = 1; }},
        },
        PRESPsServiceMatchingRO_compare);
}

TEST(PsServiceRecords, FilteredRecordsCompareInTheirOrder) {
    using RO = PRESPsServiceFilteredRO;
    expectOrder<RO>(
        {
            {"remoteReader", [](RO &r) { r.remoteReader.index = 1; }},
            {"writerMatch", [](RO &r) { r.writerMatch.index = 1; }},
        },
        PRESPsServiceFilteredRO_compare);
    using TW = PRESPsServiceFilteredTypeWriterKey;
    expectOrder<TW>(
        {
            {"word 0", [](TW &k) { k.words[0] = 0x80000000u; }}, // unsigned
            {"word 1", [](TW &k) { k.words[1] = 1; }},
            {"filterType", [](TW &k) { k.filterType.index = 1; }},
        },
        PRESPsServiceFilteredTypeWriterKey_compare);
    // The filtered key: the writer's group and object ids, then the two
    // flags (their difference decides), then the filter index.
    using K = PRESPsServiceFilteredKey;
    expectOrder<K>(
        {
            {"group oid", [](K &k) { k.words[0] = 0x80000000u; }},
            {"writer oid", [](K &k) { k.words[1] = 1; }},
            {"first flag", [](K &k) { k.words[3] = 1; }},
            {"second flag", [](K &k) { k.words[4] = 1; }},
            {"filter index", [](K &k) { k.words[2] = 0x80000000u; }},
        },
        PRESPsServiceFilteredKey_compare);
    K a{};
    K b{};
    a.words[3] = 5;
    b.words[3] = 2;
    EXPECT_GT(PRESPsServiceFilteredKey_compare(&a, &b), 0); // the difference, not its sign
}

TEST(PsServiceRecords, SentKeyMaterialSortsTheLaterSendFirst) {
    using I = PRESPsServiceSentKeyMaterialInfo;
    expectOrder<I>(
        {
            {"kind", [](I &i) { i.kind = 1; }},
            {"reserved bytes", [](I &i) { i.reserved[11] = 1; }},
            // A lower sequence number sorts after.
            {"sn", [](I &i) { i.sn.high = -1; }},
            {"record", [](I &i) { i.record.index = 1; }},
        },
        PRESPsServiceSentKeyMaterialInfo_compare);
    I later{};
    I earlier{};
    later.sn = {0, 0x80000000u}; // low compares unsigned
    earlier.sn = {0, 1};
    EXPECT_EQ(PRESPsServiceSentKeyMaterialInfo_compare(&later, &earlier), -1);
    EXPECT_EQ(PRESPsServiceSentKeyMaterialInfo_compare(&earlier, &later), 1);
    later.sn = {1, 0};
    earlier.sn = {0, 0xFFFFFFFFu};
    EXPECT_EQ(PRESPsServiceSentKeyMaterialInfo_compare(&later, &earlier), -1);
    // The same record with two sends in flight: two entries, not one.
    earlier.record = later.record;
    EXPECT_NE(PRESPsServiceSentKeyMaterialInfo_compare(&later, &earlier), 0);
}

// The compares over whole areas: a difference in the last member counts.
TEST(PsServiceRecords, WholeAreaComparesReachTheLastMember) {
    const auto check = [](auto left, auto right, auto raise,
                          int (*compare)(const void *, const void *), const char *what) {
        raise(right);
        EXPECT_EQ(compare(&left, &right), -1) << what;
        EXPECT_EQ(compare(&right, &left), 1) << what;
        EXPECT_EQ(compare(&left, &left), 0) << what;
    };
    check(
        PRESPsServiceWriterGroupRW{}, PRESPsServiceWriterGroupRW{},
        [](auto &rw) { rw.protectedNonVolatileWriterCount = 1; },
        PRESPsServiceWriterGroupRW_compare, "publisher");
    check(
        PRESPsServiceReaderGroupRW{}, PRESPsServiceReaderGroupRW{},
        [](auto &rw) { rw.partition.epoch = 1; }, PRESPsServiceReaderGroupRW_compare, "subscriber");
    check(
        PRESPsServiceRemoteWriterRW{}, PRESPsServiceRemoteWriterRW{},
        [](auto &rw) { rw.ownershipStrength = 1; }, PRESPsServiceRemoteWriterRW_compare,
        "remote writer");
    check(
        PRESPsServiceRemoteReaderRW{}, PRESPsServiceRemoteReaderRW{},
        [](auto &rw) { rw.minimumSeparation.frac = 1; }, PRESPsServiceRemoteReaderRW_compare,
        "remote reader");
    check(
        PRESPsServiceMatchingRW{}, PRESPsServiceMatchingRW{},
        [](auto &rw) { rw.receivedKeyMaterial = 1; }, PRESPsServiceMatchingRW_compare, "match");
    check(
        PRESPsServiceFilteredRW{}, PRESPsServiceFilteredRW{},
        [](auto &rw) { rw.filteredListNode.appAck = 1; }, PRESPsServiceFilteredRW_compare,
        "filtered");
    check(
        PRESPsServiceFilteredTypeWriterRO{}, PRESPsServiceFilteredTypeWriterRO{},
        [](auto &ro) { ro.writerFilterData = &ro; }, PRESPsServiceFilteredTypeWriterRO_compare,
        "filtered type writer");
}

} // namespace

namespace {

// Each record print in both forms: with a name it is "name: ..." ending in a
// line end; with the compact name it is the same text on one line, without
// the name or a line end; a missing area prints NULL.
TEST(PsServiceRecords, RecordPrintsHaveAOneLineForm) {
    PRESGroupHead group{};
    group.entity.guid.objectId = 0x1C7;
    PRESPsServiceWriterGroupRW publisher{};
    publisher.group = &group;
    publisher.endpointCount = 2;
    auto writer = std::make_unique<PRESPsServiceWriterRW>();
    writer->localEndpoint.head.entity.guid.objectId = 0x203;
    auto reader = std::make_unique<PRESPsServiceReaderRW>();
    reader->localEndpoint.head.entity.guid.objectId = 0x204;
    reader->propertyChangeEpoch = 5;
    PRESPsServiceWriterRO ro{0x0205, 0x0101, {}, 1, {}, {}};
    PRESPsServiceRemoteWriterRW remote{};
    remote.ownershipStrength = 7;
    const struct {
        const char *what;
        std::function<void(const char *)> print;
        const char *text;
    } cases[] = {
        {"writer RW", [&](const char *n) { PRESPsServiceWriterRW_print(writer.get(), n); },
         "guid 203"},
        {"reader RW", [&](const char *n) { PRESPsServiceReaderRW_print(reader.get(), n); },
         "guid 204 | property change epoch 5"},
        {"writer RO", [&](const char *n) { PRESPsServiceWriterRO_print(&ro, n, 0); },
         "protocol version 0205 vendor 0101 kind mask 0001"},
        {"publisher", [&](const char *n) { PRESPsServiceWriterGroupRW_print(&publisher, n); },
         "group id 1c7 number of endpoints 2"},
        {"remote writer", [&](const char *n) { PRESPsServiceRemoteWriterRW_print(&remote, n); },
         "strength = 7"},
        {"missing reader RW", [](const char *n) { PRESPsServiceReaderRW_print(nullptr, n); },
         "NULL"},
        {"missing reader RO", [](const char *n) { PRESPsServiceReaderRO_print(nullptr, n, 0); },
         "NULL"},
    };
    for (const auto &c : cases) {
        {
            pavo::test::LogCapture log;
            c.print(MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL);
            EXPECT_EQ(log.all(), c.text) << c.what;
        }
        pavo::test::LogCapture log;
        c.print("rec");
        // The reader's two parts are a line apiece in the long form.
        std::string expected = std::string("rec: ") + c.text + "\n";
        for (size_t at; (at = expected.find(" | ")) != std::string::npos;) {
            expected.replace(at, 3, "\n");
        }
        EXPECT_EQ(log.all(), expected) << c.what;
    }
}

} // namespace
