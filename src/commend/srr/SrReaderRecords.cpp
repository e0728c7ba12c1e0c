// The reliable reader's records as its protocol paths hold them: window
// moves, counters, reservations and the listener calls they share.
#include <algorithm>
#include <cstring>

#include "clock/clock_clock.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "srr/SrReaderImpl.h"

namespace pavo::commend::srr {

namespace {

// Counts are returned as int32_t; the arithmetic runs in int64_t and is clamped to this limit
// before it is narrowed.
constexpr int64_t kCountMax = 0x7FFFFFFF;

// |a - b|, at most 0x7FFFFFFF.
int64_t distance(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    const int64_t x = snToInt64(a);
    const int64_t y = snToInt64(b);
    const int64_t d = x > y ? x - y : y - x;
    return d < 0 || d > kCountMax ? kCountMax : d;
}

} // namespace

// The table orders keys by readerOid first, so a zero writer GUID gives the reader's lowest
// possible key. When this reader has no writers, the search can land on another reader's record,
// hence the check of readerOid after it.
bool gotoFirstWriterOf(REDACursor *cursor, uint32_t readerOid) {
    const Key first{readerOid, {0, 0, 0, 0}};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
        return false;
    }
    const auto *key = static_cast<const Key *>(REDACursor_getKeyFnc(cursor));
    return key != nullptr && key->readerOid == readerOid;
}

bool gotoNextWriterOf(REDACursor *cursor, uint32_t readerOid) {
    if (!REDACursor_gotoNextFnc(cursor)) {
        return false;
    }
    const auto *key = static_cast<const Key *>(REDACursor_getKeyFnc(cursor));
    return key != nullptr && key->readerOid == readerOid;
}

// Set bits in the window stand for received numbers, so shifting to the first clear bit drops the
// received run at the front: lead 5 with 5 and 6 received moves to 7.
void Records::advance() const {
    REDASequenceNumber first{};
    (void)COMMENDBitmap_getFirstBit(&rw->window, &first, 0);
    (void)COMMENDBitmap_shift(&rw->window, &first);
}

int32_t Records::missingThroughExplicitLastSn() const {
    return COMMENDBitmap_getZeroCount(&rw->window, &rw->explicitLastSn);
}

// Batches up to and including the number from lead() go, and rw->firstVirtualSn moves past the
// last sample of the last one removed. With none removed it stays.
void Records::removeBatchInfoBelowLead() const {
    const REDASequenceNumber upTo = lead();
    COMMENDSrReaderService_removeBatchInfo(rw, &rw->firstVirtualSn, &upTo);
}

int32_t Records::reservedCount() const {
    return rw->batchMode != 0 ? virtualReservedCount(nullptr, 0) : missingThroughExplicitLastSn();
}

// Counts virtual sample numbers from firstVirtualSn on that no known batch covers. Example:
// firstVirtualSn 1, batch 5 covering 1 to 4 and batch 7 covering 7 to 8 give a span of 8 less 6
// accounted, so 2 stay reserved for batch 6. Were the second one batch 6, the gap of 2 would be
// accounted too and the result would be 0.
int32_t Records::virtualReservedCount(const COMMENDSrReaderServiceBatchInfo *batch,
                                      uint32_t batchSampleCount) const {
    const REDASequenceNumber &first = rw->firstVirtualSn;
    int64_t accounted = 0;
    const COMMENDSrReaderServiceBatchInfo *previous = nullptr;
    for (REDASkiplistNode *node = rw->batchInfoList.head->forward[0]; node != nullptr;
         node = node->forward[0]) {
        const auto *info = static_cast<const COMMENDSrReaderServiceBatchInfo *>(node->userData);
        accounted += int64_t{info->lastSampleOffset} + 1;
        if (previous != nullptr && distance(previous->batchSn, info->batchSn) == 1) {
            // Adjacent batches: the virtual numbers between them were never
            // written, so no room is needed for them either.
            const int64_t between =
                snToInt64(info->firstVirtualSn) -
                (snToInt64(previous->firstVirtualSn) + int64_t{previous->lastSampleOffset}) - 1;
            accounted += std::max<int64_t>(between, 0);
        }
        previous = info;
    }
    int64_t result = 0;
    if (batch == nullptr) {
        if (previous == nullptr) {
            return 0;
        }
        result = std::min(distance(first, previous->firstVirtualSn) +
                              int64_t{previous->lastSampleOffset} + 1,
                          kCountMax) -
                 accounted;
    } else {
        int64_t base = 0;
        // A batch that directly follows the last listed one must not count the gap before it. With
        // firstVirtualSn 1, last listed number 4 and a batch of 2 samples starting at 7, base is 6
        // - 3 + 1 = 4, and 4 + 2 less 4 accounted leaves 2.
        if (previous != nullptr && distance(batch->batchSn, previous->batchSn) == 1) {
            const REDASequenceNumber lastVirtual = snFromInt64(snToInt64(previous->firstVirtualSn) +
                                                               int64_t{previous->lastSampleOffset});
            base = std::min(distance(batch->firstVirtualSn, first) -
                                distance(batch->firstVirtualSn, lastVirtual) + 1,
                            kCountMax);
        } else if (distance(batch->batchSn, rw->explicitLastSn) != 1) {
            base = distance(batch->firstVirtualSn, first);
        }
        result = std::min(base + int64_t{batchSampleCount}, kCountMax) - accounted;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(result, 0, kCountMax));
}

