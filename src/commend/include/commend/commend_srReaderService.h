/* commend/commend_srReaderService.h: the reliable reader service, the
 * stateful reliable reader of a participant. The pub/sub service makes one
 * per participant and reaches it only through its COMMENDReaderService
 * table. Two tables in the participant's database, under the pub/sub
 * service's area: "srr reader" (one record per reliable local reader) and
 * "srr remoteWriter" (one per reader and matched remote writer); a reader
 * and its remote writers share the reader's record area, and an operation
 * that takes both tables locks "srr remoteWriter" first. */
#ifndef commend_srReaderService_h
#define commend_srReaderService_h
#include "commend/commend_bitmap.h"
#include "commend/commend_facade.h"
#include "commend/commend_listener.h"
#include "commend/commend_localEndpoint.h"
#include "commend/commend_service.h"
#include "commend/commend_writerServiceKeys.h"
#include "event/event_generator.h"
#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
PAVO_BEGIN_C_DECLS

struct REDACursorPerWorker;
struct COMMENDFragmentedSampleTable;
struct COMMENDSrReaderService;

#define COMMEND_SUBMODULE_NAME_SRR "srr (strict reliable reader)"
#define COMMEND_SRR_READER_TABLE_NAME "srr reader"
#define COMMEND_SRR_REMOTE_WRITER_TABLE_NAME "srr remoteWriter"

/* The largest receive window createReader accepts. */
#define COMMEND_SRR_RECEIVE_WINDOW_SIZE_MAX 65536
#define COMMEND_SRR_LOCATOR_MAX 16
#define COMMEND_SRR_COOKIE_SIZE 32

/* setReaderLastReceivedSn's fail reasons. */
#define COMMEND_SRR_FAIL_REASON_OK 0
#define COMMEND_SRR_FAIL_REASON_ERROR 1
#define COMMEND_SRR_FAIL_REASON_NOT_ACCEPTABLE 3

/* A counter and its change counter, cleared by a read that asks for it. */
#define COMMEND_STATISTICS_PAIR(name)                                                              \
    int64_t name;                                                                                  \
    int64_t name##Change

struct COMMENDReaderServiceLocalReaderStatistics {
    COMMEND_STATISTICS_PAIR(samplesReceivedCount);
    COMMEND_STATISTICS_PAIR(samplesReceivedBytes);
    COMMEND_STATISTICS_PAIR(duplicateSamplesCount);
    COMMEND_STATISTICS_PAIR(duplicateSamplesBytes);
    COMMEND_STATISTICS_PAIR(unused1);
    COMMEND_STATISTICS_PAIR(unused2);
    COMMEND_STATISTICS_PAIR(heartbeatsReceivedCount);
    COMMEND_STATISTICS_PAIR(heartbeatsReceivedBytes);
    COMMEND_STATISTICS_PAIR(acksSentCount);
    COMMEND_STATISTICS_PAIR(acksSentBytes);
    COMMEND_STATISTICS_PAIR(nacksSentCount);
    COMMEND_STATISTICS_PAIR(nacksSentBytes);
    COMMEND_STATISTICS_PAIR(gapsReceivedCount);
    COMMEND_STATISTICS_PAIR(gapsReceivedBytes);
    COMMEND_STATISTICS_PAIR(rejectedSamplesCount);
    int64_t outOfRangeSamplesCount;
    int64_t fragmentsReceivedCount;
    int64_t fragmentsDroppedCount;
    int64_t samplesReassembledCount;
    int64_t nackFragsSentCount;
    int64_t nackFragsSentBytes;
};

struct COMMENDReaderServiceMatchedPublicationStatistics {
    COMMEND_STATISTICS_PAIR(samplesReceivedCount);
    COMMEND_STATISTICS_PAIR(samplesReceivedBytes);
    COMMEND_STATISTICS_PAIR(duplicateSamplesCount);
    COMMEND_STATISTICS_PAIR(duplicateSamplesBytes);
    COMMEND_STATISTICS_PAIR(heartbeatsReceivedCount);
    COMMEND_STATISTICS_PAIR(heartbeatsReceivedBytes);
    COMMEND_STATISTICS_PAIR(acksSentCount);
    COMMEND_STATISTICS_PAIR(acksSentBytes);
    COMMEND_STATISTICS_PAIR(nacksSentCount);
    COMMEND_STATISTICS_PAIR(nacksSentBytes);
    COMMEND_STATISTICS_PAIR(gapsReceivedCount);
    COMMEND_STATISTICS_PAIR(gapsReceivedBytes);
    COMMEND_STATISTICS_PAIR(rejectedSamplesCount);
    struct REDASequenceNumber firstAvailableSn;
    struct REDASequenceNumber lastAvailableSn;
    struct REDASequenceNumber lastCommittedSn;
    uint32_t uncommittedSamplesCount;
    int64_t outOfRangeSamplesCount;
    int64_t fragmentsReceivedCount;
    int64_t fragmentsDroppedCount;
    int64_t samplesReassembledCount;
    int64_t nackFragsSentCount;
    int64_t nackFragsSentBytes;
};

