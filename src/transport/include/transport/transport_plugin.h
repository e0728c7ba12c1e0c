/* transport/transport_plugin.h: the record every transport is driven through,
 * the common transport property, class ids, the 16-byte transport address and
 * the per-worker transport statistics.
 *
 * A transport's constructor fills one PAVO_Transport_Plugin placed first in its
 * own standard-layout instance, so a pointer to the plugin is also a pointer to
 * the instance. Suffixes say what the caller already holds: cEA the plugin's
 * own lock, rrEA the lock of the plugin's receive resources, srEA that of its
 * send resources, rEA the receive resource (one receive thread). send is
 * called concurrently from many threads. */
#ifndef transport_plugin_h
#define transport_plugin_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAWorkerFactory;
struct REDAObjectPerWorker;

/* Transport class ids. UDPv6 and the older shared-memory id share 2. */
typedef int32_t PAVO_Transport_ClassId_t;
#define PAVO_TRANSPORT_CLASSID_INVALID (-1)
#define PAVO_TRANSPORT_CLASSID_ANY 0
#define PAVO_TRANSPORT_CLASSID_UDPv4 1
#define PAVO_TRANSPORT_CLASSID_UDPv4_WAN 0x01000001
#define PAVO_TRANSPORT_CLASSID_SHMEM 0x01000000
#define PAVO_TRANSPORT_CLASSID_SHMEM_510 2
#define PAVO_TRANSPORT_CLASSID_INTRA 3
#define PAVO_TRANSPORT_CLASSID_UDPv6 2
#define PAVO_TRANSPORT_CLASSID_UDPv6_510 5
#define PAVO_TRANSPORT_CLASSID_TCPV4_LAN 8
#define PAVO_TRANSPORT_CLASSID_TCPV4_WAN 9
#define PAVO_TRANSPORT_CLASSID_TLSV4_LAN 10
#define PAVO_TRANSPORT_CLASSID_TLSV4_WAN 11
#define PAVO_TRANSPORT_CLASSID_PCIE 12
#define PAVO_TRANSPORT_CLASSID_ITP 13

/* 16 bytes in network order, laid out as an IPv6 address; an IPv4 address
 * a.b.c.d is bytes 12..15 with bytes 0..11 zero. All zeros is invalid. */
#define PAVO_TRANSPORT_ADDRESS_LENGTH 16
typedef struct PAVO_Transport_Address_t {
    unsigned char network_ordered_value[PAVO_TRANSPORT_ADDRESS_LENGTH];
} PAVO_Transport_Address_t;

PAVO_EXPORT extern const PAVO_Transport_Address_t PAVO_TRANSPORT_ADDRESS_INVALID;

/* 1 when byte 0 is 0xFF (IPv6 multicast) or bytes 0..11 are zero and byte 12
 * is 224..239 (IPv4 multicast); 0 otherwise and for NULL. */
PAVO_EXPORT int PAVO_Transport_Address_is_multicast(const PAVO_Transport_Address_t *address);

/* properties_bitmap bits. */
#define PAVO_TRANSPORT_PROPERTY_BIT_POLLED 0x1 /* receive never blocks */
#define PAVO_TRANSPORT_PROPERTY_BIT_BUFFER_ALWAYS_LOANED 0x2

#define PAVO_TRANSPORT_GATHER_SEND_BUFFER_COUNT_MIN 3

/* The RTPS protection codec operations of the owning participant. */
struct PAVO_Transport_ProtectionOps;

/* The common property every transport's property begins with. The transport
 * owns its copy (lists and prefix included). */
typedef struct PAVO_Transport_Property_t {
    PAVO_Transport_ClassId_t classid;
    int32_t address_bit_count; /* -128..128; negative: the high-order bits */
    uint32_t properties_bitmap;
    int32_t gather_send_buffer_count_max; /* at least 3 */
    int32_t message_size_max;
    char **allow_interfaces_list;
    int32_t allow_interfaces_list_length;
    char **deny_interfaces_list;
    int32_t deny_interfaces_list_length;
    char **allow_multicast_interfaces_list;
    int32_t allow_multicast_interfaces_list_length;
    char **deny_multicast_interfaces_list;
    int32_t deny_multicast_interfaces_list_length;
    uint32_t participant_guid_prefix[3]; /* host order */
    void *domain_participant_ptr;
    const struct PAVO_Transport_ProtectionOps *protection_ops;
    char *thread_name_prefix;    /* NULL: the default prefix */
    int32_t max_interface_count; /* -1: unlimited */
} PAVO_Transport_Property_t;

