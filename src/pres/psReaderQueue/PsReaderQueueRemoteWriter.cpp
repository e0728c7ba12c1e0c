// The unkeyed queue's remote writer queues, exclusive ownership, the
// deadline and the instance's change to not alive with no writers.
#include <cstring>

#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pres/pres_property.h"
#include "psReaderQueue/PsReaderQueueI.h"
#include "reda/reda_fastBuffer.h"

using pavo::pres::psq::isFinite;
using pavo::pres::psq::isZero;
using pavo::pres::psq::kNoOwnerStrength;
using pavo::pres::psq::kSubmodule;
using pavo::pres::psq::sameGuid;

namespace {

using Queue = PRESPsReaderQueue;
using Writer = PRESPsReaderQueueRemoteWriterQueue;
using Entry = PRESPsReaderQueueEntry;

constexpr const char *kAutopurgeVirtualGuid = "dds.data_writer.autopurge_virtual_guid";

// The reason is optional: with a null pointer the caller learns of a failure from the return value
// alone.
void setFail(int32_t *failReason, int32_t reason) {
    if (failReason != nullptr) {
        *failReason = reason;
    }
}

// This one setting decides whether a writer carries an `appAck`, whether the last committed number
// is reported on creation, and whether physical writers are registered in virtual writer modes
// other than 2.
bool acknowledgementOn(const Queue *q) {
    return q->property.reliability.acknowledgmentKind != 0;
}

// Both parts must match exactly, as there is no tolerance: lifespans that differ by one unit of
// `frac` count as different.
bool sameTime(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// Warns at most once per call, at the first other writer whose lifespan differs. It changes
// nothing, and the writers keep their different lifespans. Skipping `w` lets it run whether or not
// `w` is already linked in the list.
void warnIfInconsistentLifespan(const Queue *q, const Writer *w) {
    for (const Writer *o = q->firstWriterQueue; o != nullptr; o = o->next) {
        if (o != w && !sameTime(o->lifespan, w->lifespan)) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                         "inconsistent lifespan between writers of the same instance");
            return;
        }
    }
}

// Finds or creates the entry for `guid`. The count of 1 matches the single GUID passed by address.
// A null result has already been logged and `failReason` set, so callers just return.
PRESReaderQueueVirtualWriter *assertVirtualWriter(Queue *q, int32_t *failReason,
                                                  const MIGRtpsGuid &guid) {
    int32_t code = 0;
    PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
        q->virtualWriterList, q->virtualReader, &code, &guid, 1);
    if (vw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "failed to assert %s\n",
                                  "virtual writer entry");
        setFail(failReason, PRES_PS_READER_QUEUE_FAIL_OUT_OF_RESOURCES);
    }
    return vw;
}

PRESPresentationQosPolicy presentationOf(const Writer *w) {
    return PRESPsReaderQueue_writerPresentation(w);
}

// Registers the writer as a physical writer of one virtual writer.
bool registerPhysicalWriter(Writer *w, PRESReaderQueueVirtualWriter *vw) {
    // `code` is needed for the call but not read afterwards; the null result is what marks the
    // failure.
    int32_t code = 0;
    int32_t existed = 0;
    const PRESPresentationQosPolicy presentation = presentationOf(w);
    // Hands over addresses inside `w` (`appAck`, `writerGuid`, `writerKind`, `nextCommittalSn`) as
    // well as its name, so those fields must be filled in beforehand. A writer that commits
    // immediately passes no `appAck`.
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        vw, &code, &existed, w->commitImmediately ? nullptr : &w->appAck, &w->writerGuid, w->name,
        w, &presentation, &w->writerKind, &w->nextCommittalSn, 0);
    if (pw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "failed to assert %s\n",
                                  "physical writer into virtual writer");
        return false;
    }
    // `existed` tells the link step whether the physical writer was there already and may
    // therefore belong to another writer queue.
    PRESPsReaderQueue_linkPhysicalWriter(w, pw, existed);
    return true;
}

// Gives the writer its own copy of the name, so the caller's string may go away afterwards. A
// missing name is a success with a null `name`; false is returned only when the heap allocation
// fails.
bool copyName(Writer *w, const PRESEntityNameQosPolicy *writerName) {
    const char *name = writerName != nullptr ? writerName->name : nullptr;
    if (name == nullptr) {
        w->name = nullptr;
        return true;
    }
    const size_t length = std::strlen(name);
    // Short names stay inside the writer's own buffer and need no allocation. Both copies take
    // `length + 1` bytes to include the terminator.
    if (length <= PRES_PS_READER_QUEUE_INLINE_NAME_LENGTH) {
        std::memcpy(w->nameBuffer, name, length + 1);
        w->name = w->nameBuffer;
        return true;
    }
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, static_cast<int>(length)) || copy == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          static_cast<int>(length));
        return false;
    }
    std::memcpy(copy, name, length + 1);
    w->name = copy;
    return true;
}

