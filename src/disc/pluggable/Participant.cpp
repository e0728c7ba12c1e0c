// The participant discovery framework's removal and unregistration sides,
// the domain-broadcast filter, the immutable bootstrap information of a
// remote participant and the accessors participant discovery plugins use.
#include <algorithm>

#include "PluginManagerI.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace pavo::disc {

// Removes the participant the cursor stands on for every plugin: the EDP
// plugins this plugin consulted are told, then the participant, then the
// record goes.
int removeParticipantBody(DISCParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid &guid,
                          const Cursor &cursor, DISCRemoteParticipantRW *rw,
                          const DISCDiscoverySampleInfo *sample, bool postDisposal,
                          REDAWorker *worker) {
    DISCPluginManager *me = plugin->base.manager;
    const int index = plugin->base.index;
    const GuidText text(guid);
    if (rw->assertedByPlugin[index] != 0) {
        rw->assertedByPlugin[index] = 0;
        rw->assertingPluginCount -= 1;
    }
    void *info = rw->remoteParticipantInfo[0] != 0 ? rw->remoteParticipantInfo : nullptr;
    for (int j = 0; j < rw->edpConsultedCount[index] && j < edpCount(me); ++j) {
        DISCEndpointDiscoveryPlugin *e = &me->edp[j];
        if (auto *l = edpListener(e); l->onBeforeRemoteParticipantDeleted != nullptr) {
            l->onBeforeRemoteParticipantDeleted(l, e, &guid, rw->edpAccepted[index][j], info,
                                                e->base.listenerStorage, worker);
        }
    }
    if (postDisposal) {
        (void)postParticipantSample(me, nullptr, guid, sample, kSampleKindDisposed, worker);
    }
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_DISPOSED_REMOTE_PARTICIPANT_s,
                        text.text);
    const uint32_t prefix[3] = {guid.hostId, guid.appId, guid.instanceId};
    int reason = PRES_RETURN_OK;
    if (!PRESParticipant_removeRemoteParticipant(me->participant, &reason, prefix, worker) &&
        reason != PRES_RETURN_NOT_FOUND) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_REMOVE_REMOTE_PARTICIPANT_FAILURE_s, text.text);
        return 0;
    }
    // Its endpoints went with it in the participant layer; their records go
    // too, or a participant that comes back would find them as repeats.
    if (!removeEndpointRecordsOf(me, guid, worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_REMOVE_REMOTE_ENDPOINTS_FAILURE_s, text.text);
        return 0;
    }
    // Nodes other plugins keep for it go with the record.
    for (DISCCookieAssertedEntity *&node : rw->cookieEntityByPlugin) {
        if (node != nullptr) {
            unlinkCookieNode(me, node);
            node = nullptr;
        }
    }
    cursor.finishModify();
    return removeParticipantRecord(cursor, guid) ? 1 : 0;
}

// This plugin lets go of the participant the cursor stands on; when it was
// the last, the endpoint discovery plugins it consulted unregister the
// participant's endpoints, the participant layer unregisters it and the
// record goes.
int unregisterParticipantBody(DISCParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid &guid,
                              const Cursor &cursor, DISCRemoteParticipantRW *rw,
                              const DISCDiscoverySampleInfo *sample, REDAWorker *worker) {
    DISCPluginManager *me = plugin->base.manager;
    const int index = plugin->base.index;
    const GuidText text(guid);
    if (rw->assertedByPlugin[index] == 0) {
        DISCPluggableLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_PLUGGABLE_NOT_PREVIOUSLY_ASSERTED_s,
                            text.text);
        return 1;
    }
    rw->assertedByPlugin[index] = 0;
    rw->assertingPluginCount -= 1;
    const int fully = rw->assertingPluginCount == 0 ? 1 : 0;
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_PLUGIN_UNREGISTERED_PARTICIPANT_s,
                        text.text);
    void *info = rw->remoteParticipantInfo[0] != 0 ? rw->remoteParticipantInfo : nullptr;
    const int consulted = std::min(rw->edpConsultedCount[index], edpCount(me));
    for (int j = 0; j < consulted; ++j) {
        DISCEndpointDiscoveryPlugin *e = &me->edp[j];
        if (auto *l = edpListener(e); l->onBeforeRemoteParticipantUnregistered != nullptr) {
            l->onBeforeRemoteParticipantUnregistered(l, e, &guid, rw->edpAccepted[index][j], fully,
                                                     info, e->base.listenerStorage, worker);
        }
    }
    if (fully == 0) {
        return 1;
    }
    for (int j = 0; j < consulted; ++j) {
        DISCEndpointDiscoveryPlugin *e = &me->edp[j];
        int reason = DISC_FAIL_REASON_OK;
        if (!DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                e, &reason, DISC_ENTITY_KIND_READER, &guid, sample, worker)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                                "unregister participant's remote readers");
        }
        if (!DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                e, &reason, DISC_ENTITY_KIND_WRITER, &guid, sample, worker)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                                "unregister participant's remote writers");
        }
    }
    (void)postParticipantSample(me, nullptr, guid, sample, kSampleKindUnregistered, worker);
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_FULLY_UNREGISTERED_PARTICIPANT_s,
                        text.text);
    const uint32_t prefix[3] = {guid.hostId, guid.appId, guid.instanceId};
    int reason = PRES_RETURN_OK;
    if (!PRESParticipant_unregisterRemoteParticipant(me->participant, &reason, prefix, worker) &&
        reason != PRES_RETURN_NOT_FOUND) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_PARTICIPANT_FAILURE_s, text.text);
        return 0;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_REMOTE_ENTITY_UNREGISTERED_s,
                        text.text);
    for (DISCCookieAssertedEntity *&node : rw->cookieEntityByPlugin) {
        if (node != nullptr) {
            unlinkCookieNode(me, node);
            node = nullptr;
        }
    }
    cursor.finishModify();
    return removeParticipantRecord(cursor, guid) ? 1 : 0;
}

