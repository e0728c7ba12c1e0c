// The read-condition state of the keyed reader queue: 24 counters behind the
// 24-bit bitmap, moved as entries become visible, leave, and as instances
// change state; the query-condition slots with their counts, filter queues,
// sample evaluation, inventory and iterator; the index-manager glue.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "pres/pres_identity.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_typePlugin.h"
#include "readerQueue/ReaderQueueI.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_thresholdBuffer.h"

using pavo::pres::collator::kSubmodule;

namespace {

// The bit of a (sample, view, instance) state combination in this queue's
// stream, or -1 while the instance's states are not set.
int conditionBit(const PRESCstReaderCollator *c, int32_t sampleState, int32_t viewState,
                 int32_t instanceState) {
    // Only view states 1 and 2 and instance states 1, 2 and 4 have a bit. Everything else gives
    // -1, which setBit, clearBit, slotSet and slotClear all ignore, so callers pass the result on
    // without testing it.
    if (viewState <= 0 || viewState > 2 ||
        (instanceState != 1 && instanceState != 2 && instanceState != 4)) {
        return -1;
    }
    return pavo::pres::collator::readConditionBit(sampleState, viewState, instanceState,
                                                  c->base.topicQueryMode == 2);
}

// A counter holds how many instances have at least one entry in that state combination, and the
// bitmap bit is set exactly on the step from 0 to 1. With two instances in the same combination
// the counter is 2, and clearing one leaves 1 with the bit still set.
void setBit(PRESCstReaderCollator *c, int bit) {
    if (bit < 0) {
        return;
    }
    if (c->readConditionCounters[bit]++ == 0) {
        c->readConditionStates |= 1u << bit;
    }
}

// The reverse of setBit: the bit drops only when the last instance leaves the combination. The
// counter is held at zero, so an unmatched clear cannot drive it negative and make a later setBit
// miss its 0 to 1 step.
void clearBit(PRESCstReaderCollator *c, int bit) {
    if (bit < 0) {
        return;
    }
    if (--c->readConditionCounters[bit] <= 0) {
        c->readConditionCounters[bit] = 0;
        c->readConditionStates &= ~(1u << bit);
    }
}

// Uses the states stored in the instance at the time of the call. Code that changes an instance's
// state must therefore clear the old bit before it overwrites viewState or instanceState.
int bitOf(const PRESCstReaderCollator *c, const PRESCstReaderCollatorRegisteredKeyedEntry *r,
          int32_t sampleState) {
    return conditionBit(c, sampleState, r->viewState, r->instanceState);
}

int32_t sampleCountOf(const PRESCstReaderCollatorEntry *e) {
    return REDAInlineList_getSize(&e->samples);
}

} // namespace

extern "C" {

uint32_t PRESCstReaderCollator_getReadConditionState(const PRESCstReaderCollator *c) {
    return c->readConditionStates;
}

// Fills 33 words: the mask of active slots first, then one state bitmap for each of the 32
// possible slots, so slot 4 lands in values[5]. Slots that are inactive, out of range or without a
// filter array read as zero. The caller's array must have room for all 33.
void PRESCstReaderCollator_getQueryConditionState(const PRESCstReaderCollator *c,
                                                  uint32_t *values) {
    values[0] = c->queryConditionFilterMask;
    for (int i = 0; i < 32; ++i) {
        values[1 + i] = ((c->queryConditionFilterMask >> i) & 1u) != 0 &&
                                c->queryConditionFilters != nullptr &&
                                i < c->property.maxQueryConditionFilters
                            ? c->queryConditionFilters[i].stateBitmap
                            : 0;
    }
}

// Counts a newly visible entry as unread, so it suits entries with none of their samples read yet;
// readEntries is left alone. The read-condition counter moves only for the instance's first unread
// entry: a second one raises notReadEntries to 2 and leaves the bitmap as it is. Empty entries are
// not counted.
void PRESCstReaderCollator_addEntryToReadConditionCount(PRESCstReaderCollator *c,
                                                        PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = entry->instance;
    if (r == nullptr || sampleCountOf(entry) == 0) {
        return;
    }
    if (r->notReadEntries++ == 0) {
        setBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
    }
}

// Takes a whole entry out of both totals. It must run while the sample list and readSampleCount
// are still as they were counted, because they tell which totals the entry belongs to. An entry
// with 3 samples, 1 of them read, counts in both: 1 < 3 lowers notReadEntries and 1 > 0 lowers
// readEntries.
void PRESCstReaderCollator_removeEntryFromReadConditionCount(PRESCstReaderCollator *c,
                                                             PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = entry->instance;
    if (r == nullptr) {
        return;
    }
    if (entry->readSampleCount < sampleCountOf(entry) && r->notReadEntries > 0 &&
        --r->notReadEntries == 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
    }
    if (entry->readSampleCount > 0 && r->readEntries > 0 && --r->readEntries == 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_READ));
    }
}

// Handles one sample leaving an entry that may keep others. It must run before the sample is
// unlinked and before readSampleCount is lowered, since both tests ask whether this is the last
// sample of its kind. With 3 samples, 2 of them read, removing the unread one matches 3 == 2 + 1,
// so the entry stops counting as unread.
void PRESCstReaderCollator_removeSampleFromReadConditionCount(
    PRESCstReaderCollator *c, PRESCstReaderCollatorEntry *entry,
    const PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = entry->instance;
    if (r == nullptr) {
        return;
    }
    if (sample->sampleState == PRES_SAMPLE_STATE_READ) {
        if (entry->readSampleCount == 1 && r->readEntries > 0 && --r->readEntries == 0) {
            clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_READ));
        }
    } else if (sampleCountOf(entry) == entry->readSampleCount + 1 && r->notReadEntries > 0 &&
               --r->notReadEntries == 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
    }
}

// Raises readSampleCount itself, so it must be called once for each sample that turns read; the
// sample's own state is not touched here. For an entry of two samples, the first call makes the
// entry count as read, and the second, reaching 2 of 2, stops it counting as unread. With a single
// sample both happen in one call.
void PRESCstReaderCollator_markSampleReadInReadConditionCount(PRESCstReaderCollator *c,
                                                              PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = entry->instance;
    const int32_t n = sampleCountOf(entry);
    if (entry->readSampleCount++ == 0 && r != nullptr && r->readEntries++ == 0) {
        setBit(c, bitOf(c, r, PRES_SAMPLE_STATE_READ));
    }
    if (entry->readSampleCount == n && r != nullptr && r->notReadEntries > 0 &&
        --r->notReadEntries == 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
    }
}

