// A received DATA (or a locally added sample) turned into collator entries:
// one entry per sample, or, for a batch, one per run of samples of the same
// instance, lifecycle and virtual writer; the payload of each sample stored
// into its data object.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_typePlugin.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/reda_fastBuffer.h"
#include "rtps_wire/wire.hpp"

using pavo::pres::collator::compareGuid;
using pavo::pres::collator::encodingVersionOf;
using pavo::pres::collator::isZeroGuid;
using pavo::pres::collator::kSubmodule;
using pavo::pres::collator::snCompare;
using pavo::pres::collator::snIsUnknown;
using pavo::pres::wire::setOrder;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Keyed = PRESCstReaderCollatorKeyedEntry;
using Writer = PRESCstReaderCollatorRemoteWriterQueue;

const PRESTypePlugin &plugin(const PRESCstReaderCollator *c) {
    return *c->base.typePlugin;
}

// Adjusts the collator's own total and mirrors it into the cache status, so both change together.
// The peak follows upward moves only: 5, then +1 gives count 6 and peak 6; a later -1 gives count
// 5 and leaves the peak at 6.
void countSample(PRESCstReaderCollator *c, int delta) {
    c->sampleCount += delta;
    PRESPsDataReaderCacheStatus *status = c->base.cacheStatus;
    status->sampleCount = c->sampleCount;
    if (status->sampleCount > status->sampleCountPeak) {
        status->sampleCountPeak = status->sampleCount;
    }
}

// Compares the whole value array and not just the first length octets, so octets beyond length
// must agree too (zeroed, say), or two hashes of one key would count as different and split a run
// of samples.
bool sameKeyHash(const MIGRtpsKeyHash &a, const MIGRtpsKeyHash &b) {
    return a.length == b.length && std::memcmp(a.value, b.value, sizeof(a.value)) == 0;
}

// A batch sample knows its entry from the start, although it joins that entry's list only in
// link(): giveBack() passes s_->entry when it returns a sample that was never linked. The cleared
// userSample is what makes dataObject() fetch an object later.
void initializeBatchSample(Entry *e, Sample *s) {
    std::memset(s, 0, sizeof(*s));
    s->topicQuerySampleCount = -1;
    s->entry = e;
    s->sampleState = PRES_SAMPLE_STATE_NOT_READ;
}

// Empties the list and gives each entry back. The successor is read before the removal, since the
// node belongs to the entry being returned. The cast from node to Entry relies on the node being
// the entry's first member.
void returnEntries(PRESCstReaderCollator *c, REDAInlineList *current, REDAWorker *worker) {
    REDAInlineListNode *n = REDAInlineList_getFirst(current);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        REDAInlineList_removeNodeEA(current, n);
        PRESCstReaderCollator_returnCollatorEntry(c, reinterpret_cast<Entry *>(n), worker);
        n = next;
    }
}

// The longest serialized sample this reader takes.
int32_t maxSerializedLength(const PRESCstReaderCollator *c) {
    // The limit depends on the reader's object id as well as on the configured builtin length, so
    // it is asked for per reader and not kept as a constant.
    return pavo::pres::wire::maxSerializedLength(c->property.readerGuid.objectId,
                                                 c->property.maxBuiltinSerializedLength);
}

// The payload stream over the DATA's payload, in the E flag's order.
void setPayload(PRESCstReaderCollator *c, const MIGReceivedSample *received) {
    pavo::pres::wire::pointAtPayload(c->stream, received);
}

// The call's switches and outputs.
struct Store {
    PRESCstReaderCollator *c;
    // Never null: PRESCstReaderCollator_storeSampleToEntry puts a scratch variable here when its
    // caller passes none, and does the same for lostCount. storedCount and lostReason may be null
    // and are tested before use.
    int32_t *failKind;
    int32_t *storedCount;
    // The entries this DATA has produced so far. They are linked here as soon as they are
    // obtained, so that fail() can find and return them; after a failure the list is empty.
    REDAInlineList *current;
    int32_t *lostCount;
    int32_t *lostReason;
    // The writer's queue may be null, as the tests in single(), redundant() and the batch code
    // show.
    Writer *w;
    // At least one of received and local is set. In single() a non-null received decides that the
    // sample came from the wire.
    MIGReceivedSample *received;
    const PRESPsReaderLocalData *local;
    int32_t strength;
    bool filterRedundant;
    // create and storeData split the work into passes. With both set, one call does everything;
    // with create alone, entries are made without data, and a later call with storeData alone
    // fills the same list.
    bool create;
    bool storeData;
    PRESParticipant *participant;
    REDAWorker *worker;

    // The count adds up over the call while the reason is overwritten, so a batch that loses
    // samples for two reasons reports the last one.
    void lose(int32_t reason, int32_t n = 1) const {
        *lostCount += n;
        if (lostReason != nullptr) {
            *lostReason = reason;
        }
    }
    void stored() const {
        if (storedCount != nullptr) {
            ++*storedCount;
        }
    }
    // Gives back all entries in the list, including those an earlier pass made, and returns 0 so
    // that callers can write "return fail();". A batch sample not yet linked to its entry is not
    // covered and must be returned first.
    int fail() const {
        returnEntries(c, current, worker);
        return 0;
    }

    bool dataObject(Sample *s) const {
        // A sample with neither data nor key needs no object. An object already attached is kept,
        // so asking twice for the same sample does not take a second one from the plugin.
        if ((s->validData || s->keyOnly) && s->userSample == nullptr) {
            if (plugin(c).getSample != nullptr) {
                s->userSample =
                    plugin(c).getSample(c->typePluginEndpointData, &s->userSampleBuffer);
            }
            if (s->userSample == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sample");
                *failKind = 2;
                return false;
            }
        }
        return true;
    }

    // Stores one sample's payload; false fails the DATA, *failed tells a
    // sample that could not be deserialized.
    bool data(Sample *s, bool inBatch, const MIGRtpsKeyHash &keyHash, bool *failed) const {
        *failed = false;
        if (!(s->validData || s->keyOnly)) {
            return true;
        }
        // The object has to exist before the payload is stored: a local sample is copied into
        // s->userSample, and a received one is deserialized into it.
        if (!dataObject(s)) {
            return false;
        }
        int deserializationFailed = 0;
        Keyed *cached = nullptr;
        if (!PRESCstReaderCollator_storeSampleData(c, failKind, &deserializationFailed, &cached,
                                                   inBatch ? 1 : 0, s, &keyHash, received, local,
                                                   s->serializedLength)) {
            return false;
        }
        *failed = deserializationFailed != 0;
        // An unreadable sample still returns true, with *failed set, because the reaction is the
        // caller's: single() fails the DATA, while the batch paths drop that one sample and go on.
        return true;
    }

    int redundant(Sample *s, Entry *e, const MIGRtpsKeyHash *primary, bool otherFormOnly) const;

    int single();
    int batch();
    int batchAgain();
};

