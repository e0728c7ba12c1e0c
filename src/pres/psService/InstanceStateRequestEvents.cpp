// The instance-state request service's two answering handlers: on the
// writer's participant a received request becomes a response sample written
// to the asking subscriber (tried again every 0.1 s while the remote readers
// are not active), and on the reader's participant the queued responses go
// to the reader's collator, oldest first.
#include <cstring>

#include "InstanceStateRequestI.h"
#include "PsServiceRemoteEndpointI.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_psRemoteQuery.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/psServiceStandIns.hpp"
#include "writer_history/writer_history_instanceState.h"

namespace pavo::pres::psService {

namespace {

constexpr int kWriterCursor = 2;
constexpr int kReaderCursor = 2;
// ORed into an object id by companionOf, so it sets the whole top byte whatever the group id held
// there.
constexpr uint32_t kSecureBits = 0xFF000000u;

// Builds the object id of the companion endpoint in the same group: the low byte is cleared first,
// so adding the kind replaces it and cannot carry into the bytes above. Group 0x00000103 with kind
// 0x8C gives 0x0000018C, and 0xFF00018C when secure.
constexpr uint32_t companionOf(uint32_t groupObjectId, uint32_t kind, bool secure) {
    return ((groupObjectId & 0xFFFFFF00u) + kind) | (secure ? kSecureBits : 0u);
}

// An enabled writer's record as the request handler needs it.
struct WriterView {
    // Both pointers are copied out of the writer's record; the view does not own them and nothing
    // here frees them.
    PRESLocalEndpoint *endpoint = nullptr;
    PRESWriterHistoryDriver *driver = nullptr;
    uint32_t security = 0;
    int32_t sessionCount = 0;
};

// The enabled writer {groupObjectId, objectId}; false when it is missing,
// disabled or its record cannot be read (logged).
bool enabledWriter(PRESPsService *me, uint32_t groupObjectId, uint32_t objectId, WriterView *view,
                   REDAWorker *worker) {
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor cursor(me->cursors.writer[kWriterCursor], table, worker);
    const PRESPsServiceLocalEndpointKey key{groupObjectId, objectId};
    if (!cursor || !cursor.gotoKey(&key)) {
        return false;
    }
    const auto *rw =
        static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    // No area was obtained for modification here, so this path returns without finishModify,
    // unlike the paths below.
    if (rw == nullptr) {
        ISR_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                "\"%s\" table", table);
        return false;
    }
    // A record can exist without a usable writer: the endpoint must be set and its state must be
    // exactly 1. The view is left untouched otherwise.
    const bool enabled = rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1;
    if (enabled) {
        view->endpoint = rw->endpoint;
        view->driver = rw->historyDriver;
        view->sessionCount = rw->writePath.sessionCount;
        // Takes the first four bytes of the attributes as one host-order word, which findWriters
        // then tests bit by bit.
        std::memcpy(&view->security, rw->endpoint->securityAttributes, sizeof(view->security));
    }
    // Reached for enabled and disabled writers alike, since the area was opened for modification
    // in both cases.
    cursor.finishModify();
    return enabled;
}

// One received request, from finding the writers to the written response.
class ProcessRequest {
  public:
    // done means the response was written, retry means a condition that may still come true, so
    // the event is asked for again, and failed ends the request after a log message.
    enum class Outcome { done, retry, failed };

    // The event is held by reference, so it must outlive this object; the handler passes a local
    // copy that does.
    ProcessRequest(PRESPsService *me, const PRESInstanceStateProcessRequestEventStorage &event,
                   REDAWorker *worker)
        : me_(me), event_(event), worker_(worker) {}

    // The order matters: findWriters fills in the two companion GUIDs and the writer views that
    // the activity check and the response rely on. A missing or disabled writer is final, whereas
    // an inactive remote reader is only a reason to wait.
    Outcome run() {
        if (!findWriters()) {
            return Outcome::failed;
        }
        const Outcome active = remoteReadersActive();
        return active == Outcome::done ? respond() : active;
    }

  private:
    bool findWriters();
    Outcome readerActive(const MIGRtpsGuid &local, const MIGRtpsGuid &remote, const char *what);
    Outcome remoteReadersActive();
    Outcome respond();
    Outcome write(PAVO_WriterHistory_InstanceStateDataResponse *response);

