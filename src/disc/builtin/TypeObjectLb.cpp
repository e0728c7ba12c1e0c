// The compressed TypeObject of endpoint data.
#include <limits>

#include "Encoding.hpp"
#include "disc/disc_builtinTypeObject.h"
#include "log/DiscLog.h"
#include "osapi/osapi_compression.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

namespace {

using namespace pavo::disc;

// Goes to the plugin's compress call whatever the plugin id is. The level is not written to the
// stream and uncompress takes none, so changing it leaves the layout a reader expects as it is.
constexpr int kCompressionLevel = 10;
// Sizes travel as uint32_t, but the factory's buffer functions take int32_t. A size of 0x80000000
// would turn negative in that cast, so larger values are refused before it.
constexpr uint32_t kIntMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

// A scratch stream over bytes with the outer stream's order and
// encapsulation settings.
MOXCdrStream scratchLike(const MOXCdrStream *outer, void *bytes, uint32_t length) {
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, static_cast<char *>(bytes), length);
    // The three byte order fields are copied together because they have to agree with each other.
    // The scratch stream only borrows the bytes, so the buffer must stay out of the factory until
    // the stream is done with.
    s.needByteSwap = outer->needByteSwap;
    s.endian = outer->endian;
    s.nativeEndian = outer->nativeEndian;
    s.encapsulationKind = outer->encapsulationKind;
    s.encapsulationOptions = outer->encapsulationOptions;
    s.zeroOnAlign = outer->zeroOnAlign;
    return s;
}

// Failure is either a zero return or a plugin left null, and both are logged here, so callers just
// test for nullptr. When reading, the id comes from the received sample, so an id with no plugin
// is an ordinary outcome there.
const MOXOsapiCompressionPlugin *pluginOf(uint32_t id) {
    const MOXOsapiCompressionPlugin *plugin = nullptr;
    if (MOXOsapiCompression_getCompressionPlugin(static_cast<int32_t>(id), &plugin) == 0 ||
        plugin == nullptr) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "invalid compression plugin ID: %d", static_cast<int>(id));
        return nullptr;
    }
    return plugin;
}

// The configured limit of a factory's stored maximum (the stored one counts
// the in-memory header); negative for none.
int64_t deserializedLimit(const MOXCdrTypeObjectFactory *factory) {
    const int32_t stored = factory->maxDeserializedLength;
    // A stored -1 becomes the ceiling constant, so an announced size still meets a finite limit
    // before a buffer is asked for.
    if (stored == -1) {
        return DISC_TYPE_OBJECT_UNCOMPRESSED_SIZE_CEILING;
    }
    const int64_t header = sizeof(MOXCdrTypeObjectImplHeader);
    // If the header took 48 bytes, a stored 1048 would give 1000, and a stored 48 or less would
    // give 0, which lets through only an announced size of 0.
    return stored > header ? stored - header : 0;
}

// Compression of the scratch bytes into the stream, with the length word
// before them.
bool writeCompressed(MOXCdrStream *stream, const MOXOsapiCompressionPlugin *plugin,
                     const unsigned char *source, uint32_t sourceLength) {
    // Aligning comes before the position is saved, so that lengthAt is the true place of the
    // length word and not the padding in front of it.
    if (!pavo::cdr::align(stream, 4)) {
        DISCLog_exception(&MOX_CDR_LOG_SERIALIZE_FAILURE_s,
                          "compressedSerializedTypeObject.length");
        return false;
    }
    char *lengthAt = stream->currentPosition;
    // The compressed length is known only after compressing, so its four bytes are reserved now
    // and filled in later.
    if (!pavo::cdr::skip(stream, 4)) {
        DISCLog_exception(&MOX_CDR_LOG_SERIALIZE_FAILURE_s,
                          "compressedSerializedTypeObject.length");
        return false;
    }
    // Capacity on the way in, compressed size on the way out. The plugin writes straight into the
    // stream, and the second test below rejects a reported size beyond the space that was there.
    uint32_t compressed = pavo::cdr::lengthLeft(stream);
    if (plugin->compress(plugin, reinterpret_cast<unsigned char *>(stream->currentPosition),
                         &compressed, source, sourceLength, kCompressionLevel) != 0 ||
        compressed > pavo::cdr::lengthLeft(stream)) {
        DISCLog_exception(&DISC_LOG_COMPRESSION_FAILURE_s, "typeObject");
        return false;
    }
    char *end = stream->currentPosition + compressed;
    // Goes back to fill the reserved word, then jumps over the payload. With the word at offset 8
    // and 100 compressed bytes, the payload runs from 12 to 112; writing the word leaves the
    // position at 12, so it must be set to 112.
    stream->currentPosition = lengthAt;
    if (!writeU32(stream, compressed)) {
        DISCLog_exception(&MOX_CDR_LOG_SERIALIZE_FAILURE_s,
                          "compressedSerializedTypeObject.length");
        return false;
    }
    stream->currentPosition = end;
    return true;
}

} // namespace

