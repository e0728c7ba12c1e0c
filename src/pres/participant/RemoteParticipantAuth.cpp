// Authentication of remote participants: the first security state of a
// discovered participant (accepted without authentication, refused, or
// validated through the authentication plugin, which may start a
// handshake), the received authentication requests that start a second
// authentication of a known participant, the received handshake messages
// that advance a handshake until it completes, and the slow-authentication
// warning. Tokens, handshake contents and shared secrets are never logged.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_identity.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_securityChannel.h"
#include "reda/guards.hpp"

namespace {

using namespace pavo::pres::participant;

// Both table names serve twice: as the label handed to each TableCursor and as text in the log
// messages. They have to match the table the cursor is really opened on, or the logs point a
// reader to the wrong place.
constexpr const char *kPendingTable = "remoteParticipantPendingAuthentication";
constexpr const char *kSecurityTable = "remoteParticipantSecurity";
constexpr const char *kAuth = "MOX:Auth";
// Completes a three-word participant prefix to a full GUID. logGuid appends it to its output, and
// Handshake::askPlugins builds the remote GUID for the plugin calls with it.
constexpr uint32_t kParticipantEntityId = 0x000001C1;
// Looked up in the remote participant's property list, not the local one. When present, its value
// replaces the discovered product version that versionInfo() reports to the identity validation.
constexpr const char *kVersionKey = "dds.participant.trust_plugins.compatibility_mode.version_id";

// A token counts as empty when it has neither a class id nor a property of either kind. A token
// with a class id and no properties is not empty and still goes to the plugin.
bool identityTokenEmpty(const PRESParticipantParameter &p) {
    const PRESDataHolder &t = p.participantSecurityTokens.identityToken;
    return t.classId == nullptr && t.properties.length == 0 && t.binaryProperties.length == 0;
}

// Seconds from 0xFFFFFFFF upwards stand for "no limit"; 0xFFFFFFFE is the largest value still
// treated as a real duration. With no limit, no start time is recorded and no slow-authentication
// warning is written.
bool finite(const MOXNtpTime &t) {
    return t.sec <= 0xFFFFFFFEll;
}

// The format has to take one %s followed by exactly three 32-bit hex values, because "DP" and the
// three prefix words are passed in that order. A format with a fourth value belongs to logGuid.
void logPrefix(int level, const MOXLogMessage *message, const char *format, const uint32_t *p) {
    PRESLog_template(level, kSubmodule, message, format, "DP", p[0], p[1], p[2]);
}
// Like logPrefix, but the format needs four hex values after the %s; the last one is the fixed
// participant entity id. Passing a three-value format here would silently lose that id from the
// message.
void logGuid(int level, const MOXLogMessage *message, const char *format, const uint32_t *p) {
    PRESLog_template(level, kSubmodule, message, format, "DP", p[0], p[1], p[2],
                     kParticipantEntityId);
}

// The local participant's serialized discovery data, the trusted state.
REDABuffer localDiscoveryData(const PRESParticipant *me) {
    // Slot 1 wins when it has a buffer and a positive length, otherwise slot 0 is used, without a
    // check of its own. With lengths {400, 0} the result is slot 0, with {400, 520} it is slot 1.
    const int index =
        me->trustedStateBuffers[1] != nullptr && me->trustedStateLengths[1] > 0 ? 1 : 0;
    // The result points into the participant's own buffer and owns nothing, so it is good only as
    // long as that buffer stays in place. The callers here build it right before the plugin call
    // that takes it.
    return REDABuffer{static_cast<int32_t>(me->trustedStateLengths[index]),
                      static_cast<char *>(me->trustedStateBuffers[index])};
}

// Carries the epoch, nonce and last hash kept in the remote participant's record over into the
// form that authorization expects. Both AuthRequest and Handshake pass the record's bootstrap
// signature state through here.
PRESTrustedState signatureStateOf(const PRESDiscoverySignatureState &s) {
    return PRESTrustedState{static_cast<uint64_t>(s.epoch), s.nonce, s.lastHash};
}

// The hash of a received sample; invalid (no duplicate detection) when the
// sample came without one.
MOXOsapiHash sampleHashOf(const PRESSampleInfo *info) {
    // The value-initialized hash has no VALID flag. Callers test that flag first, since a lookup
    // with an invalid hash would make unrelated samples look alike.
    MOXOsapiHash hash{};
    if (info != nullptr && info->sampleHashValid != 0) {
        std::memcpy(hash.value, info->sampleHash, sizeof(hash.value));
        hash.length = MOX_OSAPI_HASH_VALUE_MAX_LENGTH;
        hash.flags = MOX_OSAPI_HASH_FLAG_VALID;
    }
    return hash;
}

// One participant's processed authentication messages: at most this many
// hashes, so that a peer cannot drain the participant-wide pool.
constexpr int kMaxHashesPerParticipant = 16;

// The cast works only while the list node is the first member of PRESSampleHashNode, as the list
// stores the address of that member. Moving the member would make every walk over the list read
// wrong memory.
PRESSampleHashNode *hashNode(REDAInlineListNode *node) {
    return reinterpret_cast<PRESSampleHashNode *>(node);
}

// Adds hash at the head unless it is there (*present); when the list is
// full the oldest node without the resend flag is recycled. NULL when no
// node could be had, or for a sample without hash.
PRESSampleHashNode *assertHash(PRESParticipant *me, PRESSampleHashList *list,
                               const MOXOsapiHash &hash, bool *present) {
    *present = false;
    // A sample without hash returns NULL just as an exhausted pool does. Callers therefore check
    // the VALID flag themselves and treat NULL as an error only for a sample that has a hash.
    if ((hash.flags & MOX_OSAPI_HASH_FLAG_VALID) == 0) {
        return nullptr;
    }
    // A known hash keeps its node, its place in the list and its resend flag, so a repeated sample
    // neither uses up a slot nor becomes younger.
    if (PRESSampleHashNode *found = PRESSampleHashList_getSampleHashNode(list, &hash);
        found != nullptr) {
        *present = true;
        return found;
    }
    PRESSampleHashNode *node = nullptr;
    // At the limit nothing is taken from the pool; a node of this same list is reused instead.
    // With 16 hashes stored, the 17th replaces one of them and the size stays 16.
    if (REDAInlineList_getSize(&list->list) >= kMaxHashesPerParticipant) {
        REDAInlineListNode *oldest = REDAInlineList_getLast(&list->list);
        // New nodes go in at the front, so the last node is the oldest and the walk runs from old
        // to young. Nodes with the resend flag are passed over, because they mark messages whose
        // final answer may have to be sent again. If all 16 carry the flag, the oldest start value
        // stands and the last node is recycled anyway.
        for (REDAInlineListNode *n = oldest;
             n != nullptr && n != reinterpret_cast<REDAInlineListNode *>(&list->list);
             n = REDAInlineListNode_getPrev(n)) {
            if (hashNode(n)->resend == 0) {
                oldest = n;
                break;
            }
        }
        // The node has to leave the list before its links are cleared and it is put back at the
        // front; otherwise its neighbours would still point at it.
        REDAInlineList_removeNodeEA(&list->list, oldest);
        node = hashNode(oldest);
    } else if (me->sampleHashPool != nullptr) {
        node = static_cast<PRESSampleHashNode *>(
            REDAFastBufferPool_getBufferWithSize(me->sampleHashPool, -1));
    }
    if (node == nullptr) {
        return nullptr;
    }
    // The node may be recycled or fresh from the pool, so links, hash and flag are all set anew. A
    // resend flag left over from an earlier message would trigger a resend for a message that
    // never had a final answer.
    node->node = REDAInlineListNode{nullptr, nullptr, nullptr};
    node->hash = hash;
    // Starts at zero; Handshake::processOn raises it once the message has been answered with the
    // final handshake message.
    node->resend = 0;
    REDAInlineList_addNodeToFrontEA(&list->list, &node->node);
    return node;
}

void checkAuthenticationTime(const MOXNtpTime &now, const MOXNtpTime *start,
                             const MOXNtpTime *timeout, const uint32_t *prefix) {
    // The log level is tested here too, so that no time arithmetic is done for a warning that
    // would be discarded. Null pointers can come in through the extern "C" entry, which passes its
    // arguments on unchecked.
    if (start == nullptr || timeout == nullptr || !finite(*timeout) ||
        !PRESLog_isEnabled(MOX_LOG_BIT_WARN, kSubmodule)) {
        return;
    }
    MOXNtpTime elapsed{};
    MOXNtpTime_subtract(elapsed, now, *start);
    // Reaching the threshold exactly gives no warning: with a timeout of 5 s, 5.0 s is silent and
    // 5.1 s is logged.
    if (MOXNtpTime_compare(elapsed, *timeout) <= 0) {
        return;
    }
    // The fraction counts in units of 1/2^32 second, so {2, 2147483648} becomes 2.5.
    const auto seconds = [](const MOXNtpTime &t) {
        return static_cast<double>(t.sec) + static_cast<double>(t.frac) / 4294967296.0;
    };
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_AUTHENTICATE_TEMPLATE,
                     "It took '%lf' seconds to authenticate remote %s (GUID: "
                     "0x%08X,0x%08X,0x%08X) , which exceeds the threshold configured in '%s' (%lf "
                     "s.).",
                     seconds(elapsed), "DP", prefix[0], prefix[1], prefix[2],
                     "dds.participant.logging.time_based_logging.authentication.timeout",
                     seconds(*timeout));
}

