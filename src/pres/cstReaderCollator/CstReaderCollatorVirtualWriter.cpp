// The keyed reader queue's virtual writers: entries handed to the virtual
// writer of their original writer and committed once, in virtual sequence
// order, whichever physical writer delivered them; the committed numbers per
// virtual writer and instance; and the reader's side of application
// acknowledgement (what was read or acknowledged, when an acknowledgement
// message is due to a remote writer, and the writers' confirmations).
#include <cstddef>
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "pres/pres_psReaderQueue.h"
#include "readerQueue/ReaderQueueVirtualWriterListI.h"
#include "reda/reda_fastBuffer.h"

using namespace pavo::pres::collator;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Writer = PRESCstReaderCollatorRemoteWriterQueue;
using VirtualWriter = PRESReaderQueueVirtualWriter;
using InstanceEntry = PRESCstReaderCollatorInstanceVirtualWriterEntry;

// Any nonzero acknowledgment kind turns application acknowledgement on here, while recording of
// read samples further down asks for a kind above 1, so kind 1 runs the acknowledgement paths
// without read numbers being recorded.
bool appAckOn(const PRESCstReaderCollator *c) {
    return c->property.reliability.acknowledgmentKind != 0;
}

// Whether committed numbers are kept per virtual writer (not per instance).
bool perVirtualWriter(const PRESCstReaderCollator *c) {
    // Application acknowledgement forces this even at access scope 0, because the gaps to
    // acknowledge are measured from the reader's committed number for the virtual writer. The
    // answer is also handed on whenever a virtual writer is asserted, so it has to be the same at
    // each of those calls.
    return c->property.presentation.accessScope != 0 || appAckOn(c);
}

// Steps back from the embedded node to the virtual writer that holds it. The node must be a
// retryNode; one linked through another member would give a pointer into the wrong place.
VirtualWriter *fromRetryNode(REDAInlineListNode *node) {
    return reinterpret_cast<VirtualWriter *>(reinterpret_cast<char *>(node) -
                                             offsetof(VirtualWriter, retryNode));
}

VirtualWriter *fromAckChangedNode(REDAInlineListNode *node) {
    return reinterpret_cast<VirtualWriter *>(reinterpret_cast<char *>(node) -
                                             offsetof(VirtualWriter, ackChangedNode));
}

// Brings the retry list in line with how the last commit ended, and may be called repeatedly: a
// node that is already linked is not added again, and one that is not linked is not removed.
void joinRetryList(PRESCstReaderCollator *c, VirtualWriter *vw, bool stopped) {
    if (stopped) {
        if (vw->retryNode.list == nullptr) {
            // The node can sit in one list at a time. With a virtual writer list shared between
            // readers it may be linked in another reader's retry list, and then it stays there.
            REDAInlineList_addNodeToBackEA(&c->virtualWriterRetryList, &vw->retryNode);
        }
    } else if (vw->retryNode.list == &c->virtualWriterRetryList) {
        // Only a node in this reader's own list is unlinked. Removing one that belongs to another
        // reader's retry list through this list would damage both.
        REDAInlineList_removeNodeEA(&c->virtualWriterRetryList, &vw->retryNode);
    }
}

PRESPresentationQosPolicy presentationOf(const Writer *w) {
    return PRESPresentationQosPolicy{w->presentation.accessScope, w->presentation.coherentAccess,
                                     w->presentation.orderedAccess};
}

// The virtual writer given, else the one the list knows by guid (logged
// when there is none).
VirtualWriter *virtualWriterOrFind(const PRESCstReaderCollator *c, VirtualWriter *vw,
                                   const MIGRtpsGuid *guid) {
    // A virtual writer that is given wins and the guid is not looked at, so callers that already
    // hold the pointer may pass a null guid.
    if (vw == nullptr) {
        vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(c->virtualWriterList, guid);
        if (vw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "virtual writer for guid");
        }
    }
    return vw;
}

// The expiry of an acknowledgement's response: now plus the configured
// duration, infinite when it does not fit.
bool responseExpiry(const PRESCstReaderCollator *c, MOXNtpTime *out) {
    const PRESCstReaderCollatorVirtualWriterSettings &s = c->property.virtualWriterSettings;
    // On false the out value is untouched, and the callers then pass neither response data nor
    // expiry on: without an enabled expiry the response itself is dropped and only the
    // acknowledgement is made.
    if (!s.responseExpiryEnabled) {
        return false;
    }
    MOXNtpTime now{};
    PRESCstReaderCollator_readClock(c, &now);
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    // Infinite operands are settled before the addition, since adding to the infinite value would
    // yield an ordinary looking time or a carry out of it.
    if (MOXNtpTime_compare(now, infinite) >= 0 ||
        MOXNtpTime_compare(s.responseExpiry, infinite) >= 0) {
        *out = infinite;
        return true;
    }
    // The fractions are added in 64 bits so that the carry lands in bit 32 and moves to the
    // seconds. For example 0xC0000000 + 0x80000000 is 0x140000000: one second is carried and
    // 0x40000000 remains as the fraction.
    const uint64_t frac = uint64_t{now.frac} + s.responseExpiry.frac;
    const int64_t sec = now.sec + s.responseExpiry.sec + static_cast<int64_t>(frac >> 32);
    // A sum of seconds that reaches 0xFFFFFFFF no longer counts as a finite time and is replaced
    // by infinite instead of being stored as it is.
    if (sec >= 0xFFFFFFFFll) {
        *out = infinite;
    } else {
        *out = MOXNtpTime{sec, static_cast<uint32_t>(frac)};
    }
    return true;
}

// The acknowledgements a confirmation or an acknowledge-all changed, passed
// on per virtual writer; the list is left empty.
void countChanged(PRESCstReaderCollator *c) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&c->ackChangedList);
    while (node != nullptr) {
        // The successor is read before the node is unlinked, as removal may clear the node's
        // links. The node is taken out before the count is passed on, so the virtual writer is
        // free to be listed again.
        REDAInlineListNode *next = node->next;
        VirtualWriter *vw = fromAckChangedNode(node);
        REDAInlineList_removeNodeEA(&c->ackChangedList, node);
        // At threshold -1 the counting is skipped, but the nodes are still unlinked, so the next
        // confirmation or acknowledge-all starts with an empty list.
        if (c->property.virtualWriterSettings.appAckThreshold != -1) {
            PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(
                c, vw, vw->lastAckedSampleCount);
        }
        node = next;
    }
}

