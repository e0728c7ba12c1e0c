/* transport/transport_udp.h: the configuration and the instance record shared
 * by the UDPv4, WAN UDPv4 and UDPv6 transports, the interface-table entry, the
 * socket factory and interface listener records, and the traffic statistics.
 *
 * The property copy inside an instance is written only by the constructor and
 * read without locks afterwards. The instance's mutex guards its lists,
 * sockets, interface table and WAN state; send and receive read the socket
 * fields and update the statistics without it. */
#ifndef transport_udp_h
#define transport_udp_h
#include "osapi/osapi_export.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct MOXOsapiSemaphore;
struct MOXOsapiInterfaceTracker;
struct PAVO_Transport_UDP_EventThread;
struct PAVO_Transport_UDP_WAN_State;

/* Address families of the IP transports. */
#define PAVO_TRANSPORT_IP_FAMILY_IPV4 1
#define PAVO_TRANSPORT_IP_FAMILY_IPV6 2

/* Interface flags: the platform's, plus LOOPBACK set by interface selection. */
#define PAVO_TRANSPORT_IP_INTERFACE_FLAG_UP 0x01
#define PAVO_TRANSPORT_IP_INTERFACE_FLAG_LOOPBACK 0x04
#define PAVO_TRANSPORT_IP_INTERFACE_FLAG_MULTICAST 0x10
#define PAVO_TRANSPORT_IP_INTERFACE_FLAG_RUNNING 0x20

#define PAVO_TRANSPORT_IP_INTERFACE_NAME_SIZE 16

/* One entry of an interface table. */
typedef struct PAVO_Transport_IP_Interface_t {
    int32_t transport_classid;
    PAVO_Transport_Address_t address;
    int32_t status; /* 1 when both up and running */
    uint16_t rank;  /* 1-based allow-list position; 0 without an allow list */
    uint32_t flags;
    char name[PAVO_TRANSPORT_IP_INTERFACE_NAME_SIZE];
    int32_t index; /* the system's interface index */
} PAVO_Transport_IP_Interface_t;

/* One entry of the WAN comm-ports mapping. */
typedef struct PAVO_Transport_UDP_CommPortsMapping_t {
    int32_t rtps_port;
    uint16_t host_port;
    uint16_t public_port;
} PAVO_Transport_UDP_CommPortsMapping_t;

typedef struct PAVO_Transport_UDP_Property {
    PAVO_Transport_Property_t parent;
    int32_t send_socket_buffer_size; /* -1: the system default */
    int32_t recv_socket_buffer_size; /* -1: the system default */
    int32_t unicast_enabled;
    int32_t multicast_enabled;
    int32_t multicast_ttl; /* 0..255 */
    int32_t multicast_loopback_disabled;
    int32_t ignore_loopback_interface; /* -1 automatic, 0 use, 1 ignore */
    int32_t ignore_nonup_interfaces;   /* deprecated */
    int32_t ignore_nonrunning_interfaces;
    int32_t no_zero_copy;
    int32_t send_blocking; /* 0 never, 1 always, 2 unicast only */
    int32_t enable_v4mapped;
    int32_t use_checksum;
    uint32_t transport_priority_mask;
    int32_t transport_priority_mapping_low;
    int32_t transport_priority_mapping_high;
    int32_t send_ping;
    int32_t force_interface_poll_detection;
    int32_t interface_poll_period; /* milliseconds */
    int32_t reuse_multicast_receive_resource;
    int32_t protocol_overhead_max;
    int32_t disable_interface_tracking;
    int32_t join_multicast_group_timeout;              /* milliseconds; carried only */
    char *public_address;                              /* shared with the source by a copy */
    PAVO_Transport_UDP_CommPortsMapping_t *comm_ports; /* shared with the source by a copy */
    int32_t comm_ports_count;
    void *wan_listener_ptr; /* shared with the source by a copy */
    int32_t port_offset;
    int32_t binding_ping_period; /* milliseconds */
    int32_t gather_detailed_statistics;
    int32_t drop_own_messages;
    uint32_t own_guid_prefix[3]; /* host order */
} PAVO_Transport_UDP_Property;

/* The defaults of the three classes. */
PAVO_EXPORT extern const PAVO_Transport_UDP_Property PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
PAVO_EXPORT extern const PAVO_Transport_UDP_Property PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT;
PAVO_EXPORT extern const PAVO_Transport_UDP_Property PAVO_TRANSPORT_UDPV6_PROPERTY_DEFAULT;

/* One traffic group. */
typedef struct PAVO_Transport_UDP_TrafficCounters {
    uint64_t bytes_sent;
    uint64_t bytes_received;
    uint64_t messages_sent;
    uint64_t messages_received;
} PAVO_Transport_UDP_TrafficCounters;

#define PAVO_TRANSPORT_UDP_TOS_COUNT 256

