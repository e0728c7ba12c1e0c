// The type plugin of the participant generic message: unkeyed, over the
// default endpoint data. A sample is a DISCParticipantGenericMessage; a
// received sample's holders come from the heap and are wiped and freed when
// the sample is read again or destroyed.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/encapsulation.hpp"
#include "disc/disc_genericMessage.h"
#include "log/DiscLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_participantType.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/typePluginDefaultSlots.hpp"

namespace {

using Message = DISCParticipantGenericMessage;
using Defaults = PRESTypePluginDefaultEndpointData;

Defaults *defaultsOf(void *endpointData) {
    return static_cast<Defaults *>(endpointData);
}

// Alignment counts from the byte after the encapsulation header; the
// caller's origin is put back.
class BodyOrigin {
  public:
    // Must be built after the encapsulation header has been written or read, since it takes the
    // stream's current position as the new origin. If the body starts 4 bytes into the buffer, a
    // value at body offset 8 counts as aligned to 8 although it lies at buffer offset 12.
    explicit BodyOrigin(MOXCdrStream *stream) : stream_(stream), saved_(stream->alignBase) {
        stream->alignBase = stream->currentPosition;
    }
    ~BodyOrigin() { stream_->alignBase = saved_; }
    // A copy's destructor would put the old origin back while the first guard is still in use, so
    // copying is ruled out.
    BodyOrigin(const BodyOrigin &) = delete;
    BodyOrigin &operator=(const BodyOrigin &) = delete;

  private:
    MOXCdrStream *stream_;
    char *saved_;
};

void *createData() {
    Message *m = nullptr;
    // The structure is value-initialised before it is handed out, because copySample, deserialize
    // and destroyData all run finalize on a sample without knowing whether it was ever filled.
    if (!MOXOsapiHeap_allocateStructure(&m, Message)) {
        return nullptr;
    }
    *m = Message{};
    return m;
}
void destroyData(void *sample) {
    if (sample != nullptr) {
        // Finalize has to come first: it releases the holders the message points to, which could
        // no longer be reached once the structure itself is freed.
        DISCParticipantGenericMessage_finalize(static_cast<Message *>(sample), nullptr);
        MOXOsapiHeap_freeStructure(static_cast<Message *>(sample));
    }
}
// An unkeyed type has no key; the default data still asks for one.
void *createKey() {
    uint32_t *key = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&key, uint32_t)) {
        return nullptr;
    }
    *key = 0;
    return key;
}
void destroyKey(void *key) {
    if (key != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<uint32_t *>(key));
    }
}

void *onParticipantAttached(void *, const void *participantInfo, int, void *, MOXCdrTypeCode *) {
    // Missing participant info is accepted; the participant data is then built with null
    // properties.
    const auto *info = static_cast<const PRESParticipantTypePluginInfo *>(participantInfo);
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->properties : nullptr);
}
void onParticipantDetached(void *participantData) {
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData));
}

// The result is an upper bound for any sample, so neither the endpoint data nor a sample is looked
// at. The header part includes the padding that brings the position to an even offset: at
// currentAlignment 3 the expression gives (2 - 1) & 1 = 1 byte, at 4 it gives (2 - 0) & 1 = 0.
uint32_t maxSize(void *, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    const uint32_t header = includeEncapsulation != 0 ? ((2 - (currentAlignment & 1)) & 1) +
                                                            pavo::cdr::kEncapsulationHeaderSize
                                                      : 0;
    return header + DISC_GENERIC_MESSAGE_SERIALIZED_MAX;
}

