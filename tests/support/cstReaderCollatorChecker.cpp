/*
 * Recounts the bookkeeping of a reader collator from its own linked structures and reports each
 * difference as a gtest failure. A check walks the application queue first, then the instances,
 * their state lists, the condition counters, the query slots, the indexes and the writer queues,
 * through small walkers that test list links as they collect records. The counts expected also
 * include samples on loan, which the walks cannot find and the test has to declare beforehand.
 * Instance peaks and writer marks are remembered from one check to the next, so one checker should
 * follow one collator through its steps. Two helpers at the end create and return the remote
 * writer queues that tests use.
 */
#include "support/cstReaderCollatorChecker.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_fastBuffer.h"

namespace pavo::test {

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Keyed = PRESCstReaderCollatorKeyedEntry;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
using Filter = PRESCstReaderCollatorQueryConditionContentFilterEntry;
using SampleNode = PRESCstReaderCollatorSampleFilterMemberNode;
using InstanceNode = PRESCstReaderCollatorInstanceFilterMemberNode;

// The nodes of a list, its links checked on the way.
std::vector<REDAInlineListNode *> nodesOf(const REDAInlineList &list, const char *what) {
    std::vector<REDAInlineListNode *> nodes;
    // The first node's back link must be the sentinel, not null, so the walk starts with the
    // sentinel as the previous node. For a list A, B it expects A.prev == &sentinel and B.prev ==
    // A.
    const REDAInlineListNode *previous = &list.sentinel;
    for (REDAInlineListNode *n = list.sentinel.next; n != nullptr; n = n->next) {
        EXPECT_EQ(n->prev, previous) << what;
        EXPECT_EQ(n->list, &list) << what;
        nodes.push_back(n);
        previous = n;
        // A cycle never reaches the null that ends the loop, so the walk gives up after 1000001
        // nodes. The failure is recorded, the nodes collected so far are returned, and the tail
        // and size are still compared.
        if (nodes.size() > 1000000) {
            ADD_FAILURE() << what << ": a cycle";
            break;
        }
    }
    // An empty list has a null tail; the tail does not point back at the sentinel.
    EXPECT_EQ(list.tail, nodes.empty() ? nullptr : nodes.back()) << what;
    EXPECT_EQ(static_cast<size_t>(list.size), nodes.size()) << what;
    return nodes;
}

// Casts the node pointer itself to T, which holds only when the list node is T's first member. A
// record linked through a later member needs its offset subtracted first, as checkQuerySlot does
// for a sample's memberships.
template <typename T> std::vector<T *> recordsOf(const REDAInlineList &list, const char *what) {
    std::vector<T *> out;
    for (REDAInlineListNode *n : nodesOf(list, what)) {
        out.push_back(reinterpret_cast<T *>(n));
    }
    return out;
}

std::vector<Sample *> samplesOf(const Entry *e) {
    return recordsOf<Sample>(e->samples, "entry samples");
}

// Bit of a state combination in the queue's stream, -1 while not set.
int bitOf(const PRESCstReaderCollator *c, int32_t sampleState, int32_t view, int32_t instance) {
    // The guard lets through just the values that have a place in the layout. An instance or view
    // state of 0 gives -1, and callers must test for that before they use the result as an array
    // index.
    if ((view != 1 && view != 2) || (instance != 1 && instance != 2 && instance != 4)) {
        return -1;
    }
    // The sample state adds 0 or 1, the view state 0 or 2, the instance state 0, 4 or 8, and topic
    // query mode 2 another 12, so the results run from 0 to 23. For example mode 2, instance state
    // 4, view state 2 and NOT_READ give 12 + 8 + 2 + 1 = 23.
    const int instanceOffset = instance == 1 ? 0 : instance == 2 ? 4 : 8;
    const int viewOffset = view == 1 ? 0 : 2;
    return (c->base.topicQueryMode == 2 ? 12 : 0) + instanceOffset + viewOffset +
           (sampleState == PRES_SAMPLE_STATE_NOT_READ ? 1 : 0);
}

// An all-zero time stands for "not inactive", so a writer counts as inactive as soon as either
// part of inactiveSince is set.
bool active(const PRESCstReaderCollatorRemoteWriterQueue *w) {
    return w->inactiveSince.sec == 0 && w->inactiveSince.frac == 0;
}

// Decides which shape checkQuerySlot expects of a filter queue: sample nodes directly in the queue
// when true, instance nodes that each hold their own sample nodes when false.
bool topicOrdered(const PRESCstReaderCollator *c) {
    return c->property.presentation.orderedAccess && c->property.presentation.accessScope != 0;
}

// The keys come out bucket by bucket, in skip-list order within a bucket, so the result as a whole
// is not sorted. A collator without a keyed list gives an empty result, checked against a count of
// 0.
std::vector<const Keyed *> keyedEntriesOf(const PRESCstReaderCollator *c) {
    std::vector<const Keyed *> out;
    const REDAHashedSkiplist *list = c->keyedList;
    for (int b = 0; list != nullptr && b < list->bucketCount; ++b) {
        // The lowest level, forward[0], links every node of a bucket's skip list; the head holds
        // no entry, so the walk starts at its successor.
        for (REDASkiplistNode *n = list->buckets[b]->head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            out.push_back(static_cast<const Keyed *>(n->userData));
        }
    }
    EXPECT_EQ(static_cast<size_t>(list != nullptr ? list->nodeCount : 0), out.size())
        << "keyed list count";
    return out;
}

// Unlike the inline lists, this list has no sentinel: the first entry's previous pointer is null,
// and an empty list has both ends null. That is why previous starts as null and is compared with
// the last entry even when the loop never ran.
std::vector<Registered *> registeredOf(const PRESCstReaderCollator *c) {
    std::vector<Registered *> out;
    const Registered *previous = nullptr;
    for (Registered *r = c->firstRegisteredEntry; r != nullptr; r = r->next) {
        EXPECT_EQ(r->previous, previous) << "registered list";
        out.push_back(r);
        previous = r;
    }
    EXPECT_EQ(c->lastRegisteredEntry, previous) << "registered list";
    return out;
}

std::vector<PRESCstReaderCollatorRemoteWriterQueue *> writersOf(const PRESCstReaderCollator *c) {
    std::vector<PRESCstReaderCollatorRemoteWriterQueue *> out;
    if (c->remoteWriterList == nullptr) {
        return out;
    }
    for (REDASkiplistNode *n = c->remoteWriterList->head->forward[0]; n != nullptr;
         n = n->forward[0]) {
        out.push_back(static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(n->userData));
    }
    return out;
}

std::vector<Entry *> heldOf(const PRESCstReaderCollatorRemoteWriterQueue *w) {
    std::vector<Entry *> out;
    // The skip list is a member of the queue and not a pointer, so its signature, rather than a
    // null test, tells whether it was set up. Without this test the walk would follow a head that
    // was never assigned.
    if (w->entries.signature != REDA_SKIPLIST_SIGNATURE) {
        return out;
    }
    for (REDASkiplistNode *n = w->entries.head->forward[0]; n != nullptr; n = n->forward[0]) {
        out.push_back(static_cast<Entry *>(n->userData));
    }
    return out;
}

// The entries that wait in the virtual samples of the queue's virtual
// writers (delivered by one of its writers, not yet committed), with the
// writer that delivered each.
struct Waiting {
    // Both pointers are borrowed from the collator; a Waiting is of use only until the collator
    // changes.
    const PRESCstReaderCollatorRemoteWriterQueue *writer;
    const Entry *entry;
};

// Goes down three levels: the virtual writers, the virtual samples of each, and the array of
// physical samples in each of those. One virtual sample can therefore yield several entries, from
// different writers.
std::vector<Waiting> waitingOf(const PRESCstReaderCollator *c) {
    std::vector<Waiting> out;
    if (c->virtualWriterList == nullptr) {
        return out;
    }
    const std::vector<PRESCstReaderCollatorRemoteWriterQueue *> writers = writersOf(c);
    // The physical writers refer to their queue by an untyped pointer. Looking its address up
    // among this collator's writers comes before the cast, so a pointer to something else is never
    // used as a writer queue.
    const std::set<const void *> known(writers.begin(), writers.end());
    for (const REDASkiplistNode *n = c->virtualWriterList->virtualWriters.head->forward[0];
         n != nullptr; n = n->forward[0]) {
        const auto *vw = static_cast<const PRESReaderQueueVirtualWriter *>(n->userData);
        for (const REDASkiplistNode *m = vw->virtualSamples.head->forward[0]; m != nullptr;
             m = m->forward[0]) {
            const auto *vs = static_cast<const PRESReaderQueueVirtualSample *>(m->userData);
            for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
                const PRESReaderQueuePhysicalSample &ps = vs->physicalSamples[i];
                const void *queue =
                    ps.physicalWriter != nullptr ? ps.physicalWriter->remoteWriterQueue : nullptr;
                // Slots without an entry, without a physical writer or with a queue that is not
                // one of this collator's are passed over, so the recounts below do not include
                // them.
                if (ps.entry != nullptr && known.count(queue) != 0) {
                    out.push_back(
                        {static_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(queue),
                         static_cast<const Entry *>(ps.entry)});
                }
            }
        }
    }
    return out;
}

