// The security state of a match: what a link creates, its removal when
// the pair is unlinked or its local endpoint destroyed, and its finalizer
// when the match record is freed. Without the participant's security
// plugins a match carries no security state and everything succeeds at
// once. The assertion needs the crypto handles and tokens of the remote
// endpoint, which this source does not make yet: with the plugins such a
// match is refused (logged), never linked unprotected.
#include "PsServiceLinkI.h"
#include "mig/mig_generator.h"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"

namespace pres::psService {
namespace {

bool securityEnabled(PRESPsService *me) {
    PRESParticipantSecurityPlugins security{};
    if (me == nullptr || me->parent.participant == nullptr) {
        return false;
    }
    PRESParticipant_getSecurity(me->parent.participant, &security);
    return security.operations != nullptr;
}

bool writerKind(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3Fu;
    return kind == 0x02 || kind == 0x03 || kind == 0x0C;
}

// The operation that releases a match's remote crypto handle: on a writer's
// match the handle is a datareader's.
int releaseRemoteHandle(PRESParticipant *participant, void *handle, bool localWriter,
                        bool preunregister, REDAWorker *worker) {
    const int slot = preunregister
                         ? (localWriter ? PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER
                                        : PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAWRITER)
                         : (localWriter ? PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER
                                        : PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAWRITER);
    const auto release =
        pres::participant::securityOperation<PRESParticipantSecurityUnregisterHandleFnc>(
            participant, slot);
    if (release == nullptr) {
        return 0;
    }
    pres::participant::SecurityCategoryScope category(worker);
    return release(participant, handle, worker);
}

// The match's pending acknowledgment of the tokens it sent leaves the
// service's list with it: an acknowledgment that never comes (the remote
// participant gone) would otherwise keep it for the service's life.
void dropPendingSentKeyMaterial(PRESPsService *me, PRESPsServiceMatchingRW &m) {
    PRESPsServiceSentKeyMaterialInfo *info = m.pendingSentKeyMaterialInfo;
    if (info == nullptr) {
        return;
    }
    m.pendingSentKeyMaterialInfo = nullptr;
    if (me->sentKeyMaterialListInitialized == 0) {
        return;
    }
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&me->sentKeyMaterialList.list, info);
    if (node != nullptr) {
        REDASkiplist_deleteNode(&me->sentKeyMaterialList.list, node);
    }
    if (me->sentKeyMaterialList.userDataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(me->sentKeyMaterialList.userDataPool, info);
    }
}

void releaseNodes(MIGInterceptorHandleNode **slot, int32_t count) {
    if (*slot == nullptr) {
        return;
    }
    PRESPsServiceHelper_removeInterceptorHandleStateNodes(*slot, count);
    PRESInterceptorHandleState_releaseNodeArray(slot, nullptr);
}

} // namespace
} // namespace pres::psService

extern "C" {

int PRESPsService_assertMatchSecurity(PRESPsService *service, PRESLocalEndpoint *,
                                      int remoteProtected, const PRESPsServiceMatchingKey *matchKey,
                                      int32_t, PRESPsServiceMatchingRW *matchRW,
                                      const REDAWeakReference *, REDAWorker *) {
    using namespace pres::psService;
    if (!securityEnabled(service)) {
        return 1;
    }
    if (matchRW != nullptr && remoteProtected != 0) {
        matchRW->requiresRemoteKeyMaterial = 1;
    }
    const MIGRtpsGuid remote = matchKey != nullptr ? matchKey->remoteGuid : MIGRtpsGuid{};
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                              "Matched remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) security "
                              "info.\n",
                              classWord(remote.objectId), remote.hostId, remote.appId,
                              remote.instanceId, remote.objectId);
    return 0;
}

void PRESPsServiceHelper_removeInterceptorHandleStateNodes(struct MIGInterceptorHandleNode *nodes,
                                                           int32_t count) {
    if (nodes == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        MIGInterceptorHandleNode &n = nodes[i];
        n.handle = nullptr;
        if (n.node.list != nullptr) {
            REDAInlineList_removeNodeEA(n.node.list, &n.node);
        }
    }
}

