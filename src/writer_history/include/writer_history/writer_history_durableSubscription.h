/* writer_history/writer_history_durableSubscription.h: the durable
 * subscription manager of one writer history. A durable subscription is a
 * named group of remote readers with a quorum: a sample counts as
 * acknowledged by the subscription once that many of its readers
 * acknowledged it. Per subscription and virtual writer the manager counts
 * acknowledgements per quorum level; per virtual writer it writes the result
 * over all subscriptions into the virtual writer's durAckedIntervals and
 * durAckedSn. Created with an interval buffer (intervalBufferUnits > 0) it
 * keeps one row per subscription and virtual writer in the table "DS" +
 * tableId of the history's database.
 *
 * No lock of its own. int results are 1 success, 0 failure. */
#ifndef writer_history_durableSubscription_h
#define writer_history_durableSubscription_h
#include "writer_history/writer_history_remoteReader.h"
PAVO_BEGIN_C_DECLS

struct WriterHistoryDurableSubscriptionManagerProperty {
    int expectedVirtualWriters;
    int expectedSamples;
    /* 0 without a database; else the DS column holds at most this many
     * bytes of stored intervals. */
    int intervalBufferUnits;
    struct MIGRtpsGuid writerGuid;
};

struct WriterHistoryDurableSubscriptionQuorum {
    struct REDAInlineListNode node;
    int level;
    struct REDASequenceNumberIntervalList protocolAckedIntervals;
    /* Its own list below the quorum; the state's ackedIntervals at it. */
    struct REDASequenceNumberIntervalList *levelAckedIntervals;
    struct REDASequenceNumberIntervalList ownLevelAckedIntervals;
};

struct WriterHistoryDurableSubscriptionVirtualWriter {
    struct REDAInlineListNode node; /* in the subscription's creation order */
    struct MIGRtpsGuid virtualGuid; /* the key */
    struct REDASequenceNumberIntervalList ackedIntervals;
    struct REDASequenceNumber protocolAckedSn;
    struct REDASequenceNumberIntervalList prefixAckedIntervals;
    struct REDASequenceNumber prefixProtocolAckedSn;
    struct WriterHistoryVirtualWriter *virtualWriter;
    struct REDAInlineList quorumLevels; /* levels 1 to quorum, ascending */
    int isPersisted;
};

struct WriterHistoryDurableSubscription {
    char name[WRITER_HISTORY_DURABLE_SUBSCRIPTION_NAME_MAX]; /* the key */
    int quorum;
    struct REDAInlineList virtualWriterStateList;
    struct REDASkiplist virtualWriterStates;
    struct WriterHistoryDurableSubscriptionVirtualWriter *ownVirtualWriterState;
    struct REDASequenceNumber lastProtocolAckSn;
};

/* A durable subscription as the history hands it out and takes it in
 * (getDurableSubscriptionInfo and setDurableSubscriptionInfo): read for its
 * name and its per-virtual-writer acknowledged intervals. */
struct PAVO_WriterHistory_DurableSubscriptionInfo {
    struct WriterHistoryDurableSubscription subscription;
};

struct WriterHistoryDurableSubscriptionManager {
    struct MIGRtpsGuid writerGuid;
    struct REDASkiplistDescription durableSubscriptionListDescription;
    struct REDASkiplist durableSubscriptionList;
    struct WriterHistoryDurableSubscription *firstChangedDurSub;
    struct WriterHistoryVirtualWriterList *virtualWriterList;
    struct REDASkiplistNode *durSubCursor;
    struct REDAFastBufferPool *durSubPool;
    struct REDAFastBufferPool *durSubVirtualWriterPool;
    struct REDAFastBufferPool *quorumPool;
    struct REDAFastBufferPool *snIntervalPool;
    struct REDASkiplistDescription durSubVirtualWriterListDescription;
    struct REDASkiplistDescription snIntervalListDescription;
    struct REDASequenceNumberIntervalList scratchIntervals;
    struct REDASequenceNumberIntervalList carryIntervals;
    /* The database part. */
    int intervalBufferUnits;
    const char *tableId;
    struct WriterHistoryOdbcDatabaseConnection *odbcPlugin;
    void *insertDurSubStatement;
    void *updateDurSubStatement;
    void *selectDurSubVirtualWriterStatement;
    void *selectDurSubVirtualWritersStatement;
    void *deleteDurSubStatement;
    void *selectAllDurSubStatement;
    char nameBuffer[WRITER_HISTORY_DURABLE_SUBSCRIPTION_NAME_MAX];
    SQLLEN nameParameterLength;
    SQLLEN nameColumnLength;
    unsigned char guidBuffer[16];
    SQLLEN guidParameterLength;
    SQLLEN guidColumnLength;
    int64_t snBuffer;
    SQLLEN snColumnLength;
    char *intervalBuffer;
    /* Bytes a stored interval list may take: whole 16-byte records that fit
     * both the buffer and the DS column. */
    int intervalBufferCapacity;
    SQLLEN intervalParameterLength;
    SQLLEN intervalColumnLength;
    int descriptionsCreated;
    /* Scratch of quorum counting: the carry of the level below. */
    struct REDASequenceNumberIntervalList carryNextIntervals;
};

PAVO_EXPORT struct WriterHistoryDurableSubscriptionManager *
WriterHistoryDurableSubscriptionManager_new(
    const struct WriterHistoryDurableSubscriptionManagerProperty *property,
    struct WriterHistoryVirtualWriterList *list, const char *tableId,
    struct WriterHistoryOdbcDatabaseConnection *odbcPlugin);
