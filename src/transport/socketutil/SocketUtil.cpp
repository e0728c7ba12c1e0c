// Conversions between address texts, socket addresses and transport addresses,
// and plain UDP socket wrappers of the IP transports.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log/TransportLog.h"
#include "osapi/osapi_socket.h"
#include "osapi/osapi_utility.h"
#include "reda/reda_pattern.h"
#include "transport/transport_address.h"
#include "transport/transport_socketutil.h"

namespace {

constexpr int kSubmodule = PAVO_TRANSPORT_SUBMODULE_MASK_SOCKETUTIL;

void logOsFailure(int level, const char *call, int error) {
    char text[128];
    PAVO_TransportLog_logAt(level, kSubmodule, &MOX_LOG_OS_FAILURE_sXs, call,
                            static_cast<unsigned>(error),
                            MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

void placeV4(const unsigned char *ipv4, PAVO_Transport_Address_t *out) {
    std::memset(out, 0, sizeof(*out));
    std::memcpy(out->network_ordered_value + 12, ipv4, 4);
}

} // namespace

extern "C" {

int PAVO_Transport_SocketUtil_V4StringAddress_isMalformed(const char *text) {
    if (std::strchr(text, '/') != nullptr) {
        return 1;
    }
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return 0;
    }
    // An empty port is no number either.
    int isFloat = 0;
    return colon[1] != '\0' && REDAString_isNumeric(colon + 1, &isFloat) ? 0 : 1;
}

int PAVO_Transport_SocketUtil_V4StringAddress_to_transportAddress(
    PAVO_Transport_Address_t *address_out, const char *text) {
    std::memset(address_out, 0, sizeof(*address_out));
    if (text == nullptr) {
        return 0;
    }
    if (PAVO_Transport_Address_from_string(address_out, text)) {
        return 1;
    }
    if (PAVO_Transport_SocketUtil_V4StringAddress_isMalformed(text)) {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                             &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                                             "malformed address: %s", text);
        return 0;
    }
    unsigned char ipv4[4] = {0, 0, 0, 0};
    if (MOXOsapiSocket_getHostByName(ipv4, text) != 0) {
        PAVO_TransportLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "MOXOsapiSocket_getHostByName");
        return 2;
    }
    placeV4(ipv4, address_out);
    return 3;
}

int PAVO_Transport_SocketUtil_V6StringAddress_to_transportAddress(
    PAVO_Transport_Address_t *address_out, const char *text) {
    std::memset(address_out, 0, sizeof(*address_out));
    char hostName[64];
    if (text == nullptr) {
        if (gethostname(hostName, sizeof(hostName)) != 0) {
            logOsFailure(MOX_LOG_BIT_EXCEPTION, "gethostname", errno);
            return 0;
        }
        hostName[sizeof(hostName) - 1] = '\0';
        text = hostName;
    }
    if (PAVO_Transport_Address_from_string(address_out, text)) {
        return 1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *result = nullptr;
    const int rc = getaddrinfo(text, nullptr, &hints, &result);
    if (rc != 0) {
        logOsFailure(MOX_LOG_BIT_WARN, "getaddrinfo", rc);
        PAVO_TransportLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, gai_strerror(rc));
        return 2;
    }
    int status = 0;
    if (result != nullptr && result->ai_family == AF_INET6 &&
        result->ai_addrlen == sizeof(sockaddr_in6)) {
        const auto *sa = reinterpret_cast<const sockaddr_in6 *>(result->ai_addr);
        std::memcpy(address_out->network_ordered_value, &sa->sin6_addr, 16);
        status = 3;
    } else {
        PAVO_TransportLog_paramString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                      "Warning: Could not resolve hostname \"%s\" to IPv6 address",
                                      text);
    }
    freeaddrinfo(result);
    return status;
}

