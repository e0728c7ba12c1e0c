// Authorization of authenticated (or unauthenticated but accepted) remote
// participants: the subject name whitelist, the trusted state against the
// discovery data and the access-control plugin's permissions; what an
// authorized participant then becomes (a full member with its built-in
// endpoints, crypto tokens and identity event); the access re-check of
// changed announcements.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/skiplistSearch.hpp"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kPendingTable = "remoteParticipantPendingAuthentication";
constexpr const char *kSecurityTable = "remoteParticipantSecurity";
constexpr const char *kAuth = "MOX:Auth";
constexpr uint32_t kParticipantEntityId = 0x000001C1;
// Slot 6 of the local participant configuration listener.
constexpr int kAfterRemoteAuthenticatedSlot = 2;
using AfterRemoteAuthenticatedFnc = int (*)(PRESLocalParticipantConfigListener *listener,
                                            const MIGRtpsGuid *guid,
                                            const PRESParticipantParameter *data,
                                            REDAWorker *worker);
// Names up to this many characters stay in a stack buffer with one extra byte for the terminator,
// so a size of 256 ends at index 256 and a size of 257 goes to the heap.
constexpr uint32_t kSubjectNameLocal = 256;

// Supplies the same four arguments to whatever format it is given, so a format passed here needs
// one %s followed by three integer conversions, in that order. p must point to three words, the
// GUID prefix.
void logRemote(int level, const MOXLogMessage *message, const char *format, const uint32_t *p) {
    PRESLog_template(level, kSubmodule, message, format, "DP", p[0], p[1], p[2]);
}

// Both conditions are needed: the token list is searched only after it has been initialized, and a
// null text means that no whitelist is set. It takes no lock itself, so the caller holds the
// whitelist mutex.
bool hasWhitelist(const PRESParticipant *me) {
    return me->subjectNameWhitelist.tokensInitialized != 0 &&
           me->subjectNameWhitelist.text != nullptr;
}

// The work after authorization, one object per authorized participant.
class AfterAuthorized {
  public:
    // The pointers are kept, not copied, so an object must not outlive the call that creates it.
    // The record reference may be null when just tellDiscovery() and told() are used, as the
    // authorized event does; inArea() dereferences it and needs a real one.
    AfterAuthorized(PRESParticipant *me, int *failReason, const uint32_t *prefix,
                    const REDAWeakReference *record, const PRESParticipantParameter *data,
                    bool authenticated, bool reauthenticated, REDAWorker *worker)
        : me_(me), failReason_(failReason), prefix_(prefix), given_(record), data_(data),
          authenticated_(authenticated), reauthenticated_(reauthenticated), worker_(worker) {}

    // If inArea() fails it has already logged the failure, and the short circuit keeps discovery
    // from hearing of the participant and the failure from being logged twice.
    int run() { return inArea() && told(tellDiscovery()) ? 1 : 0; }

    // The steps up to discovery: the record, its endpoints and tokens and
    // the identity event. A failure is logged as the whole operation's.
    bool inArea() {
        // Set before any step runs, so a step that returns false without a reason of its own
        // reports a general error. updateRecord() replaces it with PRES_RETURN_NOT_FOUND when the
        // record has vanished.
        setFailReason(failReason_, PRES_RETURN_ERROR);
        // The order matters. updateRecord() fills record_, securityRecord_, wasPending_ and
        // configurationMissing_, which the three later steps read. Endpoints of a re-authenticated
        // participant go first, before its security state is swapped. The chain stops at the first
        // failure, and nothing here undoes the steps already taken.
        const bool ok = (!reauthenticated_ || removeEndpoints()) && updateRecord() &&
                        assertEndpoints() && (!authenticated_ || sendCryptoTokens()) &&
                        armIdentityEvent();
        // On success nothing is logged yet and the fail reason still holds the error from above;
        // told(true) sets it to PRES_RETURN_OK once discovery has accepted the participant.
        return ok || told(false);
    }

