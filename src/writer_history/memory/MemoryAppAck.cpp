// The in-memory writer history's application acknowledgement and durable
// subscriptions: the acknowledgement state of a new virtual sample, the
// recomputation that applies application or durable acknowledgement to the
// stored samples, the remote readers, the APP_ACK messages they send, and
// the writer's durable subscription settings.
#include <cstddef>
#include <cstring>

#include "clock/clock_clock.h"
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

using VirtualSample = WriterHistoryMemoryVirtualSampleInfo;
using Info = WriterHistoryMemorySessionSampleInfo;
using ListSample = WriterHistoryVirtualSample;
using VirtualWriter = WriterHistoryVirtualWriter;

// A time handed in by the caller wins over the clock, so one pass can use the same instant
// throughout. Without a given time and without a usable clock the result is zero, not an error.
MOXNtpTime nowOf(const WhHistory *h, const MOXNtpTime *given) {
    MOXNtpTime t{0, 0};
    if (given != nullptr) {
        return *given;
    }
    if (h->clock != nullptr && h->clock->getTime != nullptr) {
        h->clock->getTime(h->clock, &t);
    }
    return t;
}

// Tests a range of kinds, not single values, so it depends on the enumerators between UNREGISTER
// and UNREGISTER_DISPOSE staying contiguous and being not-alive kinds. A kind inserted between
// them would count as not alive here.
bool notAlive(const WhEntry *e) {
    return e->kind >= PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER &&
           e->kind <= PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE;
}

// An entry waits on three independent counters: sessions that lack a protocol acknowledgement,
// virtual samples that lack the durable one, and virtual samples that lack the application one.
// All three must reach zero before the entry as a whole can go.
bool fullyAcked(const WhEntry *e) {
    return e->protocolUnackedSessionCount == 0 && e->durUnackedCount == 0 &&
           e->appUnackedCount == 0;
}

// The order rule: a not-alive entry goes only after the samples before it.
bool orderAllows(WhHistory *h, WhEntry *e) {
    // For an alive entry the left side decides at once and the predecessor check isn't called.
    return !notAlive(e) || WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e) != 0;
}

// Steps back from an embedded list node to the virtual writer that holds it. A virtual writer has
// one node for each change list, so it can be on both at once; the flag must match the list the
// node was taken from, or the offset leads to a wrong address.
VirtualWriter *changedOwner(REDAInlineListNode *node, bool application) {
    const size_t offset = application ? offsetof(VirtualWriter, appAckChangedNode)
                                      : offsetof(VirtualWriter, durAckChangedNode);
    return reinterpret_cast<VirtualWriter *>(reinterpret_cast<char *>(node) - offset);
}

// Takes a virtual writer off a change list and clears its mark.
void unmark(WriterHistoryVirtualWriterList *list, VirtualWriter *vw, bool application) {
    REDAInlineListNode *node = application ? &vw->appAckChangedNode : &vw->durAckChangedNode;
    // A null list pointer means the node isn't linked. The check lets this run for a virtual
    // writer that carries the mark without being on the list, or that has neither; the mark is
    // cleared in each case.
    if (node->list != nullptr) {
        REDAInlineList_removeNodeEA(
            application ? &list->appAckChangedList : &list->durAckChangedList, node);
    }
    if (application) {
        vw->appAckChanged = 0;
    } else {
        vw->durAckChanged = 0;
    }
}

// The virtual sample the info is known by: in its own virtual writer.
ListSample *primaryOf(const VirtualSample *vs) {
    // A sample under the writer's own identity has just ownSample, and that one is returned. A
    // sample under another identity has both, and virtualSample wins because it is the one
    // registered with the real acknowledgement flags. After unregistering, both are null and so is
    // the result.
    return vs->virtualSample != nullptr ? vs->virtualSample : vs->ownSample;
}

// Sets the durable flag of one info and takes its virtual sample off the
// durable-unacknowledged list. false when it was set already.
bool durAckInfo(WhHistory *h, VirtualSample *vs) {
    // The flag guards the counter: the entry's durUnackedCount holds one count for each of its
    // virtual samples whose flag is clear, so a second call must not lower it again.
    if (vs->isDurAcked) {
        return false;
    }
    vs->isDurAcked = 1;
    --vs->entry->durUnackedCount;
    // The virtual sample may be registered nowhere; then the flag and the counter still change and
    // just the list update is skipped.
    if (ListSample *s = primaryOf(vs)) {
        WriterHistoryVirtualWriterList_durAckVirtualSample(h->virtualWriterList, s->virtualWriter,
                                                           s);
    }
    return true;
}

// The application counterpart of durAckInfo. The flag and the entry's counter change inside
// markSampleAsAppAck, which also lowers the counts of the session samples, so they must not be
// touched here a second time.
bool appAckInfo(WhHistory *h, VirtualSample *vs) {
    if (vs->isAppAcked) {
        return false;
    }
    WriterHistoryMemory_markSampleAsAppAck(h, vs);
    if (ListSample *s = primaryOf(vs)) {
        WriterHistoryVirtualWriterList_appAckVirtualSample(h->virtualWriterList, s->virtualWriter,
                                                           s);
    }
    return true;
}

