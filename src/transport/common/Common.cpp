// The common transport property, class ids, plugin ordering and printing.
#include <cstring>

#include "common/CommonSubmodule.h"
#include "log/TransportLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "reda/reda_string.h"
#include "transport/transport_plugin.h"

namespace {

struct ClassIdName {
    const char *name;
    PAVO_Transport_ClassId_t value;
};

constexpr ClassIdName kClassIds[] = {
    {"PAVO_TRANSPORT_CLASSID_INVALID", PAVO_TRANSPORT_CLASSID_INVALID},
    {"PAVO_TRANSPORT_CLASSID_ANY", PAVO_TRANSPORT_CLASSID_ANY},
    {"PAVO_TRANSPORT_CLASSID_UDPv4", PAVO_TRANSPORT_CLASSID_UDPv4},
    {"PAVO_TRANSPORT_CLASSID_UDPv4_WAN", PAVO_TRANSPORT_CLASSID_UDPv4_WAN},
    {"PAVO_TRANSPORT_CLASSID_SHMEM", PAVO_TRANSPORT_CLASSID_SHMEM},
    {"PAVO_TRANSPORT_CLASSID_SHMEM_510", PAVO_TRANSPORT_CLASSID_SHMEM_510},
    {"PAVO_TRANSPORT_CLASSID_INTRA", PAVO_TRANSPORT_CLASSID_INTRA},
    {"PAVO_TRANSPORT_CLASSID_UDPv6", PAVO_TRANSPORT_CLASSID_UDPv6},
    {"PAVO_TRANSPORT_CLASSID_UDPv6_510", PAVO_TRANSPORT_CLASSID_UDPv6_510},
    {"PAVO_TRANSPORT_CLASSID_TCPV4_WAN", PAVO_TRANSPORT_CLASSID_TCPV4_WAN},
    {"PAVO_TRANSPORT_CLASSID_TCPV4_LAN", PAVO_TRANSPORT_CLASSID_TCPV4_LAN},
    {"PAVO_TRANSPORT_CLASSID_TLSV4_LAN", PAVO_TRANSPORT_CLASSID_TLSV4_LAN},
    {"PAVO_TRANSPORT_CLASSID_TLSV4_WAN", PAVO_TRANSPORT_CLASSID_TLSV4_WAN},
    {"PAVO_TRANSPORT_CLASSID_PCIE", PAVO_TRANSPORT_CLASSID_PCIE},
    {"PAVO_TRANSPORT_CLASSID_ITP", PAVO_TRANSPORT_CLASSID_ITP},
};

constexpr const char *kCommonProperties[] = {"parent.classid",
                                             "parent.address_bit_count",
                                             "parent.properties_bitmap",
                                             "parent.gather_send_buffer_count_max",
                                             "parent.message_size_max",
                                             "parent.allow_interfaces",
                                             "parent.allow_interfaces_list",
                                             "parent.deny_interfaces",
                                             "parent.deny_interfaces_list",
                                             "parent.domain_participant_ptr",
                                             "parent.allow_multicast_interfaces",
                                             "parent.allow_multicast_interfaces_list",
                                             "parent.deny_multicast_interfaces",
                                             "parent.deny_multicast_interfaces_list",
                                             "library",
                                             "create_function",
                                             "create_function_ptr",
                                             "aliases",
                                             "network_address",
                                             "prefix",
                                             "thread_name_prefix",
                                             ""};

// Gives *list its own array of duplicated texts, stopping at the first NULL
// text of the source. On failure what was copied stays for finalize.
bool copyInterfaceList(char ***list, int32_t *length, char **source, int32_t sourceLength) {
    *list = nullptr;
    if (source == nullptr || sourceLength <= 0) {
        *length = 0;
        return true;
    }
    if (!MOXOsapiHeap_allocateArray(list, sourceLength, char *)) {
        *length = 0;
        return false;
    }
    for (int32_t i = 0; i < sourceLength; ++i) {
        if (source[i] == nullptr) {
            break;
        }
        (*list)[i] = PAVO_Transport_String_dup(source[i]);
        if ((*list)[i] == nullptr) {
            return false;
        }
    }
    return true;
}

int comparePointers(const void *left, const void *right) {
    const auto l = reinterpret_cast<uintptr_t>(left);
    const auto r = reinterpret_cast<uintptr_t>(right);
    return l < r ? -1 : (l > r ? 1 : 0);
}

// Both null 0, left null -1, right null 1; 2 when neither is null.
int compareNullness(const void *left, const void *right) {
    if (left == nullptr) {
        return right == nullptr ? 0 : -1;
    }
    return right == nullptr ? 1 : 2;
}

} // namespace

