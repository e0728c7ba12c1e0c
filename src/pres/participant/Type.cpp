// The participant's "localType" table: registered types with their plugin
// copies, per-participant plugin data, TypeObject counts and topic counts.
#include <cstddef>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_log.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantType.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_database.h"
#include "xcdr/xcdr_typeCodeUtils.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTable = "localType";

TableCursor localTypeCursor(PRESParticipant *participant, REDAWorker *worker) {
    return TableCursor(participant->cursors.localType, kTable, worker);
}

// The TypeCode a registration uses: a built-in type's participant data holds
// the one configured for this participant.
MOXCdrTypeCode *registrationTypeCode(const PRESTypePlugin *plugin, void *participantData) {
    MOXCdrTypeCode *typeCode = plugin->typeCode;
    if (typeCode != nullptr && PRESTypePlugin_isBuiltinTypeTypePlugin(plugin)) {
        const auto *data =
            static_cast<const PRESTypePluginDefaultParticipantData *>(participantData);
        if (data->builtinTypeConfig != nullptr &&
            data->builtinTypeConfig->builtinTypeCode != nullptr) {
            typeCode = data->builtinTypeConfig->builtinTypeCode;
        }
    }
    return typeCode;
}

// Whether content filters must run on this type's serialized samples.
bool filterOnSerialized(const PRESTypePlugin *plugin, const char *typeName, int32_t *flag) {
    MOXCdrBoolean external = 0;
    if (!MOXCdrTypeCodeUtils_type_has_external_members(plugin->typeCode, &external)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_ss, "check for external members",
                          typeName);
        return false;
    }
    *flag = 0;
    if (external) {
        *flag = 1;
        PRESLog_local(kSubmodule, &MOX_LOG_ANY_ss,
                      "Type requires content-filtering on serialized format because it contains "
                      "external members: ",
                      typeName);
    } else if (plugin->typePluginKind == PRES_TYPEPLUGIN_KIND_FILTER_ON_INHERITANCE) {
        MOXCdrBoolean inherits = 0;
        *flag = MOXCdrTypeCodeUtils_type_uses_inheritance(plugin->typeCode, &inherits) && inherits
                    ? 1
                    : 0;
        if (*flag) {
            PRESLog_local(kSubmodule, &MOX_LOG_ANY_ss,
                          "Type requires content-filtering on serialized format: ", typeName);
        }
    } else if (plugin->typePluginKind == PRES_TYPEPLUGIN_KIND_FILTER_ALWAYS) {
        *flag = 1;
    }
    return true;
}

// Steps 5 to 7 of unregistering, on the record the cursor stands on with its
// read-write area open: detach, remove, and give back the name and the
// TypeObject count.
bool unregisterAtCursor(PRESParticipant *participant, TableCursor &cursor, PRESLocalTypeRW *rw,
                        REDAWorker *worker) {
    const auto *ro = cursor.readOnly<PRESLocalTypeRO>();
    const auto *key = cursor.key<REDAWeakReference>();
    if (ro == nullptr || key == nullptr) {
        cursor.finishModify();
        return false;
    }
    if (ro->typePlugin.onParticipantDetached != nullptr) {
        ro->typePlugin.onParticipantDetached(rw->participantData);
    }
    rw->participantData = nullptr;
    const REDAWeakReference typeObject = ro->typeObjectWR;
    const REDAWeakReference name = *key;
    cursor.finishModify();
    if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove record from table");
        return false;
    }
    (void)PRESParticipant_removeStringWeakReference(participant, &name, worker);
    if (isSet(typeObject) &&
        !PRESParticipant_removeTypeObject(participant, &typeObject, 1, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "TypeObject from table");
    }
    return true;
}

// The registered type of typeName: the cursor on its record.
bool gotoTypeName(PRESParticipant *participant, TableCursor &cursor, const char *typeName,
                  REDAWorker *worker) {
    REDAWeakReference name;
    return cursor &&
           PRESParticipant_lookupStringWeakReference(participant, &name, typeName, worker) &&
           cursor.gotoKey(&name);
}

} // namespace

