// UDP send resources, sending on one or several sockets, transport priorities
// and the ping that opens the path to a new unicast peer.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "common/WorkerStat.h"
#include "osapi/interrupted.hpp"
#include "osapi/osapi_heap.h"
#include "reda/reda_worker.h"
#include "transport/transport_udpWan.h"
#include "udp/UdpData.h"
#include "udp/UdpRetire.h"

using namespace pavo::transport::udp;

namespace {

using SendResource = PAVO_Transport_UDP_SendResource_t;

constexpr unsigned char kPing[16] = {'R', 'T', 'P', 'S', 0x02, 0x05, 0x01, 0x01,
                                     'P', 'A', 'V', 'O', 'P',  'I',  'N',  'G'};
static_assert(sizeof(kPing) == 16, "the ping is exactly 16 bytes");

// The cast checks nothing: it is valid only for a plugin pointer that refers to the start of a
// PAVO_Transport_UDP.
PAVO_Transport_UDP *asUdp(PAVO_Transport_Plugin *p) {
    return reinterpret_cast<PAVO_Transport_UDP *>(p);
}

// Both flags are required. An interface that is down or lacks multicast gets no socket and its
// slot stays empty, so slot numbers keep matching interface numbers.
bool isUpMulticast(const PAVO_Transport_IP_Interface_t &i) {
    return (i.flags & PAVO_TRANSPORT_IP_INTERFACE_FLAG_UP) != 0 &&
           (i.flags & PAVO_TRANSPORT_IP_INTERFACE_FLAG_MULTICAST) != 0;
}

void printInterfaceAddress(const PAVO_Transport_UDP *t, const PAVO_Transport_IP_Interface_t *i) {
    char text[80];
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        PAVO_Transport_SocketUtil_V6Address_to_string(i->address.network_ordered_value, text);
    } else {
        // An IPv4 address sits in the last 4 of the 16 address bytes, hence the offset of 12 here
        // and wherever an IPv4 address is copied or compared.
        PAVO_Transport_SocketUtil_V4Address_to_string(i->address.network_ordered_value + 12, text);
    }
    PAVO_TransportLog_paramString(MOX_LOG_BIT_EXCEPTION, kUdpSubmodule, "interface address: %s\n",
                                  text);
}

// Own multicast sockets, one per up and multicast interface; 0 when none.
bool createOwnMulticastSockets(PAVO_Transport_UDP *t, SendResource *r, uint32_t mapped) {
    if (t->interface_count <= 0 ||
        !MOXOsapiHeap_allocateArray(&r->multicast_sockets, t->interface_count, int)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "No interface found enabled for multicast.");
        return false;
    }
    // The capacity is set and every slot emptied before the first socket is made. On a failure
    // halfway the caller runs freeResource, which walks all slots and must find either a socket of
    // this resource or an empty slot.
    r->multicast_socket_capacity = t->interface_count;
    int created = 0;
    for (int32_t i = 0; i < t->interface_count; ++i) {
        r->multicast_sockets[i] = kNoSocket;
    }
    for (int32_t i = 0; i < t->interface_count; ++i) {
        if (!isUpMulticast(t->interfaces[i])) {
            continue;
        }
        const int s = createMulticastSocket(t, &t->interfaces[i]);
        if (s == -1) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                        "multicast socket");
            printInterfaceAddress(t, &t->interfaces[i]);
            return false;
        }
        r->multicast_sockets[i] = s;
        ++created;
        // A socket whose priority cannot be set is still used. The failure is only logged, so the
        // resource is created and its datagrams go out with the default marking.
        if (t->property.transport_priority_mask != 0 &&
            !PAVO_Transport_UDP_setTransportPriority(t, s, static_cast<int32_t>(mapped))) {
            PAVO_TransportLog_warn(kUdpSubmodule, &MOX_LOG_ANY_s, "set priority failed");
        }
    }
    // Interfaces may exist without one of them being up and multicast. An array of empty slots
    // would send nothing, so that case fails just like having no interface at all.
    if (created == 0) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "No interface found enabled for multicast.");
        return false;
    }
    return true;
}

// Undoes a resource that is only partly built and has not been handed out or linked into the list.
// No send can know its sockets yet, so they are closed at once instead of being retired. The
// unisocket belongs to the transport and stays open, whether it is named by its descriptor or by
// the marker.
void freeResource(PAVO_Transport_UDP *t, SendResource *r) {
    if (r->socket != kNoSocket && r->socket != kUnisocketMarker && r->socket != t->unisocket) {
        t->socket_factory->destroy_socket(t->socket_factory, r->socket);
    }
    if (r->multicast_sockets != nullptr) {
        PAVO_Transport_UDP_destroyMultiSocketArray(t, r->multicast_sockets,
                                                   r->multicast_socket_capacity);
        PAVO_Transport_UDP_freeIntArray(t, r->multicast_sockets, r->multicast_socket_capacity);
    }
    MOXOsapiHeap_freeStructure(r);
}

// A local destination the transport cannot send to as it is.
bool needsLoopback(const PAVO_Transport_UDP *t, const PAVO_Transport_Address_t *destination) {
    const unsigned char *a = destination->network_ordered_value;
    const unsigned char *pub = t->public_address.network_ordered_value;
    static const PAVO_Transport_Address_t zero{};
    if (std::memcmp(&t->public_address, &zero, sizeof(zero)) != 0) {
        const bool v4 = t->family != PAVO_TRANSPORT_IP_FAMILY_IPV6;
        if (v4 ? std::memcmp(a + 12, pub + 12, 4) == 0 : std::memcmp(a, pub, 16) == 0) {
            return true;
        }
    }
    // Matches the IPv6 link-local prefix fe80::/10, where only the top two bits of the second byte
    // count. For example, fe80 and febf match because 0x80 & 0xc0 and 0xbf & 0xc0 are both 0x80,
    // while fec0 gives 0xc0 and does not.
    return t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6 && a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}

// The UDP port of a destination's RTPS port; false when nothing is to be
// sent there: a locator's port is a 32-bit field, and one whose UDP port
// (with the offset) is past 65535 names no UDP port at all. Cut to 16 bits
// it would reach whatever listens on the port it wraps to.
bool sendPort(const PAVO_Transport_UDP *t, int32_t rtpsPort, uint16_t *out) {
    // Port 0 is passed through without the offset and still counts as a port to map, so the range
    // check below applies to nonzero ports only.
    if (rtpsPort == 0) {
        *out = 0;
        return true;
    }
    // The port is read as unsigned and added in 64 bits, so neither a large port nor a negative
    // offset can wrap. With an offset of 1000, port 7400 gives 8400, port 65000 gives 66000 and is
    // refused, and -1 is read as 4294967295 and refused as well.
    const int64_t port = static_cast<int64_t>(static_cast<uint32_t>(rtpsPort)) +
                         static_cast<int64_t>(t->property.port_offset);
    if (port <= 0 || port > 0xFFFF) {
        return false;
    }
    *out = static_cast<uint16_t>(port);
    return true;
}