// The pointer comparison tells a heap copy from a name kept in `nameBuffer`, which is part of the
// writer and must not be freed on its own. Clearing `name` makes a second call harmless.
void freeName(Writer *w) {
    if (w->name != nullptr && w->name != w->nameBuffer) {
        MOXOsapiHeap_freeString(w->name);
    }
    w->name = nullptr;
}

// Takes the writer out of the list by its own links. The checks against the first and last
// pointers make this a no-op for a writer not yet linked, which `discard` relies on when creation
// fails early.
void unlinkFromList(Queue *q, Writer *w) {
    if (w->previous != nullptr) {
        w->previous->next = w->next;
    } else if (q->firstWriterQueue == w) {
        q->firstWriterQueue = w->next;
    }
    if (w->next != nullptr) {
        w->next->previous = w->previous;
    } else if (q->lastWriterQueue == w) {
        q->lastWriterQueue = w->previous;
    }
    // Cleared links keep a second unlink from touching the former neighbours.
    w->next = nullptr;
    w->previous = nullptr;
}

// Undoes a writer queue built up to its registration.
void discard(Queue *q, Writer *w, bool counted) {
    // `counted` must be true exactly when creation got past raising `activeWriterCount`. The call
    // works for a writer at an earlier stage too, because the zeroed links and list pointers show
    // what was never joined.
    unlinkFromList(q, w);
    if (w->queueNode.list != nullptr) {
        REDAInlineList_removeNodeEA(&q->writerQueueNodes, &w->queueNode);
        --q->writerQueueNodeCount;
    }
    if (counted) {
        --q->activeWriterCount;
        // Mirrors creation: a writer excluded from the limit was never added to
        // `remoteWriterCount`, so it must not be subtracted.
        if (!w->excludedFromLimit) {
            --q->base.remoteWriterCount;
        }
    }
    freeName(w);
    REDASkiplist_finalize(&w->entrySkiplist);
    REDAFastBufferPool_returnBuffer(q->remoteWriterPool, w);
}

// Takes the deliveries of the writer's entries out of one virtual writer's
// samples (a sample left without delivery goes) and the writer out of it.
void leaveVirtualWriter(PRESReaderQueueVirtualWriter *vw, PRESReaderQueuePhysicalWriter *pw,
                        const MIGRtpsGuid &guid) {
    // Samples go first and the physical writer last, so that no remaining delivery points at a
    // physical writer that has been removed.
    PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_getFirstVirtualSample(vw);
    while (vs != nullptr) {
        // The next sample is fetched before this one is changed, since this one may be removed
        // below.
        PRESReaderQueueVirtualSample *next = PRESReaderQueueVirtualWriter_getNextVirtualSample(vw);
        int32_t kept = 0;
        // Compacts the array in place and keeps the order of the other deliveries. With deliveries
        // from A, B, A and `pw` being A, B moves to index 0 and the count becomes 1; with just A
        // the count becomes 0 and the sample is removed.
        for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
            if (vs->physicalSamples[i].physicalWriter != pw) {
                vs->physicalSamples[kept++] = vs->physicalSamples[i];
            }
        }
        vs->physicalSampleCount = kept;
        if (kept == 0) {
            PRESReaderQueueVirtualWriter_removeVirtualSample(vw, vs);
        }
        vs = next;
    }
    PRESReaderQueueVirtualWriter_removePhysicalWriter(vw, &guid);
}

