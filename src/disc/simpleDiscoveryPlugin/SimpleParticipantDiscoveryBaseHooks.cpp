// The hooks both simple participant discovery plugins share: the local
// participant's enable, change and deletion drive the announcement channel;
// a discovered or removed remote participant changes the announcement
// destinations and gets the first announcements at once.
#include "SimpleDiscoveryPluginI.h"
#include "disc/pluginEnable.hpp"
#include "log/log_common.h"
#include "pres/pres_participantChannel.h"

namespace pavo::disc::sdp {
namespace {

using Base = DISCSimpleParticipantDiscoveryBasePlugin;

void logLocators(const MOXLogMessage &message, const MIGRtpsGuid &guid) {
    DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &message,
                           "remote participant (GUID: 0x%08X,0x%08X,0x%08X) locators", guid.hostId,
                           guid.appId, guid.instanceId);
}

bool removeLocators(Base *me, const MIGRtpsGuid &guid,
                    const PRESMulticastLocatorQosPolicy *multicast,
                    const PRESLocatorQosPolicy *unicast, REDAWorker *worker) {
    const int multicastCount = multicast != nullptr ? multicast->count : 0;
    const int unicastCount = unicast != nullptr ? unicast->count : 0;
    if (!PRESParticipantAnnouncementChannel_removeRemoteParticipantLocators(
            me->announcementChannel, &guid, multicastCount > 0 ? multicast->locators : nullptr,
            multicastCount, unicastCount > 0 ? unicast->locators : nullptr, unicastCount, worker)) {
        logLocators(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, guid);
        return false;
    }
    return true;
}

} // namespace
} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *local, void *, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Base *me = baseOf(listener);
    if (me == nullptr || local == nullptr || local->parameter == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "listener");
        pavo::disc::markPluginNotEnabled(handle);
        return;
    }
    if (!PRESParticipantAnnouncementChannel_enable(me->announcementChannel, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                               "participant announcement channel");
        pavo::disc::markPluginNotEnabled(handle);
        return;
    }
    me->enabled = 1;
    Announcement announcement(*me, *local);
    if (!PRESParticipantAnnouncementChannel_startDiscovery(me->announcementChannel,
                                                           &announcement.sample, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                               "begin participant discovery");
        pavo::disc::markPluginNotEnabled(handle);
    }
}

void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantChanged(
    DISCPdpListener *listener, DISCPdpHandle *, const struct DISCBuiltinTopicParticipantData *local,
    void *, uint32_t *, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Base *me = baseOf(listener);
    if (me == nullptr || local == nullptr || local->parameter == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "listener");
        return;
    }
    if (!me->enabled) {
        DISCSdpLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_SDP_ENABLED_WARNING);
        return;
    }
    Announcement announcement(*me, *local);
    if (!PRESParticipantChannel_write(&me->announcementChannel->parent, nullptr, 1, 1,
                                      &announcement.sample, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                               "modified participant announcement");
        return;
    }
    const MIGRtpsGuid &g = local->guid;
    DISCSdpLog_paramString(MOX_LOG_BIT_LOCAL, &MOX_LOG_MODIFY_TEMPLATE,
                           "Announcing modified participant: 0x%08X,0x%08X,0x%08X:0x%08X.",
                           g.hostId, g.appId, g.instanceId, g.objectId);
}

void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterRemoteParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *,
    const struct DISCBuiltinTopicParticipantData *remote, const void *, void *,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    Base *me = baseOf(listener);
    if (me == nullptr || remote == nullptr || remote->parameter == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "listener");
        return;
    }
    DISCSimpleParticipantDiscoveryBasePlugin_remoteParticipantDiscovered(me, remote,
                                                                         remote->parameter, worker);
    const MIGRtpsGuid &g = remote->guid;
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_ENABLE_TEMPLATE,
                           "Remote participant: 0x%08X,0x%08X,0x%08X.\n", g.hostId, g.appId,
                           g.instanceId);
}

void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeRemoteParticipantRemoved(
    DISCPdpListener *listener, DISCPdpHandle *, const struct MIGRtpsGuid *remoteGuid,
    const void *multicastLocators, const void *unicastLocators, void *, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Base *me = baseOf(listener);
    if (me == nullptr || remoteGuid == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "listener");
        return;
    }
    (void)removeLocators(me, *remoteGuid,
                         static_cast<const PRESMulticastLocatorQosPolicy *>(multicastLocators),
                         static_cast<const PRESLocatorQosPolicy *>(unicastLocators), worker);
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_DELETE_TEMPLATE,
                           "remote participant: 0x%08X,0x%08X,0x%08X.", remoteGuid->hostId,
                           remoteGuid->appId, remoteGuid->instanceId);
}

