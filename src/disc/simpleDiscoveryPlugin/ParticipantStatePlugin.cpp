// The participant-state type plugin: a 36-byte sample (state, then the
// source and subject GUIDs in their big-endian wire form) keyed by the
// subject, over the default endpoint data.
#include "disc/disc_participantState.h"

#include <cstdio>
#include <cstring>

#include "cdr/cdr_print.h"
#include "cdr/cdr_stream.h"
#include "cdr/encapsulation.hpp"
#include "log/DiscLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_participantType.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/typePluginDefaultSlots.hpp"

namespace pavo::disc {
namespace {

using State = DISCParticipantState;
using Defaults = PRESTypePluginDefaultEndpointData;

constexpr uint32_t kGuidSize = 16;

Defaults *defaultsOf(void *endpointData) {
    return static_cast<Defaults *>(endpointData);
}

constexpr uint32_t pad(uint32_t offset, uint32_t alignment) {
    return (alignment - (offset & (alignment - 1))) & (alignment - 1);
}

// The end of the optional header from offset.
uint32_t headerEnd(uint32_t offset, int includeEncapsulation) {
    return includeEncapsulation != 0 ? offset + pad(offset, 2) + cdr::kEncapsulationHeaderSize
                                     : offset;
}

bool writeHeader(MOXCdrStream *stream, int serializeEncapsulation) {
    return serializeEncapsulation == 0 ||
           cdr::writeEncapsulationHeader(stream, stream->encapsulationKind,
                                         stream->encapsulationOptions);
}

// Identifiers 0-3 and 6-11 set the stream's byte order; anything else fails.
bool readHeader(MOXCdrStream *stream, int deserializeEncapsulation) {
    return deserializeEncapsulation == 0 || cdr::readCdrEncapsulationHeader(stream);
}

bool writeGuid(MOXCdrStream *stream, const MIGRtpsGuid &guid) {
    return MIGRtpsGuid_serialize(nullptr, &guid, stream, 0, 0, 0, nullptr) != 0;
}

bool readGuid(MOXCdrStream *stream, MIGRtpsGuid &guid) {
    return cdr::hasRoom(stream, kGuidSize) && MIGRtpsGuid_deserialize(&guid, stream) != 0;
}

bool readFields(MOXCdrStream *stream, State *sample) {
    return MOXCdrStream_deserializeLong(stream, &sample->state) != 0 &&
           readGuid(stream, sample->sourceParticipantGuid) &&
           readGuid(stream, sample->subjectParticipantGuid);
}

void writeKeyHash(const MIGRtpsGuid &key, MIGRtpsKeyHash *keyHash) {
    const uint32_t words[4] = {key.hostId, key.appId, key.instanceId, key.objectId};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            keyHash->value[w * 4 + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
        }
    }
    keyHash->length = static_cast<int32_t>(kGuidSize);
}

const char *stateText(int32_t state) {
    switch (state) {
    case DISC_PARTICIPANT_STATE_ACCEPTED:
        return "accepted";
    case DISC_PARTICIPANT_STATE_IGNORED:
        return "ignored";
    default:
        return "<unknown>";
    }
}

PRESTypePlugin *newPlugin() {
    PRESTypePlugin *plugin = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin)) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                            "struct PRESTypePlugin (%lu bytes)",
                            static_cast<unsigned long>(sizeof(PRESTypePlugin)));
        return nullptr;
    }
    std::memset(plugin, 0, sizeof(*plugin));
    pavo::pres::setDefaultEndpointDataSlots(plugin);
    plugin->onParticipantAttached = DISCParticipantStateTypePlugin_onParticipantAttached;
    plugin->onParticipantDetached = DISCParticipantStateTypePlugin_onParticipantDetached;
    plugin->onEndpointAttached = DISCParticipantStateTypePlugin_onEndpointAttached;
    plugin->onEndpointDetached = DISCParticipantStateTypePlugin_onEndpointDetached;
    plugin->copySample = DISCParticipantStateTypePlugin_copy;
    plugin->instanceToKeyHash = DISCParticipantStateTypePlugin_instanceToKeyHash;
    plugin->serializedSampleToKeyHash = DISCParticipantStateTypePlugin_serializedSampleToKeyHash;
    plugin->serialize = DISCParticipantStateTypePlugin_serialize;
    plugin->deserialize = DISCParticipantStateTypePlugin_deserialize;
    plugin->getSerializedSampleMaxSize = DISCParticipantStateTypePlugin_getSerializedSampleMaxSize;
    plugin->getKeyKind = DISCParticipantStateTypePlugin_getKeyKind;
    plugin->getSerializedKeyMaxSize = DISCParticipantStateTypePlugin_getSerializedKeyMaxSize;
    plugin->instanceToKey = DISCParticipantStateTypePlugin_instanceToKey;
    plugin->keyToInstance = DISCParticipantStateTypePlugin_keyToInstance;
    plugin->serializeKey = DISCParticipantStateTypePlugin_serializeKey;
    plugin->deserializeKey = DISCParticipantStateTypePlugin_deserializeKey;
    plugin->typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    plugin->typePluginVersion[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
    return plugin;
}