// ---- the first security state ----

class InitialState {
  public:
    // Holds the arguments of one call, so that the steps need not pass them on to each other. The
    // object borrows every pointer and is built and run in a single expression, which keeps the
    // caller's data alive for its whole life.
    InitialState(PRESParticipant *me, REDAWeakReference *out, int *existed, bool fromRequest,
                 bool reauthentication, const REDAWeakReference *remoteRecord,
                 const REDAWeakReference *existingRecord, const PRESParticipantParameter *data,
                 const PRESTrustedState *signatureState, const uint32_t *prefix,
                 const void *requestToken, const PRESProductVersion *productVersion,
                 REDAWorker *worker)
        : me_(me), out_(out), existed_(existed), fromRequest_(fromRequest),
          reauthentication_(reauthentication), remoteRecord_(remoteRecord),
          existingRecord_(existingRecord), data_(data), signatureState_(signatureState),
          prefix_(prefix), requestToken_(requestToken), productVersion_(productVersion),
          worker_(worker) {}

    // Returns 0 only when the table or the record could not be used. A refused or failed
    // participant still gives 1, with the verdict in the record's status, so callers must read the
    // status and not take 1 for acceptance.
    int run() {
        *existed_ = 0;
        // With authentication off no record is made and the caller's reference is left as it was.
        if (!participantIsAuthenticationEnabled(me_)) {
            return 1;
        }
        SecurityCategoryScope category(worker_);
        ActivityScope activity(worker_, me_->guid, "GET REMOTE %s SECURITY STATE", "DP");
        // A request works on cursor 1 of the table, all other calls on cursor 0.
        // AuthRequest::start uses cursor 0 for the participant's first state, so the two do not
        // share a cursor.
        TableCursor cursor(me_->cursors.remoteParticipantSecurity[fromRequest_ ? 1 : 0],
                           kSecurityTable, worker_);
        if (!cursor.startedAndLocked()) {
            return 0;
        }
        // The kind is part of the key, which lets one participant have a regular state and a
        // second one side by side. Both a received request and a reauthentication lead to the
        // second kind.
        kind_ = fromRequest_ || reauthentication_
                    ? PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION
                    : PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;
        // A received request never falls back to unauthenticated access, whatever the local
        // setting says. Such a request is about a participant that has already authenticated, and
        // letting it end as unauthenticated would lower its standing.
        allowUnauthenticated_ =
            PRESParticipant_areUnauthenticatedParticipantsAllowed(me_) != 0 && !fromRequest_;
        const PRESRemoteParticipantSecurityKey key{prefix_[0], prefix_[1], prefix_[2], kind_};
        // An existing state is left untouched, so a running handshake is not restarted. The caller
        // learns of it through *existed_ and gets an unset reference, not a second reference to
        // the old record.
        if (cursor.gotoKey(&key)) {
            unset(out_);
            *existed_ = 1;
            return 1;
        }
        PRESRemoteParticipantSecurityRO ro{};
        if (productVersion_ != nullptr) {
            ro.productVersion = *productVersion_;
        }
        if (remoteRecord_ != nullptr) {
            // The read-only area keeps a reference back to the participant's record. AuthRequest
            // and Handshake later read it from here to address their writes.
            ro.remoteParticipantWR = *remoteRecord_;
        } else {
            unset(&ro.remoteParticipantWR);
        }
        // Creates the record and fills *out_ with its reference in one step, so *out_ has to be
        // unset again when this fails.
        auto *rw =
            static_cast<PRESRemoteParticipantSecurityRW *>(REDACursor_assertAndModifyReadWriteArea(
                cursor.get(), nullptr, nullptr, out_, &key, &ro, me_->recordExclusiveArea));
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "\"%s\" table.", kSecurityTable);
            unset(out_);
            return 0;
        }
        *rw = PRESRemoteParticipantSecurityRW{};
        rw->lastValidationResult = 1;
        // The state knows its own reference, which has to be copied after the assert above has
        // filled *out_ and after the whole area has been reset.
        rw->selfReference = *out_;
        // The record starts out as failed, and the steps below overwrite this only when they get
        // somewhere. Every early return in decide() and validate() relies on it, and
        // Handshake::choose drops a participant whose state still says so.
        rw->status = PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED;
        rw_ = rw;
        decide();
        return 1;
    }

  private:
    const char *kindName() const {
        return PRESRemoteParticipantSecurityRecordKind_toString(static_cast<int32_t>(kind_));
    }

    // Cheap refusals come first: no identity token, then security info that does not match. Only a
    // participant that passes both costs a message sample, a timed event and a call to the plugin.
    // Each branch either sets the status or leaves it at INITIALIZATION_FAILED.
    void decide() {
        // Without a token there is nothing the plugin could validate, so the local setting alone
        // decides between unauthenticated access and refusal.
        if (identityTokenEmpty(*data_)) {
            if (allowUnauthenticated_) {
                PRESParticipant_allowUnauthenticatedRemoteParticipant(me_, &rw_->status, prefix_,
                                                                      worker_);
            } else {
                logThroughPlugins(me_, 4, kAuth,
                                  "PRESParticipant_getRemoteParticipantInitialSecurityState",
                                  "unauthenticated remote participant %x.%x.%x denied", prefix_[0],
                                  prefix_[1], prefix_[2]);
            }
            return;
        }
        // The comparison can be switched off by a setting; then a mismatch is neither looked for
        // nor logged, and the participant goes straight on to validation.
        if (me_->securitySettings.disableParticipantSecurityInfoValidation == 0 &&
            !securityInfoMatches()) {
            // A mismatch does not always mean refusal: where unauthenticated participants are
            // allowed, this one is admitted in that role, although it does have an identity token.
            if (allowUnauthenticated_) {
                PRESParticipant_allowUnauthenticatedRemoteParticipant(me_, &rw_->status, prefix_,
                                                                      worker_);
            } else {
                const MIGRtpsGuid &own = me_->guid;
                logThroughPlugins(
                    me_, 3, kAuth, "PRESParticipant_getRemoteParticipantInitialSecurityState",
                    "security info for authenticated remote participant %x.%x.%x  "
                    "does not match the one for local participant %x.%x.%x. "
                    "Dropping participant announcement...",
                    prefix_[0], prefix_[1], prefix_[2], own.hostId, own.appId, own.instanceId);
            }
            return;
        }
        // The sample has to exist before validation, because the plugin gets it as the place for
        // the first handshake message.
        if (!takeHandshakeMessage()) {
            return;
        }
        // Recorded before validation starts, so that the time spent in the plugin counts as well.
        // The same two conditions guard the warning that reads it.
        if (finite(me_->authenticationLoggingTimeout) &&
            PRESLog_isEnabled(MOX_LOG_BIT_WARN, kSubmodule)) {
            rw_->authenticationStartTime = participantNow(me_);
        }
        // The timeout is posted before the plugin is asked, so a handshake can never be in
        // progress without an event that ends it. If posting fails, validation is not started at
        // all.
        if (!postTimeout()) {
            rw_->status = PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED;
            return;
        }
        validate();
    }

    // ---- security info ----

    bool securityInfoMatches() {
        // Compares the protection masks first and the algorithms only when those agree, so at most
        // one of the two reasons is logged for a participant.
        const uint32_t localMask = localSecurityAttributesBitmask(me_);
        const uint32_t localPlugin = localSecurityAttributesPluginBitmask(me_);
        const PRESParticipantSecurityProtectionInfo &remote =
            data_->participantSecurityProtectionInfo;
        // Two masks differ only if both have the top bit set; if either lacks it, there is nothing
        // to compare. 0x80000001 against 0x80000003 differs, while 0x80000001 against 0x00000003
        // does not.
        const auto differs = [](uint32_t a, uint32_t b) {
            return (a & 0x80000000u) != 0 && (b & 0x80000000u) != 0 && a != b;
        };
        if (differs(localMask, remote.bitmask) || differs(localPlugin, remote.pluginBitmask) ||
            !vendorChannelsMatch()) {
            PRESLog_template(
                MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_MATCH_TEMPLATE,
                "Incompatible %s (GUID: 0x%08X,0x%08X,0x%08X) security protection info (local: "
                "%08X-%08X-%08X, remote: %08X-%08X-%08X).",
                "DP", prefix_[0], prefix_[1], prefix_[2], localMask, localPlugin,
                me_->property.parameter.vendorSecurityProtectionInfo.bitmask, remote.bitmask,
                remote.pluginBitmask, data_->vendorSecurityProtectionInfo.bitmask);
            return false;
        }
        return algorithmsMatch();
    }

    // A channel that the two sides do not share cannot conflict, so it passes whatever the masks
    // say. For a shared one, the three bits select the part of the vendor masks that belongs to
    // this channel.
    bool channelMatches(bool present, uint32_t a, uint32_t b, uint32_t c, const char *format) {
        if (!present || PRESParticipant_checkVendorParticipantSecurityProtectionInfoChannelMatching(
                            me_, data_, a, b, c)) {
            return true;
        }
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_MATCH_TEMPLATE, format,
                                  me_->property.parameter.vendorSecurityProtectionInfo.bitmask,
                                  data_->vendorSecurityProtectionInfo.bitmask);
        return false;
    }

    // A quick comparison of the whole mask settles the simple cases; the channel-by-channel check
    // runs only when it does not. That way, a difference in a channel the two participants never
    // use together does not keep them apart.
    bool vendorChannelsMatch() {
        const PRESParticipantSecurityVendorProtectionInfo &local =
            me_->property.parameter.vendorSecurityProtectionInfo;
        const uint32_t remote = data_->vendorSecurityProtectionInfo.bitmask;
        // With non-derived bits set locally the remote mask has to be identical; without them it
        // has to be zero. Anything else is not yet a mismatch but leads on to the single channels.
        if (local.nonDerivedBitmask != 0 ? remote == local.bitmask : remote == 0) {
            return true;
        }
        const PRESProductVersion v530{5, 3, 0, 0};
        // The remote endpoint bits for this channel depend on its product version. A 5.2.x
        // participant is tested with 0x1 and 0x2, one from 5.3.0 on with 0x10 and 0x20. Using the
        // wrong pair would take the channel for absent or present by mistake.
        const bool old = PRESProductVersion_compare(&data_->productVersion, &v530) < 0;
        const uint32_t a = old ? 0x1 : 0x10;
        const uint32_t b = old ? 0x2 : 0x20;
        const uint32_t localEndpoints = me_->property.parameter.vendorBuiltinEndpointMask;
        const uint32_t remoteEndpoints = data_->vendorBuiltinEndpointMask;
        // One direction is enough: the remote side has bit a and the local side 0x20, or the local
        // side has 0x10 and the remote side bit b. The local bits are fixed, only the remote ones
        // vary with the version.
        const bool serviceRequest = ((remoteEndpoints & a) != 0 && (localEndpoints & 0x20) != 0) ||
                                    ((localEndpoints & 0x10) != 0 && (remoteEndpoints & b) != 0);
        const PRESProductVersion v720{7, 2, 0, 0};
        // Presence is derived from vendor id and version here, not from endpoint bits. Version
        // 7.2.0 itself already counts as having the channel; 7.1.x does not.
        const bool instanceState = data_->vendorId == 0x0101 &&
                                   PRESProductVersion_compare(&data_->productVersion, &v720) >= 0;
        const auto presence = [&](uint32_t writer, uint32_t reader) {
            return PRESParticipant_getVendorBuiltinChannelPresence(me_, data_, writer, reader) != 0;
        };
        // The && chain stops at the first channel that fails, so one mismatch gives one channel
        // message even if several channels disagree. The two monitoring metrics pairs share a
        // single check, as either pair makes the channel present.
        return channelMatches(serviceRequest, 1, 2, 4,
                              "Incompatible Service Request channel protection info (local: "
                              "%08X, remote: %08X)") &&
               channelMatches(instanceState, 8, 16, 32,
                              "Incompatible Instance State Consistency channel protection info "
                              "(local: %08X, remote: %08X)") &&
               channelMatches(presence(0x4000, 0x2000) || presence(0x1000, 0x800), 64, 128, 256,
                              "Incompatible Monitoring Metrics channel protection info (local: "
                              "%08X, remote: %08X)") &&
               channelMatches(presence(0x10000, 0x8000), 512, 1024, 2048,
                              "Incompatible Monitoring Logging channel protection info (local: "
                              "%08X, remote: %08X)");
    }

    // Each test is made in both directions: what one side supports against what the other
    // requires. One direction alone would accept a peer that cannot meet the local requirements,
    // or the reverse.
    bool algorithmsMatch() {
        const PRESParticipantSecurityAlgorithmInfo &l =
            me_->property.parameter.participantSecurityAlgorithmInfo;
        const PRESParticipantSecurityAlgorithmInfo &r = data_->participantSecurityAlgorithmInfo;
        // Any vendor id other than 0x0101 sets this flag, which is passed along with every
        // comparison of the sets.
        const int legacy = data_->vendorId != 0x0101 ? 1 : 0;
        const auto ok = [legacy](uint32_t supported, uint32_t required) {
            return PRESSecurityCryptoAlgorithmSet_isCompatible(supported, required, legacy) != 0;
        };
        bool match = true;
        // The symmetric ciphers matter only if one of these local attribute bits is set. Otherwise
        // match keeps its initial value and a cipher difference is not held against the
        // participant.
        if ((localSecurityAttributesBitmask(me_) & 0x11) != 0) {
            match = ok(l.symmetricCipherSupportedMask, r.builtinEndpointsRequiredMask) &&
                    ok(r.symmetricCipherSupportedMask, l.builtinEndpointsRequiredMask) &&
                    ok(l.symmetricCipherSupportedMask, r.builtinKeyExchangeEndpointsRequiredMask) &&
                    ok(r.symmetricCipherSupportedMask, l.builtinKeyExchangeEndpointsRequiredMask);
        }
        if (match &&
            PRESSequenceProperty_getValue(&me_->property.parameter.propertyQosPolicy.properties,
                                          "dds.participant.zorvik_name") == nullptr) {
            // Trust chain, message authentication and shared secret follow the same two-way
            // pattern. They are reached only while the cipher tests still hold, so match is never
            // turned from false back to true.
            match = ok(l.trustChainSupportedMask, r.trustChainRequiredMask) &&
                    ok(r.trustChainSupportedMask, l.trustChainRequiredMask) &&
                    ok(l.messageAuthenticationSupportedMask, r.messageAuthenticationRequiredMask) &&
                    ok(r.messageAuthenticationSupportedMask, l.messageAuthenticationRequiredMask) &&
                    ok(l.sharedSecretSupportedMask, r.sharedSecretRequiredMask) &&
                    ok(r.sharedSecretSupportedMask, l.sharedSecretRequiredMask);
        }
        // The message prints supported and required masks of both sides for every group, since the
        // result alone does not tell which comparison failed.
        if (!match) {
            PRESLog_template(
                MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_MATCH_TEMPLATE,
                "Incompatible %s (GUID: 0x%08X,0x%08X,0x%08X) security algorithms. "
                "Local-trust-chain=0x%08X-0x%08X Remote-trust-chain: 0x%08X-0x%08X "
                "Local-auth=0x%08X-0x%08X Remote-auth=0x%08X-0x%08X "
                "Local-key-establish=0x%08X-0x%08X Remote-key-establish=0x%08X-0x%08X "
                "Local-symmetric-cipher=0x%08X-0x%08X-0x%08X "
                "Remote-symmetric-cipher=0x%08X-0x%08X-0x%08X",
                "DP", prefix_[0], prefix_[1], prefix_[2], l.trustChainSupportedMask,
                l.trustChainRequiredMask, r.trustChainSupportedMask, r.trustChainRequiredMask,
                l.messageAuthenticationSupportedMask, l.messageAuthenticationRequiredMask,
                r.messageAuthenticationSupportedMask, r.messageAuthenticationRequiredMask,
                l.sharedSecretSupportedMask, l.sharedSecretRequiredMask,
                r.sharedSecretSupportedMask, r.sharedSecretRequiredMask,
                l.symmetricCipherSupportedMask, l.builtinEndpointsRequiredMask,
                l.builtinKeyExchangeEndpointsRequiredMask, r.symmetricCipherSupportedMask,
                r.builtinEndpointsRequiredMask, r.builtinKeyExchangeEndpointsRequiredMask);
        }
        return match;
    }

    // ---- the handshake's first message, the time-out and validation ----

    bool takeHandshakeMessage() {
        if (rw_->handshakeMessage != nullptr) {
            if (!PRESSecurityChannel_returnSample(me_->securityChannel, rw_->handshakeMessage,
                                                  PRES_SECURITY_CHANNEL_CLASS_AUTH, worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                          "Handshake message.");
                return false;
            }
            rw_->handshakeMessage = nullptr;
        }
        // The sample comes from the security channel and belongs to the state from now on. It goes
        // back through PRESSecurityChannel_returnSample with the same channel class;
        // Handshake::processOn does so when a reply takes its place.
        rw_->handshakeMessage = PRESSecurityChannel_getSample(
            me_->securityChannel, PRES_SECURITY_CHANNEL_CLASS_AUTH, nullptr, worker_);
        if (rw_->handshakeMessage == nullptr) {
            logPrefix(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                      "Handshake message sample from remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
                      prefix_);
            return false;
        }
        return true;
    }

    // Schedules the check that looks at this authentication once its time is up. The storage tells
    // the event which participant and which of its two states is meant.
    bool postTimeout() {
        PRESParticipantAuthenticationCheckStorage storage;
        // The storage is posted as raw bytes together with a key length, so padding has to be zero
        // as well. Leftover stack bytes could make two storages for the same participant compare
        // as different.
        std::memset(&storage, 0, sizeof(storage));
        if (remoteRecord_ != nullptr) {
            storage.remoteParticipant = *remoteRecord_;
        } else {
            unset(&storage.remoteParticipant);
        }
        // Follows fromRequest_ and not reauthentication_: a reauthentication that did not start
        // from a received request is checked like a regular one, and below it gets the regular
        // timeout too.
        storage.reauthentication = fromRequest_ ? 1 : 0;
        storage.allowUnauthenticated = allowUnauthenticated_ ? 1 : 0;
        MOXNtpTime due{};
        // The due time is absolute. At a participant time of 100 s and a timeout of 60 s the event
        // is due at 160 s.
        MOXNtpTime_add(due, participantNow(me_),
                       fromRequest_ ? me_->authenticationRequestTimeout
                                    : me_->authenticationTimeout);
        if (!participantPostEvent(me_, me_->onCheckAuthenticationInProgress, due, MOX_NTP_TIME_ZERO,
                                  &storage, sizeof(storage),
                                  PRES_PARTICIPANT_AUTHENTICATION_CHECK_KEY_LENGTH,
                                  "CHECK AUTHENTICATION")) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                      "\"CheckAuthenticationInProgress\" event.");
            logPrefix(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                      "Authentication timeout event for %s (GUID: 0x%08X,0x%08X,0x%08X).", prefix_);
            return false;
        }
        return true;
    }

    // Collects what the plugin may need to adapt to the remote side's version. The domain tag is
    // borrowed from the discovery data, so the result must not outlive data_.
    PRESRemoteParticipantVersionInfo versionInfo() const {
        PRESRemoteParticipantVersionInfo v{};
        v.vendorId = data_->vendorId;
        v.productVersion = data_->productVersion;
        v.protocolVersion = data_->protocolVersion;
        v.domainId = data_->domainId;
        // A participant without a domain tag is reported with an empty string, so that the
        // receiver gets a valid pointer in either case.
        v.domainTag = data_->domainTag != nullptr ? data_->domainTag : "";
        // Starts from the discovered version and lets the property override it. With no such
        // property text is null and the parser leaves the version alone.
        const char *text =
            PRESSequenceProperty_getValue(&data_->propertyQosPolicy.properties, kVersionKey);
        parseCompatibilityVersion(text, &v.productVersion, prefix_);
        return v;
    }

    // Hands the handshake message to the write event of the channel. It is called only when the
    // plugin has returned a handshake handle; on false the caller returns at once and the status
    // stays INITIALIZATION_FAILED.
    bool writeHandshake(int result) {
        rw_->handshakeResendEnabled = 1;
        // Normally the message goes to the record this state was made for. Only the final message
        // of a reauthentication goes to the already existing record, and only if that reference is
        // set.
        const REDAWeakReference *target =
            result == PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE && reauthentication_ &&
                    existingRecord_ != nullptr && isSet(*existingRecord_)
                ? existingRecord_
                : remoteRecord_;
        // A request's state is the regular record's second one.
        if (!PRESParticipant_writeOrChangeWriteEvent(
                me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_AUTH, nullptr, target, nullptr,
                rw_->handshakeMessage, fromRequest_ ? 1 : 0, 0, 0, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                      "AUTH REQUEST message to %s (GUID: 0x%08X,0x%08X,0x%08X / "
                                      "Kind: %s).",
                                      "DP", prefix_[0], prefix_[1], prefix_[2], kindName());
            return false;
        }
        logPrefix(MOX_LOG_BIT_LOCAL, &MOX_LOG_POST_TEMPLATE,
                  "\"Auth_handshake\" periodic event for remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
                  prefix_);
        return true;
    }

    // Asks the remote side to authenticate as well. When this state was itself started by a
    // received request, nothing is sent, or the two participants would keep answering requests
    // with requests.
    void writeAuthRequest() {
        if (fromRequest_ || rw_->authRequestMessage == nullptr) {
            return;
        }
        // A failure here is logged but does not change the status: the handshake stays in progress
        // and the posted timeout still watches over it.
        if (!PRESParticipant_writeOrChangeWriteEvent(
                me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST, nullptr, remoteRecord_,
                nullptr, rw_->authRequestMessage, 0, 0, 0, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
                                      "AUTH REQUEST for remote %s (GUID: 0x%08X,0x%08X,0x%08X / "
                                      "Kind: %s).",
                                      "DP", prefix_[0], prefix_[1], prefix_[2], kindName());
            return;
        }
        logPrefix(MOX_LOG_BIT_LOCAL, &MOX_LOG_POST_TEMPLATE,
                  "\"Auth_request\" periodic event for remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
                  prefix_);
    }

    // Asks the plugin about the identity and turns the answer into a status. There are three ways
    // on: authorize at once, wait for further messages, or stop with the status set by run().
    void validate() {
        const PRESRemoteParticipantVersionInfo version = versionInfo();
        const REDABuffer local = localDiscoveryData(me_);
        const auto validateIdentity = securityOperation<ValidateRemoteIdentityFnc>(
            me_, PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY);
        // A plugin without this operation counts as a failed validation, so a missing function can
        // never let a participant in. The plugin fills the identity handle, the handshake handle
        // and the request message directly in the record.
        const int result = validateIdentity != nullptr
                               ? validateIdentity(me_, &rw_->identityHandle, &rw_->handshakeHandle,
                                                  &rw_->authRequestMessage, rw_->handshakeMessage,
                                                  requestToken_, localIdentityHandle(me_),
                                                  &data_->participantSecurityTokens.identityToken,
                                                  prefix_, &local, &version, worker_)
                               : PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
        // Kept apart from the status, since several results can lead to the same status and the
        // plugin's own verdict would otherwise be lost.
        rw_->lastValidationResult = result;
        switch (result) {
        // The identity was accepted without any handshake, so authorization can follow within the
        // same call.
        case PRES_PARTICIPANT_SECURITY_VALIDATION_OK:
            rw_->status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED;
            authorize();
            return;
        case PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED:
            // The same failure is an error when it shuts the participant out, but only a local
            // note when the participant is admitted unauthenticated just below.
            PRESLog_template(allowUnauthenticated_ ? MOX_LOG_BIT_LOCAL : MOX_LOG_BIT_EXCEPTION,
                             kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Pre-authenticated remote %s (GUID: 0x%08X,0x%08X,0x%08X/ Kind: %s) "
                             "security state.",
                             "DP", prefix_[0], prefix_[1], prefix_[2], kindName());
            if (allowUnauthenticated_) {
                PRESParticipant_allowUnauthenticatedRemoteParticipant(me_, &rw_->status, prefix_,
                                                                      worker_);
            }
            return;
        case PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE:
        case PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE:
            // Without a handshake handle there is no message of our own to send; the state then
            // waits for the remote side to begin. A failed write returns before the status is
            // raised, so the participant counts as failed and not as in progress.
            if (rw_->handshakeHandle != nullptr && !writeHandshake(result)) {
                return;
            }
            // The plugin needs no answer to a final message, so authentication is complete as soon
            // as that message has been handed over.
            if (result == PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE) {
                rw_->status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED;
                authorize();
                return;
            }
            // From here on, progress comes from Handshake::processOn or from the timeout event.
            // The status is set before the request is written, so the state is already consistent
            // when that write goes out.
            rw_->status = PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
            writeAuthRequest();
            return;
        // An unknown result is treated as a failure: the status is not touched and remains
        // INITIALIZATION_FAILED.
        default:
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                      "Unexpected validation result for remote %s (GUID: "
                                      "0x%08X,0x%08X,0x%08X): %d.",
                                      "DP", prefix_[0], prefix_[1], prefix_[2], result);
            return;
        }
    }

    // Runs after authentication has been completed and lets
    // PRESParticipant_authorizeRemoteParticipant set the final status. Any status other than
    // AUTHORIZATION_COMPLETED is logged as a failure but left as it is for the caller to act on.
    void authorize() {
        // Measured before authorization, so the warning covers the authentication alone.
        participantCheckAuthenticationTime(me_, rw_->authenticationStartTime, prefix_);
        PRESParticipant_authorizeRemoteParticipant(me_, rw_, data_, signatureState_, prefix_,
                                                   worker_);
        if (rw_->status != PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                "Authorize remote %s (GUID: 0x%08X,0x%08X,0x%08X / Kind: %s).", "DP", prefix_[0],
                prefix_[1], prefix_[2], kindName());
        }
    }

    PRESParticipant *me_;
    REDAWeakReference *out_;
    int *existed_;
    // Set when a received authentication request led here. It selects the cursor, the timeout and
    // the second kind of state, rules out unauthenticated access and suppresses a request of our
    // own.
    bool fromRequest_;
    bool reauthentication_;
    const REDAWeakReference *remoteRecord_;
    // Used only as the target of a final message during a reauthentication; it may be null or
    // unset, in which case remoteRecord_ is the target.
    const REDAWeakReference *existingRecord_;
    const PRESParticipantParameter *data_;
    const PRESTrustedState *signatureState_;
    const uint32_t *prefix_;
    // Handed to the plugin unread. AuthRequest passes the received request message here.
    const void *requestToken_;
    const PRESProductVersion *productVersion_;
    REDAWorker *worker_;
    uint32_t kind_ = PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;
    bool allowUnauthenticated_ = false;
    // Points into the table's record and is valid only while the cursor in run() is held. The
    // steps below run() rely on it being set.
    PRESRemoteParticipantSecurityRW *rw_ = nullptr;
};

} // namespace