// Runs body on every participant in the plugin's cookie, this plugin's node
// cleared first, and returns the nodes; announce logs the count, failure a
// participant whose body fails (which ends the walk with 0).
template <typename Body>
int forEachCookieParticipant(DISCParticipantDiscoveryPlugin *plugin, int *failReason,
                             const DISCCookieHandle *cookie, const MOXLogMessage *announce,
                             const MOXLogMessage *failure, Body body, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    if (cookie == nullptr || cookie->_plugin != &plugin->base) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "cookieHandle->_plugin");
        return 0;
    }
    DiscoveryCategoryScope category(worker);
    DISCPluginManager *me = plugin->base.manager;
    Cursor cookies =
        openCursor(me->cookieCursor, worker, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES, true);
    if (!cookies || !cookies.gotoReference(cookie->cookieWR)) {
        return 0;
    }
    auto *cookieRW = cookies.modifySafe<DISCCookieRW>();
    if (cookieRW == nullptr) {
        return 0;
    }
    DISCCookieList *list = &cookieRW->lists[DISC_ENTITY_KIND_PARTICIPANT];
    if (list->count == 0) {
        return 1;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, announce, list->count);
    Cursor table = openCursor(me->participantCursor, worker,
                              DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
    if (!table) {
        return 0;
    }
    while (list->first != nullptr) {
        DISCCookieAssertedEntity *node = list->first;
        if (table.gotoReference(node->entity, true)) {
            const auto *key = table.key<MIGRtpsGuid>();
            auto *rw = table.modifySafe<DISCRemoteParticipantRW>();
            if (key == nullptr || rw == nullptr) {
                return 0;
            }
            const MIGRtpsGuid guid = *key;
            rw->cookieEntityByPlugin[plugin->base.index] = nullptr;
            if (!body(guid, table, rw)) {
                DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, failure, GuidText(guid).text);
                return 0;
            }
        }
        unlinkCookieNode(me, node);
    }
    return 1;
}

} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

int DISCParticipantDiscoveryPlugin_removeRemoteParticipant(DISCParticipantDiscoveryPlugin *plugin,
                                                           int *failReason, const MIGRtpsGuid *guid,
                                                           const DISCDiscoverySampleInfo *info,
                                                           REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    DiscoveryCategoryScope category(worker);
    DISCPluginManager *me = plugin->base.manager;
    Cursor cursor = openCursor(me->participantCursor2, worker,
                               DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
    if (!cursor) {
        return 0;
    }
    const GuidText text(*guid);
    if (!cursor.gotoKey(guid)) {
        DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_NOT_PREVIOUSLY_ASSERTED_s,
                            text.text);
        return 1;
    }
    auto *rw = cursor.modifySafe<DISCRemoteParticipantRW>();
    if (rw != nullptr) {
        if (DISCCookieAssertedEntity *&node = rw->cookieEntityByPlugin[plugin->base.index];
            node != nullptr) {
            unlinkCookieNode(me, node);
            node = nullptr;
        }
    }
    if (rw == nullptr || !removeParticipantBody(plugin, *guid, cursor, rw, info, true, worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_REMOVE_REMOTE_PARTICIPANT_FAILURE_s, text.text);
        return 0;
    }
    return 1;
}

int DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, const DISCCookieHandle *cookie,
    const DISCDiscoverySampleInfo *, REDAWorker *worker) {
    return forEachCookieParticipant(
        plugin, failReason, cookie, &DISC_LOG_PLUGGABLE_REMOVING_BY_COOKIE_d,
        &DISC_LOG_PLUGGABLE_REMOVE_REMOTE_PARTICIPANT_FAILURE_s,
        [&](const MIGRtpsGuid &guid, const Cursor &table, DISCRemoteParticipantRW *rw) {
            return removeParticipantBody(plugin, guid, table, rw, nullptr, false, worker) != 0;
        },
        worker);
}

int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, const MIGRtpsGuid *guid,
    const DISCDiscoverySampleInfo *info, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    DiscoveryCategoryScope category(worker);
    DISCPluginManager *me = plugin->base.manager;
    Cursor cursor = openCursor(me->participantCursor, worker,
                               DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
    if (!cursor) {
        return 0;
    }
    const GuidText text(*guid);
    if (!cursor.gotoKey(guid)) {
        DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_PARTICIPANT_NOT_KNOWN_s,
                            text.text);
        return 1;
    }
    auto *rw = cursor.modifySafe<DISCRemoteParticipantRW>();
    if (rw != nullptr) {
        if (DISCCookieAssertedEntity *&node = rw->cookieEntityByPlugin[plugin->base.index];
            node != nullptr) {
            unlinkCookieNode(me, node);
            node = nullptr;
        }
    }
    if (rw == nullptr || !unregisterParticipantBody(plugin, *guid, cursor, rw, info, worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_PARTICIPANT_FAILURE_s, text.text);
        return 0;
    }
    return 1;
}

int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, const DISCCookieHandle *cookie,
    const DISCDiscoverySampleInfo *info, REDAWorker *worker) {
    return forEachCookieParticipant(
        plugin, failReason, cookie, &DISC_LOG_PLUGGABLE_UNREGISTERING_BY_COOKIE_d,
        &DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_PARTICIPANT_FAILURE_s,
        [&](const MIGRtpsGuid &guid, const Cursor &table, DISCRemoteParticipantRW *rw) {
            return unregisterParticipantBody(plugin, guid, table, rw, info, worker) != 0;
        },
        worker);
}

int DISCParticipantDiscoveryPlugin_filterDomainBroadcastAnnouncements(
    DISCPluginManager *me, const DISCBuiltinTopicParticipantData *participant) {
    if (!me->property.filterDomainBroadcast || participant == nullptr ||
        participant->parameter == nullptr) {
        return 0;
    }
    const PRESParticipantParameter &p = *participant->parameter;
    if (p.domainId != me->property.domainId && p.domainId != -1) {
        return 1;
    }
    const char *local = me->domainTag != nullptr ? me->domainTag : "";
    const char *announced = p.domainTag != nullptr ? p.domainTag : "";
    return std::strcmp(local, announced) != 0 ? 1 : 0;
}

int DISCParticipantDiscoveryPlugin_getRemoteParticipantImmutableBootstrapInfo(
    DISCParticipantDiscoveryPlugin *plugin, DISCBuiltinTopicParticipantData *participant,
    REDAWorker *worker) {
    const MIGRtpsGuid &guid = participant->guid;
    const uint32_t prefix[3] = {guid.hostId, guid.appId, guid.instanceId};
    if (participant->parameter == nullptr ||
        !PRESParticipant_getRemoteParticipantParameterFromImmutableBootstrapRW(
            plugin->base.manager->participant, participant->parameter, prefix, worker)) {
        DISCPluggableLog_paramString(
            MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
            "Remote participant (GUID: 0x%08X,0x%08X,0x%08X) immutable bootstrap information.",
            guid.hostId, guid.appId, guid.instanceId);
        return 0;
    }
    return 1;
}

int DISCParticipantDiscoveryPlugin_getDomainId(DISCParticipantDiscoveryPlugin *plugin) {
    return plugin->base.manager->property.domainId;
}
const char *DISCParticipantDiscoveryPlugin_getDomainTag(DISCParticipantDiscoveryPlugin *plugin) {
    return plugin->base.manager->domainTag;
}
void *DISCParticipantDiscoveryPlugin_getUserData(DISCParticipantDiscoveryPlugin *plugin) {
    return plugin->base.userData;
}
void DISCParticipantDiscoveryPlugin_setUserData(DISCParticipantDiscoveryPlugin *plugin,
                                                void *userData) {
    plugin->base.userData = userData;
}
REDAExclusiveArea *
DISCParticipantDiscoveryPlugin_getTableEa(DISCParticipantDiscoveryPlugin *plugin) {
    return plugin->base.manager->tableEA;
}
PRESParticipant *
DISCParticipantDiscoveryPlugin_getParticipant(DISCParticipantDiscoveryPlugin *plugin) {
    return plugin->base.manager->participant;
}

} // extern "C"