/* A received message. loaned_buffer_param is -1 when nothing is lent, else the
 * transport's token for the lent buffer; transport_source_param is the
 * transport's own word, handed back in get_transport_receive_context. */
typedef struct PAVO_Transport_Message_t {
    struct REDABuffer buffer;
    int64_t loaned_buffer_param;
    void *transport_source_param;
} PAVO_Transport_Message_t;

/* Opaque handles; the caller stores them and passes their address. */
typedef void *PAVO_Transport_SendResource_t;
typedef void *PAVO_Transport_RecvResource_t;

/* A receive interface. status and rank are filled by the IP transports and
 * passed through by the caller. */
typedef struct PAVO_Transport_Interface_t {
    int32_t transport_classid;
    PAVO_Transport_Address_t address;
    int32_t status;
    int32_t rank;
} PAVO_Transport_Interface_t;

struct PAVO_Transport_Plugin;

/* Called on interface changes with the listener's data, the transport, the
 * changed interface and whether multicast availability changed. */
typedef void (*PAVO_Transport_Listener_OnInterfaceChangeFunction)(
    void *listener_data, struct PAVO_Transport_Plugin *plugin, const void *interface_record,
    int32_t multicast_changed);

typedef struct PAVO_Transport_Listener {
    PAVO_Transport_Listener_OnInterfaceChangeFunction on_interface_change;
    void *listener_data;
} PAVO_Transport_Listener;

/* Capture information of one message; the caller fills transport_classid. */
typedef struct PAVO_Transport_Context_t {
    PAVO_Transport_Address_t source_address;
    PAVO_Transport_Address_t destination_address;
    int32_t source_port;
    int32_t destination_port;
    int32_t reserved;
    PAVO_Transport_ClassId_t transport_classid;
} PAVO_Transport_Context_t;

typedef struct PAVO_Transport_Plugin PAVO_Transport_Plugin;

typedef int (*PAVO_Transport_Send_Fcn)(PAVO_Transport_Plugin *self,
                                       const PAVO_Transport_SendResource_t *resource,
                                       const PAVO_Transport_Address_t *destination_address,
                                       int32_t destination_port, int32_t transport_priority,
                                       const struct REDABuffer *buffers, int32_t buffer_count,
                                       struct REDAWorker *worker);
/* > 0 done (a message when its length is positive), 0 failure, < 0 woken
 * without a message. */
typedef int (*PAVO_Transport_Receive_Fcn)(PAVO_Transport_Plugin *self,
                                          PAVO_Transport_Message_t *message_out,
                                          const struct REDABuffer *buffer_in,
                                          const PAVO_Transport_RecvResource_t *resource,
                                          struct REDAWorker *worker);
typedef void (*PAVO_Transport_ReturnLoanedBuffer_Fcn)(PAVO_Transport_Plugin *self,
                                                      const PAVO_Transport_RecvResource_t *resource,
                                                      PAVO_Transport_Message_t *message,
                                                      struct REDAWorker *worker);
typedef int (*PAVO_Transport_UnblockReceive_Fcn)(PAVO_Transport_Plugin *self,
                                                 const PAVO_Transport_RecvResource_t *resource,
                                                 struct REDAWorker *worker);
typedef int (*PAVO_Transport_CreateRecvResource_Fcn)(
    PAVO_Transport_Plugin *self, PAVO_Transport_RecvResource_t *resource_out, int32_t *port_inout,
    const PAVO_Transport_Address_t *multicast_address, int32_t reserved);
typedef void (*PAVO_Transport_DestroyRecvResource_Fcn)(
    PAVO_Transport_Plugin *self, const PAVO_Transport_RecvResource_t *resource);
typedef int (*PAVO_Transport_ShareRecvResource_Fcn)(
    PAVO_Transport_Plugin *self, const PAVO_Transport_RecvResource_t *resource, int32_t port,
    const PAVO_Transport_Address_t *multicast_address, int32_t reserved);
typedef int (*PAVO_Transport_UnshareRecvResource_Fcn)(
    PAVO_Transport_Plugin *self, const PAVO_Transport_RecvResource_t *resource, int32_t port,
    const PAVO_Transport_Address_t *multicast_address, int32_t reserved);
