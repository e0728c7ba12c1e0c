// The virtual-writer commit order of the unkeyed reader queue: committed
// entries parked as virtual samples until their virtual writer releases
// them (availability waits), the delivery of one virtual sample into the
// queues of a subscriber, the last committed virtual numbers, and the
// writer information of a remote writer.

#include <algorithm>
#include <iterator>

#include "pres/pres_cstReaderCollator.h"
#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueWireI.h"

namespace {

using namespace pavo::pres::psq;
using pavo::reda::snIsUnknown;
using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;
using Writer = PRESPsReaderQueueRemoteWriterQueue;
using VirtualWriter = PRESReaderQueueVirtualWriter;
using Sn = REDASequenceNumber;

// The fail code that separates a full list from other failures. Callers count the samples as lost
// and log a warning for it, and log an exception for the rest.
constexpr int32_t kLimitReached = 3;

int compareSn(const Sn &a, const Sn &b) {
    return REDASequenceNumber_compare(&a, &b);
}

// An entry can hold several samples, and the queue and writer counters count samples. They must
// therefore be moved by this number and not by one per entry.
int32_t sampleCount(const Entry *e) {
    return REDAInlineList_getSize(&e->sampleList);
}

// The cast relies on the list node lying at the very start of the sample. An empty list is
// reported as null, which the caller checks.
Sample *firstSampleOf(Entry *e) {
    return reinterpret_cast<Sample *>(REDAInlineList_getFirst(&e->sampleList));
}

// Adds nothing and keeps the earlier reason when n is zero or less, so a later step without losses
// does not wipe out the reason of an earlier one. Either output may be null.
void addOut(int32_t *count, int32_t *reason, int32_t n, int32_t why) {
    if (n <= 0) {
        return;
    }
    if (count != nullptr) {
        *count += n;
    }
    if (reason != nullptr) {
        *reason = why;
    }
}

// Callers in this file pass the two counts and not the reasons, so a reason is meaningful only
// when its count is above zero.
void clearOut(int32_t *a, int32_t *b) {
    if (a != nullptr) {
        *a = 0;
    }
    if (b != nullptr) {
        *b = 0;
    }
}

// The mark only moves forward, except that an unknown mark takes whatever number comes. With a
// mark of 9, a late 7 leaves it at 9.
void raise(Sn &mark, const Sn &sn) {
    if (snIsUnknown(mark) || compareSn(sn, mark) > 0) {
        mark = sn;
    }
}

// The virtual writer of guid, created when absent; NULL (logged, lost
// counted when the list is at its limit) when it cannot be.
VirtualWriter *assertVirtualWriter(Queue *q, const MIGRtpsGuid &guid, int32_t *lostCount,
                                   int32_t *lostReason, int32_t n) {
    int32_t failCode = 0;
    VirtualWriter *vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
        q->virtualWriterList, q->virtualReader, &failCode, &guid, 1);
    if (vw == nullptr) {
        // All n samples of the entry count as lost here, since the caller gives the whole entry
        // back when no virtual writer is available.
        if (failCode == kLimitReached) {
            addOut(lostCount, lostReason, n, PRES_PS_READER_QUEUE_LOST_VIRTUAL_WRITER_LIMIT);
            PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
        }
    }
    return vw;
}

// The writer queue as a physical writer of a virtual writer, linked into
// its list; NULL (logged) on failure.
PRESReaderQueuePhysicalWriter *assertPhysicalWriter(Writer *w, VirtualWriter *vw,
                                                    int32_t *existed) {
    int32_t code = 0;
    const PRESPresentationQosPolicy presentation = PRESPsReaderQueue_writerPresentation(w);
    // A writer that commits immediately passes no acknowledgment state, the same choice that is
    // made when a virtual sample is asserted.
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        vw, &code, existed, w->commitImmediately ? nullptr : &w->appAck, &w->writerGuid, w->name, w,
        &presentation, &w->writerKind, &w->nextCommittalSn, 0);
    if (pw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "failed to assert %s\n",
                                  "physical writer into virtual writer");
        return nullptr;
    }
    // The existed flag is passed on so that linking can tell a record found again from a new one.
    PRESPsReaderQueue_linkPhysicalWriter(w, pw, *existed);
    return pw;
}

