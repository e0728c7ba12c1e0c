// Virtual samples: every delivery of a virtual sample by a physical writer,
// each physical writer's progress from its samples and its writer
// information, and the test that decides whether a virtual writer's lowest
// virtual sample may be committed now.
#include <cstring>

#include "log/PresLog.h"
#include "readerQueue/ReaderQueueVirtualWriterListI.h"
#include "reda/reda_fastBuffer.h"
#include "reda/skiplistSearch.hpp"

using namespace pavo::pres::vwl;
using pavo::reda::skiplistFirst;

namespace {

// A null node passes through as a null sample, so a caller can hand over the result of
// skiplistFirst on an empty list without testing it first.
PRESReaderQueueVirtualSample *sampleOf(REDASkiplistNode *node) {
    return node != nullptr ? static_cast<PRESReaderQueueVirtualSample *>(node->userData) : nullptr;
}

// The subtraction is done unsigned, so a number that goes backwards wraps to a huge value instead
// of overflowing. Sample 7 after 5 gives 2; sample 5 after 7 gives 2^64 - 2, whose upper half is
// not zero, so the gap is reported as unknown.
int32_t rtpsGap(const REDASequenceNumber &sn, const REDASequenceNumber &previous) {
    const uint64_t difference = static_cast<uint64_t>(REDASequenceNumber_toInt64(&sn)) -
                                static_cast<uint64_t>(REDASequenceNumber_toInt64(&previous));
    return (difference >> 32) != 0 ? PRES_READER_QUEUE_PHYSICAL_SAMPLE_GAP_UNKNOWN
                                   : static_cast<int32_t>(static_cast<uint32_t>(difference));
}

// Scopes 2 and 3 are treated alike. In getNextComittableVirtualSample this switches on the
// coherent-set gate for samples that carry a set number.
bool groupScope(const PRESReaderQueueVirtualWriterList *list) {
    return list->property.accessScope == 2 || list->property.accessScope == 3;
}

// Decides whether a newly stored sample must wait for lower numbers. It sets dataAvailable at
// once, leaves it 0 with a timer, or leaves it 0 without one; getNextComittableVirtualSample reads
// the flag when there is a gap below the sample.
void startDataWait(PRESReaderQueueVirtualWriter *vw, PRESReaderQueueVirtualSample *sample) {
    PRESReaderQueueVirtualWriterList *list = vw->list;
    const MOXNtpTime &timeout = list->property.availability.maxDataAvailabilityWaitingTime;
    const bool zero = timeout.sec == 0 && timeout.frac == 0;
    // With 4 committed last, samples up to 5 have no gap below them and need no wait. A zero
    // timeout turns the wait off for all numbers.
    if (zero || snCompare(sample->virtualSn, snPlusOne(vw->lastCommittedVirtualSn)) <= 0) {
        sample->dataAvailable = 1;
        return;
    }
    // A physical writer standing exactly one below the sample ends the wait too. With 4 committed
    // and sample 7 arriving, a writer whose progress is 6 makes 7 available although 5 and 6 were
    // not committed.
    const REDASequenceNumber before = snMinusOne(sample->virtualSn);
    for (REDASkiplistNode *n = skiplistFirst(&vw->physicalWriters); n != nullptr;
         n = n->forward[0]) {
        if (snCompare(static_cast<PRESReaderQueuePhysicalWriter *>(n->userData)->lastVirtualSn,
                      before) == 0) {
            sample->dataAvailable = 1;
            return;
        }
    }
    if (MOXNtpTime_isInfinite(timeout)) {
        return; // waits without a timer
    }
    // The node is queued before the listener is called, so the callback already finds the sample
    // in the list. The refusal path below therefore has to take it out again.
    REDAInlineList_addNodeToBackEA(&list->dataAvailabilityTimeoutList, &sample->timeoutNode);
    if (list->hasListener &&
        (list->listener.onNewVirtualSample == nullptr ||
         !list->listener.onNewVirtualSample(&list->listener, &list->listenerData, vw, sample))) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "virtual sample data availability timeout event");
        // No timer will end this wait: the sample leaves the list.
        REDAInlineList_removeNodeEA(&list->dataAvailabilityTimeoutList, &sample->timeoutNode);
        // With no timer to end the wait, leaving the flag at 0 could hold the sample back for
        // good, so a refused listener call counts as a finished wait.
        sample->dataAvailable = 1;
    }
}

