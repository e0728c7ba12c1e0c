// The security states of remote participants ("remoteParticipantSecurity"):
// up to three records per participant (REAUTHENTICATION, MAIN,
// PENDING_FOR_REMOVAL), their swap, reads, removal and release, and their
// printers. No handle, token or key content is ever printed or logged.
#include <cstring>
#include <optional>
#include <utility>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"
#include "reda/reda_string.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTable = "remoteParticipantSecurity";
constexpr const char *kSwap = "PRESParticipant_swapSecurityStates";

template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}
int compareWord(const void *a, const void *b) {
    return threeWay(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}

PRESRemoteParticipantSecurityRW releasedState() {
    PRESRemoteParticipantSecurityRW rw{};
    rw.lastValidationResult = 1;
    unset(&rw.selfReference);
    return rw;
}

// The area of the record a reference names, held for modification by the
// cursor; null (logged with the operation's name) when it cannot be had.
PRESRemoteParticipantSecurityRW *openByReference(const TableCursor &cursor,
                                                 const REDAWeakReference *reference,
                                                 const char *operation) {
    if (!cursor.gotoReference(reference)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, operation);
        return nullptr;
    }
    auto *rw = cursor.modify<PRESRemoteParticipantSecurityRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, operation);
    }
    return rw;
}

void swapKeepingSelf(PRESRemoteParticipantSecurityRW *a, PRESRemoteParticipantSecurityRW *b) {
    const REDAWeakReference selfA = a->selfReference;
    const REDAWeakReference selfB = b->selfReference;
    std::swap(*a, *b);
    a->selfReference = selfA;
    b->selfReference = selfB;
}

// One release step of a held sample or handle; false when the plugins or
// the channel refused it (logged).
bool returnSample(PRESParticipant *me, void **sample, int32_t classId, const char *what,
                  REDAWorker *worker) {
    if (*sample == nullptr) {
        return true;
    }
    const bool ok =
        PRESSecurityChannel_returnSample(me->securityChannel, *sample, classId, worker) != 0;
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s", what);
    }
    *sample = nullptr;
    return ok;
}

bool returnHandle(PRESParticipant *me, void **handle, int slot, const char *what,
                  REDAWorker *worker) {
    if (*handle == nullptr) {
        return true;
    }
    const auto operation = securityOperation<ReturnHandleFnc>(me, slot);
    bool ok = true;
    if (operation != nullptr) {
        SecurityCategoryScope category(worker);
        ok = operation(me, *handle, worker) != 0;
    }
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s", what);
    }
    *handle = nullptr;
    return ok;
}

} // namespace