    PRESPsService *me_;
    const PRESInstanceStateProcessRequestEventStorage &event_;
    REDAWorker *worker_;
    // user_ is the writer the request names, whose history driver creates the sample; response_ is
    // its companion, through which the sample is sent.
    WriterView user_;
    WriterView response_;
    MIGRtpsGuid responseWriterGuid_{};
    MIGRtpsGuid remoteResponseReader_{};
};

// Looks up the user's writer first, because its security word decides the object id under which
// the response writer is then looked up. The members are complete only when this returns true.
bool ProcessRequest::findWriters() {
    const uint32_t publisher = event_.publisherObjectId;
    if (!enabledWriter(me_, publisher, event_.writerGuid.objectId, &user_, worker_)) {
        return false;
    }
    // A session the writer does not have cannot be answered.
    if (event_.sessionIndex >= static_cast<uint32_t>(user_.sessionCount)) {
        return false;
    }
    // Needs the top bit and at least one of the bits 0x08 and 0x10: 0x80000008 is secure, while
    // 0x80000000 and 0x00000018 are not.
    const bool secure = (user_.security & 0x80000000u) != 0 && (user_.security & 0x18u) != 0;
    const uint32_t responseWriter = companionOf(publisher, 0x8Cu, secure);
    if (!enabledWriter(me_, publisher, responseWriter, &response_, worker_)) {
        return false;
    }
    // The companion lives in the same participant as the user's writer, so the GUID is copied
    // whole and only the object id changes.
    responseWriterGuid_ = event_.writerGuid;
    responseWriterGuid_.objectId = responseWriter;
    remoteResponseReader_ = event_.readerGuid;
    // The remote companion reader is derived, not looked up. It uses the local writer's secure
    // choice, so both ends of the response use the same form of object id.
    remoteResponseReader_.objectId = companionOf(event_.subscriberObjectId, 0x8Du, secure);
    return true;
}

// Turns one activity query into an outcome: active is done, and inactive is retry. On a failed
// query the reason decides between waiting and giving up.
ProcessRequest::Outcome ProcessRequest::readerActive(const MIGRtpsGuid &local,
                                                     const MIGRtpsGuid &remote, const char *what) {
    int32_t active = 0;
    // Preset to a plain error, so a query that fails without giving a reason ends the request
    // instead of being retried.
    int reason = PRES_RETURN_ERROR;
    if (PRESPsService_remoteReaderIsActive(me_, &active, &reason, &local, &remote, 0, worker_)) {
        return active ? Outcome::done : Outcome::retry;
    }
    // A remote reader that is not known yet, or does not match at present, is treated like an
    // inactive one.
    if (reason == PRES_RETURN_NOT_FOUND || reason == PRES_RETURN_INCOMPATIBLE) {
        return Outcome::retry;
    }
    ISR_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", what);
    return Outcome::failed;
}

// Both remote readers must be active before anything is written: the companion that receives the
// response and the user's reader it is about. The first result other than done is returned at
// once, so the second query may not run.
ProcessRequest::Outcome ProcessRequest::remoteReadersActive() {
    const Outcome companion = readerActive(responseWriterGuid_, remoteResponseReader_,
                                           "Remote instance state reader activity");
    if (companion != Outcome::done) {
        return companion;
    }
    return readerActive(event_.writerGuid, event_.readerGuid, "Remote user reader activity");
}

ProcessRequest::Outcome ProcessRequest::respond() {
    PRESOctetGuid reader{};
    MIGRtpsGuid network{};
    // The driver takes the reader as raw octets, so the GUID is converted to network byte order
    // before its bytes are copied.
    MIGRtpsGuid_htoncopy(&network, &event_.readerGuid);
    static_assert(sizeof(reader.value) == sizeof(network));
    std::memcpy(reader.value, &network, sizeof(reader.value));
    PAVO_WriterHistory_InstanceStateDataResponse *response = nullptr;
    int reason = PRES_RETURN_ERROR;
    // Success without a sample counts as failure too, since write needs one to send.
    if (!PRESWriterHistoryDriver_createInstanceStateResponseSample(
            user_.driver, &reason, &response, &event_.sequenceNumber, &reader,
            event_.subscriberObjectId, &event_.writerGuid,
            static_cast<int32_t>(event_.sessionIndex), worker_) ||
        response == nullptr) {
        ISR_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                "instance state response sample");
        return Outcome::failed;
    }
    // The outcome is kept until the sample has been deleted, so success, retry and failure all
    // give it back to the driver that created it. A retry therefore creates a fresh sample on its
    // next run.
    const Outcome written = write(response);
    (void)PRESWriterHistoryDriver_deleteInstanceStateResponseSample(user_.driver, response,
                                                                    worker_);
    return written;
}

