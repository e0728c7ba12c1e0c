// The part both reader queues begin with: payload decode and decompression,
// filter signatures, the remote-writer limit, topic-query snapshot counts
// and the sample hash.
#include "pres/pres_readerQueue.h"

#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pavo/bytes.hpp"
#include "pres/pres_typePlugin.h"
#include "readerQueue/ReaderQueueI.h"
#include "readerQueue/ReaderQueueSubmodule.h"
#include "reda/reda_fastBuffer.h"

namespace {

constexpr uint32_t kMaxSize = PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE;
constexpr int32_t kDynamicDataKind = 0x44594E;

bool isZeroGuid(const MIGRtpsGuid &guid) {
    return guid.hostId == 0 && guid.appId == 0 && guid.instanceId == 0 && guid.objectId == 0;
}

// The built-in participant-announcement, bootstrap and stateless-message
// readers take their own bound on decompressed payloads.
bool usesOwnUncompressedBound(uint32_t readerEntityId) {
    if (readerEntityId == 0x000201C3u || readerEntityId == 0x000201C4u) {
        return true;
    }
    const uint32_t id = readerEntityId & ~0x40u;
    return id == 0x00010082u || id == 0x00010087u;
}

// The largest decompressed size the type allows: its maximum serialized
// size, times the sample count of a batch. Without a bound of its own (no
// size, or the saturated size of an unbounded type) a payload takes at
// most the unbounded cap; a batch's count (read from the wire) raises the
// bound no further than the larger of one sample's maximum and that cap.
uint32_t typeUncompressedBound(const PRESReaderQueue &queue, const MIGReceivedSample &sample) {
    constexpr uint64_t kCap = PRES_READER_QUEUE_UNBOUNDED_UNCOMPRESSED_SIZE_MAX;
    const int32_t max = queue.property.maxSerializedSampleSize;
    if (max <= 0 || static_cast<uint32_t>(max) >= kMaxSize) {
        return static_cast<uint32_t>(kCap);
    }
    uint64_t bound = static_cast<uint64_t>(max);
    if (sample.batchInfo.length > 0 && sample.batchSampleCount > 1) {
        bound *= static_cast<uint64_t>(sample.batchSampleCount);
        const uint64_t ceiling =
            static_cast<uint64_t>(max) > kCap ? static_cast<uint64_t>(max) : kCap;
        bound = bound > ceiling ? ceiling : bound;
    }
    return bound > kMaxSize ? kMaxSize : static_cast<uint32_t>(bound);
}

// The decompressed size a compressed payload claims (its header's second
// word, big-endian), or false when the payload is not compressed or too
// short to say.
bool claimedUncompressedSize(const REDABuffer &payload, uint32_t *size) {
    if (payload.pointer == nullptr || payload.length < 8) {
        return false;
    }
    pavo::ByteReader r(payload.pointer, static_cast<size_t>(payload.length), pavo::ByteOrder::Big);
    r.readU16(); // encapsulation id
    const uint16_t options = r.readU16();
    if (((options >> 2) & 0x7u) == 0) {
        return false;
    }
    *size = r.readU32();
    return r.ok();
}

void returnDecodeOutput(PRESReaderQueue *queue) {
    REDABuffer &output = queue->property.securityDecode.outputBuffer;
    if (output.pointer != nullptr) {
        REDAThresholdBufferPool_returnBuffer(&queue->serializedSampleBufferPool, output.pointer);
    }
    output.pointer = nullptr;
    output.length = 0;
}

} // namespace

extern "C" {

int PRESReaderQueue_initialize(PRESReaderQueue *queue, const PRESReaderQueueProperty *property,
                               const PRESTypePlugin *typePlugin,
                               REDAFastBufferPool *decodeBufferPool) {
    std::memset(queue, 0, sizeof(*queue));
    queue->property = *property;
    queue->property.securityDecode.outputBuffer = REDABuffer{0, nullptr};
    queue->typePlugin = typePlugin;
    queue->decodeBufferPool = decodeBufferPool;

    if (!REDAThresholdBufferPool_initialize(&queue->serializedSampleBufferPool,
                                            &property->serializedBufferPoolProperty)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATE_s, "serializedSampleBufferPool");
        std::memset(&queue->serializedSampleBufferPool, 0,
                    sizeof(queue->serializedSampleBufferPool));
        PRESReaderQueue_finalize(queue);
        return 0;
    }
    queue->uncompressedBuffer = REDABuffer{0, nullptr};
    queue->batchBufferSize = 0;
    queue->batchBuffer = nullptr;

    if (!MOXOsapiHeap_allocateStructure(&queue->cacheStatus, struct PRESPsDataReaderCacheStatus) ||
        queue->cacheStatus == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESPsDataReaderCacheStatus)));
        PRESReaderQueue_finalize(queue);
        return 0;
    }

    if (isZeroGuid(property->topicQueryGuid)) {
        queue->topicQueryMode = 1;
    } else {
        queue->topicQueryMode = 2;
        queue->topicQueryQueueInfo.queue = queue;
        queue->topicQueryQueueInfo.topicQueryGuid = property->topicQueryGuid;
        if (property->createSnapshotTopicQueryInfoList &&
            !PRESReaderQueue_createSnapshotTopicQueryInfoList(queue)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                      "snapshot topic query info list");
            PRESReaderQueue_finalize(queue);
            return 0;
        }
    }
    queue->maxRemoteWriters = property->remoteWriterAllocation.maximum;
    return 1;
}

