/* netio/netio_receiver.h: the network receiver, the first step of the inbound
 * road. It keeps a participant's entry ports, opens or shares the transport
 * receive resources that serve them (following the configurator's entry-port
 * routes), and hands receive threads one received message at a time.
 *
 * Two thread models: free threads, each taking whichever receive resource
 * nobody serves (the first free one, or with fairSelection the one served
 * least recently), and threads bound one to one to receive resources
 * (resourceBinding). Both tables live in the configurator's receiverEA. Entry
 * ports are added, removed and checked with the tables locked; receiving and
 * returning a loan lock no table and claim a resource through its record's
 * read-write area, so no two threads serve one resource at once. A receive
 * resource is never destroyed while a thread serves it or holds a loan on it:
 * the last of the entry-port removal and the thread's disown destroys it.
 * Every operation takes the calling worker last and answers 1 for success and
 * 0 for failure unless it says otherwise. */
#ifndef netio_receiver_h
#define netio_receiver_h
#include "netio/netio_locatorInfo.h"
#include "netio/netio_sender.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_weakReference.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct REDADatabase;
struct REDAWorker;
struct REDAExclusiveArea;
struct REDACursorPerWorker;
struct REDAObjectPerWorker;
struct MOXNetioConfigurator;
struct MOXNetioCapManager;
struct MOXNetioReceiver;

PAVO_EXPORT extern const char *const MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME;
PAVO_EXPORT extern const char *const MOX_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME;

/* flags: free threads take the least recently served resource, and a
 * resource that loses its last entry port is not unblocked. */
#define MOX_NETIO_RECEIVER_FLAG_FAIR_SELECTION 0x1
/* flags: each receive resource is served by its own bound thread. */
#define MOX_NETIO_RECEIVER_FLAG_RESOURCE_BINDING 0x4

struct MOXNetioReceiverProperty {
    int32_t flags;
    struct REDAFastBufferPoolGrowthProperty receiveResourceTableGrowth;
    struct REDAFastBufferPoolGrowthProperty entryportTableGrowth;
    /* Processing of a received message that takes longer is logged as a
     * warning; off while the seconds are 0xFFFFFFFF or more. */
    struct MOXNtpTime processMessageTimeout;
    /* Comma-separated decimal ports; when set, only resources made for them
     * are timed. Owned by the property. */
    char *trackedPorts;
};

#define MOX_NETIO_RECEIVER_PROPERTY_DEFAULT                                                        \
    { 0x6, {16, -1, -1}, {8, -1, -1}, {0xFFFFFFFFll, 0}, NULL }

/* Copies every field, giving destination its own copy of trackedPorts (its
 * previous one is freed). 0 when the copy cannot be made. */
PAVO_EXPORT int MOXNetioReceiverProperty_copy(struct MOXNetioReceiverProperty *destination,
                                              const struct MOXNetioReceiverProperty *source);

/* Receiver states. */
#define MOX_NETIO_RECEIVER_STATE_ENABLED 1
#define MOX_NETIO_RECEIVER_STATE_WOKEN 2
#define MOX_NETIO_RECEIVER_STATE_SHUTTING_DOWN 4
#define MOX_NETIO_RECEIVER_STATE_STOPPED 8

struct MOXNetioReceiverStoppedListener {
    void (*onStopped)(struct MOXNetioReceiver *receiver, void *param, struct REDAWorker *worker);
    void *param;
};

/* state, activeTableCount and serviceCounter are shared by the receive
 * threads and the clean-up thread: read them as atomics. */
struct MOXNetioReceiver {
    struct MOXNetioConfigurator *configurator; /* borrowed */
    int32_t state;
    int32_t activeTableCount;
    struct MOXClock *clock; /* borrowed */
    int32_t serviceCounter;
    uint32_t nextResourceKey;
    struct REDADatabase *database;           /* borrowed */
    struct REDAExclusiveArea *exclusiveArea; /* the configurator's receiverEA */
    const struct MOXNetioReceiverStoppedListener *stoppedListener; /* borrowed, may be NULL */
    struct REDACursorPerWorker *receiveResourceCursorPerWorker;
    struct REDACursorPerWorker *entryportCursorPerWorker;
    struct MOXNetioReceiverProperty property;
    struct MOXNetioCapManager *captureManager; /* borrowed, may be NULL */
    struct REDAObjectPerWorker *timeBasedLoggingCacheKind;
};

