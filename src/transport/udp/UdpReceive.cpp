// UDP receive resources, receiving with wake-up tokens, the release of a
// blocked receiver, multicast membership options and the capture contexts.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/WorkerStat.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_socket.h"
#include "pavo/bytes.hpp"
#include "reda/reda_worker.h"
#include "rtps_wire/wire.hpp"
#include "transport/transport_udpWan.h"
#include "udp/UdpData.h"

using namespace pavo::transport::udp;
namespace rtps = pavo::rtps;

namespace pavo::transport::udp {

// Set in a secure prefix that wraps an encoded binding ping.
constexpr unsigned char kFlagEncodedPing = 0x80;
// Encoded pings come only with the vendor id this system's pings carry.
constexpr unsigned char kPingVendor[2] = {0x01, 0x01};

// Works from the fixed RTPS header: 4 bytes of protocol, 2 of version, 2 of vendor and 12 of GUID
// prefix put the first submessage id at offset 20 and its flags at 21. A datagram shorter than a
// ping is turned away first, which also keeps a negative length from being cast to a huge size_t.
// Nothing is decoded here; the kind tells consumeBindingPing what to do next.
PingKind classifyBindingPing(const unsigned char *datagram, int32_t length) {
    if (length < PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE) {
        return PingKind::NotPing;
    }
    pavo::ByteReader r(datagram, static_cast<size_t>(length));
    const pavo::ByteView protocol = r.bytes(4);
    r.skip(2); // protocol version
    const pavo::ByteView vendor = r.bytes(2);
    r.skip(12); // GUID prefix
    const uint8_t submessageId = r.readU8();
    const uint8_t flags = r.readU8();
    if (!r.ok() || std::memcmp(protocol.data(), "RTPS", 4) != 0) {
        return PingKind::NotPing;
    }
    // A plain ping is known by its submessage id alone; vendor and flags are not looked at.
    if (submessageId == PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID) {
        return PingKind::Plain;
    }
    if (submessageId != rtps::kSrtpsPrefix) {
        return PingKind::NotPing;
    }
    // A secure prefix without the flag may still wrap a ping, or may be ordinary protected
    // traffic. The header cannot tell them apart, so the caller has to search the rest of the
    // message.
    if ((flags & kFlagEncodedPing) == 0) {
        return PingKind::MaybeEncoded;
    }
    // With the flag set the vendor decides: bytes 01 01 give Encoded, while 01 02 give Refused,
    // which makes the receive call fail rather than pass the datagram on.
    return std::memcmp(vendor.data(), kPingVendor, 2) == 0 ? PingKind::Encoded : PingKind::Refused;
}

} // namespace pavo::transport::udp

namespace {

using RecvResource = PAVO_Transport_UDP_RecvResource_t;

// The size does double duty: it is the length of the wake-up token, and in the receive loop a
// datagram of this many bytes or fewer is not delivered as a message.
constexpr int kTokenSize = 16;
static_assert(sizeof(PAVO_Transport_UDP_UnblockToken) == kTokenSize, "the token is 16 bytes");

// The cast checks nothing, so the plugin handed in must be the start of a PAVO_Transport_UDP.
PAVO_Transport_UDP *asUdp(PAVO_Transport_Plugin *p) {
    return reinterpret_cast<PAVO_Transport_UDP *>(p);
}

// Gives an empty string for a null worker or a null name, so the result can go straight to a %s.
const char *workerName(const REDAWorker *w) {
    return w != nullptr && w->name != nullptr ? w->name : "";
}

// Addresses take 16 bytes in either family, and an IPv4 address sits in the last four, hence the
// offset of 12. The function is given no size for out, so the caller must bring enough room; the
// callers here pass 80 bytes.
void addressText(const PAVO_Transport_UDP *t, const PAVO_Transport_Address_t *a, char *out) {
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        PAVO_Transport_SocketUtil_V6Address_to_string(a->network_ordered_value, out);
    } else {
        PAVO_Transport_SocketUtil_V4Address_to_string(a->network_ordered_value + 12, out);
    }
}

// The sender as a transport address and host-order port.
void sourceOf(const PAVO_Transport_UDP *t, const void *sa, PAVO_Transport_Address_t *address,
              int32_t *port) {
    // Clearing first matters for IPv4, which fills just bytes 12 to 15: the other twelve must be
    // zero for the address to compare equal to another one byte by byte.
    std::memset(address, 0, sizeof(*address));
    *port = 0;
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        const auto *a = static_cast<const sockaddr_in6 *>(sa);
        std::memcpy(address->network_ordered_value, &a->sin6_addr, 16);
        *port = ntohs(a->sin6_port);
    } else {
        const auto *a = static_cast<const sockaddr_in *>(sa);
        std::memcpy(address->network_ordered_value + 12, &a->sin_addr, 4);
        *port = ntohs(a->sin_port);
    }
}

// A wake-up token counts only when it comes from this host: a remote peer
// must not be able to stop a receive thread.
bool isLocalSource(PAVO_Transport_UDP *t, const void *sa) {
    PAVO_Transport_Address_t a;
    int32_t port;
    sourceOf(t, sa, &a, &port);
    const unsigned char *b = a.network_ordered_value;
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(b, loop6, 16) == 0) {
            return true;
        }
        if (isV4MappedAddress(&a) && b[12] == 127) {
            return true;
        }
    } else if (b[12] == 127) {
        return true;
    }
    // A token sent by this host may also carry one of its interface addresses as source, so
    // whatever is not loopback is looked up among the local addresses.
    return PAVO_Transport_UDP_isLocalIPAddress(t, &a) != 0;
}

// The host and port come from the resource's source address, which holds the sender of the last
// datagram received. Call it after a receive and before the next one, or it names the wrong
// sender.
void logUnexpected(PAVO_Transport_UDP *t, const RecvResource *r, const char *text,
                   int level = MOX_LOG_BIT_WARN) {
    PAVO_Transport_Address_t a;
    int32_t port;
    sourceOf(t, r->source_address, &a, &port);
    char host[80];
    addressText(t, &a, host);
    PAVO_TransportLog_paramString(level, kUdpSubmodule, "%s on port %d from host %s port %u\n",
                                  text, r->port, host, static_cast<unsigned>(port));
}

