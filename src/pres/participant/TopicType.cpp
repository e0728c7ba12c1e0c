// The participant's "topicType" table: one record per (topic name, type
// name) pair known from the enabled local topics and the remote endpoints,
// its instance handles, its name comparisons and the ignore of a pair.
#include <cstddef>
#include <cstring>
#include <optional>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_topic.h"
#include "reda/reda_table.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTable = "topicType";
// The third word of a handle that names a pair by its record.
constexpr uint32_t kRecordHandleMark = 0xFFFFFFFFu;

TableCursor topicTypeCursor(PRESParticipant *participant, REDAWorker *worker) {
    return TableCursor(participant->cursors.topicType[0], kTable, worker);
}

// The caller's cursor of this table, or one of the participant's started
// for the call without locking the table.
class GivenOrOwnCursor {
  public:
    GivenOrOwnCursor(PRESParticipant *participant, REDACursor *given, int which,
                     REDAWorker *worker) {
        if (given != nullptr) {
            cursor_ = given;
            return;
        }
        own_.emplace(participant->cursors.topicType[which], kTable, worker);
        cursor_ = own_->get();
    }
    explicit operator bool() const { return cursor_ != nullptr; }
    REDACursor *get() const { return cursor_; }

  private:
    std::optional<TableCursor> own_;
    REDACursor *cursor_ = nullptr;
};

bool gotoTopicType(REDACursor *cursor, const REDAWeakReference *topicType) {
    return topicType != nullptr && isSet(*topicType) &&
           REDACursor_gotoWeakReference(cursor, nullptr, topicType) != 0;
}

void warnGotoFailure() {
    PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kTable);
}

// The string references the record held go back after its removal.
void giveBackNames(PRESParticipant *participant, const PRESTopicTypeKey &key, REDAWorker *worker) {
    (void)PRESParticipant_removeStringWeakReference(participant, &key.topicStringWR, worker);
    (void)PRESParticipant_removeStringWeakReference(participant, &key.typeStringWR, worker);
}

// Removes the record at the cursor (table locked) and gives back its names
// unless an earlier removal did.
bool removePair(PRESParticipant *participant, const TableCursor &cursor, REDAWorker *worker) {
    const auto *key = cursor.key<PRESTopicTypeKey>();
    if (key == nullptr) {
        return false;
    }
    const PRESTopicTypeKey names = *key;
    int alreadyRemoved = 0;
    if (!cursor.remove(&alreadyRemoved)) {
        return false;
    }
    if (!alreadyRemoved) {
        giveBackNames(participant, names, worker);
    }
    return true;
}

// The topic/type record of the enabled local topic with that GUID.
bool topicTypeOfGuid(PRESParticipant *participant, REDAWeakReference *topicType,
                     const MIGRtpsGuid &guid, REDAWorker *worker) {
    if (participant->cursors.localTopic[0] == nullptr) {
        return false;
    }
    TableCursor cursor(participant->cursors.localTopic[0], PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC,
                       worker);
    if (!cursor) {
        return false;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        const auto *rw = cursor.modify<PRESLocalTopicRW>();
        if (rw == nullptr) {
            return false;
        }
        const bool match = sameGuid(rw->handle.guid, guid);
        const bool enabled = rw->handle.state == PRES_TOPIC_STATE_ENABLED;
        const REDAWeakReference reference = rw->handle.topicTypeWR;
        cursor.finishModify();
        if (match) {
            if (!enabled || !isSet(reference)) {
                return false;
            }
            *topicType = reference;
            return true;
        }
    }
    PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "LocalTopicByGuid");
    return false;
}

bool isBuiltinTopicKind(uint32_t kind) {
    return kind == 0x3F || kind == 0x8A || kind == 0xCA;
}

} // namespace