/* What a thread holds of a message the transport lent it. */
struct MOXNetioReceiverLoan {
    struct REDABuffer buffer;
    int64_t loan;
    void *transportContext;
};

struct MOXNetioReceiverResourceTableRecordRO {
    PAVO_Transport_Plugin *transport;
    PAVO_Transport_RecvResource_t resourceStorage;
    int32_t enableTimeBasedLogging;
    struct MOXNtpTime processMessageTimeBasedLoggingThreshold;
    uint32_t port;
};

struct MOXNetioReceiverResourceTableRecordRW {
    int32_t serviced;                            /* stamp of the last fair selection; 0 never */
    struct REDAWorker *worker;                   /* the thread serving or bound to it, or NULL */
    uint32_t refCount;                           /* entry-port route records that use it */
    struct MOXNetioReceiverLoan outstandingLoan; /* empty (loan -1) when none */
};

PAVO_EXPORT int MOXNetioReceiverResourceTableRecordRO_compare(const void *a, const void *b);
PAVO_EXPORT void MOXNetioReceiverResourceTableRecordRO_print(const void *area, const char *name,
                                                             int indent);
/* serviced, worker and refCount; the loan is not compared. */
PAVO_EXPORT int MOXNetioReceiverResourceTableRecordRW_compare(const void *a, const void *b);
PAVO_EXPORT void MOXNetioReceiverResourceTableRecordRW_print(const void *area, const char *name,
                                                             int indent);

/* One received message as MOXNetioReceiver_receiveFast fills it. The buffer
 * points into the caller's receive buffer when the transport copied, or into
 * the transport's memory when it lent (loan not -1). The caller sets the
 * capture context's class id to -1. */
struct MOXNetioReceivedMessage {
    struct REDABuffer buffer;
    int64_t loan;
    void *transportContext;
    struct MOXNtpTime receptionTime;
    MOXNetioCapTransportContext captureContext;
};

/* Per worker: the last message received, until its processing is timed. */
struct MOXNetioReceiverTimeBasedLoggingCache {
    int32_t pending;
    int32_t length;
    int32_t port;
    struct MOXNtpTime receptionTime;
};

PAVO_EXPORT void *MOXNetioReceiverTimeBasedLoggingCache_new(void *param, struct REDAWorker *worker);
PAVO_EXPORT void MOXNetioReceiverTimeBasedLoggingCache_delete(void *cache, void *param,
                                                              struct REDAWorker *worker);

/* ---- life cycle ---- */

/* A NULL property means MOX_NETIO_RECEIVER_PROPERTY_DEFAULT. A new receiver
 * in the enabled state, or NULL. */
PAVO_EXPORT struct MOXNetioReceiver *
MOXNetioReceiver_new(struct MOXClock *clock, struct REDADatabase *database,
                     const struct MOXNetioReceiverStoppedListener *stoppedListener,
                     struct MOXNetioConfigurator *configurator,
                     const struct MOXNetioReceiverProperty *property,
                     struct MOXNetioCapManager *captureManager, struct REDAWorker *worker);
/* Woken state: receiveFast answers -1 from now on; every entry port is
 * removed, which unblocks every receive thread. */
PAVO_EXPORT int MOXNetioReceiver_preShutdownWakeup(struct MOXNetioReceiver *self,
                                                   struct REDAWorker *worker);
/* Only from the woken state: removes both tables; the database finalizes
 * them and the stopped listener is called after the last. */
PAVO_EXPORT int MOXNetioReceiver_shutdown(struct MOXNetioReceiver *self, struct REDAWorker *worker);
PAVO_EXPORT void MOXNetioReceiver_onFinalized(void *receiver, void *recordFinalizeData,
                                              void *tableUserData, struct REDAWorker *worker);
