// The index manager of a reader queue: named indexes, each a skiplist of the
// queue's samples in the index's order and a skiplist of its index conditions
// by key then id. Every change of a sample recounts the conditions of equal
// key, and a condition whose count crosses zero moves between the manager's
// activated and inactivated lists.
#include "pres/pres_readerQueueIndex.h"
#include "readerQueue/ReaderQueueI.h"

#include <climits>
#include <cstring>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "readerQueue/ReaderQueueSubmodule.h"
#include "reda/reda_fastBuffer.h"
#include "reda/skiplistSearch.hpp"

namespace {

using Index = PRESReaderQueueIndex;
using IndexSample = PRESReaderQueueIndexSample;
using Condition = PRESReaderQueueIndexCondition;
using Manager = PRESReaderQueueIndexManager;
using pavo::reda::skiplistFirst;
using pavo::reda::skiplistLowerBound;

// Both the stored index names and the names looked up are cut to this length, so two names that
// agree in their first kNameMax characters denote the same index.
constexpr size_t kNameMax = PRES_READER_QUEUE_INDEX_NAME_MAX;

// A name cut as every index name is.
struct Name {
    char text[kNameMax + 1];
    explicit Name(const char *name) {
        // The zero fill supplies the terminator, because strncpy writes none when the name has
        // kNameMax characters or more. A NULL name ends up as the empty string.
        std::memset(text, 0, sizeof(text));
        if (name != nullptr) {
            std::strncpy(text, name, kNameMax);
        }
    }
};

// ---- orders ----

int sequenceCompare(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return REDASequenceNumber_compare(&a, &b);
}

// The index's order of an indexed sample against an information with its
// tie-break numbers.
int sampleOrder(const Index *index, const IndexSample &element, const PRESSampleInfo &info,
                const REDASequenceNumber &reception, const REDASequenceNumber &sampleNumber) {
    // The key comparison comes first, so samples of equal key lie next to each other. The searches
    // that look at the key alone depend on this.
    const int byCompare = index->compare(&element.info, &info);
    if (byCompare != 0) {
        return byCompare;
    }
    // The tie-breaks keep samples of equal key apart. With equal keys, receptions 5 and 7 sort in
    // that order; with reception 5 on both sides, the sample sequence number decides.
    const int byReception = sequenceCompare(element.receptionSequenceNumber, reception);
    return byReception != 0 ? byReception
                            : sequenceCompare(element.sampleSequenceNumber, sampleNumber);
}

// The skiplist passes back the index it was initialized with as param, so an index must stay at
// its address while its lists exist.
extern "C" int indexSampleCompare(const void *node, const void *key, void *param) {
    const auto *b = static_cast<const IndexSample *>(key);
    return sampleOrder(static_cast<const Index *>(param), *static_cast<const IndexSample *>(node),
                       b->info, b->receptionSequenceNumber, b->sampleSequenceNumber);
}

// Conditions of equal key stay distinct through their ids, which createIndexCondition hands out by
// counting up. The ids are compared rather than subtracted, so extreme values cannot overflow.
extern "C" int indexConditionCompare(const void *node, const void *key, void *param) {
    const auto *a = static_cast<const Condition *>(node);
    const auto *b = static_cast<const Condition *>(key);
    const int byKey = static_cast<const Index *>(param)->compare(&a->key.info, &b->key.info);
    return byKey != 0 ? byKey : (a->id < b->id ? -1 : (a->id > b->id ? 1 : 0));
}

extern "C" int indexCompare(const void *node, const void *key) {
    return std::strcmp(static_cast<const Index *>(node)->name,
                       static_cast<const Index *>(key)->name);
}

// A condition matches when each of its three masks shares at least one bit with the corresponding
// state. A sample state mask of 2 rejects state 1, a mask of 3 accepts it, and a mask of 0 rejects
// everything.
bool statesMatch(const Condition &c, const PRESSampleInfo &info) {
    return (c.sampleStateMask & info.sampleState) != 0 && (c.viewStateMask & info.viewState) != 0 &&
           (c.instanceStateMask & info.instanceState) != 0;
}

// NULL passes through, so the result of a search can be handed in without a check of its own.
template <class T> T *recordOf(const REDASkiplistNode *node) {
    return node != nullptr ? static_cast<T *>(node->userData) : nullptr;
}

// The lowest level links every node in order, so following it walks the whole list; it yields NULL
// after the last node.
REDASkiplistNode *nextOf(const REDASkiplistNode *node) {
    return node->forward[0];
}

// The first indexed sample whose information compares equal to info.
REDASkiplistNode *firstSampleWithKey(const Index *index, const PRESSampleInfo &info) {
    // The tie-breaks are left out on purpose, so the search stops before the first sample of the
    // key whatever its sequence numbers. Without an equal key the node found may belong to a
    // greater one, which is why the callers compare the key again before they use it.
    return skiplistLowerBound(&index->samples, &info, [index](const void *node, const void *key) {
        return index->compare(&static_cast<const IndexSample *>(node)->info,
                              static_cast<const PRESSampleInfo *>(key));
    });
}

// Finds one exact sample by key and both tie-breaks. The information must therefore carry the same
// order fields as when the sample was added; its states play no part unless the index's compare
// function reads them.
REDASkiplistNode *findSampleNode(const Index *index, const PRESSampleInfo &info) {
    return pavo::reda::skiplistFind(
        &index->samples, &info, [index](const void *node, const void *key) {
            const auto *i = static_cast<const PRESSampleInfo *>(key);
            return sampleOrder(index, *static_cast<const IndexSample *>(node), *i,
                               i->receptionSequenceNumber, i->publicationVirtualSequenceNumber);
        });
}

// ---- the two lists ----

void resetInactivated(const Index *index) {
    PRESReaderQueue_resetInactivatedList(index->inactivatedConditions, index->inactivatedHandedOut);
}

// Counts one more matching sample. The lists change only when the count goes from 0 to 1; a rise
// from 1 to 2 leaves the condition where it is.
void raise(const Index *index, Condition *c) {
    if (++c->matchCount != 1) {
        return;
    }
    // The condition may still be linked in the inactivated list, and its one node cannot be in two
    // lists. A new condition, or one dropped by a reset, is in neither.
    if (c->node.list != nullptr) {
        REDAInlineList_removeNodeEA(c->node.list, &c->node);
    }
    c->wakeUpTag = 0;
    REDAInlineList_addNodeToFrontEA(index->activatedConditions, &c->node);
}

// Counts one matching sample less and moves the condition when the last one goes. The test for a
// count of 0 or less keeps it from turning negative, which would make a later raise miss the
// crossing to 1.
void lower(const Index *index, Condition *c) {
    if (c->matchCount <= 0 || --c->matchCount != 0) {
        return;
    }
    if (c->node.list != nullptr) {
        REDAInlineList_removeNodeEA(c->node.list, &c->node);
    }
    // Once the inactivated list has been handed out, its old entries count as reported. They are
    // dropped before the new one goes in: with A and B handed out, C falling to 0 leaves a list of
    // C alone.
    if (*index->inactivatedHandedOut) {
        resetInactivated(index);
    }
    REDAInlineList_addNodeToFrontEA(index->inactivatedConditions, &c->node);
}

// ---- one index ----

void copyOrderFields(IndexSample *to, const PRESSampleInfo &info) {
    // The two sequence numbers are kept beside the copied information because sampleOrder reads
    // them from there. They must be filled before the record enters the skiplist.
    PRESReaderQueueIndex_copySampleInfo(&to->info, &info);
    to->receptionSequenceNumber = info.receptionSequenceNumber;
    to->sampleSequenceNumber = info.publicationVirtualSequenceNumber;
}

// A negative initial count is raised to 0; the maximum and the increment go to the pool as given.
REDAFastBufferPool *newPool(int32_t size, int32_t alignment, int32_t initial, int32_t maximal,
                            int32_t increment, const char *typeName) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = initial < 0 ? 0 : initial;
    property.growth.maximal = maximal;
    property.growth.increment = increment;
    return REDAFastBufferPool_newWithParams(size, alignment, nullptr, nullptr, nullptr, nullptr,
                                            &property, typeName, 0);
}

