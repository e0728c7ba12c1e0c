// The removal of remote writers and readers: by GUID, by topic, all of a
// remote participant, and by ignoring one. The record leaves its table at
// once; the undoing of its matches is posted to the event thread.
#include <cstring>
#include <initializer_list>

#include "PsServiceGroupsI.h"
#include "PsServiceRemoteEndpointContents.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_topic.h"

namespace pavo::pres::psService {

namespace {

struct RemoteTable {
    bool writer;
    REDACursorPerWorker *cursor;
    const char *name() const {
        return tableName(writer ? PRES_PS_SERVICE_TABLE_REMOTE_WRITER
                                : PRES_PS_SERVICE_TABLE_REMOTE_READER);
    }
};
RemoteTable remoteTable(PRESPsService *me, bool writer, int index = 0) {
    return {writer, writer ? me->cursors.remoteWriter[index] : me->cursors.remoteReader[index]};
}

bool partitionSet(const REDAWeakReference &r) {
    return r.manager != nullptr && r.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}
void releasePartition(PRESPsService *me, REDAWeakReference *partition, const char *what,
                      REDAWorker *worker) {
    if (!partitionSet(*partition)) {
        return;
    }
    if (!PRESQosTable_removePartition(participantOf(me), partition, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
    }
    *partition = REDAWeakReference{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
}
void releaseTypeObject(PRESPsService *me, const REDAWeakReference &typeObject, REDAWorker *worker) {
    if (typeObject.index == REDA_WEAK_REFERENCE_INDEX_INVALID || typeObject.manager == nullptr) {
        return;
    }
    if (!PRESParticipant_removeTypeObject(participantOf(me), &typeObject, 0, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "TypeObject from table");
    }
}
void tellRemoved(PRESPsService *me, const MIGRtpsGuid &guid, REDAWorker *worker) {
    auto *listener =
        static_cast<PRESRemoteEndpointConfigListener *>(me->remoteEndpointConfigListener);
    if (listener != nullptr && listener->onRemoteEndpointRemoved != nullptr &&
        reportsToConfigListener(guid.objectId)) {
        listener->onRemoteEndpointRemoved(listener, &guid, worker);
    }
}
void postRemoval(PRESPsService *me, const MIGRtpsGuid &guid, int32_t sessionCount,
                 int32_t groupScope, bool writer) {
    const RemoveEndpointEventStorage storage{guid, static_cast<int32_t>(guid.objectId & 0xFFu),
                                             writer ? sessionCount : 0, writer ? groupScope : 0};
    (void)postServiceEvent(me, kRemoveRemoteEndpointListener, MOXNtpTime MOX_NTP_TIME_ZERO,
                           &storage, sizeof(storage), 0,
                           writer ? "REMOVE REMOTE DW" : "REMOVE REMOTE DR");
}
// A writer's group scope value: its access scope, 1 for a group scope of a
// writer whose service kind is 1.
int32_t groupScopeOf(const PRESPsServiceRemoteWriterRO &ro) {
    const int32_t scope = ro.presentation.accessScope;
    return ro.service.kind == 1 && scope == 2 ? 1 : scope;
}
void decrementUserCount(PRESPsService *me, uint32_t objectId, bool writer) {
    if (pavo::pres::isUser(objectId)) {
        int32_t &count = me->userEntityCounts[writer ? kRemoteWriterCount : kRemoteReaderCount];
        if (count > 0) {
            --count;
        }
    }
}

// What removal notes of a record before it goes.
struct RemovedRecord {
    MIGRtpsGuid guid{};
    bool instanceState = false;
    uint32_t groupObjectId = 0;
    bool secure = false;
    REDAWeakReference topicType{};
    int32_t groupScope = 0;
    PRESLocatorQosPolicy unicast{};
    bool unicastDerived = false; // the participant's, not the endpoint's own
    PRESLocatorQosPolicy multicast{};
    REDAWeakReference typeObject{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    int32_t sessionCount = 0;
};

// The locator ping channel's destinations the endpoint brought (its own
// unicast locators and a reader's multicast ones, as the assertion gave
// them); false after "Failed to remove destination locator".
bool removeDestinations(PRESPsService *me, const RemovedRecord &removed, REDAWorker *worker) {
    PRESParticipant *participant = participantOf(me);
    const auto hook = pavo::pres::psServiceMatchingHooks().removeDestinations;
    if (participant->locatorPingChannel == nullptr || hook == nullptr) {
        return true;
    }
    for (const PRESLocatorQosPolicy *list : {&removed.unicast, &removed.multicast}) {
        if ((list == &removed.unicast && removed.unicastDerived) || list->count <= 0) {
            continue;
        }
        if (!hook(participant->locatorPingChannel, list, worker)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_REMOVE_DESTINATION_FAILURE);
            return false;
        }
    }
    return true;
}

// Takes the record the cursor stands on out of its table: notes it, clears
// asserted, removes it, releases its partition and counts it out. The
// read-only buffers go back when returnReadOnly (the finalizer does it
// otherwise).
bool takeOut(PRESPsService *me, const ServiceCursor &cursor, bool writer, RemovedRecord *out,
             bool returnReadOnly, const char *partitionWhat, REDAWorker *worker) {
    const char *table = cursor.table();
    const auto *key =
        static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKeyFnc(cursor.get()));
    void *ro = REDACursor_getReadOnlyAreaFnc(cursor.get());
    if (key == nullptr || ro == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
        return false;
    }
    out->guid = key->guid;
    if (writer) {
        const auto *w = static_cast<const PRESPsServiceRemoteWriterRO *>(ro);
        out->instanceState = w->reliability.instanceStateConsistencyKind == 1;
        out->groupObjectId = static_cast<uint32_t>(w->groupObjectId);
        out->secure = secureCompanion(static_cast<uint32_t>(w->securityAttributes[0]));
        out->topicType = w->remoteTopicType;
        out->groupScope = groupScopeOf(*w);
    } else {
        const auto *r = static_cast<const PRESPsServiceRemoteReaderRO *>(ro);
        out->instanceState = r->reliability.instanceStateConsistencyKind == 1;
        out->groupObjectId = static_cast<uint32_t>(r->groupObjectId);
        out->secure = secureCompanion(static_cast<uint32_t>(r->securityAttributes[0]));
        out->topicType = r->remoteTopicType;
    }
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
        return false;
    }
    REDAWeakReference *partition = nullptr;
    if (writer) {
        auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(rw);
        out->unicast = w->unicastLocators.policy;
        out->unicastDerived = w->unicastLocators.derived != 0;
        out->typeObject = w->typeObject;
        out->sessionCount = w->sessionCount;
        w->asserted = 0;
        partition = &w->partition;
    } else {
        auto *r = static_cast<PRESPsServiceRemoteReaderRW *>(rw);
        out->unicast = r->unicastLocators.policy;
        out->unicastDerived = r->unicastLocators.derived != 0;
        out->multicast = r->multicastLocators.policy;
        if (out->multicast.count > PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT) {
            out->multicast.count = PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT; // as announced to it
        }
        out->typeObject = r->typeObject;
        r->asserted = 0;
        filterSetChanged(me);
        partition = &r->partition;
    }
    if (!cursor.remove()) {
        cursor.finishModify();
        return false;
    }
    releasePartition(me, partition, partitionWhat, worker);
    decrementUserCount(me, out->guid.objectId, writer);
    if (returnReadOnly) {
        if (writer) {
            PRESPsServiceRemoteWriterRO_returnBuffers(
                static_cast<PRESPsServiceRemoteWriterRO *>(ro), me);
        } else {
            PRESPsServiceRemoteReaderRO_returnBuffers(
                static_cast<PRESPsServiceRemoteReaderRO *>(ro), me);
        }
    }
    cursor.finishModify();
    return true;
}

// The group endpoint check: true with *keep when another endpoint still
// uses it.
bool groupEndpointInUse(PRESPsService *me, const MIGRtpsGuid &guid, bool writer, bool *keep,
                        REDAWorker *worker) {
    *keep = false;
    const RemoteTable t = remoteTable(me, writer);
    ServiceCursor cursor(t.cursor, t.name(), worker);
    if (!cursor.startedAndLocked()) {
        return false;
    }
    const PRESPsServiceRemoteEndpointKey key{guid};
    if (!cursor.gotoKey(&key)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                  "table: '%s', key: 0x%08X,0x%08X,0x%08X:0x%08X", t.name(),
                                  guid.hostId, guid.appId, guid.instanceId, guid.objectId);
        return false;
    }
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "rwRemoteEndpoint (table: '%s')", t.name());
        return false;
    }
    int32_t &uses = writer ? static_cast<PRESPsServiceRemoteWriterRW *>(rw)->groupUseCount
                           : static_cast<PRESPsServiceRemoteReaderRW *>(rw)->groupUseCount;
    const int32_t before = uses;
    --uses;
    cursor.finishModify();
    *keep = before != 1;
    return true;
}