/* A stopped receiver (or one never enabled); in any other state logs a
 * precondition failure and frees nothing. NULL is ignored. */
PAVO_EXPORT void MOXNetioReceiver_delete(struct MOXNetioReceiver *self, struct REDAWorker *worker);

/* ---- entry ports ---- */

/* Finds or makes the entry port of the locator information (priority
 * ignored) with its receive resources. *resourceOut, when given, gets the
 * handle of a resource this call made. An entry port no route serves is made
 * without resources. With resourceBinding, an entry port that would need two
 * new resources is refused. */
PAVO_EXPORT int MOXNetioReceiver_addEntryport(struct MOXNetioReceiver *self,
                                              struct REDAWeakReference *entryportOut,
                                              struct REDAWeakReference *resourceOut,
                                              const struct MOXNetioLocatorInfo *locatorInfo,
                                              struct REDAWorker *worker);
/* Drops one add; the last one releases the entry port's resources. A table
 * cursor code: REDA_RETURN_OK on success and for a null handle,
 * REDA_RETURN_BAD_PARAMETER for a missing argument, else the failed call's. */
PAVO_EXPORT int MOXNetioReceiver_removeEntryport(struct MOXNetioReceiver *self,
                                                 const struct REDAWeakReference *entryport,
                                                 struct REDAWorker *worker);
/* *found is 1 when some receive resource exists (of the installed plugin,
 * when a handle is given). 0 only on a cursor failure. */
PAVO_EXPORT int MOXNetioReceiver_checkEntryports(struct MOXNetioReceiver *self, int *found,
                                                 const struct REDAWeakReference *pluginHandle,
                                                 struct REDAWorker *worker);
/* The number of receive resources: the free threads needed; -1 on failure. */
PAVO_EXPORT int MOXNetioReceiver_getRequiredThreadCount(struct MOXNetioReceiver *self,
                                                        struct REDAWorker *worker);
/* Makes boundWorker the resource's worker. */
PAVO_EXPORT int MOXNetioReceiver_bindResource(struct MOXNetioReceiver *self,
                                              const struct REDAWeakReference *resource,
                                              struct REDAWorker *boundWorker,
                                              struct REDAWorker *worker);

/* ---- receiving ---- */

#define MOX_NETIO_RECEIVER_RECEIVE_OK 1
#define MOX_NETIO_RECEIVER_RECEIVE_NOTHING 0
#define MOX_NETIO_RECEIVER_RECEIVE_NOT_ENABLED (-1)
#define MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_GONE (-2)
#define MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_IDLE (-3)

/* Receives one message into buffer (capacity and memory), blocking in the
 * transport. 1: a message from the resource *resource names (a free thread
 * gets the handle here; a bound thread passes its own); 0: nothing (no free
 * resource, after a short sleep unless fairSelection; the transport was
 * unblocked or failed; a table failure); -1: not enabled; -2: the bound
 * resource is gone; -3: the bound resource has no entry port left or its
 * transport returned nothing. After 1 a free thread calls
 * MOXNetioReceiver_returnLoanAndDisownResource, a bound one
 * MOXNetioReceiver_returnLoan. */
PAVO_EXPORT int MOXNetioReceiver_receiveFast(struct MOXNetioReceiver *self,
                                             struct MOXNetioReceivedMessage *message,
                                             struct REDAWeakReference *resource,
                                             const struct REDABuffer *buffer,
                                             struct REDAWorker *worker);
/* Gives a lent buffer back; nothing when the message's loan is -1. */
PAVO_EXPORT void MOXNetioReceiver_returnLoan(struct MOXNetioReceiver *self,
                                             const struct REDAWeakReference *resource,
                                             struct MOXNetioReceivedMessage *message,
                                             struct REDAWorker *worker);
/* Gives a lent buffer back (message may be NULL) and releases the resource:
 * destroys it when no entry port uses it any more, else lets another free
 * thread take it (a bound thread keeps it). */
PAVO_EXPORT void MOXNetioReceiver_returnLoanAndDisownResource(
    struct MOXNetioReceiver *self, const struct REDAWeakReference *resource,
    struct MOXNetioReceivedMessage *message, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
