// Key revisions: when an authorized remote participant leaves, the local
// participant makes a new key revision through the crypto plugin, sends its
// tokens to every remaining remote participant over the key-exchange
// channel, and activates it once all of them acknowledged it or after a
// bounded delay; and the key revision tokens a remote participant sends.
// Tokens are never logged.
#include <algorithm>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_service.h"
#include "reda/guards.hpp"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kSecurityTable = "remoteParticipantSecurity";
constexpr const char *kCrypto = "MOX:Crypto";
// The most revisions the plugin keeps for late joiners of one revision.
constexpr uint32_t kMaxRevisionCount = 7;
// The storage key of the check-acknowledgement events.
constexpr unsigned char kAckTag[8] = {'K', 'E', 'Y', 'R', 'E', 'V', 'A', 'K'};

template <typename Fnc> Fnc serviceSlot(const PRESParticipant *me, int slot) {
    return me->service != nullptr && me->service->operations[slot] != nullptr
               ? reinterpret_cast<Fnc>(me->service->operations[slot])
               : nullptr;
}

uint64_t packSn(const REDASequenceNumber &sn) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32) | sn.low;
}
REDASequenceNumber unpackSn(uint64_t word) {
    return REDASequenceNumber{static_cast<int32_t>(word >> 32), static_cast<uint32_t>(word)};
}

bool postAckCheck(PRESParticipant *me, const MOXNtpTime &time, int32_t cancel,
                  const char *activity) {
    PRESParticipantKeyRevisionAckStorage storage{};
    std::memcpy(storage.tag, kAckTag, sizeof(kAckTag));
    storage.cancel = cancel;
    return participantPostEvent(me, me->onCheckKeyRevisionAck, time, MOX_NTP_TIME_ZERO, &storage,
                                sizeof(storage), PRES_PARTICIPANT_KEY_REVISION_ACK_KEY_LENGTH,
                                activity);
}

// Writes the latest revision's tokens to every remote participant whose
// key-exchange reader is matched; false when a write failed.
bool writeToMatchedParticipants(PRESParticipant *me, const TableCursor &cursor, int *written,
                                REDAWorker *worker) {
    void *tokens = keyRevisionTokensSample(me);
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        const auto *key = cursor.key<const PRESRemoteParticipantSecurityKey>(true);
        const auto *ro = cursor.readOnly<const PRESRemoteParticipantSecurityRO>(true);
        if (key == nullptr || ro == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Remote %s key from \"%s\" table.", "DP", kSecurityTable);
            return false;
        }
        if (key->kind == PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION) {
            continue;
        }
        const MIGRtpsGuid reader{key->hostId, key->appId, key->instanceId,
                                 PRES_SECURITY_CHANNEL_VOLATILE_READER_ID};
        if (!PRESParticipant_isRemoteEndpointMatched(
                me, static_cast<int32_t>(PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID), &reader, 1,
                worker)) {
            continue;
        }
        PRESSecurityChannelWriteParams params{};
        params.destination = {key->hostId, key->appId, key->instanceId, 0};
        params.destinationProductVersion = ro->productVersion;
        REDASequenceNumber sn{};
        if (!PRESSecurityChannel_write(me->securityChannel, &sn,
                                       PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION, &params, tokens,
                                       worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "\"%s\" message via secure channel.",
                PRESSecurityChannel_className(PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION));
            return false;
        }
        pavo::storeRelease(me->keyRevisionSampleSn, packSn(sn));
        ++*written;
    }
    return true;
}

} // namespace

