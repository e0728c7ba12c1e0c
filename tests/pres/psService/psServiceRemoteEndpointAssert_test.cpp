// Remote writer and reader assertion: new versus known endpoints, what the
// record keeps, the limits, the companion endpoint and the hand-over to
// matching.
#include <gtest/gtest.h>

#include <algorithm>

#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantUtility.h"
#include "psService/PsServiceRemoteEndpointI.h"
#include "psServiceRemoteEndpointFixture.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

namespace pstest {
namespace {

using Assert = RemoteEndpoints;

TEST_F(Assert, KnownWriterKeepsItsReadOnlyAreaAndRefreshesTheRest) {
    const MIGRtpsGuid guid = remoteGuid(0x00000102);
    auto data = writerData();
    data->parameter.reliabilityQosPolicy.kind = 2;
    data->parameter.durabilityQosPolicy.kind = 1;
    data->parameter.strength = 3;
    unsigned char userData[4] = {1, 2, 3, 4};
    data->parameter.userDataQosPolicy = {4, 4, userData};
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    ASSERT_TRUE(withWriter(guid, [](const auto &, auto &rw) {
        EXPECT_EQ(rw.asserted, 1);
        EXPECT_EQ(rw.userData.length, 4u);
        EXPECT_NE(rw.userData.buffer, nullptr);
    }));

    data->parameter.reliabilityQosPolicy.kind = 1;
    data->parameter.durabilityQosPolicy.kind = 3;
    data->parameter.strength = 9;
    data->parameter.userDataQosPolicy = {};
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    ASSERT_TRUE(withWriter(guid, [](const auto &ro, auto &rw) {
        EXPECT_EQ(ro.reliability.kind, 2);
        EXPECT_EQ(ro.durability.kind, 1);
        EXPECT_EQ(rw.ownershipStrength, 9);
        EXPECT_EQ(rw.previousOwnershipStrength, 3);
        EXPECT_EQ(rw.userData.buffer, nullptr);
        EXPECT_EQ(rw.userData.length, 0u);
    }));
    EXPECT_EQ(records(true), 1);

    // The first assertion posted the link (which finds no local reader),
    // the second the modify event with the record's reference and the
    // entity id.
    ASSERT_EQ(pendingEvents(pavo::pres::psService::kModifyRemoteEndpointListener), 1);
    const auto storage = pendingStorage(pavo::pres::psService::kModifyRemoteEndpointListener);
    ASSERT_GE(storage.size(), 20u);
    uint32_t objectId = 0;
    std::memcpy(&objectId, storage.data() + sizeof(REDAWeakReference), sizeof(objectId));
    EXPECT_EQ(objectId, guid.objectId);
    // The real walk finds no local reader to re-link.
    service_->enabled = 1;
    fire();
    EXPECT_EQ(pendingEvents(pavo::pres::psService::kModifyRemoteEndpointListener), 0);
}

TEST_F(Assert, RefusalsAndLimits) {
    {
        pavo::test::LogCapture log;
        int reason = 0;
        auto data = writerData();
        EXPECT_EQ(assertEndpoint(remoteGuid(0x00000101), data.get(), &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count("!precondition"), 1);
    }
    service_->resources.remoteWriterAllocation.maximumCount = 2;
    auto data = writerData();
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000102), data.get()), 1);
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000202), data.get()), 1);
    {
        pavo::test::LogCapture log;
        EXPECT_EQ(assertEndpoint(remoteGuid(0x00000302), data.get()), 0);
        EXPECT_EQ(log.count("pres psRemoteWriter exceed maximum count 2"), 1);
    }
    EXPECT_EQ(assertEndpoint(remoteGuid(0x000003C2), data.get()), 1); // built-in: not counted
    data->parameter.strength = 4;
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000202), data.get()), 1); // known: updated
    EXPECT_EQ(records(true), 3);

    // Readers of kind 0x3C never count against the reader maximum.
    service_->resources.remoteReaderAllocation.maximumCount = 0;
    auto reader = readerData();
    EXPECT_EQ(assertEndpoint(remoteGuid(0x0000013C), reader.get()), 1);
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000104), reader.get()), 0);
}