void PRESReaderQueue_finalize(PRESReaderQueue *queue) {
    if (queue == nullptr) {
        return;
    }
    if (queue->batchBuffer != nullptr) {
        MOXOsapiHeap_free(queue->batchBuffer);
        queue->batchBuffer = nullptr;
        queue->batchBufferSize = 0;
    }
    returnDecodeOutput(queue);
    if (queue->uncompressedBuffer.pointer != nullptr) {
        REDAThresholdBufferPool_returnBuffer(&queue->serializedSampleBufferPool,
                                             queue->uncompressedBuffer.pointer);
        queue->uncompressedBuffer = REDABuffer{0, nullptr};
    }
    PRESReaderQueue_deleteSnapshotTopicQueryInfoList(queue);
    REDAThresholdBufferPool_finalize(&queue->serializedSampleBufferPool);
    std::memset(&queue->serializedSampleBufferPool, 0, sizeof(queue->serializedSampleBufferPool));
    if (queue->cacheStatus != nullptr) {
        MOXOsapiHeap_freeStructure(queue->cacheStatus);
        queue->cacheStatus = nullptr;
    }
}

// ---- decode and decompression ----

int PRESReaderQueue_getBufferWithSize(void *param, REDABuffer *buffer, uint32_t size,
                                      void * /*worker*/) {
    auto *queue = static_cast<PRESReaderQueue *>(param);
    void *block = size > kMaxSize ? nullptr
                                  : REDAThresholdBufferPool_getBuffer(
                                        &queue->serializedSampleBufferPool, static_cast<int>(size));
    if (block == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Buffer from TypePlugin\n");
        return 0;
    }
    buffer->pointer = static_cast<char *>(block);
    buffer->length = static_cast<int32_t>(size);
    return 1;
}

int PRESReaderQueue_getBatchBufferWithSize(void *param, REDABuffer *buffer, uint32_t size,
                                           void * /*worker*/) {
    auto *queue = static_cast<PRESReaderQueue *>(param);
    if (size > kMaxSize) {
        size = kMaxSize;
    }
    if (queue->batchBuffer == nullptr || static_cast<uint32_t>(queue->batchBufferSize) < size) {
        void *grown = MOXOsapiHeap_realloc(queue->batchBuffer, size == 0 ? 1 : size);
        if (grown == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Batch buffer for uncompressed data\n");
            return 0;
        }
        queue->batchBuffer = static_cast<char *>(grown);
        queue->batchBufferSize = static_cast<int32_t>(size);
    }
    buffer->pointer = queue->batchBuffer;
    buffer->length = queue->batchBufferSize;
    return 1;
}

int PRESReaderQueue_returnUncompressedSampleBuffer(PRESReaderQueue *queue) {
    REDABuffer &handed = queue->uncompressedBuffer;
    if (handed.pointer != nullptr && handed.pointer != queue->batchBuffer) {
        REDAThresholdBufferPool_returnBuffer(&queue->serializedSampleBufferPool, handed.pointer);
    }
    const int32_t keep = queue->property.maxPooledSerializedSize;
    if (queue->batchBuffer != nullptr && keep != -1 && queue->batchBufferSize > keep) {
        if (keep <= 0) {
            MOXOsapiHeap_free(queue->batchBuffer);
            queue->batchBuffer = nullptr;
            queue->batchBufferSize = 0;
        } else {
            void *shrunk = MOXOsapiHeap_realloc(queue->batchBuffer, static_cast<size_t>(keep));
            if (shrunk == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                                  "batch buffer for uncompressed data");
                return 0;
            }
            queue->batchBuffer = static_cast<char *>(shrunk);
            queue->batchBufferSize = keep;
        }
    }
    handed = REDABuffer{0, nullptr};
    return 1;
}

