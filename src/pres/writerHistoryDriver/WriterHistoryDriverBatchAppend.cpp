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
constexpr int kDoesNotFit = PAVO_WRITER_HISTORY_RETCODE_SAMPLE_DOES_NOT_FIT_IN_BATCH;

void setOrder(MOXCdrStream *s, bool little) {
    s->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

void setStreamOn(MOXCdrStream *s, char *buffer, uint32_t capacity) {
    MOXCdrStream_setBuffer(s, buffer, capacity);
    s->alignBase = buffer;
}

bool littleOf(const PAVO_WriterHistory_Sample *b) {
    return (b->generatorSample.flags & 0x01) != 0;
}

// Batch info e of a batch sample: its sample-info area and size.
REDABuffer *batchInfo(PAVO_WriterHistory_Sample *b, int32_t e) {
    MIGGeneratorSample &g = b->generatorSample;
    if (g.sampleInfoList != nullptr) {
        return &g.sampleInfoList[e];
    }
    return e == 0 ? &g.sampleInfo : nullptr;
}

int32_t sessionOf(const PRESWriterHistoryDriver *d, const PAVO_WriterHistory_Sample *b) {
    for (int32_t s = 0; d->batchSamples != nullptr && s < d->sessionCount; ++s) {
        if (d->batchSamples[s] == b) {
            return s;
        }
    }
    return b->sessionIndex >= 0 && b->sessionIndex < d->sessionCount ? b->sessionIndex : 0;
}

using pavo::reda::snToInt64;

int *reasonOut(int *failReason, int &scratch) {
    return failReason != nullptr ? failReason : &scratch;
}

uint32_t roundUp4(uint32_t n) {
    return (n + 3u) & ~3u;
}

void putU32(char *at, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>(little ? v >> (8 * i) : v >> (24 - 8 * i));
    }
}

// Time_t of RTPS: the largest seconds and the infinite time have their
// own forms.
void rtpsTime(const MOXNtpTime &t, uint32_t &sec, uint32_t &frac) {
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

MOXNtpTime ntpPlus(const MOXNtpTime &a, const MOXNtpTime &b) {
    if (a.sec >= 0xFFFFFFFFLL || b.sec >= 0xFFFFFFFFLL) {
        return MOXNtpTime{0xFFFFFFFFLL, 0xFFFFFFFFu};
    }
    const uint64_t frac = uint64_t{a.frac} + b.frac;
    return MOXNtpTime{a.sec + b.sec + static_cast<int64_t>(frac >> 32),
                      static_cast<uint32_t>(frac)};
}

int keyHashValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtpsKeyHash_serialize(nullptr, static_cast<const MIGRtpsKeyHash *>(v), s);
}
int statusInfoValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtpsStatusInfo_serialize(nullptr, static_cast<const MIGRtpsStatusInfo *>(v), s);
}
int sequenceNumberValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtps_serializeSequenceNumber(nullptr, static_cast<const REDASequenceNumber *>(v), s);
}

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
    PRESWriterHistoryDriverBatchSampleGroup *group;
    bool withTimestamp;
    MOXNtpTime timestamp;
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
    auto param = [&](uint16_t id, const void *value, MOXCdrStreamSerializeFunction f) {
        return PRESTypePlugin_serializeNonPrimitiveParameter(s, value, f, id, 0, 0, 0, ep,
                                                             nullptr) != 0;
    };
    const auto guid = reinterpret_cast<MOXCdrStreamSerializeFunction>(MIGRtpsGuid_serialize);
    if (g.keyHashNeeded && !param(0x0070, &g.keyHash, keyHashValue)) {
        return false;
    }
    if (g.hasOriginalWriterInfo &&
        !param(0x0061, &a.original, PRESPsService_serializeOriginalWriterInfo)) {
        return false;
    }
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
    const uint16_t id = 0x0001, length = 0;
    return MOXCdrStream_serializeUnsignedShort(s, &id) != 0 &&
           MOXCdrStream_serializeUnsignedShort(s, &length) != 0;
}

