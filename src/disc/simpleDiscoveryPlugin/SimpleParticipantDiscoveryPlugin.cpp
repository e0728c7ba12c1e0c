// The one-sample simple participant discovery plugin's life: its property,
// construction over a new or shared base, its listener record and plugin
// information, the hooks of its own, and its destruction.
#include <cstring>

#include "SimpleDiscoveryPluginI.h"
#include "SimpleParticipantDiscoveryPluginI.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_participantState.h"
#include "disc/pluginEnable.hpp"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "pluggable/PluginManagerI.h"
#include "pres/pres_psServiceProperty.h"

namespace pavo::disc::sdp {
namespace {

using Plugin = DISCSimpleParticipantDiscoveryPlugin;

constexpr int kBuiltinParticipant = 0x00000003;
constexpr int kBuiltinSecureParticipant = 0x0C000000;
constexpr int kBuiltinOvrinClient = 0x00000180;

DISCParticipantDiscoveryPDFListener listenerRecord(Plugin *me) {
    DISCParticipantDiscoveryPDFListener l{};
    l.compareCookies = DISCSimpleDiscoveryPluginPDFListener_compareCookies;
    l.getPluginInformation = DISCSimpleParticipantDiscoveryPluginPDFListener_getPluginInformation;
    l.onAfterLocalParticipantEnabled =
        DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled;
    l.onAfterRemoteParticipantEnabled =
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterRemoteParticipantEnabled;
    l.onAfterRemoteParticipantAuthenticated =
        DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterRemoteParticipantAuthenticated;
    l.onAfterLocalParticipantChanged =
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantChanged;
    l.onAfterRemoteParticipantChanged =
        DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterRemoteParticipantChanged;
    l.onBeforeRemoteParticipantIgnored =
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeRemoteParticipantIgnored;
    l.onBeforeRemoteParticipantRemoved =
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeRemoteParticipantRemoved;
    l.onBeforeLocalParticipantDeleted =
        DISCSimpleParticipantDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted;
    l.onAfterLocalParticipantDeleted =
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantDeleted;
    l.data = me;
    return l;
}

Plugin *pluginOf(DISCParticipantDiscoveryPDFListener *l) {
    return l != nullptr ? static_cast<Plugin *>(l->data) : nullptr;
}

// The secure announcement pair of an authenticated participant, from its
// data as the participant holds it; a participant gone meanwhile asserts
// nothing.
bool assertSecureEndpoints(Plugin *me, const MIGRtpsGuid &remote, REDAWorker *worker) {
    const RemoteParticipantData data(me->base->participant, remote, worker);
    return !data.known || PRESParticipantAnnouncementChannel_assertRemoteSecureEndpoints(
                              me->base->announcementChannel, &remote, &data.parameter, worker);
}

// Deletes the record in a process-wide type plugin slot and empties it.
void dropSlot(PRESTypePlugin **slot, void (*destroy)(PRESTypePlugin *)) {
    if (slot != nullptr && *slot != nullptr) {
        destroy(*slot);
        *slot = nullptr;
    }
}

} // namespace

PRESParticipantChannelReaderListener announcementReaderListener(Plugin *me) {
    PRESParticipantChannelReaderListener l{};
    l.words[kReaderListenerSampleRejected] =
        reinterpret_cast<void *>(&DISCSimpleDiscoveryPluginReaderListener_onSampleRejected);
    l.words[kReaderListenerSampleLost] =
        reinterpret_cast<void *>(&DISCSimpleDiscoveryPluginReaderListener_onSampleLost);
    l.words[kReaderListenerDataAvailable] = reinterpret_cast<void *>(
        &PRESParticipantAnnouncementChannelReaderListenerSpdp_onDataAvailable);
    l.words[kReaderListenerData] = me;
    return l;
}

bool assertOwnCookie(Plugin *me, int kind, DISCCookieHandle *cookie, REDAWorker *worker) {
    unsigned char value[DISC_COOKIE_VALUE_SIZE] = {};
    const MIGRtpsGuid &guid = me->base->guid;
    const auto k = static_cast<int32_t>(kind);
    std::memcpy(value, &guid, sizeof(guid));
    std::memcpy(value + sizeof(guid), &k, sizeof(k));
    return DISCParticipantDiscoveryPlugin_assertCookie(me->base->discoveryPluginHandle, nullptr,
                                                       cookie, value, worker) != 0;
}

} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

