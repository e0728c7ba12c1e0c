// The open batch: a new batch sample's encapsulations, appending samples
// to it (their bodies, their sample-info entries and their groups), the
// plugin's batch callbacks, flush, and coherent changes.
#include <cstdint>
#include <cstring>

#include "cdr/streamBounds.hpp"
#include "mig/mig_rtps.h"
#include "osapi/osapi_compression.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_parameterList.h"
#include "pres/pres_participant.h"
#include "pres/pres_psOriginalWriterInfo.h"
#include "reda/sequenceNumber.hpp"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "xcdr/xcdr_stream.h"

using namespace pavo::pres::whd;

namespace {

// Sample-info entry flags.
constexpr uint8_t kInfoTimestamp = 0x01, kInfoQos = 0x02, kInfoOffset = 0x04, kInfoData = 0x08,
                  kInfoRemoved = 0x10, kInfoKey = 0x20;
constexpr int kOk = PAVO_WRITER_HISTORY_RETCODE_OK;
constexpr int kError = PAVO_WRITER_HISTORY_RETCODE_ERROR;
// The one code that undoAppend turns into a flush request; other failures are reported as errors.
constexpr int kDoesNotFit = PAVO_WRITER_HISTORY_RETCODE_SAMPLE_DOES_NOT_FIT_IN_BATCH;

// endian and needByteSwap have to change together: a stale swap flag would write values in the
// previous order.
void setOrder(MOXCdrStream *s, bool little) {
    s->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

// Puts a stream on a buffer and makes the buffer's start its alignment origin, so padding depends
// on the distance from there and not on the memory address.
void setStreamOn(MOXCdrStream *s, char *buffer, uint32_t capacity) {
    MOXCdrStream_setBuffer(s, buffer, capacity);
    s->alignBase = buffer;
}

bool littleOf(const PAVO_WriterHistory_Sample *b) {
    return (b->generatorSample.flags & 0x01) != 0;
}

// Batch info e of a batch sample: its sample-info area and size.
REDABuffer *batchInfo(PAVO_WriterHistory_Sample *b, int32_t e) {
    // With a sample-info list the encapsulation indexes it; without one there is just the inline
    // buffer for encapsulation 0. Other indexes give null, which callers have to test.
    MIGGeneratorSample &g = b->generatorSample;
    if (g.sampleInfoList != nullptr) {
        return &g.sampleInfoList[e];
    }
    return e == 0 ? &g.sampleInfo : nullptr;
}

// Looks for the sample among the open batches first. A sample that is not there falls back to its
// own sessionIndex, and an index out of range becomes 0, so the result can index the per-session
// arrays.
int32_t sessionOf(const PRESWriterHistoryDriver *d, const PAVO_WriterHistory_Sample *b) {
    for (int32_t s = 0; d->batchSamples != nullptr && s < d->sessionCount; ++s) {
        if (d->batchSamples[s] == b) {
            return s;
        }
    }
    return b->sessionIndex >= 0 && b->sessionIndex < d->sessionCount ? b->sessionIndex : 0;
}

using pavo::reda::snEqual;
using pavo::reda::snToInt64;

int *reasonOut(int *failReason, int &scratch) {
    return failReason != nullptr ? failReason : &scratch;
}

// 13 becomes 16, and 16 stays 16.
uint32_t roundUp4(uint32_t n) {
    return (n + 3u) & ~3u;
}

// Writes byte by byte, so the target needs no alignment. With little set, 0x01020304 is stored as
// 04 03 02 01, otherwise as 01 02 03 04.
void putU32(char *at, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>(little ? v >> (8 * i) : v >> (24 - 8 * i));
    }
}

// Time_t of RTPS: the largest seconds and the infinite time have their
// own forms.
void rtpsTime(const MOXNtpTime &t, uint32_t &sec, uint32_t &frac) {
    // Seconds of -1 with a fraction of 0 or all ones are written as the infinite time. Other times
    // beyond 0xFFFFFFFE seconds get the fraction 0xFFFFFFFE, which keeps them apart from infinite
    // on the wire.
    if (t.sec == -1 && (t.frac == 0xFFFFFFFFu || t.frac == 0)) {
        sec = 0xFFFFFFFFu;
        frac = 0xFFFFFFFFu;
    } else if (t.sec > 0xFFFFFFFELL) {
        sec = 0xFFFFFFFFu;
        frac = 0xFFFFFFFEu;
    } else {
        sec = static_cast<uint32_t>(t.sec);
        frac = t.frac;
    }
}

// A time whose seconds have reached the limit stays at the top value instead of wrapping, so
// adding an infinite resolution gives a bound that no ordinary timestamp exceeds.
MOXNtpTime ntpPlus(const MOXNtpTime &a, const MOXNtpTime &b) {
    if (a.sec >= 0xFFFFFFFFLL || b.sec >= 0xFFFFFFFFLL) {
        return MOXNtpTime{0xFFFFFFFFLL, 0xFFFFFFFFu};
    }
    const uint64_t frac = uint64_t{a.frac} + b.frac;
    return MOXNtpTime{a.sec + b.sec + static_cast<int64_t>(frac >> 32),
                      static_cast<uint32_t>(frac)};
}

// This adapter and the two below have the signature serializeNonPrimitiveParameter calls. They
// pass on the value and the stream and ignore the other arguments.
int keyHashValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtpsKeyHash_serialize(nullptr, static_cast<const MIGRtpsKeyHash *>(v), s);
}
int statusInfoValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtpsStatusInfo_serialize(nullptr, static_cast<const MIGRtpsStatusInfo *>(v), s);
}
int sequenceNumberValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtps_serializeSequenceNumber(nullptr, static_cast<const REDASequenceNumber *>(v), s);
}

// Decides whether a sample's inline QoS carries the key hash. A keyless writer has none. An
// unregister carries it whatever the properties say, while writes and disposes each have a
// property that turns it off. The end of a coherent set falls to the default and carries none.
bool keyHashRule(const PRESWriterHistoryDriver *d, int32_t kind) {
    if (d->keyKind == 0) {
        return false;
    }
    switch (kind) {
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER:
        return true;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE:
        return d->property.disableInlineKeyHash == 0;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE:
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE:
        return d->property.disableInlineKeyHashInDispose == 0;
    default:
        return false;
    }
}

// One sample on its way into the batch.
struct Append {
    int32_t kind;
    const void *userData;
    const PAVO_WriterHistory_Instance *instance;
    // Borrowed from the driver's open group; its presence flags decide which parameters the entry
    // gets.
    PRESWriterHistoryDriverBatchSampleGroup *group;
    // Set by recordInfoAndTimestamp when the sample needs a time of its own rather than the
    // batch's.
    bool withTimestamp;
    MOXNtpTime timestamp;
    // The local virtual writer's next number, even when the sample records another original
    // writer. A gap after the previous sample's number is written as an offset.
    REDASequenceNumber virtualSn;
    PRESOriginalWriterInfo original;
    const PRESOriginalWriterInfo *related;
    const PRESWriterHistoryDriverWriteParams *params;
};

// The entry's inline QoS: its own order, then the sentinel.
bool writeEntryQos(PRESWriterHistoryDriver *d, MOXCdrStream *s, const Append &a) {
    const PRESWriterHistoryDriverBatchSampleGroup &g = *a.group;
    const PRESWriterHistoryDriverWriteParams *p = a.params;
    void *ep = d->typePluginEndpointData;
    // Writes one parameter under its id. The calls below follow a fixed order, and the first
    // failure ends the entry, so the caller drops the whole sample.
    auto param = [&](uint16_t id, const void *value, MOXCdrStreamSerializeFunction f) {
        return PRESTypePlugin_serializeNonPrimitiveParameter(s, value, f, id, 0, 0, 0, ep,
                                                             nullptr) != 0;
    };
    const auto guid = bigEndianGuidValue;
    if (g.keyHashNeeded && !param(0x0070, &g.keyHash, keyHashValue)) {
        return false;
    }
    if (g.hasOriginalWriterInfo &&
        !param(0x0061, &a.original, PRESPsService_serializeOriginalWriterInfo)) {
        return false;
    }
    // The pointer is tested besides the group's flag, because the flag describes the group while
    // the value comes with this sample.
    if (g.hasRelatedOriginalWriterInfo && a.related != nullptr &&
        !param(0x800F, a.related, PRESPsService_serializeOriginalWriterInfo)) {
        return false;
    }
    const MIGRtpsStatusInfo status = g.statusInfo;
    if (status != 0 && !param(0x0071, &status, statusInfoValue)) {
        return false;
    }
    if (p != nullptr) {
        if ((g.hasRelatedReaderGuid && !param(0x8010, &p->relatedReaderGuid, guid)) ||
            (g.hasSourceGuid && !param(0x8011, &p->sourceGuid, guid)) ||
            (g.hasRelatedSourceGuid && !param(0x8012, &p->relatedSourceGuid, guid)) ||
            (g.hasRelatedEpoch && !param(0x8020, &p->relatedEpoch, sequenceNumberValue))) {
            return false;
        }
    }
    // The sentinel has id 1 and length 0. finalizeSampleInBatch reads parameters until it meets
    // this id, so an entry with the QoS flag has to end with it.
    const uint16_t id = 0x0001, length = 0;
    return MOXCdrStream_serializeUnsignedShort(s, &id) != 0 &&
           MOXCdrStream_serializeUnsignedShort(s, &length) != 0;
}

// The first encapsulation's entry, written with the session's stream.
bool writeEntry(PRESWriterHistoryDriver *d, MOXCdrStream *s, const Append &a, uint8_t flags,
                unsigned char pad, uint32_t length, uint32_t snOffset) {
    // The pad count reaches the first entry only when the property flag is set; otherwise the
    // octet is 0.
    const uint8_t padWord = (d->property.flags & 0x8) != 0 ? pad : 0;
    // Counts the bytes between this field and the inline QoS: 4 for the length, 8 more with a
    // timestamp and 4 more with an offset, so 16 with both. finalizeSampleInBatch skips exactly
    // this many, so a new field placed before the QoS must be added here too.
    const uint16_t toQos = static_cast<uint16_t>(4 + ((flags & kInfoTimestamp) != 0 ? 8 : 0) +
                                                 ((flags & kInfoOffset) != 0 ? 4 : 0));
    if (!MOXCdrStream_serializeOctet(s, &padWord) || !MOXCdrStream_serializeOctet(s, &flags) ||
        !MOXCdrStream_serializeUnsignedShort(s, &toQos) ||
        !MOXCdrStream_serializeUnsignedLong(s, &length)) {
        return false;
    }
    if ((flags & kInfoTimestamp) != 0) {
        uint32_t sec = 0, frac = 0;
        rtpsTime(a.timestamp, sec, frac);
        if (!MOXCdrStream_serializeUnsignedLong(s, &sec) ||
            !MOXCdrStream_serializeUnsignedLong(s, &frac)) {
            return false;
        }
    }
    if ((flags & kInfoOffset) != 0 && !MOXCdrStream_serializeUnsignedLong(s, &snOffset)) {
        return false;
    }
    return (flags & kInfoQos) == 0 || writeEntryQos(d, s, a);
}

// A scratch buffer of a compressed batch, given back on every path.
struct Scratch {
    PRESWriterHistoryDriver *d;
    REDABuffer buffer{0, nullptr};
    // Runs on each return of initializeSampleInBatch, including the early refusals. A null pointer
    // means no buffer was taken.
    ~Scratch() {
        if (buffer.pointer != nullptr) {
            (void)PRESWriterHistoryDriver_returnCompressionBatchSerializationBuffer(d, &buffer);
        }
    }
};

// Saves what an append changes in a session and can be rewound: buffer descriptors, stream
// positions, counts, numbers and priority. The bytes are not copied, because moving the positions
// back is enough for the next sample to overwrite them. What a compression stream has swallowed is
// not covered.
void takeSnapshot(PRESWriterHistoryDriver *d, int32_t session) {
    PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[session];
    PAVO_WriterHistory_Sample *b = d->batchSamples[session];
    st.snapshotPriority = b->priority;
    st.snapshotSampleCount = st.sampleCount;
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        st.snapshotSerializedData[e] = b->generatorSample.serializedData[e].buffer;
        const REDABuffer *info = batchInfo(b, e);
        st.snapshotBatchInfo[e] = info != nullptr ? *info : REDABuffer{0, nullptr};
        st.snapshotPositions[e] = st.streams[e]->currentPosition;
    }
    st.snapshotSampleInfoPosition = st.sampleInfoStream.currentPosition;
    st.snapshotLastVirtualSn = st.lastVirtualSn;
    st.snapshotLastSn = st.lastSn;
}