int compareSn(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return REDASequenceNumber_compare(&a, &b);
}

int32_t popcount(uint32_t v) {
    int32_t n = 0;
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 1011 becomes 1010,
    // then 1000, then 0, which counts 3.
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

} // namespace

// Declares what the test holds on loan from an instance: samples is the number lent, counted those
// of them that the sample count includes. A call replaces the earlier figures and does not add to
// them, so after each loan or return the test passes the new totals. Two zeros drop the record;
// one left behind would keep adding to the collator-wide totals in checkQueue, even for an
// instance that is gone.
void CollatorChecker::setLent(const Registered *instance, int32_t samples, int32_t counted) {
    if (samples == 0 && counted == 0) {
        lent_.erase(instance);
    } else {
        lent_[instance] = Lent{samples, counted};
    }
}

// Names the step in every failure below. Although const, it updates the remembered peaks and
// writer marks, so it should run after each step that is to be covered. An ASSERT in one of the
// parts leaves just that part; the parts after it still run.
void CollatorChecker::check(const char *step) const {
    SCOPED_TRACE(step);
    checkQueue();
    checkInstances();
    checkLists();
    checkStatistics();
    checkReadConditions();
    for (int32_t slot = 0; slot < c_->property.maxQueryConditionFilters; ++slot) {
        checkQuerySlot(slot);
    }
    checkIndexManager();
    checkWriters();
}

