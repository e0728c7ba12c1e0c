// Wait sets: counting the events of attached conditions, waking the one
// waiting thread (at once, after a number of events or a delay after the
// first), and walking the conditions that woke it.
#include "ConditionWaitset/ConditionWaitsetImpl.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"

using namespace pavo::pres::condition;

namespace {

// wokenCount is also read by the sleeping thread outside the area.
void addWokenEA(PRESWaitSet *ws, int32_t delta) {
    // A separate load and store is enough because writers hold the area and cannot interleave; the
    // atomic access is there for the sleeping reader.
    pavo::storeRelaxed(ws->wokenCount, pavo::loadRelaxed(ws->wokenCount) + delta);
}
void setWokenEA(PRESWaitSet *ws, int32_t value) {
    pavo::storeRelaxed(ws->wokenCount, value);
}

// The search is linear and returns null for a condition that is not attached. The result is good
// just while the area stays held, since a detach frees the node.
PRESConditionNode *findNodeEA(PRESWaitSet *ws, const PRESCondition *condition) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&ws->conditionNodes); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (conditionNodeOf(n)->condition == condition) {
            return conditionNodeOf(n);
        }
    }
    return nullptr;
}

// The semaphore is given only to a thread that sleeps and wants it.
void countEventEA(PRESWaitSet *ws) {
    ++ws->eventCount;
    // With maxEventCount 3, the first two events raise the count and the third gives the
    // semaphore. With 0 or 1, the first event gives it.
    if (ws->eventCount >= ws->maxEventCount && ws->waiting && ws->wakeupPending) {
        // Clearing the flag before the give limits a wait to one give, however many events follow.
        // PRESWaitSet_wait later reads the cleared flag as the sign that a give took place.
        ws->wakeupPending = 0;
        if (MOXOsapiSemaphore_give(ws->semaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        }
    }
}

void reportEA(PRESWaitSet *ws, PRESConditionNode *node) {
    // The reported flag keeps wokenCount a count of conditions, not of events: a condition
    // triggered three times during one wait adds 1.
    if (ws->waiting && !node->reported) {
        node->reported = 1;
        addWokenEA(ws, 1);
    }
}

void clearReportedEA(PRESWaitSet *ws) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&ws->conditionNodes); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        conditionNodeOf(n)->reported = 0;
    }
    setWokenEA(ws, 0);
}

int takeSemaphore(PRESWaitSet *ws, const MOXNtpTime *timeout) {
    switch (MOXOsapiSemaphore_take(ws->semaphore, timeout)) {
    case MOX_OSAPI_SEMAPHORE_STATUS_OK:
        return PRES_RETURN_OK;
    case MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT:
        return PRES_RETURN_TIMEOUT;
    default:
        return PRES_RETURN_ERROR;
    }
}

// The sleep of a wait: one take, or slices of maxEventDelay so that a
// reported condition ends the sleep once it has waited that long for more
// events. A zero delay would never advance the elapsed time, so it sleeps
// in one take as well.
int sleepFor(PRESWaitSet *ws, const MOXNtpTime *timeout, int32_t maxEventCount,
             const MOXNtpTime &maxEventDelay) {
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    if (maxEventCount <= 1 || MOXNtpTime_compare(maxEventDelay, zero) <= 0) {
        return takeSemaphore(ws, timeout);
    }
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    // No timeout means no limit, and the loop then ends by a give, a reported condition or a
    // semaphore error.
    const MOXNtpTime limit = timeout != nullptr ? *timeout : infinite;
    MOXNtpTime elapsed = zero;
    for (;;) {
        MOXNtpTime remaining = infinite;
        if (!MOXNtpTime_isInfinite(limit)) {
            // With a limit of 5 s and a delay of 2 s the slices are 2, 2 and 1 s. After the third,
            // elapsed becomes 6 s, which is past the limit, so the overshoot does no harm and the
            // sleep times out.
            MOXNtpTime_subtract(remaining, limit, elapsed);
        }
        const MOXNtpTime slice =
            MOXNtpTime_compare(remaining, maxEventDelay) < 0 ? remaining : maxEventDelay;
        const int result = takeSemaphore(ws, &slice);
        if (result != PRES_RETURN_TIMEOUT) {
            return result;
        }
        // Some condition was reported but too few events came for a give. Slices run from the
        // start of the sleep, so with a 2 s delay an event at 3 s ends the sleep at 4 s.
        if (pavo::loadRelaxed(ws->wokenCount) != 0) {
            return PRES_RETURN_OK;
        }
        MOXNtpTime_add(elapsed, elapsed, maxEventDelay);
        if (MOXNtpTime_compare(elapsed, limit) >= 0) {
            return PRES_RETURN_TIMEOUT;
        }
    }
}

} // namespace

