// Operations the collator's files share (private to the module).
#ifndef pres_cstReaderCollator_CstReaderCollatorI_h
#define pres_cstReaderCollator_CstReaderCollatorI_h
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"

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
void PRESCstReaderCollator_moveReadConditionCounts(
    struct PRESCstReaderCollator *collator,
    const struct PRESCstReaderCollatorRegisteredKeyedEntry *registeredEntry, int32_t viewState,
    int32_t instanceState);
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
}

namespace pres::collator {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_READER_QUEUE;

inline bool isZeroGuid(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

// Word by word (host, app, instance, object id), each unsigned.
inline int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    const uint32_t l[4] = {a.hostId, a.appId, a.instanceId, a.objectId};
    const uint32_t r[4] = {b.hostId, b.appId, b.instanceId, b.objectId};
    for (int i = 0; i < 4; ++i) {
        if (l[i] != r[i]) {
            return l[i] < r[i] ? -1 : 1;
        }
    }
    return 0;
}

} // namespace pres::collator

#endif
