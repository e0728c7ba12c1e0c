// The locator ping message's type plugin: a fixed-size record, the GUID
// big-endian and the locator's kind and port in the encapsulation's order.
#include <cstring>

#include "cdr/cdr_print.h"
#include "cdr/encapsulation.hpp"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_locatorPing.h"
#include "pres/pres_participantType.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_buffer.h"
#include "typePlugin/TypePluginSubmodule.h"

namespace pavo::pres::locatorPing {
namespace {

constexpr uint32_t kGuidSize = 16;
constexpr uint32_t kLocatorSize = 24; // kind, port, address
constexpr uint32_t kUnsupportedSize = 1;
constexpr uint16_t kCdrLittleEndian = 1;
// At most this many bytes past the last member read end a message early.
constexpr uint64_t kTolerableTail = 3;

using Message = PRESLocatorPingMessage;

static_assert(sizeof(PAVO_Transport_Address_t) == 16, "the address goes on the wire raw");

constexpr uint32_t pad(uint32_t offset, uint32_t alignment) {
    return (alignment - (offset & (alignment - 1))) & (alignment - 1);
}

// The identifiers a writer may ask for.
constexpr bool serializable(uint16_t id) {
    return cdr::isCdrEncapsulation(id);
}

uint32_t sampleSize(int includeEncapsulation, uint16_t id, uint32_t offset) {
    uint32_t position = offset;
    if (includeEncapsulation != 0) {
        if (!serializable(id)) {
            return kUnsupportedSize;
        }
        position += pad(position, 2) + cdr::kEncapsulationHeaderSize;
    } else {
        position += pad(position, 4);
    }
    position += kGuidSize;
    position += pad(position, 4) + kLocatorSize;
    return position - offset;
}

uint32_t keySize(int includeEncapsulation, uint32_t offset) {
    uint32_t position = offset;
    if (includeEncapsulation != 0) {
        position += pad(position, 2) + cdr::kEncapsulationHeaderSize;
    } else {
        position += pad(position, 4);
    }
    return position + kGuidSize - offset;
}

bool writeHeader(MOXCdrStream *s, uint16_t id) {
    if (!serializable(id)) {
        return false;
    }
    cdr::setOrderFromEncapsulation(s, id);
    s->encapsulationKind = id;
    return cdr::writeEncapsulationHeader(s, id, 0);
}

bool writeGuid(MOXCdrStream *s, const MIGRtpsGuid &g) {
    return cdr::hasRoom(s, kGuidSize) && cdr::writeBigEndian32(s, g.hostId) &&
           cdr::writeBigEndian32(s, g.appId) && cdr::writeBigEndian32(s, g.instanceId) &&
           cdr::writeBigEndian32(s, g.objectId);
}

bool writeLocator(MOXCdrStream *s, const MOXNetioLocator &l) {
    if (MOXCdrStream_serializeLong(s, &l.kind) == 0 ||
        MOXCdrStream_serializeUnsignedLong(s, &l.port) == 0 ||
        !cdr::hasRoom(s, sizeof(l.address))) {
        return false;
    }
    std::memcpy(s->currentPosition, l.address.network_ordered_value, sizeof(l.address));
    s->currentPosition += sizeof(l.address);
    return true;
}

// Reading a message member by member. A member that does not fit ends the
// read: with at most kTolerableTail bytes left the message is taken as it
// stands (the members not read keep their initial values), else it fails.
class Read {
  public:
    explicit Read(MOXCdrStream *s) : s_(s) {}

    bool header(int deserializeEncapsulation) {
        return deserializeEncapsulation == 0 || cdr::readCdrEncapsulationHeader(s_);
    }

    // The GUID, then the locator when asked; true when the message is taken.
    bool members(Message *m, bool withLocator) {
        if (!guid(m->guid)) {
            return ended();
        }
        if (!withLocator) {
            return true;
        }
        return locator(m->locator) || ended();
    }

  private:
    bool guid(MIGRtpsGuid &g) {
        if (!cdr::hasRoom(s_, kGuidSize)) {
            return false;
        }
        cdr::readBigEndian32(s_, g.hostId);
        cdr::readBigEndian32(s_, g.appId);
        cdr::readBigEndian32(s_, g.instanceId);
        cdr::readBigEndian32(s_, g.objectId);
        return true;
    }

