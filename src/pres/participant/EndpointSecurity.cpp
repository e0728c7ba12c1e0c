// Security attributes of the local topics and endpoints as the access-control
// plugin decides them, the protection and algorithm words built-in endpoints
// carry, the symmetric-cipher masks of a remote endpoint, the interceptor
// handle node arrays and the vendor built-in channel checks. Without
// authentication every query succeeds with empty attributes.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "mig/mig_generator.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psService.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace {

using namespace pavo::pres::participant;

constexpr uint32_t kInlineNodes = 2;

using TopicAttributesFnc = int (*)(PRESParticipant *participant, unsigned char *attributes,
                                   void *permissionsHandle, const char *topicName,
                                   REDAWorker *worker);
using EndpointAttributesFnc = int (*)(PRESParticipant *participant,
                                      PRESEndpointSecAttributes *attributes,
                                      const uint32_t *symmetricCipherInfo, void *permissionsHandle,
                                      const char *topicName, uint32_t entityId, REDAWorker *worker);
using ReturnEndpointAttributesFnc = int (*)(PRESParticipant *participant,
                                            PRESEndpointSecAttributes *attributes, int32_t kindCode,
                                            REDAWorker *worker);

enum class EndpointKind { unknown, writer, reader };

// The low six bits of the entity id's kind octet.
EndpointKind endpointKind(uint32_t entityId) {
    switch (entityId & 0x3Fu) {
    case 2:
    case 3:
    case 12:
        return EndpointKind::writer;
    case 4:
    case 7:
    case 13:
    case 60:
    case 61:
        return EndpointKind::reader;
    default:
        return EndpointKind::unknown;
    }
}

const char *kindText(EndpointKind kind) {
    switch (kind) {
    case EndpointKind::writer:
        return "DW";
    case EndpointKind::reader:
        return "DR";
    default:
        return "UNKNOWN";
    }
}

int32_t kindCode(EndpointKind kind) {
    switch (kind) {
    case EndpointKind::writer:
        return 2;
    case EndpointKind::reader:
        return 1;
    default:
        return 0;
    }
}

const char *kindTextOfCode(int32_t code) {
    return code == 2 ? "DW" : code == 1 ? "DR" : "UNKNOWN";
}

// The last four words of the local algorithm information: the
// symmetric-cipher supported mask and the three required masks after it.
const uint32_t *localSymmetricCipherInfo(const PRESParticipant *me) {
    return &me->property.parameter.participantSecurityAlgorithmInfo.symmetricCipherSupportedMask;
}

// Fills attributes with the plugins' answer; on failure what may have been
// filled is released and false returned.
bool fetchEndpointAttributes(PRESParticipant *me, PRESEndpointSecAttributes *attributes,
                             const char *topicName, uint32_t entityId, REDAWorker *worker) {
    *attributes = PRESEndpointSecAttributes{};
    if (!participantIsAuthenticationEnabled(me)) {
        return true;
    }
    const EndpointKind kind = endpointKind(entityId);
    auto get = securityOperation<EndpointAttributesFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES);
    int ok = 0;
    {
        SecurityCategoryScope scope(worker);
        ok = get != nullptr ? get(me, attributes, localSymmetricCipherInfo(me),
                                  localPermissionsHandle(me), topicName, entityId, worker)
                            : 0;
    }
    if (ok) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                              "%s (topic: %s) security attributes", kindText(kind),
                              topicName != nullptr ? topicName : "");
    if (!PRESParticipant_returnEndpointSecAttributes(me, attributes, kindCode(kind), worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                  "%s (topic: %s) security attributes", kindText(kind),
                                  topicName != nullptr ? topicName : "");
    }
    return false;
}

constexpr const char *kSecurityTable = "remoteParticipantSecurity";

// The handles a matched pair's registration works with.
struct PairHandles {
    void *participantCrypto = nullptr;
    void *permissions = nullptr;
    void *sharedSecret = nullptr;
};

// The matched pair's crypto state and what it is made from.
class MatchedEndpoint {
  public:
    MatchedEndpoint(PRESParticipant *me, int *failReason, void **remoteCryptoHandle,
                    PRESInterceptorHandleState *state, uint32_t localEntityId,
                    const MIGRtpsGuid *remote, const PRESLocalEndpointSecurityState *local,
                    bool registerAlways, uint32_t nodeCount, REDAWorker *worker)
        : me_(me), failReason_(failReason), handle_(remoteCryptoHandle), state_(state),
          localEntityId_(localEntityId), remote_(remote), local_(local),
          registerAlways_(registerAlways), nodeCount_(nodeCount), worker_(worker),
          kind_(endpointKind(remote->objectId)) {}