// Must run before the new states are stored in the instance: bitOf still finds the old
// combination, while the arguments give the new one. An instance adds one to a counter per sample
// state however many entries it has, so one clear and one set move it. If the old states had no
// bit, the clear does nothing and the set counts the instance for the first time.
void PRESCstReaderCollator_moveReadConditionCounts(
    PRESCstReaderCollator *c, const PRESCstReaderCollatorRegisteredKeyedEntry *r, int32_t viewState,
    int32_t instanceState) {
    if (r->readEntries != 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_READ));
        setBit(c, conditionBit(c, PRES_SAMPLE_STATE_READ, viewState, instanceState));
    }
    if (r->notReadEntries != 0) {
        clearBit(c, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ));
        setBit(c, conditionBit(c, PRES_SAMPLE_STATE_NOT_READ, viewState, instanceState));
    }
}

} // extern "C"

// ---- query conditions ----

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
using Filter = PRESCstReaderCollatorQueryConditionContentFilterEntry;
using Counters = PRESCstReaderCollatorFilteredSampleCountersPerInstance;
using InstanceNode = PRESCstReaderCollatorInstanceFilterMemberNode;
using SampleNode = PRESCstReaderCollatorSampleFilterMemberNode;

// Both identifiers are odd, so streamOver reads either one back as little endian.
constexpr uint16_t kCdrLittleEndian = 1;
constexpr uint16_t kCdr2LittleEndian = 7;
// Serves as the size when the plugin cannot size a sample, and as the cap that lets an unsigned
// size be converted to int32_t without overflow.
constexpr int32_t kMaxSerializedSize = 0x7FFFFBFF;

// Gives zero slots while the filter array does not exist, so loops and range checks built on it
// never reach the array.
int32_t slotCount(const PRESCstReaderCollator *c) {
    return c->queryConditionFilters != nullptr ? c->property.maxQueryConditionFilters : 0;
}

// The range is tested before the shift, because shifting by a negative count is undefined. The
// mask has 32 bits, so the configured maximum must not exceed 32.
bool isActive(const PRESCstReaderCollator *c, int32_t slot) {
    return slot >= 0 && slot < slotCount(c) && ((c->queryConditionFilterMask >> slot) & 1u) != 0;
}

// One filter queue in commit order, or one instance node per instance.
bool topicOrdered(const PRESCstReaderCollator *c) {
    // This choice also fixes what a filter queue contains: sample nodes when true, instance nodes
    // when false. The casts from list nodes rely on it, so the presentation settings must not
    // change while a queue holds nodes.
    return c->property.presentation.orderedAccess && c->property.presentation.accessScope != 0;
}

// Null means that the instance is missing or has no counter array, and does not depend on the
// slot. The slot is not checked here; the caller must pass one in range.
Counters *countersOf(const Registered *r, int32_t slot) {
    return r != nullptr && r->filteredSampleCounters != nullptr ? &r->filteredSampleCounters[slot]
                                                                : nullptr;
}

// A sample node sits in two lists through two links. The membership link is not cast directly but
// stepped back by its offset, whereas queue links are cast straight to their node type and so must
// stay the first member.
SampleNode *fromMembership(REDAInlineListNode *n) {
    return reinterpret_cast<SampleNode *>(reinterpret_cast<char *>(n) -
                                          offsetof(SampleNode, sampleNode));
}

// Writes the same layout as PRESCstReaderCollator_getQueryConditionState, except that word 0 holds
// the slots that changed. Repeated reports add slots to word 0 and overwrite the slot's bitmap
// with the latest value, so one array can collect the changes of several calls. The caller must
// clear word 0 beforehand.
void report(const PRESCstReaderCollator *c, int32_t slot, uint32_t *changes) {
    if (changes != nullptr) {
        changes[0] |= 1u << slot;
        changes[1 + slot] = c->queryConditionFilters[slot].stateBitmap;
    }
}

// As setBit, for one slot: the counter holds the instances with at least one matching sample in
// that combination. A change is reported only on the step from 0 to 1, when the bitmap really
// changes.
void slotSet(PRESCstReaderCollator *c, int32_t slot, int bit, uint32_t *changes) {
    if (bit < 0) {
        return;
    }
    Filter &f = c->queryConditionFilters[slot];
    if (f.counters[bit]++ == 0) {
        f.stateBitmap |= 1u << bit;
        report(c, slot, changes);
    }
}

// Reports only if the bit was set, so a clear without a matching set neither changes the bitmap
// nor shows up as a change.
void slotClear(PRESCstReaderCollator *c, int32_t slot, int bit, uint32_t *changes) {
    if (bit < 0) {
        return;
    }
    Filter &f = c->queryConditionFilters[slot];
    if (--f.counters[bit] <= 0) {
        f.counters[bit] = 0;
        if ((f.stateBitmap & (1u << bit)) != 0) {
            f.stateBitmap &= ~(1u << bit);
            report(c, slot, changes);
        }
    }
}

// Every count of the slot back to zero, the instances' included.
void clearSlot(PRESCstReaderCollator *c, int32_t slot) {
    // Without the reset of the instances' counts, a reused slot would start with a count above
    // zero, the 0 to 1 step would not happen, and the state bit would stay clear for that
    // instance. Queues and instance nodes are not touched; they have to be emptied separately.
    Filter &f = c->queryConditionFilters[slot];
    f.stateBitmap = 0;
    std::memset(f.counters, 0, sizeof(f.counters));
    for (Registered *r = c->firstRegisteredEntry; r != nullptr; r = r->next) {
        if (Counters *counts = countersOf(r, slot)) {
            counts->readCount = 0;
            counts->unreadCount = 0;
        }
    }
}

// The instance node's last sample left: it leaves the slot's queue.
void releaseEmptyInstanceNode(PRESCstReaderCollator *c, Filter *f, InstanceNode *node) {
    // Keeps the rule that an instance node stays queued only while it holds samples, which the
    // iterator relies on when it steps to the next instance. The back pointer in the counters is
    // cleared before the node returns to the pool, otherwise the next sample of the instance would
    // be added to a returned node.
    if (REDAInlineList_getSize(&node->samples) != 0) {
        return;
    }
    if (node->node.list != nullptr) {
        REDAInlineList_removeNodeEA(&f->filterQueue, &node->node);
    }
    if (node->counters != nullptr) {
        node->counters->instanceNode = nullptr;
    }
    REDAFastBufferPool_returnBuffer(c->instanceFilterMemberNodePool, node);
}

// The writer's GUID comes from the entry, which its samples share; the sequence number and the
// related identities belong to the single sample.
void fillFilterInfo(PRESFilterSampleInfo *info, const Sample *s) {
    const Entry *e = s->entry;
    PRESFilterSampleInfo_initialize(info, &e->writerGuid, &s->sequenceNumber,
                                    &s->relatedOriginalWriterGuid,
                                    &s->relatedOriginalSequenceNumber, &s->sourceGuid,
                                    &s->relatedSourceGuid, &s->relatedReaderGuid, 0);
}

