// Entries and samples of the unkeyed queue: taking and returning them, and
// turning a received DATA, DATA_BATCH or local sample into entries.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "pres/pres_typePlugin.h"
#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/fastBuffer.hpp"

using pavo::pres::psq::isZero;
using pavo::pres::psq::kSubmodule;
using pavo::pres::psq::nameOr;
using pavo::pres::psq::sameGuid;
namespace wire = pavo::pres::wire;

namespace {

using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;
using Writer = PRESPsReaderQueueRemoteWriterQueue;

// Stands for a sequence number that was not given. It is not the same as {0, 0}, which isZeroSn
// tests for, so the two markers cannot be exchanged.
constexpr REDASequenceNumber kUnknownSn{-1, 0xFFFFFFFFu};

void setFail(int32_t *failReason, int32_t reason) {
    if (failReason != nullptr) {
        *failReason = reason;
    }
}

// Entries are zeroed when taken from the pool, so a zero originalWriterSn means that none was
// stored in the entry. kUnknownSn does not pass this test.
bool isZeroSn(const REDASequenceNumber &sn) {
    return sn.high == 0 && sn.low == 0;
}

// Clears the whole sample before setting the defaults that are not zero, so nothing survives from
// an earlier use of the memory. The zeroed node.list and userSample matter later: dropSample takes
// a null node.list as "not in an entry", and batchAgain takes a null userSample as "data not
// stored yet".
void initializeSample(Entry *e, Sample *s) {
    std::memset(s, 0, sizeof(*s));
    s->expectedTopicQuerySampleCount = -1;
    s->entry = e;
    s->relatedOriginalWriterSn = kUnknownSn;
    s->sampleState = PRES_SAMPLE_STATE_NOT_READ;
    REDAInlineList_initialize(&s->filterMemberNodes);
}

// Gives back what the sample holds outside itself: a lent decode buffer, then the user sample. The
// shared sample belongs to the queue and is used by many samples at once, so it must not reach
// returnSample. The pointers are cleared at the end, so a second call finds nothing to return.
void returnUserSample(Queue *q, Sample *s) {
    const PRESTypePlugin *tp = q->base.typePlugin;
    if (s->lentPayload != nullptr) {
        if (q->base.decodeBufferPool != nullptr) {
            REDAFastBufferPool_returnBuffer(q->base.decodeBufferPool, s->lentPayload);
        }
        s->lentPayload = nullptr;
    }
    if (s->ownsUserSample && s->userSample != nullptr && s->userSample != q->sharedSample &&
        tp->returnSample != nullptr) {
        tp->returnSample(q->typePluginEndpointData, s->userSample, s->userSampleHandle);
    }
    s->userSample = nullptr;
    s->userSampleHandle = nullptr;
}

// Takes one sample out of its entry and gives it back.
void dropSample(Queue *q, Sample *s) {
    Entry *e = s->entry;
    // A sample that was never linked was never counted either, so the count goes down only
    // together with the unlinking. This lets the batch code call dropSample on a sample at any
    // point after initializeSample.
    if (s->node.list != nullptr) {
        REDAInlineList_removeNodeEA(&e->sampleList, &s->node);
        PRESPsReaderQueue_countEntrySample(q, -1);
    }
    returnUserSample(q, s);
    // firstSample is a member of the entry and its memory goes back with the entry. Other samples
    // come from samplePool and are returned to it.
    if (s != &e->firstSample) {
        pavo::reda::poolReturn(q->samplePool, s);
    }
}

// Fetches a user sample from the type plugin and marks it as owned, so that returnUserSample hands
// it back. A plugin without getSample is treated like a failed fetch.
bool getUserSample(Queue *q, Sample *s) {
    const PRESTypePlugin *tp = q->base.typePlugin;
    s->userSample = tp->getSample != nullptr
                        ? tp->getSample(q->typePluginEndpointData, &s->userSampleHandle)
                        : nullptr;
    if (s->userSample == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sample");
        return false;
    }
    s->ownsUserSample = 1;
    return true;
}

// Adds to the caller's count instead of setting it, so several losses in one batch sum up. Both
// outputs are optional.
void lose(int32_t *lostCount, int32_t *lostReason, int32_t count) {
    if (lostCount != nullptr) {
        *lostCount += count;
    }
    if (lostReason != nullptr) {
        *lostReason = PRES_PS_READER_QUEUE_LOST_SAMPLE_DATA;
    }
}

// The identity fields of a sample taken from its entry.
void fillFromEntry(Sample *s, const Entry *e, const REDASequenceNumber &sn) {
    // Expects the inline QoS to be in the entry already, since most of these values come from
    // there. The sample's own number stands in when the entry has no original one: with sn 12 and
    // originalWriterSn 0 the result is 12, while with originalWriterSn 5 it is 5.
    s->sequenceNumber = sn;
    s->filterResult = e->filterSignatureResult;
    s->originalWriterGuid = e->virtualGuid;
    s->originalWriterSn = isZeroSn(e->originalWriterSn) ? sn : e->originalWriterSn;
    s->relatedOriginalWriterGuid = e->relatedWriterGuid;
    s->relatedOriginalWriterSn = e->relatedSn;
    s->relatedReaderGuid = e->relatedReaderGuid;
    s->relatedSourceGuid = e->relatedSourceGuid;
    s->sourceGuid = e->sourceGuid;
}

// The data-carrying fields a further entry of a batch copies.
void copyEntryFields(Entry *to, const Entry *from) {
    // Copies field by field because an entry cannot be copied as a block: its groupSample points
    // into the entry itself, its list links belong to one list, and a copied sampleSignature would
    // be returned to its pool twice. The subIndex and originalWriterSn are set by batchSample.
    to->sequenceNumber = from->sequenceNumber;
    to->ownershipStrength = from->ownershipStrength;
    to->writerGuid = from->writerGuid;
    to->writerVirtualGuid = from->writerVirtualGuid;
    to->virtualGuid = from->virtualGuid;
    to->hasVirtualGuid = from->hasVirtualGuid;
    to->flags = from->flags;
    to->filterSignatureResult = from->filterSignatureResult;
    to->directedToThisReader = from->directedToThisReader;
    to->lifespan = from->lifespan;
    to->receptionTime = from->receptionTime;
    to->filterTime = from->filterTime;
    to->coherentSetInfo = from->coherentSetInfo;
    to->endCoherentSetInfo = from->endCoherentSetInfo;
    to->sourceGuid = from->sourceGuid;
    to->relatedSourceGuid = from->relatedSourceGuid;
    to->relatedReaderGuid = from->relatedReaderGuid;
    to->relatedWriterGuid = from->relatedWriterGuid;
    to->relatedSn = from->relatedSn;
    to->otherTopicQuery = from->otherTopicQuery;
    to->remoteWriterQueue = from->remoteWriterQueue;
}

// One call of storeSampleToEntry.
struct Store {
    Queue *q;
    int32_t *failReason;
    int32_t *sampleCount;
    REDAInlineList *entries;
    int32_t *lostCount;
    int32_t *lostReason;
    Writer *w;
    MIGReceivedSample *received;
    const PRESPsReaderLocalData *local;
    int32_t strength;
    // createEntries and storeData select the pass. With both set, one call does everything; with
    // createEntries alone, entries and samples are made without data; with storeData alone, the
    // data is put into the entries already in the list. countingMode turns on the duplicate check
    // and the report through sampleCount.
    bool countingMode;
    bool createEntries;
    bool storeData;
    PRESParticipant *participant;
    REDAWorker *worker;

