// The in-memory writer history's instance-state responses: the per-session
// record of each instance's last update, the responses built from the three
// state lists, and the retransformation of stored payloads and keys.
#include <cstring>

#include "log/log_common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_instanceState.h"

using namespace pavo::writer_history;

namespace {

using Response = PAVO_WriterHistory_InstanceStateDataResponse;
using UpdateData = PAVO_WriterHistory_InstanceUpdateData;
using UpdateDataSeq = PAVO_WriterHistory_InstanceUpdateDataSeq;
using Update = WriterHistoryMemoryInstanceUpdateData;

// Without a session manager the count is 0, so a range check against it refuses every session
// index before the manager is dereferenced.
int sessionCountOf(const WhHistory *h) {
    return h->sessionManager != nullptr ? h->sessionManager->sessionCount : 0;
}

// The update-order lists are kept (and the state lists then sorted by time).
bool updateOrderListsKept(const WhHistory *h) {
    // createInstanceStateResponseSample takes the update-order lists for disposed and unregistered
    // instances when this holds, and the plain state lists otherwise.
    const PAVO_WriterHistory_Property &p = h->_property;
    // As the instance lists keep them: not on a single-instance history.
    return p.useSecondClock && p.instanceStateResponsesEnabled && !p.singleInstance &&
           !(p.destinationOrderKind == 1 && p.destinationOrderScope != 0);
}

// The node of an instance in list: its purge node in an update-order list.
WhInstance *instanceOfNode(REDAInlineListNode *node) {
    return whOwnerOf<WhInstance>(node);
}

// Null means the instance has no record array yet; updatedAfter and neverUpdated both read that as
// no update. The session is not range checked here, so callers must pass a valid index.
const Update *updateOf(const WhInstance *instance, int32_t session) {
    return instance->instanceUpdateData != nullptr ? &instance->instanceUpdateData[session]
                                                   : nullptr;
}

// The comparison is strict: with bound 5, an update at 5 does not count and one at 6 does. A zero
// number marks a slot with no update, so it fails even against a zero bound.
bool updatedAfter(const Update *u, const REDASequenceNumber &bound) {
    return u != nullptr && !snEqual(u->sn, kSnZero) && snLess(bound, u->sn);
}

bool neverUpdated(const Update *u) {
    return u == nullptr || snEqual(u->sn, kSnZero);
}

} // namespace

// Seconds narrow from a signed wide value to 32 unsigned bits, so the two reserved RTPS times,
// infinite and invalid, are handled before the plain conversion.
PAVO_WriterHistory_RTPSTime_t WriterHistoryMemory_toRtpsTime(const MOXNtpTime &time) {
    // 4294967294 seconds still converts as an ordinary time; 4294967295 and above become the
    // infinite time instead of wrapping round to a small value.
    if (time.sec > 0xFFFFFFFELL) {
        return {0xFFFFFFFFu, 0xFFFFFFFEu};
    }
    // Minus one second marks an invalid time with either of these two fractions; with another
    // fraction it falls through to the plain conversion.
    if (time.sec == -1 && (time.frac == 0xFFFFFFFFu || time.frac == 0)) {
        return {0xFFFFFFFFu, 0xFFFFFFFFu};
    }
    // The low 32 bits of the seconds are kept and the fraction is passed on unchanged.
    return {static_cast<uint32_t>(static_cast<uint64_t>(time.sec)), time.frac};
}