    // Discovery told (or the participant it refused removed), logged.
    bool told(bool ok) {
        if (ok) {
            setFailReason(failReason_, PRES_RETURN_OK);
            logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_SUCCESS_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) successfully authorized.", prefix_);
            return true;
        }
        // The fail reason is left as the failing step set it, so the caller can tell a vanished or
        // refused participant from a general error.
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                  "Failed to authorize remote %s (GUID: 0x%08X,0x%08X,0x%08X).", prefix_);
        return false;
    }

    bool tellDiscovery() {
        PRESLocalParticipantConfigListener *listener =
            PRESParticipant_getLocalParticipantConfigListener(me_);
        // With no listener, or with an empty slot, there is nobody to refuse the participant,
        // which counts as acceptance.
        if (listener == nullptr || listener->otherSlots[kAfterRemoteAuthenticatedSlot] == nullptr) {
            return true;
        }
        const MIGRtpsGuid guid = participantGuid(kParticipantEntityId);
        if (reinterpret_cast<AfterRemoteAuthenticatedFnc>(
                listener->otherSlots[kAfterRemoteAuthenticatedSlot])(listener, &guid, data_,
                                                                     worker_)) {
            return true;
        }
        // A zero from the listener means that discovery refuses the participant. It is then
        // removed altogether, so that no authorized record stays behind that discovery does not
        // know.
        setFailReason(failReason_, PRES_RETURN_NOT_FOUND);
        // The removal gets a reason variable of its own, so its outcome cannot overwrite the
        // PRES_RETURN_NOT_FOUND just stored for the caller. The result is false whether or not the
        // removal works.
        int reason = PRES_RETURN_OK;
        if (!PRESParticipant_removeRemoteParticipant(me_, &reason, prefix_, worker_)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) and its endpoints.", prefix_);
        }
        return false;
    }

  private:
    // Joins the participant's prefix with an object id: kParticipantEntityId names the participant
    // itself, and 0 makes the pattern that removeEndpoints() passes on.
    MIGRtpsGuid participantGuid(uint32_t objectId) const {
        return MIGRtpsGuid{prefix_[0], prefix_[1], prefix_[2], objectId};
    }

    // Runs for a re-authenticated participant, whose endpoints were matched under the old security
    // state. assertEndpoints() later puts the built-in ones back.
    bool removeEndpoints() {
        const MIGRtpsGuid pattern = participantGuid(0);
        logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_DELETE_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) endpoints.", prefix_);
        if (!PRESParticipant_removeRemoteEndpointsFromService(me_, &pattern, 1, 0, worker_)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                      "All endpoints associated with remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
                      prefix_);
            return false;
        }
        return true;
    }

    // The record, moved out of the pending table when it is there; the
    // swap of a re-authenticated state and the lease refresh.
    bool updateRecord() {
        // The given reference may belong to either table, so the pending table is tried first and
        // the regular one after it. In both cases finishRecord() ends up working on a record of
        // the regular table.
        TableCursor pending(me_->cursors.remoteParticipantPendingAuthentication, kPendingTable,
                            worker_, true);
        if (pending && pending.gotoCheckedReference(given_)) {
            REDACursor *regular = nullptr;
            PRESRemoteParticipantRW *rw = nullptr;
            if (!moveFromPending(pending, &regular, &rw)) {
                return false;
            }
            // Remembered for assertEndpoints(), which must clear the endpoints of a participant
            // that was pending until now.
            wasPending_ = true;
            // The pending cursor has done its work once the record is moved, and is released
            // before the regular record is changed.
            pending.finish();
            // The move handed back this cursor and the scope merely borrows it, so it is finished
            // by hand below, whatever finishRecord() returned.
            const bool ok = finishRecord(TableCursor::lent(regular, kRemoteTable), rw);
            REDACursor_finish(regular);
            return ok;
        }
        pending.finish();
        TableCursor own(me_->cursors.remoteParticipant[1], kRemoteTable, worker_);
        // The participant may have been removed between its authorization and this step. That is
        // logged at the remote level rather than as an exception, and reported as
        // PRES_RETURN_NOT_FOUND.
        if (!own || !own.gotoCheckedReference(given_)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) no longer exists in \"%s\" "
                             "table.",
                             "DP", prefix_[0], prefix_[1], prefix_[2], kRemoteTable);
            setFailReason(failReason_, PRES_RETURN_NOT_FOUND);
            return false;
        }
        auto *rw = own.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Record associated with remote %s (GUID: "
                                      "0x%08X,0x%08X,0x%08X) in \"%s\" table.",
                                      "DP", prefix_[0], prefix_[1], prefix_[2], kRemoteTable);
            return false;
        }
        return finishRecord(own, rw);
    }

    // Locks the pending record, opens it for modification and has it moved. On success *regular is
    // a cursor on the new record, which the caller must finish, and *rw is that record's writable
    // area.
    bool moveFromPending(const TableCursor &pending, REDACursor **regular,
                         PRESRemoteParticipantRW **rw) {
        auto *pendingRw = pending.lock() ? pending.modify<PRESRemoteParticipantRW>(true) : nullptr;
        void *area = nullptr;
        if (pendingRw == nullptr ||
            !PRESParticipant_moveRemoteParticipantFromPendingAuthenticationToRegularTableWithRemoteParticipantPendingAuthenticationCursor(
                me_, &area, regular, nullptr, pendingRw, pending.get(), 1, worker_)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILURE_TEMPLATE,
                      "Move remote %s (GUID: 0x%08X,0x%08X,0x%08X) from remote participant "
                      "pending authentication table to remote participant table.",
                      prefix_);
            return false;
        }
        // The move can succeed and still give no cursor, which means that the participant has gone
        // from the regular table as well. This has to be tested before area is used, since area
        // has a meaning only together with a cursor.
        if (*regular == nullptr) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) no longer exists in \"%s\" "
                             "table (after it was found in the pending authentication table).",
                             "DP", prefix_[0], prefix_[1], prefix_[2], kRemoteTable);
            setFailReason(failReason_, PRES_RETURN_NOT_FOUND);
            return false;
        }
        *rw = static_cast<PRESRemoteParticipantRW *>(area);
        return true;
    }

    // Expects rw to be the area that the cursor has open for modification, and closes that
    // modification on success. Whatever the later steps need from the record is copied into
    // members first, because rw must not be used afterwards.
    bool finishRecord(const pavo::reda::CursorScope<CursorReport> &cursor,
                      PRESRemoteParticipantRW *rw) {
        // Events address the regular record from now on.
        if (!cursor.weakReference(&record_, true)) {
            // Without a fresh reference the one given by the caller has to do, which is another
            // reason why it must not be null on this path.
            record_ = *given_;
        }
        // A re-authentication builds its state in the secondary record while the main one stays in
        // use. If no secondary record is set there is nothing to swap, and the main state is kept.
        if (reauthenticated_ && isSet(rw->reauthenticationSecurityRecord)) {
            if (!PRESParticipant_swapSecurityStates(me_, nullptr, &rw->securityRecord,
                                                    &rw->reauthenticationSecurityRecord, worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                          "swap main security state and secondary security state");
                return false;
            }
            // The old state now in the secondary record goes on the event thread.
            if (!PRESParticipant_postRemoveRemoteParticipantSecurityEvent(
                    me_, &rw->reauthenticationSecurityRecord, worker_)) {
                // This is logged but does not fail the authorization: the new state is already the
                // main one, and what remains is the clean-up of the old one.
                PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                 "Remote secondary %s record from table \"%s\" after "
                                 "reauthentication.",
                                 "DP", kSecurityTable);
            }
        }
        PRESParticipant_updateRemoteParticipantLivelinessWithLock(me_, rw, 0, 0);
        PRESParticipant_updateRemoteParticipantLivelinessWithLock(me_, rw, 0, 1);
        // Read after the swap, so that a re-authenticated participant's identity event follows the
        // new security state and not the one about to be removed.
        securityRecord_ = rw->securityRecord;
        configurationMissing_ = rw->configReceived == 0;
        cursor.finishModify();
        return true;
    }

    bool assertEndpoints() {
        // Endpoints recorded while the participant was pending are dropped before the built-in
        // ones are asserted, so that nothing from the unauthenticated time carries over. A
        // participant found in the regular table skips this.
        if (wasPending_) {
            const MIGRtpsGuid guid = participantGuid(kParticipantEntityId);
            if (!PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(me_, &guid, 0, worker_)) {
                logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                          "All endpoints associated with remote %s (GUID: "
                          "0x%08X,0x%08X,0x%08X).",
                          prefix_);
                return false;
            }
        }
        // The configuration flag is 1 when the record's configReceived was 0 at the time
        // finishRecord() read it.
        if (!PRESParticipant_assertRemoteParticipantEndpoints(
                me_, nullptr, prefix_, data_, nullptr, 0, configurationMissing_ ? 1 : 0, worker_)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) associations with builtin "
                      "channels.",
                      prefix_);
            return false;
        }
        return true;
    }

    // Decides from two sources what to send. With a key revision sample present, the revision
    // tokens are written first and the participant tokens after them, even if the record holds no
    // token message. With just a token message, the participant tokens alone are written. With
    // neither, nothing is sent and the step succeeds.
    bool sendCryptoTokens() {
        bool tokens = false;
        {
            // The inner block ends the cursor's life before any write event is posted, so the
            // security table is not held during those calls.
            TableCursor security(me_->cursors.remoteParticipantSecurity[0], kSecurityTable,
                                 worker_);
            if (!security) {
                return false;
            }
            if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
                    security.get(), prefix_, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 1,
                    worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "Security record from \"%s\" table", kSecurityTable);
                return false;
            }
            PRESRemoteParticipantSecurityRW rw{};
            // A local copy is enough, because the message pointer is just compared with null and
            // never followed after the cursor is gone.
            if (!REDACursor_copyReadWriteArea(security.get(), nullptr, &rw, sizeof(rw), 0, 0)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                          "Remote %s record from \"%s\" table", "DP",
                                          kSecurityTable);
                return false;
            }
            tokens = rw.cryptoTokensMessage != nullptr;
        }
        bool revisions = false;
        if (lateJoinerKeyRevisionTokensSample(me_) != nullptr) {
            if (!PRESParticipant_writeOrChangeWriteEvent(
                    me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION_TOKENS, nullptr,
                    &record_, nullptr, nullptr, 0, 0, 0, worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                          "Crypto tokens.");
                return false;
            }
            revisions = true;
        }
        // The revision tokens alone are a reason to send the participant tokens: revisions true
        // and tokens false still writes this second message.
        if ((revisions || tokens) &&
            !PRESParticipant_writeOrChangeWriteEvent(
                me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, nullptr,
                &record_, nullptr, nullptr, 0, 0, 0, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                      "Crypto tokens.");
            return false;
        }
        return true;
    }

    // Uses the security record saved by finishRecord(), so it has to run after updateRecord().
    bool armIdentityEvent() {
        if (!PRESParticipant_updateIdentityEvent(me_, prefix_, &securityRecord_, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Identity event");
            return false;
        }
        return true;
    }

    PRESParticipant *me_;
    int *failReason_;
    const uint32_t *prefix_;
    // The caller's reference, which may name a pending record. Once the record has been updated,
    // use record_ instead.
    const REDAWeakReference *given_;
    const PRESParticipantParameter *data_;
    bool authenticated_;
    bool reauthenticated_;
    REDAWorker *worker_;
    // True once the record was moved out of the pending table during this run.
    bool wasPending_ = false;
    bool configurationMissing_ = false;
    // Reference to the record in the regular table, invalid until finishRecord() sets it. The
    // crypto token events are addressed with it.
    REDAWeakReference record_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    REDAWeakReference securityRecord_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
};

} // namespace

