// The manager's listeners: the local participant's and the local
// endpoints' events fanned out to the plugins, and the remote participant
// events (activation, authentication, ignore, resumption, reauthentication).
#include "PluginManagerI.h"
#include "disc/pluginEnable.hpp"
#include "pres/pres_participantService.h"

namespace pavo::disc {

namespace {

DISCPluginManager *managerOf(PRESLocalParticipantConfigListener *listener) {
    return static_cast<DISCPluginManager *>(listener->listenerData);
}

// The participant's own data as the plugins are shown it, with the
// plugins' built-in endpoints in its mask.
DISCBuiltinTopicParticipantData localRecord(DISCPluginManager *me, const MIGRtpsGuid *guid,
                                            const PRESParticipantProperty *property) {
    DISCBuiltinTopicParticipantData record{};
    record.guid = *guid;
    if (property != nullptr) {
        auto *parameter = const_cast<PRESParticipantParameter *>(&property->parameter);
        parameter->builtinEndpointMask |= me->builtinEndpointMask;
        record.parameter = parameter;
    }
    return record;
}

int onLocalEnabled(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
                   const PRESParticipantProperty *property, REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    DiscoveryCategoryScope category(worker);
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_LOCAL);
        return 1;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_LOCAL, &DISC_LOG_PLUGGABLE_ANNOUNCING_NEW_LOCAL_s,
                        GuidText(*guid).text);
    const DISCBuiltinTopicParticipantData record = localRecord(me, guid, property);
    // Every plugin is told, even after one has failed; the participant is
    // then told that it cannot discover.
    bool enabled = true;
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        auto *l = pdpListener(p);
        if (l->onAfterLocalParticipantEnabled == nullptr) {
            continue;
        }
        me->pdpNotEnabled[i] = 0;
        l->onAfterLocalParticipantEnabled(l, p, &record, p->base.listenerStorage, worker);
        if (me->pdpNotEnabled[i] != 0) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                                "enable participant discovery plugin");
            enabled = false;
        }
    }
    for (int j = 0; j < edpCount(me); ++j) {
        DISCEndpointDiscoveryPlugin *e = &me->edp[j];
        auto *l = edpListener(e);
        if (l->onAfterLocalParticipantEnabled == nullptr) {
            continue;
        }
        me->edpNotEnabled[j] = 0;
        l->onAfterLocalParticipantEnabled(l, e, &record, e->base.listenerStorage, worker);
        if (me->edpNotEnabled[j] != 0) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                                "enable endpoint discovery plugin");
            enabled = false;
        }
    }
    return enabled ? 1 : 0;
}

int onLocalChanged(PRESLocalParticipantConfigListener *listener, uint32_t *change,
                   const MIGRtpsGuid *guid, const PRESParticipantProperty *property,
                   REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_LOCAL);
        return 1;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_LOCAL, &DISC_LOG_PLUGGABLE_ANNOUNCING_MODIFIED_LOCAL_s,
                        GuidText(*guid).text);
    const DISCBuiltinTopicParticipantData record = localRecord(me, guid, property);
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        if (auto *l = pdpListener(p); l->onAfterLocalParticipantChanged != nullptr) {
            l->onAfterLocalParticipantChanged(l, p, &record, p->base.listenerStorage, change,
                                              worker);
        }
    }
    return 1;
}

int onBeforeLocalDeleted(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
                         REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    DiscoveryCategoryScope category(worker);
    DISCPluggableLog_at(MOX_LOG_BIT_LOCAL, &DISC_LOG_PLUGGABLE_ANNOUNCING_BEFORE_DISPOSED_LOCAL_s,
                        GuidText(*guid).text);
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        if (auto *l = pdpListener(p); l->onBeforeLocalParticipantDeleted != nullptr) {
            l->onBeforeLocalParticipantDeleted(l, p, guid, p->base.listenerStorage, worker);
        }
    }
    for (int j = 0; j < edpCount(me); ++j) {
        DISCEndpointDiscoveryPlugin *e = &me->edp[j];
        if (auto *l = edpListener(e); l->onBeforeLocalParticipantDeleted != nullptr) {
            l->onBeforeLocalParticipantDeleted(l, e, guid, e->base.listenerStorage, worker);
        }
    }
    me->disabled.store(1, std::memory_order_release);
    return 1;
}