// Acknowledges [first, last] for the virtual writer when not empty.
void acknowledgeRange(Queue *q, VirtualWriter *vw, const Sn &first, const Sn &last,
                      const char *what) {
    // Both ends belong to the range, so first 8 with last 7 is the normal way of saying that there
    // is no gap. A failed acknowledgment is only logged, and the commit goes on.
    if (compareSn(first, last) > 0) {
        return;
    }
    if (!PRESPsReaderQueue_acknowledgeVirtualSamples(q, vw, nullptr, &first, &last, nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
    }
}

// The committal record of another queue a commit reached. The commit
// reports the changed slots alone (word 0): the slots' states are the
// queue's own query-condition state.
void recordOther(REDAInlineList *list, Queue *target, int ok, int32_t lost, int32_t lostWhy,
                 uint32_t bits, uint32_t changed) {
    PRESReaderQueueComittalInfo &info = target->committalInfo;
    static_assert(sizeof(info.queryConditionStates) ==
                  PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS * sizeof(uint32_t));
    // A record outside any list is stale and is reset before use. One that is still linked keeps
    // collecting, so several commits before the list is consumed add up in a single record per
    // queue.
    if (info.node.list == nullptr) {
        info.dataAvailable = 0;
        info.lostSampleCount = 0;
        info.lastLostReason = 0;
        info.rejectedSampleCount = 0;
        info.lastRejectedReason = 0;
        std::fill(std::begin(info.queryConditionStates), std::end(info.queryConditionStates), 0u);
        if (list != nullptr) {
            REDAInlineList_addNodeToBackEA(list, &info.node);
        }
    }
    // The read-condition bits are the latest full state and replace the old ones. The changed
    // query conditions are gathered with OR, so that an earlier change is not forgotten.
    info.readConditionStates = bits;
    info.queryConditionStates[0] |= changed;
    if (lost > 0) {
        info.lostSampleCount += lost;
        info.lastLostReason = lostWhy;
    }
    info.dataAvailable |= ok;
}

// The keyed queues of a keyed virtual sample get their committal record
// into the list: appended (reset) before the keyed commit, and taken out
// again after it when the commit gave them nothing.
REDAInlineListNode *appendKeyed(REDAInlineList *list, const PRESReaderQueueVirtualSample *vs) {
    // The tail is remembered before anything is appended, because pruneKeyed later examines only
    // the nodes behind it. It is null for an empty list, which means that pruning starts at the
    // front.
    REDAInlineListNode *last = REDAInlineList_getLast(list);
    for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
        const auto *e =
            static_cast<const PRESCstReaderCollatorEntry *>(vs->physicalSamples[i].entry);
        if (e == nullptr || e->collator == nullptr) {
            continue;
        }
        PRESReaderQueueComittalInfo &info = e->collator->committalInfo;
        // Only records that are in no list are reset and linked. One linked earlier holds results
        // of a previous commit, and it lies before the remembered tail, out of reach of the
        // pruning.
        if (info.node.list == nullptr) {
            info.dataAvailable = 0;
            info.lostSampleCount = 0;
            info.rejectedSampleCount = 0;
            REDAInlineList_addNodeToBackEA(list, &info.node);
        }
    }
    return last;
}

void pruneKeyed(REDAInlineList *list, REDAInlineListNode *last) {
    REDAInlineListNode *n = last != nullptr ? last->next : REDAInlineList_getFirst(list);
    while (n != nullptr) {
        // The successor is read before the node may be removed, since removal changes its links.
        REDAInlineListNode *next = n->next;
        // The node has to be the first member of the committal record for this cast to hold.
        const auto *info = reinterpret_cast<const PRESReaderQueueComittalInfo *>(n);
        if (!info->dataAvailable && info->lostSampleCount == 0 && info->rejectedSampleCount == 0) {
            REDAInlineList_removeNodeEA(list, n);
        }
        n = next;
    }
}

