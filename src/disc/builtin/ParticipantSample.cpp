// The sample and buffer slots of the participant plugins: samples come from
// the default endpoint data, their parameter records and variable members
// from the endpoint's pools, and go back to them in returnSample.
#include <cstring>

#include "Encoding.hpp"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinProperty.h"
#include "log/DiscLog.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_fastBuffer.h"

namespace {

using Sample = DISCBuiltinTopicParticipantData;
using Pool = DISCBuiltinTopicParticipantDataPool;
using EndpointData = DISCBuiltinTopicParticipantDataPluginEndpointData;

PRESTypePluginDefaultEndpointData *defaultData(void *endpointData) {
    auto *data = static_cast<EndpointData *>(endpointData);
    return data != nullptr
               ? static_cast<PRESTypePluginDefaultEndpointData *>(data->defaultEndpointData)
               : nullptr;
}

// Gives a pool buffer back; a buffer without its pool is left alone (it
// was never taken from one).
void giveBack(REDAFastBufferPool *pool, const void *buffer) {
    if (pool != nullptr && buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, const_cast<void *>(buffer));
    }
}

void giveBackBuffers(Pool *pool, PRESParticipantParameter &p) {
    giveBack(pool->domainTagPool, p.domainTag);
    p.domainTag = nullptr;
    giveBack(pool->transportInfoPool, p.transportInfoSeq.buffer);
    p.transportInfoSeq = {};
    giveBack(pool->userDataPool, p.userDataQosPolicy.buffer);
    p.userDataQosPolicy = {};
    giveBack(pool->propertyListPool, p.propertyQosPolicy.properties.properties);
    p.propertyQosPolicy = {};
    giveBack(pool->partitionPool, p.partitionQosPolicy.buffer);
    p.partitionQosPolicy = {};
    giveBack(pool->participantNamePool, p.participantName.name);
    giveBack(pool->participantNamePool, p.participantName.roleName);
    p.participantName = {};
    DISCBuiltin_deleteDataHolder(pool->identityTokenPool,
                                 &p.participantSecurityTokens.identityToken);
    DISCBuiltin_deleteDataHolder(pool->permissionsTokenPool,
                                 &p.participantSecurityTokens.permissionsToken);
    p.participantSecurityTokens = {};
}

} // namespace

void pavo::disc::returnParticipantBuffers(void *endpointData, Sample *sample) {
    Pool *pool =
        endpointData != nullptr ? static_cast<EndpointData *>(endpointData)->pool : nullptr;
    if (pool != nullptr && sample != nullptr && sample->parameter != nullptr) {
        giveBackBuffers(pool, *sample->parameter);
    }
}

extern "C" {

void *DISCBuiltinTopicParticipantCommonDataPluginSupport_createData(void) {
    Sample *sample = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&sample, Sample) ||
        DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(sample, 0) == 0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                            "Participant sample.");
        if (sample != nullptr) {
            MOXOsapiHeap_freeStructure(sample);
        }
        return nullptr;
    }
    return sample;
}

void DISCBuiltinTopicParticipantCommonDataPluginSupport_destroyData(void *sample) {
    if (sample != nullptr) {
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(
            static_cast<Sample *>(sample), 0);
        MOXOsapiHeap_freeStructure(static_cast<Sample *>(sample));
    }
}

void *DISCBuiltinTopicParticipantCommonDataPlugin_createSample(void *endpointData) {
    PRESTypePluginDefaultEndpointData *data = defaultData(endpointData);
    return data != nullptr ? PRESTypePluginDefaultEndpointData_createSample(data) : nullptr;
}

void DISCBuiltinTopicParticipantCommonDataPlugin_destroySample(void *endpointData, void *sample) {
    PRESTypePluginDefaultEndpointData *data = defaultData(endpointData);
    if (data != nullptr && sample != nullptr) {
        PRESTypePluginDefaultEndpointData_deleteSample(data, sample);
    }
}

void *DISCBuiltinTopicParticipantCommonDataPlugin_getSample(void *endpointData, void **handle) {
    PRESTypePluginDefaultEndpointData *data = defaultData(endpointData);
    auto *sample =
        data != nullptr
            ? static_cast<Sample *>(PRESTypePluginDefaultEndpointData_getSample(data, handle))
            : nullptr;
    if (sample == nullptr) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                            "Sample.");
        return nullptr;
    }
    std::memset(&sample->guid, 0, sizeof(sample->guid));
    sample->parameter = nullptr;
    Pool *pool = static_cast<EndpointData *>(endpointData)->pool;
    if (pool != nullptr && pool->parameterPool != nullptr) {
        sample->parameter = static_cast<PRESParticipantParameter *>(
            REDAFastBufferPool_getBufferWithSize(pool->parameterPool, -1));
    }
    if (sample->parameter == nullptr) {
        PRESTypePluginDefaultEndpointData_returnSample(data, sample,
                                                       handle != nullptr ? *handle : nullptr);
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                            "ParticipantParameter buffer.");
        return nullptr;
    }
    std::memset(sample->parameter, 0, sizeof(*sample->parameter));
    return sample;
}

void DISCBuiltinTopicParticipantCommonDataPlugin_returnSample(void *endpointData, void *sample,
                                                              void *handle) {
    PRESTypePluginDefaultEndpointData *data = defaultData(endpointData);
    auto *s = static_cast<Sample *>(sample);
    if (data == nullptr || s == nullptr) {
        return;
    }
    Pool *pool = static_cast<EndpointData *>(endpointData)->pool;
    if (s->parameter != nullptr && pool != nullptr) {
        giveBackBuffers(pool, *s->parameter);
        giveBack(pool->parameterPool, s->parameter);
    }
    s->parameter = nullptr;
    PRESTypePluginDefaultEndpointData_returnSample(data, sample, handle);
}

int DISCBuiltinTopicParticipantCommonDataPlugin_getBuffer(void *endpointData, REDABuffer *buffer,
                                                          uint16_t encapsulationId,
                                                          const void *sample) {
    PRESTypePluginDefaultEndpointData *data = defaultData(endpointData);
    return data != nullptr
               ? PRESTypePluginDefaultEndpointData_getBuffer(data, buffer, encapsulationId, sample)
               : 0;
}

void DISCBuiltinTopicParticipantCommonDataPlugin_returnBuffer(void *endpointData,
                                                              REDABuffer *buffer,
                                                              uint16_t encapsulationId) {
    PRESTypePluginDefaultEndpointData *data = defaultData(endpointData);
    if (data != nullptr) {
        PRESTypePluginDefaultEndpointData_returnBuffer(data, buffer, encapsulationId);
    }
}

int DISCBuiltinTopicParticipantDataPluginSupport_initializeDataEx(Sample *sample, int allocate) {
    return DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(sample, allocate);
}
void DISCBuiltinTopicParticipantDataPluginSupport_finalizeDataEx(Sample *sample, int deallocate) {
    DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(sample, deallocate);
}
void *DISCBuiltinTopicParticipantDataPluginSupport_createData(void) {
    return DISCBuiltinTopicParticipantCommonDataPluginSupport_createData();
}
void DISCBuiltinTopicParticipantDataPluginSupport_destroyData(void *sample) {
    DISCBuiltinTopicParticipantCommonDataPluginSupport_destroyData(sample);
}

} // extern "C"
