// Address ranges of the routing tables.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/CommonSubmodule.h"
#include "common/NetioCommon.h"
#include "log/NetioLog.h"
#include "netio/netio_address.h"
#include "reda/reda_string.h"
#include "transport/transport_address.h"

namespace {

constexpr int kAddressBits = 8 * PAVO_TRANSPORT_ADDRESS_LENGTH;

} // namespace

namespace pavo::netio {

void networkMask(int32_t bitCount, unsigned char (&mask)[PAVO_TRANSPORT_ADDRESS_LENGTH]) {
    const int ownBits = bitCount < -kAddressBits || bitCount > kAddressBits
                            ? kAddressBits
                            : std::abs(static_cast<int>(bitCount));
    // The network part: the leading bits for a count of 0 or more, the
    // trailing ones (counted from byte 15) for a negative count.
    const int networkBits = kAddressBits - ownBits;
    const int wholeBytes = networkBits / 8;
    const int partialBits = networkBits % 8;
    std::memset(mask, 0, sizeof mask);
    std::memset(mask, 0xFF, static_cast<size_t>(wholeBytes));
    if (partialBits != 0) {
        mask[wholeBytes] = static_cast<unsigned char>(0xFF << (8 - partialBits));
    }
    if (bitCount < 0) {
        for (int i = 0; i < PAVO_TRANSPORT_ADDRESS_LENGTH / 2; ++i) {
            std::swap(mask[i], mask[PAVO_TRANSPORT_ADDRESS_LENGTH - 1 - i]);
        }
        if (partialBits != 0) {
            mask[PAVO_TRANSPORT_ADDRESS_LENGTH - 1 - wholeBytes] =
                static_cast<unsigned char>(0xFF >> (8 - partialBits));
        }
    }
}

bool filterContains(const MOXNetioAddressFilter &filter, const PAVO_Transport_Address_t &address) {
    for (int i = 0; i < PAVO_TRANSPORT_ADDRESS_LENGTH; ++i) {
        if ((address.network_ordered_value[i] & filter.mask.network_ordered_value[i]) !=
            filter.address.network_ordered_value[i]) {
            return false;
        }
    }
    return true;
}

} // namespace pavo::netio

extern "C" {

int MOXNetioAddressFilter_from(struct MOXNetioAddressFilter *filter,
                               const PAVO_Transport_Address_t *address, int32_t bitCount) {
    // A count outside the transport range would leave no network bits and
    // make the range hold every address.
    if (bitCount < -kAddressBits || bitCount > kAddressBits) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                                      "address bit count %d", static_cast<int>(bitCount));
        return 0;
    }
    unsigned char mask[PAVO_TRANSPORT_ADDRESS_LENGTH];
    pavo::netio::networkMask(bitCount, mask);
    for (int i = 0; i < PAVO_TRANSPORT_ADDRESS_LENGTH; ++i) {
        filter->mask.network_ordered_value[i] = mask[i];
        filter->address.network_ordered_value[i] =
            static_cast<unsigned char>(address->network_ordered_value[i] & mask[i]);
    }
    return 1;
}

void MOXNetioAddressFilter_print(const struct MOXNetioAddressFilter *filter, const char *name,
                                 int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s:\n", name);
    } else {
        MOXNetioLog_print("\n");
    }
    PAVO_Transport_Address_print(&filter->address, "address", indent + 1);
    PAVO_Transport_Address_print(&filter->mask, "mask", indent + 1);
}

} // extern "C"