// One virtual writer entry of a writer information message, copied so that
// the look-ups into the list between them disturb no iteration.
struct InfoItem {
    MIGRtpsGuid writerGuid;
    MIGRtpsVirtualWriterInfo info;
};

constexpr int32_t kChunk = 16;

// Up to kChunk virtual writer entries of the list from the first-th on;
// the number copied.
int32_t collectInfos(MIGRtpsWriterInfoList *list, int32_t first, InfoItem (&items)[kChunk]) {
    // Each call walks the list from its beginning and counts past the first entries. For 20
    // entries, first 0 copies 16 and first 16 copies the other 4. This works as long as the list
    // keeps its order between calls.
    int32_t index = 0;
    int32_t got = 0;
    for (MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(list);
         info != nullptr && got < kChunk; info = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
        for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info);
             v != nullptr && got < kChunk; v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(info)) {
            if (index++ >= first) {
                items[got++] = InfoItem{info->writerGuid, *v};
            }
        }
    }
    return got;
}

// Applies writer information to the remote writer queue's virtual writers.
struct WriterInfo {
    Queue *q;
    Writer *w;
    MIGRtpsWriterInfoList *list;
    const MOXNtpTime *receptionTime;
    const MOXNtpTime *now;
    uint32_t *changed;
    REDAWorker *worker;
    int32_t *lostCount;
    int32_t *lostReason;
    // Stays 1 unless the access scope is 2 or 3 and the message names a writer that the list does
    // not know. The value is stored as the synchronized flag of the physical writers touched.
    int32_t allKnown = 1;
    // Gathers the commit results with OR, so it is nonzero as soon as one commit delivered
    // something.
    int result = 0;

    VirtualWriter *virtualWriterOf(const MIGRtpsGuid &guid) const {
        // The writer's own virtual writer is kept on the writer queue, which saves the look-up in
        // the list for this case.
        if (sameGuid(guid, w->virtualGuid) && w->virtualWriter != nullptr) {
            return w->virtualWriter;
        }
        int32_t failCode = 0;
        VirtualWriter *vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            q->virtualWriterList, q->virtualReader, &failCode, &guid, 1);
        if (vw == nullptr) {
            if (failCode == kLimitReached) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "exceeded max remote virtual writers");
            } else {
                PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
            }
        }
        return vw;
    }
    // New information can release samples that were waiting for it, so each update is followed at
    // once by a commit of the virtual writer. A null info is passed when the message has no entry
    // for this pair of writers.
    void update(VirtualWriter *vw, PRESReaderQueuePhysicalWriter *pw,
                const MIGRtpsVirtualWriterInfo *info) {
        Sn lastAvailable{-1, 0xFFFFFFFFu};
        MIGRtpsWriterInfoList_getLastAvailableVirtualSn(list, &lastAvailable, &vw->virtualGuid);
        PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw, pw, info, &lastAvailable);
        int32_t lost = 0;
        int32_t lostWhy = 0;
        int32_t rejected = 0;
        int32_t rejectedWhy = 0;
        result |=
            PRESPsReaderQueue_commitVirtualWriter(q, &lost, &lostWhy, &rejected, &rejectedWhy, vw,
                                                  receptionTime, now, nullptr, changed, worker);
        // The commit clears the counts it is given, so it works on local ones, which are then
        // added to the caller's totals. Passing the caller's pointers directly would lose the
        // losses of earlier updates.
        addOut(lostCount, lostReason, lost, lostWhy);
    }
    // The physical writer of the queue for the virtual writer of item;
    // *created when the record is new.
    PRESReaderQueuePhysicalWriter *physical(const InfoItem &item, VirtualWriter **vwOut,
                                            bool *created) {
        VirtualWriter *vw = virtualWriterOf(item.info.virtualWriterGuid);
        if (vw == nullptr) {
            return nullptr;
        }
        int32_t existed = 0;
        PRESReaderQueuePhysicalWriter *pw = assertPhysicalWriter(w, vw, &existed);
        if (pw == nullptr) {
            return nullptr;
        }
        pw->synchronized = allKnown;
        *created = existed == 0;
        // Only a record that is new needs this, and only when acknowledgments are in use.
        if (*created && q->property.reliability.acknowledgmentKind != 0) {
            PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(q, vw, 0xFFFFFFFFu);
        }
        *vwOut = vw;
        return pw;
    }
    int run(int32_t *newPhysicalWriter);
};

