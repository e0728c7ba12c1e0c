// osapi/activityScope.hpp: records on a log activity context for the
// lifetime of a scope, so that every return pops what the scope pushed.
#ifndef osapi_activityScope_hpp
#define osapi_activityScope_hpp
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "osapi/osapi_context.h"

namespace pavo::osapi {

// Records pushed through the scope are popped when it ends; the records must
// outlive it. A null context is no context.
class ContextScope {
  public:
    explicit ContextScope(MOXOsapiContext *context) : context_(context) {}
    ContextScope(MOXOsapiContext *context, const MOXOsapiActivityContextRecord *record)
        : context_(context) {
        push(record);
    }
    ~ContextScope() {
        if (pushed_ > 0) {
            MOXOsapiContext_pop(context_, pushed_);
        }
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;
    ContextScope(ContextScope &&) = delete;
    ContextScope &operator=(ContextScope &&) = delete;

    MOXOsapiContext *context() const { return context_; }
    void push(const MOXOsapiActivityContextRecord *record) {
        if (context_ != nullptr) {
            MOXOsapiContext_push(context_, record);
            ++pushed_;
        }
    }

  private:
    MOXOsapiContext *context_;
    uint32_t pushed_ = 0;
};

// An entity and an activity, or an activity alone, for the scope. The
// entity is a GUID of four words ("%g", or "%g{Domain=%d}" when a domain id
// is given); the activity is a format with its parameters (a plain activity
// when it has none). The records live in the scope.
class ActivityScope : public ContextScope {
  public:
    static constexpr int kMaxParams = 4;

    // The activity's one text parameter, or a plain activity when it is null.
    ActivityScope(MOXOsapiContext *context, const uint32_t (&guid)[4], const char *format,
                  const char *parameter = nullptr, const int32_t *domainId = nullptr)
        : ContextScope(context) {
        if (this->context() == nullptr) {
            return;
        }
        pushEntity(guid, domainId);
        activityParams_[0] = const_cast<char *>(parameter);
        activity_ =
            parameter != nullptr
                ? MOXOsapiActivityContextRecord{MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS,
                                                format, activityParams_}
                : MOXOsapiActivityContextRecord{MOX_OSAPI_ACTIVITY_KIND_ACTIVITY, format, nullptr};
        push(&activity_);
    }
    // The activity's parameters widened as the format reads them (%s and %g
    // take pointers, %d an int).
    template <class... Args>
    ActivityScope(MOXOsapiContext *context, const uint32_t (&guid)[4], const char *format,
                  const Args &...args) requires(sizeof...(Args) >= 2 &&
                                                sizeof...(Args) <= kMaxParams)
        : ContextScope(context) {
        if (this->context() == nullptr) {
            return;
        }
        pushEntity(guid, nullptr);
        int count = 0;
        (void)MOXOsapiActivityContext_getParamList(
            activityParams_, &count, static_cast<int>(sizeof...(Args)), format, args...);
        activity_ = {MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS, format, activityParams_};
        push(&activity_);
    }
    // Nothing recorded until pushActivity: for a caller that builds the
    // activity's parameters only when the thread has a context.
    explicit ActivityScope(MOXOsapiContext *context) : ContextScope(context) {}
    // An activity alone, its parameters given as the renderer reads them.
    ActivityScope(MOXOsapiContext *context, const char *format,
                  std::initializer_list<void *> params)
        : ContextScope(context) {
        if (this->context() == nullptr || params.size() > kMaxParams) {
            return;
        }
        pushActivity(format, params);
    }
    // An entity with its domain id ("%g{Domain=%d}") and an activity whose
    // parameters are given as the renderer reads them: the form for hot
    // paths, which parses no format.
    ActivityScope(MOXOsapiContext *context, const uint32_t (&guid)[4], int32_t domainId,
                  const char *format, std::initializer_list<void *> params)
        : ContextScope(context) {
        if (this->context() == nullptr || params.size() > kMaxParams) {
            return;
        }
        pushEntity(guid, &domainId);
        pushActivity(format, params);
    }

    // Records an activity (at most kMaxParams parameters, given as the
    // renderer reads them); nothing without a context.
    void pushActivity(const char *format, std::initializer_list<void *> params) {
        if (this->context() == nullptr || params.size() > kMaxParams) {
            return;
        }
        int i = 0;
        for (void *param : params) {
            activityParams_[i++] = param;
        }
        activity_ = {MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS, format, activityParams_};
        push(&activity_);
    }

  private:
    void pushEntity(const uint32_t (&guid)[4], const int32_t *domainId) {
        for (int i = 0; i < 4; ++i) {
            guid_[i] = guid[i];
        }
        // Widened as the renderer reads them: the GUID's address, the domain id.
        const char *const entity = domainId != nullptr ? "%g{Domain=%d}" : "%g";
        guidParams_[0] = static_cast<void *>(guid_);
        const intptr_t widened = domainId != nullptr ? *domainId : 0;
        std::memcpy(&guidParams_[1], &widened, sizeof(widened));
        entity_ = {MOX_OSAPI_ACTIVITY_KIND_ENTITY, entity, guidParams_};
        push(&entity_);
    }

    // Written before the record that names them is pushed: a scope on a
    // thread without a context leaves them untouched.
    uint32_t guid_[4];
    void *guidParams_[2];
    void *activityParams_[kMaxParams];
    MOXOsapiActivityContextRecord entity_;
    MOXOsapiActivityContextRecord activity_;
};

} // namespace pavo::osapi

#endif
