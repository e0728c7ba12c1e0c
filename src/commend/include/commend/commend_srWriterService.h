/* commend/commend_srWriterService.h: the reliable writer service, the
 * stateful reliable writer of a participant. The pub/sub service makes one
 * per participant and reaches it only through its COMMENDWriterService
 * table; the records here are what its tables hold and what the pub/sub
 * service fills. The tables live in the participant's database under the
 * pub/sub service's area; every record of one writer shares the writer's
 * record area, given at createWriter. */
#ifndef commend_srWriterService_h
#define commend_srWriterService_h
#include "commend/commend_facade.h"
#include "commend/commend_facadeSend.h"
#include "commend/commend_listener.h"
#include "commend/commend_localEndpoint.h"
#include "commend/commend_service.h"
#include "commend/commend_stat.h"
#include "commend/commend_writerServiceKeys.h"
#include "event/event_generator.h"
#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsBitmap.h"
#include "reda/reda_inlineList.h"
PAVO_BEGIN_C_DECLS

struct REDACursorPerWorker;
struct REDASkiplist;
struct REDACursor;
struct MIGRtpsBitmap;
struct MIGHeldMessage;
struct MIGHeldMessageDirectory;
struct REDAObjectPerWorker;
struct MOXNetioSenderDestinationGroup;
struct MOXEventJobDispatcherGroup;
struct COMMENDSrWriterService;

#define COMMEND_SUBMODULE_NAME_SRW "srw (strict reliable writer)"
#define COMMEND_SRW_WRITER_TABLE_NAME "srw writer"
#define COMMEND_SRW_REMOTE_READER_TABLE_NAME "srw remote reader"
#define COMMEND_SRW_GROUP_TABLE_NAME "srw group"
#define COMMEND_SRW_LOCATOR_TABLE_NAME "srw writer locator table"
#define COMMEND_SRW_STATS_LOCATOR_TABLE_NAME "srw writer stats locator table"

#define COMMEND_SRW_UNICAST_LOCATOR_MAX 16
/* The most pure-NACK sets a writer keeps for pending send-data events. */
#define COMMEND_SRW_NACK_BITMAP_POOL_MAX 256

/* The whole writer property: the part every writer service reads, then the
 * reliable writer's own settings. */
struct COMMENDSrWriterServiceReliableWriterProperty {
    struct COMMENDSrWriterServiceWriterProperty parent;
    int32_t pushMode;
    struct MOXNtpTime heartbeatPeriod;
    struct MOXNtpTime fastHeartbeatPeriod;
    struct MOXNtpTime lateJoinerHeartbeatPeriod;
    struct MOXNtpTime virtualHeartbeatPeriod; /* INFINITE: none */
    int32_t samplesPerVirtualHeartbeat;       /* -1: never */
    int32_t fastHeartbeatMode;
    int32_t maxHeartbeatRetries; /* negative: never inactive */
    int32_t maxBytesPerRepair;
    int32_t samplesPerPiggybackHeartbeat; /* 0: never */
    struct MOXNtpTime nackSuppressionDuration;
    int32_t disablePositiveAcks;
    struct MOXNtpTime minSampleKeepDuration;
    struct MOXNtpTime maxSampleKeepDuration;
    int32_t adaptiveSampleKeepDuration;
    int32_t keepDurationDecreaseFactor; /* percent */
    int32_t keepDurationIncreaseFactor; /* percent */
    int32_t keepDurationCheckDivisor;
    int32_t inactivateNonProgressingReaders;
    int32_t disableRepairPiggybackHeartbeat;
    int32_t disablePreemptiveHeartbeat;
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize;
    struct MOXNtpTime sendWindowUpdatePeriod;
    int32_t sendWindowIncreaseFactor; /* percent */
    int32_t sendWindowDecreaseFactor; /* percent */
    int32_t sendMulticastPeriodicHeartbeats;
    int32_t multicastRepairThreshold;
    int32_t dynamicSendWindowRatioThreshold;
    /* The writer's in-flight sample limit, in blocks of 256 samples. */
    int32_t maxInflightSampleBlocks;
    int32_t resizeWindowBasedOnNacks;
    int32_t suppressAppAck; /* 2: setWriterProperty keeps the writer's */
    uint32_t initialHeartbeatEpoch;
    int32_t unicastRepairWhileLateJoinerCatchesUp;
    int32_t extendFinalGapDisabled;
    int32_t disableRepairOptimizationWithWriterDepth;
};

/* The built-in defaults, which createWriter uses for a NULL property (one
 * CDR little-endian encapsulation on any transport). */
PAVO_EXPORT void COMMENDSrWriterServiceReliableWriterProperty_setDefault(
    struct COMMENDSrWriterServiceReliableWriterProperty *property);

/* The local writer's statistics, kept in its record. Counters come as a
 * value and its change counter. */
struct COMMENDWriterServiceLocalWriterStatistics {
    int64_t pairs[30]; /* samplesPushedCount .. the unused fifteenth pair */
    int32_t sendWindowSize;
    struct REDASequenceNumber firstSn;
    struct REDASequenceNumber lastSn;
    struct REDASequenceNumber firstUnackedSn;
    struct REDASequenceNumber firstVirtualSn;
    struct REDASequenceNumber lastVirtualSn;
    struct REDASequenceNumber firstUnackedVirtualSn;
    struct MIGRtpsGuid slowestReaderGuid;
    struct REDASequenceNumber firstNonElapsedSn;
    int64_t fragmentsPushedCount;
    int64_t fragmentsPushedBytes;
    int64_t fragmentsPulledCount;
    int64_t fragmentsPulledBytes;
    int64_t nackFragsReceivedCount;
    int64_t nackFragsReceivedBytes;
};

struct COMMENDSrWriterServiceWriterRO {
    struct COMMENDLocalWriterRO localWriter; /* its presentationWriterInfo is the cookie */
    int32_t pushMode;
    int32_t disablePositiveAcks;
    int32_t inactivateNonProgressingReaders;
    int32_t disablePreemptiveHeartbeat;
    struct REDAExclusiveArea *recordExclusiveArea;
    struct REDAFastBufferPool *requestReadersPool; /* threshold - 1 references; NULL at 2 or less */
    struct REDAFastBufferPool *nackBitmapPool;     /* of MIGRtpsBitmap */
    int32_t resizeWindowBasedOnNacks;
    int32_t unicastRepairWhileLateJoinerCatchesUp;
    int32_t extendFinalGapDisabled;
    int32_t disableRepairOptimizationWithWriterDepth;
};