int WriterInfo::run(int32_t *newPhysicalWriter) {
    const int32_t scope = q->property.presentation.accessScope;
    bool mine = false;
    // This first walk changes no virtual writer. A message that does not name this writer is thus
    // refused before anything is created, and allKnown has its final value before the first
    // physical() call stores it.
    for (MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(list); info != nullptr;
         info = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
        mine = mine || sameGuid(info->writerGuid, w->writerGuid);
        if ((scope == 2 || scope == 3) && !PRESReaderQueueVirtualWriterList_existsRemoteWriter(
                                              q->virtualWriterList, &info->writerGuid)) {
            allKnown = 0;
        }
    }
    if (!mine) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "writer info");
        return 0;
    }
    InfoItem items[kChunk];
    // This writer's entries and its other physical writers, then the
    // entries of the other writers.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t first = 0;; first += kChunk) {
            const int32_t got = collectInfos(list, first, items);
            for (int32_t i = 0; i < got; ++i) {
                const bool own = sameGuid(items[i].writerGuid, w->writerGuid);
                if (own != (pass == 0)) {
                    continue;
                }
                VirtualWriter *vw = nullptr;
                bool created = false;
                PRESReaderQueuePhysicalWriter *pw = physical(items[i], &vw, &created);
                // A failure for one entry was logged where it happened and does not stop the
                // others.
                if (pw == nullptr) {
                    continue;
                }
                if (own) {
                    if (created && newPhysicalWriter != nullptr) {
                        *newPhysicalWriter = 1;
                    }
                    update(vw, pw, &items[i].info);
                    // Marks the record as served by the message, for the sweep at the end of pass
                    // 0.
                    pw->infoUpdated = 1;
                } else if (created) {
                    update(vw, pw, nullptr);
                }
            }
            // A chunk that is not full ends the list. With exactly 16 entries, a second round runs
            // and copies none.
            if (got < kChunk) {
                break;
            }
        }
        // Physical writers that the message did not mention are still given the new synchronized
        // flag and a commit, since either can release waiting samples.
        if (pass == 0) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&w->physicalWriters); n != nullptr;
                 n = n->next) {
                auto *pw = reinterpret_cast<PRESReaderQueuePhysicalWriter *>(n);
                if (!pw->infoUpdated && pw->virtualWriter != nullptr) {
                    pw->synchronized = allKnown;
                    update(pw->virtualWriter, pw, nullptr);
                }
                // The mark is cleared for served and unserved records alike, so the next message
                // starts with none set.
                pw->infoUpdated = 0;
            }
        }
    }
    return result;
}

} // namespace

