// The invariant checker of the in-memory writer history: what every step
// of the history keeps, recounted from its records. Without the test
// framework, so that the fuzz targets use it too.
#ifndef tests_writer_history_memoryInvariants_h
#define tests_writer_history_memoryInvariants_h
#include <sstream>
#include <string>
#include <utility>

#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "writer_history/sequenceNumber.hpp"

namespace whmem {

using pavo::writer_history::snToInt64;

// Walks the entries, instances, sessions and virtual writers of a history, counts again what it
// keeps as running totals, and collects each mismatch in one string. An empty string means that
// every check held, so a test can compare against it and print the rest as its message. No check
// ends the walk, so one wrong update can show up in several messages. It belongs between two
// operations of the history, when lists and counters agree, and not inside one. The pool count
// treats a null pool as having nothing in use, which lets the same check run on a history that did
// not make that pool.
inline int inUse(const REDAFastBufferPool *pool) {
    return pool == nullptr ? 0 : pool->bufferCount - pool->freeCount;
}

// The history, its keyed list and its session manager must exist, as they are read without a test.
// The statistics and the virtual writer list are optional and are checked only where present.
// Messages are joined with semicolons in the order of the walks.
inline std::string invariantProblems(const WhHistory *h) {
    std::ostringstream out;
    // Entries.
    int entries = 0, entrySamples = 0;
    // The first counted entry is compared with this zero unless the end-coherent entry stands
    // before it, so its number must be above 0. After that each number must exceed the one before:
    // 3 after 3 is reported just like 2 after 3.
    REDASequenceNumber previous{0, 0};
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = n->next) {
        const WhEntry *e = whOwnerOf<WhEntry>(n);
        // The end-coherent entry is a member of the history itself and does not come from
        // entryPool, so counting it would break the comparison with the pool further down. Its
        // number is still checked against nextSn.
        if (e != &h->endCoherentChangeEntry) {
            ++entries;
            entrySamples += e->sampleCount;
        }
        if (entries > 0 && REDASequenceNumber_compare(&previous, &e->sn) >= 0) {
            out << "entry sn not increasing at " << snToInt64(e->sn) << "; ";
        }
        // nextSn has not been given out yet: with nextSn at 8, the highest entry allowed is 7.
        if (REDASequenceNumber_compare(&e->sn, &h->nextSn) >= 0) {
            out << "entry sn " << snToInt64(e->sn) << " not below nextSn; ";
        }
        previous = e->sn;
        // The acknowledgement counts follow the flags of the entry's samples,
        // and the virtual writer list holds each unacknowledged one.
        int appUnacked = 0, durUnacked = 0;
        for (REDAInlineListNode *vn = REDAInlineList_getFirst(&e->virtualSampleInfoList);
             vn != nullptr; vn = vn->next) {
            const auto *vs = whOwnerOf<WriterHistoryMemoryVirtualSampleInfo>(vn);
            appUnacked += vs->isAppAcked ? 0 : 1;
            durUnacked += vs->isDurAcked ? 0 : 1;
            // The virtual sample is the one to look for where there is one; otherwise the entry's
            // own sample takes its place. The virtual writer's lists are searched for this object.
            const WriterHistoryVirtualSample *primary =
                vs->virtualSample != nullptr ? vs->virtualSample : vs->ownSample;
            // Without either object there is no list to search, so nothing could record a missing
            // acknowledgement and both flags have to be set already.
            if (primary == nullptr) {
                if (!vs->isAppAcked || !vs->isDurAcked) {
                    out << "unregistered sample " << snToInt64(vs->sn) << " unacknowledged; ";
                }
                continue;
            }
            WriterHistoryVirtualWriter *vw = primary->virtualWriter;
            // A skip list without a head is not searched and counts as not holding the sample.
            const bool inApp = vw->appUnackedSampleList.head != nullptr &&
                               pavo::writer_history::skiplistFindExact(&vw->appUnackedSampleList,
                                                                       primary) != nullptr;
            const bool inDur = vw->durUnackedSampleList.head != nullptr &&
                               pavo::writer_history::skiplistFindExact(&vw->durUnackedSampleList,
                                                                       primary) != nullptr;
            // Membership must be the opposite of the flag. An acknowledged sample that is still
            // listed and an unacknowledged one that is missing both make the two sides equal, and
            // either is reported.
            if (inApp == (vs->isAppAcked != 0) || inDur == (vs->isDurAcked != 0)) {
                out << "sample " << snToInt64(vs->sn) << " flags " << vs->isAppAcked << "/"
                    << vs->isDurAcked << " listed " << inApp << "/" << inDur << "; ";
            }
        }
        // Application and durable acknowledgement are counted apart: of three samples with one
        // acknowledged by the application and none durably, the counts must be 2 and 3.
        if (appUnacked != e->appUnackedCount || durUnacked != e->durUnackedCount) {
            out << "entry " << snToInt64(e->sn) << " unacked counts " << e->appUnackedCount << "/"
                << e->durUnackedCount << " recount " << appUnacked << "/" << durUnacked << "; ";
        }
    }
    // entryCount counts samples and not entries, so two entries with 3 and 1 samples must give 4.
    if (entrySamples != h->entryCount) {
        out << "entryCount " << h->entryCount << " recount " << entrySamples << "; ";
    }
    // Instances.
    int instances = 0;
    int nonReclaimableSum = 0;
    // Alive, disposed, unregistered: the statistics further down are compared in this same order.
    const REDAInlineList *states[] = {&h->aliveInstanceList, &h->disposedInstanceList,
                                      &h->unregisteredInstanceList};
    const REDAInlineList *empties[] = {&h->emptyAliveInstanceList, &h->emptyDisposedInstanceList,
                                       &h->emptyUnregisteredInstanceList};
    for (int b = 0; b < h->keyedList->bucketCount; ++b) {
        // The lowest level of a skip list links every node, so following forward[0] from the head,
        // which carries no instance itself, meets each instance of the bucket once.
        for (REDASkiplistNode *n = h->keyedList->buckets[b]->head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            const auto *i = static_cast<const WhInstance *>(n->userData);
            ++instances;
            int samples = 0;
            // With a single instance the recount goes through the history's own entry list and
            // picks the entries that point at the instance. Otherwise the instance's own entry
            // list is enough.
            if (h->_property.singleInstance) {
                for (REDAInlineListNode *e = REDAInlineList_getFirst(&h->entryList); e != nullptr;
                     e = e->next) {
                    const WhEntry *entry = whOwnerOf<WhEntry>(e);
                    samples += entry->instance == i ? entry->sampleCount : 0;
                }
            } else {
                for (REDAInlineListNode *e = REDAInlineList_getFirst(&i->entryList); e != nullptr;
                     e = e->next) {
                    samples += whOwnerOf<WhEntry>(e)->sampleCount;
                }
            }
            nonReclaimableSum += i->nonReclaimableSampleCount;
            for (REDAInlineListNode *pn = REDAInlineList_getFirst(&i->pendingNotAliveEntries);
                 pn != nullptr; pn = pn->next) {
                const WhEntry *pending = whOwnerOf<WhEntry>(pn);
                // An entry may wait here only while it is still counted as non-reclaimable and
                // still has samples ahead of it. Either number at 0 means that it was not taken
                // off the list in time.
                if (pending->countedNonReclaimable <= 0 || pending->samplesAheadCount <= 0) {
                    out << "pending entry " << snToInt64(pending->sn) << " counted "
                        << pending->countedNonReclaimable << " ahead " << pending->samplesAheadCount
                        << "; ";
                }
            }
            if (samples != i->sampleCount) {
                out << "instance sampleCount " << i->sampleCount << " recount " << samples << "; ";
            }
            int inStates = 0;
            for (const REDAInlineList *l : states) {
                // A node records which list it is in, so membership is a pointer comparison and
                // needs no walk. The three lists are distinct and the node names one at most, so
                // the case this catches is an instance in no state list.
                inStates += i->stateNode.node.list == l ? 1 : 0;
            }
            if (inStates != 1) {
                out << "instance in " << inStates << " state lists; ";
            }
            if (h->_property.emptyInstanceListsEnabled) {
                bool inEmpty = false;
                for (const REDAInlineList *l : empties) {
                    inEmpty = inEmpty || i->emptyNode.node.list == l;
                }
                // Checked both ways: an instance without samples has to be in one of the empty
                // lists, and one with samples in none of them.
                if (inEmpty != (i->sampleCount == 0)) {
                    out << "instance empty-list membership " << inEmpty << " with "
                        << i->sampleCount << " samples; ";
                }
            }
        }
    }
    // The instance iteration holds what it stands at: a listed instance, or
    // one removed under it that waits for its loan.
    for (const WhInstance *held : {h->iterationInstance, h->pendingInstance}) {
        // The loan is what keeps the record from going back to the pool when the instance is
        // removed during the iteration, so a held pointer without one could outlive its record.
        if (held != nullptr && held->loanCount < 1) {
            out << "iteration holds an instance without a loan; ";
        }
        // A removed instance has left the keyed list and is not looked up. For the others the
        // lookup must return this very record, not another one with the same key hash.
        if (held != nullptr && !held->removed) {
            WhInstance *listed = nullptr;
            // The lookup takes a non-const history, hence the cast; the checker itself holds a
            // const one.
            WriterHistoryMemory_findInstanceEntry(const_cast<WhHistory *>(h), &listed,
                                                  &held->base.keyHash);
            if (listed != held) {
                out << "iteration holds an instance that is not listed; ";
            }
        }
    }
    // The state statistics count the state lists; an instance in an
    // update-order list is in the matching state list; with instance-state
    // responses every listed instance has its update record.
    if (const PAVO_WriterHistory_Statistics *st = h->statistics) {
        const int64_t sizes[] = {REDAInlineList_getSize(&h->aliveInstanceList),
                                 REDAInlineList_getSize(&h->disposedInstanceList),
                                 REDAInlineList_getSize(&h->unregisteredInstanceList)};
        // The statistics are kept apart from the lists, so a state change that moves an instance
        // without adjusting both counts is found here.
        if (sizes[0] != st->aliveInstanceCount || sizes[1] != st->disposedInstanceCount ||
            sizes[2] != st->unregisteredInstanceCount) {
            out << "state statistics " << st->aliveInstanceCount << "/" << st->disposedInstanceCount
                << "/" << st->unregisteredInstanceCount << " lists " << sizes[0] << "/" << sizes[1]
                << "/" << sizes[2] << "; ";
        }
    }
    // Each update-order list is paired with the state list its instances must be in. An instance
    // that changes state or is removed has to leave its update-order list in the same operation.
    const std::pair<const REDAInlineList *, const REDAInlineList *> orders[] = {
        {&h->disposedUpdateOrderList, &h->disposedInstanceList},
        {&h->unregisteredUpdateOrderList, &h->unregisteredInstanceList}};
    for (const auto &[order, state] : orders) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(order); n != nullptr; n = n->next) {
            // The list node must be the first member of WriterHistoryMemoryNode for this cast to
            // hold; the owner pointer then leads to the instance.
            const auto *i = static_cast<const WhInstance *>(
                reinterpret_cast<const WriterHistoryMemoryNode *>(n)->owner);
            if (i->removed || i->stateNode.node.list != state) {
                out << "update-order list holds an instance not in its state; ";
            }
        }
    }
    if (h->_property.instanceStateResponsesEnabled && !h->_property.singleInstance) {
        for (const REDAInlineList *l : states) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(l); n != nullptr; n = n->next) {
                const auto *i = static_cast<const WhInstance *>(
                    reinterpret_cast<const WriterHistoryMemoryNode *>(n)->owner);
                if (i->instanceUpdateData == nullptr) {
                    out << "listed instance without update record; ";
                }
            }
        }
    }
    // The history's total is kept beside the instances' own counts, so a change made to one and
    // not to the other shows as a difference.
    if (nonReclaimableSum != h->nonReclaimableSampleCount) {
        out << "nonReclaimableSampleCount " << h->nonReclaimableSampleCount << " sum "
            << nonReclaimableSum << "; ";
    }
    if (instances != h->instanceCount) {
        out << "instanceCount " << h->instanceCount << " recount " << instances << "; ";
    }
    // An instance removed while it is lent leaves the keyed list but keeps its buffer until the
    // loan ends. With 3 listed and 1 removed but lent, 4 buffers must be in use.
    if (inUse(h->keyedEntryPool) != instances + h->removedLentInstanceCount) {
        out << "keyedEntryPool in use " << inUse(h->keyedEntryPool) << "; ";
    }
    // A surplus is an entry taken from the pool and no longer listed; a shortfall is a listed
    // entry whose buffer was already given back.
    if (inUse(h->entryPool) != entries) {
        out << "entryPool in use " << inUse(h->entryPool) << "; ";
    }
    // Session samples.
    const WriterHistorySessionManager *m = h->sessionManager;
    int listed = 0;
    for (int s = 0; s < m->sessionCount; ++s) {
        const WriterHistorySession &session = m->sessions[s];
        int count = 0, nonReclaimable = 0, batches = 0, appAck = 0;
        for (REDASkiplistNode *n = session.sampleList.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            const auto *sample = static_cast<const PAVO_WriterHistory_Sample *>(n->userData);
            ++count;
            appAck += sample->appAckCount;
            // Recounts the sample's app-ack count from the entries in its slots, so three entries
            // waiting for 1, 0 and 2 acknowledgements must give 3. Null slots add nothing.
            int waiting = 0;
            for (int k = 0; k < sample->entryLength; ++k) {
                if (const auto *e = static_cast<const WhEntry *>(sample->entries[k])) {
                    waiting += e->appUnackedCount;
                }
            }
            // A volatile session is not held to the app-ack counts, here or in the sum over its
            // samples below.
            if (!session.isVolatile && waiting != sample->appAckCount) {
                out << "session " << s << " sample " << snToInt64(sample->generatorSample.sn)
                    << " app-ack count " << sample->appAckCount << " waiting " << waiting << "; ";
            }
            // A sample found through a session's list must name that session and must not be
            // marked as outside it.
            if (sample->sessionIndex != s || sample->notInSession) {
                out << "session " << s << " lists a sample of session " << sample->sessionIndex
                    << "; ";
            }
            // A sample is reclaimable only when it is both acknowledged and past its keep
            // duration, so an acknowledged one whose duration still runs is counted here. Samples
            // that end a coherent set are left out of this count, though they do count towards
            // sampleCount.
            if (sample->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                !(sample->acknowledged && sample->keepDurationElapsed)) {
                ++nonReclaimable;
            }
            batches +=
                sample->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH ||
                        sample->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET
                    ? 1
                    : 0;
        }
        if (count != session.sampleCount || nonReclaimable != session.nonReclaimableSampleCount ||
            batches != session.batchCount) {
            out << "session " << s << " counts " << session.sampleCount << "/"
                << session.nonReclaimableSampleCount << "/" << session.batchCount << " recount "
                << count << "/" << nonReclaimable << "/" << batches << "; ";
        }
        // The open batch: its slots within room, the non-null count true.
        if (const PAVO_WriterHistory_Sample *open = session.batchSample) {
            int nonNull = 0;
            for (int k = 0; k < open->entryLength; ++k) {
                nonNull += open->entries[k] != nullptr ? 1 : 0;
            }
            // Slots holding an entry, null and another entry give a length of 3 and a non-null
            // count of 2. The length may reach the capacity but not pass it.
            if (open->entryLength > open->entryCapacity || nonNull != open->entryNonNullCount) {
                out << "session " << s << " open batch slots " << open->entryLength << "/"
                    << open->entryCapacity << " non-null " << open->entryNonNullCount << " recount "
                    << nonNull << "; ";
            }
        }
        // An open batch that is not yet in the session's list was missed by the walk above,
        // although the session's total includes it. The notInSession test keeps a batch that is
        // already listed from being added twice.
        if (session.batchSample != nullptr && session.batchSample->notInSession) {
            appAck += session.batchSample->appAckCount;
        }
        if (!session.isVolatile && appAck != session.appAckNonReclaimableSampleCount) {
            out << "session " << s << " app-ack count " << session.appAckNonReclaimableSampleCount
                << " sum " << appAck << "; ";
        }
        listed += count;
    }
    (void)listed;
    // Virtual writer information.
    if (h->virtualWriterInfoListExists) {
        int identities = 0, infos = 0;
        for (REDASkiplistNode *n = h->virtualWriterInfoList.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            ++infos;
            // Each information record has its own identity list, and all of them draw from one
            // pool, so the sizes are added up before the comparison.
            identities += REDAInlineList_getSize(
                &static_cast<const WriterHistoryMemoryVirtualWriterInfo *>(n->userData)
                     ->identityList);
        }
        // Each record and each listed identity stands for one buffer, so a difference in either
        // direction means that a list and its pool were not updated together.
        if (inUse(h->virtualWriterNodePool) != infos ||
            inUse(h->virtualSampleIdentityPool) != identities) {
            out << "virtual writer pools in use " << inUse(h->virtualWriterNodePool) << "/"
                << inUse(h->virtualSampleIdentityPool) << " live " << infos << "/" << identities
                << "; ";
        }
    }
    return out.str();
}

} // namespace whmem

#endif
