// The read-condition state of the keyed reader queue: 24 counters behind the
// 24-bit bitmap, moved as entries become visible, leave, and as instances
// change state; the query-condition state words; the index-condition glue.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"

using pres::collator::kSubmodule;

namespace {

// The bit of a (sample, view, instance) state combination in this queue's
// stream, or -1 while the instance's states are not set.
int conditionBit(const PRESCstReaderCollator *c, int32_t sampleState, int32_t viewState,
                 int32_t instanceState) {
    if (viewState <= 0 || viewState > 2 ||
        (instanceState != 1 && instanceState != 2 && instanceState != 4)) {
        return -1;
    }
    const int stream = c->base.topicQueryMode == 2 ? 12 : 0;
    return stream + ((viewState * 2 - 2) | ((instanceState * 2) & 0xC)) +
           (sampleState == PRES_SAMPLE_STATE_NOT_READ ? 1 : 0);
}

void setBit(PRESCstReaderCollator *c, int bit) {
    if (bit < 0) {
        return;
    }
    if (c->readConditionCounters[bit]++ == 0) {
        c->readConditionStates |= 1u << bit;
    }
}

void clearBit(PRESCstReaderCollator *c, int bit) {
    if (bit < 0) {
        return;
    }
    if (--c->readConditionCounters[bit] <= 0) {
        c->readConditionCounters[bit] = 0;
        c->readConditionStates &= ~(1u << bit);
    }
}

int bitOf(const PRESCstReaderCollator *c, const PRESCstReaderCollatorRegisteredKeyedEntry *r,
          int32_t sampleState) {
    return conditionBit(c, sampleState, r->viewState, r->instanceState);
}

int32_t sampleCountOf(const PRESCstReaderCollatorEntry *e) {
    return REDAInlineList_getSize(&e->samples);
}

} // namespace

extern "C" {

uint32_t PRESCstReaderCollator_getReadConditionState(const PRESCstReaderCollator *c) {
    return c->readConditionStates;
}

void PRESCstReaderCollator_getQueryConditionState(const PRESCstReaderCollator *c,
                                                  uint32_t *values) {
    values[0] = c->queryConditionFilterMask;
    for (int i = 0; i < 32; ++i) {
        values[1 + i] = ((c->queryConditionFilterMask >> i) & 1u) != 0 &&
                                c->queryConditionFilters != nullptr &&
                                i < c->property.maxQueryConditionFilters
                            ? c->queryConditionFilters[i].stateBitmap
                            : 0;
    }
}

void PRESCstReaderCollator_addEntryToReadConditionCount(PRESCstReaderCollator *c,
                                                        PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = entry->instance;
    if (r == nullptr || sampleCountOf(entry) == 0) {
        return;
    }
    if (r->notReadEntries++ == 0) {
        setBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
    }
}

void PRESCstReaderCollator_removeEntryFromReadConditionCount(PRESCstReaderCollator *c,
                                                             PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = entry->instance;
    if (r == nullptr) {
        return;
    }
    if (entry->readSampleCount < sampleCountOf(entry) && r->notReadEntries > 0 &&
        --r->notReadEntries == 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
    }
    if (entry->readSampleCount > 0 && r->readEntries > 0 && --r->readEntries == 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_READ));
    }
}

void PRESCstReaderCollator_removeSampleFromReadConditionCount(
    PRESCstReaderCollator *c, PRESCstReaderCollatorEntry *entry,
    const PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = entry->instance;
    if (r == nullptr) {
        return;
    }
    if (sample->sampleState == PRES_SAMPLE_STATE_READ) {
        if (entry->readSampleCount == 1 && r->readEntries > 0 && --r->readEntries == 0) {
            clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_READ));
        }
    } else if (sampleCountOf(entry) == entry->readSampleCount + 1 && r->notReadEntries > 0 &&
               --r->notReadEntries == 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
    }
}

void PRESCstReaderCollator_moveReadConditionCounts(
    PRESCstReaderCollator *c, const PRESCstReaderCollatorRegisteredKeyedEntry *r, int32_t viewState,
    int32_t instanceState) {
    if (r->readEntries != 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_READ));
        setBit(c, conditionBit(c, PRES_SAMPLE_STATE_READ, viewState, instanceState));
    }
    if (r->notReadEntries != 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
        setBit(c, conditionBit(c, PRES_SAMPLE_STATE_NOT_READ, viewState, instanceState));
    }
}

// ---- index conditions ----

PRESReaderQueueIndexCondition *
PRESCstReaderCollator_createIndexCondition(PRESCstReaderCollator *c, REDADatabase *database,
                                           const char *indexName, const void *keyTemplate,
                                           int32_t sampleStateMask, int32_t viewStateMask,
                                           int32_t instanceStateMask) {
    PRESReaderQueueIndexCondition *condition = PRESReaderQueueIndexManager_createIndexCondition(
        c->indexManager, database, indexName, keyTemplate, sampleStateMask, viewStateMask,
        instanceStateMask);
    if (condition == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "index condition from index manager");
        return nullptr;
    }
    if ((viewStateMask & instanceStateMask) != -1) {
        ++c->indexConditionCount;
    }
    return condition;
}

int PRESCstReaderCollator_containsIndexCondition(PRESCstReaderCollator *c,
                                                 const PRESReaderQueueIndexCondition *condition) {
    return PRESReaderQueueIndexManager_containsIndexCondition(c->indexManager, condition);
}

int PRESCstReaderCollator_deleteIndexCondition(PRESCstReaderCollator *c,
                                               PRESReaderQueueIndexCondition *condition) {
    const bool counted = (condition->viewStateMask & condition->instanceStateMask) != -1;
    const bool known =
        PRESReaderQueueIndexManager_containsIndexCondition(c->indexManager, condition);
    if (!PRESReaderQueueIndexManager_deleteIndexCondition(c->indexManager, condition)) {
        return 0;
    }
    if (known && counted && c->indexConditionCount > 0) {
        --c->indexConditionCount;
    }
    return 1;
}

void PRESCstReaderCollator_getIndexConditionLists(PRESCstReaderCollator *c,
                                                  REDAInlineList **becameTrue,
                                                  REDAInlineList **becameFalse) {
    PRESReaderQueueIndexManager_getIndexConditionLists(c->indexManager, becameTrue, becameFalse);
}

} // extern "C"
