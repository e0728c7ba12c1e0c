/* netio/netio_sender.h: the network sender, the last step of the outbound
 * road. It turns destinations (locator information) into the installed
 * transports and send resources that serve them, following the
 * configurator's destination routes, and hands every outgoing message, a
 * gather list of buffers, to each route of each destination.
 *
 * The sender keeps two tables of the caller's database in the configurator's
 * senderEA: the send resources, and the destinations with one route record
 * per serving route. Adding and removing destinations lock them (the srEA
 * operations of the transports run inside senderEA); sending and the
 * capability query lock nothing and read through the calling worker's own
 * cursors, so any thread may send while destinations come and go. A
 * destination handle is the weak reference of its destination record; a
 * handle whose destination is gone is skipped with a warning. Every
 * operation takes the calling worker last and answers 1 for success and 0
 * for failure unless it says otherwise. */
#ifndef netio_sender_h
#define netio_sender_h
#include "netio/netio_locator.h"
#include "netio/netio_locatorInfo.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_weakReference.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct REDADatabase;
struct REDAWorker;
struct REDACursorPerWorker;
struct REDAObjectPerWorker;
struct MOXNetioConfigurator;
struct MOXNetioCapManager;
struct MOXNetioSender;

/* The names of the two tables. */
PAVO_EXPORT extern const char *const MOX_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME;
PAVO_EXPORT extern const char *const MOX_NETIO_SENDER_DESTINATION_TABLE_NAME;

struct MOXNetioSenderProperty {
    struct REDAFastBufferPoolGrowthProperty destinationTableGrowth;
    struct REDAFastBufferPoolGrowthProperty sendResourceTableGrowth;
    struct REDAFastBufferPoolGrowthProperty smartReferencePoolGrowth;
    /* Sends that take longer are logged as a warning; off while the seconds
     * are 0xFFFFFFFF or more. */
    struct MOXNtpTime sendTimeout;
};

#define MOX_NETIO_SENDER_PROPERTY_DEFAULT                                                          \
    {                                                                                              \
        {32, -1, -1}, {64, -1, -1}, {256, -1, -1}, {                                               \
            0xFFFFFFFFll, 0                                                                        \
        }                                                                                          \
    }

/* Called on the thread that finalizes the last table (normally the database's
 * clean-up thread) once both tables are gone. */
struct MOXNetioSenderStoppedListener {
    void (*onStopped)(struct MOXNetioSender *sender, void *param, struct REDAWorker *worker);
    void *param;
};

/* activeTableCount changes on the database's clean-up thread: read it as an
 * atomic. */
struct MOXNetioSender {
    struct MOXNetioConfigurator *configurator; /* borrowed */
    struct MOXClock *clock;                    /* borrowed */
    uint32_t nextSendResourceKey;
    struct REDADatabase *database;                               /* borrowed */
    const struct MOXNetioSenderStoppedListener *stoppedListener; /* borrowed, may be NULL */
    int32_t activeTableCount;
    struct REDACursorPerWorker *sendResourceCursorPerWorker;
    struct REDACursorPerWorker *destinationCursorPerWorker;
    struct REDAFastBufferPool *smartReferencePool;
    struct MOXNetioSenderProperty property;
    /* Moves on before and after every change to the destinations or their
     * routes: odd while one is under way. */
    uint32_t routeEpoch;
    /* Each worker's last send's routes, kept while the epoch holds. */
    struct REDAObjectPerWorker *sendMemoPerWorker;
};

/* The read-only area of a send-resource record. */
struct MOXNetioSenderSendResourceTableRecordRO {
    PAVO_Transport_Plugin *plugin;
    PAVO_Transport_SendResource_t sendResource;
};

/* The read-write areas of both tables: how many route records use a send
 * resource; how many adds of a destination are outstanding (0 in a route
 * record). */
struct MOXNetioSenderTableRecordRW {
    int32_t referenceCount;
};

/* One destination of a group, with the number of times the group's owner
 * added it. */
