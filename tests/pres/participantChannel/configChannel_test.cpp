// The participant configuration channel over a real participant and pub/sub
// service: which pairs exist, the writers' QoS and lease, the remote
// endpoints each vendor mask asks for, and a creation that fails at the
// secure topic.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../psService/psServiceFixture.h"
#include "cdr/typeCodeCorpus.h"
#include "pres/pres_common.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_topic.h"
#include "support/logCapture.h"
#include "support/typePluginDoubles.h"

namespace {

using pavo::test::LogCapture;

// The low six bits of an id tell its kind: 0x82 masked with 0x3F is 0x02, a writer, and 0x87 gives
// 0x07, a reader. The recorder below depends on this to know what kind of data it was handed, so
// new ids must keep it.
constexpr uint32_t kWriterId = 0x00010182u;
constexpr uint32_t kReaderId = 0x00010187u;
constexpr uint32_t kSecureWriterId = 0xFF010182u;
constexpr uint32_t kConfigChannelSecureReaderId = 0xFF010187u;
constexpr const char *kType = "DISCParticipantConfigurationParameter";

// One request to the service for a remote endpoint. The writer flag says which of the two
// parameters was filled; the other stays zeroed.
struct Asserted {
    MIGRtpsGuid guid;
    bool writer;
    PRESPsPublicationParameter publication;
    PRESPsSubscriptionParameter subscription;
    // The names are copied: the parameter's pointers are good only for the call.
    std::string topic, typeName;
};

// A std::string must not be built from a null pointer, so a missing name becomes a visible text
// that simply fails the comparison.
std::string textOf(const char *text) {
    return text != nullptr ? text : "(null)";
}

// The recording operation is a plain function pointer and cannot reach the fixture, so the list is
// static. It therefore outlives a test, which is why SetUp and the table loops clear it.
std::vector<Asserted> &asserted() {
    static std::vector<Asserted> a;
    return a;
}

// SetUp prepares the service, the type and the property but makes no channel. A test first changes
// property_ as it needs and then calls open, since the channel takes its settings at creation.
class ConfigChannel : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        // The double is held by the fixture because the participant is given pointers to its
        // plugin and registration data, which have to stay good while the type is registered.
        type_ = std::make_unique<pavo::test::TypePluginDouble>(
            corpus_.aggregate(MOX_CDR_TK_STRUCT, "C", {corpus_.member("a", &MOXCdr_g_tc_long)}));
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_->plugin, kType,
                                               type_->registrationData(), worker_),
                  1);
        PRESPsSrWriterProperty_initialize(&property_.writerQos);
        PRESPsSrReaderProperty_initialize(&property_.readerQos);
        // The plain pair is the default. The secure ids are filled in all the same, so a test gets
        // the secure pair by setting createSecureEndpoints alone.
        property_.parent.createNonSecureEndpoints = 1;
        property_.parent.nonSecureWriterObjectId = kWriterId;
        property_.parent.nonSecureReaderObjectId = kReaderId;
        property_.parent.secureWriterObjectId = kSecureWriterId;
        property_.parent.secureReaderObjectId = kConfigChannelSecureReaderId;
        // Ten seconds is the period behind the lease of about 19.989 seconds that the first test
        // reads back.
        property_.writerLivelinessPeriod = {10, 0};
        asserted().clear();
    }
    void TearDown() override {
        // The channel goes before the base fixture takes down the participant and service it uses,
        // entities first and then the channel itself. It is null when a test never opened one or
        // when creation failed, and then there is nothing to release.
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESParticipantConfigChannel_finalizeEntities(channel_, worker_), 1);
            PRESParticipantConfigChannel_delete(channel_);
        }
        pstest::PsServiceFixture::TearDown();
    }
    PRESParticipantConfigChannel *open() {
        // The caller's record may go once the channel exists.
        auto copy = std::make_unique<PRESParticipantConfigChannelProperty>(property_);
        // Keeping the result in the fixture is what makes TearDown release the channel, so a test
        // must not delete it itself.
        channel_ = PRESParticipantConfigChannel_new(
            participant_, readerArea_, writerArea_, copy.get(), nullptr, "DISCParticipantConfig",
            "DISCParticipantConfigSecure", kType, nullptr, worker_);
        // Overwriting the record before it is freed makes a channel that still pointed into it
        // read 0xEE bytes, rather than old values that happen to look right.
        std::memset(static_cast<void *>(copy.get()), 0xEE, sizeof(*copy));
        return channel_;
    }
    // The remote endpoints the channel asks the service for, recorded.
    void recordAssertions() {
        // Replaces the service's own operation, so no remote endpoint is really made: the request
        // is noted and answered with success. The tests install it after open.
        service_->parent.operations[PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT] =
            reinterpret_cast<PRESServiceOperation>(+[](PRESService *, int *,
                                                       const MIGRtpsGuid *guid, const void *data,
                                                       REDAWorker *) {
                Asserted a{};
                a.guid = *guid;
                // In RTPS entity ids the kinds 0x02 and 0x03 are writers, with and without a key.
                // The mask drops the top two bits of the kind byte, so 0x82 counts as 0x02.
                const uint32_t kind = guid->objectId & 0x3Fu;
                a.writer = kind == 0x02 || kind == 0x03;
                if (a.writer) {
                    // The data pointer is untyped, and the kind in the GUID alone decides which
                    // structure it points to. The cast has to follow that choice.
                    a.publication = static_cast<const PRESPsRemoteWriterData *>(data)->parameter;
                    a.topic = textOf(a.publication.topic);
                    a.typeName = textOf(a.publication.typeName);
                } else {
                    a.subscription = static_cast<const PRESPsRemoteReaderData *>(data)->parameter;
                    a.topic = textOf(a.subscription.topic);
                    a.typeName = textOf(a.subscription.typeName);
                }
                asserted().push_back(a);
                return 1;
            });
    }
    // The service's own record of a local writer's QoS.
    PRESLivelinessQosPolicy writerLiveliness(void *endpoint, PRESReliabilityQosPolicy *reliability,
                                             PRESDurabilityQosPolicy *durability) {
        PRESLivelinessQosPolicy out{};
        auto *e = static_cast<PRESLocalEndpoint *>(endpoint);
        REDACursor *cursor = nullptr;
        // Checks here use EXPECT because ASSERT returns without a value and so cannot be used in a
        // method that returns one.
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0],
                                                                &cursor, nullptr, worker_));
        // The endpoint's reference to itself is what finds its record in the service's writer
        // table.
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &e->head.selfReference));
        const auto *rw = static_cast<const PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        // The policies are copied out while the cursor still holds the record. If no area is
        // given, the result stays zeroed and the two outputs keep the caller's values.
        if (rw != nullptr) {
            out = rw->liveliness;
            *reliability = rw->reliability;
            *durability = rw->durability;
        }
        // Reached on both paths above, so a started cursor is finished whether or not the record
        // could be read.
        REDACursor_finish(cursor);
        return out;
    }
    // Builds what a remote participant would announce; the tests vary the vendor mask. The lease
    // of 7 seconds and port 7412 are marks that can be recognised again in the parameters of the
    // remote writer and reader.
    PRESParticipantParameter remote(uint32_t vendorMask) {
        PRESParticipantParameter p{};
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.leaseDuration = {7, 0};
        p.vendorBuiltinEndpointMask = vendorMask;
        p.metatrafficUnicastLocator.count = 1;
        p.metatrafficUnicastLocator.locators[0] =
            netiotest::locator(1, netiotest::address({127, 0, 0, 1}), 7412);
        return p;
    }
    // A count taken before and after an attempt shows whether a topic was left behind. A cursor
    // that cannot start gives -1, which is no possible count.
    int topicCount() {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(participant_->cursors.localTopic[0],
                                                         &cursor, nullptr, worker_)) {
            return -1;
        }
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return count;
    }

    tctest::Corpus corpus_;
    std::unique_ptr<pavo::test::TypePluginDouble> type_;
    REDAExclusiveArea *writerArea_ = env_.area(24, "writer group");
    REDAExclusiveArea *readerArea_ = env_.area(23, "reader group");
    PRESParticipantConfigChannelProperty property_{};
    PRESParticipantConfigChannel *channel_ = nullptr;
    // The object id is left zero because this names a participant. The channel supplies the id of
    // each endpoint it asks for and keeps the other three words, which the tests compare.
    const MIGRtpsGuid remote_{0x01020304, 0x05060708, 0x090A0B0C, 0};
};

