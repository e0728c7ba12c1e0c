// Read, take and loans of the keyed reader queue: the committed samples the
// masks, an instance, a query condition or an index condition select, lent
// with their sample information out of the queue's pools and given back with
// finish.
#include <bit>
#include <cstddef>
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "pres/generationCount.hpp"
#include "pres/instanceHandle.hpp"
#include "pres/pres_common.h"
#include "pres/pres_readerQueueIndex.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "pres/pres_typePlugin.h"
#include "readerQueue/ReaderQueueI.h"
#include "reda/fastBuffer.hpp"
#include "reda/reda_fastBuffer.h"

using pavo::pres::collator::kSubmodule;
using pavo::pres::collator::snIsUnknown;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Keyed = PRESCstReaderCollatorKeyedEntry;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
using Info = PRESLoanedSampleInfo;

// A seconds value of 0xFFFFFFFF or more stands for a time that does not come. Callers test this
// first, so the clock is not read for entries that cannot expire.
bool finite(const MOXNtpTime &t) {
    return t.sec < 0xFFFFFFFFll;
}

// The limit itself counts as reached: an entry that expires at 20 s is expired at exactly 20 s.
bool reached(const MOXNtpTime &now, const MOXNtpTime &at) {
    return MOXNtpTime_compare(now, at) >= 0;
}

// A mask of -1 accepts any state; otherwise one shared bit is enough, so a mask of 3 accepts the
// states 1 and 2.
bool matches(int32_t mask, int32_t state) {
    return mask == -1 || (mask & state) != 0;
}

using GroupSample = PRESPsReaderQueueGroupSample;
using GroupIterator = PRESPsReaderQueueGroupSampleIterator;

// The entry a group sample of this queue is embedded in.
Entry *entryOf(GroupSample *g) {
    // Steps back from the embedded member to the start of its entry. This holds just for group
    // samples of this kind of queue, so the callers compare the sample's queue with their own
    // first.
    return reinterpret_cast<Entry *>(reinterpret_cast<char *>(g) - offsetof(Entry, groupSample));
}

void octets(PRESOctetGuid *out, const MIGRtpsGuid &guid) {
    pavo::pres::guidToOctets(*out, guid);
}

// An anonymous DATA's entry: its sender's GUID without a writer queue or a
// virtual writer (a locally added sample has both GUIDs the caller's).
bool sentAnonymously(const Entry &e) {
    return e.hasRemoteWriterQueue == 0 && !pavo::pres::collator::isZeroGuid(e.writerGuid) &&
           pavo::pres::collator::isZeroGuid(e.writerVirtualGuid);
}

// The sample information of one lent sample.
void fill(PRESCstReaderCollator *c, PRESSampleInfo *info, const Sample *s, const Entry *e,
          const Registered *r) {
    // The states are copied as they stand before this read changes them: lend calls this before it
    // marks the sample read, and ranks moves the view state after the walk. A first read therefore
    // reports a sample as not read and its instance as new.
    info->sampleState = s->sampleState;
    info->viewState = r->viewState;
    info->instanceState = r->instanceState;
    // A sample without a source time gets seconds -1 and a fraction of all ones, which cannot be
    // mistaken for the valid time zero.
    if (s->sourceTimestampSet) {
        info->sourceTimestamp = pavo::pres::rq::sampleInfoTime(s->sourceTimestamp);
    } else {
        info->sourceTimestamp = PRESSampleInfoTime{-1, 0xFFFFFFFFu};
    }
    std::memcpy(info->instanceHandle.keyHash, e->keyHash.value,
                sizeof(info->instanceHandle.keyHash));
    info->instanceHandle.length = e->keyHash.length;
    info->instanceHandle.kind = e->keyHashKind;
    // An anonymous sender has a publication handle but no virtual identity: its GUID fills the
    // handle here, while the two virtual GUIDs further down are zeroed. A locally added sample
    // gets a zero handle with its length still 16.
    const bool identity = e->hasRemoteWriterQueue != 0;
    if (identity || sentAnonymously(*e)) {
        pavo::pres::guidToHandle(info->publicationHandle, e->writerGuid);
    } else {
        std::memset(info->publicationHandle.keyHash, 0, 16);
        info->publicationHandle.length = 16;
        info->publicationHandle.kind = 0;
    }
    // These are the instance's generations as recorded in the entry, not its current ones; ranks
    // compares the two later.
    info->disposedGenerationCount = e->disposedGenerationCount;
    info->noWritersGenerationCount = e->noWritersGenerationCount;
    // Placeholders: the ranks depend on how many samples of the instance follow in the same
    // result, which is known after the walk.
    info->sampleRank = 0;
    info->generationRank = 0;
    info->absoluteGenerationRank = 0;
    info->validData = static_cast<int8_t>(s->validData ? 1 : 0);
    info->receptionTimestamp = pavo::pres::rq::sampleInfoTime(e->firstReceptionTimestamp);
    info->publicationSequenceNumber = e->sequenceNumber;
    info->receptionSequenceNumber = e->receptionSequenceNumber;
    if (identity) {
        octets(&info->publicationVirtualGuid, e->writerVirtualGuid);
        octets(&info->originalPublicationVirtualGuid, e->originalWriterGuid);
    } else {
        PRESOctetGuid_setZero(&info->publicationVirtualGuid);
        PRESOctetGuid_setZero(&info->originalPublicationVirtualGuid);
    }
    info->publicationVirtualSequenceNumber = s->sequenceNumber;
    info->originalPublicationVirtualSequenceNumber = s->virtualSequenceNumber;
    octets(&info->relatedOriginalPublicationVirtualGuid, s->relatedOriginalWriterGuid);
    info->relatedOriginalPublicationVirtualSequenceNumber = s->relatedOriginalSequenceNumber;
    info->flags = s->flags;
    octets(&info->sourceGuid, s->sourceGuid);
    octets(&info->relatedSourceGuid, s->relatedSourceGuid);
    octets(&info->relatedSubscriptionGuid, s->relatedReaderGuid);
    octets(&info->topicQueryGuid, c->property.topicQueryGuid);
    if (c->computeSampleHash) {
        std::memcpy(info->sampleHash, s->sampleHash, sizeof(info->sampleHash));
        info->sampleHashValid = 1;
    } else {
        info->sampleHashValid = 0;
    }
    info->sampleSignature = e->sampleSignature;
    info->encapsulationId = static_cast<uint16_t>(e->encapsulationId);
    info->relatedEpochHigh = s->relatedEpoch[0];
    info->relatedEpochLow = static_cast<uint32_t>(s->relatedEpoch[1]);
    // Set before the test, because finish returns a non-null pointer to the pool and info may
    // carry one from an earlier loan.
    info->coherentSetInfo = nullptr;
    if (c->coherentSetInfoPool != nullptr && !snIsUnknown(e->coherentSetSequenceNumber)) {
        auto *set = static_cast<PRESCoherentSetInfo *>(
            REDAFastBufferPool_getBufferWithSize(c->coherentSetInfoPool, -1));
        // Running out of these records does not stop the loan: the shortage is logged and the
        // sample goes out without coherent set information.
        if (set == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                "cannot get coherent set info for sample with original virtual SN (%d,%u) from "
                "coherent set identified by coherent set SN: (%d,%u) and group coherent set SN: "
                "(%d,%u)",
                s->virtualSequenceNumber.high, s->virtualSequenceNumber.low,
                e->coherentSetSequenceNumber.high, e->coherentSetSequenceNumber.low,
                e->groupCoherentSetSequenceNumber.high, e->groupCoherentSetSequenceNumber.low);
        } else {
            octets(&set->writerGuid, e->originalWriterGuid);
            set->coherentSetSequenceNumber = e->coherentSetSequenceNumber;
            set->groupCoherentSetSequenceNumber = e->groupCoherentSetSequenceNumber;
            set->coherentSetFlag = e->coherentSetState == 1 ? 1 : 0;
            info->coherentSetInfo = set;
        }
    }
}

