/* pres/pres_psServiceLink.h: the links of local and remote endpoints of one
 * topic: the compatibility and session checks of a pair, the match security
 * a link creates, the writer-service link state of a local writer and a
 * remote reader, and the per-pair and batched links. Every operation runs
 * under the pub/sub service's exclusive area. */
#ifndef pres_psServiceLink_h
#define pres_psServiceLink_h
#include <stdint.h>

#include "mig/mig_generator.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceMatch.h"

PAVO_BEGIN_C_DECLS

struct REDACursor;
struct REDAWorker;

/* ---- the pair checks ---- */

/* Whether a local endpoint and a remote one may communicate; the remote
 * GUID's entity kind gives the direction (a reader kind: local writer and
 * remote reader). channelFilterResult (may be NULL: the channel filter step
 * is skipped) gets a PRESPsServiceChannelFilterResult and channelFilterStatus
 * the per-channel status; *remoteCompatibility the remote participant's
 * transport compatibility word (0 for the local participant). localRW is a
 * PRESPsServiceWriterRW or PRESPsServiceReaderRW, remoteRO and remoteRW the
 * remote endpoint's areas. PRES_PS_SERVICE_MATCH_ERROR, _NOT_MATCHED,
 * _INCOMPATIBLE (the local endpoint's incompatible-QoS status counted) or
 * _COMPATIBLE. */
PAVO_EXPORT int PRESPsService_checkEndpointCompatibility(
    struct PRESPsService *service, int *channelFilterResult, int32_t *remoteCompatibility,
    struct PRESLocatorFilterMatchStatusSeq *channelFilterStatus, void *localRW,
    const struct MIGRtpsGuid *remoteGuid, const void *remoteRO, const void *remoteRW,
    struct REDAWorker *worker);
/* The second gate: the pair's match security (*securityAsserted 1 when this
 * call created it) and whether its key material is complete. matchKey's
 * object id is the local endpoint's; channelIndex is a local reader's
 * session index (a local writer passes its session count). _ERROR,
 * _NOT_MATCHED (key material pending, or a reader session whose channel
 * filters out the reader) or _COMPATIBLE. */
PAVO_EXPORT int PRESPsService_checkSessionCompatibility(
    struct PRESPsService *service, int *securityAsserted, void *localRW, const void *remoteRO,
    const struct PRESPsServiceMatchingKey *matchKey, int32_t channelIndex,
    struct PRESPsServiceMatchingRW *matchRW, const struct REDAWeakReference *matchReference,
    int channelFilterResult, const struct PRESLocatorFilterMatchStatusSeq *channelFilterStatus,
    struct REDAWorker *worker);

/* ---- match security ----
 * Without the participant's security plugins both succeed at once and
 * create nothing. */