int onAfterLocalDeleted(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
                        REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    DISCPluggableLog_at(MOX_LOG_BIT_LOCAL, &DISC_LOG_PLUGGABLE_ANNOUNCING_AFTER_DISPOSED_LOCAL_s,
                        GuidText(*guid).text);
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        if (auto *l = pdpListener(p); l->onAfterLocalParticipantDeleted != nullptr) {
            l->onAfterLocalParticipantDeleted(l, p, guid, p->base.listenerStorage, worker);
        }
    }
    return 1;
}

// Ignore: every PDP plugin is told, the EDP plugins that accepted the
// participant are told it goes, and the record is removed.
int onIgnored(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
              REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_LOCAL);
        return 1;
    }
    Cursor cursor = openCursor(me->participantCursor, worker,
                               DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
    if (!cursor || !cursor.gotoKey(guid)) {
        return 1;
    }
    auto *rw = cursor.modifySafe<DISCRemoteParticipantRW>();
    if (rw == nullptr) {
        return 1;
    }
    rw->ignored = 1;
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        if (auto *l = pdpListener(p); l->onBeforeRemoteParticipantIgnored != nullptr) {
            l->onBeforeRemoteParticipantIgnored(l, p, guid, p->base.listenerStorage, worker);
        }
    }
    if (rw->assertingPluginCount != 0) {
        const int index = firstAsserter(*rw);
        if (index < 0) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_NO_PDP_ASSERTER);
            return 0;
        }
        for (int j = 0; j < rw->edpConsultedCount[index] && j < edpCount(me); ++j) {
            DISCEndpointDiscoveryPlugin *e = &me->edp[j];
            if (auto *l = edpListener(e); l->onBeforeRemoteParticipantDeleted != nullptr) {
                l->onBeforeRemoteParticipantDeleted(l, e, guid, rw->edpAccepted[index][j], nullptr,
                                                    e->base.listenerStorage, worker);
            }
        }
    }
    for (int i = 0; i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        if (rw->cookieEntityByPlugin[i] != nullptr) {
            unlinkCookieNode(me, rw->cookieEntityByPlugin[i]);
            rw->cookieEntityByPlugin[i] = nullptr;
        }
    }
    cursor.finishModify();
    (void)removeEndpointRecordsOf(me, *guid, worker);
    removeParticipantRecord(cursor, *guid);
    return 1;
}

// Removal by the participant: the word reaches each plugin in a per-call
// copy of its storage, so that two removals on two threads never see each
// other's word.
int onRemoved(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
              const PRESMulticastLocatorQosPolicy *multicast, const PRESLocatorQosPolicy *unicast,
              int32_t removalWord, REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_LOCAL);
        return 1;
    }
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        auto *l = pdpListener(p);
        if (l->onBeforeRemoteParticipantRemoved == nullptr) {
            continue;
        }
        alignas(void *) unsigned char storage[DISC_LISTENER_STORAGE_SIZE];
        std::memcpy(storage, p->base.listenerStorage, sizeof(storage));
        const auto word = static_cast<intptr_t>(removalWord);
        std::memcpy(storage, &word, sizeof(word));
        l->onBeforeRemoteParticipantRemoved(l, p, guid, multicast, unicast, storage, worker);
    }
    return 1;
}

