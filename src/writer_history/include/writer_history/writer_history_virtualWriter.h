/* writer_history/writer_history_virtualWriter.h: the virtual writer list of
 * one writer history. Per virtual writer (the writer a sample originally came
 * from, named by its GUID) it keeps the samples held, their range of virtual
 * and writer sequence numbers, the samples still awaiting application or
 * durable acknowledgement and the intervals already acknowledged; it builds
 * the writer information announced to readers. With inMemoryState every
 * virtual sample is kept in sorted lists; without it the list keeps counts
 * and ranges and re-reads the ranges from the history's sample table.
 *
 * The list has no lock: it belongs to one history, which its driver calls
 * from one thread at a time. int results are 1 success, 0 failure; failReason
 * outputs take the plugin codes 0, 2 and 5. */
#ifndef writer_history_virtualWriter_h
#define writer_history_virtualWriter_h
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsAppAck.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_intervalList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include "writer_history/writer_history_odbc.h"
#include "writer_history/writer_history_plugin.h"
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAFastBufferPool;
struct WriterHistoryVirtualWriter;

/* The entry of a virtual writer in the announced writer information: laid
 * out as MIGRtpsVirtualWriterInfo (node, GUID, then first and last virtual
 * and writer sequence numbers), followed by its virtual writer. */
struct WriterHistoryVirtualWriterInfoEntry {
    struct REDAInlineListNode node;
    struct MIGRtpsGuid virtualGuid;
    struct REDASequenceNumber firstVirtualSn;
    struct REDASequenceNumber lastVirtualSn;
    struct REDASequenceNumber firstSn;
    struct REDASequenceNumber lastSn;
    struct WriterHistoryVirtualWriter *owner;
};

struct WriterHistoryVirtualSample {
    struct REDASequenceNumber sn;
    struct REDASequenceNumber virtualSn; /* the key */
    struct WriterHistoryVirtualWriter *virtualWriter;
    void *userData; /* the history's record of the sample */
};

struct WriterHistoryVirtualWriter {
    struct REDAInlineListNode staleNode;
    struct REDAInlineListNode appAckChangedNode;
    struct WriterHistoryVirtualWriter *appAckChangedOwner;
    struct REDAInlineListNode durAckChangedNode;
    struct WriterHistoryVirtualWriter *durAckChangedOwner;
    struct MIGRtpsGuid virtualGuid; /* the key */
    int64_t sampleCount;
    struct REDASkiplist sampleList;
    struct REDASkiplist appUnackedSampleList;
    struct REDASkiplist durUnackedSampleList;
    struct WriterHistoryVirtualWriterInfoEntry writerInfoEntry;
    int appAckChanged;
    int64_t appAckEpoch;
    struct REDASequenceNumberIntervalList temporalAppAckIntervals;
    struct REDASequenceNumberIntervalList currentAppAckIntervals;
    struct REDASequenceNumberIntervalList appAckedIntervals;
    struct REDASequenceNumberIntervalList newlyAppAckedIntervals;
    struct REDASequenceNumber previousDurAckedSn;
    struct REDASequenceNumber durAckedSn;
    int durAckChanged;
    struct REDASequenceNumberIntervalList temporalDurAckIntervals;
    struct REDASequenceNumberIntervalList currentDurAckIntervals;
    struct REDASequenceNumberIntervalList durAckedIntervals;
    struct REDASequenceNumberIntervalList newlyDurAckedIntervals;
    struct REDASkiplist *sampleIterationList;
    struct REDASkiplistNode *sampleIterationCursor;
    /* The highest virtual sn this virtual writer ever held: acknowledgements
     * beyond it name samples that do not exist. */
    struct REDASequenceNumber highestVirtualSn;
};

