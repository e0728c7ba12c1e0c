// The participant's property: the built-in default, the keys read at
// creation, and the storage, comparison, get and set of the whole property.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <utility>

#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "log/PresLog.h"
#include "mig/mig_generator.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_identity.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/guards.hpp"

namespace {

using namespace pavo::pres::participant;

// Fills, parses, stores, compares and hands out the participant's property. String properties are
// turned into security settings and facade settings, while the stored property is split in two: an
// immutable part copied whole, and a mutable part compared and copied piece by piece into buffers
// the participant owns. A later change first passes the comparison of the immutable part, then
// stores the mutable part under the participant's exclusive area, and tells discovery once the
// area is left. The subject-name whitelist and the name pointers change under a second mutex as
// well, for readers that do not hold the area.
const char *const kSubjectNameWhitelist = "dds.participant.trust_plugins.subject_name_whitelist";

// Macros rather than functions, so that the format check sees each literal.
#define LOG_FAILED_TO_GET(...)                                                                     \
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, __VA_ARGS__)
#define LOG_INVALID_CONFIGURATION(...)                                                             \
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE, __VA_ARGS__)

// The result goes through a local, so value keeps what it held when the text is not a boolean. The
// default handed to the lookup is 0, and the failure is logged here, unlike in readSeconds and
// readInt.
bool readBoolean(const PRESSequenceProperty *properties, const char *key, int32_t *value) {
    int result = 0;
    if (!PRESSequenceProperty_getBoolean(properties, &result, nullptr, key, 0)) {
        LOG_FAILED_TO_GET("Property '%s' does not have a boolean value", key);
        return false;
    }
    *value = result;
    return true;
}

// A whole-second duration: absent gives the default; false when present but
// unparsable.
bool readSeconds(const PRESSequenceProperty *properties, const char *key, int64_t defaultSeconds,
                 MOXNtpTime *value) {
    const char *text = PRESSequenceProperty_getValue(properties, key);
    if (text == nullptr) {
        *value = {defaultSeconds, 0};
        return true;
    }
    // Only the parsing is judged here. A fraction of a second passes, which is why the callers
    // test frac themselves.
    return PRESSequenceProperty_parseDurationString(text, value) != 0;
}

// Logs nothing, because each caller has its own range to report. The range is also the caller's to
// test, since a number outside it still returns true.
bool readInt(const PRESSequenceProperty *properties, const char *key, int32_t defaultValue,
             int32_t *value) {
    return PRESSequenceProperty_getInt(properties, value, key, defaultValue) != 0;
}

