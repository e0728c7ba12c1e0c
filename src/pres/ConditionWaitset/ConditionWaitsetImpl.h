// Helpers shared by the conditions and the wait sets (private to them).
#ifndef ConditionWaitsetImpl_h
#define ConditionWaitsetImpl_h
#include <cstddef>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_common.h"
#include "pres/pres_condition.h"
#include "reda/guards.hpp"
#include "reda/reda_log.h"

namespace pavo::pres::condition {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_COMMON;

// Failures of the areas of the condition and wait-set operations that report
// them as semaphore failures.
struct SemaphoreReport {
    static void takeFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE); }
    static void giveFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE); }
};
using Area = pavo::reda::BasicExclusiveAreaGuard<SemaphoreReport>;

// Failures named after the area, as the wait and the attach, detach and
// mask operations report them.
template <const char *Name> struct NamedAreaReport {
    static void takeFailed() {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s, Name);
    }
    static void giveFailed() {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s, Name);
    }
};
inline constexpr char kWaitSetEa[] = "WaitSet EA";
inline constexpr char kConditionEa[] = "condition EA";
using WaitSetArea = pavo::reda::BasicExclusiveAreaGuard<NamedAreaReport<kWaitSetEa>>;
using ConditionArea = pavo::reda::BasicExclusiveAreaGuard<NamedAreaReport<kConditionEa>>;

// A zeroed structure from the tracked heap under the given type name.
template <class T> T *allocateNamed(const char *typeName) {
    void *p = nullptr;
    MOXOsapiHeap_reallocateMemoryInternal(&p, sizeof(T), -1, 0, 0, "MOXOsapiHeap_allocateStructure",
                                          MOX_OSAPI_HEAP_KIND_STRUCTURE, typeName);
    return static_cast<T *>(p);
}

inline PRESWaitSetNode *waitSetNodeOf(REDAInlineListNode *node) {
    static_assert(offsetof(PRESWaitSetNode, node) == 0);
    return reinterpret_cast<PRESWaitSetNode *>(node);
}
inline PRESConditionNode *conditionNodeOf(REDAInlineListNode *node) {
    static_assert(offsetof(PRESConditionNode, node) == 0);
    return reinterpret_cast<PRESConditionNode *>(node);
}

} // namespace pavo::pres::condition

#endif
