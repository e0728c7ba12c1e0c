// The remote writer queues of the keyed reader queue: creation under the
// remote-writer limit, lookup, activation and inactivation with the
// writer's liveliness, return when the writer is unmatched, the purge of
// queues that stayed inactive, and the writer's lifespan.
#include <cstring>

#include "clock/clock_clock.h"
#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_time.h"
#include "pres/generationCount.hpp"
#include "pres/pres_identity.h"
#include "pres/pres_property.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_fastBuffer.h"

using pavo::pres::collator::compareGuid;
using pavo::pres::collator::isActiveWriter;
using pavo::pres::collator::isZeroGuid;
using pavo::pres::collator::kSnUnknown;
using pavo::pres::collator::kSubmodule;

namespace {

using Writer = PRESCstReaderCollatorRemoteWriterQueue;
using Keyed = PRESCstReaderCollatorKeyedEntry;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
using Touch = PRESCstReaderCollatorRemoteWriterInstance;
using Record = PRESCstReaderCollatorRemoteWriterEntry;

constexpr int32_t kReliable = 2;
constexpr int32_t kExclusive = 1;
constexpr int32_t kRecoverInstanceState = 1;
constexpr int32_t kGroupScope = 2;
constexpr int32_t kTopicScope = 1;
constexpr size_t kInlineRoleName = 64;
constexpr const char *kAutopurgeVirtualGuid = "dds.data_writer.autopurge_virtual_guid";

// Callers may pass null for the result, as the bulk and timed returns do, so early exits and
// normal exits can both end here without a check of their own.
void copyReadConditionStates(const PRESCstReaderCollator *c, uint32_t *out) {
    if (out != nullptr) {
        *out = c->readConditionStates;
    }
}

// Besides the two GUIDs the strength is reset to the no-owner value, so a strength left by the
// departed writer cannot be compared with that of a later candidate.
void clearOwner(Keyed *k) {
    k->ownerGuid = MIGRtpsGuid{0, 0, 0, 0};
    k->ownerVirtualGuid = MIGRtpsGuid{0, 0, 0, 0};
    k->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
}

// The writer no longer takes part in the ownership of the instance: with a
// finite deadline another writer takes it at once, otherwise the instance
// waits without owner for the next committed sample.
void releaseOwnership(const PRESCstReaderCollator *c, Keyed *k, const Writer *w) {
    // Nothing changes under shared ownership or when another writer owns the instance. Suppose A
    // owns the instance and B leaves: the GUIDs differ and A stays owner. When A leaves, the code
    // below decides who follows.
    if (c->property.ownershipKind != kExclusive || compareGuid(k->ownerGuid, w->writerGuid) != 0) {
        return;
    }
    if (c->deadlineFinite) {
        PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(k, 0);
    } else {
        clearOwner(k);
    }
}

// Takes the writer's record out of the instance, and the writer's node out
// of its instance list; both go back to their pools.
void dropRecord(PRESCstReaderCollator *c, Writer *w, Touch *touch) {
    // The record and the instance are read first because touch is the only path to them here and
    // goes back to its pool at the end. Callers that still need the instance must likewise take it
    // before the call.
    Record *record = touch->remoteWriterEntry;
    Keyed *k = touch->instance;
    // The queue keeps a shortcut to one of its touch nodes. It has to be dropped when it names
    // this node, or it would point at a buffer the pool may hand out again.
    if (w->touchCursor == touch) {
        w->touchCursor = nullptr;
    }
    // A null list pointer marks a node that is not linked, so a half-built pair can be dropped as
    // well. Both nodes are unlinked before their buffers are returned, since the lists run through
    // the buffers themselves.
    if (touch->node.list != nullptr) {
        REDAInlineList_removeNodeEA(touch->node.list, &touch->node);
    }
    if (record != nullptr) {
        if (record->node.list != nullptr) {
            REDAInlineList_removeNodeEA(&k->remoteWriters, &record->node);
        }
        REDAFastBufferPool_returnBuffer(c->remoteWriterPerInstancePool, record);
    }
    REDAFastBufferPool_returnBuffer(c->instancePerRemoteWriterPool, touch);
}

// The role name points either into the queue's own buffer or at a heap string, and comparing the
// pointer with that buffer tells which to free. Because of this inner pointer a queue must not be
// copied byte by byte to another address.
void freeRoleName(Writer *w) {
    if (w->roleName != nullptr && w->roleName != w->roleNameBuffer) {
        MOXOsapiHeap_freeString(w->roleName);
    }
    w->roleName = nullptr;
}

bool copyRoleName(Writer *w, const char *name) {
    if (name == nullptr) {
        w->roleName = nullptr;
        return true;
    }
    const size_t length = std::strlen(name);
    // A name of up to 64 characters stays in the queue and costs no allocation; one of 65
    // characters goes to the heap. freeRoleName relies on roleName being exactly the buffer
    // address in the first case.
    if (length <= kInlineRoleName) {
        std::memcpy(w->roleNameBuffer, name, length + 1);
        w->roleName = w->roleNameBuffer;
        return true;
    }
    char *copy = nullptr;
    // On failure roleName is left untouched. For a new queue it is still null from the memset, so
    // discardQueue has no string to free.
    if (!MOXOsapiHeap_allocateString(&copy, length)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          static_cast<int>(length));
        return false;
    }
    std::memcpy(copy, name, length + 1);
    w->roleName = copy;
    return true;
}

// The writer's samples become visible on arrival rather than in order.
int32_t unorderedFor(const PRESCstReaderCollator *c, int32_t writerServiceKind) {
    const PRESCstReaderCollatorProperty &p = c->property;
    // A reader whose reliability kind is not 2 gets 1 at once. A reliable reader gets 1 only with
    // durability kind 2 or 3, a service kind other than 1 on both sides and delegated reliability
    // switched on. With durability kind 1, for instance, the answer is 0 whatever the writer is.
    if (p.reliability.kind != kReliable) {
        return 1;
    }
    const bool durableReader = p.durability.kind == 2 || p.durability.kind == 3;
    return durableReader && p.readerServiceKind != 1 && writerServiceKind != 1 &&
                   p.delegateReliability != 0
               ? 1
               : 0;
}

void setFailReason(int32_t *failReason, int32_t reason) {
    if (failReason != nullptr) {
        *failReason = reason;
    }
}

using VirtualWriter = PRESReaderQueueVirtualWriter;
using PhysicalWriter = PRESReaderQueuePhysicalWriter;

bool appAckOn(const PRESCstReaderCollator *c) {
    return c->property.reliability.acknowledgmentKind != 0;
}