// The application queue, its counts, and what every visible entry holds.
void CollatorChecker::checkQueue() const {
    const PRESCstReaderCollator *c = c_;
    int32_t polled = 0;
    int32_t counted = 0;
    const Entry *previous = nullptr;
    for (const Entry *e = c->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
        EXPECT_EQ(e->previousInTopicOrder, previous) << "application queue links";
        EXPECT_EQ(e->unlinked, 0) << "a visible entry marked unlinked";
        EXPECT_NE(e->instance, nullptr) << "a visible entry without its instance";
        // EXPECT_NE records a failure but does not stop the function, so the pointer needs its own
        // test before it is followed.
        if (e->instance != nullptr) {
            EXPECT_EQ(e->node.list, &e->instance->entries) << "a visible entry not in its instance";
        }
        int32_t read = 0;
        for (const Sample *s : samplesOf(e)) {
            EXPECT_EQ(s->entry, e);
            EXPECT_EQ(s->taken, 0) << "a visible sample marked taken";
            read += s->sampleState == PRES_SAMPLE_STATE_READ ? 1 : 0;
        }
        EXPECT_EQ(e->readSampleCount, read) << "read samples of an entry";
        const int32_t n = REDAInlineList_getSize(&e->samples);
        polled += n;
        // Every visible sample is polled, but only those of entries flagged countedInSampleCount
        // are counted. Two flagged entries with 3 samples together and an unflagged one with 1
        // sample give polled 4 and counted 3.
        counted += e->countedInSampleCount ? n : 0;
        previous = e;
    }
    EXPECT_EQ(c->topicOrderLast, previous) << "application queue tail";
    int32_t lentCounted = 0;
    for (const auto &[r, lent] : lent_) {
        lentCounted += lent.counted;
    }
    // Held entries, and those waiting in virtual samples, count in the sample
    // count; the total counts what each writer queue counts (its held and
    // waiting samples and what the protocol reserves).
    int32_t heldCounted = 0;
    // This takes each writer queue's own counter instead of a recount, because reserved samples
    // have no entry to find. checkWriters verifies separately that the counter covers at least the
    // held and waiting samples.
    int32_t writerCounted = 0;
    for (const PRESCstReaderCollatorRemoteWriterQueue *w : writersOf(c)) {
        writerCounted += w->countedSampleCount;
        for (const Entry *e : heldOf(w)) {
            heldCounted += e->countedInSampleCount ? REDAInlineList_getSize(&e->samples) : 0;
        }
    }
    for (const Waiting &waiting : waitingOf(c)) {
        const Entry *e = waiting.entry;
        heldCounted += e->countedInSampleCount ? REDAInlineList_getSize(&e->samples) : 0;
    }
    // Lent samples are outside the polled count but inside the other two. With 5 visible counted
    // samples, 2 lent, and one writer that holds 3 and counts 4, the polled count is 5, the total
    // 5 + 2 + 4 = 11 and the sample count 5 + 2 + 3 = 10.
    EXPECT_EQ(c->polledCount, polled) << "polled count";
    EXPECT_EQ(c->totalSampleCount, counted + lentCounted + writerCounted) << "total sample count";
    EXPECT_EQ(c->sampleCount, counted + lentCounted + heldCounted) << "sample count";
    EXPECT_EQ(c->base.cacheStatus->sampleCount, c->sampleCount) << "cache-status sample count";
    EXPECT_GE(c->base.cacheStatus->sampleCountPeak, c->base.cacheStatus->sampleCount);
}