// The log template takes an IPv6 address as four 32-bit words, so the 16 bytes are read
// big-endian: 20 01 0d b8 prints as the word 20010db8. An IPv4 address fits one word.
void logReceived(PAVO_Transport_UDP *t, const RecvResource *r, int32_t length,
                 const REDAWorker *worker) {
    PAVO_Transport_Address_t from;
    int32_t fromPort;
    sourceOf(t, r->source_address, &from, &fromPort);
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        uint32_t w[4];
        pavo::ByteReader words(from.network_ordered_value, sizeof(from.network_ordered_value));
        for (uint32_t &word : w) {
            word = words.readU32BE();
        }
        PAVO_TransportLog_debug(kUdpSubmodule, &PAVO_TRANSPORT_LOG_BYTES_RECEIVED_FROM_sdXXXXd,
                                workerName(worker), length, w[0], w[1], w[2], w[3], fromPort);
    } else {
        PAVO_TransportLog_debug(kUdpSubmodule, &PAVO_TRANSPORT_LOG_BYTES_RECEIVED_FROM_sdXd,
                                workerName(worker), length, ipv4Word(&from), fromPort);
    }
}

// Picks the socket option for joining or leaving a group in the transport's family. Any family
// other than IPv6 is treated as IPv4, and the result is true in both cases.
bool groupOption(const PAVO_Transport_UDP *t, bool join, int *level, int *option) {
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        *level = IPPROTO_IPV6;
        *option = join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP;
    } else {
        *level = IPPROTO_IP;
        *option = join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
    }
    return true;
}

// Takes a resource in any state of construction, as each member is released only if it was set.
// That relies on create having zeroed the structure and marked the socket as absent. The resource
// must be out of the transport's lists by now, since its node is freed with it.
void freeRecvResource(PAVO_Transport_UDP *t, RecvResource *r) {
    if (r->socket >= 0) {
        t->socket_factory->destroy_socket(t->socket_factory, r->socket);
    }
    if (r->shared_ports != nullptr) {
        MOXOsapiHeap_freeArray(r->shared_ports);
    }
    if (r->source_address != nullptr) {
        MOXOsapiHeap_freeBufferAligned(r->source_address);
    }
    MOXOsapiHeap_freeStructure(r);
}

// The UDP port a resource for an RTPS port binds; false when the port
// with the offset is past 65535 (or the RTPS port negative): a locator's
// port is a 32-bit field, and cut to 16 bits it would bind the port it
// wraps to and take in whatever is sent there.
bool receivePort(const PAVO_Transport_UDP *t, int32_t rtpsPort, int32_t *out) {
    // Port 0 asks for a port of the system's choosing, so the offset is not added: 0 with an
    // offset of 100 stays 0 instead of becoming the fixed port 100.
    if (rtpsPort == 0) {
        *out = 0;
        return true;
    }
    // The sum is done in 64 bits so that a large port plus offset cannot overflow. For example
    // 65000 with an offset of 1000 gives 66000, which is refused; cut to 16 bits it would have
    // bound port 464.
    const int64_t port =
        static_cast<int64_t>(rtpsPort) + static_cast<int64_t>(t->property.port_offset);
    if (rtpsPort < 0 || port <= 0 || port > 0xFFFF) {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kUdpSubmodule, &MOX_LOG_FAILED_TO_BIND_TEMPLATE,
            "RTPS port %u with port offset %d names no UDP port", static_cast<unsigned>(rtpsPort),
            static_cast<int>(t->property.port_offset));
        // On this path the output is left as it was, so callers must test the result before using
        // the port.
        return false;
    }
    *out = static_cast<int32_t>(port);
    return true;
}

// Another RTPS port on the unisocket: counted in the resource's shared ports
// when its comm ports mapping is the default one.
bool wanShareUnisocketPort(PAVO_Transport_UDP *t, RecvResource *r, int32_t port) {
    // The mapping table and the shared port array are both used under the transport mutex, which
    // this function takes itself; the caller must not hold it, as it is not recursive.
    MutexGuard guard(t->mutex);
    if (!guard.ok() || t->wan_state == nullptr) {
        return false;
    }
    int isDefault = 0;
    if (!PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
            &t->wan_state->comm_ports_mapping_table, nullptr, nullptr, &isDefault,
            static_cast<uint32_t>(port))) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_INVALID_s, "missing default mapping");
        return false;
    }
    // A port mapped to a host port of its own is not served by the unisocket, so this resource
    // cannot take it on.
    if (!isDefault) {
        return false;
    }
    // A port already in the array is counted again instead of being added twice. After two shares
    // of the same new port its count is 2, and it takes two unshares to drop the entry.
    for (int32_t i = 0; i < r->shared_port_count; ++i) {
        if (r->shared_ports[i].port == port) {
            ++r->shared_ports[i].reference_count;
            return true;
        }
    }
    // The array grows by one entry, and the count goes up only after the new entry is filled in.
    // If the allocation fails, the count still describes the old entries.
    if (!MOXOsapiHeap_reallocateArray(&r->shared_ports, r->shared_port_count + 1,
                                      struct PAVO_Transport_SharedPort_t)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>((r->shared_port_count + 1) * 8));
        return false;
    }
    r->shared_ports[r->shared_port_count].port = port;
    r->shared_ports[r->shared_port_count].reference_count = 1;
    ++r->shared_port_count;
    return true;
}

// A unicast resource's WAN port mapping, on a WAN transport without comm
// ports (mutex held).
void removePortMappingEA(PAVO_Transport_UDP *t, const RecvResource *r) {
    // Tests the same condition under which create adds a mapping. With comm ports configured
    // create adds none, so there is none of the resource's own to take away.
    const bool commPorts = t->property.comm_ports != nullptr && t->property.comm_ports_count > 0;
    // The mapping is keyed by the first shared port, the port the caller asked for, and not by the
    // bound UDP port in r->port, which can differ by the port offset. A failed removal is logged
    // and otherwise ignored.
    if (isWan(t) && !commPorts && t->wan_state != nullptr && r->shared_port_count > 0 &&
        !PAVO_Transport_UDP_WAN_CommPortsMappingTable_removeMapping(
            &t->wan_state->comm_ports_mapping_table,
            static_cast<uint32_t>(r->shared_ports[0].port))) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "comm ports mapping");
    }
}

