/* pres/pres_contentFilter.h: content filter classes, the compiled filter
 * policies and textual filter properties built from them, and
 * content-filtered topics with the readers attached to them.
 *
 * A class is registered in a participant under a name and counted by the
 * content-filtered topics that use it; it cannot be unregistered while it is
 * in use. Every participant registers "MOXSQLFILTER" at creation, whose
 * operations pass every sample.
 *
 * A content-filtered topic counts as one local endpoint of its related topic.
 * Its handle stays valid until the destroy that removes its record. Creation
 * copies the expression and takes the parameter array over (one aligned heap
 * buffer that the record frees); an update takes a heap string and an
 * aligned heap buffer, which become the record's or are freed once the
 * record is reached, and stay the caller's on a failure before that.
 *
 * Every operation takes the calling worker last. */
#ifndef pres_contentFilter_h
#define pres_contentFilter_h
#include "osapi/osapi_export.h"
#include "pres/pres_qos.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct PRESService;
struct PRESTopic;
struct MOXCdrTypeCode;
struct REDACursor;
struct REDAWorker;

/* ---- content filter classes ---- */

/* error: 0 success, 1 error, 2 a lesser failure (a warning). typeCode and
 * typeOperation are words 29 and 43 of the related topic's type plugin.
 * previousHandle is NULL or a handle the class takes care of. */
typedef void *(*PRESContentFilterCompileFunction)(
    int32_t context, void *filterObject, const char *expression, const char *const *parameters,
    int32_t parameterCount, struct MOXCdrTypeCode *typeCode,
    PRESTypePluginOuterOperation typeOperation, void *previousHandle, int *error);
/* Nonzero when the sample passes. */
typedef int (*PRESContentFilterEvaluateFunction)(int32_t context, void *filterObject, void *handle,
                                                 const void *sample, const void *filterInformation);
typedef int (*PRESContentFilterQueryFunction)(int32_t context, void *filterObject, void *handle,
                                              const void *query);
typedef void (*PRESContentFilterFinalizeFunction)(int32_t context, void *filterObject,
                                                  void *handle);
/* The writer-side operations: called by writers, never by the participant.
 * writerEvaluate evaluates a written sample for all the writer's readers of
 * the class at once: sample is a MOXCdrStream positioned past the
 * encapsulation header when serialized is 1, else the user sample. It
 * returns a PRESDDSSequence of PRESPsServiceFilteredReaderCookie
 * (pres_psService.h), one per reader whose filter passed the sample, which
 * the writer gives back through writerReturnResult, or NULL when it fails. */
typedef void *(*PRESContentFilterWriterEvaluateFunction)(void *filterObject, void *writerFilterData,
                                                         const void *sample,
                                                         const void *information, int serialized);
typedef void (*PRESContentFilterWriterRemoveReaderFunction)(
    void *filterObject, void *writerFilterData, const struct REDAWeakReference *readerMatch);
typedef void *(*PRESContentFilterWriterAttachFunction)(void *filterObject,
                                                       const void *writerDescription, int *error);
typedef void (*PRESContentFilterWriterDetachFunction)(void *filterObject, void *writerFilterData);
typedef void (*PRESContentFilterWriterReturnResultFunction)(void *filterObject,
                                                            void *writerFilterData, void *result);
typedef void (*PRESContentFilterOperation)(void);

/* A run of stored payloads that a topic query's history walk hands to the
 * class's query operation (its query argument; query conditions pass
 * NULL), so that one call evaluates what would take one evaluateOnSerialized
 * call each. Each payload is a serialized sample, its 4-octet encapsulation
 * header first: a plain CDR encapsulation of the byte order named, not
 * compressed, checked by the walk; the data and their alignment origin
 * begin after the header. The class evaluates the payloads in order, each
 * as its evaluateOnSerialized would on a stream over it positioned after
 * the header, with the payload's filter information, and stops after the
 * first that passes. It sets evaluated to the number it evaluated and
 * passed to nonzero when the last of them passed, and returns 1. A class
 * that does not evaluate runs returns 0 (the walk then calls
 * evaluateOnSerialized on each payload itself); a class may also evaluate
 * fewer without a pass, and the walk evaluates the rest one by one. */
