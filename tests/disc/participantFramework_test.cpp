// The participant discovery framework's removals and unregistrations, its
// domain-broadcast filter and the immutable bootstrap information it reads
// back.
#include "pluginManagerFixture.h"
#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace disctest {
namespace {

// Two participant discovery plugins, each with a cookie, and an endpoint
// discovery plugin; two remote participants asserted by both plugins,
// recorded in both cookies, the first plugin having consulted the endpoint
// discovery plugin.
class ParticipantFramework : public PluginManagerFixture {
  protected:
    void twoParticipants() {
        ASSERT_NE(openManager(), nullptr);
        ASSERT_NE(addPdp(pdp()), nullptr);
        ASSERT_NE(addPdp(other()), nullptr);
        ASSERT_NE(addEdp(edp()), nullptr);
        const unsigned char value[DISC_COOKIE_VALUE_SIZE] = {3};
        ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(pdp().pdpHandle, nullptr, &cookie_,
                                                              value, worker_),
                  1);
        ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(other().pdpHandle, nullptr,
                                                              &otherCookie_, value, worker_),
                  1);
        for (const MIGRtpsGuid &guid : {remote_, second_}) {
            putRemote(guid, {0, 1});
            pavo::disc::Cursor cursor =
                pavo::disc::openCursor(manager_->participantCursor, worker_,
                                       DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
            ASSERT_TRUE(cursor.gotoKey(&guid));
            REDAWeakReference entity{};
            ASSERT_TRUE(cursor.weakReference(&entity));
            auto *rw = cursor.modify<DISCRemoteParticipantRW>();
            rw->edpConsultedCount[0] = 1;
            rw->edpAccepted[0][0] = 1;
            cursor.finishModify();
            DISCCookieAssertedEntity *node = nullptr, *otherNode = nullptr;
            ASSERT_EQ(DISCPluginManager_addToCookie(manager_, nullptr, &node, nullptr,
                                                    &pdp().pdpHandle->base, &cookie_, 0, &entity,
                                                    worker_),
                      1);
            ASSERT_EQ(DISCPluginManager_addToCookie(manager_, nullptr, &otherNode, nullptr,
                                                    &other().pdpHandle->base, &otherCookie_, 0,
                                                    &entity, worker_),
                      1);
            rw = cursor.modify<DISCRemoteParticipantRW>();
            rw->cookieEntityByPlugin[0] = node;
            rw->cookieEntityByPlugin[1] = otherNode;
        }
    }
    ScriptedPlugin &pdp() { return plugins_[0]; }
    ScriptedPlugin &other() { return plugins_[1]; }
    ScriptedPlugin &edp() { return plugins_[2]; }
    int count(ScriptedPlugin &p, const DISCCookieHandle &c) {
        return DISCPluginManager_getAssertedCookieEntityCount(manager_, nullptr, &p.pdpHandle->base,
                                                              &c, worker_);
    }

    DISCCookieHandle cookie_{}, otherCookie_{};
    const MIGRtpsGuid second_{remote_.hostId, remote_.appId, remote_.instanceId + 1,
                              DISC_PARTICIPANT_OBJECT_ID};
};

TEST_F(ParticipantFramework, RemovalTellsTheConsultedPluginsAndEmptiesTheCookies) {
    ASSERT_NO_FATAL_FAILURE(twoParticipants());
    ScriptedPlugin &pdp = this->pdp(), &other = this->other(), &edp = this->edp();
    const DISCCookieHandle &cookie = cookie_, &otherCookie = otherCookie_;
    const MIGRtpsGuid &second = second_;
    ASSERT_EQ(count(pdp, cookie), 2);

    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdp.pdpHandle, nullptr,
                                                                     &remote_, nullptr, worker_),
              1);
    EXPECT_EQ(edp.calls[6], 1);
    DISCRemoteParticipantRW rw{};
    EXPECT_FALSE(readRemote(remote_, &rw));
    EXPECT_EQ(count(pdp, cookie), 1);
    EXPECT_EQ(count(other, otherCookie), 1); // the record goes for every plugin
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipant(pdp.pdpHandle, nullptr,
                                                                     &remote_, nullptr, worker_),
              1);
    EXPECT_EQ(edp.calls[6], 1);

    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                  pdp.pdpHandle, nullptr, &cookie, nullptr, worker_),
              1);
    EXPECT_FALSE(readRemote(second, &rw));
    EXPECT_EQ(count(pdp, cookie), 0);
    EXPECT_EQ(count(other, otherCookie), 0);
    EXPECT_EQ(
        records(manager_->participantCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS),
        0);
}

TEST_F(ParticipantFramework, DomainBroadcastFilter) {
    managerProperty_.domainId = 7;
    managerProperty_.domainTag = "tag";
    managerProperty_.filterDomainBroadcast = 1;
    ASSERT_NE(openManager(), nullptr);
    struct Case {
        int32_t domainId;
        const char *tag;
        int dropped;
    };
    for (const Case &c : {Case{7, "tag", 0}, Case{-1, "tag", 0}, Case{8, "tag", 1},
                          Case{7, nullptr, 1}, Case{7, "other", 1}}) {
        SCOPED_TRACE(c.domainId);
        PRESParticipantParameter parameter{};
        parameter.domainId = c.domainId;
        parameter.domainTag = c.tag;
        DISCBuiltinTopicParticipantData data{};
        data.parameter = &parameter;
        EXPECT_EQ(
            DISCParticipantDiscoveryPlugin_filterDomainBroadcastAnnouncements(manager_, &data),
            c.dropped);
    }
    manager_->property.filterDomainBroadcast = 0;
    PRESParticipantParameter parameter{};
    parameter.domainId = 8;
    DISCBuiltinTopicParticipantData data{};
    data.parameter = &parameter;
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_filterDomainBroadcastAnnouncements(manager_, &data),
              0);
}