// The receive thread of a released resource destroys it, and its socket
// with it, only when it next gets through, which may wait on what the
// endpoint's owner holds while it creates the next endpoint on the same port.
// So the port goes at the release (mutex held): a shut-down socket that is
// bound nowhere takes the descriptor's place, the bound socket closes once no
// call is inside it, a later call on the descriptor returns at once, and
// destroy closes the stand-in. Without a stand-in the socket stays bound until
// destroy, as before.
void releasePortEA(PAVO_Transport_UDP *t, RecvResource *r) {
    const int family = t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6 ? AF_INET6 : AF_INET;
    const int standIn = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (standIn < 0) {
        PAVO_TransportLog_local(kUdpSubmodule, &MOX_LOG_OS_FAILURE_sXs, "socket",
                                static_cast<unsigned>(errno), strerror(errno));
        return;
    }
    // unconnected, it reports ENOTCONN but still reads as shut down
    (void)shutdown(standIn, SHUT_RDWR);
    const bool placed = dup3(standIn, r->socket, O_CLOEXEC) == r->socket;
    // Saved at once, because the close that follows may overwrite errno before it is logged.
    const int e = errno;
    close(standIn);
    if (!placed) {
        PAVO_TransportLog_local(kUdpSubmodule, &MOX_LOG_OS_FAILURE_sXs, "dup3",
                                static_cast<unsigned>(e), strerror(e));
        return;
    }
    // Tells destroy that the mapping has already gone. It is set only after the swap worked, so on
    // both failure paths above destroy still removes the mapping.
    r->port_released = 1;
    // The port's WAN mapping goes with it, before a new resource there adds its own.
    if (!r->is_multicast) {
        // Multicast resources are skipped because create adds a mapping for unicast ones only.
        removePortMappingEA(t, r);
    }
}

// How the receive loop goes on: NotPing lets the datagram be delivered, Consumed makes it wait for
// the next one, and Refused ends the call with an error.
enum class PingOutcome { NotPing, Consumed, Refused };

// A WAN binding ping, plain or protected, becomes a mapping on the event
// thread and is never returned to the caller.
PingOutcome consumeBindingPing(PAVO_Transport_UDP *t, RecvResource *r,
                               const struct REDABuffer *buffer, int32_t length) {
    const PingKind kind =
        classifyBindingPing(reinterpret_cast<const unsigned char *>(buffer->pointer), length);
    if (kind == PingKind::Refused) {
        return PingOutcome::Refused;
    }
    // A view of the datagram with its real length; buffer->length is the capacity of the whole
    // receive buffer. Both point at the same bytes, which the decoding step below relies on.
    REDABuffer message = {length, buffer->pointer};
    const bool plain = kind == PingKind::Plain;
    // The search through the message is run for MaybeEncoded only, so ordinary RTPS data on a WAN
    // transport does not pay for it.
    const bool encoded = kind == PingKind::Encoded ||
                         (kind == PingKind::MaybeEncoded &&
                          PAVO_Transport_UDP_WAN_containsSerializedBindingPing(&message) != 0);
    if (!plain && !encoded) {
        return PingOutcome::NotPing;
    }
    PAVO_Transport_UDP_WAN_State *s = t->wan_state;
    // Pings are accepted on the unisocket alone. One that arrives on another socket is logged and
    // dropped, not handed to the caller as data.
    if (r->socket != kUnisocketMarker || s == nullptr) {
        logUnexpected(t, r, "got unexpected binding ping", MOX_LOG_BIT_PERIODIC);
        return PingOutcome::Consumed;
    }
    const PAVO_Transport_ProtectionOps *ops = t->property.parent.protection_ops;
    // From here the ping must match the local setup: encoded if a decode operation is configured,
    // plain if not. Either mismatch drops the ping with a log line saying which side lacks the
    // passphrase.
    const bool decoder = ops != nullptr && ops->decode != nullptr;
    if (!decoder && encoded) {
        logUnexpected(t, r,
                      "got unexpected encoded binding ping. This participant has not set the "
                      "\"dds.sec.crypto.rtps_psk_secret_passphrase\" poperty but the remote "
                      "participant has.");
        return PingOutcome::Consumed;
    }
    if (decoder && plain) {
        logUnexpected(t, r,
                      "got unexpected unencoded binding ping. This  participant set "
                      "\"dds.sec.crypto.rtps_psk_secret_passphrase\" property but the remote "
                      "participant has not.");
        return PingOutcome::Consumed;
    }
    if (encoded) {
        // The decoded ping lands in the WAN state's own buffer. Its length is checked against the
        // receive buffer's capacity before the copy below, which would otherwise write past the
        // end.
        if (!PAVO_Transport_UDP_WAN_State_decodeBindingPing(s, &message) ||
            s->decoded_length > buffer->length) {
            PAVO_TransportLog_exception(
                kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                "decode binding ping. Make sure both participants have the  "
                "\"dds.sec.crypto.rtps_psk_secret_passphrase\" and "
                "\"dds.sec.crypto.rtps_psk_symmetric_cipher_algorithm\" property set to the same "
                "value.");
            return PingOutcome::Consumed;
        }
        // Copied over the encoded datagram because message still points at the receive buffer: the
        // next call then reads the decoded ping whichever way it arrived.
        std::memcpy(buffer->pointer, s->decode_buffer, static_cast<size_t>(s->decoded_length));
        message.length = s->decoded_length;
    }
    // The sender's socket address goes along with the ping, so this has to run before another
    // receive overwrites it.
    if (!PAVO_Transport_UDP_WAN_deserializeV4BindingPingAndPostEvent(s, &message,
                                                                     r->source_address)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "process binding ping");
        return PingOutcome::Consumed;
    }
    // Only pings that decoded and were posted are counted. For an encoded ping the bytes added are
    // those of the decoded message, not of the datagram on the wire.
    pavo::fetchAdd(t->statistics.binding_pings_received, 1, std::memory_order_release);
    pavo::fetchAdd(t->statistics.binding_ping_bytes_received, static_cast<uint64_t>(message.length),
                   std::memory_order_release);
    return PingOutcome::Consumed;
}

} // namespace

