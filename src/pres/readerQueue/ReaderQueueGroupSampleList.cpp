// The group sample list: every committed sample of the readers of one
// subscriber in commit order, the samples added not read, the count of runs
// of one reader's samples, and the per-worker iterator over them.
#include <cstring>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pres/groupSampleWalk.hpp"
#include "readerQueue/ReaderQueueVirtualWriterListI.h"
#include "reda/reda_worker.h"

using namespace pavo::pres::vwl;

namespace {

using pavo::pres::groupSamples::fromSampleNode;
using pavo::pres::groupSamples::kNotRead;
using pavo::pres::groupSamples::successor;
using pavo::pres::groupSamples::walk;

PRESPsReaderQueueGroupSample *predecessor(const PRESPsReaderQueueGroupSample *sample) {
    REDAInlineListNode *prev = sample->sampleNode.prev;
    return prev == nullptr || prev == &sample->sampleNode.list->sentinel ? nullptr
                                                                         : fromSampleNode(prev);
}

} // namespace

extern "C" {

void PRESPsReaderQueueGroupSampleList_initialize(PRESPsReaderQueueGroupSampleList *list) {
    std::memset(list, 0, sizeof(*list));
    REDAInlineList_initialize(&list->samples);
    REDAInlineList_initialize(&list->notReadSamples);
    REDAInlineList_initialize(&list->iterators);
}

void PRESPsReaderQueueGroupSampleList_addSample(PRESPsReaderQueueGroupSampleList *list,
                                                PRESPsReaderQueueGroupSample *sample) {
    sample->self = sample;
    PRESPsReaderQueueGroupSample *last =
        REDAInlineList_getLast(&list->samples) == nullptr
            ? nullptr
            : fromSampleNode(REDAInlineList_getLast(&list->samples));
    REDAInlineList_addNodeToBackEA(&list->samples, &sample->sampleNode);
    // An iterator past the end (its list read or taken to the last sample)
    // goes on with the sample that came.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->iterators); n != nullptr;
         n = n->next) {
        auto *iterator = reinterpret_cast<PRESPsReaderQueueGroupSampleIterator *>(n);
        if (iterator->current == nullptr) {
            iterator->current = sample;
        }
    }
    if (*sample->sampleState == kNotRead) {
        REDAInlineList_addNodeToBackEA(&list->notReadSamples, &sample->notReadNode);
    }
    if (last == nullptr || last->reader != sample->reader) {
        ++list->runCount;
    }
}

void PRESPsReaderQueueGroupSampleList_removeSample(PRESPsReaderQueueGroupSampleList *list,
                                                   PRESPsReaderQueueGroupSample *sample) {
    if (sample->sampleNode.list != &list->samples) {
        return;
    }
    PRESPsReaderQueueGroupSample *before = predecessor(sample);
    PRESPsReaderQueueGroupSample *after = successor(sample);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->iterators); n != nullptr;
         n = n->next) {
        auto *iterator = reinterpret_cast<PRESPsReaderQueueGroupSampleIterator *>(n);
        if (iterator->current == sample) {
            iterator->current = after;
        }
    }
    const void *reader = sample->reader;
    if (before == nullptr) {
        if (after == nullptr || after->reader != reader) {
            --list->runCount;
        }
    } else if (after != nullptr) {
        if (before->reader != after->reader) {
            if (reader != before->reader && reader != after->reader) {
                --list->runCount;
            }
        } else if (reader != before->reader) {
            list->runCount -= 2; // the neighbouring runs merge
        }
    } else if (before->reader != reader) {
        --list->runCount;
    }
    REDAInlineList_removeNodeEA(&list->samples, &sample->sampleNode);
    if (sample->notReadNode.list == &list->notReadSamples) {
        REDAInlineList_removeNodeEA(&list->notReadSamples, &sample->notReadNode);
    }
}

