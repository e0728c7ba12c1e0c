// The participant's "typeObject" table: one copy of each distinct TypeObject,
// counted apart for local types and remote endpoints.
#include <cstdio>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantTables.h"
#include "osapi/osapi_log.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantType.h"
#include "reda/guards.hpp"
#include "reda/reda_worker.h"
#include "xcdr/xcdr_typeObjectAssignability.h"
#include "xcdr/xcdr_typeObjectFactory.h"
#include "xcdr/xcdr_typeObjectLookup.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTable = "typeObject";
constexpr size_t kKeySize = sizeof(PRESTypeObjectTableKey);
constexpr int32_t kNameLength = 255;

TableCursor typeObjectCursor(PRESParticipant *participant, REDAWorker *worker) {
    return TableCursor(participant->cursors.typeObject, kTable, worker);
}

// The key as its 32 hexadecimal digits.
struct KeyText {
    char text[kKeySize * 2 + 1] = {};
    explicit KeyText(const unsigned char *key) {
        for (size_t i = 0; i < kKeySize; ++i) {
            std::snprintf(text + 2 * i, 3, "%02x", key[i]);
        }
    }
};

// An existing record counts a new assertion only for the TypeObject it
// holds: a different one under the same key (a peer announcing a local
// type's identifier with its own type) is matched by names instead.
bool holdsEqualTypeObject(const PRESTypeObjectTableRO *ro, const MOXCdrTypeObject *typeObject,
                          const unsigned char *key) {
    const auto *held = static_cast<const MOXCdrTypeObject *>(ro->typeObject);
    if (held == typeObject ||
        (held != nullptr && MOXCdrTypeObject_equals_w_params(held, typeObject, 0))) {
        return true;
    }
    PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_TYPE_OBJECT_KEY_CONFLICT_s, KeyText(key).text);
    return false;
}

void count(PRESTypeObjectTableRW *rw, bool remote) {
    int32_t &counter = remote ? rw->numRemoteEndpoints : rw->numLocalTopics;
    counter = saturatingAdd(counter, 1);
}

// Counts typeObject in the record of key, or in a new record that takes
// *copy (then set NULL; NULL: no record is made). The reference is set only
// when counted; cursor failures are logged.
enum class Assert { kFailed, kCounted, kNotCounted };
Assert countInRecord(TableCursor &cursor, PRESParticipant *participant, REDAWeakReference *out,
                     const unsigned char *key, const MOXCdrTypeObject *typeObject, bool remote,
                     MOXCdrTypeObject **copy) {
    if (cursor.gotoKey(key)) {
        const auto *ro = cursor.readOnly<PRESTypeObjectTableRO>();
        if (ro == nullptr) {
            return Assert::kFailed;
        }
        if (!holdsEqualTypeObject(ro, typeObject, key)) {
            return Assert::kNotCounted;
        }
        REDAWeakReference reference;
        if (!cursor.weakReference(&reference)) {
            return Assert::kFailed;
        }
        auto *rw = cursor.modify<PRESTypeObjectTableRW>();
        if (rw == nullptr) {
            return Assert::kFailed;
        }
        count(rw, remote);
        cursor.finishModify();
        *out = reference;
        return Assert::kCounted;
    }
    if (*copy == nullptr) {
        return Assert::kNotCounted;
    }
    PRESTypeObjectTableKey recordKey;
    std::memcpy(recordKey.typeObjectMd5, key, kKeySize);
    const PRESTypeObjectTableRO ro{*copy};
    REDAWeakReference reference;
    auto *rw = static_cast<PRESTypeObjectTableRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), nullptr, nullptr, &reference, &recordKey, &ro,
        participant->topicSemaphoreExclusiveArea));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kTable);
        return Assert::kFailed;
    }
    *copy = nullptr; // the record owns it now
    count(rw, remote);
    cursor.finishModify();
    *out = reference;
    return Assert::kCounted;
}

void deleteTypeObject(PRESParticipant *participant, MOXCdrTypeObject *typeObject) {
    if (typeObject != nullptr) {
        MOXCdrTypeObjectFactory_deleteTypeObject(participant->typeObjectFactory, typeObject);
    }
}

const MOXCdrTypeObject *readTypeObject(REDACursor *cursor, const REDAWeakReference *reference,
                                       unsigned char *key) {
    if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, reference)) {
        return nullptr;
    }
    const auto *ro =
        static_cast<const PRESTypeObjectTableRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, kTable);
        return nullptr;
    }
    if (key != nullptr) {
        std::memcpy(key, REDACursor_getKeyFnc(cursor), kKeySize);
    }
    return static_cast<const MOXCdrTypeObject *>(ro->typeObject);
}

// Enters or leaves the table's area for the worker, beyond any cursor.
bool tableArea(PRESParticipant *participant, bool enter, REDAWorker *worker) {
    return enterOrLeaveTableArea(participant->cursors.typeObject, kTable, enter, worker);
}

} // namespace