struct WriterHistoryVirtualWriterList {
    struct REDASkiplistDescription virtualSampleListDescription;
    struct REDAFastBufferPool *virtualSamplePool;
    struct REDAFastBufferPool *virtualWriterPool;
    int inMemoryState;
    int virtualWriterListKind;
    struct MIGRtpsGuid ownVirtualGuid;
    struct WriterHistoryVirtualWriter *ownVirtualWriter;
    int virtualWriterListInitialized;
    struct REDASkiplistDescription virtualWriterListDescription;
    struct REDASkiplist virtualWriterSkiplist;
    /* The writer information handed out; its virtualWriters list holds the
     * writerInfoEntry of every announced virtual writer. */
    struct MIGRtpsWriterInfo writerInfo;
    struct REDAInlineList *writerInfoEntryList; /* &writerInfo.virtualWriters */
    struct REDAInlineList staleVirtualWriterList;
    struct REDAInlineList appAckChangedList;
    struct REDAInlineList durAckChangedList;
    const char *tableId;
    struct WriterHistoryOdbcDatabaseConnection *odbcPlugin;
    unsigned char virtualGuidParameter[16];
    SQLLEN virtualGuidParameterLength;
    void *selectVirtualWriterInfoStatement;
    void *selectOwnWriterInfoStatement;
    int64_t minSnColumn;
    int64_t maxSnColumn;
    SQLLEN minSnColumnIndicator;
    SQLLEN ownMinSnColumnIndicator;
    SQLLEN maxSnColumnIndicator;
    struct REDASkiplistNode *virtualWriterCursor;
    struct REDAFastBufferPool *snIntervalPool;
    struct REDASkiplistDescription snIntervalListDescription;
    int appAckEnabled;
    int durableSubscriptionsEnabled;
    struct PRESWriterHistoryDriverPluginCallbacks callbacks;
    int snIntervalListDescriptionCreated;
    int virtualSampleListDescriptionCreated;
};

/* maxSamples and maxVirtualWriters take -1 for unlimited. Without
 * inMemoryState, odbcPlugin and a tableId of [0-9A-Za-z_] are needed. */
PAVO_EXPORT struct WriterHistoryVirtualWriterList *WriterHistoryVirtualWriterList_new(
    int inMemoryState, int virtualWriterListKind, const struct MIGRtpsGuid *announcedWriterGuid,
    const struct MIGRtpsGuid *ownVirtualGuid, const char *tableId, int maxSamples,
    int initialSamples, int initialVirtualWriters, int maxVirtualWriters,
    struct WriterHistoryOdbcDatabaseConnection *odbcPlugin, int appAckEnabled,
    int durableSubscriptionsEnabled,
    const struct PRESWriterHistoryDriverPluginCallbacks *callbacks);
PAVO_EXPORT void WriterHistoryVirtualWriterList_delete(struct WriterHistoryVirtualWriterList *self);

/* The virtual writer of virtualGuid, created with the given count and range
 * when missing (alreadyExisted 0). */
PAVO_EXPORT struct WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_assertVirtualWriter(
    struct WriterHistoryVirtualWriterList *self, int *failReason, int *alreadyExisted,
    const struct MIGRtpsGuid *virtualGuid, int64_t sampleCount,
    struct REDASequenceNumber firstVirtualSn, struct REDASequenceNumber lastVirtualSn,
    struct REDASequenceNumber firstSn, struct REDASequenceNumber lastSn, struct REDAWorker *worker);
PAVO_EXPORT struct WriterHistoryVirtualWriter *
WriterHistoryVirtualWriterList_findVirtualWriter(struct WriterHistoryVirtualWriterList *self,
                                                 const struct MIGRtpsGuid *virtualGuid);
/* One walk at a time, in GUID order; the list must not change during it. */
PAVO_EXPORT struct WriterHistoryVirtualWriter *
WriterHistoryVirtualWriterList_getFirstVirtualWriter(struct WriterHistoryVirtualWriterList *self);
PAVO_EXPORT struct WriterHistoryVirtualWriter *
WriterHistoryVirtualWriterList_getNextVirtualWriter(struct WriterHistoryVirtualWriterList *self);

PAVO_EXPORT int WriterHistoryVirtualWriterList_addVirtualSample(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualSample **sampleOut,
    const struct REDASequenceNumber *sn, const struct REDASequenceNumber *virtualSn,
    const struct MIGRtpsGuid *virtualGuid, int isAppAcked, int isDurAcked, void *userData,
    struct REDAWorker *worker);
/* With sample given, its GUID and virtual sn are used. */
PAVO_EXPORT int WriterHistoryVirtualWriterList_removeVirtualSample(
    struct WriterHistoryVirtualWriterList *self, const struct MIGRtpsGuid *virtualGuid,
    const struct REDASequenceNumber *virtualSn, struct WriterHistoryVirtualSample *sample,
    struct REDAWorker *worker);
