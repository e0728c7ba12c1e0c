// The unkeyed reader queue's side of application acknowledgement: the
// acknowledge operations over the virtual writer list, the count of
// acknowledged samples that makes remote writer queues due for an APP_ACK,
// and the state handed to the reliable reader service.
#include <cstddef>

#include "psReaderQueue/PsReaderQueueI.h"

namespace {

using namespace pavo::pres::psq;
using Queue = PRESPsReaderQueue;
using Writer = PRESPsReaderQueueRemoteWriterQueue;
using VirtualWriter = PRESReaderQueueVirtualWriter;
using Sn = REDASequenceNumber;

// Upper bound for acknowledgement counts: the counters and the count argument are uint32_t, while
// sums and ranges are worked out in int64_t and clamped to this before narrowing.
constexpr uint32_t kCountMax = 0xFFFFFFFFu;

// Steps back from the embedded list node to the virtual writer that holds it. Valid only for nodes
// linked through ackChangedNode; a node from another member would give a wrong address.
VirtualWriter *fromChangedNode(REDAInlineListNode *node) {
    return reinterpret_cast<VirtualWriter *>(reinterpret_cast<char *>(node) -
                                             offsetof(VirtualWriter, ackChangedNode));
}

// The response data and its expiration when responses are kept.
struct Response {
    // Both pointers stay null unless responses are kept. The response buffer is borrowed from the
    // caller, not copied.
    const REDABuffer *data = nullptr;
    // Points at this object's own member at, so a Response must outlive the call it is passed to,
    // and a copy would still point into the source object.
    const MOXNtpTime *expiration = nullptr;
    MOXNtpTime at{};

    Response(const Queue *q, const REDABuffer *responseData) {
        if (!q->property.keepAppAckResponses) {
            return;
        }
        // With no clock, now stays zero and the expiration is simply the keep duration.
        MOXNtpTime now MOX_NTP_TIME_ZERO;
        if (q->clock != nullptr) {
            q->clock->getTime(q->clock, &now);
        }
        MOXNtpTime_add(at, now, q->property.appAckResponseKeepDuration);
        data = responseData;
        expiration = &at;
    }
};

// Resolves the writer for the acknowledge calls. A writer passed in wins and the guid is then
// ignored; the list is searched only when vw is null. A null result has already been logged, so
// callers just return 0.
VirtualWriter *lookUp(Queue *q, VirtualWriter *vw, const MIGRtpsGuid *guid) {
    if (vw == nullptr && guid != nullptr && q->virtualWriterList != nullptr) {
        vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, guid);
    }
    if (vw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "virtual writer for guid");
    }
    return vw;
}

// A samplesPerAppAck of -1 turns off the counting done by the acknowledge operations here.
bool counting(const Queue *q) {
    return q->property.samplesPerAppAck != -1;
}

// Counts the acknowledgements of every virtual writer in the list and
// empties it.
void countChanged(Queue *q, REDAInlineList *changed) {
    // Fetches the first node afresh on each pass because the current one is unlinked in the body.
    // Nodes are removed even when counting is off, since the list is a local of the caller and no
    // virtual writer may stay linked to it.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(changed); n != nullptr;
         n = REDAInlineList_getFirst(changed)) {
        VirtualWriter *vw = fromChangedNode(n);
        REDAInlineList_removeNodeEA(changed, n);
        if (counting(q)) {
            PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(q, vw,
                                                                        vw->lastAckedSampleCount);
        }
    }
}

} // namespace

extern "C" {

int PRESPsReaderQueue_acknowledgeVirtualSample(Queue *q, int32_t *changed, VirtualWriter *vw,
                                               const MIGRtpsGuid *virtualGuid, const Sn *virtualSn,
                                               const REDABuffer *responseData, int32_t persist,
                                               REDAWorker *worker) {
    // Cleared before any check, so every failure return leaves the caller with 0.
    if (changed != nullptr) {
        *changed = 0;
    }
    if (q == nullptr || virtualSn == nullptr) {
        return 0;
    }
    vw = lookUp(q, vw, virtualGuid);
    if (vw == nullptr) {
        return 0;
    }
    const Response response(q, responseData);
    int32_t isNew = 0;
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
            vw, q->virtualReader, &isNew, virtualSn, response.data, response.expiration, persist)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "acknowledge virtual sample on virtual writer");
        return 0;
    }
    // Only a sample reported as newly acknowledged counts, so repeating an acknowledgement does
    // not bring an APP_ACK closer.
    if (isNew && counting(q)) {
        PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(q, vw, 1);
    }
    if (!PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(vw, virtualSn, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "Read sequence number");
        return 0;
    }
    if (changed != nullptr) {
        *changed = isNew;
    }
    return 1;
}