// A virtual sample that became application- and durably acknowledged: it
// counts out and, when its entry lets it, goes on to ackSample. 0 or 2.
int settle(WhPlugin *self, int *changed, WhHistory *h, VirtualSample *vs, const MOXNtpTime &now,
           REDAWorker *worker) {
    // Called after one of the two flags has just been set. The remaining conditions make it a
    // no-op until the other flag is set too, the sessions have acknowledged by protocol and the
    // order rule lets the entry go; in that case the flag change stands by itself and success is
    // returned.
    WhEntry *e = vs->entry;
    if (!vs->isAppAcked || !vs->isDurAcked || e->removed || e->protocolUnackedSessionCount != 0 ||
        !orderAllows(h, e)) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The end marker of a coherent set is left out of this decrement; other kinds give back one
    // count for the one virtual sample that was settled.
    if (e->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, e, 1);
    }
    int entryChanged = 0;
    // Decides whether the last piece of the entry has just been acknowledged. Take an entry with
    // two virtual samples that lack just the durable acknowledgement: the first brings
    // durUnackedCount from 2 to 1, so ackSample gets that virtual sample alone; the second brings
    // it to 0, so ackSample gets the entry and no virtual sample.
    const bool whole = fullyAcked(e) && orderAllows(h, e);
    if (WriterHistoryMemoryPlugin_ackSample(self, &entryChanged, h, whole ? e : nullptr,
                                            whole ? nullptr : vs, &now, worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "ack virtual sample");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The flag is only ever raised here, so that a result from an earlier sample of the same pass
    // survives a later one that changes nothing.
    if (entryChanged && changed != nullptr) {
        *changed = 1;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Acknowledges the samples of vw waiting for that kind of acknowledgement
// with a virtual sn in [first, last]. Each step looks the next sample up by
// its number, since acknowledging may remove samples. 0 or 2.
int applyInterval(WhPlugin *self, int *changed, WhHistory *h, VirtualWriter *vw, bool application,
                  const REDASequenceNumber &first, const REDASequenceNumber &last,
                  const MOXNtpTime &now, REDAWorker *worker) {
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    const int app = application ? 1 : 0;
    // The two flags choose which waiting list is searched: 1 and 0 for the application kind, 0 and
    // 1 for the durable kind. Elsewhere in this code 0 and 0 stands for the full sample list.
    ListSample *s =
        WriterHistoryVirtualWriterList_findVirtualSample(list, vw, app, 1 - app, &first, nullptr);
    // The lookup returns a sample at or after the number asked for, which may lie past the
    // interval. With [3, 7] and waiting samples 3, 5 and 9, the walk takes 3, asks from 4 and
    // takes 5, asks from 6 and gets 9, and stops because 7 is less than 9.
    while (s != nullptr && !snLess(last, s->virtualSn)) {
        // The number is copied before anything is acknowledged, because settle may lead to the
        // removal of the sample that s points to. From here on the walk depends on this copy and
        // not on s.
        const REDASequenceNumber current = s->virtualSn;
        auto *vs = static_cast<VirtualSample *>(s->userData);
        if (vs == nullptr) {
            // Not a sample of this history: only the list learns of it.
            if (application) {
                WriterHistoryVirtualWriterList_appAckVirtualSample(list, vw, s);
            } else {
                WriterHistoryVirtualWriterList_durAckVirtualSample(list, vw, s);
            }
        } else {
            const bool acked = application ? appAckInfo(h, vs) : durAckInfo(h, vs);
            if (!acked) {
                // The flag was set but the list still held it.
                if (application) {
                    WriterHistoryVirtualWriterList_appAckVirtualSample(list, vw, s);
                } else {
                    WriterHistoryVirtualWriterList_durAckVirtualSample(list, vw, s);
                }
            } else if (settle(self, changed, h, vs, now, worker) != 0) {
                // Leaving early keeps the virtual writer marked for the caller, which takes it off
                // the change list just after a full success.
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
        }
        const REDASequenceNumber after = snPlusOne(current);
        s = WriterHistoryVirtualWriterList_findVirtualSample(list, vw, app, 1 - app, &after,
                                                             nullptr);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The writer's own samples that the subscriptions' quorums acknowledged by
// protocol: (previousDurAckedSn, durAckedSn] of the full sample list.
int applyOwnProtocolAcks(WhPlugin *self, int *changed, WhHistory *h, VirtualWriter *vw,
                         const MOXNtpTime &now, REDAWorker *worker) {
    // Equal numbers mean that the durable position has not moved since the last pass, so there is
    // nothing new to walk.
    if (!snLess(vw->previousDurAckedSn, vw->durAckedSn)) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    // The lower end was handled by the previous pass and is excluded. With a previous position of
    // 4 and a current one of 7, the walk covers 5, 6 and 7.
    REDASequenceNumber from = snPlusOne(vw->previousDurAckedSn);
    const REDASequenceNumber to = vw->durAckedSn;
    // The full list is needed here. A sample carrying another writer's identity is registered in
    // the own virtual writer as already acknowledged, so a search of the waiting list would not
    // return it, although its info may still have the durable flag clear.
    ListSample *s =
        WriterHistoryVirtualWriterList_findVirtualSample(list, vw, 0, 0, &from, nullptr);
    while (s != nullptr && !snLess(to, s->virtualSn)) {
        const REDASequenceNumber current = s->virtualSn;
        auto *vs = static_cast<VirtualSample *>(s->userData);
        // Samples that were durably acknowledged before also turn up in this walk; durAckInfo
        // returns false for them, which keeps settle from counting them out twice.
        if (vs != nullptr && durAckInfo(h, vs) && settle(self, changed, h, vs, now, worker) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        from = snPlusOne(current);
        s = WriterHistoryVirtualWriterList_findVirtualSample(list, vw, 0, 0, &from, nullptr);
    }
    // The position moves up after the whole range went through. After an error it stays behind, so
    // the next pass covers the same range again and skips what is already flagged.
    vw->previousDurAckedSn = vw->durAckedSn;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Looks for the entry's session sample that belongs to the given session. The sample pointer is
// optional: callers that just need a yes or no pass null. When the result is false the output is
// left untouched.
bool entryInSession(const WhEntry *e, int32_t sessionId, WhSample **sample) {
    for (REDAInlineListNode *l = REDAInlineList_getFirst(&e->sessionSampleInfoList); l != nullptr;
         l = l->next) {
        // The list links the info records by an embedded node, hence the step from node to owner.
        // An info without a session sample is passed over.
        WhSample *s = whOwnerOf<Info>(l)->sessionSample;
        if (s != nullptr && s->sessionIndex == sessionId) {
            if (sample != nullptr) {
                *sample = s;
            }
            return true;
        }
    }
    return false;
}

// Tells the driver of the samples of one session that the message newly
// acknowledged for the reader (N).
void notifyApplication(WhHistory *h, MIGRtpsAppAckPerVirtualWriter *message,
                       REDASequenceNumberIntervalList *newly, const MIGRtpsGuid *readerGuid,
                       int32_t sessionId, REDAWorker *notifyWorker, REDAWorker *worker) {
    // The walk follows the intervals of the message and not those in newly, because the user data
    // that goes to the callback belongs to the message's intervals. Membership in newly then
    // filters out the samples the reader had acknowledged before.
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    const MIGRtpsGuid &guid = message->virtualWriterGuid;
    VirtualWriter *vw = WriterHistoryVirtualWriterList_findVirtualWriter(list, &guid);
    if (vw == nullptr) {
        WhMemoryException(&MOX_LOG_GET_FAILURE_s, "virtual writer");
        return;
    }
    const REDASequenceNumberInterval *firstNew =
        REDASequenceNumberIntervalList_getFirstInterval(newly);
    if (firstNew == nullptr) {
        return;
    }
    const REDASequenceNumber newStart = firstNew->firstSn;
    // The writer's own virtual writer also holds samples that carry another identity, under their
    // own sequence number. They must not be reported under this GUID, so for this case the loop
    // compares the identity of each sample as well.
    const bool own = guidEqual(guid, h->writerGuid);
    bool firstKept = true;
    for (REDASequenceNumberInterval *i =
             MIGRtpsAppAckPerVirtualWriter_getFirstInterval(message, worker);
         i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(message, worker)) {
        // This interval ends before the first new number, so nothing in it is new.
        if (snLess(i->lastSn, newStart)) {
            continue;
        }
        // The first interval that isn't skipped is entered at the first new number instead of its
        // own start. If the message says [1, 10] and just [6, 10] is new, the search begins at 6
        // and doesn't visit the five older numbers. Later intervals begin at their own start.
        REDASequenceNumber from = firstKept ? newStart : i->firstSn;
        firstKept = false;
        ListSample *s =
            WriterHistoryVirtualWriterList_findVirtualSample(list, vw, 0, 0, &from, nullptr);
        while (s != nullptr && !snLess(i->lastSn, s->virtualSn)) {
            // Copied so that the walk can go on by number after the callback has run, without
            // reading the list sample again.
            const REDASequenceNumber vsn = s->virtualSn;
            const auto *vs = static_cast<const VirtualSample *>(s->userData);
            if (vs != nullptr &&
                REDASequenceNumberIntervalList_containsSequenceNumber(newly, &vsn) &&
                (!own || guidEqual(vs->virtualGuid, h->writerGuid))) {
                WhSample *sample = nullptr;
                // The callback needs the cookie of the session sample, so the entry must be
                // present in the session the reader belongs to. If it isn't, that one sample is
                // logged and the rest are still reported.
                if (!entryInSession(vs->entry, sessionId, &sample)) {
                    WhMemoryException(&MOX_LOG_GET_FAILURE_s, "session sample info");
                } else if (h->callbacks.onApplicationAcknowledgement(
                               &h->callbacks, &guid, &vsn, &sample->cookie, i->userData,
                               i->userDataLength, readerGuid, sessionId, sample,
                               notifyWorker) != 0) {
                    // A failing callback is logged and nothing more: the acknowledgement itself is
                    // already in the reader's state and goes on to be applied by the caller.
                    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "calling on_app_ack");
                }
            }
            from = snPlusOne(vsn);
            s = WriterHistoryVirtualWriterList_findVirtualSample(list, vw, 0, 0, &from, nullptr);
        }
    }
}

// An acknowledgement of [1, last] of one virtual writer for the reader.
int acknowledgeUpTo(WhPlugin *self, int *changed, WhHistory *h, const MIGRtpsGuid &virtualGuid,
                    const REDASequenceNumber &last, const MIGRtpsGuid *readerGuid,
                    int32_t sessionId, const MOXNtpTime &now, REDAWorker *worker) {
    // Builds a message with a single interval on the stack and sends it down the same path as one
    // received from a reader. With last equal to 12 it acknowledges [1, 12].
    REDASequenceNumberInterval interval{};
    interval.firstSn = kSnOne;
    interval.lastSn = last;
    // The interval counts as having valid user data although none is attached.
    interval.userDataValid = 1;
    MIGRtpsAppAckPerVirtualWriter entry;
    MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &virtualGuid, nullptr, &interval, 0);
    // The null notify worker suppresses the application callback, since this acknowledgement is
    // made by the history on behalf of the reader. The reader must still be known to the manager,
    // because the call looks it up by its GUID.
    return WriterHistoryMemoryPlugin_assertAppAckVirtualWriter(self, changed, h, &entry, readerGuid,
                                                               sessionId, &now, nullptr, worker);
}

void logReaderGuid(const MIGRtpsGuid &g, const char *what) {
    WhMemoryWarnTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                         "Remote reader (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) %s\n", g.hostId,
                         g.appId, g.instanceId, g.objectId, what);
}

} // namespace

// Decides whether a new virtual sample has to wait for application or durable acknowledgement, and
// registers it so that later acknowledgements can find it. The flags and the entry's two counters
// are changed together throughout: a clear flag stands for one count.
int WriterHistoryMemoryPlugin_initializeAckState(WhHistory *h, WhEntry *e, VirtualSample *vs,
                                                 REDAWorker *worker, bool withAppAck) {
    // Acknowledged is the starting state. The flags are cleared further down just where somebody
    // has to be waited for, so the early returns leave a consistent sample with no counts to undo.
    vs->isAppAcked = 1;
    vs->isDurAcked = 1;
    vs->ownSample = nullptr;
    vs->virtualSample = nullptr;
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    if (list == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const PAVO_WriterHistory_Property &p = h->_property;
    VirtualWriter *vw = nullptr;
    // Finds or creates the virtual writer of the sample's identity. Reaching the instance limit is
    // reported to the caller as such; other reasons become a plain error.
    auto assertVirtualWriter = [&]() {
        int reason = 0;
        vw = WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, nullptr,
                                                                &vs->virtualGuid, 0, kSnZero,
                                                                kSnZero, kSnZero, kSnZero, worker);
        if (vw == nullptr) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", "Virtual writer\n");
            return reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES
                       ? PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES
                       : PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    };
    // Waiting for durable acknowledgement makes sense just while at least one subscription exists;
    // otherwise nobody could ever supply it.
    const bool durable =
        p.durableSubscriptionsEnabled && h->durableSubscriptionManager != nullptr &&
        WriterHistoryDurableSubscriptionManager_getDurSubCount(h->durableSubscriptionManager) > 0;
    const bool appAck = withAppAck && p.appAckEnabled;
    // The virtual writer is needed for the queries below. They run under the same two conditions,
    // so vw isn't null when they use it. A failure here returns before any counter was raised.
    if (durable || appAck) {
        if (const int rc = assertVirtualWriter()) {
            return rc;
        }
    }
    // The virtual writer may already record this number as durably acknowledged; then the sample
    // enters as acknowledged and adds nothing to the count.
    if (durable && !WriterHistoryVirtualWriterList_isSampleDurAck(
                       list, vw, &vs->virtualGuid, &vs->virtualSn, &vs->sn, worker)) {
        vs->isDurAcked = 0;
        ++e->durUnackedCount;
    }
    if (appAck &&
        WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(h->remoteReaderManager) > 0) {
        // The sample may be covered by what the readers acknowledged earlier. In that case it
        // doesn't wait, and the epoch of its virtual writer moves on instead.
        if (WriterHistoryVirtualWriterList_isSampleAppAck(list, vw, &vs->virtualGuid,
                                                          &vs->virtualSn, worker)) {
            ++vw->appAckEpoch;
        } else {
            vs->isAppAcked = 0;
            ++e->appUnackedCount;
        }
    }
    // Registration in the virtual writer list; a sample carrying another
    // writer's identity is also a sample of the writer's own virtual writer.
    bool registered = false;
    // Under the writer's own identity one registration is enough: the virtual number is the
    // sample's own number, and ownSample carries the real acknowledgement flags.
    if (guidEqual(vs->virtualGuid, h->writerGuid)) {
        if (h->remoteReaderManager != nullptr) {
            h->remoteReaderManager->skipOwnVirtualWriter = 0;
        }
        registered = WriterHistoryVirtualWriterList_addVirtualSample(
                         list, &vs->ownSample, &vs->sn, &vs->sn, &h->writerGuid, vs->isAppAcked,
                         vs->isDurAcked, vs, worker) != 0;
    } else if (WriterHistoryVirtualWriterList_addVirtualSample(
                   list, &vs->ownSample, &vs->sn, &vs->sn, &h->writerGuid, 1, 1, vs, worker)) {
        // Second registration of a sample with another identity. The one in the own virtual writer
        // was made with both flags set to 1, so that the sample waits in a single place, here,
        // under its virtual number and with its real flags.
        registered = WriterHistoryVirtualWriterList_addVirtualSample(
                         list, &vs->virtualSample, &vs->sn, &vs->virtualSn, &vs->virtualGuid,
                         vs->isAppAcked, vs->isDurAcked, vs, worker) != 0;
        // Takes back the first registration so that the sample is known in both virtual writers or
        // in neither.
        if (!registered) {
            WriterHistoryVirtualWriterList_removeVirtualSample(list, nullptr, nullptr,
                                                               vs->ownSample, worker);
            vs->ownSample = nullptr;
            vs->virtualSample = nullptr;
        }
    }
    // A failed registration doesn't fail the write. No acknowledgement could reach the sample
    // through the list, so it must not wait for one: the flags go back to acknowledged and the
    // counts raised above are given back, for example durUnackedCount from 1 to 0.
    if (!registered) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s", "Virtual sample\n");
        vs->ownSample = nullptr;
        vs->virtualSample = nullptr;
        if (!vs->isAppAcked) {
            vs->isAppAcked = 1;
            --e->appUnackedCount;
        }
        if (!vs->isDurAcked) {
            vs->isDurAcked = 1;
            --e->durUnackedCount;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Takes the sample out of the virtual writers that know it. The pointers are cleared as well, so a
// second call does nothing and later acknowledgement code finds no list sample to update. Flags
// and counters stay as they are.
void WriterHistoryMemory_unregisterVirtualSample(WhHistory *h, VirtualSample *vs,
                                                 REDAWorker *worker) {
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    if (list == nullptr) {
        return;
    }
    if (vs->virtualSample != nullptr) {
        WriterHistoryVirtualWriterList_removeVirtualSample(list, nullptr, nullptr,
                                                           vs->virtualSample, worker);
        vs->virtualSample = nullptr;
    }
    if (vs->ownSample != nullptr) {
        WriterHistoryVirtualWriterList_removeVirtualSample(list, nullptr, nullptr, vs->ownSample,
                                                           worker);
        vs->ownSample = nullptr;
    }
}

// Setting the flag lowers two kinds of count: one on the entry, and one on the session sample of
// each session the entry is in. The early return makes repeated calls harmless to both.
void WriterHistoryMemory_markSampleAsAppAck(WhHistory *h, VirtualSample *vs) {
    if (vs->isAppAcked) {
        return;
    }
    vs->isAppAcked = 1;
    WhEntry *e = vs->entry;
    --e->appUnackedCount;
    for (REDAInlineListNode *l = REDAInlineList_getFirst(&e->sessionSampleInfoList); l != nullptr;
         l = l->next) {
        WhSample *s = whOwnerOf<Info>(l)->sessionSample;
        // A session sample whose count isn't above zero is left alone, so that it can't be lowered
        // further.
        if (s != nullptr && s->appAckCount > 0) {
            WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(h->sessionManager,
                                                                                s);
        }
    }
}

// Gives back, for an entry that is still waiting, the counts its session samples hold for virtual
// samples without application acknowledgement. The flags and appUnackedCount itself don't change,
// so calling it twice for the same entry would lower the session counts again as long as they are
// above zero.
void WriterHistoryMemory_releaseAppAckCounts(WhHistory *h, WhEntry *e) {
    if (e->appUnackedCount <= 0) {
        return;
    }
    for (REDAInlineListNode *l = REDAInlineList_getFirst(&e->sessionSampleInfoList); l != nullptr;
         l = l->next) {
        WhSample *s = whOwnerOf<Info>(l)->sessionSample;
        // One decrease for each virtual sample still waiting, and that for each session sample.
        // With appUnackedCount 3 and an entry in two sessions this makes up to 6 decreases,
        // stopping early where a session sample's own count runs out.
        for (int k = 0; s != nullptr && k < e->appUnackedCount && s->appAckCount > 0; ++k) {
            WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(h->sessionManager,
                                                                                s);
        }
    }
}

// Carries acknowledgement from the virtual writers to the stored samples. The managers have by
// then worked out the newly acknowledged intervals and put the virtual writers concerned on a
// change list; this walks that list, applies the intervals and takes each finished virtual writer
// off. An application pass is followed by a durable one.
int WriterHistoryMemoryPlugin_changeNonProtocolAckState(WhPlugin *self, WhHistory *h,
                                                        int application, int force, int *changed,
                                                        const MOXNtpTime *nowIn,
                                                        REDAWorker *worker) {
    if (changed != nullptr) {
        *changed = 0;
    }
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    if (list == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Taken once, so that samples acknowledged in this pass, the nested durable one included,
    // share a single time.
    const MOXNtpTime now = nowOf(h, nowIn);
    const bool app = application != 0;
    // The number of parties whose acknowledgement counts: readers with application
    // acknowledgement, or durable subscriptions. Zero has a meaning of its own below, where it
    // releases all that is waiting.
    int n = 0;
    if (app) {
        n = h->remoteReaderManager != nullptr
                ? WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(
                      h->remoteReaderManager)
                : 0;
    } else {
        n = h->durableSubscriptionManager != nullptr
                ? WriterHistoryDurableSubscriptionManager_getDurSubCount(
                      h->durableSubscriptionManager)
                : 0;
        // Without subscriptions a durable pass normally has nothing to do. The force flag lets it
        // through after the last subscription was removed, when the samples that waited for it
        // must be released.
        if (n == 0 && !force) {
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
    }
    REDAInlineList *changedList = app ? &list->appAckChangedList : &list->durAckChangedList;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(changedList); node != nullptr;) {
        VirtualWriter *vw = changedOwner(node, app);
        // A mark still set means the manager did not recompute it yet: its
        // newly acknowledged intervals are not its own; it waits.
        if (n > 0 && (app ? vw->appAckChanged : vw->durAckChanged)) {
            node = REDAInlineListNode_getNext(node);
            continue;
        }
        int rc = PAVO_WRITER_HISTORY_RETCODE_OK;
        if (n == 0) {
            // Nobody is left to wait for: every sample counts as acknowledged.
            if (!app) {
                // The durable position jumps to the last number, while the old one is kept as the
                // previous position. For the writer's own virtual writer applyOwnProtocolAcks then
                // walks the stretch between them.
                vw->previousDurAckedSn = vw->durAckedSn;
                WriterHistoryVirtualWriterList_getLastVirtualSn(list, vw, &vw->durAckedSn);
            }
            // The interval runs from zero to the largest number, so the search finds whatever is
            // still on the waiting list, and an empty list ends it at once.
            rc = applyInterval(self, changed, h, vw, app, kSnZero, kSnMax, now, worker);
        } else {
            REDASequenceNumberIntervalList *intervals =
                app ? &vw->newlyAppAckedIntervals : &vw->newlyDurAckedIntervals;
            // The walks never touch the interval list, so its own iteration
            // serves.
            for (REDASequenceNumberInterval *i =
                     REDASequenceNumberIntervalList_getFirstInterval(intervals);
                 i != nullptr && rc == 0;
                 i = REDASequenceNumberIntervalList_getNextInterval(intervals)) {
                rc = applyInterval(self, changed, h, vw, app, i->firstSn, i->lastSn, now, worker);
            }
        }
        // The positions used there belong to the writer's own sequence numbers, hence the
        // restriction to its own virtual writer.
        if (rc == 0 && !app && guidEqual(vw->virtualGuid, h->writerGuid)) {
            rc = applyOwnProtocolAcks(self, changed, h, vw, now, worker);
        }
        // The virtual writer keeps its place on the change list, so a later pass can take it up
        // again. Virtual writers finished before it are already off.
        if (rc != 0) {
            return rc;
        }
        // The successor must be read before unmark takes the node out of the list, since the links
        // of a removed node can't be followed any more.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        unmark(list, vw, app);
        node = next;
    }
    // An application acknowledgement from the reader of a durable subscription can also advance
    // the durable state, so that is applied right after. The nested call passes 0 for application
    // and therefore doesn't nest again.
    if (app && h->durableSubscriptionManager != nullptr) {
        // A separate flag is needed because the nested call starts by clearing the one it is
        // given, which would lose what the application pass reported.
        int durChanged = 0;
        if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(self, h, 0, 0, &durChanged, &now,
                                                                worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "change dur ack state");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (durChanged && changed != nullptr) {
            *changed = 1;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

void WriterHistoryMemoryPlugin_getLastProtocolAckVirtualSn(WhHistory *h, REDASequenceNumber *sn,
                                                           VirtualWriter *vw, int32_t sessionId) {
    *sn = kSnZero;
    // The search covers the samples that still wait for application acknowledgement, not all
    // samples of the virtual writer. An empty list leaves the result at zero.
    REDASkiplist *unacked = &vw->appUnackedSampleList;
    if (h->virtualWriterList == nullptr || unacked->head == nullptr) {
        return;
    }
    // Goes from the highest number down and stops at the first sample whose entry is in the
    // session. With 4, 6 and 9 waiting and 9 absent from this session, the result is 6 if that one
    // is present. Reaching the head node means none was found.
    for (REDASkiplistNode *n = unacked->last; n != nullptr && n != unacked->head;
         n = skiplistPrevious(unacked, n)) {
        const auto *s = static_cast<const ListSample *>(n->userData);
        const auto *vs = s != nullptr ? static_cast<const VirtualSample *>(s->userData) : nullptr;
        if (vs != nullptr && entryInSession(vs->entry, sessionId, nullptr)) {
            *sn = s->virtualSn;
            return;
        }
    }
}

// Handles what one reader acknowledged for one virtual writer. The order matters: merge into the
// reader's state, recompute the state across readers, pass it to the durable subscription, tell
// the application, and last apply it to the samples, which may remove them.
int WriterHistoryMemoryPlugin_assertAppAckVirtualWriter(WhPlugin *self, int *changed, WhHistory *h,
                                                        MIGRtpsAppAckPerVirtualWriter *message,
                                                        const MIGRtpsGuid *readerGuid,
                                                        int32_t sessionId, const MOXNtpTime *nowIn,
                                                        REDAWorker *notifyWorker,
                                                        REDAWorker *worker) {
    if (changed != nullptr) {
        *changed = 0;
    }
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    // Without a remote reader manager there is no state to update, and acknowledgements for the
    // topic query session aren't tracked.
    if (rrm == nullptr || sessionId == h->topicQuerySessionId) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryRemoteReader *reader =
        WriterHistoryRemoteReaderManager_findRemoteReader(rrm, readerGuid, 1);
    // An unknown reader isn't an error: assertRemoteReader leaves readers beyond the limit
    // untracked, and their messages can still arrive here.
    if (reader == nullptr) {
        WhMemoryWarnTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "remote reader\n");
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    const MIGRtpsGuid guid = message->virtualWriterGuid;
    VirtualWriter *vw = WriterHistoryVirtualWriterList_findVirtualWriter(list, &guid);
    // Remembered before the merge, which may set the mark itself. Just a mark set by this merge
    // may be taken back below; one that was there before stands for an earlier change that is
    // still to be recomputed.
    const bool wasMarked = vw != nullptr && vw->appAckChanged;
    REDASequenceNumberIntervalList *newly = nullptr;
    if (!WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
            rrm, &newly, reader, readerGuid, message, worker)) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "remote reader app ack state\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (newly == nullptr || REDASequenceNumberIntervalList_getIntervalCount(newly) == 0) {
        // Nothing new: the mark the merge set would only hold the virtual
        // writer back from later recomputations.
        if (vw != nullptr && !wasMarked) {
            unmark(list, vw, true);
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Has to come before changeNonProtocolAckState, which passes over virtual writers whose mark
    // is still set as long as there are readers to wait for.
    if (!WriterHistoryRemoteReaderManager_updateAppAckState(rrm, &guid, worker)) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Application-acknowledgement state\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    if (reader->hasDurableSubscription && dsm != nullptr) {
        auto failed = [](const char *what) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s\n", what);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        };
        // The new intervals are credited to the subscription the reader belongs to, and then the
        // durable state of that virtual writer is recomputed from the subscriptions.
        if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                dsm, nullptr, reader, &guid, nullptr, newly, worker)) {
            return failed("Durable subscription application-acknowledgement state");
        }
        // A failed refresh is logged and the acknowledgement goes on.
        if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(rrm, reader, nullptr)) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "refresh remote reader info from database");
        }
        if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, &guid, worker)) {
            return failed("Durable acknowledgement state");
        }
        int advanced = 0;
        REDASequenceNumberInterval interval{};
        // Application acknowledgement also moves the reader's protocol position, up to its first
        // number without application acknowledgement. The value is copied because the reader is
        // modified by the very call that uses it.
        const REDASequenceNumber target = reader->firstNonAppAckedSn;
        WriterHistoryRemoteReader_updateProtocolAckState(reader, &advanced, &interval, &target);
        // Just a real advance is passed on. It goes to the writer's own virtual writer, whatever
        // virtual writer the message was about, and the durable state of that one is recomputed
        // too.
        if (advanced) {
            if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                    dsm, nullptr, reader, &h->writerGuid, &interval, nullptr, worker)) {
                return failed("Durable subscription application-acknowledgement state");
            }
            if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, &h->writerGuid,
                                                                           worker)) {
                return failed("Durable acknowledgement state");
            }
        }
    }
    // Must run before the state is applied: the callback receives the session sample and its
    // cookie, and applying the acknowledgement may remove them. A null notify worker marks an
    // acknowledgement the application isn't told of.
    if (h->callbacks.onApplicationAcknowledgement != nullptr && notifyWorker != nullptr) {
        notifyApplication(h, message, newly, readerGuid, sessionId, notifyWorker, worker);
    }
    const MOXNtpTime now = nowOf(h, nowIn);
    if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(self, h, 1, 0, changed, &now, worker) !=
        0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "change app ack state");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    int purged = 0;
    // Comes after the acknowledgement so that samples it has just released are considered as well.
    // The result goes through its own flag, because changed may already be set by the step before.
    WriterHistoryMemoryPlugin_applyFiniteAutopurgeDelay(self, &purged, h, &now, 1, worker);
    if (purged && changed != nullptr) {
        *changed = 1;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_assertAppAck(WhPlugin *self, int *changed,
                                           PAVO_WriterHistory_Handle handle, MIGRtpsAppAck *appAck,
                                           const MIGRtpsGuid *readerGuid, int32_t sessionId,
                                           REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (changed != nullptr) {
        *changed = 0;
    }
    // Checked before the message is walked, since both pointers are used for each virtual writer
    // in it.
    if (appAck == nullptr || readerGuid == nullptr) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "application acknowledgement");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(appAck);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(appAck)) {
        // The callee clears its output flag at the start, so each virtual writer gets a fresh one
        // and the results are gathered in changed.
        int one = 0;
        // The worker is passed twice: the first use enables the application callback, which
        // acknowledgeUpTo leaves off by passing null.
        const int rc = WriterHistoryMemoryPlugin_assertAppAckVirtualWriter(
            self, &one, h, e, readerGuid, sessionId, nullptr, worker, worker);
        if (one && changed != nullptr) {
            *changed = 1;
        }
        // The first failure ends the message. What earlier virtual writers acknowledged stays
        // applied and is already included in changed.
        if (rc != 0) {
            return rc;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Acknowledges for one reader the samples of each virtual writer up to its last number, as if the
// reader had sent the messages itself. Unlike most functions here it returns 1 for success and 0
// for failure, not a return code.
int WriterHistoryMemoryPlugin_appAckAllSamplesForReader(WhPlugin *self, int *changed, WhHistory *h,
                                                        const MIGRtpsGuid *readerGuid,
                                                        int32_t sessionId, REDAWorker *worker) {
    if (changed != nullptr) {
        *changed = 0;
    }
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    if (list == nullptr) {
        return 1;
    }
    const MOXNtpTime now = nowOf(h, nullptr);
    // Virtual writers are never removed while a remote reader manager exists,
    // so the walk may go on from a node while acknowledging.
    for (REDASkiplistNode *n = skiplistFirst(&list->virtualWriterSkiplist); n != nullptr;
         n = n->forward[0]) {
        auto *vw = static_cast<VirtualWriter *>(n->userData);
        REDASequenceNumber last = kSnZero;
        if (!WriterHistoryVirtualWriterList_getLastVirtualSn(list, vw, &last)) {
            WhMemoryException(&MOX_LOG_GET_FAILURE_s, "last virtual SN");
            return 0;
        }
        // Zero as the last number means that the virtual writer has had no samples, and [1, 0]
        // would not be an interval.
        if (snEqual(last, kSnZero)) {
            continue;
        }
        int one = 0;
        if (acknowledgeUpTo(self, &one, h, vw->virtualGuid, last, readerGuid, sessionId, now,
                            worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "assert AppAck");
            return 0;
        }
        if (one && changed != nullptr) {
            *changed = 1;
        }
    }
    return 1;
}

// The last match of a reader going away must not leave samples waiting for it. Its outstanding
// acknowledgements are supplied first, then the reader is removed, and then the state is worked
// out again for the readers that remain. The unnamed kind argument isn't used; the reader's own
// record tells whether it acknowledges by application.
int WriterHistoryMemoryPlugin_removeRemoteReader(WhPlugin *self, int *changed,
                                                 PAVO_WriterHistory_Handle handle,
                                                 const MIGRtpsGuid *readerGuid, int,
                                                 int32_t sessionId, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (changed != nullptr) {
        *changed = 0;
    }
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    if (rrm == nullptr || readerGuid == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryRemoteReader *reader =
        WriterHistoryRemoteReaderManager_findRemoteReader(rrm, readerGuid, 0);
    // A reader that was never tracked, or is already gone, has nothing to release.
    if (reader == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    if (reader->refCount > 1) {
        // Another match still holds the reader.
        WriterHistoryRemoteReaderManager_removeRemoteReader(rrm, nullptr, reader, 0);
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    // If its durable subscription still exists, the reader may be gone for a while only, and the
    // samples must go on waiting for the subscription. They are then not acknowledged on the
    // reader's behalf.
    const bool subscriptionStays = reader->hasDurableSubscription && dsm != nullptr &&
                                   WriterHistoryDurableSubscriptionManager_findDurSub(
                                       dsm, reader->durableSubscriptionName) != nullptr;
    // Read now because the reader is removed before the value is used for the second time.
    const bool isAppAck = reader->isAppAck != 0;
    int allChanged = 0;
    // Has to precede the removal, since the acknowledgement path looks the reader up by its GUID
    // and would ignore one that is no longer there.
    if (!subscriptionStays && isAppAck &&
        !WriterHistoryMemoryPlugin_appAckAllSamplesForReader(self, &allChanged, h, readerGuid,
                                                             sessionId, worker)) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "app ack all samples for reader");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    WriterHistoryRemoteReaderManager_removeRemoteReader(rrm, nullptr, reader, 0);
    // With other readers left, the state of all virtual writers is recomputed, which the null GUID
    // asks for. With none left this is skipped, and the call below treats a reader count of zero
    // as everything acknowledged.
    if (isAppAck && WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(rrm) > 0 &&
        !WriterHistoryRemoteReaderManager_updateAppAckState(rrm, nullptr, worker)) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "update reader app ack state");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    const MOXNtpTime now = nowOf(h, nullptr);
    int stateChanged = 0;
    // Applies what the removal released. It also runs a durable pass when there is a subscription
    // manager.
    if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(self, h, 1, 0, &stateChanged, &now,
                                                            worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "change app ack state");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if ((allChanged || stateChanged) && changed != nullptr) {
        *changed = 1;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_assertRemoteReader(WhPlugin *self, int *changed,
                                                 PAVO_WriterHistory_Handle handle,
                                                 const MIGRtpsGuid *readerGuid,
                                                 const char *durableSubscriptionName, int ackKind,
                                                 int32_t sessionId, int assertFlag,
                                                 REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (changed != nullptr) {
        *changed = 0;
    }
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    // A reader that neither acknowledges by application nor belongs to a durable subscription has
    // no state worth tracking, and the topic query session is left out here as it is for messages.
    if ((ackKind == 0 && durableSubscriptionName == nullptr) || rrm == nullptr ||
        readerGuid == nullptr || sessionId == h->topicQuerySessionId) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // One entry point serves both directions: a zero flag ends a match, anything else begins one.
    if (!assertFlag) {
        const int rc = WriterHistoryMemoryPlugin_removeRemoteReader(self, changed, h, readerGuid,
                                                                    ackKind, sessionId, worker);
        if (rc != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "remove virtual reader");
        }
        return rc;
    }
    int reason = 0, existed = 0;
    WriterHistoryRemoteReader *reader = WriterHistoryRemoteReaderManager_assertRemoteReader(
        rrm, &reason, &existed, readerGuid, durableSubscriptionName, ackKind);
    if (reader == nullptr) {
        // The match succeeds all the same. Later messages from this reader are answered with a
        // warning in assertAppAckVirtualWriter and change nothing.
        if (reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            // Beyond the limit the reader is simply not tracked.
            logReaderGuid(*readerGuid, "not tracked: the limit of remote readers is reached");
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        WhMemoryException(&MOX_LOG_ASSERT_FAILURE_s, "virtual reader");
        return reason != 0 ? reason : PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    const PAVO_WriterHistory_Property &p = h->_property;
    // Ends here when there is nothing to acknowledge on the reader's behalf: it was known before,
    // it doesn't acknowledge by application, or the writer keeps samples for late readers or
    // durable subscriptions.
    if (existed || ackKind == 0 || p.keepAcknowledgedSamples || p.durableSubscriptionsEnabled) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // A new reader of a volatile writer could never acknowledge what was
    // written before it came: the history does it on its behalf.
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    const MOXNtpTime now = nowOf(h, nullptr);
    for (REDASkiplistNode *n = skiplistFirst(&list->virtualWriterSkiplist); n != nullptr;
         n = n->forward[0]) {
        auto *vw = static_cast<VirtualWriter *>(n->userData);
        REDASequenceNumber last = kSnZero;
        // Limits the acknowledgement to samples present in the reader's session. If the highest
        // one waiting there is 8, the reader is credited with [1, 8].
        WriterHistoryMemoryPlugin_getLastProtocolAckVirtualSn(h, &last, vw, sessionId);
        // Zero means that no sample of this virtual writer is waiting in the session.
        if (snLess(last, kSnOne)) {
            continue;
        }
        int one = 0;
        acknowledgeUpTo(self, &one, h, vw->virtualGuid, last, readerGuid, sessionId, now, worker);
        if (one && changed != nullptr) {
            *changed = 1;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Answers by identity, that is virtual GUID and virtual number, from the state of the virtual
// writer list. Asking while application acknowledgement is off is refused, and the output is then
// not written.
int WriterHistoryMemoryPlugin_isSampleAppAck(WhPlugin *, int *isAppAck,
                                             PAVO_WriterHistory_Handle handle,
                                             const PAVO_WriterHistory_OriginalWriterInfo *identity,
                                             REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (!h->_property.appAckEnabled || h->virtualWriterList == nullptr) {
        WhMemoryLog(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_PRECONDITION_FAILURE_s,
                    "application acknowledgement is off");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    *isAppAck = WriterHistoryVirtualWriterList_isSampleAppAck(
        h->virtualWriterList, nullptr, &identity->virtualWriterGuid, &identity->virtualSn, worker);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Takes the complete set of wanted subscriptions, not a change to it. With A and B present and B
// and C given, B is asserted again, C is created and A is removed. A null or empty sequence
// removes them all.
int WriterHistoryMemoryPlugin_setDurableSubscriptions(
    WhPlugin *self, int *changed, PAVO_WriterHistory_Handle handle,
    const PAVO_WriterHistory_DurableSubscriptionSeq *subscriptions, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (changed != nullptr) {
        *changed = 0;
    }
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    if (dsm == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const uint32_t n = subscriptions != nullptr ? subscriptions->length : 0;
    // Assertion comes before removal, so an entry that fails here leaves the existing
    // subscriptions in place. It also guarantees that the names compared below aren't null.
    for (uint32_t i = 0; i < n; ++i) {
        const PAVO_WriterHistory_DurableSubscription &s = subscriptions->elements[i];
        if (s.name == nullptr || WriterHistoryDurableSubscriptionManager_assertDurSub(
                                     dsm, nullptr, s.name, s.quorum, worker) == nullptr) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      "Durable subscription\n");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    bool removed = false;
    for (WriterHistoryDurableSubscription *d =
             WriterHistoryDurableSubscriptionManager_getFirstDurSub(dsm);
         d != nullptr;) {
        // Fetched before the current subscription may be removed, after which the iteration could
        // not continue from it.
        WriterHistoryDurableSubscription *next =
            WriterHistoryDurableSubscriptionManager_getNextDurSub(dsm);
        bool kept = false;
        for (uint32_t i = 0; i < n && !kept; ++i) {
            kept = std::strcmp(subscriptions->elements[i].name, d->name) == 0;
        }
        if (!kept) {
            WriterHistoryDurableSubscriptionManager_removeDurSub(dsm, nullptr, d);
            removed = true;
        }
        d = next;
    }
    // The recomputation below serves to release samples that waited for a removed subscription;
    // without a removal the call is finished.
    if (!removed) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The state is recomputed from the subscriptions that remain. When none remains there is
    // nothing to compute from, and the forced pass below releases the waiting samples instead.
    if (WriterHistoryDurableSubscriptionManager_getDurSubCount(dsm) > 0 &&
        !WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, nullptr, worker)) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Durable acknowledment subscription\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The force flag is what carries this call past the early return for zero subscriptions. A
    // null time makes the pass read the clock.
    if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(self, h, 0, 1, changed, nullptr,
                                                            worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Durable acknowledment state\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getDurableSubscriptionInfo(
    WhPlugin *, const PAVO_WriterHistory_DurableSubscriptionInfo **info,
    PAVO_WriterHistory_Handle handle, const char *name, REDAWorker *) {
    WhHistory *h = historyOf(handle);
    *info = nullptr;
    if (h->durableSubscriptionManager == nullptr || name == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryDurableSubscription *d =
        WriterHistoryDurableSubscriptionManager_findDurSub(h->durableSubscriptionManager, name);
    // An unknown name gives a warning, a null record and a success code, so the caller has to test
    // the pointer and not just the return value.
    if (d == nullptr) {
        WhMemoryLog(MOX_LOG_BIT_WARN, &MOX_LOG_GET_FAILURE_s, "durable subscription");
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The info record is the subscription itself.
    *info = reinterpret_cast<const PAVO_WriterHistory_DurableSubscriptionInfo *>(d);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Merges the acknowledgement state in a given record into the subscription of the same name, for
// instance one obtained from getDurableSubscriptionInfo of another history. The subscription must
// exist already; it isn't created here.
int WriterHistoryMemoryPlugin_setDurableSubscriptionInfo(
    WhPlugin *self, PAVO_WriterHistory_Handle handle,
    const PAVO_WriterHistory_DurableSubscriptionInfo *info, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    if (dsm == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryDurableSubscription *d =
        info != nullptr
            ? WriterHistoryDurableSubscriptionManager_findDurSub(dsm, info->subscription.name)
            : nullptr;
    // Covers both a null record and a name without a subscription. Unlike the query above, this is
    // an error, since the state would have nowhere to go.
    if (d == nullptr) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "found durable subscription");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    for (REDAInlineListNode *n =
             REDAInlineList_getFirst(&info->subscription.virtualWriterStateList);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        // The cast from node to state takes the list node to be the first member of the record, so
        // a member placed before it would break this walk.
        auto *state = reinterpret_cast<WriterHistoryDurableSubscriptionVirtualWriter *>(n);
        // The target is given as a subscription and not through a reader, and the intervals are
        // passed as a list. The record handed in is the source; the subscription found by name is
        // what gets updated.
        if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                dsm, d, nullptr, &state->virtualGuid, nullptr, &state->ackedIntervals, worker)) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                      "Durable subscription application-acknowledgement state\n");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    // The copied state enters the virtual writers before it is applied.
    if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, nullptr, worker) ||
        WriterHistoryMemoryPlugin_changeNonProtocolAckState(self, h, 0, 0, nullptr, nullptr,
                                                            worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "change dur ack state");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The one accessor that accepts a null handle. The result is also null when the history has no
// manager, so callers can't tell the two cases apart.
WriterHistoryRemoteReaderManager *
WriterHistoryMemoryPlugin_getRemoteReaderManager(PAVO_WriterHistory_Plugin *,
                                                 PAVO_WriterHistory_Handle handle) {
    return handle != nullptr ? historyOf(handle)->remoteReaderManager : nullptr;
}
