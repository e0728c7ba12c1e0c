/* pres/pres_participant.h: the presentation-layer participant: its record and
 * configuration, its creation and the calls that take it down, its property
 * storage, the security plugins' operation table, and the encoded-size and
 * batch-buffer-size rules over the security plugins and a writer's batch
 * settings. */
#ifndef pres_participant_h
#define pres_participant_h
#include "commend/commend_activeFacade.h"
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_common.h"
#include "pres/pres_condition.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_property.h"
#include "pres/pres_qos.h"
#include "pres/pres_sequence.h"
#include "reda/reda_managedSkiplist.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
#include <stdio.h>
PAVO_BEGIN_C_DECLS

struct PRESTypePluginEndpointInfo;

/* Four single-digit version numbers, major first. */
struct PRESProductVersion {
    uint8_t major;
    uint8_t minor;
    uint8_t release;
    uint8_t revision;
};

/* Parses "M", "M.m", "M.m.r" or "M.m.r.v" (each one digit); 1, or 0 with
 * *version unchanged for a NULL or empty text, a misplaced separator or a
 * number that is not a digit. */
PAVO_EXPORT int PRESProductVersion_fromString(struct PRESProductVersion *version, const char *text);

/* The security plugins' operation table: slot k is word k. The plugins live
 * outside the library; a slot is cast to its type below before the call.
 * Every slot but 45 takes the participant first and the calling worker last. */
typedef void (*PRESParticipantSecurityOperation)(void);
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE 0
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_TOKEN 1
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_HANDLE 2
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_TOKEN 3
#define PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_REMOTE_PARTICIPANT 4
#define PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE 5
#define PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY 6
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_HANDSHAKE_HANDLE 7
#define PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT 8
#define PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_PARTICIPANT 9
#define PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_IDENTITY_CREDENTIAL_TOKEN 10
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_SHARED_SECRET_HANDLE 11
#define PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE 12
#define PRES_PARTICIPANT_SECURITY_SLOT_CHECK_TRUSTED_STATE 13
#define PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS 14
#define PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA 17
#define PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME 18
#define PRES_PARTICIPANT_SECURITY_SLOT_GET_TOPIC_SECURITY_ATTRIBUTES 19
#define PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES 20
#define PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES 21
#define PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAREADER 22
#define PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAWRITER 23
#define PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAREADER 24
#define PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAWRITER 25
/* The same four slots by what they do with any endpoint crypto handle, a
 * local endpoint's or a match's: (participant, crypto handle, worker) ->
 * nonzero when done. The handle is released at once (unregister), or in two
 * stages: preunregister when the endpoint or match goes, unregister when its
 * record is finalized. */
#define PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER                                    \
    PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAREADER
#define PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAWRITER                                    \
    PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAWRITER
#define PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER                                       \
    PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAREADER
#define PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAWRITER                                       \
    PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAWRITER
#define PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAWRITER 26
#define PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAREADER 27
#define PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY 28
#define PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE 29
#define PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT 32
#define PRES_PARTICIPANT_SECURITY_SLOT_CHECK_LOCAL_ENDPOINT_MATCH 33
#define PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_PARTICIPANT_CRYPTO_TOKENS 34
/* (participant, security-channel sample, local crypto handle, remote crypto
 * handle, local GUID, remote GUID, worker) -> nonzero when the local
 * endpoint's tokens for that remote endpoint are in the sample. */
#define PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_ENDPOINT_CRYPTO_TOKENS 37
/* The protection of what goes out: a writer's or a reader's submessage, or
 * a whole RTPS message (39 and 40 being taken, the last two are further
 * on). */
#define PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE 38
/* (participant, remote crypto handle, local crypto handle, tokens sample,
 * worker) -> nonzero when set: a remote writer's tokens for a local reader,
 * a remote reader's for a local writer. */
#define PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAWRITER_CRYPTO_TOKENS 39
#define PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAREADER_CRYPTO_TOKENS 40
#define PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE 41
#define PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE 42
#define PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE 43
#define PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE 44
#define PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE 45
#define PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAREADER_SUBMESSAGE 46
#define PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE 47
#define PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION 51
#define PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_KEY_REVISION_TOKENS 52
#define PRES_PARTICIPANT_SECURITY_SLOT_ACTIVATE_LOCAL_KEY_REVISION 53
#define PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_CREDENTIAL_TOKEN 56
#define PRES_PARTICIPANT_SECURITY_OPERATION_COUNT 57