// The counterpart of takeSnapshot for the same session, which must have been taken first. The
// sample's own batchStatus gets the old virtual number too, since closeBatch reads it from there.
// lastSampleInfo is left as it is, because a later successful append sets it before updateBatches
// reads the size.
void restoreSnapshot(PRESWriterHistoryDriver *d, int32_t session) {
    PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[session];
    PAVO_WriterHistory_Sample *b = d->batchSamples[session];
    b->priority = st.snapshotPriority;
    st.sampleCount = st.snapshotSampleCount;
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        b->generatorSample.serializedData[e].buffer = st.snapshotSerializedData[e];
        if (REDABuffer *info = batchInfo(b, e)) {
            *info = st.snapshotBatchInfo[e];
        }
        st.streams[e]->currentPosition = st.snapshotPositions[e];
    }
    st.sampleInfoStream.currentPosition = st.snapshotSampleInfoPosition;
    st.lastVirtualSn = st.snapshotLastVirtualSn;
    st.lastSn = st.snapshotLastSn;
    if (b->batchStatus != nullptr) {
        b->batchStatus->lastVirtualSn = st.lastVirtualSn;
    }
}

// One session's append: 0, 2 (error) or 12 (does not fit). On a compressed
// batch the bodies go into the compression streams last, once everything
// that can refuse the sample has passed: a stream cannot give bytes back,
// so what would refuse the sample only after that (the data limit on the
// compressed bytes, the message size) keeps it and reports the batch full.
// With checkOnly, a compressed batch's streams take nothing: the caller
// learns whether the sample would be refused before any stream took it.
int initializeSampleInBatch(PRESWriterHistoryDriver *d, int32_t session, const Append &a,
                            bool *full, REDAWorker *worker, bool checkOnly = false) {
    // The batch must already be open in this session, as neither pointer is tested. On a failure
    // the streams and lengths may be partly advanced, so the caller has to take a snapshot before
    // the call and restore it afterwards.
    PAVO_WriterHistory_Sample *b = d->batchSamples[session];
    PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[session];
    const PRESWriterHistoryDriverBatchSampleGroup &group = *a.group;
    const bool little = littleOf(b);
    const bool withBody = (group.sampleInfoFlags & kInfoData) != 0;
    const bool withKey = (group.sampleInfoFlags & kInfoKey) != 0;
    const bool compressed = st.compressed != 0;
    uint8_t flags = group.sampleInfoFlags;
    uint32_t snOffset = 0;
    // The previous virtual number plus one is implied, so only a gap is written. After number 7,
    // number 8 needs nothing, while 10 sets the offset flag with the value 3. The first sample
    // needs no offset because the batch's own virtual number names it.
    if (st.sampleCount > 0) {
        const int64_t diff = snToInt64(a.virtualSn) - snToInt64(st.lastVirtualSn);
        if (diff > 1) {
            flags |= kInfoOffset;
            snOffset = static_cast<uint32_t>(diff);
        }
    }
    if (a.withTimestamp) {
        flags |= kInfoTimestamp;
    }
    // A compressed batch (at most PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX
    // encapsulations, initializeBatchSample) serializes every encapsulation
    // into its own part of one scratch buffer.
    Scratch scratch{d};
    // scratchAt holds where each part starts, plus one last element for the total, so the
    // difference of two neighbours is the size of a part.
    int64_t scratchAt[PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX + 1] = {};
    uint32_t scratchLength[PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX] = {};
    if (compressed && (withBody || withKey)) {
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            // The same part takes either a serialized sample or a key, so the larger of the two
            // sizes counts. It is rounded up to 8: with room for 100 bytes each, two
            // encapsulations get the offsets 0 and 104 and a total of 208.
            const int64_t room = d->largestSampleSize > d->instanceKeyDataSize[e].size
                                     ? d->largestSampleSize
                                     : d->instanceKeyDataSize[e].size;
            scratchAt[e + 1] = scratchAt[e] + ((room + 7) & ~int64_t{7});
        }
        const int64_t total = scratchAt[d->encapsulationCount];
        if (total > INT32_MAX || !PRESWriterHistoryDriver_getCompressionBatchSerializationBuffer(
                                     d, &scratch.buffer, static_cast<int32_t>(total), worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Batch buffer for transformation sample");
            return kError;
        }
    }
    // Where the first encapsulation's entry begins; the loop copies the others from it, which is
    // why encapsulation 0 has to come first.
    char *firstEntry = nullptr;
    uint32_t entrySize = 0;
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        MIGGeneratorSerializedData &entry = b->generatorSample.serializedData[e];
        MOXCdrStream *s = st.streams[e];
        unsigned char pad = 0;
        uint32_t length = 0;
        // 1.1, 1.2.
        if (withBody || withKey) {
            MOXCdrStream scratchStream;
            MOXCdrStream_init(&scratchStream);
            // Bodies go straight into the batch unless it is compressed. In that case they go into
            // the scratch part first, whose stream has the batch's byte order and its own
            // alignment origin.
            MOXCdrStream *w = s;
            if (compressed) {
                setStreamOn(&scratchStream, scratch.buffer.pointer + scratchAt[e],
                            static_cast<uint32_t>(scratchAt[e + 1] - scratchAt[e]));
                setOrder(&scratchStream, little);
                w = &scratchStream;
            }
            char *start = w->currentPosition;
            if (withKey) {
                const REDABuffer *key = a.instance != nullptr && a.instance->keyData != nullptr
                                            ? &a.instance->keyData[e]
                                            : nullptr;
                if (key == nullptr || key->pointer == nullptr || key->length < 4) {
                    return kDoesNotFit;
                }
                // The stored key starts with a 4-byte header that the batch must not repeat for
                // each sample: of a 24-byte key, the last 20 bytes are copied.
                const uint32_t body = static_cast<uint32_t>(key->length) - 4;
                if (!pavo::cdr::hasRoom(w, body)) {
                    return kDoesNotFit;
                }
                std::memcpy(w->currentPosition, key->pointer + 4, body);
                w->currentPosition += body;
                const auto options = static_cast<unsigned char>(key->pointer[3]);
                // Takes the pad count from the last byte of the key's header. If bits 2 to 4 are
                // set in part, the count sits in bits 5 and 6, else in bits 0 and 1: 0x03 gives 3,
                // and 0x44 gives 2.
                pad = ((options >> 2) & 0x7) != 0 ? (options >> 5) & 0x3 : options & 0x3;
            } else {
                // A serializer that fails is reported as a lack of room, which leads to a flush
                // request rather than an error.
                if (d->typePlugin->serialize(d->typePluginEndpointData, a.userData, w, 0,
                                             d->encapsulations[e].id, 1,
                                             d->property.serializationParameter) == 0) {
                    return kDoesNotFit;
                }
                // Pads the body so that the next one starts on a 4-byte boundary. A body of 13
                // bytes from an aligned start gets 3 pad bytes. The length taken below includes
                // them, so the pad octet is what tells a reader where the data ends.
                const uint64_t padding = pavo::cdr::paddingAt(w, 4);
                if (!pavo::cdr::pad(w, padding, true)) {
                    return kDoesNotFit;
                }
                pad = static_cast<unsigned char>(padding);
            }
            length = static_cast<uint32_t>(w->currentPosition - start);
            // 1.3 (a compressed batch's streams take the bodies below).
            if (!compressed) {
                entry.buffer.length += static_cast<int32_t>(length);
            } else {
                scratchLength[e] = length;
            }
        }
        // 1.4.
        if (!compressed && st.sampleCount > 0 && d->currentMaxBatchDataBytes != -1 &&
            entry.buffer.length - 4 > d->currentMaxBatchDataBytes) {
            return kDoesNotFit;
        }
        // 1.5.
        REDABuffer *info = batchInfo(b, e);
        if (info == nullptr || info->pointer == nullptr) {
            return kError;
        }
        if (e == 0) {
            MOXCdrStream *is = &st.sampleInfoStream;
            firstEntry = is->currentPosition;
            if (!writeEntry(d, is, a, flags, pad, length, snOffset)) {
                return kDoesNotFit;
            }
            entrySize = static_cast<uint32_t>(is->currentPosition - firstEntry);
        } else {
            // The first entry is bounded by its stream's capacity; the copies are made without a
            // stream and need this check.
            if (int64_t{info->length} + entrySize > d->maxBatchMetaDataSize) {
                return kDoesNotFit;
            }
            char *copy = info->pointer + info->length;
            // The entries of the encapsulations differ in two fields, the pad octet at offset 0
            // and the length at offset 4. Both are overwritten in the copy. Their equal size keeps
            // an entry at the same offset in each area, which finalizeSampleInBatch relies on.
            std::memmove(copy, firstEntry, entrySize);
            copy[0] = static_cast<char>(pad);
            putU32(copy + 4, length, little);
        }
        info->length += static_cast<int32_t>(entrySize);
        // The limit on sample-info bytes also spares the first sample of a batch.
        if (st.sampleCount > 0 && d->property.batch.maxMetaDataBytes != -1 &&
            info->length > d->property.batch.maxMetaDataBytes) {
            return kDoesNotFit;
        }
    }
    // 1.3 and 1.4 of a compressed batch. A stream cannot give back a body it
    // took, so every stream must have room for its body, compressed at the
    // worst, before any of them takes one: a stream that refused after an
    // earlier one took the body would leave that one a sample the batch
    // does not carry.
    const bool fed = compressed && (withBody || withKey);
    // Asks for the worst-case growth of the body and compares it with what is left of the output
    // area.
    for (int32_t e = 0; fed && e < d->encapsulationCount; ++e) {
        const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
        uint32_t overhead = 0;
        if (cp->getStreamMaxOverhead == nullptr ||
            cp->getStreamMaxOverhead(cp, &overhead, scratchLength[e], 1) !=
                MOX_OSAPI_COMPRESSION_RETCODE_OK) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "compression overhead");
            return kError;
        }
        // The stream's output begins 8 bytes into the buffer, so those are not its own. With 1000
        // output bytes and a buffer length of 608, used is 600 and room is 400; a body of 380 with
        // an overhead of 30 is refused.
        const int64_t used = int64_t{b->generatorSample.serializedData[e].buffer.length} - 8;
        const int64_t room =
            int64_t{d->compressionStreamProperties[session * d->encapsulationCount + e]
                        .output.outputLength} -
            used;
        if (int64_t{scratchLength[e]} + overhead > room) {
            return kDoesNotFit;
        }
    }
    for (int32_t e = 0; fed && !checkOnly && e < d->encapsulationCount; ++e) {
        MIGGeneratorSerializedData &entry = b->generatorSample.serializedData[e];
        const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
        uint32_t written = 0;
        const int rc = cp->writeBytes(cp, &written, d->compressionStreams[session][e],
                                      scratch.buffer.pointer + scratchAt[e], scratchLength[e]);
        if (rc == MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE) {
            return kDoesNotFit;
        }
        if (rc != MOX_OSAPI_COMPRESSION_RETCODE_OK) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "Serialized sample in compressed stream\n");
            return kError;
        }
        // This length is an estimate that serves the limits below; flush replaces it with the
        // total that flushStream reports.
        entry.buffer.length += static_cast<int32_t>(written);
        if (st.sampleCount > 0 && d->currentMaxBatchDataBytes != -1 &&
            entry.buffer.length - 4 > d->currentMaxBatchDataBytes) {
            *full = true;
        }
    }
    // updateBatches adds this size to the group's byte count after the append has succeeded.
    st.lastSampleInfo = firstEntry;
    st.lastSampleInfoSize = static_cast<int32_t>(entrySize);
    st.lastVirtualSn = a.virtualSn;
    if (b->batchStatus != nullptr) {
        b->batchStatus->lastVirtualSn = a.virtualSn;
    }
    // The largest payload and the largest sample-info area, plus the fixed overhead, have to fit
    // the smallest message. With a maximum of 1500, a payload of 1300, an overhead of 100 and
    // infos of 120 the sum is 1520 and the test fails. Unlike the byte limits above, it also
    // applies to the first sample.
    const PRESWriterHistoryDriverMessageOverhead *o = d->property.messageOverhead;
    if (o != nullptr && o->smallestMaxMessageSize > 0) {
        int64_t payload = 0, infos = 0;
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            const int32_t l = b->generatorSample.serializedData[e].buffer.length;
            payload = l > payload ? l : payload;
            const REDABuffer *info = batchInfo(b, e);
            infos = info != nullptr && info->length > infos ? info->length : infos;
        }
        if (o->smallestMaxMessageSize < payload + d->batchFixedOverhead + infos) {
            // The streams have not taken a compressed body yet, or there was none, so the sample
            // can still be refused and rolled back.
            if (!fed) {
                return kDoesNotFit;
            }
            *full = true;
        }
    }
    return kOk;
}