// Both ends belong to the range, so 5 to 7 counts as 3. The difference is taken in 64 bits and
// held at 0xFFFFFFFF, so that a very wide range does not wrap to a small count and miss the
// threshold.
uint32_t rangeCount(const REDASequenceNumber &first, const REDASequenceNumber &last) {
    const int64_t n = REDASequenceNumber_toInt64(&last) - REDASequenceNumber_toInt64(&first) + 1;
    return n >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// The commit outputs of one reader queue.
struct Outcome {
    // Counts add up over the entries of a virtual sample, while a reason and the key hash keep the
    // value of the last entry that set them.
    int available = 0;
    int32_t lostCount = 0;
    int32_t lostReason = 0;
    int32_t rejectedCount = 0;
    int32_t rejectedReason = 0;
    MIGRtpsKeyHash rejectedKeyHash{};
};

// The virtualIndex-th virtual writer entry of the writerIndex-th writer
// entry, copied: 0 no such writer, 1 no such virtual writer, 2 found. Each
// call walks the list anew, so that the look-ups between calls (which walk
// it too) disturb nothing.
int nthInfo(MIGRtpsWriterInfoList *list, int32_t writerIndex, int32_t virtualIndex,
            MIGRtpsGuid *writerGuid, MIGRtpsVirtualWriterInfo *out) {
    MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(list);
    for (int32_t j = 0; info != nullptr && j < writerIndex; ++j) {
        info = MIGRtpsWriterInfoList_getNextWriterInfo(list);
    }
    // An index past the end gives 0, which callers use to end their loop. A writer entry without
    // virtual writers gives 1 instead, so it is not taken for the end of the list.
    if (info == nullptr) {
        return 0;
    }
    *writerGuid = info->writerGuid;
    MIGRtpsVirtualWriterInfo *vinfo = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info);
    for (int32_t i = 0; vinfo != nullptr && i < virtualIndex; ++i) {
        // The position among the virtual writers is kept in the writer entry itself, not in the
        // caller. That is why a walk must begin with the first one again and cannot be resumed
        // after someone else has walked the same entry.
        vinfo = MIGRtpsWriterInfo_getNextVirtualWriterInfo(info);
    }
    if (vinfo == nullptr) {
        return 1;
    }
    *out = *vinfo;
    // The copy is not a member of the list; its node is cleared so that it does not carry links
    // into the list it was copied from.
    out->node = REDAInlineListNode{};
    return 2;
}

} // namespace

extern "C" {

void PRESCstReaderCollator_deleteVirtualWriters(PRESCstReaderCollator *c) {
    // The retry and changed nodes are embedded in the virtual writers. They are unlinked before
    // anything is deleted, because an owned list takes the virtual writers with it, and on a
    // shared list they can outlive this reader and must not stay linked to its list heads.
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&c->virtualWriterRetryList)) {
        REDAInlineList_removeNodeEA(&c->virtualWriterRetryList, node);
    }
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&c->ackChangedList)) {
        REDAInlineList_removeNodeEA(&c->ackChangedList, node);
    }
    // The virtual reader is deleted through the list it belongs to, so this has to come before the
    // list itself goes.
    if (c->virtualWriterList != nullptr && c->virtualReader != nullptr) {
        PRESReaderQueueVirtualWriterList_deleteVirtualReader(c->virtualWriterList,
                                                             c->virtualReader);
    }
    c->virtualReader = nullptr;
    // A shared list is left to its owner and only this reader's pointer to it is dropped. The null
    // pointer is what the acknowledgement functions test to refuse work after this point.
    if (c->ownsVirtualWriterList) {
        PRESReaderQueueVirtualWriterList_delete(c->virtualWriterList);
    }
    c->virtualWriterList = nullptr;
    c->ownsVirtualWriterList = 0;
}

VirtualWriter *PRESCstReaderCollator_assertQueueVirtualWriter(PRESCstReaderCollator *c,
                                                              int32_t *failCode, Writer *w) {
    // The result is kept in the writer queue, so the list is searched by guid only on the first
    // call. A failed attempt leaves no pointer, and a later call tries again. The fail code is
    // passed on only to a real lookup, so callers set it to 0 beforehand.
    if (w->virtualWriter == nullptr) {
        w->virtualWriter = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            c->virtualWriterList, c->virtualReader, failCode, &w->virtualGuid,
            perVirtualWriter(c) ? 1 : 0);
    }
    return w->virtualWriter;
}

void PRESCstReaderCollator_releaseQueueVirtualWriters(PRESCstReaderCollator *c, Writer *w) {
    if (c->virtualWriterList == nullptr) {
        return;
    }
    // The whole list is walked instead of the queue's memberships, since the membership list can
    // be incomplete once a physical writer turned out to be linked elsewhere.
    for (VirtualWriter *vw =
             PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(c->virtualWriterList);
         vw != nullptr;
         vw = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(c->virtualWriterList)) {
        if (PRESReaderQueuePhysicalWriter *pw =
                PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &w->writerGuid)) {
            // On a shared list another reader can have a queue for the same writer guid. Only a
            // physical writer that points back to this very queue is taken apart.
            if (pw->remoteWriterQueue != w) {
                continue;
            }
            // Its entries waiting there go back (the caller drops the counts).
            for (REDASkiplistNode *sn = vw->virtualSamples.head->forward[0]; sn != nullptr;
                 sn = sn->forward[0]) {
                auto *vs = static_cast<PRESReaderQueueVirtualSample *>(sn->userData);
                for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
                    PRESReaderQueuePhysicalSample &ps = vs->physicalSamples[i];
                    // One virtual sample can hold copies from several physical writers. Only this
                    // writer's entries go back; those delivered by others stay and can still be
                    // committed.
                    if (ps.physicalWriter == pw && ps.entry != nullptr) {
                        PRESCstReaderCollator_returnCollatorEntry(c, static_cast<Entry *>(ps.entry),
                                                                  nullptr);
                        // Cleared so that no later pass over the physical samples hands the same
                        // entry back to its pool again.
                        ps.entry = nullptr;
                    }
                }
            }
            // The samples refer to the physical writer, so they are removed first, then its
            // membership node is unlinked, and only then is the physical writer itself removed.
            // Another order would leave pointers to a removed object.
            pavo::pres::vwl::removePhysicalSamplesOfRemoteWriterQueue(vw, w);
            if (pw->queueNode.list != nullptr) {
                REDAInlineList_removeNodeEA(pw->queueNode.list, &pw->queueNode);
            }
            PRESReaderQueueVirtualWriter_removePhysicalWriter(vw, &w->writerGuid);
            // What waited for this writer may be committable now: the
            // next retry offers it.
            if (PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw) != nullptr) {
                joinRetryList(c, vw, true);
            }
        }
    }
    // The cached pointer is dropped so that a later assert looks the virtual writer up again, and
    // the count is zeroed as no entry of this queue waits in a virtual writer any more.
    w->virtualWriter = nullptr;
    w->virtualQueueSampleCount = 0;
}

} // extern "C"

