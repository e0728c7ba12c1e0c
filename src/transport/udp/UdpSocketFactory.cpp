// The UDPv4 and UDPv6 socket factories: send and receive sockets with their
// buffer sizes, blocking mode, checksum, IPv6-only, multicast interface, TTL,
// loopback and group memberships, and binding with its reports.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log/TransportLog.h"
#include "osapi/osapi_socket.h"
#include "osapi/osapi_utility.h"
#include "transport/transport_address.h"
#include "transport/transport_socketutil.h"

namespace {

constexpr int kV4 = PAVO_TRANSPORT_SUBMODULE_MASK_UDPV4;
constexpr int kV6 = PAVO_TRANSPORT_SUBMODULE_MASK_UDPV6;
constexpr int32_t kPortMax = 65535;

int32_t g_testSendSocketPort = 0;

struct Family {
    int kind;      // MOX_OSAPI_SOCKET_AF_KIND_*
    int submodule; // log submodule
    const char *name;
};
constexpr Family kFamilyV4 = {MOX_OSAPI_SOCKET_AF_KIND_IPV4, kV4, "UDPv4"};
constexpr Family kFamilyV6 = {MOX_OSAPI_SOCKET_AF_KIND_IPV6, kV6, "UDPv6"};

const char *errorText(char (&buffer)[128], int error) {
    return MOXOsapiUtility_getErrorString(buffer, sizeof(buffer), error);
}

int setOption(const Family &f, int fd, int code, const void *value, int length) {
    return MOXOsapiSocket46_setOption(fd, code, value, length, f.kind);
}

int getOption(const Family &f, int fd, int code, void *value, int *length) {
    return f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV6
               ? MOXOsapiSocket6_getOption(fd, code, value, length)
               : MOXOsapiSocket_getOption(fd, code, value, length);
}

void closeSocket(int fd) {
    if (fd >= 0) {
        close(fd);
    }
}

enum class Buffer { send, receive };

// Sets a buffer size unless it is -1 and reports a size the system did not
// take (Linux reports twice the request).
void setBufferSize(const Family &f, int fd, int32_t size, Buffer which) {
    if (size == -1) {
        return;
    }
    const bool send = which == Buffer::send;
    const int code = send ? MOX_OSAPI_SOCKET_OPTION_SNDBUF : MOX_OSAPI_SOCKET_OPTION_RCVBUF;
    const char *label = send ? "SENDBUF" : "RECVBUF";
    if (setOption(f, fd, code, &size, sizeof(size)) != 0) {
        PAVO_TransportLog_warn(f.submodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX, label,
                               static_cast<unsigned>(errno));
    }
    int32_t actual = 0;
    int length = sizeof(actual);
    if (getOption(f, fd, code, &actual, &length) != 0) {
        PAVO_TransportLog_warn(f.submodule, &PAVO_TRANSPORT_LOG_UDP_GETSOCKOPT_FAILURE_sX, label,
                               static_cast<unsigned>(errno));
        return;
    }
    if (actual == size || static_cast<int64_t>(actual) == 2 * static_cast<int64_t>(size)) {
        return;
    }
    if (send) {
        PAVO_TransportLog_paramString(MOX_LOG_BIT_LOCAL, f.submodule,
                                      "The specified send_socket_buffer_size, %d, was not set. The "
                                      "actual send socket buffer size is %d\n",
                                      size, actual);
    } else if (f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV4) {
        PAVO_TransportLog_paramString(MOX_LOG_BIT_LOCAL, f.submodule,
                                      "The specified recv_socket_buffer_size, '%d', was not set. "
                                      "The actual receive socket buffer size is '%d'\n",
                                      size, actual);
    } else {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_WARN, f.submodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
            "recv_socket_buffer_size to %d. The actual receive socket buffer size is %d", size,
            actual);
    }
}

bool setNonBlocking(const Family &f, int fd) {
    const int mode = 0;
    return setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_BLOCKING, &mode, sizeof(mode)) == 0;
}

void setV6Only(int fd, const PAVO_Transport_UDP_Property &p) {
    if (p.enable_v4mapped) {
        return;
    }
    const int on = 1;
    if (setOption(kFamilyV6, fd, MOX_OSAPI_SOCKET_OPTION_V6ONLY, &on, sizeof(on)) != 0) {
        PAVO_TransportLog_warn(kV6, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX, "V6ONLY",
                               static_cast<unsigned>(errno));
    }
}

