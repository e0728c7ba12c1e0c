// The WAN mapping tables: comm ports, local addresses, public addresses and
// pingable destinations. Callers hold the transport's mutex throughout.
#include <cstring>

#include "log/TransportLog.h"
#include "reda/skiplistSearch.hpp"
#include "transport/transport_udpWan.h"
#include "udp/UdpSubmodule.h"

namespace {

constexpr int kLearned = PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LEARNED;

template <typename T> int cmpUnsigned(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int cmpUuid(const PAVO_Transport_UDP_WAN_UUID &a, const PAVO_Transport_UDP_WAN_UUID &b) {
    return memcmp(a.value, b.value, PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
}

bool uuidIsZero(const PAVO_Transport_UDP_WAN_UUID *uuid) {
    return uuid == nullptr || cmpUuid(*uuid, PAVO_Transport_UDP_WAN_UUID_ZERO) == 0;
}

const PAVO_Transport_UDP_WAN_UUID &uuidOrZero(const PAVO_Transport_UDP_WAN_UUID *uuid) {
    return uuid != nullptr ? *uuid : PAVO_Transport_UDP_WAN_UUID_ZERO;
}

template <typename Record>
int initializeList(REDAManagedSkiplist *list, const char *typeName,
                   REDASkiplistCompareFunction compare) {
    REDAManagedSkiplistParams params{};
    params.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    params.poolProperty.growth.initial = 2;
    params.poolProperty.growth.maximal = REDA_FAST_BUFFER_POOL_UNLIMITED;
    params.poolProperty.growth.increment = REDA_FAST_BUFFER_POOL_UNLIMITED;
    params.threadSafe = 0;
    params.userDataPool = 1;
    params.expectedCount = 0;
    memset(list, 0, sizeof(*list));
    if (!REDAManagedSkiplist_initializeWithParams(list, typeName, static_cast<int>(sizeof(Record)),
                                                  4, compare, &params)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "managedList");
        return 0;
    }
    return 1;
}

using pavo::reda::skiplistFind;
using pavo::reda::skiplistLowerBound;

template <typename Record> Record *takeRecord(REDAManagedSkiplist *list) {
    void *buffer = REDAFastBufferPool_getBufferWithSize(list->userDataPool, -1);
    if (buffer != nullptr) {
        memset(buffer, 0, sizeof(Record));
    }
    return static_cast<Record *>(buffer);
}

// Inserts a record of a key known to be absent; the record goes back to the
// pool when it cannot be linked.
bool insertNew(REDAManagedSkiplist *list, void *record) {
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&list->list, &existed, record, 0, 0);
    if (node == nullptr || existed) {
        REDAFastBufferPool_returnBuffer(list->userDataPool, record);
        return false;
    }
    return true;
}

bool unlinkAndReturn(REDAManagedSkiplist *list, REDASkiplistNode *node) {
    void *record = node->userData;
    REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&list->list, record);
    if (removed == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "list node");
        return false;
    }
    REDASkiplist_deleteNode(&list->list, removed);
    REDAFastBufferPool_returnBuffer(list->userDataPool, record);
    return true;
}

using PublicInfo = PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo;
using PublicTable = PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable;
using LocalInfo = PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo;
using CommInfo = PAVO_Transport_UDP_WAN_CommPortsMappingInfo;
using Destination = PAVO_Transport_UDPv4_WAN_PingeableDestination;

bool samePair(const PublicInfo *a, uint32_t rtpsPort, const PAVO_Transport_UDP_WAN_UUID &uuid) {
    return a->rtps_port == rtpsPort && cmpUuid(a->uuid, uuid) == 0;
}

void logPublic(const PublicInfo *record, const char *prefix, int level) {
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_log(record, prefix, level);
}

void removedPublic(PublicTable *table, const PublicInfo *record) {
    if (record->kind == kLearned && table->learned_count > 0) {
        --table->learned_count;
    }
}

} // namespace

