// What the participant hands to its pub/sub service, the channels other
// layers register in it, and its small accessors.
#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantService.h"
#include "reda/guards.hpp"

namespace {

using namespace pavo::pres::participant;
using pavo::reda::ExclusiveAreaGuard;

// The service's operation in that slot, or NULL when either is missing.
template <typename Fnc> Fnc serviceSlot(const PRESService *service, int slot) {
    if (service == nullptr || service->operations[slot] == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Fnc>(service->operations[slot]);
}

const char *workerName(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

bool isTopicKind(uint32_t kind) {
    const uint32_t withoutBit = kind & ~0x40u;
    return withoutBit == 0x0A || withoutBit == 0x8A || kind == 0x3F;
}

// The local topic of that GUID, walking the table.
PRESTopic *lookupTopicByGuid(PRESParticipant *participant, const MIGRtpsGuid &guid,
                             REDAWorker *worker) {
    TableCursor cursor(participant->cursors.localTopic[0], PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC,
                       worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        const auto *rw = cursor.modify<PRESLocalTopicRW>();
        if (rw == nullptr) {
            return nullptr;
        }
        PRESTopic *topic = rw->topic;
        cursor.finishModify();
        if (topic != nullptr && sameGuid(topic->guid, guid)) {
            return topic;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

void *PRESParticipant_createLocalEndpoint(struct PRESParticipant *participant, int *failReason,
                                          int *autoEnable, void *group, struct PRESTopic *topic,
                                          int32_t objectId, const void *property,
                                          const void *listener, int32_t readerListenerWord,
                                          int32_t listenerMask, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    const PRESTypePlugin *typePlugin =
        PRESParticipant_getTypePluginFromTopic(participant, topic, worker);
    if (typePlugin == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_GET_TYPE_PLUGIN_FAILURE);
        return nullptr;
    }
    const PRESService *service =
        group != nullptr ? static_cast<const PRESGroupHead *>(group)->service : nullptr;
    auto create = serviceSlot<PRESServiceCreateLocalEndpointFnc>(
        service, PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT);
    if (create == nullptr) {
        return nullptr;
    }
    void *endpoint =
        create(const_cast<PRESService *>(service), failReason, autoEnable, group, &topic->selfWR,
               typePlugin, objectId, property, listener, readerListenerWord, listenerMask, worker);
    if (endpoint != nullptr) {
        setFailReason(failReason, PRES_RETURN_OK);
    }
    return endpoint;
}

int PRESParticipant_destroyLocalEndpoint(struct PRESParticipant *, int *failReason, void *group,
                                         void *endpoint, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESService *service =
        endpoint != nullptr ? static_cast<PRESLocalEndpointHead *>(endpoint)->service : nullptr;
    auto destroy = serviceSlot<PRESServiceDestroyLocalEndpointFnc>(
        service, PRES_SERVICE_SLOT_DESTROY_LOCAL_ENDPOINT);
    if (destroy == nullptr || !destroy(service, failReason, group, endpoint, worker)) {
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_assertRemoteEndpoint(struct PRESParticipant *participant, int *failReason,
                                         const struct MIGRtpsGuid *remoteGuid,
                                         const void *endpointData, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    auto assert_ = serviceSlot<PRESServiceAssertRemoteEndpointFnc>(
        participant->service, PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT);
    return assert_ != nullptr
               ? assert_(participant->service, failReason, remoteGuid, endpointData, worker)
               : 0;
}

int PRESParticipant_isRemoteEndpointMatched(struct PRESParticipant *participant,
                                            int32_t localObjectId,
                                            const struct MIGRtpsGuid *remoteGuid,
                                            int32_t requireCompatible, struct REDAWorker *worker) {
    auto matched = serviceSlot<PRESServiceIsRemoteEndpointMatchedFnc>(
        participant->service, PRES_SERVICE_SLOT_IS_REMOTE_ENDPOINT_MATCHED);
    return matched != nullptr
               ? matched(participant->service, localObjectId, remoteGuid, requireCompatible, worker)
               : 0;
}

int PRESParticipant_removeRemoteEndpoint(struct PRESParticipant *participant, int *failReason,
                                         const struct MIGRtpsGuid *remoteGuid,
                                         struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    auto remove = serviceSlot<PRESServiceRemoteEndpointFnc>(
        participant->service, PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT);
    return remove != nullptr ? remove(participant->service, failReason, remoteGuid, worker) : 0;
}

int PRESParticipant_removeRemoteEndpointsByTopic(struct PRESParticipant *participant,
                                                 int *failReason, int32_t *count,
                                                 const struct REDAWeakReference *topicType,
                                                 struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (count != nullptr) {
        *count = 0;
    }
    auto remove = serviceSlot<PRESServiceRemoveRemoteEndpointsByTopicFnc>(
        participant->service, PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINTS_BY_TOPIC);
    int32_t removed = 0;
    if (remove == nullptr ||
        !remove(participant->service, failReason, &removed, topicType, worker)) {
        return 0;
    }
    if (count != nullptr) {
        *count = saturatingAdd(*count, removed);
    }
    return 1;
}

int PRESParticipant_unregisterRemoteEndpoint(struct PRESParticipant *participant, int *failReason,
                                             const struct MIGRtpsGuid *remoteGuid,
                                             struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    auto unregister = serviceSlot<PRESServiceRemoteEndpointFnc>(
        participant->service, PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT);
    return unregister != nullptr ? unregister(participant->service, failReason, remoteGuid, worker)
                                 : 0;
}

int PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(
    struct PRESParticipant *participant, const struct MIGRtpsGuid *prefix,
    struct REDAWorker *worker) {
    auto unregister = serviceSlot<PRESServiceUnregisterMatchingRemoteEndpointsFnc>(
        participant->service, PRES_SERVICE_SLOT_UNREGISTER_MATCHING_REMOTE_ENDPOINTS);
    if (unregister == nullptr || prefix == nullptr) {
        return 0;
    }
    const MIGRtpsGuid pattern{prefix->hostId, prefix->appId, prefix->instanceId, 0};
    return unregister(participant->service, &pattern, worker);
}

int PRESTopic_notifyServiceOfTopicDataChange(struct PRESTopic *topic,
                                             const struct PRESSequenceOctet *topicData,
                                             struct REDAWorker *worker) {
    if (topic == nullptr || topic->participant == nullptr) {
        return 0;
    }
    PRESService *service = topic->participant->service;
    auto notify = serviceSlot<PRESServiceNotifyOfTopicDataChangeFnc>(
        service, PRES_SERVICE_SLOT_NOTIFY_OF_TOPIC_DATA_CHANGE);
    return notify != nullptr ? notify(service, &topic->selfWR, topicData, worker) : 0;
}

void *PRESParticipant_lookupEntity(struct PRESParticipant *participant, int *failReason,
                                   const struct MIGRtpsGuid *guid, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (guid == nullptr) {
        return nullptr;
    }
    if (isTopicKind(guid->objectId & 0xFF)) {
        PRESTopic *topic = lookupTopicByGuid(participant, *guid, worker);
        if (topic != nullptr) {
            setFailReason(failReason, PRES_RETURN_OK);
        }
        return topic;
    }
    auto lookup = serviceSlot<PRESServiceLookupEntityFnc>(participant->service,
                                                          PRES_SERVICE_SLOT_LOOKUP_ENTITY);
    return lookup != nullptr ? lookup(participant->service, failReason, guid, worker) : nullptr;
}

int PRESParticipant_dispatchBuiltinChannelSample(struct PRESParticipant *participant,
                                                 int *failReason, const char *topicName,
                                                 int32_t serviceKind, void *unused, void *sample,
                                                 void *sampleInfo, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    auto dispatch = serviceSlot<PRESServiceDispatchBuiltinChannelSampleFnc>(
        participant->service, PRES_SERVICE_SLOT_DISPATCH_BUILTIN_CHANNEL_SAMPLE);
    if (dispatch == nullptr) {
        return 0;
    }
    ExclusiveAreaGuard area(worker, participant->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          workerName(worker));
        return 0;
    }
    int result = dispatch(participant->service, failReason, topicName, serviceKind, unused, sample,
                          sampleInfo, worker);
    if (!result) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "dispatch");
    }
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          workerName(worker));
        result = 0;
    }
    return result;
}

int PRESParticipant_finalizeFilteredRemoteReader(struct PRESParticipant *participant,
                                                 const struct REDAWeakReference *filterType,
                                                 struct REDAWorker *worker) {
    auto finalize = serviceSlot<PRESServiceFinalizeFilteredFnc>(
        participant->service, PRES_SERVICE_SLOT_FINALIZE_FILTERED_REMOTE_READER);
    return finalize != nullptr ? finalize(participant->service, filterType, worker) : 0;
}

int PRESParticipant_finalizeFilteredTypeWriter(struct PRESParticipant *participant,
                                               const struct REDAWeakReference *filterClassName,
                                               struct REDAWorker *worker) {
    auto finalize = serviceSlot<PRESServiceFinalizeFilteredFnc>(
        participant->service, PRES_SERVICE_SLOT_FINALIZE_FILTERED_TYPE_WRITER);
    return finalize != nullptr ? finalize(participant->service, filterClassName, worker) : 0;
}

int PRESParticipant_removeRemoteEndpointsWithOid(struct PRESParticipant *participant,
                                                 uint32_t objectId, struct REDAWorker *worker) {
    const MIGRtpsGuid pattern{0, 0, 0, objectId};
    return PRESParticipant_removeRemoteEndpointsFromService(participant, &pattern, 1, 0, worker);
}

int PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(struct PRESParticipant *participant,
                                                             const struct MIGRtpsGuid *prefix,
                                                             int32_t matchingRemovalFlag,
                                                             struct REDAWorker *worker) {
    if (prefix == nullptr) {
        return 0;
    }
    const MIGRtpsGuid pattern{prefix->hostId, prefix->appId, prefix->instanceId, 0};
    return PRESParticipant_removeRemoteEndpointsFromService(participant, &pattern, 1,
                                                            matchingRemovalFlag, worker);
}

// ---- accessors and channels ----

struct PRESService *PRESParticipant_getService(const struct PRESParticipant *participant) {
    return participant->service;
}

void *PRESParticipant_getFacade(const struct PRESParticipant *participant) {
    return participant->facade;
}

void *PRESParticipant_getUserObject(const struct PRESParticipant *participant) {
    return participant->userObject;
}

void *PRESEntity_getUserObject(const void *entity) {
    return entity != nullptr ? static_cast<const PRESEntity *>(entity)->userObject : nullptr;
}

int PRESParticipant_setInterParticipantChannel(struct PRESParticipant *participant, void *channel) {
    participant->livelinessChannel = channel;
    return 1;
}

int PRESParticipant_setLocatorPingChannel(struct PRESParticipant *participant, void *channel) {
    participant->locatorPingChannel = channel;
    return 1;
}

int PRESParticipant_setSecurityChannel(struct PRESParticipant *participant, void *channel) {
    participant->securityChannel = channel;
    return 1;
}

int PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
    struct PRESParticipant *participant, void *forwarder, struct REDAWorker *worker) {
    ExclusiveAreaGuard area(worker, participant->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          workerName(worker));
        return 0;
    }
    participant->participantBuiltinChannelDiscoveryForwarder = forwarder;
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s,
                          workerName(worker));
    }
    return 1;
}

