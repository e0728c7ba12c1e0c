// The participant's security state: the flags other layers ask for, the
// trusted state the plugins sign, identity re-validation, the local
// credential token and the decode hook. Tokens, handles, samples and the
// trusted state are never logged.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_hash.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_eventThread.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_property.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/securityChannelClasses.hpp"

namespace {

using namespace pavo::pres::participant;

// Answers questions about the participant's security setup and drives the plugins through a table
// of operations indexed by slot. A plugin's status change fans out from one entry point into
// checks of the local and remote identities, mostly posted as events, and into the spreading of
// the local credential. Propagation fills one sample shared through plugin word 15, posts a write
// for each remote that is ready and flags the others, so that the key-exchange path can send it
// later. Decoding first finds the sender's crypto handle, then takes either the whole-message or
// the submessage route. The trusted state is a digest of the participant's own serialized
// discovery data.
constexpr const char *kSecurityTable = "remoteParticipantSecurity";

const PRESSequenceProperty *propertyList(const PRESParticipant *me) {
    return &me->property.parameter.propertyQosPolicy.properties;
}

// Returns null both when no plugin table is installed and when the slot is empty, so callers test
// one pointer. The cast is unchecked: index and function type must belong together, or the call is
// made with the wrong signature.
template <typename Fnc> Fnc slot(const PRESParticipant *me, int index) {
    const auto *ops = me->securityPlugins.operations;
    return ops != nullptr ? reinterpret_cast<Fnc>(ops[index]) : nullptr;
}

// A value that cannot be read as a boolean is logged and then treated as if the property were
// absent: the caller gets the default, not an error.
int readBoolean(const PRESParticipant *me, const char *key, int defaultValue) {
    int value = defaultValue;
    if (!PRESSequenceProperty_getBoolean(propertyList(me), &value, nullptr, key, defaultValue)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value\n", key);
        return defaultValue;
    }
    return value;
}

} // namespace

