// The one-sample plugin as a client of the external discovery service: the
// participant-state writer and the participant-proxy reader with their
// topics, the service's own endpoints asserted in the participant, and the
// state written for each participant the service announced and this
// participant accepted.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SimpleDiscoveryPluginI.h"
#include "SimpleParticipantDiscoveryPluginI.h"
#include "disc/disc_participantState.h"
#include "log/log_common.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_service.h"
#include "pres/pres_topic.h"
#include "pres/serviceOperation.hpp"

namespace pavo::disc::sdp {
namespace {

using Plugin = DISCSimpleParticipantDiscoveryPlugin;

constexpr uint32_t kTopicKind = 0xCA;
constexpr uint32_t kBuiltinStatusMask = 0x1EEFFF;
constexpr int32_t kProxyReaderStatusMask = 0x80;
constexpr int32_t kDurabilityVolatile = 0;
constexpr int32_t kAccepted = 0;
constexpr int32_t kEndpointEnabled = 1;
constexpr int32_t kProxyQueueCap = 256;

PRESParticipant *participantOf(const Plugin &me) {
    return me.base->participant;
}

PRESParticipantChannel &channelOf(const Plugin &me) {
    return me.base->announcementChannel->parent;
}

PRESTopic *createTopic(Plugin *me, const char *name, const char *type, REDAWorker *worker) {
    PRESTopicProperty property;
    PRESTopicProperty_getDefault(&property);
    property.keepOnDestroyAll = 1;
    PRESTopic *topic =
        PRESParticipant_createTopic(participantOf(*me), nullptr, nullptr, name, type, kTopicKind,
                                    &property, nullptr, kBuiltinStatusMask, worker);
    if (topic == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_CREATE_TOPIC_ERROR_s, name);
    }
    return topic;
}

void stateWriterQos(Plugin *me, PRESPsSrWriterProperty *p) {
    p->kindMask =
        static_cast<uint16_t>((p->kindMask | PRES_PS_SERVICE_KIND_MASK_MATCHING) &
                              static_cast<uint16_t>(~PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT));
    p->reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    p->durability.kind = kDurabilityVolatile;
    p->topicQueryPublication.enable = 0;
    p->commSettingsWord = me->base->property.announcementQosTemplate.endpointQos.value;
}

void proxyReaderQos(Plugin *me, PRESPsSrReaderProperty *p) {
    p->kindMask =
        static_cast<uint16_t>((p->kindMask | PRES_PS_SERVICE_KIND_MASK_MATCHING) &
                              static_cast<uint16_t>(~PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT));
    p->reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    p->durability.kind = kDurabilityVolatile;
    p->property = me->base->participantProperties;
    p->commSettingsWord = me->base->property.announcementQosTemplate.endpointQos.value;
    // The built-in subscriber has no listener while its mask holds data on
    // readers, which would take every proxy sample without telling anyone:
    // they go to the proxy reader's own listener.
    p->immutableWord5 = 1;
}

bool enableEndpoint(void *endpoint, REDAWorker *worker) {
    PRESService *service =
        endpoint != nullptr ? static_cast<PRESLocalEndpointHead *>(endpoint)->service : nullptr;
    const auto enable = pavo::pres::serviceOperation<decltype(&PRESPsService_enableLocalEndpoint)>(
        service, PRES_SERVICE_SLOT_ENABLE_LOCAL_ENDPOINT);
    return enable != nullptr && enable(service, nullptr, endpoint, worker);
}

bool enableTopic(PRESTopic *topic, const char *name, REDAWorker *worker) {
    if (topic == nullptr || PRESTopic_isEnabled(topic) ||
        PRESTopic_enable(topic, nullptr, worker)) {
        return true;
    }
    DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_TOPIC_ENABLE_ERROR_s, name);
    return false;
}

bool destroyEndpoint(Plugin *me, void *group, void *&endpoint, REDAWorker *worker) {
    if (endpoint == nullptr) {
        return true;
    }
    if (!PRESParticipant_destroyLocalEndpoint(participantOf(*me), nullptr, group, endpoint,
                                              worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_DESTROY_LOCAL_ENDPOINT_ERROR);
        return false;
    }
    endpoint = nullptr;
    return true;
}

bool destroyTopic(Plugin *me, PRESTopic *&topic, REDAWorker *worker) {
    if (topic == nullptr) {
        return true;
    }
    if (!PRESParticipant_destroyTopic(participantOf(*me), nullptr, topic, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_DESTROY_TOPIC_ERROR);
        return false;
    }
    topic = nullptr;
    return true;
}

// The remote endpoint records point at their names.
struct Names {
    char topic[256];
    char type[256];
    Names(const char *topicName, const char *typeName) {
        std::snprintf(topic, sizeof(topic), "%s", topicName);
        std::snprintf(type, sizeof(type), "%s", typeName);
    }
};