// Whether the sample's virtual writer already delivered its virtual
// sequence number: 1 redundant (counted, the caller gives it back), 0 kept,
// -1 the DATA fails. primary is the key hash the instance is known by (none
// when the sample has no key hash in the reader's own form).
int Store::redundant(Sample *s, Entry *e, const MIGRtpsKeyHash *primary, bool otherFormOnly) const {
    // With no list, no writer queue, a sample that failed to deserialize, or a key hash known only
    // in the other form, there is nothing to compare with, and the sample is kept.
    if (!filterRedundant || c->virtualWriterList == nullptr || w == nullptr || otherFormOnly ||
        s->failed) {
        return 0;
    }
    const PRESCstReaderCollatorProperty &p = c->property;
    // Decides where the last delivered number is read from: per virtual writer when the access
    // scope or the acknowledgment kind is non-zero, otherwise per instance and virtual writer.
    const bool perVirtualWriter =
        p.presentation.accessScope != 0 || p.reliability.acknowledgmentKind != 0;
    int32_t fail = 0;
    PRESReaderQueueVirtualWriter *vw = nullptr;
    // A zero GUID, or the writer's own virtual GUID, means the writer speaks for itself, and its
    // queue's virtual writer is used. Any other GUID is asserted in the shared list.
    if (isZeroGuid(s->virtualWriterGuid) ||
        compareGuid(s->virtualWriterGuid, w->virtualGuid) == 0) {
        vw = PRESCstReaderCollator_assertQueueVirtualWriter(c, &fail, w);
    } else {
        vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            c->virtualWriterList, c->virtualReader, &fail, &s->virtualWriterGuid,
            perVirtualWriter ? 1 : 0);
    }
    // Failure kind 3 is handled as a limit: it is logged as a warning, reported through failKind
    // and counted as a loss. Other kinds are logged as exceptions and leave failKind alone. Both
    // fail the DATA.
    if (vw == nullptr) {
        PRESLog_template(fail == 3 ? MOX_LOG_BIT_WARN : MOX_LOG_BIT_EXCEPTION, kSubmodule,
                         &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s", "virtual writer");
        if (fail == 3) {
            *failKind = 3;
            lose(7);
        }
        return -1;
    }
    REDASequenceNumber last =
        PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(c->virtualReader, vw);
    if (!perVirtualWriter) {
        // Kept per instance. An instance not known yet has seen nothing.
        if (primary == nullptr) {
            return 0;
        }
        PRESInstanceHandle handle{};
        std::memcpy(handle.keyHash, primary->value, sizeof(handle.keyHash));
        handle.length = primary->length;
        handle.kind = 3; // the reader's own form
        Keyed *instance = PRESCstReaderCollator_findInstance(c, &handle);
        if (instance == nullptr) {
            return 0;
        }
        const PRESCstReaderCollatorInstanceVirtualWriterEntry *ie =
            PRESCstReaderCollator_assertInstanceVirtualWriterEntry(c, &fail, instance, vw);
        if (ie == nullptr) {
            if (fail == 3) {
                return 0; // no room for its number: nothing is known
            }
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                      "instance virtual writer entry");
            lose(11);
            return -1;
        }
        // Replaces the virtual writer's number read above: a number delivered for another instance
        // must not make this instance's sample look redundant.
        last = ie->lastVirtualSequenceNumber;
    }
    // The sample is kept only if it is strictly newer. With 5 as the last number, 6 is kept, while
    // 5 and 4 are redundant.
    if (snCompare(last, s->virtualSequenceNumber) < 0) {
        return 0;
    }
    // A repair of a number the writer queue counted as reserved gives its
    // room back; never below what the queue holds.
    if (snCompare(e->sequenceNumber, w->highestSequenceNumber) <= 0 &&
        w->countedSampleCount > w->heldSampleCount + w->virtualQueueSampleCount) {
        --w->countedSampleCount;
        --c->totalSampleCount;
    }
    // The dropped sample still takes part in the topic query's accounting, which may change its
    // flags, so they are copied back.
    if (c->base.topicQueryMode == 2) {
        PRESReaderQueueSampleTopicQueryInfo info{s->flags, s->topicQuerySampleCount};
        PRESReaderQueue_processTopicQuerySample(&c->base, &info, &e->relatedSourceGuid);
        s->flags = info.flags;
    }
    ++c->base.cacheStatus->virtualDuplicateDroppedSampleCount;
    return 1;
}

// ---- one sample ----