// The virtual writer of guid, created when absent; its committed numbers
// are kept unless they are kept per instance. Logs and sets the fail reason
// when it cannot be had.
VirtualWriter *assertVirtualWriter(PRESCstReaderCollator *c, int32_t *failReason,
                                   const MIGRtpsGuid &guid) {
    // Committed numbers are kept on the virtual writer when the access scope is not 0 or
    // application acknowledgment is on. With scope 0 and no such acknowledgment the flag is 0.
    const int32_t keep = c->property.presentation.accessScope != 0 || appAckOn(c) ? 1 : 0;
    int32_t fail = 0;
    VirtualWriter *vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
        c->virtualWriterList, c->virtualReader, &fail, &guid, keep);
    if (vw == nullptr) {
        // Reason 3 is logged as a warning and passed on unchanged; other failures are logged as
        // exceptions and become reason 1. getRemoteWriterQueue uses 3 for an exceeded writer limit
        // too, so a caller can tell exhausted resources from other errors.
        PRESLog_template(fail == 3 ? MOX_LOG_BIT_WARN : MOX_LOG_BIT_EXCEPTION, kSubmodule,
                         &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "virtual writer");
        setFailReason(failReason, fail == 3 ? 3 : 1);
    }
    return vw;
}

// The queue as a physical writer of vw; a failure is logged and creation
// goes on.
void registerPhysicalWriter(Writer *w, VirtualWriter *vw) {
    const PRESPresentationQosPolicy presentation{
        w->presentation.accessScope, w->presentation.coherentAccess, w->presentation.orderedAccess};
    int32_t fail = 0;
    int32_t existed = 0;
    // The acknowledgment state is handed over only for an ordered queue with application
    // acknowledgment not disabled. The queue's unordered flag, service kind, role name and
    // presentation must therefore be set before this call. Pointers into the queue are passed, so
    // unregistering has to come before its buffer is returned.
    PhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        vw, &fail, &existed, !w->unordered && !w->noAppAck ? &w->appAck : nullptr, &w->writerGuid,
        w->roleName, w, &presentation, &w->serviceKind, &w->nextCommittalSequenceNumber, 1);
    if (pw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                  "physical writer into virtual writer");
        return;
    }
    // A physical writer hangs in the membership list of one queue. A fresh one is linked here, and
    // one already in this list is left alone. If it hangs in another queue's list, this queue can
    // no longer count on its own list naming its membership, and singleMembership is cleared.
    if (pw->queueNode.list == nullptr) {
        REDAInlineList_addNodeToBackEA(&w->virtualWriterMemberships, &pw->queueNode);
    } else if (pw->queueNode.list != &w->virtualWriterMemberships) {
        w->singleMembership = 0;
    }
}

// Takes back what registerPhysicalWriter did in vw.
void unregisterPhysicalWriter(Writer *w, VirtualWriter *vw) {
    PhysicalWriter *pw = PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &w->writerGuid);
    // The lookup is by writer GUID, which another queue may share when creation failed on a
    // duplicate. The back pointer shows whose physical writer it is, so undoing the failed
    // creation leaves the registration of the existing queue in place.
    if (pw == nullptr || pw->remoteWriterQueue != w) {
        return;
    }
    if (pw->queueNode.list != nullptr) {
        REDAInlineList_removeNodeEA(pw->queueNode.list, &pw->queueNode);
    }
    PRESReaderQueueVirtualWriter_removePhysicalWriter(vw, &w->writerGuid);
}

// After a writer left: every virtual writer that can now commit and waits
// in no retry list is offered to the next retry.
void offerCommittable(PRESCstReaderCollator *c) {
    for (VirtualWriter *vw =
             PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(c->virtualWriterList);
         vw != nullptr;
         vw = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(c->virtualWriterList)) {
        // The retry node is part of the virtual writer and can be in one list at a time. Adding it
        // again while linked would break the list it is in, hence the check before the more costly
        // question whether a sample can commit.
        if (vw->retryNode.list == nullptr &&
            PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw) != nullptr) {
            REDAInlineList_addNodeToBackEA(&c->virtualWriterRetryList, &vw->retryNode);
        }
    }
}

// Gives a queue that never joined the skiplist back.
void discardQueue(PRESCstReaderCollator *c, Writer *w) {
    freeRoleName(w);
    // The signature tells whether the skiplist was initialized, so a queue can be discarded from
    // different stages of its creation. The role name and the skiplist go first because both are
    // reached through the queue's buffer.
    if (w->entries.signature == REDA_SKIPLIST_SIGNATURE) {
        REDASkiplist_finalize(&w->entries);
    }
    REDAFastBufferPool_returnBuffer(c->remoteWriterPool, w);
}

// Every held entry of the queues left in the collator.
template <typename F> void forEachHeldEntry(PRESCstReaderCollator *c, F &&f) {
    for (REDASkiplistNode *qn = c->remoteWriterList->head->forward[0]; qn != nullptr;
         qn = qn->forward[0]) {
        auto *q = static_cast<Writer *>(qn->userData);
        if (q->entries.signature != REDA_SKIPLIST_SIGNATURE) {
            continue;
        }
        for (REDASkiplistNode *n = q->entries.head->forward[0]; n != nullptr; n = n->forward[0]) {
            f(q, static_cast<PRESCstReaderCollatorEntry *>(n->userData));
        }
    }
}

// A returned queue that asked for it takes its virtual GUID's virtual writer
// along, unless another queue still delivers for that GUID. What named the
// virtual writer lets go of it: instances drop their records of it, entries
// find it again by GUID.
// The virtual writer of a returned queue's virtual GUID when nothing
// delivers for it any more: no physical writer, no virtual sample, no queue
// of that writer or GUID left; else nullptr.
VirtualWriter *unusedVirtualWriter(PRESCstReaderCollator *c, const Writer *w) {
    VirtualWriter *vw =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(c->virtualWriterList, &w->virtualGuid);
    // The counts are trusted only when the skiplist signature is present, since a virtual writer
    // may not have set up its lists yet; such a list counts as empty.
    if (vw == nullptr ||
        (vw->physicalWriters.signature == REDA_SKIPLIST_SIGNATURE &&
         vw->physicalWriters.count > 0) ||
        (vw->virtualSamples.signature == REDA_SKIPLIST_SIGNATURE && vw->virtualSamples.count > 0)) {
        return nullptr;
    }
    // This search goes through the queues still listed, and w itself would match by its virtual
    // GUID. The function can therefore return a virtual writer only after w has been unlinked from
    // remoteWriterList. With a relay and the original writer both delivering for one GUID, the
    // first to leave finds the other and gets null.
    for (REDASkiplistNode *qn = c->remoteWriterList->head->forward[0]; qn != nullptr;
         qn = qn->forward[0]) {
        const auto *q = static_cast<const Writer *>(qn->userData);
        if (q->virtualWriter == vw || compareGuid(q->virtualGuid, w->virtualGuid) == 0) {
            return nullptr;
        }
    }
    return vw;
}

