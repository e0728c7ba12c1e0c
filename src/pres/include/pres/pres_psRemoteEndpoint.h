/* pres/pres_psRemoteEndpoint.h: what the pub/sub service is told of a
 * remote writer or reader when it is asserted (discovery data, built-in
 * endpoints of a remote participant, the service's own endpoints asserted
 * as remote ones), and the operations that assert and remove them.
 *
 * The data are read only: the service copies what it keeps into the
 * endpoint's table record, bounding every string and count by its own
 * buffers. */
#ifndef pres_psRemoteEndpoint_h
#define pres_psRemoteEndpoint_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_psEndpointParameter.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESService;
struct PRESPsService;
struct REDAWorker;
struct REDAWeakReference;
struct REDAExclusiveArea;
struct MOXEventListener;
struct PRESPsServiceMatchingKey;

/* A remote writer: its publication, then the highest sequence number
 * announced per session (sessionSns NULL when the caller has none) and the
 * number of sessions (below 1 taken as 1). */
struct PRESPsRemoteWriterData {
    struct PRESPsPublicationParameter parameter;
    const struct REDASequenceNumber *sessionSns;
    int32_t sessionCount;
};

/* A remote reader: its subscription, then the 64-bit value of the vendor
 * parameter 0x8015 (0: not announced). */
struct PRESPsRemoteReaderData {
    struct PRESPsSubscriptionParameter parameter;
    uint64_t announcedWord64;
};

/* The remote endpoint configuration listener (operation slot 18): told of
 * every remote endpoint asserted for the first time, re-asserted (with the
 * locators held before) and removed, except those whose kind byte has bit
 * 7 set. */
struct PRESRemoteEndpointConfigListener {
    void (*onRemoteEndpointNew)(struct PRESRemoteEndpointConfigListener *listener,
                                const struct MIGRtpsGuid *guid, const void *endpointData,
                                struct REDAWorker *worker);
    void (*onRemoteEndpointChanged)(struct PRESRemoteEndpointConfigListener *listener,
                                    const struct MIGRtpsGuid *guid, const void *previous,
                                    const void *endpointData, struct REDAWorker *worker);
    void (*onRemoteEndpointRemoved)(struct PRESRemoteEndpointConfigListener *listener,
                                    const struct MIGRtpsGuid *guid, struct REDAWorker *worker);
};

/* Sessions above max(PRES_PS_REMOTE_WRITER_SESSION_MIN_LIMIT, the service's
 * locatorFilterMaxCount + 2) refuse a new remote writer. */
#define PRES_PS_REMOTE_WRITER_SESSION_MIN_LIMIT 256
/* The most pending matches a pending table holds when the match
 * allocation is unlimited. */
#define PRES_PS_SERVICE_PENDING_MATCH_UNLIMITED_CAP 4096

/* Operation slot 5. endpointData is a PRESPsRemoteWriterData for a writer
 * kind, a PRESPsRemoteReaderData for a reader kind. 1, or 0 with
 * *failReason PRES_RETURN_ERROR, or PRES_RETURN_IGNORED when the endpoint,
 * its participant or its topic and type are ignored. */
PAVO_EXPORT int PRESPsService_assertRemoteEndpoint(struct PRESService *service, int *failReason,
                                                   const struct MIGRtpsGuid *remoteGuid,
                                                   const void *endpointData,
                                                   struct REDAWorker *worker);
/* linkThroughEvent 0 links a new endpoint inside the call;
 * parentAlreadyKnown keeps a group endpoint's use count as it is. */
PAVO_EXPORT int PRESPsService_assertRemoteEndpointEx(struct PRESService *service, int *failReason,
                                                     const struct MIGRtpsGuid *remoteGuid,
                                                     const void *endpointData, int linkThroughEvent,
                                                     int parentAlreadyKnown,
                                                     struct REDAWorker *worker);
/* Slot 9: 1, also for a group endpoint still in use (kept); 0 with
 * PRES_RETURN_NOT_FOUND (nothing logged) for an unknown GUID. */
PAVO_EXPORT int PRESPsService_removeRemoteEndpoint(struct PRESService *service, int *failReason,
                                                   const struct MIGRtpsGuid *remoteGuid,
                                                   struct REDAWorker *worker);
/* Slot 10: every remote writer and reader of the topic; *count (may be
 * NULL) receives how many. */
PAVO_EXPORT int PRESPsService_removeRemoteEndpointsByTopic(struct PRESService *service,
                                                           int *failReason, int32_t *count,
                                                           const struct REDAWeakReference *topic,
                                                           struct REDAWorker *worker);
/* Slot 11: every remote endpoint of the participant of guid's prefix; the
 * participant announcement, bootstrap and stateless message endpoints stay
 * unless removeBuiltinDiscoveryEndpoints. */
PAVO_EXPORT int PRESPsService_removeMatchingRemoteEndpoints(struct PRESService *service,
                                                            const struct MIGRtpsGuid *guid,
                                                            int32_t removeBuiltinDiscoveryEndpoints,
                                                            int32_t matchingRemovalFlag,
                                                            struct REDAWorker *worker);
/* Ignores the GUID and removes it; one not known is still ignored. */
PAVO_EXPORT int PRESPsService_ignoreRemoteEndpoint(struct PRESPsService *service,
                                                   const struct MIGRtpsGuid *remoteGuid,
                                                   struct REDAWorker *worker);

