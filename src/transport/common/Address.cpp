// Text forms of transport addresses, parsing, bit comparison, IPv4 numbers and
// the expansion of address lists with ranges.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/CommonSubmodule.h"
#include "common/InetPton.h"
#include "log/TransportLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "pavo/bytes.hpp"
#include "reda/reda_string.h"
#include "transport/transport_address.h"
#include "transport/transport_wan.h"

using pavo::transport::inet_pton4;
using pavo::transport::inet_pton6;

namespace {

constexpr int kV6StringMin = 72;
// Work buffers of the range expansion hold 39 characters.
constexpr unsigned int kRangeWorkMax = 39;
// An IPv4 address stands in the last four bytes, most significant first.
constexpr size_t kIpv4Offset = 12;

bool isIpv4Text(const char *text) {
    unsigned char bytes[4];
    return inet_pton4(text, bytes) == 1;
}

bool isIpv6Text(const char *text) {
    unsigned char bytes[16];
    return inet_pton6(text, bytes) == 1;
}

// Writes text into out (PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE bytes).
bool copyOut(char *out, const char *text) {
    return MOXOsapiUtility_strcpy(out, PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE - 1, text) !=
           nullptr;
}

// The four parts of a validated dotted quad, first part most significant.
bool ipv4Number(uint32_t *number, const char *text, const char *what) {
    char work[kRangeWorkMax + 1];
    if (MOXOsapiUtility_strcpy(work, kRangeWorkMax, text) == nullptr) {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
            "%s address (%s) to intermediate buffer\n", what, text);
        return false;
    }
    uint32_t value = 0;
    char *continuation = nullptr;
    int parts = 0;
    for (char *part = REDAString_strToken(work, ".", &continuation); part != nullptr;
         part = REDAString_strToken(nullptr, ".", &continuation)) {
        value = (value << 8) | (static_cast<uint32_t>(strtoul(part, nullptr, 10)) & 0xFFu);
        ++parts;
    }
    *number = value;
    return parts == 4;
}

// Prefix up to and including the last ':' and at most four suffix characters.
bool splitIpv6(char *prefix, char *suffix, const char *text, const char *what) {
    const char *last = strrchr(text, ':');
    if (last == nullptr) {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                             &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                             "last separator in %s address (%s)\n", what, text);
        return false;
    }
    const auto prefixLength = static_cast<unsigned int>(last - text + 1);
    if (prefixLength > kRangeWorkMax ||
        MOXOsapiUtility_strncpy(prefix, kRangeWorkMax, text, prefixLength) == nullptr) {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
            "prefix of %s address (%s) to intermediate buffer\n", what, text);
        return false;
    }
    if (MOXOsapiUtility_strncpy(suffix, 4, last + 1, 4) == nullptr) {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
            "suffix of %s address (%s) to intermediate buffer\n", what, text);
        return false;
    }
    return true;
}

bool hexValue(uint32_t *value, const char *text) {
    if (*text == '\0') {
        return false;
    }
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 16);
    if (end == text || *end != '\0') {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

char *trim(char *text) {
    return MOXOsapiUtility_strTrim(text);
}

// Walks a comma-separated list, calling single(text) for an address and
// range(start, end) for a bracketed range. Each returns 1 to go on, 0 to fail
// and 2 to stop with success. The walk works on a private copy of the text.
template <typename Single, typename Range>
bool walkList(const char *text, Single single, Range range) {
    char *copy = PAVO_Transport_String_dup(text);
    if (copy == nullptr) {
        if (text != nullptr) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                        static_cast<int>(strlen(text)));
        }
        return false;
    }
    bool ok = true;
    char *continuation = nullptr;
    for (char *element = REDAString_strToken(copy, ",", &continuation); element != nullptr;
         element = REDAString_strToken(nullptr, ",", &continuation)) {
        element = trim(element);
        int step;
        if (element[0] == '[') {
            char *start = trim(element + 1);
            char *endElement = REDAString_strToken(nullptr, ",", &continuation);
            size_t endLength = 0;
            if (endElement != nullptr) {
                endElement = trim(endElement);
                endLength = strlen(endElement);
            }
            if (endElement == nullptr || endLength == 0 || endElement[endLength - 1] != ']') {
                PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "expected ]");
                ok = false;
                break;
            }
            endElement[endLength - 1] = '\0';
            step = range(start, trim(endElement));
        } else {
            if (!isIpv4Text(element) && !isIpv6Text(element)) {
                PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                            "the addresses must be in the ipv4 or ipv6 format");
                ok = false;
                break;
            }
            step = single(element);
        }
        if (step == 0) {
            ok = false;
            break;
        }
        if (step == 2) {
            break;
        }
    }
    MOXOsapiHeap_freeString(copy);
    return ok;
}

} // namespace

