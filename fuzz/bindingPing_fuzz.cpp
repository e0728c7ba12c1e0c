// The WAN binding-ping recogniser, reader and decoder over arbitrary
// datagrams: the walk must stay inside the message, a message the reader
// accepts must be one the recogniser finds, and a protected ping is decoded
// by a codec that claims the length bytes 22-23 give (as a signed number),
// which the WAN state must refuse unless it fits its decode buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "log/log_mask.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpWan.h"
#include "transport/transport_wan.h"

namespace {

int claimingDecode(void *, REDABuffer *out, const REDABuffer *in) {
    const int32_t n = in->length < out->length ? in->length : out->length;
    memcpy(out->pointer, in->pointer, static_cast<size_t>(n));
    int16_t claimed = static_cast<int16_t>(n);
    if (in->length >= 24) {
        memcpy(&claimed, in->pointer + 22, sizeof(claimed));
    }
    out->length = claimed;
    return 1;
}

const PAVO_Transport_ProtectionOps kCodec = {nullptr, nullptr, claimingDecode};

// A WAN state bound to a stand-in transport that carries only the codec.
PAVO_Transport_UDP_WAN_State *decodingState() {
    static PAVO_Transport_UDP transport;
    memset(&transport, 0, sizeof(transport));
    transport.property.parent.protection_ops = &kCodec;
    PAVO_Transport_UDP_WAN_State *s = PAVO_Transport_UDP_WAN_State_new(nullptr);
    if (s == nullptr) {
        abort();
    }
    s->transport = &transport;
    return s;
}

void decode(const REDABuffer &message) {
    static PAVO_Transport_UDP_WAN_State *s = decodingState();
    if (!PAVO_Transport_UDP_WAN_State_decodeBindingPing(s, &message)) {
        return;
    }
    if (s->decoded_length < 0 || s->decoded_length > s->decode_capacity ||
        s->decode_capacity < message.length) {
        __builtin_trap();
    }
    // The decoded copy is an exact-size heap block, like the message.
    std::vector<char> plain(s->decode_buffer, s->decode_buffer + s->decoded_length);
    REDABuffer decoded{s->decoded_length, plain.empty() ? nullptr : plain.data()};
    PAVO_Transport_UDP_WAN_containsSerializedBindingPing(&decoded);
    if (decoded.length >= PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE) {
        uint32_t port = 0;
        PAVO_Transport_UDP_WAN_UUID uuid;
        int shared = 0;
        PAVO_Transport_UDP_WAN_deserializeBindingPing(
            &port, &uuid, &shared, reinterpret_cast<const unsigned char *>(plain.data()));
    }
}

} // namespace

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
    if (size > 0) {
        decode(message);
    }
    return 0;
}
