// The receive path of the keyed reader queue: one DATA of a matched remote
// writer (or a sample the outer library adds to its queue), or an anonymous
// DATA, through decoding, the per-writer and total limits, the entries made
// from it, and the hand-over to the writer queue's in-order commit or to
// the application queue. Every outcome goes to the outputs.
#include <cstring>
#include <initializer_list>

#include "cdr/cdr_stream.h"
#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "pres/pres_readerQueue.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/reda_fastBuffer.h"

using pavo::pres::collator::findPrimary;
using pavo::pres::collator::kSnUnknown;
using pavo::pres::collator::kSubmodule;
using pavo::pres::collator::snCompare;
using pavo::pres::collator::snIsUnknown;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Writer = PRESCstReaderCollatorRemoteWriterQueue;

constexpr int32_t kReliable = 2;
constexpr int32_t kKeepLast = 0;
constexpr int32_t kInt32Max = 0x7FFFFFFF;
constexpr int32_t kUnregisteredBit = 1; // an entry's lifecycle bits

bool isBatch(const MIGReceivedSample *received) {
    return received != nullptr && received->batchInfo.length > 0 &&
           received->batchInfo.pointer != nullptr;
}

REDASkiplistNode *firstHeld(const Writer *w) {
    return w->entries.head->forward[0];
}

const Entry *entryOf(const REDASkiplistNode *node) {
    return static_cast<const Entry *>(node->userData);
}

void batchWarning(const char *outcome, int32_t count, const char *limitName, int32_t limit) {
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                     "Batch %s. The number of samples in the batch, %d, exceeds the DataReader's "
                     "%s resource limit, %d\n",
                     outcome, count, limitName, limit);
}

// An instance's committed samples and those the writer queue holds for it
// (matched by primary key hash when given, else through the instance).
int64_t instanceUse(PRESCstReaderCollator *c, const Writer *w,
                    const PRESCstReaderCollatorKeyedEntry *k, const MIGRtpsKeyHash *key) {
    const PRESCstReaderCollatorRegisteredKeyedEntry *r =
        k != nullptr ? k->registeredEntry : nullptr;
    int64_t used = r != nullptr ? r->sampleCounts[1] : 0;
    if (w->heldSampleCount <= 0) {
        return used;
    }
    for (const REDASkiplistNode *n = firstHeld(w); n != nullptr; n = n->forward[0]) {
        const Entry *other = entryOf(n);
        if (!other->validData) {
            continue;
        }
        const bool same =
            key != nullptr && other->keyHashKind != 0
                ? other->keyHash.length == key->length &&
                      std::memcmp(other->keyHash.value, key->value, sizeof(key->value)) == 0
                : k != nullptr && PRESCstReaderCollator_findInstanceOfEntry(c, other) == k;
        if (same) {
            used += pavo::pres::collator::sampleCountOf(other);
        }
    }
    return used;
}

// The samples a writer queue holds leave no room for one more under a
// limit (-1: none), whatever else leaves the queue.
bool heldFill(const Writer *w, int32_t held, int32_t limit) {
    return limit != -1 && int64_t{held} + 1 > limit && w->heldSampleCount > 0;
}

// The writer queue's last held sample is in a coherent set not known to
// have ended, and the samples it holds fill a limit: only a sample after the
// set can end it, and no take makes room for one.
bool waitsForSetEnd(const PRESCstReaderCollator *c, const Writer *w) {
    const REDASkiplistNode *last = w->entries.last;
    if (!c->property.presentation.coherentAccess || last == nullptr) {
        return false;
    }
    const REDASequenceNumber &set = entryOf(last)->coherentSetSequenceNumber;
    if (snIsUnknown(set) || snCompare(set, w->endedSetMark) <= 0) {
        return false;
    }
    return heldFill(w, w->heldSampleCount + w->virtualQueueSampleCount,
                    c->property.maxSamplesPerRemoteWriter) ||
           heldFill(w, w->heldSampleCount, c->maxSamples);
}

// Samples refused since one was refused for its instance's room that the
// writer queue has not committed past.
bool refusedPending(const Writer *w) {
    return w->instanceRoomRefused != 0 &&
           snCompare(w->instanceRoomRefusedLast, w->inOrderMark) >= 0;
}

// The outputs of one call.
struct Outputs {
    int32_t *dataAvailable;
    int32_t *samplesExceeded;
    int32_t *lostCount;
    int32_t *lostReason;
    int32_t *rejectedCount;
    int32_t *rejectedReason;
    MIGRtpsKeyHash *rejectedKeyHash;

    // Each one by name: a loop over a list of them builds the list first,
    // on every sample.
    void clear() const {
        const auto zero = [](int32_t *out) {
            if (out != nullptr) {
                *out = 0;
            }
        };
        zero(dataAvailable);
        zero(samplesExceeded);
        zero(lostCount);
        zero(lostReason);
        zero(rejectedCount);
        zero(rejectedReason);
    }
    void lose(int32_t n, int32_t reason) const {
        if (lostCount != nullptr) {
            *lostCount += n;
        }
        if (lostReason != nullptr) {
            *lostReason = reason;
        }
    }
    void reject(int32_t n, int32_t reason, const MIGRtpsKeyHash &keyHash) const {
        if (rejectedCount != nullptr) {
            *rejectedCount += n;
        }
        if (rejectedReason != nullptr) {
            *rejectedReason = reason;
        }
        if (rejectedKeyHash != nullptr) {
            *rejectedKeyHash = keyHash;
        }
    }
    void available(int value) const {
        if (dataAvailable != nullptr) {
            *dataAvailable |= value;
        }
    }
    void exceeded(int32_t value) const {
        if (samplesExceeded != nullptr) {
            *samplesExceeded = value;
        }
    }
    int32_t lastRejectedReason() const { return rejectedReason != nullptr ? *rejectedReason : 0; }
    int32_t lastLostReason() const { return lostReason != nullptr ? *lostReason : 0; }
};

// One newData call.
struct Receive {
    PRESCstReaderCollator *c;
    Outputs out;
    int32_t *inlineQosBits;
    Writer *w;
    const REDASequenceNumber *firstRelevantBefore;
    const REDASequenceNumber *firstRelevantAfter;
    MIGReceivedSample *received;
    const PRESPsReaderLocalData *local;
    void *remoteCryptoHandle;
    int32_t strength;
    int32_t reserved;
    const MOXNtpTime *receptionTimestamp;
    const MOXNtpTime *receptionTime;
    uint32_t *readConditionStates;
    uint32_t *queryConditionStates;
    PRESParticipant *participant;
    REDAWorker *worker;

    REDAInlineList current{};
    bool batch = false;
    int32_t count = 1;
    bool rejectable = false;
    bool gapSkip = false;
    bool decoded = false;
    REDABuffer savedPayload{};
    int32_t savedCounted = 0;
    int32_t savedTotal = 0;
    bool retryAsked = false;
    // Refused for the writer's room or the queue's (steps 8 and 10), and
    // the limit that refused it.
    bool refusedForRoom = false;
    int32_t refusedLimit = -1;
    // The DATA's coherent set is read (unknown then: in no set), and the
    // DATA carries anything (readSetBeforeStore).
    bool setKnown = false;
    bool carries = false;