// For these kinds the filter runs on serialized bytes even when the condition asked for
// deserialized evaluation.
bool serializedFilterKind(int32_t kind) {
    return kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER ||
           kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_JAVA ||
           kind == PRES_TYPEPLUGIN_KIND_FLAT_DATA ||
           kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC;
}

// Maps the filter's answer to 1 for pass and 2 for fail, leaving 0 free to mean that the sample
// could not be evaluated.
int onSerialized(const Filter *f, MOXCdrStream *stream, const PRESFilterSampleInfo &info) {
    return f->evaluateOnSerialized(f->contextValue, f->userData, f->compiledData, stream, &info) !=
                   0
               ? 1
               : 2;
}

// A stream over serialized bytes, after their 4-byte encapsulation header.
bool streamOver(MOXCdrStream *stream, const char *bytes, uint32_t length) {
    // Fewer than 4 bytes cannot hold the header and are refused. Exactly 4 are accepted and give a
    // stream of length zero.
    if (bytes == nullptr || length < 4) {
        return false;
    }
    MOXCdrStream_init(stream);
    MOXCdrStream_setBuffer(stream, const_cast<char *>(bytes) + 4, length - 4);
    // The encapsulation identifier's low bit tells little endian.
    const bool little = (static_cast<unsigned char>(bytes[1]) & 1u) != 0;
    stream->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    // Compares with the stream's own native order, which makes the earlier MOXCdrStream_init
    // necessary.
    stream->needByteSwap = stream->endian != stream->nativeEndian;
    // The identifier is read high byte first whatever the platform's order: bytes 00 07 give 7.
    // The header's other two bytes are skipped without being looked at.
    stream->encapsulationKind = static_cast<uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                                      static_cast<unsigned char>(bytes[1]));
    return true;
}

void logEvaluationMemory() {
    PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "serialized sample buffer");
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                      "There was an error allocating memory while evaluating query conditions. "
                      "This may lead to incomplete QueryCondition results. All samples are still "
                      "available to read or take from the reader queue without a condition.");
}

} // namespace

extern "C" {

// Can be called on an empty cache, where it only resets the fields. Clearing them matters because
// evaluateSample treats a non-null buffer as one it may write into again.
void PRESCstReaderCollator_returnSerializationCache(
    PRESCstReaderCollator *c, PRESCstReaderCollatorSerializationCache *cache) {
    if (cache->buffer != nullptr) {
        REDAThresholdBufferPool_returnBuffer(&c->base.serializedSampleBufferPool, cache->buffer);
    }
    cache->buffer = nullptr;
    cache->size = 0;
}

// Returns 1 if the sample passes, 2 if it does not, and 0 if it could not be evaluated, so callers
// must not treat the result as a plain truth value. Serialized bytes are looked for in a fixed
// order: the caller's stream, the flat sample itself, a buffer the plugin offers, and last a fresh
// serialization into the cache.
int PRESCstReaderCollator_evaluateSample(PRESCstReaderCollator *c, const Filter *f, const Sample *s,
                                         PRESCstReaderCollatorSerializationCache *cache,
                                         MOXCdrStream *stream) {
    PRESFilterSampleInfo info;
    fillFilterInfo(&info, s);
    const PRESTypePlugin &tp = *c->base.typePlugin;
    // Without a request for deserialized evaluation, the serialized evaluator is used whenever
    // there is one. With such a request, the deserialized evaluator is used unless the type kind
    // or the queue's property demands serialized bytes.
    const bool serialized =
        f->deserializedEvaluation == 0
            ? f->evaluateOnSerialized != nullptr
            : serializedFilterKind(tp.typePluginKind) || c->property.filterOnSerializedOnly != 0;
    if (!serialized) {
        if (f->evaluate == nullptr) {
            return 0;
        }
        return f->evaluate(f->contextValue, f->userData, f->compiledData, s->userSample, &info) != 0
                   ? 1
                   : 2;
    }
    // Reached when the type kind or the property demanded serialized evaluation but the filter has
    // no evaluator for it. It counts as not evaluated rather than as failing the filter.
    if (f->evaluateOnSerialized == nullptr) {
        return 0;
    }
    if (stream != nullptr) {
        return onSerialized(f, stream, info);
    }
    MOXCdrStream own;
    // A flat sample already is its serialized form, header included, so no copy is made. A
    // negative length becomes 0, which streamOver refuses, and the result is 0.
    if (tp.typePluginKind == PRES_TYPEPLUGIN_KIND_FLAT_DATA) {
        if (!streamOver(&own, static_cast<const char *>(s->userSample),
                        static_cast<uint32_t>(s->serializedLength < 0 ? 0 : s->serializedLength))) {
            return 0;
        }
        return onSerialized(f, &own, info);
    }
    // A null buffer from the plugin falls through to serialization below, but a buffer too short
    // for the header ends the evaluation with 0.
    if (tp.getSampleSerializedBuffer != nullptr) {
        uint32_t length = 0;
        const char *bytes =
            tp.getSampleSerializedBuffer(c->typePluginEndpointData, s->userSample, &length);
        if (bytes != nullptr) {
            if (!streamOver(&own, bytes, length)) {
                return 0;
            }
            return onSerialized(f, &own, info);
        }
    }
    const bool xcdr = (c->property.cdrSupportMask & 0x1u) != 0;
    const uint16_t encapsulation = xcdr ? kCdrLittleEndian : kCdr2LittleEndian;
    // The sample is measured only if the pool has a non-negative maximum below the threshold. With
    // a threshold of 1000 and a maximum of -1, 1000 bytes are asked for whatever the sample needs;
    // with a maximum of 500, a sample measured at 300 asks for 300.
    int32_t need = c->property.payloadBufferThreshold;
    if (c->property.poolBufferMaxSize >= 0 &&
        c->property.poolBufferMaxSize < c->property.payloadBufferThreshold) {
        const uint32_t size = tp.getSerializedSampleSize != nullptr
                                  ? tp.getSerializedSampleSize(c->typePluginEndpointData, 1,
                                                               encapsulation, 0, s->userSample)
                                  : static_cast<uint32_t>(kMaxSerializedSize);
        // The comparison is made unsigned and before the cast, so a huge size becomes the cap and
        // not a negative number.
        need = size > static_cast<uint32_t>(kMaxSerializedSize) ? kMaxSerializedSize
                                                                : static_cast<int32_t>(size);
    }
    // Leaves room for the 4-byte header that streamOver expects at the front.
    if (need < 4) {
        need = 4;
    }
    // The buffer is kept between samples and replaced only when it is too small: after a need of
    // 300, a need of 200 reuses it and a need of 400 exchanges it. The old one is returned first,
    // and if no new one can be had the cache stays empty, so the caller's final return has nothing
    // to give back.
    if (cache->buffer == nullptr || cache->size < need) {
        PRESCstReaderCollator_returnSerializationCache(c, cache);
        cache->buffer = static_cast<char *>(
            REDAThresholdBufferPool_getBuffer(&c->base.serializedSampleBufferPool, need));
        if (cache->buffer == nullptr) {
            logEvaluationMemory();
            return 0;
        }
        cache->size = need;
    }
    MOXCdrStream_init(&own);
    MOXCdrStream_setBuffer(&own, cache->buffer, static_cast<uint32_t>(cache->size));
    if (tp.serialize == nullptr || !tp.serialize(c->typePluginEndpointData, s->userSample, &own, 1,
                                                 encapsulation, 1, c->property.typePluginQos)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "serialize failed");
        return 0;
    }
    // The evaluation stream covers only the bytes just written. The cache may be larger and still
    // hold the tail of an earlier sample behind them.
    const auto written = static_cast<uint32_t>(own.currentPosition - own.buffer);
    MOXCdrStream evaluated;
    if (!streamOver(&evaluated, cache->buffer, written)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "serialize failed");
        return 0;
    }
    return onSerialized(f, &evaluated, info);
}