extern "C" {

int PRESParticipant_assertTypeObjectFromTypeCode(struct PRESParticipant *participant,
                                                 struct REDAWeakReference *typeObject,
                                                 const struct MOXCdrTypeCode *typeCode,
                                                 struct REDAWorker *worker) {
    unset(typeObject);
    if (typeCode == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "TypeCode not available");
        return 1;
    }
    if (participant->property.typeObjectMaxDeserializedLength == 0 ||
        participant->typeObjectFactory == nullptr) {
        PRESLog_local(kSubmodule, &MOX_LOG_ANY_s, "TypeObject usage is disabled");
        return 1;
    }
    if (participant->property.typeObjectMaxSerializedLength == 0) {
        PRESLog_local(kSubmodule, &PRES_LOG_PARTICIPANT_TYPE_OBJECT_NOT_SERIALIZABLE_sd, __func__,
                      0);
        return 1;
    }
    unsigned char key[kKeySize] = {};
    MOXCdrTypeObject *built = MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(
        participant->typeObjectFactory, key, typeCode);
    if (built == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "TypeObject from TypeCode");
        return 1;
    }
    MOXCdrTypeObject *copy = built;
    Assert result = Assert::kFailed;
    {
        TableCursor cursor = typeObjectCursor(participant, worker);
        if (cursor.startedAndLocked()) {
            result = countInRecord(cursor, participant, typeObject, key, built, false, &copy);
        }
    }
    // An existing record keeps its own TypeObject.
    deleteTypeObject(participant, copy);
    return result == Assert::kFailed ? 0 : 1;
}

int PRESParticipant_assertTypeObject(struct PRESParticipant *participant, int *failReason,
                                     struct REDAWeakReference *typeObjectOut,
                                     const unsigned char *key, const MOXCdrTypeObject *typeObject,
                                     int remote, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    unset(typeObjectOut);
    if (typeObject == nullptr || key == nullptr) {
        return 1;
    }
    if (participant->property.typeObjectMaxDeserializedLength == 0 ||
        participant->typeObjectFactory == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "TypeObject usage is disabled");
        return 1;
    }
    TableCursor cursor = typeObjectCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    MOXCdrTypeObject *copy = nullptr;
    if (!cursor.gotoKey(key)) {
        const int32_t limit = participant->property.typeObjectMaxDeserializedLength;
        const int32_t size = MOXCdrTypeObjectFactory_getTypeObjectDeserializedSize(
            participant->typeObjectFactory, typeObject);
        if (limit != -1 && limit < size) {
            PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_TYPE_OBJECT_TOO_LARGE_sdd, __func__,
                         limit, size);
            return 1;
        }
        copy =
            MOXCdrTypeObjectFactory_copyTypeObject(participant->typeObjectFactory, typeObject, 0);
        if (copy == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "TypeObject copy");
            return 0;
        }
    }
    const Assert result =
        countInRecord(cursor, participant, typeObjectOut, key, typeObject, remote != 0, &copy);
    cursor.finish();
    deleteTypeObject(participant, copy);
    if (result == Assert::kCounted) {
        setFailReason(failReason, PRES_RETURN_OK);
    }
    return result == Assert::kFailed ? 0 : 1;
}

int PRESParticipant_removeTypeObject(struct PRESParticipant *participant,
                                     const struct REDAWeakReference *typeObject, int local,
                                     struct REDAWorker *worker) {
    TableCursor cursor = typeObjectCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoReference(typeObject)) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "TypeObject not found");
        return 1;
    }
    auto *rw = cursor.modify<PRESTypeObjectTableRW>();
    if (rw == nullptr) {
        return 0;
    }
    int32_t &counter = local != 0 ? rw->numLocalTopics : rw->numRemoteEndpoints;
    counter = saturatingAdd(counter, -1);
    const bool unused = rw->numLocalTopics <= 0 && rw->numRemoteEndpoints <= 0;
    cursor.finishModify();
    if (unused && !REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove record from table");
        return 0;
    }
    return 1;
}

const MOXCdrTypeObject *PRESParticipant_getTypeObject(struct PRESParticipant *participant,
                                                      unsigned char *key,
                                                      const struct REDAWeakReference *typeObject,
                                                      struct REDACursor *cursor,
                                                      struct REDAWorker *worker) {
    if (typeObject == nullptr || !isSet(*typeObject)) {
        return nullptr;
    }
    if (cursor != nullptr) {
        return readTypeObject(cursor, typeObject, key);
    }
    TableCursor own = typeObjectCursor(participant, worker);
    if (!own.startedAndLocked()) {
        return nullptr;
    }
    return readTypeObject(own.get(), typeObject, key);
}