namespace {

// The stored numbers of a new instance entry. The virtual writer's row slot
// (which names the instance) is read from zero, so that another instance's
// numbers do not count. A found row is written back; a missing one is
// inserted, so that what the application finishes of the instance has a
// row to go to.
void restoreInstanceNumbers(PRESCstReaderCollator *c, InstanceEntry *entry, VirtualWriter *vw) {
    // The field lastTakenVirtualSn serves as the row's slot for both reading and writing, so its
    // value is saved here. It is put back when the restore fails or no row is found; after a found
    // row it holds the restored number. The caller must have set the virtual writer's
    // instanceKeyHash, which selects the row.
    const REDASequenceNumber kept = vw->lastTakenVirtualSn;
    vw->lastTakenVirtualSn = REDASequenceNumber{0, 0};
    int32_t found = 0;
    if (!PRESReaderQueueVirtualReader_restoreVirtualWriter(c->virtualReader, vw, &found)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "restore virtual writer state");
        vw->lastTakenVirtualSn = kept;
        return;
    }
    if (found) {
        // Both numbers start from the stored one, so what was finished in an earlier run counts as
        // committed and as read. Without a row the entry keeps the number its maker gave it.
        entry->lastVirtualSequenceNumber = vw->lastTakenVirtualSn;
        entry->highestReadVirtualSequenceNumber = vw->lastTakenVirtualSn;
    }
    // A missing row is written while the slot is still zero, so a new instance starts at zero and
    // not at the number of another instance. The last argument tells an update of a found row from
    // an insertion. A failure is only logged.
    if (!PRESReaderQueueVirtualReader_persistVirtualWriter(c->virtualReader, vw, found ? 1 : 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error persisting virtual wirter state");
    }
    if (!found) {
        vw->lastTakenVirtualSn = kept;
    }
}

} // namespace

extern "C" {

InstanceEntry *
PRESCstReaderCollator_assertInstanceVirtualWriterEntry(PRESCstReaderCollator *c, int32_t *failKind,
                                                       PRESCstReaderCollatorKeyedEntry *instance,
                                                       VirtualWriter *vw) {
    // When null is returned the kind tells why: 3 for the limit per instance, 5 when the pool gave
    // no buffer or the list insertion failed.
    if (failKind != nullptr) {
        *failKind = 1;
    }
    // Set before any lookup, also when the entry already exists, because the virtual writer is
    // shared by its instances and this field says which instance it currently stands for in the
    // stored state.
    vw->instanceKeyHash = instance->keyHash;
    InstanceEntry key{};
    key.virtualWriter = vw;
    key.virtualWriterGuid = vw->virtualGuid;
    // An instance mostly has one virtual writer, the first: found without a
    // search (the guids are unique, so it is the search's answer).
    if (const REDASkiplistNode *first = instance->virtualWriters.head->forward[0]) {
        auto *entry = static_cast<InstanceEntry *>(first->userData);
        const MIGRtpsGuid &g = entry->virtualWriterGuid;
        const MIGRtpsGuid &v = vw->virtualGuid;
        if (g.hostId == v.hostId && g.appId == v.appId && g.instanceId == v.instanceId &&
            g.objectId == v.objectId) {
            return entry;
        }
    }
    // The list is searched with a key that holds just the virtual writer and its guid, the same
    // values a new entry is later copied from.
    if (REDASkiplistNode *node = findNode(&instance->virtualWriters, &key)) {
        return static_cast<InstanceEntry *>(node->userData);
    }
    const int32_t limit = c->property.virtualWritersPerInstance.maximum;
    // Checked only after both lookups, so virtual writers already present keep working at the
    // limit. With a limit of 2 and two entries a third virtual writer is refused; a negative limit
    // means there is none.
    if (limit >= 0 && instance->virtualWriters.count >= limit) {
        PRESLog_template(
            MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_RESOURCES_FAILURE_TEMPLATE,
            "exceeded %s (%d)",
            "DataReaderResourceLimitsQosPolicy.max_remote_virtual_writers_per_instance", limit);
        if (failKind != nullptr) {
            *failKind = 3;
        }
        return nullptr;
    }
    auto *entry = static_cast<InstanceEntry *>(
        REDAFastBufferPool_getBufferWithSize(c->virtualWriterPerInstancePool, -1));
    if (entry == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "instance virtual writer entry");
        if (failKind != nullptr) {
            *failKind = 5;
        }
        return nullptr;
    }
    *entry = key;
    // A fresh entry does not begin at zero but at the number the virtual writer kept in
    // releasedInstanceSn. Stored state, when there is any, replaces it below.
    entry->lastVirtualSequenceNumber = vw->releasedInstanceSn;
    int existed = 0;
    // The searches above found nothing, so the flag for an existing node is not looked at. On
    // failure the buffer belongs to nobody and must go back to the pool here.
    if (REDASkiplist_assertNodeEA(&instance->virtualWriters, &existed, entry, 0, 0) == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "node");
        REDAFastBufferPool_returnBuffer(c->virtualWriterPerInstancePool, entry);
        if (failKind != nullptr) {
            *failKind = 5;
        }
        return nullptr;
    }
    // A failed restore is logged inside and does not undo the entry, which is returned with the
    // number it began with.
    if (PRESReaderQueueVirtualReader_supportStatePersistence(c->virtualReader)) {
        restoreInstanceNumbers(c, entry, vw);
    }
    if (failKind != nullptr) {
        *failKind = 0;
    }
    return entry;
}