// The plain pair only: reliable, transient-local endpoints whose vendor mask
// bits the participant announces, and a writer lease a little under twice
// the period.
TEST_F(ConfigChannel, ThePlainPairIsReliableTransientLocalAndAnnounced) {
    // Cleared first, so the 0x180 found after creation was set by the channel alone: 0x80 and
    // 0x100, the two bits of the plain pair.
    participant_->property.parameter.vendorBuiltinEndpointMask = 0;
    ASSERT_NE(open(), nullptr);
    const PRESParticipantChannel &head = channel_->parent;
    ASSERT_NE(head.nonSecureWriter, nullptr);
    ASSERT_NE(head.nonSecureReader, nullptr);
    EXPECT_EQ(head.secureWriter, nullptr);
    EXPECT_EQ(head.secureReader, nullptr);
    EXPECT_EQ(head.secureTopic, nullptr);
    EXPECT_EQ(participant_->property.parameter.vendorBuiltinEndpointMask, 0x180u);
    // The fixture leaves this callback unset, so finding it in the channel's own property shows
    // that creation filled it in.
    EXPECT_EQ(channel_->property.parent.initializeNonSecureWriter,
              &PRESParticipantConfigChannel_initializeNonSecureWriter);
    PRESReliabilityQosPolicy reliability{};
    PRESDurabilityQosPolicy durability{};
    const PRESLivelinessQosPolicy l =
        writerLiveliness(head.nonSecureWriter->endpoint, &reliability, &durability);
    EXPECT_EQ(reliability.kind, PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE);
    EXPECT_EQ(durability.kind, 1);
    EXPECT_EQ(l.kind, 0);
    // Twice the period is 20 seconds, and the lease falls about 0.011 short of it. The fraction
    // counts units of one 2^32nd of a second, hence the division.
    EXPECT_EQ(l.leaseDuration.sec, 19);
    EXPECT_NEAR(l.leaseDuration.frac / 4294967296.0, 0.989, 0.0005);
    // Enabled at the record level, with the participant's instance
    // registered by its key; a second enable is nothing.
    const pstest::RecordLevelEnable recordLevel;
    service_->parent.operations[PRES_SERVICE_SLOT_REGISTER_INSTANCE] =
        reinterpret_cast<PRESServiceOperation>(+[](PRESService *, void *,
                                                   PRESInstanceHandle *handle, const void *key,
                                                   const MOXNtpTime *, REDAWorker *) {
            *handle = PRES_INSTANCE_HANDLE_NIL;
            std::memcpy(handle->keyHash, key, 16);
            // A kind other than nil marks the handle as usable; a writer whose registration yields
            // a nil handle cannot be enabled.
            handle->kind = 1;
            return 1;
        });
    EXPECT_EQ(PRESParticipantConfigChannel_enable(channel_, worker_), 1);
    EXPECT_EQ(PRESParticipantConfigChannel_enable(channel_, worker_), 1);
    EXPECT_EQ(channel_->enabled, 1);
}

