// Operations the collator's files share (private to the module).
#ifndef pres_cstReaderCollator_CstReaderCollatorI_h
#define pres_cstReaderCollator_CstReaderCollatorI_h
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_skiplist.h"
#include "reda/sequenceNumber.hpp"
#include "reda/skiplistSearch.hpp"

#include <cstdint>
#include <cstring>

extern "C" {
// Test seam: when positive, the construction step or pool creation that
// brings it to 0 fails as an allocation failure would. -1 is off.
extern int PRESCstReaderCollator_g_failCountdown;
// Read-condition counts: an entry became visible, left, or lost one sample;
// an instance's contributions move to a new (view, instance) state.
void PRESCstReaderCollator_addEntryToReadConditionCount(struct PRESCstReaderCollator *collator,
                                                        struct PRESCstReaderCollatorEntry *entry);
void PRESCstReaderCollator_removeEntryFromReadConditionCount(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorEntry *entry);
void PRESCstReaderCollator_removeSampleFromReadConditionCount(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorEntry *entry,
    const struct PRESCstReaderCollatorSample *sample);
// One more sample of the entry is READ (its read-sample count grows).
void PRESCstReaderCollator_markSampleReadInReadConditionCount(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorEntry *entry);
void PRESCstReaderCollator_moveReadConditionCounts(
    struct PRESCstReaderCollator *collator,
    const struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry, int32_t viewState,
    int32_t instanceState);
// A keyed entry left detached: the detached instance count and its peak
// (compared with the keyed entries against max_total_instances).
void PRESCstReaderCollator_raiseDetachedInstanceCount(struct PRESCstReaderCollator *collator);
// Purges (kind 3) every instance of one of the state lists.
void PRESCstReaderCollator_autoPurgeInstanceList(struct PRESCstReaderCollator *collator,
                                                 struct REDAInlineList *list,
                                                 struct REDAWorker *worker);

// ---- query conditions ----
// A serialized-sample buffer one evaluation run keeps between samples.
struct PRESCstReaderCollatorSerializationCache {
    char *buffer;
    int32_t size;
};
void PRESCstReaderCollator_returnSerializationCache(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorSerializationCache *cache);
// 1 passes, 2 does not, 0 error. stream: the sample as received, after its
// encapsulation header, or NULL.
int PRESCstReaderCollator_evaluateSample(
    struct PRESCstReaderCollator *collator,
    const struct PRESCstReaderCollatorQueryConditionContentFilterEntry *filter,
    const struct PRESCstReaderCollatorSample *sample,
    struct PRESCstReaderCollatorSerializationCache *cache, struct MOXCdrStream *stream);
// Evaluates the entry's samples for one slot (unless done in the current
// entry filter generation), counts and queues those that pass. *changed is
// set when an instance's per-instance result was refreshed. 0 on failure.
int PRESCstReaderCollator_evaluateEntryForQueryCondition(
    struct PRESCstReaderCollator *collator, int *changed, struct PRESCstReaderCollatorEntry *entry,
    int32_t slot, struct PRESCstReaderCollatorSerializationCache *cache,
    uint32_t *queryConditionStates, const char *reason);
// The same for every active slot, then the entry and its instance stamped
// with the current generations (what a newly visible entry goes through).
int PRESCstReaderCollator_evaluateEntryForQueryConditions(struct PRESCstReaderCollator *collator,
                                                          struct PRESCstReaderCollatorEntry *entry,
                                                          uint32_t *queryConditionStates,
                                                          const char *reason);
void PRESCstReaderCollator_addSampleToQueryConditionCount(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry, int32_t slot,
    uint32_t *queryConditionStates);
void PRESCstReaderCollator_addReadSampleToQueryConditionCount(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry, int32_t slot,
    uint32_t *queryConditionStates);
void PRESCstReaderCollator_removeSampleFromQueryConditionCounts(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorEntry *entry,
    const struct PRESCstReaderCollatorSample *sample, uint32_t *queryConditionStates);
int PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(
    struct PRESCstReaderCollator *collator, int32_t slot,
    struct PRESCstReaderCollatorSample *sample);
void PRESCstReaderCollator_removeSampleFromQueryFilterQueues(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorSample *sample);
void PRESCstReaderCollator_removeFilterFromQueryFilterQueues(struct PRESCstReaderCollator *collator,
                                                             int32_t slot);
// Returns the sample nodes of one list (a slot's queue, or an instance
// node's), taking them out of their samples' lists and clearing the slot's
// bit in each sample.
void PRESCstReaderCollator_removeSampleNodesFromFilterQueueI(struct PRESCstReaderCollator *collator,
                                                             struct REDAInlineList *list,
                                                             int32_t slot);
// Moves the instance's slot contributions to a new (view, instance) state.
void PRESCstReaderCollator_moveQueryConditionCounts(
    struct PRESCstReaderCollator *collator,
    const struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry, int32_t viewState,
    int32_t instanceState, uint32_t *queryConditionStates);

// Walks the samples that pass one slot, for read and take. scope 0 walks
// instance by instance, above 0 in commit order; the queue's layout decides
// where the samples are found.
struct PRESCstReaderCollatorQueryConditionIterator {
    struct PRESCstReaderCollatorRegisteredKeyedEntry *instanceFilter;
    struct PRESCstReaderCollatorInstanceFilterMemberNode *instanceNode;
    struct PRESCstReaderCollatorSampleFilterMemberNode *sampleNode;
    int32_t walkInstances;
};
void PRESCstReaderCollatorQueryConditionIterator_begin(
    struct PRESCstReaderCollatorQueryConditionIterator *iterator,
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *instance, int32_t scope, int32_t slot);
// The next passing sample, or NULL at the end.
struct PRESCstReaderCollatorSample *PRESCstReaderCollatorQueryConditionIterator_nextSample(
    struct PRESCstReaderCollatorQueryConditionIterator *iterator);

// ---- the index manager ----
// The sample's record for the index manager; its loanedSample names it.
void PRESCstReaderCollator_loanedSampleInfoForIndex(
    const struct PRESCstReaderCollator *collator, struct PRESLoanedSampleInfo *info,
    const struct PRESCstReaderCollatorSample *sample);
int PRESCstReaderCollator_addSampleToIndexManager(struct PRESCstReaderCollator *collator,
                                                  struct PRESCstReaderCollatorSample *sample);
void PRESCstReaderCollator_removeSampleFromIndexManager(
    struct PRESCstReaderCollator *collator, const struct PRESCstReaderCollatorSample *sample);
void PRESCstReaderCollator_removeEntryFromIndexManager(
    struct PRESCstReaderCollator *collator, const struct PRESCstReaderCollatorEntry *entry);
// Re-submits the instance's samples after a view or instance state change,
// when state-dependent index conditions exist.
void PRESCstReaderCollator_updateInstanceInIndexManager(
    struct PRESCstReaderCollator *collator,
    const struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry);

// ---- virtual writers ----
void PRESCstReaderCollator_deleteVirtualWriters(struct PRESCstReaderCollator *collator);
// The queue's own virtual writer (its virtual GUID), asserted on first use.
struct PRESReaderQueueVirtualWriter *PRESCstReaderCollator_assertQueueVirtualWriter(
    struct PRESCstReaderCollator *collator, int32_t *failCode,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue);
// Takes the queue's deliveries and physical writers out of every virtual
// writer.
void PRESCstReaderCollator_releaseQueueVirtualWriters(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue);
// Hands an entry the queue holds in order to its virtual writer and commits
// what became committable; *returned asks the caller to give it back.
int PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue,
    struct PRESCstReaderCollatorEntry *entry, int *returned, int32_t *lostCount,
    int32_t *lostReason, int32_t *rejectedCount, int32_t *rejectedReason,
    struct MIGRtpsKeyHash *rejectedKeyHash, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *receptionTime, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, struct REDAWorker *worker);