// The socket address of a unicast destination (multicast ones are never
// mapped); false when nothing is to be sent there.
bool mapDestination(PAVO_Transport_UDP *t, const SendResource *r,
                    const PAVO_Transport_Address_t *destination, int32_t rtpsPort,
                    sockaddr_storage *out) {
    if (isWan(t)) {
        return pavo::transport::wan::mapDestination(t, r, destination, rtpsPort, out);
    }
    // The mapping works on a copy, because the caller's destination is const and is also kept or
    // logged under its original address.
    PAVO_Transport_Address_t target = *destination;
    if (PAVO_Transport_UDP_isLocalIPAddress(t, destination)) {
        if (t->ignore_loopback) {
            return false; // nothing is sent to this host
        }
        // An address assigned here is sent to as it is: the peer may have
        // bound its socket to that address alone, and the kernel delivers
        // it locally anyway. Only what this host cannot send to directly
        // goes to loopback: the public address, and an IPv6 link-local one
        // (it has no scope here).
        if (needsLoopback(t, destination)) {
            static const PAVO_Transport_Address_t zero{};
            // A configured loopback address wins. When it is all zero, the standard loopback
            // address of the transport's family is used instead.
            if (std::memcmp(&t->loopback_address, &zero, sizeof(zero)) != 0) {
                target = t->loopback_address;
            } else {
                loopbackAddress(t, &target);
            }
        }
    }
    uint16_t port = 0;
    if (!sendPort(t, rtpsPort, &port)) {
        return false;
    }
    fillSockaddr(t, out, &target, port);
    return true;
}

} // namespace

namespace pavo::transport::udp {

// The address bytes are already in network order and are copied as they are; only the port needs
// htons. For IPv6 the clearing also leaves the flow information and the scope id at 0. The rest of
// the storage keeps whatever it held, so callers must pass addressLength and not
// sizeof(sockaddr_storage).
void fillSockaddr(const PAVO_Transport_UDP *t, sockaddr_storage *out,
                  const PAVO_Transport_Address_t *address, uint16_t port) {
    // Only the family's address is cleared: every send hands the socket
    // that length alone (addressLength), never the whole storage.
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(out);
        std::memset(a, 0, sizeof(*a));
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, address->network_ordered_value, 16);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(out);
        std::memset(a, 0, sizeof(*a));
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        std::memcpy(&a->sin_addr, address->network_ordered_value + 12, 4);
    }
}

void loopbackAddress(const PAVO_Transport_UDP *t, PAVO_Transport_Address_t *out) {
    std::memset(out, 0, sizeof(*out));
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        out->network_ordered_value[15] = 1;
    } else {
        out->network_ordered_value[12] = 127;
        out->network_ordered_value[15] = 1;
    }
}

// Returns the new socket, or -1 on failure, which each caller tests for. Port 0 asks for no
// particular local port, and the port variable is dropped afterwards because these sockets are
// only sent on.
int createMulticastSocket(PAVO_Transport_UDP *t, const PAVO_Transport_IP_Interface_t *iface) {
    int32_t port = 0;
    const int32_t index = iface->index;
    return t->socket_factory->create_send_socket(t->socket_factory, &port, t, &iface->address,
                                                 &index);
}

namespace {

using Retired = PAVO_Transport_UDP_RetiredSocket;

// An entry is either an array or a socket. For an array only the memory is given back: its slots
// may still hold descriptors, but those sockets now live in another array or have retired entries
// of their own, so closing them here would close them twice or while in use.
void releaseEntry(PAVO_Transport_UDP *t, const Retired &entry) {
    if (entry.array != nullptr) {
        PAVO_Transport_UDP_freeIntArray(t, entry.array, entry.capacity);
    } else if (entry.socket >= 0 && t->socket_factory != nullptr) {
        t->socket_factory->destroy_socket(t->socket_factory, entry.socket);
    }
}

// Keeps entry until releaseRetired finds it safe; false when there is no room.
bool keepRetired(PAVO_Transport_UDP *t, const Retired &entry) {
    // The list starts at 8 entries and doubles when full: 8, 16, 32. The capacity is updated only
    // after the reallocation has succeeded, so it never claims room that is not there.
    if (t->retired_socket_count == t->retired_socket_capacity) {
        const int32_t capacity =
            t->retired_socket_capacity == 0 ? 8 : 2 * t->retired_socket_capacity;
        if (!MOXOsapiHeap_reallocateArray(&t->retired_sockets, capacity, Retired)) {
            return false;
        }
        t->retired_socket_capacity = capacity;
    }
    t->retired_sockets[t->retired_socket_count++] = entry;
    return true;
}

} // namespace

// Call it under the mutex, after the slot has been cleared or the array replaced: a send that
// enters in a later epoch must not find the socket any more. A negative descriptor is an empty
// slot and is ignored, so callers can pass on what a slot held without testing it.
void retireSocket(PAVO_Transport_UDP *t, int socket) {
    if (socket < 0) {
        return;
    }
    // A relaxed load is enough because the epoch is advanced only in releaseRetired, which runs
    // under the same mutex.
    const Retired entry{socket, nullptr, 0, pavo::loadRelaxed(t->send_epoch)};
    if (!keepRetired(t, entry)) {
        // No room to keep it: closing now is the lesser harm than a leak
        // that grows with every interface change.
        releaseEntry(t, entry);
    }
}

// Takes over the array's memory but not the sockets in it. Those must have been moved or retired
// by the caller before, as remapMultisocketArray does. Null stands for no previous array and is
// ignored.
void retireSocketArray(PAVO_Transport_UDP *t, int *array, int32_t capacity) {
    if (array == nullptr) {
        return;
    }
    const Retired entry{-1, array, capacity, pavo::loadRelaxed(t->send_epoch)};
    if (!keepRetired(t, entry)) {
        releaseEntry(t, entry);
    }
}

