// osapi/activityScope.hpp: an entity and an activity on a log activity
// context for the lifetime of a scope, so that every return pops both.
#ifndef osapi_activityScope_hpp
#define osapi_activityScope_hpp
#include <cstdint>

#include "osapi/osapi_context.h"

namespace pavo::osapi {

// Pushes the entity of a GUID of four words ("%g", or "%g{Domain=%d}" when
// a domain id is given) and then the activity: format with one text
// parameter, or a plain activity when the parameter is null. The records
// live in the scope; a null context is no context.
class ActivityScope {
  public:
    ActivityScope(MOXOsapiContext *context, const uint32_t (&guid)[4], const char *format,
                  const char *parameter = nullptr, const int32_t *domainId = nullptr)
        : context_(context) {
        if (context_ == nullptr) {
            return;
        }
        for (int i = 0; i < 4; ++i) {
            guid_[i] = guid[i];
        }
        // Widened as the renderer reads them: the GUID's address, the domain id.
        const char *const entity = domainId != nullptr ? "%g{Domain=%d}" : "%g";
        int count = 0;
        (void)MOXOsapiActivityContext_getParamList(guidParams_, &count, 2, entity,
                                                   static_cast<void *>(guid_),
                                                   domainId != nullptr ? *domainId : 0);
        activityParams_[0] = const_cast<char *>(parameter);
        entity_ = {MOX_OSAPI_ACTIVITY_KIND_ENTITY, entity, guidParams_};
        activity_ =
            parameter != nullptr
                ? MOXOsapiActivityContextRecord{MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS,
                                                format, activityParams_}
                : MOXOsapiActivityContextRecord{MOX_OSAPI_ACTIVITY_KIND_ACTIVITY, format, nullptr};
        MOXOsapiContext_push(context_, &entity_);
        MOXOsapiContext_push(context_, &activity_);
    }
    ~ActivityScope() { MOXOsapiContext_pop(context_, 2); }
    ActivityScope(const ActivityScope &) = delete;
    ActivityScope &operator=(const ActivityScope &) = delete;
    ActivityScope(ActivityScope &&) = delete;
    ActivityScope &operator=(ActivityScope &&) = delete;

  private:
    MOXOsapiContext *context_;
    uint32_t guid_[4] = {};
    void *guidParams_[2] = {};
    void *activityParams_[1] = {};
    MOXOsapiActivityContextRecord entity_{};
    MOXOsapiActivityContextRecord activity_{};
};

} // namespace pavo::osapi

#endif