int removeOne(PRESPsService *me, int *failReason, const MIGRtpsGuid &guid, REDAWorker *worker) {
    const uint32_t o = guid.objectId;
    const bool writer = pavo::pres::isWriter(o);
    if (!writer && !pavo::pres::isReader(o)) {
        preconditionFailed();
        return 0;
    }
    if (isGroupEndpoint(o)) {
        bool keep = false;
        if (!groupEndpointInUse(me, guid, writer, &keep, worker)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_GROUP_ENDPOINT_CHECK_FAILURE);
            return 0;
        }
        if (keep) {
            return 1;
        }
    }
    if (PRESParticipant_isAuthenticationEnabled(participantOf(me))) {
        int reason = PRES_RETURN_ERROR;
        if (!removeRemoteEndpointPendingMatches(me, guid, &reason, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "%s",
                                      "remote endpoint pending matches");
            return 0;
        }
    }
    RemovedRecord removed;
    {
        const RemoteTable t = remoteTable(me, writer);
        ServiceCursor cursor(t.cursor, t.name(), worker);
        if (!cursor.startedAndLocked()) {
            return 0;
        }
        const PRESPsServiceRemoteEndpointKey key{guid};
        if (!cursor.gotoKey(&key)) {
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        if (!takeOut(me, cursor, writer, &removed, false, "removePartition", worker)) {
            return 0;
        }
    }
    // The ping channel's refusal is logged; the rest still runs so that no
    // match outlives the record.
    const bool destinationsRemoved = removeDestinations(me, removed, worker);
    bool companionRemoved = true;
    if (removed.instanceState) {
        const MIGRtpsGuid companion = companionGuid(guid, removed.groupObjectId, removed.secure);
        int reason = PRES_RETURN_ERROR;
        if (!removeOne(me, &reason, companion, worker) && reason != PRES_RETURN_NOT_FOUND) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "%s",
                                      "Remote instance state endpoint");
            companionRemoved = false;
        }
    }
    postRemoval(me, guid, removed.sessionCount, removed.groupScope, writer);
    if (!PRESParticipant_removeRemoteTopicType(participantOf(me), &removed.topicType, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "remoteTopicType");
    }
    releaseTypeObject(me, removed.typeObject, worker);
    tellRemoved(me, guid, worker);
    return destinationsRemoved && companionRemoved ? 1 : 0;
}