int PRESPsService_removeMatchSecurity(PRESPsService *service, const MIGRtpsGuid *localGuid,
                                      const MIGRtpsGuid *remoteGuid,
                                      PRESPsServiceMatchingRW *matchRW, int32_t count,
                                      int unregister, REDAWorker *worker) {
    using namespace pres::psService;
    if (!securityEnabled(service) || matchRW == nullptr || localGuid == nullptr ||
        remoteGuid == nullptr) {
        return 1;
    }
    PRESParticipant *participant = service->parent.participant;
    PRESPsServiceMatchingRW &m = *matchRW;
    const bool localWriter = writerKind(localGuid->objectId);
    const MIGRtpsGuid &r = *remoteGuid;
    if (m.cryptoTokensSample != nullptr) {
        const int32_t classId = localWriter ? PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS
                                            : PRES_SECURITY_CHANNEL_CLASS_DATAREADER_CRYPTO_TOKENS;
        if (!PRESSecurityChannel_returnSample(participant->securityChannel, m.cryptoTokensSample,
                                              classId, worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                "Crypto tokens message from remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                classWord(r.objectId), r.hostId, r.appId, r.instanceId, r.objectId);
            return 0;
        }
        m.cryptoTokensSample = nullptr;
    }
    dropPendingSentKeyMaterial(service, m);
    MIGInterceptorHandleNode **nodes = m.interceptorHandleState.nodes;
    releaseNodes(&nodes[1], count);
    releaseNodes(&nodes[3], count);
    if (m.remoteCryptoHandle != nullptr) {
        releaseNodes(&nodes[0], count);
        releaseNodes(&nodes[2], count);
        if (pres::participant::preunregisterEnabled(participant) &&
            !releaseRemoteHandle(participant, m.remoteCryptoHandle, localWriter, true, worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                "Preunregister remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                classWord(r.objectId), r.hostId, r.appId, r.instanceId, r.objectId);
            return 0;
        }
        if (unregister != 0) {
            if (!releaseRemoteHandle(participant, m.remoteCryptoHandle, localWriter, false,
                                     worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNREGISTER_TEMPLATE,
                                          "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                                          classWord(r.objectId), r.hostId, r.appId, r.instanceId,
                                          r.objectId);
                return 0;
            }
            m.remoteCryptoHandle = nullptr;
        }
    }
    m.requiresRemoteKeyMaterial = 0;
    m.receivedKeyMaterial = 0;
    return 1;
}

int PRESPsService_finalizeMatchSecurity(struct PRESPsService *service,
                                        const struct MIGRtpsGuid *localGuid, void *matchRW,
                                        struct REDAWorker *worker) {
    using namespace pres::psService;
    if (!securityEnabled(service) || matchRW == nullptr || localGuid == nullptr) {
        return 1;
    }
    auto &m = *static_cast<PRESPsServiceMatchingRW *>(matchRW);
    PRESParticipant *participant = service->parent.participant;
    const bool localWriter = writerKind(localGuid->objectId);
    // What a removal that failed midway left: the record goes now.
    dropPendingSentKeyMaterial(service, m);
    for (MIGInterceptorHandleNode *&nodes : m.interceptorHandleState.nodes) {
        PRESInterceptorHandleState_releaseNodeArray(&nodes, nullptr);
    }
    if (m.remoteCryptoHandle == nullptr) {
        return 1;
    }
    if (!releaseRemoteHandle(participant, m.remoteCryptoHandle, localWriter, false, worker)) {
        const MIGRtpsGuid &g = *localGuid;
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNREGISTER_TEMPLATE,
                                  "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                                  classWord(g.objectId), g.hostId, g.appId, g.instanceId,
                                  g.objectId);
        return 0;
    }
    m.remoteCryptoHandle = nullptr;
    return 1;
}

} // extern "C"