// ---- the coherent-set gate ----

// The first delivery of the sample by the physical writer, or NULL.
PRESReaderQueuePhysicalSample *deliveryBy(PRESReaderQueueVirtualSample *sample,
                                          const PRESReaderQueuePhysicalWriter *pw) {
    // A writer can appear more than once in the array, because assertVirtualSample appends
    // deliveries without looking for an earlier one by the same writer. The lowest index wins.
    for (int32_t i = 0; i < sample->physicalSampleCount; ++i) {
        if (sample->physicalSamples[i].physicalWriter == pw) {
            return &sample->physicalSamples[i];
        }
    }
    return nullptr;
}

// Position of a sample in the ordered sample list relative to one coherent set. Both walks in
// resolveCoherentSet stop at Beyond, act on InSet and step over Earlier.
enum class Place { Earlier, InSet, Beyond };

// Where a sample stands relative to the coherent set that starts at setSn.
Place placeOf(const PRESReaderQueueVirtualSample *sample, const REDASequenceNumber &setSn) {
    // A sample outside any set is placed by its own number. For a set starting at 10, such a
    // sample numbered 12 is Beyond and one numbered 9 is Earlier; a sample that names a set is
    // placed by the start of that set instead.
    if (snIsUnknown(sample->coherentSetSn)) {
        return snCompare(sample->virtualSn, setSn) > 0 ? Place::Beyond : Place::Earlier;
    }
    const int c = snCompare(sample->coherentSetSn, setSn);
    return c > 0 ? Place::Beyond : (c == 0 ? Place::InSet : Place::Earlier);
}

// Stores the outcome on the sample and also in the set information its deliveries point to.
// resolveCoherentSet reads that state back, so an INCOMPLETE written here counts against the set
// when a later pass meets the same information.
void resolveSample(PRESReaderQueueVirtualSample *sample, int32_t resolution) {
    sample->coherentSetResolution = resolution;
    for (int32_t i = 0; i < sample->physicalSampleCount; ++i) {
        if (sample->physicalSamples[i].coherentSetInfo != nullptr) {
            sample->physicalSamples[i].coherentSetInfo->state = resolution;
        }
    }
}