/* Totals that every sending and receiving thread adds to, atomically and
 * without locks; a copy reads each counter on its own, so counters copied
 * together may stem from slightly different moments. */
typedef struct PAVO_Transport_UDP_Statistics {
    PAVO_Transport_UDP_TrafficCounters user_traffic; /* odd ports */
    PAVO_Transport_UDP_TrafficCounters metatraffic;  /* even ports */
    /* DATA from writer 0x000100C2 or 0x00010082 */
    PAVO_Transport_UDP_TrafficCounters participant_announcements;
    /* DATA from writer 0x00010182 or 0xFF010182 */
    PAVO_Transport_UDP_TrafficCounters participant_secondary;
    uint64_t reserved[4]; /* not updated by the transport */
    /* DATA from writer 0x000200C2 of kind 2 */
    PAVO_Transport_UDP_TrafficCounters participant_message_kind2;
    /* DATA from writer 0x000003C2, 0x000004C2, 0x000003C7 or 0x000004C7 */
    PAVO_Transport_UDP_TrafficCounters endpoint_discovery;
    /* even port, no endpoint recognised */
    PAVO_Transport_UDP_TrafficCounters other_metatraffic;
    uint64_t binding_ping_thread_loops;
    uint64_t binding_pings_sent;
    uint64_t binding_ping_bytes_sent;
    uint64_t binding_pings_received;
    uint64_t binding_ping_bytes_received;
    uint32_t type_of_service[PAVO_TRANSPORT_UDP_TOS_COUNT]; /* received datagrams */
    /* DATA from writer 0x000200C2 of kind 1, or from 0xFF0200C2 */
    PAVO_Transport_UDP_TrafficCounters participant_message_kind1;
} PAVO_Transport_UDP_Statistics;

struct PAVO_Transport_UDP;

/* Sockets of a UDP transport. Ports are host order; a NULL interface makes a
 * unicast send socket. Each operation returns the socket or -1, destroy 1 when
 * closed (or -1 given) and 0 when close failed. */
struct PAVO_Transport_UDP_SocketFactory;
typedef int (*PAVO_Transport_UDP_SocketFactory_CreateSendSocket_Fcn)(
    struct PAVO_Transport_UDP_SocketFactory *factory, int32_t *port_inout,
    struct PAVO_Transport_UDP *transport, const PAVO_Transport_Address_t *interface_address,
    const int32_t *interface_index);
typedef int (*PAVO_Transport_UDP_SocketFactory_CreateReceiveSocket_Fcn)(
    struct PAVO_Transport_UDP_SocketFactory *factory, int32_t *port_inout,
    struct PAVO_Transport_UDP *transport, const PAVO_Transport_Address_t *multicast_address);
typedef int (*PAVO_Transport_UDP_SocketFactory_DestroySocket_Fcn)(
    struct PAVO_Transport_UDP_SocketFactory *factory, int socket_fd);

typedef struct PAVO_Transport_UDP_SocketFactory {
    PAVO_Transport_UDP_SocketFactory_CreateSendSocket_Fcn create_send_socket;
    PAVO_Transport_UDP_SocketFactory_CreateReceiveSocket_Fcn create_receive_socket;
    PAVO_Transport_UDP_SocketFactory_DestroySocket_Fcn destroy_socket;
} PAVO_Transport_UDP_SocketFactory;

/* Decides whether an interface may be used (1) and, through multicast_out,
 * whether it may carry multicast. name may be NULL. */
struct PAVO_Transport_UDP_InterfaceListener;
typedef int (*PAVO_Transport_UDP_InterfaceListener_OnInterface_Fcn)(
    struct PAVO_Transport_UDP_InterfaceListener *listener, struct PAVO_Transport_UDP *transport,
    int *multicast_out, PAVO_Transport_IP_Interface_t *interface_record, const char *name);
typedef struct PAVO_Transport_UDP_InterfaceListener {
    PAVO_Transport_UDP_InterfaceListener_OnInterface_Fcn onInterface;
} PAVO_Transport_UDP_InterfaceListener;

/* The word a receive resource recognises as its own wake-up datagram. */
typedef struct PAVO_Transport_UDP_UnblockToken {
    uint32_t interface_address; /* IPv4 word of the first interface, or 0 */
    uint32_t process_id;
    uint64_t instance_id;
} PAVO_Transport_UDP_UnblockToken;

struct PAVO_Transport_UDP_RetiredSocket;

/* The instance. parent comes first, so the plugin pointer is the instance
 * pointer; parent.multicast_enabled is set by interface selection when a
 * selected interface carries multicast. */
