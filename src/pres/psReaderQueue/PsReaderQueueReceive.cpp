// The receive side of the unkeyed reader queue: a DATA of a matched remote
// writer through decoding, the per-writer and total limits and the entries
// made from it into the writer's pending list or straight to the
// application queue; an anonymous DATA; a sample added by the local reader
// code; and the admission queries the reader service asks first.
#include <cstring>

#include "osapi/osapi_time.h"
#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/reda_buffer.h"
#include "reda/reda_orderedDataType.h"
#include "reda/sequenceNumber.hpp"

namespace {

using namespace pavo::pres::psq;
using pavo::reda::snIsUnknown;
using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;
using Writer = PRESPsReaderQueueRemoteWriterQueue;
using Sn = REDASequenceNumber;

constexpr int32_t kReliable = 2;
constexpr int32_t kKeepLast = 0;
// One past the largest int32_t, kept in 64 bits so that a sum of two counts can be compared with
// it before it is stored back in 32 bits.
constexpr int64_t kInt32Limit = int64_t{1} << 31;
constexpr int kGuidTextSize = 48;
constexpr int kTimeTextSize = 29;

int compareSn(const Sn &a, const Sn &b) {
    return REDASequenceNumber_compare(&a, &b);
}

int32_t sampleCount(const Entry *e) {
    return REDAInlineList_getSize(&e->sampleList);
}

bool isBatch(const MIGReceivedSample *received) {
    // A locally added sample arrives with received null and so counts as no batch; batch
    // information needs both a length and a pointer.
    return received != nullptr && received->batchInfo.length > 0 &&
           received->batchInfo.pointer != nullptr;
}

// The text is written into the caller's array and the returned pointer is that array, so it is
// valid no longer than the array is. The first byte is cleared beforehand so that the result is an
// empty string if nothing gets written.
const char *guidText(const MIGRtpsGuid &guid, char (&text)[kGuidTextSize]) {
    REDABuffer buffer{kGuidTextSize, text};
    text[0] = '\0';
    REDAOrderedDataType_toStringQuadInt(&guid, &buffer);
    return text;
}

void batchWarning(const char *outcome, int32_t count, const char *limitName, int32_t limit) {
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                     "Batch %s. The number of samples in the batch, %d, exceeds the DataReader's "
                     "%s resource limit, %d\n",
                     outcome, count, limitName, limit);
}

// A DATA without the data flag and without payload (a dispose or an
// unregistration) has nothing to decode; one with the flag always goes
// through the decoder, which refuses a missing payload.
bool hasPayload(const MIGReceivedSample *received) {
    return (received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_DATA) != 0 ||
           received->serializedData.pointer != nullptr;
}

// A DATA with the data flag: its sample has data.
bool withData(const MIGReceivedSample *received) {
    return (received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_DATA) != 0;
}

MOXNtpTime clockNow(const Queue *q) {
    // The time stays zero for a queue without a clock.
    MOXNtpTime now MOX_NTP_TIME_ZERO;
    if (q->clock != nullptr) {
        q->clock->getTime(q->clock, &now);
    }
    return now;
}

void setOut(int32_t *out, int32_t value) {
    if (out != nullptr) {
        *out = value;
    }
}

// The outputs of one receive call.
struct Outputs {
    // Each pointer may be null when the caller does not want that value; setOut and the methods
    // below test for it.
    int32_t *committed;
    int32_t *limitsExceeded;
    int32_t *lostCount;
    int32_t *lostReason;
    int32_t *rejectedCount;
    int32_t *rejectedReason;
    // The last reasons are also kept here, apart from the caller's pointers, because end() chooses
    // its batch warning by them even when the caller passed null for the reasons.
    int32_t lastLost = 0;
    int32_t lastRejected = 0;

    void clear() {
        for (int32_t *out :
             {committed, limitsExceeded, lostCount, lostReason, rejectedCount, rejectedReason}) {
            setOut(out, 0);
        }
    }
    // Sets the flag and leaves it alone on failure, so one commit that delivered something is
    // still reported after later ones that did not.
    void commit(int ok) {
        if (ok && committed != nullptr) {
            *committed = 1;
        }
    }
    void exceeded(int value) { setOut(limitsExceeded, value); }
    // Adds to the count but overwrites the reason, so the caller sees the sum with the latest
    // cause. A count of zero or less touches neither: lose(2, a) followed by lose(0, b) leaves 2
    // with reason a.
    void lose(int32_t n, int32_t reason) {
        if (n <= 0) {
            return;
        }
        if (lostCount != nullptr) {
            *lostCount += n;
        }
        setOut(lostReason, reason);
        lastLost = reason;
    }
    void reject(int32_t n, int32_t reason) {
        if (n <= 0) {
            return;
        }
        if (rejectedCount != nullptr) {
            *rejectedCount += n;
        }
        setOut(rejectedReason, reason);
        lastRejected = reason;
    }
    void add(int32_t lost, int32_t lostWhy, int32_t rejected, int32_t rejectedWhy) {
        lose(lost, lostWhy);
        reject(rejected, rejectedWhy);
    }
    // The record the pub/sub service reads after the call.
    void record(Queue *q, uint32_t states) const {
        PRESReaderQueueComittalInfo &info = q->committalInfo;
        // The values are read back through the caller's pointers, so a result whose pointer is
        // null is recorded as 0.
        info.dataAvailable = committed != nullptr ? *committed : 0;
        info.lostSampleCount = lostCount != nullptr ? *lostCount : 0;
        info.lastLostReason = lostReason != nullptr ? *lostReason : 0;
        info.rejectedSampleCount = rejectedCount != nullptr ? *rejectedCount : 0;
        info.lastRejectedReason = rejectedReason != nullptr ? *rejectedReason : 0;
        info.readConditionStates = states;
    }
};

// Drops whole entries from the front of the application queue until count
// samples went; the samples dropped.
int32_t dropOldest(Queue *q, int32_t count) {
    int32_t dropped = 0;
    // The count is a minimum, as entries are not split: asked for 1 sample with an entry of 3 at
    // the front, the loop drops all 3 and returns 3.
    while (dropped < count && q->polledFirst != nullptr) {
        Entry *e = q->polledFirst;
        // Taken before the entry is unlinked and perhaps returned to its pool, since the counts
        // below still need it.
        const int32_t n = sampleCount(e);
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&e->sampleList); node != nullptr;
             node = node->next) {
            queryConditionsLeave(q, reinterpret_cast<Sample *>(node), nullptr);
        }
        PRESPsReaderQueue_unlinkPolledEntry(q, e);
        q->polledCount -= n;
        // An entry with both read and unread samples stands in both counters. With 3 samples of
        // which 1 is read, both are lowered; with all 3 read, just readEntryCount is.
        if (e->readSampleCount > 0) {
            --q->readEntryCount;
        }
        if (e->readSampleCount < n) {
            --q->notReadEntryCount;
        }
        dropped += n;
        // A loaned entry leaves the application queue but is not returned here, and its samples
        // stay in totalSampleCount. Code that needs room must therefore look at the counts again
        // after a drop.
        if (e->loanCount == 0) {
            q->totalSampleCount -= n;
            PRESPsReaderQueue_returnQueueEntry(q, e);
        }
    }
    return dropped;
}

// Pending and parked samples count against the limits whatever count the
// reader service gave (or took back through duplicate removal).
void holdPending(Queue *q, Writer *w) {
    // The count is raised to what is held and not lowered: with 2 samples in the virtual writer's
    // queue and 3 pending, a sampleCount of 4 becomes 5 and the queue's total grows by 1, while a
    // sampleCount of 6 stays.
    const int32_t held = w->virtualQueuedCount + w->pendingSampleCount;
    if (w->sampleCount < held) {
        q->totalSampleCount += held - w->sampleCount;
        w->sampleCount = held;
    }
}