    // Empties the whole entries list, including entries that were there before this call, and
    // returns the 0 that storeSampleToEntry passes on. The null writer means that no skiplist is
    // touched.
    int fail() const {
        PRESPsReaderQueue_returnCurrentEntries(q, entries, nullptr, nullptr, worker);
        return 0;
    }

    // The entry of this DATA goes back; other entries of the list stay.
    void discard(Entry *e) const {
        REDAInlineList_removeNodeEA(entries, &e->node);
        PRESPsReaderQueue_returnQueueEntry(q, e);
    }

    // Takes an entry without checking the entry limit and links it into the list at once, so that
    // a later fail() also returns it. A user sample is not fetched here even if withUserSample is
    // set; that waits until data is stored.
    Entry *newEntry(bool withSample, bool withUserSample) const {
        int32_t reason = PRES_PS_READER_QUEUE_FAIL_ERROR;
        Entry *e = PRESPsReaderQueue_getQueueEntry(q, &reason, withSample ? 1 : 0,
                                                   withUserSample ? 1 : 0, 0, 0);
        if (e == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entry");
            setFail(failReason, reason);
            return nullptr;
        }
        REDAInlineList_addNodeToBackEA(entries, &e->node);
        if (w != nullptr) {
            e->writerGuid = w->writerGuid;
            e->writerVirtualGuid = w->virtualGuid;
            e->remoteWriterQueue = w;
        }
        e->ownershipStrength = strength;
        return e;
    }