// Where the walk finds its samples.
struct Source {
    // The query and index kinds deliver single samples through ahead. The other kinds walk entries
    // by their list links and leave ahead null.
    enum class Kind { instanceOrder, topicOrder, oneInstance, query, index, groupOrder } kind;
    // The query condition's walk, one sample ahead.
    PRESCstReaderCollatorQueryConditionIterator iterator{};
    // The sample to be handled next, already fetched. Looking one ahead lets walkEntry tell where
    // the samples of one entry end.
    Sample *ahead = nullptr;
    // The index condition's samples.
    void **indexSamples = nullptr;
    int32_t indexCount = 0;
    int32_t indexPosition = 0;

    Sample *peek() const { return ahead; }
    void advance() {
        // Does nothing for the kinds that walk entries. The index position moves past the sample
        // it delivers, so with indexCount 2 the third call yields null and ends the walk.
        if (kind == Kind::query) {
            ahead = PRESCstReaderCollatorQueryConditionIterator_nextSample(&iterator);
        } else if (kind == Kind::index) {
            ahead = indexPosition < indexCount
                        ? static_cast<Sample *>(indexSamples[indexPosition++])
                        : nullptr;
        }
    }
    // Past every sample of e (it is about to go).
    void skipEntry(const Entry *e) {
        // With a1, a2, b1 waiting and entry a about to go, ahead ends on b1. Left on a1 it would
        // point into freed storage.
        while (ahead != nullptr && ahead->entry == e) {
            advance();
        }
    }
    bool bySamples() const { return kind == Kind::query || kind == Kind::index; }
};

// The state of one read or take. run checks the limits, takes arrays, chooses a source and walks
// it; walkEntry picks the samples of an entry and lend hands them out. The walk fills the slots
// from start up to count and stops at limit. The leading members are initialized by position in
// readOrTake, so their order matters.
struct ReadCall {
    PRESCstReaderCollator *c;
    int32_t *failReason;
    int32_t *instanceFailReason;
    void ***dataArray;
    int32_t *dataCount;
    Info ***infoArray;
    int32_t *infoCount;
    int32_t maxSamples;
    const PRESInstanceHandle *instanceHandle;
    int32_t sampleMask;
    int32_t viewMask;
    int32_t instanceMask;
    int32_t query;
    const PRESReaderQueueIndexCondition *indexCondition;
    uint32_t *readConditionStates;
    uint32_t *changes;
    bool take;
    REDAWorker *worker;

    // Slots below start were filled before this call and are left alone; count is the next free
    // slot and limit the first one that may not be used. All three are positions in the arrays,
    // not numbers of new samples.
    int32_t start = 0;
    int32_t count = 0;
    int32_t limit = 0;
    // Tell the arrays taken from the pool by this call from those the caller brought; just the
    // former may be returned here.
    bool tookData = false;
    bool tookInfo = false;
    void **indexArray = nullptr;
    // Set when the walk had to stop for lack of a sample information record. The samples lent
    // before that stay lent, and the call succeeds with this as its reason.
    bool outOfResources = false;
    bool clockRead = false;
    MOXNtpTime now{};
    // Set in group order: the calling worker's position in the group's
    // commit order.
    GroupIterator *group = nullptr;

    // Clearing the pointer lets the exit paths call this without knowing whether the array was
    // taken or has gone back.
    void returnIndexArray() {
        if (indexArray != nullptr) {
            REDAFastBufferPool_returnBuffer(c->ptrArrayPool, static_cast<void *>(indexArray));
            indexArray = nullptr;
        }
    }
    void returnTakenArrays() {
        if (tookData && *dataArray != nullptr) {
            REDAFastBufferPool_returnBuffer(c->ptrArrayPool, static_cast<void *>(*dataArray));
            *dataArray = nullptr;
        }
        if (tookInfo && *infoArray != nullptr) {
            REDAFastBufferPool_returnBuffer(c->ptrArrayPool, static_cast<void *>(*infoArray));
            *infoArray = nullptr;
        }
        tookData = false;
        tookInfo = false;
    }
    // Used before the walk, when nothing has been lent, so there are arrays to return but no loans
    // to undo. The counts go back to what the caller had.
    int fail() {
        returnIndexArray();
        returnTakenArrays();
        *dataCount = start;
        *infoCount = start;
        if (readConditionStates != nullptr) {
            *readConditionStates = c->readConditionStates;
        }
        return 0;
    }
    // Also reached just before the walk, for reads that are valid but find nothing to deliver.
    // Unlike nothingToRead it has arrays to give back.
    int succeedEmpty() {
        returnIndexArray();
        if (count == start) {
            returnTakenArrays();
        }
        if (failReason != nullptr) {
            *failReason = outOfResources ? PRES_RETURN_OUT_OF_RESOURCES : PRES_RETURN_OK;
        }
        *dataCount = count;
        *infoCount = count;
        if (readConditionStates != nullptr) {
            *readConditionStates = c->readConditionStates;
        }
        return 1;
    }
    bool expired(const Entry *e) {
        if (!finite(e->expiryTime)) {
            return false;
        }
        // The clock is read at most once per call, at the first entry that can expire. The whole
        // walk is thus judged against one instant.
        if (!clockRead) {
            PRESCstReaderCollator_readClock(c, &now);
            clockRead = true;
        }
        return reached(now, e->expiryTime);
    }