// Each registered instance: its entries, counts, invalid-data sample and
// remote writer records.
void CollatorChecker::checkInstances() const {
    const PRESCstReaderCollator *c = c_;
    std::vector<Registered *> registered = registeredOf(c);
    EXPECT_EQ(c->registeredInstanceCount, static_cast<int32_t>(registered.size()))
        << "registered instance count";
    int32_t withEntries = 0;
    for (const Registered *r : registered) {
        const Keyed *k = r->instance;
        EXPECT_EQ(k->registeredEntry, r) << "instance back pointer";
        // The first count takes every sample of the instance, the second and third only those of
        // flagged entries. The last two differ only through loans, which are added further down.
        int32_t counts[3] = {0, 0, 0};
        int32_t notReadEntries = 0;
        int32_t readEntries = 0;
        // Starts as true when the instance has no invalid-data sample, so that only an instance
        // that names one must show it among its entries.
        bool invalidFound = r->invalidDataSample == nullptr;
        const std::vector<Entry *> entries = recordsOf<Entry>(r->entries, "instance entries");
        for (const Entry *e : entries) {
            EXPECT_EQ(e->instance, r) << "entry of another instance";
            const int32_t n = REDAInlineList_getSize(&e->samples);
            counts[0] += n;
            counts[1] += e->countedInSampleCount ? n : 0;
            counts[2] += e->countedInSampleCount ? n : 0;
            // An entry with both read and unread samples counts on both sides: 3 samples of which
            // 1 is read add one to each counter. The two counters can thus sum to more than the
            // number of entries, and an entry without samples adds to neither.
            notReadEntries += e->readSampleCount < n ? 1 : 0;
            readEntries += e->readSampleCount > 0 ? 1 : 0;
            if (e == r->invalidDataSample) {
                invalidFound = true;
                EXPECT_EQ(e->validData, 0) << "an invalid-data sample with data";
                EXPECT_EQ(e->countedInSampleCount, 0) << "an invalid-data sample counted";
            }
        }
        EXPECT_TRUE(invalidFound) << "the invalid-data sample is not an entry of its instance";
        // A loan raises the first two counts and leaves the third alone. An instance with 2
        // visible counted samples and 1 counted sample on loan must show 3, 3 and 2.
        if (auto lent = lent_.find(r); lent != lent_.end()) {
            counts[0] += lent->second.samples;
            counts[1] += lent->second.counted;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r->sampleCounts[i], counts[i]) << "sampleCounts[" << i << "]";
        }
        EXPECT_EQ(r->notReadEntries, notReadEntries) << "entries with unread samples";
        EXPECT_EQ(r->readEntries, readEntries) << "entries with read samples";
        const bool hasEntries = !entries.empty();
        withEntries += hasEntries ? 1 : 0;
        // An instance is linked into the instance list exactly while it has entries. Together with
        // the size comparison after the loop this also rules out members that are not registered
        // instances.
        EXPECT_EQ(r->node.list, hasEntries ? &c->instanceList : nullptr)
            << "instance list membership";
        // With either state at 0 bitOf finds no bit, so entries counted here would be missing from
        // every read-condition counter.
        if (r->viewState == 0 || r->instanceState == 0) {
            EXPECT_EQ(notReadEntries + readEntries, 0)
                << "entries counted for an instance whose state is not set";
        }
        int32_t alive = 0;
        for (const auto *record :
             recordsOf<PRESCstReaderCollatorRemoteWriterEntry>(k->remoteWriters, "writers")) {
            const PRESCstReaderCollatorRemoteWriterQueue *w = record->remoteWriterQueue;
            // ASSERT instead of EXPECT, because the next lines read through the pointer.
            ASSERT_NE(w, nullptr);
            alive += active(w) ? 1 : 0;
            // A record need not have a touch node. When it has one, the node must lead back to the
            // same key and record and sit in that writer's own list; checkWriters follows the same
            // links from the writer's side.
            if (const PRESCstReaderCollatorRemoteWriterInstance *touch = record->touchNode) {
                EXPECT_EQ(touch->instance, k);
                EXPECT_EQ(touch->remoteWriterEntry, record);
                EXPECT_EQ(touch->node.list, &w->instances) << "writer's instance list";
            }
        }
        EXPECT_EQ(r->aliveWriterCount, alive) << "alive writers of an instance";
    }
    (void)nodesOf(c->instanceList, "instance list");
    EXPECT_EQ(REDAInlineList_getSize(&c->instanceList), withEntries) << "instance list size";
}

// The four instance lists: membership by state, touch order, detached keys.
void CollatorChecker::checkLists() const {
    const PRESCstReaderCollator *c = c_;
    struct StateList {
        const REDAInlineList *list;
        int32_t state;
        const char *name;
    };
    const StateList lists[3] = {
        {&c->aliveList, PRES_INSTANCE_STATE_ALIVE, "alive list"},
        {&c->disposedList, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, "disposed list"},
        {&c->noWritersList, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, "no-writers list"}};
    for (const StateList &l : lists) {
        const Keyed *previous = nullptr;
        for (const Keyed *k : recordsOf<Keyed>(*l.list, l.name)) {
            ASSERT_NE(k->registeredEntry, nullptr) << l.name << " holds a detached key";
            EXPECT_EQ(k->registeredEntry->instanceState, l.state) << l.name;
            // From front to back the touch times may stay equal or grow but never fall, so the
            // instance touched longest ago is at the front.
            if (previous != nullptr) {
                EXPECT_LE(MOXNtpTime_compare(previous->touchTime, k->touchTime), 0)
                    << l.name << " out of touch order";
            }
            previous = k;
        }
    }
    for (const Keyed *k : recordsOf<Keyed>(c->detachedList, "detached list")) {
        EXPECT_EQ(k->registeredEntry, nullptr) << "a registered key in the detached list";
    }
    // The walks above show that the lists have no wrong members; this one goes from the keys to
    // the lists and finds keys that are missing from theirs. A registered key in none of the three
    // states is expected in no list at all.
    for (const Keyed *k : keyedEntriesOf(c)) {
        const Registered *r = k->registeredEntry;
        const REDAInlineList *expected = nullptr;
        if (r == nullptr) {
            expected = &c->detachedList;
        } else if (r->instanceState == PRES_INSTANCE_STATE_ALIVE) {
            expected = &c->aliveList;
        } else if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
            expected = &c->disposedList;
        } else if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
            expected = &c->noWritersList;
        }
        EXPECT_EQ(k->node.list, expected)
            << "the list of a key in state " << (r != nullptr ? r->instanceState : -1);
    }
}

