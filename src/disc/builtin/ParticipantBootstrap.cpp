// The bootstrap form of the participant sample: what a peer needs before
// anything else, with the common parameters.
#include <cstring>

#include "Encoding.hpp"
#include "cdr/cdr_string.h"
#include "disc/builtinParameters.hpp"
#include "disc/disc_builtin.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinPooled.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_builtinSecurity.h"
#include "log/DiscLog.h"
#include "pres/pres_parameterList.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

using Sample = DISCBuiltinTopicParticipantData;
using Pool = DISCBuiltinTopicParticipantDataPool;
using EndpointData = DISCBuiltinTopicParticipantDataPluginEndpointData;

// Shared by both directions: serializeDomainTag passes it as the limit when a tag is written, and
// initializeBootstrapPoolsOnly uses it as the buffer size of the pool that received tags are read
// into. Changing it therefore changes what is sent and what can be stored.
constexpr uint32_t kDomainTagBufferBytes = 256;
// Buffer size of the identity and permissions token pools. The configured token lengths do not
// change it; they only decide whether each pool exists.
constexpr uint32_t kDataHolderBufferBytes = 512;

// The text is passed as an argument to a fixed "%s" format, so a percent sign in it is printed
// rather than interpreted.
void logText(int level, const MOXLogMessage *head, const char *text) {
    DISCLog_paramString(level, head, "%s", text);
}

// All three parts must be absent. The serializer and the size computation both use this test to
// leave out the permissions token, and the reader uses it to see whether an identity token really
// arrived.
bool isEmptyHolder(const PRESDataHolder &holder) {
    return holder.classId == nullptr && holder.properties.length == 0 &&
           holder.binaryProperties.length == 0;
}

// Reads as many words as the list holds, so masks must point at that many adjacent values: {3, 2}
// compares masks[0] with 3 and masks[1] with 2.
bool equalMasks(const uint32_t *masks, std::initializer_list<uint32_t> expected) {
    const uint32_t *m = masks;
    for (uint32_t e : expected) {
        if (*m++ != e) {
            return false;
        }
    }
    return true;
}

// A single nonzero word makes the whole group count as set: {0, 0, 5, 0} gives false.
bool allZero(const uint32_t *masks, int count) {
    for (int i = 0; i < count; ++i) {
        if (masks[i] != 0) {
            return false;
        }
    }
    return true;
}

// The signature, key establishment and cipher groups of the algorithm info.
uint32_t *signatureGroup(PRESParticipantSecurityAlgorithmInfo &a) {
    // Callers read four consecutive words from this address, and two from the key group's, so the
    // masks of each group must stay adjacent and in this order in the structure.
    return &a.trustChainSupportedMask;
}
uint32_t *keyGroup(PRESParticipantSecurityAlgorithmInfo &a) {
    return &a.sharedSecretSupportedMask;
}
uint32_t *cipherGroup(PRESParticipantSecurityAlgorithmInfo &a) {
    return &a.symmetricCipherSupportedMask;
}
const uint32_t *signatureGroup(const PRESParticipantSecurityAlgorithmInfo &a) {
    return &a.trustChainSupportedMask;
}
const uint32_t *keyGroup(const PRESParticipantSecurityAlgorithmInfo &a) {
    return &a.sharedSecretSupportedMask;
}
const uint32_t *cipherGroup(const PRESParticipantSecurityAlgorithmInfo &a) {
    return &a.symmetricCipherSupportedMask;
}

