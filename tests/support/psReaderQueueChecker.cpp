/*
 * Recounts an unkeyed reader queue from its own lists and compares the result with the counters
 * the queue keeps. check walks the application queue, the pending lists of the writer queues, the
 * parked virtual samples, the entries a test holds and the outstanding loans, and gathers a Tally
 * for each. The sums of these tallies must match the entry count and the two pools. Filter queues,
 * statistics, the committal record and the indexes follow. A failed expectation does not end the
 * walk, so one call can report several differences. The last peak and each writer's
 * nextCommittalSn carry over to the next call.
 */
#include "support/psReaderQueueChecker.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "reda/reda_fastBuffer.h"

namespace pavo::test {

namespace {

// Sums over a set of entries. read and notRead count entries, not samples, and one entry can be in
// both: with three samples of which one is read, it adds 1 to each.
struct Tally {
    int32_t entries = 0;
    int32_t samples = 0;     // held by entries
    int32_t poolSamples = 0; // not the entry's embedded one
    int32_t read = 0;        // entries with a read sample
    int32_t notRead = 0;     // entries with a sample not read

    void add(const PRESPsReaderQueueEntry *e) {
        ++entries;
        const int32_t n = REDAInlineList_getSize(&e->sampleList);
        samples += n;
        for (const REDAInlineListNode *s = REDAInlineList_getFirst(&e->sampleList); s != nullptr;
             s = s->next) {
            // The list node is taken for the sample itself, which holds only while the node is the
            // sample's first member. The embedded firstSample comes with its entry, so it must not
            // weigh on the sample pool.
            if (reinterpret_cast<const PRESPsReaderQueueSample *>(s) != &e->firstSample) {
                ++poolSamples;
            }
        }
        if (e->readSampleCount > 0) {
            ++read;
        }
        if (e->readSampleCount < n) {
            ++notRead;
        }
    }
};

// Buffers of a pool that are in use. With dynamicAlloc the bufferCount is taken as that number;
// otherwise the free ones are subtracted, so 10 buffers with 4 free give 6. A missing pool gives
// 0, so the walk must then have found nothing that belongs to it.
int32_t outstanding(const REDAFastBufferPool *pool) {
    if (pool == nullptr) {
        return 0;
    }
    return pool->property.dynamicAlloc ? pool->bufferCount : pool->bufferCount - pool->freeCount;
}

} // namespace

void PsReaderQueueChecker::check(const char *step) const {
    // Stays in force until check returns, so failures inside checkIndexes carry the step as well.
    SCOPED_TRACE(step);
    const PRESPsReaderQueue *q = q_;
    Tally polled;
    int32_t polledEntries = 0;
    const PRESPsReaderQueueEntry *previous = nullptr;
    // A null firstUnreadEntry leaves nothing to look for and passes from the start; any other
    // value has to turn up in the walk.
    bool firstUnreadSeen = q->firstUnreadEntry == nullptr;
    for (const PRESPsReaderQueueEntry *e = q->polledFirst; e != nullptr; e = e->polledNext) {
        polled.add(e);
        ++polledEntries;
        EXPECT_EQ(e->polledPrevious, previous) << "application queue links";
        EXPECT_EQ(e->removed, 0) << "a committed entry is not marked removed";
        if (previous != nullptr) {
            EXPECT_GT(e->receptionSequenceNumber, previous->receptionSequenceNumber)
                << "reception numbers increase in commit order";
        }
        firstUnreadSeen = firstUnreadSeen || e == q->firstUnreadEntry;
        previous = e;
    }
    // After the walk previous is the last entry reached, or null for an empty queue, where
    // polledLast must then be null too.
    EXPECT_EQ(q->polledLast, previous) << "last committed entry";
    EXPECT_TRUE(firstUnreadSeen) << "firstUnreadEntry is in the application queue";
    EXPECT_EQ(polled.samples, q->polledCount) << "samples in the application queue";

    Tally pending;
    int32_t writers = 0;
    int32_t counted = 0;
    int32_t active = 0;
    for (const PRESPsReaderQueueRemoteWriterQueue *w = q->firstWriterQueue; w != nullptr;
         w = w->next) {
        ++writers;
        counted += w->excludedFromLimit ? 0 : 1;
        active += w->isActive ? 1 : 0;
        Tally mine;
        const PRESPsReaderQueueEntry *before = nullptr;
        // The head node carries no entry, so the walk starts at its successor; forward[0] is the
        // lowest level, which links every node in order.
        for (const REDASkiplistNode *n = w->entrySkiplist.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            const auto *e = static_cast<const PRESPsReaderQueueEntry *>(n->userData);
            EXPECT_EQ(e->remoteWriterQueue, w) << "a pending entry names its writer queue";
            // Strictly less: two pending entries that compare equal fail as well as two in the
            // wrong order.
            if (before != nullptr) {
                EXPECT_LT(PRESPsReaderQueueEntry_compare(before, e), 0) << "pending order";
            }
            before = e;
            // Each entry goes into two tallies: mine is for this writer's own count, pending for
            // the totals of the whole queue.
            mine.add(e);
            pending.add(e);
        }
        EXPECT_EQ(mine.samples, w->pendingSampleCount) << "pendingSampleCount";
        EXPECT_GE(w->sampleCount, w->pendingSampleCount + w->virtualQueuedCount)
            << "sampleCount holds the pending and virtual-queued samples";
        EXPECT_GE(w->virtualQueuedCount, 0) << "virtualQueuedCount";
        // A writer queue met for the first time has no earlier number to compare with and is only
        // recorded.
        auto seen = nextCommittal_.find(w);
        if (seen != nextCommittal_.end()) {
            EXPECT_GE(REDASequenceNumber_compare(&w->nextCommittalSn, &seen->second), 0)
                << "nextCommittalSn never moves backwards";
        }
        // Stored after the comparison; stored before it, the number would be compared with itself.
        nextCommittal_[w] = w->nextCommittalSn;
        EXPECT_EQ(w->readerQueue, q);
    }
    EXPECT_EQ(writers, q->writerQueueNodeCount) << "writer queue nodes";
    EXPECT_EQ(counted, q->base.remoteWriterCount) << "remoteWriterCount";
    EXPECT_EQ(active, q->activeWriterCount) << "activeWriterCount";
    // A writer queue unlinked but not returned to its pool shows up here as one buffer too many.
    EXPECT_EQ(writers, outstanding(q->remoteWriterPool)) << "remote writer pool balance";

    // Entries parked as virtual samples of this queue, per writer queue.
    Tally parked;
    std::map<const PRESPsReaderQueueRemoteWriterQueue *, int32_t> parkedPerWriter;
    if (q->virtualWriterList != nullptr && q->virtualWriterList->virtualWriters.head != nullptr) {
        for (const REDASkiplistNode *v = q->virtualWriterList->virtualWriters.head->forward[0];
             v != nullptr; v = v->forward[0]) {
            const auto *vw = static_cast<const PRESReaderQueueVirtualWriter *>(v->userData);
            if (vw->virtualSamples.head == nullptr) {
                continue;
            }
            for (const REDASkiplistNode *n = vw->virtualSamples.head->forward[0]; n != nullptr;
                 n = n->forward[0]) {
                const auto *vs = static_cast<const PRESReaderQueueVirtualSample *>(n->userData);
                // The entry pointer is untyped and is read below as an entry of the unkeyed queue,
                // so samples flagged keyedQueue are passed over before that cast.
                if (vs->keyedQueue) {
                    continue;
                }
                for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
                    const auto *e =
                        static_cast<const PRESPsReaderQueueEntry *>(vs->physicalSamples[i].entry);
                    // The list can hold entries of other queues; only those that name this queue
                    // belong in its balance.
                    if (e == nullptr || e->queue != q) {
                        continue;
                    }
                    parked.add(e);
                    parkedPerWriter[e->remoteWriterQueue] += REDAInlineList_getSize(&e->sampleList);
                }
            }
        }
    }
    for (const PRESPsReaderQueueRemoteWriterQueue *w = q->firstWriterQueue; w != nullptr;
         w = w->next) {
        // A writer with nothing parked gets a fresh 0 from the map, so its virtualQueuedCount must
        // be 0 too.
        EXPECT_EQ(parkedPerWriter[w], w->virtualQueuedCount) << "virtualQueuedCount";
    }

