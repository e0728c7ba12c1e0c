/* pres/pres_readerQueueVirtualWriterList.h: the virtual writer list of a
 * reader queue. For every virtual writer (a virtual GUID under which one or
 * more physical writers deliver the same samples) it records the physical
 * writers, the virtual samples received and through whom, the availability
 * waits of the reader's availability policy and the reader-side application
 * acknowledgement state; it also holds the virtual readers, the remote
 * writers of a group-scope reader and the group sample list.
 *
 * The list takes no lock: every operation runs under the exclusive area that
 * guards its reader queue (the subscriber's area for a list shared by the
 * readers of one subscriber), and the listener is called synchronously inside
 * it. Results are 1 for success and 0 for failure unless said otherwise. An
 * optional int32 fail code is set to 1 on entry and to 3 when a pool is
 * exhausted. */
#ifndef pres_readerQueueVirtualWriterList_h
#define pres_readerQueueVirtualWriterList_h
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsAppAck.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_qos.h"
#include "pres/pres_readerQueue.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_intervalList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;
struct REDAWorker;
struct REDAObjectPerWorker;
struct PRESReaderQueueVirtualWriterList;
struct PRESReaderQueueVirtualWriter;
struct PRESReaderQueueVirtualSample;
struct PRESReaderQueueVirtualReader;

/* Fail codes. */
#define PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_ERROR 1
#define PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_OUT_OF_RESOURCES 3

/* Resolutions of a group coherent set (virtual samples and the state words
 * of the queue entries' coherent-set records). */
#define PRES_READER_QUEUE_COHERENT_SET_UNRESOLVED 0
#define PRES_READER_QUEUE_COHERENT_SET_INCOMPLETE 1
#define PRES_READER_QUEUE_COHERENT_SET_COMPLETE 2

/* ---- the listener of the owning queue (the pub/sub service's) ---- */

struct PRESReaderQueueListener;
/* The service's data record, copied by the list; its address is handed back
 * on every call. */
struct PRESReaderQueueListenerData {
    void *words[5];
};
/* Each operation returns 0 when it could not do its part (the wait it was
 * told about then ends at once). */
typedef int (*PRESReaderQueueListener_VirtualWriterFnc)(
    struct PRESReaderQueueListener *listener, struct PRESReaderQueueListenerData *listenerData,
    struct PRESReaderQueueVirtualWriter *virtualWriter);
typedef int (*PRESReaderQueueListener_VirtualSampleFnc)(
    struct PRESReaderQueueListener *listener, struct PRESReaderQueueListenerData *listenerData,
    struct PRESReaderQueueVirtualWriter *virtualWriter,
    struct PRESReaderQueueVirtualSample *virtualSample);
/* remoteWriterQueue is the last remote writer queue made due, or NULL. */
typedef int (*PRESReaderQueueListener_SendAppAckFnc)(
    struct PRESReaderQueueListener *listener, struct PRESReaderQueueListenerData *listenerData,
    void *remoteWriterQueue);
struct PRESReaderQueueListener {
    /* The virtual writer was just appended to the endpoint availability
     * list: the service records endpointWaitStart and schedules its event. */
    PRESReaderQueueListener_VirtualWriterFnc onLostRequiredMatchedEndpointGroups;
    /* The virtual writer was just appended to the initial data availability
     * list: the service records initialDataWaitStart and schedules. */
    PRESReaderQueueListener_VirtualWriterFnc onDiscoveredRequiredMatchedEndpointGroups;
    /* The virtual sample was just appended to the data availability list:
     * the service records dataWaitStart and schedules. */
    PRESReaderQueueListener_VirtualSampleFnc onNewVirtualSample;
    /* Remote writer queues have an APP_ACK due. */
    PRESReaderQueueListener_SendAppAckFnc onSendAppAck;
};

/* ---- the property ---- */

struct PRESReaderQueueVirtualWriterListProperty {
    struct PRESReaderQueueAllocation physicalWriterAllocation; /* per virtual writer */
    struct PRESReaderQueueAllocation virtualWriterAllocation;
    struct PRESReaderQueueAllocation virtualSampleAllocation;
    struct PRESReaderQueueAllocation sequenceNumberIntervalAllocation; /* per virtual writer */
    /* Deliveries remembered per virtual sample; values below 1 count as 1. */
    int32_t maxPhysicalSamplesPerVirtualSample;
    /* The role names and quorums are copied by the list. */
    struct PRESAvailabilityQosPolicy availability;
    /* 0 protocol, 1 application automatic, 2 application ordered,
     * 3 application explicit; the interval lists exist only above 0. */
    int32_t acknowledgmentKind;
    int32_t maxAppAckResponseLength; /* 0: responses carry no data */
    int32_t accessScope;             /* 0 instance, 1 topic, 2 group, 3 highest offered */
    int32_t coherentAccess;
    int32_t orderedAccess;
    int32_t dropIncompleteCoherentSet;
    struct PRESReaderQueueAllocation virtualReaderAllocation;
    struct PRESReaderQueueAllocation remoteWriterAllocation;
    int32_t reliabilityKind; /* 1 best effort, 2 reliable */
    /* 2 tracks virtual samples (an availability wait is not zero), 1 filters
     * redundant samples, 0 neither. */
    int32_t virtualWriterMode;
};

