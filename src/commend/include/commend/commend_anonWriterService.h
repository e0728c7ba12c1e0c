/* commend/commend_anonWriterService.h: the writer service of writers that do
 * not track their readers one by one. An anonymous writer sends every sample
 * to the destinations the presentation layer hands in as "remote readers",
 * resends its newest sample (or a HEARTBEAT) to all of them every broadcast
 * period, optionally to one multicast locator every domain broadcast period,
 * and asserts liveliness with HEARTBEATs.
 *
 * The three tables share the exclusive area given to the constructor; the
 * remote reader records of a writer use the writer record's exclusive area.
 * Periodic events carry the epoch of their kind when posted: a change of
 * period or destination bumps the epoch, and an event whose epoch no longer
 * matches sends once more and then ends. A zero period means no event. */
#ifndef commend_anonWriterService_h
#define commend_anonWriterService_h
#include "commend/commend_facadeSend.h"
#include "commend/commend_localEndpoint.h"
#include "commend/commend_service.h"
#include "event/event_generator.h"
#include "mig/mig_generator.h"
#include "netio/netio_locatorInfo.h"
#include "netio/netio_sender.h"
#include "reda/reda_cursor.h"
#include "reda/reda_skiplist.h"
PAVO_BEGIN_C_DECLS

struct COMMENDWriterSampleListener;

#define COMMEND_ANONW_WRITER_TABLE_NAME "commend anon writer"
#define COMMEND_ANONW_REMOTE_READER_TABLE_NAME "commend anon remote reader"
#define COMMEND_ANONW_GROUP_TABLE_NAME "commend anon group"
#define COMMEND_ANONW_ENTRYPORT_MAX 16

/* The records of the writer, remote reader and group tables. */
struct COMMENDAnonWriterServiceProperty {
    struct COMMENDTableProperty writerTable;
    struct COMMENDTableProperty remoteReaderTable;
    struct COMMENDTableProperty groupTable;
};

struct COMMENDAnonWriterServiceWriterProperty {
    /* What COMMENDLocalWriterRO_init reads, transportPriority and the
     * transport aliases among it. */
    struct COMMENDSrWriterServiceWriterProperty parent;
    struct MOXNtpTime livelinessPeriod; /* INFINITE: no liveliness event */
    struct MOXNetioLocator entryportLocators[COMMEND_ANONW_ENTRYPORT_MAX];
    int32_t entryportLocatorCount;
    struct MIGGeneratorSecurityProperty securityProperty;
    int32_t periodicData;              /* the broadcast sends the newest sample, else a HEARTBEAT */
    int32_t entryportMode;             /* entry ports and no periodic event */
    struct MOXNtpTime broadcastPeriod; /* zero: a passive writer */
    struct MOXNtpTime domainBroadcastPeriod;       /* zero: none */
    struct MOXNetioLocator domainBroadcastLocator; /* kind -1: none */
};

/* Liveliness INFINITE, priority 0, entry-port locators of kind -1, periodic
 * data, a broadcast every 30 s, no domain broadcast. */
PAVO_EXPORT void COMMENDAnonWriterServiceWriterProperty_setDefault(
    struct COMMENDAnonWriterServiceWriterProperty *property);

struct COMMENDAnonWriterServiceWriterRO {
    struct COMMENDLocalWriterRO parent;
    int32_t periodicData;
    int32_t entryportMode;
    int32_t passive; /* no entry-port mode and a zero broadcast period at creation */
    int32_t entryportCount;
    struct REDAWeakReference entryports[COMMEND_ANONW_ENTRYPORT_MAX];
    struct REDAExclusiveArea *recordExclusiveArea; /* the writer record's */
};

struct COMMENDAnonWriterServiceWriterRW {
    int32_t transportPriority;
    int32_t livelinessEpoch;
    struct MOXNtpTime livelinessPeriod;
    struct REDASequenceNumber firstSn;
    struct REDASequenceNumber lastSn;
    struct REDASequenceNumber firstVirtualSn;
    struct REDASequenceNumber lastVirtualSn;
    struct MOXNtpTime broadcastPeriod;
    struct COMMENDWriterSampleListener *sampleListener; /* NULL once destroyWriter began */
    /* batching, sessions and securityProperty: what COMMENDFacade_canSampleBeSent reads. */
    struct COMMENDLocalWriterRW localWriter;
    struct MOXNetioSenderDestinationGroup *destinationGroup;
    int32_t broadcastEpoch;
    int32_t heartbeatCount;
    struct MOXNtpTime domainBroadcastPeriod;
    int32_t domainBroadcastEpoch;
    struct MOXNetioLocator domainBroadcastLocator;
    struct REDAWeakReference domainBroadcastDestination; /* unset: none */
    struct REDAWeakReference channelReader;              /* unset: none */
    int32_t groupMaxMessageSize;
    int32_t domainBroadcastMaxMessageSize;
    struct REDASkiplistDescription destinationNodeAllocator;
};

