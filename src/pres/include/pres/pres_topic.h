/* pres/pres_topic.h: the participant's local topics and its topic/type table.
 *
 * A local topic binds a topic name to a registered type and holds the topic's
 * property, listener and inconsistent-topic status. The PRESTopic handle lives
 * inside the topic's record and stays valid until the destroy that removes
 * the record. Every find that returns a topic counts it, and a destroy first
 * gives such counts back; a topic with local endpoints cannot be destroyed.
 *
 * The topic/type table holds one record per (topic name, type name) pair the
 * participant knows, from its enabled local topics and from the remote
 * endpoints discovery announced. The outer layer names a pair by a 16-byte
 * instance handle: the enabled local topic's handle, or {0, slot,
 * 0xFFFFFFFF, epoch} of the pair's record (big-endian words). A handle from
 * outside resolves only to a record of this table; anything else answers 0.
 *
 * Every operation takes the calling worker last. */
#ifndef pres_topic_h
#define pres_topic_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_condition.h"
#include "pres/pres_qos.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_sequence.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct PRESTopicListener;
struct PRESLocalTypeRO;
struct REDACursor;
struct REDAWorker;

/* The presentation layer's topic QoS. The members from durability to
 * dataRepresentation cannot change once the topic is enabled. */
struct PRESTopicProperty {
    struct PRESDurabilityQosPolicy durability;
    struct PRESDurabilityServiceQosPolicy durabilityService;
    struct PRESOwnershipQosPolicy ownership;
    struct PRESLivelinessQosPolicy liveliness;
    struct PRESReliabilityQosPolicy reliability;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    struct PRESHistoryQosPolicy history;
    struct PRESResourceLimitsQosPolicy resourceLimits;
    /* Nonzero keeps the topic when the participant destroys all its
     * entities (the library's own topics); 0 by default. */
    int32_t keepOnDestroyAll;
    struct PRESDataRepresentationQosPolicy dataRepresentation;
    struct MOXNtpTime deadline;
    struct MOXNtpTime latencyBudget;
    int32_t transportPriority;
    struct MOXNtpTime lifespan;
    /* The topic's own copy sits in a buffer of the participant's topic data
     * pool, present only while the topic data is not empty. */
    struct PRESSequenceOctet topicData;
};

#define PRES_TOPIC_STATE_CREATED 0
#define PRES_TOPIC_STATE_ENABLED 1
#define PRES_TOPIC_STATE_DESTROYED 3

/* The handle callers hold; it begins with the entity head of
 * pres/pres_service.h. */
struct PRESTopic {
    int32_t state; /* PRES_TOPIC_STATE_* */
    struct MIGRtpsGuid guid;
    struct PRESParticipant *participant;
    struct PRESStatusCondition statusCondition;
    void *userObject; /* the record's user object area, or NULL */
    struct REDAWeakReference selfWR;
    struct REDAWeakReference topicTypeWR; /* set while the topic is enabled */
};

/* ---- local topics ---- */

/* objectId: a full object id, or only an entity kind (at most 0xFF), which
 * gets (++counter << 8) | kind. NULL property: the default property. The
 * topic data is copied into the participant's pool. Fails for a type name
 * that is not registered, a name that is not unique (with the
 * "dds.participant.allow_duplicate_topic" property the pair must be unique)
 * and past the participant's user-topic limit. */
PAVO_EXPORT struct PRESTopic *PRESParticipant_createTopic(
    struct PRESParticipant *participant, int *failReason, int *autoenableCreatedEntities,
    const char *topicName, const char *typeName, uint32_t objectId,
    const struct PRESTopicProperty *property, const struct PRESTopicListener *listener,
    uint32_t listenerMask, struct REDAWorker *worker);
/* An enabled topic of that name (and type when given) with its find count
 * increased, waiting until timeout (NULL: no limit; zero or negative: no
 * wait) for one to be enabled; NULL otherwise. */
