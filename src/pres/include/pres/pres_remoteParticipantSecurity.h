/* pres/pres_remoteParticipantSecurity.h: the remote participants' security
 * operations, the security channel and the registered-participant view that
 * the participant's security state, timed events and snapshot call. */
#ifndef pres_remoteParticipantSecurity_h
#define pres_remoteParticipantSecurity_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participant.h"
#include "pres/pres_securityChannel.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MIGInterceptorHandleNode;
struct REDABuffer;
struct REDACursor;
struct REDAFastBufferPool;
struct REDAWorker;

/* The security attributes of a built-in or user endpoint of the local
 * participant (protection: the attributes mask and the plugin attributes
 * mask; algorithm information: the two algorithm words; either may be
 * NULL, only the first two words of each are written); 1 or 0. */
PAVO_EXPORT int PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(
    struct PRESParticipant *participant, uint32_t *protection, uint32_t *algorithm,
    const char *topicName, uint32_t entityId, struct REDAWorker *worker);

/* What the access-control plugin decides of an endpoint: the attributes
 * mask (bit 31 valid, bit 0 read protected, bit 1 write protected), the
 * plugin attributes mask, a plugin-owned pointer and two algorithm words;
 * all 0 without authentication. Released with
 * PRESParticipant_returnEndpointSecAttributes. */
struct PRESEndpointSecAttributes {
    uint32_t bitmask;
    uint32_t pluginBitmask;
    void *pluginData;
    uint32_t algorithm[2];
};
/* Topic attributes: read, write, discovery and liveliness protected (four
 * bytes, all 0 without authentication). 1 or 0. */
