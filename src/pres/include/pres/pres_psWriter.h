/* The local writer's operations: the write of a sample and its hand-over to
 * the communication services, the waits of a writer whose history is full,
 * and the auto-throttle. */
#ifndef pres_psWriter_h
#define pres_psWriter_h

#include <stdint.h>

#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_identity.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_psService.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_sequence.h"
#include "reda/reda_sequenceNumber.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The deferred-write handler among the service's event listeners. */
#define PRES_PS_SERVICE_EVENT_DEFERRED_WRITE 37

struct REDACursor;
struct REDAWorker;
struct MOXOsapiSemaphore;

/* A sample identity: the writer's GUID and the sequence number. */
struct PRESSampleIdentity {
    struct MIGRtpsGuid guid;
    struct REDASequenceNumber sn;
};

/* What a writer listener's onApplicationAcknowledgment is handed: the
 * acknowledging reader (its GUID as a handle), the acknowledged sample, the
 * sample's cookie, and the response data the reader sent with it (valid
 * only when validResponseData is 1). The octets are the caller's, valid
 * during the call. */
struct PRESAcknowledgmentInfo {
    struct PRESInstanceHandle subscriptionHandle;
    struct PRESSampleIdentity sampleIdentity;
    struct PRESSequenceOctet cookie;
    int32_t validResponseData;
    struct PRESSequenceOctet responseData;
};

/* The caller's parameters of one write. sourceTimestamp NULL takes the
 * clock; cookie (may be NULL) names the sample for the application; handle
 * NULL or nil lets the history find the instance; the history writes the
 * identity it used back into identity; relatedIdentity is handed on only
 * with a non-zero GUID. extraData (NULL, or 48 bytes) is copied into each
 * session sample while it is handed to the writer services, and cleared
 * again after. */
struct PRESWriteParams {
    const struct MOXNtpTime *sourceTimestamp;
    const struct PRESSequenceOctet *cookie;
    const struct PRESInstanceHandle *handle;
    int32_t priority;
    struct PRESSampleIdentity identity;
    struct PRESSampleIdentity relatedIdentity;
    int32_t flags;
    struct MIGRtpsGuid relatedSourceGuid;
    struct MIGRtpsGuid sourceGuid;
    struct MIGRtpsGuid relatedReaderGuid;
    struct MIGRtpsGuid topicQueryGuid;
    int32_t relatedEpoch;
    const void *extraData;
};

/* What the service itself writes with: everything zero but the identities'
 * sequence numbers {-1, 0xFFFFFFFF} and the related epoch -1. */
PAVO_EXPORT void PRESWriteParams_initialize(struct PRESWriteParams *params);

/* Writes sample (1), or fails (0) with *failReason (may be NULL; left at
 * PRES_RETURN_ERROR on success). sentSn (may be NULL) receives the first
 * session sample's number after each add attempt that made one.
 * writeSessionHint is -1 but for a deferred write's repeat.
 * directedReaderGuid (network order, may be NULL) writes to one reader;
 * groupWriterInfo (may be NULL) is an original or group writer identity.
 * With the writer property "dds.data_writer.enable_deferred_write" true and
 * a cookie, the write is posted to the event thread and repeated there. */
PAVO_EXPORT int PRESPsWriter_writeInternal(struct PRESLocalEndpoint *writer,
                                           struct REDASequenceNumber *sentSn, int *failReason,
                                           int32_t writeSessionHint,
                                           const struct MIGRtpsGuid *directedReaderGuid,
                                           const struct PRESOriginalWriterInfo *groupWriterInfo,
                                           const void *sample, struct PRESWriteParams *params,
                                           struct REDAWorker *worker);

/* Disposes the instance that params->handle (or the sample's key) names:
 * adds a dispose to the history, blocking like a write while it is full,
 * and hands every session sample to the communication services. 1, or 0
 * with *failReason (may be NULL; left at PRES_RETURN_ERROR on success).
 * params->identity receives the dispose sample's identity. A writer of an
 * unkeyed kind only warns. directedReaderGuid is in network order. */
PAVO_EXPORT int PRESPsWriter_disposeInternal(struct PRESLocalEndpoint *writer, int *failReason,
                                             const struct MIGRtpsGuid *directedReaderGuid,
                                             const struct PRESOriginalWriterInfo *groupWriterInfo,
                                             const void *sample, struct PRESWriteParams *params,
                                             struct REDAWorker *worker);
/* The dispose for a caller that modified the writer's area through
 * writerCursor and keeps it. identityOut, sourceTimestamp and params may
 * be NULL; blocking waits are measured from startTime (NULL: now). */