// Undoes every registration linked to this writer, both the one in its virtual writer and the one
// in the group virtual writer. It is used on normal return and when the second of the two
// registrations fails.
void leaveVirtualWriters(Queue *q, Writer *w) {
    REDAInlineListNode *n = REDAInlineList_getFirst(&w->physicalWriters);
    while (n != nullptr) {
        // The successor is read first because the node is unlinked, and its physical writer
        // removed, within this pass.
        REDAInlineListNode *next = n->next;
        // The list holds `queueNode` members, so this cast depends on `queueNode` being the first
        // member of the physical writer. Moving it would need an offset calculation like the one
        // in `findRemoteWriterQueue`.
        auto *pw = reinterpret_cast<PRESReaderQueuePhysicalWriter *>(n);
        REDAInlineList_removeNodeEA(&w->physicalWriters, n);
        leaveVirtualWriter(pw->virtualWriter, pw, w->writerGuid);
        n = next;
    }
    // With the autopurge property set, the virtual writer itself is deleted as well. This comes
    // after the loop because the loop still uses `pw->virtualWriter`.
    if (w->autopurgeVirtualGuid) {
        PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
            q->virtualWriterList, &w->virtualGuid);
        if (vw != nullptr) {
            PRESReaderQueueVirtualWriterList_deleteVirtualWriter(q->virtualWriterList,
                                                                 q->virtualReader, vw);
        }
    }
}

// An all-zero `ownerGuid` means that there is no owner, and the strength is reset with it so that
// the next comparison does not measure against the former owner.
void clearOwner(Queue *q) {
    q->ownerGuid = MIGRtpsGuid{};
    q->ownerVirtualGuid = MIGRtpsGuid{};
    q->ownerStrength = kNoOwnerStrength;
}

// The three owner fields change together; the strength is a copy taken now, so a later change to
// the writer's strength does not reach the queue by itself.
void takeOwnership(Queue *q, const Writer *w) {
    q->ownerGuid = w->writerGuid;
    q->ownerVirtualGuid = w->virtualGuid;
    q->ownerStrength = w->ownershipStrength;
}

// An active writer queue stops counting as active.
void leaveActive(Queue *q, Writer *w, uint32_t *statusBits, uint32_t *conditionMask, int *generated,
                 REDAWorker *worker) {
    // Callers clear `w->isActive` first. Otherwise the recalculation below could choose the
    // departing writer again.
    --q->activeWriterCount;
    // The change happens when the last active writer goes while the instance is still alive. An
    // instance already in another state keeps it, and `*generated` keeps the caller's value.
    if (q->activeWriterCount == 0 && q->instanceState == PRES_INSTANCE_STATE_ALIVE) {
        int32_t made = 0;
        // Without a clock both times passed on stay zero.
        MOXNtpTime now{};
        if (q->clock != nullptr) {
            q->clock->getTime(q->clock, &now);
        }
        // `w` is passed as the last writer and its GUIDs are copied from it, so its buffer must
        // still be valid here.
        PRESPsReaderQueue_setNotAliveState(q, &made, w, statusBits, conditionMask, &now, &now,
                                           worker);
        *generated = made;
    }
    // Ownership needs attention just when the departing writer held it. With a finite deadline a
    // successor is chosen at once from the active writers; without one the queue is left with no
    // owner.
    if (q->property.ownershipKind == 1 && sameGuid(q->ownerGuid, w->writerGuid) &&
        !isZero(q->ownerGuid)) {
        if (q->hasFiniteDeadline) {
            PRESPsReaderQueue_recalculateOwnership(q, 0);
        } else {
            clearOwner(q);
        }
    }
}

void returnPendingEntries(Queue *q, Writer *w) {
    // The skiplist head is a sentinel, so the first entry is its `forward[0]`. A null head is
    // treated as an empty list.
    REDASkiplistNode *node =
        w->entrySkiplist.head != nullptr ? w->entrySkiplist.head->forward[0] : nullptr;
    while (node != nullptr) {
        // Read before the entry is returned, because the node may not outlive its entry.
        REDASkiplistNode *next = node->forward[0];
        auto *e = static_cast<Entry *>(node->userData);
        PRESPsReaderQueue_returnQueueEntry(q, e);
        node = next;
    }
    // Pending entries are in no read-condition count; what the writer had
    // counted (pending and reserved samples) leaves the total.
    q->totalSampleCount -=
        w->sampleCount > w->pendingSampleCount ? w->sampleCount : w->pendingSampleCount;
    // Takes off the larger of the two counts, not their sum, because they overlap: with
    // `sampleCount` 5 and `pendingSampleCount` 3, the total falls by 5; with 2 and 3, it falls by
    // 3.
    w->sampleCount = 0;
    w->pendingSampleCount = 0;
    REDASkiplist_finalize(&w->entrySkiplist);
}

} // namespace

