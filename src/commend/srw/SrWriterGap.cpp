// The reliable writer's GAPs to a reader and the pending GAP a repair builds.
#include <cstring>

#include "commend/commend_filterStatus.h"
#include "commend/filterStatus.hpp"
#include "mig/mig_generator.h"
#include "mig/mig_rtpsBitmap.h"
#include "mig/rtpsGuid.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/sequenceNumber.hpp"
#include "srw/SrWriterServiceImpl.h"

using namespace pavo::commend::srw;

namespace {

constexpr int kGapsCount = 12; // the pair of gapsSentCount; gapsSentBytes follows

// Each statistic takes two neighbouring slots, and both grow together. With the index 12, a GAP of
// 40 bytes adds 1 to pairs[24] and pairs[25], and 40 to pairs[26] and pairs[27]. The array handed
// in must therefore reach at least to index 27.
void countGap(int64_t *pairs, int64_t bytes) {
    pairs[2 * kGapsCount] += 1;
    pairs[2 * kGapsCount + 1] += 1;
    pairs[2 * (kGapsCount + 1)] += bytes;
    pairs[2 * (kGapsCount + 1) + 1] += bytes;
}

using pavo::reda::snIsUnknown;

// {base, 256 clear bits}.
void clearFrom(MIGRtpsBitmap &bitmap, const REDASequenceNumber &base) {
    // The whole structure is zeroed, not only the base replaced: bits left from an earlier window
    // would otherwise mark other numbers once they are read relative to the new base.
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.base = base;
    // The window runs from base to base + 255. The callers compare distances with numBits, so this
    // value decides when a pending GAP has to be sent and a new one begun.
    bitmap.numBits = 256;
}

// The distance from the base to sn, or -1 below it (or too far to say).
int64_t distance(const MIGRtpsBitmap &bitmap, const REDASequenceNumber &sn) {
    // The plain difference comes back, whatever its size: base 10 and sn 7 give -3, base 10 and sn
    // 300 give 290. Callers therefore test for a negative result and compare with numBits before
    // they treat the number as lying in the window.
    const int64_t d = REDASequenceNumber_toInt64(&sn) - REDASequenceNumber_toInt64(&bitmap.base);
    return d;
}

} // namespace

extern "C" {

// Adds one GAP submessage for one reader to the generator's message and counts it for the writer,
// the reader and the locator. It never finishes the message, so that several GAPs can share one;
// finishing is left to the caller. The GAP covers gapStart up to the bitmap's base, the base
// excluded, and each number whose bit is set.
int COMMENDSrWriterService_sendGapToRR(
    struct COMMENDSrWriterService *service, int32_t *size, int *messageStarted,
    const struct REDASequenceNumber *gapStart, const struct MIGRtpsBitmap *gapBitmap,
    int destinationCount, const struct REDAWeakReference *destinations,
    const struct COMMENDSrWriterServiceRemoteReaderKey *reader,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, int group, struct REDAWorker *worker) {
    MIGGenerator *generator = service->parent.facade->generator;
    // The message is begun only when the first GAP really goes out. The flag is set after a
    // successful begin, so later calls with the same flag append to that message. With a null flag
    // nothing is begun here and the generator must already have a message open.
    if (messageStarted != nullptr && *messageStarted == 0) {
        awaitSend(*writerRW);
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, destinations, destinationCount,
                                       writerRW->transportPriority,
                                       &writerRW->localWriter.securityProperty, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
            return 0;
        }
        *messageStarted = 1;
    }
    // Trimming works on a copy because the caller's bitmap is const and stays the pending state.
    // The list is cut after its last set bit: with gapStart 5, base 8 and bits for 9 and 11, it
    // ends at 11 and the GAP tells the reader that 5, 6, 7, 9 and 11 will not come.
    MIGRtpsBitmap list;
    MIGRtpsBitmap_copy(&list, gapBitmap, gapBitmap->numBits);
    REDASequenceNumber last{};
    if (MIGRtpsBitmap_getLastBit(gapBitmap, &last, 1)) {
        MIGRtpsBitmap_truncate(&list, &last);
    } else {
        // With no bit set, only the contiguous part is left. An empty list keeps its base, and
        // that base still marks the end of the range.
        list.numBits = 0;
    }
    int32_t added = 0;
    if (!MIGGenerator_addGap(generator, &added, 0, readerGuid, reader->writerOid,
                             &readerRW->interceptorHandle, gapStart, &list, worker)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "GAP");
        return 0;
    }
    // The size is written only once the GAP has been added, so a caller that reads it after a
    // failure sees its own earlier value. A caller that does not need the size passes null.
    if (size != nullptr) {
        *size = added;
    }
    COMMENDLog_template(MOX_LOG_BIT_PERIODIC, kSubmodule, &MOX_LOG_SENDING_TEMPLATE,
                        "GAP from writer oid 0x%x for sn (%d, %u)-(%d, %u) with bitcount %d to "
                        "reader 0x%08X,0x%08X,0x%08X:0x%08X",
                        reader->writerOid, gapStart->high, gapStart->low, list.base.high,
                        list.base.low, list.numBits, readerGuid->hostId, readerGuid->appId,
                        readerGuid->instanceId, readerGuid->objectId);
    // The statistics are touched only after the submessage is in the message, so a GAP that could
    // not be added is not counted. Writer and reader are counted directly, the locator through the
    // call that follows.
    countGap(writerRW->statisticsStorage.pairs, added);
    countGap(readerRW->matchedStatsStorage.pairs, added);
    if (!COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            service, readerRW, COMMEND_SRW_STATS_GAP, added, group, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "update locator statistics");
        return 0;
    }
    return 1;
}

