// Signatures of received participant announcements: whether a sample may be
// used, from the local protection settings, the remote participant's
// authentication state and the signature state its record keeps (replays,
// epochs and repeats), and the verification of signed data of an
// authenticated remote participant. Signatures are never logged.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_signature.h"

namespace {

using namespace pavo::pres::participant;

// Decides whether a received participant announcement may be used, and verifies signed data from
// remote participants. A check object made for one announcement looks up the sender's record,
// copies the matching signature state and compares nonce, epoch and hash before it turns to the
// signature itself. The two verification paths, for announcements and for other signed data, meet
// in one function that calls the security plugin's operation. Results are 1 for usable and 0 for
// refused. The stored signature state is only read here, not advanced.
constexpr const char *kSecurityTable = "remoteParticipantSecurity";
// Bit 0x10 of the local participant security attributes: discovery
// samples are signed.
constexpr uint32_t kSignedDiscovery = 0x10;

// The format must take one string and then three unsigned words, in that order, because "DP" and
// the prefix are appended here. Messages needing more arguments call the template logger directly.
void logPrefix(const MOXLogMessage *message, const char *format, const uint32_t *p,
               int level = MOX_LOG_BIT_EXCEPTION) {
    PRESLog_template(level, kSubmodule, message, format, "DP", p[0], p[1], p[2]);
}

// The length is compared with the array size before memcmp, so an oversized length can't cause a
// read past the value. Two invalid hashes may compare equal, which is why the caller tests the
// valid flag first.
bool sameHash(const MOXOsapiHash &a, const MOXOsapiHash &b) {
    const bool validA = (a.flags & MOX_OSAPI_HASH_FLAG_VALID) != 0;
    const bool validB = (b.flags & MOX_OSAPI_HASH_FLAG_VALID) != 0;
    return validA == validB && a.length == b.length &&
           a.length <= MOX_OSAPI_HASH_VALUE_MAX_LENGTH &&
           std::memcmp(a.value, b.value, a.length) == 0;
}

// One received announcement and what it is checked against.
class SignatureCheck {
  public:
    // Prefix and signature are kept as pointers and must outlive run(). The hash is copied;
    // without one it stays zeroed and lacks the valid flag, so the shortcut for repeats can't
    // apply.
    SignatureCheck(PRESParticipant *me, const uint32_t *prefix,
                   const PRESSampleSignature *signature, uint32_t statusInfo,
                   const MOXOsapiHash *hash, bool isFull, REDAWorker *worker)
        : me_(me), prefix_(prefix), signature_(signature), statusInfo_(statusInfo), isFull_(isFull),
          worker_(worker) {
        if (hash != nullptr) {
            hash_ = *hash;
        }
        enforced_ = PRESParticipant_isLegacyPresharedKeyProtectionEnforced(me) != 0;
        signedDiscovery_ = (localSecurityAttributesBitmask(me) & kSignedDiscovery) != 0;
    }

    int run() {
        TableCursor remote(me_->cursors.remoteParticipant[0], kRemoteTable, worker_);
        TableCursor security(me_->cursors.remoteParticipantSecurity[0], kSecurityTable, worker_);
        // The security table is required only when authentication is enabled. Without
        // authentication its cursor may be empty, and known() copes with that.
        if (!remote || (participantIsAuthenticationEnabled(me_) && !security)) {
            return 0;
        }
        SecurityCategoryScope category(worker_);
        ActivityScope activity(worker_, me_->guid, "VERIFY DISCOVERY SAMPLE SIGNATURE", nullptr,
                               me_->property.parameter.domainId, true);
        const PRESRemoteParticipantKey key{prefix_[0], prefix_[1], prefix_[2]};
        // No record means no stored nonce, epoch or identity to compare with, so an unknown sender
        // takes a shorter path.
        if (!remote.gotoKey(&key)) {
            return unknown();
        }
        return known(remote, security);
    }