void DISCSimpleParticipantDiscoveryPluginProperty_initialize(
    struct DISCSimpleParticipantDiscoveryPluginProperty *p) {
    std::memset(p, 0, sizeof(*p));
    DISCSimpleParticipantDiscoveryBasePluginProperty_initialize(&p->base);
    p->useOvrinService = 0;
    p->ignorePeerParticipants = 0;
    PRESPsSrReaderProperty_initialize(&p->proxyReaderProperty);
    PRESPsSrWriterProperty_initialize(&p->stateWriterProperty);
}

struct DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipantDiscoveryPlugin_new(
    struct DISCSimpleParticipantDiscoveryBasePlugin *base, struct PRESParticipant *participant,
    struct DISCPluginManager *manager, const struct MOXNetioLocator *initialPeers,
    int initialPeerCount, struct REDAExclusiveArea *readerGroupEA,
    struct REDAExclusiveArea *writerGroupEA,
    const struct DISCSimpleParticipantDiscoveryPluginProperty *property,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    if (property == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "property");
        return nullptr;
    }
    Plugin *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct DISCSimpleParticipantDiscoveryPlugin)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                      static_cast<int>(sizeof(*me)));
        return nullptr;
    }
    me->property = *property;
    pavo::storeRelaxed(me->ovrinEndpointsCreated, 0);
    const auto fail = [&]() -> Plugin * {
        if (!DISCSimpleParticipantDiscoveryPlugin_finalizeEntities(me, worker)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                   "SPDP entities");
        }
        DISCSimpleParticipantDiscoveryPlugin_delete(me);
        return nullptr;
    };
    if (base != nullptr) {
        ++base->refCount;
        me->base = base;
    } else {
        const PRESParticipantChannelReaderListener readerListener = announcementReaderListener(me);
        me->base = DISCSimpleParticipantDiscoveryBasePlugin_new(
            participant, manager, initialPeers, initialPeerCount, readerGroupEA, writerGroupEA,
            &property->base, &readerListener, worker);
        if (me->base == nullptr) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                   "SPDP base plugin");
            return fail();
        }
    }
    if (me->property.useOvrinService && !createOvrinClientEndpoints(me, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s, "Ovrin client endpoints");
        return fail();
    }
    const DISCParticipantDiscoveryPDFListener listener = listenerRecord(me);
    if (!DISCSimpleParticipantDiscoveryBasePlugin_registerPlugin(me->base, manager, &listener,
                                                                 worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE, "%s",
                               "SPDP base plugin");
        return fail();
    }
    if (!assertOwnCookie(me, 1, &me->ovrinCookie, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_COOKIE_ERROR);
        return fail();
    }
    return me;
}

void DISCSimpleParticipantDiscoveryPlugin_delete(struct DISCSimpleParticipantDiscoveryPlugin *me) {
    if (me == nullptr) {
        return;
    }
    DISCSimpleParticipantDiscoveryBasePlugin_delete(me->base);
    MOXOsapiHeap_freeStructure(me);
}

int DISCSimpleParticipantDiscoveryPlugin_finalizeEntities(
    struct DISCSimpleParticipantDiscoveryPlugin *me, struct REDAWorker *worker) {
    int ok = finalizeOvrinClient(me, worker) ? 1 : 0;
    if (me->base != nullptr &&
        !DISCSimpleParticipantDiscoveryBasePlugin_finalizeEntities(me->base, worker)) {
        ok = 0;
    }
    return ok;
}

