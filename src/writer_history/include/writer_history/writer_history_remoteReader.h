/* writer_history/writer_history_remoteReader.h: the remote reader manager of
 * one writer history. Per matched remote reader it keeps how far the reader
 * acknowledged by protocol and, for readers that use application
 * acknowledgement, the virtual sequence numbers acknowledged per virtual
 * writer; it computes per virtual writer what every such reader acknowledged
 * (the virtual writer's appAckedIntervals) and maps a reader's
 * acknowledgement to the writer's own numbering.
 *
 * No lock of its own: the history's driver calls it from one thread at a
 * time. int results are 1 success, 0 failure; failReason outputs take the
 * plugin codes 0, 2 and 5. */
#ifndef writer_history_remoteReader_h
#define writer_history_remoteReader_h
#include "writer_history/writer_history_virtualWriter.h"
PAVO_BEGIN_C_DECLS

/* A durable subscription name holds at most 255 characters. */
#define WRITER_HISTORY_DURABLE_SUBSCRIPTION_NAME_MAX 256
/* The intervals one reader may hold for one virtual writer. */
#define WRITER_HISTORY_REMOTE_READER_MAX_APP_ACK_INTERVALS 4096

struct WriterHistoryRemoteReaderManagerLimits {
    int maxRemoteReaders;       /* -1 unlimited */
    int maxAppAckRemoteReaders; /* -1 unlimited */
    int maxVirtualWriters;
    int maxSamples;
};

struct WriterHistoryRemoteReaderVirtualWriter {
    struct MIGRtpsGuid virtualGuid; /* the key */
    struct REDASequenceNumberIntervalList appAckedIntervals;
    int changed;
    struct REDASequenceNumber firstNonAppAckedSn;
    struct REDASequenceNumberIntervalList prefixAppAckedIntervals;
    int64_t appAckEpoch;
    struct WriterHistoryVirtualWriter *virtualWriter;
};

struct WriterHistoryRemoteReader {
    struct MIGRtpsGuid guid; /* the key */
    int hasDurableSubscription;
    int refCount;
    char durableSubscriptionName[WRITER_HISTORY_DURABLE_SUBSCRIPTION_NAME_MAX];
    int isAppAck;
    struct REDASkiplist virtualWriterStateList;
    struct REDASequenceNumber firstNonAppAckedSn;
    struct REDASequenceNumber firstUnackedSn;
};

struct WriterHistoryRemoteReaderManager {
    struct REDASkiplistDescription appAckReaderListDescription;
    struct REDASkiplistDescription remoteReaderListDescription;
    struct REDAFastBufferPool *remoteReaderPool;
    struct REDAFastBufferPool *readerVirtualWriterPool;
    struct REDASkiplistDescription readerVirtualWriterListDescription;
    struct REDAFastBufferPool *snIntervalPool;
    struct REDASkiplistDescription snIntervalListDescription;
    struct REDASkiplist remoteReaderList;
    struct REDASkiplist appAckReaderList;
    struct WriterHistoryRemoteReader *firstChangedAppAckReader;
    struct WriterHistoryVirtualWriterList *virtualWriterList;
    struct MIGRtpsGuid ownVirtualGuid;
    const char *tableId;
    struct WriterHistoryOdbcDatabaseConnection *odbcPlugin;
    void *getSnFromVirtualInfoStatement;
    int64_t snColumn;
    int64_t virtualSnParameter;
    unsigned char virtualGuidParameter[16];
    SQLLEN virtualGuidParameterLength;
    int skipOwnVirtualWriter;
    const struct REDASequenceNumber *nextSn;
    struct REDASkiplistNode *appAckReaderCursor;
    struct REDASequenceNumberIntervalList newAckIntervals;
    struct REDASequenceNumberIntervalList messageIntervals;
    /* The manager's own: scratch of the interval cap, which allocators
     * exist, and the sn column's indicator. */
    struct REDASequenceNumberIntervalList unionIntervals;
    int descriptionsCreated; /* bit per allocator, in field order */
    SQLLEN snColumnIndicator;
};

PAVO_EXPORT struct WriterHistoryRemoteReaderManager *
WriterHistoryRemoteReaderManager_new(const struct WriterHistoryRemoteReaderManagerLimits *limits,
                                     struct WriterHistoryVirtualWriterList *list,
                                     const char *tableId, const struct MIGRtpsGuid *ownVirtualGuid,
                                     struct WriterHistoryOdbcDatabaseConnection *odbcPlugin,
                                     const struct REDASequenceNumber *nextSn);
PAVO_EXPORT void
WriterHistoryRemoteReaderManager_delete(struct WriterHistoryRemoteReaderManager *self);

/* Asserting an existing reader adds a reference; the first assert's
 * acknowledgement kind and durable subscription name stay. */