extern "C" {

int PRESRemoteParticipantRemovedIdentityInfo_compare(const void *left, const void *right) {
    const auto *a = static_cast<const uint32_t *>(left);
    const auto *b = static_cast<const uint32_t *>(right);
    for (int i = 0; i < 3; ++i) {
        if (const int r = threeWay(a[i], b[i]); r != 0) {
            return r;
        }
    }
    return 0;
}

const char *PRESRemoteParticipantSecurityStatus_toString(int32_t status) {
    static const char *const kNames[] = {
        "AUTHENTICATION_UNINITIATED", "AUTHENTICATION_INITIALIZATION_FAILED",
        "AUTHENTICATION_IN_PROGRESS", "AUTHENTICATION_FAILED",
        "AUTHENTICATION_COMPLETED",   "AUTHENTICATION_UNAUTHENTICATED",
        "AUTHORIZATION_FAILED",       "AUTHORIZATION_FAILED_SUBJECT_NAME_WHITELIST",
        "AUTHORIZATION_COMPLETED"};
    return status >= 0 && status < 9 ? kNames[status] : "INVALID";
}

const char *PRESRemoteParticipantSecurityRecordKind_toString(int32_t kind) {
    static const char *const kNames[] = {"REAUTHENTICATION", "MAIN", "PENDING_FOR_REMOVAL"};
    return kind >= 0 && kind < 3 ? kNames[kind] : "INVALID";
}

void PRESParticipant_printRemoteParticipantSecurityKey(const void *value, const char *label,
                                                       int indent) {
    const auto *key = static_cast<const PRESRemoteParticipantSecurityKey *>(value);
    const char *kind =
        PRESRemoteParticipantSecurityRecordKind_toString(static_cast<int32_t>(key->kind));
    if (label == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL) {
        PRESParticipantPrint_bare("0x%08X,0x%08X,0x%08X,%s", key->hostId, key->appId,
                                  key->instanceId, kind);
        return;
    }
    printLabel(label, indent);
    PRESParticipantPrint_bare("id = 0x%08X,0x%08X,0x%08X kind = %s\n", key->hostId, key->appId,
                              key->instanceId, kind);
}

void PRESParticipant_printRemoteParticipantSecurityRO(const void *value, const char *label,
                                                      int indent) {
    const auto &v = static_cast<const PRESRemoteParticipantSecurityRO *>(value)->productVersion;
    if (label == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL) {
        PRESParticipantPrint_bare("%u.%u.%u.%u", v.major, v.minor, v.release, v.revision);
        return;
    }
    printLabel(label, indent);
    PRESParticipantPrint_bare("major = %u, minor = %u, release = %u, revision = %u\n", v.major,
                              v.minor, v.release, v.revision);
}

void PRESParticipant_printRemoteParticipantSecurityRW(const void *value, const char *label,
                                                      int indent) {
    const auto *rw = static_cast<const PRESRemoteParticipantSecurityRW *>(value);
    const char *status = PRESRemoteParticipantSecurityStatus_toString(rw->status);
    if (label == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL) {
        PRESParticipantPrint_bare("%s", status);
        return;
    }
    printLabel(label, indent);
    PRESParticipantPrint_bare("status = %s\n", status);
}

int PRESParticipant_compareRemoteParticipantSecurityRO(const void *left, const void *right) {
    const int r = PRESProductVersion_compare(
        &static_cast<const PRESRemoteParticipantSecurityRO *>(left)->productVersion,
        &static_cast<const PRESRemoteParticipantSecurityRO *>(right)->productVersion);
    return (r > 0) - (r < 0);
}

int PRESParticipant_compareRemoteParticipantSecurityRW(const void *left, const void *right) {
    const auto &a = *static_cast<const PRESRemoteParticipantSecurityRW *>(left);
    const auto &b = *static_cast<const PRESRemoteParticipantSecurityRW *>(right);
    const void *const wordsA[] = {a.cryptoHandle, a.permissionsHandle, a.sharedSecretHandle,
                                  a.identityHandle};
    const void *const wordsB[] = {b.cryptoHandle, b.permissionsHandle, b.sharedSecretHandle,
                                  b.identityHandle};
    for (int i = 0; i < 4; ++i) {
        if (const int r = compareWord(wordsA[i], wordsB[i]); r != 0) {
            return r;
        }
    }
    if (const int r = threeWay(a.status, b.status); r != 0) {
        return r;
    }
    if (const int r = threeWay(a.authenticationStartTime.sec, b.authenticationStartTime.sec);
        r != 0) {
        return r;
    }
    if (const int r = threeWay(a.authenticationStartTime.frac, b.authenticationStartTime.frac);
        r != 0) {
        return r;
    }
    const void *const heldA[] = {a.authRequestMessage, a.handshakeMessage, a.handshakeHandle,
                                 a.cryptoTokensMessage};
    const void *const heldB[] = {b.authRequestMessage, b.handshakeMessage, b.handshakeHandle,
                                 b.cryptoTokensMessage};
    for (int i = 0; i < 4; ++i) {
        if (const int r = compareWord(heldA[i], heldB[i]); r != 0) {
            return r;
        }
    }
    if (const int r = threeWay(a.lastValidationResult, b.lastValidationResult); r != 0) {
        return r;
    }
    if (const int r = threeWay(a.handshakeResendEnabled, b.handshakeResendEnabled); r != 0) {
        return r;
    }
    return threeWay(REDAWeakReference_compare(&a.selfReference, &b.selfReference), 0);
}

int PRESParticipant_gotoRemoteParticipantSecurityRecord(struct REDACursor *cursor,
                                                        const uint32_t *prefix, uint32_t kind,
                                                        int exact, struct REDAWorker *) {
    const PRESRemoteParticipantSecurityKey key{prefix[0], prefix[1], prefix[2], kind};
    int exactMatch = 0;
    if (!REDACursor_gotoKey(cursor, &exactMatch, nullptr, &key)) {
        return 0;
    }
    if (exactMatch) {
        return 1;
    }
    if (exact) {
        return 0;
    }
    const auto *found =
        static_cast<const PRESRemoteParticipantSecurityKey *>(REDACursor_getKeyFnc(cursor));
    return found != nullptr && found->hostId == prefix[0] && found->appId == prefix[1] &&
                   found->instanceId == prefix[2]
               ? 1
               : 0;
}

int PRESParticipant_swapSecurityStates(struct PRESParticipant *participant,
                                       struct PRESRemoteParticipantSecurityRW *firstArea,
                                       const struct REDAWeakReference *first,
                                       const struct REDAWeakReference *second,
                                       struct REDAWorker *worker) {
    std::optional<TableCursor> cursorA;
    if (firstArea == nullptr) {
        cursorA.emplace(participant->cursors.remoteParticipantSecurity[0], kSwap, worker);
        if (!*cursorA || (firstArea = openByReference(*cursorA, first, kSwap)) == nullptr) {
            return 0;
        }
    }
    TableCursor cursorB(participant->cursors.remoteParticipantSecurity[1], kSwap, worker);
    PRESRemoteParticipantSecurityRW *secondArea =
        cursorB ? openByReference(cursorB, second, kSwap) : nullptr;
    if (secondArea == nullptr) {
        return 0;
    }
    swapKeepingSelf(firstArea, secondArea);
    return 1;
}

int PRESParticipant_getRemoteParticipantSecurity(struct PRESParticipant *participant,
                                                 struct PRESRemoteParticipantSecurityRW *state,
                                                 const uint32_t *prefix,
                                                 struct REDAWorker *worker) {
    *state = releasedState();
    state->lastValidationResult = 0;
    TableCursor cursor(participant->cursors.remoteParticipantSecurity[0], kTable, worker);
    if (!cursor) {
        return 0;
    }
    if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
            cursor.get(), prefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 1, worker)) {
        return 1;
    }
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, state, sizeof(*state), 0, 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kTable);
        return 0;
    }
    return 1;
}