// The state of one reception, used for one call of run(). The fields without an initializer are
// filled by position in PRESPsReaderQueue_newData, so their order must match the list there.
struct Receive {
    Queue *q;
    Outputs out;
    uint32_t *entryFlags;
    Writer *w;
    const Sn *firstRelevant;
    const Sn *lastAvailable;
    MIGReceivedSample *received;
    const PRESPsReaderLocalData *local;
    void *crypto;
    int32_t strength;
    // Samples the reader service has reserved for the writer, with -1 for no count given. run()
    // may turn -1 into 1 for an ordered writer.
    int32_t reserved;
    uint32_t *statusBits;
    uint32_t *conditionMask;
    PRESParticipant *participant;
    REDAWorker *worker;

    // Entries made for this DATA but not yet handed over. A failure returns whatever is still in
    // here to the pool.
    REDAInlineList current{};
    // Entries already put into the writer's pending list by this call, remembered so that end()
    // can take them out again if a later step fails.
    REDAInlineList inserted{};
    MOXNtpTime now{};
    // The samples this DATA stands for in the limits. It starts from the batch header and is
    // lowered to the samples really stored if the counting pass runs.
    int32_t count = 0;
    bool batch = false;
    // True for a reliable queue whose writer does not commit at once: the DATA goes through the
    // pending list, and a refusal is reported as rejected instead of lost.
    bool ordered = false;
    bool gap = false;
    bool decoded = false;
    // Set once the counting pass has made the entries, so that store() does not ask for them a
    // second time.
    bool preStored = false;
    // Once this DATA has pushed samples out, mayReplace() lets it go on without testing the order
    // again.
    bool replaced = false;
    REDABuffer savedPayload{};
    // The counts as they stood before this DATA was counted; end(0) puts them back. They are zero
    // until run() fills them in, so a path that ends before that must not use end(0).
    int32_t savedSampleCount = 0;
    int32_t savedTotal = 0;
    int32_t savedEntryCount = 0;
    int32_t preHeld = 0;             // samples the counting pass put into entries
    bool committedUnpending = false; // handOver committed the DATA's entry
    // Refused for the writer's room or the queue's, and the limit that
    // refused it (set with refusedForRoom).
    bool refusedForRoom = false;
    int32_t refusedLimit = 0;

    const PRESPsReaderQueueProperty &p() const { return q->property; }

