/* disc/disc_builtinSecurity.h: the security information of secure
 * participants and endpoints: protection infos, the vendor protection info
 * and the algorithm masks, with their print forms.
 *
 * Every member is a u32 mask in the stream's order. The algorithm values
 * leave out trailing members equal to their defaults, and a reader takes as
 * many members as the parameter length holds; members not read keep their
 * values. */
#ifndef disc_builtinSecurity_h
#define disc_builtinSecurity_h
#include "disc/disc_builtin.h"
#include "pres/pres_identity.h"
#include "pres/pres_participantUtility.h"
PAVO_BEGIN_C_DECLS

/* Defaults of the trailing members. */
#define DISC_TRUST_CHAIN_REQUIRED_DEFAULT 4u
#define DISC_MESSAGE_AUTHENTICATION_SUPPORTED_DEFAULT 5u
#define DISC_MESSAGE_AUTHENTICATION_REQUIRED_DEFAULT 4u
#define DISC_SHARED_SECRET_REQUIRED_DEFAULT 2u
#define DISC_SYMMETRIC_CIPHER_USED_DEFAULT 2u

/* bitmask, pluginBitmask; both required on reading. */
DISC_DECLARE_SERIALIZE(ParticipantSecurityProtectionInfo, struct PRESParticipantSecurityAttributes);
DISC_DECLARE_DESERIALIZE(ParticipantSecurityProtectionInfo,
                         struct PRESParticipantSecurityAttributes);
DISC_DECLARE_PRINT(ParticipantSecurityProtectionInfo, struct PRESParticipantSecurityAttributes);
DISC_DECLARE_SERIALIZE(EndpointSecurityProtectionInfo, struct PRESEndpointSecurity);
PAVO_EXPORT int DISCBuiltin_deserializeEndpointSecurityProtectionInfo(
    void *endpointData, struct PRESEndpointSecurity *value, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeSample, void *endpointPluginQos);

/* The bitmask; reading sets the second word to 0. */
DISC_DECLARE_SERIALIZE(ParticipantSecurityVendorProtectionInfo,
                       struct PRESParticipantSecurityVendorProtectionInfo);
DISC_DECLARE_DESERIALIZE(ParticipantVendorSecurityProtectionInfo,
                         struct PRESParticipantSecurityVendorProtectionInfo);

/* pair is {supported, required}. required is left out when mayOmit is set
 * and it equals defaultRequired. */
PAVO_EXPORT int DISCBuiltin_serializeAlgorithmRequirements(struct MOXCdrStream *stream,
                                                           const uint32_t *pair,
                                                           uint32_t defaultRequired, int mayOmit);
/* Reads what *remaining (bytes of the parameter left) holds: nothing below
 * 4, supported below 8, else both (*bothRead set when given). */
PAVO_EXPORT int DISCBuiltin_deserializeAlgorithmRequirements(uint32_t *pair,
                                                             struct MOXCdrStream *stream,
                                                             int *bothRead, int32_t *remaining);

/* The digital signature, key establishment and symmetric cipher masks of the
 * record. */
/* The bytes each algorithm encoding writes (masks equal to the assumed
 * values at the end are left out). */
PAVO_EXPORT uint32_t DISCBuiltin_getSignatureAlgorithmsSerializedSize(
    const struct PRESParticipantSecurityAlgorithmInfo *value);
PAVO_EXPORT uint32_t DISCBuiltin_getKeyEstablishmentAlgorithmsSerializedSize(
    const struct PRESParticipantSecurityAlgorithmInfo *value);
PAVO_EXPORT uint32_t DISCBuiltin_getParticipantCipherAlgorithmsSerializedSize(
    const struct PRESParticipantSecurityAlgorithmInfo *value);
DISC_DECLARE_SERIALIZE(SignatureAlgorithms, struct PRESParticipantSecurityAlgorithmInfo);
DISC_DECLARE_SERIALIZE(KeyEstablishmentAlgorithms, struct PRESParticipantSecurityAlgorithmInfo);
DISC_DECLARE_SERIALIZE(ParticipantCipherAlgorithms, struct PRESParticipantSecurityAlgorithmInfo);
PAVO_EXPORT int
DISCBuiltin_deserializeSignatureAlgorithms(struct PRESParticipantSecurityAlgorithmInfo *value,
                                           struct MOXCdrStream *stream, int32_t parameterLength);
PAVO_EXPORT int DISCBuiltin_deserializeKeyEstablishmentAlgorithms(
    struct PRESParticipantSecurityAlgorithmInfo *value, struct MOXCdrStream *stream,
    int32_t parameterLength);
PAVO_EXPORT int DISCBuiltin_deserializeParticipantCipherAlgorithms(
    struct PRESParticipantSecurityAlgorithmInfo *value, struct MOXCdrStream *stream,
    int32_t parameterLength);

DISC_DECLARE_PRINT(ParticipantSecurityAlgorithmInfo, struct PRESParticipantSecurityAlgorithmInfo);
DISC_DECLARE_PRINT(EndpointSecurityAlgorithmInfo, struct PRESEndpointSecurityAlgorithmInfo);

PAVO_END_C_DECLS
#endif