// The instance counts and their peaks in the cache status.
void CollatorChecker::checkStatistics() const {
    const PRESCstReaderCollator *c = c_;
    const int64_t *counts = c->base.cacheStatus->counters13To21;
    // The order has to match the counter pairs in the cache status, where no-writers comes before
    // disposed: the count of list i is at 2 * i and its peak at 2 * i + 1. The lists in checkLists
    // are in a different order.
    const int32_t sizes[4] = {
        REDAInlineList_getSize(&c->aliveList), REDAInlineList_getSize(&c->noWritersList),
        REDAInlineList_getSize(&c->disposedList), REDAInlineList_getSize(&c->detachedList)};
    const char *names[4] = {"alive", "no-writers", "disposed", "detached"};
    for (int i = 0; i < 4; ++i) {
        const int64_t count = counts[2 * i];
        const int64_t peak = counts[2 * i + 1];
        EXPECT_EQ(count, sizes[i]) << names[i] << " instance count";
        // Compares with the peak seen by the previous check, which is replaced at the end of each
        // round.
        EXPECT_GE(peak, peaks_[i]) << names[i] << " peak fell";
        const int64_t limit =
            i == 3 ? c->property.totalInstances.maximum : c->property.instances.maximum;
        // A negative limit means unlimited. With a limit of 10 and a count of 10 the peak must be
        // exactly 10; with a count of 12 it only has to stay at or below 10, so it may lie under
        // the count. The detached list is left out of both bounds.
        if (i < 3 && (limit < 0 || limit >= count)) {
            EXPECT_GE(peak, count) << names[i] << " peak below its count";
        }
        if (i < 3 && limit >= 0) {
            EXPECT_LE(peak, limit) << names[i] << " peak above the limit";
        }
        peaks_[i] = peak;
    }
}

// The 24 read-condition counters and the bitmap.
void CollatorChecker::checkReadConditions() const {
    const PRESCstReaderCollator *c = c_;
    int32_t expected[24] = {};
    // An instance adds at most one to its READ bit and one to its NOT_READ bit, however many
    // entries it has. In the first stream, view state 1 and instance state 1 with 3 unread entries
    // and 1 read one add one each to counters 1 and 0.
    for (const Registered *r = c->firstRegisteredEntry; r != nullptr; r = r->next) {
        const int read = bitOf(c, PRES_SAMPLE_STATE_READ, r->viewState, r->instanceState);
        const int notRead = bitOf(c, PRES_SAMPLE_STATE_NOT_READ, r->viewState, r->instanceState);
        if (read >= 0 && r->readEntries > 0) {
            ++expected[read];
        }
        if (notRead >= 0 && r->notReadEntries > 0) {
            ++expected[notRead];
        }
    }
    // All 24 are compared, including the 12 of the stream this collator does not use, which must
    // therefore stay at zero. A bit in the bitmap is set exactly while its counter is above zero.
    for (int b = 0; b < 24; ++b) {
        EXPECT_EQ(c->readConditionCounters[b], expected[b]) << "read-condition counter " << b;
        EXPECT_EQ((c->readConditionStates >> b) & 1u, expected[b] > 0 ? 1u : 0u)
            << "read-condition bit " << b;
    }
    EXPECT_EQ(c->readConditionStates & ~0xFFFFFFu, 0u) << "read-condition bits above 23";
}