// Runs after the queue has left remoteWriterList and before its buffer is returned, because it
// reads the queue's virtual GUID. Queues without the autopurge property keep their virtual writer
// in the list.
void purgeVirtualGuid(PRESCstReaderCollator *c, const Writer *w) {
    if (!w->autopurgeVirtualGuid || c->virtualWriterList == nullptr) {
        return;
    }
    VirtualWriter *vw = unusedVirtualWriter(c, w);
    if (vw == nullptr) {
        return;
    }
    // Both pointers are cleared together, since the instance record belongs to the virtual writer
    // being deleted. Clearing twice does no harm, so an entry reachable by both walks below needs
    // no special case.
    const auto letGo = [vw](PRESCstReaderCollatorEntry *e) {
        if (e->virtualWriter == vw) {
            e->virtualWriter = nullptr;
            e->instanceVirtualWriterEntry = nullptr;
        }
    };
    forEachHeldEntry(c, [&](Writer *, PRESCstReaderCollatorEntry *e) { letGo(e); });
    for (PRESCstReaderCollatorEntry *e = c->topicOrderFirst; e != nullptr;
         e = e->nextInTopicOrder) {
        letGo(e);
    }
    REDAHashedSkiplist *instances = c->keyedList;
    for (int b = 0; instances != nullptr && b < instances->bucketCount; ++b) {
        for (REDASkiplistNode *kn = instances->buckets[b]->head->forward[0]; kn != nullptr;
             kn = kn->forward[0]) {
            auto *k = static_cast<Keyed *>(kn->userData);
            if (k->virtualWriters.signature != REDA_SKIPLIST_SIGNATURE) {
                continue;
            }
            PRESCstReaderCollatorInstanceVirtualWriterEntry key{};
            key.virtualWriterGuid = w->virtualGuid;
            // Removal only unlinks the node and hands it back, which leaves its userData readable.
            // The record goes to its pool first and the node is deleted after that; the other way
            // round, userData would be read from a deleted node.
            if (REDASkiplistNode *node = REDASkiplist_removeNodeEA(&k->virtualWriters, &key)) {
                REDAFastBufferPool_returnBuffer(c->virtualWriterPerInstancePool, node->userData);
                REDASkiplist_deleteNode(&k->virtualWriters, node);
            }
        }
    }
    // The deletion comes last. Held entries, entries in topic order and instance records have let
    // go of the virtual writer by now, so the collator structures walked above no longer lead to
    // it.
    PRESReaderQueueVirtualWriterList_deleteVirtualWriter(c->virtualWriterList, c->virtualReader,
                                                         vw);
}

// A writer that delivered its own samples left and no queue delivers for
// its virtual writer any more: the instances let go of their records of it.
// What they had seen is kept once on the virtual writer, so a later writer
// with the same virtual GUID (a restored history) still finds its repeats.
// A writer's own samples are committed in order, so nothing at or below
// the highest number was left to come.
void releaseInstanceRecords(PRESCstReaderCollator *c, const Writer *w) {
    // Equal writer and virtual GUIDs mark a writer that delivers its own samples; a queue relaying
    // for another GUID is left out, as the argument about ordered commits does not hold for it.
    // Readers whose virtual reader supports state persistence keep their instance records.
    if (c->virtualWriterList == nullptr || c->keyedList == nullptr ||
        compareGuid(w->virtualGuid, w->writerGuid) != 0 ||
        PRESReaderQueueVirtualReader_supportStatePersistence(c->virtualReader)) {
        return;
    }
    // If purgeVirtualGuid has just deleted the virtual writer, the lookup finds nothing and this
    // function ends here. That is why it can follow the purge without asking whether the purge
    // took place.
    VirtualWriter *vw = unusedVirtualWriter(c, w);
    if (vw == nullptr) {
        return;
    }
    // A relayed entry not committed yet still points at a record.
    bool inUse = false;
    // The check covers the held entries before a single record is touched, so the release happens
    // for the whole virtual writer or not at all. A partial release would leave entries pointing
    // at records already back in the pool.
    forEachHeldEntry(
        c, [&](Writer *, PRESCstReaderCollatorEntry *e) { inUse |= e->virtualWriter == vw; });
    if (inUse) {
        return;
    }
    for (PRESCstReaderCollatorEntry *e = c->topicOrderFirst; e != nullptr;
         e = e->nextInTopicOrder) {
        // Unlike in the purge, the virtual writer itself survives, so these entries keep their
        // pointer to it and lose only the record that is about to be returned.
        if (e->virtualWriter == vw) {
            e->instanceVirtualWriterEntry = nullptr;
        }
    }
    REDAHashedSkiplist *instances = c->keyedList;
    for (int b = 0; b < instances->bucketCount; ++b) {
        for (REDASkiplistNode *kn = instances->buckets[b]->head->forward[0]; kn != nullptr;
             kn = kn->forward[0]) {
            auto *k = static_cast<Keyed *>(kn->userData);
            if (k->virtualWriters.signature != REDA_SKIPLIST_SIGNATURE) {
                continue;
            }
            PRESCstReaderCollatorInstanceVirtualWriterEntry key{};
            key.virtualWriter = vw;
            key.virtualWriterGuid = vw->virtualGuid;
            if (REDASkiplistNode *node = REDASkiplist_removeNodeEA(&k->virtualWriters, &key)) {
                auto *ie =
                    static_cast<PRESCstReaderCollatorInstanceVirtualWriterEntry *>(node->userData);
                // The highest number over the instances wins, and an earlier value is never
                // lowered. With releasedInstanceSn at 7 and records that last saw 5, 9 and 8, the
                // value stays 7 at the first, rises to 9 at the second and stays 9 at the third.
                if (pavo::pres::collator::snCompare(ie->lastVirtualSequenceNumber,
                                                    vw->releasedInstanceSn) > 0) {
                    vw->releasedInstanceSn = ie->lastVirtualSequenceNumber;
                }
                REDAFastBufferPool_returnBuffer(c->virtualWriterPerInstancePool, ie);
                REDASkiplist_deleteNode(&k->virtualWriters, node);
            }
        }
    }
}

// After a writer left instances, those now without writers are pruned as
// the reader's no-writers autopurge delay says.
void pruneNoWriters(PRESCstReaderCollator *c, const MOXNtpTime *receptionTime,
                    uint32_t *queryConditionStates, REDAWorker *worker) {
    PRESCstReaderCollator_pruneAndUpdate(
        c, receptionTime, 0, 1, nullptr, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
        &c->property.readerDataLifecycle.autopurgeNoWriterSamplesDelay, 0, nullptr,
        queryConditionStates, worker);
}