// Twice the period, a little less; where twice it does not fit, infinite.
TEST_F(ConfigChannel, TheWriterLeaseIsTwiceThePeriodAndSaturates) {
    struct Case {
        MOXNtpTime period;
        int64_t sec;
        // Compared with a tolerance when it is zero or more. The value -1 means no approximate
        // check: the fraction is then compared exactly if the lease is infinite, and left
        // unchecked in the one large finite row.
        double frac;
    };
    constexpr int64_t kInfiniteSec = 0xFFFFFFFFll;
    // The shortfall is proportional, about 0.055 percent of twice the period: 20 gives 19.989, 60
    // gives 59.967, and half a second gives 0.9995. At 21474836 the double is 42949672 and the
    // lease 42926079; one second more already gives an infinite lease.
    const Case cases[] = {
        {{10, 0}, 19, 0.989},
        {{30, 0}, 59, 0.967},
        {{0, 0x80000000u}, 0, 0.9995},
        {{21474836, 0}, 42926079, -1}, // just below the limit: finite
        {{21474837, 0}, kInfiniteSec, -1},
        {{0x7FFFFFFF, 0}, kInfiniteSec, -1},
        {MOX_NTP_TIME_INFINITE, kInfiniteSec, -1},
    };
    for (const Case &c : cases) {
        const MOXNtpTime lease = PRESParticipantConfigChannel_writerLeaseDuration(&c.period);
        EXPECT_EQ(lease.sec, c.sec) << c.period.sec;
        if (c.frac >= 0) {
            EXPECT_NEAR(lease.frac / 4294967296.0, c.frac, 0.0005) << c.period.sec;
        } else if (c.sec == kInfiniteSec) {
            // An infinite lease needs both words at their maximum, so the fraction is checked
            // exactly as well.
            EXPECT_EQ(lease.frac, 0xFFFFFFFFu) << c.period.sec;
        }
    }
}

