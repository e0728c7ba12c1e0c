// Making one entry of the keyed reader queue visible: the ownership, order,
// filter and depth rules an entry passes on its way, its instance's state
// change, and its place in the instance and the application queue; or its
// drop, with its dispose and unregister effects applied.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "pres/generationCount.hpp"
#include "pres/pres_signature.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"

using pavo::pres::collator::carriesAnything;
using pavo::pres::collator::compareGuid;
using pavo::pres::collator::findPrimary;
using pavo::pres::collator::firstSampleOf;
using pavo::pres::collator::isZeroGuid;
using pavo::pres::collator::kSubmodule;
using pavo::pres::collator::lastSampleOf;
using pavo::pres::collator::sampleCountOf;
using pavo::pres::collator::snIsUnknown;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Keyed = PRESCstReaderCollatorKeyedEntry;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
using Writer = PRESCstReaderCollatorRemoteWriterQueue;
using Filter = PRESCstReaderCollatorQueryConditionContentFilterEntry;

// These values are compared with fields of the queue's property, so they have to agree with the
// numbering used there.
constexpr int32_t kReliable = 2;
constexpr int32_t kExclusive = 1;
constexpr int32_t kKeepLast = 0;
constexpr int32_t kBySourceTimestamp = 1;
constexpr int32_t kRecoverInstanceState = 1;
// A second way to say "no limit" for the total instances, next to -1; finishInstances tests for
// both.
constexpr int32_t kUnlimitedTotal = 0x7FFFFFFF;
// The two lifecycle values are bits and can be set together, giving 3. Code that tests with ==
// means exactly that combination, while code that tests with & also accepts the other bit.
constexpr int32_t kUnregistered = 1;
constexpr int32_t kDisposed = 2;

// Zero stands for "not set" here: no minimum separation, or no data yet since the last reset of
// lastDataTime.
bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

// What the dispose and unregister actions read of an entry, kept apart
// from the entry: the entry may expire while its instance is re-timed.
struct ActionsOf {
    int32_t lifecycleBits;
    bool hasFirst = false;
    MOXNtpTime sourceTimestamp{0, 0};
    int32_t sourceTimestampSet = 0;
    bool hasSignature = false;
    PRESSampleSignature signature{};

    explicit ActionsOf(const Entry *e) : lifecycleBits(e->lifecycleBits) {
        // Without a sample hasFirst stays false, and run() then builds an empty list. The handler
        // can so tell "no sample" from a sample whose timestamp is zero.
        if (const Sample *s = firstSampleOf(e)) {
            hasFirst = true;
            sourceTimestamp = s->sourceTimestamp;
            sourceTimestampSet = s->sourceTimestampSet;
        }
        if (e->sampleSignature != nullptr) {
            hasSignature = true;
            signature = *e->sampleSignature;
        }
    }

    void run(PRESCstReaderCollator *c, Registered *r, const MOXNtpTime *receptionTimestamp,
             const MOXNtpTime *receptionTime, Writer *w, uint32_t *changes,
             REDAWorker *worker) const {
        Entry proxy{};
        proxy.lifecycleBits = lifecycleBits;
        REDAInlineList_initialize(&proxy.samples);
        Sample first{};
        if (hasFirst) {
            first.sourceTimestamp = sourceTimestamp;
            first.sourceTimestampSet = sourceTimestampSet;
            REDAInlineList_addNodeToBackEA(&proxy.samples, &first.node);
        }
        // The method is const, so its signature member is const as well; the local copy supplies a
        // pointer to a signature that may be written.
        PRESSampleSignature copy = signature;
        proxy.sampleSignature = hasSignature ? &copy : nullptr;
        PRESCstReaderCollator_handleDisposeUnregisterActions(
            c, &proxy, r, receptionTimestamp, receptionTime, w, nullptr, changes, worker);
    }
};

// One call of the make-visible step.
struct Step {
    // The first eight fields are filled by position in
    // PRESCstReaderCollator_addCollatorEntryToPolled. Two neighbours, receptionTimestamp and
    // receptionTime, have the same type, so swapping them would still compile and would exchange
    // the two clocks.
    PRESCstReaderCollator *c;
    Entry *e;
    Writer *w;
    const MOXNtpTime *receptionTimestamp;
    const MOXNtpTime *receptionTime;
    const unsigned char *anonymousSource;
    uint32_t *changes;
    REDAWorker *worker;

    // Stays 0 without a failure. 1 means the instance was full, 2 stands for the other failures:
    // adding, indexing, filtering or removing an instance.
    int32_t failReason = 0;
    bool returnEntry = false;
    bool lost = false;
    int32_t lostReason = 0;
    bool rejected = false;
    int32_t rejectedReason = 0;
    MIGRtpsKeyHash rejectedKeyHash{};

    // May dangle once a step has removed instances. Code that runs after such a step gets it
    // through refind().
    Keyed *k = nullptr;
    MIGRtpsKeyHash key{}; // of k, to find it again after steps that may purge it
    bool registeredNow = false;
    bool created = false;
    bool stateChanged = false;
    // Mode and delay belong together. They keep these defaults unless indexAndStamp turns the
    // instance disposed, and runActions hands them to the pruning.
    int32_t pruneMode = PRES_INSTANCE_STATE_ALIVE;
    const MOXNtpTime *pruneDelay = nullptr;
    // Shared by the filter evaluations of all the entry's samples and given back once at the end
    // of the call.
    PRESCstReaderCollatorSerializationCache cache{};

    const PRESCstReaderCollatorProperty &p() const { return c->property; }
    Registered *r() const { return k != nullptr ? k->registeredEntry : nullptr; }
    bool reliableOrdered() const {
        return p().reliability.kind == kReliable && (w == nullptr || !w->unordered);
    }