    bool locator(MOXNetioLocator &l) {
        int32_t kind = 0;
        uint32_t port = 0;
        if (MOXCdrStream_deserializeLong(s_, &kind) == 0) {
            return false;
        }
        l.kind = kind;
        if (MOXCdrStream_deserializeUnsignedLong(s_, &port) == 0) {
            return false;
        }
        l.port = port;
        const uint64_t left = cdr::bytesLeft(s_);
        if (left < sizeof(l.address)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                      "address.network_ordered_value[%d].", static_cast<int>(left));
            return false;
        }
        std::memcpy(l.address.network_ordered_value, s_->currentPosition, sizeof(l.address));
        s_->currentPosition += sizeof(l.address);
        return true;
    }

    bool ended() const { return cdr::bytesLeft(s_) <= kTolerableTail; }

    MOXCdrStream *s_;
};

void keyHashOf(const MIGRtpsGuid &g, MIGRtpsKeyHash *keyHash) {
    const uint32_t words[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            keyHash->value[w * 4 + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
        }
    }
    keyHash->length = 16;
}

PRESTypePluginDefaultEndpointData *defaultsOf(void *endpointData) {
    return static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
}

// The default endpoint data's operations in the record's shapes.
void *createSample(void *d) {
    return PRESTypePluginDefaultEndpointData_createSample(defaultsOf(d));
}
void destroySample(void *d, void *sample) {
    PRESTypePluginDefaultEndpointData_deleteSample(defaultsOf(d), sample);
}
void *getSample(void *d, void **handle) {
    return PRESTypePluginDefaultEndpointData_getSample(defaultsOf(d), handle);
}
void *getKey(void *d, void **handle) {
    return PRESTypePluginDefaultEndpointData_getKey(defaultsOf(d), handle);
}
void returnKey(void *d, void *key, void *handle) {
    PRESTypePluginDefaultEndpointData_returnKey(defaultsOf(d), key, handle);
}
int getBuffer(void *d, REDABuffer *buffer, uint16_t id, const void *sample) {
    return PRESTypePluginDefaultEndpointData_getBuffer(defaultsOf(d), buffer, id, sample);
}
void returnBuffer(void *d, REDABuffer *buffer, uint16_t id) {
    PRESTypePluginDefaultEndpointData_returnBuffer(defaultsOf(d), buffer, id);
}

uint32_t maxSizeOfWriter(void *, int includeEncapsulation, uint16_t id, uint32_t offset) {
    return sampleSize(includeEncapsulation, id, offset);
}

uint32_t sizeOfWriterSample(void *, int includeEncapsulation, uint16_t id, uint32_t offset,
                            const void *sample) {
    return sample != nullptr ? sampleSize(includeEncapsulation, id, offset) : 0;
}

} // namespace
} // namespace pavo::pres::locatorPing

using namespace pavo::pres::locatorPing;

extern "C" {

void PRESLocatorPingMessage_initialize(PRESLocatorPingMessage *message) {
    std::memset(message, 0, sizeof(*message));
    message->locator.kind = -1;
}

void PRESLocatorPingMessage_finalize(PRESLocatorPingMessage *) {}

void PRESLocatorPingMessage_copy(PRESLocatorPingMessage *destination,
                                 const PRESLocatorPingMessage *source) {
    *destination = *source;
}

/* ---- the support ---- */

void *PRESLocatorPingMessagePluginSupport_create_data(void) {
    Message *m = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&m, Message)) {
        return nullptr;
    }
    PRESLocatorPingMessage_initialize(m);
    return m;
}

void PRESLocatorPingMessagePluginSupport_destroy_data(void *message) {
    if (message != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<Message *>(message));
    }
}

void *PRESLocatorPingMessagePluginSupport_create_key(void) {
    return PRESLocatorPingMessagePluginSupport_create_data();
}

void PRESLocatorPingMessagePluginSupport_destroy_key(void *key) {
    PRESLocatorPingMessagePluginSupport_destroy_data(key);
}

int PRESLocatorPingMessagePluginSupport_copy_data(PRESLocatorPingMessage *destination,
                                                  const PRESLocatorPingMessage *source) {
    PRESLocatorPingMessage_copy(destination, source);
    return 1;
}

void PRESLocatorPingMessagePluginSupport_print_data(const PRESLocatorPingMessage *message,
                                                    const char *title, int indent) {
    if (MOXCdrType_printPreamble(message, title, indent) == nullptr) {
        return;
    }
    MIGRtpsGuid_print(&message->guid, "GUID", indent + 1);
    MOXNetioLocator_print(&message->locator, "Locator", indent + 1);
}

/* ---- the plugin record ---- */