    const PRESCstReaderCollatorProperty &p() const { return c->property; }

    // Only a refused or rejected DATA asks for its instance's key.
    [[gnu::cold, gnu::noinline]] MIGRtpsKeyHash lastKeyHash() {
        MIGRtpsKeyHash kh{};
        PRESCstReaderCollatorLocalSample localSample{};
        const PRESCstReaderCollatorLocalSample *localArg = nullptr;
        if (local != nullptr) {
            std::memcpy(localSample.handle.keyHash, local->keyHash.value,
                        sizeof(localSample.handle.keyHash));
            localSample.handle.length = local->keyHash.length;
            localSample.handle.kind = local->keyHashKind;
            localSample.data = local->sample;
            localArg = &localSample;
        }
        if (!PRESCstReaderCollator_getLastInstanceKeyHash(c, &kh, w, received, localArg, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getLastInstanceKeyHash");
        }
        return kh;
    }
    // A limit refused the DATA: rejected when it can be, else lost.
    [[gnu::cold, gnu::noinline]] void refuse(int32_t rejectReason, int32_t loseReason) {
        if (rejectable) {
            out.reject(count, rejectReason, lastKeyHash());
            refusedForRoom = true;
            refusedLimit = c->maxSamples;
        } else {
            out.lose(count, loseReason);
        }
    }

    // The commit step of the writer queue, with its counts and the retry
    // rule: the queue stays to be retried while a stopped walk left entries
    // held below its in-order mark.
    void commitFrom(const REDASequenceNumber &from) {
        CommitOutcome o;
        o.available = PRESCstReaderCollator_commitRemoteWriterQueue(
            c, &o.stopped, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason,
            &o.rejectedKeyHash, w, &from, receptionTimestamp, receptionTime, readConditionStates,
            queryConditionStates, worker);
        take(o);
    }
    // What a commit step reports, and its uptake: the counts to the caller,
    // then the retry rule.
    struct CommitOutcome {
        int available = 0;
        int stopped = 0;
        int32_t lost = 0;
        int32_t rejected = 0;
        int32_t lostReason = 0;
        int32_t rejectedReason = 0;
        MIGRtpsKeyHash rejectedKeyHash{};
    };
    void take(const CommitOutcome &o) {
        out.available(o.available);
        if (o.lost > 0) [[unlikely]] {
            out.lose(o.lost, o.lostReason);
        }
        if (o.rejected > 0) [[unlikely]] {
            out.reject(o.rejected, o.rejectedReason, o.rejectedKeyHash);
        }
        followRetryRule(o.stopped != 0 || retryAsked);
    }
    // The commit step for the one entry of an in-order DATA that the commit
    // would take at once (see unheldCommit): it does not enter the writer
    // queue's held list first. false when it could not be held either.
    bool commitUnheld(Entry *e) {
        CommitOutcome o;
        const REDASequenceNumber from = commitPoint();
        o.available = PRESCstReaderCollator_commitUnheldEntry(
            c, &o.stopped, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason,
            &o.rejectedKeyHash, w, e, &from, receptionTimestamp, receptionTime, readConditionStates,
            queryConditionStates, worker);
        if (o.available < 0) {
            return false;
        }
        take(o);
        return true;
    }
    // The writer queue holds nothing and this DATA's single entry is at or
    // below the commit point: the commit walk would take it first and at
    // once. Not for coherent sets (their walk looks ahead over the held
    // entries), batches or commits by virtual writer.
    bool unheldCommit(const Entry *e) {
        return REDAInlineList_getSize(&current) == 1 && !batch && !gapSkip &&
               firstHeld(w) == nullptr && !p().presentation.coherentAccess &&
               !(p().virtualWriterMode == 2 && c->virtualWriterList != nullptr) &&
               snCompare(e->sequenceNumber, commitPoint()) <= 0;
    }
    // The writer queue holds samples more; what it counts covers what it
    // holds.
    void countHeld(int32_t samples) {
        w->heldSampleCount += samples;
        const int32_t needed = w->heldSampleCount + w->virtualQueueSampleCount;
        if (w->countedSampleCount < needed) {
            c->totalSampleCount += needed - w->countedSampleCount;
            w->countedSampleCount = needed;
        }
    }
    void followRetryRule(bool stopped) {
        bool retry = false;
        if (stopped) {
            const REDASkiplistNode *first = firstHeld(w);
            retry =
                first != nullptr && snCompare(entryOf(first)->sequenceNumber, w->inOrderMark) < 0;
        }
        if (retry) [[unlikely]] {
            PRESCstReaderCollator_addToRetryList(c, w);
        } else {
            PRESCstReaderCollator_removeFromRetryList(c, w);
        }
    }
    // The walk up to the writer's first relevant number commits too: the
    // retry rule follows it at once, as a DATA refused after it (for a
    // limit or its instance's room) commits nothing more.
    void advanceFirstRelevant(const REDASequenceNumber &to) {
        int stopped = 0;
        int32_t lost = 0;
        int32_t rejected = 0;
        int32_t lostReason = 0;
        int32_t rejectedReason = 0;
        MIGRtpsKeyHash rejectedKeyHash{};
        out.available(PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
            c, &stopped, &lost, &lostReason, &rejected, &rejectedReason, &rejectedKeyHash, w, &to,
            receptionTimestamp, receptionTime, 0, readConditionStates, queryConditionStates,
            worker));
        if (lost > 0) [[unlikely]] {
            out.lose(lost, lostReason);
        }
        if (rejected > 0) [[unlikely]] {
            out.reject(rejected, rejectedReason, rejectedKeyHash);
        }
        retryAsked = retryAsked || stopped != 0;
        followRetryRule(retryAsked);
    }
    // The coherent set of the DATA when the queue commits coherent sets,
    // else unknown.
    REDASequenceNumber coherentAccessSet() const {
        return p().presentation.coherentAccess ? received->coherentSetSn : kSnUnknown;
    }
    // A DATA of a coherent set lost for good ends its set incomplete. The
    // mark would end the sets still open before it too: a later member of
    // a set beyond them is refused then (it comes again once they are
    // settled), and a first member needs no mark, as the held samples of
    // its set do not start at the set's number. true to refuse the DATA.
    bool refuseLostMember() {
        const REDASequenceNumber set = coherentAccessSet();
        if (!rejectable || snIsUnknown(set)) {
            return false;
        }
        if (snCompare(set, w->nextCommittalSequenceNumber) <= 0) {
            endIncompleteFrom(set);
            return false;
        }
        return !batch && snCompare(received->sn, set) != 0;
    }
    // A DATA refused for a limit may be the only sign that the last held set
    // has ended, as it follows that set but is not held: the set is decided
    // with it as its follower, so that the commit can take the set and free
    // its room. Otherwise the writer would send the DATA for good and the
    // set would never end.
    bool endHeldSetBefore() {
        if (!rejectable || !p().presentation.coherentAccess) {
            return false;
        }
        // The last held set's samples and the refused DATA would be over
        // the limit that refused it, whatever else leaves the queue. Only
        // the set's own samples count: the writer queue's others (held
        // behind a missing number, or in its virtual writer's queue) may
        // leave before the set does. They are counted only for a member of
        // that set, the only DATA the test matters for.
        int64_t setHeld = 0;
        if (const REDASkiplistNode *last = w->entries.last;
            last != nullptr && !snIsUnknown(received->coherentSetSn) &&
            snCompare(entryOf(last)->coherentSetSequenceNumber, received->coherentSetSn) == 0) {
            const REDASequenceNumber &set = entryOf(last)->coherentSetSequenceNumber;
            for (const REDASkiplistNode *n = firstHeld(w); n != nullptr; n = n->forward[0]) {
                if (snCompare(entryOf(n)->coherentSetSequenceNumber, set) == 0) {
                    setHeld += pavo::pres::collator::sampleCountOf(entryOf(n));
                }
            }
        }
        const bool neverFits = refusedLimit != -1 && setHeld + count > refusedLimit;
        const pavo::pres::collator::RefusedData d{pavo::pres::wire::firstSampleSn(*received),
                                                  received->coherentSetSn, setKnown, carries,
                                                  neverFits};
        return pavo::pres::collator::endLastHeldSet(w, d);
    }
    // A refusal before the DATA is stored: the store reads the DATA's
    // coherent set from its inline QoS, but what the refusal ends depends on
    // that set already. Only a queue that commits coherent sets reads it,
    // and only here. stored: the entries were made (and the set read) first.
    void readSetBeforeStore(bool stored) {
        if (!rejectable || !p().presentation.coherentAccess) {
            return;
        }
        const bool inRecord = stored || !snIsUnknown(received->coherentSetSn);
        pavo::pres::collator::ListBeforeStore list;
        const bool whole = pavo::pres::collator::inlineQosBeforeStore(received, &list);
        if (!inRecord && whole) {
            received->coherentSetSn = list.set;
        }
        setKnown = inRecord || whole;
        carries = batch || (received->submessageFlags & 0x0Cu) != 0 || list.carries;
    }
    void refuseUndecodable() {
        MIGRtpsKeyHash kh{};
        (void)PRESCstReaderCollator_getLastInstanceKeyHash(c, &kh, w, received, nullptr, worker);
        out.reject(count, 6, kh);
    }
    // Every set up to and including set can no longer complete; the bound
    // never moves back over a set it has ended already.
    void endIncompleteFrom(const REDASequenceNumber &set) {
        const REDASequenceNumber bound = pavo::pres::collator::nextSn(set);
        if (snIsUnknown(w->incompleteSetBound) || snCompare(bound, w->incompleteSetBound) > 0) {
            w->incompleteSetBound = bound;
        }
    }
    REDASequenceNumber commitPoint() const {
        if (gapSkip && firstRelevantAfter != nullptr) {
            return *firstRelevantAfter;
        }
        if (firstRelevantBefore != nullptr) {
            return *firstRelevantBefore;
        }
        return w->inOrderMark;
    }