// One query-condition slot: counts, bitmap, filter queue and memberships.
void CollatorChecker::checkQuerySlot(int32_t slot) const {
    SCOPED_TRACE(::testing::Message() << "query slot " << slot);
    const PRESCstReaderCollator *c = c_;
    // The filter array is read from here on, so a null array ends the check of this slot.
    ASSERT_NE(c->queryConditionFilters, nullptr);
    const Filter &f = c->queryConditionFilters[slot];
    const uint32_t bit = 1u << slot;
    const bool isActive = (c->queryConditionFilterMask & bit) != 0;
    // The visible samples that pass, in commit order.
    std::vector<const Sample *> passing;
    int32_t expected[24] = {};
    for (const Entry *e = c->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
        for (const Sample *s : samplesOf(e)) {
            int32_t memberships = 0;
            for (REDAInlineListNode *n : nodesOf(s->filterMemberships, "sample memberships")) {
                // A sample node is in two lists at once: the sample's membership list through its
                // sampleNode member, and a filter queue through its first member. This walk
                // arrives at sampleNode, so its offset is subtracted to get the start of the
                // record.
                const auto *node = reinterpret_cast<const SampleNode *>(
                    reinterpret_cast<const char *>(n) - offsetof(SampleNode, sampleNode));
                EXPECT_EQ(node->sample, s) << "membership of another sample";
                // The position of the filter in the array is the slot number, and so the number of
                // its bit in the sample's mask.
                const auto nodeSlot = static_cast<int32_t>(node->filter - c->queryConditionFilters);
                EXPECT_NE(s->queryConditionBits & (1u << nodeSlot), 0u)
                    << "queued for a slot it does not pass";
                ++memberships;
            }
            // A sample has one membership per active slot that it passes: bits 101 under a filter
            // mask of 111 need 2 memberships. All its memberships are checked here, not just those
            // of the current slot.
            EXPECT_EQ(memberships, popcount(s->queryConditionBits & c->queryConditionFilterMask))
                << "memberships of a sample";
            if ((s->queryConditionBits & bit) != 0) {
                EXPECT_TRUE(isActive) << "a sample passes an empty slot";
                passing.push_back(s);
            }
        }
    }
    for (const Registered *r = c->firstRegisteredEntry; r != nullptr; r = r->next) {
        const PRESCstReaderCollatorFilteredSampleCountersPerInstance &counts =
            r->filteredSampleCounters[slot];
        int32_t read = 0;
        int32_t unread = 0;
        for (const Sample *s : passing) {
            // Unlike the read-condition counts, which count entries, these count single samples,
            // so a partly read entry is split between the two.
            if (s->entry->instance == r) {
                read += s->sampleState == PRES_SAMPLE_STATE_READ ? 1 : 0;
                unread += s->sampleState == PRES_SAMPLE_STATE_NOT_READ ? 1 : 0;
            }
        }
        EXPECT_EQ(counts.readCount, read) << "passing READ samples of an instance";
        EXPECT_EQ(counts.unreadCount, unread) << "passing NOT_READ samples of an instance";
        const int readBit = bitOf(c, PRES_SAMPLE_STATE_READ, r->viewState, r->instanceState);
        const int unreadBit = bitOf(c, PRES_SAMPLE_STATE_NOT_READ, r->viewState, r->instanceState);
        if (readBit >= 0 && read > 0) {
            ++expected[readBit];
        }
        if (unreadBit >= 0 && unread > 0) {
            ++expected[unreadBit];
        }
        // Instance nodes exist only when the queue groups by instance, the slot is active and the
        // instance has a sample that passes. A node that outlives its last sample is reported
        // here.
        if (topicOrdered(c) || !isActive || read + unread == 0) {
            EXPECT_EQ(counts.instanceNode, nullptr) << "an instance node without samples";
        }
    }
    for (int b = 0; b < 24; ++b) {
        EXPECT_EQ(f.counters[b], expected[b]) << "slot counter " << b;
        EXPECT_EQ((f.stateBitmap >> b) & 1u, expected[b] > 0 ? 1u : 0u) << "slot bit " << b;
    }
    EXPECT_EQ(f.stateBitmap & ~0xFFFFFFu, 0u);
    // The filter queue holds exactly the passing samples.
    std::vector<const Sample *> queued;
    // In topic order the queue must equal the passing samples as a sequence, because both follow
    // the application queue.
    if (topicOrdered(c)) {
        for (const SampleNode *node : recordsOf<SampleNode>(f.filterQueue, "filter queue")) {
            EXPECT_EQ(node->filter, &f);
            EXPECT_EQ(node->instanceNode, nullptr);
            queued.push_back(node->sample);
        }
        EXPECT_EQ(queued, passing) << "the filter queue is not the passing samples in order";
    } else {
        // Grouping by instance loses the order across instances: samples committed as A1, B1, A2
        // are queued as A1, A2 under one node and B1 under another. So the comparison is between
        // sets, and the sizes are compared as well because a set would hide a sample that is
        // queued twice.
        std::set<const Registered *> seen;
        for (const InstanceNode *in : recordsOf<InstanceNode>(f.filterQueue, "filter queue")) {
            EXPECT_TRUE(seen.insert(in->instance).second) << "two nodes of one instance";
            // The node and the instance's counters for this slot must point at each other, so that
            // either one can be reached from the other.
            EXPECT_EQ(in->counters, &in->instance->filteredSampleCounters[slot]);
            EXPECT_EQ(in->counters->instanceNode, in);
            EXPECT_NE(REDAInlineList_getSize(&in->samples), 0) << "an empty instance node";
            for (const SampleNode *node : recordsOf<SampleNode>(in->samples, "instance node")) {
                EXPECT_EQ(node->filter, &f);
                EXPECT_EQ(node->instanceNode, in);
                EXPECT_EQ(node->sample->entry->instance, in->instance)
                    << "a sample under another instance's node";
                queued.push_back(node->sample);
            }
        }
        EXPECT_EQ(std::set<const Sample *>(queued.begin(), queued.end()),
                  std::set<const Sample *>(passing.begin(), passing.end()))
            << "the filter queue is not the passing samples";
        EXPECT_EQ(queued.size(), passing.size());
    }
    // The member count is in samples in both shapes: two instance nodes with 3 samples between
    // them count as 3.
    EXPECT_EQ(f.memberCount, static_cast<int32_t>(queued.size())) << "filter queue member count";
}