    int run() {
        SecurityCategoryScope category(worker_);
        if (!handles() || !accessAllowed()) {
            return failed();
        }
        if ((local_->cryptoHandle == nullptr && !registerAlways_) || *handle_ != nullptr) {
            return handles_.participantCrypto == nullptr || participantNodes() ? 1 : failed();
        }
        return registered() && participantNodes() ? 1 : failed();
    }

  private:
    const char *remoteText() const { return kindText(kind_); }

    bool handles() {
        const MIGRtpsGuid &own = me_->guid;
        if (remote_->hostId == own.hostId && remote_->appId == own.appId &&
            remote_->instanceId == own.instanceId) {
            handles_ = {localCryptoHandle(me_), localPermissionsHandle(me_), nullptr};
            return true;
        }
        const uint32_t prefix[3] = {remote_->hostId, remote_->appId, remote_->instanceId};
        TableCursor cursor(me_->cursors.remoteParticipantSecurity[0], kSecurityTable, worker_);
        if (!cursor) {
            return false;
        }
        if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
                cursor.get(), prefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 1, worker_)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) key has been removed from "
                             "\"%s\" table.",
                             "DP", prefix[0], prefix[1], prefix[2], kSecurityTable);
            setFailReason(failReason_, PRES_RETURN_NOT_FOUND);
            return false;
        }
        const auto *rw = cursor.modify<PRESRemoteParticipantSecurityRW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record in \"%s\" table.", "DP", prefix[0],
                prefix[1], prefix[2], kSecurityTable);
            return false;
        }
        handles_ = {rw->cryptoHandle, rw->permissionsHandle, rw->sharedSecretHandle};
        return true;
    }

    bool accessAllowed() {
        const uint32_t mask = local_->attributesMask;
        const uint32_t bit = kind_ == EndpointKind::reader ? 0x1u : 0x2u;
        if (kind_ == EndpointKind::unknown || (mask & 0x80000000u) == 0 || (mask & bit) == 0) {
            return true;
        }
        if (handles_.permissions == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Missing remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) "
                                      "permissions handle for check_local_endpoint_match.",
                                      remoteText(), remote_->hostId, remote_->appId,
                                      remote_->instanceId, remote_->objectId);
            return false;
        }
        const auto check = securityOperation<CheckLocalEndpointMatchFnc>(
            me_, PRES_PARTICIPANT_SECURITY_SLOT_CHECK_LOCAL_ENDPOINT_MATCH);
        if (check == nullptr || !check(me_, localPermissionsHandle(me_), handles_.permissions,
                                       kindCode(kind_), worker_)) {
            const MIGRtpsGuid &own = me_->guid;
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                      "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) permission "
                                      "match.",
                                      kindText(endpointKind(localEntityId_)), own.hostId, own.appId,
                                      own.instanceId, localEntityId_);
            return false;
        }
        return true;
    }

    bool registered() {
        if (handles_.participantCrypto == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) interceptor "
                                      "handle.",
                                      remoteText(), remote_->hostId, remote_->appId,
                                      remote_->instanceId, remote_->objectId);
            return false;
        }
        const auto registerEndpoint = securityOperation<RegisterMatchedRemoteEndpointFnc>(
            me_, PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT);
        *handle_ = registerEndpoint != nullptr
                       ? registerEndpoint(me_, local_->cryptoHandle, handles_.participantCrypto,
                                          handles_.sharedSecret, kindCode(kind_), worker_)
                       : nullptr;
        if (*handle_ == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                                      "Matched remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                                      remoteText(), remote_->hostId, remote_->appId,
                                      remote_->instanceId, remote_->objectId);
            return false;
        }
        return fill(&state_->nodes[0], "MatchedEndpointsNodes", *handle_) &&
               fill(&state_->nodes[2], "DirectedEndpointNodes", *handle_);
    }

    bool participantNodes() {
        return fill(&state_->nodes[1], "MatchedParticipantNodes", handles_.participantCrypto) &&
               fill(&state_->nodes[3], "DirectedParticipantNodes", handles_.participantCrypto);
    }

    // The match keeps no inline nodes: every array is allocated.
    bool fill(MIGInterceptorHandleNode **slot, const char *name, void *handle) {
        if (!PRESInterceptorHandleState_assertNodeArray(slot, nodeCount_, nullptr)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                "Memory for %u \"%s\" (%u bytes needed).", nodeCount_, name,
                static_cast<unsigned>(nodeCount_ * sizeof(MIGInterceptorHandleNode)));
            return false;
        }
        for (uint32_t i = 0; i < nodeCount_; ++i) {
            (*slot)[i].handle = handle;
        }
        return true;
    }

    int failed() {
        void *&handle = *handle_;
        if (handle == nullptr) {
            return 0;
        }
        const bool reader = kind_ == EndpointKind::reader;
        if (me_->securityPlugins.pluginWords[5] != nullptr) {
            const auto remove = securityOperation<ReturnHandleFnc>(
                me_, reader ? PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAREADER
                            : PRES_PARTICIPANT_SECURITY_SLOT_REMOVE_MATCHED_REMOTE_DATAWRITER);
            if (remove != nullptr) {
                (void)remove(me_, handle, worker_);
            }
        }
        const auto unregister = securityOperation<ReturnHandleFnc>(
            me_, reader ? PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAREADER
                        : PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_MATCHED_REMOTE_DATAWRITER);
        if (unregister != nullptr) {
            (void)unregister(me_, handle, worker_);
        }
        handle = nullptr;
        return 0;
    }

    PRESParticipant *me_;
    int *failReason_;
    void **handle_;
    PRESInterceptorHandleState *state_;
    uint32_t localEntityId_;
    const MIGRtpsGuid *remote_;
    const PRESLocalEndpointSecurityState *local_;
    bool registerAlways_;
    uint32_t nodeCount_;
    REDAWorker *worker_;
    EndpointKind kind_;
    PairHandles handles_;
};

} // namespace