// One table's records of a topic.
bool removeTopicFromTable(PRESPsService *me, bool writer, const REDAWeakReference &topic,
                          int32_t *count, REDAWorker *worker) {
    const RemoteTable t = remoteTable(me, writer, 1);
    ServiceCursor cursor(t.cursor, t.name(), worker);
    if (!cursor.startedAndLocked()) {
        return false;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        const void *ro = cursor.readOnly<void>();
        if (ro == nullptr) {
            return false;
        }
        const REDAWeakReference &recordTopic =
            writer ? static_cast<const PRESPsServiceRemoteWriterRO *>(ro)->remoteTopicType
                   : static_cast<const PRESPsServiceRemoteReaderRO *>(ro)->remoteTopicType;
        if (!PRESParticipant_equalTopicName(participantOf(me), &recordTopic, nullptr, &topic,
                                            nullptr, nullptr, worker)) {
            continue;
        }
        RemovedRecord removed;
        if (!takeOut(me, cursor, writer, &removed, true, "removePartition", worker)) {
            return false;
        }
        ++*count;
        if (!removeDestinations(me, removed, worker)) {
            return false;
        }
        releaseTypeObject(me, removed.typeObject, worker);
        postRemoval(me, removed.guid, removed.sessionCount, removed.groupScope, writer);
        tellRemoved(me, removed.guid, worker);
    }
    return true;
}

