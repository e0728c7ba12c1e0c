// The participant's "localTopic" table: creating, finding, enabling and
// destroying local topics, their property and their accessors. The finders
// of a topic name wait on their worker's semaphore through the
// "topicSemaphore" table, and enabling a topic gives those semaphores.
#include <cstddef>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_semaphore.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_topic.h"
#include "reda/guards.hpp"
#include "reda/reda_worker.h"

namespace {

using namespace pavo::pres::participant;
using pavo::reda::ExclusiveAreaGuard;

constexpr const char *kTable = "localTopic";
constexpr const char *kSemaphoreTable = "topicSemaphore";
constexpr const char *kAllowDuplicateTopic = "dds.participant.allow_duplicate_topic";

#define LOG_TOPIC(template_, ...) PRESLog_exceptionTemplate(kSubmodule, &template_, __VA_ARGS__)
#define WARN_TOPIC(template_, ...)                                                                 \
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &template_, __VA_ARGS__)

TableCursor topicCursor(PRESParticipant *participant, REDAWorker *worker) {
    return TableCursor(participant->cursors.localTopic[0], kTable, worker);
}

bool readAllowDuplicateTopic(const PRESParticipant *participant, int *allow) {
    if (!PRESSequenceProperty_getBoolean(
            &participant->property.parameter.propertyQosPolicy.properties, allow, nullptr,
            kAllowDuplicateTopic, 0)) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Property '%s' does not have a boolean value\n",
                  kAllowDuplicateTopic);
        return false;
    }
    return true;
}

void defaultProperty(PRESTopicProperty *p) {
    std::memset(p, 0, sizeof(*p));
    const PRESHistoryQosPolicy history{0, 1};
    const PRESResourceLimitsQosPolicy limits{{2, -1, -1}, {2, -1, -1}, -1, 1};
    p->durability.directCommunication = 1;
    p->durabilityService.history = history;
    p->durabilityService.resourceLimits = limits;
    p->liveliness.leaseDuration = MOX_NTP_TIME_INFINITE;
    p->reliability.kind = 1;
    p->destinationOrder.sourceTimestampTolerance = {30, 0};
    p->history = history;
    p->resourceLimits = limits;
    p->dataRepresentation.maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
    p->dataRepresentation.writerCompressionLevel = 10;
    p->dataRepresentation.writerCompressionThreshold = 8192;
    p->deadline = MOX_NTP_TIME_INFINITE;
    p->latencyBudget = MOX_NTP_TIME_ZERO;
    p->lifespan = MOX_NTP_TIME_INFINITE;
}

// The library's own entity ids, whose records keep no outer object.
bool isBuiltinEntityObjectId(uint32_t id) {
    if ((id & 0x80) == 0) {
        return false;
    }
    const bool builtin = (id & 0x40) != 0 || id == 0x00020182 || id == 0x00020187 ||
                         (id & ~0x100u) == 0x00010082 || (id & ~0x100u) == 0x00010087 ||
                         id == 0xFF010182 || id == 0xFF010187;
    if (!builtin) {
        return false;
    }
    const uint32_t low = id & 0xF;
    return !(id == 0x000201C3 || id == 0x000201C4 || id == 0xFF0202C3 || id == 0xFF0202C4 ||
             (low >= 0xB && low <= 0xE));
}

// Topics the library makes for itself are not held to the user-topic limit.
bool isExemptFromTopicLimit(uint32_t kind) {
    return (kind & 0xC0) != 0 || (kind >= 0x3C && kind <= 0x3F);
}

bool immutablePolicyDiffers(const PRESTopicProperty &a, const PRESTopicProperty &b) {
    return PRESDurabilityQosPolicy_compare(&a.durability, &b.durability) != 0 ||
           PRESDurabilityServiceQosPolicy_compare(&a.durabilityService, &b.durabilityService) !=
               0 ||
           PRESOwnershipQosPolicy_compare(&a.ownership, &b.ownership) != 0 ||
           PRESLivelinessQosPolicy_compare(&a.liveliness, &b.liveliness) != 0 ||
           PRESReliabilityQosPolicy_compare(&a.reliability, &b.reliability) != 0 ||
           PRESDestinationOrderQosPolicy_compare(&a.destinationOrder, &b.destinationOrder) != 0 ||
           PRESHistoryQosPolicy_compare(&a.history, &b.history) != 0 ||
           PRESResourceLimitsQosPolicy_compare(&a.resourceLimits, &b.resourceLimits) != 0 ||
           a.keepOnDestroyAll != b.keepOnDestroyAll ||
           PRESDataRepresentationQosPolicy_compare(&a.dataRepresentation, &b.dataRepresentation) !=
               0;
}

