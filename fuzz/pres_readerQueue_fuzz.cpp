// Hostile received payloads through the reader queues' decode and
// decompression (compressed headers with lying lengths and padding counts
// included), and hostile PID_FILTER_SIGNATURE values through the check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "pres/pres_log.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_typePlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Failures are expected; keep the run quiet.
    PRESLog_setBitmaps(0, 0);
    MOXCdrLog_setBitmaps(0, 0);
    REDALog_setBitmaps(0, 0);
    MOXOsapiLog_g_instrumentationMask = 0;
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    std::vector<char> bytes(data + 1, data + size);

    if ((mode & 1) == 0) {
        PRESReaderQueueProperty property{};
        property.maxPooledSerializedSize = (mode & 2) != 0 ? 0 : -1;
        property.maxSerializedSampleSize = 1 << ((mode >> 2) & 15);
        property.maxUncompressedSize = PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE_DEFAULT;
        property.serializedBufferPoolProperty.threshold = 4096;
        property.serializedBufferPoolProperty.dynamicPoolEnabled = 1;
        property.serializedBufferPoolProperty.bufferAlignment = -1;
        property.serializedBufferPoolProperty.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        PRESTypePlugin plugin{};
        PRESReaderQueue queue{};
        if (!PRESReaderQueue_initialize(&queue, &property, &plugin, nullptr)) {
            return 0;
        }
        MIGReceivedSample sample{};
        sample.serializedData = {static_cast<int32_t>(bytes.size()), bytes.data()};
        char batchInfo[4] = {};
        if ((mode & 0x40) != 0) {
            sample.batchInfo = {4, batchInfo};
            sample.batchSampleCount = 1 + (mode >> 7) * 7;
        }
        MOXCdrStream stream;
        MOXCdrStream_init(&stream);
        int32_t reason = 0;
        if (PRESReaderQueue_decodeAndUncompress(&queue, &reason, &stream, &sample, nullptr,
                                                nullptr)) {
            // What comes out must be readable to its last byte.
            unsigned char hash[16];
            PRESReaderQueue_computeSampleHash(hash, 1, sample.serializedData.pointer,
                                              sample.serializedData.length);
        }
        PRESReaderQueue_returnUncompressedSampleBuffer(&queue);
        PRESReaderQueue_returnDecodeBuffer(&queue);
        PRESReaderQueue_finalize(&queue);
        return 0;
    }

    PRESReaderQueueContentFilterSignature filter{};
    std::memset(filter.signature, 0xC3, sizeof(filter.signature));
    std::memset(filter.legacySignature, 0x3C, sizeof(filter.legacySignature));
    PRESReaderRemoteWriterQueue writer{static_cast<uint16_t>((mode & 2) != 0 ? 0x0101 : 0x0102),
                                       {static_cast<uint8_t>(mode >> 4), 0, 0, 0}};
    MIGReceivedSample sample{};
    MOXCdrStream_init(&sample.inlineQosStream);
    MOXCdrStream_setBuffer(&sample.inlineQosStream, bytes.data(),
                           static_cast<uint32_t>(bytes.size()));
    sample.inlineQosStream.needByteSwap = (mode & 4) != 0;
    int32_t result = -1;
    PRESReaderRemoteWriterQueue_deserializeAndCheckFilterSignature(&writer, &result, &filter,
                                                                   &sample);
    if (result < 0 || result > 2) {
        __builtin_trap();
    }
    return 0;
}
