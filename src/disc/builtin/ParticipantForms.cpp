// What each participant form adds over the common operations: its copy and
// compare, and serializing a sample without an endpoint.
#include <cstdint>
#include <cstring>

#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinTopic.h"
#include "log/DiscLog.h"

namespace {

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

} // extern "C"
