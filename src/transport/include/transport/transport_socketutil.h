/* transport/transport_socketutil.h: conversions between texts, socket
 * addresses and transport addresses, plain socket wrappers, the IP interface
 * functions (listing, allow/deny filtering, ranking, loopback pruning) and the
 * UDPv4 and UDPv6 socket factories.
 *
 * Nothing here locks except the interface tracker's loan; the UDP transport
 * calls the factories and interface functions under its own mutex. The IPv4
 * test send port is a plain module-wide value, set before transports exist. */
#ifndef transport_socketutil_h
#define transport_socketutil_h
#include "osapi/osapi_export.h"
#include "reda/reda_buffer.h"
#include "transport/transport_plugin.h"
#include "transport/transport_udp.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct sockaddr;
struct sockaddr_in;
struct sockaddr_in6;
struct MOXOsapiInterfaceTracker;

/* Size of the text buffers of the sockaddr printers. */
#define PAVO_TRANSPORT_SOCKETUTIL_SOCKADDR_STRING_SIZE 80

/* ---- Socket utilities ---- */

/* 1 when the text holds '/', or a ':' not followed by a number. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_V4StringAddress_isMalformed(const char *text);
/* 1 numeric address, 3 resolved host name (IPv4 in bytes 12..15), 2 resolution
 * failed, 0 malformed. The address is zeroed first. */
PAVO_EXPORT int
PAVO_Transport_SocketUtil_V4StringAddress_to_transportAddress(PAVO_Transport_Address_t *address_out,
                                                              const char *text);
/* NULL text: this host's name. 1 numeric, 3 resolved, 2 resolver failure,
 * 0 otherwise. */
PAVO_EXPORT int
PAVO_Transport_SocketUtil_V6StringAddress_to_transportAddress(PAVO_Transport_Address_t *address_out,
                                                              const char *text);
/* Family 1 the IPv4 form, 2 the IPv6 form; else 0. */
PAVO_EXPORT int
PAVO_Transport_SocketUtil_StringAddress_to_transportAddress(PAVO_Transport_Address_t *address_out,
                                                            const char *text, int32_t family);
PAVO_EXPORT void
PAVO_Transport_SocketUtil_V4Address_to_transportAddress(const unsigned char *ipv4_address,
                                                        PAVO_Transport_Address_t *address_out);
PAVO_EXPORT void
PAVO_Transport_SocketUtil_V6Address_to_transportAddress(const unsigned char *ipv6_address,
                                                        PAVO_Transport_Address_t *address_out);
/* 1 ok, 0 for another family. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_Address_to_transportAddress(
    const struct sockaddr *socket_address, PAVO_Transport_Address_t *address_out, int32_t family);
/* The port in host order; 1 ok, 0 for another family. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_Address_to_transportPort(
    int32_t *port_out, const struct sockaddr *socket_address, int32_t family);
/* The bound port, or 0. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_socket_to_port(int socket_fd);
/* The IPv6 text form into at least 72 bytes; 1 ok. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_V4Address_to_string(const unsigned char *ipv4_address,
                                                              char *text_out);
PAVO_EXPORT int PAVO_Transport_SocketUtil_V6Address_to_string(const unsigned char *ipv6_address,
                                                              char *text_out);
/* "[address,port]" into 80 bytes; 1 ok. */
PAVO_EXPORT int
PAVO_Transport_SocketUtil_sockaddrV4_to_string(const struct sockaddr_in *socket_address,
                                               char *text_out);
PAVO_EXPORT int
PAVO_Transport_SocketUtil_sockaddrV6_to_string(const struct sockaddr_in6 *socket_address,
                                               char *text_out);
/* A bound UDP IPv4 socket with the buffer sizes (-1 leaves one), or -1. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_create(uint32_t ipv4_address, int32_t port,
                                                 int32_t send_buffer_size,
                                                 int32_t recv_buffer_size);
/* The bound port, or 0. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_bind(int socket_fd, uint32_t ipv4_address, int32_t port);
/* 1 when the whole buffer was sent. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_send_message(int socket_fd,
                                                       const struct REDABuffer *buffer,
                                                       const struct sockaddr_in *destination);
/* Receives into the buffer, whose length becomes the bytes received; 1 ok. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_receive_message(int socket_fd, struct REDABuffer *buffer,
                                                          struct sockaddr_in *source_out);
/* 1 closed (or -1 given), 0 when close failed. */
PAVO_EXPORT int PAVO_Transport_SocketUtil_destroy(int socket_fd);

/* ---- IP interfaces ---- */

/* 1 IPv4 (1, 8..11, 0x01000001), 2 IPv6 (2, 5), else 0. */
PAVO_EXPORT int PAVO_Transport_IP_get_family(const PAVO_Transport_Plugin *transport);
PAVO_EXPORT const char *PAVO_Transport_IP_get_class_name(const PAVO_Transport_Plugin *transport);
/* Lists the interfaces of the transport's family into *interfaces_inout
 * (reallocated to the needed size, *capacity_inout updated); the count is set
 * on every path. With a tracker its current list is borrowed. 1 ok. */
PAVO_EXPORT int PAVO_Transport_IP_query_interfaces(const PAVO_Transport_Plugin *transport,
                                                   struct MOXOsapiInterfaceTracker *tracker,
                                                   PAVO_Transport_IP_Interface_t **interfaces_inout,
                                                   int32_t *count_out, int32_t *capacity_inout,
                                                   int32_t required_flags, int32_t option1,
                                                   int32_t option2);