// The counts are compared first, which bounds the memcmp. The ids must match in order as well, and
// chooseSessions sorts a filtered list for that reason.
bool sameSessions(const PRESWriterHistoryDriverBatchSampleGroup &g,
                  const PRESWriterHistoryDriver *d) {
    return g.sessionCount == d->sampleSessionCount &&
           std::memcmp(g.sessionIds, d->sampleSessionIds,
                       sizeof(int32_t) * static_cast<size_t>(g.sessionCount)) == 0;
}

// A group describes its samples once: kind, sessions, key hash, the optional parameters present
// and the extra status bits. A sample that differs in one of them needs another group. The extra
// bits are read back from the upper half of statusInfo, where getBatchSampleGroup put them.
bool sameShape(const PRESWriterHistoryDriverBatchSampleGroup &g, const PRESWriterHistoryDriver *d,
               const MIGRtpsKeyHash &keyHash, int32_t kind, const int (&presence)[6],
               uint16_t extra) {
    return g.kind == kind && sameSessions(g, d) && g.keyHash.length == keyHash.length &&
           std::memcmp(g.keyHash.value, keyHash.value, sizeof keyHash.value) == 0 &&
           g.hasOriginalWriterInfo == presence[0] &&
           g.hasRelatedOriginalWriterInfo == presence[1] && g.hasSourceGuid == presence[2] &&
           g.hasRelatedSourceGuid == presence[3] && g.hasRelatedReaderGuid == presence[4] &&
           g.hasRelatedEpoch == presence[5] && (g.statusInfo >> 16) == extra;
}

// Moves the open group to the back of the closed list, which owns it from then on. Adding at the
// back keeps the groups in the order of their samples, and flush hands them to the history in that
// order.
void closeOpenGroup(PRESWriterHistoryDriver *d) {
    if (d->openGroup != nullptr) {
        REDAInlineList_addNodeToBackEA(&d->closedGroups, &d->openGroup->node);
        ++d->closedGroupCount;
        d->openGroup = nullptr;
    }
}

// Without a clock this returns false and leaves *out as it was, so the caller's initial value
// stands.
bool readTime(MOXClock *clock, MOXNtpTime *out) {
    return clock != nullptr && clock->getTime(clock, out) != 0;
}

} // namespace

namespace pavo::pres::whd {

// Prepares a new batch sample in one session: headers, streams, counters and the fields common to
// the whole batch. openBatch causes this call through the history and names the session in
// openingBatchSession; otherwise sessionOf finds it. The sample counts as open once the last step
// has stored it in batchSamples.
int initializeBatchSample(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample,
                          bool little, REDAWorker *) {
    const int32_t session =
        d->openingBatchSession >= 0 ? d->openingBatchSession : sessionOf(d, sample);
    if (!d->property.batch.enable || d->batchStatus == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "batching writer");
        return kError;
    }
    PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[session];
    MIGGeneratorSample &g = sample->generatorSample;
    const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
    // A plugin without streams (bzip2) leaves batches as they are.
    bool compress = cp != nullptr && d->compressionStreams != nullptr &&
                    d->compressionStreams[session] != nullptr &&
                    PRESWriterHistoryDriver_isCompressionNeeded(d, 0, sample->kind) != 0;
    // Appending uses local arrays of this many elements, so a writer with more encapsulations gets
    // uncompressed batches.
    compress = compress && d->encapsulationCount <= PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX;
    // One missing stream turns compression off for the whole batch, since st.compressed covers its
    // encapsulations together.
    for (int32_t e = 0; compress && e < d->encapsulationCount; ++e) {
        compress = d->compressionStreams[session][e] != nullptr;
    }
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        REDABuffer *info = batchInfo(sample, e);
        MIGGeneratorSerializedData &entry = g.serializedData[e];
        // 12 bytes are the least that works with compression: 8 in front of the compressed output
        // and one 4-byte word of output.
        if (info == nullptr || info->pointer == nullptr || entry.buffer.pointer == nullptr ||
            entry.buffer.length < 12) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Batch buffers\n");
            return kError;
        }
        // The first word is kept free for the length of the sample infos, which closeBatch writes
        // when it is known.
        info->length = 4;
        // On entry buffer.length is the capacity; further down it becomes the number of bytes
        // used. The capacity has to be saved before that.
        const int32_t capacity = entry.buffer.length;
        MOXCdrStream *s = d->stream;
        setStreamOn(s, entry.buffer.pointer, static_cast<uint32_t>(capacity));
        setOrder(s, little);
        // The lowest bit of the id states the byte order, so it is replaced to match the batch:
        // 0x0006 becomes 0x0007 for little endian and stays 0x0006 for big endian.
        const uint16_t id =
            static_cast<uint16_t>((d->encapsulations[e].id & ~1u) | (little ? 1u : 0u));
        if (!MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(s, id, little ? 1 : 0)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                      "Encapsulation header\n");
            return kError;
        }
        // flush takes the id for the compression header from here, as it has to match the byte
        // order chosen at opening.
        if (sample->batchStatus != nullptr && e < PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX) {
            sample->batchStatus->encapsulationId[e] = id;
            sample->batchStatus->encapsulationOptions = 0;
            sample->batchStatus->compressed = compress ? 1 : 0;
        }
        // The bodies follow the header, which is their alignment origin.
        MOXCdrStream *a = st.streams[e];
        setStreamOn(a, entry.buffer.pointer + 4, static_cast<uint32_t>(capacity - 4));
        setOrder(a, little);
        entry.buffer.length = 4;
        if (compress) {
            MOXOsapiCompressionStreamProperty &p =
                d->compressionStreamProperties[session * d->encapsulationCount + e];
            p.level = d->property.compressionLevel;
            p.outputBuffer = reinterpret_cast<unsigned char *>(entry.buffer.pointer + 8);
            // The output area is cut to a multiple of 4, so the padding that flush adds to the
            // total still fits. A capacity of 1003 leaves 995 bytes after the header, cut to 992.
            p.output.outputLength = static_cast<uint32_t>(capacity - 8) & ~3u;
            if (cp->setStream == nullptr ||
                cp->setStream(cp, &d->compressionStreams[session][e], &p) != 0) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "set compression stream");
                return kError;
            }
            // The 4 bytes of the encapsulation header and the 4 after it are both reserved; flush
            // fills them through setCompressionHeader.
            entry.buffer.length = 8;
        }
    }
    REDABuffer *info0 = batchInfo(sample, 0);
    setStreamOn(
        &st.sampleInfoStream, info0->pointer + 4,
        static_cast<uint32_t>(d->maxBatchMetaDataSize > 4 ? d->maxBatchMetaDataSize - 4 : 0));
    setOrder(&st.sampleInfoStream, little);
    st.compressed = compress ? 1 : 0;
    st.sampleCount = 0;
    st.openTime = d->batchAddTime;
    st.firstSn = REDASequenceNumber{0, 0};
    st.lastSn = REDASequenceNumber{0, 0};
    // Starting from the batch's own number keeps the offset in closeBatch at 0 while no sample has
    // joined.
    st.lastVirtualSn = g.virtualSn;
    st.lastSampleInfo = nullptr;
    st.lastSampleInfoSize = 0;
    g.batchSampleCount = 0;
    g.offsetToLastSampleSn = 0;
    // The time, directed reader and priority were left in the driver by openBatch before it called
    // the history, so they must be set before a batch is opened.
    g.sourceTimestamp = d->batchSourceTimestamp;
    g.directedReaderGuid = d->batchDirectedReaderGuid;
    sample->priority = d->openingBatchPriority;
    d->batchSamples[session] = sample;
    return kOk;
}

} // namespace pavo::pres::whd

