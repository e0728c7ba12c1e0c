/* pres/pres_participant.h: the participant's operations that presentation
 * common stands on: the product version, the locator list policy, and the
 * encoded-size and batch-buffer-size rules over the participant's security
 * plugins and a writer's batch settings.
 *
 * The participant record here holds only the members these operations read;
 * the participant itself adds the rest of its record. */
#ifndef pres_participant_h
#define pres_participant_h
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESTypePluginEndpointInfo;

/* Four single-digit version numbers, major first. */
struct PRESProductVersion {
    uint8_t major;
    uint8_t minor;
    uint8_t release;
    uint8_t revision;
};

/* Parses "M", "M.m", "M.m.r" or "M.m.r.v" (each one character); 1, or 0 with
 * *version unchanged for a NULL or empty text or a misplaced separator. */
PAVO_EXPORT int PRESProductVersion_fromString(struct PRESProductVersion *version, const char *text);

/* The security plugins' operation table: slot k is word k. The plugins live
 * outside the library; a slot is cast to its type below before the call.
 * Every slot but 45 takes the participant first and the calling worker last. */
typedef void (*PRESParticipantSecurityOperation)(void);
#define PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE 0
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_TOKEN 1
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN 3
#define PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_IDENTITY_CREDENTIAL_TOKEN 10
#define PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE 12
#define PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS 14
#define PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE 41
#define PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE 42
#define PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE 43
#define PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE 44
#define PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE 45
#define PRES_PARTICIPANT_SECURITY_OPERATION_COUNT 46

/* validateIdentityStatus: the identity is valid. */
#define PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID 0
/* validateIdentityStatus: the plugins cannot validate the identity status. */
#define PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_UNSUPPORTED 6

struct PRESParticipant;
struct PRESDataHolder;
struct PRESParticipantTrustedState;
struct REDABuffer;
struct REDAFastBufferPool;
struct REDAWorker;
struct MOXNtpTime;

/* Slot 0: level 3, category "MOX:Auth" or "MOX:Crypto". */
typedef void (*PRESParticipantSecurityLogMessageFnc)(struct PRESParticipant *participant,
                                                     int32_t level, const char *category,
                                                     const char *functionName, const char *message,
                                                     struct REDAWorker *worker);
/* Slots 1 and 3: give back the identity or the permissions token the plugins
 * filled; nonzero when returned. */
typedef int (*PRESParticipantSecurityReturnTokenFnc)(struct PRESParticipant *participant,
                                                     struct PRESDataHolder *token,
                                                     struct REDAWorker *worker);
/* Slot 10: nonzero when sample holds the current credential token. */
typedef int (*PRESParticipantSecurityCreateLocalIdentityCredentialTokenFnc)(
    struct PRESParticipant *participant, void *sample, void *localIdentityHandle,
    struct REDAFastBufferPool *dataHolderPool, int32_t newSample, struct REDAWorker *worker);
/* Slot 12: nonzero when accepted. */
typedef int (*PRESParticipantSecuritySetLocalTrustedStateFnc)(
    struct PRESParticipant *participant, void *localIdentityHandle,
    struct PRESParticipantTrustedState *trustedState, struct REDAWorker *worker);
/* Slot 14: PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID, _UNSUPPORTED, or
 * any other value for an identity that is not valid; expiration (may be NULL)
 * receives the identity's expiration time, {0, 0} with a nonzero result for a
 * revoked certificate. */
typedef int (*PRESParticipantSecurityValidateIdentityStatusFnc)(struct PRESParticipant *participant,
                                                                struct MOXNtpTime *expiration,
                                                                void *identityHandle,
                                                                struct REDAWorker *worker);
/* Slot 41: nonzero when decoded. */
typedef int (*PRESParticipantSecurityDecodeRtpsMessageFnc)(
    struct PRESParticipant *participant, int32_t *result, struct REDABuffer *encodedMessage,
    void *localCryptoHandle, void *remoteCryptoHandle, struct REDAWorker *worker);
/* Slot 42: nonzero when category and both handles are set. */
typedef int (*PRESParticipantSecurityPreprocessSecureSubmessageFnc)(
    struct PRESParticipant *participant, int32_t *category, void **handleA, void **handleB,
    struct REDABuffer *encodedSubmessage, void *localCryptoHandle, void *remoteCryptoHandle,
    struct REDAWorker *worker);
/* Slots 43 (handles B then A) and 44 (handles A then B): nonzero when decoded. */
typedef int (*PRESParticipantSecurityDecodeSubmessageFnc)(struct PRESParticipant *participant,
                                                          int32_t *result,
                                                          struct REDABuffer *encodedSubmessage,
                                                          void *firstHandle, void *secondHandle,
                                                          struct REDAWorker *worker);
/* Slot 45: the size of a serialized payload of size bytes once encoded. */
typedef uint32_t (*PRESParticipantSecurityEncodedPayloadSizeFnc)(
    struct PRESParticipant *participant, uint32_t size, void *param);

/* The security plugins' record (17 words); word 0 is their operation table,
 * NULL without security plugins. */
struct PRESParticipantSecurityPlugins {
    const PRESParticipantSecurityOperation *operations;
    void *pluginWords[16];
};

/* The participant, as far as these operations read it. */
struct PRESParticipant {
    struct PRESParticipantSecurityPlugins securityPlugins;
};

/* The size of an encoded serialized sample: the larger of size and what the
 * security plugins make of it, each at most 0x7FFFFBFF, rounded up to 4 and
 * at most 0x7FFFFBFC. Without an encoding slot the size itself is encoded. */
PAVO_EXPORT uint32_t
PRESParticipant_getEncodedSerializedSampleSize(struct PRESParticipant *participant, uint32_t size);
/* The size of one batch buffer of a writer whose samples serialize to at
 * most alignedSampleSize octets (a multiple of 4): from the batch's maximum
 * data bytes, or from its maximum samples and the compression overhead when
 * the data bytes are unlimited; then aligned, and encoded when the writer
 * encodes its payloads. 0 when the compression overhead cannot be had
 * (logged) or the dimensions are inconsistent. */
PAVO_EXPORT int
PRESParticipant_calculateBatchBufferSize(struct PRESParticipant *participant,
                                         const struct PRESTypePluginEndpointInfo *endpointInfo,
                                         uint32_t alignedSampleSize);

PAVO_END_C_DECLS
#endif
