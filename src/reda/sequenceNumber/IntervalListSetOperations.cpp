// Set operations over interval lists, their counts, printing and the stored
// form of 16-byte host-order records.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "reda/reda_intervalList.h"
#include "reda/sequenceNumber.hpp"

namespace {

using Interval = REDASequenceNumberInterval;
using List = REDASequenceNumberIntervalList;
using Sn = REDASequenceNumber;

// One stored record; the words are in host byte order.
struct StoredInterval {
    int32_t firstHigh;
    uint32_t firstLow;
    int32_t lastHigh;
    uint32_t lastLow;
};
// The store and load loops step through the buffer in units of 16 bytes, so padding or a resized
// field would shift each record after the first.
static_assert(sizeof(StoredInterval) == 16);
static_assert(offsetof(StoredInterval, lastHigh) == 8);

using pavo::reda::snCompare;
using pavo::reda::snMinusOne;
using pavo::reda::snPlusOne;

// Walks a list's skiplist without touching its iteration state.
const Interval *firstOf(const List *list) {
    const REDASkiplistNode *n = list->skiplist.head->forward[0];
    return n != NULL ? (const Interval *)n->userData : NULL;
}
const Interval *nextOf(const Interval *i) {
    const REDASkiplistNode *n = i->skiplistNode->forward[0];
    return n != NULL ? (const Interval *)n->userData : NULL;
}

// Results carry no user data and no expiration time, so a piece that directly follows the one
// before fuses with it. The result list must not be an ordered one: there the assertion uses only
// the end of the range and would fill the gaps between pieces.
bool add(List *result, const Sn &first, const Sn &last) {
    if (!REDASequenceNumberIntervalList_assertInterval(result, NULL, &first, &last, NULL, NULL)) {
        REDALog_exception(REDA_SUBMODULE_MASK_SEQUENCE_NUMBER, &MOX_LOG_ANY_FAILURE_s,
                          "assert sn interval");
        return false;
    }
    return true;
}

int mergeWith(List *list, int *changed, List *source, const REDABuffer *fixedData,
              const MOXNtpTime *fixedTime, bool useFixed) {
    int changedAny = 0;
    for (const Interval *i = firstOf(source); i != NULL; i = nextOf(i)) {
        // This only points at the source's bytes; the target list copies them into its own pool
        // when it creates an interval.
        REDABuffer data = {i->userData != NULL ? i->userDataLength : 0, i->userData};
        const REDABuffer *userData = useFixed ? fixedData : (i->userData != NULL ? &data : NULL);
        const MOXNtpTime *time = useFixed ? fixedTime : &i->expirationTime;
        int changedOne = 0;
        if (!REDASequenceNumberIntervalList_assertInterval(list, &changedOne, &i->firstSn,
                                                           &i->lastSn, userData, time)) {
            REDALog_exception(REDA_SUBMODULE_MASK_SEQUENCE_NUMBER, &MOX_LOG_ANY_FAILURE_s,
                              "assert sn interval");
            // Intervals merged before the failure stay in the list, and *changed reports them.
            if (changed != NULL) {
                *changed = changedAny;
            }
            return 0;
        }
        changedAny |= changedOne;
    }
    if (changed != NULL) {
        *changed = changedAny;
    }
    return 1;
}

} // namespace

