// What the participant's security sources share: the 32-bit halves of the
// security record's words, and the security log category on the worker's
// activity context for the lifetime of a scope (private to the module).
#ifndef ParticipantSecurityI_h
#define ParticipantSecurityI_h
#include <cstdint>
#include <cstring>

#include "osapi/osapi_context.h"
#include "pres/pres_participant.h"
#include "reda/reda_worker.h"

namespace pres::participant {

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
// The number of the latest local key revision.
inline uint32_t latestKeyRevision(const PRESParticipant *me) {
    return static_cast<uint32_t>(securityWordHalf(me->securityPlugins, 13, true));
}

// Posts the identity event of a security record (prefix NULL: zeros) with
// the activity name given; the caller has checked that the identity event
// thread exists.
bool participantPostIdentityEvent(PRESParticipant *me, const REDAWeakReference &record,
                                  const uint32_t *prefix, int32_t cancel, const char *activity);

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

} // namespace pres::participant

#endif