// Keys 1 to 12, in their order; the first bad value stops.
bool readSecurityKeys(PRESParticipant *me, const PRESSequenceProperty *properties) {
    // Most settings are written as soon as they pass, so a bad value further down leaves the
    // earlier ones stored. The false return makes participantSetupSecurity fail as a whole.
    PRESParticipantSecuritySettings &s = me->securitySettings;
    if (!readBoolean(
            properties,
            "dds.participant.discovery_config.disable_participant_security_info_validation",
            &s.disableParticipantSecurityInfoValidation) ||
        !readBoolean(properties, "dds.participant.discovery_config.disable_signature_validation",
                     &s.disableSignatureValidation)) {
        return false;
    }
    MOXNtpTime delay{};
    if (!readSeconds(properties, "dds.participant.trust_plugins.max_key_redistribution_delay.sec",
                     60, &delay)) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.max_key_redistribution_delay.sec property. It "
            "must be %lld (unlimited) or a positive integer.",
            -1LL);
        return false;
    }
    // -1 stands for unlimited and is the one value below 1 that passes. The default 60 passes,
    // while 0 and -2 are refused because they are below 1 without being -1; a fraction is refused
    // with any number of seconds.
    if (delay.frac != 0 || (delay.sec != -1 && delay.sec < 1)) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.max_key_redistribution_delay.sec property. It "
            "must be %lld (unlimited) or a single positive integer. Your value is %lld "
            "sec, %ull frac.",
            -1LL, static_cast<long long>(delay.sec), static_cast<unsigned>(delay.frac));
        return false;
    }
    me->maxKeyRedistributionDelay = delay;
    // 4, 4a, 4b.
    const char *depthKey = "dds.participant.trust_plugins.key_revision_max_history_depth";
    const char *testKey = "dds.participant.trust_plugins.key_revision_max_history_depth.test";
    int32_t depth = 0;
    // The test key is looked at only when the main key is absent. It narrows the refused range to
    // the single value 1: a depth of 3 fails under the main key but passes under the test key, and
    // 7 passes under both.
    if (PRESSequenceProperty_getValue(properties, depthKey) != nullptr) {
        if (!readInt(properties, depthKey, 0, &depth)) {
            LOG_FAILED_TO_GET(
                "dds.participant.trust_plugins.key_revision_max_history_depth property. "
                "It must be a non-negative integer other than %d through %d.",
                1, 6);
            return false;
        }
        if (depth >= 1 && depth <= 6) {
            LOG_FAILED_TO_GET(
                "dds.participant.trust_plugins.key_revision_max_history_depth property. "
                "It must be a non-negative integer other than %d through %d. Your value "
                "is %d.",
                1, 6, depth);
            return false;
        }
    } else if (PRESSequenceProperty_getValue(properties, testKey) != nullptr) {
        if (!readInt(properties, testKey, 0, &depth)) {
            LOG_FAILED_TO_GET("dds.participant.trust_plugins.key_revision_max_history_depth.test "
                              "property. It must be a non-negative integer other than %d.",
                              1);
            return false;
        }
        if (depth == 1) {
            LOG_FAILED_TO_GET(
                "dds.participant.trust_plugins.key_revision_max_history_depth.test "
                "property. It must be a non-negative integer other than %d. Your value "
                "is %d.",
                1, depth);
            return false;
        }
    }
    // Negative values from both keys are caught here, because the tests above let them through: -5
    // is neither within 1 to 6 nor equal to 1. With both keys absent depth is still 0, which
    // passes.
    if (depth < 0) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.key_revision_max_history_depth property. It "
            "must be a non-negative integer less than or equal to %d. Your value is %d.",
            2147483647, depth);
        return false;
    }
    s.keyRevisionMaxHistoryDepth = depth;
    if (!readBoolean(properties,
                     "dds.participant.discovery_config.use_stateless_participant_discovery_reader",
                     &me->statelessParticipantDiscovery)) {
        return false;
    }
    const char *timeoutKey = "dds.participant.trust_plugins.authentication_timeout.sec";
    const char *requestKey = "dds.participant.trust_plugins.authentication_request_timeout.sec";
    // Zeroed first, because the failure line prints the value even when the text could not be
    // parsed.
    MOXNtpTime timeout{};
    if (!readSeconds(properties, timeoutKey, 60, &timeout) || timeout.frac != 0) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.authentication_timeout.sec property. It must "
            "be a single long long.  Your value is %lld sec, %ull frac.",
            static_cast<long long>(timeout.sec), static_cast<unsigned>(timeout.frac));
        return false;
    }
    MOXNtpTime request{};
    if (!readSeconds(properties, requestKey, 20, &request) || request.frac != 0) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.authentication_request_timeout.sec property. "
            "It must be an long long. Your value is %lld sec, %ull frac.",
            static_cast<long long>(request.sec), static_cast<unsigned>(request.frac));
        return false;
    }
    // A request that would outlast the whole authentication is shortened with a warning instead of
    // being refused. This can happen with only one key set: an authentication timeout of 10 with
    // the request key absent lowers the default 20 to 10. The defaults of 20 and 60 pass
    // unchanged.
    if (request.sec > timeout.sec) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
                         "Inconsistent properties: \"%s\" of %lld cannot be greater than \"%s\" "
                         "of %lld. Setting \"%s\" to %lld.",
                         requestKey, static_cast<long long>(request.sec), timeoutKey,
                         static_cast<long long>(timeout.sec), requestKey,
                         static_cast<long long>(timeout.sec));
        request.sec = timeout.sec;
    }
    MOXNtpTime requestDelay{};
    if (!readSeconds(properties, "dds.participant.trust_plugins.authentication_request_delay.sec",
                     5, &requestDelay) ||
        requestDelay.frac != 0) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.authentication_request_delay.sec property. It "
            "must be an long long. Your value is %lld sec, %ull frac.",
            static_cast<long long>(requestDelay.sec), static_cast<unsigned>(requestDelay.frac));
        return false;
    }
    // Stored together once all three have passed, so a bad one among them leaves the participant's
    // three values as they were.
    me->authenticationTimeout = timeout;
    me->authenticationRequestTimeout = request;
    me->authenticationRequestDelay = requestDelay;
    // A scratch value shared by the integer keys below. Each read overwrites it, so it has to be
    // tested and copied to its setting before the next key is read.
    int32_t value = 0;
    if (!readInt(properties,
                 "dds.participant.trust_plugins.certificate_expiration_advance_notice_duration.sec",
                 0, &value) ||
        value < 0) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.certificate_expiration_advance_notice_duration."
            "sec property. It must be a non-negative integer.");
        return false;
    }
    s.certificateExpirationAdvanceNoticeDuration = value;
    // Unlike the notice duration above, which may be 0, the reminder period has to be at least 1,
    // and 1 is also what an absent key gives.
    if (!readInt(properties,
                 "dds.participant.trust_plugins.certificate_expiration_advance_notice_reminder_"
                 "period.sec",
                 1, &value) ||
        value < 1) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.certificate_expiration_advance_notice_reminder_"
            "period.sec property. It must be a positive integer.");
        return false;
    }
    s.certificateExpirationAdvanceNoticeReminderPeriod = value;
    if (!readInt(properties,
                 "dds.participant.trust_plugins.authentication_handshake_resend_period.sec", 1,
                 &value) ||
        value < 0) {
        LOG_FAILED_TO_GET(
            "dds.participant.trust_plugins.authentication_handshake_resend_period.sec "
            "property. It must be a non-negative integer.");
        return false;
    }
    // A resend period of 0 would resend at once, forever.
    if (value == 0) {
        PRESLog_template(
            MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
            "\"%s\" of 0 resends at once; using 1 second.",
            "dds.participant.trust_plugins.authentication_handshake_resend_period.sec");
        value = 1;
    }
    s.authenticationHandshakeResendPeriod = value;
    // 12: compared as unsigned, so a negative value is refused.
    if (!readInt(properties,
                 "dds.participant.trust_plugins.max_removed_participants_per_key_revision", 50,
                 &value) ||
        static_cast<uint32_t>(value) > 50000u) {
        LOG_FAILED_TO_GET("dds.participant.trust_plugins.max_removed_participants_per_key_revision "
                          "property. It must be a non-negative integer no greater than 50000.");
        return false;
    }
    // The value now lies within 0 to 50000, so participantSetupSecurity can cast it back to a
    // signed count without loss. 0 passes and keeps the list of removed identities from being made
    // there.
    s.maxRemovedParticipantsPerKeyRevision = static_cast<uint32_t>(value);
    const char *loggingKey = "dds.participant.logging.time_based_logging.authentication.timeout";
    // The infinite value stands when the key is absent. When it is present, the parser writes
    // straight into the member.
    me->authenticationLoggingTimeout = MOXNtpTime MOX_NTP_TIME_INFINITE;
    if (const char *text = PRESSequenceProperty_getValue(properties, loggingKey);
        text != nullptr &&
        !PRESSequenceProperty_parseDurationString(text, &me->authenticationLoggingTimeout)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, loggingKey);
        return false;
    }
    return true;
}

