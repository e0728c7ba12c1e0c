// Enumeration of network interface addresses with portable flags, and the
// process-wide fake IPv4 interfaces used to simulate changes.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_socket.h"
#include "osapi/osapi_utility.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#define IF_LOG(level, message, ...)                                                                \
    MOXOsapiLog_logAt(level, MOX_OSAPI_SUBMODULE_MASK_SOCKET, message, ##__VA_ARGS__)

using Description = MOXOsapiSocket_InterfaceDescription;
static_assert(sizeof(Description) == 32, "interface description array element");

namespace {

constexpr int kListHeld = -1;

void releaseList(int listState, ifaddrs *list) {
    if (list == nullptr) {
        return;
    }
    freeifaddrs(list);
    if (listState != kListHeld) {
        IF_LOG(MOX_LOG_BIT_WARN, &MOX_LOG_ANY_FAILURE_s, "wrong buffer size");
    }
}

void logOsFailure(const char *call, int error) {
    char text[128];
    IF_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_OS_FAILURE_sXs, call, static_cast<unsigned>(error),
           MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

// Checks the query state and releases the list it holds, so that a fresh
// one can be taken.
bool prepareQuery(ifaddrs **list, int *listState, Description **array, int *count) {
    if (*list == nullptr) {
        if (*listState != 0 || (*array == nullptr && *count != 0)) {
            IF_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                   "Invalid input. NULL buffers but size non zero");
            return false;
        }
        return true;
    }
    if (*array == nullptr && *count != 0) {
        IF_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
               "Invalid input. NULL buffers but size non zero");
        return false;
    }
    releaseList(*listState, *list);
    *list = nullptr;
    *listState = 0;
    return true;
}

int countFamily(const ifaddrs *list, int family) {
    int n = 0;
    for (const ifaddrs *e = list; e != nullptr; e = e->ifa_next) {
        if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == family) {
            ++n;
        }
    }
    return n;
}

bool allocateDescriptions(Description **array, int needed) {
    Description *fresh = nullptr;
    if (!MOXOsapiHeap_allocateArray(&fresh, needed, struct MOXOsapiSocket_InterfaceDescription)) {
        IF_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MALLOC_FAILURE_d,
               static_cast<unsigned>(sizeof(Description) * static_cast<size_t>(needed)));
        return false;
    }
    MOXOsapiHeap_freeArray(*array);
    *array = fresh;
    return true;
}

} // namespace

extern "C" {

MOXOsapiInterfaces_FakeInterfaces MOXOsapiInterfaces_g_testFakeInterface = {nullptr, 0, nullptr};

uint32_t MOXOsapiSocket_translateFlags(uint32_t systemFlags) {
    struct Map {
        uint32_t system;
        uint32_t portable;
    };
    static constexpr Map kMap[] = {
        {IFF_UP, MOX_OSAPI_SOCKET_INTERFACE_FLAG_UP},
        {IFF_BROADCAST, MOX_OSAPI_SOCKET_INTERFACE_FLAG_BROADCAST},
        {IFF_LOOPBACK, MOX_OSAPI_SOCKET_INTERFACE_FLAG_LOOPBACK},
        {IFF_POINTOPOINT, MOX_OSAPI_SOCKET_INTERFACE_FLAG_POINTTOPOINT},
        {IFF_MULTICAST, MOX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST},
        {IFF_RUNNING, MOX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING},
        {IFF_MASTER, MOX_OSAPI_SOCKET_INTERFACE_FLAG_MASTER},
        {IFF_SLAVE, MOX_OSAPI_SOCKET_INTERFACE_FLAG_SLAVE},
    };
    uint32_t flags = 0;
    for (const auto &m : kMap) {
        if (systemFlags & m.system) {
            flags |= m.portable;
        }
    }
    return flags;
}

char *MOXOsapiInterfaces_getIPv4Address(uint32_t address, char *buffer) {
    unsigned char b[4];
    std::memcpy(b, &address, 4);
    std::snprintf(buffer, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return buffer;
}

int MOXOsapiInterfaces_getIPv4Interfaces(ifaddrs **list, int *listState, Description **array,
                                         int *count, int options, int logSkipped) {
    if (list == nullptr || listState == nullptr || array == nullptr || count == nullptr) {
        IF_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, "Invalid input parameters");
        return 0;
    }
    if (!prepareQuery(list, listState, array, count)) {
        return 0;
    }
    ifaddrs *fresh = nullptr;
    if (getifaddrs(&fresh) != 0) {
        logOsFailure("getifaddrs", errno);
        return 0;
    }
    const int needed = countFamily(fresh, AF_INET);
    if (*count < needed || (*array == nullptr && needed > 0)) {
        if (!allocateDescriptions(array, needed)) {
            *count = 0;
            freeifaddrs(fresh);
            return 0;
        }
    }
    int n = 0;
    for (ifaddrs *e = fresh; e != nullptr; e = e->ifa_next) {
        if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET) {
            IF_LOG(MOX_LOG_BIT_LOCAL, &MOX_LOG_SKIP_s, e->ifa_name);
            continue;
        }
        const auto *a = reinterpret_cast<const sockaddr_in *>(e->ifa_addr);
        IF_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_SOCKET_LOG_INTERFACE_FLAG_XX,
               static_cast<unsigned>(a->sin_addr.s_addr), e->ifa_flags);
        if (!(e->ifa_flags & IFF_UP) && (options & MOX_OSAPI_SOCKET_INTERFACE_FLAG_UP)) {
            if (logSkipped) {
                IF_LOG(MOX_LOG_BIT_LOCAL, &MOX_LOG_SKIP_s, e->ifa_name);
            }
            continue;
        }
        if (!(e->ifa_flags & IFF_RUNNING) && (options & MOX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING)) {
            if (logSkipped) {
                char text[16];
                IF_LOG(MOX_LOG_BIT_LOCAL, &MOX_LOG_SKIP_s,
                       MOXOsapiInterfaces_getIPv4Address(a->sin_addr.s_addr, text));
            }
            continue;
        }
        Description &d = (*array)[n++];
        d.address = e->ifa_addr;
        d.flags = MOXOsapiSocket_translateFlags(e->ifa_flags);
        d.name = e->ifa_name;
        d.index = if_nametoindex(e->ifa_name);
    }
    *list = fresh;
    *listState = kListHeld;
    *count = n;
    return 1;
}