// Counting has two levels. The instance's unreadCount counts samples, and only its first matching
// unread sample moves the slot's counter, which counts instances. Three unread samples of one
// instance therefore add 1 to the slot, not 3.
void PRESCstReaderCollator_addSampleToQueryConditionCount(PRESCstReaderCollator *c, Registered *r,
                                                          int32_t slot, uint32_t *changes) {
    Counters *counts = countersOf(r, slot);
    if (counts != nullptr && counts->unreadCount++ == 0) {
        slotSet(c, slot, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ), changes);
    }
}

// The same two levels for read samples. It only adds, leaving the instance's unread count as it
// is, so a sample counted as unread before has to be taken out of that count separately.
void PRESCstReaderCollator_addReadSampleToQueryConditionCount(PRESCstReaderCollator *c,
                                                              Registered *r, int32_t slot,
                                                              uint32_t *changes) {
    Counters *counts = countersOf(r, slot);
    if (counts != nullptr && counts->readCount++ == 0) {
        slotSet(c, slot, bitOf(c, r, PRES_SAMPLE_STATE_READ), changes);
    }
}

// Needs the sample's state and queryConditionBits as they were when it was counted, because these
// choose the slots and the count to lower. The bits are not cleared here, so a second call for the
// same sample would lower the counts twice.
void PRESCstReaderCollator_removeSampleFromQueryConditionCounts(PRESCstReaderCollator *c, Entry *e,
                                                                const Sample *s,
                                                                uint32_t *changes) {
    Registered *r = e->instance;
    // The active slots that hold the sample, lowest first.
    uint32_t slots = c->queryConditionFilterMask & s->queryConditionBits &
                     pavo::pres::collator::querySlotsBelow(slotCount(c));
    while (slots != 0) {
        const int32_t slot = std::countr_zero(slots);
        // Drops the lowest set bit: with slots 1 and 3 pending, 1010 in binary becomes 1000 after
        // slot 1 and 0 after slot 3.
        slots &= slots - 1u;
        Counters *counts = countersOf(r, slot);
        // Returning instead of going on loses nothing: whether the counters exist depends on the
        // instance alone, so the other slots would find none either.
        if (counts == nullptr) {
            return;
        }
        if (s->sampleState == PRES_SAMPLE_STATE_READ) {
            if (counts->readCount > 0 && --counts->readCount == 0) {
                slotClear(c, slot, bitOf(c, r, PRES_SAMPLE_STATE_READ), changes);
            }
        } else if (s->sampleState == PRES_SAMPLE_STATE_NOT_READ) {
            if (counts->unreadCount > 0 && --counts->unreadCount == 0) {
                slotClear(c, slot, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ), changes);
            }
        }
    }
}

// Like the read-condition move, this must run before the instance takes its new states. It shifts
// the instance from its old combination to the new one in each active slot where it has matching
// samples.
void PRESCstReaderCollator_moveQueryConditionCounts(PRESCstReaderCollator *c, const Registered *r,
                                                    int32_t viewState, int32_t instanceState,
                                                    uint32_t *changes) {
    for (int32_t slot = 0; slot < slotCount(c); ++slot) {
        const Counters *counts = countersOf(r, slot);
        if (!isActive(c, slot) || counts == nullptr) {
            continue;
        }
        // The clear and the set run without reporting, and the bitmaps are compared afterwards. A
        // move that ends with the same bitmap is then not reported, and one from bit 3 to bit 5 is
        // reported once, with the final value, instead of twice.
        const uint32_t before = c->queryConditionFilters[slot].stateBitmap;
        if (counts->readCount != 0) {
            slotClear(c, slot, bitOf(c, r, PRES_SAMPLE_STATE_READ), nullptr);
            slotSet(c, slot, conditionBit(c, PRES_SAMPLE_STATE_READ, viewState, instanceState),
                    nullptr);
        }
        if (counts->unreadCount != 0) {
            slotClear(c, slot, bitOf(c, r, PRES_SAMPLE_STATE_NOT_READ), nullptr);
            slotSet(c, slot, conditionBit(c, PRES_SAMPLE_STATE_NOT_READ, viewState, instanceState),
                    nullptr);
        }
        if (c->queryConditionFilters[slot].stateBitmap != before) {
            report(c, slot, changes);
        }
    }
}