struct COMMENDSrWriterServiceWriterRW {
    struct COMMENDWriterServiceLocalWriterStatistics *statistics; /* at statisticsStorage */
    int32_t transportPriority;
    struct MOXNtpTime livelinessLeaseDuration;
    struct REDASequenceNumber firstSn;
    struct REDASequenceNumber lastSn;
    struct REDASequenceNumber firstVirtualSn;
    struct REDASequenceNumber lastVirtualSn;
    struct MOXNtpTime heartbeatPeriod;
    int32_t maxBytesPerRepair;
    struct COMMENDWriterSampleListener *sampleListener;
    struct COMMENDWriterStatusListener *statusListener;
    int32_t batching;
    int32_t sessions;
    int32_t publicationPriority;
    int32_t securityAttributes[6];
    uint64_t writeCount;
    struct MOXNetioSenderDestinationGroup *destinationGroup;
    struct MOXNtpTime fastHeartbeatPeriod;
    int32_t fastHeartbeatMode;
    int32_t disableRepairPiggybackHeartbeat;
    struct MOXNtpTime currentHeartbeatPeriod;
    struct MOXNtpTime lateJoinerHeartbeatPeriod;
    struct MOXNtpTime virtualHeartbeatPeriod;
    int32_t samplesPerVirtualHeartbeat;
    struct MOXNtpTime nackSuppressionDuration;
    struct MOXNtpTime sampleKeepDuration;
    struct MOXNtpTime ackDelayEventTime;
    struct MOXNtpTime minSampleKeepDuration;
    struct MOXNtpTime maxSampleKeepDuration;
    struct MOXNtpTime keepDurationChangeInterval;
    struct MOXNtpTime nextKeepDurationChangeTime;
    struct MOXNtpTime nextKeepDurationDecreaseTime;
    int32_t adaptiveSampleKeepDuration;
    int32_t keepDurationDecreaseFactor;
    int32_t keepDurationIncreaseFactor;
    int32_t lateJoinerHeartbeatPosted;
    struct REDASequenceNumber lateJoinerCatchUpSn;
    int32_t ackDelayEventPosted;
    int32_t heartbeatEpoch;
    int32_t maxHeartbeatRetries;
    int32_t samplesPerPiggybackHeartbeat;
    struct COMMENDWriterActivityListener *activityListener;
    struct REDASequenceNumber firstUnackedSn;
    struct REDASequenceNumber firstUnackedVirtualSn;
    struct REDASequenceNumber firstNonElapsedSn;
    struct MOXNtpTime nextKeepDurationExpiry;
    int32_t firstUnackedSnDirty;
    int32_t activeReaderCount;
    int32_t inactiveReaderCount;
    int32_t readersAtFirstUnackedSn;
    int32_t readersBelowFirstUnackedSn;
    int32_t ackModeReaderCount;
    int32_t samplesSincePiggybackHeartbeat;
    int32_t samplesSinceVirtualHeartbeat;
    struct REDAWeakReference selfWeakReference;
    int32_t heartbeatCount;
    int32_t virtualHeartbeatCount;
    int32_t keepDurationCheckDivisor;
    struct MOXNtpTime ackDelayFirstDelay;
    int32_t sendWindowSize;
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize;
    int32_t sendWindowDecreaseFactor;
    int32_t sendWindowIncreaseFactor;
    uint64_t nackCountAtLastResize;
    int32_t dynamicSendWindow;
    struct MOXNtpTime sendWindowUpdatePeriod;
    struct MOXNtpTime nextSendWindowResizeTime;
    int32_t sendMulticastPeriodicHeartbeats;
    int32_t multicastRepairThreshold;
    struct MOXEventJobDispatcherGroup *sampleJobGroup;
    struct MOXEventJobDispatcherGroup *repairSampleJobGroup;
    struct MOXEventJobDispatcherGroup *repairFragmentJobGroup;
    int32_t repairCount;
    int32_t pushCount;
    int32_t dynamicSendWindowRatioThreshold;
    int32_t lowRatioStrikes;
    struct REDAInlineList unicastPendingAckList;
    struct REDAInlineList multicastPendingAckList;
    int32_t multicastLocatorRecordCount;
    int32_t unicastOnlyLocatorCount;
    int32_t suppressAppAck;
    int32_t entryPortCount;
    struct REDAWeakReference entryPorts[COMMEND_SRW_UNICAST_LOCATOR_MAX];
    /* Pure NACKs dropped because the nackBitmapPool had no buffer left (the
     * reader repeats them). */
    int64_t droppedNackCount;
    /* What the facade and the message generator read of any writer: batching
     * and sessions as above, and the generator's security property made from
     * securityAttributes, where the readers' interceptor handles are listed. */
    struct COMMENDLocalWriterRW localWriter;
    /* Back-to-back writes joined into one message (NULL: every write sends
     * its own); sent by the flush event or before anything else goes out. */
    struct MIGHeldMessage *heldMessage;
    /* A synchronous writer without a hold: the send slot its write's last
     * message leaves from once the write has left the writer's area, so that
     * the writer's acknowledgements need not wait for the send (NULL for
     * other writers). Every other send of the writer first waits for a
     * message still going out from it. */
    struct MIGHeldMessage *sendSlot;
    /* A writer whose send window is full cannot go on until a reader
     * answers; when the HEARTBEAT that would draw that answer is lost, the
     * full-window event announces the window again, sooner than the
     * periodic heartbeat (1 while it is posted; the delay of its next
     * firing; firstUnackedSn when it was last posted). */
    int32_t fullWindowHeartbeatPosted;
    struct MOXNtpTime fullWindowHeartbeatDelay;
    struct REDASequenceNumber fullWindowFirstUnackedSn;
    /* The writer's records in the remote reader table, half-made ones
     * included: counted when a record is made and when one is removed. While
     * the two pending lists together hold as many readers, every reader is in
     * one of them and a write has no reader left to list. */
    int32_t remoteReaderRecordCount;
    /* Its remote readers that read no session submessages. */
    int32_t plainReaderCount;
    /* Counts the listings of readers, on a reader record or on a locator
     * record, so that the later of two is known. */
    uint64_t listingStamp;
    /* The writer's first record in "srw writer locator table", where the
     * last walk over all its locators found it, so that the next walk starts
     * there without a search. A new locator record of the writer clears it;
     * a removed one leaves a reference that no longer resolves. */
    struct REDAWeakReference firstLocatorRecord;
    /* The writer's only record in that table, where the last walk over all
     * its locators found no other, so that the next such write reaches it
     * without the walk (manager NULL: none kept). A new locator record of the
     * writer clears it, and so does a removed one. */
    struct REDAWeakReference soleLocatorRecord;
    /* The threads waiting for every reader to acknowledge what the writer
     * wrote (COMMENDSrWriterService_getReadersLowestUnackedSn). While there
     * are any, a reader's acknowledgement, removal or inactivity tells the
     * sample listener's onReadersAcknowledged. */
    int32_t acknowledgementWaiters;
    struct COMMENDWriterServiceLocalWriterStatistics statisticsStorage; /* not compared */
};

/* "srw remote reader": keyed by the writer's object id, then the reader's
 * GUID. One record per writer and matched remote reader. */
struct COMMENDSrWriterServiceRemoteReaderKey {
    uint32_t writerOid;
    struct MIGRtpsGuid readerGuid;
};

/* Written once, when the record is made. */
struct COMMENDSrWriterServiceRemoteReaderRO {
    /* The pub/sub service's session record of the match, stored as given: the
     * weak reference of its match record first, then the session index. */
    unsigned char sessionInfo[COMMEND_LISTENER_COOKIE_SIZE];
    struct REDAWeakReference writerWR; /* the writer's record; data of its heartbeat events */
    uint32_t ackModeReader;            /* positive acknowledgements disabled for the reader */
    uint32_t keepNackFragBase;         /* 0: a NACK_FRAG's fragment base is taken one lower */
    struct MIGRtpsGuid virtualGuid;    /* the reader as the sample listener knows it */
    uint32_t isVirtualReader;          /* acknowledgement progress reported per reader */
    uint32_t spareWord;                /* set: the jobs hand virtualGuid to data requests */
};