void *onEndpointAttached(void *participantData, const PRESTypePluginEndpointInfo *info, int,
                         void *) {
    if (info == nullptr) {
        return nullptr;
    }
    // The sample and key callbacks are passed in here, so the default endpoint data creates and
    // destroys samples through this file's functions, and each create must stay paired with its
    // destroy.
    Defaults *data = PRESTypePluginDefaultEndpointData_new(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData), info, createData,
        destroyData, createKey, destroyKey);
    if (data == nullptr) {
        return nullptr;
    }
    // Only a writer gets a pool of serialization buffers, sized through maxSize; a reader skips
    // this step. If the pool can't be made, the endpoint data created above is deleted again, so a
    // null return leaves nothing behind.
    if (info->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER &&
        PRESTypePluginDefaultEndpointData_createWriterPool(data, info, maxSize, data, nullptr,
                                                           nullptr) == 0) {
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    return data;
}
void onEndpointDetached(void *endpointData) {
    PRESTypePluginDefaultEndpointData_delete(defaultsOf(endpointData));
}

// A deep copy would share holder buffers: a copy keeps the fixed members
// only.
int copySample(void *, void *destination, const void *source) {
    auto *to = static_cast<Message *>(destination);
    // The destination may still own holders from earlier use. They are released before the
    // overwrite, and the members from dataCount onwards then stay as finalize left them, since the
    // memcpy stops just short of dataCount.
    DISCParticipantGenericMessage_finalize(to, nullptr);
    std::memcpy(to, source, offsetof(Message, dataCount));
    return 1;
}

int serialize(void *, const void *sample, MOXCdrStream *stream, int serializeEncapsulation,
              uint16_t, int serializeData, void *) {
    // The header and the body are asked for separately. With serializeData at 0 the call ends
    // after the header and the sample is never touched, so it may be null in that case.
    if (serializeEncapsulation != 0 &&
        !pavo::cdr::writeEncapsulationHeader(stream, stream->encapsulationKind,
                                             stream->encapsulationOptions)) {
        return 0;
    }
    if (serializeData == 0) {
        return 1;
    }
    const auto *m = static_cast<const Message *>(sample);
    // Writer buffers are sized from DISC_GENERIC_MESSAGE_SERIALIZED_MAX through maxSize, so a
    // larger message is refused before any of its body is written. A header written above stays in
    // the stream.
    if (DISCParticipantGenericMessage_getSerializedSize(m) > DISC_GENERIC_MESSAGE_SERIALIZED_MAX) {
        DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "generic message larger than its type's bound");
        return 0;
    }
    // The guard lives until the return value has been computed, so the caller's origin comes back
    // whether the body succeeds or fails.
    BodyOrigin origin(stream);
    return DISCParticipantGenericMessage_serialize(stream, m);
}

int deserialize(void *, void **sample, int *, MOXCdrStream *stream, int deserializeEncapsulation,
                int deserializeData, void *) {
    if (deserializeEncapsulation != 0 && !pavo::cdr::readCdrEncapsulationHeader(stream)) {
        return 0;
    }
    if (deserializeData == 0) {
        return 1;
    }
    // The message is read into storage the caller supplies; none is allocated here. The check
    // follows the header-only return, so a call that wants just the header may pass no sample.
    if (sample == nullptr || *sample == nullptr) {
        return 0;
    }
    auto *m = static_cast<Message *>(*sample);
    // A sample read before gives its holders back first.
    DISCParticipantGenericMessage_finalize(m, nullptr);
    BodyOrigin origin(stream);
    return DISCParticipantGenericMessage_deserialize(m, nullptr, stream);
}