extern "C" {

struct PRESWaitSet *PRESWaitSet_new_ex(int32_t maxEventCount,
                                       const struct MOXNtpTime *maxEventDelay,
                                       struct REDAExclusiveArea *exclusiveArea,
                                       struct REDAWorker *) {
    pavo::osapi::OwnedStructure<PRESWaitSet> ws;
    MOXOsapiHeap_allocateStructure(ws.out(), struct PRESWaitSet);
    if (!ws) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "waitset");
        return nullptr;
    }
    // A binary semaphore remembers a give made before the take. That closes the gap in
    // PRESWaitSet_wait between leaving the area and starting to sleep.
    ws->semaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (ws->semaphore == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "waitset semaphore");
        return nullptr;
    }
    REDAInlineList_initialize(&ws->conditionNodes);
    ws->enabled = 1;
    ws->exclusiveArea = exclusiveArea;
    ws->maxEventCount = maxEventCount;
    if (maxEventCount > 0 && maxEventDelay != nullptr) {
        ws->maxEventDelay = *maxEventDelay;
    }
    return ws.release();
}

struct PRESWaitSet *PRESWaitSet_new(struct REDAExclusiveArea *exclusiveArea,
                                    struct REDAWorker *worker) {
    // An event count of 0 makes the first event wake the waiter, and the sleep is a single take
    // with no delay slices.
    return PRESWaitSet_new_ex(0, nullptr, exclusiveArea, worker);
}

int PRESWaitSet_delete(struct PRESWaitSet *waitSet, struct REDAWorker *worker) {
    {
        Area area(worker, waitSet->exclusiveArea);
        if (!area) {
            return 0;
        }
        // waiting stays set from a successful wait until PRESWaitSet_end_wait, so this also
        // refuses while a woken thread is still working through its conditions.
        if (waitSet->waiting || !waitSet->enabled) {
            return 0;
        }
        // From here on new waits, attaches and detaches return PRES_RETURN_NOT_ENABLED, so the
        // list can no longer grow while the loop below empties it.
        waitSet->enabled = 0;
        if (!area.release()) {
            return 0;
        }
    }
    // The wait set's area is left before each condition's is entered.
    for (;;) {
        // One condition is handled per round, in three steps: pick it under the wait set's area,
        // unlink the wait set under the condition's area, then drop the node under the wait set's
        // area again.
        PRESCondition *condition = nullptr;
        {
            Area area(worker, waitSet->exclusiveArea);
            if (!area) {
                return 0;
            }
            REDAInlineListNode *first = REDAInlineList_getFirst(&waitSet->conditionNodes);
            if (first == nullptr) {
                break;
            }
            condition = conditionNodeOf(first)->condition;
        }
        {
            Area area(worker, condition->exclusiveArea);
            if (!area) {
                return 0;
            }
            PRESCondition_removeWaitset(condition, waitSet, worker);
            if (!area.release()) {
                return 0;
            }
        }
        Area area(worker, waitSet->exclusiveArea);
        if (!area) {
            return 0;
        }
        // The node is looked up afresh because the area was left in between, and a
        // PRESCondition_detach may have removed and freed it by now.
        PRESConditionNode *node = findNodeEA(waitSet, condition);
        if (node != nullptr) {
            PRESWaitSet_removeConditionNode(waitSet, node);
            MOXOsapiHeap_freeStructure(node);
        }
        if (!area.release()) {
            return 0;
        }
    }
    MOXOsapiSemaphore_delete(waitSet->semaphore);
    MOXOsapiHeap_freeStructure(waitSet);
    return 1;
}