typedef struct PAVO_Transport_UDP {
    PAVO_Transport_Plugin parent;
    int32_t family; /* 1 IPv4, 2 IPv6 */
    PAVO_Transport_UDP_Property property;
    PAVO_Transport_UDP_SocketFactory *socket_factory;
    struct MOXOsapiInterfaceTracker *interface_tracker;
    struct MOXClock *clock;
    int aux_unicast_socket; /* WAN only; -1 when none */
    int unisocket;          /* -1 until created */
    int32_t unisocket_port; /* 0 asks for an ephemeral port */
    int *multicast_sockets; /* one slot per interface, -1 where none */
    int32_t multicast_socket_count;
    int32_t interface_count;
    PAVO_Transport_IP_Interface_t *interfaces;
    int32_t interface_capacity;
    /* scratch table of the next interface query; swapped with the current one */
    PAVO_Transport_IP_Interface_t *scratch_interfaces;
    int32_t scratch_interface_capacity;
    PAVO_Transport_Address_t loopback_address; /* zero when none was selected */
    PAVO_Transport_IP_Interface_t fake_interface;
    int32_t fake_interface_asserted;
    PAVO_Transport_UDP_InterfaceListener *interface_listener;
    PAVO_Transport_Listener network_listener;
    PAVO_Transport_UDP_UnblockToken unblock_token;
    struct REDAInlineList recv_resources;
    int64_t recv_resource_epoch; /* grows whenever one is destroyed */
    struct REDAInlineList multicast_recv_resources;
    struct REDAInlineList wan_unicast_send_resources;
    struct REDAInlineList multicast_send_resources;
    struct MOXOsapiSemaphore *mutex;
    PAVO_Transport_Address_t public_address; /* invalid when none */
    PAVO_Transport_UDP_Statistics statistics;
    int32_t lowest_priority;  /* -1 before the first mapped priority */
    int32_t highest_priority; /* -1 before the first mapped priority */
    int32_t ignore_loopback;
    int32_t *interface_index_map;
    int32_t interface_index_map_count;
    int32_t *spare_int_array;
    int32_t spare_int_array_capacity;
    struct PAVO_Transport_UDP_EventThread *event_thread; /* WAN only */
    struct PAVO_Transport_UDP_WAN_State *wan_state;      /* WAN only */
    /* sockets and socket arrays taken out of use while a send, which takes no
     * lock, may still hold them; each is released once the sends of the epoch
     * it was retired in have left, so a reused descriptor number never
     * carries another's data */
    struct PAVO_Transport_UDP_RetiredSocket *retired_sockets;
    int32_t retired_socket_count;
    int32_t retired_socket_capacity;
    uint32_t send_epoch;       /* advanced under the mutex */
    int32_t sends_in_epoch[2]; /* sends under way, by the low bit of their epoch */
    /* slots of the multicast send-socket array; it never shrinks, so a send
     * that reads it before the array is never short of slots */
    int32_t multicast_socket_capacity;
} PAVO_Transport_UDP;

/* Copies the whole record and deep-copies the common part; public_address,
 * comm_ports and wan_listener_ptr stay shared with the source. 1 ok, 0 when
 * the common copy failed (release with PAVO_Transport_UDP_Property_finalize). */
PAVO_EXPORT int PAVO_Transport_UDP_Property_copy(PAVO_Transport_UDP_Property *destination,
                                                 const PAVO_Transport_UDP_Property *source);
/* Finalizes the common part only. */
PAVO_EXPORT void PAVO_Transport_UDP_Property_finalize(PAVO_Transport_UDP_Property *property);
/* Runs every check, logging each failure; 1 when all pass. */
PAVO_EXPORT int PAVO_Transport_UDP_Property_verify(const PAVO_Transport_UDP_Property *property);
/* 1 when the address belongs to this host: loopback, the public address or a
 * current interface. Takes no lock: the caller holds the mutex or accepts a
 * table that may be changing. */
PAVO_EXPORT int PAVO_Transport_UDP_isLocalIPAddress(const PAVO_Transport_UDP *transport,
                                                    const PAVO_Transport_Address_t *address);

/* Copies the whole statistics record, without locking. */
PAVO_EXPORT void PAVO_Transport_UDP_get_statistics(const PAVO_Transport_UDP *transport,
                                                   PAVO_Transport_UDP_Statistics *out);

#define PAVO_TRANSPORT_UDP_DIRECTION_RECEIVE 0
#define PAVO_TRANSPORT_UDP_DIRECTION_SEND 1

/* Attributes one RTPS message (a gather list of buffers) to a built-in
 * endpoint's counters. bytes is what was sent or received, count the number of
 * datagrams it stands for. On receive with drop_own_messages, *own_message_out
 * is set to 1 (and nothing counted) when the GUID prefix is own_guid_prefix. */
PAVO_EXPORT void
PAVO_Transport_UDP_parseMessageI(PAVO_Transport_UDP_Statistics *statistics, int *own_message_out,
                                 const struct REDABuffer *buffers, int32_t buffer_count,
                                 const PAVO_Transport_UDP_Property *property, uint64_t bytes,
                                 uint64_t count, int32_t port, int direction);

PAVO_END_C_DECLS
#endif