extern "C" {

// Moves the last committed number of vw up to lastVirtualSn, and that of writerVw up to lastSn
// when it is a different virtual writer. With acknowledgments in use, numbers that no sample of
// the entry carries are acknowledged here, because no user will ever see and acknowledge them.
// Without a queue the reader is null and no acknowledgment is made.
void PRESPsReaderQueue_updateLastCommitedSn(Queue *q, Entry *e, VirtualWriter *vw,
                                            const Sn *lastVirtualSn, VirtualWriter *writerVw,
                                            const Sn *lastSn) {
    if (vw == nullptr || lastVirtualSn == nullptr) {
        return;
    }
    const bool ack = q != nullptr && q->property.reliability.acknowledgmentKind != 0;
    // The numbers of this reader: on a shared list the virtual writer's own
    // may stand higher through another reader.
    PRESReaderQueueVirtualReader *reader = q != nullptr ? q->virtualReader : nullptr;
    if (ack) {
        // Example with 4 as the last committed number, samples 7 and 8, and lastVirtualSn 10:
        // expected starts at 5, sample 7 acknowledges 5 to 6, sample 8 leaves no gap, and the call
        // after the loop acknowledges 9 to 10.
        Sn expected = PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(reader, vw);
        REDASequenceNumber_plusplus(&expected);
        if (e != nullptr) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
                 n = n->next) {
                const Sn &virtualSn = reinterpret_cast<const Sample *>(n)->originalWriterSn;
                if (compareSn(virtualSn, expected) > 0) {
                    Sn before = virtualSn;
                    REDASequenceNumber_minusminus(&before);
                    acknowledgeRange(q, vw, expected, before,
                                     "automatically acknowledge gap samples");
                }
                // A sample below the expected number, such as an older one or a duplicate, must
                // not pull it back, or numbers already handled would be acknowledged again.
                if (compareSn(virtualSn, expected) >= 0) {
                    expected = virtualSn;
                    REDASequenceNumber_plusplus(&expected);
                }
            }
        }
        acknowledgeRange(q, vw, expected, *lastVirtualSn, "automatically acknowledge gap samples");
    }
    // Must follow the gap handling, which derives its starting point from the old value.
    PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(reader, vw, lastVirtualSn);
    if (writerVw == nullptr || writerVw == vw || lastSn == nullptr || snIsUnknown(*lastSn)) {
        return;
    }
    // From here on the writer's own number line is treated, which differs from that of vw when the
    // samples were first written by another writer.
    const Sn writerLast = PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(reader, writerVw);
    if (ack) {
        // The whole stretch is acknowledged for writerVw: with 20 as its last number and lastSn
        // 23, that is 21 to 23.
        Sn first = writerLast;
        REDASequenceNumber_plusplus(&first);
        acknowledgeRange(q, writerVw, first, *lastSn, "acknowledge not presented sequence numbers");
    }
    // Each sample of the entry also records the pair of writerVw and lastSn, so that its
    // acknowledgment can be carried to the writer's line too. This happens only when the number
    // really advances, and the count check keeps the write inside the fixed array.
    if (compareSn(*lastSn, writerLast) > 0) {
        PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(reader, writerVw, lastSn);
        if (e != nullptr) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
                 n = n->next) {
                auto *s = reinterpret_cast<Sample *>(n);
                if (s->ackTargetCount < PRES_PS_READER_QUEUE_MAX_ACK_TARGETS) {
                    s->ackTargets[s->ackTargetCount++] =
                        PRESPsReaderQueueAckTarget{writerVw, *lastSn};
                }
            }
        }
    }
}

