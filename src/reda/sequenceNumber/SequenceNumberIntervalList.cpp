// Sequence-number interval list: disjoint intervals in a skiplist, fused
// while their user data match, with an expiration list of the intervals
// whose user data can still expire.
#include <stddef.h>
#include <string.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "reda/sequenceNumber.hpp"

// Intervals are taken from a pool of fixed-size buffers and zeroed over their full struct size, so
// a struct that outgrew the constant would write past its buffer.
static_assert(sizeof(struct REDASequenceNumberInterval) == REDA_SEQUENCE_NUMBER_INTERVAL_SIZE,
              "interval pools are made with this buffer size");
// The expiration list hands back node pointers that are cast straight to Interval, which works
// only while the node is the first member.
static_assert(offsetof(struct REDASequenceNumberInterval, expirationNode) == 0);

namespace {

using Interval = REDASequenceNumberInterval;
using List = REDASequenceNumberIntervalList;
using Sn = REDASequenceNumber;

#define REDAIntervalLog_exception(message, ...)                                                    \
    REDALog_exception(REDA_SUBMODULE_MASK_SEQUENCE_NUMBER, message, ##__VA_ARGS__)

using pavo::reda::snCompare;
using pavo::reda::snMinusOne;
using pavo::reda::snPlusOne;
// b == a + 1, without wrapping past the largest number.
bool follows(const Sn &a, const Sn &b) {
    return !(a.high == 0x7FFFFFFF && a.low == 0xFFFFFFFFu) && REDASequenceNumber_isNext(&a, &b);
}

bool hasData(const REDABuffer *userData) {
    return userData != NULL && userData->length >= 1 && userData->pointer != NULL;
}

// Decides whether new numbers may join an interval. No data matches no data, while an interval
// whose data were invalidated matches nothing, so numbers asserted later are kept apart from it
// even when they are adjacent.
bool matches(const Interval *interval, const REDABuffer *userData) {
    if (!interval->userDataValid) {
        return false;
    }
    if (interval->userData == NULL) {
        return !hasData(userData);
    }
    return hasData(userData) && userData->length == interval->userDataLength &&
           memcmp(userData->pointer, interval->userData, (size_t)userData->length) == 0;
}

Interval *intervalOf(const REDASkiplistNode *node) {
    return node != NULL ? (Interval *)node->userData : NULL;
}

// Where n lies: the interval holding it, or the intervals around it.
struct Position {
    REDASkiplistNode *found;
    REDASkiplistNode *before; // last interval ending before n, or NULL
    REDASkiplistNode *after;  // first interval starting after n, or NULL
};

// Descends from the top level, moving on while the next interval ends before n, so node stops at
// the last such interval or at the head. With [1,3] and [7,9], n = 5 gives before [1,3], after
// [7,9] and nothing found; n = 8 finds [7,9] with before [1,3] and after NULL.
Position lookup(const List *list, const Sn &n) {
    Interval probe;
    probe.firstSn = n;
    REDASkiplistNode *node = list->skiplist.head;
    for (int level = list->skiplist.topLevel; level >= 0; --level) {
        for (;;) {
            REDASkiplistNode *next = node->forward[level];
            if (next == NULL || next->userData == NULL ||
                REDASequenceNumberIntervalList_compare(next->userData, &probe) >= 0) {
                break;
            }
            node = next;
        }
    }
    Position p;
    p.before = node == list->skiplist.head ? NULL : node;
    REDASkiplistNode *candidate = node->forward[0];
    if (candidate != NULL && candidate->userData != NULL &&
        REDASequenceNumberIntervalList_compare(candidate->userData, &probe) == 0) {
        p.found = candidate;
        p.after = candidate->forward[0];
    } else {
        p.found = NULL;
        p.after = candidate;
    }
    return p;
}

bool isLast(const List *list, const Interval *interval) {
    return list->skiplist.last != NULL && list->skiplist.last == interval->skiplistNode;
}

} // namespace

extern "C" {

// Treats the list interval as a range and the probe as the single number firstSn: 0 means the
// range contains it. This orders the list consistently only while its intervals are disjoint, so
// code that moves firstSn or lastSn must not let two of them overlap while the skiplist is
// searched.
int REDASequenceNumberIntervalList_compare(const void *listInterval, const void *probe) {
    const auto *a = (const Interval *)listInterval;
    const auto *p = (const Interval *)probe;
    if (snCompare(p->firstSn, a->firstSn) < 0) {
        return 1;
    }
    if (snCompare(p->firstSn, a->lastSn) > 0) {
        return -1;
    }
    return 0;
}

// The front is for a time not later than the front one's, the back for all others, including a
// NULL time; the middle is not searched, so the cost stays constant. With a front at 5, a time of
// 3 goes to the front and 7 to the back.
void REDASequenceNumberIntervalList_updateIntervalExpirationTime(List *list, Interval *interval,
                                                                 const MOXNtpTime *time) {
    // A node must leave the list before it is added again; its list field is NULL while it is in
    // none.
    if (interval->expirationNode.list != NULL) {
        REDAInlineList_removeNodeEA(&list->expirationList, &interval->expirationNode);
    }
    if (time == NULL) {
        REDAInlineList_addNodeToBackEA(&list->expirationList, &interval->expirationNode);
        return;
    }
    REDAInlineListNode *front = REDAInlineList_getFirst(&list->expirationList);
    if (front != NULL && MOXNtpTime_compare(*time, ((Interval *)front)->expirationTime) <= 0) {
        REDAInlineList_addNodeToFrontEA(&list->expirationList, &interval->expirationNode);
    } else {
        REDAInlineList_addNodeToBackEA(&list->expirationList, &interval->expirationNode);
    }
    interval->expirationTime = *time;
}

// Copies the user data into a pool buffer, so the caller keeps its own. Only firstSn is compared
// with the list when the node is asserted, so the caller must pass a range that is free up to
// lastSn. On failure NULL is returned and the buffers taken so far go back to their pools.
Interval *REDASequenceNumberIntervalList_createInterval(List *list, const Sn *firstSn,
                                                        const Sn *lastSn,
                                                        const REDABuffer *userData,
                                                        const MOXNtpTime *time) {
    auto *interval = (Interval *)REDAFastBufferPool_getBufferWithSize(list->intervalPool, -1);
    if (interval == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_GET_FAILURE_s, "new interval");
        return NULL;
    }
    // Zeroing also sets expirationNode.list to NULL, which tells the expiration update below that
    // the node is in no list yet.
    memset(interval, 0, sizeof(*interval));
    interval->firstSn = *firstSn;
    interval->lastSn = *lastSn;
    interval->userDataValid = 1;
    if (hasData(userData)) {
        if (list->userDataPool == NULL ||
            userData->length > REDAFastBufferPool_getBufferSize(list->userDataPool)) {
            REDAIntervalLog_exception(&MOX_LOG_ANY_FAILURE_s, "user data is too big");
            REDAFastBufferPool_returnBuffer(list->intervalPool, interval);
            return NULL;
        }
        interval->userData = (char *)REDAFastBufferPool_getBufferWithSize(list->userDataPool, -1);
        if (interval->userData == NULL) {
            REDAIntervalLog_exception(&MOX_LOG_GET_FAILURE_s, "user data copy");
            REDAFastBufferPool_returnBuffer(list->intervalPool, interval);
            return NULL;
        }
        memcpy(interval->userData, userData->pointer, (size_t)userData->length);
        interval->userDataLength = userData->length;
    }
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    interval->expirationTime = time != NULL ? *time : infinite;
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&list->skiplist, &existed, interval, 0, 0);
    if (node == NULL || existed) {
        if (node == NULL) {
            REDAIntervalLog_exception(&MOX_LOG_ASSERT_FAILURE_s, "new interval node");
        } else {
            REDAIntervalLog_exception(&MOX_LOG_ANY_FAILURE_s, "new interval node already exists");
        }
        if (interval->userData != NULL) {
            REDAFastBufferPool_returnBuffer(list->userDataPool, interval->userData);
        }
        REDAFastBufferPool_returnBuffer(list->intervalPool, interval);
        return NULL;
    }
    interval->skiplistNode = node;
    REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, interval, time);
    return interval;
}

