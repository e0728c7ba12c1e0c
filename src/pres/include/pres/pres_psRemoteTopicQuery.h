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

/* ---- a writer serving topic queries ---- */

/* Accepts a topic query for the writer whose record writerCursor stands on
 * (writerRW its open area, or NULL to open it here): once per query GUID,
 * counted in the service request accepted status (event posted), then, for
 * a writer that is not volatile, added to its active queries with its
 * filter and the publication posted. A missing or disabled writer, or one
 * that does not dispatch topic queries, ignores it. 1 when *failReason ends
 * PRES_RETURN_OK. readerHandle is the querying reader's GUID (big-endian,
 * length 16, kind 1). */
PAVO_EXPORT int PRESPsWriter_beginTopicQueryPublication(
    struct REDACursor *writerCursor, struct PRESPsServiceWriterRW *writerRW, int *failReason,
    const struct PRESTopicQuerySelection *selection, const struct MIGRtpsGuid *topicQueryGuid,
    const struct PRESInstanceHandle *readerHandle, const struct PRESInstanceHandle *requestHandle,
    struct REDAWorker *worker);
/* Adds an active query at the back of the writer's list; it takes the
 * policy (finalized with the query). kind 0, a snapshot, is bounded by the
 * last sample available now. 1, or 0 with the policy left to the caller. */
PAVO_EXPORT int PRESPsWriter_addTopicQuery(
    struct PRESPsServiceWriterRW *writerRW, const struct MIGRtpsGuid *topicQueryGuid,
    const struct PRESContentFilteredTopicPolicy *policy, int32_t instanceStateFlag, int32_t kind,
    int32_t sessionId, const struct PRESInstanceHandle *readerHandle, struct REDAWorker *worker);
/* Unlinks the query from whichever list holds it and returns it to the
 * pool; the node that followed it. */
PAVO_EXPORT struct REDAInlineListNode *
PRESPsWriter_finalizeTopicQuery(struct PRESPsServiceWriterRW *writerRW,
                                struct PRESPsWriterActiveTopicQuery *query);
/* The first active query of that GUID, if any, is finalized. 1. */
PAVO_EXPORT int PRESPsWriter_cancelActiveTopicQuery(struct PRESPsServiceWriterRW *writerRW,
                                                    const struct MIGRtpsGuid *topicQueryGuid);
PAVO_EXPORT int PRESPsWriter_cancelAllActiveTopicQueries(struct PRESPsServiceWriterRW *writerRW);
/* The publication at once. 1 or 0. */
PAVO_EXPORT int PRESPsWriter_postTopicQueryPublicationEvent(struct PRESPsServiceWriterRW *writerRW);
/* 1 when the matched set holds the GUID (the writer accepted the query and
 * it was not cancelled). */
PAVO_EXPORT int PRESPsWriter_hasMatchedTopicQuery(const struct PRESPsServiceWriterRW *writerRW,
                                                  const struct MIGRtpsGuid *topicQueryGuid);

/* ---- the dispatch of received topic queries ---- */

/* A topic query as the built-in channel forwarder hands it over. */
struct PRESPsServiceTopicQueryRequest {
    struct PRESTopicQuerySelection selection;
    struct MIGRtpsGuid topicQueryGuid;
    struct MIGRtpsGuid readerGuid;
    struct PRESInstanceHandle requestHandle;
    int64_t synchronizationValue;
};

/* One entry of a dispatch state table, at state * 3 + event. Events: 0
 * received, 1 a writer newly matched with the querying reader, 2 the reader
 * changed. */
struct PRESPsServiceRemoteTopicQueryTransition {
    int32_t nextState;
    int32_t dispatch;
};
#define PRES_PS_SERVICE_TOPIC_QUERY_EVENT_RECEIVED 0
#define PRES_PS_SERVICE_TOPIC_QUERY_EVENT_NEW_MATCH 1
#define PRES_PS_SERVICE_TOPIC_QUERY_EVENT_READER_CHANGE 2
/* The reader's synchronization value is 0 or not below the query's. */
PAVO_EXPORT extern const struct PRESPsServiceRemoteTopicQueryTransition
    PRESPsService_g_remoteTopicQueryStateTransitionOnSync[6];
/* Below the query's: nothing is dispatched. */
PAVO_EXPORT extern const struct PRESPsServiceRemoteTopicQueryTransition
    PRESPsService_g_remoteTopicQueryStateTransitionOffSync[6];

/* PRESPsService_dispatchReceivedTopicQuerySample (pres_psService.h) drops
 * a query naming a reader of another participant than the sample's source
 * (warned), and so a cancellation of a query stored for another source. */
/* Stores the query and dispatches it to the writers matched with its
 * reader. 1 when *failReason ends PRES_RETURN_OK. */
PAVO_EXPORT int
PRESPsService_dispatchTopicQueryOnReception(struct PRESPsService *service, int *failReason,
                                            const struct PRESPsServiceTopicQueryRequest *request,
                                            struct REDAWorker *worker);
/* Removes the query and lowers the current count of every writer that had
 * accepted it. An unknown query: 1, nothing touched. */
PAVO_EXPORT int PRESPsService_cancelTopicQuery(struct PRESPsService *service, int *failReason,
                                               const struct PRESPsServiceTopicQueryRequest *request,
                                               struct REDAWorker *worker);
/* The stored queries of readerGuid for one writer (its record open on
 * writerCursor) at event 1 or 2. */
PAVO_EXPORT void PRESPsService_dispatchMatchingTopicQueries(
    struct PRESPsService *service, struct REDACursor *writerCursor,
    struct PRESPsServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    int64_t synchronizationValue, int32_t event, struct REDAWorker *worker);
/* synchronization points at the reader's int64 value (NULL: 0). */
PAVO_EXPORT void PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(
    struct PRESPsService *service, struct REDACursor *writerCursor,
    struct PRESPsServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    const void *synchronization, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
