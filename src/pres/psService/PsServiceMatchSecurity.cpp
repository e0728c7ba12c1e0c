// The match security a link creates and its removal, as far as a link
// needs them: without the participant's security plugins a match carries no
// security state and both succeed at once. With the plugins a match needs
// the crypto handles and tokens of the remote endpoint, which this source
// does not make: the match is refused (logged), never linked unprotected.
#include "PsServiceLinkI.h"
#include "pres/pres_participantSecurity.h"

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

int PRESPsService_removeMatchSecurity(PRESPsService *service, const MIGRtpsGuid *,
                                      const MIGRtpsGuid *, PRESPsServiceMatchingRW *matchRW,
                                      int32_t, int, REDAWorker *) {
    if (!pres::psService::securityEnabled(service) || matchRW == nullptr) {
        return 1;
    }
    matchRW->requiresRemoteKeyMaterial = 0;
    matchRW->receivedKeyMaterial = 0;
    return 1;
}

} // extern "C"
