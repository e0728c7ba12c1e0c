/* commend/commend_beWriterService.h: the best-effort writer service. It keeps
 * a record per local writer, one per matched remote reader of each writer and
 * one per destination of each writer (a group, shared by the readers that use
 * the destination). A written sample goes once to every group, with up to
 * maxDestinationsPerMessage unicast groups batched into one message; a group
 * that a time-based or content filter skipped gets a GAP just before its next
 * sample when the writer's lazy-GAP switch is on. A writer with a token
 * bucket sends through the job dispatcher: one job per sample, one agent per
 * group, and its completion reported to the writer's sample listener.
 *
 * The three tables live in the participant's database under the table area
 * given to COMMENDBeWriterService_new; every record of one writer shares the
 * record area given to createWriter. The write path locks no table. A writer
 * with a token bucket needs as record area the area its dispatcher thread
 * enters before running agents: the write path schedules jobs inside the
 * record area, and the dispatcher reports their completion inside its own
 * lock. */
#ifndef commend_beWriterService_h
#define commend_beWriterService_h
#include "commend/commend_facadeSend.h"
#include "commend/commend_listener.h"
#include "commend/commend_localEndpoint.h"
#include "commend/commend_service.h"
#include "commend/commend_srWriterService.h"
#include "commend/commend_stat.h"
#include "commend/commend_writerServiceKeys.h"
#include "event/event_generator.h"
#include "mig/mig_generator.h"
#include "reda/reda_inlineList.h"
PAVO_BEGIN_C_DECLS

struct REDACursor;
struct REDACursorPerWorker;
struct REDAObjectPerWorker;
struct REDAFastBufferPool;
struct REDASkiplist;
struct COMMENDFilterStatus;
struct MOXEventJobDispatcherGroup;
struct MOXEventJobDispatcherAgent;
struct COMMENDBeWriterService;

#define COMMEND_BEW_WRITER_TABLE_NAME "bew writer"
#define COMMEND_BEW_REMOTE_READER_TABLE_NAME "bew remote reader"
#define COMMEND_BEW_GROUP_TABLE_NAME "bew group"

#define COMMEND_BEW_UNICAST_DESTINATION_MAX 16
#define COMMEND_BEW_MULTICAST_DESTINATION_MAX 4
#define COMMEND_BEW_GROUP_RECORDED_READER_MAX 4
/* A reader without a writer-side filter; keep the reader's present index. */
#define COMMEND_BEW_FILTER_INDEX_NONE 0x7FFFFFFF
#define COMMEND_BEW_FILTER_INDEX_KEEP 0x7FFFFFFE

struct MIGHeldMessage;
struct MIGHeldMessageDirectory;

/* "bew writer": keyed by the writer's object id. */
struct COMMENDBeWriterServiceWriterRW {
    struct COMMENDWriterServiceLocalWriterStatistics *statistics; /* at statisticsStorage */
    int32_t transportPriority;
    int32_t destroyEpoch; /* a keep-liveliness event posted before a destroy drops out */
    struct MOXNtpTime keepLivelinessPeriod; /* INFINITE: none */
    struct REDASequenceNumber lastSn;
    struct REDASequenceNumber lastVirtualSn;
    struct COMMENDWriterSampleListener *sampleListener; /* NULL once destroyWriter began */
    struct COMMENDWriterStatusListener *statusListener; /* may be NULL */
    /* batching, sessions and securityProperty (the remote readers registered
     * in it): what COMMENDFacade_canSampleBeSent reads. */
    struct COMMENDLocalWriterRW localWriter;
    int32_t defaultPriority;
    uint64_t writeCount;
    struct REDAWeakReference ownGroup; /* the writer's placeholder group */
    int32_t heartbeatCount;
    struct MOXEventJobDispatcherGroup *jobGroup;   /* only with a token bucket */
    struct REDASequenceNumber pendingCompletedSn;  /* {0, 0}: none */
    struct REDASequenceNumber notifiedCompletedSn; /* {0, 0}: none */
    /* Back-to-back writes joined into one message (NULL: every write sends
     * its own); sent by the flush event or before anything else goes out. */
    struct MIGHeldMessage *heldMessage;
    struct REDAWeakReference selfReference; /* the record's own */
    /* The writer's groups besides its placeholder: with none, a write only
     * keeps the writer's sequence numbers. */
    int32_t groupCount;
    /* That group while it is the only one (found by the write that first
     * walked to it), so that a write reaches it without walking the groups
     * table; invalid when unknown, cleared whenever groupCount changes. */
    struct REDAWeakReference soleGroup;
    struct COMMENDWriterServiceLocalWriterStatistics statisticsStorage; /* not compared */
};

