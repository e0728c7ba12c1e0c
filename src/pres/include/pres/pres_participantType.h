/* pres/pres_participantType.h: the participant's local types and its table of
 * TypeObjects.
 *
 * Registering a type keeps a copy of its type plugin, attaches the plugin to
 * the participant and counts the type's TypeObject in the TypeObject table.
 * The TypeCode and the registration data stay the caller's and must outlive
 * the registration. A type cannot be unregistered while topics use it.
 *
 * The TypeObject table keeps one copy of each distinct TypeObject, counted
 * apart for local types and remote endpoints. A TypeObject asserted under
 * the key of a record that holds a different TypeObject is not counted: its
 * holder is then matched by type names. An unset weak reference (NULL
 * manager or index 0xFFFFFFFF) stands for no TypeObject everywhere.
 *
 * Every operation takes the calling worker last. */
#ifndef pres_participantType_h
#define pres_participantType_h
#include "cdr/cdr_typeCode.h"
#include "cdr/cdr_typeObject.h"
#include "osapi/osapi_export.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct MOXCdrTypeObjectAssignabilityProperty;
struct REDACursor;
struct REDAWorker;

/* What a type plugin's onParticipantAttached is told of the participant:
 * its current property list (entries of struct PRESProperty), the
 * participant's property record, and the participant's user object. */
struct PRESParticipantTypePluginInfo {
    struct PRESTypePluginAttributeList properties;
    const void *participantProperty;
    void *participantUserObject;
};

/* The read-only area of a registered type. For a built-in type plugin the
 * plugin copy's typeCode is the one of its participant data. */
struct PRESLocalTypeRO {
    struct PRESTypePlugin typePlugin;
    void *registrationData;
    struct REDAWeakReference typeObjectWR; /* unset when none was counted */
    int32_t filterOnSerialized;            /* content filters run on serialized samples */
};

/* Kinds of type plugins whose content filters run on serialized data: by
 * inheritance, and always. */
#define PRES_TYPEPLUGIN_KIND_FILTER_ON_INHERITANCE 0x432B2B
#define PRES_TYPEPLUGIN_KIND_FILTER_ALWAYS 0x341D1D

/* ---- local types ---- */

/* PRES_RETURN_ALREADY_EXISTS for a name registered with an equal plugin,
 * PRES_RETURN_PRECONDITION_NOT_MET with a different one; a failed
 * registration undoes all it took. */
PAVO_EXPORT int PRESParticipant_registerType(struct PRESParticipant *participant, int *failReason,
                                             const struct PRESTypePlugin *typePlugin,
                                             const char *typeName, void *registrationData,
                                             struct REDAWorker *worker);
/* PRES_RETURN_NOT_FOUND for an unknown name; fails while topics use it. */
PAVO_EXPORT int PRESParticipant_unregisterType(struct PRESParticipant *participant, int *failReason,
                                               const char *typeName, struct REDAWorker *worker);
/* Stops at the first type that topics still use. */
PAVO_EXPORT int PRESParticipant_unregisterAllTypes(struct PRESParticipant *participant,
                                                   int *failReason, struct REDAWorker *worker);
