// Locator information and the key of the sender's and receiver's tables.
#include "common/NetioCommon.h"
#include "log/NetioLog.h"
#include "netio/netio_locatorInfo.h"
#include "reda/reda_string.h"

namespace {

int orderPriority(int32_t a, int32_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

extern "C" {

int MOXNetioLocatorInfo_compare(const struct MOXNetioLocatorInfo *a,
                                const struct MOXNetioLocatorInfo *b, int compareAddress) {
    const MOXNetioLocatorCompareOptions options = {0, 0, compareAddress != 0 ? 1 : 0, 1};
    if (const int c = MOXNetioLocator_compareWithCompareOptions(&a->locator, &b->locator, &options);
        c != 0) {
        return c;
    }
    if (const int c = orderPriority(a->transport_priority, b->transport_priority); c != 0) {
        return c;
    }
    return MOXNetioAliasList_compare(&a->aliasList, &b->aliasList);
}

void MOXNetioLocatorInfo_print(const struct MOXNetioLocatorInfo *info, const char *name,
                               int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s: ", name);
    }
    MOXNetioLocator_print(&info->locator, "locator", indent);
    if (info->transport_priority != 0) {
        REDAString_printIndent(indent + 1);
        MOXNetioLog_print("transport_priority: %d\n", info->transport_priority);
    }
    if (!pavo::netio::isEmpty(info->aliasList)) {
        REDAString_printIndent(indent + 1);
        MOXNetioLog_print("aliasList: %.*s\n", MOX_NETIO_ALIAS_LIST_LENGTH_MAX,
                          info->aliasList.value);
    }
}

int MOXNetioCommonTableRecordKey_compare(const void *left, const void *right) {
    const auto *a = static_cast<const MOXNetioCommonTableRecordKey *>(left);
    const auto *b = static_cast<const MOXNetioCommonTableRecordKey *>(right);
    if (const int c = MOXNetioLocatorInfo_compare(&a->locatorInfo, &b->locatorInfo, 0); c != 0) {
        return c;
    }
    const PAVO_Transport_Address_t &addressA = a->locatorInfo.locator.address;
    const PAVO_Transport_Address_t &addressB = b->locatorInfo.locator.address;
    if (const int byAddress = pavo::netio::compareAddressWords(addressA, addressB);
        byAddress != 0) {
        PAVO_Transport_Plugin *plugin = a->plugin != nullptr ? a->plugin : b->plugin;
        if (plugin == nullptr || plugin->are_addresses_equivalent == nullptr ||
            !plugin->are_addresses_equivalent(plugin, &addressA, &addressB)) {
            return byAddress;
        }
    }
    return REDAWeakReference_compare(&a->resourceWR, &b->resourceWR);
}

void MOXNetioCommonTableRecordKey_print(const void *value, const char *name, int indent) {
    const auto *key = static_cast<const MOXNetioCommonTableRecordKey *>(value);
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s:\n", name);
    } else {
        MOXNetioLog_print("\n");
    }
    MOXNetioLocatorInfo_print(&key->locatorInfo, "locatorInfo", indent + 1);
    REDAWeakReference_print(&key->resourceWR, "resourceWR", indent + 1);
}

} // extern "C"