// The condition record's size with its user data, or -1 when it cannot be.
int64_t conditionBufferSize(int32_t size, int32_t alignment, int32_t *offset) {
    *offset = 0;
    // An alignment of 0 is accepted only when there is no user data to place.
    if (size < 0 || alignment < 0 || (size > 0 && alignment < 1)) {
        return -1;
    }
    if (size == 0) {
        return sizeof(Condition);
    }
    // Rounds the end of the condition up to the next multiple of the alignment. A record of 100
    // bytes with alignment 16 gives (100 + 15) / 16 * 16 = 112, and 40 bytes of user data then
    // make a total of 152.
    const int64_t start =
        (static_cast<int64_t>(sizeof(Condition)) + alignment - 1) / alignment * alignment;
    // The sum is formed in 64 bits, so a large size cannot wrap before it is checked against the
    // 32-bit size the pool takes.
    const int64_t total = start + size;
    if (total > INT32_MAX) {
        PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, "totalSize", -1);
        return -1;
    }
    *offset = static_cast<int32_t>(start);
    return total;
}

// Also serves an index whose initialization stopped halfway: the record was zeroed first, so the
// signatures tell which of the two skiplists were set up.
void finalizeIndex(Index *index) {
    if (index->conditions.signature == REDA_SKIPLIST_SIGNATURE) {
        for (REDASkiplistNode *n = skiplistFirst(&index->conditions); n != nullptr; n = nextOf(n)) {
            auto *c = recordOf<Condition>(n);
            // The activated and inactivated lists belong to the manager and outlive the index. A
            // condition left linked there would point into the pool deleted below.
            if (c->node.list != nullptr) {
                REDAInlineList_removeNodeEA(c->node.list, &c->node);
            }
        }
        REDASkiplist_finalize(&index->conditions);
    }
    if (index->samples.signature == REDA_SKIPLIST_SIGNATURE) {
        REDASkiplist_finalize(&index->samples);
    }
    REDAFastBufferPool_delete(index->samplePool);
    REDAFastBufferPool_delete(index->conditionPool);
    index->samplePool = nullptr;
    index->conditionPool = nullptr;
}

