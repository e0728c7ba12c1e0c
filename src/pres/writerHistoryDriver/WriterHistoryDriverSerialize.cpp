// Payloads: the encapsulation header, the body and its padding, compression
// with its 8-byte header, protection through the security plugins, the
// serialization-buffer helpers and the plugin callbacks that size and
// re-encode payloads.
#include <cstring>

#include "cdr/streamBounds.hpp"
#include "osapi/osapi_compression.h"
#include "osapi/osapi_hash.h"
#include "pavo/bytes.hpp"
#include "pres/pres_participant.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "xcdr/xcdr_stream.h"

using namespace pavo::pres::whd;

namespace {

using EncodeFnc = int (*)(PRESParticipant *, REDABuffer *output, const REDABuffer *input,
                          int32_t flag, void *handle, REDAWorker *);
using ReencodeFnc = int (*)(PRESParticipant *, REDABuffer *data, void *handle, REDABuffer *scratch,
                            REDAWorker *);
using ReencodeDurableFnc = int (*)(PRESParticipant *, REDABuffer *data, void *handle,
                                   REDABuffer *scratch, void *cryptoTokens, uint32_t keyRevision,
                                   REDAWorker *);

template <typename F> F securitySlot(const PRESParticipant *p, int slot) {
    const PRESParticipantSecurityOperation *ops =
        p != nullptr ? p->securityPlugins.operations : nullptr;
    return ops != nullptr ? reinterpret_cast<F>(ops[slot]) : nullptr;
}

int32_t encapsulationIndexOf(const PRESWriterHistoryDriver *d,
                             const MIGGeneratorSerializedData *entry,
                             const PAVO_WriterHistory_Sample *sample) {
    if (sample != nullptr && sample->generatorSample.serializedData != nullptr) {
        const std::ptrdiff_t i = entry - sample->generatorSample.serializedData;
        if (i >= 0 && i < d->encapsulationCount) {
            return static_cast<int32_t>(i);
        }
    }
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        if (d->encapsulations[e].id == static_cast<uint16_t>(entry->encapsulationId)) {
            return e;
        }
    }
    return 0;
}

void setStreamOn(MOXCdrStream *s, char *buffer, uint32_t capacity) {
    MOXCdrStream_setBuffer(s, buffer, capacity);
    s->alignBase = buffer;
}

uint32_t position(const MOXCdrStream *s) {
    return static_cast<uint32_t>(s->currentPosition - s->buffer);
}

// A transformation buffer the size of the payload's room, held for one call.
struct TransformBuffer {
    PRESWriterHistoryDriver *d;
    PAVO_WriterHistory_BufferParameters params;
    REDAWorker *worker;
    REDABuffer buffer{0, nullptr};
    bool take(int32_t size) {
        if (buffer.pointer != nullptr) {
            return true;
        }
        if (!PRESWriterHistoryDriver_getSerializationBufferWithParams(d, &buffer, size, &params,
                                                                      worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "transformation sample buffer for compression");
            return false;
        }
        return true;
    }
    ~TransformBuffer() {
        if (buffer.pointer != nullptr &&
            !PRESWriterHistoryDriver_returnSerializationBufferWithParams(d, &buffer, &params,
                                                                         worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                      "Serialization buffer\n");
        }
    }
};

