// Interfaces of the IP transports: listing through the platform or the
// interface tracker, allow and deny patterns, IPv6 pattern expansion, ranking
// and the pruning of surplus loopback interfaces.
#include <climits>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "log/TransportLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_socket.h"
#include "reda/reda_pattern.h"
#include "transport/transport_address.h"
#include "transport/transport_socketutil.h"
#include "udp/UdpSubmodule.h"

namespace {

constexpr int kFullIpv6Length = 39;
constexpr int kSideMax = 19;

using Interface = PAVO_Transport_IP_Interface_t;

void failed(const MOXLogMessage &tpl, const char *format, const char *a, const char *b = "") {
    PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule, &tpl, format, a, b);
}

// Appends text to out (capacity including the terminator); false when full.
bool append(char *out, int capacity, int &length, const char *text, size_t n) {
    if (static_cast<size_t>(length) + n >= static_cast<size_t>(capacity)) {
        return false;
    }
    std::memcpy(out + length, text, n);
    length += static_cast<int>(n);
    out[length] = '\0';
    return true;
}

bool addressText(char *text, const Interface &iface, int32_t family) {
    return PAVO_Transport_Address_to_string_with_protocol_family_format(
               &iface.address, text, PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE, family) != 0;
}

// Matches an address or name against the patterns as the string matcher does.
bool matchesPattern(const char *text, const char *pattern) {
    return REDAString_hasMatchingElement(text, pattern, ',') != 0;
}

bool fullFormsMatch(const char *address, const char *pattern) {
    const size_t n = std::strlen(address);
    if (n != std::strlen(pattern)) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const char a = address[i];
        const char p = pattern[i];
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (p != '*' && lower(a) != lower(p)) {
            return false;
        }
    }
    return true;
}

bool isLoopback(const Interface &iface, int32_t family) {
    const unsigned char *a = iface.address.network_ordered_value;
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV4) {
        return a[12] == 127;
    }
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return family == PAVO_TRANSPORT_IP_FAMILY_IPV6 && std::memcmp(a, kLoopback, 16) == 0;
}

bool hasMulticast(const Interface &iface) {
    return (iface.flags & PAVO_TRANSPORT_IP_INTERFACE_FLAG_MULTICAST) != 0;
}

bool anyMulticast(const Interface *interfaces, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (hasMulticast(interfaces[i])) {
            return true;
        }
    }
    return false;
}

void logSkipped(const Interface &iface, int32_t family) {
    char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
    addressText(text, iface, family);
    PAVO_TransportLog_paramString(MOX_LOG_BIT_LOCAL, kSubmodule,
                                  "skipped interface %s, address: %s\n", iface.name, text);
}

// Contained by address, or else by a non-empty name.
bool containedByAddressOrName(uint16_t *rank, const char *address, const char *name,
                              char **patterns, int32_t count, int32_t family) {
    if (PAVO_Transport_IP_isAddressContainedInList(rank, address, patterns, count, family)) {
        return true;
    }
    return name != nullptr && name[0] != '\0' &&
           PAVO_Transport_IP_isAddressContainedInList(rank, name, patterns, count, family);
}

} // namespace