namespace pavo::pres::participant {

// Result, category and sender handle are cleared first, so each failure leaves them zero or null.
// Category and sender handle may be null pointers, and they are filled only on the submessage
// route; a whole message leaves them cleared.
int decode(PRESParticipant *me, int32_t *result, REDABuffer *encoded, int32_t wholeMessage,
           const uint32_t *sourcePrefix, REDAWorker *worker, int32_t *category,
           void **senderHandle) {
    SecurityCategoryScope securityCategory(worker);
    *result = 0;
    if (category != nullptr) {
        *category = 0;
    }
    if (senderHandle != nullptr) {
        *senderHandle = nullptr;
    }
    void *remoteHandle = nullptr;
    const uint32_t p[3] = {sourcePrefix[0], sourcePrefix[1], sourcePrefix[2]};
    // Traffic carrying the participant's own prefix uses the local crypto handle for the remote
    // side too and needs no table lookup.
    if (p[0] == me->guid.hostId && p[1] == me->guid.appId && p[2] == me->guid.instanceId) {
        remoteHandle = localCryptoHandle(me);
    } else {
        // Lenient applies to whole messages only, and only with bit 0x10 set in that half of
        // plugin word 6. An unknown sender, or one without a crypto handle, then goes on with a
        // null remote handle, and the decode operation decides.
        const bool lenient =
            wholeMessage != 0 && (securityWordHalf(me->securityPlugins, 6, true) & 0x10) != 0;
        TableCursor security(me->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
        if (!security) {
            return 0;
        }
        const bool found = PRESParticipant_gotoRemoteParticipantSecurityRecord(security.get(), p, 0,
                                                                               0, worker) != 0;
        // If the copy fails, the handle stays null and the sender is treated like one that is not
        // authorized yet.
        if (found) {
            PRESRemoteParticipantSecurityRW rw{};
            if (REDACursor_copyReadWriteArea(security.get(), nullptr, &rw, sizeof(rw), 0, 0)) {
                remoteHandle = rw.cryptoHandle;
            }
        }
        // No row and a row without a handle are separate failures with separate lines. For a
        // submessage both end here; for a whole message under the lenient bit neither does.
        if (!found && !lenient) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) key in \"%s\" table.\n", "DP",
                             p[0], p[1], p[2], kSecurityTable);
            return 0;
        }
        if (found && remoteHandle == nullptr && !lenient) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                             "Received encoded message from remote %s (GUID: "
                             "0x%08X,0x%08X,0x%08X) that's not yet authorized.\n",
                             "DP", p[0], p[1], p[2]);
            return 0;
        }
    }
    if (wholeMessage != 0) {
        const auto decodeMessage = slot<PRESParticipantSecurityDecodeRtpsMessageFnc>(
            me, PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE);
        // The operation may have written a result before failing, so the result is cleared again
        // on the way out.
        if (decodeMessage == nullptr ||
            !decodeMessage(me, result, encoded, localCryptoHandle(me), remoteHandle, worker)) {
            *result = 0;
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                                      "RTPS message from remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n",
                                      "DP", p[0], p[1], p[2]);
            return 0;
        }
        return 1;
    }
    const auto preprocess = slot<PRESParticipantSecurityPreprocessSecureSubmessageFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE);
    // Stays 0 unless the plugin classifies the submessage, and 0 falls into the unknown category
    // branch below.
    int32_t kind = 0;
    void *handleA = nullptr;
    void *handleB = nullptr;
    // Preprocessing classifies the submessage and looks up the two endpoint handles; without them
    // no decode operation can be chosen.
    if (preprocess == nullptr || !preprocess(me, &kind, &handleA, &handleB, encoded,
                                             localCryptoHandle(me), remoteHandle, worker)) {
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_PREPROCESS_TEMPLATE,
                         "Interceptor submessage from remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n",
                         "DP", p[0], p[1], p[2]);
        return 0;
    }
    PRESParticipantSecurityDecodeSubmessageFnc decodeSubmessage = nullptr;
    const char *entity = nullptr;
    void *first = nullptr;
    void *second = nullptr;
    // The decode operation takes the receiving side first and the sending side second. A reader's
    // submessage (kind 1) arrives at a writer, so the order is A, B; a writer's (kind 2) arrives
    // at a reader, so it is B, A. Swapping them would give the plugin each handle in the other's
    // role.
    if (kind == 1) {
        decodeSubmessage = slot<PRESParticipantSecurityDecodeSubmessageFnc>(
            me, PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE);
        entity = "DR";
        first = handleA;
        second = handleB;
    } else if (kind == 2) {
        decodeSubmessage = slot<PRESParticipantSecurityDecodeSubmessageFnc>(
            me, PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE);
        entity = "DW";
        first = handleB;
        second = handleA;
    } else {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE, "%s",
                                  "Unknown secure submessage category.\n");
        return 0;
    }
    if (decodeSubmessage == nullptr ||
        !decodeSubmessage(me, result, encoded, first, second, worker)) {
        *result = 0;
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                                  "%s submessage from remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n",
                                  entity, "DP", p[0], p[1], p[2]);
        return 0;
    }
    // Reached only after a successful decode, so a nonzero category also tells the caller that the
    // submessage was decoded.
    if (category != nullptr) {
        *category = kind;
    }
    // Handle A is the writer's, B the reader's: the sender's is the one of
    // the kind that sends the category's submessages.
    if (senderHandle != nullptr) {
        *senderHandle = kind == 1 ? handleB : handleA;
    }
    return 1;
}

} // namespace pavo::pres::participant