// Step 8.1: compression of the payload the stream holds.
bool compress(PRESWriterHistoryDriver *d, MIGGeneratorSerializedData *entry, MOXCdrStream *s,
              TransformBuffer &t, int32_t capacity, unsigned char originalPad) {
    const uint32_t length = position(s);
    if (!PRESWriterHistoryDriver_isCompressionNeeded(d, length, 0)) {
        return true;
    }
    if (!t.take(capacity)) {
        return false;
    }
    const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
    uint32_t n = t.buffer.length > 11 ? static_cast<uint32_t>(t.buffer.length) - 11 : 0;
    const int rc = cp->compress(cp, reinterpret_cast<unsigned char *>(t.buffer.pointer) + 8, &n,
                                reinterpret_cast<const unsigned char *>(s->buffer) + 4, length - 4,
                                d->property.compressionLevel);
    if (rc == MOX_OSAPI_COMPRESSION_RETCODE_ERROR ||
        (rc != MOX_OSAPI_COMPRESSION_RETCODE_OK &&
         rc != MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "error compressing serialized data");
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                  "Compress serialized data\n");
        return false;
    }
    if (rc == MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE || uint64_t{n} + 15 >= length) {
        PRESLog_local(kSubmodule, &PRES_LOG_PRES_WRITER_HISTORY_COMPRESSED_SAMPLE_SIZE_INCREASED_ss,
                      d->property.topicName, d->property.typeName);
        return true;
    }
    const uint32_t pad = (4 - (n + 8) % 4) % 4;
    const uint32_t newLength = n + 8 + pad;
    if (d->property.paddingNotCleared == 0) {
        std::memset(t.buffer.pointer + 8 + n, 0, pad);
    }
    REDABuffer header{t.buffer.length, t.buffer.pointer};
    if (!PRESWriterHistoryDriver_setCompressionHeader(
            d, &header, s->encapsulationKind, length - 4,
            (d->property.flags & 0x8) != 0 ? originalPad : 0, pad)) {
        return false;
    }
    entry->buffer.length = static_cast<int32_t>(length);
    t.buffer.length = static_cast<int32_t>(newLength);
    if (!PRESWriterHistoryDriver_swapSerializedBufferAndSetSerializationStream(d, entry, &t.buffer,
                                                                               capacity)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Can not update the serialization stream with new compressed "
                                  "sample \n");
        return false;
    }
    return true;
}

// Step 8.2: protection of the payload the stream holds.
bool protect(PRESWriterHistoryDriver *d, MIGGeneratorSerializedData *entry, MOXCdrStream *s,
             TransformBuffer &t, int32_t capacity, const PAVO_WriterHistory_Sample *sample,
             void *handle, REDAWorker *worker) {
    if (!t.take(capacity)) {
        return false;
    }
    const REDABuffer input{static_cast<int32_t>(position(s)), s->buffer};
    REDABuffer output{t.buffer.length, t.buffer.pointer};
    const REDASequenceNumber sn =
        sample != nullptr ? sample->generatorSample.sn : REDASequenceNumber{0, 0};
    const int rc = PRESWriterHistoryDriverSecurity_encode(
        &d->security, &output, &input, d->keyRevisionSampleSnList, &sn, handle, worker);
    if (rc != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENCODE_TEMPLATE, "%s",
                                  "Serialized data.\n");
        return false;
    }
    entry->buffer.length = input.length;
    t.buffer.length = output.length;
    if (!PRESWriterHistoryDriver_swapSerializedBufferAndSetSerializationStream(d, entry, &t.buffer,
                                                                               capacity)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Can not update the serialization stream with new encrypted "
                                  "sample \n");
        return false;
    }
    if (!MOXCdrStream_align_ex(s, 4, 1)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                  "Align sample");
        return false;
    }
    return true;
}

} // namespace

namespace pavo::pres::whd {

bool decodeSerializedData(PRESWriterHistoryDriver *d, REDABuffer *output, const REDABuffer *input,
                          REDAWorker *worker) {
    using DecodeFnc =
        int (*)(PRESParticipant *, REDABuffer *, const REDABuffer *, void *, REDAWorker *);
    PRESParticipant *participant = d->security.securityParticipant;
    auto decode = securityOperation<DecodeFnc>(
        participant, PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_SERIALIZED_DATA);
    const int32_t room = output->length;
    if (decode == nullptr ||
        !decode(participant, output, input, d->security.payloadProtectionHandle, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE, "%s",
                                  "Serialized data.\n");
        output->length = room;
        return false;
    }
    if (output->length < 0 || output->length > room) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                                  "Decoded serialized data size (%u bytes) exceeds max. buffer "
                                  "size (%u bytes).\n",
                                  static_cast<unsigned>(output->length),
                                  static_cast<unsigned>(room));
        output->length = room;
        return false;
    }
    return true;
}

} // namespace pavo::pres::whd