    // The value 1 means the entry is finished with, and a visible entry ends with it too. The two
    // differ in returnEntry, which hands a dropped entry back to the caller.
    int dropped() {
        returnEntry = true;
        return 1;
    }
    // The value 0 means the entry was not settled: its numbers are not recorded as committed and
    // the writer's record is not updated.
    int held() { return 0; }
    // The instance could not take the entry for a reason other than its
    // sample limit: a retry may succeed.
    int addFailed() {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "keyed entry");
        returnEntry = true;
        failReason = 2;
        return held();
    }
    // Only notes the loss; the calling step still chooses its result. At the end of the call a
    // lost entry also gets returnEntry set.
    void lose(int32_t reason) {
        lost = true;
        lostReason = reason;
    }
    // The queue's removal counter works as a version for the pointer k: as long as the counter has
    // not moved, no instance has gone and k still holds.
    uint64_t removalsWhenFound = 0;
    // The instance the virtual writer's step found, for findInstance while
    // no instance has gone since.
    Keyed *seenInstance = nullptr;
    uint64_t removalsWhenSeen = 0;
    // If the counter was 7 when k was found and is still 7, k is returned at no cost. If it is 8,
    // some instance went, perhaps this one, so k is looked up again by the saved key and may come
    // back null.
    Keyed *refind() {
        if (k == nullptr || c->instanceRemovalCount == removalsWhenFound) {
            return k;
        }
        k = findPrimary(c, key);
        removalsWhenFound = c->instanceRemovalCount;
        return k;
    }

    // The writer leaves the instance when the entry unregisters it.
    void unregisterHandling() {
        // Does nothing without a writer, without the unregister bit or without a registered
        // instance, so the drop paths can call it for any entry.
        if (w == nullptr || (e->lifecycleBits & kUnregistered) == 0 || r() == nullptr) {
            return;
        }
        // The source timestamp is handed on as a null pointer when the entry has no sample or the
        // sample has no timestamp, so that an unset value is not taken for a real time.
        const Sample *first = firstSampleOf(e);
        PRESCstReaderCollator_removeRemoteWriterInstance(
            c, r(), w,
            first != nullptr && first->sourceTimestampSet ? &first->sourceTimestamp : nullptr,
            receptionTimestamp, receptionTime, nullptr, changes, e->sampleSignature, worker);
    }
    // The data is refused, but the writer's leaving is still true and has to reach the instance.
    // Otherwise the instance would go on counting a writer that has left.
    int droppedWithUnregister() {
        unregisterHandling();
        return dropped();
    }
    int droppedWithActions() {
        // Unlike droppedWithUnregister this also applies a dispose. It is used where the data is
        // unwanted by a filter but the change of state still concerns the reader.
        if (e->lifecycleBits != 0 && r() != nullptr) {
            PRESCstReaderCollator_handleDisposeUnregisterActions(
                c, e, r(), receptionTimestamp, receptionTime, w, nullptr, changes, worker);
        }
        return dropped();
    }

    // Out of the entry before it is visible; the sample leaves the counts
    // it was in.
    void removeSample(Sample *s) {
        // The sample is unlinked before it is returned, and must not be touched afterwards. Loops
        // that call this therefore read the next node first.
        REDAInlineList_removeNodeEA(&e->samples, &s->node);
        PRESCstReaderCollator_returnCollatorSample(c, e, s, worker);
        // An entry that was not counted must not lower the totals. The copy in the cache status is
        // set from the queue's own counter, so the two stay equal.
        if (e->countedInSampleCount) {
            --c->sampleCount;
            c->base.cacheStatus->sampleCount = c->sampleCount;
            --c->totalSampleCount;
        }
    }

    // The three owner fields describe one writer and are written together. There must be a writer:
    // w is used unchecked.
    void setOwner(Keyed *instance) const {
        instance->ownerGuid = w->writerGuid;
        instance->ownerVirtualGuid = w->virtualGuid;
        instance->ownerStrength = w->ownershipStrength;
    }

    // A changed strength moves the writer's instances with a finite
    // deadline at once.
    void applyStrength() {
        // The new strength is stored in the writer even if the entry itself is dropped later,
        // because screen() calls this before the other checks.
        if (w == nullptr || p().ownershipKind != kExclusive ||
            e->ownershipStrength == w->ownershipStrength) {
            return;
        }
        const bool increase = e->ownershipStrength > w->ownershipStrength;
        w->ownershipStrength = e->ownershipStrength;
        // Without a finite deadline the instances are left as they are, and ownershipAccepts
        // brings the owner's strength up to date when the owner next writes to the instance.
        if (!c->deadlineFinite) {
            return;
        }
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&w->instances); n != nullptr;
             n = n->next) {
            auto *touch = reinterpret_cast<PRESCstReaderCollatorRemoteWriterInstance *>(n);
            if (touch->remoteWriterEntry == nullptr ||
                touch->remoteWriterEntry->notOwnerCandidate) {
                continue;
            }
            Keyed *instance = touch->instance;
            const bool owns = compareGuid(instance->ownerGuid, w->writerGuid) == 0;
            // The owner is included, since its stored strength has to rise as well; any other
            // instance is taken over if the writer now wins it.
            if (increase &&
                (owns || PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(w, instance))) {
                setOwner(instance);
            } else if (!increase && owns) {
                // The writer stays a candidate (argument 0), as it may still be the best. Falling
                // from 10 to 4 it loses to a rival of strength 6 but stays the owner against one
                // of 3.
                PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(instance, 0);
            }
        }
    }

    // false when the entry is refused.
    bool ownershipAccepts() {
        if (p().ownershipKind != kExclusive) [[likely]] {
            return true;
        }
        // Without a writer there is no strength to compare, so the entry passes only while nobody
        // owns the instance.
        if (w == nullptr) {
            return isZeroGuid(k->ownerGuid);
        }
        // The owner is accepted as it is. Its strength is refreshed here only when applyStrength
        // did not do so for the instances, which is the case without a finite deadline.
        if (compareGuid(k->ownerGuid, w->writerGuid) == 0) {
            if (!c->deadlineFinite) {
                k->ownerStrength = w->ownershipStrength;
            }
            return true;
        }
        if (PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(w, k)) {
            setOwner(k);
            return true;
        }
        // The instance was known before but is registered again just now, and its recorded owner
        // has no queue any more. Without this a weaker writer would be refused in favour of an
        // owner that is gone.
        if (registeredNow && !created &&
            PRESCstReaderCollator_findRemoteWriterQueue(c, &k->ownerGuid, 3) == nullptr) {
            setOwner(k); // the owner left while the instance was not registered
            return true;
        }
        // With virtual ownership a sample is also accepted when its original writer is the owner's
        // virtual writer, though it came through another physical writer. The ownership does not
        // move in that case.
        return p().virtualOwnership && compareGuid(e->originalWriterGuid, k->ownerVirtualGuid) == 0;
    }

    // Destination order and old samples: 1 keep.
    int newer(const Sample *s) const {
        // Scope 0 compares with the instance's last sample, any other scope with the topic's. A
        // result of 0 means that the sample has to go.
        const PRESDestinationOrderQosPolicy &order = p().destinationOrder;
        return order.scope == 0
                   ? PRESCstReaderCollator_isNewerInstance(c, w, r(), s, receptionTimestamp,
                                                           &order.sourceTimestampTolerance)
                   : PRESCstReaderCollator_isNewerTopic(c, w, s, receptionTimestamp,
                                                        &order.sourceTimestampTolerance);
    }

    // 0 when the evaluation failed.
    int applyContentFilter() {
        // Without a filter every sample passes.
        const PRESReaderContentFilterPolicy *policy = c->contentFilterPolicy;
        if (policy == nullptr || !policy->enabled) [[likely]] {
            return 1;
        }
        int64_t &filtered =
            PRES_CST_READER_COLLATOR_CONTENT_FILTER_DROPPED_COUNT(c->base.cacheStatus);
        REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
        while (n != nullptr) {
            // Read before the evaluation, as removeSample takes the current node away.
            REDAInlineListNode *next = n->next;
            auto *s = reinterpret_cast<Sample *>(n);
            const int32_t result = PRESCstReaderCollator_contentFilterSample(c, k, e, s, &cache);
            if (result == 0) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "The sample couldn't be evaluated");
                // Samples filtered out before the failure stay out. Those already evaluated keep
                // their result in the sample, so a second pass does not evaluate them again.
                return 0;
            }
            if (result == PRES_READER_QUEUE_FILTER_SIGNATURE_FILTERED) {
                removeSample(s);
                ++filtered;
            }
            n = next;
        }
        return 1;
    }

    // Keep last: the instance's oldest samples go first, then the entry's own.
    void applyDepth() {
        // Works on the sum of the entry's own samples and the instance's sampleCounts[2]. With
        // depth 5, 2 own and 4 present the sum is 6: one old sample has to go and keep is 3, the
        // room left beside the entry's own.
        const int32_t depth = p().history.depth;
        if (p().history.kind != kKeepLast || depth <= 0) {
            return;
        }
        Registered *registered = r();
        const int32_t own = sampleCountOf(e);
        int32_t n = own + registered->sampleCounts[2];
        const int32_t keep = depth - own > 0 ? depth - own : 0;
        REDAInlineListNode *node = REDAInlineList_getFirst(&registered->entries);
        while (n > depth && node != nullptr) {
            // Taken first, because the entry at this node may be gone after its samples are
            // dropped.
            REDAInlineListNode *next = node->next;
            PRESCstReaderCollator_dropCollatorSamples(c, nullptr, nullptr, changes, n - depth,
                                                      reinterpret_cast<Entry *>(node), keep, 0,
                                                      worker);
            // Counted anew and not just reduced, since the call may drop fewer samples than it was
            // asked to.
            n = own + registered->sampleCounts[2];
            node = next;
        }
        int64_t &dropped = PRES_CST_READER_COLLATOR_DEPTH_DROPPED_COUNT(c->base.cacheStatus);
        // A batch larger than the depth loses its own oldest samples: 7 samples with depth 5 and
        // an instance already emptied give up 2. One sample stays in any case, so the entry does
        // not become empty here.
        while (n > depth && sampleCountOf(e) > 1) {
            removeSample(firstSampleOf(e));
            ++dropped;
            --n;
        }
    }

    // The samples of a visible entry join the index manager; false (all
    // taken out again) when one cannot.
    bool indexSamples() {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = n->next) {
            if (PRESCstReaderCollator_addSampleToIndexManager(c, reinterpret_cast<Sample *>(n))) {
                continue;
            }
            // Stops before n, the sample that could not be added. Only the earlier ones are in the
            // index manager and have to come out.
            for (REDAInlineListNode *m = REDAInlineList_getFirst(&e->samples); m != n;
                 m = m->next) {
                PRESCstReaderCollator_removeSampleFromIndexManager(c,
                                                                   reinterpret_cast<Sample *>(m));
            }
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "indexed entry");
            return false;
        }
        return true;
    }

    void appendToQueue() {
        // The queue is linked in both directions, so the old last entry, or the queue's first
        // pointer when it was empty, has to point to the new entry before topicOrderLast moves on.
        e->previousInTopicOrder = c->topicOrderLast;
        e->nextInTopicOrder = nullptr;
        if (c->topicOrderLast != nullptr) {
            c->topicOrderLast->nextInTopicOrder = e;
        } else {
            c->topicOrderFirst = e;
        }
        c->topicOrderLast = e;
        e->unlinked = 0;
    }

    // The entry's virtual writer, its instance entry and the last number
    // committed by it; false when the entry is dropped.
    bool assignVirtualWriter();
    // Takes out the samples committed before; true when none is left.
    bool duplicate();
    // Set by assignVirtualWriter and read by duplicate(): samples whose virtual number is not
    // above it were committed before.
    REDASequenceNumber lastSeen{0, 0};
    // The relaying writer's own number of the entry, for a relayed entry.
    PRESCstReaderCollatorInstanceVirtualWriterEntry *relayEntry = nullptr;
    // publish() records a visible entry, and the outer call then records every entry that ended
    // with result 1. The flag turns that second call into a no-op, so a visible entry is not
    // recorded again as dropped.
    bool committedRecorded = false;
    // The virtual numbers the entry used up.
    void recordCommitted(bool visible);

    // The make-visible steps: kNext goes on to the next one, another value
    // is the call's result.
    static constexpr int kNext = -1;
    bool throughVirtualWriter = false;
    // Kept from findInstance so that later steps need not go through k. It may not be used after
    // pruning or removal; runActions goes back to refind() and r() for that reason.
    Registered *instanceEntry = nullptr;
    // Null for an entry without a writer; findInstance fills it for the others.
    PRESCstReaderCollatorRemoteWriterEntry *writerRecord = nullptr;
    int32_t count = 0; // the entry's samples as it joins the instance
    // Each step is inlined into makeVisible, as the one pass it is.
    int makeVisible();
    [[gnu::always_inline]] inline int screen();
    [[gnu::always_inline]] inline int screenInvalid();
    [[gnu::always_inline]] inline int findInstance();
    [[gnu::always_inline]] inline int dropStale();
    [[gnu::always_inline]] inline int admitByOwnershipAndState();
    [[gnu::always_inline]] inline int orderBySourceTimestamp();
    [[gnu::always_inline]] inline int filterData();
    [[gnu::always_inline]] inline int addToInstance();
    int rejectFull();
    [[gnu::always_inline]] inline int indexAndStamp();
    [[gnu::always_inline]] inline void publish();
    [[gnu::always_inline]] inline int runActions();
    void finishInstances(bool available);
    void recordWriterState();
};

