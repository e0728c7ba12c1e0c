// Private records and helpers of the UDP data path: send and receive
// resources, the socket helpers shared by sending, receiving, interface
// changes and construction.
#ifndef UdpData_h
#define UdpData_h
#include <netinet/in.h>
#include <sys/socket.h>

#include "log/TransportLog.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "transport/transport_socketutil.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpv4.h"

// Socket markers of resources.
constexpr int kNoSocket = -1;
constexpr int kUnisocketMarker = -2;

// Largest gather list of one datagram.
constexpr int kGatherMax = 128;

constexpr int kUdpSubmodule = PAVO_TRANSPORT_SUBMODULE_MASK_UDP;

// A generic template ("FAILED TO SEND") followed by its own text.
#define PAVO_UdpLog_template(level, message, format, ...)                                          \
    PAVO_TransportLog_messageParamString(level, kUdpSubmodule, message, format, ##__VA_ARGS__)

struct PAVO_Transport_UDP_SendResource_t {
    struct REDAInlineListNode node; // first: a list node is the resource
    int socket;
    int32_t port;
    int *multicast_sockets;
    int32_t multicast_socket_capacity;
    int32_t priority;
    int32_t datagram_priority;
    void *public_mapping; // WAN only
    int32_t destination_kind;
    PAVO_Transport_Address_t destination_address;
    int32_t destination_port;
};

struct PAVO_Transport_SharedPort_t {
    int32_t port;
    int32_t reference_count;
};

struct PAVO_Transport_UDP_RecvResource_t {
    struct REDAInlineListNode node; // first: a list node is the resource
    int socket;
    int32_t port;
    int32_t is_multicast;
    PAVO_Transport_Address_t multicast_address;
    void *source_address; // 16 or 28 bytes, 4-byte aligned
    // Both flags are set by an unblock on another thread and read through
    // pavo/atomic.hpp (acquire and release).
    int32_t unblocked;
    PAVO_Transport_SharedPort_t *shared_ports;
    int32_t shared_port_count;
    // set once the socket was shut down by an unblock; it is closed on destroy
    int32_t shut_down;
    // set by the unblock (mutex held) when a stand-in took the bound socket's
    // descriptor, freeing the port before destroy
    int32_t port_released;
};

namespace pavo::transport::udp {

inline bool isWan(const PAVO_Transport_UDP *t) {
    return t->property.parent.classid == PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
}
inline bool isV4MappedAddress(const PAVO_Transport_Address_t *a) {
    for (int i = 0; i < 10; ++i) {
        if (a->network_ordered_value[i] != 0) {
            return false;
        }
    }
    return a->network_ordered_value[10] == 0xFF && a->network_ordered_value[11] == 0xFF;
}
inline uint32_t ipv4Word(const PAVO_Transport_Address_t *a) {
    return pavo::load<uint32_t>(a->network_ordered_value + 12, pavo::ByteOrder::Big);
}
inline socklen_t addressLength(const PAVO_Transport_UDP *t) {
    return t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}
// Fills a socket address of the transport's family (address in network
// order, port in host order).
void fillSockaddr(const PAVO_Transport_UDP *t, sockaddr_storage *out,
                  const PAVO_Transport_Address_t *address, uint16_t port);
// Loopback (127.0.0.1 or ::1) of the family.
void loopbackAddress(const PAVO_Transport_UDP *t, PAVO_Transport_Address_t *out);

enum class PingKind { NotPing, Plain, Encoded, MaybeEncoded, Refused };
// What a received datagram's message header and first submessage header say:
// a plain binding ping, an encoded one, a secure prefix that may wrap one
// further on, neither, or an encoded ping from a vendor that sends none.
PingKind classifyBindingPing(const unsigned char *datagram, int32_t length);

// Failed takes and gives of the transport's mutex, in the module's log.
struct MutexReport {
    static void takeFailed() {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE);
    }
    static void giveFailed() {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
    }
};
// The transport's mutex for the scope; ok() says whether it was taken.
// MutexGuard::unlessHeld(m, held) takes nothing when the caller holds it.
using MutexGuard = pavo::osapi::SemaphoreGuard<MutexReport>;

// Sockets retired while a send may still use them (udp/UdpRetire.h).
void retireSocket(PAVO_Transport_UDP *t, int socket);
void closeRetiredSockets(PAVO_Transport_UDP *t);

int createMulticastSocket(PAVO_Transport_UDP *t, const PAVO_Transport_IP_Interface_t *iface);

// The wake-up datagrams of a receive resource; mutexHeld when the caller
// already holds the transport's mutex.
bool sendUnblockMessage(PAVO_Transport_UDP *t, const PAVO_Transport_RecvResource_t *resource,
                        int report_failures, struct REDAWorker *worker, bool mutexHeld);

} // namespace pavo::transport::udp

// The WAN UDPv4 branches of the data path.
namespace pavo::transport::wan {

// Steps of a WAN send resource's creation after allocation: the shared
// socket, the destination's kind and tables. Takes the mutex.
bool createSendResource(PAVO_Transport_UDP *t, PAVO_Transport_UDP_SendResource_t *r,
                        int32_t priority);
// Releases what a WAN send resource holds in the tables; false leaves the
// resource as it is. Takes the mutex.
bool releaseSendResource(PAVO_Transport_UDP *t, PAVO_Transport_UDP_SendResource_t *r);
int shareSendResource(PAVO_Transport_UDP *t, PAVO_Transport_UDP_SendResource_t *r,
                      const PAVO_Transport_Address_t *destination, int32_t port, int take_mutex);
// The socket address of a unicast destination; false when nothing is sent.
bool mapDestination(PAVO_Transport_UDP *t, const PAVO_Transport_UDP_SendResource_t *r,
                    const PAVO_Transport_Address_t *destination, int32_t rtpsPort,
                    sockaddr_storage *out);
// Construction: event thread, state, public address, sockets. Under the mutex.
bool construct(PAVO_Transport_UDP *t);
// Detaches and releases the state; false when its thread did not end.
bool destroyState(PAVO_Transport_UDP *t);

} // namespace pavo::transport::wan

extern "C" {
int PAVO_Transport_UDP_assertSendSockets(PAVO_Transport_UDP *transport);
int PAVO_Transport_UDP_updateMulticastSendSockets(PAVO_Transport_UDP *transport,
                                                  const PAVO_Transport_IP_Interface_t *iface,
                                                  int32_t slot, int change);
int PAVO_Transport_UDP_allocateIntArray(PAVO_Transport_UDP *transport, int32_t **array_out,
                                        int32_t n, int32_t *capacity_out);
void PAVO_Transport_UDP_freeIntArray(PAVO_Transport_UDP *transport, int32_t *array,
                                     int32_t capacity);
int PAVO_Transport_UDP_remapMultisocketArray(PAVO_Transport_UDP *transport, int **array_inout,
                                             const int32_t *map, int32_t old_count,
                                             int32_t old_capacity, int32_t new_count,
                                             int32_t *new_capacity_out);
void PAVO_Transport_UDP_destroyMultiSocketArray(PAVO_Transport_UDP *transport, int *array,
                                                int32_t capacity);
int PAVO_Transport_UDP_sendToMultipleSockets(PAVO_Transport_UDP *transport, const int *sockets,
                                             int32_t count, const struct REDABuffer *buffers,
                                             int32_t buffer_count, const sockaddr *address,
                                             socklen_t address_length, int32_t datagram_priority,
                                             struct REDAWorker *worker, size_t *sent_out);
int PAVO_Transport_UDP_updateInterfaces(PAVO_Transport_UDP *transport, int *changed_out);
}

#endif