// Makes up to two useful passes and never waits. Take a socket retired in epoch 5 while 5 is
// current: once no send of epoch 4 is left, the first pass keeps it and advances to 6. The second
// pass looks at the sends of epoch 5; if there are none the socket is closed, otherwise it stays
// listed until a later call.
void releaseRetired(PAVO_Transport_UDP *t) {
    while (t->retired_socket_count > 0) {
        const uint32_t epoch = pavo::loadRelaxed(t->send_epoch); // only advanced here
        // Two counters picked by the lowest bit are enough, because only sends of the current and
        // the previous epoch can be out. This check guards the advance below: moving on with the
        // older counter still in use would mix its sends with those of the new epoch. The unsigned
        // subtraction also gives the right parity when the epoch wraps to 0.
        if (pavo::loadSeqCst(t->sends_in_epoch[(epoch - 1) & 1]) != 0) {
            return; // a send of the epoch before is still out
        }
        int32_t kept = 0;
        for (int32_t i = 0; i < t->retired_socket_count; ++i) {
            const Retired &entry = t->retired_sockets[i];
            if (entry.epoch == epoch) {
                // Compacts the list in place. The write position never passes the read position,
                // so no entry is overwritten before it has been looked at, and the order is kept.
                t->retired_sockets[kept++] = entry;
            } else {
                releaseEntry(t, entry);
            }
        }
        t->retired_socket_count = kept;
        if (kept == 0) {
            return;
        }
        // What this epoch retired waits for its sends: move later ones on.
        pavo::fetchAdd(t->send_epoch, 1, std::memory_order_seq_cst);
    }
}

// The array goes first and the capacity second, the reverse of the order in which a send loads
// them. A send that sees the new capacity therefore also sees the new array. When growing from 4
// to 8 slots it may pair 4 with the new array and miss the last slots once, but never 8 with the
// old one.
void publishMulticastSockets(PAVO_Transport_UDP *t, int *sockets, int32_t capacity) {
    pavo::storeRelease(t->multicast_sockets, sockets);
    pavo::storeRelease(t->multicast_socket_capacity, capacity);
}

// Releases everything without looking at the epochs, so it may run only when no send is under way
// and none can start. The socket factory must still be there, or releaseEntry leaves the sockets
// open. An array released here can become the transport's spare array, so the spare has to be
// freed after this call, not before.
void closeRetiredSockets(PAVO_Transport_UDP *t) {
    for (int32_t i = 0; i < t->retired_socket_count; ++i) {
        releaseEntry(t, t->retired_sockets[i]);
    }
    if (t->retired_sockets != nullptr) {
        MOXOsapiHeap_freeArray(t->retired_sockets);
    }
    t->retired_sockets = nullptr;
    t->retired_socket_count = 0;
    t->retired_socket_capacity = 0;
}

} // namespace pavo::transport::udp

extern "C" {

// Scales the masked bits of a priority linearly onto the range from the low to the high mapping
// value. With mask 0x3F, range 0 to 255 and priority 32 the result is 32 * 255 / 63 = 129, rounded
// down. A mask of 0 turns the mapping off and gives 0, whatever the range is.
uint32_t PAVO_Transport_UDP_map_transport_priority(const PAVO_Transport_UDP_Property *property,
                                                   int32_t priority) {
    uint32_t mask = property->transport_priority_mask;
    if (mask == 0) {
        return 0;
    }
    uint32_t v = static_cast<uint32_t>(priority) & mask;
    // Mask and value are shifted together, so their ratio is kept up to the bits dropped at the
    // low end. Mask 0x00FF0000 with value 0x00800000 becomes 0xFF00 with 0x8000, and a range of
    // 255 then gives 128. The loop stops as soon as the upper half is clear, so the mask cannot
    // become 0 and the division below is defined.
    while ((mask & 0xFFFF0000u) != 0) {
        mask >>= 4;
        v >>= 4;
    }
    const uint64_t range = static_cast<uint32_t>(property->transport_priority_mapping_high -
                                                 property->transport_priority_mapping_low);
    // The product is formed in 64 bits because a 16-bit value times a 32-bit range does not fit in
    // 32. The value is never larger than the mask, so the scaled part is never larger than the
    // range and the result stays within the two mapping ends.
    return static_cast<uint32_t>(uint64_t(v) * range / mask) +
           static_cast<uint32_t>(property->transport_priority_mapping_low);
}

void PAVO_Transport_UDP_set_priority_range(PAVO_Transport_UDP *t, int32_t mapped) {
    // Both ends at -1 mean that no priority has been recorded yet, so the first one becomes both
    // ends. Recording 40 and then 10 gives 40 to 40 and then 10 to 40. The range only ever widens;
    // destroying a resource does not narrow it.
    if (t->lowest_priority == -1 && t->highest_priority == -1) {
        t->lowest_priority = t->highest_priority = mapped;
        return;
    }
    if (mapped < t->lowest_priority) {
        t->lowest_priority = mapped;
    }
    if (mapped > t->highest_priority) {
        t->highest_priority = mapped;
    }
}

void PAVO_Transport_UDP_get_priority_range(const PAVO_Transport_UDP *t, int32_t *lowest_out,
                                           int32_t *highest_out) {
    if (lowest_out != nullptr) {
        *lowest_out = t->lowest_priority;
    }
    if (highest_out != nullptr) {
        *highest_out = t->highest_priority;
    }
}

// Returns 1 on success and 0 after logging a warning. The value goes into the IPv4 TOS byte or the
// IPv6 traffic class, so it applies to every datagram the socket sends from then on.
int PAVO_Transport_UDP_setTransportPriority(PAVO_Transport_UDP *t, int socket_fd, int32_t value) {
    const int v = value;
    const int rc = t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6
                       ? setsockopt(socket_fd, IPPROTO_IPV6, IPV6_TCLASS, &v, sizeof(v))
                       : setsockopt(socket_fd, IPPROTO_IP, IP_TOS, &v, sizeof(v));
    if (rc != 0) {
        PAVO_TransportLog_warn(kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX, "TOS",
                               static_cast<unsigned>(errno));
        return 0;
    }
    return 1;
}

// Creates the transport's shared unicast socket on first use; later calls return at once and
// ignore their port. After a failure the descriptor is still -1, so the next call tries again. It
// writes transport state without locking, so callers must rule out a second thread here, as
// create_sendresource does with the mutex.
int PAVO_Transport_UDP_assertUnisocket(PAVO_Transport_UDP *t, int32_t port) {
    if (t->unisocket != -1) {
        return 1;
    }
    t->unisocket_port = port;
    const int s = t->socket_factory->create_send_socket(t->socket_factory, &t->unisocket_port, t,
                                                        nullptr, nullptr);
    if (s == -1) {
        PAVO_UdpLog_template(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                             "default unicast socket (errno = %d)", errno);
        return 0;
    }
    t->unisocket = s;
    if (t->property.multicast_enabled) {
        // TTL 0 with loopback on keeps multicast sent through this socket on the local host while
        // receivers there still get it. The IPv4 options are given as one byte and the IPv6 ones
        // as an int, which is the size each family's options accept. A failure is only logged,
        // since unicast does not depend on these options.
        const bool v6 = t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6;
        const unsigned char byteTtl = 0, byteLoop = 1;
        const int intTtl = 0, intLoop = 1;
        const int ttlRc =
            v6 ? setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &intTtl, sizeof(intTtl))
               : setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &byteTtl, sizeof(byteTtl));
        if (ttlRc != 0) {
            PAVO_TransportLog_warn(kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                   "MULTICAST_TTL", static_cast<unsigned>(errno));
        }
        const int loopRc =
            v6 ? setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &intLoop, sizeof(intLoop))
               : setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &byteLoop, sizeof(byteLoop));
        if (loopRc != 0) {
            PAVO_TransportLog_warn(kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                   "MULTICAST_LOOPBACK on", static_cast<unsigned>(errno));
        }
    }
    return 1;
}