// Every group still all zero takes the values a secure peer that does not
// send them is assumed to have.
void applyAssumedAlgorithms(PRESParticipantSecurityAlgorithmInfo &a) {
    // These constants must equal the ones tested in serializeParameters and in
    // getBootstrapOnlySerializedSampleSize. The sender leaves out a group that has exactly these
    // values, and the receiver restores it here; if one place changed alone, the two sides would
    // disagree about the group.
    if (allZero(signatureGroup(a), 4)) {
        const uint32_t v[4] = {7, 4, 5, 4};
        std::memcpy(signatureGroup(a), v, sizeof(v));
    }
    // Each group is tested by itself, so one that arrived ahead of the identity token keeps its
    // received values while the untouched ones are filled in.
    if (allZero(keyGroup(a), 2)) {
        const uint32_t v[2] = {3, 2};
        std::memcpy(keyGroup(a), v, sizeof(v));
    }
    if (allZero(cipherGroup(a), 4)) {
        const uint32_t v[4] = {3, 2, 2, 2};
        std::memcpy(cipherGroup(a), v, sizeof(v));
    }
}

// Has the parameter list that writeParameter expects of a value serializer; the unnamed arguments
// are not needed for a plain string.
int serializeDomainTag(void *, const char *tag, MOXCdrStream *stream, int, uint16_t, int, void *) {
    return MOXCdrStream_serializeString(stream, tag, kDomainTagBufferBytes);
}

int serializeProtectionInfo(void *, const PRESParticipantSecurityProtectionInfo *value,
                            MOXCdrStream *stream, int, uint16_t, int, void *) {
    // The encoder takes the wider attributes structure, so the two stored masks are wrapped in a
    // temporary one. The reader goes the opposite way and keeps just these two masks.
    const PRESParticipantSecurityAttributes attributes = {value->bitmask, value->pluginBitmask, 1};
    return DISCBuiltin_serializeParticipantSecurityProtectionInfo(nullptr, &attributes, stream, 0,
                                                                  0, 0, nullptr);
}

// Adapts the generic parameter walk to the typed reader below: it casts the sample back and drops
// the arguments that reader does not use.
int parameterCallback(void *endpointData, int *ok, void *sample, MOXCdrStream *stream,
                      uint32_t parameterId, int32_t parameterLength, int32_t, int32_t, void *) {
    return DISCBuiltinTopicParticipantBootstrapDataPlugin_deserializeParameterValue(
        endpointData, ok, static_cast<Sample *>(sample), stream, parameterId, parameterLength);
}

REDAFastBufferPool *newPool(int size, int alignment, const REDAFastBufferPoolGrowthProperty &growth,
                            const char *typeName, const char *failure) {
    return newBufferPool(size, alignment, growth, typeName, failure);
}

} // namespace