PAVO_EXPORT int WriterHistoryVirtualWriterList_removeVirtualSampleWithOriginalIdentity(
    struct WriterHistoryVirtualWriterList *self, const struct REDASequenceNumber *sn,
    const struct MIGRtpsGuid *virtualGuid, const struct REDASequenceNumber *virtualSn,
    struct REDAWorker *worker);

/* The sample walks: appUnacked selects the samples not application-
 * acknowledged, else durUnacked those not durably acknowledged, else all.
 * One walk per virtual writer; removing the sample under the cursor moves
 * the cursor on. */
PAVO_EXPORT struct WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_findVirtualSample(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter,
    int appUnacked, int durUnacked, const struct REDASequenceNumber *virtualSn, int *found);
PAVO_EXPORT struct WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_getFirstVirtualSample(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter,
    int appUnacked, int durUnacked);
PAVO_EXPORT struct WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_getNextVirtualSample(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter);
PAVO_EXPORT void
WriterHistoryVirtualWriterList_appAckVirtualSample(struct WriterHistoryVirtualWriterList *self,
                                                   struct WriterHistoryVirtualWriter *virtualWriter,
                                                   struct WriterHistoryVirtualSample *sample);
PAVO_EXPORT void
WriterHistoryVirtualWriterList_durAckVirtualSample(struct WriterHistoryVirtualWriterList *self,
                                                   struct WriterHistoryVirtualWriter *virtualWriter,
                                                   struct WriterHistoryVirtualSample *sample);

/* 1 when acknowledged; also 1 when the virtual writer cannot be tracked. */
PAVO_EXPORT int WriterHistoryVirtualWriterList_isSampleAppAck(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter,
    const struct MIGRtpsGuid *virtualGuid, const struct REDASequenceNumber *virtualSn,
    struct REDAWorker *worker);
PAVO_EXPORT int WriterHistoryVirtualWriterList_isSampleDurAck(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter,
    const struct MIGRtpsGuid *virtualGuid, const struct REDASequenceNumber *virtualSn,
    const struct REDASequenceNumber *sn, struct REDAWorker *worker);

PAVO_EXPORT int
WriterHistoryVirtualWriterList_getLastVirtualSn(struct WriterHistoryVirtualWriterList *self,
                                                struct WriterHistoryVirtualWriter *virtualWriter,
                                                struct REDASequenceNumber *lastVirtualSnOut);
/* Per virtual writer with samples its GUID and last virtual sn, in GUID
 * order; the caller frees the array with MOXOsapiHeap_freeArray. */
PAVO_EXPORT int WriterHistoryVirtualWriterList_getOriginalWriterInfoArray(
    struct WriterHistoryVirtualWriterList *self, uint32_t *countOut,
    struct PAVO_WriterHistory_OriginalWriterInfo **arrayOut);
PAVO_EXPORT void
WriterHistoryVirtualWriterList_invalidateWriterInfo(struct WriterHistoryVirtualWriterList *self);
/* virtualWriter NULL refreshes every stale one. */
PAVO_EXPORT void WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter,
    struct REDAWorker *worker);

/* Internal. */
void WriterHistoryVirtualWriterList_removeMigVirtualWriterInfo(
    struct WriterHistoryVirtualWriterList *self, int *removedOut,
    struct WriterHistoryVirtualWriter *virtualWriter);
void WriterHistoryVirtualWriterList_removeVirtualWriter(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter);
int WriterHistoryVirtualWriterList_createSelectVirtualWriterInfoStatement(
    struct WriterHistoryVirtualWriterList *self);
int WriterHistoryVirtualWriter_compare(const void *a, const void *b);
int WriterHistoryVirtualSample_compare(const void *a, const void *b);
/* Appends the virtual writer to the list's change list of that kind unless
 * it is there, and sets its changed mark. */
void WriterHistoryVirtualWriterList_markAppAckChanged(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter);
void WriterHistoryVirtualWriterList_markDurAckChanged(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *virtualWriter);

PAVO_END_C_DECLS
#endif