    // Gathers the results of one commit step. Each step starts with fresh local counters, which
    // are added up here, so that several steps in one reception do not overwrite each other.
    void walkResult(int ok, int32_t lost, int32_t lostWhy, int32_t rejected, int32_t rejectedWhy,
                    uint32_t changedSlots) {
        out.commit(ok);
        out.add(lost, lostWhy, rejected, rejectedWhy);
        // A reception may walk and commit more than once: each call clears
        // its own word, the reception reports every slot any of them changed.
        if (conditionMask != nullptr) {
            *conditionMask |= changedSlots;
        }
    }
    void firstRelevantWalk(const Sn &sn) {
        int32_t l = 0;
        int32_t lw = 0;
        int32_t r = 0;
        int32_t rw = 0;
        uint32_t changed = 0;
        const int ok = PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
            q, &l, &lw, &r, &rw, w, &sn, 0, &now, &now, nullptr, &changed, worker);
        walkResult(ok, l, lw, r, rw, changed);
    }
    // The commit step for the one entry of an in-order DATA that the commit
    // walk would take at once (see unpendingCommit): it does not enter the
    // writer's pending list first.
    void commitUnpending(Entry *e) {
        int32_t l = 0;
        int32_t lw = 0;
        int32_t r = 0;
        int32_t rw = 0;
        uint32_t changed = 0;
        const Sn from = commitPoint();
        const int ok = PRESPsReaderQueue_commitUnpendingEntry(q, &l, &lw, &r, &rw, w, e, &from,
                                                              &now, &now, &changed, worker);
        walkResult(ok, l, lw, r, rw, changed);
    }
    // Nothing is pending for the writer and this DATA's single entry is at or
    // below the commit point: the commit walk would take it first and at
    // once. Not across a gap (two walks) or for a batch, and not with
    // coherent access (its walk looks ahead over the pending entries).
    bool unpendingCommit(const Entry *e) const {
        // The list size includes the entry itself, so the test must run while the entry is still
        // in current. A null first link of the skip list means that nothing is pending for the
        // writer.
        return REDAInlineList_getSize(&current) == 1 && !batch && !gap &&
               w->entrySkiplist.head->forward[0] == nullptr && !p().presentation.coherentAccess &&
               compareSn(e->sequenceNumber, commitPoint()) <= 0;
    }
    void commitWalk(const Sn &sn) {
        int32_t l = 0;
        int32_t lw = 0;
        int32_t r = 0;
        int32_t rw = 0;
        uint32_t changed = 0;
        const int ok = PRESPsReaderQueue_commitRemoteWriterQueue(q, &l, &lw, &r, &rw, w, &sn, &now,
                                                                 &now, nullptr, &changed, worker);
        walkResult(ok, l, lw, r, rw, changed);
    }
    // Where the writer queue is committed up to: the last announced number
    // across a gap, else the first relevant one.
    Sn commitPoint() const {
        // With a first relevant number of 5 and a last announced number of 9 there is a gap and
        // the commit goes up to 9; without a gap it goes up to 5. If no first relevant number was
        // given, the writer queue's own next number is used, which needs a non-null writer.
        if (gap && lastAvailable != nullptr) {
            return *lastAvailable;
        }
        return firstRelevant != nullptr ? *firstRelevant : w->nextCommittalSn;
    }
    // The DATA's last number in the numbers the writer queue commits by. A
    // writer whose DATA_BATCH carries its first sample's number numbers its
    // batches with their samples: the batch spans up to its last sample's
    // number. One that numbers its batches apart gives each DATA_BATCH one
    // number of its own, whatever its samples are numbered.
    Sn lastSnOfData() const {
        // A batch with number 100 whose first sample is also 100 and whose last offset is 4 ends
        // at 104. If its first sample has another number, the batch keeps 100 as its last.
        Sn last = received->sn;
        if (batch && compareSn(pavo::pres::wire::firstSampleSn(*received), received->sn) == 0) {
            if (received->batchLastSnOffset > 0) {
                last = pavo::reda::snPlus(last, received->batchLastSnOffset);
            }
        }
        return last;
    }
    void refuse() {
        // An ordered DATA is reported as rejected and marks the refusal as one for room, which
        // lets run() try endHeldSetBefore(). Any other DATA is lost.
        if (ordered) {
            out.reject(count, PRES_PS_READER_QUEUE_REJECTED_MAX_SAMPLES);
            refusedFor(q->maxEntries);
        } else {
            out.lose(count, PRES_PS_READER_QUEUE_LOST_MAX_SAMPLES);
        }
    }
    // The replacement rule: entries make room only for the DATA next in order.
    bool mayReplace() const {
        // Without an order to keep, any DATA may replace, and so may a locally added sample or a
        // DATA that has already replaced something.
        if (!ordered || replaced || received == nullptr) {
            return true;
        }
        const Sn &relevant = firstRelevant != nullptr ? *firstRelevant : w->nextCommittalSn;
        // With 7 as the first relevant number, DATA 9 may not replace. DATA 7 may if the first
        // pending entry is 8 or nothing is pending, but not if entry 5 still waits before it.
        // Otherwise a DATA that cannot be delivered yet would push out samples the application
        // could still take.
        if (compareSn(received->sn, relevant) > 0) {
            return false;
        }
        const REDASkiplistNode *firstPending = w->entrySkiplist.head->forward[0];
        return firstPending == nullptr ||
               compareSn(received->sn,
                         static_cast<const Entry *>(firstPending->userData)->sequenceNumber) <= 0;
    }
    // Prunes expired samples for an excess; false when the pruning removed
    // fewer than asked (nothing more can go that way).
    bool pruneBy(int64_t excess) {
        const MOXNtpTime at = now;
        // The narrowing keeps the value: the callers ask with a limit of zero or more, and run()
        // has already stopped a DATA that would take the counts to 2^31.
        return PRESPsReaderQueue_pruneAndUpdate(q, &at, static_cast<int32_t>(excess), 0, nullptr, 0,
                                                nullptr, 0, nullptr, nullptr, worker) != 0;
    }
    // Drops the oldest samples of the application queue by what is still
    // over; false when the DATA must be refused.
    bool dropBy(int64_t stillOver(const Receive &)) {
        // The measure is passed as a function, totalOver or heldOver, because it must be evaluated
        // again after the drop.
        if (!mayReplace()) {
            return false;
        }
        const int64_t excess = stillOver(*this);
        int32_t dropped = 0;
        PRESPsReaderQueue_dropQueueEntries(q, &dropped, static_cast<int32_t>(excess), nullptr,
                                           nullptr, worker);
        replaced = replaced || dropped > 0;
        // Both conditions count: enough samples must have been dropped and the measure itself must
        // be back within the limit, as a drop does not by itself show that the counts fell.
        if (dropped < excess || stillOver(*this) > 0) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
            return false;
        }
        return true;
    }
    // Remembers the limit along with the refusal, because endHeldSetBefore() needs to know which
    // of the two limits the pending set has to be compared with.
    void refusedFor(int32_t limit) {
        refusedForRoom = true;
        refusedLimit = limit;
    }
    // A DATA refused for room may be the only sign that the writer's last
    // pending set has ended, as it follows that set but is not held: the
    // set is decided with it as its follower and the commit walk takes it,
    // freeing its room. Otherwise the writer would send the DATA for good
    // and the set would never end. Only a queue that commits coherent sets
    // reads the DATA's set before it is stored, and only here.
    [[gnu::cold, gnu::noinline]] void endHeldSetBefore() {
        if (!ordered || received == nullptr || !p().presentation.coherentAccess) {
            return;
        }
        pavo::pres::wire::ListBeforeStore list;
        // The set number is already in the received record if the counting pass ran or the record
        // came with one. Otherwise it is read from the inline QoS into the local list, leaving the
        // record as it was.
        const bool inRecord = preStored || !snIsUnknown(received->coherentSetSn);
        const bool whole = inRecord || inlineQosBeforeStore(received, &list);
        // The last pending set's samples and the refused DATA would be over
        // the limit that refused it, whatever else leaves the queue. Only
        // the set's own samples count: the writer queue's others (pending
        // behind a missing number, or in its virtual writer's queue) may
        // leave before the set does. They are counted only for a member of
        // that set, the only DATA the test matters for.
        const Sn &dataSet = inRecord ? received->coherentSetSn : list.set;
        int64_t setPending = 0;
        // The last pending entry is enough to tell which set is open at the end of the list. If
        // the DATA is in no set or in another one, the count stays 0 and the walk over the pending
        // list is spared.
        if (const REDASkiplistNode *last = w->entrySkiplist.last;
            last != nullptr && !snIsUnknown(dataSet) &&
            compareSn(static_cast<const Entry *>(last->userData)->coherentSetInfo.coherentSetSn,
                      dataSet) == 0) {
            const Sn &set =
                static_cast<const Entry *>(last->userData)->coherentSetInfo.coherentSetSn;
            for (const REDASkiplistNode *n = w->entrySkiplist.head->forward[0]; n != nullptr;
                 n = n->forward[0]) {
                const auto *e = static_cast<const Entry *>(n->userData);
                // Entries of earlier sets are passed over. A batch entry adds all of its samples,
                // not 1.
                if (compareSn(e->coherentSetInfo.coherentSetSn, set) == 0) {
                    setPending += sampleCount(e);
                }
            }
        }
        // With a limit of 4, a set that holds 3 pending samples and a DATA of 2 samples come to 5,
        // so the set can never be complete in this queue. With a DATA of 1 sample they come to
        // exactly 4 and still fit.
        const bool neverFits = refusedLimit >= 0 && setPending + count > refusedLimit;
        const pavo::pres::wire::RefusedData d{pavo::pres::wire::firstSampleSn(*received), dataSet,
                                              whole, batch || withData(received), neverFits};
        if (endLastHeldSet(w, d, commitPoint())) {
            // end() has already reported by this point, so the report is made again after the
            // commit; otherwise the status and the committal record would miss what the walk
            // delivered.
            commitWalk(commitPoint());
            report();
        }
    }
    bool perWriterLimitOk(bool *succeed);
    bool totalLimitOk();
    int perWriterRefusal();
    int store();
    int handOver();
    void end(int result);
    // The counts held for the writer and what the call reports of the queue.
    void report() {
        // The writer's count is brought up to what it holds before the status is read. A
        // best-effort or local reception may come without a writer.
        if (w != nullptr) {
            holdPending(q, w);
        }
        const uint32_t states = PRESPsReaderQueue_getStatusBits(q);
        if (statusBits != nullptr) {
            *statusBits = states;
        }
        out.record(q, states);
    }
    int run();
};

// Samples over the total limit by totalSampleCount, which includes reserved ones. The value is
// meaningful for a limit of zero or more, which totalLimitOk() checks first.
int64_t totalOver(const Receive &r) {
    return int64_t{r.q->totalSampleCount} - r.q->maxEntries;
}

// How far the entries in use plus this DATA go over the limit. Entries made by the counting pass
// are already in entryCount, so preHeld is taken off: 8 in use, a count of 3, preHeld 3 and a
// limit of 6 give 2, not 5.
int64_t heldOver(const Receive &r) {
    return int64_t{r.q->entryCount} + r.count - r.preHeld - r.q->maxEntries;
}

// Handles a DATA that alone has more samples than one writer may hold, so waiting for room cannot
// help. It returns 0 while the DATA is not yet in turn, and 1 when it is given up as lost and the
// writer queue may move past it.
int Receive::perWriterRefusal() {
    const int32_t limit = p().maxSamplesPerRemoteWriter;
    int result = 1;
    if (ordered && received != nullptr) {
        const Sn last = lastSnOfData();
        const Sn relevant = firstRelevant != nullptr ? *firstRelevant : w->nextCommittalSn;
        // With 10 as the first relevant number and a DATA that ends at 12, earlier numbers are
        // still open: what can be committed is committed and the DATA is not counted as lost.
        if (compareSn(relevant, last) < 0) {
            commitWalk(commitPoint());
            result = 0;
        } else {
            Sn next = last;
            REDASequenceNumber_plusplus(&next);
            // The next number to commit moves to one past the DATA, so that the entries behind it
            // do not wait for samples that will not be stored. It is raised, not lowered, as the
            // queue may already be further on.
            if (compareSn(next, w->nextCommittalSn) > 0) {
                w->nextCommittalSn = next;
            }
            commitWalk(commitPoint());
        }
    }
    if (result == 1) {
        out.exceeded(1);
        out.lose(count, PRES_PS_READER_QUEUE_LOST_PER_WRITER_LIMIT);
    }
    if (batch) {
        batchWarning(result == 1 ? "lost" : "rejected", count, "max_samples_per_remote_writer",
                     limit);
    }
    return result;
}