extern "C" {

// Creates and links a writer queue, or returns null with everything tied to its buffer undone.
// Success is told by the non-null result: `failReason` is preset to the general error and keeps
// that value unless a more specific reason replaces it.
Writer *PRESPsReaderQueue_getRemoteWriterQueue(
    Queue *q, int32_t *failReason, REDASequenceNumber *virtualWriterInfo,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid,
    const MIGRtpsGuid *groupVirtualGuid, const MOXNtpTime *lifespan,
    const PRESDurabilityQosPolicy *writerDurability, int32_t writerKind,
    const PRESEntityNameQosPolicy *writerName,
    const PRESCstReaderCollatorPresentation *writerPresentation,
    const PRESSequenceProperty *writerProperties, uint16_t vendorId,
    const PRESProductVersion *productVersion, int32_t excludedFromLimit, REDAWorker * /*worker*/) {
    setFail(failReason, PRES_PS_READER_QUEUE_FAIL_ERROR);
    // Checked before anything is allocated or asserted, so a refusal leaves the queue unchanged.
    if (!PRESReaderQueue_checkRemoteWriterLimits(&q->base, excludedFromLimit)) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_RESOURCES_FAILURE_TEMPLATE,
                         "DataReaderResourceLimitsQosPolicy.max_remote_writers limit exceeded (%d)",
                         q->base.maxRemoteWriters);
        setFail(failReason, PRES_PS_READER_QUEUE_FAIL_OUT_OF_RESOURCES);
        return nullptr;
    }
    // A missing or zero virtual GUID falls back to the writer's own GUID, and a missing group GUID
    // falls back to the virtual one. A writer that gives neither thus has all three equal, and no
    // group virtual writer is made for it.
    const MIGRtpsGuid vguid =
        virtualGuid == nullptr || isZero(*virtualGuid) ? *writerGuid : *virtualGuid;
    const MIGRtpsGuid gguid =
        groupVirtualGuid == nullptr || isZero(*groupVirtualGuid) ? vguid : *groupVirtualGuid;
    const int32_t scope = writerPresentation != nullptr ? writerPresentation->accessScope : 0;

    PRESReaderQueueVirtualWriter *vw = nullptr;
    PRESReaderQueueVirtualWriter *gvw = nullptr;
    if (virtualWriterInfo != nullptr) {
        *virtualWriterInfo = REDASequenceNumber{-1, 0xFFFFFFFFu};
    }
    if (q->virtualWriterList != nullptr) {
        vw = assertVirtualWriter(q, failReason, vguid);
        if (vw == nullptr) {
            return nullptr;
        }
        // The last committed number is reported just when acknowledgement is off; otherwise the
        // caller keeps the starting value set above.
        if (virtualWriterInfo != nullptr && !acknowledgementOn(q)) {
            *virtualWriterInfo =
                PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(q->virtualReader, vw);
        }
        // Writers of kind 1 take this branch instead of getting a group virtual writer. Their
        // access scope is lowered to match further down.
        if (writerKind == 1) {
            PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(vw);
        } else if (scope == 2 && !sameGuid(gguid, vguid)) {
            gvw = assertVirtualWriter(q, failReason, gguid);
            if (gvw == nullptr) {
                return nullptr;
            }
        }
    }

    auto *w = static_cast<Writer *>(REDAFastBufferPool_getBufferWithSize(q->remoteWriterPool, -1));
    if (w == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "remoteWriterQueue");
        return nullptr;
    }
    // The later steps depend on this zeroing: null list pointers and links tell `discard` what has
    // not been joined yet, and a null `name` leaves nothing to free.
    std::memset(w, 0, sizeof(*w));
    // If this fails the writer is in no list yet, so giving back the buffer is enough. From the
    // next step on, failures must go through `discard`.
    if (!REDASkiplist_init(&w->entrySkiplist, &q->skiplistDescription,
                           PRESPsReaderQueueEntry_compare, nullptr, 0, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "remoteWriterQueue");
        REDAFastBufferPool_returnBuffer(q->remoteWriterPool, w);
        return nullptr;
    }
    REDAInlineList_addNodeToBackEA(&q->writerQueueNodes, &w->queueNode);
    ++q->writerQueueNodeCount;
    REDAInlineList_initialize(&w->physicalWriters);
    REDAInlineList_initialize(&w->appAckIntervals);
    // Ties the acknowledgement to the writer's own interval list, which must have been initialized
    // just before.
    if (acknowledgementOn(q)) {
        MIGRtpsAppAck_setFromList(&w->appAck, &w->appAckIntervals);
        w->appAck.isAppAck = 1;
        w->hasAppAck = 1;
    }
    w->base.vendorId = vendorId;
    if (productVersion != nullptr) {
        w->base.productVersion = *productVersion;
    }
    w->writerGuid = *writerGuid;
    w->virtualGuid = vguid;
    w->virtualWriter = vw;
    w->groupVirtualWriter = gvw;
    // The strength starts at the no-owner value, so a new writer does not take ownership here.
    w->ownershipStrength = kNoOwnerStrength;
    w->isActive = 1;
    w->nextCommittalSn = REDASequenceNumber{0, 1};
    w->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    w->lastClosedCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    w->lastLocalSn = REDASequenceNumber{0, 0};
    w->lifespan = lifespan != nullptr ? *lifespan : MOXNtpTime MOX_NTP_TIME_INFINITE;
    if (writerPresentation != nullptr) {
        w->writerPresentation = *writerPresentation;
    }
    if (writerDurability != nullptr) {
        w->writerDurability = *writerDurability;
    }
    w->writerKind = writerKind;
    w->readerQueue = q;
    w->ownsPhysicalWriters = 1;

    int autopurge = 0;
    // An absent property list leaves autopurge off. A property whose value is not a boolean fails
    // the creation instead of falling back to a default.
    if (writerProperties != nullptr &&
        !PRESSequenceProperty_getBoolean(writerProperties, &autopurge, nullptr,
                                         kAutopurgeVirtualGuid, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value\n",
                                  kAutopurgeVirtualGuid);
        setFail(failReason, PRES_PS_READER_QUEUE_FAIL_OUT_OF_RESOURCES);
        discard(q, w, false);
        return nullptr;
    }
    w->autopurgeVirtualGuid = autopurge;
    // The name must be in place before the registration below, which passes `w->name` on.
    if (!copyName(w, writerName)) {
        setFail(failReason, PRES_PS_READER_QUEUE_FAIL_OUT_OF_RESOURCES);
        discard(q, w, false);
        return nullptr;
    }
    // Changes the writer's stored copy, not the local `scope`. It must precede registration, which
    // reads the presentation from that copy.
    if (scope == 2 && writerKind == 1) {
        w->writerPresentation.accessScope = 1;
    }
    // The flag is raised for the whole queue as soon as one writer has a finite lifespan.
    if (isFinite(w->lifespan)) {
        q->checkExpirations = 1;
    }
    // Appends at the back, so walks from `firstWriterQueue` visit writers in the order of their
    // creation.
    w->previous = q->lastWriterQueue;
    if (q->lastWriterQueue != nullptr) {
        q->lastWriterQueue->next = w;
    } else {
        q->firstWriterQueue = w;
    }
    q->lastWriterQueue = w;
    w->excludedFromLimit = excludedFromLimit;
    if (!excludedFromLimit) {
        ++q->base.remoteWriterCount;
        PRESPsDataReaderCacheStatus *status = q->base.cacheStatus;
        // The peak only rises. Excluded writers do not reach this point and so do not affect it.
        if (status != nullptr && q->base.remoteWriterCount > status->remoteWriterCountPeak) {
            status->remoteWriterCountPeak = q->base.remoteWriterCount;
        }
    }
    ++q->activeWriterCount;
    warnIfInconsistentLifespan(q, w);

    const PRESPsReaderQueueProperty &k = q->property;
    // Must be settled before registration, which uses it to choose whether to pass `appAck`. Any
    // reliability kind other than 2 commits immediately; kind 2 does so just when all the
    // conditions below hold together.
    if (k.reliability.kind != 2) {
        w->commitImmediately = 1;
    } else {
        w->commitImmediately = (k.durability.kind == 2 || k.durability.kind == 3) &&
                                       k.immutableWord3 != 1 && writerKind != 1 &&
                                       k.delegateReliability
                                   ? 1
                                   : 0;
    }
    // `returnRemoteWriterQueue` tests the same mode and acknowledgement conditions before it
    // leaves the virtual writers, so a change here must be made there too.
    if (vw != nullptr && (k.virtualWriterMode == 2 || acknowledgementOn(q))) {
        // The second registration can fail after the first succeeded, so the physical writers are
        // taken out before the buffer is given back. `counted` is true because both counters may
        // have been raised by now.
        if (!registerPhysicalWriter(w, vw) || (gvw != nullptr && !registerPhysicalWriter(w, gvw))) {
            leaveVirtualWriters(q, w);
            discard(q, w, true);
            return nullptr;
        }
    }
    w->sourceTimestampWarned = 0;
    return w;
}