extern "C" {

// Joins or leaves a group on one interface; the option passed in decides which, and must be one of
// the transport's family. It returns 1 on success and 0 otherwise, so a caller covering several
// interfaces calls it once for each.
int PAVO_Transport_UDP_setMulticastGroupOption(PAVO_Transport_UDP *t, int socket_fd, int option,
                                               const PAVO_Transport_IP_Interface_t *iface,
                                               const PAVO_Transport_Address_t *group) {
    int rc;
    int level;
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV4) {
        // The interface index as well as its address: a group must still be
        // left after the address is gone, when the address finds no device.
        ip_mreqn m{};
        std::memcpy(&m.imr_multiaddr, group->network_ordered_value + 12, 4);
        std::memcpy(&m.imr_address, iface->address.network_ordered_value + 12, 4);
        // With an index of 0 the kernel looks the device up by the address set above, so an
        // interface without a known index still works for as long as its address exists.
        m.imr_ifindex = iface->index > 0 ? iface->index : 0;
        level = IPPROTO_IP;
        rc = setsockopt(socket_fd, level, option, &m, sizeof(m));
    } else if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        ipv6_mreq m{};
        std::memcpy(&m.ipv6mr_multiaddr, group->network_ordered_value, 16);
        // IPv6 names the interface by index only. An index of 0 leaves the choice to the kernel.
        m.ipv6mr_interface = static_cast<unsigned>(iface->index);
        level = IPPROTO_IPV6;
        rc = setsockopt(socket_fd, level, option, &m, sizeof(m));
    } else {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "family not supported or not enabled");
        return 0;
    }
    if (rc != 0) {
        PAVO_TransportLog_warn(kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_XX,
                               static_cast<unsigned>(option), static_cast<unsigned>(errno));
        return 0;
    }
    return 1;
}

// Builds the resource step by step and links it into a transport list only when it is complete. A
// failure before that frees what exists so far and returns 0 with the output handle null. On
// success port_inout changes from the requested RTPS port to the UDP port in use.
int PAVO_Transport_UDP_create_recvresource_rrEA(PAVO_Transport_Plugin *plugin,
                                                PAVO_Transport_RecvResource_t *resource_out,
                                                int32_t *port_inout,
                                                const PAVO_Transport_Address_t *multicast_address,
                                                int32_t) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    *resource_out = nullptr;
    // A null address and an address that is not multicast both mean a unicast resource.
    const bool multicast =
        multicast_address != nullptr && PAVO_Transport_Address_is_multicast(multicast_address);
    if ((multicast && !t->property.multicast_enabled) ||
        (!multicast && !t->property.unicast_enabled)) {
        return 0;
    }
    RecvResource *r = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&r, struct PAVO_Transport_UDP_RecvResource_t)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(sizeof(RecvResource)));
        return 0;
    }
    std::memset(r, 0, sizeof(*r));
    // Zero is a valid descriptor number. Without this line an early failure would make
    // freeRecvResource close descriptor 0, which belongs to someone else.
    r->socket = kNoSocket;
    if (multicast) {
        r->is_multicast = 1;
        r->multicast_address = *multicast_address;
    }
    const bool wan = isWan(t);
    const bool commPorts =
        wan && t->property.comm_ports != nullptr && t->property.comm_ports_count > 0;
    int32_t port = 0;
    // With comm ports the UDP port comes from the mapping table below, and the port offset plays
    // no part in it.
    if (!commPorts && !receivePort(t, *port_inout, &port)) {
        freeRecvResource(t, r);
        return 0;
    }
    {
        MutexGuard guard(t->mutex);
        // A WAN transport has no multicast resources and cannot work without its WAN state, so
        // either case ends here. The code below uses wan_state without a further null check.
        if (!guard.ok() || (wan && (multicast || t->wan_state == nullptr))) {
            freeRecvResource(t, r);
            return 0;
        }
        if (commPorts) {
            uint16_t hostPort = 0;
            int isDefault = 0;
            if (!PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
                    &t->wan_state->comm_ports_mapping_table, &hostPort, nullptr, &isDefault,
                    static_cast<uint32_t>(*port_inout))) {
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_INVALID_s,
                                            "missing default mapping");
                freeRecvResource(t, r);
                return 0;
            }
            port = hostPort;
            if (isDefault) {
                // served by the unisocket, which construction bound on that
                // port (an ephemeral one when it is 0)
                r->socket = kUnisocketMarker;
                port = t->unisocket_port;
            }
        } else if (wan && port != 0 && port == t->unisocket_port && t->unisocket != -1) {
            // The unisocket is already bound to this port, so the resource shares it through the
            // marker instead of binding a second socket to the same number.
            r->socket = kUnisocketMarker;
        }
        if (r->socket != kUnisocketMarker) {
            // The port is passed by address because a request for 0 is settled by the bind: the
            // value found there after the call is what gets recorded and returned.
            r->socket = t->socket_factory->create_receive_socket(
                t->socket_factory, &port, t, multicast ? multicast_address : nullptr);
        }
    }
    if (r->socket == -1) {
        PAVO_UdpLog_template(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Socket");
        freeRecvResource(t, r);
        return 0;
    }
    // Has the kernel attach the type-of-service byte to each datagram, which the receive loop then
    // counts. A resource on the unisocket is skipped, as it has no descriptor of its own to set.
    if (t->property.gather_detailed_statistics && r->socket >= 0) {
        const int on = 1;
        const int rc = t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6
                           ? setsockopt(r->socket, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof(on))
                           : setsockopt(r->socket, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
        if (rc != 0) {
            PAVO_TransportLog_exception(kUdpSubmodule,
                                        &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX, "IP_RECVTOS",
                                        static_cast<unsigned>(errno));
            freeRecvResource(t, r);
            return 0;
        }
    }
    // This is the UDP port on the wire, while the shared port below is the one callers use. A
    // request for 7410 with an offset of 100 gives 7510 here and 7410 in the shared entry, and
    // share and unshare compare against 7410.
    r->port = port;
    if (!MOXOsapiHeap_allocateArray(&r->shared_ports, 1, struct PAVO_Transport_SharedPort_t)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MALLOC_FAILURE_d, 8u);
        freeRecvResource(t, r);
        return 0;
    }
    // the first entry keeps the caller's port, or the bound one for 0
    r->shared_ports[0].port = *port_inout != 0 ? *port_inout : port;
    r->shared_ports[0].reference_count = 1;
    r->shared_port_count = 1;
    // Sized for the IPv6 form, the larger of the two, so the same buffer serves either family.
    // Each receive on the resource writes the sender here.
    if (!MOXOsapiHeap_allocateBufferAligned(&r->source_address, sizeof(sockaddr_in6), 4)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(sizeof(sockaddr_in6)));
        freeRecvResource(t, r);
        return 0;
    }
    // Until the first datagram arrives, the receive context and the log helpers read a zero
    // address and port 0 from here rather than stray bytes.
    std::memset(r->source_address, 0, sizeof(sockaddr_in6));
    *port_inout = port;
    {
        // The mutex was dropped after the socket was made and is taken again to publish the
        // resource. Once it is in a list other threads can find it, so nothing above may be moved
        // below this block.
        MutexGuard guard(t->mutex);
        if (!guard.ok()) {
            freeRecvResource(t, r);
            return 0;
        }
        if (multicast) {
            REDAInlineList_addNodeToFrontEA(&t->multicast_recv_resources, &r->node);
        } else {
            // The mapping is added before the node is linked, so a failure leaves nothing to take
            // out of the list. Both mapped ports start out as the bound port.
            if (wan && !commPorts &&
                !PAVO_Transport_UDP_WAN_CommPortsMappingTable_addMapping(
                    &t->wan_state->comm_ports_mapping_table,
                    static_cast<uint32_t>(r->shared_ports[0].port), static_cast<uint16_t>(port),
                    static_cast<uint16_t>(port))) {
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                            "comm ports mapping");
                guard.release();
                freeRecvResource(t, r);
                return 0;
            }
            REDAInlineList_addNodeToBackEA(&t->recv_resources, &r->node);
        }
    }
    if (wan && !t->wan_state->no_ping_on_new_receive_resource) {
        // peers learn the new port about half a second later
        const MOXNtpTime delay = {0, 0x7FFF9400u};
        // A failed wake-up is logged but does not undo the creation: the resource is already
        // linked and can receive.
        if (!PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(t->wan_state, &delay)) {
            PAVO_TransportLog_exception(kUdpSubmodule,
                                        &PAVO_TRANSPORT_LOG_UDP_PING_THREAD_WAKEUP_FAILURE);
        }
    }
    if (multicast) {
        char text[80];
        addressText(t, multicast_address, text);
        PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_MCAST_RECVRESOURCE_CREATED_sd,
                                text, port);
    } else {
        PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_RECVRESOURCE_CREATED_d, port);
    }
    *resource_out = r;
    return 1;
}