bool removeRemote(Plugin *me, const MIGRtpsGuid &guid, REDAWorker *worker) {
    int reason = PRES_RETURN_OK;
    return PRESParticipant_removeRemoteEndpoint(participantOf(*me), &reason, &guid, worker) ||
           reason == PRES_RETURN_NOT_FOUND;
}

} // namespace

bool createOvrinClientEndpoints(Plugin *me, REDAWorker *worker) {
    PRESTypePlugin **slot = DISCParticipantStateTypePlugin_assert(1);
    if (slot == nullptr || *slot == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_CREATE_TYPE_ERROR_s, kStateType);
        return false;
    }
    int reason = PRES_RETURN_ERROR;
    if (!PRESParticipant_registerType(participantOf(*me), &reason, *slot, kStateType, nullptr,
                                      worker) &&
        reason != PRES_RETURN_ALREADY_EXISTS) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REGISTER_TYPE_ERROR_s, kStateType);
        return false;
    }
    me->stateTopic = createTopic(me, kStateTopic, kStateType, worker);
    if (me->stateTopic == nullptr) {
        return false;
    }
    me->proxyTopic = createTopic(me, kProxyTopic, kProxyType, worker);
    if (me->proxyTopic == nullptr) {
        return false;
    }
    PRESParticipantChannel &channel = channelOf(*me);
    stateWriterQos(me, &me->property.stateWriterProperty);
    reason = PRES_RETURN_ERROR;
    me->stateWriter = PRESParticipant_createLocalEndpoint(
        participantOf(*me), &reason, nullptr, channel.writerGroup, me->stateTopic,
        static_cast<int32_t>(kStateWriterId), &me->property.stateWriterProperty, nullptr, 0, 0,
        worker);
    if (me->stateWriter == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_CREATE_LOCAL_ENDPOINT_ERROR);
        return false;
    }
    proxyReaderQos(me, &me->property.proxyReaderProperty);
    me->proxyReaderListener = PRESParticipantChannelReaderListener{};
    me->proxyReaderListener.words[kReaderListenerDataAvailable] = reinterpret_cast<void *>(
        &DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable);
    me->proxyReaderListener.words[kReaderListenerData] = me;
    reason = PRES_RETURN_ERROR;
    me->proxyReader = PRESParticipant_createLocalEndpoint(
        participantOf(*me), &reason, nullptr, channel.readerGroup, me->proxyTopic,
        static_cast<int32_t>(kProxyReaderId), &me->property.proxyReaderProperty,
        &me->proxyReaderListener, 0, kProxyReaderStatusMask, worker);
    if (me->proxyReader == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_CREATE_LOCAL_ENDPOINT_ERROR);
        return false;
    }
    pavo::storeRelease(me->ovrinEndpointsCreated, 1);
    return true;
}

bool enableOvrinClient(Plugin *me, REDAWorker *worker) {
    if (!enableTopic(me->stateTopic, kStateTopic, worker) ||
        !enableTopic(me->proxyTopic, kProxyTopic, worker)) {
        return false;
    }
    if (!enableEndpoint(me->proxyReader, worker) || !enableEndpoint(me->stateWriter, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ENABLE_ENDPOINT_ERROR);
        return false;
    }
    return true;
}

bool finalizeOvrinClient(Plugin *me, REDAWorker *worker) {
    if (me->base == nullptr) {
        return true;
    }
    bool ok = true;
    PRESParticipantAnnouncementChannel *channel = me->base->announcementChannel;
    if (me->proxyReader != nullptr && channel != nullptr &&
        !destroyEndpoint(me, channel->parent.readerGroup, me->proxyReader, worker)) {
        ok = false;
    }
    if (me->base->discoveryPluginHandle != nullptr && me->ovrinCookie._plugin != nullptr) {
        if (!DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                me->base->discoveryPluginHandle, nullptr, &me->ovrinCookie, nullptr, worker)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REMOVE_REMOTE_PARTICIPANT_ERROR);
            ok = false;
        }
        if (!DISCParticipantDiscoveryPlugin_removeCookie(me->base->discoveryPluginHandle, nullptr,
                                                         &me->ovrinCookie, worker)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REMOVE_COOKIE_ERROR);
            ok = false;
        }
        me->ovrinCookie = DISCCookieHandle{};
    }
    if (me->stateWriter != nullptr && channel != nullptr &&
        !destroyEndpoint(me, channel->parent.writerGroup, me->stateWriter, worker)) {
        ok = false;
    }
    ok = destroyTopic(me, me->proxyTopic, worker) && ok;
    ok = destroyTopic(me, me->stateTopic, worker) && ok;
    pavo::storeRelease(me->ovrinEndpointsCreated, 0);
    return ok;
}

} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