    // 1 duplicate (already delivered through another path), 0 new, -1 failed.
    int duplicate(const Sample *s, const Entry *e) const {
        // Without counting, virtual writers or a remote writer queue there is nothing to compare
        // with, and the sample counts as new.
        if (!countingMode || q->virtualWriterList == nullptr || w == nullptr) {
            return 0;
        }
        PRESReaderQueueVirtualWriter *vw = nullptr;
        // The usual case is a sample whose original writer is the sending writer itself; the
        // virtual writer kept in w then spares the list lookup.
        if (sameGuid(s->originalWriterGuid, w->virtualGuid) && w->virtualWriter != nullptr) {
            vw = w->virtualWriter;
        } else {
            int32_t code = 0;
            vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                q->virtualWriterList, q->virtualReader, &code, &s->originalWriterGuid, 1);
            if (vw == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "find virtual writer entry");
                return -1;
            }
        }
        const REDASequenceNumber last =
            PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(q->virtualReader, vw);
        // Numbers up to the last committed one have been delivered. If that is 7, a sample
        // numbered 8 is new, while 7 or 5 is a duplicate.
        if (REDASequenceNumber_compare(&last, &s->originalWriterSn) < 0) {
            return 0;
        }
        if (REDASequenceNumber_compare(&e->sequenceNumber, &w->highestReceivedSn) < 0) {
            --q->totalSampleCount;
            --w->sampleCount;
        }
        ++q->base.cacheStatus->virtualDuplicateDroppedSampleCount;
        return 1;
    }

    int single();
    int batch();
    int batchAgain();
    int batchSample(Entry *&entry, Sample *s, const wire::BatchSampleInfo &info,
                    bool dataLevelOriginal, const Entry *first, bool &stored);
};