struct MOXNetioSenderDestinationSmartReference {
    struct REDAInlineListNode node;
    struct REDAWeakReference destination;
    int32_t count;
};

/* A set of destinations a writer sends to; owned by its creator. It has no
 * lock: add and remove change it inside senderEA, send walks it without, so
 * the owner does not change a group while it sends through it. */
struct MOXNetioSenderDestinationGroup {
    struct MOXNetioSender *sender; /* first: the message generator reaches the sender here */
    struct REDAInlineList list;    /* of MOXNetioSenderDestinationSmartReference, newest first */
};

/* The addressing of one captured message, filled by the transport (its
 * source and destination address and port, then the class id): for a sent
 * message the source is this side and the destination the route's; for a
 * received one the source is the peer. */
typedef PAVO_Transport_Context_t MOXNetioCapTransportContext;

/* What the message generator asks the sender to capture, all zero when
 * capture does not apply: the participant's capture manager and three
 * {count, buffers} pairs handed on unchanged to the capture manager (the
 * buffers sent, the protected list, the plain list). */
struct MOXNetioSenderCaptureRequest {
    struct MOXNetioCapManager *captureManager;
    int32_t sentBufferCount;
    const struct REDABuffer *sentBuffers;
    int32_t protectedBufferCount;
    const struct REDABuffer *protectedBuffers;
    int32_t plainBufferCount;
    const struct REDABuffer *plainBuffers;
};

/* ---- life cycle ---- */

/* A NULL property means MOX_NETIO_SENDER_PROPERTY_DEFAULT. NULL on failure. */
PAVO_EXPORT struct MOXNetioSender *
MOXNetioSender_new(struct MOXClock *clock, struct REDADatabase *database,
                   const struct MOXNetioSenderStoppedListener *stoppedListener,
                   struct MOXNetioConfigurator *configurator,
                   const struct MOXNetioSenderProperty *property, struct REDAWorker *worker);
/* Destroys every send resource and removes both tables; the database
 * finalizes them and the stopped listener is called after the last. 0 for a
 * NULL sender or a cursor or table failure. */
PAVO_EXPORT int MOXNetioSender_shutdown(struct MOXNetioSender *self, struct REDAWorker *worker);
/* After the stop was reported (or for a sender whose tables never existed).
 * NULL is ignored. */
PAVO_EXPORT void MOXNetioSender_delete(struct MOXNetioSender *self, struct REDAWorker *worker);
/* The table-finalized listener of both tables. */
PAVO_EXPORT void MOXNetioSender_onFinalized(void *sender, void *recordFinalizeData,
                                            void *tableUserData, struct REDAWorker *worker);

/* ---- destination groups ---- */

/* An empty group, or NULL (logged). */
PAVO_EXPORT struct MOXNetioSenderDestinationGroup *
MOXNetioSender_createDestinationGroup(struct MOXNetioSender *self);
/* Frees the group and its smart references; the destinations stay. */
PAVO_EXPORT void
MOXNetioSender_destroyDestinationGroup(struct MOXNetioSender *self,
                                       struct MOXNetioSenderDestinationGroup *group);

/* ---- destinations ---- */

/* Finds or makes the destination of the locator information with a route
 * record per serving route. An existing destination's count grows by one
 * when addReference is set. The plugins of the serving routes are appended
 * to pluginArray (when given with pluginCount and a capacity of 1 or more);
 * one past the capacity is logged and sets *excessPlugins. With a group, the
 * destination is also counted in it. 0, with a null handle, when no route
 * serves the locator or a table operation fails. */
PAVO_EXPORT int MOXNetioSender_addDestination(struct MOXNetioSender *self, int *excessPlugins,
                                              int *pluginCount, PAVO_Transport_Plugin **pluginArray,
                                              int pluginArrayCapacity,
                                              struct REDAWeakReference *destinationOut,
                                              struct MOXNetioSenderDestinationGroup *group,
                                              const struct MOXNetioLocatorInfo *locatorInfo,
                                              int addReference, struct REDAWorker *worker);
