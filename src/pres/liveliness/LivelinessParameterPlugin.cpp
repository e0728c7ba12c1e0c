// The liveliness message's type plugin: the key words big-endian, the data
// octets in buffers of a fixed-size pool sized by the endpoint's data
// maximum length.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdr/cdr_print.h"
#include "cdr/encapsulation.hpp"
#include "log/PresLog.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_interParticipantData.h"
#include "pres/pres_participantType.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_fastBuffer.h"
#include "typePlugin/TypePluginSubmodule.h"

namespace pavo::pres::liveliness {
namespace {

constexpr uint32_t kKeySize = 16;
constexpr uint16_t kBufferEncapsulation = 1; // little-endian CDR

using Data = PRESInterParticipantData;
using Key = PRESInterParticipantKey;
using EndpointData = PRESInterParticipantDataTypePluginEndpointData;
using Pool = PRESInterParticipantDataPool;

static_assert(sizeof(Key) == kKeySize, "the key is the 16 bytes of its four words");

EndpointData *endpointOf(void *endpointData) {
    return static_cast<EndpointData *>(endpointData);
}
PRESTypePluginDefaultEndpointData *defaultsOf(void *endpointData) {
    auto *data = endpointOf(endpointData);
    return data != nullptr ? data->defaultEndpointData : nullptr;
}

void logCreate(const char *what) {
    PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
}

constexpr uint32_t pad(uint32_t offset, uint32_t alignment) {
    return (alignment - (offset & (alignment - 1))) & (alignment - 1);
}

// The end of the key part from offset, with the header first when asked.
uint32_t keyEnd(uint32_t offset, int includeEncapsulation) {
    uint32_t position = offset;
    if (includeEncapsulation != 0) {
        position += pad(position, 2) + cdr::kEncapsulationHeaderSize;
    }
    return position + PRESInterParticipantKey_getMaxSizeSerialized(position);
}

// Gives a pool buffer the sample holds back and leaves the sequence empty.
void releaseData(const Pool *pool, Data *sample) {
    if (sample->data.buffer != nullptr && pool != nullptr && pool->bufferPool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool->bufferPool, sample->data.buffer);
    }
    sample->data = PRESSequenceOctet{0, 0, nullptr};
}

// Reads the length and the octets into the sequence; nothing is kept on
// failure but the buffer, which the caller releases.
bool readOctets(MOXCdrStream *stream, PRESSequenceOctet *data) {
    uint32_t length = 0;
    if (MOXCdrStream_deserializeUnsignedLong(stream, &length) == 0 || length > data->maximum ||
        !cdr::hasRoom(stream, length)) {
        return false;
    }
    if (length != 0) {
        std::memcpy(data->buffer, stream->currentPosition, length);
        stream->currentPosition += length;
    }
    data->length = length;
    return true;
}

// Reads the data part of a sample whose key was read: a pool buffer of the
// maximum length when the endpoint has one, kept only for non-empty data.
bool readData(const Pool *pool, MOXCdrStream *stream, Data *sample) {
    releaseData(pool, sample);
    if (pool != nullptr && pool->maxLength > 0) {
        void *buffer = REDAFastBufferPool_getBufferWithSize(pool->bufferPool, -1);
        if (buffer == nullptr) {
            return false;
        }
        sample->data = PRESSequenceOctet{static_cast<uint32_t>(pool->maxLength), 0,
                                         static_cast<unsigned char *>(buffer)};
    }
    const bool ok = readOctets(stream, &sample->data);
    if (!ok || sample->data.length == 0) {
        releaseData(pool, sample);
    }
    return ok;
}

// The header when asked; false for a non-CDR identifier or no room.
bool readHeader(MOXCdrStream *stream, int deserializeEncapsulation) {
    return deserializeEncapsulation == 0 || cdr::readCdrEncapsulationHeader(stream);
}

// A whole sample: header when asked, key, data.
bool readSample(const Pool *pool, MOXCdrStream *stream, int deserializeEncapsulation,
                Data *sample) {
    return readHeader(stream, deserializeEncapsulation) &&
           PRESInterParticipantKey_deserialize(stream, &sample->key) != 0 &&
           readData(pool, stream, sample);
}

void writeKeyHash(const Key &key, MIGRtpsKeyHash *keyHash) {
    const uint32_t words[4] = {key.hostId, key.appId, key.instanceId, key.kind};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            keyHash->value[w * 4 + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
        }
    }
    keyHash->length = static_cast<int32_t>(kKeySize);
}