void DISCSimpleParticipantDiscoveryPlugin_finalizePlugins(void) {
    dropSlot(DISCBuiltinTopicParticipantDataPlugin_assert(1),
             DISCBuiltinTopicParticipantCommonDataPlugin_delete);
    dropSlot(DISCBuiltinTopicParticipantBootstrapDataPlugin_assert(1),
             DISCBuiltinTopicParticipantCommonDataPlugin_delete);
    dropSlot(DISCBuiltinTopicParticipantConfigDataPlugin_assert(1),
             DISCBuiltinTopicParticipantCommonDataPlugin_delete);
    dropSlot(DISCParticipantStateTypePlugin_assert(1), DISCParticipantStateTypePlugin_delete);
}

void DISCSimpleParticipantDiscoveryPluginPDFListener_getPluginInformation(DISCPdpListener *listener,
                                                                          DISCPdpHandle *handle,
                                                                          int *information, void *,
                                                                          struct REDAWorker *) {
    Plugin *me = pluginOf(listener);
    if (me == nullptr || information == nullptr) {
        return;
    }
    int mask = kBuiltinParticipant;
    if (handle != nullptr && handle->base.manager != nullptr &&
        handle->base.manager->secureParticipantDiscovery) {
        mask |= kBuiltinSecureParticipant;
    }
    if (pavo::loadAcquire(me->ovrinEndpointsCreated)) {
        mask |= kBuiltinOvrinClient;
    }
    *information = mask;
}

void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *local, void *storage, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr) {
        pavo::disc::markPluginNotEnabled(handle);
        return;
    }
    if (pavo::loadAcquire(me->ovrinEndpointsCreated) && !enableOvrinClient(me, worker)) {
        pavo::disc::markPluginNotEnabled(handle);
        return;
    }
    me->enabled = 1;
    // The base marks the handle on each of its own failures.
    DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantEnabled(
        listener, handle, local, storage, worker);
    if (!me->base->enabled) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                               "SPDP base plugin");
    }
}

void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterRemoteParticipantAuthenticated(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    const void *, void *, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr || remoteGuid == nullptr) {
        return;
    }
    if (handle != nullptr && handle->base.manager != nullptr &&
        handle->base.manager->secureParticipantDiscovery &&
        !assertSecureEndpoints(me, *remoteGuid, worker)) {
        const MIGRtpsGuid &l = me->base->guid;
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR_xxxxxxs,
                      l.hostId, l.appId, l.instanceId, remoteGuid->hostId, remoteGuid->appId,
                      remoteGuid->instanceId, "secure participant announcement endpoints");
    }
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                           "Authenticated remote participant: 0x%08X,0x%08X,0x%08X:0x%08X.",
                           remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId,
                           remoteGuid->objectId);
}

void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterRemoteParticipantChanged(
    DISCPdpListener *listener, DISCPdpHandle *,
    const struct DISCBuiltinTopicParticipantData *remote,
    const struct DISCBuiltinTopicParticipantData *previous, void *, void *,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr || remote == nullptr || remote->parameter == nullptr) {
        return;
    }
    if (!DISCSimpleParticipantDiscoveryBasePlugin_updateRemoteParticipantAnnouncementLocators(
            me->base, remote, previous, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                               "remote participant locators");
    }
}

void DISCSimpleParticipantDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *localGuid,
    void *storage, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr) {
        return;
    }
    if (me->enabled) {
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeLocalParticipantDeleted(
            listener, handle, localGuid, storage, worker);
        if (!DISCSimpleParticipantDiscoveryPlugin_removeAllRemoteOvrinEndpoints(me, worker)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                   "remote Ovrin endpoints");
        }
        me->enabled = 0;
    }
    if (!DISCSimpleParticipantDiscoveryPlugin_finalizeEntities(me, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "SPDP entities");
    }
    const MIGRtpsGuid &g = localGuid != nullptr ? *localGuid : me->base->guid;
    DISCSdpLog_paramString(MOX_LOG_BIT_LOCAL, &MOX_LOG_DELETE_TEMPLATE,
                           "Local participant (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).", g.hostId,
                           g.appId, g.instanceId, g.objectId);
}

} // extern "C"