extern "C" {

int PRESParticipant_assertTopicTypeWeakReference(
    struct PRESParticipant *participant, int *failReason, struct REDAWeakReference *topicType,
    int32_t *inconsistentCount, const struct REDAWeakReference *topicString,
    const struct REDAWeakReference *typeString, const struct REDAWeakReference *localTopic,
    struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    TableCursor cursor = topicTypeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    const PRESTopicTypeKey key{*topicString, *typeString};
    int exists = 0;
    REDAWeakReference self;
    auto *rw = static_cast<PRESTopicTypeRW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor.get(), nullptr, &exists, &self, &key,
                                                nullptr, participant->topicSemaphoreExclusiveArea));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kTable);
        return 0;
    }
    if (!exists) {
        rw->numRemoteEndpoints = 0;
        rw->localTopicWR = *localTopic;
        rw->ignoreTopic = 0;
        if (!PRESParticipant_changeCountInStringWeakReference(participant, topicString, 1,
                                                              worker)) {
            (void)cursor.remove();
            return 0;
        }
        if (!PRESParticipant_changeCountInStringWeakReference(participant, typeString, 1, worker)) {
            (void)PRESParticipant_changeCountInStringWeakReference(participant, topicString, -1,
                                                                   worker);
            (void)cursor.remove();
            return 0;
        }
    } else if (!isSet(rw->localTopicWR)) {
        rw->localTopicWR = *localTopic;
    } else if (!sameRecord(rw->localTopicWR, *localTopic)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_CREATED_s, kTable);
        return 0;
    }
    *topicType = self;
    if (inconsistentCount != nullptr) {
        *inconsistentCount = 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_removeTopicTypeWeakReference(struct PRESParticipant *participant,
                                                 const struct REDAWeakReference *topicType,
                                                 struct REDAWorker *worker) {
    TableCursor cursor = topicTypeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoReference(topicType)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw = cursor.modify<PRESTopicTypeRW>();
    if (rw == nullptr) {
        return 0;
    }
    if (rw->numRemoteEndpoints < 1) {
        return removePair(participant, cursor, worker) ? 1 : 0;
    }
    unset(&rw->localTopicWR);
    return 1;
}

int PRESParticipant_getTopicTypeWR(struct PRESParticipant *participant,
                                   struct REDAWeakReference *topicType,
                                   const struct REDAWeakReference *localTopic,
                                   struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.localTopic[0], PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC,
                       worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(localTopic)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    const auto *rw = cursor.modify<PRESLocalTopicRW>();
    if (rw == nullptr || rw->handle.state != PRES_TOPIC_STATE_ENABLED) {
        return 0;
    }
    *topicType = rw->handle.topicTypeWR;
    return 1;
}

int PRESParticipant_lookupLocalTopicWR(struct PRESParticipant *participant,
                                       struct REDAWeakReference *localTopic, const char *topicName,
                                       struct REDAWorker *worker) {
    if (PRESParticipant_lookupTopicOrLocalTopicWR(participant, localTopic, topicName, worker) ==
        nullptr) {
        unset(localTopic);
        return 0;
    }
    return 1;
}

int PRESParticipant_addRemoteTopicType(struct PRESParticipant *participant, int *failReason,
                                       struct REDAWeakReference *topicType, const char *topicName,
                                       const char *typeName, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    TableCursor cursor = topicTypeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    PRESTopicTypeKey key;
    if (PRESParticipant_lookupStringWeakReference(participant, &key.topicStringWR, topicName,
                                                  worker) &&
        PRESParticipant_lookupStringWeakReference(participant, &key.typeStringWR, typeName,
                                                  worker) &&
        cursor.gotoKey(&key)) {
        if (!cursor.weakReference(topicType)) {
            return 0;
        }
        auto *rw = cursor.modify<PRESTopicTypeRW>();
        if (rw == nullptr) {
            return 0;
        }
        rw->numRemoteEndpoints = saturatingAdd(rw->numRemoteEndpoints, 1);
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    int reason = PRES_RETURN_ERROR;
    if (!PRESParticipant_addStringWeakReference(participant, &reason, &key.topicStringWR, topicName,
                                                worker)) {
        setFailReason(failReason, reason != PRES_RETURN_OK ? reason : PRES_RETURN_ERROR);
        return 0;
    }
    if (!PRESParticipant_addStringWeakReference(participant, &reason, &key.typeStringWR, typeName,
                                                worker)) {
        (void)PRESParticipant_removeStringWeakReference(participant, &key.topicStringWR, worker);
        setFailReason(failReason, reason != PRES_RETURN_OK ? reason : PRES_RETURN_ERROR);
        return 0;
    }
    int exists = 0;
    auto *rw = static_cast<PRESTopicTypeRW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor.get(), nullptr, &exists, topicType, &key,
                                                nullptr, participant->topicSemaphoreExclusiveArea));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kTable);
        giveBackNames(participant, key, worker);
        return 0;
    }
    if (!exists) {
        unset(&rw->localTopicWR);
        rw->ignoreTopic = 0;
    }
    rw->numRemoteEndpoints = saturatingAdd(rw->numRemoteEndpoints, 1);
    if (exists) {
        // The record holds its own references.
        giveBackNames(participant, key, worker);
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_lookupRemoteTopicType(struct PRESParticipant *participant,
                                          struct REDAWeakReference *topicType,
                                          const char *topicName, const char *typeName,
                                          struct REDAWorker *worker) {
    unset(topicType);
    TableCursor cursor = topicTypeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    PRESTopicTypeKey key;
    if (!PRESParticipant_lookupStringWeakReference(participant, &key.topicStringWR, topicName,
                                                   worker) ||
        !PRESParticipant_lookupStringWeakReference(participant, &key.typeStringWR, typeName,
                                                   worker) ||
        !cursor.gotoKey(&key)) {
        return 0;
    }
    if (!cursor.weakReference(topicType)) {
        unset(topicType);
        return 0;
    }
    return 1;
}

int PRESParticipant_isRemoteTopicTypeIgnored(struct PRESParticipant *participant,
                                             const struct REDAWeakReference *topicType,
                                             struct REDAWorker *worker) {
    TableCursor cursor = topicTypeCursor(participant, worker);
    if (!cursor || !cursor.gotoReference(topicType)) {
        return 0;
    }
    int32_t ignored = 0;
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &ignored, sizeof(ignored),
                                      offsetof(PRESTopicTypeRW, ignoreTopic), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kTable);
        return 0;
    }
    return ignored != 0 ? 1 : 0;
}

