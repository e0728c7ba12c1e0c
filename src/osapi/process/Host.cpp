// Host identity: host ids from interface addresses, hardware address, unique
// ids, host name and random times.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define HOST_LOG(level, message, ...)                                                              \
    MOXOsapiLog_logAt(level, MOX_OSAPI_SUBMODULE_MASK_PROCESS, message, ##__VA_ARGS__)

namespace {

MOXOsapiHostTestHWAddressFunction g_testHWAddress = nullptr;
uint64_t g_uuidCounter = 0; // bumped by any thread that makes a uuid

void logOsFailure(const char *call, int error) {
    char text[128];
    HOST_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_OS_FAILURE_sXs, call, static_cast<unsigned>(error),
             MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

void skip(const char *name, const char *reason, int level = MOX_LOG_BIT_LOCAL) {
    HOST_LOG(level, &MOX_OSAPI_PROCESS_LOG_SKIP_INTERFACE_ss, name, reason);
}

} // namespace

extern "C" {

int MOXOsapiHost_isLoopbackInterface(const struct ifaddrs *entry) {
    if (entry->ifa_flags & IFF_LOOPBACK) {
        return 1;
    }
    if (entry->ifa_addr == nullptr) {
        return 0;
    }
    if (entry->ifa_addr->sa_family == AF_INET) {
        const uint32_t a =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        return (a >> 24) == 127 || a == 0 ? 1 : 0;
    }
    if (entry->ifa_addr->sa_family == AF_INET6) {
        static const unsigned char fe80_1[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0,
                                                 0,    0,    0, 0, 0, 0, 0, 1};
        const auto *a6 = &reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(a6) || std::memcmp(a6, fe80_1, 16) == 0 ? 1 : 0;
    }
    return 0;
}

int MOXOsapi_getFirstValidInterface(MOXOsapiHostInterface *info, int32_t families) {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        HOST_LOG(MOX_LOG_BIT_WARN, &MOX_LOG_CREATION_FAILURE_s, "socket");
        return -1;
    }
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        logOsFailure("getifaddrs", errno);
        close(sock);
        return -1;
    }
    int result = -1;
    for (struct ifaddrs *e = list; e != nullptr; e = e->ifa_next) {
        if (e->ifa_addr != nullptr) {
            HOST_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_PROCESS_LOG_FOUND_INTERFACE_ADDRESS_sd,
                     e->ifa_name, int(e->ifa_addr->sa_family));
        }
        if (e->ifa_addr == nullptr ||
            (e->ifa_addr->sa_family != AF_INET && e->ifa_addr->sa_family != AF_INET6)) {
            skip(e->ifa_name, "not valid address family (AF_INET/AF_INET6)");
            continue;
        }
        if (e->ifa_addr->sa_family == AF_INET && !(families & MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV4)) {
            skip(e->ifa_name, "ignoring AF_INET addresses");
            continue;
        }
        if (e->ifa_addr->sa_family == AF_INET6 &&
            !(families & MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV6)) {
            skip(e->ifa_name, "ignoring AF_INET6 addresses");
            continue;
        }
        if (MOXOsapiHost_isLoopbackInterface(e)) {
            skip(e->ifa_name, "loopback interface");
            continue;
        }
        if (!(e->ifa_flags & IFF_UP)) {
            skip(e->ifa_name, "inactive interface", MOX_LOG_BIT_WARN);
            continue;
        }
        std::memset(info, 0, sizeof(*info));
        std::strncpy(info->name, e->ifa_name, sizeof(info->name) - 1);
        std::memcpy(info->address.storage, e->ifa_addr,
                    e->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        HOST_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_PROCESS_LOG_FOUND_VALID_INTERFACE_s, info->name);
        result = 0;
        break;
    }
    freeifaddrs(list);
    close(sock);
    return result;
}

uint32_t MOXOsapiHost_getIdWithAddressFamily(int32_t families) {
    uint32_t id = 0;
    bool found = false;
    MOXOsapiHostInterface info;
    if ((families & MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV4) &&
        MOXOsapi_getFirstValidInterface(&info, MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV4) == 0) {
        sockaddr_in a;
        std::memcpy(&a, info.address.storage, sizeof(a));
        id = ntohl(a.sin_addr.s_addr);
        found = true;
    }
    if (!found && (families & MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV6) &&
        MOXOsapi_getFirstValidInterface(&info, MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV6) == 0) {
        sockaddr_in6 a;
        std::memcpy(&a, info.address.storage, sizeof(a));
        std::memcpy(&id, &a.sin6_addr.s6_addr[12], 4); // memory order, native integer
        found = true;
    }
    if (!found) {
        HOST_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_PROCESS_LOG_NO_INTERFACE_FOUND_s,
                 (families & MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV6)
                     ? "there is no AF_INET6 addresses available"
                     : "skipping AF_INET6 addresses");
    }
    if (!found || id == 0) {
        HOST_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID_X,
                 MOX_OSAPI_HOST_ID_DEFAULT);
        return MOX_OSAPI_HOST_ID_DEFAULT;
    }
    return id;
}

