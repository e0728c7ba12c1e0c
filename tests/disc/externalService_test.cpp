// The one-sample plugin as a client of the external discovery service,
// against a participant of ours that plays the service: it announces the
// service's built-in endpoints, writes the participant data of a third
// participant on the proxy topic and reads the state the client writes back.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "disc/disc_log.h"
#include "discoveryPeers.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psServiceProperty.h"
#include "support/logCapture.h"

namespace disctest {
namespace {

using pavo::test::LogCapture;

constexpr uint32_t kProxyWriterId = 0x000300C2;
constexpr uint32_t kProxyReaderId = 0x000300C7;
constexpr uint32_t kStateWriterId = 0x000400C2;
constexpr uint32_t kStateReaderId = 0x000400C7;
constexpr uint32_t kServiceBuiltins = 0x00000040 | 0x00000200;
constexpr uint32_t kTopicKind = 0xCA;

MIGRtpsGuid prefixOf(uint32_t instance, uint32_t objectId = 0x000001C1) {
    return {0x01020304, 0x05060708, instance, objectId};
}

// The service's side: its proxy writer and state reader, made by hand in the
// built-in groups, and the client's two endpoints asserted as the service
// asserts them for each client it finds.
class Service : public Participant {
  public:
    explicit Service(uint32_t instance) : Participant(instance) {
        extraBuiltinEndpoints_ = kServiceBuiltins;
    }
    ~Service() override { end(); }

    bool makeService() {
        if (!make()) {
            return false;
        }
        PRESTypePlugin **state = DISCParticipantStateTypePlugin_assert(1);
        int reason = 0;
        if (state == nullptr || !PRESParticipant_registerType(participant_, &reason, *state,
                                                              kStateType, nullptr, worker_)) {
            ADD_FAILURE() << "state type not registered: reason " << reason;
            return false;
        }
        PRESTopic *proxyTopic = topic(kProxyTopic, kProxyType);
        PRESTopic *stateTopic = topic(kStateTopic, kStateType);
        if (proxyTopic == nullptr || stateTopic == nullptr) {
            ADD_FAILURE() << "topics not made";
            return false;
        }
        PRESParticipantChannel &channel = participantPlugin_->base->announcementChannel->parent;
        const auto w = builtinQos<PRESPsSrWriterProperty>(&PRESPsSrWriterProperty_initialize);
        proxyWriter_ = static_cast<PRESLocalEndpoint *>(PRESParticipant_createLocalEndpoint(
            participant_, &reason, nullptr, channel.writerGroup, proxyTopic,
            static_cast<int32_t>(kProxyWriterId), &w, nullptr, 0, 0, worker_));
        const auto r = builtinQos<PRESPsSrReaderProperty>(&PRESPsSrReaderProperty_initialize);
        stateReader_ = static_cast<PRESLocalEndpoint *>(PRESParticipant_createLocalEndpoint(
            participant_, &reason, nullptr, channel.readerGroup, stateTopic,
            static_cast<int32_t>(kStateReaderId), &r, nullptr, 0, 0, worker_));
        if (proxyWriter_ == nullptr || stateReader_ == nullptr) {
            ADD_FAILURE() << "service endpoints not made: reason " << reason;
            return false;
        }
        return PRESPsService_enableLocalEndpoint(&service_->parent, &reason, proxyWriter_,
                                                 worker_) &&
               PRESPsService_enableLocalEndpoint(&service_->parent, &reason, stateReader_, worker_);
    }

    // The client's proxy reader and state writer, at its metatraffic port.
    bool assertClient(const MIGRtpsGuid &client) {
        PRESLocatorQosPolicy unicast{};
        unicast.count = 1;
        unicast.locators[0] = loopback(7420);
        PRESPsRemoteReaderData reader{};
        PRESPsSubscriptionParameter &r = reader.parameter;
        r.topic = proxyTopicName_;
        r.typeName = proxyTypeName_;
        r.unicastLocator.policy = unicast;
        r.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        r.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        r.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        r.vendorId = 0x0101;
        r.protocolVersion = 0x0205;
        PRESPsRemoteWriterData writer{};
        PRESPsPublicationParameter &w = writer.parameter;
        w.topic = stateTopicName_;
        w.typeName = stateTypeName_;
        w.unicastLocator.policy = unicast;
        w.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        w.sendQueueSize = 16;
        w.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        w.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        w.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        w.vendorId = 0x0101;
        w.protocolVersion = 0x0205;
        const MIGRtpsGuid readerGuid{client.hostId, client.appId, client.instanceId,
                                     kProxyReaderId};
        const MIGRtpsGuid writerGuid{client.hostId, client.appId, client.instanceId,
                                     kStateWriterId};
        int reason = 0;
        return PRESParticipant_assertRemoteEndpoint(participant_, &reason, &readerGuid, &reader,
                                                    worker_) &&
               PRESParticipant_assertRemoteEndpoint(participant_, &reason, &writerGuid, &writer,
                                                    worker_);
    }