int32_t PRESParticipant_getRemoteParticipantIdentityStatus(struct PRESParticipant *participant,
                                                           const uint32_t *prefix,
                                                           struct REDAWorker *worker) {
    PRESRemoteParticipantSecurityRW state{};
    if (!PRESParticipant_getRemoteParticipantSecurity(participant, &state, prefix, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote participant security.\n");
        return PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED;
    }
    return state.status;
}

int PRESParticipant_isRemoteParticipantAuthenticated(struct PRESParticipant *participant,
                                                     const uint32_t *prefix,
                                                     struct REDAWorker *worker) {
    PRESRemoteParticipantSecurityRW state{};
    if (!PRESParticipant_getRemoteParticipantSecurity(participant, &state, prefix, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote participant security.");
        return 0;
    }
    return state.status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED &&
                   state.identityHandle != nullptr
               ? 1
               : 0;
}

int PRESParticipant_isRemoteParticipantAuthenticatedWithCursor(struct REDACursor *cursor,
                                                               struct REDAWorker *) {
    PRESRemoteParticipantSecurityRW rw{};
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof(rw), 0, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "Remote DP record in table \"%s\".", kTable);
        return 0;
    }
    return rw.status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED &&
                   rw.identityHandle != nullptr
               ? 1
               : 0;
}

int PRESParticipant_removeRemoteParticipantSecurityRecord(struct PRESParticipant *participant,
                                                          struct REDAWeakReference *record,
                                                          struct REDAWorker *worker) {
    if (record == nullptr || !isSet(*record)) {
        return 1;
    }
    uint32_t removedPrefix[3] = {};
    {
        TableCursor cursor(participant->cursors.remoteParticipantSecurity[0], kTable, worker);
        if (!cursor.startedAndLocked()) {
            return 0;
        }
        if (!cursor.gotoReference(record)) {
            // Already gone: nothing is left to release.
            unset(record);
            return 1;
        }
        const auto *key = cursor.key<const PRESRemoteParticipantSecurityKey>();
        if (key == nullptr) {
            return 0;
        }
        const PRESRemoteParticipantSecurityKey copy = *key;
        removedPrefix[0] = copy.hostId;
        removedPrefix[1] = copy.appId;
        removedPrefix[2] = copy.instanceId;
        if (!cursor.remove()) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X / KIND: %s) security record from \"%s\" "
                "table.",
                "DP", copy.hostId, copy.appId, copy.instanceId,
                PRESRemoteParticipantSecurityRecordKind_toString(static_cast<int32_t>(copy.kind)),
                kTable);
            return 0;
        }
    }
    const REDAWeakReference removed = *record;
    unset(record);
    if (participant->removedIdentitiesInitialized) {
        // The identity, kept in the list, goes on being checked.
        return 1;
    }
    if (PRESParticipant_isKeyRegenerationEnabled(participant) &&
        !PRESParticipant_triggerKeyRegeneration(participant, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "trigger key regeneration.");
        return 0;
    }
    if (!PRESParticipant_postIdentityEventWithParams(participant, removedPrefix, &removed, 1,
                                                     worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                  "Cancel identity event.");
        return 0;
    }
    return 1;
}

