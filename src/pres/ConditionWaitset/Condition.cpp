// Conditions: the trigger value, the wait sets told of its changes, guard
// conditions and status conditions.
#include "ConditionWaitset/ConditionWaitsetImpl.h"
#include "pavo/atomic.hpp"
#include "reda/reda_worker.h"

using namespace pavo::pres::condition;

namespace {

// Keeps a condition's trigger value in step with the wait sets attached to it. A change happens
// under the condition's area: the value is swapped, then each attached wait set is called and
// enters its own area, so the condition's area comes first and the wait set's second. Status
// conditions build on this with a mask of active statuses that decides when the value is set and
// when it returns to 0. Condition and wait set point at one another through list nodes, so a
// condition has to be detached before its memory goes away.
PRESGuardCondition *guardOf(PRESCondition *condition) {
    static_assert(offsetof(PRESGuardCondition, parent) == 0);
    return reinterpret_cast<PRESGuardCondition *>(condition);
}

// Under the condition's area: the trigger value takes value (a pulse leaves
// it) and every attached wait set is told, *anyActive (when given) whether
// one of them had the condition active. Callers that hold the area already
// use it directly rather than enter it a second time.
void setTriggerValueEA(PRESCondition *condition, int *anyActive, int value, REDAWorker *worker) {
    bool changed = false;
    if (value == PRES_CONDITION_TRIGGER_SET) {
        // The exchange returns the old value, so changed is true just for a real 0 to 1 step;
        // setting a condition that is already set gives changed == false. The wait sets need this
        // to keep their count of triggered conditions right.
        changed = pavo::exchange(condition->triggerValue, 1) == 0;
    } else if (value == PRES_CONDITION_TRIGGER_RESET) {
        changed = pavo::exchange(condition->triggerValue, 0) != 0;
    }
    int any = 0;
    // The wait sets are told even when the value did not change, because a repeated set still
    // counts as an event for a waiting thread. The walk reads the next link after the call, so the
    // call must not unlink the node.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&condition->waitSetNodes); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        int active = 0;
        PRESWaitSet_trigger_action(waitSetNodeOf(n)->waitSet, &active, condition, value,
                                   changed ? 1 : 0, worker);
        any |= active;
    }
    if (anyActive != nullptr) {
        *anyActive = any;
    }
}

// Under the condition's area: statuses leave the active mask, and the
// condition resets once none is left.
int resetStatusesEA(PRESStatusCondition *condition, uint32_t statuses, REDAWorker *worker) {
    // With active statuses 0x6, a reset of 0x2 leaves 0x4 and the trigger value stays set; a later
    // reset of 0x4 leaves 0 and goes on to clear it.
    condition->activeStatuses &= ~statuses;
    if (condition->activeStatuses != 0) {
        return 1;
    }
    setTriggerValueEA(&condition->parent, nullptr, PRES_CONDITION_TRIGGER_RESET, worker);
    return 1;
}

// Under the condition's area.
int triggerStatusesEA(PRESStatusCondition *condition, uint32_t statuses, int pulse,
                      REDAWorker *worker) {
    // A status change that touches no enabled status is not an error: it returns 1 and leaves the
    // value and the masks alone.
    if ((statuses & condition->enabledStatuses) == 0) {
        return 1;
    }
    // A pulse wakes present waiters without entering activeStatuses, so no later reset is needed
    // to undo it.
    if (pulse) {
        int anyActive = 0;
        setTriggerValueEA(&condition->parent, &anyActive, PRES_CONDITION_TRIGGER_PULSE, worker);
        if (!anyActive) {
            pavo::storeRelease(condition->parent.triggerValue, 0);
        }
        return 1;
    }
    setTriggerValueEA(&condition->parent, nullptr, PRES_CONDITION_TRIGGER_SET, worker);
    condition->activeStatuses |= statuses;
    return 1;
}

// The worker holds the area already (a reader's status condition is bound
// to the area a reception or a take holds): entering it again would only
// count. Only this thread ever stores this worker as the owner.
bool heldBy(const REDAExclusiveArea *area, const REDAWorker *worker) {
    return area != nullptr && worker != nullptr && pavo::loadRelaxed(area->owner) == worker;
}

} // namespace