    bool matched() {
        return currentMatches(proxyWriter_, true) >= 1 && currentMatches(stateReader_, false) >= 1;
    }

    // The participant data of a participant this side has heard of.
    bool writeProxy(const MIGRtpsGuid &subject) {
        PRESParticipantParameter p = *DISCBuiltinTopicParticipantData_getDefaultParameter();
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.leaseDuration = {30, 0};
        p.builtinEndpointMask = 0x00000003;
        p.domainId = property_.parameter.domainId;
        p.metatrafficUnicastLocator.count = 1;
        p.metatrafficUnicastLocator.locators[0] = loopback(7430);
        p.defaultUnicastLocator.count = 1;
        p.defaultUnicastLocator.locators[0] = loopback(7431);
        DISCBuiltinTopicParticipantData sample{};
        sample.guid = subject;
        sample.parameter = &p;
        PRESWriteParams params{};
        PRESWriteParams_initialize(&params);
        int reason = 0;
        return PRESPsWriter_writeInternal(proxyWriter_, nullptr, &reason, -1, nullptr, nullptr,
                                          &sample, &params, worker_) == 1;
    }
    bool disposeProxy(const MIGRtpsGuid &subject) {
        PRESParticipantParameter p = *DISCBuiltinTopicParticipantData_getDefaultParameter();
        DISCBuiltinTopicParticipantData sample{};
        sample.guid = subject;
        sample.parameter = &p;
        PRESWriteParams params{};
        PRESWriteParams_initialize(&params);
        int reason = 0;
        return PRESPsWriter_disposeInternal(proxyWriter_, &reason, nullptr, nullptr, &sample,
                                            &params, worker_) == 1;
    }

    // The states the client wrote back, taken.
    std::vector<DISCParticipantState> takeStates() {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0;
        int32_t infoCount = 0;
        int32_t reason = 0;
        std::vector<DISCParticipantState> out;
        auto *reader = reinterpret_cast<PRESPsReader *>(stateReader_);
        if (PRESPsReader_take(reader, &reason, &data, &dataCount, &infos, &infoCount, -1, -1, -1,
                              -1, worker_) != 1) {
            return out;
        }
        for (int32_t i = 0; i < infoCount && i < dataCount; ++i) {
            if (infos[i]->info.validData != 0) {
                out.push_back(*static_cast<const DISCParticipantState *>(data[i]));
            }
        }
        EXPECT_EQ(PRESPsReader_finish(reader, data, infos, infoCount, 0, worker_), 1);
        return out;
    }

    void destroyOwnEndpoints() override {
        int reason = 0;
        for (PRESLocalEndpoint *e : {proxyWriter_, stateReader_}) {
            if (e != nullptr) {
                (void)PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e,
                                                         worker_);
            }
        }
        proxyWriter_ = stateReader_ = nullptr;
        for (PRESTopic *t : topics_) {
            (void)PRESParticipant_destroyTopic(participant_, nullptr, t, worker_);
        }
        topics_.clear();
    }

  private:
    static constexpr const char *kProxyTopic = "DISCParticipantProxy";
    static constexpr const char *kProxyType = "DISCParticipantParameter";
    static constexpr const char *kStateTopic = "DISCParticipantState";
    static constexpr const char *kStateType = "DISCParticipantStateParameter";