/* The whole reader property: the part every reader service reads, then the
 * reliable reader's own settings. */
struct COMMENDSrReaderServiceReliableReaderProperty {
    struct COMMENDSrReaderServiceReaderProperty parent;
    struct MIGGeneratorSecurityProperty securityInfo;
    struct MOXNtpTime ackPeriod;
    struct MOXNtpTime heartbeatSuppressionDuration;
    int32_t initialDepth;
    int32_t treatHeartbeatsAsFinal;
    int32_t disablePreemptiveNack;
    uint32_t receiveWindowSize;      /* 1 .. COMMEND_SRR_RECEIVE_WINDOW_SIZE_MAX */
    struct MOXNtpTime roundTripTime; /* 0: no outstanding-NACK records */
    int32_t windowPoolInitialCount;
    int32_t appAckEnabled;
    struct MOXNtpTime appAckFlushPeriod;
    uint32_t initialAckEpoch;
};

PAVO_EXPORT void COMMENDSrReaderServiceReliableReaderProperty_setDefault(
    struct COMMENDSrReaderServiceReliableReaderProperty *property);

struct COMMENDSrReaderServiceReaderRO {
    struct COMMENDLocalReaderRO localReader;
    const struct COMMENDReaderActivityListener *activityListener;
    struct MOXNtpTime heartbeatSuppressionDuration;
    int32_t transportPriority;
    struct MOXNetioAliasList aliasList;
    int32_t initialDepth;
    int32_t treatHeartbeatsAsFinal;
    int32_t disablePreemptiveNack;
    int32_t appAckEnabled;
    struct MOXNtpTime appAckFlushPeriod;
};

struct COMMENDSrReaderServiceReaderRW {
    struct COMMENDLocalReaderRW localReader; /* its statistics: statisticsStorage */
    struct MOXNtpTime ackPeriod;
    int32_t ackEventEpoch;
    int32_t ackCount;      /* of the last ACKNACK; incremented before each */
    int32_t nackFragCount; /* of the last NACK_FRAG; incremented before each */
    uint32_t receiveWindowSize;
    uint32_t receiveWindowWords;
    int32_t ackPeriodicEventPosted;
    struct MOXNtpTime roundTripTime;
    struct REDASkiplistDescription nackListDescription;
    int32_t nackListDescriptionMade;
    struct REDAFastBufferPool *windowBufferPool;
    int32_t appAckFlushEventPosted;
    struct MIGGeneratorSecurityProperty securityInfo;
    struct COMMENDReaderServiceLocalReaderStatistics statisticsStorage; /* not compared */
};

/* "srr remoteWriter". */
struct COMMENDSrReaderServiceRemoteWriterKey {
    uint32_t readerOid;
    struct MIGRtpsGuid remoteWriterGuid;
};

struct COMMENDSrReaderServiceRemoteWriterProperty {
    uint32_t setBitLimitA;
    uint32_t setBitLimitB;
    struct MOXNetioLocator unicastLocators[COMMEND_SRR_LOCATOR_MAX];
    int32_t unicastLocatorCount;
    struct MOXNetioLocator sessionLocators[COMMEND_SRR_LOCATOR_MAX];
    int32_t sessionLocatorCount;
    struct REDASequenceNumber knownHighestSn; /* {-1, 0xFFFFFFFF}: unknown */
    struct REDASequenceNumber lastReceivedSn; /* {-1, 0xFFFFFFFF}: unknown */
    int32_t startFromDepth;
    int32_t treatHeartbeatsAsFinal;
    int32_t legacyFragmentNumbering;
    int32_t disableSharedMemoryPreference;
    struct MIGGeneratorReceiverHandles interceptorHandleState;
    int32_t forcePreemptiveNack;
    /* 1: the writer reads no pure-NACK flag and takes every ACKNACK's base as
     * an acknowledgement of all below it, so only the set at the window's
     * lead is sent to it (0 by default). */
    int32_t pureNackUnknown;
};

