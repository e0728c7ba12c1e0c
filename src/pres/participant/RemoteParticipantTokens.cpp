// Security-channel writes of the remote participants' security (at once, or
// through the write event that resends or defers them), the participant
// crypto tokens and identity credential tokens received, the local
// credential token sent once the key-exchange endpoints match, and the
// key-exchange acknowledgement. Tokens are never logged: lines name the
// class and the participant only.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/bytes.hpp"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_securityChannel.h"

namespace {

using namespace pavo::pres::participant;

// Moves security-channel messages between the local participant and one remote participant, and
// keeps the outcome in that remote's MAIN row of the security table. Received tokens pass the
// claim check first; then the row is opened by GUID prefix and the matching plugin operation runs
// while the row's area is open. Outgoing samples take one of two routes in a single function:
// written at once, or posted as an event when a record reference is given. The deferred credential
// send depends on a flag in the row, set when the local credential was propagated before that
// remote was ready.
constexpr const char *kSecurityTable = "remoteParticipantSecurity";

bool samePrefix(const uint32_t *a, const uint32_t *b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// A zero prefix means the GUID makes no claim, so callers skip the comparison for it. The object
// id is not looked at: a GUID with only that word set still counts as zero.
bool zeroPrefix(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0;
}

// Compares the three participant words only, so the GUID of an endpoint matches the participant
// that owns it.
bool prefixOf(const MIGRtpsGuid &g, const uint32_t *prefix) {
    return g.hostId == prefix[0] && g.appId == prefix[1] && g.instanceId == prefix[2];
}

void logRemote(int level, const MOXLogMessage *message, const char *format, const uint32_t *p) {
    PRESLog_template(level, kSubmodule, message, format, "DP", p[0], p[1], p[2]);
}

// The MAIN state of a prefix (or the next one of the prefix) under cursor
// A, its area open; null (logged with the texts given) when there is none.
PRESRemoteParticipantSecurityRW *openState(PRESParticipant *me, const TableCursor &cursor,
                                           const uint32_t *prefix, const char *areaText,
                                           const MOXLogMessage *areaMessage, REDAWorker *worker) {
    // A cursor that did not open gives null with no line from here; the other two ways to fail are
    // logged below.
    if (!cursor) {
        return nullptr;
    }
    if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
            cursor.get(), prefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 0, worker)) {
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                         "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) key in \"%s\" table.", "DP",
                         prefix[0], prefix[1], prefix[2], kSecurityTable);
        return nullptr;
    }
    // The pointer comes from the caller's cursor, so it may be used only while that cursor is in
    // scope. Anything needed later has to be copied out first.
    auto *rw = cursor.modify<PRESRemoteParticipantSecurityRW>(true);
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, areaMessage, areaText, "DP", prefix[0], prefix[1],
                                  prefix[2], kSecurityTable);
    }
    (void)me;
    return rw;
}

} // namespace