typedef int (*PAVO_Transport_CreateSendResource_Fcn)(
    PAVO_Transport_Plugin *self, PAVO_Transport_SendResource_t *resource_out,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port,
    int32_t transport_priority);
typedef void (*PAVO_Transport_DestroySendResource_Fcn)(
    PAVO_Transport_Plugin *self, const PAVO_Transport_SendResource_t *resource);
typedef int (*PAVO_Transport_ShareSendResource_Fcn)(
    PAVO_Transport_Plugin *self, const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port,
    int32_t transport_priority);
typedef int (*PAVO_Transport_UnshareSendResource_Fcn)(
    PAVO_Transport_Plugin *self, const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port,
    int32_t transport_priority);
typedef const char *(*PAVO_Transport_GetClassName_Fcn)(PAVO_Transport_Plugin *self);
typedef int (*PAVO_Transport_StringToAddress_Fcn)(PAVO_Transport_Plugin *self,
                                                  PAVO_Transport_Address_t *address_out,
                                                  const char *address_text);
typedef int (*PAVO_Transport_GetReceiveInterfaces_Fcn)(PAVO_Transport_Plugin *self,
                                                       int32_t *found_more_than_provided,
                                                       int32_t *interface_reported_count,
                                                       PAVO_Transport_Interface_t *interface_array,
                                                       int32_t interface_array_size);
typedef void (*PAVO_Transport_GetReceiveContext_Fcn)(PAVO_Transport_Plugin *self,
                                                     PAVO_Transport_Context_t *context_out,
                                                     const PAVO_Transport_RecvResource_t *resource,
                                                     void *transport_source_param);
typedef void (*PAVO_Transport_GetSendContext_Fcn)(
    PAVO_Transport_Plugin *self, PAVO_Transport_Context_t *context_out,
    const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port);
typedef int (*PAVO_Transport_AreAddressesEquivalent_Fcn)(PAVO_Transport_Plugin *self,
                                                         const PAVO_Transport_Address_t *left,
                                                         const PAVO_Transport_Address_t *right);
/* Takes no plugin argument. */
typedef void (*PAVO_Transport_GetEquivalentInitialPeerAddress_Fcn)(
    PAVO_Transport_Address_t *address_out, const PAVO_Transport_Address_t *address_in);
typedef int (*PAVO_Transport_IsValidEntryPort_Fcn)(PAVO_Transport_Plugin *self,
                                                   const PAVO_Transport_Address_t *address,
                                                   int32_t port);
typedef int (*PAVO_Transport_UpdateDestination_Fcn)(PAVO_Transport_Plugin *self,
                                                    const PAVO_Transport_Address_t *address,
                                                    int32_t port);
typedef int (*PAVO_Transport_RegisterListener_Fcn)(PAVO_Transport_Plugin *self,
                                                   const PAVO_Transport_Listener *listener);
typedef void (*PAVO_Transport_Delete_Fcn)(PAVO_Transport_Plugin *self, struct REDAWorker *worker);

/* The operations in their fixed slot order. return_loaned_buffer_rEA is empty
 * in a transport that never lends (it then sets loaned_buffer_param to -1);
 * the two capture-context slots may be empty; the last four before
 * register_listener_cEA are filled only by the WAN UDPv4 transport. The
 * multicast flag is set by a transport that has an interface able to receive
 * multicast. */