MOXCdrTypeObject *PRESParticipant_getTypeObjectCopy(struct PRESParticipant *participant,
                                                    unsigned char *key,
                                                    const struct REDAWeakReference *typeObject,
                                                    int outsidePool, struct REDAWorker *worker) {
    if (typeObject == nullptr || !isSet(*typeObject)) {
        return nullptr;
    }
    TableCursor cursor = typeObjectCursor(participant, worker);
    if (!cursor) {
        return nullptr;
    }
    const MOXCdrTypeObject *held = readTypeObject(cursor.get(), typeObject, key);
    if (held == nullptr) {
        return nullptr;
    }
    MOXCdrTypeObject *copy =
        MOXCdrTypeObjectFactory_copyTypeObject(participant->typeObjectFactory, held, outsidePool);
    if (copy == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy TypeObject");
    }
    return copy;
}

int PRESParticipant_compareTypeObjects(struct PRESParticipant *participant,
                                       const struct REDAWeakReference *first,
                                       const struct REDAWeakReference *second, int assignability,
                                       const struct MOXCdrTypeObjectAssignabilityProperty *property,
                                       struct REDACursor *cursor, struct REDAWorker *worker) {
    if (first == nullptr || second == nullptr || !isSet(*first) || !isSet(*second)) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "TypeObject not available");
        return 0;
    }
    if (sameRecord(*first, *second)) {
        return 1;
    }
    // Each pointer stays valid after its cursor finished: the caller's uses
    // keep both records counted.
    const MOXCdrTypeObject *a =
        PRESParticipant_getTypeObject(participant, nullptr, first, cursor, worker);
    if (a == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "first TypeObject");
        return 0;
    }
    const MOXCdrTypeObject *b =
        PRESParticipant_getTypeObject(participant, nullptr, second, cursor, worker);
    if (b == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "second TypeObject");
        return 0;
    }
    if (assignability != 0) {
        const MOXCdrTypeObjectAssignabilityProperty defaults{};
        return MOXCdrTypeObject_is_assignable_w_property(a, b,
                                                         property != nullptr ? property : &defaults)
                   ? 1
                   : 0;
    }
    char firstName[kNameLength + 1] = "";
    char secondName[kNameLength + 1] = "";
    if (!MOXCdrTypeObject_getFullyQualifiedName(a, firstName, kNameLength)) {
        firstName[0] = '\0';
    }
    if (!MOXCdrTypeObject_getFullyQualifiedName(b, secondName, kNameLength)) {
        secondName[0] = '\0';
    }
    if (MOXCdrTypeObject_equals_w_params(a, b, 1)) {
        return 1;
    }
    PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_TYPES_NOT_EQUIVALENT_ss, firstName, secondName);
    return 0;
}

int PRESParticipant_getTypeObjectCount(struct PRESParticipant *participant,
                                       struct REDAWorker *worker) {
    TableCursor cursor = typeObjectCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return -1;
    }
    return REDACursor_getTableRecordCountFnc(cursor.get());
}

int PRESParticipant_lockTypeObjectTable(struct PRESParticipant *participant,
                                        struct REDAWorker *worker) {
    return tableArea(participant, true, worker) ? 1 : 0;
}

int PRESParticipant_unlockTypeObjectTable(struct PRESParticipant *participant,
                                          struct REDAWorker *worker) {
    return tableArea(participant, false, worker) ? 1 : 0;
}

struct REDACursor *PRESParticipant_getTypeObjectTableIterator(struct PRESParticipant *participant,
                                                              int *recordCount,
                                                              struct REDAWorker *worker) {
    TableCursor cursor = typeObjectCursor(participant, worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    if (recordCount != nullptr) {
        *recordCount = REDACursor_getTableRecordCountFnc(cursor.get());
    }
    return cursor.release();
}

void PRESParticipant_returnTypeObjectTableIterator(struct PRESParticipant *,
                                                   struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

int PRESParticipant_beginGetTypeObjectTable(struct PRESParticipant *participant,
                                            struct REDACursor **iterator, int *recordCount,
                                            struct REDAWorker *worker) {
    if (!PRESParticipant_lockTypeObjectTable(participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "lockTypeObjectTable");
        return 0;
    }
    *iterator = PRESParticipant_getTypeObjectTableIterator(participant, recordCount, worker);
    if (*iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "PRESParticipant_getTypeObjectTableIterator");
        (void)PRESParticipant_unlockTypeObjectTable(participant, worker);
        return 0;
    }
    return 1;
}

int PRESParticipant_endGetTypeObjectTable(struct PRESParticipant *participant,
                                          struct REDACursor *iterator, struct REDAWorker *worker) {
    PRESParticipant_returnTypeObjectTableIterator(participant, iterator);
    if (!PRESParticipant_unlockTypeObjectTable(participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "PRESParticipant_unlockTypeObjectTable");
        return 0;
    }
    return 1;
}

} // extern "C"