namespace pavo::pres::participant {

// Decides whether a message may be processed and reports the prefix it is attributed to. The
// prefix is written before the checks, so it is also set when a message is dropped; only a null
// message leaves it untouched.
bool acceptMessageClaims(const PRESParticipant *me, const PRESSampleInfo *info,
                         const PRESParticipantGenericMessage *message, const char *what,
                         uint32_t *sourcePrefix) {
    if (message == nullptr) {
        return false;
    }
    // A publication handle of at least 12 bytes outranks what the message says about itself. Its
    // first 12 bytes are three big-endian words: 01 02 03 04 becomes 0x01020304.
    if (info != nullptr && info->publicationHandle.length >= 12) {
        for (int i = 0; i < 3; ++i) {
            sourcePrefix[i] =
                pavo::load<uint32_t>(info->publicationHandle.keyHash + 4 * i, pavo::ByteOrder::Big);
        }
    } else {
        // Without a usable handle the message's own source GUID is the reference, and the endpoint
        // GUID has to agree with it.
        sourcePrefix[0] = message->sourceGuid.hostId;
        sourcePrefix[1] = message->sourceGuid.appId;
        sourcePrefix[2] = message->sourceGuid.instanceId;
    }
    const uint32_t own[3] = {me->guid.hostId, me->guid.appId, me->guid.instanceId};
    const MIGRtpsGuid &identity = message->sourceGuid;
    const MIGRtpsGuid &owner = message->sourceEndpointGuid;
    const MIGRtpsGuid &destination = message->destinationParticipantGuid;
    // Each GUID may be left zero, but a filled one must agree with the source. With source
    // {1,2,3}, an identity of {1,2,3} or {0,0,0} passes and {1,2,4} is a claim for another
    // participant.
    const bool claimsAnother = (!zeroPrefix(identity) && !prefixOf(identity, sourcePrefix)) ||
                               (!zeroPrefix(owner) && !prefixOf(owner, sourcePrefix));
    // A zero destination addresses no one in particular and is accepted; a filled one must be the
    // local participant.
    const bool forAnother = !zeroPrefix(destination) && !prefixOf(destination, own);
    // A message attributed to the local participant is dropped as well. When source and
    // destination are both wrong, the line below names the destination.
    if (samePrefix(sourcePrefix, own) || claimsAnother || forAnother) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                         "%s from remote %s (GUID: 0x%08X,0x%08X,0x%08X) names another %s. "
                         "Dropping it.",
                         what, "DP", sourcePrefix[0], sourcePrefix[1], sourcePrefix[2],
                         forAnother ? "destination" : "source");
        return false;
    }
    return true;
}

} // namespace pavo::pres::participant

extern "C" {

// A destination record selects the event route; without one the sample is written before the
// function returns. On the event route the sample, the write parameters and the destination are
// not passed on, and 1 means that the event was posted, not that a message was sent.
int PRESParticipant_writeOrChangeWriteEvent(
    struct PRESParticipant *participant, struct PRESSecurityChannelWriteParams *writeParams,
    int32_t classId, const struct PRESSecurityChannelWriteParams *destination,
    const struct REDAWeakReference *destinationRecord, const uint32_t *destinationPrefix,
    void *sample, int32_t secondary, int32_t generateMetadata, int32_t cancel,
    struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    auto *channel = static_cast<PRESSecurityChannel *>(me->securityChannel);
    // Metadata is generated before the routes part, so a failure here stops both the immediate
    // write and the event.
    if (generateMetadata != 0 &&
        !PRESSecurityChannel_generateSampleMetaData(channel, classId, sample, nullptr, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "Sample metadata.");
        return 0;
    }
    if (destinationRecord != nullptr) {
        // The key is the class, a zero word and the record: memset keeps the
        // padding word zero.
        PRESParticipantSecurityChannelWriteStorage storage;
        std::memset(&storage, 0, sizeof(storage));
        storage.classId = classId;
        storage.remoteParticipant = *destinationRecord;
        storage.secondary = secondary;
        // The resend period is taken when the event is posted; a later change of the setting does
        // not reach this storage.
        storage.resendPeriod = me->securitySettings.authenticationHandshakeResendPeriod;
        storage.cancel = cancel;
        MOXNtpTime time = MOX_NTP_TIME_ZERO;
        // Only the two authentication request classes start late, at now plus the configured
        // delay. Every other class keeps the zero time.
        if (classId == PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST_VENDOR ||
            classId == PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST) {
            MOXNtpTime_add(time, participantNow(me), me->authenticationRequestDelay);
        }
        // Secondary, resend period and cancel lie outside the key, so a later post for the same
        // class and record has the same key even when they differ.
        if (!participantPostEvent(me, me->onSecurityChannelWrite, time, MOX_NTP_TIME_ZERO, &storage,
                                  sizeof(storage),
                                  PRES_PARTICIPANT_SECURITY_CHANNEL_WRITE_KEY_LENGTH, "WRITE")) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                      "Security channel write event.");
            return 0;
        }
        return 1;
    }
    // The write works on a local copy, so a failed write leaves the caller's parameters as they
    // were. A null writeParams starts from zeroed parameters.
    PRESSecurityChannelWriteParams params{};
    if (writeParams != nullptr) {
        params = *writeParams;
    }
    // An explicit destination wins over the prefix and replaces just the GUID and product version.
    // The prefix alone gives a GUID with object id 0 and leaves the version as it came in
    // writeParams.
    if (destination != nullptr) {
        params.destination = destination->destination;
        params.destinationProductVersion = destination->destinationProductVersion;
    } else if (destinationPrefix != nullptr) {
        params.destination = {destinationPrefix[0], destinationPrefix[1], destinationPrefix[2], 0};
    }
    if (!PRESSecurityChannel_write(channel, nullptr, classId, &params, sample, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                  "\"%s\" message via secure channel.",
                                  PRESSecurityChannel_className(classId));
        return 0;
    }
    // Copied back only after success, so the caller sees the destination that was really used and
    // whatever the write changed in the parameters.
    if (writeParams != nullptr) {
        *writeParams = params;
    }
    return 1;
}