PAVO_EXPORT int PRESPsWriter_disposeWithCursor(
    int *failReason, struct PRESSampleIdentity *identityOut, struct PRESPsService *service,
    const struct PRESPsServiceWriterRO *writerRO, struct PRESPsServiceWriterRW *writerRW,
    struct REDACursor *writerCursor, const struct MIGRtpsGuid *directedReaderGuid,
    const struct PRESOriginalWriterInfo *groupWriterInfo,
    const struct PRESOriginalWriterInfo *relatedIdentity, const struct PRESInstanceHandle *handle,
    const void *sample, const struct MOXNtpTime *startTime,
    const struct MOXNtpTime *sourceTimestamp, int32_t priority, int32_t flags,
    const struct PRESWriteParams *params, struct REDAWorker *worker);
/* Unregisters the instance, like the dispose; a writer that disposes
 * unregistered instances disposes it first (a failed dispose fails the
 * unregister). params->identity receives the unregister sample's identity.
 * Note the order of sample and groupWriterInfo. */
PAVO_EXPORT int PRESPsWriter_unregisterInstanceInternal(
    struct PRESLocalEndpoint *writer, int *failReason, const struct MIGRtpsGuid *directedReaderGuid,
    const void *sample, const struct PRESOriginalWriterInfo *groupWriterInfo,
    struct PRESWriteParams *params, struct REDAWorker *worker);

/* Hands the session sample of slot (from the last add) to the writer's
 * communication services: the anonymous writer service alone, or the
 * best-effort one and, for a reliable writer, the reliable one after it.
 * reliableSn receives what the reliable service reports. The caller holds
 * the writer's area. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsWriter_writeCommend(struct PRESPsService *service,
                                          struct REDASequenceNumber *reliableSn,
                                          const struct PRESPsServiceWriterRO *writerRO,
                                          struct PRESPsServiceWriterRW *writerRW, int slot,
                                          int passFilterStatus,
                                          const struct MOXNtpTime *remainingBlockingTime,
                                          const struct MOXNtpTime *now, struct REDAWorker *worker);

/* The locators the writer sends to (destinations may be NULL: the count
 * only). */
PAVO_EXPORT int PRESPsWriter_getMatchedDestinations(struct PRESLocalEndpoint *writer,
                                                    struct MOXNetioLocator *destinations,
                                                    struct REDAWorker *worker);

/* ---- batching ---- */

/* Sample kinds of a batched write; other values reach the history as
 * given. */
#define PRES_PS_WRITER_BATCH_KIND_WRITE 0
#define PRES_PS_WRITER_BATCH_KIND_UNREGISTER 1
#define PRES_PS_WRITER_BATCH_KIND_DISPOSE 2
#define PRES_PS_WRITER_BATCH_KIND_DISPOSE_UNREGISTER 3

/* The write, dispose or unregister (sampleKind) of a batching writer: the
 * sample goes into the batch in progress, which is flushed when the history
 * says it must be; the sample that starts a batch arms the writer's timed
 * flush. historyDriver is the writer's own driver when the writer batches
 * without thread-safe writes (one application thread at a time), else NULL:
 * only with it may a sample join a batch in progress without the writer's
 * area. params may be NULL; directedReaderGuid is in network order.
 * *failReason (may be NULL) is PRES_RETURN_OK on success. */
PAVO_EXPORT int
PRESPsWriter_writeBatchInternal(struct PRESLocalEndpoint *writer, int *failReason,
                                int32_t sampleKind, int32_t writeSessionHint,
                                const struct MIGRtpsGuid *directedReaderGuid,
                                const struct PRESOriginalWriterInfo *groupWriterInfo,
                                const void *sample, struct PRESWriterHistoryDriver *historyDriver,
                                struct PRESWriteParams *params, struct REDAWorker *worker);
/* PRESPsWriter_flushBatchWithCursor, the flush for a caller that holds the
 * writer's area, is declared in pres/pres_psServiceLink.h. */
/* The flush for a caller that does not hold the writer's area;
 * *failReason is PRES_RETURN_OK on success. */
PAVO_EXPORT int PRESPsWriter_flushBatchInternal(struct PRESLocalEndpoint *writer, int *failReason,
                                                int mayBlock, struct REDAWorker *worker);

/* ---- resends ---- */

/* count further sends of the writer's newest sample at random delays
 * between the two (each given locator list with a positive count names
 * where: locators added to the service's resend lists; none: every
 * destination, raising the writer's pending count). relative: the first
 * send one delay from now, else at once. 1 at once for a zero maximum delay
 * or count 0; a targeted request while a resend to every destination is
 * pending does nothing and answers 1. */