/* 1 when a pattern matches; *rank_out the 1-based pattern position. */
PAVO_EXPORT int PAVO_Transport_IP_isAddressContainedInList(uint16_t *rank_out,
                                                           const char *address_text,
                                                           char **patterns, int32_t pattern_count,
                                                           int32_t family);
/* The full eight-group form (at most 39 characters); 1 ok. */
PAVO_EXPORT int PAVO_Transport_IP_expandIPv6Address(char *text_out, int32_t capacity,
                                                    const char *address_text,
                                                    int32_t wildcards_allowed);
/* 1 when the interface may be used; stores its rank. */
PAVO_EXPORT int PAVO_Transport_IP_isAddressAllowed(int *multicast_out,
                                                   PAVO_Transport_IP_Interface_t *interface_record,
                                                   const char *interface_name,
                                                   const PAVO_Transport_Property_t *property,
                                                   int32_t family);

/* A selection filter: a record whose first word is the function. */
struct PAVO_Transport_IP_InterfaceFilter;
typedef int (*PAVO_Transport_IP_InterfaceFilter_Fcn)(
    struct PAVO_Transport_IP_InterfaceFilter *filter, PAVO_Transport_Plugin *transport,
    PAVO_Transport_IP_Interface_t *interface_record, int *multicast_out);
typedef struct PAVO_Transport_IP_InterfaceFilter {
    PAVO_Transport_IP_InterfaceFilter_Fcn filter;
} PAVO_Transport_IP_InterfaceFilter;

/* Filters, drops surplus loopbacks, ranks and limits the table in place and
 * sets transport->multicast_enabled; always 1. */
PAVO_EXPORT int PAVO_Transport_IP_selectValidInterfaces(
    PAVO_Transport_Plugin *transport, PAVO_Transport_IP_Interface_t *interfaces,
    PAVO_Transport_Address_t *loopback_address_out, int32_t *count_inout, int32_t ignore_loopback,
    PAVO_Transport_IP_InterfaceFilter *filter);
PAVO_EXPORT int PAVO_Transport_IP_interfacesAreEqual(const PAVO_Transport_IP_Interface_t *left,
                                                     const PAVO_Transport_IP_Interface_t *right,
                                                     int32_t family);
PAVO_EXPORT int PAVO_Transport_IP_rankCmpFunc(const void *left, const void *right);

/* ---- Socket factories ---- */

PAVO_EXPORT extern PAVO_Transport_UDP_SocketFactory PAVO_Transport_UDPv4_g_socketFactory;
PAVO_EXPORT extern PAVO_Transport_UDP_SocketFactory PAVO_Transport_UDPv6_g_socketFactory;

PAVO_EXPORT int PAVO_Transport_UDPv4_SocketFactory_create_send_socket(
    PAVO_Transport_UDP_SocketFactory *factory, int32_t *port_inout, PAVO_Transport_UDP *transport,
    const PAVO_Transport_Address_t *interface_address, const int32_t *interface_index);
PAVO_EXPORT int PAVO_Transport_UDPv4_SocketFactory_create_receive_socket(
    PAVO_Transport_UDP_SocketFactory *factory, int32_t *port_inout, PAVO_Transport_UDP *transport,
    const PAVO_Transport_Address_t *multicast_address);
PAVO_EXPORT int
PAVO_Transport_UDPv4_SocketFactory_destroy_socket(PAVO_Transport_UDP_SocketFactory *factory,
                                                  int socket_fd);
PAVO_EXPORT int PAVO_Transport_UDPv6_SocketFactory_create_send_socket(
    PAVO_Transport_UDP_SocketFactory *factory, int32_t *port_inout, PAVO_Transport_UDP *transport,
    const PAVO_Transport_Address_t *interface_address, const int32_t *interface_index);
PAVO_EXPORT int PAVO_Transport_UDPv6_SocketFactory_create_receive_socket(
    PAVO_Transport_UDP_SocketFactory *factory, int32_t *port_inout, PAVO_Transport_UDP *transport,
    const PAVO_Transport_Address_t *multicast_address);
PAVO_EXPORT int
PAVO_Transport_UDPv6_SocketFactory_destroy_socket(PAVO_Transport_UDP_SocketFactory *factory,
                                                  int socket_fd);

/* The bound port (equal to a nonzero request), or 0. */
PAVO_EXPORT int PAVO_Transport_UDPv4_Socket_bind_with_ip(int socket_fd, int32_t port,
                                                         uint32_t ipv4_address);
PAVO_EXPORT int PAVO_Transport_UDPv6_Socket_bind_with_ip(int socket_fd, int32_t port,
                                                         const unsigned char *ipv6_address);
PAVO_EXPORT int PAVO_Transport_UDPv4_Socket_bind(int socket_fd, int32_t port);
PAVO_EXPORT int PAVO_Transport_UDPv6_Socket_bind(int socket_fd, int32_t port);

/* Set the size unless it is -1 and report a size the system did not take. */
PAVO_EXPORT void PAVO_Transport_UDPv4_SocketFactory_setSendBufferSize(int socket_fd, int32_t size);
PAVO_EXPORT void PAVO_Transport_UDPv4_SocketFactory_setRecvBufferSize(int socket_fd, int32_t size);

/* The port IPv4 send sockets bind to when none is asked for (0: any). */
PAVO_EXPORT int32_t PAVO_Transport_UDPv4_Tester_getSendSocketPort(void);
PAVO_EXPORT void PAVO_Transport_UDPv4_Tester_setSendSocketPort(int32_t port);

PAVO_END_C_DECLS
#endif