/* A matched remote reader's statistics: 15 counter pairs as the local
 * writer's, then six sequence numbers of which only lowestUnackedSn (the
 * second) is the writer's, two counters, one more sequence number and the
 * single counters. */
struct COMMENDWriterServiceMatchedSubscriptionStatistics {
    int64_t pairs[30];
    struct REDASequenceNumber sequenceNumbers[6];
    int64_t counters[2];
    struct REDASequenceNumber lastSequenceNumber;
    int64_t fragmentsPushedCount;
    int64_t fragmentsPushedBytes;
    int64_t fragmentsPulledCount;
    int64_t fragmentsPulledBytes;
    int64_t nackFragsReceivedCount;
    int64_t nackFragsReceivedBytes;
};

#define COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX 4
#define COMMEND_SRW_REMOTE_READER_GROUP_MAX 4
/* stateFlags */
#define COMMEND_SRW_REMOTE_READER_MATCHED 0x1u      /* submessages from it are taken */
#define COMMEND_SRW_REMOTE_READER_ACTIVE 0x2u       /* counted in activeReaderCount */
#define COMMEND_SRW_REMOTE_READER_NACK_PENDING 0x4u /* a repair is owed */
#define COMMEND_SRW_REMOTE_READER_LATE_JOINER 0x8u  /* wants the writer's history */

struct COMMENDSrWriterServiceRemoteReaderRW {
    /* At matchedStatsStorage once the record is complete, NULL before. */
    struct COMMENDWriterServiceMatchedSubscriptionStatistics *matchedStats;
    struct MIGRtpsBitmap nackBitmap;
    struct REDASequenceNumber lowestUnackedSn;
    int32_t unansweredHeartbeatCount; /* heartbeats without acknowledgement progress */
    int32_t expectsVirtualHB;
    uint32_t stateFlags; /* COMMEND_SRW_REMOTE_READER_* */
    int32_t ackNackEpoch;
    int32_t acceptAnyAckNackCount; /* the next count is taken whatever its value */
    int32_t nackFragCount;
    int32_t acceptAnyNackFragCount;
    unsigned char filterSignature[16]; /* the reader's filter state on the writer's side */
    struct MOXNtpTime lastHeartbeatTime;
    struct MOXNtpTime lastVirtualHeartbeatTime;
    struct MOXNtpTime lastRepairTime;
    struct REDASequenceNumber lastNackedSn;
    int32_t durabilityClass; /* 1: wants the history; 2: volatile */
    int32_t filterIndex;     /* INT32_MAX: none */
    int32_t lateJoinerActive;
    int32_t caughtUp;
    struct REDASequenceNumber lateJoinerLastSn; /* {-1, 0xFFFFFFFF}: unknown */
    struct REDASequenceNumber lateJoinerFilterSn;
    struct REDASequenceNumber lastNackFragSn;
    uint32_t lastNackFragBase;
    struct MOXNtpTime lateJoinerDeadline;
    int32_t pendingAck; /* the reader went back */
    /* The designated encapsulation per locator slot (0xFFFF: none) and its
     * index in the writer's list. */
    uint32_t unicastEncapsulationIndex[COMMEND_SRW_UNICAST_LOCATOR_MAX];
    uint16_t unicastEncapsulation[COMMEND_SRW_UNICAST_LOCATOR_MAX];
    uint32_t multicastEncapsulationIndex[COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX];
    uint16_t multicastEncapsulation[COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX];
    /* Membership in one of the writer's two pending-acknowledgement lists;
     * the three references are the node's user data. */
    struct REDAInlineListNode writerListNode;
    int32_t autoLeavePendingAckList;
    const struct COMMENDSrWriterServiceRemoteReaderKey *keyRef;
    const struct COMMENDSrWriterServiceRemoteReaderRO *readOnlyRef;
    struct COMMENDSrWriterServiceRemoteReaderRW *readWriteRef;
    /* What the reader's last listing through one of its own visits left:
     * the locator's highestSnSent, whether a HEARTBEAT is owed, and when
     * (the writer's listingStamp). A write whose readers are all pending
     * already lists them on the locator record instead; see
     * COMMENDWriterService_readerOwesHeartbeat. */
    struct REDASequenceNumber pendingAckSn;
    int32_t heartbeatOwed;
    int32_t virtualHeartbeatOwed;
    uint64_t pendingAckStamp;
    /* The reader's records in "srw writer locator table" and "srw writer
     * stats locator table" and its destinations in the network sender (a
     * unicast slot has no locator record while the reader of a synchronous
     * writer also has multicast destinations). */
    struct REDAWeakReference unicastLocatorWRs[COMMEND_SRW_UNICAST_LOCATOR_MAX];
    uint32_t unicastLocatorCount;
    struct REDAWeakReference unicastStatsLocatorWRs[COMMEND_SRW_UNICAST_LOCATOR_MAX];
    struct REDAWeakReference unicastDestinationWRs[COMMEND_SRW_UNICAST_LOCATOR_MAX];
    uint32_t unicastMessageSizeMax;
    struct REDAWeakReference multicastLocatorWRs[COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX];
    struct REDAWeakReference
        multicastStatsLocatorWRs[COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX];
    struct REDAWeakReference
        multicastDestinationWRs[COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX];
    uint32_t multicastLocatorCount;
    uint32_t multicastMessageSizeMax;
    struct REDAWeakReference groupWRs[COMMEND_SRW_REMOTE_READER_GROUP_MAX];
    uint32_t groupCount;
    uint32_t groupRepairEpoch[COMMEND_SRW_REMOTE_READER_GROUP_MAX];
    /* The reader's security interceptor handles, for submessages to it. */
    struct MIGGeneratorReceiverHandles interceptorHandle;
    /* Set: the reader reads no session submessages (another product's), and
     * a session writer sends it the plain HEARTBEAT and DATA. */
    int32_t plainSubmessages;
    /* The NACK set of the send-data event pending for a pure NACK of the
     * reader (from the writer's nackBitmapPool), NULL when none is: a later
     * pure NACK is merged into it. */
    struct MIGRtpsBitmap *pendingNackBitmap;
    struct COMMENDWriterServiceMatchedSubscriptionStatistics matchedStatsStorage; /* not compared */
};

/* "srw writer stats locator table". */
struct COMMENDSrWriterServiceStatsLocatorKey {
    uint32_t writerOid;
    struct REDAWeakReference destinationWR;
};

struct COMMENDSrWriterServiceStatsLocatorRW {
    struct COMMENDWriterServiceMatchedDestinationStatistics statistics;
    int64_t refCount;
};

/* "srw group": keyed by COMMENDWriterGroupKey with the reader count -1
 * (destinationMessageSizeMax) and kind 0 (isMulticast) for the groups of a
 * multicast destination. NACKs of its readers are merged here. */
#define COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP 0x1u
#define COMMEND_SRW_GROUP_FLAG_NACK_PENDING 0x2u
struct COMMENDSrWriterServiceGroupRW {
    struct MIGRtpsBitmap nackBitmap;
    struct REDAWeakReference firstRequesterWR;
    struct REDAWeakReference *requesterWRs; /* threshold - 1, from requestReadersPool, or NULL */
    int32_t requesterCount;
    uint32_t flags;
    struct MOXNtpTime requestTime;
    int32_t repairEpoch;
};