int PRESPsReaderQueue_acknowledgeVirtualSamples(Queue *q, VirtualWriter *vw,
                                                const MIGRtpsGuid *virtualGuid, const Sn *firstSn,
                                                const Sn *lastSn, const REDABuffer *responseData) {
    if (q == nullptr || firstSn == nullptr || lastSn == nullptr) {
        return 0;
    }
    vw = lookUp(q, vw, virtualGuid);
    if (vw == nullptr) {
        return 0;
    }
    const Response response(q, responseData);
    int32_t isNew = 0;
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
            vw, &isNew, q->virtualReader, firstSn, lastSn, response.data, response.expiration)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "acknowledge virtual samples on virtual writer");
        return 0;
    }
    if (isNew && counting(q)) {
        // The range is inclusive, hence the + 1: first 5 and last 9 give 5 samples. The
        // subtraction is done in 64 bits and the result is capped at kCountMax before the cast.
        const int64_t n =
            REDASequenceNumber_toInt64(lastSn) - REDASequenceNumber_toInt64(firstSn) + 1;
        PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(
            q, vw, n >= int64_t{kCountMax} ? kCountMax : static_cast<uint32_t>(n));
    }
    return 1;
}

int PRESPsReaderQueue_acknowledgeAllReadSamples(Queue *q, const REDABuffer *responseData,
                                                REDAWorker * /*worker*/) {
    if (q == nullptr || q->virtualWriterList == nullptr) {
        return 0;
    }
    const Response response(q, responseData);
    REDAInlineList changed;
    REDAInlineList_initialize(&changed);
    const int ok = PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
        q->virtualWriterList, &changed, q->virtualReader, response.data, response.expiration);
    // Runs before ok is tested, so writers linked ahead of a failure are still counted and
    // unlinked before the local list goes out of scope.
    countChanged(q, &changed);
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "acknowledge all read samples");
        return 0;
    }
    return 1;
}

int PRESPsReaderQueue_confirmAcknowledgement(Queue *q, const MIGRtpsGuid *physicalWriterGuid,
                                             MIGRtpsAppAck *appAckConf, const MOXNtpTime *now) {
    if (q == nullptr) {
        return 0;
    }
    // A reader without a virtual writer list does not support application acknowledgement, so a
    // confirmation is refused with a warning rather than logged as an exception.
    if (q->virtualWriterList == nullptr) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_PRECONDITION_TEMPLATE, "%s",
                         "Received an acknowledgement confirmation in a reader that does not "
                         "support app ack.");
        return 0;
    }
    REDAInlineList changed;
    REDAInlineList_initialize(&changed);
    const int ok = PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
        q->virtualWriterList, &changed, q->virtualReader, physicalWriterGuid, appAckConf, now);
    countChanged(q, &changed);
    return ok;
}

// Adds count to each eligible remote writer queue behind this virtual writer and queues those that
// reach the threshold. With a threshold of 10 and 7 already counted, a count of 2 stores 9; a
// further 1 makes 10, so the writer becomes due and restarts from 0. Any excess is dropped, not
// carried over.
void PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(Queue *q, VirtualWriter *vw,
                                                                 uint32_t count) {
    if (q == nullptr || vw == nullptr || vw->physicalWriters.head == nullptr) {
        return;
    }
    const int64_t threshold = q->property.samplesPerAppAck;
    Writer *due = nullptr;
    // Level 0 of the skiplist links every node, and the head itself carries no writer, so the walk
    // starts at its successor.
    for (REDASkiplistNode *n = vw->physicalWriters.head->forward[0]; n != nullptr;
         n = n->forward[0]) {
        auto *pw = static_cast<PRESReaderQueuePhysicalWriter *>(n->userData);
        auto *w = static_cast<Writer *>(pw->remoteWriterQueue);
        if (pw->keyedQueue != 0 || w == nullptr || w->commitImmediately) {
            continue;
        }
        // A negative threshold, or a count above the threshold, makes the writer due at once
        // without looking at its stored counter: threshold 10 and count 12 give 10, which is not
        // below 10.
        int64_t counter = threshold < 0 || threshold < int64_t{count}
                              ? threshold
                              : int64_t{w->ackedSampleCount} + count;
        if (counter > int64_t{kCountMax}) {
            counter = kCountMax;
        }
        if (counter < threshold) {
            w->ackedSampleCount = static_cast<uint32_t>(counter);
            continue;
        }
        vw->waitingForAppAckConf = 1;
        w->ackedSampleCount = 0;
        // A non-null list means the writer is already queued. Skipping it avoids linking the node
        // twice and also avoids another notification for it.
        if (w->ackedNode.list == nullptr) {
            REDAInlineList_addNodeToBackEA(&q->ackedRemoteWriterList, &w->ackedNode);
            due = w;
        }
    }
    // The listener is called at most once per call, after the loop, with the last writer newly
    // queued; the others are reachable through ackedRemoteWriterList. A failure is only logged,
    // and nothing queued above is undone here.
    if (due != nullptr && q->hasListener && q->listener.onSendAppAck != nullptr &&
        !q->listener.onSendAppAck(&q->listener, &q->listenerData, due)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "sent AppAck message");
    }
}

// Requires a non-null w; out may be null.
int PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(Writer *w, MIGRtpsAppAck *out) {
    PRESReaderQueueVirtualWriterList *list =
        w->readerQueue != nullptr ? w->readerQueue->virtualWriterList : nullptr;
    // Done before the copy below, so out receives appAck as the list call leaves it. Without a
    // list, the stored appAck is copied unchanged.
    if (list != nullptr) {
        PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(list, &w->appAck);
    }
    if (out != nullptr) {
        *out = w->appAck;
    }
    return 1;
}

} // extern "C"