// Answers whether an existing resource can also serve the given port and group, and makes the
// changes needed for it: one more count on the unisocket, or one more group on a multicast socket.
// A result of 0 means the resource cannot be used for this.
int PAVO_Transport_UDP_share_recvresource_rrEA(PAVO_Transport_Plugin *plugin,
                                               const PAVO_Transport_RecvResource_t *resource,
                                               int32_t port,
                                               const PAVO_Transport_Address_t *multicast_address,
                                               int32_t) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    auto *r = static_cast<RecvResource *>(*resource);
    if (isWan(t) && r->socket == kUnisocketMarker && t->property.comm_ports_count > 0 &&
        t->property.comm_ports != nullptr) {
        return wanShareUnisocketPort(t, r, port) ? 1 : 0;
    }
    // Ports are compared as the caller's RTPS port, without the offset. A resource that has been
    // unblocked is refused as well: its socket is shut down and would take in nothing more.
    if (r->shared_ports[0].port != port || r->socket == kNoSocket ||
        pavo::loadAcquire(r->shut_down)) {
        return 0;
    }
    // A unicast request needs no more than the matching port; nothing is counted for it, and so
    // unshare has nothing to count down.
    if (multicast_address == nullptr || !PAVO_Transport_Address_is_multicast(multicast_address)) {
        return 1;
    }
    if (!r->is_multicast || !t->property.reuse_multicast_receive_resource) {
        return 0;
    }
    MutexGuard guard(t->mutex);
    if (!guard.ok()) {
        return 0;
    }
    int level, option;
    // Only the option is used here. setMulticastGroupOption works out the level for itself.
    groupOption(t, true, &level, &option);
    int joined = 0;
    for (int32_t i = 0; i < t->interface_count; ++i) {
        const PAVO_Transport_IP_Interface_t &iface = t->interfaces[i];
        if ((iface.flags & PAVO_TRANSPORT_IP_INTERFACE_FLAG_MULTICAST) == 0) {
            continue;
        }
        if (PAVO_Transport_UDP_setMulticastGroupOption(t, r->socket, option, &iface,
                                                       multicast_address)) {
            // The join counts whether it is new or was there before, as the kernel reports
            // EADDRINUSE for a group the socket already belongs to. With one interface not marked
            // for multicast, one fresh join and one old membership, joined ends at 2.
            ++joined;
        } else if (errno == EADDRINUSE) {
            PAVO_TransportLog_warn(kUdpSubmodule, &MOX_LOG_ANY_s,
                                   "Multicast address may have already been added to interface.");
            ++joined;
        } else {
            PAVO_TransportLog_warn(kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                   "ADD_MEMBERSHIP", static_cast<unsigned>(errno));
            return 0;
        }
    }
    // Zero means that no interface carries the multicast flag, since an interface that has it
    // either adds to the count or has already ended the call.
    if (joined == 0) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "No interface found enabled for multicast.");
        return 0;
    }
    return 1;
}