PRESTypePlugin *g_plugin = nullptr;

} // namespace
} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

PRESTypePlugin **DISCParticipantStateTypePlugin_assert(int takeGlobalLock) {
    if (takeGlobalLock != 0 && MOXOsapi_globalLock(&gMOXOsapi_GlobalLock) != 0) {
        DISCLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    if (g_plugin == nullptr) {
        g_plugin = newPlugin();
    }
    PRESTypePlugin **slot = g_plugin != nullptr ? &g_plugin : nullptr;
    if (takeGlobalLock != 0 && MOXOsapi_globalUnlock(&gMOXOsapi_GlobalLock) != 0) {
        DISCLog_exception(&MOX_LOG_MUTEX_GIVE_FAILURE);
    }
    return slot;
}

void DISCParticipantStateTypePlugin_delete(PRESTypePlugin *plugin) {
    if (plugin != nullptr) {
        MOXOsapiHeap_freeStructure(plugin);
    }
}

/* ---- support ---- */

void *DISCParticipantStateTypePluginSupport_createData(void) {
    State *sample = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&sample, State)) {
        return nullptr;
    }
    DISCParticipantStateTypePluginSupport_initializeData(sample);
    return sample;
}

void DISCParticipantStateTypePluginSupport_destroyData(void *sample) {
    if (sample != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<State *>(sample));
    }
}

void *DISCParticipantStateTypePluginSupport_createKey(void) {
    MIGRtpsGuid *key = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&key, MIGRtpsGuid)) {
        return nullptr;
    }
    *key = MIGRtpsGuid{0, 0, 0, 0};
    return key;
}

void DISCParticipantStateTypePluginSupport_destroyKey(void *key) {
    if (key != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<MIGRtpsGuid *>(key));
    }
}

int DISCParticipantStateTypePluginSupport_initializeData(DISCParticipantState *sample) {
    sample->state = DISC_PARTICIPANT_STATE_UNKNOWN;
    sample->sourceParticipantGuid = MIGRtpsGuid{0, 0, 0, 0};
    sample->subjectParticipantGuid = MIGRtpsGuid{0, 0, 0, 0};
    return 1;
}

void DISCParticipantStateTypePluginSupport_finalizeData(DISCParticipantState *) {}

void DISCParticipantStateTypePluginSupport_print(const DISCParticipantState *sample,
                                                 const char *description, int indent) {
    if (description != nullptr) {
        MOXCdrType_printIndent(indent);
        std::printf("%s:\n", description);
    }
    if (sample == nullptr) {
        std::printf("NULL\n");
        return;
    }
    MIGRtpsGuid_print(&sample->sourceParticipantGuid, "sourceParticipantGuid", indent + 1);
    MOXCdrType_printIndent(indent + 1);
    std::printf("  %s\n", stateText(sample->state));
    MIGRtpsGuid_print(&sample->subjectParticipantGuid, "subjectParticipantGuid", indent + 1);
}

/* ---- attachment ---- */

void *DISCParticipantStateTypePlugin_onParticipantAttached(void *, const void *participantInfo, int,
                                                           void *, MOXCdrTypeCode *) {
    const auto *info = static_cast<const PRESParticipantTypePluginInfo *>(participantInfo);
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->properties : nullptr);
}

void DISCParticipantStateTypePlugin_onParticipantDetached(void *participantData) {
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData));
}

void *DISCParticipantStateTypePlugin_onEndpointAttached(void *participantData,
                                                        const PRESTypePluginEndpointInfo *info, int,
                                                        void *) {
    if (info == nullptr) {
        return nullptr;
    }
    Defaults *data = PRESTypePluginDefaultEndpointData_new(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData), info,
        DISCParticipantStateTypePluginSupport_createData,
        DISCParticipantStateTypePluginSupport_destroyData,
        DISCParticipantStateTypePluginSupport_createKey,
        DISCParticipantStateTypePluginSupport_destroyKey);
    if (data == nullptr) {
        return nullptr;
    }
    if (info->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER &&
        PRESTypePluginDefaultEndpointData_createWriterPool(
            data, info, DISCParticipantStateTypePlugin_getSerializedSampleMaxSize, data, nullptr,
            nullptr) == 0) {
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    return data;
}

void DISCParticipantStateTypePlugin_onEndpointDetached(void *endpointData) {
    PRESTypePluginDefaultEndpointData_delete(defaultsOf(endpointData));
}