// Needs a writer: screen() calls it only when w and the virtual writer list exist. A false result
// makes screen() drop the entry, with or without a loss noted here.
bool Step::assignVirtualWriter() {
    int32_t fail = 0;
    // An entry that already has its virtual writer keeps it.
    if (e->virtualWriter == nullptr) {
        // A zero original GUID counts as the writer's own. Any other GUID means that the writer
        // relays the sample, and the virtual writer is then found under the original GUID.
        if (compareGuid(e->originalWriterGuid, w->virtualGuid) == 0 ||
            isZeroGuid(e->originalWriterGuid)) {
            e->virtualWriter = PRESCstReaderCollator_assertQueueVirtualWriter(c, &fail, w);
        } else {
            const bool keep =
                p().presentation.accessScope != 0 || p().reliability.acknowledgmentKind != 0;
            e->virtualWriter = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                c->virtualWriterList, c->virtualReader, &fail, &e->originalWriterGuid,
                keep ? 1 : 0);
        }
        // The writer is told what the application acknowledged.
        if (e->virtualWriter != nullptr && p().reliability.acknowledgmentKind != 0) {
            {
                const PRESPresentationQosPolicy presentation{w->presentation.accessScope,
                                                             w->presentation.coherentAccess,
                                                             w->presentation.orderedAccess};
                int existed = 0;
                PRESReaderQueuePhysicalWriter *pw =
                    PRESReaderQueueVirtualWriter_assertPhysicalWriter(
                        e->virtualWriter, &fail, &existed, w->noAppAck ? nullptr : &w->appAck,
                        &w->writerGuid, w->roleName, w, &presentation, &w->serviceKind,
                        &w->nextCommittalSequenceNumber, 1);
                // The physical writer may have been linked by an earlier entry. Adding a node that
                // is already in a list would break the links of that list.
                if (pw != nullptr && pw->queueNode.list == nullptr) {
                    REDAInlineList_addNodeToBackEA(&w->virtualWriterMemberships, &pw->queueNode);
                }
            }
        }
        if (e->virtualWriter == nullptr) [[unlikely]] {
            PRESLog_template(fail == 3 ? MOX_LOG_BIT_WARN : MOX_LOG_BIT_EXCEPTION, kSubmodule,
                             &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "virtual writer");
            // Failure 3 is a warning and counts as a loss with reason 7. Any other failure is
            // logged as an exception and the entry is dropped without being reported lost.
            if (fail == 3) {
                lose(7);
            }
            return false;
        }
    }
    // With an access scope or application acknowledgement the last committed number is kept per
    // virtual writer for the whole reader. Otherwise it is kept per instance, which is why the
    // instance is needed below.
    if (p().presentation.accessScope != 0 || p().reliability.acknowledgmentKind != 0) {
        e->instanceVirtualWriterEntry = nullptr;
        lastSeen = PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(c->virtualReader,
                                                                          e->virtualWriter);
        return true;
    }
    // Nothing to place in an instance. screen() drops such an entry right after this call, so
    // lastSeen is not needed.
    if (!carriesAnything(e)) {
        return true;
    }
    int createdFlag = 0;
    int registeredFlag = 0;
    Keyed *instance = PRESCstReaderCollator_assertInstance(
        c, &createdFlag, &registeredFlag, e, nullptr, receptionTime, anonymousSource, 0, worker);
    if (instance == nullptr) [[unlikely]] {
        PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "instance");
        // The reason tells whether the entry came with a key hash (2) or with none (12).
        lose(e->keyHashKind != 0 || e->otherKeyHashKind != 0 ? 2 : 12);
        return false;
    }
    // Remembered together with the removal count, so that findInstance can pass the instance on
    // and spare a second search.
    seenInstance = instance;
    removalsWhenSeen = c->instanceRemovalCount;
    e->instanceVirtualWriterEntry = PRESCstReaderCollator_assertInstanceVirtualWriterEntry(
        c, &fail, instance, e->virtualWriter);
    relayEntry = nullptr;
    if (e->instanceVirtualWriterEntry != nullptr && e->virtualWriter != w->virtualWriter)
        [[unlikely]] {
        // A relayed sample also uses up a number of the relay's own writer
        // (when the list has room for that writer at all).
        int32_t ownFail = 0;
        PRESReaderQueueVirtualWriter *own =
            PRESCstReaderCollator_assertQueueVirtualWriter(c, &ownFail, w);
        // No virtual writer for the relay is tolerated: the entry goes on without a relayEntry.
        if (own != nullptr) {
            relayEntry =
                PRESCstReaderCollator_assertInstanceVirtualWriterEntry(c, &fail, instance, own);
            // A failure here, after the relay's writer was found, fails the entry as a whole.
            // Clearing the first pointer leads into the common loss path below.
            if (relayEntry == nullptr) {
                e->instanceVirtualWriterEntry = nullptr;
            }
        }
    }
    if (e->instanceVirtualWriterEntry == nullptr) [[unlikely]] {
        // Failure 3 is not logged, but the entry is lost with reason 11 either way.
        if (fail != 3) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                      "instance virtual writer entry");
        }
        lose(11);
        return false;
    }
    lastSeen = e->instanceVirtualWriterEntry->lastVirtualSequenceNumber;
    return true;
}