int PRESCstReaderCollator_updateLastCommitedSn(PRESCstReaderCollator *c, Entry *e,
                                               VirtualWriter *vw, InstanceEntry *ie,
                                               const REDASequenceNumber *last,
                                               VirtualWriter *related, InstanceEntry *relatedEntry,
                                               const REDASequenceNumber *relatedSn) {
    // The order matters throughout: gaps are acknowledged from the old committed number first, and
    // only then is that number raised. Failed acknowledgements turn the result to 0 but do not
    // stop the numbers from being raised.
    int ok = 1;
    const bool appAck = appAckOn(c);
    // This reader's numbers: on a shared list a virtual writer's own may
    // stand higher through another reader.
    PRESReaderQueueVirtualReader *reader = c->virtualReader;
    if (appAck) {
        const REDASequenceNumber committed =
            PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(reader, vw);
        // Numbers that will never reach the application are acknowledged.
        REDASequenceNumber expected = nextSn(committed);
        if (e != nullptr) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = n->next) {
                const REDASequenceNumber sn = reinterpret_cast<Sample *>(n)->virtualSequenceNumber;
                if (snCompare(sn, expected) > 0) {
                    REDASequenceNumber gapEnd = sn;
                    REDASequenceNumber_minusminus(&gapEnd);
                    // The entry's own virtual writer is preferred, which for relayed data is that
                    // of the original writer; the one passed in serves entries that have none set.
                    if (!PRESCstReaderCollator_acknowledgeVirtualSamples(
                            c, e->virtualWriter != nullptr ? e->virtualWriter : vw, nullptr,
                            &expected, &gapEnd, nullptr)) {
                        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                          "automatically acknowledge gap samples");
                        ok = 0;
                    }
                }
                // Only moves forward. A sample at or before a number already passed leaves the
                // expectation alone, so no range is acknowledged because of it.
                if (snCompare(sn, expected) >= 0) {
                    expected = nextSn(sn);
                }
            }
        }
        // A lost range (no entry) is acknowledged whole; an entry's own
        // samples reach the application and wait for it.
        const REDASequenceNumber from = nextSn(committed);
        // With 4 committed and 7 as the last lost number, 5 to 7 are acknowledged. When the last
        // number is not beyond the committed one the range is empty and nothing is done.
        if (e == nullptr && snCompare(from, *last) <= 0 &&
            !PRESCstReaderCollator_acknowledgeVirtualSamples(c, vw, nullptr, &from, last,
                                                             nullptr)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "automatically acknowledge gap samples");
            ok = 0;
        }
    }
    // An instance entry, when given, is the only place this range is recorded in; the reader's
    // number for the virtual writer is left as it was. The number only rises, so late or repeated
    // calls cannot take it back.
    if (ie != nullptr) {
        if (snCompare(*last, ie->lastVirtualSequenceNumber) > 0) {
            ie->lastVirtualSequenceNumber = *last;
        }
    } else if (perVirtualWriter(c)) {
        PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(reader, vw, last);
    } else {
        // Numbers are kept per instance in this configuration and no instance was given, so there
        // is no place to record the range; the virtual writer's own number is held at zero.
        vw->lastCommittedVirtualSn = REDASequenceNumber{0, 0};
    }
    // Related numbers matter only for a second virtual writer. The guids are compared besides the
    // pointers, so that two objects for one guid are not treated as original and relay.
    if (related != nullptr && related != vw &&
        compareGuid(related->virtualGuid, vw->virtualGuid) != 0 && relatedSn != nullptr) {
        // Read before the number is raised below, since it serves twice: as the start of the range
        // to acknowledge and to tell whether the related number rose.
        const REDASequenceNumber relatedCommitted =
            PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(reader, related);
        if (appAck) {
            const REDASequenceNumber from = nextSn(relatedCommitted);
            // The relay's own numbers up to the related one are not presented under its name, so a
            // reader waiting for the application would hold them open. With 3 committed and 5
            // related, 4 to 5 are acknowledged.
            if (snCompare(from, *relatedSn) <= 0 &&
                !PRESCstReaderCollator_acknowledgeVirtualSamples(c, related, nullptr, &from,
                                                                 relatedSn, nullptr)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "acknowledge not presented sequence numbers");
                ok = 0;
            }
        }
        // Kept where the relay's own samples are compared: per instance
        // when its instance entry is given, else per virtual writer.
        bool rose = false;
        if (relatedEntry != nullptr) {
            rose = snCompare(*relatedSn, relatedEntry->lastVirtualSequenceNumber) > 0;
            if (rose) {
                relatedEntry->lastVirtualSequenceNumber = *relatedSn;
            }
        } else if (appAck || perVirtualWriter(c)) {
            rose = snCompare(*relatedSn, relatedCommitted) > 0;
            PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(reader, related, relatedSn);
        }
        // The samples remember it for the durable reader state.
        for (REDAInlineListNode *n = rose && e != nullptr ? REDAInlineList_getFirst(&e->samples)
                                                          : nullptr;
             n != nullptr; n = n->next) {
            auto *s = reinterpret_cast<Sample *>(n);
            // Done only if the number rose; otherwise the samples have nothing new to carry. The
            // flag set with it records which of the two places the number was kept in, the
            // instance entry or the virtual writer.
            s->relatedVirtualGuid = related->virtualGuid;
            s->relatedVirtualSequenceNumber = *relatedSn;
            s->relatedPerInstance = relatedEntry != nullptr ? 1 : 0;
        }
    }
    return ok;
}

// ---- commit through virtual writers ----

int PRESCstReaderCollator_commitVirtualSample(
    PRESCstReaderCollator *c, PRESReaderQueueVirtualSample *vs, int *stop, int32_t *lostCount,
    int32_t *lostReason, int32_t *rejectedCount, int32_t *rejectedReason,
    MIGRtpsKeyHash *rejectedKeyHash, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    REDAWorker *worker) {
    // Collects only what concerns the reader asked to commit. Entries of other readers on a shared
    // list report through their own committal record, so their losses and rejections do not enter
    // this reader's counts.
    Outcome mine;
    // The reader may be null. No entry then belongs to it, and each result goes to the record of
    // the entry's own reader.
    const int32_t scope = c != nullptr ? c->property.presentation.accessScope : 0;
    // Entries are cleared as they are handed over, so after a stop the next attempt skips those
    // and goes on with what is left. This keeps a partly committed virtual sample from delivering
    // an entry twice.
    for (int32_t i = vs->physicalSampleCount - 1; i >= 0; --i) {
        auto *e = static_cast<Entry *>(vs->physicalSamples[i].entry);
        if (e == nullptr) {
            continue;
        }
        PRESCstReaderCollator *owner = e->collator;
        Writer *w = e->remoteWriterQueue;
        // Taken before the hand-over, which can remove samples from the entry. The writer's counts
        // rose by the full number and fall by it, while the reader's total falls by what remains:
        // with 5 samples of which 2 were taken out, the writer drops 5 and the total 3.
        const int32_t n = sampleCountOf(e);
        int32_t failReason = 0;
        int returnEntry = 0;
        int dataAvailable = 0;
        int lost = 0;
        int32_t entryLostReason = 0;
        int rejected = 0;
        int32_t entryRejectedReason = 0;
        MIGRtpsKeyHash entryRejectedKeyHash{};
        const int result = PRESCstReaderCollator_addCollatorEntryToPolled(
            owner, &failReason, &returnEntry, &dataAvailable, &lost, &entryLostReason, &rejected,
            &entryRejectedReason, &entryRejectedKeyHash, e, receptionTimestamp, receptionTime, w,
            nullptr, readConditionStates, queryConditionStates, worker);
        // The entry stays in its slot and is still counted for its writer. The stop flag tells the
        // caller to keep the virtual sample, so that the order is preserved until a retry
        // succeeds. Only reason 2 is logged as an exception; the others are warnings.
        if (result != 1) {
            if (failReason == 2) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
            } else {
                PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
            }
            *stop = 1;
            break;
        }
        Outcome other;
        Outcome &o = owner == c ? mine : other;
        o.available |= dataAvailable;
        if (lost) {
            o.lostCount += n;
            o.lostReason = entryLostReason;
        }
        if (rejected) {
            o.rejectedCount += n;
            o.rejectedReason = entryRejectedReason;
            o.rejectedKeyHash = entryRejectedKeyHash;
        }
        // Another reader's outcome is recorded only at an access scope of 2 or higher or without a
        // reader, and only when there is something to tell.
        if (owner != c && (o.available || o.lostCount != 0 || o.rejectedCount != 0) &&
            (scope >= 2 || c == nullptr)) {
            PRESReaderQueueComittalInfo *info = &owner->committalInfo;
            // The record is linked once and then gathers the results of further samples:
            // availability is merged and the counts add up, while the reasons show the latest
            // entry.
            if (info->node.list == nullptr && c != nullptr) {
                REDAInlineList_addNodeToBackEA(&c->committalInfoList, &info->node);
            }
            info->dataAvailable |= o.available;
            info->lostSampleCount += o.lostCount;
            info->lastLostReason = o.lostReason;
            info->rejectedSampleCount += o.rejectedCount;
            info->lastRejectedReason = o.rejectedReason;
            info->rejectedInstanceKeyHash = o.rejectedKeyHash;
            info->readConditionStates = owner->readConditionStates;
        }
        if (w != nullptr) {
            w->countedSampleCount -= n;
            w->virtualQueueSampleCount -= n;
        }
        vs->physicalSamples[i].entry = nullptr;
        if (returnEntry) {
            // Samples taken out on the way left the total already.
            owner->totalSampleCount -= sampleCountOf(e);
            PRESCstReaderCollator_returnCollatorEntry(owner, e, worker);
        }
    }
    // The counts are added to what the caller holds, so results of several virtual samples
    // accumulate and the caller has to start them at a defined value.
    if (lostCount != nullptr) {
        *lostCount += mine.lostCount;
    }
    if (lostReason != nullptr && mine.lostCount != 0) {
        *lostReason = mine.lostReason;
    }
    if (rejectedCount != nullptr) {
        *rejectedCount += mine.rejectedCount;
    }
    // Reasons and key hash are written only when something was rejected, so an earlier rejection's
    // details survive a later sample without one.
    if (mine.rejectedCount != 0) {
        if (rejectedReason != nullptr) {
            *rejectedReason = mine.rejectedReason;
        }
        if (rejectedKeyHash != nullptr) {
            *rejectedKeyHash = mine.rejectedKeyHash;
        }
    }
    return mine.available;
}

