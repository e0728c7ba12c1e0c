// The WAN binding-ping recogniser and reader over arbitrary datagrams: the
// walk must stay inside the message, and a message the reader accepts must
// be one the recogniser finds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "log/log_mask.h"
#include "transport/transport_wan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    PAVO_Transport_Log_g_instrumentationMask = 0;
    // An exact-size copy so that any read past the end is caught.
    std::vector<char> copy(data, data + size);
    REDABuffer message{static_cast<int32_t>(size), copy.empty() ? nullptr : copy.data()};
    const int found = PAVO_Transport_UDP_WAN_containsSerializedBindingPing(&message);
    if (found != 0 && found != 1) {
        __builtin_trap();
    }
    if (size >= PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE) {
        uint32_t port = 0;
        PAVO_Transport_UDP_WAN_UUID uuid;
        int shared = 0;
        const int ok = PAVO_Transport_UDP_WAN_deserializeBindingPing(
            &port, &uuid, &shared, reinterpret_cast<const unsigned char *>(copy.data()));
        if (ok && size == PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE && !found) {
            __builtin_trap();
        }
    }
    return 0;
}