// Unregistration: a plugin lets go and tells the endpoint discovery plugins
// it consulted; the record goes with the last plugin, a second call and an
// unknown participant are no errors; by cookie the same.
TEST_F(ParticipantFramework, UnregistrationLetsGoPluginByPlugin) {
    ASSERT_NO_FATAL_FAILURE(twoParticipants());
    auto unregister = [&](ScriptedPlugin &p, const MIGRtpsGuid &guid) {
        return DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(p.pdpHandle, nullptr,
                                                                          &guid, nullptr, worker_);
    };
    EXPECT_EQ(unregister(pdp(), remote_), 1);
    EXPECT_EQ(edp().calls[5], 1);
    DISCRemoteParticipantRW rw{};
    ASSERT_TRUE(readRemote(remote_, &rw));
    EXPECT_EQ(rw.assertingPluginCount, 1);
    EXPECT_EQ(rw.assertedByPlugin[0], 0);
    EXPECT_EQ(rw.cookieEntityByPlugin[0], nullptr);
    EXPECT_EQ(count(pdp(), cookie_), 1);
    {
        pavo::test::LogCapture log(DISCLog_setBitmaps);
        EXPECT_EQ(unregister(pdp(), remote_), 1);
        EXPECT_EQ(log.count("remote participant not previously asserted by plugin"), 1);
    }
    EXPECT_EQ(edp().calls[5], 1);
    EXPECT_EQ(unregister(other(), remote_), 1);
    EXPECT_FALSE(readRemote(remote_, &rw));
    EXPECT_EQ(count(other(), otherCookie_), 1);
    EXPECT_EQ(edp().calls[6], 0); // unregistered, not deleted
    {
        pavo::test::LogCapture log(DISCLog_setBitmaps);
        EXPECT_EQ(unregister(other(), remote_), 1);
        EXPECT_EQ(log.count("remote participant not known by plugin"), 1);
    }

    EXPECT_EQ(DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
                  pdp().pdpHandle, nullptr, &cookie_, nullptr, worker_),
              1);
    EXPECT_EQ(edp().calls[5], 2);
    ASSERT_TRUE(readRemote(second_, &rw));
    EXPECT_EQ(rw.assertingPluginCount, 1);
    EXPECT_EQ(count(pdp(), cookie_), 0);
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
                  other().pdpHandle, nullptr, &otherCookie_, nullptr, worker_),
              1);
    EXPECT_FALSE(readRemote(second_, &rw));
    EXPECT_EQ(count(other(), otherCookie_), 0);
    EXPECT_EQ(
        records(manager_->participantCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS),
        0);
    DISCCookieHandle foreign = otherCookie_;
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
                  pdp().pdpHandle, nullptr, &foreign, nullptr, worker_),
              0);
}

// A participant the participant layer knows gives back its stored bootstrap
// fields, not the ones of a later announcement; an unknown one fails with
// one line naming its GUID.
TEST_F(ParticipantFramework, ImmutableBootstrapInformation) {
    ASSERT_NE(openManager(), nullptr);
    ScriptedPlugin &pdp = this->pdp();
    ASSERT_NE(addPdp(pdp), nullptr);
    const pavo::pres::ParticipantChannelAssertHooks saved =
        pavo::pres::participantChannelAssertHooks();
    pavo::pres::participantChannelAssertHooks() = {};
    PRESParticipantParameter announced{};
    announced.protocolVersion = 0x0205;
    announced.vendorId = 0x0101;
    announced.leaseDuration = {25, 0};
    announced.productVersion = {7, 3, 1, 0};
    announced.metatrafficUnicastLocator.count = 1;
    announced.metatrafficUnicastLocator.locators[0].kind = 1;
    announced.metatrafficUnicastLocator.locators[0].port = 7410;
    int failReason = 0;
    int pending = 0;
    ASSERT_EQ(PRESParticipant_assertBootstrappedRemoteParticipant(
                  participant_, &failReason, nullptr, nullptr, &pending, &announced, nullptr,
                  nullptr, &remote_, worker_),
              1);
    pavo::pres::participantChannelAssertHooks() = saved;

    PRESParticipantParameter parameter{};
    parameter.leaseDuration = {99, 0};
    parameter.vendorId = 0x0110;
    DISCBuiltinTopicParticipantData data{};
    data.guid = remote_;
    data.parameter = &parameter;
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_getRemoteParticipantImmutableBootstrapInfo(
                  pdp.pdpHandle, &data, worker_),
              1);
    EXPECT_EQ(parameter.leaseDuration.sec, 25);
    EXPECT_EQ(parameter.vendorId, 0x0101);
    EXPECT_EQ(parameter.protocolVersion, 0x0205);
    EXPECT_EQ(parameter.productVersion.major, 7);

    pavo::test::LogCapture log(DISCLog_setBitmaps);
    data.guid.instanceId += 1;
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_getRemoteParticipantImmutableBootstrapInfo(
                  pdp.pdpHandle, &data, worker_),
              0);
    EXPECT_EQ(log.count("Remote participant (GUID: 0x0A0B0C0D,0x00000011,0x00000023) immutable "
                        "bootstrap information."),
              1);
    int removeReason = 0;
    const uint32_t prefix[3] = {remote_.hostId, remote_.appId, remote_.instanceId};
    EXPECT_EQ(PRESParticipant_removeRemoteParticipant(participant_, &removeReason, prefix, worker_),
              1);
}

} // namespace
} // namespace disctest
