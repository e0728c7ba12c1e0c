/* pres/pres_flowController.h: the participant's flow controllers. Each one
 * owns a token bucket of the facade's job dispatcher that paces the send
 * jobs of the asynchronous writers using it. The handle is the record's
 * read-write area and stays valid until the destroy that removes it; a flow
 * controller that writers still use cannot be destroyed. The scheduling
 * policy and the bucket's passive flag cannot change after creation.
 *
 * Every operation takes the calling worker last. */
#ifndef pres_flowController_h
#define pres_flowController_h
#include "osapi/osapi_export.h"
#include "pres/pres_locatorQos.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct MOXEventJobDispatcherTokenBucket;
struct REDACursor;
struct REDAWorker;

/* Scheduling policies; any other value orders no jobs. */
#define PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF 0
#define PRES_FLOW_CONTROLLER_SCHED_POLICY_HPF 1

struct PRESFlowController {
    void *userObject; /* NULL without a user object size */
    struct PRESParticipant *participant;
    struct MOXEventJobDispatcherTokenBucket *tokenBucket;
    struct REDAWeakReference selfWR;
    int32_t localWriterCount;
    int32_t isBuiltin; /* 0: custom, destroyed by destroyCustomFlowControllers */
    struct PRESFlowControllerProperty property;
};

/* PRES_RETURN_ALREADY_EXISTS for a name taken; NULL beyond the
 * participant's maximum number of flow controllers. */
PAVO_EXPORT struct PRESFlowController *PRESParticipant_createFlowController(
    struct PRESParticipant *participant, int *failReason, const char *name, int32_t isBuiltin,
    const struct PRESFlowControllerProperty *property, struct REDAWorker *worker);
/* PRES_RETURN_ENTITY_NOT_EMPTY while writers use it. */
PAVO_EXPORT int PRESParticipant_destroyFlowController(struct PRESParticipant *participant,
                                                      int *failReason,
                                                      struct PRESFlowController *flowController,
                                                      struct REDAWorker *worker);
/* cursor stands on the record, in the locked table. */
PAVO_EXPORT int PRESParticipant_destroyOneFlowControllerWithCursor(
    struct PRESParticipant *participant, int *failReason, struct REDACursor *cursor,
    struct PRESFlowController *flowController, struct REDAWorker *worker);
/* PRES_RETURN_NOT_FOUND for an unknown name. */
PAVO_EXPORT struct PRESFlowController *
PRESParticipant_lookupFlowController(struct PRESParticipant *participant, int *failReason,
                                     const char *name, struct REDAWorker *worker);
PAVO_EXPORT int PRESFlowController_getProperty(struct PRESFlowController *flowController,
                                               struct PRESFlowControllerProperty *property,
                                               struct REDAWorker *worker);
/* 0 for another scheduling policy, or a change the job dispatcher refuses;
 * the property then stays as it was. */
PAVO_EXPORT int PRESFlowController_setProperty(struct PRESFlowController *flowController,
                                               const struct PRESFlowControllerProperty *property,
                                               struct REDAWorker *worker);
/* Adds one period's tokens now: how a passive flow controller lets its
 * writers' jobs run. */
PAVO_EXPORT int PRESFlowController_triggerFlow(struct PRESFlowController *flowController,
                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESFlowController_changeLocalWriterCount(struct PRESFlowController *flowController,
                                                          int32_t delta, struct REDAWorker *worker);
PAVO_EXPORT const char *PRESFlowController_getName(struct PRESFlowController *flowController,
                                                   struct REDAWorker *worker);
PAVO_EXPORT struct MOXEventJobDispatcherTokenBucket *
PRESFlowController_getTokenBucket(const struct PRESFlowController *flowController);
PAVO_EXPORT void *PRESFlowController_getUserObject(const struct PRESFlowController *flowController);
/* Hold the participant's table area, so that no flow controller comes or
 * goes in between. failReason is a data-layer reason. */
PAVO_EXPORT int PRESParticipant_lockAllFlowControllers(struct PRESParticipant *participant,
                                                       int *failReason, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_unlockAllFlowControllers(struct PRESParticipant *participant,
                                                         int *failReason,
                                                         struct REDAWorker *worker);
/* The iterator walks the table without locking it; next gives NULL with
 * PRES_RETURN_OK at the end. */
PAVO_EXPORT int PRESParticipant_getFlowControllerCount(struct PRESParticipant *participant,
                                                       struct REDAWorker *worker);
PAVO_EXPORT struct REDACursor *
PRESParticipant_getFlowControllerIterator(struct PRESParticipant *participant, int *failReason,
                                          struct REDAWorker *worker);
PAVO_EXPORT struct PRESFlowController *
PRESParticipant_getNextFlowController(struct PRESParticipant *participant, int *failReason,
                                      struct REDACursor *iterator);
PAVO_EXPORT void PRESParticipant_returnFlowControllerIterator(struct PRESParticipant *participant,
                                                              struct REDACursor *iterator);

PAVO_END_C_DECLS
#endif