int Store::single() {
    // A local sample carries data if its pointer is set, a received one if the DATA flag is set.
    // Without data the entry is given the queue's shared sample, and the store step below is
    // passed over.
    const bool hasData = local != nullptr
                             ? local->sample != nullptr
                             : (received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_DATA) != 0;
    Entry *e = nullptr;
    REDASequenceNumber sn{};
    if (createEntries) {
        e = newEntry(true, hasData);
        if (e == nullptr) {
            return fail();
        }
        // Must run before fillFromEntry, which copies the original writer, related and source
        // identities from the entry into the sample.
        if (!PRESPsReaderQueue_storeInlineQos(q, e, local != nullptr ? nullptr : received, local, w,
                                              participant, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store inline qos");
            return fail();
        }
        Sample *s = &e->firstSample;
        if (local != nullptr) {
            sn = local->sequenceNumber;
            // A local write without a number gets the one after the writer's last local number:
            // after 41 it is 42. Without a writer queue the count starts from 0, which gives 1.
            if (pavo::reda::snIsUnknown(sn)) {
                sn = w != nullptr ? w->lastLocalSn : REDASequenceNumber{0, 0};
                REDASequenceNumber_plusplus(&sn);
            }
            MOXNtpTime_packFromNanosec(s->sourceTimestamp, local->sourceTimestampSec,
                                       local->sourceTimestampNanosec);
            s->hasSourceTimestamp = 1;
        } else {
            sn = received->sn;
            if (received->sourceTimestampPresent && received->sourceTimestamp != nullptr) {
                s->sourceTimestamp = *received->sourceTimestamp;
                s->hasSourceTimestamp = 1;
            }
        }
        e->sequenceNumber = sn;
        fillFromEntry(s, e, sn);
    } else {
        // The cast from list node to entry relies on node being the first member of the entry. The
        // same holds for the casts from node to sample further down, so neither struct may get a
        // member in front of it.
        e = reinterpret_cast<Entry *>(REDAInlineList_getFirst(entries));
        if (e == nullptr) {
            return fail();
        }
        sn = e->sequenceNumber;
    }
    Sample *s = &e->firstSample;
    if (storeData && hasData) {
        // An entry made with hasData set arrives here with userSample still null, because newEntry
        // leaves the fetch to this point.
        if (s->userSample == nullptr) {
            if (local != nullptr && received == nullptr) {
                s->userSampleHandleKind = PRES_PS_READER_QUEUE_SAMPLE_HANDLE_LOCAL;
            }
            if (!getUserSample(q, s)) {
                return fail();
            }
        }
        int32_t lost = 0;
        // A received payload is read through the queue's shared stream, which has to be aimed at
        // this sample first. A local sample is passed directly and has length 0.
        if (local == nullptr) {
            wire::pointAtPayload(q->stream, received);
        }
        if (!PRESPsReaderQueue_storeSampleData(
                q, failReason, &lost, e, s, local != nullptr ? nullptr : received, local,
                local != nullptr ? 0 : received->serializedData.length)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store sample data");
            return fail();
        }
        // A payload the type refused is counted lost and the DATA taken as
        // handled, as a filtered one is: refusing the DATA would leave its
        // number unacknowledged, and the writer would repair it forever.
        if (s->skip) {
            discard(e);
            if (lost) {
                lose(lostCount, lostReason, 1);
            }
            return 1;
        }
    }
    // Recorded after the data was stored, so a failed store leaves lastLocalSn as it was and does
    // not use up a number.
    if (local != nullptr && createEntries && w != nullptr) {
        w->lastLocalSn = sn;
    }
    // A duplicate is reported as success with the entry removed and sampleCount still 0, because
    // the sample needs no further handling. Only a failed virtual writer lookup gives up the whole
    // list.
    if (const int d = duplicate(s, e); d != 0) {
        if (d < 0) {
            return fail();
        }
        discard(e);
        return 1;
    }
    if (sampleCount != nullptr && countingMode) {
        *sampleCount = 1;
    }
    return 1;
}

// Stores one sample read off the batch information into the current entry
// or a new one. 0 fails the batch; stored says the sample went into an entry.
int Store::batchSample(Entry *&entry, Sample *s, const wire::BatchSampleInfo &info,
                       bool dataLevelOriginal, const Entry *first, bool &stored) {
    stored = false;
    const PRESPsReaderQueueProperty &k = q->property;
    // A sample the writer marked as removed is either kept with a flag or skipped, as the property
    // says. Setting skip here also makes hasData false below, so its payload is not read.
    if ((info.flags & wire::kBatchRemoved) != 0) {
        PRESPsDataReaderCacheStatus *status = q->base.cacheStatus;
        ++status->writerRemovedBatchSampleCount;
        const bool accepted = k.acceptWriterRemovedBatchSamples != 0;
        if (accepted) {
            s->flags |= PRES_PS_READER_QUEUE_SAMPLE_FLAG_WRITER_REMOVED;
        } else {
            s->skip = 1;
        }
        if (k.logWriterRemovedBatchSamples) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                accepted ? "Accepting sample (%d, %u) for topic '%s' from batch (%d, %u)%s%s even "
                           "though the writer has marked the sample as removed. "
                           "writer_removed_batch_sample_dropped_sample_count=%lld\n"
                         : "Dropping sample (%d, %u) for topic '%s' from batch (%d, %u)%s%s "
                           "because the writer has marked the sample as removed. "
                           "writer_removed_batch_sample_dropped_sample_count=%lld\n",
                s->sequenceNumber.high, s->sequenceNumber.low, nameOr(k.topicName),
                received->sn.high, received->sn.low, "", "",
                static_cast<long long>(status->writerRemovedBatchSampleCount));
        }
    }
    const bool hasData = (info.flags & wire::kBatchSerializedData) != 0 && !s->skip;
    // A sample without data points at the shared sample and does not own it. Since its userSample
    // is not null, batchAgain passes it over.
    if (!hasData) {
        s->userSample = q->sharedSample;
        s->ownsUserSample = 0;
    }
    // An original writer given for the whole DATA_BATCH replaces the one from the sample's own
    // parameters. The number is then the same for each sample of the batch.
    if (dataLevelOriginal) {
        s->originalWriterGuid = first->virtualGuid;
        s->originalWriterSn = first->originalWriterSn;
    }
    if (storeData && hasData) {
        if (!getUserSample(q, s)) {
            return 0;
        }
        int32_t lost = 0;
        if (!PRESPsReaderQueue_storeSampleData(q, failReason, &lost, entry, s, received, nullptr,
                                               static_cast<int32_t>(info.serializedLength))) {
            return 0;
        }
        if (lost) {
            lose(lostCount, lostReason, 1);
        }
    }
    // Covers both a removed sample and one that storeSampleData marked to be skipped. Returning 1
    // with stored false tells batch() to drop the sample and go on.
    if (s->skip) {
        return 1;
    }
    if (const int d = duplicate(s, entry); d != 0) {
        return d > 0 ? 1 : 0;
    }
    const bool empty = REDAInlineList_getSize(&entry->sampleList) == 0;
    // An entry holds samples of one original writer, as the virtualGuid is kept per entry, so a
    // change of writer starts a new entry. In mode 2 each stored sample gets its own. For example,
    // samples from writers A, A, B make two entries normally and three in mode 2.
    if (!empty &&
        (k.virtualWriterMode == 2 || !sameGuid(entry->virtualGuid, s->originalWriterGuid))) {
        Entry *next = newEntry(false, false);
        if (next == nullptr) {
            return 0;
        }
        copyEntryFields(next, entry);
        // The new entry keeps the DATA_BATCH's sequence number, so subIndex is what tells the two
        // apart in PRESPsReaderQueueEntry_compare and keeps them in batch order.
        next->subIndex = entry->subIndex + 1;
        entry = next;
    }
    // The first sample put into an entry decides its original writer, which later samples are
    // compared with. This also overwrites the virtualGuid that copyEntryFields brought from the
    // previous entry.
    if (REDAInlineList_getSize(&entry->sampleList) == 0) {
        entry->virtualGuid = s->originalWriterGuid;
        entry->hasVirtualGuid = 1;
        entry->originalWriterSn = s->originalWriterSn;
    }
    // The sample was initialized with the entry current at that time. It must point at the entry
    // it is linked into, because dropSample unlinks it through s->entry.
    s->entry = entry;
    REDAInlineList_addNodeToBackEA(&entry->sampleList, &s->node);
    PRESPsReaderQueue_countEntrySample(q, 1);
    stored = true;
    return 1;
}