// Merges the irrelevant range from start up to end, end excluded, into the pending GAP. While the
// range fits, nothing is sent and *size stays 0; when it does not fit, the pending GAP goes out
// and the range becomes the new pending one. Ranges have to come in ascending order. After the
// last call a GAP is still pending, and it reaches the reader only when the caller sends it.
int COMMENDSrWriterService_updateGapState(
    struct COMMENDSrWriterService *service, int32_t *size, int *messageStarted,
    struct REDASequenceNumber *gapStart, struct MIGRtpsBitmap *gapBitmap,
    const struct REDASequenceNumber *start, const struct REDASequenceNumber *end,
    int destinationCount, const struct REDAWeakReference *destinations,
    const struct COMMENDSrWriterServiceRemoteReaderKey *reader,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, int group, struct REDAWorker *worker) {
    *size = 0;
    // An unknown gapStart means that nothing is pending. The range then becomes the contiguous
    // part: start 5 and end 8 give gapStart 5 and base 8, which covers 5, 6 and 7 with no bit set.
    if (snIsUnknown(*gapStart)) {
        *gapStart = *start;
        clearFrom(*gapBitmap, *end);
        return 1;
    }
    // A start below the base lies in or before the contiguous part, which a bitmap counted from
    // the base cannot express. The pending GAP is sent as it stands and a new one starts from this
    // range.
    bool flush = REDASequenceNumber_compare(start, &gapBitmap->base) < 0;
    if (!flush) {
        if (REDASequenceNumber_compare(start, &gapBitmap->base) == 0) {
            // The contiguous part grows by one.
            REDASequenceNumber base = *start;
            REDASequenceNumber_plusplus(&base);
            // Clearing the bits loses nothing as long as ranges ascend, because a bit already set
            // would stand for a number above this start. With gapStart 5, base 8 and the range 8
            // to 12, the base becomes 9, and the fill below sets the bits for 9, 10 and 11.
            clearFrom(*gapBitmap, base);
        } else {
            const int64_t d = distance(*gapBitmap, *start);
            // A start past the window cannot be given a bit. With base 100 the last number that
            // can have one is 355, so a range starting at 356 forces the pending GAP out.
            flush = d < 0 || d >= gapBitmap->numBits;
        }
    }
    if (!flush) {
        const int64_t d = distance(*gapBitmap, *end);
        // The exclusive end must lie inside the window too. With base 100 an end of 355 is
        // accepted and sets bits up to 354, while an end of 356 has the distance 256 and leads to
        // a send.
        if (REDASequenceNumber_compare(end, &gapBitmap->base) >= 0 && d < gapBitmap->numBits) {
            REDASequenceNumber last = *end;
            REDASequenceNumber_minusminus(&last);
            // The last number can lie below the base when the range was a single number that the
            // contiguous part has just taken in: base 8 with the range 8 to 9 moves the base to 9
            // and leaves 8 as last. No bit is needed then. Otherwise the fill starts at the base
            // if start now lies below it.
            if (REDASequenceNumber_compare(&last, &gapBitmap->base) >= 0 &&
                !MIGRtpsBitmap_fill(gapBitmap,
                                    REDASequenceNumber_compare(start, &gapBitmap->base) >= 0
                                        ? start
                                        : &gapBitmap->base,
                                    &last, 1)) {
                COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                    &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                    "Bits in GAP bitmap for SN (%d, %u)-(%d, %u).", start->high,
                                    start->low, last.high, last.low);
                return 0;
            }
            return 1;
        }
    }
    // The old GAP must go out before gapStart and the bitmap are overwritten, since they are its
    // only record. If sending fails, the state is left without the new range and the caller gets
    // 0.
    if (!COMMENDSrWriterService_sendGapToRR(service, size, messageStarted, gapStart, gapBitmap,
                                            destinationCount, destinations, reader, writerRW,
                                            readerGuid, readerRW, group, worker)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                            "GAP");
        return 0;
    }
    *gapStart = *start;
    clearFrom(*gapBitmap, *end);
    return 1;
}

