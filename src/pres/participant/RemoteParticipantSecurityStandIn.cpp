// Stand-ins for the remote participants' security operations, the security
// channel and the registered-participant view: the operations the
// participant calls by name, each forwarding to its hook, with the least
// behaviour over the participant's own tables by default.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "pres/participantSecurityStandIns.hpp"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"

namespace pres {

ParticipantSecurityStandInHooks &participantSecurityStandInHooks() {
    static ParticipantSecurityStandInHooks hooks{};
    return hooks;
}

} // namespace pres

namespace {

using pres::participantSecurityStandInHooks;
using namespace pres::participant;

int processedGenericMessage(const char *name, PRESParticipant *participant,
                            const PRESParticipantGenericMessage *message, void *sample) {
    if (auto hook = participantSecurityStandInHooks().processGenericMessage; hook != nullptr) {
        hook(name, participant, message, sample);
    }
    return 1;
}

} // namespace

extern "C" {

// Stand-in for the security tokens: the hook decides, success by default.
int PRESParticipant_writeParticipantCredentialTokenIfNeeded(struct PRESParticipant *participant,
                                                            const uint32_t *prefix,
                                                            struct REDAWorker *) {
    const auto hook = participantSecurityStandInHooks().writeParticipantCredentialTokenIfNeeded;
    return hook != nullptr ? hook(participant, prefix) : 1;
}

// Stand-in for the remote participants subsystem: with authentication a new
// state of the status the hook gives (unauthenticated by default).
int PRESParticipant_getRemoteParticipantInitialSecurityState(
    struct PRESParticipant *participant, struct REDAWeakReference *securityRecord,
    int *alreadyExisted, int, int reauthentication, const struct REDAWeakReference *newRecord,
    const struct REDAWeakReference *, const struct PRESParticipantParameter *, int64_t, uint32_t,
    const uint32_t *prefix, const void *, const struct PRESProductVersion *productVersion,
    struct REDAWorker *worker) {
    *alreadyExisted = 0;
    if (!participantIsAuthenticationEnabled(participant)) {
        return 1;
    }
    int32_t status = PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED;
    if (auto hook = participantSecurityStandInHooks().initialSecurityState;
        hook != nullptr && !hook(participant, &status, prefix, reauthentication)) {
        return 0;
    }
    TableCursor cursor(participant->cursors.remoteParticipantSecurity[2],
                       "remoteParticipantSecurity", worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    const PRESRemoteParticipantSecurityKey key{
        prefix[0], prefix[1], prefix[2],
        static_cast<uint32_t>(reauthentication
                                  ? PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION
                                  : PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN)};
    if (cursor.gotoKey(&key)) {
        *alreadyExisted = 1;
        return 1;
    }
    PRESRemoteParticipantSecurityRO ro{};
    if (productVersion != nullptr) {
        ro.productVersion = *productVersion;
    }
    if (newRecord != nullptr) {
        ro.remoteParticipantWR = *newRecord;
    } else {
        unset(&ro.remoteParticipantWR);
    }
    auto *rw = static_cast<PRESRemoteParticipantSecurityRW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor.get(), nullptr, nullptr, securityRecord,
                                                &key, &ro, participant->recordExclusiveArea));
    if (rw == nullptr) {
        return 0;
    }
    *rw = PRESRemoteParticipantSecurityRW{};
    rw->lastValidationResult = 1;
    rw->status = status;
    rw->selfReference = *securityRecord;
    cursor.finishModify();
    return 1;
}

// Stand-in for the remote participants subsystem: every name is allowed.
int PRESParticipant_isRemoteParticipantSubjectNameAllowed(struct PRESParticipant *participant,
                                                          void *identityHandle,
                                                          struct REDAWorker *) {
    if (auto hook = participantSecurityStandInHooks().isSubjectNameAllowed; hook != nullptr) {
        return hook(participant, identityHandle);
    }
    return 1;
}

// Stand-in for the remote participants subsystem.
void PRESRemoteParticipant_checkAuthenticationTimeBasedLogging(const struct MOXNtpTime *,
                                                               const struct MOXNtpTime *,
                                                               const uint32_t *,
                                                               struct REDAWorker *) {}

// Stand-in for the remote participants subsystem.
int PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
    struct PRESParticipant *participant, int *failReason,
    const struct REDAWeakReference *remoteParticipant, const struct PRESParticipantParameter *,
    int authenticated, int reauthenticated, struct REDAWorker *) {
    setFailReason(failReason, PRES_RETURN_OK);
    if (auto hook = participantSecurityStandInHooks().onAfterExistingRemoteParticipantAuthorized;
        hook != nullptr) {
        return hook(participant, failReason, remoteParticipant, authenticated, reauthenticated);
    }
    return 1;
}

// Stand-in for the remote participants subsystem: a new latest revision,
// active at once when no remote participant is there to acknowledge it.
int PRESParticipant_createAndSendKeyRevision(struct PRESParticipant *participant,
                                             struct REDAWorker *worker) {
    if (auto hook = participantSecurityStandInHooks().createAndSendKeyRevision; hook != nullptr) {
        return hook(participant);
    }
    const uint32_t latest = latestKeyRevision(participant) + 1;
    setSecurityWordHalf(participant->securityPlugins, 13, true, static_cast<int32_t>(latest));
    TableCursor security(participant->cursors.remoteParticipantSecurity[2],
                         "remoteParticipantSecurity", worker);
    if (!security || REDACursor_getTableRecordCountFnc(security.get()) == 0) {
        participant->activeKeyRevision = latest;
    }
    return 1;
}