TEST_F(Assert, IgnoredParticipantLeavesTheTablesUntouched) {
    const MIGRtpsGuid participantGuid = remoteGuid(0x000001C1);
    ASSERT_TRUE(PRESParticipant_assertEntityToIgnoreTable(participant_, &participantGuid, worker_));
    int reason = 0;
    auto data = writerData();
    pavo::test::LogCapture log;
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000102), data.get(), &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IGNORED);
    EXPECT_EQ(records(true), 0);
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(Assert, SessionArraysAreSizedAtCreation) {
    const REDASequenceNumber sns[5] = {{0, 10}, {0, 20}, {0, 30}, {0, 40}, {0, 50}};
    struct Case {
        uint32_t objectId;
        int32_t count;
        int32_t stored; // -1: refused
    } cases[] = {{0x00000102, 0, 1},
                 {0x00000202, 1, 1},
                 {0x00000302, 3, 3},
                 {0x00000402, 256, 256},
                 {0x00000502, 257, -1}};
    for (const Case &c : cases) {
        auto data = writerData();
        data->sessionCount = c.count;
        std::vector<REDASequenceNumber> announced(static_cast<size_t>(c.count > 0 ? c.count : 1),
                                                  REDASequenceNumber{0, 7});
        data->sessionSns = announced.data();
        const MIGRtpsGuid guid = remoteGuid(c.objectId);
        EXPECT_EQ(assertEndpoint(guid, data.get()), c.stored > 0 ? 1 : 0) << c.count;
        if (c.stored < 0) {
            continue;
        }
        ASSERT_TRUE(withWriter(guid, [&](const auto &, auto &rw) {
            EXPECT_EQ(rw.sessionCount, c.stored);
            const bool inlineStorage = rw.sessionSns == &rw.inlineSessionSns[0];
            EXPECT_EQ(inlineStorage, c.stored == 1) << c.count;
            EXPECT_EQ(rw.sessionSns[c.stored - 1].low, 7u);
            EXPECT_EQ(rw.sessionSnsSnapshot[c.stored - 1].low, 7u);
        }));
    }
    // A known writer re-announced with 5 sessions keeps its 3 (no write
    // past the arrays) and says so once.
    auto data = writerData();
    data->sessionCount = 5;
    data->sessionSns = sns;
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000302), data.get()), 1);
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000302), data.get()), 1);
    EXPECT_EQ(log.count("keeping its first count 3"), 1);
    ASSERT_TRUE(withWriter(remoteGuid(0x00000302), [&](const auto &, auto &rw) {
        EXPECT_EQ(rw.sessionCount, 3);
        EXPECT_EQ(rw.sessionSns[2].low, 30u);
    }));
}

TEST_F(Assert, InstanceStateCompanionIsCountedOncePerParent) {
    auto data = writerData();
    data->parameter.groupOid = 0x00000108;
    data->parameter.reliabilityQosPolicy.instanceStateConsistencyKind = 1;
    const MIGRtpsGuid first = remoteGuid(0x00000102);
    const MIGRtpsGuid second = remoteGuid(0x00000202);
    const MIGRtpsGuid companion = remoteGuid(0x0000018C);
    ASSERT_EQ(assertEndpoint(first, data.get()), 1);
    const auto useCount = [&] {
        int32_t uses = -1;
        EXPECT_TRUE(withWriter(companion, [&](const auto &ro, auto &rw) {
            uses = rw.groupUseCount;
            EXPECT_EQ(ro.reliability.kind, 2);
            EXPECT_EQ(ro.dataRepresentation.writerCompressionThreshold, 1024);
        }));
        return uses;
    };
    EXPECT_EQ(useCount(), 1);
    ASSERT_EQ(assertEndpoint(second, data.get()), 1);
    EXPECT_EQ(useCount(), 2);
    ASSERT_EQ(assertEndpoint(first, data.get()), 1);
    EXPECT_EQ(useCount(), 2);
    EXPECT_EQ(records(true), 3);

    // Removal: the companion stays until its last parent goes.
    EXPECT_EQ(removeEndpoint(first), 1);
    EXPECT_EQ(useCount(), 1);
    EXPECT_EQ(removeEndpoint(second), 1);
    EXPECT_EQ(records(true), 0);
}

