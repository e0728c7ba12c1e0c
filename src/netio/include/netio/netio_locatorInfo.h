/* netio/netio_locatorInfo.h: a locator with the transport priority and the
 * aliases that restrict which installed transports may serve it, and the key
 * of the network sender's destination table and the receiver's entry-port
 * table. */
#ifndef netio_locatorInfo_h
#define netio_locatorInfo_h
#include "netio/netio_aliasList.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "reda/reda_weakReference.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXNetioLocatorInfo {
    struct MOXNetioLocator locator;
    int32_t transport_priority;
    struct MOXNetioAliasList aliasList;
};

struct MOXNetioCommonTableRecordKey {
    struct MOXNetioLocatorInfo locatorInfo;
    struct REDAWeakReference resourceWR; /* the send or receive resource record */
    PAVO_Transport_Plugin *plugin;       /* decides address equivalence; may be NULL */
};

/* Kind, the address when compareAddress is set, the port, then the priority
 * (signed) and the alias lists (bytewise). */
PAVO_EXPORT int MOXNetioLocatorInfo_compare(const struct MOXNetioLocatorInfo *a,
                                            const struct MOXNetioLocatorInfo *b,
                                            int compareAddress);
PAVO_EXPORT void MOXNetioLocatorInfo_print(const struct MOXNetioLocatorInfo *info, const char *name,
                                           int indent);
/* The locator information without the address; then the addresses, where two
 * addresses the serving plugin reports equivalent count as equal; then the
 * resource weak references. */
PAVO_EXPORT int MOXNetioCommonTableRecordKey_compare(const void *a, const void *b);
PAVO_EXPORT void MOXNetioCommonTableRecordKey_print(const void *key, const char *name, int indent);

PAVO_END_C_DECLS
#endif