// The built-in discovery endpoints a participant removal keeps unless asked.
bool keptDiscoveryEndpoint(uint32_t objectId) {
    switch (objectId) {
    case 0x000201C4u:
    case 0x00010087u:
    case 0x000100C7u:
    case 0x000201C3u:
    case 0x00010082u:
    case 0x000100C2u:
        return true;
    default:
        return false;
    }
}

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

// What a record taken out of a remote table of a participant still holds
// elsewhere: its locators in the ping channel, its type object and topic
// type; the configuration listener is told. false when the ping channel
// refused (the rest is done).
bool releaseTakenOut(PRESPsService *me, const RemovedRecord &removed, bool writer,
                     REDAWorker *worker) {
    if (!removeDestinations(me, removed, worker)) {
        return false;
    }
    releaseTypeObject(me, removed.typeObject, worker);
    tellRemoved(me, removed.guid, worker);
    if (!PRESParticipant_removeRemoteTopicType(participantOf(me), &removed.topicType, worker)) {
        if (writer) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "removeRemoteTopicType");
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "RemoteTopicType");
        }
    }
    return true;
}

// One table's records of a participant prefix.
bool removePrefixFromTable(PRESPsService *me, const ServiceCursor &cursor, bool writer,
                           const MIGRtpsGuid &guid, bool removeBuiltin, REDAWorker *worker) {
    const PRESPsServiceRemoteEndpointKey start{guid};
    if (!cursor.gotoLargerOrEqual(&start)) {
        return true;
    }
    do {
        const auto *key = cursor.key<PRESPsServiceRemoteEndpointKey>();
        if (key == nullptr) {
            return false;
        }
        if (!samePrefix(key->guid, guid)) {
            break;
        }
        if (!removeBuiltin && keptDiscoveryEndpoint(key->guid.objectId)) {
            continue;
        }
        RemovedRecord removed;
        if (!takeOut(me, cursor, writer, &removed, true, writer ? "removePartition" : "partition",
                     worker)) {
            return false;
        }
        if (!releaseTakenOut(me, removed, writer, worker)) {
            return false;
        }
    } while (cursor.gotoNext());
    return true;
}

} // namespace

bool removeRemoteEndpointsWithEntityId(PRESPsService *me, bool writer, uint32_t objectId,
                                       REDAWorker *worker) {
    const RemoteTable t = remoteTable(me, writer);
    ServiceCursor cursor(t.cursor, t.name(), worker);
    if (!cursor.startedAndLocked()) {
        return false;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        const auto *key = cursor.key<PRESPsServiceRemoteEndpointKey>();
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, t.name());
            return false;
        }
        if (key->guid.objectId != objectId) {
            continue;
        }
        RemovedRecord removed;
        if (!takeOut(me, cursor, writer, &removed, true, writer ? "removePartition" : "partition",
                     worker)) {
            return false;
        }
        if (!releaseTakenOut(me, removed, writer, worker)) {
            return false;
        }
    }
    return true;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_removeRemoteEndpoint(struct PRESService *service, int *failReason,
                                       const struct MIGRtpsGuid *remoteGuid,
                                       struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    PRESPsService *me = asPsService(service);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, me->exclusiveArea)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s", "tableEa");
        return 0;
    }
    int result = removeOne(me, failReason, *remoteGuid, worker);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, me->exclusiveArea)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s", "table EA");
        result = 0;
    }
    return result;
}