    // Newer than what the writer queue may commit now: the writer sends it
    // again, so it is rejected rather than making room.
    bool newerThanHeld() const {
        const REDASequenceNumber &sn = received->sn;
        if (snCompare(sn, w->inOrderMark) > 0) {
            return true;
        }
        const REDASkiplistNode *first = firstHeld(w);
        return first != nullptr && snCompare(sn, entryOf(first)->sequenceNumber) > 0;
    }

    // Room by history depth: the instances of the entries of a batch first,
    // then any; the DATA's instance for a single sample.
    [[gnu::noinline]] bool makeRoomByHistory(int32_t excess) {
        if (excess <= 0) {
            return true;
        }
        int32_t dropped = 0;
        if (batch) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&current);
                 n != nullptr && dropped < excess; n = n->next) {
                const Entry *e = reinterpret_cast<const Entry *>(n);
                PRESCstReaderCollatorKeyedEntry *k =
                    PRESCstReaderCollator_findInstanceOfEntry(c, e);
                if (k == nullptr || k->registeredEntry == nullptr) {
                    continue;
                }
                REDAInlineListNode *en = REDAInlineList_getFirst(&k->registeredEntry->entries);
                while (en != nullptr && dropped < excess) {
                    REDAInlineListNode *next = en->next;
                    int32_t d = 0;
                    PRESCstReaderCollator_dropCollatorSamples(
                        c, &d, readConditionStates, queryConditionStates, excess - dropped,
                        reinterpret_cast<Entry *>(en), 0, 0, worker);
                    dropped += d;
                    en = next;
                }
            }
            if (dropped < excess) {
                int32_t d = 0;
                MIGRtpsKeyHash none{};
                none.length = 0;
                PRESCstReaderCollator_applyHistoryDepth(c, &d, readConditionStates, &none,
                                                        queryConditionStates, excess - dropped, 1,
                                                        worker);
                dropped += d;
            }
            return true;
        }
        const MIGRtpsKeyHash kh = lastKeyHash();
        PRESCstReaderCollator_applyHistoryDepth(c, &dropped, readConditionStates, &kh,
                                                queryConditionStates, excess, 0, worker);
        return dropped > 0;
    }

    // KEEP_ALL with a per-instance limit: an ordered writer's sample for
    // which its instance has no room once the samples held before it are
    // committed. It is refused, as for max_samples, so that the writer
    // keeps it and sends it again after takes make room; held, it would be
    // acknowledged and wait for a retry that may never come.
    bool instanceFull();
    int run();
    int limits(bool preStored, bool *failed);
    // The rare parts of the steps, out of the common path's code.
    struct Room {
        MOXNtpTime now;
        bool pruneFailed = false;
        bool madeRoom = false;
    };
    [[gnu::noinline]] bool roomInTotal(Room &room);
    [[gnu::noinline]] bool roomInQueue(Room &room, int32_t adding);
    [[gnu::noinline]] int overWriterLimit(int32_t perWriter);
    [[gnu::cold, gnu::noinline]] int decodeFailed(int32_t reason);
    [[gnu::noinline]] int preStore(bool *preStored);
    [[gnu::cold, gnu::noinline]] int exhausted();
    [[gnu::cold, gnu::noinline]] int addToPolledFailed(Entry *e, int32_t samples,
                                                       REDAInlineListNode *next, int lost,
                                                       int32_t lostReason, int32_t failReason);
    [[gnu::noinline]] void toVirtualWriterQueue(Entry *e, int32_t samples);
    int handOver();
    void end(int result);
    [[gnu::cold, gnu::noinline]] void endFailed();
};