// Looks for each word at each position of the name without regard to case, so
// "tls.Private_Key_file" matches through "private_key" in its middle. A null name counts as no
// secret.
bool isSecretName(const char *name) {
    if (name == nullptr) {
        return false;
    }
    for (const char *word : {"password", "passphrase", "private_key", "secret"}) {
        const size_t n = std::strlen(word);
        for (const char *p = name; *p != '\0'; ++p) {
            // The comparison ends at the name's terminator, so a word longer than the rest of the
            // name reads nothing beyond it.
            if (strncasecmp(p, word, n) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Both counts are brought into the range 0 to the list's maximum before use, so -3 and 0 count as
// equal and no locator outside the array is read. The order matters: the same locators in another
// order compare as different.
int compareMulticast(const PRESMulticastLocatorQosPolicy &a,
                     const PRESMulticastLocatorQosPolicy &b) {
    const auto clamp = [](int32_t count) {
        return count < 0 ? 0
                         : (count > PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT
                                ? PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT
                                : count);
    };
    const int count = clamp(a.count);
    if (count != clamp(b.count)) {
        return count - clamp(b.count);
    }
    for (int i = 0; i < count; ++i) {
        if (const int r = MOXNetioLocator_compare(&a.locators[i], &b.locators[i]); r != 0) {
            return r;
        }
    }
    return 0;
}

// The subject-name whitelist: its text, its token copy and the tokens, each
// a text inside the token copy.
int tokenCompare(const void *nodeUserData, const void *key) {
    // The node's user data is the token's text pointer itself, as tokenizeWhitelist hands it over,
    // and not the address of such a pointer.
    return std::strcmp(static_cast<const char *>(nodeUserData), static_cast<const char *>(key));
}

// Each pointer is null afterwards, so a repeated call does nothing, and storeWhitelist can take a
// null text to mean that no whitelist is stored.
void freeWhitelistCopies(PRESParticipantSubjectNameWhitelist &w) {
    for (char **text : {&w.text, &w.tokenCopy}) {
        if (*text != nullptr) {
            explicit_bzero(*text, std::strlen(*text));
            MOXOsapiHeap_freeString(*text);
            *text = nullptr;
        }
    }
}

// length leaves out the terminator while length + 1 bytes are copied, so this relies on the string
// allocator adding room for the terminator. On success the caller owns the copy.
bool copyText(char **destination, const char *text) {
    const size_t length = std::strlen(text);
    if (!MOXOsapiHeap_allocateString(destination, length)) {
        return false;
    }
    std::memcpy(*destination, text, length + 1);
    return true;
}

// Cuts the copy into ';'-separated tokens (a backslash keeps the next
// character) and inserts each.
int tokenizeWhitelist(PRESParticipantSubjectNameWhitelist &w) {
    // Works in place: write never passes read, because an escape only drops a character. The text
    // CN=a\;b;;CN=c gives the two tokens CN=a;b and CN=c, with the empty one between them skipped.
    char *read = w.tokenCopy;
    while (*read != '\0') {
        char *token = read;
        char *write = read;
        while (*read != '\0' && *read != ';') {
            // A backslash that ends the text has no character to keep and is copied as it is.
            if (*read == '\\' && read[1] != '\0') {
                ++read;
            }
            *write++ = *read++;
        }
        // The separator has to be noted and stepped over before the terminator is written. Without
        // an escape in the token, write stands on that very ';', and the outer loop would take the
        // null written there for the end of the text.
        const bool more = *read == ';';
        if (more) {
            ++read;
        }
        *write = '\0';
        // Leading, doubled and trailing separators give empty tokens, which are dropped without an
        // error. A value of ";" therefore leaves a list without entries.
        if (*token == '\0') {
            continue;
        }
        int existed = 0;
        if (REDASkiplist_assertNodeEA(&w.tokens.list, &existed, token, 0, 0) == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                      "Subject name to whitelist");
            return PRES_RETURN_ERROR;
        }
        // A repeated name fails the whole whitelist, so CN=a;CN=a ends at the second token with
        // the first already in the list. Escapes are resolved before this test, so two spellings
        // of one name also count as repeated.
        if (existed) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                      "Subject name to whitelist... found duplicated '%s' item in "
                                      "the list.",
                                      token);
            return PRES_RETURN_ERROR;
        }
    }
    return PRES_RETURN_OK;
}

void finalizeWhitelist(PRESParticipantSubjectNameWhitelist &w) {
    // The list goes first, since its nodes point into the token copy that is freed below. The flag
    // keeps a list that was never initialized from being finalized, and clearing it allows a
    // repeated call.
    if (w.tokensInitialized) {
        REDAManagedSkiplist_finalize(&w.tokens);
        w.tokensInitialized = 0;
    }
    freeWhitelistCopies(w);
}

// The caller holds the participant's exclusive area, so the whitelist's
// readers under it see no change; the identity thread's reader is kept out
// by the whitelist's mutex for as long as the members change.
int storeWhitelist(PRESParticipant *me, REDAWorker *worker) {
    PRESParticipantSubjectNameWhitelist &w = me->subjectNameWhitelist;
    // Read from the participant's own copy, so the property list must be stored before this
    // function runs.
    const char *value = PRESSequenceProperty_getValue(
        &me->property.parameter.propertyQosPolicy.properties, kSubjectNameWhitelist);
    // An absent value equals an absent whitelist, but an empty text does not: it is a whitelist
    // without names. An equal value returns before the mutex is taken and leaves the ignore
    // generation alone.
    const bool same = (value == nullptr && w.text == nullptr) ||
                      (value != nullptr && w.text != nullptr && std::strcmp(value, w.text) == 0);
    if (same) {
        return PRES_RETURN_OK;
    }
    // Covers every return below, failures included, because the whitelist may have changed by
    // then. It is declared before the lock and so destroyed after it, which raises the generation
    // once the mutex has been given back.
    IgnoreChangeScope change(me);
    if (w.text != nullptr) {
        // Participants ignored by their subject name are forgotten when the whitelist is removed
        // or replaced by a text that is not empty. A change from CN=a to an empty text skips this
        // and leaves them ignored. It runs before the whitelist's mutex is taken, and a failure
        // leaves the old whitelist in place.
        if ((value == nullptr || value[0] != '\0') &&
            !PRESParticipant_removeIgnoredSubjectNames(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                      "Ignored remote participants by Subject Name");
            return PRES_RETURN_ERROR;
        }
    }
    const WhitelistLock lock = lockWhitelist(me);
    if (!lock) {
        return PRES_RETURN_ERROR;
    }
    // The old whitelist is gone from here on. A later failure does not bring it back, and the
    // error returned tells the caller that the new value is not fully in place.
    finalizeWhitelist(w);
    if (value == nullptr) {
        return PRES_RETURN_OK;
    }
    // Tested only for a value that is present, so a whitelist can still be removed when
    // authentication is off.
    if (!participantIsAuthenticationEnabled(me)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                  "%s because the Security Plugins are not enabled.",
                                  kSubjectNameWhitelist);
        return PRES_RETURN_SECURITY_DISABLED;
    }
    if (!copyText(&w.text, value)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "Subject name whitelist");
        return PRES_RETURN_ERROR;
    }
    // A second copy is needed because tokenizing writes terminators into it and drops backslashes.
    // The first has to stay intact, as the next call compares the new value with it.
    if (!copyText(&w.tokenCopy, value)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "Subject name whitelist token list");
        return PRES_RETURN_ERROR;
    }
    REDAManagedSkiplistParams params{};
    params.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    if (!REDAManagedSkiplist_initializeWithParams(&w.tokens, "char *", sizeof(char *),
                                                  alignof(char *), tokenCompare, &params)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
                                  "Subject name whitelist.");
        return PRES_RETURN_ERROR;
    }
    // Set before the tokens are inserted, so that a list left partly filled by a failed insertion
    // is still finalized by the next finalizeWhitelist.
    w.tokensInitialized = 1;
    // Re-validating the remote participants' secure status needs the
    // identity event thread, which runs only once enabled.
    return tokenizeWhitelist(w);
}

} // namespace