extern "C" {

const PAVO_Transport_Address_t PAVO_TRANSPORT_ADDRESS_INVALID = {{0}};

int PAVO_Transport_Address_is_multicast(const PAVO_Transport_Address_t *address) {
    if (address == nullptr) {
        return 0;
    }
    const unsigned char *b = address->network_ordered_value;
    if (b[0] == 0xFF) {
        return 1;
    }
    // The first twelve bytes zero (an IPv4 address), read as two words:
    // every send asks it.
    uint64_t head = 0;
    uint32_t middle = 0;
    std::memcpy(&head, b, sizeof head);
    std::memcpy(&middle, b + sizeof head, sizeof middle);
    if (head != 0 || middle != 0) {
        return 0;
    }
    return (b[12] & 0xF0) == 0xE0 ? 1 : 0;
}

int PAVO_Transport_Property_verify(const PAVO_Transport_Property_t *property) {
    static const char *const kMethod = "PAVO_Transport_Property_verify";
    if (property == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                    "property == NULL");
        return 0;
    }
    int ok = 1;
    if (property->classid == PAVO_TRANSPORT_CLASSID_INVALID) {
        PAVO_TransportLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "invalid classid");
        ok = 0;
    }
    if (property->gather_send_buffer_count_max < PAVO_TRANSPORT_GATHER_SEND_BUFFER_COUNT_MIN) {
        PAVO_TransportLog_paramString(
            MOX_LOG_BIT_WARN, kSubmodule, "%s: gather_send_buffer_count_max %d < min %d\n", kMethod,
            property->gather_send_buffer_count_max, PAVO_TRANSPORT_GATHER_SEND_BUFFER_COUNT_MIN);
        ok = 0;
    }
    if (property->address_bit_count < -128 || property->address_bit_count > 128) {
        PAVO_TransportLog_warn(kSubmodule, &MOX_LOG_INVALID_s, "address_bit_count");
        ok = 0;
    }
    if (property->max_interface_count == 0 || property->max_interface_count < -1) {
        PAVO_TransportLog_paramString(
            MOX_LOG_BIT_EXCEPTION, kSubmodule,
            "%s: max_interface_count value (%d) out of range. max_interface_count must be "
            "greather than 0 or unlimited (-1)\n",
            kMethod, property->max_interface_count);
        return 0;
    }
    if (property->max_interface_count > 0 && property->allow_interfaces_list_length == 0) {
        PAVO_TransportLog_exception(
            kSubmodule, &MOX_LOG_INCONSISTENT_PROPERTY_s,
            "max_interface_count cannot be set to a value other than unlimited (-1) without also "
            "defining the transport property allow_interfaces_list. Allowing a finite "
            "max_interface_count without specifying the allow_interfaces_list could lead to "
            "undefined behavior and potential communication issues, since the order in which the "
            "interfaces is reported by the OS is platform-specific.");
        return 0;
    }
    return ok;
}

char *PAVO_Transport_String_dup(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = strlen(text);
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, length)) {
        return nullptr;
    }
    memcpy(copy, text, length + 1);
    return copy;
}