// Steps 8 to 10: the reserved room and the sample room. *failed says the
// call fails; the result is the call's when it does.
int Receive::limits(bool preStored, bool *failed) {
    *failed = false;
    const int32_t maxSamples = c->maxSamples;
    const int32_t perWriter = p().maxSamplesPerRemoteWriter;
    Room room{*receptionTime};
    if (reserved != -1 && w != nullptr) {
        const int32_t counted = reserved + w->virtualQueueSampleCount + w->heldSampleCount;
        c->totalSampleCount += counted - w->countedSampleCount;
        w->countedSampleCount = counted;
        if (perWriter != -1 && (perWriter < counted || counted < 0)) [[unlikely]] {
            out.reject(count, 4, lastKeyHash());
            refusedForRoom = true;
            refusedLimit = perWriter;
            *failed = true;
            return 0;
        }
        if (maxSamples != -1 && c->totalSampleCount > maxSamples) [[unlikely]] {
            if (!roomInTotal(room)) {
                *failed = true;
                return 0;
            }
        }
    }
    if (p().virtualWriterMode == 2 && perWriter >= 1 && w != nullptr &&
        perWriter < count + w->virtualQueueSampleCount) [[unlikely]] {
        out.reject(count, 4, lastKeyHash());
        *failed = true;
        return w->unordered ? 1 : 0;
    }
    if (maxSamples >= 0) {
        const int32_t adding = preStored ? 0 : count;
        if (int64_t{c->sampleCount} + adding > maxSamples) [[unlikely]] {
            if (!roomInQueue(room, adding)) {
                *failed = true;
                return 0;
            }
        }
    }
    return 1;
}

// The total count, reserved room included, is over max_samples: pruning,
// then room by history depth for KEEP_LAST. false when the DATA is refused.
bool Receive::roomInTotal(Room &room) {
    const int32_t maxSamples = c->maxSamples;
    const bool keepLast = p().history.kind == kKeepLast;
    const int32_t excess = c->totalSampleCount - maxSamples;
    room.pruneFailed = PRESCstReaderCollator_pruneAndUpdate(c, &room.now, excess, 0, nullptr, 0,
                                                            nullptr, 0, readConditionStates,
                                                            queryConditionStates, worker) == 0;
    if (c->totalSampleCount > maxSamples) {
        if (!keepLast || int64_t{count} + maxSamples < c->totalSampleCount) {
            refuse(2, 16);
            return false;
        }
        if (rejectable && newerThanHeld()) {
            refuse(2, 16);
            return false;
        }
        if (!makeRoomByHistory(c->totalSampleCount - maxSamples)) {
            refuse(2, 16);
            return false;
        }
        room.madeRoom = true;
        if (c->totalSampleCount > maxSamples) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entries");
            refuse(2, 16);
            return false;
        }
    }
    return true;
}

// The queue's samples and this DATA's are over max_samples.
bool Receive::roomInQueue(Room &room, int32_t adding) {
    const int32_t maxSamples = c->maxSamples;
    const bool keepLast = p().history.kind == kKeepLast;
    const int32_t excess = c->sampleCount + adding - maxSamples;
    if (!room.pruneFailed) {
        PRESCstReaderCollator_pruneAndUpdate(c, &room.now, excess, 0, nullptr, 0, nullptr, 0,
                                             readConditionStates, queryConditionStates, worker);
    }
    if (int64_t{c->sampleCount} + adding > maxSamples) {
        if (!keepLast && !room.madeRoom) {
            refuse(2, 16);
            return false;
        }
        if (keepLast) {
            if (rejectable && !room.madeRoom && newerThanHeld()) {
                refuse(2, 16);
                return false;
            }
            if (!makeRoomByHistory(c->sampleCount + adding - maxSamples)) {
                refuse(2, 16);
                return false;
            }
        }
        if (int64_t{c->sampleCount} + adding > maxSamples) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entries");
            refuse(2, 16);
            return false;
        }
    }
    return true;
}

bool Receive::instanceFull() {
    const int32_t limit = p().maxSamplesPerInstance;
    // A limit no lower than the queue's own cannot bind first: the queue's
    // limit has refused the sample already when an instance would be over.
    if (!rejectable || !w->resendsRefused || batch || limit < 1 ||
        (c->maxSamples >= 0 && limit >= c->maxSamples) || p().history.kind == kKeepLast ||
        (c->contentFilterPolicy != nullptr && c->contentFilterPolicy->enabled)) [[likely]] {
        return false;
    }
    const Entry *e = reinterpret_cast<const Entry *>(REDAInlineList_getFirst(&current));
    if (e == nullptr || e->node.next != nullptr || !e->validData ||
        (p().presentation.coherentAccess && !snIsUnknown(e->coherentSetSequenceNumber))) {
        return false;
    }
    // Below a sample already taken in, a refused one would be asked for
    // again at every HEARTBEAT whatever the room: it is held as before.
    const REDASequenceNumber &sn = received->sn;
    if (snCompare(sn, w->highestSequenceNumber) < 0) {
        return false;
    }
    PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstanceOfEntry(c, e);
    const MIGRtpsKeyHash &key = k != nullptr ? k->keyHash : e->keyHash;
    const bool pending = refusedPending(w);
    if (!pending || snCompare(sn, w->inOrderMark) <= 0) {
        const int64_t samples = pavo::pres::collator::sampleCountOf(e);
        int64_t used = instanceUse(c, w, k, e->keyHashKind != 0 ? &e->keyHash : nullptr);
        if (used + samples <= limit) {
            return false;
        }
        // Expired samples leave the instance first, as its commit would do.
        PRESCstReaderCollatorRegisteredKeyedEntry *r = k != nullptr ? k->registeredEntry : nullptr;
        if (r != nullptr && r->sampleCounts[1] > 0) {
            (void)PRESCstReaderCollator_pruneByInstance(
                c, r, receptionTime, static_cast<int32_t>(used + samples - limit),
                queryConditionStates, worker);
            used = instanceUse(c, w, k, e->keyHashKind != 0 ? &e->keyHash : nullptr);
            if (used + samples <= limit) {
                return false;
            }
        }
        w->instanceRoomRefused = 1;
        w->instanceRoomRefusedSn = sn;
        w->instanceRoomRefusedKey = key;
    }
    if (!pending || snCompare(sn, w->instanceRoomRefusedLast) > 0) {
        w->instanceRoomRefusedLast = sn;
    }
    // Refused for its instance's room, or as past the next number to commit
    // while refused ones wait, so that what the reader acknowledges stays
    // below the first of them.
    out.reject(count, 3, key);
    return true;
}