extern "C" {

int PRESCondition_initialize(struct PRESCondition *condition, void *userObject,
                             int isIndexCondition, struct REDAExclusiveArea *exclusiveArea) {
    if (condition == nullptr) {
        return 0;
    }
    // The release store pairs with the acquire load in PRESCondition_get_trigger_value, which
    // reads the value without entering the area.
    pavo::storeRelease(condition->triggerValue, 0);
    condition->isIndexCondition = isIndexCondition;
    REDAInlineList_initialize(&condition->waitSetNodes);
    condition->conditionReserved = nullptr;
    condition->exclusiveArea = exclusiveArea;
    condition->userObject = userObject;
    return 1;
}

int PRESCondition_get_trigger_value(const struct PRESCondition *condition) {
    return pavo::loadAcquire(condition->triggerValue);
}

int PRESCondition_is_index_condition(const struct PRESCondition *condition) {
    return condition->isIndexCondition;
}

int PRESCondition_get_waitlist_size(const struct PRESCondition *condition) {
    return REDAInlineList_getSize(&condition->waitSetNodes);
}

void *PRESCondition_getUserObject(const struct PRESCondition *condition) {
    return condition->userObject;
}

void PRESCondition_setUserObject(struct PRESCondition *condition, void *userObject) {
    condition->userObject = userObject;
}

// Unlike the guard objects used elsewhere here, this leaves the area held on return, so a
// PRES_RETURN_OK must be paired with PRESCondition_leaveEa on each path out. After an error there
// is nothing to leave.
int PRESCondition_enterEa(struct PRESCondition *condition, struct REDAWorker *worker) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, condition->exclusiveArea)) {
        SemaphoreReport::takeFailed();
        return PRES_RETURN_ERROR;
    }
    return PRES_RETURN_OK;
}

int PRESCondition_leaveEa(struct PRESCondition *condition, struct REDAWorker *worker) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, condition->exclusiveArea)) {
        SemaphoreReport::giveFailed();
        return PRES_RETURN_ERROR;
    }
    return PRES_RETURN_OK;
}

// The caller holds the condition's area, since the list is changed without entering it here. The
// list is not searched first: a wait set added twice gets two nodes, and one
// PRESCondition_removeWaitset call takes out one of them. This is half of an attach;
// PRESWaitSet_add_condition makes the matching node on the other side.
int PRESCondition_addWaitset(struct PRESCondition *condition, struct PRESWaitSet *waitSet,
                             struct REDAWorker *) {
    auto *node = allocateNamed<PRESWaitSetNode>("struct WaitSetNode");
    if (node == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "waitset");
        return PRES_RETURN_OUT_OF_RESOURCES;
    }
    node->waitSet = waitSet;
    REDAInlineList_addNodeToFrontEA(&condition->waitSetNodes, &node->node);
    return PRES_RETURN_OK;
}

int PRESCondition_removeWaitset(struct PRESCondition *condition, struct PRESWaitSet *waitSet,
                                struct REDAWorker *) {
    // Returning straight after the free matters, as the loop step would otherwise read the next
    // link out of freed memory.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&condition->waitSetNodes); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESWaitSetNode *node = waitSetNodeOf(n);
        if (node->waitSet == waitSet) {
            REDAInlineList_removeNodeEA(&condition->waitSetNodes, n);
            MOXOsapiHeap_freeStructure(node);
            return PRES_RETURN_OK;
        }
    }
    // A missing wait set is logged as a warning and reported by its own code, so
    // PRESWaitSet_detach_condition can tell the caller that the two were not attached.
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "waitset");
    return PRES_RETURN_CONDITION_NOT_ATTACHED;
}

// Unlinks the condition from the wait sets it is attached to, under its own area so that no
// trigger walks the list meanwhile. Guard and status conditions both go through here at the end of
// their life.
int PRESCondition_detach(struct PRESCondition *condition, struct REDAWorker *worker) {
    Area area(worker, condition->exclusiveArea);
    if (!area) {
        return 0;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&condition->waitSetNodes);
    while (n != nullptr) {
        // The next link is read before the node is freed below.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        PRESWaitSetNode *node = waitSetNodeOf(n);
        // The wait set drops its node first, which also corrects its triggered and woken counts.
        // This enters the wait set's area inside the condition's, the same order a trigger uses.
        PRESWaitSet_remove_condition(node->waitSet, condition, worker);
        REDAInlineList_removeNodeEA(&condition->waitSetNodes, n);
        MOXOsapiHeap_freeStructure(node);
        n = next;
    }
    return area.release() ? 1 : 0;
}

// Returns 1 or 0 rather than a PRES_RETURN code. If the area cannot be entered, *anyActive is left
// as the caller had it.
int PRESCondition_set_trigger_value(struct PRESCondition *condition, int *anyActive, int value,
                                    struct REDAWorker *worker) {
    Area area(worker, condition->exclusiveArea);
    if (!area) {
        return 0;
    }
    setTriggerValueEA(condition, anyActive, value, worker);
    return area.release() ? 1 : 0;
}

struct PRESGuardCondition *PRESGuardCondition_new(void *userObject,
                                                  struct REDAExclusiveArea *exclusiveArea,
                                                  struct REDAWorker *) {
    PRESGuardCondition *condition = nullptr;
    MOXOsapiHeap_allocateStructure(&condition, struct PRESGuardCondition);
    if (condition == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "guard condition");
        return nullptr;
    }
    // The result can be ignored: initialization returns 0 just for a null condition, which was
    // ruled out above.
    PRESCondition_initialize(&condition->parent, userObject, 0, exclusiveArea);
    return condition;
}