int PRESParticipant_removeRemoteTopicType(struct PRESParticipant *participant,
                                          const struct REDAWeakReference *topicType,
                                          struct REDAWorker *worker) {
    TableCursor cursor = topicTypeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoReference(topicType)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw = cursor.modify<PRESTopicTypeRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->numRemoteEndpoints = saturatingAdd(rw->numRemoteEndpoints, -1);
    if (rw->numRemoteEndpoints < 1 && !isSet(rw->localTopicWR)) {
        return removePair(participant, cursor, worker) ? 1 : 0;
    }
    return 1;
}

int PRESParticipant_equalTopicName(struct PRESParticipant *participant,
                                   const struct REDAWeakReference *first,
                                   const struct REDAWeakReference *firstTopicString,
                                   const struct REDAWeakReference *second,
                                   const struct REDAWeakReference *secondTopicString,
                                   struct REDACursor *cursor, struct REDAWorker *worker) {
    if (firstTopicString != nullptr && secondTopicString != nullptr) {
        return sameRecord(*firstTopicString, *secondTopicString) ? 1 : 0;
    }
    GivenOrOwnCursor c(participant, cursor, 1, worker);
    if (!c) {
        return 0;
    }
    REDAWeakReference names[2];
    const REDAWeakReference *records[2] = {first, second};
    const REDAWeakReference *given[2] = {firstTopicString, secondTopicString};
    for (int i = 0; i < 2; ++i) {
        if (given[i] != nullptr) {
            names[i] = *given[i];
            continue;
        }
        if (!gotoTopicType(c.get(), records[i])) {
            warnGotoFailure();
            return 0;
        }
        const auto *key = static_cast<const PRESTopicTypeKey *>(REDACursor_getKeyFnc(c.get()));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, kTable);
            return 0;
        }
        names[i] = key->topicStringWR;
    }
    return sameRecord(names[0], names[1]) ? 1 : 0;
}

int PRESParticipant_equalTypeName(struct PRESParticipant *participant,
                                  const struct REDAWeakReference *first,
                                  const struct REDAWeakReference *second, struct REDACursor *cursor,
                                  struct REDAWorker *worker) {
    GivenOrOwnCursor c(participant, cursor, 0, worker);
    if (!c) {
        return 0;
    }
    REDAWeakReference names[2];
    const REDAWeakReference *records[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        if (!gotoTopicType(c.get(), records[i])) {
            warnGotoFailure();
            return 0;
        }
        const auto *key = static_cast<const PRESTopicTypeKey *>(REDACursor_getKeyFnc(c.get()));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, kTable);
            return 0;
        }
        names[i] = key->typeStringWR;
    }
    return sameRecord(names[0], names[1]) ? 1 : 0;
}

