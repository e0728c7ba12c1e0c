// Writer-side content filtering: the channel filters the history asks about
// session by session, a remote reader's filter applied again to a stored
// sample, the serialized stream a filter reads, the identities read back
// from a stored sample's inline QoS, filter-status bookkeeping and the
// per-instance reader lists.
#include <cstring>

#include "commend/commend_filterStatus.h"
#include "osapi/osapi_heap.h"
#include "pavo/bytes.hpp"
#include "pres/pres_participant.h"
#include "rtps_wire/wire.hpp"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

using namespace pavo::pres::whd;

namespace {

constexpr uint32_t kMagicFlatData = 0x4644;
constexpr uint32_t kMagicDynamicData = 0x44594E;

// The first byte is the most significant, so version bytes 00 00 46 44 give 0x4644. The bytes are
// widened to uint32_t before the large shifts, since a byte of 0x80 or more shifted left by 24 as
// an int would reach the sign bit.
uint32_t magicOf(const PRESTypePlugin *tp) {
    const unsigned char *v = tp->typePluginVersion;
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
           static_cast<uint32_t>(v[2]) << 8 | v[3];
}

// The swap flag is derived from nativeEndian, so the stream must be initialized before this is
// called.
void setOrder(MOXCdrStream *s, bool little) {
    s->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

// Alignment is counted from the start of the buffer. A caller that skips a header afterwards has
// to move alignBase itself, as evaluateFilter does.
void attach(MOXCdrStream *s, char *buffer, uint32_t length) {
    MOXCdrStream_setBuffer(s, buffer, length);
    s->alignBase = buffer;
}

// Bit 0 of the sample's flags gives the byte order for the inline QoS and for the stored payload
// alike.
bool littleOf(const PAVO_WriterHistory_Sample *sample) {
    return (sample->generatorSample.flags & 0x01) != 0;
}

// Null means the sample has no array of serialized forms at all. An entry that exists may still
// have an empty buffer, which hasSerializedData tells apart.
MIGGeneratorSerializedData *cdrEntry(PRESWriterHistoryDriver *d,
                                     PAVO_WriterHistory_Sample *sample) {
    MIGGeneratorSerializedData *data = sample->generatorSample.serializedData;
    return data != nullptr ? &data[d->_cdrEncapsulationIndex] : nullptr;
}

bool hasSerializedData(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample) {
    const MIGGeneratorSerializedData *e = cdrEntry(d, sample);
    return e != nullptr && e->buffer.pointer != nullptr && e->buffer.length > 0;
}

// Null stands both for a missing callback and for a callback that has no data to lend, and the
// callers treat the two alike. A non-null result is a loan that must go back through returnData.
void *requestData(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample) {
    if (d->listener.onDataRequest == nullptr) {
        return nullptr;
    }
    return d->listener.onDataRequest(&d->listener, &sample->cookie, &d->listenerParam);
}

void returnData(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample, void *userData) {
    if (userData != nullptr && d->listener.onDataReturn != nullptr) {
        d->listener.onDataReturn(&d->listener, userData, &sample->cookie, &d->listenerParam);
    }
}

void octet(PRESOctetGuid *out, const MIGRtpsGuid &g) {
    PRESOctetGuid_from_mig_guid(out, &g);
}

// The identity's GUIDs are converted to octet form here, while the numbers and the priority are
// copied as they are.
void fillInfo(PRESFilterSampleInfo *info, const PRESWriterHistoryDriverSampleIdentity &id) {
    octet(&info->relatedWriterGuid, id.relatedWriterGuid);
    info->relatedSequenceNumber = id.relatedSequenceNumber;
    octet(&info->relatedSourceGuid, id.relatedSourceGuid);
    octet(&info->relatedReaderGuid, id.relatedReaderGuid);
    octet(&info->writerGuid, id.writerGuid);
    info->sequenceNumber = id.sequenceNumber;
    octet(&info->sourceGuid, id.sourceGuid);
    info->priority = id.priority;
}

// Zero GUIDs (a zero GUID's octets are all zero), unknown sequence numbers
// and priority 0, written in place: this runs for every sample a filter
// sees, most of which it rejects.
void emptyInfo(PRESFilterSampleInfo *info) {
    *info = PRESFilterSampleInfo{};
    info->relatedSequenceNumber = kSnUnknown;
    info->sequenceNumber = kSnUnknown;
}

// Bit of index in a status: the word pair it lives in, or none when the
// status has no such pair.
struct IndexBit {
    // A set bit in the dropped word means the sample was filtered out for that index. A set bit in
    // the invalid word means there is no stored result, whatever the dropped word says.
    uint32_t *dropped;
    uint32_t *invalid;
    uint32_t bit;
    // Pair 0 is the status's own two words. Higher pairs are slots of the extension array with the
    // same number.
    uint32_t pair;
};
// Each pair covers 32 indexes. Index 37 gives bit 1 << 5 = 0x20 in pair 1, so its words are those
// of extension[1]; index 5 uses the same bit in the status itself.
bool locate(COMMENDFilterStatus *status, int32_t index, IndexBit &out) {
    if (index < 0) {
        return false;
    }
    out.bit = 1u << (static_cast<uint32_t>(index) % 32);
    out.pair = static_cast<uint32_t>(index) / 32;
    if (out.pair == 0) {
        out.dropped = &status->droppedMask;
        out.invalid = &status->invalidMask;
        return true;
    }
    COMMENDFilterStatusEx *x = status->extension;
    // Slot 0 of the extension is a header: its droppedMask holds the number of slots, itself
    // included, and its invalidMask the highest pair with a valid index. With a count of 3, pairs
    // 1 and 2 exist and the largest usable index is 95.
    if (x == nullptr || out.pair >= x[0].droppedMask) {
        return false;
    }
    out.dropped = &x[out.pair].droppedMask;
    out.invalid = &x[out.pair].invalidMask;
    return true;
}

} // namespace

namespace pavo::pres::whd {

// Built by emptyInfo too, so the constant and the in-place version cannot drift apart.
const PRESFilterSampleInfo kEmptyFilterSampleInfo = [] {
    PRESFilterSampleInfo info;
    emptyInfo(&info);
    return info;
}();

// The stream is zeroed before it is initialized, so a field that the init call leaves alone has a
// known value.
const MOXCdrStream kFreshFilterStream = [] {
    MOXCdrStream s{};
    MOXCdrStream_init(&s);
    return s;
}();

// The extension's highest valid pair, recomputed after pair lost its last
// valid index.
void recomputeHighestValidPair(COMMENDFilterStatus *status, uint32_t pair) {
    COMMENDFilterStatusEx *x = status->extension;
    // Only losing the recorded highest pair can lower the record, so other pairs return at once.
    // The zero count is excluded because the subtraction below would wrap.
    if (x == nullptr || x[0].invalidMask != pair || x[0].droppedMask == 0) {
        return;
    }
    uint32_t k = x[0].droppedMask - 1;
    // Walks down past pairs whose bits are all invalid. With a count of 4, pairs 3 and 2 full of
    // ones and a clear bit in pair 1, k goes 3, 2, 1. If pair still holds a valid index the walk
    // stops there and the record does not change; ending at 0 means no extension pair holds a
    // result.
    while (k > 0 && x[k].invalidMask == 0xFFFFFFFFu) {
        --k;
    }
    x[0].invalidMask = k;
}

// Leaves the dropped bit as it was, which does no harm because storedResult tests the invalid bit
// first. An index with no pair in this status is ignored.
void setIndexInvalid(COMMENDFilterStatus *status, int32_t index) {
    IndexBit b{};
    if (locate(status, index, b)) {
        *b.invalid |= b.bit;
        if (b.pair > 0) {
            recomputeHighestValidPair(status, b.pair);
        }
    }
}

// Only declares the stored bit meaningful. The bit itself comes from setFilteredOut, so both calls
// are needed before storedResult can return a new result.
void setIndexValid(COMMENDFilterStatus *status, int32_t index) {
    IndexBit b{};
    if (locate(status, index, b)) {
        *b.invalid &= ~b.bit;
        // A pair above 0 means locate found an extension, so it can be read here without a null
        // test. The record only rises in this function; setIndexInvalid is what lowers it.
        if (b.pair > 0 && status->extension[0].invalidMask < b.pair) {
            status->extension[0].invalidMask = b.pair;
        }
    }
}

// -1 no stored result (or no such index), else the filtered-out bit.
int storedResult(COMMENDFilterStatus *status, int32_t index) {
    IndexBit b{};
    // An index outside the status and an index marked invalid give the same answer, so a caller
    // that sees -1 has to evaluate the filter.
    if (!locate(status, index, b) || (*b.invalid & b.bit) != 0) {
        return -1;
    }
    return (*b.dropped & b.bit) != 0 ? 1 : 0;
}

// The invalid bit is untouched, so a result written for an index still marked invalid stays hidden
// until setIndexValid is called.
void setFilteredOut(COMMENDFilterStatus *status, int32_t index, bool out) {
    IndexBit b{};
    if (locate(status, index, b)) {
        *b.dropped = out ? (*b.dropped | b.bit) : (*b.dropped & ~b.bit);
    }
}

} // namespace pavo::pres::whd

extern "C" {

// Tells whether the type has to be, or is configured to be, filtered in serialized form. That is
// half of the decision: both evaluating functions also require that the filter can evaluate
// serialized data.
int PRESWriterHistoryDriver_filterOnSerializeData(const PRESWriterHistoryDriver *d) {
    const uint32_t magic = magicOf(d->typePlugin);
    return magic == 0x982467 || magic == 0x4A415641 || magic == kMagicFlatData ||
                   magic == kMagicDynamicData || d->filterOnSerializedOnly != 0
               ? 1
               : 0;
}

// Returns 0 when the outcome is in pass, 1 when this session has no filter or too little to
// evaluate it with, and 2 when the serialized form could not be produced. The outputs are not
// written for 1 or 2.
int PRESWriterHistoryDriver_evaluateSample(const PRESWriterHistoryDriverPluginCallbacks *self,
                                           const void *userData, const void *filterInfo,
                                           int32_t sessionIndex, int *pass, int *cacheable) {
    PRESWriterHistoryDriver *d = driverOf(self);
    PRESFilterSampleInfo info;
    emptyInfo(&info);
    const PRESWriterHistoryDriverSessionFilters *filters = d->property.sessionFilters;
    if (filters == nullptr || sessionIndex < 0 || sessionIndex >= filters->count) {
        return 1;
    }
    const PRESWriterHistoryDriverSessionFilter &entry = filters->entries[sessionIndex];
    const auto *identity = static_cast<const PRESWriterHistoryDriverSampleIdentity *>(filterInfo);
    // Without data a filter can still run if the caller gave the sample's identity and the entry
    // is marked as evaluable without data. Both are needed, since the identity is then the only
    // input.
    if (userData == nullptr && (identity == nullptr || entry.evaluableWithoutData == 0)) {
        return 1;
    }
    // Tested after the check for missing data, so even a session that passes everything returns 1
    // when there is neither data nor a usable identity.
    if (entry.passAll) {
        *pass = 1;
        return 0;
    }
    if (identity != nullptr) {
        // A copy, because the caller's identity is const and values from the write parameters are
        // laid over it. With no write parameters at hand the identity's own values stay.
        PRESWriterHistoryDriverSampleIdentity full = *identity;
        // The history knows the sample's writer, number and source; the
        // write's own parameters hold the rest.
        if (const PRESWriterHistoryDriverWriteParams *w = d->addParams; w != nullptr) {
            full.priority = w->priority;
            full.relatedSourceGuid = w->relatedSourceGuid;
            full.relatedReaderGuid = w->relatedReaderGuid;
        }
        fillInfo(&info, full);
    }
    int result = 0;
    // A call without data takes the other branch even for a type filtered in serialized form, as
    // there is nothing to serialize.
    if (userData != nullptr && PRESWriterHistoryDriver_filterOnSerializeData(d) &&
        filters->canEvaluateSerialized) {
        // Checked before the encapsulation index is used on the array below.
        if (!d->hasCdrEncapsulation) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "CDR encapsulation support is required to filter on serialized "
                              "data");
            return 2;
        }
        const MOXEncapsulationInfo &cdr = d->encapsulations[d->_cdrEncapsulationIndex];
        MOXCdrStream stream;
        MOXCdrStream_init(&stream);
        char *heap = nullptr;
        void *pooled = nullptr;
        if (magicOf(d->typePlugin) == kMagicFlatData) {
            // The sample is its own serialized form.
            const uint32_t max = d->typePlugin->getSerializedSampleMaxSize != nullptr
                                     ? d->typePlugin->getSerializedSampleMaxSize(
                                           d->typePluginEndpointData, 1, cdr.id, 0)
                                     : 0;
            // The stream starts after the first 4 bytes and its length shrinks to match: a maximum
            // of 132 leaves 128. A maximum of 4 or less gives an empty stream instead of a wrapped
            // length.
            attach(&stream, const_cast<char *>(static_cast<const char *>(userData)) + 4,
                   max > 4 ? max - 4 : 0);
        } else {
            const uint32_t size = d->typePlugin->getSerializedSampleSize != nullptr
                                      ? d->typePlugin->getSerializedSampleSize(
                                            d->typePluginEndpointData, 0, cdr.id, 0, userData)
                                      : 0;
            char *buffer = nullptr;
            uint32_t length = 0;
            // A sample larger than the threshold gets its own heap buffer and the others use the
            // pool when there is one. A negative threshold turns the size test off, so the pool
            // then serves samples of every size.
            if (d->property.cdrPoolThreshold >= 0 &&
                size > static_cast<uint32_t>(d->property.cdrPoolThreshold)) {
                // Rounded up to a multiple of 8 in 64 bits, so a size near the top of uint32_t
                // cannot wrap to a tiny buffer. A size of 13 becomes 20 with the 7 added and 16
                // after the mask.
                const uint64_t rounded = (uint64_t{size} + 7) & ~uint64_t{7};
                // 0x7FFFFFF8 is the largest multiple of 8 that fits in a signed 32-bit length. A
                // rounded size of zero cannot occur here, because the size is above a threshold of
                // at least 0.
                if (rounded <= 0x7FFFFFF8u &&
                    MOXOsapiHeap_allocateBufferAligned(&heap, static_cast<size_t>(rounded), 8)) {
                    buffer = heap;
                    length = static_cast<uint32_t>(rounded);
                } else {
                    // Keeps the cleanup further down from freeing anything after a failed
                    // allocation.
                    heap = nullptr;
                }
            } else if (d->serializedSamplePool != nullptr) {
                pooled = REDAFastBufferPool_getBufferWithSize(d->serializedSamplePool, -1);
                buffer = static_cast<char *>(pooled);
                // The stream gets the full size of the pool's buffers as its limit, not the size
                // computed for this sample.
                length = static_cast<uint32_t>(
                    REDAFastBufferPool_getBufferSize(d->serializedSamplePool));
            } else {
                // No pool: a heap buffer of the maximum size, 8-aligned.
                const uint64_t rounded = (uint64_t{size} + 7) & ~uint64_t{7};
                // Here the size can be 0, for instance when the plugin has no size function. That
                // counts as a failure to get a buffer.
                if (rounded > 0 && rounded <= 0x7FFFFFF8u &&
                    MOXOsapiHeap_allocateBufferAligned(&heap, static_cast<size_t>(rounded), 8)) {
                    buffer = heap;
                    length = static_cast<uint32_t>(rounded);
                } else {
                    heap = nullptr;
                }
            }
            // Returning directly leaks nothing: a null buffer means that both heap and pooled are
            // null as well.
            if (buffer == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                          "serialized buffer for sample evaluation\n");
                return 2;
            }
            attach(&stream, buffer, length);
        }
        // A result of 1 selects little endian and 0 big endian. A negative one says the id fixes
        // no order, so the stream keeps the order it was initialized with.
        const int order = cdrOrderOfId(cdr.id);
        if (order >= 0) {
            setOrder(&stream, order == 1);
        }
        bool ok = true;
        if (magicOf(d->typePlugin) != kMagicFlatData) {
            // A missing serialize function is handled like a failed one, so the buffer is still
            // released and the caller gets 2.
            ok = d->typePlugin->serialize != nullptr &&
                 d->typePlugin->serialize(d->typePluginEndpointData, userData, &stream, 0, cdr.id,
                                          1, d->property.serializationParameter) != 0;
            if (!ok) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                    "%s of topic \"%s\" and type \"%s\" with encapsulation %d\n", "sample",
                    d->property.topicName, d->property.typeName, static_cast<int>(cdr.id));
            }
            // Serializing moved the position to the end of the data, and the filter has to read
            // from the start.
            MOXCdrStream_resetPosition(&stream);
        }
        if (ok) {
            // A filter without a serialized evaluator rejects the sample. Any nonzero answer is
            // reduced to 1.
            result = filters->evaluateOnSerialized != nullptr &&
                             filters->evaluateOnSerialized(filters->classWord, filters->filterData,
                                                           entry.filter, &stream, &info) != 0
                         ? 1
                         : 0;
        }
        // Both kinds of buffer are released before ok is looked at, so a failed serialization
        // gives its buffer back too. At most one of the two pointers is set.
        if (heap != nullptr) {
            MOXOsapiHeap_freeBufferAligned(heap);
        }
        if (pooled != nullptr) {
            REDAFastBufferPool_returnBuffer(d->serializedSamplePool, pooled);
        }
        if (!ok) {
            return 2;
        }
    } else {
        // userData may be null here, for an entry that can be evaluated from the sample
        // information alone. A missing evaluate function gives a reject.
        result = filters->evaluate != nullptr &&
                         filters->evaluate(filters->classWord, filters->filterData, entry.filter,
                                           userData, &info) != 0
                     ? 1
                     : 0;
    }
    *pass = result;
    *cacheable = entry.cacheable;
    return 0;
}