/* Statistics update kinds (a mask). */
#define COMMEND_SRW_STATS_GAP 0x1u
#define COMMEND_SRW_STATS_PUSHED 0x2u
#define COMMEND_SRW_STATS_FILTERED 0x4u
#define COMMEND_SRW_STATS_PULLED 0x8u
#define COMMEND_SRW_STATS_HEARTBEAT 0x10u /* 32 bytes each */
#define COMMEND_SRW_STATS_PUSHED_BYTES 0x100u
#define COMMEND_SRW_STATS_PULLED_BYTES 0x200u
#define COMMEND_SRW_STATS_PUSHED_COUNT 0x400u
#define COMMEND_SRW_STATS_PULLED_COUNT 0x800u
#define COMMEND_SRW_STATS_NACK_FRAG 0x1000u
#define COMMEND_SRW_STATS_FRAGMENT_PUSHED 0x2000u
#define COMMEND_SRW_STATS_FRAGMENT_PULLED 0x4000u

/* An event listener that knows its service. */
struct COMMENDSrWriterServiceEventListener {
    struct MOXEventListener parent;
    struct COMMENDSrWriterService *service;
};

struct COMMENDSrWriterService {
    struct COMMENDWriterService parent; /* first: the service is its table */
    struct REDACursorPerWorker *writerCursor;
    struct REDACursorPerWorker *writerEventCursor;
    struct REDACursorPerWorker *writerCursor3;
    struct REDACursorPerWorker *groupCursor;
    struct REDACursorPerWorker *remoteReaderCursor;
    struct REDACursorPerWorker *remoteReaderCursor2;
    struct REDACursorPerWorker *remoteReaderCursor3;
    struct REDACursorPerWorker *remoteReaderCursor4;
    struct REDACursorPerWorker *locatorCursor;
    struct REDACursorPerWorker *statsLocatorCursor;
    struct REDACursorPerWorker *locatorCursor2;
    struct REDACursorPerWorker *statsLocatorCursor2;
    struct REDACursorPerWorker *locatorCursor3;
    struct REDACursorPerWorker *statsLocatorCursor3;
    struct REDAObjectPerWorker *destinationArrayPerWorker;
    struct REDAObjectPerWorker *largeDestinationArrayPerWorker;
    struct REDAObjectPerWorker *destinationArrayPerWorker2;
    /* A job-dispatcher worker's message of one agent run (MIGHeldMessage):
     * the run's parts join it and go as one datagram where they fit. */
    struct REDAObjectPerWorker *agentMessagePerWorker;
    struct MIGInterpreterListener submessageListener;
    struct COMMENDSrWriterService *submessageListenerData;
    struct COMMENDSrWriterServiceEventListener heartbeatListener;
    struct COMMENDSrWriterServiceEventListener lateJoinerHeartbeatListener;
    struct COMMENDSrWriterServiceEventListener virtualHeartbeatListener;
    struct COMMENDSrWriterServiceEventListener sendDataListener;
    struct COMMENDSrWriterServiceEventListener ackDelayUpdateListener;
    struct COMMENDSrWriterServiceEventListener sendWindowListener;
    struct COMMENDSrWriterServiceEventListener heldMessageListener;
    struct COMMENDSrWriterServiceEventListener fullWindowHeartbeatListener;
    int32_t destinationArrayCapacity;
    int32_t largeDestinationArrayCapacity;
    struct REDAFastBufferPool *writerListNodePool; /* of REDAInlineListWRNode */
    /* The five tables in creation order, so that shutdown also removes a
     * table whose cursors could not be made. */
    struct REDAWeakReference tables[5];
    /* The writers' holds (heldMessage) by handle: their flush event finds
     * its hold there without the writer's area. */
    struct MIGHeldMessageDirectory *heldDirectory;
    /* The walk over a writer's readers for its acknowledgement waiters: its
     * own, as it runs while the other cursors stand on a reader. */
    struct REDACursorPerWorker *acknowledgedReaderCursor;
};

/* All five arguments are required; NULL on failure, with nothing left. */
PAVO_EXPORT struct COMMENDWriterService *
COMMENDSrWriterService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                           const struct COMMENDWriterServiceTableProperty *property,
                           struct REDAExclusiveArea *exclusiveArea, struct REDAWorker *worker);

/* Membership of a remote reader in its writer's pending-acknowledgement
 * lists, under the writer's record area: a reader with a multicast locator
 * goes to the front of the multicast list; a unicast-only one to the front
 * of the unicast list, unless its lowestUnackedSn is above sn while
 * alwaysAdd is 0 and addOnlyWhenBehind 1, when it stays out of both. */
PAVO_EXPORT void COMMENDSrWriterServiceRemoteReaderRW_addNodeToWriterList(
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReader,
    struct COMMENDSrWriterServiceWriterRW *writer, const struct REDASequenceNumber *sn,
    int alwaysAdd, int addOnlyWhenBehind);
PAVO_EXPORT void COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReader,
    struct COMMENDSrWriterServiceWriterRW *writer);

/* Gives back a sample lent by onDataRequest: restores its inline QoS to the
 * history's own parameters, returns the serialization buffer of the
 * encapsulation (when it holds one and the encapsulation is serialized
 * lazily) and finishes the loan. 0 keeps the loan. */
PAVO_EXPORT int
COMMENDSrWriterService_returnSampleLoan(const struct COMMENDSrWriterServiceWriterRO *writerRO,
                                        struct COMMENDSrWriterServiceWriterRW *writerRW,
                                        struct MIGGeneratorSample *sample,
                                        int32_t encapsulationIndex, struct REDAWorker *worker);

/* Per-worker destination arrays of capacity invalid weak references. */
PAVO_EXPORT struct REDAWeakReference *
COMMENDSrWriterService_createDestinationArray(int32_t capacity);
PAVO_EXPORT void COMMENDSrWriterService_destroyDestinationArray(struct REDAWeakReference *array);

/* The record finalizer of "srw writer". */
PAVO_EXPORT void COMMENDSrWriterServiceWriterRO_finalize(struct COMMENDSrWriterServiceWriterRO *ro);

/* Counts for one remote reader (a valid weak reference) or for every reader
 * of the locator record, through the caller's started remote-reader cursor:
 * each kind of the mask that applies to a matched subscription. */
PAVO_EXPORT int COMMENDSrWriterServiceMatchedStats_updateRemoteReader(
    const struct COMMENDWriterServiceLocatorRW *locator,
    const struct REDAWeakReference *remoteReader, uint32_t kinds, int64_t bytes,
    struct REDACursor *remoteReaderCursor);
/* Counts in every unicast (multicast 0) or multicast destination record of
 * the reader the first kind found in the order pushed, pulled, HEARTBEAT,
 * GAP, filtered, NACK_FRAG. */
PAVO_EXPORT int COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
    struct COMMENDSrWriterService *service,
    const struct COMMENDSrWriterServiceRemoteReaderRW *remoteReader, uint32_t kind, int64_t bytes,
    int multicast, struct REDAWorker *worker);

/* One data submessage of bytes sent by a write: a pushed sample (and with
 * withHeartbeat a HEARTBEAT) for the writer and each locator's destination
 * once per locator, and for each reader. The first reader counted names the
 * writer's slowest reader while none is named. Records that cannot be had
 * are skipped with a warning. */
PAVO_EXPORT void COMMENDSrWriterService_updateWriteStatistics(
    struct COMMENDSrWriterServiceWriterRW *writerRW, int64_t bytes,
    struct REDACursor *locatorCursor, int32_t locatorCount,
    const struct REDAWeakReference *locatorWRs, struct REDACursor *remoteReaderCursor,
    int32_t remoteReaderCount, const struct REDAWeakReference *remoteReaderWRs, int withHeartbeat);

