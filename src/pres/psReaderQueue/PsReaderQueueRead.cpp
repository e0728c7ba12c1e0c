// Read, take and finish of the unkeyed reader queue: committed samples lent
// with their sample information out of the queue's pools, the ranks of one
// call, the not-alive sample, expired entries, and the loans given back.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "pres/generationCount.hpp"
#include "pres/instanceHandle.hpp"
#include "pres/pres_common.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_typePlugin.h"
#include "pres/sampleInfoTime.hpp"
#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueI.h"
#include "reda/reda_fastBuffer.h"
#include "reda/sequenceNumber.hpp"

namespace {

using namespace pavo::pres::psq;
using pavo::pres::rq::sampleInfoTime;
using pavo::reda::kSnUnknown;
using pavo::reda::snFromInt64;
using pavo::reda::snIsUnknown;
using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;
using Info = PRESLoanedSampleInfo;
using GroupSample = PRESPsReaderQueueGroupSample;
using GroupIterator = PRESPsReaderQueueGroupSampleIterator;

// Lends committed samples to the application and takes the loans back. The read and take variants
// end in readOrTake, whose ReadCall checks the masks, obtains the arrays, picks one walk (entry
// order, group order, filter queue or index), then adds the not-alive sample, the ranks and the
// changed condition words. place lends a sample by raising the loan counts of sample and entry; a
// taken sample leaves its entry at once but keeps its memory until finish. finish must get each
// info back: it acknowledges or persists first, then drops the loans and releases what has left
// the queue.
constexpr PRESSampleInfoTime kNoTime = pavo::pres::kSampleInfoNoTime;

// A mask of -1 accepts any non-zero state, a mask of 0 accepts none.
bool matches(int32_t mask, int32_t state) {
    return (mask & state) != 0;
}

// Inclusive: an entry expiring exactly now is treated as expired, while an infinite expiry is not
// reached.
bool reached(const MOXNtpTime &now, const MOXNtpTime &at) {
    return isFinite(at) && MOXNtpTime_compare(now, at) >= 0;
}

// Compares kind, length and hash, so a handle that differs in one of them counts as naming an
// instance.
bool isNil(const PRESInstanceHandle &h) {
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    return h.kind == nil.kind && h.length == nil.length &&
           std::memcmp(h.keyHash, nil.keyHash, sizeof(nil.keyHash)) == 0;
}

// Counts the samples still linked in the entry. Taken and pruned ones have been unlinked, so the
// number shrinks during a take.
int32_t sampleCount(const Entry *e) {
    return REDAInlineList_getSize(&e->sampleList);
}

// The entry a group sample of an entry is embedded in.
Entry *entryOf(GroupSample *g) {
    // Valid for group samples embedded in an entry. notAliveGroupSample belongs to the queue
    // itself and must be ruled out first, as groupGate and groupOrder do.
    return reinterpret_cast<Entry *>(reinterpret_cast<char *>(g) - offsetof(Entry, groupSample));
}

void leaveGroupList(Queue *q, GroupSample *g) {
    // Does nothing for a group sample that is not linked, so it may follow an earlier removal.
    if (g->sampleNode.list != nullptr && q->virtualWriterList != nullptr) {
        PRESPsReaderQueueGroupSampleList_removeSample(&q->virtualWriterList->groupSampleList, g);
    }
}

MOXNtpTime nowOf(const Queue *q) {
    // Without a clock the time stays zero, so an expiry later than zero is not reached.
    MOXNtpTime now{0, 0};
    if (q->clock != nullptr) {
        q->clock->getTime(q->clock, &now);
    }
    return now;
}

void countExpired(Queue *q, int64_t n) {
    if (q->base.cacheStatus != nullptr) {
        q->base.cacheStatus->counter4 += n;
    }
}

// The writer GUID as a publication handle: its four words big-endian.
PRESInstanceHandle publicationHandle(const MIGRtpsGuid &guid) {
    return pavo::pres::handleOfGuid(guid);
}

void octets(PRESOctetGuid *out, const MIGRtpsGuid &guid) {
    pavo::pres::guidToOctets(*out, guid);
}

// The coherent-set record of a lent sample of an entry in a set, or NULL.
PRESCoherentSetInfo *coherentSetOf(Queue *q, const Entry *e, const Sample *s) {
    const PRESReaderQueueCoherentSetInfo &set = e->coherentSetInfo;
    // Null is the normal result for a sample outside any coherent set.
    if (q->coherentSetInfoPool == nullptr || snIsUnknown(set.coherentSetSn)) {
        return nullptr;
    }
    auto *info = static_cast<PRESCoherentSetInfo *>(
        REDAFastBufferPool_getBufferWithSize(q->coherentSetInfoPool, -1));
    // Running out of records does not stop the loan; the sample goes out without its set
    // information.
    if (info == nullptr) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
            "cannot get coherent set info for sample with original virtual SN (%d,%u) from "
            "coherent set identified by coherent set SN: (%d,%u) and group coherent set SN: "
            "(%d,%u)\n",
            s->originalWriterSn.high, s->originalWriterSn.low, set.coherentSetSn.high,
            set.coherentSetSn.low, set.groupCoherentSetSn.high, set.groupCoherentSetSn.low);
        return nullptr;
    }
    // From here on the record belongs to the info, and returnInfo gives both back together.
    octets(&info->writerGuid, e->virtualGuid);
    info->coherentSetSequenceNumber = set.coherentSetSn;
    info->groupCoherentSetSequenceNumber = set.groupCoherentSetSn;
    info->coherentSetFlag = set.state == 1 ? 1 : 0;
    return info;
}