int PRESPsService_removeRemoteEndpointsByTopic(struct PRESService *service, int *failReason,
                                               int32_t *count,
                                               const struct REDAWeakReference *topic,
                                               struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || topic == nullptr) {
        return 0;
    }
    PRESPsService *me = asPsService(service);
    int32_t removed = 0;
    if (!removeTopicFromTable(me, true, *topic, &removed, worker) ||
        !removeTopicFromTable(me, false, *topic, &removed, worker)) {
        return 0;
    }
    if (count != nullptr) {
        *count = removed;
    }
    return 1;
}

int PRESPsService_removeMatchingRemoteEndpoints(struct PRESService *service,
                                                const struct MIGRtpsGuid *guid,
                                                int32_t removeBuiltinDiscoveryEndpoints,
                                                int32_t matchingRemovalFlag,
                                                struct REDAWorker *worker) {
    if (service == nullptr || guid == nullptr) {
        return 0;
    }
    PRESPsService *me = asPsService(service);
    const RemoteTable readers = remoteTable(me, false, 2);
    const RemoteTable writers = remoteTable(me, true, 2);
    ServiceCursor readerCursor(readers.cursor, readers.name(), worker);
    if (!readerCursor.startedAndLocked()) {
        return 0;
    }
    ServiceCursor writerCursor(writers.cursor, writers.name(), worker);
    if (!writerCursor.startedAndLocked()) {
        return 0;
    }
    const bool zeroPrefix = guid->hostId == 0 && guid->appId == 0 && guid->instanceId == 0;
    if (!zeroPrefix && (!removePrefixFromTable(me, readerCursor, false, *guid,
                                               removeBuiltinDiscoveryEndpoints != 0, worker) ||
                        !removePrefixFromTable(me, writerCursor, true, *guid,
                                               removeBuiltinDiscoveryEndpoints != 0, worker))) {
        return 0;
    }
    PRESParticipant *participant = participantOf(me);
    if (!zeroPrefix && PRESParticipant_isAuthenticationEnabled(participant)) {
        PRESRemoteParticipantSecurityRW security{};
        const uint32_t prefix[3] = {guid->hostId, guid->appId, guid->instanceId};
        if (!PRESParticipant_getRemoteParticipantSecurity(participant, &security, prefix, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) interceptor "
                                      "handle.\n",
                                      "DP", guid->hostId, guid->appId, guid->instanceId);
            return 0;
        }
    }
    const RemoveMatchingEventStorage storage{*guid, removeBuiltinDiscoveryEndpoints,
                                             matchingRemovalFlag};
    return postServiceEvent(me, kRemoveMatchingRemoteEndpointsListener,
                            MOXNtpTime MOX_NTP_TIME_ZERO, &storage, sizeof(storage), 0,
                            "REMOVE MATCHING ENDPOINT")
               ? 1
               : 0;
}

int PRESPsService_ignoreRemoteEndpoint(struct PRESPsService *service,
                                       const struct MIGRtpsGuid *remoteGuid,
                                       struct REDAWorker *worker) {
    if (service == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    const MIGRtpsGuid &g = *remoteGuid;
    if (!PRESParticipant_assertEntityToIgnoreTable(participantOf(service), remoteGuid, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) to ignore "
                                  "table.\n",
                                  classWord(g.objectId), g.hostId, g.appId, g.instanceId,
                                  g.objectId);
        return 0;
    }
    int reason = PRES_RETURN_ERROR;
    if (PRESPsService_removeRemoteEndpoint(&service->parent, &reason, remoteGuid, worker) ||
        reason == PRES_RETURN_NOT_FOUND) {
        return 1;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                              "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                              classWord(g.objectId), g.hostId, g.appId, g.instanceId, g.objectId);
    return 0;
}

} // extern "C"