extern "C" {

// Decides whether default unicast locators take part in the bootstrap form. The serializer, the
// size computation and the reader all ask this function, which keeps the three in agreement for
// one endpoint.
int DISCBuiltinTopicParticipantData_hasRtpsInitialPeer(void *endpointData) {
    if (endpointData == nullptr) {
        return 0;
    }
    const auto *data = static_cast<const PRESTypePluginDefaultEndpointData *>(
        static_cast<EndpointData *>(endpointData)->defaultEndpointData);
    // Any missing link on the way to the participant gives 0, so an endpoint that is not attached
    // neither sends nor accepts default unicast locators.
    if (data == nullptr || data->participantData == nullptr ||
        data->participantData->participant == nullptr) {
        return 0;
    }
    return PRESParticipant_hasRtpsInitialPeer(data->participantData->participant);
}

// Writes just the bootstrap fields, without GUID, common parameters or end marker, which serialize
// adds around it. Fields at their default are mostly left out, as the receiver starts from the
// same defaults. Each condition here has a twin in getBootstrapOnlySerializedSampleSize and must
// change with it. sample->parameter must not be null.
int DISCBuiltinTopicParticipantBootstrapDataPlugin_serializeParameters(void *, const Sample *sample,
                                                                       MOXCdrStream *stream) {
    const PRESParticipantParameter &p = *sample->parameter;
    // -1 is the default set by makeDefaultParameter and stands for no domain id, so it is not
    // sent. Domain 0 is a real value and is written.
    if (p.domainId != -1 && PRESTypePlugin_serializePrimitiveParameter(
                                stream, &p.domainId, MOX_CDR_LONG_TYPE, DISC_PID_DOMAIN_ID) == 0) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "Domain id.");
        return 0;
    }
    // A null tag and an empty one are treated alike: neither is sent, and the receiver keeps its
    // null default.
    if (p.domainTag != nullptr && p.domainTag[0] != '\0' &&
        !writeParameter<char, serializeDomainTag>(stream, p.domainTag, DISC_PID_DOMAIN_TAG,
                                                  "Domain tag.")) {
        return 0;
    }
    // These two are written for every sample, whatever their value.
    if (!writeParameter<PRESProductVersion, DISCBuiltin_serializeProductVersion>(
            stream, &p.productVersion, DISC_PID_PRODUCT_VERSION, "Product version.") ||
        !writeParameter<MOXNtpTime, MIGRtps_serializeDuration>(
            stream, &p.leaseDuration, DISC_PID_LEASE_DURATION, "Lease duration.")) {
        return 0;
    }
    if (p.transportInfoSeq.length != 0 && p.transportInfoSeq.buffer != nullptr &&
        !writeParameter<PRESTransportInfoSeq, DISCBuiltin_serializeTransportInfoSeq>(
            stream, &p.transportInfoSeq, DISC_PID_TRANSPORT_INFO_LIST,
            "Transport info sequence.")) {
        return 0;
    }
    if (p.serviceQosPolicy.kind != 0 &&
        !writeParameter<PRESServiceQosPolicy, DISCBuiltin_serializeServiceQosPolicy>(
            stream, &p.serviceQosPolicy, DISC_PID_SERVICE_KIND, "Service qos policy.")) {
        return 0;
    }
    const PRESParticipantSecurityProtectionInfo &info = p.participantSecurityProtectionInfo;
    // One nonzero mask is enough to send both; when both are zero the receiver's zeroed defaults
    // already say the same.
    if ((info.bitmask != 0 || info.pluginBitmask != 0) &&
        !writeParameter<PRESParticipantSecurityProtectionInfo, serializeProtectionInfo>(
            stream, &info, DISC_PID_PARTICIPANT_SECURITY_INFO, "Security info.")) {
        return 0;
    }
    // Tokens and algorithms go out only with an identity token present, since that token is what
    // makes a participant secure in isSecure.
    if (DISCBuiltinTopicParticipantData_isSecure(sample) != 0) {
        const PRESParticipantSecurityTokens &tokens = p.participantSecurityTokens;
        const PRESParticipantSecurityAlgorithmInfo &a = p.participantSecurityAlgorithmInfo;
        if (!writeParameter<PRESDataHolder, DISCBuiltin_serializeDataHolder>(
                stream, &tokens.identityToken, DISC_PID_IDENTITY_TOKEN,
                "Security token identities.")) {
            return 0;
        }
        // The permissions token is optional even for a secure participant, whereas the identity
        // token above is certain to hold something at this point.
        if (!isEmptyHolder(tokens.permissionsToken) &&
            !writeParameter<PRESDataHolder, DISCBuiltin_serializeDataHolder>(
                stream, &tokens.permissionsToken, DISC_PID_PERMISSIONS_TOKEN,
                "Security token permissions.")) {
            return 0;
        }
        // A group equal to the assumed values is left out, because applyAssumedAlgorithms fills it
        // in at the receiver. {7, 4, 5, 4} sends nothing, while {7, 4, 7, 4} sends the group.
        if (!equalMasks(signatureGroup(a), {7, 4, 5, 4}) &&
            !writeParameter<PRESParticipantSecurityAlgorithmInfo,
                            DISCBuiltin_serializeSignatureAlgorithms>(
                stream, &a, DISC_PID_PARTICIPANT_SECURITY_DIGITAL_SIGNATURE_ALGORITHMS,
                "Security digital signature algorithms.")) {
            return 0;
        }
        if (!equalMasks(keyGroup(a), {3, 2}) &&
            !writeParameter<PRESParticipantSecurityAlgorithmInfo,
                            DISCBuiltin_serializeKeyEstablishmentAlgorithms>(
                stream, &a, DISC_PID_PARTICIPANT_SECURITY_KEY_ESTABLISHMENT_ALGORITHMS,
                "Security key establishment algorithms.")) {
            return 0;
        }
        if (!equalMasks(cipherGroup(a), {3, 2, 2, 2}) &&
            !writeParameter<PRESParticipantSecurityAlgorithmInfo,
                            DISCBuiltin_serializeParticipantCipherAlgorithms>(
                stream, &a, DISC_PID_PARTICIPANT_SECURITY_SYMMETRIC_CIPHER_ALGORITHMS,
                "Security symmetric cipher algorithms.")) {
            return 0;
        }
    }
    // Outside the secure block, so this depends on its own mask alone and not on an identity
    // token.
    if (p.vendorSecurityProtectionInfo.nonDerivedBitmask != 0 &&
        !writeParameter<PRESParticipantSecurityVendorProtectionInfo,
                        DISCBuiltin_serializeParticipantSecurityVendorProtectionInfo>(
            stream, &p.vendorSecurityProtectionInfo, DISC_PID_PARTICIPANT_SECURITY_VENDOR_INFO,
            "Security participant vendor protection info.")) {
        return 0;
    }
    return 1;
}