// Commits again the virtual writers whose commit stopped.
int PRESCstReaderCollator_retryVirtualWriters(
    struct PRESCstReaderCollator *collator, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, struct REDAWorker *worker);
// A lent sample is recorded as read (acknowledgment kind above 1).
int PRESCstReaderCollator_recordReadVirtualSample(struct PRESCstReaderCollator *collator,
                                                  const struct PRESCstReaderCollatorEntry *entry,
                                                  const struct PRESCstReaderCollatorSample *sample);
// In group scope with a virtual writer list, a visible entry joins the
// list's group sample list (in commit order), and leaves it when it is
// removed, read in group order, or the queue goes.
void PRESCstReaderCollator_joinGroupSampleList(struct PRESCstReaderCollator *collator,
                                               struct PRESCstReaderCollatorEntry *entry);
void PRESCstReaderCollator_leaveGroupSampleList(struct PRESCstReaderCollator *collator,
                                                struct PRESCstReaderCollatorEntry *entry);

// ---- remote writer queues and commit ----
// The time of the queue's internal clock (the system time without one).
void PRESCstReaderCollator_readClock(const struct PRESCstReaderCollator *collator,
                                     struct MOXNtpTime *now);
// The queue joins the end of the retry list, or leaves it; both are no-ops
// when it already is where it should be.
void PRESCstReaderCollator_addToRetryList(struct PRESCstReaderCollator *collator,
                                          struct PRESCstReaderCollatorRemoteWriterQueue *queue);
