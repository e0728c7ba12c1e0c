/* netio/netio_address.h: an address range of the routing tables. An address A
 * lies in the range when A[i] & mask[i] == address[i] for each of the 16
 * bytes; a range built by MOXNetioAddressFilter_from holds an address already
 * masked. */
#ifndef netio_address_h
#define netio_address_h
#include "osapi/osapi_export.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXNetioAddressFilter {
    PAVO_Transport_Address_t address;
    PAVO_Transport_Address_t mask;
};

/* The range of every address whose network part equals address's, for a
 * transport whose own part is bitCount bits: the trailing bitCount bits for
 * 0..128 (0 an exact address, 128 every address), the leading |bitCount| bits
 * for -128..-1. A bit count beyond -128..128 is refused: 0, logged, and the
 * filter is left untouched. */
PAVO_EXPORT int MOXNetioAddressFilter_from(struct MOXNetioAddressFilter *filter,
                                           const PAVO_Transport_Address_t *address,
                                           int32_t bitCount);
PAVO_EXPORT void MOXNetioAddressFilter_print(const struct MOXNetioAddressFilter *filter,
                                             const char *name, int indent);

PAVO_END_C_DECLS
#endif
