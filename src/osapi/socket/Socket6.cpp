// IPv6 binding and multicast membership.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_socket.h"
#include "osapi/osapi_utility.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Builds the request for joining or leaving a group and passes it on as an ordinary IPv6 option.
// The family is checked first, because the cast below reads the group as a sockaddr_in6.
int membership(int socketFd, const sockaddr *group, uint32_t interfaceIndex, int code) {
    if (group == nullptr || group->sa_family != AF_INET6) {
        MOXOsapiLog_exception(MOX_OSAPI_SUBMODULE_MASK_SOCKET, &MOX_LOG_ANY_FAILURE_s,
                              "bad address family");
        return -1;
    }
    // Laid out by hand like ipv6_mreq: 16 address bytes, then the four-byte interface index in
    // host order. The static_assert stops the build if the system structure has another size.
    // Index 0 lets the system choose the interface.
    unsigned char request[20];
    std::memcpy(request, &reinterpret_cast<const sockaddr_in6 *>(group)->sin6_addr, 16);
    std::memcpy(request + 16, &interfaceIndex, 4);
    static_assert(sizeof(ipv6_mreq) == 20, "IPv6 membership request");
    return MOXOsapiSocket6_setOption(socketFd, code, request, sizeof(request));
}

} // namespace

extern "C" {

// Returns the bound port in host order, or 0 on failure; port 0 asks the system to pick one. ip is
// in network order. A port in use is not logged, as in the IPv4 version.
int MOXOsapiSocket6_bindWithIP(int socketFd, sockaddr_in6 *address, const unsigned char ip[16],
                               int port) {
    std::memset(address, 0, sizeof(*address));
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&address->sin6_addr, ip, 16);
    if (bind(socketFd, reinterpret_cast<sockaddr *>(address), sizeof(*address)) != 0) {
        const int error = errno;
        if (error != EADDRINUSE) {
            char text[128];
            MOXOsapiLog_exception(MOX_OSAPI_SUBMODULE_MASK_SOCKET, &MOX_LOG_OS_FAILURE_sXs, "bind",
                                  static_cast<unsigned>(error),
                                  MOXOsapiUtility_getErrorString(text, sizeof(text), error));
        }
        return 0;
    }
    // Reads the address back into the same structure, so sin6_port below is the port really bound
    // and not the one requested.
    socklen_t len = sizeof(*address);
    if (getsockname(socketFd, reinterpret_cast<sockaddr *>(address), &len) != 0) {
        const int error = errno;
        char text[128];
        MOXOsapiLog_exception(MOX_OSAPI_SUBMODULE_MASK_SOCKET, &MOX_LOG_OS_FAILURE_sXs,
                              "getsockname", static_cast<unsigned>(error),
                              MOXOsapiUtility_getErrorString(text, sizeof(text), error));
        return 0;
    }
    return ntohs(address->sin6_port);
}

int MOXOsapiSocket6_bind(int socketFd, sockaddr_in6 *address, int port) {
    // Sixteen zero bytes are the IPv6 unspecified address, so the socket listens on all local
    // addresses.
    static const unsigned char any[16] = {};
    return MOXOsapiSocket6_bindWithIP(socketFd, address, any, port);
}

int MOXOsapiSocket_multicastAdd(int socketFd, const sockaddr *group, uint32_t interfaceIndex) {
    return membership(socketFd, group, interfaceIndex, MOX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP);
}

int MOXOsapiSocket_multicastDrop(int socketFd, const sockaddr *group, uint32_t interfaceIndex) {
    return membership(socketFd, group, interfaceIndex, MOX_OSAPI_SOCKET_OPTION_DROP_MEMBERSHIP);
}

} // extern "C"