    // Lends one sample; false ends the walk.
    bool lend(Sample *s, Entry *e, Registered *r) {
        // Samples with and without valid data draw on separate budgets. -1 is unlimited, 0 is used
        // up, and a positive value counts the loans still possible; finish adds one back by the
        // same rules.
        int32_t &budget = s->validData ? c->validLoanBudget : c->invalidLoanBudget;
        Info *info = nullptr;
        if (budget != 0) {
            info = static_cast<Info *>(pavo::reda::poolGet(c->infoPool));
        }
        // Both an empty budget and an empty pool end here, before anything about the sample has
        // changed, so it stays available for a later read.
        if (info == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "info");
            outOfResources = true;
            return false;
        }
        (*dataArray)[count] = s->userSample != nullptr ? s->userSample : c->sharedSample;
        (*infoArray)[count] = info;
        // Filled before the state changes below, so that the caller sees the sample as it was. The
        // two members set next let finish find the sample again and tell its own loans from those
        // of another queue.
        fill(c, &info->info, s, e, r);
        info->loanedSample = s;
        info->queue = c;
        if (budget > 0) {
            --budget;
        }
        // Three levels count the loan: instance, entry and sample. They go up before a take
        // removes the sample below, because its storage has to outlive the removal, and finish
        // lowers the same three.
        ++r->loanedCount;
        ++e->loanCount;
        ++s->loanCount;
        // A failure here is logged and the loan stands.
        if (!PRESCstReaderCollator_recordReadVirtualSample(c, e, s)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assert read sequence number");
        }
        const bool wasUnread = s->sampleState == PRES_SAMPLE_STATE_NOT_READ;
        if (take && wasUnread && c->queryConditionFilterMask == 0 && c->indexCount <= 0) {
            // With no query condition or index to move, an unread sample
            // taken leaves the read-condition counts as the unread sample it
            // is: marking it read first would only count it into the read
            // ones and straight out again. Read after, for its return.
            PRESCstReaderCollator_removeSampleFromCollatorEntry(c, nullptr, nullptr, e, s, changes,
                                                                "readOrTake", worker);
            s->sampleState = PRES_SAMPLE_STATE_READ;
        } else {
            if (wasUnread) {
                // The query counts move with the state, also for a take: the
                // removal below counts the sample out by its state.
                PRESCstReaderCollator_removeSampleFromQueryConditionCounts(c, e, s, changes);
                s->sampleState = PRES_SAMPLE_STATE_READ;
                // Follows the state change, while the query counts above were adjusted before it.
                // The loop below then counts the sample into its query conditions as a read one.
                PRESCstReaderCollator_markSampleReadInReadConditionCount(c, e);
                // Only the slots in use that hold the sample, lowest first.
                uint32_t slots =
                    c->queryConditionFilterMask & s->queryConditionBits &
                    pavo::pres::collator::querySlotsBelow(c->property.maxQueryConditionFilters);
                // Handles one set bit per turn: the lowest gives the slot, then it is cleared.
                // With a condition mask of 1101 and sample bits 0111, slots is 0101, and the turns
                // handle slot 0 and then slot 2.
                while (slots != 0) {
                    const int32_t slot = std::countr_zero(slots);
                    slots &= slots - 1u;
                    PRESCstReaderCollator_addReadSampleToQueryConditionCount(c, r, slot, changes);
                }
            }
            if (take) {
                // Out of the queue's bookkeeping; its storage stays until
                // finish.
                PRESCstReaderCollator_removeSampleFromCollatorEntry(c, nullptr, nullptr, e, s,
                                                                    changes, "readOrTake", worker);
            } else if (wasUnread && c->indexManager != nullptr) {
                // A sample that stays in the queue stays in the index too, so its new state has to
                // be passed on. A temporary record is enough, as the index is updated from its
                // information part.
                PRESLoanedSampleInfo indexInfo{};
                PRESCstReaderCollator_loanedSampleInfoForIndex(c, &indexInfo, s);
                PRESReaderQueueIndexManager_updateSample(c->indexManager, &indexInfo.info);
            }
        }
        // Scratch values for ranks: how many samples of the instance this call lent, and the
        // generations of the last one, since each loan overwrites the earlier values.
        ++r->readScratchCount;
        r->readScratchDisposed = e->disposedGenerationCount;
        r->readScratchNoWriters = e->noWritersGenerationCount;
        ++count;
        return true;
    }

    // After an entry's samples: an emptied entry goes; first-unread hints
    // move past a fully read one.
    void afterEntry(Entry *e) {
        // Returns at once after the removal, because e may no longer exist.
        if (pavo::pres::collator::sampleCountOf(e) == 0) {
            PRESCstReaderCollator_removeCollatorEntry(c, nullptr, nullptr, e, changes, 1,
                                                      "readOrTake", worker);
            return;
        }
        // The hints let a search for unread samples begin late, so they must not stay on an entry
        // that has none. The next entry is taken without testing it, so a hint may stand on a read
        // entry but does not pass an unread one.
        if (e->readSampleCount == pavo::pres::collator::sampleCountOf(e)) {
            if (c->firstUnreadEntry == e) {
                c->firstUnreadEntry = e->nextInTopicOrder;
            }
            Registered *r = e->instance;
            if (r != nullptr && r->firstUnreadEntry == e) {
                // The cast works because the node is the first member of the entry; at the end of
                // the list it yields null, meaning no unread entry.
                r->firstUnreadEntry = reinterpret_cast<Entry *>(e->node.next);
            }
        }
    }

    // All three masks must accept. The instance's view state is changed by ranks after the walk,
    // so the samples of a new instance meet the same view state throughout one call.
    bool qualifies(const Sample *s, const Registered *r) const {
        return matches(sampleMask, s->sampleState) && matches(viewMask, r->viewState) &&
               matches(instanceMask, r->instanceState);
    }

    enum class Gate { lend, skip, stop };
    // Where the entry stands against the group iterator: behind it (read
    // already), on it, or past it (the iterator moves on to it). Reaching
    // the end or a sample of another queue first ends this queue's turn.
    Gate groupGate(const Entry *e) {
        for (;;) {
            GroupSample *current = group->current;
            // The queue test also protects entryOf below, which may be applied to a group sample
            // of this queue only.
            if (current == nullptr || current->queue != c) {
                return Gate::stop;
            }
            const int order = REDASequenceNumber_compare(
                &e->receptionSequenceNumber, &entryOf(current)->receptionSequenceNumber);
            // With the iterator at 7, entry 5 is behind it and skipped, and entry 7 is lent. For
            // entry 9 the iterator moves on: landing on 9 lends it, landing on 11 skips it.
            if (order < 0) {
                return Gate::skip;
            }
            if (order == 0) {
                return Gate::lend;
            }
            PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(group, sampleMask, viewMask,
                                                                     instanceMask);
        }
    }

    // The samples of one entry; false ends the walk.
    bool walkEntry(Entry *e, Source &source) {
        Registered *r = e->instance;
        if (r == nullptr) {
            // Query and index walks go on until the look-ahead runs out. Leaving it on an entry
            // that is passed over would offer the same entry again without end.
            source.skipEntry(e);
            return true;
        }
        if (expired(e)) {
            // The look-ahead leaves the entry before the removal frees its samples. An expired
            // entry does not end the walk, and it uses up no slot.
            source.skipEntry(e);
            PRESCstReaderCollator_removeCollatorEntry(c, nullptr, nullptr, e, changes, 1,
                                                      "readOrTake", worker);
            return true;
        }
        if (group != nullptr) {
            switch (groupGate(e)) {
            case Gate::stop:
                return false;
            case Gate::skip:
                return true;
            case Gate::lend:
                break;
            }
        }
        // Compared after the loops to tell whether this entry contributed at all.
        const int32_t before = count;
        bool go = true;
        if (source.bySamples()) {
            // The source delivers the samples of an entry next to one another; the first sample of
            // a different entry ends the loop and is left in the look-ahead for the next call.
            while (source.peek() != nullptr && source.peek()->entry == e) {
                Sample *s = source.peek();
                if (count >= limit) {
                    go = false;
                    break;
                }
                // Moves on before the loan, since a take removes s from the structures the
                // iterator walks.
                source.advance();
                if (qualifies(s, r) && !lend(s, e, r)) {
                    go = false;
                    break;
                }
            }
        } else {
            REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
            while (n != nullptr) {
                // Read before the loan for the same reason: a take unlinks the sample.
                REDAInlineListNode *next = n->next;
                // Tested before a sample is handled, so go turns false when samples remain that
                // found no room. An entry whose last sample fills the last slot still counts as
                // finished.
                if (count >= limit) {
                    go = false;
                    break;
                }
                auto *s = reinterpret_cast<Sample *>(n);
                if (qualifies(s, r) && !lend(s, e, r)) {
                    go = false;
                    break;
                }
                n = next;
            }
        }
        // The group list sees one state per entry, so a batch turns to read there just when its
        // last unread sample has been read.
        if (count > before && e->readSampleCount == pavo::pres::collator::sampleCountOf(e)) {
            e->groupSampleState = PRES_SAMPLE_STATE_READ;
        }
        // A batch of 3 with room for 2 leaves go false: the iterator stays on it, and the next
        // read can deliver the rest.
        if (group != nullptr && go && count > before) {
            // Read in group order: the iterator moves past it and it leaves
            // the group's order (a batch entry only once all of it was seen).
            PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(group, sampleMask, viewMask,
                                                                     instanceMask);
            // Comes after the iterator has moved, because the iterator stood on the record that is
            // cleared here.
            PRESCstReaderCollator_leaveGroupSampleList(c, e);
        }
        // Last use of e, as an emptied entry is removed here.
        afterEntry(e);
        return go && count < limit;
    }

    void ranks(Registered *only);

    // A step's result that goes on to the next step.
    static constexpr int kNext = -1;
    using Filter = PRESCstReaderCollatorQueryConditionContentFilterEntry;
    int run();
    bool anythingToRead(Filter *&filter);
    int nothingToRead();
    bool takeArrays();
    int32_t chooseScope(const Filter *filter) const;
    int chooseSource(Source &source, int32_t scope, const Filter *filter, Registered *instance);
    void walk(Source &source, Registered *instance);
    void walkCommitOrder(Entry *e, Source &source);
    void walkInstances(Source &source);
    int finish();
};