extern "C" {

int PAVO_Transport_v6Address_to_string(const PAVO_Transport_Address_t *address, char *buffer,
                                       int32_t length) {
    if (address == nullptr || buffer == nullptr || length < kV6StringMin) {
        return 0;
    }
    const unsigned char *b = address->network_ordered_value;
    char *out = buffer;
    for (int i = 0; i < 16; i += 2) {
        out += MOXOsapiUtility_snprintf(out, static_cast<size_t>(buffer + length - out),
                                        i < 14 ? "%02X%02X:" : "%02X%02X", b[i], b[i + 1]);
    }
    return 1;
}

int PAVO_Transport_v4Address_to_string(const PAVO_Transport_Address_t *address, char *buffer,
                                       int32_t length) {
    if (address == nullptr || buffer == nullptr || length <= 15) {
        return 0;
    }
    const unsigned char *b = address->network_ordered_value;
    return MOXOsapiUtility_snprintf(buffer, static_cast<size_t>(length), "%u.%u.%u.%u", b[12],
                                    b[13], b[14], b[15]) >= 0
               ? 1
               : 0;
}

int PAVO_Transport_Address_to_string(const PAVO_Transport_Address_t *address, char *buffer,
                                     int32_t length) {
    return PAVO_Transport_v6Address_to_string(address, buffer, length);
}

int PAVO_Transport_Address_to_string_with_class_id(const PAVO_Transport_Address_t *address,
                                                   char *buffer, int32_t length,
                                                   PAVO_Transport_ClassId_t classid) {
    switch (classid) {
    case PAVO_TRANSPORT_CLASSID_UDPv4:
    case PAVO_TRANSPORT_CLASSID_TCPV4_LAN:
    case PAVO_TRANSPORT_CLASSID_TLSV4_LAN:
        return PAVO_Transport_v4Address_to_string(address, buffer, length);
    case PAVO_TRANSPORT_CLASSID_UDPv4_WAN:
        return PAVO_Transport_UDPv4_WAN_Address_toStringI(address, buffer, length);
    default:
        return PAVO_Transport_v6Address_to_string(address, buffer, length);
    }
}

int PAVO_Transport_Address_to_string_with_protocol_family_format(
    const PAVO_Transport_Address_t *address, char *buffer, int32_t length, int32_t family) {
    if (buffer != nullptr && length >= 3) {
        memcpy(buffer, "<>", 3);
    }
    switch (family) {
    case 1:
        return PAVO_Transport_v4Address_to_string(address, buffer, length);
    case 2:
        return PAVO_Transport_v6Address_to_string(address, buffer, length);
    default:
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_s, "family not supported");
        return 0;
    }
}

void PAVO_Transport_Address_print(const PAVO_Transport_Address_t *address, const char *name,
                                  int indent) {
    char text[kV6StringMin] = "";
    REDAString_printIndent(indent);
    if (name != nullptr) {
        PAVO_TransportLog_print("%s: ", name);
    }
    PAVO_Transport_v6Address_to_string(address, text, sizeof(text));
    PAVO_TransportLog_print("%s\n", text);
}

void PAVO_Transport_Interface_print(const PAVO_Transport_Interface_t *iface, const char *name,
                                    int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        PAVO_TransportLog_print("%s: \n", name);
    } else {
        PAVO_TransportLog_print("\n");
    }
    if (iface == nullptr) {
        return;
    }
    REDAString_printIndent(indent + 1);
    PAVO_TransportLog_print("transport classid: %d\n", iface->transport_classid);
    PAVO_Transport_Address_print(&iface->address, "address", indent + 1);
}

int PAVO_Transport_Address_from_string(PAVO_Transport_Address_t *address_out,
                                       const char *address_text) {
    if (address_out == nullptr) {
        return 0;
    }
    memset(address_out, 0, sizeof(*address_out));
    if (address_text == nullptr) {
        return 0;
    }
    if (inet_pton4(address_text, &address_out->network_ordered_value[12]) == 1) {
        return 1;
    }
    return inet_pton6(address_text, address_out->network_ordered_value) == 1 ? 1 : 0;
}

int PAVO_Transport_Address_bits_are_equal(const PAVO_Transport_Address_t *left,
                                          const PAVO_Transport_Address_t *right,
                                          int32_t bit_count) {
    if (bit_count <= 0) {
        return 1;
    }
    if (bit_count > 128) {
        bit_count = 128;
    }
    const unsigned char *l = left->network_ordered_value;
    const unsigned char *r = right->network_ordered_value;
    const int k = 128 - bit_count;
    const int first = k / 8;
    const unsigned char mask = static_cast<unsigned char>(0xFFu >> (k % 8));
    if (((l[first] ^ r[first]) & mask) != 0) {
        return 0;
    }
    return memcmp(l + first + 1, r + first + 1, static_cast<size_t>(15 - first)) == 0 ? 1 : 0;
}

