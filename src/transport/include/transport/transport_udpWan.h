/* transport/transport_udpWan.h: the WAN UDPv4 transport's mapping tables, its
 * event thread, its WAN state with the binding-ping thread, and its WAN
 * operations. No table has a lock of its own: every operation, lookups
 * included, runs under the owning transport's mutex. Records belong to the
 * tables. */
#ifndef transport_udpWan_h
#define transport_udpWan_h
#include "event/event_activeGenerator.h"
#include "osapi/osapi_export.h"
#include "reda/reda_managedSkiplist.h"
#include "transport/transport_wan.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Public address mapping kinds: for one (RTPS port, UUID) the send-resource
 * reference sorts first, then the best resolved entry. */
#define PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE 1
#define PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LOCAL 2
#define PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LEARNED 3
#define PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_ANNOUNCED 4

/* Pingable destination kinds. */
#define PAVO_TRANSPORT_UDP_WAN_DESTINATION_KIND_LOCAL 1
#define PAVO_TRANSPORT_UDP_WAN_DESTINATION_KIND_REMOTE 2

/* Learned mappings come from unauthenticated datagrams: a table holds at most
 * this many of them. */
#define PAVO_TRANSPORT_UDP_WAN_LEARNED_MAPPING_MAX 4096
/* A learned mapping that no ping refreshes for two sweeps of this many
 * seconds is dropped, and the pair falls back to its next best mapping. */
#define PAVO_TRANSPORT_UDP_WAN_LEARNED_MAPPING_SWEEP_SEC 30
/* At most this many events wait on a WAN transport's event thread: distinct
 * received pings beyond it are dropped until the thread catches up. */
#define PAVO_TRANSPORT_UDP_WAN_PENDING_EVENT_MAX 1024

typedef struct PAVO_Transport_UDP_WAN_CommPortsMappingInfo {
    uint32_t rtps_port; /* 0: the default mapping */
    uint16_t host_port;
    uint16_t public_port;
} PAVO_Transport_UDP_WAN_CommPortsMappingInfo;

typedef struct PAVO_Transport_UDP_WAN_CommPortsMappingTable {
    struct REDAManagedSkiplist list;
} PAVO_Transport_UDP_WAN_CommPortsMappingTable;

typedef struct PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo {
    PAVO_Transport_UDP_WAN_UUID uuid;
    uint32_t rtps_port;
    PAVO_Transport_Address_t address;
    uint32_t host_address; /* host order */
    uint16_t host_port;    /* 0 when no comm ports mapping is configured */
    uint16_t interface_word;
} PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo;

typedef struct PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable {
    struct REDAManagedSkiplist list;
} PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable;

typedef struct PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo {
    uint32_t rtps_port;
    PAVO_Transport_UDP_WAN_UUID uuid;
    int32_t kind;
    uint32_t public_address; /* host order; 0 while unresolved */
    uint16_t public_port;    /* 0 while unresolved */
    uint8_t flags;
    uint16_t ref_count; /* kind 1 only */
    /* kind 3 only: expiry sweeps passed since a ping last refreshed it */
    uint16_t idle_sweeps;
} PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo;

/* Called under the transport's mutex when the best resolved mapping of a
 * pair changes. */
typedef void (*PAVO_Transport_UDP_WAN_ListenerNotifyFnc)(void *data,
                                                         const PAVO_Transport_Address_t *address,
                                                         uint32_t rtps_port);
typedef struct PAVO_Transport_UDP_WAN_Listener {
    void *data;
    PAVO_Transport_UDP_WAN_ListenerNotifyFnc notify;
} PAVO_Transport_UDP_WAN_Listener;

typedef struct PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable {
    struct REDAManagedSkiplist list;
    PAVO_Transport_UDP_WAN_Listener *listener; /* may be NULL; not owned */
    int32_t learned_count;
} PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable;

typedef struct PAVO_Transport_UDPv4_WAN_PingeableDestination {
    uint32_t rtps_port;
    PAVO_Transport_UDP_WAN_UUID uuid; /* zero: a destination without UUID */
    uint32_t address;                 /* host order */
    uint16_t port;
    int32_t kind;
    uint16_t ref_count;
} PAVO_Transport_UDPv4_WAN_PingeableDestination;