PAVO_EXPORT void WriterHistoryDurableSubscriptionManager_delete(
    struct WriterHistoryDurableSubscriptionManager *self);

/* An existing name gets the new quorum; its states keep their levels. */
PAVO_EXPORT struct WriterHistoryDurableSubscription *
WriterHistoryDurableSubscriptionManager_assertDurSub(
    struct WriterHistoryDurableSubscriptionManager *self, int *existed, const char *name,
    int quorum, struct REDAWorker *worker);
PAVO_EXPORT void WriterHistoryDurableSubscriptionManager_removeDurSub(
    struct WriterHistoryDurableSubscriptionManager *self, const char *name,
    struct WriterHistoryDurableSubscription *durSub);
PAVO_EXPORT struct WriterHistoryDurableSubscription *
WriterHistoryDurableSubscriptionManager_findDurSub(
    struct WriterHistoryDurableSubscriptionManager *self, const char *name);
PAVO_EXPORT int WriterHistoryDurableSubscriptionManager_getDurSubCount(
    struct WriterHistoryDurableSubscriptionManager *self);
PAVO_EXPORT struct WriterHistoryDurableSubscription *
WriterHistoryDurableSubscriptionManager_getFirstDurSub(
    struct WriterHistoryDurableSubscriptionManager *self);
PAVO_EXPORT struct WriterHistoryDurableSubscription *
WriterHistoryDurableSubscriptionManager_getNextDurSub(
    struct WriterHistoryDurableSubscriptionManager *self);

PAVO_EXPORT struct WriterHistoryDurableSubscriptionVirtualWriter *
WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
    struct WriterHistoryDurableSubscriptionManager *self, int *failReason,
    struct WriterHistoryDurableSubscription *durSub, const struct MIGRtpsGuid *virtualGuid,
    struct REDAWorker *worker);
PAVO_EXPORT void WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscription *durSub,
    struct WriterHistoryDurableSubscriptionVirtualWriter *state);
PAVO_EXPORT void WriterHistoryDurableSubscriptionManager_finalizeVirtualWriterQuorumList(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscriptionVirtualWriter *state);

/* New acknowledgements enter level 1 and what a level already held moves up
 * one; allLevels puts them into every level at once. protocolInterval, when
 * given, counts protocol acknowledgements; else intervals. */
PAVO_EXPORT int WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
    struct WriterHistoryDurableSubscriptionManager *self, int *changed,
    struct WriterHistoryDurableSubscriptionVirtualWriter *state, int allLevels,
    const struct REDASequenceNumberInterval *protocolInterval,
    struct REDASequenceNumberIntervalList *intervals);
/* A reader's (or, without reader, the subscription's) new acknowledgement of
 * the virtual writer of virtualGuid. */
PAVO_EXPORT int WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscription *durSub, struct WriterHistoryRemoteReader *reader,
    const struct MIGRtpsGuid *virtualGuid,
    const struct REDASequenceNumberInterval *protocolInterval,
    struct REDASequenceNumberIntervalList *intervals, struct REDAWorker *worker);
/* Recomputes durAckedIntervals, newlyDurAckedIntervals and durAckedSn of the
 * virtual writer of virtualGuid, or of every changed one when NULL. */
PAVO_EXPORT int WriterHistoryDurableSubscriptionManager_updateDurAckState(
    struct WriterHistoryDurableSubscriptionManager *self, const struct MIGRtpsGuid *virtualGuid,
    struct REDAWorker *worker);
PAVO_EXPORT int WriterHistoryDurableSubscription_refreshLastProtocolAckSn(
    struct WriterHistoryDurableSubscription *durSub);

/* Persistence (with an interval buffer only). */
PAVO_EXPORT int WriterHistoryDurableSubscriptionManager_persistDurSubState(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscription *durSub,
    struct WriterHistoryDurableSubscriptionVirtualWriter *state);
PAVO_EXPORT int WriterHistoryDurableSubscriptionManager_restoreDurSubVirtualWriterState(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscription *durSub,
    struct WriterHistoryDurableSubscriptionVirtualWriter *state);
PAVO_EXPORT int WriterHistoryDurableSubscriptionManager_restoreDurSubState(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscription *durSub, struct REDAWorker *worker);
/* Deletes the rows of every name the manager no longer holds. */
PAVO_EXPORT int WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(
    struct WriterHistoryDurableSubscriptionManager *self);

/* Internal. */
int WriterHistoryDurableSubscriptionManager_createInsertDurSubStatement(
    struct WriterHistoryDurableSubscriptionManager *self);
int WriterHistoryDurableSubscriptionManager_createUpdateDurSubStatement(
    struct WriterHistoryDurableSubscriptionManager *self);
int WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement(
    struct WriterHistoryDurableSubscriptionManager *self, int selector);
int WriterHistoryDurableSubscriptionManager_createDeleteDurSubStatement(
    struct WriterHistoryDurableSubscriptionManager *self);
int WriterHistoryDurableSubscriptionManager_createSelectAllDurSubStatement(
    struct WriterHistoryDurableSubscriptionManager *self);
void WriterHistoryDurableSubscriptionManager_dropStatements(
    struct WriterHistoryDurableSubscriptionManager *self);
int WriterHistoryDurableSubscription_compare(const void *a, const void *b);
int WriterHistoryDurableSubscriptionVirtualWriter_compare(const void *a, const void *b);

PAVO_END_C_DECLS
#endif