  private:
    int unknown() {
        // Without the enforced key there is nothing to hold a first announcement against, so it
        // passes whether or not it carries a signature.
        if (!enforced_) {
            return 1;
        }
        if (signature_ == nullptr) {
            logPrefix(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                      "Received empty discovery sample signature for %s (GUID: "
                      "0x%08X,0x%08X,0x%08X).",
                      prefix_);
            return 0;
        }
        // Marshalling comes first because verify() reads the bytes it leaves in data_. The null
        // state tells the verification that no identity of the sender is known yet.
        return marshal() && verify(nullptr) ? 1 : 0;
    }

    int known(const TableCursor &remote, const TableCursor &security) {
        // Runs before the record is looked at, since check() may end in verify(). A missing
        // signature is not refused yet; check() decides on that.
        if (signature_ != nullptr && !marshal()) {
            return 0;
        }
        auto *rw = remote.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record in \"%s\" table.", "DP", prefix_[0],
                prefix_[1], prefix_[2], kRemoteTable);
            return 0;
        }
        rw_ = rw;
        // Full and bootstrap announcements have separate states, so the nonce and epoch of one
        // kind are not held against the other. The state is copied, and later comparisons use this
        // copy.
        stored_ = isFull_ ? rw->fullSignatureState : rw->bootstrapSignatureState;
        // A participant without a security record has no authentication status. It is checked only
        // if signing or the enforced key demands it, and is otherwise accepted as it is.
        if (!isSet(rw->securityRecord) || !security) {
            return signedDiscovery_ || enforced_ ? check(nullptr) : 1;
        }
        if (!security.gotoReference(&rw->securityRecord)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kSecurityTable);
            return 0;
        }
        const auto *state = security.modify<PRESRemoteParticipantSecurityRW>(true);
        if (state == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kSecurityTable);
            return 0;
        }
        // With stateless discovery, updates are refused while the handshake is running. This is
        // logged at the remote level, not as an exception as the other refusals are.
        if (PRESParticipant_isParticipantDiscoveryStateless(me_) &&
            state->status == PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS) {
            logPrefix(&MOX_LOG_FAILURE_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) authentication is in progress. "
                      "Ignoring discovery update.",
                      prefix_, MOX_LOG_BIT_REMOTE);
            return 0;
        }
        // Completed authorization counts as well, as a later state of the same handshake. Other
        // statuses leave the decision to the two local settings.
        const bool authenticated =
            state->status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED ||
            state->status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        // One of the three conditions is enough to require the checks. An authenticated sender is
        // therefore checked even if local settings don't ask for signed discovery.
        return signedDiscovery_ || enforced_ || authenticated ? check(state) : 1;
    }

    // The checks of a known participant's sample against its stored state.
    int check(const PRESRemoteParticipantSecurityRW *state) {
        if (signature_ == nullptr) {
            // A stored nonce other than 0 shows that a signed sample was recorded before, so an
            // unsigned one must not replace it. For example, with stored nonce 7 and no enforced
            // key an unsigned sample is refused; with 0 the setting below decides.
            if (enforced_ || stored_.nonce != 0) {
                logPrefix(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                          "Received empty discovery sample signature for old %s (GUID: "
                          "0x%08X,0x%08X,0x%08X).",
                          prefix_);
                return 0;
            }
            // Only a sample that is used refreshes the lease.
            return acceptsUnsignedDiscoveryUpdates(me_) ? 1 : 0;
        }
        // A stored nonce of 0 means none is recorded, so the first signed sample may bring any
        // nonce. After that the nonce must match exactly.
        if (stored_.nonce != 0 && signature_->nonce != stored_.nonce) {
            logPrefix(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                      "Received %s (GUID: 0x%08X,0x%08X,0x%08X) discovery sample with invalid "
                      "nonce.",
                      prefix_);
            return 0;
        }
        const auto storedEpoch = static_cast<uint64_t>(stored_.epoch);
        // Only older epochs are refused. With a stored epoch of 5, a sample of epoch 4 stops here,
        // while 5 and 6 go on.
        if (signature_->epoch < storedEpoch) {
            logPrefix(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                      "Received %s (GUID: 0x%08X,0x%08X,0x%08X) discovery sample with invalid "
                      "epoch.",
                      prefix_);
            return 0;
        }
        // A repeat of a sample verified before: same hash, nonce and epoch.
        if ((hash_.flags & MOX_OSAPI_HASH_FLAG_VALID) != 0 && sameHash(hash_, stored_.lastHash) &&
            statusInfo_ == 0 && signature_->nonce == stored_.nonce &&
            signature_->epoch == storedEpoch) {
            // With stateless discovery a repeat refreshes the participant's liveliness and then
            // returns 0, so the caller doesn't process the same content again. Here 0 is not a
            // failure, and nothing is logged. Otherwise the repeat is accepted without calling the
            // security operation again.
            if (PRESParticipant_isParticipantDiscoveryStateless(me_)) {
                PRESParticipant_updateRemoteParticipantLivelinessWithLock(me_, rw_, 0, 0);
                return 0;
            }
            return 1;
        }
        // Reached by new content, a newer epoch, a first signature, a nonzero status info or a
        // sample without a valid hash. The signature alone decides now.
        return verify(state) ? 1 : 0;
    }

    // Builds the bytes the signature covers: epoch, nonce, status info and the sample's hash, not
    // the sample itself. The caller must have made sure that signature_ is not null.
    bool marshal() {
        // The length goes in as the room available in data_ and is read back below as the number
        // of bytes to verify.
        REDABuffer out{static_cast<int32_t>(sizeof(data_)), reinterpret_cast<char *>(data_)};
        if (!PRESSampleSignatureUtil_marshallSampleSignatureDataI(
                &out, signature_->epoch, signature_->nonce, statusInfo_, &hash_,
                worker_ != nullptr ? worker_->activityContext : nullptr)) {
            logPrefix(&MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                      "Marshalling data from remote %s (GUID: 0x%08X,0x%08X,0x%08X) to verify.",
                      prefix_);
            return false;
        }
        dataLength_ = out.length;
        return true;
    }

    bool verify(const PRESRemoteParticipantSecurityRW *state) {
        const REDABuffer data{dataLength_, reinterpret_cast<char *>(data_)};
        // A length beyond the signature's room is refused, never read.
        const uint32_t length =
            signature_->length <= sizeof(signature_->signature) ? signature_->length : 0;
        const REDABuffer signature{
            static_cast<int32_t>(length),
            const_cast<char *>(reinterpret_cast<const char *>(signature_->signature))};
        // An oversized length was replaced by 0 above and so differs from the announced one; the
        // && then keeps the security operation from being called at all.
        const bool ok = length == signature_->length &&
                        PRESParticipant_verifySignedDataWithRemoteSecurity(
                            me_, state, prefix_, &data, &signature, worker_) != 0;
        if (ok) {
            return true;
        }
        // Under the enforced key a mismatch of the configured keys is a likely cause, so the
        // message names the property to compare on both sides.
        if (enforced_) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                "Signed discovery sample from %s (GUID: 0x%08X,0x%08X,0x%08X). Make sure both "
                "participants have set the property \"%s\" to the same value.",
                "DP", prefix_[0], prefix_[1], prefix_[2],
                "authentication.participant_discovery_protection_key");
        } else {
            logPrefix(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                      "Signed discovery sample from %s (GUID: 0x%08X,0x%08X,0x%08X).", prefix_);
        }
        return false;
    }

    PRESParticipant *me_;
    const uint32_t *prefix_;
    const PRESSampleSignature *signature_;
    uint32_t statusInfo_;
    bool isFull_;
    REDAWorker *worker_;
    MOXOsapiHash hash_{};
    bool enforced_ = false;
    bool signedDiscovery_ = false;
    // Set by known() once the record is open, and needed by check() to refresh liveliness. It
    // stays null for an unknown sender, whose path doesn't use it.
    PRESRemoteParticipantRW *rw_ = nullptr;
    PRESDiscoverySignatureState stored_{};
    // Holds the marshalled bytes between marshal() and verify(). Being a member, it stays valid
    // while the buffer given to the security operation points into it.
    unsigned char data_[PRES_SAMPLE_SIGNATURE_DATA_MAX_SIZE] = {};
    int32_t dataLength_ = 0;
};

} // namespace