typedef struct PAVO_Transport_UDPv4_WAN_PingeableDestinationList {
    struct REDAManagedSkiplist list;
    struct PAVO_Transport_UDPv4_WAN_PingeableDestinationList *self;
    /* Owned by the binding-ping thread; removals keep it valid. */
    struct REDAManagedSkiplistIterator iterator;
} PAVO_Transport_UDPv4_WAN_PingeableDestinationList;

PAVO_EXPORT int PAVO_Transport_UDP_WAN_CommPortsMappingInfo_compare(const void *record,
                                                                    const void *key);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_compare(const void *record,
                                                                         const void *key);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_compare(const void *record,
                                                                          const void *key);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_PingeableDestination_compare(const void *record,
                                                                      const void *key);

/* Initialize empty tables (1 or 0) and finalize them, returning every record.
 * Finalizing a zeroed or finalized table is fine. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_CommPortsMappingTable_initialize(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table);
PAVO_EXPORT void PAVO_Transport_UDP_WAN_CommPortsMappingTable_finalize(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_initialize(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table);
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_finalize(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_initialize(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table,
    PAVO_Transport_UDP_WAN_Listener *listener);
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_finalize(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_PingeableDestinationList_initialize(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list);
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_PingeableDestinationList_finalize(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list);

/* The entry of the RTPS port, else the default (port 0) one; each output may
 * be NULL. 1, or 0 when neither exists. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table, uint16_t *host_port_out,
    uint16_t *public_port_out, int *is_default_out, uint32_t rtps_port);
/* 0 when the port is already mapped or on resource failure. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_CommPortsMappingTable_addMapping(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table, uint32_t rtps_port, uint16_t host_port,
    uint16_t public_port);
PAVO_EXPORT int PAVO_Transport_UDP_WAN_CommPortsMappingTable_removeMapping(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table, uint32_t rtps_port);

/* Exact (UUID, port), else (UUID, 0) for a non-zero port; for port 0 the
 * UUID's lowest port. NULL when none. */
