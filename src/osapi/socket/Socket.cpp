// Sockets over IPv4 and the options and operations shared with IPv6.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/interrupted.hpp"
#include "osapi/osapi_socket.h"
#include "osapi/osapi_utility.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

// Both macros fix the submodule mask, so a call gives just the level, the message and its
// arguments. The ## before __VA_ARGS__ drops the comma when a call has no further arguments.
#define SOCKET_LOG(level, message, ...)                                                            \
    MOXOsapiLog_logAt(level, MOX_OSAPI_SUBMODULE_MASK_SOCKET, message, ##__VA_ARGS__)
#define SOCKET_LOG_TEXT(level, message, format, ...)                                               \
    MOXOsapiLog_messageParamString(level, MOX_OSAPI_SUBMODULE_MASK_SOCKET, message, format,        \
                                   ##__VA_ARGS__)

namespace {

// One row ties a library option code to the level and option number that getsockopt and setsockopt
// take.
struct OptionEntry {
    int code;
    int level;
    int option;
};

constexpr OptionEntry kIpv4Options[] = {
    {MOX_OSAPI_SOCKET_OPTION_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
    {MOX_OSAPI_SOCKET_OPTION_SNDBUF, SOL_SOCKET, SO_SNDBUF},
    {MOX_OSAPI_SOCKET_OPTION_RCVBUF, SOL_SOCKET, SO_RCVBUF},
    {MOX_OSAPI_SOCKET_OPTION_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP},
    {MOX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP},
    {MOX_OSAPI_SOCKET_OPTION_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL},
    {MOX_OSAPI_SOCKET_OPTION_MULTICAST_IF, IPPROTO_IP, IP_MULTICAST_IF},
    {MOX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP},
    {MOX_OSAPI_SOCKET_OPTION_NODELAY, IPPROTO_TCP, TCP_NODELAY},
    {MOX_OSAPI_SOCKET_OPTION_LINGER, SOL_SOCKET, SO_LINGER},
    {MOX_OSAPI_SOCKET_OPTION_TOS, IPPROTO_IP, IP_TOS},
    {MOX_OSAPI_SOCKET_OPTION_NO_CHECK, SOL_SOCKET, SO_NO_CHECK},
    {MOX_OSAPI_SOCKET_OPTION_RECVTOS, IPPROTO_IP, IP_RECVTOS},
};

// These rows take precedence over the IPv4 ones for an IPv6 socket. A code with no row here, such
// as REUSEADDR or NODELAY, falls through to kIpv4Options in MOXOsapiSocket6_mapOption, so a new
// option needs a row here only if its IPv6 level or number differs.
constexpr OptionEntry kIpv6Options[] = {
    {MOX_OSAPI_SOCKET_OPTION_DROP_MEMBERSHIP, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP},
    {MOX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP},
    {MOX_OSAPI_SOCKET_OPTION_MULTICAST_TTL, IPPROTO_IPV6, IPV6_MULTICAST_HOPS},
    {MOX_OSAPI_SOCKET_OPTION_MULTICAST_IF, IPPROTO_IPV6, IPV6_MULTICAST_IF},
    {MOX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP, IPPROTO_IPV6, IPV6_MULTICAST_LOOP},
    {MOX_OSAPI_SOCKET_OPTION_TOS, IPPROTO_IPV6, IPV6_TCLASS},
    {MOX_OSAPI_SOCKET_OPTION_V6ONLY, IPPROTO_IPV6, IPV6_V6ONLY},
};

// Scans the rows in order and takes the first match; N is deduced from the array argument. On a
// miss level and option stay unwritten, so callers must test the result before they use them.
template <size_t N> bool lookup(const OptionEntry (&table)[N], int code, int *level, int *option) {
    for (const auto &e : table) {
        if (e.code == code) {
            *level = e.level;
            *option = e.option;
            return true;
        }
    }
    return false;
}

int g_moduleInitialized = 0;

// The error number is a parameter because errno may change between the failed call and this one.
// Callers read it right after the failure.
void logOsFailure(int level, const char *call, int error) {
    char text[128];
    SOCKET_LOG(level, &MOX_LOG_OS_FAILURE_sXs, call, static_cast<unsigned>(error),
               MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

// The code has no row in either table, so after this warning the mapping still ends as
// unsupported.
void logExclusiveAddressUse(int code) {
    if (code == MOX_OSAPI_SOCKET_OPTION_EXCLUSIVE_ADDRESS_USE) {
        SOCKET_LOG(MOX_LOG_BIT_WARN, &MOX_OSAPI_SOCKET_LOG_SETSOCKOPT_FAILURE_sX,
                   "Exclusive address use not supported", 0u);
    }
}

// Maps a code for an address kind: the IPv6 table first for kind 2.
bool mapFor(int code, int addressKind, int *level, int *option) {
    int unsupported = 1;
    *option = addressKind == MOX_OSAPI_SOCKET_AF_KIND_IPV6
                  ? MOXOsapiSocket6_mapOption(code, level, &unsupported)
                  : MOXOsapiSocket_mapOption(code, level, &unsupported);
    // Success is judged by the flag, not by the returned option number, which is -1 on a miss.
    return !unsupported;
}

// Returns the getsockopt result, or -1 when the code has no mapping or the length is missing or
// negative. length is both input and output: it holds the capacity of value on entry and the size
// reported by the system on return.
int getOption(int socketFd, int code, void *value, int *length, int addressKind) {
    int level, option;
    if (!mapFor(code, addressKind, &level, &option) || length == nullptr || *length < 0) {
        SOCKET_LOG(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    socklen_t len = static_cast<socklen_t>(*length);
    const int rc = getsockopt(socketFd, level, option, value, &len);
    *length = static_cast<int>(len);
    return rc;
}

// port must point into address: getsockname rewrites address, and the final read of *port then
// sees the port really bound. With a requested port of 0 the system picks a free one, say 40000,
// and 40000 is returned in host order. A result of 0 means failure.
int bindAndReport(int socketFd, sockaddr *address, socklen_t length, uint16_t *port) {
    if (bind(socketFd, address, length) != 0) {
        const int error = errno;
        // A port in use is an expected outcome and is not logged. No other call runs on that path,
        // so the caller can still read EADDRINUSE from errno.
        if (error != EADDRINUSE) {
            logOsFailure(MOX_LOG_BIT_EXCEPTION, "bind", error);
        }
        return 0;
    }
    socklen_t got = length;
    if (getsockname(socketFd, address, &got) != 0) {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "getsockname", errno);
        return 0;
    }
    return ntohs(*port);
}

} // namespace

extern "C" {

// While this is null, MOXOsapiSocket_getHostByName uses the system resolver.
MOXOsapiSocketGetHostByNameFnc MOXOsapiSocket_g_getHostByName = nullptr;

int MOXOsapiSocketModule_init(void) {
    g_moduleInitialized = 1;
    return 1;
}

void MOXOsapiSocketModule_finalize(void) {}

// Returns a new descriptor that the caller must close, or -1. An unknown kind is logged here,
// while a failure of socket() is left to the caller through errno.
int MOXOsapiSocket_create(int kind) {
    int family, type;
    switch (kind) {
    case MOX_OSAPI_SOCKET_KIND_UDP_V4:
    case MOX_OSAPI_SOCKET_KIND_UDP_V4_ALT:
        family = AF_INET;
        type = SOCK_DGRAM;
        break;
    case MOX_OSAPI_SOCKET_KIND_TCP_V4:
    case MOX_OSAPI_SOCKET_KIND_TCP_V4_ALT:
        family = AF_INET;
        type = SOCK_STREAM;
        break;
    case MOX_OSAPI_SOCKET_KIND_UDP_V6:
        family = AF_INET6;
        type = SOCK_DGRAM;
        break;
    case MOX_OSAPI_SOCKET_KIND_TCP_V6:
        family = AF_INET6;
        type = SOCK_STREAM;
        break;
    default:
        SOCKET_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    const int fd = socket(family, type, 0);
    // Close-on-exec keeps the descriptor from leaking into programs started with exec. Failing to
    // set it is only a warning, and the socket is still returned.
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        logOsFailure(MOX_LOG_BIT_WARN, "fcntl(FD_CLOEXEC)", errno);
    }
    return fd;
}

// Any other kind gives 0, which equals AF_UNSPEC.
int MOXOsapiSocket_addressFamilyFromKind(int addressKind) {
    return addressKind == MOX_OSAPI_SOCKET_AF_KIND_IPV4   ? AF_INET
           : addressKind == MOX_OSAPI_SOCKET_AF_KIND_IPV6 ? AF_INET6
                                                          : 0;
}

// Mode 1 makes the socket blocking and mode 0 non-blocking; other values are refused before the
// descriptor is touched.
int MOXOsapiSocket_setBlocking(int socketFd, int mode) {
    if (mode != 0 && mode != 1) {
        SOCKET_LOG(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is changed.
    const int flags = fcntl(socketFd, F_GETFL);
    fcntl(socketFd, F_SETFL, mode == 1 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    return 0;
}

int MOXOsapiSocket_ignore_port_unreachable_on_receive(int) {
    return 0;
}

// Refuses every call with -1 and a logged precondition failure; the parameters are unnamed because
// none is read.
int MOXOsapiSocket_ioctl(int, int, void *) {
    SOCKET_LOG(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_PRECONDITION_FAILURE);
    return -1;
}

// Returns the option number and stores its level, or returns -1 with *unsupported set to 1 and
// *level unwritten.
int MOXOsapiSocket_mapOption(int code, int *level, int *unsupported) {
    *unsupported = 1;
    logExclusiveAddressUse(code);
    int option;
    if (!lookup(kIpv4Options, code, level, &option)) {
        return -1;
    }
    *unsupported = 0;
    return option;
}

int MOXOsapiSocket6_mapOption(int code, int *level, int *unsupported) {
    *unsupported = 1;
    int option;
    if (lookup(kIpv6Options, code, level, &option)) {
        *unsupported = 0;
        return option;
    }
    // The IPv4 lookup sets *unsupported again, so the caller sees the outcome of the second
    // search.
    return MOXOsapiSocket_mapOption(code, level, unsupported);
}

int MOXOsapiSocket_getOption(int socketFd, int code, void *value, int *length) {
    return getOption(socketFd, code, value, length, MOX_OSAPI_SOCKET_AF_KIND_IPV4);
}

int MOXOsapiSocket6_getOption(int socketFd, int code, void *value, int *length) {
    return getOption(socketFd, code, value, length, MOX_OSAPI_SOCKET_AF_KIND_IPV6);
}

// Shared by the IPv4 and IPv6 setters. It returns 0 on success and -1 on failure, whether the
// arguments were refused or setsockopt failed.
int MOXOsapiSocket46_setOption(int socketFd, int code, const void *value, int length,
                               int addressKind) {
    // Blocking mode is a file status flag and not a socket option, so it has no table row and goes
    // through fcntl. This branch comes before the addressKind check, which therefore does not
    // apply to it.
    if (code == MOX_OSAPI_SOCKET_OPTION_BLOCKING) {
        // A null or too short value leaves -1 here, which MOXOsapiSocket_setBlocking rejects.
        // Copying with memcpy puts no alignment demand on the caller's pointer.
        int mode = -1;
        if (value != nullptr && length >= static_cast<int>(sizeof(int))) {
            std::memcpy(&mode, value, sizeof(int));
        }
        return MOXOsapiSocket_setBlocking(socketFd, mode) == 0 ? 0 : -1;
    }
    int level, option;
    // The kind is checked first because mapFor treats every kind other than IPv6 as IPv4.
    if ((addressKind != MOX_OSAPI_SOCKET_AF_KIND_IPV4 &&
         addressKind != MOX_OSAPI_SOCKET_AF_KIND_IPV6) ||
        !mapFor(code, addressKind, &level, &option) || length < 0) {
        SOCKET_LOG(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    // After a successful call errno is not left holding an older error, so a caller that reads it
    // sees the outcome of this call.
    errno = 0;
    return setsockopt(socketFd, level, option, value, static_cast<socklen_t>(length));
}

int MOXOsapiSocket_setOption(int socketFd, int code, const void *value, int length) {
    return MOXOsapiSocket46_setOption(socketFd, code, value, length, MOX_OSAPI_SOCKET_AF_KIND_IPV4);
}

int MOXOsapiSocket6_setOption(int socketFd, int code, const void *value, int length) {
    return MOXOsapiSocket46_setOption(socketFd, code, value, length, MOX_OSAPI_SOCKET_AF_KIND_IPV6);
}

int MOXOsapiSocket_bindWithIP(int socketFd, sockaddr_in *address, uint32_t ipHostOrder, int port) {
    std::memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    address->sin_addr.s_addr = htonl(ipHostOrder);
    return bindAndReport(socketFd, reinterpret_cast<sockaddr *>(address), sizeof(*address),
                         &address->sin_port);
}

int MOXOsapiSocket_bind(int socketFd, sockaddr_in *address, int port) {
    return MOXOsapiSocket_bindWithIP(socketFd, address, INADDR_ANY, port);
}

// Returns the number of bytes received or -1. Without tos a plain recvfrom is enough; with tos the
// call needs recvmsg, because the type of service arrives as control data beside the payload.
int MOXOsapiSocket_recvFrom(int socketFd, void *buffer, int size, int flags, sockaddr *from,
                            int *fromLength, int *tos) {
    if (size < 0) {
        return -1;
    }
    if (tos == nullptr) {
        // *fromLength is the capacity of from on entry. If fromLength is null, the capacity is 0
        // and no address bytes are stored.
        socklen_t len = fromLength != nullptr ? static_cast<socklen_t>(*fromLength) : 0;
        const ssize_t n = pavo::osapi::retryInterrupted([&] {
            return recvfrom(socketFd, buffer, static_cast<size_t>(size), flags, from,
                            from != nullptr ? &len : nullptr);
        });
        if (fromLength != nullptr && from != nullptr) {
            *fromLength = static_cast<int>(len);
        }
        return static_cast<int>(n);
    }
    *tos = -1;
    iovec iov{buffer, static_cast<size_t>(size)};
    // On 64-bit Linux a control header takes 16 bytes, and one TOS byte padded to 8 makes 24, so
    // there is room for one such message. The alignment lets the buffer be read as a cmsghdr.
    alignas(cmsghdr) unsigned char control[24];
    msghdr msg{};
    msg.msg_name = from;
    // 16 is the size of sockaddr_in, so this path handles IPv4 senders, and from must have room
    // for that many bytes.
    msg.msg_namelen = from != nullptr ? 16 : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = pavo::osapi::retryInterrupted([&] { return recvmsg(socketFd, &msg, flags); });
    // *tos stays -1 when the receive fails, the payload is empty or no TOS message came along. The
    // system attaches one only if IP_RECVTOS was enabled on the socket.
    if (n > 0 && msg.msg_controllen >= 16) {
        const cmsghdr *c = CMSG_FIRSTHDR(&msg);
        // The length test makes sure that at least one data byte follows the header before it is
        // read.
        if (c != nullptr && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS &&
            c->cmsg_len > CMSG_LEN(0)) {
            *tos = *CMSG_DATA(c);
        }
    }
    if (from != nullptr && fromLength != nullptr) {
        *fromLength = 16;
    }
    return static_cast<int>(n);
}

int MOXOsapiSocket_sendTo(int socketFd, const void *data, int length, int flags, const sockaddr *to,
                          int toLength) {
    if (length < 0 || toLength < 0) {
        return -1;
    }
    const ssize_t n = pavo::osapi::retryInterrupted([&] {
        return sendto(socketFd, data, static_cast<size_t>(length), flags, to,
                      static_cast<socklen_t>(toLength));
    });
    if (n < 0) {
        // errno is saved before the error text is built, since that call may change it.
        const int error = errno;
        char text[128];
        SOCKET_LOG_TEXT(MOX_LOG_BIT_WARN, &MOX_LOG_OS_FAILURE_TEMPLATE, "%s, with error %#X (%s)",
                        "sendto", static_cast<unsigned>(error),
                        MOXOsapiUtility_getErrorString(text, sizeof(text), error));
    }
    return static_cast<int>(n);
}

// Sends the same gathered message once on each socket. The result is that of the last socket
// tried, or 0 if none was: with sockets {5, -1, 7} it sends on 5 and 7 and returns the result for
// 7. An earlier failure shows only in the log.
int MOXOsapiSocket_sendMessageN(const int *sockets, int socketCount, void *,
                                const REDABuffer *buffers, int bufferCount, const sockaddr *to,
                                int toLength) {
    // Same layout as REDABuffer, which lives above this module.
    struct Buffer {
        int32_t length;
        char *pointer;
    };
    // iov is a fixed array on the stack, so the count must be bounded before the loop fills it.
    if (bufferCount < 0 || bufferCount > MOX_OSAPI_SOCKET_GATHER_BUFFER_MAX || toLength < 0) {
        SOCKET_LOG_TEXT(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_TEMPLATE,
                        "buffer count %d outside 0 to %d", bufferCount,
                        MOX_OSAPI_SOCKET_GATHER_BUFFER_MAX);
        return -1;
    }
    const auto *b = reinterpret_cast<const Buffer *>(buffers);
    iovec iov[MOX_OSAPI_SOCKET_GATHER_BUFFER_MAX];
    for (int i = 0; i < bufferCount; ++i) {
        iov[i].iov_base = b[i].pointer;
        iov[i].iov_len = static_cast<size_t>(static_cast<ssize_t>(b[i].length));
    }
    msghdr msg{};
    // msghdr declares msg_name without const, but sendmsg does not write through it.
    msg.msg_name = const_cast<sockaddr *>(to);
    msg.msg_namelen = static_cast<socklen_t>(toLength);
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(bufferCount);
    int result = 0;
    for (int i = 0; i < socketCount; ++i) {
        if (sockets[i] == -1) {
            continue;
        }
        result = static_cast<int>(
            pavo::osapi::retryInterrupted([&] { return sendmsg(sockets[i], &msg, 0); }));
        if (result < 1) {
            logOsFailure(MOX_LOG_BIT_WARN, "sendmsg", errno);
        }
    }
    return result;
}

// Clears only the first four bytes; whatever follows them is left as it was.
int MOXOsapiSocketGatherBuffer_init(void *gatherBuffer) {
    std::memset(gatherBuffer, 0, sizeof(int32_t));
    return 1;
}

void MOXOsapiSocketGatherBuffer_finalize(void) {}

int MOXOsapiSocket_getHostByName(unsigned char *address, const char *host) {
    if (address == nullptr || host == nullptr) {
        return -1;
    }
    return MOXOsapiSocket_g_getHostByName != nullptr
               ? MOXOsapiSocket_g_getHostByName(address, host)
               : MOXOsapiSocket_getHostByNameOS(address, host);
}

// Passing null brings back the system resolver. The pointer is stored without synchronisation, so
// set it before other threads resolve names.
void MOXOsapiSocket_setGetHostByName(MOXOsapiSocketGetHostByNameFnc resolver) {
    MOXOsapiSocket_g_getHostByName = resolver;
}

// Writes four address bytes in network order and returns 0. On failure it returns the getaddrinfo
// code, or -1 if no result could be turned into an IPv4 address.
int MOXOsapiSocket_getHostByNameOS(unsigned char *address, const char *host) {
    const bool isLocalhost = std::strcmp(host, "localhost") == 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // AI_ADDRCONFIG ignores the loopback address when it decides whether IPv4 is configured, so on
    // a machine without a network it could hide localhost. The flag is left off for that name.
    hints.ai_flags = isLocalhost ? 0 : AI_ADDRCONFIG;
    addrinfo *results = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &results);
    if (rc != 0) {
        char text[128];
        // errno has a meaning only when getaddrinfo returns EAI_SYSTEM; for other codes the text
        // comes from gai_strerror.
        const int error = errno;
        SOCKET_LOG(MOX_LOG_BIT_WARN, &MOX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXss, "getaddrinfo",
                   static_cast<unsigned>(rc == EAI_SYSTEM ? error : rc),
                   rc == EAI_SYSTEM ? MOXOsapiUtility_getErrorString(text, sizeof(text), error)
                                    : gai_strerror(rc),
                   host);
        return rc;
    }
    char taken[64] = {};
    for (const addrinfo *r = results; r != nullptr; r = r->ai_next) {
        const void *a = nullptr;
        if (r->ai_family == AF_INET) {
            a = &reinterpret_cast<const sockaddr_in *>(r->ai_addr)->sin_addr;
        } else if (r->ai_family == AF_INET6) {
            a = &reinterpret_cast<const sockaddr_in6 *>(r->ai_addr)->sin6_addr;
        } else {
            continue;
        }
        char text[64];
        if (inet_ntop(r->ai_family, a, text, sizeof(text)) == nullptr) {
            char etext[128];
            const int error = errno;
            SOCKET_LOG(MOX_LOG_BIT_WARN, &MOX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXss, "inet_ntop",
                       static_cast<unsigned>(error),
                       MOXOsapiUtility_getErrorString(etext, sizeof(etext), error), text);
            continue;
        }
        // Copies all 64 bytes, so the two arrays must keep the same size. The text outlives the
        // result list, which can then be freed before the parsing.
        std::memcpy(taken, text, sizeof(taken));
        if (!isLocalhost) {
            break; // the first result; for localhost the last one
        }
    }
    freeaddrinfo(results);
    if (inet_pton(AF_INET, taken, address) != 1) {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "inet_pton", errno);
        return -1;
    }
    return 0;
}

// Either accepts a connection on a listening socket and returns the new descriptor, or, for a
// socket that is already accepted, looks up its peer and returns the same descriptor. Both ways
// update *addressLength if it is given.
int MOXOsapiSocket_getAcceptedSocketAndClientAddress(sockaddr *address, int *addressLength,
                                                     int socketFd, int alreadyAccepted) {
    socklen_t len = addressLength != nullptr ? static_cast<socklen_t>(*addressLength) : 0;
    if (!alreadyAccepted) {
        const int fd = pavo::osapi::retryInterrupted(
            [&] { return accept(socketFd, address, addressLength != nullptr ? &len : nullptr); });
        if (addressLength != nullptr) {
            *addressLength = static_cast<int>(len);
        }
        return fd;
    }
    if (getpeername(socketFd, address, &len) != 0) {
        logOsFailure(MOX_LOG_BIT_EXCEPTION, "getpeername", errno);
        return -1;
    }
    if (addressLength != nullptr) {
        *addressLength = static_cast<int>(len);
    }
    return socketFd;
}

// Returns 1 on success and 0 on failure. port is stored as it is, so it must already be in network
// order, unlike the port given to MOXOsapiSocket_bindWithIP. text must be a dotted IPv4 address;
// names are not resolved.
int MOXOsapiSocket_initializeSockaddr(sockaddr_in *address, int family, const char *text,
                                      uint16_t port) {
    // Checked before the memset, so a wrong family leaves address untouched, whereas bad text
    // leaves it with family and port filled in.
    if (family != AF_INET) {
        SOCKET_LOG_TEXT(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                        "Only AF_INET (%d) is suported, received: %d.\n", AF_INET, family);
        return 0;
    }
    std::memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_port = port;
    if (text == nullptr || inet_pton(AF_INET, text, &address->sin_addr) != 1) {
        SOCKET_LOG_TEXT(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                        "%s is not an IPv4 address\n", text != nullptr ? text : "(null)");
        return 0;
    }
    return 1;
}

} // extern "C"
