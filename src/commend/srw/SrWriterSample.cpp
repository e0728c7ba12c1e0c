// What the reliable writer does with a sample lent by the writer history.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "mig/mig_generator.h"
#include "reda/reda_fastBuffer.h"
#include "srw/SrWriterServiceImpl.h"

using namespace pavo::commend::srw;

namespace {

constexpr uint8_t kInlineQosFlag = 0x2;
constexpr uint8_t kSerializedFlags = 0x4 | 0x8; // data or key: serialized per encapsulation

// Cuts the inline QoS back to the history's own parameters and closes them
// with a sentinel, in the stream's byte order.
void restoreInlineQos(MIGGeneratorSample *sample) {
    const int32_t base = sample->inlineQosBaseLength;
    if (base == 0) {
        sample->inlineQosLength = 0;
        sample->flags = static_cast<uint8_t>(sample->flags & ~kInlineQosFlag);
        return;
    }
    char *buffer = static_cast<char *>(sample->inlineQos.pointer);
    if (buffer == nullptr || sample->inlineQosLength <= base + 4) {
        return;
    }
    auto *stream = static_cast<MOXCdrStream *>(sample->inlineQosStream);
    const bool bigEndian = stream != nullptr && stream->endian == MOX_CDR_BIG_ENDIAN;
    const unsigned char sentinel[2][4] = {{0x01, 0x00, 0x00, 0x00}, {0x00, 0x01, 0x00, 0x00}};
    std::memcpy(buffer + base, sentinel[bigEndian ? 1 : 0], 4);
    if (stream != nullptr) {
        auto *pool = static_cast<REDAFastBufferPool *>(sample->inlineQosPool);
        const uint32_t capacity =
            pool != nullptr ? static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool))
                            : static_cast<uint32_t>(sample->inlineQosLength);
        const unsigned char endian = stream->endian;
        const int32_t swap = stream->needByteSwap;
        MOXCdrStream_setBuffer(stream, buffer, capacity);
        stream->endian = endian;
        stream->needByteSwap = swap;
        (void)MOXCdrStream_setCurrentPositionOffset(stream, base + 4);
    }
    sample->inlineQosLength = base + 4;
}

} // namespace

extern "C" {

int COMMENDSrWriterService_returnSampleLoan(const struct COMMENDSrWriterServiceWriterRO *writerRO,
                                            struct COMMENDSrWriterServiceWriterRW *writerRW,
                                            struct MIGGeneratorSample *sample,
                                            int32_t encapsulationIndex, struct REDAWorker *worker) {
    restoreInlineQos(sample);
    COMMENDWriterSampleListener *listener = writerRW->sampleListener;
    const void *cookie = writerRO->localWriter.presentationWriterInfo;
    const COMMENDLocalWriterRO &local = writerRO->localWriter;
    if (encapsulationIndex >= 0 && encapsulationIndex < local.encapsulationCount &&
        (sample->flags & kSerializedFlags) != 0 && sample->serializedData != nullptr &&
        sample->serializedData[encapsulationIndex].buffer.pointer != nullptr) {
        if (listener == nullptr || listener->onReturnSerializationBuffer == nullptr ||
            !listener->onReturnSerializationBuffer(
                listener, cookie, sample, local.encapsulations[encapsulationIndex].id, worker)) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "Serialization buffer\n");
            return 0;
        }
        sample->serializedData[encapsulationIndex].buffer.pointer = nullptr;
        sample->serializedData[encapsulationIndex].buffer.length = 0;
    }
    if (listener != nullptr && listener->onDataLoanFinish != nullptr) {
        listener->onDataLoanFinish(listener, sample, cookie, worker);
    }
    return 1;
}

} // extern "C"