// Sends a GAP for gapStart up to gapEnd, gapEnd excluded, to the readers behind one locator, in
// messages of its own. A message the caller has open is finished first and a new one is begun at
// the end, so the caller can go on adding. Only a return of 1 promises that a message is open
// again exactly when messageOpen was set.
int COMMENDSrWriterService_sendGapToLocator(struct COMMENDSrWriterService *service,
                                            const uint32_t *writerOid,
                                            struct COMMENDSrWriterServiceWriterRW *writerRW,
                                            const struct COMMENDWriterServiceLocatorKey *locatorKey,
                                            struct COMMENDWriterServiceLocatorRW *locatorRW,
                                            struct REDACursor *remoteReaderCursor, int messageOpen,
                                            const struct REDASequenceNumber *gapStart,
                                            const struct REDASequenceNumber *gapEnd,
                                            const struct MIGRtpsGuid *excludedReader,
                                            struct REDAWorker *worker) {
    MIGGenerator *generator = service->parent.facade->generator;
    REDASequenceNumber end = *gapStart;
    if (gapEnd != nullptr) {
        end = *gapEnd;
    } else {
        // Without gapEnd the GAP covers one number: gapStart 7 gives end 8.
        REDASequenceNumber_plusplus(&end);
    }
    MIGRtpsBitmap list{};
    // The range is contiguous, so the list stays empty and its base alone carries the end. The
    // same list serves each reader, because nothing in it depends on the reader.
    list.base = end;
    list.numBits = 0;
    auto begin = [&] {
        awaitSend(*writerRW);
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, &locatorKey->locatorWR, 1,
                                       writerRW->transportPriority,
                                       &writerRW->localWriter.securityProperty, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        return true;
    };
    auto finish = [&](const char *what) {
        if (!MIGGenerator_finishMessage(generator, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
            return false;
        }
        return true;
    };
    auto *destination =
        static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(locatorRW->statsLocator);
    auto trace = [&](const MIGRtpsGuid &reader) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_LOCATOR_GAP_sxxxxxdudu, __func__, *writerOid,
                         reader.hostId, reader.appId, reader.instanceId, reader.objectId,
                         gapStart->high, gapStart->low, end.high, end.low);
    };
    // Adds to the writer and, if the locator has statistics, to the destination. A reader's own
    // count is not included here and is kept separately in the loop over the readers.
    auto countIn = [&](int64_t bytes) {
        countGap(writerRW->statisticsStorage.pairs, bytes);
        if (destination != nullptr) {
            countForDestination(destination->statistics, COMMEND_SRW_STATS_GAP, bytes);
        }
    };
    if (messageOpen && !finish("finishMessage")) {
        return 0;
    }
    if (!begin()) {
        return 0;
    }
    // With a negative refcount the readers are not walked. One GAP with the all-zero reader guid
    // and without interceptor handles stands for them together, and excludedReader plays no part
    // in this branch.
    if (locatorRW->refcount < 0) {
        const MIGRtpsGuid group{};
        const MIGGeneratorReceiverHandles noHandles{};
        int32_t added = 0;
        if (!MIGGenerator_addGap(generator, &added, 0, &group, *writerOid, &noHandles, gapStart,
                                 &list, worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "GAP");
            return 0;
        }
        trace(group);
        countIn(added);
        const REDAWeakReference every = REDA_WEAK_REFERENCE_INVALID;
        if (!COMMENDSrWriterServiceMatchedStats_updateRemoteReader(
                locatorRW, &every, COMMEND_SRW_STATS_GAP, added, remoteReaderCursor)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                 "update remote reader statistics");
            return 0;
        }
    } else {
        int inMessage = 0;
        REDAInlineListNode *next = nullptr;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&locatorRW->remoteReaders);
             node != nullptr; node = next) {
            // The successor is read before the body runs, because a node whose reader has gone is
            // unlinked and returned to the pool, after which its link may no longer be followed.
            next = REDAInlineListNode_getNext(node);
            auto *wrNode = reinterpret_cast<REDAInlineListWRNode *>(node);
            if (!REDACursor_gotoWeakReference(remoteReaderCursor, nullptr,
                                              &wrNode->weakReference)) {
                // The reader is gone: its node goes back to the pool.
                REDAInlineList_removeNodeEA(&locatorRW->remoteReaders, node);
                REDAFastBufferPool_returnBuffer(service->writerListNodePool, node);
                continue;
            }
            const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
                REDACursor_getKeyFnc(remoteReaderCursor));
            auto *reader = key == nullptr
                               ? nullptr
                               : static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                                     REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
            if (reader == nullptr) {
                COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME);
                return 0;
            }
            if (excludedReader != nullptr &&
                std::memcmp(&key->readerGuid, excludedReader, sizeof key->readerGuid) == 0) {
                // From the successful modify on, each way out of the pass has to end the
                // read-write area: this skip, both failures below and the normal end of the body.
                REDACursor_finishReadWriteArea(remoteReaderCursor);
                continue;
            }
            // At most eight GAPs share a message. The check stands before the add, so twenty
            // readers give messages of 8, 8 and 4, and exactly eight readers do not leave an empty
            // message behind.
            if (inMessage == 8) {
                if (!finish("finishMessage - filter GAP") || !begin()) {
                    REDACursor_finishReadWriteArea(remoteReaderCursor);
                    return 0;
                }
                inMessage = 0;
            }
            int32_t added = 0;
            if (!MIGGenerator_addGap(generator, &added, 0, &key->readerGuid, *writerOid,
                                     &reader->interceptorHandle, gapStart, &list, worker)) {
                COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "GAP");
                REDACursor_finishReadWriteArea(remoteReaderCursor);
                return 0;
            }
            ++inMessage;
            trace(key->readerGuid);
            countGap(reader->matchedStatsStorage.pairs, added);
            countIn(added);
            REDACursor_finishReadWriteArea(remoteReaderCursor);
        }
    }
    if (!finish("finishMessage - filter GAP")) {
        return 0;
    }
    // The caller's message was finished at the start, so it is replaced by a fresh one to the same
    // locator. If that cannot be begun the result is 0, although the GAPs have gone out.
    return messageOpen ? (begin() ? 1 : 0) : 1;
}

