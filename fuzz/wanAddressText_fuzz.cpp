// WAN address texts over arbitrary bytes: a public address ("host") or an
// initial peer ("host:port") becomes a WAN transport address, through a
// resolver of the target's own, so no name leaves the process; and 16
// received address bytes are printed into buffers of every size up to the
// text form's. The first byte picks public or initial peer (bit 0) and the
// WAN state with or without a public port mapping (bit 1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "osapi/osapi_socket.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpWan.h"
#include "transport/transport_wan.h"

namespace {

// Lower-case names resolve to 10.0.x.y from their length and first letter;
// anything else fails as an unknown host.
int resolve(unsigned char *address, const char *host) {
    const size_t n = std::strlen(host);
    if (n == 0 || std::strspn(host, "abcdefghijklmnopqrstuvwxyz.-") != n) {
        return -2;
    }
    address[0] = 10;
    address[1] = 0;
    address[2] = static_cast<unsigned char>(n);
    address[3] = static_cast<unsigned char>(host[0]);
    return 0;
}

PAVO_Transport_UDP_WAN_State *state(uint16_t publicPort) {
    const PAVO_Transport_UDP_CommPortsMapping_t comm[1] = {{0, 0, publicPort}};
    PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT;
    p.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(comm);
    p.comm_ports_count = publicPort != 0 ? 1 : 0;
    PAVO_Transport_UDP_WAN_State *s = PAVO_Transport_UDP_WAN_State_new(&p);
    if (s == nullptr) {
        std::abort();
    }
    return s;
}

void print(const unsigned char *bytes) {
    PAVO_Transport_Address_t a;
    std::memcpy(a.network_ordered_value, bytes, sizeof(a.network_ordered_value));
    for (int32_t size = 0; size <= PAVO_TRANSPORT_UDP_WAN_ADDRESS_STRING_SIZE; ++size) {
        std::vector<char> out(static_cast<size_t>(size) + 1, '\x7f');
        const int ok = PAVO_Transport_UDPv4_WAN_Address_toStringI(&a, out.data(), size);
        if (out[static_cast<size_t>(size)] != '\x7f' ||
            (ok && std::strlen(out.data()) >= static_cast<size_t>(size))) {
            __builtin_trap();
        }
        if (size == PAVO_TRANSPORT_UDP_WAN_ADDRESS_STRING_SIZE && !ok) {
            __builtin_trap(); // the longest text form fits the size callers pass
        }
    }
    char flags[PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_STRING_SIZE + 1];
    flags[PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_STRING_SIZE] = '\x7f';
    PAVO_Transport_UDP_WAN_AddressFlag_toString(bytes[0], flags);
    if (flags[PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_STRING_SIZE] != '\x7f') {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PAVO_Transport_Log_g_instrumentationMask = 0;
    MOXOsapiSocket_setGetHostByName(resolve);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1024) {
        return 0;
    }
    static PAVO_Transport_UDP_WAN_State *states[2] = {state(0), state(7411)};
    const int isPublic = data[0] & 1;
    PAVO_Transport_UDP_WAN_State *s = states[(data[0] >> 1) & 1];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    PAVO_Transport_Address_t address;
    std::memset(&address, 0xEE, sizeof(address));
    const int rc =
        PAVO_Transport_UDP_WAN_State_stringToV4Address(s, &address, text.c_str(), isPublic, 0);
    if (rc < 0 || rc > 3) {
        __builtin_trap();
    }
    if (rc != 0 &&
        address.network_ordered_value[0] != (PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC |
                                             PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR)) {
        __builtin_trap();
    }
    if (rc != 0) {
        print(address.network_ordered_value);
    }
    if (size > 16) {
        print(data + 1);
    }
    return 0;
}
