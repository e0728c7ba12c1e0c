/* commend/commend_passiveFacade.h: the facade of a participant without
 * library threads. The application drives it: it hands every received
 * message to COMMENDPassiveFacade_processMessage and fires due timed events
 * with COMMENDPassiveFacade_fireEvent, both on its own thread with its own
 * worker. The facade keeps no state word and no counters. */
#ifndef commend_passiveFacade_h
#define commend_passiveFacade_h
#include "commend/commend_activeFacade.h"
PAVO_BEGIN_C_DECLS

struct REDABuffer;

/* The leading part of the active facade's property. */
struct COMMENDPassiveFacadeProperty {
    int32_t leadingWord;
    uint32_t guidPrefix[3];
    char participantName[COMMEND_FACADE_PARTICIPANT_NAME_SIZE];
    struct MOXEventPassiveGeneratorProperty passiveGeneratorProperty;
    struct MOXEventJobDispatcherProperty jobDispatcherProperty;
    struct MIGGeneratorProperty generatorProperty;
    struct MIGInterpreterProperty interpreterProperty;
    struct MOXNetioReceiverProperty receiverProperty; /* owns its trackedPorts text */
    struct MOXNetioSenderProperty senderProperty;
};

struct COMMENDPassiveFacade {
    struct COMMENDFacade parent; /* eventGenerator is a MOXEventPassiveGenerator */
    struct COMMENDPassiveFacadeProperty property;
    /* The shutdown steps a delete that failed has already done, so that a
     * later delete goes on from there. */
    int32_t deleteStepsDone;
};

/* database is the caller's plain database, without a clean-up thread. */
PAVO_EXPORT struct COMMENDPassiveFacade *
COMMENDPassiveFacade_new(struct REDAWorkerFactory *workerFactory, struct REDADatabase *database,
                         struct REDAExclusiveArea *exclusiveArea, struct MOXClock *clock,
                         void *owner, const struct COMMENDActiveFacadeProperty *property,
                         struct MOXNetioConfigurator *configurator, struct REDAWorker *worker);
/* Shuts every component down, runs the database clean-up once on the calling
 * thread and frees everything; a component that fails to shut down ends the
 * call with nothing freed, and a later call goes on from that step. */
PAVO_EXPORT void COMMENDPassiveFacade_delete(struct COMMENDPassiveFacade *facade,
                                             struct REDAWorker *worker);
/* Receives one message into buffer and processes it on the calling thread;
 * 1 also when there was nothing to receive. */
PAVO_EXPORT int COMMENDPassiveFacade_processMessage(struct COMMENDPassiveFacade *facade,
                                                    const struct REDABuffer *buffer,
                                                    struct REDAWorker *worker);
/* Runs the due events on the calling thread: the passive generator's result. */
PAVO_EXPORT int COMMENDPassiveFacade_fireEvent(struct COMMENDPassiveFacade *facade,
                                               struct REDAWorker *worker);

/* The four slots of the facade record; none of them wakes anything. */
PAVO_EXPORT int COMMENDPassiveFacade_addEntryport(struct COMMENDFacade *facade,
                                                  struct REDAWeakReference *entryport,
                                                  const struct MOXNetioLocatorInfo *locatorInfo,
                                                  struct REDAWorker *worker);
PAVO_EXPORT int COMMENDPassiveFacade_removeEntryport(struct COMMENDFacade *facade,
                                                     const struct REDAWeakReference *entryport,
                                                     struct REDAWorker *worker);
PAVO_EXPORT int COMMENDPassiveFacade_checkEntryports(struct COMMENDFacade *facade, int *found,
                                                     const struct REDAWeakReference *pluginHandle,
                                                     struct REDAWorker *worker);
PAVO_EXPORT void COMMENDPassiveFacade_removeDestination(
    struct COMMENDFacade *facade, struct MOXNetioSenderDestinationGroup *group,
    const struct REDAWeakReference *destination, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