/* "bew remote reader": the writer's object id, then the reader's GUID. */
struct COMMENDBeWriterServiceRemoteReaderKey {
    uint32_t writerOid;
    struct MIGRtpsGuid readerGuid;
};

struct COMMENDBeWriterServiceRemoteReaderRW {
    struct COMMENDWriterServiceMatchedSubscriptionStatistics *statistics; /* at statisticsStorage */
    struct MOXNtpTime minimumSeparation; /* zero: no time-based filter */
    unsigned char filterSignature[16];
    int32_t filterIndex; /* COMMEND_BEW_FILTER_INDEX_NONE: no writer-side filter */
    /* Entry k names the group of unicast destination k (only while the
     * reader has no multicast destination). */
    struct REDAWeakReference unicastGroups[COMMEND_BEW_UNICAST_DESTINATION_MAX];
    struct REDAWeakReference unicastDestinations[COMMEND_BEW_UNICAST_DESTINATION_MAX];
    int32_t unicastDestinationCount;
    struct REDAWeakReference multicastDestinations[COMMEND_BEW_MULTICAST_DESTINATION_MAX];
    int32_t multicastDestinationCount;
    struct MIGGeneratorReceiverHandles securityRecord;
    /* Set: the reader reads no session submessages (another product's). */
    int32_t plainSubmessages;
    struct COMMENDWriterServiceMatchedSubscriptionStatistics statisticsStorage; /* not compared */
};

/* "bew group": keyed by COMMENDWriterGroupKey. */
struct COMMENDBeWriterServiceGroupRW {
    struct COMMENDWriterServiceMatchedDestinationStatistics *statistics; /* at statisticsStorage */
    struct MOXNtpTime lastSentTimestamp;
    struct MOXNtpTime minimumSeparation; /* the smallest of its readers' */
    struct REDAWeakReference readers[COMMEND_BEW_GROUP_RECORDED_READER_MAX];
    /* Plus one per reader of a unicast group, minus one per reader of a
     * multicast group; 0 for the placeholder group. */
    int32_t readerCount;
    int32_t recordedReaderCount; /* entries used in readers */
    int32_t filteredReaderCount; /* recorded readers with a writer-side filter */
    int32_t timeFilteredMark;
    struct MOXEventJobDispatcherAgent *jobAgent; /* only with a token bucket */
    int16_t designatedEncapsulation;             /* -1: none chosen yet */
    int32_t encapsulationIndex;
    struct REDASequenceNumber lastSn; /* sent, or announced by a GAP */
    struct REDAInlineList readerList; /* REDAInlineListWRNode, every unicast reader */
    uint64_t writeStamp;              /* the writeCount of the last write that sent to it */
    /* Of a unicast group: its readers that read no session submessages;
     * when they are all of its readers, a session writer sends it DATA. */
    int32_t plainReaderCount;
    struct COMMENDWriterServiceMatchedDestinationStatistics statisticsStorage; /* not compared */
};

/* The remote-reader property assertRemoteReader takes as its locators: the
 * property the reliable writer reads, then the reader's time-based filter.
 * The session locators are the mixed list of both kinds. */
struct COMMENDBeWriterServiceRemoteReaderProperty {
    struct COMMENDRemoteReaderProperty parent;
    struct MOXNtpTime minimumSeparation; /* zero: none */
};

