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
