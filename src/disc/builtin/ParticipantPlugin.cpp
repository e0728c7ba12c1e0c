// The process-wide type plugin records of the participant forms: created
// once under the global lock, each in its own slot.
#include <cstring>

#include "disc/builtinParameters.hpp"
#include "disc/disc_builtinParticipant.h"
#include "log/DiscLog.h"
#include "osapi/osapi_heap.h"

namespace {

// The slots. A caller that passes no lock flag must be the only one using
// the slot at the time.
PRESTypePlugin *gBootstrapSlot = nullptr;
PRESTypePlugin *gConfigSlot = nullptr;
PRESTypePlugin *gFullSlot = nullptr;

int copyBootstrap(void *endpointData, void *destination, const void *source) {
    return DISCBuiltinTopicParticipantBootstrapDataPlugin_copy(
        endpointData, static_cast<DISCBuiltinTopicParticipantData *>(destination),
        static_cast<const DISCBuiltinTopicParticipantData *>(source));
}
int copyConfig(void *endpointData, void *destination, const void *source) {
    return DISCBuiltinTopicParticipantConfigDataPlugin_copy(
        endpointData, static_cast<DISCBuiltinTopicParticipantData *>(destination),
        static_cast<const DISCBuiltinTopicParticipantData *>(source));
}

void fillBootstrap(PRESTypePlugin *p) {
    p->onEndpointAttached = DISCBuiltinTopicParticipantBootstrapDataPlugin_onEndpointAttached;
    p->copySample = copyBootstrap;
    p->serialize = DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize;
    p->deserialize = DISCBuiltinTopicParticipantBootstrapDataPlugin_deserialize;
    p->getSerializedSampleMaxSize =
        DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleMaxSize;
    p->endpointTypeName = "DISCBuiltinTopicParticipantBootstrap";
}
void fillConfig(PRESTypePlugin *p) {
    p->onEndpointAttached = DISCBuiltinTopicParticipantConfigDataPlugin_onEndpointAttached;
    p->copySample = copyConfig;
    p->serialize = DISCBuiltinTopicParticipantConfigDataPlugin_serialize;
    p->deserialize = DISCBuiltinTopicParticipantConfigDataPlugin_deserialize;
    p->getSerializedSampleMaxSize =
        DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleMaxSize;
    p->endpointTypeName = "DISCBuiltinTopicParticipantConfig";
}
int copyFull(void *endpointData, void *destination, const void *source) {
    return DISCBuiltinTopicParticipantDataPlugin_copy(
        endpointData, static_cast<DISCBuiltinTopicParticipantData *>(destination),
        static_cast<const DISCBuiltinTopicParticipantData *>(source));
}
void fillFull(PRESTypePlugin *p) {
    p->onEndpointAttached = DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached;
    p->copySample = copyFull;
    p->serialize = DISCBuiltinTopicParticipantDataPlugin_serialize;
    p->deserialize = DISCBuiltinTopicParticipantDataPlugin_deserialize;
    p->getSerializedSampleMaxSize =
        DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize;
    p->endpointTypeName = "DISCBuiltinTopicParticipant";
}

PRESTypePlugin *newCommonPlugin() {
    PRESTypePlugin *plugin = DISCBuiltinTopicParticipantCommonDataPlugin_new();
    if (plugin == nullptr) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                            "ParticipantCommonDataPlugin.");
    }
    return plugin;
}

} // namespace

extern "C" {

PRESTypePlugin *DISCBuiltinTopicParticipantCommonDataPlugin_new(void) {
    PRESTypePlugin *plugin = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin)) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                            "PRESTypePlugin (%lu bytes).",
                            static_cast<unsigned long>(sizeof(PRESTypePlugin)));
        return nullptr;
    }
    plugin->onParticipantAttached =
        DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantAttached;
    plugin->onParticipantDetached =
        DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantDetached;
    plugin->onEndpointDetached = DISCBuiltinTopicParticipantCommonDataPlugin_onEndpointDetached;
    plugin->createSample = DISCBuiltinTopicParticipantCommonDataPlugin_createSample;
    plugin->destroySample = DISCBuiltinTopicParticipantCommonDataPlugin_destroySample;
    plugin->getSample = DISCBuiltinTopicParticipantCommonDataPlugin_getSample;
    plugin->returnSample = DISCBuiltinTopicParticipantCommonDataPlugin_returnSample;
    plugin->getBuffer = DISCBuiltinTopicParticipantCommonDataPlugin_getBuffer;
    plugin->returnBuffer = DISCBuiltinTopicParticipantCommonDataPlugin_returnBuffer;
    plugin->instanceToKeyHash = DISCBuiltinTopicParticipantCommonDataPlugin_instanceToKeyHash;
    plugin->serializedSampleToKeyHash =
        DISCBuiltinTopicParticipantCommonDataPlugin_serializedSampleToKeyHash;
    plugin->getKeyKind = DISCBuiltinTopicParticipantCommonDataPlugin_getKeyKind;
    plugin->getSerializedKeyMaxSize =
        DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedKeyMaxSize;
    plugin->serializeKey = DISCBuiltinTopicParticipantCommonDataPlugin_serializeKey;
    plugin->deserializeKey = DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey;
    plugin->typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    plugin->typePluginVersion[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
    return plugin;
}

void DISCBuiltinTopicParticipantCommonDataPlugin_delete(PRESTypePlugin *plugin) {
    if (plugin != nullptr) {
        MOXOsapiHeap_freeStructure(plugin);
    }
}

PRESTypePlugin **DISCBuiltinTopicParticipantBootstrapDataPlugin_assert(int takeLock) {
    return pavo::disc::assertPluginSlot(gBootstrapSlot, newCommonPlugin, fillBootstrap, takeLock);
}
PRESTypePlugin **DISCBuiltinTopicParticipantConfigDataPlugin_assert(int takeLock) {
    return pavo::disc::assertPluginSlot(gConfigSlot, newCommonPlugin, fillConfig, takeLock);
}
PRESTypePlugin **DISCBuiltinTopicParticipantDataPlugin_assert(int takeLock) {
    return pavo::disc::assertPluginSlot(gFullSlot, newCommonPlugin, fillFull, takeLock);
}

} // extern "C"