// Call it under the mutex. It makes the unisocket and, if multicast is enabled, the shared array
// that multicast resources of priority 0 send on. Both parts are made once: an array that is
// already there is left alone, and later interface changes have to update it by other means.
int PAVO_Transport_UDP_assertSendSockets(PAVO_Transport_UDP *t) {
    if (!PAVO_Transport_UDP_assertUnisocket(t, 0)) {
        PAVO_UdpLog_template(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                             "Unisocket");
        return 0;
    }
    // Having no interface yet is not an error. The array stays null, so a later call can still
    // create it once there are interfaces.
    if (!t->property.multicast_enabled || t->interface_count <= 0 ||
        t->multicast_sockets != nullptr) {
        return 1;
    }
    int32_t capacity = 0;
    int32_t *sockets = nullptr;
    if (!PAVO_Transport_UDP_allocateIntArray(t, &sockets, t->interface_count, &capacity)) {
        return 0;
    }
    t->multicast_socket_count = 0;
    // The array may come from the spare one and be longer than asked for, with old contents. All
    // of its capacity is emptied, not just interface_count slots, because sends walk every slot as
    // soon as the array is published.
    for (int32_t i = 0; i < capacity; ++i) {
        sockets[i] = kNoSocket;
    }
    publishMulticastSockets(t, sockets, capacity);
    bool first = true;
    for (int32_t i = 0; i < t->interface_count; ++i) {
        const PAVO_Transport_IP_Interface_t &iface = t->interfaces[i];
        if (!isUpMulticast(iface)) {
            continue;
        }
        const int s = createMulticastSocket(t, &iface);
        if (s == -1) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                        "multicast socket");
            printInterfaceAddress(t, &iface);
            return 0;
        }
        // The array is already visible to sends, which take no lock. The release store pairs with
        // the acquire load in sendToMultipleSockets, so a send sees either an empty slot or a
        // finished socket.
        pavo::storeRelease(t->multicast_sockets[i], s);
        ++t->multicast_socket_count;
        // The unisocket can have only one outgoing multicast interface, and the first one that is
        // up and multicast is chosen. IPv6 names the interface by its index, IPv4 by its address.
        if (first) {
            first = false;
            int rc;
            if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
                const unsigned int index = static_cast<unsigned int>(iface.index);
                rc = setsockopt(t->unisocket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index,
                                sizeof(index));
            } else {
                in_addr a;
                std::memcpy(&a, iface.address.network_ordered_value + 12, 4);
                rc = setsockopt(t->unisocket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a));
            }
            if (rc != 0) {
                PAVO_TransportLog_warn(kUdpSubmodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                       "MULTICAST_IF", static_cast<unsigned>(errno));
            }
        }
    }
    return 1;
}