extern "C" {

// Serializes the object uncompressed into a factory buffer, then writes plugin id, uncompressed
// size, compressed length and compressed bytes. The reader takes them in the same order. A return
// of 0 can leave some of these words in the stream.
int DISCBuiltin_serializeTypeObjectLb(void *, const MOXCdrTypeObject *value, MOXCdrStream *stream,
                                      int serializeEncapsulation, uint16_t encapsulationId,
                                      int serializeSample, void *endpointPluginQos) {
    // The context must point to a DISCTypeObjectCompression with its factory set; neither pointer
    // is tested here.
    const auto *context = static_cast<const DISCTypeObjectCompression *>(endpointPluginQos);
    MOXCdrTypeObjectFactory *factory = context->factory;
    const uint32_t size = MOXCdrTypeObject_getSerializedSampleSize(nullptr, serializeEncapsulation,
                                                                   encapsulationId, 0, value);
    if (size > kIntMax) {
        DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "serializedSize exceeds max. integer value");
        return 0;
    }
    // A maximum of -1 means no limit. The comparison is made in 64 bits, so the signed limit and
    // the unsigned size compare by value.
    if (factory->maxSerializedLength != -1 &&
        static_cast<int64_t>(factory->maxSerializedLength) < size) {
        DISCLog_warn(
            &MOX_LOG_ANY_FAILURE_s,
            "TypeObject serializedSize exceeds DDS_DomainParticipantResourceLimitsQosPolicy's "
            "type_object_max_serialized_length");
        return 0;
    }
    const auto bufferSize = static_cast<int32_t>(size);
    void *buffer = MOXCdrTypeObjectFactory_getSerializationBuffer(factory, bufferSize);
    if (buffer == nullptr) {
        DISCLog_exception(&MOX_LOG_GET_FAILURE_s, "serializedBuffer");
        return 0;
    }
    MOXCdrStream scratch = scratchLike(stream, buffer, size);
    bool ok = MOXCdrTypeObject_serialize(nullptr, value, &scratch, serializeEncapsulation,
                                         encapsulationId, serializeSample, nullptr) != 0;
    if (!ok) {
        DISCLog_exception(&MOX_CDR_LOG_SERIALIZE_FAILURE_s, "typeObject");
    }
    // The bytes really written, which can be fewer than the computed size. This count is both
    // announced and compressed, because the reader demands an exact match after uncompressing.
    const auto serialized = static_cast<uint32_t>(scratch.currentPosition - scratch.buffer);
    // From here on no step returns early: each one runs only if those before it succeeded, so
    // control reaches the single place that gives the buffer back.
    if (ok && !(ok = writeU32(stream, context->compressionPluginId))) {
        DISCLog_exception(&MOX_CDR_LOG_SERIALIZE_FAILURE_s, "classId");
    }
    if (ok && !(ok = writeU32(stream, serialized))) {
        DISCLog_exception(&MOX_CDR_LOG_SERIALIZE_FAILURE_s, "serializedSize");
    }
    const MOXOsapiCompressionPlugin *plugin = ok ? pluginOf(context->compressionPluginId) : nullptr;
    ok = plugin != nullptr &&
         writeCompressed(stream, plugin, reinterpret_cast<unsigned char *>(buffer), serialized);
    MOXCdrTypeObjectFactory_returnSerializationBuffer(factory, buffer, bufferSize);
    return ok ? 1 : 0;
}