int PAVO_Transport_Property_copy(PAVO_Transport_Property_t *to,
                                 const PAVO_Transport_Property_t *from) {
    if (to == nullptr || from == nullptr || to == from) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                                    "to == NULL || from == NULL || to == from");
        return 0;
    }
    *to = *from;
    to->thread_name_prefix = nullptr;
    const bool ok =
        copyInterfaceList(&to->allow_interfaces_list, &to->allow_interfaces_list_length,
                          from->allow_interfaces_list, from->allow_interfaces_list_length) &&
        copyInterfaceList(&to->deny_interfaces_list, &to->deny_interfaces_list_length,
                          from->deny_interfaces_list, from->deny_interfaces_list_length) &&
        copyInterfaceList(
            &to->allow_multicast_interfaces_list, &to->allow_multicast_interfaces_list_length,
            from->allow_multicast_interfaces_list, from->allow_multicast_interfaces_list_length) &&
        copyInterfaceList(
            &to->deny_multicast_interfaces_list, &to->deny_multicast_interfaces_list_length,
            from->deny_multicast_interfaces_list, from->deny_multicast_interfaces_list_length) &&
        (from->thread_name_prefix == nullptr ||
         (to->thread_name_prefix = PAVO_Transport_String_dup(from->thread_name_prefix)) != nullptr);
    if (!ok) {
        // Lists not reached yet still point at the source's: never free those.
        if (to->deny_interfaces_list == from->deny_interfaces_list) {
            to->deny_interfaces_list = nullptr;
        }
        if (to->allow_multicast_interfaces_list == from->allow_multicast_interfaces_list) {
            to->allow_multicast_interfaces_list = nullptr;
        }
        if (to->deny_multicast_interfaces_list == from->deny_multicast_interfaces_list) {
            to->deny_multicast_interfaces_list = nullptr;
        }
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                    "copy property failed");
        return 0;
    }
    return 1;
}

void PAVO_Transport_Property_finalize_interface_list(char ***list, int32_t *length) {
    if (list == nullptr || length == nullptr) {
        return;
    }
    if (*list != nullptr) {
        for (int32_t i = 0; i < *length; ++i) {
            MOXOsapiHeap_freeString((*list)[i]);
        }
        MOXOsapiHeap_freeArray(*list);
        *list = nullptr;
    }
    *length = 0;
}

void PAVO_Transport_Property_finalize(PAVO_Transport_Property_t *property) {
    if (property == nullptr) {
        return;
    }
    PAVO_Transport_Property_finalize_interface_list(&property->allow_interfaces_list,
                                                    &property->allow_interfaces_list_length);
    PAVO_Transport_Property_finalize_interface_list(&property->deny_interfaces_list,
                                                    &property->deny_interfaces_list_length);
    PAVO_Transport_Property_finalize_interface_list(
        &property->allow_multicast_interfaces_list,
        &property->allow_multicast_interfaces_list_length);
    PAVO_Transport_Property_finalize_interface_list(
        &property->deny_multicast_interfaces_list,
        &property->deny_multicast_interfaces_list_length);
    MOXOsapiHeap_freeString(property->thread_name_prefix);
    property->thread_name_prefix = nullptr;
    property->domain_participant_ptr = nullptr;
}

const char *const *PAVO_Transport_Property_get_common_properties(void) {
    return kCommonProperties;
}

int PAVO_Transport_parse_transport_class_id(const char *text,
                                            PAVO_Transport_ClassId_t *classid_out) {
    if (text == nullptr || classid_out == nullptr) {
        return 0;
    }
    for (const ClassIdName &entry : kClassIds) {
        if (strcmp(entry.name, text) == 0) {
            *classid_out = entry.value;
            return 1;
        }
    }
    int32_t value = 0;
    if (!MOXOsapiUtility_strtol(text, &value)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_PARSER_FAILURE_ss, "parent.classid", text);
        return 0;
    }
    *classid_out = value;
    return 1;
}

int PAVO_Transport_Plugin_compare(const void *left, const void *right) {
    int n = compareNullness(left, right);
    if (n != 2) {
        return n;
    }
    const auto *l = *static_cast<const PAVO_Transport_Plugin *const *>(left);
    const auto *r = *static_cast<const PAVO_Transport_Plugin *const *>(right);
    n = compareNullness(l, r);
    if (n != 2) {
        return n;
    }
    n = compareNullness(l->property, r->property);
    if (n != 2) {
        return n;
    }
    if (l->property->classid != r->property->classid) {
        // Wrapping difference of the two 32-bit ids.
        return static_cast<int32_t>(static_cast<uint32_t>(l->property->classid) -
                                    static_cast<uint32_t>(r->property->classid));
    }
    return comparePointers(l, r);
}

void PAVO_Transport_Plugin_print(const PAVO_Transport_Plugin *plugin, const char *name,
                                 int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        PAVO_TransportLog_print("%s: \n", name);
    } else {
        PAVO_TransportLog_print("\n");
    }
    if (plugin == nullptr || plugin->property == nullptr) {
        return;
    }
    REDAString_printIndent(indent + 1);
    PAVO_TransportLog_print("transport classid: %d\n", plugin->property->classid);
}

} // extern "C"