int onAuthenticated(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
                    const PRESParticipantParameter *data, REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    DiscoveryCategoryScope category(worker);
    Cursor cursor = openCursor(me->participantCursor, worker,
                               DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
    if (!cursor || !cursor.gotoKey(guid)) {
        return 0;
    }
    auto *rw = cursor.modifySafe<DISCRemoteParticipantRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->pendingAuthentication = 0;
    void *info = rw->remoteParticipantInfo[0] != 0 ? rw->remoteParticipantInfo : nullptr;
    // With endpoint discovery on for all, the record keeps no copy of the
    // participant's data: the participant's own, given here, stands in.
    DISCBuiltinTopicParticipantData participant = rw->participantData;
    if (participant.parameter == nullptr) {
        participant = DISCBuiltinTopicParticipantData{};
        participant.guid = *guid;
        participant.parameter = const_cast<PRESParticipantParameter *>(data);
    }
    for (int i = 0; i < pdpCount(me); ++i) {
        if (rw->assertedByPlugin[i] == 0) {
            continue;
        }
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        if (auto *l = pdpListener(p); l->onAfterRemoteParticipantAuthenticated != nullptr) {
            l->onAfterRemoteParticipantAuthenticated(l, p, guid, info, p->base.listenerStorage,
                                                     worker);
        }
        if (!DISCPluginManager_activateEdpListenersForRemoteParticipant(me, p, rw, &participant,
                                                                        info, worker)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s,
                                "edp");
            return 0;
        }
    }
    return 1;
}

void onConfigWriterRemoved(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
                           REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        auto *l = pdpListener(p);
        if (l->onBeforeReauthenticatedRemoteParticipantConfigWriterRemoved != nullptr) {
            l->onBeforeReauthenticatedRemoteParticipantConfigWriterRemoved(l, p, guid, worker);
        }
    }
}

// ---- local endpoints ----

const char *classWord(uint32_t kind) {
    if ((kind & 0x3E) == 0x02 || (kind & 0x3F) == 0x0C) {
        return "DW";
    }
    switch (kind & 0x3F) {
    case 0x04:
    case 0x07:
    case 0x0D:
    case 0x3C:
    case 0x3D:
        return "DR";
    default:
        return "DP";
    }
}
bool isWriterKind(uint32_t kind) {
    return kind == 0x02 || kind == 0x03 || kind == 0x42 || kind == 0x43;
}
bool isReaderKind(uint32_t kind) {
    return kind == 0x04 || kind == 0x07 || kind == 0x44 || kind == 0x47;
}

// The service calls the slots with the listener it was given, which is the
// manager's.
DISCPluginManager *managerOf(PRESLocalEndpointConfigListener *listener) {
    return static_cast<DISCPluginManager *>(
        reinterpret_cast<DISCLocalEndpointConfigListener *>(listener)->data);
}

int onLocalEndpointEvent(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
                         const PRESLocalEndpointConfigEvent *event, bool enabled,
                         REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_LOCAL);
        return 1;
    }
    const uint32_t kind = guid->objectId & 0xFF;
    if ((kind & 0x80) != 0) {
        return 1; // built-in endpoints are not announced
    }
    if (enabled) {
        DISCPluggableLog_at(MOX_LOG_BIT_LOCAL, &DISC_LOG_PLUGGABLE_NEW_LOCAL_ENDPOINT_sxxxx,
                            classWord(kind), guid->hostId, guid->appId, guid->instanceId,
                            guid->objectId);
    } else {
        DISCPluggableLog_at(MOX_LOG_BIT_LOCAL, &DISC_LOG_PLUGGABLE_LOCAL_ENDPOINT_sxxxx,
                            classWord(kind), guid->hostId, guid->appId, guid->instanceId,
                            guid->objectId);
    }
    DISCLocalEndpointRecord record{};
    record.participantGuid = *guid;
    record.participantGuid.objectId = DISC_PARTICIPANT_OBJECT_ID;
    record.guid = *guid;
    int protectedFlag = 0;
    if (event != nullptr) {
        record.property = event->property;
        if ((event->securityAttributesMask & 0x80000000u) != 0) {
            protectedFlag = (event->securityAttributesMask & 0x4u) != 0 ? 1 : 0;
        }
    }
    for (int j = 0; j < edpCount(me); ++j) {
        DISCEndpointDiscoveryPlugin *e = &me->edp[j];
        auto *l = edpListener(e);
        auto call = isWriterKind(kind)
                        ? (enabled ? l->onAfterLocalWriterEnabled : l->onAfterLocalWriterChanged)
                    : isReaderKind(kind)
                        ? (enabled ? l->onAfterLocalReaderEnabled : l->onAfterLocalReaderChanged)
                        : nullptr;
        if (call != nullptr) {
            call(l, e, &record, protectedFlag, e->base.listenerStorage, worker);
        }
    }
    return 1;
}

