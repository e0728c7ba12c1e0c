// Records of the participant's tables and their compare, print and hash
// functions. The operations over each table belong to the file of its area.
#ifndef ParticipantTables_h
#define ParticipantTables_h
#include "log/log_log.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_flowController.h"
#include "pres/pres_identity.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantType.h"
#include "pres/pres_qos.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_topic.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_cursor.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_table.h"
#include "reda/reda_weakReference.h"

extern "C" {

// ---- string ----
struct PRESParticipantStringKey {
    char string[PRES_ENTITY_NAME_BUFFER_SIZE];
};
struct PRESParticipantStringRW {
    int32_t referenceCount;
};

// ---- typeObject ----
struct PRESTypeObjectTableKey {
    unsigned char typeObjectMd5[16];
};
struct PRESTypeObjectTableRO {
    void *typeObject;
};
struct PRESTypeObjectTableRW {
    int32_t numRemoteEndpoints;
    int32_t numLocalTopics;
};

// ---- localType ----
struct PRESLocalTypeRW {
    int32_t topicCount;
    void *participantData;
};

// ---- localTopic ----
struct PRESLocalTopicKey {
    struct REDAWeakReference topicStringWR;
    struct REDAWeakReference typeStringWR;
};
struct PRESLocalTopicRO {
    struct REDAWeakReference localTypeWR;
};
struct PRESLocalTopicRW {
    struct PRESTopic *topic;
    struct PRESInconsistentTopicStatus inconsistentTopicStatus;
    const struct PRESTopicListener *listener;
    uint32_t listenerMask;
    struct PRESTopicProperty property;
    int32_t localEndpointCount;
    int32_t findCount;
    struct PRESTopic handle;
};

// ---- flowController: the handle is the read-write area ----
typedef struct PRESFlowController PRESFlowControllerRW;

// ---- contentFilteredTopic and contentFilteredGroup ----
struct PRESContentFilteredTopicRO {
    void *filterObject;
    struct REDAWeakReference filterTypeWR;
    struct PRESTopic *relatedTopic;
};
struct PRESContentFilteredTopicRW {
    struct PRESContentFilteredTopic *topic;
    char *filterExpression;
    char **parameters;
    int32_t parameterCount;
    struct PRESContentFilteredTopicProperty property;
    int32_t numLocalEndpoint;
    struct PRESContentFilteredTopic handle;
};
struct PRESContentFilteredGroupKey {
    struct REDAWeakReference nameWR;
    struct REDAWeakReference topicWR;
    void *reader;
};
struct PRESContentFilteredGroupRO {
    struct PRESService *service;
};

// ---- contentFilterType: the class, its word 11 from the registration ----
typedef struct PRESContentFilter PRESContentFilterTypeRO;
struct PRESContentFilterTypeRW {
    int32_t referenceCount;
    struct REDAWeakReference selfWR;
};

// ---- topicType ----
struct PRESTopicTypeKey {
    struct REDAWeakReference topicStringWR;
    struct REDAWeakReference typeStringWR;
};
struct PRESTopicTypeRW {
    int32_t numRemoteEndpoints;
    struct REDAWeakReference localTopicWR;
    int32_t ignoreTopic;
};

// ---- remote participants ----
struct PRESRemoteParticipantSecurityKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t kind;
};
// The remote product version, then the remote participant record in the
// table that held it when the state was made.
struct PRESRemoteParticipantSecurityRO {
    struct PRESProductVersion productVersion;
    struct REDAWeakReference remoteParticipantWR;
};
// The security state of one remote participant: the plugins' handles, how
// far authentication went, and the security-channel samples held for it
// (owned). A released state is all zero but lastValidationResult 1 and an
// unset selfReference.
struct PRESRemoteParticipantSecurityRW {
    void *cryptoHandle;
    void *permissionsHandle;
    void *sharedSecretHandle;
    void *identityHandle;
    int32_t status; /* PRES_REMOTE_PARTICIPANT_SECURITY_* */
    int32_t sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched;
    struct MOXNtpTime authenticationStartTime;
    void *authRequestMessage; /* class 6 */
    void *handshakeMessage;   /* class 1 */
    void *handshakeHandle;
    void *cryptoTokensMessage; /* class 3 */
    int32_t lastValidationResult;
    int32_t handshakeResendEnabled;
    struct REDAWeakReference selfReference;
    struct REDASequenceNumber lastAckedSecureVolatileSn;
};
struct PRESRemoteParticipantKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
};
struct PRESDiscoverySignatureState {
    int64_t epoch;
    uint32_t nonce;
    struct MOXOsapiHash lastHash;
};
struct PRESRemoteParticipantRW {
    uint16_t protocolVersion;
    uint16_t vendorId;
    struct MOXNtpTime leaseDuration;
    struct PRESProductVersion productVersion;
    int32_t domainId;
    struct REDAWeakReference domainTag;
    struct PRESTransportInfoSeq transportInfoSeq;
    void *identityTokenSample;
    uint32_t serviceKind;
    uint32_t securityProtectionInfo[2];
    uint32_t securityAlgorithmInfo[10];
    uint32_t securityVendorProtectionInfo[2];
    uint32_t builtinEndpointMask;
    uint32_t builtinEndpointQosMask;
    struct PRESEntityNameQosPolicy participantName;
    struct MOXNtpTime reachabilityLeaseDuration;
    int32_t configReceived;
    struct REDASequenceNumber lastSn;
    int32_t unregistered;
    struct MOXNtpTime manualLivelinessTs;
    struct MOXNtpTime autoLivelinessTs;
    struct PRESSequenceOctet userDataQosPolicy;
    struct MOXNtpTime secureManualLivelinessTs;
    struct MOXNtpTime secureAutoLivelinessTs;
    struct PRESDiscoverySignatureState bootstrapSignatureState;
    struct PRESDiscoverySignatureState fullSignatureState;
    struct PRESSampleHashList sampleHashList;
    struct PRESPropertyQosPolicy propertyQosPolicy; /* over one property-list pool buffer */
    struct PRESLocatorQosPolicy metatrafficUnicastLocator;
    struct PRESLocatorQosPolicy defaultUnicastLocator;
    struct PRESMulticastLocatorQosPolicy metatrafficMulticastLocator;
    struct PRESMulticastLocatorQosPolicy defaultMulticastLocator;
    struct REDAWeakReference partitionReference;
    struct REDAWeakReference securityRecord;
    struct REDAWeakReference reauthenticationSecurityRecord;
    uint32_t vendorBuiltinEndpointMask;
    int32_t transportInfoMatch;
    /* The last partition check of a configuration that matched: the local
     * and the stored partition references it compared (while
     * partitionMatchKnown is non-zero). Partition texts are interned, so
     * the same two references match again. */
    struct REDAWeakReference partitionMatchLocal;
    struct REDAWeakReference partitionMatchStored;
    int32_t partitionMatchKnown;
    /* The participant's ignore and transport generations plus one at the
     * last full checks of a configuration whose inputs are the record's
     * stored locators and properties (0: none). The checks give the same
     * answer again while the generation and those parts are unchanged. */
    uint64_t ignoreCheckStamp;
    uint64_t transportCheckStamp;
};