namespace {

// ---- received messages ----

// The remote participant's discovery data rebuilt from its record (the
// parameter shares the record's buffers while the record lives).
bool rebuildData(PRESParticipant *me, PRESParticipantParameter *data, const void *area,
                 REDAWorker *worker) {
    *data = PRESParticipantParameter{};
    // The target is reset first, so nothing from an earlier use survives a failed copy. Because
    // buffers are shared, the result has to be used before the record can be removed.
    if (!PRESParticipant_copyRemoteParticipantPropertyFromRw(me, data, area, 1, 0, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "participant record to remote participant property.");
        return false;
    }
    return true;
}

// A received authentication request: a known, authenticated participant
// asks to authenticate again, in a second security state.
class AuthRequest {
  public:
    // Computes the hash up front but does not store it; that happens in start(), once the
    // participant's record is at hand.
    AuthRequest(PRESParticipant *me, const PRESSampleInfo *info, const uint32_t *prefix,
                const PRESParticipantGenericMessage *message, REDAWorker *worker)
        : me_(me), hash_(sampleHashOf(info)), prefix_(prefix), message_(message), worker_(worker) {}

    // Takes the writer area before the participant's exclusive area, in the same order as
    // Handshake::run. Changing the order in only one of them could make two threads wait for each
    // other forever.
    void run() {
        SecurityWriterAreaScope writers(me_, worker_);
        pavo::reda::ExclusiveAreaGuard area(worker_, me_->exclusiveArea);
        if (!writers.ok() || !area) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
            return;
        }
        // The participant is marked authorized while the area is still held, so its record cannot
        // change between the verdict and this step. start() returns false both for failures and
        // when a handshake is still to come; neither is reported here.
        const bool authorized =
            start() && report(participantAuthorizedInArea(me_, &failReason_, prefix_, &record_,
                                                          &data_, true, true, worker_) != 0);
        if (!area.release()) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                      "Release semaphore.");
        }
        // Posted only after the area has been released, so that whatever this sets off does not
        // run into the locks held above.
        if (authorized && !participantPostAuthorized(me_, prefix_, true)) {
            (void)report(false);
        }
    }

  private:
    // A failed step logged as the authorization's failure; the step's result.
    bool report(bool ok) {
        if (!ok) {
            // The reason decides the tone: PRES_RETURN_NOT_FOUND is logged as a participant that
            // has gone in the meantime, any other value as an error.
            logAuthorized(0, failReason_, prefix_, true);
        }
        return ok;
    }

    // Up to the second state; true when it was authorized at once.
    bool start() {
        // Finds the participant, filters repeated requests, checks that its first state is
        // authenticated and then creates the second one. It returns false in the many cases where
        // there is nothing to do, which is not an error in itself.
        TableCursor remote(me_->cursors.remoteParticipant[0], kRemoteTable, worker_);
        if (!remote) {
            return false;
        }
        const PRESRemoteParticipantKey key{prefix_[0], prefix_[1], prefix_[2]};
        // A request can arrive before discovery does. It is dropped without storing anything, so a
        // later copy is examined afresh.
        if (!remote.gotoKey(&key)) {
            logPrefix(MOX_LOG_BIT_REMOTE, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                      "Ignoring handshake received from remote %s (GUID: 0x%08X,0x%08X,0x%08X) no "
                      "discovery information available at the moment.",
                      prefix_);
            return false;
        }
        auto *rw = remote.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kRemoteTable);
            return false;
        }
        bool seen = false;
        // The flag is tested first, since assertHash also returns NULL for a sample without hash.
        // Such a sample is processed without duplicate detection. The hash is stored before the
        // checks below, so a sample they turn down is not examined again while its hash stays in
        // the list.
        if ((hash_.flags & MOX_OSAPI_HASH_FLAG_VALID) != 0 &&
            assertHash(me_, &rw->sampleHashList, hash_, &seen) == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                      "Authentication sample hash to sample hash list.");
            return false;
        }
        // A repeated sample ends here quietly; so does a participant without a first security
        // state, as there is nothing to authenticate again.
        if (seen || !isSet(rw->securityRecord)) {
            return false;
        }
        TableCursor security(me_->cursors.remoteParticipantSecurity[0], kSecurityTable, worker_);
        if (!security || !security.gotoReference(&rw->securityRecord)) {
            return false;
        }
        // Works on a copy, because only the status is needed and the first state must not be
        // changed by a request.
        PRESRemoteParticipantSecurityRW main{};
        if (!REDACursor_copyReadWriteArea(security.get(), nullptr, &main, sizeof(main), 0, 0)) {
            return false;
        }
        // Authentication is what counts: a first state that is authenticated but not yet
        // authorized qualifies too. One still in its handshake does not, since its own handshake
        // has to finish first.
        const bool authenticated =
            main.status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED ||
            main.status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        // At most one second state exists per participant. While it is set, further requests are
        // ignored and cannot restart the handshake in progress.
        if (!authenticated || isSet(rw->reauthenticationSecurityRecord)) {
            return false;
        }
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                         "Processing authentication request from remote %s (GUID: "
                         "0x%08X,0x%08X,0x%08X:0x%08X).",
                         entityKindText(message_->sourceGuid.objectId), prefix_[0], prefix_[1],
                         prefix_[2], message_->sourceGuid.objectId);
        if (!rebuildData(me_, &data_, rw, worker_)) {
            return false;
        }
        const auto *ro = security.readOnly<const PRESRemoteParticipantSecurityRO>(true);
        if (ro == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "read-only area in %s", kSecurityTable);
            return false;
        }
        // Copied out before the cursor is finished, as the read-only area must not be read after
        // that.
        record_ = ro->remoteParticipantWR;
        // Closed before the call below opens a cursor of its own on the same table.
        security.finish();
        const PRESTrustedState signature = signatureStateOf(rw->bootstrapSignatureState);
        // No existing record is offered, because this is not the reauthentication case in which a
        // final message goes to another target.
        const REDAWeakReference none{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
        // The return value of the call is ignored on purpose: success shows in the reference,
        // which is written directly into the participant's record, and a state that was already
        // there shows in existed.
        int existed = 0;
        (void)PRESParticipant_getRemoteParticipantInitialSecurityState(
            me_, &rw->reauthenticationSecurityRecord, &existed, 1, 0, &record_, &none, &data_,
            &signature, prefix_, message_, &rw->productVersion, worker_);
        if (existed) {
            return false;
        }
        // An unset reference means that no state could be created, for example because the table
        // could not be locked or the record not added.
        if (!isSet(rw->reauthenticationSecurityRecord)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
                                      "security secondary state.");
            return false;
        }
        return secondState(rw);
    }

    // Looks at how the new state turned out. Authorized means the participant can be reported now;
    // in progress means the record waits for handshake messages; all else is cleaned up.
    bool secondState(PRESRemoteParticipantRW *rw) {
        // Stays at this value if the record cannot be found or copied, so an unreadable state is
        // removed like a failed one.
        int32_t status = PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED;
        {
            // The inner block ends the cursor before the record may be removed below.
            TableCursor second(me_->cursors.remoteParticipantSecurity[1], kSecurityTable, worker_);
            PRESRemoteParticipantSecurityRW state{};
            if (second && second.gotoReference(&rw->reauthenticationSecurityRecord) &&
                REDACursor_copyReadWriteArea(second.get(), nullptr, &state, sizeof(state), 0, 0)) {
                status = state.status;
            }
        }
        if (status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED) {
            return true;
        }
        // A state that failed, or that authenticated without being authorized, has no further use.
        // Left in place it would block later requests, as start() refuses to begin while a second
        // state is set.
        if (status != PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS &&
            !PRESParticipant_removeRemoteParticipantSecurityRecord(
                me_, &rw->reauthenticationSecurityRecord, worker_)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                             "Remote secondary %s record from table \"%s\".", "DP", kSecurityTable);
        }
        return false;
    }

    PRESParticipant *me_;
    MOXOsapiHash hash_;
    const uint32_t *prefix_;
    const PRESParticipantGenericMessage *message_;
    REDAWorker *worker_;
    // Filled by start() and read by run() while the exclusive area is still held; it shares
    // buffers with the participant's record.
    PRESParticipantParameter data_{};
    // Reference to the participant's own record, taken from its first security state. It addresses
    // the writes and the authorization, not the security record.
    REDAWeakReference record_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    int failReason_ = PRES_RETURN_OK;
};