int Store::batch() {
    if (!createEntries) {
        return batchAgain();
    }
    const PRESPsReaderQueueProperty &k = q->property;
    MOXCdrStream *payload = q->stream;
    wire::pointAtPayload(payload, received);
    Entry *first = newEntry(false, false);
    if (first == nullptr) {
        return fail();
    }
    if (!PRESPsReaderQueue_storeInlineQos(q, first, received, nullptr, w, participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store inline qos");
        return fail();
    }
    // Has to be read now: batchSample writes an originalWriterSn into the first entry with its
    // first stored sample, and after that the test could no longer tell what the DATA_BATCH itself
    // carried.
    const bool dataLevelOriginal = !isZeroSn(first->originalWriterSn);
    first->sequenceNumber = received->sn;
    MOXCdrStream *infos = q->batchSampleInfoStream;
    MOXCdrStream_setBuffer(infos, received->batchInfo.pointer,
                           static_cast<uint32_t>(received->batchInfo.length));
    // The batch information follows the byte order of the submessage, while the payload follows
    // its own encapsulation header, read below. The two can differ, so each stream is set
    // separately.
    wire::setOrder(infos,
                   (received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN) != 0);
    uint16_t encapsulation = 0;
    if (!MOXCdrStream_peekEncapsulationId(payload, &encapsulation) ||
        !MOXCdrStream_incrementCurrentPosition(payload, 4)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                                  "deserialize %s error in topic '%s' with type '%s'\n",
                                  "batch encapsulation header", nameOr(k.topicName),
                                  nameOr(k.typeName));
        return fail();
    }
    payload->encapsulationKind = encapsulation;
    wire::setOrder(payload, (encapsulation & 0x1u) != 0);
    first->encapsulationId = encapsulation;
    // Sample positions are counted from here, after the 4-byte encapsulation header. batchAgain
    // skips the same header before it uses them.
    char *const dataStart = payload->currentPosition;
    const uint64_t dataLength = pavo::cdr::bytesLeft(payload);

    // At most the count the limits were checked with, and the span.
    const int64_t span = int64_t{received->batchLastSnOffset} + 1;
    // With batchLastSnOffset 4 the span is 5. If batchSampleCount is 3 and removed samples are not
    // accepted, announced and limit are both 3; if they are accepted, both are 5.
    const int64_t announced =
        k.acceptWriterRemovedBatchSamples ? span : int64_t{received->batchSampleCount};
    const int64_t limit = announced < span ? announced : span;
    const int32_t maxSize = PRESPsReaderQueue_getMaxSerializedSize(q);
    // Counts the samples from position at onwards as lost when the batch is cut short, and at
    // least one. With 5 announced, stopping at 2 loses 3, and stopping at 5 still counts 1.
    // Samples stored before that point are kept.
    const auto endBatch = [&](int64_t at) {
        const int64_t rest = announced - at;
        lose(lostCount, lostReason, rest > 0 ? static_cast<int32_t>(rest) : 1);
    };

    Entry *entry = first;
    int64_t index = 0;
    int32_t stored = 0;
    uint64_t dataOffset = 0;
    // The entry keeps the DATA_BATCH's own number (the one the writer
    // queue commits by); its samples are numbered from the first sample's.
    REDASequenceNumber sn = wire::firstSampleSn(*received);
    MOXNtpTime previousTime{};
    bool previousTimeSet = received->sourceTimestampPresent && received->sourceTimestamp != nullptr;
    if (previousTimeSet) {
        previousTime = *received->sourceTimestamp;
    }
    while (pavo::cdr::bytesLeft(infos) > 0) {
        // Information beyond the limit ends the batch but does not fail it, unlike information
        // that cannot be read, which fails the call and gives back all entries.
        if (index >= limit) {
            endBatch(index);
            break;
        }
        wire::BatchSampleInfo info;
        // The room left is passed as dataLength - dataOffset. It cannot wrap below zero because
        // dataOffset is held to dataLength further down.
        const wire::BatchInfoRead read =
            wire::readBatchSampleInfo(infos, dataLength - dataOffset, &info);
        if (read == wire::BatchInfoRead::unreadable) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "deserialize batch sample info");
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store batch sample info");
            return fail();
        }
        if (read == wire::BatchInfoRead::outOfBounds) {
            endBatch(index);
            break;
        }
        // The first sample has its number already. Each later offset is added to the number of the
        // sample before it: from 10, offsets 1 and 2 give 11 and then 13. A failed addition or a
        // negative result ends the batch.
        if (index > 0 && (!wire::addSnOffset(sn, info.snOffset, &sn) || sn.high < 0)) {
            endBatch(index);
            break;
        }
        auto *s = static_cast<Sample *>(pavo::reda::poolGet(q->samplePool));
        if (s == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sample");
            setFail(failReason, PRES_PS_READER_QUEUE_FAIL_NO_RESOURCE);
            return fail();
        }
        initializeSample(entry, s);
        fillFromEntry(s, first, sn);
        // Replaces part of what fillFromEntry copied: by default a batch sample originates from
        // the sending writer under its own number and has no related sample. Its inline parameters
        // may change this below.
        s->originalWriterGuid = w != nullptr ? w->virtualGuid : first->virtualGuid;
        s->originalWriterSn = sn;
        s->relatedOriginalWriterGuid = MIGRtpsGuid{};
        s->relatedOriginalWriterSn = kUnknownSn;
        s->serializedSize = info.serializedLength - info.padding;
        s->dataPosition = static_cast<int32_t>(dataOffset);
        // A sample without a timestamp takes that of the sample before it, and the first takes
        // that of the DATA_BATCH if present. With times t1, none, t3, the second sample gets t1.
        if (info.hasTimestamp) {
            s->sourceTimestamp = info.timestamp;
            s->hasSourceTimestamp = 1;
        } else if (previousTimeSet) {
            s->sourceTimestamp = previousTime;
            s->hasSourceTimestamp = 1;
        }
        previousTime = s->sourceTimestamp;
        previousTimeSet = s->hasSourceTimestamp != 0;
        if ((info.flags & wire::kBatchInlineQos) != 0) {
            wire::BatchSampleParameters p;
            // The parameters start out with the sample's present values, so those missing from the
            // inline QoS come back unchanged when copied into the sample afterwards.
            p.originalWriterGuid = s->originalWriterGuid;
            p.originalWriterSn = s->originalWriterSn;
            p.relatedOriginalWriterGuid = s->relatedOriginalWriterGuid;
            p.relatedOriginalWriterSn = s->relatedOriginalWriterSn;
            p.relatedReaderGuid = s->relatedReaderGuid;
            p.sourceGuid = s->sourceGuid;
            p.relatedSourceGuid = s->relatedSourceGuid;
            const char *what = nullptr;
            if (!wire::readBatchSampleParameters(infos, &p, &what)) {
                if (what != nullptr) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                                              "deserialization error: %s\n", what);
                }
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "deserialize batch sample info");
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store batch sample info");
                // The sample is not linked into an entry yet, so fail() would not find it and it
                // has to be returned separately.
                dropSample(q, s);
                return fail();
            }
            s->originalWriterGuid = p.originalWriterGuid;
            s->originalWriterSn = p.originalWriterSn;
            s->relatedOriginalWriterGuid = p.relatedOriginalWriterGuid;
            s->relatedOriginalWriterSn = p.relatedOriginalWriterSn;
            s->relatedReaderGuid = p.relatedReaderGuid;
            s->sourceGuid = p.sourceGuid;
            s->relatedSourceGuid = p.relatedSourceGuid;
            s->value8020[0] = p.value8020[0];
            s->value8020[1] = p.value8020[1];
            if (p.statusFound) {
                s->flags |= p.status >> 16;
            }
        }
        // Each payload is padded to a multiple of 4: a length of 5 moves the offset by 8. The
        // addition is done in 64 bits so that a length near the 32-bit limit does not wrap. The
        // padding may run past the end after the last sample, hence the cap.
        dataOffset += (uint64_t{info.serializedLength} + 3u) & ~uint64_t{3};
        if (dataOffset > dataLength) {
            dataOffset = dataLength;
        }
        // Advanced before the size check and the early continue, so skipped and duplicate samples
        // count towards the limit too.
        ++index;
        if (s->serializedSize > static_cast<uint32_t>(maxSize)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                "Possible Data Corruption. The sample serialized size (%u) is greater than the "
                "maximum expected size (%u) for endpoint with object id (%x)\n",
                s->serializedSize, static_cast<unsigned>(maxSize), k.base.readerEntityId);
            // index has already moved on, so index - 1 is the position of this sample and it is
            // counted among the lost ones.
            dropSample(q, s);
            endBatch(index - 1);
            break;
        }
        // Set anew for each sample, so where the stream stood after the previous one does not
        // matter, even if that one was skipped or only partly read.
        payload->currentPosition = dataStart + s->dataPosition;
        bool inEntry = false;
        if (!batchSample(entry, s, info, dataLevelOriginal, first, inEntry)) {
            dropSample(q, s);
            return fail();
        }
        // Skipped and duplicate samples belong to no entry and go straight back to the pool.
        if (!inEntry) {
            dropSample(q, s);
            continue;
        }
        ++stored;
    }
    // Entries left without samples go back.
    REDAInlineListNode *n = REDAInlineList_getFirst(entries);
    // If each sample was skipped or a duplicate, the first entry is still empty here. The next
    // node is read first because returning the entry gives its memory back to the pool.
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *e = reinterpret_cast<Entry *>(n);
        if (REDAInlineList_getSize(&e->sampleList) == 0) {
            REDAInlineList_removeNodeEA(entries, n);
            PRESPsReaderQueue_returnQueueEntry(q, e);
        }
        n = next;
    }
    if (sampleCount != nullptr && countingMode) {
        *sampleCount = stored;
    }
    return 1;
}