void ReadCall::ranks(Registered * /*only*/) {
    // Runs in the order the samples were lent and counts each instance's scratch number down.
    // Three samples of one instance get the sample ranks 2, 1 and 0, and the number is back at 0
    // for the next call.
    for (int32_t i = start; i < count; ++i) {
        Info *info = (*infoArray)[i];
        auto *s = static_cast<Sample *>(info->loanedSample);
        Registered *r = s->entry->instance;
        if (r == nullptr) {
            continue;
        }
        --r->readScratchCount;
        PRESSampleInfo &si = info->info;
        // A generation is the sum of both counts. If this sample has 1, the last one lent of its
        // instance 3 and the instance now 4, the generation rank is 2 and the absolute rank 3.
        const int32_t own =
            pavo::pres::generationSum(si.disposedGenerationCount, si.noWritersGenerationCount);
        si.sampleRank = r->readScratchCount;
        si.generationRank = pavo::pres::generationsBetween(
            pavo::pres::generationSum(r->readScratchDisposed, r->readScratchNoWriters), own);
        si.absoluteGenerationRank = pavo::pres::generationsBetween(
            pavo::pres::generationSum(r->disposedGenerationCount, r->noWritersGenerationCount),
            own);
        // Rank 0 means that a sample of the instance's current generation was handed out, and this
        // is what makes the instance no longer new. Samples of earlier generations leave the view
        // state as it is. The information already filled keeps the old view state.
        if (si.absoluteGenerationRank == 0 && r->viewState != PRES_VIEW_STATE_NOT_NEW) {
            MOXNtpTime at{};
            PRESCstReaderCollator_readClock(c, &at);
            PRESCstReaderCollator_changeInstanceState(c, r, PRES_VIEW_STATE_NOT_NEW,
                                                      r->instanceState, changes, &at,
                                                      "readOrTake exit ->NOT_NEW");
            // The index holds instance states as well, so it has to hear of the change.
            if (c->indexManager != nullptr) {
                PRESCstReaderCollator_updateInstanceInIndexManager(c, r);
            }
        }
    }
}

int ReadCall::run() {
    if (instanceFailReason != nullptr) {
        *instanceFailReason = PRES_RETURN_ERROR;
    }
    // A caller's array may hold samples already, and new ones are appended after them. Without a
    // data array the count is ignored and filling begins at 0.
    start = *dataArray != nullptr ? *dataCount : 0;
    // Where the two counts differ the smaller one is used: with 4 data and 3 information slots
    // filled, start is 3.
    if (*infoArray != nullptr && *infoCount != start) {
        start = *infoCount < start ? *infoCount : start;
    }
    count = start;
    Filter *filter = nullptr;
    // Decided before an array is taken, so that an empty read costs no pool traffic.
    if (!anythingToRead(filter)) {
        return nothingToRead();
    }
    if (!takeArrays()) {
        return fail();
    }
    const int32_t scope = chooseScope(filter);
    // Scopes 0 to 3 are handled. A larger one is logged and treated as a read that found nothing.
    if (scope > 3) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "unknown local access scope");
        return succeedEmpty();
    }
    Registered *instance = nullptr;
    if (instanceHandle != nullptr) {
        Keyed *k = PRESCstReaderCollator_findInstance(c, instanceHandle);
        // A detached instance has no samples, so it is reported like an unknown one. The arrays
        // taken above go back through fail.
        if (k == nullptr || k->registeredEntry == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "no such instance");
            if (instanceFailReason != nullptr) {
                *instanceFailReason = PRES_RETURN_NO_INSTANCE;
            }
            return fail();
        }
        instance = k->registeredEntry;
    }
    Source source{Source::Kind::instanceOrder};
    // A result other than kNext means that the choice has ended the call and already cleaned up.
    if (const int result = chooseSource(source, scope, filter, instance); result != kNext) {
        return result;
    }
    walk(source, instance);
    return finish();
}

// A read of no samples, or of a query condition with no filter, or with no
// room below the limits, succeeds at once; else the limit is set.
bool ReadCall::anythingToRead(Filter *&filter) {
    if (maxSamples == 0) {
        return false;
    }
    // A negative index stands for no query condition. The range test comes before the shift and
    // the array access that use the index.
    if (query >= 0) {
        if (query >= c->property.maxQueryConditionFilters || c->queryConditionFilters == nullptr ||
            (c->queryConditionFilterMask & (1u << query)) == 0) {
            return false;
        }
        filter = &c->queryConditionFilters[query];
        if (filter->memberCount == 0) {
            return false;
        }
    }
    // Summed in 64 bits, so a large start cannot overflow. The bound is a position in the arrays,
    // hence start is part of it.
    int64_t bound = int64_t{start} + c->polledCount;
    // maxSamples limits the total in the arrays, not the new samples. With start 2, 10 polled
    // samples, maxSamples 5 and a per-read maximum of 100, the limit is 5 and at most three
    // samples are added. -1 sets no such limit.
    if (maxSamples != -1 && maxSamples < bound) {
        bound = maxSamples;
    }
    // A configured value below 1 works as 1. As the bound ends no higher than this 32-bit value,
    // the cast below loses nothing.
    const int32_t perRead = c->property.maxSamplesPerRead < 1 ? 1 : c->property.maxSamplesPerRead;
    if (perRead <= bound) {
        bound = perRead;
    }
    limit = static_cast<int32_t>(bound);
    // False when the arrays are full already or the queue has nothing polled.
    return limit > start;
}

int ReadCall::nothingToRead() {
    // Neither arrays nor counts are touched, so what the caller passed in comes back unchanged.
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
    return 1;
}

// The data and info arrays the caller has not given, and the index
// condition's sample array.
bool ReadCall::takeArrays() {
    if (*dataArray == nullptr) {
        *dataArray =
            static_cast<void **>(REDAFastBufferPool_getBufferWithSize(c->ptrArrayPool, -1));
        if (*dataArray == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "data array");
            return false;
        }
        // Set straight after each successful request, so that when a later one fails, fail returns
        // exactly what was obtained.
        tookData = true;
        *dataCount = 0;
    }
    if (*infoArray == nullptr) {
        *infoArray =
            static_cast<Info **>(REDAFastBufferPool_getBufferWithSize(c->ptrArrayPool, -1));
        if (*infoArray == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "info array");
            return false;
        }
        tookInfo = true;
        *infoCount = 0;
    }
    if (indexCondition != nullptr) {
        indexArray =
            static_cast<void **>(REDAFastBufferPool_getBufferWithSize(c->ptrArrayPool, -1));
        if (indexArray == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reader queue sample array");
            return false;
        }
    }
    return true;
}

