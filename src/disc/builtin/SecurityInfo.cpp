// Security information of secure participants and endpoints.
#include <algorithm>

#include "Encoding.hpp"
#include "disc/disc_builtinSecurity.h"
#include "log/DiscLog.h"

namespace {

using namespace pavo::disc;

void failedTo(const MOXLogMessage *head, const char *text) {
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, head, "%s", text);
}

bool writeMask(MOXCdrStream *s, uint32_t mask, const char *text) {
    if (writeU32(s, mask)) {
        return true;
    }
    failedTo(&MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, text);
    return false;
}
bool readMask(MOXCdrStream *s, uint32_t &mask, const char *text) {
    if (readU32(s, mask)) {
        return true;
    }
    failedTo(&MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, text);
    return false;
}

bool writeProtection(MOXCdrStream *s, uint32_t bitmask, uint32_t pluginBitmask) {
    if (!writeU32(s, bitmask)) {
        DISCLog_exception(&MOX_CDR_LOG_SERIALIZE_FAILURE_s, "bitmask");
        return false;
    }
    if (!writeU32(s, pluginBitmask)) {
        DISCLog_exception(&MOX_CDR_LOG_SERIALIZE_FAILURE_s, "pluginBitmask");
        return false;
    }
    return true;
}
bool readProtection(MOXCdrStream *s, uint32_t &bitmask, uint32_t &pluginBitmask) {
    if (!readU32(s, bitmask)) {
        DISCLog_exception(&MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "bitmask");
        return false;
    }
    if (!readU32(s, pluginBitmask)) {
        DISCLog_exception(&MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "pluginBitmask");
        return false;
    }
    return true;
}

constexpr const char *kCipherTexts[4] = {
    "Supported symmetric cipher algorithms.", "Used builtin endpoints symmetric cipher algorithm.",
    "Used key exchange builtin endpoints symmetric cipher algorithm.",
    "Used default user endpoints symmetric cipher algorithm."};

} // namespace