// Returns true only when every sample was seen before. Part of a batch is removed in place and the
// rest continues: numbers 8 to 12 with lastSeen 10 lose three samples, add 3 to the counter, and
// 11 and 12 go on.
bool Step::duplicate() {
    PRESReaderQueueVirtualWriter *vw = e->virtualWriter;
    // The committed number only matters to acknowledged intervals.
    const bool intervals = p().reliability.acknowledgmentKind != 0 && vw->hasAppAckIntervals;
    const REDASequenceNumber committed =
        intervals ? PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(c->virtualReader, vw)
                  : REDASequenceNumber{0, 0};
    // Seen means not above lastSeen or, where acknowledged intervals exist, below the committed
    // number and contained in one of them.
    const auto seen = [&](const Sample *s) {
        const REDASequenceNumber &sn = s->virtualSequenceNumber;
        return pavo::pres::collator::snCompare(sn, lastSeen) <= 0 ||
               (intervals && pavo::pres::collator::snCompare(committed, sn) > 0 &&
                REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &sn));
    };
    // Counted before anything is removed, because an entry made up of duplicates keeps its
    // samples: the unregister below reads the first one's timestamp and recordCommitted reads the
    // last one's numbers.
    int32_t total = 0;
    int32_t seenCount = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr; n = n->next) {
        ++total;
        seenCount += seen(reinterpret_cast<const Sample *>(n)) ? 1 : 0;
    }
    if (seenCount == 0) [[likely]] {
        return false;
    }
    // What was committed before was acknowledged then or waits for the
    // application: a second delivery acknowledges nothing of the virtual
    // writer's. The numbers of a relay that carried it are used up with
    // application acknowledgement in recordCommitted().
    c->base.cacheStatus->virtualDuplicateDroppedSampleCount += seenCount;
    if (seenCount < total) {
        // Part of a batch entry: the rest goes on.
        REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
        while (n != nullptr) {
            REDAInlineListNode *next = n->next;
            auto *s = reinterpret_cast<Sample *>(n);
            if (seen(s)) {
                removeSample(s);
            }
            n = next;
        }
        return false;
    }
    // The data is a repeat, but the writer may be leaving the instance with this delivery, so the
    // unregister is still applied.
    if (e->lifecycleBits & kUnregistered) {
        Keyed *found = PRESCstReaderCollator_findInstanceOfEntry(c, e);
        if (found != nullptr && found->registeredEntry != nullptr) {
            const Sample *first = firstSampleOf(e);
            PRESCstReaderCollator_removeRemoteWriterInstance(
                c, found->registeredEntry, w,
                first != nullptr && first->sourceTimestampSet ? &first->sourceTimestamp : nullptr,
                receptionTimestamp, receptionTime, nullptr, changes, e->sampleSignature, worker);
        }
    }
    return true;
}

// The argument tells whether the entry became visible. Called a second time, without a writer or
// without a virtual writer, it does nothing.
void Step::recordCommitted(bool visible) {
    if (committedRecorded || w == nullptr || e->virtualWriter == nullptr ||
        c->virtualWriterList == nullptr) {
        return;
    }
    committedRecorded = true;
    // The last sample stands for the whole entry. If every sample was taken out there is no number
    // to record.
    const Sample *last = lastSampleOf(e);
    if (last == nullptr) {
        return;
    }
    // What reaches the application waits for its acknowledgement. A dropped
    // entry's numbers never will: they are passed as a range, acknowledged
    // whole with application acknowledgement (a second delivery's range is
    // empty, its numbers were used up by the first).
    if (visible && p().reliability.acknowledgmentKind != 0) {
        e->autoAcknowledge = 1;
    }
    // A relayed entry also uses up the relay's own numbers.
    PRESReaderQueueVirtualWriter *relay = nullptr;
    // Different GUIDs mean a relay, whose own sequence number is recorded beside the virtual
    // number of the original writer.
    if (compareGuid(e->virtualWriter->virtualGuid, w->virtualGuid) != 0) {
        int32_t fail = 0;
        relay = PRESCstReaderCollator_assertQueueVirtualWriter(c, &fail, w);
    }
    PRESCstReaderCollator_updateLastCommitedSn(
        c, visible ? e : nullptr, e->virtualWriter, e->instanceVirtualWriterEntry,
        &last->virtualSequenceNumber, relay, relay != nullptr ? relayEntry : nullptr,
        &last->sequenceNumber);
}

// The first step that returns something other than kNext ends the chain. The order matters:
// dropStale needs the instance from findInstance, and addToInstance counts the samples left by the
// filters.
int Step::makeVisible() {
    int result = kNext;
    if ((result = screen()) != kNext || (result = screenInvalid()) != kNext ||
        (result = findInstance()) != kNext || (result = dropStale()) != kNext ||
        (result = admitByOwnershipAndState()) != kNext ||
        (result = orderBySourceTimestamp()) != kNext || (result = filterData()) != kNext ||
        (result = addToInstance()) != kNext || (result = indexAndStamp()) != kNext) [[unlikely]] {
        return result;
    }
    // From here on the entry is no longer refused; failures in the remaining work are logged and
    // do not take it back.
    publish();
    return runActions();
}

