// Lookups over the participant's local topic, local type and ignored entity
// tables for the pub/sub service and the outer layer.
#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_participantUtility.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTopicTable = "localTopic";
// The object id under which a whole remote participant is ignored.
constexpr uint32_t kParticipantObjectId = 0x000001C1;

} // namespace

extern "C" {

const struct PRESTypePlugin *
PRESParticipant_getTypePluginFromTopic(struct PRESParticipant *participant,
                                       const struct PRESTopic *topic, struct REDAWorker *worker) {
    if (topic == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_INVALID_TOPIC);
        return nullptr;
    }
    REDAWeakReference localType;
    {
        TableCursor cursor(participant->cursors.localTopic[0], kTopicTable, worker);
        if (!cursor) {
            return nullptr;
        }
        if (!cursor.gotoReference(&topic->selfWR)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_INVALID_TOPIC);
            return nullptr;
        }
        const auto *ro = cursor.readOnly<PRESLocalTopicRO>();
        if (ro == nullptr) {
            return nullptr;
        }
        localType = ro->localTypeWR;
    }
    return PRESParticipant_getTypePluginFromLocalType(participant, &localType, worker);
}

struct PRESTopic *PRESParticipant_lookupTopicOrLocalTopicWR(struct PRESParticipant *participant,
                                                            struct REDAWeakReference *localTopic,
                                                            const char *topicName,
                                                            struct REDAWorker *worker) {
    REDAWeakReference name;
    if (participant == nullptr ||
        !PRESParticipant_lookupStringWeakReference(participant, &name, topicName, worker)) {
        return nullptr;
    }
    TableCursor cursor(participant->cursors.localTopic[0], kTopicTable, worker);
    if (!cursor) {
        return nullptr;
    }
    const PRESLocalTopicKey first = firstLocalTopicKey(name);
    if (!REDACursor_gotoKeyLargerOrEqual(cursor.get(), nullptr, &first)) {
        return nullptr;
    }
    const auto *key = cursor.key<PRESLocalTopicKey>();
    if (key == nullptr || !sameRecord(key->topicStringWR, name)) {
        return nullptr;
    }
    const auto *rw = cursor.modify<PRESLocalTopicRW>();
    if (rw == nullptr) {
        return nullptr;
    }
    if (localTopic != nullptr) {
        *localTopic = rw->handle.selfWR;
    }
    return rw->topic;
}

int PRESParticipant_copyTopicDataFromLocalTopic(struct PRESParticipant *participant,
                                                struct PRESSequenceOctet *destination,
                                                const struct REDAWeakReference *localTopic,
                                                struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.localTopic[0], kTopicTable, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(localTopic)) {
        cursor.logGotoReferenceFailure(true);
        return 0;
    }
    if (destination == nullptr || destination->buffer == nullptr) {
        return 1;
    }
    const auto *rw = cursor.modify<PRESLocalTopicRW>();
    if (rw == nullptr) {
        return 0;
    }
    if (!PRESSequenceOctet_copy(destination, &rw->property.topicData)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, kTopicTable);
        return 0;
    }
    return 1;
}

int PRESParticipant_isEndpointIgnored(struct PRESParticipant *participant,
                                      const struct MIGRtpsGuid *guid, struct REDAWorker *worker) {
    if (guid == nullptr) {
        return 0;
    }
    TableCursor cursor(participant->cursors.ignoredEntity,
                       PRES_PARTICIPANT_TABLE_NAME_IGNORED_ENTITY, worker);
    if (!cursor) {
        return 0;
    }
    PRESIgnoredEntityKey key{0,
                             {guid->hostId, guid->appId, guid->instanceId, kParticipantObjectId}};
    if (cursor.gotoKey(&key)) {
        return 1;
    }
    key.guid.objectId = guid->objectId;
    return cursor.gotoKey(&key) ? 1 : 0;
}

} // extern "C"