PAVO_EXPORT int PRESPsService_assertMatchSecurity(
    struct PRESPsService *service, struct PRESLocalEndpoint *localEndpoint, int remoteProtected,
    const struct PRESPsServiceMatchingKey *matchKey, int32_t count,
    struct PRESPsServiceMatchingRW *matchRW, const struct REDAWeakReference *matchReference,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_removeMatchSecurity(struct PRESPsService *service,
                                                  const struct MIGRtpsGuid *localGuid,
                                                  const struct MIGRtpsGuid *remoteGuid,
                                                  struct PRESPsServiceMatchingRW *matchRW,
                                                  int32_t count, int unregister,
                                                  struct REDAWorker *worker);

/* Completes the matches whose pending sent key material the search key
 * covers: those of its kind (1 readers' matches, 2 writers') and remote
 * prefix sent below the key's number plus one; each leaves pending. 1 or 0. */
struct REDAManagedSkiplist;
struct PRESPsServiceSentKeyMaterialInfo;
PAVO_EXPORT int PRESPsService_updateMatchesPendingSentKeyMaterial(
    struct PRESPsService *service, struct REDAManagedSkiplist *pending,
    const struct PRESPsServiceSentKeyMaterialInfo *searchKey, struct REDAWorker *worker);

/* The acknowledgment events of the participant's secure volatile writer:
 * storage a remote prefix (three words) and the number below which its
 * reader acknowledged every sample; and the number below which every
 * remote reader acknowledged the key revision. Both return 0. */
struct MOXEventListener;
PAVO_EXPORT int PRESPsService_onSecureVolatileRemoteReaderReceivedSampleListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_onSecureVolatileRemoteReadersReceivedKeyRevisionSamplesListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

/* Clears the handle of each of the count nodes and unlinks those in a list. */
struct MIGInterceptorHandleNode;
PAVO_EXPORT void
PRESPsServiceHelper_removeInterceptorHandleStateNodes(struct MIGInterceptorHandleNode *nodes,
                                                      int32_t count);

/* ---- what the writer services are given ---- */

/* Entry index of each of the state's four arrays, third, fourth, first then
 * second, into destination's four slots; an array that is missing leaves
 * its slot NULL. */
PAVO_EXPORT void PRESInterceptorHandleState_toMig(const struct PRESInterceptorHandleState *state,
                                                  struct MIGGeneratorReceiverHandles *destination,
                                                  int32_t index);
/* The locators of list whose loss probability is below 1.0, in list order:
 * as nodes (nodes holds list->count of them) linked into out, or copied into
 * out (room for maximum). The number kept; a count of -1 or below is none. */
PAVO_EXPORT int PRESPsService_formLocatorList(struct MOXNetioLocatorInlineList *out,
                                              struct MOXNetioLocatorInlineNode *nodes,
                                              const struct PRESLocatorQosPolicy *list);
PAVO_EXPORT int PRESPsService_formLocatorArray(struct MOXNetioLocator *out, int32_t maximum,
                                               const struct PRESLocatorQosPolicy *list);

/* The first "pres filtered writer remote reader" record of the writer
 * (writerKey's two words) whose remote reader is remoteReader: 1 with its
 * key copied to key, else 0. cursor is a started cursor of that table. */
PAVO_EXPORT int
PRESPsService_lookupFilteredWrrRecord(struct PRESPsServiceFilteredKey *key,
                                      struct REDACursor *cursor,
                                      const struct PRESPsServiceLocalEndpointKey *writerKey,
                                      const struct REDAWeakReference *remoteReader);
/* Writes value into that record's read-write area (found from searchKey
 * on); a key whose fourth word is 0 changes nothing. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsService_updateFilteredWrrRecord(
    struct REDACursor *cursor, const struct REDAWeakReference *remoteReader,
    const unsigned char *value, const struct PRESPsServiceFilteredKey *searchKey);

/* ---- a local writer and a remote reader ---- */

/* Asserts the compatible remote reader in the writer service of each of the
 * writer's sessions. previousChannelStatus is the per-channel status before
 * a re-link (NULL on a first link). 1, or 0 with matchRW->isCompatible 0. */
PAVO_EXPORT int PRESPsService_assertCompatibleLocalWriterRemoteReaderMatchLinkState(
    struct PRESPsService *service, const struct PRESPsServiceLocalEndpointKey *writerKey,
    const struct MIGRtpsGuid *remoteGuid, struct PRESPsServiceWriterRW *writerRW,
    struct REDAExclusiveArea *writerArea, const struct PRESPsServiceRemoteReaderRO *remoteRO,
    struct PRESPsServiceRemoteReaderRW *remoteRW, const struct REDAWeakReference *remoteReference,
    struct PRESPsServiceMatchingRW *matchRW, const struct REDAWeakReference *matchReference,
    struct REDACursor *filteredCursor,
    const struct PRESLocatorFilterMatchStatusSeq *previousChannelStatus, int channelFilterResult,
    int32_t remoteCompatibility, struct REDAWorker *worker);
/* Takes the remote reader out of session channelIndex of the writer in
 * every service that holds it; each failure is logged. Always 1. */
PAVO_EXPORT int PRESPsService_removeRemoteReaderFromLocalSessionWriter(
    struct PRESPsService *service, struct PRESPsServiceMatchingRW *matchRW,
    const struct PRESPsServiceMatchingKey *matchKey, int32_t channelIndex,
    struct PRESPsServiceWriterRW *writerRW, struct REDAWorker *worker);

/* 1 also when the pair is simply not linked (gone, destroyed, another kind
 * or type, a full table, incompatible); 0 on an internal failure. */
PAVO_EXPORT int PRESPsService_linkLocalWriterToRemoteReader(
    struct PRESPsService *service, const struct REDAWeakReference *writer,
    const struct REDAWeakReference *remoteReader, struct REDAWorker *worker);
/* Every remote reader of the enabled writer's topic, or every local writer
 * of the remote reader's topic; the walk stops at the first internal
 * failure (0). */
PAVO_EXPORT int PRESPsService_linkLocalWriterToRemoteReaders(struct PRESPsService *service,
                                                             const struct REDAWeakReference *writer,
                                                             struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsService_linkRemoteReaderToLocalWriters(struct PRESPsService *service,
                                             const struct REDAWeakReference *remoteReader,
                                             struct REDAWorker *worker);

/* ---- a local reader and a remote writer ----
 * A remote writer's session i is its GUID with the object id raised by
 * 256 * i; each has its own record in "pres reader matching remote writer". */
struct MOXNtpTime;
struct PRESCstReaderCollator;
struct PRESCstReaderCollatorRemoteWriterQueue;

/* channelFilterStatus is the caller's scratch, reused across calls (NULL:
 * one of the call's own). With link 0 only the sessions are registered as
 * virtual writers of the reader's queue (virtualWriter 1). 1 also when the
 * pair is simply not linked; 0 on an internal failure. */
PAVO_EXPORT int PRESPsService_linkLocalReaderToRemoteWriter(
    struct PRESPsService *service, const struct REDAWeakReference *reader,
    const struct REDAWeakReference *remoteWriter,
    struct PRESLocatorFilterMatchStatusSeq *channelFilterStatus, int link, int virtualWriter,
    struct REDAWorker *worker);
/* A compatible session asserted in the reader: a new link (no service,
 * INVALID) gets its queue and its reader service, an existing one has its
 * reliable property refreshed and its queue the writer's new lifespan.
 * perSession is the compatibility check's remote word. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsService_assertCompatibleLocalReaderRemoteSessionWriterMatchLinkState(
    struct PRESPsService *service, const struct PRESPsServiceLocalEndpointKey *readerKey,
    const struct PRESPsServiceRemoteEndpointKey *remoteWriterKey,
    const struct MIGRtpsGuid *sessionGuid, struct PRESPsServiceReaderRW *readerRW,
    const struct PRESPsServiceRemoteWriterRO *remoteRO,
    struct PRESPsServiceRemoteWriterRW *remoteRW, struct PRESPsServiceMatchingRW *matchRW,
    const struct REDAWeakReference *matchReference, const struct MOXNtpTime *now,
    int32_t perSession, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_assertRemoteSessionWriterInLocalReader(
    struct PRESPsService *service, const struct PRESPsServiceLocalEndpointKey *readerKey,
    const struct PRESPsServiceRemoteEndpointKey *remoteWriterKey,
    const struct MIGRtpsGuid *sessionGuid, struct PRESPsServiceReaderRW *readerRW,
    const struct PRESPsServiceRemoteWriterRO *remoteRO,
    struct PRESPsServiceRemoteWriterRW *remoteRW, struct PRESPsServiceMatchingRW *matchRW,
    const struct REDAWeakReference *matchReference, int newLink, int32_t perSession,
    struct REDAWorker *worker);
/* Takes the session (matchKey: its GUID and the reader's object id) out of
 * every reader service holding it (each failure logged) and returns its
 * queues; with notify, a changed queue marks the reader's data available
 * and sets *readConditionWakeup. The outputs may be NULL. 1. */
PAVO_EXPORT int PRESPsService_removeRemoteSessionWriterFromLocalReader(
    struct PRESPsService *service, int *readConditionWakeup, int *indexConditionWakeup,
    struct PRESPsServiceReaderRW *readerRW, struct PRESPsServiceMatchingRW *matchRW,
    const struct PRESPsServiceMatchingKey *matchKey, const struct MOXNtpTime *internalTime,
    const struct MOXNtpTime *now, int notify, struct REDAWorker *worker);
/* Returns the record's queues (collator 1: of a collator, else of an
 * unkeyed queue); *changed 1 when a reader queue changed. queryConditionStates
 * has room for 32. The outputs may be NULL. 1, or 0 for a NULL record. */
PAVO_EXPORT int PRESPsService_returnMatchingRemoteWriterQueues(
    struct PRESPsService *service, uint32_t *readConditionState, uint32_t *queryConditionStates,
    int *changed, struct PRESPsServiceMatchingRW *matchRW, const struct MOXNtpTime *internalTime,
    const struct MOXNtpTime *now, int collator, int notify, struct REDAWorker *worker);
/* Returns one queue of the collator, or, when the collator keeps the state
 * of detached writers, inactivates it and schedules the collator's purge of
 * not-alive writers once. 1 when the reader queue changed. */
PAVO_EXPORT int PRESPsService_returnRemoteWriterQueue(
    struct PRESPsService *service, struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue, uint32_t *readConditionState,
    uint32_t *queryConditionStates, const struct MOXNtpTime *internalTime,
    const struct MOXNtpTime *now, int notify, struct REDAWorker *worker);
/* Every remote writer of the enabled, eligible reader's topic (or with
 * group access), or every eligible local reader of the remote writer's; the
 * walk stops at the first internal failure (0). */
PAVO_EXPORT int PRESPsService_linkLocalReaderToRemoteWriters(struct PRESPsService *service,
                                                             const struct REDAWeakReference *reader,
                                                             struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsService_linkRemoteWriterToLocalReaders(struct PRESPsService *service,
                                             const struct REDAWeakReference *remoteWriter,
                                             struct REDAWorker *worker);

/* The service's limit of user writer matches (negative: unlimited) and the
 * count held; built-in writers are never counted. */
PAVO_EXPORT void PRESPsService_setUserMatchLimits(struct PRESPsService *service,
                                                  int32_t writerMatchLimit,
                                                  int32_t readerMatchLimit);

/* ---- what a link calls of its neighbours ---- */

/* Arms the deadline check of a local endpoint whose deadline changed (kind
 * 2: endpointRW is a PRESPsServiceWriterRW, 1: a PRESPsServiceReaderRW; any
 * other kind does nothing). 1, or 0. */
PAVO_EXPORT int PRESPsService_updateDeadline(struct PRESPsService *service, void *endpointRW,
                                             int32_t kind, struct REDAWorker *worker);
/* Flushes the writer's open batch for a caller that holds its record
 * through writerCursor: mayBlock waits from startTime while the history is
 * full, repostFlushEvent posts the batch flush event again after a
 * success. 1, or 0 with *failReason (PRES_RETURN_TIMEOUT: the wait ran
 * out). */
PAVO_EXPORT int PRESPsWriter_flushBatchWithCursor(int *failReason, struct PRESPsService *service,
                                                  struct PRESPsServiceWriterRW *writerRW,
                                                  struct REDACursor *writerCursor, int32_t mayBlock,
                                                  int32_t repostFlushEvent,
                                                  const struct MOXNtpTime *startTime,
                                                  struct REDAWorker *worker);
/* Hands the remote reader the writer's topic queries that concern it, once
 * it is matched; synchronization is the reader's value (may be NULL). */
PAVO_EXPORT void PRESPsService_dispatchTopicQueriesOnNewMatch(
    struct PRESPsService *service, struct REDACursor *writerCursor,
    struct PRESPsServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    const void *synchronization, struct REDAWorker *worker);

/* ---- re-links after a change ---- */
/* The WRR record (its weak reference) re-checked after its local writer
 * (writerChanged 1) or its remote reader changed: a pair that became
 * compatible is linked ("MATCH", NEW_ACTIVE), a linked one re-asserted with
 * its new filters and sessions ("UPDATE"; nothing at all after a writer
 * change), a linked one that stopped matching unlinked from every session
 * and reported lost ("UNMATCH", ACTIVE_DELETED or INACTIVE_DROPPED). The
 * record stays. 1 also for stale references and unchanged outcomes. */
PAVO_EXPORT int
PRESPsService_modifyLinkFromLocalWriterToRemoteReader(struct PRESPsService *service,
                                                      const struct REDAWeakReference *record,
                                                      int writerChanged, struct REDAWorker *worker);
/* The same for a local reader and every session of a remote writer (each
 * session's record must exist). The removals OR the condition wake-up
 * flags (may be NULL); the caller wakes the conditions. */
PAVO_EXPORT int PRESPsService_modifyLinkFromLocalReaderToRemoteWriter(
    struct PRESPsService *service, int *readConditionWakeup, int *indexConditionWakeup,
    const struct REDAWeakReference *reader, const struct REDAWeakReference *remoteWriter,
    const struct MOXNtpTime *now, const struct MOXNtpTime *internalTime, struct REDAWorker *worker);
/* Every pair of a changed local writer (remote reader, remote writer, local
 * reader) re-linked; records being removed are skipped. A changed remote
 * reader's walk then clears its pending-update word and wakes the writers
 * waiting for its matched data. 1, or 0 at the first failure. */
PAVO_EXPORT int PRESPsService_modifyLocalWriterInWrrTable(struct PRESPsService *service,
                                                          const struct REDAWeakReference *writer,
                                                          struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsService_modifyRemoteReaderInWrrTable(struct PRESPsService *service,
                                           const struct REDAWeakReference *remoteReader,
                                           struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsService_modifyRemoteWriterInRrwTable(struct PRESPsService *service,
                                           const struct REDAWeakReference *remoteWriter,
                                           const struct MOXNtpTime *now, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_modifyLocalReaderInRrwTable(struct PRESPsService *service,
                                                          const struct REDAWeakReference *reader,
                                                          const struct MOXNtpTime *now,
                                                          struct REDAWorker *worker);
/* ---- removal of matches ---- */

/* Every record of the remote reader (writer, all its sessions below
 * sessionCount) leaves the writer-matching (reader-matching) table: the pair
 * is unlinked from the services, the lost match reported once in the local
 * endpoint's statuses. A record whose local endpoint is gone is removed
 * (writer side) or left to that endpoint's removal (reader side). 1, or 0 at
 * the first failure. */
PAVO_EXPORT int PRESPsService_removeRemoteReaderInWrrTable(struct PRESPsService *service,
                                                           const struct MIGRtpsGuid *remoteReader,
                                                           struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_removeRemoteWriterInRrwTable(struct PRESPsService *service,
                                                           const struct MIGRtpsGuid *remoteWriter,
                                                           const struct MOXNtpTime *now,
                                                           int32_t sessionCount,
                                                           struct REDAWorker *worker);
/* The matches of every remote endpoint the pattern selects: its GUID prefix,
 * or (zero prefix) its entity id, in which case the remote endpoint records
 * of that entity id go first. includeParticipantEndpoints 0 keeps the
 * participant-level built-in endpoints' matches (and tells the local
 * participant configuration listener before each configuration writer is
 * unlinked); keepPendingReaders keeps those of the readers 0x00010187,
 * 0xFF010187 and 0xFF0202C4. Local endpoints being destroyed keep theirs. */
PAVO_EXPORT int PRESPsService_internalRemoveMatchingRemoteEndpoints(
    struct PRESPsService *service, const struct MIGRtpsGuid *pattern,
    int32_t includeParticipantEndpoints, int32_t keepPendingReaders, const struct MOXNtpTime *now,
    struct REDAWorker *worker);
/* The matches a pending removal kept (and, with authentication, the remote
 * participant's security record). The second argument is unused (0). */
PAVO_EXPORT int
PRESPsService_removePendingForRemovalRemoteEndpoints(struct PRESService *service, int32_t unused,
                                                     const struct MIGRtpsGuid *participantGuid,
                                                     struct REDAWorker *worker);

/* The subscriber's readers with data that no listener took yet: each is
 * offered to the first listener level (reader, subscriber, service) whose
 * mask has data available, and its data-available and the subscriber's
 * data-on-readers triggers are reset. A subscriber that is gone or not
 * enabled is success. */
PAVO_EXPORT int PRESPsService_notifyPsReaders(struct PRESPsService *service,
                                              const struct REDAWeakReference *subscriber,
                                              struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