// Undoes the counts a creation took when it fails.
class CreationCounts {
  public:
    CreationCounts(PRESParticipant *participant, REDAWorker *worker)
        : participant_(participant), worker_(worker) {}
    ~CreationCounts() {
        if (kept_) {
            return;
        }
        if (hasName_) {
            (void)PRESParticipant_removeStringWeakReference(participant_, &name_, worker_);
        }
        if (hasType_) {
            (void)PRESParticipant_changeLocalTopicCountInLocalType(participant_, -1, &localType_,
                                                                   worker_);
        }
    }
    CreationCounts(const CreationCounts &) = delete;
    CreationCounts &operator=(const CreationCounts &) = delete;

    void typeCounted(const REDAWeakReference &localType) {
        localType_ = localType;
        hasType_ = true;
    }
    void nameCounted(const REDAWeakReference &name) {
        name_ = name;
        hasName_ = true;
    }
    void keep() { kept_ = true; }

  private:
    PRESParticipant *participant_;
    REDAWorker *worker_;
    REDAWeakReference localType_{};
    REDAWeakReference name_{};
    bool hasType_ = false;
    bool hasName_ = false;
    bool kept_ = false;
};

// Removes a record whose creation failed; its outer object was never handed
// out, so the finalizer must not pass it on.
void removeFailedRecord(TableCursor &cursor, PRESLocalTopicRW *rw, REDAWorker *worker) {
    rw->listenerMask = 0;
    rw->listener = nullptr;
    rw->handle.userObject = nullptr;
    (void)PRESStatusCondition_finalize(&rw->handle.statusCondition, worker);
    (void)cursor.remove();
}

// What a find looks for: the topic name with the type name, any type, or
// the name alone.
struct TopicSearch {
    PRESLocalTopicKey key;
    bool anyType;
};

bool makeSearch(PRESParticipant *participant, TopicSearch *search,
                const REDAWeakReference &topicString, const char *typeName, int allowDuplicate,
                REDAWorker *worker) {
    std::memset(search, 0, sizeof(*search));
    search->key.topicStringWR = topicString;
    if (!allowDuplicate) {
        return true;
    }
    if (typeName == nullptr) {
        search->key = firstLocalTopicKey(topicString);
        search->anyType = true;
        return true;
    }
    return PRESParticipant_lookupStringWeakReference(participant, &search->key.typeStringWR,
                                                     typeName, worker) != 0;
}

// The enabled topic of the search with its find counted; NULL when there is
// none. The caller holds the topic semaphore table.
PRESTopic *findAndCount(PRESParticipant *participant, const TopicSearch &search,
                        REDAWorker *worker) {
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor) {
        return nullptr;
    }
    if (search.anyType) {
        if (!REDACursor_gotoKeyLargerOrEqual(cursor.get(), nullptr, &search.key)) {
            return nullptr;
        }
        const auto *key = cursor.key<PRESLocalTopicKey>();
        if (key == nullptr || !sameRecord(key->topicStringWR, search.key.topicStringWR)) {
            return nullptr;
        }
    } else if (!cursor.gotoKey(&search.key)) {
        return nullptr;
    }
    auto *rw = cursor.modify<PRESLocalTopicRW>();
    if (rw == nullptr || pavo::loadRelaxed(rw->handle.state) != PRES_TOPIC_STATE_ENABLED) {
        return nullptr;
    }
    rw->findCount = saturatingAdd(rw->findCount, 1);
    return rw->topic;
}

bool isNoWait(const MOXNtpTime *timeout) {
    return timeout != nullptr && (timeout->sec < 0 || (timeout->sec == 0 && timeout->frac == 0));
}