/* ---- the group sample list ---- */

struct PRESPsReaderQueueGroupSampleList;

/* The node a queue embeds in each committed entry. The three state words are
 * the sample's, its view's and its instance's, in the reader API's bits. */
struct PRESPsReaderQueueGroupSample {
    struct REDAInlineListNode sampleNode;
    struct REDAInlineListNode notReadNode;
    struct PRESPsReaderQueueGroupSample *self;
    void *queue;
    int32_t queueWord;
    void *reader; /* runs are counted by it */
    const int32_t *sampleState;
    const int32_t *viewState;
    const int32_t *instanceState;
};

struct PRESPsReaderQueueGroupSampleList {
    struct REDAInlineList samples;        /* commit order */
    struct REDAInlineList notReadSamples; /* added not read; kept until removed */
    int32_t runCount;                     /* maximal runs of consecutive samples of one reader */
    struct REDAInlineList iterators;
    void *subscriber;
};

/* One per worker; the subscriber links it into a list's iterators and sets
 * list and current. */
struct PRESPsReaderQueueGroupSampleIterator {
    struct REDAInlineListNode iteratorNode;
    struct PRESPsReaderQueueGroupSampleList *list;
    int32_t word;
    struct PRESPsReaderQueueGroupSample *current;
    void *pointerWord;
};

/* ---- records ---- */

/* The coherent-set record of a queue entry and its end-of-set record; the
 * commit test writes the resolution into state. */
struct PRESReaderQueueCoherentSetInfo {
    struct REDASequenceNumber coherentSetSn;
    struct REDASequenceNumber groupCoherentSetSn; /* unknown {-1, 0xFFFFFFFF}: none */
    int32_t state;                                /* 0 unknown, 1 incomplete, 2 complete */
};

struct PRESReaderQueueEndCoherentSetInfo {
    struct REDASequenceNumber sn; /* the set that ended */
    int32_t count;
};

/* A required endpoint group of a virtual writer: its role name (in the list's
 * copy) and the quorum still missing. */
struct PRESReaderQueueVirtualWriterEndpointGroup {
    const char *roleName;
    int32_t remainingQuorum;
};

struct PRESReaderQueuePhysicalWriter {
    /* The owning queue links the writer into its remote writer queue by this
     * node; the list never uses it. */
    struct REDAInlineListNode queueNode;
    struct REDAInlineListNode appAckNode; /* in appAckPhysicalWriters */
    struct PRESReaderQueuePhysicalWriter *appAckSelf;
    struct MIGRtpsGuid guid;
    struct REDASequenceNumber lastVirtualSn; /* received from or skipped by it */
    struct REDASequenceNumber lastRtpsSn;
    struct REDASequenceNumber lastAvailableVirtualSn;
    struct REDASequenceNumber lastInfoVirtualSn;
    /* The remote writer queue's next committal sequence number, or NULL. */
    const struct REDASequenceNumber *nextCommitSn;
    void *remoteWriterQueue;
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    struct MIGRtpsAppAckPerVirtualWriter appAck;
    int32_t hasAppAck;
    const char *roleName; /* owned by the queue, or NULL */
    int32_t infoUpdated;
    /* Its samples can be ordered without further information (also the
     * group-writers-known mark of writer information). */
    int32_t synchronized;
    int32_t writerKind;
    int32_t keyedQueue; /* 0 asserted by the unkeyed queue */
};

struct PRESReaderQueuePhysicalSample {
    struct PRESReaderQueuePhysicalWriter *physicalWriter;
    struct PRESReaderQueueCoherentSetInfo *coherentSetInfo; /* or NULL */
    /* The RTPS number minus the writer's previous one; 0xFFFFFF when the
     * difference does not fit 32 bits. */
    int32_t rtpsSnGap;
    struct PRESReaderQueueEndCoherentSetInfo *endCoherentSetInfo; /* or NULL */
    void *entry;
};

#define PRES_READER_QUEUE_PHYSICAL_SAMPLE_GAP_UNKNOWN 0xFFFFFF

