// The index manager of a reader queue in its insertion-order form: samples
// are kept as they come, index conditions are evaluated by their state masks
// and move between the became-true and became-false lists as their match
// counts cross zero.
#include "pres/pres_readerQueueIndex.h"

#include <cstring>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_fastBuffer.h"

namespace {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_READER_QUEUE;

bool matches(const PRESReaderQueueIndexCondition &c, int32_t sample, int32_t view,
             int32_t instance) {
    return (c.sampleStateMask & sample) != 0 && (c.viewStateMask & view) != 0 &&
           (c.instanceStateMask & instance) != 0;
}

bool matches(const PRESReaderQueueIndexCondition &c, const PRESReaderQueueIndexSample &s) {
    return matches(c, s.sampleState, s.viewState, s.instanceState);
}

void unlink(PRESReaderQueueIndexCondition *c) {
    if (c->node.list != nullptr) {
        REDAInlineList_removeNodeEA(c->node.list, &c->node);
    }
}

void resetInactivated(PRESReaderQueueIndexManager *m) {
    PRESReaderQueue_resetInactivatedList(&m->inactivatedConditions, &m->inactivatedHandedOut);
}

void raise(PRESReaderQueueIndexManager *m, PRESReaderQueueIndexCondition *c) {
    if (++c->matchCount == 1) {
        unlink(c);
        REDAInlineList_addNodeToFrontEA(&m->activatedConditions, &c->node);
    }
}

void lower(PRESReaderQueueIndexManager *m, PRESReaderQueueIndexCondition *c) {
    if (--c->matchCount == 0) {
        unlink(c);
        if (m->inactivatedHandedOut) {
            resetInactivated(m);
        }
        REDAInlineList_addNodeToFrontEA(&m->inactivatedConditions, &c->node);
    }
}

PRESReaderQueueIndexSample *findSample(PRESReaderQueueIndexManager *m,
                                       const PRESLoanedSampleInfo *info) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&m->samples); n != nullptr; n = n->next) {
        auto *s = reinterpret_cast<PRESReaderQueueIndexSample *>(n);
        if (s->sample == info->loanedSample) {
            return s;
        }
    }
    return nullptr;
}

PRESReaderQueueIndex *findIndex(PRESReaderQueueIndexManager *m, const char *name) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&m->indexes); n != nullptr; n = n->next) {
        auto *index = reinterpret_cast<PRESReaderQueueIndex *>(n);
        if (std::strncmp(index->indexName, name, sizeof(index->indexName) - 1) == 0) {
            return index;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

PRESReaderQueueIndexManager *
PRESReaderQueueIndexManager_new(const PRESReaderQueueIndexManagerProperty *property) {
    PRESReaderQueueIndexManager *m = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&m, struct PRESReaderQueueIndexManager)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reader queue index manager");
        return nullptr;
    }
    m->property = *property;
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth.initial = property->sampleInitial < 0 ? 0 : property->sampleInitial;
    pool.growth.maximal = property->sampleMaximum;
    pool.growth.increment = property->sampleIncrement;
    m->samplePool = REDAFastBufferPool_newWithParams(
        sizeof(PRESReaderQueueIndexSample), alignof(PRESReaderQueueIndexSample), nullptr, nullptr,
        nullptr, nullptr, &pool, "struct PRESReaderQueueIndexSample", 0);
    REDAFastBufferPoolProperty conditions = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    m->conditionPool = REDAFastBufferPool_newWithParams(
        sizeof(PRESReaderQueueIndexCondition), alignof(PRESReaderQueueIndexCondition), nullptr,
        nullptr, nullptr, nullptr, &conditions, "struct PRESReaderQueueIndexCondition", 0);
    REDAFastBufferPoolProperty indexes = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    m->indexPool = REDAFastBufferPool_newWithParams(
        sizeof(PRESReaderQueueIndex), alignof(PRESReaderQueueIndex), nullptr, nullptr, nullptr,
        nullptr, &indexes, "struct PRESReaderQueueIndex", 0);
    if (m->samplePool == nullptr || m->conditionPool == nullptr || m->indexPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "index pool");
        PRESReaderQueueIndexManager_delete(m);
        return nullptr;
    }
    REDAInlineList_initialize(&m->indexes);
    REDAInlineList_initialize(&m->samples);
    REDAInlineList_initialize(&m->activatedConditions);
    REDAInlineList_initialize(&m->inactivatedConditions);
    return m;
}