// Availability: an unordered or best-effort writer's samples are committed
// by their virtual writer, in virtual order, like an ordered writer's; the
// writer queue counts them while they wait.
void Receive::toVirtualWriterQueue(Entry *e, int32_t samples) {
    w->countedSampleCount += samples;
    int returned = 0;
    out.available(PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue(
        c, w, e, &returned, out.lostCount, out.lostReason, out.rejectedCount, out.rejectedReason,
        out.rejectedKeyHash, receptionTimestamp, receptionTime, readConditionStates,
        queryConditionStates, worker));
    if (returned) {
        w->countedSampleCount -= samples;
        c->totalSampleCount -= pavo::pres::collator::sampleCountOf(e);
        PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
    }
}

// The application queue did not take an entry: the rest of the DATA is
// lost with it.
int Receive::addToPolledFailed(Entry *e, int32_t samples, REDAInlineListNode *next, int lost,
                               int32_t lostReason, int32_t failReason) {
    if (lost) {
        int32_t rest = samples;
        for (REDAInlineListNode *r = next; r != nullptr; r = r->next) {
            rest += pavo::pres::collator::sampleCountOf(reinterpret_cast<Entry *>(r));
        }
        out.lose(rest, lostReason);
    }
    if (failReason == 2) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
    } else {
        PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
    }
    c->totalSampleCount -= pavo::pres::collator::sampleCountOf(e);
    PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
    if (out.dataAvailable != nullptr) {
        *out.dataAvailable = 0;
    }
    return 0;
}

// Step 12: each entry to the writer queue's held entries or the application
// queue.
int Receive::handOver() {
    const Entry *first = reinterpret_cast<const Entry *>(REDAInlineList_getFirst(&current));
    if (first == nullptr) [[unlikely]] {
        return 1;
    }
    if (!rejectable && p().presentation.coherentAccess &&
        !snIsUnknown(first->coherentSetSequenceNumber)) [[unlikely]] {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                          "coherent set from an unordered or best-effort writer");
        return 0;
    }
    if (inlineQosBits != nullptr) {
        *inlineQosBits = static_cast<int32_t>(first->inlineQosPresent);
    }
    int32_t handedToApplication = 0;
    bool committed = false;
    REDAInlineListNode *n = REDAInlineList_getFirst(&current);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *e = reinterpret_cast<Entry *>(n);
        const int32_t samples = pavo::pres::collator::sampleCountOf(e);
        const bool unheld = rejectable && unheldCommit(e);
        REDAInlineList_removeNodeEA(&current, n);
        e->remoteWriterQueue = w;
        if (unheld) {
            // Counted as held while the commit takes it, as in the walk.
            countHeld(samples);
            if (!commitUnheld(e)) {
                PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
                return 0;
            }
            committed = true;
            n = next;
            continue;
        }
        if (rejectable) {
            // In order, the entry follows every held one: it goes at the end
            // without a search.
            int existed = 0;
            const REDASkiplistNode *last = w->entries.last;
            REDASkiplistNode *node =
                last == nullptr || PRESCstReaderCollatorEntry_compare(last->userData, e) < 0
                    ? REDASkiplist_addNonExistingNodeAtEndEA(&w->entries, e, 0, 0)
                    : REDASkiplist_assertNodeEA(&w->entries, &existed, e, 0, 0);
            if (existed) [[unlikely]] {
                PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_CREATED_s, "node");
                PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
                n = next;
                continue;
            }
            if (node == nullptr) [[unlikely]] {
                PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "node");
                PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
                return 0;
            }
            countHeld(samples);
            n = next;
            continue;
        }
        c->totalSampleCount += samples;
        if (p().virtualWriterMode == 2 && c->virtualWriterList != nullptr && w != nullptr) {
            toVirtualWriterQueue(e, samples);
            n = next;
            continue;
        }
        int32_t failReason = 0;
        int returnEntry = 0;
        int available = 0;
        int lost = 0;
        int32_t lostReason = 0;
        int rejected = 0;
        int32_t rejectedReason = 0;
        MIGRtpsKeyHash rejectedKeyHash{};
        const int result = PRESCstReaderCollator_addCollatorEntryToPolled(
            c, &failReason, &returnEntry, &available, &lost, &lostReason, &rejected,
            &rejectedReason, &rejectedKeyHash, e, receptionTimestamp, receptionTime, w, nullptr,
            readConditionStates, queryConditionStates, worker);
        if (rejected) [[unlikely]] {
            out.reject(samples, rejectedReason, rejectedKeyHash);
        }
        if (result != 1) [[unlikely]] {
            return addToPolledFailed(e, samples, next, lost, lostReason, failReason);
        }
        handedToApplication += samples;
        if (lost) [[unlikely]] {
            out.lose(samples, lostReason);
        }
        out.available(available);
        if (returnEntry) [[unlikely]] {
            c->totalSampleCount -= pavo::pres::collator::sampleCountOf(e);
            PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
        }
        n = next;
    }
    if (rejectable && !committed) {
        if (gapSkip && firstRelevantAfter != nullptr) {
            advanceFirstRelevant(*firstRelevantAfter);
        }
        commitFrom(commitPoint());
    }
    if (batch) [[unlikely]] {
        const int32_t largest = rejectable ? count : count - handedToApplication;
        if (largest > w->largestBatch) {
            w->largestBatch = largest;
        }
        if (largest > c->largestBatch) {
            c->largestBatch = largest;
        }
    }
    return 1;
}

void Receive::end(int result) {
    if (received != nullptr && decoded) {
        received->serializedData = savedPayload;
        if (!PRESReaderQueue_returnUncompressedSampleBuffer(&c->base)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "uncompressed sample buffer");
        }
        PRESReaderQueue_returnDecodeBuffer(&c->base);
    }
    if (result == 0) [[unlikely]] {
        endFailed();
    }
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
}

// The call fails: its entries go back and the counts are as before it.
void Receive::endFailed() {
    PRESCstReaderCollator_returnCurrentEntries(c, &current, nullptr, nullptr, worker);
    if (w != nullptr) {
        c->totalSampleCount += savedCounted - w->countedSampleCount;
        w->countedSampleCount = savedCounted;
    }
    if (batch && c->maxSamples != -1 && c->maxSamples < count &&
        (out.lastRejectedReason() == 2 || out.lastLostReason() == 16)) {
        batchWarning(out.lastRejectedReason() == 2 ? "rejected" : "lost", count, "max_samples",
                     c->maxSamples);
    }
}

// Step 4: the DATA is over the samples-per-writer limit.
int Receive::overWriterLimit(int32_t perWriter) {
    int result = 1;
    if (!rejectable) {
        out.exceeded(1);
        out.lose(count, 6);
    } else {
        readSetBeforeStore(false);
        (void)endHeldSetBefore();
        const REDASequenceNumber &set = received->coherentSetSn;
        const bool ahead = !snIsUnknown(set) && snCompare(set, w->nextCommittalSequenceNumber) > 0;
        if (!ahead && !snIsUnknown(set)) {
            w->incompleteSetBound = pavo::pres::collator::nextSn(set);
        }
        commitFrom(commitPoint());
        if (!ahead) {
            out.exceeded(1);
            out.lose(count, 6);
        } else {
            result = 0;
        }
    }
    if (batch && (out.lastRejectedReason() == 4 || out.lastLostReason() == 6)) {
        batchWarning(result == 1 ? "lost" : "rejected", count, "max_samples_per_remote_writer",
                     perWriter);
    }
    end(1);
    return result;
}