// Steps of a find while the caller holds a reference on the topic name.
PRESTopic *findWithName(PRESParticipant *participant, const REDAWeakReference &topicString,
                        const char *typeName, int allowDuplicate, const MOXNtpTime *timeout,
                        REDAWorker *worker) {
    TopicSearch search;
    bool typeKnown =
        makeSearch(participant, &search, topicString, typeName, allowDuplicate, worker);
    PRESTopicSemaphoreKey waitKey{topicString, nullptr};
    {
        TableCursor semaphores(participant->cursors.topicSemaphore, kSemaphoreTable, worker);
        if (!semaphores.startedAndLocked()) {
            return nullptr;
        }
        if (typeKnown) {
            PRESTopic *topic = findAndCount(participant, search, worker);
            if (topic != nullptr) {
                return topic;
            }
        }
        if (isNoWait(timeout)) {
            return nullptr;
        }
        waitKey.semaphore = static_cast<MOXOsapiSemaphore *>(
            REDAWorker_assertObject(worker, participant->semaphorePerWorker));
        if (waitKey.semaphore == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
            return nullptr;
        }
        // A give left over from an earlier find that timed out must not end
        // this one.
        const MOXNtpTime noWait = MOX_NTP_TIME_ZERO;
        (void)MOXOsapiSemaphore_take(waitKey.semaphore, &noWait);
        int exists = 0;
        if (!REDACursor_assertRecord(semaphores.get(), nullptr, &exists, nullptr, &waitKey,
                                     nullptr) ||
            exists) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kSemaphoreTable);
            return nullptr;
        }
    }
    const int taken = MOXOsapiSemaphore_take(waitKey.semaphore, timeout);
    const bool takeFailed =
        taken != MOX_OSAPI_SEMAPHORE_STATUS_OK && taken != MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT;
    if (takeFailed) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    TableCursor semaphores(participant->cursors.topicSemaphore, kSemaphoreTable, worker);
    if (!semaphores.startedAndLocked()) {
        return nullptr;
    }
    PRESTopic *topic = nullptr;
    if (!takeFailed) {
        // The type may have been registered while this find waited.
        if (!typeKnown) {
            typeKnown =
                makeSearch(participant, &search, topicString, typeName, allowDuplicate, worker);
        }
        if (typeKnown) {
            topic = findAndCount(participant, search, worker);
        }
    }
    if (!semaphores.gotoKey(&waitKey)) {
        semaphores.logGotoReferenceFailure(true);
    } else {
        (void)semaphores.remove();
    }
    return topic;
}

// The localType record of a topic record, through a second cursor.
bool gotoLocalType(const TableCursor &types, const TableCursor &topics) {
    const auto *ro = topics.readOnly<PRESLocalTopicRO>();
    if (ro == nullptr || !types) {
        return false;
    }
    if (!types.gotoReference(&ro->localTypeWR)) {
        types.logGotoReferenceFailure();
        return false;
    }
    return true;
}

// A copy of the local type's read-only area of the topic record.
bool copyLocalTypeRO(PRESParticipant *participant, const REDAWeakReference *topic,
                     PRESLocalTypeRO *out, REDAWorker *worker) {
    if (participant == nullptr || topic == nullptr) {
        return false;
    }
    TableCursor topics = topicCursor(participant, worker);
    if (!topics) {
        return false;
    }
    if (!topics.gotoReference(topic)) {
        topics.logGotoReferenceFailure();
        return false;
    }
    TableCursor types(participant->cursors.localType, PRES_PARTICIPANT_TABLE_NAME_LOCAL_TYPE,
                      worker);
    if (!gotoLocalType(types, topics)) {
        return false;
    }
    const auto *ro = types.readOnly<PRESLocalTypeRO>();
    if (ro == nullptr) {
        return false;
    }
    std::memcpy(out, ro, sizeof(*out));
    return true;
}

} // namespace

