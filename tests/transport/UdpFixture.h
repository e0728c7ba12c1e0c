// Helpers of the UDP transport tests: a transport over loopback, raw peers,
// descriptor counts and the kernel's membership tables.
#ifndef transport_UdpFixture_h
#define transport_UdpFixture_h
#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "transport/transport_udp.h"
#include "transport/transport_udpv4.h"

namespace udptest {

// The entries include ".", ".." and the descriptor that opendir itself holds, so compare two
// results and do not read one as an exact number. Gives -1 when the directory cannot be opened.
inline int openFdCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return -1;
    }
    while (readdir(d) != nullptr) {
        ++n;
    }
    closedir(d);
    return n;
}

// Reads to the end of the stream without asking for a size, as files under /proc commonly report
// 0. A file that cannot be opened gives an empty string.
inline std::string readFile(const char *path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline PAVO_Transport_Address_t v4(const char *text) {
    PAVO_Transport_Address_t a{};
    inet_pton(AF_INET, text, a.network_ordered_value + 12);
    return a;
}

inline PAVO_Transport_Address_t v6(const char *text) {
    PAVO_Transport_Address_t a{};
    inet_pton(AF_INET6, text, a.network_ordered_value);
    return a;
}

// The default UDPv4 property without a tracker thread.
inline PAVO_Transport_UDP_Property untrackedV4() {
    PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    return p;
}

inline PAVO_Transport_UDP_Property untrackedV6() {
    PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    return p;
}

// The plugin is ended through its own function pointer, not with delete.
struct TransportDeleter {
    void operator()(PAVO_Transport_Plugin *p) const {
        if (p != nullptr) {
            p->delete_cEA(p, nullptr);
        }
    }
};

// Valid only for a plugin that a UDP transport made; the cast does not check it.
inline PAVO_Transport_UDP *udp(PAVO_Transport_Plugin *p) {
    return reinterpret_cast<PAVO_Transport_UDP *>(p);
}

// A plain socket bound to loopback on an ephemeral port.
struct RawSocket {
    int fd = -1;
    int port = 0;
    explicit RawSocket(int family = AF_INET) {
        fd = socket(family, SOCK_DGRAM, 0);
        if (family == AF_INET) {
            // Port 0 in the zeroed address lets the kernel choose a free port, so getsockname must
            // follow bind to learn which one it was.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
            socklen_t l = sizeof(a);
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
            port = ntohs(a.sin_port);
        } else {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
            socklen_t l = sizeof(a);
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
            port = ntohs(a.sin6_port);
        }
    }
    ~RawSocket() { close(fd); }
    // family must be the one given to the constructor, as the object does not keep it. True means
    // that the kernel took the whole datagram, not that it arrived.
    bool sendTo(const void *data, size_t n, int toPort, int family = AF_INET) const {
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(toPort));
            return sendto(fd, data, n, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a)) ==
                   static_cast<ssize_t>(n);
        }
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<uint16_t>(toPort));
        return sendto(fd, data, n, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a)) ==
               static_cast<ssize_t>(n);
    }
    // bytes received within the time-out, -1 when none came
    int receive(void *buffer, size_t n, int timeoutMs = 1000) const {
        // Split into seconds and microseconds: 1500 ms gives {1, 500000}. 0 ms would mean waiting
        // without limit.
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        // An empty datagram gives 0, and one longer than n is cut to n.
        return static_cast<int>(recv(fd, buffer, n, 0));
    }
};

// Bounds a receive on a transport socket, so a faulty test cannot hang.
inline void setReceiveTimeout(int fd, int ms) {
    // The setting stays on the socket for later receives too; one that times out returns -1 with
    // EAGAIN or EWOULDBLOCK.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

} // namespace udptest

#endif