// "PRESInterParticipantDataMaxLength" into maxLength: absent 0; a value
// that is not a whole decimal number fails (logged).
bool readMaxLength(const PRESTypePluginEndpointInfo *info, int32_t &maxLength) {
    const char *text = PRESTypePluginAttributeListHelper_getPropertyValue(
        &info->attributes, PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY);
    maxLength = 0;
    if (text == nullptr) {
        return true;
    }
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > INT32_MAX) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss,
                          "interParticipantDataMaximumLength", text);
        return false;
    }
    maxLength = static_cast<int32_t>(value);
    return true;
}

bool createPool(Pool *pool, const PRESTypePluginEndpointInfo *info) {
    if (pool->maxLength <= 0) {
        return true;
    }
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = info->initialSamples;
    property.growth.maximal = info->maxSamples;
    pool->bufferPool =
        REDAFastBufferPool_newWithParams(pool->maxLength, 1, nullptr, nullptr, nullptr, nullptr,
                                         &property, "PRESInterParticipantData octets", 0);
    if (pool->bufferPool == nullptr) {
        logCreate("inter participant data pool");
        return false;
    }
    return true;
}

// The steps of attaching; each failure is logged and leaves what was made
// for onEndpointDetached.
bool attachSteps(EndpointData *data, PRESTypePluginDefaultParticipantData *participantData,
                 const PRESTypePluginEndpointInfo *info) {
    data->defaultEndpointData = PRESTypePluginDefaultEndpointData_new(
        participantData, info, PRESInterParticipantDataTypePluginEndpointData_createSample,
        PRESInterParticipantDataTypePluginEndpointData_deleteSample,
        PRESInterParticipantDataTypePluginEndpointData_createKey,
        PRESInterParticipantDataTypePluginEndpointData_deleteKey);
    if (data->defaultEndpointData == nullptr) {
        logCreate("default endpoint data");
        return false;
    }
    if (PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data->defaultEndpointData, info,
                                                                  kKeySize, kKeySize) == 0) {
        logCreate("MD5 stream");
        return false;
    }
    if (!MOXOsapiHeap_allocateStructure(&data->dataPool, Pool)) {
        logCreate("pool");
        return false;
    }
    *data->dataPool = Pool{participantData, 0, nullptr};
    if (!readMaxLength(info, data->dataPool->maxLength) || !createPool(data->dataPool, info)) {
        return false;
    }
    if (info->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER &&
        PRESTypePluginDefaultEndpointData_createWriterPool(
            data->defaultEndpointData, info,
            PRESInterParticipantDataTypePlugin_getSerializedSampleMaxSize, data, nullptr,
            nullptr) == 0) {
        logCreate("default endpoint data");
        return false;
    }
    return true;
}

} // namespace
} // namespace pavo::pres::liveliness

using namespace pavo::pres::liveliness;