int PRESParticipant_copyStringsFromTopicType(struct PRESParticipant *participant, char *topicName,
                                             int topicNameMaximum, char *typeName,
                                             int typeNameMaximum,
                                             struct REDAWeakReference *localTopic,
                                             const struct REDAWeakReference *topicType,
                                             struct REDACursor *cursor, struct REDAWorker *worker) {
    GivenOrOwnCursor c(participant, cursor, 0, worker);
    if (!c) {
        return 0;
    }
    if (!gotoTopicType(c.get(), topicType)) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                         "Topic type in %s table", kTable);
        return 0;
    }
    const auto *key = static_cast<const PRESTopicTypeKey *>(REDACursor_getKeyFnc(c.get()));
    if (key == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Topic type key in %s table", kTable);
        return 0;
    }
    bool copied = true;
    if (topicName != nullptr &&
        !PRESParticipant_copyStringFromStringWeakReference(participant, topicName, topicNameMaximum,
                                                           &key->topicStringWR, worker)) {
        copied = false;
    }
    if (typeName != nullptr &&
        !PRESParticipant_copyStringFromStringWeakReference(participant, typeName, typeNameMaximum,
                                                           &key->typeStringWR, worker)) {
        copied = false;
    }
    if (localTopic != nullptr &&
        !REDACursor_copyReadWriteArea(c.get(), nullptr, localTopic, sizeof(*localTopic),
                                      offsetof(PRESTopicTypeRW, localTopicWR), 0)) {
        const char *name = PRESParticipant_getStringFromStringWeakReference(
            participant, &key->topicStringWR, worker);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "Topic's \"%s\" type from %s table", name != nullptr ? name : "",
                                  kTable);
        return 0;
    }
    return copied ? 1 : 0;
}

int PRESParticipant_getTopicTypeByHandle(struct PRESParticipant *participant,
                                         struct REDAWeakReference *topicType,
                                         const struct PRESInstanceHandle *handle,
                                         struct REDAWorker *worker) {
    if (participant == nullptr || topicType == nullptr || handle == nullptr) {
        return 0;
    }
    uint32_t words[4];
    instanceHandleWords(*handle, words);
    if (words[0] == 0 && words[2] == kRecordHandleMark) {
        // The handle comes from outside: it must name a record of this table.
        TableCursor cursor = topicTypeCursor(participant, worker);
        if (!cursor) {
            return 0;
        }
        const REDAWeakReference reference{cursor.get()->table->weakReferenceManager, words[1],
                                          words[3]};
        if (!cursor.gotoCheckedReference(&reference)) {
            return 0;
        }
        *topicType = reference;
        return 1;
    }
    const MIGRtpsGuid guid{words[0], words[1], words[2], words[3]};
    return topicTypeOfGuid(participant, topicType, guid, worker) ? 1 : 0;
}

