// Locators: orders, text form, copying, encapsulations and pooled inline lists.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cdr/cdr_print.h"
#include "common/CommonSubmodule.h"
#include "common/NetioCommon.h"
#include "log/NetioLog.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_string.h"
#include "transport/transport_address.h"

namespace {

struct KindName {
    int32_t kind;
    const char *name;
};

// The text prefix follows the class id alone, whatever the configurator's
// compatibility kinds say.
constexpr KindName kKindNames[] = {
    {PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4"},
    {PAVO_TRANSPORT_CLASSID_UDPv6, "udpv6"},
    {PAVO_TRANSPORT_CLASSID_TCPV4_LAN, "tcpv4_lan"},
    {PAVO_TRANSPORT_CLASSID_TCPV4_WAN, "tcpv4_wan"},
    {PAVO_TRANSPORT_CLASSID_TLSV4_LAN, "tlsv4_lan"},
    {PAVO_TRANSPORT_CLASSID_TLSV4_WAN, "tlsv4_wan"},
    {PAVO_TRANSPORT_CLASSID_SHMEM, "shmem"},
    {PAVO_TRANSPORT_CLASSID_UDPv4_WAN, "udpv4_wan"},
};

const char *kindName(int32_t kind) {
    for (const KindName &k : kKindNames) {
        if (k.kind == kind) {
            return k.name;
        }
    }
    return nullptr;
}

template <class T> int order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

constexpr MOXNetioLocatorCompareOptions kDefaultOrder = {0, 0, 1, 1};
constexpr MOXNetioLocatorCompareOptions kWithEncapsulations = {1, 0, 1, 1};

MOXNetioLocatorInlineNode *addFailed() {
    MOXNetioLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "node");
    return nullptr;
}

} // namespace

namespace pavo::netio {

int compareAddressWords(const PAVO_Transport_Address_t &a, const PAVO_Transport_Address_t &b) {
    for (int i = 0; i < 4; ++i) {
        uint32_t wa = 0;
        uint32_t wb = 0;
        std::memcpy(&wa, a.network_ordered_value + 4 * i, sizeof wa);
        std::memcpy(&wb, b.network_ordered_value + 4 * i, sizeof wb);
        if (wa != wb) {
            return wa < wb ? -1 : 1;
        }
    }
    return 0;
}

char *copyHostName(const char *name) {
    const size_t length =
        std::min(std::strlen(name), size_t{MOX_NETIO_LOCATOR_HOST_NAME_LENGTH_MAX});
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, length)) {
        return nullptr;
    }
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return copy;
}

bool isMulticastForClass(int32_t kind, const PAVO_Transport_Address_t &address) {
    const unsigned char *a = address.network_ordered_value;
    if (kind != PAVO_TRANSPORT_CLASSID_UDPv6) {
        bool zeroPrefix = true;
        for (int i = 0; i < 12 && zeroPrefix; ++i) {
            zeroPrefix = a[i] == 0;
        }
        if (zeroPrefix) {
            return (a[12] & 0xF0) == 0xE0;
        }
    }
    return a[0] == 0xFF;
}

} // namespace pavo::netio

extern "C" {

void MOXNetioLocator_initialize(struct MOXNetioLocator *locator) {
    *locator = MOXNetioLocator{};
    locator->kind = PAVO_TRANSPORT_CLASSID_INVALID;
}

void MOXNetioLocator_finalize(struct MOXNetioLocator *locator) {
    if (locator->hostName != nullptr) {
        MOXOsapiHeap_freeString(locator->hostName);
        locator->hostName = nullptr;
    }
}

int MOXNetioLocator_copy(struct MOXNetioLocator *destination,
                         const struct MOXNetioLocator *source) {
    if (destination == source) {
        return 1;
    }
    MOXNetioLocator_finalize(destination);
    *destination = *source;
    destination->hostName = nullptr;
    if (source->hostName == nullptr) {
        return 1;
    }
    destination->hostName = pavo::netio::copyHostName(source->hostName);
    if (destination->hostName == nullptr) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "hostname: %s",
                                      source->hostName);
        return 0;
    }
    return 1;
}