/* Drops one add (and one count in the group); the last one releases the
 * destination's routes and the send resources no other route uses. */
PAVO_EXPORT void MOXNetioSender_removeDestination(struct MOXNetioSender *self,
                                                  struct MOXNetioSenderDestinationGroup *group,
                                                  const struct REDAWeakReference *destination,
                                                  struct REDAWorker *worker);

/* ---- sending ---- */

/* Sends the gather list to every route of every destination: those of the
 * array when one is given (handleCount entries), else the group's. 0 when the
 * cursors could not be set up, or when a route's send resource could not be
 * reached and no send succeeded; a failed transport send alone does not fail
 * the call. */
PAVO_EXPORT int
MOXNetioSender_send(struct MOXNetioSender *self, struct MOXNetioSenderDestinationGroup *group,
                    const struct REDAWeakReference *destinations, int handleCount,
                    const struct REDABuffer *buffers, int bufferCount, int32_t transportPriority,
                    const struct MOXNetioSenderCaptureRequest *capture, struct REDAWorker *worker);
/* The smallest message_size_max and gather_send_buffer_count_max over every
 * route of the destinations (chosen as send chooses them); 0x7FFFFFFF when
 * none has a route. */
PAVO_EXPORT int MOXNetioSender_queryLeastCommonCapability(
    struct MOXNetioSender *self, int32_t *messageSizeMax, int32_t *gatherSendBufferCountMax,
    struct MOXNetioSenderDestinationGroup *group, const struct REDAWeakReference *destinations,
    int handleCount, struct REDAWorker *worker);
/* The same query for an array of destinations, with the route epoch the
 * answer holds for in *routeEpoch: while MOXNetioSender_getRouteEpoch still
 * returns it, the same destinations give the same answer. *complete is 1
 * when every destination was found, 0 when one was not (a warning each
 * time, so such an answer is not to be kept). */
PAVO_EXPORT int MOXNetioSender_queryLeastCommonCapabilityAtEpoch(
    struct MOXNetioSender *self, int32_t *messageSizeMax, int32_t *gatherSendBufferCountMax,
    const struct REDAWeakReference *destinations, int handleCount, uint32_t *routeEpoch,
    int *complete, struct REDAWorker *worker);
/* The sender's route epoch (see MOXNetioSender_queryLeastCommonCapabilityAtEpoch). */
PAVO_EXPORT uint32_t MOXNetioSender_getRouteEpoch(const struct MOXNetioSender *self);

/* ---- lookups ---- */

/* 0 when a and b designate the same destination (combined through the
 * transports' update_destination when combine is set), 1 when they do not,
 * 2 on failure. */
PAVO_EXPORT int MOXNetioSender_checkAndCombineEquivalentDestinations(
    struct MOXNetioSender *self, const struct MOXNetioLocatorInfo *a,
    const struct MOXNetioLocatorInfo *b, int combine, struct REDAWorker *worker);
/* 1 with the handle of the existing destination; 0 when there is none. */
PAVO_EXPORT int MOXNetioSender_getWRFromLocatorInfo(struct MOXNetioSender *self,
                                                    struct REDAWeakReference *destinationOut,
                                                    const struct MOXNetioLocatorInfo *locatorInfo,
                                                    struct REDAWorker *worker);
/* A copy of the destination's locator (without host name). */
PAVO_EXPORT int MOXNetioSender_getLocatorFromWR(struct MOXNetioSender *self,
                                                struct MOXNetioLocator *locatorOut,
                                                const struct REDAWeakReference *destination,
                                                struct REDAWorker *worker);
/* The number of outstanding adds of the destination; 0 on failure. */
PAVO_EXPORT int MOXNetioSender_getLocatorRefCountFromWR(struct MOXNetioSender *self,
                                                        const struct REDAWeakReference *destination,
                                                        struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