namespace pavo::pres::participant {

// Does everything except telling discovery. A result of 1 therefore does not mean that the
// authorization is complete: discovery can still refuse the participant when
// PRESParticipant_onRemoteParticipantAuthorizedEvent() runs.
int participantAuthorizedInArea(PRESParticipant *me, int *failReason, const uint32_t *prefix,
                                const REDAWeakReference *record,
                                const PRESParticipantParameter *data, bool authenticated,
                                bool reauthenticated, REDAWorker *worker) {
    return AfterAuthorized(me, failReason, prefix, record, data, authenticated, reauthenticated,
                           worker)
                   .inArea()
               ? 1
               : 0;
}

// What the authorized event keeps.
struct AuthorizedStorage {
    // The prefix is held by value and not as a pointer or record reference, so the handler looks
    // the participant up anew and notices if it has gone. The struct is copied as raw bytes and
    // must stay plain data.
    uint32_t prefix[3];
    // Has no effect on what the handler does; it is passed to logAuthorized() at the end.
    int32_t noHandshake;
};

bool participantPostAuthorized(PRESParticipant *me, const uint32_t *prefix, bool noHandshake) {
    // The handler reads the storage back with the same struct, so a field added here needs no
    // other change than being filled.
    AuthorizedStorage storage{{prefix[0], prefix[1], prefix[2]}, noHandshake ? 1 : 0};
    if (participantPostEvent(me, me->onRemoteParticipantAuthorized, MOX_NTP_TIME_ZERO,
                             MOX_NTP_TIME_ZERO, &storage, sizeof(storage), 0, "AUTHORIZED")) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                              "\"RemoteParticipantAuthorized\" event.");
    return false;
}