MOXCdrTypeObject *DISCBuiltin_deserializeTypeObjectLb(void *, MOXCdrTypeObjectFactory *factory,
                                                      unsigned char *typeId, MOXCdrStream *stream) {
    uint32_t classId = 0;
    if (!readU32(stream, classId)) {
        DISCLog_exception(&MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "classId");
        return nullptr;
    }
    const MOXOsapiCompressionPlugin *plugin = pluginOf(classId);
    if (plugin == nullptr) {
        return nullptr;
    }
    uint32_t uncompressedSize = 0;
    if (!readU32(stream, uncompressedSize)) {
        DISCLog_exception(&MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "uncompressedSize");
        return nullptr;
    }
    if (uncompressedSize > kIntMax) {
        DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "uncompressedSize exceeds max. integer value");
        return nullptr;
    }
    // Tested before the buffer is requested, so that a received size cannot make the factory
    // provide more than the limit.
    if (deserializedLimit(factory) < uncompressedSize) {
        DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "TypeObject uncompressed size exceeds "
                                             "DDS_DomainParticipantResourceLimitsQosPolicy's "
                                             "type_object_max_deserialized_length");
        return nullptr;
    }
    uint32_t compressedLength = 0;
    if (!readU32(stream, compressedLength)) {
        DISCLog_exception(&MOX_CDR_LOG_DESERIALIZE_FAILURE_s,
                          "compressedSerializedTypeObject.length");
        return nullptr;
    }
    if (compressedLength > kIntMax) {
        DISCLog_exception(&MOX_LOG_ANY_FAILURE_s,
                          "compressedSerializedTypeObject.length exceeds max. integer value");
        return nullptr;
    }
    // The plugin reads compressedLength bytes from the current position, so a length of 500 with
    // 300 bytes left must stop here, before it reads past the stream.
    if (compressedLength > pavo::cdr::bytesLeft(stream)) {
        DISCLog_warn(&MOX_LOG_ANY_s,
                     "received inconsistent TypeObjectLb's compressedSerializedTypeObject.length");
        return nullptr;
    }
    const auto bufferSize = static_cast<int32_t>(uncompressedSize);
    void *buffer = MOXCdrTypeObjectFactory_getDeserializationBuffer(factory, bufferSize);
    if (buffer == nullptr) {
        DISCLog_exception(&MOX_LOG_GET_FAILURE_s, "uncompressedBuffer");
        return nullptr;
    }
    // Capacity on the way in, bytes produced on the way out. A result shorter than announced is
    // refused as well, since the rest of the buffer would not hold data of this object.
    uint32_t produced = uncompressedSize;
    MOXCdrTypeObject *typeObject = nullptr;
    if (plugin->uncompress(plugin, static_cast<unsigned char *>(buffer), &produced,
                           reinterpret_cast<const unsigned char *>(stream->currentPosition),
                           compressedLength) != 0 ||
        produced != uncompressedSize) {
        DISCLog_exception(&DISC_LOG_UNCOMPRESSION_FAILURE_s, "typeObject");
    } else {
        // The outer stream moves past the payload only once it has uncompressed. It has then moved
        // even if the object itself cannot be deserialized below.
        stream->currentPosition += compressedLength;
        MOXCdrStream scratch = scratchLike(stream, buffer, produced);
        typeObject = MOXCdrTypeObjectFactory_deserializeTypeObject(factory, typeId, &scratch,
                                                                   nullptr, nullptr);
        if (typeObject == nullptr) {
            DISCLog_exception(&MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "typeObject");
        }
    }
    // Reached on success and on failure alike, with the same size the buffer was requested with.
    MOXCdrTypeObjectFactory_returnDeserializationBuffer(factory, buffer, bufferSize);
    return typeObject;
}

} // extern "C"