    // Reliable and volatile, matched by the participants' built-in endpoint
    // sets and never announced.
    template <typename Property> static Property builtinQos(void (*initialize)(Property *)) {
        Property p;
        initialize(&p);
        p.kindMask = static_cast<uint16_t>((p.kindMask | PRES_PS_SERVICE_KIND_MASK_MATCHING) &
                                           ~PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT);
        p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        p.durability.kind = 0;
        return p;
    }
    PRESTopic *topic(const char *name, const char *type) {
        PRESTopicProperty property;
        PRESTopicProperty_getDefault(&property);
        int reason = 0;
        PRESTopic *t = PRESParticipant_createTopic(participant_, nullptr, nullptr, name, type,
                                                   kTopicKind, &property, nullptr, 0, worker_);
        if (t != nullptr) {
            topics_.push_back(t);
        }
        return t != nullptr && PRESTopic_enable(t, &reason, worker_) ? t : nullptr;
    }
    char proxyTopicName_[32] = "DISCParticipantProxy";
    char proxyTypeName_[32] = "DISCParticipantParameter";
    char stateTopicName_[32] = "DISCParticipantState";
    char stateTypeName_[40] = "DISCParticipantStateParameter";
    PRESLocalEndpoint *proxyWriter_ = nullptr;
    PRESLocalEndpoint *stateReader_ = nullptr;
    std::vector<PRESTopic *> topics_;
};

std::string guidText(const MIGRtpsGuid &g) {
    char text[48];
    std::snprintf(text, sizeof text, "0x%08X,0x%08X,0x%08X", g.hostId, g.appId, g.instanceId);
    return text;
}

// A client learns a participant it never heard from through the service's
// proxy topic, tells the service it accepted it, and drops it again when the
// service disposes it; in PA-only mode as well, where only ordinary
// announcements are refused.
class ExternalService : public ::testing::TestWithParam<int> {};

TEST_P(ExternalService, AThirdParticipantComesAndGoesThroughTheProxyTopic) {
    const int paOnly = GetParam();
    auto client = std::make_unique<Participant>(0x0A);
    client->participantProperty_.useOvrinService = 1;
    client->participantProperty_.ignorePeerParticipants = paOnly;
    ASSERT_TRUE(client->make());
    ASSERT_NE(client->participantPlugin_->proxyReader, nullptr);
    Wire wire;
    wire.join(*client);
    auto service = std::make_unique<Service>(0x0B);
    ASSERT_TRUE(service->makeService());
    wire.join(*service);

    const MIGRtpsGuid clientGuid = client->guid();
    const MIGRtpsGuid serviceGuid = service->guid();
    ASSERT_TRUE(wire.runUntil([&] {
        return client->knows(serviceGuid) && service->knows(clientGuid);
    })) << "client knows the service: "
        << client->knows(serviceGuid)
        << ", the service knows the client: " << service->knows(clientGuid);
    ASSERT_TRUE(service->assertClient(clientGuid));
    ASSERT_TRUE(wire.runUntil([&] { return service->matched(); }));

    const MIGRtpsGuid third = prefixOf(0x0C);
    ASSERT_FALSE(client->knows(third));
    ASSERT_TRUE(service->writeProxy(third));
    std::vector<DISCParticipantState> states;
    ASSERT_TRUE(wire.runUntil([&] {
        auto taken = service->takeStates();
        states.insert(states.end(), taken.begin(), taken.end());
        return !states.empty();
    })) << "no state came back; the client knows the third participant: "
        << client->knows(third);
    EXPECT_TRUE(client->knows(third));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, DISC_PARTICIPANT_STATE_ACCEPTED);
    EXPECT_EQ(key(states[0].sourceParticipantGuid), key(clientGuid));
    EXPECT_EQ(states[0].sourceParticipantGuid.objectId, 0x000001C1u);
    EXPECT_EQ(key(states[0].subjectParticipantGuid), key(third));

    ASSERT_TRUE(service->disposeProxy(third));
    EXPECT_TRUE(wire.runUntil([&] { return !client->knows(third); }));
    EXPECT_TRUE(client->knows(serviceGuid));
    EXPECT_TRUE(service->takeStates().empty()) << "a dispose is not reported back";

    service->end();
    client->end();
}

INSTANTIATE_TEST_SUITE_P(PaOnly, ExternalService, ::testing::Values(0, 1));

// Which side refuses whom: a client in PA-only mode refuses an ordinary
// participant, a participant that is no client refuses the service, and both
// say so once per announcement with the GUID.
TEST(ExternalServiceModes, ClientsAndPlainParticipantsRefuseWhatTheirModeExcludes) {
    auto client = std::make_unique<Participant>(0x0A);
    client->participantProperty_.useOvrinService = 1;
    client->participantProperty_.ignorePeerParticipants = 1;
    ASSERT_TRUE(client->make());
    Wire wire;
    wire.join(*client);
    auto plain = std::make_unique<Participant>(0x0D);
    ASSERT_TRUE(plain->make());
    wire.join(*plain);
    auto service = std::make_unique<Service>(0x0B);
    ASSERT_TRUE(service->makeService());
    wire.join(*service);

    LogCapture log(DISCLog_setBitmaps);
    ASSERT_TRUE(wire.runUntil([&] {
        return service->knows(client->guid()) && service->knows(plain->guid()) &&
               client->knows(service->guid()) && plain->knows(client->guid());
    }));
    for (int i = 0; i < 50; ++i) {
        wire.step(5);
    }
    EXPECT_FALSE(client->knows(plain->guid()));
    EXPECT_FALSE(plain->knows(service->guid()));
    EXPECT_TRUE(
        log.contains("PA-only mode, ignored discovered participant: " + guidText(plain->guid())))
        << log.all("\n");
    EXPECT_TRUE(
        log.contains("SPDP-only mode, ignored PA server participant: " + guidText(service->guid())))
        << log.all("\n");
    EXPECT_FALSE(log.contains("ignored PA server participant: " + guidText(client->guid())));
    EXPECT_FALSE(log.contains("ignored discovered participant: " + guidText(service->guid())));

    service->end();
    plain->end();
    client->end();
}

} // namespace
} // namespace disctest