// Takes over the entry: it is returned to the queue, handed straight to the polled queue, or
// parked as a virtual sample. Parking is followed by a commit that may deliver it right away,
// along with others that waited. The entry is not used after that commit, because it may already
// belong to the reader.
int PRESPsReaderQueue_addQueueEntryToVirtualWriterQueue(Queue *q, int32_t *lostCount,
                                                        int32_t *lostReason, int32_t *rejectedCount,
                                                        int32_t *rejectedReason, Writer *w,
                                                        Entry *e, const MOXNtpTime *receptionTime,
                                                        const MOXNtpTime *now, uint32_t *stateBits,
                                                        uint32_t *changedQueryConditions,
                                                        REDAWorker *worker) {
    clearOut(lostCount, rejectedCount);
    if (q == nullptr || w == nullptr || e == nullptr) {
        return 0;
    }
    const int32_t n = sampleCount(e);
    // Undoes the counting of the entry's samples in both the queue and the writer before the entry
    // is returned. The status bits are read last so that they reflect the state without it.
    const auto giveBack = [&]() {
        q->totalSampleCount -= n;
        w->sampleCount -= n;
        PRESPsReaderQueue_returnQueueEntry(q, e);
        if (stateBits != nullptr) {
            *stateBits = PRESPsReaderQueue_getStatusBits(q);
        }
        return 0;
    };
    if (e->otherTopicQuery) {
        return giveBack();
    }
    // Read once and used for the key and the marks below. An entry without samples has no number
    // to be ordered by and takes the direct path.
    Sample *first = firstSampleOf(e);
    if (q->virtualWriterList == nullptr || w->virtualWriter == nullptr || first == nullptr) {
        // Without virtual ordering the entry goes on directly. Its samples leave the writer's
        // count but stay in the queue's total, since they remain in the queue. virtualQueuedCount
        // is untouched because the entry was never parked.
        w->sampleCount -= n;
        return PRESPsReaderQueue_addQueueEntryToPolled(q, lostCount, lostReason, rejectedCount,
                                                       rejectedReason, e, receptionTime, now, w,
                                                       stateBits, changedQueryConditions, worker);
    }
    // A zero virtual GUID means that the entry names no other virtual writer, so it belongs to the
    // writer's own line.
    const bool own = isZero(e->virtualGuid) || sameGuid(e->virtualGuid, w->virtualGuid);
    VirtualWriter *vw = w->virtualWriter;
    // The order key has to be a number on the line of the chosen virtual writer: the writer's own
    // sequence number by default, and the original writer's number when the entry comes from
    // another one.
    Sn key = first->sequenceNumber;
    if (!own) {
        vw = assertVirtualWriter(q, e->virtualGuid, lostCount, lostReason, n);
        if (vw == nullptr) {
            return giveBack();
        }
        key = first->originalWriterSn;
    }
    e->virtualWriter = vw;
    int32_t failCode = 0;
    int32_t existed = 0;
    PRESReaderQueuePhysicalWriter *pw = nullptr;
    const PRESPresentationQosPolicy presentation = PRESPsReaderQueue_writerPresentation(w);
    PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_assertVirtualSample(
        vw, &failCode, &existed, &pw, w->commitImmediately ? nullptr : &w->appAck, &key, e,
        &w->writerGuid, w->name, w, &presentation, &w->writerKind, &w->nextCommittalSn, 0,
        first->ownsUserSample ? nullptr : &e->endCoherentSetInfo, &e->sequenceNumber,
        &e->coherentSetInfo);
    if (vs == nullptr) {
        // As with the virtual writer, a full list turns the entry's n samples into counted losses,
        // while other failures are only logged.
        if (failCode == kLimitReached) {
            addOut(lostCount, lostReason, n, PRES_PS_READER_QUEUE_LOST_VIRTUAL_SAMPLE_LIMIT);
            PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual sample");
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual sample");
        }
        return giveBack();
    }
    if (!own && pw != nullptr) {
        PRESPsReaderQueue_linkPhysicalWriter(w, pw, existed);
        // The marks take the number the sample has at its physical writer, not the original one
        // used as key. raise() keeps a late sample from lowering them.
        raise(pw->lastVirtualSn, first->sequenceNumber);
        raise(pw->lastAvailableVirtualSn, first->sequenceNumber);
        raise(pw->lastInfoVirtualSn, first->sequenceNumber);
        // When information already reaches beyond the last sample and nothing more is available in
        // between, both marks jump to it. With last 5, available 5 and info 9, both become 9.
        if (compareSn(pw->lastAvailableVirtualSn, pw->lastVirtualSn) <= 0 &&
            compareSn(pw->lastInfoVirtualSn, pw->lastVirtualSn) > 0) {
            pw->lastVirtualSn = pw->lastInfoVirtualSn;
            pw->lastAvailableVirtualSn = pw->lastInfoVirtualSn;
        }
    }
    // Must precede the commit, which subtracts the same number for every entry it takes out.
    w->virtualQueuedCount += n;
    int32_t lost = 0;
    int32_t lostWhy = 0;
    int32_t rejected = 0;
    int32_t rejectedWhy = 0;
    int result = PRESPsReaderQueue_commitVirtualWriter(q, &lost, &lostWhy, &rejected, &rejectedWhy,
                                                       w->virtualWriter, receptionTime, now,
                                                       nullptr, changedQueryConditions, worker);
    addOut(lostCount, lostReason, lost, lostWhy);
    addOut(rejectedCount, rejectedReason, rejected, rejectedWhy);
    if (!own) {
        // The same local variables can be used again because the commit clears both counts first,
        // so the losses of the first commit are not added twice.
        result |= PRESPsReaderQueue_commitVirtualWriter(q, &lost, &lostWhy, &rejected, &rejectedWhy,
                                                        vw, receptionTime, now, nullptr,
                                                        changedQueryConditions, worker);
        addOut(lostCount, lostReason, lost, lostWhy);
        addOut(rejectedCount, rejectedReason, rejected, rejectedWhy);
    }
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return result;
}