namespace pavo::pres::whd {

int serializeSampleWithData(PRESWriterHistoryDriver *d, MIGGeneratorSerializedData *entry,
                            MOXOsapiHash *digest, PAVO_WriterHistory_Sample *sample,
                            const void *userData, uint16_t encapsulationId, int noTransform,
                            void *protectionHandle, REDAWorker *worker) {
    const int32_t kind = sample != nullptr ? sample->kind : 0;
    if (entry->buffer.pointer == nullptr || entry->buffer.length == 0) {
        const int32_t e = encapsulationIndexOf(d, entry, sample);
        const PAVO_WriterHistory_BufferParameters params{encapsulationId, kind, 0};
        if (d->plugin->getSerializationBufferWithParams == nullptr) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                             "Serialization buffer");
            return 0;
        }
        REDABuffer b{0, nullptr};
        const int rc = d->plugin->getSerializationBufferWithParams(
            d->plugin, &b, d->_whHnd, d->sampleUserDataSize[e].size, &params);
        if (rc != 0 || b.pointer == nullptr) {
            if (rc != 0) {
                PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
            }
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                             "Serialization buffer");
            return 0;
        }
        entry->buffer = b;
        entry->word = userData != nullptr && b.pointer == userData ? 1 : 0;
    }
    const int32_t capacity = entry->buffer.length;
    const bool protectIt = payloadProtected(d) && userData != nullptr;
    MOXCdrStream *s = d->stream;
    setStreamOn(s, entry->buffer.pointer, static_cast<uint32_t>(capacity));
    if (userData == nullptr) {
        const auto *instance =
            sample != nullptr ? static_cast<const PAVO_WriterHistory_Instance *>(sample->instance)
                              : nullptr;
        const REDABuffer *key = instance != nullptr && instance->keyData != nullptr
                                    ? &instance->keyData[encapsulationIndexOf(d, entry, sample)]
                                    : nullptr;
        if (key == nullptr || key->pointer == nullptr || key->length < 4 ||
            !MOXXCdrStream_serializeAndSetCdrEncapsulationFromHeader(
                s, reinterpret_cast<const unsigned char *>(key->pointer))) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                      "encapsulation header");
            return 0;
        }
        const uint32_t body = static_cast<uint32_t>(key->length) - 4;
        if (!pavo::cdr::hasRoom(s, body)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                      "Key\n");
            return 0;
        }
        std::memcpy(s->currentPosition, key->pointer + 4, body);
        s->currentPosition += body;
    } else if (entry->word == 0 &&
               d->typePlugin->serialize(d->typePluginEndpointData, userData, s, 1, encapsulationId,
                                        1, d->property.serializationParameter) == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                                  "Sample in topic %s with type '%s' and encapsulation ID %d",
                                  d->property.topicName, d->property.typeName,
                                  static_cast<int>(encapsulationId));
        return 0;
    } else if (entry->word != 0) {
        // The sample is its own serialized form: only the position moves.
        uint32_t length = 0;
        if (d->typePlugin->getSampleSerializedBuffer != nullptr) {
            (void)d->typePlugin->getSampleSerializedBuffer(d->typePluginEndpointData, userData,
                                                           &length);
        }
        if (!pavo::cdr::skip(s, length)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                                      "Sample in topic %s with type '%s' and encapsulation ID %d",
                                      d->property.topicName, d->property.typeName,
                                      static_cast<int>(encapsulationId));
            return 0;
        }
    }
    unsigned char pad = 0;
    if (entry->word == 0) {
        if (!MOXXCdrStream_finish(s, &pad, (d->property.flags & 0x8) != 0 ? 1 : 0)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                      "Adding padding bytes");
            return 0;
        }
    } else if (!MOXCdrStream_align_ex(s, 4, 1)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                  "Aligning to a 4-byte boundary");
        return 0;
    }
    if (digest != nullptr) {
        const REDABuffer written{static_cast<int32_t>(position(s)), s->buffer};
        PRESWriterHistoryDriver_getSampleHash(d, digest, &written);
    }
    // The transformation buffer, taken only by a compression or protection
    // that runs, is set up only when one may.
    if (noTransform != 1 && (d->compressionPlugin != nullptr || protectIt)) {
        TransformBuffer t{d, {encapsulationId, kind, 1}, worker};
        if (d->compressionPlugin != nullptr && !compress(d, entry, s, t, capacity, pad)) {
            return 0;
        }
        if (protectIt && !protect(d, entry, s, t, capacity, sample,
                                  protectionHandle != nullptr ? protectionHandle
                                                              : d->security.payloadProtectionHandle,
                                  worker)) {
            return 0;
        }
    }
    entry->buffer.length = static_cast<int32_t>(position(s));
    return 1;
}

} // namespace pavo::pres::whd