void PRESReaderQueueIndexManager_delete(PRESReaderQueueIndexManager *m) {
    if (m == nullptr) {
        return;
    }
    REDAFastBufferPool_delete(m->samplePool);
    REDAFastBufferPool_delete(m->conditionPool);
    REDAFastBufferPool_delete(m->indexPool);
    MOXOsapiHeap_freeStructure(m);
}

int PRESReaderQueueIndexManager_createIndex(PRESReaderQueueIndexManager *m,
                                            REDADatabase * /*database*/, const char *indexName,
                                            const void *keyTemplate) {
    if (indexName == nullptr || indexName[0] == '\0' || findIndex(m, indexName) != nullptr) {
        return 0;
    }
    auto *index =
        static_cast<PRESReaderQueueIndex *>(REDAFastBufferPool_getBufferWithSize(m->indexPool, -1));
    if (index == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "index");
        return 0;
    }
    std::memset(index, 0, sizeof(*index));
    std::strncpy(index->indexName, indexName, sizeof(index->indexName) - 1);
    index->keyTemplate = keyTemplate;
    REDAInlineList_addNodeToBackEA(&m->indexes, &index->node);
    return 1;
}

int PRESReaderQueueIndexManager_deleteIndex(PRESReaderQueueIndexManager *m,
                                            REDADatabase * /*database*/, const char *indexName) {
    PRESReaderQueueIndex *index = indexName != nullptr ? findIndex(m, indexName) : nullptr;
    if (index == nullptr) {
        return 0;
    }
    REDAInlineList_removeNodeEA(&m->indexes, &index->node);
    REDAFastBufferPool_returnBuffer(m->indexPool, index);
    return 1;
}

int PRESReaderQueueIndexManager_addSample(PRESReaderQueueIndexManager *m, void *sample,
                                          const PRESLoanedSampleInfo *info) {
    auto *s = static_cast<PRESReaderQueueIndexSample *>(
        REDAFastBufferPool_getBufferWithSize(m->samplePool, -1));
    if (s == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "indexed sample");
        return 0;
    }
    std::memset(s, 0, sizeof(*s));
    s->sample = sample;
    s->sampleState = info->info.sampleState;
    s->viewState = info->info.viewState;
    s->instanceState = info->info.instanceState;
    REDAInlineList_addNodeToBackEA(&m->samples, &s->node);
    for (PRESReaderQueueIndexCondition *c = m->conditions; c != nullptr; c = c->next) {
        if (matches(*c, *s)) {
            raise(m, c);
        }
    }
    return 1;
}

int PRESReaderQueueIndexManager_updateSample(PRESReaderQueueIndexManager *m,
                                             const PRESLoanedSampleInfo *info) {
    PRESReaderQueueIndexSample *s = findSample(m, info);
    if (s == nullptr) {
        return 0;
    }
    const PRESSampleInfo &now = info->info;
    for (PRESReaderQueueIndexCondition *c = m->conditions; c != nullptr; c = c->next) {
        const bool was = matches(*c, *s);
        const bool is = matches(*c, now.sampleState, now.viewState, now.instanceState);
        if (is && !was) {
            raise(m, c);
        } else if (was && !is) {
            lower(m, c);
        }
    }
    s->sampleState = now.sampleState;
    s->viewState = now.viewState;
    s->instanceState = now.instanceState;
    return 1;
}

int PRESReaderQueueIndexManager_removeSample(PRESReaderQueueIndexManager *m,
                                             const PRESLoanedSampleInfo *info) {
    PRESReaderQueueIndexSample *s = findSample(m, info);
    if (s == nullptr) {
        return 0;
    }
    for (PRESReaderQueueIndexCondition *c = m->conditions; c != nullptr; c = c->next) {
        if (matches(*c, *s)) {
            lower(m, c);
        }
    }
    REDAInlineList_removeNodeEA(&m->samples, &s->node);
    REDAFastBufferPool_returnBuffer(m->samplePool, s);
    return 1;
}