ProcessRequest::Outcome
ProcessRequest::write(PAVO_WriterHistory_InstanceStateDataResponse *response) {
    unsigned char version[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // A failed version lookup is final: the response is not written and the event is not tried
    // again.
    if (!PRESParticipant_getRemoteParticipantProductVersion(participantOf(me_), version,
                                                            &remoteResponseReader_, worker_)) {
        ISR_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                "remote product version.");
        return Outcome::failed;
    }
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    // params keeps only a pointer to this handle, so it has to stay in scope until the write call
    // has returned.
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    params.handle = &nil;
    MIGRtpsGuid destination{};
    // The write is directed at this one reader, and its GUID goes out in network byte order; the
    // log message below uses the host-order members instead.
    MIGRtpsGuid_htoncopy(&destination, &remoteResponseReader_);
    int reason = PRES_RETURN_ERROR;
    const auto hook = psServiceStandInHooks().directedWrite;
    // An installed hook takes the place of the real write and reports through the same reason
    // variable, so the handling below is the same for both.
    const int ok =
        hook != nullptr
            ? hook(response_.endpoint, &reason, &destination, response, &params, worker_)
            : PRESPsWriter_writeInternal(response_.endpoint, nullptr, &reason, -1, &destination,
                                         nullptr, response, &params, worker_);
    if (ok) {
        const MIGRtpsGuid &w = responseWriterGuid_;
        const MIGRtpsGuid &r = remoteResponseReader_;
        ISR_LOG(MOX_LOG_BIT_REMOTE, &MOX_LOG_SENDING_TEMPLATE,
                "instance state response from writer 0x%08X,0x%08X,0x%08X:0x%08X to reader "
                "0x%08X,0x%08X,0x%08X:0x%08X",
                w.hostId, w.appId, w.instanceId, w.objectId, r.hostId, r.appId, r.instanceId,
                r.objectId);
        return Outcome::done;
    }
    // Of the write failures, only a timeout is worth another attempt; any other reason ends the
    // request.
    if (reason == PRES_RETURN_TIMEOUT) {
        return Outcome::retry;
    }
    ISR_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
            "instance state transition response");
    return Outcome::failed;
}

// Asks for the event again 0.1 s from now, counting the retries in the
// event's storage; 0 once they are used up.
int reschedule(PRESInstanceStateProcessRequestEventStorage *event, const MOXNtpTime &now,
               MOXNtpTime *newTime) {
    constexpr int32_t kMax = PRES_INSTANCE_STATE_REQUEST_MAX_RETRIES;
    // Tested before the count is raised, so exactly kMax retries are granted: with a limit of 3,
    // counts 0, 1 and 2 are rescheduled and 3 is refused.
    if (event->retryCount >= kMax) {
        ISR_FAILURE("Exceeded maximum number of retries for processing instance state request "
                    "event");
        return 0;
    }
    *newTime = MOXNtpTime_sumI(now, MOXNtpTime{0, PRES_INSTANCE_STATE_REQUEST_RETRY_FRACTION});
    // Only the first retry is logged, which keeps a long wait from filling the log with one
    // message per attempt.
    if (event->retryCount == 0) {
        PRESLog_logAt(MOX_LOG_BIT_LOCAL, kIsrSubmodule, &PRES_LOG_ISR_RESCHEDULING_lldulldud,
                      static_cast<long long>(newTime->sec), newTime->frac,
                      static_cast<long long>(now.sec), now.frac, kMax);
    }
    // Changes the caller's copy of the event; the caller must write it back to the storage for the
    // count to last.
    ++event->retryCount;
    return 1;
}