extern "C" {

void PRESWriterHistoryDriver_setSerializationUserData(PRESWriterHistoryDriver *d,
                                                      const void *userData) {
    d->sampleUserData = userData;
}

int PRESWriterHistoryDriver_serializeSample(PRESWriterHistoryDriver *d,
                                            MIGGeneratorSerializedData *entry, MOXOsapiHash *digest,
                                            PAVO_WriterHistory_Sample *sample,
                                            uint16_t encapsulationId, int noTransform,
                                            void *protectionHandle, REDAWorker *worker) {
    return serializeSampleWithData(d, entry, digest, sample, d->sampleUserData, encapsulationId,
                                   noTransform, protectionHandle, worker);
}

int PRESWriterHistoryDriver_isCompressionNeeded(PRESWriterHistoryDriver *d, uint32_t serializedSize,
                                                int32_t sampleKind) {
    const MOXOsapiCompressionPlugin *cp = d->compressionPlugin;
    if (cp == nullptr) {
        return 0;
    }
    if (d->forceCompression || d->property.compressionThreshold == 0) {
        return 1;
    }
    if (sampleKind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
        if (serializedSize < static_cast<uint32_t>(d->property.compressionThreshold)) {
            PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_IGNORE_TEMPLATE,
                             "The sample was not eligible to be compressed since the serialized "
                             "sample size is smaller (%d) than the writer compression threshold "
                             "(%d)\n",
                             static_cast<int>(serializedSize), d->property.compressionThreshold);
            return 0;
        }
        if (int64_t{cp->fixedOverhead} + 4 < int64_t{serializedSize} - 4) {
            return 1;
        }
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_IGNORE_TEMPLATE, "%s",
                         "The sample/batch was not eligible to be compressed since it's expected "
                         "to increase his size under the current compression algorithm\n");
        return 0;
    }
    if (sampleKind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH ||
        sampleKind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET) {
        return 1;
    }
    PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sample kind");
    return 1;
}

int PRESWriterHistoryDriver_setCompressionHeader(PRESWriterHistoryDriver *d, REDABuffer *buffer,
                                                 uint16_t encapsulationId,
                                                 uint32_t uncompressedLength,
                                                 uint32_t originalPadCount, uint32_t padCount) {
    if (buffer->pointer == nullptr || buffer->length < 4) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                  "encapsulation");
        return 0;
    }
    if (buffer->length < 8) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                  "uncompressed length");
        return 0;
    }
    pavo::ByteWriter w(buffer->pointer, 8, pavo::ByteOrder::Big);
    w.writeU16(encapsulationId);
    w.writeU8(0);
    w.writeU8(static_cast<uint8_t>(
        (padCount & 0x3) |
        ((d->compressionPlugin != nullptr ? d->compressionPlugin->id : 0) & 0x7) << 2 |
        ((originalPadCount & 0x3) << 5)));
    w.writeU32(uncompressedLength);
    return w.ok() ? 1 : 0;
}

} // extern "C"