void PRESReaderQueue_returnDecodeBuffer(PRESReaderQueue *queue) {
    returnDecodeOutput(queue);
}

int PRESReaderQueueSecurity_decode(PRESReaderQueueSecurityDecode *decode, void *remoteCryptoHandle,
                                   const char *data, int32_t length, REDAWorker *worker) {
    REDABuffer &output = decode->outputBuffer;
    const int32_t capacity = output.length;
    const REDABuffer input{length, const_cast<char *>(data)};
    if (decode->decodeSerializedData == nullptr ||
        !decode->decodeSerializedData(decode->participant, &output, &input,
                                      decode->endpointCryptoHandle, remoteCryptoHandle, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                                  "Incoming serialized data.\n");
        output.length = capacity;
        return 0;
    }
    if (static_cast<uint32_t>(output.length) > static_cast<uint32_t>(capacity)) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
            "Decoded data size (%u bytes) exceeds maximum buffer size (%u bytes).\n",
            static_cast<uint32_t>(output.length), static_cast<uint32_t>(capacity));
        output.length = capacity;
        return 0;
    }
    return 1;
}

int PRESReaderQueue_decodeAndUncompress(PRESReaderQueue *queue, int32_t *reason,
                                        MOXCdrStream *stream, MIGReceivedSample *sample,
                                        void *remoteCryptoHandle, REDAWorker *worker) {
    if (sample->serializedData.length == 0) {
        return 1;
    }
    if (reason != nullptr) {
        *reason = PRES_READER_QUEUE_DECODE_REASON_FAILURE;
    }
    queue->savedSerializedData = sample->serializedData;
    auto fail = [&]() {
        sample->serializedData = queue->savedSerializedData;
        if (!PRESReaderQueue_returnUncompressedSampleBuffer(queue)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                              "uncompressed sample buffer");
        }
        returnDecodeOutput(queue);
        return 0;
    };
    if (sample->serializedData.length < 0 || sample->serializedData.pointer == nullptr) {
        return fail();
    }

    PRESReaderQueueSecurityDecode &security = queue->property.securityDecode;
    if (security.participant != nullptr && remoteCryptoHandle != nullptr) {
        const int32_t length = sample->serializedData.length;
        void *block = REDAThresholdBufferPool_getBuffer(&queue->serializedSampleBufferPool, length);
        if (block == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Decoded sample buffer.\n");
            return fail();
        }
        security.outputBuffer = REDABuffer{length, static_cast<char *>(block)};
        if (!PRESReaderQueueSecurity_decode(&security, remoteCryptoHandle,
                                            sample->serializedData.pointer, length, worker)) {
            if (reason != nullptr) {
                *reason = PRES_READER_QUEUE_DECODE_REASON_SECURITY;
            }
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE, "Sample.\n");
            return fail();
        }
        sample->serializedData = security.outputBuffer;
    }

    MOXCdrStream_setBuffer(stream, sample->serializedData.pointer,
                           static_cast<uint32_t>(sample->serializedData.length));
    stream->payloadUncompressed = 0;
    const bool batch = sample->batchInfo.length > 0;
    const MOXCdrStreamGetBufferFunction getBuffer =
        batch ? PRESReaderQueue_getBatchBufferWithSize : PRESReaderQueue_getBufferWithSize;
    uint32_t bound = usesOwnUncompressedBound(queue->property.readerEntityId)
                         ? static_cast<uint32_t>(queue->property.maxUncompressedSize)
                         : kMaxSize;
    // A claimed size beyond what the type can serialize is refused before
    // any buffer is taken for it.
    const uint32_t typeBound = typeUncompressedBound(*queue, *sample);
    if (typeBound < bound) {
        bound = typeBound;
    }
    // The stream refuses a claimed size above the bound before it takes a
    // buffer; only a refusal reads the claim again, to say and count why.
    const bool fresh = queue->uncompressedBuffer.pointer == nullptr;
    if (!MOXCdrStream_uncompress(stream, getBuffer, queue, &queue->uncompressedBuffer, bound,
                                 worker)) {
        uint32_t claimed = 0;
        if (fresh && claimedUncompressedSize(sample->serializedData, &claimed) && claimed > bound) {
            ++queue->oversizedUncompressedSampleCount;
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                "Uncompressed sample size (%u bytes) exceeds the maximum (%u bytes) for endpoint "
                "with object id (%x).\n",
                claimed, bound, queue->property.readerEntityId);
        }
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                  "Stream decompression failed.\n");
        return fail();
    }

    uint32_t length = stream->bufferLength;
    if (!batch) {
        // The header's padding count covers bytes that must be there.
        const uint32_t padding = static_cast<unsigned char>(stream->buffer[3]) & 0x3u;
        if (length < 4 + padding) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                      "Stream decompression failed.\n");
            return fail();
        }
        length -= padding;
    }
    const bool moved = stream->buffer != queue->savedSerializedData.pointer;
    sample->serializedData = REDABuffer{static_cast<int32_t>(length), stream->buffer};

    if (queue->typePlugin != nullptr &&
        (queue->typePlugin->typePluginKind == PRES_TYPEPLUGIN_KIND_FLAT_DATA ||
         queue->typePlugin->typePluginKind == kDynamicDataKind) &&
        sample->payloadLoanedFromDecodePool && queue->decodeBufferPool != nullptr && moved) {
        REDAFastBufferPool_returnBuffer(queue->decodeBufferPool,
                                        queue->savedSerializedData.pointer);
        sample->payloadLoanedFromDecodePool = 0;
        queue->savedSerializedData = REDABuffer{0, nullptr};
    }
    return 1;
}

