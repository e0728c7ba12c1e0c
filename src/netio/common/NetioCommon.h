/* Helpers shared by the module's sources (private to the module). */
#ifndef NetioCommon_h
#define NetioCommon_h
#include <cstdint>

#include "netio/netio_address.h"
#include "netio/netio_aliasList.h"
#include "transport/transport_plugin.h"

/* Room for an alias list, "://" and the terminator. */
#define MOX_NETIO_ALIAS_TEXT_BUFFER_SIZE (MOX_NETIO_ALIAS_LIST_LENGTH_MAX + 8)

namespace pavo::netio {

/* The 16 address bytes as four host-order unsigned words, first word first. */
int compareAddressWords(const PAVO_Transport_Address_t &a, const PAVO_Transport_Address_t &b);
/* A heap copy (string kind) of at most the first 256 characters, or NULL. */
char *copyHostName(const char *name);
/* IPv4 multicast (first twelve bytes zero, 224..239) for every class but
 * UDPv6; otherwise the first byte 0xFF. */
bool isMulticastForClass(int32_t kind, const PAVO_Transport_Address_t &address);
/* The mask of the network part of an address whose transport part is
 * bitCount bits (see MOXNetioAddressFilter_from); a count beyond -128..128
 * counts as +-128. */
void networkMask(int32_t bitCount, unsigned char (&mask)[PAVO_TRANSPORT_ADDRESS_LENGTH]);
/* A[i] & mask[i] == address[i] for every byte. */
bool filterContains(const MOXNetioAddressFilter &filter, const PAVO_Transport_Address_t &address);
inline bool isEmpty(const MOXNetioAliasList &list) {
    return list.value[0] == '\0';
}
inline bool isEmpty(const MOXNetioAliasList *list) {
    return list == nullptr || isEmpty(*list);
}
/* The two lists share an element; neither may be empty. */
bool shareElement(const MOXNetioAliasList &a, const MOXNetioAliasList &b);

} // namespace pavo::netio

#endif