// Starts from the empty values and overwrites those that the inline QoS supplies, so a parameter
// absent from the list leaves its field unknown or zero. The writer GUID and sequence number have
// a fallback at the end.
void PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(
    PRESWriterHistoryDriver *d, const PAVO_WriterHistory_Sample *sample,
    PRESFilterSampleInfo *info) {
    emptyInfo(info);
    bool original = false;
    const MIGGeneratorSample &g = sample->generatorSample;
    if ((g.flags & 0x02) != 0 && g.inlineQos.pointer != nullptr && g.inlineQosLength > 0) {
        // Within the pool buffer and the inline QoS alike: the list may
        // come from a durable history's file.
        uint32_t room = g.inlineQos.length > 0 ? static_cast<uint32_t>(g.inlineQos.length) : 0;
        // When the inline QoS sits in a pool buffer, the pool's buffer size is the real limit and
        // replaces the length recorded with the pointer.
        if (g.inlineQosPool != nullptr) {
            const int32_t poolSize = REDAFastBufferPool_getBufferSize(
                static_cast<REDAFastBufferPool *>(g.inlineQosPool));
            room = poolSize > 0 ? static_cast<uint32_t>(poolSize) : 0;
        }
        const uint32_t length = static_cast<uint32_t>(g.inlineQosLength);
        // The declared length cannot take the reader past the memory that is there. With a length
        // of 200 and room for 128, parsing sees 128 bytes.
        const uint32_t bound = length < room ? length : room;
        const pavo::ByteOrder order =
            littleOf(sample) ? pavo::ByteOrder::Little : pavo::ByteOrder::Big;
        const pavo::ByteReader all(g.inlineQos.pointer, bound, order);
        uint32_t offset = 0;
        int recognised = 0;
        for (;;) {
            // Each round starts from an untouched copy of the reader, so offset counts from the
            // start of the list and a failed read in one round cannot affect the next.
            pavo::ByteReader r = all;
            // A parameter header is 4 bytes, the id and the length. Running out of bytes before
            // the sentinel ends the walk with a warning, and the fields read so far are kept.
            if (!r.seek(offset) || !r.has(4)) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "sentinel not found in inline params");
                break;
            }
            // Clears the RTPS must-understand bit, so an id matches whether or not it was sent
            // with that flag: 0x4001 is still the sentinel, 1.
            const uint16_t id = static_cast<uint16_t>(r.readU16() & ~0x4000u);
            const uint16_t parameterLength = r.readU16();
            if (id == 1) {
                break;
            }
            // The length does not include the 4-byte header. A parameter at offset 0 with a length
            // of 24 puts the next one at 28. The sum cannot wrap, since offset is below a positive
            // int32_t and the length has 16 bits.
            const uint32_t next = offset + parameterLength + 4;
            // Something must follow each parameter, at least the sentinel, so one that reaches the
            // end of the list is not used.
            if (next >= length) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "sentinel not found in inline params");
                break;
            }
            // Reads are confined to this parameter's own value, so one too short for its type
            // fails instead of taking bytes from its neighbour. The lambdas below then leave the
            // output as it was.
            pavo::ByteReader value = r.sub(parameterLength);
            auto readGuid = [&](PRESOctetGuid *out) {
                // The 16 bytes are copied as they stand, because a GUID is an octet sequence and
                // the list's byte order does not apply to it.
                pavo::ByteView b = value.bytes(16);
                if (value.ok()) {
                    std::memcpy(out, b.data(), 16);
                }
            };
            auto readSn = [&](REDASequenceNumber *out) {
                // The high half comes first, and each half is read in the list's byte order. Two
                // separate statements fix the order of the reads, which arguments in one call
                // would not.
                const uint32_t high = value.readU32();
                const uint32_t low = value.readU32();
                if (value.ok()) {
                    *out = REDASequenceNumber{static_cast<int32_t>(high), low};
                }
            };
            bool known = true;
            switch (id) {
            case pavo::rtps::kPidRelatedOriginalWriterInfo:
                readGuid(&info->relatedWriterGuid);
                readSn(&info->relatedSequenceNumber);
                break;
            case pavo::rtps::kPidRelatedSourceGuid:
                readGuid(&info->relatedSourceGuid);
                break;
            case pavo::rtps::kPidRelatedReaderGuid:
                readGuid(&info->relatedReaderGuid);
                break;
            case pavo::rtps::kPidOriginalWriterInfo:
                readGuid(&info->writerGuid);
                readSn(&info->sequenceNumber);
                // Marks that the sample carries another writer's identity, which stops the
                // fallback after the loop from replacing it with this writer's.
                original = true;
                break;
            case pavo::rtps::kPidSourceGuid:
                readGuid(&info->sourceGuid);
                break;
            default:
                known = false;
                break;
            }
            // There are five ids of interest, so the walk can stop once five have been seen,
            // without looking for the sentinel. The count goes up for each match, repeated ids
            // included.
            if (known && ++recognised == 5) {
                break;
            }
            offset = next;
        }
    }
    // A sample without original writer information belongs to this writer, so its identity is the
    // driver's virtual GUID with the sample's own number.
    if (!original) {
        octet(&info->writerGuid, d->virtualGuid);
        info->sequenceNumber = g.sn;
    }
}