struct PRESReaderQueueVirtualSample {
    struct REDAInlineListNode timeoutNode; /* in dataAvailabilityTimeoutList */
    struct REDASequenceNumber virtualSn;
    /* The group coherent set the sample opens or belongs to; unknown when
     * none. */
    struct REDASequenceNumber coherentSetSn;
    int32_t coherentSetResolution;
    struct MOXNtpTime dataWaitStart; /* written by the service */
    int32_t dataAvailable;
    int32_t physicalSampleCount;
    struct PRESReaderQueuePhysicalSample *physicalSamples;
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    int32_t keyedQueue; /* 0 recorded by the unkeyed queue */
};

struct PRESReaderQueueVirtualWriter {
    /* In the endpoint or the initial data availability list, never both. */
    struct REDAInlineListNode timeoutNode;
    struct REDAInlineListNode pendingAppAckNode;
    struct PRESReaderQueueVirtualWriter *pendingAppAckSelf;
    /* In a caller's list of virtual writers whose acknowledgement changed. */
    struct REDAInlineListNode ackChangedNode;
    struct PRESReaderQueueVirtualWriter *ackChangedSelf;
    struct PRESReaderQueueVirtualWriterList *list;
    struct MOXNtpTime endpointWaitStart; /* written by the listener */
    int32_t endpointAvailable;
    struct MOXNtpTime initialDataWaitStart; /* written by the listener */
    int32_t initialDataAvailable;
    struct MIGRtpsGuid virtualGuid;
    struct MIGRtpsKeyHash instanceKeyHash;
    struct REDASequenceNumber lastCommittedVirtualSn;
    struct REDASequenceNumber lastTakenVirtualSn;
    struct REDASequenceNumber lastAckedVirtualSn;
    /* The highest number an instance had seen of this writer when its
     * writer left and the instances let go of their records of it; a record
     * made again starts there. */
    struct REDASequenceNumber releasedInstanceSn;
    int32_t commitWord;
    struct REDASkiplist physicalWriters;
    struct REDASkiplist virtualSamples;
    struct REDASkiplistNode *virtualSampleIterator;
    struct REDASequenceNumberIntervalList appAckIntervals;
    struct REDASequenceNumberIntervalList pendingAppAckIntervals;
    struct REDASequenceNumberIntervalList readSampleIntervals;
    struct REDASequenceNumberIntervalList persistAppAckIntervals;
    int32_t hasAppAckIntervals;
    int32_t appAckEpoch;
    struct REDAInlineList appAckPhysicalWriters; /* entries not yet confirmed */
    /* An APP_ACK with this virtual writer is due or sent and not confirmed
     * by every physical writer. */
    int32_t waitingForAppAckConf;
    int32_t endpointGroupCount;
    struct PRESReaderQueueVirtualWriterEndpointGroup *endpointGroups;
    int32_t requiredGroupsMatched;
    struct REDAInlineList committal;
    int32_t committalPresentation[4]; /* accessScope first */
    /* Numbers acknowledged by the last change; 0xFFFFFFFF when more. */
    uint32_t lastAckedSampleCount;
    struct REDASequenceNumber lastResolvedCoherentSn;
    /* The owning queue's: its link in the queue's retry list, and whether an
     * acknowledgement message is due for it. */
    struct REDAInlineListNode retryNode;
    int32_t sendAppAck;
};

/* A remote writer matched with a reader of group or highest-offered scope. */
struct PRESReaderQueueRemoteWriter {
    struct MIGRtpsGuid guid;
};

struct PRESReaderQueueVirtualWriterRef {
    struct MIGRtpsGuid virtualGuid;
    int32_t updateCount;
    struct PRESReaderQueueVirtualWriter *virtualWriter;
    /* The last virtual number committed into this reader's queue. The
     * virtual writer's own number is the highest of its readers': on a
     * shared list each reader decides its duplicates by this one. */
    struct REDASequenceNumber lastCommittedVirtualSn;
};

struct PRESReaderQueueVirtualReaderProperty {
    int32_t restore;
    int32_t checkpointFrequency;
    struct PRESDestinationOrderQosPolicy destinationOrder;
    int32_t maxIntervalsLength;
};

/* The persistent side of a reader queue: the virtual writers it references
 * and, with a database connection (a PRESOdbcDatabaseConnection), the
 * prepared statements that keep the reader's state in two tables: "RS" and
 * "RI" followed by the reader GUID in base 32. Statement handles are ODBC
 * SQLHSTMT values, indicators SQLLEN values. */