    Tally held;
    if (held_ != nullptr) {
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(held_); n != nullptr;
             n = n->next) {
            held.add(reinterpret_cast<const PRESPsReaderQueueEntry *>(n));
        }
    }
    // What read and take lent: samples taken out of their entries, entries
    // out of the application queue, and the loan counts.
    Tally lent;
    int32_t lentOut = 0;
    int32_t lentPool = 0;
    int32_t infos = 0;
    std::map<const PRESPsReaderQueueSample *, int32_t> perSample;
    std::map<const PRESPsReaderQueueEntry *, int32_t> perEntry;
    // Without loans the lent tallies stay 0 while the balances below are still checked. A test
    // with samples lent out of their entries must therefore call setLoans first.
    if (loans_ != nullptr) {
        std::set<const PRESPsReaderQueueEntry *> removed;
        for (const PRESLoanedSampleInfo *info : *loans_) {
            if (info == nullptr || info->queue != q) {
                continue;
            }
            // Counted before the null test, because a loan of the not-alive sample is part of
            // loanCount although no sample or entry stands behind it.
            ++infos;
            const auto *s = static_cast<const PRESPsReaderQueueSample *>(info->loanedSample);
            if (s == nullptr) {
                continue; // the not-alive sample
            }
            // The increment runs for every loan, but only the first one finds 0. A sample lent
            // twice and out of its entry thus has a loan count of 2 and adds 1 to lentOut.
            if (perSample[s]++ == 0 && s->node.list == nullptr) {
                ++lentOut;
                lentPool += s != &s->entry->firstSample ? 1 : 0;
            }
            ++perEntry[s->entry];
            // An entry out of the application queue is added once, however many of its samples are
            // lent. Its tally covers the samples still in its list; those taken out are already in
            // lentOut, so none counts twice.
            if (s->entry->removed && removed.insert(s->entry).second) {
                lent.add(s->entry);
            }
        }
        EXPECT_EQ(infos, q->loanCount) << "loanCount";
        for (const auto &[s, n] : perSample) {
            EXPECT_EQ(s->loanCount, n) << "a sample's loan count";
            EXPECT_TRUE(s->node.list != nullptr || s->pruned)
                << "a sample out of its entry is pruned";
        }
        for (const auto &[e, n] : perEntry) {
            EXPECT_EQ(e->loanCount, n) << "an entry's loan count";
        }
    }
    // entryCount counts samples, not entries. With 3 committed, 2 pending, 1 parked and 1 taken
    // out on loan, it must be 7.
    EXPECT_EQ(polled.samples + pending.samples + parked.samples + held.samples + lent.samples +
                  lentOut,
              q->entryCount)
        << "entryCount";
    EXPECT_GE(q->loanCount, 0) << "loanCount";
    EXPECT_GE(q->polledCount, 0) << "polledCount";
    EXPECT_GE(q->readEntryCount, 0) << "readEntryCount";
    EXPECT_GE(q->notReadEntryCount, 0) << "notReadEntryCount";
    // Only a lower bound: held and lent samples are left out of the sum.
    EXPECT_GE(q->totalSampleCount, polled.samples + pending.samples + parked.samples)
        << "totalSampleCount";
    // lentOut has no place here: a sample taken out of its list still has its entry, which is
    // counted in the application queue or, once removed, in lent.
    EXPECT_EQ(polled.entries + pending.entries + parked.entries + held.entries + lent.entries,
              outstanding(q->entryPool))
        << "entry pool balance";
    EXPECT_EQ(polled.poolSamples + pending.poolSamples + parked.poolSamples + held.poolSamples +
                  lent.poolSamples + lentPool,
              outstanding(q->samplePool))
        << "sample pool balance";

    // The not-alive sample has no entry in the application queue, yet the queue counts it by its
    // state. Two entries with a read sample and a read not-alive sample make a readEntryCount of
    // 3.
    const bool notAlive = q->notAliveSamplePresent != 0;
    EXPECT_EQ(polled.read + (notAlive && q->notAliveSampleState == PRES_SAMPLE_STATE_READ ? 1 : 0),
              q->readEntryCount)
        << "readEntryCount";
    EXPECT_EQ(polled.notRead +
                  (notAlive && q->notAliveSampleState == PRES_SAMPLE_STATE_NOT_READ ? 1 : 0),
              q->notReadEntryCount)
        << "notReadEntryCount";

    // Every active query-condition slot: its counts are its filter queue
    // (plus the not-alive sample), each member a sample with its bit set.
    const auto *slots = static_cast<const PRESPsReaderQueueQueryConditionContentFilterEntry *>(
        q->_queryConditionFilterInfo);
    // Each slot owns one bit of the mask, and shifting a 32-bit 1u by 32 or more is undefined,
    // hence the second bound. A queue without filter slots skips the loop.
    for (int32_t n = 0; slots != nullptr && n < q->property.maxQueryConditionFilters && n < 32;
         ++n) {
        if ((q->activeQueryConditionMask & (1u << n)) == 0) {
            continue;
        }
        const auto &slot = slots[n];
        int32_t members = 0;
        // The not-alive sample is counted by state but is no member of the filter queue, so read
        // and notRead together can exceed members by one.
        int32_t read = notAlive && q->notAliveSampleState == PRES_SAMPLE_STATE_READ ? 1 : 0;
        int32_t notRead = notAlive && q->notAliveSampleState == PRES_SAMPLE_STATE_NOT_READ ? 1 : 0;
        for (const REDAInlineListNode *m = REDAInlineList_getFirst(&slot.filterQueue); m != nullptr;
             m = m->next) {
            ++members;
            // The node is a separate membership record pointing to the sample, unlike the nodes of
            // an entry's sampleList, which are the samples themselves.
            const auto *s =
                reinterpret_cast<const PRESPsReaderQueueSampleFilterMemberNode *>(m)->sample;
            EXPECT_NE(s->queryConditionMask & (1u << n), 0u) << "a member has its slot's bit";
            EXPECT_EQ(s->pruned, 0) << "a member is in the application queue";
            (s->sampleState == PRES_SAMPLE_STATE_READ ? read : notRead) += 1;
        }
        EXPECT_EQ(members, slot.filterQueueCount) << "filterQueueCount of slot " << n;
        EXPECT_EQ(read, slot.readCount) << "readCount of slot " << n;
        EXPECT_EQ(notRead, slot.notReadCount) << "notReadCount of slot " << n;
    }

    const PRESPsDataReaderCacheStatus *status = q->base.cacheStatus;
    // The status is read without a null test, so the queue under check must have a cacheStatus.
    EXPECT_EQ(status->sampleCount, q->entryCount) << "statistics sample count";
    EXPECT_GE(status->sampleCountPeak, status->sampleCount) << "statistics sample peak";
    EXPECT_GE(status->sampleCountPeak, peak_) << "a peak never falls";
    peak_ = status->sampleCountPeak;
    EXPECT_GE(status->remoteWriterCountPeak, q->base.remoteWriterCount) << "writer peak";

    const PRESReaderQueueComittalInfo &info = q->committalInfo;
    EXPECT_GE(info.lostSampleCount, 0) << "committal record lost count";
    EXPECT_GE(info.rejectedSampleCount, 0) << "committal record rejected count";
    // Reads as an implication: a count of 0 passes with whatever reason is stored, a count above 0
    // needs a nonzero one.
    EXPECT_TRUE(info.lostSampleCount == 0 || info.lastLostReason != 0)
        << "a lost count comes with its reason";
    EXPECT_TRUE(info.rejectedSampleCount == 0 || info.lastRejectedReason != 0)
        << "a rejected count comes with its reason";
    checkIndexes();
}