// The sample information of one lent sample, its state as it stands before
// the call changes it.
void fill(Queue *q, PRESSampleInfo *info, const Entry *e, const Sample *s) {
    // The info buffer is pooled and not cleared here, so a field added to PRESSampleInfo needs its
    // own assignment, unlike in fillNotAlive, which zeroes the whole struct.
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    info->sampleState = s->sampleState;
    info->viewState = q->viewState;
    info->instanceState = q->instanceState;
    info->sourceTimestamp = s->hasSourceTimestamp ? sampleInfoTime(s->sourceTimestamp) : kNoTime;
    std::memset(&info->instanceHandle, 0, sizeof(info->instanceHandle));
    info->publicationHandle = e->hasVirtualGuid ? publicationHandle(e->writerGuid) : nil;
    info->disposedGenerationCount = e->disposedGeneration;
    info->noWritersGenerationCount = e->noWritersGeneration;
    // The ranks depend on the last sample of the call, so these zeros stand until ranks runs after
    // the walk.
    info->sampleRank = 0;
    info->generationRank = 0;
    info->absoluteGenerationRank = 0;
    info->validData = 1;
    info->receptionTimestamp = sampleInfoTime(e->receptionTime);
    info->publicationSequenceNumber = e->sequenceNumber;
    info->receptionSequenceNumber = snFromInt64(static_cast<int64_t>(e->receptionSequenceNumber));
    // An entry without a virtual GUID reports zero GUIDs here and a nil publication handle above.
    const MIGRtpsGuid zero{};
    octets(&info->publicationVirtualGuid, e->hasVirtualGuid ? e->writerVirtualGuid : zero);
    octets(&info->originalPublicationVirtualGuid, e->hasVirtualGuid ? e->virtualGuid : zero);
    info->publicationVirtualSequenceNumber = s->sequenceNumber;
    info->originalPublicationVirtualSequenceNumber = s->originalWriterSn;
    octets(&info->relatedOriginalPublicationVirtualGuid, s->relatedOriginalWriterGuid);
    info->relatedOriginalPublicationVirtualSequenceNumber = s->relatedOriginalWriterSn;
    info->flags = static_cast<int32_t>(s->flags);
    octets(&info->sourceGuid, s->sourceGuid);
    octets(&info->relatedSourceGuid, s->relatedSourceGuid);
    octets(&info->relatedSubscriptionGuid, s->relatedReaderGuid);
    octets(&info->topicQueryGuid, q->base.property.topicQueryGuid);
    // With hashes off, the flag is cleared and the hash bytes keep whatever the buffer held, so
    // sampleHashValid has to be checked before sampleHash is used.
    if (q->computeSampleHash) {
        std::memcpy(info->sampleHash, s->sampleHash, sizeof(info->sampleHash));
        info->sampleHashValid = 1;
    } else {
        info->sampleHashValid = 0;
    }
    info->sampleSignature = e->sampleSignature;
    info->encapsulationId = e->encapsulationId;
    info->relatedEpochHigh = s->value8020[0];
    info->relatedEpochLow = static_cast<uint32_t>(s->value8020[1]);
    info->coherentSetInfo = coherentSetOf(q, e, s);
}

// The information of the not-alive sample.
void fillNotAlive(const Queue *q, PRESSampleInfo *info) {
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    // Zeroing covers the fields not set below, among them the ranks, the hash flag and the
    // instance handle.
    std::memset(info, 0, sizeof(*info));
    info->sampleState = q->notAliveSampleState;
    info->viewState = q->viewState;
    info->instanceState = q->instanceState;
    info->sourceTimestamp = kNoTime;
    info->publicationHandle = q->notAliveHasWriter ? publicationHandle(q->notAliveWriterGuid) : nil;
    // Copied from the queue's present counts rather than from an entry, so that in ranks this
    // sample belongs to the current generation.
    info->disposedGenerationCount = q->disposedGenerationCount;
    info->noWritersGenerationCount = q->noWritersGenerationCount;
    info->validData = 0;
    info->receptionTimestamp = sampleInfoTime(q->notAliveTime);
    info->publicationSequenceNumber = kSnUnknown;
    info->receptionSequenceNumber =
        snFromInt64(static_cast<int64_t>(q->notAliveReceptionSequenceNumber));
    info->publicationVirtualSequenceNumber = kSnUnknown;
    info->originalPublicationVirtualSequenceNumber = kSnUnknown;
    info->relatedOriginalPublicationVirtualSequenceNumber = kSnUnknown;
    octets(&info->topicQueryGuid, q->base.property.topicQueryGuid);
    info->coherentSetInfo = nullptr;
}

void returnInfo(Queue *q, Info *info) {
    // The set record goes first, while the info still points at it. The pointer is then cleared so
    // that a reused buffer does not carry it along.
    if (info->info.coherentSetInfo != nullptr && q->coherentSetInfoPool != nullptr) {
        REDAFastBufferPool_returnBuffer(q->coherentSetInfoPool, info->info.coherentSetInfo);
    }
    info->info.coherentSetInfo = nullptr;
    REDAFastBufferPool_returnBuffer(q->infoPool, info);
}

// Gives back one sample no longer in its entry's list.
void releaseUnlinked(Queue *q, Sample *s) {
    // polledCount is not touched: it was lowered when the sample left its entry, which may be long
    // before its last loan ends.
    --q->totalSampleCount;
    PRESPsReaderQueue_countEntrySample(q, -1);
    PRESPsReaderQueue_returnQueueSample(q, s);
}

// The read counts of an entry about to lose every sample it holds.
void forgetEntryCounts(Queue *q, Entry *e) {
    // An entry counts in readEntryCount while it has a read sample and in notReadEntryCount while
    // it has an unread one. With three samples, one of them read, it is in both and leaves both.
    const int32_t n = sampleCount(e);
    if (e->readSampleCount > 0) {
        --q->readEntryCount;
    }
    if (e->readSampleCount < n) {
        --q->notReadEntryCount;
    }
    e->readSampleCount = 0;
}

} // namespace

namespace pavo::pres::psq {

// Unlent, the entry is given back now; lent, its unlent samples are, and
// the rest waits for finish.
void removePolledEntry(Queue *q, Entry *e) {
    PRESPsReaderQueue_unlinkPolledEntry(q, e);
    if (e->groupSample.sampleNode.list != nullptr && q->virtualWriterList != nullptr) {
        PRESPsReaderQueueGroupSampleList_removeSample(&q->virtualWriterList->groupSampleList,
                                                      &e->groupSample);
    }
    // Also reached with an entry emptied by a take. n is then 0, the sample counts stay as they
    // are, and just the links and the entry itself are dealt with.
    const int32_t n = sampleCount(e);
    q->polledCount -= n;
    int64_t notRead = 0;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&e->sampleList); node != nullptr;
         node = node->next) {
        // Samples already read do not count as expired; the sum of the unread ones goes to
        // counter4.
        notRead += reinterpret_cast<Sample *>(node)->sampleState == PRES_SAMPLE_STATE_NOT_READ;
    }
    countExpired(q, notRead);
    // Must see the list still filled, since it compares readSampleCount with the list size.
    forgetEntryCounts(q, e);
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&e->sampleList); node != nullptr;
         node = node->next) {
        // Done for each sample before the first is given back, because the filter member nodes
        // point at the samples.
        queryConditionsLeave(q, reinterpret_cast<Sample *>(node), nullptr);
    }
    if (e->loanCount == 0) {
        // The samples are still linked and go back with their entry, so all n leave the total in
        // one step.
        q->totalSampleCount -= n;
        PRESPsReaderQueue_returnQueueEntry(q, e);
        return;
    }
    REDAInlineListNode *node = REDAInlineList_getFirst(&e->sampleList);
    while (node != nullptr) {
        REDAInlineListNode *next = node->next;
        auto *s = reinterpret_cast<Sample *>(node);
        REDAInlineList_removeNodeEA(&e->sampleList, node);
        // An unlinked node together with pruned is what finish looks for when it releases a lent
        // sample with its last loan.
        s->pruned = 1;
        if (s->loanCount == 0) {
            releaseUnlinked(q, s);
        }
        node = next;
    }
}