// Delivers, in order, the samples of one virtual writer that are ready, until the next one has to
// wait. Returns nonzero when a commit gave data to q. Samples delivered to other queues are
// reported through the committal list only.
int PRESPsReaderQueue_commitVirtualWriter(Queue *q, int32_t *lostCount, int32_t *lostReason,
                                          int32_t *rejectedCount, int32_t *rejectedReason,
                                          VirtualWriter *vw, const MOXNtpTime *receptionTime,
                                          const MOXNtpTime *now, uint32_t *stateBits,
                                          uint32_t *changedQueryConditions, REDAWorker *worker) {
    clearOut(lostCount, rejectedCount);
    if (vw == nullptr) {
        return 0;
    }
    // Without a queue the caller acts for the virtual writer itself, whose own committal list and
    // stored presentation are then used.
    REDAInlineList *list = q != nullptr ? &q->committalInfoList : &vw->committal;
    const int32_t scope =
        q != nullptr ? q->property.presentation.accessScope : vw->committalPresentation[0];
    int result = 0;
    while (PRESReaderQueueVirtualSample *vs =
               PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw)) {
        // Samples of unkeyed queues are delivered by the function below. Those of keyed queues go
        // to the collator, which takes no list, so their records are linked beforehand and pruned
        // afterwards.
        if (!vs->keyedQueue) {
            int32_t lost = 0;
            int32_t lostWhy = 0;
            int32_t rejected = 0;
            int32_t rejectedWhy = 0;
            result |= PRESPsReaderQueue_commitVirtualSample(
                q, vs, list, &lost, &lostWhy, &rejected, &rejectedWhy, receptionTime, now, nullptr,
                changedQueryConditions, scope, worker);
            addOut(lostCount, lostReason, lost, lostWhy);
            addOut(rejectedCount, rejectedReason, rejected, rejectedWhy);
        } else {
            REDAInlineListNode *last = appendKeyed(list, vs);
            int stop = 0;
            PRESCstReaderCollator_commitVirtualSample(nullptr, vs, &stop, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, receptionTime, now, nullptr,
                                                      nullptr, worker);
            pruneKeyed(list, last);
            // A stop leaves the virtual sample in place, so a later commit finds it again. The
            // break must come before the removal.
            if (stop) {
                break;
            }
        }
        // Without this removal the loop would be offered the same sample again.
        PRESReaderQueueVirtualWriter_removeVirtualSample(vw, vs);
    }
    if (q != nullptr && stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return result;
}