/* No GAP is pending while its start is this. */
#define COMMEND_SRW_GAP_START_NONE                                                                 \
    { -1, 0xFFFFFFFFu }

/* Adds one GAP to the reader: the numbers from gapStart up to the bitmap's
 * base and every set bit. With messageStarted 0 a message to the
 * destinations is begun first (and the flag set); without the flag the
 * caller's message is open. Counted for the writer, the reader and its
 * destinations (unicast, or multicast with group). *size (may be NULL) gets
 * the submessage's size. */
PAVO_EXPORT int COMMENDSrWriterService_sendGapToRR(
    struct COMMENDSrWriterService *service, int32_t *size, int *messageStarted,
    const struct REDASequenceNumber *gapStart, const struct MIGRtpsBitmap *gapBitmap,
    int destinationCount, const struct REDAWeakReference *destinations,
    const struct COMMENDSrWriterServiceRemoteReaderKey *reader,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, int group, struct REDAWorker *worker);
/* Adds [start, end) to the pending GAP (*gapStart, *gapBitmap), sending the
 * pending one first when the range cannot join it. */
PAVO_EXPORT int COMMENDSrWriterService_updateGapState(
    struct COMMENDSrWriterService *service, int32_t *size, int *messageStarted,
    struct REDASequenceNumber *gapStart, struct MIGRtpsBitmap *gapBitmap,
    const struct REDASequenceNumber *start, const struct REDASequenceNumber *end,
    int destinationCount, const struct REDAWeakReference *destinations,
    const struct COMMENDSrWriterServiceRemoteReaderKey *reader,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, int group, struct REDAWorker *worker);

/* A remote reader as the pub/sub service describes it. Session locators,
 * when there are any, take precedence over the reader's own. */
#define COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX 16
struct COMMENDRemoteReaderProperty {
    struct MOXNetioLocator unicastLocators[COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX];
    int32_t unicastLocatorCount;
    struct MOXNetioLocator multicastLocators[COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX];
    int32_t multicastLocatorCount;
    struct MOXNetioLocator sessionLocators[COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX];
    int32_t sessionLocatorCount; /* 0: none */
    int32_t filterIndex;         /* INT32_MAX: none */
    unsigned char filterSignature[16];
    int32_t ignoreSharedMemory;
    struct MIGGeneratorReceiverHandles interceptorHandle;
    int32_t durabilityClass; /* 1: wants the history; 2: volatile */
    int32_t disablePositiveAcks;
    int32_t keepNackFragBase;
    int32_t spareWord;
    int32_t expectsVirtualHB;
    /* Nonzero: the reader reads no session submessages (it is not one of
     * ours); a session writer sends it the plain HEARTBEAT and DATA. */
    int32_t plainSubmessages;
};

/* The transport plugins that reach one candidate locator: a buffer of the
 * writer's transport count from its transport-plugin pool, filled by the
 * network sender. */
struct COMMENDSrWriterServiceTransportInfo {
    int32_t count;
    PAVO_Transport_Plugin **plugins;
};

/* A remote reader's candidate locators: up to 4 multicast and 16 unicast,
 * in the order of the lists they come from. Slots without a buffer get one.
 * 0 when a buffer cannot be had. */
PAVO_EXPORT int COMMENDSrWriterService_getCandidateRemoteReaderLocatorsFromProperty(
    struct COMMENDSrWriterService *service, struct MOXNetioLocator *multicastOut,
    int32_t *multicastCount, struct MOXNetioLocator *unicastOut, int32_t *unicastCount,
    struct COMMENDSrWriterServiceTransportInfo *multicastInfo,
    struct COMMENDSrWriterServiceTransportInfo *unicastInfo,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    const struct COMMENDRemoteReaderProperty *property, struct REDAWorker *worker);

/* The encapsulation the writer uses on a locator record: chosen once, by the
 * first reader that lists one the writer supports on a transport reaching the
 * locator, and kept while a reader lists it. A reader without one is
 * reported through onDestinationUnreachable and keeps its slot; the call
 * still succeeds. */
PAVO_EXPORT int COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
    uint16_t *encapsulation, uint32_t *index, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    const struct REDAWeakReference *locator, const struct MOXNetioLocator *readerLocator,
    const struct COMMENDSrWriterServiceTransportInfo *transportInfo,
    struct REDACursor *locatorCursor, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast(
    uint16_t *encapsulation, uint32_t *index, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    const struct REDAWeakReference *locator, const struct MOXNetioLocator *readerLocator,
    const struct COMMENDSrWriterServiceTransportInfo *transportInfo,
    struct REDACursor *locatorCursor, struct REDAWorker *worker);
/* For a unicast locator without a locator record (a reader with multicast
 * destinations on a synchronous writer): the choice goes to the reader's
 * slot only. */
PAVO_EXPORT void COMMENDSrWriterService_calculateDesignatedEncapsulationUnicastForMulticastReader(
    uint16_t *encapsulation, uint32_t *index, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    const struct MOXNetioLocator *readerLocator,
    const struct COMMENDSrWriterServiceTransportInfo *transportInfo, struct REDAWorker *worker);

/* ---- destinations of the writer's remote readers ----
 * Cursors are the caller's, started (and locked) on their tables; records
 * change under the writer's record area. 1 on success, 0 on failure
 * (logged). */

/* Counts the reader in the destination's stats record, made with zero
 * statistics when new; an existing record counts one more reference only
 * with countReference. */
PAVO_EXPORT int COMMENDSrWriterService_assertStatsLocator(
    struct COMMENDSrWriterService *service, struct REDAWeakReference *recordOut,
    struct COMMENDSrWriterServiceStatsLocatorRW **rwOut, const uint32_t *writerOid,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    const struct REDAWeakReference *destination, struct REDACursor *statsCursor,
    int countReference);
/* Drops one reference; the last one removes the record. */
PAVO_EXPORT int COMMENDSrWriterService_removeStatsLocator(
    struct COMMENDSrWriterService *service, const uint32_t *writerOid,
    const struct REDAWeakReference *destination, struct REDACursor *statsCursor);
/* Counts the reader in the unicast (multicast) locator record of the
 * destination, made when new and then reported to the writer's status
 * listener. A unicast record's refcount counts up from 0, a multicast one's
 * down from 0; both are removed when it returns to 0. */
PAVO_EXPORT int COMMENDSrWriterService_assertUnicastLocator(
    struct COMMENDSrWriterService *service, struct REDAWeakReference *locatorOut,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    const struct REDAWeakReference *destination,
    struct COMMENDSrWriterServiceStatsLocatorRW *statsLocator, struct REDACursor *locatorCursor,
    struct REDAWorker *worker);
PAVO_EXPORT int COMMENDSrWriterService_assertMulticastLocator(
    struct COMMENDSrWriterService *service, struct REDAWeakReference *locatorOut,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    const struct REDAWeakReference *destination,
    struct COMMENDSrWriterServiceStatsLocatorRW *statsLocator, struct REDACursor *locatorCursor,
    struct REDAWorker *worker);
/* Lists the reader in the locator record: among the first four in
 * remoteReaderWR, and always in remoteReaders. */
