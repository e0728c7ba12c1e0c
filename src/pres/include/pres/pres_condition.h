/* pres/pres_condition.h: conditions (guard and status conditions, and the
 * condition part that reader conditions embed) and the wait sets that watch
 * them.
 *
 * Locks: a condition's exclusive area guards its list of wait sets and is
 * held while the wait sets are told of a change; each wait set's area is
 * entered inside it. So the condition's area must have a lower level than
 * the areas of the wait sets it is attached to. A wait set never holds its
 * own area while it enters a condition's. */
#ifndef pres_condition_h
#define pres_condition_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_inlineList.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAExclusiveArea;
struct REDAWorker;
struct MOXOsapiSemaphore;
struct PRESWaitSet;

/* Values of PRESCondition_set_trigger_value: a pulse wakes the waiting wait
 * sets without changing the trigger value. */
#define PRES_CONDITION_TRIGGER_RESET 0
#define PRES_CONDITION_TRIGGER_SET 1
#define PRES_CONDITION_TRIGGER_PULSE 2

/* The status bits a new status condition enables. */
#define PRES_STATUS_CONDITION_DEFAULT_ENABLED_STATUSES 0x1EEFFFu

struct PRESCondition {
    /* 1 triggered, 0 not; read and written atomically, read without the area */
    int32_t triggerValue;
    int32_t isIndexCondition;
    /* PRESWaitSetNode records, newest first; under exclusiveArea */
    struct REDAInlineList waitSetNodes;
    void *conditionReserved;
    struct REDAExclusiveArea *exclusiveArea;
    /* returned by the wait set's condition iterator */
    void *userObject;
};

/* A wait set a condition is attached to. */
struct PRESWaitSetNode {
    struct REDAInlineListNode node;
    struct PRESWaitSet *waitSet;
};

struct PRESGuardCondition {
    struct PRESCondition parent;
};

struct PRESStatusCondition {
    struct PRESCondition parent;
    /* the status bits that may trigger the condition */
    uint32_t enabledStatuses;
    /* bits raised and not yet reset */
    uint32_t activeStatuses;
};

/* A condition attached to a wait set; every member under the wait set's area. */
struct PRESConditionNode {
    struct REDAInlineListNode node;
    struct PRESCondition *condition;
    int32_t triggered; /* the trigger value as last told */
    int32_t reported;  /* woke, or would wake, the current wait */
    int32_t active;    /* in the wait set's mask; 1 when attached */
};

struct PRESWaitSet {
    struct MOXOsapiSemaphore *semaphore;
    /* PRESConditionNode records, newest first */
    struct REDAInlineList conditionNodes;
    void *waitSetReserved;
    int32_t triggeredCount;
    /* nodes whose reported is set; also read (atomically) by the sleeping thread */
    int32_t wokenCount;
    int32_t waiting;
    int32_t enabled;
    int32_t wakeupPending;
    struct REDAExclusiveArea *exclusiveArea;
    struct PRESConditionNode *iteratorNode;
    int32_t maxEventCount;
    struct MOXNtpTime maxEventDelay;
    int32_t eventCount;
};

/* ---- conditions ---- */

/* Not triggered, attached to nothing. Returns 1 (0 for a NULL condition). */
PAVO_EXPORT int PRESCondition_initialize(struct PRESCondition *condition, void *userObject,
                                         int isIndexCondition,
                                         struct REDAExclusiveArea *exclusiveArea);
PAVO_EXPORT int PRESCondition_get_trigger_value(const struct PRESCondition *condition);
PAVO_EXPORT int PRESCondition_is_index_condition(const struct PRESCondition *condition);
PAVO_EXPORT int PRESCondition_get_waitlist_size(const struct PRESCondition *condition);
PAVO_EXPORT void *PRESCondition_getUserObject(const struct PRESCondition *condition);
PAVO_EXPORT void PRESCondition_setUserObject(struct PRESCondition *condition, void *userObject);
/* PRES_RETURN_OK, or PRES_RETURN_ERROR (logged). */
PAVO_EXPORT int PRESCondition_enterEa(struct PRESCondition *condition, struct REDAWorker *worker);
PAVO_EXPORT int PRESCondition_leaveEa(struct PRESCondition *condition, struct REDAWorker *worker);
/* The caller holds the condition's area. PRES_RETURN_OK, or
 * PRES_RETURN_OUT_OF_RESOURCES. */