int PRESWaitSet_setWakeupOptions(struct PRESWaitSet *waitSet, int32_t maxEventCount,
                                 const struct MOXNtpTime *maxEventDelay,
                                 struct REDAWorker *worker) {
    Area area(worker, waitSet->exclusiveArea);
    if (!area) {
        return PRES_RETURN_ERROR;
    }
    // A thread already asleep works with the delay it copied before sleeping, so a new delay
    // applies from the next wait. The event count is read anew by countEventEA and applies from
    // the next event.
    waitSet->maxEventCount = maxEventCount;
    waitSet->maxEventDelay = maxEventDelay != nullptr ? *maxEventDelay : MOXNtpTime{0, 0};
    return area.release() ? PRES_RETURN_OK : PRES_RETURN_ERROR;
}

// Either output may be null if the caller does not want it.
int PRESWaitSet_getWakeupOptions(struct PRESWaitSet *waitSet, int32_t *maxEventCount,
                                 struct MOXNtpTime *maxEventDelay, struct REDAWorker *worker) {
    Area area(worker, waitSet->exclusiveArea);
    if (!area) {
        return PRES_RETURN_ERROR;
    }
    if (maxEventCount != nullptr) {
        *maxEventCount = waitSet->maxEventCount;
    }
    if (maxEventDelay != nullptr) {
        *maxEventDelay = waitSet->maxEventDelay;
    }
    return area.release() ? PRES_RETURN_OK : PRES_RETURN_ERROR;
}

// The caller holds the wait set's area, and the node's condition is already filled in. The node
// belongs to the list from here on.
void PRESWaitSet_addConditionNode(struct PRESWaitSet *waitSet, struct PRESConditionNode *node) {
    REDAInlineList_addNodeToFrontEA(&waitSet->conditionNodes, &node->node);
    node->active = 1;
    node->reported = 0;
    node->triggered = 0;
    // A condition that is already set at attach time will not send another change, so its state is
    // picked up here. If a thread is asleep on the wait set, this counts as an event and can wake
    // it.
    if (PRESCondition_get_trigger_value(node->condition)) {
        node->triggered = 1;
        ++waitSet->triggeredCount;
        if (waitSet->waiting) {
            reportEA(waitSet, node);
            countEventEA(waitSet);
        }
    }
}

void PRESWaitSet_removeConditionNode(struct PRESWaitSet *waitSet, struct PRESConditionNode *node) {
    // A node that is not in this wait set's list is ignored, so the counts below are not lowered
    // for it.
    if (node->node.list != &waitSet->conditionNodes) {
        return;
    }
    // An iteration in progress moves on to the next node, read while this one is still linked;
    // otherwise iteratorNode would point at a node the caller is about to free.
    if (waitSet->iteratorNode == node) {
        waitSet->iteratorNode = conditionNodeOf(REDAInlineListNode_getNext(&node->node));
    }
    REDAInlineList_removeNodeEA(&waitSet->conditionNodes, &node->node);
    // The two counts mirror the flags on the nodes: triggeredCount the triggered ones, wokenCount
    // the reported ones. Removing a node takes back what it had added. Freeing it is left to the
    // caller.
    if (node->triggered) {
        --waitSet->triggeredCount;
    }
    if (node->reported) {
        addWokenEA(waitSet, -1);
    }
}

int PRESWaitSet_add_condition(struct PRESWaitSet *waitSet, struct PRESCondition *condition,
                              struct REDAWorker *worker) {
    // The node is allocated before the area is entered, and the owner frees it on the early
    // returns below until release() hands it to the list.
    pavo::osapi::OwnedStructure<PRESConditionNode> node(
        allocateNamed<PRESConditionNode>("struct ConditionNode"));
    if (!node) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "condition node");
        return PRES_RETURN_OUT_OF_RESOURCES;
    }
    node->condition = condition;
    ConditionArea area(worker, waitSet->exclusiveArea);
    if (!area) {
        return PRES_RETURN_ERROR;
    }
    // A delete that began after the attach checked is not joined.
    if (!waitSet->enabled) {
        return PRES_RETURN_NOT_ENABLED;
    }
    PRESWaitSet_addConditionNode(waitSet, node.release());
    return area.release() ? PRES_RETURN_OK : PRES_RETURN_ERROR;
}

