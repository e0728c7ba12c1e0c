// Fully qualified addresses and default network addresses.
#include "common/NetioCommon.h"
#include "netio/netio_configuratorUtil.h"

extern "C" {

// Joins and splits 16-byte transport addresses by a network mask, and builds a default network
// address from a class id and four numbers. Joining and splitting are inverse: both take their
// mask from the bit count, so an address split and joined again with the same count comes back
// whole. Apart from the two optional outputs of the split, pointers are used unchecked, and the
// result is 1 in each case.
int MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(
    PAVO_Transport_Address_t *address, const PAVO_Transport_Address_t *networkAddress,
    const PAVO_Transport_Address_t *transportAddress, int32_t bitCount) {
    unsigned char mask[PAVO_TRANSPORT_ADDRESS_LENGTH];
    pavo::netio::networkMask(bitCount, mask);
    // Built aside, so address may point to either input.
    PAVO_Transport_Address_t out;
    for (int i = 0; i < PAVO_TRANSPORT_ADDRESS_LENGTH; ++i) {
        // Set mask bits take the network side, clear ones the transport side: mask 0xF0, network
        // 0xA5 and transport 0x3C give 0xA0 | 0x0C = 0xAC.
        out.network_ordered_value[i] = static_cast<unsigned char>(
            (networkAddress->network_ordered_value[i] & mask[i]) |
            (transportAddress->network_ordered_value[i] & static_cast<unsigned char>(~mask[i])));
    }
    *address = out;
    return 1;
}

int MOXNetioConfiguratorUtil_disassembleFullyQualifiedAddress(
    PAVO_Transport_Address_t *networkAddress, PAVO_Transport_Address_t *transportAddress,
    const PAVO_Transport_Address_t *address, int32_t bitCount) {
    unsigned char mask[PAVO_TRANSPORT_ADDRESS_LENGTH];
    pavo::netio::networkMask(bitCount, mask);
    const PAVO_Transport_Address_t in = *address; // an output may be the input
    for (int i = 0; i < PAVO_TRANSPORT_ADDRESS_LENGTH; ++i) {
        if (networkAddress != nullptr) {
            networkAddress->network_ordered_value[i] =
                static_cast<unsigned char>(in.network_ordered_value[i] & mask[i]);
        }
        if (transportAddress != nullptr) {
            transportAddress->network_ordered_value[i] = static_cast<unsigned char>(
                in.network_ordered_value[i] & static_cast<unsigned char>(~mask[i]));
        }
    }
    return 1;
}

int MOXNetioConfiguratorUtil_generateDefaultNetworkAddress96(PAVO_Transport_Address_t *address,
                                                             int32_t classId, uint32_t p,
                                                             uint32_t q, uint32_t r, uint32_t s) {
    // Only bytes 0 to 11 are written; bytes 12 to 15 keep what the caller had there.
    unsigned char *a = address->network_ordered_value;
    a[0] = static_cast<unsigned char>((classId / 8) % 8);
    a[1] = static_cast<unsigned char>(classId % 8);
    for (int i = 0; i < 4; ++i) {
        // Octal digits of p, highest first: 167 is octal 0247 and gives 0, 2, 4, 7. Bits above the
        // low 12 are dropped.
        a[2 + i] = static_cast<unsigned char>((p >> (3 * (3 - i))) & 7u);
    }
    for (int i = 0; i < 3; ++i) {
        a[6 + i] = static_cast<unsigned char>((q >> (3 * (2 - i))) & 7u);
    }
    a[9] = static_cast<unsigned char>(r & 7u);
    a[10] = static_cast<unsigned char>((s >> 3) & 7u);
    a[11] = static_cast<unsigned char>(s & 7u);
    return 1;
}

} // extern "C"