extern "C" {

int PRESWriterHistoryDriverSecurity_encode(const PRESWriterHistoryDriverSecurity *security,
                                           REDABuffer *output, const REDABuffer *input,
                                           REDASequenceNumberIntervalList *keyRevisionList,
                                           const REDASequenceNumber *sequenceNumber,
                                           void *protectionHandle, REDAWorker *worker) {
    void *handle =
        protectionHandle != nullptr ? protectionHandle : security->payloadProtectionHandle;
    PRESParticipant *participant = security->securityParticipant;
    const int32_t capacity = output->length;
    output->length = 0;
    const uint32_t needed = PRESParticipant_getEncodedSerializedSampleSize(
        participant, static_cast<uint32_t>(input->length));
    if (capacity < 0 || needed > static_cast<uint32_t>(capacity)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                                  "The buffer size (%u bytes) is too small for the sample's "
                                  "required buffer size (%u bytes).\n",
                                  static_cast<unsigned>(capacity < 0 ? 0 : capacity), needed);
        return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    // The plugins see the room; a longer answer is refused, not cut.
    auto encode = securitySlot<EncodeFnc>(
        participant, PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_SERIALIZED_DATA);
    output->length = capacity;
    if (encode == nullptr || !encode(participant, output, input, 1, handle, worker)) {
        output->length = 0;
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                  "Outgoing serialized data.\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (output->length < 0 || output->length > capacity) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                  "Outgoing serialized data. Encoded, serialized data size (%u "
                                  "bytes) exceeds max. buffer size (%u bytes).\n",
                                  static_cast<unsigned>(output->length),
                                  static_cast<unsigned>(capacity));
        output->length = 0;
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The revision that protected the payload leads its first word.
    if (keyRevisionList != nullptr && sequenceNumber != nullptr) {
        uint32_t revision = 0;
        if (output->length >= 4) {
            pavo::ByteReader r(output->pointer, 4, pavo::ByteOrder::Big);
            revision = r.readU32() >> 8;
        }
        if (!assertKeyRevision(keyRevisionList, *sequenceNumber, revision)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "Sequence number to interval list.\n");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int PRESWriterHistoryDriver_getSerializationBufferWithParams(
    PRESWriterHistoryDriver *d, REDABuffer *buffer, int32_t size,
    const PAVO_WriterHistory_BufferParameters *params, REDAWorker *worker) {
    buffer->length = size;
    buffer->pointer = nullptr;
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    const int rc = pl->getSerializationBufferWithParams != nullptr
                       ? pl->getSerializationBufferWithParams(pl, buffer, d->_whHnd, size, params)
                       : PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                         "Serialization buffer\n");
        *buffer = REDABuffer{0, nullptr};
        return 0;
    }
    if (buffer->pointer == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "buffer from TypePlugin");
        buffer->length = 0;
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_returnSerializationBufferWithParams(
    PRESWriterHistoryDriver *d, REDABuffer *buffer,
    const PAVO_WriterHistory_BufferParameters *params, REDAWorker *worker) {
    if (buffer->pointer == nullptr) {
        *buffer = REDABuffer{0, nullptr};
        return 1;
    }
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    const int rc = pl->returnSerializationBufferWithParams != nullptr
                       ? pl->returnSerializationBufferWithParams(pl, buffer, d->_whHnd, 0, params)
                       : PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
    *buffer = REDABuffer{0, nullptr};
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                         "Serialization buffer\n");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getCdrSerializationBuffer(PRESWriterHistoryDriver *d,
                                                      REDABuffer *buffer, int32_t size,
                                                      REDAWorker *worker) {
    const PAVO_WriterHistory_BufferParameters p{
        static_cast<uint16_t>(d->encapsulations[d->_cdrEncapsulationIndex].id), 0, 1};
    if (!PRESWriterHistoryDriver_getSerializationBufferWithParams(d, buffer, size, &p, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "buffer from TypePlugin");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_returnCdrSerializationBuffer(PRESWriterHistoryDriver *d,
                                                         REDABuffer *buffer, REDAWorker *worker) {
    const PAVO_WriterHistory_BufferParameters p{
        static_cast<uint16_t>(d->encapsulations[d->_cdrEncapsulationIndex].id), 0, 1};
    if (!PRESWriterHistoryDriver_returnSerializationBufferWithParams(d, buffer, &p, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "return serialization buffer");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getCompressionBatchSerializationBuffer(PRESWriterHistoryDriver *d,
                                                                   REDABuffer *buffer, int32_t size,
                                                                   REDAWorker *worker) {
    if (d->preallocatedBatchBuffer.pointer != nullptr &&
        size <= d->preallocatedBatchBuffer.length) {
        *buffer = d->preallocatedBatchBuffer;
        return 1;
    }
    if (!PRESWriterHistoryDriver_getCdrSerializationBuffer(d, buffer, size, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "serialization buffer from the pool");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_returnCompressionBatchSerializationBuffer(PRESWriterHistoryDriver *d,
                                                                      REDABuffer *buffer) {
    if (buffer->pointer == d->preallocatedBatchBuffer.pointer) {
        *buffer = REDABuffer{0, nullptr};
        return 1;
    }
    if (!PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, buffer, nullptr)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "return batch serialization buffer");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_swapSerializedBufferAndSetSerializationStream(
    PRESWriterHistoryDriver *d, MIGGeneratorSerializedData *entry, REDABuffer *buffer,
    int32_t capacity) {
    if (entry->word == 0) {
        const REDABuffer old = entry->buffer;
        entry->buffer = *buffer;
        *buffer = old;
    } else {
        entry->buffer = *buffer;
        entry->word = 0;
        *buffer = REDABuffer{0, nullptr};
    }
    MOXCdrStream *s = d->stream;
    setStreamOn(s, entry->buffer.pointer, static_cast<uint32_t>(capacity));
    if (entry->buffer.length < 0 || entry->buffer.length > capacity ||
        !MOXCdrStream_setCurrentPositionOffset(s, entry->buffer.length)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Failed to update the offset of the serialization stream to %d "
                                  "with a size of %d",
                                  entry->buffer.length, capacity);
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getSampleSerializedSize(
    const PRESWriterHistoryDriverPluginCallbacks *self, uint32_t *size, const void *userData) {
    PRESWriterHistoryDriver *d = driverOf(self);
    uint32_t largest = 0;
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        uint32_t s = 0;
        if (d->typePlugin->getSerializedSampleSize != nullptr) {
            s = d->typePlugin->getSerializedSampleSize(d->typePluginEndpointData, 1,
                                                       d->encapsulations[e].id, 0, userData);
        } else if (d->typePlugin->getSerializedSampleMaxSize != nullptr) {
            s = d->typePlugin->getSerializedSampleMaxSize(d->typePluginEndpointData, 1,
                                                          d->encapsulations[e].id, 0);
        }
        if (payloadProtected(d)) {
            s = PRESParticipant_getEncodedSerializedSampleSize(d->security.securityParticipant, s);
        }
        largest = s > largest ? s : largest;
    }
    *size = largest;
    return 0;
}

int PRESWriterHistoryDriver_retransformSerializedDataWithParams(
    const PRESWriterHistoryDriverPluginCallbacks *self, REDABuffer *payload, int fromDurableHistory,
    uint32_t keyRevision, void *cryptoTokens, REDAWorker *worker) {
    PRESWriterHistoryDriver *d = driverOf(self);
    REDABuffer scratch{0, nullptr};
    if (!PRESWriterHistoryDriver_getCdrSerializationBuffer(d, &scratch, payload->length, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Decoded serialized data buffer.\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    PRESParticipant *participant = d->security.securityParticipant;
    void *handle = d->security.payloadProtectionHandle;
    int result = PAVO_WRITER_HISTORY_RETCODE_OK;
    if (fromDurableHistory == 0) {
        auto f = securitySlot<ReencodeFnc>(
            participant, PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_REENCODE_SERIALIZED_DATA);
        if (f == nullptr || !f(participant, payload, handle, &scratch, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                      "Serialized data retransformation\n");
            result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    } else {
        auto f = securitySlot<ReencodeDurableFnc>(
            participant, PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_REENCODE_DURABLE_SERIALIZED_DATA);
        if (f == nullptr ||
            !f(participant, payload, handle, &scratch, cryptoTokens, keyRevision, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                      "Serialized data retransformation from durable writer "
                                      "history\n");
            result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    if (!PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, &scratch, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "Decoded serialized sample buffer after retransformation "
                                  "failure.\n");
        result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return result;
}

int PRESWriterHistoryDriver_retransformSerializedData(
    const PRESWriterHistoryDriverPluginCallbacks *self, REDABuffer *payload, const void *) {
    return PRESWriterHistoryDriver_retransformSerializedDataWithParams(self, payload, 0, 0, nullptr,
                                                                       nullptr);
}

int PRESWriterHistoryDriver_retransformSerializedDataFromDurableWriterHistory(
    const PRESWriterHistoryDriverPluginCallbacks *self, REDABuffer *payload, const void *params) {
    const auto *p = static_cast<const PRESWriterHistoryDriverRetransformParams *>(params);
    return PRESWriterHistoryDriver_retransformSerializedDataWithParams(
        self, payload, 1, p != nullptr ? p->keyRevision : 0,
        p != nullptr ? p->cryptoTokens : nullptr, nullptr);
}

} // extern "C"