int PRESCstReaderCollator_commitVirtualWriter(
    PRESCstReaderCollator *c, VirtualWriter *vw, int *stop, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash,
    const MOXNtpTime *receptionTimestamp, const MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, REDAWorker *worker) {
    int available = 0;
    *stop = 0;
    // Runs until the virtual writer has nothing more to offer in sequence. A sample is removed
    // only after it was committed, so the one that stopped the loop is the first to be offered
    // again.
    while (PRESReaderQueueVirtualSample *vs =
               PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw)) {
        if (!vs->keyedQueue) {
            // Recorded by an unkeyed queue sharing the list: committed into
            // that queue, its committal record into this queue's list.
            PRESPsReaderQueue_commitVirtualSample(
                nullptr, vs, c != nullptr ? &c->committalInfoList : &vw->committal, nullptr,
                nullptr, nullptr, nullptr, receptionTimestamp, receptionTime, nullptr, nullptr,
                c != nullptr ? c->property.presentation.accessScope : vw->committalPresentation[0],
                worker);
            // An unkeyed sample is removed without a look at the stop flag, which its commit is
            // not given; the loop then goes on to the next sample.
            PRESReaderQueueVirtualWriter_removeVirtualSample(vw, vs);
            continue;
        }
        available |= PRESCstReaderCollator_commitVirtualSample(
            c, vs, stop, lostCount, lostReason, rejectedCount, rejectedReason, rejectedKeyHash,
            receptionTimestamp, receptionTime, readConditionStates, queryConditionStates, worker);
        // Leaving before the removal keeps the virtual sample and all that follow it in place. The
        // caller is expected to put the virtual writer on the retry list.
        if (*stop) {
            break;
        }
        PRESReaderQueueVirtualWriter_removeVirtualSample(vw, vs);
    }
    return available;
}

int PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue(
    PRESCstReaderCollator *c, Writer *w, Entry *e, int *returned, int32_t *lostCount,
    int32_t *lostReason, int32_t *rejectedCount, int32_t *rejectedReason,
    MIGRtpsKeyHash *rejectedKeyHash, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    REDAWorker *worker) {
    *returned = 0;
    const int32_t n = sampleCountOf(e);
    // The common way out while the entry still sits in the writer's queue. The returned flag tells
    // the caller that the entry was not taken over. A nonzero reason also counts all its samples
    // as lost, a zero one does not.
    const auto giveBack = [&](int32_t reason) {
        if (reason != 0 && lostCount != nullptr) {
            *lostCount += n;
            if (lostReason != nullptr) {
                *lostReason = reason;
            }
        }
        *returned = 1;
        return 0;
    };
    // Data of another topic query is handed back without being counted as lost.
    if (e->otherTopicQuery) {
        return giveBack(0);
    }
    int32_t fail = 0;
    VirtualWriter *own = PRESCstReaderCollator_assertQueueVirtualWriter(c, &fail, w);
    if (own == nullptr) {
        PRESLog_template(fail == 3 ? MOX_LOG_BIT_WARN : MOX_LOG_BIT_EXCEPTION, kSubmodule,
                         &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "virtual writer");
        // A refusal for lack of resources is reported as a loss with reason 7, and with reason 8
        // further down when the virtual sample could not be made. Other failures are logged as
        // exceptions and not counted.
        return giveBack(fail == 3 ? 7 : 0);
    }
    const Sample *first = pavo::pres::collator::firstSampleOf(e);
    // The order follows the virtual number of the first sample; an entry without samples falls
    // back on its own sequence number, so it still gets a place in the sequence.
    const REDASequenceNumber virtualSn =
        first != nullptr ? first->virtualSequenceNumber : e->sequenceNumber;
    // Only entries with valid data, no lifecycle bits and no key hash pass the end of a group
    // coherent set on; for the others a null pointer is given.
    const bool plain =
        e->validData && e->lifecycleBits == 0 && e->keyHashKind == 0 && e->otherKeyHashKind == 0;
    const PRESPresentationQosPolicy presentation = presentationOf(w);
    // The entry's fields from this one on are read as the other struct, and the same is done for
    // the coherent set below. The order and types of these fields in the entry must match those
    // structs, or wrong numbers are read without any error.
    auto *endInfo = plain ? reinterpret_cast<PRESReaderQueueEndCoherentSetInfo *>(
                                &e->endOfGroupCoherentSetSequenceNumber)
                          : nullptr;
    auto *setInfo =
        reinterpret_cast<PRESReaderQueueCoherentSetInfo *>(&e->coherentSetSequenceNumber);
    VirtualWriter *target = own;
    // The original writer differs from the delivering one when the data was relayed. It is then
    // ordered under the original writer's virtual writer, where copies from other physical writers
    // meet it. The lookup is kept in the entry and not repeated.
    if (compareGuid(e->originalWriterGuid, w->virtualGuid) != 0) {
        if (e->virtualWriter == nullptr) {
            e->virtualWriter = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                c->virtualWriterList, c->virtualReader, &fail, &e->originalWriterGuid,
                perVirtualWriter(c) ? 1 : 0);
            if (e->virtualWriter == nullptr) {
                PRESLog_template(fail == 3 ? MOX_LOG_BIT_WARN : MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                 &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "virtual writer");
                return giveBack(fail == 3 ? 7 : 0);
            }
        }
        target = e->virtualWriter;
    }
    int existed = 0;
    PRESReaderQueuePhysicalWriter *pw = nullptr;
    // The entry is recorded together with the physical writer that delivered it. The
    // acknowledgement state is passed only for writers that take part in application
    // acknowledgement.
    PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_assertVirtualSample(
        target, &fail, &existed, &pw, w->noAppAck ? nullptr : &w->appAck, &virtualSn, e,
        &w->writerGuid, w->roleName, w, &presentation, &w->serviceKind,
        &w->nextCommittalSequenceNumber, 1, endInfo, &e->sequenceNumber, setInfo);
    if (vs == nullptr) {
        PRESLog_template(fail == 3 ? MOX_LOG_BIT_WARN : MOX_LOG_BIT_EXCEPTION, kSubmodule,
                         &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "virtual sample");
        return giveBack(fail == 3 ? 8 : 0);
    }
    // A physical writer that is in no list joins this queue's memberships. One found in a
    // different list means the memberships no longer cover all of this queue's physical writers,
    // so the flag is cleared and later walks search the whole virtual writer list.
    if (pw != nullptr && pw->queueNode.list == nullptr) {
        REDAInlineList_addNodeToBackEA(&w->virtualWriterMemberships, &pw->queueNode);
    } else if (pw != nullptr && pw->queueNode.list != &w->virtualWriterMemberships) {
        w->singleMembership = 0;
    }
    if (target != own) {
        // The relaying writer also stands for its own virtual writer.
        int ownExisted = 0;
        PRESReaderQueuePhysicalWriter *ownPw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
            own, &fail, &ownExisted, w->noAppAck ? nullptr : &w->appAck, &w->writerGuid,
            w->roleName, w, &presentation, &w->serviceKind, &w->nextCommittalSequenceNumber, 1);
        // The entry has already been recorded under the original writer, so a failure here is only
        // logged and the delivery goes on.
        if (ownPw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                      "physical writer into virtual writer");
        } else {
            if (ownPw->queueNode.list == nullptr) {
                REDAInlineList_addNodeToBackEA(&w->virtualWriterMemberships, &ownPw->queueNode);
            }
            // In its own virtual writer the relay has now reached the entry's physical sequence
            // number. Raised only, because an older sample may arrive later.
            if (snCompare(ownPw->lastVirtualSn, e->sequenceNumber) < 0) {
                ownPw->lastVirtualSn = e->sequenceNumber;
            }
        }
    }
    // Both steps must come before the commit: a committed entry lowers this count again and may be
    // returned to its pool, after which neither the entry nor its place in the queue may be
    // touched.
    w->virtualQueueSampleCount += n;
    PRESCstReaderCollatorRemoteWriterQueue_removeEntry(w, e, n);

    int available = 0;
    // The writer's own virtual writer is committed first, then the original writer's. The second
    // place is null when both are the same, which prevents a second pass over one virtual writer.
    VirtualWriter *toCommit[2] = {own, target != own ? target : nullptr};
    for (VirtualWriter *vw : toCommit) {
        if (vw == nullptr) {
            continue;
        }
        int stopped = 0;
        available |= PRESCstReaderCollator_commitVirtualWriter(
            c, vw, &stopped, lostCount, lostReason, rejectedCount, rejectedReason, rejectedKeyHash,
            receptionTimestamp, receptionTime, readConditionStates, queryConditionStates, worker);
        // A stop puts the virtual writer on the retry list for a later call, while a complete
        // commit takes it off, even if an earlier stop had put it there.
        joinRetryList(c, vw, stopped != 0);
    }
    return available;
}