// Gives the interval back even when the result 0 says that its node was not found, so the pointer
// is dead after the call and callers first copy the fields they still need. The skiplist search
// reads the interval, so the node is removed before the buffers are returned.
int REDASequenceNumberIntervalList_deleteInterval(List *list, Interval *interval) {
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->skiplist, interval);
    if (node != NULL) {
        // An iterator left on a deleted node would dangle; with NULL, getNextInterval ends the
        // iteration.
        if (list->iterator == node) {
            list->iterator = NULL;
        }
        REDASkiplist_deleteNode(&list->skiplist, node);
    }
    if (interval->expirationNode.list != NULL) {
        REDAInlineList_removeNodeEA(&list->expirationList, &interval->expirationNode);
    }
    if (interval->userData != NULL) {
        REDAFastBufferPool_returnBuffer(list->userDataPool, interval->userData);
    }
    REDAFastBufferPool_returnBuffer(list->intervalPool, interval);
    return node != NULL;
}

// The pools are borrowed: the list takes buffers from them and returns them, but does not destroy
// them. A NULL userDataPool turns user data off, so later calls that bring data fail. The
// initialized mark is set last, so after a failure it is still 0 from the memset and finalize does
// nothing.
int REDASequenceNumberIntervalList_initialize(List *list,
                                              struct REDASkiplistDescription *description,
                                              struct REDAFastBufferPool *intervalPool,
                                              struct REDAFastBufferPool *userDataPool,
                                              int ordered) {
    memset(list, 0, sizeof(*list));
    if (!REDASkiplist_init(&list->skiplist, description, REDASequenceNumberIntervalList_compare,
                           NULL, 0, 0)) {
        REDAIntervalLog_exception(&MOX_LOG_CREATION_FAILURE_s, "skiplist");
        return 0;
    }
    list->intervalPool = intervalPool;
    list->userDataPool = userDataPool;
    list->ordered = ordered;
    REDAInlineList_initialize(&list->expirationList);
    list->iterator = NULL;
    list->initialized = REDA_SEQUENCE_NUMBER_INTERVAL_LIST_INITIALIZED;
    return 1;
}