// The return value says whether the id is known here; a value that cannot be read is reported
// through *ok instead. A known id with a bad value therefore returns 1 with *ok at 0, and an
// unknown id returns 0 with *ok unchanged.
int DISCBuiltinTopicParticipantCommonDataPlugin_deserializeBootstrapParameterValue(
    int *ok, Sample *sample, Pool *pool, MOXCdrStream *stream, int vendorSpecific,
    uint32_t parameterId, int32_t parameterLength) {
    (void)vendorSpecific;
    PRESParticipantParameter &p = *sample->parameter;
    // The vendor id was taken from the message source by setDefaultParameterValues, which must
    // have run before the first parameter is read. Without a source it is 0, which is not our own
    // vendor.
    const bool ownVendor = DISCBuiltinTopicParticipantData_isOwnVendor(p.vendorId) != 0;
    auto fail = [ok]() { *ok = 0; };
    switch (parameterId) {
    case DISC_PID_LEASE_DURATION:
        if (MIGRtps_deserializeDuration(&p.leaseDuration, stream) == 0) {
            fail();
        }
        return 1;
    case DISC_PID_DOMAIN_ID:
        if (!readI32(stream, p.domainId)) {
            fail();
        }
        return 1;
    // Fills the same field as the standard domain id, so if a sample carries both, the later one
    // wins. From another vendor the parameter counts as handled but is not read.
    case DISC_PID_DOMAIN_ID_VENDOR:
        if (ownVendor && !readI32(stream, p.domainId)) {
            fail();
        }
        return 1;
    // The id arrives with its must-understand flag already removed by beginDeserializeParamValue,
    // so the label has to drop that flag too or it would not match.
    case DISC_PID_DOMAIN_TAG & ~PRES_TYPEPLUGIN_PID_MUST_UNDERSTAND: {
        // Defaults start the tag at null, so a non-null one means this sample already had a tag.
        // The repeat rejects the sample, and the first buffer stays attached where
        // returnParticipantBuffers can find it.
        if (p.domainTag != nullptr) {
            logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                    "Found more than one occurrence of parameter domain tag in the sample");
            fail();
            return 1;
        }
        // Read into a local first, so the sample's tag is set only after a successful read.
        char *tag = nullptr;
        if (DISCBuiltin_deserializeDomainTag(
                stream, &tag, pool != nullptr ? pool->domainTagPool : nullptr) == 0) {
            fail();
        } else {
            p.domainTag = tag;
        }
        return 1;
    }
    case DISC_PID_IDENTITY_TOKEN: {
        PRESDataHolder &token = p.participantSecurityTokens.identityToken;
        // A second token is refused by the holder (with its own message) and
        // the first one stays: the participant is as secure as the first token
        // made it, so only a token that could not be read makes it unsecure.
        const bool second = token.classId != nullptr || token.properties.properties != nullptr ||
                            token.binaryProperties.properties != nullptr;
        // *ok is left alone on failure: a bad identity token does not discard the participant, it
        // only leaves it without security.
        if (DISCBuiltin_deserializeDataHolder(
                &token, pool != nullptr ? pool->identityTokenPool : nullptr, stream) == 0) {
            if (!second) {
                DISCLog_warn(&MOX_LOG_ANY_FAILURE_s,
                             "deserialize identity token. Treating remote participant as "
                             "unsecure.");
            }
        } else if (!isEmptyHolder(token)) {
            // Runs only once a usable token is stored. Algorithm parameters may come before or
            // after the token: earlier ones are nonzero and stay, later ones are read over the
            // assumed values.
            applyAssumedAlgorithms(p.participantSecurityAlgorithmInfo);
        }
        return 1;
    }
    case DISC_PID_PERMISSIONS_TOKEN:
        // A failure here only warns. isSecure looks at the identity token alone, so the
        // participant still counts as secure without permissions.
        if (DISCBuiltin_deserializeDataHolder(
                &p.participantSecurityTokens.permissionsToken,
                pool != nullptr ? pool->permissionsTokenPool : nullptr, stream) == 0) {
            DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "deserialize permissions token");
        }
        return 1;
    case DISC_PID_PARTICIPANT_SECURITY_INFO: {
        PRESParticipantSecurityAttributes attributes{};
        if (DISCBuiltin_deserializeParticipantSecurityProtectionInfo(&attributes, stream) == 0) {
            fail();
        } else {
            p.participantSecurityProtectionInfo = {attributes.bitmask, attributes.pluginBitmask};
        }
        return 1;
    }
    // Unlike an unreadable token, an algorithm list that cannot be read rejects the sample; this
    // holds for all three algorithm groups.
    case DISC_PID_PARTICIPANT_SECURITY_DIGITAL_SIGNATURE_ALGORITHMS:
        if (DISCBuiltin_deserializeSignatureAlgorithms(&p.participantSecurityAlgorithmInfo, stream,
                                                       parameterLength) == 0) {
            logText(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                    "Digital signature algorithms.");
            fail();
        }
        return 1;
    case DISC_PID_PARTICIPANT_SECURITY_KEY_ESTABLISHMENT_ALGORITHMS:
        if (DISCBuiltin_deserializeKeyEstablishmentAlgorithms(&p.participantSecurityAlgorithmInfo,
                                                              stream, parameterLength) == 0) {
            logText(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                    "Key establishment algorithms.");
            fail();
        }
        return 1;
    case DISC_PID_PARTICIPANT_SECURITY_SYMMETRIC_CIPHER_ALGORITHMS:
        if (DISCBuiltin_deserializeParticipantCipherAlgorithms(&p.participantSecurityAlgorithmInfo,
                                                               stream, parameterLength) == 0) {
            DISCLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                "%s symmetric cipher algorithms.\n", "DP");
            fail();
        }
        return 1;
    // Product version and service kind are read only from our own vendor. From others they are
    // reported as handled and their content is ignored.
    case DISC_PID_PRODUCT_VERSION:
        if (ownVendor && DISCBuiltin_deserializeProductVersion(&p.productVersion, stream) == 0) {
            fail();
        }
        return 1;
    case DISC_PID_SERVICE_KIND:
        if (ownVendor &&
            DISCBuiltin_deserializeServiceQosPolicy(&p.serviceQosPolicy, stream) == 0) {
            fail();
        }
        return 1;
    case DISC_PID_TRANSPORT_INFO_LIST:
        // A limit of 0 means initializeBootstrapPoolsOnly made no transport info pool, so there is
        // nowhere to store the list. It is skipped with a log message and the sample stays valid.
        if (pool == nullptr || pool->transportInfoListMaxLength <= 0) {
            DISCLog_local(&DISC_LOG_LIST_NOT_RECEIVED_ss, "transport_info",
                          "transport_info_list_max_length");
            return 1;
        }
        if (ownVendor && DISCBuiltin_deserializeTransportInfoSeq(
                             pool->transportInfoPool, &p.transportInfoSeq, stream) == 0) {
            fail();
        }
        return 1;
    case DISC_PID_PARTICIPANT_SECURITY_VENDOR_INFO:
        if (ownVendor) {
            if (DISCBuiltin_deserializeParticipantVendorSecurityProtectionInfo(
                    &p.vendorSecurityProtectionInfo, stream) == 0) {
                DISCLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                    "%s vendor security protection info.\n", "DP");
                fail();
            }
            p.vendorSecurityProtectionInfo.nonDerivedBitmask = 0;
        }
        return 1;
    default:
        return 0;
    }
}