// Handles the wait set's side alone; the condition's own list is the caller's task. Both callers
// hold the condition's area at this point.
int PRESWaitSet_remove_condition(struct PRESWaitSet *waitSet, struct PRESCondition *condition,
                                 struct REDAWorker *worker) {
    ConditionArea area(worker, waitSet->exclusiveArea);
    if (!area) {
        return PRES_RETURN_ERROR;
    }
    PRESConditionNode *node = findNodeEA(waitSet, condition);
    if (node == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "condition not found");
        return PRES_RETURN_CONDITION_NOT_ATTACHED;
    }
    PRESWaitSet_removeConditionNode(waitSet, node);
    MOXOsapiHeap_freeStructure(node);
    return area.release() ? PRES_RETURN_OK : PRES_RETURN_ERROR;
}

int PRESWaitSet_attach_condition(struct PRESWaitSet *waitSet, struct PRESCondition *condition,
                                 struct REDAWorker *worker) {
    {
        ConditionArea area(worker, waitSet->exclusiveArea);
        if (!area) {
            return PRES_RETURN_ERROR;
        }
        if (!waitSet->enabled) {
            return PRES_RETURN_NOT_ENABLED;
        }
        // The wait set's area must be left before the condition's is entered. A trigger takes them
        // in the opposite order, so holding this one while asking for the other could deadlock.
        if (!area.release()) {
            return PRES_RETURN_ERROR;
        }
    }
    const int entered = PRESCondition_enterEa(condition, worker);
    if (entered != PRES_RETURN_OK) {
        return entered;
    }
    // Both lists change while the condition's area is held, so no trigger can fall between the two
    // steps and be missed by the wait set.
    int result = PRESCondition_addWaitset(condition, waitSet, worker);
    if (result == PRES_RETURN_OK) {
        result = PRESWaitSet_add_condition(waitSet, condition, worker);
        if (result != PRES_RETURN_OK) {
            // The first half is undone, so that the condition does not go on notifying a wait set
            // that refused it.
            PRESCondition_removeWaitset(condition, waitSet, worker);
        }
    }
    if (PRESCondition_leaveEa(condition, worker) != PRES_RETURN_OK) {
        return PRES_RETURN_ERROR;
    }
    return result;
}

int PRESWaitSet_detach_condition(struct PRESWaitSet *waitSet, struct PRESCondition *condition,
                                 struct REDAWorker *worker) {
    {
        ConditionArea area(worker, waitSet->exclusiveArea);
        if (!area) {
            return PRES_RETURN_ERROR;
        }
        if (!waitSet->enabled) {
            return PRES_RETURN_NOT_ENABLED;
        }
        // As in the attach, this area is given up first to keep the order of condition, then wait
        // set.
        if (!area.release()) {
            return PRES_RETURN_ERROR;
        }
    }
    const int entered = PRESCondition_enterEa(condition, worker);
    if (entered != PRES_RETURN_OK) {
        return entered;
    }
    int result = PRESCondition_removeWaitset(condition, waitSet, worker);
    // When the condition does not know the wait set, the wait set's list is left untouched and the
    // not-attached code goes back to the caller.
    if (result == PRES_RETURN_OK) {
        result = PRESWaitSet_remove_condition(waitSet, condition, worker);
    }
    if (PRESCondition_leaveEa(condition, worker) != PRES_RETURN_OK) {
        return PRES_RETURN_ERROR;
    }
    return result;
}

int PRESWaitSet_mask_condition(struct PRESWaitSet *waitSet, struct PRESCondition *condition,
                               int active, struct REDAWorker *worker) {
    ConditionArea area(worker, waitSet->exclusiveArea);
    if (!area) {
        return PRES_RETURN_ERROR;
    }
    PRESConditionNode *node = findNodeEA(waitSet, condition);
    // The flag is brought to 0 or 1 so that the comparison with node->active works: an argument of
    // 4 becomes 1 and does not count as a change on a node that is already active.
    const int32_t wanted = active ? 1 : 0;
    if (node != nullptr && node->active != wanted) {
        node->active = wanted;
        // A condition that was set while masked sends no new change when it is unmasked, so the
        // set is replayed here to wake a sleeping thread. Passing changed as 1 does not count it
        // twice, since trigger_action also checks node->triggered. An unattached condition is
        // skipped and still gives PRES_RETURN_OK.
        if (wanted && PRESCondition_get_trigger_value(condition)) {
            PRESWaitSet_trigger_action(waitSet, nullptr, condition, PRES_CONDITION_TRIGGER_SET, 1,
                                       worker);
        }
    }
    return area.release() ? PRES_RETURN_OK : PRES_RETURN_ERROR;
}