void removeNotAliveSample(Queue *q, uint32_t *changed) {
    if (!q->notAliveSamplePresent) {
        return;
    }
    // Counted out under its present state, so notAliveSampleState must not change before this
    // call.
    queryConditionsNotAlive(q, -1, changed);
    q->notAliveSamplePresent = 0;
    leaveGroupList(q, &q->notAliveGroupSample);
    // The not-alive sample counts as one entry, in whichever of the two counts matches its state.
    --(q->notAliveSampleState == PRES_SAMPLE_STATE_READ ? q->readEntryCount : q->notReadEntryCount);
}

void removeExpiredEntries(Queue *q, const MOXNtpTime &now) {
    Entry *e = q->polledFirst;
    while (e != nullptr) {
        // Fetched before the removal, after which e may be back in the pool.
        Entry *next = e->polledNext;
        if (reached(now, e->lifespanExpiry)) {
            removePolledEntry(q, e);
        }
        e = next;
    }
}

} // namespace pavo::pres::psq

namespace {

// One read or take.
struct ReadCall {
    Queue *q;
    int32_t *failReason;
    // Null in the caller's pointer asks the call to borrow an array from the pool; otherwise
    // samples are appended after the first dataCount places.
    void ***data;
    int32_t *dataCount;
    Info ***infos;
    int32_t *infoCount;
    // Negative means the queue's limit per read. Otherwise it is a total that includes the samples
    // already in the arrays.
    int32_t maxSamples;
    // Null for calls that do not name an instance.
    const PRESInstanceHandle *handle;
    int32_t sampleMask;
    int32_t viewMask;
    int32_t instanceMask;
    // Index of a filter slot, negative for none.
    int32_t queryCondition;
    const PRESReaderQueueIndexCondition *indexCondition;
    bool take;
    uint32_t *changed = nullptr;

    int32_t onEntry = 0; // the count the arrays came with
    int32_t added = 0;
    // Upper bound for added, worked out in run. It is negative when the arrays came with more
    // samples than the limit.
    int32_t room = 0;
    // The two flags mark arrays borrowed by this call, so that giveBackArrays leaves the caller's
    // own alone.
    bool tookData = false;
    bool tookInfos = false;
    // A failure ended the walk; samples placed before it are still returned.
    bool stop = false;
    MOXNtpTime now{0, 0};
    // In group order: the calling worker's position in the subscriber's
    // commit order.
    GroupIterator *group = nullptr;
    // Set when the next sample in group order is not an entry of this queue, which ends the walk
    // without being a failure.
    bool groupTurnOver = false;
    REDAWorker *worker = nullptr;

    void setFail(int32_t reason) const {
        if (failReason != nullptr) {
            *failReason = reason;
        }
    }
    // Index of the next free place in both arrays.
    int32_t position() const { return onEntry + added; }
    bool nothingToDo() const;
    bool querySlotHasSamples() const;
    bool getArrays();
    void giveBackArrays();
    Info *newInfo();
    bool place(Entry *e, Sample *s);
    enum class Gate { lend, skip, stop };
    Gate groupGate(const Entry *e);
    int groupOrder(Entry **start);
    void visitEntry(Entry *e);
    void afterSamples(Entry *e);
    void visitQuerySlot(PRESPsReaderQueueQueryConditionContentFilterEntry *slot);
    void visitIndexCondition();
    void notAliveSample();
    void ranks();
    int run();
};

bool ReadCall::nothingToDo() const {
    // The queue is unkeyed, so a handle other than nil matches nothing. In each of these cases run
    // returns success without touching the arrays or removing expired entries.
    return maxSamples == 0 || (handle != nullptr && !isNil(*handle)) ||
           !matches(viewMask, q->viewState) || !matches(instanceMask, q->instanceState) ||
           (queryCondition >= 0 && !querySlotHasSamples()) ||
           (q->polledFirst == nullptr && !q->notAliveSamplePresent);
}

bool ReadCall::querySlotHasSamples() const {
    const PRESPsReaderQueueQueryConditionContentFilterEntry *slot =
        activeQueryConditionSlot(q, queryCondition);
    // An inactive slot reads as empty. The not-alive sample counts in every active slot, so one
    // with an empty queue can still yield it.
    return slot != nullptr && (slot->filterQueueCount > 0 || q->notAliveSamplePresent);
}

bool ReadCall::getArrays() {
    if (*data == nullptr) {
        *data = static_cast<void **>(REDAFastBufferPool_getBufferWithSize(q->ptrArrayPool, -1));
        if (*data == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "data array");
            return false;
        }
        // Recorded before the second array is tried, so that a failure there gives this one back.
        tookData = true;
        *dataCount = 0;
    }
    if (*infos == nullptr) {
        *infos = static_cast<Info **>(REDAFastBufferPool_getBufferWithSize(q->ptrArrayPool, -1));
        if (*infos == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "info array");
            giveBackArrays();
            return false;
        }
        tookInfos = true;
        *dataCount = 0;
    }
    return true;
}

void ReadCall::giveBackArrays() {
    if (tookData && *data != nullptr) {
        REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *data);
        *data = nullptr;
    }
    if (tookInfos && *infos != nullptr) {
        REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *infos);
        *infos = nullptr;
    }
    // Cleared so that a repeated call does not return an array twice.
    tookData = tookInfos = false;
}

Info *ReadCall::newInfo() {
    auto *info = static_cast<Info *>(REDAFastBufferPool_getBufferWithSize(q->infoPool, -1));
    if (info == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "info");
        setFail(PRES_RETURN_OUT_OF_RESOURCES);
        // Ends the walk instead of undoing it: the samples lent so far remain valid loans that the
        // caller has to finish.
        stop = true;
    }
    return info;
}