namespace pavo::pres::participant {

// Prepares what the security plugins need, or neutral values when none are loaded. A failure
// undoes nothing here: the pool and the settings made so far stay in the participant, and
// removedIdentitiesInitialized tells whether the list of removed identities exists.
bool participantSetupSecurity(PRESParticipant *me, const PRESParticipantSecurityPlugins *plugins,
                              const PRESPropertyQosPolicy *properties, REDAWorker *) {
    me->authenticationLoggingTimeout = MOXNtpTime MOX_NTP_TIME_INFINITE;
    // Without plugins the security keys are not read at all, so a bad value among them does no
    // harm. The redistribution delay becomes -1, the value that readSecurityKeys accepts as
    // unlimited.
    if (me->property.securityPluginsLoaded == 0) {
        me->maxKeyRedistributionDelay = {-1, 0};
        me->statelessParticipantDiscovery = 0;
        me->authenticationTimeout = {0, 0};
        me->authenticationRequestTimeout = {0, 0};
        return true;
    }
    // A null record leaves the participant's own record as it is.
    if (plugins != nullptr) {
        me->securityPlugins = *plugins;
    }
    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    poolProperty.growth = {2, -1, -1};
    me->sampleHashPool = REDAFastBufferPool_newWithParams(
        sizeof(PRESSampleHashNode), alignof(PRESSampleHashNode), nullptr, nullptr, nullptr, nullptr,
        &poolProperty, "struct PRESSampleHashNode", 0);
    if (me->sampleHashPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sampleHashFastBufferPool");
        return false;
    }
    if (!readSecurityKeys(me, &properties->properties)) {
        return false;
    }
    const uint32_t maxRemoved = me->securitySettings.maxRemovedParticipantsPerKeyRevision;
    // The list needs both limits to be nonzero. The defaults are 50 removed participants and a
    // depth of 0, so no list is made unless a depth is configured; with a depth of 7 it is made
    // for 50 entries.
    if (maxRemoved != 0 && me->securitySettings.keyRevisionMaxHistoryDepth != 0) {
        REDAManagedSkiplistParams params{};
        params.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        params.poolProperty.growth = {static_cast<int32_t>(maxRemoved),
                                      static_cast<int32_t>(maxRemoved), 0};
        params.userDataPool = 1;
        params.threadSafe = 1;
        params.expectedCount = static_cast<int>(maxRemoved);
        if (!REDAManagedSkiplist_initializeWithParams(
                &me->removedRemoteParticipantIdentities,
                "struct PRESRemoteParticipantRemovedIdentityInfo",
                static_cast<int>(sizeof(PRESRemoteParticipantRemovedIdentityInfo)),
                static_cast<int>(alignof(PRESRemoteParticipantRemovedIdentityInfo)),
                PRESRemoteParticipantRemovedIdentityInfo_compare, &params)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
                                      "Removed remote participant identity info list.");
            return false;
        }
        // Set only once the initialization has succeeded, so the flag never stands for a list that
        // failed to come up.
        me->removedIdentitiesInitialized = 1;
    }
    me->maxKeyRedistributionDelay.frac = 0;
    me->authenticationTimeout.frac = 0;
    me->authenticationRequestTimeout.frac = 0;
    me->authenticationRequestDelay.frac = 0;
    return true;
}

// Works directly on the property passed in. A return of false leaves the overrides made up to that
// point in it, so the caller must not go on to use it as a complete configuration.
bool participantOverrideFacadeProperty(COMMENDActiveFacadeProperty *f,
                                       const PRESPropertyQosPolicy *policy) {
    const PRESSequenceProperty *properties = &policy->properties;
    MIGGeneratorProperty &g = f->generatorProperty;
    // 13, 14.
    const char *corruptionKey = "dds.participant.protocol.rtps_corruption_duration";
    // The present value doubles as the default, so an absent key changes nothing.
    if (!PRESSequenceProperty_getInt(properties, &g.rtpsCorruptionDuration, corruptionKey,
                                     g.rtpsCorruptionDuration)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, corruptionKey);
        return false;
    }
    const char *timeoutKey = "dds.participant.logging.time_based_logging.event.timeout";
    if (const char *text = PRESSequenceProperty_getValue(properties, timeoutKey); text != nullptr) {
        // Parsed into a local first, so a bad text touches neither generator and a good one gives
        // both the same timeout.
        MOXNtpTime timeout{};
        if (!PRESSequenceProperty_parseDurationString(text, &timeout)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, timeoutKey);
            return false;
        }
        f->eventGeneratorProperty.eventTimeout = timeout;
        f->passiveGeneratorProperty.eventTimeout = timeout;
    }
    const char *intervalKey = "dds.participant.event.max_event_interval";
    if (const char *text = PRESSequenceProperty_getValue(properties, intervalKey);
        text != nullptr && !PRESSequenceProperty_parseDurationString(
                               text, &f->eventGeneratorProperty.maxEventInterval)) {
        LOG_INVALID_CONFIGURATION("Participant property \"%s\" is not in the correct format.",
                                  intervalKey);
        return false;
    }
    // 16, 17.
    const char *lengthKey = "dds.participant.wire_protocol.enable_message_length_header_extension";
    const char *timestampKey = "dds.participant.wire_protocol.enable_timestamp_header_extension";
    // Tells an absent key from one set to false, a difference the value alone does not show and
    // the last step of this function depends on.
    int lengthPresent = 0;
    int value = 0;
    if (!PRESSequenceProperty_getBoolean(properties, &value, &lengthPresent, lengthKey, 0)) {
        LOG_INVALID_CONFIGURATION("Participant property \"%s\" is not boolean.", lengthKey);
        return false;
    }
    g.messageLengthHeaderExtension = value;
    if (!PRESSequenceProperty_getBoolean(properties, &value, nullptr, timestampKey, 0)) {
        LOG_INVALID_CONFIGURATION("Participant property \"%s\" is not boolean.", timestampKey);
        return false;
    }
    g.timestampHeaderExtension = value;
    const char *crcKey = "dds.participant.wire_protocol.computed_crc_kind";
    const char *kind = PRESSequenceProperty_getValue(properties, crcKey);
    // An absent key counts as CRC_32, and the names are compared without regard to case, so
    // crc_128 also selects the MD5 kind.
    if (kind == nullptr || strcasecmp(kind, "CRC_32") == 0) {
        g.checksumKind = MIG_GENERATOR_CHECKSUM_KIND_CRC32C;
    } else if (strcasecmp(kind, "CRC_128") == 0) {
        g.checksumKind = MIG_GENERATOR_CHECKSUM_KIND_MD5;
    } else if (strcasecmp(kind, "CRC_32_LEGACY") == 0) {
        // Relies on both header extension flags having been read above. Either of them being on
        // refuses the legacy kind, whatever checksumEnabled says.
        if (g.messageLengthHeaderExtension != 0 || g.timestampHeaderExtension != 0) {
            LOG_INVALID_CONFIGURATION(
                "\"dds.participant.wire_protocol.computed_crc_kind\" property is "
                "set to use the legacy CRC algorithm but it is an incompatible "
                "option to using RTPS Header Extension. Make sure that no other "
                "property enables RTPS Header Extension.");
            return false;
        }
        g.checksumKind = MIG_GENERATOR_CHECKSUM_KIND_CRC32_SUBMESSAGE;
        // Returns at once, because the step at the end could switch on the length extension, which
        // this kind does not allow.
        return true;
    } else if (strcasecmp(kind, "CRC_64") == 0) {
        // A known name that is refused with its own message, apart from names that are not
        // recognized.
        LOG_INVALID_CONFIGURATION(
            "\"%s\" is currently not supported value of \"%s\" property: \"%s\".", "CRC_64", crcKey,
            kind);
        return false;
    } else {
        LOG_INVALID_CONFIGURATION("Invalid configuration of \"%s\" property: \"%s\". Valid options "
                                  "are: \"CRC_32_LEGACY\" (deprecated), \"CRC_32\", \"CRC_64\" and "
                                  "\"CRC_128\".",
                                  crcKey, kind);
        return false;
    }
    // With checksums enabled the length extension is on by default, but an explicit setting wins:
    // an absent key gives 1, while a key set to false leaves it at 0.
    if (g.checksumEnabled != 0 && !lengthPresent) {
        g.messageLengthHeaderExtension = 1;
    }
    return true;
}