int DISCBuiltinTopicParticipantBootstrapDataPlugin_deserializeParameterValue(
    void *endpointData, int *ok, Sample *sample, MOXCdrStream *stream, uint32_t parameterId,
    int32_t parameterLength) {
    // Kept because the next call rewrites parameterId without its flags, while
    // finishParameterValue is given the id as it came in.
    const uint32_t received = parameterId;
    int mustUnderstand = 0;
    int vendorSpecific = 0;
    Pool *pool = DISCBuiltinTopicParticipantCommonDataPlugin_beginDeserializeParamValue(
        endpointData, &parameterId, &mustUnderstand, &vendorSpecific);
    // The order of the two readers is free of side effects on the stream: the common one returns 0
    // before reading anything, so the bootstrap one still finds the value at its start. When the
    // first returns nonzero the second is not called.
    const bool handled =
        DISCBuiltinTopicParticipantCommonDataPlugin_deserializeCommonParameterValue(
            ok, sample, pool, stream, parameterId,
            DISCBuiltinTopicParticipantData_hasRtpsInitialPeer(endpointData)) != 0 ||
        DISCBuiltinTopicParticipantCommonDataPlugin_deserializeBootstrapParameterValue(
            ok, sample, pool, stream, vendorSpecific, parameterId, parameterLength) != 0;
    return finishParameterValue(handled, ok, mustUnderstand, received, nullptr);
}

