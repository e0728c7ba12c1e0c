// What the reliable writer does with a sample lent by the writer history.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "mig/mig_generator.h"
#include "reda/reda_fastBuffer.h"
#include "rtps_wire/wire.hpp"
#include "srw/SrWriterServiceImpl.h"

using namespace pavo::commend::srw;

namespace {

constexpr uint8_t kSerializedFlags =
    pavo::rtps::kFlagData | pavo::rtps::kFlagKey; // data or key: serialized per encapsulation

// The stream's byte order, else the sample's (its E flag).
bool bigEndian(const MIGGeneratorSample &sample) {
    const auto *stream = static_cast<const MOXCdrStream *>(sample.inlineQosStream);
    return stream != nullptr ? stream->endian == MOX_CDR_BIG_ENDIAN : (sample.flags & 0x1) == 0;
}

// Writes byte by byte, so p needs no alignment and the host's own order plays no part: 0x0055
// becomes 00 55 when big, 55 00 when little. Bits above the low 16 are dropped.
void put16(unsigned char *p, uint32_t v, bool big) {
    p[big ? 1 : 0] = static_cast<unsigned char>(v & 0xFF);
    p[big ? 0 : 1] = static_cast<unsigned char>(v >> 8 & 0xFF);
}
void put32(unsigned char *p, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) {
        p[big ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i) & 0xFF);
    }
}

// Puts the stream back onto the buffer at offset, keeping its byte order.
void resetStream(MIGGeneratorSample &sample, int32_t offset) {
    auto *stream = static_cast<MOXCdrStream *>(sample.inlineQosStream);
    if (stream == nullptr) {
        return;
    }
    // Both order fields are saved before the buffer is set again and put back after it, so the
    // stream goes on in the order the sample's earlier parameters were written in.
    const unsigned char endian = stream->endian;
    const int32_t swap = stream->needByteSwap;
    MOXCdrStream_setBuffer(stream, static_cast<char *>(sample.inlineQos.pointer),
                           inlineQosCapacity(sample));
    stream->endian = endian;
    stream->needByteSwap = swap;
    (void)MOXCdrStream_setCurrentPositionOffset(stream, offset);
}

} // namespace

namespace pavo::commend::srw {

// With a pool, the room is the pool's buffer size. Without one, only the bytes already in use are
// known to exist, so a sample's own buffer can be rewritten but not extended; a zero or negative
// length gives no room.
uint32_t inlineQosCapacity(const MIGGeneratorSample &sample) {
    const auto *pool = static_cast<const REDAFastBufferPool *>(sample.inlineQosPool);
    if (pool != nullptr) {
        return static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    }
    return sample.inlineQosLength > 0 ? static_cast<uint32_t>(sample.inlineQosLength) : 0u;
}

// Ends the parameter list at base by writing a four-byte sentinel there, which drops whatever
// followed. The caller must pass a base that is not negative and a buffer with room for base + 4
// bytes, as neither is checked here. A base of 20 leaves a length of 24.
void cutInlineQos(MIGGeneratorSample *sample, int32_t base) {
    auto *buffer = reinterpret_cast<unsigned char *>(sample->inlineQos.pointer);
    const bool big = bigEndian(*sample);
    put16(buffer + base, 0x0001, big);
    put16(buffer + base + 2, 0, big);
    resetStream(*sample, base + 4);
    sample->inlineQosLength = base + 4;
    sample->inlineQos.length = base + 4;
}

bool prepareInlineQos(MIGGeneratorSample &sample) {
    // A buffer the sample already has is kept with its content; only a missing one is taken from
    // the pool. On failure the sample is left as it was.
    if (sample.inlineQos.pointer == nullptr) {
        auto *pool = static_cast<REDAFastBufferPool *>(sample.inlineQosPool);
        void *buffer = pool != nullptr ? REDAFastBufferPool_getBufferWithSize(pool, -1) : nullptr;
        if (buffer == nullptr) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                "Parameter stream\n");
            return false;
        }
        sample.inlineQos.pointer = static_cast<char *>(buffer);
        sample.inlineQos.length = 0;
        sample.inlineQosLength = 0;
    }
    // Both cases end with the stream at the base length, so parameters appended after an earlier
    // base are overwritten by the next ones.
    resetStream(sample, sample.inlineQosBaseLength);
    return true;
}