// Checks the room of one writer. On false, succeed tells run() whether the DATA is still to be
// answered as handled.
bool Receive::perWriterLimitOk(bool *succeed) {
    *succeed = false;
    const int32_t limit = p().maxSamplesPerRemoteWriter;
    if (w == nullptr) {
        return true;
    }
    if (reserved != -1) {
        // The reservation replaces the writer's old count and the total moves by the difference: 1
        // in the virtual queue, 2 pending and 3 reserved make 6, so an old count of 4 adds 2 to
        // the total. After a refusal the changed counts stay until end(0) restores them.
        const int32_t counted = w->virtualQueuedCount + w->pendingSampleCount + reserved;
        q->totalSampleCount += counted - w->sampleCount;
        w->sampleCount = counted;
        if (limit >= 0 && (w->sampleCount > limit || w->sampleCount < 0)) {
            out.reject(count, PRES_PS_READER_QUEUE_REJECTED_PER_WRITER_LIMIT);
            refusedFor(limit);
            return false;
        }
        return true;
    }
    // Without a reservation the writer's samples waiting in its virtual writer's queue are the
    // ones to count: with a limit of 5 and 4 waiting, a batch of 2 is refused and a single sample
    // passes.
    if (p().virtualWriterMode == 2 && limit > 0 && int64_t{count} + w->virtualQueuedCount > limit) {
        out.reject(count, PRES_PS_READER_QUEUE_REJECTED_PER_WRITER_LIMIT);
        refusedFor(limit);
        *succeed = w->commitImmediately != 0;
        return false;
    }
    return true;
}

// Makes room under the total limit in two rounds, first for the counts with reservations and then
// for the entries in use. In each, expired samples are pruned before a keep-last queue gives up
// its oldest ones.
bool Receive::totalLimitOk() {
    // A negative maximum means that the queue has no total limit.
    if (q->maxEntries < 0) {
        return true;
    }
    const bool keepLast = p().historyKind == kKeepLast;
    bool pruneExhausted = false;
    if (reserved != -1 && totalOver(*this) > 0) {
        pruneExhausted = !pruneBy(totalOver(*this));
        // A keep-last queue drops samples here only if the excess is no larger than the DATA
        // itself: a DATA of 1 sample does not push out 3 to make up for an excess that others
        // caused.
        if (totalOver(*this) > 0 && (!keepLast || totalOver(*this) > count || !dropBy(totalOver))) {
            refuse();
            return false;
        }
        bool ignored = false;
        // Pruning or dropping may have changed what the virtual writer's queue holds, so the
        // writer's count is worked out again. The flag can be ignored because it is set just on
        // the path without a reservation, which is not taken here.
        if (p().virtualWriterMode == 2 && !perWriterLimitOk(&ignored)) {
            return false;
        }
    }
    // If the first round's pruning already came up short, another attempt would find nothing more,
    // so it is skipped.
    if (heldOver(*this) > 0 && !pruneExhausted) {
        pruneBy(heldOver(*this));
    }
    if (heldOver(*this) > 0 && (!keepLast || !dropBy(heldOver))) {
        refuse();
        return false;
    }
    return true;
}

// Turns the DATA into entries in current, or fills those the counting pass has left there.
// handOver() then moves them on.
int Receive::store() {
    int32_t fail = 0;
    int32_t lost = 0;
    int32_t lostWhy = 0;
    const int ok = PRESPsReaderQueue_storeSampleToEntry(
        q, &fail, nullptr, &current, &lost, &lostWhy, w, received, local, strength, batch ? 1 : 0,
        0, preStored ? 0 : 1, 1, participant, worker);
    // Losses are taken over before the result is tested, so that they are reported after a failure
    // as well.
    out.lose(lost, lostWhy);
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entries");
    }
    return ok;
}

// Each stored entry to the application queue (best effort) or to the
// writer's pending list.
int Receive::handOver() {
    // The direct path has no pending list in which a coherent set could be gathered, so a sample
    // that belongs to one is refused. The test covers all entries before the first is moved, so
    // nothing has to be undone in another queue.
    if (!ordered && p().presentation.coherentAccess) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&current); n != nullptr; n = n->next) {
            if (!snIsUnknown(reinterpret_cast<Entry *>(n)->coherentSetInfo.coherentSetSn)) {
                return 0;
            }
        }
    }
    bool first = true;
    // The front is fetched anew each time because the node is removed from current before the
    // entry goes elsewhere.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&current); n != nullptr;
         n = REDAInlineList_getFirst(&current)) {
        auto *e = reinterpret_cast<Entry *>(n);
        const bool unpending = ordered && unpendingCommit(e);
        REDAInlineList_removeNodeEA(&current, n);
        e->remoteWriterQueue = w;
        // The caller gets the flags of the first entry, even if a batch made several.
        if (first && entryFlags != nullptr) {
            *entryFlags = e->flags;
        }
        first = false;
        // Read before the entry is handed over, since the queue that takes it may deliver or drop
        // it at once.
        const int32_t samples = sampleCount(e);
        if (!ordered) {
            // An ordered DATA is counted through its reservation or holdPending(); this path has
            // neither, so the samples are added to the total just before the entry goes in.
            q->totalSampleCount += samples;
            int32_t l = 0;
            int32_t lw = 0;
            int32_t r = 0;
            int32_t rw = 0;
            int ok = 0;
            uint32_t changed = 0;
            if (p().virtualWriterMode == 2 && w != nullptr) {
                // Counted for the writer until its virtual writer releases it.
                w->sampleCount += samples;
                ok = PRESPsReaderQueue_addQueueEntryToVirtualWriterQueue(
                    q, &l, &lw, &r, &rw, w, e, &now, &now, nullptr, &changed, worker);
            } else {
                ok = PRESPsReaderQueue_addQueueEntryToPolled(q, &l, &lw, &r, &rw, e, &now, &now, w,
                                                             nullptr, &changed, worker);
            }
            walkResult(ok, l, lw, r, rw, changed);
            continue;
        }
        if (unpending) {
            // Counted as pending while the commit takes it, as in the walk.
            w->pendingSampleCount += samples;
            holdPending(q, w);
            commitUnpending(e);
            committedUnpending = true;
            continue;
        }
        // An entry above every pending one (a DATA after a hole) goes at the
        // end without a search.
        int existed = 0;
        const REDASkiplistNode *last = w->entrySkiplist.last;
        REDASkiplistNode *node =
            last == nullptr || PRESPsReaderQueueEntry_compare(last->userData, e) < 0
                ? REDASkiplist_addNonExistingNodeAtEndEA(&w->entrySkiplist, e, 0, 0)
                : REDASkiplist_assertNodeEA(&w->entrySkiplist, &existed, e, 0, 0);
        if (node == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "node");
            // The entry goes back into current because it was already removed from it; end(0)
            // returns what is in that list, and the entry would otherwise be lost to the pool.
            REDAInlineList_addNodeToFrontEA(&current, n);
            return 0;
        }
        // The pending list already holds an entry that compares equal. The new one is returned
        // without being counted, and the loop goes on: a duplicate does not make the reception
        // fail.
        if (existed) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_CREATED_s, "node");
            PRESPsReaderQueue_returnQueueEntry(q, e);
            continue;
        }
        // The entry is now both in the pending list and in inserted, the latter being what a
        // rollback goes by.
        REDAInlineList_addNodeToBackEA(&inserted, n);
        w->pendingSampleCount += samples;
        holdPending(q, w);
    }
    return 1;
}