int onLocalEndpointEnabled(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
                           const PRESLocalEndpointConfigEvent *event, REDAWorker *worker) {
    DiscoveryCategoryScope category(worker);
    return onLocalEndpointEvent(listener, guid, event, true, worker);
}
int onLocalEndpointChanged(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
                           const PRESLocalEndpointConfigEvent *event, REDAWorker *worker) {
    return onLocalEndpointEvent(listener, guid, event, false, worker);
}
int onLocalEndpointDeleted(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
                           int flag, REDAWorker *worker) {
    DISCPluginManager *me = managerOf(listener);
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_LOCAL);
        return 1;
    }
    const uint32_t kind = guid->objectId & 0xFF;
    if ((kind & 0x80) != 0) {
        return 1;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_LOCAL, &DISC_LOG_PLUGGABLE_DISPOSED_LOCAL_ENDPOINT_sxxxx,
                        classWord(kind), guid->hostId, guid->appId, guid->instanceId,
                        guid->objectId);
    for (int j = 0; j < edpCount(me); ++j) {
        DISCEndpointDiscoveryPlugin *e = &me->edp[j];
        auto *l = edpListener(e);
        auto call =
            isWriterKind(kind) ? l->onAfterLocalWriterDeleted : l->onAfterLocalReaderDeleted;
        if (call != nullptr) {
            call(l, e, guid, flag, e->base.listenerStorage, worker);
        }
    }
    return 1;
}

// The mark of a handle that its manager owns: the one at its index, among
// the registered ones.
template <typename Handle>
int32_t *notEnabledMark(Handle *plugin,
                        Handle (DISCPluginManager::*handles)[DISC_PLUGIN_MANAGER_MAX_PLUGINS],
                        int32_t (DISCPluginManager::*marks)[DISC_PLUGIN_MANAGER_MAX_PLUGINS],
                        int count(const DISCPluginManager *)) {
    if (plugin == nullptr || plugin->base.manager == nullptr) {
        return nullptr;
    }
    DISCPluginManager *me = plugin->base.manager;
    const int32_t i = plugin->base.index;
    if (i < 0 || i >= count(me) || &(me->*handles)[i] != plugin) {
        return nullptr;
    }
    return &(me->*marks)[i];
}

} // namespace

void markPluginNotEnabled(DISCPdpHandle *plugin) {
    if (int32_t *mark = notEnabledMark(plugin, &DISCPluginManager::pdp,
                                       &DISCPluginManager::pdpNotEnabled, pdpCount);
        mark != nullptr) {
        *mark = 1;
    }
}

void markPluginNotEnabled(DISCEdpHandle *plugin) {
    if (int32_t *mark = notEnabledMark(plugin, &DISCPluginManager::edp,
                                       &DISCPluginManager::edpNotEnabled, edpCount);
        mark != nullptr) {
        *mark = 1;
    }
}

void fillListeners(DISCPluginManager *me) {
    PRESLocalParticipantConfigListener &p = me->participantListener;
    p.onAfterLocalParticipantEnabled = onLocalEnabled;
    p.onAfterLocalParticipantPropertyChanged = onLocalChanged;
    p.onBeforeLocalParticipantDeleted = onBeforeLocalDeleted;
    p.onAfterLocalParticipantDeleted = onAfterLocalDeleted;
    p.otherSlots[0] = reinterpret_cast<void *>(&onIgnored);
    p.otherSlots[1] = reinterpret_cast<void *>(&onRemoved);
    p.otherSlots[2] = reinterpret_cast<void *>(&onAuthenticated);
    p.otherSlots[3] = reinterpret_cast<void *>(&onConfigWriterRemoved);
    p.listenerData = me;
    DISCLocalEndpointConfigListener &e = me->endpointListener;
    e.onAfterLocalEndpointEnabled = onLocalEndpointEnabled;
    e.onAfterLocalEndpointPropertyChanged = onLocalEndpointChanged;
    e.onAfterLocalEndpointDeleted = onLocalEndpointDeleted;
    e.edpCount = 0;
    e.data = me;
}