PAVO_EXPORT int PRESParticipant_getTopicSecAttributes(struct PRESParticipant *participant,
                                                      unsigned char *attributes,
                                                      const char *topicName,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_getEndpointSecAttributes(struct PRESParticipant *participant,
                                                         struct PRESEndpointSecAttributes *out,
                                                         const char *topicName, uint32_t entityId,
                                                         struct REDAWorker *worker);
/* kindCode: 2 writer, 1 reader, 0 unknown. */
PAVO_EXPORT int
PRESParticipant_returnEndpointSecAttributes(struct PRESParticipant *participant,
                                            struct PRESEndpointSecAttributes *attributes,
                                            int32_t kindCode, struct REDAWorker *worker);
/* masks[0]: the requested mask, or the remote participant's default for
 * user endpoints when it is 0 or 0xFFFFFFFF; masks[1]: the remote
 * symmetric-cipher supported mask. 1 or 0 (an unknown participant). */
PAVO_EXPORT int PRESParticipant_getRemoteEndpointSymmetricCipherMasks(
    struct PRESParticipant *participant, uint32_t *masks, uint32_t requestedMask,
    const uint32_t *remotePrefix, struct REDAWorker *worker);
/* The security messages of the participant generic message channel, each
 * with the message in the service's form (pres_psBuiltinChannel.h) and the
 * received sample: handshakes (class 1), authentication requests (2 and
 * 6), participant crypto tokens (3), key revision tokens (7) and identity
 * credential tokens (9). The dispatch does not look at their results.
 *
 * The sender is the participant of the sample info's publication handle
 * (handshakes and authentication requests, whose info also carries the
 * sample hash) or of the message identity. A message whose identity or
 * source endpoint names another participant than that sender, or whose
 * destination participant is not the local one, is dropped with a warning.
 * The class's data (messageData) is the plugins'. 1, or 0 when the message
 * could not be applied (logged). */
struct PRESSampleInfo;
struct PRESParticipantGenericMessage;
PAVO_EXPORT int PRESParticipant_processHandshake(
    struct PRESParticipant *participant, const struct PRESSampleInfo *sampleInfo,
    const struct PRESParticipantGenericMessage *message, void *sample, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_processAuthRequest(
    struct PRESParticipant *participant, const struct PRESSampleInfo *sampleInfo,
    const struct PRESParticipantGenericMessage *message, void *sample, struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_processParticipantCryptoTokens(struct PRESParticipant *participant,
                                               const struct PRESParticipantGenericMessage *message,
                                               void *sample, struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_processKeyRevisionInfoTokens(struct PRESParticipant *participant,
                                             const struct PRESParticipantGenericMessage *message,
                                             void *sample, struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_processIdentityCredentialToken(struct PRESParticipant *participant,
                                               const struct PRESParticipantGenericMessage *message,
                                               void *sample, struct REDAWorker *worker);
struct MIGInterceptorHandleNode;
/* An array already in *slot stays; a count of at most 2 takes the inline
 * storage (two nodes) when there is one, else count nodes are allocated
 * (freed with PRESInterceptorHandleState_releaseNodeArray). 1 or 0. */
PAVO_EXPORT int
PRESInterceptorHandleState_assertNodeArray(struct MIGInterceptorHandleNode **slot, uint32_t count,
                                           struct MIGInterceptorHandleNode *storage);
PAVO_EXPORT void
PRESInterceptorHandleState_releaseNodeArray(struct MIGInterceptorHandleNode **slot,
                                            struct MIGInterceptorHandleNode *storage);
/* Both sides have the vendor channel: one announces the writer bit and the
 * other the reader bit. */
PAVO_EXPORT int
PRESParticipant_getVendorBuiltinChannelPresence(struct PRESParticipant *participant,
                                                const struct PRESParticipantParameter *remote,
                                                uint32_t writerBit, uint32_t readerBit);
/* The remote and local vendor protection masks agree on the bits a|b|c; a
 * remote mask of 0 matches when the local non-derived mask has none. */
PAVO_EXPORT int PRESParticipant_checkVendorParticipantSecurityProtectionInfoChannelMatching(
    struct PRESParticipant *participant, const struct PRESParticipantParameter *remote,
    uint32_t bitA, uint32_t bitB, uint32_t bitC);

/* What the pub/sub service keeps of a local endpoint's security: its
 * endpoint attributes mask and its crypto handle (NULL: none). */
struct PRESLocalEndpointSecurityState {
    uint32_t attributesMask;
    void *cryptoHandle;
};
struct PRESInterceptorHandleState;
/* Checks the match of a local endpoint (localEntityId) and a remote one
 * against the permissions and registers the remote endpoint with the crypto
 * plugin into *remoteCryptoHandle (a match already holding one keeps it),
 * filling the interceptor node arrays of the match (matched endpoint,
 * matched participant, directed endpoint, directed participant) with
 * nodeCount nodes each. 1, or 0 with PRES_RETURN_NOT_FOUND when the remote
 * participant's security state is gone (on any failure a registered handle
 * is released again). */
PAVO_EXPORT int PRESParticipant_processMatchedRemoteEndpointSecurity(
    struct PRESParticipant *participant, int *failReason, void **remoteCryptoHandle,
    struct PRESInterceptorHandleState *state, uint32_t localEntityId,
    const struct MIGRtpsGuid *remoteGuid, const struct PRESLocalEndpointSecurityState *local,
    int registerAlways, uint32_t nodeCount, struct REDAWorker *worker);

/* A removed remote participant's identity, kept until the next key
 * regeneration so that its validity goes on being checked. The prefix is
 * the key (PRESRemoteParticipantRemovedIdentityInfo_compare). */
struct PRESRemoteParticipantRemovedIdentityInfo {
    uint32_t prefix[3];
    void *identityHandle;
    struct REDAWeakReference securityRecord;
};
/* Posts the identity event of a security record on the identity event
 * thread (cancel: replaces the pending one and ends without effect); 1 and
 * nothing done without that thread. */
PAVO_EXPORT int PRESParticipant_postIdentityEventWithParams(
    struct PRESParticipant *participant, const uint32_t *prefix,
    const struct REDAWeakReference *securityRecord, int32_t cancel, struct REDAWorker *worker);
/* Arms the identity event of a newly authorized state; a kept identity of
 * the same prefix is returned to the plugins and dropped first. 1 or 0. */
PAVO_EXPORT int PRESParticipant_updateIdentityEvent(struct PRESParticipant *participant,
                                                    const uint32_t *prefix,
                                                    const struct REDAWeakReference *securityRecord,
                                                    struct REDAWorker *worker);
/* Posts the removal of a security record to the participant's event
 * thread; on success the event owns the reference and *securityRecord is
 * unset. 1 or 0. */
PAVO_EXPORT int
PRESParticipant_postRemoveRemoteParticipantSecurityEvent(struct PRESParticipant *participant,
                                                         struct REDAWeakReference *securityRecord,
                                                         struct REDAWorker *worker);

/* The cursor stands on the security record (prefix, kind); exact 0 also
 * accepts the next record of the same prefix. */
PAVO_EXPORT int PRESParticipant_gotoRemoteParticipantSecurityRecord(struct REDACursor *cursor,
                                                                    const uint32_t *prefix,
                                                                    uint32_t kind, int exact,
                                                                    struct REDAWorker *worker);
/* State AUTHORIZATION_COMPLETED with an identity handle. */
PAVO_EXPORT int
PRESParticipant_isRemoteParticipantAuthenticatedWithCursor(struct REDACursor *cursor,
                                                           struct REDAWorker *worker);
/* An unset reference is success; the reference is unset after. */
PAVO_EXPORT int
PRESParticipant_removeRemoteParticipantSecurityRecord(struct PRESParticipant *participant,
                                                      struct REDAWeakReference *record,
                                                      struct REDAWorker *worker);
/* By key, exact: none is success. */
PAVO_EXPORT int
PRESParticipant_removeRemoteParticipantSecurityRecordWithKey(struct PRESParticipant *participant,
                                                             const uint32_t *prefix, uint32_t kind,
                                                             struct REDAWorker *worker);
/* "INVALID" for a value out of range. */
PAVO_EXPORT const char *PRESRemoteParticipantSecurityStatus_toString(int32_t status);
PAVO_EXPORT const char *PRESRemoteParticipantSecurityRecordKind_toString(int32_t kind);

/* The read-write area of a "remoteParticipantSecurity" record. */
struct PRESRemoteParticipantSecurityRW;
/* Exchanges the whole areas of two records but their selfReference (the
 * first area may be given open); 1 or 0. */
PAVO_EXPORT int PRESParticipant_swapSecurityStates(
    struct PRESParticipant *participant, struct PRESRemoteParticipantSecurityRW *firstArea,
    const struct REDAWeakReference *first, const struct REDAWeakReference *second,
    struct REDAWorker *worker);
/* A copy of the MAIN state; a participant without one reads as the default
 * state (AUTHENTICATION_UNINITIATED) with success. */
PAVO_EXPORT int
PRESParticipant_getRemoteParticipantSecurity(struct PRESParticipant *participant,
                                             struct PRESRemoteParticipantSecurityRW *state,
                                             const uint32_t *prefix, struct REDAWorker *worker);
PAVO_EXPORT int32_t PRESParticipant_getRemoteParticipantIdentityStatus(
    struct PRESParticipant *participant, const uint32_t *prefix, struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_isRemoteParticipantAuthenticated(struct PRESParticipant *participant,
                                                 const uint32_t *prefix, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_compareRemoteParticipantSecurityRO(const void *left,
                                                                   const void *right);
PAVO_EXPORT int PRESParticipant_compareRemoteParticipantSecurityRW(const void *left,
                                                                   const void *right);
PAVO_EXPORT void PRESParticipant_printRemoteParticipantSecurityKey(const void *value,
                                                                   const char *label, int indent);
PAVO_EXPORT void PRESParticipant_printRemoteParticipantSecurityRO(const void *value,
                                                                  const char *label, int indent);
PAVO_EXPORT void PRESParticipant_printRemoteParticipantSecurityRW(const void *value,
                                                                  const char *label, int indent);

/* PRES_RETURN_NOT_FOUND (in *failReason) for an unknown participant. */
PAVO_EXPORT int PRESParticipant_removeRemoteParticipant(struct PRESParticipant *participant,
                                                        int *failReason, const uint32_t *prefix,
                                                        struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipant_ignoreRemoteParticipantWithParams(struct PRESParticipant *participant,
                                                  const uint32_t *prefix, int32_t one,
                                                  struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_isRemoteParticipantSubjectNameAllowed(
    struct PRESParticipant *participant, void *identityHandle, struct REDAWorker *worker);
/* The discovery data of a remote participant rebuilt from its record: by
 * reference the parameter shares the record's buffers, else it copies into
 * the buffers it brings; withPartition also copies the partition list. */
PAVO_EXPORT int PRESParticipant_copyRemoteParticipantPropertyFromRw(
    struct PRESParticipant *participant, struct PRESParticipantParameter *parameter,
    const void *readWriteArea, int byReference, int withPartition, struct REDAWorker *worker);
/* One warning when the time since start (the system clock's) exceeds a
 * finite timeout; nothing without warnings or a timeout. */
PAVO_EXPORT void PRESRemoteParticipant_checkAuthenticationTimeBasedLogging(
    const struct MOXNtpTime *start, const struct MOXNtpTime *timeout, const uint32_t *prefix,
    struct REDAWorker *worker);
/* Makes an authorized remote participant a full member: its pending record
 * moved into "remoteParticipant", a re-authenticated state swapped in, its
 * lease refreshed, its built-in endpoints asserted, its crypto tokens sent
 * (authenticated only), its identity event armed and discovery told. The
 * table exclusive area is the caller's. 0 with PRES_RETURN_NOT_FOUND when
 * the participant disappeared or discovery refused it (then it is removed). */
PAVO_EXPORT int PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix,
    const struct REDAWeakReference *remoteParticipant, const struct PRESParticipantParameter *data,
    int authenticated, int reauthenticated, struct REDAWorker *worker);

/* ---- authentication and authorization ---- */

struct PRESSampleInfo;
struct PRESParticipantGenericMessage;
struct PRESTrustedState;
/* What the authentication plugin is told of the remote participant when it
 * validates its identity: the product version's first three bytes may come
 * from its "dds.participant.trust_plugins.compatibility_mode.version_id". */
struct PRESRemoteParticipantVersionInfo {
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
    uint16_t protocolVersion;
    int32_t domainId;
    const char *domainTag;
};
/* The local identity credential token to a remote participant whose
 * key-exchange reader just matched, when it was kept for that; 1 or 0. */
PAVO_EXPORT int PRESParticipant_writeParticipantCredentialTokenIfNeeded(
    struct PRESParticipant *participant, const uint32_t *remotePrefix, struct REDAWorker *worker);
/* The highest number of the local key-exchange writer the remote
 * participant's reader acknowledged; 0 with PRES_RETURN_NOT_FOUND without a
 * security state. */
PAVO_EXPORT int PRESParticipant_updateRemoteParticipantSecureVolatileAckState(
    struct PRESParticipant *participant, int *failReason, const uint32_t *remotePrefix,
    const struct REDASequenceNumber *acknowledged, struct REDAWorker *worker);
/* The outcome is the state's status. */
PAVO_EXPORT void PRESParticipant_authorizeRemoteParticipant(
    struct PRESParticipant *participant, struct PRESRemoteParticipantSecurityRW *state,
    const struct PRESParticipantParameter *data, const struct PRESTrustedState *signatureState,
    const uint32_t *prefix, struct REDAWorker *worker);
PAVO_EXPORT void
PRESParticipant_allowUnauthenticatedRemoteParticipant(struct PRESParticipant *participant,
                                                      int32_t *status, const uint32_t *prefix,
                                                      struct REDAWorker *worker);
/* Always 1; a refusal sets the state's status to AUTHORIZATION_FAILED. */
PAVO_EXPORT int PRESParticipant_checkUpdatedRemoteParticipantAccess(
    struct PRESParticipant *participant, struct PRESRemoteParticipantSecurityRW *state,
    const struct PRESParticipantParameter *data, const uint32_t *prefix, struct REDAWorker *worker);

/* ---- discovery sample signatures ---- */

struct PRESSampleSignature;
/* 1 to use a received participant announcement, 0 to drop it: its
 * signature (NULL: unsigned) against the remote participant's signature
 * state, the full or the bootstrap one by isFull. statusInfo goes into the
 * signed data; a repeat of a verified sample is recognised only with
 * statusInfo 0. */
PAVO_EXPORT int PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
    struct PRESParticipant *participant, const uint32_t *prefix,
    const struct PRESSampleSignature *signatureInfo, int32_t statusInfo,
    const struct MOXOsapiHash *sampleHash, int isFull, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_verifySignedDataWithRemoteSecurity(
    struct PRESParticipant *participant, const struct PRESRemoteParticipantSecurityRW *state,
    const uint32_t *prefix, const struct REDABuffer *data, const struct REDABuffer *signature,
    struct REDAWorker *worker);
/* For the outer library: 1 without authentication; with it, the plugin's
 * verdict for a participant whose authentication completed, else 0 (never
 * taken as verified without verifying). */
PAVO_EXPORT int PRESParticipant_verifyRemoteParticipantSignedDataI(
    struct PRESParticipant *participant, const uint32_t *prefix, const struct REDABuffer *data,
    const struct REDABuffer *signature, struct REDAWorker *worker);

/* Key revisions: the latest revision is the second half of the security
 * record's word 13, the active one the participant's activeKeyRevision.
 * Trigger: 1 when a regeneration was scheduled (0 with key regeneration
 * off). Create and send: the broadcast event's work, under the table
 * exclusive area. */
PAVO_EXPORT int PRESParticipant_createAndSendKeyRevision(struct PRESParticipant *participant,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_triggerKeyRegeneration(struct PRESParticipant *participant,
                                                       struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_sendLatestKeyRevision(struct PRESParticipant *participant,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_activateLatestKeyRevision(struct PRESParticipant *participant,
                                                          struct REDAWorker *worker);
/* firstUnacknowledged: the first number every remote key-exchange reader
 * still misses. */
PAVO_EXPORT int PRESParticipant_activateLatestKeyRevisionIfFullyAcked(
    struct PRESParticipant *participant, const struct REDASequenceNumber *firstUnacknowledged,
    struct REDAWorker *worker);
/* The sequence number of the latest key revision sample sent. */
PAVO_EXPORT void
PRESParticipant_getLatestKeyRevisionSequenceNumber(struct PRESParticipant *participant,
                                                   struct REDASequenceNumber *sn);

/* Posts the security channel write event for destinationRecord (for
 * classes 2 and 6 after the authentication request delay; a second post of
 * the same class and record replaces the pending one), or writes sample at
 * once without one: to destination when given, else to destinationPrefix,
 * through writeParams when given. generateMetadata numbers the sample
 * first. 1 or 0. */
PAVO_EXPORT int PRESParticipant_writeOrChangeWriteEvent(
    struct PRESParticipant *participant, struct PRESSecurityChannelWriteParams *writeParams,
    int32_t classId, const struct PRESSecurityChannelWriteParams *destination,
    const struct REDAWeakReference *destinationRecord, const uint32_t *destinationPrefix,
    void *sample, int32_t secondary, int32_t generateMetadata, int32_t cancel,
    struct REDAWorker *worker);

/* ---- registered remote participants ---- */

struct PRESRegisteredParticipantInfo {
    uint32_t prefix[3];
    const char *name;                                     /* NULL: none */
    const char *role;                                     /* NULL: none */
    const char *partitions;                               /* NULL: announced none */
    const struct PRESLocatorQosPolicy *unicastLocators;   /* NULL or empty: none */
    const struct PRESLocatorQosPolicy *multicastLocators; /* NULL or empty: none */
    const char *securityStatus;                           /* NULL without authentication */
    /* The caller's buffer for the partition text (no buffer: no partitions). */
    char *partitionBuffer;
    uint32_t partitionBufferSize;
};
/* PRES_RETURN_IGNORED for an ignored participant, PRES_RETURN_OK with info
 * filled, another code on failure. */
PAVO_EXPORT int PRESParticipant_getRegisteredRemoteParticipantInfo(
    struct PRESParticipant *participant, struct PRESRegisteredParticipantInfo *info,
    const void *key, const void *readWriteArea, struct REDAWorker *worker);

struct PRESParticipantParameter;
struct PRESProductVersion;
/* The first security state of a remote participant: with authentication a
 * "remoteParticipantSecurity" record of kind MAIN (REAUTHENTICATION when
 * reauthentication or fromAuthenticationRequest is set) referenced by
 * *securityRecord, its status decided from the local and remote security
 * settings and the authentication plugin (which may start a handshake);
 * without authentication nothing is done. *alreadyExisted becomes 1 (and
 * *securityRecord unset) when a state of that kind was there. 0 when no
 * state could be made (logged). */
PAVO_EXPORT int PRESParticipant_getRemoteParticipantInitialSecurityState(
    struct PRESParticipant *participant, struct REDAWeakReference *securityRecord,
    int *alreadyExisted, int fromAuthenticationRequest, int reauthentication,
    const struct REDAWeakReference *newRecord, const struct REDAWeakReference *regularRecord,
    const struct PRESParticipantParameter *parameter, const struct PRESTrustedState *signatureState,
    const uint32_t *prefix, const void *requestToken,
    const struct PRESProductVersion *productVersion, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