// Links a sample into a slot's queue and into the sample's own membership list, so that it can be
// found from either side. Returns 0 with the sample in neither list if a node cannot be had or the
// instance has no counters. The caller sets the sample's bit and the counts.
int PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(PRESCstReaderCollator *c, int32_t slot,
                                                         Sample *s) {
    Filter *f = &c->queryConditionFilters[slot];
    auto *node = static_cast<SampleNode *>(
        REDAFastBufferPool_getBufferWithSize(c->sampleFilterMemberNodePool, -1));
    if (node == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sampleFilterMemberNode");
        return 0;
    }
    // Pooled memory may carry old contents. The removal code takes a null list pointer to mean not
    // linked and a null instanceNode to mean topic order, so both must start out as zero.
    std::memset(node, 0, sizeof(*node));
    node->filter = f;
    node->sample = s;
    if (topicOrdered(c)) {
        REDAInlineList_addNodeToBackEA(&f->filterQueue, &node->node);
    } else {
        Counters *counts = countersOf(s->entry->instance, slot);
        InstanceNode *instanceNode = counts != nullptr ? counts->instanceNode : nullptr;
        // The instance node is created with the instance's first matching sample and remembered in
        // the counters, so later samples find it without a search through the queue.
        if (counts != nullptr && instanceNode == nullptr) {
            instanceNode = static_cast<InstanceNode *>(
                REDAFastBufferPool_getBufferWithSize(c->instanceFilterMemberNodePool, -1));
            if (instanceNode == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "instanceFilterMemberNode");
            } else {
                std::memset(instanceNode, 0, sizeof(*instanceNode));
                REDAInlineList_initialize(&instanceNode->samples);
                instanceNode->instance = s->entry->instance;
                instanceNode->counters = counts;
                counts->instanceNode = instanceNode;
                REDAInlineList_addNodeToBackEA(&f->filterQueue, &instanceNode->node);
            }
        }
        // Nothing has been linked yet at this point, so handing the sample node back undoes the
        // whole attempt.
        if (instanceNode == nullptr) {
            REDAFastBufferPool_returnBuffer(c->sampleFilterMemberNodePool, node);
            return 0;
        }
        REDAInlineList_addNodeToBackEA(&instanceNode->samples, &node->node);
        node->instanceNode = instanceNode;
    }
    REDAInlineList_addNodeToFrontEA(&s->filterMemberships, &node->sampleNode);
    ++f->memberCount;
    return 1;
}

// Takes the sample out of the queues of all slots. The counts and queryConditionBits are left
// alone, and PRESCstReaderCollator_removeSampleFromQueryConditionCounts does the counting part
// from those bits.
void PRESCstReaderCollator_removeSampleFromQueryFilterQueues(PRESCstReaderCollator *c, Sample *s) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&s->filterMemberships)) {
        SampleNode *node = fromMembership(n);
        REDAInlineList_removeNodeEA(&s->filterMemberships, n);
        // The node knows its own list, so the same line serves both layouts: the slot's queue in
        // topic order, or the sample list of an instance node.
        if (node->node.list != nullptr) {
            REDAInlineList_removeNodeEA(node->node.list, &node->node);
        }
        --node->filter->memberCount;
        // Runs after the unlinking, because the instance node is released only if its sample list
        // is already empty. The sample node goes back to the pool last, since its filter and
        // instance pointers are still read here.
        if (node->instanceNode != nullptr) {
            releaseEmptyInstanceNode(c, node->filter, node->instanceNode);
        }
        REDAFastBufferPool_returnBuffer(c->sampleFilterMemberNodePool, node);
    }
}

// Empties one list of a single slot, where the function above empties the memberships of a single
// sample. An instance node that owned the list is not released here; the caller does that
// afterwards.
void PRESCstReaderCollator_removeSampleNodesFromFilterQueueI(PRESCstReaderCollator *c,
                                                             REDAInlineList *list, int32_t slot) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(list)) {
        auto *node = reinterpret_cast<SampleNode *>(n);
        REDAInlineList_removeNodeEA(list, n);
        Sample *s = node->sample;
        // The cleared bit tells later removals that the sample is no longer in this slot, so they
        // do not lower counts that a new filter in the slot may have started.
        s->queryConditionBits &= ~(1u << slot);
        if (node->sampleNode.list != nullptr) {
            REDAInlineList_removeNodeEA(&s->filterMemberships, &node->sampleNode);
        }
        --node->filter->memberCount;
        REDAFastBufferPool_returnBuffer(c->sampleFilterMemberNodePool, node);
    }
}

// Empties the slot's queue for either layout. The filter's functions, its mask bit and its state
// bitmap remain for PRESCstReaderCollator_removeQueryConditionFilter to clear.
void PRESCstReaderCollator_removeFilterFromQueryFilterQueues(PRESCstReaderCollator *c,
                                                             int32_t slot) {
    Filter *f = &c->queryConditionFilters[slot];
    if (topicOrdered(c)) {
        PRESCstReaderCollator_removeSampleNodesFromFilterQueueI(c, &f->filterQueue, slot);
    } else {
        // The loop ends because each round empties the first instance node and then unlinks it. A
        // node left in the queue would be found as the first one again.
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&f->filterQueue)) {
            auto *node = reinterpret_cast<InstanceNode *>(n);
            PRESCstReaderCollatorKeyedEntry *k = node->instance->instance;
            k->instanceFilterBits &= ~(1u << slot);
            // The generation covers the instance's cached answers for all slots together, so
            // resetting it makes the other per-instance filters refresh theirs too.
            k->instanceFilterGeneration = 0;
            if (node->counters != nullptr) {
                node->counters->readCount = 0;
                node->counters->unreadCount = 0;
            }
            PRESCstReaderCollator_removeSampleNodesFromFilterQueueI(c, &node->samples, slot);
            releaseEmptyInstanceNode(c, f, node);
        }
    }
    f->memberCount = 0;
}