struct PRESReaderQueueVirtualReader {
    struct REDAInlineListNode listNode; /* in the list's virtualReaderList */
    struct MIGRtpsGuid readerGuid;
    struct PRESReaderQueueVirtualWriterList *list;
    void *connection; /* the shared connection, or NULL: no persistence */
    struct PRESReaderQueueVirtualReaderProperty property;
    void *directStatement;
    void *updateStateStatement;
    void *insertStateStatement;
    void *selectStateStatement;
    void *updateInstanceStatement;
    void *insertInstanceStatement;
    void *selectInstanceStatement;
    void *selectLatestInstanceStatement;
    struct REDASkiplistDescription refDescription;
    struct REDASkiplist virtualWriterRefs;
    struct REDAFastBufferPool *refPool;
    struct REDASkiplistNode *iterator;
    /* where an interval list is serialized for the database: a heap array
     * of maxIntervalsLength bytes, or the list's 16-byte area */
    struct REDABuffer intervalsBuffer;
    int64_t intervalsIndicator;
};

/* The values the virtual readers' statements are bound to (shared by the
 * list's virtual readers, filled right before each execution). */
struct PRESReaderQueueVirtualReaderStatementArea {
    char stateTableName[31];       /* "RS" + 28 base-32 characters */
    char instanceTableName[31];    /* "RI" + the same */
    unsigned char virtualGuid[16]; /* network byte order */
    unsigned char instanceKeyHash[16];
    int64_t instanceKeyHashLength;
    int64_t lastSequenceNumber; /* high * 2^32 + low */
    unsigned char defaultIntervals[16];
    unsigned char instanceTableKeyHash[16];
    int64_t instanceTableKeyHashLength;
    int64_t lastSourceTimestampSec;
    int64_t lastSourceTimestampFrac;
    int64_t guidIndicator;
    int64_t keyHashIndicator;
    int64_t latestIndicator;
};

/* The record used for the durable state of an instance. */
struct PRESReaderQueueVirtualReaderInstanceEntry {
    unsigned char keyHash[16];
    int32_t keyHashLength;
    struct MOXNtpTime lastSourceTimestamp;
};

struct PRESReaderQueueVirtualWriterList {
    struct PRESReaderQueueVirtualWriterListProperty property;
    struct REDASkiplistDescription virtualWriterDescription;
    struct REDASkiplistDescription physicalWriterDescription;
    struct REDASkiplistDescription virtualSampleDescription;
    struct REDASkiplistDescription intervalDescription;
    struct REDASkiplist virtualWriters;
    struct REDAInlineList endpointAvailabilityTimeoutList;
    struct REDAInlineList dataAvailabilityTimeoutList;
    struct REDAInlineList initialDataAvailabilityTimeoutList;
    struct REDAFastBufferPool *virtualWriterPool;
    struct REDAFastBufferPool *physicalWriterPool;
    struct REDAFastBufferPool *virtualSamplePool;
    struct REDAFastBufferPool *physicalSampleArrayPool;
    struct REDAFastBufferPool *virtualReaderPool;
    struct REDAFastBufferPool *sequenceNumberIntervalPool;
    struct REDAFastBufferPool *intervalUserDataPool;
    struct REDAInlineList pendingAppAckList; /* read and not acknowledged */
    struct REDAInlineList virtualReaderList;
    struct REDASkiplistNode *iterator;
    int32_t hasListener;
    struct PRESReaderQueueListener listener;
    struct PRESReaderQueueListenerData listenerData;
    /* The list's copy of the required groups; the element buffer of every
     * virtual writer comes from the same pool. */
    struct REDAFastBufferPool *endpointGroupBufferPool;
    struct PRESSequenceEndpointGroup endpointGroups;
    struct PRESPsReaderQueueGroupSampleList groupSampleList;
    struct REDAFastBufferPool *remoteWriterPool;
    uint64_t remoteWriterEpoch;
    struct REDASkiplistDescription remoteWriterDescription;
    struct REDASkiplist remoteWriters;
    /* The per-worker group sample iterators of the subscriber that adopted
     * the list (made with the two per-worker operations below); NULL: none. */
    struct REDAObjectPerWorker *groupSampleIterators;
    struct PRESReaderQueueVirtualReaderStatementArea statementArea;
};

/* ---- compare functions ---- */

PAVO_EXPORT int PRESReaderQueueVirtualWriter_compare(const void *left, const void *right);
PAVO_EXPORT int PRESReaderQueuePhysicalWriter_compare(const void *left, const void *right);
PAVO_EXPORT int PRESReaderQueueRemoteWriter_compare(const void *left, const void *right);
PAVO_EXPORT int PRESReaderQueueVirtualWriterRef_compare(const void *left, const void *right);
PAVO_EXPORT int PRESReaderQueueVirtualSample_compare(const void *left, const void *right);

/* ---- the list ---- */

/* listener and listenerData may be NULL; both are copied. NULL on failure,
 * nothing left. */