extern "C" {

struct PRESTopic *PRESParticipant_createTopic(struct PRESParticipant *participant, int *failReason,
                                              int *autoenableCreatedEntities, const char *topicName,
                                              const char *typeName, uint32_t objectId,
                                              const struct PRESTopicProperty *property,
                                              const struct PRESTopicListener *listener,
                                              uint32_t listenerMask, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || topicName == nullptr || typeName == nullptr) {
        return nullptr;
    }
    PRESTopicProperty defaults;
    if (property == nullptr) {
        defaultProperty(&defaults);
        property = &defaults;
    }
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return nullptr;
    }
    const uint32_t kind = objectId & 0xFF;
    const int32_t maximum =
        participant->property.tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC].maximumCount;
    if (!isExemptFromTopicLimit(kind) && maximum >= 0 &&
        REDACursor_getTableRecordCountFnc(cursor.get()) >= maximum) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                  "The number of local, user-created topics reached its maximum limit of %d.\n",
                  maximum);
        return nullptr;
    }
    REDAWeakReference typeString;
    if (!PRESParticipant_lookupStringWeakReference(participant, &typeString, typeName, worker)) {
        return nullptr;
    }
    CreationCounts counts(participant, worker);
    REDAWeakReference localType;
    if (!PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(participant, &localType,
                                                                       &typeString, worker)) {
        return nullptr;
    }
    counts.typeCounted(localType);
    REDAWeakReference topicString;
    int stringFailReason = PRES_RETURN_ERROR;
    if (!PRESParticipant_addStringWeakReference(participant, &stringFailReason, &topicString,
                                                topicName, worker)) {
        if (stringFailReason != PRES_RETURN_OK) {
            setFailReason(failReason, stringFailReason);
        }
        return nullptr;
    }
    counts.nameCounted(topicString);
    int allowDuplicate = 0;
    if (!readAllowDuplicateTopic(participant, &allowDuplicate)) {
        return nullptr;
    }
    PRESLocalTopicKey key;
    std::memset(&key, 0, sizeof(key));
    key.topicStringWR = topicString;
    if (allowDuplicate) {
        key.typeStringWR = typeString;
    }
    const PRESLocalTopicRO ro{localType};
    int reason = REDA_RETURN_OK;
    int exists = 0;
    REDAWeakReference self;
    auto *rw = static_cast<PRESLocalTopicRW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor.get(), &reason, &exists, &self, &key, &ro,
                                                participant->topicSemaphoreExclusiveArea));
    if (rw == nullptr || exists) {
        if (reason == REDA_RETURN_RECORD_MISMATCH) {
            LOG_TOPIC(MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                      "Topic name \"%s\" is not unique. The same topic name with a different "
                      "type name already exists.\n",
                      topicName);
        } else if (exists) {
            LOG_TOPIC(MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                      "Topic name \"%s\" is not unique. The same topic name with the same type "
                      "name already exists.\n",
                      topicName);
        } else {
            LOG_TOPIC(MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "\"%s\" topic.\n", topicName);
        }
        return nullptr;
    }
    std::memset(rw, 0, sizeof(*rw));
    rw->topic = &rw->handle;
    PRESTopic &topic = rw->handle;
    topic.selfWR = self;
    topic.participant = participant;
    uint32_t id = objectId;
    if (objectId <= 0xFF) {
        const uint32_t counter = static_cast<uint32_t>(participant->topicCounter) + 1u;
        participant->topicCounter = static_cast<int32_t>(counter);
        id = (counter << 8) | kind;
    }
    topic.guid = {participant->guid.hostId, participant->guid.appId, participant->guid.instanceId,
                  id};
    int64_t total = 0;
    int64_t offset = 0;
    int32_t alignment = 0;
    const int32_t userObjectSize = participant->property.topicUserObjectSize;
    if (!isBuiltinEntityObjectId(id) && userObjectSize > 0 &&
        participantUserObjectLayout(sizeof(PRESLocalTopicRW), userObjectSize,
                                    participant->property.topicUserObjectAlignment, &total, &offset,
                                    &alignment)) {
        topic.userObject = reinterpret_cast<char *>(rw) + offset;
    }
    (void)PRESStatusCondition_initialize(&topic.statusCondition,
                                         participant->topicSemaphoreExclusiveArea, worker);
    pavo::storeRelease(topic.state, PRES_TOPIC_STATE_CREATED);
    unset(&topic.topicTypeWR);
    rw->property = *property;
    rw->property.topicData = {0, 0, nullptr};
    rw->listener = listener;
    rw->listenerMask = listenerMask;
    if (property->topicData.length > 0) {
        if (!PRESParticipant_getBufferForSequenceOctet(&rw->property.topicData,
                                                       participant->topicDataPool)) {
            LOG_TOPIC(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Buffer for local topic \"%s\".\n",
                      topicName);
            removeFailedRecord(cursor, rw, worker);
            return nullptr;
        }
        if (!PRESSequenceOctet_copy(&rw->property.topicData, &property->topicData)) {
            LOG_TOPIC(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "topic_data for local topic \"%s\".\n",
                      topicName);
            removeFailedRecord(cursor, rw, worker);
            return nullptr;
        }
    }
    counts.keep();
    setFailReason(failReason, PRES_RETURN_OK);
    if (autoenableCreatedEntities != nullptr) {
        *autoenableCreatedEntities = participant->property.autoenableCreatedEntities;
    }
    return rw->topic;
}

struct PRESTopic *PRESParticipant_findTopic(struct PRESParticipant *participant,
                                            const char *topicName, const char *typeName,
                                            const struct MOXNtpTime *timeout,
                                            struct REDAWorker *worker) {
    if (participant == nullptr || topicName == nullptr) {
        return nullptr;
    }
    // The property list changes under the participant's area.
    int allowDuplicate = 0;
    {
        ExclusiveAreaGuard area(worker, participant->exclusiveArea);
        if (!area) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
            return nullptr;
        }
        if (!readAllowDuplicateTopic(participant, &allowDuplicate)) {
            return nullptr;
        }
    }
    // The name stays interned while this find may wait for it.
    REDAWeakReference topicString;
    if (!PRESParticipant_addStringWeakReference(participant, nullptr, &topicString, topicName,
                                                worker)) {
        return nullptr;
    }
    PRESTopic *topic =
        findWithName(participant, topicString, typeName, allowDuplicate, timeout, worker);
    (void)PRESParticipant_removeStringWeakReference(participant, &topicString, worker);
    return topic;
}