// Writes, in this order, encapsulation, GUID, bootstrap fields, common parameters and end marker.
// getSerializedSampleSize adds up the same parts except the encapsulation.
int DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize(void *endpointData, const void *sample,
                                                             MOXCdrStream *stream,
                                                             int serializeEncapsulation, uint16_t,
                                                             int serializeSample, void *) {
    const Sample *s = static_cast<const Sample *>(sample);
    if (serializeEncapsulation != 0 &&
        DISCBuiltinTopicParticipantCommonDataPlugin_serializeEncapsulation(stream) == 0) {
        return 0;
    }
    // With serializeSample at 0 only the encapsulation header, if requested, has been written.
    if (serializeSample == 0) {
        return 1;
    }
    if (DISCBuiltinTopicParticipantCommonDataPlugin_serializeGuid(endpointData, s, stream) == 0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                            "Participant guid (0x%08X,0x%08X,0x%08X:0x%08X).", s->guid.hostId,
                            s->guid.appId, s->guid.instanceId, s->guid.objectId);
        return 0;
    }
    if (DISCBuiltinTopicParticipantBootstrapDataPlugin_serializeParameters(endpointData, s,
                                                                           stream) == 0) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "Bootstrap fields.");
        return 0;
    }
    // No message is added here because the common serializer logs each of its own failures.
    if (DISCBuiltinTopicParticipantCommonDataPlugin_serializeParameters(
            endpointData, s, stream,
            DISCBuiltinTopicParticipantData_hasRtpsInitialPeer(endpointData)) == 0) {
        return 0;
    }
    // Without the end marker the reader's parameter walk would not know where the list stops.
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