// Closes a reception: result 0 undoes its entries and counts, any other value keeps them. Both
// give back the decoding buffers and report.
void Receive::end(int result) {
    if (received != nullptr && decoded) {
        // The received record gets its own payload back before the buffers are released, so that
        // it does not go on pointing into them.
        received->serializedData = savedPayload;
        if (!PRESReaderQueue_returnUncompressedSampleBuffer(&q->base)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "uncompressed sample buffer");
        }
        PRESReaderQueue_returnDecodeBuffer(&q->base);
    }
    if (result == 0) {
        // The entries in inserted are returned with their writer, whose pending list also has
        // them. Those in current have not been handed over, so no writer is passed.
        PRESPsReaderQueue_returnCurrentEntries(q, &inserted, nullptr, w, worker);
        PRESPsReaderQueue_returnCurrentEntries(q, &current, nullptr, nullptr, worker);
        if (w != nullptr) {
            // The saved counts are put back after the entries are returned, so they overrule
            // whatever returning them did to the counters.
            w->sampleCount = savedSampleCount;
        }
        q->totalSampleCount = savedTotal;
        // The warning is meant for a batch larger than the whole queue, which no drop or prune
        // could admit; a smaller batch refused for lack of room gives none.
        if (batch && q->maxEntries >= 0 && count > q->maxEntries &&
            (out.lastRejected == PRES_PS_READER_QUEUE_REJECTED_MAX_SAMPLES ||
             out.lastLost == PRES_PS_READER_QUEUE_LOST_MAX_SAMPLES)) {
            batchWarning(out.lastRejected == PRES_PS_READER_QUEUE_REJECTED_MAX_SAMPLES ? "rejected"
                                                                                       : "lost",
                         count, "max_samples", q->maxEntries);
        }
    } else {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&inserted); n != nullptr;
             n = REDAInlineList_getFirst(&inserted)) {
            // Success just empties the helper list; the entries stay where the hand-over put them.
            REDAInlineList_removeNodeEA(&inserted, n);
        }
    }
    report();
}

// Runs one reception: earlier numbers are committed, the DATA is decoded, limits are checked,
// entries are stored and handed over, and the writer queue is committed again. It returns 1 when
// the DATA is dealt with, even if lost or filtered, and 0 when it was refused. Every return passes
// through end() exactly once.
int Receive::run() {
    REDAInlineList_initialize(&current);
    REDAInlineList_initialize(&inserted);
    now = clockNow(q);
    batch = isBatch(received);
    if (received != nullptr && local == nullptr && batch) {
        // If samples the writer has removed are accepted too, the batch counts by its span: a last
        // offset of 4 gives 5, even if the batch carries 3 samples.
        count = p().acceptWriterRemovedBatchSamples ? received->batchLastSnOffset + 1
                                                    : received->batchSampleCount;
    } else {
        count = 1;
    }
    ordered = p().reliability.kind == kReliable && w != nullptr && !w->commitImmediately;
    if (ordered) {
        if (reserved == -1) {
            // An ordered DATA without a count is taken as one reserved sample until some call has
            // given a count. From then on the flag is set and -1 stays -1.
            if (!q->reservedCountGiven) {
                reserved = 1;
            }
        } else {
            q->reservedCountGiven = 1;
        }
        if (firstRelevant != nullptr) {
            // What lies before the first relevant number is decided first, as that can deliver or
            // release pending entries before the limits are checked.
            firstRelevantWalk(*firstRelevant);
            if (lastAvailable != nullptr) {
                // First relevant 5 and last announced 7 make a gap, as 6 is below 7; 5 and 6 do
                // not. A gap needs two walks at the end and rules out the direct commit of a
                // single entry.
                gap = REDASequenceNumber_toInt64(firstRelevant) + 1 <
                      REDASequenceNumber_toInt64(lastAvailable);
            }
        }
    }
    const int32_t perWriter = p().maxSamplesPerRemoteWriter;
    if (perWriter >= 0 && (count > perWriter || count < 0)) {
        const int result = perWriterRefusal();
        // Ended as a success even if the answer is 0: the counts have not been saved yet, so
        // end(0) would set the writer's and the queue's counts to zero.
        end(1);
        return result;
    }
    // Saved after the first walk, because what that walk committed must stay even if the DATA is
    // then refused.
    savedSampleCount = w != nullptr ? w->sampleCount : 0;
    savedTotal = q->totalSampleCount;
    savedEntryCount = q->entryCount;
    // Decoding replaces the payload in the received record, so the original is kept for end() to
    // restore.
    if (received != nullptr && hasPayload(received)) {
        savedPayload = received->serializedData;
        int32_t reason = 0;
        if (!PRESReaderQueue_decodeAndUncompress(&q->base, &reason, q->stream, received, crypto,
                                                 worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                      "Failed to decode and/or uncompress sample.\n");
            // A DATA that fails for its security is refused with 0 and counted as rejected or
            // lost. One that fails for another reason is answered as received, so its number still
            // raises the highest one seen.
            if (reason == PRES_READER_QUEUE_DECODE_REASON_SECURITY) {
                if (ordered) {
                    out.reject(count, PRES_PS_READER_QUEUE_REJECTED_DECODE);
                } else {
                    out.lose(count, PRES_PS_READER_QUEUE_LOST_DECODE);
                }
                end(0);
                return 0;
            }
            if (w != nullptr && compareSn(received->sn, w->highestReceivedSn) > 0) {
                w->highestReceivedSn = received->sn;
            }
            end(1);
            return 1;
        }
        decoded = true;
    }
    // A full keep-last queue would have to drop old samples for this DATA. A counting pass
    // therefore makes the entries first, to learn how many samples really need room.
    if (p().historyKind == kKeepLast && q->maxEntries >= 0 &&
        int64_t{q->totalSampleCount} + count > q->maxEntries) {
        int32_t fail = 0;
        int32_t stored = 0;
        int32_t lost = 0;
        int32_t lostWhy = 0;
        if (!PRESPsReaderQueue_storeSampleToEntry(q, &fail, &stored, &current, &lost, &lostWhy, w,
                                                  received, local, strength, batch ? 1 : 0, 1, 1, 0,
                                                  participant, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entries");
            out.exceeded(PRESPsReaderQueue_totalSampleCountsExceeded(q, w, reserved));
            end(0);
            return 0;
        }
        out.lose(lost, lostWhy);
        // Nothing of the DATA is to be kept, so the queue's old samples are left in place and the
        // DATA is answered as handled.
        if (stored == 0) {
            PRESPsReaderQueue_returnCurrentEntries(q, &current, nullptr, nullptr, worker);
            out.exceeded(PRESPsReaderQueue_totalSampleCountsExceeded(q, w, reserved));
            end(1);
            return 1;
        }
        // From here on the limits see the stored samples: a batch of 10 of which 4 are kept asks
        // for room for 4.
        count = stored;
        preStored = true;
        // These entries are already part of entryCount; heldOver() takes them off so that they are
        // not counted twice.
        preHeld = q->entryCount - savedEntryCount;
    }
    // The counters are 32-bit and a queue may have no limit at all, so the sums are tested in 64
    // bits before anything is added.
    if (int64_t{q->entryCount} + count >= kInt32Limit ||
        int64_t{q->totalSampleCount} + count >= kInt32Limit) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
            "Queue resources have been exhausted. Cannot add %d samples to the queue. There are "
            "already %d samples and %d total samples (which includes reserved samples for "
            "out-of-order delivery).",
            count, q->entryCount, q->totalSampleCount);
        end(0);
        return 0;
    }
    bool succeed = false;
    if (!perWriterLimitOk(&succeed)) {
        end(succeed ? 1 : 0);
        // This must follow end(): that call puts the saved counts back, and after a commit it
        // would wipe out the changes the commit made.
        if (refusedForRoom) [[unlikely]] {
            endHeldSetBefore();
        }
        return succeed ? 1 : 0;
    }
    // The order matters: room is made before the samples are stored, and an entry is handed over
    // once it is complete. The first step that fails skips the rest and end(0) undoes what was
    // done.
    if (!totalLimitOk() || !store() || !handOver()) {
        end(0);
        if (refusedForRoom) [[unlikely]] {
            // The counts are as before the call: the commit takes the set
            // as a later commit call would.
            endHeldSetBefore();
        }
        return 0;
    }
    // An entry that handOver() committed directly had nothing pending around it, so another walk
    // would find nothing to do.
    if (ordered && !committedUnpending) {
        if (gap && lastAvailable != nullptr) {
            // Across a gap the numbers up to the last announced one are decided first; the commit
            // walk then goes up to that number instead of the first relevant one.
            firstRelevantWalk(*lastAvailable);
        }
        commitWalk(commitPoint());
    }
    // The largest batch seen is kept for the writer and for the queue.
    // PRESPsReaderQueue_getFreeCount divides the free room by it to turn samples into numbers of
    // DATA.
    if (batch && w != nullptr) {
        if (count > w->maxSamplesPerDataSeen) {
            w->maxSamplesPerDataSeen = count;
        }
        if (count > q->maxSamplesPerDataSeen) {
            q->maxSamplesPerDataSeen = count;
        }
    }
    // Raised only for a higher number, so a repeated or late DATA does not set the mark back.
    if (received != nullptr && w != nullptr && compareSn(received->sn, w->highestReceivedSn) > 0) {
        w->highestReceivedSn = received->sn;
    }
    end(1);
    return 1;
}

