/* commend/commend_facade.h: the record through which a participant's
 * communication services reach the network sender and receiver, the message
 * interpreter and generator, the event generator, the job dispatcher and the
 * capture manager. The active facade (commend_activeFacade.h) and the passive
 * facade (commend_passiveFacade.h) both begin with it; the services read its
 * fields directly and call the four operations only through it. */
#ifndef commend_facade_h
#define commend_facade_h
#include "osapi/osapi_export.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAWorkerFactory;
struct REDAExclusiveArea;
struct REDADatabase;
struct MOXClock;
struct MOXEventGenerator;
struct MOXEventJobDispatcher;
struct MOXNetioSender;
struct MOXNetioSenderDestinationGroup;
struct MOXNetioReceiver;
struct MOXNetioConfigurator;
struct MOXNetioLocatorInfo;
struct MOXNetioCapManager;
struct MIGInterpreter;
struct MIGGenerator;
struct COMMENDFacade;

/* 1 with *entryport set, or 0. */
typedef int (*COMMENDFacadeAddEntryportFunction)(struct COMMENDFacade *facade,
                                                 struct REDAWeakReference *entryport,
                                                 const struct MOXNetioLocatorInfo *locatorInfo,
                                                 struct REDAWorker *worker);
/* The receiver's result. */
typedef int (*COMMENDFacadeRemoveEntryportFunction)(struct COMMENDFacade *facade,
                                                    const struct REDAWeakReference *entryport,
                                                    struct REDAWorker *worker);
/* The receiver's result; *found tells whether a receive resource exists (of
 * the installed plugin pluginHandle names, when given). */
typedef int (*COMMENDFacadeCheckEntryportsFunction)(struct COMMENDFacade *facade, int *found,
                                                    const struct REDAWeakReference *pluginHandle,
                                                    struct REDAWorker *worker);
/* Drops one add of a destination of the network sender. */
typedef void (*COMMENDFacadeRemoveDestinationFunction)(struct COMMENDFacade *facade,
                                                       struct MOXNetioSenderDestinationGroup *group,
                                                       const struct REDAWeakReference *destination,
                                                       struct REDAWorker *worker);

/* The services depend on this order. */
struct COMMENDFacade {
    COMMENDFacadeAddEntryportFunction addEntryport;
    COMMENDFacadeRemoveEntryportFunction removeEntryport;
    COMMENDFacadeCheckEntryportsFunction checkEntryports;
    COMMENDFacadeRemoveDestinationFunction removeDestination;
    struct REDAWorkerFactory *workerFactory;
    struct REDAExclusiveArea *exclusiveArea; /* the participant's; entered by addEntryport */
    struct REDADatabase *database;           /* every facade and service table lives here */
    struct MOXClock *clock;
    void *owner; /* the layer above's, kept and never read */
    struct MOXEventGenerator *eventGenerator;
    struct MOXEventJobDispatcher *jobDispatcher;
    struct MOXNetioSender *sender;
    struct MOXNetioReceiver *receiver;
    struct MOXNetioConfigurator *configurator; /* the caller's */
    struct MIGInterpreter *interpreter;
    struct MIGGenerator *generator;
    struct MOXNetioCapManager *captureManager; /* NULL without network capture */
    /* The interpreter's listener table's own area, the facade's to destroy. */
    struct REDAExclusiveArea *interpreterListenerEA;
};

/* The level of the interpreter's listener table's area. The reader and writer
 * services add and remove listeners from inside their record areas, and the
 * layer above from inside the participant's area, in no fixed order of those
 * two: the table's area ranks above both (and below the database's), and
 * nothing is entered inside it. */
#define COMMEND_FACADE_INTERPRETER_LISTENER_EA_LEVEL 90

/* The creator's hooks on the facade's threads, each called on the thread that
 * starts or stops with (facade, data, that thread's worker); either may be
 * NULL. */
typedef void (*COMMENDFacadeThreadListenerFunction)(struct COMMENDFacade *facade, void *data,
                                                    struct REDAWorker *worker);
struct COMMENDFacadeThreadListener {
    COMMENDFacadeThreadListenerFunction onThreadStarted;
    void *onThreadStartedData;
    COMMENDFacadeThreadListenerFunction onThreadStopped;
    void *onThreadStoppedData;
};

/* 1 when the facade has a capture manager, which it makes only while network
 * capture is enabled process-wide. */
PAVO_EXPORT int COMMENDFacade_isNetworkCaptureEnabled(const struct COMMENDFacade *facade);

PAVO_END_C_DECLS
#endif