extern "C" {

// Verifies data with the sender's identity handle if there is one. The state may be null; the
// callers in SignatureCheck pass null only when signed discovery or the enforced key is in effect.
int PRESParticipant_verifySignedDataWithRemoteSecurity(
    struct PRESParticipant *participant, const struct PRESRemoteParticipantSecurityRW *state,
    const uint32_t *prefix, const struct REDABuffer *data, const struct REDABuffer *signature,
    struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    const bool allowNoIdentity = (localSecurityAttributesBitmask(me) & kSignedDiscovery) != 0 ||
                                 PRESParticipant_isLegacyPresharedKeyProtectionEnforced(me) != 0;
    void *identity = state != nullptr ? state->identityHandle : nullptr;
    // A known state without an identity is refused unless signed discovery or the enforced key is
    // set, the two settings under which the operation may run without an identity.
    if (state != nullptr && identity == nullptr && !allowNoIdentity) {
        logPrefix(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) identity.", prefix);
        return 0;
    }
    const auto verify = securityOperation<VerifySignedDataFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_VERIFY_SIGNED_DISCOVERY_DATA);
    SecurityCategoryScope category(worker);
    // If the plugin has no such operation, the data counts as not verified, so a missing function
    // can't turn into an acceptance.
    if (verify == nullptr || !verify(me, data, signature, identity, worker)) {
        logPrefix(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) private signature.", prefix);
        return 0;
    }
    return 1;
}

int PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
    struct PRESParticipant *participant, const uint32_t *prefix,
    const struct PRESSampleSignature *signatureInfo, int32_t statusInfo,
    const struct MOXOsapiHash *sampleHash, int isFull, struct REDAWorker *worker) {
    // The cast keeps the bits of the status info, which is marshalled unsigned. The check object
    // is a temporary that lasts until run() returns, so no state carries over to the next
    // announcement.
    return SignatureCheck(participant, prefix, signatureInfo, static_cast<uint32_t>(statusInfo),
                          sampleHash, isFull != 0, worker)
        .run();
}

int PRESParticipant_verifyRemoteParticipantSignedDataI(struct PRESParticipant *participant,
                                                       const uint32_t *prefix,
                                                       const struct REDABuffer *data,
                                                       const struct REDABuffer *signature,
                                                       struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    // With authentication disabled, 1 means that no verification was called for, not that the
    // signature was checked.
    if (!participantIsAuthenticationEnabled(me)) {
        return 1;
    }
    TableCursor security(me->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
    if (!security) {
        return 0;
    }
    SecurityCategoryScope category(worker);
    ActivityScope activity(worker, me->guid, "VERIFY SIGNED DATA", nullptr,
                           me->property.parameter.domainId, true);
    // Nothing is taken as verified without a completed authentication.
    if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
            security.get(), prefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 1, worker)) {
        return 0;
    }
    // Works on a copy of the security state, so the status test and the identity used below come
    // from the same reading.
    PRESRemoteParticipantSecurityRW state{};
    if (!REDACursor_copyReadWriteArea(security.get(), nullptr, &state, sizeof(state), 0, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record in \"%s\" table.",
                                  "DP", prefix[0], prefix[1], prefix[2], kSecurityTable);
        return 0;
    }
    // Finding the record is not enough: a record whose handshake is unfinished or failed is
    // refused here, without a log message.
    if (state.status != PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED &&
        state.status != PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED) {
        return 0;
    }
    if (!PRESParticipant_verifySignedDataWithRemoteSecurity(me, &state, prefix, data, signature,
                                                            worker)) {
        logPrefix(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) signed data.", prefix);
        return 0;
    }
    return 1;
}

} // extern "C"