int DISCBuiltinTopicParticipantBootstrapDataPlugin_deserialize(void *endpointData, void **sample,
                                                               int *, MOXCdrStream *stream,
                                                               int deserializeEncapsulation,
                                                               int deserializeSample, void *) {
    Sample *s = static_cast<Sample *>(*sample);
    // Comes first because it sets the stream's byte order, on which every later read depends.
    if (DISCBuiltinTopicParticipantCommonDataPlugin_deserialize(stream, deserializeEncapsulation) ==
        0) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "common data");
        return 0;
    }
    if (deserializeSample == 0) {
        return 1;
    }
    // A sample read before gives its pool buffers back: the defaults
    // below would drop them.
    pavo::disc::returnParticipantBuffers(endpointData, s);
    // Also puts the sender's GUID and vendor id into the sample. A GUID left out by the sender is
    // thus still known, and the vendor checks made during the walk have a value to test.
    DISCBuiltinTopicParticipantData_setDefaultParameterValues(
        s, static_cast<const DISCMessageSource *>(stream->userContext));
    // Cleared for each sample, so that an overflowing locator list in this one is not silenced by
    // an earlier sample's warning.
    if (endpointData != nullptr && static_cast<EndpointData *>(endpointData)->pool != nullptr) {
        static_cast<EndpointData *>(endpointData)->pool->locatorOverflowWarned = 0;
    }
    return PRESTypePlugin_deserializeParameterSequence(s, stream, nullptr, &parameterCallback, 0, 0,
                                                       endpointData, nullptr);
}

// Creates the pools the bootstrap parameters are read into. The limits must have been set by
// setupPoolProperty before, and the pool pointers must be null or valid on entry, as the failure
// path hands all four to the finalizer.
int DISCBuiltinTopicParticipantDataPool_initializeBootstrapPoolsOnly(
    Pool *pool, const REDAFastBufferPoolGrowthProperty *growth) {
    pool->domainTagPool =
        newPool(kDomainTagBufferBytes, 8, *growth, "char", "Domain tag buffer pool.");
    // ok carries the first failure through the rest: once it is false, no later pool is created
    // and the cleanup at the end runs once.
    bool ok = pool->domainTagPool != nullptr;
    if (ok && pool->transportInfoListMaxLength > 0) {
        // Eight bytes for each list entry, so a limit of 5 gives buffers of 40 bytes.
        pool->transportInfoPool = newPool(8 * pool->transportInfoListMaxLength, 4, *growth,
                                          "PRESTransportInfo", "Transport info list buffer pool.");
        ok = pool->transportInfoPool != nullptr;
    }
    // Zero switches the pool off and leaves its pointer null, and the token reader is then handed
    // a null pool.
    if (ok && pool->identityTokenLength != 0) {
        pool->identityTokenPool = newPool(kDataHolderBufferBytes, 8, *growth, "PRESDataHolder",
                                          "Identity token buffer pool.");
        ok = pool->identityTokenPool != nullptr;
    }
    if (ok && pool->permissionsTokenLength != 0) {
        pool->permissionsTokenPool = newPool(kDataHolderBufferBytes, 8, *growth, "PRESDataHolder",
                                             "Permission token buffer pool.");
        ok = pool->permissionsTokenPool != nullptr;
    }
    if (!ok) {
        DISCBuiltinTopicParticipantDataPool_finalizeBootstrapPoolsOnly(pool);
        return 0;
    }
    return 1;
}

// Works on a half-built set and can be called again, since missing pools are skipped and deleted
// ones are reset to null. Buffers should be returned before this, because it ends the pools they
// belong to.
void DISCBuiltinTopicParticipantDataPool_finalizeBootstrapPoolsOnly(Pool *pool) {
    REDAFastBufferPool **pools[] = {&pool->domainTagPool, &pool->transportInfoPool,
                                    &pool->identityTokenPool, &pool->permissionsTokenPool};
    for (REDAFastBufferPool **p : pools) {
        if (*p != nullptr) {
            REDAFastBufferPool_delete(*p);
            *p = nullptr;
        }
    }
}

} // extern "C"