extern "C" {

int PRESParticipant_isAuthenticationEnabled(const struct PRESParticipant *me) {
    return participantIsAuthenticationEnabled(me) ? 1 : 0;
}

// Needs authentication, an installed listener and the status bit in its mask. Listener and mask
// are two separate relaxed loads, so the answer is a snapshot and may combine values from before
// and after a concurrent change.
int PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(struct PRESParticipant *me) {
    return participantIsAuthenticationEnabled(me) && pavo::loadRelaxed(me->listener) != nullptr &&
                   (pavo::loadRelaxed(me->listenerMask) &
                    PRES_INVALID_LOCAL_IDENTITY_ADVANCE_NOTICE_STATUS) != 0
               ? 1
               : 0;
}

// A history depth of zero is the off switch; there is no separate flag.
int PRESParticipant_isKeyRegenerationEnabled(const struct PRESParticipant *me) {
    return me->securitySettings.keyRevisionMaxHistoryDepth != 0 ? 1 : 0;
}

int PRESParticipant_isParticipantDiscoveryStateless(const struct PRESParticipant *me) {
    return me->statelessParticipantDiscovery;
}

// When this is nonzero, PRESParticipant_updateTrustedState still serializes and hashes the data
// but does not hand the state to the plugin.
int PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(
    const struct PRESParticipant *me) {
    return me->securitySettings.disableSignatureValidation;
}

int PRESParticipant_isLegacyPresharedKeyProtectionEnforced(const struct PRESParticipant *me) {
    return securityWordHalf(me->securityPlugins, 5, true);
}

// With authentication off no remote can be authenticated, so the answer is 1 whatever the plugin
// word holds.
int PRESParticipant_areUnauthenticatedParticipantsAllowed(const struct PRESParticipant *me) {
    return !participantIsAuthenticationEnabled(me)
               ? 1
               : securityWordHalf(me->securityPlugins, 4, false);
}

// Probes the plugin by calling the operation with a null expiration, identity and worker. The
// operation therefore has to accept nulls, and any answer other than UNSUPPORTED counts as
// support.
int PRESParticipant_isValidateIdentityStatusSupported(struct PRESParticipant *me) {
    const auto validate = slot<PRESParticipantSecurityValidateIdentityStatusFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS);
    if (me->securityPlugins.operations == nullptr) {
        return 0;
    }
    return validate != nullptr && validate(me, nullptr, nullptr, nullptr) !=
                                      PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_UNSUPPORTED
               ? 1
               : 0;
}

uint32_t PRESParticipant_getBuiltinEndpointMask(const struct PRESParticipant *me, int vendor) {
    return vendor != 0 ? me->property.parameter.vendorBuiltinEndpointMask
                       : me->property.parameter.builtinEndpointMask;
}

// Copies the structure by assignment. Pointers inside still lead to the participant's objects, and
// a plugin word filled later, such as the credential sample, does not show up in an earlier copy.
void PRESParticipant_getSecurity(const struct PRESParticipant *me,
                                 struct PRESParticipantSecurityPlugins *out) {
    *out = me->securityPlugins;
}

// Points into the participant's own property: the caller must not free it, and a change made
// through it changes what the participant holds.
struct PRESDataHolder *PRESParticipant_getIdentityToken(struct PRESParticipant *me) {
    return &me->property.parameter.participantSecurityTokens.identityToken;
}

struct PRESDataHolder *PRESParticipant_getPermissionsToken(struct PRESParticipant *me) {
    return &me->property.parameter.participantSecurityTokens.permissionsToken;
}

// Read from the property list on each call, not cached, so a changed property takes effect at the
// next call.
int PRESParticipant_getUnicodeNormalizationKind(const struct PRESParticipant *me) {
    return PRESSequenceProperty_getUnicodeNormalizationKind(
        propertyList(me), "dds.domain_participant.filtering_unicode_normalization");
}

int PRESParticipant_getCharacterEncodingKind(const struct PRESParticipant *me) {
    return PRESSequenceProperty_getCharacterEncodingKind(
        propertyList(me), "dds.domain_participant.filtering_character_encoding");
}

int PRESParticipant_isReceivedDiscoveryProtectionDisabled(const struct PRESParticipant *me,
                                                          struct REDAWorker *) {
    return readBoolean(me, "dds.participant.discovery_config.disable_received_discovery_protection",
                       0);
}

// Defaults to 1, unlike the two discovery switches read the same way, which default to 0.
int PRESParticipant_sqlFilterSupportsEscapedCharacters(const struct PRESParticipant *me,
                                                       struct REDAWorker *) {
    return readBoolean(me, "dds.domain_participant.filtering_supports_escaped_characters", 1);
}

