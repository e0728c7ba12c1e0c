// The full form of the participant sample: the common, configuration and
// bootstrap parameters in one sample, with the protocol version, the vendor
// id and the legacy parameters of older peers.
#include <cstring>

#include "Encoding.hpp"
#include "disc/disc_builtin.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinPooled.h"
#include "log/DiscLog.h"
#include "pres/pres_parameterList.h"

namespace {

using namespace pavo::disc;

using Sample = DISCBuiltinTopicParticipantData;
using Pool = DISCBuiltinTopicParticipantDataPool;
using EndpointData = DISCBuiltinTopicParticipantDataPluginEndpointData;

constexpr uint32_t kLegacyMetatrafficPort = 0x000D;
constexpr uint32_t kLegacyDefaultUnicastPort = 0x000E;
constexpr uint32_t kLegacyUnusedA = 0x0010;
constexpr uint32_t kLegacyUnusedB = 0x0011;
constexpr uint32_t kLegacySkipped = 0x0012;
constexpr uint32_t kLegacyUnusedC = 0x0013;
constexpr uint32_t kLegacyVendorA = 0x8001;
constexpr uint32_t kLegacyVendorB = 0x800E;

void serializeFailed(const char *text) {
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s", text);
}

template <int N> void setPort(MOXNetioLocator (&locators)[N], uint32_t port) {
    for (MOXNetioLocator &l : locators) {
        l.port = port;
    }
}

int parameterCallback(void *endpointData, int *ok, void *sample, MOXCdrStream *stream,
                      uint32_t parameterId, int32_t parameterLength, int32_t, int32_t, void *) {
    return DISCBuiltinTopicParticipantDataPlugin_deserializeParameterValue(
        endpointData, ok, static_cast<Sample *>(sample), stream, parameterId, parameterLength);
}

// Rows 1 to 4: GUID, vendor domain id, protocol version and vendor id.
bool writeHead(void *endpointData, const Sample *s, MOXCdrStream *stream) {
    const PRESParticipantParameter &p = *s->parameter;
    const PRESRtpsContext *context =
        endpointData != nullptr ? static_cast<EndpointData *>(endpointData)->rtpsContext : nullptr;
    const bool optimize = context != nullptr && context->enableRtpsDiscoveryOptimization != 0;
    if (DISCBuiltinTopicParticipantCommonDataPlugin_serializeGuid(endpointData, s, stream) == 0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                            "Participant guid (0x%08X,0x%08X,0x%08X:0x%08X).", s->guid.hostId,
                            s->guid.appId, s->guid.instanceId, s->guid.objectId);
        return false;
    }
    if (p.domainId != -1 &&
        PRESTypePlugin_serializePrimitiveParameter(stream, &p.domainId, MOX_CDR_LONG_TYPE,
                                                   DISC_PID_DOMAIN_ID_VENDOR) == 0) {
        serializeFailed("MOX domain id (for backwards compatibility).");
        return false;
    }
    if (!(optimize && context->protocolVersion == p.protocolVersion) &&
        !writeTwoOctets(stream, p.protocolVersion, DISC_PID_PROTOCOL_VERSION)) {
        serializeFailed("Protocol version.");
        return false;
    }
    if (!(optimize && context->vendorId == p.vendorId) &&
        !writeTwoOctets(stream, p.vendorId, DISC_PID_VENDOR_ID)) {
        serializeFailed("Vendor id.");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeLegacyParameterValue(
    int *ok, Sample *sample, MOXCdrStream *stream, uint32_t parameterId) {
    PRESParticipantParameter &p = *sample->parameter;
    uint32_t word = 0;
    switch (parameterId) {
    case kLegacyMetatrafficPort:
        if (!readU32(stream, word)) {
            *ok = 0;
        } else {
            setPort(p.metatrafficUnicastLocator.locators, word);
        }
        break;
    case kLegacyDefaultUnicastPort:
        if (!readU32(stream, word)) {
            *ok = 0;
        } else {
            setPort(p.defaultUnicastLocator.locators, word);
        }
        break;
    case kLegacyUnusedA:
    case kLegacyUnusedB:
    case kLegacyUnusedC:
        break;
    case kLegacySkipped:
        if (!readU32(stream, word)) {
            *ok = 0;
        }
        break;
    case DISC_PID_PROTOCOL_VERSION:
        if (!readTwoOctets(stream, p.protocolVersion)) {
            *ok = 0;
        }
        break;
    case DISC_PID_VENDOR_ID:
        if (!readTwoOctets(stream, p.vendorId)) {
            *ok = 0;
        }
        break;
    case kLegacyVendorA:
    case kLegacyVendorB:
        if (DISCBuiltinTopicParticipantData_isOwnVendor(p.vendorId) != 0 &&
            !readU32(stream, word)) {
            *ok = 0;
        }
        break;
    default:
        break;
    }
    return 0;
}

int DISCBuiltinTopicParticipantDataPlugin_deserializeParameterValue(void *endpointData, int *ok,
                                                                    Sample *sample,
                                                                    MOXCdrStream *stream,
                                                                    uint32_t parameterId,
                                                                    int32_t parameterLength) {
    const uint32_t received = parameterId;
    int mustUnderstand = 0;
    int vendorSpecific = 0;
    Pool *pool = DISCBuiltinTopicParticipantCommonDataPlugin_beginDeserializeParamValue(
        endpointData, &parameterId, &mustUnderstand, &vendorSpecific);
    int handled = DISCBuiltinTopicParticipantCommonDataPlugin_deserializeCommonParameterValue(
        ok, sample, pool, stream, parameterId, 1);
    if (handled == 0 && *ok != 0) {
        handled = DISCBuiltinTopicParticipantCommonDataPlugin_deserializeBootstrapParameterValue(
            ok, sample, pool, stream, vendorSpecific, parameterId, parameterLength);
    }
    if (handled == 0 && *ok != 0) {
        handled = DISCBuiltinTopicParticipantCommonDataPlugin_deserializeConfigParameterValue(
            ok, sample, pool, stream, parameterId);
    }
    if (handled == 0 && *ok != 0) {
        handled = DISCBuiltinTopicParticipantCommonDataPlugin_deserializeLegacyParameterValue(
            ok, sample, stream, parameterId);
    }
    if (*ok == 0 || (handled == 0 && mustUnderstand != 0)) {
        *ok = 0;
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                            "Parameter Id 0x%08X.", received);
    }
    return handled;
}

int DISCBuiltinTopicParticipantDataPlugin_serialize(void *endpointData, const void *sample,
                                                    MOXCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t,
                                                    int serializeSample, void *) {
    const Sample *s = static_cast<const Sample *>(sample);
    if (serializeEncapsulation != 0 &&
        DISCBuiltinTopicParticipantCommonDataPlugin_serializeEncapsulation(stream) == 0) {
        return 0;
    }
    if (serializeSample == 0) {
        return 1;
    }
    if (!writeHead(endpointData, s, stream)) {
        serializeFailed("participant data fields.");
        return 0;
    }
    if (DISCBuiltinTopicParticipantConfigDataPlugin_serializeParameters(endpointData, s, stream) ==
        0) {
        serializeFailed("Config fields.");
        return 0;
    }
    if (DISCBuiltinTopicParticipantBootstrapDataPlugin_serializeParameters(endpointData, s,
                                                                           stream) == 0) {
        serializeFailed("Bootstrap fields.");
        return 0;
    }
    if (DISCBuiltinTopicParticipantCommonDataPlugin_serializeAllParameters(endpointData, s, stream,
                                                                           1) == 0) {
        return 0;
    }
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

int DISCBuiltinTopicParticipantDataPlugin_deserialize(void *endpointData, void **sample, int *,
                                                      MOXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeSample, void *) {
    Sample *s = static_cast<Sample *>(*sample);
    if (DISCBuiltinTopicParticipantCommonDataPlugin_deserialize(stream, deserializeEncapsulation) ==
        0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "%s",
                            "common data");
        return 0;
    }
    if (deserializeSample == 0) {
        return 1;
    }
    // A sample read before gives its pool buffers back: the defaults
    // below would drop them.
    pavo::disc::returnParticipantBuffers(endpointData, s);
    DISCBuiltinTopicParticipantData_setDefaultParameterValues(
        s, static_cast<const DISCMessageSource *>(stream->userContext));
    if (endpointData != nullptr && static_cast<EndpointData *>(endpointData)->pool != nullptr) {
        static_cast<EndpointData *>(endpointData)->pool->locatorOverflowWarned = 0;
    }
    return PRESTypePlugin_deserializeParameterSequence(s, stream, nullptr, &parameterCallback, 0, 0,
                                                       endpointData, nullptr);
}

int DISCBuiltinTopicParticipantDataPool_initializeAllPools(
    Pool *pool, const REDAFastBufferPoolGrowthProperty *growth) {
    if (DISCBuiltinTopicParticipantDataPool_initializeCommonPools(pool, growth) == 0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                            "Common data pools.");
        return 0;
    }
    if (growth->maximal == 0) {
        return 1;
    }
    if (DISCBuiltinTopicParticipantDataPool_initializeBootstrapPoolsOnly(pool, growth) == 0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                            "Bootstrap data pools.");
        DISCBuiltinTopicParticipantDataPool_finalizeAllPools(pool);
        return 0;
    }
    if (DISCBuiltinTopicParticipantDataPool_initializeConfigPoolsOnly(pool, growth) == 0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                            "Config data pools.");
        DISCBuiltinTopicParticipantDataPool_finalizeAllPools(pool);
        return 0;
    }
    return 1;
}

void DISCBuiltinTopicParticipantDataPool_finalizeAllPools(Pool *pool) {
    DISCBuiltinTopicParticipantDataPool_finalizeConfigPoolsOnly(pool);
    DISCBuiltinTopicParticipantDataPool_finalizeBootstrapPoolsOnly(pool);
    DISCBuiltinTopicParticipantDataPool_finalizeCommonPools(pool);
}

} // extern "C"