int MOXNetioLocator_compareWithCompareOptions(const struct MOXNetioLocator *a,
                                              const struct MOXNetioLocator *b,
                                              const struct MOXNetioLocatorCompareOptions *options) {
    if (options->compareHostName) {
        if ((a->hostName == nullptr) != (b->hostName == nullptr)) {
            return a->hostName == nullptr ? -1 : 1;
        }
        if (a->hostName != nullptr) {
            const int byName = REDAString_compare(a->hostName, b->hostName);
            if (byName != 0) {
                return byName;
            }
        }
    }
    if (const int byKind = order(a->kind, b->kind); byKind != 0) {
        return byKind;
    }
    if (options->compareAddress) {
        if (const int byAddress = pavo::netio::compareAddressWords(a->address, b->address);
            byAddress != 0) {
            return byAddress;
        }
    }
    if (options->comparePort) {
        if (const int byPort = order(a->port, b->port); byPort != 0) {
            return byPort;
        }
    }
    if (!options->compareEncapsulations) {
        return 0;
    }
    if (const int byCount = order(a->encapsulationCount, b->encapsulationCount); byCount != 0) {
        return byCount;
    }
    const uint32_t count =
        std::min(a->encapsulationCount, uint32_t{MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX});
    for (uint32_t i = 0; i < count; ++i) {
        if (const int byId = order(a->encapsulations[i], b->encapsulations[i]); byId != 0) {
            return byId;
        }
    }
    return 0;
}

int MOXNetioLocator_compare(const void *a, const void *b) {
    return MOXNetioLocator_compareWithCompareOptions(static_cast<const MOXNetioLocator *>(a),
                                                     static_cast<const MOXNetioLocator *>(b),
                                                     &kDefaultOrder);
}

int MOXNetioLocator_compareWithEncapsulationODT(const void *a, const void *b) {
    return MOXNetioLocator_compareWithCompareOptions(static_cast<const MOXNetioLocator *>(a),
                                                     static_cast<const MOXNetioLocator *>(b),
                                                     &kWithEncapsulations);
}

int MOXNetioLocator_isContainedInArray(const struct MOXNetioLocator *locator, int count,
                                       const struct MOXNetioLocator *array) {
    for (int i = 0; i < count; ++i) {
        if (MOXNetioLocator_compare(locator, &array[i]) == 0) {
            return 1;
        }
    }
    return 0;
}

int MOXNetioLocator_toString(const struct MOXNetioLocator *locator, const char *aliasText,
                             char *buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    // Every part is measured before a byte goes into the caller's buffer.
    char prefix[MOX_NETIO_ALIAS_TEXT_BUFFER_SIZE];
    const char *name = kindName(locator->kind);
    int prefixLength = 0;
    if (name == nullptr && aliasText != nullptr && aliasText[0] != '\0') {
        prefixLength = std::snprintf(prefix, sizeof prefix, "%s://", aliasText);
    } else if (name != nullptr) {
        prefixLength = std::snprintf(prefix, sizeof prefix, "%s://", name);
    } else {
        prefixLength = std::snprintf(prefix, sizeof prefix, "%d://", locator->kind);
    }
    if (prefixLength < 0 || static_cast<size_t>(prefixLength) >= sizeof prefix) {
        return 0;
    }
    char address[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE + 8];
    if (!PAVO_Transport_Address_to_string_with_class_id(&locator->address, address, sizeof address,
                                                        locator->kind)) {
        return 0;
    }
    const int addressLength = static_cast<int>(std::strlen(address));
    const int textLength = prefixLength + addressLength;
    if (textLength >= size) {
        return 0;
    }
    std::memcpy(buffer, prefix, static_cast<size_t>(prefixLength));
    std::memcpy(buffer + prefixLength, address, static_cast<size_t>(addressLength) + 1);
    const int room = size - textLength;
    if (room <= 6) {
        return 0;
    }
    char port[16];
    const int portLength = std::snprintf(port, sizeof port, ":%d", static_cast<int>(locator->port));
    if (portLength < 0 || portLength >= room) {
        return 0;
    }
    std::memcpy(buffer + textLength, port, static_cast<size_t>(portLength) + 1);
    return 1;
}

void MOXNetioLocator_print(const struct MOXNetioLocator *locator, const char *name, int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s: ", name);
    }
    char text[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
    if (MOXNetioLocator_toString(locator, nullptr, text, sizeof text)) {
        MOXNetioLog_print("%s\n", text);
    }
    if (locator->encapsulationCount != 0) {
        const uint32_t count = std::min(locator->encapsulationCount,
                                        uint32_t{MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX});
        MOXCdrType_printArray(locator->encapsulations, count, sizeof(uint16_t),
                              MOXCdrType_printUnsignedShort, "encapsulation", indent);
    }
}

void MOXNetioLocator_printODT(const void *locator, const char *name, int indent) {
    MOXNetioLocator_print(static_cast<const MOXNetioLocator *>(locator), name, indent);
}

void MOXNetioLocator_addEncapsulations(struct MOXNetioLocator *locator, int count,
                                       const uint16_t *encapsulations, int *overflow) {
    if (overflow != nullptr) {
        *overflow = 0;
    }
    for (int i = 0; i < count; ++i) {
        const uint16_t id = encapsulations[i];
        bool present = false;
        for (uint32_t k = 0; k < locator->encapsulationCount && !present; ++k) {
            present = locator->encapsulations[k] == id;
        }
        if (present) {
            continue;
        }
        if (locator->encapsulationCount < MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX) {
            locator->encapsulations[locator->encapsulationCount++] = id;
        } else if (overflow != nullptr) {
            *overflow = 1;
        }
    }
}