// Undoes a share on the unisocket, where ports are counted. For other resources it only checks
// that the port and the kind of address fit. A group joined by share is not left here; the kernel
// drops it when the socket closes.
int PAVO_Transport_UDP_unshare_recvresource_rrEA(PAVO_Transport_Plugin *plugin,
                                                 const PAVO_Transport_RecvResource_t *resource,
                                                 int32_t port,
                                                 const PAVO_Transport_Address_t *multicast_address,
                                                 int32_t) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    auto *r = static_cast<RecvResource *>(*resource);
    if (isWan(t) && r->socket == kUnisocketMarker && t->property.comm_ports_count > 0 &&
        t->property.comm_ports != nullptr) {
        MutexGuard guard(t->mutex);
        if (!guard.ok()) {
            return 0;
        }
        for (int32_t i = 0; i < r->shared_port_count; ++i) {
            if (r->shared_ports[i].port != port) {
                continue;
            }
            // At zero the entry goes and the later ones move down to keep the array dense.
            // Removing 7412 from 7410, 7412, 7414 moves 7414 to index 1 and leaves a count of 2.
            // The memory is not shrunk.
            if (--r->shared_ports[i].reference_count <= 0) {
                for (int32_t j = i + 1; j < r->shared_port_count; ++j) {
                    r->shared_ports[j - 1] = r->shared_ports[j];
                }
                --r->shared_port_count;
            }
            break;
        }
        // A port that is not in the array also ends here and reports success.
        return 1;
    }
    if (r->shared_port_count <= 0 || r->shared_ports[0].port != port) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "recv_port does not match");
        return 0;
    }
    if (multicast_address != nullptr && PAVO_Transport_Address_is_multicast(multicast_address) &&
        !r->is_multicast) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "does not support multicast");
        return 0;
    }
    return 1;
}

// Takes the resource out of the lists, closes its socket and frees it, in that order. A null
// handle does nothing. The caller's handle is not cleared and must not be used afterwards, and no
// thread may still be receiving on the resource.
void PAVO_Transport_UDP_destroy_recvresource_rrEA(PAVO_Transport_Plugin *plugin,
                                                  const PAVO_Transport_RecvResource_t *resource) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    if (resource == nullptr || *resource == nullptr) {
        return;
    }
    auto *r = static_cast<RecvResource *>(*resource);
    {
        // Out of the lists first: the ping and interface threads reach the
        // socket only through them, under the mutex.
        MutexGuard guard(t->mutex);
        if (r->node.list != nullptr) {
            REDAInlineList_removeNodeEA(r->node.list, &r->node);
        }
        if (!r->is_multicast) {
            ++t->recv_resource_epoch;
            // a released port's mapping went at the release, and may be a
            // new resource's by now
            if (!r->port_released) {
                removePortMappingEA(t, r);
            }
        }
    }
    if (r->socket >= 0 && !t->socket_factory->destroy_socket(t->socket_factory, r->socket)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "socket");
    }
    // Keeps freeRecvResource below from closing the number a second time, when it could already
    // belong to another socket.
    r->socket = kNoSocket;
    if (r->is_multicast) {
        char text[80];
        addressText(t, &r->multicast_address, text);
        PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_MCAST_RECVRESOURCE_DELETED_sd,
                                text, r->port);
    } else {
        PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_RECVRESOURCE_DELETED_d, r->port);
    }
    freeRecvResource(t, r);
}