// Sorts a destination into 3 for a WAN UUID address with a known mapping, 2 for an address of this
// host and 1 for anything else. 0 means a UUID without a mapping, or that the mutex could not be
// taken. Pass take_mutex as 0 only when the calling thread already holds the mutex.
int PAVO_Transport_UDP_getDestinationKind(PAVO_Transport_UDP *t,
                                          const PAVO_Transport_Address_t *address, int32_t port,
                                          int take_mutex) {
    if (isWan(t) &&
        (address->network_ordered_value[0] & PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_UUID) != 0) {
        PAVO_Transport_UDP_WAN_UUID uuid;
        // The first address byte holds the flags and the UUID follows directly after it, so the
        // copy starts at byte 1.
        std::memcpy(uuid.value, address->network_ordered_value + 1,
                    PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
        auto guard = MutexGuard::unlessHeld(t->mutex, !take_mutex);
        if (!guard.ok() || t->wan_state == nullptr) {
            return 0;
        }
        return PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(
                   &t->wan_state->local_address_mapping_table, static_cast<uint32_t>(port),
                   &uuid) != nullptr
                   ? 3
                   : 0;
    }
    // the interface table is swapped under the mutex by an interface change
    auto guard = MutexGuard::unlessHeld(t->mutex, !take_mutex);
    if (!guard.ok()) {
        return 0;
    }
    return PAVO_Transport_UDP_isLocalIPAddress(t, address) ? 2 : 1;
}

// Returns 1 and a new resource, or 0 with the output null and nothing left behind. With priority 0
// the resource borrows the transport's shared sockets; any other priority gets sockets of its own,
// because a priority is set per socket and would otherwise affect everyone sharing it. The ping is
// best effort and does not change the result.
int PAVO_Transport_UDP_create_sendresource_srEA(PAVO_Transport_Plugin *plugin,
                                                PAVO_Transport_SendResource_t *resource_out,
                                                const PAVO_Transport_Address_t *destination,
                                                int32_t destination_port, int32_t priority) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    *resource_out = nullptr;
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6 && !t->property.enable_v4mapped &&
        isV4MappedAddress(destination)) {
        return 0;
    }
    const bool multicast = PAVO_Transport_Address_is_multicast(destination) != 0;
    if ((multicast && !t->property.multicast_enabled) ||
        (!multicast && !t->property.unicast_enabled)) {
        return 0;
    }
    SendResource *r = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&r, struct PAVO_Transport_UDP_SendResource_t)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(sizeof(SendResource)));
        return 0;
    }
    std::memset(r, 0, sizeof(*r));
    // Zeroing is not enough here: 0 is a valid descriptor, and a datagram priority of 0 would make
    // sendToMultipleSockets attach a TOS value. Both fields therefore need their own value for
    // "none".
    r->socket = kNoSocket;
    r->datagram_priority = -1;
    r->destination_address = *destination;
    r->destination_port = destination_port;
    if (isWan(t)) {
        // A WAN transport has no multicast, so such a destination is refused before the WAN code
        // sees it. When this fails only the structure is freed here, not any socket.
        if (multicast || !pavo::transport::wan::createSendResource(t, r, priority)) {
            MOXOsapiHeap_freeStructure(r);
            return 0;
        }
        if (t->property.send_ping && !PAVO_Transport_UDP_sendArpPing(
                                         t, reinterpret_cast<PAVO_Transport_SendResource_t *>(&r),
                                         destination, destination_port)) {
            PAVO_TransportLog_local(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "send ping");
        }
        char text[PAVO_TRANSPORT_UDP_WAN_ADDRESS_STRING_SIZE] = "";
        PAVO_Transport_UDPv4_WAN_Address_toStringI(destination, text, sizeof(text));
        PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_WANV4_SENDRESOURCE_CREATED_sd,
                                text, destination_port);
        *resource_out = r;
        return 1;
    }
    {
        // One lock covers making the sockets and joining the list of multicast resources. An
        // interface change in between would miss the new resource and leave its slots out of step
        // with the interface table.
        MutexGuard guard(t->mutex);
        if (!guard.ok() || !PAVO_Transport_UDP_assertSendSockets(t)) {
            MOXOsapiHeap_freeStructure(r);
            return 0;
        }
        if (priority == 0) {
            // A multicast resource of priority 0 gets no sockets here. Its own array stays null,
            // and send then falls back to the transport's shared array.
            if (!multicast) {
                r->socket = t->unisocket;
                r->port = t->unisocket_port;
            }
        } else {
            const uint32_t mapped =
                t->property.transport_priority_mask != 0
                    ? PAVO_Transport_UDP_map_transport_priority(&t->property, priority)
                    : 0;
            if (multicast) {
                if (!createOwnMulticastSockets(t, r, mapped)) {
                    guard.release();
                    freeResource(t, r);
                    return 0;
                }
            } else {
                int32_t port = 0;
                r->socket = t->socket_factory->create_send_socket(t->socket_factory, &port, t,
                                                                  nullptr, nullptr);
                if (r->socket == -1) {
                    PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                                "socket");
                    guard.release();
                    freeResource(t, r);
                    return 0;
                }
                r->port = port;
                if (t->property.transport_priority_mask != 0) {
                    PAVO_Transport_UDP_setTransportPriority(t, r->socket,
                                                            static_cast<int32_t>(mapped));
                }
            }
            // The mapped value is recorded, not the requested one. Without a mask that is 0 for
            // every resource with a nonzero priority.
            PAVO_Transport_UDP_set_priority_range(t, static_cast<int32_t>(mapped));
        }
        r->priority = priority;
        if (multicast) {
            // Only multicast resources are listed, since updateMulticastSendSockets is what walks
            // the list. A unicast resource keeps a null node.list, which destroy uses to tell that
            // there is nothing to unlink.
            REDAInlineList_addNodeToBackEA(&t->multicast_send_resources, &r->node);
        }
    }
    // The ping is sent after the mutex has been given up, so no network call runs under it.
    // Multicast needs no path opened to a single peer and is left out.
    if (!multicast && t->property.send_ping &&
        !PAVO_Transport_UDP_sendArpPing(t, reinterpret_cast<PAVO_Transport_SendResource_t *>(&r),
                                        destination, destination_port)) {
        PAVO_TransportLog_local(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "send ping");
    }
    PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_SENDRESOURCE_CREATED_Xd,
                            ipv4Word(destination), destination_port);
    *resource_out = r;
    return 1;
}

// Returns 0 only when the ping could not be sent whole; callers log that and carry on.
// MSG_DONTWAIT keeps a full socket buffer from holding up the creation or sharing of a resource.
int PAVO_Transport_UDP_sendArpPing(PAVO_Transport_UDP *t,
                                   const PAVO_Transport_SendResource_t *resource,
                                   const PAVO_Transport_Address_t *destination, int32_t port) {
    const auto *r = static_cast<const SendResource *>(*resource);
    sockaddr_storage to;
    if (!mapDestination(t, r, destination, port, &to)) {
        return 1; // nothing is sent to an unmapped destination
    }
    // The marker means that the resource uses whatever unisocket the transport has at this moment,
    // so it has to be resolved at each send and must never reach a socket call itself.
    const int s = r->socket == kUnisocketMarker ? t->unisocket : r->socket;
    const ssize_t sent = sendto(s, kPing, sizeof(kPing), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr *>(&to), addressLength(t));
    if (sent != static_cast<ssize_t>(sizeof(kPing))) {
        PAVO_UdpLog_template(MOX_LOG_BIT_LOCAL, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                             "Ping to populate ARP tables");
        return 0;
    }
    return 1;
}

// Decides whether an existing resource can also serve another destination: 1 if so, 0 if a
// separate one is needed. Priority must match unless the caller ignores it, and unicast and
// multicast never mix, because they use different sockets. Apart from the WAN case nothing is
// recorded on the resource. take_mutex is used only by the WAN code.
int PAVO_Transport_UDP_shareSendResourceEx(PAVO_Transport_Plugin *plugin,
                                           const PAVO_Transport_SendResource_t *resource,
                                           const PAVO_Transport_Address_t *destination,
                                           int32_t port, int32_t priority, int ignore_priority,
                                           int take_mutex) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    auto *r = static_cast<SendResource *>(*resource);
    if (!ignore_priority && r->priority != priority) {
        return 0;
    }
    const bool multicast = PAVO_Transport_Address_is_multicast(destination) != 0;
    if (multicast != (PAVO_Transport_Address_is_multicast(&r->destination_address) != 0)) {
        return 0;
    }
    if (isWan(t)) {
        return multicast
                   ? 0
                   : pavo::transport::wan::shareSendResource(t, r, destination, port, take_mutex);
    }
    if (t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6 && !t->property.enable_v4mapped &&
        isV4MappedAddress(destination)) {
        return 0;
    }
    if (!multicast) {
        if (!t->property.unicast_enabled) {
            return 0;
        }
        // The new destination is a new peer, so its path is opened here as it is on creation. A
        // failed ping does not prevent the sharing.
        if (t->property.send_ping && (r->socket != kUnisocketMarker || priority == 0) &&
            !PAVO_Transport_UDP_sendArpPing(t, resource, destination, port)) {
            PAVO_TransportLog_local(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "send ping");
        }
        return 1;
    }
    // Priority 0 can use the transport's shared array, so the resource needs no sockets of its
    // own. Any other priority can be served only by a resource that has its own array, which
    // matters when the priority comparison above was skipped.
    return t->property.multicast_enabled && (priority == 0 || r->multicast_sockets != nullptr) ? 1
                                                                                               : 0;
}