#define PRES_CONTENT_FILTER_QUERY_KIND_PAYLOAD_RUN 0x5255
struct PRESContentFilterPayload {
    char *buffer;
    uint32_t length; /* octets of buffer, the header's included */
    int32_t littleEndian;
    const void *filterInformation;
};
struct PRESContentFilterPayloadRun {
    int32_t kind; /* PRES_CONTENT_FILTER_QUERY_KIND_PAYLOAD_RUN */
    int32_t count;
    const struct PRESContentFilterPayload *payloads;
    int32_t evaluated; /* out, set to 0 by the caller */
    int32_t passed;    /* out */
};
/* The run evaluated through evaluate (a class's evaluateOnSerialized),
 * one fresh stream per payload, as the walk evaluates what a class leaves:
 * 1, with evaluated and passed set. A class gains from runs only with a
 * faster way of its own; without one, its query declines them. */
PAVO_EXPORT int PRESContentFilterPayloadRun_evaluate(struct PRESContentFilterPayloadRun *run,
                                                     PRESContentFilterEvaluateFunction evaluate,
                                                     int32_t context, void *filterObject,
                                                     void *handle);

/* A class: thirteen words. evaluateOnSerialized and writerAttach may be
 * NULL; auxiliary is kept and never called. */
struct PRESContentFilter {
    PRESContentFilterCompileFunction compile;
    PRESContentFilterOperation auxiliary;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterWriterEvaluateFunction writerEvaluate;
    PRESContentFilterEvaluateFunction evaluateOnSerialized;
    PRESContentFilterQueryFunction query;
    PRESContentFilterFinalizeFunction finalize;
    PRESContentFilterWriterRemoveReaderFunction writerRemoveReader;
    PRESContentFilterWriterAttachFunction writerAttach;
    PRESContentFilterWriterDetachFunction writerDetach;
    PRESContentFilterWriterReturnResultFunction writerReturnResult;
    int32_t preferDeserializedEvaluation; /* nonzero: evaluate rather than on serialized */
    void *filterObject;
};

/* The record's preferDeserializedEvaluation is the argument, not the
 * class's member. PRES_RETURN_ALREADY_EXISTS for a name taken. */
PAVO_EXPORT int PRESParticipant_registerContentFilterType(struct PRESParticipant *participant,
                                                          int *failReason, const char *className,
                                                          const struct PRESContentFilter *filter,
                                                          int32_t preferDeserializedEvaluation,
                                                          struct REDAWorker *worker);
/* PRES_RETURN_NOT_FOUND for an unknown name, PRES_RETURN_ENTITY_NOT_EMPTY
 * while content-filtered topics use it. filterObject (may be NULL) receives
 * the class's filter object. */
PAVO_EXPORT int PRESParticipant_unregisterContentFilterType(struct PRESParticipant *participant,
                                                            int *failReason, const char *className,
                                                            void **filterObject,
                                                            struct REDAWorker *worker);
/* 1 with the class copied out; filterType (may be NULL) receives its
 * record, which countUp then counts as one more user. */