// Resolves the group coherent set of the lowest sample s when every physical
// writer has shown how the set ended for it; false while that is not known.
bool resolveCoherentSet(PRESReaderQueueVirtualWriter *vw, PRESReaderQueueVirtualSample *s) {
    const REDASequenceNumber setSn = s->coherentSetSn;
    // The set was already decided, so this sample came too late to take part in it. It is marked
    // incomplete at once, without asking the writers again.
    if (snCompare(setSn, vw->lastResolvedCoherentSn) <= 0) {
        resolveSample(s, PRES_READER_QUEUE_COHERENT_SET_INCOMPLETE);
        return true;
    }
    bool incomplete = false;
    for (REDASkiplistNode *w = skiplistFirst(&vw->physicalWriters); w != nullptr;
         w = w->forward[0]) {
        const auto *pw = static_cast<const PRESReaderQueuePhysicalWriter *>(w->userData);
        int32_t delivered = 0;
        PRESReaderQueuePhysicalSample *stop = nullptr;
        // The list is ordered by virtual number, so the first delivery of this writer that lies
        // beyond the set is also its lowest one. That delivery is kept in stop, because its end
        // information and gap are the evidence used below.
        for (REDASkiplistNode *n = skiplistFirst(&vw->virtualSamples); n != nullptr;
             n = n->forward[0]) {
            PRESReaderQueueVirtualSample *v = sampleOf(n);
            PRESReaderQueuePhysicalSample *d = deliveryBy(v, pw);
            if (d == nullptr) {
                continue;
            }
            const Place place = placeOf(v, setSn);
            if (place == Place::Beyond) {
                stop = d;
                break;
            }
            if (place == Place::InSet) {
                ++delivered;
                if (d->coherentSetInfo != nullptr &&
                    d->coherentSetInfo->state == PRES_READER_QUEUE_COHERENT_SET_INCOMPLETE) {
                    incomplete = true;
                }
            }
        }
        if (stop == nullptr) {
            return false; // this writer has not shown the end of the set yet
        }
        // This writer delivered nothing of the set, so its first delivery after the set has to
        // tell whether something is missing. End information naming this very set decides by its
        // count; otherwise the RTPS gap in front of that delivery is compared with a threshold,
        // which is one lower when the delivery carries end information for another set.
        if (delivered == 0) {
            const PRESReaderQueueEndCoherentSetInfo *end = stop->endCoherentSetInfo;
            if (end != nullptr && snCompare(end->sn, setSn) == 0) {
                incomplete = incomplete || end->count != 0;
            } else if (stop->rtpsSnGap >= (end != nullptr ? 2 : 3)) {
                incomplete = true;
            }
        }
    }
    const int32_t resolution = incomplete ? PRES_READER_QUEUE_COHERENT_SET_INCOMPLETE
                                          : PRES_READER_QUEUE_COHERENT_SET_COMPLETE;
    // All stored samples of the set get the same outcome in one pass, so its later samples reach
    // the commit test already resolved. Samples that already have a resolution keep it.
    for (REDASkiplistNode *n = skiplistFirst(&vw->virtualSamples); n != nullptr;
         n = n->forward[0]) {
        PRESReaderQueueVirtualSample *v = sampleOf(n);
        const Place place = placeOf(v, setSn);
        if (place == Place::Beyond) {
            break;
        }
        if (place == Place::InSet && v->coherentSetResolution == 0) {
            resolveSample(v, resolution);
        }
        raiseTo(vw->lastResolvedCoherentSn, setSn);
    }
    // The lowest sample is itself in the set and was visited by the loop above, so its own
    // resolution shows whether the outcome was stored.
    return s->coherentSetResolution != 0;
}