// While a walk moves a writer's instances to the no-writers list, most
// recently touched first, the collator keeps the instance moved last, so that
// each move goes in before the one moved just before it without a search;
// a walk it interrupts gets its own cursor back at the end.
class NoWritersWalk {
  public:
    explicit NoWritersWalk(PRESCstReaderCollator *c) : c_(c), outer_(c->walkCursor) {
        // The collator holds the address of a member of this object, so the walk has to live on
        // the stack around the moves and cannot be copied. Nested walks end in reverse order, and
        // each destructor puts back the cursor its constructor found.
        c->walkCursor = &moving_;
    }
    ~NoWritersWalk() { c_->walkCursor = outer_; }
    NoWritersWalk(const NoWritersWalk &) = delete;
    NoWritersWalk &operator=(const NoWritersWalk &) = delete;

  private:
    PRESCstReaderCollator *c_;
    Registered **outer_;
    Registered *moving_ = nullptr;
};

} // namespace

extern "C" {

void PRESCstReaderCollator_readClock(const PRESCstReaderCollator *c, MOXNtpTime *now) {
    MOXClock *clock = c->property.clock;
    // The reader's configured clock comes first, then the system time, and if both fail the result
    // is zero. Callers for which zero has a meaning of its own must handle it, as the inactivation
    // does.
    if (clock != nullptr && clock->getTime != nullptr && clock->getTime(clock, now)) {
        return;
    }
    if (!MOXOsapiUtility_getTime(now)) {
        *now = MOXNtpTime{0, 0};
    }
}

void PRESCstReaderCollator_addToRetryList(PRESCstReaderCollator *c, Writer *w) {
    // Membership is kept in a flag because the links cannot show it: the only queue in the list
    // has null on both sides, just like a queue outside it. The flag also makes a second add
    // harmless, so the first place in line is kept.
    if (w->inRetryList) {
        return;
    }
    w->retryNext = nullptr;
    w->retryPrevious = c->retryLast;
    if (c->retryLast != nullptr) {
        c->retryLast->retryNext = w;
    } else {
        c->retryFirst = w;
    }
    c->retryLast = w;
    w->inRetryList = 1;
}

void PRESCstReaderCollator_removeFromRetryList(PRESCstReaderCollator *c, Writer *w) {
    if (!w->inRetryList) {
        return;
    }
    // A missing neighbour means the queue is at that end, and the list's own pointer is moved
    // instead. For the only member both branches apply, and retryFirst and retryLast both become
    // null.
    if (w->retryPrevious != nullptr) {
        w->retryPrevious->retryNext = w->retryNext;
    } else {
        c->retryFirst = w->retryNext;
    }
    if (w->retryNext != nullptr) {
        w->retryNext->retryPrevious = w->retryPrevious;
    } else {
        c->retryLast = w->retryPrevious;
    }
    w->retryNext = nullptr;
    w->retryPrevious = nullptr;
    w->inRetryList = 0;
}

bool PRESCstReaderCollator_moveInstanceToNoWriters(
    PRESCstReaderCollator *c, Registered *r, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *virtualGuid, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, uint32_t *queryConditionStates, const char *reason, int *added,
    REDAWorker *worker) {
    *added = 0;
    // Two starting states lead on: alive, and disposed when unregistering of disposed instances is
    // propagated. Others return false with added at 0, so an instance already without writers gets
    // no second notice. The caller prunes only after a true result.
    if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED &&
        c->property.propagateUnregisterOfDisposedInstances) {
        // It leaves NOT_ALIVE_DISPOSED: the sample that told it goes.
        PRESCstReaderCollator_removeInvalidDataSample(c, r, queryConditionStates, worker);
        pavo::pres::nextGeneration(r->disposedGenerationCount);
    } else if (r->instanceState != PRES_INSTANCE_STATE_ALIVE) {
        return false;
    }
    // The state changes before the invalid sample is added, so the sample that tells the
    // application is made for an instance already in its new state. The index is updated in
    // between for the same reason.
    PRESCstReaderCollator_changeInstanceState(c, r, r->viewState,
                                              PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                                              queryConditionStates, receptionTime, reason);
    PRESCstReaderCollator_updateInstanceInIndexManager(c, r);
    r->stateChangeTime = *receptionTime;
    PRESCstReaderCollator_addInvalidDataSample(c, added, r, nullptr, receptionTimestamp,
                                               receptionTime, writerGuid, virtualGuid, nullptr,
                                               queryConditionStates, nullptr, worker);
    r->lastDataTime = MOXNtpTime{0, 0};
    return true;
}

int PRESCstReaderCollator_keepDetachedWriterState(const PRESCstReaderCollator *c) {
    // All three conditions are needed: recovery of the instance state, a reliable reader, and a
    // topic query mode other than 2. When this gives 1, getRemoteWriterQueue first looks for an
    // inactive queue with the writer's GUID.
    return c->property.reliability.instanceStateConsistencyKind == kRecoverInstanceState &&
                   c->property.reliability.kind == kReliable && c->base.topicQueryMode != 2
               ? 1
               : 0;
}

Writer *PRESCstReaderCollator_findRemoteWriterQueue(PRESCstReaderCollator *c,
                                                    const MIGRtpsGuid *writerGuid,
                                                    int32_t stateMask) {
    if (c->remoteWriterList == nullptr) {
        return nullptr;
    }
    // A temporary queue holding nothing but the GUID serves as the search key. It is large but
    // short-lived, and it is not linked anywhere.
    Writer key{};
    key.writerGuid = *writerGuid;
    REDASkiplistNode *node = pavo::pres::collator::findNode(c->remoteWriterList, &key);
    if (node == nullptr) {
        return nullptr;
    }
    auto *w = static_cast<Writer *>(node->userData);
    const int32_t bit = isActiveWriter(w) ? PRES_CST_READER_COLLATOR_ACTIVE_WRITERS
                                          : PRES_CST_READER_COLLATOR_INACTIVE_WRITERS;
    // A queue in a state the mask does not ask for gives null, the same answer as a GUID without a
    // queue. Callers that need to know whether the GUID is taken at all must pass both bits.
    return (stateMask & bit) != 0 ? w : nullptr;
}

void PRESCstReaderCollator_activateRemoteWriterQueue(PRESCstReaderCollator *c, Writer *w) {
    // The detached mark is cleared even for a queue that is already active, so the timed return
    // cannot take it for abandoned later. The early return below keeps the instances from counting
    // the same writer twice.
    w->detached = 0;
    if (isActiveWriter(w)) {
        return;
    }
    // Zero stands for active, so this line is the actual change of state. It comes before the loop
    // so that the ownership question asked there already sees an active writer.
    w->inactiveSince = MOXNtpTime{0, 0};
    const bool owning = c->property.ownershipKind == kExclusive && c->deadlineFinite;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&w->instances); n != nullptr;
         n = n->next) {
        // The cast from list node to touch record works only while the node is the first member of
        // the record. The same holds for the other casts from list nodes in these functions.
        auto *touch = reinterpret_cast<Touch *>(n);
        Keyed *k = touch->instance;
        if (touch->remoteWriterEntry != nullptr) {
            touch->remoteWriterEntry->notOwnerCandidate = 0;
        }
        if (k->registeredEntry != nullptr) {
            // This is the counterpart of the decrement at inactivation. An instance with one other
            // live writer goes from 1 to 2 here and falls back to 1 when this writer becomes
            // inactive again.
            ++k->registeredEntry->aliveWriterCount;
        }
        // Ownership is taken at once only with exclusive ownership and a finite deadline, matching
        // releaseOwnership. Otherwise the instance is left as it is, to be claimed with a later
        // committed sample.
        if (owning && PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(w, k)) {
            k->ownerGuid = w->writerGuid;
            k->ownerVirtualGuid = w->virtualGuid;
            k->ownerStrength = w->ownershipStrength;
        }
    }
}