int PRESPsReaderQueue_commitVirtualSample(Queue *q, PRESReaderQueueVirtualSample *vs,
                                          REDAInlineList *committalInfoList, int32_t *lostCount,
                                          int32_t *lostReason, int32_t *rejectedCount,
                                          int32_t *rejectedReason, const MOXNtpTime *receptionTime,
                                          const MOXNtpTime *now, uint32_t *stateBits,
                                          uint32_t *changedQueryConditions, int32_t accessScope,
                                          REDAWorker *worker) {
    clearOut(lostCount, rejectedCount);
    if (vs == nullptr) {
        return 0;
    }
    int result = 0;
    // Walks from the last physical sample to the first. A missing array starts at -1, so the loop
    // does not run.
    for (int32_t i = vs->physicalSamples != nullptr ? vs->physicalSampleCount - 1 : -1; i >= 0;
         --i) {
        auto *e = static_cast<Entry *>(vs->physicalSamples[i].entry);
        if (e == nullptr) {
            continue;
        }
        // The slot is emptied before delivery, because the entry then belongs to the target queue
        // and must not be delivered or touched again through the virtual sample.
        vs->physicalSamples[i].entry = nullptr;
        Queue *target = e->queue;
        Writer *w = e->remoteWriterQueue;
        // Counted before the entry is handed on, while its sample list is still known to be
        // intact.
        const int32_t n = sampleCount(e);
        if (w != nullptr) {
            // Reverses what parking added, so the writer's counters no longer include these
            // samples.
            w->virtualQueuedCount -= n;
            w->sampleCount -= n;
        }
        // With a scope above 1 the entry also enters the group list, and it does so before
        // delivery, while it is still at hand.
        if (accessScope > 1 && target->virtualWriterList != nullptr) {
            PRESPsReaderQueueGroupSampleList_addSample(&target->virtualWriterList->groupSampleList,
                                                       &e->groupSample);
        }
        int32_t lost = 0;
        int32_t lostWhy = 0;
        int32_t rejected = 0;
        int32_t rejectedWhy = 0;
        uint32_t bits = 0;
        uint32_t changed = 0;
        const int ok = PRESPsReaderQueue_addQueueEntryToPolled(target, &lost, &lostWhy, &rejected,
                                                               &rejectedWhy, e, receptionTime, now,
                                                               w, &bits, &changed, worker);
        // Results for q go to the caller's outputs. For another queue the caller has no outputs,
        // so data or losses go into that queue's own committal record. If q is given and the scope
        // is 1 or lower, other queues get their samples but no record.
        if (target == q) {
            result |= ok;
            addOut(lostCount, lostReason, lost, lostWhy);
            addOut(rejectedCount, rejectedReason, rejected, rejectedWhy);
            if (changedQueryConditions != nullptr) {
                *changedQueryConditions |= changed;
            }
        } else if ((accessScope > 1 || q == nullptr) && (ok || lost > 0)) {
            recordOther(committalInfoList, target, ok, lost, lostWhy, bits, changed);
        }
    }
    if (q != nullptr && stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return result;
}

// Applies a writer information message and commits what it releases. It does nothing and returns 0
// unless the virtual writer mode is 2 or acknowledgments are in use, and the queue has a virtual
// writer list. The outputs are cleared before these checks, so an early return reports no losses
// and no new physical writer.
int PRESPsReaderQueue_newWriterInfo(Queue *q, int32_t *lostCount, int32_t *lostReason,
                                    int32_t *rejectedCount, int32_t * /*rejectedReason*/,
                                    int32_t *newPhysicalWriter, Writer *w,
                                    const MOXNtpTime *receptionTime, const MOXNtpTime *now,
                                    uint32_t *stateBits, uint32_t *changedQueryConditions,
                                    MIGRtpsWriterInfoList *writerInfoList, REDAWorker *worker) {
    clearOut(lostCount, rejectedCount);
    if (newPhysicalWriter != nullptr) {
        *newPhysicalWriter = 0;
    }
    if (q == nullptr || w == nullptr || writerInfoList == nullptr ||
        (q->property.virtualWriterMode != 2 && q->property.reliability.acknowledgmentKind == 0) ||
        q->virtualWriterList == nullptr) {
        return 0;
    }
    // The values are matched to the members by position, so their order must follow the
    // declaration. The last two members are left to their defaults of 1 and 0.
    WriterInfo info{q,      w,         writerInfoList, receptionTime, now, changedQueryConditions,
                    worker, lostCount, lostReason};
    const int result = info.run(newPhysicalWriter);
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return result;
}

} // extern "C"