// Each half of the remote's mask asks for its own endpoint: 0x80 alone is
// only the remote writer, 0x100 the reader; with both, the reader carries the
// remote's metatraffic locators and the writer the remote's lease.
TEST_F(ConfigChannel, TheRemoteMaskSaysWhichRemoteEndpointsAreAsserted) {
    ASSERT_NE(open(), nullptr);
    recordAssertions();
    struct Case {
        uint32_t mask;
        // The ids are in the order of the requests, so the 0x180 row also fixes that the reader is
        // asked for before the writer.
        std::vector<uint32_t> ids;
    };
    // The bits 0x600 are those the secure pair announces, so the plain assertion has to ignore
    // them and still succeed.
    const Case cases[] = {{0x80, {kWriterId}},
                          {0x100, {kReaderId}},
                          {0x180, {kReaderId, kWriterId}},
                          {0x600, {}},
                          {0, {}}};
    for (const Case &c : cases) {
        // The list is shared by all rows and would otherwise still hold the requests of the
        // previous mask.
        asserted().clear();
        const PRESParticipantParameter p = remote(c.mask);
        ASSERT_EQ(PRESParticipantConfigChannel_assertRemoteNonSecureEndpoints(channel_, &remote_,
                                                                              &p, worker_),
                  1);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the
        // expected count.
        ASSERT_EQ(asserted().size(), c.ids.size()) << c.mask;
        for (size_t i = 0; i < c.ids.size(); ++i) {
            const Asserted &a = asserted()[i];
            EXPECT_EQ(a.guid.objectId, c.ids[i]) << c.mask;
            EXPECT_EQ(a.guid.hostId, remote_.hostId);
            EXPECT_EQ(a.guid.instanceId, remote_.instanceId);
            if (a.writer) {
                EXPECT_EQ(a.topic, "DISCParticipantConfig");
                EXPECT_EQ(a.typeName, kType);
                EXPECT_EQ(a.publication.reliabilityQosPolicy.kind,
                          PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE);
                EXPECT_EQ(a.publication.durabilityQosPolicy.kind, 1u);
                // The 7 seconds come from the remote participant's lease, not from the local
                // channel's period.
                EXPECT_EQ(a.publication.livelinessQosPolicy.leaseDuration.sec, 7);
                EXPECT_EQ(a.publication.vendorId, 0x0101);
            } else {
                EXPECT_EQ(a.topic, "DISCParticipantConfig");
                EXPECT_EQ(a.subscription.reliabilityQosPolicy.kind,
                          PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE);
                EXPECT_EQ(a.subscription.durabilityQosPolicy.kind, 1u);
                // The count is required first because the next line reads the first locator.
                ASSERT_EQ(a.subscription.unicastLocator.policy.count, 1);
                EXPECT_EQ(a.subscription.unicastLocator.policy.locators[0].port, 7412u);
            }
        }
    }
    // The secure assertion asks for nothing without the secure pair.
    asserted().clear();
    // The mask 0x780 is 0x180 and 0x600 together, so the remote offers both pairs. An empty list
    // can then only come from the missing local secure pair, and that is still a success.
    const PRESParticipantParameter p = remote(0x780);
    EXPECT_EQ(
        PRESParticipantConfigChannel_assertRemoteSecureEndpoints(channel_, &remote_, &p, worker_),
        1);
    EXPECT_TRUE(asserted().empty());
}