// Takes the writer out of every structure that refers to it, and returns its buffer last. `w` is
// invalid afterwards. The result is 1 when this produced a not-alive sample, otherwise 0.
int PRESPsReaderQueue_returnRemoteWriterQueue(Queue *q, Writer *w, uint32_t *statusBits,
                                              uint32_t *conditionMask, void * /*cursorContext1*/,
                                              void * /*cursorContext2*/, REDAWorker *worker) {
    if (conditionMask != nullptr) {
        *conditionMask = 0;
    }
    if (q->base.snapshotTopicQueryInfoList != nullptr) {
        PRESReaderQueue_removeSnapshotTopicQueryInfoByGuid(&q->base, &w->virtualGuid);
    }
    // Unlinked before any ownership change, so the recalculation cannot see this writer.
    unlinkFromList(q, w);
    if (w->ackedNode.list != nullptr) {
        REDAInlineList_removeNodeEA(&q->ackedRemoteWriterList, &w->ackedNode);
    }
    // Returns the entries while the writer is still whole, and finalizes its skiplist, so no
    // separate finalize follows.
    returnPendingEntries(q, w);
    if (q->virtualWriterList != nullptr &&
        (q->property.virtualWriterMode == 2 || acknowledgementOn(q))) {
        leaveVirtualWriters(q, w);
    }
    int generated = 0;
    // A writer that was inactivated earlier has already left the active count and must not be
    // subtracted twice.
    if (w->isActive) {
        w->isActive = 0;
        leaveActive(q, w, statusBits, conditionMask, &generated, worker);
    }
    if (w->queueNode.list != nullptr) {
        REDAInlineList_removeNodeEA(&q->writerQueueNodes, &w->queueNode);
        --q->writerQueueNodeCount;
    }
    freeName(w);
    if (!w->excludedFromLimit) {
        --q->base.remoteWriterCount;
    }
    REDAFastBufferPool_returnBuffer(q->remoteWriterPool, w);
    // Computed last so that the bits reflect the queue without this writer.
    if (statusBits != nullptr) {
        *statusBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return generated;
}

int PRESPsReaderQueue_returnAllRemoteWriterQueues(Queue *q, REDAWorker *worker) {
    // Each return unlinks the first writer, which moves the head on and ends the loop. Removing
    // the last active one can still change the instance state, as with single returns.
    while (q->firstWriterQueue != nullptr) {
        PRESPsReaderQueue_returnRemoteWriterQueue(q, q->firstWriterQueue, nullptr, nullptr, nullptr,
                                                  nullptr, worker);
    }
    return 1;
}

// A linear walk over all the writers, inactive ones included, since inactivation does not unlink
// them. Returns null if the GUID is not found.
Writer *PRESPsReaderQueue_findRemoteWriterQueue(Queue *q, const MIGRtpsGuid *writerGuid) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->writerQueueNodes); n != nullptr;
         n = n->next) {
        // The list links the embedded `queueNode`, so its offset is subtracted to get back to the
        // enclosing writer.
        auto *w =
            reinterpret_cast<Writer *>(reinterpret_cast<char *>(n) - offsetof(Writer, queueNode));
        if (sameGuid(w->writerGuid, *writerGuid)) {
            return w;
        }
    }
    return nullptr;
}