// Without authentication there is nothing to secure discovery with, so the answer is 1 before the
// property is read. The property counts only for the remaining identity token classes.
int PRESParticipant_isSecureParticipantDiscoveryDisabled(const struct PRESParticipant *me,
                                                         struct REDAWorker *) {
    if (!participantIsAuthenticationEnabled(me)) {
        return 1;
    }
    const char *classId = me->property.parameter.participantSecurityTokens.identityToken.classId;
    // The counts 13 and 30 are the lengths of the literals without their terminators, which makes
    // this a prefix test: "DDS:Auth:PSK:" with any suffix matches. Change a literal and its count
    // together.
    if (classId != nullptr && (std::strncmp(classId, "DDS:Auth:PSK:", 13) == 0 ||
                               std::strncmp(classId, "com.mox.sec.DDS:Auth:Hmac-only", 30) == 0)) {
        return 1;
    }
    return readBoolean(me, "dds.participant.discovery_config.disable_secure_participant_discovery",
                       0);
}

// Serializes the participant's own discovery data, hashes it and gives the digest with the session
// epoch and nonce to the plugin. The digest covers the data as it stands at this call, so a later
// change needs another call. With authentication off it does nothing and returns 1.
int PRESParticipant_updateTrustedState(struct PRESParticipant *me, struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    if (!participantIsAuthenticationEnabled(me)) {
        return 1;
    }
    // The value -1 stands for "not set" and leads to the big-endian form.
    int32_t endianness = -1;
    if (!PRESSequenceProperty_getInt(propertyList(me), &endianness,
                                     "dds.data_writer.history.endianness", -1)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "dds.data_writer.history.endianness\n");
        return 0;
    }
    // Index 0 holds the big-endian form and index 1 the little-endian one. Buffer, length and
    // capacity are passed by address and live in the participant, so they outlast this call and
    // are there for the next one.
    const auto serialize = [&](int index, int littleEndian, const char *what) {
        if (!PRESParticipant_serializeParticipantBuiltinTopicData(
                me, &me->trustedStateBuffers[index], &me->trustedStateLengths[index],
                &me->trustedStateCapacities[index], &me->guid, &me->property.parameter,
                littleEndian, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                      what);
            return false;
        }
        return true;
    };
    // The big-endian form is made in every case, even when the little-endian one is hashed in the
    // end.
    if (!serialize(0, 0, "ParticipantBuiltinTopicData (BE).\n")) {
        return 0;
    }
    int index = 0;
    // Only the value 1 selects little-endian; both 0 and -1 keep index 0.
    if (endianness == 1) {
        if (!serialize(1, 1, "ParticipantBuiltinTopicData (LE).\n")) {
            return 0;
        }
        index = 1;
    }
    const uint32_t length = me->trustedStateLengths[index];
    // Such a length turns negative as a signed int, which is why the text speaks of less than 0:
    // 0x80000000 is printed as -2147483648.
    if (length > 0x7FFFFFFFu) {
        if (index == 1) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                      "LE builtin topic data length (%d) is less than 0.",
                                      static_cast<int>(length));
        } else {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                      "BE builtin topic data length (%d) is less than 0.",
                                      static_cast<int>(length));
        }
        return 0;
    }
    PRESParticipantTrustedState state{};
    state.sessionEpoch = me->sessionEpoch;
    state.sessionNonce = me->sessionNonce;
    MOXOsapiMD5State md5;
    MOXOsapiMD5State_start(&md5);
    // With no data the digest is that of an empty input, and the state is still passed on.
    if (length > 0 && me->trustedStateBuffers[index] != nullptr) {
        MOXOsapiMD5State_update(&md5, me->trustedStateBuffers[index], length);
    }
    MOXOsapiMD5State_finish(&md5, state.digest);
    int result = 1;
    // With signatures disabled the plugin is not called and the result stays 1.
    if (!PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(me)) {
        const auto set = slot<PRESParticipantSecuritySetLocalTrustedStateFnc>(
            me, PRES_PARTICIPANT_SECURITY_SLOT_SET_LOCAL_TRUSTED_STATE);
        if (set == nullptr || !set(me, localIdentityHandle(me), &state, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                      "Local %s trusted state.\n", "DP");
            result = 0;
        }
    }
    // Clears the nonce and digest from the stack after success and failure alike. A plain memset
    // could be dropped, since state is not read again. An early return added after the state is
    // filled would skip this step.
    explicit_bzero(&state, sizeof(state));
    return result;
}