PRESTypePlugin *PRESLocatorPingMessagePlugin_new(void) {
    PRESTypePlugin *p = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&p, PRESTypePlugin)) {
        return nullptr;
    }
    std::memset(p, 0, sizeof(*p));
    p->onParticipantAttached = PRESLocatorPingMessagePlugin_on_participant_attached;
    p->onParticipantDetached = PRESLocatorPingMessagePlugin_on_participant_detached;
    p->onEndpointAttached = PRESLocatorPingMessagePlugin_on_endpoint_attached;
    p->onEndpointDetached = PRESLocatorPingMessagePlugin_on_endpoint_detached;
    p->copySample = PRESLocatorPingMessagePlugin_copy_sample;
    p->createSample = createSample;
    p->destroySample = destroySample;
    p->instanceToKeyHash = PRESLocatorPingMessagePlugin_instance_to_keyhash;
    p->serializedSampleToKeyHash = PRESLocatorPingMessagePlugin_serialized_sample_to_keyhash;
    p->serialize = PRESLocatorPingMessagePlugin_serialize;
    p->deserialize = PRESLocatorPingMessagePlugin_deserialize;
    p->getSample = getSample;
    p->returnSample = PRESLocatorPingMessagePlugin_return_sample;
    p->getSerializedSampleMaxSize = PRESLocatorPingMessagePlugin_get_serialized_sample_max_size;
    p->getSerializedSampleMinSize = PRESLocatorPingMessagePlugin_get_serialized_sample_min_size;
    p->getSerializedSampleSize = PRESLocatorPingMessagePlugin_get_serialized_sample_size;
    p->getKeyKind = PRESLocatorPingMessagePlugin_get_key_kind;
    p->getKey = getKey;
    p->returnKey = returnKey;
    p->getSerializedKeyMaxSize = PRESLocatorPingMessagePlugin_get_serialized_key_max_size;
    p->instanceToKey = PRESLocatorPingMessagePlugin_instance_to_key;
    p->keyToInstance = PRESLocatorPingMessagePlugin_key_to_instance;
    p->serializeKey = PRESLocatorPingMessagePlugin_serialize_key;
    p->deserializeKey = PRESLocatorPingMessagePlugin_deserialize_key;
    p->deserializeKeySample = PRESLocatorPingMessagePlugin_deserialize_key_sample;
    p->getBuffer = getBuffer;
    p->returnBuffer = returnBuffer;
    p->typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    p->typePluginVersion[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
    p->endpointTypeName = PRES_LOCATOR_PING_TYPE_NAME;
    return p;
}

void PRESLocatorPingMessagePlugin_delete(PRESTypePlugin *plugin) {
    if (plugin != nullptr) {
        MOXOsapiHeap_freeStructure(plugin);
    }
}

/* ---- attachment ---- */

void *PRESLocatorPingMessagePlugin_on_participant_attached(void *, const void *participantInfo, int,
                                                           void *, MOXCdrTypeCode *) {
    const auto *info = static_cast<const PRESParticipantTypePluginInfo *>(participantInfo);
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->properties : nullptr);
}

void PRESLocatorPingMessagePlugin_on_participant_detached(void *participantData) {
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData));
}

void *PRESLocatorPingMessagePlugin_on_endpoint_attached(
    void *participantData, const PRESTypePluginEndpointInfo *endpointInfo, int, void *) {
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData), endpointInfo,
        PRESLocatorPingMessagePluginSupport_create_data,
        PRESLocatorPingMessagePluginSupport_destroy_data,
        PRESLocatorPingMessagePluginSupport_create_key,
        PRESLocatorPingMessagePluginSupport_destroy_key);
    if (data == nullptr) {
        return nullptr;
    }
    bool ok = PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data, endpointInfo,
                                                                        kGuidSize, kGuidSize) != 0;
    if (ok && endpointInfo->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER) {
        data->serializedSampleMaxSize = static_cast<int32_t>(sampleSize(1, kCdrLittleEndian, 0));
        ok = PRESTypePluginDefaultEndpointData_createWriterPool(
                 data, endpointInfo, maxSizeOfWriter, data, sizeOfWriterSample, data) != 0;
    }
    if (!ok) {
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    return data;
}

void PRESLocatorPingMessagePlugin_on_endpoint_detached(void *endpointData) {
    PRESTypePluginDefaultEndpointData_delete(defaultsOf(endpointData));
}

int PRESLocatorPingMessagePlugin_copy_sample(void *, void *destination, const void *source) {
    return PRESLocatorPingMessagePluginSupport_copy_data(static_cast<Message *>(destination),
                                                         static_cast<const Message *>(source));
}