int createSocket(const Family &f) {
    return MOXOsapiSocket_create(f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV6
                                     ? MOX_OSAPI_SOCKET_KIND_UDP_V6
                                     : MOX_OSAPI_SOCKET_KIND_UDP_V4_ALT);
}

// Port checks and reports shared by both families; bindFn binds and returns
// the bound port or 0 with errno set.
template <typename BindFn> int bindReported(const Family &f, int32_t port, BindFn bindFn) {
    char text[128];
    if (port < 0 || port > kPortMax) {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, f.submodule, &MOX_LOG_FAILED_TO_BIND_TEMPLATE,
            "Port %u  with error %#X (%s)", static_cast<unsigned>(port),
            static_cast<unsigned>(EINVAL), errorText(text, EINVAL));
        if (port > kPortMax) {
            PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, f.submodule,
                                                 &MOX_LOG_FAILED_TO_BIND_TEMPLATE,
                                                 "Port %u is higher than max allowed in %s (%d)",
                                                 static_cast<unsigned>(port), f.name, kPortMax);
        }
        return 0;
    }
    errno = 0;
    const int bound = bindFn();
    const int error = errno;
    if (bound != 0 && (port == 0 || bound == port)) {
        if (f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV6) {
            PAVO_TransportLog_messageParamString(MOX_LOG_BIT_LOCAL, f.submodule,
                                                 &MOX_LOG_BIND_TEMPLATE, "Port %u",
                                                 static_cast<unsigned>(bound));
        } else {
            PAVO_TransportLog_messageParamString(
                MOX_LOG_BIT_LOCAL, f.submodule, &MOX_LOG_BIND_TEMPLATE,
                "Port %u successfully bound", static_cast<unsigned>(bound));
        }
        return bound;
    }
    if (error == EADDRINUSE) {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_WARN, f.submodule,
                                             &MOX_LOG_FAILED_TO_BIND_TEMPLATE, "Port %u in use",
                                             static_cast<unsigned>(port));
    } else {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, f.submodule, &MOX_LOG_FAILED_TO_BIND_TEMPLATE,
            "Port %u  with error %#X (%s)", static_cast<unsigned>(port),
            static_cast<unsigned>(error), errorText(text, error));
    }
    return 0;
}

void logMembership(const Family &f, const PAVO_Transport_Address_t &group,
                   const PAVO_Transport_IP_Interface_t &iface) {
    const int32_t family = f.kind;
    char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
    PAVO_Transport_Address_to_string_with_protocol_family_format(&group, text, sizeof(text),
                                                                 family);
    PAVO_TransportLog_paramString(MOX_LOG_BIT_WARN, f.submodule, "multicast_address_in: %s\n",
                                  text);
    PAVO_Transport_Address_to_string_with_protocol_family_format(&iface.address, text, sizeof(text),
                                                                 family);
    PAVO_TransportLog_paramString(MOX_LOG_BIT_WARN, f.submodule, "interface: %s\n", text);
}

// Joins the group on every multicast-capable interface of the table; false
// on a failure other than an existing membership.
bool joinGroups(const Family &f, int fd, const PAVO_Transport_UDP &transport,
                const PAVO_Transport_Address_t &group) {
    bool joined = false;
    char text[128];
    const PAVO_Transport_IP_Interface_t *table = transport.interfaces;
    const int32_t count = table != nullptr ? transport.interface_count : 0;
    for (int32_t i = 0; i < count; ++i) {
        const PAVO_Transport_IP_Interface_t &iface = table[i];
        int rc;
        if (f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV4) {
            constexpr uint32_t kNeeded =
                PAVO_TRANSPORT_IP_INTERFACE_FLAG_MULTICAST | PAVO_TRANSPORT_IP_INTERFACE_FLAG_UP;
            if ((iface.flags & kNeeded) != kNeeded) {
                continue;
            }
            ip_mreq request{};
            std::memcpy(&request.imr_multiaddr, group.network_ordered_value + 12, 4);
            std::memcpy(&request.imr_interface, iface.address.network_ordered_value + 12, 4);
            rc =
                setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP, &request, sizeof(request));
        } else {
            if ((iface.flags & PAVO_TRANSPORT_IP_INTERFACE_FLAG_MULTICAST) == 0) {
                continue;
            }
            sockaddr_in6 sa{};
            sa.sin6_family = AF_INET6;
            std::memcpy(&sa.sin6_addr, group.network_ordered_value, 16);
            rc = MOXOsapiSocket_multicastAdd(fd, reinterpret_cast<const sockaddr *>(&sa),
                                             static_cast<uint32_t>(iface.index));
        }
        joined = true;
        if (rc == 0) {
            continue;
        }
        const int error = errno;
        if (error == EADDRINUSE) {
            if (f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV4) {
                PAVO_TransportLog_paramString(
                    MOX_LOG_BIT_WARN, f.submodule,
                    "setsockopt(ADD_MEMBERSHIP) error %#X. Multicast address may have "
                    "alreadybeen added to interface.\n",
                    static_cast<unsigned>(error));
            } else {
                PAVO_TransportLog_paramString(
                    MOX_LOG_BIT_WARN, f.submodule,
                    "Multicast address may have already been added to interface\n");
            }
            logMembership(f, group, iface);
            continue;
        }
        if (f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV4) {
            PAVO_TransportLog_exception(f.submodule, &MOX_LOG_OS_FAILURE_sXs,
                                        "setsockopt(ADD_MEMBERSHIP)", static_cast<unsigned>(error),
                                        errorText(text, error));
        } else {
            PAVO_TransportLog_exception(f.submodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                        "ADD_MEMBERSHIP", static_cast<unsigned>(error));
        }
        logMembership(f, group, iface);
        return false;
    }
    if (!joined) {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_WARN, f.submodule,
                                             &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                             "A multicast-enabled interface");
    }
    return true;
}