/* ---- samples and keys ---- */

int DISCParticipantStateTypePlugin_copy(void *, void *destination, const void *source) {
    *static_cast<State *>(destination) = *static_cast<const State *>(source);
    return 1;
}

int DISCParticipantStateTypePlugin_getKeyKind(void *) {
    return 2;
}

int DISCParticipantStateTypePlugin_instanceToKey(void *, void *key, const void *sample) {
    *static_cast<MIGRtpsGuid *>(key) = static_cast<const State *>(sample)->subjectParticipantGuid;
    return 1;
}

int DISCParticipantStateTypePlugin_keyToInstance(void *, void *sample, const void *key) {
    auto *s = static_cast<State *>(sample);
    DISCParticipantStateTypePluginSupport_initializeData(s);
    s->subjectParticipantGuid = *static_cast<const MIGRtpsGuid *>(key);
    return 1;
}

int DISCParticipantStateTypePlugin_instanceToKeyHash(void *, MIGRtpsKeyHash *keyHash,
                                                     const void *sample, uint16_t) {
    writeKeyHash(static_cast<const State *>(sample)->subjectParticipantGuid, keyHash);
    return 1;
}

int DISCParticipantStateTypePlugin_serializedSampleToKeyHash(void *endpointData,
                                                             MOXCdrStream *stream,
                                                             MIGRtpsKeyHash *keyHash,
                                                             int deserializeEncapsulation, void *) {
    Defaults *data = defaultsOf(endpointData);
    if (data == nullptr || data->temporarySample == nullptr) {
        return 0;
    }
    auto *scratch = static_cast<State *>(data->temporarySample);
    if (!readHeader(stream, deserializeEncapsulation) || !readFields(stream, scratch)) {
        return 0;
    }
    writeKeyHash(scratch->subjectParticipantGuid, keyHash);
    return 1;
}

/* ---- serialization ---- */

int DISCParticipantStateTypePlugin_serialize(void *, const void *sample, MOXCdrStream *stream,
                                             int serializeEncapsulation, uint16_t,
                                             int serializeData, void *) {
    if (!writeHeader(stream, serializeEncapsulation)) {
        return 0;
    }
    if (serializeData == 0) {
        return 1;
    }
    const auto *s = static_cast<const State *>(sample);
    return MOXCdrStream_serializeLong(stream, &s->state) != 0 &&
                   writeGuid(stream, s->sourceParticipantGuid) &&
                   writeGuid(stream, s->subjectParticipantGuid)
               ? 1
               : 0;
}

int DISCParticipantStateTypePlugin_deserialize(void *, void **sample, int *, MOXCdrStream *stream,
                                               int deserializeEncapsulation, int deserializeData,
                                               void *) {
    if (!readHeader(stream, deserializeEncapsulation)) {
        return 0;
    }
    if (deserializeData == 0) {
        return 1;
    }
    return sample != nullptr && *sample != nullptr &&
                   readFields(stream, static_cast<State *>(*sample))
               ? 1
               : 0;
}

int DISCParticipantStateTypePlugin_serializeKey(void *, const void *sample, MOXCdrStream *stream,
                                                int serializeEncapsulation, uint16_t,
                                                int serializeKey, void *) {
    if (!writeHeader(stream, serializeEncapsulation)) {
        return 0;
    }
    return serializeKey == 0 ||
                   writeGuid(stream, static_cast<const State *>(sample)->subjectParticipantGuid)
               ? 1
               : 0;
}

int DISCParticipantStateTypePlugin_deserializeKey(void *, void **sample, int *,
                                                  MOXCdrStream *stream,
                                                  int deserializeEncapsulation, int deserializeKey,
                                                  void *) {
    if (!readHeader(stream, deserializeEncapsulation)) {
        return 0;
    }
    if (deserializeKey == 0) {
        return 1;
    }
    return sample != nullptr && *sample != nullptr &&
                   readGuid(stream, static_cast<State *>(*sample)->subjectParticipantGuid)
               ? 1
               : 0;
}

/* ---- sizes ---- */

uint32_t DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(void *, int includeEncapsulation,
                                                                   uint16_t,
                                                                   uint32_t currentAlignment) {
    uint32_t position = headerEnd(currentAlignment, includeEncapsulation);
    position += pad(position, 4) + 4;
    position += MIGRtpsGuid_getMaxSizeSerialized(position);
    position += MIGRtpsGuid_getMaxSizeSerialized(position);
    return position - currentAlignment;
}

uint32_t DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(void *, int includeEncapsulation,
                                                                uint16_t,
                                                                uint32_t currentAlignment) {
    const uint32_t position = headerEnd(currentAlignment, includeEncapsulation);
    return position + MIGRtpsGuid_getMaxSizeSerialized(position) - currentAlignment;
}

} // extern "C"