void PRESLocatorPingMessagePlugin_return_sample(void *endpointData, void *sample, void *handle) {
    if (sample != nullptr) {
        PRESLocatorPingMessage_finalize(static_cast<Message *>(sample));
    }
    PRESTypePluginDefaultEndpointData_returnSample(defaultsOf(endpointData), sample, handle);
}

/* ---- serialization ---- */

int PRESLocatorPingMessagePlugin_serialize(void *, const void *sample, MOXCdrStream *stream,
                                           int serializeEncapsulation, uint16_t encapsulationId,
                                           int serializeSample, void *) {
    if (serializeEncapsulation != 0 && !writeHeader(stream, encapsulationId)) {
        return 0;
    }
    if (serializeSample == 0) {
        return 1;
    }
    const auto *m = static_cast<const Message *>(sample);
    return writeGuid(stream, m->guid) && writeLocator(stream, m->locator) ? 1 : 0;
}

int PRESLocatorPingMessagePlugin_deserialize(void *, void **sample, int *, MOXCdrStream *stream,
                                             int deserializeEncapsulation, int deserializeSample,
                                             void *) {
    Read read(stream);
    if (!read.header(deserializeEncapsulation)) {
        return 0;
    }
    if (deserializeSample == 0) {
        return 1;
    }
    if (sample == nullptr || *sample == nullptr) {
        return 0;
    }
    auto *m = static_cast<Message *>(*sample);
    PRESLocatorPingMessage_initialize(m);
    return read.members(m, true) ? 1 : 0;
}

int PRESLocatorPingMessagePlugin_serialize_key(void *, const void *sample, MOXCdrStream *stream,
                                               int serializeEncapsulation, uint16_t encapsulationId,
                                               int serializeKey, void *) {
    if (serializeEncapsulation != 0 && !writeHeader(stream, encapsulationId)) {
        return 0;
    }
    return serializeKey == 0 || writeGuid(stream, static_cast<const Message *>(sample)->guid) ? 1
                                                                                              : 0;
}

int PRESLocatorPingMessagePlugin_deserialize_key_sample(void *, void *sample, MOXCdrStream *stream,
                                                        int deserializeEncapsulation,
                                                        int deserializeKey, void *) {
    Read read(stream);
    if (!read.header(deserializeEncapsulation)) {
        return 0;
    }
    return deserializeKey == 0 ||
                   (sample != nullptr && read.members(static_cast<Message *>(sample), false))
               ? 1
               : 0;
}

int PRESLocatorPingMessagePlugin_deserialize_key(void *endpointData, void **sample, int *dropSample,
                                                 MOXCdrStream *stream, int deserializeEncapsulation,
                                                 int deserializeKey, void *qos) {
    if (dropSample != nullptr) {
        *dropSample = 0;
    }
    return PRESLocatorPingMessagePlugin_deserialize_key_sample(
        endpointData, sample != nullptr ? *sample : nullptr, stream, deserializeEncapsulation,
        deserializeKey, qos);
}

int PRESLocatorPingMessagePlugin_serialized_sample_to_key(void *, void *key, MOXCdrStream *stream,
                                                          int deserializeEncapsulation,
                                                          int deserializeKey, void *) {
    Read read(stream);
    if (!read.header(deserializeEncapsulation)) {
        return 0;
    }
    if (deserializeKey == 0) {
        return 1;
    }
    auto *m = static_cast<Message *>(key);
    if (m == nullptr || !read.members(m, false)) {
        return 0;
    }
    // The locator is no part of the key.
    const bool skipped =
        pavo::cdr::align(stream, 4, false) && pavo::cdr::skip(stream, kLocatorSize);
    return skipped || pavo::cdr::bytesLeft(stream) <= kTolerableTail ? 1 : 0;
}

int PRESLocatorPingMessagePlugin_skip(void *, MOXCdrStream *stream, int skipEncapsulation,
                                      int skipSample, void *) {
    if (skipEncapsulation != 0 && !pavo::cdr::skip(stream, pavo::cdr::kEncapsulationHeaderSize)) {
        return 0;
    }
    return skipSample == 0 ||
                   (pavo::cdr::skip(stream, kGuidSize) && pavo::cdr::align(stream, 4, false) &&
                    pavo::cdr::skip(stream, kLocatorSize))
               ? 1
               : 0;
}

/* ---- sizes and keys ---- */

uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_max_size(void *,
                                                                     int includeEncapsulation,
                                                                     uint16_t encapsulationId,
                                                                     uint32_t currentAlignment) {
    return sampleSize(includeEncapsulation, encapsulationId, currentAlignment);
}

uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_min_size(void *,
                                                                     int includeEncapsulation,
                                                                     uint16_t encapsulationId,
                                                                     uint32_t currentAlignment) {
    return sampleSize(includeEncapsulation, encapsulationId, currentAlignment);
}

uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_size(void *, int includeEncapsulation,
                                                                 uint16_t encapsulationId,
                                                                 uint32_t currentAlignment,
                                                                 const void *sample) {
    return sample != nullptr ? sampleSize(includeEncapsulation, encapsulationId, currentAlignment)
                             : 0;
}

int PRESLocatorPingMessagePlugin_get_key_kind(void *) {
    return 2;
}

uint32_t PRESLocatorPingMessagePlugin_get_serialized_key_max_size_ex(void *, int *overflow,
                                                                     int includeEncapsulation,
                                                                     uint16_t,
                                                                     uint32_t currentAlignment) {
    if (overflow != nullptr) {
        *overflow = 0;
    }
    return keySize(includeEncapsulation, currentAlignment);
}

uint32_t PRESLocatorPingMessagePlugin_get_serialized_key_max_size(void *endpointData,
                                                                  int includeEncapsulation,
                                                                  uint16_t encapsulationId,
                                                                  uint32_t currentAlignment) {
    int overflow = 0;
    const uint32_t size = PRESLocatorPingMessagePlugin_get_serialized_key_max_size_ex(
        endpointData, &overflow, includeEncapsulation, encapsulationId, currentAlignment);
    return overflow != 0 ? PRES_TYPEPLUGIN_MAX_BUFFER_SIZE : size;
}

int PRESLocatorPingMessagePlugin_instance_to_key(void *, void *key, const void *sample) {
    static_cast<Message *>(key)->guid = static_cast<const Message *>(sample)->guid;
    return 1;
}

int PRESLocatorPingMessagePlugin_key_to_instance(void *, void *sample, const void *key) {
    static_cast<Message *>(sample)->guid = static_cast<const Message *>(key)->guid;
    return 1;
}

int PRESLocatorPingMessagePlugin_instance_to_keyhash(void *, MIGRtpsKeyHash *keyHash,
                                                     const void *sample, uint16_t) {
    keyHashOf(static_cast<const Message *>(sample)->guid, keyHash);
    return 1;
}

int PRESLocatorPingMessagePlugin_serialized_sample_to_keyhash(void *endpointData,
                                                              MOXCdrStream *stream,
                                                              MIGRtpsKeyHash *keyHash,
                                                              int deserializeEncapsulation,
                                                              void *qos) {
    if (stream == nullptr) {
        return 1;
    }
    PRESTypePluginDefaultEndpointData *data = defaultsOf(endpointData);
    if (data == nullptr || data->temporarySample == nullptr) {
        return 0;
    }
    auto *scratch = static_cast<Message *>(data->temporarySample);
    PRESLocatorPingMessage_initialize(scratch);
    if (PRESLocatorPingMessagePlugin_deserialize_key_sample(
            endpointData, scratch, stream, deserializeEncapsulation, 1, qos) == 0) {
        return 0;
    }
    keyHashOf(scratch->guid, keyHash);
    return 1;
}

/* ---- CDR buffers ---- */

int PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(char *buffer, uint32_t *length,
                                                         const PRESLocatorPingMessage *message) {
    if (length == nullptr) {
        return 0;
    }
    if (buffer == nullptr) {
        *length = sampleSize(1, kCdrLittleEndian, 0);
        return *length != 0 ? 1 : 0;
    }
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, buffer, *length);
    if (PRESLocatorPingMessagePlugin_serialize(nullptr, message, &stream, 1, kCdrLittleEndian, 1,
                                               nullptr) == 0) {
        return 0;
    }
    *length = static_cast<uint32_t>(stream.currentPosition - stream.buffer);
    return 1;
}

int PRESLocatorPingMessagePlugin_deserialize_from_cdr_buffer(PRESLocatorPingMessage *message,
                                                             const char *buffer, uint32_t length) {
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    // The stream only reads.
    MOXCdrStream_setBuffer(&stream, const_cast<char *>(buffer), length);
    void *sample = message;
    return PRESLocatorPingMessagePlugin_deserialize(nullptr, &sample, nullptr, &stream, 1, 1,
                                                    nullptr);
}

} // extern "C"