int PRESParticipant_isEnabled(const struct PRESParticipant *participant) {
    return pavo::loadAcquire(participant->state) == PRES_PARTICIPANT_STATE_ENABLED ? 1 : 0;
}

uint32_t PRESParticipant_getStatusChanges(const struct PRESParticipant *) {
    return 0;
}

void PRESParticipant_getInstanceHandle(const struct PRESParticipant *participant,
                                       struct PRESInstanceHandle *handle) {
    makeInstanceHandle(handle, participant->guid);
}

int PRESParticipant_containsEntity(const struct PRESParticipant *participant,
                                   const struct MIGRtpsGuid *guid) {
    const MIGRtpsGuid &own = participant->guid;
    return guid != nullptr && guid->hostId == own.hostId && guid->appId == own.appId &&
                   guid->instanceId == own.instanceId && guid->objectId != own.objectId
               ? 1
               : 0;
}

int PRESParticipant_hasTopic(struct PRESParticipant *participant, struct REDAWorker *worker) {
    if (participant->cursors.localTopic[0] == nullptr) {
        return 0;
    }
    TableCursor cursor(participant->cursors.localTopic[0], PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC,
                       worker);
    return cursor && REDACursor_getTableRecordCountFnc(cursor.get()) > 0 ? 1 : 0;
}

} // extern "C"
