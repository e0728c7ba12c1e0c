/* transport/transport_udpv4.h: the UDP transports' constructors and the
 * operations of their plugin records (shared by UDPv4 and UDPv6), the
 * interface listeners and the helpers the network I/O layer calls.
 *
 * Resource operations take the transport's mutex where they change its lists;
 * send and receive never take it. */
#ifndef transport_udpv4_h
#define transport_udpv4_h
#include "osapi/osapi_export.h"
#include "reda/reda_buffer.h"
#include "transport/transport_plugin.h"
#include "transport/transport_socketutil.h"
#include "transport/transport_udp.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct MOXOsapiInterfaceTracker;
struct MOXOsapiInterfaceTrackerEvent;

/* A NULL property is the class's default record; NULL factory and listener are
 * the family's defaults. The plugin record, or NULL (logged). */
PAVO_EXPORT PAVO_Transport_Plugin *PAVO_Transport_UDPv4_newI(
    const PAVO_Transport_UDP_Property *property, PAVO_Transport_UDP_SocketFactory *socket_factory,
    PAVO_Transport_UDP_InterfaceListener *interface_listener, struct MOXClock *clock);
PAVO_EXPORT PAVO_Transport_Plugin *PAVO_Transport_UDPv6_newI(
    const PAVO_Transport_UDP_Property *property, PAVO_Transport_UDP_SocketFactory *socket_factory,
    PAVO_Transport_UDP_InterfaceListener *interface_listener, struct MOXClock *clock);
PAVO_EXPORT PAVO_Transport_Plugin *PAVO_Transport_UDP_newI(
    const PAVO_Transport_UDP_Property *property, PAVO_Transport_UDP_SocketFactory *socket_factory,
    PAVO_Transport_UDP_InterfaceListener *interface_listener, struct MOXClock *clock);
/* Safe on NULL and on a partly built instance. */
PAVO_EXPORT void PAVO_Transport_UDP_delete_cEA(PAVO_Transport_Plugin *transport,
                                               struct REDAWorker *worker);

PAVO_EXPORT extern PAVO_Transport_UDP_InterfaceListener PAVO_Transport_UDPv4_g_interfaceListener;
PAVO_EXPORT extern PAVO_Transport_UDP_InterfaceListener PAVO_Transport_UDPv6_g_interfaceListener;
PAVO_EXPORT int PAVO_Transport_UDPv4_InterfaceListener_onInterface(
    PAVO_Transport_UDP_InterfaceListener *listener, PAVO_Transport_UDP *transport,
    int *multicast_out, PAVO_Transport_IP_Interface_t *interface_record, const char *name);
PAVO_EXPORT int PAVO_Transport_UDPv6_InterfaceListener_onInterface(
    PAVO_Transport_UDP_InterfaceListener *listener, PAVO_Transport_UDP *transport,
    int *multicast_out, PAVO_Transport_IP_Interface_t *interface_record, const char *name);

/* ---- sending ---- */
PAVO_EXPORT int
PAVO_Transport_UDP_create_sendresource_srEA(PAVO_Transport_Plugin *transport,
                                            PAVO_Transport_SendResource_t *resource_out,
                                            const PAVO_Transport_Address_t *destination_address,
                                            int32_t destination_port, int32_t priority);
PAVO_EXPORT int
PAVO_Transport_UDP_share_sendresource_srEA(PAVO_Transport_Plugin *transport,
                                           const PAVO_Transport_SendResource_t *resource,
                                           const PAVO_Transport_Address_t *destination_address,
                                           int32_t destination_port, int32_t priority);
PAVO_EXPORT int PAVO_Transport_UDP_shareSendResourceEx(
    PAVO_Transport_Plugin *transport, const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port, int32_t priority,
    int ignore_priority, int take_mutex);
PAVO_EXPORT int
PAVO_Transport_UDP_unshare_sendresource_srEA(PAVO_Transport_Plugin *transport,
                                             const PAVO_Transport_SendResource_t *resource,
                                             const PAVO_Transport_Address_t *destination_address,
                                             int32_t destination_port, int32_t priority);