void PRESCstReaderCollator_removeFromRetryList(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorRemoteWriterQueue *queue);
// The commit walk for one entry that the writer queue would commit as soon
// as it held it (the queue holds nothing, the entry is at or below
// commitFrom, it belongs to no coherent set and no virtual writer commits
// it): the entry is committed without entering the queue's held list, and
// enters it only when it stays held. The outputs and the queue's marks are
// the walk's. Its held count must already cover the entry. Returns -1 when
// the entry could not be held either (its held count is undone; the caller
// gives the entry back), else what became visible.
int PRESCstReaderCollator_commitUnheldEntry(
    struct PRESCstReaderCollator *collator, int *stopped, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, struct MIGRtpsKeyHash *rejectedKeyHash,
    struct PRESCstReaderCollatorRemoteWriterQueue *queue, struct PRESCstReaderCollatorEntry *entry,
    const struct REDASequenceNumber *commitFrom, const struct MOXNtpTime *receptionTimestamp,
    const struct MOXNtpTime *receptionTime, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, struct REDAWorker *worker);
// The last alive writer left the instance: NOT_ALIVE_NO_WRITERS (a disposed
// instance only with the propagate switch) with an invalid-data sample.
// true when the instance moved; *added when its sample became visible.
bool PRESCstReaderCollator_moveInstanceToNoWriters(
    struct PRESCstReaderCollator *collator,
    struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry,
    const struct MIGRtpsGuid *writerGuid, const struct MIGRtpsGuid *virtualGuid,
    const struct MOXNtpTime *receptionTimestamp, const struct MOXNtpTime *receptionTime,
    uint32_t *queryConditionStates, const char *reason, int *added, struct REDAWorker *worker);
// The reader's content filter result for one sample of an entry (1 passed,
// 2 filtered out; kept in the sample and, with the per-instance cache, in
// the instance k, which may be NULL), 0 when the evaluation failed. 1 when
// there is no filter to apply.
int32_t PRESCstReaderCollator_contentFilterSample(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorKeyedEntry *k,
    const struct PRESCstReaderCollatorEntry *entry, struct PRESCstReaderCollatorSample *sample,
    struct PRESCstReaderCollatorSerializationCache *cache);
// The registered instance of an entry's key hash (the writer-form one when
// the entry has no primary one), or NULL; nothing is created.
struct PRESCstReaderCollatorKeyedEntry *
PRESCstReaderCollator_findInstanceOfEntry(struct PRESCstReaderCollator *collator,
                                          const struct PRESCstReaderCollatorEntry *entry);
// With destination order by source timestamp and durable reader state: a new
// instance takes its stored last source timestamp (as its last update time
// too), or gets a row with a zero one; an instance whose last source
// timestamp changed writes it. Failures are logged; nothing else changes.
void PRESCstReaderCollator_restoreInstanceSourceTimestamp(
    struct PRESCstReaderCollator *collator, struct PRESCstReaderCollatorKeyedEntry *instance);
void PRESCstReaderCollator_persistInstanceSourceTimestamp(
    struct PRESCstReaderCollator *collator, const struct PRESCstReaderCollatorKeyedEntry *instance);
}