extern "C" {

int PRESParticipant_registerType(struct PRESParticipant *participant, int *failReason,
                                 const struct PRESTypePlugin *typePlugin, const char *typeName,
                                 void *registrationData, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESLocalTypeRO ro;
    std::memset(&ro, 0, sizeof(ro));
    PRESTypePlugin_copy(&ro.typePlugin, typePlugin);
    unset(&ro.typeObjectWR);
    TableCursor cursor = localTypeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    REDAWeakReference name;
    int stringFailReason = PRES_RETURN_ERROR;
    if (!PRESParticipant_addStringWeakReference(participant, &stringFailReason, &name, typeName,
                                                worker)) {
        setFailReason(failReason, stringFailReason);
        return 0;
    }
    ro.registrationData = registrationData;
    const PRESSequenceProperty &properties =
        participant->property.parameter.propertyQosPolicy.properties;
    const PRESParticipantTypePluginInfo info{
        {static_cast<int32_t>(properties.length), properties.properties},
        &participant->property,
        participant->userObject};
    void *participantData = typePlugin->onParticipantAttached != nullptr
                                ? typePlugin->onParticipantAttached(registrationData, &info, 1,
                                                                    nullptr, typePlugin->typeCode)
                                : nullptr;
    if (participantData == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_ATTACH_TYPE_PLUGIN_FAILURE);
        (void)PRESParticipant_removeStringWeakReference(participant, &name, worker);
        return 0;
    }
    MOXCdrTypeCode *typeCode = registrationTypeCode(typePlugin, participantData);
    ro.typePlugin.typeCode = typeCode;
    static_cast<PRESTypePluginDefaultParticipantData *>(participantData)->participant = participant;

    bool registered = false;
    do {
        if (typeCode != nullptr) {
            if (!PRESParticipant_assertTypeObjectFromTypeCode(participant, &ro.typeObjectWR,
                                                              typeCode, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_ss,
                                  "Assert TypeObject from typeCode: ", typeName);
                break;
            }
            if (!isSet(ro.typeObjectWR)) {
                if (participant->property.typeObjectMaxSerializedLength == 0) {
                    PRESLog_local(kSubmodule, &MOX_LOG_ANY_ss,
                                  "TypeObject could not be registered with type ", typeName);
                } else {
                    PRESLog_warn(kSubmodule, &MOX_LOG_ANY_ss,
                                 "TypeObject could not be registered with type ", typeName);
                }
            }
            if (typePlugin->typeCode != nullptr &&
                !filterOnSerialized(typePlugin, typeName, &ro.filterOnSerialized)) {
                break;
            }
        }
        int reason = 0;
        int exists = 0;
        REDAWeakReference self;
        auto *rw = static_cast<PRESLocalTypeRW *>(
            REDACursor_assertAndModifyReadWriteArea(cursor.get(), &reason, &exists, &self, &name,
                                                    &ro, participant->topicSemaphoreExclusiveArea));
        if (rw != nullptr && !exists) {
            rw->participantData = participantData;
            cursor.finishModify();
            registered = true;
        } else if (rw != nullptr) {
            cursor.finishModify();
            PRESLog_local(kSubmodule, &PRES_LOG_PARTICIPANT_NAME_NOT_UNIQUE_s, typeName);
            setFailReason(failReason, PRES_RETURN_ALREADY_EXISTS);
        } else if (reason == REDA_RETURN_RECORD_MISMATCH) {
            PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_NAME_NOT_UNIQUE_s, typeName);
            setFailReason(failReason, PRES_RETURN_PRECONDITION_NOT_MET);
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, typeName);
        }
    } while (false);
    if (registered) {
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    if (isSet(ro.typeObjectWR)) {
        (void)PRESParticipant_removeTypeObject(participant, &ro.typeObjectWR, 1, worker);
    }
    cursor.finish();
    if (typePlugin->onParticipantDetached != nullptr) {
        typePlugin->onParticipantDetached(participantData);
    }
    (void)PRESParticipant_removeStringWeakReference(participant, &name, worker);
    return 0;
}

