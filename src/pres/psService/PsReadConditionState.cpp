// The current read- and query-condition states of a local reader, gathered
// from its main queue: the keyed queue for the keyed entity kinds, the
// unkeyed queue for the others.
#include "PsReaderI.h"

namespace {

using pres::psReader::hasKeyedMainQueue;

constexpr int kSlots = 32;

bool keyedReader(const PRESPsServiceReaderRW *rw) {
    return rw->endpoint != nullptr && hasKeyedMainQueue(rw->endpoint->head.entity.guid.objectId);
}

} // namespace

extern "C" {

int32_t PRESReadCondition_getReadConditionState(struct PRESPsServiceReaderRW *reader) {
    if (reader == nullptr || reader->queue == nullptr) {
        return 0;
    }
    const uint32_t bits = keyedReader(reader)
                              ? PRESCstReaderCollator_getReadConditionState(
                                    static_cast<const PRESCstReaderCollator *>(reader->queue))
                              : PRESPsReaderQueue_getReadConditionState(
                                    static_cast<const PRESPsReaderQueue *>(reader->queue));
    return static_cast<int32_t>(bits);
}

void PRESReadCondition_getQueryConditionState(struct PRESPsServiceReaderRW *reader,
                                              uint32_t *changedMask, int32_t *states) {
    if (reader == nullptr || reader->queue == nullptr) {
        return;
    }
    uint32_t words[1 + kSlots] = {};
    static_assert(PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS == 1 + kSlots);
    if (keyedReader(reader)) {
        PRESCstReaderCollator_getQueryConditionState(
            static_cast<const PRESCstReaderCollator *>(reader->queue), words);
    } else {
        PRESPsReaderQueue_getQueryConditionState(
            static_cast<const PRESPsReaderQueue *>(reader->queue), words);
    }
    if (changedMask != nullptr) {
        *changedMask = words[0];
    }
    if (states != nullptr) {
        for (int i = 0; i < kSlots; ++i) {
            states[i] = static_cast<int32_t>(words[1 + i]);
        }
    }
}

} // extern "C"