extern "C" {

/* ---- the key ---- */

int PRESInterParticipantKey_serialize(MOXCdrStream *stream, const PRESInterParticipantKey *key) {
    if (!pavo::cdr::writeBigEndian32(stream, key->hostId)) {
        std::printf("PRESInterParticipantKey_serialize: Host id failed");
        return 0;
    }
    if (!pavo::cdr::writeBigEndian32(stream, key->appId)) {
        std::printf("PRESInterParticipantKey_serialize: App id failed");
        return 0;
    }
    if (!pavo::cdr::writeBigEndian32(stream, key->instanceId)) {
        std::printf("PRESInterParticipantKey_serialize: Instance id failed");
        return 0;
    }
    return pavo::cdr::writeBigEndian32(stream, key->kind) ? 1 : 0;
}

int PRESInterParticipantKey_deserialize(MOXCdrStream *stream, PRESInterParticipantKey *key) {
    if (!pavo::cdr::hasRoom(stream, kKeySize)) {
        return 0;
    }
    pavo::cdr::readBigEndian32(stream, key->hostId);
    pavo::cdr::readBigEndian32(stream, key->appId);
    pavo::cdr::readBigEndian32(stream, key->instanceId);
    pavo::cdr::readBigEndian32(stream, key->kind);
    return 1;
}

uint32_t PRESInterParticipantKey_getMaxSizeSerialized(uint32_t currentAlignment) {
    return pad(currentAlignment, 4) + kKeySize;
}

void PRESInterParticipantKey_print(const PRESInterParticipantKey *key, const char *title,
                                   int indent) {
    if (MOXCdrType_printPreamble(key, title, indent) == nullptr) {
        return;
    }
    MOXCdrType_printUnsignedLong(&key->hostId, "Host Id", indent + 1);
    MOXCdrType_printUnsignedLong(&key->appId, "App Id", indent + 1);
    MOXCdrType_printUnsignedLong(&key->instanceId, "Instance Id", indent + 1);
    MOXCdrType_printUnsignedLong(&key->kind, "Kind", indent + 1);
}

void PRESInterParticipantKey_copy(PRESInterParticipantKey *destination,
                                  const PRESInterParticipantKey *source) {
    *destination = *source;
}

/* ---- the plugin record ---- */

PRESTypePlugin *PRESInterParticipantDataTypePlugin_new(void) {
    PRESTypePlugin *plugin = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin)) {
        logCreate("plugin");
        return nullptr;
    }
    std::memset(plugin, 0, sizeof(*plugin));
    plugin->onParticipantAttached = PRESInterParticipantDataTypePlugin_onParticipantAttached;
    plugin->onParticipantDetached = PRESInterParticipantDataTypePlugin_onParticipantDetached;
    plugin->onEndpointAttached = PRESInterParticipantDataTypePlugin_onEndpointAttached;
    plugin->onEndpointDetached = PRESInterParticipantDataTypePlugin_onEndpointDetached;
    plugin->copySample = PRESInterParticipantDataTypePlugin_copy;
    plugin->createSample = PRESInterParticipantDataTypePlugin_createSample;
    plugin->destroySample = PRESInterParticipantDataTypePlugin_deleteSample;
    plugin->instanceToKeyHash = PRESInterParticipantDataTypePlugin_instanceToKeyHash;
    plugin->serializedSampleToKeyHash =
        PRESInterParticipantDataTypePlugin_serializedSampleToKeyHash;
    plugin->serialize = PRESInterParticipantDataTypePlugin_serialize;
    plugin->deserialize = PRESInterParticipantDataTypePlugin_deserialize;
    plugin->getSample = PRESInterParticipantDataTypePlugin_getSample;
    plugin->returnSample = PRESInterParticipantDataTypePlugin_returnSample;
    plugin->getSerializedSampleMaxSize =
        PRESInterParticipantDataTypePlugin_getSerializedSampleMaxSize;
    plugin->getKeyKind = PRESInterParticipantDataTypePlugin_getKeyKind;
    plugin->getKey = PRESInterParticipantDataTypePlugin_getKey;
    plugin->returnKey = PRESInterParticipantDataTypePlugin_returnKey;
    plugin->getSerializedKeyMaxSize = PRESInterParticipantDataTypePlugin_getSerializedKeyMaxSize;
    plugin->instanceToKey = PRESInterParticipantDataTypePlugin_instanceToKey;
    plugin->keyToInstance = PRESInterParticipantDataTypePlugin_keyToInstance;
    plugin->serializeKey = PRESInterParticipantDataTypePlugin_serializeKey;
    plugin->deserializeKey = PRESInterParticipantDataTypePlugin_deserializeKey;
    plugin->getBuffer = PRESInterParticipantDataTypePlugin_getBuffer;
    plugin->returnBuffer = PRESInterParticipantDataTypePlugin_returnBuffer;
    plugin->typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    plugin->typePluginVersion[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
    plugin->endpointTypeName = PRES_INTER_PARTICIPANT_PLUGIN_TYPE_NAME;
    return plugin;
}

