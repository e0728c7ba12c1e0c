/* netio/netio_dnsTracker.h: re-resolves the host names of destinations at a
 * fixed period on a thread of its own, and tells its listener when a name now
 * yields another address.
 *
 * The tracked locators are the nodes of the tracker's own destination list,
 * made with the configurator: asserts and removes change them inside the
 * configurator's configuratorEA; the polling thread alone changes a node's
 * address and removes nodes that no assert holds any more. exclusiveArea is
 * the caller's and guards the period. */
#ifndef netio_dnsTracker_h
#define netio_dnsTracker_h
#include "netio/netio_destinationList.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXNetioConfigurator;
struct MOXOsapiJoinableThread;
struct MOXOsapiSemaphore;
struct REDAExclusiveArea;
struct REDAWorker;
struct REDAWorkerFactory;

#define MOX_NETIO_DNS_TRACKER_LISTENER_PARAM_SIZE 64
#define MOX_NETIO_DNS_TRACKER_THREAD_NAME_SIZE 16

/* Called on the polling thread with no tracker lock held: function and param
 * are the tracker's copies, locator the tracked node as it was, newAddress
 * what its name now yields. 1 when the update was applied. */
typedef int (*MOXNetioDnsTrackerOnHostnameUpdatedFunction)(
    void *function, void *param, const struct MOXNetioLocator *locator,
    const PAVO_Transport_Address_t *newAddress, struct REDAWorker *worker);

struct MOXNetioDnsTrackerListener {
    MOXNetioDnsTrackerOnHostnameUpdatedFunction onHostnameUpdated;
    unsigned char param[MOX_NETIO_DNS_TRACKER_LISTENER_PARAM_SIZE];
};

struct MOXNetioDnsTracker {
    struct MOXNetioDestinationList destinationList; /* nodes: the tracked locators */
    struct MOXNetioDnsTrackerListener listener;
    struct MOXNtpTime period; /* {0xFFFFFFFF, 0xFFFFFFFF}: never */
    char threadName[MOX_NETIO_DNS_TRACKER_THREAD_NAME_SIZE];
    struct MOXNetioConfigurator *configurator; /* borrowed */
    struct MOXOsapiJoinableThread *thread;     /* NULL while none runs */
    struct MOXOsapiSemaphore *waitSemaphore;
    struct REDAExclusiveArea *exclusiveArea; /* borrowed */
    struct REDAWorkerFactory *workerFactory; /* borrowed */
    struct REDAWorker *worker;               /* the polling thread's */
    int32_t stopped;                         /* 1 while no polling thread should run */
};

/* A tracker, polling unless period is NULL or never; NULL on failure.
 * listenerParam (64 bytes, may be NULL) is copied. */
PAVO_EXPORT struct MOXNetioDnsTracker *
MOXNetioDnsTracker_new(struct MOXNetioConfigurator *configurator, const char *threadName,
                       const struct MOXNtpTime *period,
                       MOXNetioDnsTrackerOnHostnameUpdatedFunction onHostnameUpdated,
                       const void *listenerParam, struct REDAExclusiveArea *exclusiveArea,
                       struct REDAWorkerFactory *workerFactory);
/* Stops the thread and frees everything. NULL is ignored. */
PAVO_EXPORT void MOXNetioDnsTracker_delete(struct MOXNetioDnsTracker *self);
/* Tracks the locator's host name (of its kind), or counts one more use. */
PAVO_EXPORT int MOXNetioDnsTracker_assertDestination(struct MOXNetioDnsTracker *self,
                                                     const struct MOXNetioLocator *locator,
                                                     struct REDAWorker *worker);
/* One use fewer; the node goes at the next pass after its last use. */
PAVO_EXPORT void MOXNetioDnsTracker_removeDestination(struct MOXNetioDnsTracker *self,
                                                      const struct MOXNetioLocator *locator,
                                                      struct REDAWorker *worker);
/* NULL or never stops polling; otherwise the period must lie between 1 s
 * and one year (0 and nothing changed when it does not). A running thread
 * applies a new period at once. */
PAVO_EXPORT int MOXNetioDnsTracker_setProperty(struct MOXNetioDnsTracker *self,
                                               const struct MOXNtpTime *period,
                                               struct REDAWorker *worker);
PAVO_EXPORT int MOXNetioDnsTracker_getProperty(struct MOXNetioDnsTracker *self,
                                               struct MOXNtpTime *period,
                                               struct REDAWorker *worker);
PAVO_EXPORT struct MOXNetioLocatorInlineList *
MOXNetioDnsTracker_getList(struct MOXNetioDnsTracker *self);

PAVO_EXPORT int MOXNetioDnsTracker_start(struct MOXNetioDnsTracker *self);
PAVO_EXPORT void MOXNetioDnsTracker_stop(struct MOXNetioDnsTracker *self);
PAVO_EXPORT void *MOXNetioDnsTracker_run(void *param);
PAVO_EXPORT void MOXNetioDnsTracker_finalize(struct MOXNetioDnsTracker *self);

PAVO_END_C_DECLS
#endif