PAVO_EXPORT int PRESPsWriter_resend(struct PRESLocalEndpoint *writer, int *failReason,
                                    const struct MOXNtpTime *minDelay,
                                    const struct MOXNtpTime *maxDelay, int count,
                                    const struct PRESLocatorQosPolicy *multicastLocators,
                                    const struct PRESLocatorQosPolicy *unicastLocators,
                                    int relative, struct REDAWorker *worker);
/* Stamps the writer's last assertion (and the participant's liveliness for
 * a user writer); a MANUAL_BY_TOPIC writer also asserts itself in its
 * communication services. 1, or 0 with *failReason set. */
PAVO_EXPORT int PRESPsWriter_assertLiveliness(struct PRESLocalEndpoint *writer, int *failReason,
                                              struct REDAWorker *worker);
/* The history's non-reclaimable sample count of an enabled writer. 1, or 0
 * with *count untouched. */
PAVO_EXPORT int PRESPsWriter_getUnackedCount(struct PRESLocalEndpoint *writer, int *failReason,
                                             int *count, struct REDAWorker *worker);
/* The exclusive area of an enabled writer's record, or NULL. */
PAVO_EXPORT struct REDAExclusiveArea *PRESPsWriter_getEA(struct PRESLocalEndpoint *writer,
                                                         struct REDAWorker *worker);
/* Enters the writer's area for the calling worker until the matching unlock,
 * which leaves what the lock entered even when the writer was destroyed in
 * between. An unlock without a lock leaves nothing. 1 or 0. */