// Entry point for a changed identity status. Status 0 rechecks the local identity and spreads its
// credential; status 1 rechecks the remote identities and then the local one. Any other kind is
// refused.
int PRESParticipant_onSecureStatusChanged(struct PRESParticipant *me, void *identityHandle,
                                          int32_t statusKind, struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    // Null is tested on its own because the local handle could itself be null, and the comparison
    // alone would then let it through.
    if (identityHandle == nullptr || identityHandle != localIdentityHandle(me)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "%s",
                                  "Identity handle must belong to the local participant.");
        return 0;
    }
    switch (statusKind) {
    case 0: {
        // The recheck runs only when advance notification is on; otherwise control goes straight
        // to the broadcast. A failed recheck returns before the broadcast is posted.
        if (PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(me) &&
            !PRESParticipant_revalidateLocalParticipantsSecureStatus(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s",
                                      "Identity of local DomainParticipant");
            return 0;
        }
        const int32_t classId = PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN;
        // The class id is the whole payload and also the whole key, as both lengths are its size.
        // Repeated posts for this class therefore share one key.
        if (!participantPostEvent(me, me->onSecurityChannelBroadcast, MOX_NTP_TIME_ZERO,
                                  MOX_NTP_TIME_ZERO, &classId, sizeof(classId), sizeof(classId),
                                  "SEND IDENTITY CREDENTIAL")) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                      "Propagation of the local credential token.");
            return 0;
        }
        return 1;
    }
    case 1:
        // Remote identities come first, and a failure there returns before the local identity is
        // looked at.
        if (!PRESParticipant_revalidateRemoteParticipantsSecureStatus(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s",
                                      "Identities of remote DomainParticipants");
            return 0;
        }
        if (!PRESParticipant_revalidateLocalParticipantsSecureStatus(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s",
                                      "Identity of local DomainParticipant");
            return 0;
        }
        return 1;
    default:
        PRESLog_exception(kSubmodule, &MOX_LOG_BAD_PARAMETER_s, "Status kind");
        return 0;
    }
}

// Works in two ways. With advance notification on it only posts the event, and 1 means posted, not
// valid. Otherwise it asks the plugin directly, and 1 means that the identity is valid.
int PRESParticipant_revalidateLocalParticipantsSecureStatus(struct PRESParticipant *me,
                                                            struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    if (PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(me)) {
        // One key for every post: a pending check is replaced.
        static const unsigned char kTag[8] = {'L', 'O', 'C', 'A', 'L', 'I', 'D', 0};
        if (!participantPostEvent(me, me->notifyInvalidLocalIdentityStatusAdvanceNotice,
                                  MOX_NTP_TIME_ZERO, MOX_NTP_TIME_ZERO, kTag, sizeof(kTag),
                                  sizeof(kTag), "ADVANCE NOTIFY INVALID LOCAL IDENTITY")) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                      "Notify invalid local credential event.");
            return 0;
        }
        return 1;
    }
    const auto validate = slot<PRESParticipantSecurityValidateIdentityStatusFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS);
    // Starts at one second, so a zero after the call can only have been written by the plugin. If
    // the plugin leaves it alone, an invalid identity returns 0 without the line about revocation.
    MOXNtpTime expiration{1, 0};
    if (validate == nullptr) {
        return 0;
    }
    if (validate(me, &expiration, localIdentityHandle(me), worker) ==
        PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID) {
        return 1;
    }
    if (expiration.sec == 0 && expiration.frac == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s",
                                  "Local Identity Status. Identity certificate was revoked.");
    }
    return 0;
}