PAVO_EXPORT struct PRESReaderQueueVirtualWriterList *PRESReaderQueueVirtualWriterList_new(
    const struct PRESReaderQueueVirtualWriterListProperty *property,
    const struct PRESReaderQueueListener *listener,
    const struct PRESReaderQueueListenerData *listenerData);
/* Destroys the list and everything in it; NULL is ignored. */
PAVO_EXPORT void
PRESReaderQueueVirtualWriterList_delete(struct PRESReaderQueueVirtualWriterList *list);

/* ---- virtual readers ---- */

/* With a connection (a PRESOdbcDatabaseConnection, shared and left open)
 * the reader's tables are prepared and its stored state restored; a failure
 * there fails the creation. NULL on failure (logged). */
PAVO_EXPORT struct PRESReaderQueueVirtualReader *PRESReaderQueueVirtualWriterList_newVirtualReader(
    struct PRESReaderQueueVirtualWriterList *list, const struct MIGRtpsGuid *readerGuid,
    const struct PRESReaderQueueVirtualReaderProperty *property, void *connection);
PAVO_EXPORT void
PRESReaderQueueVirtualWriterList_deleteVirtualReader(struct PRESReaderQueueVirtualWriterList *list,
                                                     struct PRESReaderQueueVirtualReader *reader);
/* 1 when a database connection is attached. */
PAVO_EXPORT int PRESReaderQueueVirtualReader_supportStatePersistence(
    const struct PRESReaderQueueVirtualReader *reader);
/* The steps of creation: drops (no restore) and creates the tables and
 * prepares the statements; reads the stored virtual writers back. 1 or 0
 * (logged; initializeOdbc then finalizes). */
PAVO_EXPORT int
PRESReaderQueueVirtualReader_initializeOdbc(struct PRESReaderQueueVirtualReader *reader);
PAVO_EXPORT int PRESReaderQueueVirtualReader_restore(struct PRESReaderQueueVirtualReader *reader);
/* Frees the statements and forgets the connection. */
PAVO_EXPORT void
PRESReaderQueueVirtualReader_finalizeOdbc(struct PRESReaderQueueVirtualReader *reader);
/* update 0 inserts the row now; update 1 rewrites it on every
 * checkpointFrequency-th call for that virtual writer. Without a connection
 * these do nothing and succeed (found 0). 1, or 0 (logged). */
PAVO_EXPORT int PRESReaderQueueVirtualReader_persistVirtualWriter(
    struct PRESReaderQueueVirtualReader *reader, struct PRESReaderQueueVirtualWriter *virtualWriter,
    int32_t update);
PAVO_EXPORT int PRESReaderQueueVirtualReader_restoreVirtualWriter(
    struct PRESReaderQueueVirtualReader *reader, struct PRESReaderQueueVirtualWriter *virtualWriter,
    int32_t *found);
/* A key hash length of 0 reads the latest timestamp of all instances. */
PAVO_EXPORT int PRESReaderQueueVirtualReader_persistInstanceEntry(
    struct PRESReaderQueueVirtualReader *reader,
    const struct PRESReaderQueueVirtualReaderInstanceEntry *entry, int32_t update);
PAVO_EXPORT int PRESReaderQueueVirtualReader_restoreInstanceEntry(
    struct PRESReaderQueueVirtualReader *reader,
    struct PRESReaderQueueVirtualReaderInstanceEntry *entry, int32_t *found);
/* The virtual writers the reader references, in GUID order, through the
 * reader's own cursor; NULL at the end. */
PAVO_EXPORT struct PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualReader_getFirstVirtualWriter(struct PRESReaderQueueVirtualReader *reader);
PAVO_EXPORT struct PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualReader_getNextVirtualWriter(struct PRESReaderQueueVirtualReader *reader);
/* The last virtual number of the virtual writer committed into the reader's
 * queue; the virtual writer's own number when reader is NULL or holds no
 * reference to it. */
PAVO_EXPORT struct REDASequenceNumber PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(
    struct PRESReaderQueueVirtualReader *reader,
    const struct PRESReaderQueueVirtualWriter *virtualWriter);
/* Raises the reader's last committed number of the virtual writer, and the
 * virtual writer's own, to sn where they are below it. */
PAVO_EXPORT void PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(
    struct PRESReaderQueueVirtualReader *reader, struct PRESReaderQueueVirtualWriter *virtualWriter,
    const struct REDASequenceNumber *sn);

/* ---- virtual writers ---- */

/* The virtual writer of virtualGuid, created when absent, referenced by the
 * virtual reader. failCode 3 when a pool is exhausted. */