/* The results assertRemoteReader gives when asked. */
struct COMMENDBeWriterServiceRemoteReaderResult {
    struct REDAWeakReference reader;
    int32_t existed;
};

/* A node of the reader lists a filter status carries: a remote reader of the
 * writer and a word that, set, makes the write skip it. */
struct COMMENDBeWriterServiceReaderListNode {
    struct REDAInlineListWRNode parent;
    int32_t skip;
};

/* What a scheduled job of a writer with a token bucket carries. */
struct COMMENDBeWriterServiceJobInfo {
    int32_t fragmented;
    int32_t creditedBytes;
    int32_t fragmentSize;
    uint16_t nextFragment; /* the first fragment still to send, from 1 */
};

/* The job group's and the agents' parameters in the job dispatcher. */
struct COMMENDBeWriterServiceJobGroupParameter {
    struct REDAWeakReference writer;
    struct COMMENDBeWriterService *service;
};
struct COMMENDBeWriterServiceAgentParameter {
    struct COMMENDBeWriterService *service;
    struct REDAWeakReference group;
};

/* Kinds of the group iterator. */
#define COMMEND_BEW_ITERATOR_DIRECTED 0
#define COMMEND_BEW_ITERATOR_ALL 1
#define COMMEND_BEW_ITERATOR_LISTED 2
#define COMMEND_BEW_ITERATOR_MULTICAST 3

/* The groups one write visits. */
struct COMMENDBeWriterServiceGroupIterator {
    int32_t kind;
    struct REDACursor *groupCursor; /* borrowed */
    uint32_t index;
    struct REDACursor *remoteReaderCursor; /* borrowed */
    int32_t done;
    uint32_t groupCount;
    struct REDAWeakReference groups[COMMEND_BEW_UNICAST_DESTINATION_MAX];
    uint32_t writerOid;
    struct REDAInlineList *readerList1; /* of COMMENDBeWriterServiceReaderListNode */
    struct REDAInlineList *readerList2;
    struct REDAInlineListNode *currentNode;
    int32_t writerGroupsDone;
};

/* An event listener that knows its service. */
struct COMMENDBeWriterServiceEventListener {
    struct MOXEventListener parent;
    struct COMMENDBeWriterService *service;
};

/* The storage of a keep-liveliness event. */
struct COMMENDBeWriterServiceKeepLivelinessStorage {
    struct REDAWeakReference writer;
    int32_t destroyEpoch;
};

struct COMMENDBeWriterService {
    struct COMMENDWriterService parent; /* first: the service is its table */
    struct COMMENDBeWriterServiceEventListener keepLivelinessListener;
    struct COMMENDBeWriterServiceEventListener asynchPubCompleteListener;
    struct COMMENDBeWriterServiceEventListener heldMessageListener;
    struct REDACursorPerWorker *writerCursor[3];
    struct REDACursorPerWorker *groupCursor[3];
    struct REDACursorPerWorker *remoteReaderCursor[3];
    struct REDAObjectPerWorker *destinationArray;
    struct REDAObjectPerWorker *readerArray;
    struct REDAObjectPerWorker *groupArray;
    int32_t maxDestinationsPerMessage;
    int32_t maxReadersPerMessage;
    struct REDAFastBufferPool *weakReferenceNodePool; /* of REDAInlineListWRNode */
    /* writer, remote reader, group: so that shutdown also removes a table
     * whose cursors could not be made. */
    struct REDAWeakReference tables[3];
    /* The writers' holds (heldMessage) by handle: their flush event finds
     * its hold there without the writer's area. */
    struct MIGHeldMessageDirectory *heldDirectory;
    /* Per worker: the message an asynchronous run joins its samples' into
     * (MIGHeldMessage), so that the generator's gather buffers do not cut
     * the run's datagrams. */
    struct REDAObjectPerWorker *agentMessage;
};

/* property NULL: 16 records per table, 16 destinations per message. NULL on
 * failure, with nothing left. */
PAVO_EXPORT struct COMMENDWriterService *
COMMENDBeWriterService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                           const struct COMMENDWriterServiceTableProperty *property,
                           struct REDAExclusiveArea *tableArea, struct REDAWorker *worker);