int PRESCstReaderCollator_inactivateRemoteWriterQueue(PRESCstReaderCollator *c, Writer *w,
                                                      uint32_t *readConditionStates,
                                                      uint32_t *queryConditionStates,
                                                      const MOXNtpTime *receptionTimestamp,
                                                      const MOXNtpTime *receptionTime,
                                                      REDAWorker *worker) {
    // A repeated loss of liveliness must not lower the instance counts again, so an inactive queue
    // returns 0 with just the condition states filled in.
    if (!isActiveWriter(w)) {
        copyReadConditionStates(c, readConditionStates);
        return 0;
    }
    PRESCstReaderCollator_readClock(c, &w->inactiveSince);
    if (isActiveWriter(w)) {
        w->inactiveSince = MOXNtpTime{0, 1}; // a clock at zero: zero means active
    }
    int anyAdded = 0;
    bool moved = false;
    PRESCstReaderCollatorTouchTimeInstanceIterator it{c, 1, nullptr, &w->instances,
                                                      REDAInlineList_getLast(&w->instances)};
    {
        NoWritersWalk walk(c);
        while (Keyed *k = PRESCstReaderCollatorTouchTimeInstanceIterator_next(&it)) {
            Registered *r = k->registeredEntry;
            // The instance moves only when its last live writer goes. With two live writers the
            // count drops to 1 and nothing is announced; the second inactivation takes it to 0 and
            // moves it. The test for a positive count keeps it from going below zero.
            if (r->aliveWriterCount > 0 && --r->aliveWriterCount == 0) {
                int added = 0;
                if (PRESCstReaderCollator_moveInstanceToNoWriters(
                        c, r, &w->writerGuid, &w->virtualGuid, receptionTimestamp, receptionTime,
                        queryConditionStates, "inactivateRemoteWriterQueue ->NO_WRITERS", &added,
                        worker)) {
                    moved = true;
                    anyAdded |= added;
                }
            }
            // This is done even when other live writers remain, for it is then that a new owner
            // can be found. The inactive time was set before the walk, so the writer no longer
            // counts as active while the owner is worked out.
            releaseOwnership(c, k, w);
        }
    }
    // One prune after the walk serves the moved instances together, and it is skipped when no
    // instance changed state.
    if (moved) {
        pruneNoWriters(c, receptionTime, queryConditionStates, worker);
    }
    copyReadConditionStates(c, readConditionStates);
    return anyAdded;
}

int PRESCstReaderCollator_inactivateQueuelessWriter(
    PRESCstReaderCollator *c, const MIGRtpsGuid *writerGuid, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, REDAWorker *worker) {
    int anyAdded = 0;
    bool moved = false;
    // Some samples arrive from writers that have no queue, and their instances remember the sender
    // only as octets. Without such samples, or without a GUID to compare, the walk over the
    // registered instances is spared.
    if (c->anonymousSampleSeen && writerGuid != nullptr) {
        NoWritersWalk walk(c);
        PRESOctetGuid source{};
        PRESOctetGuid_from_mig_guid(&source, writerGuid);
        static_assert(sizeof(source.value) == sizeof(Registered::anonymousSource));
        Registered *r = c->firstRegisteredEntry;
        while (r != nullptr) {
            // The next instance is read before the move, because the move changes where r is
            // placed in the collator's lists.
            Registered *next = r->next;
            // An instance qualifies only without live writers, without writer records and with
            // this sender. If a writer with a queue has a record there, the instance follows that
            // queue instead and its state is left alone here.
            if (r->aliveWriterCount == 0 &&
                REDAInlineList_getSize(&r->instance->remoteWriters) == 0 &&
                std::memcmp(r->anonymousSource, source.value, sizeof(r->anonymousSource)) == 0) {
                int added = 0;
                if (PRESCstReaderCollator_moveInstanceToNoWriters(
                        c, r, writerGuid, writerGuid, receptionTimestamp, receptionTime,
                        queryConditionStates, "inactivateQueuelessWriter ->NO_WRITERS", &added,
                        worker)) {
                    moved = true;
                    anyAdded |= added;
                }
            }
            r = next;
        }
    }
    if (moved) {
        pruneNoWriters(c, receptionTime, queryConditionStates, worker);
    }
    copyReadConditionStates(c, readConditionStates);
    return anyAdded;
}