// Samples of another topic query, the topic-query bookkeeping, the
// writer's strength, the virtual writer, and entries with nothing to tell.
int Step::screen() {
    if (e->otherTopicQuery) [[unlikely]] {
        return dropped();
    }
    if (c->base.topicQueryMode == 2) [[unlikely]] {
        if (Sample *last = lastSampleOf(e)) {
            // The flags go into a small record, may be changed by the call, and are copied back
            // into the sample.
            PRESReaderQueueSampleTopicQueryInfo info{last->flags, last->topicQuerySampleCount};
            PRESReaderQueue_processTopicQuerySample(&c->base, &info, &e->relatedSourceGuid);
            last->flags = info.flags;
        }
    }
    // Done before the virtual writer and ownership checks, so that ownership is judged with the
    // strength this entry brings.
    applyStrength();
    // Each virtual sample is seen once (see duplicate()).
    throughVirtualWriter = w != nullptr && c->virtualWriterList != nullptr;
    if (throughVirtualWriter && !assignVirtualWriter()) [[unlikely]] {
        return dropped();
    }
    // Placed after assignVirtualWriter so that the entry has its virtual writer and its numbers
    // can still be recorded as committed when it is dropped.
    if (!carriesAnything(e)) [[unlikely]] {
        return dropped();
    }
    if (!snIsUnknown(e->coherentSetSequenceNumber) && e->coherentSetState == 1 &&
        p().presentation.dropIncompleteCoherentSet) [[unlikely]] {
        lose(4);
        return dropped();
    }
    return kNext;
}

// An invalid sample: only a dispose goes on.
int Step::screenInvalid() {
    // For an entry without valid data the lifecycle bits decide: 0 is dropped, 1 takes the writer
    // out of the instance and is dropped, while 2 and 3 go on because they carry a dispose.
    if (e->validData) [[likely]] {
        return kNext;
    }
    if (!e->directedToThisReader || e->lifecycleBits == 0) {
        return dropped();
    }
    if (e->lifecycleBits == kUnregistered) {
        // Looked up and not asserted, so that this step does not create an instance just to
        // unregister from it.
        Keyed *found = PRESCstReaderCollator_findInstanceOfEntry(c, e);
        if (found != nullptr && found->registeredEntry != nullptr && w != nullptr) {
            const Sample *first = firstSampleOf(e);
            PRESCstReaderCollator_removeRemoteWriterInstance(
                c, found->registeredEntry, w,
                first != nullptr && first->sourceTimestampSet ? &first->sourceTimestamp : nullptr,
                receptionTimestamp, receptionTime, nullptr, changes, e->sampleSignature, worker);
        }
        return dropped();
    }
    return kNext;
}

// The instance, registered, and the writer's record in it; a durable reader
// takes durable samples only through its service.
int Step::findInstance() {
    int createdFlag = 0;
    int registeredFlag = 0;
    // The instance found earlier is passed on only if no instance was removed in between.
    // Otherwise null makes the call find it by itself.
    Keyed *known = c->instanceRemovalCount == removalsWhenSeen ? seenInstance : nullptr;
    k = PRESCstReaderCollator_assertInstance(c, &createdFlag, &registeredFlag, e, known,
                                             receptionTime, anonymousSource, 1, worker);
    if (k == nullptr) [[unlikely]] {
        PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "instance");
        lose(e->keyHashKind != 0 || e->otherKeyHashKind != 0 ? 2 : 12);
        return dropped();
    }
    // Copied while k is certain to exist; refind() and the pruning identify the instance by it
    // later.
    key = k->keyHash;
    removalsWhenFound = c->instanceRemovalCount;
    created = createdFlag != 0;
    registeredNow = registeredFlag != 0;
    instanceEntry = r();
    // Notes that the instance should be touched at the end of the call. Refusal by ownership and
    // samples that are all filtered out clear the mark, and a pure unregister does not set it.
    if (e->lifecycleBits != kUnregistered) {
        instanceEntry->touchPending = 1;
    }
    if (w != nullptr) {
        writerRecord = PRESCstReaderCollator_assertRemoteWriterInstance(c, instanceEntry, w);
        if (writerRecord == nullptr) [[unlikely]] {
            PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "remote writer instance");
            lose(3);
            return dropped();
        }
    }
    // Checked after the writer's record exists, so the instance knows the writer even though its
    // sample is not taken.
    if (w != nullptr && (p().durability.kind == 2 || p().durability.kind == 3) &&
        !p().durability.directCommunication && w->serviceKind != 1) [[unlikely]] {
        return dropped();
    }
    return kNext;
}

// A second delivery of a virtual sample goes, once the instance knows its
// writer (a relay that delivers only duplicates still writes it); then the
// samples not newer than the instance's or topic's last, when old samples
// are filtered.
int Step::dropStale() {
    if (throughVirtualWriter && duplicate()) [[unlikely]] {
        return dropped();
    }
    const Sample *last = lastSampleOf(e);
    if (p().filterOldSamples && last != nullptr && last->sourceTimestampSet) [[unlikely]] {
        // Only a strictly newer sample stays: with a latest timestamp of 20, samples at 19 and 20
        // go and 21 remains. The reference is stable during the loop, since the last timestamps
        // are not written before publish() or a dropped dispose.
        const MOXNtpTime &latest =
            p().destinationOrder.scope == 0 ? k->lastSourceTimestamp : c->topicLastSourceTimestamp;
        REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
        while (n != nullptr) {
            REDAInlineListNode *next = n->next;
            auto *s = reinterpret_cast<Sample *>(n);
            if (MOXNtpTime_compare(s->sourceTimestamp, latest) <= 0) {
                removeSample(s);
            }
            n = next;
        }
        if (sampleCountOf(e) == 0) {
            return droppedWithUnregister();
        }
    }
    return kNext;
}

// Exclusive ownership, and a dispose of an instance that is not alive.
int Step::admitByOwnershipAndState() {
    if (!ownershipAccepts()) [[unlikely]] {
        // Counted as an ownership drop only when a writer is known.
        if (w != nullptr) {
            ++PRES_CST_READER_COLLATOR_OWNERSHIP_DROPPED_COUNT(c->base.cacheStatus);
        }
        // A refused writer must not refresh the instance for the one that owns it.
        instanceEntry->touchPending = 0;
        return droppedWithUnregister();
    }
    // Without propagation a dispose is dropped on any instance that is not alive. With propagation
    // it is dropped only on one already disposed, and a dispose of an instance without writers
    // goes on to addToInstance.
    if (!e->validData && instanceEntry->instanceState != PRES_INSTANCE_STATE_ALIVE &&
        (!p().propagateDisposeOfUnregisteredInstances ||
         instanceEntry->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED)) [[unlikely]] {
        const Sample *last = lastSampleOf(e);
        // The dropped dispose still moves the last source timestamps on, so that an older sample
        // arriving later is compared with the dispose and not with the data before it.
        if (last != nullptr && last->sourceTimestampSet) {
            k->lastSourceTimestamp = last->sourceTimestamp;
            k->lastWriterGuid = e->originalWriterGuid;
            c->topicLastSourceTimestamp = last->sourceTimestamp;
            c->topicLastWriterGuid = e->originalWriterGuid;
            PRESCstReaderCollator_persistInstanceSourceTimestamp(c, k);
        }
        if (e->lifecycleBits == (kUnregistered | kDisposed)) {
            unregisterHandling();
        }
        return dropped();
    }
    return kNext;
}

// Destination order by source timestamp: samples older than the last go.
int Step::orderBySourceTimestamp() {
    if (p().destinationOrder.kind != kBySourceTimestamp) [[likely]] {
        return kNext;
    }
    // A sample without a source timestamp cannot be ordered, so the entry is dropped; its
    // unregister still counts.
    const Sample *last = lastSampleOf(e);
    if (last == nullptr || !last->sourceTimestampSet) {
        return droppedWithUnregister();
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *s = reinterpret_cast<Sample *>(n);
        if (!newer(s)) {
            removeSample(s);
        }
        n = next;
    }
    if (sampleCountOf(e) == 0) {
        return droppedWithUnregister();
    }
    return kNext;
}

