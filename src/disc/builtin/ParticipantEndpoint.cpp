// Attaching participants and endpoints to the participant plugins: the
// default participant and endpoint data, the endpoint's pools and its RTPS
// context.
#include <cstring>

#include "disc/builtinParameters.hpp"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinTopic.h"
#include "log/DiscLog.h"
#include "mig/mig_interpreter.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantType.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_fastBuffer.h"

namespace {

using Pool = DISCBuiltinTopicParticipantDataPool;
using EndpointData = DISCBuiltinTopicParticipantDataPluginEndpointData;

void logText(const MOXLogMessage *head, const char *text) {
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, head, "%s", text);
}

// What tells the forms' attachments apart: the pool groups past the common
// one, the texts and the size bound of the writer's buffers.
struct Form {
    int (*initializePools)(Pool *, const REDAFastBufferPoolGrowthProperty *);
    void (*finalizePools)(Pool *);
    const char *poolPropertiesText;
    const char *poolsText;
    PRESTypePluginDefaultMaxSizeFunction maxSize;
};

int initializeBootstrapGroup(Pool *pool, const REDAFastBufferPoolGrowthProperty *growth) {
    if (DISCBuiltinTopicParticipantDataPool_initializeBootstrapPoolsOnly(pool, growth) == 0) {
        logText(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "Bootstrap data pools.");
        return 0;
    }
    return 1;
}
int initializeConfigGroup(Pool *pool, const REDAFastBufferPoolGrowthProperty *growth) {
    if (DISCBuiltinTopicParticipantDataPool_initializeConfigPoolsOnly(pool, growth) == 0) {
        logText(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "Config data pools.");
        return 0;
    }
    return 1;
}
int initializeBothGroups(Pool *pool, const REDAFastBufferPoolGrowthProperty *growth) {
    return initializeBootstrapGroup(pool, growth) != 0 && initializeConfigGroup(pool, growth) != 0
               ? 1
               : 0;
}
void finalizeBothGroups(Pool *pool) {
    DISCBuiltinTopicParticipantDataPool_finalizeConfigPoolsOnly(pool);
    DISCBuiltinTopicParticipantDataPool_finalizeBootstrapPoolsOnly(pool);
}

const Form kBootstrap = {initializeBootstrapGroup,
                         DISCBuiltinTopicParticipantDataPool_finalizeBootstrapPoolsOnly,
                         "Endpoint pool properties", "Bootstrap pools.",
                         DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleMaxSize};
const Form kConfig = {initializeConfigGroup,
                      DISCBuiltinTopicParticipantDataPool_finalizeConfigPoolsOnly,
                      "Endpoint pool properties.", "Config pools.",
                      DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleMaxSize};
const Form kFull = {initializeBothGroups, finalizeBothGroups, "Endpoint pool properties",
                    "Participant pools.",
                    DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize};

// The pools of an endpoint that may hold samples; a failure leaves none.
bool createPools(const Form &form, Pool *pool, const PRESTypePluginEndpointInfo *info) {
    if (info->maxSamples == 0) {
        return true;
    }
    const REDAFastBufferPoolGrowthProperty growth = {info->initialSamples, info->maxSamples, -1};
    bool ok = DISCBuiltinTopicParticipantDataPool_initializeCommonPools(pool, &growth) != 0;
    if (!ok) {
        logText(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "Common data pools.");
    } else {
        ok = form.initializePools(pool, &growth) != 0;
    }
    if (!ok) {
        form.finalizePools(pool);
        DISCBuiltinTopicParticipantDataPool_finalizeCommonPools(pool);
        logText(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, form.poolsText);
    }
    return ok;
}