/* The crypto tokens received for a pair of a remote and a local endpoint
 * before their match is valid (tables present only with authentication).
 * The local object id's class chooses the table (writer kinds: the WRR
 * table). 1, or 0 (logged); the newest tokens replace older ones. */
PAVO_EXPORT int PRESPsService_assertPendingMatch(struct PRESPsService *service,
                                                 const struct PRESPsServiceMatchingKey *key,
                                                 const void *tokensMessage,
                                                 struct REDAExclusiveArea *recordEA,
                                                 struct REDAWorker *worker);
/* The crypto handles the pending tokens are handed to. */
struct PRESPsServiceMatchCryptoHandles {
    void *localHandle;
    void *remoteHandle;
};
/* Hands the stored tokens to the cryptography plugin (with a remote
 * handle) and removes the pending match; without a remote handle the
 * tokens are dropped as not compatible and the result is 0. */
PAVO_EXPORT int
PRESPsService_removePendingMatch(struct PRESPsService *service,
                                 const struct PRESPsServiceMatchingKey *key,
                                 const struct PRESPsServiceMatchCryptoHandles *handles,
                                 int *failReason, struct REDAWorker *worker);
/* 1 with PRES_RETURN_NOT_FOUND when the table holds no key at or after the
 * endpoint's first one. (The local endpoint's form is declared with the
 * local endpoints in pres_psService.h.) */
PAVO_EXPORT int
PRESPsService_removeRemoteEndpointPendingMatches(struct PRESPsService *service,
                                                 const struct MIGRtpsGuid *remoteGuid,
                                                 int *failReason, struct REDAWorker *worker);

/* Records the last sequence number sent to a remote reader on its match
 * with a local endpoint. 1, or 0 with *failReason (PRES_RETURN_NOT_FOUND
 * for a missing match). */
PAVO_EXPORT int PRESService_setRemoteReaderSentSn(struct PRESPsService *service, int *failReason,
                                                  struct REDAWeakReference *matchOut,
                                                  uint32_t localObjectId,
                                                  const struct MIGRtpsGuid *remoteGuid,
                                                  const struct REDASequenceNumber *sn,
                                                  struct REDAWorker *worker);

/* Posts the reader's acknowledgement-send event now, replacing a pending
 * one of the same reader. 1, or 0 ("!add event"). */
PAVO_EXPORT int
PRESPsService_postReaderImmediateAppAckSendEvent(struct PRESPsService *service,
                                                 const struct REDAWeakReference *reader);
/* An unset match reference (NULL manager or epoch -1) posts nothing and
 * gives 1; otherwise the event is due at now + delay (saturating) and
 * replaces a pending one of the same remote participant. */
PAVO_EXPORT int PRESService_postRemovePendingForRemovalRemoteEndpointsEvent(
    struct PRESPsService *service, const struct MIGRtpsGuid *remoteGuid,
    const struct REDAWeakReference *match, const struct MOXNtpTime *delay, const char *activity,
    struct REDAWorker *worker);
/* storage: 64 bytes copied whole (may be NULL). */
PAVO_EXPORT int PRESPsService_postPurgeNotAliveWritersEvent(struct PRESPsService *service,
                                                            const struct MOXNtpTime *time,
                                                            const void *storage,
                                                            const char *activity);

/* The status chain: every pending status of the mask goes to the
 * endpoint's listener, else its group's, else the service's; one nobody
 * takes is latched on the status condition with its change counts kept. A
 * reader then delivers data available and data on readers. 1. The group
 * forms walk the group's enabled endpoints. */
struct PRESPsServiceWriterRW;
struct PRESPsServiceReaderRW;
PAVO_EXPORT int PRESPsService_onNotifyPsWriterEndPoint(struct PRESPsService *service,
                                                       struct PRESPsServiceWriterRW *writer,
                                                       uint32_t mask, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_onNotifyPsReaderEndPoint(struct PRESPsService *service,
                                                       struct PRESPsServiceReaderRW *reader,
                                                       uint32_t mask, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_onNotifyPsWriterGroup(struct PRESPsService *service, void *publisher,
                                                    uint32_t mask, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_onNotifyPsReaderGroup(struct PRESPsService *service, void *subscriber,
                                                    uint32_t mask, struct REDAWorker *worker);

/* The service's event handlers of the matching tables (event listener
 * slots 8 to 16). Each returns 0, except a link event that waits for the
 * security channel (1, rescheduled about 10 ms later). */
#define PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(name)                                                \
    PAVO_EXPORT int name(const struct MOXEventListener *listener, struct MOXNtpTime *newTime,      \
                         struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now,               \
                         const struct MOXNtpTime *time, const struct MOXNtpTime *snooze,           \
                         void *storage, struct REDAWorker *worker)
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onLinkToRemoteEndpointEvent);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onLinkToLocalEndpointEvent);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onModifyRemoteEndpointInMatchingTableEvent);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onModifyLocalEndpointInMatchingTableEvent);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onProcessEndpointCryptoTokens);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onRemoveMatchingRemoteEndpointsListener);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onNotifyPsReadersListener);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener);
/* The listener notification events: the service's (run also while the
 * service is not enabled), a group's and an endpoint's. */
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onNotifyPsServiceListener);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onNotifyPsWriterGroupListener);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onNotifyPsReaderGroupListener);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onNotifyPsWriterEndPointListener);
PRES_PS_SERVICE_DECLARE_EVENT_HANDLER(PRESPsService_onNotifyPsReaderEndPointListener);
#undef PRES_PS_SERVICE_DECLARE_EVENT_HANDLER

PAVO_END_C_DECLS
#endif