// Formats the text and hands it to the logging function of the security plugin.
void logThroughPlugins(PRESParticipant *me, int32_t level, const char *category,
                       const char *function, const char *format, ...) {
    const auto log = securityOperation<PRESParticipantSecurityLogMessageFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE);
    // Without a logging function the message is dropped, and the arguments are not even formatted.
    if (log == nullptr) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    (void)std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log(me, level, category, function, text, nullptr);
}

} // namespace pavo::pres::participant

extern "C" {

// Returns 1 for allowed and 0 for refused. With no whitelist every name is allowed; once there is
// one, any failure to lock, to get the name or to allocate refuses the participant.
int PRESParticipant_isRemoteParticipantSubjectNameAllowed(struct PRESParticipant *participant,
                                                          void *identityHandle,
                                                          struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    // The identity thread calls this outside the exclusive area that
    // property changes hold: the whitelist is read under its own mutex,
    // which the plugin's calls are made without.
    {
        // The lock lives in this inner block, so it is released before the plugin is called. The
        // early exit spares the plugin calls when there is no whitelist.
        const WhitelistLock lock = lockWhitelist(me);
        if (!lock) {
            return 0;
        }
        if (!hasWhitelist(me)) {
            return 1;
        }
    }
    const auto get =
        securityOperation<GetSubjectNameFnc>(me, PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME);
    SecurityCategoryScope category(worker);
    uint32_t size = 0;
    // The first call passes no buffer and asks just for the size; the second one below fetches the
    // text.
    if (get == nullptr || get(me, nullptr, &size, identityHandle, worker) != PRES_RETURN_OK) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Subject name size.");
        return 0;
    }
    char local[kSubjectNameLocal + 1] = {};
    char *name = local;
    // When the size fits, name keeps pointing at the stack buffer. On the heap the string needs
    // room for size + 1 bytes, since the terminator is written at name[size].
    if (size > kSubjectNameLocal && !MOXOsapiHeap_allocateString(&name, size)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "Subject name.");
        return 0;
    }
    // The plugin gets a copy of the size to change, while size itself still marks the end of the
    // buffer for the terminator.
    uint32_t length = size;
    int allowed = 0;
    if (get(me, name, &length, identityHandle, worker) != PRES_RETURN_OK) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "Subject name.");
    } else {
        name[size] = '\0'; // whatever the plugin wrote, the text ends within the buffer
        // A whitelist removed meanwhile allows every name, as none does.
        const WhitelistLock lock = lockWhitelist(me);
        // If the mutex cannot be taken the second time, allowed stays 0 and the name is refused.
        if (lock) {
            allowed =
                !hasWhitelist(me) || pavo::reda::skiplistFind(&me->subjectNameWhitelist.tokens.list,
                                                              name) != nullptr
                    ? 1
                    : 0;
        }
    }
    // Both the failed and the successful fetch come through here, which is why the failure above
    // does not return early. The pointer differs from local exactly when the heap was used.
    if (name != local) {
        MOXOsapiHeap_freeString(name);
    }
    return allowed;
}