PRESPsReaderQueueGroupSampleIterator *PRESPsReaderQueueGroupSampleIterator_new(void) {
    PRESPsReaderQueueGroupSampleIterator *iterator = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&iterator, struct PRESPsReaderQueueGroupSampleIterator) ||
        iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESPsReaderQueueGroupSampleIterator)));
        return nullptr;
    }
    std::memset(iterator, 0, sizeof(*iterator));
    return iterator;
}

void PRESPsReaderQueueGroupSampleIterator_delete(PRESPsReaderQueueGroupSampleIterator *iterator) {
    if (iterator == nullptr) {
        return;
    }
    if (iterator->iteratorNode.list != nullptr) {
        REDAInlineList_removeNodeEA(iterator->iteratorNode.list, &iterator->iteratorNode);
    }
    MOXOsapiHeap_freeStructure(iterator);
}

PRESPsReaderQueueGroupSample *PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
    PRESPsReaderQueueGroupSampleIterator *iterator, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask) {
    return walk(iterator, sampleStateMask, viewStateMask, instanceStateMask, false);
}

PRESPsReaderQueueGroupSample *
PRESPsReaderQueueGroupSampleIterator_reposition(PRESPsReaderQueueGroupSampleIterator *iterator,
                                                int32_t sampleStateMask, int32_t viewStateMask,
                                                int32_t instanceStateMask) {
    return walk(iterator, sampleStateMask, viewStateMask, instanceStateMask, true);
}

void PRESPsReaderQueueGroupSampleIterator_begin(PRESPsReaderQueueGroupSampleIterator *iterator,
                                                PRESPsReaderQueueGroupSampleList *list) {
    if (iterator->iteratorNode.list != nullptr && iterator->iteratorNode.list != &list->iterators) {
        REDAInlineList_removeNodeEA(iterator->iteratorNode.list, &iterator->iteratorNode);
    }
    if (iterator->iteratorNode.list == nullptr) {
        REDAInlineList_addNodeToBackEA(&list->iterators, &iterator->iteratorNode);
    }
    iterator->list = list;
    REDAInlineListNode *first = REDAInlineList_getFirst(&list->samples);
    iterator->current = first == nullptr ? nullptr : fromSampleNode(first);
}

void *PRESPsReaderQueueGroupSampleIterator_newPerWorker(void * /*param*/, REDAWorker * /*worker*/) {
    return PRESPsReaderQueueGroupSampleIterator_new();
}

void PRESPsReaderQueueGroupSampleIterator_deletePerWorker(void *iterator, void * /*param*/,
                                                          REDAWorker * /*worker*/) {
    PRESPsReaderQueueGroupSampleIterator_delete(
        static_cast<PRESPsReaderQueueGroupSampleIterator *>(iterator));
}

PRESPsReaderQueueGroupSampleIterator *
PRESReaderQueueVirtualWriterList_getGroupSampleIterator(PRESReaderQueueVirtualWriterList *list,
                                                        REDAWorker *worker, int32_t *failed) {
    *failed = 0;
    if (list == nullptr || list->groupSampleIterators == nullptr || worker == nullptr) {
        return nullptr;
    }
    auto *iterator = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
        REDAWorker_assertObject(worker, list->groupSampleIterators));
    if (iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "worker-specific object");
        *failed = 1;
        return nullptr;
    }
    if (iterator->list == nullptr) {
        PRESPsReaderQueueGroupSampleIterator_begin(iterator, &list->groupSampleList);
    }
    return iterator;
}

} // extern "C"

namespace pavo::pres::vwl {

void detachGroupSampleIterators(PRESPsReaderQueueGroupSampleList *list) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&list->iterators)) {
        auto *iterator = reinterpret_cast<PRESPsReaderQueueGroupSampleIterator *>(n);
        REDAInlineList_removeNodeEA(&list->iterators, n);
        iterator->list = nullptr;
        iterator->current = nullptr;
    }
}

} // namespace pavo::pres::vwl