// Takes the mutex alone and not the exclusive area. A participant whose mutex does not exist yet,
// or no longer exists, can still be passed, since lockWhitelist then takes nothing.
void participantFinalizeSubjectNameWhitelist(PRESParticipant *me) {
    const WhitelistLock lock = lockWhitelist(me);
    finalizeWhitelist(me->subjectNameWhitelist);
}

// Logged from inside the guard, so functions that find the lock not held just return their error
// without a message of their own.
void WhitelistLockReport::takeFailed() {
    PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
}

void WhitelistLockReport::giveFailed() {
    PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
}

} // namespace pavo::pres::participant

extern "C" {

// Overwrites the structure without freeing anything, so it must not be called on a property that
// still owns buffers. A member not set below is zero or null, apart from what the facade's own
// defaults fill in.
void PRESParticipantProperty_getDefault(struct PRESParticipantProperty *p) {
    std::memset(p, 0, sizeof(*p));
    p->parameter.protocolVersion = 0x0205;
    p->parameter.remoteParticipantPurgeKind = 1;
    p->remoteParticipantCheckPeriod = {1, 0};
    COMMENDActiveFacadeProperty_setDefault(&p->facadeProperty);
    std::memcpy(p->facadeProperty.participantName, "#####", 5);
    p->autoenableCreatedEntities = 1;
    // Has to run before the two bucket counts below are set, since it writes all the members of
    // each table's entry.
    for (PRESParticipantTableAllocation &table : p->tables) {
        table = {4, -1, -1, 1};
    }
    // The names the discovery path interns and pairs: a table's skiplists
    // (seven levels in a default database) search well up to about 128
    // records each, so 64 buckets keep some 8,000 topic/type pairs fast. The
    // string hash is the name's length: its buckets help names of varied
    // length only.
    p->tables[PRES_PARTICIPANT_TABLE_SETTING_STRING].hashBucketCount = 64;
    p->tables[PRES_PARTICIPANT_TABLE_SETTING_TOPIC_TYPE].hashBucketCount = 64;
    p->participantUserDataMax = 256;
    p->topicDataMax = 256;
    p->contentFilterPropertyMaxLength = 256;
    p->typeCodeMaxSerializedLength = 2048;
    p->typeObjectMaxSerializedLength = 8192;
    p->serializedTypeObjectDynamicAllocationThreshold = 8192;
    p->typeObjectMaxDeserializedLength = -1;
    p->deserializedTypeObjectDynamicAllocationThreshold = 4096;
    p->participantPropertyListMaxLength = 32;
    p->participantPropertyStringMaxLength = 4096;
    p->transportInfoListMaxLength = 12;
}

// Overwrites the stored property as a whole, then puts back the members whose buffers the
// participant owns. Without that the participant would lose its buffers and share the caller's.
// The values given for the user data, property list, name and partition are left to
// PRESParticipant_storeMutableProperty. The result is 0 when the receiver's port text could not be
// copied, although the rest is stored.
int PRESParticipant_storeImmutableProperty(struct PRESParticipant *me,
                                           const struct PRESParticipantProperty *property) {
    PRESParticipantParameter &kept = me->property.parameter;
    const PRESSequenceOctet userData = kept.userDataQosPolicy;
    const PRESPropertyQosPolicy list = kept.propertyQosPolicy;
    const PRESParticipantParameterSequence third = kept.thirdSequence;
    const PRESEntityNameQosPolicy name = kept.participantName;
    const PRESPartitionQosPolicy partition = kept.partitionQosPolicy;
    const PRESTransportInfoSeq transportInfo = kept.transportInfoSeq;
    // Kept because it may change later: PRESParticipant_storeMutableProperty has to find the old
    // value to notice a difference.
    const int32_t autoenable = me->property.autoenableCreatedEntities;
    char *ownPorts = me->property.facadeProperty.receiverProperty.trackedPorts;
    me->property = *property;
    // The receiver's port text is the participant's own copy, never the
    // caller's (which it may free once the call returns).
    MOXNetioReceiverProperty &receiver = me->property.facadeProperty.receiverProperty;
    // The assignment above has put the caller's pointer here. The participant's own goes back
    // before the copy, so that the copy works on the participant's text and not on the caller's.
    receiver.trackedPorts = ownPorts;
    const int copied =
        MOXNetioReceiverProperty_copy(&receiver, &property->facadeProperty.receiverProperty);
    // After a failed copy no port text is kept, neither the old one nor a partial one, and the
    // null pointer prevents a later use of the freed text.
    if (!copied) {
        if (receiver.trackedPorts != nullptr) {
            MOXOsapiHeap_freeString(receiver.trackedPorts);
        }
        receiver.trackedPorts = nullptr;
    }
    kept.userDataQosPolicy = userData;
    kept.propertyQosPolicy = list;
    kept.thirdSequence = third;
    kept.participantName = name;
    kept.partitionQosPolicy = partition;
    kept.transportInfoSeq = transportInfo;
    // The caller's tag is not held on to. The pointer stays null until
    // PRESParticipant_storeMutableProperty takes over a property list that differs and looks the
    // tag up.
    kept.domainTag = nullptr;
    me->property.autoenableCreatedEntities = autoenable;
    // Only the two low bits of the additional mask count, so 6 adds just 2.
    // PRESParticipant_compareImmutableProperty merges the same bits into the mask it is given;
    // otherwise an unchanged property would be refused as different.
    kept.vendorBuiltinEndpointMask |= property->additionalVendorBuiltinEndpoints & 3u;
    participantRaiseTransportGeneration(me);
    return copied;
}

// The caller holds the participant's exclusive area. Each part is compared before it is copied, so
// an equal property reports no change and causes no announcement. A failure returns at once: the
// parts handled before it stay stored, and changedOut is not written.
int PRESParticipant_storeMutableProperty(struct PRESParticipant *me, int *changedOut,
                                         const struct PRESParticipantProperty *property,
                                         struct REDAWorker *worker) {
    int changed = 0;
    PRESParticipantProperty &stored = me->property;
    PRESParticipantParameter &kept = stored.parameter;
    const PRESParticipantParameter &given = property->parameter;
    // The buffer is taken from the pool at the first call and reused afterwards. A maximum of 0
    // takes none.
    if (stored.participantUserDataMax > 0 && kept.userDataQosPolicy.buffer == nullptr &&
        !PRESParticipant_getBufferForSequenceOctet(&kept.userDataQosPolicy, me->userDataPool)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "Participant");
        return PRES_RETURN_ERROR;
    }
    if (PRESSequenceOctet_compare(&kept.userDataQosPolicy, &given.userDataQosPolicy) != 0) {
        if (!PRESSequenceOctet_copy(&kept.userDataQosPolicy, &given.userDataQosPolicy)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, "Participant");
            return PRES_RETURN_ERROR;
        }
        changed = 1;
    }
    // The list's buffer is also taken once. A negative string maximum is passed on as 0.
    if (stored.participantPropertyListMaxLength > 0 &&
        kept.propertyQosPolicy.properties.properties == nullptr &&
        !PRESParticipant_getBufferForSequenceProperty(
            stored.participantPropertyListMaxLength,
            std::max(stored.participantPropertyStringMaxLength, 0), &kept.propertyQosPolicy,
            me->propertyListPool)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "Participant");
        return PRES_RETURN_ERROR;
    }
    if (PRESPropertyQosPolicy_compare(&kept.propertyQosPolicy, &given.propertyQosPolicy) != 0) {
        if (!PRESPropertyQosPolicy_copy(&kept.propertyQosPolicy, &given.propertyQosPolicy)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyPropertyPolicy");
            return PRES_RETURN_ERROR;
        }
        // A secret never reaches the discovery data.
        PRESSequenceProperty &entries = kept.propertyQosPolicy.properties;
        // Works on the participant's copy, so the caller's list keeps its flags. An entry whose
        // name contains "password" keeps its value here and only loses its propagate flag. This
        // has to be done before PRESParticipant_setProperty lets the listener announce the
        // property.
        for (uint32_t i = 0; i < entries.length; ++i) {
            if (isSecretName(entries.properties[i].name)) {
                entries.properties[i].propagate = 0;
            }
        }
        // The stored tag may point into the list that was just rewritten, so it is looked up again
        // before anything else reads it.
        kept.domainTag =
            PRESPropertyQosPolicy_getDomainTag(&kept.propertyQosPolicy, given.domainTag);
        // Raised before the whitelist step, which can return early: the list has changed by now
        // whether or not the whitelist can be stored.
        participantRaiseTransportGeneration(me);
        if (const int result = storeWhitelist(me, worker); result != PRES_RETURN_OK) {
            return result;
        }
        changed = 1;
    }
    if (stored.autoenableCreatedEntities != property->autoenableCreatedEntities) {
        stored.autoenableCreatedEntities = property->autoenableCreatedEntities;
        changed = 1;
    }
    PRESEntityNameQosPolicy &name = kept.participantName;
    if (PRESEntityNameQosPolicy_compare(&name, &given.participantName) != 0) {
        // Only a different name is refused on an enabled participant. Passing the stored name
        // again gets no further than the comparison above, so a property that was read and handed
        // back is accepted.
        if (pavo::loadAcquire(me->state) == PRES_PARTICIPANT_STATE_ENABLED) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_MODIFY_IMMUTABLE_s, "Participant");
            return PRES_RETURN_ERROR;
        }
        // The name's pointers are read without the area (getRoleName).
        const WhitelistLock lock = lockWhitelist(me);
        if (!lock) {
            return PRES_RETURN_ERROR;
        }
        // Brings both sides into agreement before the copy: a text no longer given returns its
        // buffer to the pool, and a newly given one gets a buffer that starts as an empty text.
        // Going from no role name to "a" thus takes a buffer here, and the copy below fills it.
        for (auto [mine, theirs] : {std::pair{&name.name, given.participantName.name},
                                    std::pair{&name.roleName, given.participantName.roleName}}) {
            if (theirs == nullptr && *mine != nullptr) {
                REDAFastBufferPool_returnBuffer(me->participantNamePool, *mine);
                *mine = nullptr;
            } else if (theirs != nullptr && *mine == nullptr) {
                *mine = static_cast<char *>(
                    REDAFastBufferPool_getBufferWithSize(me->participantNamePool, -1));
                if (*mine == nullptr) {
                    PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "Participant");
                    return PRES_RETURN_ERROR;
                }
                (*mine)[0] = '\0';
            }
        }
        if (!PRESEntityNameQosPolicy_copy(&name, &given.participantName)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyParticipantName");
            return PRES_RETURN_ERROR;
        }
        changed = 1;
    }
    for (auto [mine, theirs] :
         {std::pair{&kept.defaultUnicastLocator, &given.defaultUnicastLocator},
          std::pair{&kept.metatrafficUnicastLocator, &given.metatrafficUnicastLocator}}) {
        if (PRESLocatorQosPolicy_compare(mine, theirs) != 0) {
            PRESLocatorQosPolicy_copy(mine, theirs);
            changed = 1;
        }
    }
    for (auto [mine, theirs] :
         {std::pair{&kept.defaultMulticastLocator, &given.defaultMulticastLocator},
          std::pair{&kept.metatrafficMulticastLocator, &given.metatrafficMulticastLocator}}) {
        if (compareMulticast(*mine, *theirs) != 0) {
            *mine = *theirs;
            // Limited the same way as in compareMulticast, so that an odd count is not reported as
            // a change again: a given -1 is stored as 0, and the two compare as equal in the next
            // call.
            mine->count = std::clamp(mine->count, 0, PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
            changed = 1;
        }
    }
    // The partitions live in the partition table; the member is handed
    // on only during this call.
    char scratchBuffer[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
    // Receives the current partition from the partition table for the comparison below. It lies on
    // the stack, so nothing may keep a pointer to it after this call.
    PRESSequenceString scratch{PRES_ENTITY_NAME_BUFFER_SIZE, 0, scratchBuffer};
    if (!PRESQosTable_copyPartitionString(me, &scratch, &me->partitionWR, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "Participant partition\n");
        return PRES_RETURN_ERROR;
    }
    const PRESSequenceString givenPartition =
        pavo::pres::participant::partitionText(given.partitionQosPolicy);
    // A null buffer, a length of 0 and an empty first character all mean that no partition is
    // given. Matched with an empty text from the table this is no change, however the two empty
    // forms would compare as strings.
    const bool bothEmpty = scratch.length == 0 && (given.partitionQosPolicy.buffer == nullptr ||
                                                   given.partitionQosPolicy.length == 0 ||
                                                   given.partitionQosPolicy.buffer[0] == '\0');
    if (!bothEmpty && !PRESSequenceString_equals(&scratch, &givenPartition)) {
        if (!PRESQosTable_copyPartitionFromProperty(me, &me->partitionWR, &givenPartition,
                                                    worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                      "Participant partition to Qos table\n");
            return PRES_RETURN_ERROR;
        }
        changed = 1;
    }
    std::memset(&kept.partitionQosPolicy, 0, sizeof(kept.partitionQosPolicy));
    if (changedOut != nullptr) {
        *changedOut = changed;
    }
    return PRES_RETURN_OK;
}

namespace {

// The facade properties compared field by field, the port text by its
// characters (each side holds its own copy).
int facadePropertyDiffers(const COMMENDActiveFacadeProperty &a,
                          const COMMENDActiveFacadeProperty &b) {
    // Works on copies so that the port pointers can be nulled without touching either side.
    // Otherwise two equal port texts at different addresses would already differ in the byte
    // comparison.
    COMMENDActiveFacadeProperty left = a, right = b;
    left.receiverProperty.trackedPorts = right.receiverProperty.trackedPorts = nullptr;
    if (const int r = std::memcmp(&left, &right, sizeof(left)); r != 0) {
        return r;
    }
    const char *x = a.receiverProperty.trackedPorts, *y = b.receiverProperty.trackedPorts;
    // Two null texts are equal, and a null one sorts before any text: a null on the left against
    // "7400" gives -1.
    if (x == nullptr || y == nullptr) {
        return x == y ? 0 : (x == nullptr ? -1 : 1);
    }
    return std::strcmp(x, y);
}

} // namespace

// Gives 0 when all immutable settings agree, and otherwise the result of the first row that
// differs. Callers should test only for 0, because several rows give 1 for any difference and so
// say nothing about order. The caller holds the exclusive area, since the stored domain tag can be
// rewritten by a concurrent change.
int PRESParticipant_compareImmutableProperty(const struct PRESParticipant *me,
                                             const struct PRESParticipantProperty *p) {
    const PRESParticipantProperty &c = me->property;
    // Compares instead of subtracting, because the difference of two far apart signed values can
    // overflow: INT32_MAX against -1 gives 1 here, while their difference does not fit into 32
    // bits.
    const auto sign = [](auto a, auto b) { return a > b ? 1 : (a < b ? -1 : 0); };
    const auto differs = [](auto a, auto b) { return a != b ? 1 : 0; };
    const auto bytes = [](const void *a, const void *b, size_t n) { return std::memcmp(a, b, n); };
    // A null tag counts as the empty tag, and strcmp needs a text on both sides.
    const char *tagA = c.parameter.domainTag != nullptr ? c.parameter.domainTag : "";
    const char *tagB = p->parameter.domainTag != nullptr ? p->parameter.domainTag : "";
    // The results of all rows are computed before the first one is looked at, so no row may depend
    // on an earlier one having matched. For the security plugins only loaded or not loaded counts,
    // so the values 1 and 2 are equal.
    const struct {
        const char *name;
        int result;
    } rows[] = {
        {"protocol version", int(p->parameter.protocolVersion) - int(c.parameter.protocolVersion)},
        {"vendor ID", int(p->parameter.vendorId) - int(c.parameter.vendorId)},
        {"active facade property", facadePropertyDiffers(p->facadeProperty, c.facadeProperty)},
        {"stringTable", bytes(&p->tables[PRES_PARTICIPANT_TABLE_SETTING_STRING],
                              &c.tables[PRES_PARTICIPANT_TABLE_SETTING_STRING],
                              sizeof(PRESParticipantTableAllocation))},
        {"localTypeTable", bytes(&p->tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TYPE],
                                 &c.tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TYPE],
                                 sizeof(PRESParticipantTableAllocation))},
        {"localTopicTable", bytes(&p->tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC],
                                  &c.tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC],
                                  sizeof(PRESParticipantTableAllocation))},
        {"topic/type table", bytes(&p->tables[PRES_PARTICIPANT_TABLE_SETTING_TOPIC_TYPE],
                                   &c.tables[PRES_PARTICIPANT_TABLE_SETTING_TOPIC_TYPE],
                                   sizeof(PRESParticipantTableAllocation))},
        {"remoteParticipantTable",
         bytes(&p->tables[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT],
               &c.tables[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT],
               sizeof(PRESParticipantTableAllocation))},
        {"participant user data max", sign(p->participantUserDataMax, c.participantUserDataMax)},
        {"topic data max", sign(p->topicDataMax, c.topicDataMax)},
        {"participant user object size",
         sign(p->participantUserObjectSize, c.participantUserObjectSize)},
        {"participant user object alignment",
         sign(p->participantUserObjectAlignment, c.participantUserObjectAlignment)},
        {"topic user object size", sign(p->topicUserObjectSize, c.topicUserObjectSize)},
        {"topic user object alignment",
         sign(p->topicUserObjectAlignment, c.topicUserObjectAlignment)},
        {"product version",
         PRESProductVersion_compare(&p->parameter.productVersion, &c.parameter.productVersion)},
        {"builtin endpoint mask",
         static_cast<int>(p->parameter.builtinEndpointMask - c.parameter.builtinEndpointMask)},
        {"builtin endpoint qos mask", static_cast<int>(p->parameter.builtinEndpointQosMask -
                                                       c.parameter.builtinEndpointQosMask)},
        {"type code maximum serialized length",
         differs(p->typeCodeMaxSerializedLength, c.typeCodeMaxSerializedLength)},
        {"type object maximum serialized length",
         differs(p->typeObjectMaxSerializedLength, c.typeObjectMaxSerializedLength)},
        {"serialized type object dynamic allocation threshold",
         differs(p->serializedTypeObjectDynamicAllocationThreshold,
                 c.serializedTypeObjectDynamicAllocationThreshold)},
        {"type object maximum deserialized length",
         differs(p->typeObjectMaxDeserializedLength, c.typeObjectMaxDeserializedLength)},
        {"deserialized type object dynamic allocation threshold",
         differs(p->deserializedTypeObjectDynamicAllocationThreshold,
                 c.deserializedTypeObjectDynamicAllocationThreshold)},
        {"max_partition_cumulative_characters",
         differs(p->maxPartitionCumulativeCharacters, c.maxPartitionCumulativeCharacters)},
        {"allow_no_partition", differs(p->allowNoPartition, c.allowNoPartition)},
        {"default_partition_match_all",
         differs(p->defaultPartitionMatchAll, c.defaultPartitionMatchAll)},
        {"domainTag", std::strcmp(tagB, tagA)},
        {"transport_info_list_max_length",
         differs(p->transportInfoListMaxLength, c.transportInfoListMaxLength)},
        {"vendor builtin endpoint mask",
         static_cast<int>(
             (p->parameter.vendorBuiltinEndpointMask | (p->additionalVendorBuiltinEndpoints & 3u)) -
             c.parameter.vendorBuiltinEndpointMask)},
        {"NULL-ness of com.mox.serv.load_plugins",
         differs(p->securityPluginsLoaded != 0, c.securityPluginsLoaded != 0)},
        {"service kind",
         static_cast<int>(p->parameter.serviceQosPolicy.kind - c.parameter.serviceQosPolicy.kind)},
    };
    // Only the first difference is logged, in the order of the table; further ones show up once
    // that one has been resolved.
    for (const auto &row : rows) {
        if (row.result != 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_EQUAL_PROPERTY_s, row.name);
            return row.result;
        }
    }
    return 0;
}