int Store::single() {
    bool valid = false;
    bool keyOnly = false;
    if (received != nullptr) {
        // The data flag wins over the key flag: with both set (0x0C), valid is true and keyOnly
        // false. With neither set, the sample carries no payload and data() stores nothing for it.
        valid = (received->submessageFlags & 0x04u) != 0;
        keyOnly = !valid && (received->submessageFlags & 0x08u) != 0;
    } else {
        // A local sample with either low lifecycle bit set is a lifecycle change. It then counts
        // as key-only if it brings a sample to copy the key from, and has no payload otherwise.
        const bool lifecycle = (local->lifecycleFlags & 0x3) != 0;
        valid = !lifecycle;
        keyOnly = lifecycle && local->sample != nullptr;
    }
    Entry *e = nullptr;
    if (create) {
        if (received != nullptr) {
            setPayload(c, received);
        }
        int32_t kind = 0;
        e = PRESCstReaderCollator_getCollatorEntry(c, &kind, 1, valid ? 1 : 0, keyOnly ? 1 : 0, 0,
                                                   0);
        if (e == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entry");
            *failKind = kind;
            return fail();
        }
        // Linked before anything else can fail, so that from here on fail() gives the entry back.
        REDAInlineList_addNodeToBackEA(current, &e->node);
        int32_t qosKind = 0;
        // Must come before the copies further down: the sample's filter result, virtual writer,
        // related GUIDs and source GUID are taken from the entry fields that are expected to be
        // filled by now.
        if (!PRESCstReaderCollator_storeInlineQos(c, &qosKind, e, received, local, w, participant,
                                                  worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store inline qos in entry");
            return fail();
        }
        Sample *s = &e->firstSample;
        e->ownershipStrength = strength;
        if (received != nullptr) {
            e->sequenceNumber = received->sn;
            if (received->sourceTimestampPresent && received->sourceTimestamp != nullptr) {
                s->sourceTimestamp = *received->sourceTimestamp;
                s->sourceTimestampSet = 1;
            }
            s->sequenceNumber = pavo::pres::wire::firstSampleSn(*received);
            s->serializedLength = received->serializedData.length;
        } else {
            // A local sample without a number gets the one after the writer queue's last local
            // number, which is then remembered. Without a writer queue nothing is remembered, and
            // each such sample starts again from {0, 0}.
            if (snIsUnknown(local->sequenceNumber)) {
                REDASequenceNumber next =
                    w != nullptr ? w->lastLocalSequenceNumber : REDASequenceNumber{0, 0};
                next = pavo::pres::collator::nextSn(next);
                e->sequenceNumber = next;
                if (w != nullptr) {
                    w->lastLocalSequenceNumber = next;
                }
            } else {
                e->sequenceNumber = local->sequenceNumber;
            }
            // The pair -1 and 0xFFFFFFFF stands for "no timestamp"; both halves must match, so a
            // real time with only one of these values is still taken.
            if (!(local->sourceTimestampSec == -1 &&
                  local->sourceTimestampNanosec == 0xFFFFFFFFu)) {
                s->sourceTimestamp.sec = local->sourceTimestampSec;
                // Nanoseconds to 1/2^32 second units without a division: the factor is 2^61 / 10^9
                // rounded down, and the shift by 29 leaves 2^32 / 10^9. Half a second, 500000000,
                // becomes 2147483647, one below 2^31 because of the rounding. The product of two
                // 32-bit values fits in 64 bits.
                s->sourceTimestamp.frac = static_cast<uint32_t>(
                    (uint64_t{local->sourceTimestampNanosec} * 0x89705F41ull) >> 29);
                s->sourceTimestampSet = 1;
            }
            s->sequenceNumber = e->sequenceNumber;
        }
        s->filterResult = e->filterSignatureResult;
        s->virtualWriterGuid = e->originalWriterGuid;
        const REDASequenceNumber &original = e->originalSequenceNumber;
        // An original number of {0, 0} means the DATA named none, and the sample is then its own
        // virtual sample. With own number 7 and original {0, 0} the virtual number is 7; with
        // original {0, 3} it is 3.
        s->virtualSequenceNumber =
            (original.high == 0 && original.low == 0) ? s->sequenceNumber : original;
        s->relatedOriginalWriterGuid = e->relatedOriginalWriterGuid;
        s->relatedOriginalSequenceNumber = e->relatedOriginalSequenceNumber;
        s->relatedReaderGuid = e->relatedReaderGuid;
        s->relatedSourceGuid = e->relatedSourceGuid;
        s->sourceGuid = e->sourceGuid;
    } else {
        // The store pass works on the entry an earlier call created. An empty list returns 0 with
        // the preset failure kind.
        e = reinterpret_cast<Entry *>(REDAInlineList_getFirst(current));
        if (e == nullptr) {
            return 0;
        }
    }
    Sample *s = &e->firstSample;
    // Done before the payload is stored, so a redundant single sample costs no deserialization. It
    // needs the entry's key hash and the virtual identity set above, hence only in the creating
    // pass.
    if (create && filterRedundant) {
        const bool own = e->keyHashKind != 0;
        const int r =
            redundant(s, e, own ? &e->keyHash : nullptr, !own && e->otherKeyHashKind != 0);
        if (r < 0) {
            return fail();
        }
        // Redundant is a success with nothing to show: the list is empty, the result is 1 and
        // storedCount is not raised.
        if (r > 0) {
            returnEntries(c, current, worker);
            return 1;
        }
    }
    if (storeData) {
        if (received != nullptr) {
            // Pointed at the payload again, because this pass may run without the creating one,
            // and the stream may have moved since.
            setPayload(c, received);
        }
        bool failed = false;
        if (!data(s, false, e->keyHash, &failed)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store sampleData");
            return fail();
        }
        if (failed) {
            lose(13);
            return fail();
        }
        if (c->contentFilterValue != 0) {
            e->filterSignatureResult = s->filterResult;
        }
    }
    // Counting comes last, after all exits that give the entry back, so a failed or redundant
    // sample never enters the count. The entry's mark records that its samples are in the total.
    if (create) {
        stored();
        e->countedInSampleCount = 1;
        countSample(c, 1);
    }
    return 1;
}

// ---- a batch ----

// Reads the parameters of one sample info up to its sentinel into the
// sample; the key hash and status info come back in out.
struct SampleParameters {
    // Meaningful only while keyHashFound is set; status depends on statusFound in the same way.
    MIGRtpsKeyHash keyHash{};
    bool keyHashFound = false;
    uint32_t status = 0;
    bool statusFound = false;
};

// The parameter record is loaded with the sample's present values, so what the stream does not
// mention comes back unchanged. The defaults must therefore be in the sample already. Values are
// copied back even after an error; the caller then discards the sample.
bool readSampleParameters(MOXCdrStream *s, Sample *sample, SampleParameters *out) {
    pavo::pres::wire::BatchSampleParameters p;
    p.originalWriterGuid = sample->virtualWriterGuid;
    p.originalWriterSn = sample->virtualSequenceNumber;
    p.relatedOriginalWriterGuid = sample->relatedOriginalWriterGuid;
    p.relatedOriginalWriterSn = sample->relatedOriginalSequenceNumber;
    p.relatedReaderGuid = sample->relatedReaderGuid;
    p.sourceGuid = sample->sourceGuid;
    p.relatedSourceGuid = sample->relatedSourceGuid;
    p.value8020[0] = sample->relatedEpoch[0];
    p.value8020[1] = sample->relatedEpoch[1];
    const char *what = nullptr;
    const bool ok = pavo::pres::wire::readBatchSampleParameters(s, &p, &what);
    sample->virtualWriterGuid = p.originalWriterGuid;
    sample->virtualSequenceNumber = p.originalWriterSn;
    sample->relatedOriginalWriterGuid = p.relatedOriginalWriterGuid;
    sample->relatedOriginalSequenceNumber = p.relatedOriginalWriterSn;
    sample->relatedReaderGuid = p.relatedReaderGuid;
    sample->sourceGuid = p.sourceGuid;
    sample->relatedSourceGuid = p.relatedSourceGuid;
    sample->relatedEpoch[0] = p.value8020[0];
    sample->relatedEpoch[1] = p.value8020[1];
    out->keyHash = p.keyHash;
    out->keyHashFound = p.keyHashFound;
    out->status = p.status;
    out->statusFound = p.statusFound;
    // The upper 16 status bits become sample flags, while the two lowest are turned into the
    // lifecycle by readSample(). A status of 0x00010001 adds flag 0x00010000 and gives lifecycle
    // 2.
    if (p.statusFound && (p.status & 0xFFFF0000u) != 0) {
        sample->flags |= static_cast<int32_t>(p.status & 0xFFFF0000u);
    }
    if (!ok) {
        if (what == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "deserialize batch sample info");
        } else {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                                      "deserialization error: %s\n", what);
        }
        return false;
    }
    return true;
}

// The previous batch sample's key hash in the reader's other form, and
// the instance's key hash it resolved to.
struct BatchKeys {
    // Runs of one instance are common in a batch, so the last lookup is remembered.
    // previousResolvedFound tells whether previousResolved holds a hash.
    MIGRtpsKeyHash previousOther{};
    MIGRtpsKeyHash previousResolved{};
    bool previousOtherSet = false;
    bool previousResolvedFound = false;
};

// One received batch stored: its samples read in turn from the sample-info
// stream and grouped into entries, one per run of samples of the same
// instance, lifecycle and virtual writer.
class BatchStore {
  public:
    explicit BatchStore(Store &st)
        : st_(st), c_(st.c), received_(st.received), w_(st.w), worker_(st.worker) {}

    int run();

  private:
    // "skipped" means the sample was given back and the loop goes on; "endOfBatch" stops reading
    // but keeps the entries built so far; "failed" means that sample and list have already been
    // given back, so run() just returns 0.
    enum class Outcome { kept, skipped, endOfBatch, failed };

    bool open();
    bool readLimits();
    Outcome readSample();
    bool readSequenceNumber(const pavo::pres::wire::BatchSampleInfo &info);
    bool writerRemoved(unsigned char flags);
    bool findKeyHash();
    bool payloadKeyHashes();
    Outcome storeSample();
    bool groupIntoEntry();
    Entry *newEntryLike(const Entry *from);
    void setEntryKeys(Entry *target) const;
    void link();
    void returnEmptyEntries();