// Lends one sample; false when the walk ends here.
bool ReadCall::place(Entry *e, Sample *s) {
    // Kept aside, because sampleState becomes READ before the last test that needs the old value.
    const bool notRead = s->sampleState == PRES_SAMPLE_STATE_NOT_READ;
    // The read number is recorded first: when that fails, the sample stays
    // as it was and the walk ends with what was placed.
    if (q->property.reliability.acknowledgmentKind >= 2 && e->virtualWriter != nullptr &&
        q->virtualWriterList != nullptr &&
        !PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(
            q->virtualWriterList, e->virtualWriter, &s->originalWriterSn)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "Assert sequence number of read sample");
        setFail(PRES_RETURN_ERROR);
        stop = true;
        return false;
    }
    Info *info = newInfo();
    if (info == nullptr) {
        return false;
    }
    // Must precede the state changes below, so that a first read reports NOT_READ.
    fill(q, &info->info, e, s);
    // finish finds the sample through loanedSample and passes over infos whose queue is not its
    // own.
    info->loanedSample = s;
    info->queue = q;
    (*data)[position()] = s->userSample;
    (*infos)[position()] = info;
    ++added;
    // The entry's count keeps the entry from being returned; the sample's count keeps the single
    // sample after it has been unlinked.
    ++e->loanCount;
    ++s->loanCount;
    // A take removes the sample from its slots under its old state, while a first read moves it
    // from not read to read. Both rely on sampleState not being updated yet.
    if (take) {
        queryConditionsLeave(q, s, changed);
    } else if (notRead) {
        queryConditionsRead(q, s, changed);
    }
    if (notRead) {
        // With two unread samples, the first read raises readSampleCount to 1 and the entry enters
        // readEntryCount; the second raises it to 2, the list size, and the entry leaves
        // notReadEntryCount.
        if (e->readSampleCount++ == 0) {
            ++q->readEntryCount;
        }
        if (e->readSampleCount == sampleCount(e)) {
            --q->notReadEntryCount;
        }
    }
    if (take) {
        s->pruned = 1;
        --q->polledCount;
        // Whatever its earlier state, the sample has been counted as read by now. Taking the
        // single unread sample of an entry therefore moves the entry from not read to read above,
        // and out of read here.
        if (--e->readSampleCount == 0) {
            --q->readEntryCount;
        }
        // Unlinked last, since the comparison with sampleCount above needs the sample still in the
        // list. totalSampleCount keeps it until finish.
        REDAInlineList_removeNodeEA(&e->sampleList, &s->node);
    }
    s->sampleState = PRES_SAMPLE_STATE_READ;
    // Follows the new state, and is left out for a take, whose sample has already been removed
    // from the index.
    if (!take && notRead) {
        indexSampleStateChanged(q, s);
    }
    return true;
}

// Where the entry stands against the group iterator: behind it (read
// already), on it, or past it (the iterator moves on to it). The end, a
// sample of another queue or the not-alive sample ends the walk.
ReadCall::Gate ReadCall::groupGate(const Entry *e) {
    // Relies on entries and iterator both going up in reception number. With the iterator at 5,
    // entry 3 is skipped, entry 5 is lent, and entry 7 moves the iterator on until it stands at 7
    // or beyond.
    for (;;) {
        GroupSample *current = group->current;
        // Tested before entryOf, whose pointer arithmetic does not hold for the not-alive group
        // sample.
        if (current == nullptr || current->queue != q || current == &q->notAliveGroupSample) {
            return Gate::stop;
        }
        const uint64_t at = entryOf(current)->receptionSequenceNumber;
        if (e->receptionSequenceNumber < at) {
            return Gate::skip;
        }
        if (e->receptionSequenceNumber == at) {
            return Gate::lend;
        }
        PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(group, sampleMask, viewMask,
                                                                 instanceMask);
    }
}

// Group order from the worker's iterator while it holds samples: -1 not in
// group order, 0 the turn of another queue (nothing to return), 1 from
// *start. False on failure.
int ReadCall::groupOrder(Entry **start) {
    // Group order applies from access scope 2 up and to plain reads; query and index conditions
    // bring their own order.
    if (q->property.presentation.accessScope < 2 || q->virtualWriterList == nullptr ||
        queryCondition >= 0 || indexCondition != nullptr) {
        return -1;
    }
    int32_t failed = 0;
    GroupIterator *it = PRESReaderQueueVirtualWriterList_getGroupSampleIterator(
        q->virtualWriterList, worker, &failed);
    if (failed) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "worker-specific object");
        // -2 stands for failure, and run turns it into a result of 0.
        return -2;
    }
    PRESPsReaderQueueGroupSampleList *list = &q->virtualWriterList->groupSampleList;
    if (it == nullptr || it->list != list || REDAInlineList_getSize(&list->samples) == 0) {
        return -1;
    }
    PRESPsReaderQueueGroupSampleIterator_reposition(it, sampleMask, viewMask, instanceMask);
    // Another queue holds the next sample in commit order, so this one returns nothing until the
    // iterator has moved past it.
    if (it->current == nullptr || it->current->queue != q) {
        return 0;
    }
    // A null start skips the entry walk when the not-alive sample is next. When unread samples
    // alone are wanted, the walk starts at firstUnreadEntry and groupGate skips forward to the
    // iterator's entry.
    group = it;
    *start = it->current == &q->notAliveGroupSample     ? nullptr
             : sampleMask == PRES_SAMPLE_STATE_NOT_READ ? q->firstUnreadEntry
                                                        : entryOf(it->current);
    return 1;
}

void ReadCall::visitEntry(Entry *e) {
    // Checked before the group gate, so an expired entry goes even when it is not its turn.
    if (reached(now, e->lifespanExpiry)) {
        removePolledEntry(q, e);
        return;
    }
    if (group != nullptr) {
        switch (groupGate(e)) {
        case Gate::stop:
            groupTurnOver = true;
            return;
        case Gate::skip:
            return;
        case Gate::lend:
            break;
        }
    }
    const int32_t before = added;
    REDAInlineListNode *node = REDAInlineList_getFirst(&e->sampleList);
    while (node != nullptr && added < room && !stop) {
        // A take unlinks the node, hence the successor is read beforehand.
        REDAInlineListNode *next = node->next;
        auto *s = reinterpret_cast<Sample *>(node);
        if (matches(sampleMask, s->sampleState) && !s->pruned) {
            place(e, s);
        }
        node = next;
    }
    // node is null when the whole entry was walked. When room ran out midway the iterator stays
    // where it is, so the next call goes on within the same entry.
    if (group != nullptr && added > before && node == nullptr && !stop) {
        // Read in group order: the iterator moves past it and it leaves the
        // group's order.
        PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(group, sampleMask, viewMask,
                                                                 instanceMask);
        leaveGroupList(q, &e->groupSample);
    }
    // May remove the entry, so e must not be used afterwards.
    afterSamples(e);
}

// An entry left without samples goes; one with nothing left unread is no
// longer the first unread.
void ReadCall::afterSamples(Entry *e) {
    // The usual case is a take of the last sample. Its loan is still out, so removePolledEntry
    // unlinks the entry and finish gives it back.
    if (sampleCount(e) == 0) {
        removePolledEntry(q, e);
    } else if (q->firstUnreadEntry == e && e->readSampleCount == sampleCount(e)) {
        // Moves on by one entry. If that one is fully read as well, the pointer advances again
        // when a walk gets to this point with it.
        q->firstUnreadEntry = e->polledNext;
    }
}