extern "C" {

int PRESParticipant_triggerKeyRegeneration(struct PRESParticipant *participant,
                                           struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    if (!PRESParticipant_isKeyRegenerationEnabled(me)) {
        PRESLog_template(
            MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
            "Precondition not met because the participant has not enabled key regeneration using "
            "the \"%s\" property. You must enable this property to prevent removed or ignored "
            "participants from reading your encrypted data or writing data that looks like it "
            "came from you!!!",
            "dds.participant.trust_plugins.key_revision_max_history_depth");
        return 0;
    }
    // One storage key: triggers before the event runs make one revision.
    const int32_t classId = PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION;
    if (!participantPostEvent(me, me->onSecurityChannelBroadcast, participantNow(me),
                              MOX_NTP_TIME_ZERO, &classId, sizeof(classId), sizeof(classId),
                              "CREATE AND SEND KEY REVISION")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                  "Create and send key revision event.");
        return 0;
    }
    // A new revision is on its way: the removed identities need no more
    // checking.
    PRESParticipant_finalizeRemovedRemoteParticipantIdentityHandleList(me, worker);
    return 1;
}

int PRESParticipant_createAndSendKeyRevision(struct PRESParticipant *participant,
                                             struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    const uint32_t depth = static_cast<uint32_t>(me->securitySettings.keyRevisionMaxHistoryDepth);
    if (me->securityPlugins.operations == nullptr || localCryptoHandle(me) == nullptr ||
        depth == 0) {
        return 1;
    }
    SecurityCategoryScope category(worker);
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                  "Taking semaphore.");
        return 0;
    }
    uint32_t latest = latestKeyRevision(me);
    int result = 1;
    if (latest + 1 >= depth) {
        const auto retransform = serviceSlot<PRESServiceRetransformSamplesFnc>(
            me, PRES_SERVICE_SLOT_RETRANSFORM_SAMPLES);
        if (retransform != nullptr && !retransform(me->service, latest + 1 - depth, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                      "Retransform samples.");
            result = 0;
        }
    }
    if (result) {
        const uint32_t count = pavo::loadRelaxed(me->reliablePayloadProtectedWriter) != 0
                                   ? std::min(depth, kMaxRevisionCount)
                                   : 1;
        const auto create = securityOperation<CreateLocalKeyRevisionFnc>(
            me, PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION);
        if (create == nullptr ||
            !create(me, &latest, &keyRevisionTokensSample(me),
                    &lateJoinerKeyRevisionTokensSample(me), count, localCryptoHandle(me), worker)) {
            logThroughPlugins(me, 3, kCrypto, "PRESParticipant_createAndSendKeyRevision", "%s",
                              "failed to create local key revision");
            result = 0;
        } else {
            pavo::storeRelease(latestKeyRevisionWord(me), latest);
        }
    }
    if (result) {
        const auto store = serviceSlot<PRESServiceStoreKeyRevisionCryptoTokensFnc>(
            me, PRES_SERVICE_SLOT_STORE_KEY_REVISION_CRYPTO_TOKENS);
        if (store != nullptr && !store(me->service, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                      "Store key revision crypto tokens.");
            result = 0;
        }
    }
    if (result && !PRESParticipant_sendLatestKeyRevision(me, worker)) {
        logThroughPlugins(me, 3, kCrypto, "PRESParticipant_createAndSendKeyRevision", "%s",
                          "failed to send key revision");
        result = 0;
    }
    if (!area.release()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                  "Release semaphore.");
    }
    return result;
}

int PRESParticipant_sendLatestKeyRevision(struct PRESParticipant *participant,
                                          struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    int written = 0;
    {
        TableCursor cursor(me->cursors.remoteParticipantSecurity[2], kSecurityTable, worker);
        if (!cursor.startedAndLocked()) {
            return 0;
        }
        if (REDACursor_getTableRecordCountFnc(cursor.get()) > 0 &&
            !writeToMatchedParticipants(me, cursor, &written, worker)) {
            return 0;
        }
    }
    if (written == 0) {
        // Nobody to wait for.
        if (!PRESParticipant_activateLatestKeyRevision(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                      "Activate latest key revision");
            return 0;
        }
        return 1;
    }
    // An unlimited delay waits for every acknowledgement.
    if (me->maxKeyRedistributionDelay.sec > 0) {
        MOXNtpTime due{};
        MOXNtpTime_add(due, participantNow(me), me->maxKeyRedistributionDelay);
        if (!postAckCheck(me, due, 0, "CHECK KEY REVISION ACK")) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                      "Check key revision ack event.");
            return 0;
        }
    }
    return 1;
}