// A received handshake message: the state it belongs to, the plugin's
// verdict, the reply, authorization, and what becomes of the participant.
class Handshake {
  public:
    // As with AuthRequest, the pointers are borrowed for one call. What process() finds out is
    // collected in the members, so that run() can act on it after the cursors are closed.
    Handshake(PRESParticipant *me, const PRESSampleInfo *info, const uint32_t *prefix,
              const PRESParticipantGenericMessage *message, REDAWorker *worker)
        : me_(me), hash_(sampleHashOf(info)), prefix_(prefix), message_(message), worker_(worker) {}

    // Works in three stages: process() decides under the cursors, finishParticipant() removes or
    // ignores the participant if needed, and only then is an authorized one reported. The first
    // two must not be merged, because records cannot be removed while process() still holds
    // cursors on them.
    void run() {
        ActivityScope activity(worker_, me_->guid, "PROCESS %s", "HANDSHAKE");
        SecurityWriterAreaScope writers(me_, worker_);
        pavo::reda::ExclusiveAreaGuard area(worker_, me_->exclusiveArea);
        if (!writers.ok() || !area) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                      "Taking semaphore.");
            return;
        }
        process();
        finishParticipant();
        // finishParticipant() clears authorized_ when it drops the participant, so a removed one
        // is not reported here.
        const bool authorized =
            authorized_ &&
            report(participantAuthorizedInArea(me_, &failReason_, prefix_, &record_, &data_, true,
                                               onSecondState_, worker_) != 0);
        if (!area.release()) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        }
        // Outside the area, as in AuthRequest::run.
        if (authorized && !participantPostAuthorized(me_, prefix_, false)) {
            (void)report(false);
        }
    }

  private:
    // What becomes of the participant after the message. Keep leaves it alone, including after a
    // message that failed validation; Ignore shuts it out for good; Drop removes its records.
    enum class Outcome { Keep, Ignore, Drop };

    // A failed step logged as the authorization's failure; the step's result.
    bool report(bool ok) {
        if (!ok) {
            logAuthorized(0, failReason_, prefix_, false);
        }
        return ok;
    }

    // Steps up to the cancel of the authentication request, under the
    // record's cursor.
    void process() {
        // A participant waits in the pending table or sits in the regular one, and the pending
        // table is asked first. inPending_ remembers the answer, because the two cases are cleaned
        // up differently.
        TableCursor pending(me_->cursors.remoteParticipantPendingAuthentication, kPendingTable,
                            worker_, true);
        TableCursor remote(me_->cursors.remoteParticipant[1], kRemoteTable, worker_);
        const PRESRemoteParticipantKey key{prefix_[0], prefix_[1], prefix_[2]};
        const TableCursor *found = nullptr;
        if (pending && pending.gotoKey(&key)) {
            found = &pending;
            inPending_ = true;
        } else if (remote && remote.gotoKey(&key)) {
            found = &remote;
        } else {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                             "Ignoring handshake message received from remote %s (GUID: "
                             "0x%08X,0x%08X,0x%08X:0x%08X). Discovery information is not "
                             "currently available for this %s.",
                             "DP", prefix_[0], prefix_[1], prefix_[2], kParticipantEntityId, "DP");
            return;
        }
        // From here on, the steps work on this record no matter which table it came from, as both
        // use the same read-write type.
        rw_ = found->modify<PRESRemoteParticipantRW>(true);
        if (rw_ == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) record in "
                                      "table \"%s\".",
                                      "DP", prefix_[0], prefix_[1], prefix_[2],
                                      kParticipantEntityId, kRemoteTable);
            return;
        }
        if (!isSet(rw_->securityRecord)) {
            return;
        }
        TableCursor main(me_->cursors.remoteParticipantSecurity[0], kSecurityTable, worker_);
        // Opened here but not positioned; choose() moves it to the second state if the message
        // belongs there. It lives in this function so that the state choose() returns stays valid.
        TableCursor second(me_->cursors.remoteParticipantSecurity[1], kSecurityTable, worker_);
        if (!main || !main.gotoReference(&rw_->securityRecord)) {
            return;
        }
        auto *state = main.modify<PRESRemoteParticipantSecurityRW>(true);
        const auto *ro = main.readOnly<const PRESRemoteParticipantSecurityRO>(true);
        if (state == nullptr || ro == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "read-only area in %s", kSecurityTable);
            return;
        }
        // Needed for every write addressed to the participant and by participantAuthorizedInArea
        // after the cursors are gone.
        record_ = ro->remoteParticipantWR;
        // Null means the message is finished with: ignored, a duplicate, or a reason to drop the
        // participant. In the last case outcome_ has been set and finishParticipant() does the
        // rest.
        PRESRemoteParticipantSecurityRW *chosen = choose(state, second);
        if (chosen == nullptr) {
            return;
        }
        if (outcome_ == Outcome::Keep) {
            processOn(chosen);
        }
        // Runs after every processed message, also a failed one; the status of the state decides
        // whether there is something to cancel.
        cancelAuthRequest(chosen);
    }

    // Picks the state that the message advances. The first state takes it until it is settled;
    // after that only a second state with a handshake in progress can. Duplicates are filtered in
    // between, before the plugin sees them.
    PRESRemoteParticipantSecurityRW *choose(PRESRemoteParticipantSecurityRW *state,
                                            const TableCursor &second) {
        // Nothing can bring such a state back to life, so the participant is dropped and has to be
        // discovered again.
        if (state->status == PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED) {
            outcome_ = Outcome::Drop;
            return nullptr;
        }
        // No identity handle means the plugin never accepted an identity for this participant. If
        // unauthenticated participants are allowed, the message is just ignored; if not, the
        // participant has no right to be here and is dropped.
        if (state->identityHandle == nullptr) {
            if (PRESParticipant_areUnauthenticatedParticipantsAllowed(me_)) {
                return nullptr;
            }
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) IdentityHandle "
                "is null and local %s does not accept unauthenticated %ss. "
                "Removing this %s.",
                "DP", prefix_[0], prefix_[1], prefix_[2], kParticipantEntityId, "DP", "DP", "DP");
            outcome_ = Outcome::Drop;
            return nullptr;
        }
        // Only looks the hash up; it is stored in processOn(). A message that is ignored further
        // down therefore leaves no trace in the list.
        if ((hash_.flags & MOX_OSAPI_HASH_FLAG_VALID) != 0) {
            if (PRESSampleHashNode *node =
                    PRESSampleHashList_getSampleHashNode(&rw_->sampleHashList, &hash_);
                node != nullptr) {
                // The flag marks a message that was answered with the final one. Seeing it again
                // suggests the remote side did not get that answer, so it is sent once more,
                // without asking the plugin a second time. Other duplicates are dropped, as their
                // replies are resent periodically.
                if (node->resend != 0) {
                    resendFinal(state);
                }
                return nullptr;
            }
        }
        // Both statuses mean that the first state is settled, so a handshake message can only
        // concern the second one.
        if (state->status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED ||
            state->status == PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED) {
            PRESRemoteParticipantSecurityRW *other = nullptr;
            if (isSet(rw_->reauthenticationSecurityRecord) && second &&
                second.gotoReference(&rw_->reauthenticationSecurityRecord)) {
                other = second.modify<PRESRemoteParticipantSecurityRW>(true);
            }
            if (other == nullptr || other->status != PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS) {
                logGuid(MOX_LOG_BIT_REMOTE, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                        "Ignoring handshake received from remote %s (GUID: "
                        "0x%08X,0x%08X,0x%08X:0x%08X) which is already authenticated (no "
                        "secondary authentication in progress).",
                        prefix_);
                return nullptr;
            }
            // Has to be set along with returning the second state: it tells the write and cancel
            // calls, and the authorization in run(), which of the two states they are about.
            onSecondState_ = true;
            return other;
        }
        return state;
    }

    // Addresses the participant directly by prefix and version and not by a reference to its
    // record. The final messages use this form.
    PRESSecurityChannelWriteParams destination() const {
        PRESSecurityChannelWriteParams d{};
        d.destination = {prefix_[0], prefix_[1], prefix_[2], 0};
        d.destinationProductVersion = rw_->productVersion;
        return d;
    }

    void resendFinal(PRESRemoteParticipantSecurityRW *state) {
        logGuid(MOX_LOG_BIT_REMOTE, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                "Duplicate AUTH REQUEST from the same remote %s (GUID: "
                "0x%08X,0x%08X,0x%08X:0x%08X). Resending the last sample.",
                prefix_);
        const PRESSecurityChannelWriteParams d = destination();
        if (state->handshakeMessage == nullptr ||
            !PRESParticipant_writeOrChangeWriteEvent(me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_AUTH,
                                                     &d, nullptr, nullptr, state->handshakeMessage,
                                                     0, 0, 0, worker_)) {
            logPrefix(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                      "Duplicate AUTH REQUEST message to remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
                      prefix_);
        }
    }

    // Stores the hash, asks the plugin, and then updates the state, the reply and the outcome
    // according to the result. The reply sample ends up either kept in the state or given back on
    // every path.
    void processOn(PRESRemoteParticipantSecurityRW *state) {
        bool present = false;
        PRESSampleHashNode *node = nullptr;
        if ((hash_.flags & MOX_OSAPI_HASH_FLAG_VALID) != 0) {
            // choose() has already turned known hashes away, so this adds a new node. Without one
            // the message is not processed, since a repeat could not be recognized afterwards.
            node = assertHash(me_, &rw_->sampleHashList, hash_, &present);
            if (node == nullptr) {
                logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                        "Auth message sample hash from remote %s (GUID: "
                        "0x%08X,0x%08X,0x%08X:0x%08X) to hash sample list.",
                        prefix_);
                return;
            }
        }
        void *reply = PRESSecurityChannel_getSample(
            me_->securityChannel, PRES_SECURITY_CHANNEL_CLASS_AUTH, nullptr, worker_);
        if (reply == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Generic message sample.");
        }
        const int result = askPlugins(state, reply);
        state->lastValidationResult = result;
        switch (result) {
        // The handshake ended with the received message and no reply is due, so periodic resending
        // stops and the unused sample goes back.
        case PRES_PARTICIPANT_SECURITY_VALIDATION_OK:
            state->handshakeResendEnabled = 0;
            state->status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED;
            giveBack(&reply);
            authorize(state);
            return;
        // Neither status nor outcome changes, so one bad message does not end a handshake that is
        // in progress; a correct one can still arrive until the timeout. The hash stays stored, so
        // the same bad message is not validated twice.
        case PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED:
            logGuid(MOX_LOG_BIT_REMOTE, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                    "Handshake validation failed. Ignoring handshake message received from remote "
                    "%s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                    prefix_);
            giveBack(&reply);
            return;
        case PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE:
        case PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE: {
            const bool final = result == PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE;
            state->status = final ? PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED
                                  : PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
            // The new reply takes the place of the old sample, which is then returned. The state
            // keeps the reply because it may have to be sent again, either periodically or for a
            // duplicate.
            void *previous = state->handshakeMessage;
            state->handshakeMessage = reply;
            giveBack(&previous);
            if (node != nullptr) {
                // Only a final answer is marked. The flag also protects this hash from being
                // recycled early in assertHash.
                node->resend = final ? 1 : 0;
            }
            // A reply that awaits an answer is repeated until the next message arrives. The final
            // one has no answer to wait for, so it is repeated only on request, through the resend
            // flag.
            state->handshakeResendEnabled = final ? 0 : 1;
            // If the reply cannot be sent, the remote side would wait for a message that never
            // comes, so the participant is dropped, before any authorization.
            if (!writeReply(state, final)) {
                outcome_ = Outcome::Drop;
                return;
            }
            // Authorization follows the sending, so the remote side already has its final message
            // on the way.
            if (final) {
                authorize(state);
            }
            return;
        }
        default:
            logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                    "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) handshake message validation "
                    "returned an unexpected result.",
                    prefix_);
            giveBack(&reply);
            return;
        }
    }

    // A handshake handle shows that a handshake is under way and the message continues it. Without
    // one the message is the remote side's opening, and the plugin creates the handle while
    // composing the reply, so the next message takes the first branch.
    int askPlugins(PRESRemoteParticipantSecurityRW *state, void *reply) {
        const MIGRtpsGuid remote{prefix_[0], prefix_[1], prefix_[2], kParticipantEntityId};
        SecurityCategoryScope category(worker_);
        if (state->handshakeHandle != nullptr) {
            const auto process = securityOperation<ProcessHandshakeFnc>(
                me_, PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE);
            // As in InitialState::validate, a missing operation counts as a failed validation.
            return process != nullptr
                       ? process(me_, reply, message_, state->handshakeHandle, &remote, worker_)
                       : PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
        }
        const auto begin = securityOperation<BeginHandshakeReplyFnc>(
            me_, PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY);
        const REDABuffer local = localDiscoveryData(me_);
        return begin != nullptr
                   ? begin(me_, &state->handshakeHandle, reply, message_, state->identityHandle,
                           localIdentityHandle(me_), &remote, &local, worker_)
                   : PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED;
    }

    // Returns a sample to its channel and clears the caller's pointer, so a second call does
    // nothing. A null sample is accepted, which covers a state that had no earlier message.
    void giveBack(void **sample) {
        if (*sample != nullptr &&
            !PRESSecurityChannel_returnSample(me_->securityChannel, *sample,
                                              PRES_SECURITY_CHANNEL_CLASS_AUTH, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                      "Generic message sample.");
        }
        *sample = nullptr;
    }

    // A reply goes out through the resending write event; the final one
    // once, at once.
    bool writeReply(PRESRemoteParticipantSecurityRW *state, bool final) {
        // The final reply is addressed by prefix through d; any other goes to record_ with a flag
        // for the second state, so that the periodic event belongs to the right handshake. A state
        // without a message counts as a failed send.
        const PRESSecurityChannelWriteParams d = destination();
        const bool ok =
            state->handshakeMessage != nullptr &&
            (final ? PRESParticipant_writeOrChangeWriteEvent(
                         me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_AUTH, &d, nullptr, nullptr,
                         state->handshakeMessage, 0, 0, 0, worker_)
                   : PRESParticipant_writeOrChangeWriteEvent(
                         me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_AUTH, nullptr, &record_, nullptr,
                         state->handshakeMessage, onSecondState_ ? 1 : 0, 0, 0, worker_)) != 0;
        if (!ok) {
            logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                    "Final handshake message to remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                    prefix_);
            return false;
        }
        logGuid(MOX_LOG_BIT_LOCAL, &MOX_LOG_POST_TEMPLATE,
                "Successfully posted auth_handshake periodic event for remote %s (GUID: "
                "0x%08X,0x%08X,0x%08X:0x%08X).",
                prefix_);
        return true;
    }

    // Rebuilds the discovery data from the record, since a handshake message does not bring it
    // along, and has the participant authorized. Success is only noted in authorized_; reporting
    // it is left to run().
    void authorize(PRESRemoteParticipantSecurityRW *state) {
        participantCheckAuthenticationTime(me_, state->authenticationStartTime, prefix_);
        if (!rebuildData(me_, &data_, rw_, worker_)) {
            return;
        }
        const PRESTrustedState signature = signatureStateOf(rw_->bootstrapSignatureState);
        PRESParticipant_authorizeRemoteParticipant(me_, state, &data_, &signature, prefix_,
                                                   worker_);
        if (state->status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED) {
            // Provisional: cancelAuthRequest can still fail afterwards and cause the participant
            // to be dropped.
            authorized_ = true;
            return;
        }
        logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                "Failed to authorize remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).", prefix_);
        // A refused subject name would be refused again after each discovery, so such a
        // participant is ignored and not just removed. Any other failure drops it, which leaves it
        // free to be discovered and tried again.
        outcome_ = state->status == PRES_REMOTE_PARTICIPANT_SECURITY_SUBJECT_NAME_REFUSED
                       ? Outcome::Ignore
                       : Outcome::Drop;
    }

    // A state no longer authenticating stops its periodic request.
    void cancelAuthRequest(const PRESRemoteParticipantSecurityRW *state) {
        // While the handshake is in progress, the request has to go on being repeated.
        if (state->status == PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS) {
            return;
        }
        // The same function that posts the event also cancels it: no message is given and the last
        // flag is 1. The flag for the second state has to match the one used for posting, or the
        // wrong event would be stopped.
        if (!PRESParticipant_writeOrChangeWriteEvent(
                me_, nullptr, PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST, nullptr, &record_, nullptr,
                nullptr, onSecondState_ ? 1 : 0, 0, 1, worker_)) {
            logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                    "Failed to cancel AUTH REQUEST for remote %s (GUID: "
                    "0x%08X,0x%08X,0x%08X:0x%08X).",
                    prefix_);
            outcome_ = Outcome::Drop;
        }
    }

    // After the cursors: the participant ignored or removed.
    void finishParticipant() {
        // Must run after process() has returned, as it removes records that process() had under
        // its cursors. It uses only the prefix and the flags and must not touch rw_, which is no
        // longer valid.
        if (outcome_ == Outcome::Keep) {
            return;
        }
        // Authorization may have succeeded before a later step failed; without this, run() would
        // report a participant that is being removed.
        authorized_ = false;
        if (inPending_ && outcome_ == Outcome::Drop) {
            dropPending();
            return;
        }
        if (outcome_ == Outcome::Ignore) {
            logGuid(MOX_LOG_BIT_WARN, &MOX_LOG_IGNORE_TEMPLATE,
                    "Unauthenticated remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).", prefix_);
            // The pending record goes first, as ignoring the participant does not replace its
            // cleanup here.
            if (inPending_) {
                dropPending();
            }
            if (!PRESParticipant_ignoreRemoteParticipantWithParams(me_, prefix_, 1, worker_)) {
                logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILURE_TEMPLATE,
                        "Ignore remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).", prefix_);
            }
            return;
        }
        logGuid(MOX_LOG_BIT_WARN, &MOX_LOG_DELETE_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).", prefix_);
        int reason = PRES_RETURN_OK;
        // A participant that is already gone is the wanted result, so PRES_RETURN_NOT_FOUND is not
        // logged as an error.
        if (!PRESParticipant_removeRemoteParticipant(me_, &reason, prefix_, worker_) &&
            reason != PRES_RETURN_NOT_FOUND) {
            logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                    "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).", prefix_);
        }
    }

    // Removes the participant from the pending table, along with its first security state. It
    // opens a new cursor and looks the key up again, because the one in process() is closed by
    // now.
    void dropPending() {
        TableCursor pending(me_->cursors.remoteParticipantPendingAuthentication, kPendingTable,
                            worker_);
        const PRESRemoteParticipantKey key{prefix_[0], prefix_[1], prefix_[2]};
        bool ok = pending.startedAndLocked() && pending.gotoKey(&key);
        if (ok) {
            if (auto *rw = pending.modify<PRESRemoteParticipantRW>(true); rw != nullptr) {
                // Done while the record is still there, since the record holds the only reference
                // used here to find the security state. The removal is posted as an event and not
                // carried out on the spot. If posting fails, this is logged and the pending record
                // is removed all the same.
                if (!PRESParticipant_postRemoveRemoteParticipantSecurityEvent(
                        me_, &rw->securityRecord, worker_)) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                              "Remote main %s record from table \"%s\".", "DP",
                                              kSecurityTable);
                }
                // The modification has to be ended before the record can be removed through the
                // same cursor.
                pending.finishModify();
            }
            if (!pending.remove()) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                    "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from \"%s\" table.", "DP",
                    prefix_[0], prefix_[1], prefix_[2], kPendingTable);
                ok = false;
            }
        }
        if (!ok) {
            logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                    "Remote pending authentication %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                    prefix_);
        }
    }

    PRESParticipant *me_;
    MOXOsapiHash hash_;
    const uint32_t *prefix_;
    const PRESParticipantGenericMessage *message_;
    REDAWorker *worker_;
    // Points into the record that process() has under its cursor; valid only until process()
    // returns.
    PRESRemoteParticipantRW *rw_ = nullptr;
    // Filled by authorize() and used by run() for the report, both within the exclusive area.
    PRESParticipantParameter data_{};
    REDAWeakReference record_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    Outcome outcome_ = Outcome::Keep;
    bool inPending_ = false;
    // False while the message belongs to the first state; choose() sets it when it hands out the
    // second.
    bool onSecondState_ = false;
    bool authorized_ = false;
    int failReason_ = PRES_RETURN_OK;
};