/* The plugins' validation and handshake results (DDS Security
 * ValidationResult_t). */
#define PRES_PARTICIPANT_SECURITY_VALIDATION_OK 0
#define PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED 1
#define PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE 4
#define PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE 5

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

/* Slot 5: level 3 error, 4 warning, 6 informational; category "MOX:Auth" or
 * "MOX:Crypto". */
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
/* Slots 22 to 25: nonzero when released. */
typedef int (*PRESParticipantSecurityUnregisterHandleFnc)(struct PRESParticipant *participant,
                                                          void *cryptoHandle,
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
/* Slot 37: nonzero when the tokens were written into the sample. */
typedef int (*PRESParticipantSecurityCreateLocalEndpointCryptoTokensFnc)(
    struct PRESParticipant *participant, void *sample, void *localCryptoHandle,
    void *remoteCryptoHandle, const struct MIGRtpsGuid *localGuid,
    const struct MIGRtpsGuid *remoteGuid, struct REDAWorker *worker);
/* Slots 38 and 46: (participant, output whose pointer is free space and whose
 * length is that space, the plain buffers and their count, the sender's
 * crypto handle, the receivers' crypto handles, worker); nonzero when
 * encoded. */
typedef int (*PRESParticipantSecurityEncodeSubmessageFnc)(
    struct PRESParticipant *participant, struct REDABuffer *output,
    const struct REDABuffer *buffers, int bufferCount, void *senderCryptoHandle,
    struct REDAInlineList *receiverCryptoHandles, struct REDAWorker *worker);
/* Slot 47: the same for a whole message, with the local participant's
 * crypto handle and the pre-shared-key flag. */
typedef int (*PRESParticipantSecurityEncodeRtpsMessageFnc)(
    struct PRESParticipant *participant, struct REDABuffer *output,
    const struct REDABuffer *buffers, int bufferCount, void *localParticipantCryptoHandle,
    struct REDAInlineList *receiverCryptoHandles, int preSharedKey, struct REDAWorker *worker);
/* Slot 45: the size of a serialized payload of size bytes once encoded. */
typedef uint32_t (*PRESParticipantSecurityEncodedPayloadSizeFnc)(
    struct PRESParticipant *participant, uint32_t size, void *param);

/* The security plugins' record (17 words); word 0 is their operation table,
 * NULL without security plugins. */
struct PRESParticipantSecurityPlugins {
    const PRESParticipantSecurityOperation *operations;
    void *pluginWords[16];
};

/* ---- the participant's configuration ---- */

/* Reported when a setting that needs the security plugins is given while
 * they are not enabled (its name prints as "UNKNOWN"). */
#define PRES_RETURN_SECURITY_DISABLED 0x020D101F

/* States of the participant record. */
#define PRES_PARTICIPANT_STATE_CREATED 0
#define PRES_PARTICIPANT_STATE_ENABLED 1
#define PRES_PARTICIPANT_STATE_WOKEN 2
#define PRES_PARTICIPANT_STATE_SHUT_DOWN 3

#define PRES_PARTICIPANT_TABLE_SETTING_COUNT 12
#define PRES_PARTICIPANT_TABLE_SETTING_STRING 0
#define PRES_PARTICIPANT_TABLE_SETTING_FLOW_CONTROLLER 1
#define PRES_PARTICIPANT_TABLE_SETTING_TYPE_OBJECT 2
#define PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TYPE 3
#define PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC 4
#define PRES_PARTICIPANT_TABLE_SETTING_TOPIC_TYPE 5
#define PRES_PARTICIPANT_TABLE_SETTING_CONTENT_FILTERED_TOPIC 6
#define PRES_PARTICIPANT_TABLE_SETTING_CONTENT_FILTER_TYPE 7
#define PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT 8
#define PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT_SECURITY 9
#define PRES_PARTICIPANT_TABLE_SETTING_IGNORED_ENTITY 10
#define PRES_PARTICIPANT_TABLE_SETTING_IGNORED_LOCATOR 11

/* Record allocation of one table: maximumCount -1 is unlimited, increment -1
 * the data layer's default growth. */
struct PRESParticipantTableAllocation {
    int32_t initialCount;
    int32_t maximumCount;
    int32_t increment;
    int32_t hashBucketCount;
};

/* Name and role name, each NULL or a 256-byte buffer owned by the holder. */
#define PRES_ENTITY_NAME_BUFFER_SIZE 256
struct PRESEntityNameQosPolicy {
    char *name;
    char *roleName;
};

struct PRESBinaryProperty {
    char *name;
    struct PRESSequenceOctet value;
    int32_t propagate;
};

struct PRESSequenceBinaryProperty {
    uint32_t maximum;
    uint32_t length;
    struct PRESBinaryProperty *properties;
};

/* A security token: class id, properties and binary properties. */
struct PRESDataHolder {
    char *classId;
    struct PRESSequenceProperty properties;
    struct PRESSequenceBinaryProperty binaryProperties;
};

struct PRESParticipantSecurityTokens {
    struct PRESDataHolder identityToken;
    struct PRESDataHolder permissionsToken;
};

#define PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT 4
struct PRESMulticastLocatorQosPolicy {
    int32_t count;
    struct MOXNetioLocator locators[PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT];
};

/* A sequence member the participant's own copy keeps empty. */
struct PRESParticipantParameterSequence {
    uint32_t maximum;
    uint32_t length;
    void *buffer;
};

/* The security algorithm masks a participant announces. */
struct PRESParticipantSecurityAlgorithmInfo {
    uint32_t trustChainSupportedMask;
    uint32_t trustChainRequiredMask;
    uint32_t messageAuthenticationSupportedMask;
    uint32_t messageAuthenticationRequiredMask;
    uint32_t sharedSecretSupportedMask;
    uint32_t sharedSecretRequiredMask;
    uint32_t symmetricCipherSupportedMask;
    uint32_t builtinEndpointsRequiredMask;
    uint32_t builtinKeyExchangeEndpointsRequiredMask;
    uint32_t userEndpointsDefaultRequiredMask;
};

struct PRESParticipantSecurityVendorProtectionInfo {
    uint32_t bitmask;
    uint32_t nonDerivedBitmask;
};

struct PRESParticipantSecurityProtectionInfo {
    uint32_t bitmask;
    uint32_t pluginBitmask;
};

/* What a participant announces of itself (the discovery data). The
 * members after partitionQosPolicy are the participant's own and travel in
 * no parameter. */
struct PRESParticipantParameter {
    uint16_t protocolVersion; /* major * 256 + minor */
    uint16_t vendorId;        /* first vendor octet in the high byte */
    struct MOXNtpTime leaseDuration;
    struct PRESProductVersion productVersion;
    uint32_t builtinEndpointMask;
    uint32_t builtinEndpointQosMask; /* bit 31: received */
    int32_t domainId;                /* -1: unknown */
    const char *domainTag;           /* NULL reads as "" */
    struct PRESTransportInfoSeq transportInfoSeq;
    struct MOXNtpTime reachabilityLeaseDuration;
    uint32_t vendorBuiltinEndpointMask;
    struct PRESParticipantSecurityTokens participantSecurityTokens;
    struct PRESParticipantSecurityProtectionInfo participantSecurityProtectionInfo;
    struct PRESParticipantSecurityVendorProtectionInfo vendorSecurityProtectionInfo;
    struct PRESServiceQosPolicy serviceQosPolicy;
    struct PRESParticipantSecurityAlgorithmInfo participantSecurityAlgorithmInfo;
    struct PRESLocatorQosPolicy metatrafficUnicastLocator;
    struct PRESMulticastLocatorQosPolicy metatrafficMulticastLocator;
    struct PRESLocatorQosPolicy defaultUnicastLocator;
    struct PRESMulticastLocatorQosPolicy defaultMulticastLocator;
    struct PRESSequenceOctet userDataQosPolicy;
    struct PRESPropertyQosPolicy propertyQosPolicy;
    struct PRESEntityNameQosPolicy participantName;
    struct PRESPartitionQosPolicy partitionQosPolicy; /* names joined by commas */
    struct PRESParticipantParameterSequence thirdSequence;
    int32_t remoteParticipantPurgeKind; /* 1: expired remote participants are removed */
};

/* The caller's configuration of a participant; the participant keeps a whole
 * copy. Its variable members take their buffers from the participant's pools. */
struct PRESParticipantProperty {
    int32_t passiveFacade; /* nonzero: no library threads, a plain database */
    struct PRESParticipantParameter parameter;
    struct MOXNtpTime remoteParticipantCheckPeriod;
    struct COMMENDActiveFacadeProperty facadeProperty;
    int32_t autoenableCreatedEntities;
    struct PRESParticipantTableAllocation tables[PRES_PARTICIPANT_TABLE_SETTING_COUNT];
    int32_t participantUserDataMax;
    int32_t topicDataMax;
    int32_t participantUserObjectSize;
    int32_t participantUserObjectAlignment;
    int32_t flowControllerUserObjectSize;
    int32_t flowControllerUserObjectAlignment;
    int32_t topicUserObjectSize;
    int32_t topicUserObjectAlignment;
    int32_t contentFilteredTopicUserObjectSize;
    int32_t contentFilteredTopicUserObjectAlignment;
    int32_t typeCodeMaxSerializedLength;
    int32_t typeObjectMaxSerializedLength;
    int32_t serializedTypeObjectDynamicAllocationThreshold;
    int32_t typeObjectMaxDeserializedLength; /* 0: no TypeObject factory */
    int32_t deserializedTypeObjectDynamicAllocationThreshold;
    int32_t contentFilterPropertyMaxLength;
    int32_t participantPropertyListMaxLength;
    int32_t participantPropertyStringMaxLength;
    int32_t transportInfoListMaxLength;
    int32_t securityPluginsLoaded;
    /* Bits 0 and 1 are OR-ed into the vendor builtin endpoint mask. */
    uint32_t additionalVendorBuiltinEndpoints;
    int32_t use530ShmemLocatorMatching;
    int32_t maxPartitionCumulativeCharacters; /* nonzero: a partition table */
    int32_t defaultPartitionMatchAll;
    int32_t allowNoPartition;
    /* Full "ignoredEntity" table: 0 refuses a new entry, 1 replaces the least
     * recently seen one. */
    int32_t ignoredEntityReplacementPolicy;
    /* The reader GUID of a directed write: 1 standard, 2 native byte order,
     * anything else automatic (the default). */
    int32_t directedWriteGuidKind;
};

/* The built-in default (thread-name prefix "#####", autoenable 1); every
 * buffer member is empty. */
PAVO_EXPORT void PRESParticipantProperty_getDefault(struct PRESParticipantProperty *property);

/* ---- the participant record ---- */

struct PRESService;
struct PRESParticipantListener;
struct PRESLocalParticipantConfigListener;
struct PRESRemoteParticipantPurgeListener;
struct PRESInstanceStateRequestService;
struct MOXCdrTypeObjectFactory;
struct MOXClock;
struct MOXOsapiSemaphore;
struct MOXOsapiThreadFactory;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAObjectPerWorker;
struct REDACursorPerWorker;
struct REDAWorkerFactory;

/* One {callback, data} pair; data is the participant. */
struct PRESParticipantEventListener {
    void *callback;
    void *data;
};

/* Called with data, the record's outer object and the worker when a record
 * that holds an outer object is finalized. */
typedef void (*PRESParticipantEntityFinalizeFnc)(void *data, void *userObject,
                                                 struct REDAWorker *worker);
struct PRESParticipantEntityFinalizePair {
    PRESParticipantEntityFinalizeFnc callback;
    void *data;
};
struct PRESEntityFinalizationListener {
    struct PRESParticipantEntityFinalizePair localTopic;
    struct PRESParticipantEntityFinalizePair contentFilteredTopic;
    struct PRESParticipantEntityFinalizePair flowController;
};

/* Settings the security set-up reads from the property list. */
struct PRESParticipantSecuritySettings {
    int32_t disableParticipantSecurityInfoValidation;
    int32_t disableSignatureValidation;
    int32_t keyRevisionMaxHistoryDepth;
    int32_t certificateExpirationAdvanceNoticeDuration; /* seconds */
    int32_t certificateExpirationAdvanceNoticeReminderPeriod;
    int32_t authenticationHandshakeResendPeriod;
    uint32_t maxRemovedParticipantsPerKeyRevision;
};

/* The participant's own security attributes, cached at enable. */
struct PRESParticipantSecurityAttributes {
    uint32_t bitmask;
    uint32_t pluginBitmask;
    int32_t isValid;
};

/* One built-in channel endpoint's security attributes. */
struct PRESParticipantBuiltinSecurityAttributes {
    uint32_t protection[2];
    uint32_t algorithm[10];
};
/* The entries of builtinChannelSecurity of the instance-state companion
 * endpoints (protection only, cached with the service request channel). */
#define PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_READER 6
#define PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_WRITER 7

/* The subject names the trust plugins accept: the property's text, a copy
 * cut into tokens, and the tokens ("char *" entries in strcmp order). */
struct PRESParticipantSubjectNameWhitelist {
    char *text;
    char *tokenCopy;
    struct REDAManagedSkiplist tokens;
    int32_t tokensInitialized;
    /* A property change rebuilds the members above under the participant's
     * exclusive area and this mutex; the identity thread, which holds no
     * area, reads them under the mutex alone. The participant name's
     * pointers change under it too (getRoleName has no worker). Nothing else
     * is taken while it is held. */
    struct MOXOsapiSemaphore *mutex;
};

struct PRESParticipantCursors {
    struct REDACursorPerWorker *string;
    struct REDACursorPerWorker *typeObject;
    struct REDACursorPerWorker *localType;
    struct REDACursorPerWorker *localTopic[2];
    struct REDACursorPerWorker *flowController;
    struct REDACursorPerWorker *contentFilteredTopic;
    struct REDACursorPerWorker *contentFilterType;
    struct REDACursorPerWorker *contentFilteredGroup;
    struct REDACursorPerWorker *topicType[2];
    struct REDACursorPerWorker *remoteParticipantSecurity[3];
    struct REDACursorPerWorker *remoteParticipant[2];
    struct REDACursorPerWorker *remoteParticipantPendingAuthentication;
    struct REDACursorPerWorker *ignoredEntity;
    struct REDACursorPerWorker *ignoredLocator;
    struct REDACursorPerWorker *topicSemaphore;
    struct REDACursorPerWorker *locatorRemoteParticipant;
};

/* The presentation-layer participant. state and preShutdownNotified are read
 * by event handlers on other threads while the shutdown calls write them:
 * both are accessed atomically, as is localParticipantConfigListener, which
 * the receive and event threads read while the plugin manager's shutdown
 * clears it. */
#define PRES_PARTICIPANT_LIVELINESS_WORD_IN_RECORD 0xFFFFFFFFFFFFFFFFull

struct PRESParticipant {
    int32_t state; /* PRES_PARTICIPANT_STATE_* */
    struct MIGRtpsGuid guid;
    struct PRESParticipant *entityParticipant; /* the record itself */
    struct PRESStatusCondition statusCondition;
    void *userObject; /* NULL when its size is 0 */
    struct PRESParticipantProperty property;
    struct PRESRemoteParticipantPurgeListener *remoteParticipantPurgeListener;
    struct PRESParticipantCursors cursors;
    struct REDAObjectPerWorker *semaphorePerWorker;
    struct PRESService *service;
    const struct PRESParticipantListener *listener;
    uint32_t listenerMask;
    struct PRESLocalParticipantConfigListener *localParticipantConfigListener;
    int32_t preShutdownNotified;
    void *database; /* a MOXEventActiveDatabase, or a plain REDADatabase (passive) */
    struct REDAWorkerFactory *workerFactory;
    void *facade; /* COMMENDActiveFacade or COMMENDPassiveFacade */
    struct MOXClock *clock;
    struct REDAExclusiveArea *exclusiveArea;
    struct REDAExclusiveArea *topicSemaphoreExclusiveArea;
    struct MOXNtpTime enableTime;
    struct MOXNtpTime livelinessPeriods[2];
    /* The last liveliness update: a time with seconds of 32 bits (all but
     * {0xFFFFFFFF, 0xFFFFFFFF}) is the word lastLivelinessUpdateWord,
     * seconds in the high half, stored without the mutex; any other time is
     * lastLivelinessUpdate under livelinessMutex, the word then holding
     * PRES_PARTICIPANT_LIVELINESS_WORD_IN_RECORD. Accessed atomically. */
    struct MOXNtpTime lastLivelinessUpdate;
    uint64_t lastLivelinessUpdateWord;
    struct MOXOsapiSemaphore *livelinessMutex;
    struct REDAFastBufferPool *userDataPool;
    struct REDAFastBufferPool *topicDataPool;
    struct REDAFastBufferPool *contentFilterPropertyPool;
    struct REDAFastBufferPool *propertyListPool;
    struct REDAFastBufferPool *participantNamePool;
    struct REDAFastBufferPool *sampleHashPool;
    struct REDAFastBufferPool *transportInfoPool;
    struct MOXCdrTypeObjectFactory *typeObjectFactory;
    char *typeObjectSerializationBuffer;
    struct PRESParticipantEventListener onInvokeInconsistentTopicListener;
    struct PRESParticipantEventListener notifyInconsistentTopicListener;
    struct PRESParticipantEventListener notifyInvalidLocalIdentityStatusAdvanceNotice;
    struct PRESParticipantEventListener onSecurityChannelWrite;
    struct PRESParticipantEventListener onSecurityChannelBroadcast;
    struct PRESParticipantEventListener onCheckAuthenticationInProgress;
    struct PRESParticipantEventListener onRemoveRemoteParticipant;
    struct PRESParticipantEventListener onRemoveRemoteParticipantSecurity;
    struct PRESParticipantEventListener onCheckKeyRevisionAck;
    struct PRESParticipantEventListener onRemoteParticipantAuthorized;
    struct MOXNtpTime authenticationTimeout;
    struct MOXNtpTime authenticationRequestTimeout;
    struct MOXNtpTime authenticationRequestDelay;
    struct MOXNtpTime maxKeyRedistributionDelay; /* -1 s: unlimited */
    struct PRESEntityFinalizationListener entityFinalizationListener;
    struct REDAInlineList ignoredParticipants; /* zero at creation */
    struct MOXOsapiThreadFactory *identityEventThreadFactory;
    int32_t postEnabled;
    void *livelinessChannel;
    void *locatorPingChannel;
    struct PRESParticipantSecurityPlugins securityPlugins;
    struct PRESParticipantSecurityAttributes securityAttributes;
    struct PRESEventThread *identityEventThread;
    struct PRESParticipantSecuritySettings securitySettings;
    struct REDAManagedSkiplist removedRemoteParticipantIdentities;
    int32_t removedIdentitiesInitialized;
    void *trustedStateBuffers[2];
    struct PRESParticipantSubjectNameWhitelist subjectNameWhitelist;
    FILE *signatureStateFile;
    int32_t sessionNonce;
    uint64_t sessionEpoch;
    int32_t statelessParticipantDiscovery;
    struct REDACursorPerWorker *partitionCursors[2];
    struct REDAWeakReference partitionWR;
    struct REDAExclusiveArea *recordExclusiveArea;
    uint32_t enabledVendorBuiltinEndpointMask;
    /* Crypto handles are released in two stages (read through
     * pavo::pres::participant::preunregisterEnabled); 0 until set. */
    int32_t securityPreunregisterEnabled;
    struct PRESInstanceStateRequestService *instanceStateRequestService;
    int32_t hasRtpsInitialPeer;
    int32_t topicCounter;
    void *securityChannel;
    /* The discovery plugin manager's forwarder of participant samples; its
     * first word is the function. Under the exclusive area. */
    void *participantBuiltinChannelDiscoveryForwarder;
    /* Serializes the epoch's increases; made at creation. */
    struct MOXOsapiSemaphore *sessionEpochMutex;
    /* Lengths and capacities of trustedStateBuffers (big-endian first). */
    uint32_t trustedStateLengths[2];
    uint32_t trustedStateCapacities[2];
    /* The built-in channels' security attributes, cached at enable. */
    struct PRESParticipantBuiltinSecurityAttributes builtinChannelSecurity[14];
    /* The local key revision that protects now (the latest one is in the
     * security record), and the sequence number of the last key revision
     * sample sent (high word in the upper half, 0 until one is sent); both
     * written by the key-revision operations and read by writers and the
     * acknowledgement path: accessed atomically. */
    uint32_t activeKeyRevision;
    uint64_t keyRevisionSampleSn;
    /* Set by every assertion of a writer, cleared by a refresh; accessed
     * atomically (relaxed). */
    int32_t livelinessAsserted;
    /* 1 once a reliable local writer that protects its payload was
     * created; accessed atomically (relaxed). */
    int32_t reliablePayloadProtectedWriter;
    /* "dds.participant.logging.time_based_logging.authentication.timeout":
     * authentications that take longer are warned about (infinite: off). */
    struct MOXNtpTime authenticationLoggingTimeout;
    /* The octets the security plugins add to a sample's message: always, for
     * a protected participant, otherwise (0 without security). */
    int32_t securityOverheadCommon;
    int32_t securityOverheadProtected;
    int32_t securityOverheadOther;
    /* Raised after every change of what a remote participant's ignore check
     * reads (the "ignoredEntity" and "ignoredLocator" tables, the subject
     * name whitelist), and of the local transport settings the transport
     * information check reads. A record remembers the values its last full
     * checks saw; accessed atomically. */
    uint64_t ignoreGeneration;
    uint64_t transportGeneration;
};

/* The participant's table names. */
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_STRING;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_TYPE_OBJECT;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_LOCAL_TYPE;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_FLOW_CONTROLLER;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDTOPIC;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTERTYPE;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDGROUP;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_TOPIC_TYPE;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_IGNORED_ENTITY;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR;
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_TOPIC_SEMAPHORE;
PAVO_EXPORT extern const char *const PRES_LOCATOR_REMOTE_PARTICIPANT_TABLE_NAME;

struct MOXNetioConfigurator;
struct COMMENDFacadeThreadListener;

/* Creates a participant (state 0). database is a MOXEventActiveDatabase
 * unless the property's passiveFacade is set, then a plain REDADatabase. A
 * NULL property takes the built-in default. The security record is copied
 * only when the property says security plugins are loaded. NULL (logged)
 * on failure, with everything made so far taken down again. */
PAVO_EXPORT struct PRESParticipant *PRESParticipant_new(
    const struct MIGRtpsGuid *guid, struct MOXNetioConfigurator *configurator,
    struct REDAWorkerFactory *workerFactory, void *database, struct MOXClock *clock,
    void *outerParticipant, struct REDAExclusiveArea *exclusiveArea,
    struct REDAExclusiveArea *topicSemaphoreExclusiveArea,
    struct REDAExclusiveArea *recordExclusiveArea,
    const struct COMMENDFacadeThreadListener *facadeThreadListener,
    const struct PRESEntityFinalizationListener *entityFinalizationListener,
    const struct PRESParticipantProperty *property, const struct PRESParticipantListener *listener,
    uint32_t listenerMask, const struct PRESParticipantSecurityPlugins *securityPlugins,
    struct MOXOsapiThreadFactory *receiveThreadFactory,
    struct MOXOsapiThreadFactory *eventThreadFactory,
    struct MOXOsapiThreadFactory *dispatcherThreadFactory, struct REDAWorker *worker);

/* The four calls that take a participant down, in this order; none refuses
 * to run because of the state. */
/* Tells the config listener once (onBeforeLocalParticipantDeleted). 0 when
 * the exclusive area cannot be entered. */
PAVO_EXPORT int PRESParticipant_preShutdown(struct PRESParticipant *participant,
                                            struct REDAWorker *worker);
/* Stops the threaded facade's threads and the identity event thread; state 2.
 * The fail reason stays PRES_RETURN_ERROR: callers look at the result. */
PAVO_EXPORT int PRESParticipant_preShutdownWakeup(struct PRESParticipant *participant,
                                                  int *failReason, struct REDAWorker *worker);
/* Removes every table; fails with PRES_RETURN_ENTITY_NOT_EMPTY while local
 * topics or flow controllers remain. Calls onAfterLocalParticipantDeleted
 * whatever the result. state 3 on success. */
PAVO_EXPORT int PRESParticipant_shutdown(struct PRESParticipant *participant, int *failReason,
                                         struct REDAWorker *worker);
/* Frees what creation made (absent members are skipped) and the record. No
 * other thread may use the participant any more. */
PAVO_EXPORT int PRESParticipant_delete(struct PRESParticipant *participant, int *failReason,
                                       struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_destroyAllEntities(struct PRESParticipant *participant,
                                                   int *failReason, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_destroyCustomFlowControllers(struct PRESParticipant *participant,
                                                             int *failReason,
                                                             struct REDAWorker *worker);
/* Only in state 1: the pub/sub service's clean-up under the exclusive area. */
PAVO_EXPORT void PRESParticipant_cleanup(struct PRESParticipant *participant,
                                         struct REDAWorker *worker);

/* Per-worker semaphores of the participant (binary). */
PAVO_EXPORT void *PRESParticipant_createSemaphore(void *param, struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipant_destroySemaphore(void *semaphore, void *param,
                                                  struct REDAWorker *worker);

/* ---- the local participant config listener: eight slots, then its data ---- */

struct PRESLocalParticipantConfigListener;
typedef int (*PRESLocalParticipantConfigListenerEnabledFnc)(
    struct PRESLocalParticipantConfigListener *listener, const struct MIGRtpsGuid *guid,
    const struct PRESParticipantProperty *property, struct REDAWorker *worker);
/* change: a two-word record cleared to zero, which the listener fills. */
typedef int (*PRESLocalParticipantConfigListenerPropertyChangedFnc)(
    struct PRESLocalParticipantConfigListener *listener, uint32_t *change,
    const struct MIGRtpsGuid *guid, const struct PRESParticipantProperty *property,
    struct REDAWorker *worker);
typedef int (*PRESLocalParticipantConfigListenerDeletedFnc)(
    struct PRESLocalParticipantConfigListener *listener, const struct MIGRtpsGuid *guid,
    struct REDAWorker *worker);

struct PRESLocalParticipantConfigListener {
    PRESLocalParticipantConfigListenerEnabledFnc onAfterLocalParticipantEnabled;
    PRESLocalParticipantConfigListenerPropertyChangedFnc onAfterLocalParticipantPropertyChanged;
    PRESLocalParticipantConfigListenerDeletedFnc onBeforeLocalParticipantDeleted;
    PRESLocalParticipantConfigListenerDeletedFnc onAfterLocalParticipantDeleted;
    void *otherSlots[4];
    void *listenerData;
};

/* ---- property storage ---- */

/* 0 when every immutable member equals the stored one; else the first
 * difference, logged with its name. */
PAVO_EXPORT int
PRESParticipant_compareImmutableProperty(const struct PRESParticipant *participant,
                                         const struct PRESParticipantProperty *property);
/* The whole property but its mutable and buffer members (creation only);
 * the facade's receiver trackedPorts text is copied, the caller keeps its
 * own. 1, or 0 when the copy cannot be made. */
PAVO_EXPORT int
PRESParticipant_storeImmutableProperty(struct PRESParticipant *participant,
                                       const struct PRESParticipantProperty *property);
/* Under the participant's area: stores what differs of the mutable members;
 * *changed (may be NULL) says whether anything did. PRES_RETURN_OK,
 * PRES_RETURN_ERROR or PRES_RETURN_SECURITY_DISABLED; a failure leaves the
 * members stored so far changed. A property whose name holds "password",
 * "passphrase", "private_key" or "secret" is stored without propagation. */
PAVO_EXPORT int PRESParticipant_storeMutableProperty(struct PRESParticipant *participant,
                                                     int *changed,
                                                     const struct PRESParticipantProperty *property,
                                                     struct REDAWorker *worker);
/* Copies the stored property into destination; a buffer member is filled
 * only when destination has a buffer for it. 1 or 0. */
PAVO_EXPORT int PRESParticipant_getProperty(struct PRESParticipant *participant,
                                            struct PRESParticipantProperty *destination,
                                            struct REDAWorker *worker);
/* PRES_RETURN_IMMUTABLE_POLICY for an immutable difference. 1 or 0. */
PAVO_EXPORT int PRESParticipant_setProperty(struct PRESParticipant *participant, int *failReason,
                                            const struct PRESParticipantProperty *property,
                                            struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipant_getGuid(const struct PRESParticipant *participant,
                                         struct MIGRtpsGuid *guid);
PAVO_EXPORT const struct MIGRtpsGuid *
PRESParticipant_getGuidRef(const struct PRESParticipant *participant);
PAVO_EXPORT uint32_t PRESParticipant_getHostId(const struct PRESParticipant *participant);
PAVO_EXPORT uint32_t PRESParticipant_getAppId(const struct PRESParticipant *participant);
PAVO_EXPORT uint32_t PRESParticipant_getInstanceId(const struct PRESParticipant *participant);
/* The role name or NULL; its text is not changed once the participant is
 * enabled. */
PAVO_EXPORT const char *PRESParticipant_getRoleName(const struct PRESParticipant *participant);
/* buffer (256 bytes) becomes the partition storage: maximum 256, length 0. */
PAVO_EXPORT void
PRESParticipantParameter_setPartitionBuffer(struct PRESParticipantParameter *parameter,
                                            char *buffer);
PAVO_EXPORT void
PRESParticipantProperty_setPartitionBuffer(struct PRESParticipantProperty *property, char *buffer);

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