// Appends one parameter at the base length, then the sentinel. For two signatures the body is 16 *
// 2 + 12 = 44 bytes, so the end is base + 4 + 44 + 4 = base + 52.
bool writeContentFilterInfo(MIGGeneratorSample &sample, uint32_t resultWord, uint32_t count,
                            const unsigned char (*signatures)[16]) {
    // The sizes are computed in 64 bits because 16 * count would wrap in 32: a count of 2^28 would
    // give 0 and pass the checks below.
    const uint64_t base =
        static_cast<uint32_t>(sample.inlineQosBaseLength < 0 ? 0 : sample.inlineQosBaseLength);
    const uint64_t length = 16 * uint64_t{count} + 12;
    const uint64_t end = base + 4 + length + 4; // header, body, sentinel
    // All checks come before the first write, so a refusal leaves the sample unchanged. The length
    // field has 16 bits: 4095 signatures need 65532 bytes and fit, 4096 need 65548 and do not.
    if (sample.inlineQos.pointer == nullptr || length > 0xFFFF || end > inlineQosCapacity(sample)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                            "Content filter information does not fit the inline QoS.\n");
        return false;
    }
    auto *p = reinterpret_cast<unsigned char *>(sample.inlineQos.pointer) + base;
    const bool big = bigEndian(sample);
    put16(p, 0x0055, big);
    put16(p + 2, static_cast<uint32_t>(length), big);
    put32(p + 4, 1, big);
    put32(p + 8, resultWord, big);
    put32(p + 12, count, big);
    for (uint32_t i = 0; i < count; ++i) {
        // Signatures are copied as raw bytes, whatever the byte order of the numbers around them.
        std::memcpy(p + 16 + 16 * i, signatures[i], 16);
    }
    put16(p + 16 + 16 * count, 0x0001, big);
    put16(p + 18 + 16 * count, 0, big);
    resetStream(sample, static_cast<int32_t>(end));
    sample.inlineQosLength = static_cast<int32_t>(end);
    sample.inlineQos.length = static_cast<int32_t>(end);
    sample.flags = static_cast<uint8_t>(sample.flags | kFlagInlineQos);
    return true;
}

} // namespace pavo::commend::srw

extern "C" {

int COMMENDSrWriterService_returnSampleLoan(const struct COMMENDSrWriterServiceWriterRO *writerRO,
                                            struct COMMENDSrWriterServiceWriterRW *writerRW,
                                            struct MIGGeneratorSample *sample,
                                            int32_t encapsulationIndex, struct REDAWorker *worker) {
    // Runs first and without condition, so the inline QoS is restored even when returning the
    // serialization buffer fails below.
    restoreInlineQos(sample);
    COMMENDWriterSampleListener *listener = writerRW->sampleListener;
    const void *cookie = writerRO->localWriter.presentationWriterInfo;
    const COMMENDLocalWriterRO &local = writerRO->localWriter;
    // Only a lazily serialized buffer goes back: the history keeps the one
    // written with the sample for every later repair.
    if (encapsulationIndex >= 0 && encapsulationIndex < local.encapsulationCount &&
        local.encapsulations[encapsulationIndex].getLazy != 0 &&
        (sample->flags & kSerializedFlags) != 0 && sample->serializedData != nullptr &&
        sample->serializedData[encapsulationIndex].buffer.pointer != nullptr) {
        // A listener without the callback counts as a failure, like a callback that returns zero:
        // the buffer stays in the sample and onDataLoanFinish is not called.
        if (listener == nullptr || listener->onReturnSerializationBuffer == nullptr ||
            !listener->onReturnSerializationBuffer(
                listener, cookie, sample, local.encapsulations[encapsulationIndex].id, worker)) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "Serialization buffer\n");
            return 0;
        }
        // Clearing the entry keeps a second call for the same sample from returning the buffer
        // twice, as the condition above needs a non-null pointer.
        sample->serializedData[encapsulationIndex].buffer.pointer = nullptr;
        sample->serializedData[encapsulationIndex].buffer.length = 0;
    }
    if (listener != nullptr && listener->onDataLoanFinish != nullptr) {
        listener->onDataLoanFinish(listener, sample, cookie, worker);
    }
    return 1;
}

} // extern "C"