// Posts one identity check for each remote that has a security record, then one more that stands
// for the removed remotes. The checks themselves run later, so 1 means that all events were
// posted, not that the identities are valid.
int PRESParticipant_revalidateRemoteParticipantsSecureStatus(struct PRESParticipant *me,
                                                             struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    // This and the support test come before the walk, so when either fails no event has been
    // posted.
    if (me->identityEventThread == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Identity event generator.");
        return 0;
    }
    if (!PRESParticipant_isValidateIdentityStatusSupported(me)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE, "%s",
                                  "Validation of the identity status is not supported.");
        return 0;
    }
    {
        // The block closes the cursor before the last event is posted.
        TableCursor remote(me->cursors.remoteParticipant[0], kRemoteTable, worker);
        if (!remote) {
            return 0;
        }
        REDACursor_gotoTopFnc(remote.get());
        while (REDACursor_gotoNextFnc(remote.get())) {
            auto *key =
                static_cast<const PRESRemoteParticipantKey *>(REDACursor_getKeyFnc(remote.get()));
            if (key == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "Remote %s key from \"%s\" table.\n", "DP", kRemoteTable);
                return 0;
            }
            PRESRemoteParticipantRW rw{};
            if (!REDACursor_copyReadWriteArea(remote.get(), nullptr, &rw, sizeof(rw), 0, 0)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "Remote %s record from \"%s\" table.", "DP",
                                          kRemoteTable);
                return 0;
            }
            // A remote without a security record has no identity to check and is passed over.
            if (!isSet(rw.securityRecord)) {
                continue;
            }
            const uint32_t prefix[3] = {key->hostId, key->appId, key->instanceId};
            // A failed post ends the walk, but the events posted for earlier rows stay posted.
            if (!participantPostIdentityEvent(me, rw.securityRecord, prefix, 0,
                                              "VALIDATE REMOTE PARTICIPANT IDENTITY")) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                          "security event generator.");
                return 0;
            }
        }
    }
    // An empty reference and a null prefix mark an event that belongs to no single remote, as a
    // removed one has no row to refer to.
    REDAWeakReference none{};
    unset(&none);
    if (!participantPostIdentityEvent(me, none, nullptr, 0,
                                      "VALIDATE REMOVED REMOTE PARTICIPANTS' IDENTITIES")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "security removed participants event generator.");
        return 0;
    }
    return 1;
}