struct PRESTopic *PRESParticipant_lookupTopic(struct PRESParticipant *participant,
                                              const char *topicName, struct REDAWorker *worker) {
    return PRESParticipant_lookupTopicOrLocalTopicWR(participant, nullptr, topicName, worker);
}

int PRESTopic_enable(struct PRESTopic *topic, int *failReason, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (topic == nullptr) {
        return 0;
    }
    if (PRESTopic_isEnabled(topic)) {
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    PRESParticipant *participant = topic->participant;
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoReference(&topic->selfWR)) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Topic record from \"%s\" table.\n", kTable);
        return 0;
    }
    if (!PRESParticipant_enableOneTopicWithCursor(participant, failReason, cursor.get(), worker)) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "Topic with cursor from \"%s\" table.\n",
                  kTable);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_enableOneTopicWithCursor(struct PRESParticipant *participant, int *failReason,
                                             struct REDACursor *cursor, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    TableCursor semaphores(participant->cursors.topicSemaphore, kSemaphoreTable, worker);
    if (!semaphores.startedAndLocked()) {
        return 0;
    }
    auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kTable);
        return 0;
    }
    if (pavo::loadRelaxed(rw->handle.state) == PRES_TOPIC_STATE_ENABLED) {
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    const auto *key = static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(cursor));
    const auto *ro = static_cast<const PRESLocalTopicRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (key == nullptr || ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, kTable);
        return 0;
    }
    REDAWeakReference typeString;
    if (!PRESParticipant_getTypeStringWeakReferenceFromLocalType(participant, &typeString,
                                                                 &ro->localTypeWR, worker)) {
        return 0;
    }
    REDAWeakReference topicType;
    int32_t inconsistentCount = 0;
    if (!PRESParticipant_assertTopicTypeWeakReference(participant, nullptr, &topicType,
                                                      &inconsistentCount, &key->topicStringWR,
                                                      &typeString, &rw->handle.selfWR, worker)) {
        return 0;
    }
    rw->handle.topicTypeWR = topicType;
    rw->inconsistentTopicStatus.totalCount = inconsistentCount;
    rw->inconsistentTopicStatus.totalCountChange = inconsistentCount;
    pavo::storeRelease(rw->handle.state, PRES_TOPIC_STATE_ENABLED);
    // Wake the finders waiting for this name.
    const PRESTopicSemaphoreKey first{key->topicStringWR, nullptr};
    if (REDACursor_gotoKeyLargerOrEqual(semaphores.get(), nullptr, &first)) {
        do {
            const auto *waiter =
                static_cast<const PRESTopicSemaphoreKey *>(REDACursor_getKeyFnc(semaphores.get()));
            if (waiter == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kSemaphoreTable);
                return 0;
            }
            if (!sameRecord(waiter->topicStringWR, key->topicStringWR)) {
                break;
            }
            if (MOXOsapiSemaphore_give(waiter->semaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
                PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
                return 0;
            }
        } while (REDACursor_gotoNextFnc(semaphores.get()));
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_destroyTopic(struct PRESParticipant *participant, int *failReason,
                                 struct PRESTopic *topic, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || topic == nullptr) {
        return 0;
    }
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoReference(&topic->selfWR)) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Topic record from \"%s\" table.\n", kTable);
        return 0;
    }
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
    if (rw == nullptr) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "Topic record in \"%s\" table.\n", kTable);
        return 0;
    }
    return PRESParticipant_destroyOneTopicWithCursor(participant, failReason, cursor.get(), rw, 0,
                                                     worker);
}