namespace pavo::pres::participant {

bool releaseLocalEndpointCryptoHandle(PRESParticipant *me, void **handle, const MIGRtpsGuid &guid,
                                      bool writer, bool finalStage, REDAWorker *worker) {
    if (me == nullptr || handle == nullptr || *handle == nullptr) {
        return true;
    }
    const bool twoStage = preunregisterEnabled(me) && !finalStage;
    const int slot = twoStage ? (writer ? PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAWRITER
                                        : PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER)
                              : (writer ? PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAWRITER
                                        : PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER);
    const auto release = securityOperation<PRESParticipantSecurityUnregisterHandleFnc>(me, slot);
    int ok = 0;
    if (release != nullptr) {
        SecurityCategoryScope scope(worker);
        ok = release(me, *handle, worker);
    }
    if (ok == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNREGISTER_TEMPLATE,
                                  "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                                  writer ? "DW" : "DR", guid.hostId, guid.appId, guid.instanceId,
                                  guid.objectId);
    }
    if (!twoStage && (ok != 0 || finalStage)) {
        *handle = nullptr;
    }
    return ok != 0;
}

} // namespace pavo::pres::participant

extern "C" {

int PRESParticipant_processMatchedRemoteEndpointSecurity(
    struct PRESParticipant *participant, int *failReason, void **remoteCryptoHandle,
    struct PRESInterceptorHandleState *state, uint32_t localEntityId,
    const struct MIGRtpsGuid *remoteGuid, const struct PRESLocalEndpointSecurityState *local,
    int registerAlways, uint32_t nodeCount, struct REDAWorker *worker) {
    if (participant->securityPlugins.operations == nullptr) {
        return 1;
    }
    return MatchedEndpoint(participant, failReason, remoteCryptoHandle, state, localEntityId,
                           remoteGuid, local, registerAlways != 0, nodeCount, worker)
        .run();
}

int PRESParticipant_getTopicSecAttributes(struct PRESParticipant *participant,
                                          unsigned char *attributes, const char *topicName,
                                          struct REDAWorker *worker) {
    std::memset(attributes, 0, 4);
    if (!participantIsAuthenticationEnabled(participant)) {
        return 1;
    }
    auto get = securityOperation<TopicAttributesFnc>(
        participant, PRES_PARTICIPANT_SECURITY_SLOT_GET_TOPIC_SECURITY_ATTRIBUTES);
    int ok = 0;
    {
        SecurityCategoryScope scope(worker);
        ok = get != nullptr ? get(participant, attributes, localPermissionsHandle(participant),
                                  topicName, worker)
                            : 0;
    }
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "\"%s\" topic attributes.",
                                  topicName != nullptr ? topicName : "");
        return 0;
    }
    return 1;
}

int PRESParticipant_getEndpointSecAttributes(struct PRESParticipant *participant,
                                             struct PRESEndpointSecAttributes *out,
                                             const char *topicName, uint32_t entityId,
                                             struct REDAWorker *worker) {
    return fetchEndpointAttributes(participant, out, topicName, entityId, worker) ? 1 : 0;
}

int PRESParticipant_returnEndpointSecAttributes(struct PRESParticipant *participant,
                                                struct PRESEndpointSecAttributes *attributes,
                                                int32_t kindCode, struct REDAWorker *worker) {
    if (!participantIsAuthenticationEnabled(participant)) {
        return 1;
    }
    auto release = securityOperation<ReturnEndpointAttributesFnc>(
        participant, PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES);
    int ok = 0;
    {
        SecurityCategoryScope scope(worker);
        ok = release != nullptr ? release(participant, attributes, kindCode, worker) : 0;
    }
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                  "%s security attributes", kindTextOfCode(kindCode));
        return 0;
    }
    return 1;
}

int PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(
    struct PRESParticipant *participant, uint32_t *protection, uint32_t *algorithm,
    const char *topicName, uint32_t entityId, struct REDAWorker *worker) {
    PRESEndpointSecAttributes attributes{};
    if (!fetchEndpointAttributes(participant, &attributes, topicName, entityId, worker)) {
        return 0;
    }
    if (protection != nullptr) {
        protection[0] = attributes.bitmask;
        protection[1] = attributes.pluginBitmask;
    }
    if (algorithm != nullptr) {
        algorithm[0] = attributes.algorithm[0];
        algorithm[1] = attributes.algorithm[1];
    }
    const EndpointKind kind = endpointKind(entityId);
    if (!PRESParticipant_returnEndpointSecAttributes(participant, &attributes, kindCode(kind),
                                                     worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                  "%s (topic: %s) security attributes", kindText(kind),
                                  topicName != nullptr ? topicName : "");
        return 0;
    }
    return 1;
}

int PRESParticipant_getRemoteEndpointSymmetricCipherMasks(struct PRESParticipant *participant,
                                                          uint32_t *masks, uint32_t requestedMask,
                                                          const uint32_t *remotePrefix,
                                                          struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
    const PRESRemoteParticipantKey key{remotePrefix[0], remotePrefix[1], remotePrefix[2]};
    const PRESRemoteParticipantRW *rw =
        cursor && cursor.gotoKey(&key) ? cursor.modify<PRESRemoteParticipantRW>(true) : nullptr;
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Symmetric cipher supported algorithms for the remote "
                                  "DomainParticipant (GUID: 0x%08X,0x%08X,0x%08X)",
                                  remotePrefix[0], remotePrefix[1], remotePrefix[2]);
        return 0;
    }
    // Words 6 and 9 of the announced algorithm information: the supported
    // symmetric ciphers and the default for user endpoints.
    const uint32_t supported = rw->securityAlgorithmInfo[6];
    const uint32_t userDefault = rw->securityAlgorithmInfo[9];
    masks[0] = requestedMask == 0 || requestedMask == 0xFFFFFFFFu ? userDefault : requestedMask;
    masks[1] = supported;
    return 1;
}

int PRESInterceptorHandleState_assertNodeArray(struct MIGInterceptorHandleNode **slot,
                                               uint32_t count,
                                               struct MIGInterceptorHandleNode *storage) {
    if (*slot != nullptr) {
        return 1;
    }
    if (count <= kInlineNodes && storage != nullptr) {
        std::memset(static_cast<void *>(storage), 0, kInlineNodes * sizeof(*storage));
        *slot = storage;
        return 1;
    }
    MIGInterceptorHandleNode *nodes = nullptr;
    if (!MOXOsapiHeap_allocateArray(&nodes, count, struct MIGInterceptorHandleNode)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "Not enough memory to allocate %u \"MIGInterceptorHandleNodes\" "
                                  "(%u bytes needed).",
                                  count,
                                  static_cast<unsigned>(count * sizeof(MIGInterceptorHandleNode)));
        return 0;
    }
    std::memset(static_cast<void *>(nodes), 0, count * sizeof(*nodes));
    *slot = nodes;
    return 1;
}

void PRESInterceptorHandleState_releaseNodeArray(struct MIGInterceptorHandleNode **slot,
                                                 struct MIGInterceptorHandleNode *storage) {
    if (*slot != nullptr && *slot != storage) {
        MOXOsapiHeap_freeArray(*slot);
    }
    *slot = nullptr;
}

int PRESParticipant_getVendorBuiltinChannelPresence(struct PRESParticipant *participant,
                                                    const struct PRESParticipantParameter *remote,
                                                    uint32_t writerBit, uint32_t readerBit) {
    const uint32_t local = participant->property.parameter.vendorBuiltinEndpointMask;
    const uint32_t peer = remote->vendorBuiltinEndpointMask;
    return ((peer & writerBit) != 0 && (local & readerBit) != 0) ||
                   ((local & writerBit) != 0 && (peer & readerBit) != 0)
               ? 1
               : 0;
}

int PRESParticipant_checkVendorParticipantSecurityProtectionInfoChannelMatching(
    struct PRESParticipant *participant, const struct PRESParticipantParameter *remote,
    uint32_t bitA, uint32_t bitB, uint32_t bitC) {
    const uint32_t bits = bitA | bitB | bitC;
    const PRESParticipantSecurityVendorProtectionInfo &local =
        participant->property.parameter.vendorSecurityProtectionInfo;
    const uint32_t peer = remote->vendorSecurityProtectionInfo.bitmask;
    if (peer != 0) {
        return ((peer ^ local.bitmask) & bits) == 0 ? 1 : 0;
    }
    return (local.nonDerivedBitmask & bits) == 0 ? 1 : 0;
}

} // extern "C"