PAVO_EXPORT void COMMENDSrReaderServiceRemoteWriterProperty_setDefault(
    struct COMMENDSrReaderServiceRemoteWriterProperty *property);

struct COMMENDSrReaderServiceRemoteWriterRO {
    unsigned char writerCookie[COMMEND_SRR_COOKIE_SIZE]; /* the pub/sub service's reference first */
    struct COMMENDFragmentedSampleTable *fragmentedSampleTable; /* NULL without fragments */
    unsigned char linkCookie[COMMEND_SRR_COOKIE_SIZE];
    int32_t transportPriority;
    int32_t treatHeartbeatsAsFinal;
    int32_t legacyFragmentNumbering;
};

struct COMMENDSrReaderServiceBatchInfo {
    struct REDASequenceNumber batchSn;
    struct REDASequenceNumber firstVirtualSn;
    uint32_t lastSampleOffset;
    uint32_t sampleCount;
};

/* An outstanding NACK and its place in the queue of NACKs by age. */
struct COMMENDSrReaderNackInfoRecord {
    struct COMMENDSrReaderNackInfo info;
    struct REDAInlineListNode queueNode;
};

#define COMMEND_SRR_REMOTE_WRITER_FLAG_MUST_ANSWER 0x1u
#define COMMEND_SRR_REMOTE_WRITER_FLAG_ACTIVE 0x2u
#define COMMEND_SRR_REMOTE_WRITER_FLAG_ACK_ONCE_POSTED 0x4u
/* The property's pureNackUnknown: one set per ACKNACK run. */
#define COMMEND_SRR_REMOTE_WRITER_FLAG_LEAD_SET_ONLY 0x8u

struct COMMENDSrReaderServiceRemoteWriterRW {
    struct COMMENDReaderServiceMatchedPublicationStatistics *statistics; /* at statisticsStorage */
    const struct COMMENDReaderSampleListener *sampleListener; /* NULL while being removed */
    unsigned char dropTestState[16];
    const struct COMMENDReaderActivityListener *activityListener; /* NULL while being removed */
    uint32_t maxAckBitmapBits;
    struct COMMENDBitmap window;
    struct REDASequenceNumber firstVirtualSn;
    struct REDASequenceNumber explicitLastSn;
    struct REDASequenceNumber highestAnnouncedSn;
    int32_t batchMode;
    struct REDAFastBufferPool *batchInfoPool;
    struct REDASkiplistDescription *batchInfoListDescription;
    struct REDASkiplist batchInfoList;
    int32_t pendingStartKind;
    struct REDASequenceNumber pendingStartSn;
    int32_t lastHeartbeatCount;
    int32_t heartbeatCountUnset;
    int32_t lastVirtualHeartbeatEpoch;
    int32_t virtualHeartbeatEpochUnset;
    struct MOXNtpTime lastAckTime;
    struct REDASequenceNumber lastAckBase;
    uint32_t flags;
    int32_t firstHeartbeatReceived;
    int32_t batchStateReset;
    struct REDAWeakReference sessionEntryports[COMMEND_SRR_LOCATOR_MAX];
    int32_t sessionEntryportCount;
    struct REDASequenceNumber firstHeartbeatLastSn;
    int32_t preemptiveNackPending;
    struct REDASkiplist outstandingNackList;
    struct REDAInlineList outstandingNackQueue;
    struct REDAFastBufferPool *nackInfoPool; /* NULL without a round-trip time */
    int32_t destinationCount;
    struct REDAWeakReference destinations[COMMEND_SRR_LOCATOR_MAX];
    struct MIGGeneratorReceiverHandles interceptorHandleState;
    struct COMMENDReaderServiceMatchedPublicationStatistics statisticsStorage; /* not compared */
};

/* An event or interpreter listener that knows its service. */
struct COMMENDSrReaderServiceEventListener {
    struct MOXEventListener parent;
    struct COMMENDSrReaderService *service;
};
struct COMMENDSrReaderServiceSubmessageListener {
    struct MIGInterpreterListener parent;
    struct COMMENDSrReaderService *service;
};

struct COMMENDSrReaderService {
    struct COMMENDReaderService parent; /* first: the service is its table */
    struct REDACursorPerWorker *readerCursor;
    struct REDACursorPerWorker *remoteWriterCursor;
    struct REDACursorPerWorker *readerCursor2;
    struct REDACursorPerWorker *remoteWriterCursor2;
    struct COMMENDSrReaderServiceEventListener ackOnceListener;
    struct COMMENDSrReaderServiceEventListener ackPeriodicListener;
    struct COMMENDSrReaderServiceSubmessageListener submessageListener;
    struct COMMENDSrReaderServiceEventListener appAckFlushListener;
    /* The two tables, so that a failed construction removes what it made. */
    struct REDAWeakReference tables[2];
};

