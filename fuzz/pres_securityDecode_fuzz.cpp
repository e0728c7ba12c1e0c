// A protected payload through the reader queue's decode: the security
// plugin stand-in "decrypts" the received bytes (drops a header of its
// choosing) and reports a decoded length that may be honest, past the room
// it was given, negative, or a failure. What the queue hands on must fit the
// room it gave and be readable to its last byte, and what it decompresses
// afterwards comes from the plugin's output, not from the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "pres/pres_log.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_typePlugin.h"

namespace {

struct DecodeScript {
    uint8_t header = 0; // bytes of the input the "decryption" drops
    uint8_t lengthKind = 0;
    int32_t extra = 0;
};

DecodeScript g_script;

int fuzzDecode(PRESParticipant *, REDABuffer *output, const REDABuffer *input, void *, void *,
               REDAWorker *) {
    const int32_t room = output->length;
    const int32_t skip = g_script.header < input->length ? g_script.header : input->length;
    const int32_t plain = input->length - skip;
    const int32_t copied = plain < room ? plain : room;
    if (copied > 0) {
        std::memcpy(output->pointer, input->pointer + skip, static_cast<size_t>(copied));
    }
    switch (g_script.lengthKind % 5) {
    case 0:
        output->length = copied;
        return 1;
    case 1:
        output->length = room + 1 + (g_script.extra & 0xFFFF);
        return 1;
    case 2:
        output->length = -1 - (g_script.extra & 0xFF);
        return 1;
    case 3:
        output->length = 0;
        return 1;
    default:
        return 0;
    }
}

} // namespace

// bytes: options, header, extra (4), then the received payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PRESLog_setBitmaps(0, 0);
    MOXCdrLog_setBitmaps(0, 0);
    REDALog_setBitmaps(0, 0);
    MOXOsapiLog_g_instrumentationMask = 0;
    if (size < 6) {
        return 0;
    }
    const uint8_t options = data[0];
    g_script.header = data[1];
    g_script.lengthKind = options & 7;
    std::memcpy(&g_script.extra, data + 2, sizeof(g_script.extra));
    std::vector<char> bytes(data + 6, data + size);

    PRESReaderQueueProperty property{};
    property.maxPooledSerializedSize = (options & 8) != 0 ? 0 : -1;
    property.maxSerializedSampleSize = 1 << (4 + ((options >> 4) & 7));
    property.maxUncompressedSize = PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE_DEFAULT;
    property.serializedBufferPoolProperty.threshold = 4096;
    property.serializedBufferPoolProperty.dynamicPoolEnabled = 1;
    property.serializedBufferPoolProperty.bufferAlignment = -1;
    property.serializedBufferPoolProperty.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    static char participantStandIn;
    static char endpointHandle;
    static char remoteHandle;
    property.securityDecode.participant = reinterpret_cast<PRESParticipant *>(&participantStandIn);
    property.securityDecode.endpointCryptoHandle = &endpointHandle;
    property.securityDecode.decodeSerializedData = fuzzDecode;
    PRESTypePlugin plugin{};
    PRESReaderQueue queue{};
    if (!PRESReaderQueue_initialize(&queue, &property, &plugin, nullptr)) {
        return 0;
    }
    MIGReceivedSample sample{};
    sample.serializedData = {static_cast<int32_t>(bytes.size()), bytes.data()};
    char batchInfo[4] = {};
    if ((options & 0x80) != 0) {
        sample.batchInfo = {4, batchInfo};
        sample.batchSampleCount = 2;
    }
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    int32_t reason = 0;
    if (PRESReaderQueue_decodeAndUncompress(&queue, &reason, &stream, &sample, &remoteHandle,
                                            nullptr)) {
        if (sample.serializedData.length < 0) {
            __builtin_trap();
        }
        // What comes out must be readable to its last byte.
        unsigned char hash[16];
        PRESReaderQueue_computeSampleHash(hash, 1, sample.serializedData.pointer,
                                          sample.serializedData.length);
    } else if (sample.serializedData.pointer != bytes.data() ||
               sample.serializedData.length != static_cast<int32_t>(bytes.size())) {
        // A refused sample keeps what was received.
        __builtin_trap();
    }
    PRESReaderQueue_returnUncompressedSampleBuffer(&queue);
    PRESReaderQueue_returnDecodeBuffer(&queue);
    PRESReaderQueue_finalize(&queue);
    return 0;
}