void PAVO_Transport_Address_from_ipv4_host_byte(PAVO_Transport_Address_t *address_out,
                                                uint32_t ipv4_address) {
    memset(address_out->network_ordered_value, 0, kIpv4Offset);
    pavo::store<uint32_t>(address_out->network_ordered_value + kIpv4Offset, ipv4_address,
                          pavo::ByteOrder::Big);
}

uint32_t PAVO_Transport_Address_to_ipv4_host_byte(const PAVO_Transport_Address_t *address) {
    return pavo::load<uint32_t>(address->network_ordered_value + kIpv4Offset, pavo::ByteOrder::Big);
}

int PAVO_Transport_get_range_size(const char *start_text, const char *end_text, int32_t offset,
                                  int32_t index, char *text_out, int32_t *count_out) {
    if (count_out == nullptr) {
        return 0;
    }
    *count_out = 0;
    if (start_text == nullptr || end_text == nullptr) {
        return 0;
    }
    uint64_t size = 0;
    if (isIpv4Text(start_text) && isIpv4Text(end_text)) {
        uint32_t start = 0;
        uint32_t end = 0;
        if (!ipv4Number(&start, start_text, "start") || !ipv4Number(&end, end_text, "end") ||
            end < start) {
            return 0;
        }
        size = static_cast<uint64_t>(end) - start + 1;
        if (size > INT32_MAX) {
            return 0;
        }
        if (text_out != nullptr && index >= offset && index - offset < static_cast<int64_t>(size)) {
            const uint32_t a = start + static_cast<uint32_t>(index - offset);
            MOXOsapiUtility_snprintf(text_out, PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE,
                                     "%d.%d.%d.%d", static_cast<int>(a >> 24),
                                     static_cast<int>((a >> 16) & 0xFF),
                                     static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
        }
    } else {
        if (!isIpv6Text(start_text) || !isIpv6Text(end_text)) {
            PAVO_TransportLog_exception(
                kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                "Input start and end addresses strings must be in the ipv4 or ipv6 format");
            return 0;
        }
        char startPrefix[kRangeWorkMax + 1];
        char startSuffix[5];
        char endPrefix[kRangeWorkMax + 1];
        char endSuffix[5];
        if (!splitIpv6(startPrefix, startSuffix, start_text, "start") ||
            !splitIpv6(endPrefix, endSuffix, end_text, "end")) {
            return 0;
        }
        uint32_t start = 0;
        uint32_t end = 0;
        if (strcmp(startPrefix, endPrefix) != 0 || !hexValue(&start, startSuffix) ||
            !hexValue(&end, endSuffix) || start >= end) {
            return 0;
        }
        size = static_cast<uint64_t>(end) - start + 1;
        if (text_out != nullptr && index >= offset && index - offset < static_cast<int64_t>(size)) {
            MOXOsapiUtility_snprintf(text_out, PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE, "%s%04x",
                                     startPrefix,
                                     static_cast<unsigned int>(start + (index - offset)));
        }
    }
    *count_out = static_cast<int32_t>(size);
    return 1;
}

int PAVO_Transport_get_number_of_addresses_in_string(const char *text, int32_t *count_out) {
    if (count_out == nullptr) {
        return 0;
    }
    *count_out = 0;
    int64_t total = 0;
    const bool ok = walkList(
        text,
        [&](const char *) {
            ++total;
            return total > INT32_MAX ? 0 : 1;
        },
        [&](const char *start, const char *end) {
            int32_t size = 0;
            if (!PAVO_Transport_get_range_size(start, end, 0, -1, nullptr, &size)) {
                PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                                     &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                                     "address range size\n");
                return 0;
            }
            total += size;
            return total > INT32_MAX ? 0 : 1;
        });
    if (!ok) {
        return 0;
    }
    *count_out = static_cast<int32_t>(total);
    return 1;
}

int PAVO_Transport_get_address(const char *text, int32_t index, char *text_out) {
    if (text_out == nullptr || index < 0) {
        return 0;
    }
    int64_t before = 0;
    bool found = false;
    const bool ok = walkList(
        text,
        [&](const char *address) {
            if (before == index) {
                if (!copyOut(text_out, address)) {
                    return 0;
                }
                found = true;
                return 2;
            }
            ++before;
            return 1;
        },
        [&](const char *start, const char *end) {
            int32_t size = 0;
            if (!PAVO_Transport_get_range_size(start, end, static_cast<int32_t>(before), index,
                                               text_out, &size)) {
                PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                                     &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                                     "address range size\n");
                return 0;
            }
            if (index < before + size) {
                found = true;
                return 2;
            }
            before += size;
            return before > INT32_MAX ? 0 : 1;
        });
    return ok && found ? 1 : 0;
}

} // extern "C"