// The scope: instance order, else commit order.
int32_t ReadCall::chooseScope(const Filter *filter) const {
    const PRESCstReaderCollatorPresentation &presentation = c->property.presentation;
    int32_t scope = 0;
    // The configured scope counts when ordered access is asked for, except in a read of one
    // instance without a query, which walks that instance's own list. A query keeps the scope even
    // for one instance, because its iterator is started with it.
    if (presentation.orderedAccess && presentation.accessScope != 0 &&
        !(instanceHandle != nullptr && filter == nullptr)) {
        scope = presentation.accessScope;
    } else if (filter == nullptr && (c->property.forceReadByTopicOrder || c->polledCount == 1)) {
        scope = 1;
    }
    // The index delivers its samples in its own order, so this overrides whatever was chosen
    // above.
    if (indexCondition != nullptr) {
        scope = 1;
    }
    return scope;
}

// Where the samples come from: the index condition's samples, the query
// condition's walk, one instance, the topic's or group's commit order, or
// every instance in turn.
int ReadCall::chooseSource(Source &source, int32_t scope, const Filter *filter,
                           Registered *instance) {
    // The first match decides: index, then query, then one instance, then commit order. If none
    // applies the source stays at instance order.
    if (indexCondition != nullptr) {
        source.kind = Source::Kind::index;
        source.indexSamples = indexArray;
        // The index is asked for no more samples than there are free slots. A missing index
        // manager and a failed lookup both end as an empty success.
        if (c->indexManager == nullptr ||
            !PRESReaderQueueIndexManager_getSamplesWithCondition(
                c->indexManager, indexArray, &source.indexCount, limit - start, indexCondition)) {
            return succeedEmpty();
        }
        if (source.indexCount == 0) {
            return succeedEmpty();
        }
        if (indexArray[0] == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "index has non-zero size but no samples");
            if (failReason != nullptr) {
                *failReason = PRES_RETURN_NOT_FOUND;
            }
            return fail();
        }
        // Loads the first sample, since the walk begins by looking at ahead and would stop at once
        // on null. The query source below needs the same step.
        source.advance();
    } else if (filter != nullptr) {
        source.kind = Source::Kind::query;
        PRESCstReaderCollatorQueryConditionIterator_begin(&source.iterator, c, instance, scope,
                                                          query);
        source.advance();
    } else if (instance != nullptr) {
        source.kind = Source::Kind::oneInstance;
    } else if (scope != 0) {
        source.kind = Source::Kind::topicOrder;
    }
    if (source.kind != Source::Kind::topicOrder || scope < 2 || c->virtualWriterList == nullptr) {
        return kNext;
    }
    // Group order: from the worker's iterator while it holds samples; the
    // turn of another queue returns nothing.
    int32_t failed = 0;
    GroupIterator *it = PRESReaderQueueVirtualWriterList_getGroupSampleIterator(
        c->virtualWriterList, worker, &failed);
    // Tells a real failure from a worker that has no iterator: a null iterator without failure
    // goes on to plain commit order.
    if (failed) {
        return fail();
    }
    PRESPsReaderQueueGroupSampleList *list = &c->virtualWriterList->groupSampleList;
    // The iterator has to belong to this queue's own group list, and that list must hold
    // something; otherwise the topic order chosen above stands.
    if (it != nullptr && it->list == list && REDAInlineList_getSize(&list->samples) > 0) {
        // Moves the iterator to a sample the masks accept before the test below asks whose turn it
        // is.
        PRESPsReaderQueueGroupSampleIterator_reposition(it, sampleMask, viewMask, instanceMask);
        if (it->current == nullptr || it->current->queue != c) {
            return succeedEmpty();
        }
        // Setting group is what switches on the gate in walkEntry.
        group = it;
        source.kind = Source::Kind::groupOrder;
    }
    return kNext;
}

// The entries walked from the source until the limit or a walk's end.
void ReadCall::walk(Source &source, Registered *instance) {
    switch (source.kind) {
    case Source::Kind::query:
    case Source::Kind::index:
        // Ends because walkEntry moves the look-ahead past the entry it was given, or returns
        // false.
        while (source.peek() != nullptr && count < limit) {
            if (!walkEntry(source.peek()->entry, source)) {
                break;
            }
        }
        break;
    case Source::Kind::oneInstance: {
        REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entries);
        while (n != nullptr && count < limit) {
            // Saved first, as a take or an expiry can remove the entry and its link.
            REDAInlineListNode *next = n->next;
            if (!walkEntry(reinterpret_cast<Entry *>(n), source)) {
                break;
            }
            n = next;
        }
        break;
    }
    case Source::Kind::groupOrder:
        // Begins at the iterator's entry, not at the first of the chain, as the entries before it
        // are behind in group order. chooseSource has made sure that the current sample is this
        // queue's.
        walkCommitOrder(entryOf(group->current), source);
        break;
    case Source::Kind::topicOrder:
        walkCommitOrder(c->topicOrderFirst, source);
        break;
    case Source::Kind::instanceOrder:
        walkInstances(source);
        break;
    }
}

void ReadCall::walkCommitOrder(Entry *e, Source &source) {
    while (e != nullptr && count < limit) {
        // Saved before the walk for entries that are removed while they are handled.
        Entry *next = e->nextInTopicOrder;
        if (!walkEntry(e, source)) {
            break;
        }
        e = next;
    }
}

void ReadCall::walkInstances(Source &source) {
    REDAInlineListNode *in = REDAInlineList_getFirst(&c->instanceList);
    bool go = true;
    while (in != nullptr && go && count < limit) {
        // The instance may leave the list with its last entry.
        REDAInlineListNode *const nextInstance = in->next;
        auto *r = reinterpret_cast<Registered *>(in);
        // A shortcut for reads that ask for unread samples alone: an instance without unread
        // entries is passed without touching its list.
        if (sampleMask == PRES_SAMPLE_STATE_NOT_READ && r->notReadEntries == 0) {
            in = nextInstance;
            continue;
        }
        REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries);
        if (n == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "unexpected empty instance");
        }
        // Needs no limit test of its own, because walkEntry returns false once the limit is
        // reached; go then ends the outer loop as well.
        while (n != nullptr) {
            REDAInlineListNode *next = n->next;
            if (!walkEntry(reinterpret_cast<Entry *>(n), source)) {
                go = false;
                break;
            }
            n = next;
        }
        in = nextInstance;
    }
}

// The counts handed back, the ranks set, and the arrays taken for nothing
// given back.
int ReadCall::finish() {
    returnIndexArray();
    if (failReason != nullptr) {
        *failReason = outOfResources ? PRES_RETURN_OUT_OF_RESOURCES : PRES_RETURN_OK;
    }
    *dataCount = count;
    *infoCount = count;
    // Runs before the condition states are copied below, since it may change the view state of
    // instances and with it those states.
    ranks(nullptr);
    // Just the samples added by this call; finish subtracts the number it gets back.
    c->loanedCount += count - start;
    // An array from the pool is not handed out empty. Arrays brought by the caller stay with it.
    if (count == start) {
        returnTakenArrays();
    }
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
    return 1;
}

} // namespace