// ---- filter signatures ----

int PRESReaderRemoteWriterQueue_deserializeAndCheckFilterSignature(
    const PRESReaderRemoteWriterQueue *writerQueue, int32_t *result,
    const PRESReaderQueueContentFilterSignature *filter, MIGReceivedSample *sample) {
    *result = PRES_READER_QUEUE_FILTER_SIGNATURE_UNKNOWN;
    MOXCdrStream *stream = &sample->inlineQosStream;
    pavo::ByteReader in = pavo::cdr::reader(stream);

    auto fits32 = [&]() { return in.align(4) && in.has(4); };
    if (!fits32()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                  "bitmap length in PID_FILTER_SIGNATURE\n");
        return 0;
    }
    const uint32_t bitmapLength = in.readU32();
    if (bitmapLength != 1) {
        pavo::cdr::advance(stream, in);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                  "bitmap length different than one is not supported\n");
        return 1;
    }
    if (!fits32()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                  "bitmap in PID_FILTER_SIGNATURE\n");
        return 0;
    }
    const uint32_t bitmap = in.readU32();
    if (!fits32()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                  "signature length in PID_FILTER_SIGNATURE\n");
        return 0;
    }
    const uint32_t count = in.readU32();
    // Every signature must lie inside the value before any is compared.
    if (!in.has(static_cast<uint64_t>(count) * 16u)) {
        const uint32_t index = static_cast<uint32_t>(in.remaining() / 16u);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                  "signature in PID_FILTER_SIGNATURE with index %u.\n", index);
        return 0;
    }

    const bool legacy = writerQueue != nullptr && writerQueue->vendorId == 0x0101 &&
                        writerQueue->productVersion.major < 7;
    const unsigned char *own = legacy ? filter->legacySignature : filter->signature;
    for (uint32_t i = 0; i < count; ++i) {
        const pavo::ByteView signature = in.bytes(16);
        if (std::memcmp(signature.data(), own, 16) == 0) {
            if (i < 32) {
                *result = (bitmap & (0x80000000u >> i)) != 0
                              ? PRES_READER_QUEUE_FILTER_SIGNATURE_PASSED
                              : PRES_READER_QUEUE_FILTER_SIGNATURE_FILTERED;
            }
            break;
        }
    }
    pavo::cdr::advance(stream, in);
    return 1;
}

// ---- remote writers ----

int PRESReaderQueue_checkRemoteWriterLimits(const PRESReaderQueue *queue, int32_t excluded) {
    if (excluded) {
        return 1;
    }
    const int32_t max = queue->property.remoteWriterAllocation.maximum;
    return max < 0 || queue->remoteWriterCount < max;
}

int32_t PRESReaderQueue_getRemoteWriterCount(const PRESReaderQueue *queue) {
    return queue->remoteWriterCount;
}

PRESReaderQueueTopicQueryQueueInfo *PRESReaderQueue_getTopicQueryQueueInfo(PRESReaderQueue *queue) {
    return &queue->topicQueryQueueInfo;
}

// ---- sample hash ----

void PRESReaderQueue_computeSampleHash(unsigned char hash[16], int32_t skipHeader, const char *data,
                                       int32_t length) {
    // Only bytes that are there are hashed: the length is not rounded past
    // the end of the payload.
    int32_t count = length < 0 ? 0 : length;
    const char *start = data;
    if (skipHeader) {
        count = count < 4 ? 0 : count - 4;
        start = count == 0 ? data : data + 4;
    }
    MOXCdrMD5 md5;
    MOXCdrMD5_init(&md5);
    if (start != nullptr) {
        MOXCdrMD5_append(&md5, start, count);
    }
    MOXCdrMD5_finish(&md5, hash);
}

} // extern "C"