PAVO_EXPORT int PRESCondition_addWaitset(struct PRESCondition *condition,
                                         struct PRESWaitSet *waitSet, struct REDAWorker *worker);
/* The caller holds the condition's area. PRES_RETURN_OK, or
 * PRES_RETURN_CONDITION_NOT_ATTACHED. */
PAVO_EXPORT int PRESCondition_removeWaitset(struct PRESCondition *condition,
                                            struct PRESWaitSet *waitSet, struct REDAWorker *worker);
/* Detaches the condition from every wait set; 0 when an area failed. */
PAVO_EXPORT int PRESCondition_detach(struct PRESCondition *condition, struct REDAWorker *worker);
/* Sets, resets or pulses the condition and tells each attached wait set;
 * *anyActive (may be NULL) says whether some wait set has it in its mask.
 * 0 when an area failed. */
PAVO_EXPORT int PRESCondition_set_trigger_value(struct PRESCondition *condition, int *anyActive,
                                                int value, struct REDAWorker *worker);

/* ---- guard conditions ---- */

PAVO_EXPORT struct PRESGuardCondition *
PRESGuardCondition_new(void *userObject, struct REDAExclusiveArea *exclusiveArea,
                       struct REDAWorker *worker);
/* Any nonzero value sets the condition, 0 resets it. */
PAVO_EXPORT int PRESGuardCondition_set_trigger_value(struct PRESGuardCondition *condition,
                                                     int value, struct REDAWorker *worker);
/* Detaches and frees; when the detach fails nothing is freed and 0 returned. */
PAVO_EXPORT int PRESGuardCondition_delete(struct PRESGuardCondition *condition,
                                          struct REDAWorker *worker);

/* ---- status conditions ---- */

PAVO_EXPORT int PRESStatusCondition_initialize(struct PRESStatusCondition *condition,
                                               struct REDAExclusiveArea *exclusiveArea,
                                               struct REDAWorker *worker);
PAVO_EXPORT uint32_t
PRESStatusCondition_get_enabled_statuses(const struct PRESStatusCondition *condition);
PAVO_EXPORT void PRESStatusCondition_setUserObject(struct PRESStatusCondition *condition,
                                                   void *userObject);
/* Resets the statuses no longer enabled and triggers those newly enabled
 * that are among currentStatuses. PRES_RETURN_OK or PRES_RETURN_ERROR. */
PAVO_EXPORT int PRESStatusCondition_set_enabled_statuses(struct PRESStatusCondition *condition,
                                                         uint32_t mask, uint32_t currentStatuses,
                                                         struct REDAWorker *worker);
/* Nothing happens unless some of statuses is enabled. Returns 1, or 0 when
 * an area failed. */
PAVO_EXPORT int PRESStatusCondition_trigger(struct PRESStatusCondition *condition,
                                            uint32_t statuses, int pulse,
                                            struct REDAWorker *worker);
/* The condition resets once no active status is left. */
PAVO_EXPORT int PRESStatusCondition_reset_trigger(struct PRESStatusCondition *condition,
                                                  uint32_t statuses, struct REDAWorker *worker);
PAVO_EXPORT int PRESStatusCondition_finalize(struct PRESStatusCondition *condition,
                                             struct REDAWorker *worker);

/* ---- wait sets ----
 * Return codes are PRES_RETURN_* unless stated. Only one thread waits at a
 * time; a successful wait returns holding the wait set's area, the caller
 * walks the conditions and then calls PRESWaitSet_end_wait. */

/* maxEventCount events wake the waiting thread at once (0 or 1: every
 * event); with fewer, a reported condition wakes it maxEventDelay later. */
PAVO_EXPORT struct PRESWaitSet *PRESWaitSet_new_ex(int32_t maxEventCount,
                                                   const struct MOXNtpTime *maxEventDelay,
                                                   struct REDAExclusiveArea *exclusiveArea,
                                                   struct REDAWorker *worker);
