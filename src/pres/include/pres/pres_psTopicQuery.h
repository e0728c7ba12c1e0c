/* pres_psTopicQuery.h: a local reader's topic queries. A topic query asks
 * the matched writers for the samples they hold (a snapshot) or for those
 * and the later ones (continuous), through a content filter. Each is a
 * record of its reader, identified by a GUID; once enabled it owns a reader
 * queue of the kind of the reader's main queue, fed by the writers'
 * topic-query sessions. Read and take visit the main queue and then the
 * topic-query queues in creation order.
 *
 * Create, enable and delete hold the reader record's area; the accessors
 * and the EA operations take no lock: their callers hold that area. */
#ifndef pres_psTopicQuery_h
#define pres_psTopicQuery_h

#include "pres/pres_identity.h"
#include "pres/pres_psService.h"
#include "pres/pres_sequence.h"
#include "reda/reda_inlineList.h"

PAVO_BEGIN_C_DECLS

struct PRESPsReader;
struct PRESPsReaderQueue;
struct PRESCstReaderCollator;

#define PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT 0
#define PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS 1

/* Caller-owned; the strings are the selection's own (heap), either NULL. */
struct PRESTopicQuerySelection {
    char *filterClassName;
    char *filterExpression;
    struct PRESSequenceString filterParameters;
    int32_t kind; /* PRES_TOPIC_QUERY_SELECTION_KIND_ */
};

/* One topic query of a reader, in the reader's topicQueryList. */
struct PRESTopicQuery {
    struct REDAInlineListNode node;
    void *userObject; /* the layer above's, NULL at creation */
    struct PRESTopicQuerySelection selection;
    struct PRESOctetGuid guid;
    struct PRESPsReader *reader;
    /* The topic query's own queue by the reader's kind: at most one set,
     * both NULL until enabled. */
    struct PRESPsReaderQueue *unkeyedQueue;
    struct PRESCstReaderCollator *keyedQueue;
    int32_t enabled;
};

/* The service's topicQueryListener: called when a topic query is enabled,
 * with its data and the topic query's user object; 0 fails the enable. */
struct PRESPsServiceTopicQueryListener {
    int (*onTopicQueryEnabled)(void *data, void *userObject, struct REDAWorker *worker);
    void *data;
};

PAVO_EXPORT void PRESTopicQuerySelection_initialize(struct PRESTopicQuerySelection *selection);
/* 1, or 0 after a logged allocation failure (destination's strings NULL
 * where the copy failed). */
PAVO_EXPORT int PRESTopicQuerySelection_copy(struct PRESTopicQuerySelection *destination,
                                             const struct PRESTopicQuerySelection *source);
PAVO_EXPORT void PRESTopicQuerySelection_finalize(struct PRESTopicQuerySelection *selection);

PAVO_EXPORT void *PRESTopicQuery_getUserObject(const struct PRESTopicQuery *topicQuery);
PAVO_EXPORT void PRESTopicQuery_setUserObject(struct PRESTopicQuery *topicQuery, void *userObject);
PAVO_EXPORT const struct PRESOctetGuid *
PRESTopicQuery_getGuid(const struct PRESTopicQuery *topicQuery);
PAVO_EXPORT const struct PRESTopicQuerySelection *
PRESTopicQuery_getSelection(const struct PRESTopicQuery *topicQuery);
/* The unkeyed queue when set, else the keyed one; NULL until enabled. */
PAVO_EXPORT void *PRESTopicQuery_getQueue(const struct PRESTopicQuery *topicQuery);
PAVO_EXPORT int PRESTopicQuery_isEnabled(const struct PRESTopicQuery *topicQuery);
PAVO_EXPORT struct PRESTopicQuery *
PRESTopicQuery_getNextTopicQuery(const struct PRESTopicQuery *topicQuery);
PAVO_EXPORT struct PRESTopicQuery *
PRESTopicQuery_getNextTopicQueryEnabled(const struct PRESTopicQuery *topicQuery);
PAVO_EXPORT struct PRESTopicQuery *
PRESPsReader_getFirstTopicQueryEnabledEA(const struct PRESPsServiceReaderRW *readerRW);
/* Enabled or not; NULL when none has the GUID. */
PAVO_EXPORT struct PRESTopicQuery *
PRESPsReader_findTopicQuery(const struct PRESPsServiceReaderRW *readerRW,
                            const struct PRESOctetGuid *guid);

/* Allowed before the reader is enabled; the topic query is not enabled.
 * NULL on failure (logged), also beyond the reader's maximum. */
PAVO_EXPORT struct PRESTopicQuery *
PRESPsReader_createTopicQuery(struct PRESPsReader *reader, const struct PRESOctetGuid *guid,
                              const struct PRESTopicQuerySelection *selection,
                              struct REDAWorker *worker);
/* 1 also for a topic query already enabled (which is left alone). */
PAVO_EXPORT int PRESTopicQuery_enable(struct PRESTopicQuery *topicQuery, struct REDAWorker *worker);
/* Frees the topic query on success. A queue with samples on loan is deleted
 * by the PRESPsReader_finish that returns the last of them. */
PAVO_EXPORT int PRESPsReader_deleteTopicQuery(struct PRESPsReader *reader, int32_t *failReason,
                                              struct PRESTopicQuery *topicQuery,
                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_destroyAllTopicQueries(struct PRESPsReader *reader,
                                                    int32_t *failReason, struct REDAWorker *worker);
PAVO_EXPORT struct PRESTopicQuery *PRESPsReader_getFirstTopicQuery(struct PRESPsReader *reader,
                                                                   struct REDAWorker *worker);
PAVO_EXPORT struct PRESTopicQuery *
PRESPsReader_getNextTopicQuery(struct PRESPsReader *reader, const struct PRESTopicQuery *topicQuery,
                               struct REDAWorker *worker);
PAVO_EXPORT struct PRESTopicQuery *
PRESPsReader_lookupTopicQueryByGuid(struct PRESPsReader *reader, const struct PRESOctetGuid *guid,
                                    struct REDAWorker *worker);
PAVO_EXPORT int32_t PRESPsReader_getTopicQueryCount(struct PRESPsReader *reader,
                                                    struct REDAWorker *worker);

/* With the reader's record held by the caller (its area modified). */
PAVO_EXPORT int PRESPsService_enableTopicQueryWithCursor(struct PRESPsService *service,
                                                         int32_t *failReason,
                                                         struct PRESTopicQuery *topicQuery,
                                                         struct PRESPsServiceReaderRW *readerRW,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_deleteTopicQueryWithCursor(struct PRESPsService *service,
                                                         int32_t *failReason,
                                                         struct PRESTopicQuery *topicQuery,
                                                         struct PRESPsServiceReaderRW *readerRW,
                                                         struct REDAWorker *worker);
/* readerCursor is on the reader's record; its area is modified here. */
PAVO_EXPORT int PRESPsService_destroyAllTopicQueriesWithCursor(struct PRESPsService *service,
                                                               int32_t *failReason,
                                                               struct REDACursor *readerCursor,
                                                               struct REDAWorker *worker);
/* The topic-query queue infos of the list whose queue was deleted while on
 * loan and has none on loan any more: deleted and unlinked. */
PAVO_EXPORT void
PRESPsService_deletePendingTopicQueryQueuesEA(struct PRESPsServiceReaderRW *readerRW,
                                              struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