// Fills a raw pool buffer in place. On failure it leaves the partial state behind, and the caller
// must hand the index to PRESReaderQueueIndexManager_finalizeIndex.
bool initializeIndex(Manager *m, Index *index, const char *name,
                     PRESReaderQueueIndexCompareFunction compare, REDAExclusiveArea *conditionClass,
                     int32_t size, int32_t alignment) {
    // Has to come before the first step that can fail, since finalizeIndex reads the signatures
    // and the pool pointers.
    std::memset(index, 0, sizeof(*index));
    // The index borrows the manager's lists and flag, so conditions of all its indexes meet in the
    // same two lists.
    index->activatedConditions = &m->activatedConditions;
    index->inactivatedConditions = &m->inactivatedConditions;
    index->inactivatedHandedOut = &m->inactivatedHandedOut;
    index->compare = compare;
    index->conditionClass = conditionClass;
    index->userDataSize = size;
    index->userDataAlignment = alignment;
    // Both lists get the index as the comparators' parameter, and its compare function has to be
    // set by now.
    if (!REDASkiplist_init_ex(&index->samples, &m->sampleListDescription, indexSampleCompare, index,
                              nullptr, 0, 0) ||
        !REDASkiplist_init_ex(&index->conditions, &m->conditionListDescription,
                              indexConditionCompare, index, nullptr, 0, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "indexed sample list");
        return false;
    }
    const PRESReaderQueueIndexManagerProperty &p = m->property;
    index->samplePool =
        newPool(sizeof(IndexSample), alignof(IndexSample), p.sampleInitial, p.sampleMaximum,
                p.sampleIncrement, "struct PRESReaderQueueIndexSample");
    if (index->samplePool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "indexed sample pool");
        return false;
    }
    const int64_t total = conditionBufferSize(size, alignment, &index->userDataOffset);
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 12 & 11 is 8. In the
    // second case the pool falls back to the condition's own alignment.
    const bool powerOfTwo = alignment > 0 && (alignment & (alignment - 1)) == 0;
    const int32_t poolAlignment = powerOfTwo && static_cast<size_t>(alignment) > alignof(Condition)
                                      ? alignment
                                      : static_cast<int32_t>(alignof(Condition));
    // An impossible size creates no pool and so ends in the same failure branch as a pool that
    // could not be made.
    index->conditionPool = total < 0 ? nullptr
                                     : newPool(static_cast<int32_t>(total), poolAlignment, 2, -1,
                                               -1, "struct PRESReaderQueueIndexCondition");
    if (index->conditionPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "index condition pool");
        return false;
    }
    // Cuts the name exactly as Name does for lookups, so an index created under an overlong name
    // is still found by it.
    std::strncpy(index->name, name, kNameMax);
    index->nextConditionId = 0;
    return true;
}