// The store pass over the entries a counting pass made: each sample's data
// found again by its remembered position.
int Store::batchAgain() {
    if (!storeData) {
        return 1;
    }
    MOXCdrStream *payload = q->stream;
    wire::pointAtPayload(payload, received);
    uint16_t encapsulation = 0;
    if (!MOXCdrStream_peekEncapsulationId(payload, &encapsulation) ||
        !MOXCdrStream_incrementCurrentPosition(payload, 4)) {
        return fail();
    }
    payload->encapsulationKind = encapsulation;
    wire::setOrder(payload, (encapsulation & 0x1u) != 0);
    char *const dataStart = payload->currentPosition;
    for (REDAInlineListNode *en = REDAInlineList_getFirst(entries); en != nullptr; en = en->next) {
        auto *e = reinterpret_cast<Entry *>(en);
        REDAInlineListNode *sn = REDAInlineList_getFirst(&e->sampleList);
        while (sn != nullptr) {
            REDAInlineListNode *nextSample = sn->next;
            auto *s = reinterpret_cast<Sample *>(sn);
            // Picks the samples that the counting pass left without data. Those without a payload
            // already point at the shared sample.
            if (s->userSample == nullptr && s->serializedSize > 0) {
                payload->currentPosition = dataStart + s->dataPosition;
                int32_t lost = 0;
                // On failure the sample is still linked into its entry, so fail() returns it along
                // with the entries and no separate dropSample is needed.
                if (!getUserSample(q, s) || !PRESPsReaderQueue_storeSampleData(
                                                q, failReason, &lost, e, s, received, nullptr,
                                                static_cast<int32_t>(s->serializedSize))) {
                    return fail();
                }
                if (lost || s->skip) {
                    if (lost) {
                        lose(lostCount, lostReason, 1);
                    }
                    dropSample(q, s);
                }
            }
            sn = nextSample;
        }
    }
    return 1;
}

} // namespace