// A virtual writer without physical writers counts as synchronized, since there is none to wait
// for.
bool allSynchronized(const PRESReaderQueueVirtualWriter *vw) {
    for (REDASkiplistNode *n = skiplistFirst(&vw->physicalWriters); n != nullptr;
         n = n->forward[0]) {
        if (!static_cast<const PRESReaderQueuePhysicalWriter *>(n->userData)->synchronized) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace pavo::pres::vwl {

// Returns the deliveries array before the record that points to it. The array may be null, which
// is the case for a sample whose array could not be allocated. The caller must already have taken
// the sample out of the skiplist and the timeout list.
void releaseVirtualSample(PRESReaderQueueVirtualWriterList *list,
                          PRESReaderQueueVirtualSample *sample) {
    if (sample->physicalSamples != nullptr) {
        REDAFastBufferPool_returnBuffer(list->physicalSampleArrayPool, sample->physicalSamples);
        sample->physicalSamples = nullptr;
    }
    REDAFastBufferPool_returnBuffer(list->virtualSamplePool, sample);
}

// Drops the deliveries that came through one remote writer queue and returns how many deliveries,
// not samples, went away. It reads the queue through the physical writer of the delivery, so it
// has to run while those physical writer records still exist.
int32_t removePhysicalSamplesOfRemoteWriterQueue(PRESReaderQueueVirtualWriter *virtualWriter,
                                                 const void *remoteWriterQueue) {
    int32_t removed = 0;
    REDASkiplistNode *n = skiplistFirst(&virtualWriter->virtualSamples);
    while (n != nullptr) {
        PRESReaderQueueVirtualSample *sample = sampleOf(n);
        // The successor is fetched first, because removing an emptied sample deletes the node the
        // loop stands on.
        n = n->forward[0];
        int32_t kept = 0;
        for (int32_t i = 0; i < sample->physicalSampleCount; ++i) {
            const PRESReaderQueuePhysicalSample &d = sample->physicalSamples[i];
            if (d.physicalWriter != nullptr &&
                d.physicalWriter->remoteWriterQueue == remoteWriterQueue) {
                ++removed;
                continue;
            }
            // Kept deliveries slide down over the dropped ones in their old order. With deliveries
            // from A, B, A and A's queue removed, B moves to index 0, kept is 1 and removed grows
            // by 2.
            sample->physicalSamples[kept++] = d;
        }
        sample->physicalSampleCount = kept;
        if (kept == 0) {
            PRESReaderQueueVirtualWriter_removeVirtualSample(virtualWriter, sample);
        }
    }
    return removed;
}

} // namespace pavo::pres::vwl

extern "C" {

// Records one delivery of a virtual sample. It asserts the physical writer, advances that writer's
// progress, then appends the delivery to a stored sample or creates the sample and starts its data
// wait. A null return means the delivery was not stored.
PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_assertVirtualSample(
    PRESReaderQueueVirtualWriter *virtualWriter, int32_t *failCode, int32_t *existed,
    PRESReaderQueuePhysicalWriter **physicalWriterOut, MIGRtpsAppAck *appAck,
    const REDASequenceNumber *virtualSn, void *entry, const MIGRtpsGuid *writerGuid,
    const char *roleName, void *remoteWriterQueue,
    const PRESPresentationQosPolicy *writerPresentation, const int32_t *writerKind,
    const REDASequenceNumber *nextCommitSn, int32_t keyedQueue,
    PRESReaderQueueEndCoherentSetInfo *endCoherentSetInfo, const REDASequenceNumber *rtpsSn,
    PRESReaderQueueCoherentSetInfo *coherentSetInfo) {
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    PRESReaderQueueVirtualWriterList *list = vw->list;
    // The code is preset to the general error and replaced when a pool or the delivery limit is
    // exhausted. It is not cleared on success, so the returned pointer tells success from failure.
    if (failCode != nullptr) {
        *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_ERROR;
    }
    // createPools makes this pool for mode 2 alone, so its absence marks a list that cannot hold
    // virtual samples.
    if (list->virtualSamplePool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                          "virtual samples need virtual writer mode 2");
        return nullptr;
    }
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        vw, failCode, nullptr, appAck, writerGuid, roleName, remoteWriterQueue, writerPresentation,
        writerKind, nextCommitSn, keyedQueue);
    if (pw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "physical writer");
        return nullptr;
    }
    if (physicalWriterOut != nullptr) {
        *physicalWriterOut = pw;
    }
    raiseTo(pw->lastVirtualSn, *virtualSn);
    raiseTo(pw->lastAvailableVirtualSn, *virtualSn);
    raiseTo(pw->lastInfoVirtualSn, *virtualSn);
    // The writer has now delivered all it announced as available, and its last information reached
    // further, so its progress jumps to that point. With available 8 and information up to 10,
    // delivery of 8 moves both marks to 10; delivery of 7 leaves progress at 7, because 8 is still
    // due.
    if (snCompare(pw->lastVirtualSn, pw->lastAvailableVirtualSn) >= 0 &&
        snCompare(pw->lastVirtualSn, pw->lastInfoVirtualSn) < 0) {
        pw->lastVirtualSn = pw->lastInfoVirtualSn;
        pw->lastAvailableVirtualSn = pw->lastInfoVirtualSn;
    }
    // The gap must be taken before lastRtpsSn is overwritten. A physical writer record just
    // created starts from zero, so a first delivery with RTPS number 5 has gap 5.
    const int32_t gap = rtpsGap(*rtpsSn, pw->lastRtpsSn);
    pw->lastRtpsSn = *rtpsSn;
    const PRESReaderQueuePhysicalSample delivery{pw, coherentSetInfo, gap, endCoherentSetInfo,
                                                 entry};
    // Must stay the same calculation as in createPools, which sizes the deliveries array with it.
    // A larger limit here would write past the end of the array.
    const int32_t maxDeliveries = list->property.maxPhysicalSamplesPerVirtualSample < 1
                                      ? 1
                                      : list->property.maxPhysicalSamplesPerVirtualSample;

    // The comparison function reads nothing but virtualSn, so a zeroed record with that one field
    // filled in serves as the search key.
    PRESReaderQueueVirtualSample key{};
    key.virtualSn = *virtualSn;
    auto *sample =
        pavo::reda::skiplistFindRecord<PRESReaderQueueVirtualSample>(&vw->virtualSamples, &key);
    if (sample != nullptr) {
        if (existed != nullptr) {
            *existed = 1;
        }
        // The commit loop hands a sample to one kind of queue: a delivery
        // of the other kind (a peer naming another topic's writer as its
        // origin) would be committed as an entry it is not.
        if ((sample->keyedQueue != 0) != (keyedQueue != 0)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "physical sample");
            return nullptr;
        }
        if (sample->physicalSampleCount >= maxDeliveries) {
            if (failCode != nullptr) {
                *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_OUT_OF_RESOURCES;
            }
            PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "physical sample");
            return nullptr;
        }
        sample->physicalSamples[sample->physicalSampleCount++] = delivery;
        return sample;
    }

    sample = static_cast<PRESReaderQueueVirtualSample *>(
        REDAFastBufferPool_getBufferWithSize(list->virtualSamplePool, -1));
    if (sample == nullptr) {
        if (failCode != nullptr) {
            *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_OUT_OF_RESOURCES;
        }
        PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "virtual sample");
        return nullptr;
    }
    // Pool buffers are reused, so old contents have to go. The zeros also give the sample a null
    // deliveries array, an unlinked timeout node and dataAvailable 0, which the release and wait
    // code depend on.
    std::memset(sample, 0, sizeof(*sample));
    sample->coherentSetSn =
        coherentSetInfo != nullptr ? coherentSetInfo->groupCoherentSetSn : kSnUnknown;
    sample->physicalSamples = static_cast<PRESReaderQueuePhysicalSample *>(
        REDAFastBufferPool_getBufferWithSize(list->physicalSampleArrayPool, -1));
    if (sample->physicalSamples == nullptr) {
        if (failCode != nullptr) {
            *failCode = PRES_READER_QUEUE_VIRTUAL_WRITER_FAIL_OUT_OF_RESOURCES;
        }
        PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "virtual sample");
        releaseVirtualSample(list, sample);
        return nullptr;
    }
    if (existed != nullptr) {
        *existed = 0;
    }
    sample->physicalSamples[0] = delivery;
    sample->physicalSampleCount = 1;
    sample->virtualSn = *virtualSn;
    sample->virtualWriter = vw;
    sample->keyedQueue = keyedQueue;
    int already = 0;
    if (REDASkiplist_assertNodeEA(&vw->virtualSamples, &already, sample, 0, 0) == nullptr ||
        already) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "virtual sample");
        releaseVirtualSample(list, sample);
        return nullptr;
    }
    // The wait starts after the sample is complete and in the skiplist, because it may call the
    // listener with it.
    startDataWait(vw, sample);
    return sample;
}