// The time-based filter of an added sample: true when it must go.
bool filteredByTime(const Queue *q, const MOXNtpTime &filterTime) {
    const MOXNtpTime zero MOX_NTP_TIME_ZERO;
    // A zero time means that no sample has passed the filter yet, so the first one is let through.
    if (MOXNtpTime_compare(q->lastFilterTime, zero) == 0) {
        return false;
    }
    MOXNtpTime bound{};
    MOXNtpTime_add(bound, q->lastFilterTime, q->property.minimumSeparation);
    // A sample exactly at the bound passes: with the last one at 10 s and a separation of 2 s,
    // 11.9 s is filtered out and 12 s is kept.
    return MOXNtpTime_compare(filterTime, bound) < 0;
}

// The samples a writer queue holds leave no room for one more under a
// limit (-1: none), whatever else leaves the queue.
bool heldFill(const Writer *w, int32_t held, int32_t limit) {
    // With a limit of 4 and 4 held, one more would be 5, so the limit is filled. Something must be
    // pending as well, since a set that waits for its end has its samples in the pending list.
    return limit >= 0 && int64_t{held} + 1 > limit && w->pendingSampleCount > 0;
}

// The writer queue's last pending sample is in a coherent set not known to
// have ended, and the samples it holds fill a limit: only a sample after the
// set can end it, and no take makes room for one.
bool waitsForSetEnd(const Queue *q, const Writer *w) {
    if (w == nullptr || !q->property.presentation.coherentAccess) {
        return false;
    }
    const REDASkiplistNode *last = w->entrySkiplist.last;
    if (last == nullptr) {
        return false;
    }
    const Sn &set = static_cast<const Entry *>(last->userData)->coherentSetInfo.coherentSetSn;
    // A set is known to have ended if its number is not above the last one closed. A sample
    // outside any set has nothing to wait for.
    if (snIsUnknown(set) || (!snIsUnknown(w->lastClosedCoherentSetSn) &&
                             compareSn(set, w->lastClosedCoherentSetSn) <= 0)) {
        return false;
    }
    // The writer's limit counts its pending samples and those in its virtual writer's queue, the
    // total limit just the pending ones, because the others may still leave the queue by
    // themselves.
    return heldFill(w, w->pendingSampleCount + w->virtualQueuedCount,
                    q->property.maxSamplesPerRemoteWriter) ||
           heldFill(w, w->pendingSampleCount, q->maxEntries);
}

} // namespace

extern "C" {

// Entry point for a DATA of a matched writer or a local sample. It sets up the outputs and lets
// Receive::run() do the work.
int PRESPsReaderQueue_newData(Queue *q, int32_t *committed, int32_t *limitsExceeded,
                              int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
                              int32_t *rejectedReason, uint32_t *entryFlags, Writer *w,
                              const Sn *firstRelevantSn, const Sn *lastAvailableSn,
                              MIGReceivedSample *received, const PRESPsReaderLocalData *localData,
                              void *remoteCryptoHandle, int32_t ownershipStrength,
                              int32_t reservedCount, void * /*cursorContext1*/,
                              void * /*cursorContext2*/, uint32_t *statusBits,
                              uint32_t *conditionMask, PRESParticipant *participant,
                              REDAWorker *worker) {
    Outputs out{committed, limitsExceeded, lostCount, lostReason, rejectedCount, rejectedReason};
    // Cleared before the arguments are checked, so the caller reads zeros and no old values after
    // an early return.
    out.clear();
    if (entryFlags != nullptr) {
        *entryFlags = 0;
    }
    if (conditionMask != nullptr) {
        *conditionMask = 0;
    }
    if (q == nullptr || (received == nullptr && localData == nullptr)) {
        return 0;
    }
    // Receive gets a copy of the outputs, but its pointers are the same, so the results still
    // reach the caller's variables.
    Receive r{q,
              out,
              entryFlags,
              w,
              firstRelevantSn,
              lastAvailableSn,
              received,
              localData,
              remoteCryptoHandle,
              ownershipStrength,
              reservedCount,
              statusBits,
              conditionMask,
              participant,
              worker};
    return r.run();
}

// Takes a DATA that has no remote writer queue: there is no pending list, no limit per writer and
// no first relevant number. One entry is made and goes straight to the application queue.
int PRESPsReaderQueue_newAnonData(Queue *q, int32_t *committed, int32_t *lostCount,
                                  int32_t *lostReason, int32_t *rejectedCount,
                                  int32_t *rejectedReason, MIGReceivedSample *received,
                                  void * /*cursorContext1*/, void * /*cursorContext2*/,
                                  uint32_t *statusBits, PRESParticipant *participant,
                                  REDAWorker *worker) {
    Outputs out{committed, nullptr, lostCount, lostReason, rejectedCount, rejectedReason};
    out.clear();
    if (q == nullptr || received == nullptr) {
        return 0;
    }
    const REDABuffer savedPayload = received->serializedData;
    int32_t reason = 0;
    const bool decode = hasPayload(received);
    if (decode && !PRESReaderQueue_decodeAndUncompress(&q->base, &reason, q->stream, received,
                                                       nullptr, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                  "Failed to decode and/or uncompress sample.\n");
        return 0;
    }
    int result = 0;
    const bool hasData = (received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_DATA) != 0;
    int32_t fail = 0;
    Entry *e = PRESPsReaderQueue_getQueueEntry(q, &fail, 1, hasData ? 1 : 0, 1, 1);
    if (e == nullptr) {
        // Running out of entries is a matter of resources and is reported to the caller as
        // rejected or lost. Any other failure is just logged.
        if (fail == PRES_PS_READER_QUEUE_FAIL_OUT_OF_ENTRIES) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
            if (q->property.reliability.kind == kReliable) {
                out.reject(1, PRES_PS_READER_QUEUE_REJECTED_MAX_SAMPLES);
            } else {
                out.lose(1, PRES_PS_READER_QUEUE_LOST_MAX_SAMPLES);
            }
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        }
    } else {
        // The sender is the entry's virtual writer: its publication handle
        // names it (the dispatch of built-in channels tells senders by it).
        e->virtualGuid = received->senderGuid;
        e->hasVirtualGuid = 1;
        e->writerGuid = received->senderGuid;
        Sample *s = &e->firstSample;
        bool ok = true;
        // The inline QoS is stored first, because the lines below copy what it may set in the
        // entry, such as the original writer's number, into the sample.
        if (!PRESPsReaderQueue_storeInlineQos(q, e, received, nullptr, nullptr, participant,
                                              worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "store inline QoS");
            ok = false;
        }
        if (ok) {
            e->sequenceNumber = received->sn;
            e->ownershipStrength = kNoOwnerStrength;
            if (received->sourceTimestampPresent && received->sourceTimestamp != nullptr) {
                s->sourceTimestamp = *received->sourceTimestamp;
                s->hasSourceTimestamp = 1;
            }
            s->filterResult = e->filterSignatureResult;
            s->sequenceNumber = received->sn;
            const Sn zero{0, 0};
            // A number of zero or unknown means that the DATA named no original one, so the DATA's
            // own number stands in for it.
            if (compareSn(e->originalWriterSn, zero) == 0 || snIsUnknown(e->originalWriterSn)) {
                s->originalWriterSn = received->sn;
            } else {
                s->originalWriterSn = e->originalWriterSn;
            }
            s->relatedOriginalWriterGuid = e->relatedWriterGuid;
            s->relatedOriginalWriterSn = e->relatedSn;
        }
        if (ok && hasData) {
            int32_t dataFail = 0;
            int32_t lost = 0;
            // The stream is set on the payload before the sample is read from it. A sample marked
            // to be skipped is then treated like a failed one and its entry is returned.
            pavo::pres::wire::pointAtPayload(q->stream, received);
            if (!PRESPsReaderQueue_storeSampleData(q, &dataFail, &lost, e, s, received, nullptr,
                                                   received->serializedData.length) ||
                s->skip) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store sampleData");
                ok = false;
            }
        }
        if (!ok) {
            PRESPsReaderQueue_returnQueueEntry(q, e);
        } else {
            // Counted before the entry is added, as in handOver(), so that the queue takes it with
            // the total already including it.
            ++q->totalSampleCount;
            const MOXNtpTime now = clockNow(q);
            int32_t l = 0;
            int32_t lw = 0;
            int32_t r = 0;
            int32_t rw = 0;
            result = PRESPsReaderQueue_addQueueEntryToPolled(q, &l, &lw, &r, &rw, e, &now, &now,
                                                             nullptr, nullptr, nullptr, worker);
            out.add(l, lw, r, rw);
            out.commit(result);
            if (!result) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
            }
        }
    }
    if (decode) {
        // As in Receive::end(), the original payload is restored before the buffers it was decoded
        // into go back.
        received->serializedData = savedPayload;
        if (!PRESReaderQueue_returnUncompressedSampleBuffer(&q->base)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "uncompressed sample buffer");
        }
        PRESReaderQueue_returnDecodeBuffer(&q->base);
    }
    const uint32_t states = PRESPsReaderQueue_getStatusBits(q);
    if (statusBits != nullptr) {
        *statusBits = states;
    }
    out.record(q, states);
    return result;
}