extern "C" {

int PAVO_Transport_IP_get_family(const PAVO_Transport_Plugin *transport) {
    if (transport == nullptr || transport->property == nullptr) {
        return 0;
    }
    switch (transport->property->classid) {
    case PAVO_TRANSPORT_CLASSID_UDPv4:
    case PAVO_TRANSPORT_CLASSID_TCPV4_LAN:
    case PAVO_TRANSPORT_CLASSID_TCPV4_WAN:
    case PAVO_TRANSPORT_CLASSID_TLSV4_LAN:
    case PAVO_TRANSPORT_CLASSID_TLSV4_WAN:
    case PAVO_TRANSPORT_CLASSID_UDPv4_WAN:
        return PAVO_TRANSPORT_IP_FAMILY_IPV4;
    case PAVO_TRANSPORT_CLASSID_UDPv6:
    case PAVO_TRANSPORT_CLASSID_UDPv6_510:
        return PAVO_TRANSPORT_IP_FAMILY_IPV6;
    default:
        return 0;
    }
}

const char *PAVO_Transport_IP_get_class_name(const PAVO_Transport_Plugin *transport) {
    if (transport != nullptr && transport->property != nullptr) {
        switch (transport->property->classid) {
        case PAVO_TRANSPORT_CLASSID_UDPv4:
            return "udpv4";
        case PAVO_TRANSPORT_CLASSID_UDPv6:
        case PAVO_TRANSPORT_CLASSID_UDPv6_510:
            return "udpv6";
        case PAVO_TRANSPORT_CLASSID_TCPV4_LAN:
            return "tcpv4_lan";
        case PAVO_TRANSPORT_CLASSID_TCPV4_WAN:
            return "tcpv4_wan";
        case PAVO_TRANSPORT_CLASSID_TLSV4_LAN:
            return "tlsv4_lan";
        case PAVO_TRANSPORT_CLASSID_TLSV4_WAN:
            return "tlsv4_wan";
        case PAVO_TRANSPORT_CLASSID_UDPv4_WAN:
            return "udpv4_wan";
        default:
            break;
        }
    }
    PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "family parameter not valid");
    return nullptr;
}

int PAVO_Transport_IP_query_interfaces(const PAVO_Transport_Plugin *transport,
                                       struct MOXOsapiInterfaceTracker *tracker,
                                       PAVO_Transport_IP_Interface_t **interfaces_inout,
                                       int32_t *count_out, int32_t *capacity_inout,
                                       int32_t required_flags, int32_t option1, int32_t option2) {
    if (count_out == nullptr || interfaces_inout == nullptr || capacity_inout == nullptr ||
        transport == nullptr || transport->property == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Invalid input parameters");
        return 0;
    }
    if (*interfaces_inout == nullptr && *capacity_inout != 0) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "Invalid input. NULL buffers but size non zero");
        *count_out = 0;
        return 0;
    }
    *count_out = 0;
    const int32_t family = PAVO_Transport_IP_get_family(transport);
    const MOXOsapiSocket_InterfaceDescription *platform = nullptr;
    int platformCount = 0;
    ifaddrs *list = nullptr;
    int listState = 0;
    MOXOsapiSocket_InterfaceDescription *owned = nullptr;
    if (tracker != nullptr) {
        if (!MOXOsapiInterfaceTracker_loanInterfaceArray(tracker, &platform, &platformCount)) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "loan interface array failed");
            MOXOsapiInterfaceTracker_returnInterfaceArrayLoan(tracker);
            return 0;
        }
    } else {
        if (!MOXOsapiSocket_getInterfaces(&list, &listState, &owned, &platformCount, family,
                                          required_flags, option1, option2)) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                        "get interfaces failed");
            return 0;
        }
        platform = owned;
    }
    // The loan or the platform list is released on every path below.
    auto release = [&]() {
        if (tracker != nullptr) {
            MOXOsapiInterfaceTracker_returnInterfaceArrayLoan(tracker);
        } else {
            MOXOsapiSocket_freeInterfaces(listState, list, 0, owned);
        }
    };
    if (platformCount > 0 && platform == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "interface array is null");
        release();
        return 0;
    }
    if (platformCount <= 0) {
        release();
        return 1;
    }
    if (*capacity_inout < platformCount) {
        if (!MOXOsapiHeap_reallocateArray(interfaces_inout, platformCount,
                                          struct PAVO_Transport_IP_Interface_t)) {
            PAVO_TransportLog_exception(
                kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                static_cast<unsigned>(sizeof(Interface) * static_cast<size_t>(platformCount)));
            release();
            return 0;
        }
        *capacity_inout = platformCount;
    }
    Interface *out = *interfaces_inout;
    for (int i = 0; i < platformCount; ++i) {
        const MOXOsapiSocket_InterfaceDescription &d = platform[i];
        if ((d.flags & static_cast<uint32_t>(required_flags)) !=
            static_cast<uint32_t>(required_flags)) {
            PAVO_TransportLog_local(kSubmodule, &MOX_LOG_ANY_s, "interface mask failed");
        }
        if (d.index > static_cast<uint32_t>(INT32_MAX)) {
            PAVO_TransportLog_messageParamString(
                MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                "Interface array index %u exceeds MOX_INT32_MAX", d.index);
            *count_out = 0;
            release();
            return 0;
        }
        Interface &e = out[i];
        std::memset(&e, 0, sizeof(e));
        if (d.address != nullptr) {
            if (family == PAVO_TRANSPORT_IP_FAMILY_IPV4 && d.address->sa_family == AF_INET) {
                PAVO_Transport_SocketUtil_Address_to_transportAddress(d.address, &e.address,
                                                                      family);
            } else if (family == PAVO_TRANSPORT_IP_FAMILY_IPV6 &&
                       d.address->sa_family == AF_INET6) {
                PAVO_Transport_SocketUtil_Address_to_transportAddress(d.address, &e.address,
                                                                      family);
            }
        }
        if (d.name != nullptr) {
            std::snprintf(e.name, sizeof(e.name), "%s", d.name);
        }
        e.flags = d.flags;
        e.transport_classid = transport->property->classid;
        constexpr uint32_t kUpRunning =
            PAVO_TRANSPORT_IP_INTERFACE_FLAG_UP | PAVO_TRANSPORT_IP_INTERFACE_FLAG_RUNNING;
        e.status = (d.flags & kUpRunning) == kUpRunning ? 1 : 0;
        e.index = static_cast<int32_t>(d.index);
    }
    *count_out = platformCount;
    release();
    return 1;
}