// A protected parent gets a secure companion, protected as this
// participant protects its own instance-state endpoints rather than as the
// parent announced itself.
TEST_F(Assert, SecureCompanionTakesTheLocalProtection) {
    const struct {
        const char *what;
        bool writer;
        uint32_t groupOid;
        uint32_t companionOid;
        int entry;
    } cases[] = {
        {"writer", true, 0x00000108, 0xFF00018C,
         PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_WRITER},
        {"reader", false, 0x00000109, 0xFF00018D,
         PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_READER},
    };
    participant_->builtinChannelSecurity[PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_WRITER]
        .protection[0] = 0x80000003u;
    participant_->builtinChannelSecurity[PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_WRITER]
        .protection[1] = 0x80000001u;
    participant_->builtinChannelSecurity[PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_READER]
        .protection[0] = 0x80000002u;
    participant_->builtinChannelSecurity[PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_READER]
        .protection[1] = 0x80000004u;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const MIGRtpsGuid parent = remoteGuid(c.writer ? 0x00000102 : 0x00000107);
        const MIGRtpsGuid companion = remoteGuid(c.companionOid);
        const PRESParticipantBuiltinSecurityAttributes &local =
            participant_->builtinChannelSecurity[c.entry];
        int32_t stored[2] = {-1, -1};
        if (c.writer) {
            auto data = writerData();
            data->parameter.groupOid = c.groupOid;
            data->parameter.reliabilityQosPolicy.instanceStateConsistencyKind = 1;
            data->parameter.securityProtectionInfo.bitmask = 0x80000008u;
            ASSERT_EQ(assertEndpoint(parent, data.get()), 1);
            ASSERT_TRUE(withWriter(companion, [&](const auto &ro, auto &) {
                stored[0] = ro.securityAttributes[0];
                stored[1] = ro.securityAttributes[1];
            }));
        } else {
            auto data = readerData();
            data->parameter.groupOid = c.groupOid;
            data->parameter.reliabilityQosPolicy.instanceStateConsistencyKind = 1;
            data->parameter.securityProtectionInfo.bitmask = 0x80000010u;
            ASSERT_EQ(assertEndpoint(parent, data.get()), 1);
            ASSERT_TRUE(withReader(companion, [&](const auto &ro, auto &) {
                stored[0] = ro.securityAttributes[0];
                stored[1] = ro.securityAttributes[1];
            }));
        }
        EXPECT_EQ(static_cast<uint32_t>(stored[0]), local.protection[0]);
        EXPECT_EQ(static_cast<uint32_t>(stored[1]), local.protection[1]);
        EXPECT_EQ(removeEndpoint(parent), 1);
        EXPECT_EQ(records(c.writer), 0);
    }
}

// The companion's kind is its parent's class whatever group the parent
// announces: a reader naming no group or a publisher gets a reader
// companion (not a writer one read from its reader data), and a writer
// naming a subscriber a writer companion.
TEST_F(Assert, CompanionKindFollowsTheParentNotItsAnnouncedGroup) {
    const struct {
        bool writer;
        uint32_t groupOid;
        uint32_t companionOid;
    } cases[] = {
        {false, 0x00000000, 0x0000008D}, {false, 0x00000208, 0x0000028D},
        {false, 0x00000309, 0x0000038D}, {true, 0x00000409, 0x0000048C},
        {true, 0x00000000, 0x0000008C},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.groupOid);
        const MIGRtpsGuid parent = remoteGuid(c.writer ? 0x00000102 : 0x00000107);
        const MIGRtpsGuid companion = remoteGuid(c.companionOid);
        if (c.writer) {
            auto data = writerData();
            data->parameter.groupOid = c.groupOid;
            data->parameter.reliabilityQosPolicy.instanceStateConsistencyKind = 1;
            ASSERT_EQ(assertEndpoint(parent, data.get()), 1);
            EXPECT_TRUE(withWriter(companion, [](const auto &, auto &) {}));
        } else {
            auto data = readerData();
            data->parameter.groupOid = c.groupOid;
            data->parameter.reliabilityQosPolicy.instanceStateConsistencyKind = 1;
            ASSERT_EQ(assertEndpoint(parent, data.get()), 1);
            EXPECT_TRUE(withReader(companion, [](const auto &, auto &) {}));
        }
        EXPECT_EQ(records(!c.writer), 0) << "a companion of the other class";
        EXPECT_EQ(removeEndpoint(parent), 1);
        EXPECT_EQ(records(c.writer), 0) << "the companion outlived its parent";
    }
}