// Step 5 failed: the DATA could not be decoded or uncompressed. A refused
// security decode leaves the DATA to come again; any other failure is lost.
int Receive::decodeFailed(int32_t reason) {
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                              "Failed to decode and/or uncompress sample.\n");
    if (reason == PRES_READER_QUEUE_DECODE_REASON_SECURITY) {
        if (rejectable) {
            MIGRtpsKeyHash kh{};
            if (!PRESCstReaderCollator_getLastInstanceKeyHash(c, &kh, w, received, nullptr,
                                                              worker)) {
                PRESLog_template(
                    MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                    "Last instance keyhash, likely because the sample was encrypted.\n");
            }
            out.reject(count, 6, kh);
        } else {
            out.lose(count, 14);
        }
    } else if (reason == PRES_READER_QUEUE_DECODE_REASON_FAILURE) {
        // A payload that cannot be uncompressed stays so however often the
        // writer sends it: refusing it would hold the writer's later numbers
        // back for good, so it is lost and the stream goes on past it (held
        // off only while its coherent set waits behind sets still open).
        readSetBeforeStore(false);
        if (refuseLostMember()) {
            refuseUndecodable();
            end(0);
            return 0;
        }
        if (rejectable) {
            commitFrom(commitPoint());
        }
        out.lose(count, 14);
        end(1);
        return 1;
    }
    end(0);
    return 0;
}

// Step 6, when the queue is full for KEEP_LAST: the entries are made before
// the limits, so that the limits see what the DATA really adds. -1 goes on
// to the limits; another value is the call's result.
int Receive::preStore(bool *preStored) {
    int32_t failKind = 5;
    int32_t stored = 0;
    int32_t lost = 0;
    int32_t lostReason = 0;
    if (!PRESCstReaderCollator_storeSampleToEntry(c, &failKind, &stored, &current, &lost,
                                                  &lostReason, w, received, local, strength,
                                                  batch ? 1 : 0, 1, 1, 0, participant, worker)) {
        if (failKind != 3) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entries");
        }
        out.exceeded(PRESCstReaderCollator_totalSampleCountsExceeded(c, w, reserved));
        if (lost > 0) {
            out.lose(lost, lostReason);
        }
        end(1);
        return 1;
    }
    if (lost > 0) {
        out.lose(lost, lostReason);
    }
    if (stored == 0) {
        PRESCstReaderCollator_returnCurrentEntries(c, &current, nullptr, nullptr, worker);
        out.exceeded(PRESCstReaderCollator_totalSampleCountsExceeded(c, w, reserved));
        end(1);
        return 1;
    }
    count = stored;
    *preStored = true;
    return -1;
}

// Step 7: the counts would overflow.
int Receive::exhausted() {
    PRESLog_exceptionTemplate(
        kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
        "Queue resources have been exhausted. Cannot add %d samples to the queue. There are "
        "already %d samples and %d total samples (which includes reserved samples for "
        "out-of-order delivery).",
        count, c->sampleCount, c->totalSampleCount);
    end(0);
    return 0;
}

int Receive::run() {
    REDAInlineList_initialize(&current);
    batch = isBatch(received);
    if (received != nullptr) {
        if (batch) {
            count = p().acceptWriterRemovedBatchSamples ? received->batchLastSnOffset + 1
                                                        : received->batchSampleCount;
        } else {
            count = 1;
        }
    }
    // Step 3: local data goes in as from an unordered writer.
    if (p().reliability.kind == kReliable && w != nullptr && !w->unordered && received != nullptr) {
        rejectable = true;
        if (reserved == -1) {
            if (!c->reservedCountGiven) {
                reserved = 1;
            }
        } else {
            c->reservedCountGiven = 1;
        }
        if (firstRelevantBefore != nullptr) {
            advanceFirstRelevant(*firstRelevantBefore);
            if (firstRelevantAfter != nullptr) {
                gapSkip = REDASequenceNumber_toInt64(firstRelevantAfter) >
                          REDASequenceNumber_toInt64(firstRelevantBefore) + 1;
            }
        }
    }
    // Step 4: the samples-per-writer limit.
    const int32_t perWriter = p().maxSamplesPerRemoteWriter;
    if (perWriter != -1 && (perWriter < count || count < 0)) [[unlikely]] {
        return overWriterLimit(perWriter);
    }
    // Step 5: decoding.
    savedCounted = w != nullptr ? w->countedSampleCount : 0;
    savedTotal = c->totalSampleCount;
    if (received != nullptr) {
        savedPayload = received->serializedData;
        int32_t reason = 0;
        if (!PRESReaderQueue_decodeAndUncompress(&c->base, &reason, c->stream, received,
                                                 remoteCryptoHandle, worker)) [[unlikely]] {
            return decodeFailed(reason);
        }
        decoded = true;
    }
    // Step 6: the pre-store pass.
    bool preStored = false;
    if (p().history.kind == kKeepLast && c->maxSamples >= 0 &&
        int64_t{count} + c->totalSampleCount > c->maxSamples) [[unlikely]] {
        const int result = preStore(&preStored);
        if (result >= 0) {
            return result;
        }
    }
    // Step 7: the overflow guard.
    if (int64_t{count} + c->sampleCount > kInt32Max ||
        int64_t{count} + c->totalSampleCount > kInt32Max) [[unlikely]] {
        return exhausted();
    }
    // Steps 8 to 10.
    bool failed = false;
    const int limitResult = limits(preStored, &failed);
    if (failed) {
        end(limitResult);
        if (refusedForRoom) [[unlikely]] {
            readSetBeforeStore(preStored);
        }
        if (refusedForRoom && endHeldSetBefore()) [[unlikely]] {
            // The counts are as before the call: the commit takes the set
            // as a later commit call would.
            commitFrom(commitPoint());
            if (readConditionStates != nullptr) {
                *readConditionStates = c->readConditionStates;
            }
        }
        return limitResult;
    }
    // Step 11: the entries.
    int32_t failKind = 5;
    int32_t lost = 0;
    int32_t lostReason = 0;
    int32_t stored = 0;
    const int storedOk = PRESCstReaderCollator_storeSampleToEntry(
        c, &failKind, &stored, &current, &lost, &lostReason, w, received, local, strength,
        batch ? 1 : 0, 0, preStored ? 0 : 1, 1, participant, worker);
    if (lost > 0) [[unlikely]] {
        if (refuseLostMember()) {
            refuseUndecodable();
            end(0);
            return 0;
        }
        out.lose(lost, lostReason);
    }
    if (!storedOk) [[unlikely]] {
        if (failKind != 3) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entries");
        }
        end(1);
        return 1;
    }
    if (instanceFull()) [[unlikely]] {
        end(0);
        return 0;
    }
    // Step 12.
    if (!handOver()) [[unlikely]] {
        end(0);
        return 0;
    }
    // Step 13.
    if (received != nullptr && w != nullptr &&
        snCompare(received->sn, w->highestSequenceNumber) > 0) {
        w->highestSequenceNumber = received->sn;
    }
    end(1);
    return 1;
}

} // namespace