    // Gives back the entries but not the current sample. A caller that has already taken one must
    // call giveBack() first.
    int refuse(const char *what) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store batch sample info");
        return st_.fail();
    }
    // The rest of the batch is lost, as for an oversized sample.
    void endBatch(int64_t at) {
        // Counts from the zero-based position at: of 10 announced samples, stopping at position 7
        // loses 3. If nothing announced remains, one is still counted, so an early end is never
        // reported as a loss of zero.
        const int64_t rest = announced_ - at;
        st_.lose(13, rest > 0 ? static_cast<int32_t>(rest) : 1);
    }
    void giveBack() {
        if (linked_) {
            REDAInlineList_removeNodeEA(&s_->entry->samples, &s_->node);
        }
        PRESCstReaderCollator_returnCollatorSample(c_, s_->entry, s_, worker_);
    }
    // The sample goes first: returning it needs its entry, which fail() hands back to the
    // collator.
    Outcome giveBackAndFail() {
        giveBack();
        st_.fail();
        return Outcome::failed;
    }

    Store &st_;
    PRESCstReaderCollator *c_;
    MIGReceivedSample *received_;
    Writer *w_;
    REDAWorker *worker_;

    MOXCdrStream *payload_ = nullptr;
    MOXCdrStream *infos_ = nullptr;
    // Position just after the encapsulation header. The samples' batchPosition values are offsets
    // from here, and batchAgain() recomputes the same start to use them.
    char *dataStart_ = nullptr;
    uint64_t dataLength_ = 0;
    int32_t kind_ = 0;
    Entry *first_ = nullptr;
    // Set when the DATA's own inline QoS names an original sample, which then overrides the
    // virtual identity of the samples in the batch.
    bool dataLevelOriginal_ = false;
    MIGRtpsGuid dataOriginalGuid_{};
    REDASequenceNumber dataOriginalSn_{};
    // How many samples the batch is taken to hold, used for the loss count; limit_ is how many are
    // read and may be smaller.
    int64_t announced_ = 0;
    int64_t limit_ = 0;
    bool reader2_ = false;
    bool other_ = false;
    int32_t maxLength_ = 0;

    // The entry the current run of samples goes into. It starts as first_, which has no keys until
    // the first kept sample sets firstStored_.
    Entry *entry_ = nullptr;
    int32_t orderingIndex_ = 0;
    bool firstStored_ = false;
    // Samples read so far, dropped ones included. readSample() raises it midway, so in
    // storeSample() the current sample's position is index_ - 1.
    int64_t index_ = 0;
    // Where the next sample starts in the data. It is clamped to dataLength_, so the subtraction
    // of the two cannot wrap around.
    uint64_t dataOffset_ = 0;
    MOXNtpTime previousTime_{};
    bool previousTimeSet_ = false;
    // Number of the sample last read. Later samples hold only offsets from it, so it must advance
    // for dropped samples too.
    REDASequenceNumber sn_{};
    BatchKeys keys_;

    // The sample being read.
    Sample *s_ = nullptr;
    bool linked_ = false;
    SampleParameters parameters_;
    int32_t lifecycle_ = 0;
    MIGRtpsKeyHash primary_{};
    MIGRtpsKeyHash secondary_{};
    bool primaryFound_ = false;
    bool secondaryFound_ = false;
};

// Each sample passes through reading, key hash, storing and grouping before it is linked. Grouping
// needs the key hash, and linking comes last so that counts cover only samples that stay. A batch
// whose samples were all dropped still returns 1, with an empty list.
int BatchStore::run() {
    if (!open()) {
        return 0;
    }
    while (pavo::cdr::bytesLeft(infos_) > 0) {
        const Outcome read = readSample();
        if (read == Outcome::failed) {
            return 0;
        }
        if (read == Outcome::endOfBatch) {
            break;
        }
        // The sample's offset, number and timestamp were already taken into the running state, so
        // the next one can be read relative to them.
        if (read == Outcome::skipped) {
            continue;
        }
        if (!findKeyHash()) {
            return 0;
        }
        const Outcome kept = storeSample();
        if (kept == Outcome::failed) {
            return 0;
        }
        if (kept == Outcome::endOfBatch) {
            break;
        }
        if (kept == Outcome::skipped) {
            continue;
        }
        if (!groupIntoEntry()) {
            return 0;
        }
        link();
    }
    returnEmptyEntries();
    return 1;
}

// The batch's one encapsulation header, its first entry with the DATA's
// inline QoS, and the sample-info stream.
bool BatchStore::open() {
    payload_ = c_->stream;
    setPayload(c_, received_);
    const bool little = (received_->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN) != 0;
    uint16_t encapsulation = 0;
    // The header is four octets, the id and two option octets, and occurs once per batch. The low
    // bit of the id gives the byte order: id 0x0001 is little-endian CDR.
    if (!MOXCdrStream_peekEncapsulationId(payload_, &encapsulation) ||
        !MOXCdrStream_incrementCurrentPosition(payload_, 4)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                                  "deserialize %s error in topic '%s' with type '%s'\n",
                                  "batch encapsulation header",
                                  c_->property.topicName != nullptr ? c_->property.topicName : "",
                                  c_->property.typeName != nullptr ? c_->property.typeName : "");
        st_.fail();
        return false;
    }
    payload_->encapsulationKind = encapsulation;
    setOrder(payload_, (encapsulation & 0x1u) != 0);
    dataStart_ = payload_->currentPosition;
    dataLength_ = pavo::cdr::bytesLeft(payload_);

    // Obtained before any sample is read, because the inline QoS needs an entry to go into.
    // returnEmptyEntries() gives it back if no sample ends up in it.
    first_ = PRESCstReaderCollator_getCollatorEntry(c_, &kind_, 0, 0, 0, 0, 0);
    if (first_ == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entry");
        *st_.failKind = kind_;
        st_.fail();
        return false;
    }
    REDAInlineList_addNodeToBackEA(st_.current, &first_->node);
    if (!PRESCstReaderCollator_storeInlineQos(c_, &kind_, first_, received_, nullptr, w_,
                                              st_.participant, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "store inline qos in entry");
        st_.fail();
        return false;
    }
    first_->sequenceNumber = received_->sn;
    first_->ownershipStrength = st_.strength;
    dataLevelOriginal_ =
        !(first_->originalSequenceNumber.high == 0 && first_->originalSequenceNumber.low == 0);
    // Copied out now because link() overwrites these entry fields with the identity of each sample
    // it adds.
    dataOriginalGuid_ = first_->originalWriterGuid;
    dataOriginalSn_ = first_->originalSequenceNumber;

    infos_ = c_->batchSampleInfoStream;
    MOXCdrStream_setBuffer(infos_, received_->batchInfo.pointer,
                           static_cast<uint32_t>(received_->batchInfo.length));
    // The sample infos follow the submessage's E flag, while the payload follows its encapsulation
    // id; the two orders may differ.
    setOrder(infos_, little);
    return readLimits();
}