PAVO_EXPORT int PRESPsWriter_lock(struct PRESLocalEndpoint *writer, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_unlock(struct PRESLocalEndpoint *writer, struct REDAWorker *worker);
/* A started cursor on the writer/remote-reader match table before its first
 * record (*count: the table's record count), or NULL. */
PAVO_EXPORT struct REDACursor *
PRESPsWriter_getMatchingPsReaderIterator(struct PRESLocalEndpoint *writer, int *count,
                                         struct REDAWorker *worker);
PAVO_EXPORT void PRESPsWriter_returnMatchingPsReaderIterator(struct REDACursor *iterator);
/* The locked walk: begin (1 with the writer locked), next until 0, end. */
PAVO_EXPORT int PRESPsWriter_beginGetMatchingPsReaders(struct PRESLocalEndpoint *writer,
                                                       struct REDACursor **iterator, int *count,
                                                       struct REDAWorker *worker);
/* The next compatible remote reader of the writer as a big-endian GUID
 * handle (length 16, kind 1); 0 at the end or on failure. */
PAVO_EXPORT int PRESPsWriter_getNextMatchingPsReader(struct PRESLocalEndpoint *writer,
                                                     int *failReason, struct REDACursor *iterator,
                                                     struct PRESInstanceHandle *handle,
                                                     struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_endGetMatchingPsReaders(struct PRESLocalEndpoint *writer,
                                                     struct REDACursor *iterator,
                                                     struct REDAWorker *worker);
/* The unkeyed queue or collator of a reader (topicQueryGuid all zero), or
 * the queue of one of its topic queries; NULL otherwise. The reader's area
 * stays open on readerCursor for the caller. */
PAVO_EXPORT void *PRESPsReader_getReaderQueueWithCursor(struct PRESLocalEndpoint *reader,
                                                        const struct MIGRtpsGuid *topicQueryGuid,
                                                        struct REDACursor *readerCursor, int *keyed,
                                                        struct REDAWorker *worker);

/* The walk of the local writers linked (compatible and ALIVE) with one
 * remote reader, on the calling worker's cursors: get, findNext until 0
 * (the writer cursor then stands on the writer), finish after every
 * successful get. */
struct PRESPsServiceWriterMatchingRemoteReaderIterator {
    struct REDACursor *writerCursor;
    struct REDACursor *matchCursor;
    struct REDACursor *cursors[2];
    int32_t cursorCount;
    int32_t hasRecord;
    struct MIGRtpsGuid remoteReader;
};
PAVO_EXPORT int PRESPsService_getWriterMatchingRemoteReaderIterator(
    struct PRESPsService *service, struct PRESPsServiceWriterMatchingRemoteReaderIterator *it,
    const struct MIGRtpsGuid *remoteReader, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(
    struct PRESPsServiceWriterMatchingRemoteReaderIterator *it);
PAVO_EXPORT struct REDACursor *PRESPsServiceWriterMatchingRemoteReaderIterator_getWriterCursor(
    struct PRESPsServiceWriterMatchingRemoteReaderIterator *it);
/* 0, the cursors left started. */
PAVO_EXPORT int PRESPsServiceWriterMatchingRemoteReaderIterator_finish(
    struct PRESPsServiceWriterMatchingRemoteReaderIterator *it);
/* A local reader's property change epoch: 1 with *epoch set; 0 with
 * PRES_RETURN_UNSUPPORTED for a writer or another kind (epoch untouched),
 * PRES_RETURN_BAD_PARAMETER for a destroyed reader. failReason may be NULL. */
PAVO_EXPORT int PRESPsService_getLocalEndpointPropertyChangeEpoch(
    struct PRESPsService *service, int *failReason, int64_t *epoch,
    struct PRESLocalEndpoint *endpoint, struct REDAWorker *worker);
/* Sends the writer's newest sample at once to the count nodes of list from
 * first to last; the writer's resend counts stay as they are. 1 or 0. */
PAVO_EXPORT int PRESPsService_writerResendToDestinations(struct PRESPsService *service,
                                                         const struct REDAWeakReference *writer,
                                                         struct MOXNetioLocatorInlineList *list,
                                                         struct MOXNetioLocatorInlineNode *first,
                                                         struct MOXNetioLocatorInlineNode *last,
                                                         int32_t count, struct REDAWorker *worker);
/* Posts the writer's topic-query publication on the publisher's "TQP"
 * thread: at once without a time, else one publication period after it
 * (the shortest retry delay for a zero period). Replaces the writer's
 * pending one. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsWriter_postTopicQueryPublicationEventI(struct PRESPsServiceWriterRW *writerRW,
                                                             const struct MOXNtpTime *time);
/* Publishes what the writer's active topic queries still need, with the
 * writer's record open on writerCursor; *moreToDo set when some remain.
 * 1 on success. */
PAVO_EXPORT int PRESPsWriter_publishActiveTopicQueries(struct REDACursor *writerCursor,
                                                       struct PRESPsServiceWriterRW *writerRW,
                                                       int *failReason, int *moreToDo,
                                                       struct REDAWorker *worker);
/* Adds a historical sample a topic query found to the query's session and
 * hands it to the writer services, with writerCursor open on the writer's
 * record (writerRW its area). relatedReaderGuid (may be NULL) in host order.
 * 1 also when the sample's lifespan had expired (nothing handed over) or no
 * session took it; 0 with *failReason as a write gives it. */
PAVO_EXPORT int PRESPsWriter_writeHistoricalWithCursor(
    struct PRESLocalEndpoint *writer, int *failReason, int *sessionIndex,
    struct REDASequenceNumber *reliableSn, struct PRESPsServiceWriterRW *writerRW,
    struct REDACursor *writerCursor, int32_t sessionHint, const struct MIGRtpsGuid *topicQueryGuid,
    const struct MIGRtpsGuid *relatedReaderGuid, int lastSample,
    const struct PAVO_WriterHistory_Sample *historical, struct REDAWorker *worker);
/* The resends to every destination still pending, or -1. */
PAVO_EXPORT int PRESPsWriter_getParticipantAnnouncementResendCount(struct PRESLocalEndpoint *writer,
                                                                   struct REDAWorker *worker);
/* The resend event's listener. */
PAVO_EXPORT int PRESPsService_onWriterResendEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
/* The topic-query events: the publication on the publisher's "TQP" thread
 * (storage: the writer's reference, then the service; 1 while more is to
 * do), the dispatch to a remote reader whose match became active, and the
 * service-request-accepted status (both 0 always). */
PAVO_EXPORT int PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_onActiveRemoteReaderDispatchTopicQueriesListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_onWriterServiceRequestAcceptedEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

/* ---- waits ---- */

/* What a wait node's unblock calls: with the node, the service and the
 * worker; 1. */
struct PRESPsWriterWaitForNode;
typedef int (*PRESPsWriterWaitForUnblockFnc)(struct PRESPsWriterWaitForNode *node,
                                             struct PRESPsService *service,
                                             struct REDAWorker *worker);

/* The kinds of a wait (PRESPsWriterWaitForNode.kind). */
#define PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS 0
#define PRES_PS_WRITER_WAIT_FOR_ASYNCH_PUB 1
#define PRES_PS_WRITER_WAIT_FOR_MATCHED_SUBSCRIPTION_DATA 2

/* A thread waiting on a writer, in the writer's wait list: woken through
 * unblock once pendingCount reaches 0. unblockData is the publisher's weak
 * reference for a publisher-wide wait. sampleIdentity has an all-zero GUID
 * and the number {-1, 0xFFFFFFFF} when the wait is for every sample. */
struct PRESPsWriterWaitForNode {
    struct REDAInlineListNode node;
    struct MOXOsapiSemaphore *semaphore;
    PRESPsWriterWaitForUnblockFnc unblock;
    struct REDAWeakReference unblockData;
    int32_t kind;
    int32_t ackMode;
    struct PRESSampleIdentity sampleIdentity;
    uint32_t remoteReaderKey[4];
    int32_t pendingCount;
    /* An acknowledgement wait: the writer's last number when it began, or
     * the number of the one sample of its own waited for (else zero).
     * readersOwe is 1 while a matched reader that
     * acknowledges had not acknowledged that number when the reliable
     * writer service last told; countedWaiter 1 while the node counts in
     * that service's acknowledgement waiters of the writer. */
    struct REDASequenceNumber lastWrittenSn;
    int32_t readersOwe;
    int32_t countedWaiter;
};

/* A publisher-wide wait, in the publisher's wait list: the writers still
 * waited for. */
struct PRESPsWriterGroupWaitForNode {
    struct REDAInlineListNode node;
    int32_t pendingWriterCount;
    struct MOXOsapiSemaphore *semaphore;
};

/* The unblock of a writer wait and of a publisher-wide wait (unblockData:
 * the publisher's weak reference): the pending count falls by one and the
 * semaphore is given when it reaches 0 (for the publisher, when its last
 * writer is done). Always 1. */
PAVO_EXPORT int PRESPsWriter_waitForUnblock(struct PRESPsWriterWaitForNode *node,
                                            struct PRESPsService *service,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriterGroup_waitForUnblock(struct PRESPsWriterWaitForNode *node,
                                                 struct PRESPsService *service,
                                                 struct REDAWorker *worker);
/* Registers a node of kind 0 (acknowledgements: a reliable writer) or 1
 * (asynchronous publication: a writer with a flow controller) in the writer's
 * list; the caller holds the writer's area. identity NULL waits for every
 * sample; that wait also lasts while a matched reader that acknowledges
 * has not acknowledged the writer's last sample (one written before it
 * matched counts too), and a wait for one sample of the writer's own while
 * such a reader has not acknowledged that one. *waiting is what there is to
 * wait for (0: nothing, then
 * PRES_RETURN_ERROR; -1 with PRES_RETURN_ERROR when the history could not
 * tell). PRES_RETURN_UNSUPPORTED for one sample without the APP_ACK mode of
 * "dds.data_writer.ack_mode_in_wait_for_acknowledgments";
 * PRES_RETURN_OUT_OF_RESOURCES without a free node; else PRES_RETURN_OK. */
PAVO_EXPORT int PRESPsWriter_registerWaitForAckCallback(struct PRESPsServiceWriterRW *writerRW,
                                                        PRESPsWriterWaitForUnblockFnc unblock,
                                                        const struct REDAWeakReference *unblockData,
                                                        struct MOXOsapiSemaphore *semaphore,
                                                        const struct PRESSampleIdentity *identity,
                                                        int32_t kind, int *waiting,
                                                        struct REDAWorker *worker);
/* A node of kind 2 for the remote reader the cursor stands on, while its
 * match update is pending (*waiting). */
PAVO_EXPORT int PRESPsWriter_registerWaitForMatchedSubscriptionDataCallback(
    struct PRESPsServiceWriterRW *writerRW, PRESPsWriterWaitForUnblockFnc unblock,
    const struct REDAWeakReference *unblockData, struct REDACursor *remoteReaderCursor,
    int *waiting, struct MOXOsapiSemaphore *semaphore);
/* Removes the first node of that semaphore; *signalled (may be NULL) says
 * whether it was unblocked already. PRES_RETURN_OK. */
PAVO_EXPORT int PRESPsWriter_unregisterWaitForCallback(int *signalled,
                                                       struct PRESPsServiceWriterRW *writerRW,
                                                       struct MOXOsapiSemaphore *semaphore);
/* The waits: PRES_RETURN_OK, _TIMEOUT, _ERROR, _OUT_OF_RESOURCES,
 * _UNSUPPORTED (one sample without APP_ACK) or _NOT_FOUND. A wait that
 * times out sleeps the writer's
 * "dds.data_writer.timout_delay_in_wait_for_acknowledgments" seconds
 * (positive only) before it returns; an unreadable value is PRES_RETURN_ERROR
 * without waiting. A best-effort writer's acknowledgement wait and a
 * synchronous writer's asynchronous-publication wait return at once. */
PAVO_EXPORT int PRESPsWriter_waitFor(struct PRESLocalEndpoint *writer, int32_t kind,
                                     const struct PRESSampleIdentity *identity,
                                     struct REDACursor *remoteReaderCursor,
                                     const struct MOXNtpTime *timeout, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_waitForAcknowledgments(struct PRESLocalEndpoint *writer,
                                                    const struct MOXNtpTime *timeout,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_waitForSampleAcknowledgment(struct PRESLocalEndpoint *writer,
                                                         const struct PRESSampleIdentity *identity,
                                                         const struct MOXNtpTime *timeout,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_waitForAsynchPub(struct PRESLocalEndpoint *writer,
                                              const struct MOXNtpTime *timeout,
                                              struct REDAWorker *worker);
/* Waits (5 s at a time, 5 times at most) while the remote reader the cursor
 * stands on has a match update pending; the reader's area stays open in
 * *remoteReaderRW on success. The participant's event and receive threads
 * (worker names with "Evt" or "Rcv") never wait. */
PAVO_EXPORT int PRESPsWriter_waitForMatchedSubscriptionData(struct PRESLocalEndpoint *writer,
                                                            void **remoteReaderRW,
                                                            struct REDACursor *remoteReaderCursor,
                                                            struct REDAWorker *worker);
/* The same for every writer of a publisher: kind 0 registers the reliable
 * writers, kind 1 those with a flow controller. */
PAVO_EXPORT int PRESPsWriterGroup_waitFor(void *publisher, int32_t kind,
                                          const struct MOXNtpTime *timeout,
                                          struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriterGroup_waitForAcknowledgments(void *publisher,
                                                         const struct MOXNtpTime *timeout,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriterGroup_waitForAsynchPub(void *publisher,
                                                   const struct MOXNtpTime *timeout,
                                                   struct REDAWorker *worker);
/* The history's answers about one sample and one session. */
PAVO_EXPORT int PRESWriter_isSampleAppAck(struct PRESLocalEndpoint *writer, int *acknowledged,
                                          const struct PRESSampleIdentity *identity,
                                          struct REDAWorker *worker);
PAVO_EXPORT int PRESWriter_getSessionSampleCount(struct PRESLocalEndpoint *writer, int *count,
                                                 int32_t sessionId, struct REDAWorker *worker);

/* ---- blocking ---- */

#define PRES_PS_WRITER_UNBLOCK_REQUEST_SIZE 32

/* The worker's semaphore recorded in the "pres semaphore" table; the
 * record's weak reference goes into the first 16 bytes of unblockRequest.
 * The started cursor is pushed on cursorStack (*cursorCount grows), which
 * the caller finishes. NULL on failure (logged). */
PAVO_EXPORT struct MOXOsapiSemaphore *
PRESPsReaderWriter_obtainSemaphore(struct PRESPsService *service, struct REDACursor **cursor,
                                   void *unblockRequest, struct REDACursor **cursorStack,
                                   int *cursorCount, struct REDAWorker *worker);
/* Clears the record's semaphore (a late unblock then gives nothing) and
 * removes it. */
PAVO_EXPORT int PRESPsReaderWriter_returnSemaphore(struct REDACursor *cursor,
                                                   struct REDAWorker *worker);
/* Waits for room, giving up the writer's area meanwhile: 1 when woken, the
 * semaphore's time-out or the keep duration included; 0 with *failReason
 * (PRES_RETURN_TIMEOUT once the max blocking time from startTime is
 * reached, else PRES_RETURN_ERROR). now may be NULL (the clock). */
PAVO_EXPORT int PRESPsReaderWriter_blockWriter(
    struct PRESPsService *service, int *failReason, struct REDACursor *writerCursor,
    struct PRESPsServiceWriterRW *writerRW, struct MOXOsapiSemaphore *semaphore,
    void *unblockRequest, const struct MOXNtpTime *startTime, const struct MOXNtpTime *now,
    struct REDAWorker *worker);
/* The auto-throttle, once per write before the first add:
 * nonReclaimableCount is the largest per session (0 best effort). */
PAVO_EXPORT void PRESPsWriter_spin(struct PRESPsServiceWriterRW *writerRW,
                                   int32_t nonReclaimableCount, uint64_t spinsPerUs,
                                   const struct MOXNtpTime *now);
/* The history driver's unblock listener: gives the semaphore the request's
 * "pres semaphore" record holds (nothing once it was returned). */
PAVO_EXPORT void PRESService_unblockWriter(struct PRESWriterHistoryDriverUnblockListener *listener,
                                           const void *unblockRequest, struct REDAWorker *worker);

/* ---- statuses ---- */

/* The writer's stored statuses: get copies one (with resetChange its change
 * fields are zeroed and its bit of the status condition reset); set
 * overwrites it without touching the condition (*failReason, when given,
 * stays PRES_RETURN_ERROR). A created writer is served; a destroyed one
 * fails. The reliable queue's replaced count is the history's while the
 * writer has a history driver. 1, or 0 (logged). */
#define PRES_PS_WRITER_STATUS_DECLARATIONS(Name, Type)                                             \
    PAVO_EXPORT int PRESPsWriter_get##Name(struct PRESLocalEndpoint *writer, Type *status,         \
                                           int resetChange, struct REDAWorker *worker);            \
    PAVO_EXPORT int PRESPsWriter_set##Name(struct PRESLocalEndpoint *writer, int *failReason,      \
                                           const Type *status, struct REDAWorker *worker);
PRES_PS_WRITER_STATUS_DECLARATIONS(OfferedDeadlineMissedStatus,
                                   struct PRESOfferedDeadlineMissedStatus)
PRES_PS_WRITER_STATUS_DECLARATIONS(LivelinessLostStatus, struct PRESLivelinessLostStatus)
PRES_PS_WRITER_STATUS_DECLARATIONS(OfferedIncompatibleQosStatus, PRESOfferedIncompatibleQosStatus)
PRES_PS_WRITER_STATUS_DECLARATIONS(LivelinessChangedStatus, struct PRESLivelinessChangedStatus)
PRES_PS_WRITER_STATUS_DECLARATIONS(PublicationMatchStatus, struct PRESPublicationMatchStatus)
PRES_PS_WRITER_STATUS_DECLARATIONS(PublicationReliableQueueStatus,
                                   struct PRESPublicationReliableQueueStatus)
#undef PRES_PS_WRITER_STATUS_DECLARATIONS
PAVO_EXPORT int
PRESPsWriter_getServiceRequestAcceptedStatus(struct PRESLocalEndpoint *writer,
                                             struct PRESServiceRequestAcceptedStatus *status,
                                             int resetChange, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsWriter_setServiceRequestAcceptedStatus(struct PRESLocalEndpoint *writer,
                                             const struct PRESServiceRequestAcceptedStatus *status,
                                             struct REDAWorker *worker);
/* The status bits whose change fields are nonzero; 0 unless enabled. */
PAVO_EXPORT uint32_t PRESPsWriter_getStatusChange(struct PRESLocalEndpoint *writer,
                                                  struct REDAWorker *worker);

/* The history's statistics: the sample count and its peak, then the count
 * and peak of the alive, disposed and unregistered instances. */
struct PRESPsDataWriterCacheStatus {
    int64_t values[8];
};
/* All zero without a history driver. */
PAVO_EXPORT int PRESPsWriter_getDataWriterCacheStatus(struct PRESLocalEndpoint *writer,
                                                      struct PRESPsDataWriterCacheStatus *status,
                                                      struct REDAWorker *worker);
/* Replaces the eight values in the history's statistics (the replaced
 * count kept); nothing to do without a history driver. */
PAVO_EXPORT int
PRESPsWriter_setDataWriterCacheStatus(struct PRESLocalEndpoint *writer,
                                      const struct PRESPsDataWriterCacheStatus *status,
                                      struct REDAWorker *worker);

/* The protocol statistics of a writer's communication writers, summed over
 * its sessions. The local record: 30 counters (15 {count, change} pairs),
 * the reliable block (words 30 to 39: a 32-bit value directly followed by
 * six sequence numbers, a 16-byte value and one more sequence number;
 * session 0's reliable writer's, never summed), six more counters. Before any service fills it,
 * every sequence number is unknown {-1, 0xFFFFFFFF} and the rest zero. */
#define PRES_DATA_WRITER_PROTOCOL_STATUS_WORD_COUNT 46
struct PRESDataWriterProtocolStatus {
    int64_t words[PRES_DATA_WRITER_PROTOCOL_STATUS_WORD_COUNT];
};
/* One matched remote reader's: the local record's layout without the
 * leading 32-bit value of the reliable block. */
#define PRES_MATCHED_SUBSCRIPTION_DATA_WRITER_PROTOCOL_STATUS_WORD_COUNT 45
struct PRESMatchedSubscriptionDataWriterProtocolStatus {
    int64_t words[PRES_MATCHED_SUBSCRIPTION_DATA_WRITER_PROTOCOL_STATUS_WORD_COUNT];
};
/* One destination locator's: 26 counters. */
#define PRES_DATA_WRITER_PROTOCOL_STATUS_BY_LOCATOR_WORD_COUNT 26
struct PRESDataWriterProtocolStatusByLocator {
    int64_t words[PRES_DATA_WRITER_PROTOCOL_STATUS_BY_LOCATOR_WORD_COUNT];
};
/* The getters sum the best-effort writers of every session and, for a
 * reliable writer, the reliable ones; resetChange makes the services zero
 * their change counters. A failing service call fails with what was summed
 * so far in status. */
PAVO_EXPORT int
PRESPsWriter_getDataWriterProtocolStatus(struct PRESLocalEndpoint *writer,
                                         struct PRESDataWriterProtocolStatus *status,
                                         int resetChange, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
    struct PRESLocalEndpoint *writer,
    struct PRESMatchedSubscriptionDataWriterProtocolStatus *status,
    const struct MIGRtpsGuid *remoteReaderGuid, int resetChange, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
    struct PRESLocalEndpoint *writer, struct PRESDataWriterProtocolStatusByLocator *status,
    const struct MOXNetioLocator *locator, int resetChange, struct REDAWorker *worker);
/* The setters give status to session 0's best-effort writer and, for a
 * reliable writer, reset session 0's reliable writer to the initial
 * value. */
PAVO_EXPORT int
PRESPsWriter_setDataWriterProtocolStatus(struct PRESLocalEndpoint *writer,
                                         const struct PRESDataWriterProtocolStatus *status,
                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatus(
    struct PRESLocalEndpoint *writer,
    const struct PRESMatchedSubscriptionDataWriterProtocolStatus *status,
    const struct MIGRtpsGuid *remoteReaderGuid, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatusByLocator(
    struct PRESLocalEndpoint *writer, const struct PRESDataWriterProtocolStatusByLocator *status,
    const struct MOXNetioLocator *locator, struct REDAWorker *worker);

/* ---- listener dispatch ---- */

/* A writer listener's status callback: slot 0 deadline missed, 1
 * incompatible QoS, 2 liveliness lost, 3 liveliness changed, 4 publication
 * matched, 5 reliable cache changed, 12 service request accepted. status
 * is a snapshot of the record. */
typedef void (*PRESPsWriterListenerStatusFnc)(void *listener, struct PRESLocalEndpoint *writer,
                                              const void *status, struct REDAWorker *worker);
/* The service listener's writer operations follow its nine reader ones. */
#define PRES_PS_SERVICE_LISTENER_WRITER_PART_OFFSET (9 * sizeof(void *))
/* Delivers the statuses of mask, in the order deadline, incompatible QoS,
 * liveliness lost, liveliness changed, matched, reliable queue, service
 * request: each to the first of the writer's, the publisher's and the
 * service's listener whose mask has the bit (a level with the bit and no
 * listener tells nobody). Told: the change fields are zeroed and the
 * condition pulsed; nobody told: the bit is set and the changes kept.
 * *failReason stays PRES_RETURN_ERROR. Mask 0 returns 1 at once. */
PAVO_EXPORT int PRESPsWriter_callListener(struct PRESLocalEndpoint *writer, int *failReason,
                                          uint32_t mask, struct REDAWorker *worker);

/* ---- instances and loans ---- */

/* Through the service's registerInstance slot. */
PAVO_EXPORT int PRESPsWriter_registerInstance(struct PRESLocalEndpoint *writer,
                                              struct PRESInstanceHandle *handle,
                                              const void *keySample,
                                              const struct MOXNtpTime *sourceTimestamp,
                                              struct REDAWorker *worker);
/* The handle of the key's instance; nil when unknown or unkeyed. */
PAVO_EXPORT void PRESPsWriter_lookupInstance(struct PRESLocalEndpoint *writer,
                                             const void *keySample,
                                             struct PRESInstanceHandle *handle,
                                             struct REDAWorker *worker);
/* Fills the key of the handle's instance (an unkeyed writer: 1, untouched);
 * an unknown instance fails with PRES_RETURN_NO_INSTANCE. */
PAVO_EXPORT int PRESPsWriter_getKey(struct PRESLocalEndpoint *writer, int *failReason,
                                    void *keySample, const struct PRESInstanceHandle *handle,
                                    struct REDAWorker *worker);
/* The writer's GUID, each word most significant byte first; length 16,
 * kind 1. */
PAVO_EXPORT void PRESPsWriter_getInstanceHandle(const struct PRESLocalEndpoint *writer,
                                                struct PRESInstanceHandle *handle);
/* A sample lent by the writer's type; the writer then writes loaned samples
 * only (PRES_RETURN_PRECONDITION_NOT_MET once it wrote an unmanaged one). */
PAVO_EXPORT int PRESPsWriter_getLoan(struct PRESLocalEndpoint *writer, int *failReason,
                                     void **sample, struct REDAWorker *worker);
/* Gives a loan back unwritten. */
PAVO_EXPORT int PRESPsWriter_discardLoan(struct PRESLocalEndpoint *writer, int *failReason,
                                         void *sample, struct REDAWorker *worker);

#ifdef __cplusplus
}
#endif

#endif
