/* pres/pres_instanceStateRequest.h: the participant's instance-state request
 * service. A keyed reader that starts to receive from a remote writer asks
 * that writer, over the "DDSServiceRequest" channel, for the state of its
 * instances; the writer answers on its publisher's response writer, and the
 * reader's collator applies the answer.
 *
 * The three event handlers run on the participant's event thread and reach
 * the service's tables through their worker's cursors only. Every failure is
 * logged; none reaches the application. Their messages, and those of the
 * assertion and the send, are guarded by the submodule bit
 * PRES_SUBMODULE_MASK_INSTANCE_STATE_REQUEST. */
#ifndef pres_instanceStateRequest_h
#define pres_instanceStateRequest_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_psService.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct PRESLocalEndpoint;
struct REDAWorker;
struct MOXEventListener;
struct PAVO_WriterHistory_InstanceStateDataResponse;

/* The topic of the request channel and the request's message class. */
#define PRES_INSTANCE_STATE_REQUEST_TOPIC_NAME "DDSServiceRequest"
#define PRES_INSTANCE_STATE_REQUEST_SERVICE_KIND 3

/* The participant's service-request writer and each remote participant's
 * service-request reader, plain and secure. */
#define PRES_INSTANCE_STATE_REQUEST_WRITER_ID 0x00020082u
#define PRES_INSTANCE_STATE_REQUEST_SECURE_WRITER_ID 0xFF020082u
#define PRES_INSTANCE_STATE_REQUEST_READER_ID 0x00020087u
#define PRES_INSTANCE_STATE_REQUEST_SECURE_READER_ID 0xFF020087u

/* How often, and how many times, a request whose remote readers are not
 * active yet is tried again. */
#define PRES_INSTANCE_STATE_REQUEST_RETRY_FRACTION 0x19999999u
#define PRES_INSTANCE_STATE_REQUEST_MAX_RETRIES 200

struct PRESInstanceStateRequestService {
    struct PRESPsServiceBuiltinChannelForwarder *forwarder;
    /* Created once through the forwarder and reused for every request. */
    void *requestSample;
    struct PRESLocalEndpoint *requestWriter;
    /* Only with authentication enabled. */
    struct PRESLocalEndpoint *secureRequestWriter;
    struct PRESPsServiceEventListener sendListener;
    struct PRESPsServiceEventListener processRequestListener;
    struct PRESPsServiceEventListener processResponseListener;
};

/* What a request asks, as the forwarder turns it into a "DDSServiceRequest"
 * sample and back: the writer's instance states as of sequenceNumber, the
 * writer's publisher, the asking reader's subscriber and the writer session
 * the reader is matched with. A dispose carries all zeros. */
struct PRESInstanceStateRequestInfo {
    struct REDASequenceNumber sequenceNumber;
    struct MIGRtpsGuid writerGuid;
    uint32_t publisherObjectId;
    uint32_t subscriberObjectId;
    uint32_t sessionIndex;
};
/* The service's form of a request sample: the asking reader and what it
 * asks. */
struct PRESInstanceStateRequest {
    struct MIGRtpsGuid readerGuid;
    struct PRESInstanceStateRequestInfo info;
};

/* The storage of a send event (request or dispose). */
struct PRESInstanceStateSendEventStorage {
    struct REDASequenceNumber sequenceNumber;
    struct MIGRtpsGuid localReaderGuid;
    struct MIGRtpsGuid remoteWriterGuid;
    uint32_t subscriberObjectId;
    uint32_t publisherObjectId;          /* a request only */
    uint32_t requestWriterGroupObjectId; /* of the writer used, secure or not */
    uint32_t sessionIndex;               /* a request only */
    int32_t isRequest;
    int32_t isSecure;
};
/* The storage of a process-request event; retryCount counts the
 * reschedules. */
struct PRESInstanceStateProcessRequestEventStorage {
    struct REDASequenceNumber sequenceNumber;
    struct MIGRtpsGuid readerGuid;
    struct MIGRtpsGuid writerGuid;
    uint32_t subscriberObjectId;
    uint32_t publisherObjectId;
    uint32_t sessionIndex;
    int32_t retryCount;
};

/* A received response queued on its reader (PRESPsServiceReaderRW's
 * istResponseList); the response is the node's own copy. */
struct PRESIstResponseNode {
    struct REDAInlineListNode node;
    struct PAVO_WriterHistory_InstanceStateDataResponse *response;
};

/* A zeroed record, or NULL (logged). */
PAVO_EXPORT struct PRESInstanceStateRequestService *
PRESInstanceStateRequestService_new(struct REDAWorker *worker);
/* Creates the participant's service the first time; 1 when it exists
 * afterwards. */
PAVO_EXPORT int PRESInstanceStateRequestService_assert(struct PRESParticipant *participant,
                                                       struct REDAWorker *worker);
/* Posts the send event of a request (isRequest 1) or of the dispose of one
 * (0; sessionGuid, publisherObjectId and sequenceNumber are then not read).
 * readerRW is the local reader's record; 1, or 0 when nothing was posted. */
PAVO_EXPORT int PRESInstanceStateRequestService_scheduleIstRequestOrDispose(
    struct PRESPsService *service, const struct PRESPsServiceReaderRW *readerRW, int isRequest,
    const struct MIGRtpsGuid *sessionGuid, const struct MIGRtpsGuid *remoteWriterGuid,
    uint32_t publisherObjectId, const struct REDASequenceNumber *sequenceNumber,
    struct REDAWorker *worker);
/* Writes or disposes the request of the event record; 1 or 0. */
PAVO_EXPORT int PRESInstanceStateRequestService_sendRequestOrDispose(
    struct PRESPsService *service, const struct PRESInstanceStateSendEventStorage *event,
    struct REDAWorker *worker);
/* Frees every response still queued on the reader's record. */
PAVO_EXPORT void PRESInstanceStateRequestService_dropResponses(struct PRESPsServiceReaderRW *rw);

/* The event handlers (their listener's data is the pub/sub service). The
 * send and response handlers never reschedule; the request handler does,
 * every 0.1 s, while the remote readers are not active. */
PAVO_EXPORT int PRESInstanceStateEventListener_onSendRequestOrDisposeEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PRESInstanceStateEventListener_onProcessRequestEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PRESInstanceStateEventListener_onProcessResponseEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