List *REDASequenceNumberIntervalList_new(struct REDASkiplistDescription *description,
                                         struct REDAFastBufferPool *intervalPool,
                                         struct REDAFastBufferPool *userDataPool, int ordered) {
    List *list = NULL;
    MOXOsapiHeap_allocateStructure(&list, struct REDASequenceNumberIntervalList);
    if (list == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_CREATION_FAILURE_s, "interval list");
        return NULL;
    }
    if (!REDASequenceNumberIntervalList_initialize(list, description, intervalPool, userDataPool,
                                                   ordered)) {
        REDAIntervalLog_exception(&MOX_LOG_CREATION_FAILURE_s, "list");
        MOXOsapiHeap_freeStructure(list);
        return NULL;
    }
    return list;
}

// Returns the buffers during one walk over level 0 and drops the nodes together afterwards, which
// saves a search per interval.
void REDASequenceNumberIntervalList_clear(List *list) {
    for (REDASkiplistNode *node = list->skiplist.head->forward[0]; node != NULL;
         node = node->forward[0]) {
        Interval *interval = intervalOf(node);
        if (interval == NULL) {
            continue;
        }
        if (interval->expirationNode.list != NULL) {
            REDAInlineList_removeNodeEA(&list->expirationList, &interval->expirationNode);
        }
        if (interval->userData != NULL) {
            REDAFastBufferPool_returnBuffer(list->userDataPool, interval->userData);
        }
        REDAFastBufferPool_returnBuffer(list->intervalPool, interval);
        node->userData = NULL;
    }
    REDASkiplist_clearEA(&list->skiplist);
    list->iterator = NULL;
}

// The initialized mark makes a second call a no-op. The clear must come first, because it needs
// the pool pointers that are set to NULL here.
void REDASequenceNumberIntervalList_finalize(List *list) {
    if (list == NULL || list->initialized != REDA_SEQUENCE_NUMBER_INTERVAL_LIST_INITIALIZED) {
        return;
    }
    REDASequenceNumberIntervalList_clear(list);
    REDASkiplist_finalize(&list->skiplist);
    list->intervalPool = NULL;
    list->userDataPool = NULL;
    list->iterator = NULL;
    list->initialized = 0;
}