// Returns 0 only on failure. A result of 1 with a null buffer means there is nothing to filter on,
// and evaluateFilter lets such a sample pass. After a success the stream has to go to
// returnSerializedSampleStreamForFilter, which uses ownership to decide whether a buffer must be
// given back.
int PRESWriterHistoryDriver_getSerializedSampleStreamForFilter(
    PRESWriterHistoryDriver *d, PRESWriterHistoryDriverFilterStream *out,
    PAVO_WriterHistory_Sample *sample, REDAWorker *worker) {
    MOXCdrStream *s = &out->stream;
    MOXCdrStream_init(s);
    // Set before anything can return, so the early exits below hand out a stream that is clearly
    // empty and owns nothing.
    attach(s, nullptr, 0);
    out->ownership = 0;
    MIGGeneratorSerializedData *entry = cdrEntry(d, sample);
    if (entry == nullptr) {
        return 1;
    }
    if (entry->buffer.pointer == nullptr || entry->buffer.length == 0) {
        void *userData = requestData(d, sample);
        if (userData == nullptr) {
            return 1;
        }
        const uint16_t id = d->encapsulations[d->_cdrEncapsulationIndex].id;
        // Writes into the sample's own entry, which is why the stream is attached to entry->buffer
        // afterwards.
        const int ok =
            serializeSampleWithData(d, entry, nullptr, sample, userData, id, 1, nullptr, worker);
        if (ok) {
            attach(s, entry->buffer.pointer, static_cast<uint32_t>(entry->buffer.length));
            setOrder(s, littleOf(sample));
            // With a nonzero word the buffer stays with the sample and later calls find it stored.
            // With zero the stream owns it, and returning the stream also empties the entry.
            out->ownership = entry->word != 0 ? 0 : 1;
        }
        // The loan ends before the result is checked, so a failed serialization returns the
        // application's sample as well.
        returnData(d, sample, userData);
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialize sample");
            return 0;
        }
        return 1;
    }
    attach(s, entry->buffer.pointer, static_cast<uint32_t>(entry->buffer.length));
    setOrder(s, littleOf(sample));
    bool decoded = false;
    if (payloadProtected(d)) {
        // A reference to the driver's single decoding buffer, so the pointer obtained here stays
        // visible to the return function, which recognizes and clears it. Two decoded streams
        // therefore cannot be outstanding on one driver.
        REDABuffer &scratch = d->decodingBuffer;
        if (!PRESWriterHistoryDriver_getCdrSerializationBuffer(d, &scratch, entry->buffer.length,
                                                               worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Decoded serialized sample buffer.\n");
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Serialized sample stream.");
            return 0;
        }
        if (!decodeSerializedData(d, &scratch, &entry->buffer, worker)) {
            (void)PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, &scratch, worker);
            // Cleared after the buffer goes back, so the driver does not keep a pointer to memory
            // it no longer holds.
            scratch = REDABuffer{0, nullptr};
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Serialized sample stream.");
            return 0;
        }
        attach(s, scratch.pointer, static_cast<uint32_t>(scratch.length));
        setOrder(s, littleOf(sample));
        decoded = true;
    }
    REDABuffer uncompressed{0, nullptr};
    // Upper limit handed to the decompression, taken from the size recorded for user data in this
    // encapsulation.
    const uint32_t maxLength =
        static_cast<uint32_t>(d->sampleUserDataSize[d->_cdrEncapsulationIndex].size);
    // The lambda captures nothing so that it can be passed as a plain function pointer, and the
    // driver reaches it through param. It supplies the output buffer, which is recorded in
    // uncompressed so that the failure path can return it.
    if (!MOXCdrStream_uncompress(
            s,
            [](void *param, REDABuffer *buffer, uint32_t size, void *) {
                return PRESWriterHistoryDriver_getCdrSerializationBuffer(
                    static_cast<PRESWriterHistoryDriver *>(param), buffer,
                    static_cast<int32_t>(size), nullptr);
            },
            d, &uncompressed, maxLength, nullptr)) {
        if (uncompressed.pointer != nullptr) {
            (void)PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, &uncompressed, worker);
        }
        // The decoding buffer is a separate loan from the decompression output, so a failure here
        // may have two buffers to give back.
        if (decoded) {
            (void)PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, &d->decodingBuffer,
                                                                       worker);
            d->decodingBuffer = REDABuffer{0, nullptr};
        }
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "Failed to decompress serialized sample stream.");
        return 0;
    }
    // Whatever step moved the stream off the sample's stored bytes, decoding or decompression, the
    // buffer it now uses is a temporary one that must be returned.
    if (s->buffer != entry->buffer.pointer) {
        out->ownership = 1;
    }
    // Decompressing decoded data leaves two temporaries, and the stream refers only to the second.
    // The first is returned now, since the return function sees just the stream's buffer. If
    // nothing was decompressed, the decoding buffer is the stream's and stays out.
    if (decoded && s->buffer != d->decodingBuffer.pointer) {
        (void)PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, &d->decodingBuffer, worker);
        d->decodingBuffer = REDABuffer{0, nullptr};
    }
    return 1;
}