void PRESWaitSet_trigger_action(struct PRESWaitSet *waitSet, int *active,
                                struct PRESCondition *condition, int value, int changed,
                                struct REDAWorker *worker) {
    // Cleared first, so that the early returns below report the condition as not active.
    if (active != nullptr) {
        *active = 0;
    }
    Area area(worker, waitSet->exclusiveArea);
    if (!area) {
        return;
    }
    PRESConditionNode *node = findNodeEA(waitSet, condition);
    if (node == nullptr) {
        return;
    }
    if (active != nullptr) {
        *active = node->active;
    }
    switch (value) {
    case PRES_CONDITION_TRIGGER_SET:
        // The node may already be marked, for instance by an attach that found the value set.
        // Testing both flags makes a condition add at most 1 to triggeredCount.
        if (changed && !node->triggered) {
            node->triggered = 1;
            ++waitSet->triggeredCount;
        }
        reportEA(waitSet, node);
        countEventEA(waitSet);
        break;
    case PRES_CONDITION_TRIGGER_PULSE:
        // A pulse reports the condition and counts an event but leaves triggered alone, so a later
        // wait does not return at once because of it.
        reportEA(waitSet, node);
        countEventEA(waitSet);
        break;
    case PRES_CONDITION_TRIGGER_RESET:
        // A reset leaves node->reported as it is: a thread that was woken by the condition still
        // finds it in its iteration even if the value has gone back to 0.
        if (changed && node->triggered) {
            node->triggered = 0;
            --waitSet->triggeredCount;
        }
        break;
    default:
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Unexpected trigger value");
        break;
    }
}

// On PRES_RETURN_OK the wait set's area is still held and waiting is still 1, which keeps the
// reported conditions stable for the caller until it calls PRESWaitSet_end_wait. On the other
// results waiting has not been left set by a completed wait, and end_wait must not be called.
int PRESWaitSet_wait(struct PRESWaitSet *waitSet, const struct MOXNtpTime *timeout,
                     struct REDAWorker *worker) {
    WaitSetArea area(worker, waitSet->exclusiveArea);
    if (!area) {
        return PRES_RETURN_ERROR;
    }
    // One thread may wait at a time: the semaphore, eventCount and the reported flags serve a
    // single waiter.
    if (waitSet->waiting) {
        return area.release() ? PRES_RETURN_WAITSET_BLOCKED : PRES_RETURN_ERROR;
    }
    if (!waitSet->enabled) {
        return area.release() ? PRES_RETURN_NOT_ENABLED : PRES_RETURN_ERROR;
    }
    waitSet->waiting = 1;
    waitSet->wakeupPending = 0;
    waitSet->eventCount = 0;
    setWokenEA(waitSet, 0);
    // Copied while the area is held, because the sleep runs outside it and the options may be
    // changed meanwhile.
    const int32_t maxEventCount = waitSet->maxEventCount;
    const MOXNtpTime maxEventDelay = waitSet->maxEventDelay;
    if (waitSet->triggeredCount != 0) {
        bool activeTriggered = false;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&waitSet->conditionNodes);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            PRESConditionNode *node = conditionNodeOf(n);
            // Conditions already set count as reported, masked ones included, so the number of
            // reported nodes equals triggeredCount, the value stored in wokenCount below.
            node->reported = node->triggered;
            activeTriggered = activeTriggered || (node->triggered && node->active);
        }
        setWokenEA(waitSet, waitSet->triggeredCount);
        // A masked condition does not end the wait by itself. With two conditions set and one of
        // them active, the wait returns at once with wokenCount 2.
        if (activeTriggered) {
            area.keep();
            return PRES_RETURN_OK;
        }
    }
    // Nothing active is set. A pulse, or an event that came after a
    // time-out, may have left a node of an earlier wait reported without
    // leaving it triggered: this wait reports only what wakes it.
    clearReportedEA(waitSet);
    // Armed before the area is left, so an event that arrives before the thread is asleep already
    // gives the semaphore, and the take then returns at once.
    waitSet->wakeupPending = 1;
    if (!area.release()) {
        return PRES_RETURN_ERROR;
    }

    int result = sleepFor(waitSet, timeout, maxEventCount, maxEventDelay);

    WaitSetArea again(worker, waitSet->exclusiveArea);
    if (!again) {
        return PRES_RETURN_ERROR;
    }
    // Still armed means that no event gave the semaphore during this wait, so there is nothing
    // left over to consume.
    if (waitSet->wakeupPending) {
        waitSet->wakeupPending = 0;
    } else {
        // A trigger gave the semaphore. The sleep may have ended without
        // taking it: timed out, or ended by its event delay with a condition
        // already reported. Consume the give here rather than leave it to end
        // the next wait at once; when the sleep took it, this finds nothing.
        const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
        if (takeSemaphore(waitSet, &zero) == PRES_RETURN_OK && result == PRES_RETURN_TIMEOUT) {
            result = PRES_RETURN_OK;
        }
    }
    if (result == PRES_RETURN_OK) {
        again.keep();
        return PRES_RETURN_OK;
    }
    // With waiting back at 0, later events are neither reported nor given to the semaphore, and
    // another wait or a delete may go ahead.
    waitSet->waiting = 0;
    return again.release() ? result : PRES_RETURN_ERROR;
}