int createReceiveSocket(const Family &f, int32_t *port_inout, PAVO_Transport_UDP *transport,
                        const PAVO_Transport_Address_t *multicast_address) {
    if (port_inout == nullptr || transport == nullptr) {
        PAVO_TransportLog_exception(f.submodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                    "port == NULL || transport == NULL");
        return -1;
    }
    const PAVO_Transport_UDP_Property &p = transport->property;
    char text[128];
    const int fd = createSocket(f);
    if (fd < 0) {
        const int error = errno;
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, f.submodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
            "Socket with error %#X (%s)", static_cast<unsigned>(error), errorText(text, error));
        return -1;
    }
    const bool multicast =
        multicast_address != nullptr && PAVO_Transport_Address_is_multicast(multicast_address);
    if (multicast) {
        const int on = 1;
        if (setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_REUSEADDR, &on, sizeof(on)) != 0) {
            PAVO_TransportLog_exception(f.submodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                        "REUSEPORT", static_cast<unsigned>(errno));
            closeSocket(fd);
            return -1;
        }
    }
    int bound;
    if (f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV6) {
        setV6Only(fd, p);
        bound = PAVO_Transport_UDPv6_Socket_bind(fd, *port_inout);
    } else {
        const uint32_t ip = multicast && !p.reuse_multicast_receive_resource
                                ? PAVO_Transport_Address_to_ipv4_host_byte(multicast_address)
                                : 0;
        bound = PAVO_Transport_UDPv4_Socket_bind_with_ip(fd, *port_inout, ip);
    }
    if (bound == 0) {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_WARN, f.submodule,
                                             &MOX_LOG_FAILED_TO_BIND_TEMPLATE, "Invalid port %u",
                                             static_cast<unsigned>(*port_inout));
        closeSocket(fd);
        return -1;
    }
    setBufferSize(f, fd, p.recv_socket_buffer_size, Buffer::receive);
    if (p.parent.classid == PAVO_TRANSPORT_CLASSID_UDPv4_WAN) {
        // WAN receive sockets send as well.
        setBufferSize(f, fd, p.send_socket_buffer_size, Buffer::send);
    }
    if ((p.parent.properties_bitmap & PAVO_TRANSPORT_PROPERTY_BIT_POLLED) != 0 &&
        !setNonBlocking(f, fd)) {
        PAVO_TransportLog_exception(f.submodule, &MOX_LOG_ANY_FAILURE_s, "NO_BLOCK");
        closeSocket(fd);
        return -1;
    }
    if (multicast && !joinGroups(f, fd, *transport, *multicast_address)) {
        closeSocket(fd);
        return -1;
    }
    *port_inout = bound;
    return fd;
}