int PRESWriterHistoryDriver_returnSerializedSampleStreamForFilter(
    PRESWriterHistoryDriver *d, PRESWriterHistoryDriverFilterStream *in,
    PAVO_WriterHistory_Sample *sample, REDAWorker *worker) {
    if (in->ownership == 0) {
        return 1;
    }
    // Any other kind is logged and left alone, because it does not say who should release the
    // buffer. The call still reports success.
    if (in->ownership != 1) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "serialization buffer used for filtering has an unexpected ownership "
                          "kind.");
        return 1;
    }
    // Built from the start of the buffer, not from the current position, so it is still right
    // after a filter has read the stream or evaluateFilter has moved past the header.
    REDABuffer buffer{static_cast<int32_t>(in->stream.bufferLength), in->stream.buffer};
    MIGGeneratorSerializedData *entry = cdrEntry(d, sample);
    // This is the freshly serialized case: the entry still points at the buffer about to be
    // released and would otherwise look like stored data to the next caller.
    if (entry != nullptr && buffer.pointer == entry->buffer.pointer) {
        entry->buffer = REDABuffer{0, nullptr};
    }
    if (buffer.pointer == d->decodingBuffer.pointer) {
        d->decodingBuffer = REDABuffer{0, nullptr};
    }
    // The stream is emptied before the release is tried, so a second call does nothing even if
    // this one fails.
    in->ownership = 0;
    attach(&in->stream, nullptr, 0);
    if (!PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, &buffer, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "serialization buffer used for filtering");
        return 0;
    }
    return 1;
}