// Does nothing for an already active writer, which keeps the count right on repeated calls. The
// instance state is not changed here.
void PRESPsReaderQueue_activateRemoteWriterQueue(Queue *q, Writer *w) {
    if (w->isActive) {
        return;
    }
    w->isActive = 1;
    ++q->activeWriterCount;
    if (q->property.ownershipKind == 1) {
        // A reactivated writer may compete for ownership again, even if it lost it earlier by
        // missing a deadline.
        w->missedDeadline = 0;
        if (q->hasFiniteDeadline && PRESPsReaderQueue_shouldBeOwner(q, w)) {
            takeOwnership(q, w);
        }
    }
}

// Keeps the writer linked with its entries and registrations, so `activateRemoteWriterQueue` can
// bring it back. A repeated call changes no counts and returns 0.
int PRESPsReaderQueue_inactivateRemoteWriterQueue(Queue *q, Writer *w, uint32_t *statusBits,
                                                  uint32_t *conditionMask,
                                                  void * /*cursorContext1*/,
                                                  void * /*cursorContext2*/, REDAWorker *worker) {
    if (conditionMask != nullptr) {
        *conditionMask = 0;
    }
    int generated = 0;
    if (w->isActive) {
        w->isActive = 0;
        leaveActive(q, w, statusBits, conditionMask, &generated, worker);
    }
    if (statusBits != nullptr) {
        *statusBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return generated;
}

// The higher strength wins and a tie goes to the lower GUID, so the outcome does not depend on
// arrival order. Against an owner of strength 10, a writer of 9 loses, one of 11 wins, and one of
// 10 wins if its GUID compares lower or equal. Equality lets the current owner keep its place.
int PRESPsReaderQueue_shouldBeOwner(const Queue *q, const Writer *w) {
    if (w->ownershipStrength != q->ownerStrength) {
        return w->ownershipStrength > q->ownerStrength ? 1 : 0;
    }
    if (isZero(q->ownerGuid)) {
        return 1;
    }
    return MIGRtpsGuid_compareFunction(&w->writerGuid, &q->ownerGuid) <= 0 ? 1 : 0;
}

// Chooses the owner afresh in one pass: it starts from no owner, and each eligible writer replaces
// the best one so far if it beats it. If no writer is eligible, the queue stays without an owner.
void PRESPsReaderQueue_recalculateOwnership(Queue *q, int32_t deadlineMissed) {
    MIGRtpsGuid former{};
    // The former owner must be saved before it is cleared. With no owner there is nobody to blame
    // for the missed deadline.
    const bool remember = deadlineMissed && !isZero(q->ownerGuid);
    if (remember) {
        former = q->ownerGuid;
    }
    clearOwner(q);
    for (Writer *w = q->firstWriterQueue; w != nullptr; w = w->next) {
        // The mark outlasts this pass, so later recalculations skip this writer too, until it is
        // activated again after being inactive.
        if (remember && sameGuid(w->writerGuid, former)) {
            w->missedDeadline = 1;
            continue;
        }
        if (w->isActive && !w->missedDeadline && PRESPsReaderQueue_shouldBeOwner(q, w)) {
            takeOwnership(q, w);
        }
    }
}

// Returns 1 if the deadline has passed and sets `nextDeadline` to the time of the next check. With
// an infinite period there is none.
int PRESPsReaderQueue_checkDeadline(Queue *q, MOXNtpTime *nextDeadline, const MOXNtpTime *now) {
    const MOXNtpTime period = q->property.deadlinePeriod;
    if (!isFinite(period)) {
        *nextDeadline = MOXNtpTime MOX_NTP_TIME_INFINITE;
        return 0;
    }
    MOXNtpTime_add(*nextDeadline, q->lastSampleTime, period);
    // Reaching the deadline exactly counts as a miss. With a period of 2 s and the last sample at
    // 10 s, a check at 11 s returns 0 with the deadline at 12 s, while one at 12.5 s returns 1 and
    // moves it to 14.5 s. A disabled queue reports no miss.
    if (!q->isEnabled || MOXNtpTime_compare(*now, *nextDeadline) < 0) {
        return 0;
    }
    // The new period starts at the check, not at the missed deadline, so a late check reports one
    // miss however many periods went by.
    q->lastSampleTime = *now;
    MOXNtpTime_add(*nextDeadline, *now, period);
    if (q->property.ownershipKind == 1) {
        if (q->hasFiniteDeadline) {
            PRESPsReaderQueue_recalculateOwnership(q, 1);
        } else {
            clearOwner(q);
        }
    }
    return 1;
}

void PRESPsReaderQueue_setRemoteWriterLifespan(Queue *q, Writer *w, void * /*cursorContext1*/,
                                               const MOXNtpTime *lifespan,
                                               void * /*cursorContext2*/, uint32_t *statusBits,
                                               uint32_t *conditionMask, REDAWorker * /*worker*/) {
    // The flag is raised but not lowered here, since other writers may still have finite
    // lifespans.
    if (isFinite(*lifespan)) {
        q->checkExpirations = 1;
    }
    w->lifespan = *lifespan;
    warnIfInconsistentLifespan(q, w);
    if (statusBits != nullptr) {
        *statusBits = PRESPsReaderQueue_getStatusBits(q);
    }
    // A new lifespan triggers no conditions by itself, so the mask is cleared.
    if (conditionMask != nullptr) {
        *conditionMask = 0;
    }
}

void PRESPsReaderQueue_setNotAliveState(Queue *q, int32_t *generated, Writer *lastWriterQueue,
                                        uint32_t *statusBits, uint32_t *conditionMask,
                                        const MOXNtpTime *receptionTime, const MOXNtpTime *time,
                                        REDAWorker * /*worker*/) {
    // The state is set first so that the index manager update below sees the new value.
    q->instanceState = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
    q->notAliveTime = *time;
    PRESPsReaderQueue_updateInstanceStateInIndexManager(q);
    q->lastFilterTime = MOXNtpTime MOX_NTP_TIME_ZERO;
    if (conditionMask != nullptr) {
        *conditionMask = 0;
    }
    if (!q->property.generateNotAliveNoWritersSample) {
        *generated = 0;
        q->notAliveSamplePresent = 0;
    } else {
        // The earlier state is kept before the fields are overwritten: it decides whether the
        // not-alive sample is new and must be counted.
        const bool wasRead =
            q->notAliveSamplePresent && q->notAliveSampleState == PRES_SAMPLE_STATE_READ;
        const bool wasPresent = q->notAliveSamplePresent != 0;
        if (!wasPresent) {
            q->notAliveSampleState = PRES_SAMPLE_STATE_NOT_READ;
        }
        q->notAliveSamplePresent = 1;
        // The list check keeps the one embedded group sample from being added twice. It holds
        // pointers to the queue's own state fields, so later changes show through it without an
        // update.
        if (q->virtualWriterList != nullptr && q->property.presentation.accessScope >= 2 &&
            q->notAliveGroupSample.sampleNode.list == nullptr) {
            PRESPsReaderQueueGroupSample &g = q->notAliveGroupSample;
            g.self = &g;
            g.queue = q;
            g.reader = q->reader;
            g.sampleState = &q->notAliveSampleState;
            g.viewState = &q->viewState;
            g.instanceState = &q->instanceState;
            PRESPsReaderQueueGroupSampleList_addSample(&q->virtualWriterList->groupSampleList, &g);
        }
        if (wasRead) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                              "*** ERROR Adding already read NOT_ALIVE sample ***");
        } else if (!wasPresent) {
            q->notAliveExpiryTime = MOXNtpTime MOX_NTP_TIME_INFINITE;
            ++q->notReadEntryCount;
            pavo::pres::psq::queryConditionsNotAlive(q, 1, nullptr);
        }
        // With no last writer, the GUIDs from an earlier change are left as they were.
        if (lastWriterQueue != nullptr) {
            q->notAliveWriterGuid = lastWriterQueue->writerGuid;
            q->notAliveWriterVirtualGuid = lastWriterQueue->virtualGuid;
            q->notAliveHasWriter = 1;
        }
        q->notAliveReceptionTime = *receptionTime;
        // Takes the current number and moves the counter on, so the not-alive sample has its place
        // in the same reception order.
        q->notAliveReceptionSequenceNumber = q->receptionSequenceNumber++;
        *generated = 1;
    }
    if (statusBits != nullptr) {
        *statusBits = PRESPsReaderQueue_getStatusBits(q);
    }
}