extern "C" {

int PRESCstReaderCollator_newData(
    PRESCstReaderCollator *c, int32_t *dataAvailable, int32_t *samplesExceeded, int32_t *lostCount,
    int32_t *lostReason, int32_t *rejectedCount, int32_t *rejectedReason,
    MIGRtpsKeyHash *rejectedKeyHash, int32_t *inlineQosBits, Writer *w,
    const REDASequenceNumber *firstRelevantBefore, const REDASequenceNumber *firstRelevantAfter,
    MIGReceivedSample *received, const PRESPsReaderLocalData *local, void *remoteCryptoHandle,
    int32_t ownershipStrength, int32_t reservedCount, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    PRESParticipant *participant, REDAWorker *worker) {
    Receive r{c,
              Outputs{dataAvailable, samplesExceeded, lostCount, lostReason, rejectedCount,
                      rejectedReason, rejectedKeyHash},
              inlineQosBits,
              w,
              firstRelevantBefore,
              firstRelevantAfter,
              received,
              local,
              remoteCryptoHandle,
              ownershipStrength,
              reservedCount,
              receptionTimestamp,
              receptionTime,
              readConditionStates,
              queryConditionStates,
              participant,
              worker};
    r.out.clear();
    if (w == nullptr || (received == nullptr && local == nullptr)) [[unlikely]] {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "no writer queue or sample");
        r.end(1);
        return 0;
    }
    return r.run();
}

int PRESCstReaderCollator_newAnonData(PRESCstReaderCollator *c, int32_t *dataAvailable,
                                      int32_t *lostCount, int32_t *lostReason,
                                      int32_t *rejectedCount, int32_t *rejectedReason,
                                      MIGRtpsKeyHash *rejectedKeyHash, MIGReceivedSample *received,
                                      const MOXNtpTime *receptionTimestamp,
                                      const MOXNtpTime *receptionTime,
                                      uint32_t *readConditionStates, uint32_t *queryConditionStates,
                                      PRESParticipant *participant, REDAWorker *worker) {
    const Outputs out{dataAvailable, nullptr,        lostCount,      lostReason,
                      rejectedCount, rejectedReason, rejectedKeyHash};
    const auto finish = [&](int result) {
        if (readConditionStates != nullptr) {
            *readConditionStates = c->readConditionStates;
        }
        return result;
    };
    if (dataAvailable != nullptr) {
        *dataAvailable = 0;
    }
    if (lostCount != nullptr) {
        *lostCount = 0;
    }
    if (rejectedCount != nullptr) {
        *rejectedCount = 0;
    }
    if (received == nullptr) {
        return finish(0);
    }
    // Step 1: the regular path already delivered it.
    Writer *known = PRESCstReaderCollator_findRemoteWriterQueue(
        c, &received->senderGuid,
        PRES_CST_READER_COLLATOR_ACTIVE_WRITERS | PRES_CST_READER_COLLATOR_INACTIVE_WRITERS);
    if (known != nullptr && snCompare(known->highestSequenceNumber, received->sn) >= 0) {
        return finish(0);
    }
    // Step 3.
    const REDABuffer savedPayload = received->serializedData;
    int32_t reason = 0;
    if (!PRESReaderQueue_decodeAndUncompress(&c->base, &reason, c->stream, received, nullptr,
                                             worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE, "%s",
                                  "Failed to decode and/or uncompress sample.\n");
        return finish(0);
    }
    const auto restore = [&](int result) {
        received->serializedData = savedPayload;
        if (!PRESReaderQueue_returnUncompressedSampleBuffer(&c->base)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "uncompressed sample buffer");
        }
        PRESReaderQueue_returnDecodeBuffer(&c->base);
        return finish(result);
    };
    const uint32_t builtin = c->property.readerGuid.objectId & ~0x40u;
    const auto deserializeWarning = [&]() {
        if (builtin == 0x00010087u) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "FAILED TO DESERIALIZE %s",
                "This might happen if you mix DomainParticipants with different Participant "
                "Discovery Plugins (for example, Simple Participant Discovery and Tarnwick "
                "Participant Discovery) in the same Domain ID. Make sure all of your "
                "DomainParticiants use the same Participant Discovery Plugin.");
        }
    };
    // Step 4.
    const bool valid = (received->submessageFlags & 0x04u) != 0;
    const bool keyOnly = !valid && (received->submessageFlags & 0x08u) != 0;
    int32_t failKind = 0;
    Entry *e = PRESCstReaderCollator_getCollatorEntry(c, &failKind, 1, valid ? 1 : 0,
                                                      keyOnly ? 1 : 0, 1, 1);
    if (e == nullptr) {
        if (failKind == 1) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
            if (c->property.reliability.kind == kReliable) {
                MIGRtpsKeyHash kh{};
                if (!PRESCstReaderCollator_getLastInstanceKeyHash(c, &kh, nullptr, received,
                                                                  nullptr, worker)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getLastInstanceKeyHash");
                }
                out.reject(1, 2, kh);
            } else {
                out.lose(1, 16);
            }
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        }
        return restore(0);
    }
    // Step 5.
    MOXCdrStream_setBuffer(c->stream, received->serializedData.pointer,
                           received->serializedData.length > 0
                               ? static_cast<uint32_t>(received->serializedData.length)
                               : 0);
    c->stream->endian =
        (received->submessageFlags & 1u) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    c->stream->needByteSwap = c->stream->endian != c->stream->nativeEndian;
    int32_t qosKind = 0;
    if (!PRESCstReaderCollator_storeInlineQos(c, &qosKind, e, received, nullptr, nullptr,
                                              participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "store inline QoS");
        deserializeWarning();
        PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
        return restore(0);
    }
    PRESCstReaderCollatorSample *s = &e->firstSample;
    e->sequenceNumber = received->sn;
    e->ownershipStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    e->writerGuid = received->senderGuid;
    if (received->sourceTimestampPresent && received->sourceTimestamp != nullptr) {
        s->sourceTimestamp = *received->sourceTimestamp;
        s->sourceTimestampSet = 1;
    }
    s->filterResult = e->filterSignatureResult;
    s->sequenceNumber = pavo::pres::collator::snIsUnknown(received->secondSn) ||
                                (received->secondSn.high == 0 && received->secondSn.low == 0)
                            ? received->sn
                            : received->secondSn;
    const REDASequenceNumber &original = e->originalSequenceNumber;
    s->virtualSequenceNumber =
        (original.high == 0 && original.low == 0) ? s->sequenceNumber : original;
    s->relatedOriginalWriterGuid = e->relatedOriginalWriterGuid;
    s->relatedOriginalSequenceNumber = e->relatedOriginalSequenceNumber;
    s->relatedReaderGuid = e->relatedReaderGuid;
    s->relatedSourceGuid = e->relatedSourceGuid;
    s->sourceGuid = e->sourceGuid;
    // Step 6.
    if (valid || keyOnly) {
        int deserializationFailed = 0;
        PRESCstReaderCollatorKeyedEntry *cached = nullptr;
        if (!PRESCstReaderCollator_storeSampleData(c, &failKind, &deserializationFailed, &cached, 0,
                                                   s, &e->keyHash, received, nullptr,
                                                   received->serializedData.length) ||
            deserializationFailed) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store sampleData");
            deserializeWarning();
            PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
            return restore(0);
        }
    }
    // Step 7.
    ++c->totalSampleCount;
    unsigned char source[16];
    PRESOctetGuid octets{};
    PRESOctetGuid_from_mig_guid(&octets, &received->senderGuid);
    std::memcpy(source, octets.value, sizeof(source));
    int32_t failReason = 0;
    int returnEntry = 0;
    int available = 0;
    int lost = 0;
    int32_t entryLostReason = 0;
    int rejected = 0;
    int32_t entryRejectedReason = 0;
    MIGRtpsKeyHash entryRejectedKeyHash{};
    const int result = PRESCstReaderCollator_addCollatorEntryToPolled(
        c, &failReason, &returnEntry, &available, &lost, &entryLostReason, &rejected,
        &entryRejectedReason, &entryRejectedKeyHash, e, receptionTimestamp, receptionTime, nullptr,
        source, readConditionStates, queryConditionStates, worker);
    if (result == 1) {
        // The sender's queue was made while its samples still come this
        // way (its match below the service is not complete yet): it holds
        // the instance, as it holds those its samples reached before.
        if (known != nullptr && (e->lifecycleBits & kUnregisteredBit) == 0) {
            PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstanceOfEntry(c, e);
            if (k != nullptr && k->registeredEntry != nullptr &&
                PRESCstReaderCollator_assertRemoteWriterInstance(c, k->registeredEntry, known) ==
                    nullptr) {
                PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                             "assert remote writer instance");
            }
        }
        if (returnEntry) {
            c->totalSampleCount -= pavo::pres::collator::sampleCountOf(e);
            PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
        }
        if (rejected) {
            out.reject(1, entryRejectedReason, entryRejectedKeyHash);
        }
        if (lost) {
            out.lose(1, entryLostReason);
        }
        out.available(available);
        c->anonymousSampleSeen = 1;
        return restore(1);
    }
    if (rejected) {
        out.reject(1, entryRejectedReason, entryRejectedKeyHash);
    }
    if (failReason == 2) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
    } else {
        PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
    }
    c->totalSampleCount -= pavo::pres::collator::sampleCountOf(e);
    PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
    return restore(0);
}