// Compares and stores within one stay in the exclusive area, so no other change can come between
// the two steps. A return of 0 does not prove that nothing was stored: the steps after the store
// can fail as well, and the new values are not taken back. property must not be null, failReason
// may be.
int PRESParticipant_setProperty(struct PRESParticipant *me, int *failReason,
                                const struct PRESParticipantProperty *property,
                                struct REDAWorker *worker) {
    // Set in advance, so a failure to enter the area needs no store of its own.
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_ERROR;
    }
    // Handed to the listener first and to the removal of unmatched participants afterwards.
    // Without a listener the removal gets {0, 0}.
    uint32_t change[2] = {0, 0};
    {
        // The comparison reads the stored property (its domain tag lives in
        // the property list a concurrent change rewrites): under the area too.
        pavo::reda::ExclusiveAreaGuard guard(worker, me->exclusiveArea);
        if (!guard) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        // Tested before anything is written, so a refused property leaves the stored one exactly
        // as it was.
        if (PRESParticipant_compareImmutableProperty(me, property) != 0) {
            if (failReason != nullptr) {
                *failReason = PRES_RETURN_IMMUTABLE_POLICY;
            }
            return 0;
        }
        int changed = 0;
        const int result = PRESParticipant_storeMutableProperty(me, &changed, property, worker);
        if (failReason != nullptr) {
            *failReason = result;
        }
        if (result != PRES_RETURN_OK) {
            return 0;
        }
        // With nothing changed, or with the participant not yet enabled, there is nothing to
        // announce and the call ends here with success.
        if (!changed || pavo::loadAcquire(me->state) != PRES_PARTICIPANT_STATE_ENABLED) {
            if (!guard.release()) {
                PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
                return 0;
            }
            return 1;
        }
        // Runs while the area is still held, so it works on the property just stored and not on
        // one that another thread has changed since.
        if (!PRESParticipant_updateTrustedState(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Local %s trusted state.\n", "DP");
            return 0;
        }
        // Released by hand so that a failure can be reported before the listener is called; the
        // guard's destructor would leave the area without telling this function.
        if (!guard.release()) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
            return 0;
        }
    }
    // Discovery is told once the area is left: the announcement is written
    // inside the built-in groups' areas, which rank below the participant's,
    // and the unmatched participants' removal enters the tables' own areas.
    PRESLocalParticipantConfigListener *listener =
        PRESParticipant_getLocalParticipantConfigListener(me);
    if (listener != nullptr && listener->onAfterLocalParticipantPropertyChanged != nullptr) {
        (void)listener->onAfterLocalParticipantPropertyChanged(listener, change, &me->guid,
                                                               &me->property, worker);
    }
    // Follows the announcement. A failure gives 0 although the property has been stored and the
    // listener called.
    if (!PRESParticipant_removeUnmatchedRemoteParticipants(me, change, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Unmatched remote Participants.\n");
        return 0;
    }
    return 1;
}