extern "C" {

// Builds a group for the sample about to be appended: key buffers, sessions, positions in the
// batch's arrays, flags and status. The caller owns the result and gives it back with
// returnBatchSampleGroup. On failure the function returns null and has already released what it
// had taken.
PRESWriterHistoryDriverBatchSampleGroup *PRESWriterHistoryDriver_getBatchSampleGroup(
    PRESWriterHistoryDriver *d, const MIGRtpsKeyHash *keyHash, const void *keyData,
    int hasOriginalWriterInfo, int hasRelatedOriginalWriterInfo, int hasSourceGuid,
    int hasRelatedSourceGuid, int hasRelatedReaderGuid, int hasRelatedEpoch, int32_t kind,
    uint16_t extraStatusBits, REDAWorker *worker) {
    auto *g = static_cast<PRESWriterHistoryDriverBatchSampleGroup *>(
        REDAFastBufferPool_getBufferWithSize(d->batchSampleGroupPool, -1));
    if (g == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "sampleGroup");
        return nullptr;
    }
    *g = PRESWriterHistoryDriverBatchSampleGroup{};
    g->keyHashNeeded = keyHashRule(d, kind) ? 1 : 0;
    g->kind = kind;
    g->keyHash = *keyHash;
    // Works at each stage of the construction, because the group was cleared first and
    // returnBatchSampleGroup passes over null pointers.
    auto fail = [&](const char *what) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", what);
        PRESWriterHistoryDriver_returnBatchSampleGroup(d, g);
        return nullptr;
    };
    const int32_t n = d->encapsulationCount;
    // Key buffers, one per encapsulation.
    if (d->batchSerializedKeyPool != nullptr) {
        if (n == 1) {
            g->serializedKeys = &g->serializedKeyInline;
        } else {
            g->serializedKeys = static_cast<REDABuffer *>(
                REDAFastBufferPool_getBufferWithSize(d->batchSerializedKeyArrayPool, -1));
            if (g->serializedKeys == nullptr) {
                return fail("serializedKeyArray");
            }
            // Slots without a key pool, or not reached before a failure, must be null for the
            // release to pass over them.
            std::memset(g->serializedKeys, 0, sizeof(REDABuffer) * static_cast<size_t>(n));
        }
        for (int32_t e = 0; e < n; ++e) {
            REDAFastBufferPool *pool = d->batchSerializedKeyPool[e];
            if (pool == nullptr) {
                continue;
            }
            const int32_t poolRoom = REDAFastBufferPool_getBufferSize(pool) - 4;
            char *block = nullptr;
            int32_t room = poolRoom;
            uint32_t marker = 1;
            const int32_t keySize = d->instanceKeyDataSize[e].size;
            // With pool buffers trimmed to 32 key bytes, a key size of 100 gets a heap block of
            // 104 bytes and the marker 0. Without key data nothing will be serialized, so a pool
            // buffer does.
            if (d->serializedKeyTruncated && keyData != nullptr && keySize > poolRoom) {
                // The key may not fit a pool buffer: a heap block of its size.
                marker = 0;
                room = keySize;
                if (!MOXOsapiHeap_allocateBufferAligned(&block, keySize + 4, 8)) {
                    block = nullptr;
                }
            } else {
                block = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
            }
            if (block == nullptr) {
                return fail("serializedKey");
            }
            std::memcpy(block, &marker, 4);
            // The length is the buffer's room until a key is serialized in.
            g->serializedKeys[e] = REDABuffer{room, block + 4};
        }
    }
    // The sessions of the sample that opens the group (session 0 when
    // no list was built).
    const bool listed = d->sampleSessionIds != nullptr && d->sampleSessionCount > 0;
    g->sessionCount = listed ? d->sampleSessionCount : 1;
    g->sessionIds = &g->sessionIdInline;
    g->sessionIdInline = listed ? d->sampleSessionIds[0] : 0;
    g->sampleInfos = &g->sampleInfoInline;
    // Several sessions need arrays from the pools. With one session the inline members set above
    // stay in use, and a longer list has no place to go and fails.
    if (d->_batchGroupSampleInfoPool != nullptr && d->sessionCount > 1) {
        g->sampleInfos = static_cast<PRESWriterHistoryDriverBatchGroupSampleInfo *>(
            REDAFastBufferPool_getBufferWithSize(d->_batchGroupSampleInfoPool, -1));
        if (g->sampleInfos == nullptr) {
            return fail("groupSampleInfo");
        }
        g->sessionIds = static_cast<int32_t *>(
            REDAFastBufferPool_getBufferWithSize(d->_batchSessionIdPool, -1));
        if (g->sessionIds == nullptr) {
            return fail("sessionId");
        }
        for (int32_t i = 0; i < g->sessionCount; ++i) {
            g->sessionIds[i] = listed ? d->sampleSessionIds[i] : 0;
        }
    } else if (g->sessionCount > 1) {
        return fail("sessionId");
    }
    for (int32_t i = 0; i < g->sessionCount; ++i) {
        const int32_t session = g->sessionIds[i];
        // Remembers where the group's sample infos will begin in each session's stream.
        // updateBatches adds the size of each entry, so position and byte count together mark the
        // group's part of the area.
        g->sampleInfos[i] = PRESWriterHistoryDriverBatchGroupSampleInfo{
            0, d->batchStatus != nullptr ? d->batchStatus[session].sampleInfoStream.currentPosition
                                         : nullptr};
    }
    // Points at the next free entry. One group is open at a time and recordInfoAndTimestamp fills
    // entries in sequence, so a group's samples lie side by side from here on. With the arrays
    // full this is one past the end, and findGroup then asks for a flush before it is used.
    g->timestamps =
        d->batchTimestamps != nullptr ? &d->batchTimestamps[d->batchTimestampIndex] : nullptr;
    g->originalWriterInfos = d->batchOriginalWriterInfos != nullptr
                                 ? &d->batchOriginalWriterInfos[d->batchOriginalWriterInfoIndex]
                                 : nullptr;
    g->hasOriginalWriterInfo = hasOriginalWriterInfo;
    g->hasRelatedOriginalWriterInfo = hasRelatedOriginalWriterInfo;
    g->hasSourceGuid = hasSourceGuid;
    g->hasRelatedSourceGuid = hasRelatedSourceGuid;
    g->hasRelatedReaderGuid = hasRelatedReaderGuid;
    g->hasRelatedEpoch = hasRelatedEpoch;
    // The key, serialized apart from its hash.
    if (d->keyKind == 2 && kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET &&
        keyData != nullptr && g->serializedKeys != nullptr) {
        for (int32_t e = 0; e < n; ++e) {
            REDABuffer &k = g->serializedKeys[e];
            if (k.pointer == nullptr) {
                continue;
            }
            MOXCdrStream s;
            MOXCdrStream_init(&s);
            setStreamOn(&s, k.pointer, static_cast<uint32_t>(k.length));
            // In the open batch's byte order.
            const PAVO_WriterHistory_Sample *open =
                d->batchSamples != nullptr ? d->batchSamples[0] : nullptr;
            setOrder(&s, open != nullptr ? littleOf(open) : d->property.historyEndianness != 0);
            if (!PRESWriterHistoryDriver_serializeKey(d, &s, keyData, e, worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                                          "Key in encapsulation %d",
                                          static_cast<int>(d->encapsulations[e].id));
                PRESWriterHistoryDriver_returnBatchSampleGroup(d, g);
                return nullptr;
            }
            // From here the length is the size of the serialized key and no longer the room in the
            // buffer.
            k.length = static_cast<int32_t>(s.currentPosition - s.buffer);
        }
    } else if (g->serializedKeys != nullptr) {
        // No key to serialize (the end of a coherent set, a sample named by
        // its handle alone): the buffers hold nothing a history may copy.
        for (int32_t e = 0; e < n; ++e) {
            g->serializedKeys[e].length = 0;
        }
    }
    // Flags and status.
    uint8_t flags = 0;
    if (hasOriginalWriterInfo || hasRelatedOriginalWriterInfo || hasSourceGuid ||
        hasRelatedSourceGuid || hasRelatedReaderGuid || hasRelatedEpoch || extraStatusBits != 0 ||
        g->keyHashNeeded) {
        flags |= kInfoQos;
    }
    // The upper half holds the caller's bits and the lower half the instance state: extra bits of
    // 0x0004 on a dispose give 0x00040001.
    uint32_t status = uint32_t{extraStatusBits} << 16;
    const bool keyInDispose = d->property.disableSerializeKeyInDispose == 0;
    switch (kind) {
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE:
        g->instanceStateKind = 0;
        flags |= kInfoData;
        break;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER:
        g->instanceStateKind = 1;
        status |= 0x2;
        flags |= kInfoQos;
        break;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE:
        g->instanceStateKind = 2;
        status |= 0x1;
        // A dispose carries its key as the body unless the property turns that off; the entry is
        // then left with no body at all.
        flags |= kInfoQos | (keyInDispose ? kInfoKey : 0);
        break;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE:
        g->instanceStateKind = 3;
        status |= 0x3;
        flags |= kInfoQos | (keyInDispose ? kInfoKey : 0);
        break;
    // The end of a coherent set has neither data nor key, so its entry has length 0 and no stream
    // takes a body for it.
    default:
        g->instanceStateKind = 4;
        break;
    }
    g->sampleInfoFlags = flags;
    g->statusInfo = status;
    return g;
}

} // extern "C"

namespace {

// What a batch append hands to other functions by address.
struct AppendLocals {
    PRESOriginalWriterInfo recorded{};
    MIGRtpsKeyHash keyHash{};
    // Stays null for a keyless writer and for the end of a coherent set, so users of it test for
    // null.
    PAVO_WriterHistory_Instance *instance = nullptr;
    // The local clock's reading, as opposed to timestamp below, which is the source time and may
    // be moved by checkOrder.
    MOXNtpTime addTime{0, 0};
    MOXNtpTime timestamp{0, 0};
    Append a{};
    // Set when a sample was kept although its batch has gone over a limit; updateBatches then asks
    // for a flush.
    bool full = false;
};

// One sample a batching writer appends: what it resolves (its original
// writer, instance, sessions, times and group) and how it joins the open
// batch of each of its sessions.
class SampleInBatch {
  public:
    SampleInBatch(AppendLocals &locals, PRESWriterHistoryDriver *d, int *failReason,
                  int *flushNeeded, PRESOriginalWriterInfo *originalWriterInfoOut, int32_t kind,
                  int32_t byteOrder, const MIGRtpsGuid *directedReaderGuid,
                  const PRESOriginalWriterInfo *originalWriterInfo,
                  const PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
                  const PRESInstanceHandle *handle, const MOXNtpTime *sourceTimestamp,
                  int32_t priority, uint16_t extraStatusBits,
                  const PRESWriterHistoryDriverWriteParams *writeParams, REDAWorker *worker)
        : l_(locals), d_(d), p_(d->property), failReason_(failReason), flushNeeded_(flushNeeded),
          originalWriterInfoOut_(originalWriterInfoOut), kind_(kind), byteOrder_(byteOrder),
          directedReaderGuid_(directedReaderGuid), originalWriterInfo_(originalWriterInfo),
          related_(relatedOriginalWriterInfo), userData_(userData), handle_(handle),
          sourceTimestamp_(sourceTimestamp), priority_(priority), extraStatusBits_(extraStatusBits),
          writeParams_(writeParams), worker_(worker) {}

    int run();

  private:
    bool admit();
    bool recordOriginalWriter();
    bool findInstance();
    bool placeNewInstance();
    bool chooseSessions();
    bool addUncachedSessions();
    void readTimes();
    [[gnu::always_inline]] inline bool checkOrder();
    bool openBatch();
    bool joinBatch();
    bool findGroup();
    void recordInfoAndTimestamp();
    bool appendToSessions();
    void undoAppend(int32_t appended, int rc);
    void updateBatches();
    void reprioritize(PAVO_WriterHistory_Sample *b, int32_t s);
    void advance();

    // Ends the append without a failure: the sample is dropped on purpose.
    bool discard() {
        *failReason_ = 0;
        // run returns result_ when a step gives false, so the caller sees a success although
        // nothing was appended.
        result_ = 1;
        return false;
    }
    // Ends the append before the batch takes the sample: it is flushed first.
    bool askFlush(int reason) {
        *flushNeeded_ = 1;
        *failReason_ = reason;
        d_->flushRequested = 1;
        // An end marker has already cleared coherentChanges by now. Without putting it back, the
        // next attempt would no longer be seen as part of its set.
        d_->coherentChanges = coherentBefore_;
        return false;
    }
    bool failFindInstance(int rc) {
        char text[40];
        *failReason_ = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker_);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                         "Instance with key hash %s\n", keyHashText(&l_.keyHash, text));
        return false;
    }

    // What the calls below take by address: apart from the object, which
    // then stays in registers.
    AppendLocals &l_;
    PRESWriterHistoryDriver *d_;
    const PRESWriterHistoryDriverProperty &p_;
    int *failReason_;
    int *flushNeeded_;
    PRESOriginalWriterInfo *originalWriterInfoOut_;
    int32_t kind_;
    int32_t byteOrder_;
    const MIGRtpsGuid *directedReaderGuid_;
    const PRESOriginalWriterInfo *originalWriterInfo_;
    const PRESOriginalWriterInfo *related_;
    const void *userData_;
    const PRESInstanceHandle *handle_;
    const MOXNtpTime *sourceTimestamp_;
    int32_t priority_;
    uint16_t extraStatusBits_;
    const PRESWriterHistoryDriverWriteParams *writeParams_;
    REDAWorker *worker_;

    // What run returns when a step ends the append early: 0 unless discard has set it to 1.
    int result_ = 0;
    // The coherent state on entry. Batches are opened and compared with this value, because an end
    // marker clears the live one before it joins its own set's batch.
    int32_t coherentBefore_ = 0;
    bool endOfSet_ = false;
    // Not owned; advance raises its next number when it is not the local virtual writer.
    PRESWriterHistoryDriverVirtualWriterInfo *resolved_ = nullptr;
    bool withOriginal_ = false;
    bool timesRead_ = false;
    bool perInstanceOrder_ = false;
    MIGRtpsGuid directed_{};
    // True when at least one session had no open batch. undoAppend uses it to choose which batch
    // times to restore.
    bool opened_ = false;
    // The batch times before the append, which may move them when the sample carries a newer
    // timestamp.
    MOXNtpTime savedBatchTimestamp_{0, 0};
    MOXNtpTime savedBatchAddTime_{0, 0};
    PRESWriterHistoryDriverBatchSampleGroup *group_ = nullptr;
    // The array index before the append. undoAppend compares it with the current one to see
    // whether an entry was taken.
    int32_t infoIndex_ = 0;
    bool withTimestamps_ = false;
    // Valid when the append has advanced the instance's last timestamp, which happens with
    // ordering per instance.
    MOXNtpTime savedInstanceTimestamp_{0, 0};
};

// Runs the steps in order: check the request, resolve writer and instance, choose sessions, settle
// the times, open or join the batches, find the group, append, then count. Up to findGroup a step
// that fails cleans up after itself. The writers' numbers move last, once each session has taken
// the sample.
int SampleInBatch::run() {
    *failReason_ = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    *flushNeeded_ = 0;
    if (!admit() || !recordOriginalWriter() || !findInstance() || !chooseSessions()) {
        return result_;
    }
    readTimes();
    // placeNewInstance has made this check already for samples without a handle. The repeat covers
    // the rest, and it uses the instance that findInstance ended up with.
    if (!checkOrder()) {
        d_->coherentChanges = coherentBefore_;
        return 0;
    }
    const MIGRtpsGuid noReader{};
    directed_ = directedReaderGuid_ != nullptr ? *directedReaderGuid_ : noReader;
    for (int32_t s = 0; s < d_->sessionCount; ++s) {
        opened_ = opened_ || d_->batchSamples[s] == nullptr;
    }
    savedBatchTimestamp_ = d_->batchSourceTimestamp;
    savedBatchAddTime_ = d_->batchAddTime;
    if (!(opened_ ? openBatch() : joinBatch()) || !findGroup()) {
        return result_;
    }
    // From here the shared arrays and times change; appendToSessions undoes that when a session
    // refuses the sample.
    recordInfoAndTimestamp();
    if (!appendToSessions()) {
        return 0;
    }
    updateBatches();
    advance();
    *failReason_ = 0;
    return 1;
}

// A batching writer, and a sample kind its history takes.
bool SampleInBatch::admit() {
    if (!d_->property.batch.enable || d_->batchSamples == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "batching writer");
        return false;
    }
    // Must be read before findInstance, which clears the state for an end marker.
    coherentBefore_ = d_->coherentChanges;
    endOfSet_ = kind_ == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET;
    // Without keys there is nothing to dispose or unregister, so the sample is dropped and
    // reported as a success. The end marker is let through because it concerns the set and not an
    // instance.
    if (d_->keyKind == 0 && kind_ != PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE && !endOfSet_) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                         "Dispose\n");
        return discard();
    }
    if (kind_ < 0 || kind_ > PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sample kind");
        return false;
    }
    return true;
}