PAVO_EXPORT struct PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_assertVirtualWriter(struct PRESReaderQueueVirtualWriterList *list,
                                                     struct PRESReaderQueueVirtualReader *reader,
                                                     int32_t *failCode,
                                                     const struct MIGRtpsGuid *virtualGuid,
                                                     int32_t persist);
PAVO_EXPORT struct PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_findVirtualWriter(struct PRESReaderQueueVirtualWriterList *list,
                                                   const struct MIGRtpsGuid *virtualGuid);
/* GUID order through the list's single cursor; NULL at the end. */
PAVO_EXPORT struct PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(
    struct PRESReaderQueueVirtualWriterList *list);
PAVO_EXPORT struct PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getNextVirtualWriter(
    struct PRESReaderQueueVirtualWriterList *list);
PAVO_EXPORT int32_t PRESReaderQueueVirtualWriterList_getVirtualWriterCount(
    const struct PRESReaderQueueVirtualWriterList *list);
/* Removes the reader's reference and the virtual writer, and releases it. */
PAVO_EXPORT void PRESReaderQueueVirtualWriterList_deleteVirtualWriter(
    struct PRESReaderQueueVirtualWriterList *list, struct PRESReaderQueueVirtualReader *reader,
    struct PRESReaderQueueVirtualWriter *virtualWriter);
/* Releases what the virtual writer holds; it stays in virtualWriters. */
PAVO_EXPORT void PRESReaderQueueVirtualWriterList_finalizeVirtualWriter(
    struct PRESReaderQueueVirtualWriterList *list,
    struct PRESReaderQueueVirtualWriter *virtualWriter);

/* ---- physical writers ---- */

/* The physical writer of guid, created when absent (*existed 0) or found
 * (*existed 1). appAck is the remote writer queue's APP_ACK message or NULL;
 * writerPresentation (the writer's, NULL read as instance scope) and
 * writerKind are read once; nextCommitSn is kept. NULL on failure. */
PAVO_EXPORT struct PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriter_assertPhysicalWriter(
    struct PRESReaderQueueVirtualWriter *virtualWriter, int32_t *failCode, int32_t *existed,
    struct MIGRtpsAppAck *appAck, const struct MIGRtpsGuid *guid, const char *roleName,
    void *remoteWriterQueue, const struct PRESPresentationQosPolicy *writerPresentation,
    const int32_t *writerKind, const struct REDASequenceNumber *nextCommitSn, int32_t keyedQueue);
PAVO_EXPORT struct PRESReaderQueuePhysicalWriter *
PRESReaderQueueVirtualWriter_findPhysicalWriter(struct PRESReaderQueueVirtualWriter *virtualWriter,
                                                const struct MIGRtpsGuid *guid);
/* 1 when removed, 0 when unknown. The caller unlinks the writer from its
 * remote writer queue and takes its deliveries out of the virtual samples
 * first. */
PAVO_EXPORT int PRESReaderQueueVirtualWriter_removePhysicalWriter(
    struct PRESReaderQueueVirtualWriter *virtualWriter, const struct MIGRtpsGuid *guid);

/* ---- remote writers (group and highest-offered scope only) ---- */

PAVO_EXPORT int
PRESReaderQueueVirtualWriterList_assertRemoteWriter(struct PRESReaderQueueVirtualWriterList *list,
                                                    const struct MIGRtpsGuid *guid);
PAVO_EXPORT void
PRESReaderQueueVirtualWriterList_removeRemoteWriter(struct PRESReaderQueueVirtualWriterList *list,
                                                    const struct MIGRtpsGuid *guid);
PAVO_EXPORT int
PRESReaderQueueVirtualWriterList_existsRemoteWriter(struct PRESReaderQueueVirtualWriterList *list,
                                                    const struct MIGRtpsGuid *guid);

/* ---- availability waits ---- */

PAVO_EXPORT const struct MOXNtpTime *
PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(
    const struct PRESReaderQueueVirtualWriterList *list);
PAVO_EXPORT const struct MOXNtpTime *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(
    const struct PRESReaderQueueVirtualWriterList *list);
PAVO_EXPORT struct PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
    struct PRESReaderQueueVirtualWriterList *list);
PAVO_EXPORT struct PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
    struct PRESReaderQueueVirtualWriterList *list);
/* Unlink only when the virtual writer is in that very list. */
PAVO_EXPORT void
PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
    struct PRESReaderQueueVirtualWriterList *list,
    struct PRESReaderQueueVirtualWriter *virtualWriter);
PAVO_EXPORT void
PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(
    struct PRESReaderQueueVirtualWriterList *list,
    struct PRESReaderQueueVirtualWriter *virtualWriter);
