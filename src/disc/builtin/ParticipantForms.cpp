// What each participant form adds over the common operations: its copy and
// compare, and serializing a sample without an endpoint.
#include <cstdint>
#include <cstring>

#include "Encoding.hpp"
#include "disc/disc_builtin.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinPooled.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_builtinSecurity.h"
#include "disc/disc_builtinTopic.h"
#include "log/DiscLog.h"
#include "netio/netio_locator.h"

namespace {

using namespace pavo::disc;

using Sample = DISCBuiltinTopicParticipantData;
using EndpointData = DISCBuiltinTopicParticipantDataPluginEndpointData;

void copyFailed(const char *text) {
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s", text);
}

using Serialize = int (*)(void *, const void *, MOXCdrStream *, int, uint16_t, int, void *);
using ExactSize = uint32_t (*)(void *, uint32_t, const Sample *);

// Serializes a sample made of guid and parameter through a temporary
// endpoint without participant; without a buffer, *length gets the exact
// size instead.
int serializeWithoutEndpoint(Serialize serialize, ExactSize size, const char *sizeText,
                             int32_t propertyListBound, char *buffer, uint32_t *length,
                             const MIGRtpsGuid *guid, const PRESParticipantParameter *parameter,
                             int littleEndian, PRESRtpsContext *context) {
    if (length == nullptr || guid == nullptr || parameter == nullptr) {
        return 0;
    }
    Sample sample{};
    sample.guid = *guid;
    sample.parameter = const_cast<PRESParticipantParameter *>(parameter);
    DISCBuiltinTopicParticipantDataPool pool{};
    pool.propertyListMaxSerializedSize = propertyListBound;
    EndpointData endpoint{nullptr, &pool, context};
    if (buffer == nullptr) {
        *length = size(&endpoint, 0, &sample);
        if (*length == 0) {
            DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                sizeText);
            return 0;
        }
        return 1;
    }
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, buffer, *length);
    stream.endian = littleEndian != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    stream.needByteSwap = stream.endian != stream.nativeEndian;
    stream.zeroOnAlign = 1;
    const int ok =
        serialize(&endpoint, &sample, &stream, 0,
                  littleEndian != 0 ? DISC_ENCAPSULATION_PL_CDR_LE : DISC_ENCAPSULATION_PL_CDR_BE,
                  1, nullptr);
    *length = static_cast<uint32_t>(stream.currentPosition - stream.buffer);
    return ok;
}

void printLocators(const MOXNetioLocator *locators, int32_t count, const char *name, int indent) {
    MOXCdrType_printArray(locators, static_cast<uint32_t>(count < 0 ? 0 : count),
                          sizeof(MOXNetioLocator), &MOXNetioLocator_printODT, name, indent);
}

} // namespace

extern "C" {

int DISCBuiltinTopicParticipantCommonDataPlugin_serializeParametersForBootstrap(
    void *endpointData, const Sample *sample, MOXCdrStream *stream, int) {
    return DISCBuiltinTopicParticipantCommonDataPlugin_serializeParameters(
        endpointData, sample, stream,
        DISCBuiltinTopicParticipantData_hasRtpsInitialPeer(endpointData));
}

int DISCBuiltinTopicParticipantBootstrapDataPlugin_copy(void *endpointData, Sample *destination,
                                                        const Sample *source) {
    if (DISCBuiltinTopicParticipantCommonDataPlugin_copy(
            destination, source,
            DISCBuiltinTopicParticipantData_hasRtpsInitialPeer(endpointData)) == 0) {
        copyFailed("Common fields.");
        return 0;
    }
    if (DISCBuiltinTopicParticipantBootstrapDataPlugin_copyBootstrapOnly(destination, source) ==
        0) {
        copyFailed("Bootstrap fields.");
        return 0;
    }
    return 1;
}

int DISCBuiltinTopicParticipantConfigDataPlugin_copy(void *, Sample *destination,
                                                     const Sample *source) {
    if (DISCBuiltinTopicParticipantCommonDataPlugin_copy(destination, source, 1) == 0) {
        copyFailed("Common fields.");
        return 0;
    }
    if (DISCBuiltinTopicParticipantConfigDataPlugin_copyConfigOnly(destination, source) == 0) {
        copyFailed("Config fields.");
        return 0;
    }
    return 1;
}

int DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compare(const Sample *a,
                                                                  const Sample *b) {
    const int common = DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(a, b, 1);
    return common != 0
               ? common
               : DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compareBootstrapOnly(a, b);
}

int DISCBuiltinTopicParticipantConfigDataPluginSupport_compare(const Sample *a, const Sample *b) {
    const int common = DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(a, b, 1);
    return common != 0
               ? common
               : DISCBuiltinTopicParticipantConfigDataPluginSupport_compareConfigOnly(a, b, 1);
}

int DISCBuiltinTopicParticipantBootstrapDataPlugin_serializeToCdrBuffer(
    char *buffer, uint32_t *length, const MIGRtpsGuid *guid,
    const PRESParticipantParameter *parameter, int littleEndian, PRESRtpsContext *context) {
    return serializeWithoutEndpoint(
        DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize,
        DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleSize,
        "serialized sample size of BuiltinTopicParticipantBootstrapData.", 0, buffer, length, guid,
        parameter, littleEndian, context);
}

int DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
    char *buffer, uint32_t *length, const MIGRtpsGuid *guid,
    const PRESParticipantParameter *parameter, int littleEndian, PRESRtpsContext *context) {
    return serializeWithoutEndpoint(DISCBuiltinTopicParticipantDataPlugin_serialize,
                                    DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize,
                                    "serialized sample size of BuiltinTopicParticipantData.",
                                    INT32_MAX, buffer, length, guid, parameter, littleEndian,
                                    context);
}