int PRESParticipant_getTopicPropertyByHandle(struct PRESParticipant *participant, int *failReason,
                                             struct PRESTopicProperty *property, char *topicName,
                                             int topicNameMaximum, char *typeName,
                                             int typeNameMaximum,
                                             const struct PRESInstanceHandle *handle,
                                             struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    REDAWeakReference topicType;
    if (!PRESParticipant_getTopicTypeByHandle(participant, &topicType, handle, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "TopicTypeByHandle");
        return 0;
    }
    REDAWeakReference localTopic;
    if (!PRESParticipant_copyStringsFromTopicType(participant, topicName, topicNameMaximum,
                                                  typeName, typeNameMaximum, &localTopic,
                                                  &topicType, nullptr, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "Names from %s table", kTable);
        return 0;
    }
    if (!isSet(localTopic)) {
        setFailReason(failReason, PRES_RETURN_UNSUPPORTED);
        return 0;
    }
    if (!PRESParticipant_getPropertyFromLocalTopic(participant, property, &localTopic, worker)) {
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_ignoreTopicByHandle(struct PRESParticipant *participant, int *failReason,
                                        const struct PRESInstanceHandle *handle,
                                        struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (handle == nullptr) {
        return 0;
    }
    const uint32_t kind = handle->keyHash[15];
    if (kind == 0x3F || kind == 0xCA) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "invalid handle");
        return 0;
    }
    REDAWeakReference topicType;
    if (!PRESParticipant_getTopicTypeByHandle(participant, &topicType, handle, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "TopicTypeByHandle");
        return 0;
    }
    {
        TableCursor cursor = topicTypeCursor(participant, worker);
        if (!cursor.startedAndLocked()) {
            return 0;
        }
        if (!cursor.gotoReference(&topicType)) {
            cursor.logGotoReferenceFailure();
            return 0;
        }
        auto *rw = cursor.modify<PRESTopicTypeRW>();
        if (rw == nullptr) {
            return 0;
        }
        // The ignore counts once as a use, so the pair outlives its remote
        // endpoints.
        if (!rw->ignoreTopic) {
            rw->numRemoteEndpoints = saturatingAdd(rw->numRemoteEndpoints, 1);
            rw->ignoreTopic = 1;
        }
    }
    // The service works on this table itself: no cursor is held here.
    if (!PRESParticipant_removeRemoteEndpointsByTopic(participant, nullptr, nullptr, &topicType,
                                                      worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "RemoteEndpointsByTopic");
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_lockTopicType(struct PRESParticipant *participant, struct REDAWorker *worker) {
    return enterOrLeaveTableArea(participant->cursors.topicType[0], kTable, true, worker) ? 1 : 0;
}

int PRESParticipant_unlockTopicType(struct PRESParticipant *participant,
                                    struct REDAWorker *worker) {
    return enterOrLeaveTableArea(participant->cursors.topicType[0], kTable, false, worker) ? 1 : 0;
}

struct REDACursor *PRESParticipant_getTopicTypeIterator(struct PRESParticipant *participant,
                                                        int *recordCount,
                                                        struct REDAWorker *worker) {
    TableCursor cursor = topicTypeCursor(participant, worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    if (recordCount != nullptr) {
        *recordCount = REDACursor_getTableRecordCountFnc(cursor.get());
    }
    return cursor.release();
}

void PRESParticipant_returnTopicTypeIterator(struct PRESParticipant *,
                                             struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

int PRESParticipant_beginGetTopicTypes(struct PRESParticipant *participant,
                                       struct REDACursor **iterator, int *recordCount,
                                       struct REDAWorker *worker) {
    if (!PRESParticipant_lockTopicType(participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "lockTopicType");
        return 0;
    }
    *iterator = PRESParticipant_getTopicTypeIterator(participant, recordCount, worker);
    if (*iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "PRESParticipant_getTopicTypeIterator");
        (void)PRESParticipant_unlockTopicType(participant, worker);
        return 0;
    }
    return 1;
}

int PRESParticipant_endGetTopicTypes(struct PRESParticipant *participant,
                                     struct REDACursor *iterator, struct REDAWorker *worker) {
    PRESParticipant_returnTopicTypeIterator(participant, iterator);
    if (!PRESParticipant_unlockTopicType(participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "PRESParticipant_unlockTopicType");
        return 0;
    }
    return 1;
}

int PRESParticipant_getNextTopicType(struct PRESParticipant *participant, int *failReason,
                                     struct REDACursor *iterator, struct PRESInstanceHandle *handle,
                                     struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (iterator == nullptr || handle == nullptr) {
        return 0;
    }
    while (REDACursor_gotoNextFnc(iterator)) {
        if (REDACursor_getKeyFnc(iterator) == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kTable);
            REDACursor_gotoTopFnc(iterator);
            return 0;
        }
        REDAWeakReference localTopic;
        if (!REDACursor_copyReadWriteArea(iterator, nullptr, &localTopic, sizeof(localTopic),
                                          offsetof(PRESTopicTypeRW, localTopicWR), 0)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "localTopicWR");
            return 0;
        }
        PRESInstanceHandle topicHandle;
        if (isSet(localTopic) && PRESParticipant_getInstanceHandleFromLocalTopic(
                                     participant, &topicHandle, &localTopic, worker)) {
            if (isBuiltinTopicKind(topicHandle.keyHash[15])) {
                continue;
            }
            *handle = topicHandle;
            return 1;
        }
        REDAWeakReference self;
        if (!REDACursor_lookupWeakReference(iterator, nullptr, &self) &&
            !REDACursor_getWeakReference(iterator, nullptr, &self)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, kTable);
            return 0;
        }
        makeInstanceHandle(handle, {0, self.index, kRecordHandleMark, self.epoch});
        return 1;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    REDACursor_gotoTopFnc(iterator);
    return 0;
}

} // extern "C"