int PAVO_Transport_IP_expandIPv6Address(char *text_out, int32_t capacity, const char *address_text,
                                        int32_t wildcards_allowed) {
    if (text_out == nullptr || capacity <= 0 || address_text == nullptr) {
        return 0;
    }
    text_out[0] = '\0';
    char full[kFullIpv6Length + 1];
    const char *gap = std::strstr(address_text, "::");
    if (gap != nullptr) {
        const size_t leftLength = static_cast<size_t>(gap - address_text);
        const char *right = gap + 2;
        const size_t rightLength = std::strlen(right);
        if (leftLength > kSideMax) {
            failed(MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                   "left_side part of address (%s) into temporal buffer%s", address_text);
            return 0;
        }
        if (rightLength == 0) {
            failed(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Token count of %s with ':' separator.%s",
                   address_text);
            return 0;
        }
        if (rightLength > kSideMax) {
            failed(MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                   "right_side part of address (%s) into temporal buffer%s", address_text);
            return 0;
        }
        auto groups = [](const char *s, size_t n) {
            int count = n == 0 ? 0 : 1;
            for (size_t i = 0; i < n; ++i) {
                count += s[i] == ':' ? 1 : 0;
            }
            return count;
        };
        const int missing = 8 - groups(address_text, leftLength) - groups(right, rightLength);
        int length = 0;
        full[0] = '\0';
        bool ok = append(full, sizeof(full), length, address_text, leftLength);
        for (int i = 0; ok && i < missing; ++i) {
            if (length > 0) {
                ok = append(full, sizeof(full), length, ":", 1);
            }
            ok = ok && append(full, sizeof(full), length, "0", 1);
        }
        if (ok && length > 0) {
            ok = append(full, sizeof(full), length, ":", 1);
        }
        ok = ok && append(full, sizeof(full), length, right, rightLength);
        if (!ok) {
            char leftText[kSideMax + 1];
            std::memcpy(leftText, address_text, leftLength);
            leftText[leftLength] = '\0';
            failed(MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                   "Concatenate '%s' and '%s' into temporal buffer", leftText, right);
            return 0;
        }
    } else {
        const size_t n = std::strlen(address_text);
        if (n > kFullIpv6Length) {
            failed(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "address (%s) into full_address buffer%s",
                   address_text);
            return 0;
        }
        std::memcpy(full, address_text, n + 1);
    }
    // Each group padded to four characters.
    const int outCapacity = capacity < kFullIpv6Length + 1 ? capacity : kFullIpv6Length + 1;
    int length = 0;
    const char *group = full;
    for (bool first = true;; first = false) {
        const char *end = std::strchr(group, ':');
        const size_t n = end != nullptr ? static_cast<size_t>(end - group) : std::strlen(group);
        if (!first && !append(text_out, outCapacity, length, ":", 1)) {
            failed(MOX_LOG_FAILED_TO_ADD_TEMPLATE, "':' into temporal buffer%s", "");
            return 0;
        }
        const bool starFront = wildcards_allowed && n > 0 && group[0] == '*';
        const bool starBack = wildcards_allowed && !starFront && n > 0 && group[n - 1] == '*';
        const char pad = (starFront || starBack) ? '*' : '0';
        if (!starBack) {
            for (size_t i = n; i < 4; ++i) {
                if (!append(text_out, outCapacity, length, &pad, 1)) {
                    failed(MOX_LOG_FAILED_TO_ADD_TEMPLATE, "'%s' into temporal buffer%s",
                           pad == '*' ? "*" : "0");
                    return 0;
                }
            }
        }
        if (!append(text_out, outCapacity, length, group, n)) {
            char token[kFullIpv6Length + 1];
            std::memcpy(token, group, n);
            token[n] = '\0';
            failed(MOX_LOG_FAILED_TO_ADD_TEMPLATE, "token (%s) into temporal buffer%s", token);
            return 0;
        }
        if (starBack) {
            for (size_t i = n; i < 4; ++i) {
                if (!append(text_out, outCapacity, length, "*", 1)) {
                    failed(MOX_LOG_FAILED_TO_ADD_TEMPLATE, "'*' into temporal buffer%s", "");
                    return 0;
                }
            }
        }
        if (end == nullptr) {
            break;
        }
        group = end + 1;
    }
    return 1;
}