// Fills the buffers the caller has put into destination. The user data, property list, name and
// transport list are left out when their pointer is null, so the caller must set each of these
// pointers, to a buffer or to null, before the call. An unset pointer would be taken for a buffer
// and written through.
int PRESParticipant_getProperty(struct PRESParticipant *me,
                                struct PRESParticipantProperty *destination,
                                struct REDAWorker *worker) {
    pavo::reda::ExclusiveAreaGuard guard(worker, me->exclusiveArea);
    if (!guard) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    PRESParticipantParameter &d = destination->parameter;
    const PRESSequenceOctet userData = d.userDataQosPolicy;
    const PRESPropertyQosPolicy list = d.propertyQosPolicy;
    const PRESParticipantParameterSequence third = d.thirdSequence;
    const PRESEntityNameQosPolicy name = d.participantName;
    const PRESPartitionQosPolicy partition = d.partitionQosPolicy;
    const PRESTransportInfoSeq transportInfo = d.transportInfoSeq;
    *destination = me->property;
    // The caller's buffers go back in place of the participant's. Other pointers, such as
    // domainTag and the receiver's trackedPorts, still point at the participant's memory, so the
    // caller must not free them.
    d.userDataQosPolicy = userData;
    d.propertyQosPolicy = list;
    d.thirdSequence = third;
    d.participantName = name;
    d.partitionQosPolicy = partition;
    d.transportInfoSeq = transportInfo;
    const PRESParticipantParameter &s = me->property.parameter;
    int result = 1;
    // The first copy that fails ends the chain. The later policies then keep the content their
    // buffers had before, and the result is 0.
    if (d.userDataQosPolicy.buffer != nullptr &&
        !PRESSequenceOctet_copy(&d.userDataQosPolicy, &s.userDataQosPolicy)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, "Participant");
        result = 0;
    } else if (d.propertyQosPolicy.properties.properties != nullptr &&
               !PRESPropertyQosPolicy_copy(&d.propertyQosPolicy, &s.propertyQosPolicy)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyPropertyPolicy");
        result = 0;
    } else if ((d.participantName.name != nullptr || d.participantName.roleName != nullptr) &&
               !PRESEntityNameQosPolicy_copy(&d.participantName, &s.participantName)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyParticipantName");
        result = 0;
    } else if (d.transportInfoSeq.buffer != nullptr &&
               !PRESTransportInfoSeq_copy(&d.transportInfoSeq, &s.transportInfoSeq)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "PRESTransportInfoSeq_copy");
        result = 0;
    } else if (!pavo::pres::participant::copyPartitionToPolicy(me, &d.partitionQosPolicy,
                                                               &me->partitionWR, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "copy partition from table to property");
        result = 0;
    }
    // Reached after a failed copy too, so the area is left on every path that entered it.
    if (!guard.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return result;
}