int PRESParticipant_destroyOneTopicWithCursor(struct PRESParticipant *participant, int *failReason,
                                              struct REDACursor *cursor, void *readWriteArea,
                                              int force, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    auto *rw = static_cast<PRESLocalTopicRW *>(readWriteArea);
    if (pavo::loadRelaxed(rw->handle.state) == PRES_TOPIC_STATE_DESTROYED) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Local topic has been destroyed.\n");
        return 0;
    }
    if (force) {
        rw->findCount = 0;
    } else if (rw->findCount > 0) {
        --rw->findCount;
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    if (rw->localEndpointCount != 0) {
        WARN_TOPIC(MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                   "Local topic with active endpoints (number of endpoints: %d).\n",
                   rw->localEndpointCount);
        setFailReason(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        return 0;
    }
    if (isSet(rw->handle.topicTypeWR) && !PRESParticipant_removeTopicTypeWeakReference(
                                             participant, &rw->handle.topicTypeWR, worker)) {
        return 0;
    }
    unset(&rw->handle.topicTypeWR);
    rw->listenerMask = 0;
    rw->listener = nullptr;
    const auto *key = static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(cursor));
    if (key == nullptr) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Local topic record in \"%s\" table.\n", kTable);
        return 0;
    }
    const auto *ro = static_cast<const PRESLocalTopicRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (ro == nullptr) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Read-only area in \"%s\" table.\n", kTable);
        return 0;
    }
    const REDAWeakReference topicString = key->topicStringWR;
    const REDAWeakReference localType = ro->localTypeWR;
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        LOG_TOPIC(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Local topic record from \"%s\" table.\n",
                  kTable);
        return 0;
    }
    (void)PRESStatusCondition_finalize(&rw->handle.statusCondition, worker);
    pavo::storeRelease(rw->handle.state, PRES_TOPIC_STATE_DESTROYED);
    setFailReason(failReason, PRES_RETURN_OK);
    if (!alreadyRemoved) {
        (void)PRESParticipant_removeStringWeakReference(participant, &topicString, worker);
        (void)PRESParticipant_changeLocalTopicCountInLocalType(participant, -1, &localType, worker);
    }
    return 1;
}

int PRESTopic_setProperty(struct PRESTopic *topic, int *failReason,
                          const struct PRESTopicProperty *property, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (topic == nullptr || property == nullptr) {
        return 0;
    }
    PRESParticipant *participant = topic->participant;
    ExclusiveAreaGuard area(worker, participant->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    bool notify = false;
    {
        TableCursor cursor = topicCursor(participant, worker);
        if (!cursor) {
            return 0;
        }
        if (!cursor.gotoReference(&topic->selfWR)) {
            cursor.logGotoReferenceFailure();
            return 0;
        }
        auto *rw = cursor.modify<PRESLocalTopicRW>();
        if (rw == nullptr) {
            return 0;
        }
        const bool enabled = pavo::loadRelaxed(rw->handle.state) == PRES_TOPIC_STATE_ENABLED;
        PRESTopicProperty &stored = rw->property;
        if (enabled) {
            if (immutablePolicyDiffers(stored, *property)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "topic immutable qos policy being modified");
                setFailReason(failReason, PRES_RETURN_IMMUTABLE_POLICY);
                return 0;
            }
            stored.deadline = property->deadline;
            stored.latencyBudget = property->latencyBudget;
            stored.transportPriority = property->transportPriority;
            stored.lifespan = property->lifespan;
        } else {
            const PRESSequenceOctet own = stored.topicData;
            stored = *property;
            stored.topicData = own;
        }
        if (PRESSequenceOctet_compare(&property->topicData, &stored.topicData) == 0) {
            setFailReason(failReason, PRES_RETURN_OK);
            return 1;
        }
        if (property->topicData.length == 0) {
            PRESParticipant_returnBufferFromSequenceOctet(&stored.topicData,
                                                          participant->topicDataPool);
        } else {
            if (stored.topicData.buffer == nullptr &&
                !PRESParticipant_getBufferForSequenceOctet(&stored.topicData,
                                                           participant->topicDataPool)) {
                PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, kTable);
                return 0;
            }
            if (!PRESSequenceOctet_copy(&stored.topicData, &property->topicData)) {
                PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, kTable);
                return 0;
            }
        }
        notify = enabled;
    }
    // The service re-announces the topic's endpoints from their records,
    // whose areas rank below the participant's: the participant's area is
    // left first, or every record would be refused and nothing announced.
    (void)area.release();
    if (notify && !PRESTopic_notifyServiceOfTopicDataChange(topic, &property->topicData, worker)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_NOTIFY_TOPIC_CHANGE_FAILURE);
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESTopic_getProperty(struct PRESTopic *topic, struct PRESTopicProperty *property,
                          struct REDAWorker *worker) {
    if (topic == nullptr) {
        return 0;
    }
    return PRESParticipant_getPropertyFromLocalTopic(topic->participant, property, &topic->selfWR,
                                                     worker);
}

int PRESParticipant_getPropertyFromLocalTopic(struct PRESParticipant *participant,
                                              struct PRESTopicProperty *property,
                                              const struct REDAWeakReference *topic,
                                              struct REDAWorker *worker) {
    if (participant == nullptr || property == nullptr) {
        return 0;
    }
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(topic)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    const PRESSequenceOctet callerData = property->topicData;
    if (callerData.buffer != nullptr) {
        const auto *rw = cursor.modify<PRESLocalTopicRW>();
        if (rw == nullptr) {
            return 0;
        }
        *property = rw->property;
        property->topicData = callerData;
        if (!PRESSequenceOctet_copy(&property->topicData, &rw->property.topicData)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, kTable);
            return 0;
        }
        return 1;
    }
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, property, sizeof(*property),
                                      offsetof(PRESLocalTopicRW, property), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kTable);
        return 0;
    }
    property->topicData.maximum = callerData.maximum;
    property->topicData.length = callerData.length;
    property->topicData.buffer = nullptr;
    return 1;
}