int PRESParticipant_unregisterType(struct PRESParticipant *participant, int *failReason,
                                   const char *typeName, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    // Records removed earlier are finalized first.
    REDADatabase *database = participantTableDatabase(participant);
    if (database == nullptr || !REDADatabase_cleanup(database, nullptr, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_DELETE_s, "database cleanup");
        return 0;
    }
    TableCursor cursor = localTypeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    REDAWeakReference name;
    if (!PRESParticipant_lookupStringWeakReference(participant, &name, typeName, worker)) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "string WR not found");
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    if (!cursor.gotoKey(&name)) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "type not found in database");
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    auto *rw =
        static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "type rw area not found");
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    if (rw->topicCount != 0) {
        cursor.finishModify();
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "still topics attached to type");
        return 0;
    }
    if (!unregisterAtCursor(participant, cursor, rw, worker)) {
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_unregisterAllTypes(struct PRESParticipant *participant, int *failReason,
                                       struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant->cursors.localType == nullptr) {
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    TableCursor cursor = localTypeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    REDACursor_gotoTopFnc(cursor.get());
    // A removed record keeps its links: the walk goes on from it.
    while (REDACursor_gotoNextFnc(cursor.get())) {
        auto *rw =
            static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "type rw area not found");
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        if (rw->topicCount != 0) {
            cursor.finishModify();
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "still topics attached to type");
            return 0;
        }
        if (!unregisterAtCursor(participant, cursor, rw, worker)) {
            return 0;
        }
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

const struct PRESTypePlugin *PRESParticipant_lookupTypePlugin(struct PRESParticipant *participant,
                                                              const char *typeName,
                                                              struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.localType, kTable, worker, true);
    if (!gotoTypeName(participant, cursor, typeName, worker)) {
        return nullptr;
    }
    const auto *ro =
        static_cast<const PRESLocalTypeRO *>(REDACursor_getReadOnlyAreaFnc(cursor.get()));
    return ro != nullptr ? &ro->typePlugin : nullptr;
}

int PRESParticipant_lookupLocalTypeTypeObjectWR(struct PRESParticipant *participant,
                                                struct REDAWeakReference *typeObject,
                                                const char *typeName, struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.localType, kTable, worker, true);
    if (!gotoTypeName(participant, cursor, typeName, worker)) {
        return 0;
    }
    const auto *ro =
        static_cast<const PRESLocalTypeRO *>(REDACursor_getReadOnlyAreaFnc(cursor.get()));
    if (ro == nullptr) {
        return 0;
    }
    *typeObject = ro->typeObjectWR;
    return 1;
}

int PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(
    struct PRESParticipant *participant, struct REDAWeakReference *localType,
    const struct REDAWeakReference *typeString, struct REDAWorker *worker) {
    TableCursor cursor = localTypeCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoKey(typeString)) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_TYPE_NOT_REGISTERED);
        return 0;
    }
    if (!cursor.weakReference(localType)) {
        return 0;
    }
    auto *rw = cursor.modify<PRESLocalTypeRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->topicCount = saturatingAdd(rw->topicCount, 1);
    return 1;
}

int PRESParticipant_changeLocalTopicCountInLocalType(struct PRESParticipant *participant,
                                                     int32_t delta,
                                                     const struct REDAWeakReference *localType,
                                                     struct REDAWorker *worker) {
    TableCursor cursor = localTypeCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(localType)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw = cursor.modify<PRESLocalTypeRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->topicCount = saturatingAdd(rw->topicCount, delta);
    return 1;
}

const struct PRESTypePlugin *
PRESParticipant_getTypePluginFromLocalType(struct PRESParticipant *participant,
                                           const struct REDAWeakReference *localType,
                                           struct REDAWorker *worker) {
    TableCursor cursor = localTypeCursor(participant, worker);
    if (!cursor) {
        return nullptr;
    }
    if (!cursor.gotoReference(localType)) {
        cursor.logGotoReferenceFailure();
        return nullptr;
    }
    const auto *ro = cursor.readOnly<PRESLocalTypeRO>();
    return ro != nullptr ? &ro->typePlugin : nullptr;
}

int PRESParticipant_getTypeStringWeakReferenceFromLocalType(
    struct PRESParticipant *participant, struct REDAWeakReference *typeString,
    const struct REDAWeakReference *localType, struct REDAWorker *worker) {
    TableCursor cursor = localTypeCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(localType)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    const auto *key = cursor.key<REDAWeakReference>();
    if (key == nullptr) {
        return 0;
    }
    *typeString = *key;
    return 1;
}

int PRESParticipant_lookupTypePluginParticipantData(struct PRESParticipant *participant,
                                                    const struct REDAWeakReference *localTopic,
                                                    void **participantData,
                                                    struct REDAWorker *worker) {
    REDAWeakReference localType;
    {
        TableCursor topics(participant->cursors.localTopic[0],
                           PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC, worker);
        if (!topics) {
            return 0;
        }
        if (!topics.gotoReference(localTopic)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_INVALID_TOPIC);
            return 0;
        }
        const auto *ro = topics.readOnly<PRESLocalTopicRO>();
        if (ro == nullptr) {
            return 0;
        }
        localType = ro->localTypeWR;
    }
    TableCursor cursor = localTypeCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(&localType)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    void *data = nullptr;
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &data, sizeof(data),
                                      offsetof(PRESLocalTypeRW, participantData), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kTable);
        return 0;
    }
    *participantData = data;
    return 1;
}

} // extern "C"