void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCPdpListener *listener, DISCPdpHandle *, const struct MIGRtpsGuid *localGuid, void *,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    Base *me = baseOf(listener);
    if (me == nullptr || !me->enabled) {
        return;
    }
    if (!PRESParticipantChannel_dispose(&me->announcementChannel->parent, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                               "participant announcement channel dispose");
    }
    const MIGRtpsGuid &g = localGuid != nullptr ? *localGuid : me->guid;
    DISCSdpLog_paramString(MOX_LOG_BIT_LOCAL, &MOX_LOG_DELETE_TEMPLATE,
                           "Announcing deleted local participant: 0x%08X,0x%08X,0x%08X:0x%08X.\n",
                           g.hostId, g.appId, g.instanceId, g.objectId);
    me->enabled = 0;
}

void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeRemoteParticipantIgnored(
    DISCPdpListener *, DISCPdpHandle *, const struct MIGRtpsGuid *, void *, struct REDAWorker *) {}

void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantDeleted(
    DISCPdpListener *, DISCPdpHandle *, const struct MIGRtpsGuid *, void *, struct REDAWorker *) {}

void DISCSimpleParticipantDiscoveryBasePlugin_remoteParticipantDiscovered(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me,
    const struct DISCBuiltinTopicParticipantData *remote,
    const struct PRESParticipantParameter *data, struct REDAWorker *worker) {
    (void)
        DISCSimpleParticipantDiscoveryBasePlugin_assertRemoteParticipantLocatorsToAnnouncementChannel(
            me, remote, data, worker);
    const PRESParticipantAnnouncementChannelProperty &c = me->property.announcementChannelProperty;
    const int times = c.newRemoteParticipantAnnouncementCount;
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_SENDING_TEMPLATE,
                           "%d new remote participant announcements to newly discovered remote "
                           "participant from 0x%08X,0x%08X,0x%08X:0x%08X",
                           times, me->guid.hostId, me->guid.appId, me->guid.instanceId,
                           me->guid.objectId);
    if (times <= 0) {
        return;
    }
    int ok = 0;
    if (c.resendToAllDestinations) {
        ok = PRESParticipantAnnouncementChannel_resend(me->announcementChannel, nullptr, nullptr, 0,
                                                       nullptr, 0, times, worker);
    } else {
        const int multicastCount = data->metatrafficMulticastLocator.count;
        const int unicastCount = data->metatrafficUnicastLocator.count;
        if (multicastCount <= 0 && unicastCount <= 0) {
            return;
        }
        ok = PRESParticipantAnnouncementChannel_resend(
            me->announcementChannel, nullptr, data->metatrafficMulticastLocator.locators,
            multicastCount, data->metatrafficUnicastLocator.locators, unicastCount, times, worker);
    }
    if (!ok) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_RESEND_ERROR);
    }
}

int DISCSimpleParticipantDiscoveryBasePlugin_assertRemoteParticipantLocatorsToAnnouncementChannel(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me,
    const struct DISCBuiltinTopicParticipantData *remote,
    const struct PRESParticipantParameter *data, struct REDAWorker *worker) {
    if (!me->acceptUnknownPeers) {
        return 1;
    }
    const int unicastCount = data->metatrafficUnicastLocator.count;
    const int multicastCount = data->metatrafficMulticastLocator.count;
    if (!PRESParticipantAnnouncementChannel_assertRemoteParticipantDestinations(
            me->announcementChannel, &remote->guid, data->metatrafficUnicastLocator.locators,
            unicastCount, data->metatrafficMulticastLocator.locators, multicastCount, worker)) {
        logLocators(MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, remote->guid);
        return 0;
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryBasePlugin_updateRemoteParticipantAnnouncementLocators(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me,
    const struct DISCBuiltinTopicParticipantData *remote,
    const struct DISCBuiltinTopicParticipantData *previous, struct REDAWorker *worker) {
    if (previous != nullptr && previous->parameter != nullptr &&
        !removeLocators(me, remote->guid, &previous->parameter->metatrafficMulticastLocator,
                        &previous->parameter->metatrafficUnicastLocator, worker)) {
        return 0;
    }
    return DISCSimpleParticipantDiscoveryBasePlugin_assertRemoteParticipantLocatorsToAnnouncementChannel(
        me, remote, remote->parameter, worker);
}

} // extern "C"