// At most the count the limits were checked with, and the span; the
// reader's key-hash forms and longest sample.
bool BatchStore::readLimits() {
    // The last sample's offset counts from zero, so offset 9 spans 10 numbers. With a sample count
    // of 12 and removed samples not accepted, announced_ is 12 and limit_ is 10; an eleventh info
    // then ends the batch with 2 samples lost.
    const int64_t span = int64_t{received_->batchLastSnOffset} + 1;
    announced_ =
        c_->property.acceptWriterRemovedBatchSamples ? span : int64_t{received_->batchSampleCount};
    limit_ = announced_;
    if (span < limit_) {
        limit_ = span;
    }
    reader2_ = (c_->property.cdrSupportMask & 0x2u) != 0;
    // The batch's encapsulation says the version its samples' key hashes
    // are in (a writer of both versions sends either); without a standard
    // one, what the writer announced.
    const int version = encodingVersionOf(payload_->encapsulationKind);
    // True when the sent key hashes are not in the reader's own form. A reader with bit 0x2 sees a
    // version 1 batch as the other form and a version 2 batch as its own. A reader without that
    // bit takes all hashes as its own.
    other_ =
        reader2_ && (version != 0 ? version == 1
                                  : !(w_ != nullptr && (w_->dataRepresentationMask & 0x2u) != 0));
    maxLength_ = maxSerializedLength(c_);
    entry_ = first_;
    // The DATA's timestamp serves as the "previous" one for the first sample, in case that sample
    // has none.
    previousTimeSet_ = received_->sourceTimestampPresent && received_->sourceTimestamp != nullptr;
    if (previousTimeSet_) {
        previousTime_ = *received_->sourceTimestamp;
    }
    return true;
}

// The next sample's info: its place in the batch's data, source timestamp,
// sequence number, inline QoS and lifecycle; a writer-removed sample is
// counted and, unless the reader accepts it, dropped.
BatchStore::Outcome BatchStore::readSample() {
    if (index_ >= limit_) {
        endBatch(index_);
        return Outcome::endOfBatch;
    }
    // The reader gets the octets still left in the data, against which a sample's length can be
    // checked. An info that cannot be parsed fails the whole DATA, while one out of bounds only
    // ends the batch and keeps the samples before it.
    pavo::pres::wire::BatchSampleInfo info;
    const pavo::pres::wire::BatchInfoRead read =
        pavo::pres::wire::readBatchSampleInfo(infos_, dataLength_ - dataOffset_, &info);
    if (read == pavo::pres::wire::BatchInfoRead::unreadable) {
        refuse("deserialize batch sample info");
        return Outcome::failed;
    }
    if (read == pavo::pres::wire::BatchInfoRead::outOfBounds) {
        endBatch(index_);
        return Outcome::endOfBatch;
    }
    const unsigned char pad = info.padding;
    const unsigned char flags = info.flags;
    const uint32_t length = info.serializedLength;
    s_ = static_cast<Sample *>(REDAFastBufferPool_getBufferWithSize(c_->samplePool, -1));
    if (s_ == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sample");
        *st_.failKind = 2;
        st_.fail();
        return Outcome::failed;
    }
    // The entry is provisional: link() replaces it if grouping opens a new one.
    initializeBatchSample(entry_, s_);
    linked_ = false;
    // The padding is left out of the sample's length but not out of its place in the data. With
    // length 10 and padding 2, the sample has 8 octets and the next one starts 12 further on.
    s_->serializedLength = static_cast<int32_t>(length - pad);
    s_->batchPosition = static_cast<int32_t>(dataOffset_);
    if (info.hasTimestamp) {
        s_->sourceTimestamp = info.timestamp;
        s_->sourceTimestampSet = 1;
    } else if (previousTimeSet_) {
        s_->sourceTimestamp = previousTime_;
        s_->sourceTimestampSet = 1;
    }
    // A sample without a timestamp inherits that of the sample before it, and passes it on, until
    // one brings its own.
    previousTime_ = s_->sourceTimestamp;
    previousTimeSet_ = s_->sourceTimestampSet != 0;
    // Must run before the parameters are read: it puts the default virtual number, writer and
    // source into the sample, which the parameters may then replace.
    if (!readSequenceNumber(info)) {
        giveBack();
        refuse("batch sequence number");
        return Outcome::failed;
    }
    // Reset for each sample, so that a key hash or status from the previous one does not carry
    // over.
    parameters_ = SampleParameters{};
    if ((flags & 0x02u) != 0 && !readSampleParameters(infos_, s_, &parameters_)) {
        return giveBackAndFail();
    }
    // The two low status bits change places: status 0x1 gives lifecycle 2, 0x2 gives 1 and 0x3
    // gives 3. Without a status the lifecycle is 0.
    lifecycle_ = parameters_.statusFound ? (((parameters_.status & 0x1u) != 0 ? 2 : 0) |
                                            ((parameters_.status & 0x2u) != 0 ? 1 : 0))
                                         : 0;
    // Samples start on 4-octet boundaries, so length 10 moves the offset by 12. The last sample
    // may lack its padding: with only 10 octets of data, 12 is cut back to 10.
    dataOffset_ += (uint64_t{length} + 3u) & ~uint64_t{3};
    if (dataOffset_ > dataLength_) {
        dataOffset_ = dataLength_;
    }
    ++index_;
    // Checked only after number, offset and index have moved on, since the samples behind a
    // removed one depend on them.
    if (writerRemoved(flags)) {
        giveBack();
        return Outcome::skipped;
    }
    // The key-only flag wins over the data flag here. With neither set, the sample gets the
    // collator's shared object and length 0, so data() fetches no object and reads no payload for
    // it.
    if ((flags & 0x20u) != 0) {
        s_->keyOnly = 1;
    } else if ((flags & 0x08u) != 0) {
        s_->validData = 1;
    } else {
        s_->userSample = c_->sharedSample;
        s_->serializedLength = 0;
    }
    return Outcome::kept;
}

// The first sample's number is the DATA's, each next one an offset from
// the previous.
bool BatchStore::readSequenceNumber(const pavo::pres::wire::BatchSampleInfo &info) {
    // The first number comes from the DATA and its offset is ignored. Later offsets are added to
    // the previous number: 100 with offset 2 gives 102. A sum that cannot be formed, or a negative
    // high word, makes the batch fail.
    if (index_ == 0) {
        sn_ = pavo::pres::wire::firstSampleSn(*received_);
        if (sn_.high < 0) {
            return false;
        }
    } else if (!pavo::pres::wire::addSnOffset(sn_, info.snOffset, &sn_) || sn_.high < 0) {
        return false;
    }
    s_->sequenceNumber = sn_;
    s_->virtualSequenceNumber = sn_;
    s_->virtualWriterGuid = w_ != nullptr ? w_->virtualGuid : first_->originalWriterGuid;
    // The value of an unknown sequence number, so that a sample without a related original is not
    // taken for one related to number zero.
    s_->relatedOriginalSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    s_->sourceGuid = first_->sourceGuid;
    return true;
}