// Takes the sample out of the timeout list and the skiplist before its memory goes back to the
// pool. The order matters: the sample itself is the search key for the skiplist removal, so it
// must still be intact then.
void PRESReaderQueueVirtualWriter_removeVirtualSample(PRESReaderQueueVirtualWriter *virtualWriter,
                                                      PRESReaderQueueVirtualSample *virtualSample) {
    PRESReaderQueueVirtualWriterList *list = virtualWriter->list;
    PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(
        list, virtualSample);
    REDASkiplistNode *node =
        REDASkiplist_removeNodeEA(&virtualWriter->virtualSamples, virtualSample);
    if (node != nullptr) {
        // A running iteration that would return this sample next is moved to the following one,
        // before the node is deleted.
        if (virtualWriter->virtualSampleIterator == node) {
            virtualWriter->virtualSampleIterator = node->forward[0];
        }
        REDASkiplist_deleteNode(&virtualWriter->virtualSamples, node);
    }
    releaseVirtualSample(list, virtualSample);
}

PRESReaderQueueVirtualSample *
PRESReaderQueueVirtualWriter_getFirstVirtualSample(PRESReaderQueueVirtualWriter *virtualWriter) {
    // The iterator holds the sample to be returned next, not the one returned last, so the caller
    // may remove the sample it has just been given. There is one iterator per virtual writer, so
    // iterations cannot be nested.
    virtualWriter->virtualSampleIterator = skiplistFirst(&virtualWriter->virtualSamples);
    return PRESReaderQueueVirtualWriter_getNextVirtualSample(virtualWriter);
}