// 1 added, 1 with a warning when an equal sample is there, 0 on failure.
int addToIndex(Index *index, void *sample, const PRESSampleInfo &info) {
    // The record comes from the index's own pool and belongs to the index; the sample itself is
    // just pointed to.
    auto *s =
        static_cast<IndexSample *>(REDAFastBufferPool_getBufferWithSize(index->samplePool, -1));
    if (s == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "indexed sample");
        return 0;
    }
    std::memset(s, 0, sizeof(*s));
    s->sample = sample;
    // The skiplist comparator reads these fields, so they must be in place before the insertion.
    copyOrderFields(s, info);
    int existed = 0;
    // In both cases the list did not take the new record, which goes back to the pool. For an
    // equal sample the conditions are left alone, so it is not counted twice.
    if (REDASkiplist_assertNodeEA(&index->samples, &existed, s, 0, 0) == nullptr || existed) {
        REDAFastBufferPool_returnBuffer(index->samplePool, s);
        if (existed) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "sample already exists");
            return 1;
        }
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "sample to index");
        return 0;
    }
    // The conditions are counted only after the insertion has succeeded, so a failure has no
    // counts to undo.
    PRESReaderQueueIndexConditionListIterator it;
    PRESReaderQueueIndexConditionListIterator_initialize(&it, index, &s->info);
    while (Condition *c = PRESReaderQueueIndexConditionListIterator_next(&it)) {
        if (statesMatch(*c, s->info)) {
            raise(index, c);
        }
    }
    return 1;
}

// Returns 0 when the index holds no such sample.
int removeFromIndex(Index *index, const PRESSampleInfo &info) {
    REDASkiplistNode *node = findSampleNode(index, info);
    if (node == nullptr) {
        return 0;
    }
    auto *s = recordOf<IndexSample>(node);
    PRESReaderQueueIndexConditionListIterator it;
    PRESReaderQueueIndexConditionListIterator_initialize(&it, index, &s->info);
    while (Condition *c = PRESReaderQueueIndexConditionListIterator_next(&it)) {
        // The stored states decide, not the caller's, because they are the ones that raised the
        // counts. Newer states in info could lower a condition this sample never counted for.
        if (statesMatch(*c, s->info)) {
            lower(index, c);
        }
    }
    // The removal finds the node by comparing against s, so the record may go back to the pool
    // only afterwards.
    REDASkiplist_deleteNode(&index->samples, REDASkiplist_removeNodeEA(&index->samples, s));
    REDAFastBufferPool_returnBuffer(index->samplePool, s);
    return 1;
}

// Changes the states of a sample in place. Its key and tie-breaks stay as stored, so the record
// keeps its position in the skiplist.
int updateInIndex(Index *index, const PRESSampleInfo &info) {
    REDASkiplistNode *node = findSampleNode(index, info);
    if (node == nullptr) {
        return 0;
    }
    auto *s = recordOf<IndexSample>(node);
    PRESReaderQueueIndexConditionListIterator it;
    PRESReaderQueueIndexConditionListIterator_initialize(&it, index, &s->info);
    while (Condition *c = PRESReaderQueueIndexConditionListIterator_next(&it)) {
        if (statesMatch(*c, info)) {
            // Raising before lowering keeps a condition that matches both before and after from
            // touching zero. A count of 1 goes 1, 2, 1 and no list changes; the other order would
            // go 1, 0, 1, moving the condition between the lists and clearing its wakeUpTag.
            raise(index, c);
            if (statesMatch(*c, s->info)) {
                lower(index, c);
            }
        } else if (statesMatch(*c, s->info)) {
            lower(index, c);
        }
    }
    // The old states are overwritten only after the loop, which needs them to tell which
    // conditions had counted this sample.
    s->info.sampleState = info.sampleState;
    s->info.viewState = info.viewState;
    s->info.instanceState = info.instanceState;
    return 1;
}

// The condition's count from the index's samples of its key.
void updateIndexCondition(Index *index, Condition *c) {
    // Meant for a new condition, whose count is 0: each match adds one, and the first puts it in
    // the activated list. Run again on a counted condition, it would add the same samples twice.
    for (REDASkiplistNode *n = firstSampleWithKey(index, c->key.info); n != nullptr;
         n = nextOf(n)) {
        const auto *s = recordOf<IndexSample>(n);
        // Samples of equal key are contiguous, so the first different key ends the scan.
        if (index->compare(&s->info, &c->key.info) != 0) {
            break;
        }
        if (statesMatch(*c, s->info)) {
            raise(index, c);
        }
    }
}

// Returns NULL when no index has the cut name.
Index *findIndex(const Manager *m, const char *name) {
    const Name cut(name);
    return recordOf<Index>(
        pavo::reda::skiplistFind(&m->indexes, cut.text, [](const void *node, const void *key) {
            return std::strcmp(static_cast<const Index *>(node)->name,
                               static_cast<const char *>(key));
        }));
}

