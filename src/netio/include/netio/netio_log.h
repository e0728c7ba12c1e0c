/* netio/netio_log.h: the network I/O module's submodule bits and message
 * templates. The module's masks are MOXNetioLog_g_instrumentationMask and
 * MOXNetioLog_g_submoduleMask (log/log_mask.h). */
#ifndef netio_log_h
#define netio_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits. */
#define MOX_NETIO_SUBMODULE_MASK_COMMON 0x0001
#define MOX_NETIO_SUBMODULE_MASK_CONFIGURATOR 0x0010
#define MOX_NETIO_SUBMODULE_MASK_SENDER 0x0020
#define MOX_NETIO_SUBMODULE_MASK_RECEIVER 0x0040

/* Level bit under which the sender and the receiver record the per-worker
 * statistics (netio/netio_stat.h). */
#define MOX_NETIO_LOG_BIT_STATISTICS 0x200

/* Locators, alias lists and destination lists. */
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_ALIASLIST_APPEND_TOO_LONG_ss;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_ADD_LOCATOR_WITH_NAME_ERROR_s;
/* The DNS tracker. */
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_DNS_TRACKER_DESTINATION_LIST_s;

/* The configurator. */
PAVO_EXPORT extern const struct MOXLogMessage
    MOX_NETIO_LOG_CONFIGURATOR_DUPLICATE_NETWORK_ADDRESS_ss;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_ADD_ROUTE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_REMOVE_ROUTE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_RESOLVE_HOSTNAME_PLUGIN_ss;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_EXCESS_TRANSPORTS_dd;

/* The network sender. */
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_SENDER_EXCESS_PLUGINS_sd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_SENDER_NO_TRANSPORT_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_SENDER_NO_TRANSPORT;

/* The network receiver. */
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_RECEIVER_PROCESS_TIMEOUT_fdds;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_LOG_RECEIVER_RECEIVED_sd;

PAVO_END_C_DECLS
#endif