int32_t PRESCstReaderCollator_getFreeCount(PRESCstReaderCollator *c, Writer *w,
                                           REDAWorker * /*worker*/) {
    const int32_t perWriter = c->property.maxSamplesPerRemoteWriter;
    int64_t writerRoom = perWriter == -1 ? kInt32Max : int64_t{perWriter} - w->countedSampleCount;
    if (perWriter != -1 && w->largestBatch > 1) {
        writerRoom /= w->largestBatch;
    }
    int64_t queueRoom = kInt32Max;
    if (c->maxSamples != -1) {
        queueRoom = int64_t{c->maxSamples} - c->totalSampleCount;
        if (c->property.history.kind == kKeepLast) {
            queueRoom += c->polledCount;
        }
        if (c->largestBatch > 1) {
            queueRoom /= c->largestBatch;
        }
    }
    int64_t room = writerRoom < queueRoom ? writerRoom : queueRoom;
    const int32_t perInstance = c->property.maxSamplesPerInstance;
    if (w->instanceRoomRefused && perInstance >= 1) {
        // Samples were refused for their instance's room: while the first
        // of them still finds its instance full, ask for nothing (the answer
        // to each repair would be the same request); else for no more than
        // the instances holding samples have room for past what the writer
        // queue holds, and one new instance's worth.
        if (refusedPending(w) && snCompare(w->instanceRoomRefusedSn, w->inOrderMark) == 0) {
            const MIGRtpsKeyHash &key = w->instanceRoomRefusedKey;
            if (instanceUse(c, w, findPrimary(c, key), &key) >= perInstance) {
                return 0;
            }
        }
        const int64_t held = w->heldSampleCount > 0 ? w->heldSampleCount : 0;
        int64_t instanceRoom = perInstance;
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&c->instanceList);
             n != nullptr && instanceRoom - held < room; n = n->next) {
            const auto *r = reinterpret_cast<const PRESCstReaderCollatorRegisteredKeyedEntry *>(n);
            if (r->sampleCounts[1] < perInstance) {
                instanceRoom += perInstance - r->sampleCounts[1];
            }
        }
        if (instanceRoom - held < room) {
            room = instanceRoom - held;
        }
    }
    if (room <= 0 && waitsForSetEnd(c, w)) {
        // The room would have the reader ask for nothing, and what it waits
        // for would never come: one sample is asked for, whose refusal ends
        // the set (endLastHeldSet) so that the commit frees the room.
        room = 1;
    }
    if (room < 0) {
        room = 0;
    }
    return static_cast<int32_t>(room > kInt32Max ? kInt32Max : room);
}

int PRESCstReaderCollator_totalSampleCountsExceeded(PRESCstReaderCollator *c, Writer *w,
                                                    int32_t reservedCount) {
    if (reservedCount == -1 || w == nullptr) {
        return 0;
    }
    const int64_t n = int64_t{reservedCount} + w->virtualQueueSampleCount + w->heldSampleCount;
    const int32_t perWriter = c->property.maxSamplesPerRemoteWriter;
    if (perWriter != -1 && (perWriter < n || n < 0)) {
        return 1;
    }
    const int64_t total = n + c->totalSampleCount - w->countedSampleCount;
    if (c->maxSamples != -1 && (c->maxSamples < total || total < 0)) {
        return 1;
    }
    return 0;
}

void PRESCstReaderCollator_returnCurrentEntries(PRESCstReaderCollator *c, REDAInlineList *list,
                                                Entry *first, REDASkiplist *skiplist,
                                                REDAWorker *worker) {
    REDAInlineListNode *n = first != nullptr ? &first->node : REDAInlineList_getFirst(list);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *e = reinterpret_cast<Entry *>(n);
        REDAInlineList_removeNodeEA(list, n);
        if (skiplist != nullptr) {
            REDASkiplist_removeNodeEA(skiplist, e);
        }
        PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
        n = next;
    }
}

} // extern "C"
