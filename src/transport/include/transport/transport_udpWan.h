/* transport/transport_udpWan.h: the WAN UDPv4 transport's mapping tables.
 * No table has a lock of its own: every operation, lookups included, runs
 * under the owning transport's mutex. Records belong to the tables. */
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

PAVO_END_C_DECLS
#endif