int getKeyKind(void *) {
    return 0;
}
// Neither the endpoint data nor the sample is read: each call yields the same 16-byte hash, so
// samples are not told apart by key.
int instanceToKeyHash(void *, MIGRtpsKeyHash *keyHash, const void *, uint16_t) {
    std::memset(keyHash->value, 0, sizeof keyHash->value);
    keyHash->length = 16;
    return 1;
}
int serializedSampleToKeyHash(void *endpointData, MOXCdrStream *, MIGRtpsKeyHash *keyHash, int,
                              void *) {
    // The null sample is fine because instanceToKeyHash ignores that argument. The stream is not
    // read either, so its position doesn't move.
    return instanceToKeyHash(endpointData, keyHash, nullptr, 0);
}
// Same header and padding arithmetic as maxSize, with no body added, which matches serializeKey
// writing at most a header. The two must change together.
uint32_t keyMaxSize(void *, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    return includeEncapsulation != 0
               ? ((2 - (currentAlignment & 1)) & 1) + pavo::cdr::kEncapsulationHeaderSize
               : 0;
}
int serializeKey(void *, const void *, MOXCdrStream *stream, int serializeEncapsulation, uint16_t,
                 int, void *) {
    return serializeEncapsulation == 0 ||
                   pavo::cdr::writeEncapsulationHeader(stream, stream->encapsulationKind,
                                                       stream->encapsulationOptions)
               ? 1
               : 0;
}
int deserializeKey(void *, void **, int *, MOXCdrStream *stream, int deserializeEncapsulation, int,
                   void *) {
    return deserializeEncapsulation == 0 || pavo::cdr::readCdrEncapsulationHeader(stream) ? 1 : 0;
}
// With no key members there is nothing to copy in either direction, so this and keyToInstance
// report success and leave both arguments untouched.
int instanceToKey(void *, void *, const void *) {
    return 1;
}
int keyToInstance(void *, void *, const void *) {
    return 1;
}

PRESTypePlugin *newPlugin() {
    PRESTypePlugin *plugin = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin)) {
        DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "allocate generic message type plugin");
        return nullptr;
    }
    // The order matters: zeroing comes first so that slots nobody fills are null, then the default
    // slots go in, then the assignments below replace those this type handles itself. Moving the
    // defaults further down could overwrite this file's functions.
    std::memset(plugin, 0, sizeof(*plugin));
    pavo::pres::setDefaultEndpointDataSlots(plugin);
    plugin->onParticipantAttached = onParticipantAttached;
    plugin->onParticipantDetached = onParticipantDetached;
    plugin->onEndpointAttached = onEndpointAttached;
    plugin->onEndpointDetached = onEndpointDetached;
    plugin->copySample = copySample;
    plugin->instanceToKeyHash = instanceToKeyHash;
    plugin->serializedSampleToKeyHash = serializedSampleToKeyHash;
    plugin->serialize = serialize;
    plugin->deserialize = deserialize;
    plugin->getSerializedSampleMaxSize = maxSize;
    plugin->getKeyKind = getKeyKind;
    plugin->getSerializedKeyMaxSize = keyMaxSize;
    plugin->instanceToKey = instanceToKey;
    plugin->keyToInstance = keyToInstance;
    plugin->serializeKey = serializeKey;
    plugin->deserializeKey = deserializeKey;
    plugin->typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    plugin->typePluginVersion[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
    return plugin;
}

// The one plugin shared by all callers, created on the first assert and kept from then on. It is
// read and written under the global lock.
PRESTypePlugin *g_plugin = nullptr;

} // namespace

extern "C" {

// A caller that passes 0 must already hold the global lock or otherwise keep other threads out,
// because the check and the creation below are not atomic by themselves.
PRESTypePlugin **DISCParticipantGenericMessageTypePlugin_assert(int takeGlobalLock) {
    if (takeGlobalLock != 0 && MOXOsapi_globalLock(&gMOXOsapi_GlobalLock) != 0) {
        DISCLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    // If creation fails g_plugin stays null, so a later call tries again.
    if (g_plugin == nullptr) {
        g_plugin = newPlugin();
    }
    // Callers get the address of the shared pointer, not a copy of the plugin, or null if there is
    // no plugin. A failed unlock below is only logged and doesn't change this result.
    PRESTypePlugin **slot = g_plugin != nullptr ? &g_plugin : nullptr;
    if (takeGlobalLock != 0 && MOXOsapi_globalUnlock(&gMOXOsapi_GlobalLock) != 0) {
        DISCLog_exception(&MOX_LOG_MUTEX_GIVE_FAILURE);
    }
    return slot;
}

} // extern "C"