namespace pavo::pres::collator {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_READER_QUEUE;

inline bool isZeroGuid(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

// Word by word (host, app, instance, object id), each unsigned: two words at
// a time, the earlier one high (most compared GUIDs are equal).
inline int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    const uint64_t l0 = (uint64_t{a.hostId} << 32) | a.appId;
    const uint64_t r0 = (uint64_t{b.hostId} << 32) | b.appId;
    if (l0 != r0) {
        return l0 < r0 ? -1 : 1;
    }
    const uint64_t l1 = (uint64_t{a.instanceId} << 32) | a.objectId;
    const uint64_t r1 = (uint64_t{b.instanceId} << 32) | b.objectId;
    if (l1 != r1) {
        return l1 < r1 ? -1 : 1;
    }
    return 0;
}

// The encoding version (1 or 2) of a standard encapsulation id; 0 for the
// ids past the standard ones, which say nothing of the version. A key hash
// taken from a payload, or sent beside it, is in this version's form.
inline int encodingVersionOf(uint16_t encapsulationId) {
    if (encapsulationId > 0x000B) {
        return 0;
    }
    return encapsulationId >= 0x0006 ? 2 : 1;
}

// The instance of a key hash in the primary list, else NULL.
inline PRESCstReaderCollatorKeyedEntry *findPrimary(PRESCstReaderCollator *c,
                                                    const MIGRtpsKeyHash &kh) {
    PRESInstanceHandle handle{};
    std::memcpy(handle.keyHash, kh.value, sizeof(handle.keyHash));
    handle.length = kh.length;
    handle.kind = 3; // an XCDR2 kind: the primary list
    return PRESCstReaderCollator_findInstance(c, &handle);
}

// The node of key in a skiplist, else NULL; *before (may be NULL) receives
// the last node below it (the head when there is none).
inline REDASkiplistNode *findNode(const REDASkiplist *list, const void *key,
                                  REDASkiplistNode **before = nullptr) {
    REDASkiplistNode *last = pavo::reda::skiplistLastBefore(list, key);
    if (before != nullptr) {
        *before = last;
    }
    return pavo::reda::skiplistFind(list, key);
}

using pavo::reda::kSnMax;
using pavo::reda::kSnUnknown;
using pavo::reda::snCompare;
using pavo::reda::snIsUnknown;
// Under the name the collator's tests call.
inline bool isUnknown(const REDASequenceNumber &sn) {
    return snIsUnknown(sn);
}

// sn + 1, held at the largest number (numbers from the wire may be there).
inline REDASequenceNumber nextSn(REDASequenceNumber sn) {
    if (snCompare(sn, kSnMax) >= 0) {
        return kSnMax;
    }
    REDASequenceNumber_plusplus(&sn);
    return sn;
}
// to - from when it lies in [0, bound]; false otherwise (no overflow).
inline bool withinAbove(const REDASequenceNumber &from, const REDASequenceNumber &to,
                        int64_t bound) {
    const int64_t f = REDASequenceNumber_toInt64(&from);
    const int64_t t = REDASequenceNumber_toInt64(&to);
    return t >= f && (f > INT64_MAX - bound || t <= f + bound);
}

inline bool isActiveWriter(const PRESCstReaderCollatorRemoteWriterQueue *w) {
    return w->inactiveSince.sec == 0 && w->inactiveSince.frac == 0;
}

// Whether an entry tells the application anything: data, a key, a
// lifecycle change or an instance.
inline bool carriesAnything(const PRESCstReaderCollatorEntry *e) {
    return e->validData || e->keyOnly || e->lifecycleBits != 0 || e->keyHashKind != 0 ||
           e->otherKeyHashKind != 0;
}

// The query-condition slot bits below count (at most the 32 a mask holds):
// a walk over the set bits of a mask and this visits exactly the slots a
// walk from 0 to count testing each bit would.
inline uint32_t querySlotsBelow(int32_t count) {
    return count <= 0 ? 0u : count >= 32 ? ~0u : (1u << count) - 1u;
}

// The read-condition bit of one (sample, view, instance) state combination,
// the lowest bit PRESReadCondition_convertStatusToBits sets for it: the
// sample state picks the bit in a pair, the view state the pair in a group
// of four, the instance state (1, 2 or 4) the group, and the later half of
// the stream (topic-query mode 2) adds twelve. Valid view (1, 2) and
// instance (1, 2, 4) states only.
inline int readConditionBit(int32_t sampleState, int32_t viewState, int32_t instanceState,
                            bool topicQueryHalf) {
    const int notRead = sampleState == PRES_SAMPLE_STATE_NOT_READ ? 1 : 0;
    const int group = instanceState == 1 ? 0 : instanceState == 2 ? 1 : 2;
    return notRead + 2 * (viewState - 1) + 4 * group + (topicQueryHalf ? 12 : 0);
}

inline int32_t sampleCountOf(const PRESCstReaderCollatorEntry *e) {
    return REDAInlineList_getSize(&e->samples);
}

// An entry's first and last listed samples, null when it lists none. A
// batch entry lists its samples apart from its embedded one, which it
// leaves unused.
inline PRESCstReaderCollatorSample *firstSampleOf(const PRESCstReaderCollatorEntry *e) {
    return reinterpret_cast<PRESCstReaderCollatorSample *>(REDAInlineList_getFirst(&e->samples));
}
inline PRESCstReaderCollatorSample *lastSampleOf(const PRESCstReaderCollatorEntry *e) {
    return reinterpret_cast<PRESCstReaderCollatorSample *>(REDAInlineList_getLast(&e->samples));
}

using RefusedData = pavo::pres::wire::RefusedData;

// A refused DATA ends the writer's last held set when it follows it, right
// after its last sample or past numbers the writer queue no longer waits
// for, and is in another set or in none: the set is then known to have
// ended and is decided (CstReaderCollatorCommit.cpp). A DATA of that set
// that never fits ends it too, incomplete: the set can never be held
// whole. true when it did.
bool endLastHeldSet(PRESCstReaderCollatorRemoteWriterQueue *w, const RefusedData &d);

// What a received DATA's inline QoS says before the DATA is stored
// (CstReaderCollatorInlineQos.cpp): its coherent set (unknown for a DATA
// in no set) and whether it has a key hash or lifecycle bits.
using ListBeforeStore = pavo::pres::wire::ListBeforeStore;
// false, *out as for an empty list, for a list the store would refuse.
// Nothing is logged; the store logs the list.
bool inlineQosBeforeStore(MIGReceivedSample *received, ListBeforeStore *out);

} // namespace pavo::pres::collator

#endif