void PRESInterParticipantDataPlugin_delete(PRESTypePlugin *plugin) {
    if (plugin != nullptr) {
        MOXOsapiHeap_freeStructure(plugin);
    }
}

/* ---- attachment ---- */

void *PRESInterParticipantDataTypePlugin_onParticipantAttached(void *, const void *participantInfo,
                                                               int, void *, MOXCdrTypeCode *) {
    const auto *info = static_cast<const PRESParticipantTypePluginInfo *>(participantInfo);
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->properties : nullptr);
}

void PRESInterParticipantDataTypePlugin_onParticipantDetached(void *participantData) {
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData));
}

void *PRESInterParticipantDataTypePlugin_onEndpointAttached(
    void *participantData, const PRESTypePluginEndpointInfo *endpointInfo, int, void *) {
    if (endpointInfo == nullptr) {
        return nullptr;
    }
    EndpointData *data = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&data, EndpointData)) {
        logCreate("endpoint data");
        return nullptr;
    }
    *data = EndpointData{nullptr, nullptr};
    if (!attachSteps(data, static_cast<PRESTypePluginDefaultParticipantData *>(participantData),
                     endpointInfo)) {
        PRESInterParticipantDataTypePlugin_onEndpointDetached(data);
        return nullptr;
    }
    return data;
}

void PRESInterParticipantDataTypePlugin_onEndpointDetached(void *endpointData) {
    EndpointData *data = endpointOf(endpointData);
    if (data == nullptr) {
        return;
    }
    if (data->dataPool != nullptr) {
        REDAFastBufferPool_delete(data->dataPool->bufferPool);
        MOXOsapiHeap_freeStructure(data->dataPool);
    }
    PRESTypePluginDefaultEndpointData_delete(data->defaultEndpointData);
    MOXOsapiHeap_freeStructure(data);
}

/* ---- samples and keys ---- */

int PRESInterParticipantDataTypePlugin_copy(void *, void *destination, const void *source) {
    auto *to = static_cast<Data *>(destination);
    const auto *from = static_cast<const Data *>(source);
    PRESInterParticipantKey_copy(&to->key, &from->key);
    if (PRESSequenceOctet_copy(&to->data, &from->data) == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, "data");
        return 0;
    }
    return 1;
}

void PRESInterParticipantDataTypePlugin_initialize_ex(PRESInterParticipantData *sample) {
    sample->key = Key{0, 0, 0, 0};
    sample->data = PRESSequenceOctet{0, 0, nullptr};
}

void *PRESInterParticipantDataTypePluginEndpointData_createSample(void) {
    Data *sample = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&sample, Data)) {
        return nullptr;
    }
    PRESInterParticipantDataTypePlugin_initialize_ex(sample);
    return sample;
}

void PRESInterParticipantDataTypePluginEndpointData_deleteSample(void *sample) {
    if (sample != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<Data *>(sample));
    }
}

void *PRESInterParticipantDataTypePluginEndpointData_createKey(void) {
    Key *key = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&key, Key)) {
        return nullptr;
    }
    *key = Key{0, 0, 0, 0};
    return key;
}

void PRESInterParticipantDataTypePluginEndpointData_deleteKey(void *key) {
    if (key != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<Key *>(key));
    }
}

void *PRESInterParticipantDataTypePlugin_createSample(void *endpointData) {
    return PRESTypePluginDefaultEndpointData_createSample(defaultsOf(endpointData));
}