int PRESCstReaderCollator_retryVirtualWriters(
    PRESCstReaderCollator *c, int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
    int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    REDAWorker *worker) {
    int available = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&c->virtualWriterRetryList);
    while (node != nullptr) {
        // Read before the commit, since a virtual writer that gets through leaves the list and its
        // links with it. One that stops again keeps its place.
        REDAInlineListNode *next = node->next;
        VirtualWriter *vw = fromRetryNode(node);
        int stopped = 0;
        available |= PRESCstReaderCollator_commitVirtualWriter(
            c, vw, &stopped, lostCount, lostReason, rejectedCount, rejectedReason, rejectedKeyHash,
            receptionTimestamp, receptionTime, readConditionStates, queryConditionStates, worker);
        joinRetryList(c, vw, stopped != 0);
        node = next;
    }
    return available;
}

// ---- writer information ----

PRESReaderQueuePhysicalWriter *
PRESCstReaderCollator_getFirstVirtualPhysicalWriter(PRESCstReaderCollator *c, Writer *w) {
    // With complete memberships the list alone gives the answer. The node is cast to the physical
    // writer without an offset, so queueNode has to remain its first member.
    if (w->singleMembership) {
        REDAInlineListNode *node = REDAInlineList_getFirst(&w->virtualWriterMemberships);
        return reinterpret_cast<PRESReaderQueuePhysicalWriter *>(node);
    }
    // The list keeps the position of this walk. The matching next function continues from there,
    // so another walk over the same virtual writer list between the two calls would make it skip
    // or repeat entries.
    for (VirtualWriter *vw =
             PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(c->virtualWriterList);
         vw != nullptr;
         vw = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(c->virtualWriterList)) {
        if (PRESReaderQueuePhysicalWriter *pw =
                PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &w->writerGuid)) {
            return pw;
        }
    }
    return nullptr;
}

PRESReaderQueuePhysicalWriter *
PRESCstReaderCollator_getNextVirtualPhysicalWriter(PRESCstReaderCollator *c, Writer *w,
                                                   PRESReaderQueuePhysicalWriter *current) {
    // Follows the links of the current node, which must therefore still be in the membership list
    // when this is called.
    if (w->singleMembership) {
        return reinterpret_cast<PRESReaderQueuePhysicalWriter *>(current->queueNode.next);
    }
    for (VirtualWriter *vw =
             PRESReaderQueueVirtualWriterList_getNextVirtualWriter(c->virtualWriterList);
         vw != nullptr;
         vw = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(c->virtualWriterList)) {
        if (PRESReaderQueuePhysicalWriter *pw =
                PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &w->writerGuid)) {
            return pw;
        }
    }
    return nullptr;
}

