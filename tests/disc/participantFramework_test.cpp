// The participant discovery framework's removals and its domain-broadcast
// filter.
#include "pluginManagerFixture.h"

namespace disctest {
namespace {

using ParticipantFramework = PluginManagerFixture;

TEST_F(ParticipantFramework, RemovalTellsTheConsultedPluginsAndEmptiesTheCookies) {
    ASSERT_NE(openManager(), nullptr);
    ScriptedPlugin &pdp = plugins_[0], &other = plugins_[1], &edp = plugins_[2];
    ASSERT_NE(addPdp(pdp), nullptr);
    ASSERT_NE(addPdp(other), nullptr);
    ASSERT_NE(addEdp(edp), nullptr);
    const unsigned char value[DISC_COOKIE_VALUE_SIZE] = {3};
    DISCCookieHandle cookie{}, otherCookie{};
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(pdp.pdpHandle, nullptr, &cookie, value,
                                                          worker_),
              1);
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(other.pdpHandle, nullptr, &otherCookie,
                                                          value, worker_),
              1);
    const MIGRtpsGuid second{remote_.hostId, remote_.appId, remote_.instanceId + 1,
                             DISC_PARTICIPANT_OBJECT_ID};
    for (const MIGRtpsGuid &guid : {remote_, second}) {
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
                                                &pdp.pdpHandle->base, &cookie, 0, &entity, worker_),
                  1);
        ASSERT_EQ(DISCPluginManager_addToCookie(manager_, nullptr, &otherNode, nullptr,
                                                &other.pdpHandle->base, &otherCookie, 0, &entity,
                                                worker_),
                  1);
        rw = cursor.modify<DISCRemoteParticipantRW>();
        rw->cookieEntityByPlugin[0] = node;
        rw->cookieEntityByPlugin[1] = otherNode;
    }
    auto count = [&](ScriptedPlugin &p, const DISCCookieHandle &c) {
        return DISCPluginManager_getAssertedCookieEntityCount(manager_, nullptr, &p.pdpHandle->base,
                                                              &c, worker_);
    };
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

} // namespace
} // namespace disctest