// The index holding the condition, found without reading the record: a
// handle already deleted is not dereferenced.
Index *indexHolding(const Manager *m, const Condition *c) {
    // Visits the conditions of every index in turn, so the cost grows with their total number.
    // Only the addresses are compared.
    for (REDASkiplistNode *in = skiplistFirst(&m->indexes); in != nullptr; in = nextOf(in)) {
        auto *index = recordOf<Index>(in);
        for (REDASkiplistNode *n = skiplistFirst(&index->conditions); n != nullptr; n = nextOf(n)) {
            if (n->userData == c) {
                return index;
            }
        }
    }
    return nullptr;
}

// The skiplists use these descriptions, so this runs after they have been finalized.
void deleteIndexSkiplists(Manager *m) {
    REDASkiplist_deleteDefaultAllocator(&m->indexListDescription);
    REDASkiplist_deleteDefaultAllocator(&m->sampleListDescription);
    REDASkiplist_deleteDefaultAllocator(&m->conditionListDescription);
}

// Unknown (negative) counts take the limit, or the highest level without one.
int8_t levelFor(int32_t expected, int32_t limit) {
    return static_cast<int8_t>(limit > 0
                                   ? REDASkiplist_getOptimumMaximumLevelWithLimit(expected, limit)
                                   : REDASkiplist_getOptimumMaximumLevel(expected));
}

} // namespace

namespace pavo::pres::rq {

// A NULL manager or name counts as having no such index.
int32_t stateFilteredConditionsOfIndex(const Manager *m, const char *indexName) {
    const Index *index = m != nullptr && indexName != nullptr ? findIndex(m, indexName) : nullptr;
    if (index == nullptr) {
        return 0;
    }
    int32_t count = 0;
    for (REDASkiplistNode *n = skiplistFirst(&index->conditions); n != nullptr; n = nextOf(n)) {
        const auto *c = recordOf<Condition>(n);
        // View and instance masks of -1 and -1 add nothing; a view mask of 1 with an instance mask
        // of -1 adds one.
        count += isStateFilteredIndexCondition(c->viewStateMask, c->instanceStateMask) ? 1 : 0;
    }
    return count;
}

} // namespace pavo::pres::rq

extern "C" {

// Records are zeroed before this copy, so a field not listed here stays zero in them. A compare
// function that orders by another field would see zero on the stored side; such a field has to be
// added here first.
void PRESReaderQueueIndex_copySampleInfo(PRESSampleInfo *to, const PRESSampleInfo *from) {
    to->sampleState = from->sampleState;
    to->viewState = from->viewState;
    to->instanceState = from->instanceState;
    to->publicationSequenceNumber = from->publicationSequenceNumber;
    to->receptionSequenceNumber = from->receptionSequenceNumber;
    to->publicationVirtualGuid = from->publicationVirtualGuid;
    to->publicationVirtualSequenceNumber = from->publicationVirtualSequenceNumber;
    to->originalPublicationVirtualGuid = from->originalPublicationVirtualGuid;
    to->originalPublicationVirtualSequenceNumber = from->originalPublicationVirtualSequenceNumber;
    to->relatedOriginalPublicationVirtualGuid = from->relatedOriginalPublicationVirtualGuid;
    to->relatedOriginalPublicationVirtualSequenceNumber =
        from->relatedOriginalPublicationVirtualSequenceNumber;
    to->relatedSourceGuid = from->relatedSourceGuid;
}

// Returns NULL on failure, after the delete function has released whatever was already built.
Manager *PRESReaderQueueIndexManager_new(const PRESReaderQueueIndexManagerProperty *property) {
    Manager *m = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&m, struct PRESReaderQueueIndexManager)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reader queue index manager");
        return nullptr;
    }
    // Lets PRESReaderQueueIndexManager_delete run at any later stage: until the index list is
    // initialized its signature is zero and the list is skipped.
    std::memset(m, 0, sizeof(*m));
    m->property = *property;
    REDAInlineList_initialize(&m->activatedConditions);
    REDAInlineList_initialize(&m->inactivatedConditions);
    m->indexPool = newPool(sizeof(Index), alignof(Index), 2, -1, -1, "struct PRESReaderQueueIndex");
    if (m->indexPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "index pool");
        PRESReaderQueueIndexManager_delete(m);
        return nullptr;
    }
    // One skiplist description each for samples, conditions and indexes; every index the manager
    // creates shares the first two.
    const struct {
        REDASkiplistDescription *description;
        int8_t level;
        const char *what;
    } allocators[] = {
        {&m->sampleListDescription, levelFor(property->expectedSamples, 0),
         "sample list description"},
        {&m->conditionListDescription, levelFor(property->expectedConditionsPerIndex, 0x10000),
         "index condition list description"},
        {&m->indexListDescription, levelFor(property->expectedIndexes, 0x10000),
         "index list description"},
    };
    for (const auto &a : allocators) {
        if (!REDASkiplist_newDefaultAllocator(a.description, a.level, 0)) {
            // Clears whatever the failed call left, so the cleanup meets this description in the
            // same state as one never set up.
            std::memset(a.description, 0, sizeof(*a.description));
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, a.what);
            PRESReaderQueueIndexManager_delete(m);
            return nullptr;
        }
    }
    if (!REDASkiplist_init(&m->indexes, &m->indexListDescription, indexCompare, nullptr, 0, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "index list");
        PRESReaderQueueIndexManager_delete(m);
        return nullptr;
    }
    return m;
}