// A message dropped by the claim check counts as handled and returns 1; 0 is kept for a row that
// cannot be opened, a remote without a crypto handle and a failed plugin operation.
int PRESParticipant_processParticipantCryptoTokens(
    struct PRESParticipant *participant, const struct PRESParticipantGenericMessage *message,
    void *, struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    SecurityCategoryScope category(worker);
    uint32_t sourcePrefix[3] = {};
    if (!acceptMessageClaims(me, nullptr, message, "Participant crypto tokens", sourcePrefix)) {
        return 1;
    }
    TableCursor cursor(me->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
    auto *rw = openState(me, cursor, sourcePrefix,
                         "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record in \"%s\" table.",
                         &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, worker);
    if (rw == nullptr) {
        return 0;
    }
    // The plugin attaches the tokens to this handle. Until the remote has one, the tokens are
    // refused and not kept for later.
    if (rw->cryptoHandle == nullptr) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILURE_TEMPLATE,
                  "Received crypto tokens from unregistered %s  (GUID: 0x%08X,0x%08X,0x%08X).",
                  sourcePrefix);
        return 0;
    }
    const auto set = securityOperation<SetRemoteParticipantCryptoTokensFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_PARTICIPANT_CRYPTO_TOKENS);
    // An absent operation and a failing one are treated alike. The call runs with the row's area
    // still open, because the handle is read from it.
    if (set == nullptr || !set(me, rw->cryptoHandle, localCryptoHandle(me), message, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) crypto tokens.", sourcePrefix);
        return 0;
    }
    return 1;
}

// Hands the token to the plugin and then updates the remote's identity event. As with the crypto
// tokens, a message dropped by the claim check returns 1.
int PRESParticipant_processIdentityCredentialToken(
    struct PRESParticipant *participant, const struct PRESParticipantGenericMessage *message,
    void *, struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    SecurityCategoryScope category(worker);
    uint32_t sourcePrefix[3] = {};
    if (!acceptMessageClaims(me, nullptr, message, "Identity credential token", sourcePrefix)) {
        return 1;
    }
    // Declared outside the block so that it outlives the cursor. The block ends the cursor's life
    // before the identity event is updated, and rw must not be used after it.
    REDAWeakReference self{};
    {
        TableCursor cursor(me->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
        auto *rw = openState(me, cursor, sourcePrefix,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record in \"%s\" table.",
                             &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, worker);
        if (rw == nullptr) {
            return 0;
        }
        if (rw->identityHandle == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) identity handle in \"%s\" table.", "DP",
                sourcePrefix[0], sourcePrefix[1], sourcePrefix[2], kSecurityTable);
            return 0;
        }
        const auto set = securityOperation<SetRemoteTokensFnc>(
            me, PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_CREDENTIAL_TOKEN);
        if (set == nullptr || !set(me, rw->identityHandle, message, worker)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) credential token", sourcePrefix);
            return 0;
        }
        self = rw->selfReference;
    }
    // The new credential may expire at another time: the identity is
    // checked again.
    if (!PRESParticipant_updateIdentityEvent(me, sourcePrefix, &self, worker)) {
        // The plugin has already taken the token at this point; returning 0 does not undo that.
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "Identity event");
        return 0;
    }
    return 1;
}