PAVO_EXPORT struct PRESWaitSet *PRESWaitSet_new(struct REDAExclusiveArea *exclusiveArea,
                                                struct REDAWorker *worker);
/* Detaches every condition and frees the wait set: 1. Refused (0) while a
 * thread waits on it. */
PAVO_EXPORT int PRESWaitSet_delete(struct PRESWaitSet *waitSet, struct REDAWorker *worker);
PAVO_EXPORT int PRESWaitSet_setWakeupOptions(struct PRESWaitSet *waitSet, int32_t maxEventCount,
                                             const struct MOXNtpTime *maxEventDelay,
                                             struct REDAWorker *worker);
PAVO_EXPORT int PRESWaitSet_getWakeupOptions(struct PRESWaitSet *waitSet, int32_t *maxEventCount,
                                             struct MOXNtpTime *maxEventDelay,
                                             struct REDAWorker *worker);
PAVO_EXPORT int PRESWaitSet_attach_condition(struct PRESWaitSet *waitSet,
                                             struct PRESCondition *condition,
                                             struct REDAWorker *worker);
PAVO_EXPORT int PRESWaitSet_detach_condition(struct PRESWaitSet *waitSet,
                                             struct PRESCondition *condition,
                                             struct REDAWorker *worker);
PAVO_EXPORT int PRESWaitSet_mask_condition(struct PRESWaitSet *waitSet,
                                           struct PRESCondition *condition, int active,
                                           struct REDAWorker *worker);
/* timeout NULL waits for ever. PRES_RETURN_OK (area held), TIMEOUT,
 * WAITSET_BLOCKED (another thread waits), NOT_ENABLED or ERROR. */
PAVO_EXPORT int PRESWaitSet_wait(struct PRESWaitSet *waitSet, const struct MOXNtpTime *timeout,
                                 struct REDAWorker *worker);
PAVO_EXPORT int PRESWaitSet_end_wait(struct PRESWaitSet *waitSet, struct REDAWorker *worker);
/* Enters the area once more and returns the number of conditions the walk
 * will yield: the reported ones with onlyActive, else all attached. */
PAVO_EXPORT int PRESWaitSet_start_conditions_iterator(struct PRESWaitSet *waitSet, int onlyActive,
                                                      struct REDAWorker *worker);
/* The next condition's user object, NULL at the end; with onlyActive only
 * conditions that are reported and in the mask. */
PAVO_EXPORT void *PRESWaitSet_get_next_condition(struct PRESWaitSet *waitSet, int onlyActive);
PAVO_EXPORT void PRESWaitSet_end_conditions_iterator(struct PRESWaitSet *waitSet,
                                                     struct REDAWorker *worker);
/* Called by a condition under its own area; *active (may be NULL) says
 * whether the condition is in this wait set's mask. */
PAVO_EXPORT void PRESWaitSet_trigger_action(struct PRESWaitSet *waitSet, int *active,
                                            struct PRESCondition *condition, int value, int changed,
                                            struct REDAWorker *worker);
/* The wait-set halves of attach and detach; the caller holds the
 * condition's area. */
PAVO_EXPORT int PRESWaitSet_add_condition(struct PRESWaitSet *waitSet,
                                          struct PRESCondition *condition,
                                          struct REDAWorker *worker);
PAVO_EXPORT int PRESWaitSet_remove_condition(struct PRESWaitSet *waitSet,
                                             struct PRESCondition *condition,
                                             struct REDAWorker *worker);
/* Under the wait set's area. */
PAVO_EXPORT void PRESWaitSet_addConditionNode(struct PRESWaitSet *waitSet,
                                              struct PRESConditionNode *node);
PAVO_EXPORT void PRESWaitSet_removeConditionNode(struct PRESWaitSet *waitSet,
                                                 struct PRESConditionNode *node);
/* PRES_RETURN_OK, PRES_RETURN_TIMEOUT or PRES_RETURN_ERROR. */
PAVO_EXPORT int PRESWaitSet_binary_sem_take(struct PRESWaitSet *waitSet,
                                            const struct MOXNtpTime *timeout);

PAVO_END_C_DECLS
#endif