// Returns 1 when passes holds a decision and 0 on failure, when passes is not to be used. Of the
// ways to a decision it takes the cheapest first: no evaluation at all, evaluation in place, the
// application's own sample, and last the serialized stream.
int PRESWriterHistoryDriver_evaluateFilter(PRESWriterHistoryDriver *d, int *passes,
                                           PAVO_WriterHistory_Sample *sample,
                                           const PRESWriterHistoryDriverFilterPolicy *policy,
                                           REDAWorker *worker) {
    // A sample without flag 0x04 has no payload path to follow and passes without its filter being
    // called.
    if ((sample->generatorSample.flags & 0x04) == 0) {
        *passes = 1;
        return 1;
    }
    const bool serializedPath =
        policy->canEvaluateSerialized && PRESWriterHistoryDriver_filterOnSerializeData(d);
    // An in-place attempt that does not succeed is not an error; the general route below then
    // decides.
    if (filtersInPlace(d, policy) && evaluateFilterInPlace(d, sample, policy, passes)) {
        return 1;
    }
    PRESFilterSampleInfo info;
    const bool stored = hasSerializedData(d, sample);
    // Without stored data the evaluation works from the application's
    // sample, lent by the listener.
    void *userData = nullptr;
    // Data already stored is preferred over asking the listener. A filter that needs serialized
    // input also skips this, since the stream function borrows the sample itself when it has to
    // serialize.
    if (!stored && !serializedPath) {
        userData = requestData(d, sample);
        // With no data to judge, the sample passes: it is sent rather than silently dropped.
        if (userData == nullptr) {
            *passes = 1;
            return 1;
        }
        *passes =
            policy->evaluate != nullptr &&
                    policy->evaluate(policy->classWord, policy->filterData, policy->compiledData,
                                     userData, filterSampleInfo(d, sample, policy, &info)) != 0
                ? 1
                : 0;
        // Returned only after the filter has run, because the filter reads the lent sample
        // directly.
        returnData(d, sample, userData);
        return 1;
    }
    if (serializedPath && !d->hasCdrEncapsulation) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "CDR encapsulation support is required to filter on serialized data");
        return 0;
    }
    // Both read the stored (or freshly serialized) form.
    PRESWriterHistoryDriverFilterStream fs;
    if (!PRESWriterHistoryDriver_getSerializedSampleStreamForFilter(d, &fs, sample, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "serialized sample stream for filter");
        return 0;
    }
    MOXCdrStream *s = &fs.stream;
    // From here the stream may own a buffer, so failures are noted in ok instead of returning, and
    // every path reaches the return call at the end.
    int ok = 1;
    if (s->buffer == nullptr) {
        *passes = 1;
    } else if (serializedPath) {
        // The encapsulation header is big endian whatever order the payload uses. Reading both
        // 16-bit halves also proves that the 4 bytes skipped below exist.
        pavo::ByteReader r(s->buffer, s->bufferLength, pavo::ByteOrder::Big);
        const uint16_t id = r.readU16BE();
        (void)r.readU16BE();
        const int order = cdrOrderOfId(id);
        if (!r.ok() || order < 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "%s",
                                      "deserialize encapsulation");
            ok = 0;
        } else {
            // The order named by the header replaces the one taken from the sample's flags.
            setOrder(s, order == 1);
            s->currentPosition = s->buffer + 4;
            // CDR alignment counts from the first byte after the header. An 8-aligned value at
            // payload offset 8 lies at buffer + 12, so aligning from the buffer's start would
            // misplace it.
            s->alignBase = s->buffer + 4;
            *passes = policy->evaluateOnSerialized != nullptr &&
                              policy->evaluateOnSerialized(
                                  policy->classWord, policy->filterData, policy->compiledData, s,
                                  filterSampleInfo(d, sample, policy, &info)) != 0
                          ? 1
                          : 0;
        }
    } else {
        const PRESTypePlugin *tp = d->typePlugin;
        // Created on first need and kept in the driver, so later evaluations reuse one sample. The
        // filter may only use it during its call, since the next evaluation overwrites it.
        if (d->filterSample == nullptr && tp->createSample != nullptr) {
            d->filterSample = tp->createSample(d->typePluginEndpointData);
        }
        if (d->filterSample == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "shared sample to deserialize data");
            ok = 0;
        } else {
            // Runs before each deserialization, so the shared sample is readied again after
            // whatever the previous one left in it.
            if (tp->prepareSampleForReuse != nullptr) {
                tp->prepareSampleForReuse(d->typePluginEndpointData, d->filterSample, 1);
            }
            // A local copy of the pointer, because deserialize takes its address. The driver's own
            // pointer stays the one that is evaluated and reused.
            void *target = d->filterSample;
            int drop = 0;
            MOXCdrStream_resetPosition(s);
            if (tp->deserialize == nullptr ||
                !tp->deserialize(d->typePluginEndpointData, &target, &drop, s, 1, 1,
                                 d->property.serializationParameter)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                          "%s of topic \"%s\" and type \"%s\"\n", "sample",
                                          d->property.topicName, d->property.typeName);
                ok = 0;
            } else {
                *passes = policy->evaluate != nullptr &&
                                  policy->evaluate(policy->classWord, policy->filterData,
                                                   policy->compiledData, d->filterSample,
                                                   filterSampleInfo(d, sample, policy, &info)) != 0
                              ? 1
                              : 0;
            }
        }
    }
    // A buffer that cannot be returned turns the whole call into a failure, even if passes was
    // already set.
    if (!PRESWriterHistoryDriver_returnSerializedSampleStreamForFilter(d, &fs, sample, worker)) {
        ok = 0;
    }
    return ok;
}

