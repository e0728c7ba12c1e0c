/* commend/commend_activeFacade.h: the facade of a participant with threads.
 * It owns the receive threads ("Rcv"), the event thread ("Evt", through the
 * active event generator) and the job dispatcher's threads ("Dsp"), and is
 * shut down in three calls, in this order: preShutdownWakeup (stops and
 * waits for every facade thread), shutdown (waits until every component has
 * reported that its tables are finalized), delete. */
#ifndef commend_activeFacade_h
#define commend_activeFacade_h
#include "commend/commend_facade.h"
#include "event/event_activeGenerator.h"
#include "event/event_jobDispatcher.h"
#include "event/event_passiveGenerator.h"
#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"
#include "netio/netio_receiver.h"
#include "netio/netio_sender.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_time.h"
#include "reda/reda_fastBuffer.h"
PAVO_BEGIN_C_DECLS

struct MOXEventActiveDatabase;
struct MOXEventTimer;
struct MOXOsapiSemaphore;
struct MOXOsapiThreadFactory;
struct REDACursorPerWorker;

#define COMMEND_FACADE_PARTICIPANT_NAME_SIZE 8
/* receiveBufferSize: the largest maximum message size of the transports. */
#define COMMEND_FACADE_RECEIVE_BUFFER_SIZE_AUTO (-2)

/* The receiver's flag word: a passive receiver, and one receive thread bound
 * to each receive resource. */
#define COMMEND_FACADE_RECEIVER_FLAG_PASSIVE 0x1
#define COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING MOX_NETIO_RECEIVER_FLAG_RESOURCE_BINDING

/* What the sender and the receiver call once their last table is finalized;
 * room holds the component's own listener record that calls it. */
struct COMMENDFacadeStopListener {
    void (*onStopped)(void *component, void *param, struct REDAWorker *worker);
    void *param;
    void *room[2];
};

struct COMMENDActiveFacadeReceiveThreadProperty {
    int32_t priority;
    int32_t stackSize;
    uint32_t options;
    struct MOXOsapiCpuBitmap cpuBitmap; /* its rotation index counts the receive threads */
};

struct COMMENDActiveFacadeTableProperty {
    struct REDAFastBufferPoolGrowthProperty growth;
    int32_t hashBuckets;
};

/* The participant's immutable "active facade property"; the passive facade
 * uses the fields up to and including senderProperty. */
struct COMMENDActiveFacadeProperty {
    int32_t leadingWord;                                        /* carried along */
    uint32_t guidPrefix[3];                                     /* must be set */
    char participantName[COMMEND_FACADE_PARTICIPANT_NAME_SIZE]; /* five characters are used */
    struct MOXEventPassiveGeneratorProperty passiveGeneratorProperty;
    struct MOXEventJobDispatcherProperty jobDispatcherProperty;
    struct MIGGeneratorProperty generatorProperty;
    struct MIGInterpreterProperty interpreterProperty;
    /* Its flag word: COMMEND_FACADE_RECEIVER_FLAG_*, 6 by default. A copy
     * owns its trackedPorts text. */
    struct MOXNetioReceiverProperty receiverProperty;
    struct MOXNetioSenderProperty senderProperty;
    struct MOXEventActiveGeneratorProperty eventGeneratorProperty;
    struct COMMENDActiveFacadeReceiveThreadProperty receiveThread;
    int32_t receiveBufferSize; /* COMMEND_FACADE_RECEIVE_BUFFER_SIZE_AUTO by default */
    int32_t receiveBufferAlignment;
    struct COMMENDActiveFacadeTableProperty receiveThreadTableProperty;
    struct MOXNtpTime shutdownPollPeriod;
};

/* The property's defaults (the GUID prefix still has to be set). */
PAVO_EXPORT void
COMMENDActiveFacadeProperty_setDefault(struct COMMENDActiveFacadeProperty *property);

/* Facade states. */
#define COMMEND_ACTIVE_FACADE_STATE_CREATING 0
#define COMMEND_ACTIVE_FACADE_STATE_RUNNING 1
#define COMMEND_ACTIVE_FACADE_STATE_WOKEN 2
#define COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN 4
#define COMMEND_ACTIVE_FACADE_STATE_FINISHED 8

/* The name of the table of receive threads. */
PAVO_EXPORT extern const char *const COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME;

/* state, activeObjectCount and threadCount are read and written atomically;
 * the two counts change under mutex. */
struct COMMENDActiveFacade {
    struct COMMENDFacade parent;
    int32_t state;
    struct MOXEventActiveDatabase *activeDatabase;
    struct REDAWeakReference receiveThreadTable;
    struct REDACursorPerWorker *threadCursors;  /* creation, counting and shutdown */
    struct REDACursorPerWorker *receiveCursors; /* the receive loops */
    struct MOXOsapiSemaphore *mutex;
    int32_t activeObjectCount; /* components whose stop has not been reported */
    int32_t threadCount;       /* event, dispatcher and receive threads alive */
    struct MOXEventTimer *smartTimer;
    struct MOXEventActiveObjectListener eventThreadListener;
    struct MOXEventJobDispatcherThreadListener dispatcherThreadListener;
    struct COMMENDFacadeStopListener senderStopListener;
    struct COMMENDFacadeStopListener receiverStopListener;
    struct MIGInterpreterStopListener interpreterStopListener;
    struct COMMENDActiveFacadeProperty property;
    const struct COMMENDFacadeThreadListener *threadListener; /* the creator's, may be NULL */
    struct MOXOsapiThreadFactory *receiveThreadFactory;
    int32_t ownsThreadFactory;
};