int createSendSocket(const Family &f, int32_t *port_inout, PAVO_Transport_UDP *transport,
                     const PAVO_Transport_Address_t *interface_address,
                     const int32_t *interface_index) {
    if (transport == nullptr) {
        PAVO_TransportLog_exception(f.submodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                    "transport == NULL");
        return -1;
    }
    const PAVO_Transport_UDP_Property &p = transport->property;
    const bool wan = p.parent.classid == PAVO_TRANSPORT_CLASSID_UDPv4_WAN;
    const bool v6 = f.kind == MOX_OSAPI_SOCKET_AF_KIND_IPV6;
    const bool forMulticast = v6 ? interface_index != nullptr : interface_address != nullptr;
    char text[128];
    const int fd = createSocket(f);
    if (fd < 0) {
        const int error = errno;
        PAVO_TransportLog_exception(f.submodule, &MOX_LOG_OS_FAILURE_sXs, "socket",
                                    static_cast<unsigned>(error), errorText(text, error));
        return -1;
    }
    if (!wan && (p.send_blocking == 0 || (p.send_blocking == 2 && forMulticast)) &&
        !setNonBlocking(f, fd)) {
        PAVO_TransportLog_exception(f.submodule, &MOX_LOG_ANY_FAILURE_s, "NO_BLOCK");
        closeSocket(fd);
        return -1;
    }
    if (v6) {
        setV6Only(fd, p);
    } else if (p.use_checksum == 0) {
        const int on = 1;
        if (setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_NO_CHECK, &on, sizeof(on)) != 0) {
            PAVO_TransportLog_warn(f.submodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                   "NO_CHECK", static_cast<unsigned>(errno));
        }
    }
    setBufferSize(f, fd, p.send_socket_buffer_size, Buffer::send);
    if (!v6 && wan) {
        setBufferSize(f, fd, p.recv_socket_buffer_size, Buffer::receive);
    }
    if (!v6) {
        const bool requested = port_inout != nullptr && *port_inout != 0;
        const int32_t port = requested ? *port_inout : g_testSendSocketPort;
        const int bound = PAVO_Transport_UDPv4_Socket_bind(fd, port);
        if (bound == 0) {
            if (requested) {
                PAVO_TransportLog_messageParamString(
                    MOX_LOG_BIT_WARN, f.submodule, &MOX_LOG_FAILED_TO_BIND_TEMPLATE,
                    "Invalid port %u", static_cast<unsigned>(port));
            } else {
                PAVO_TransportLog_messageParamString(
                    MOX_LOG_BIT_EXCEPTION, f.submodule, &MOX_LOG_FAILED_TO_BIND_TEMPLATE,
                    "Invalid test port %u", static_cast<unsigned>(port));
            }
            closeSocket(fd);
            return -1;
        }
        if (port_inout != nullptr) {
            *port_inout = bound;
        }
    } else if (port_inout != nullptr) {
        *port_inout = 0;
    }
    if (forMulticast) {
        int rc;
        if (v6) {
            const int index = *interface_index;
            rc = setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_MULTICAST_IF, &index, sizeof(index));
        } else {
            in_addr address{};
            std::memcpy(&address, interface_address->network_ordered_value + 12, 4);
            rc = setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_MULTICAST_IF, &address, sizeof(address));
        }
        if (rc != 0) {
            PAVO_TransportLog_exception(f.submodule, &MOX_LOG_ANY_FAILURE_s,
                                        "setsockopt(MULTICAST_IF)");
            closeSocket(fd);
            return -1;
        }
        // IPv4 takes one byte, IPv6 an int; verification bounds the TTL to 0..255.
        const int ttl = p.multicast_ttl;
        const unsigned char ttlByte = static_cast<unsigned char>(ttl);
        rc = v6 ? setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_MULTICAST_TTL, &ttl, sizeof(ttl))
                : setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_MULTICAST_TTL, &ttlByte, 1);
        if (rc != 0) {
            PAVO_TransportLog_warn(f.submodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                   "MULTICAST_TTL", static_cast<unsigned>(errno));
        }
        if (p.multicast_loopback_disabled) {
            const int off = 0;
            const unsigned char offByte = 0;
            rc = v6 ? setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP, &off, sizeof(off))
                    : setOption(f, fd, MOX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP, &offByte, 1);
            if (rc != 0) {
                PAVO_TransportLog_warn(f.submodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                       "MULTICAST_LOOPBACK", static_cast<unsigned>(errno));
            }
        }
    }
    return fd;
}

int destroySocket(const Family &f, int fd) {
    if (fd == -1) {
        return 1;
    }
    if (close(fd) != 0) {
        char text[128];
        const int error = errno;
        PAVO_TransportLog_exception(f.submodule, &MOX_LOG_OS_FAILURE_sXs, "close",
                                    static_cast<unsigned>(error), errorText(text, error));
        return 0;
    }
    return 1;
}

} // namespace