int PAVO_Transport_SocketUtil_StringAddress_to_transportAddress(
    PAVO_Transport_Address_t *address_out, const char *text, int32_t family) {
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV4) {
        return PAVO_Transport_SocketUtil_V4StringAddress_to_transportAddress(address_out, text);
    }
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        return PAVO_Transport_SocketUtil_V6StringAddress_to_transportAddress(address_out, text);
    }
    PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "family parameter not valid");
    return 0;
}

void PAVO_Transport_SocketUtil_V4Address_to_transportAddress(
    const unsigned char *ipv4_address, PAVO_Transport_Address_t *address_out) {
    placeV4(ipv4_address, address_out);
}

void PAVO_Transport_SocketUtil_V6Address_to_transportAddress(
    const unsigned char *ipv6_address, PAVO_Transport_Address_t *address_out) {
    std::memcpy(address_out->network_ordered_value, ipv6_address, 16);
}

int PAVO_Transport_SocketUtil_Address_to_transportAddress(const struct sockaddr *socket_address,
                                                          PAVO_Transport_Address_t *address_out,
                                                          int32_t family) {
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV4) {
        const auto *sa = reinterpret_cast<const sockaddr_in *>(socket_address);
        placeV4(reinterpret_cast<const unsigned char *>(&sa->sin_addr), address_out);
        return 1;
    }
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        const auto *sa = reinterpret_cast<const sockaddr_in6 *>(socket_address);
        std::memcpy(address_out->network_ordered_value, &sa->sin6_addr, 16);
        return 1;
    }
    PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "family parameter not valid");
    return 0;
}

int PAVO_Transport_SocketUtil_Address_to_transportPort(int32_t *port_out,
                                                       const struct sockaddr *socket_address,
                                                       int32_t family) {
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV4) {
        *port_out = ntohs(reinterpret_cast<const sockaddr_in *>(socket_address)->sin_port);
        return 1;
    }
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        *port_out = ntohs(reinterpret_cast<const sockaddr_in6 *>(socket_address)->sin6_port);
        return 1;
    }
    PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "family parameter not valid");
    return 0;
}

int PAVO_Transport_SocketUtil_socket_to_port(int socket_fd) {
    if (socket_fd == -1) {
        return 0;
    }
    sockaddr_storage sa{};
    socklen_t length = sizeof(sa);
    if (getsockname(socket_fd, reinterpret_cast<sockaddr *>(&sa), &length) != 0) {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "getsockname", errno);
        return 0;
    }
    if (sa.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&sa)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in *>(&sa)->sin_port);
}

int PAVO_Transport_SocketUtil_V4Address_to_string(const unsigned char *ipv4_address,
                                                  char *text_out) {
    PAVO_Transport_Address_t address;
    placeV4(ipv4_address, &address);
    return PAVO_Transport_Address_to_string(&address, text_out,
                                            PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE);
}

int PAVO_Transport_SocketUtil_V6Address_to_string(const unsigned char *ipv6_address,
                                                  char *text_out) {
    PAVO_Transport_Address_t address;
    std::memcpy(address.network_ordered_value, ipv6_address, 16);
    return PAVO_Transport_Address_to_string(&address, text_out,
                                            PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE);
}

int PAVO_Transport_SocketUtil_sockaddrV4_to_string(const struct sockaddr_in *socket_address,
                                                   char *text_out) {
    char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
    if (!PAVO_Transport_SocketUtil_V4Address_to_string(
            reinterpret_cast<const unsigned char *>(&socket_address->sin_addr), text)) {
        return 0;
    }
    return std::snprintf(text_out, PAVO_TRANSPORT_SOCKETUTIL_SOCKADDR_STRING_SIZE, "[%s,%d]", text,
                         ntohs(socket_address->sin_port)) > 0;
}

int PAVO_Transport_SocketUtil_sockaddrV6_to_string(const struct sockaddr_in6 *socket_address,
                                                   char *text_out) {
    char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
    if (!PAVO_Transport_SocketUtil_V6Address_to_string(
            reinterpret_cast<const unsigned char *>(&socket_address->sin6_addr), text)) {
        return 0;
    }
    return std::snprintf(text_out, PAVO_TRANSPORT_SOCKETUTIL_SOCKADDR_STRING_SIZE, "[%s,%d]", text,
                         ntohs(socket_address->sin6_port)) > 0;
}