void PRESWriterHistoryDriver_updateFilterStatus(PRESWriterHistoryDriver *d,
                                                PAVO_WriterHistory_Sample *sample,
                                                const COMMENDFilterStatus *status) {
    // Without per-sample status there is nothing to update. The same flag guards invalidateIndex,
    // so the two agree on whether results are stored.
    if (d->keepSampleFilterStatus) {
        (void)COMMENDFilterStatus_copy(&sample->filterStatus, status);
    }
}

// Marks one index as having no stored result in the write samples of the listed sessions, so an
// old outcome is not taken for a current one. sessionIds must hold sessionCount entries.
void PRESWriterHistoryDriver_invalidateIndex(PRESWriterHistoryDriver *d, int32_t index,
                                             int sessionCount, const int32_t *sessionIds,
                                             REDAWorker *worker) {
    if (!d->keepSampleFilterStatus || index < 0) {
        return;
    }
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    for (int i = 0; i < sessionCount; ++i) {
        const int32_t session = sessionIds[i];
        if (pl->beginSampleIteration(pl, d->_whHnd, session, nullptr) != 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "begin_sample_iteration");
        }
        for (;;) {
            PAVO_WriterHistory_Sample *sample = nullptr;
            const int rc = pl->nextSample(pl, &sample, d->_whHnd, session);
            // Running out of samples is the normal end of a session and is kept apart from real
            // errors. An error closes the open iteration and abandons the remaining sessions.
            if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "next_sample");
                (void)pl->endSampleIteration(pl, d->_whHnd, session);
                return;
            }
            if (rc != 0 || sample == nullptr) {
                break;
            }
            // Samples of other kinds keep their status as it is.
            if (sample->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
                setIndexInvalid(&sample->filterStatus, index);
            }
        }
        if (pl->endSampleIteration(pl, d->_whHnd, session) != 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "end_sample_iteration");
        }
    }
    (void)worker;
}