void REDASequenceNumberIntervalList_delete(List *list) {
    if (list == NULL) {
        return;
    }
    REDASequenceNumberIntervalList_finalize(list);
    MOXOsapiHeap_freeStructure(list);
}

// Adds one number, growing a neighbour when it is adjacent and its data match, or else creating
// [sn,sn]. With matching [3,4] and [6,8], adding 5 first turns [6,8] into [5,8], then deletes it
// and stretches [3,4] to [3,8]. The returned interval may thus hold more than sn, and a pointer to
// the deleted neighbour is dead.
Interval *REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
    List *list, int *alreadyPresent, const Sn *sn, const REDABuffer *userData,
    const MOXNtpTime *time) {
    if (hasData(userData) && list->userDataPool == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_ANY_FAILURE_s, "user data not enabled");
        return NULL;
    }
    const Position p = lookup(list, *sn);
    if (p.found != NULL) {
        if (alreadyPresent != NULL) {
            *alreadyPresent = 1;
        }
        // A number already present keeps its interval's user data and time; the new ones are
        // ignored.
        return intervalOf(p.found);
    }
    if (alreadyPresent != NULL) {
        *alreadyPresent = 0;
    }
    const bool wasEmpty = list->skiplist.count == 0;
    Interval *extended = NULL;
    Interval *after = intervalOf(p.after);
    if (after != NULL && follows(*sn, after->firstSn) && matches(after, userData)) {
        after->firstSn = *sn;
        extended = after;
    }
    Interval *before = intervalOf(p.before);
    if (before != NULL && follows(before->lastSn, *sn) && matches(before, userData)) {
        if (extended != NULL) {
            // The deletion returns extended to its pool, so its end is saved first. The earlier
            // interval grows only afterwards, or the two would overlap during the skiplist search.
            const Sn last = extended->lastSn;
            if (!REDASequenceNumberIntervalList_deleteInterval(list, extended)) {
                REDAIntervalLog_exception(&MOX_LOG_DESTRUCTION_FAILURE_s, "interval");
                return NULL;
            }
            before->lastSn = last;
        } else {
            before->lastSn = *sn;
        }
        REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, before, time);
        return before;
    }
    if (extended != NULL) {
        return extended;
    }
    Interval *created = REDASequenceNumberIntervalList_createInterval(list, sn, sn, userData, time);
    if (created == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_CREATION_FAILURE_s, "interval");
        return NULL;
    }
    if (wasEmpty) {
        list->iterator = created->skiplistNode;
    }
    return created;
}

// An ordered list takes sn to mean each number up to it, so growth leaves no gaps. An empty list
// given 4 gets [1,4]; a following 9 stretches it to [1,9] when the data match, or adds [5,9] when
// they differ.
Interval *REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
    List *list, int *alreadyPresent, const Sn *sn, const REDABuffer *userData,
    const MOXNtpTime *time) {
    if (hasData(userData) && list->userDataPool == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_PRECONDITION_FAILURE);
        return NULL;
    }
    if (alreadyPresent != NULL) {
        *alreadyPresent = 0;
    }
    if (list->skiplist.count == 0) {
        const Sn one = {0, 1};
        // An ordered list starts at 1; a lower first number would make an
        // interval that ends before it starts.
        if (snCompare(*sn, one) < 0) {
            REDAIntervalLog_exception(&MOX_LOG_PRECONDITION_FAILURE);
            return NULL;
        }
        Interval *created =
            REDASequenceNumberIntervalList_createInterval(list, &one, sn, userData, time);
        if (created == NULL) {
            REDAIntervalLog_exception(&MOX_LOG_CREATION_FAILURE_s, "interval");
            return NULL;
        }
        list->iterator = created->skiplistNode;
        return created;
    }
    Interval *last = intervalOf(list->skiplist.last);
    if (last == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_ANY_FAILURE_s, "listInterval invalid node");
        return NULL;
    }
    if (snCompare(*sn, last->lastSn) <= 0) {
        const Position p = lookup(list, *sn);
        // Growth here leaves no gap below the last number, so a lookup that finds nothing means a
        // damaged list, not a new number.
        if (p.found == NULL) {
            REDAIntervalLog_exception(&MOX_LOG_CREATION_FAILURE_s, "inconsistent interval list");
            return NULL;
        }
        if (alreadyPresent != NULL) {
            *alreadyPresent = 1;
        }
        return intervalOf(p.found);
    }
    if (matches(last, userData)) {
        last->lastSn = *sn;
        REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, last, time);
        return last;
    }
    const Sn first = snPlusOne(last->lastSn);
    Interval *created =
        REDASequenceNumberIntervalList_createInterval(list, &first, sn, userData, time);
    if (created == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_CREATION_FAILURE_s, "interval");
    }
    return created;
}