extern "C" {

void PRESCstReaderCollator_timeToSampleInfoTime(PRESSampleInfoTime *out, const MOXNtpTime *t) {
    *out = pavo::pres::rq::sampleInfoTime(*t);
}

int PRESCstReaderCollator_readOrTake(PRESCstReaderCollator *c, int32_t *failReason,
                                     int32_t *instanceFailReason, void ***dataArray,
                                     int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                                     int32_t maxSamples, const PRESInstanceHandle *instanceHandle,
                                     int32_t sampleStateMask, int32_t viewStateMask,
                                     int32_t instanceStateMask, int32_t queryConditionIndex,
                                     const PRESReaderQueueIndexCondition *indexCondition,
                                     uint32_t *readConditionStates, uint32_t *queryConditionChanges,
                                     int take, REDAWorker *worker) {
    // Initialized by position, so the values follow the order of the members; those after worker
    // keep their defaults.
    ReadCall call{c,
                  failReason,
                  instanceFailReason,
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
                  readConditionStates,
                  queryConditionChanges,
                  take != 0,
                  worker};
    return call.run();
}

// Reads without removal, over the whole queue: no instance handle, no instance reason, and 0 for
// take. The three variants below differ in just these arguments.
int PRESCstReaderCollator_read(PRESCstReaderCollator *c, int32_t *failReason, void ***dataArray,
                               int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                               int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                               int32_t instanceStateMask, int32_t queryConditionIndex,
                               const PRESReaderQueueIndexCondition *indexCondition,
                               uint32_t *readConditionStates, uint32_t *queryConditionChanges,
                               REDAWorker *worker) {
    return PRESCstReaderCollator_readOrTake(
        c, failReason, nullptr, dataArray, dataCount, infoArray, infoCount, maxSamples, nullptr,
        sampleStateMask, viewStateMask, instanceStateMask, queryConditionIndex, indexCondition,
        readConditionStates, queryConditionChanges, 0, worker);
}

int PRESCstReaderCollator_take(PRESCstReaderCollator *c, int32_t *failReason, void ***dataArray,
                               int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                               int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                               int32_t instanceStateMask, int32_t queryConditionIndex,
                               const PRESReaderQueueIndexCondition *indexCondition,
                               uint32_t *readConditionStates, uint32_t *queryConditionChanges,
                               REDAWorker *worker) {
    return PRESCstReaderCollator_readOrTake(
        c, failReason, nullptr, dataArray, dataCount, infoArray, infoCount, maxSamples, nullptr,
        sampleStateMask, viewStateMask, instanceStateMask, queryConditionIndex, indexCondition,
        readConditionStates, queryConditionChanges, 1, worker);
}

// Restricted to one instance, with its own reason for an instance that is not found. An index
// condition cannot be combined with it, so null is passed.
int PRESCstReaderCollator_readInstance(PRESCstReaderCollator *c, int32_t *failReason,
                                       int32_t *instanceFailReason, void ***dataArray,
                                       int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                                       int32_t maxSamples, const PRESInstanceHandle *handle,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, int32_t queryConditionIndex,
                                       uint32_t *readConditionStates,
                                       uint32_t *queryConditionChanges, REDAWorker *worker) {
    return PRESCstReaderCollator_readOrTake(
        c, failReason, instanceFailReason, dataArray, dataCount, infoArray, infoCount, maxSamples,
        handle, sampleStateMask, viewStateMask, instanceStateMask, queryConditionIndex, nullptr,
        readConditionStates, queryConditionChanges, 0, worker);
}

int PRESCstReaderCollator_takeInstance(PRESCstReaderCollator *c, int32_t *failReason,
                                       int32_t *instanceFailReason, void ***dataArray,
                                       int32_t *dataCount, Info ***infoArray, int32_t *infoCount,
                                       int32_t maxSamples, const PRESInstanceHandle *handle,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, int32_t queryConditionIndex,
                                       uint32_t *readConditionStates,
                                       uint32_t *queryConditionChanges, REDAWorker *worker) {
    return PRESCstReaderCollator_readOrTake(
        c, failReason, instanceFailReason, dataArray, dataCount, infoArray, infoCount, maxSamples,
        handle, sampleStateMask, viewStateMask, instanceStateMask, queryConditionIndex, nullptr,
        readConditionStates, queryConditionChanges, 1, worker);
}

// Borrows one unread sample, copies it into the caller's storage and gives the loan back at once,
// so the caller has nothing to return. The arrays start as null, which makes the call take both
// from the pool.
int PRESCstReaderCollator_readOrTakeNextSample(PRESCstReaderCollator *c, int *found,
                                               void *userSample, PRESSampleInfo *sampleInfo,
                                               uint32_t *readConditionStates,
                                               uint32_t *queryConditionChanges, int take,
                                               REDAWorker *worker) {
    *found = 0;
    void **data = nullptr;
    Info **infos = nullptr;
    int32_t dataCount = 0;
    int32_t infoCount = 0;
    int32_t failReason = PRES_RETURN_OK;
    if (!PRESCstReaderCollator_readOrTake(c, &failReason, nullptr, &data, &dataCount, &infos,
                                          &infoCount, 1, nullptr, PRES_SAMPLE_STATE_NOT_READ, -1,
                                          -1, -1, nullptr, readConditionStates,
                                          queryConditionChanges, take, worker)) {
        // Nothing to clean up: a failed call has returned the arrays it took.
        return 0;
    }
    // A lack of records is reported as a success by the call above, but here it means that the one
    // sample asked for could not be delivered.
    int result = failReason == PRES_RETURN_OUT_OF_RESOURCES ? 0 : 1;
    if (infoCount == 1) {
        Info *info = infos[0];
        const PRESTypePlugin *tp = c->base.typePlugin;
        // A sample without valid data is not copied: the caller's sample stays as it was and the
        // information alone is delivered. A type plugin without a copy function counts as a failed
        // copy.
        if (info->info.validData == 1 &&
            (tp->copySample == nullptr ||
             !tp->copySample(c->typePluginEndpointData, userSample, data[0]))) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy Sample");
            result = 0;
        } else {
            *sampleInfo = info->info;
            // The coherent-set record goes back with the loan.
            sampleInfo->coherentSetInfo = nullptr;
            *found = result;
        }
        // Has to come before the arrays are returned, since it reads the record out of infos.
        PRESCstReaderCollator_finish(c, infos, 1, readConditionStates, queryConditionChanges,
                                     worker);
    }
    // Also correct when nothing was lent: both pointers are then null and are skipped.
    PRESCstReaderCollator_returnSampleArrays(c, &infos, &data);
    return result;
}

int PRESCstReaderCollator_readNextSample(PRESCstReaderCollator *c, int *found, void *userSample,
                                         PRESSampleInfo *sampleInfo, uint32_t *readConditionStates,
                                         uint32_t *queryConditionChanges, REDAWorker *worker) {
    return PRESCstReaderCollator_readOrTakeNextSample(
        c, found, userSample, sampleInfo, readConditionStates, queryConditionChanges, 0, worker);
}

int PRESCstReaderCollator_takeNextSample(PRESCstReaderCollator *c, int *found, void *userSample,
                                         PRESSampleInfo *sampleInfo, uint32_t *readConditionStates,
                                         uint32_t *queryConditionChanges, REDAWorker *worker) {
    return PRESCstReaderCollator_readOrTakeNextSample(
        c, found, userSample, sampleInfo, readConditionStates, queryConditionChanges, 1, worker);
}

} // extern "C"