PAVO_EXPORT void
PAVO_Transport_UDP_destroy_sendresource_srEA(PAVO_Transport_Plugin *transport,
                                             const PAVO_Transport_SendResource_t *resource);
/* 1 all sent (or nothing to send), 0 short or refused (more than 128 buffers). */
PAVO_EXPORT int PAVO_Transport_UDP_send(PAVO_Transport_Plugin *transport,
                                        const PAVO_Transport_SendResource_t *resource,
                                        const PAVO_Transport_Address_t *destination_address,
                                        int32_t destination_port, int32_t priority,
                                        const struct REDABuffer *buffers, int32_t buffer_count,
                                        struct REDAWorker *worker);
PAVO_EXPORT int PAVO_Transport_UDP_getDestinationKind(PAVO_Transport_UDP *transport,
                                                      const PAVO_Transport_Address_t *address,
                                                      int32_t port, int take_mutex);
PAVO_EXPORT uint32_t PAVO_Transport_UDP_map_transport_priority(
    const PAVO_Transport_UDP_Property *property, int32_t priority);
PAVO_EXPORT void PAVO_Transport_UDP_set_priority_range(PAVO_Transport_UDP *transport,
                                                       int32_t mapped);
PAVO_EXPORT void PAVO_Transport_UDP_get_priority_range(const PAVO_Transport_UDP *transport,
                                                       int32_t *lowest_out, int32_t *highest_out);
PAVO_EXPORT int PAVO_Transport_UDP_setTransportPriority(PAVO_Transport_UDP *transport,
                                                        int socket_fd, int32_t value);
PAVO_EXPORT int PAVO_Transport_UDP_sendArpPing(PAVO_Transport_UDP *transport,
                                               const PAVO_Transport_SendResource_t *resource,
                                               const PAVO_Transport_Address_t *destination,
                                               int32_t port);
PAVO_EXPORT int PAVO_Transport_UDP_assertUnisocket(PAVO_Transport_UDP *transport, int32_t port);

/* ---- receiving ---- */
PAVO_EXPORT int PAVO_Transport_UDP_create_recvresource_rrEA(
    PAVO_Transport_Plugin *transport, PAVO_Transport_RecvResource_t *resource_out,
    int32_t *port_inout, const PAVO_Transport_Address_t *multicast_address, int32_t reserved);
PAVO_EXPORT int PAVO_Transport_UDP_share_recvresource_rrEA(
    PAVO_Transport_Plugin *transport, const PAVO_Transport_RecvResource_t *resource, int32_t port,
    const PAVO_Transport_Address_t *multicast_address, int32_t reserved);
PAVO_EXPORT int PAVO_Transport_UDP_unshare_recvresource_rrEA(
    PAVO_Transport_Plugin *transport, const PAVO_Transport_RecvResource_t *resource, int32_t port,
    const PAVO_Transport_Address_t *multicast_address, int32_t reserved);
PAVO_EXPORT void
PAVO_Transport_UDP_destroy_recvresource_rrEA(PAVO_Transport_Plugin *transport,
                                             const PAVO_Transport_RecvResource_t *resource);
/* 1 with a message (or nothing), -1 woken by an unblock, 0 failure. */
PAVO_EXPORT int PAVO_Transport_UDP_receive_rEA(PAVO_Transport_Plugin *transport,
                                               PAVO_Transport_Message_t *message_out,
                                               const struct REDABuffer *buffer_in,
                                               const PAVO_Transport_RecvResource_t *resource,
                                               struct REDAWorker *worker);
PAVO_EXPORT int
PAVO_Transport_UDP_unblock_receive_rrEA(PAVO_Transport_Plugin *transport,
                                        const PAVO_Transport_RecvResource_t *resource,
                                        struct REDAWorker *worker);
PAVO_EXPORT int PAVO_Transport_UDP_sendReceiveResourceUnblockMessage(
    PAVO_Transport_UDP *transport, const PAVO_Transport_RecvResource_t *resource,
    int report_failures, struct REDAWorker *worker);
/* option is IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP (the IPv6 ones on IPv6). */
PAVO_EXPORT int
PAVO_Transport_UDP_setMulticastGroupOption(PAVO_Transport_UDP *transport, int socket_fd, int option,
                                           const PAVO_Transport_IP_Interface_t *interface_record,
                                           const PAVO_Transport_Address_t *multicast_address);