// Every index of the manager holds the visible samples (while the queue has
// an index), each once, in the index's order, with the states it last heard;
// every condition's count is the recount of its index's matching samples.
void CollatorChecker::checkIndexManager() const {
    const PRESCstReaderCollator *c = c_;
    const PRESReaderQueueIndexManager *m = c->indexManager;
    if (m == nullptr) {
        return;
    }
    // Held by address only, as the indexes refer to their samples by untyped pointers that are
    // looked up here before they are cast.
    std::set<const void *> visible;
    for (const Entry *e = c->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
        for (const Sample *s : samplesOf(e)) {
            visible.insert(s);
        }
    }
    int32_t stateFiltered = 0;
    for (const REDASkiplistNode *in = m->indexes.head->forward[0]; in != nullptr;
         in = in->forward[0]) {
        const auto *index = static_cast<const PRESReaderQueueIndex *>(in->userData);
        std::vector<const PRESReaderQueueIndexSample *> indexed;
        for (const REDASkiplistNode *n = index->samples.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            indexed.push_back(static_cast<const PRESReaderQueueIndexSample *>(n->userData));
        }
        EXPECT_EQ(index->samples.count, static_cast<int32_t>(indexed.size())) << index->name;
        std::set<const void *> inIndex;
        for (const PRESReaderQueueIndexSample *is : indexed) {
            EXPECT_TRUE(inIndex.insert(is->sample).second) << "a sample indexed twice";
            EXPECT_EQ(visible.count(is->sample), 1u) << "an indexed sample that is not visible";
            // A pointer that matches no visible sample may refer to one that has been released, so
            // it is reported and not read.
            if (visible.count(is->sample) == 0) {
                continue;
            }
            const auto *s = static_cast<const Sample *>(is->sample);
            EXPECT_EQ(is->info.sampleState, s->sampleState) << "indexed sample state";
            // The view and instance states in an index are compared only while some condition
            // filters on them. Otherwise they may lag behind the instance; the sample state must
            // be right in either case.
            if (c->indexConditionCount > 0) {
                EXPECT_EQ(is->info.viewState, s->entry->instance->viewState)
                    << "indexed view state";
                EXPECT_EQ(is->info.instanceState, s->entry->instance->instanceState)
                    << "indexed instance state";
            }
        }
        // The loop above finds doubled and foreign samples; the comparison of the sets adds the
        // visible ones that are missing.
        EXPECT_EQ(inIndex, visible)
            << "index " << index->name << " does not hold the visible samples";
        for (const REDASkiplistNode *n = index->conditions.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            const auto *k = static_cast<const PRESReaderQueueIndexCondition *>(n->userData);
            int32_t matching = 0;
            for (const PRESReaderQueueIndexSample *is : indexed) {
                // A sample matches when the index's compare function finds it equal to the
                // condition's key and each of the three masks shares a bit with the corresponding
                // state. A mask of -1 has every bit set and so accepts any state but 0.
                matching += index->compare(&is->info, &k->key.info) == 0 &&
                                    (k->sampleStateMask & is->info.sampleState) != 0 &&
                                    (k->viewStateMask & is->info.viewState) != 0 &&
                                    (k->instanceStateMask & is->info.instanceState) != 0
                                ? 1
                                : 0;
            }
            EXPECT_EQ(k->matchCount, matching) << "index condition matches";
            // Counts conditions over all indexes, each once even when it restricts both states. A
            // mask on the sample state alone does not count.
            stateFiltered += k->viewStateMask != -1 || k->instanceStateMask != -1 ? 1 : 0;
        }
    }
    EXPECT_EQ(stateFiltered, c->indexConditionCount) << "indexConditionCount";
}