// Tears down from the inside out: the indexes with their records, then the index list, the index
// pool, and last the descriptions the lists were built on.
void PRESReaderQueueIndexManager_delete(Manager *m) {
    if (m == nullptr) {
        return;
    }
    if (m->indexes.signature == REDA_SKIPLIST_SIGNATURE) {
        while (REDASkiplistNode *n = REDASkiplist_removeFirstNodeEA(&m->indexes)) {
            auto *index = recordOf<Index>(n);
            // The node is released first, while the index is still intact; the index then goes
            // back to the pool that the manager deletes after this loop.
            REDASkiplist_deleteNode(&m->indexes, n);
            PRESReaderQueueIndexManager_finalizeIndex(m, index);
        }
        REDASkiplist_finalize(&m->indexes);
    }
    REDAFastBufferPool_delete(m->indexPool);
    deleteIndexSkiplists(m);
    MOXOsapiHeap_freeStructure(m);
}

// The index must no longer be in the manager's list, or never have entered it, since its buffer
// can be reused at once.
void PRESReaderQueueIndexManager_finalizeIndex(Manager *m, Index *index) {
    finalizeIndex(index);
    REDAFastBufferPool_returnBuffer(m->indexPool, index);
}

// The new index starts empty: samples added to the manager earlier are not entered here. A missing
// name or compare function gives 0 without a log entry.
int PRESReaderQueueIndexManager_createIndex(Manager *m, const char *indexName,
                                            PRESReaderQueueIndexCompareFunction compare,
                                            REDAExclusiveArea *conditionClass, int32_t size,
                                            int32_t alignment) {
    if (indexName == nullptr || compare == nullptr) {
        return 0;
    }
    auto *index = static_cast<Index *>(REDAFastBufferPool_getBufferWithSize(m->indexPool, -1));
    if (index == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "index");
        return 0;
    }
    if (!initializeIndex(m, index, indexName, compare, conditionClass, size, alignment)) {
        PRESReaderQueueIndexManager_finalizeIndex(m, index);
        return 0;
    }
    int existed = 0;
    // Names are compared after the cut, so two long names with the same beginning collide and the
    // second index is refused.
    if (REDASkiplist_assertNodeEA(&m->indexes, &existed, index, 0, 0) == nullptr || existed) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          existed ? "index already exists" : "index");
        PRESReaderQueueIndexManager_finalizeIndex(m, index);
        return 0;
    }
    return 1;
}

// The index's conditions go with it, so their handles must not be used afterwards. An unknown name
// gives 0.
int PRESReaderQueueIndexManager_deleteIndex(Manager *m, const char *indexName) {
    Index *index = findIndex(m, indexName);
    if (index == nullptr) {
        return 0;
    }
    // The list finds the index by its name, so it must be taken out before its record is
    // finalized.
    REDASkiplist_deleteNode(&m->indexes, REDASkiplist_removeNodeEA(&m->indexes, index));
    PRESReaderQueueIndexManager_finalizeIndex(m, index);
    return 1;
}

// Enters the sample in every index or reports failure. An index that already holds an equal sample
// counts as success.
int PRESReaderQueueIndexManager_addSample(Manager *m, void *sample, const PRESSampleInfo *info) {
    for (REDASkiplistNode *n = skiplistFirst(&m->indexes); n != nullptr; n = nextOf(n)) {
        if (addToIndex(recordOf<Index>(n), sample, *info)) {
            continue;
        }
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "sample to index");
        // Takes the sample out of the indexes before the failing one, which kept nothing itself.
        // If the third of three fails, the first two are undone.
        for (REDASkiplistNode *back = skiplistFirst(&m->indexes); back != n; back = nextOf(back)) {
            removeFromIndex(recordOf<Index>(back), *info);
        }
        return 0;
    }
    return 1;
}