/* Ends both waits for good: later physical writers change nothing. */
PAVO_EXPORT void PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(
    struct PRESReaderQueueVirtualWriter *virtualWriter);

/* ---- virtual samples and commit order ---- */

/* Records one delivery of virtualSn through the physical writer writerGuid
 * (asserted with the arguments from appAck to keyedQueue) and returns the
 * virtual sample; *existed 1 when it was already recorded. NULL on failure
 * (failCode 3 when out of resources or the delivery array is full). */
PAVO_EXPORT struct PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_assertVirtualSample(
    struct PRESReaderQueueVirtualWriter *virtualWriter, int32_t *failCode, int32_t *existed,
    struct PRESReaderQueuePhysicalWriter **physicalWriterOut, struct MIGRtpsAppAck *appAck,
    const struct REDASequenceNumber *virtualSn, void *entry, const struct MIGRtpsGuid *writerGuid,
    const char *roleName, void *remoteWriterQueue,
    const struct PRESPresentationQosPolicy *writerPresentation, const int32_t *writerKind,
    const struct REDASequenceNumber *nextCommitSn, int32_t keyedQueue,
    struct PRESReaderQueueEndCoherentSetInfo *endCoherentSetInfo,
    const struct REDASequenceNumber *rtpsSn,
    struct PRESReaderQueueCoherentSetInfo *coherentSetInfo);
/* Takes the sample out of the data availability list and the virtual
 * writer, and returns it to its pools. */
PAVO_EXPORT void PRESReaderQueueVirtualWriter_removeVirtualSample(
    struct PRESReaderQueueVirtualWriter *virtualWriter,
    struct PRESReaderQueueVirtualSample *virtualSample);
/* Virtual sequence order through the virtual writer's cursor. */
PAVO_EXPORT struct PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getFirstVirtualSample(
    struct PRESReaderQueueVirtualWriter *virtualWriter);
PAVO_EXPORT struct PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getNextVirtualSample(
    struct PRESReaderQueueVirtualWriter *virtualWriter);
/* The lowest virtual sample when it may be committed now, else NULL. A
 * sample at or below lastCommittedVirtualSn is always returned. */
PAVO_EXPORT struct PRESReaderQueueVirtualSample *
PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(
    struct PRESReaderQueueVirtualWriter *virtualWriter);
/* Applies one virtual-writer entry of a writer-information message from
 * physicalWriter (info NULL: an entry whose received and available numbers
 * are lastAvailableVirtualSn, RTPS numbers unknown). The first argument is
 * not read. */
PAVO_EXPORT void PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(
    struct PRESReaderQueueVirtualWriter *virtualWriter,
    struct PRESReaderQueuePhysicalWriter *physicalWriter,
    const struct MIGRtpsVirtualWriterInfo *info,
    const struct REDASequenceNumber *lastAvailableVirtualSn);
PAVO_EXPORT struct PRESReaderQueueVirtualSample *
PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
    struct PRESReaderQueueVirtualWriterList *list);
PAVO_EXPORT void
PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(
    struct PRESReaderQueueVirtualWriterList *list,
    struct PRESReaderQueueVirtualSample *virtualSample);
/* ---- application acknowledgement ---- */

PAVO_EXPORT int PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(
    struct PRESReaderQueueVirtualWriterList *list,
    struct PRESReaderQueueVirtualWriter *virtualWriter, const struct REDASequenceNumber *virtualSn);
PAVO_EXPORT int PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(
    struct PRESReaderQueueVirtualWriter *virtualWriter, const struct REDASequenceNumber *virtualSn,
    struct REDAWorker *worker);
/* responseData and expiration may be NULL; *changed is 1 when the number was
 * new to appAckIntervals. The unknown number is accepted and ignored. */
PAVO_EXPORT int PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
    struct PRESReaderQueueVirtualWriter *virtualWriter, struct PRESReaderQueueVirtualReader *reader,
    int32_t *changed, const struct REDASequenceNumber *virtualSn,
    const struct REDABuffer *responseData, const struct MOXNtpTime *expiration, int32_t persist);
/* The closed range [firstSn, lastSn]; a range whose first number is above
 * its last is refused and changes nothing. *changed is 1 when the range
 * added any number to appAckIntervals (filling a gap between two numbers
 * already there counts). */
PAVO_EXPORT int PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
    struct PRESReaderQueueVirtualWriter *virtualWriter, int32_t *changed,
    struct PRESReaderQueueVirtualReader *reader, const struct REDASequenceNumber *firstSn,
    const struct REDASequenceNumber *lastSn, const struct REDABuffer *responseData,
    const struct MOXNtpTime *expiration);
/* Empties changedList (the caller's list of ackChangedNode) and fills it with
 * the virtual writers whose acknowledgement state changed. */