// Adds a sample that the local code produces by filling the entry's user sample through transform.
// There is no writer queue, so this function applies the time filter, the destination order and
// the history depth itself.
int PRESPsReaderQueue_addSample(Queue *q, int32_t *committed, int32_t *lostCount,
                                int32_t *lostReason, int32_t *rejectedCount,
                                int32_t *rejectedReason, PRESPsReaderQueueTransformFnc transform,
                                void *transformData, void *transformArgument,
                                const MIGRtpsGuid *writerGuid, const MOXNtpTime *sourceTimestamp,
                                int32_t notAlive, const MOXNtpTime *receptionTime,
                                const MOXNtpTime *filterTime, uint32_t *statusBits,
                                uint32_t *conditionMask, REDAWorker *worker) {
    Outputs out{committed, nullptr, lostCount, lostReason, rejectedCount, rejectedReason};
    out.clear();
    if (conditionMask != nullptr) {
        *conditionMask = 0;
    }
    if (q == nullptr || receptionTime == nullptr || filterTime == nullptr) {
        return 0;
    }
    // Each exit after the argument check goes through here, so the status bits and the committal
    // record match the queue as it is left.
    const auto finish = [&](int result) {
        const uint32_t states = PRESPsReaderQueue_getStatusBits(q);
        if (statusBits != nullptr) {
            *statusBits = states;
        }
        out.record(q, states);
        return result;
    };
    if (notAlive) {
        // Nothing is done to an instance that is already not alive, and the answer is still 1. No
        // entry is taken here; committed is set if the state change generated something to read.
        if (q->instanceState == PRES_INSTANCE_STATE_ALIVE) {
            int32_t generated = 0;
            PRESPsReaderQueue_setNotAliveState(q, &generated, nullptr, nullptr, conditionMask,
                                               receptionTime, filterTime, worker);
            out.commit(generated);
        }
        return finish(1);
    }
    const bool reliable = q->property.reliability.kind == kReliable;
    const auto full = [&]() {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        if (reliable) {
            out.reject(1, PRES_PS_READER_QUEUE_REJECTED_MAX_SAMPLES);
        } else {
            out.lose(1, PRES_PS_READER_QUEUE_LOST_MAX_SAMPLES);
        }
    };
    int32_t fail = 0;
    Entry *e = PRESPsReaderQueue_getQueueEntry(q, &fail, 1, 1, 1, 1);
    if (e == nullptr && fail == PRES_PS_READER_QUEUE_FAIL_OUT_OF_ENTRIES) {
        if (q->property.historyKind != kKeepLast) {
            full();
            return finish(0);
        }
        // A keep-last queue gives up its oldest entry and tries once more. The second attempt can
        // fail too, for instance if the dropped entry is on loan and does not return to the pool.
        dropOldest(q, 1);
        e = PRESPsReaderQueue_getQueueEntry(q, &fail, 1, 1, 1, 1);
        if (e == nullptr && fail == PRES_PS_READER_QUEUE_FAIL_OUT_OF_ENTRIES) {
            full();
            return finish(0);
        }
    }
    if (e == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        return finish(0);
    }
    // Counted as soon as the entry is held; dropEntry takes it back on each later exit that does
    // not keep the sample.
    ++q->totalSampleCount;
    Sample *s = &e->firstSample;
    if (sourceTimestamp != nullptr) {
        s->sourceTimestamp = *sourceTimestamp;
        s->hasSourceTimestamp = 1;
    }
    if (writerGuid != nullptr) {
        e->writerGuid = *writerGuid;
        e->writerVirtualGuid = *writerGuid;
    }
    const auto dropEntry = [&]() {
        --q->totalSampleCount;
        PRESPsReaderQueue_returnQueueEntry(q, e);
        return finish(0);
    };
    // The sample is filled before the filters run. A missing transform counts as a failure, as
    // there would be no data.
    if (transform == nullptr ||
        !transform(s->userSample, transformData, transformArgument, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "transform");
        return dropEntry();
    }
    if (filteredByTime(q, *filterTime)) {
        if (q->base.cacheStatus != nullptr) {
            q->base.cacheStatus->timeBasedFilterDroppedSampleCount += sampleCount(e);
        }
        return dropEntry();
    }
    // With this kind of destination order a sample needs a source timestamp and must not be older
    // than the last one accepted. Without a timestamp it cannot be placed and is dropped.
    if (q->property.destinationOrder.kind == 1 &&
        (!s->hasSourceTimestamp || !PRESPsReaderQueue_isNewerSample(
                                       q, nullptr, s, receptionTime,
                                       &q->property.destinationOrder.sourceTimestampTolerance))) {
        return dropEntry();
    }
    // The oldest entry is pushed out only after all the filters have passed, so that a sample
    // which is itself dropped does not cost the application an older one.
    if (q->property.historyKind == kKeepLast && q->polledCount >= q->property.historyDepth &&
        q->polledFirst != nullptr) {
        dropOldest(q, 1);
    }
    const bool revived = q->instanceState != PRES_INSTANCE_STATE_ALIVE;
    if (revived) {
        // This comes before the generation counts are copied below, so the entry gets them as they
        // stand once the instance is alive again.
        PRESPsReaderQueue_becomeAlive(q);
    }
    e->disposedGeneration = q->disposedGenerationCount;
    e->noWritersGeneration = q->noWritersGenerationCount;
    PRESPsReaderQueue_linkPolledEntry(q, e);
    q->polledCount += sampleCount(e);
    // These values are the reference for the next sample: the filter time for filteredByTime(),
    // the source timestamp and GUID for PRESPsReaderQueue_isNewerSample. A dropped sample does not
    // get this far and so does not move them.
    q->lastFilterTime = *filterTime;
    q->lastSampleTime = *filterTime;
    if (s->hasSourceTimestamp) {
        q->lastSourceTimestamp = s->sourceTimestamp;
        q->lastSourceGuid = e->virtualGuid;
    }
    e->receptionTime = *receptionTime;
    e->filterTime = *filterTime;
    e->receptionSequenceNumber = q->receptionSequenceNumber++;
    // A sample added this way does not expire.
    e->lifespan = MOXNtpTime MOX_NTP_TIME_INFINITE;
    e->lifespanExpiry = MOXNtpTime MOX_NTP_TIME_INFINITE;
    ++q->notReadEntryCount;
    // The conditions are evaluated after the entry is linked and its counters are set. If the
    // instance was revived, the state change is reported as well, since it can affect conditions
    // beyond this entry.
    queryConditionsCommit(q, e, conditionMask);
    if (revived) {
        queryConditionsStateChanged(q, conditionMask);
    }
    indexCommittedEntry(q, e);
    out.commit(1);
    return finish(1);
}