struct PAVO_Transport_Plugin {
    const PAVO_Transport_Property_t *property;
    PAVO_Transport_Send_Fcn send;
    PAVO_Transport_Receive_Fcn receive_rEA;
    PAVO_Transport_ReturnLoanedBuffer_Fcn return_loaned_buffer_rEA;
    PAVO_Transport_UnblockReceive_Fcn unblock_receive_rrEA;
    PAVO_Transport_CreateRecvResource_Fcn create_recvresource_rrEA;
    PAVO_Transport_DestroyRecvResource_Fcn destroy_recvresource_rrEA;
    PAVO_Transport_ShareRecvResource_Fcn share_recvresource_rrEA;
    PAVO_Transport_UnshareRecvResource_Fcn unshare_recvresource_rrEA;
    PAVO_Transport_CreateSendResource_Fcn create_sendresource_srEA;
    PAVO_Transport_DestroySendResource_Fcn destroy_sendresource_srEA;
    PAVO_Transport_ShareSendResource_Fcn share_sendresource_srEA;
    PAVO_Transport_UnshareSendResource_Fcn unshare_sendresource_srEA;
    PAVO_Transport_GetClassName_Fcn get_class_name_cEA;
    PAVO_Transport_StringToAddress_Fcn string_to_address_cEA;
    PAVO_Transport_GetReceiveInterfaces_Fcn get_receive_interfaces_cEA;
    PAVO_Transport_GetReceiveContext_Fcn get_transport_receive_context;
    PAVO_Transport_GetSendContext_Fcn get_transport_send_context;
    PAVO_Transport_AreAddressesEquivalent_Fcn are_addresses_equivalent;
    PAVO_Transport_GetEquivalentInitialPeerAddress_Fcn get_equivalent_initial_peer_address;
    PAVO_Transport_IsValidEntryPort_Fcn is_valid_entry_port;
    PAVO_Transport_UpdateDestination_Fcn update_destination;
    PAVO_Transport_RegisterListener_Fcn register_listener_cEA;
    PAVO_Transport_Delete_Fcn delete_cEA;
    int32_t multicast_enabled;
};

/* Per-worker transport statistics. */
typedef struct PAVO_Transport_WorkerStat {
    uint64_t sent;
    uint64_t received;
    struct MOXNtpTime timeTransportSendEntered;
    struct MOXNtpTime timeTransportSendSignaled;
    struct MOXNtpTime timeTransportSendExited;
    struct MOXNtpTime timeTransportReceiveEntered;
    struct MOXNtpTime timeTransportReceiveSignaled;
    struct MOXNtpTime timeTransportReceiveExited;
} PAVO_Transport_WorkerStat;

/* The per-worker descriptor of the statistics; NULL until
 * PAVO_Transport_WorkerStat_init has run. */
PAVO_EXPORT extern struct REDAObjectPerWorker *PAVO_TRANSPORT_STAT_PER_WORKER;

/* Checks the common property, logging every failed check; 1 valid, 0 not. */
PAVO_EXPORT int PAVO_Transport_Property_verify(const PAVO_Transport_Property_t *property);
/* Copies the record and gives to its own copies of the four interface lists
 * and the thread-name prefix. 0 on allocation failure: what was copied is
 * released by PAVO_Transport_Property_finalize. to and from must differ. */
PAVO_EXPORT int PAVO_Transport_Property_copy(PAVO_Transport_Property_t *to,
                                             const PAVO_Transport_Property_t *from);
/* Frees what a copy owns and clears domain_participant_ptr. */
PAVO_EXPORT void PAVO_Transport_Property_finalize(PAVO_Transport_Property_t *property);
/* Frees one list (each text, then the array); sets *list NULL and *length 0. */
PAVO_EXPORT void PAVO_Transport_Property_finalize_interface_list(char ***list, int32_t *length);
/* A heap copy (freed with MOXOsapiHeap_freeString), or NULL. */
PAVO_EXPORT char *PAVO_Transport_String_dup(const char *text);
/* The common configuration keys, ended by an empty text. */
PAVO_EXPORT const char *const *PAVO_Transport_Property_get_common_properties(void);
/* A class-id name of the table or an integer text; 1 ok, 0 otherwise. */
PAVO_EXPORT int PAVO_Transport_parse_transport_class_id(const char *text,
                                                        PAVO_Transport_ClassId_t *classid_out);

/* Orders two pointers to stored plugin pointers: nullness, class id, address. */
PAVO_EXPORT int PAVO_Transport_Plugin_compare(const void *left, const void *right);
PAVO_EXPORT void PAVO_Transport_Plugin_print(const PAVO_Transport_Plugin *plugin, const char *name,
                                             int indent);

/* Registers the statistics with the worker factory; 1 ok, 0 failed. */
PAVO_EXPORT int PAVO_Transport_WorkerStat_init(struct REDAWorkerFactory *worker_factory);
PAVO_EXPORT void PAVO_Transport_WorkerStat_finalize(struct REDAWorkerFactory *worker_factory,
                                                    struct REDAWorker *worker);
PAVO_EXPORT void PAVO_Transport_WorkerStat_print(const PAVO_Transport_WorkerStat *stat,
                                                 const char *name, int indent);

PAVO_END_C_DECLS
#endif