// Works in one of two ways: with samples, it records each one's number and source time in its
// session's slot; without them, it resets the slots of the listed sessions. The record array is
// taken from the pool on the instance's first call, and 0 is returned only when that fails.
int WriterHistoryMemory_updateInstanceUpdateData(WhHistory *h, WhInstance *instance,
                                                 const int32_t *sessionIds, int sessionCount,
                                                 WhSample **sessionSamples, int sampleCount) {
    const int n = sessionCountOf(h);
    if (instance->instanceUpdateData == nullptr) {
        instance->instanceUpdateData = static_cast<Update *>(
            REDAFastBufferPool_getBufferWithSize(h->instanceUpdateDataPool, -1));
        if (instance->instanceUpdateData == nullptr) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "instance update data. This pool is configured with the "
                                      "initial/max_instances resource limits\n");
            return 0;
        }
        // Zeroed slots read as never updated until a sample is recorded. The array is indexed by
        // session, so a pool buffer must have room for n records.
        std::memset(static_cast<void *>(instance->instanceUpdateData), 0,
                    sizeof(Update) * static_cast<size_t>(n));
    }
    if (sampleCount > 0 && sessionSamples != nullptr) {
        for (int i = 0; i < sampleCount; ++i) {
            const WhSample *s = sessionSamples[i];
            // A null sample or one whose update session is out of range is skipped without failing
            // the call; the remaining samples are still recorded.
            if (s == nullptr || s->updateSessionIndex < 0 || s->updateSessionIndex >= n) {
                continue;
            }
            // Later samples overwrite earlier ones of the same session: numbers 7 and then 8 for
            // session 2 leave 8. The caller's order therefore decides which update is kept.
            Update &u = instance->instanceUpdateData[s->updateSessionIndex];
            u.sn = s->generatorSample.sn;
            u.time = s->generatorSample.sourceTimestamp;
        }
        // Returning here keeps the reset below from wiping what was just recorded; sessionIds is
        // not read when samples are given.
        return 1;
    }
    // A null sessionIds resets nothing, and an index out of range is passed over. A reset slot
    // counts as never updated, which leaves the instance out of that session's responses.
    for (int i = 0; i < sessionCount && sessionIds != nullptr; ++i) {
        if (sessionIds[i] >= 0 && sessionIds[i] < n) {
            instance->instanceUpdateData[sessionIds[i]] = Update{};
        }
    }
    return 1;
}

int WriterHistoryMemoryPlugin_initializeInstanceUpdateDataSeqBuffer(void *buffer, void *) {
    // Clears the raw buffer before the sequence's own initialization, so that no leftover pointer
    // or length is seen. A null contiguousBuffer is what getInstancesUpdatedFromSn takes as having
    // no elements allocated yet.
    std::memset(buffer, 0, sizeof(UpdateDataSeq));
    return PAVO_WriterHistory_InstanceUpdateDataSeq_initialize(
        static_cast<UpdateDataSeq *>(buffer));
}

void WriterHistoryMemoryPlugin_finalizeInstanceUpdateDataSeqBuffer(void *buffer, void *) {
    auto *seq = static_cast<UpdateDataSeq *>(buffer);
    // The element buffer stays with its sequence while that goes in and out of the pool, so it is
    // freed here and not when a response is deleted. Clearing the pointer keeps it from being
    // freed twice.
    if (seq->contiguousBuffer != nullptr) {
        MOXOsapiHeap_freeArray(seq->contiguousBuffer);
        seq->contiguousBuffer = nullptr;
    }
}