int PRESCstReaderCollator_newWriterInfo(
    PRESCstReaderCollator *c, int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
    int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash, int *physicalWriterAdded, Writer *w,
    MIGRtpsWriterInfoList *writerInfoList, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    REDAWorker *worker) {
    const bool appAck = appAckOn(c);
    // Writer information is used only in virtual writer mode 2 or with application
    // acknowledgement. On this early return none of the output values are written.
    if (c->virtualWriterList == nullptr || (c->property.virtualWriterMode != 2 && !appAck)) {
        return 0;
    }
    if (physicalWriterAdded != nullptr) {
        *physicalWriterAdded = 0;
    }
    // Local counts start at zero for the commits below, which add to what they are given. At the
    // end they replace the caller's values instead of adding to them.
    int32_t lost = 0;
    int32_t rejected = 0;
    if (MIGRtpsWriterInfoList_getFirstWriterInfo(writerInfoList) == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "writer info");
        return 0;
    }
    // Group-writers-known: every writer named is matched with this reader.
    int32_t groupKnown = 1;
    // Below access scope 2 the group counts as known. From 2 on, a single writer named in the
    // message that this reader does not know clears it, and the physical writers are then marked
    // as not synchronized.
    if (c->property.presentation.accessScope >= 2) {
        for (MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(writerInfoList);
             info != nullptr; info = MIGRtpsWriterInfoList_getNextWriterInfo(writerInfoList)) {
            if (!PRESReaderQueueVirtualWriterList_existsRemoteWriter(c->virtualWriterList,
                                                                     &info->writerGuid)) {
                groupKnown = 0;
            }
        }
    }
    const PRESPresentationQosPolicy presentation = presentationOf(w);
    int available = 0;
    // Shared by both passes below. New information can make waiting samples committable, so each
    // update is followed by a commit attempt and the retry list is adjusted at once.
    const auto commit = [&](VirtualWriter *vw) {
        int stopped = 0;
        available |= PRESCstReaderCollator_commitVirtualWriter(
            c, vw, &stopped, &lost, lostReason, &rejected, rejectedReason, rejectedKeyHash,
            receptionTimestamp, receptionTime, readConditionStates, queryConditionStates, worker);
        joinRetryList(c, vw, stopped != 0);
    };
    const auto lastAvailable = [&](const MIGRtpsGuid &g) {
        // The unknown number is the starting value, so it remains the answer when the message does
        // not supply one for this virtual writer.
        REDASequenceNumber last = kSnUnknown;
        MIGRtpsWriterInfoList_getLastAvailableVirtualSn(writerInfoList, &last, &g);
        return last;
    };
    // The virtual writer of an entry and this queue's physical writer in it.
    const auto assertBoth = [&](const MIGRtpsVirtualWriterInfo &vinfo, VirtualWriter **vwOut,
                                int *existed) -> PRESReaderQueuePhysicalWriter * {
        int32_t fail = 0;
        // The queue's own guid goes through the function that caches its virtual writer, so the
        // cached pointer is set here too if no sample has arrived yet.
        VirtualWriter *vw = compareGuid(vinfo.virtualWriterGuid, w->virtualGuid) == 0
                                ? PRESCstReaderCollator_assertQueueVirtualWriter(c, &fail, w)
                                : PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                                      c->virtualWriterList, c->virtualReader, &fail,
                                      &vinfo.virtualWriterGuid, perVirtualWriter(c) ? 1 : 0);
        if (vw == nullptr) {
            if (fail == 3) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "exceeded max remote virtual writers");
            } else {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                          "virtual writer");
            }
            return nullptr;
        }
        PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
            vw, &fail, existed, w->noAppAck ? nullptr : &w->appAck, &w->writerGuid, w->roleName, w,
            &presentation, &w->serviceKind, &w->nextCommittalSequenceNumber, 1);
        if (pw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                      "physical writer into virtual writer");
            return nullptr;
        }
        if (pw->queueNode.list == nullptr) {
            REDAInlineList_addNodeToBackEA(&w->virtualWriterMemberships, &pw->queueNode);
        } else if (pw->queueNode.list != &w->virtualWriterMemberships) {
            w->singleMembership = 0;
        }
        if (!*existed) {
            if (physicalWriterAdded != nullptr) {
                *physicalWriterAdded = 1;
            }
            if (appAck) {
                // A count of 0xFFFFFFFF reaches the threshold in one step whatever was pending, so
                // the writer just added gets an acknowledgement message soon and learns what was
                // acknowledged before it appeared.
                PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(c, vw, 0xFFFFFFFFu);
            }
        }
        *vwOut = vw;
        return pw;
    };

    MIGRtpsGuid writerGuid{};
    MIGRtpsVirtualWriterInfo vinfo{};
    for (int32_t j = 0;; ++j) {
        // Index 0 is probed only to see whether the writer entry exists. A result of 1 does not
        // end the loop, because an entry without virtual writers still needs the second pass when
        // it describes this queue's writer.
        const int found = nthInfo(writerInfoList, j, 0, &writerGuid, &vinfo);
        if (found == 0) {
            break;
        }
        const bool own = compareGuid(writerGuid, w->writerGuid) == 0;
        for (int32_t i = 0; nthInfo(writerInfoList, j, i, &writerGuid, &vinfo) == 2; ++i) {
            VirtualWriter *vw = nullptr;
            int existed = 0;
            PRESReaderQueuePhysicalWriter *pw = assertBoth(vinfo, &vw, &existed);
            // What the message says of other writers is applied only the first time this queue's
            // physical writer appears in their virtual writer. Later messages leave it alone, and
            // a failed assert skips just this one virtual writer.
            if (pw == nullptr || (!own && existed)) {
                continue;
            }
            if (own) {
                pw->synchronized = groupKnown;
            }
            const REDASequenceNumber last = lastAvailable(vinfo.virtualWriterGuid);
            PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw, pw, &vinfo, &last);
            // Marks the virtual writers the message named for this writer, so that the second pass
            // does not treat them again.
            pw->infoUpdated = own ? 1 : 0;
            commit(vw);
        }
        if (own) {
            // The writer's other virtual writers: what it holds of them is
            // known from this message too.
            for (PRESReaderQueuePhysicalWriter *pw =
                     PRESCstReaderCollator_getFirstVirtualPhysicalWriter(c, w);
                 pw != nullptr; pw = PRESCstReaderCollator_getNextVirtualPhysicalWriter(c, w, pw)) {
                // The mark is cleared as it is met, leaving none behind for the next message. If
                // the message names A and B and the writer also stands in C, then A and B are
                // skipped here and only C is updated.
                if (pw->infoUpdated) {
                    pw->infoUpdated = 0;
                    continue;
                }
                pw->synchronized = groupKnown;
                VirtualWriter *vw = pw->virtualWriter;
                const REDASequenceNumber last = lastAvailable(vw->virtualGuid);
                // No entry describes this virtual writer, so null is passed and only the last
                // available number is given.
                PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw, pw, nullptr, &last);
                commit(vw);
            }
        }
    }
    if (lostCount != nullptr) {
        *lostCount = lost;
    }
    if (rejectedCount != nullptr) {
        *rejectedCount = rejected;
    }
    // The caller gets the reader's current states as a whole, replacing what the single commits
    // may have written.
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
    return available;
}

// ---- application acknowledgement ----

void PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(PRESCstReaderCollator *c,
                                                                     VirtualWriter *vw,
                                                                     uint32_t count) {
    Writer *lastDue = nullptr;
    for (REDASkiplistNode *node = vw->physicalWriters.head->forward[0]; node != nullptr;
         node = node->forward[0]) {
        auto *pw = static_cast<PRESReaderQueuePhysicalWriter *>(node->userData);
        auto *w = static_cast<Writer *>(pw->remoteWriterQueue);
        // Passed over are physical writers without acknowledgement state, without a queue, with
        // acknowledgement turned off, or belonging to an unkeyed queue, whose queue object is of
        // another type.
        if (!pw->hasAppAck || w == nullptr || w->noAppAck || !pw->keyedQueue) {
            continue;
        }
        PRESCstReaderCollator *owner = w->collator;
        // The threshold comes from the reader that owns the writer queue, which on a shared list
        // need not be the one that acknowledged.
        const int64_t threshold = owner->property.virtualWriterSettings.appAckThreshold;
        if (threshold < 0) {
            continue;
        }
        // Counted in 64 bits and held at the threshold.
        const int64_t pending = int64_t{w->pendingAppAckCount} + count;
        w->pendingAppAckCount = pending >= threshold ? static_cast<uint32_t>(threshold)
                                                     : static_cast<uint32_t>(pending);
        if (pending < threshold) {
            continue;
        }
        // Counting starts afresh once a message is due, and any surplus over the threshold is
        // dropped, as one message reports the whole state.
        w->pendingAppAckCount = 0;
        vw->sendAppAck = 1;
        // The writer may still be waiting in the list from an earlier call; it is linked only
        // once, and one message then serves both.
        if (w->appAckNode.list == nullptr) {
            REDAInlineList_addNodeToBackEA(&owner->ackedRemoteWriterList, &w->appAckNode);
        }
        lastDue = w;
    }
    // The listener is called once at most, after the loop, with the last writer that became due.
    // The others are found only through their owner's list. A failure is logged and the writers
    // stay listed.
    if (lastDue != nullptr && c->listenerGiven && c->listener.onSendAppAck != nullptr &&
        !c->listener.onSendAppAck(&c->listener, &c->listenerData, lastDue)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "sent AppAck message");
    }
}