int MOXOsapiInterfaces_getIPv6Interfaces(int family, ifaddrs **list, int *listState,
                                         Description **array, int *count, int requiredFlags,
                                         int logSkipped) {
    if (list == nullptr || listState == nullptr || array == nullptr || count == nullptr) {
        IF_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, "Invalid input parameters");
        return 0;
    }
    if (!prepareQuery(list, listState, array, count)) {
        return 0;
    }
    ifaddrs *fresh = nullptr;
    if (getifaddrs(&fresh) != 0) {
        logOsFailure("getifaddrs", errno);
        return 0;
    }
    const int needed = countFamily(fresh, family);
    if (*count < needed || (*array == nullptr && needed > 0)) {
        if (!allocateDescriptions(array, needed)) {
            *count = 0;
            freeifaddrs(fresh);
            return 0;
        }
    }
    const uint32_t required = static_cast<uint32_t>(requiredFlags);
    int n = 0;
    for (ifaddrs *e = fresh; e != nullptr; e = e->ifa_next) {
        if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != family) {
            continue;
        }
        Description &d = (*array)[n];
        d.name = e->ifa_name;
        d.index = if_nametoindex(e->ifa_name);
        d.flags = MOXOsapiSocket_translateFlags(e->ifa_flags);
        d.address = e->ifa_addr;
        char text[46] = "";
        if (family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(e->ifa_addr)->sin6_addr,
                      text, sizeof(text));
        }
        if ((required & d.flags) == required) {
            IF_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_SOCKET_LOG_INTERFACE_INFO_ssX, d.name, text,
                   d.flags);
            ++n;
        } else if (logSkipped) {
            IF_LOG(MOX_LOG_BIT_LOCAL, &MOX_LOG_SKIP_s, e->ifa_name);
        }
    }
    *list = fresh;
    *listState = kListHeld;
    *count = n;
    return 1;
}

void MOXOsapiSocket_freeInterfaces(int listState, ifaddrs *list, int, Description *array) {
    releaseList(listState, list);
    if (array != nullptr) {
        MOXOsapiHeap_freeArray(array);
    }
}