// Works in three steps for a real range: assert the start as a, assert the end as b, then walk
// from a to b and fill what lies between. Intervals with the same user data are merged; those with
// other data keep their range and data. With [4,5] holding other data, asserting [1,10] gives
// [1,3],[4,5],[6,10].
int REDASequenceNumberIntervalList_assertInterval(List *list, int *changed, const Sn *startSn,
                                                  const Sn *endSn, const REDABuffer *userData,
                                                  const MOXNtpTime *time) {
    if (snCompare(*endSn, *startSn) < 0) {
        REDAIntervalLog_exception(&MOX_LOG_ANY_FAILURE_s, "startSn > endSn");
        return 0;
    }
    int changedLocal = 0;
    int &change = changed != NULL ? *changed : changedLocal;
    change = 0;
    if (hasData(userData) && list->userDataPool == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    int present = 0;
    // An ordered list uses only endSn, because everything below it is implied; a single number
    // needs no walk. Either way one assertion does the work.
    if (snCompare(*startSn, *endSn) == 0 || list->ordered) {
        const Sn *n = list->ordered ? endSn : startSn;
        Interval *i = list->ordered
                          ? REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                                list, &present, n, userData, time)
                          : REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                                list, &present, n, userData, time);
        if (i == NULL) {
            return 0;
        }
        change = !present;
        return 1;
    }

    Interval *a = REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
        list, &present, startSn, userData, time);
    if (a == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_ADD_FAILURE_s, "interval beginning");
        return 0;
    }
    change = !present;
    // With nothing after a there is nothing to merge or step round, so its end can be moved
    // directly.
    if (isLast(list, a)) {
        if (snCompare(*endSn, a->lastSn) <= 0) {
            return 1;
        }
        if (matches(a, userData)) {
            a->lastSn = *endSn;
            change = 1;
            return 1;
        }
    }
    // The pointer a stays valid across this call: the only interval it can delete starts after
    // endSn, while a holds startSn.
    Interval *b = REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
        list, &present, endSn, userData, time);
    if (b == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_ADD_FAILURE_s, "interval end");
        return 0;
    }
    if (!present) {
        change = 1;
    }
    if (a == b) {
        return 1;
    }

    // Fill the gaps between a and b: matching intervals and the gaps between
    // them become one interval, others stay as they are.
    Interval *previous = a;
    bool previousMatches = matches(a, userData);
    // The first number not yet settled. It is a's own start when a can be merged, since a may be
    // deleted or rewritten below, and the number just after a when a has to stay.
    Sn pending = previousMatches ? a->firstSn : snPlusOne(a->lastSn);
    for (;;) {
        Interval *i = intervalOf(previous->skiplistNode->forward[0]);
        if (i == NULL) {
            return 1; // b always follows a; defensive
        }
        const bool iMatches = matches(i, userData);
        if (!iMatches) {
            // i has other data and stays, so the open stretch must end just before it. In the
            // [1,10] example a is [1,1], pending is 1 and gapEnd is 3, which makes a [1,3] and
            // moves pending to 6.
            const Sn gapEnd = snMinusOne(i->firstSn);
            if (previousMatches) {
                previous->firstSn = pending;
                previous->lastSn = gapEnd;
                REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, previous, time);
            } else if (snCompare(pending, gapEnd) <= 0) {
                // The previous interval stays too, so a gap between the two needs an interval of
                // its own; when they are adjacent, pending is above gapEnd and nothing is created.
                if (REDASequenceNumberIntervalList_createInterval(list, &pending, &gapEnd, userData,
                                                                  time) == NULL) {
                    REDAIntervalLog_exception(&MOX_LOG_ADD_FAILURE_s, "interval");
                    return 0;
                }
            }
            pending = snPlusOne(i->lastSn);
        } else if (previousMatches) {
            // Both match, so the previous interval is absorbed: it is deleted while pending keeps
            // its start, which a later surviving interval takes over, either in the branch above
            // or when the walk reaches b.
            if (!REDASequenceNumberIntervalList_deleteInterval(list, previous)) {
                REDAIntervalLog_exception(&MOX_LOG_DESTRUCTION_FAILURE_s,
                                          i == b ? "previous interval no-subsume case"
                                                 : "previous interval subsume case");
                return 0;
            }
        }
        if (i == b) {
            if (iMatches) {
                // By now the matching intervals that b takes over have been deleted, so widening
                // it makes no overlap. In the example b goes from [10,10] to [6,10].
                b->firstSn = pending;
            }
            return 1;
        }
        previous = i;
        previousMatches = iMatches;
    }
}