// The remote writer's lease is the remote's lease as the lease check reads
// it: one of zero or below never runs out, so the writer's is INFINITE.
TEST_F(ConfigChannel, ARemoteLeaseOfZeroOrBelowGivesTheRemoteWriterAnInfiniteLease) {
    ASSERT_NE(open(), nullptr);
    recordAssertions();
    struct Case {
        MOXNtpTime lease, writerLease;
    };
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    // The rows lie on both sides of zero. Even the largest fraction leaves -0x80000000 seconds
    // negative, so that lease becomes infinite, while the smallest positive one, a single fraction
    // unit, passes through unchanged.
    const Case cases[] = {
        {{0, 0}, infinite},   {{-1, 0}, infinite}, {{-0x80000000ll, 0xFFFFFFFFu}, infinite},
        {infinite, infinite}, {{0, 1}, {0, 1}},    {{7, 0}, {7, 0}}};
    for (const Case &c : cases) {
        asserted().clear();
        // With 0x80 alone just the remote writer is asked for, so the single entry in the list is
        // the one whose lease is wanted.
        PRESParticipantParameter p = remote(0x80);
        p.leaseDuration = c.lease;
        ASSERT_EQ(PRESParticipantConfigChannel_assertRemoteNonSecureEndpoints(channel_, &remote_,
                                                                              &p, worker_),
                  1);
        ASSERT_EQ(asserted().size(), 1u) << c.lease.sec;
        const MOXNtpTime &lease = asserted()[0].publication.livelinessQosPolicy.leaseDuration;
        EXPECT_EQ(lease.sec, c.writerLease.sec) << c.lease.sec;
        EXPECT_EQ(lease.frac, c.writerLease.frac) << c.lease.sec;
    }
}

// Security on with unauthenticated participants refused: only the secure
// pair exists, on the secure topic, and the non-secure assertion asserts
// nothing while the secure one matches the secure ids.
TEST_F(ConfigChannel, OnlyTheSecurePairWhenUnauthenticatedParticipantsAreRefused) {
    // Cleared so that the mask read after creation holds the channel's bits only.
    participant_->property.parameter.vendorBuiltinEndpointMask = 0;
    property_.parent.createNonSecureEndpoints = 0;
    property_.parent.createSecureEndpoints = 1;
    ASSERT_NE(open(), nullptr);
    const PRESParticipantChannel &head = channel_->parent;
    EXPECT_EQ(head.nonSecureWriter, nullptr);
    EXPECT_EQ(head.nonSecureReader, nullptr);
    EXPECT_EQ(head.topic, nullptr);
    ASSERT_NE(head.secureWriter, nullptr);
    ASSERT_NE(head.secureReader, nullptr);
    // These are the two secure bits, 0x200 and 0x400. The plain bits 0x180 must be missing, since
    // that pair was not made.
    EXPECT_EQ(participant_->property.parameter.vendorBuiltinEndpointMask, 0x600u);
    EXPECT_NE(head.secureWriter->securityAttributes[0] & 0x80000040u, 0u);
    recordAssertions();
    // The remote offers all four endpoints, so what is asserted depends on the local pairs alone.
    const PRESParticipantParameter p = remote(0x780);
    EXPECT_EQ(PRESParticipantConfigChannel_assertRemoteNonSecureEndpoints(channel_, &remote_, &p,
                                                                          worker_),
              1);
    EXPECT_TRUE(asserted().empty());
    EXPECT_EQ(
        PRESParticipantConfigChannel_assertRemoteSecureEndpoints(channel_, &remote_, &p, worker_),
        1);
    ASSERT_EQ(asserted().size(), 2u);
    // The secure assertion keeps the same order as the plain one, reader first and then writer.
    EXPECT_EQ(asserted()[0].guid.objectId, kConfigChannelSecureReaderId);
    EXPECT_EQ(asserted()[0].topic, "DISCParticipantConfigSecure");
    EXPECT_EQ(asserted()[1].guid.objectId, kSecureWriterId);
    EXPECT_EQ(asserted()[1].topic, "DISCParticipantConfigSecure");
}