// Applies one response to the reader's collator and tells the reader;
// false when the notification failed.
bool applyResponse(PRESPsService *me, PRESCstReaderCollator *collator,
                   const PAVO_WriterHistory_InstanceStateDataResponse &response,
                   const MOXNtpTime &time, REDAWorker *worker) {
    // These outputs start at zero because a failed collator call is only logged: the steps below
    // still run and read them.
    int available = 0;
    uint32_t readStates = 0;
    // The collator writes a changed-slot mask and the 32 slot states.
    uint32_t queryStates[33] = {};
    if (!PRESCstReaderCollator_processInstanceStateResponse(
            collator, &available, &readStates, queryStates, &response, &time, worker)) {
        ISR_FAILURE("process instance state response");
    }
    PRESReaderQueueComittalInfo *info = PRESCstReaderCollator_getCommittalInfo(collator);
    REDAInlineList *list = PRESCstReaderCollator_getCommittalInfoList(collator);
    info->dataAvailable = available;
    info->readConditionStates = readStates;
    // Copies no more than the smaller of the two sizes. The local array is 132 bytes, so a larger
    // field is filled only that far, and a field of 4 bytes would take just the changed-slot mask.
    constexpr size_t kKept = sizeof(info->queryConditionStates) < sizeof(queryStates)
                                 ? sizeof(info->queryConditionStates)
                                 : sizeof(queryStates);
    std::memcpy(&info->queryConditionStates, queryStates, kKept);
    // A node that already belongs to a list is left where it is; linking it a second time would
    // corrupt the list.
    if (info->node.list == nullptr) {
        REDAInlineList_addNodeToBackEA(list, &info->node);
    }
    const MOXNtpTime now = serviceNow(me);
    const auto hook = psServiceStandInHooks().readerNotifyOfReaderQueueChanges;
    const int notified = hook != nullptr ? hook(me, list, &now, worker)
                                         : PRESPsService_readerNotifyOfReaderQueueChanges(
                                               me, list, nullptr, &now, &now, 0, worker);
    // The false result makes the response handler stop working through its queue.
    if (!notified) {
        ISR_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE, "%s",
                "Notify user of reader queue changes");
        return false;
    }
    return true;
}

} // namespace

// Makes a deep copy of the response in a new node that the caller owns and must pass to
// freeIstResponseNode. Returns null, with a log message, when an allocation or the copy fails.
PRESIstResponseNode *
newIstResponseNode(const PAVO_WriterHistory_InstanceStateDataResponse &response) {
    pavo::osapi::OwnedStructure<PRESIstResponseNode> node;
    if (!MOXOsapiHeap_allocateStructure(node.out(), struct PRESIstResponseNode)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                  "PRESIstResponseNode");
        return nullptr;
    }
    *node = PRESIstResponseNode{};
    PAVO_WriterHistory_InstanceStateDataResponse *copy = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&copy,
                                        struct PAVO_WriterHistory_InstanceStateDataResponse)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                  "WriterHistory_InstanceStateDataResponse");
        return nullptr;
    }
    // Zeroed before it is initialized, so that finalize meets defined bytes if initialize fails
    // part way.
    std::memset(static_cast<void *>(copy), 0, sizeof(*copy));
    // Attached before it is filled, so the failure path below frees the node and the copy with one
    // call.
    node->response = copy;
    if (!PAVO_WriterHistory_InstanceStateDataResponse_initialize(copy) ||
        !PAVO_WriterHistory_InstanceStateDataResponse_copy(copy, &response)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "WriterHistory_InstanceStateDataResponse");
        // release gives up the owner's hold first; otherwise the node would be freed here and
        // again when the owner goes out of scope.
        freeIstResponseNode(node.release());
        return nullptr;
    }
    return node.release();
}