// Decides for each sample of the entry whether it matches, then queues and counts the matching
// ones. An inactive slot or an instance without counters is a success with nothing to do. On
// failure it returns 0 at once, and samples handled before the failing one stay queued and
// counted.
int PRESCstReaderCollator_evaluateEntryForQueryCondition(
    PRESCstReaderCollator *c, int *changed, Entry *e, int32_t slot,
    PRESCstReaderCollatorSerializationCache *cache, uint32_t *changes, const char * /*reason*/) {
    Registered *r = e->instance;
    if (!isActive(c, slot) || countersOf(r, slot) == nullptr) {
        return 1;
    }
    const Filter *f = &c->queryConditionFilters[slot];
    const uint32_t bit = 1u << slot;
    PRESCstReaderCollatorKeyedEntry *k = r->instance;
    // An entry already carrying the current generation keeps the answers in its samples' bits. The
    // filter is not run again, and only queueing and counting remain.
    const bool evaluated = e->queryFilterGeneration == c->filterGenerationCounters[1];
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr; n = n->next) {
        auto *s = reinterpret_cast<Sample *>(n);
        // The callers store the instance's generation only after this function returns. While it
        // was stale at the start, every valid sample of the entry is evaluated, and the last one
        // sets the instance's cached answer.
        const bool cacheCurrent = k->instanceFilterGeneration == c->filterGenerationCounters[0];
        if (!evaluated) {
            if (s->validData) {
                s->queryConditionBits &= ~bit;
                bool passes = false;
                // A per-instance filter gives one answer for the whole instance, so a current
                // cached bit replaces the evaluation.
                if (f->perInstance && cacheCurrent) {
                    passes = (k->instanceFilterBits & bit) != 0;
                } else {
                    const int result =
                        PRESCstReaderCollator_evaluateSample(c, f, s, cache, nullptr);
                    if (result == 0) {
                        PRESLog_exception(
                            kSubmodule, &MOX_LOG_ANY_s,
                            "The sample couldn't be evaluated for the QueryCondition");
                        return 0;
                    }
                    passes = result == 1;
                    if (f->perInstance) {
                        k->instanceFilterBits =
                            passes ? (k->instanceFilterBits | bit) : (k->instanceFilterBits & ~bit);
                        *changed = 1;
                    }
                }
                if (passes) {
                    s->queryConditionBits |= bit;
                }
            } else if (r->invalidDataSample == e) {
                // A sample without valid data is not evaluated. It passes unless the filter is per
                // instance, the cached answer is current and negative, and alwaysPassNotAlive is
                // off. A filter that is not per instance therefore lets it through.
                const bool passes = c->alwaysPassNotAlive || !f->perInstance || !cacheCurrent ||
                                    (k->instanceFilterBits & bit) != 0;
                s->queryConditionBits =
                    passes ? (s->queryConditionBits | bit) : (s->queryConditionBits & ~bit);
            }
        } else if (f->perInstance && !cacheCurrent && s->validData) {
            // The samples' answers are known but the instance's cached one is stale, so it is
            // rebuilt from the sample's bit without running the filter.
            k->instanceFilterBits = (s->queryConditionBits & bit) != 0
                                        ? (k->instanceFilterBits | bit)
                                        : (k->instanceFilterBits & ~bit);
            *changed = 1;
        }
        if ((s->queryConditionBits & bit) == 0) {
            continue;
        }
        // Queued first: a sample that could not be queued is not counted.
        if (!PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(c, slot, s)) {
            // With the bit left set, removing the sample later would lower a count that was never
            // raised for it.
            s->queryConditionBits &= ~bit;
            return 0;
        }
        if (s->sampleState == PRES_SAMPLE_STATE_READ) {
            PRESCstReaderCollator_addReadSampleToQueryConditionCount(c, r, slot, changes);
        } else {
            PRESCstReaderCollator_addSampleToQueryConditionCount(c, r, slot, changes);
        }
    }
    return 1;
}

// Runs an entry through the active slots in rising order, stopping at the first failure. One cache
// serves all of them, so the buffer is fetched anew only when it has to grow. With no active slot
// the entry is left untouched, its generation included.
int PRESCstReaderCollator_evaluateEntryForQueryConditions(PRESCstReaderCollator *c, Entry *e,
                                                          uint32_t *changes, const char *reason) {
    if (c->queryConditionFilterMask == 0) {
        return 1;
    }
    PRESCstReaderCollatorSerializationCache cache{};
    int changed = 0;
    int ok = 1;
    for (int32_t slot = 0; slot < slotCount(c) && ok; ++slot) {
        if (isActive(c, slot)) {
            ok = PRESCstReaderCollator_evaluateEntryForQueryCondition(c, &changed, e, slot, &cache,
                                                                      changes, reason);
        }
    }
    PRESCstReaderCollator_returnSerializationCache(c, &cache);
    e->queryFilterGeneration = c->filterGenerationCounters[1];
    // Stored only after the slots have been handled. Were it stored after the first per-instance
    // slot, the next one would take its own stale bit for a current answer.
    if (changed && e->instance != nullptr) {
        e->instance->instance->instanceFilterGeneration = c->filterGenerationCounters[0];
    }
    return ok;
}

// Brings a newly active slot up to date with the samples already in the queue. The slot's word in
// changes is cleared first, but word 0 is not, so the caller must have prepared it. If an entry
// fails, the function returns 0 and the earlier entries stay queued and counted.
int PRESCstReaderCollator_initializeQueryConditionInventory(PRESCstReaderCollator *c, int32_t slot,
                                                            uint32_t *changes) {
    if (!isActive(c, slot)) {
        return 0;
    }
    if (changes != nullptr) {
        changes[1 + slot] = 0;
    }
    // The instances' cached bits for this slot may come from another filter. A new generation
    // makes them stale, so the first valid sample of an instance is evaluated afresh.
    if (c->queryConditionFilters[slot].perInstance) {
        ++c->filterGenerationCounters[0];
    }
    // Makes the stored generation of the entries out of date, which forces the evaluation instead
    // of reusing sample bits that say nothing about the new filter.
    ++c->filterGenerationCounters[1];
    PRESCstReaderCollatorSerializationCache cache{};
    int ok = 1;
    // Nodes are added at the back, so walking the entries in topic order is what gives the slot's
    // queue that same order.
    for (Entry *e = c->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
        int changed = 0;
        if (!PRESCstReaderCollator_evaluateEntryForQueryCondition(
                c, &changed, e, slot, &cache, changes, "initializeQueryConditionInventory")) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "evaluate entry for query condition");
            ok = 0;
            break;
        }
        e->queryFilterGeneration = c->filterGenerationCounters[1];
        // Stored after each entry rather than at the end of the walk, so later entries of the same
        // instance use the cached answer. For an instance with 5 entries, a per-instance filter is
        // run on the first one with valid data and not on the rest.
        if (changed && e->instance != nullptr) {
            e->instance->instance->instanceFilterGeneration = c->filterGenerationCounters[0];
        }
    }
    PRESCstReaderCollator_returnSerializationCache(c, &cache);
    return ok;
}

// Also accepts a slot that is in range but inactive, where it just resets the fields. Nothing is
// reported to the caller, although the slot's bitmap returns to zero.
int PRESCstReaderCollator_removeQueryConditionFilter(PRESCstReaderCollator *c, int32_t slot) {
    if (slot < 0 || slot >= slotCount(c)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "query condition slot");
        return 0;
    }
    Filter *f = &c->queryConditionFilters[slot];
    PRESCstReaderCollator_removeFilterFromQueryFilterQueues(c, slot);
    // Must come before perInstance and the mask bit are cleared, as both decide whether this
    // filter was included in the count.
    if (isActive(c, slot) && f->perInstance && c->perInstanceQueryConditionCount > 0) {
        --c->perInstanceQueryConditionCount;
    }
    f->evaluate = nullptr;
    f->evaluateOnSerialized = nullptr;
    f->compiledData = nullptr;
    f->userData = nullptr;
    f->perInstance = 0;
    f->deserializedEvaluation = 0;
    c->queryConditionFilterMask &= ~(1u << slot);
    clearSlot(c, slot);
    return 1;
}