// The indexes hold committed samples only, each once, with the states the
// queue gives them now; every condition's count is its recount.
void PsReaderQueueChecker::checkIndexes() const {
    const PRESPsReaderQueue *q = q_;
    const PRESReaderQueueIndexManager *m = q->indexManager;
    if (m == nullptr || m->indexes.head == nullptr) {
        return;
    }
    // Addresses of the committed samples, taken from their list nodes. An index refers to a sample
    // by the same address, so membership is a plain pointer lookup.
    std::set<const void *> committed;
    for (const PRESPsReaderQueueEntry *e = q->polledFirst; e != nullptr; e = e->polledNext) {
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
             n = n->next) {
            committed.insert(n);
        }
    }
    int32_t indexes = 0;
    int32_t stateFiltered = 0;
    for (const REDASkiplistNode *in = m->indexes.head->forward[0]; in != nullptr;
         in = in->forward[0]) {
        ++indexes;
        const auto *index = static_cast<const PRESReaderQueueIndex *>(in->userData);
        std::set<const void *> held;
        std::vector<const PRESReaderQueueIndexSample *> samples;
        for (const REDASkiplistNode *n = index->samples.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            const auto *is = static_cast<const PRESReaderQueueIndexSample *>(n->userData);
            // Kept even when the sample has left the queue, since the conditions below are
            // recounted over what the index really holds.
            samples.push_back(is);
            EXPECT_TRUE(held.insert(is->sample).second) << "a sample indexed twice";
            EXPECT_EQ(committed.count(is->sample), 1u) << "an indexed sample left the queue";
            // The expectation above does not stop the loop, and the memory of a sample no longer
            // in the queue may be gone, so it is not read.
            if (committed.count(is->sample) == 0) {
                continue;
            }
            const auto *s = static_cast<const PRESPsReaderQueueSample *>(is->sample);
            EXPECT_EQ(is->info.sampleState, s->sampleState) << "indexed sample state";
            // The view and instance states copied into the index are compared only while some
            // condition filters on them.
            if (q->stateFilteredIndexConditionCount > 0) {
                EXPECT_EQ(is->info.viewState, q->viewState) << "indexed view state";
                EXPECT_EQ(is->info.instanceState, q->instanceState) << "indexed instance state";
            }
        }
        for (const REDASkiplistNode *n = index->conditions.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            const auto *c = static_cast<const PRESReaderQueueIndexCondition *>(n->userData);
            int32_t matching = 0;
            // A sample matches when its key compares equal to the condition's and each of its
            // three states has a bit in the matching mask. The states are the index's copies,
            // which were compared with the samples above.
            for (const PRESReaderQueueIndexSample *is : samples) {
                matching += index->compare(&is->info, &c->key.info) == 0 &&
                                    (c->sampleStateMask & is->info.sampleState) != 0 &&
                                    (c->viewStateMask & is->info.viewState) != 0 &&
                                    (c->instanceStateMask & is->info.instanceState) != 0
                                ? 1
                                : 0;
            }
            EXPECT_EQ(c->matchCount, matching) << "index condition count";
            // A mask of -1 has every bit set and filters nothing. A condition with either of these
            // two masks narrowed counts once, also when both are; the sample state mask plays no
            // part.
            stateFiltered += c->viewStateMask != -1 || c->instanceStateMask != -1 ? 1 : 0;
        }
    }
    EXPECT_EQ(indexes, q->indexCount) << "indexCount";
    EXPECT_EQ(stateFiltered, q->stateFilteredIndexConditionCount)
        << "stateFilteredIndexConditionCount";
}

} // namespace pavo::test
