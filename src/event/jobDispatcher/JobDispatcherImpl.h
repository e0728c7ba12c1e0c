// Helpers shared by the job dispatcher's sources (private to the module).
#ifndef JobDispatcherImpl_h
#define JobDispatcherImpl_h
#include "event/event_jobDispatcher.h"
#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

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

// The dispatcher's mutexes: a failed give is logged here; a failed take is
// logged by the caller, which names the area it was entering.
struct GiveReport {
    static void takeFailed() {}
    static void giveFailed() { JDLog_exception(&MOX_LOG_MUTEX_GIVE_FAILURE); }
};
// A mutex taken for the scope; ok() says whether the take succeeded.
// Lock::unlessHeld(m, held) takes nothing when the caller holds it already.
using Lock = pavo::osapi::SemaphoreGuard<GiveReport>;

// The mutexes of a list of records (a bucket or thread list: each record
// starts with its list node and has a mutex), in list order; for taking
// them all through a pavo::osapi::SemaphoreSequenceGuard.
template <typename Record> class MutexesOf {
  public:
    class Iterator {
      public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = MOXOsapiSemaphore *;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = MOXOsapiSemaphore *;

        Iterator() = default;
        Iterator(const REDAInlineList *list, REDAInlineListNode *node) : list_(list), node_(node) {}
        MOXOsapiSemaphore *operator*() const { return reinterpret_cast<Record *>(node_)->mutex; }
        Iterator &operator++() {
            node_ = node_->next;
            return *this;
        }
        // From the end, the last record.
        Iterator &operator--() {
            node_ = node_ != nullptr ? node_->prev : REDAInlineList_getLast(list_);
            return *this;
        }
        bool operator==(const Iterator &other) const { return node_ == other.node_; }

      private:
        const REDAInlineList *list_ = nullptr;
        REDAInlineListNode *node_ = nullptr;
    };

    explicit MutexesOf(const REDAInlineList &list) : list_(&list) {}
    Iterator begin() const { return Iterator(list_, REDAInlineList_getFirst(list_)); }
    Iterator end() const { return Iterator(list_, nullptr); }

  private:
    const REDAInlineList *list_;
};

// Every mutex of a list of records held for the scope, taken in list order
// (stopping at the first that fails: ok() is false) and given in reverse.
template <typename Record>
using AllLocks =
    pavo::osapi::SemaphoreSequenceGuard<typename MutexesOf<Record>::Iterator, GiveReport>;

template <typename Record> AllLocks<Record> lockAll(const REDAInlineList &list) {
    const MutexesOf<Record> mutexes(list);
    return AllLocks<Record>(mutexes.begin(), mutexes.end());
}

template <typename T> T *firstOf(const REDASkiplist *list) {
    REDASkiplistNode *node = list->head->forward[0];
    return node != nullptr ? static_cast<T *>(node->userData) : nullptr;
}

// Unlinks the node of record from list and frees the node; false when absent.
// The first node (where finished jobs are taken from) needs no search.
inline bool removeFromSkiplist(REDASkiplist *list, const void *record) {
    REDASkiplistNode *first = list->head->forward[0];
    REDASkiplistNode *node = first != nullptr && first->userData == record
                                 ? REDASkiplist_removeFirstNodeEA(list)
                                 : REDASkiplist_removeNodeEA(list, record);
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