extern "C" {

int PAVO_Transport_UDP_WAN_CommPortsMappingInfo_compare(const void *record, const void *key) {
    return cmpUnsigned(static_cast<const CommInfo *>(record)->rtps_port,
                       static_cast<const CommInfo *>(key)->rtps_port);
}

int PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_compare(const void *record, const void *key) {
    const auto *a = static_cast<const LocalInfo *>(record);
    const auto *b = static_cast<const LocalInfo *>(key);
    int c = cmpUuid(a->uuid, b->uuid);
    return c != 0 ? c : cmpUnsigned(a->rtps_port, b->rtps_port);
}

int PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_compare(const void *record, const void *key) {
    const auto *a = static_cast<const PublicInfo *>(record);
    const auto *b = static_cast<const PublicInfo *>(key);
    int c = cmpUnsigned(a->rtps_port, b->rtps_port);
    if (c == 0) {
        c = cmpUuid(a->uuid, b->uuid);
    }
    return c != 0 ? c : cmpUnsigned(a->kind, b->kind);
}

int PAVO_Transport_UDPv4_WAN_PingeableDestination_compare(const void *record, const void *key) {
    const auto *a = static_cast<const Destination *>(record);
    const auto *b = static_cast<const Destination *>(key);
    int c = cmpUnsigned(a->rtps_port, b->rtps_port);
    if (c == 0) {
        c = cmpUuid(a->uuid, b->uuid);
    }
    if (c == 0) {
        c = cmpUnsigned(a->address, b->address);
    }
    return c != 0 ? c : cmpUnsigned(a->port, b->port);
}

int PAVO_Transport_UDP_WAN_CommPortsMappingTable_initialize(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table) {
    return initializeList<CommInfo>(&table->list, "PAVO_Transport_UDP_WAN_CommPortsMappingInfo",
                                    PAVO_Transport_UDP_WAN_CommPortsMappingInfo_compare);
}

void PAVO_Transport_UDP_WAN_CommPortsMappingTable_finalize(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table) {
    REDAManagedSkiplist_finalize(&table->list);
}

int PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_initialize(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table) {
    return initializeList<LocalInfo>(&table->list,
                                     "PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo",
                                     PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_compare);
}

void PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_finalize(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table) {
    REDAManagedSkiplist_finalize(&table->list);
}

int PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_initialize(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table,
    PAVO_Transport_UDP_WAN_Listener *listener) {
    table->listener = listener;
    table->learned_count = 0;
    return initializeList<PublicInfo>(&table->list,
                                      "PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo",
                                      PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_compare);
}

void PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_finalize(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table) {
    REDAManagedSkiplist_finalize(&table->list);
    table->listener = nullptr;
    table->learned_count = 0;
}

int PAVO_Transport_UDPv4_WAN_PingeableDestinationList_initialize(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list) {
    if (!initializeList<Destination>(&list->list, "PAVO_Transport_UDPv4_WAN_PingeableDestination",
                                     PAVO_Transport_UDPv4_WAN_PingeableDestination_compare)) {
        return 0;
    }
    list->self = list;
    REDAManagedSkiplistIterator_initialize(&list->iterator, &list->list);
    return 1;
}

void PAVO_Transport_UDPv4_WAN_PingeableDestinationList_finalize(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list) {
    REDAManagedSkiplist_finalize(&list->list);
    REDAManagedSkiplistIterator_finalize(&list->iterator);
    list->self = nullptr;
}

/* ---- comm ports ---- */

int PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table, uint16_t *host_port_out,
    uint16_t *public_port_out, int *is_default_out, uint32_t rtps_port) {
    CommInfo key{rtps_port, 0, 0};
    REDASkiplistNode *node = skiplistFind(&table->list.list, &key);
    if (node == nullptr && rtps_port != 0) {
        key.rtps_port = 0;
        node = skiplistFind(&table->list.list, &key);
    }
    if (node == nullptr) {
        return 0;
    }
    const auto *info = static_cast<const CommInfo *>(node->userData);
    if (host_port_out != nullptr) {
        *host_port_out = info->host_port;
    }
    if (public_port_out != nullptr) {
        *public_port_out = info->public_port;
    }
    if (is_default_out != nullptr) {
        *is_default_out = info->rtps_port == 0 ? 1 : 0;
    }
    return 1;
}