extern "C" {

PAVO_Transport_UDP_SocketFactory PAVO_Transport_UDPv4_g_socketFactory = {
    PAVO_Transport_UDPv4_SocketFactory_create_send_socket,
    PAVO_Transport_UDPv4_SocketFactory_create_receive_socket,
    PAVO_Transport_UDPv4_SocketFactory_destroy_socket};

PAVO_Transport_UDP_SocketFactory PAVO_Transport_UDPv6_g_socketFactory = {
    PAVO_Transport_UDPv6_SocketFactory_create_send_socket,
    PAVO_Transport_UDPv6_SocketFactory_create_receive_socket,
    PAVO_Transport_UDPv6_SocketFactory_destroy_socket};

int PAVO_Transport_UDPv4_SocketFactory_create_send_socket(
    PAVO_Transport_UDP_SocketFactory *, int32_t *port_inout, PAVO_Transport_UDP *transport,
    const PAVO_Transport_Address_t *interface_address, const int32_t *interface_index) {
    return createSendSocket(kFamilyV4, port_inout, transport, interface_address, interface_index);
}

int PAVO_Transport_UDPv4_SocketFactory_create_receive_socket(
    PAVO_Transport_UDP_SocketFactory *, int32_t *port_inout, PAVO_Transport_UDP *transport,
    const PAVO_Transport_Address_t *multicast_address) {
    return createReceiveSocket(kFamilyV4, port_inout, transport, multicast_address);
}

int PAVO_Transport_UDPv4_SocketFactory_destroy_socket(PAVO_Transport_UDP_SocketFactory *,
                                                      int socket_fd) {
    return destroySocket(kFamilyV4, socket_fd);
}

int PAVO_Transport_UDPv6_SocketFactory_create_send_socket(
    PAVO_Transport_UDP_SocketFactory *, int32_t *port_inout, PAVO_Transport_UDP *transport,
    const PAVO_Transport_Address_t *interface_address, const int32_t *interface_index) {
    return createSendSocket(kFamilyV6, port_inout, transport, interface_address, interface_index);
}

int PAVO_Transport_UDPv6_SocketFactory_create_receive_socket(
    PAVO_Transport_UDP_SocketFactory *, int32_t *port_inout, PAVO_Transport_UDP *transport,
    const PAVO_Transport_Address_t *multicast_address) {
    return createReceiveSocket(kFamilyV6, port_inout, transport, multicast_address);
}

int PAVO_Transport_UDPv6_SocketFactory_destroy_socket(PAVO_Transport_UDP_SocketFactory *,
                                                      int socket_fd) {
    return destroySocket(kFamilyV6, socket_fd);
}

int PAVO_Transport_UDPv4_Socket_bind_with_ip(int socket_fd, int32_t port, uint32_t ipv4_address) {
    return bindReported(kFamilyV4, port, [&]() {
        sockaddr_in sa{};
        return MOXOsapiSocket_bindWithIP(socket_fd, &sa, ipv4_address, port);
    });
}

int PAVO_Transport_UDPv6_Socket_bind_with_ip(int socket_fd, int32_t port,
                                             const unsigned char *ipv6_address) {
    static constexpr unsigned char kAny[16] = {};
    const unsigned char *ip = ipv6_address != nullptr ? ipv6_address : kAny;
    return bindReported(kFamilyV6, port, [&]() {
        sockaddr_in6 sa{};
        return MOXOsapiSocket6_bindWithIP(socket_fd, &sa, ip, port);
    });
}

int PAVO_Transport_UDPv4_Socket_bind(int socket_fd, int32_t port) {
    return PAVO_Transport_UDPv4_Socket_bind_with_ip(socket_fd, port, 0);
}

int PAVO_Transport_UDPv6_Socket_bind(int socket_fd, int32_t port) {
    return PAVO_Transport_UDPv6_Socket_bind_with_ip(socket_fd, port, nullptr);
}

void PAVO_Transport_UDPv4_SocketFactory_setSendBufferSize(int socket_fd, int32_t size) {
    setBufferSize(kFamilyV4, socket_fd, size, Buffer::send);
}

void PAVO_Transport_UDPv4_SocketFactory_setRecvBufferSize(int socket_fd, int32_t size) {
    setBufferSize(kFamilyV4, socket_fd, size, Buffer::receive);
}

int32_t PAVO_Transport_UDPv4_Tester_getSendSocketPort(void) {
    return g_testSendSocketPort;
}

void PAVO_Transport_UDPv4_Tester_setSendSocketPort(int32_t port) {
    g_testSendSocketPort = port;
}

} // extern "C"