// Stand-in for the remote participants subsystem: posts the class-7
// broadcast when key regeneration is enabled.
int PRESParticipant_triggerKeyRegeneration(struct PRESParticipant *participant,
                                           struct REDAWorker *) {
    if (auto hook = participantSecurityStandInHooks().triggerKeyRegeneration; hook != nullptr) {
        return hook(participant);
    }
    if (!PRESParticipant_isKeyRegenerationEnabled(participant)) {
        return 0;
    }
    const int32_t classId = PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION;
    return participantPostEvent(participant, participant->onSecurityChannelBroadcast,
                                MOX_NTP_TIME_ZERO, MOX_NTP_TIME_ZERO, &classId, sizeof(classId),
                                sizeof(classId), "CREATE AND SEND KEY REVISION")
               ? 1
               : 0;
}

// Stand-in for the remote participants subsystem.
void PRESParticipant_getLatestKeyRevisionSequenceNumber(struct PRESParticipant *participant,
                                                        struct REDASequenceNumber *sn) {
    *sn = participant->keyRevisionSampleSn;
}

// Stand-in for the remote participants subsystem: posts the write event of
// a destination record; without one the write is left to the caller.
int PRESParticipant_writeOrChangeWriteEvent(struct PRESParticipant *participant, void *,
                                            int32_t classId, const void *,
                                            const struct REDAWeakReference *destinationRecord,
                                            const uint32_t *, void *sample, int32_t secondary,
                                            int32_t, int32_t cancel, struct REDAWorker *) {
    if (auto hook = participantSecurityStandInHooks().writeOrChangeWriteEvent; hook != nullptr) {
        return hook(participant, classId, destinationRecord, sample, secondary, cancel);
    }
    if (destinationRecord == nullptr) {
        return 1;
    }
    PRESParticipantSecurityChannelWriteStorage storage{};
    storage.classId = classId;
    storage.remoteParticipant = *destinationRecord;
    storage.secondary = secondary;
    storage.resendPeriod = participant->securitySettings.authenticationHandshakeResendPeriod;
    storage.cancel = cancel;
    MOXNtpTime time = MOX_NTP_TIME_ZERO;
    if (classId == PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST_VENDOR ||
        classId == PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST) {
        const MOXNtpTime now = participantNow(participant);
        MOXNtpTime_add(time, now, participant->authenticationRequestDelay);
    }
    return participantPostEvent(participant, participant->onSecurityChannelWrite, time,
                                MOX_NTP_TIME_ZERO, &storage, sizeof(storage),
                                PRES_PARTICIPANT_SECURITY_CHANNEL_WRITE_KEY_LENGTH, "WRITE")
               ? 1
               : 0;
}

// Stand-in for the discovery sample signature check: the hook's answer, or
// not verified.
int PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
    struct PRESParticipant *participant, const uint32_t *guidPrefix,
    const struct PRESSampleSignature *, int32_t statusInfo, const struct MOXOsapiHash *, int isFull,
    struct REDAWorker *) {
    if (auto hook = participantSecurityStandInHooks().verifyDiscoverySampleSignature;
        hook != nullptr) {
        return hook(participant, guidPrefix, statusInfo, isFull);
    }
    return 0;
}

// Stand-ins for the remote participants subsystem: the security messages
// of the generic message channel are recorded and taken as handled.
int PRESParticipant_processHandshake(struct PRESParticipant *participant,
                                     const struct PRESSampleInfo *,
                                     const struct PRESParticipantGenericMessage *message,
                                     void *sample, struct REDAWorker *) {
    return processedGenericMessage("PRESParticipant_processHandshake", participant, message,
                                   sample);
}

int PRESParticipant_processAuthRequest(struct PRESParticipant *participant,
                                       const struct PRESSampleInfo *,
                                       const struct PRESParticipantGenericMessage *message,
                                       void *sample, struct REDAWorker *) {
    return processedGenericMessage("PRESParticipant_processAuthRequest", participant, message,
                                   sample);
}

int PRESParticipant_processParticipantCryptoTokens(
    struct PRESParticipant *participant, const struct PRESParticipantGenericMessage *message,
    void *sample, struct REDAWorker *) {
    return processedGenericMessage("PRESParticipant_processParticipantCryptoTokens", participant,
                                   message, sample);
}

int PRESParticipant_processKeyRevisionInfoTokens(
    struct PRESParticipant *participant, const struct PRESParticipantGenericMessage *message,
    void *sample, struct REDAWorker *) {
    return processedGenericMessage("PRESParticipant_processKeyRevisionInfoTokens", participant,
                                   message, sample);
}

int PRESParticipant_processIdentityCredentialToken(
    struct PRESParticipant *participant, const struct PRESParticipantGenericMessage *message,
    void *sample, struct REDAWorker *) {
    return processedGenericMessage("PRESParticipant_processIdentityCredentialToken", participant,
                                   message, sample);
}

} // extern "C"
