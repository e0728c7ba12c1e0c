/* transport/transport_wan.h: the 16-byte WAN UDPv4 transport address, the
 * UUID naming one interface address of one participant, and the 40-byte
 * BINDING_PING message. Every operation is a pure function over the caller's
 * memory. */
#ifndef transport_wan_h
#define transport_wan_h
#include "osapi/osapi_export.h"
#include "reda/reda_buffer.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Flag bits of byte 0 and their letters. */
#define PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_UUID 0x01   /* U */
#define PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC 0x02 /* P */
#define PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR 0x04  /* B: the shared receive socket */
#define PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_RELAY 0x08  /* R: printed only */
#define PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_STRING_SIZE 9

#define PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH 9

/* Bytes 0 flags, 1..9 UUID, 10..11 port and 12..15 IPv4 address, both
 * big-endian (public when P is set, else the host's). */
typedef struct PAVO_Transport_UDPv4_WAN_Address {
    unsigned char flags;
    unsigned char uuid[PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH];
    unsigned char port[2];
    unsigned char ipv4_address[4];
} PAVO_Transport_UDPv4_WAN_Address;

typedef struct PAVO_Transport_UDP_WAN_UUID {
    unsigned char value[PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH];
} PAVO_Transport_UDP_WAN_UUID;

PAVO_EXPORT extern const PAVO_Transport_UDP_WAN_UUID PAVO_Transport_UDP_WAN_UUID_ZERO;

#define PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE 40
#define PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID 0x82
/* Longest text form plus terminator, and the size callers pass. */
#define PAVO_TRANSPORT_UDP_WAN_ADDRESS_STRING_SIZE_MIN 66
#define PAVO_TRANSPORT_UDP_WAN_ADDRESS_STRING_SIZE 72

/* Letters from bit 0x80 down to 0x01 (X X X X R B P U); buffer of 9 bytes. */
PAVO_EXPORT void PAVO_Transport_UDP_WAN_AddressFlag_toString(uint8_t flags, char *buffer);
/* The first 9 bytes of MD5(GUID prefix big-endian, IPv4 address big-endian). */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_UUID_populate(PAVO_Transport_UDP_WAN_UUID *uuid_out,
                                                     const uint32_t guid_prefix[3],
                                                     uint32_t ipv4_address);
/* Addresses in host order. Returns 1. */
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_Address_populate(
    PAVO_Transport_Address_t *address_out, uint8_t flags, const uint32_t guid_prefix[3],
    uint32_t host_address, uint16_t host_port, uint32_t public_address, uint16_t public_port);
PAVO_EXPORT uint16_t
PAVO_Transport_UDPv4_WAN_Address_get_public_port(const PAVO_Transport_Address_t *address);
/* The port of the address, or, when it is 0, the low 16 bits of
 * rtps_port + port_offset. When that sum is past 65535 it names no UDP port
 * and the result is the port it wraps to: a caller that sends to, binds or
 * matches the result checks the sum first (the transport itself reaches no
 * port for such an address). */
PAVO_EXPORT uint16_t PAVO_Transport_UDPv4_WAN_Address_get_public_port_for_rtps_port(
    const PAVO_Transport_Address_t *address, uint32_t rtps_port, uint32_t port_offset);
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_Address_set_public_port(PAVO_Transport_Address_t *address,
                                                                  uint16_t port);
PAVO_EXPORT uint32_t
PAVO_Transport_UDPv4_WAN_Address_get_public_address(const PAVO_Transport_Address_t *address);
PAVO_EXPORT void
PAVO_Transport_UDPv4_WAN_Address_set_public_address(PAVO_Transport_Address_t *address,
                                                    uint32_t ipv4_address);
/* "f=%s,u={..},p=%d.%d.%d.%d:%u"; 0 when it does not fit the buffer. */
PAVO_EXPORT int PAVO_Transport_UDPv4_WAN_Address_toStringI(const PAVO_Transport_Address_t *address,
                                                           char *buffer, int32_t buffer_size);
/* Bare line: the prefix when given, the text form and a line end. */
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_Address_printI(const PAVO_Transport_Address_t *address,
                                                         const char *prefix);
/* Logs the prefix at the level, then prints the address, when the transport's
 * masks have the level bit and the UDP submodule. */
PAVO_EXPORT void PAVO_Transport_UDPv4_WAN_Address_log(const PAVO_Transport_Address_t *address,
                                                      const char *prefix, int level);

/* Writes the 40-byte little-endian BINDING_PING. */
PAVO_EXPORT void PAVO_Transport_UDP_WAN_serializeBindingPing(
    unsigned char *buffer_out, const uint32_t guid_prefix[3], uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, int shared_socket);
/* Reads and checks a BINDING_PING; message holds at least 40 bytes. 1 or 0. */
PAVO_EXPORT int PAVO_Transport_UDP_WAN_deserializeBindingPing(uint32_t *rtps_port_out,
                                                              PAVO_Transport_UDP_WAN_UUID *uuid_out,
                                                              int *shared_socket_out,
                                                              const unsigned char *message);
/* 1 when a BINDING_PING submessage stands among the message's submessages. */
PAVO_EXPORT int
PAVO_Transport_UDP_WAN_containsSerializedBindingPing(const struct REDABuffer *message);

PAVO_END_C_DECLS
#endif