// The first encapsulation's entry, written with the session's stream.
bool writeEntry(PRESWriterHistoryDriver *d, MOXCdrStream *s, const Append &a, uint8_t flags,
                unsigned char pad, uint32_t length, uint32_t snOffset) {
    const uint8_t padWord = (d->property.flags & 0x8) != 0 ? pad : 0;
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
    ~Scratch() {
        if (buffer.pointer != nullptr) {
            (void)PRESWriterHistoryDriver_returnCompressionBatchSerializationBuffer(d, &buffer);
        }
    }
};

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
    PAVO_WriterHistory_Sample *b = d->batchSamples[session];
    PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[session];
    const PRESWriterHistoryDriverBatchSampleGroup &group = *a.group;
    const bool little = littleOf(b);
    const bool withBody = (group.sampleInfoFlags & kInfoData) != 0;
    const bool withKey = (group.sampleInfoFlags & kInfoKey) != 0;
    const bool compressed = st.compressed != 0;
    uint8_t flags = group.sampleInfoFlags;
    uint32_t snOffset = 0;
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
    int64_t scratchAt[PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX + 1] = {};
    uint32_t scratchLength[PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX] = {};
    if (compressed && (withBody || withKey)) {
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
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
                const uint32_t body = static_cast<uint32_t>(key->length) - 4;
                if (!pavo::cdr::hasRoom(w, body)) {
                    return kDoesNotFit;
                }
                std::memcpy(w->currentPosition, key->pointer + 4, body);
                w->currentPosition += body;
                const auto options = static_cast<unsigned char>(key->pointer[3]);
                pad = ((options >> 2) & 0x7) != 0 ? (options >> 5) & 0x3 : options & 0x3;
            } else {
                if (d->typePlugin->serialize(d->typePluginEndpointData, a.userData, w, 0,
                                             d->encapsulations[e].id, 1,
                                             d->property.serializationParameter) == 0) {
                    return kDoesNotFit;
                }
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
            if (int64_t{info->length} + entrySize > d->maxBatchMetaDataSize) {
                return kDoesNotFit;
            }
            char *copy = info->pointer + info->length;
            std::memmove(copy, firstEntry, entrySize);
            copy[0] = static_cast<char>(pad);
            putU32(copy + 4, length, little);
        }
        info->length += static_cast<int32_t>(entrySize);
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
    for (int32_t e = 0; fed && e < d->encapsulationCount; ++e) {
        const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
        uint32_t overhead = 0;
        if (cp->getStreamMaxOverhead == nullptr ||
            cp->getStreamMaxOverhead(cp, &overhead, scratchLength[e], 1) !=
                MOX_OSAPI_COMPRESSION_RETCODE_OK) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "compression overhead");
            return kError;
        }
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
        entry.buffer.length += static_cast<int32_t>(written);
        if (st.sampleCount > 0 && d->currentMaxBatchDataBytes != -1 &&
            entry.buffer.length - 4 > d->currentMaxBatchDataBytes) {
            *full = true;
        }
    }
    st.lastSampleInfo = firstEntry;
    st.lastSampleInfoSize = static_cast<int32_t>(entrySize);
    // 2.
    st.lastVirtualSn = a.virtualSn;
    if (b->batchStatus != nullptr) {
        b->batchStatus->lastVirtualSn = a.virtualSn;
    }
    // 3.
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
            if (!fed) {
                return kDoesNotFit;
            }
            *full = true;
        }
    }
    return kOk;
}

bool sameSessions(const PRESWriterHistoryDriverBatchSampleGroup &g,
                  const PRESWriterHistoryDriver *d) {
    return g.sessionCount == d->sampleSessionCount &&
           std::memcmp(g.sessionIds, d->sampleSessionIds,
                       sizeof(int32_t) * static_cast<size_t>(g.sessionCount)) == 0;
}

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

void closeOpenGroup(PRESWriterHistoryDriver *d) {
    if (d->openGroup != nullptr) {
        REDAInlineList_addNodeToBackEA(&d->closedGroups, &d->openGroup->node);
        ++d->closedGroupCount;
        d->openGroup = nullptr;
    }
}

bool readTime(MOXClock *clock, MOXNtpTime *out) {
    return clock != nullptr && clock->getTime(clock, out) != 0;
}

} // namespace

namespace pavo::pres::whd {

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
    compress = compress && d->encapsulationCount <= PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX;
    for (int32_t e = 0; compress && e < d->encapsulationCount; ++e) {
        compress = d->compressionStreams[session][e] != nullptr;
    }
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        REDABuffer *info = batchInfo(sample, e);
        MIGGeneratorSerializedData &entry = g.serializedData[e];
        if (info == nullptr || info->pointer == nullptr || entry.buffer.pointer == nullptr ||
            entry.buffer.length < 12) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Batch buffers\n");
            return kError;
        }
        info->length = 4;
        const int32_t capacity = entry.buffer.length;
        MOXCdrStream *s = d->stream;
        setStreamOn(s, entry.buffer.pointer, static_cast<uint32_t>(capacity));
        setOrder(s, little);
        const uint16_t id =
            static_cast<uint16_t>((d->encapsulations[e].id & ~1u) | (little ? 1u : 0u));
        if (!MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(s, id, little ? 1 : 0)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                      "Encapsulation header\n");
            return kError;
        }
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
            p.output.outputLength = static_cast<uint32_t>(capacity - 8) & ~3u;
            if (cp->setStream == nullptr ||
                cp->setStream(cp, &d->compressionStreams[session][e], &p) != 0) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "set compression stream");
                return kError;
            }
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
    st.lastVirtualSn = g.virtualSn;
    st.lastSampleInfo = nullptr;
    st.lastSampleInfoSize = 0;
    g.batchSampleCount = 0;
    g.offsetToLastSampleSn = 0;
    g.sourceTimestamp = d->batchSourceTimestamp;
    g.directedReaderGuid = d->batchDirectedReaderGuid;
    sample->priority = d->openingBatchPriority;
    d->batchSamples[session] = sample;
    return kOk;
}

} // namespace pavo::pres::whd