// The writer queues: their held entries and counters, their marks, the
// retry list, and each writer's instance list against the instances'
// writer records.
void CollatorChecker::checkWriters() const {
    using Writer = PRESCstReaderCollatorRemoteWriterQueue;
    using Record = PRESCstReaderCollatorRemoteWriterEntry;
    using Touch = PRESCstReaderCollatorRemoteWriterInstance;
    const PRESCstReaderCollator *c = c_;
    const std::vector<Writer *> writers = writersOf(c);
    const std::set<const Writer *> known(writers.begin(), writers.end());
    EXPECT_EQ(c->base.remoteWriterCount, static_cast<int32_t>(writers.size()))
        << "remote writer count";
    EXPECT_GE(c->base.cacheStatus->remoteWriterCountPeak, c->base.remoteWriterCount)
        << "remote writer peak";

    // Filled in one walk and then read with operator[], which gives 0 for a writer that has
    // nothing waiting.
    std::map<const Writer *, int32_t> waitingSamples;
    for (const Waiting &waiting : waitingOf(c)) {
        waitingSamples[waiting.writer] += REDAInlineList_getSize(&waiting.entry->samples);
    }
    std::map<const Writer *, Marks> seen;
    for (const Writer *w : writers) {
        EXPECT_EQ(w->collator, c);
        int32_t heldSamples = 0;
        const Entry *previous = nullptr;
        for (const Entry *e : heldOf(w)) {
            heldSamples += REDAInlineList_getSize(&e->samples);
            EXPECT_EQ(e->instance, nullptr) << "a held entry in an instance";
            EXPECT_EQ(e->node.list, nullptr) << "a held entry in a list";
            // The first entry of the application queue has a null previous pointer too, so the
            // null test on the next lines would not notice a held entry there; this comparison
            // does.
            EXPECT_NE(e, c->topicOrderFirst) << "a held entry in the application queue";
            EXPECT_EQ(e->previousInTopicOrder, nullptr) << "a held entry in the application queue";
            if (previous != nullptr) {
                // Strictly less, so two held entries that compare equal are reported as well.
                EXPECT_LT(PRESCstReaderCollatorEntry_compare(previous, e), 0)
                    << "held entries out of order";
            }
            previous = e;
        }
        EXPECT_EQ(w->heldSampleCount, heldSamples) << "held samples";
        EXPECT_EQ(w->virtualQueueSampleCount, waitingSamples[w])
            << "samples waiting in virtual samples";
        EXPECT_GE(w->countedSampleCount, w->heldSampleCount + w->virtualQueueSampleCount)
            << "counted samples below the held ones";

        Marks now{w->writerGuid, w->inOrderMark, w->endedSetMark};
        // Marks are compared only when the GUID is the same. A queue created later can get the
        // address of a returned one, and its marks start afresh without having fallen.
        if (auto before = marks_.find(w);
            before != marks_.end() &&
            std::memcmp(&before->second.guid, &w->writerGuid, sizeof(MIGRtpsGuid)) == 0) {
            EXPECT_GE(compareSn(w->inOrderMark, before->second.inOrder), 0)
                << "the in-order mark fell";
            EXPECT_GE(compareSn(w->endedSetMark, before->second.endedSet), 0)
                << "the ended-set mark fell";
        }
        seen[w] = now;
        // What a stopped walk leaves: entries below the in-order mark.
        const std::vector<Entry *> held = heldOf(w);
        // The held entries are in order, so looking at the front one is enough. With the in-order
        // mark at 7, a front entry numbered 5 was left behind, while one numbered 7 or 8 was not.
        const bool leftBehind =
            !held.empty() && compareSn(held.front()->sequenceNumber, w->inOrderMark) < 0;
        // The retry flag is held to this rule only when the test asks for it through
        // exactRetryList_; the links of the retry list are checked either way.
        if (exactRetryList_) {
            EXPECT_EQ(w->inRetryList != 0, leftBehind)
                << "retry list membership against the entries a walk left held";
        }
        if (!leftBehind) {
            EXPECT_EQ(compareSn(w->nextCommittalSequenceNumber, w->inOrderMark) >= 0, true)
                << "a next committal number below the in-order mark with nothing left held";
        }

        // Each instance the writer lists records the writer once.
        int32_t records = 0;
        for (const Touch *touch : recordsOf<Touch>(w->instances, "writer instances")) {
            ASSERT_NE(touch->instance, nullptr);
            const Record *record = touch->remoteWriterEntry;
            // A writer may list an instance that has no record of it; such a node is skipped and
            // does not enter the count.
            if (record == nullptr) {
                continue;
            }
            ++records;
            EXPECT_EQ(record->remoteWriterQueue, w) << "a record of another writer";
            EXPECT_EQ(record->touchNode, touch);
            EXPECT_EQ(record->node.list, &touch->instance->remoteWriters)
                << "a record outside its instance";
        }
        // Counts the same records from the instances' side, over all keys, detached ones included.
        // If 3 keys record the writer but only 2 of its touch nodes have a record, the comparison
        // fails with 3 against 2.
        int32_t recorded = 0;
        for (const Keyed *k : keyedEntriesOf(c)) {
            for (const Record *record : recordsOf<Record>(k->remoteWriters, "writers")) {
                recorded += record->remoteWriterQueue == w ? 1 : 0;
            }
        }
        EXPECT_EQ(recorded, records) << "instance records of a writer against its instance list";
    }
    // Replaces the whole map instead of merging, so marks of queues that no longer exist are
    // forgotten.
    marks_ = seen;
    for (const Keyed *k : keyedEntriesOf(c)) {
        for (const Record *record : recordsOf<Record>(k->remoteWriters, "writers")) {
            // The queue pointer is only looked up by address, so a record that outlived its writer
            // is reported without being followed.
            EXPECT_EQ(known.count(record->remoteWriterQueue), 1u)
                << "an instance record of a writer the queue does not have";
        }
    }

    // The retry list: linked both ways, of known queues, flagged.
    size_t inList = 0;
    const Writer *previous = nullptr;
    for (const Writer *w = c->retryFirst; w != nullptr; w = w->retryNext) {
        EXPECT_EQ(w->retryPrevious, previous) << "retry list links";
        EXPECT_EQ(w->inRetryList, 1) << "a queue in the retry list not flagged";
        EXPECT_EQ(known.count(w), 1u) << "a returned queue in the retry list";
        previous = w;
        // Each queue can be in the list once, so more steps than there are writers means a cycle,
        // and the walk stops.
        if (++inList > writers.size()) {
            ADD_FAILURE() << "retry list cycle";
            break;
        }
    }
    EXPECT_EQ(c->retryLast, previous) << "retry list tail";
    size_t flagged = 0;
    for (const Writer *w : writers) {
        flagged += w->inRetryList ? 1 : 0;
    }
    // Every queue found in the list was flagged, so equal numbers mean that no queue is flagged
    // without being in it.
    EXPECT_EQ(flagged, inList) << "queues flagged for the retry list";
}

// Takes a remote writer queue from the collator with the identity and lifespan of the shape and
// null for most other arguments. On failure it records a gtest failure with the reason and returns
// null, so the caller must test the result before using it; deleteTestRemoteWriter accepts it
// either way.
PRESCstReaderCollatorRemoteWriterQueue *newTestRemoteWriter(PRESCstReaderCollator *c,
                                                            const TestRemoteWriterShape &shape) {
    int32_t failReason = -1;
    PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
        c, &failReason, nullptr, &shape.guid, 0, &shape.virtualGuid, nullptr, &shape.lifespan,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, shape.exempt, nullptr);
    EXPECT_NE(w, nullptr) << "fail reason " << failReason;
    if (w == nullptr) {
        return nullptr;
    }
    // These fields are set directly once the queue exists, so nothing that the collator does while
    // creating it sees them. A non-zero inactiveSince makes the checker treat the writer as not
    // alive.
    w->ownershipStrength = shape.strength;
    w->dataRepresentationMask = shape.dataRepresentationMask;
    w->inactiveSince = shape.inactiveSince;
    return w;
}

void deleteTestRemoteWriter(PRESCstReaderCollator *c, PRESCstReaderCollatorRemoteWriterQueue *w) {
    if (w == nullptr) {
        return;
    }
    // The queue is returned with both time arguments at zero. The pointer must not be used
    // afterwards, and the next check expects no instance record and no retry-list link to the
    // queue.
    const MOXNtpTime now{0, 0};
    PRESCstReaderCollator_returnRemoteWriterQueue(c, w, nullptr, nullptr, &now, &now, 0, nullptr);
}

} // namespace pavo::test