// Data passes the content filter, the time-based filter and the depth.
int Step::filterData() {
    // A dispose carries no data to filter, and the depth does not apply to it.
    if (!e->validData) [[unlikely]] {
        return kNext;
    }
    if (!e->directedToThisReader) [[unlikely]] {
        return droppedWithActions();
    }
    // The entry is held and not dropped, since a failed evaluation says nothing about whether the
    // data matches.
    if (!applyContentFilter()) [[unlikely]] {
        failReason = 2;
        return held();
    }
    if (sampleCountOf(e) == 0) [[unlikely]] {
        // No sample passed, but the dispose or unregister bits still have to take effect.
        if (e->lifecycleBits != 0) {
            return droppedWithActions();
        }
        instanceEntry->touchPending = 0;
        return dropped();
    }
    if (!isZero(p().minimumSeparation)) [[unlikely]] {
        // A zero lastDataTime lets the sample through: there was no data yet, or a dispose reset
        // it. With separation 10 and last data at 100, reception at 105 is dropped and reception
        // at exactly 110 passes.
        if (!isZero(instanceEntry->lastDataTime) &&
            MOXNtpTime_compare(*receptionTime, MOXNtpTime_sumI(instanceEntry->lastDataTime,
                                                               p().minimumSeparation)) < 0) {
            c->base.cacheStatus->timeBasedFilterDroppedSampleCount += sampleCountOf(e);
            return droppedWithActions();
        }
        // Samples of one batch arrive at the same moment, so only the first can meet the
        // separation; the others are removed from the back.
        while (sampleCountOf(e) > 1) {
            removeSample(lastSampleOf(e));
            ++c->base.cacheStatus->timeBasedFilterDroppedSampleCount;
        }
    }
    // Last of the filters, so that only samples that really go on push older ones out of the
    // instance.
    applyDepth();
    return kNext;
}

// Into the instance: a dispose revives an instance without writers when
// disposes propagate; data that does not fit is rejected (to be retried,
// for an ordered reliable reader) or lost. The instance is alive again.
int Step::addToInstance() {
    // Fixed after the filters. The same number is added to the counters below, used to undo them
    // in indexAndStamp, and added to polledCount in publish().
    count = sampleCountOf(e);
    int32_t reason = 0;
    if (!e->validData) [[unlikely]] {
        if (p().propagateDisposeOfUnregisteredInstances &&
            instanceEntry->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
            PRESCstReaderCollator_removeInvalidDataSample(c, instanceEntry, changes, worker);
            pavo::pres::nextGeneration(instanceEntry->noWritersGenerationCount);
            PRESCstReaderCollator_changeInstanceState(
                c, instanceEntry, PRES_VIEW_STATE_NEW, PRES_INSTANCE_STATE_ALIVE, changes,
                receptionTime, "addCollatorEntryToPolled NO_WRITERS->NEW,ALIVE");
            stateChanged = true;
        }
        if (PRESCstReaderCollator_addEntryToInstance(c, &reason, instanceEntry, e, 0) == nullptr) {
            return addFailed();
        }
    } else {
        Entry *added = PRESCstReaderCollator_addEntryToInstance(c, &reason, instanceEntry, e, 1);
        // Reason 1 means the instance is at its limit. For an entry with a writer, pruning may
        // make room, and the add is then tried once more.
        if (added == nullptr && reason == 1 && w != nullptr &&
            PRESCstReaderCollator_pruneByInstance(c, instanceEntry, receptionTime, 1, changes,
                                                  worker)) {
            added = PRESCstReaderCollator_addEntryToInstance(c, &reason, instanceEntry, e, 1);
        }
        // Any other failure is not a matter of room, so it is neither rejected nor lost but
        // reported as failed.
        if (added == nullptr && reason != 1) [[unlikely]] {
            return addFailed();
        }
        if (added == nullptr) [[unlikely]] {
            return rejectFull();
        }
        // These two counters take valid data only, while sampleCounts[0] below also takes a
        // dispose. applyDepth relies on this when it reads sampleCounts[2].
        instanceEntry->sampleCounts[1] += count;
        instanceEntry->sampleCounts[2] += count;
    }
    instanceEntry->sampleCounts[0] += count;
    // Data brings an instance that was disposed or had no writers back to life. The old state
    // picks the generation counter to advance, so that has to happen before the state changes; the
    // entry is stamped with the new counts later.
    if (instanceEntry->instanceState != PRES_INSTANCE_STATE_ALIVE) [[unlikely]] {
        PRESCstReaderCollator_removeInvalidDataSample(c, instanceEntry, changes, worker);
        if (instanceEntry->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
            pavo::pres::nextGeneration(instanceEntry->noWritersGenerationCount);
        } else if (instanceEntry->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
            pavo::pres::nextGeneration(instanceEntry->disposedGenerationCount);
        }
        PRESCstReaderCollator_changeInstanceState(c, instanceEntry, PRES_VIEW_STATE_NEW,
                                                  PRES_INSTANCE_STATE_ALIVE, changes, receptionTime,
                                                  "addCollatorEntryToPolled !ALIVE->NEW,ALIVE");
        stateChanged = true;
    }
    return kNext;
}

// Data the instance has no room for.
int Step::rejectFull() {
    PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "keyed entry");
    failReason = 1;
    // An ordered reliable reader must not skip the sample, so it is held, and the queue and its
    // writer are marked for another try. For other readers it is lost with reason 15.
    if (reliableOrdered()) {
        rejected = true;
        rejectedReason = 3;
        // Copied now, because finishInstances may remove the instance if this entry registered it
        // and left it empty.
        rejectedKeyHash = k->keyHash;
        c->retryCommitForRejectedSamples = 1;
        if (w != nullptr) {
            w->retryCommittal = 1;
        }
        return held();
    }
    lose(15);
    return dropped();
}