// The records' cookie nodes stay: the by-cookie walks skip a node whose
// record is gone.
bool removeEndpointRecordsOf(DISCPluginManager *me, const MIGRtpsGuid &participant,
                             REDAWorker *worker) {
    for (int kind : {DISC_ENTITY_KIND_WRITER, DISC_ENTITY_KIND_READER}) {
        Cursor cursor =
            openCursor(kind == DISC_ENTITY_KIND_READER ? me->readerCursor : me->writerCursor,
                       worker, tableName(kind), true);
        if (!cursor) {
            return false;
        }
        const MIGRtpsGuid first{participant.hostId, participant.appId, participant.instanceId, 0};
        bool on = cursor.gotoLargerOrEqual(&first);
        while (on) {
            const auto *key = cursor.key<MIGRtpsGuid>();
            if (key == nullptr || key->hostId != first.hostId || key->appId != first.appId ||
                key->instanceId != first.instanceId) {
                break;
            }
            if (!cursor.remove()) {
                return false;
            }
            on = cursor.gotoNext();
        }
    }
    return true;
}

} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

int DISCPluginManager_activatePdpListenersForRemoteParticipant(
    DISCPluginManager *me, const DISCBuiltinTopicParticipantData *participant,
    const void *remoteParticipantInfo, REDAWorker *worker) {
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        if (auto *l = pdpListener(p); l->onAfterRemoteParticipantEnabled != nullptr) {
            l->onAfterRemoteParticipantEnabled(l, p, participant, remoteParticipantInfo,
                                               p->base.listenerStorage, worker);
        }
    }
    return 1;
}

int DISCPluginManager_activateEdpListenersForRemoteParticipant(
    DISCPluginManager *me, DISCParticipantDiscoveryPlugin *pdp, DISCRemoteParticipantRW *rw,
    const DISCBuiltinTopicParticipantData *participant, void *remoteParticipantInfo,
    REDAWorker *worker) {
    const GuidText guid(participant->guid);
    if (rw->endpointDiscoveryEnabled == 0 || rw->pendingAuthentication != 0) {
        DISCPluggableLog_at(
            MOX_LOG_BIT_LOCAL, &DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_NOT_ENABLED_ss, guid.text,
            rw->endpointDiscoveryEnabled == 0 ? "pending endpoint discovery resumption"
                                              : "pending authentication");
        return 1;
    }
    const int pdpIndex = pdp->base.index;
    const int n = edpCount(me);
    if (n == 0) {
        rw->edpConsultedCount[pdpIndex] = 0;
        return 1;
    }
    const int redundancy = me->property.edpRedundancy;
    int accepted = 0;
    int asked = 0;
    while (asked < n && (redundancy < 0 || accepted == 0 || accepted < redundancy)) {
        DISCEndpointDiscoveryPlugin *e = &me->edp[asked];
        auto *l = edpListener(e);
        const int answer =
            l->onAfterRemoteParticipantEnabled != nullptr
                ? l->onAfterRemoteParticipantEnabled(l, e, participant, remoteParticipantInfo,
                                                     e->base.listenerStorage, worker)
                : 0;
        rw->edpAccepted[pdpIndex][asked] = answer != 0 ? 1 : 0;
        accepted += answer != 0 ? 1 : 0;
        ++asked;
    }
    rw->edpConsultedCount[pdpIndex] = asked;
    for (int j = 0; j < asked; ++j) {
        if (rw->edpAccepted[pdpIndex][j] != 0) {
            DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_PLUGIN_ACCEPTED_s,
                                guid.text);
        } else {
            DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_PLUGIN_REJECTED_s,
                                guid.text);
        }
    }
    if (accepted == 0) {
        DISCPluggableLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_PLUGGABLE_NO_EDP_ACCEPTED_s, guid.text);
    } else if (accepted < redundancy) {
        DISCPluggableLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_PLUGGABLE_ONLY_EDP_ACCEPTED_dds, accepted,
                            redundancy, guid.text);
    }
    return 1;
}