int PRESWaitSet_end_wait(struct PRESWaitSet *waitSet, struct REDAWorker *worker) {
    // Cleared while the area kept by PRESWaitSet_wait is still held, so other threads see the wait
    // as over no sooner than they can enter.
    waitSet->waiting = 0;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, waitSet->exclusiveArea)) {
        SemaphoreReport::giveFailed();
        return PRES_RETURN_ERROR;
    }
    return PRES_RETURN_OK;
}

int PRESWaitSet_start_conditions_iterator(struct PRESWaitSet *waitSet, int onlyActive,
                                          struct REDAWorker *worker) {
    // The area stays held until PRESWaitSet_end_conditions_iterator, so the list cannot change
    // under the walk from another thread. After a failure here, that call must not follow.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, waitSet->exclusiveArea)) {
        SemaphoreReport::takeFailed();
        return 0;
    }
    waitSet->iteratorNode = conditionNodeOf(REDAInlineList_getFirst(&waitSet->conditionNodes));
    return onlyActive ? pavo::loadRelaxed(waitSet->wokenCount)
                      : REDAInlineList_getSize(&waitSet->conditionNodes);
}

void *PRESWaitSet_get_next_condition(struct PRESWaitSet *waitSet, int onlyActive) {
    while (waitSet->iteratorNode != nullptr) {
        PRESConditionNode *node = waitSet->iteratorNode;
        // The iterator moves on before the condition is returned, so the caller may detach that
        // condition without breaking the walk.
        waitSet->iteratorNode = conditionNodeOf(REDAInlineListNode_getNext(&node->node));
        if (!onlyActive || (node->reported && node->active)) {
            // The walk hands back the user object and not the condition. Null marks its end, so a
            // condition has to carry a non-null user object to be told apart from it.
            return node->condition->userObject;
        }
    }
    return nullptr;
}

void PRESWaitSet_end_conditions_iterator(struct PRESWaitSet *waitSet, struct REDAWorker *worker) {
    waitSet->iteratorNode = nullptr;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, waitSet->exclusiveArea)) {
        SemaphoreReport::giveFailed();
    }
}

int PRESWaitSet_binary_sem_take(struct PRESWaitSet *waitSet, const struct MOXNtpTime *timeout) {
    // A bare take that enters no area and leaves waiting and wakeupPending untouched, so events do
    // not give the semaphore on behalf of this call.
    return takeSemaphore(waitSet, timeout);
}

} // extern "C"