int PRESCstReaderCollator_acknowledgeVirtualSample(PRESCstReaderCollator *c, int *acked,
                                                   VirtualWriter *vw, const MIGRtpsGuid *guid,
                                                   const REDASequenceNumber *sn,
                                                   const REDABuffer *responseData,
                                                   int32_t persistNow, REDAWorker *worker) {
    if (acked != nullptr) {
        *acked = 0;
    }
    if (c->virtualWriterList == nullptr) {
        return 0;
    }
    vw = virtualWriterOrFind(c, vw, guid);
    if (vw == nullptr) {
        return 0;
    }
    MOXNtpTime expiry{};
    // Without an expiry both the response data and the expiry are passed as null, as the two
    // belong together.
    const bool withExpiry = responseExpiry(c, &expiry);
    int32_t changed = 0;
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
            vw, c->virtualReader, &changed, sn, withExpiry ? responseData : nullptr,
            withExpiry ? &expiry : nullptr, persistNow)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "acknowledge virtual sample on virtual writer");
        return 0;
    }
    if (acked != nullptr) {
        *acked = changed;
    }
    // Acknowledging a sample a second time changes nothing and so adds nothing to the pending
    // count, which keeps repeated calls from triggering messages.
    if (changed && c->property.virtualWriterSettings.appAckThreshold != -1) {
        PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(c, vw, 1);
    }
    // The read number is dropped whether or not the acknowledgement was new. Its result becomes
    // the function's, so 0 can be returned although the sample was acknowledged; the acked output
    // tells that.
    return PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(vw, sn, worker);
}

int PRESCstReaderCollator_acknowledgeVirtualSamples(PRESCstReaderCollator *c, VirtualWriter *vw,
                                                    const MIGRtpsGuid *guid,
                                                    const REDASequenceNumber *first,
                                                    const REDASequenceNumber *last,
                                                    const REDABuffer *responseData) {
    if (c->virtualWriterList == nullptr) {
        return 0;
    }
    vw = virtualWriterOrFind(c, vw, guid);
    if (vw == nullptr) {
        return 0;
    }
    MOXNtpTime expiry{};
    const bool withExpiry = responseExpiry(c, &expiry);
    int32_t changed = 0;
    // Both ends of the range are included. The single sample function drops the read number
    // afterwards; here none is dropped.
    if (!PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
            vw, &changed, c->virtualReader, first, last, withExpiry ? responseData : nullptr,
            withExpiry ? &expiry : nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "acknowledge virtual samples on virtual writer");
        return 0;
    }
    if (changed && c->property.virtualWriterSettings.appAckThreshold != -1) {
        // The width of the whole range is counted once anything in it changed, including numbers
        // acknowledged before. A range from 5 to 9 adds 5 even if 5 had already been acknowledged.
        PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(c, vw,
                                                                        rangeCount(*first, *last));
    }
    return 1;
}

int PRESCstReaderCollator_acknowledgeAllReadSamples(PRESCstReaderCollator *c,
                                                    const REDABuffer *responseData,
                                                    REDAWorker * /*worker*/) {
    if (c->virtualWriterList == nullptr) {
        return 0;
    }
    MOXNtpTime expiry{};
    const bool withExpiry = responseExpiry(c, &expiry);
    if (!PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
            c->virtualWriterList, &c->ackChangedList, c->virtualReader,
            withExpiry ? responseData : nullptr, withExpiry ? &expiry : nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "acknowledge all read samples");
        // Also needed after a failure: virtual writers changed before it are still counted, and
        // the list must be empty before its next use.
        countChanged(c);
        return 0;
    }
    countChanged(c);
    return 1;
}

int PRESCstReaderCollator_confirmAcknowledgement(PRESCstReaderCollator *c,
                                                 const MIGRtpsGuid *writerGuid,
                                                 MIGRtpsAppAck *confirmation) {
    if (c->virtualWriterList == nullptr) {
        return 0;
    }
    MOXNtpTime now{};
    PRESCstReaderCollator_readClock(c, &now);
    // The current time is passed along with the confirmation. Virtual writers it changed are
    // gathered in the list and counted right after, whatever the result.
    const int ok = PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
        c->virtualWriterList, &c->ackChangedList, c->virtualReader, writerGuid, confirmation, &now);
    countChanged(c);
    return ok;
}

int PRESCstReaderCollator_recordReadVirtualSample(PRESCstReaderCollator *c, const Entry *e,
                                                  const Sample *s) {
    // Nothing to record is a success, not a failure: without virtual writers or with an
    // acknowledgment kind of 0 or 1 the read numbers are not kept.
    if (c->virtualWriterList == nullptr || c->property.reliability.acknowledgmentKind <= 1) {
        return 1;
    }
    VirtualWriter *vw = e->virtualWriter;
    // The entry's pointer is set on arrival for relayed data; otherwise the virtual writer is the
    // one cached in the queue that delivered it. If that is missing too, the sample is passed over
    // as a success.
    if (vw == nullptr && e->remoteWriterQueue != nullptr) {
        vw = e->remoteWriterQueue->virtualWriter;
    }
    if (vw == nullptr) {
        return 1;
    }
    return PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(c->virtualWriterList, vw,
                                                                     &s->virtualSequenceNumber);
}

void PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(Writer *w, MIGRtpsAppAck *out) {
    PRESCstReaderCollator *c = w->collator;
    if (c->virtualWriterList != nullptr) {
        // Done before the state is copied out, so the caller's copy shows what this call leaves in
        // it.
        PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(c->virtualWriterList, &w->appAck);
        // The state is on its way: what was due for these writers is sent.
        for (MIGRtpsAppAckPerVirtualWriter *entry = MIGRtpsAppAck_getFirstVirtualWriter(&w->appAck);
             entry != nullptr; entry = MIGRtpsAppAck_getNextVirtualWriter(&w->appAck)) {
            // The flag was raised when a message became due. A virtual writer named in the state
            // but no longer in the list is simply skipped.
            if (VirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
                    c->virtualWriterList, &entry->virtualWriterGuid)) {
                vw->sendAppAck = 0;
            }
        }
    }
    *out = w->appAck;
}

} // extern "C"