int MOXOsapiSocket_getInterfaces(ifaddrs **list, int *listState, Description **array, int *count,
                                 int addressKind, int requiredFlags, int logSkipped, int) {
    if (list == nullptr || listState == nullptr || array == nullptr || count == nullptr ||
        (*list == nullptr) != (*listState == 0)) {
        IF_LOG(MOX_LOG_BIT_WARN, &MOX_LOG_ANY_FAILURE_s, "inconsistent buffer size");
        return 0;
    }
    if (addressKind != MOX_OSAPI_SOCKET_AF_KIND_IPV4 &&
        addressKind != MOX_OSAPI_SOCKET_AF_KIND_IPV6) {
        IF_LOG(MOX_LOG_BIT_WARN, &MOX_LOG_ANY_FAILURE_s, "family not supported");
        return 0;
    }
    if (addressKind == MOX_OSAPI_SOCKET_AF_KIND_IPV6) {
        return MOXOsapiInterfaces_getIPv6Interfaces(AF_INET6, list, listState, array, count,
                                                    requiredFlags, logSkipped);
    }
    if (!MOXOsapiInterfaces_isAnyFakeInterfaceEnabled()) {
        return MOXOsapiInterfaces_getIPv4Interfaces(list, listState, array, count, requiredFlags,
                                                    logSkipped);
    }
    if (!MOXOsapiInterfaces_getIPv4Interfaces(list, listState, array, count, requiredFlags,
                                              logSkipped)) {
        IF_LOG(MOX_LOG_BIT_WARN, &MOX_LOG_ANY_FAILURE_s, "family not supported");
        return 0;
    }
    const MOXOsapiInterfaces_FakeInterfaces &fake = MOXOsapiInterfaces_g_testFakeInterface;
    const int total = *count + static_cast<int>(fake.count);
    if (!MOXOsapiHeap_reallocateArray(array, total, struct MOXOsapiSocket_InterfaceDescription)) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, MOX_OSAPI_SUBMODULE_MASK_SOCKET,
                                       &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                       "cannot allocate array with %d elements of size %lu.\n",
                                       total, static_cast<unsigned long>(sizeof(Description)));
        *count = 0;
        MOXOsapiSocket_freeInterfaces(*listState, *list, 0, *array);
        *list = nullptr;
        *array = nullptr;
        *listState = 0;
        return 0;
    }
    for (uint32_t i = 0; i < fake.count; ++i) {
        if (fake.enabled[i]) {
            (*array)[(*count)++] = fake.descriptions[i];
        }
    }
    return 1;
}

int MOXOsapiInterfaces_setFakeInterfaces(Description *descriptions, uint32_t count) {
    MOXOsapiInterfaces_FakeInterfaces &fake = MOXOsapiInterfaces_g_testFakeInterface;
    if (descriptions == nullptr && MOXOsapiInterfaces_isAnyFakeInterfaceEnabled()) {
        return 0;
    }
    if (count != fake.count) {
        MOXOsapiHeap_freeArray(fake.enabled);
        fake.enabled = nullptr;
        fake.count = 0;
        if (count > 0 &&
            !MOXOsapiHeap_reallocateMemoryInternal(
                reinterpret_cast<void **>(&fake.enabled), sizeof(int32_t) * count, -1, 0, 0,
                "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, "MOXBool")) {
            MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, MOX_OSAPI_SUBMODULE_MASK_SOCKET,
                                           &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                           "cannot allocate array for %d elements of size %lu.\n",
                                           static_cast<int>(count), 4ul);
            fake.descriptions = nullptr;
            return 0;
        }
    }
    fake.descriptions = descriptions;
    fake.count = count;
    return 1;
}

void MOXOsapiInterfaces_enableFakeInterface(uint32_t index) {
    if (index < MOXOsapiInterfaces_g_testFakeInterface.count) {
        MOXOsapiInterfaces_g_testFakeInterface.enabled[index] = 1;
    }
}

void MOXOsapiInterfaces_disableFakeInterface(uint32_t index) {
    if (index < MOXOsapiInterfaces_g_testFakeInterface.count) {
        MOXOsapiInterfaces_g_testFakeInterface.enabled[index] = 0;
    }
}

void MOXOsapiInterfaces_enableAllFakeInterfaces(void) {
    for (uint32_t i = 0; i < MOXOsapiInterfaces_g_testFakeInterface.count; ++i) {
        MOXOsapiInterfaces_g_testFakeInterface.enabled[i] = 1;
    }
}

void MOXOsapiInterfaces_disableAllFakeInterfaces(void) {
    for (uint32_t i = 0; i < MOXOsapiInterfaces_g_testFakeInterface.count; ++i) {
        MOXOsapiInterfaces_g_testFakeInterface.enabled[i] = 0;
    }
}

int MOXOsapiInterfaces_isAnyFakeInterfaceEnabled(void) {
    for (uint32_t i = 0; i < MOXOsapiInterfaces_g_testFakeInterface.count; ++i) {
        if (MOXOsapiInterfaces_g_testFakeInterface.enabled[i]) {
            return 1;
        }
    }
    return 0;
}

} // extern "C"
