/* transport/transport_address.h: text forms of transport addresses, address
 * parsing, bit comparison, IPv4 number conversions and the expansion of
 * address lists with bracketed ranges written in configuration texts. Nothing
 * here locks or keeps state. */
#ifndef transport_address_h
#define transport_address_h
#include "osapi/osapi_export.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Buffer size that holds every text form written here, and the longest address
 * element PAVO_Transport_get_address copies out (plus its terminator). */
#define PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE 72

/* Eight groups "%02X%02X" joined by ':'; 0 without writing when length < 72. */
PAVO_EXPORT int PAVO_Transport_v6Address_to_string(const PAVO_Transport_Address_t *address,
                                                   char *buffer, int32_t length);
/* "%u.%u.%u.%u" of bytes 12..15; 0 without writing when length <= 15. */
PAVO_EXPORT int PAVO_Transport_v4Address_to_string(const PAVO_Transport_Address_t *address,
                                                   char *buffer, int32_t length);
/* The IPv6 form. */
PAVO_EXPORT int PAVO_Transport_Address_to_string(const PAVO_Transport_Address_t *address,
                                                 char *buffer, int32_t length);
/* IPv4 form for UDPv4, TCP LAN and TLS LAN; WAN form for UDPv4_WAN; else IPv6. */
PAVO_EXPORT int
PAVO_Transport_Address_to_string_with_class_id(const PAVO_Transport_Address_t *address,
                                               char *buffer, int32_t length,
                                               PAVO_Transport_ClassId_t classid);
/* Family 1 IPv4, 2 IPv6; the buffer holds "<>" when it fails. */
PAVO_EXPORT int PAVO_Transport_Address_to_string_with_protocol_family_format(
    const PAVO_Transport_Address_t *address, char *buffer, int32_t length, int32_t family);
PAVO_EXPORT void PAVO_Transport_Address_print(const PAVO_Transport_Address_t *address,
                                              const char *name, int indent);
PAVO_EXPORT void PAVO_Transport_Interface_print(const PAVO_Transport_Interface_t *iface,
                                                const char *name, int indent);

/* Dotted IPv4 into bytes 12..15, else IPv6; 1 ok, 0 with an all-zero address. */
PAVO_EXPORT int PAVO_Transport_Address_from_string(PAVO_Transport_Address_t *address_out,
                                                   const char *address_text);

/* 1 when the low-order bit_count (0..128) bits of the two addresses are equal. */
PAVO_EXPORT int PAVO_Transport_Address_bits_are_equal(const PAVO_Transport_Address_t *left,
                                                      const PAVO_Transport_Address_t *right,
                                                      int32_t bit_count);
PAVO_EXPORT void PAVO_Transport_Address_from_ipv4_host_byte(PAVO_Transport_Address_t *address_out,
                                                            uint32_t ipv4_address);
PAVO_EXPORT uint32_t
PAVO_Transport_Address_to_ipv4_host_byte(const PAVO_Transport_Address_t *address);

/* The number of addresses a comma-separated list of addresses and bracketed
 * ranges "[start, end]" names; 1 ok, 0 (count 0) on a malformed list. */
PAVO_EXPORT int PAVO_Transport_get_number_of_addresses_in_string(const char *text,
                                                                 int32_t *count_out);
/* The address at a zero-based index of the expanded list, written into a
 * buffer of at least PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE bytes; 1 found. */
PAVO_EXPORT int PAVO_Transport_get_address(const char *text, int32_t index, char *text_out);
/* The size of the range from start to end; when text_out (at least
 * PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE bytes) is given and
 * offset <= index < offset + size, the address at index - offset too. */
PAVO_EXPORT int PAVO_Transport_get_range_size(const char *start_text, const char *end_text,
                                              int32_t offset, int32_t index, char *text_out,
                                              int32_t *count_out);

PAVO_END_C_DECLS
#endif