uint32_t MOXOsapiHost_getId(void) {
    return MOXOsapiHost_getIdWithAddressFamily(MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV4 |
                                               MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV6);
}

void MOXOsapiHost_getHWAddressEx(unsigned char out[8], int32_t requireUp) {
    std::memset(out, 0, 8);
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        logOsFailure("getifaddrs", errno);
        return;
    }
    for (struct ifaddrs *e = list; e != nullptr; e = e->ifa_next) {
        if (MOXOsapiHost_isLoopbackInterface(e)) {
            skip(e->ifa_name, "loopback interface");
            continue;
        }
        if (requireUp && !(e->ifa_flags & IFF_UP)) {
            skip(e->ifa_name, "non up interface", MOX_LOG_BIT_WARN);
            continue;
        }
        if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto *ll = reinterpret_cast<const sockaddr_ll *>(e->ifa_addr);
        const size_t n = ll->sll_halen > 8 ? 8 : ll->sll_halen;
        std::memcpy(out, ll->sll_addr, n);
        HOST_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_PROCESS_LOG_FOUND_VALID_INTERFACE_s, e->ifa_name);
        break;
    }
    freeifaddrs(list);
}

void MOXOsapiHost_getHWAddress(unsigned char out[8]) {
    MOXOsapiHost_getHWAddressEx(out, 1);
}

void MOXOsapiHost_setTestHWAddressFunction(MOXOsapiHostTestHWAddressFunction fnc) {
    g_testHWAddress = fnc;
}

void MOXOsapiHost_getUniqueId(unsigned char out[16]) {
    unsigned char hw[8] = {};
    if (g_testHWAddress != nullptr) {
        g_testHWAddress(hw);
    } else {
        MOXOsapiHost_getHWAddressEx(hw, 0);
    }
    if (MOXLog_isEnabled(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask,
                         MOX_LOG_BIT_LOCAL, MOX_OSAPI_SUBMODULE_MASK_PROCESS)) {
        MOXLogParamString_printWithParams(
            MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_LOCAL, MODULE_OSAPI, __FILE__, __LINE__,
            __func__,
            "%s: Using hardware address %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X to generate "
            "unique host id\n",
            "MOXOsapiHost_getIdFromMacAddress", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5], hw[6],
            hw[7]);
    }
    MOXOsapiHash hash{};
    MOXOsapiHash_computeMd5(&hash, hw, sizeof(hw));
    std::memcpy(out, hash.value, 16);
    if (MOXOsapiHost_isUnknown(out)) {
        out[0] = 127;
        out[1] = 0;
        out[2] = 0;
        out[3] = 1;
        HOST_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID);
    }
}

int MOXOsapiHost_isUnknown(const unsigned char id[16]) {
    for (int i = 0; i < 16; ++i) {
        if (id[i] != 0) {
            return 0;
        }
    }
    return 1;
}

int MOXOsapiHost_getHostName(char *buffer, int32_t size) {
    if (buffer == nullptr || size <= 0 || gethostname(buffer, static_cast<size_t>(size)) != 0) {
        HOST_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, "gethostname");
        return -1;
    }
    buffer[size - 1] = '\0'; // a truncated name need not be terminated
    return 0;
}

void MOXOsapiHost_generate_uuid(MOXOsapiHostUuid *out) {
    int64_t words[5];
    words[0] = MOXOsapiUtility_gethrtime();
    words[1] = static_cast<int64_t>(getpid());
    words[2] = static_cast<int64_t>(pavo::fetchAdd(g_uuidCounter, 1, std::memory_order_relaxed));
    words[3] = static_cast<int64_t>(time(nullptr));
    words[4] = static_cast<int64_t>(reinterpret_cast<intptr_t>(out));
    unsigned char digest[16];
    MOXOsapiMD5_computeMD5(digest, words, sizeof(words));
    std::memcpy(&out->part1, digest, 8);
    std::memcpy(&out->part2, digest + 8, 4);
}

void MOXOsapiHost_generateRandomTime(MOXNtpTime *out, const MOXNtpTime *minimum,
                                     const MOXNtpTime *maximum) {
    MOXNtpTime span;
    MOXNtpTime_subtract(span, *maximum, *minimum);
    const double minSeconds = MOXNtpTime_toDouble(*minimum);
    const double spanSeconds = MOXNtpTime_toDouble(span);
    const int r = MOXOsapiUtility_rand();
    MOXNtpTime_packFromDouble(out, minSeconds + spanSeconds * r / 2147483647.0);
}

} // extern "C"