// Accepts null and a node without a response, so it can also clean up a partly built node. The
// response's contents go first, then the response, then the node that points to it.
void freeIstResponseNode(PRESIstResponseNode *node) {
    if (node == nullptr) {
        return;
    }
    if (node->response != nullptr) {
        PAVO_WriterHistory_InstanceStateDataResponse_finalize(node->response);
        MOXOsapiHeap_freeStructure(node->response);
    }
    MOXOsapiHeap_freeStructure(node);
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESInstanceStateRequestService_dropResponses(struct PRESPsServiceReaderRW *rw) {
    if (rw == nullptr) {
        return;
    }
    while (REDAInlineListNode *first = REDAInlineList_getFirst(&rw->istResponseList)) {
        // Unlinked before it is freed, because the links are part of the node's own memory. The
        // cast below relies on the list node being at the start of PRESIstResponseNode.
        REDAInlineList_removeNodeEA(&rw->istResponseList, first);
        freeIstResponseNode(reinterpret_cast<PRESIstResponseNode *>(first));
    }
}

// Returns 0 when the event is finished, whether answered, failed or out of retries, and nonzero
// when it should run again at newTime.
int PRESInstanceStateEventListener_onProcessRequestEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime, struct MOXNtpTime *,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *,
    void *storage, struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr) {
        return 0;
    }
    PRESInstanceStateProcessRequestEventStorage event{};
    // Works on a local copy of the event; changes reach the storage only through the copy back in
    // the retry case.
    std::memcpy(&event, storage, sizeof(event));
    ProcessRequest request(me, event, worker);
    switch (request.run()) {
    case ProcessRequest::Outcome::done:
        return 0;
    case ProcessRequest::Outcome::retry: {
        const int again = reschedule(&event, *now, newTime);
        // Saves the raised retry count for the next run. Without it each run would start from the
        // old count and the limit would never be reached.
        std::memcpy(storage, &event, sizeof(event));
        return again;
    }
    case ProcessRequest::Outcome::failed:
        break;
    }
    ISR_FAILURE("process instance state request");
    return 0;
}

// Takes the reader's key from the event storage, not a pointer, so a reader that has gone by the
// time the event runs is simply not found. Each path returns 0, so the event is never asked for
// again from here.
int PRESInstanceStateEventListener_onProcessResponseEvent(const struct MOXEventListener *listener,
                                                          struct MOXNtpTime *, struct MOXNtpTime *,
                                                          const struct MOXNtpTime *,
                                                          const struct MOXNtpTime *time,
                                                          const struct MOXNtpTime *, void *storage,
                                                          struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr) {
        return 0;
    }
    PRESPsServiceLocalEndpointKey key{};
    std::memcpy(&key, storage, sizeof(key));
    const char *table = tableName(PRES_PS_SERVICE_TABLE_READER);
    ServiceCursor cursor(me->cursors.reader[kReaderCursor], table, worker);
    if (!cursor || !cursor.gotoKey(&key)) {
        return 0;
    }
    auto *rw =
        static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        ISR_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                "\"%s\" table", table);
        return 0;
    }
    // Responses stay queued when the reader is not enabled or has no collator; this handler
    // neither applies nor frees them.
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1 || rw->queue == nullptr) {
        cursor.finishModify();
        return 0;
    }
    auto *collator = static_cast<PRESCstReaderCollator *>(rw->queue);
    // One time is taken before the loop, so all responses handled in this run are applied with the
    // same time.
    const MOXNtpTime at = time != nullptr ? *time : serviceNow(me);
    while (REDAInlineListNode *first = REDAInlineList_getFirst(&rw->istResponseList)) {
        // Each response leaves the queue before it is applied, so it is handled once even if its
        // notification fails.
        REDAInlineList_removeNodeEA(&rw->istResponseList, first);
        auto *node = reinterpret_cast<PRESIstResponseNode *>(first);
        const bool notified = applyResponse(me, collator, *node->response, at, worker);
        // Freed whether or not the reader was notified, since the node is no longer in the list
        // and nothing else would free it.
        freeIstResponseNode(node);
        if (!notified) {
            // The later responses remain in istResponseList, still in order, until this handler
            // runs again or they are dropped.
            break;
        }
    }
    // Called only after the loop, because the queue and the collator are reached through the
    // record opened for modification.
    cursor.finishModify();
    return 0;
}

} // extern "C"