TEST_F(Assert, ReaderLinkDelayCountsOnlyForThisParticipantsReaders) {
    static char name[] = "dds.data_reader.test.endpoint_link_event_delay";
    static char value[] = "5,0";
    PRESProperty property{};
    property.name = name;
    property.value = value;
    const auto nextEvent = [&] {
        MOXNtpTime next = MOX_NTP_TIME_INFINITE;
        (void)MOXEventPassiveGenerator_getNextTime(generator(), &next);
        return next;
    };
    clock_.advanceSeconds(100);
    MOXNtpTime now{};
    ASSERT_TRUE(clock_.clock()->getTime(clock_.clock(), &now));
    auto data = readerData();
    data->parameter.propertyQosPolicy.properties = {1, 1, &property};
    // A reader of a remote participant: the link is due at once.
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000104), data.get()), 1);
    EXPECT_EQ(nextEvent().sec, 0);
    service_->enabled = 1;
    fire();
    EXPECT_TRUE(MOXNtpTime_isInfinite(nextEvent())) << "the link ran and was not kept";

    // One of this participant's own readers: 5 s later on the clock.
    const uint32_t self[3] = {guid_.hostId, guid_.appId, guid_.instanceId};
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000204, self), data.get()), 1);
    EXPECT_EQ(nextEvent().sec, now.sec + 5);
    fire();
    EXPECT_EQ(nextEvent().sec, now.sec + 5) << "not due yet";
    clock_.advanceSeconds(5);
    fire();
    EXPECT_TRUE(MOXNtpTime_isInfinite(nextEvent()));

    // A malformed value is ignored with a warning.
    static char bad[] = "5;x";
    property.value = bad;
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000304, self), data.get()), 1);
    EXPECT_EQ(log.count("ignoring dds.data_reader.test.endpoint_link_event_delay"), 1);
}

TEST_F(Assert, ContentFilterIsKeptWithinItsBuffer) {
    auto data = readerData();
    const MIGRtpsGuid guid = remoteGuid(0x00000107);
    char filter[64] = "cf\0Square\0DDSSQL\0x > 1\0";
    data->parameter.contentFilterProperty = {64,          23,          filter,  filter, filter + 3,
                                             filter + 10, filter + 17, nullptr, 0};
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    ASSERT_TRUE(withReader(guid, [](const auto &, auto &rw) {
        ASSERT_NE(rw.contentFilter.buffer, nullptr);
        EXPECT_STREQ(rw.contentFilter.filterExpression, "x > 1");
    }));
    // No longer announced: the names stay, the filter goes.
    data->parameter.contentFilterProperty = {};
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    ASSERT_TRUE(withReader(guid, [](const auto &, auto &rw) {
        EXPECT_STREQ(rw.contentFilter.contentFilterName, "cf");
        EXPECT_EQ(rw.contentFilter.filterExpression, nullptr);
        EXPECT_EQ(rw.contentFilter.parameterCount, 0);
        EXPECT_EQ(rw.contentFilter.length, 2u + 6u + 6u + 3u);
    }));
    // Longer than the pool's buffer: refused with the message.
    const uint32_t maximum =
        static_cast<uint32_t>(service_->resources.contentFilterPropertyMaxLength);
    std::vector<char> big(maximum + 64, 'a');
    big[0] = '\0';
    data->parameter.contentFilterProperty = {static_cast<uint32_t>(big.size()),
                                             static_cast<uint32_t>(big.size()),
                                             big.data(),
                                             big.data(),
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             0};
    pavo::test::LogCapture log;
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000207), data.get()), 0);
    EXPECT_EQ(log.count("\"content filter name\" field: reached maximum length"), 1);
}