extern "C" {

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
        g->sampleInfos[i] = PRESWriterHistoryDriverBatchGroupSampleInfo{
            0, d->batchStatus != nullptr ? d->batchStatus[session].sampleInfoStream.currentPosition
                                         : nullptr};
    }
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
            k.length = static_cast<int32_t>(s.currentPosition - s.buffer);
        }
    }
    // Flags and status.
    uint8_t flags = 0;
    if (hasOriginalWriterInfo || hasRelatedOriginalWriterInfo || hasSourceGuid ||
        hasRelatedSourceGuid || hasRelatedReaderGuid || hasRelatedEpoch || extraStatusBits != 0 ||
        g->keyHashNeeded) {
        flags |= kInfoQos;
    }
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
        flags |= kInfoQos | (keyInDispose ? kInfoKey : 0);
        break;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE:
        g->instanceStateKind = 3;
        status |= 0x3;
        flags |= kInfoQos | (keyInDispose ? kInfoKey : 0);
        break;
    default:
        g->instanceStateKind = 4;
        break;
    }
    g->sampleInfoFlags = flags;
    g->statusInfo = status;
    return g;
}

int PRESWriterHistoryDriver_serializeSampleInBatch(
    PRESWriterHistoryDriver *d, int *failReasonOut, PRESOriginalWriterInfo *originalWriterInfoOut,
    int *flushNeededOut, int32_t kind, int32_t byteOrder, const MIGRtpsGuid *directedReaderGuid,
    const PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const PRESInstanceHandle *handle, const MOXNtpTime *sourceTimestamp, int32_t priority,
    uint16_t extraStatusBits, const PRESWriterHistoryDriverWriteParams *writeParams,
    REDAWorker *worker) {
    // 1.
    int scratch = 0, flushScratch = 0;
    int *failReason = reasonOut(failReasonOut, scratch);
    int *flushNeeded = flushNeededOut != nullptr ? flushNeededOut : &flushScratch;
    *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    *flushNeeded = 0;
    if (!d->property.batch.enable || d->batchSamples == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "batching writer");
        return 0;
    }
    const int32_t coherentBefore = d->coherentChanges;
    const int32_t newBatchOrder =
        d->property.historyEndianness != -1 ? d->property.historyEndianness : byteOrder;
    const PRESWriterHistoryDriverProperty &p = d->property;
    const bool endOfSet = kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET;
    // 2.
    if (d->keyKind == 0 && kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE && !endOfSet) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                         "Dispose\n");
        *failReason = 0;
        return 1;
    }
    if (kind < 0 || kind > PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sample kind");
        return 0;
    }
    // 3.
    PRESWriterHistoryDriverVirtualWriterInfo *resolved = nullptr;
    PRESOriginalWriterInfo recorded{};
    bool withOriginal =
        originalWriterInfo != nullptr && !guidIsZero(originalWriterInfo->writerGuid);
    if (withOriginal) {
        recorded = *originalWriterInfo;
        resolved = PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, failReason,
                                                                             &recorded, 0, worker);
        if (resolved == nullptr) {
            return 0;
        }
        if (resolved == d->localVirtualWriterInfo) {
            withOriginal = false;
        }
    }
    if (!withOriginal) {
        recorded.writerGuid = d->localVirtualWriterInfo->guid;
        recorded.sequenceNumber = d->localVirtualWriterInfo->nextSn;
    }
    if (originalWriterInfoOut != nullptr) {
        *originalWriterInfoOut = recorded;
    }
    // 4. Key hash, instance and times.
    MIGRtpsKeyHash keyHash{};
    keyHash.length = 16;
    PAVO_WriterHistory_Instance *instance = nullptr;
    MOXNtpTime addTime{0, 0}, timestamp{0, 0};
    bool timesRead = false;
    auto readTimes = [&]() {
        if (!timesRead) {
            (void)readTime(d->clock, &addTime);
            if (sourceTimestamp != nullptr) {
                timestamp = *sourceTimestamp;
            } else if (!readTime(d->timestampClock, &timestamp)) {
                timestamp = addTime;
            }
            timesRead = true;
        }
    };
    const bool perInstanceOrder =
        p.destinationOrderKind == 1 && p.destinationOrderScope != 1 && d->keyKind != 0;
    // 5. The source-timestamp order.
    auto checkOrder = [&]() {
        if (p.destinationOrderKind != 1) {
            return true;
        }
        const MOXNtpTime reference = perInstanceOrder && instance != nullptr
                                         ? instance->lastSourceTimestamp
                                         : d->lastSourceTimestamp;
        if (MOXNtpTime_compareI(reference, timestamp) > 0) {
            const MOXNtpTime limit = MOXNtpTime_differenceI(reference, p.sourceTimestampTolerance);
            if (MOXNtpTime_compareI(limit, timestamp) > 0) {
                PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_ORDER_TEMPLATE, "%s",
                                 "Timestamp\n");
                *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_TIMESTAMP_ORDER;
                return false;
            }
            timestamp = reference;
        }
        return true;
    };
    char text[40];
    if (endOfSet) {
        d->coherentChanges = 0;
    } else if (d->keyKind != 0) {
        const bool withHandle = handle != nullptr && !handleIsNil(handle);
        if (withHandle) {
            std::memcpy(keyHash.value, handle->keyHash, sizeof keyHash.value);
            keyHash.length = handle->length;
        } else {
            const PRESTypePlugin *tp = d->typePlugin;
            if (tp->instanceToKeyHash == nullptr ||
                !tp->instanceToKeyHash(d->typePluginEndpointData, &keyHash, userData,
                                       d->encapsulations[d->_cdrEncapsulationIndex].id)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                          "Keyhash from instance\n");
                *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_KEY_HASH;
                d->coherentChanges = coherentBefore;
                return 0;
            }
            int rc = d->plugin->findInstance(d->plugin, &instance, d->_whHnd, &keyHash, 1);
            if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
                *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
                PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                 "Instance with key hash %s\n", keyHashText(&keyHash, text));
                return 0;
            }
            // A new instance goes to the first session whose filter takes it.
            const PRESWriterHistoryDriverSessionFilters *filters = p.sessionFilters;
            if ((rc == PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND || instance == nullptr) &&
                filters != nullptr && filters->count > 0) {
                bool taken = false;
                for (int32_t s = 0; s < d->sessionCount && !taken; ++s) {
                    int pass = 0, cacheable = 0;
                    const int erc = PRESWriterHistoryDriver_evaluateSample(
                        &d->pluginCallbacks, userData, nullptr, s, &pass, &cacheable);
                    if (erc == 2) {
                        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                                  "%s", "Session filter\n");
                        d->coherentChanges = coherentBefore;
                        return 0;
                    }
                    taken = erc == 0 && pass != 0;
                }
                if (!taken) {
                    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                     "%s", "Sample discarded (no matching sessions)\n");
                    d->coherentChanges = coherentBefore;
                    *failReason = 0;
                    return 1;
                }
            }
            readTimes();
            if (!checkOrder()) {
                return 0;
            }
            rc = d->plugin->registerInstance(d->plugin, d->_whHnd, &keyHash, userData, &timestamp,
                                             &addTime, worker);
            if (rc != 0) {
                *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
                PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                                 "Instance with key hash %s\n", keyHashText(&keyHash, text));
                return 0;
            }
        }
        const bool dispose = kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE ||
                             kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE;
        const bool filtered = p.sessionFilters != nullptr && p.sessionFilters->count > 0;
        if (dispose || perInstanceOrder || filtered || instance == nullptr) {
            instance = nullptr;
            const int rc = d->plugin->findInstance(d->plugin, &instance, d->_whHnd, &keyHash, 1);
            if ((rc != 0 || instance == nullptr) && (dispose || perInstanceOrder || filtered)) {
                *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(
                    rc != 0 ? rc : PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND, worker);
                PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                 "Instance with key hash %s\n", keyHashText(&keyHash, text));
                return 0;
            }
        }
    }
    // The sample's sessions.
    {
        const PRESWriterHistoryDriverSessionFilters *filters = p.sessionFilters;
        int32_t *list = d->sampleSessionIds;
        int32_t &count = d->sampleSessionCount;
        count = 0;
        if (endOfSet) {
            for (int32_t s = 0; s < d->sessionCount; ++s) {
                list[count++] = d->sessionIds[s];
            }
        } else if (filters == nullptr || filters->count <= 0) {
            list[count++] = d->sessionIds[0];
        } else {
            // The instance's cached sessions, then the sessions whose
            // verdict is never cached: a write goes to those that take it,
            // other kinds to all of them.
            for (int32_t i = 0; instance != nullptr && i < instance->cachedSessionIdCount &&
                                count < d->sessionCount;
                 ++i) {
                list[count++] = instance->cachedSessionIds[i];
            }
            for (uint32_t i = 0; i < d->registerSkippedSessionCount && count < d->sessionCount;
                 ++i) {
                const int32_t session = d->registerSkippedSessions[i];
                if (kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
                    int pass = 0, cacheable = 0;
                    const int erc = PRESWriterHistoryDriver_evaluateSample(
                        &d->pluginCallbacks, userData, nullptr, session, &pass, &cacheable);
                    if (erc == 2) {
                        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                                  "Non-cacheable session ID list\n");
                        *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
                        d->coherentChanges = coherentBefore;
                        return 0;
                    }
                    if (erc != 0 || pass == 0) {
                        continue;
                    }
                }
                list[count++] = session;
            }
            // Ascending ids: one group per list, whatever order the
            // cached part was found in.
            for (int32_t i = 1; i < count; ++i) {
                for (int32_t j = i; j > 0 && list[j - 1] > list[j]; --j) {
                    const int32_t t = list[j];
                    list[j] = list[j - 1];
                    list[j - 1] = t;
                }
            }
        }
        if (count == 0) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                             "Sample discarded (no matching sessions)\n");
            d->coherentChanges = coherentBefore;
            *failReason = 0;
            return 1;
        }
    }
    readTimes();
    if (!checkOrder()) {
        d->coherentChanges = coherentBefore;
        return 0;
    }
    const MIGRtpsGuid noReader{};
    const MIGRtpsGuid &directed = directedReaderGuid != nullptr ? *directedReaderGuid : noReader;
    // 6. Open a batch when none is.
    bool opened = false;
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        opened = opened || d->batchSamples[s] == nullptr;
    }
    const MOXNtpTime savedBatchTimestamp = d->batchSourceTimestamp;
    const MOXNtpTime savedBatchAddTime = d->batchAddTime;
    if (opened) {
        d->batchSourceTimestamp = timestamp;
        d->batchAddTime = addTime;
        d->lastSourceTimestamp = timestamp;
        d->batchDirectedReaderGuid = directed;
        d->openingBatchByteOrder = newBatchOrder;
        d->openingBatchEndsCoherentSet = endOfSet ? 1 : 0;
        d->openingBatchPriority = priority;
        for (int32_t s = 0; s < d->sessionCount; ++s) {
            if (d->batchSamples[s] != nullptr) {
                continue;
            }
            d->openingBatchSession = s;
            // The history opens the batch sample and hands it to the
            // driver's initializeSample, which records it in batchSamples.
            PAVO_WriterHistory_Sample *openedBatch = nullptr;
            const int rc = d->plugin->getBatchInProgress(
                d->plugin, &openedBatch, d->_whHnd, 1, &d->sessionIds[s], nullptr, coherentBefore,
                endOfSet ? 1 : 0, directedReaderGuid, &addTime, worker);
            d->openingBatchSession = -1;
            if (rc != 0 || d->batchSamples[s] == nullptr) {
                *failReason = rc != 0
                                  ? PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker)
                                  : PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
                PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                 "Batches in progress in session %d\n", static_cast<int>(s));
                d->batchSamples[s] = nullptr;
                d->coherentChanges = coherentBefore;
                return 0;
            }
        }
        d->transformedFlags = 0;
        d->batchCoherentChanges = coherentBefore;
        d->batchPriority = priority;
        d->batchOriginalWriterInfoIndex = 0;
        d->batchTimestampIndex = 0;
        d->batchAppendedCount = 0;
    } else {
        // 7.
        const bool directedDiffers = !guidEquals(directed, d->batchDirectedReaderGuid);
        int32_t batchPriority = d->batchSamples[d->sampleSessionIds[0]]->priority;
        for (int32_t i = 1; i < d->sampleSessionCount; ++i) {
            const int32_t sessionPriority = d->batchSamples[d->sampleSessionIds[i]]->priority;
            batchPriority = sessionPriority > batchPriority ? sessionPriority : batchPriority;
        }
        // A batch that a failed flush already compressed or protected is
        // only flushed again: its payload is no longer the streams' one.
        if (coherentBefore != d->batchCoherentChanges || directedDiffers ||
            priority < batchPriority || d->transformedFlags != 0) {
            if (priority < batchPriority) {
                PRESLog_template(MOX_LOG_BIT_CONTENT, kSubmodule, &MOX_LOG_SETTING_TEMPLATE,
                                 "Flush priority:%d, sample priority:%d\n",
                                 static_cast<int>(batchPriority), static_cast<int>(priority));
            }
            *flushNeeded = 1;
            *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST;
            d->flushRequested = 1;
            d->coherentChanges = coherentBefore;
            return 0;
        }
    }
    // 8. The group.
    const PRESWriterHistoryDriverWriteParams *wp = writeParams;
    const int presence[6] = {
        withOriginal ? 1 : 0,
        relatedOriginalWriterInfo != nullptr ? 1 : 0,
        wp != nullptr && !guidIsZero(wp->sourceGuid) ? 1 : 0,
        wp != nullptr && !guidIsZero(wp->relatedSourceGuid) ? 1 : 0,
        wp != nullptr && !guidIsZero(wp->relatedReaderGuid) ? 1 : 0,
        wp != nullptr && (wp->relatedEpoch.high != 0 || wp->relatedEpoch.low != 0) ? 1 : 0};
    if (d->openGroup == nullptr ||
        !sameShape(*d->openGroup, d, keyHash, kind, presence, extraStatusBits)) {
        closeOpenGroup(d);
        d->openGroup = PRESWriterHistoryDriver_getBatchSampleGroup(
            d, &keyHash, userData, presence[0], presence[1], presence[2], presence[3], presence[4],
            presence[5], kind, extraStatusBits, worker);
        if (d->openGroup == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Batch sample group\n");
            *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES_SAMPLES;
            d->coherentChanges = coherentBefore;
            return 0;
        }
    }
    PRESWriterHistoryDriverBatchSampleGroup *group = d->openGroup;
    // A full batch that was not flushed takes no more: its groups' arrays
    // of original-writer infos and timestamps have no entry left.
    const int32_t arrayEntries = d->samplesPerBatch * d->sessionCount;
    if ((d->batchOriginalWriterInfos != nullptr &&
         d->batchOriginalWriterInfoIndex >= arrayEntries) ||
        (d->batchTimestamps != nullptr && d->batchTimestampIndex >= arrayEntries)) {
        *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH;
        *flushNeeded = 1;
        d->flushRequested = 1;
        d->coherentChanges = coherentBefore;
        return 0;
    }
    // 9.
    Append a{};
    a.kind = kind;
    a.userData = userData;
    a.instance = instance;
    a.group = group;
    a.virtualSn = d->localVirtualWriterInfo->nextSn;
    a.original = recorded;
    a.related = relatedOriginalWriterInfo;
    a.params = writeParams;
    const int32_t infoIndex = d->batchOriginalWriterInfoIndex;
    if (d->batchOriginalWriterInfos != nullptr &&
        infoIndex < d->samplesPerBatch * d->sessionCount) {
        d->batchOriginalWriterInfos[infoIndex] =
            PAVO_WriterHistory_OriginalWriterInfo{recorded.writerGuid, recorded.sequenceNumber};
        ++d->batchOriginalWriterInfoIndex;
    }
    const bool withTimestamps = d->batchTimestamps != nullptr;
    MOXNtpTime savedInstanceTimestamp{0, 0};
    if (withTimestamps && d->batchTimestampIndex < d->samplesPerBatch * d->sessionCount) {
        MOXNtpTime &entry = d->batchTimestamps[d->batchTimestampIndex++];
        if (p.destinationOrderKind == 1 && perInstanceOrder && instance != nullptr) {
            savedInstanceTimestamp = instance->lastSourceTimestamp;
            instance->lastSourceTimestamp = timestamp;
            entry = addTime;
            a.withTimestamp = true;
            a.timestamp = timestamp;
        } else if (MOXNtpTime_compareI(timestamp, ntpPlus(d->batchSourceTimestamp,
                                                          p.batch.sourceTimestampResolution)) > 0) {
            a.withTimestamp = true;
            a.timestamp = timestamp;
            d->batchSourceTimestamp = timestamp;
            d->batchAddTime = addTime;
            entry = addTime;
        } else {
            entry = d->batchAddTime;
        }
    }
    // 10.
    int rc = kOk;
    int32_t appended = 0;
    bool full = false;
    // A compression stream cannot give bytes back: with several sessions
    // every session is checked before any of them takes the body.
    bool anyCompressed = false;
    for (int32_t i = 0; i < group->sessionCount; ++i) {
        anyCompressed = anyCompressed || d->batchStatus[group->sessionIds[i]].compressed != 0;
    }
    if (group->sessionCount > 1 && anyCompressed) {
        for (int32_t i = 0; i < group->sessionCount && rc == kOk; ++i) {
            takeSnapshot(d, group->sessionIds[i]);
            ++appended;
            rc = initializeSampleInBatch(d, group->sessionIds[i], a, &full, worker, true);
        }
        for (int32_t i = 0; i < appended && rc == kOk; ++i) {
            restoreSnapshot(d, group->sessionIds[i]);
        }
        if (rc == kOk) {
            appended = 0;
            full = false;
        }
    }
    for (int32_t i = 0; i < group->sessionCount && rc == kOk; ++i) {
        takeSnapshot(d, group->sessionIds[i]);
        ++appended;
        rc = initializeSampleInBatch(d, group->sessionIds[i], a, &full, worker);
    }
    if (rc != kOk) {
        for (int32_t i = 0; i < appended; ++i) {
            restoreSnapshot(d, group->sessionIds[i]);
        }
        if (infoIndex < d->batchOriginalWriterInfoIndex) {
            --d->batchOriginalWriterInfoIndex;
        }
        if (withTimestamps && d->batchTimestampIndex > 0) {
            --d->batchTimestampIndex;
        }
        if (a.withTimestamp && perInstanceOrder && instance != nullptr) {
            const_cast<PAVO_WriterHistory_Instance *>(instance)->lastSourceTimestamp =
                savedInstanceTimestamp;
        }
        d->batchSourceTimestamp = opened ? timestamp : savedBatchTimestamp;
        d->batchAddTime = opened ? addTime : savedBatchAddTime;
        d->coherentChanges = coherentBefore;
        if (rc == kDoesNotFit) {
            *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH;
            *flushNeeded = 1;
            d->flushRequested = 1;
        } else {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "Sample in batch\n");
            *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        }
        return 0;
    }
    // 11.
    for (int32_t i = 0; i < group->sessionCount; ++i) {
        const int32_t s = group->sessionIds[i];
        PAVO_WriterHistory_Sample *b = d->batchSamples[s];
        PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[s];
        if (st.sampleCount == 0) {
            b->generatorSample.virtualSn = a.virtualSn;
            st.firstSn = recorded.sequenceNumber;
        }
        // The batch sample's own count (what DATA_BATCH carries) is the
        // history's: it adds each group's samples when the group joins
        // the batch at the flush.
        ++st.sampleCount;
        st.lastSn = recorded.sequenceNumber;
        group->sampleInfos[i].metaDataBytes += st.lastSampleInfoSize;
        int32_t largestBody = 0, largestInfo = 0;
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            const int32_t body = b->generatorSample.serializedData[e].buffer.length - 4;
            largestBody = body > largestBody ? body : largestBody;
            const REDABuffer *info = batchInfo(b, e);
            largestInfo =
                info != nullptr && info->length > largestInfo ? info->length : largestInfo;
        }
        const int32_t maxSamples =
            d->keyKind == 0 ? p.sampleCount.maximal : p.maxSamplesPerInstance;
        if (full || st.sampleCount >= d->samplesPerBatch ||
            (d->currentMaxBatchDataBytes != -1 && largestBody >= d->currentMaxBatchDataBytes) ||
            (p.batch.maxMetaDataBytes != -1 && largestInfo >= p.batch.maxMetaDataBytes) ||
            (maxSamples != -1 && st.sampleCount >= maxSamples)) {
            *flushNeeded = 1;
            d->flushRequested = 1;
        }
        if (priority > b->priority) {
            if (d->sessionCount > 1) {
                PRESLog_template(MOX_LOG_BIT_CONTENT, kSubmodule, &MOX_LOG_SETTING_TEMPLATE,
                                 "Reprioritize priority in session %d. Batch priority:%d, sample "
                                 "priority:%d\n",
                                 static_cast<int>(s), static_cast<int>(b->priority),
                                 static_cast<int>(priority));
            } else {
                PRESLog_template(MOX_LOG_BIT_CONTENT, kSubmodule, &MOX_LOG_SETTING_TEMPLATE,
                                 "Reprioritize batch priority:%d, sample priority:%d\n",
                                 static_cast<int>(b->priority), static_cast<int>(priority));
            }
            b->priority = priority;
            d->batchPriority = priority;
        }
    }
    // 12.
    d->localVirtualWriterInfo->nextSn = snPlus(d->localVirtualWriterInfo->nextSn, 1);
    if (resolved != nullptr && resolved != d->localVirtualWriterInfo) {
        resolved->nextSn = snPlus(resolved->nextSn, 1);
    }
    d->batchDirectedReaderGuid = directed;
    ++group->sampleCount;
    ++d->batchAppendedCount;
    if (MOXNtpTime_compareI(timestamp, d->lastSourceTimestamp) > 0) {
        d->lastSourceTimestamp = timestamp;
    }
    // 13.
    if (d->turboEnabled) {
        if (d->turboSampleCounter >= d->turboSamplesPerReevaluation) {
            PRESWriterHistoryDriver_reevaluateTurboMode(d, &addTime);
        }
        ++d->turboSampleCounter;
    }
    *failReason = 0;
    return 1;
}