// Installs a filter in a slot, replacing one that is active there. Without a changes array the
// samples already queued are not evaluated here and the function succeeds at once; with one, the
// result is that of the inventory.
int PRESCstReaderCollator_addQueryConditionFilter(
    PRESCstReaderCollator *c, int32_t slot, int32_t contextValue, void *compiledData,
    PRESCstReaderCollatorFilterEvaluateFnc evaluate,
    PRESCstReaderCollatorFilterEvaluateOnSerializedFnc evaluateOnSerialized, void *userData,
    int keyOnly, int deserializedEvaluation, uint32_t *changes) {
    if (slot < 0 || slot >= slotCount(c)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "query condition slot");
        return 0;
    }
    // Removing the old filter first empties its queue. The list is initialized again below, and
    // nodes still linked at that point would be lost to the slot.
    if (isActive(c, slot)) {
        PRESCstReaderCollator_removeQueryConditionFilter(c, slot);
    }
    Filter *f = &c->queryConditionFilters[slot];
    f->contextValue = contextValue;
    f->compiledData = compiledData;
    f->evaluate = evaluate;
    f->evaluateOnSerialized = evaluateOnSerialized;
    f->userData = userData;
    f->deserializedEvaluation = deserializedEvaluation;
    f->perInstance = keyOnly ? 1 : 0;
    REDAInlineList_initialize(&f->filterQueue);
    f->memberCount = 0;
    clearSlot(c, slot);
    // The bit has to be set before the inventory, which refuses an inactive slot. The counts are
    // cleared just above so that the inventory starts from zero.
    c->queryConditionFilterMask |= 1u << slot;
    if (f->perInstance) {
        ++c->perInstanceQueryConditionCount;
    }
    return changes != nullptr
               ? PRESCstReaderCollator_initializeQueryConditionInventory(c, slot, changes)
               : 1;
}

// Positions the iterator on the first matching sample, if there is one. For an inactive slot it
// stays all zero, and the first nextSample call returns null.
void PRESCstReaderCollatorQueryConditionIterator_begin(
    PRESCstReaderCollatorQueryConditionIterator *it, PRESCstReaderCollator *c, Registered *instance,
    int32_t /*scope: the queue's layout decides*/, int32_t slot) {
    std::memset(it, 0, sizeof(*it));
    if (!isActive(c, slot)) {
        return;
    }
    Filter *f = &c->queryConditionFilters[slot];
    if (topicOrdered(c)) {
        // In topic order the samples of all instances share one queue, so a chosen instance is
        // found by skipping the others, here and again in nextSample.
        it->instanceFilter = instance;
        REDAInlineListNode *n = REDAInlineList_getFirst(&f->filterQueue);
        while (n != nullptr && instance != nullptr &&
               reinterpret_cast<SampleNode *>(n)->sample->entry->instance != instance) {
            n = n->next;
        }
        it->sampleNode = reinterpret_cast<SampleNode *>(n);
        return;
    }
    // With a chosen instance only its own node is walked, as walkInstances stays 0. Without one,
    // the walk starts at the first queued instance node and goes through them all.
    if (instance != nullptr) {
        const Counters *counts = countersOf(instance, slot);
        it->instanceNode = counts != nullptr ? counts->instanceNode : nullptr;
    } else {
        it->instanceNode =
            reinterpret_cast<InstanceNode *>(REDAInlineList_getFirst(&f->filterQueue));
        it->walkInstances = 1;
    }
    if (it->instanceNode != nullptr) {
        it->sampleNode =
            reinterpret_cast<SampleNode *>(REDAInlineList_getFirst(&it->instanceNode->samples));
    }
}

// Returns the current sample and steps on before returning. The returned sample may therefore
// leave the queue before the next call, but the one the iterator now points to must stay.
Sample *PRESCstReaderCollatorQueryConditionIterator_nextSample(
    PRESCstReaderCollatorQueryConditionIterator *it) {
    SampleNode *current = it->sampleNode;
    if (current == nullptr) {
        return nullptr;
    }
    REDAInlineListNode *n = current->node.next;
    while (n != nullptr && it->instanceFilter != nullptr &&
           reinterpret_cast<SampleNode *>(n)->sample->entry->instance != it->instanceFilter) {
        n = n->next;
    }
    // A single step to the next instance node is enough, because a queued node holds at least one
    // sample; releaseEmptyInstanceNode takes the empty ones out.
    if (n == nullptr && it->walkInstances && it->instanceNode != nullptr) {
        it->instanceNode = reinterpret_cast<InstanceNode *>(it->instanceNode->node.next);
        n = it->instanceNode != nullptr ? REDAInlineList_getFirst(&it->instanceNode->samples)
                                        : nullptr;
    }
    it->sampleNode = reinterpret_cast<SampleNode *>(n);
    return current->sample;
}

// ---- the index manager ----

void PRESCstReaderCollator_loanedSampleInfoForIndex(const PRESCstReaderCollator *c,
                                                    PRESLoanedSampleInfo *out, const Sample *s) {
    // Fields not set below stay zero. The result points to the sample and the queue without owning
    // them, so it must not be used after either is gone.
    std::memset(out, 0, sizeof(*out));
    const Entry *e = s->entry;
    const Registered *r = e->instance;
    PRESSampleInfo &info = out->info;
    info.sampleState = s->sampleState;
    // A missing instance gives states of 0, which is none of the states that conditionBit accepts.
    info.viewState = r != nullptr ? r->viewState : 0;
    info.instanceState = r != nullptr ? r->instanceState : 0;
    // The plain publication number is the entry's, while the virtual one below is the sample's, so
    // samples of one entry share the first and can differ in the second.
    info.publicationSequenceNumber = e->sequenceNumber;
    info.receptionSequenceNumber = e->receptionSequenceNumber;
    PRESOctetGuid_from_mig_guid(&info.publicationVirtualGuid, &e->writerVirtualGuid);
    info.publicationVirtualSequenceNumber = s->sequenceNumber;
    PRESOctetGuid_from_mig_guid(&info.originalPublicationVirtualGuid, &e->originalWriterGuid);
    info.originalPublicationVirtualSequenceNumber = s->virtualSequenceNumber;
    PRESOctetGuid_from_mig_guid(&info.relatedOriginalPublicationVirtualGuid,
                                &s->relatedOriginalWriterGuid);
    info.relatedOriginalPublicationVirtualSequenceNumber = s->relatedOriginalSequenceNumber;
    PRESOctetGuid_from_mig_guid(&info.sourceGuid, &s->sourceGuid);
    PRESOctetGuid_from_mig_guid(&info.relatedSourceGuid, &s->relatedSourceGuid);
    PRESOctetGuid_from_mig_guid(&info.relatedSubscriptionGuid, &s->relatedReaderGuid);
    out->loanedSample = const_cast<Sample *>(s);
    out->queue = const_cast<PRESCstReaderCollator *>(c);
}

// Having no index counts as success. Building the info is skipped then, as the manager would have
// nothing to file the sample under.
int PRESCstReaderCollator_addSampleToIndexManager(PRESCstReaderCollator *c, Sample *s) {
    if (c->indexCount <= 0) {
        return 1;
    }
    PRESLoanedSampleInfo info;
    PRESCstReaderCollator_loanedSampleInfoForIndex(c, &info, s);
    if (!PRESReaderQueueIndexManager_addSample(c->indexManager, s, &info.info)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "index sample");
        return 0;
    }
    return 1;
}