void DISCBuiltinTopicParticipantBootstrapDataPluginSupport_printBootstrapOnly(const Sample *sample,
                                                                              const char *,
                                                                              int indent) {
    if (sample == nullptr || sample->parameter == nullptr) {
        return;
    }
    const PRESParticipantParameter &p = *sample->parameter;
    printI32(p.domainId, "domainId", indent);
    MOXCdrType_printString(p.domainTag != nullptr ? p.domainTag : "", "domainTag", indent);
    DISCBuiltin_printProductVersion(&p.productVersion, "productVersion", indent);
    MOXCdrType_printNtpTime(&p.leaseDuration, "leaseDuration", indent);
    DISCBuiltin_printTransportInfoSeq(&p.transportInfoSeq, "TransportInfoSeq", indent);
    DISCBuiltin_printServiceQosPolicy(&p.serviceQosPolicy, "serviceQosPolicy", indent);
    if (DISCBuiltinTopicParticipantData_isSecure(sample) == 0) {
        return;
    }
    const PRESParticipantSecurityAttributes info = {
        p.participantSecurityProtectionInfo.bitmask,
        p.participantSecurityProtectionInfo.pluginBitmask, 1};
    DISCBuiltin_printParticipantSecurityProtectionInfo(&info, "participantSecurityProtectionInfo",
                                                       indent);
    MOXCdrType_printPreamble(&p.participantSecurityTokens, "participantSecurityTokens", indent);
    DISCBuiltin_printDataHolder(&p.participantSecurityTokens.identityToken, "identity", indent + 1);
    DISCBuiltin_printDataHolder(&p.participantSecurityTokens.permissionsToken, "permissions",
                                indent + 1);
    DISCBuiltin_printParticipantSecurityAlgorithmInfo(&p.participantSecurityAlgorithmInfo,
                                                      "participantSecurityAlgorithmInfo", indent);
}

void DISCBuiltinTopicParticipantConfigDataPluginSupport_printConfigOnly(const Sample *sample,
                                                                        const char *, int indent) {
    if (sample == nullptr || sample->parameter == nullptr) {
        return;
    }
    const PRESParticipantParameter &p = *sample->parameter;
    DISCBuiltin_printEntityNameQosPolicy(&p.participantName, "ParticipantName", indent);
    DISCBuiltin_printPropertyQosPolicy(&p.propertyQosPolicy, "PropertyQosPolicy", indent);
    printLocators(p.defaultUnicastLocator.locators, p.defaultUnicastLocator.count,
                  "defaultUnicastLocator", indent);
    printLocators(p.defaultMulticastLocator.locators, p.defaultMulticastLocator.count,
                  "defaultMulticastLocator", indent);
    printMask(p.builtinEndpointMask, "built-in endpoint mask", indent);
    printMask(p.builtinEndpointQosMask, "built-in endpoint qos mask", indent);
    MOXCdrType_printNtpTime(&p.reachabilityLeaseDuration, "reachabilityLeaseDuration", indent);
    DISCBuiltin_printUserDataQosPolicy(&p.userDataQosPolicy, "userDataQosPolicy", indent);
}

void DISCBuiltinTopicParticipantBootstrapDataPluginSupport_print(const Sample *sample,
                                                                 const char *name, int indent) {
    DISCBuiltinTopicParticipantCommonDataPluginSupport_print(sample, name, indent);
    DISCBuiltinTopicParticipantBootstrapDataPluginSupport_printBootstrapOnly(sample, name,
                                                                             indent + 1);
}

void DISCBuiltinTopicParticipantConfigDataPluginSupport_print(const Sample *sample,
                                                              const char *name, int indent) {
    DISCBuiltinTopicParticipantCommonDataPluginSupport_print(sample, name, indent);
    DISCBuiltinTopicParticipantConfigDataPluginSupport_printConfigOnly(sample, name, indent + 1);
}

void DISCBuiltinTopicParticipantDataPluginSupport_print(const Sample *sample, const char *name,
                                                        int indent) {
    DISCBuiltinTopicParticipantCommonDataPluginSupport_print(sample, name, indent);
    if (sample == nullptr || sample->parameter == nullptr) {
        return;
    }
    MOXCdrType_printUnsignedShort(&sample->parameter->protocolVersion, "protocolVersion",
                                  indent + 1);
    MOXCdrType_printUnsignedShort(&sample->parameter->vendorId, "vendorId", indent + 1);
    DISCBuiltinTopicParticipantBootstrapDataPluginSupport_printBootstrapOnly(sample, name,
                                                                             indent + 1);
    DISCBuiltinTopicParticipantConfigDataPluginSupport_printConfigOnly(sample, name, indent + 1);
}

} // extern "C"