int PRESCstReaderCollator_returnRemoteWriterQueue(PRESCstReaderCollator *c, Writer *w,
                                                  uint32_t *readConditionStates,
                                                  uint32_t *queryConditionStates,
                                                  const MOXNtpTime *receptionTimestamp,
                                                  const MOXNtpTime *receptionTime, int notify,
                                                  REDAWorker *worker) {
    // A queue the list does not hold (returned before) is left as it is:
    // returning it again would hand its buffer out twice.
    const REDASkiplistNode *listed = c->remoteWriterList != nullptr
                                         ? pavo::pres::collator::findNode(c->remoteWriterList, w)
                                         : nullptr;
    // The found node must also hold this very queue. Another queue with the same GUID would match
    // the search, yet it is not the one to return.
    if (listed == nullptr || listed->userData != w) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                  "remote writer queue node");
        copyReadConditionStates(c, readConditionStates);
        return 0;
    }
    if (c->base.snapshotTopicQueryInfoList != nullptr) {
        PRESReaderQueue_removeSnapshotTopicQueryInfoByGuid(&c->base, &w->virtualGuid);
    }
    // The queue is unlinked from the retry and acknowledgment lists before its buffer goes back;
    // both lists run through the queue, and a later walk would otherwise step into a reused
    // buffer.
    PRESCstReaderCollator_removeFromRetryList(c, w);
    if (w->appAckNode.list != nullptr) {
        REDAInlineList_removeNodeEA(w->appAckNode.list, &w->appAckNode);
    }
    // Its deliveries leave the virtual writers before its entries go back;
    // what they held back may commit now.
    PRESCstReaderCollator_releaseQueueVirtualWriters(c, w);
    if (c->virtualWriterList != nullptr) {
        offerCommittable(c);
    }

    // The held entries and what the protocol reserved for the writer leave
    // the total; none of them reaches the application.
    c->totalSampleCount -= w->countedSampleCount;
    w->countedSampleCount = 0;
    if (w->entries.signature == REDA_SKIPLIST_SIGNATURE) {
        REDASkiplistNode *node = w->entries.head->forward[0];
        while (node != nullptr) {
            // The entries go back to their pool while their nodes are still linked, so the
            // successor is read first. The nodes are then cleared together, which spares a search
            // for each entry.
            REDASkiplistNode *next = node->forward[0];
            PRESCstReaderCollator_returnCollatorEntry(
                c, static_cast<PRESCstReaderCollatorEntry *>(node->userData), worker);
            node = next;
        }
        REDASkiplist_clearEA(&w->entries);
        REDASkiplist_finalize(&w->entries);
    }
    w->heldSampleCount = 0;

    // Its instances, most recently touched first.
    const bool active = isActiveWriter(w);
    int anyAdded = 0;
    bool moved = false;
    {
        NoWritersWalk walk(c);
        REDAInlineListNode *n = REDAInlineList_getLast(&w->instances);
        while (n != nullptr && n != &w->instances.sentinel) {
            REDAInlineListNode *previous = n->prev;
            auto *touch = reinterpret_cast<Touch *>(n);
            Keyed *k = touch->instance;
            Registered *r = k->registeredEntry;
            if (r != nullptr && active) {
                int added = 0;
                // The order of the conditions matters. The count is lowered even when notify is 0,
                // and only the move to the no-writers state is then skipped; testing notify first
                // would leave the instance with a writer too many.
                if (r->aliveWriterCount > 0 && --r->aliveWriterCount == 0 && notify &&
                    PRESCstReaderCollator_moveInstanceToNoWriters(
                        c, r, &w->writerGuid, &w->virtualGuid, receptionTimestamp, receptionTime,
                        queryConditionStates, "returnRemoteWriterQueue ->NO_WRITERS", &added,
                        worker)) {
                    moved = true;
                    anyAdded |= added;
                }
            }
            // The record leaves the instance before ownership is released, so a new owner is not
            // sought while the departing writer is still linked there. The purge of the instance
            // comes last in the step, as k and r are still used before it.
            dropRecord(c, w, touch);
            if (r != nullptr) {
                if (active) {
                    releaseOwnership(c, k, w);
                }
                PRESCstReaderCollator_autoPurgeInstance(c, r, 3, worker);
            }
            n = previous;
        }
    }
    if (moved) {
        pruneNoWriters(c, receptionTime, queryConditionStates, worker);
    }

    REDASkiplistNode *node = REDASkiplist_removeNodeEA(c->remoteWriterList, w);
    if (node == nullptr) {
        // Found above but not unlinked: the list is out of order. The queue
        // stays allocated rather than freed while linked.
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                  "remote writer queue node");
        copyReadConditionStates(c, readConditionStates);
        return anyAdded;
    }
    // From here on the queue is unlisted. That order is required by the two calls below, whose
    // search for other queues of the same virtual GUID would otherwise find this one and give up.
    REDASkiplist_deleteNode(c->remoteWriterList, node);
    --c->base.remoteWriterCount;
    purgeVirtualGuid(c, w);
    releaseInstanceRecords(c, w);
    freeRoleName(w);
    REDAFastBufferPool_returnBuffer(c->remoteWriterPool, w);
    copyReadConditionStates(c, readConditionStates);
    return anyAdded;
}

int PRESCstReaderCollator_returnAllRemoteWriterQueues(PRESCstReaderCollator *c,
                                                      REDAWorker *worker) {
    if (c->remoteWriterList == nullptr) {
        return 1;
    }
    MOXNtpTime now{};
    PRESCstReaderCollator_readClock(c, &now);
    // The list is emptied from its head, starting afresh after each return, so no pointer has to
    // survive it. Notification is off, so instances do not move to the no-writers state, and one
    // clock reading serves the whole run.
    while (REDASkiplistNode *node = c->remoteWriterList->head->forward[0]) {
        PRESCstReaderCollator_returnRemoteWriterQueue(c, static_cast<Writer *>(node->userData),
                                                      nullptr, nullptr, &now, &now, 0, worker);
        if (c->remoteWriterList->head->forward[0] == node) {
            return 0; // not unlinked (logged): the rest stays rather than a loop
        }
    }
    return 1;
}

int PRESCstReaderCollator_returnExpiredInactiveRemoteWriterQueues(PRESCstReaderCollator *c,
                                                                  const MOXNtpTime *now, int force,
                                                                  REDAWorker *worker) {
    const MOXNtpTime &delay = c->property.autopurgeRemoteNotAliveWriterDelay;
    int32_t remaining = 0;
    bool returned = false;
    Writer *longest = nullptr;
    MOXNtpTime longestInactive{0, 0};
    REDASkiplistNode *node = c->remoteWriterList->head->forward[0];
    while (node != nullptr) {
        // The successor is taken before the return, which deletes the current node.
        REDASkiplistNode *next = node->forward[0];
        auto *w = static_cast<Writer *>(node->userData);
        // A writer that lost its liveliness is still matched: its match
        // returns the queue when it goes.
        if (!isActiveWriter(w) && w->detached != 0) {
            const MOXNtpTime inactive = MOXNtpTime_differenceI(*now, w->inactiveSince);
            // With a delay of 10 s and now at 100 s, a detached queue inactive since 85 s has
            // waited 15 s and is returned. One inactive since 95 s has waited 5 s, stays, and is
            // counted as remaining.
            if (MOXNtpTime_compare(inactive, delay) >= 0) {
                // The GUID is copied for the log line, because the queue's buffer is back in its
                // pool by the time the message is written.
                const MIGRtpsGuid g = w->writerGuid;
                PRESCstReaderCollator_returnRemoteWriterQueue(c, w, nullptr, nullptr, now, now, 0,
                                                              worker);
                PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_DELETE_TEMPLATE,
                                 "Inactive remote writer queue, writer GUID "
                                 "0x%08X,0x%08X,0x%08X:0x%08X",
                                 g.hostId, g.appId, g.instanceId, g.objectId);
                returned = true;
            } else {
                ++remaining;
                if (longest == nullptr || MOXNtpTime_compare(inactive, longestInactive) >= 0) {
                    longest = w;
                    longestInactive = inactive;
                }
            }
        }
        node = next;
    }
    // Force gives up a queue before its delay, but only if none had expired, and then just the one
    // that waited longest. On equal waiting times the later one in the list is chosen. It was
    // counted as remaining during the walk, hence the decrement.
    if (!returned && force && longest != nullptr) {
        const MIGRtpsGuid g = longest->writerGuid;
        PRESCstReaderCollator_returnRemoteWriterQueue(c, longest, nullptr, nullptr, now, now, 0,
                                                      worker);
        --remaining;
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_DELETE_TEMPLATE,
                         "Forced inactive remote writer queue, writer GUID "
                         "0x%08X,0x%08X,0x%08X:0x%08X",
                         g.hostId, g.appId, g.instanceId, g.objectId);
    }
    // A result of 1 tells the caller that detached queues are still waiting for their delay, so
    // another pass is needed later. Queues that are inactive but still matched do not count.
    return remaining > 0 ? 1 : 0;
}