// Whether a sample the writer marked removed is dropped.
bool BatchStore::writerRemoved(unsigned char flags) {
    if ((flags & 0x10u) == 0) {
        return false;
    }
    bool dropped = false;
    ++c_->base.cacheStatus->writerRemovedBatchSampleCount;
    if (c_->property.acceptWriterRemovedBatchSamples) {
        // An accepted sample goes on like any other and carries this flag as the trace of the
        // writer's mark.
        s_->flags |= 0x20;
    } else {
        dropped = true;
    }
    if (c_->property.logWriterRemovedBatchSamples) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
            dropped ? "Dropping sample (%d, %u) for topic '%s' from batch (%d, %u)%s%s "
                      "because the writer has marked the sample as removed. "
                      "writer_removed_batch_sample_dropped_sample_count=%lld\n"
                    : "Accepting sample (%d, %u) for topic '%s' from batch (%d, %u)%s%s "
                      "even though the writer has marked the sample as removed. "
                      "writer_removed_batch_sample_dropped_sample_count=%lld\n",
            sn_.high, sn_.low, c_->property.topicName != nullptr ? c_->property.topicName : "",
            received_->sn.high, received_->sn.low, "", "",
            static_cast<long long>(c_->base.cacheStatus->writerRemovedBatchSampleCount));
    }
    return dropped;
}

// The key hash the sample is known by, from its parameters or its
// serialized data; the reader's other form is resolved through the instance
// (the previous sample's result reused for the same hash).
bool BatchStore::findKeyHash() {
    // Ends with up to two hashes: primary in the reader's form, secondary in the writer's. A
    // sample with neither a sent hash nor a payload leaves both unfound and still succeeds. On
    // false, sample and entries have already been given back.
    primary_ = MIGRtpsKeyHash{};
    secondary_ = MIGRtpsKeyHash{};
    primaryFound_ = false;
    secondaryFound_ = false;
    if (parameters_.keyHashFound) {
        if (!other_) {
            primary_ = parameters_.keyHash;
            primaryFound_ = true;
            return true;
        }
        secondary_ = parameters_.keyHash;
        secondaryFound_ = true;
        // The same hash as the previous sample's spares both the instance lookup and a new reading
        // of the payload.
        if (keys_.previousOtherSet && sameKeyHash(keys_.previousOther, secondary_)) {
            primaryFound_ = keys_.previousResolvedFound;
            primary_ = keys_.previousResolved;
            return true;
        }
        PRESInstanceHandle handle{};
        std::memcpy(handle.keyHash, secondary_.value, sizeof(handle.keyHash));
        handle.length = secondary_.length;
        // The handle's kind tells the lookup which form the hash is in: 2 when MD5 hashes are
        // forced, 1 otherwise. setEntryKeys() uses the same rule for the other hash, so the two
        // must change together.
        handle.kind = c_->property.forceMd5KeyHash ? 2 : 1;
        const Keyed *k = PRESCstReaderCollator_findInstance(c_, &handle);
        // An instance may be found that has no hash in the reader's form yet, seen by its length
        // 0. It is treated as unresolved.
        primaryFound_ = k != nullptr && k->keyHash.length != 0;
        if (primaryFound_) {
            primary_ = k->keyHash;
        } else if (s_->validData || s_->keyOnly) {
            // The writer's hash names no instance yet: the reader's own
            // comes from the sample, the writer's stays beside it.
            if (!payloadKeyHashes()) {
                return false;
            }
        }
        keys_.previousOther = secondary_;
        keys_.previousOtherSet = true;
        keys_.previousResolved = primary_;
        keys_.previousResolvedFound = primaryFound_;
    } else if (s_->validData || s_->keyOnly) {
        return payloadKeyHashes();
    }
    return true;
}

// The sample's key hashes from its serialized data; a writer's hash already
// found is kept.
bool BatchStore::payloadKeyHashes() {
    // The position is set from the saved offset, as the stream may stand anywhere after earlier
    // samples. sf goes in as 1 when the writer's hash is already there, which tells the call to
    // leave it.
    payload_->currentPosition = dataStart_ + s_->batchPosition;
    int pf = 0;
    int sf = secondaryFound_ ? 1 : 0;
    int32_t reason = 0;
    if (!PRESCstReaderCollator_getSampleKeyHashes(
            c_, &reason, &pf, &sf, &primary_, &secondary_, nullptr, nullptr, w_, other_ ? 1 : 0,
            reader2_ ? 1 : 0, 1, s_->keyOnly, s_->serializedLength, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sample keyHashes");
        giveBackAndFail();
        return false;
    }
    primaryFound_ = pf != 0;
    secondaryFound_ = sf != 0;
    return true;
}

// The sample's data stored, unless it is longer than the reader takes (which
// ends the batch), it cannot be deserialized, or its virtual writer already
// delivered it.
BatchStore::Outcome BatchStore::storeSample() {
    // Checked before anything is stored, so an oversized sample gets no data object.
    if (s_->serializedLength > maxLength_) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
            "Possible Data Corruption. The sample serialized size (%u) is greater than the "
            "maximum expected size (%u) for endpoint with object id (%x)\n",
            static_cast<unsigned>(s_->serializedLength), static_cast<unsigned>(maxLength_),
            c_->property.readerGuid.objectId);
        giveBack();
        // index_ already counts this sample, so one is taken off to include it in the loss. If the
        // fourth of 10 samples is too long, index_ is 4, position 3 is passed and 7 samples are
        // lost.
        endBatch(index_ - 1);
        return Outcome::endOfBatch;
    }
    // Comes before the redundancy test, which compares these two fields.
    if (dataLevelOriginal_) {
        s_->virtualWriterGuid = dataOriginalGuid_;
        s_->virtualSequenceNumber = dataOriginalSn_;
    }
    if (st_.storeData) {
        // Set again because computing the key hashes may have read through the payload.
        payload_->currentPosition = dataStart_ + s_->batchPosition;
        bool failed = false;
        if (!st_.data(s_, true, primary_, &failed)) {
            return giveBackAndFail();
        }
        // One unreadable sample is lost alone; the offsets of the others come from their infos, so
        // reading continues.
        if (failed) {
            st_.lose(13);
            giveBack();
            return Outcome::skipped;
        }
    }
    // Runs whether or not data was stored; the switch for filtering is tested inside the call.
    // Here the entry serves for its DATA number in the room accounting.
    if (const int r = st_.redundant(s_, entry_, primaryFound_ ? &primary_ : nullptr,
                                    !primaryFound_ && secondaryFound_);
        r != 0) {
        if (r < 0) {
            return giveBackAndFail();
        }
        giveBack();
        return Outcome::skipped;
    }
    return Outcome::kept;
}

// The sample joins the current entry when it has the entry's instance,
// lifecycle and virtual writer; else a new entry takes the DATA's QoS and
// the sample's keys.
bool BatchStore::groupIntoEntry() {
    // Compares with the current entry only, so runs are grouped and not whole instances: keys A,
    // A, B, A give three entries. A sample without a primary hash joins only an entry without one.
    // Virtual writer mode 2 gives each sample its own entry.
    const bool joins = firstStored_ && primaryFound_ == (entry_->keyHashKind != 0) &&
                       (!primaryFound_ || sameKeyHash(primary_, entry_->keyHash)) &&
                       c_->property.virtualWriterMode != 2 && lifecycle_ == entry_->lifecycleBits &&
                       compareGuid(s_->virtualWriterGuid, entry_->originalWriterGuid) == 0;
    if (firstStored_ && joins) {
        return true;
    }
    // The first kept sample takes over first_, which already holds the DATA's QoS; later runs get
    // a copy of the current entry's.
    Entry *target = entry_;
    if (firstStored_) {
        target = newEntryLike(entry_);
        if (target == nullptr) {
            return false;
        }
    }
    setEntryKeys(target);
    entry_ = target;
    firstStored_ = true;
    return true;
}