// Returns 1 with a length above 16 for a message, 1 with length 0 when no data is waiting, 1 with
// length -1 on a released socket, 0 for an error, and -1 with length 0 when woken by an unblock.
// Callers must look at the length as well as the result.
int PAVO_Transport_UDP_receive_rEA(PAVO_Transport_Plugin *plugin,
                                   PAVO_Transport_Message_t *message_out,
                                   const struct REDABuffer *buffer_in,
                                   const PAVO_Transport_RecvResource_t *resource,
                                   struct REDAWorker *worker) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    auto *r = static_cast<RecvResource *>(*resource);
    message_out->loaned_buffer_param = -1;
    message_out->transport_source_param = nullptr;
    const int s = r->socket == kUnisocketMarker ? t->unisocket : r->socket;
    PAVO_Transport_WorkerStat *stat = pavo::transport::workerStat(worker, kUdpSubmodule);
    if (stat != nullptr) {
        pavo::transport::stampTime(&stat->timeTransportReceiveEntered, t->clock, kUdpSubmodule);
    }
    // Each datagram that is not for the caller, such as a stray token, a short message or a
    // binding ping, leads back here, so one call may read many before it returns.
    for (;;) {
        if ((t->property.parent.properties_bitmap & PAVO_TRANSPORT_PROPERTY_BIT_POLLED) == 0) {
            PAVO_TransportLog_debug(kUdpSubmodule, &PAVO_TRANSPORT_LOG_BLOCK_sX, workerName(worker),
                                    static_cast<unsigned>(r->port));
        }
        if (buffer_in->length < 0) {
            return 0;
        }
        message_out->buffer.pointer = buffer_in->pointer;
        // The length stays -1 until the outcome is known; the path for a released socket relies on
        // that.
        message_out->buffer.length = -1;
        // Stays -1 unless detailed statistics are on and the kernel supplied the byte, and the
        // range test below then skips the counter.
        int tos = -1;
        int fromLength = static_cast<int>(addressLength(t));
        int n = -1;
        int error = 0;
        // A released resource does not enter the system call at all. n then stays -1, and the
        // checks further down sort out why.
        if (s >= 0 && !pavo::loadAcquire(r->shut_down)) {
            n = MOXOsapiSocket_recvFrom(s, buffer_in->pointer, buffer_in->length, 0,
                                        static_cast<sockaddr *>(r->source_address), &fromLength,
                                        t->property.gather_detailed_statistics ? &tos : nullptr);
            // Taken right after the call, since the time stamps and logging that follow may change
            // errno.
            error = errno;
        }
        if (stat != nullptr) {
            pavo::transport::stampTime(&stat->timeTransportReceiveSignaled, t->clock,
                                       kUdpSubmodule);
        }
        if (tos >= 0 && tos < PAVO_TRANSPORT_UDP_TOS_COUNT) {
            pavo::fetchAdd(t->statistics.type_of_service[tos], 1, std::memory_order_relaxed);
        }
        // Tested before the receive result, because a shut-down socket can wake the thread with no
        // data or with an error, and neither should be reported as such. The flag is cleared so
        // that one unblock gives one -1; a later call finds shut_down set and returns 1.
        if (pavo::loadAcquire(r->unblocked)) {
            pavo::storeRelease(r->unblocked, 0);
            message_out->buffer.length = 0;
            return -1;
        }
        if (s < 0 || pavo::loadAcquire(r->shut_down)) {
            return 1; // length stays -1: nothing to receive on a released socket
        }
        if (n < 0) {
            message_out->buffer.length = 0;
            // Nothing was waiting on a non-blocking socket. That is a normal result for a polled
            // transport, so it is not logged.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return 1;
            }
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_OS_FAILURE_sXs, "recvfrom",
                                        static_cast<unsigned>(error), strerror(error));
            return 0;
        }
        // An RTPS header alone takes 20 bytes, so nothing this short can be a message. A 16-byte
        // datagram is a token if its bytes match and it comes from this host; a 5-byte one, or an
        // empty one, is logged and skipped.
        if (n <= kTokenSize) {
            PAVO_TransportLog_debug(kUdpSubmodule, &PAVO_TRANSPORT_LOG_WOKE_s, workerName(worker));
            if (n == kTokenSize) {
                if (std::memcmp(buffer_in->pointer, &t->unblock_token, kTokenSize) == 0 &&
                    isLocalSource(t, r->source_address)) {
                    message_out->buffer.length = 0;
                    return -1;
                }
                continue; // a ping, or a token from elsewhere: never parsed
            }
            logUnexpected(t, r, "got unknown message");
            continue;
        }
        if (isWan(t)) {
            // Has to run before the length is stored in the message, because a consumed ping sends
            // the loop round again with the same buffer.
            const PingOutcome ping = consumeBindingPing(t, r, buffer_in, n);
            if (ping == PingOutcome::Consumed) {
                continue;
            }
            if (ping == PingOutcome::Refused) {
                message_out->buffer.length = 0;
                return 0;
            }
        }
        message_out->buffer.length = n;
        break;
    }
    // Set only once a message is about to be delivered; every return above leaves it null.
    message_out->transport_source_param = reinterpret_cast<void *>(static_cast<intptr_t>(-1));
    // Kept apart from the message, whose length may be cut further down: the traffic counters and
    // the log still show what really arrived.
    const int32_t length = message_out->buffer.length;
    // By the RTPS port rules discovery uses even ports and user data odd ones, so 7410 counts as
    // metatraffic and 7411 as user traffic. The bound UDP port is tested, so an odd port offset
    // swaps the two.
    PAVO_Transport_UDP_TrafficCounters &c =
        (r->port & 1) != 0 ? t->statistics.user_traffic : t->statistics.metatraffic;
    // One thread receives per resource, all into the transport's counters.
    pavo::fetchAdd(c.bytes_received, static_cast<uint64_t>(length), std::memory_order_relaxed);
    pavo::fetchAdd(c.messages_received, 1, std::memory_order_relaxed);
    // The message is parsed only when one of these two properties needs it, either for detailed
    // counters or to find out whether this participant sent it.
    if (t->property.gather_detailed_statistics || t->property.drop_own_messages) {
        int own = 0;
        PAVO_Transport_UDP_parseMessageI(&t->statistics, &own, &message_out->buffer, 1,
                                         &t->property, static_cast<uint64_t>(length), 1, r->port,
                                         PAVO_TRANSPORT_UDP_DIRECTION_RECEIVE);
        if (own) {
            message_out->buffer.length = 19; // shorter than a header: the caller drops it
        }
    }
    // The sender is worked out only for a log that prints it.
    if (MOXLog_isEnabled(PAVO_Transport_Log_g_instrumentationMask,
                         PAVO_Transport_Log_g_submoduleMask, MOX_LOG_BIT_PERIODIC, kUdpSubmodule)) {
        logReceived(t, r, length, worker);
    }
    if (stat != nullptr) {
        pavo::transport::stampTime(&stat->timeTransportReceiveExited, t->clock, kUdpSubmodule);
    }
    return 1;
}

// For callers that do not hold the transport mutex: the function it calls locks it, and a second
// lock by the same thread would not succeed.
int PAVO_Transport_UDP_sendReceiveResourceUnblockMessage(
    PAVO_Transport_UDP *t, const PAVO_Transport_RecvResource_t *resource, int report_failures,
    struct REDAWorker *worker) {
    return pavo::transport::udp::sendUnblockMessage(t, resource, report_failures, worker, false);
}

} // extern "C"