// Closes the hole between what was announced to the locator and sn, the number about to be dealt
// with. With highestSnAnnounced 10 and sn 14 the GAP covers 11, 12 and 13; with sn 11 or lower
// there is no hole and nothing is sent. highestSnAnnounced itself is not changed here.
int COMMENDSrWriterService_sendLazyGapIfNeeded(
    struct COMMENDSrWriterService *service, const uint32_t *writerOid,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDWriterServiceLocatorKey *locatorKey,
    struct COMMENDWriterServiceLocatorRW *locatorRW, struct REDACursor *remoteReaderCursor,
    const struct REDASequenceNumber *sn, int messageOpen, const struct MIGRtpsGuid *excludedReader,
    struct REDAWorker *worker) {
    REDASequenceNumber next = locatorRW->highestSnAnnounced;
    REDASequenceNumber_plusplus(&next);
    if (REDASequenceNumber_compare(&next, sn) >= 0) {
        return 1;
    }
    if (!COMMENDSrWriterService_sendGapToLocator(service, writerOid, writerRW, locatorKey,
                                                 locatorRW, remoteReaderCursor, messageOpen, &next,
                                                 sn, excludedReader, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send GAP");
        return 0;
    }
    return 1;
}

} // extern "C"

namespace {

// Whether the filter status says the sample was evaluated for the filter
// index and did not pass it.
bool filteredOut(const COMMENDFilterStatus &status, int32_t index) {
    uint32_t dropped = 0;
    uint32_t invalid = 0;
    // Without filter words for the index the sample counts as passed, so it is not withheld from
    // the reader. Returning here also keeps the shift below from running on an index that
    // filterWords turned down.
    if (!pavo::commend::filterWords(status, index, dropped, invalid)) {
        return false;
    }
    const uint32_t bit = 1u << (index % 32);
    // The index picks a bit within its 32-bit word: index 37 uses bit 5. A set invalid bit wins
    // over a set dropped bit, since a verdict that does not hold must not turn a sample into a
    // GAP.
    return (invalid & bit) == 0 && (dropped & bit) != 0;
}

} // namespace