int PAVO_Transport_IP_isAddressContainedInList(uint16_t *rank_out, const char *address_text,
                                               char **patterns, int32_t pattern_count,
                                               int32_t family) {
    if (rank_out != nullptr) {
        *rank_out = 0;
    }
    if (address_text == nullptr || patterns == nullptr || pattern_count <= 0) {
        return 0;
    }
    auto found = [rank_out](int32_t i) {
        if (rank_out != nullptr) {
            *rank_out = (i + 1) <= 0xFFFF ? static_cast<uint16_t>(i + 1) : 0;
        }
        return 1;
    };
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV4) {
        for (int32_t i = 0; i < pattern_count; ++i) {
            if (patterns[i] != nullptr && matchesPattern(address_text, patterns[i])) {
                return found(i);
            }
        }
        return 0;
    }
    if (family != PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "family not supported");
        return 0;
    }
    char address[kFullIpv6Length + 1];
    if (!PAVO_Transport_IP_expandIPv6Address(address, sizeof(address), address_text, 0)) {
        failed(MOX_LOG_FAILED_TO_PROCESS_TEMPLATE, "Expand address (%s)%s", address_text);
        return 0;
    }
    for (int32_t i = 0; i < pattern_count; ++i) {
        if (patterns[i] == nullptr) {
            continue;
        }
        char pattern[kFullIpv6Length + 1];
        if (!PAVO_Transport_IP_expandIPv6Address(pattern, sizeof(pattern), patterns[i], 1)) {
            failed(MOX_LOG_FAILED_TO_PROCESS_TEMPLATE, "Expand address pattern (%s)%s",
                   patterns[i]);
            return 0;
        }
        if (fullFormsMatch(address, pattern) || matchesPattern(address_text, patterns[i])) {
            return found(i);
        }
    }
    return 0;
}