PRESReaderQueueIndexCondition *
PRESReaderQueueIndexManager_createIndexCondition(PRESReaderQueueIndexManager *m,
                                                 REDADatabase * /*database*/, const char *indexName,
                                                 const void *keyTemplate, int32_t sampleStateMask,
                                                 int32_t viewStateMask, int32_t instanceStateMask) {
    auto *c = static_cast<PRESReaderQueueIndexCondition *>(
        REDAFastBufferPool_getBufferWithSize(m->conditionPool, -1));
    if (c == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "index condition node");
        return nullptr;
    }
    std::memset(c, 0, sizeof(*c));
    if (indexName != nullptr) {
        std::strncpy(c->indexName, indexName, sizeof(c->indexName) - 1);
    }
    c->keyTemplate = keyTemplate;
    c->sampleStateMask = sampleStateMask;
    c->viewStateMask = viewStateMask;
    c->instanceStateMask = instanceStateMask;
    c->next = m->conditions;
    m->conditions = c;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&m->samples); n != nullptr; n = n->next) {
        if (matches(*c, *reinterpret_cast<PRESReaderQueueIndexSample *>(n))) {
            ++c->matchCount;
        }
    }
    if (c->matchCount > 0) {
        REDAInlineList_addNodeToFrontEA(&m->activatedConditions, &c->node);
    }
    return c;
}

int PRESReaderQueueIndexManager_containsIndexCondition(PRESReaderQueueIndexManager *m,
                                                       const PRESReaderQueueIndexCondition *c) {
    for (const PRESReaderQueueIndexCondition *i = m->conditions; i != nullptr; i = i->next) {
        if (i == c) {
            return 1;
        }
    }
    return 0;
}

int PRESReaderQueueIndexManager_deleteIndexCondition(PRESReaderQueueIndexManager *m,
                                                     PRESReaderQueueIndexCondition *c) {
    for (PRESReaderQueueIndexCondition **link = &m->conditions; *link != nullptr;
         link = &(*link)->next) {
        if (*link == c) {
            *link = c->next;
            unlink(c);
            REDAFastBufferPool_returnBuffer(m->conditionPool, c);
            return 1;
        }
    }
    return 1;
}

void PRESReaderQueueIndexManager_getIndexConditionLists(PRESReaderQueueIndexManager *m,
                                                        REDAInlineList **becameTrue,
                                                        REDAInlineList **becameFalse) {
    if (m->inactivatedHandedOut) {
        resetInactivated(m);
    } else {
        m->inactivatedHandedOut = 1;
    }
    *becameTrue = &m->activatedConditions;
    *becameFalse = &m->inactivatedConditions;
}

int PRESReaderQueueIndexManager_getSamplesWithCondition(PRESReaderQueueIndexManager *m,
                                                        void **sampleArray, int32_t *count,
                                                        int32_t maxCount,
                                                        const PRESReaderQueueIndexCondition *c) {
    *count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&m->samples);
         n != nullptr && *count < maxCount; n = n->next) {
        auto *s = reinterpret_cast<PRESReaderQueueIndexSample *>(n);
        if (matches(*c, *s)) {
            sampleArray[(*count)++] = s->sample;
        }
    }
    return 1;
}

void PRESReaderQueue_resetInactivatedList(REDAInlineList *list, int32_t *handedOut) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(list)) {
        REDAInlineList_removeNodeEA(list, n);
    }
    *handedOut = 0;
}

void PRESReaderQueueIndexedSampleIterator_init(PRESReaderQueueIndexedSampleIterator *it,
                                               void **sampleArray, int32_t count) {
    it->samples = sampleArray;
    it->count = sampleArray != nullptr && count > 0 ? count : 0;
    it->position = 0;
}

void *PRESReaderQueueIndexedSampleIterator_next(PRESReaderQueueIndexedSampleIterator *it) {
    if (it->position >= it->count) {
        return nullptr;
    }
    return it->samples[it->position++];
}

} // extern "C"