int PRESParticipant_getTopicDataFromLocalTopic(struct PRESParticipant *participant,
                                               struct PRESSequenceOctet *topicData,
                                               const struct REDAWeakReference *topic,
                                               struct REDAWorker *worker) {
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(topic)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    if (!REDACursor_copyReadWriteArea(
            cursor.get(), nullptr, topicData, sizeof(*topicData),
            offsetof(PRESLocalTopicRW, property) + offsetof(PRESTopicProperty, topicData), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kTable);
        return 0;
    }
    return 1;
}

} // extern "C"

bool pavo::pres::participant::copyTopicDataOfLocalTopic(PRESParticipant *participant,
                                                        PRESSequenceOctet *out,
                                                        const REDAWeakReference *topic,
                                                        REDAWorker *worker) {
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor) {
        return false;
    }
    if (!cursor.gotoReference(topic)) {
        cursor.logGotoReferenceFailure();
        return false;
    }
    const auto *rw = cursor.modify<PRESLocalTopicRW>();
    if (rw == nullptr) {
        return false;
    }
    if (!PRESSequenceOctet_copy(out, &rw->property.topicData)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, kTable);
        return false;
    }
    return true;
}

extern "C" {

int PRESParticipant_changeLocalEndpointCountInLocalTopic(struct PRESParticipant *participant,
                                                         const struct REDAWeakReference *topic,
                                                         int32_t delta, struct REDAWorker *worker) {
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(topic)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw = cursor.modify<PRESLocalTopicRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->localEndpointCount = saturatingAdd(rw->localEndpointCount, delta);
    return 1;
}

const char *PRESTopic_getTopicName(struct PRESTopic *topic, struct REDAWorker *worker) {
    if (topic == nullptr) {
        return nullptr;
    }
    return PRESTopic_getTopicNameFromWR(&topic->selfWR, topic->participant, worker);
}

const char *PRESTopic_getTopicNameFromWR(const struct REDAWeakReference *topic,
                                         struct PRESParticipant *participant,
                                         struct REDAWorker *worker) {
    if (participant == nullptr || topic == nullptr) {
        return nullptr;
    }
    REDAWeakReference name;
    {
        TableCursor cursor = topicCursor(participant, worker);
        if (!cursor) {
            return nullptr;
        }
        if (!cursor.gotoReference(topic)) {
            cursor.logGotoReferenceFailure();
            return nullptr;
        }
        const auto *key = cursor.key<PRESLocalTopicKey>();
        if (key == nullptr) {
            return nullptr;
        }
        name = key->topicStringWR;
    }
    return PRESParticipant_getStringFromStringWeakReference(participant, &name, worker);
}

const char *PRESTopic_getTypeName(struct PRESTopic *topic, struct REDAWorker *worker) {
    if (topic == nullptr) {
        return nullptr;
    }
    PRESParticipant *participant = topic->participant;
    REDAWeakReference localType;
    {
        TableCursor cursor = topicCursor(participant, worker);
        if (!cursor) {
            return nullptr;
        }
        if (!cursor.gotoReference(&topic->selfWR)) {
            cursor.logGotoReferenceFailure();
            return nullptr;
        }
        const auto *ro = cursor.readOnly<PRESLocalTopicRO>();
        if (ro == nullptr) {
            return nullptr;
        }
        localType = ro->localTypeWR;
    }
    REDAWeakReference name;
    if (!PRESParticipant_getTypeStringWeakReferenceFromLocalType(participant, &name, &localType,
                                                                 worker)) {
        return nullptr;
    }
    return PRESParticipant_getStringFromStringWeakReference(participant, &name, worker);
}

int PRESTopic_getLocalTypeRO(const struct REDAWeakReference *topic,
                             struct PRESLocalTypeRO *readOnlyArea,
                             struct PRESParticipant *participant, struct REDAWorker *worker) {
    return readOnlyArea != nullptr && copyLocalTypeRO(participant, topic, readOnlyArea, worker) ? 1
                                                                                                : 0;
}

int PRESTopic_getTypeObjectWR(const struct REDAWeakReference *topic,
                              struct REDAWeakReference *typeObject,
                              struct PRESParticipant *participant, struct REDAWorker *worker) {
    PRESLocalTypeRO ro;
    if (typeObject == nullptr || !copyLocalTypeRO(participant, topic, &ro, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "local type");
        return 0;
    }
    *typeObject = ro.typeObjectWR;
    return 1;
}

int PRESTopic_typeRequiresFilterOnSerialized(const struct REDAWeakReference *topic,
                                             int32_t *required, struct PRESParticipant *participant,
                                             struct REDAWorker *worker) {
    PRESLocalTypeRO ro;
    if (required == nullptr || !copyLocalTypeRO(participant, topic, &ro, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "local type");
        return 0;
    }
    *required = ro.filterOnSerialized;
    return 1;
}

int PRESTopic_getGuid(const struct PRESTopic *topic, struct MIGRtpsGuid *guid) {
    if (topic == nullptr || guid == nullptr) {
        return 0;
    }
    *guid = topic->guid;
    return 1;
}

int PRESTopic_getInstanceHandle(const struct PRESTopic *topic, struct PRESInstanceHandle *handle) {
    if (topic == nullptr || handle == nullptr) {
        return 0;
    }
    makeInstanceHandle(handle, topic->guid);
    return 1;
}

int PRESParticipant_getInstanceHandleFromLocalTopic(struct PRESParticipant *participant,
                                                    struct PRESInstanceHandle *handle,
                                                    const struct REDAWeakReference *topic,
                                                    struct REDAWorker *worker) {
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(topic)) {
        cursor.logGotoReferenceFailure(true);
        return 0;
    }
    MIGRtpsGuid guid;
    if (!REDACursor_copyReadWriteArea(
            cursor.get(), nullptr, &guid, sizeof(guid),
            offsetof(PRESLocalTopicRW, handle) + offsetof(PRESTopic, guid), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kTable);
        return 0;
    }
    makeInstanceHandle(handle, guid);
    return 1;
}