PAVO_EXPORT void PAVO_Transport_UDP_get_transport_receive_context_cEA(
    PAVO_Transport_Plugin *transport, PAVO_Transport_Context_t *context_out,
    const PAVO_Transport_RecvResource_t *resource, void *transport_source_param);
PAVO_EXPORT void PAVO_Transport_UDP_get_transport_send_context_cEA(
    PAVO_Transport_Plugin *transport, PAVO_Transport_Context_t *context_out,
    const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port);

/* ---- interfaces ---- */
PAVO_EXPORT int
PAVO_Transport_UDP_OnInterfaceChangeCallback(void *transport,
                                             struct MOXOsapiInterfaceTracker *tracker,
                                             const struct MOXOsapiInterfaceTrackerEvent *event);
PAVO_EXPORT int PAVO_Transport_UDP_get_receive_interfaces_cEA(
    PAVO_Transport_Plugin *transport, int32_t *found_more_than_provided,
    int32_t *interface_reported_count, PAVO_Transport_Interface_t *interface_array,
    int32_t interface_array_size);
PAVO_EXPORT int PAVO_Transport_UDP_rankCmpFunc(const void *left, const void *right);
PAVO_EXPORT int PAVO_Transport_UDP_is_local_address(PAVO_Transport_Plugin *transport,
                                                    const PAVO_Transport_Address_t *address);
PAVO_EXPORT int
PAVO_Transport_UDP_get_ignore_loopback_interface_status(PAVO_Transport_Plugin *transport);
PAVO_EXPORT int PAVO_Transport_UDP_assert_fake_ip_address(PAVO_Transport_Plugin *transport,
                                                          const PAVO_Transport_Address_t *address);
PAVO_EXPORT int PAVO_Transport_UDP_remove_fake_ip_address(PAVO_Transport_Plugin *transport);
PAVO_EXPORT int PAVO_Transport_UDP_get_ip_address_by_idx(PAVO_Transport_Plugin *transport,
                                                         int32_t index,
                                                         PAVO_Transport_Address_t *address_out);
/* change 0 leave, 1 join, 2 leave then join, for every multicast receive
 * resource; the caller holds the mutex. */
PAVO_EXPORT void PAVO_Transport_UDP_updateMulticastReceiveSockets(
    PAVO_Transport_UDP *transport, const PAVO_Transport_IP_Interface_t *interface_record,
    int change);

/* ---- construction helpers ---- */
PAVO_EXPORT const char *PAVO_Transport_UDP_get_class_name_cEA(PAVO_Transport_Plugin *transport);
PAVO_EXPORT int PAVO_Transport_UDP_string_to_address_cEA(PAVO_Transport_Plugin *transport,
                                                         PAVO_Transport_Address_t *address_out,
                                                         const char *text);
PAVO_EXPORT int PAVO_Transport_UDP_stringToAddressWithParams(PAVO_Transport_Plugin *transport,
                                                             PAVO_Transport_Address_t *address_out,
                                                             const char *text, int option_a,
                                                             int option_b);
PAVO_EXPORT void PAVO_Transport_UDP_Address_print(const PAVO_Transport_Address_t *address,
                                                  const char *name, int indent);
/* The family's text form into buffer; 1 ok. */
PAVO_EXPORT int PAVO_Transport_UDPv4_Address_to_string(const PAVO_Transport_Address_t *address,
                                                       char *buffer, int32_t length);
PAVO_EXPORT int PAVO_Transport_UDPv6_Address_to_string(const PAVO_Transport_Address_t *address,
                                                       char *buffer, int32_t length);
PAVO_EXPORT int PAVO_Transport_UDP_register_listener_cEA(PAVO_Transport_Plugin *transport,
                                                         const PAVO_Transport_Listener *listener);
PAVO_EXPORT int PAVO_Transport_UDP_onIPInterface(PAVO_Transport_IP_InterfaceFilter *context,
                                                 PAVO_Transport_Plugin *transport,
                                                 PAVO_Transport_IP_Interface_t *interface_record,
                                                 int *multicast_out);

PAVO_END_C_DECLS
#endif