// The samples of a query condition's filter queue, in its order. An
// entry's members follow one another (they join at its commit).
void ReadCall::visitQuerySlot(PRESPsReaderQueueQueryConditionContentFilterEntry *slot) {
    using Member = PRESPsReaderQueueSampleFilterMemberNode;
    REDAInlineListNode *node = REDAInlineList_getFirst(&slot->filterQueue);
    // Count and list disagree, which is reported as an error rather than as an empty result.
    if (node == nullptr && slot->filterQueueCount > 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "filter has non-zero size but no samples");
        setFail(PRES_RETURN_NOT_FOUND);
        stop = true;
        return;
    }
    while (node != nullptr && added < room && !stop) {
        // A take returns this member node to the pool inside place, so the successor is needed
        // first.
        REDAInlineListNode *next = node->next;
        Sample *s = reinterpret_cast<Member *>(node)->sample;
        if (s == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "filterNode has NULL sample");
            node = next;
            continue;
        }
        Entry *e = s->entry;
        if (reached(now, e->lifespanExpiry)) {
            // Removing the entry returns its member nodes, next possibly among them. For members
            // A1, A2, B1 with A expired, next moves from A2 to B1 before the removal. This holds
            // because members of one entry are adjacent.
            while (next != nullptr && reinterpret_cast<Member *>(next)->sample != nullptr &&
                   reinterpret_cast<Member *>(next)->sample->entry == e) {
                next = next->next;
            }
            removePolledEntry(q, e);
            node = next;
            continue;
        }
        if (matches(sampleMask, s->sampleState) && !s->pruned) {
            place(e, s);
        }
        afterSamples(e);
        node = next;
    }
}

// The samples the index manager lists for the index condition, in the
// index's order, through a temporary array. An expired entry goes, its
// other samples struck from the array first.
void ReadCall::visitIndexCondition() {
    if (room <= 0) {
        return;
    }
    auto **found = static_cast<void **>(REDAFastBufferPool_getBufferWithSize(q->ptrArrayPool, -1));
    if (found == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reader queue sample array");
        stop = true;
        return;
    }
    int32_t count = 0;
    // At most room samples are asked for. Those skipped later for their state or an expired entry
    // are not replaced, so fewer than room may be lent.
    PRESReaderQueueIndexManager_getSamplesWithCondition(q->indexManager, found, &count, room,
                                                        indexCondition);
    PRESReaderQueueIndexedSampleIterator it{};
    PRESReaderQueueIndexedSampleIterator_init(&it, found, count);
    void *first = PRESReaderQueueIndexedSampleIterator_next(&it);
    if (count > 0 && first == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "index has non-zero size but no samples");
        setFail(PRES_RETURN_NOT_FOUND);
        stop = true;
    }
    for (void *next = first; added < room && !stop;
         next = PRESReaderQueueIndexedSampleIterator_next(&it)) {
        // Null can mean the end of the array or a struck place; comparing position with count
        // tells them apart.
        if (next == nullptr) {
            if (it.position >= it.count) {
                break;
            }
            continue; // struck with its expired entry
        }
        auto *s = static_cast<Sample *>(next);
        Entry *e = s->entry;
        if (reached(now, e->lifespanExpiry)) {
            // The removal may give the entry's samples back to the pool, so places still to be
            // visited that point to them are nulled first. With A1, B1, A2 and A expired, A2 is
            // struck and B1 can still be lent.
            for (int32_t k = it.position; k < count; ++k) {
                if (found[k] != nullptr && static_cast<Sample *>(found[k])->entry == e) {
                    found[k] = nullptr;
                }
            }
            removePolledEntry(q, e);
            continue;
        }
        if (matches(sampleMask, s->sampleState) && !s->pruned) {
            place(e, s);
        }
        afterSamples(e);
    }
    // Failures after the array was obtained also end up here, so it goes back to the pool in those
    // cases too.
    REDAFastBufferPool_returnBuffer(q->ptrArrayPool, found);
}

void ReadCall::notAliveSample() {
    // Comes after the entries and needs room left. A query condition does not exclude this sample,
    // an index condition does, and in group order the iterator must stand on it.
    if (added >= room || stop || !q->notAliveSamplePresent || indexCondition != nullptr ||
        !matches(sampleMask, q->notAliveSampleState) ||
        (group != nullptr && group->current != &q->notAliveGroupSample)) {
        return;
    }
    // The shared sample fills the data place, since the not-alive sample has no data of its own;
    // validData 0 tells the application so.
    if (q->sharedSample == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "shared instance");
        setFail(PRES_RETURN_OUT_OF_RESOURCES);
        return;
    }
    Info *info = newInfo();
    if (info == nullptr) {
        return;
    }
    fillNotAlive(q, &info->info);
    // Null tells finish that there is no sample or entry loan to undo.
    info->loanedSample = nullptr;
    info->queue = q;
    (*data)[position()] = q->sharedSample;
    (*infos)[position()] = info;
    ++added;
    const bool read = q->notAliveSampleState == PRES_SAMPLE_STATE_READ;
    // The iterator moves on before a take removes the sample from the list it stands in.
    if (group != nullptr) {
        PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(group, sampleMask, viewMask,
                                                                 instanceMask);
    }
    if (take) {
        removeNotAliveSample(q, changed);
    } else if (!read) {
        // A first read moves the sample from not read to read in the slots and in the entry
        // counts, where it stands as one entry.
        queryConditionsNotAliveRead(q, changed);
        --q->notReadEntryCount;
        ++q->readEntryCount;
    }
    // Set last, because the count changes above depend on the old state.
    q->notAliveSampleState = PRES_SAMPLE_STATE_READ;
}

void ReadCall::ranks() {
    if (added == 0) {
        return;
    }
    const int32_t last = position() - 1;
    const PRESSampleInfo &lastInfo = (*infos)[last]->info;
    const int32_t lastGenerations = pavo::pres::generationSum(lastInfo.disposedGenerationCount,
                                                              lastInfo.noWritersGenerationCount);
    const int32_t queueGenerations =
        pavo::pres::generationSum(q->disposedGenerationCount, q->noWritersGenerationCount);
    const int32_t viewBefore = q->viewState;
    // Samples that came with the arrays keep their ranks. Three added samples get sample ranks 2,
    // 1 and 0; the generation ranks relate each sample to the last one lent and to the queue's
    // present counts.
    for (int32_t k = onEntry; k <= last; ++k) {
        PRESSampleInfo &info = (*infos)[k]->info;
        const int32_t own =
            pavo::pres::generationSum(info.disposedGenerationCount, info.noWritersGenerationCount);
        info.sampleRank = last - k;
        info.generationRank = pavo::pres::generationsBetween(lastGenerations, own);
        info.absoluteGenerationRank = pavo::pres::generationsBetween(queueGenerations, own);
        // A sample of the current generation was lent, so the instance is no longer new. The infos
        // of this call keep the view state that was copied into them earlier.
        if (info.absoluteGenerationRank == 0) {
            q->viewState = PRES_VIEW_STATE_NOT_NEW;
        }
    }
    // One update after the loop is enough: the view state enters into the bits of every active
    // slot, so all of them are marked.
    if (q->viewState != viewBefore) {
        PRESPsReaderQueue_updateInstanceStateInIndexManager(q);
        queryConditionsStateChanged(q, changed);
    }
}