PAVO_EXPORT struct WriterHistoryRemoteReader *WriterHistoryRemoteReaderManager_assertRemoteReader(
    struct WriterHistoryRemoteReaderManager *self, int *failReason, int *alreadyExisted,
    const struct MIGRtpsGuid *readerGuid, const char *durableSubscriptionName, int isAppAck);
/* Drops a reference; the reader goes with the last one, or at once when
 * forced. reader NULL looks it up by readerGuid. */
PAVO_EXPORT void WriterHistoryRemoteReaderManager_removeRemoteReader(
    struct WriterHistoryRemoteReaderManager *self, const struct MIGRtpsGuid *readerGuid,
    struct WriterHistoryRemoteReader *reader, int force);
PAVO_EXPORT struct WriterHistoryRemoteReader *
WriterHistoryRemoteReaderManager_findRemoteReader(struct WriterHistoryRemoteReaderManager *self,
                                                  const struct MIGRtpsGuid *readerGuid,
                                                  int appAckOnly);
PAVO_EXPORT int WriterHistoryRemoteReaderManager_getRemoteReaderCount(
    struct WriterHistoryRemoteReaderManager *self);
PAVO_EXPORT int WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(
    struct WriterHistoryRemoteReaderManager *self);
/* One walk at a time over the application-acknowledging readers. */
PAVO_EXPORT struct WriterHistoryRemoteReader *
WriterHistoryVirtualWriterList_getFirstAppAckRemoteReader(
    struct WriterHistoryRemoteReaderManager *self);
PAVO_EXPORT struct WriterHistoryRemoteReader *
WriterHistoryVirtualWriterList_getNextAppAckRemoteReader(
    struct WriterHistoryRemoteReaderManager *self);

PAVO_EXPORT struct WriterHistoryRemoteReaderVirtualWriter *
WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(
    struct WriterHistoryRemoteReaderManager *self, int *failReason,
    struct WriterHistoryRemoteReader *reader, const struct MIGRtpsGuid *virtualGuid,
    struct REDAWorker *worker);
PAVO_EXPORT struct WriterHistoryRemoteReaderVirtualWriter *
WriterHistoryRemoteReader_findVirtualWriter(struct WriterHistoryRemoteReader *reader,
                                            const struct MIGRtpsGuid *virtualGuid);
PAVO_EXPORT void WriterHistoryRemoteReaderManager_removeRemoteReaderVirtualWriter(
    struct WriterHistoryRemoteReaderManager *self, struct WriterHistoryRemoteReader *reader,
    struct WriterHistoryRemoteReaderVirtualWriter *state);

/* ackedInterval (when given) becomes what the reader newly acknowledged,
 * [p, p - 1] when nothing. */
PAVO_EXPORT void
WriterHistoryRemoteReader_updateProtocolAckState(struct WriterHistoryRemoteReader *reader,
                                                 int *advanced,
                                                 struct REDASequenceNumberInterval *ackedInterval,
                                                 const struct REDASequenceNumber *firstUnackedSn);
/* Merges one virtual writer's entry of an application acknowledgement. An
 * entry for a virtual writer the list does not know is dropped (logged);
 * intervals are clipped to [1, the highest virtual sn of the virtual
 * writer], inverted ones dropped, and an entry that would leave the reader
 * more than WRITER_HISTORY_REMOTE_READER_MAX_APP_ACK_INTERVALS intervals for
 * the virtual writer is refused (logged). *newAckIntervalsOut, when given, is
 * what the entry added (NULL when dropped), valid until the next call. */
PAVO_EXPORT int WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
    struct WriterHistoryRemoteReaderManager *self,
    struct REDASequenceNumberIntervalList **newAckIntervalsOut,
    struct WriterHistoryRemoteReader *reader, const struct MIGRtpsGuid *readerGuid,
    struct MIGRtpsAppAckPerVirtualWriter *entry, struct REDAWorker *worker);
/* Recomputes appAckedIntervals and newlyAppAckedIntervals of the virtual
 * writer of virtualGuid, or of every changed one when NULL. */
PAVO_EXPORT int
WriterHistoryRemoteReaderManager_updateAppAckState(struct WriterHistoryRemoteReaderManager *self,
                                                   const struct MIGRtpsGuid *virtualGuid,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(
    struct WriterHistoryRemoteReaderManager *self, struct WriterHistoryRemoteReader *reader,
    const struct MIGRtpsGuid *readerGuid);

/* Internal. */
int WriterHistoryRemoteReaderManager_createGetSnFromVirtualInfoStatement(
    struct WriterHistoryRemoteReaderManager *self);
int WriterHistoryRemoteReader_compare(const void *a, const void *b);
int WriterHistoryRemoteReaderVirtualWriter_compare(const void *a, const void *b);

PAVO_END_C_DECLS
#endif