int PAVO_Transport_UDP_share_sendresource_srEA(PAVO_Transport_Plugin *plugin,
                                               const PAVO_Transport_SendResource_t *resource,
                                               const PAVO_Transport_Address_t *destination,
                                               int32_t port, int32_t priority) {
    return PAVO_Transport_UDP_shareSendResourceEx(plugin, resource, destination, port, priority, 0,
                                                  1);
}

// Nothing to undo: outside the WAN case sharing leaves no trace on the resource, and its sockets
// are closed by destroy_sendresource.
int PAVO_Transport_UDP_unshare_sendresource_srEA(PAVO_Transport_Plugin *,
                                                 const PAVO_Transport_SendResource_t *,
                                                 const PAVO_Transport_Address_t *, int32_t,
                                                 int32_t) {
    return 1;
}

// The sockets are closed directly and not retired, so the caller must make sure that no send is
// using this resource and none will start. A null handle is ignored.
void PAVO_Transport_UDP_destroy_sendresource_srEA(PAVO_Transport_Plugin *plugin,
                                                  const PAVO_Transport_SendResource_t *resource) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    if (resource == nullptr || *resource == nullptr) {
        return;
    }
    auto *r = static_cast<SendResource *>(*resource);
    if (isWan(t) && !pavo::transport::wan::releaseSendResource(t, r)) {
        return; // the tables still refer to it
    }
    {
        MutexGuard guard(t->mutex);
        // Unlinked before its sockets are closed and its memory is freed: an interface change
        // walks the list under this mutex and would otherwise put sockets into a resource that is
        // going away.
        if (r->node.list != nullptr) {
            REDAInlineList_removeNodeEA(r->node.list, &r->node);
        }
    }
    // Only a socket made for this resource is closed. Closing the shared unisocket would cut off
    // every other resource that borrows it.
    if (r->socket != kNoSocket && r->socket != kUnisocketMarker && r->socket != t->unisocket) {
        if (!t->socket_factory->destroy_socket(t->socket_factory, r->socket)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                                        "unicast socket");
        }
    }
    r->socket = kNoSocket;
    if (r->multicast_sockets != nullptr) {
        MutexGuard guard(t->mutex);
        PAVO_Transport_UDP_destroyMultiSocketArray(t, r->multicast_sockets,
                                                   r->multicast_socket_capacity);
        PAVO_Transport_UDP_freeIntArray(t, r->multicast_sockets, r->multicast_socket_capacity);
        r->multicast_sockets = nullptr;
    }
    PAVO_TransportLog_local(kUdpSubmodule, &PAVO_TRANSPORT_LOG_SENDRESOURCE_DELETED);
    MOXOsapiHeap_freeStructure(r);
}

// Sends the same datagram once on each open socket and adds up the bytes. The result is 1 even if
// some or all sockets failed, so success has to be judged by comparing sent_out with the expected
// total, as send does. buffer_count must not exceed kGatherMax, the size of the local vector; send
// checks that beforehand.
int PAVO_Transport_UDP_sendToMultipleSockets(PAVO_Transport_UDP *t, const int *sockets,
                                             int32_t count, const struct REDABuffer *buffers,
                                             int32_t buffer_count, const sockaddr *address,
                                             socklen_t address_length, int32_t datagram_priority,
                                             struct REDAWorker *, size_t *sent_out) {
    *sent_out = 0;
    if (sockets == nullptr) {
        PAVO_TransportLog_warn(kUdpSubmodule, &MOX_LOG_ANY_s, "No sockets to send\n");
        return 0;
    }
    iovec vector[kGatherMax];
    for (int32_t i = 0; i < buffer_count; ++i) {
        vector[i].iov_base = buffers[i].pointer;
        vector[i].iov_len = static_cast<size_t>(buffers[i].length);
    }
    msghdr header{};
    header.msg_name = const_cast<sockaddr *>(address);
    header.msg_namelen = address_length;
    header.msg_iov = vector;
    header.msg_iovlen = static_cast<size_t>(buffer_count);
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    // A datagram priority of 0 or more is attached as an IP_TOS control message, so it marks this
    // datagram alone and leaves the socket's own setting as it is. Below 0 the header carries no
    // control data.
    if (datagram_priority >= 0) {
        std::memset(control, 0, sizeof(control));
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_TOS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        const int v = datagram_priority;
        std::memcpy(CMSG_DATA(c), &v, sizeof(v));
    }
    // Only a WAN transport with send_blocking at 0 asks for a send that does not wait. In all
    // other cases the socket's own mode decides.
    const int flags = isWan(t) && t->property.send_blocking == 0 ? MSG_DONTWAIT : 0;
    for (int32_t i = 0; i < count; ++i) {
        // An interface change may clear the slot, or fill it with a socket it
        // just made.
        const int s = pavo::loadAcquire(sockets[i]);
        if (s == -1) {
            continue;
        }
        const ssize_t n = pavo::osapi::retryInterrupted([&] { return sendmsg(s, &header, flags); });
        if (n < 0) {
            // errno is copied first because the logging call may overwrite it. One failed socket
            // does not stop the others from getting the datagram.
            const int e = errno;
            PAVO_UdpLog_template(MOX_LOG_BIT_WARN, &MOX_LOG_OS_FAILURE_TEMPLATE,
                                 "OS sendmsg() failure with error %#X:%s\n",
                                 static_cast<unsigned>(e), strerror(e));
            continue;
        }
        *sent_out += static_cast<size_t>(n);
    }
    return 1;
}