PRESReaderQueueVirtualSample *
PRESReaderQueueVirtualWriter_getNextVirtualSample(PRESReaderQueueVirtualWriter *virtualWriter) {
    REDASkiplistNode *node = virtualWriter->virtualSampleIterator;
    if (node == nullptr) {
        return nullptr;
    }
    virtualWriter->virtualSampleIterator = node->forward[0];
    return sampleOf(node);
}

// Looks at the lowest stored sample alone: either that one may be committed now, or nothing is. It
// does not remove the sample or advance lastCommittedVirtualSn.
PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(
    PRESReaderQueueVirtualWriter *virtualWriter) {
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    PRESReaderQueueVirtualSample *s = sampleOf(skiplistFirst(&vw->virtualSamples));
    if (s == nullptr) {
        return nullptr;
    }
    // A sample of a group coherent set first has to pass the set gate. Until the endpoints are
    // available, the physical writers synchronized and the end of the set known, it holds back all
    // higher samples too. A set resolved as incomplete passes as well; the resolution stays on the
    // sample.
    if (groupScope(vw->list) && !snIsUnknown(s->coherentSetSn)) {
        if (!vw->endpointAvailable || !allSynchronized(vw)) {
            return nullptr;
        }
        if (s->coherentSetResolution == PRES_READER_QUEUE_COHERENT_SET_UNRESOLVED &&
            !resolveCoherentSet(vw, s)) {
            return nullptr;
        }
    }
    if (snCompare(s->virtualSn, snPlusOne(vw->lastCommittedVirtualSn)) <= 0) {
        return s;
    }
    // A gap before s: who could still fill it?
    const REDASequenceNumber before = snMinusOne(s->virtualSn);
    bool everyWriterPast = true;
    bool announcedUndelivered = false;
    for (REDASkiplistNode *n = skiplistFirst(&vw->physicalWriters); n != nullptr;
         n = n->forward[0]) {
        const auto *pw = static_cast<const PRESReaderQueuePhysicalWriter *>(n->userData);
        // With 4 committed and 7 lowest, before is 6. A writer at 6 or higher can no longer fill
        // the gap. A writer at 5 that announced 6 still owes it and blocks the commit; one at 5
        // that announced nothing more leaves the decision to the data wait.
        if (snCompare(pw->lastVirtualSn, before) >= 0) {
            continue;
        }
        everyWriterPast = false;
        if (snCompare(pw->lastVirtualSn, pw->lastAvailableVirtualSn) < 0) {
            announcedUndelivered = true;
        }
    }
    // An announced but undelivered number holds the sample back even when its data wait has ended.
    if (announcedUndelivered || !vw->endpointAvailable) {
        return nullptr;
    }
    if (everyWriterPast && allSynchronized(vw)) {
        return s;
    }
    return s->dataAvailable && vw->initialDataAvailable ? s : nullptr;
}

void PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(
    PRESReaderQueueVirtualWriter *virtualWriter, PRESReaderQueuePhysicalWriter *physicalWriter,
    const MIGRtpsVirtualWriterInfo *info, const REDASequenceNumber *lastAvailableVirtualSn) {
    (void)virtualWriter;
    // Combines what a writer reports about itself with what it has delivered. A progress mark
    // below the available mark means samples are still due from it, which is what the commit test
    // looks for.
    PRESReaderQueuePhysicalWriter *w = physicalWriter;
    const REDASequenceNumber a = *lastAvailableVirtualSn;
    MIGRtpsVirtualWriterInfo implied{};
    // Without explicit information the last available number stands for both ends. With progress 3
    // and number 9, progress becomes 8 and the available mark 9, so sample 9 is still expected.
    if (info == nullptr) {
        implied.lastReceivedVirtualSn = a;
        implied.lastAvailableVirtualSn = a;
        implied.lastReceivedRtpsSn = kSnUnknown;
        implied.lastAvailableRtpsSn = kSnUnknown;
        info = &implied;
    }
    // The writer reports nothing available, so nothing it announced earlier is still expected;
    // progress catches up with the available mark. lastInfoVirtualSn keeps its old value here.
    if (snIsUnknown(info->lastAvailableVirtualSn)) {
        raiseTo(w->lastVirtualSn, w->lastAvailableVirtualSn);
        return;
    }
    // Progress stops one below the reported number, so that sample itself still counts as due.
    // Progress 3 with a reported 8 becomes 7.
    if (snCompare(w->lastVirtualSn, info->lastReceivedVirtualSn) < 0) {
        w->lastVirtualSn = snMinusOne(info->lastReceivedVirtualSn);
    }
    w->lastAvailableVirtualSn = info->lastAvailableVirtualSn;
    // nextCommitSn is a pointer into the owner's state and is read at this moment, not a copy
    // taken when the writer was recorded.
    if (!snIsUnknown(info->lastAvailableRtpsSn) && w->nextCommitSn != nullptr &&
        snCompare(info->lastAvailableRtpsSn, *w->nextCommitSn) < 0) {
        // The queue has committed beyond everything the writer still holds.
        raiseTo(w->lastVirtualSn, w->lastAvailableVirtualSn);
    }
    raiseTo(w->lastAvailableVirtualSn, w->lastVirtualSn);
    // Nothing is due from the writer, so its progress can move straight to the last available
    // number. If something is due, lastInfoVirtualSn keeps that number, and assertVirtualSample
    // makes the jump once the deliveries have caught up.
    if (snCompare(w->lastAvailableVirtualSn, w->lastVirtualSn) == 0 &&
        snCompare(a, w->lastVirtualSn) > 0) {
        w->lastVirtualSn = a;
        w->lastAvailableVirtualSn = a;
    }
    w->lastInfoVirtualSn = a;
}

PRESReaderQueueVirtualSample *
PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list) {
    // The cast from list node to sample works because the node sits at the very start of the
    // sample; timeoutNode has to remain its first member. An empty list gives null.
    return reinterpret_cast<PRESReaderQueueVirtualSample *>(
        REDAInlineList_getFirst(&list->dataAvailabilityTimeoutList));
}

void PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualSample *virtualSample) {
    // The node knows which list it is in, so a sample that is not waiting is left alone and the
    // call may be repeated.
    if (virtualSample->timeoutNode.list == &list->dataAvailabilityTimeoutList) {
        REDAInlineList_removeNodeEA(&list->dataAvailabilityTimeoutList,
                                    &virtualSample->timeoutNode);
    }
}

} // extern "C"
