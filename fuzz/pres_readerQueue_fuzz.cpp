// Hostile received payloads through the reader queues' decode and
// decompression (compressed headers with lying lengths and padding counts
// included), hostile PID_FILTER_SIGNATURE values through the check, and
// hostile inline QoS, batch sample infos and payloads through the keyed
// queue's key hashes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_typePlugin.h"

namespace {

// A key type that reads its key (one unsigned long after an optional
// encapsulation header) through the stream's bounded operations.
struct FuzzKeyType {
    // Both steps are checked, so a payload too short for the header or for the key makes the read
    // fail. The peeked id is not used to change the stream's byte order: the key is read in
    // whichever order the stream already has.
    static bool read(MOXCdrStream *s, int withHeader, uint32_t *key) {
        if (withHeader) {
            uint16_t id = 0;
            if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
                !MOXCdrStream_incrementCurrentPosition(s, 4)) {
                return false;
            }
        }
        return MOXCdrStream_deserializeUnsignedLong(s, key) != 0;
    }
    // Clears the whole hash before copying the four key octets, so the remaining octets are zero
    // and equal keys give equal hashes. The key goes in as it lies in memory, and
    // instanceToKeyHash must keep the same layout and length, or a sample and its serialized form
    // would hash differently.
    static int toKeyHash(void *, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader, void *) {
        uint32_t key = 0;
        if (!read(s, withHeader, &key)) {
            return 0;
        }
        std::memset(kh, 0, sizeof(*kh));
        std::memcpy(kh->value, &key, sizeof(key));
        kh->length = 16;
        return 1;
    }
    static int deserialize(void *, void **sample, int *drop, MOXCdrStream *s, int withHeader, int,
                           void *) {
        // The caller must supply storage for one uint32_t, which is what getSample hands out. The
        // drop flag is cleared before the read, so it is set on failure too.
        auto *key = static_cast<uint32_t *>(*sample);
        *drop = 0;
        return read(s, withHeader, key) ? 1 : 0;
    }
    static int instanceToKeyHash(void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t) {
        std::memset(kh, 0, sizeof(*kh));
        std::memcpy(kh->value, sample, sizeof(uint32_t));
        kh->length = 16;
        return 1;
    }
    static void *getSample(void *, void **) {
        // One holder serves every call, which is why returnSample has nothing to free. Two samples
        // held at once would share the same storage.
        static uint32_t holder;
        return &holder;
    }
    static void returnSample(void *, void *, void *) {}
    static int keyKind(void *) { return 2; }
};

