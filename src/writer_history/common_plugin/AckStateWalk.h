// The pieces the acknowledgement-state walks of the durable subscription and
// remote reader managers share (private to the module). Each walk visits
// its records in order from the first one changed (or the one before it),
// narrowing every changed virtual writer's current intervals to what all
// records visited so far acknowledged, then makes the result the virtual
// writer's acknowledged state.
#ifndef writer_history_AckStateWalk_h
#define writer_history_AckStateWalk_h
#include "common_plugin/Common.h"
#include "log/WriterHistoryLog.h"
#include "reda/reda_inlineList.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {

// A record past the walk's first: current becomes its intersection with
// acked (computed in temporal), and prefix, the record's share of the walk,
// a copy of it.
inline int narrowToRecord(REDASequenceNumberIntervalList *temporal,
                          REDASequenceNumberIntervalList *current,
                          REDASequenceNumberIntervalList *acked,
                          REDASequenceNumberIntervalList *prefix) {
    if (!REDASequenceNumberIntervalList_intersect(temporal, current, acked)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "intersect sequence number interval list");
        return 0;
    }
    if (!intervalListCopy(current, temporal) || !intervalListCopy(prefix, current)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "merge sequence number interval");
        return 0;
    }
    return 1;
}

// walkRecords' answer when every record was visited (any other answer is the
// update's result, given at once).
constexpr int kRecordsWalked = -1;
// failed's answer that passes over a record whose state for the one virtual
// writer cannot be had.
constexpr int kSkipRecord = -2;

// Visits the records from start (recordOf(node) each node's record, isStart
// true for the first). For one virtual writer (only, named by onlyGuid) the
// record's state for it is asserted and stepped; otherwise a state is
// asserted for every changed virtual writer (writerOf(node) the writer of a
// node of changedList), and forEachState(record, fn) hands fn each of the
// record's states, stepping those whose virtual writer has changed set.
// assertState(record, &reason, guid) gives the state or nullptr with the
// reason, which failed(reason, forOnly) turns into the update's result (or
// kSkipRecord, for one virtual writer only); step(state, isStart) answers 0
// on failure.
template <int WriterHistoryVirtualWriter::*changed, class RecordOf, class WriterOf,
          class AssertState, class ForEachState, class Step, class Failed>
int walkRecords(REDASkiplistNode *start, const WriterHistoryVirtualWriter *only,
                const MIGRtpsGuid *onlyGuid, REDAInlineList *changedList, RecordOf recordOf,
                WriterOf writerOf, AssertState assertState, ForEachState forEachState, Step step,
                Failed failed) {
    for (REDASkiplistNode *n = start; n != nullptr; n = n->forward[0]) {
        auto *record = recordOf(n);
        const bool isStart = n == start;
        int reason = 0;
        if (only != nullptr) {
            auto *state = assertState(record, &reason, onlyGuid);
            if (state == nullptr) {
                const int result = failed(reason, true);
                if (result == kSkipRecord) {
                    continue;
                }
                return result;
            }
            if (!step(state, isStart)) {
                return 0;
            }
            continue;
        }
        for (REDAInlineListNode *c = REDAInlineList_getFirst(changedList); c != nullptr;
             c = REDAInlineListNode_getNext(c)) {
            if (assertState(record, &reason, &writerOf(c)->virtualGuid) == nullptr) {
                return failed(reason, false);
            }
        }
        const bool stepped = forEachState(record, [&](auto *state) {
            return state->virtualWriter == nullptr || !(state->virtualWriter->*changed) ||
                   step(state, isStart);
        });
        if (!stepped) {
            return 0;
        }
    }
    return kRecordsWalked;
}

// The end of a walk: finish(v) for each changed virtual writer on the
// changed list (writerOf(node) its virtual writer, changed its flag), or
// for only alone when the walk was for one. firstChanged, where the next
// walk starts, is cleared unless a virtual writer other than only still
// waits for its walk.
template <int WriterHistoryVirtualWriter::*changed, class Record, class WriterOf, class Finish>
int finishChangedVirtualWriters(REDAInlineList *changedList, WriterOf writerOf,
                                WriterHistoryVirtualWriter *only, Record *&firstChanged,
                                Finish finish) {
    bool otherPending = false;
    for (REDAInlineListNode *c = REDAInlineList_getFirst(changedList); c != nullptr;
         c = REDAInlineListNode_getNext(c)) {
        WriterHistoryVirtualWriter *v = writerOf(c);
        if (only == nullptr) {
            if (v->*changed && !finish(v)) {
                return 0;
            }
        } else if (v != only && v->*changed) {
            otherPending = true;
        }
    }
    if (only != nullptr && !finish(only)) {
        return 0;
    }
    if (!otherPending) {
        firstChanged = nullptr;
    }
    return 1;
}

} // namespace pavo::writer_history

#endif