// A failing index does not stop the others; the result is 0 when at least one of them does not
// hold the sample.
int PRESReaderQueueIndexManager_updateSample(Manager *m, const PRESSampleInfo *info) {
    int result = 1;
    for (REDASkiplistNode *n = skiplistFirst(&m->indexes); n != nullptr; n = nextOf(n)) {
        auto *index = recordOf<Index>(n);
        if (!updateInIndex(index, *info)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_ss,
                              "update sample failed for index ", index->name);
            result = 0;
        }
    }
    return result;
}

// Goes on past an index that lacks the sample, so the rest still drop it, and reports 0 at the
// end.
int PRESReaderQueueIndexManager_removeSample(Manager *m, const PRESSampleInfo *info) {
    int result = 1;
    for (REDASkiplistNode *n = skiplistFirst(&m->indexes); n != nullptr; n = nextOf(n)) {
        auto *index = recordOf<Index>(n);
        if (!removeFromIndex(index, *info)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_ss,
                              "sample removal failed for index ", index->name);
            result = 0;
        }
    }
    return result;
}

// Creates the condition inside the named index, whose pool owns it. The caller gets a handle valid
// until the condition, its index or the manager is deleted.
Condition *
PRESReaderQueueIndexManager_createIndexCondition(Manager *m, void *reader, const char *indexName,
                                                 const PRESSampleInfo *key, int32_t sampleStateMask,
                                                 int32_t viewStateMask, int32_t instanceStateMask) {
    Index *index = findIndex(m, indexName);
    if (index == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "index not found");
        return nullptr;
    }
    auto *c =
        static_cast<Condition *>(REDAFastBufferPool_getBufferWithSize(index->conditionPool, -1));
    if (c == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "index condition node");
        return nullptr;
    }
    // The cleared range covers the user data behind the record, and the gap before it, as well as
    // the condition. A NULL key therefore means an all-zero information, and the match count
    // starts at 0.
    std::memset(c, 0,
                index->userDataSize > 0
                    ? static_cast<size_t>(index->userDataOffset) + index->userDataSize
                    : sizeof(*c));
    if (key != nullptr) {
        PRESReaderQueueIndex_copySampleInfo(&c->key.info, key);
    }
    c->sampleStateMask = sampleStateMask;
    c->viewStateMask = viewStateMask;
    c->instanceStateMask = instanceStateMask;
    // A fresh id lets several conditions with the same key and masks exist side by side.
    c->id = index->nextConditionId++;
    c->reader = reader;
    c->index = index;
    // The user data lies in the same buffer as the condition and shares its lifetime.
    void *userData =
        index->userDataSize > 0 ? reinterpret_cast<char *>(c) + index->userDataOffset : nullptr;
    PRESCondition_initialize(&c->condition, userData, 1, index->conditionClass);
    int existed = 0;
    c->listNode = REDASkiplist_assertNodeEA(&index->conditions, &existed, c, 0, 0);
    if (c->listNode == nullptr || existed) {
        REDAFastBufferPool_returnBuffer(index->conditionPool, c);
        if (existed) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "index condition already exists");
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "index condition to index");
        }
        return nullptr;
    }
    // Counts the samples already indexed, so the condition can be in the activated list on return.
    // Without a match it is in neither list, as it never had a count to lose.
    updateIndexCondition(index, c);
    return c;
}

int PRESReaderQueueIndexManager_containsIndexCondition(Manager *m, void * /*reader*/,
                                                       const Condition *c) {
    return c != nullptr && indexHolding(m, c) != nullptr ? 1 : 0;
}

// A condition that no index holds, NULL included, gives 1, so deleting a handle twice is not an
// error.
int PRESReaderQueueIndexManager_deleteIndexCondition(Manager *m, void * /*reader*/, Condition *c) {
    Index *index = c != nullptr ? indexHolding(m, c) : nullptr;
    if (index == nullptr) {
        return 1;
    }
    // The key and id in the record are needed to find its node, and the manager's list must let go
    // of it as well, before the buffer returns to the pool.
    REDASkiplist_deleteNode(&index->conditions, REDASkiplist_removeNodeEA(&index->conditions, c));
    if (c->node.list != nullptr) {
        REDAInlineList_removeNodeEA(c->node.list, &c->node);
    }
    REDAFastBufferPool_returnBuffer(index->conditionPool, c);
    return 1;
}