PAVO_EXPORT int COMMENDSrWriterService_addRemoteReaderToLocator(
    struct COMMENDSrWriterService *service, const struct REDAWeakReference *reader,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    const struct REDAWeakReference *locator, struct REDACursor *locatorCursor);
/* Takes the reader (the remote-reader cursor's record) out of the locator
 * record's first four; 1 also when it was not there. */
PAVO_EXPORT int
COMMENDSrWriterService_freeFilterIndex(const struct COMMENDWriterServiceLocatorKey *locatorKey,
                                       const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
                                       struct REDACursor *remoteReaderCursor,
                                       struct REDACursor *locatorCursor);
/* Uncounts the reader (the remote-reader cursor's record) from the
 * destination's locator record; the last reader removes it and reports it
 * to the writer's status listener. */
PAVO_EXPORT int COMMENDSrWriterService_removeRemoteReaderUnicastLocator(
    struct COMMENDSrWriterService *service, const struct REDAWeakReference *destination,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    struct REDACursor *remoteReaderCursor, struct REDACursor *locatorCursor,
    struct REDAWorker *worker);
PAVO_EXPORT int COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
    struct COMMENDSrWriterService *service, const struct REDAWeakReference *destination,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    struct REDACursor *remoteReaderCursor, struct REDACursor *locatorCursor,
    struct REDAWorker *worker);
/* Drops the reader's stats reference and its add of the destination in the
 * network sender (through the writer's destination group unless the
 * destination is unicast and the reader has groups). */
PAVO_EXPORT int COMMENDSrWriterService_removeDestination(
    struct COMMENDSrWriterService *service, const uint32_t *writerOid,
    const struct REDAWeakReference *destination, struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, struct REDACursor *statsCursor,
    struct REDAWorker *worker);
/* The group record of the key, made when new; an existing one has its merge
 * state reset while a late joiner catches up by unicast repair. */
PAVO_EXPORT int COMMENDSrWriterService_assertGroup(
    struct REDAWeakReference *groupOut, int *alreadyExisted,
    const struct COMMENDWriterGroupKey *key, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    const struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *groupCursor,
    struct REDAExclusiveArea *recordArea);

/* Extends the pending GAP up to the next sample from *sn on that is relevant
 * to the reader (found, not directed to another reader, not filtered out
 * for it); *sn becomes that sample's number. A part of the pending GAP that
 * can no longer join it is sent first. */
PAVO_EXPORT int COMMENDSrWriterService_findNextRelevantForGap(
    struct COMMENDSrWriterService *service, struct REDASequenceNumber *sn,
    struct REDASequenceNumber *gapStart, struct MIGRtpsBitmap *gapBitmap, int *messageStarted,
    int destinationCount, const struct REDAWeakReference *destinations,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    const struct COMMENDSrWriterServiceRemoteReaderKey *reader,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    const struct MIGRtpsGuid *readerGuid, const struct MOXNtpTime *now, int group,
    int32_t encapsulationIndex, struct REDAWorker *worker);

/* The filter GAP for [gapStart, gapEnd) (gapEnd NULL: one number) on one
 * locator, in messages of its own: one GAP to the group of a multicast
 * locator, else one to every reader of the locator but the excluded one
 * (NULL: none), eight to a message. Nodes of readers that are gone are
 * dropped from the locator's list. With messageOpen the caller's message is
 * finished first and a new one to the locator begun for it afterwards. */
PAVO_EXPORT int COMMENDSrWriterService_sendGapToLocator(
    struct COMMENDSrWriterService *service, const uint32_t *writerOid,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDWriterServiceLocatorKey *locatorKey,
    struct COMMENDWriterServiceLocatorRW *locatorRW, struct REDACursor *remoteReaderCursor,
    int messageOpen, const struct REDASequenceNumber *gapStart,
    const struct REDASequenceNumber *gapEnd, const struct MIGRtpsGuid *excludedReader,
    struct REDAWorker *worker);
/* Before sn goes out on the locator: a GAP for the numbers between the
 * locator's highest announced one and sn, when there are any. */
PAVO_EXPORT int COMMENDSrWriterService_sendLazyGapIfNeeded(
    struct COMMENDSrWriterService *service, const uint32_t *writerOid,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDWriterServiceLocatorKey *locatorKey,
    struct COMMENDWriterServiceLocatorRW *locatorRW, struct REDACursor *remoteReaderCursor,
    const struct REDASequenceNumber *sn, int messageOpen, const struct MIGRtpsGuid *excludedReader,
    struct REDAWorker *worker);

/* Adds or updates the matched remote reader of the writer (its writerWR):
 * its record, destinations and their records, its place in the pending-
 * acknowledgement lists and, unless the writer disables it, a preemptive
 * HEARTBEAT to it. An existing record keeps its acknowledgement state, ack
 * mode and statistics; only its locators, filter and virtual-heartbeat
 * setting follow the property. virtualGuid may be NULL (the reader's own
 * GUID serves when isVirtualReader is 1). A failure leaves no new record
 * behind. */
PAVO_EXPORT int COMMENDSrWriterService_assertRemoteReader(
    struct COMMENDSrWriterService *service, struct REDAWeakReference *outRemoteReaderWR,
    int *outAlreadyExisted, const struct REDAWeakReference *writerWR, const void *unused,
    const struct MIGRtpsGuid *remoteReaderGuid, const struct MIGRtpsGuid *virtualGuid,
    int isVirtualReader, const void *sessionInfo,
    const struct COMMENDRemoteReaderProperty *property, struct REDAWorker *worker);

/* Slot 3 of the service's table passes these through its generic
 * arguments: results (may be NULL) gets the record and whether it existed,
 * readerSettings (may be NULL) names the match and readerLocators is the
 * COMMENDRemoteReaderProperty. */
struct COMMENDSrWriterServiceRemoteReaderResults {
    struct REDAWeakReference remoteReaderWR;
    int32_t alreadyExisted;
};
struct COMMENDSrWriterServiceRemoteReaderMatch {
    const struct MIGRtpsGuid *virtualGuid; /* NULL: none */
    int32_t isVirtualReader;
    unsigned char sessionInfo[COMMEND_LISTENER_COOKIE_SIZE];
};

/* A re-assert's new multicast candidates (count at most 4) for the reader
 * the remote-reader cursor stands on: kept destinations keep their records,
 * dropped ones are released, new ones are added with their group, stats and
 * locator records. A reader that gains or loses its last multicast
 * destination is refiled in the pending-acknowledgement lists at
 * highestSn. *newCount and newCandidates (4 entries, may be NULL) get the
 * reader's multicast locators. */
PAVO_EXPORT int COMMENDSrWriterService_updateRemoteReaderMulticastLocators(
    struct COMMENDSrWriterService *service, int32_t *newCount,
    struct MOXNetioLocator *newCandidates, const struct MOXNetioLocator *candidates,
    int32_t candidateCount, const struct COMMENDSrWriterServiceTransportInfo *transportInfo,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, struct REDACursor *remoteReaderCursor,
    struct REDACursor *groupCursor, struct REDACursor *locatorCursor,
    struct REDACursor *statsCursor, struct REDAExclusiveArea *recordArea, int ackModeReader,
    const struct REDASequenceNumber *highestSn, struct REDAWorker *worker);
/* The same for the unicast candidates (at most 16), after the multicast
 * update: a destination equivalent to a candidate is kept, the others are
 * released. */