// The original writer the sample records: the one given when it resolves
// to another virtual writer, else the local one with its next number.
bool SampleInBatch::recordOriginalWriter() {
    withOriginal_ = originalWriterInfo_ != nullptr && !guidIsZero(originalWriterInfo_->writerGuid);
    if (withOriginal_) {
        l_.recorded = *originalWriterInfo_;
        // Works on the copy in l_, since the caller's structure is const and the call takes a
        // pointer it may write through.
        resolved_ = PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(
            d_, failReason_, &l_.recorded, 0, worker_);
        if (resolved_ == nullptr) {
            return false;
        }
        // Naming the local writer is the same as naming none: the sample then gets the local next
        // number and no original-writer parameter.
        if (resolved_ == d_->localVirtualWriterInfo) {
            withOriginal_ = false;
        }
    }
    if (!withOriginal_) {
        l_.recorded.writerGuid = d_->localVirtualWriterInfo->guid;
        l_.recorded.sequenceNumber = d_->localVirtualWriterInfo->nextSn;
    }
    // Written before the sample has joined a batch, so the caller must look at the return value
    // before using it.
    if (originalWriterInfoOut_ != nullptr) {
        *originalWriterInfoOut_ = l_.recorded;
    }
    return true;
}

// The sample's key hash and instance: from the handle, else from the data,
// registering the instance it names.
bool SampleInBatch::findInstance() {
    // The length is set for keyless samples too, so that sameShape finds their hashes equal.
    l_.keyHash.length = 16;
    perInstanceOrder_ =
        p_.destinationOrderKind == 1 && p_.destinationOrderScope != 1 && d_->keyKind != 0;
    if (endOfSet_) {
        // The marker ends the set. Later failures in this append restore the state from
        // coherentBefore_, so that the end can be tried again.
        d_->coherentChanges = 0;
        return true;
    }
    if (d_->keyKind == 0) {
        return true;
    }
    const bool withHandle = handle_ != nullptr && !handleIsNil(handle_);
    if (withHandle) {
        std::memcpy(l_.keyHash.value, handle_->keyHash, sizeof l_.keyHash.value);
        l_.keyHash.length = handle_->length;
    } else if (!placeNewInstance()) {
        return false;
    }
    const bool dispose = kind_ == PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE ||
                         kind_ == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE;
    const bool filtered = p_.sessionFilters != nullptr && p_.sessionFilters->count > 0;
    // A dispose needs the instance for its key bytes, ordering per instance for the last
    // timestamp, and filters for the cached sessions. The lookup is repeated for these after
    // placeNewInstance, which has just registered the instance. In the remaining cases a failed
    // lookup does no harm and is ignored.
    if (dispose || perInstanceOrder_ || filtered || l_.instance == nullptr) {
        l_.instance = nullptr;
        const int rc =
            d_->plugin->findInstance(d_->plugin, &l_.instance, d_->_whHnd, &l_.keyHash, 1);
        if ((rc != 0 || l_.instance == nullptr) && (dispose || perInstanceOrder_ || filtered)) {
            return failFindInstance(rc != 0 ? rc : PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND);
        }
    }
    return true;
}

// The instance of a sample given without a handle: its key hash from the
// data, a new one placed in the first session whose filter takes it, and
// registered.
bool SampleInBatch::placeNewInstance() {
    const PRESTypePlugin *tp = d_->typePlugin;
    if (tp->instanceToKeyHash == nullptr ||
        !tp->instanceToKeyHash(d_->typePluginEndpointData, &l_.keyHash, userData_,
                               d_->encapsulations[d_->_cdrEncapsulationIndex].id)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Keyhash from instance\n");
        *failReason_ = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_KEY_HASH;
        d_->coherentChanges = coherentBefore_;
        return false;
    }
    int rc = d_->plugin->findInstance(d_->plugin, &l_.instance, d_->_whHnd, &l_.keyHash, 1);
    // Not found is the normal answer for a new instance; other codes end the append.
    if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
        return failFindInstance(rc);
    }
    const PRESWriterHistoryDriverSessionFilters *filters = p_.sessionFilters;
    // A new instance must pass the filter of at least one session. The test comes before the
    // registration, so a sample that no session wants leaves no instance behind.
    if ((rc == PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND || l_.instance == nullptr) &&
        filters != nullptr && filters->count > 0) {
        bool taken = false;
        for (int32_t s = 0; s < d_->sessionCount && !taken; ++s) {
            int pass = 0, cacheable = 0;
            const int erc = PRESWriterHistoryDriver_evaluateSample(&d_->pluginCallbacks, userData_,
                                                                   nullptr, s, &pass, &cacheable);
            if (erc == 2) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE, "%s",
                                          "Session filter\n");
                d_->coherentChanges = coherentBefore_;
                return false;
            }
            // The verdict counts only when the evaluation returned 0. Code 2 is an error and was
            // handled above; other codes mean that this session does not take the sample.
            taken = erc == 0 && pass != 0;
        }
        if (!taken) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                             "Sample discarded (no matching sessions)\n");
            d_->coherentChanges = coherentBefore_;
            return discard();
        }
    }
    // The registration needs both times, and the order check comes before it so that a sample
    // refused for its timestamp registers nothing.
    readTimes();
    if (!checkOrder()) {
        return false;
    }
    rc = d_->plugin->registerInstance(d_->plugin, d_->_whHnd, &l_.keyHash, userData_, &l_.timestamp,
                                      &l_.addTime, worker_);
    if (rc != 0) {
        char text[40];
        *failReason_ = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker_);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                         "Instance with key hash %s\n", keyHashText(&l_.keyHash, text));
        return false;
    }
    return true;
}

// The sessions the sample goes to, in ascending ids.
bool SampleInBatch::chooseSessions() {
    // The list is shared through the driver: joinBatch, sameSessions and getBatchSampleGroup read
    // it after this. Its ids directly index batchSamples and batchStatus, so they have to lie
    // below sessionCount.
    const PRESWriterHistoryDriverSessionFilters *filters = p_.sessionFilters;
    int32_t *list = d_->sampleSessionIds;
    int32_t &count = d_->sampleSessionCount;
    count = 0;
    if (endOfSet_) {
        // The end marker goes to each session, since the set's samples may have been spread over
        // them by the filters.
        for (int32_t s = 0; s < d_->sessionCount; ++s) {
            list[count++] = d_->sessionIds[s];
        }
    } else if (filters == nullptr || filters->count <= 0) {
        list[count++] = d_->sessionIds[0];
    } else {
        if (!addUncachedSessions()) {
            return false;
        }
        // Ascending ids: one group per list, whatever order the cached part
        // was found in.
        for (int32_t i = 1; i < count; ++i) {
            for (int32_t j = i; j > 0 && list[j - 1] > list[j]; --j) {
                const int32_t t = list[j];
                list[j] = list[j - 1];
                list[j - 1] = t;
            }
        }
    }
    // Reached when the filters took the sample for no session. Later code reads the first list
    // element without a test, so an empty list must not get past here.
    if (count == 0) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                         "Sample discarded (no matching sessions)\n");
        d_->coherentChanges = coherentBefore_;
        return discard();
    }
    return true;
}

// The instance's cached sessions, then the sessions whose verdict is never
// cached: a write goes to those that take it, other kinds to all of them.
bool SampleInBatch::addUncachedSessions() {
    int32_t *list = d_->sampleSessionIds;
    int32_t &count = d_->sampleSessionCount;
    // The list has sessionCount elements, so both loops also stop at that count.
    for (int32_t i = 0; l_.instance != nullptr && i < l_.instance->cachedSessionIdCount &&
                        count < d_->sessionCount;
         ++i) {
        list[count++] = l_.instance->cachedSessionIds[i];
    }
    for (uint32_t i = 0; i < d_->registerSkippedSessionCount && count < d_->sessionCount; ++i) {
        const int32_t session = d_->registerSkippedSessions[i];
        // A write has data the filter can be run on, and a session that does not pass is left out.
        // A filter error ends the append, since the list would be incomplete.
        if (kind_ == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
            int pass = 0, cacheable = 0;
            const int erc = PRESWriterHistoryDriver_evaluateSample(
                &d_->pluginCallbacks, userData_, nullptr, session, &pass, &cacheable);
            if (erc == 2) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                          "Non-cacheable session ID list\n");
                *failReason_ = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
                d_->coherentChanges = coherentBefore_;
                return false;
            }
            if (erc != 0 || pass == 0) {
                continue;
            }
        }
        list[count++] = session;
    }
    return true;
}

// The add time and the source timestamp, read once.
void SampleInBatch::readTimes() {
    // placeNewInstance and run both call this. A second reading would replace a timestamp that
    // checkOrder has moved up, and it would differ from the one used to register the instance.
    if (timesRead_) {
        return;
    }
    (void)readTime(d_->clock, &l_.addTime);
    // The source time is the caller's if given, else the timestamp clock's, else the add time. If
    // the first clock cannot be read either, the initial zero stands.
    if (sourceTimestamp_ != nullptr) {
        l_.timestamp = *sourceTimestamp_;
    } else if (!readTime(d_->timestampClock, &l_.timestamp)) {
        l_.timestamp = l_.addTime;
    }
    timesRead_ = true;
}

// The source-timestamp order: a timestamp older than the last by more than
// the tolerance is refused, one within it takes the last.
bool SampleInBatch::checkOrder() {
    if (p_.destinationOrderKind != 1) {
        return true;
    }
    // With ordering per instance the instance's own last time is the reference; without an
    // instance at hand it is the writer's.
    const MOXNtpTime reference = perInstanceOrder_ && l_.instance != nullptr
                                     ? l_.instance->lastSourceTimestamp
                                     : d_->lastSourceTimestamp;
    if (MOXNtpTime_compareI(reference, l_.timestamp) > 0) {
        // With a last time of 10.0 s and a tolerance of 0.5 s the limit is 9.5 s: 9.7 is moved up
        // to 10.0, while 9.2 is refused. Nothing in the batch has changed at this point.
        const MOXNtpTime limit = MOXNtpTime_differenceI(reference, p_.sourceTimestampTolerance);
        if (MOXNtpTime_compareI(limit, l_.timestamp) > 0) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_ORDER_TEMPLATE, "%s",
                             "Timestamp\n");
            *failReason_ = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_TIMESTAMP_ORDER;
            return false;
        }
        l_.timestamp = reference;
    }
    return true;
}

// A batch opened in every session that has none.
bool SampleInBatch::openBatch() {
    // These fields are read by initializeBatchSample during the history's call below, so they have
    // to be in place before it.
    d_->batchSourceTimestamp = l_.timestamp;
    d_->batchAddTime = l_.addTime;
    d_->lastSourceTimestamp = l_.timestamp;
    d_->batchDirectedReaderGuid = directed_;
    // A property of -1 leaves the byte order to the caller's argument.
    d_->openingBatchByteOrder =
        d_->property.historyEndianness != -1 ? d_->property.historyEndianness : byteOrder_;
    d_->openingBatchEndsCoherentSet = endOfSet_ ? 1 : 0;
    d_->openingBatchPriority = priority_;
    for (int32_t s = 0; s < d_->sessionCount; ++s) {
        if (d_->batchSamples[s] != nullptr) {
            continue;
        }
        d_->openingBatchSession = s;
        // The history opens the batch sample and hands it to the driver's
        // initializeSample, which records it in batchSamples.
        PAVO_WriterHistory_Sample *openedBatch = nullptr;
        const int rc = d_->plugin->getBatchInProgress(
            d_->plugin, &openedBatch, d_->_whHnd, 1, &d_->sessionIds[s], nullptr, coherentBefore_,
            endOfSet_ ? 1 : 0, directedReaderGuid_, &l_.addTime, worker_);
        d_->openingBatchSession = -1;
        // A success code is not enough. Later steps use batchSamples[s] without a test, so a call
        // that did not record a sample there is a failure as well.
        if (rc != 0 || d_->batchSamples[s] == nullptr) {
            *failReason_ = rc != 0 ? PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker_)
                                   : PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Batches in progress in session %d\n", static_cast<int>(s));
            d_->batchSamples[s] = nullptr;
            d_->coherentChanges = coherentBefore_;
            return false;
        }
    }
    // A new batch starts untransformed and with its per-sample arrays empty. The set and its
    // number are kept for joinBatch to compare with the next samples.
    d_->transformedFlags = 0;
    d_->batchCoherentChanges = coherentBefore_;
    d_->batchCoherentSetSn = d_->coherentSetSn;
    d_->batchPriority = priority_;
    d_->batchOriginalWriterInfoIndex = 0;
    d_->batchTimestampIndex = 0;
    d_->batchAppendedCount = 0;
    return true;
}