TEST_F(Assert, HostileCountsAreBoundedAndEverythingGoesBack) {
    const PRESPsServiceResourceProperty &r = service_->resources;
    const size_t mostProperties =
        static_cast<size_t>(std::max(r.writerPropertyMaxCount, r.readerPropertyMaxCount)) + 1;
    std::vector<PRESProperty> properties(mostProperties);
    std::vector<std::string> texts;
    for (size_t i = 0; i < properties.size(); ++i) {
        texts.push_back("p" + std::to_string(i));
    }
    for (size_t i = 0; i < properties.size(); ++i) {
        properties[i].name = texts[i].data();
        properties[i].value = texts[i].data();
    }
    std::string longName(4096, 'n');
    std::vector<unsigned char> userData(
        static_cast<size_t>(std::max(r.writerUserDataMaxLength, r.readerUserDataMaxLength)) + 1, 7);
    struct Case {
        uint32_t properties; // announced
        uint32_t userData;   // octets announced
        bool accepted;
        bool warned;
    };
    // Every count at its pool's limit, then one above it, for a remote
    // writer (kind 0x02) or reader (0x07).
    const auto side = [&]<bool Writer>(uint32_t kind) {
        const uint32_t maxProperties =
            static_cast<uint32_t>(Writer ? r.writerPropertyMaxCount : r.readerPropertyMaxCount);
        const uint32_t maxUserData =
            static_cast<uint32_t>(Writer ? r.writerUserDataMaxLength : r.readerUserDataMaxLength);
        const Case cases[] = {
            {maxProperties, maxUserData, true, false},
            {maxProperties + 1, 1, true, true},
            {1, maxUserData + 1, false, false},
        };
        const std::string warning =
            std::string("!enough resources to store all the properties for ") +
            (Writer ? "DataWriter" : "DataReader");
        uint32_t objectId = 0x00000100 | kind;
        for (const Case &c : cases) {
            auto writer = writerData();
            auto reader = readerData();
            auto &parameter = [&]() -> auto & {
                if constexpr (Writer) {
                    return writer->parameter;
                } else {
                    return reader->parameter;
                }
            }
            ();
            const void *data = Writer ? static_cast<const void *>(writer.get()) : reader.get();
            parameter.propertyQosPolicy.properties = {c.properties, c.properties,
                                                      properties.data()};
            parameter.userDataQosPolicy = {c.userData, c.userData, userData.data()};
            if constexpr (Writer) {
                parameter.publicationName.name = longName.data();
            } else {
                parameter.subscriptionName.name = longName.data();
            }
            pavo::test::LogCapture log(PRESLog_setBitmaps);
            const MIGRtpsGuid guid = remoteGuid(objectId);
            objectId += 0x100;
            ASSERT_EQ(assertEndpoint(guid, data), c.accepted ? 1 : 0) << c.properties;
            EXPECT_EQ(log.count(warning), c.warned ? 1 : 0) << log.all("\n");
            // A refused assertion keeps the record it made, completed by a
            // later one; its buffers stay bounded.
            const auto bounded = [&](const auto &ro, auto &rw) {
                EXPECT_LE(rw.property.properties.length, maxProperties);
                EXPECT_LE(rw.userData.length, maxUserData);
                if constexpr (Writer) {
                    EXPECT_EQ(std::strlen(ro.publicationName.name), 255u);
                } else {
                    EXPECT_EQ(std::strlen(ro.subscriptionName.name), 255u);
                }
            };
            if constexpr (Writer) {
                ASSERT_TRUE(withWriter(guid, bounded));
            } else {
                ASSERT_TRUE(withReader(guid, bounded));
            }
        }
    };
    const auto round = [&] {
        side.operator()<true>(0x02);
        side.operator()<false>(0x07);
        const MIGRtpsGuid participantGuid = remoteGuid(0);
        EXPECT_TRUE(PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &participantGuid,
                                                                1, 0, worker_));
        EXPECT_EQ(records(true), 0);
        EXPECT_EQ(records(false), 0);
        fire();
    };
    round(); // grows the pools and tables once
    round();
    round();
    const int64_t before = pavo::test::liveBlocks();
    const int64_t firstId = pavo::test::nextBlockId();
    round();
    EXPECT_EQ(pavo::test::liveBlocks(), before) << pavo::test::blocksSince(firstId);
}

// Room for two data tags and two locator filters of a remote writer.
class AssertWithTagsAndFilters : public RemoteEndpoints {
  protected:
    void configure() override {
        serviceProperty_.resources.writerDataTagMaxCount = 2;
        serviceProperty_.resources.writerDataTagMaxLength = 64;
        serviceProperty_.resources.locatorFilterMaxCount = 2;
        serviceProperty_.resources.locatorFilterExpressionMaxLength = 16;
    }
};