namespace {

// Raises the finished number of vw (of its instance entry in instance when
// given) to sn and writes vw's row when it rose.
void raiseFinished(PRESCstReaderCollator *c, PRESReaderQueueVirtualWriter *vw, Keyed *instance,
                   const REDASequenceNumber &sn) {
    if (instance == nullptr) {
        // An unknown number counts as lower than everything. With 7 stored, a sample numbered 7 or
        // less changes nothing and writes nothing, while 9 is stored and written.
        if (!snIsUnknown(vw->lastTakenVirtualSn) &&
            pavo::pres::collator::snCompare(sn, vw->lastTakenVirtualSn) <= 0) {
            return;
        }
        vw->lastTakenVirtualSn = sn;
    } else {
        PRESCstReaderCollatorInstanceVirtualWriterEntry key{};
        key.virtualWriter = vw;
        key.virtualWriterGuid = vw->virtualGuid;
        REDASkiplistNode *node = pavo::pres::collator::findNode(&instance->virtualWriters, &key);
        auto *ie =
            node != nullptr
                ? static_cast<PRESCstReaderCollatorInstanceVirtualWriterEntry *>(node->userData)
                : nullptr;
        // Compared with the number of this instance, not of the virtual writer. Without a record
        // for the pair there is nothing to raise, so nothing is written.
        if (ie == nullptr ||
            pavo::pres::collator::snCompare(sn, ie->highestReadVirtualSequenceNumber) <= 0) {
            return;
        }
        // The virtual writer's row slot names the instance.
        ie->highestReadVirtualSequenceNumber = sn;
        // These two describe the row about to be written, so the number may fall here: after
        // instance A at 9, finishing instance B at 4 leaves 4 with the key hash of B. The
        // comparison above uses the instance's own record and is not disturbed.
        vw->lastTakenVirtualSn = sn;
        vw->instanceKeyHash = instance->keyHash;
    }
    // Follows the update because the row is written from vw. After a failure the raised number
    // stays in memory.
    if (!PRESReaderQueueVirtualReader_persistVirtualWriter(c->virtualReader, vw, 1)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error persisting virtual writer state");
    }
}

// Without acknowledgement, what the application finished is the durable
// reader state: the highest finished virtual number of each virtual writer,
// or of each instance and virtual writer under instance scope, and of the
// relay's own virtual writer a relayed sample used a number of.
void persistReadState(PRESCstReaderCollator *c, Info **infos, int32_t count) {
    if (c->virtualWriterList == nullptr || c->property.reliability.acknowledgmentKind != 0 ||
        !PRESReaderQueueVirtualReader_supportStatePersistence(c->virtualReader)) {
        return;
    }
    const bool perInstance = c->property.presentation.accessScope == 0;
    for (int32_t i = 0; i < count; ++i) {
        Info *info = infos[i];
        // Records of another queue are passed over, as finish does with them too.
        if (info == nullptr || info->queue != c) {
            continue;
        }
        auto *s = static_cast<Sample *>(info->loanedSample);
        Entry *e = s->entry;
        PRESReaderQueueVirtualWriter *vw = e->virtualWriter;
        // A sample can be lent more than once; persisted keeps later returns from repeating the
        // work. Samples without a virtual number or a virtual writer have no state to write.
        if (s->persisted || snIsUnknown(s->virtualSequenceNumber) || vw == nullptr) {
            continue;
        }
        Keyed *instance = e->instance != nullptr ? e->instance->instance : nullptr;
        // Under instance scope a sample whose entry has no instance is skipped, because passing
        // null on would raise the writer's overall number instead.
        if (!perInstance || instance != nullptr) {
            raiseFinished(c, vw, perInstance ? instance : nullptr, s->virtualSequenceNumber);
        }
        // The relayed number follows its own rule: relatedPerInstance, not the scope of this
        // queue, decides whether the instance's record is raised.
        if (!pavo::pres::collator::isZeroGuid(s->relatedVirtualGuid) &&
            (!s->relatedPerInstance || instance != nullptr)) {
            if (PRESReaderQueueVirtualWriter *related =
                    PRESReaderQueueVirtualWriterList_findVirtualWriter(c->virtualWriterList,
                                                                       &s->relatedVirtualGuid)) {
                raiseFinished(c, related, s->relatedPerInstance ? instance : nullptr,
                              s->relatedVirtualSequenceNumber);
            }
        }
        s->persisted = 1;
    }
}

} // namespace