// The open batches take the sample only with the same coherent set and
// directed reader, a priority not below theirs, and an untransformed
// payload; else they are flushed first. The same set means the same number
// too: a set whose end failed leaves its batch open, and the next set's
// samples must not join it.
bool SampleInBatch::joinBatch() {
    const bool directedDiffers = !guidEquals(directed_, d_->batchDirectedReaderGuid);
    const bool setDiffers =
        coherentBefore_ != d_->batchCoherentChanges ||
        (coherentBefore_ != 0 && !snEqual(d_->coherentSetSn, d_->batchCoherentSetSn));
    // The highest priority among the sample's sessions decides. With a batch at 5, a sample of
    // priority 3 asks for a flush first, while one of 7 joins and raises the batch to 7 in
    // updateBatches.
    int32_t batchPriority = d_->batchSamples[d_->sampleSessionIds[0]]->priority;
    for (int32_t i = 1; i < d_->sampleSessionCount; ++i) {
        const int32_t sessionPriority = d_->batchSamples[d_->sampleSessionIds[i]]->priority;
        batchPriority = sessionPriority > batchPriority ? sessionPriority : batchPriority;
    }
    // A batch that a failed flush already compressed or protected is only
    // flushed again: its payload is no longer the streams' one.
    if (setDiffers || directedDiffers || priority_ < batchPriority || d_->transformedFlags != 0) {
        if (priority_ < batchPriority) {
            PRESLog_template(MOX_LOG_BIT_CONTENT, kSubmodule, &MOX_LOG_SETTING_TEMPLATE,
                             "Flush priority:%d, sample priority:%d\n",
                             static_cast<int>(batchPriority), static_cast<int>(priority_));
        }
        return askFlush(PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST);
    }
    return true;
}

// The open group when the sample has its shape, else a new one; and room
// for the sample in the batch's per-sample arrays.
bool SampleInBatch::findGroup() {
    const PRESWriterHistoryDriverWriteParams *wp = writeParams_;
    // The order is shared with sameShape and with the arguments of getBatchSampleGroup, so a
    // change here has to be made there too. A zero GUID or a zero epoch counts as absent.
    const int presence[6] = {
        withOriginal_ ? 1 : 0,
        related_ != nullptr ? 1 : 0,
        wp != nullptr && !guidIsZero(wp->sourceGuid) ? 1 : 0,
        wp != nullptr && !guidIsZero(wp->relatedSourceGuid) ? 1 : 0,
        wp != nullptr && !guidIsZero(wp->relatedReaderGuid) ? 1 : 0,
        wp != nullptr && (wp->relatedEpoch.high != 0 || wp->relatedEpoch.low != 0) ? 1 : 0};
    if (d_->openGroup == nullptr ||
        !sameShape(*d_->openGroup, d_, l_.keyHash, kind_, presence, extraStatusBits_)) {
        // The old group is closed before the new one is made. If that fails, the old group's
        // samples are already in the closed list and will still reach the history at the flush.
        closeOpenGroup(d_);
        d_->openGroup = PRESWriterHistoryDriver_getBatchSampleGroup(
            d_, &l_.keyHash, userData_, presence[0], presence[1], presence[2], presence[3],
            presence[4], presence[5], kind_, extraStatusBits_, worker_);
        if (d_->openGroup == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Batch sample group\n");
            *failReason_ = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES_SAMPLES;
            d_->coherentChanges = coherentBefore_;
            return false;
        }
    }
    group_ = d_->openGroup;
    // A full batch that was not flushed takes no more: its groups' arrays of
    // original-writer infos and timestamps have no entry left.
    const int32_t arrayEntries = d_->samplesPerBatch * d_->sessionCount;
    if ((d_->batchOriginalWriterInfos != nullptr &&
         d_->batchOriginalWriterInfoIndex >= arrayEntries) ||
        (d_->batchTimestamps != nullptr && d_->batchTimestampIndex >= arrayEntries)) {
        return askFlush(PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH);
    }
    return true;
}

// The sample's original-writer entry and add-time entry in the batch's
// arrays; a sample with a newer timestamp than the batch's resolution
// carries its own.
void SampleInBatch::recordInfoAndTimestamp() {
    l_.a.kind = kind_;
    l_.a.userData = userData_;
    l_.a.instance = l_.instance;
    l_.a.group = group_;
    // Taken without advancing it. advance raises the number after a success, so a refused sample's
    // number goes to the next attempt.
    l_.a.virtualSn = d_->localVirtualWriterInfo->nextSn;
    l_.a.original = l_.recorded;
    l_.a.related = related_;
    l_.a.params = writeParams_;
    infoIndex_ = d_->batchOriginalWriterInfoIndex;
    if (d_->batchOriginalWriterInfos != nullptr &&
        infoIndex_ < d_->samplesPerBatch * d_->sessionCount) {
        d_->batchOriginalWriterInfos[infoIndex_] = PAVO_WriterHistory_OriginalWriterInfo{
            l_.recorded.writerGuid, l_.recorded.sequenceNumber};
        ++d_->batchOriginalWriterInfoIndex;
    }
    withTimestamps_ = d_->batchTimestamps != nullptr;
    if (withTimestamps_ && d_->batchTimestampIndex < d_->samplesPerBatch * d_->sessionCount) {
        MOXNtpTime &entry = d_->batchTimestamps[d_->batchTimestampIndex++];
        // With ordering per instance each sample carries its own time, since the instances advance
        // separately. The instance's last time moves right away and is saved for undoAppend.
        if (p_.destinationOrderKind == 1 && perInstanceOrder_ && l_.instance != nullptr) {
            savedInstanceTimestamp_ = l_.instance->lastSourceTimestamp;
            l_.instance->lastSourceTimestamp = l_.timestamp;
            entry = l_.addTime;
            l_.a.withTimestamp = true;
            l_.a.timestamp = l_.timestamp;
        } else if (MOXNtpTime_compareI(l_.timestamp, ntpPlus(d_->batchSourceTimestamp,
                                                             p_.batch.sourceTimestampResolution)) >
                   0) {
            l_.a.withTimestamp = true;
            l_.a.timestamp = l_.timestamp;
            d_->batchSourceTimestamp = l_.timestamp;
            d_->batchAddTime = l_.addTime;
            entry = l_.addTime;
        } else {
            // The sample shares the batch's source time, so it gets the add time that belongs to
            // it.
            entry = d_->batchAddTime;
        }
    }
}

// The sample appended in each of the group's sessions; on a failure every
// session is put back as it was.
bool SampleInBatch::appendToSessions() {
    int rc = kOk;
    int32_t appended = 0;
    // A compression stream cannot give bytes back: with several sessions
    // every session is checked before any of them takes the body.
    bool anyCompressed = false;
    for (int32_t i = 0; i < group_->sessionCount; ++i) {
        anyCompressed = anyCompressed || d_->batchStatus[group_->sessionIds[i]].compressed != 0;
    }
    // A trial run: each session goes through the checks with a snapshot and its compression
    // streams untouched. If they accept, the snapshots are restored and the real run starts
    // afresh. If one refuses, appended keeps its count so that undoAppend rewinds the sessions
    // tried. A single session needs no trial, as its streams are fed after its own checks.
    if (group_->sessionCount > 1 && anyCompressed) {
        for (int32_t i = 0; i < group_->sessionCount && rc == kOk; ++i) {
            takeSnapshot(d_, group_->sessionIds[i]);
            ++appended;
            rc = initializeSampleInBatch(d_, group_->sessionIds[i], l_.a, &l_.full, worker_, true);
        }
        for (int32_t i = 0; i < appended && rc == kOk; ++i) {
            restoreSnapshot(d_, group_->sessionIds[i]);
        }
        if (rc == kOk) {
            appended = 0;
            // The trial may have set this; the real run decides it again.
            l_.full = false;
        }
    }
    for (int32_t i = 0; i < group_->sessionCount && rc == kOk; ++i) {
        takeSnapshot(d_, group_->sessionIds[i]);
        // Counted before the call, because a session that fails may have moved its streams already
        // and has to be restored with the others.
        ++appended;
        rc = initializeSampleInBatch(d_, group_->sessionIds[i], l_.a, &l_.full, worker_);
    }
    if (rc != kOk) {
        undoAppend(appended, rc);
        return false;
    }
    return true;
}

// Reverses recordInfoAndTimestamp and the session appends. The first appended sessions of the
// group have a snapshot; the rest were not touched and must not be restored.
void SampleInBatch::undoAppend(int32_t appended, int rc) {
    for (int32_t i = 0; i < appended; ++i) {
        restoreSnapshot(d_, group_->sessionIds[i]);
    }
    if (infoIndex_ < d_->batchOriginalWriterInfoIndex) {
        --d_->batchOriginalWriterInfoIndex;
    }
    if (withTimestamps_ && d_->batchTimestampIndex > 0) {
        --d_->batchTimestampIndex;
    }
    if (l_.a.withTimestamp && perInstanceOrder_ && l_.instance != nullptr) {
        l_.instance->lastSourceTimestamp = savedInstanceTimestamp_;
    }
    // When this append opened the batch, the saved times belong to the batch before it, so the
    // sample's own times are put back, as openBatch had set them.
    d_->batchSourceTimestamp = opened_ ? l_.timestamp : savedBatchTimestamp_;
    d_->batchAddTime = opened_ ? l_.addTime : savedBatchAddTime_;
    d_->coherentChanges = coherentBefore_;
    // A lack of room is answered with a flush request, after which the same sample can be tried
    // again. Other codes are logged and translated into a reason.
    if (rc == kDoesNotFit) {
        *failReason_ = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH;
        *flushNeeded_ = 1;
        d_->flushRequested = 1;
    } else {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                  "Sample in batch\n");
        *failReason_ = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker_);
    }
}

// Each session's batch status counts the sample; a batch that is full, too
// large or at its sample limit asks for a flush.
void SampleInBatch::updateBatches() {
    for (int32_t i = 0; i < group_->sessionCount; ++i) {
        const int32_t s = group_->sessionIds[i];
        PAVO_WriterHistory_Sample *b = d_->batchSamples[s];
        PRESWriterHistoryDriverBatchStatus &st = d_->batchStatus[s];
        // The first sample gives the batch its starting numbers; closeBatch measures the offset of
        // the last sample from this virtual number.
        if (st.sampleCount == 0) {
            b->generatorSample.virtualSn = l_.a.virtualSn;
            st.firstSn = l_.recorded.sequenceNumber;
        }
        // The batch sample's own count (what DATA_BATCH carries) is the
        // history's: it adds each group's samples when the group joins the
        // batch at the flush.
        ++st.sampleCount;
        st.lastSn = l_.recorded.sequenceNumber;
        // sampleInfos runs parallel to the group's session list, so the index is i and not the
        // session s.
        group_->sampleInfos[i].metaDataBytes += st.lastSampleInfoSize;
        int32_t largestBody = 0, largestInfo = 0;
        for (int32_t e = 0; e < d_->encapsulationCount; ++e) {
            const int32_t body = b->generatorSample.serializedData[e].buffer.length - 4;
            largestBody = body > largestBody ? body : largestBody;
            const REDABuffer *info = batchInfo(b, e);
            largestInfo =
                info != nullptr && info->length > largestInfo ? info->length : largestInfo;
        }
        // A keyless writer is bounded by its total sample count and a keyed one by the count per
        // instance; -1 stands for no bound.
        const int32_t maxSamples =
            d_->keyKind == 0 ? p_.sampleCount.maximal : p_.maxSamplesPerInstance;
        // These tests use >= where the append uses >, so a batch filled exactly to a limit keeps
        // its sample and is flushed at once. With a limit of 1000, a body of 1000 does that. With
        // the limit of 1 that turbo mode sets for low rates, a sample with a body asks for a flush
        // straight away.
        if (l_.full || st.sampleCount >= d_->samplesPerBatch ||
            (d_->currentMaxBatchDataBytes != -1 && largestBody >= d_->currentMaxBatchDataBytes) ||
            (p_.batch.maxMetaDataBytes != -1 && largestInfo >= p_.batch.maxMetaDataBytes) ||
            (maxSamples != -1 && st.sampleCount >= maxSamples)) {
            *flushNeeded_ = 1;
            d_->flushRequested = 1;
        }
        // The priority only rises here, since joinBatch has sent lower ones to a flush.
        if (priority_ > b->priority) {
            reprioritize(b, s);
        }
    }
}