int ReadCall::run() {
    setFail(PRES_RETURN_OK);
    if (nothingToDo()) {
        return 1;
    }
    if (!getArrays()) {
        return 0;
    }
    onEntry = *dataCount;
    const int32_t perRead = q->property.maxSamplesPerRead;
    const int32_t max = maxSamples < 0 || maxSamples > perRead ? perRead : maxSamples;
    const int64_t available =
        int64_t{onEntry} + q->polledCount + (q->notAliveSamplePresent ? 1 : 0);
    // Computed in 64 bits so that the sum cannot overflow. With 2 samples on entry, 5 committed
    // and a not-alive one, 8 are available; with max 6, room is 6 - 2 = 4.
    room = static_cast<int32_t>(available < max ? available : max) - onEntry;
    now = nowOf(q);
    Entry *e = sampleMask == PRES_SAMPLE_STATE_NOT_READ ? q->firstUnreadEntry : q->polledFirst;
    const int groupStart = groupOrder(&e);
    // The turn of another queue is a success without samples, a missing iterator a failure.
    // Borrowed arrays go back in both cases.
    if (groupStart == -2 || groupStart == 0) {
        *infoCount = *dataCount;
        giveBackArrays();
        return groupStart == 0 ? 1 : 0;
    }
    if (indexCondition != nullptr) {
        visitIndexCondition();
        e = nullptr;
    } else if (PRESPsReaderQueueQueryConditionContentFilterEntry *slot =
                   queryCondition >= 0 ? activeQueryConditionSlot(q, queryCondition) : nullptr) {
        // A negative index does not get here, and an index without an active slot was already
        // turned away by nothingToDo.
        visitQuerySlot(slot);
        e = nullptr;
    }
    while (e != nullptr && added < room && !stop && !groupTurnOver) {
        // Read beforehand, because visitEntry may give the entry back.
        Entry *next = e->polledNext;
        visitEntry(e);
        e = next;
    }
    // The order matters: ranks needs the last info in place, and it may change the view state from
    // which the refreshed words are built.
    notAliveSample();
    ranks();
    queryConditionsRefresh(q, changed);
    // Counts infos, the not-alive one included; finish subtracts them again.
    q->loanCount += added;
    *dataCount = position();
    *infoCount = position();
    // With nothing lent, a caller that passed null pointers gets null back and has no arrays to
    // return.
    if (added == 0) {
        giveBackArrays();
    }
    return 1;
}

} // namespace