int REDASequenceNumberIntervalList_containsSequenceNumber(List *list, const Sn *sn) {
    return lookup(list, *sn).found != NULL;
}

// Takes the whole interval out and asserts what is left on each side, with no user data but with
// the old expiration time. In an unordered list, deleting 5 from [3,7] gives [3,4] and [6,7]. A
// number that is not present counts as deleted.
int REDASequenceNumberIntervalList_deleteSequenceNumber(List *list, const Sn *sn) {
    const Position p = lookup(list, *sn);
    if (p.found == NULL) {
        return 1;
    }
    Interval *interval = intervalOf(p.found);
    const Sn first = interval->firstSn;
    const Sn last = interval->lastSn;
    const MOXNtpTime time = interval->expirationTime;
    if (!REDASequenceNumberIntervalList_deleteInterval(list, interval)) {
        REDAIntervalLog_exception(&MOX_LOG_DESTRUCTION_FAILURE_s, "interval");
        return 0;
    }
    const bool atFirst = snCompare(*sn, first) == 0;
    const bool atLast = snCompare(*sn, last) == 0;
    if (atFirst && atLast) {
        return 1;
    }
    if (!atFirst) {
        const Sn end = snMinusOne(*sn);
        if (!REDASequenceNumberIntervalList_assertInterval(list, NULL, &first, &end, NULL, &time)) {
            REDAIntervalLog_exception(&MOX_LOG_ASSERT_FAILURE_s, "sn interval");
            return 0;
        }
    }
    if (!atLast) {
        const Sn start = snPlusOne(*sn);
        if (!REDASequenceNumberIntervalList_assertInterval(list, NULL, &start, &last, NULL,
                                                           &time)) {
            REDAIntervalLog_exception(&MOX_LOG_ASSERT_FAILURE_s, "sn interval");
            return 0;
        }
    }
    return 1;
}

// Deletes and asserts again instead of changing in place, so that the new data can fuse with the
// neighbours; the result may be wider than the old range, and the old pointer is dead. userData
// and time must not point into the interval, whose buffers are returned before they are read. When
// the assertion fails, the old interval is already gone.
Interval *REDASequenceNumberIntervalList_updateIntervalUserData(List *list, Interval *interval,
                                                                const REDABuffer *userData,
                                                                const MOXNtpTime *time) {
    const Sn first = interval->firstSn;
    const Sn last = interval->lastSn;
    if (!REDASequenceNumberIntervalList_deleteInterval(list, interval)) {
        REDAIntervalLog_exception(&MOX_LOG_DESTRUCTION_FAILURE_s, "interval");
        return NULL;
    }
    if (!REDASequenceNumberIntervalList_assertInterval(list, NULL, &first, &last, userData, time)) {
        REDAIntervalLog_exception(&MOX_LOG_ASSERT_FAILURE_s, "interval");
        return NULL;
    }
    const Position p = lookup(list, first);
    if (p.found == NULL) {
        REDAIntervalLog_exception(&MOX_LOG_GET_FAILURE_s, "the node that was just asserted");
        return NULL;
    }
    return intervalOf(p.found);
}