int PRESWriterHistoryDriver_flush(PRESWriterHistoryDriver *d, int *failReasonOut, int *sampleCount,
                                  PAVO_WriterHistory_Sample **samples, int32_t *sessionIds,
                                  REDASequenceNumber *firstAvailableSn,
                                  REDASequenceNumber *firstAvailableVirtualSn, int *flushed,
                                  const MOXNtpTime *, int skipSendWindowCheck, REDAWorker *worker) {
    int scratch = 0;
    int *failReason = reasonOut(failReasonOut, scratch);
    *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    // 1.
    if (flushed != nullptr) {
        *flushed = 0;
    }
    bool open = false;
    for (int32_t s = 0; d->batchSamples != nullptr && s < d->sessionCount; ++s) {
        open = open || d->batchSamples[s] != nullptr;
    }
    if (!open) {
        *failReason = 0;
        return 1;
    }
    // 2.
    if (!skipSendWindowCheck && !PRESWriterHistoryDriver_checkSendWindow(d, failReason, worker)) {
        return 0;
    }
    // 3.
    closeOpenGroup(d);
    const int32_t sessions = d->sessionCount;
    // 4.
    const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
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
                if (read == 0) {
                    continue;
                }
                if (cp->flushStream(cp, &total, stream) != 0) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                      "Flush compressed stream");
                    return 0;
                }
                const uint32_t rounded = roundUp4(total);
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
            d->flushRequested = 1;
        }
        d->transformedFlags |= 0x1;
    }
    // 5.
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
                    output.length = size;
                    (void)PRESWriterHistoryDriver_returnSerializationBufferWithParams(d, &output,
                                                                                      &bp, worker);
                    // No table has a reason of its own for it.
                    *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENCODE_TEMPLATE, "%s",
                                              "Serialized data.\n");
                    return 0;
                }
                REDABuffer old = entry.buffer;
                const uint32_t length = static_cast<uint32_t>(output.length);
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
    // 6.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&d->closedGroups)) {
        auto *g = reinterpret_cast<PRESWriterHistoryDriverBatchSampleGroup *>(n);
        if (g->sampleCount > 0) {
            const int rc = d->plugin->addBatchSampleGroup(
                d->plugin, g, d->_whHnd, &d->batchSourceTimestamp, &d->batchAddTime, worker);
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
    // 7.
    int localCount = 0;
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
    const REDASequenceNumber last = b->batchStatus != nullptr
                                        ? b->batchStatus->lastVirtualSn
                                        : d->batchStatus[sessionOf(d, b)].lastVirtualSn;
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
    const uint32_t length = static_cast<uint32_t>(info0->length - 4);
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        REDABuffer *info = batchInfo(b, e);
        if (info == nullptr || info->pointer == nullptr) {
            continue;
        }
        MOXCdrStream *s = d->batchSampleInfoStream;
        setStreamOn(s, info->pointer, 4);
        setOrder(s, littleOf(b));
        if (!MOXCdrStream_serializeUnsignedLong(s, &length)) {
            return kError;
        }
    }
    return kOk;
}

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
    setStreamOn(s, start, static_cast<uint32_t>(areaEnd - start));
    setOrder(s, littleOf(b));
    const int64_t walk = int64_t{count} + first;
    for (int64_t i = 0; i < walk; ++i) {
        char *entry = s->currentPosition;
        uint8_t pad = 0, flags = 0;
        uint16_t toQos = 0;
        bool ok = MOXCdrStream_deserializeOctet(s, &pad) &&
                  MOXCdrStream_deserializeOctet(s, &flags) &&
                  MOXCdrStream_deserializeUnsignedShort(s, &toQos) && pavo::cdr::skip(s, toQos);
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
        if (i >= first && (flags & kInfoRemoved) == 0) {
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
    if (rc != 0) {
        (void)PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                         "Begin coherent changes\n");
        return 0;
    }
    d->coherentChanges = 1;
    return 1;
}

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
        return PRESWriterHistoryDriver_flush(d, failReason, count, samples, sessionIds,
                                             firstAvailableSn, firstAvailableVirtualSn, nullptr,
                                             nullptr, 1, worker);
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
    const bool toPlugin = resolved != nullptr && resolved != d->localVirtualWriterInfo;
    const PAVO_WriterHistory_OriginalWriterInfo pluginOriginal{original.writerGuid,
                                                               original.sequenceNumber};
    PRESWriterHistoryDriverWriteParams params{};
    params.topicQuerySampleCount = -1;
    params.byteOrder = d->property.historyEndianness;
    params.coherentSetSn = d->coherentSetSn;
    params.groupCoherentSetSn = d->groupCoherentSetSn;
    static const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    MIGRtpsKeyHash keyHash{};
    std::memcpy(keyHash.value, nil.keyHash, sizeof keyHash.value);
    keyHash.length = nil.length;
    MOXNtpTime now{0, 0};
    (void)readTime(d->clock, &now);
    int localCount = 0;
    PAVO_WriterHistory_Sample *localSamples[1] = {nullptr};
    int32_t localIds[1] = {0};
    REDASequenceNumber sn{0, 0}, vsn{0, 0};
    d->addParams = &params;
    const int rc = d->plugin->addSample(
        d->plugin, count != nullptr ? count : &localCount,
        samples != nullptr ? samples : localSamples, sessionIds != nullptr ? sessionIds : localIds,
        firstAvailableSn != nullptr ? firstAvailableSn : &sn,
        firstAvailableVirtualSn != nullptr ? firstAvailableVirtualSn : &vsn, d->_whHnd,
        PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET, &keyHash, &now, nullptr, nullptr,
        toPlugin ? &pluginOriginal : nullptr, nullptr, &now, 0, nullptr, &params, worker);
    d->addParams = nullptr;
    if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_EMPTY_COHERENT_SET) {
        *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                         "Coherent sample\n");
        return 0;
    }
    d->coherentChanges = 0;
    d->localVirtualWriterInfo->nextSn = snPlus(d->localVirtualWriterInfo->nextSn, 1);
    if (toPlugin) {
        resolved->nextSn = snPlus(resolved->nextSn, 1);
    }
    *failReason = 0;
    return 1;
}

} // extern "C"