extern "C" {

// Result 0 is kept for missing arguments, arrays that could not be obtained and a failed group
// iterator. Trouble while placing samples comes back as 1 with failReason set, and samples lent
// before it must still be finished.
int PRESPsReaderQueue_readOrTake(Queue *q, int32_t *failReason, void ***dataArray,
                                 int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                                 int32_t maxSamples, const PRESInstanceHandle *instanceHandle,
                                 int32_t sampleStateMask, int32_t viewStateMask,
                                 int32_t instanceStateMask, int32_t queryConditionIndex,
                                 const PRESReaderQueueIndexCondition *indexCondition,
                                 uint32_t *stateBits, uint32_t *changedQueryConditions, int take,
                                 REDAWorker *worker) {
    if (changedQueryConditions != nullptr) {
        *changedQueryConditions = 0;
    }
    if (q == nullptr || dataArray == nullptr || dataCount == nullptr || infoArray == nullptr ||
        infoCount == nullptr) {
        return 0;
    }
    ReadCall call{q,
                  failReason,
                  dataArray,
                  dataCount,
                  infoArray,
                  infoCount,
                  maxSamples,
                  instanceHandle,
                  sampleStateMask,
                  viewStateMask,
                  instanceStateMask,
                  queryConditionIndex,
                  indexCondition,
                  take != 0};
    call.worker = worker;
    call.changed = changedQueryConditions;
    const int result = call.run();
    // Read after run, so that expired entries, new loans and a changed view state are reflected.
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return result;
}

int PRESPsReaderQueue_read(Queue *q, int32_t *failReason, void ***dataArray, int32_t *dataCount,
                           Info ***infoArray, int32_t *infoCount, int32_t maxSamples,
                           int32_t sampleStateMask, int32_t viewStateMask,
                           int32_t instanceStateMask, int32_t queryConditionIndex,
                           const PRESReaderQueueIndexCondition *indexCondition, uint32_t *stateBits,
                           uint32_t *changedQueryConditions, REDAWorker *worker) {
    return PRESPsReaderQueue_readOrTake(q, failReason, dataArray, dataCount, infoArray, infoCount,
                                        maxSamples, nullptr, sampleStateMask, viewStateMask,
                                        instanceStateMask, queryConditionIndex, indexCondition,
                                        stateBits, changedQueryConditions, 0, worker);
}

int PRESPsReaderQueue_take(Queue *q, int32_t *failReason, void ***dataArray, int32_t *dataCount,
                           Info ***infoArray, int32_t *infoCount, int32_t maxSamples,
                           int32_t sampleStateMask, int32_t viewStateMask,
                           int32_t instanceStateMask, int32_t queryConditionIndex,
                           const PRESReaderQueueIndexCondition *indexCondition, uint32_t *stateBits,
                           uint32_t *changedQueryConditions, REDAWorker *worker) {
    return PRESPsReaderQueue_readOrTake(q, failReason, dataArray, dataCount, infoArray, infoCount,
                                        maxSamples, nullptr, sampleStateMask, viewStateMask,
                                        instanceStateMask, queryConditionIndex, indexCondition,
                                        stateBits, changedQueryConditions, 1, worker);
}

int PRESPsReaderQueue_readInstance(Queue *q, int32_t *failReason, void ***dataArray,
                                   int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                                   int32_t maxSamples, int32_t sampleStateMask,
                                   int32_t viewStateMask, int32_t instanceStateMask,
                                   int32_t queryConditionIndex,
                                   const PRESInstanceHandle *instanceHandle, uint32_t *stateBits,
                                   uint32_t *changedQueryConditions, REDAWorker *worker) {
    // No index condition is passed on, and a handle other than nil yields success without samples.
    return PRESPsReaderQueue_readOrTake(q, failReason, dataArray, dataCount, infoArray, infoCount,
                                        maxSamples, instanceHandle, sampleStateMask, viewStateMask,
                                        instanceStateMask, queryConditionIndex, nullptr, stateBits,
                                        changedQueryConditions, 0, worker);
}

int PRESPsReaderQueue_takeInstance(Queue *q, int32_t *failReason, void ***dataArray,
                                   int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                                   int32_t maxSamples, int32_t sampleStateMask,
                                   int32_t viewStateMask, int32_t instanceStateMask,
                                   int32_t queryConditionIndex,
                                   const PRESInstanceHandle *instanceHandle, uint32_t *stateBits,
                                   uint32_t *changedQueryConditions, REDAWorker *worker) {
    return PRESPsReaderQueue_readOrTake(q, failReason, dataArray, dataCount, infoArray, infoCount,
                                        maxSamples, instanceHandle, sampleStateMask, viewStateMask,
                                        instanceStateMask, queryConditionIndex, nullptr, stateBits,
                                        changedQueryConditions, 1, worker);
}

// One instance: the next instance is the instance itself.
int PRESPsReaderQueue_readNextInstance(Queue *q, int32_t *failReason, void ***dataArray,
                                       int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                                       int32_t maxSamples, int32_t sampleStateMask,
                                       int32_t viewStateMask, int32_t instanceStateMask,
                                       int32_t queryConditionIndex,
                                       const PRESInstanceHandle *instanceHandle,
                                       uint32_t *stateBits, uint32_t *changedQueryConditions,
                                       REDAWorker *worker) {
    return PRESPsReaderQueue_readInstance(q, failReason, dataArray, dataCount, infoArray, infoCount,
                                          maxSamples, sampleStateMask, viewStateMask,
                                          instanceStateMask, queryConditionIndex, instanceHandle,
                                          stateBits, changedQueryConditions, worker);
}

int PRESPsReaderQueue_takeNextInstance(Queue *q, int32_t *failReason, void ***dataArray,
                                       int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                                       int32_t maxSamples, int32_t sampleStateMask,
                                       int32_t viewStateMask, int32_t instanceStateMask,
                                       int32_t queryConditionIndex,
                                       const PRESInstanceHandle *instanceHandle,
                                       uint32_t *stateBits, uint32_t *changedQueryConditions,
                                       REDAWorker *worker) {
    return PRESPsReaderQueue_takeInstance(q, failReason, dataArray, dataCount, infoArray, infoCount,
                                          maxSamples, sampleStateMask, viewStateMask,
                                          instanceStateMask, queryConditionIndex, instanceHandle,
                                          stateBits, changedQueryConditions, worker);
}

int PRESPsReaderQueue_readOrTakeNextSample(Queue *q, int32_t *copied, void *userSample,
                                           PRESSampleInfo *sampleInfo, uint32_t *stateBits,
                                           uint32_t *changedQueryConditions, int take,
                                           REDAWorker *worker) {
    if (copied != nullptr) {
        *copied = 0;
    }
    // Null pointers make readOrTake borrow both arrays from the pool.
    void **data = nullptr;
    Info **infos = nullptr;
    int32_t dataCount = 0;
    int32_t infoCount = 0;
    int32_t failReason = PRES_RETURN_OK;
    // Asks for one unread sample in any view or instance state, without query or index condition.
    if (!PRESPsReaderQueue_readOrTake(q, &failReason, &data, &dataCount, &infos, &infoCount, 1,
                                      nullptr, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, nullptr,
                                      stateBits, changedQueryConditions, take, worker)) {
        return 0;
    }
    // copied, not the result, tells whether a sample was found: an empty queue gives 1 with copied
    // left at 0.
    int result = failReason == PRES_RETURN_OUT_OF_RESOURCES ? 0 : 1;
    if (infoCount == 1) {
        const Info *info = infos[0];
        const PRESTypePlugin *tp = q->base.typePlugin;
        // Without valid data userSample stays untouched and just the info is copied.
        if (info->info.validData == 1 &&
            (tp == nullptr || tp->copySample == nullptr ||
             !tp->copySample(q->typePluginEndpointData, userSample, data[0]))) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy Sample");
            result = 0;
        } else if (PRESSampleInfo_copy(sampleInfo, &info->info) == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy SampleInfo");
            result = 0;
        } else if (copied != nullptr) {
            *copied = 1;
        }
        // Runs after a failed copy as well, or the loan would stay open. The sample remains read
        // or taken in that case.
        PRESPsReaderQueue_finish(q, infos, 1, stateBits, changedQueryConditions, worker);
    }
    // Null arrays are passed over, as happens when nothing was lent.
    PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    return result;
}

int PRESPsReaderQueue_readNextSample(Queue *q, int32_t *copied, void *userSample,
                                     PRESSampleInfo *sampleInfo, uint32_t *stateBits,
                                     uint32_t *changedQueryConditions, REDAWorker *worker) {
    return PRESPsReaderQueue_readOrTakeNextSample(q, copied, userSample, sampleInfo, stateBits,
                                                  changedQueryConditions, 0, worker);
}

int PRESPsReaderQueue_takeNextSample(Queue *q, int32_t *copied, void *userSample,
                                     PRESSampleInfo *sampleInfo, uint32_t *stateBits,
                                     uint32_t *changedQueryConditions, REDAWorker *worker) {
    return PRESPsReaderQueue_readOrTakeNextSample(q, copied, userSample, sampleInfo, stateBits,
                                                  changedQueryConditions, 1, worker);
}

} // extern "C"

namespace {

// Raises a virtual writer's taken mark and writes its row when it rose.
void raiseTaken(Queue *q, PRESReaderQueueVirtualWriter *vw, const REDASequenceNumber &sn) {
    // The mark only rises: at 7, the numbers 5 and 7 are ignored, while 9 is stored and persisted.
    // A mark still unknown accepts any known number.
    if (vw == nullptr || snIsUnknown(sn) ||
        (!snIsUnknown(vw->lastTakenVirtualSn) &&
         REDASequenceNumber_compare(&sn, &vw->lastTakenVirtualSn) <= 0)) {
        return;
    }
    vw->lastTakenVirtualSn = sn;
    // A failed write is logged, and the raised mark stays in memory.
    if (!PRESReaderQueueVirtualReader_persistVirtualWriter(q->virtualReader, vw, 1)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s\n",
                                  "error persisting virtual writer state");
    }
}

// Without acknowledgement, what the application finished is the durable
// reader state: the virtual writers' taken marks, last info first.
void persistTakenState(Queue *q, Info **infos, int32_t count) {
    if (q->virtualWriterList == nullptr || q->property.reliability.acknowledgmentKind != 0 ||
        !PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader)) {
        return;
    }
    // Going backwards saves writes: when samples 3, 4 and 5 of one writer are finished together, 5
    // raises the mark and 4 and 3 no longer do.
    for (int32_t i = count - 1; i >= 0; --i) {
        const Info *info = infos[i];
        const auto *s = info != nullptr && info->queue == q
                            ? static_cast<Sample *>(info->loanedSample)
                            : nullptr;
        // Passes over infos of other queues and the not-alive sample, which has no loaned sample.
        if (s == nullptr) {
            continue;
        }
        raiseTaken(q, s->entry->virtualWriter, s->originalWriterSn);
        // Each target carries its own virtual writer and number; the loop is bounded by the array
        // size as well as by the count.
        for (int32_t t = 0; t < s->ackTargetCount && t < PRES_PS_READER_QUEUE_MAX_ACK_TARGETS;
             ++t) {
            raiseTaken(q, s->ackTargets[t].virtualWriter, s->ackTargets[t].sn);
        }
    }
}

} // namespace