// Data tags beyond the buffer are stored as far as they fit, with the
// warning; a writer keeps the locator filter of its first announcement.
TEST_F(AssertWithTagsAndFilters, TagsAreKeptAsFarAsTheyFitAndTheFirstLocatorFilterStays) {
    char names[3][4] = {"t0", "t1", "t2"};
    PRESProperty tags[3] = {
        {names[0], names[0], 0}, {names[1], names[1], 0}, {names[2], names[2], 0}};
    uint32_t objectId = 0x00000102;
    for (const uint32_t announced : {2u, 3u}) {
        SCOPED_TRACE(announced);
        auto data = writerData();
        data->parameter.dataTagQosPolicy.properties = {announced, announced, tags};
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        const MIGRtpsGuid guid = remoteGuid(objectId);
        objectId += 0x100;
        ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
        EXPECT_EQ(log.count("!enough resources to store all the data tags for DataWriter in topic "
                            "Square"),
                  announced > 2 ? 1 : 0)
            << log.all("\n");
        ASSERT_TRUE(withWriter(guid, [&](const auto &ro, auto &) {
            ASSERT_EQ(ro.dataTags.properties.length, 2u);
            EXPECT_STREQ(ro.dataTags.properties.properties[1].name, "t1");
        }));
    }

    unsigned char first[] = "x > 1";
    unsigned char second[] = "y < 2";
    PRESLocatorFilter filters[2] = {{{}, {sizeof(first), sizeof(first), first}, 0},
                                    {{}, {sizeof(second), sizeof(second), second}, 0}};
    const MIGRtpsGuid guid = remoteGuid(0x00000402);
    for (PRESLocatorFilter *announced : {&filters[0], &filters[1]}) {
        auto data = writerData();
        data->parameter.locatorFilterQosProperty.maximum = 1;
        data->parameter.locatorFilterQosProperty.length = 1;
        data->parameter.locatorFilterQosProperty.filters = announced;
        std::strcpy(data->parameter.locatorFilterQosProperty.filterName, "lf");
        ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    }
    ASSERT_TRUE(withWriter(guid, [&](const auto &, auto &rw) {
        ASSERT_EQ(rw.locatorFilter.length, 1u);
        const PRESSequenceOctet &e = rw.locatorFilter.filters[0].expression;
        EXPECT_EQ(std::memcmp(e.buffer, first, sizeof(first)), 0);
    }));
    // Announced without one: the buffer goes back.
    auto data = writerData();
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    ASSERT_TRUE(withWriter(
        guid, [&](const auto &, auto &rw) { EXPECT_EQ(rw.locatorFilter.filters, nullptr); }));
}

// A reader of this participant announcing no multicast locator (-1) gets
// none; one announcing an empty list (0) gets the participant's default.
class AssertWithMulticast : public RemoteEndpoints {
  protected:
    void configure() override {
        PRESMulticastLocatorQosPolicy &m = property_.parameter.defaultMulticastLocator;
        MOXNetioLocator_initialize(&m.locators[0]);
        m.locators[0].kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        m.locators[0].address.network_ordered_value[12] = 239;
        m.locators[0].address.network_ordered_value[15] = 1;
        m.locators[0].port = 7401;
        m.count = 1;
    }
};

TEST_F(AssertWithMulticast, NoMulticastLocatorIsNotTheParticipantsDefault) {
    const uint32_t self[3] = {guid_.hostId, guid_.appId, guid_.instanceId};
    const struct {
        int32_t announced;
        int32_t kept;
    } rows[] = {{-1, 0}, {0, 1}};
    uint32_t objectId = 0x104;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.announced);
        auto data = readerData();
        data->parameter.multicastLocator.count = row.announced;
        const MIGRtpsGuid guid = remoteGuid(objectId, self);
        objectId += 0x100;
        ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
        ASSERT_TRUE(withReader(guid, [&](const auto &, auto &rw) {
            EXPECT_EQ(rw.multicastLocators.policy.count, row.kept);
        }));
    }
}

} // namespace
} // namespace pstest