void PRESCstReaderCollator_removeSampleFromIndexManager(PRESCstReaderCollator *c, const Sample *s) {
    if (c->indexCount <= 0) {
        return;
    }
    PRESLoanedSampleInfo info;
    PRESCstReaderCollator_loanedSampleInfoForIndex(c, &info, s);
    PRESReaderQueueIndexManager_removeSample(c->indexManager, &info.info);
}

// Must run while the samples are still linked to the entry, since it walks that list.
void PRESCstReaderCollator_removeEntryFromIndexManager(PRESCstReaderCollator *c, const Entry *e) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr; n = n->next) {
        PRESCstReaderCollator_removeSampleFromIndexManager(c, reinterpret_cast<const Sample *>(n));
    }
}

// Call it after the instance has taken its new states, the opposite of the functions that move
// counts: the info passed on is built from what the instance holds now. It does nothing without a
// condition that filters on view or instance state, so the walk over all samples is spared.
void PRESCstReaderCollator_updateInstanceInIndexManager(PRESCstReaderCollator *c,
                                                        const Registered *r) {
    if (c->indexCount <= 0 || c->indexConditionCount <= 0) {
        return;
    }
    for (REDAInlineListNode *en = REDAInlineList_getFirst(&r->entries); en != nullptr;
         en = en->next) {
        const auto *e = reinterpret_cast<const Entry *>(en);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = n->next) {
            PRESLoanedSampleInfo info;
            PRESCstReaderCollator_loanedSampleInfoForIndex(c, &info,
                                                           reinterpret_cast<const Sample *>(n));
            PRESReaderQueueIndexManager_updateSample(c->indexManager, &info.info);
        }
    }
}

int PRESCstReaderCollator_createIndex(PRESCstReaderCollator *c, const char *indexName,
                                      PRESReaderQueueIndexCompareFunction compare,
                                      REDAExclusiveArea *conditionClass, int32_t userDataSize,
                                      int32_t userDataAlignment) {
    // A missing index manager is treated as a failed creation, and indexCount rises only after
    // success. The other functions use that count to decide whether there is any index work to do.
    if (c->indexManager == nullptr ||
        !PRESReaderQueueIndexManager_createIndex(c->indexManager, indexName, compare,
                                                 conditionClass, userDataSize, userDataAlignment)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "index in index manager");
        return 0;
    }
    ++c->indexCount;
    return 1;
}

int PRESCstReaderCollator_deleteIndex(PRESCstReaderCollator *c, const char *indexName) {
    // The index's samples and conditions go with it; its conditions leave
    // the count too.
    const int32_t stateFilteredGone =
        pavo::pres::rq::stateFilteredConditionsOfIndex(c->indexManager, indexName);
    if (c->indexManager == nullptr ||
        !PRESReaderQueueIndexManager_deleteIndex(c->indexManager, indexName)) {
        return 0;
    }
    if (c->indexCount > 0) {
        --c->indexCount;
    }
    // Lowered by the number read before the deletion, when the index's conditions could still be
    // counted, and held at zero. Once it reaches zero, updateInstanceInIndexManager stops
    // following state changes.
    c->indexConditionCount = std::max(0, c->indexConditionCount - stateFilteredGone);
    return 1;
}

} // extern "C"

extern "C" {

// ---- index conditions ----

PRESReaderQueueIndexCondition *PRESCstReaderCollator_createIndexCondition(
    PRESCstReaderCollator *c, void *reader, const char *indexName, const PRESSampleInfo *key,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask) {
    // The refresh is needed only for the first such condition, because with a count of zero
    // updateInstanceInIndexManager has been skipping state changes. It comes before the creation,
    // so the manager has the present states by the time the condition is made.
    if (c->indexManager != nullptr &&
        pavo::pres::rq::isStateFilteredIndexCondition(viewStateMask, instanceStateMask) &&
        c->indexConditionCount == 0 && c->indexCount > 0) {
        // The instances' states were not followed until now: the first
        // condition on them counts the samples as they are.
        for (const Entry *e = c->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = n->next) {
                PRESLoanedSampleInfo info;
                PRESCstReaderCollator_loanedSampleInfoForIndex(c, &info,
                                                               reinterpret_cast<const Sample *>(n));
                PRESReaderQueueIndexManager_updateSample(c->indexManager, &info.info);
            }
        }
    }
    PRESReaderQueueIndexCondition *condition =
        c->indexManager == nullptr
            ? nullptr
            : PRESReaderQueueIndexManager_createIndexCondition(c->indexManager, reader, indexName,
                                                               key, sampleStateMask, viewStateMask,
                                                               instanceStateMask);
    if (condition == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "index condition from index manager");
        return nullptr;
    }
    // Counted only after the creation succeeded. A failed attempt leaves the count as it was, and
    // the next one refreshes the samples again.
    if (pavo::pres::rq::isStateFilteredIndexCondition(viewStateMask, instanceStateMask)) {
        ++c->indexConditionCount;
    }
    return condition;
}

int PRESCstReaderCollator_containsIndexCondition(PRESCstReaderCollator *c, void *reader,
                                                 const PRESReaderQueueIndexCondition *condition) {
    return PRESReaderQueueIndexManager_containsIndexCondition(c->indexManager, reader, condition);
}

// Whether the condition filters on states is worked out only if the manager knows it for this
// reader, so the masks of an unknown condition are not read. The count is lowered only once the
// deletion has succeeded.
int PRESCstReaderCollator_deleteIndexCondition(PRESCstReaderCollator *c, void *reader,
                                               PRESReaderQueueIndexCondition *condition) {
    const bool known =
        PRESReaderQueueIndexManager_containsIndexCondition(c->indexManager, reader, condition);
    // Read before the record goes back to its pool.
    const bool counted = known && pavo::pres::rq::isStateFilteredIndexCondition(
                                      condition->viewStateMask, condition->instanceStateMask);
    if (!PRESReaderQueueIndexManager_deleteIndexCondition(c->indexManager, reader, condition)) {
        return 0;
    }
    if (counted && c->indexConditionCount > 0) {
        --c->indexConditionCount;
    }
    return 1;
}

void PRESCstReaderCollator_getIndexConditionLists(PRESCstReaderCollator *c,
                                                  REDAInlineList **becameTrue,
                                                  REDAInlineList **becameFalse) {
    PRESReaderQueueIndexManager_getIndexConditionLists(c->indexManager, becameTrue, becameFalse);
}

} // extern "C"