void SampleInBatch::reprioritize(PAVO_WriterHistory_Sample *b, int32_t s) {
    if (d_->sessionCount > 1) {
        PRESLog_template(MOX_LOG_BIT_CONTENT, kSubmodule, &MOX_LOG_SETTING_TEMPLATE,
                         "Reprioritize priority in session %d. Batch priority:%d, sample "
                         "priority:%d\n",
                         static_cast<int>(s), static_cast<int>(b->priority),
                         static_cast<int>(priority_));
    } else {
        PRESLog_template(MOX_LOG_BIT_CONTENT, kSubmodule, &MOX_LOG_SETTING_TEMPLATE,
                         "Reprioritize batch priority:%d, sample priority:%d\n",
                         static_cast<int>(b->priority), static_cast<int>(priority_));
    }
    b->priority = priority_;
    d_->batchPriority = priority_;
}

// The writers' next numbers, the batch's directed reader and last
// timestamp, and the turbo mode's count of samples.
void SampleInBatch::advance() {
    // The local number advances for each appended sample, the end marker included, and the number
    // of another original writer moves along with it.
    d_->localVirtualWriterInfo->nextSn = snPlus(d_->localVirtualWriterInfo->nextSn, 1);
    if (resolved_ != nullptr && resolved_ != d_->localVirtualWriterInfo) {
        resolved_->nextSn = snPlus(resolved_->nextSn, 1);
    }
    d_->batchDirectedReaderGuid = directed_;
    // flush passes over groups whose count is still 0, which happens when the sample that opened
    // the group was refused.
    ++group_->sampleCount;
    ++d_->batchAppendedCount;
    if (MOXNtpTime_compareI(l_.timestamp, d_->lastSourceTimestamp) > 0) {
        d_->lastSourceTimestamp = l_.timestamp;
    }
    if (d_->turboEnabled) {
        // The evaluation resets the counter and the sample at hand is then counted as the first.
        // With 3 samples per re-evaluation and a counter that starts at 3, the samples 1, 4 and 7
        // trigger it.
        if (d_->turboSampleCounter >= d_->turboSamplesPerReevaluation) {
            PRESWriterHistoryDriver_reevaluateTurboMode(d_, &l_.addTime);
        }
        ++d_->turboSampleCounter;
    }
}

} // namespace

extern "C" {

// Appends one sample to the open batches, opening them if needed. A result of 1 with the flush
// flag means that the sample is in and the batch should go out now. A result of 0 with the flag
// means that the sample was not taken and can be given again after a flush. Both out pointers may
// be null.
int PRESWriterHistoryDriver_serializeSampleInBatch(
    PRESWriterHistoryDriver *d, int *failReasonOut, PRESOriginalWriterInfo *originalWriterInfoOut,
    int *flushNeededOut, int32_t kind, int32_t byteOrder, const MIGRtpsGuid *directedReaderGuid,
    const PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const PRESInstanceHandle *handle, const MOXNtpTime *sourceTimestamp, int32_t priority,
    uint16_t extraStatusBits, const PRESWriterHistoryDriverWriteParams *writeParams,
    REDAWorker *worker) {
    int scratch = 0, flushScratch = 0;
    int *failReason = reasonOut(failReasonOut, scratch);
    int *flushNeeded = flushNeededOut != nullptr ? flushNeededOut : &flushScratch;
    // SampleInBatch keeps a reference to this, so it has to outlive the call to run.
    AppendLocals locals;
    SampleInBatch sample(locals, d, failReason, flushNeeded, originalWriterInfoOut, kind, byteOrder,
                         directedReaderGuid, originalWriterInfo, relatedOriginalWriterInfo,
                         userData, handle, sourceTimestamp, priority, extraStatusBits, writeParams,
                         worker);
    return sample.run();
}

// Closes the open group, compresses and protects the payload, hands the groups to the history and
// lets it send the batch. A failure returns 0 and leaves the batch open. The flags for finished
// transformations and the shortened group list let a later call continue instead of repeating
// those steps.
int PRESWriterHistoryDriver_flush(PRESWriterHistoryDriver *d, int *failReasonOut, int *sampleCount,
                                  PAVO_WriterHistory_Sample **samples, int32_t *sessionIds,
                                  REDASequenceNumber *firstAvailableSn,
                                  REDASequenceNumber *firstAvailableVirtualSn, int *flushed,
                                  const MOXNtpTime *, int skipSendWindowCheck, REDAWorker *worker) {
    int scratch = 0;
    int *failReason = reasonOut(failReasonOut, scratch);
    *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    if (flushed != nullptr) {
        *flushed = 0;
    }
    // With no batch open in a session there is nothing to do, and that is a success with *flushed
    // at 0.
    bool open = false;
    for (int32_t s = 0; d->batchSamples != nullptr && s < d->sessionCount; ++s) {
        open = open || d->batchSamples[s] != nullptr;
    }
    if (!open) {
        *failReason = 0;
        return 1;
    }
    // Checked before anything changes, so a full send window leaves the batch as it was and still
    // able to take samples.
    if (!skipSendWindowCheck && !PRESWriterHistoryDriver_checkSendWindow(d, failReason, worker)) {
        return 0;
    }
    closeOpenGroup(d);
    const int32_t sessions = d->sessionCount;
    const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
    // The bit marks compression as finished. A repeated flush must not end the streams a second
    // time, and joinBatch takes no more samples once it is set.
    if (cp != nullptr && (d->transformedFlags & 0x1) == 0) {
        bool compressedSome = false;
        for (int32_t s = 0; s < sessions; ++s) {
            PAVO_WriterHistory_Sample *b = d->batchSamples[s];
            if (b == nullptr || !d->batchStatus[s].compressed) {
                continue;
            }
            for (int32_t e = 0; e < d->encapsulationCount; ++e) {
                MIGGeneratorSerializedData &entry = b->generatorSample.serializedData[e];
                void *stream = d->compressionStreams[s][e];
                uint32_t read = 0, total = 0;
                if (cp->getTotalBytesRead(cp, &read, stream) != 0) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "compression bytes read");
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                      "Flush compressed stream");
                    return 0;
                }
                // The stream received no body, so there is no compressed data to finish and no
                // compression header to write.
                if (read == 0) {
                    continue;
                }
                if (cp->flushStream(cp, &total, stream) != 0) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                      "Flush compressed stream");
                    return 0;
                }
                // With 101 compressed bytes, rounded is 104: three zero bytes are added, the
                // buffer length becomes 112, and the header receives 3 as the padding.
                const uint32_t rounded = roundUp4(total);
                // The body stream was set up on the buffer without its first 4 bytes, so adding
                // them gives the full capacity. The 8 bytes in front and the padding have to fit
                // in it.
                if (rounded + 8 >
                    static_cast<uint32_t>(d->batchStatus[s].streams[e]->bufferLength + 4)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                      "Flush compressed stream");
                    return 0;
                }
                std::memset(entry.buffer.pointer + 8 + total, 0, rounded - total);
                entry.buffer.length = static_cast<int32_t>(rounded + 8);
                const uint16_t id =
                    b->batchStatus != nullptr && e < PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX
                        ? b->batchStatus->encapsulationId[e]
                        : d->encapsulations[e].id;
                // Covers the first 8 bytes, in front of the compressed data. read is the size
                // before compression.
                REDABuffer header{8, entry.buffer.pointer};
                if (!PRESWriterHistoryDriver_setCompressionHeader(d, &header, id, read, 0,
                                                                  rounded - total)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "set compression header");
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                      "Flush compressed stream");
                    return 0;
                }
                compressedSome = true;
            }
        }
        if (compressedSome) {
            // Keeps the request standing if a later step fails, since this batch can now only be
            // flushed.
            d->flushRequested = 1;
        }
        d->transformedFlags |= 0x1;
    }
    // Comes after compression, so that the compressed bytes are what gets encoded. The second bit
    // keeps a repeated flush from encoding the payload twice.
    if (payloadProtected(d) && (d->transformedFlags & 0x2) == 0) {
        for (int32_t s = 0; s < sessions; ++s) {
            PAVO_WriterHistory_Sample *b = d->batchSamples[s];
            // A session that took no sample sends no batch.
            if (b == nullptr || d->batchStatus[s].sampleCount == 0) {
                continue;
            }
            for (int32_t e = 0; e < d->encapsulationCount; ++e) {
                MIGGeneratorSerializedData &entry = b->generatorSample.serializedData[e];
                const PAVO_WriterHistory_BufferParameters bp{
                    static_cast<uint16_t>(d->encapsulations[e].id), b->kind, 1};
                REDABuffer output{0, nullptr};
                const int32_t size =
                    static_cast<int32_t>(PRESParticipant_getEncodedSerializedSampleSize(
                        d->security.securityParticipant,
                        static_cast<uint32_t>(entry.buffer.length)));
                if (!PRESWriterHistoryDriver_getSerializationBufferWithParams(d, &output, size, &bp,
                                                                              worker)) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                              "Output buffer for encoded, serialized sample "
                                              "batch.\n");
                    return 0;
                }
                const int rc = PRESWriterHistoryDriverSecurity_encode(
                    &d->security, &output, &entry.buffer, d->keyRevisionSampleSnList,
                    &b->generatorSample.sn, nullptr, worker);
                if (rc != 0) {
                    // The buffer goes back with the size it was requested with, as the encoder may
                    // have changed the length.
                    output.length = size;
                    (void)PRESWriterHistoryDriver_returnSerializationBufferWithParams(d, &output,
                                                                                      &bp, worker);
                    // No table has a reason of its own for it.
                    *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENCODE_TEMPLATE, "%s",
                                              "Serialized data.\n");
                    return 0;
                }
                // The encoded buffer takes the place of the plain one, and the plain one goes back
                // to its pool. A failure to return it is logged and does not stop the flush,
                // because the batch itself is complete.
                REDABuffer old = entry.buffer;
                const uint32_t length = static_cast<uint32_t>(output.length);
                // The length is padded to a multiple of 4 only where the buffer has room. A length
                // of 45 becomes 48 in a buffer of 48, and stays 45 in one of 46.
                const uint32_t rounded = roundUp4(length);
                if (rounded <= static_cast<uint32_t>(size)) {
                    std::memset(output.pointer + length, 0, rounded - length);
                }
                entry.buffer = REDABuffer{
                    static_cast<int32_t>(rounded <= static_cast<uint32_t>(size) ? rounded : length),
                    output.pointer};
                if (!PRESWriterHistoryDriver_returnSerializationBufferWithParams(d, &old, &bp,
                                                                                 worker)) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                              "return serialization buffer");
                }
            }
        }
        d->transformedFlags |= 0x2;
    }
    // A group leaves the list once the history has accepted it. If the history refuses one, it
    // stays at the front and the next flush goes on from there, without adding the earlier groups
    // again.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&d->closedGroups)) {
        auto *g = reinterpret_cast<PRESWriterHistoryDriverBatchSampleGroup *>(n);
        if (g->sampleCount > 0) {
            const int rc = d->plugin->addBatchSampleGroup(
                d->plugin, g, d->_whHnd, &d->batchSourceTimestamp, &d->batchAddTime, worker);
            // An empty coherent set is not a failure: the group is released like the others.
            if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_EMPTY_COHERENT_SET) {
                *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
                PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                 "%s", "Batch sample group\n");
                return 0;
            }
        }
        REDAInlineList_removeNodeEA(&d->closedGroups, n);
        --d->closedGroupCount;
        PRESWriterHistoryDriver_returnBatchSampleGroup(d, g);
    }
    int localCount = 0;
    // Kept for *flushed, since the counter is reset below.
    const int32_t batchSamples = d->batchAppendedCount;
    // The history writes one first-available number per batch it hands
    // out, that is up to one per session: the caller's arrays or none.
    const int rc = d->plugin->flushBatch(
        d->plugin, sampleCount != nullptr ? sampleCount : &localCount, samples, sessionIds,
        firstAvailableSn, firstAvailableVirtualSn, d->_whHnd, sessions, d->sessionIds, worker);
    if (rc != 0) {
        *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                         "Flush batch\n");
        return 0;
    }
    // The history now has the batches, so the driver drops its pointers. Null entries are what
    // make the next append open new batches.
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        d->batchSamples[s] = nullptr;
        d->batchStatus[s].sampleCount = 0;
    }
    d->batchAppendedCount = 0;
    d->flushRequested = 0;
    if (flushed != nullptr) {
        *flushed = batchSamples;
    }
    *failReason = 0;
    return 1;
}

