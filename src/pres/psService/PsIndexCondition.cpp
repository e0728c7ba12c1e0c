// The indexes of a local reader and their conditions: both live in the
// reader's main queue; the reader keeps the count of its index conditions
// and carries the queue's verdicts (the conditions to set and to reset) to
// their triggers.
#include "PsReadConditionI.h"
#include "pres/pres_readerQueueIndex.h"

namespace pavo::pres::readCondition {

namespace {

using psReader::hasKeyedMainQueue;
using psReader::keyedQueue;
using psReader::unkeyedQueue;

bool keyed(const PRESPsServiceReaderRW *rw) {
    return hasKeyedMainQueue(rw->endpoint->head.entity.guid.objectId);
}

PRESReaderQueueIndexCondition *indexConditionOf(PRESCondition *condition) {
    if (condition == nullptr || !PRESCondition_is_index_condition(condition)) {
        return nullptr;
    }
    return reinterpret_cast<PRESReaderQueueIndexCondition *>(
        reinterpret_cast<char *>(condition) - offsetof(PRESReaderQueueIndexCondition, condition));
}
const PRESReaderQueueIndexCondition *indexConditionOf(const PRESCondition *condition) {
    return indexConditionOf(const_cast<PRESCondition *>(condition));
}

struct Lists {
    REDAInlineList *set = nullptr;
    REDAInlineList *reset = nullptr;
};

Lists listsOf(PRESPsServiceReaderRW *rw) {
    Lists l;
    if (rw == nullptr || rw->queue == nullptr || rw->endpoint == nullptr) {
        return l;
    }
    if (keyed(rw)) {
        PRESCstReaderCollator_getIndexConditionLists(keyedQueue(rw), &l.set, &l.reset);
    } else {
        PRESPsReaderQueue_getIndexConditionLists(unkeyedQueue(rw), &l.set, &l.reset);
    }
    return l;
}

} // namespace

} // namespace pavo::pres::readCondition

using namespace pavo::pres::readCondition;

