/* pres_psRemoteTopicQuery.h: the topic queries the service received from
 * remote readers, kept in the table "pres remote topicQuery" until they are
 * cancelled, so that writers matching the querying reader later can still
 * serve them. One record per topic query GUID. */
#ifndef pres_psRemoteTopicQuery_h
#define pres_psRemoteTopicQuery_h

#include "mig/mig_rtps.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_psService.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_sampleInfo.h"

PAVO_BEGIN_C_DECLS

struct REDACursor;

/* The topic query's GUID; ordered word by word, unsigned. */
struct PRESPsServiceRemoteTopicQueryKey {
    struct MIGRtpsGuid topicQueryGuid;
};

struct PRESPsServiceRemoteTopicQueryRO {
    /* The key of the querying reader's "pres psRemoteReader" record. */
    struct MIGRtpsGuid readerGuid;
    /* The instance handle of the received topic-query sample. */
    struct PRESInstanceHandle requestHandle;
};

struct PRESPsServiceRemoteTopicQueryRW {
    struct PRESTopicQuerySelection selection; /* the record's own copy */
    /* Compared with the remote reader's own before dispatch. */
    int64_t synchronizationValue;
    /* 0 until the query has been dispatched, 1 after. */
    int32_t dispatchState;
};

PAVO_EXPORT int PRESPsServiceRemoteTopicQueryKey_compare(const void *left, const void *right);
/* The reader GUID (unsigned words), the handle kind (signed), its length
 * (unsigned), then the first length bytes of the values. */
PAVO_EXPORT int PRESPsServiceRemoteTopicQueryRO_compare(const void *left, const void *right);
/* Bytewise over the whole area. */
PAVO_EXPORT int PRESPsServiceRemoteTopicQueryRW_compare(const void *left, const void *right);
/* "%s: " with the label, and "NULL" for a NULL area; nothing of the
 * contents. */
PAVO_EXPORT void PRESPsServiceRemoteTopicQueryRO_print(const void *area, const char *label,
                                                       int indent);
PAVO_EXPORT void PRESPsServiceRemoteTopicQueryRW_print(const void *area, const char *label,
                                                       int indent);
/* The table's record finalizer: frees the record's selection. */
PAVO_EXPORT void PRESPsService_remoteTopicQueryTableRecordFinalize(void *service, const void *key,
                                                                   const void *readOnlyArea,
                                                                   void *readWriteArea,
                                                                   struct REDAWorker *worker);

/* Beyond the limit (the maximum of the service's remoteTopicQueryAllocation,
 * negative: unlimited) PRES_RETURN_OUT_OF_RESOURCES. A GUID already in the
 * table is logged and left as it is (1). */
PAVO_EXPORT int PRESPsService_assertRemoteTopicQuery(
    struct PRESPsService *service, int32_t *failReason, struct REDAWeakReference *recordOut,
    const struct PRESTopicQuerySelection *selection, const struct MIGRtpsGuid *topicQueryGuid,
    const struct MIGRtpsGuid *readerGuid, const struct PRESInstanceHandle *requestHandle,
    int64_t synchronizationValue, struct REDAWorker *worker);
/* 1 also for an unknown GUID (removed 0, logged). */
PAVO_EXPORT int PRESPsService_removeRemoteTopicQuery(struct PRESPsService *service,
                                                     int32_t *removed,
                                                     const struct MIGRtpsGuid *topicQueryGuid,
                                                     struct REDAWorker *worker);
/* On success *cursorOut is left on the record with its read-write area
 * open: the selection's strings (a shallow copy) stay valid until the
 * caller finishes it. Any failure, an unknown GUID too, leaves no cursor
 * open (0). */
PAVO_EXPORT int PRESPsService_lookupRemoteTopicQuery(struct PRESPsService *service,
                                                     struct PRESTopicQuerySelection *selection,
                                                     struct MIGRtpsGuid *readerGuid,
                                                     struct REDACursor **cursorOut,
                                                     const struct MIGRtpsGuid *topicQueryGuid,
                                                     struct REDAWorker *worker);

/* A started cursor before the first record, or NULL. */
PAVO_EXPORT struct REDACursor *
PRESPsService_getRemoteTopicQueryIterator(struct PRESPsService *service, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsServiceRemoteTopicQueryIterator_next(
    struct REDACursor *cursor, const struct PRESPsServiceRemoteTopicQueryKey **key,
    const struct PRESPsServiceRemoteTopicQueryRO **readOnly, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsServiceRemoteTopicQueryIterator_getQuery(struct REDACursor *cursor,
                                               struct PRESPsServiceRemoteTopicQueryRW **query);
PAVO_EXPORT void PRESPsServiceRemoteTopicQueryIterator_finish(struct REDACursor *cursor);

/* A topic query's filter expression that starts with the instance-state
 * subexpression "@instance_state = alive": the text after it (empty when
 * only blanks follow) or after its following "and". NULL for any other
 * expression, also for one where the subexpression's words run on into
 * others ("alivex", "andy"). */
PAVO_EXPORT const char *PRESPsWriter_parseInstanceStateTqSubexpression(const char *expression);

/* The content filter a writer serves a topic query with: the selection's
 * class, parameters and expression, or the expression's condition after
 * the instance-state subexpression ("1 = 1" when nothing follows it), with
 * *instanceStateFlag 1. The texts come from a peer: they go only to the
 * filter class's compile; a compile failure returns 0 with its code. */
PAVO_EXPORT int PRESPsWriter_createContentFilterPolicyFromTopicQuery(
    struct PRESPsServiceWriterRW *writerRW, int *failReason,
    struct PRESContentFilteredTopicPolicy *policy, int32_t *instanceStateFlag,
    const struct PRESTopicQuerySelection *selection, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
