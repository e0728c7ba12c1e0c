// pres/groupSampleWalk.hpp: one step of an iterator over a subscriber's group
// sample list, inline, for the list's own iterator calls and for the walk of
// the subscriber's readers in group order, which takes a step per sample.
#ifndef pres_groupSampleWalk_hpp
#define pres_groupSampleWalk_hpp
#include <cstddef>
#include <cstdint>

#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_inlineList.h"

namespace pavo::pres::groupSamples {

inline constexpr int32_t kNotRead = 2;

inline PRESPsReaderQueueGroupSample *fromSampleNode(REDAInlineListNode *node) {
    return reinterpret_cast<PRESPsReaderQueueGroupSample *>(node);
}

inline PRESPsReaderQueueGroupSample *fromNotReadNode(REDAInlineListNode *node) {
    return node == nullptr ? nullptr
                           : reinterpret_cast<PRESPsReaderQueueGroupSample *>(
                                 reinterpret_cast<char *>(node) -
                                 offsetof(PRESPsReaderQueueGroupSample, notReadNode));
}

inline PRESPsReaderQueueGroupSample *successor(const PRESPsReaderQueueGroupSample *sample) {
    return sample->sampleNode.next == nullptr ? nullptr : fromSampleNode(sample->sampleNode.next);
}

inline bool matches(const PRESPsReaderQueueGroupSample *s, int32_t sampleMask, int32_t viewMask,
                    int32_t instanceMask) {
    return (*s->sampleState & sampleMask) != 0 && (*s->viewState & viewMask) != 0 &&
           (*s->instanceState & instanceMask) != 0;
}

// One step of an iterator from p. With only not-read samples asked for, the
// step follows the not-read list where it can: from a sample in it, to its
// next there; from the first sample, to the first not-read one. A sample no
// longer in it steps in commit order.
inline PRESPsReaderQueueGroupSample *step(PRESPsReaderQueueGroupSampleList *list,
                                          PRESPsReaderQueueGroupSample *p, int32_t sampleMask) {
    if (sampleMask != kNotRead || list == nullptr) {
        return successor(p);
    }
    if (p->notReadNode.list == &list->notReadSamples) {
        return fromNotReadNode(p->notReadNode.next);
    }
    if (REDAInlineList_getFirst(&list->samples) == &p->sampleNode) {
        return fromNotReadNode(REDAInlineList_getFirst(&list->notReadSamples));
    }
    return successor(p);
}

// The iterator moved to the first sample matching the masks after its
// current one, or, with testCurrent, at or after it; that sample, or null.
inline PRESPsReaderQueueGroupSample *walk(PRESPsReaderQueueGroupSampleIterator *iterator,
                                          int32_t sampleMask, int32_t viewMask,
                                          int32_t instanceMask, bool testCurrent) {
    PRESPsReaderQueueGroupSample *p = iterator->current;
    if (p == nullptr) {
        return nullptr;
    }
    if (!testCurrent || !matches(p, sampleMask, viewMask, instanceMask)) {
        do {
            p = step(iterator->list, p, sampleMask);
        } while (p != nullptr && !matches(p, sampleMask, viewMask, instanceMask));
    }
    iterator->current = p;
    return p;
}

} // namespace pavo::pres::groupSamples

#endif
