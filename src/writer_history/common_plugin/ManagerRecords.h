// The record keeping the durable subscription and remote reader managers
// share (private to the module): each keeps its records (subscriptions,
// readers) in a skiplist of pooled records, each record its per-virtual-writer
// states in a skiplist by virtual GUID, and a cursor for the outer walk of
// its records.
#ifndef writer_history_ManagerRecords_h
#define writer_history_ManagerRecords_h
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "common_plugin/Common.h"
#include "log/WriterHistoryLog.h"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {

template <class Record> Record *recordOf(REDASkiplistNode *node) {
    return node == nullptr ? nullptr : static_cast<Record *>(node->userData);
}

// The record a skiplist keeps under key, or nullptr.
template <class Record> Record *findRecord(const REDASkiplist *list, const Record &key) {
    return recordOf<Record>(skiplistFind(list, &key));
}

// A record's state for one virtual writer, found by its GUID (inlined: it is
// the lookup of every acknowledgement).
template <class State>
[[gnu::always_inline]] inline State *findState(const REDASkiplist *states,
                                               const MIGRtpsGuid &guid) {
    State key{};
    key.virtualGuid = guid;
    return recordOf<State>(skiplistFind(states, &key));
}

// The outer walk of a manager's records: its first record, then each next
// one; the cursor is the manager's own, so a removal can move it on.
template <class Record> Record *walkFirst(REDASkiplistNode *&cursor, const REDASkiplist *list) {
    cursor = skiplistFirst(list);
    return recordOf<Record>(cursor);
}

template <class Record> Record *walkNext(REDASkiplistNode *&cursor) {
    if (cursor != nullptr) {
        cursor = cursor->forward[0];
    }
    return recordOf<Record>(cursor);
}

// A pooled record enters its list; on a failure (or a record already there
// by its key) it goes back to its pool, logged under what unless that is
// nullptr.
template <class Record>
bool insertRecord(REDASkiplist *list, REDAFastBufferPool *pool, Record *record, const char *what) {
    int dup = 0;
    if (REDASkiplist_assertNodeEA(list, &dup, record, 0, 0) == nullptr || dup) {
        REDAFastBufferPool_returnBuffer(pool, record);
        if (what != nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, what);
        }
        return false;
    }
    return true;
}

// A record leaves its list (when it is in it).
inline void removeRecord(REDASkiplist *list, const void *record) {
    REDASkiplist_deleteNode(list, REDASkiplist_removeNodeEA(list, record));
}

// A list's records are removed one by one (remove(node) takes the first off
// the list), then the list is finalized; nothing when it was never made.
template <class Remove> void drainList(REDASkiplist *list, Remove remove) {
    if (!skiplistInitialized(list)) {
        return;
    }
    REDASkiplistNode *node;
    while ((node = skiplistFirst(list)) != nullptr) {
        remove(node);
    }
    REDASkiplist_finalize(list);
}

// Where the next walk starts when the record at own leaves the list: the
// record after it, or without one the one before it.
template <class Record>
Record *successorOrPrevious(const REDASkiplist *list, REDASkiplistNode *own) {
    Record *successor = recordOf<Record>(own->forward[0]);
    return successor != nullptr ? successor : recordOf<Record>(skiplistPrevious(list, own));
}

// firstChanged becomes record when record comes first (before(a, b): a
// walks before b).
template <class Record, class Before>
void becomeFirstChanged(Record *&firstChanged, Record *record, Before before) {
    if (firstChanged == nullptr || before(record, firstChanged)) {
        firstChanged = record;
    }
}

// A skiplist description of level, its bit set in created once made (so the
// manager's delete frees only what its new made).
inline bool newDescription(REDASkiplistDescription *description, int level, int &created, int bit) {
    if (!REDASkiplist_newDefaultAllocator(description, level, 2)) {
        return false;
    }
    created |= bit;
    return true;
}

struct CreatedDescription {
    int bit;
    REDASkiplistDescription *description;
};

inline void deleteDescriptions(int created, std::initializer_list<CreatedDescription> all) {
    for (const CreatedDescription &d : all) {
        if (created & d.bit) {
            REDASkiplist_deleteDefaultAllocator(d.description);
        }
    }
}

inline bool initIntervals(REDASequenceNumberIntervalList *list,
                          REDASkiplistDescription *description, REDAFastBufferPool *pool) {
    return REDASequenceNumberIntervalList_initialize(list, description, pool, nullptr, 0) != 0;
}

// Every virtual writer of the list is marked (mark: the manager's kind of
// change): a record joined or left, so every intersection over records may
// change.
inline void markEveryVirtualWriter(WriterHistoryVirtualWriterList *list,
                                   void (*mark)(WriterHistoryVirtualWriterList *,
                                                WriterHistoryVirtualWriter *)) {
    for (REDASkiplistNode *n = skiplistFirst(&list->virtualWriterSkiplist); n != nullptr;
         n = n->forward[0]) {
        mark(list, static_cast<WriterHistoryVirtualWriter *>(n->userData));
    }
}

// The virtual writer a new state is for, asserted in the list; nullptr
// (logged: an exception when the list is out of room, else fatal) with
// reason set by the list.
inline WriterHistoryVirtualWriter *assertStateVirtualWriter(WriterHistoryVirtualWriterList *list,
                                                            int &reason,
                                                            const MIGRtpsGuid *virtualGuid,
                                                            REDAWorker *worker) {
    WriterHistoryVirtualWriter *v = WriterHistoryVirtualWriterList_assertVirtualWriter(
        list, &reason, nullptr, virtualGuid, 0, kSnZero, kSnZero, kSnZero, kSnZero, worker);
    if (v == nullptr) {
        if (reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WriterHistoryLog_exception(&MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
        } else {
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
        }
    }
    return v;
}

// A durable subscription's name copied into dst (of the names' maximum
// size); false (logged) when it does not fit.
inline bool copyDurSubName(char *dst, const char *name) {
    const size_t length = strnlen(name, WRITER_HISTORY_DURABLE_SUBSCRIPTION_NAME_MAX);
    if (length >= WRITER_HISTORY_DURABLE_SUBSCRIPTION_NAME_MAX) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_ss,
                               "can not copy durable subscription name: ", name);
        return false;
    }
    std::memcpy(dst, name, length + 1);
    return true;
}

} // namespace pavo::writer_history

#endif