// Hands out the manager's live lists, not copies; later sample changes alter them.
void PRESReaderQueueIndexManager_getIndexConditionLists(Manager *m, REDAInlineList **activated,
                                                        REDAInlineList **inactivated) {
    // A flag still set means nothing was inactivated since the last call, so the old entries are
    // dropped. Example: A is inactivated, the first call shows A and sets the flag, the second
    // empties the list and clears the flag. An inactivation in between would have done the reset
    // in lower.
    if (m->inactivatedHandedOut) {
        PRESReaderQueue_resetInactivatedList(&m->inactivatedConditions, &m->inactivatedHandedOut);
    } else {
        m->inactivatedHandedOut = 1;
    }
    if (activated != nullptr) {
        *activated = &m->activatedConditions;
    }
    if (inactivated != nullptr) {
        *inactivated = &m->inactivatedConditions;
    }
}

// Reads the condition directly without looking it up, so the handle must be live. Samples come in
// index order and stop at maxCount; no match gives a count of 0 and still returns 1.
int PRESReaderQueueIndexManager_getSamplesWithCondition(Manager * /*m*/, void **sampleArray,
                                                        int32_t *count, int32_t maxCount,
                                                        const Condition *c) {
    *count = 0;
    const Index *index = c->index;
    for (REDASkiplistNode *n = firstSampleWithKey(index, c->key.info);
         n != nullptr && *count < maxCount; n = nextOf(n)) {
        const auto *s = recordOf<IndexSample>(n);
        if (index->compare(&s->info, &c->key.info) != 0) {
            break;
        }
        if (statesMatch(*c, s->info)) {
            sampleArray[(*count)++] = s->sample;
        }
    }
    return 1;
}

// Gives the samples in index order whatever their states, up to maxCount. An unknown index returns
// 0 with the count at 0.
int PRESReaderQueueIndexManager_getSamplesFromIndex(Manager *m, const char *indexName,
                                                    void **sampleArray, int32_t *count,
                                                    int32_t maxCount) {
    *count = 0;
    const Index *index = findIndex(m, indexName);
    if (index == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "index not found");
        return 0;
    }
    for (REDASkiplistNode *n = skiplistFirst(&index->samples); n != nullptr && *count < maxCount;
         n = nextOf(n)) {
        sampleArray[(*count)++] = recordOf<IndexSample>(n)->sample;
    }
    return 1;
}

void PRESReaderQueueIndexConditionListIterator_initialize(
    PRESReaderQueueIndexConditionListIterator *it, const Index *index, const PRESSampleInfo *info) {
    // The iterator keeps both pointers without copying, so the index and the information must
    // outlive it.
    it->index = index;
    it->info = info;
    // Searches by key alone, ahead of the ids, so the walk begins at the lowest id of the key.
    it->next =
        skiplistLowerBound(&index->conditions, info, [index](const void *node, const void *key) {
            return index->compare(&static_cast<const Condition *>(node)->key.info,
                                  static_cast<const PRESSampleInfo *>(key));
        });
}

Condition *
PRESReaderQueueIndexConditionListIterator_next(PRESReaderQueueIndexConditionListIterator *it) {
    REDASkiplistNode *n = it->next;
    if (n == nullptr) {
        return nullptr;
    }
    auto *c = recordOf<Condition>(n);
    // The lower bound may already lie past the wanted key, so even the first node is compared.
    // Clearing next makes further calls return NULL too.
    if (c == nullptr || it->index->compare(&c->key.info, it->info) != 0) {
        it->next = nullptr;
        return nullptr;
    }
    // The step is taken before the condition is handed out. Callers may move it between the
    // activated and inactivated lists, which does not touch the skiplist links followed here.
    it->next = nextOf(n);
    return c;
}

void PRESReaderQueue_resetInactivatedList(REDAInlineList *list, int32_t *handedOut) {
    // Unlinks the nodes one by one instead of clearing the list head, because raise, lower and the
    // deletions look at each node's own list pointer. The conditions themselves and their counts
    // stay as they are.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(list)) {
        REDAInlineList_removeNodeEA(list, n);
    }
    *handedOut = 0;
}

void PRESReaderQueueIndexedSampleIterator_init(PRESReaderQueueIndexedSampleIterator *it,
                                               void **sampleArray, int32_t count) {
    it->samples = sampleArray;
    // A missing array or a negative count is treated as empty. The array is borrowed and must stay
    // valid during the iteration.
    it->count = sampleArray != nullptr && count > 0 ? count : 0;
    it->position = 0;
}

// Returns the samples in array order, then NULL on this and every later call.
void *PRESReaderQueueIndexedSampleIterator_next(PRESReaderQueueIndexedSampleIterator *it) {
    if (it->position >= it->count) {
        return nullptr;
    }
    return it->samples[it->position++];
}

} // extern "C"