extern "C" {

// Takes and returns an absolute offset, not a size, so the results can be chained. Its conditions
// follow serializeParameters line by line; a field counted differently here would make the
// announced size wrong.
uint32_t DISCBuiltinTopicParticipantBootstrapDataPlugin_getBootstrapOnlySerializedSampleSize(
    void *, uint32_t currentAlignment, const Sample *sample) {
    const PRESParticipantParameter &p = *sample->parameter;
    uint32_t offset = currentAlignment;
    // Each parameter is aligned, then takes a 4 byte header and its value. From offset 0 a 4 byte
    // domain id ends at 8. Padding after a value is counted by the next parameter or by the end
    // marker.
    auto add = [&offset](uint32_t valueBytes) { offset += pad4(offset) + 4 + valueBytes; };
    // A CDR string is a 4 byte length, the characters and a terminating zero: "abc" takes 4 + 3 +
    // 1 = 8.
    auto stringBytes = [](const char *text) {
        return 4u + static_cast<uint32_t>(std::strlen(text)) + 1u;
    };
    if (p.domainId != -1) {
        add(4);
    }
    if (p.domainTag != nullptr && p.domainTag[0] != '\0') {
        add(stringBytes(p.domainTag));
    }
    // Added without a condition, like the lease below, because the serializer sends both in every
    // sample.
    add(DISCBuiltin_getProductVersionMaxSizeSerialized(0));
    add(8); // lease
    if (p.transportInfoSeq.length != 0 && p.transportInfoSeq.buffer != nullptr) {
        add(DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(0, p.transportInfoSeq.length));
    }
    if (p.serviceQosPolicy.kind != 0) {
        add(DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(0));
    }
    const PRESParticipantSecurityProtectionInfo &info = p.participantSecurityProtectionInfo;
    if (info.bitmask != 0 || info.pluginBitmask != 0) {
        add(8);
    }
    if (DISCBuiltinTopicParticipantData_isSecure(sample) != 0) {
        const PRESParticipantSecurityTokens &tokens = p.participantSecurityTokens;
        const PRESParticipantSecurityAlgorithmInfo &a = p.participantSecurityAlgorithmInfo;
        add(DISCBuiltin_getDataHolderSerializedSize(&tokens.identityToken));
        if (!isEmptyHolder(tokens.permissionsToken)) {
            add(DISCBuiltin_getDataHolderSerializedSize(&tokens.permissionsToken));
        }
        // The same constants as in the serializer and in applyAssumedAlgorithms: a group that is
        // left out of the stream must not be counted.
        if (!equalMasks(signatureGroup(a), {7, 4, 5, 4})) {
            add(DISCBuiltin_getSignatureAlgorithmsSerializedSize(&a));
        }
        if (!equalMasks(keyGroup(a), {3, 2})) {
            add(DISCBuiltin_getKeyEstablishmentAlgorithmsSerializedSize(&a));
        }
        if (!equalMasks(cipherGroup(a), {3, 2, 2, 2})) {
            add(DISCBuiltin_getParticipantCipherAlgorithmsSerializedSize(&a));
        }
    }
    if (p.vendorSecurityProtectionInfo.nonDerivedBitmask != 0) {
        add(4);
    }
    return offset;
}

// Chains the GUID, bootstrap and common parts through one running offset, because the padding of
// each part depends on where the previous one ended. The encapsulation header is not included.
uint32_t DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleSize(
    void *endpointData, uint32_t currentAlignment, const Sample *sample) {
    uint32_t offset = participantGuidSize(endpointData, sample, currentAlignment);
    offset = DISCBuiltinTopicParticipantBootstrapDataPlugin_getBootstrapOnlySerializedSampleSize(
        endpointData, offset, sample);
    offset = DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedSampleSize(
        endpointData, offset, sample,
        DISCBuiltinTopicParticipantData_hasRtpsInitialPeer(endpointData));
    offset += pad4(offset) + 4; // sentinel
    // The helpers return absolute offsets, so the start is subtracted only here, once.
    return offset - currentAlignment;
}

} // extern "C"