// Logs the decision and sets the status. The whitelist, trusted state and permissions play no part
// on this path.
void PRESParticipant_allowUnauthenticatedRemoteParticipant(struct PRESParticipant *participant,
                                                           int32_t *status, const uint32_t *prefix,
                                                           struct REDAWorker *) {
    logThroughPlugins(
        participant, 6, kAuth, "PRESParticipant_allowUnauthenticatedRemoteParticipant",
        "allowing unauthenticated participant %x.%x.%x", prefix[0], prefix[1], prefix[2]);
    *status = PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED;
}

// The verdict is left in state->status, as there is no return value. The checks run from the
// whitelist over the trusted state to the permissions, and the first one that fails ends the
// function with its own status.
void PRESParticipant_authorizeRemoteParticipant(struct PRESParticipant *participant,
                                                struct PRESRemoteParticipantSecurityRW *state,
                                                const struct PRESParticipantParameter *data,
                                                const struct PRESTrustedState *signatureState,
                                                const uint32_t *prefix, struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    const MIGRtpsGuid &own = me->guid;
    constexpr const char *kFunction = "PRESParticipant_authorizeRemoteParticipant";
    // The starting value doubles as the verdict of a trusted state mismatch, whose branch returns
    // without setting another status.
    state->status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_FAILED;
    if (!PRESParticipant_isRemoteParticipantSubjectNameAllowed(me, state->identityHandle, worker)) {
        logThroughPlugins(me, 3, kAuth, kFunction,
                          "unauthorized remote participant %x.%x.%x denied by subject name "
                          "whitelist for local participant %x.%x.%x",
                          prefix[0], prefix[1], prefix[2], own.hostId, own.appId, own.instanceId);
        state->status = PRES_REMOTE_PARTICIPANT_SECURITY_SUBJECT_NAME_REFUSED;
        return;
    }
    SecurityCategoryScope category(worker);
    // With discovery sample signatures disabled there is no signed state to compare, so this check
    // is skipped and the permissions decide.
    if (!PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(me)) {
        const auto check = securityOperation<CheckTrustedStateFnc>(
            me, PRES_PARTICIPANT_SECURITY_SLOT_CHECK_TRUSTED_STATE);
        const PRESTrustedState none{};
        // The check is given a valid pointer even when no signature state was received; an empty
        // state then stands in for it. A plugin without this operation counts as a mismatch.
        if (check == nullptr ||
            !check(me, state->identityHandle, state->handshakeHandle,
                   signatureState != nullptr ? signatureState : &none, worker)) {
            logThroughPlugins(me, 3, kAuth, kFunction,
                              "authenticated trusted state remote participant %x.%x.%x does not "
                              "match the one received through discovery by local participant "
                              "%x.%x.%x, removing participant...",
                              prefix[0], prefix[1], prefix[2], own.hostId, own.appId,
                              own.instanceId);
            return;
        }
    }
    const auto authorize = securityOperation<AuthorizeRemoteParticipantFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT);
    // On success the plugin fills in the permissions, shared secret and crypto handles and the
    // token message of state. sendCryptoTokens() later looks at that message to decide whether
    // there is something to send, and PRESParticipant_checkUpdatedRemoteParticipantAccess() uses
    // the permissions handle. A missing operation counts as a denial.
    if (authorize == nullptr ||
        !authorize(me, &state->permissionsHandle, &state->sharedSecretHandle, &state->cryptoHandle,
                   &state->cryptoTokensMessage, state->handshakeHandle, state->identityHandle,
                   localPermissionsHandle(me), data, localIdentityHandle(me), localCryptoHandle(me),
                   localSecurityAttributes(me), 0, prefix, worker)) {
        logThroughPlugins(me, 3, kAuth, kFunction,
                          "unauthorized remote participant %x.%x.%x denied by local participant "
                          "%x.%x.%x",
                          prefix[0], prefix[1], prefix[2], own.hostId, own.appId, own.instanceId);
        state->status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_FAILED;
        return;
    }
    state->status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
}