int PRESTopic_isEnabled(const struct PRESTopic *topic) {
    return topic != nullptr && pavo::loadAcquire(topic->state) == PRES_TOPIC_STATE_ENABLED ? 1 : 0;
}

void *PRESTopic_getUserObject(const struct PRESTopic *topic) {
    return topic != nullptr ? topic->userObject : nullptr;
}

int PRESParticipant_getUserTopicCount(struct PRESParticipant *participant,
                                      struct REDAWorker *worker) {
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    return REDACursor_getTableRecordCountFnc(cursor.get());
}

int PRESParticipant_lockAllTopics(struct PRESParticipant *participant, int *failReason,
                                  struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_unlockAllTopics(struct PRESParticipant *participant, int *failReason,
                                    struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

struct REDACursor *PRESParticipant_getTopicIterator(struct PRESParticipant *participant,
                                                    int *failReason, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    // The second cursor: the caller may use topic operations while it walks.
    TableCursor cursor(participant->cursors.localTopic[1], kTable, worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    setFailReason(failReason, PRES_RETURN_OK);
    return cursor.release();
}

void PRESParticipant_returnUserTopicIterator(struct PRESParticipant *,
                                             struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

struct PRESTopic *PRESParticipant_getNextTopic(struct PRESParticipant *, int *failReason,
                                               struct REDACursor *iterator, int32_t kind,
                                               struct REDAWorker *) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (iterator == nullptr) {
        return nullptr;
    }
    while (REDACursor_gotoNextFnc(iterator)) {
        auto *rw =
            static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(iterator, nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kTable);
            return nullptr;
        }
        PRESTopic *topic = rw->topic;
        (void)REDACursor_finishReadWriteArea(iterator);
        if (topic != nullptr && static_cast<int32_t>(topic->guid.objectId & 0xFF) == kind) {
            setFailReason(failReason, PRES_RETURN_OK);
            return topic;
        }
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return nullptr;
}

void PRESParticipant_finalizeLocalTopicRecord(void *participant, const void *, const void *,
                                              void *readWriteArea, struct REDAWorker *worker) {
    auto *me = static_cast<PRESParticipant *>(participant);
    auto *rw = static_cast<PRESLocalTopicRW *>(readWriteArea);
    if (me == nullptr || rw == nullptr) {
        return;
    }
    const PRESParticipantEntityFinalizePair &listener = me->entityFinalizationListener.localTopic;
    if (listener.callback != nullptr && rw->handle.userObject != nullptr) {
        listener.callback(listener.data, rw->handle.userObject, worker);
    }
    rw->topic = nullptr;
    rw->listenerMask = 0;
    rw->listener = nullptr;
    PRESParticipant_returnBufferFromSequenceOctet(&rw->property.topicData, me->topicDataPool);
    std::memset(&rw->handle, 0, sizeof(rw->handle));
}

void PRESTopicProperty_getDefault(struct PRESTopicProperty *property) {
    defaultProperty(property);
}

} // extern "C"