// Links a physical writer that is new or already belongs to `w`, and is in no list yet. One that
// belongs to another writer queue stays there, and `w` is marked as not owning all of its physical
// writers. One already linked to `w` is left alone.
void PRESPsReaderQueue_linkPhysicalWriter(Writer *w, PRESReaderQueuePhysicalWriter *pw,
                                          int32_t existed) {
    if (pw->queueNode.list == nullptr && (!existed || pw->remoteWriterQueue == w)) {
        pw->remoteWriterQueue = w;
        REDAInlineList_addNodeToBackEA(&w->physicalWriters, &pw->queueNode);
    } else if (pw->remoteWriterQueue != w) {
        w->ownsPhysicalWriters = 0;
    }
}

// Rebuilds the policy from the writer's stored copy, so it shows the access scope as lowered at
// creation, not necessarily the one the writer announced.
PRESPresentationQosPolicy PRESPsReaderQueue_writerPresentation(const Writer *w) {
    return PRESPresentationQosPolicy{w->writerPresentation.accessScope,
                                     w->writerPresentation.coherentAccess,
                                     w->writerPresentation.orderedAccess};
}

// `serviceNode` is separate from `queueNode` and `ackedNode`, so the writer can be in this list
// and in those at the same time.
REDAInlineListNode *PRESPsReaderQueueRemoteWriterQueue_getNode(Writer *w) {
    return &w->serviceNode;
}

Queue *PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(const Writer *w) {
    return w->readerQueue;
}

// The result points into the writer: it follows later changes and is valid until the writer is
// returned. `sn`, if given, receives a copy that stays fixed.
const REDASequenceNumber *
PRESPsReaderQueueRemoteWriterQueue_getNextCommittalSn(const Writer *w, REDASequenceNumber *sn) {
    if (sn != nullptr) {
        *sn = w->nextCommittalSn;
    }
    return &w->nextCommittalSn;
}

} // extern "C"