int PRESParticipant_activateLatestKeyRevision(struct PRESParticipant *participant,
                                              struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    const uint32_t latest = latestKeyRevision(me);
    const auto activate = securityOperation<ActivateLocalKeyRevisionFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_ACTIVATE_LOCAL_KEY_REVISION);
    if (activate != nullptr) {
        SecurityCategoryScope category(worker);
        if (!activate(me, localCryptoHandle(me), latest, worker)) {
            logThroughPlugins(me, 3, kCrypto, "PRESParticipant_activateLatestKeyRevision", "%s",
                              "failed to activate local key revision");
            return 0;
        }
    }
    pavo::storeRelease(me->activeKeyRevision, latest);
    return 1;
}

int PRESParticipant_activateLatestKeyRevisionIfFullyAcked(
    struct PRESParticipant *participant, const struct REDASequenceNumber *firstUnacknowledged,
    struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    const uint64_t sent = pavo::loadAcquire(me->keyRevisionSampleSn);
    const uint32_t latest = latestKeyRevision(me);
    if (sent == 0 || activeKeyRevision(me) == latest || firstUnacknowledged == nullptr) {
        return 1;
    }
    const REDASequenceNumber sentSn = unpackSn(sent);
    if (REDASequenceNumber_compare(firstUnacknowledged, &sentSn) <= 0) {
        return 1;
    }
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                     "All remote participants have acknowledged key revisions up to %u.", latest);
    if (!PRESParticipant_activateLatestKeyRevision(me, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                  "Activate latest key revision");
        return 0;
    }
    if (!postAckCheck(me, participantNow(me), 1, "CANCEL CHECK KEY REVISION ACK")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                  "Check key revision acknowledgment event");
        return 0;
    }
    return 1;
}

void PRESParticipant_getLatestKeyRevisionSequenceNumber(struct PRESParticipant *participant,
                                                        struct REDASequenceNumber *sn) {
    *sn = unpackSn(pavo::loadAcquire(participant->keyRevisionSampleSn));
}

int PRESParticipant_getKeyRevisionState(struct PRESParticipant *participant,
                                        struct PRESParticipantKeyRevisionState *state) {
    *state = PRESParticipantKeyRevisionState{};
    if (participant == nullptr) {
        return 0;
    }
    state->latest = latestKeyRevision(participant);
    state->active = activeKeyRevision(participant);
    state->reliableProtectedWriter = pavo::loadRelaxed(participant->reliablePayloadProtectedWriter);
    state->localTokens = keyRevisionTokensSample(participant);
    return 1;
}

int PRESParticipant_processKeyRevisionInfoTokens(
    struct PRESParticipant *participant, const struct PRESParticipantGenericMessage *message,
    void *, struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    if (!PRESParticipant_isKeyRegenerationEnabled(me)) {
        return 1;
    }
    SecurityCategoryScope category(worker);
    uint32_t sourcePrefix[3] = {};
    if (!acceptMessageClaims(me, nullptr, message, "Key revision tokens", sourcePrefix)) {
        return 1;
    }
    TableCursor cursor(me->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
    if (!cursor) {
        return 0;
    }
    const uint32_t *p = sourcePrefix;
    if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
            cursor.get(), p, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 0, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) key in \"%s\" table.",
                                  "DP", p[0], p[1], p[2], kSecurityTable);
        return 0;
    }
    auto *rw = cursor.modify<PRESRemoteParticipantSecurityRW>(true);
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record in \"%s\" table.",
                                  "DP", p[0], p[1], p[2], kSecurityTable);
        return 0;
    }
    if (rw->cryptoHandle == nullptr) {
        return 1;
    }
    const auto set = securityOperation<SetRemoteTokensFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_KEY_REVISION_TOKENS);
    if (set == nullptr || !set(me, rw->cryptoHandle, message, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) key revision tokens.",
                                  "DP", p[0], p[1], p[2]);
        return 0;
    }
    return 1;
}

} // extern "C"