/* Key of the remote reader table: the writer's object id, then the GUID. */
struct COMMENDAnonWriterServiceRemoteReaderKey {
    uint32_t writerObjectId;
    struct MIGRtpsGuid readerGuid;
};

struct COMMENDAnonWriterServiceRemoteReaderRW {
    struct REDASkiplist destinations; /* of COMMENDAnonWriterServiceDestinationWR */
};

struct COMMENDAnonWriterServiceDestinationWR {
    struct REDAWeakReference destination;
    int32_t syncCount; /* named during the current full synchronisation */
    int32_t refCount;  /* references held in the sender and the group */
};

/* A MOXNetioDestinationList's destinations (full synchronisation) or its
 * change list; a node's locator.disabled marks a destination that went. */
struct COMMENDAnonWriterServiceDestinationList {
    struct MOXNetioLocatorInlineList *nodes;
    int32_t changesOnly;
};

/* The listed locators of a sample (its destinationList) are nodes of this
 * kind, or plain MOXNetioLocatorInlineNode records (the service's resend
 * lists, discovery's peer list): only the locator, at the same place in
 * both, is read from a listed node. */
struct COMMENDAnonWriterServiceSampleLocatorNode {
    struct REDAInlineListNode parent;
    struct MOXNetioLocatorInfo locatorInfo;
};

/* Event data: the writer record and the epoch when posted. */
struct COMMENDAnonWriterServiceEventData {
    struct REDAWeakReference writer;
    int32_t epoch;
};

struct COMMENDAnonWriterService;
struct COMMENDAnonWriterServiceEventListener {
    struct MOXEventListener parent;
    struct COMMENDAnonWriterService *service;
};

struct COMMENDAnonWriterService {
    struct COMMENDWriterService parent;
    struct REDAWeakReference tables[3]; /* writer, remote reader, group */
    struct REDACursorPerWorker *writerCursor;
    struct REDACursorPerWorker *groupCursor;
    struct REDACursorPerWorker *remoteReaderCursor;
    struct COMMENDAnonWriterServiceEventListener livelinessListener;
    struct COMMENDAnonWriterServiceEventListener broadcastListener;
    struct COMMENDAnonWriterServiceEventListener domainBroadcastListener;
    struct REDAFastBufferPool *destinationPool;
};

/* All five arguments are required; NULL on failure. */
PAVO_EXPORT struct COMMENDWriterService *
COMMENDAnonWriterService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                             const struct COMMENDAnonWriterServiceProperty *property,
                             struct REDAExclusiveArea *tableArea, struct REDAWorker *worker);
PAVO_EXPORT void COMMENDAnonWriterService_shutdown(struct COMMENDWriterService *service,
                                                   struct REDAWorker *worker);
PAVO_EXPORT void COMMENDAnonWriterService_delete(struct COMMENDWriterService *service,
                                                 struct REDAWorker *worker);
/* The writer's destination count, or -1. */
PAVO_EXPORT int COMMENDAnonWriterService_getDestinationCount(struct COMMENDWriterService *service,
                                                             uint32_t writerObjectId,
                                                             struct REDAWorker *worker);
/* status: 0, or 2 for an unreachable locator (NULL answered, *reachable
 * cleared after the first such report). */
PAVO_EXPORT struct COMMENDAnonWriterServiceDestinationWR *COMMENDAnonWriterService_addDestination(
    struct COMMENDAnonWriterService *service, int *status, int *reachable,
    const struct MOXNetioLocatorInfo *locatorInfo, struct COMMENDAnonWriterServiceWriterRW *writer,
    struct REDASkiplist *destinations, const struct MIGRtpsGuid *readerGuid,
    struct REDAWorker *worker);
/* The node from which a walk continues, or NULL when the buffer was not in
 * the list. */
PAVO_EXPORT struct REDASkiplistNode *COMMENDAnonWriterService_removeDestinationNode(
    struct REDASkiplist *destinations, struct COMMENDAnonWriterServiceDestinationWR *node,
    struct REDAFastBufferPool *pool, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonWriterServiceDestinationWR_compare(const void *left, const void *right);
PAVO_EXPORT int COMMENDAnonWriterServiceWriterRO_compare(const void *left, const void *right);

/* reason: 1 when no size is known yet (no remote reader), else 0. */
PAVO_EXPORT int COMMENDAnonWriterService_checkFragmentationSupport(
    struct COMMENDFacade *facade, int *reason, int *fragment, struct COMMENDWriterSample *sample,
    const struct COMMENDAnonWriterServiceWriterRO *ro, struct COMMENDAnonWriterServiceWriterRW *rw,
    int useDomainBroadcast, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonWriterService_addDataOrDataFrag(struct MIGGenerator *generator,
                                                           const struct MIGRtpsGuid *readerGuid,
                                                           uint32_t writerObjectId,
                                                           struct COMMENDWriterSample *sample,
                                                           int fragment, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonWriterService_onBroadcastEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonWriterService_onDomainBroadcastEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonWriterService_onLivelinessEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