// One part of a compatibility-mode version: digits from pos, at most 255.
bool versionPart(const char *text, size_t length, size_t pos, uint8_t *out) {
    // Stops at the first character that is not a digit and after six digits at the latest, so
    // value stays at or below 999999 and cannot overflow. For "7.2.10" and pos 4 the result is 10.
    uint32_t value = 0;
    size_t digits = 0;
    for (size_t i = pos; i < length && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        ++digits;
    }
    // No digit at pos or a value above 255 fails and leaves *out as it was: 255 is accepted, 256
    // is not.
    if (digits == 0 || value > 255) {
        return false;
    }
    *out = static_cast<uint8_t>(value);
    return true;
}

} // namespace

namespace pavo::pres::participant {

// Three outcomes at three places: success, a participant that disappeared before it could be
// reported, and a real failure. Only the last is logged as an exception. noHandshake changes the
// wording alone; the second message has no such variant.
void logAuthorized(int result, int failReason, const uint32_t *p, bool noHandshake) {
    if (result) {
        logGuid(MOX_LOG_BIT_REMOTE, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                noHandshake ? "Authentication and authorization completed for remote %s (GUID: "
                              "0x%08X,0x%08X,0x%08X:0x%08X). No handshake necessary."
                            : "Authentication and authorization completed for remote %s (GUID: "
                              "0x%08X,0x%08X,0x%08X:0x%08X).",
                p);
    } else if (failReason == PRES_RETURN_NOT_FOUND) {
        logGuid(MOX_LOG_BIT_REMOTE, &MOX_LOG_FAILED_TO_AUTHENTICATE_TEMPLATE,
                "Authentication and authorization completed for remote %s (GUID: "
                "0x%08X,0x%08X,0x%08X:0x%08X), but it no longer exists.",
                p);
    } else {
        logGuid(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_AUTHENTICATE_TEMPLATE,
                noHandshake ? "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) completed, but "
                              "authorization failed to complete."
                            : "Authentication of remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) "
                              "completed,but authorization failed to complete.",
                p);
    }
}

void participantCheckAuthenticationTime(const PRESParticipant *me, const MOXNtpTime &start,
                                        const uint32_t *prefix) {
    // Takes the participant's clock for the current time, the same one that recorded the start in
    // InitialState::decide; mixing clocks would make the difference meaningless.
    checkAuthenticationTime(participantNow(me), &start, &me->authenticationLoggingTimeout, prefix);
}

// Overwrites major, minor and release of a version that the caller has already filled in. A part
// that cannot be read keeps its earlier value, and the fourth part of the version is never
// changed.
void parseCompatibilityVersion(const char *text, PRESProductVersion *version,
                               const uint32_t *prefix) {
    if (text == nullptr) {
        return;
    }
    const size_t length = std::strlen(text);
    // The shortest complete form, such as "7.2.0", has five characters, so anything shorter is
    // ignored without a message. The test also makes the accesses up to text[4] below valid.
    if (length <= 4) {
        return;
    }
    const auto isDigit = [text](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!isDigit(0) || text[1] != '.' || !isDigit(2) || text[3] != '.' || !isDigit(4)) {
        logPrefix(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILURE_TEMPLATE,
                  "Unexpected format for Trust Plugins compatibility_mode version while "
                  "authenticating remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
                  prefix);
    }
    static const char *const kParts[] = {
        "Major revision while authenticating remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
        "Minor revision while authenticating remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
        "Release version while authenticating remote %s (GUID: 0x%08X,0x%08X,0x%08X)."};
    // In the same order as kParts, since one index selects both the byte to fill and the message
    // for a failure.
    uint8_t *bytes[] = {&version->major, &version->minor, &version->release};
    for (size_t i = 0; i < 3; ++i) {
        // With single-digit major and minor parts, the three numbers start at positions 0, 2 and
        // 4. "7.2.10" gives 7, 2 and 10; with "7.2.300" the release is refused and keeps the
        // discovered value, while 7 and 2 are taken over.
        if (!versionPart(text, length, 2 * i, bytes[i])) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, kParts[i], "DP",
                                      prefix[0], prefix[1], prefix[2]);
        }
    }
}

} // namespace pavo::pres::participant