PAVO_EXPORT struct PRESTopic *PRESParticipant_findTopic(struct PRESParticipant *participant,
                                                        const char *topicName, const char *typeName,
                                                        const struct MOXNtpTime *timeout,
                                                        struct REDAWorker *worker);
/* The first topic of that name, counted nowhere; NULL when none. */
PAVO_EXPORT struct PRESTopic *PRESParticipant_lookupTopic(struct PRESParticipant *participant,
                                                          const char *topicName,
                                                          struct REDAWorker *worker);
/* Binds the topic to its topic/type pair and wakes the finders of its name. */
PAVO_EXPORT int PRESTopic_enable(struct PRESTopic *topic, int *failReason,
                                 struct REDAWorker *worker);
/* The cursor stands on the topic's record with the table locked. */
PAVO_EXPORT int PRESParticipant_enableOneTopicWithCursor(struct PRESParticipant *participant,
                                                         int *failReason, struct REDACursor *cursor,
                                                         struct REDAWorker *worker);
/* The property a topic made without one gets. */
PAVO_EXPORT void PRESTopicProperty_getDefault(struct PRESTopicProperty *property);
/* Gives back one find, or removes the topic when no find is left;
 * PRES_RETURN_ENTITY_NOT_EMPTY while it has local endpoints. */
PAVO_EXPORT int PRESParticipant_destroyTopic(struct PRESParticipant *participant, int *failReason,
                                             struct PRESTopic *topic, struct REDAWorker *worker);
/* The cursor stands on the record with the table locked and readWriteArea
 * open; force ignores the finds (not the endpoints). */
PAVO_EXPORT int PRESParticipant_destroyOneTopicWithCursor(struct PRESParticipant *participant,
                                                          int *failReason,
                                                          struct REDACursor *cursor,
                                                          void *readWriteArea, int force,
                                                          struct REDAWorker *worker);
/* PRES_RETURN_IMMUTABLE_POLICY when an enabled topic's immutable member would
 * change. The topic data is copied into the topic's own buffer; the pub/sub
 * service is told when an enabled topic's data changed. */
PAVO_EXPORT int PRESTopic_setProperty(struct PRESTopic *topic, int *failReason,
                                      const struct PRESTopicProperty *property,
                                      struct REDAWorker *worker);
/* The topic data goes into the caller's buffer when property->topicData has
 * one (else its buffer is set NULL and its length and maximum kept). */