int DISCPluginManager_resumeEndpointDiscovery(DISCPluginManager *me, const MIGRtpsGuid *guid,
                                              REDAWorker *worker) {
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_WARN);
        return 0;
    }
    if (me->property.endpointDiscoveryEnabledForAll) {
        DISCPluggableLog_at(MOX_LOG_BIT_LOCAL,
                            &DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_ENABLED_FOR_ALL);
        return 1;
    }
    DiscoveryCategoryScope category(worker);
    const GuidText text(*guid);
    Cursor cursor = openCursor(me->participantCursor, worker,
                               DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoKey(guid)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_NOT_PREVIOUSLY_ASSERTED_s,
                            text.text);
        return 0;
    }
    auto *rw = cursor.modifySafe<DISCRemoteParticipantRW>();
    if (rw == nullptr) {
        return 0;
    }
    if (rw->ignored) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_IGNORED_BY_USER_s,
                            text.text);
        return 0;
    }
    if (rw->endpointDiscoveryEnabled) {
        DISCPluggableLog_at(MOX_LOG_BIT_LOCAL,
                            &DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_ALREADY_ENABLED_s, text.text);
        return 1;
    }
    rw->endpointDiscoveryEnabled = 1;
    void *info = rw->remoteParticipantInfo[0] != 0 ? rw->remoteParticipantInfo : nullptr;
    DISCBuiltinTopicParticipantData record = rw->participantData;
    record.guid = *guid;
    for (int i = 0; i < pdpCount(me); ++i) {
        if (rw->assertedByPlugin[i] != 0 &&
            !DISCPluginManager_activateEdpListenersForRemoteParticipant(me, &me->pdp[i], rw,
                                                                        &record, info, worker)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s,
                                "edp");
            return 0;
        }
    }
    return 1;
}

int DISCPluginManager_setRemoteParticipantIsReauthenticating(DISCPluginManager *me, int *failReason,
                                                             int *previousValue, int value,
                                                             const uint32_t *prefix,
                                                             REDAWorker *worker) {
    *failReason = DISC_FAIL_REASON_OK;
    const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], DISC_PARTICIPANT_OBJECT_ID};
    Cursor cursor = openCursor(me->participantCursor, worker,
                               DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, false);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoKey(&guid)) {
        *failReason = DISC_FAIL_REASON_UNKNOWN_PARTICIPANT;
        return 1;
    }
    int reason = REDA_RETURN_OK;
    auto *rw = static_cast<DISCRemoteParticipantRW *>(
        REDACursor_modifyReadWriteAreaSafe(cursor.get(), &reason));
    if (rw == nullptr) {
        if (reason == REDA_RETURN_RECORD_REMOVED) {
            *failReason = DISC_FAIL_REASON_UNKNOWN_PARTICIPANT;
            return 1;
        }
        DISCPluggableLog_paramString(
            MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
            "in \"%s\" table", DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS);
        return 0;
    }
    if (previousValue != nullptr) {
        *previousValue = rw->reauthenticating;
    }
    rw->reauthenticating = value;
    return 1;
}

int DISCPluginManager_unregisterRemoteEndpointsOfRemoteParticipant(DISCPluginManager *me,
                                                                   int *failReason,
                                                                   const MIGRtpsGuid *guid,
                                                                   REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_WARN);
        return 0;
    }
    const GuidText text(*guid);
    if (!PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(me->participant, guid,
                                                                      worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_REMOVE_REMOTE_ENDPOINTS_FAILURE_s, text.text);
        return 0;
    }
    if (!removeEndpointRecordsOf(me, *guid, worker)) {
        return 0;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_REMOVED_ALL_REMOTE_ENDPOINTS_s,
                        text.text);
    return 1;
}

} // extern "C"