// Drops the user data and joins the interval to direct neighbours that are already invalid. The
// given interval is the one that survives, so the caller's pointer stays good. After [1,3] and
// [7,9] have been invalidated, doing the same for [4,6] leaves one interval [1,9].
Interval *REDASequenceNumberIntervalList_invalidateIntervalUserData(List *list,
                                                                    REDASkiplistNode *node) {
    Interval *interval = intervalOf(node);
    if (interval == NULL) {
        return NULL;
    }
    if (node->backward != NULL && node->backward != list->skiplist.head) {
        Interval *previous = intervalOf(node->backward);
        if (previous != NULL && !previous->userDataValid &&
            follows(previous->lastSn, interval->firstSn)) {
            const Sn first = previous->firstSn;
            if (!REDASequenceNumberIntervalList_deleteInterval(list, previous)) {
                REDAIntervalLog_exception(&MOX_LOG_DESTRUCTION_FAILURE_s, "previous interval");
                return NULL;
            }
            // Widened only after the neighbour is gone, which keeps the intervals disjoint while
            // the skiplist is searched.
            interval->firstSn = first;
        }
    }
    Interval *next = intervalOf(node->forward[0]);
    if (next != NULL && !next->userDataValid && follows(interval->lastSn, next->firstSn)) {
        const Sn last = next->lastSn;
        if (!REDASequenceNumberIntervalList_deleteInterval(list, next)) {
            REDAIntervalLog_exception(&MOX_LOG_DESTRUCTION_FAILURE_s, "next interval");
            return NULL;
        }
        interval->lastSn = last;
    }
    interval->userDataValid = 0;
    if (interval->userData != NULL) {
        REDAFastBufferPool_returnBuffer(list->userDataPool, interval->userData);
        interval->userData = NULL;
    }
    interval->userDataLength = 0;
    // Nothing is left to expire, so the node leaves the expiration list; invalidateExpiredUserData
    // relies on this to reach the next front.
    if (interval->expirationNode.list != NULL) {
        REDAInlineList_removeNodeEA(&list->expirationList, &interval->expirationNode);
    }
    return interval;
}

// Looks only at the front of the expiration list; a time equal to now counts as expired. The
// interval is returned still in the list.
Interval *REDASequenceNumberIntervalList_getFirstExpiredInterval(List *list,
                                                                 const MOXNtpTime *now) {
    auto *front = (Interval *)REDAInlineList_getFirst(&list->expirationList);
    if (front != NULL && MOXNtpTime_compare(front->expirationTime, *now) <= 0) {
        return front;
    }
    return NULL;
}

// Each success takes the front off the expiration list, so the loop ends. A failure stops it, as
// the same front could otherwise come back forever.
void REDASequenceNumberIntervalList_invalidateExpiredUserData(List *list, const MOXNtpTime *now) {
    Interval *front;
    while ((front = REDASequenceNumberIntervalList_getFirstExpiredInterval(list, now)) != NULL) {
        if (REDASequenceNumberIntervalList_invalidateIntervalUserData(list, front->skiplistNode) ==
            NULL) {
            return;
        }
    }
}

// Resets the list's single iteration state, so two loops over one list cannot be nested. Deleting
// the interval it stands on ends the loop, because getNextInterval then finds a NULL iterator.
Interval *REDASequenceNumberIntervalList_getFirstInterval(List *list) {
    list->iterator = list->skiplist.head->forward[0];
    return intervalOf(list->iterator);
}

Interval *REDASequenceNumberIntervalList_getNextInterval(List *list) {
    if (list->iterator == NULL) {
        return NULL;
    }
    list->iterator = list->iterator->forward[0];
    return intervalOf(list->iterator);
}

Interval *REDASequenceNumberIntervalList_getLastInterval(List *list) {
    return intervalOf(list->skiplist.last);
}

int REDASequenceNumberIntervalList_getIntervalCount(const List *list) {
    return list->skiplist.count;
}

} // extern "C"