PAVO_EXPORT int PRESTopic_getProperty(struct PRESTopic *topic, struct PRESTopicProperty *property,
                                      struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_getPropertyFromLocalTopic(struct PRESParticipant *participant,
                                                          struct PRESTopicProperty *property,
                                                          const struct REDAWeakReference *topic,
                                                          struct REDAWorker *worker);
/* The record's own sequence: its buffer is the record's, not a copy. */
PAVO_EXPORT int PRESParticipant_getTopicDataFromLocalTopic(struct PRESParticipant *participant,
                                                           struct PRESSequenceOctet *topicData,
                                                           const struct REDAWeakReference *topic,
                                                           struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_changeLocalEndpointCountInLocalTopic(struct PRESParticipant *participant,
                                                     const struct REDAWeakReference *topic,
                                                     int32_t delta, struct REDAWorker *worker);
/* The names live in the string table; valid while the topic exists. */
PAVO_EXPORT const char *PRESTopic_getTopicName(struct PRESTopic *topic, struct REDAWorker *worker);
PAVO_EXPORT const char *PRESTopic_getTopicNameFromWR(const struct REDAWeakReference *topic,
                                                     struct PRESParticipant *participant,
                                                     struct REDAWorker *worker);
PAVO_EXPORT const char *PRESTopic_getTypeName(struct PRESTopic *topic, struct REDAWorker *worker);
/* A copy of the topic's local type's read-only area. */
PAVO_EXPORT int PRESTopic_getLocalTypeRO(const struct REDAWeakReference *topic,
                                         struct PRESLocalTypeRO *readOnlyArea,
                                         struct PRESParticipant *participant,
                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESTopic_getTypeObjectWR(const struct REDAWeakReference *topic,
                                          struct REDAWeakReference *typeObject,
                                          struct PRESParticipant *participant,
                                          struct REDAWorker *worker);
PAVO_EXPORT int PRESTopic_typeRequiresFilterOnSerialized(const struct REDAWeakReference *topic,
                                                         int32_t *required,
                                                         struct PRESParticipant *participant,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESTopic_getGuid(const struct PRESTopic *topic, struct MIGRtpsGuid *guid);
/* The GUID's words big-endian, length 16, kind 1. */
PAVO_EXPORT int PRESTopic_getInstanceHandle(const struct PRESTopic *topic,
                                            struct PRESInstanceHandle *handle);
PAVO_EXPORT int PRESParticipant_getInstanceHandleFromLocalTopic(
    struct PRESParticipant *participant, struct PRESInstanceHandle *handle,
    const struct REDAWeakReference *topic, struct REDAWorker *worker);
PAVO_EXPORT int PRESTopic_isEnabled(const struct PRESTopic *topic);
PAVO_EXPORT void *PRESTopic_getUserObject(const struct PRESTopic *topic);
/* Every topic, the library's own included; 0 on failure. */
PAVO_EXPORT int PRESParticipant_getUserTopicCount(struct PRESParticipant *participant,
                                                  struct REDAWorker *worker);
/* Enter and leave the participant's exclusive area. */
PAVO_EXPORT int PRESParticipant_lockAllTopics(struct PRESParticipant *participant, int *failReason,
                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_unlockAllTopics(struct PRESParticipant *participant,
                                                int *failReason, struct REDAWorker *worker);
/* A started cursor before the first topic, or NULL; handed back with
 * PRESParticipant_returnUserTopicIterator. */
PAVO_EXPORT struct REDACursor *PRESParticipant_getTopicIterator(struct PRESParticipant *participant,
                                                                int *failReason,
                                                                struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipant_returnUserTopicIterator(struct PRESParticipant *participant,
                                                         struct REDACursor *iterator);
/* The next topic whose object id ends in the kind byte; NULL at the end
 * (PRES_RETURN_OK) or on failure. */
PAVO_EXPORT struct PRESTopic *PRESParticipant_getNextTopic(struct PRESParticipant *participant,
                                                           int *failReason,
                                                           struct REDACursor *iterator,
                                                           int32_t kind, struct REDAWorker *worker);
/* The "localTopic" table's record finalizer (data: the participant): hands
 * the user object to the entity finalization listener and returns the topic
 * data buffer to its pool. */
PAVO_EXPORT void PRESParticipant_finalizeLocalTopicRecord(void *participant, const void *key,
                                                          const void *readOnlyArea,
                                                          void *readWriteArea,
                                                          struct REDAWorker *worker);

/* ---- the topic/type table ---- */

/* Binds an enabled local topic to its pair; inconsistentCount receives 0. */
PAVO_EXPORT int PRESParticipant_assertTopicTypeWeakReference(
    struct PRESParticipant *participant, int *failReason, struct REDAWeakReference *topicType,
    int32_t *inconsistentCount, const struct REDAWeakReference *topicString,
    const struct REDAWeakReference *typeString, const struct REDAWeakReference *localTopic,
    struct REDAWorker *worker);
/* Unbinds the local topic; the pair goes with its last use. */
PAVO_EXPORT int
PRESParticipant_removeTopicTypeWeakReference(struct PRESParticipant *participant,
                                             const struct REDAWeakReference *topicType,
                                             struct REDAWorker *worker);
/* 1 when the topic is enabled. */
PAVO_EXPORT int PRESParticipant_getTopicTypeWR(struct PRESParticipant *participant,
                                               struct REDAWeakReference *topicType,
                                               const struct REDAWeakReference *localTopic,
                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_lookupLocalTopicWR(struct PRESParticipant *participant,
                                                   struct REDAWeakReference *localTopic,
                                                   const char *topicName,
                                                   struct REDAWorker *worker);
/* Counts one remote endpoint of the pair, interning the names. */
PAVO_EXPORT int PRESParticipant_addRemoteTopicType(struct PRESParticipant *participant,
                                                   int *failReason,
                                                   struct REDAWeakReference *topicType,
                                                   const char *topicName, const char *typeName,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_lookupRemoteTopicType(struct PRESParticipant *participant,
                                                      struct REDAWeakReference *topicType,
                                                      const char *topicName, const char *typeName,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_isRemoteTopicTypeIgnored(struct PRESParticipant *participant,
                                                         const struct REDAWeakReference *topicType,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_removeRemoteTopicType(struct PRESParticipant *participant,
                                                      const struct REDAWeakReference *topicType,
                                                      struct REDAWorker *worker);
/* A string reference given for a side is used instead of its record;
 * cursor (may be NULL) is a started cursor of this table. */
PAVO_EXPORT int PRESParticipant_equalTopicName(struct PRESParticipant *participant,
                                               const struct REDAWeakReference *first,
                                               const struct REDAWeakReference *firstTopicString,
                                               const struct REDAWeakReference *second,
                                               const struct REDAWeakReference *secondTopicString,
                                               struct REDACursor *cursor,
                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_equalTypeName(struct PRESParticipant *participant,
                                              const struct REDAWeakReference *first,
                                              const struct REDAWeakReference *second,
                                              struct REDACursor *cursor, struct REDAWorker *worker);
/* Each buffer given holds its maximum length plus the NUL. */
PAVO_EXPORT int PRESParticipant_copyStringsFromTopicType(struct PRESParticipant *participant,
                                                         char *topicName, int topicNameMaximum,
                                                         char *typeName, int typeNameMaximum,
                                                         struct REDAWeakReference *localTopic,
                                                         const struct REDAWeakReference *topicType,
                                                         struct REDACursor *cursor,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_getTopicTypeByHandle(struct PRESParticipant *participant,
                                                     struct REDAWeakReference *topicType,
                                                     const struct PRESInstanceHandle *handle,
                                                     struct REDAWorker *worker);
/* PRES_RETURN_UNSUPPORTED for a pair without local topic. */
PAVO_EXPORT int PRESParticipant_getTopicPropertyByHandle(
    struct PRESParticipant *participant, int *failReason, struct PRESTopicProperty *property,
    char *topicName, int topicNameMaximum, char *typeName, int typeNameMaximum,
    const struct PRESInstanceHandle *handle, struct REDAWorker *worker);
/* The pair stays known as ignored; its remote endpoints are removed. */
PAVO_EXPORT int PRESParticipant_ignoreTopicByHandle(struct PRESParticipant *participant,
                                                    int *failReason,
                                                    const struct PRESInstanceHandle *handle,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_lockTopicType(struct PRESParticipant *participant,
                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_unlockTopicType(struct PRESParticipant *participant,
                                                struct REDAWorker *worker);
PAVO_EXPORT struct REDACursor *
PRESParticipant_getTopicTypeIterator(struct PRESParticipant *participant, int *recordCount,
                                     struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipant_returnTopicTypeIterator(struct PRESParticipant *participant,
                                                         struct REDACursor *iterator);
/* Between begin and end the table stays locked for the worker. */
PAVO_EXPORT int PRESParticipant_beginGetTopicTypes(struct PRESParticipant *participant,
                                                   struct REDACursor **iterator, int *recordCount,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_endGetTopicTypes(struct PRESParticipant *participant,
                                                 struct REDACursor *iterator,
                                                 struct REDAWorker *worker);
/* 1 and the next pair's handle (the participant's own built-in topics are
 * skipped); 0 at the end (PRES_RETURN_OK) or on failure. */
PAVO_EXPORT int PRESParticipant_getNextTopicType(struct PRESParticipant *participant,
                                                 int *failReason, struct REDACursor *iterator,
                                                 struct PRESInstanceHandle *handle,
                                                 struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
