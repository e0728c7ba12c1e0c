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

// The end of a walk: finish(v) for each changed virtual writer on the
// changed list (writerOf(node) its virtual writer, changed its flag), or
// for only alone when the walk was for one. firstChanged, where the next
// walk starts, is cleared unless a virtual writer other than only still
// waits for its walk.
template <class Record, class Finish>
int finishChangedVirtualWriters(REDAInlineList *changedList,
                                WriterHistoryVirtualWriter *(*writerOf)(REDAInlineListNode *),
                                int WriterHistoryVirtualWriter::*changed,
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