/* The plugin copy inside the type's record, valid while it is registered. */
PAVO_EXPORT const struct PRESTypePlugin *
PRESParticipant_lookupTypePlugin(struct PRESParticipant *participant, const char *typeName,
                                 struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_lookupLocalTypeTypeObjectWR(struct PRESParticipant *participant,
                                                            struct REDAWeakReference *typeObject,
                                                            const char *typeName,
                                                            struct REDAWorker *worker);
/* Counts one topic in the type named by its string record. */
PAVO_EXPORT int PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(
    struct PRESParticipant *participant, struct REDAWeakReference *localType,
    const struct REDAWeakReference *typeString, struct REDAWorker *worker);
/* Adds delta to the type's topic count. */
PAVO_EXPORT int
PRESParticipant_changeLocalTopicCountInLocalType(struct PRESParticipant *participant, int32_t delta,
                                                 const struct REDAWeakReference *localType,
                                                 struct REDAWorker *worker);
PAVO_EXPORT const struct PRESTypePlugin *
PRESParticipant_getTypePluginFromLocalType(struct PRESParticipant *participant,
                                           const struct REDAWeakReference *localType,
                                           struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_getTypeStringWeakReferenceFromLocalType(
    struct PRESParticipant *participant, struct REDAWeakReference *typeString,
    const struct REDAWeakReference *localType, struct REDAWorker *worker);
/* The plugin's participant data of a local topic's type. */
PAVO_EXPORT int
PRESParticipant_lookupTypePluginParticipantData(struct PRESParticipant *participant,
                                                const struct REDAWeakReference *localTopic,
                                                void **participantData, struct REDAWorker *worker);

/* ---- the TypeObject table ---- */

/* Counts the TypeObject of a local type's TypeCode. 1 unless a table
 * operation failed; the reference is set only when it was counted. */
PAVO_EXPORT int PRESParticipant_assertTypeObjectFromTypeCode(struct PRESParticipant *participant,
                                                             struct REDAWeakReference *typeObject,
                                                             const struct MOXCdrTypeCode *typeCode,
                                                             struct REDAWorker *worker);
/* Counts a given TypeObject under its 16-byte key: as a remote endpoint's
 * when remote is nonzero, else as a local type's. The table keeps its own
 * copy. */
PAVO_EXPORT int PRESParticipant_assertTypeObject(struct PRESParticipant *participant,
                                                 int *failReason,
                                                 struct REDAWeakReference *typeObjectOut,
                                                 const unsigned char *key,
                                                 const MOXCdrTypeObject *typeObject, int remote,
                                                 struct REDAWorker *worker);
/* Drops one use: a local type's when local is nonzero, else a remote
 * endpoint's. 1 also when the record is gone. */
PAVO_EXPORT int PRESParticipant_removeTypeObject(struct PRESParticipant *participant,
                                                 const struct REDAWeakReference *typeObject,
                                                 int local, struct REDAWorker *worker);
/* The record's TypeObject, valid while the caller's use keeps it counted.
 * cursor (may be NULL) is a started cursor of this table. */
PAVO_EXPORT const MOXCdrTypeObject *
PRESParticipant_getTypeObject(struct PRESParticipant *participant, unsigned char *key,
                              const struct REDAWeakReference *typeObject, struct REDACursor *cursor,
                              struct REDAWorker *worker);
/* A copy owned by the caller, given back to the participant's TypeObject
 * factory; outsidePool takes it from the heap. */
PAVO_EXPORT MOXCdrTypeObject *
PRESParticipant_getTypeObjectCopy(struct PRESParticipant *participant, unsigned char *key,
                                  const struct REDAWeakReference *typeObject, int outsidePool,
                                  struct REDAWorker *worker);
/* 1 when the types match: the same record, assignable (assignability set)
 * or equal with equal names. */
PAVO_EXPORT int
PRESParticipant_compareTypeObjects(struct PRESParticipant *participant,
                                   const struct REDAWeakReference *first,
                                   const struct REDAWeakReference *second, int assignability,
                                   const struct MOXCdrTypeObjectAssignabilityProperty *property,
                                   struct REDACursor *cursor, struct REDAWorker *worker);
/* -1 on failure. */
PAVO_EXPORT int PRESParticipant_getTypeObjectCount(struct PRESParticipant *participant,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_lockTypeObjectTable(struct PRESParticipant *participant,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_unlockTypeObjectTable(struct PRESParticipant *participant,
                                                      struct REDAWorker *worker);
PAVO_EXPORT struct REDACursor *
PRESParticipant_getTypeObjectTableIterator(struct PRESParticipant *participant, int *recordCount,
                                           struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipant_returnTypeObjectTableIterator(struct PRESParticipant *participant,
                                                               struct REDACursor *iterator);
/* Between begin and end the table stays locked for the worker. */
PAVO_EXPORT int PRESParticipant_beginGetTypeObjectTable(struct PRESParticipant *participant,
                                                        struct REDACursor **iterator,
                                                        int *recordCount,
                                                        struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_endGetTypeObjectTable(struct PRESParticipant *participant,
                                                      struct REDACursor *iterator,
                                                      struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
