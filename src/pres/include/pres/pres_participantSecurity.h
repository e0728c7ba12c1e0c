/* pres/pres_participantSecurity.h: the participant's security state (its
 * flags, the trusted state the plugins sign, identity re-validation, the
 * credential token, the decode hook), its timed events, the session nonce
 * and epoch, and its own discovery data, the registered-participant
 * snapshot and table printing. Every operation that takes a worker takes it
 * last. */
#ifndef pres_participantSecurity_h
#define pres_participantSecurity_h
#include "event/event_generator.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_participant.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDABuffer;
struct REDAWorker;

/* What the plugins sign of the participant. */
struct PRESParticipantTrustedState {
    uint64_t sessionEpoch;
    int32_t sessionNonce;
    unsigned char digest[16]; /* MD5 of the serialized discovery data */
    unsigned char flags[2];
};

/* Security channel message classes. */
#define PRES_SECURITY_CHANNEL_CLASS_AUTH 1
#define PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST_VENDOR 2
#define PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS 3
#define PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS 4
#define PRES_SECURITY_CHANNEL_CLASS_DATAREADER_CRYPTO_TOKENS 5
#define PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST 6
#define PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION 7
#define PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION_TOKENS 8
#define PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN 9
/* The class's name, "UNKNOWN" for one without. */
PAVO_EXPORT const char *PRESSecurityChannel_className(int32_t classId);
/* Notes that a reliable local writer protecting its payload exists: key
 * revisions then keep a history for its late joiners. */
PAVO_EXPORT void
PRESParticipant_noteReliablePayloadProtectedWriter(struct PRESParticipant *participant);

/* States of a remote participant's security record. */
#define PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED 0
#define PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED 1
#define PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS 2
#define PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_FAILED 3
#define PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED 4
#define PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED 5
#define PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_FAILED 6
#define PRES_REMOTE_PARTICIPANT_SECURITY_SUBJECT_NAME_REFUSED 7
#define PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED 8
/* Kinds of security records: a second state while a known participant
 * authenticates again, the current state, and the state of a removed
 * participant whose endpoints wait for removal. */
#define PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION 0
#define PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN 1
#define PRES_REMOTE_PARTICIPANT_SECURITY_KIND_PENDING_FOR_REMOVAL 2

/* Event storages (64 bytes each). */
struct PRESParticipantSecurityChannelWriteStorage {
    int32_t classId;
    struct REDAWeakReference remoteParticipant; /* remoteParticipant or pending table */
    int32_t secondary;                          /* 0: the current security record */
    int32_t resendPeriod;                       /* seconds */
    int32_t cancel;
};
#define PRES_PARTICIPANT_SECURITY_CHANNEL_WRITE_KEY_LENGTH                                         \
    (int)(sizeof(int32_t) + sizeof(int32_t) + sizeof(struct REDAWeakReference))
struct PRESParticipantAuthenticationCheckStorage {
    struct REDAWeakReference remoteParticipant;
    int32_t reauthentication;
    int32_t allowUnauthenticated;
};
#define PRES_PARTICIPANT_AUTHENTICATION_CHECK_KEY_LENGTH                                           \
    (int)(sizeof(struct REDAWeakReference) + sizeof(int32_t))
struct PRESParticipantIdentityEventStorage {
    struct REDAWeakReference securityRecord; /* null: check the removed identities */
    uint32_t prefix[3];
    struct PRESParticipant *participant;
    int32_t cancel;
};
#define PRES_PARTICIPANT_IDENTITY_EVENT_KEY_LENGTH (int)sizeof(struct REDAWeakReference)
struct PRESParticipantKeyRevisionAckStorage {
    unsigned char tag[8];
    int32_t cancel;
};
#define PRES_PARTICIPANT_KEY_REVISION_ACK_KEY_LENGTH 8

/* ---- accessors ---- */

PAVO_EXPORT int PRESParticipant_isAuthenticationEnabled(const struct PRESParticipant *participant);
PAVO_EXPORT int PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(
    struct PRESParticipant *participant);
PAVO_EXPORT int PRESParticipant_isKeyRegenerationEnabled(const struct PRESParticipant *participant);
PAVO_EXPORT int
PRESParticipant_isParticipantDiscoveryStateless(const struct PRESParticipant *participant);
PAVO_EXPORT int PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(
    const struct PRESParticipant *participant);
PAVO_EXPORT int
PRESParticipant_isLegacyPresharedKeyProtectionEnforced(const struct PRESParticipant *participant);
PAVO_EXPORT int
PRESParticipant_areUnauthenticatedParticipantsAllowed(const struct PRESParticipant *participant);
PAVO_EXPORT int
PRESParticipant_isValidateIdentityStatusSupported(struct PRESParticipant *participant);
PAVO_EXPORT uint32_t
PRESParticipant_getBuiltinEndpointMask(const struct PRESParticipant *participant, int vendor);
PAVO_EXPORT int32_t PRESParticipant_getSessionNonce(const struct PRESParticipant *participant);
PAVO_EXPORT void PRESParticipant_getSecurity(const struct PRESParticipant *participant,
                                             struct PRESParticipantSecurityPlugins *out);