PAVO_EXPORT PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo *
PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_addMapping(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, const PAVO_Transport_Address_t *address,
    uint32_t host_address, uint16_t host_port, uint16_t interface_word);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_removeMapping(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_removeAllMappings(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table);
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_print(
    const PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo *record, const char *prefix);
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_log(
    const PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo *record, const char *prefix, int level);

/* The best resolved record (lowest kind of 2 or more) of the pair, or NULL. */
PAVO_EXPORT PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *
PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getMapping(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid);
/* Adds or updates; the record in the table, or NULL on failure. A learned
 * mapping is taken only for a pair that send resources already refer to. */
PAVO_EXPORT PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *
PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_assertMapping(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, int32_t kind, uint32_t public_address,
    uint16_t public_port, uint8_t flags);
/* Kind 1 releases one reference and, with the last, removes the whole pair;
 * kind 0 removes every record from the key on. 1, or 0 when an unlink fails. */
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_removeMapping(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, int32_t kind);
/* Copies the node's record into the kind-1 record just before it, if any. */
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_updateSendResource(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, struct REDASkiplistNode *node);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getSize(
    const PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table);
/* A NULL record prints "not resolved" after the prefix. */
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_print(
    const PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *record, const char *prefix);
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_log(
    const PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *record, const char *prefix, int level);

PAVO_EXPORT PAVO_Transport_UDPv4_WAN_PingeableDestination *
PAVO_Transport_UDPv4_WAN_PingeableDestinationList_findDestination(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, uint32_t address, uint16_t port);
/* *changed_out is 1 for a new destination or one whose address and port
 * both changed. Kind 0 keeps the stored kind. */
PAVO_EXPORT PAVO_Transport_UDPv4_WAN_PingeableDestination *
PAVO_Transport_UDPv4_WAN_PingeableDestinationList_assertDestination(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list, int *changed_out, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, uint32_t address, uint16_t port, int32_t kind,
    int update_only);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_PingeableDestinationList_removeDestination(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, uint32_t address, uint16_t port);

/* The WAN transport's private event thread: an active event generator with
 * its own clock and timer. */
typedef struct PAVO_Transport_UDP_EventThreadProperty {
    int32_t priority;
    int32_t stack_size;
    int32_t options;
    int32_t cpu; /* 0..31 adds that CPU to the thread's set; others none */
    struct REDAWorkerFactory *worker_factory; /* NULL: one is created */
    struct MOXClock *clock;                   /* NULL: one is created */
    char thread_name[16];
    const int32_t *guid_prefix; /* three words or NULL */
} PAVO_Transport_UDP_EventThreadProperty;

typedef struct PAVO_Transport_UDP_EventThread {
    struct REDAWorkerFactory *worker_factory;
    int32_t factory_given;
    struct MOXClock *clock;
    int32_t clock_given;
    struct MOXEventTimer *smart_timer;
    struct MOXEventActiveGenerator *event_generator;
    struct MOXOsapiSemaphore *stop_semaphore;
    struct MOXEventActiveObjectListener stop_listener;
} PAVO_Transport_UDP_EventThread;

/* property NULL: default thread settings, own worker factory and clock. */
PAVO_EXPORT PAVO_Transport_UDP_EventThread *
PAVO_Transport_UDP_EventThread_new(const PAVO_Transport_UDP_EventThreadProperty *property);
/* 0 when the generator does not stop within 10 s; the record then stays
 * allocated, since pending events may still point into its owner. */
PAVO_EXPORT int PAVO_Transport_UDP_EventThread_delete(PAVO_Transport_UDP_EventThread *self);
/* Posts after a relative delay; with a storage length a pending event of the
 * same listener and storage moves instead of a second one being added. */
PAVO_EXPORT int PAVO_Transport_UDP_EventThread_post_event(
    PAVO_Transport_UDP_EventThread *self, const struct MOXNtpTime *delay,
    const struct MOXEventListener *listener, const void *storage, int storage_length,
    const struct MOXEventActivityContextStorage *activity);
PAVO_EXPORT void PAVO_Transport_UDP_EventThread_on_stop_generator(void *generator, void *data,
                                                                  struct REDAWorker *worker);

/* ---- WAN state and binding-ping thread ---- */

struct PAVO_Transport_UDP;
struct PAVO_Transport_UDP_Property;
struct PAVO_Transport_UDP_SocketFactory;
struct PAVO_Transport_UDP_InterfaceListener;
struct MOXClock;
struct MOXOsapiSemaphore;
struct MOXOsapiJoinableThread;
struct REDAFastBufferPool;

/* The RTPS protection codec of the owning participant; data is the common
 * property's domain_participant_ptr. An output buffer comes in with its
 * capacity as length and goes out with the length written. Each operation
 * returns 1, or 0 on failure; get_encoded_size the encoded size or -1. */
struct PAVO_Transport_ProtectionOps {
    int32_t (*get_encoded_size)(void *data, int32_t message_length);
    int (*encode)(void *data, struct REDABuffer *output, const struct REDABuffer *buffers,
                  int32_t buffer_count);
    int (*decode)(void *data, struct REDABuffer *output, const struct REDABuffer *input);
};

/* Thread states of the binding-ping thread. */
#define PAVO_TRANSPORT_UDP_WAN_THREAD_NOT_STARTED 0
#define PAVO_TRANSPORT_UDP_WAN_THREAD_RUNNING 1
#define PAVO_TRANSPORT_UDP_WAN_THREAD_STOP_REQUESTED 4
#define PAVO_TRANSPORT_UDP_WAN_THREAD_ENDED 8

/* One WAN transport's tables and binding-ping machinery. Everything but the
 * decode buffer is guarded by the bound transport's mutex. */
typedef struct PAVO_Transport_UDP_WAN_State {
    struct PAVO_Transport_UDP *transport; /* NULL while unbound */
    struct MOXOsapiSemaphore *mutex;      /* the transport's */
    PAVO_Transport_UDP_WAN_CommPortsMappingTable comm_ports_mapping_table;
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable local_address_mapping_table;
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable public_address_mapping_table;
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList pingeable_destination_list;
    struct REDAFastBufferPool *encoded_ping_pool; /* only with a protection codec */
    int32_t decode_capacity;
    int32_t decoded_length;
    unsigned char *decode_buffer; /* the shared socket's receive thread only */
    int32_t thread_state;         /* accessed atomically */
    struct MOXOsapiJoinableThread *thread;
    struct MOXOsapiSemaphore *wakeup_semaphore;
    PAVO_Transport_UDP_WAN_Listener *listener;
    struct MOXOsapiSemaphore *delay_semaphore; /* test hook only */
    int32_t in_delay;                          /* accessed atomically */
    int32_t no_ping_on_new_receive_resource;
    int64_t last_sweep_sec; /* monotonic seconds of the last learned-mapping sweep */
    /* set while a walk over the send resources must keep the mutex: a new
     * pingable destination then wakes the thread instead of being pinged */
    int32_t defer_pings;
} PAVO_Transport_UDP_WAN_State;

/* The storage of a binding-ping processing event; zeroed whole before it is
 * filled, since the event thread compares storages byte by byte. */
typedef struct PAVO_Transport_UDP_WAN_BindingPingEvent {
    struct PAVO_Transport_UDP *transport;
    uint32_t rtps_port;
    PAVO_Transport_UDP_WAN_UUID uuid;
    uint8_t flags;
    uint32_t source_address; /* host order */
    uint16_t source_port;    /* host order */
} PAVO_Transport_UDP_WAN_BindingPingEvent;

/* property may be NULL. An unbound state, or NULL (logged). */
PAVO_EXPORT PAVO_Transport_UDP_WAN_State *
PAVO_Transport_UDP_WAN_State_new(const struct PAVO_Transport_UDP_Property *property);
/* Starts the binding-ping thread. 1, or 0 (logged). */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_State_bindTransport(PAVO_Transport_UDP_WAN_State *state,
                                                           struct PAVO_Transport_UDP *transport);
/* Under the transport's mutex, once the transport has forgotten the state. */
PAVO_EXPORT void
PAVO_Transport_UDP_WAN_State_disable_listeners(PAVO_Transport_UDP_WAN_State *state);
/* Outside the mutex. 0 when the thread does not end; the state stays bound. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_State_unbindTransport(PAVO_Transport_UDP_WAN_State *state);
/* The state must be unbound. NULL is ignored. */
PAVO_EXPORT void PAVO_Transport_UDP_WAN_State_delete(PAVO_Transport_UDP_WAN_State *state);
/* delay NULL or zero: at once; else through the transport's event thread. */
PAVO_EXPORT int
PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(PAVO_Transport_UDP_WAN_State *state,
                                                     const struct MOXNtpTime *delay);
/* The caller holds the mutex. Addresses in host order. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_State_assertPingableDestination(
    PAVO_Transport_UDP_WAN_State *state, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, uint32_t public_address, uint16_t public_port,
    int32_t kind, int update_only, int send_now);
/* The caller holds the mutex; it is given for every datagram sent. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_State_sendBindingPingToDestination(
    PAVO_Transport_UDP_WAN_State *state,
    const PAVO_Transport_UDPv4_WAN_PingeableDestination *destination);
PAVO_EXPORT void *PAVO_Transport_UDP_WAN_sendBindingPingThreadLoop(void *state);
/* The text form of a public address (is_public 1: "host", its port from the
 * default comm ports mapping) or of an initial peer (0: "host:port"). The
 * conversion's result (1 numeric, 3 resolved, 2 unresolved with a zero
 * address), or 0 (logged). */
PAVO_EXPORT int
PAVO_Transport_UDP_WAN_State_stringToV4Address(PAVO_Transport_UDP_WAN_State *state,
                                               PAVO_Transport_Address_t *address_out,
                                               const char *text, int is_public, int take_mutex);
/* Decodes a protected ping into the state's decode buffer. 1 or 0. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_State_decodeBindingPing(PAVO_Transport_UDP_WAN_State *state,
                                                               const struct REDABuffer *message);
/* Reads a 40-byte ping and posts its processing; source is a sockaddr_in. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_deserializeV4BindingPingAndPostEvent(
    PAVO_Transport_UDP_WAN_State *state, const struct REDABuffer *message, const void *source);
PAVO_EXPORT int PAVO_Transport_UDP_WAN_onWakeupBindingPingThreadEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *new_time,
    struct MOXNtpTime *new_snooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PAVO_Transport_UDP_WAN_onProcessV4BindingPingEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *new_time,
    struct MOXNtpTime *new_snooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT extern const struct MOXEventListener
    PAVO_Transport_UDP_WAN_g_wakeupBindingPingThreadEventListener;
PAVO_EXPORT extern const struct MOXEventListener
    PAVO_Transport_UDP_WAN_g_processV4BindingPingEventListener;

/* ---- WAN operations of the UDP transport ---- */

/* The WAN UDPv4 front end: a NULL property is the class's default record, a
 * NULL factory the UDPv4 one. The plugin record, or NULL (logged). */
PAVO_EXPORT PAVO_Transport_Plugin *
PAVO_Transport_UDPv4_WAN_newI(const struct PAVO_Transport_UDP_Property *property,
                              struct PAVO_Transport_UDP_SocketFactory *socket_factory,
                              struct PAVO_Transport_UDP_InterfaceListener *interface_listener,
                              struct MOXClock *clock);
/* Equal non-zero UUIDs when both carry U, else all 16 bytes. */
PAVO_EXPORT int
PAVO_Transport_UDPv4_WAN_are_addresses_equivalent(PAVO_Transport_Plugin *transport,
                                                  const PAVO_Transport_Address_t *a,
                                                  const PAVO_Transport_Address_t *b);
/* An address with P keeps only P, B, its port and address; others are copied. */
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_Address_get_equivalent_initial_peer_address(
    PAVO_Transport_Address_t *address_out, const PAVO_Transport_Address_t *address_in);
/* out's flags become a's OR b's; port and address from b with P, else from a
 * with P; the rest of out stays. out may be a or b. */
PAVO_EXPORT void PAVO_Transport_UDP_combine_addresses(PAVO_Transport_Plugin *transport,
                                                      PAVO_Transport_Address_t *out,
                                                      const PAVO_Transport_Address_t *a,
                                                      const PAVO_Transport_Address_t *b);
/* Records a destination's public information: a pingable destination for B,
 * an announced mapping for U. Nothing unless P and U or B. 1 or 0. */
PAVO_EXPORT int PAVO_Transport_UDP_updateDestinationInfo(struct PAVO_Transport_UDP *transport,
                                                         const PAVO_Transport_Address_t *address,
                                                         int32_t rtps_port, int32_t ping_kind,
                                                         int update_only, int take_mutex);
/* Offers the address to every WAN unicast send resource. 1, or 0 on a mutex
 * failure. */
PAVO_EXPORT int PAVO_Transport_UDP_update_destination(PAVO_Transport_Plugin *transport,
                                                      const PAVO_Transport_Address_t *address,
                                                      int32_t rtps_port);
/* 1 when the address's port is the one this transport announces for the port. */
PAVO_EXPORT int PAVO_Transport_UDP_is_valid_entry_port(PAVO_Transport_Plugin *transport,
                                                       const PAVO_Transport_Address_t *address,
                                                       int32_t rtps_port);
/* Rebuilds the local address mappings from the interface table; the caller
 * holds the mutex. 1 or 0. */
PAVO_EXPORT int PAVO_Transport_UDP_populateWanAddresses(struct PAVO_Transport_UDP *transport);
/* After an interface change, under the mutex: kinds, pingable destinations
 * and local mappings of the WAN unicast send resources. */
PAVO_EXPORT void
PAVO_Transport_UDP_refreshUnicastSendResources(struct PAVO_Transport_UDP *transport);
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_Address_to_string(const PAVO_Transport_Address_t *address,
                                                           char *buffer, int32_t length);
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_Address_print(const PAVO_Transport_Address_t *address,
                                                        const char *name, int indent);

/* Test hooks on a WAN transport's state. */
PAVO_EXPORT void
PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(struct PAVO_Transport_UDP *t);
PAVO_EXPORT int PAVO_Transport_UDP_WAN_isSendingBindingPingOnRRCreationDisableTestOnly(
    struct PAVO_Transport_UDP *t);
/* Every later ping waits for one give of the returned counting semaphore. */
PAVO_EXPORT struct MOXOsapiSemaphore *
PAVO_Transport_UDP_WAN_createBindingPingDelaySemaphoreTestOnly(struct PAVO_Transport_UDP *t);
PAVO_EXPORT int PAVO_Transport_UDP_WAN_inBindingPingDelayTestOnly(struct PAVO_Transport_UDP *t);

PAVO_END_C_DECLS
#endif