int PAVO_Transport_IP_isAddressAllowed(int *multicast_out,
                                       PAVO_Transport_IP_Interface_t *interface_record,
                                       const char *interface_name,
                                       const PAVO_Transport_Property_t *property, int32_t family) {
    if (multicast_out == nullptr || interface_record == nullptr || property == nullptr) {
        return 0;
    }
    *multicast_out = 0;
    char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
    if (!addressText(text, *interface_record, family)) {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                             &MOX_LOG_FAILED_TO_CONVERT_TEMPLATE, "%s",
                                             "Address to string.");
        return 0;
    }
    const char *name = interface_name;
    interface_record->rank = 0;
    if (property->allow_interfaces_list_length > 0) {
        uint16_t rank = 0;
        if (!containedByAddressOrName(&rank, text, name, property->allow_interfaces_list,
                                      property->allow_interfaces_list_length, family)) {
            return 0;
        }
        interface_record->rank = rank;
    }
    if (property->deny_interfaces_list_length > 0 &&
        containedByAddressOrName(nullptr, text, name, property->deny_interfaces_list,
                                 property->deny_interfaces_list_length, family)) {
        return 0;
    }
    int multicast = 1;
    if (property->allow_multicast_interfaces_list_length > 0 &&
        !containedByAddressOrName(nullptr, text, name, property->allow_multicast_interfaces_list,
                                  property->allow_multicast_interfaces_list_length, family)) {
        multicast = 0;
    }
    if (property->deny_multicast_interfaces_list_length > 0 &&
        containedByAddressOrName(nullptr, text, name, property->deny_multicast_interfaces_list,
                                 property->deny_multicast_interfaces_list_length, family)) {
        multicast = 0;
    }
    *multicast_out = multicast;
    if (name != nullptr) {
        PAVO_TransportLog_paramString(MOX_LOG_BIT_LOCAL, kSubmodule,
                                      "interface %s (%s), enabled=%d, multicast=%d\n", text, name,
                                      1, multicast);
    } else {
        PAVO_TransportLog_paramString(MOX_LOG_BIT_LOCAL, kSubmodule,
                                      "interface %s, enabled=%d, multicast=%d\n", text, 1,
                                      multicast);
    }
    return 1;
}