int PAVO_Transport_SocketUtil_bind(int socket_fd, uint32_t ipv4_address, int32_t port) {
    // A port outside 16 bits would be bound truncated to another port.
    if (port < 0 || port > 65535) {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "bind", EINVAL);
        return 0;
    }
    sockaddr_in sa{};
    errno = 0;
    const int bound = MOXOsapiSocket_bindWithIP(socket_fd, &sa, ipv4_address, port);
    if (bound != 0) {
        return bound;
    }
    if (errno == EADDRINUSE) {
        PAVO_TransportLog_paramString(MOX_LOG_BIT_WARN, kSubmodule, "%d port in use\n", port);
    } else {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "bind", errno);
    }
    return 0;
}

int PAVO_Transport_SocketUtil_create(uint32_t ipv4_address, int32_t port, int32_t send_buffer_size,
                                     int32_t recv_buffer_size) {
    const int fd = MOXOsapiSocket_create(MOX_OSAPI_SOCKET_KIND_UDP_V4_ALT);
    if (fd < 0) {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "socket", errno);
        return -1;
    }
    if (PAVO_Transport_SocketUtil_bind(fd, ipv4_address, port) == 0) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "error binding socket");
        close(fd);
        return -1;
    }
    if (recv_buffer_size != -1 &&
        MOXOsapiSocket_setOption(fd, MOX_OSAPI_SOCKET_OPTION_RCVBUF, &recv_buffer_size,
                                 sizeof(recv_buffer_size)) != 0) {
        PAVO_TransportLog_exception(kSubmodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                    "RECVBUF", static_cast<unsigned>(errno));
        close(fd);
        return -1;
    }
    if (send_buffer_size != -1 &&
        MOXOsapiSocket_setOption(fd, MOX_OSAPI_SOCKET_OPTION_SNDBUF, &send_buffer_size,
                                 sizeof(send_buffer_size)) != 0) {
        // The socket is still usable with the system's send buffer.
        PAVO_TransportLog_exception(kSubmodule, &PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX,
                                    "SENDBUF", static_cast<unsigned>(errno));
    }
    return fd;
}

int PAVO_Transport_SocketUtil_send_message(int socket_fd, const struct REDABuffer *buffer,
                                           const struct sockaddr_in *destination) {
    if (buffer == nullptr || buffer->length < 0 ||
        (buffer->pointer == nullptr && buffer->length > 0)) {
        return 0;
    }
    const int sent = MOXOsapiSocket_sendTo(socket_fd, buffer->pointer, buffer->length, 0,
                                           reinterpret_cast<const sockaddr *>(destination),
                                           sizeof(*destination));
    if (sent != buffer->length) {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "sendto", errno);
        return 0;
    }
    return 1;
}

int PAVO_Transport_SocketUtil_receive_message(int socket_fd, struct REDABuffer *buffer,
                                              struct sockaddr_in *source_out) {
    if (buffer == nullptr || buffer->length < 0 ||
        (buffer->pointer == nullptr && buffer->length > 0)) {
        return 0;
    }
    int fromLength = sizeof(*source_out);
    const int received =
        MOXOsapiSocket_recvFrom(socket_fd, buffer->pointer, buffer->length, 0,
                                reinterpret_cast<sockaddr *>(source_out), &fromLength, nullptr);
    if (received < 0) {
        const int error = errno;
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "error receiving socket message");
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "recvfrom", error);
        return 0;
    }
    buffer->length = received;
    return 1;
}

int PAVO_Transport_SocketUtil_destroy(int socket_fd) {
    if (socket_fd == -1) {
        return 1;
    }
    if (close(socket_fd) != 0) {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "close", errno);
        return 0;
    }
    return 1;
}

} // extern "C"