void PRESParticipant_getGuid(const struct PRESParticipant *me, struct MIGRtpsGuid *guid) {
    *guid = me->guid;
}

// Points into the participant, so it must not be used after the participant is gone.
// PRESParticipant_getGuid gives a copy instead.
const struct MIGRtpsGuid *PRESParticipant_getGuidRef(const struct PRESParticipant *me) {
    return &me->guid;
}

uint32_t PRESParticipant_getHostId(const struct PRESParticipant *me) {
    return me->guid.hostId;
}
uint32_t PRESParticipant_getAppId(const struct PRESParticipant *me) {
    return me->guid.appId;
}
uint32_t PRESParticipant_getInstanceId(const struct PRESParticipant *me) {
    return me->guid.instanceId;
}

const char *PRESParticipant_getRoleName(const struct PRESParticipant *me) {
    // No worker to enter the area with: the name's pointers change under the
    // whitelist's leaf mutex as well.
    const WhitelistLock lock = lockWhitelist(const_cast<PRESParticipant *>(me));
    // The mutex covers only the reading of the pointer, not the later use of the text. Before the
    // participant is enabled a change of name may return this buffer to the pool; once it is
    // enabled, PRESParticipant_storeMutableProperty refuses such a change. The result is null when
    // no role name is set.
    return me->property.parameter.participantName.roleName;
}

// buffer must not be null and must hold PRES_ENTITY_NAME_BUFFER_SIZE bytes, the maximum recorded
// here. It stays the caller's. Calling this before PRESParticipant_getProperty gives the partition
// text a place to be copied to, since that function keeps the buffer it finds.
void PRESParticipantParameter_setPartitionBuffer(struct PRESParticipantParameter *parameter,
                                                 char *buffer) {
    parameter->partitionQosPolicy.maximum = PRES_ENTITY_NAME_BUFFER_SIZE;
    parameter->partitionQosPolicy.length = 0;
    parameter->partitionQosPolicy.buffer = buffer;
    buffer[0] = '\0';
}

void PRESParticipantProperty_setPartitionBuffer(struct PRESParticipantProperty *property,
                                                char *buffer) {
    PRESParticipantParameter_setPartitionBuffer(&property->parameter, buffer);
}

} // extern "C"