namespace pavo::transport::udp {

// Wakes a receiver by sending the token to the port it is bound to. With report_failures at 0 a
// failed send is passed over and the result is still true, but a wrong family or a missing
// unisocket is reported either way.
bool sendUnblockMessage(PAVO_Transport_UDP *t, const PAVO_Transport_RecvResource_t *resource,
                        int report_failures, struct REDAWorker *worker, bool mutexHeld) {
    const auto *r = static_cast<const RecvResource *>(*resource);
    if (worker != nullptr) {
        PAVO_TransportLog_debug(kUdpSubmodule, &PAVO_TRANSPORT_LOG_SIGNAL_sX, workerName(worker),
                                static_cast<unsigned>(r->port));
    }
    if (t->family != PAVO_TRANSPORT_IP_FAMILY_IPV4 && t->family != PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "family parameter not valid");
        return 0;
    }
    {
        // the mutex is not recursive: the interface update already holds it
        auto guard = MutexGuard::unlessHeld(t->mutex, mutexHeld);
        // The unisocket is checked even when the auxiliary socket will do the sending, because it
        // is the fallback chosen below.
        if (!guard.ok() || !PAVO_Transport_UDP_assertUnisocket(t, 0)) {
            PAVO_UdpLog_template(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                 "Unisocket");
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "send_unblock_message");
            return 0;
        }
    }
    const int s = t->aux_unicast_socket != -1 ? t->aux_unicast_socket : t->unisocket;
    sockaddr_storage to;
    if (r->is_multicast) {
        fillSockaddr(t, &to, &r->multicast_address, static_cast<uint16_t>(r->port));
        // MSG_DONTWAIT keeps the caller from being held up by a full send buffer; the send then
        // counts as failed. The token also goes to the loopback address below, so a multicast
        // resource is reached in two ways.
        const ssize_t n = sendto(s, &t->unblock_token, kTokenSize, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&to), addressLength(t));
        if (n != kTokenSize && report_failures) {
            PAVO_UdpLog_template(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                 "Message to unblock multicast receive resource");
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "send_unblock_message");
            return 0;
        }
    }
    PAVO_Transport_Address_t loop;
    loopbackAddress(t, &loop);
    // The receiver drops a token that does not come from this host, and one sent over loopback
    // meets that test. The port is the bound UDP port, not the RTPS one.
    fillSockaddr(t, &to, &loop, static_cast<uint16_t>(r->port));
    const ssize_t n = sendto(s, &t->unblock_token, kTokenSize, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&to), addressLength(t));
    if (n != kTokenSize && report_failures) {
        PAVO_UdpLog_template(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                             "Message to unblock unicast receive resource");
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "send_unblock_message");
        return 0;
    }
    return 1;
}

} // namespace pavo::transport::udp

extern "C" {

// Wakes the receiver in one of two ways. A socket of its own is shut down and its port given up,
// so that resource receives nothing more. The unisocket is shared and has to stay open, so there a
// token is sent instead.
int PAVO_Transport_UDP_unblock_receive_rrEA(PAVO_Transport_Plugin *plugin,
                                            const PAVO_Transport_RecvResource_t *resource,
                                            struct REDAWorker *worker) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    auto *r = static_cast<RecvResource *>(*resource);
    // Raised before any wake-up: the receive thread tests it as soon as it comes out of the call,
    // and must not find it still clear.
    pavo::storeRelease(r->unblocked, 1);
    {
        // Under the mutex: the interface and ping threads reach the socket
        // under it, and the WAN send setup may make it the unisocket.
        MutexGuard guard(t->mutex);
        if (!guard.ok()) {
            return 0;
        }
        if (r->socket != kUnisocketMarker) {
            // A resource that was already released, or has no socket, needs no further work, so a
            // repeated call succeeds.
            if (r->socket < 0 || pavo::loadAcquire(r->shut_down)) {
                return 1;
            }
            // shutdown wakes the blocked receiver; the descriptor stays open
            // until destroy, so its number cannot be reused under the receive
            // thread.
            if (shutdown(r->socket, SHUT_RDWR) != 0 && errno != ENOTCONN) {
                const int e = errno;
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_OS_FAILURE_sXs, "shutdown",
                                            static_cast<unsigned>(e), strerror(e));
                return 0;
            }
            // The order matters: the shutdown above gets the receiver out of its call, this gives
            // the port up, and only then does shut_down stop later receives and shares. The whole
            // sequence runs under the mutex.
            releasePortEA(t, r);
            pavo::storeRelease(r->shut_down, 1);
            return 1;
        }
    }
    // Runs after the guard's block has ended, because the function takes the mutex itself.
    return PAVO_Transport_UDP_sendReceiveResourceUnblockMessage(t, resource, 1, worker);
}

// Describes the last datagram received on the resource, so it must be called before the next
// receive replaces the sender. For unicast the destination is the first interface's address, not
// one read from the datagram, and it is zero when there are no interfaces.
void PAVO_Transport_UDP_get_transport_receive_context_cEA(
    PAVO_Transport_Plugin *plugin, PAVO_Transport_Context_t *context_out,
    const PAVO_Transport_RecvResource_t *resource, void *) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    const auto *r = static_cast<const RecvResource *>(*resource);
    sourceOf(t, r->source_address, &context_out->source_address, &context_out->source_port);
    if (r->is_multicast) {
        context_out->destination_address = r->multicast_address;
    } else if (t->interface_count > 0) {
        context_out->destination_address = t->interfaces[0].address;
    } else {
        std::memset(&context_out->destination_address, 0, sizeof(context_out->destination_address));
    }
    context_out->destination_port = r->port;
    context_out->reserved = 0;
}

// Describes a send to the given destination. The source address is that of the first interface, or
// zero when there is none, and is not tied to the route the datagram takes.
void PAVO_Transport_UDP_get_transport_send_context_cEA(
    PAVO_Transport_Plugin *plugin, PAVO_Transport_Context_t *context_out,
    const PAVO_Transport_SendResource_t *resource, const PAVO_Transport_Address_t *destination,
    int32_t destination_port) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    const auto *r = static_cast<const PAVO_Transport_UDP_SendResource_t *>(*resource);
    context_out->destination_address = *destination;
    context_out->destination_port = destination_port;
    context_out->reserved = 0;
    if (t->interface_count > 0) {
        context_out->source_address = t->interfaces[0].address;
    } else {
        std::memset(&context_out->source_address, 0, sizeof(context_out->source_address));
    }
    int s = r->socket == kUnisocketMarker ? t->unisocket : r->socket;
    // The first multicast socket that exists takes precedence over the resource's own. With
    // sockets of none, 12 and 13 for three interfaces, the source port is read from 12.
    if (t->multicast_sockets != nullptr) {
        for (int32_t i = 0; i < t->interface_count; ++i) {
            if (t->multicast_sockets[i] != kNoSocket) {
                s = t->multicast_sockets[i];
                break;
            }
        }
    }
    // With no usable socket the source port is given as 0.
    context_out->source_port = s >= 0 ? PAVO_Transport_SocketUtil_socket_to_port(s) : 0;
}

} // extern "C"
