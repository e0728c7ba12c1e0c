// netio/multicastAddress.hpp: whether a locator (its address) is a
// multicast address in either of its two forms.
#ifndef netio_multicastAddress_hpp
#define netio_multicastAddress_hpp
#include "netio/netio_locator.h"

namespace pavo::netio {

// IPv4 224.0.0.0/4 (twelve zero bytes, then the IPv4 address) or IPv6
// ff00::/8; an IPv4-mapped address (::ffff:a.b.c.d) is neither.
inline bool isMulticastAddress(const PAVO_Transport_Address_t &address) {
    const unsigned char *a = address.network_ordered_value;
    if (a[0] == 0xFF) {
        return true;
    }
    for (int i = 0; i < 12; ++i) {
        if (a[i] != 0) {
            return false;
        }
    }
    return (a[12] & 0xF0) == 0xE0;
}

inline bool isMulticastLocator(const MOXNetioLocator &locator) {
    return isMulticastAddress(locator.address);
}

} // namespace pavo::netio

#endif