extern "C" {

// Moves *sn forward from the number given and joins the numbers passed over to the pending GAP.
// The new *sn is a relevant sample, the number after one that was refused, or the one after the
// last written. It is thus not promised to be relevant, and a caller has to look at it again.
int COMMENDSrWriterService_findNextRelevantForGap(
    struct COMMENDSrWriterService *service, struct REDASequenceNumber *sn,
    struct REDASequenceNumber *gapStart, struct MIGRtpsBitmap *gapBitmap, int *messageStarted,
    int destinationCount, const struct REDAWeakReference *destinations,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    const struct COMMENDSrWriterServiceRemoteReaderKey *reader,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    const struct MIGRtpsGuid *readerGuid, const struct MOXNtpTime *now, int group,
    int32_t encapsulationIndex, struct REDAWorker *worker) {
    COMMENDWriterSampleListener *listener = writerRW->sampleListener;
    if (listener == nullptr || listener->onDataRequest == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "onDataRequest");
        return 0;
    }
    REDASequenceNumber candidate = *sn;
    REDASequenceNumber afterLast = writerRW->lastSn;
    REDASequenceNumber_plusplus(&afterLast);
    for (;;) {
        // Past the last number written there is nothing to ask for (a
        // history that keeps moving its candidate would never end the walk).
        if (REDASequenceNumber_compare(&candidate, &afterLast) >= 0) {
            break;
        }
        MIGGeneratorSample *sample = nullptr;
        int found = 0;
        // Both numbers start each pass equal and go to the listener by address. What the call
        // leaves in them is compared afterwards to tell whether the listener moved the candidate
        // forward.
        REDASequenceNumber requested = candidate;
        REDASequenceNumber scratch{};
        COMMENDFilterStatus status{};
        if (!listener->onDataRequest(listener, &sample, &found, &writerRW->firstSn, &candidate,
                                     &writerRW->firstVirtualSn, &scratch, 0,
                                     writerRO->localWriter.presentationWriterInfo, &requested,
                                     group ? nullptr : readerRW->filterSignature,
                                     readerRW->filterIndex, &status, now, &readerRO->virtualGuid,
                                     worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "onDataRequest");
            return 0;
        }
        // Three things make a sample relevant: it was found, it is directed to nobody in
        // particular or to this reader, and the filter did not drop it. The answer is worked out
        // before the status is finalized and the loan returned, because it reads both.
        const bool relevant =
            found && sample != nullptr &&
            (pavo::mig::guidIsZero(*readerGuid) ||
             pavo::mig::guidIsZero(sample->directedReaderGuid) ||
             std::memcmp(&sample->directedReaderGuid, readerGuid, sizeof *readerGuid) == 0) &&
            !filteredOut(status, readerRW->filterIndex);
        COMMENDFilterStatus_finalize(&status);
        // Only the number is kept, so the loan goes back on each pass that got a sample, relevant
        // or not, and before the loop is left.
        if (found && sample != nullptr &&
            !COMMENDSrWriterService_returnSampleLoan(writerRO, writerRW, sample, encapsulationIndex,
                                                     worker)) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "Sample loan\n");
            return 0;
        }
        if (relevant) {
            candidate = requested;
            break;
        }
        // If the listener left the candidate at or below the requested number, the walk steps past
        // that number and stops: 12 refused gives 13. If it moved the candidate to 15 while 12 was
        // requested, the loop goes round and asks for 15.
        if (REDASequenceNumber_compare(&candidate, &requested) <= 0) {
            candidate = requested;
            REDASequenceNumber_plusplus(&candidate);
            break;
        }
    }
    // Numbers not written yet are never irrelevant: the GAP ends at the last.
    REDASequenceNumber end = writerRW->lastSn;
    REDASequenceNumber_plusplus(&end);
    // With lastSn 20 a candidate of 25 is drawn back to 21. Otherwise 21 to 24 would be declared
    // irrelevant, and the reader would miss them once they are written.
    if (REDASequenceNumber_compare(&end, &candidate) < 0) {
        candidate = end;
    }
    *sn = candidate;

    // Everything before the candidate not yet covered joins the pending GAP.
    REDASequenceNumber last{};
    // Without a set bit the pending GAP is only its contiguous part, which grows by moving the
    // base: gapStart 5, base 8 and candidate 12 give a GAP over 5 to 11. No bits need clearing, as
    // none was set.
    if (!MIGRtpsBitmap_getLastBit(gapBitmap, &last, 1)) {
        gapBitmap->base = candidate;
        gapBitmap->numBits = 0;
        return 1;
    }
    const int64_t d = distance(*gapBitmap, candidate);
    // The candidate lies in the window, so the numbers after the last set bit get bits of their
    // own. With base 8, last bit 10 and candidate 14 the fill runs from 10 to 13; setting 10 again
    // changes nothing. If the candidate directly follows the last bit, there is nothing to fill.
    if (d >= 0 && d < gapBitmap->numBits) {
        REDASequenceNumber upTo = candidate;
        REDASequenceNumber_minusminus(&upTo);
        if (REDASequenceNumber_compare(&upTo, &last) > 0 &&
            !MIGRtpsBitmap_fill(gapBitmap, &last, &upTo, 1)) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                "Bits in GAP bitmap for SN (%d, %u)-(%d, %u).", last.high, last.low,
                                upTo.high, upTo.low);
            return 0;
        }
        MIGRtpsBitmap_truncate(gapBitmap, &upTo);
        return 1;
    }
    MIGRtpsBitmap_truncate(gapBitmap, &last);
    REDASequenceNumber next = last;
    REDASequenceNumber_plusplus(&next);
    // The candidate lies outside the window. If numbers remain between the last bit and it, the
    // pending GAP is sent and they start the next one: last bit 10 and candidate 300 leave 11 to
    // 299 pending. If the candidate is the very next number, nothing was skipped and the pending
    // GAP stays unsent.
    if (REDASequenceNumber_compare(&next, &candidate) < 0) {
        if (!COMMENDSrWriterService_sendGapToRR(service, nullptr, messageStarted, gapStart,
                                                gapBitmap, destinationCount, destinations, reader,
                                                writerRW, readerGuid, readerRW, group, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send GAP");
            return 0;
        }
        *gapStart = next;
        gapBitmap->base = candidate;
        gapBitmap->numBits = 0;
        // The bits belong to the GAP just sent. Left in place they would be read from the new base
        // and name numbers that are still relevant.
        std::memset(gapBitmap->bits, 0, sizeof gapBitmap->bits);
    }
    return 1;
}

} // extern "C"