// Tells how many DATA the reader may still ask for: the smaller of the writer's and the queue's
// free room, each divided by the largest batch seen.
int32_t PRESPsReaderQueue_getFreeCount(const Queue *q, const Writer *w) {
    int64_t perWriter = 0x7FFFFFFF;
    const int32_t limit = q->property.maxSamplesPerRemoteWriter;
    if (limit >= 0 && w != nullptr) {
        // With a limit of 20, 8 samples counted and batches of up to 5 seen, 12 samples are free,
        // which is room for 2 whole batches.
        perWriter = int64_t{limit} - w->sampleCount;
        if (w->maxSamplesPerDataSeen != 0) {
            perWriter /= w->maxSamplesPerDataSeen;
        }
    }
    int64_t overall = 0x7FFFFFFF;
    if (q->maxEntries >= 0) {
        overall = int64_t{q->maxEntries} - q->totalSampleCount;
        if (q->property.historyKind == kKeepLast) {
            // Samples in the application queue can be replaced under keep-last and so count as
            // free: a maximum of 10 with 9 counted, 6 of them in that queue, leaves 7.
            overall += q->polledCount;
        }
        if (q->maxSamplesPerDataSeen != 0) {
            overall /= q->maxSamplesPerDataSeen;
        }
    }
    int64_t free = perWriter < overall ? perWriter : overall;
    if (free <= 0 && waitsForSetEnd(q, w)) [[unlikely]] {
        // The room would have the reader ask for nothing, and what it waits
        // for would never come: one sample is asked for, whose refusal ends
        // the set (endLastHeldSet) so that the commit frees the room.
        free = 1;
    }
    // Reservations can take the counts over a limit, so a negative result is given as 0.
    return static_cast<int32_t>(free < 0 ? 0 : (free > 0x7FFFFFFF ? 0x7FFFFFFF : free));
}

// Makes the same comparison as the limit checks of a reception, but changes no counter. Without a
// reservation or a writer there is nothing to compare and the answer is 0.
int PRESPsReaderQueue_totalSampleCountsExceeded(const Queue *q, const Writer *w,
                                                int32_t reservedCount) {
    if (reservedCount == -1 || w == nullptr) {
        return 0;
    }
    const int64_t total = int64_t{reservedCount} + w->virtualQueuedCount + w->pendingSampleCount;
    const int32_t limit = q->property.maxSamplesPerRemoteWriter;
    if (limit >= 0 && (total > limit || total < 0)) {
        return 1;
    }
    if (q->maxEntries < 0) {
        return 0;
    }
    // The writer's present count is exchanged for the one it would have: a total of 20 with 4 for
    // this writer becomes 22 if the writer would need 6.
    const int64_t all = total + q->totalSampleCount - w->sampleCount;
    return all > q->maxEntries || all < 0 ? 1 : 0;
}

// Decides whether a sample may follow the last accepted one by source timestamp, and counts each
// refusal under its cause. The writer may be null, in which case a timestamp too far ahead is
// dropped without a warning.
int PRESPsReaderQueue_isNewerSample(Queue *q, Writer *w, const Sample *s,
                                    const MOXNtpTime *receptionTime, const MOXNtpTime *tolerance) {
    PRESPsDataReaderCacheStatus *status = q->base.cacheStatus;
    const int order = MOXNtpTime_compare(s->sourceTimestamp, q->lastSourceTimestamp);
    if (order < 0) {
        ++status->destinationOrderDroppedSampleCount;
        return 0;
    }
    const Entry *e = s->entry;
    // Equal timestamps are settled by the virtual GUID: a sample whose GUID compares greater than
    // the last accepted one is dropped, so readers that see the same samples in a different order
    // settle on the same one.
    if (order == 0 && e != nullptr && !isZero(e->virtualGuid) &&
        MIGRtpsGuid_compareFunction(&e->virtualGuid, &q->lastSourceGuid) > 0) {
        ++status->destinationOrderDroppedSampleCount;
        if (PRESLog_isEnabled(MOX_LOG_BIT_LOCAL, kSubmodule)) {
            char guid[kGuidTextSize];
            PRESLog_local(kSubmodule, &PRES_LOG_DROPPED_SAMPLE_BY_EQUAL_SOURCE_TIMESTAMP_sss,
                          nameOr(q->property.topicName), nameOr(q->property.typeName),
                          guidText(s->sourceGuid, guid));
        }
        return 0;
    }
    // The source timestamp may be ahead of the reception by less than the tolerance: with a source
    // time of 100 s and a tolerance of 3 s, a reception at 98 s is accepted and one at 97 s is
    // not.
    const MOXNtpTime limit = MOXNtpTime_differenceI(s->sourceTimestamp, *tolerance);
    if (MOXNtpTime_compare(*receptionTime, limit) > 0) {
        return 1;
    }
    ++status->sourceTimestampToleranceDroppedSampleCount;
    // The warning is given once for each writer, as a sender whose clock runs ahead would
    // otherwise fill the log. The flag is set even if the log level is off, and the counter above
    // still counts each drop.
    if (w != nullptr && !w->sourceTimestampWarned) {
        if (PRESLog_isEnabled(MOX_LOG_BIT_WARN, kSubmodule)) {
            char guid[kGuidTextSize];
            char source[kTimeTextSize];
            char reception[kTimeTextSize];
            MOXOsapiUtility_getUtcTimeForLogging(source, kTimeTextSize, &s->sourceTimestamp);
            MOXOsapiUtility_getUtcTimeForLogging(reception, kTimeTextSize, receptionTime);
            PRESLog_warn(kSubmodule, &PRES_LOG_DROPPED_SAMPLE_BY_SOURCE_TIMESTAMP_ssss,
                         nameOr(q->property.topicName), nameOr(q->property.typeName),
                         guidText(s->sourceGuid, guid), source, reception);
        }
        w->sourceTimestampWarned = 1;
    }
    return 0;
}

} // extern "C"