PAVO_EXPORT int PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
    struct PRESReaderQueueVirtualWriterList *list, struct REDAInlineList *changedList,
    struct PRESReaderQueueVirtualReader *reader, const struct REDABuffer *responseData,
    const struct MOXNtpTime *expiration);
/* Applies an APP_ACK_CONF from the physical writer physicalWriterGuid; it
 * only looks records up. Stops with 0 at an entry naming an unknown virtual
 * or physical writer, a writer without an entry or a future epoch. */
PAVO_EXPORT int PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
    struct PRESReaderQueueVirtualWriterList *list, struct REDAInlineList *changedList,
    struct PRESReaderQueueVirtualReader *reader, const struct MIGRtpsGuid *physicalWriterGuid,
    struct MIGRtpsAppAck *appAckConf, const struct MOXNtpTime *now);
PAVO_EXPORT int PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList(
    struct PRESReaderQueueVirtualWriterList *list, int32_t *changed,
    struct PRESReaderQueueVirtualReader *reader,
    struct PRESReaderQueueVirtualWriter *virtualWriter);
PAVO_EXPORT void PRESReaderQueueVirtualWriter_cycleAcknowledgment(
    struct PRESReaderQueueVirtualWriter *virtualWriter);
PAVO_EXPORT void PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(
    struct PRESReaderQueueVirtualWriterList *list, struct MIGRtpsAppAck *appAck);
PAVO_EXPORT struct REDAInlineList *PRESReaderQueueVirtualWriterList_getPendingAppAckList(
    struct PRESReaderQueueVirtualWriterList *list);
PAVO_EXPORT void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromPendingAppAckList(
    struct PRESReaderQueueVirtualWriterList *list,
    struct PRESReaderQueueVirtualWriter *virtualWriter);

/* ---- the group sample list and its iterator ---- */

PAVO_EXPORT void
PRESPsReaderQueueGroupSampleList_initialize(struct PRESPsReaderQueueGroupSampleList *list);
PAVO_EXPORT void
PRESPsReaderQueueGroupSampleList_addSample(struct PRESPsReaderQueueGroupSampleList *list,
                                           struct PRESPsReaderQueueGroupSample *sample);
/* Iterators standing on the sample move to its successor in commit order. */
PAVO_EXPORT void
PRESPsReaderQueueGroupSampleList_removeSample(struct PRESPsReaderQueueGroupSampleList *list,
                                              struct PRESPsReaderQueueGroupSample *sample);
PAVO_EXPORT struct PRESPsReaderQueueGroupSampleIterator *
PRESPsReaderQueueGroupSampleIterator_new(void);
PAVO_EXPORT void
PRESPsReaderQueueGroupSampleIterator_delete(struct PRESPsReaderQueueGroupSampleIterator *iterator);
/* Moves to the next sample whose states have a bit in common with each mask
 * and returns it, or NULL (the iterator then stands nowhere). Never returns
 * the sample it starts from. */
PAVO_EXPORT struct PRESPsReaderQueueGroupSample *
PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
    struct PRESPsReaderQueueGroupSampleIterator *iterator, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask);
/* Stays when the current sample matches, else moves as above. */
PAVO_EXPORT struct PRESPsReaderQueueGroupSample *PRESPsReaderQueueGroupSampleIterator_reposition(
    struct PRESPsReaderQueueGroupSampleIterator *iterator, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask);
/* Links the iterator into the list's iterators (out of any other list's)
 * and stands it on the list's first sample. */
PAVO_EXPORT void
PRESPsReaderQueueGroupSampleIterator_begin(struct PRESPsReaderQueueGroupSampleIterator *iterator,
                                           struct PRESPsReaderQueueGroupSampleList *list);
/* _new and _delete in the shape of a per-worker object's constructor and
 * destructor (param unused). */
PAVO_EXPORT void *PRESPsReaderQueueGroupSampleIterator_newPerWorker(void *param,
                                                                    struct REDAWorker *worker);
PAVO_EXPORT void PRESPsReaderQueueGroupSampleIterator_deletePerWorker(void *iterator, void *param,
                                                                      struct REDAWorker *worker);
/* The calling worker's iterator of the list's subscriber, made on first use
 * and begun on the list when it stands in no list. NULL without per-worker
 * iterators (no subscriber, no worker) or when it cannot be made
 * (*failed 1). */
PAVO_EXPORT struct PRESPsReaderQueueGroupSampleIterator *
PRESReaderQueueVirtualWriterList_getGroupSampleIterator(
    struct PRESReaderQueueVirtualWriterList *list, struct REDAWorker *worker, int32_t *failed);

PAVO_END_C_DECLS
#endif