int DISCSimpleParticipantDiscoveryPlugin_assertRemoteOvrinEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin *me, const struct MIGRtpsGuid *remotePrefix,
    const struct PRESParticipantParameter *remote, struct REDAWorker *worker) {
    if (me == nullptr || remotePrefix == nullptr || remote == nullptr) {
        return 0;
    }
    const auto guidOf = [&](uint32_t id) {
        return MIGRtpsGuid{remotePrefix->hostId, remotePrefix->appId, remotePrefix->instanceId, id};
    };
    constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
    Names proxyNames(kProxyTopic, kProxyType);
    PRESPsRemoteWriterData wData{};
    PRESPsPublicationParameter &w = wData.parameter;
    w.topic = proxyNames.topic;
    w.typeName = proxyNames.type;
    w.unicastLocator.isDerived = 0;
    w.unicastLocator.policy = remote->metatrafficUnicastLocator;
    w.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    w.sendQueueSize = static_cast<int32_t>(
        std::min(static_cast<uint32_t>(me->property.proxyReaderProperty.history.depth),
                 static_cast<uint32_t>(kProxyQueueCap)));
    w.livelinessQosPolicy.leaseDuration = kInfinite;
    w.deadlineQosPolicy = kInfinite;
    w.lifespanQosPolicy = kInfinite;
    w.vendorId = remote->vendorId;
    w.productVersion = remote->productVersion;
    w.protocolVersion = remote->protocolVersion;
    const MIGRtpsGuid writerGuid = guidOf(kProxyWriterId);
    int reason = PRES_RETURN_ERROR;
    if (!PRESParticipant_assertRemoteEndpoint(participantOf(*me), &reason, &writerGuid, &wData,
                                              worker) &&
        reason != PRES_RETURN_IGNORED) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR);
        return 0;
    }
    Names stateNames(kStateTopic, kStateType);
    PRESPsRemoteReaderData rData{};
    PRESPsSubscriptionParameter &r = rData.parameter;
    r.topic = stateNames.topic;
    r.typeName = stateNames.type;
    r.unicastLocator.policy = remote->metatrafficUnicastLocator;
    r.multicastLocator = remote->metatrafficMulticastLocator;
    r.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    r.deadlineQosPolicy = kInfinite;
    r.livelinessQosPolicy.leaseDuration = kInfinite;
    r.vendorId = remote->vendorId;
    r.productVersion = remote->productVersion;
    r.protocolVersion = remote->protocolVersion;
    const MIGRtpsGuid readerGuid = guidOf(kStateReaderId);
    reason = PRES_RETURN_ERROR;
    if (!PRESParticipant_assertRemoteEndpoint(participantOf(*me), &reason, &readerGuid, &rData,
                                              worker) &&
        reason != PRES_RETURN_IGNORED) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR);
        return 0;
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryPlugin_removeRemoteOvrinEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin *me, const struct MIGRtpsGuid *remotePrefix,
    struct REDAWorker *worker) {
    if (!pavo::loadAcquire(me->ovrinEndpointsCreated)) {
        return 1;
    }
    const MIGRtpsGuid writer{remotePrefix->hostId, remotePrefix->appId, remotePrefix->instanceId,
                             kProxyWriterId};
    const MIGRtpsGuid reader{remotePrefix->hostId, remotePrefix->appId, remotePrefix->instanceId,
                             kStateReaderId};
    if (!removeRemote(me, writer, worker) || !removeRemote(me, reader, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REMOVE_REMOTE_ENDPOINT_ERROR);
        return 0;
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryPlugin_removeAllRemoteOvrinEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin *me, struct REDAWorker *worker) {
    if (!pavo::loadAcquire(me->ovrinEndpointsCreated)) {
        return 1;
    }
    int ok = 1;
    for (uint32_t id : {kProxyWriterId, kStateReaderId}) {
        if (!PRESParticipant_removeRemoteEndpointsWithOid(participantOf(*me), id, worker)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REMOVE_REMOTE_ENDPOINT_ERROR);
            ok = 0;
        }
    }
    return ok;
}

int DISCSimpleParticipantDiscoveryPlugin_signalPAServerAccepted(
    struct DISCSimpleParticipantDiscoveryPlugin *me, const struct MIGRtpsGuid *subjectGuid,
    struct REDAWorker *worker) {
    if (me->stateWriter == nullptr ||
        static_cast<PRESLocalEndpointHead *>(me->stateWriter)->entity.state != kEndpointEnabled) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_WRITE_ERROR);
        return 0;
    }
    DISCParticipantState state{};
    state.state = kAccepted;
    state.sourceParticipantGuid = me->base->guid;
    state.subjectParticipantGuid = *subjectGuid;
    PRESWriteParams params{};
    PRESWriteParams_initialize(&params);
    int reason = PRES_RETURN_ERROR;
    if (!PRESPsWriter_writeInternal(static_cast<PRESLocalEndpoint *>(me->stateWriter), nullptr,
                                    &reason, -1, nullptr, nullptr, &state, &params, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_WRITE_ERROR);
        return 0;
    }
    return 1;
}

} // extern "C"
