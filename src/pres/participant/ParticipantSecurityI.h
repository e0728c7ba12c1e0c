// What the participant's security sources share: the 32-bit halves of the
// security record's words, and the security log category on the worker's
// activity context for the lifetime of a scope (private to the module).
#ifndef ParticipantSecurityI_h
#define ParticipantSecurityI_h
#include <cstdint>
#include <cstring>

#include "osapi/osapi_context.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_signature.h"
#include "reda/guards.hpp"
#include "reda/reda_buffer.h"
#include "reda/reda_worker.h"

namespace pavo::pres::participant {

// The plugin operations the remote participant records call (the slots are
// in pres_participant.h): slots 0, 2, 4, 7 and 11 take one handle and answer
// nonzero when done; slot 18 answers PRES_RETURN_OK.
using ReturnHandleFnc = int (*)(PRESParticipant *participant, void *handle, REDAWorker *worker);
using GetSubjectNameFnc = int (*)(PRESParticipant *participant, char *buffer, uint32_t *size,
                                  void *identityHandle, REDAWorker *worker);

// The typed operation of a slot; NULL without plugins or an empty slot.
template <typename Fnc> Fnc securityOperation(const PRESParticipant *me, int slot) {
    const PRESParticipantSecurityOperation *table = me->securityPlugins.operations;
    return table != nullptr && table[slot] != nullptr ? reinterpret_cast<Fnc>(table[slot])
                                                      : nullptr;
}

// Whether crypto handles are released in two stages: preunregistered when
// their endpoint or match goes, unregistered when its record is finalized.
inline bool preunregisterEnabled(const PRESParticipant *me) {
    return me != nullptr && me->securityPreunregisterEnabled != 0;
}
inline void setPreunregisterEnabled(PRESParticipant *me, bool enabled) {
    me->securityPreunregisterEnabled = enabled ? 1 : 0;
}

// Releases a local endpoint's crypto handle (NULL: nothing to do). At
// destroy (finalStage false) the handle is unregistered and cleared, or,
// with the two-stage release, preunregistered and kept for the record's
// finalizer; the finalizer (finalStage true) unregisters what is left and
// clears it whatever the plugins answer. A failure is logged with the
// endpoint's GUID; false.
bool releaseLocalEndpointCryptoHandle(PRESParticipant *me, void **handle, const MIGRtpsGuid &guid,
                                      bool writer, bool finalStage, REDAWorker *worker);

// PRESParticipant_decode; category, when given, gets the kind of endpoint
// whose key the plugins decoded a submessage with (1 a reader, 2 a writer),
// 0 for a whole message or a failure; senderHandle, when given, gets the
// crypto handle of that remote endpoint the plugins' preprocess named (the
// writer's handle of a writer's submessage, the reader's of a reader's),
// NULL for a whole message or a failure.
int decode(PRESParticipant *me, int32_t *result, REDABuffer *encoded, int32_t wholeMessage,
           const uint32_t *sourcePrefix, REDAWorker *worker, int32_t *category,
           void **senderHandle = nullptr);

// Word 0 is the operation table; words 1 to 16 are pluginWords.
inline int32_t securityWordHalf(const PRESParticipantSecurityPlugins &plugins, int word,
                                bool second) {
    int32_t value = 0;
    std::memcpy(&value,
                reinterpret_cast<const char *>(&plugins.pluginWords[word - 1]) + (second ? 4 : 0),
                sizeof(value));
    return value;
}
inline void setSecurityWordHalf(PRESParticipantSecurityPlugins &plugins, int word, bool second,
                                int32_t value) {
    std::memcpy(reinterpret_cast<char *>(&plugins.pluginWords[word - 1]) + (second ? 4 : 0), &value,
                sizeof(value));
}
// The number of the latest local key revision (the second half of word
// 13), read and written atomically: writers read it from any thread.
inline uint32_t &latestKeyRevisionWord(PRESParticipant *me) {
    return *reinterpret_cast<uint32_t *>(
        reinterpret_cast<char *>(&me->securityPlugins.pluginWords[12]) + 4);
}
inline uint32_t latestKeyRevision(const PRESParticipant *me) {
    return pavo::loadAcquire(latestKeyRevisionWord(const_cast<PRESParticipant *>(me)));
}
inline uint32_t activeKeyRevision(const PRESParticipant *me) {
    return pavo::loadAcquire(me->activeKeyRevision);
}

// The local participant's words of the security record: the crypto,
// identity and permissions handles; word 4 holds the allow-unauthenticated
// switch and the participant security attributes bitmask, word 5 the plugin
// bitmask and the legacy pre-shared key flag, word 6 the switch that takes
// unsigned discovery updates; the attributes (words 4 and 5) go to the
// plugins by address.
inline void *localCryptoHandle(const PRESParticipant *me) {
    return me->securityPlugins.pluginWords[0];
}
inline void *localIdentityHandle(const PRESParticipant *me) {
    return me->securityPlugins.pluginWords[1];
}
inline void *localPermissionsHandle(const PRESParticipant *me) {
    return me->securityPlugins.pluginWords[2];
}
inline uint32_t localSecurityAttributesBitmask(const PRESParticipant *me) {
    return static_cast<uint32_t>(securityWordHalf(me->securityPlugins, 4, true));
}
inline uint32_t localSecurityAttributesPluginBitmask(const PRESParticipant *me) {
    return static_cast<uint32_t>(securityWordHalf(me->securityPlugins, 5, false));
}
inline const void *localSecurityAttributes(const PRESParticipant *me) {
    return &me->securityPlugins.pluginWords[3];
}
inline bool acceptsUnsignedDiscoveryUpdates(const PRESParticipant *me) {
    return securityWordHalf(me->securityPlugins, 6, false) != 0;
}
// The latest and the late-joiner key revision tokens samples (words 14, 15).
inline void *&keyRevisionTokensSample(PRESParticipant *me) {
    return me->securityPlugins.pluginWords[13];
}
inline void *&lateJoinerKeyRevisionTokensSample(PRESParticipant *me) {
    return me->securityPlugins.pluginWords[14];
}

// Typed slots of the remote participants' plugin calls; every handle or
// sample out-argument is written by the plugins.
using ValidateRemoteIdentityFnc =
    int (*)(PRESParticipant *me, void **identityHandle, void **handshakeHandle,
            void **authRequestMessage, void *handshakeMessage, const void *requestToken,
            void *localIdentityHandle, const PRESDataHolder *remoteIdentityToken,
            const uint32_t *remotePrefix, const REDABuffer *localDiscoveryData,
            const PRESRemoteParticipantVersionInfo *version, REDAWorker *worker);
using BeginHandshakeReplyFnc = int (*)(PRESParticipant *me, void **handshakeHandle,
                                       void *replyMessage, const void *message,
                                       void *identityHandle, void *localIdentityHandle,
                                       const MIGRtpsGuid *remoteGuid,
                                       const REDABuffer *localDiscoveryData, REDAWorker *worker);
using ProcessHandshakeFnc = int (*)(PRESParticipant *me, void *replyMessage, const void *message,
                                    void *handshakeHandle, const MIGRtpsGuid *remoteGuid,
                                    REDAWorker *worker);
using AuthorizeRemoteParticipantFnc = int (*)(PRESParticipant *me, void **permissionsHandle,
                                              void **sharedSecretHandle, void **cryptoHandle,
                                              void **cryptoTokensMessage, void *handshakeHandle,
                                              void *identityHandle, void *localPermissionsHandle,
                                              const PRESParticipantParameter *remoteData,
                                              void *localIdentityHandle, void *localCryptoHandle,
                                              const void *localSecurityAttributes, intptr_t zero,
                                              const uint32_t *remotePrefix, REDAWorker *worker);
using CheckRemoteParticipantFnc = int (*)(PRESParticipant *me, void *permissionsHandle,
                                          const uint32_t *remotePrefix,
                                          const void *localSecurityAttributes,
                                          const PRESParticipantParameter *remoteData,
                                          REDAWorker *worker);
using CheckTrustedStateFnc = int (*)(PRESParticipant *me, void *identityHandle,
                                     void *handshakeHandle, const PRESTrustedState *signatureState,
                                     REDAWorker *worker);
using VerifySignedDataFnc = int (*)(PRESParticipant *me, const REDABuffer *data,
                                    const REDABuffer *signature, void *identityHandle,
                                    REDAWorker *worker);
using SetRemoteTokensFnc = int (*)(PRESParticipant *me, void *handle, const void *message,
                                   REDAWorker *worker);
using SetRemoteParticipantCryptoTokensFnc = int (*)(PRESParticipant *me, void *remoteCryptoHandle,
                                                    void *localCryptoHandle, const void *message,
                                                    REDAWorker *worker);
using CreateLocalKeyRevisionFnc = int (*)(PRESParticipant *me, uint32_t *latestRevision,
                                          void **tokensSample, void **lateJoinerTokensSample,
                                          uint32_t count, void *localCryptoHandle,
                                          REDAWorker *worker);
using ActivateLocalKeyRevisionFnc = int (*)(PRESParticipant *me, void *localCryptoHandle,
                                            uint32_t revision, REDAWorker *worker);
using CheckLocalEndpointMatchFnc = int (*)(PRESParticipant *me, void *localPermissionsHandle,
                                           void *remotePermissionsHandle, int32_t kindCode,
                                           REDAWorker *worker);
using RegisterMatchedRemoteEndpointFnc = void *(*)(PRESParticipant *me, void *localCryptoHandle,
                                                   void *remoteParticipantCryptoHandle,
                                                   void *sharedSecretHandle, int32_t kindCode,
                                                   REDAWorker *worker);

// Through the plugins' log operation (slot 5) at a DDS Security level (3
// error, 4 warning, 6 informational); nothing without the slot.
void logThroughPlugins(PRESParticipant *me, int32_t level, const char *category,
                       const char *function, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// The product version the authentication plugin is told of: a
// compatibility-mode version text longer than four characters ("M.m.r")
// overrides the first three bytes; a part that does not read as a number
// up to 255 keeps its byte (logged, with prefix).
void parseCompatibilityVersion(const char *text, PRESProductVersion *version,
                               const uint32_t *prefix);

// The participant that sent a received security message into
// sourcePrefix: that of the sample info's publication handle when there is
// one, else that of the message identity. false (warned) when the message
// names another participant than that sender as its sender or token
// owner, or another than the local one as its destination.
bool acceptMessageClaims(const PRESParticipant *me, const PRESSampleInfo *info,
                         const PRESParticipantGenericMessage *message, const char *what,
                         uint32_t *sourcePrefix);

// Checks the identities of the removed remote identity list (prefix NULL:
// all, else that participant's) as the identity event does; true when one
// is no longer valid.
bool participantCheckRemovedIdentities(PRESParticipant *me, const uint32_t *prefix,
                                       REDAWorker *worker);
// Keeps the identity handle of a released authorized state in the removed
// remote identity list (an older one of the prefix is returned first); false
// when it is not kept (the caller returns it), triggering a key
// regeneration when the list is full.
bool participantKeepRemovedIdentity(PRESParticipant *me, const uint32_t *prefix, void *handle,
                                    const REDAWeakReference &record, REDAWorker *worker);

// The after-authorization steps of a caller that holds the participant's
// area, which the dispatch of received security messages does: all but
// telling discovery, here (1, or 0 with the reason, the failure logged);
// discovery is told by the event participantPostAuthorized posts. The
// discovery plugin manager's tables rank below the participant's area: it
// calls into the participant from inside them. The event enters the
// security message writers' group area first, as the receive thread does.
int participantAuthorizedInArea(PRESParticipant *me, int *failReason, const uint32_t *prefix,
                                const REDAWeakReference *record,
                                const PRESParticipantParameter *data, bool authenticated,
                                bool reauthenticated, REDAWorker *worker);
// false (logged) when the event could not be posted.
bool participantPostAuthorized(PRESParticipant *me, const uint32_t *prefix, bool noHandshake);
// The outcome of a handshake's (or, noHandshake, a request's) authorization.
void logAuthorized(int result, int failReason, const uint32_t *prefix, bool noHandshake);

// The slow-authentication warning on the participant's clock: one warning
// when the authentication that started at start took longer than the
// participant's finite logging time-out.
void participantCheckAuthenticationTime(const PRESParticipant *me, const MOXNtpTime &start,
                                        const uint32_t *prefix);

// Posts the identity event of a security record (prefix NULL: zeros) with
// the activity name given; the caller has checked that the identity event
// thread exists.
bool participantPostIdentityEvent(PRESParticipant *me, const REDAWeakReference &record,
                                  const uint32_t *prefix, int32_t cancel, const char *activity);

// The security channel's writer group area, entered before the
// participant's by the steps that write messages or assert endpoints with
// the participant's area held: the service's and the groups' areas rank
// below the participant's. Nothing is entered without a channel or area;
// ok() is false only when an entry failed.
class SecurityWriterAreaScope {
  public:
    SecurityWriterAreaScope(const PRESParticipant *me, REDAWorker *worker)
        : area_(worker, writerAreaOf(me)), needed_(writerAreaOf(me) != nullptr) {}
    bool ok() const { return !needed_ || area_.ok(); }

  private:
    static REDAExclusiveArea *writerAreaOf(const PRESParticipant *me) {
        const auto *channel = static_cast<const PRESSecurityChannel *>(me->securityChannel);
        return channel != nullptr ? channel->property.writerGroupEA : nullptr;
    }
    pavo::reda::ExclusiveAreaGuard area_;
    bool needed_;
};

// Puts back the category word it found, so nested scopes and callers that
// set other categories keep theirs.
class SecurityCategoryScope {
  public:
    explicit SecurityCategoryScope(REDAWorker *worker)
        : context_(worker != nullptr ? worker->activityContext : nullptr) {
        if (context_ != nullptr) {
            saved_ = context_->category;
            context_->category |= MOX_OSAPI_CONTEXT_CATEGORY_SECURITY;
        }
    }
    ~SecurityCategoryScope() {
        if (context_ != nullptr) {
            context_->category = saved_;
        }
    }
    SecurityCategoryScope(const SecurityCategoryScope &) = delete;
    SecurityCategoryScope &operator=(const SecurityCategoryScope &) = delete;

  private:
    MOXOsapiContext *context_;
    uint32_t saved_ = 0;
};

} // namespace pavo::pres::participant

#endif