// Counts first and fills second, so the buffer can be sized exactly. The list must be in order of
// last update with the newest at the tail, since counting stops at the first older one. For
// updates 3, 5, none, 8, 9 and bound 5, it counts 9 and 8, stops at 5, then writes 8 and 9. On
// success with nothing to report, the output stays null.
int WriterHistoryMemoryPlugin_getInstancesUpdatedFromSn(UpdateDataSeq **out, WhHistory *h,
                                                        REDAInlineList *list,
                                                        const REDASequenceNumber *lowerBound,
                                                        int32_t session, REDAWorker *) {
    *out = nullptr;
    // Count from the tail: updated instances above the bound, up to the
    // first one that is not above it.
    int32_t count = 0;
    // Stays null when the walk reaches the front of the list without meeting an older update; the
    // fill then starts at the first node.
    REDAInlineListNode *boundary = nullptr;
    // The first node's predecessor is the list's sentinel.
    for (REDAInlineListNode *n = REDAInlineList_getLast(list); n != nullptr && n != &list->sentinel;
         n = REDAInlineListNode_getPrev(n)) {
        const Update *u = updateOf(instanceOfNode(n), session);
        // An instance without an update says nothing about the order of the others, so it is
        // skipped and does not end the walk.
        if (neverUpdated(u)) {
            continue;
        }
        if (!updatedAfter(u, *lowerBound)) {
            boundary = n;
            break;
        }
        ++count;
    }
    // No sequence is taken from the pool for an empty result; the caller sees a null list and a
    // successful return.
    if (count == 0) {
        return 1;
    }
    // A sequence whose buffer holds count elements.
    auto *seq = static_cast<UpdateDataSeq *>(
        REDAFastBufferPool_getBufferWithSize(h->instanceUpdateDataSeqPool, -1));
    if (seq == nullptr) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Buffer for sequence of instance state update data\n");
        return 0;
    }
    // Shared exit for failures once the sequence is taken. The element buffer must by then be
    // either freed or still held by the sequence, because only the sequence goes back to the pool
    // here.
    auto fail = [&]() {
        REDAFastBufferPool_returnBuffer(h->instanceUpdateDataSeqPool, seq);
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "instance state update data sequence\n");
        return 0;
    };
    const size_t bytes = sizeof(UpdateData) * static_cast<size_t>(count);
    // A pooled sequence already of the right length is refilled in place. Otherwise its buffer is
    // unloaned, enlarged if needed and loaned back with the new length. A buffer of 5 used for 3
    // elements keeps its capacity of 5; for 8 elements it is reallocated.
    if (PAVO_WriterHistory_InstanceUpdateDataSeq_get_length(seq) != count) {
        UpdateData *buffer = seq->contiguousBuffer;
        // Read while the sequence still holds the buffer, as the unloan below ends its hold on
        // both the buffer and its capacity.
        int32_t capacity = seq->maximum;
        if (buffer == nullptr) {
            if (!MOXOsapiHeap_allocateArray(&buffer, count,
                                            struct PAVO_WriterHistory_InstanceUpdateData) ||
                buffer == nullptr) {
                WhMemoryExceptionTemplate(
                    &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                    "Buffer for instance state update data sequence(%d elements: %zu bytes)\n",
                    count, bytes);
                return fail();
            }
            capacity = count;
        } else {
            if (!PAVO_WriterHistory_InstanceUpdateDataSeq_unloan(seq)) {
                // The buffer stays the sequence's, freed by the pool's finalizer.
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UNLOAN_TEMPLATE, "%s",
                                          "instance state update data sequence buffer\n");
                return fail();
            }
            if (capacity < count) {
                // Keeps the old address, since the reallocation works on buffer itself and may
                // leave it null on failure.
                UpdateData *previous = buffer;
                if (!MOXOsapiHeap_reallocateArray(&buffer, count,
                                                  struct PAVO_WriterHistory_InstanceUpdateData) ||
                    buffer == nullptr) {
                    // The unloaned buffer is not the sequence's any more.
                    MOXOsapiHeap_freeArray(previous);
                    WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                              "While reallocating buffer for instance state "
                                              "update data sequence (%d elements: %zu bytes)\n",
                                              count, bytes);
                    return fail();
                }
                capacity = count;
            }
        }
        if (!PAVO_WriterHistory_InstanceUpdateDataSeq_loan_contiguous(seq, buffer, count,
                                                                      capacity)) {
            // The buffer belongs to no sequence at this point, whether new or unloaned, so it has
            // to be freed here or it would leak.
            MOXOsapiHeap_freeArray(buffer);
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_LOAN_TEMPLATE, "%s",
                                      "contiguous buffer to instance state update data sequence\n");
            return fail();
        }
    }
    // Fill from the boundary towards the tail.
    UpdateData *elements = seq->contiguousBuffer;
    int32_t i = 0;
    // Everything to be reported lies behind the boundary, so the elements come out from the oldest
    // update to the newest.
    REDAInlineListNode *n = boundary != nullptr ? boundary->next : REDAInlineList_getFirst(list);
    for (; n != nullptr && i < count; n = n->next) {
        WhInstance *instance = instanceOfNode(n);
        const Update *u = updateOf(instance, session);
        // This is the same test as in the count, so both passes pick the same instances as long as
        // the list does not change in between. Here it drops the never updated ones lying among
        // them.
        if (!updatedAfter(u, *lowerBound)) {
            continue;
        }
        UpdateData &e = elements[i++];
        // The element points into the instance and holds no copy of the hash, so it can be read
        // only as long as the instance exists.
        e.key_hash =
            reinterpret_cast<PAVO_WriterHistory_KeyHashValue *>(instance->base.keyHash.value);
        e.last_update_timestamp = WriterHistoryMemory_toRtpsTime(u->time);
        e.update_sequence_number = {u->sn.high, u->sn.low};
    }
    *out = seq;
    return 1;
}