PAVO_EXPORT int PRESParticipant_lookupContentFilterType(struct PRESParticipant *participant,
                                                        const char *className,
                                                        struct PRESContentFilter *filter,
                                                        struct REDAWeakReference *filterType,
                                                        int countUp, struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_updateReferenceCountContentFilterType(struct PRESParticipant *participant,
                                                      const struct REDAWeakReference *filterType,
                                                      int32_t delta, struct REDAWorker *worker);
/* NULL for an unset reference; valid while the class is registered. */
PAVO_EXPORT const char *
PRESParticipant_getContentFilterTypeName(struct PRESParticipant *participant,
                                         const struct REDAWeakReference *filterType,
                                         struct REDAWorker *worker);
/* count: in, the capacity of names (when names is given); out, the number
 * of classes. More classes than the capacity: 0 with the number needed and
 * nothing written. copy: each entry becomes a heap string the caller frees
 * with MOXOsapiHeap_freeString; else the entries point into the table. */
PAVO_EXPORT int PRESParticipant_getContentFilterTypes(struct PRESParticipant *participant,
                                                      char **names, int32_t *count, int copy,
                                                      struct REDAWorker *worker);
/* Registers "MOXSQLFILTER" with the operations below. */
PAVO_EXPORT int PRESContentFilteredTopic_registerDefaultFilter(struct PRESParticipant *participant,
                                                               int *failReason,
                                                               struct REDAWorker *worker);
PAVO_EXPORT const char *PRESParticipant_getDefaultContentFilterName(void);

/* The default class: every sample passes. */
PAVO_EXPORT void *PRESContentFilterSQLCompile(int32_t context, void *filterObject,
                                              const char *expression, const char *const *parameters,
                                              int32_t parameterCount,
                                              struct MOXCdrTypeCode *typeCode,
                                              PRESTypePluginOuterOperation typeOperation,
                                              void *previousHandle, int *error);
PAVO_EXPORT int PRESContentFilterSQLEvaluate(int32_t context, void *filterObject, void *handle,
                                             const void *sample, const void *filterInformation);
PAVO_EXPORT int PRESContentFilterSQLEvaluateOnSerialized(int32_t context, void *filterObject,
                                                         void *handle, const void *sample,
                                                         const void *filterInformation);
PAVO_EXPORT int PRESContentFilterSQLQuery(int32_t context, void *filterObject, void *handle,
                                          const void *query);
PAVO_EXPORT void PRESContentFilterSQLFinalize(int32_t context, void *filterObject, void *handle);

/* The record finalizer of the "contentFilterType" table: releases nothing. */
PAVO_EXPORT void PRESParticipant_finalizeContentFilterTypeRecord(void *participant, const void *key,
                                                                 const void *readOnlyArea,
                                                                 void *readWriteArea,
                                                                 struct REDAWorker *worker);

/* ---- policies, properties and signatures ---- */

/* The compiled form of one filter ("filterPolicy"). context is the low 32
 * bits of the owner's address. */
struct PRESContentFilteredTopicPolicy {
    int32_t context;
    void *handle;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateFunction evaluateOnSerialized;
    PRESContentFilterQueryFunction query;
    PRESContentFilterFinalizeFunction finalize;
    unsigned char legacySignature[16]; /* MD5 of the property buffer but its last octet */
    unsigned char signature[16];       /* MD5 of the whole property buffer */
    struct REDAWeakReference filterType;
    int32_t doFilter; /* 0: no filtering */
    void *filterObject;
    int32_t preferDeserializedEvaluation;
    /* Nonzero when the compiled expression names no meta-field: its
     * evaluation reads nothing of the sample information, and a history
     * walk hands it the empty one instead of building it. Set by the
     * policy builder for the classes whose meta-field syntax it knows;
     * 0 (always built) otherwise. */
    int32_t sampleInfoUnused;
};

struct PRESContentFilteredTopicImmutableProperty {
    PRESContentFilterCompileFunction compile;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateFunction evaluateOnSerialized;
    PRESContentFilterQueryFunction query;
    PRESContentFilterFinalizeFunction finalize;
    void *filterObject;
    int32_t keepOnDestroyAll; /* nonzero: destroyAllEntities keeps the topic */
};

struct PRESContentFilteredTopicMutableProperty {
    struct PRESContentFilteredTopicPolicy filterPolicy;
};

struct PRESContentFilteredTopicProperty {
    struct PRESContentFilteredTopicImmutableProperty imutable;
    struct PRESContentFilteredTopicMutableProperty mutableProperty;
};

/* The default class's operations, zeros elsewhere, an unset filter type. */
PAVO_EXPORT struct PRESContentFilteredTopicProperty *
PRESParticipant_getDefaultContentFilteredTopicProperty(
    struct PRESContentFilteredTopicProperty *property);

/* Compiles the property's expression with its class into policy (doFilter
 * 0 and 1 when the property names no filter). A property that is not laid
 * out in its buffer as the texts in order and exactly parameterCount (at
 * most 100) parameters is refused before compile is called. With previous,
 * the classes "DDSSQL" and "DDSSTRINGMATCH" compile afresh and the previous
 * handle is finalized after success; any other class is given it. A compile
 * failure gives the class's code as the fail reason. */
PAVO_EXPORT int PRESParticipant_createContentFilteredTopicPolicy(
    struct PRESParticipant *participant, int *failReason, void *owner,
    const struct PRESContentFilterProperty *property, struct PRESContentFilteredTopicPolicy *policy,
    const struct PRESContentFilteredTopicPolicy *previous, struct MOXCdrTypeCode *typeCode,
    PRESTypePluginOuterOperation typeOperation, struct REDAWorker *worker);
PAVO_EXPORT void
PRESParticipant_finalizeContentFilteredTopicPolicy(struct PRESContentFilteredTopicPolicy *policy);
/* Both signatures of the property's buffer; all zero for length 0. */
PAVO_EXPORT void
PRESContentFilteredTopic_createFilterSignature(const struct PRESContentFilterProperty *property,
                                               struct PRESContentFilteredTopicPolicy *policy);
/* Lays the source into the destination's buffer (its maximum octets); 0 for
 * a source refused as by the policy builder or longer than that. */
PAVO_EXPORT int
PRESParticipant_copyContentFilterProperty(struct PRESContentFilterProperty *destination,
                                          const struct PRESContentFilterProperty *source);

/* The property of a content-filtered topic from its record's key, read-only
 * and read-write areas, in a buffer of the participant's content filter
 * property pool; 0 (logged) when a text does not fit. */
PAVO_EXPORT int
PRESContentFilteredTopic_createFilterProperty(struct PRESParticipant *participant,
                                              struct PRESContentFilterProperty *property,
                                              const void *key, const void *readOnlyArea,
                                              const void *readWriteArea, struct REDAWorker *worker);
/* Gives the buffer back to the pool. */
PAVO_EXPORT void
PRESContentFilteredTopic_destroyFilterProperty(struct PRESParticipant *participant,
                                               struct PRESContentFilterProperty *property);

/* ---- content-filtered topics ---- */

/* The handle the outer layer holds; it lives in the topic's record. */
struct PRESContentFilteredTopic {
    void *userObject; /* NULL without a user object size */
    struct PRESTopic *relatedTopic;
    struct PRESParticipant *participant;
    struct REDAWeakReference selfWR;
};

/* className NULL: "MOXSQLFILTER"; property NULL: the default property.
 * PRES_RETURN_ALREADY_EXISTS for a name taken; a compile failure gives the
 * class's code. */
PAVO_EXPORT struct PRESContentFilteredTopic *PRESParticipant_createContentFilteredTopic(
    struct PRESParticipant *participant, int *failReason, const char *name,
    struct PRESTopic *relatedTopic, const char *expression, char **parameters,
    int32_t parameterCount, const char *className,
    const struct PRESContentFilteredTopicProperty *property, struct REDAWorker *worker);
/* PRES_RETURN_ENTITY_NOT_EMPTY while readers are attached. */
PAVO_EXPORT int PRESParticipant_destroyContentFilteredTopic(struct PRESParticipant *participant,
                                                            int *failReason,
                                                            struct PRESContentFilteredTopic *topic,
                                                            struct REDAWorker *worker);
/* cursor stands on the record, in the locked table; readWriteArea is open. */
PAVO_EXPORT int PRESParticipant_destroyOneContentFilteredTopicWithCursor(
    struct PRESParticipant *participant, int *failReason, struct REDACursor *cursor,
    void *readWriteArea, struct REDAWorker *worker);
PAVO_EXPORT struct PRESContentFilteredTopic *
PRESParticipant_lookupContentFilteredTopic(struct PRESParticipant *participant, const char *name,
                                           struct REDAWorker *worker);
/* Attaches reader (a local reader of its pub/sub service) and hands it the
 * topic's policy and property through the service. A refused notification
 * detaches it again. */
PAVO_EXPORT int PRESContentFilteredTopic_associateReader(struct PRESContentFilteredTopic *topic,
                                                         void *reader, int *failReason,
                                                         struct REDAWorker *worker);
/* A reader that is not attached succeeds unchanged. */
PAVO_EXPORT int PRESContentFilteredTopic_disassociateReader(struct PRESParticipant *participant,
                                                            void *reader, int *failReason,
                                                            struct REDAWorker *worker);
/* expression NULL keeps the current one. Equal texts and parameters free
 * the new buffers and notify nobody; otherwise the change is compiled once
 * and pushed to every attached reader, and rolled back when that fails. */
PAVO_EXPORT int PRESContentFilteredTopic_updateFilterExpression(
    struct PRESContentFilteredTopic *topic, int *failReason, char *expression, char **parameters,
    int32_t parameterCount, struct REDAWorker *worker);
PAVO_EXPORT int
PRESContentFilteredTopic_updateFilterParameters(struct PRESContentFilteredTopic *topic,
                                                int *failReason, char **parameters,
                                                int32_t parameterCount, struct REDAWorker *worker);
/* Pushes the topic's policy to each reader attached to it: groupCursor is
 * the started "contentFilteredGroup" cursor with the table locked,
 * groupKeyPrefix the topic's name and record, and the areas those of the
 * topic's record (its read-write area open). A reader that refuses is
 * logged and passed over. */
PAVO_EXPORT int PRESContentFilteredTopic_updateContentFilteredGroup(
    struct PRESContentFilteredTopic *topic, struct REDACursor *groupCursor,
    const void *groupKeyPrefix, const void *key, const void *readOnlyArea, void *readWriteArea,
    struct REDAWorker *worker);
/* The reader attached to the content-filtered topic of that name (flag 0),
 * or else to one whose related topic has that name (flag 1); NULL when
 * none. */
PAVO_EXPORT void *PRESContentFilteredTopic_lookupDataReader(struct PRESParticipant *participant,
                                                            const char *name, int *relatedFlag,
                                                            struct REDAWorker *worker);
PAVO_EXPORT void PRESContentFilteredTopic_getContentFilterPolicy(
    struct PRESParticipant *participant, struct PRESContentFilteredTopic *topic,
    struct PRESContentFilteredTopicPolicy *policy, struct REDAWorker *worker);
PAVO_EXPORT void *
PRESContentFilteredTopic_getUserObject(const struct PRESContentFilteredTopic *topic);
PAVO_EXPORT struct PRESTopic *
PRESContentFilteredTopic_getRelatedTopic(const struct PRESContentFilteredTopic *topic);
/* The texts below stay valid while the topic exists and is not updated. */
PAVO_EXPORT const char *PRESContentFilteredTopic_getTypeName(struct PRESContentFilteredTopic *topic,
                                                             struct REDAWorker *worker);
PAVO_EXPORT const char *
PRESContentFilteredTopic_getTopicName(struct PRESContentFilteredTopic *topic,
                                      struct REDAWorker *worker);
PAVO_EXPORT const char *
PRESContentFilteredTopic_getFilterName(struct PRESContentFilteredTopic *topic,
                                       struct REDAWorker *worker);
PAVO_EXPORT const char *
PRESContentFilteredTopic_getFilterExpression(struct PRESContentFilteredTopic *topic,
                                             struct REDAWorker *worker);
PAVO_EXPORT char **
PRESContentFilteredTopic_getFilterParameters(struct PRESContentFilteredTopic *topic, int32_t *count,
                                             int *failReason, struct REDAWorker *worker);
/* The iterator walks the table without locking it; next gives NULL with
 * PRES_RETURN_OK at the end. */
PAVO_EXPORT int PRESParticipant_getCFTCount(struct PRESParticipant *participant,
                                            struct REDAWorker *worker);
PAVO_EXPORT struct REDACursor *PRESParticipant_getCFTIterator(struct PRESParticipant *participant,
                                                              int *failReason,
                                                              struct REDAWorker *worker);
PAVO_EXPORT struct PRESContentFilteredTopic *
PRESParticipant_getNextCFT(struct PRESParticipant *participant, int *failReason,
                           struct REDACursor *iterator);
PAVO_EXPORT void PRESParticipant_returnCFTIterator(struct PRESParticipant *participant,
                                                   struct REDACursor *iterator);

/* The record finalizer of the "contentFilteredTopic" table (data: the
 * participant). */
PAVO_EXPORT void PRESParticipant_finalizeContentFilteredTopicRecord(void *participant,
                                                                    const void *key,
                                                                    const void *readOnlyArea,
                                                                    void *readWriteArea,
                                                                    struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