// The steps of attaching, in order; each failure is logged and leaves
// what was made for onEndpointDetached.
bool attachSteps(const Form &form, EndpointData *data,
                 PRESTypePluginDefaultParticipantData *participantData,
                 const PRESTypePluginEndpointInfo *info) {
    auto *defaults = PRESTypePluginDefaultEndpointData_new(
        participantData, info, DISCBuiltinTopicParticipantCommonDataPluginSupport_createData,
        DISCBuiltinTopicParticipantCommonDataPluginSupport_destroyData, nullptr, nullptr);
    if (defaults == nullptr) {
        logText(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "PRESTypePluginDefaultEndpointData.");
        return false;
    }
    data->defaultEndpointData = defaults;
    if (!MOXOsapiHeap_allocateStructure(&data->pool, Pool)) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                            "DISCBuiltinTopicParticipantDataPool (%lu bytes).",
                            static_cast<unsigned long>(sizeof(Pool)));
        return false;
    }
    std::memset(data->pool, 0, sizeof(*data->pool));
    if (DISCBuiltinTopicParticipantDataPool_setupPoolProperty(data->pool, &info->attributes) == 0) {
        logText(&MOX_LOG_FAILED_TO_GET_TEMPLATE, form.poolPropertiesText);
        return false;
    }
    if (!createPools(form, data->pool, info)) {
        return false;
    }
    data->pool->samplePool = defaults->pool->samplePool;
    if (info->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER &&
        PRESTypePluginDefaultEndpointData_createWriterPool(defaults, info, form.maxSize, data,
                                                           nullptr, nullptr) == 0) {
        logText(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Writer pool.");
        return false;
    }
    data->rtpsContext = pavo::disc::newRtpsContext(participantData, &info->attributes);
    if (data->rtpsContext == nullptr) {
        logText(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "RTPS Context.");
        return false;
    }
    return true;
}

void *attach(const Form &form, void *participantData, const PRESTypePluginEndpointInfo *info) {
    if (info == nullptr) {
        return nullptr;
    }
    EndpointData *data = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&data, EndpointData)) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                            "DISCBuiltinTopicParticipantDataPluginEndpointData (%lu bytes).",
                            static_cast<unsigned long>(sizeof(EndpointData)));
        return nullptr;
    }
    std::memset(data, 0, sizeof(*data));
    if (!attachSteps(form, data,
                     static_cast<PRESTypePluginDefaultParticipantData *>(participantData), info)) {
        DISCBuiltinTopicParticipantCommonDataPlugin_onEndpointDetached(data);
        return nullptr;
    }
    return data;
}

} // namespace

extern "C" {

void *DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantAttached(void *,
                                                                        const void *participantInfo,
                                                                        int, void *,
                                                                        MOXCdrTypeCode *) {
    const auto *info = static_cast<const PRESParticipantTypePluginInfo *>(participantInfo);
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->properties : nullptr);
}

void DISCBuiltinTopicParticipantCommonDataPlugin_onParticipantDetached(void *participantData) {
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData));
}

void DISCBuiltinTopicParticipantCommonDataPlugin_onEndpointDetached(void *endpointData) {
    auto *data = static_cast<EndpointData *>(endpointData);
    if (data == nullptr) {
        return;
    }
    if (data->pool != nullptr) {
        DISCBuiltinTopicParticipantDataPool_finalizeAllPools(data->pool);
        MOXOsapiHeap_freeStructure(data->pool);
    }
    PRESTypePluginDefaultEndpointData_delete(
        static_cast<PRESTypePluginDefaultEndpointData *>(data->defaultEndpointData));
    if (data->rtpsContext != nullptr) {
        MOXOsapiHeap_freeStructure(data->rtpsContext);
    }
    MOXOsapiHeap_freeStructure(data);
}

void *DISCBuiltinTopicParticipantBootstrapDataPlugin_onEndpointAttached(
    void *participantData, const PRESTypePluginEndpointInfo *endpointInfo, int, void *) {
    return attach(kBootstrap, participantData, endpointInfo);
}
void *DISCBuiltinTopicParticipantConfigDataPlugin_onEndpointAttached(
    void *participantData, const PRESTypePluginEndpointInfo *endpointInfo, int, void *) {
    return attach(kConfig, participantData, endpointInfo);
}
void *DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached(
    void *participantData, const PRESTypePluginEndpointInfo *endpointInfo, int, void *) {
    return attach(kFull, participantData, endpointInfo);
}

} // extern "C"