/* NULL receiveThreadFactory: the facade makes the default one and owns it. */
PAVO_EXPORT struct COMMENDActiveFacade *COMMENDActiveFacade_new(
    struct REDAWorkerFactory *workerFactory, struct MOXEventActiveDatabase *activeDatabase,
    struct REDAExclusiveArea *exclusiveArea, struct MOXClock *clock, void *owner,
    const struct COMMENDFacadeThreadListener *threadListener,
    const struct COMMENDActiveFacadeProperty *property, struct MOXNetioConfigurator *configurator,
    struct MOXOsapiThreadFactory *receiveThreadFactory,
    struct MOXOsapiThreadFactory *eventThreadFactory,
    struct MOXOsapiThreadFactory *dispatcherThreadFactory, struct REDAWorker *worker);
/* From the running state: wakes the dispatcher, stops the event generator,
 * unblocks the receive threads and waits until no facade thread is left. A
 * second call answers 1 at once. */
PAVO_EXPORT int COMMENDActiveFacade_preShutdownWakeup(struct COMMENDActiveFacade *facade,
                                                      struct REDAWorker *worker);
/* Only after preShutdownWakeup: shuts the components down and waits, waking
 * the database clean-up, until each has reported its stop. */
PAVO_EXPORT int COMMENDActiveFacade_shutdown(struct COMMENDActiveFacade *facade,
                                             struct REDAWorker *worker);
/* Only after shutdown has finished ("!precondition" otherwise, nothing freed). */
PAVO_EXPORT void COMMENDActiveFacade_delete(struct COMMENDActiveFacade *facade,
                                            struct REDAWorker *worker);
/* Copies the property out; the receiver property's trackedPorts text stays
 * the facade's. */
PAVO_EXPORT int COMMENDActiveFacade_getProperty(const struct COMMENDActiveFacade *facade,
                                                struct COMMENDActiveFacadeProperty *property);
/* The number of receive threads, -1 when the cursor cannot start. */
PAVO_EXPORT int COMMENDActiveFacade_getReceiverThreadCount(struct COMMENDActiveFacade *facade,
                                                           struct REDAWorker *worker);
/* With a resource: one more thread bound to it; without: threads up to count.
 * The number after the call, or -1. The caller holds the participant's area. */
PAVO_EXPORT int COMMENDActiveFacade_addReceiverThreadEA(struct COMMENDActiveFacade *facade,
                                                        const struct REDAWeakReference *resource,
                                                        int count, struct REDAWorker *worker);

/* The four slots of the facade record. */
PAVO_EXPORT int COMMENDActiveFacade_addEntryport(struct COMMENDFacade *facade,
                                                 struct REDAWeakReference *entryport,
                                                 const struct MOXNetioLocatorInfo *locatorInfo,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int COMMENDActiveFacade_removeEntryport(struct COMMENDFacade *facade,
                                                    const struct REDAWeakReference *entryport,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int COMMENDActiveFacade_checkEntryports(struct COMMENDFacade *facade, int *found,
                                                    const struct REDAWeakReference *pluginHandle,
                                                    struct REDAWorker *worker);
PAVO_EXPORT void COMMENDActiveFacade_removeDestination(struct COMMENDFacade *facade,
                                                       struct MOXNetioSenderDestinationGroup *group,
                                                       const struct REDAWeakReference *destination,
                                                       struct REDAWorker *worker);

/* The listener records' functions, each with the facade as its data: the
 * event thread's and each dispatcher thread's start and stop (on that
 * thread), the stop of the sender, receiver and interpreter (after the last
 * of their tables is finalized), and the finalizers of the "RCV" table and
 * of one receive thread's record (on the database clean-up). */
PAVO_EXPORT void COMMENDActiveFacade_onStartedWithThreadListener(void *facade,
                                                                 struct REDAWorker *worker);
PAVO_EXPORT void COMMENDActiveFacade_onStoppedWithThreadListener(void *facade,
                                                                 struct REDAWorker *worker);
PAVO_EXPORT void
COMMENDActiveFacade_onDispatcherStartedWithThreadListener(void *facade, struct REDAWorker *worker);
PAVO_EXPORT void
COMMENDActiveFacade_onDispatcherStoppedWithThreadListener(void *facade, struct REDAWorker *worker);
PAVO_EXPORT void COMMENDActiveFacade_onStopped(void *facade, struct REDAWorker *worker);
PAVO_EXPORT void COMMENDActiveFacade_onThreadTableFinalized(void *facade, void *recordData,
                                                            void *tableUserData,
                                                            struct REDAWorker *worker);
PAVO_EXPORT void COMMENDActiveFacadeReceiver_onFinalized(void *facade, const void *key,
                                                         const void *readOnlyArea,
                                                         void *readWriteArea,
                                                         struct REDAWorker *worker);
/* A receive thread's body; param is its loop data, freed by the thread. */
PAVO_EXPORT void *COMMENDActiveFacadeReceiver_loop(void *param);

PAVO_END_C_DECLS
#endif