int PAVO_Transport_IP_selectValidInterfaces(PAVO_Transport_Plugin *transport,
                                            PAVO_Transport_IP_Interface_t *interfaces,
                                            PAVO_Transport_Address_t *loopback_address_out,
                                            int32_t *count_inout, int32_t ignore_loopback,
                                            PAVO_Transport_IP_InterfaceFilter *filter) {
    if (loopback_address_out != nullptr) {
        std::memset(loopback_address_out, 0, sizeof(*loopback_address_out));
    }
    if (count_inout == nullptr) {
        return 1;
    }
    if (interfaces == nullptr || *count_inout < 0) {
        *count_inout = 0;
    }
    const int32_t family = PAVO_Transport_IP_get_family(transport);
    // Filter and compact.
    int32_t kept = 0;
    for (int32_t i = 0; i < *count_inout; ++i) {
        Interface &iface = interfaces[i];
        int multicast = 1;
        if (filter != nullptr && filter->filter != nullptr &&
            !filter->filter(filter, transport, &iface, &multicast)) {
            logSkipped(iface, family);
            continue;
        }
        if (!multicast) {
            iface.flags &= ~static_cast<uint32_t>(PAVO_TRANSPORT_IP_INTERFACE_FLAG_MULTICAST);
        }
        if (kept != i) {
            interfaces[kept] = iface;
        }
        ++kept;
    }
    // Loopback marking.
    bool nonLoopback = false, nonLoopbackMulticast = false, loopbackMulticast = false;
    for (int32_t i = 0; i < kept; ++i) {
        Interface &iface = interfaces[i];
        if (isLoopback(iface, family)) {
            iface.flags |= PAVO_TRANSPORT_IP_INTERFACE_FLAG_LOOPBACK;
            loopbackMulticast = loopbackMulticast || hasMulticast(iface);
        } else {
            nonLoopback = true;
            nonLoopbackMulticast = nonLoopbackMulticast || hasMulticast(iface);
        }
    }
    bool multicastAvailable = anyMulticast(interfaces, kept);
    // Loopback pruning.
    const bool ignore = ignore_loopback != 0;
    bool loopbackKept = false;
    int32_t count = 0;
    for (int32_t i = 0; i < kept; ++i) {
        const Interface iface = interfaces[i];
        if ((iface.flags & PAVO_TRANSPORT_IP_INTERFACE_FLAG_LOOPBACK) != 0) {
            const bool drop = loopbackKept ||
                              (hasMulticast(iface) ? (nonLoopbackMulticast || ignore)
                                                   : (nonLoopback || loopbackMulticast || ignore));
            if (drop) {
                logSkipped(iface, family);
                continue;
            }
            loopbackKept = true;
            if (loopback_address_out != nullptr) {
                *loopback_address_out = iface.address;
            }
        }
        interfaces[count++] = iface;
    }
    // Rank order and limit (stable, so equal ranks keep the platform order).
    const int32_t limit = transport != nullptr && transport->property != nullptr
                              ? transport->property->max_interface_count
                              : -1;
    if (limit != -1) {
        for (int32_t i = 1; i < count; ++i) {
            const Interface moving = interfaces[i];
            int32_t j = i;
            while (j > 0 && PAVO_Transport_IP_rankCmpFunc(&interfaces[j - 1], &moving) > 0) {
                interfaces[j] = interfaces[j - 1];
                --j;
            }
            interfaces[j] = moving;
        }
        if (limit >= 0 && count > limit) {
            count = limit;
        }
        multicastAvailable = anyMulticast(interfaces, count);
    }
    *count_inout = count;
    // Multicast availability.
    if (transport != nullptr) {
        transport->multicast_enabled = multicastAvailable ? 1 : 0;
    }
    // Report.
    for (int32_t i = 0; i < count; ++i) {
        char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
        addressText(text, interfaces[i], family);
        PAVO_TransportLog_local(kSubmodule, &PAVO_TRANSPORT_LOG_UDP_INTERFACE_FLAG_ssX,
                                interfaces[i].name, text, interfaces[i].flags);
    }
    if (count == 0) {
        const char *name = transport != nullptr && transport->property != nullptr
                               ? PAVO_Transport_IP_get_class_name(transport)
                               : nullptr;
        PAVO_TransportLog_paramString(MOX_LOG_BIT_WARN, kSubmodule,
                                      "WARNING: No interfaces for transport %s match allowed "
                                      "patterns\n",
                                      name != nullptr ? name : "");
    }
    return 1;
}

int PAVO_Transport_IP_interfacesAreEqual(const PAVO_Transport_IP_Interface_t *left,
                                         const PAVO_Transport_IP_Interface_t *right,
                                         int32_t family) {
    if (left == nullptr || right == nullptr) {
        return 0;
    }
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV4) {
        return PAVO_Transport_Address_bits_are_equal(&left->address, &right->address, 32);
    }
    if (family == PAVO_TRANSPORT_IP_FAMILY_IPV6) {
        return left->index == right->index ? 1 : 0;
    }
    PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "family not supported");
    return 0;
}

int PAVO_Transport_IP_rankCmpFunc(const void *left, const void *right) {
    const auto *l = static_cast<const Interface *>(left);
    const auto *r = static_cast<const Interface *>(right);
    return static_cast<int>(l->rank) - static_cast<int>(r->rank);
}

} // extern "C"