// Sends one message to one destination. 1 also covers a destination that nothing is to be sent to,
// such as a local one with loopback ignored. 0 means bad arguments, or that fewer bytes went out
// than expected; some interfaces may then have received the message all the same.
int PAVO_Transport_UDP_send(PAVO_Transport_Plugin *plugin,
                            const PAVO_Transport_SendResource_t *resource,
                            const PAVO_Transport_Address_t *destination, int32_t destination_port,
                            int32_t, const struct REDABuffer *buffers, int32_t buffer_count,
                            struct REDAWorker *worker) {
    PAVO_Transport_UDP *t = asUdp(plugin);
    if (resource == nullptr || *resource == nullptr || buffer_count < 0 ||
        (buffer_count > 0 && buffers == nullptr)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_BAD_PARAMETER_s, "send arguments");
        return 0;
    }
    if (buffer_count > kGatherMax) {
        PAVO_UdpLog_template(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                             "Message with %d buffers; at most %d fit one datagram.\n",
                             buffer_count, kGatherMax);
        return 0;
    }
    PAVO_Transport_WorkerStat *stat = pavo::transport::workerStat(worker, kUdpSubmodule);
    if (stat != nullptr) {
        pavo::transport::stampTime(&stat->timeTransportSendEntered, t->clock, kUdpSubmodule);
    }
    const auto *r = static_cast<const SendResource *>(*resource);
    const bool multicast = PAVO_Transport_Address_is_multicast(destination) != 0;
    sockaddr_storage to;
    if (multicast) {
        uint16_t port = 0;
        if (!sendPort(t, destination_port, &port)) {
            return 1;
        }
        fillSockaddr(t, &to, destination, port);
    } else if (!mapDestination(t, r, destination, destination_port, &to)) {
        return 1;
    }
    if (stat != nullptr) {
        pavo::transport::stampTime(&stat->timeTransportSendSignaled, t->clock, kUdpSubmodule);
    }
    size_t size = 0;
    for (int32_t i = 0; i < buffer_count; ++i) {
        // Lengths are signed, and a negative one cast to size_t would become a huge size, so it is
        // refused before anything is sent.
        if (buffers[i].length < 0) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_BAD_PARAMETER_s, "buffer length");
            return 0;
        }
        size += static_cast<size_t>(buffers[i].length);
    }
    size_t sent = 0, expected = size;
    int32_t socketCount = 1;
    uint64_t messages = 1;
    if (multicast) {
        // An interface change may swap the arrays and retire their sockets
        // meanwhile: the epoch keeps what this send read open. Each capacity
        // is read before its array, and arrays never shrink.
        SendEpochGuard epoch(t);
        const int32_t ownSlots = pavo::loadAcquire(r->multicast_socket_capacity);
        const int *own = pavo::loadAcquire(r->multicast_sockets);
        const int32_t sharedSlots = pavo::loadAcquire(t->multicast_socket_capacity);
        // The resource's own array takes precedence and the shared one is the fallback. The slot
        // count must come from the same place as the array, since the two can differ in length.
        const int *sockets = own != nullptr ? own : pavo::loadAcquire(t->multicast_sockets);
        const int32_t slots = own != nullptr ? ownSlots : sharedSlots;
        socketCount = 0;
        if (sockets != nullptr) {
            for (int32_t i = 0; i < slots; ++i) {
                socketCount += pavo::loadRelaxed(sockets[i]) != -1 ? 1 : 0;
            }
        }
        // Each open slot sends the whole message: 100 bytes over 3 sockets give 300 expected
        // bytes, and if one send fails the 200 sent bytes make the call return 0. With no open
        // slot both totals are 0 and the call returns 1.
        expected = size * static_cast<size_t>(socketCount);
        messages = static_cast<uint64_t>(socketCount);
        PAVO_Transport_UDP_sendToMultipleSockets(t, sockets, slots, buffers, buffer_count,
                                                 reinterpret_cast<const sockaddr *>(&to),
                                                 addressLength(t), -1, worker, &sent);
    } else {
        // A copy of the descriptor serves as an array of one, so unicast goes through the same
        // gather and error handling as multicast. Only unicast passes on the resource's datagram
        // priority.
        const int s = r->socket == kUnisocketMarker ? t->unisocket : r->socket;
        PAVO_Transport_UDP_sendToMultipleSockets(
            t, &s, 1, buffers, buffer_count, reinterpret_cast<const sockaddr *>(&to),
            addressLength(t), r->datagram_priority, worker, &sent);
    }
    // The lowest bit of the RTPS port, before the offset is added, picks the counters. By the
    // default RTPS port numbering 7411 is user traffic and 7410 is metatraffic.
    PAVO_Transport_UDP_TrafficCounters &c =
        (destination_port & 1) != 0 ? t->statistics.user_traffic : t->statistics.metatraffic;
    // Several threads send through one transport at once.
    pavo::fetchAdd(c.bytes_sent, sent, std::memory_order_relaxed);
    // Counts one message per socket tried, including sends that failed, while bytes_sent covers
    // only what really went out.
    pavo::fetchAdd(c.messages_sent, messages, std::memory_order_relaxed);
    if (t->property.gather_detailed_statistics || t->property.drop_own_messages) {
        PAVO_Transport_UDP_parseMessageI(&t->statistics, nullptr, buffers, buffer_count,
                                         &t->property, sent, messages, destination_port,
                                         PAVO_TRANSPORT_UDP_DIRECTION_SEND);
    }
    if (stat != nullptr) {
        pavo::transport::stampTime(&stat->timeTransportSendExited, t->clock, kUdpSubmodule);
    }
    if (sent != expected) {
        PAVO_UdpLog_template(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                             "Message with %zu bytes over %d interface(s). Total bytes sent: "
                             "%zu. Total bytes to send: %zu.\n",
                             size, socketCount, sent, expected);
        return 0;
    }
    return 1;
}

// ---- integer arrays ----

int PAVO_Transport_UDP_allocateIntArray(PAVO_Transport_UDP *t, int32_t **array_out, int32_t n,
                                        int32_t *capacity_out) {
    // The spare array and its capacity must be set or empty together. Anything else means the
    // bookkeeping is broken, and handing the array out could give a caller a wrong length.
    if ((t->spare_int_array == nullptr) != (t->spare_int_array_capacity == 0)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "inconsistent array size");
        return 0;
    }
    // The spare array is handed over whole, so asking for 3 can return 8. Its old contents are not
    // cleared: callers must use the returned capacity and fill every slot.
    if (t->spare_int_array != nullptr && t->spare_int_array_capacity >= n) {
        *array_out = t->spare_int_array;
        *capacity_out = t->spare_int_array_capacity;
        t->spare_int_array = nullptr;
        t->spare_int_array_capacity = 0;
        return 1;
    }
    int32_t *a = nullptr;
    if (n <= 0 || !MOXOsapiHeap_allocateArray(&a, n, int32_t)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(n * 4));
        return 0;
    }
    *array_out = a;
    *capacity_out = n;
    return 1;
}