// ---- ignoredEntity, ignoredLocator, topicSemaphore, locatorRemoteParticipant ----
struct PRESIgnoredEntityKey {
    uint32_t kind;
    struct MIGRtpsGuid guid;
};
struct PRESIgnoredEntityRW {
    struct REDAInlineListNode node;
    struct REDAWeakReference weakReference;
    uint64_t reserved;
};
struct PRESTopicSemaphoreKey {
    struct REDAWeakReference topicStringWR;
    struct MOXOsapiSemaphore *semaphore;
};
/* The locatorRemoteParticipant records are in pres/pres_remoteParticipant.h. */

} // extern "C"

// Print lines of the table functions: the bare free-format log line.
#define PRESParticipantPrint_bare(...)                                                             \
    MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, __VA_ARGS__)

namespace pavo::pres::participant {

// Indentation, then "%s: " with a label that is given.
void printLabel(const char *label, int indent);

// One table of the participant: its record types, hash and finalizer. A
// read-write size of -1 names the types whose area grows by a user object.
struct TableDescription {
    const char *name;
    REDAOrderedDataType key;
    REDAOrderedDataType readOnly;
    REDAOrderedDataType readWrite;
    REDAHashFunction hash;
    REDARecordFinalizeFunction finalize;
};

// The tables in creation order.
enum Table : int {
    kString,
    kTypeObject,
    kLocalType,
    kLocalTopic,
    kFlowController,
    kContentFilteredTopic,
    kContentFilterType,
    kContentFilteredGroup,
    kTopicType,
    kRemoteParticipantSecurity,
    kRemoteParticipant,
    kRemoteParticipantPendingAuthentication,
    kIgnoredEntity,
    kIgnoredLocator,
    kTopicSemaphore,
    kLocatorRemoteParticipant,
    kTableCount
};

const TableDescription &tableDescription(Table table);

// The smallest localTopic key of a topic name: every record of the name
// lies at or after it, in the name's bucket.
inline PRESLocalTopicKey firstLocalTopicKey(const REDAWeakReference &topicName) {
    PRESLocalTopicKey key{};
    key.topicStringWR = topicName;
    key.typeStringWR.index = 0x80000000u;
    return key;
}

// The parameter's partition policy as the partition table's text and
// back: the same buffer, maximum and length.
inline PRESSequenceString partitionText(const PRESPartitionQosPolicy &policy) {
    return PRESSequenceString{static_cast<int32_t>(policy.maximum), policy.length, policy.buffer};
}
inline PRESPartitionQosPolicy partitionPolicy(const PRESSequenceString &text) {
    return PRESPartitionQosPolicy{static_cast<uint32_t>(text.maximum), text.length, text.buffer};
}

inline int copyPartitionToPolicy(PRESParticipant *participant, PRESPartitionQosPolicy *policy,
                                 const REDAWeakReference *reference, REDAWorker *worker) {
    PRESSequenceString text = partitionText(*policy);
    const int ok = PRESQosTable_copyPartitionToProperty(participant, &text, reference, worker);
    *policy = partitionPolicy(text);
    return ok;
}

} // namespace pavo::pres::participant

#endif