extern "C" {

int PRESPsReaderQueueEntry_compare(const void *left, const void *right) {
    const auto *l = static_cast<const Entry *>(left);
    const auto *r = static_cast<const Entry *>(right);
    // Orders entries by sequence number and then by subIndex. Entries split from one DATA_BATCH
    // share the number, so (10, 0) comes before (10, 1), and both come before (11, 0).
    const int c = REDASequenceNumber_compare(&l->sequenceNumber, &r->sequenceNumber);
    if (c != 0) {
        return c;
    }
    return l->subIndex < r->subIndex ? -1 : (l->subIndex > r->subIndex ? 1 : 0);
}

Entry *PRESPsReaderQueue_getQueueEntry(Queue *q, int32_t *failReason, int32_t withSample,
                                       int32_t allocateUserSample, int32_t userSamplePerEntry,
                                       int32_t checkLimit) {
    setFail(failReason, PRES_PS_READER_QUEUE_FAIL_ERROR);
    // A negative maxEntries means no limit. The limit applies only if the caller asks for the
    // check.
    if (checkLimit && q->maxEntries >= 0 && q->entryCount >= q->maxEntries) {
        setFail(failReason, PRES_PS_READER_QUEUE_FAIL_OUT_OF_ENTRIES);
        return nullptr;
    }
    auto *e = static_cast<Entry *>(pavo::reda::poolGet(q->entryPool));
    if (e == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        setFail(failReason, PRES_PS_READER_QUEUE_FAIL_NO_RESOURCE);
        return nullptr;
    }
    // The zeroing comes first, and the fields below are those whose "not set" value is not zero. A
    // new field of that kind needs its own line here, or it starts out as a valid-looking 0.
    std::memset(e, 0, sizeof(*e));
    // The group sample points into this entry and into the queue, so the entry must stay at its
    // address while these pointers are in use.
    e->groupSample.self = &e->groupSample;
    e->groupSample.queue = q;
    e->groupSample.reader = q->reader;
    e->groupSample.sampleState = &e->firstSample.sampleState;
    e->groupSample.viewState = &q->viewState;
    e->groupSample.instanceState = &q->instanceState;
    e->coherentSetInfo.coherentSetSn = kUnknownSn;
    e->coherentSetInfo.groupCoherentSetSn = kUnknownSn;
    e->endCoherentSetInfo.sn = kUnknownSn;
    e->endCoherentSetInfo.count = -1;
    e->relatedSn = kUnknownSn;
    e->lifespan = MOXNtpTime MOX_NTP_TIME_INFINITE;
    e->lifespanExpiry = MOXNtpTime MOX_NTP_TIME_INFINITE;
    e->encapsulationId = 0xFFFF;
    e->queue = q;
    REDAInlineList_initialize(&e->sampleList);
    // Batches stop here: their samples come one by one from samplePool, and firstSample stays
    // unused and out of sampleList.
    if (!withSample) {
        return e;
    }
    Sample *s = &e->firstSample;
    initializeSample(e, s);
    if (allocateUserSample) {
        s->ownsUserSample = 1;
        // Without userSamplePerEntry the sample is marked as owning but has no user sample yet;
        // whoever stores the data fetches it.
        if (userSamplePerEntry) {
            const PRESTypePlugin *tp = q->base.typePlugin;
            s->userSample = tp->getSample != nullptr
                                ? tp->getSample(q->typePluginEndpointData, &s->userSampleHandle)
                                : nullptr;
            if (s->userSample == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sample");
                // The sample has not been linked or counted yet, so returning the bare entry to
                // its pool is enough.
                pavo::reda::poolReturn(q->entryPool, e);
                setFail(failReason, PRES_PS_READER_QUEUE_FAIL_NO_RESOURCE);
                return nullptr;
            }
        }
    } else {
        if (q->sharedSample == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "shared sample");
            pavo::reda::poolReturn(q->entryPool, e);
            setFail(failReason, PRES_PS_READER_QUEUE_FAIL_NO_RESOURCE);
            return nullptr;
        }
        s->userSample = q->sharedSample;
        s->ownsUserSample = 0;
    }
    REDAInlineList_addNodeToBackEA(&e->sampleList, &s->node);
    PRESPsReaderQueue_countEntrySample(q, 1);
    return e;
}