// Checks changed announcement data against the permissions handle that state already holds,
// without a new handshake. The return value is always 1, so a caller must read state->status to
// learn of a denial.
int PRESParticipant_checkUpdatedRemoteParticipantAccess(
    struct PRESParticipant *participant, struct PRESRemoteParticipantSecurityRW *state,
    const struct PRESParticipantParameter *data, const uint32_t *prefix,
    struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    const auto check = securityOperation<CheckRemoteParticipantFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_PARTICIPANT);
    SecurityCategoryScope category(worker);
    // A missing operation denies access like a failed check does. When access is granted the
    // status keeps the value it had.
    if (check == nullptr ||
        !check(me, state->permissionsHandle, prefix, localSecurityAttributes(me), data, worker)) {
        const MIGRtpsGuid &own = me->guid;
        logThroughPlugins(me, 3, kAuth, "PRESParticipant_checkUpdatedRemoteParticipantAccess",
                          "unauthorized remote participant %x.%x.%x denied by local participant "
                          "%x.%x.%x",
                          prefix[0], prefix[1], prefix[2], own.hostId, own.appId, own.instanceId);
        state->status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_FAILED;
    }
    return 1;
}

int PRESParticipant_onRemoteParticipantAuthorizedEvent(const struct MOXEventListener *listener,
                                                       struct MOXNtpTime *, struct MOXNtpTime *,
                                                       const struct MOXNtpTime *,
                                                       const struct MOXNtpTime *,
                                                       const struct MOXNtpTime *, void *storage,
                                                       struct REDAWorker *worker) {
    auto *me = static_cast<PRESParticipant *>(
        reinterpret_cast<const PRESParticipantEventListener *>(listener)->data);
    AuthorizedStorage s;
    // Copied out because the storage arrives as an untyped pointer; the handler then works with
    // its own properly aligned struct.
    std::memcpy(&s, storage, sizeof(s));
    // Once shutdown has been announced the handler leaves before it takes any lock or cursor, and
    // discovery is not told.
    if (pavo::loadAcquire(me->preShutdownNotified) != 0) {
        return 0;
    }
    SecurityCategoryScope category(worker);
    // Taken before the table cursor is opened and held until the handler returns, so it also
    // covers the call to discovery.
    SecurityWriterAreaScope writers(me, worker);
    if (!writers.ok()) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                  "Taking semaphore.");
        return 0;
    }
    // Stays PRES_RETURN_NOT_FOUND if the lookup finds no record. Once the key is found, a failure
    // to open or copy the record becomes PRES_RETURN_ERROR, and tellDiscovery() and told() set the
    // final reason after that.
    int failReason = PRES_RETURN_NOT_FOUND;
    PRESParticipantParameter data{};
    bool found = false;
    {
        // The cursor is confined to this block and the properties are copied into data, because
        // tellDiscovery() may remove this very participant and should not run with its record
        // held.
        TableCursor remote(me->cursors.remoteParticipant[1], kRemoteTable, worker);
        const PRESRemoteParticipantKey key{s.prefix[0], s.prefix[1], s.prefix[2]};
        if (remote && remote.gotoKey(&key)) {
            auto *rw = remote.modify<PRESRemoteParticipantRW>(true);
            found = rw != nullptr && PRESParticipant_copyRemoteParticipantPropertyFromRw(
                                         me, &data, rw, 1, 0, worker) != 0;
            // The modification is closed even if the copy failed, but not if it was never opened.
            if (rw != nullptr) {
                remote.finishModify();
            }
            failReason = PRES_RETURN_ERROR;
        }
    }
    int result = 0;
    if (found) {
        // The null record and the two false flags are harmless here, since tellDiscovery() and
        // told() read none of them. run() or inArea() must not be called on this object.
        AfterAuthorized step(me, &failReason, s.prefix, nullptr, &data, false, false, worker);
        result = step.told(step.tellDiscovery()) ? 1 : 0;
    }
    // Reached with result 0 as well when the participant vanished before the event ran, so that
    // outcome is logged too.
    logAuthorized(result, failReason, s.prefix, s.noHandshake != 0);
    return 0;
}

// Runs all steps and tells discovery in the same call, in contrast to
// participantAuthorizedInArea(). The reference must not be null but may name a pending or a
// regular record.
int PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix,
    const struct REDAWeakReference *remoteParticipant, const struct PRESParticipantParameter *data,
    int authenticated, int reauthenticated, struct REDAWorker *worker) {
    return AfterAuthorized(participant, failReason, prefix, remoteParticipant, data,
                           authenticated != 0, reauthenticated != 0, worker)
        .run();
}

} // extern "C"