void PRESInterParticipantDataTypePlugin_deleteSample(void *endpointData, void *sample) {
    PRESTypePluginDefaultEndpointData_deleteSample(defaultsOf(endpointData), sample);
}

void *PRESInterParticipantDataTypePlugin_getSample(void *endpointData, void **handle) {
    return PRESTypePluginDefaultEndpointData_getSample(defaultsOf(endpointData), handle);
}

void PRESInterParticipantDataTypePlugin_returnSample(void *endpointData, void *sample,
                                                     void *handle) {
    EndpointData *data = endpointOf(endpointData);
    if (data == nullptr || sample == nullptr) {
        return;
    }
    releaseData(data->dataPool, static_cast<Data *>(sample));
    PRESTypePluginDefaultEndpointData_returnSample(data->defaultEndpointData, sample, handle);
}

int PRESInterParticipantDataTypePlugin_getKeyKind(void *) {
    return 2;
}

void *PRESInterParticipantDataTypePlugin_getKey(void *endpointData, void **handle) {
    return PRESTypePluginDefaultEndpointData_getKey(defaultsOf(endpointData), handle);
}

void PRESInterParticipantDataTypePlugin_returnKey(void *endpointData, void *key, void *handle) {
    PRESTypePluginDefaultEndpointData_returnKey(defaultsOf(endpointData), key, handle);
}

int PRESInterParticipantDataTypePlugin_instanceToKey(void *, void *key, const void *sample) {
    *static_cast<Key *>(key) = static_cast<const Data *>(sample)->key;
    return 1;
}

int PRESInterParticipantDataTypePlugin_keyToInstance(void *, void *sample, const void *key) {
    static_cast<Data *>(sample)->key = *static_cast<const Key *>(key);
    return 1;
}

/* ---- key hash ---- */

int PRESInterParticipantDataTypePlugin_instanceToKeyHash(void *, MIGRtpsKeyHash *keyHash,
                                                         const void *sample, uint16_t) {
    writeKeyHash(static_cast<const Data *>(sample)->key, keyHash);
    return 1;
}

int PRESInterParticipantDataTypePlugin_serializedSampleToKeyHash(void *endpointData,
                                                                 MOXCdrStream *stream,
                                                                 MIGRtpsKeyHash *keyHash,
                                                                 int deserializeEncapsulation,
                                                                 void *) {
    EndpointData *data = endpointOf(endpointData);
    if (data == nullptr || data->defaultEndpointData == nullptr ||
        data->defaultEndpointData->temporarySample == nullptr) {
        return 0;
    }
    auto *scratch = static_cast<Data *>(data->defaultEndpointData->temporarySample);
    const bool ok = readSample(data->dataPool, stream, deserializeEncapsulation, scratch);
    releaseData(data->dataPool, scratch);
    if (!ok) {
        return 0;
    }
    writeKeyHash(scratch->key, keyHash);
    return 1;
}

/* ---- serialization ---- */

int PRESInterParticipantDataTypePlugin_serialize(void *, const void *sample, MOXCdrStream *stream,
                                                 int serializeEncapsulation, uint16_t,
                                                 int serializeSample, void *) {
    if (serializeEncapsulation != 0 &&
        !pavo::cdr::writeEncapsulationHeader(stream, stream->encapsulationKind,
                                             stream->encapsulationOptions)) {
        return 0;
    }
    if (serializeSample == 0) {
        return 1;
    }
    const auto *s = static_cast<const Data *>(sample);
    if (PRESInterParticipantKey_serialize(stream, &s->key) == 0 ||
        MOXCdrStream_serializeUnsignedLong(stream, &s->data.length) == 0 ||
        !pavo::cdr::hasRoom(stream, s->data.length)) {
        return 0;
    }
    if (s->data.length != 0) {
        std::memcpy(stream->currentPosition, s->data.buffer, s->data.length);
        stream->currentPosition += s->data.length;
    }
    return 1;
}