void Records::lost(int32_t reserved, uint32_t lostCount) const {
    if (sampleListener()->onLostData != nullptr) {
        sampleListener()->onLostData(sampleListener(), &rw->window, reserved, &now, lostCount, ro,
                                     worker);
    }
}

void Records::commit(int32_t reserved) const {
    if (sampleListener()->onCommitData != nullptr) {
        sampleListener()->onCommitData(sampleListener(), &rw->window, reserved, &now, ro, worker);
    }
}

// Without the callback there is no limit to report, so the largest count is returned.
int32_t Records::freeCount() const {
    if (sampleListener()->onGetFreeCount == nullptr) {
        return 0x7FFFFFFF;
    }
    return sampleListener()->onGetFreeCount(sampleListener(), ro, worker);
}

// Batch mode takes precedence: a writer with session entry ports still gets 2 when batchMode is
// set. sendPreemptiveAck makes the same choice and must stay in step.
int ackKindOf(const WriterRW &rw) {
    if (rw.batchMode != 0) {
        return 2;
    }
    return rw.sessionEntryportCount > 0 ? 3 : 1;
}

void invertToMissing(MIGRtpsBitmap &set) {
    MIGRtpsBitmap_invert(&set);
    clearPastNumBits(set);
}

// RTPS bitmaps hold the first number in the top bit of word 0. With numBits 40, word 0 stays, word
// 1 keeps its top 8 bits (mask 0xFF000000) and the later words become 0.
void clearPastNumBits(MIGRtpsBitmap &set) {
    const int32_t bits = std::clamp(set.numBits, 0, MIG_RTPS_BITMAP_BITS_MAX);
    for (int32_t w = 0; w < MIG_RTPS_BITMAP_WORD_COUNT; ++w) {
        const int32_t from = w * 32;
        if (from >= bits) {
            set.bits[w] = 0;
        } else if (bits - from < 32) {
            set.bits[w] &= ~(0xFFFFFFFFu >> (bits - from));
        }
    }
}

// Expects set bits to mean received, so it must run before an inversion. A set with numBits 0
// lacks nothing and gives false.
bool lacksAny(const MIGRtpsBitmap &set) {
    const int32_t bits = std::clamp(set.numBits, 0, MIG_RTPS_BITMAP_BITS_MAX);
    for (int32_t from = 0; from < bits; from += 32) {
        const uint32_t mask = bits - from >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (bits - from));
        if ((set.bits[from / 32] & mask) != mask) {
            return true;
        }
    }
    return false;
}

// Returns 1 with the key, read-only and read-write areas filled in, 0 on failure, and -1 when the
// record turned out to be removed as its area was to be modified. A stale reference gives 0
// without a log line.
int openReader(SrCursor &readers, const REDAWeakReference &reference, Records &r,
               const uint32_t **readerOid, bool namedFailures) {
    if (!readers) {
        return 0;
    }
    int reason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(readers.get(), &reason, &reference)) {
        if (reason != REDA_RETURN_STALE_WEAK_REFERENCE) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kReaders);
        }
        return 0;
    }
    *readerOid = static_cast<const uint32_t *>(REDACursor_getKeyFnc(readers.get()));
    r.readerRO = static_cast<const ReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers.get()));
    if (*readerOid == nullptr || r.readerRO == nullptr) {
        if (!namedFailures) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kReaders);
        } else if (*readerOid == nullptr) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                "%s", "srr reader key");
        } else {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                "%s", "srr reader ro");
        }
        return 0;
    }
    bool removed = false;
    r.readerRW = readers.modifySafe<ReaderRW>(&removed);
    if (r.readerRW == nullptr) {
        return removed ? -1 : 0;
    }
    return 1;
}

// The data is copied into a zeroed buffer of MOX_EVENT_STORAGE_SIZE, cut off at that size if
// longer. Without an event generator nothing is posted and the result is false.
bool postEvent(COMMENDSrReaderService *s, const COMMENDSrReaderServiceEventListener &listener,
               const MOXNtpTime &time, const MOXNtpTime &snooze, const void *storage,
               int storageSize, int keyLength, const MOXEventActivityContextStorage *activity) {
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, storage, static_cast<size_t>(std::min(storageSize, MOX_EVENT_STORAGE_SIZE)));
    MOXEventGenerator *generator = s->parent.facade->eventGenerator;
    return generator != nullptr && generator->postEvent(generator, &time, &snooze, &listener.parent,
                                                        bytes, keyLength, activity) != 0;
}

// A missing clock and a failed reading both give zero time, so callers get no separate error.
MOXNtpTime clockNow(const COMMENDSrReaderService *s) {
    MOXNtpTime t{0, 0};
    MOXClock *clock = s->parent.facade->clock;
    if (clock == nullptr || !clock->getTime(clock, &t)) {
        return MOXNtpTime{0, 0};
    }
    return t;
}

} // namespace pavo::commend::srr