// Takes ownership and keeps the larger of this array and the current spare one for the next
// allocation. With a spare of 4, giving back 8 frees the 4 and keeps the 8; giving back another 8
// frees that one. Sockets in the slots are not closed, and the caller must drop its pointer, since
// the memory may be handed out again.
void PAVO_Transport_UDP_freeIntArray(PAVO_Transport_UDP *t, int32_t *array, int32_t capacity) {
    if (array == nullptr) {
        return;
    }
    if (capacity > t->spare_int_array_capacity) {
        if (t->spare_int_array != nullptr) {
            MOXOsapiHeap_freeArray(t->spare_int_array);
        }
        t->spare_int_array = array;
        t->spare_int_array_capacity = capacity;
    } else {
        MOXOsapiHeap_freeArray(array);
    }
}

// Moves sockets to the slots their interfaces have after a change; map[i] is the new slot of old
// slot i, or -1 if it is gone. With old {10, 11, 12}, map {1, -1, 0} and new_count 2, slot 0 gets
// 12, slot 1 gets 10, slot 2 stays empty and 11 is retired. Both failures happen before anything
// is touched, so the old array then stays in use.
int PAVO_Transport_UDP_remapMultisocketArray(PAVO_Transport_UDP *t, int **array_inout,
                                             const int32_t *map, int32_t old_count,
                                             int32_t old_capacity, int32_t new_count,
                                             int32_t *new_capacity_out) {
    if (map == nullptr && old_count > 0) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "mapTable");
        return 0;
    }
    int32_t *fresh = nullptr;
    int32_t capacity = 0;
    // Never fewer slots than before: a send may pair the old capacity with
    // the new array.
    const int32_t wanted = new_count > old_capacity ? new_count : old_capacity;
    if (!PAVO_Transport_UDP_allocateIntArray(t, &fresh, wanted > 0 ? wanted : 1, &capacity)) {
        return 0;
    }
    for (int32_t i = 0; i < capacity; ++i) {
        fresh[i] = kNoSocket;
    }
    int *old = *array_inout;
    for (int32_t i = 0; old != nullptr && i < old_count && i < old_capacity; ++i) {
        if (old[i] == kNoSocket) {
            continue;
        }
        if (map[i] == -1) {
            retireSocket(t, old[i]);
            continue;
        }
        // A target outside the new table is never written to. The socket is retired instead, so it
        // is neither lost nor left without an interface, and the rest of the mapping goes on.
        if (map[i] >= new_count || map[i] < -1) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "incorrect interface mapping");
            retireSocket(t, old[i]);
            continue;
        }
        if (fresh[map[i]] != kNoSocket) {
            // Several IPv6 addresses of one interface map to one slot, which
            // keeps one socket.
            retireSocket(t, old[i]);
            continue;
        }
        fresh[map[i]] = old[i];
    }
    // Filled before it is published; the old one may still be in a send's hands.
    pavo::storeRelease(*array_inout, fresh);
    *new_capacity_out = capacity;
    // The old array keeps its descriptors, even those just retired, so a send that already read it
    // can finish. Its memory is released later without closing them.
    retireSocketArray(t, old, old_capacity);
    return 1;
}

// Closes the sockets at once, without regard to epochs, so it is meant for arrays that no send can
// read. The array itself is not freed; callers follow up with freeIntArray. Closed slots are
// emptied, so a second call finds nothing left to close.
void PAVO_Transport_UDP_destroyMultiSocketArray(PAVO_Transport_UDP *t, int *array,
                                                int32_t capacity) {
    if (array == nullptr) {
        return;
    }
    for (int32_t i = 0; i < capacity; ++i) {
        if (array[i] != kNoSocket) {
            t->socket_factory->destroy_socket(t->socket_factory, array[i]);
            array[i] = kNoSocket;
        }
    }
}

// Brings one slot of every multicast resource that has its own array up to date. Change 0 closes
// the slot, 1 replaces its socket and 2 fills it, but only for resources with a priority while a
// mask is set. With 2 the old content is not retired, so the slot has to be empty. The caller
// holds the mutex, as for any change to the list and the retired sockets.
int PAVO_Transport_UDP_updateMulticastSendSockets(PAVO_Transport_UDP *t,
                                                  const PAVO_Transport_IP_Interface_t *iface,
                                                  int32_t slot, int change) {
    if (iface == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "interface is null");
        return 0;
    }
    int ok = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&t->multicast_send_resources);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        // The list node is cast straight to the resource, so it must stay the first member of the
        // structure.
        auto *r = reinterpret_cast<SendResource *>(n);
        if (r->multicast_sockets == nullptr || slot < 0 || slot >= r->multicast_socket_capacity) {
            continue;
        }
        if (change == 0 || change == 1) {
            const int gone = r->multicast_sockets[slot];
            // The slot is emptied before its socket is retired. The relaxed store is enough,
            // because a send entering in a later epoch sees it through the sequentially consistent
            // advance in releaseRetired. Until a new socket is stored, sends skip this interface.
            pavo::storeRelaxed(r->multicast_sockets[slot], kNoSocket);
            retireSocket(t, gone);
        }
        const bool create = change == 1 || (change == 2 && r->priority != 0 &&
                                            t->property.transport_priority_mask != 0);
        if (!create) {
            continue;
        }
        const int s = createMulticastSocket(t, iface);
        if (s == -1) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                        "multicast socket");
            printInterfaceAddress(t, iface);
            // The failure is remembered but the loop goes on, so one resource without a socket
            // does not keep the others from being updated. Its slot receives nothing new.
            ok = 0;
            continue;
        }
        if (r->priority != 0 && t->property.transport_priority_mask != 0 &&
            !PAVO_Transport_UDP_setTransportPriority(
                t, s,
                static_cast<int32_t>(
                    PAVO_Transport_UDP_map_transport_priority(&t->property, r->priority)))) {
            PAVO_TransportLog_warn(kUdpSubmodule, &MOX_LOG_ANY_s, "set priority failed");
        }
        // The socket is stored only after its priority has been set, so no send can use it with
        // the default marking in between.
        pavo::storeRelease(r->multicast_sockets[slot], s);
    }
    return ok;
}

} // extern "C"