// Returns 0 when there is no pool or it has no node left, and the list is then unchanged. No
// search for the reader is made, so adding it twice gives two nodes that have to be removed
// separately.
int PRESWriterHistoryDriver_addReaderToInstanceList(PRESWriterHistoryDriver *d,
                                                    REDAInlineList *list,
                                                    const REDAWeakReference *reader, REDAWorker *) {
    auto *node = d->keyOnlyFilteredReaderPool != nullptr
                     ? static_cast<REDAInlineListWRNode *>(
                           REDAFastBufferPool_getBufferWithSize(d->keyOnlyFilteredReaderPool, -1))
                     : nullptr;
    if (node == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "filtered reader node");
        return 0;
    }
    *node = REDAInlineListWRNode{};
    // The node holds its own copy of the reference, so the caller's may go away after the call.
    node->weakReference = *reader;
    REDAInlineList_addNodeToFrontEA(list, &node->node);
    return 1;
}

void PRESWriterHistoryDriver_removeReaderFromInstanceList(PRESWriterHistoryDriver *d,
                                                          REDAInlineList *list,
                                                          REDAInlineListWRNode *node) {
    // The list pointer in the node guards against a wrong list and against a node that is no
    // longer linked, both of which are ignored.
    if (d->keyOnlyFilteredReaderPool == nullptr || node == nullptr || node->node.list != list) {
        return;
    }
    // Unlinking needs the node's links, so it comes before the node is cleared, and the node goes
    // back to the pool last.
    REDAInlineList_removeNodeEA(list, &node->node);
    *node = REDAInlineListWRNode{};
    REDAFastBufferPool_returnBuffer(d->keyOnlyFilteredReaderPool, node);
}