PAVO_EXPORT void COMMENDBeWriterService_shutdown(struct COMMENDWriterService *service,
                                                 struct REDAWorker *worker);
PAVO_EXPORT void COMMENDBeWriterService_delete(struct COMMENDWriterService *service,
                                               struct REDAWorker *worker);

/* The slots. The writer property is a COMMENDSrWriterServiceWriterProperty
 * (NULL: one CDR little-endian encapsulation on any transport); its
 * livelinessLeaseDuration is the keep-liveliness period. */
PAVO_EXPORT int COMMENDBeWriterService_createWriter(
    struct COMMENDWriterService *service, struct REDAWeakReference *writer, uint32_t objectId,
    const void *sampleListener, const void *activityListener, const void *statusListener,
    const void *presentationWriterInfo, const void *property,
    const struct REDASequenceNumber *firstSn, const struct REDASequenceNumber *lastSn,
    const struct REDASequenceNumber *firstVirtualSn, const struct REDASequenceNumber *lastVirtualSn,
    const struct REDASequenceNumber *firstUnackedSn, struct REDAExclusiveArea *recordArea,
    struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_setWriterProperty(struct COMMENDWriterService *service,
                                                         const struct REDAWeakReference *writer,
                                                         const void *property,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_destroyWriter(struct COMMENDWriterService *service,
                                                     uint32_t writerObjectId,
                                                     struct REDAWorker *worker);
/* results: a COMMENDBeWriterServiceRemoteReaderResult or NULL; readerSettings
 * is not read; readerLocators a COMMENDBeWriterServiceRemoteReaderProperty. */
PAVO_EXPORT int COMMENDBeWriterService_assertRemoteReader(
    struct COMMENDWriterService *service, void *results, const struct REDAWeakReference *writer,
    const struct MIGRtpsGuid *readerGuid, const void *readerSettings, const void *readerLocators,
    struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_removeRemoteReader(struct COMMENDWriterService *service,
                                                          uint32_t writerObjectId,
                                                          const struct MIGRtpsGuid *readerGuid,
                                                          struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_invalidateRemoteReaderFilter(
    struct COMMENDWriterService *service, uint32_t writerObjectId,
    const struct MIGRtpsGuid *readerGuid, struct REDAWorker *worker);
/* status: a REDASequenceNumber the caller zeroes, written only for a writer
 * with a token bucket (the sample's number once its publication is
 * complete); sessionSample is the COMMENDWriterSample to send; writeParameters
 * the job time-out (a MOXNtpTime or NULL); out a COMMENDFilterStatus or NULL.
 * The other arguments are not read. */
PAVO_EXPORT int COMMENDBeWriterService_write(struct COMMENDWriterService *service, int32_t *status,
                                             const struct REDAWeakReference *writer,
                                             void *sessionRecord1, void *sessionRecord2,
                                             void *sessionSample, const void *sample,
                                             const void *writeParameters, void **out,
                                             struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_assertLiveliness(struct COMMENDWriterService *service,
                                                        const struct REDAWeakReference *writer,
                                                        struct REDAWorker *worker);
/* locators may be NULL (the count only); else it has room for every
 * destination of the writer. */
PAVO_EXPORT int COMMENDBeWriterService_getMatchedDestinations(
    struct COMMENDWriterService *service, int32_t *count, struct MOXNetioLocator *locators,
    const struct REDAWeakReference *writer, struct REDAWorker *worker);
/* Statistics: a COMMENDWriterServiceLocalWriterStatistics, a
 * COMMENDWriterServiceMatchedSubscriptionStatistics (an unmatched GUID gives
 * 1 and leaves it alone) and a COMMENDWriterServiceMatchedDestinationStatistics
 * that a get by locator adds every equivalent destination's counters to. A
 * clear flag zeroes the change counters after the copy. */
PAVO_EXPORT int COMMENDBeWriterService_getLocalWriterStatistics(
    struct COMMENDWriterService *service, void *statistics, const struct REDAWeakReference *writer,
    int clearChanges, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_setLocalWriterStatistics(
    struct COMMENDWriterService *service, void *statistics, const struct REDAWeakReference *writer,
    int unused, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_getMatchedSubscriptionStatistics(
    struct COMMENDWriterService *service, void *statistics, const struct MIGRtpsGuid *readerGuid,
    const struct REDAWeakReference *writer, int clearChanges, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_setMatchedSubscriptionStatistics(
    struct COMMENDWriterService *service, void *statistics, const struct MIGRtpsGuid *readerGuid,
    const struct REDAWeakReference *writer, int unused, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator(
    struct COMMENDWriterService *service, void *statistics, const struct MOXNetioLocator *locator,
    const struct REDAWeakReference *writer, int clearChanges, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator(
    struct COMMENDWriterService *service, void *statistics, const struct MOXNetioLocator *locator,
    const struct REDAWeakReference *writer, int unused, struct REDAWorker *worker);

/* The per-worker arrays of count empty weak references (count points at an
 * int32_t), and their destructor. */
PAVO_EXPORT void *COMMENDBeWriterService_createDestinationArray(void *count,
                                                                struct REDAWorker *worker);
PAVO_EXPORT void COMMENDBeWriterService_destroyDestinationArray(void *array, void *param,
                                                                struct REDAWorker *worker);

/* The record finalizer of "bew writer": nothing to do. */
PAVO_EXPORT void COMMENDBeWriterService_finalizeWriterService(void *data, const void *key,
                                                              const void *readOnlyArea,
                                                              void *readWriteArea,
                                                              struct REDAWorker *worker);
/* Bytewise over everything before the embedded statistics. */
PAVO_EXPORT int COMMENDBeWriterServiceWriterRW_compare(const void *left, const void *right);
PAVO_EXPORT int COMMENDBeWriterServiceRemoteReaderRW_compare(const void *left, const void *right);
PAVO_EXPORT int COMMENDBeWriterServiceGroupRW_compare(const void *left, const void *right);
PAVO_EXPORT void COMMENDBeWriterServiceWriterRW_print(const void *area, const char *name,
                                                      int indent);
PAVO_EXPORT void COMMENDBeWriterServiceRemoteReaderRW_print(const void *area, const char *name,
                                                            int indent);
PAVO_EXPORT void COMMENDBeWriterServiceGroupRW_print(const void *area, const char *name,
                                                     int indent);

/* ---- groups and destinations; the cursors are the caller's, started and
 * positioned as named, under the locks the slots take. ---- */

/* Takes the reader off the group the cursor stands on; the last reader
 * removes the group, its agent and its reader list. */
PAVO_EXPORT int COMMENDBeWriterService_removeGroup(
    struct COMMENDBeWriterService *service, const uint32_t *writerOid,
    const struct COMMENDLocalWriterRO *writerRO, struct COMMENDBeWriterServiceWriterRW *writerRW,
    const struct COMMENDBeWriterServiceRemoteReaderRW *readerRW,
    const struct REDAWeakReference *reader, struct REDACursor *groupCursor,
    struct REDAWorker *worker);
/* Takes the reader off the group of the destination and releases the
 * destination; failures are only logged (always 1). */
PAVO_EXPORT int COMMENDBeWriterService_unregisterRemoteReaderLocator(
    struct COMMENDBeWriterService *service,
    const struct COMMENDBeWriterServiceRemoteReaderRW *readerRW, const uint32_t *writerOid,
    const struct COMMENDLocalWriterRO *writerRO, struct COMMENDBeWriterServiceWriterRW *writerRW,
    const struct REDAWeakReference *destination, int multicast, struct REDACursor *readerCursor,
    struct REDACursor *groupCursor, struct REDAWorker *worker);
/* Removes the reader from the group's recorded readers; always 1. */
PAVO_EXPORT int
COMMENDBeWriterService_freeFilterIndex(struct COMMENDBeWriterServiceGroupRW *groupRW,
                                       const struct COMMENDBeWriterServiceRemoteReaderRW *readerRW,
                                       const struct REDAWeakReference *reader);
/* The smallest separation of the writer's readers that use the destination;
 * INFINITE when none does. */
PAVO_EXPORT int COMMENDBeWriterService_calculateMinMs(struct COMMENDBeWriterService *service,
                                                      struct MOXNtpTime *minimum,
                                                      uint32_t writerOid,
                                                      const struct REDAWeakReference *destination,
                                                      struct REDAWorker *worker);

/* ---- the write path ---- */

/* readerGuid: the sample's directed reader (kind 0). 1, or 0 on a table
 * failure. */
PAVO_EXPORT int COMMENDBeWriterServiceGroupIterator_initialize(
    struct COMMENDBeWriterServiceGroupIterator *iterator, int32_t kind,
    const struct MIGRtpsGuid *readerGuid, struct REDACursor *groupCursor,
    struct REDACursor *remoteReaderCursor, const uint32_t *writerOid,
    struct REDAInlineList *readerList1, struct REDAInlineList *readerList2);
/* Leaves the group cursor on the next group (*done 0) or sets *done. */
PAVO_EXPORT int
COMMENDBeWriterServiceGroupIterator_next(struct COMMENDBeWriterServiceGroupIterator *iterator,
                                         int *done);
/* The GAP for the numbers between the group's last and the sample's, in
 * messages of its own, when the writer's lazy-GAP switch is on. */
PAVO_EXPORT int COMMENDBeWriterService_sendLazyGap(
    struct COMMENDBeWriterService *service, const uint32_t *writerOid,
    const struct COMMENDLocalWriterRO *writerRO, struct COMMENDBeWriterServiceWriterRW *writerRW,
    const struct COMMENDWriterGroupKey *groupKey, struct COMMENDBeWriterServiceGroupRW *groupRW,
    struct REDACursor *remoteReaderCursor, const struct MIGGeneratorSample *sample,
    struct REDAWorker *worker);

/* ---- liveliness and statistics ---- */

/* Statistics kinds counted for a group's recorded readers (a mask). */
#define COMMEND_BEW_STATS_GAP 0x1u
#define COMMEND_BEW_STATS_PUSHED 0x2u
#define COMMEND_BEW_STATS_FILTERED 0x4u
#define COMMEND_BEW_STATS_PUSHED_BYTES 0x100u
#define COMMEND_BEW_STATS_PUSHED_COUNT 0x400u
#define COMMEND_BEW_STATS_FRAGMENT_PUSHED 0x2000u

/* readerCursor NULL: the service's second remote-reader cursor. */
PAVO_EXPORT int COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup(
    struct COMMENDBeWriterService *service, const struct COMMENDBeWriterServiceGroupRW *groupRW,
    uint32_t kinds, int32_t bytes, uint32_t count, struct REDACursor *readerCursor,
    struct REDAWorker *worker);
/* storage is a COMMENDBeWriterServiceKeepLivelinessStorage. */
PAVO_EXPORT int COMMENDBeWriterService_onKeepLivelinessEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

/* ---- asynchronous publication ---- */

/* The agent of one group; returns the tokens it did not use. */
PAVO_EXPORT int COMMENDBeWriterService_agentFunction(const void *bucketAttribute,
                                                     const void *threadAttribute,
                                                     const void *agentAttribute, int grantedCost,
                                                     struct REDASkiplist *scheduledJobs,
                                                     struct REDAWorker *worker);
/* The job group's callback (dispatcher locks held): reports up to which
 * number the writer's publication is complete. */
PAVO_EXPORT void COMMENDBeWriterService_asynchPubComplete(struct MOXEventJobDispatcherGroup *group,
                                                          const void *groupAttribute,
                                                          const void *jobInfo, int event,
                                                          struct REDAWorker *worker);
/* The completion event's listener: storage holds the writer's reference. */
PAVO_EXPORT int COMMENDBeWriterService_onAsynchPubCompleteEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