void PRESPsReaderQueue_returnQueueSample(Queue *q, Sample *s) {
    dropSample(q, s);
}

// Releases what hangs on the entry before the entry itself: its place in the group sample list,
// its samples, its signature buffer. It does not unlink e->node, so the caller must first take the
// entry out of the list and out of the writer's skiplist.
void PRESPsReaderQueue_returnQueueEntry(Queue *q, Entry *e) {
    if (e->groupSample.sampleNode.list != nullptr && q->virtualWriterList != nullptr) {
        PRESPsReaderQueueGroupSampleList_removeSample(&q->virtualWriterList->groupSampleList,
                                                      &e->groupSample);
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        dropSample(q, reinterpret_cast<Sample *>(n));
        n = next;
    }
    if (e->sampleSignature != nullptr && q->sampleSignaturePool != nullptr) {
        REDAFastBufferPool_returnBuffer(q->sampleSignaturePool, e->sampleSignature);
        e->sampleSignature = nullptr;
    }
    pavo::reda::poolReturn(q->entryPool, e);
}

// Returns the entries from first to the end of the list, or the whole list if first is null. Given
// a writer queue, it also takes them out of that writer's skiplist; entries not found there leave
// pendingSampleCount unchanged.
void PRESPsReaderQueue_returnCurrentEntries(Queue *q, REDAInlineList *entries, Entry *first,
                                            Writer *w, REDAWorker * /*worker*/) {
    REDAInlineListNode *n = first != nullptr ? &first->node : REDAInlineList_getFirst(entries);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *e = reinterpret_cast<Entry *>(n);
        REDAInlineList_removeNodeEA(entries, n);
        if (w != nullptr) {
            if (REDASkiplistNode *node = REDASkiplist_removeNodeEA(&w->entrySkiplist, e)) {
                REDASkiplist_deleteNode(&w->entrySkiplist, node);
                // Has to happen before returnQueueEntry, which empties sampleList; afterwards the
                // size would be 0 and the pending count would stay too high.
                w->pendingSampleCount -= REDAInlineList_getSize(&e->sampleList);
            }
        }
        PRESPsReaderQueue_returnQueueEntry(q, e);
        n = next;
    }
}

int PRESPsReaderQueue_storeSampleToEntry(
    Queue *q, int32_t *failReason, int32_t *sampleCount, REDAInlineList *entries,
    int32_t *lostCount, int32_t *lostReason, Writer *w, MIGReceivedSample *received,
    const PRESPsReaderLocalData *localData, int32_t ownershipStrength, int32_t isBatch,
    int32_t countingMode, int32_t createEntries, int32_t storeData, PRESParticipant *participant,
    REDAWorker *worker) {
    // The general error is set in advance, so failure paths need to set a reason only if they know
    // a more exact one. After success the value means nothing.
    setFail(failReason, PRES_PS_READER_QUEUE_FAIL_ERROR);
    if (sampleCount != nullptr) {
        *sampleCount = 0;
    }
    if (received == nullptr && localData == nullptr) {
        return 0;
    }
    Store st{q,
             failReason,
             sampleCount,
             entries,
             lostCount,
             lostReason,
             w,
             received,
             localData,
             ownershipStrength,
             countingMode != 0,
             createEntries != 0,
             storeData != 0,
             participant,
             worker};
    // Only received data can be a batch. If localData is given, single() handles the call and
    // takes the sample from it, even if received is set too.
    if (isBatch && received != nullptr && localData == nullptr) {
        return st.batch();
    }
    return st.single();
}

} // extern "C"