// Creates the local credential token once and offers it to every remote in the table. Ready
// remotes get a write event; for the others a flag is left in their security row. Remotes that are
// not ready do not make the function fail.
int PRESParticipant_propagateLocalCredentialToken(struct PRESParticipant *me,
                                                  struct REDAWorker *worker) {
    SecurityCategoryScope securityCategory(worker);
    // A reference, not a copy: assigning it stores the sample in the participant. Later calls
    // reuse it, and PRESParticipant_writeParticipantCredentialTokenIfNeeded sends from the same
    // word.
    void *&sample = me->securityPlugins.pluginWords[15];
    // Tells the create operation whether the sample was obtained in this call or was already held
    // from an earlier one.
    int32_t newSample = 0;
    if (sample == nullptr) {
        sample = PRESSecurityChannel_getSample(
            me->securityChannel, PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN, nullptr,
            worker);
        if (sample == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "credential token message sample.");
            return 0;
        }
        newSample = 1;
    }
    REDAFastBufferPool *pool = PRESSecurityChannel_getDataHolderPool(me->securityChannel);
    if (pool == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "data holder pool from security channel.");
        return 0;
    }
    const auto create = slot<PRESParticipantSecurityCreateLocalIdentityCredentialTokenFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_IDENTITY_CREDENTIAL_TOKEN);
    // The token is created before the walk, so all remotes share one token, and a failure here
    // leaves every row untouched.
    if (create == nullptr ||
        !create(me, sample, localIdentityHandle(me), pool, newSample, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "identity local credential token.");
        return 0;
    }
    // Two cursors work together: the first walks the remote participants, the second jumps from
    // each of them to its security row. Both must be open before the walk begins.
    TableCursor remote(me->cursors.remoteParticipant[0], kRemoteTable, worker);
    TableCursor security(me->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
    if (!remote || !security) {
        return 0;
    }
    REDACursor_gotoTopFnc(remote.get());
    while (REDACursor_gotoNextFnc(remote.get())) {
        auto *key =
            static_cast<const PRESRemoteParticipantKey *>(REDACursor_getKeyFnc(remote.get()));
        PRESRemoteParticipantRW rw{};
        // The order matters: the row is copied before its security reference is tested, and the
        // jump needs a reference that is set. After this test the security cursor stands on the
        // row used below. A row failing any step is skipped, not reported as an error.
        if (key == nullptr ||
            !REDACursor_copyReadWriteArea(remote.get(), nullptr, &rw, sizeof(rw), 0, 0) ||
            !isSet(rw.securityRecord) || !security.gotoReference(&rw.securityRecord)) {
            continue;
        }
        const uint32_t prefix[3] = {key->hostId, key->appId, key->instanceId};
        const MIGRtpsGuid reader{prefix[0], prefix[1], prefix[2], 0xFF0202C4};
        (void)reader;
        const bool authenticated =
            PRESParticipant_isRemoteParticipantAuthenticatedWithCursor(security.get(), worker) != 0;
        // An authenticated remote may still lack the key-exchange match, so the match is asked for
        // separately, for this one reader of the remote.
        const bool matched = PRESParticipant_isRemoteEndpointMatched(
                                 me, static_cast<int32_t>(0xFF0202C3), &reader, 0, worker) != 0;
        // Only an authenticated participant gets the token; the others get
        // it once their authentication completes.
        if (!authenticated || !matched) {
            // An authenticated remote whose endpoints are not matched comes here too; both cases
            // lead to the same flag.
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_AUTHENTICATION_TEMPLATE, "%s",
                             "Remote participant is not yet authenticated");
            auto *srw = security.modify<PRESRemoteParticipantSecurityRW>();
            if (srw != nullptr) {
                // Leaves the send to PRESParticipant_writeParticipantCredentialTokenIfNeeded,
                // which tests this flag. The modification is finished before the cursor moves on
                // to another remote's row.
                srw->sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched = 1;
                security.finishModify();
            }
            continue;
        }
        auto *ro = security.readOnly<PRESRemoteParticipantSecurityRO>();
        if (ro == nullptr) {
            continue;
        }
        // The record reference selects the event route, so this posts a write and does not send
        // within the walk. A failed post ends the walk; remotes handled before keep their events
        // and flags.
        if (!PRESParticipant_writeOrChangeWriteEvent(
                me, nullptr, PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN, nullptr,
                &ro->remoteParticipantWR, prefix, sample, 0, 0, 0, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                                      "participant identity credential token");
            return 0;
        }
    }
    return 1;
}

// Passes no category and no sender handle, so a caller here learns only whether decoding succeeded
// and its result.
int PRESParticipant_decode(struct PRESParticipant *me, int32_t *result, struct REDABuffer *encoded,
                           int32_t wholeMessage, const uint32_t *sourcePrefix,
                           struct REDAWorker *worker) {
    return pavo::pres::participant::decode(me, result, encoded, wholeMessage, sourcePrefix, worker,
                                           nullptr);
}

// The flag is only ever raised here, so repeated calls change nothing more. The relaxed store
// makes the flag itself atomic but orders no other data around it. A null participant is ignored.
void PRESParticipant_noteReliablePayloadProtectedWriter(struct PRESParticipant *me) {
    if (me != nullptr) {
        pavo::storeRelaxed(me->reliablePayloadProtectedWriter, 1);
    }
}

// Gives the write path a readable class name for its failure line, so that no message content
// needs to be logged.
const char *PRESSecurityChannel_className(int32_t classId) {
    return pavo::pres::securityChannel::messageClass(classId).name;
}

} // extern "C"