Entry *BatchStore::newEntryLike(const Entry *from) {
    Entry *target = PRESCstReaderCollator_getCollatorEntry(c_, &kind_, 0, 0, 0, 0, 0);
    if (target == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "batch entry");
        *st_.failKind = kind_;
        giveBackAndFail();
        return nullptr;
    }
    // Copies what belongs to the DATA as a whole. Key hashes, lifecycle and the data and key flags
    // are left to setEntryKeys(), and the original writer and number to link(). A field added to
    // the inline QoS must be copied here too, or later runs of a batch lack it.
    target->sequenceNumber = from->sequenceNumber;
    target->ownershipStrength = from->ownershipStrength;
    target->receivedOwnershipStrength = from->receivedOwnershipStrength;
    target->lifespan = from->lifespan;
    target->receivedLatencyBudget = from->receivedLatencyBudget;
    target->receivedDeadline = from->receivedDeadline;
    target->inlineQosPresent = from->inlineQosPresent;
    target->filterSignatureResult = from->filterSignatureResult;
    target->hasRemoteWriterQueue = from->hasRemoteWriterQueue;
    target->writerGuid = from->writerGuid;
    target->writerVirtualGuid = from->writerVirtualGuid;
    target->sourceGuid = from->sourceGuid;
    target->coherentSetSequenceNumber = from->coherentSetSequenceNumber;
    target->groupCoherentSetSequenceNumber = from->groupCoherentSetSequenceNumber;
    target->endOfGroupCoherentSetSequenceNumber = from->endOfGroupCoherentSetSequenceNumber;
    target->endOfCoherentSetSampleCount = from->endOfCoherentSetSampleCount;
    target->directedToThisReader = from->directedToThisReader;
    target->otherTopicQuery = from->otherTopicQuery;
    target->queryFilterGeneration = from->queryFilterGeneration;
    // Entries of one DATA share a sequence number, so this index tells their order: the entries
    // after the first get 1, 2 and so on.
    target->orderingIndex = ++orderingIndex_;
    REDAInlineList_addNodeToBackEA(st_.current, &target->node);
    return target;
}

void BatchStore::setEntryKeys(Entry *target) const {
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    if (primaryFound_) {
        target->keyHash = primary_;
        target->keyHashKind = c_->handleKind;
    } else {
        target->keyHash = MIGRtpsKeyHash{};
        target->keyHash.length = nil.length;
        // Kind 0 is the mark for "no key hash" that groupIntoEntry() and single() test, so it must
        // go together with the cleared hash.
        target->keyHashKind = 0;
    }
    if (secondaryFound_) {
        target->otherKeyHash = secondary_;
        target->otherKeyHashKind = c_->property.forceMd5KeyHash ? 2 : 1;
    } else {
        target->otherKeyHash = MIGRtpsKeyHash{};
        target->otherKeyHash.length = nil.length;
        target->otherKeyHashKind = 0;
    }
    target->lifecycleBits = lifecycle_;
    target->validData = s_->validData;
    target->keyOnly = s_->keyOnly;
    // Set for the entry before its samples are counted in link(); batchAgain() relies on it to
    // take a dropped sample out of the total.
    target->countedInSampleCount = 1;
}

// The sample in its entry, which takes its virtual writer's identity.
void BatchStore::link() {
    // Nothing after this point can fail for the sample, so it is counted here. The entry ends up
    // with the original number of the last sample in its run; the writer GUID is what the next
    // sample is compared with.
    s_->entry = entry_;
    REDAInlineList_addNodeToBackEA(&entry_->samples, &s_->node);
    linked_ = true;
    entry_->originalWriterGuid = s_->virtualWriterGuid;
    entry_->originalSequenceNumber = s_->virtualSequenceNumber;
    if (c_->contentFilterValue != 0) {
        entry_->filterSignatureResult = s_->filterResult;
    }
    st_.stored();
    countSample(c_, 1);
}

// Entries left without samples go back.
void BatchStore::returnEmptyEntries() {
    // Covers the first entry when no sample was kept. The successor is read first, since the node
    // goes back with its entry.
    REDAInlineListNode *n = REDAInlineList_getFirst(st_.current);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *e = reinterpret_cast<Entry *>(n);
        if (REDAInlineList_getSize(&e->samples) == 0) {
            REDAInlineList_removeNodeEA(st_.current, n);
            PRESCstReaderCollator_returnCollatorEntry(c_, e, worker_);
        }
        n = next;
    }
}

int Store::batch() {
    BatchStore batch(*this);
    return batch.run();
}

// The store pass over entries an earlier pass made: the samples are walked
// again, each found by its saved position.
int Store::batchAgain() {
    // Repeats the opening steps of the first pass, because the saved positions count from the
    // first octet after the encapsulation header.
    MOXCdrStream *payload = c->stream;
    setPayload(c, received);
    uint16_t encapsulation = 0;
    if (!MOXCdrStream_peekEncapsulationId(payload, &encapsulation) ||
        !MOXCdrStream_incrementCurrentPosition(payload, 4)) {
        return fail();
    }
    payload->encapsulationKind = encapsulation;
    setOrder(payload, (encapsulation & 0x1u) != 0);
    char *const dataStart = payload->currentPosition;
    REDAInlineListNode *en = REDAInlineList_getFirst(current);
    while (en != nullptr) {
        REDAInlineListNode *nextEntry = en->next;
        auto *e = reinterpret_cast<Entry *>(en);
        REDAInlineListNode *sn = REDAInlineList_getFirst(&e->samples);
        while (sn != nullptr) {
            // Read before the sample is stored, since a failed sample is unlinked and given back
            // inside the loop.
            REDAInlineListNode *nextSample = sn->next;
            auto *s = reinterpret_cast<Sample *>(sn);
            payload->currentPosition = dataStart + s->batchPosition;
            bool failed = false;
            if (!data(s, true, e->keyHash, &failed)) {
                return fail();
            }
            if (failed) {
                lose(13);
                REDAInlineList_removeNodeEA(&e->samples, &s->node);
                PRESCstReaderCollator_returnCollatorSample(c, e, s, worker);
                // The creating pass had counted this sample, so it is taken out again. The peak in
                // the cache status stays as it was.
                if (e->countedInSampleCount) {
                    countSample(c, -1);
                }
            }
            sn = nextSample;
        }
        // An entry whose samples all failed has nothing to deliver and goes back as well.
        if (REDAInlineList_getSize(&e->samples) == 0) {
            REDAInlineList_removeNodeEA(current, en);
            PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
        }
        en = nextEntry;
    }
    return 1;
}

} // namespace