/* tableProperties (the reader table's, then the remote-writer table's) may
 * be NULL for {16, -1, -1, 1} each. NULL on failure, with nothing left. */
PAVO_EXPORT struct COMMENDReaderService *
COMMENDSrReaderService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                           const struct COMMENDReaderServiceTableProperty *tableProperties,
                           struct REDAExclusiveArea *exclusiveArea, struct REDAWorker *worker);

/* Up to 16 locators of the property to send ACKNACKs to (invalid locators
 * after the last); always 1. */
PAVO_EXPORT int COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
    struct COMMENDSrReaderService *service, int32_t *count, struct MOXNetioLocator *locators,
    const struct COMMENDSrReaderServiceReaderRO *reader,
    const struct COMMENDSrReaderServiceRemoteWriterProperty *property, struct REDAWorker *worker);

/* Drops the batch records up to upToSn, moving *firstVirtualSn past each. */
PAVO_EXPORT void
COMMENDSrReaderService_removeBatchInfo(struct COMMENDSrReaderServiceRemoteWriterRW *remoteWriter,
                                       struct REDASequenceNumber *firstVirtualSn,
                                       const struct REDASequenceNumber *upToSn);
PAVO_EXPORT int COMMENDSrReaderServiceBatchInfo_compare(const void *left, const void *right);

/* The interpreter listener of every remote writer: handles one submessage of
 * the writer whose "srr remoteWriter" record's weak reference is
 * listenerData, on the receive thread. Always 1. */
PAVO_EXPORT int COMMENDSrReaderService_onSubmessage(struct MIGInterpreterListener *listener,
                                                    struct MIGInterpreterContext *submessage,
                                                    const MOXNtpTime *receptionTime,
                                                    const void *listenerData,
                                                    int32_t submessageLength,
                                                    struct REDAWorker *worker);

/* The delayed answer to a HEARTBEAT; storage: the remote writer's weak
 * reference. Never rescheduled (0). */
PAVO_EXPORT int COMMENDSrReaderService_onAckOnceEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
/* The periodic ACKNACK to writers whose history has not arrived yet;
 * storage: the reader's weak reference and the event epoch. 1 to go on. */
PAVO_EXPORT int COMMENDSrReaderService_onAckPeriodicEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
/* The periodic APP_ACK of every remote writer; storage: the reader's weak
 * reference. 1 to go on. */
PAVO_EXPORT int COMMENDSrReaderService_onAppAckFlushPeriodicEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

/* Adds to the message the caller opened one ACKNACK per 256 numbers of the
 * window that lists something missing (the first always), requesting
 * nothing above limit, above what was announced or beyond the room of the
 * reader queues; with a round-trip time, numbers requested within it are
 * not requested again. Runs under the reader's area. 1, or 0 (logged). */
PAVO_EXPORT int COMMENDSrReaderService_sendAckNacks(
    struct COMMENDSrReaderService *service, struct COMMENDSrReaderServiceReaderRW *reader,
    struct COMMENDSrReaderServiceRemoteWriterRW *remoteWriter, int32_t freeCount,
    const struct MOXNtpTime *now, const struct REDASequenceNumber *limit, int ackKind,
    const struct COMMENDSrReaderServiceRemoteWriterKey *key, struct REDAWorker *worker);
/* Records that range->firstSn .. range->lastSn were requested now (its time
 * is not read); 1 also when a record holds them already, 0 (logged). */
PAVO_EXPORT int
COMMENDSrReaderService_assertNackInfo(const struct COMMENDSrReaderNackInfo *range,
                                      struct COMMENDSrReaderServiceRemoteWriterRW *remoteWriter,
                                      const struct MOXNtpTime *now);

/* Slot 12: sends the acknowledgement to the reader's remote writer of that
 * GUID (a MIGRtpsGuid);
 * an empty one sends nothing. 1 with *failReason 0, or 0 with 1. */
PAVO_EXPORT int COMMENDSrReaderService_sendAppAck(
    struct COMMENDReaderService *service, int *failReason, const struct REDAWeakReference *reader,
    const void *remoteWriterGuid, struct MIGRtpsAppAck *appAck, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
