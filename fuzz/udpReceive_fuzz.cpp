// The UDP receive path over loopback: each input goes out as one datagram
// to a receive resource, followed by a marker datagram that carries a count.
// Receiving must return the input unchanged, or consume it (a wake-up token,
// a binding ping, plain or protected, a short datagram), and then return the
// marker: nothing read past the datagram, nothing else lost. The first byte
// picks the transport (bits 0-1: plain UDPv4, WAN, WAN with a protection
// codec) and, with bit 2, puts the transport's own wake-up token over the
// first 16 bytes. The target sends to 127.0.0.1 only; scripts/fuzz-smoke
// runs it inside an isolated network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log/log_mask.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpWan.h"
#include "transport/transport_udpv4.h"

namespace {

constexpr size_t kMarkerSize = 32;
constexpr int32_t kRtpsPort = 7410;
constexpr unsigned char kUuidByte = 0x5C;

// A protected message is the RTPS header, a 4-byte prefix and the message
// after its header: decoding drops the prefix.
struct Codec {
    static int32_t size(void *, int32_t n) { return n + 4; }
    static int encode(void *, REDABuffer *out, const REDABuffer *in, int32_t count) {
        int32_t total = 4;
        for (int32_t i = 0; i < count; ++i) {
            total += in[i].length;
        }
        if (count < 1 || in[0].length != 20 || out->length < total) {
            return 0;
        }
        char *o = out->pointer;
        std::memcpy(o, in[0].pointer, 20);
        const char prefix[4] = {0x33, static_cast<char>(0x81), 0, 0};
        std::memcpy(o + 20, prefix, 4);
        int32_t at = 24;
        for (int32_t i = 1; i < count; ++i) {
            std::memcpy(o + at, in[i].pointer, static_cast<size_t>(in[i].length));
            at += in[i].length;
        }
        out->length = total;
        return 1;
    }
    static int decode(void *, REDABuffer *out, const REDABuffer *in) {
        if (in->length < 24 || in->length - 4 > out->length) {
            return 0;
        }
        std::memcpy(out->pointer, in->pointer, 20);
        std::memcpy(out->pointer + 20, in->pointer + 24, static_cast<size_t>(in->length - 24));
        out->length = in->length - 4;
        return 1;
    }
};

const PAVO_Transport_ProtectionOps kCodec = {Codec::size, Codec::encode, Codec::decode};
int g_codecData = 0;

struct Endpoint {
    PAVO_Transport_Plugin *plugin = nullptr;
    PAVO_Transport_RecvResource_t resource = nullptr;
    uint16_t to = 0; // where datagrams for the resource go
};

Endpoint plainEndpoint() {
    PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    p.gather_detailed_statistics = 1;
    p.port_offset = 0;
    Endpoint e;
    e.plugin = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
    int32_t port = 0;
    if (e.plugin == nullptr ||
        e.plugin->create_recvresource_rrEA(e.plugin, &e.resource, &port, nullptr, 0) != 1) {
        std::abort();
    }
    e.to = static_cast<uint16_t>(port);
    return e;
}

Endpoint wanEndpoint(bool codec) {
    static const PAVO_Transport_UDP_CommPortsMapping_t comm[1] = {{0, 0, 0}};
    PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_WAN_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    p.parent.participant_guid_prefix[0] = 1;
    p.comm_ports = const_cast<PAVO_Transport_UDP_CommPortsMapping_t *>(comm);
    p.comm_ports_count = 1;
    p.binding_ping_period = 600000;
    if (codec) {
        p.parent.protection_ops = &kCodec;
        p.parent.domain_participant_ptr = &g_codecData;
    }
    Endpoint e;
    e.plugin = PAVO_Transport_UDPv4_WAN_newI(&p, nullptr, nullptr, nullptr);
    if (e.plugin == nullptr) {
        std::abort();
    }
    auto *t = reinterpret_cast<PAVO_Transport_UDP *>(e.plugin);
    PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(t);
    int32_t port = kRtpsPort;
    if (e.plugin->create_recvresource_rrEA(e.plugin, &e.resource, &port, nullptr, 0) != 1) {
        std::abort();
    }
    // A send resource for one remote participant, so that its pings teach a mapping.
    PAVO_Transport_Address_t remote{};
    remote.network_ordered_value[0] =
        PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_UUID | PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC;
    std::memset(remote.network_ordered_value + 1, kUuidByte, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
    PAVO_Transport_UDPv4_WAN_Address_set_public_port(&remote, 9999);
    PAVO_Transport_UDPv4_WAN_Address_set_public_address(&remote, 0x7F000001);
    PAVO_Transport_SendResource_t send = nullptr;
    e.plugin->create_sendresource_srEA(e.plugin, &send, &remote, kRtpsPort, 0);
    e.to = static_cast<uint16_t>(t->unisocket_port);
    return e;
}

struct Peer {
    int fd = -1;
    Peer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            std::abort();
        }
    }
    void send(const void *data, size_t n, uint16_t port) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (sendto(fd, data, n, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a)) !=
            static_cast<ssize_t>(n)) {
            std::abort();
        }
    }
};

struct World {
    Endpoint endpoints[3];
    Peer peer;
    std::vector<char> storage = std::vector<char>(65536);
    uint64_t count = 0;
    World() {
        endpoints[0] = plainEndpoint();
        endpoints[1] = wanEndpoint(false);
        endpoints[2] = wanEndpoint(true);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PAVO_Transport_Log_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192) {
        return 0;
    }
    static World *world = new World;
    const uint8_t mode = data[0];
    Endpoint &e = world->endpoints[(mode & 3) % 3];
    std::vector<char> datagram(data + 1, data + size);
    const auto *t = reinterpret_cast<const PAVO_Transport_UDP *>(e.plugin);
    if ((mode & 4) != 0 && datagram.size() >= sizeof(t->unblock_token)) {
        std::memcpy(datagram.data(), &t->unblock_token, sizeof(t->unblock_token));
    }
    char marker[kMarkerSize] = {'R', 'T', 'P', 'S', 2, 5, 1, 1};
    std::memset(marker + 8, 'M', kMarkerSize - 8);
    const uint64_t count = ++world->count;
    std::memcpy(marker + 8, &count, sizeof(count));

    world->peer.send(datagram.data(), datagram.size(), e.to);
    world->peer.send(marker, sizeof(marker), e.to);
    const REDABuffer in = {static_cast<int32_t>(world->storage.size()), world->storage.data()};
    for (int i = 0; i < 4; ++i) {
        PAVO_Transport_Message_t m{};
        const int rc = e.plugin->receive_rEA(e.plugin, &m, &in, &e.resource, nullptr);
        if (rc != 1 || m.buffer.length <= 0) {
            continue; // woken, refused or nothing to return
        }
        if (m.buffer.pointer != in.pointer || m.buffer.length > in.length) {
            __builtin_trap();
        }
        if (static_cast<size_t>(m.buffer.length) == sizeof(marker) &&
            std::memcmp(m.buffer.pointer, marker, sizeof(marker)) == 0) {
            return 0;
        }
        // Anything returned before the marker is the datagram as it came.
        if (static_cast<size_t>(m.buffer.length) != datagram.size() ||
            std::memcmp(m.buffer.pointer, datagram.data(), datagram.size()) != 0) {
            __builtin_trap();
        }
    }
    __builtin_trap(); // the marker was lost
}