extern "C" {

int PRESParticipant_getRemoteParticipantInitialSecurityState(
    struct PRESParticipant *participant, struct REDAWeakReference *securityRecord,
    int *alreadyExisted, int fromAuthenticationRequest, int reauthentication,
    const struct REDAWeakReference *newRecord, const struct REDAWeakReference *regularRecord,
    const struct PRESParticipantParameter *parameter, const struct PRESTrustedState *signatureState,
    const uint32_t *prefix, const void *requestToken,
    const struct PRESProductVersion *productVersion, struct REDAWorker *worker) {
    // The C interface passes flags as int, and any value other than zero counts as set. The
    // reference and alreadyExisted are written by run(), so the caller has to provide both.
    return InitialState(participant, securityRecord, alreadyExisted, fromAuthenticationRequest != 0,
                        reauthentication != 0, newRecord, regularRecord, parameter, signatureState,
                        prefix, requestToken, productVersion, worker)
        .run();
}

int PRESParticipant_processAuthRequest(struct PRESParticipant *participant,
                                       const struct PRESSampleInfo *sampleInfo,
                                       const struct PRESParticipantGenericMessage *message, void *,
                                       struct REDAWorker *worker) {
    SecurityCategoryScope category(worker);
    // Filled by acceptMessageClaims and used from then on to identify the sender; it stays on this
    // stack for the whole run, as AuthRequest keeps only a pointer to it.
    uint32_t sourcePrefix[3] = {};
    // A message that is not accepted still returns 1, as does one whose processing fails later.
    // The return value says that the sample has been dealt with, not that the participant is
    // authenticated.
    if (!participantIsAuthenticationEnabled(participant) ||
        !acceptMessageClaims(participant, sampleInfo, message, "Authentication request",
                             sourcePrefix)) {
        return 1;
    }
    AuthRequest(participant, sampleInfo, sourcePrefix, message, worker).run();
    return 1;
}

int PRESParticipant_processHandshake(struct PRESParticipant *participant,
                                     const struct PRESSampleInfo *sampleInfo,
                                     const struct PRESParticipantGenericMessage *message, void *,
                                     struct REDAWorker *worker) {
    SecurityCategoryScope category(worker);
    uint32_t sourcePrefix[3] = {};
    // Nothing in the message is acted upon before this check has accepted it and supplied the
    // sender's prefix. The order of the two conditions matters: with authentication off, the
    // message is not examined at all.
    if (!participantIsAuthenticationEnabled(participant) ||
        !acceptMessageClaims(participant, sampleInfo, message, "Handshake message", sourcePrefix)) {
        return 1;
    }
    Handshake(participant, sampleInfo, sourcePrefix, message, worker).run();
    return 1;
}

void PRESRemoteParticipant_checkAuthenticationTimeBasedLogging(const struct MOXNtpTime *start,
                                                               const struct MOXNtpTime *timeout,
                                                               const uint32_t *prefix,
                                                               struct REDAWorker *) {
    // Reads the system utility's clock, as no participant is passed in to ask for its time; start
    // should come from a comparable clock. Without a time the check is skipped, because the
    // warning is only informative.
    MOXNtpTime now{};
    if (!MOXOsapiUtility_getTime(&now)) {
        return;
    }
    checkAuthenticationTime(now, start, timeout, prefix);
}

} // extern "C"