Writer *PRESCstReaderCollator_getRemoteWriterQueue(
    PRESCstReaderCollator *c, int32_t *failReason, REDASequenceNumber *virtualSequenceNumber,
    const MIGRtpsGuid *writerGuid, int32_t writerInt, const MIGRtpsGuid *virtualGuid,
    const MIGRtpsGuid *secondVirtualGuid, const MOXNtpTime *lifespan,
    const PRESDurabilityQosPolicy *durability, const int32_t *serviceKind,
    const PRESEntityNameQosPolicy *entityName, const PRESPresentationQosPolicy *presentation,
    const PRESSequenceProperty *properties,
    const PRESDataRepresentationQosPolicy *dataRepresentation, uint16_t vendorId,
    const PRESProductVersion *productVersion, int32_t exempt, REDAWorker *worker) {
    // The reason starts at 1, so later failures that just return null report a general error.
    // Exceeded limits and a failed copy of the role name set 3, and success sets 0.
    setFailReason(failReason, 1);
    if (virtualSequenceNumber != nullptr) {
        *virtualSequenceNumber = kSnUnknown;
    }
    // A writer that comes back finds its state as it left it.
    if (PRESCstReaderCollator_keepDetachedWriterState(c)) {
        if (Writer *kept = PRESCstReaderCollator_findRemoteWriterQueue(
                c, writerGuid, PRES_CST_READER_COLLATOR_INACTIVE_WRITERS)) {
            PRESCstReaderCollator_activateRemoteWriterQueue(c, kept);
            setFailReason(failReason, 0);
            return kept;
        }
    }
    if (!PRESReaderQueue_checkRemoteWriterLimits(&c->base, exempt)) {
        MOXNtpTime now{};
        PRESCstReaderCollator_readClock(c, &now);
        // At the limit, detached queues make room, with force on so that one is given up even
        // before its delay. The limit is then asked again, since there may be none to give up; in
        // that case creation fails with reason 3.
        PRESCstReaderCollator_returnExpiredInactiveRemoteWriterQueues(c, &now, 1, worker);
        if (!PRESReaderQueue_checkRemoteWriterLimits(&c->base, exempt)) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule,
                             &MOX_LOG_OUT_OF_RESOURCES_FAILURE_TEMPLATE,
                             "DataReaderResourceLimitsQosPolicy.max_remote_writers limit "
                             "exceeded (%d)",
                             c->property.remoteWriters.maximum);
            setFailReason(failReason, 3);
            return nullptr;
        }
    }
    // A missing or zero virtual GUID means the writer speaks for itself. The second GUID falls
    // back to the first, so for an ordinary writer both are equal and the comparison further down
    // creates no second virtual writer.
    const MIGRtpsGuid vguid =
        virtualGuid == nullptr || isZeroGuid(*virtualGuid) ? *writerGuid : *virtualGuid;
    const MIGRtpsGuid secondGuid =
        secondVirtualGuid == nullptr || isZeroGuid(*secondVirtualGuid) ? vguid : *secondVirtualGuid;
    const int32_t writerServiceKind = serviceKind != nullptr ? *serviceKind : 0;

    // The writer's virtual writer, and a group writer's second one.
    VirtualWriter *vw = nullptr;
    VirtualWriter *second = nullptr;
    if (c->virtualWriterList != nullptr) {
        vw = assertVirtualWriter(c, failReason, vguid);
        if (vw == nullptr) {
            return nullptr;
        }
        // The last committed number is reported only without application acknowledgment; with it
        // the caller is left with the unknown value set at the top.
        if (virtualSequenceNumber != nullptr && !appAckOn(c)) {
            *virtualSequenceNumber =
                PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(c->virtualReader, vw);
        }
        if (writerServiceKind == 1) {
            PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(vw);
        } else if (presentation != nullptr && presentation->accessScope == kGroupScope &&
                   compareGuid(secondGuid, vguid) != 0) {
            // A second virtual writer is needed only with group access scope, a second GUID of its
            // own and a service kind other than 1. Should it fail, the queue has not been
            // allocated yet, so there is no buffer to give back.
            second = assertVirtualWriter(c, failReason, secondGuid);
            if (second == nullptr) {
                return nullptr;
            }
        }
    }

    auto *w = static_cast<Writer *>(REDAFastBufferPool_getBufferWithSize(c->remoteWriterPool, -1));
    if (w == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "remoteWriterQueue");
        return nullptr;
    }
    // Pool buffers may hold the remains of an earlier queue. Zeroing makes the new one active, as
    // its inactive time is zero, and leaves it detached from the lists, without role name and with
    // empty counters. It has to precede the skiplist setup, which it would erase.
    std::memset(w, 0, sizeof(*w));
    if (!REDASkiplist_init(&w->entries, &c->entrySkiplistDescription,
                           PRESCstReaderCollatorEntry_compare, nullptr, 0, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "remoteWriterQueue");
        REDAFastBufferPool_returnBuffer(c->remoteWriterPool, w);
        return nullptr;
    }
    w->writerGuid = *writerGuid;
    w->writerInt = writerInt;
    w->virtualGuid = vguid;
    w->base.vendorId = vendorId;
    if (productVersion != nullptr) {
        w->base.productVersion = *productVersion;
    }
    w->lifespan = lifespan != nullptr ? *lifespan : MOXNtpTime MOX_NTP_TIME_INFINITE;
    w->virtualWriter = vw;
    w->ownershipStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    // Numbering is expected to start at 1, written as high part 0 and low part 1. The two marks
    // after it begin as unknown, because zeroed fields would read as a real sequence number.
    w->nextCommittalSequenceNumber = REDASequenceNumber{0, 1};
    w->incompleteSetBound = kSnUnknown;
    w->endedSetMark = kSnUnknown;
    w->collator = c;
    w->singleMembership = 1;
    REDAInlineList_initialize(&w->virtualWriterMemberships);
    REDAInlineList_initialize(&w->instances);
    REDAInlineList_initialize(&w->appAckEntries);
    // The acknowledgment state is built over the queue's own entry list, so that list must be
    // initialized first.
    MIGRtpsAppAck_setFromList(&w->appAck, &w->appAckEntries);
    w->appAck.isAppAck = 1;

    int autopurge = 0;
    // The property defaults to 0 when absent. A value that is not boolean refuses the writer
    // instead of being ignored, and from here on failures go through discardQueue because the
    // skiplist exists.
    if (properties != nullptr && !PRESSequenceProperty_getBoolean(properties, &autopurge, nullptr,
                                                                  kAutopurgeVirtualGuid, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value\n",
                                  kAutopurgeVirtualGuid);
        discardQueue(c, w);
        return nullptr;
    }
    w->autopurgeVirtualGuid = autopurge;
    // Seconds below 0xFFFFFFFF mean a finite lifespan: 10 s switches timed purging on for the
    // collator, an infinite one leaves the flag as it was. The flag is not cleared when the writer
    // goes.
    if (w->lifespan.sec < 0xFFFFFFFFll) {
        c->timedPurge = 1;
    }
    if (durability != nullptr) {
        w->durability = *durability;
    }
    w->serviceKind = writerServiceKind;
    if (!copyRoleName(w, entityName != nullptr ? entityName->roleName : nullptr)) {
        setFailReason(failReason, 3);
        discardQueue(c, w);
        return nullptr;
    }
    if (presentation != nullptr) {
        w->presentation.accessScope = presentation->accessScope;
        w->presentation.coherentAccess = presentation->coherentAccess;
        w->presentation.orderedAccess = presentation->orderedAccess;
        // Group scope is reduced to topic scope for service kind 1. The matching branch above
        // asserts no second virtual writer for that kind, so the two decisions have to stay in
        // step.
        if (w->presentation.accessScope == kGroupScope && w->serviceKind == 1) {
            w->presentation.accessScope = kTopicScope;
        }
    }
    w->exempt = exempt;
    // It depends on the service kind set above and is read by registerPhysicalWriter below, so it
    // belongs between the two.
    w->unordered = unorderedFor(c, w->serviceKind);
    // Its samples are committed through its virtual writers, or acknowledged
    // to it through them.
    const bool physical = vw != nullptr && (c->property.virtualWriterMode == 2 || appAckOn(c));
    if (physical) {
        registerPhysicalWriter(w, vw);
        if (second != nullptr) {
            registerPhysicalWriter(w, second);
        }
    }
    PRESDataRepresentationQosPolicy_toDataRepresentationCdrSupportMask(dataRepresentation,
                                                                       &w->dataRepresentationMask);

    int existed = 0;
    w->node = REDASkiplist_assertNodeEA(c->remoteWriterList, &existed, w, 0, 0);
    // An existing node means another queue already has this GUID. The registrations are then
    // undone before the queue is discarded, because the physical writers hold pointers into it.
    if (w->node == nullptr || existed) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                  "remote writer queue node in list");
        if (physical) {
            unregisterPhysicalWriter(w, vw);
            if (second != nullptr) {
                unregisterPhysicalWriter(w, second);
            }
        }
        discardQueue(c, w);
        return nullptr;
    }
    ++c->base.remoteWriterCount;
    // The peak only rises. With 3 queues and a peak of 5 it stays 5; it changes again when the
    // count reaches 6.
    if (c->base.remoteWriterCount > c->base.cacheStatus->remoteWriterCountPeak) {
        c->base.cacheStatus->remoteWriterCountPeak = c->base.remoteWriterCount;
    }

    // Instances that samples of this writer reached before it was matched;
    // the anonymous path keeps their sender as octets, in network order.
    if (c->anonymousSampleSeen) {
        PRESOctetGuid source{};
        PRESOctetGuid_from_mig_guid(&source, writerGuid);
        static_assert(sizeof(source.value) == sizeof(Registered::anonymousSource));
        // Linking those instances lets the later walks over w->instances reach them, so that
        // losing the writer affects them too. A failure is only warned about: the queue is already
        // listed and stays usable for its other instances.
        for (Registered *r = c->firstRegisteredEntry; r != nullptr; r = r->next) {
            if (std::memcmp(r->anonymousSource, source.value, sizeof(r->anonymousSource)) == 0 &&
                PRESCstReaderCollator_assertRemoteWriterInstance(c, r, w) == nullptr) {
                PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                             "assert remote writer instance");
            }
        }
    }
    setFailReason(failReason, 0);
    return w;
}