int PRESParticipant_removeRemoteParticipantSecurityRecordWithKey(
    struct PRESParticipant *participant, const uint32_t *prefix, uint32_t kind,
    struct REDAWorker *worker) {
    REDAWeakReference reference{};
    {
        TableCursor cursor(participant->cursors.remoteParticipantSecurity[0], kTable, worker);
        if (!cursor.startedAndLocked()) {
            return 0;
        }
        if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(cursor.get(), prefix, kind, 1,
                                                                 worker)) {
            return 1;
        }
        if (!cursor.weakReference(&reference)) {
            return 0;
        }
    }
    if (!PRESParticipant_removeRemoteParticipantSecurityRecord(participant, &reference, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                  "Remote %s record from table \"%s\".", "DP", kTable);
        return 0;
    }
    return 1;
}

void PRESParticipant_finalizeRemoteParticipantSecurityRW(struct PRESParticipant *participant,
                                                         void *readWriteArea, const void *key,
                                                         struct REDAWorker *worker) {
    auto *rw = static_cast<PRESRemoteParticipantSecurityRW *>(readWriteArea);
    const auto *k = static_cast<const PRESRemoteParticipantSecurityKey *>(key);
    returnSample(participant, &rw->cryptoTokensMessage,
                 PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, "Crypto token message.",
                 worker);
    // An authorized remote identity stays registered until the next key
    // revision, so that its validity goes on being checked.
    if (rw->identityHandle != nullptr && k != nullptr &&
        participant->removedIdentitiesInitialized &&
        rw->identityHandle != localIdentityHandle(participant) &&
        k->kind != PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION &&
        rw->status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED) {
        const uint32_t prefix[3] = {k->hostId, k->appId, k->instanceId};
        if (participantKeepRemovedIdentity(participant, prefix, rw->identityHandle,
                                           rw->selfReference, worker)) {
            rw->identityHandle = nullptr;
        }
    }
    if (rw->cryptoHandle != nullptr) {
        const auto unregister = securityOperation<ReturnHandleFnc>(
            participant, PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_REMOTE_PARTICIPANT);
        bool ok = true;
        if (unregister != nullptr) {
            SecurityCategoryScope category(worker);
            ok = unregister(participant, rw->cryptoHandle, worker) != 0;
        }
        if (!ok) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNREGISTER_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X).", "DP",
                                      k != nullptr ? k->hostId : 0, k != nullptr ? k->appId : 0,
                                      k != nullptr ? k->instanceId : 0);
        }
        rw->cryptoHandle = nullptr;
    }
    returnHandle(participant, &rw->permissionsHandle,
                 PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_HANDLE,
                 "Destination permissions handle.", worker);
    returnHandle(participant, &rw->sharedSecretHandle,
                 PRES_PARTICIPANT_SECURITY_SLOT_RETURN_SHARED_SECRET_HANDLE,
                 "Shared secret handle.", worker);
    returnSample(participant, &rw->authRequestMessage, PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST,
                 "AUTH REQUEST message.", worker);
    returnSample(participant, &rw->handshakeMessage, PRES_SECURITY_CHANNEL_CLASS_AUTH,
                 "Handshake message.", worker);
    returnHandle(participant, &rw->handshakeHandle,
                 PRES_PARTICIPANT_SECURITY_SLOT_RETURN_HANDSHAKE_HANDLE, "Handshake handle.",
                 worker);
    returnHandle(participant, &rw->identityHandle,
                 PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE,
                 "Destination identity handle.", worker);
    *rw = releasedState();
}

void PRESParticipant_finalizeRemoteParticipantSecurity(void *participant, const void *key,
                                                       const void *, void *readWriteArea,
                                                       struct REDAWorker *worker) {
    PRESParticipant_finalizeRemoteParticipantSecurityRW(static_cast<PRESParticipant *>(participant),
                                                        readWriteArea, key, worker);
}

} // extern "C"