PAVO_EXPORT struct PRESDataHolder *
PRESParticipant_getIdentityToken(struct PRESParticipant *participant);
PAVO_EXPORT struct PRESDataHolder *
PRESParticipant_getPermissionsToken(struct PRESParticipant *participant);
PAVO_EXPORT int
PRESParticipant_getUnicodeNormalizationKind(const struct PRESParticipant *participant);
PAVO_EXPORT int PRESParticipant_getCharacterEncodingKind(const struct PRESParticipant *participant);
PAVO_EXPORT int
PRESParticipant_isReceivedDiscoveryProtectionDisabled(const struct PRESParticipant *participant,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_sqlFilterSupportsEscapedCharacters(const struct PRESParticipant *participant,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_isSecureParticipantDiscoveryDisabled(const struct PRESParticipant *participant,
                                                     struct REDAWorker *worker);

/* ---- security operations: 1 or 0 ---- */

PAVO_EXPORT int PRESParticipant_updateTrustedState(struct PRESParticipant *participant,
                                                   struct REDAWorker *worker);
/* statusKind 0: the local credential changed; 1: identities' validity. */
PAVO_EXPORT int PRESParticipant_onSecureStatusChanged(struct PRESParticipant *participant,
                                                      void *identityHandle, int32_t statusKind,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_revalidateLocalParticipantsSecureStatus(struct PRESParticipant *participant,
                                                        struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_revalidateRemoteParticipantsSecureStatus(struct PRESParticipant *participant,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_propagateLocalCredentialToken(struct PRESParticipant *participant,
                                                              struct REDAWorker *worker);
/* The remote crypto handle is chosen only by sourcePrefix (the message's
 * source as the interpreter tracks it). *result is 0 on every failure. */
PAVO_EXPORT int PRESParticipant_decode(struct PRESParticipant *participant, int32_t *result,
                                       struct REDABuffer *encoded, int32_t wholeMessage,
                                       const uint32_t *sourcePrefix, struct REDAWorker *worker);

/* ---- timed events (handlers of MOXEventListener records) ---- */

#define PRES_PARTICIPANT_EVENT_HANDLER(name)                                                       \
    PAVO_EXPORT int name(const struct MOXEventListener *listener, struct MOXNtpTime *newTime,      \
                         struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now,               \
                         const struct MOXNtpTime *time, const struct MOXNtpTime *snooze,           \
                         void *storage, struct REDAWorker *worker)
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onInvokeInconsistentTopicListenerEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_notifyInconsistentTopicListenerEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_notifyInvalidLocalIdentityStatusAdvanceNoticeEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onSecurityChannelWriteEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onSecurityChannelBroadcastEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onCheckAuthenticationInProgressListenerEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onRemoveRemoteParticipantListenerEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onRemoveRemoteParticipantSecurityListenerEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onCheckKeyRevisionAckListenerEvent);
/* Tells discovery of a remote participant a received handshake message or
 * authentication request authorized (storage: its GUID prefix, then 1 when
 * no handshake was needed); refused, the participant is removed. */
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onRemoteParticipantAuthorizedEvent);
PRES_PARTICIPANT_EVENT_HANDLER(PRESParticipant_onSecurityIdentityEventListener);
#undef PRES_PARTICIPANT_EVENT_HANDLER
/* The facade's event generator. */
PAVO_EXPORT struct MOXEventGenerator *
PRESParticipant_getEventGenerator(const struct PRESParticipant *participant);
PAVO_EXPORT int PRESParticipant_hasRtpsInitialPeer(const struct PRESParticipant *participant);
PAVO_EXPORT void PRESParticipant_setHasRtpsInitialPeer(struct PRESParticipant *participant,
                                                       int flag);

/* ---- session nonce and epoch ---- */

PAVO_EXPORT int PRESParticipant_initializeZorvikSessionEpoch(struct PRESParticipant *participant);
/* One more, written to the state file when there is one; any thread. */
PAVO_EXPORT uint64_t PRESParticipant_increaseSessionEpoch(struct PRESParticipant *participant);

/* ---- discovery data, snapshot, printing ---- */

PAVO_EXPORT uint32_t PRESParticipant_setBitInVendorBuiltinEndpointMask(
    struct PRESParticipant *participant, int *alreadySet, uint32_t bit, int set);
PAVO_EXPORT void PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(
    struct PRESParticipant *participant, int *alreadySet, uint32_t objectId, int set);
/* Through the discovery forwarder into *buffer, which is replaced by a
 * larger one (tracked heap, not aligned) when its *capacity is too small;
 * *length receives the serialized length. 1 without a forwarder. */
PAVO_EXPORT int PRESParticipant_serializeParticipantBuiltinTopicData(
    struct PRESParticipant *participant, void **buffer, uint32_t *length, uint32_t *capacity,
    const struct MIGRtpsGuid *guid, const struct PRESParticipantParameter *parameter,
    int littleEndian, struct REDAWorker *worker);
/* text NULL: adds the length the text needs to *length. Else appends to
 * text, whose capacity *length is. A PRESFailReason. */
PAVO_EXPORT int PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(
    struct PRESParticipant *participant, char *text, uint32_t *length, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_printTable(struct PRESParticipant *participant,
                                           const char *tableName, struct REDAWorker *worker);

/* The discovery forwarder's function (the record's first word). */
struct PRESParticipantDiscoveryInformation {
    int32_t discoveryOptimization;
    uint32_t prefix[3];
    uint16_t vendorId;
    uint16_t protocolVersion;
};
typedef int (*PRESParticipantDiscoveryForwarderFnc)(
    const char *topicName, int32_t one, const struct MIGRtpsGuid *guid, uint32_t *size,
    void *buffer, const struct PRESParticipantParameter *parameter, uint8_t littleEndian,
    const struct PRESParticipantDiscoveryInformation *information);

PAVO_END_C_DECLS
#endif