// The samples indexed (the entry taken out of the instance again when they
// cannot be), then the entry's stamps and the state a dispose brings.
int Step::indexAndStamp() {
    // The indexes order and later find the samples by the reception number
    // the entry is published with.
    e->receptionSequenceNumber = c->nextReceptionSequenceNumber;
    // On failure the work of addToInstance is undone: the entry leaves the instance, an instance
    // left empty leaves the list it is linked in, and the counters go back by the same count.
    if (!indexSamples()) [[unlikely]] {
        REDAInlineList_removeNodeEA(&instanceEntry->entries, &e->node);
        e->instance = nullptr;
        if (REDAInlineList_getSize(&instanceEntry->entries) == 0 &&
            instanceEntry->node.list != nullptr) {
            REDAInlineList_removeNodeEA(instanceEntry->node.list, &instanceEntry->node);
        }
        instanceEntry->sampleCounts[0] -= count;
        // Mirrors addToInstance, where only valid data raised these two counters.
        if (e->validData) {
            instanceEntry->sampleCounts[1] -= count;
            instanceEntry->sampleCounts[2] -= count;
        }
        lose(11);
        failReason = 2;
        return held();
    }
    e->disposedGenerationCount = instanceEntry->disposedGenerationCount;
    e->noWritersGenerationCount = instanceEntry->noWritersGenerationCount;
    e->receptionTimestamp = *receptionTime;
    e->firstReceptionTimestamp = *receptionTimestamp;
    if (e->validData) [[likely]] {
        // The separation, the deadline and the lifespan all run from receptionTime, not from
        // receptionTimestamp, which is kept in the entry as the first reception.
        instanceEntry->lastDataTime = *receptionTime;
        instanceEntry->deadlineBase = *receptionTime;
        // A lifespan of 0xFFFFFFFF seconds or more counts as unlimited and sets no expiry. One of
        // 30 s on data received at 100 expires at 130.
        if (w != nullptr && w->lifespan.sec < 0xFFFFFFFFll) [[unlikely]] {
            e->lifespan = w->lifespan;
            e->expiryTime = MOXNtpTime_sumI(*receptionTime, w->lifespan);
        }
        return kNext;
    }
    // Only a dispose gets here. The view state is passed through unchanged; just the instance
    // state becomes disposed.
    PRESCstReaderCollator_changeInstanceState(c, instanceEntry, instanceEntry->viewState,
                                              PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, changes,
                                              receptionTime, "addCollatorEntryToPolled ->DISPOSED");
    instanceEntry->stateChangeTime = *receptionTime;
    // The instance remembers the entry that tells its state, as an instance coming back to life
    // has its invalid-data sample removed.
    instanceEntry->invalidDataSample = e;
    // The sample that tells the state counts against no limit.
    if (e->countedInSampleCount) {
        e->countedInSampleCount = 0;
        c->sampleCount -= count;
        c->base.cacheStatus->sampleCount = c->sampleCount;
        c->totalSampleCount -= count;
    }
    // Zero means no data yet, so the first data after a dispose is not held back by the minimum
    // separation.
    instanceEntry->lastDataTime = MOXNtpTime{0, 0};
    pruneMode = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
    pruneDelay = &p().readerDataLifecycle.autopurgeDisposedSamplesDelay;
    stateChanged = true;
    return kNext;
}

// Visible: in the queue, its group's list and the unread marks, the last
// source timestamps taken, the conditions counted, and the reception and
// committed numbers advanced.
void Step::publish() {
    appendToQueue();
    PRESCstReaderCollator_joinGroupSampleList(c, e);
    c->polledCount += count;
    e->receptionSequenceNumber = c->nextReceptionSequenceNumber;
    // The last sample gives the time for the whole entry, and writer and timestamp are stored as a
    // pair because the destination order needs the GUID to settle equal timestamps.
    const Sample *last = lastSampleOf(e);
    if (last != nullptr && last->sourceTimestampSet) {
        c->topicLastSourceTimestamp = last->sourceTimestamp;
        c->topicLastWriterGuid = e->originalWriterGuid;
        k->lastSourceTimestamp = last->sourceTimestamp;
        k->lastWriterGuid = e->originalWriterGuid;
        k->lastUpdateTime = last->sourceTimestamp;
        if (writerRecord != nullptr &&
            p().reliability.instanceStateConsistencyKind == kRecoverInstanceState) {
            writerRecord->lastUpdateTime = last->sourceTimestamp;
        }
        PRESCstReaderCollator_persistInstanceSourceTimestamp(c, k);
    }
    // Entries are appended at the end, so an earlier unread entry stays the first one; the pointer
    // is set only when there was none. The same holds for the instance's pointer below.
    if (c->firstUnreadEntry == nullptr) {
        c->firstUnreadEntry = e;
    }
    if (instanceEntry->firstUnreadEntry == nullptr) {
        instanceEntry->firstUnreadEntry = e;
    }
    if (stateChanged) {
        PRESCstReaderCollator_updateInstanceInIndexManager(c, instanceEntry);
    }
    PRESCstReaderCollator_addEntryToReadConditionCount(c, e);
    // The entry is already in the queue, so a failed evaluation is logged and the entry stays
    // visible.
    if (!PRESCstReaderCollator_evaluateEntryForQueryConditions(
            c, e, changes, "addCollatorEntryToPolled")) [[unlikely]] {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "evaluate samples for query condition");
    }
    // Advanced after the entry took its number and the conditions were evaluated. The outer call
    // sees from this change that data became available.
    REDASequenceNumber_plusplus(&c->nextReceptionSequenceNumber);
    recordCommitted(true);
}

// The instance re-timed for its new state, then the effects of a sample
// that also disposes or unregisters.
int Step::runActions() {
    // Data with any lifecycle bit needs the actions, as does a dispose that also unregisters (3).
    // A plain dispose (2 without data) does not, since indexAndStamp already changed the state.
    const bool actions =
        (e->validData && e->lifecycleBits != 0) || e->lifecycleBits == (kUnregistered | kDisposed);
    const auto retime = [this]() {
        if (stateChanged) {
            // The instance is named by the saved key and not by a pointer, because this call may
            // purge it.
            PRESCstReaderCollator_pruneAndUpdate(c, receptionTime, 0, 1, key.value, pruneMode,
                                                 pruneDelay, 0, nullptr, changes, worker);
        }
    };
    if (!actions) [[likely]] {
        retime();
        return 1;
    }
    // Only copied when there are actions: the copy holds a whole signature.
    const ActionsOf pending(e);
    retime();
    // Looked up again after the pruning; if the instance has gone there is nothing left to dispose
    // or unregister.
    if (refind() != nullptr && r() != nullptr) {
        pending.run(c, r(), receptionTimestamp, receptionTime, w, changes, worker);
    }
    return 1;
}

// The instance this entry registered goes again when it ended empty (or
// an anonymous entry made nothing available); otherwise the instance chosen
// for replacement goes. The replacement candidate never outlives the call.
void Step::finishInstances(bool available) {
    // No instance was registered, so no other one has to make way, and the candidate is just
    // forgotten.
    if (!registeredNow) {
        c->pendingReplacement = nullptr;
        return;
    }
    const auto remove = [this](Keyed *instance) {
        int32_t reason = 0;
        if (!PRESCstReaderCollator_removeInstance(c, instance, !p().keepMinimumInstanceState,
                                                  &reason, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "instance");
            failReason = 2;
        }
    };
    Keyed *instance = refind();
    const Registered *reg = instance != nullptr ? instance->registeredEntry : nullptr;
    const bool empty = reg == nullptr || REDAInlineList_getSize(&reg->entries) == 0;
    // An instance that ended without entries would only take up room. An entry without a writer
    // also takes its new instance with it when nothing became available.
    if (instance != nullptr && (empty || (w == nullptr && !available))) {
        remove(instance);
        // Cleared so that refind() gives null afterwards, and the steps that follow leave the
        // removed instance alone.
        k = nullptr;
    } else if (c->pendingReplacement != nullptr) {
        Keyed *replaced = c->pendingReplacement;
        // Taken out of the queue before the removal, so that the queue does not point to an
        // instance that is going.
        c->pendingReplacement = nullptr;
        remove(replaced);
    }
    c->pendingReplacement = nullptr;
    const int32_t maxTotal = p().totalInstances.maximum;
    // The limit may be passed by one before something goes: with a maximum of 100, the oldest
    // detached instance is removed when the list holds 101.
    if (maxTotal != -1 && maxTotal != kUnlimitedTotal &&
        int64_t{c->keyedList->nodeCount} >= int64_t{maxTotal} + 1) {
        REDAInlineListNode *oldest = REDAInlineList_getFirst(&c->detachedList);
        if (oldest == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                              "unexpected empty deleted instances list");
            failReason = 2;
            return;
        }
        auto *detached = reinterpret_cast<Keyed *>(oldest);
        // Both hashes are copied, since they are part of the instance entry that the call removes.
        const MIGRtpsKeyHash primary = detached->keyHash;
        const MIGRtpsKeyHash secondary = detached->secondaryKeyHash;
        if (!PRESCstReaderCollator_removeInstanceEntry(c, &primary, &secondary, 1)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "InstanceEntry");
            failReason = 2;
        }
    }
}

