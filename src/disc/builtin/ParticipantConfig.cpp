// The configuration form of the participant sample: what a peer needs once
// it knows the participant, with the common parameters.
#include <climits>
#include <cstring>

#include "Encoding.hpp"
#include "disc/builtinParameters.hpp"
#include "disc/disc_builtin.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinPooled.h"
#include "disc/disc_builtinProperty.h"
#include "log/DiscLog.h"
#include "pres/pres_parameterList.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

using Sample = DISCBuiltinTopicParticipantData;
using Pool = DISCBuiltinTopicParticipantDataPool;
using EndpointData = DISCBuiltinTopicParticipantDataPluginEndpointData;

constexpr int kNameBufferBytes = 256;
constexpr uint32_t kReceivedQosMaskBit = 0x80000000u;

void serializeFailed(const char *text) {
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s", text);
}

bool writeU32Parameter(MOXCdrStream *stream, const uint32_t *value, uint16_t id,
                       const char *failure) {
    if (PRESTypePlugin_serializePrimitiveParameter(stream, value, MOX_CDR_UNSIGNED_LONG_TYPE, id) !=
        0) {
        return true;
    }
    serializeFailed(failure);
    return false;
}

int parameterCallback(void *endpointData, int *ok, void *sample, MOXCdrStream *stream,
                      uint32_t parameterId, int32_t, int32_t, int32_t, void *) {
    return DISCBuiltinTopicParticipantConfigDataPlugin_deserializeParameterValue(
        endpointData, ok, static_cast<Sample *>(sample), stream, parameterId);
}

REDAFastBufferPool *newPool(int size, int alignment, const REDAFastBufferPoolGrowthProperty &growth,
                            const char *typeName, const char *failure) {
    return newBufferPool(size, alignment, growth, typeName, failure);
}

} // namespace

