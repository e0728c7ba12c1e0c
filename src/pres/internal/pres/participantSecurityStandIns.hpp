// pres/participantSecurityStandIns.hpp: the hook record behind the remote
// participants' security operations, the security channel and the
// registered-participant view that the participant calls by name, until
// their subsystems bring them. A null hook takes the default behaviour;
// tests set hooks to script results and to record calls.
#ifndef pres_participantSecurityStandIns_hpp
#define pres_participantSecurityStandIns_hpp
#include "pres/pres_remoteParticipantSecurity.h"

namespace pres {

struct ParticipantSecurityStandInHooks {
    int (*isSubjectNameAllowed)(PRESParticipant *participant, void *identityHandle);
    int (*onAfterExistingRemoteParticipantAuthorized)(PRESParticipant *participant, int *failReason,
                                                      const REDAWeakReference *remote,
                                                      int authenticated, int reauthenticated);
    int (*createAndSendKeyRevision)(PRESParticipant *participant);
    int (*triggerKeyRegeneration)(PRESParticipant *participant);
    int (*writeOrChangeWriteEvent)(PRESParticipant *participant, int32_t classId,
                                   const REDAWeakReference *destinationRecord, void *sample,
                                   int32_t secondary, int32_t cancel);
    // The removed identities: prefix NULL checks them all, else looks the
    // prefix up; true when key regeneration is due.
    bool (*checkRemovedIdentities)(PRESParticipant *participant, const uint32_t *prefix);
    // The status of a new security state (default
    // PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED); 0 fails the call.
    int (*initialSecurityState)(PRESParticipant *participant, int32_t *status,
                                const uint32_t *prefix, int reauthentication);
    // The check of a discovery sample's signature (default: not verified,
    // 0).
    int (*verifyDiscoverySampleSignature)(PRESParticipant *participant, const uint32_t *prefix,
                                          int32_t statusInfo, int isFull);
    // Told of each generic message handed to a process stand-in (its
    // exported name); the stand-ins succeed.
    void (*processGenericMessage)(const char *name, PRESParticipant *participant,
                                  const PRESParticipantGenericMessage *message, void *sample);
    // The identity credential token sent when a local writer is linked with
    // a remote key-exchange reader; NULL succeeds (1).
    int (*writeParticipantCredentialTokenIfNeeded)(PRESParticipant *participant,
                                                   const uint32_t *prefix);
};

// The live hooks; tests put back what they found.
ParticipantSecurityStandInHooks &participantSecurityStandInHooks();

} // namespace pres

#endif