extern "C" {

// Goes over infos first for acknowledgement or persistence and then for the loans. The first part
// reads samples and entries that the second may return to the pool, so the order must stay.
uint32_t PRESPsReaderQueue_finish(Queue *q, Info **infos, int32_t count, uint32_t *stateBits,
                                  uint32_t *changedQueryConditions, REDAWorker *worker) {
    if (changedQueryConditions != nullptr) {
        *changedQueryConditions = 0;
    }
    if (q == nullptr) {
        return 0;
    }
    if (infos != nullptr) {
        persistTakenState(q, infos, count);
    }
    // Kind 1 acknowledges at finish. Kind 0 is served by persistTakenState above, and from 2 up
    // place recorded the read number when it lent the sample.
    if (infos != nullptr && q->virtualWriterList != nullptr &&
        q->property.reliability.acknowledgmentKind == 1) {
        // With durable state each writer whose acknowledgement changed is
        // written once.
        const bool persists =
            PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader);
        std::vector<PRESReaderQueueVirtualWriter *> changedWriters;
        for (int32_t i = 0; i < count; ++i) {
            const Info *info = infos[i];
            const auto *s = info != nullptr && info->queue == q
                                ? static_cast<Sample *>(info->loanedSample)
                                : nullptr;
            if (s == nullptr || s->entry->virtualWriter == nullptr) {
                continue;
            }
            int32_t changed = 0;
            if (!PRESPsReaderQueue_acknowledgeVirtualSample(q, &changed, s->entry->virtualWriter,
                                                            nullptr, &s->originalWriterSn, nullptr,
                                                            0, worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s\n",
                                          "error acknowledging sample");
            } else if (changed && persists &&
                       std::find(changedWriters.begin(), changedWriters.end(),
                                 s->entry->virtualWriter) == changedWriters.end()) {
                changedWriters.push_back(s->entry->virtualWriter);
            }
        }
        // Ten samples of one writer thus lead to a single write, made after all of them are
        // acknowledged.
        for (PRESReaderQueueVirtualWriter *vw : changedWriters) {
            if (!PRESReaderQueueVirtualReader_persistVirtualWriter(q->virtualReader, vw, 1)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s\n",
                                          "error persisting virtual writer");
            }
        }
    }
    const MOXNtpTime now = nowOf(q);
    bool expired = false;
    int32_t mine = 0;
    for (int32_t i = 0; infos != nullptr && i < count; ++i) {
        Info *info = infos[i];
        if (info == nullptr || info->queue != q) {
            continue;
        }
        ++mine;
        auto *s = static_cast<Sample *>(info->loanedSample);
        if (s != nullptr) {
            Entry *e = s->entry;
            // An entry still in the queue is merely noted. The removal follows in one pass after
            // the loop, when the loans of this call are given back and unlent entries can be
            // returned at once.
            if (!s->pruned && !e->removed && reached(now, e->lifespanExpiry)) {
                expired = true;
            }
            --e->loanCount;
            --s->loanCount;
            // A linked sample stays in the queue for later reads. One that was taken, or whose
            // entry was removed, goes when its last loan ends; a sample lent by two reads needs
            // both infos finished.
            if (s->loanCount == 0 && s->node.list == nullptr && (s->pruned || e->removed)) {
                releaseUnlinked(q, s);
            }
            // A removed entry goes back with its last loan, with what it
            // still holds.
            if (e->removed && e->loanCount == 0) {
                // Samples released on their own are no longer in the list, so they are not
                // subtracted a second time.
                q->totalSampleCount -= sampleCount(e);
                PRESPsReaderQueue_returnQueueEntry(q, e);
            }
        }
        returnInfo(q, info);
        // Cleared so that finishing the same array again passes over this place.
        infos[i] = nullptr;
    }
    // Infos that were null or belong to another queue are not in mine.
    q->loanCount -= mine;
    if (expired) {
        removeExpiredEntries(q, now);
    }
    // Taken after the expiry pass, so the bits describe what is left in the queue.
    const uint32_t bits = PRESPsReaderQueue_getStatusBits(q);
    if (stateBits != nullptr) {
        *stateBits = bits;
    }
    return bits;
}

// Yields both arrays or none: if the second cannot be had, the first goes back and its pointer is
// nulled.
int PRESPsReaderQueue_getSampleArrays(Queue *q, Info ***infoArray, void ***dataArray) {
    *dataArray = static_cast<void **>(REDAFastBufferPool_getBufferWithSize(q->ptrArrayPool, -1));
    if (*dataArray == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "data array");
        return 0;
    }
    *infoArray = static_cast<Info **>(REDAFastBufferPool_getBufferWithSize(q->ptrArrayPool, -1));
    if (*infoArray == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "info array");
        REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArray);
        *dataArray = nullptr;
        return 0;
    }
    return 1;
}

// Returns the arrays alone, so the infos in them must have gone through finish before. Either
// pointer may be null on its own.
void PRESPsReaderQueue_returnSampleArrays(Queue *q, Info ***infoArray, void ***dataArray) {
    if (infoArray != nullptr && *infoArray != nullptr) {
        REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *infoArray);
        *infoArray = nullptr;
    }
    if (dataArray != nullptr && *dataArray != nullptr) {
        REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArray);
        *dataArray = nullptr;
    }
}

// Looks at lent infos, the not-alive one included, and not at borrowed arrays.
int PRESPsReaderQueue_hasOutstandingLoans(const Queue *q) {
    return q->loanCount != 0 ? 1 : 0;
}

// Samples that were read but not taken are still included; taken ones are not, even while they are
// lent.
int32_t PRESPsReaderQueue_getPolledCount(const Queue *q) {
    return q->polledCount;
}

void PRESPsReaderQueue_getQueueStatus(const Queue *q, PRESPsReaderQueueStatus *status) {
    status->polledSampleCount = q->polledCount;
    // Can exceed polledCount, since a taken sample leaves this total when finish releases it and
    // not at the take.
    status->totalSampleCount = q->totalSampleCount;
    status->entryCount = q->entryCount;
}

void PRESPsReaderQueueRemoteWriterQueue_getQueueStatus(
    const PRESPsReaderQueueRemoteWriterQueue *w, PRESPsReaderQueueRemoteWriterQueueStatus *status) {
    status->sampleCount = w->sampleCount;
    status->pendingSampleCount = w->pendingSampleCount;
}

} // extern "C"