extern "C" {

int DISCBuiltinTopicParticipantConfigDataPlugin_serializeParameters(void *endpointData,
                                                                    const Sample *sample,
                                                                    MOXCdrStream *stream) {
    const PRESParticipantParameter &p = *sample->parameter;
    if (p.participantName.name != nullptr &&
        !writeParameter<PRESEntityNameQosPolicy, DISCBuiltin_serializeEntityNameQosPolicyName>(
            stream, &p.participantName, DISC_PID_ENTITY_NAME, "Participant name.")) {
        return 0;
    }
    if (p.participantName.roleName != nullptr &&
        !writeParameter<PRESEntityNameQosPolicy, DISCBuiltin_serializeEntityNameQosPolicyRole>(
            stream, &p.participantName, DISC_PID_ROLE_NAME, "Participant role name.")) {
        return 0;
    }
    if (p.propertyQosPolicy.properties.length != 0 &&
        p.propertyQosPolicy.properties.properties != nullptr) {
        const Pool *pool =
            endpointData != nullptr ? static_cast<EndpointData *>(endpointData)->pool : nullptr;
        int32_t limit = pool != nullptr && pool->propertyListMaxSerializedSize > 0
                            ? pool->propertyListMaxSerializedSize
                            : INT32_MAX;
        if (!writeParameter<PRESPropertyQosPolicy, DISCBuiltin_serializePropertyQosPolicyI>(
                stream, &p.propertyQosPolicy, DISC_PID_PROPERTY_LIST, "Property list.", &limit)) {
            return 0;
        }
    }
    const int32_t multicast = p.defaultMulticastLocator.count;
    for (int32_t i = 0; i < multicast && i < PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT; ++i) {
        if (!writeParameter<MOXNetioLocator, MIGRtps_serializeIpv6Locator>(
                stream, &p.defaultMulticastLocator.locators[i], DISC_PID_DEFAULT_MULTICAST_LOCATOR,
                "Default multicast locator.")) {
            return 0;
        }
    }
    if (!writeU32Parameter(stream, &p.builtinEndpointMask, DISC_PID_BUILTIN_ENDPOINT_SET,
                           "Builtin endpoint mask.") ||
        !writeU32Parameter(stream, &p.builtinEndpointQosMask, DISC_PID_BUILTIN_ENDPOINT_QOS,
                           "Builtin endpoint mask.") ||
        !writeParameter<MOXNtpTime, MIGRtps_serializeDuration>(stream, &p.reachabilityLeaseDuration,
                                                               DISC_PID_REACHABILITY_LEASE_DURATION,
                                                               "Reachability lease duration.")) {
        return 0;
    }
    if (p.userDataQosPolicy.length != 0 && p.userDataQosPolicy.buffer != nullptr) {
        const uint64_t padded = (static_cast<uint64_t>(p.userDataQosPolicy.length) + 7u) & ~3ull;
        if (!writeParameter<PRESSequenceOctet, DISCBuiltin_serializeUserDataQosPolicy>(
                stream, &p.userDataQosPolicy, DISC_PID_USER_DATA, "User data.", nullptr,
                padded >= 65536u ? 1 : 0)) {
            return 0;
        }
    }
    return 1;
}

int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeConfigParameterValue(
    int *ok, Sample *sample, Pool *pool, MOXCdrStream *stream, uint32_t parameterId) {
    PRESParticipantParameter &p = *sample->parameter;
    const bool ownVendor = DISCBuiltinTopicParticipantData_isOwnVendor(p.vendorId) != 0;
    bool read = true;
    switch (parameterId) {
    case DISC_PID_USER_DATA:
        read =
            DISCBuiltin_deserializeUserDataQosPolicy(pool != nullptr ? pool->userDataPool : nullptr,
                                                     &p.userDataQosPolicy, stream) != 0;
        break;
    case DISC_PID_DEFAULT_MULTICAST_LOCATOR: {
        MOXNetioLocator locator;
        std::memset(&locator, 0, sizeof(locator));
        read = MIGRtps_deserializeIpv6Locator(&locator, stream) != 0;
        if (!read) {
            break;
        }
        if (p.defaultMulticastLocator.count >= PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT) {
            const uint32_t bit = 8u;
            if (pool == nullptr || (pool->locatorOverflowWarned & bit) == 0) {
                if (pool != nullptr) {
                    pool->locatorOverflowWarned |= bit;
                }
                DISCLog_warn(&DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd, sample->guid.hostId,
                             sample->guid.appId, sample->guid.instanceId, "default multicast",
                             PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
            }
            break;
        }
        p.defaultMulticastLocator.locators[p.defaultMulticastLocator.count++] = locator;
        break;
    }
    case DISC_PID_BUILTIN_ENDPOINT_SET:
        read = readU32(stream, p.builtinEndpointMask);
        break;
    case DISC_PID_PROPERTY_LIST:
        read = DISCBuiltin_deserializePropertyQosPolicy(
                   stream, &p.propertyQosPolicy, pool != nullptr ? pool->propertyListPool : nullptr,
                   pool != nullptr ? static_cast<uint32_t>(pool->propertyListMaxLength) : 0,
                   pool != nullptr ? static_cast<uint32_t>(pool->propertyStringMaxLength) : 0,
                   DISC_PARTICIPANT_TOPIC_NAME) != 0;
        break;
    case DISC_PID_ENTITY_NAME:
        read = DISCBuiltin_deserializeEntityNameQosPolicyName(
                   pool != nullptr ? pool->participantNamePool : nullptr, &p.participantName,
                   stream) != 0;
        break;
    case DISC_PID_BUILTIN_ENDPOINT_QOS:
        read = readU32(stream, p.builtinEndpointQosMask);
        p.builtinEndpointQosMask |= kReceivedQosMaskBit;
        break;
    case DISC_PID_ROLE_NAME:
        read = !ownVendor || DISCBuiltin_deserializeEntityNameQosPolicyRole(
                                 pool != nullptr ? pool->participantNamePool : nullptr,
                                 &p.participantName, stream) != 0;
        break;
    case DISC_PID_REACHABILITY_LEASE_DURATION:
        read = !ownVendor || MIGRtps_deserializeDuration(&p.reachabilityLeaseDuration, stream) != 0;
        break;
    default:
        return 0;
    }
    if (!read) {
        *ok = 0;
    }
    return 1;
}

int DISCBuiltinTopicParticipantConfigDataPlugin_deserializeParameterValue(void *endpointData,
                                                                          int *ok, Sample *sample,
                                                                          MOXCdrStream *stream,
                                                                          uint32_t parameterId) {
    const uint32_t received = parameterId;
    int mustUnderstand = 0;
    int vendorSpecific = 0;
    Pool *pool = DISCBuiltinTopicParticipantCommonDataPlugin_beginDeserializeParamValue(
        endpointData, &parameterId, &mustUnderstand, &vendorSpecific);
    const bool handled =
        DISCBuiltinTopicParticipantCommonDataPlugin_deserializeCommonParameterValue(
            ok, sample, pool, stream, parameterId, 1) != 0 ||
        DISCBuiltinTopicParticipantCommonDataPlugin_deserializeConfigParameterValue(
            ok, sample, pool, stream, parameterId) != 0;
    return finishParameterValue(handled, ok, mustUnderstand, received, nullptr);
}

int DISCBuiltinTopicParticipantConfigDataPlugin_serialize(void *endpointData, const void *sample,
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
    if (DISCBuiltinTopicParticipantCommonDataPlugin_serializeGuid(endpointData, s, stream) == 0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                            "Participant guid (0x%08X,0x%08X,0x%08X:0x%08X).", s->guid.hostId,
                            s->guid.appId, s->guid.instanceId, s->guid.objectId);
        return 0;
    }
    if (DISCBuiltinTopicParticipantCommonDataPlugin_serializeAllParameters(endpointData, s, stream,
                                                                           1) == 0) {
        serializeFailed("Common fields.");
        return 0;
    }
    if (DISCBuiltinTopicParticipantConfigDataPlugin_serializeParameters(endpointData, s, stream) ==
        0) {
        return 0;
    }
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

int DISCBuiltinTopicParticipantConfigDataPlugin_deserialize(void *endpointData, void **sample,
                                                            int *, MOXCdrStream *stream,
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

int DISCBuiltinTopicParticipantDataPool_initializeConfigPoolsOnly(
    Pool *pool, const REDAFastBufferPoolGrowthProperty *growth) {
    bool ok = true;
    if (pool->userDataMaxLength > 0) {
        pool->userDataPool =
            newPool(pool->userDataMaxLength, 1, *growth, "unsigned char", "User data buffer pool.");
        ok = pool->userDataPool != nullptr;
    }
    if (ok) {
        pool->participantNamePool =
            newPool(kNameBufferBytes, 1, *growth, "char", "Participant name buffer pool.");
        ok = pool->participantNamePool != nullptr;
    }
    if (ok && pool->propertyListMaxLength >= 1) {
        pool->propertyListPool =
            newPool(26 * pool->propertyListMaxLength + pool->propertyStringMaxLength, 8, *growth,
                    "PRESProperty", "Property list buffer pool.");
        ok = pool->propertyListPool != nullptr;
    }
    if (!ok) {
        DISCBuiltinTopicParticipantDataPool_finalizeConfigPoolsOnly(pool);
        return 0;
    }
    return 1;
}

void DISCBuiltinTopicParticipantDataPool_finalizeConfigPoolsOnly(Pool *pool) {
    REDAFastBufferPool **pools[] = {&pool->userDataPool, &pool->participantNamePool,
                                    &pool->propertyListPool};
    for (REDAFastBufferPool **p : pools) {
        if (*p != nullptr) {
            REDAFastBufferPool_delete(*p);
            *p = nullptr;
        }
    }
}

} // extern "C"

extern "C" {

uint32_t DISCBuiltinTopicParticipantConfigDataPlugin_getConfigOnlySerializedSampleSize(
    void *, uint32_t currentAlignment, const Sample *sample) {
    const PRESParticipantParameter &p = *sample->parameter;
    uint32_t offset = currentAlignment;
    auto add = [&offset](uint32_t valueBytes) { offset += pad4(offset) + 4 + valueBytes; };
    auto stringBytes = [](const char *text) {
        return 4u + static_cast<uint32_t>(std::strlen(text)) + 1u;
    };
    if (p.participantName.name != nullptr) {
        add(stringBytes(p.participantName.name));
    }
    if (p.participantName.roleName != nullptr) {
        add(stringBytes(p.participantName.roleName));
    }
    const PRESSequenceProperty &properties = p.propertyQosPolicy.properties;
    if (properties.length != 0 && properties.properties != nullptr) {
        // Only the properties that propagate travel.
        uint32_t list = 4;
        for (uint32_t i = 0; i < properties.length; ++i) {
            if (properties.properties[i].propagate != 0) {
                list += DISCBuiltin_getPropertySerializedSize(nullptr, 0, 0, list,
                                                              &properties.properties[i]);
            }
        }
        add(list);
    }
    const int32_t multicast = p.defaultMulticastLocator.count;
    for (int32_t i = 0; i < multicast && i < PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT; ++i) {
        add(24);
    }
    add(4); // built-in endpoint mask
    add(4); // built-in endpoint qos mask
    add(8); // reachability lease
    if (p.userDataQosPolicy.length != 0 && p.userDataQosPolicy.buffer != nullptr) {
        const uint64_t padded = (static_cast<uint64_t>(p.userDataQosPolicy.length) + 7u) & ~3ull;
        add(4 + p.userDataQosPolicy.length + (padded >= 65536u ? 8u : 0u));
    }
    return offset;
}

uint32_t DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleSize(
    void *endpointData, uint32_t currentAlignment, const Sample *sample) {
    uint32_t offset = participantGuidSize(endpointData, sample, currentAlignment);
    offset = DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedSampleSize(endpointData,
                                                                                 offset, sample, 1);
    offset = DISCBuiltinTopicParticipantConfigDataPlugin_getConfigOnlySerializedSampleSize(
        endpointData, offset, sample);
    offset += pad4(offset) + 4; // sentinel
    return offset - currentAlignment;
}

} // extern "C"