int PRESInterParticipantDataTypePlugin_deserialize(void *endpointData, void **sample, int *,
                                                   MOXCdrStream *stream,
                                                   int deserializeEncapsulation,
                                                   int deserializeSample, void *) {
    if (deserializeSample == 0) {
        return readHeader(stream, deserializeEncapsulation) ? 1 : 0;
    }
    EndpointData *data = endpointOf(endpointData);
    if (sample == nullptr || *sample == nullptr) {
        return 0;
    }
    return readSample(data != nullptr ? data->dataPool : nullptr, stream, deserializeEncapsulation,
                      static_cast<Data *>(*sample))
               ? 1
               : 0;
}

int PRESInterParticipantDataTypePlugin_serializeKey(void *, const void *sample,
                                                    MOXCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t,
                                                    int serializeKey, void *) {
    if (serializeEncapsulation != 0 &&
        !pavo::cdr::writeEncapsulationHeader(stream, stream->encapsulationKind,
                                             stream->encapsulationOptions)) {
        return 0;
    }
    return serializeKey == 0 || PRESInterParticipantKey_serialize(
                                    stream, &static_cast<const Data *>(sample)->key) != 0
               ? 1
               : 0;
}

int PRESInterParticipantDataTypePlugin_deserializeKey(void *, void **sample, int *,
                                                      MOXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeKey, void *) {
    if (!readHeader(stream, deserializeEncapsulation)) {
        return 0;
    }
    if (deserializeKey == 0) {
        return 1;
    }
    // A key holder or a sample: both begin with the key.
    return sample != nullptr && *sample != nullptr &&
                   PRESInterParticipantKey_deserialize(stream, static_cast<Key *>(*sample)) != 0
               ? 1
               : 0;
}

/* ---- sizes and buffers ---- */

uint32_t PRESInterParticipantDataTypePlugin_getSerializedSampleMaxSize(void *endpointData,
                                                                       int includeEncapsulation,
                                                                       uint16_t,
                                                                       uint32_t currentAlignment) {
    const EndpointData *data = endpointOf(endpointData);
    const uint32_t maxLength =
        data != nullptr && data->dataPool != nullptr && data->dataPool->maxLength > 0
            ? static_cast<uint32_t>(data->dataPool->maxLength)
            : 0;
    const uint32_t end = keyEnd(currentAlignment, includeEncapsulation);
    return end + PRESSequenceOctet_getMaxSizeSerialized(end, maxLength) - currentAlignment;
}

uint32_t PRESInterParticipantDataTypePlugin_getSerializedKeyMaxSize(void *,
                                                                    int includeEncapsulation,
                                                                    uint16_t,
                                                                    uint32_t currentAlignment) {
    return keyEnd(currentAlignment, includeEncapsulation) - currentAlignment;
}

int PRESInterParticipantDataTypePlugin_getBuffer(void *endpointData, REDABuffer *buffer, uint16_t,
                                                 const void *sample) {
    return PRESTypePluginDefaultEndpointData_getBuffer(defaultsOf(endpointData), buffer,
                                                       kBufferEncapsulation, sample);
}

void PRESInterParticipantDataTypePlugin_returnBuffer(void *endpointData, REDABuffer *buffer,
                                                     uint16_t) {
    PRESTypePluginDefaultEndpointData_returnBuffer(defaultsOf(endpointData), buffer,
                                                   kBufferEncapsulation);
}

void PRESInterParticipantDataTypePluginSupport_print(const PRESInterParticipantData *sample,
                                                     const char *title, int indent) {
    if (MOXCdrType_printPreamble(sample, title, indent) == nullptr) {
        return;
    }
    PRESInterParticipantKey_print(&sample->key, "key", indent + 1);
    MOXCdrType_printArray(sample->data.buffer, sample->data.length, 1, MOXCdrType_printOctet,
                          "data", indent + 1);
}

} // extern "C"