void PRESCstReaderCollator_setRemoteWriterLifespan(
    PRESCstReaderCollator *c, Writer *w, const MIGRtpsGuid *writerGuid, const MOXNtpTime *lifespan,
    const MOXNtpTime *receptionTime, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    REDAWorker *worker) {
    const MOXNtpTime span = lifespan != nullptr ? *lifespan : MOXNtpTime MOX_NTP_TIME_INFINITE;
    if (span.sec < 0xFFFFFFFFll) {
        c->timedPurge = 1;
    }
    const MIGRtpsGuid key = *writerGuid;
    // The samples held from this writer are measured against the new lifespan right away, so a
    // shortened one takes effect without waiting for the next timed purge. The key limits the pass
    // to this writer.
    PRESCstReaderCollator_pruneAndUpdate(c, receptionTime, 0, 1, &key, 0, &span, 0, nullptr,
                                         queryConditionStates, worker);
    w->lifespan = span;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&w->instances); n != nullptr;
         n = n->next) {
        const Keyed *k = reinterpret_cast<Touch *>(n)->instance;
        for (REDAInlineListNode *m = REDAInlineList_getFirst(&k->remoteWriters); m != nullptr;
             m = m->next) {
            const Writer *other = reinterpret_cast<Record *>(m)->remoteWriterQueue;
            // Records without a queue, the writer itself and writers with the same lifespan are
            // passed over. If this writer now has 5 s and another writer of the instance has 10 s,
            // the warning names both values.
            if (other == nullptr || other == w || MOXNtpTime_compare(other->lifespan, span) == 0) {
                continue;
            }
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                             "the lifespan between writers of the same instance is not the "
                             "same. (%lld, %u) and (%lld, %u)",
                             static_cast<long long>(other->lifespan.sec), other->lifespan.frac,
                             static_cast<long long>(span.sec), span.frac);
            copyReadConditionStates(c, readConditionStates);
            // The first mismatch ends the search, so a call logs at most one warning however many
            // instances are shared. The new lifespan is already stored and stays in force.
            return;
        }
    }
    copyReadConditionStates(c, readConditionStates);
}

void PRESCstReaderCollatorRemoteWriterQueue_removeEntry(Writer *w, PRESCstReaderCollatorEntry *e,
                                                        int32_t sampleCount) {
    // Committed in order, the entry is the first held one: no search.
    const REDASkiplistNode *first = w->entries.head->forward[0];
    REDASkiplistNode *node = first != nullptr && first->userData == e
                                 ? REDASkiplist_removeFirstNodeEA(&w->entries)
                                 : REDASkiplist_removeNodeEA(&w->entries, e);
    // The held count drops only when a node was really removed, so a call for an entry the queue
    // no longer holds leaves the count right. The entry itself is not returned to its pool here;
    // that remains with the caller.
    if (node != nullptr) {
        REDASkiplist_deleteNode(&w->entries, node);
        w->heldSampleCount -= sampleCount;
    }
}

} // extern "C"
