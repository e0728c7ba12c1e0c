// The current read- and query-condition states of a local reader, gathered
// over its main queue and its topic queries' queues: keyed queues for the
// keyed entity kinds, unkeyed queues for the others.
#include "PsReaderI.h"

namespace {

using pavo::pres::psReader::hasKeyedMainQueue;

constexpr int kSlots = 32;

bool keyedReader(const PRESPsServiceReaderRW *rw) {
    return rw->endpoint != nullptr && hasKeyedMainQueue(rw->endpoint->head.entity.guid.objectId);
}

// The main queue, then each topic query's queue up to the first topic
// query without one.
template <typename F> void forEachQueue(const PRESPsServiceReaderRW *rw, F &&f) {
    f(rw->queue);
    for (const PRESTopicQuery *tq = pavo::pres::psReader::nextQueuedTopicQuery(rw, nullptr);
         tq != nullptr; tq = pavo::pres::psReader::nextQueuedTopicQuery(rw, tq)) {
        f(PRESTopicQuery_getQueue(tq));
    }
}

} // namespace

extern "C" {

int32_t PRESReadCondition_getReadConditionState(struct PRESPsServiceReaderRW *reader) {
    if (reader == nullptr || reader->queue == nullptr) {
        return 0;
    }
    const bool keyed = keyedReader(reader);
    uint32_t bits = 0;
    forEachQueue(reader, [&](const void *queue) {
        bits |= keyed ? PRESCstReaderCollator_getReadConditionState(
                            static_cast<const PRESCstReaderCollator *>(queue))
                      : PRESPsReaderQueue_getReadConditionState(
                            static_cast<const PRESPsReaderQueue *>(queue));
    });
    return static_cast<int32_t>(bits);
}

void PRESReadCondition_getQueryConditionState(struct PRESPsServiceReaderRW *reader,
                                              uint32_t *changedMask, int32_t *states) {
    if (reader == nullptr || reader->queue == nullptr) {
        return;
    }
    static_assert(PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS == 1 + kSlots);
    const bool keyed = keyedReader(reader);
    uint32_t all[1 + kSlots] = {};
    forEachQueue(reader, [&](const void *queue) {
        uint32_t words[1 + kSlots] = {};
        if (keyed) {
            PRESCstReaderCollator_getQueryConditionState(
                static_cast<const PRESCstReaderCollator *>(queue), words);
        } else {
            PRESPsReaderQueue_getQueryConditionState(static_cast<const PRESPsReaderQueue *>(queue),
                                                     words);
        }
        for (int i = 0; i <= kSlots; ++i) {
            all[i] |= words[i];
        }
    });
    if (changedMask != nullptr) {
        *changedMask = all[0];
    }
    if (states != nullptr) {
        for (int i = 0; i < kSlots; ++i) {
            states[i] = static_cast<int32_t>(all[1 + i]);
        }
    }
}

} // extern "C"