extern "C" {

void PRESCstReaderCollator_finish(PRESCstReaderCollator *c, Info **infos, int32_t count,
                                  uint32_t *readConditionStates, uint32_t *queryConditionChanges,
                                  REDAWorker *worker) {
    if (infos != nullptr) {
        // Has to precede the loop, which may free the samples and sets the array's slots to null.
        persistReadState(c, infos, count);
    }
    // Samples are acknowledged as they are given back (acknowledgment kind
    // 1); with durable state each virtual writer whose acknowledgements
    // changed is written once, after the loop.
    const bool acknowledgeOnReturn =
        c->virtualWriterList != nullptr && c->property.reliability.acknowledgmentKind == 1;
    const bool persists = acknowledgeOnReturn &&
                          PRESReaderQueueVirtualReader_supportStatePersistence(c->virtualReader);
    // Collects the distinct writers to be written. If ten returned samples belong to two writers,
    // two rows are written in place of ten.
    PRESReaderQueueVirtualWriter *acknowledged[8] = {};
    int32_t acknowledgedCount = 0;
    bool clockRead = false;
    MOXNtpTime now{};
    int32_t returned = 0;
    for (int32_t i = 0; infos != nullptr && i < count; ++i) {
        Info *info = infos[i];
        // Slots that are empty or belong to another queue are left as they are and do not count as
        // returned.
        if (info == nullptr || info->queue != c) {
            continue;
        }
        auto *s = static_cast<Sample *>(info->loanedSample);
        Entry *e = s->entry;
        if (acknowledgeOnReturn) {
            // The entry's virtual writer is used just when its GUID is the sample's own; otherwise
            // null is passed and the GUID given beside it names the writer.
            PRESReaderQueueVirtualWriter *vw =
                e->virtualWriter != nullptr &&
                        pavo::pres::collator::compareGuid(e->virtualWriter->virtualGuid,
                                                          s->virtualWriterGuid) == 0
                    ? e->virtualWriter
                    : nullptr;
            int acked = 0;
            if (!PRESCstReaderCollator_acknowledgeVirtualSample(
                    c, &acked, vw, &s->virtualWriterGuid, &s->virtualSequenceNumber, nullptr, 0,
                    worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "acknowledge sample");
            } else if (acked && persists) {
                PRESReaderQueueVirtualWriter *changed =
                    vw != nullptr ? vw
                                  : PRESReaderQueueVirtualWriterList_findVirtualWriter(
                                        c->virtualWriterList, &s->virtualWriterGuid);
                // Starts as true when no writer was found, so neither the list nor the direct
                // write below sees a null.
                bool listed = changed == nullptr;
                for (int32_t k = 0; k < acknowledgedCount && !listed; ++k) {
                    listed = acknowledged[k] == changed;
                }
                if (!listed && acknowledgedCount < 8) {
                    acknowledged[acknowledgedCount++] = changed;
                } else if (!listed) {
                    // More writers than the list holds: written at once.
                    if (!PRESReaderQueueVirtualReader_persistVirtualWriter(c->virtualReader,
                                                                           changed, 1)) {
                        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                                          "error persisting virtual writer");
                    }
                }
            }
        }
        Registered *r = e->instance;
        // Kept now, since the sample may be gone when its budget is raised further down.
        const bool valid = s->validData != 0;
        // The loan counts fall before the removals below, which have to see the sample without
        // this loan.
        --s->loanCount;
        --e->loanCount;
        if (r != nullptr) {
            --r->loanedCount;
        }
        if (s->taken) {
            // While the sample is still lent elsewhere its storage stays; the last return
            // completes the removal that the take began.
            if (s->loanCount == 0) {
                s->persisted = 1;
                PRESCstReaderCollator_removeSampleFromCollatorEntry(
                    c, nullptr, nullptr, e, s, queryConditionChanges,
                    "Finish previously taken sample", worker);
                // A batch entry outlives its single samples: it goes when none is left and no loan
                // on it is open.
                if (pavo::pres::collator::sampleCountOf(e) == 0 && e->loanCount == 0) {
                    PRESCstReaderCollator_removeCollatorEntry(
                        c, nullptr, nullptr, e, queryConditionChanges, 1,
                        "Finish previously taken sample", worker);
                }
            }
        } else if (finite(e->expiryTime)) {
            // The lifetime may have ended while the sample was lent. The clock is read once for
            // the whole array, and not at all when no untaken sample can expire.
            if (!clockRead) {
                PRESCstReaderCollator_readClock(c, &now);
                clockRead = true;
            }
            if (reached(now, e->expiryTime)) {
                // Here the expired counter is passed, so that the sample is counted as lost to its
                // lifetime, unlike the removal of a taken one above.
                PRESCstReaderCollator_removeSampleFromCollatorEntry(
                    c, nullptr, &PRES_CST_READER_COLLATOR_EXPIRED_COUNT(c->base.cacheStatus), e, s,
                    queryConditionChanges, "Finish sample expired while on loan", worker);
                if (pavo::pres::collator::sampleCountOf(e) == 0) {
                    PRESCstReaderCollator_removeCollatorEntry(
                        c, nullptr, nullptr, e, queryConditionChanges, 1,
                        "Finish sample expired while on loan", worker);
                }
            }
        }
        // The reverse of the budget step in lend: the same choice by validity, and -1 stays
        // unlimited.
        int32_t &budget = valid ? c->validLoanBudget : c->invalidLoanBudget;
        if (budget != -1) {
            ++budget;
        }
        // The coherent set record is a separate buffer that hangs on the information record, so it
        // goes back first.
        if (info->info.coherentSetInfo != nullptr && c->coherentSetInfoPool != nullptr) {
            REDAFastBufferPool_returnBuffer(c->coherentSetInfoPool, info->info.coherentSetInfo);
            info->info.coherentSetInfo = nullptr;
        }
        pavo::reda::poolReturn(c->infoPool, info);
        // A second finish with the same array then finds null and passes the slot over, so no loan
        // is counted back twice.
        infos[i] = nullptr;
        ++returned;
    }
    // One write per collected writer, after the last acknowledgement of the array has been
    // applied.
    for (int32_t k = 0; k < acknowledgedCount; ++k) {
        if (!PRESReaderQueueVirtualReader_persistVirtualWriter(c->virtualReader, acknowledged[k],
                                                               1)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error persisting virtual writer");
        }
    }
    // Just the records of this queue count, not the length of the array.
    c->loanedCount -= returned;
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
}

int PRESCstReaderCollator_hasOutstandingLoans(const PRESCstReaderCollator *c) {
    return c->loanedCount != 0 ? 1 : 0;
}

// Gives both arrays or neither: when the second request fails the first array goes back and its
// pointer is cleared. The caller gives them back with returnSampleArrays.
int PRESCstReaderCollator_getSampleArrays(PRESCstReaderCollator *c, Info ***infoArray,
                                          void ***dataArray) {
    *dataArray = static_cast<void **>(REDAFastBufferPool_getBufferWithSize(c->ptrArrayPool, -1));
    if (*dataArray == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "data array");
        return 0;
    }
    *infoArray = static_cast<Info **>(REDAFastBufferPool_getBufferWithSize(c->ptrArrayPool, -1));
    if (*infoArray == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "info array");
        REDAFastBufferPool_returnBuffer(c->ptrArrayPool, static_cast<void *>(*dataArray));
        *dataArray = nullptr;
        return 0;
    }
    return 1;
}

void PRESCstReaderCollator_returnSampleArrays(PRESCstReaderCollator *c, Info ***infoArray,
                                              void ***dataArray) {
    // Each array is handled on its own and may be missing. Clearing the caller's pointer makes a
    // repeated call do nothing.
    if (infoArray != nullptr && *infoArray != nullptr) {
        REDAFastBufferPool_returnBuffer(c->ptrArrayPool, static_cast<void *>(*infoArray));
        *infoArray = nullptr;
    }
    if (dataArray != nullptr && *dataArray != nullptr) {
        REDAFastBufferPool_returnBuffer(c->ptrArrayPool, static_cast<void *>(*dataArray));
        *dataArray = nullptr;
    }
}

void PRESCstReaderCollator_returnSampleBuffer(PRESCstReaderCollator *c, char *buffer) {
    pavo::pres::rq::returnSerializedSampleBuffer(c->base, buffer);
}

void PRESCstReaderCollator_joinGroupSampleList(PRESCstReaderCollator *c, Entry *e) {
    // Group order exists from access scope 2 on. An entry without an instance has no states to
    // show, and one already linked must not be added again.
    if (c->virtualWriterList == nullptr || c->property.presentation.accessScope < 2 ||
        e->instance == nullptr || e->groupSample.sampleNode.list != nullptr) {
        return;
    }
    GroupSample &g = e->groupSample;
    g = GroupSample{};
    g.queue = c;
    // Runs are the owning reader's, as the unkeyed queue counts them.
    g.reader = c->ownerReader != nullptr ? c->ownerReader : c;
    // One unread sample keeps the whole entry unread: a batch of 3 with 2 read joins as not read.
    e->groupSampleState = e->readSampleCount < pavo::pres::collator::sampleCountOf(e)
                              ? PRES_SAMPLE_STATE_NOT_READ
                              : PRES_SAMPLE_STATE_READ;
    // The record points at the live states instead of copying them, so the group iterator's masks
    // see later changes. The entry must therefore leave the list before it or its instance is
    // freed.
    g.sampleState = &e->groupSampleState;
    g.viewState = &e->instance->viewState;
    g.instanceState = &e->instance->instanceState;
    PRESPsReaderQueueGroupSampleList_addSample(&c->virtualWriterList->groupSampleList, &g);
}

void PRESCstReaderCollator_leaveGroupSampleList(PRESCstReaderCollator *c, Entry *e) {
    // Only a join fills the record (and names its queue first): one that
    // never joined, or left already, is clear.
    if (c->virtualWriterList == nullptr || e->groupSample.queue == nullptr) {
        return;
    }
    PRESPsReaderQueueGroupSampleList *list = &c->virtualWriterList->groupSampleList;
    // The record is unlinked just from the list it is really in; without the test a removal could
    // upset the list's counts.
    if (e->groupSample.sampleNode.list == &list->samples) {
        PRESPsReaderQueueGroupSampleList_removeSample(list, &e->groupSample);
    }
    // Clearing the queue pointer makes a second call return at the first test, and the cleared
    // link lets the entry join again.
    e->groupSample = GroupSample{};
}

} // extern "C"