// With instance-state recovery the writer's record keeps the state this
// writer last gave the instance.
void Step::recordWriterState() {
    // Called for visible and dropped entries alike, so the record follows what the writer said
    // even if the reader did not take the sample.
    if (w == nullptr || p().reliability.instanceStateConsistencyKind != kRecoverInstanceState ||
        refind() == nullptr) {
        return;
    }
    PRESCstReaderCollatorRemoteWriterEntry *record =
        PRESCstReaderCollator_findRemoteWriterPerInstanceByGuid(k, &w->writerGuid);
    if (record == nullptr) {
        return;
    }
    // 0 gives alive and 2 gives disposed; 1 and 3 both give no writers, so an unregister outweighs
    // a dispose in the same entry.
    const int32_t bits = e->lifecycleBits & 3;
    record->lastState = bits == kDisposed ? PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                        : bits == 0       ? PRES_INSTANCE_STATE_ALIVE
                                          : PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
    record->snapshotEpoch = w->completeSnapshotCount;
}

} // namespace

extern "C" {

int32_t PRESCstReaderCollator_contentFilterSample(PRESCstReaderCollator *c, Keyed *k,
                                                  const Entry *e, Sample *s,
                                                  PRESCstReaderCollatorSerializationCache *cache) {
    const PRESReaderContentFilterPolicy *policy = c->contentFilterPolicy;
    // Without a policy, with a disabled one or with no evaluation function, the sample passes.
    if (policy == nullptr || !policy->enabled ||
        (policy->evaluate == nullptr && policy->evaluateOnSerialized == nullptr)) {
        return PRES_READER_QUEUE_FILTER_SIGNATURE_PASSED;
    }
    // 0 means not evaluated yet or failed. Any other value is final for the sample and is returned
    // without another evaluation.
    if (s->filterResult != 0) {
        return s->filterResult;
    }
    const int32_t kind = c->base.typePlugin->typePluginKind;
    const bool serializedKind = kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER ||
                                kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_JAVA ||
                                kind == PRES_TYPEPLUGIN_KIND_FLAT_DATA ||
                                kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC;
    // If the policy is not marked as serialized capable, the presence of a serialized evaluator
    // decides; otherwise the type plugin's kind or the property does.
    const bool serializedPath = policy->serializedCapable == 0
                                    ? policy->evaluateOnSerialized != nullptr
                                    : (serializedKind || c->property.filterOnSerializedOnly != 0);
    // The serialized path evaluated the entry when it arrived, except in
    // the encapsulations that are not filtered there.
    if (serializedPath && e->encapsulationId != 0xC000 && e->encapsulationId != 0xC001) {
        return PRES_READER_QUEUE_FILTER_SIGNATURE_PASSED;
    }
    // Then one result serves the whole instance. It counts only for the filter generation it was
    // made in, so a new generation makes the next sample evaluate again.
    const bool perInstance = c->contentFilterValue != 0 && k != nullptr;
    if (perInstance && k->contentFilterGeneration == c->filterGeneration &&
        k->contentFilterResult != 0) {
        s->filterResult = k->contentFilterResult;
        return s->filterResult;
    }
    Filter f{};
    f.contextValue = policy->classWord;
    f.compiledData = policy->compiledData;
    f.evaluate = policy->evaluate;
    f.evaluateOnSerialized = policy->evaluateOnSerialized;
    f.userData = policy->filterData;
    f.deserializedEvaluation = policy->serializedCapable;
    s->filterResult = PRESCstReaderCollator_evaluateSample(c, &f, s, cache, nullptr);
    // A failed evaluation (0) is not stored for the instance, so the next sample gets its own
    // attempt.
    if (s->filterResult != 0 && perInstance) {
        k->contentFilterResult = s->filterResult;
        k->contentFilterGeneration = c->filterGeneration;
    }
    return s->filterResult;
}

// Only searches and does not create. The primary key hash is tried first, then the other one; the
// result is null for an entry without either.
PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_findInstanceOfEntry(PRESCstReaderCollator *c,
                                                                           const Entry *e) {
    if (e->keyHashKind != 0) {
        return findPrimary(c, e->keyHash);
    }
    if (e->otherKeyHashKind != 0) {
        PRESInstanceHandle other{};
        // The size comes from the target, so the other key hash must hold at least that many
        // bytes.
        std::memcpy(other.keyHash, e->otherKeyHash.value, sizeof(other.keyHash));
        other.length = e->otherKeyHash.length;
        other.kind = e->otherKeyHashKind;
        return PRESCstReaderCollator_findInstance(c, &other);
    }
    return nullptr;
}

// Returns 1 when the entry was settled, visible or dropped, and 0 when it was held or could not be
// added. The output pointers may be null, and most are written whatever the result.
int PRESCstReaderCollator_addCollatorEntryToPolled(
    PRESCstReaderCollator *c, int32_t *failReason, int *returnEntry, int *dataAvailable, int *lost,
    int32_t *lostReason, int *rejected, int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash,
    Entry *e, const MOXNtpTime *receptionTimestamp, const MOXNtpTime *receptionTime, Writer *w,
    const unsigned char *anonymousSource, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, REDAWorker *worker) {
    Step step{c,     e, w, receptionTimestamp, receptionTime, anonymousSource, queryConditionStates,
              worker};
    // Every sample that became visible on the way (the entry, or the
    // invalid-data sample of a dispose or unregister it carried) took a
    // reception number.
    const REDASequenceNumber before = c->nextReceptionSequenceNumber;
    const int result = step.makeVisible();
    const bool available =
        REDASequenceNumber_compare(&before, &c->nextReceptionSequenceNumber) != 0;
    // Done before finishInstances, because the record uses the instance's virtual writer entry and
    // that call may remove the instance.
    if (result == 1) {
        step.recordCommitted(false); // dropped
    }
    step.finishInstances(available);
    if (result == 1) {
        step.recordWriterState();
        // Only an entry without lifecycle bits touches its instance, and only if the instance
        // survived the removals above; refind() also brings step.k up to date for the call.
        if (e->lifecycleBits == 0 && step.refind() != nullptr && step.r() != nullptr &&
            step.r()->touchPending) {
            PRESCstReaderCollator_touchInstance(c, step.k, receptionTime);
        }
    }
    PRESCstReaderCollator_returnSerializationCache(c, &step.cache);
    if (step.lost) {
        step.returnEntry = true;
    }
    if (failReason != nullptr) {
        *failReason = step.failReason;
    }
    if (returnEntry != nullptr) {
        *returnEntry = step.returnEntry ? 1 : 0;
    }
    if (dataAvailable != nullptr) {
        *dataAvailable = available ? 1 : 0;
    }
    if (lost != nullptr) {
        *lost = step.lost ? 1 : 0;
    }
    // Left unwritten when nothing was lost, so the caller has to look at lost first. The rejection
    // details below follow the same rule.
    if (lostReason != nullptr && step.lost) {
        *lostReason = step.lostReason;
    }
    if (rejected != nullptr) {
        *rejected = step.rejected ? 1 : 0;
    }
    if (step.rejected) {
        if (rejectedReason != nullptr) {
            *rejectedReason = step.rejectedReason;
        }
        if (rejectedKeyHash != nullptr) {
            *rejectedKeyHash = step.rejectedKeyHash;
        }
    }
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
    return result;
}

} // extern "C"