struct MOXNetioLocatorInlineNode *
MOXNetioLocatorInlineNode_initializeNodeFromPoolEA(struct REDAFastBufferPool *pool,
                                                   const struct MOXNetioLocator *locator) {
    auto *node = static_cast<MOXNetioLocatorInlineNode *>(
        REDAFastBufferPool_getBufferWithSize(pool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
    if (node == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned>(sizeof(MOXNetioLocatorInlineNode)));
        return nullptr;
    }
    // Pool buffers come back with their old contents: nothing is freed from them.
    node->parent = REDAInlineListNode{};
    MOXNetioLocator_initialize(&node->locator);
    if (!MOXNetioLocator_copy(&node->locator, locator)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned>(sizeof(MOXNetioLocator)));
        REDAFastBufferPool_returnBuffer(pool, node);
        return nullptr;
    }
    return node;
}

struct MOXNetioLocatorInlineNode *
MOXNetioLocatorInlineList_addToFrontEA(struct MOXNetioLocatorInlineList *list,
                                       struct REDAFastBufferPool *pool,
                                       const struct MOXNetioLocator *locator) {
    MOXNetioLocatorInlineNode *node =
        MOXNetioLocatorInlineNode_initializeNodeFromPoolEA(pool, locator);
    if (node == nullptr) {
        return addFailed();
    }
    REDAInlineList_addNodeToFrontEA(&list->parent, &node->parent);
    return node;
}

struct MOXNetioLocatorInlineNode *
MOXNetioLocatorInlineList_addNodeToBackEA(struct MOXNetioLocatorInlineList *list,
                                          struct REDAFastBufferPool *pool,
                                          const struct MOXNetioLocator *locator) {
    MOXNetioLocatorInlineNode *node =
        MOXNetioLocatorInlineNode_initializeNodeFromPoolEA(pool, locator);
    if (node == nullptr) {
        return addFailed();
    }
    REDAInlineList_addNodeToBackEA(&list->parent, &node->parent);
    return node;
}

struct MOXNetioLocatorInlineNode *MOXNetioLocatorInlineList_addNodeBeforeEA(
    struct MOXNetioLocatorInlineList *list, struct REDAFastBufferPool *pool,
    const struct MOXNetioLocator *locator, struct MOXNetioLocatorInlineNode *existing) {
    MOXNetioLocatorInlineNode *node =
        MOXNetioLocatorInlineNode_initializeNodeFromPoolEA(pool, locator);
    if (node == nullptr) {
        return addFailed();
    }
    REDAInlineList_addNodeBeforeEA(&list->parent, &node->parent, &existing->parent);
    return node;
}

struct MOXNetioLocatorInlineNode *
MOXNetioLocatorInlineList_findEA(struct MOXNetioLocatorInlineList *list,
                                 const struct MOXNetioLocator *locator) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->parent); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *node = reinterpret_cast<MOXNetioLocatorInlineNode *>(n);
        if (MOXNetioLocator_compare(&node->locator, locator) == 0) {
            return node;
        }
    }
    return nullptr;
}

void MOXNetioLocatorInlineList_removeNodeEA(struct MOXNetioLocatorInlineList *list,
                                            struct MOXNetioLocatorInlineNode *node,
                                            struct REDAFastBufferPool *pool) {
    (void)list;
    if (node->parent.list != nullptr) {
        REDAInlineList_removeNodeEA(node->parent.list, &node->parent);
    }
    MOXNetioLocator_finalize(&node->locator);
    REDAFastBufferPool_returnBuffer(pool, node);
}

int MOXNetioLocatorInlineList_removeEA(struct MOXNetioLocatorInlineList *list,
                                       struct REDAFastBufferPool *pool,
                                       const struct MOXNetioLocator *locator) {
    MOXNetioLocatorInlineNode *node = MOXNetioLocatorInlineList_findEA(list, locator);
    if (node == nullptr) {
        return 0;
    }
    MOXNetioLocatorInlineList_removeNodeEA(list, node, pool);
    return 1;
}

void MOXNetioLocatorInlineList_finalizeEA(struct MOXNetioLocatorInlineList *list,
                                          struct REDAFastBufferPool *pool) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&list->parent)) {
        MOXNetioLocatorInlineList_removeNodeEA(
            list, reinterpret_cast<MOXNetioLocatorInlineNode *>(n), pool);
    }
}

} // extern "C"