extern "C" {

// Returns 1 on success, even if the samples were dropped as redundant or lost, and 0 on failure
// with the entries given back. failKind is preset to 5 and replaced where a more exact kind is
// known. lostCount starts at 0, but storedCount is only added to, so its caller must initialize
// it.
int PRESCstReaderCollator_storeSampleToEntry(
    PRESCstReaderCollator *c, int32_t *failKind, int32_t *storedCount, REDAInlineList *current,
    int32_t *lostCount, int32_t *lostReason, Writer *w, MIGReceivedSample *received,
    const PRESPsReaderLocalData *local, int32_t ownershipStrength, int batch, int filterRedundant,
    int createEntries, int storeData, PRESParticipant *participant, REDAWorker *worker) {
    int32_t kindScratch = 5;
    int32_t lostScratch = 0;
    Store store{c,
                failKind != nullptr ? failKind : &kindScratch,
                storedCount,
                current,
                lostCount != nullptr ? lostCount : &lostScratch,
                lostReason,
                w,
                received,
                local,
                ownershipStrength,
                filterRedundant != 0,
                createEntries != 0,
                storeData != 0,
                participant,
                worker};
    *store.failKind = 5;
    *store.lostCount = 0;
    // With no source at all, the call fails and leaves the list untouched.
    if (received == nullptr && local == nullptr) {
        return 0;
    }
    // The batch switch counts only for received data; a local sample is stored singly even with
    // the switch set.
    if (batch && received != nullptr) {
        return createEntries ? store.batch() : store.batchAgain();
    }
    return store.single();
}

// Expects the stream at the start of the sample and leaves it behind the sample with the former
// bounds. A sample that cannot be deserialized is reported through deserializationFailed with
// result 1; 0 is for errors that end the DATA. A local sample is copied and does not touch the
// stream.
int PRESCstReaderCollator_storeSampleData(
    PRESCstReaderCollator *c, int32_t *failKind, int *deserializationFailed, Keyed **cachedInstance,
    int inBatch, Sample *s, const MIGRtpsKeyHash * /*keyHash*/, MIGReceivedSample *received,
    const PRESPsReaderLocalData *local, int32_t serializedLength) {
    if (failKind != nullptr) {
        *failKind = 5;
    }
    *deserializationFailed = 0;
    if (cachedInstance != nullptr) {
        *cachedInstance = nullptr;
    }
    const PRESTypePlugin &tp = plugin(c);
    if (local != nullptr) {
        // A lifecycle change without a sample has nothing to copy and succeeds.
        if (local->sample == nullptr) {
            return 1;
        }
        if (tp.copySample == nullptr ||
            !tp.copySample(c->typePluginEndpointData, s->userSample, local->sample)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy local data to sample");
            return 0;
        }
        return 1;
    }
    // A sample that failed in an earlier attempt is not read again, and the stream stays where it
    // is.
    if (s->failed) {
        return 1;
    }
    MOXCdrStream *stream = c->stream;
    const MOXXCdrStreamState bounds = pavo::cdr::bounds(stream);
    char *const start = stream->currentPosition;
    const uint16_t savedKind = stream->encapsulationKind;
    const unsigned char savedEndian = stream->endian;
    const int32_t savedSwap = stream->needByteSwap;
    // Narrowing the stream and running the plugin change these fields, and the rest of the batch
    // needs the old values. Exits after the narrowing go through here first.
    const auto restore = [&]() {
        pavo::cdr::setBounds(stream, bounds);
        stream->encapsulationKind = savedKind;
        stream->endian = savedEndian;
        stream->needByteSwap = savedSwap;
    };
    if (inBatch) {
        // The negative test has to come first, as the cast would turn a negative length into a
        // huge one. Narrowing then stops the plugin at the end of this sample, before the next
        // one's octets.
        if (serializedLength < 0 ||
            static_cast<uint64_t>(serializedLength) > pavo::cdr::bytesLeft(stream)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "update stream offset");
            return 0;
        }
        pavo::cdr::narrow(stream, static_cast<uint32_t>(serializedLength));
    } else {
        pavo::cdr::narrow(stream, pavo::cdr::lengthLeft(stream));
        // Data outside a batch begins with its own encapsulation header, so a payload too short
        // for an id is refused here. Key-only samples skip this check.
        if (s->validData) {
            uint16_t id = 0;
            if (!MOXCdrStream_peekEncapsulationId(stream, &id)) {
                restore();
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "peek encapsualtion ID");
                return 0;
            }
        }
    }
    // Placed between narrowing and deserializing: the hash must cover just this sample's octets,
    // from a position the plugin has not moved yet.
    if (c->computeSampleHash) {
        PRESReaderQueue_computeSampleHash(s->sampleHash, inBatch ? 0 : 1, stream->currentPosition,
                                          static_cast<int32_t>(pavo::cdr::bytesLeft(stream)));
    }
    // A payload the transport lent stays with the sample while its data
    // points into it.
    if (!inBatch && received != nullptr && received->payloadLoanedFromDecodePool &&
        c->base.decodeBufferPool != nullptr &&
        received->serializedData.pointer == c->base.savedSerializedData.pointer &&
        (tp.typePluginKind == PRES_TYPEPLUGIN_KIND_FLAT_DATA ||
         tp.typePluginKind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC)) {
        // Ownership moves with these two lines: the sample takes the buffer, and clearing the flag
        // keeps the receiver from treating it as still its own loan. Doing one without the other
        // would lose the buffer or return it twice.
        s->lentPayload = received->serializedData.pointer;
        received->payloadLoanedFromDecodePool = 0;
    }
    int drop = 0;
    const PRESTypePluginDeserializeFunction read = s->keyOnly ? tp.deserializeKey : tp.deserialize;
    // The type plugin may read the message's source (its vendor decides
    // which vendor parameters are read).
    void *const savedContext = stream->userContext;
    // Set just for the plugin call and put back right after it, since the stream outlives this
    // message.
    if (received != nullptr && received->messageSource != nullptr) {
        stream->userContext = const_cast<void *>(received->messageSource);
    }
    const int ok = read != nullptr && read(c->typePluginEndpointData, &s->userSample, &drop, stream,
                                           inBatch ? 0 : 1, 1, c->property.typePluginQos);
    stream->userContext = savedContext;
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                                  "deserialize %s error in topic '%s' with type '%s'\n",
                                  s->keyOnly ? "key" : "sample",
                                  c->property.topicName != nullptr ? c->property.topicName : "",
                                  c->property.typeName != nullptr ? c->property.typeName : "");
        // Remembered in the sample, so that redundant() does not judge it and a repeated call does
        // not read it again.
        s->failed = 1;
        *deserializationFailed = 1;
    } else if (s->validData && s->entry != nullptr) {
        s->entry->encapsulationId = stream->encapsulationKind;
    }
    if (stream->payloadUncompressed) {
        ++c->base.cacheStatus->compressedSampleCount;
    }
    restore();
    const uint64_t advance = inBatch
                                 ? ((static_cast<uint64_t>(serializedLength) + 3u) & ~uint64_t{3})
                                 : pavo::cdr::bytesLeft(stream);
    // The advance is counted from the saved start and not from where the plugin stopped, since it
    // may stop early or fail midway. In a batch, length 10 moves on by 12, or to the end of the
    // data if fewer octets are left.
    stream->currentPosition = start;
    if (!pavo::cdr::skip(stream, advance < pavo::cdr::bytesLeft(stream)
                                     ? advance
                                     : pavo::cdr::bytesLeft(stream))) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "update stream offset");
        return 0;
    }
    return 1;
}

} // extern "C"
