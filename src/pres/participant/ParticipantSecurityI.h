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