extern "C" {

int REDASequenceNumberIntervalList_merge(List *list, int *changed, List *source) {
    return mergeWith(list, changed, source, NULL, NULL, false);
}

// The given data and time replace those of each source interval; NULL for either one means none at
// all, not the source's own value.
int REDASequenceNumberIntervalList_mergeWithUserData(List *list, int *changed, List *source,
                                                     const REDABuffer *userData,
                                                     const MOXNtpTime *expirationTime) {
    return mergeWith(list, changed, source, userData, expirationTime, true);
}

// Walks both sorted lists once and moves on from whichever interval ends first, since the other
// may still overlap what comes next. For A = [1,5],[8,12] and B = [4,9] it adds [4,5], steps to
// [8,12], then adds [8,9]. The result must be a different list from A and B, because it is emptied
// before they are read.
int REDASequenceNumberIntervalList_intersect(List *result, List *listA, List *listB) {
    REDASequenceNumberIntervalList_clear(result);
    const Interval *a = firstOf(listA);
    const Interval *b = firstOf(listB);
    while (a != NULL && b != NULL) {
        if (snCompare(a->lastSn, b->firstSn) < 0) {
            a = nextOf(a);
        } else if (snCompare(b->lastSn, a->firstSn) < 0) {
            b = nextOf(b);
        } else if (snCompare(a->lastSn, b->lastSn) <= 0) {
            // a ends first: the overlap ends with a.
            const Sn &first = snCompare(a->firstSn, b->firstSn) >= 0 ? a->firstSn : b->firstSn;
            if (!add(result, first, a->lastSn)) {
                return 0;
            }
            a = nextOf(a);
        } else {
            const Sn &first = snCompare(a->firstSn, b->firstSn) >= 0 ? a->firstSn : b->firstSn;
            if (!add(result, first, b->lastSn)) {
                return 0;
            }
            b = nextOf(b);
        }
    }
    return 1;
}

// first and last hold the part of the current A interval that is not decided yet; B intervals cut
// it from the left. For A = [1,10] and B = [3,4],[8,12] the first cut adds [1,2] and leaves
// [5,10], the second adds [5,7] and uses up A. As in the intersection, the result must not be A or
// B.
int REDASequenceNumberIntervalList_substract(List *result, List *listA, List *listB) {
    REDASequenceNumberIntervalList_clear(result);
    const Interval *a = firstOf(listA);
    const Interval *b = firstOf(listB);
    if (a == NULL) {
        return 1;
    }
    Sn first = a->firstSn;
    Sn last = a->lastSn;
    for (;;) {
        // With B used up nothing more can be cut, so the rest of the copy and the later A
        // intervals go over whole.
        if (b == NULL) {
            if (!add(result, first, last)) {
                return 0;
            }
            for (a = nextOf(a); a != NULL; a = nextOf(a)) {
                if (!add(result, a->firstSn, a->lastSn)) {
                    return 0;
                }
            }
            return 1;
        }
        bool nextA = false;
        if (snCompare(b->lastSn, first) < 0) {
            b = nextOf(b);
        } else if (snCompare(last, b->firstSn) < 0) {
            if (!add(result, first, last)) {
                return 0;
            }
            nextA = true;
        } else if (snCompare(b->firstSn, first) > 0) {
            // b starts inside the copy.
            if (!add(result, first, snMinusOne(b->firstSn))) {
                return 0;
            }
            // Only when b ends inside the copy is something left after it, and then last is at
            // least one above b's end, so the increment cannot wrap.
            if (snCompare(b->lastSn, last) < 0) {
                first = snPlusOne(b->lastSn);
                b = nextOf(b);
            } else {
                // b is kept, because it may reach into the next A interval too.
                nextA = true;
            }
        } else if (snCompare(b->lastSn, last) < 0) {
            // b covers the start of the copy.
            first = snPlusOne(b->lastSn);
            b = nextOf(b);
        } else {
            nextA = true; // b covers the copy whole
        }
        if (nextA) {
            a = nextOf(a);
            if (a == NULL) {
                return 1;
            }
            first = a->firstSn;
            last = a->lastSn;
        }
    }
}

// Stores only the ranges, not user data or times. With truncation allowed a full buffer still
// returns 1, holding the whole records that fitted: a maximum of 40 leaves 32 bytes, two records.
int REDASequenceNumberIntervalList_toBuffer(List *list, REDABuffer *buffer, int maximumLength,
                                            int coalesce, int truncationAllowed) {
    buffer->length = 0;
    const Interval *i = firstOf(list);
    while (i != NULL) {
        // The sum is made in 64 bits so that it cannot overflow near the largest int.
        if ((int64_t)buffer->length + 16 > (int64_t)maximumLength) {
            if (truncationAllowed) {
                return 1;
            }
            REDALog_exception(REDA_SUBMODULE_MASK_SEQUENCE_NUMBER, &MOX_LOG_ANY_FAILURE_s,
                              "reached maximum buffer length");
            return 0;
        }
        StoredInterval record;
        record.firstHigh = i->firstSn.high;
        record.firstLow = i->firstSn.low;
        Sn last = i->lastSn;
        i = nextOf(i);
        // Neighbours can be adjacent yet separate when their user data differ; since the data are
        // not stored, [1,3] and [4,6] can go out as one record [1,6].
        while (coalesce && i != NULL && REDASequenceNumber_isNext(&last, &i->firstSn)) {
            last = i->lastSn;
            i = nextOf(i);
        }
        record.lastHigh = last.high;
        record.lastLow = last.low;
        memcpy(buffer->pointer + buffer->length, &record, sizeof(record));
        buffer->length += 16;
    }
    return 1;
}

// Adds to what the list already holds; it is not cleared first. Records before a refused one stay
// in the list, and a length of 0 succeeds without adding any.
int REDASequenceNumberIntervalList_fromBuffer(List *list, const REDABuffer *buffer) {
    if (buffer->length < 0 || buffer->length % 16 != 0) {
        REDALog_exception(REDA_SUBMODULE_MASK_SEQUENCE_NUMBER, &MOX_LOG_ANY_FAILURE_s,
                          "incorrect buffer length");
        return 0;
    }
    for (int32_t offset = 0; offset + 16 <= buffer->length; offset += 16) {
        StoredInterval record;
        memcpy(&record, buffer->pointer + offset, sizeof(record));
        const Sn first = {record.firstHigh, record.firstLow};
        const Sn last = {record.lastHigh, record.lastLow};
        // A record whose ends are reversed is refused by the assertion.
        if (!REDASequenceNumberIntervalList_assertInterval(list, NULL, &first, &last, NULL, NULL)) {
            REDALog_exception(REDA_SUBMODULE_MASK_SEQUENCE_NUMBER, &MOX_LOG_ANY_FAILURE_s,
                              "assert sn interval");
            return 0;
        }
    }
    return 1;
}

void REDASequenceNumberIntervalList_print(List *list) {
    fputs("{", stdout);
    for (const Interval *i = firstOf(list); i != NULL; i = nextOf(i)) {
        printf("[%.0f,%.0f]", REDASequenceNumber_toDouble(&i->firstSn),
               REDASequenceNumber_toDouble(&i->lastSn));
    }
    fputs("}", stdout);
}

// Counts on from 0, so the first interval must begin at 1 to give anything else: [1,3],[4,6],[9,9]
// gives 6, while an empty list or one starting at 2 gives 0.
void REDASequenceNumberIntervalList_findHighestContiguousNumber(List *list, Sn *highest) {
    Sn value = {0, 0};
    for (const Interval *i = firstOf(list); i != NULL; i = nextOf(i)) {
        if (!REDASequenceNumber_isNext(&value, &i->firstSn)) {
            break;
        }
        value = i->lastSn;
    }
    *highest = value;
}

uint64_t REDASequenceNumberIntervalList_getSampleCount(List *list) {
    uint64_t count = 0;
    // This moves the list's own iterator, unlike the walks above, so a getNextInterval loop of the
    // caller on the same list loses its place.
    for (Interval *i = REDASequenceNumberIntervalList_getFirstInterval(list); i != NULL;
         i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        // Unsigned, so that a run from a negative to a positive number
        // cannot overflow.
        count += (uint64_t)REDASequenceNumber_toInt64(&i->lastSn) -
                 (uint64_t)REDASequenceNumber_toInt64(&i->firstSn) + 1;
    }
    return count;
}

} // extern "C"