int PRESGuardCondition_set_trigger_value(struct PRESGuardCondition *condition, int value,
                                         struct REDAWorker *worker) {
    // A guard condition is either set or reset, with no pulse: a value of 5 sets it just as 1
    // does.
    return PRESCondition_set_trigger_value(
        &condition->parent, nullptr,
        value != 0 ? PRES_CONDITION_TRIGGER_SET : PRES_CONDITION_TRIGGER_RESET, worker);
}

int PRESGuardCondition_delete(struct PRESGuardCondition *condition, struct REDAWorker *worker) {
    // Detaching comes first so that no wait set keeps a node pointing at freed memory. If it
    // fails, the condition is not freed and 0 is returned.
    if (!PRESCondition_detach(&condition->parent, worker)) {
        return 0;
    }
    MOXOsapiHeap_freeStructure(guardOf(&condition->parent));
    return 1;
}

int PRESStatusCondition_initialize(struct PRESStatusCondition *condition,
                                   struct REDAExclusiveArea *exclusiveArea, struct REDAWorker *) {
    // A status condition starts with a null user object; PRESStatusCondition_setUserObject fills
    // it in later.
    const int result = PRESCondition_initialize(&condition->parent, nullptr, 0, exclusiveArea);
    condition->enabledStatuses = PRES_STATUS_CONDITION_DEFAULT_ENABLED_STATUSES;
    condition->activeStatuses = 0;
    return result;
}

uint32_t PRESStatusCondition_get_enabled_statuses(const struct PRESStatusCondition *condition) {
    return condition->enabledStatuses;
}

void PRESStatusCondition_setUserObject(struct PRESStatusCondition *condition, void *userObject) {
    condition->parent.userObject = userObject;
}

int PRESStatusCondition_set_enabled_statuses(struct PRESStatusCondition *condition, uint32_t mask,
                                             uint32_t currentStatuses, struct REDAWorker *worker) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, condition->parent.exclusiveArea)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "Condition EA");
        return PRES_RETURN_ERROR;
    }
    const uint32_t old = condition->enabledStatuses;
    // The new mask has to be stored before triggerStatusesEA runs, because that call tests the
    // statuses against enabledStatuses and would drop the newly enabled ones.
    condition->enabledStatuses = mask;
    // Just the bits that changed and are currently raised matter. With old 0x3, mask 0x6 and
    // current 0x7, disabled is 0x1 and enabled is 0x4; bit 0x2 is in both masks and is left alone.
    const uint32_t disabled = old & ~mask & currentStatuses;
    const uint32_t enabled = mask & ~old & currentStatuses;
    int ok = 1;
    if (disabled != 0) {
        ok = resetStatusesEA(condition, disabled, worker);
    }
    if (ok && enabled != 0) {
        ok = triggerStatusesEA(condition, enabled, 0, worker);
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, condition->parent.exclusiveArea)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Condition EA");
        return PRES_RETURN_ERROR;
    }
    return ok ? PRES_RETURN_OK : PRES_RETURN_ERROR;
}

// The masks change under the condition's area, so that entities that trigger
// and reset from several threads keep them whole; the trigger value's own
// calls enter the same area again.
int PRESStatusCondition_trigger(struct PRESStatusCondition *condition, uint32_t statuses, int pulse,
                                struct REDAWorker *worker) {
    if (heldBy(condition->parent.exclusiveArea, worker)) {
        // The area is not left on this path, because it belongs to the caller that entered it.
        return triggerStatusesEA(condition, statuses, pulse, worker);
    }
    Area area(worker, condition->parent.exclusiveArea);
    if (!area) {
        return 0;
    }
    const int ok = triggerStatusesEA(condition, statuses, pulse, worker);
    // A failure to leave the area overrides the result, although the masks and the trigger value
    // have already changed.
    return area.release() ? ok : 0;
}

int PRESStatusCondition_reset_trigger(struct PRESStatusCondition *condition, uint32_t statuses,
                                      struct REDAWorker *worker) {
    Area area(worker, condition->parent.exclusiveArea);
    if (!area) {
        return 0;
    }
    const int ok = resetStatusesEA(condition, statuses, worker);
    return area.release() ? ok : 0;
}

int PRESStatusCondition_finalize(struct PRESStatusCondition *condition, struct REDAWorker *worker) {
    // Detaches without freeing: the structure's storage stays with its owner. The area must still
    // exist, since the detach enters it.
    return PRESCondition_detach(&condition->parent, worker);
}

} // extern "C"