// Returns the batch of session 0 alone, or null when that session has none open; batches of other
// sessions are not reported.
PAVO_WriterHistory_Sample *PRESWriterHistoryDriver_getBatchInProgress(PRESWriterHistoryDriver *d,
                                                                      int *flushRequested) {
    if (flushRequested != nullptr) {
        *flushRequested = d->flushRequested;
    }
    return d->batchSamples != nullptr ? d->batchSamples[0] : nullptr;
}

int PRESWriterHistoryDriver_getFlushBatch(const PRESWriterHistoryDriver *d) {
    return d->flushRequested;
}

int PRESWriterHistoryDriver_closeBatch(const PRESWriterHistoryDriverPluginCallbacks *self,
                                       PAVO_WriterHistory_Sample *b) {
    PRESWriterHistoryDriver *d = driverOf(self);
    MIGGeneratorSample &g = b->generatorSample;
    // The status attached to the sample is preferred, as it stays with it; the driver's
    // per-session status describes the batch currently in that session.
    const REDASequenceNumber last = b->batchStatus != nullptr
                                        ? b->batchStatus->lastVirtualSn
                                        : d->batchStatus[sessionOf(d, b)].lastVirtualSn;
    // For a batch from virtual number 100 to 109 the offset is 9. It has to fit an unsigned 32-bit
    // field, and a negative one would mean that the last number precedes the first.
    const int64_t offset = snToInt64(last) - snToInt64(g.virtualSn);
    if (offset < 0 || offset > 0xFFFFFFFFLL) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "batch sn offset too big");
        return kError;
    }
    g.offsetToLastSampleSn = static_cast<uint32_t>(offset);
    const REDABuffer *info0 = batchInfo(b, 0);
    if (info0 == nullptr || info0->pointer == nullptr || info0->length < 4) {
        return kError;
    }
    // The length leaves out its own 4-byte word. The first area's length serves for the others,
    // because an append adds an entry of the same size to each of them.
    const uint32_t length = static_cast<uint32_t>(info0->length - 4);
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        REDABuffer *info = batchInfo(b, e);
        if (info == nullptr || info->pointer == nullptr) {
            continue;
        }
        MOXCdrStream *s = d->batchSampleInfoStream;
        // The stream covers just the reserved word, so the entries behind it cannot be touched.
        setStreamOn(s, info->pointer, 4);
        setOrder(s, littleOf(b));
        if (!MOXCdrStream_serializeUnsignedLong(s, &length)) {
            return kError;
        }
    }
    return kOk;
}

// Marks count entries as removed, starting first entries after the cursor or after the start of
// the area, and lowers the batch's sample count. With first 2 and count 3 it walks five entries
// and marks the last three. A malformed entry stops the walk with an error, and marks already made
// remain.
int PRESWriterHistoryDriver_finalizeSampleInBatch(
    const PRESWriterHistoryDriverPluginCallbacks *self, PAVO_WriterHistory_Sample *b,
    REDABuffer *cursor, int32_t count, int32_t first) {
    PRESWriterHistoryDriver *d = driverOf(self);
    REDABuffer *info0 = batchInfo(b, 0);
    if (info0 == nullptr || info0->pointer == nullptr || info0->length < 4 || count < 0 ||
        first < 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "error deserializing batch sample info");
        return 1;
    }
    // The cursor counts only when it points into the area; the walk then
    // goes on from it.
    char *areaStart = info0->pointer + 4;
    char *areaEnd = info0->pointer + info0->length;
    const bool ownCursor =
        cursor != nullptr && cursor->pointer >= areaStart && cursor->pointer <= areaEnd;
    char *start = ownCursor ? cursor->pointer : areaStart;
    MOXCdrStream *s = d->finalizeBatchSampleInfoStream;
    // The stream ends where the used bytes end, so a walk for more entries than there are fails to
    // read instead of running on.
    setStreamOn(s, start, static_cast<uint32_t>(areaEnd - start));
    setOrder(s, littleOf(b));
    const int64_t walk = int64_t{count} + first;
    for (int64_t i = 0; i < walk; ++i) {
        char *entry = s->currentPosition;
        uint8_t pad = 0, flags = 0;
        uint16_t toQos = 0;
        // Skipping toQos bytes passes the length, the timestamp and the offset in one step,
        // whichever of them are present.
        bool ok = MOXCdrStream_deserializeOctet(s, &pad) &&
                  MOXCdrStream_deserializeOctet(s, &flags) &&
                  MOXCdrStream_deserializeUnsignedShort(s, &toQos) && pavo::cdr::skip(s, toQos);
        // The inline QoS has no total length, so its parameters are stepped over until the
        // sentinel.
        while (ok && (flags & kInfoQos) != 0) {
            uint16_t id = 0, length = 0;
            ok = MOXCdrStream_deserializeUnsignedShort(s, &id) &&
                 MOXCdrStream_deserializeUnsignedShort(s, &length) && pavo::cdr::skip(s, length);
            if (id == 0x0001) {
                break;
            }
        }
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "error deserializing batch sample info");
            return 1;
        }
        // An entry that already has the removed flag is left alone, so finalizing it again does
        // not lower the count twice.
        if (i >= first && (flags & kInfoRemoved) == 0) {
            // The flags are the second octet of an entry. An entry lies at the same offset in each
            // encapsulation's area, so one offset serves to mark them.
            const std::ptrdiff_t at = entry + 1 - info0->pointer;
            for (int32_t e = 0; e < d->encapsulationCount; ++e) {
                REDABuffer *info = batchInfo(b, e);
                if (info != nullptr && info->pointer != nullptr && at < info->length) {
                    info->pointer[at] = static_cast<char>(info->pointer[at] | kInfoRemoved);
                }
            }
            if (b->generatorSample.batchSampleCount > 0) {
                --b->generatorSample.batchSampleCount;
            }
        }
    }
    // The cursor moves past the walked entries only when none was skipped; otherwise the next call
    // would miss the ones before first.
    if (first == 0 && ownCursor) {
        cursor->length -= static_cast<int32_t>(s->currentPosition - cursor->pointer);
        cursor->pointer = s->currentPosition;
    }
    return kOk;
}

int PRESWriterHistoryDriver_beginCoherentChanges(PRESWriterHistoryDriver *d,
                                                 const PAVO_WriterHistory_CoherentSetInfo *info,
                                                 REDAWorker *worker) {
    const int rc = d->plugin->beginCoherentChanges(d->plugin, d->_whHnd, info);
    // The history is asked first. If it refuses, the driver's coherent state stays as it was and
    // later samples do not join a set that never began.
    if (rc != 0) {
        (void)PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                         "Begin coherent changes\n");
        return 0;
    }
    d->coherentChanges = 1;
    // The set's samples carry the number of its first sample and, in group
    // scope, the group's number for the set (info points at it, or is NULL).
    d->coherentSetSn =
        d->localVirtualWriterInfo != nullptr ? d->localVirtualWriterInfo->nextSn : kSnUnknown;
    d->groupCoherentSetSn =
        info != nullptr ? *reinterpret_cast<const REDASequenceNumber *>(info) : kSnUnknown;
    return 1;
}

// Ends the set with a marker sample. A batching writer appends the marker to the open batch and
// flushes; otherwise the marker goes to the history as a sample of its own. The set's numbers are
// cleared only after success.
int PRESWriterHistoryDriver_endCoherentChanges(PRESWriterHistoryDriver *d, int *failReasonOut,
                                               PAVO_WriterHistory_Sample **samples, int *count,
                                               int32_t *sessionIds,
                                               REDASequenceNumber *firstAvailableSn,
                                               REDASequenceNumber *firstAvailableVirtualSn,
                                               const PRESOriginalWriterInfo *originalWriterInfo,
                                               REDAWorker *worker) {
    int scratch = 0;
    int *failReason = reasonOut(failReasonOut, scratch);
    *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    if (d->property.batch.enable) {
        int flushNeeded = 0;
        int ok = PRESWriterHistoryDriver_serializeSampleInBatch(
            d, failReason, nullptr, &flushNeeded, PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET,
            d->property.historyEndianness, nullptr, originalWriterInfo, nullptr, nullptr, nullptr,
            nullptr,
            d->batchSamples != nullptr && d->batchSamples[0] != nullptr
                ? d->batchSamples[0]->priority
                : 0,
            0, nullptr, worker);
        // Reached when the open batch cannot take the marker, for instance for lack of room or
        // because it belongs to another set. After one flush the marker is tried once more; a
        // second refusal is an error.
        if (!ok && flushNeeded) {
            // The open batch goes first; the marker then opens the next one.
            ok = PRESWriterHistoryDriver_flush(d, failReason, count, samples, sessionIds,
                                               firstAvailableSn, firstAvailableVirtualSn, nullptr,
                                               nullptr, 1, worker) &&
                 PRESWriterHistoryDriver_serializeSampleInBatch(
                     d, failReason, nullptr, &flushNeeded,
                     PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET,
                     d->property.historyEndianness, nullptr, originalWriterInfo, nullptr, nullptr,
                     nullptr, nullptr, 0, 0, nullptr, worker);
        }
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "error serializing end coherent change");
            return 0;
        }
        // Sends the batch with the marker right away, without the send window check, so the end of
        // the set does not wait for later samples.
        if (!PRESWriterHistoryDriver_flush(d, failReason, count, samples, sessionIds,
                                           firstAvailableSn, firstAvailableVirtualSn, nullptr,
                                           nullptr, 1, worker)) {
            return 0;
        }
        d->coherentSetSn = kSnUnknown;
        d->groupCoherentSetSn = kSnUnknown;
        return 1;
    }
    PRESOriginalWriterInfo original{};
    PRESWriterHistoryDriverVirtualWriterInfo *resolved = nullptr;
    if (originalWriterInfo != nullptr && !guidIsZero(originalWriterInfo->writerGuid)) {
        original = *originalWriterInfo;
        resolved = PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, failReason,
                                                                             &original, 0, worker);
        if (resolved == nullptr) {
            return 0;
        }
    }
    // The history gets an original writer only if it is not the local one, the same distinction
    // that recordOriginalWriter makes for batches.
    const bool toPlugin = resolved != nullptr && resolved != d->localVirtualWriterInfo;
    const PAVO_WriterHistory_OriginalWriterInfo pluginOriginal{original.writerGuid,
                                                               original.sequenceNumber};
    PRESWriterHistoryDriverWriteParams params{};
    params.topicQuerySampleCount = -1;
    params.byteOrder = d->property.historyEndianness;
    params.coherentSetSn = d->coherentSetSn;
    params.groupCoherentSetSn = d->groupCoherentSetSn;
    // The marker belongs to no instance, so its key hash is built from the nil handle.
    static const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    MIGRtpsKeyHash keyHash{};
    std::memcpy(keyHash.value, nil.keyHash, sizeof keyHash.value);
    keyHash.length = nil.length;
    MOXNtpTime now{0, 0};
    (void)readTime(d->clock, &now);
    int localCount = 0;
    // Stand in for the output arguments the caller left null, so the history has somewhere to
    // write.
    PAVO_WriterHistory_Sample *localSamples[1] = {nullptr};
    int32_t localIds[1] = {0};
    REDASequenceNumber sn{0, 0}, vsn{0, 0};
    // params lives on this stack frame, so the driver's pointer to it is set for the length of the
    // call and cleared straight after, also when the call fails.
    d->addParams = &params;
    const int rc = d->plugin->addSample(
        d->plugin, count != nullptr ? count : &localCount,
        samples != nullptr ? samples : localSamples, sessionIds != nullptr ? sessionIds : localIds,
        firstAvailableSn != nullptr ? firstAvailableSn : &sn,
        firstAvailableVirtualSn != nullptr ? firstAvailableVirtualSn : &vsn, d->_whHnd,
        PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET, &keyHash, &now, nullptr, nullptr,
        toPlugin ? &pluginOriginal : nullptr, nullptr, &now, 0, nullptr, &params, worker);
    d->addParams = nullptr;
    // Ending a set without samples is accepted and goes on as a success.
    if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_EMPTY_COHERENT_SET) {
        *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                         "Coherent sample\n");
        return 0;
    }
    // Done only after success, so after a failure the set is still open and its end can be
    // requested again.
    d->coherentChanges = 0;
    d->coherentSetSn = kSnUnknown;
    d->groupCoherentSetSn = kSnUnknown;
    // The marker uses up a number of the local virtual writer, and below one of the other original
    // writer as well, just as in advance.
    d->localVirtualWriterInfo->nextSn = snPlus(d->localVirtualWriterInfo->nextSn, 1);
    if (toPlugin) {
        resolved->nextSn = snPlus(resolved->nextSn, 1);
    }
    *failReason = 0;
    return 1;
}

} // extern "C"