extern "C" {

int DISCBuiltin_serializeParticipantSecurityProtectionInfo(
    DISC_SERIALIZE_VALUE(PRESParticipantSecurityAttributes)) {
    return writeProtection(stream, value->bitmask, value->pluginBitmask);
}
int DISCBuiltin_deserializeParticipantSecurityProtectionInfo(
    PRESParticipantSecurityAttributes *value, MOXCdrStream *stream) {
    return readProtection(stream, value->bitmask, value->pluginBitmask);
}
void DISCBuiltin_printParticipantSecurityProtectionInfo(
    const PRESParticipantSecurityAttributes *value, const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printMask(value->bitmask, "bitmask", indent + 1);
    printMask(value->pluginBitmask, "pluginBitmask", indent + 1);
}
int DISCBuiltin_serializeEndpointSecurityProtectionInfo(
    DISC_SERIALIZE_VALUE(PRESEndpointSecurity)) {
    return writeProtection(stream, value->bitmask, value->pluginBitmask);
}
int DISCBuiltin_deserializeEndpointSecurityProtectionInfo(void *, PRESEndpointSecurity *value,
                                                          MOXCdrStream *stream, int, int, void *) {
    return readProtection(stream, value->bitmask, value->pluginBitmask);
}

int DISCBuiltin_serializeParticipantSecurityVendorProtectionInfo(
    DISC_SERIALIZE_VALUE(PRESParticipantSecurityVendorProtectionInfo)) {
    return writeMask(stream, value->bitmask,
                     "Participant vendor security protection info bitmask.");
}
int DISCBuiltin_deserializeParticipantVendorSecurityProtectionInfo(
    PRESParticipantSecurityVendorProtectionInfo *value, MOXCdrStream *stream) {
    if (!readMask(stream, value->bitmask,
                  "Participant vendor security protection info bitmask.\n")) {
        return 0;
    }
    value->nonDerivedBitmask = 0;
    return 1;
}

int DISCBuiltin_serializeAlgorithmRequirements(MOXCdrStream *stream, const uint32_t *pair,
                                               uint32_t defaultRequired, int mayOmit) {
    if (!writeMask(stream, pair[0], "Supported algorithms.")) {
        return 0;
    }
    if (mayOmit != 0 && pair[1] == defaultRequired) {
        return 1;
    }
    return writeMask(stream, pair[1], "Required algorithms.");
}
int DISCBuiltin_deserializeAlgorithmRequirements(uint32_t *pair, MOXCdrStream *stream,
                                                 int *bothRead, int32_t *remaining) {
    if (*remaining <= 3) {
        return 1;
    }
    if (!readMask(stream, pair[0], "Supported algorithms.")) {
        return 0;
    }
    *remaining -= 4;
    if (*remaining <= 3) {
        return 1;
    }
    if (!readMask(stream, pair[1], "Required algorithms.")) {
        return 0;
    }
    *remaining -= 4;
    if (bothRead != nullptr) {
        *bothRead = 1;
    }
    return 1;
}

uint32_t DISCBuiltin_getSignatureAlgorithmsSerializedSize(
    const PRESParticipantSecurityAlgorithmInfo *value) {
    const uint32_t *trustChain = &value->trustChainSupportedMask;
    const uint32_t *messageAuth = &value->messageAuthenticationSupportedMask;
    const bool authDefault = messageAuth[0] == DISC_MESSAGE_AUTHENTICATION_SUPPORTED_DEFAULT &&
                             messageAuth[1] == DISC_MESSAGE_AUTHENTICATION_REQUIRED_DEFAULT;
    uint32_t size = authDefault && trustChain[1] == DISC_TRUST_CHAIN_REQUIRED_DEFAULT ? 4 : 8;
    if (!authDefault) {
        size += messageAuth[1] == DISC_MESSAGE_AUTHENTICATION_REQUIRED_DEFAULT ? 4 : 8;
    }
    return size;
}
uint32_t DISCBuiltin_getKeyEstablishmentAlgorithmsSerializedSize(
    const PRESParticipantSecurityAlgorithmInfo *value) {
    return value->sharedSecretRequiredMask == DISC_SHARED_SECRET_REQUIRED_DEFAULT ? 4 : 8;
}
uint32_t DISCBuiltin_getParticipantCipherAlgorithmsSerializedSize(
    const PRESParticipantSecurityAlgorithmInfo *value) {
    const uint32_t masks[4] = {
        value->symmetricCipherSupportedMask, value->builtinEndpointsRequiredMask,
        value->builtinKeyExchangeEndpointsRequiredMask, value->userEndpointsDefaultRequiredMask};
    uint32_t count = 4;
    while (count > 1 && masks[count - 1] == DISC_SYMMETRIC_CIPHER_USED_DEFAULT) {
        --count;
    }
    return 4 * count;
}

int DISCBuiltin_serializeSignatureAlgorithms(
    DISC_SERIALIZE_VALUE(PRESParticipantSecurityAlgorithmInfo)) {
    const uint32_t *trustChain = &value->trustChainSupportedMask;
    const uint32_t *messageAuth = &value->messageAuthenticationSupportedMask;
    const bool authDefault = messageAuth[0] == DISC_MESSAGE_AUTHENTICATION_SUPPORTED_DEFAULT &&
                             messageAuth[1] == DISC_MESSAGE_AUTHENTICATION_REQUIRED_DEFAULT;
    if (DISCBuiltin_serializeAlgorithmRequirements(
            stream, trustChain, DISC_TRUST_CHAIN_REQUIRED_DEFAULT, authDefault ? 1 : 0) == 0) {
        failedTo(&MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "Trust chain algorithm requirements.");
        return 0;
    }
    if (authDefault) {
        return 1;
    }
    if (DISCBuiltin_serializeAlgorithmRequirements(
            stream, messageAuth, DISC_MESSAGE_AUTHENTICATION_REQUIRED_DEFAULT, 1) == 0) {
        failedTo(&MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                 "Message authentication algorithm requirements.");
        return 0;
    }
    return 1;
}
int DISCBuiltin_deserializeSignatureAlgorithms(PRESParticipantSecurityAlgorithmInfo *value,
                                               MOXCdrStream *stream, int32_t parameterLength) {
    int bothRead = 0;
    int32_t remaining = parameterLength;
    if (DISCBuiltin_deserializeAlgorithmRequirements(&value->trustChainSupportedMask, stream,
                                                     &bothRead, &remaining) == 0) {
        failedTo(&MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "Trust chain algorithm requirements.\n");
        return 0;
    }
    if (bothRead == 0) {
        return 1;
    }
    if (DISCBuiltin_deserializeAlgorithmRequirements(&value->messageAuthenticationSupportedMask,
                                                     stream, nullptr, &remaining) == 0) {
        failedTo(&MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                 "Message authentication algorithm requirements.\n");
        return 0;
    }
    return 1;
}

int DISCBuiltin_serializeKeyEstablishmentAlgorithms(
    DISC_SERIALIZE_VALUE(PRESParticipantSecurityAlgorithmInfo)) {
    if (DISCBuiltin_serializeAlgorithmRequirements(stream, &value->sharedSecretSupportedMask,
                                                   DISC_SHARED_SECRET_REQUIRED_DEFAULT, 1) == 0) {
        failedTo(&MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "Shared secret algorithm requirements.");
        return 0;
    }
    return 1;
}
int DISCBuiltin_deserializeKeyEstablishmentAlgorithms(PRESParticipantSecurityAlgorithmInfo *value,
                                                      MOXCdrStream *stream,
                                                      int32_t parameterLength) {
    int32_t remaining = parameterLength;
    if (DISCBuiltin_deserializeAlgorithmRequirements(&value->sharedSecretSupportedMask, stream,
                                                     nullptr, &remaining) == 0) {
        failedTo(&MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "Shared secret algorithm requirements.");
        return 0;
    }
    return 1;
}

int DISCBuiltin_serializeParticipantCipherAlgorithms(
    DISC_SERIALIZE_VALUE(PRESParticipantSecurityAlgorithmInfo)) {
    const uint32_t masks[4] = {
        value->symmetricCipherSupportedMask, value->builtinEndpointsRequiredMask,
        value->builtinKeyExchangeEndpointsRequiredMask, value->userEndpointsDefaultRequiredMask};
    int count = 4;
    while (count > 1 && masks[count - 1] == DISC_SYMMETRIC_CIPHER_USED_DEFAULT) {
        --count;
    }
    for (int i = 0; i < count; ++i) {
        if (!writeMask(stream, masks[i], kCipherTexts[i])) {
            return 0;
        }
    }
    return 1;
}
int DISCBuiltin_deserializeParticipantCipherAlgorithms(PRESParticipantSecurityAlgorithmInfo *value,
                                                       MOXCdrStream *stream,
                                                       int32_t parameterLength) {
    uint32_t *masks[4] = {
        &value->symmetricCipherSupportedMask, &value->builtinEndpointsRequiredMask,
        &value->builtinKeyExchangeEndpointsRequiredMask, &value->userEndpointsDefaultRequiredMask};
    const int32_t count = parameterLength < 0 ? 0 : std::min<int32_t>(parameterLength / 4, 4);
    for (int32_t i = 0; i < count; ++i) {
        if (!readMask(stream, *masks[i], kCipherTexts[i])) {
            return 0;
        }
    }
    return 1;
}

void DISCBuiltin_printParticipantSecurityAlgorithmInfo(
    const PRESParticipantSecurityAlgorithmInfo *value, const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    const int inner = indent + 2;
    MOXCdrType_printPreamble(value, "digitalSignature", indent + 1);
    printMask(value->trustChainSupportedMask, "trustChain.supportedMask", inner);
    printMask(value->trustChainRequiredMask, "trustChain.requiredMask", inner);
    printMask(value->messageAuthenticationSupportedMask, "messageAuth.supportedMask", inner);
    printMask(value->messageAuthenticationRequiredMask, "messageAuth.requiredMask", inner);
    MOXCdrType_printPreamble(value, "keyEstablishment", indent + 1);
    printMask(value->sharedSecretSupportedMask, "sharedSecret.supportedMask", inner);
    printMask(value->sharedSecretRequiredMask, "sharedSecret.requiredMask", inner);
    MOXCdrType_printPreamble(value, "symmetricCipher", indent + 1);
    printMask(value->symmetricCipherSupportedMask, "supportedMask", inner);
    printMask(value->builtinEndpointsRequiredMask, "builtinEndpointsRequiredMask", inner);
    printMask(value->builtinKeyExchangeEndpointsRequiredMask,
              "builtinKeyExchangeEndpointsRequiredMask", inner);
    printMask(value->userEndpointsDefaultRequiredMask, "builtinKeyExchangeEndpointsRequiredMask",
              inner);
}
void DISCBuiltin_printEndpointSecurityAlgorithmInfo(const PRESEndpointSecurityAlgorithmInfo *value,
                                                    const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    MOXCdrType_printPreamble(value, "symmetricCipher", indent + 1);
    printU32(value->requiredMask, "requiredMask", indent + 2);
}

} // extern "C"