// The mask indexes a table of four, so it must lie in 0 to 3; fuzzKeyHashes passes 1 to 3.
// Collators are built on first use and kept for later inputs.
PRESCstReaderCollator *fuzzCollator(uint32_t mask) {
    // Static because the collators are given its address and outlive this call.
    static PRESTypePlugin plugin = [] {
        PRESTypePlugin p{};
        p.serializedSampleToKeyHash = FuzzKeyType::toKeyHash;
        p.deserialize = FuzzKeyType::deserialize;
        p.deserializeKey = FuzzKeyType::deserialize;
        p.instanceToKeyHash = FuzzKeyType::instanceToKeyHash;
        p.getSample = FuzzKeyType::getSample;
        p.returnSample = FuzzKeyType::returnSample;
        p.getKeyKind = FuzzKeyType::keyKind;
        p.serializedKeyHashFlag = 1;
        return p;
    }();
    static PRESCstReaderCollator *collators[4] = {};
    // A failed creation leaves the slot null, so the next input with this mask tries again and the
    // caller has to handle a null result.
    if (collators[mask] == nullptr) {
        PRESCstReaderCollatorProperty property = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        property.cdrSupportMask = mask;
        collators[mask] = PRESCstReaderCollator_new(&property, nullptr, nullptr, nullptr, &plugin,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
    }
    return collators[mask];
}

// bytes: flags, inline QoS length, batch-info length, options, then the
// inline QoS, the batch infos and the payload.
void fuzzKeyHashes(const std::vector<char> &input) {
    if (input.size() < 4) {
        return;
    }
    const auto flags = static_cast<uint8_t>(input[0]);
    const size_t qosLength = static_cast<uint8_t>(input[1]);
    const size_t infoLength = static_cast<uint8_t>(input[2]);
    const auto options = static_cast<uint8_t>(input[3]);
    // Each length is a single octet, so the sum is at most 4 + 255 + 255 = 514 and cannot wrap. An
    // exact fit is accepted and leaves an empty payload.
    if (4 + qosLength + infoLength > input.size()) {
        return;
    }
    // Each region gets an allocation of its own, so a read past the end of the inline QoS does not
    // land unnoticed in the batch infos or the payload.
    std::vector<char> qos(input.begin() + 4, input.begin() + 4 + static_cast<long>(qosLength));
    std::vector<char> infos(input.begin() + 4 + static_cast<long>(qosLength),
                            input.begin() + 4 + static_cast<long>(qosLength + infoLength));
    std::vector<char> payload(input.begin() + 4 + static_cast<long>(qosLength + infoLength),
                              input.end());
    // Maps two bits onto the masks 1 to 3: 0 gives 1, 1 gives 2, 2 gives 3, and 3 wraps round to
    // 1.
    PRESCstReaderCollator *c = fuzzCollator(1 + (options & 3) % 3);
    if (c == nullptr) {
        return;
    }
    PRESCstReaderCollatorRemoteWriterQueue writer{};
    writer.dataRepresentationMask = (options >> 2) & 3;
    MIGReceivedSample sample{};
    sample.submessageFlags = flags;
    MOXCdrStream_init(&sample.inlineQosStream);
    MOXCdrStream_setBuffer(&sample.inlineQosStream, qos.data(), static_cast<uint32_t>(qos.size()));
    // Set after the stream is initialized and given its buffer, so that neither call can undo the
    // choice.
    sample.inlineQosStream.needByteSwap = (options & 0x10) != 0;
    sample.serializedData = {static_cast<int32_t>(payload.size()), payload.data()};
    // Without this bit the batch info stays zeroed, though its octets were still cut from the
    // input. The payload therefore starts at the same place either way.
    if ((options & 0x20) != 0) {
        sample.batchInfo = {static_cast<int32_t>(infos.size()), infos.data()};
    }
    MIGRtpsKeyHash out{};
    PRESCstReaderCollator_getLastInstanceKeyHash(c, &out, (options & 0x40) ? &writer : nullptr,
                                                 &sample, nullptr, nullptr);
    // The hash starts zeroed, so a call that finds no key and writes nothing passes; only a length
    // outside 0 to 16 traps.
    if (out.length < 0 || out.length > 16) {
        __builtin_trap();
    }
    // The same bytes as one sample inside a batch.
    MOXCdrStream_setBuffer(c->stream, payload.data(), static_cast<uint32_t>(payload.size()));
    // The streams belong to the cached collator but the buffers to this call, so both must be set
    // again for each input before they are used.
    MOXCdrStream_setBuffer(c->batchSampleInfoStream, qos.data(), static_cast<uint32_t>(qos.size()));
    PRESCstReaderCollator_getKeyHash(c, &out, &writer, &sample, nullptr, flags, 1,
                                     static_cast<int32_t>(static_cast<int8_t>(options)) * 4,
                                     nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Failures are expected; keep the run quiet.
    PRESLog_setBitmaps(0, 0);
    MOXCdrLog_setBitmaps(0, 0);
    REDALog_setBitmaps(0, 0);
    MOXOsapiLog_g_instrumentationMask = 0;
    if (size < 2) {
        return 0;
    }
    // Bit 0 clear selects decoding and decompression. With it set, bits 1 and 3 together select
    // the key hashes and anything else the filter signature: 0x0B goes to the key hashes, 0x03 to
    // the signature.
    const uint8_t mode = data[0];
    std::vector<char> bytes(data + 1, data + size);

    if ((mode & 1) == 0) {
        PRESReaderQueueProperty property{};
        property.maxPooledSerializedSize = (mode & 2) != 0 ? 0 : -1;
        // Four mode bits give a shift of 0 to 15, hence sizes from 1 to 32768.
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
            // The top mode bit picks a count of 1 or 8, while the batch info stays at four zero
            // octets.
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
        // Both buffers go back after the hash, since the sample data may lie in them, and before
        // the queue is finalized. This also runs when decoding failed.
        PRESReaderQueue_returnUncompressedSampleBuffer(&queue);
        PRESReaderQueue_returnDecodeBuffer(&queue);
        PRESReaderQueue_finalize(&queue);
        return 0;
    }

    if ((mode & 2) != 0 && (mode & 8) != 0) {
        fuzzKeyHashes(bytes);
        return 0;
    }

    PRESReaderQueueContentFilterSignature filter{};
    // The two fills differ in every bit, so a value that matches one signature cannot match the
    // other.
    std::memset(filter.signature, 0xC3, sizeof(filter.signature));
    std::memset(filter.legacySignature, 0x3C, sizeof(filter.legacySignature));
    PRESReaderRemoteWriterQueue writer{static_cast<uint16_t>((mode & 2) != 0 ? 0x0101 : 0x0102),
                                       {static_cast<uint8_t>(mode >> 4), 0, 0, 0}};
    MIGReceivedSample sample{};
    MOXCdrStream_init(&sample.inlineQosStream);
    MOXCdrStream_setBuffer(&sample.inlineQosStream, bytes.data(),
                           static_cast<uint32_t>(bytes.size()));
    sample.inlineQosStream.needByteSwap = (mode & 4) != 0;
    // Starts outside the accepted range of 0 to 2, so a path through the check that never sets the
    // result traps below.
    int32_t result = -1;
    PRESReaderRemoteWriterQueue_deserializeAndCheckFilterSignature(&writer, &result, &filter,
                                                                   &sample);
    if (result < 0 || result > 2) {
        __builtin_trap();
    }
    return 0;
}