// Sends the credential that an earlier propagation had to put off. It returns 1 when there is
// nothing to do: the prefix is the participant's own, authentication is off, or no send was put
// off.
int PRESParticipant_writeParticipantCredentialTokenIfNeeded(struct PRESParticipant *participant,
                                                            const uint32_t *remotePrefix,
                                                            struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    const uint32_t own[3] = {me->guid.hostId, me->guid.appId, me->guid.instanceId};
    if (samePrefix(remotePrefix, own) || !participantIsAuthenticationEnabled(me)) {
        return 1;
    }
    SecurityCategoryScope category(worker);
    // The row is copied, not modified, so the cursor can close before the version lookup and the
    // write.
    PRESRemoteParticipantSecurityRW rw{};
    {
        TableCursor cursor(me->cursors.remoteParticipantSecurity[2], kSecurityTable, worker);
        if (!cursor) {
            return 0;
        }
        if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
                cursor.get(), remotePrefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 1,
                worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X KIND: %s) record in \"%s\" table.", "DP",
                remotePrefix[0], remotePrefix[1], remotePrefix[2], "MAIN", kSecurityTable);
            return 0;
        }
        if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &rw, sizeof(rw), 0, 0)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                "Remote %s sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched from \"%s\" "
                "table.",
                "DP", kSecurityTable);
            return 0;
        }
    }
    // PRESParticipant_propagateLocalCredentialToken sets this flag for a remote that was not yet
    // authenticated or matched. Zero means that no send is owed.
    if (rw.sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched == 0) {
        return 1;
    }
    // Names one reader of the remote, object id included. The same GUID serves the version lookup
    // and the write.
    PRESSecurityChannelWriteParams destination{};
    destination.destination = {remotePrefix[0], remotePrefix[1], remotePrefix[2],
                               PRES_SECURITY_CHANNEL_VOLATILE_READER_ID};
    unsigned char version[4] = {};
    if (!PRESParticipant_getRemoteParticipantProductVersion(me, version, &destination.destination,
                                                            worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) product version.",
                                  "DP", remotePrefix[0], remotePrefix[1], remotePrefix[2],
                                  destination.destination.objectId);
        return 0;
    }
    destination.destinationProductVersion = {version[0], version[1], version[2], version[3]};
    // Both the record and the prefix are null, so this takes the immediate route with the
    // destination built above. Plugin word 15 holds the sample that the propagation filled.
    if (!PRESParticipant_writeOrChangeWriteEvent(
            me, nullptr, PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN, &destination,
            nullptr, nullptr, me->securityPlugins.pluginWords[15], 0, 0, 0, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                  "participant identity credential token");
        return 0;
    }
    return 1;
}

// The fail reason starts as a general error and is refined on the way. NOT_FOUND lets the caller
// tell a remote that has been removed from a table access that failed.
int PRESParticipant_updateRemoteParticipantSecureVolatileAckState(
    struct PRESParticipant *participant, int *failReason, const uint32_t *remotePrefix,
    const struct REDASequenceNumber *acknowledged, struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    setFailReason(failReason, PRES_RETURN_ERROR);
    TableCursor cursor(me->cursors.remoteParticipantSecurity[0], "remoteParticipant", worker);
    if (!cursor) {
        return 0;
    }
    if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
            cursor.get(), remotePrefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 0, worker)) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                         "Remote %s security state has been removed.", "DP");
        return 0;
    }
    auto *rw = cursor.modify<PRESRemoteParticipantSecurityRW>(true);
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Remote %s record in \"%s\" table.", "DP", kSecurityTable);
        return 0;
    }
    // The new number replaces the old one without a comparison, so the last call wins. The pointer
    // must not be null.
    rw->lastAckedSecureVolatileSn = *acknowledged;
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"