// A remote endpoint the service refuses fails the assertion with the
// remote's GUID in the line, and the writer is not tried after a refused
// reader.
TEST_F(ConfigChannel, ARefusedRemoteReaderEndsTheAssertion) {
    ASSERT_NE(open(), nullptr);
    // The operation below captures nothing and so needs a static counter. It is reset by hand
    // because a static keeps its value if the test runs again in the same process.
    static int calls;
    calls = 0;
    service_->parent.operations[PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT] =
        reinterpret_cast<PRESServiceOperation>(
            +[](PRESService *, int *reason, const MIGRtpsGuid *, const void *, REDAWorker *) {
                ++calls;
                *reason = PRES_RETURN_ERROR;
                return 0;
            });
    // This mask asks for both endpoints, so one single call shows that the refused reader ended
    // the work.
    const PRESParticipantParameter p = remote(0x180);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipantConfigChannel_assertRemoteNonSecureEndpoints(channel_, &remote_, &p,
                                                                          worker_),
              0);
    EXPECT_EQ(calls, 1);
    // The id at the end is the channel's reader id, put in place of the zero in the remote GUID.
    EXPECT_EQ(log.count(" remote participant config reader "
                        "0x01020304,0x05060708,0x090A0B0C:0x00010187"),
              1)
        << log.all("\n");
}

// The secure topic cannot be made (its name is taken by a topic of another
// type): no channel, and the plain topic made before it is gone again.
TEST_F(ConfigChannel, CreationFailingAtTheSecureTopicLeavesNothing) {
    // The plain pair stays switched on from SetUp, so there is a plain topic to undo when the
    // secure one fails.
    property_.parent.createSecureEndpoints = 1;
    auto other = std::make_unique<pavo::test::TypePluginDouble>(
        corpus_.aggregate(MOX_CDR_TK_STRUCT, "O", {corpus_.member("b", &MOXCdr_g_tc_long)}));
    ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &other->plugin, "Other",
                                           other->registrationData(), worker_),
              1);
    PRESTopicProperty tp;
    PRESTopicProperty_getDefault(&tp);
    // Takes the secure topic's name with the type Other, so the channel's request for the same
    // name with its own type cannot be met.
    PRESTopic *taken =
        PRESParticipant_createTopic(participant_, nullptr, nullptr, "DISCParticipantConfigSecure",
                                    "Other", 0, &tp, nullptr, 0, worker_);
    ASSERT_NE(taken, nullptr);
    // Counted with the blocking topic already present. An equal count afterwards means that the
    // plain topic was removed again and the blocking one was left alone.
    const int before = topicCount();
    {
        LogCapture log(PRESLog_setBitmaps);
        // The failed creation leaves channel_ null, so TearDown does not try to finalize it.
        EXPECT_EQ(open(), nullptr);
        EXPECT_TRUE(log.contains("FAILED TO INITIALIZE | participant channel")) << log.all("\n");
    }
    EXPECT_EQ(topicCount(), before);
    // The topic is destroyed before its type is unregistered, and both while the double behind the
    // type is still alive.
    EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, taken, worker_), 1);
    EXPECT_EQ(PRESParticipant_unregisterType(participant_, nullptr, "Other", worker_), 1);
}

} // namespace