extern "C" {

int PRESPsReader_createIndex(struct PRESPsReader *reader, const char *indexName,
                             PRESReaderQueueIndexCompareFunction description,
                             struct REDAWorker *worker) {
    ConditionReader r(reader, false, kIndexConditionCursor, worker);
    PRESPsServiceReaderRW *rw = r.area();
    if (rw == nullptr || rw->queue == nullptr) {
        return 0;
    }
    const PRESPsServiceExtension &extension = r.service()->resources.indexConditionExtension;
    REDAExclusiveArea *conditionArea = r.recordArea();
    return keyed(rw)
               ? PRESCstReaderCollator_createIndex(keyedQueue(rw), indexName, description,
                                                   conditionArea, extension.size,
                                                   extension.alignment)
               : PRESPsReaderQueue_createIndex(unkeyedQueue(rw), indexName, description,
                                               conditionArea, extension.size, extension.alignment);
}

int PRESPsReader_deleteIndex(struct PRESPsReader *reader, const char *indexName,
                             struct REDAWorker *worker) {
    ConditionReader r(reader, false, kIndexConditionCursor, worker);
    PRESPsServiceReaderRW *rw = r.area();
    if (rw == nullptr || rw->queue == nullptr) {
        return 0;
    }
    return keyed(rw) ? PRESCstReaderCollator_deleteIndex(keyedQueue(rw), indexName)
                     : PRESPsReaderQueue_deleteIndex(unkeyedQueue(rw), indexName);
}

struct PRESCondition *
PRESPsReader_createIndexCondition(struct PRESPsReader *reader, const char *indexName,
                                  const struct PRESSampleInfo *key, int32_t sampleStateMask,
                                  int32_t viewStateMask, int32_t instanceStateMask,
                                  struct REDAWorker *worker) {
    ConditionReader r(reader, false, kIndexConditionCursor, worker);
    PRESPsServiceReaderRW *rw = r.area();
    if (rw == nullptr || rw->queue == nullptr) {
        return nullptr;
    }
    PRESReaderQueueIndexCondition *c =
        keyed(rw) ? PRESCstReaderCollator_createIndexCondition(keyedQueue(rw), reader, indexName,
                                                               key, sampleStateMask, viewStateMask,
                                                               instanceStateMask)
                  : PRESPsReaderQueue_createIndexCondition(unkeyedQueue(rw), reader, indexName, key,
                                                           sampleStateMask, viewStateMask,
                                                           instanceStateMask);
    // The first condition's trigger follows at the reader's next update; a
    // later one brings every condition up to date now.
    if (r.enabled() && rw->indexConditionCount != 0) {
        PRESPsReader_updateIndexConditionChangesFnc(rw, worker);
    }
    if (c == nullptr) {
        return nullptr;
    }
    ++rw->indexConditionCount;
    return &c->condition;
}

int PRESPsReader_deleteIndexCondition(struct PRESPsReader *reader, struct PRESCondition *condition,
                                      struct REDAWorker *worker) {
    ConditionReader r(reader, true, kIndexConditionCursor, worker);
    PRESPsServiceReaderRW *rw = r.area();
    PRESReaderQueueIndexCondition *c = indexConditionOf(condition);
    if (rw == nullptr || c == nullptr) {
        return PRES_RETURN_ERROR;
    }
    if (!PRESCondition_detach(condition, worker)) {
        return PRES_RETURN_ERROR;
    }
    if (rw->queue == nullptr) {
        return PRES_RETURN_OK;
    }
    const bool held =
        keyed(rw) ? PRESCstReaderCollator_containsIndexCondition(keyedQueue(rw), reader, c) != 0
                  : PRESPsReaderQueue_containsIndexCondition(unkeyedQueue(rw), reader, c) != 0;
    if (!held) {
        return PRES_RETURN_OK;
    }
    // The hook still sees the user object: the queue releases it after.
    PRESPsService_readConditionFinalize(r.service(), condition, worker);
    if (keyed(rw)) {
        (void)PRESCstReaderCollator_deleteIndexCondition(keyedQueue(rw), reader, c);
    } else {
        (void)PRESPsReaderQueue_deleteIndexCondition(unkeyedQueue(rw), reader, c);
    }
    --rw->indexConditionCount;
    return PRES_RETURN_OK;
}

uint32_t PRESPsIndexCondition_getSampleStateMask(const struct PRESCondition *condition) {
    const PRESReaderQueueIndexCondition *c = indexConditionOf(condition);
    return c != nullptr ? static_cast<uint32_t>(c->sampleStateMask) : 0;
}

uint32_t PRESPsIndexCondition_getViewStateMask(const struct PRESCondition *condition) {
    const PRESReaderQueueIndexCondition *c = indexConditionOf(condition);
    return c != nullptr ? static_cast<uint32_t>(c->viewStateMask) : 0;
}

uint32_t PRESPsIndexCondition_getInstanceStateMask(const struct PRESCondition *condition) {
    const PRESReaderQueueIndexCondition *c = indexConditionOf(condition);
    return c != nullptr ? static_cast<uint32_t>(c->instanceStateMask) : 0;
}

void PRESPsReader_updateIndexConditionChangesFnc(struct PRESPsServiceReaderRW *reader,
                                                 struct REDAWorker *worker) {
    const Lists l = listsOf(reader);
    if (l.set != nullptr) {
        (void)PRESPsReaderCondition_setMatchingIndexConditionTriggerI(l.set, worker);
    }
    if (l.reset != nullptr) {
        (void)PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(l.reset, worker);
    }
}

int PRESPsReader_updateIndexConditionChangesDelayedFnc(struct PRESPsServiceReaderRW *reader,
                                                       struct REDAWorker *worker) {
    const Lists l = listsOf(reader);
    const int tagged =
        l.set != nullptr ? PRESPsReaderCondition_tagForWakeupIndexConditionI(l.set, worker) : 0;
    if (l.reset != nullptr) {
        (void)PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(l.reset, worker);
    }
    return tagged;
}

int PRESIndexCondition_wakeupTagged(struct PRESPsServiceReaderRW *reader,
                                    struct REDAWorker *worker) {
    const Lists l = listsOf(reader);
    return l.set != nullptr ? PRESPsReaderCondition_wakeupTaggedIndexConditionI(l.set, worker) : 0;
}

} // extern "C"