void PRESWriterHistoryDriver_resetFilteredReaderList(PRESWriterHistoryDriver *d,
                                                     REDAInlineList *list) {
    // Also keeps the loop below from running forever: without a pool the remove function does
    // nothing, so the first node would stay first.
    if (d->keyOnlyFilteredReaderPool == nullptr) {
        return;
    }
    while (REDAInlineListNode *n = REDAInlineList_getFirst(list)) {
        PRESWriterHistoryDriver_removeReaderFromInstanceList(
            d, list, reinterpret_cast<REDAInlineListWRNode *>(n));
    }
}

int PRESWriterHistoryDriver_addFilteredReaderToInstance(PRESWriterHistoryDriver *d,
                                                        PAVO_WriterHistory_Instance *instance,
                                                        const REDAWeakReference *reader,
                                                        REDAWorker *worker) {
    return PRESWriterHistoryDriver_addReaderToInstanceList(d, &instance->filteredReaderList, reader,
                                                           worker);
}

// Uses a different list from addFilteredReaderToInstance but the same pool, so both kinds of entry
// draw on one supply of nodes.
int PRESWriterHistoryDriver_addFilteredOutAppAckReaderToInstance(
    PRESWriterHistoryDriver *d, PAVO_WriterHistory_Instance *instance,
    const REDAWeakReference *reader, REDAWorker *worker) {
    return PRESWriterHistoryDriver_addReaderToInstanceList(
        d, &instance->filteredOutAppAckReaderList, reader, worker);
}

void PRESWriterHistoryDriver_removeFilteredReaderFromInstance(PRESWriterHistoryDriver *d,
                                                              PAVO_WriterHistory_Instance *instance,
                                                              REDAInlineListWRNode *node) {
    PRESWriterHistoryDriver_removeReaderFromInstanceList(d, &instance->filteredReaderList, node);
}

// The node must come from this list; one from filteredReaderList is left in place by the check in
// the shared remove function.
void PRESWriterHistoryDriver_removeFilteredOutAppAckReaderFromInstance(
    PRESWriterHistoryDriver *d, PAVO_WriterHistory_Instance *instance, REDAInlineListWRNode *node) {
    PRESWriterHistoryDriver_removeReaderFromInstanceList(d, &instance->filteredOutAppAckReaderList,
                                                         node);
}

void PRESWriterHistoryDriver_resetFilteredReaderLists(PRESWriterHistoryDriver *d,
                                                      PAVO_WriterHistory_Instance *instance) {
    PRESWriterHistoryDriver_resetFilteredReaderList(d, &instance->filteredOutAppAckReaderList);
    PRESWriterHistoryDriver_resetFilteredReaderList(d, &instance->filteredReaderList);
    // The epoch is reset together with the lists, so the instance starts again with no readers
    // recorded and an epoch of 0.
    instance->filterEpoch = 0;
}

} // extern "C"