PAVO_EXPORT int COMMENDSrWriterService_updateRemoteReaderUnicastLocators(
    struct COMMENDSrWriterService *service, const struct MOXNetioLocator *candidates,
    int32_t candidateCount, const struct COMMENDSrWriterServiceTransportInfo *transportInfo,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, struct REDACursor *remoteReaderCursor,
    struct REDACursor *groupCursor, struct REDACursor *locatorCursor,
    struct REDACursor *statsCursor, struct REDAExclusiveArea *recordArea,
    struct REDAWorker *worker);

/* The highest sequence number (and virtual one) announced to the reader:
 * with perLocator 0 the writer's last ones, else the largest over the
 * reader's multicast locator records, or its unicast ones when it has no
 * multicast locator. Either output may be NULL. 0 when a locator record
 * cannot be changed. */
PAVO_EXPORT int COMMENDSrWriterService_getHighestSnAnnounced(
    struct REDASequenceNumber *sn, struct REDASequenceNumber *virtualSn, int perLocator,
    const struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *locatorCursor,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW);

/* The lowest number not acknowledged by a reader of the writer that
 * acknowledges (matched, active, with positive acknowledgements), or the
 * writer's last number plus one when every such reader has all (or the
 * writer takes no positive acknowledgements); lastSn (may be NULL) gets the
 * writer's last number. waiterChange is added to the writer's
 * acknowledgementWaiters (a raise is taken back when 0 is returned after
 * all). Not under the service's own cursors (a caller
 * outside the service); 0 when the writer cannot be read. */
PAVO_EXPORT int COMMENDSrWriterService_getReadersLowestUnackedSn(
    struct COMMENDSrWriterService *service, struct REDASequenceNumber *lowestUnackedSn,
    struct REDASequenceNumber *lastSn, int32_t waiterChange, const struct REDAWeakReference *writer,
    struct REDAWorker *worker);

/* Removes the remote reader the cursor stands on, with its share of its
 * destinations and their records, its counts in the writer and its
 * submessage listener. A destination or record that cannot be released is
 * logged and the removal goes on; the record always goes. */
PAVO_EXPORT void COMMENDSrWriterService_removeRemoteReaderWithCursor(
    struct COMMENDSrWriterService *service, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *remoteReaderCursor,
    struct REDACursor *locatorCursor, struct REDACursor *statsCursor, struct REDAWorker *worker);

/* ---- acknowledgement, repair and the locators a sample goes to ----
 * Under the writer's record area, with the caller's started cursors. */

/* Stores newSn as the reader's lowestUnackedSn; for the built-in readers
 * that track it (entity ids 0xFF0202C4, 0x00010187, 0xFF010187) the sample
 * listener is told. */
PAVO_EXPORT int COMMENDWriterService_setRemoteReaderLowestUnackedSn(
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    const struct REDASequenceNumber *newSn, struct REDAWorker *worker);

/* Appends one reader (remoteReaderRW given) or every reader of the locator
 * (remoteReaderRW NULL, locatorRW given, through the remote-reader cursor) to
 * the unicast pending-acknowledgement list unless it is there already; an
 * active reader at or below the writer's firstUnackedSn is counted. For a
 * locator's readers, a reader ahead of sn (may be NULL) is brought back to
 * the locator's highestSnAnnounced, and each gets the two owed flags and the
 * locator's highestSnSent as pendingAckSn. While every reader of the writer
 * is on the unicast list already, the readers are not visited: the locator
 * record keeps the heartbeat flag and its highestSnSent for all of them. */
PAVO_EXPORT int COMMENDWriterService_addRRToUnicastPendingAckList(
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    struct COMMENDWriterServiceLocatorRW *locatorRW, const struct REDASequenceNumber *sn,
    struct REDACursor *remoteReaderCursor,
    const struct COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, int32_t heartbeatOwed,
    int32_t virtualHeartbeatOwed, struct REDAWorker *worker);

/* Whether the reader is owed a HEARTBEAT of its own after a write of sn:
 * its last listing, on its record or on one of its unicast locator records
 * (through the locator cursor), left one owed and did not come from this
 * write. 1 yes, 0 no, -1 when a locator record could not be read. */
PAVO_EXPORT int COMMENDWriterService_readerOwesHeartbeat(
    struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *locatorCursor,
    const struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    const struct REDASequenceNumber *sn);

/* Records that the reader got its own HEARTBEAT: nothing is owed until the
 * next listing. */
PAVO_EXPORT void COMMENDWriterService_clearReaderHeartbeatOwed(
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW);

/* A synchronous writer's answer to a NACK of the reader (or, toGroup, of its
 * multicast groups, through groupDestinations): the samples of the repair
 * set (a clear bit is one to resend, from firstSn on) that the history
 * still has and that are meant for the reader, GAPs for the others, and
 * with piggyback a HEARTBEAT up to the highest numbers announced. Units of
 * one encapsulation share a message; at most 32 samples and the writer's
 * maxBytesPerRepair per message. No loan outlives the call. */
PAVO_EXPORT int COMMENDSrWriterService_sendSyncRepairData(
    struct COMMENDSrWriterService *service, int toGroup, int piggyback,
    const struct REDASequenceNumber *highestSnAnnounced,
    const struct REDASequenceNumber *highestVirtualSnAnnounced,
    const struct REDASequenceNumber *firstSn, const struct MIGRtpsBitmap *repairSet,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    const struct COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    const struct REDAWeakReference *groupDestinations, const struct MOXNtpTime *now,
    struct REDAWorker *worker);

/* Every reader of the two pending-acknowledgement lists once, the multicast
 * list first. The current reader may leave its list during the walk. */
struct COMMENDSrWriterServiceRRPendingAckIterator {
    struct COMMENDSrWriterServiceWriterRW *writer;
    int32_t inMulticastList;
    struct REDAInlineListNode *next;
};
PAVO_EXPORT void COMMENDSrWriterServiceRRPendingAckIterator_initialize(
    struct COMMENDSrWriterServiceRRPendingAckIterator *iterator,
    struct COMMENDSrWriterServiceWriterRW *writer);
/* NULL at the end. */
PAVO_EXPORT struct COMMENDSrWriterServiceRemoteReaderRW *
COMMENDSrWriterServiceRRPendingAckIterator_next(
    struct COMMENDSrWriterServiceRRPendingAckIterator *iterator);

/* After an acknowledgement of the set (its base acknowledges everything
 * below): moves the reader's lowestUnackedSn, takes the latest heartbeat
 * times of its locators and lets a reader that acknowledged everything its
 * locators were sent leave the unicast list. The outputs (may be NULL) get
 * the highest numbers announced to it. */
PAVO_EXPORT int COMMENDSrWriterService_updateLowestUnackSn(
    struct REDASequenceNumber *highestSnAnnounced,
    struct REDASequenceNumber *highestVirtualSnAnnounced,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *locatorCursor,
    const struct COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, const struct MIGRtpsBitmap *set,
    struct REDAWorker *worker);

/* The locators a sample goes to, one at a time on the locator cursor:
 * kind 0 the directed reader's unicast locators, then the writer's multicast
 * ones (a reader not found, or with multicast locators: kind 3); kind 1
 * every locator of the writer; kind 2 the multicast locators, then the
 * unicast locators of the readers of the two lists (REDAInlineListWRNode
 * lists of remote-reader records); kind 3 the multicast locators. Readers
 * met without locators go on the unicast pending-acknowledgement list. */
