// Helpers shared by the job dispatcher's sources (private to the module).
#ifndef JobDispatcherImpl_h
#define JobDispatcherImpl_h
#include "event/event_jobDispatcher.h"
#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_skiplist.h"

#include <cstdint>

namespace pavo::event::jd {

constexpr int kSubmodule = MOX_EVENT_SUBMODULE_MASK_JOB_DISPATCHER;

#define JDLog_exception(message, ...)                                                              \
    MOXEventLog_exception(MOX_EVENT_SUBMODULE_MASK_JOB_DISPATCHER, message, ##__VA_ARGS__)
#define JDLog_warn(message, ...)                                                                   \
    MOXEventLog_warn(MOX_EVENT_SUBMODULE_MASK_JOB_DISPATCHER, message, ##__VA_ARGS__)
#define JDLog_local(message, ...)                                                                  \
    MOXEventLog_local(MOX_EVENT_SUBMODULE_MASK_JOB_DISPATCHER, message, ##__VA_ARGS__)
#define JDLog_debug(message, ...)                                                                  \
    MOXEventLog_debug(MOX_EVENT_SUBMODULE_MASK_JOB_DISPATCHER, message, ##__VA_ARGS__)
#define JDLog_fail(text) JDLog_exception(&MOX_LOG_ANY_FAILURE_s, text)

// A plain mutex taken for the scope; ok() says whether the take succeeded.
class Lock {
  public:
    // A NULL mutex takes nothing (the caller already holds it).
    explicit Lock(MOXOsapiSemaphore *mutex) : mutex_(mutex) {
        held_ = mutex_ != nullptr &&
                MOXOsapiSemaphore_take(mutex_, nullptr) == MOX_OSAPI_SEMAPHORE_STATUS_OK;
    }
    ~Lock() { release(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    bool ok() const { return held_; }
    void release() {
        if (held_) {
            held_ = false;
            if (MOXOsapiSemaphore_give(mutex_) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
                JDLog_exception(&MOX_LOG_MUTEX_GIVE_FAILURE);
            }
        }
    }

  private:
    MOXOsapiSemaphore *mutex_;
    bool held_ = false;
};

inline bool take(MOXOsapiSemaphore *mutex) {
    return MOXOsapiSemaphore_take(mutex, nullptr) == MOX_OSAPI_SEMAPHORE_STATUS_OK;
}
inline void give(MOXOsapiSemaphore *mutex) {
    if (MOXOsapiSemaphore_give(mutex) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        JDLog_exception(&MOX_LOG_MUTEX_GIVE_FAILURE);
    }
}

template <typename T> T *firstOf(const REDASkiplist *list) {
    REDASkiplistNode *node = list->head->forward[0];
    return node != nullptr ? static_cast<T *>(node->userData) : nullptr;
}

// Unlinks the node of record from list and frees the node; false when absent.
inline bool removeFromSkiplist(REDASkiplist *list, const void *record) {
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(list, record);
    if (node == nullptr) {
        return false;
    }
    REDASkiplist_deleteNode(list, node);
    return true;
}

// The first 32-bit word of a 12-byte priority, or -1 without one.
int priorityWord(const void *priority);

inline int32_t saturate(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

// Cost units of t whole tokens of bytesPerToken, saturated.
inline int32_t tokensToCost(int64_t tokens, int32_t bytesPerToken) {
    return saturate(tokens * bytesPerToken);
}

// Cancels one scheduled instance of its agent; group mutex held. The instance
// is unlinked and returned; the job is not destroyed here.
void cancelScheduledJobGroupEA(MOXEventJobDispatcher *self, MOXEventJobDispatcherScheduledJob *sj);

// Takes the agent off its thread's ready list; thread mutex held.
inline void unqueueAgentEA(MOXEventJobDispatcherAgent *agent) {
    if (agent->node.list != nullptr) {
        REDAInlineList_removeNodeEA(agent->node.list, &agent->node);
    }
}

// Groups and token buckets are shared by attribute: the record whose attribute
// compares equal (a NULL attribute stands for all zeros) gains a reference.
// Dispatcher mutex held; the records start with their list node.
template <typename Record>
Record *shareByAttributeEA(REDAInlineList *list, MOXEventJobDispatcherCompareFunction compare,
                           const void *attribute) {
    if (compare == nullptr) {
        return nullptr;
    }
    static const unsigned char zero[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
    const void *key = attribute != nullptr ? attribute : zero;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr; n = n->next) {
        auto *record = reinterpret_cast<Record *>(n);
        if (compare(record->attribute, key) == 0) {
            ++record->refCount;
            return record;
        }
    }
    return nullptr;
}

} // namespace pavo::event::jd

#endif