// Undoes createInstanceStateResponseSample and also serves its failure path, where some lists may
// not have been built. A null response is accepted and does nothing.
int WriterHistoryMemoryPlugin_deleteInstanceStateResponseSample(WhPlugin *,
                                                                PAVO_WriterHistory_Handle handle,
                                                                Response *response) {
    WhHistory *h = historyOf(handle);
    if (response == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    UpdateDataSeq **lists[3] = {&response->alive_instances, &response->disposed_instances,
                                &response->unregistered_instances};
    for (UpdateDataSeq **list : lists) {
        if (*list != nullptr) {
            REDAFastBufferPool_returnBuffer(h->instanceUpdateDataSeqPool, *list);
            *list = nullptr;
        }
    }
    // The response goes back last, because the list pointers used above are its own members.
    REDAFastBufferPool_returnBuffer(h->instanceStateResponseSamplePool, response);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Validates the request, decides between a complete snapshot and the changes since requestedSn,
// then fills one sequence per state list. The output is set only on full success; the caller hands
// the response back through deleteInstanceStateResponseSample.
int WriterHistoryMemoryPlugin_createInstanceStateResponseSample(
    WhPlugin *self, PAVO_WriterHistory_Handle handle, Response **out,
    const REDASequenceNumber *requestedSn, int32_t session, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    *out = nullptr;
    if (!h->_property.instanceStateResponsesEnabled ||
        h->instanceStateResponseSamplePool == nullptr) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "instance state responses not enabled");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Guards both the index into sessions and the use of the session manager below, as the count
    // is 0 when there is no manager.
    if (session < 0 || session >= sessionCountOf(h)) {
        WhMemoryException(&MOX_LOG_BAD_PARAMETER_s, "sessionIndex");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Not above the session's highest sequence number.
    const REDASequenceNumber highest = snMinusOne(*h->sessionManager->sessions[session].snCounter);
    // The counter holds the next number to be given out. With the counter at 11 the highest is 10,
    // so a request from 10 is accepted and one from 11 is refused.
    if (snLess(highest, *requestedSn)) {
        WhMemoryExceptionTemplate(&MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                                  "Request Transition SN (%d, %u) on session %d is larger than the "
                                  "DataWriter's highest SN (%d, %u)\n",
                                  requestedSn->high, requestedSn->low, session, highest.high,
                                  highest.low);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // A complete snapshot when an instance was removed after the request.
    REDASequenceNumber lastRemoval = kSnZero;
    WriterHistorySessionManager_getLastInstanceRemovalSn(h->sessionManager, &lastRemoval, session);
    // A removed instance is no longer in the lists, so a list of changes could not tell of it.
    // With the last removal at 12, a request from 10 gets a snapshot, while one from 12 or later
    // gets just the changes.
    const bool snapshot = !snEqual(lastRemoval, kSnZero) && snLess(*requestedSn, lastRemoval);
    // A zero bound lets every instance with a recorded update through, which is what makes the
    // snapshot complete.
    const REDASequenceNumber bound = snapshot ? kSnZero : *requestedSn;
    // The record.
    auto *response = static_cast<Response *>(
        REDAFastBufferPool_getBufferWithSize(h->instanceStateResponseSamplePool, -1));
    if (response == nullptr) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Instance state data response sample (need %zu bytes)\n",
                                  sizeof(Response));
        return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
    }
    // The three list members must be in a defined state before filling starts, since the failure
    // path reads them. If this step itself fails, the record goes straight back to its pool
    // without looking at them.
    if (!PAVO_WriterHistory_InstanceStateDataResponse_initialize(response)) {
        REDAFastBufferPool_returnBuffer(h->instanceStateResponseSamplePool, response);
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "Instance state data response sample\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    response->complete_snapshot = snapshot ? 1 : 0;
    // The three lists.
    const bool updateOrder = updateOrderListsKept(h);
    struct Source {
        REDAInlineList *list;
        UpdateDataSeq **member;
        const char *what;
    };
    // The alive list is used in both cases; only the disposed and unregistered lists have a
    // separate update-order form.
    const Source sources[3] = {
        {&h->aliveInstanceList, &response->alive_instances, "alive"},
        {updateOrder ? &h->disposedUpdateOrderList : &h->disposedInstanceList,
         &response->disposed_instances, "disposed"},
        {updateOrder ? &h->unregisteredUpdateOrderList : &h->unregisteredInstanceList,
         &response->unregistered_instances, "unregistered"}};
    for (const Source &s : sources) {
        // An empty list is skipped, and its member stays as the initialization left it.
        if (REDAInlineList_getFirst(s.list) == nullptr) {
            continue;
        }
        if (!WriterHistoryMemoryPlugin_getInstancesUpdatedFromSn(s.member, h, s.list, &bound,
                                                                 session, worker)) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "%s instances changed since SN (%d, %u) on session %d\n",
                                      s.what, requestedSn->high, requestedSn->low, session);
            // Gives back the sequences already built for earlier lists along with the response
            // itself, so a partial answer does not reach the caller.
            WriterHistoryMemoryPlugin_deleteInstanceStateResponseSample(self, h, response);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    *out = response;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Runs the callback on the sample's payload once per encapsulation and stops at the first failure.
// A missing callback or payload counts as a failure, but with no encapsulations the loop is not
// entered and the call succeeds.
int WriterHistoryMemoryPlugin_retransformSample(WhPlugin *, PAVO_WriterHistory_Sample *sample,
                                                PAVO_WriterHistory_Handle handle,
                                                REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    const uint32_t n = h->_property.encapsulationCount;
    for (uint32_t e = 0; e < n; ++e) {
        MIGGeneratorSerializedData *data = sample->generatorSample.serializedData;
        if (h->callbacks.retransformSerializedData == nullptr || data == nullptr ||
            h->callbacks.retransformSerializedData(&h->callbacks, &data[e].buffer, worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "retransform serialized data");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Does for an instance's stored key what retransformSample does for a payload, with one keyData
// element per encapsulation and the same treatment of a missing callback or buffer.
int WriterHistoryMemoryPlugin_retransformInstance(WhPlugin *, PAVO_WriterHistory_Instance *instance,
                                                  PAVO_WriterHistory_Handle handle,
                                                  REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    const uint32_t n = h->_property.encapsulationCount;
    for (uint32_t e = 0; e < n; ++e) {
        if (h->callbacks.retransformSerializedData == nullptr || instance->keyData == nullptr ||
            h->callbacks.retransformSerializedData(&h->callbacks, &instance->keyData[e], worker) !=
                0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "retransform serialized data");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