#define COMMEND_SRW_LOCATOR_ITERATOR_DIRECTED 0
#define COMMEND_SRW_LOCATOR_ITERATOR_ALL 1
#define COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS 2
#define COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST 3
struct COMMENDSrWriterServiceLocatorIterator {
    int32_t kind;
    struct REDACursor *locatorCursor;
    struct REDACursor *remoteReaderCursor;
    int32_t done;
    uint32_t position;
    uint32_t count;
    struct REDAWeakReference locators[COMMEND_SRW_UNICAST_LOCATOR_MAX];
    uint32_t writerOid;
    struct REDAInlineList *readerList1;
    struct REDAInlineList *readerList2;
    struct REDAInlineListNode *node;
    int32_t noMulticastLeft;
    const struct COMMENDSrWriterServiceWriterRO *writerRO;
    struct COMMENDSrWriterServiceWriterRW *writerRW;
    /* The directed reader of the secure volatile-message writer. */
    struct MIGRtpsGuid directedReader;
    struct MIGGeneratorReceiverHandles interceptorHandle;
    int32_t stage;        /* internal */
    int32_t inSecondList; /* internal */
};
PAVO_EXPORT int COMMENDSrWriterServiceLocatorIterator_initialize(
    struct COMMENDSrWriterServiceLocatorIterator *iterator, int32_t kind,
    const struct MIGRtpsGuid *readerGuid, struct REDACursor *locatorCursor,
    struct REDACursor *remoteReaderCursor, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const uint32_t *writerOid,
    struct REDAInlineList *readerList1, struct REDAInlineList *readerList2,
    struct REDAWorker *worker);
/* 1 with *end 0 and the locator cursor on the next locator, or *end 1. */
PAVO_EXPORT int
COMMENDSrWriterServiceLocatorIterator_next(struct COMMENDSrWriterServiceLocatorIterator *iterator,
                                           int *end, struct REDAWorker *worker);

/* The writer's heartbeat events (listener, new time out, new snooze out,
 * now, time, snooze, storage, worker): 1 to be fired again at the new time.
 * The periodic event announces what readers have not acknowledged and keeps
 * the writer's first unacknowledged number; the late-joiner event serves
 * late-joining readers until they catch up; the virtual event sends
 * HEARTBEAT_VIRTUAL to the readers that expect it. Storage: {writer weak
 * reference, heartbeat epoch} for the first two, the writer weak reference
 * for the third. */
PAVO_EXPORT int COMMENDSrWriterService_onSendHeartbeatEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDSrWriterService_onSendHeartbeatVirtualEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

/* ---- the jobs of an asynchronous writer ----
 * Its three job groups are keyed by {kind, the writer record's weak
 * reference}. A defined job keeps its storage; a scheduled copy of it on a
 * locator's agent keeps the scheduled-job storage. */
#define COMMEND_SRW_JOB_GROUP_SAMPLE 0
#define COMMEND_SRW_JOB_GROUP_REPAIR_SAMPLE 1
#define COMMEND_SRW_JOB_GROUP_REPAIR_FRAGMENT 2
struct COMMENDSrWriterServiceJobGroupStorage {
    int32_t kind;
    struct REDAWeakReference writer;
};
/* Kinds 0 and 1 (the repair sample uses sn alone). */
struct COMMENDSrWriterServiceSampleJobStorage {
    struct REDASequenceNumber sn;
    int32_t piggyback;        /* the write was piggyback-due */
    int32_t virtualHeartbeat; /* the write was virtual-heartbeat-due */
};
struct COMMENDSrWriterServiceFragmentJobStorage {
    struct REDASequenceNumber sn;
    uint32_t firstFragment;
    uint32_t lastFragment;
};
struct COMMENDSrWriterServiceScheduledJobStorage {
    struct REDAWeakReference reader; /* unset: an undirected sample */
    uint32_t nextFragment;           /* 0: sent whole */
    uint32_t accumulatedTokens;
    uint32_t encapsulationIndex;
    uint32_t fragmentSize; /* 0: not fragmented */
};
/* Equal (0) when the sequence numbers are; the flags are not compared. */
PAVO_EXPORT int COMMENDSrWriterServiceSampleJobStorage_compare(const void *left, const void *right);
/* Equal (0) for one sequence number and overlapping fragment ranges. */
PAVO_EXPORT int COMMENDSrWriterServiceFragmentJobStorage_compare(const void *left,
                                                                 const void *right);

/* Slot 6 with the reliable writer's own arguments: the sample goes to every
 * locator that should get it (at once, or as a job of an asynchronous
 * writer), with a piggyback HEARTBEAT when due. firstUnackedSnOut,
 * historyFirstSn, historyFirstVirtualSn and filterStatus may be NULL; the
 * sample is the first member of a COMMENDWriterSample; jobDeadline is the
 * job definition's time-out (a MOXNtpTime or NULL). */
PAVO_EXPORT int COMMENDSrWriterService_write(
    struct COMMENDSrWriterService *service, struct REDASequenceNumber *firstUnackedSnOut,
    const struct REDAWeakReference *writerWR, const struct REDASequenceNumber *historyFirstSn,
    const struct REDASequenceNumber *historyFirstVirtualSn, struct MIGGeneratorSample *sample,
    const struct MOXNtpTime *now, const void *jobDeadline,
    const struct COMMENDFilterStatus *filterStatus, struct REDAWorker *worker);

/* ---- acknowledgements, repairs by jobs and the adaptive events ---- */

/* The writer's submessage listener (slot 0 of submessageListener): ACKNACK,
 * ACK_BATCH, ACK_SESSION, NACK_FRAG and APP_ACK of the matched remote reader
 * whose record's weak reference is the parameter. */
PAVO_EXPORT int COMMENDSrWriterService_onSubmessage(struct MIGInterpreterListener *listener,
                                                    struct MIGInterpreterContext *submessage,
                                                    const MOXNtpTime *receptionTime,
                                                    const void *parameter, int32_t submessageLength,
                                                    struct REDAWorker *worker);
/* The send-data event: the repair owed to one reader. Storage
 * COMMENDSrWriterServiceSendDataStorage; never rescheduled. */
struct COMMENDSrWriterServiceSendDataStorage {
    struct REDAWeakReference reader;
    struct MIGRtpsBitmap *nackBitmap; /* a pure NACK's set, or NULL */
};
PAVO_EXPORT int COMMENDSrWriterService_onSendDataEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
/* The agent of a locator's jobs: sends the scheduled jobs within the granted
 * tokens in one message (cut every 32 samples) and returns the tokens it did
 * not use. agent is the AgentAttribute {service, locator weak reference}. */
PAVO_EXPORT int COMMENDSrWriterService_agentFunction(const void *bucket, const void *thread,
                                                     const void *agent, int grantedTokens,
                                                     struct REDASkiplist *scheduledJobs,
                                                     struct REDAWorker *worker);
/* The send-window and keep-duration events (storage: the writer's weak
 * reference). */
PAVO_EXPORT int COMMENDSrWriterService_onSendWindowEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDSrWriterService_onAckDelayUpdateEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

/* Percent scaling of a duration (factor x 655 / 65536, about factor / 100)
 * without overflow; INFINITE stays INFINITE. */
PAVO_EXPORT struct MOXNtpTime COMMENDSrWriterService_scaleDuration(struct MOXNtpTime duration,
                                                                   int32_t factor);

PAVO_END_C_DECLS
#endif