int PAVO_Transport_UDP_WAN_CommPortsMappingTable_addMapping(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table, uint32_t rtps_port, uint16_t host_port,
    uint16_t public_port) {
    CommInfo key{rtps_port, 0, 0};
    if (skiplistFind(&table->list.list, &key) != nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                    "a mapping for the provided rtps port already exists");
        return 0;
    }
    auto *info = takeRecord<CommInfo>(&table->list);
    if (info == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "mapping info");
        return 0;
    }
    *info = CommInfo{rtps_port, host_port, public_port};
    if (!insertNew(&table->list, info)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                    "communication ports mapping");
        return 0;
    }
    return 1;
}

int PAVO_Transport_UDP_WAN_CommPortsMappingTable_removeMapping(
    PAVO_Transport_UDP_WAN_CommPortsMappingTable *table, uint32_t rtps_port) {
    CommInfo key{rtps_port, 0, 0};
    REDASkiplistNode *node = skiplistFind(&table->list.list, &key);
    return node == nullptr || unlinkAndReturn(&table->list, node) ? 1 : 0;
}

/* ---- local addresses ---- */

PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo *
PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid) {
    LocalInfo key{};
    key.uuid = uuidOrZero(uuid);
    key.rtps_port = rtps_port;
    REDASkiplist *list = &table->list.list;
    REDASkiplistNode *node = skiplistLowerBound(list, &key);
    if (node != nullptr && list->compare(node->userData, &key) == 0) {
        return static_cast<LocalInfo *>(node->userData);
    }
    if (rtps_port != 0) {
        key.rtps_port = 0;
        node = skiplistFind(list, &key);
    } else if (node != nullptr &&
               cmpUuid(static_cast<LocalInfo *>(node->userData)->uuid, key.uuid) != 0) {
        node = nullptr;
    }
    return node != nullptr ? static_cast<LocalInfo *>(node->userData) : nullptr;
}

int PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_addMapping(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, const PAVO_Transport_Address_t *address,
    uint32_t host_address, uint16_t host_port, uint16_t interface_word) {
    auto *info = takeRecord<LocalInfo>(&table->list);
    if (info == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "mapping info");
        return 0;
    }
    info->uuid = uuidOrZero(uuid);
    info->rtps_port = rtps_port;
    if (address != nullptr) {
        info->address = *address;
    }
    info->host_address = host_address;
    info->host_port = host_port;
    info->interface_word = interface_word;
    if (skiplistFind(&table->list.list, info) != nullptr) {
        REDAFastBufferPool_returnBuffer(table->list.userDataPool, info);
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                    "local address mapping: mapping already exists");
        return 0;
    }
    if (!insertNew(&table->list, info)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "local address mapping");
        return 0;
    }
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_log(info, "added      ", MOX_LOG_BIT_LOCAL);
    return 1;
}

int PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_removeMapping(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid) {
    LocalInfo key{};
    key.uuid = uuidOrZero(uuid);
    key.rtps_port = rtps_port;
    REDASkiplistNode *node = skiplistFind(&table->list.list, &key);
    if (node != nullptr) {
        PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_log(
            static_cast<LocalInfo *>(node->userData), "removed    ", MOX_LOG_BIT_LOCAL);
        unlinkAndReturn(&table->list, node);
    }
    return 1;
}

int PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_removeAllMappings(
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable *table) {
    REDASkiplist *list = &table->list.list;
    while (list->head != nullptr && list->head->forward[0] != nullptr) {
        REDASkiplistNode *node = list->head->forward[0];
        PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_log(
            static_cast<LocalInfo *>(node->userData), "removed    ", MOX_LOG_BIT_LOCAL);
        if (!unlinkAndReturn(&table->list, node)) {
            break;
        }
    }
    return 1;
}

void PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_print(
    const PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo *record, const char *prefix) {
    char text[PAVO_TRANSPORT_UDP_WAN_ADDRESS_STRING_SIZE];
    if (record == nullptr ||
        !PAVO_Transport_UDPv4_WAN_Address_toStringI(&record->address, text, sizeof(text))) {
        return;
    }
    const unsigned char *u = record->uuid.value;
    const uint32_t h = record->host_address;
    PAVO_TransportLog_print(
        "%su={%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X},P=%u,a={%s},h=%d.%d.%d.%d:%u\n",
        prefix != nullptr ? prefix : "", u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8],
        record->rtps_port, text, static_cast<int>((h >> 24) & 0xFF),
        static_cast<int>((h >> 16) & 0xFF), static_cast<int>((h >> 8) & 0xFF),
        static_cast<int>(h & 0xFF), static_cast<unsigned int>(record->host_port));
}

void PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_log(
    const PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo *record, const char *prefix, int level) {
    if (!MOXLog_isEnabled(PAVO_Transport_Log_g_instrumentationMask,
                          PAVO_Transport_Log_g_submoduleMask, static_cast<uint32_t>(level),
                          kSubmodule)) {
        return;
    }
    MOXLogParamString_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, level, MODULE_TRANSPORT,
                                      __FILE__, __LINE__, __func__, "%s",
                                      prefix != nullptr ? prefix : "");
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingInfo_print(record, nullptr);
}

/* ---- public addresses ---- */

PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *
PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getMapping(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid) {
    PublicInfo key{};
    key.rtps_port = rtps_port;
    key.uuid = uuidOrZero(uuid);
    key.kind = PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LOCAL;
    REDASkiplistNode *node = skiplistLowerBound(&table->list.list, &key);
    if (node == nullptr) {
        return nullptr;
    }
    auto *info = static_cast<PublicInfo *>(node->userData);
    return samePair(info, rtps_port, key.uuid) ? info : nullptr;
}

int PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_updateSendResource(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, struct REDASkiplistNode *node) {
    REDASkiplistNode *previous = node != nullptr ? node->backward : nullptr;
    if (previous == nullptr || previous == table->list.list.head) {
        return 1;
    }
    const auto *info = static_cast<const PublicInfo *>(node->userData);
    auto *reference = static_cast<PublicInfo *>(previous->userData);
    if (reference->kind != PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE ||
        !samePair(reference, info->rtps_port, info->uuid)) {
        return 1;
    }
    reference->public_address = info->public_address;
    reference->public_port = info->public_port;
    reference->flags = info->flags;
    logPublic(reference, "updated    ", MOX_LOG_BIT_LOCAL);
    return 1;
}

PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *
PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_assertMapping(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, int32_t kind, uint32_t public_address,
    uint16_t public_port, uint8_t flags) {
    REDASkiplist *list = &table->list.list;
    PublicInfo key{};
    key.rtps_port = rtps_port;
    key.uuid = uuidOrZero(uuid);
    key.kind = kind;
    key.public_address = public_address;
    key.public_port = public_port;
    key.flags = flags;

    REDASkiplistNode *node = skiplistFind(list, &key);
    PublicInfo *record = nullptr;
    if (node != nullptr) {
        record = static_cast<PublicInfo *>(node->userData);
        if (kind == PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE) {
            ++record->ref_count;
            logPublic(record, "refCount+  ", MOX_LOG_BIT_LOCAL);
            return record;
        }
        if (record->public_address == public_address && record->public_port == public_port &&
            record->flags == flags) {
            logPublic(record, "unchanged  ", MOX_LOG_BIT_PERIODIC);
            return record;
        }
        record->public_address = public_address;
        record->public_port = public_port;
        record->flags = flags;
        logPublic(record, "updated    ", MOX_LOG_BIT_LOCAL);
    } else {
        if (kind == kLearned) {
            // Learned entries come from unauthenticated pings: only for a
            // pair that send resources already address, and only so many.
            PublicInfo refKey = key;
            refKey.kind = PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE;
            if (skiplistFind(list, &refKey) == nullptr ||
                table->learned_count >= PAVO_TRANSPORT_UDP_WAN_LEARNED_MAPPING_MAX) {
                PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                            "public address mapping");
                return nullptr;
            }
        }
        record = takeRecord<PublicInfo>(&table->list);
        if (record == nullptr) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                                        "public address mapping record");
            return nullptr;
        }
        *record = key;
        int existed = 0;
        node = REDASkiplist_assertNodeEA(list, &existed, record, 0, 0);
        if (node == nullptr || existed) {
            REDAFastBufferPool_returnBuffer(table->list.userDataPool, record);
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                        "public address mapping");
            return nullptr;
        }
        record->ref_count = kind == PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE ? 1 : 0;
        if (kind == kLearned) {
            ++table->learned_count;
        }
        logPublic(record, "added      ", MOX_LOG_BIT_LOCAL);
        if (kind == PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE) {
            const PublicInfo *best = PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getMapping(
                table, rtps_port, &key.uuid);
            if (best != nullptr) {
                record->public_address = best->public_address;
                record->public_port = best->public_port;
                record->flags = best->flags;
                logPublic(record, "updated    ", MOX_LOG_BIT_LOCAL);
            }
            return record;
        }
    }

    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_updateSendResource(table, node);
    if (table->listener != nullptr && table->listener->notify != nullptr) {
        const PublicInfo *best = PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getMapping(
            table, rtps_port, &key.uuid);
        if (best != nullptr) {
            PAVO_Transport_Address_t address{};
            address.network_ordered_value[0] = best->flags;
            memcpy(&address.network_ordered_value[1], key.uuid.value,
                   PAVO_TRANSPORT_UDP_WAN_UUID_LENGTH);
            PAVO_Transport_UDPv4_WAN_Address_set_public_port(&address, best->public_port);
            PAVO_Transport_UDPv4_WAN_Address_set_public_address(&address, best->public_address);
            table->listener->notify(table->listener->data, &address, rtps_port);
        }
    }
    return record;
}

int PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_removeMapping(
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, int32_t kind) {
    REDASkiplist *list = &table->list.list;
    PublicInfo key{};
    key.rtps_port = rtps_port;
    key.uuid = uuidOrZero(uuid);
    key.kind = kind;
    REDASkiplistNode *node = skiplistLowerBound(list, &key);
    int32_t mode = kind;
    while (node != nullptr) {
        auto *record = static_cast<PublicInfo *>(node->userData);
        if (record->rtps_port != rtps_port) {
            return 1;
        }
        if (uuid != nullptr) {
            if (cmpUuid(record->uuid, *uuid) != 0) {
                return 1;
            }
            if (mode != 0 && record->kind != mode) {
                return 1;
            }
        }
        REDASkiplistNode *next = node->forward[0];
        if (mode == PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE) {
            if (record->ref_count > 0) {
                --record->ref_count;
            }
            if (record->ref_count > 0) {
                logPublic(record, "refCount-  ", MOX_LOG_BIT_LOCAL);
                return 1;
            }
            mode = 0;
        }
        logPublic(record, "removed    ", MOX_LOG_BIT_LOCAL);
        removedPublic(table, record);
        if (!unlinkAndReturn(&table->list, node)) {
            return 0;
        }
        if (mode >= PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LOCAL && next != nullptr) {
            PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_updateSendResource(table, next);
        }
        node = next;
    }
    return 1;
}

int PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getSize(
    const PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table) {
    return table->list.list.count;
}

void PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_print(
    const PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *record, const char *prefix) {
    const char *p = prefix != nullptr ? prefix : "";
    if (record == nullptr) {
        PAVO_TransportLog_print("%snot resolved\n", p);
        return;
    }
    char flags[PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_STRING_SIZE];
    PAVO_Transport_UDP_WAN_AddressFlag_toString(record->flags, flags);
    const unsigned char *u = record->uuid.value;
    const uint32_t a = record->public_address;
    PAVO_TransportLog_print(
        "%sP=%u,u={%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X},k=%d,p=%d.%d.%d.%d:%u,f=%s,r=%u\n",
        p, record->rtps_port, u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], record->kind,
        static_cast<int>((a >> 24) & 0xFF), static_cast<int>((a >> 16) & 0xFF),
        static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF),
        static_cast<unsigned int>(record->public_port), flags,
        static_cast<unsigned int>(record->ref_count));
}

void PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_log(
    const PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *record, const char *prefix,
    int level) {
    if (!MOXLog_isEnabled(PAVO_Transport_Log_g_instrumentationMask,
                          PAVO_Transport_Log_g_submoduleMask, static_cast<uint32_t>(level),
                          kSubmodule)) {
        return;
    }
    MOXLogParamString_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, level, MODULE_TRANSPORT,
                                      __FILE__, __LINE__, __func__, "%s",
                                      prefix != nullptr ? prefix : "");
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_print(record, nullptr);
}

/* ---- pingable destinations ---- */

PAVO_Transport_UDPv4_WAN_PingeableDestination *
PAVO_Transport_UDPv4_WAN_PingeableDestinationList_findDestination(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, uint32_t address, uint16_t port) {
    Destination key{};
    key.rtps_port = rtps_port;
    key.uuid = uuidOrZero(uuid);
    REDASkiplist *skiplist = &list->list.list;
    if (uuidIsZero(uuid)) {
        key.address = address;
        key.port = port;
        REDASkiplistNode *node = skiplistFind(skiplist, &key);
        return node != nullptr ? static_cast<Destination *>(node->userData) : nullptr;
    }
    REDASkiplistNode *node = skiplistLowerBound(skiplist, &key);
    if (node == nullptr) {
        return nullptr;
    }
    auto *found = static_cast<Destination *>(node->userData);
    return found->rtps_port == rtps_port && cmpUuid(found->uuid, key.uuid) == 0 ? found : nullptr;
}

PAVO_Transport_UDPv4_WAN_PingeableDestination *
PAVO_Transport_UDPv4_WAN_PingeableDestinationList_assertDestination(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list, int *changed_out, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, uint32_t address, uint16_t port, int32_t kind,
    int update_only) {
    int changed = 1;
    Destination *found = PAVO_Transport_UDPv4_WAN_PingeableDestinationList_findDestination(
        list, rtps_port, uuid, address, port);
    if (found == nullptr && update_only) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                                    "pingeable uuid destination");
        if (changed_out != nullptr) {
            *changed_out = changed;
        }
        return nullptr;
    }
    if (found != nullptr) {
        if (found->address == address || found->port == port) {
            changed = 0;
        }
        found->address = address;
        found->port = port;
        if (kind != 0) {
            found->kind = kind;
        }
        if (!update_only && found->ref_count < UINT16_MAX) {
            ++found->ref_count;
        }
    } else {
        found = takeRecord<Destination>(&list->list);
        if (found == nullptr) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "destination");
        } else {
            found->rtps_port = rtps_port;
            found->uuid = uuidOrZero(uuid);
            found->address = address;
            found->port = port;
            found->kind = kind;
            found->ref_count = 1;
            if (!insertNew(&list->list, found)) {
                PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                            "pingeable destination");
                found = nullptr;
            }
        }
    }
    if (changed_out != nullptr) {
        *changed_out = changed;
    }
    return found;
}

int PAVO_Transport_UDPv4_WAN_PingeableDestinationList_removeDestination(
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list, uint32_t rtps_port,
    const PAVO_Transport_UDP_WAN_UUID *uuid, uint32_t address, uint16_t port) {
    Destination *found = PAVO_Transport_UDPv4_WAN_PingeableDestinationList_findDestination(
        list, rtps_port, uuid, address, port);
    if (found == nullptr) {
        return 1;
    }
    if (found->ref_count > 0) {
        --found->ref_count;
    }
    if (found->ref_count > 0) {
        return 1;
    }
    REDASkiplistNode *node = skiplistFind(&list->list.list, found);
    if (node == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "list node");
        return 0;
    }
    if (list->iterator.list != nullptr && list->iterator.node == node &&
        !REDAManagedSkiplistIterator_prev(&list->iterator)) {
        REDAManagedSkiplistIterator_initialize(&list->iterator, &list->list);
    }
    return unlinkAndReturn(&list->list, node) ? 1 : 0;
}

} // extern "C"
