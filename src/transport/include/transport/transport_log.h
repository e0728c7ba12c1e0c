/* transport/transport_log.h: the transport module's submodule bits and message
 * templates. The module's masks are PAVO_Transport_Log_g_instrumentationMask and
 * PAVO_Transport_Log_g_submoduleMask (log/log_mask.h). */
#ifndef transport_log_h
#define transport_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits. */
#define PAVO_TRANSPORT_SUBMODULE_MASK_COMMON 0x0001
#define PAVO_TRANSPORT_SUBMODULE_MASK_SOCKETUTIL 0x0002
#define PAVO_TRANSPORT_SUBMODULE_MASK_UDP 0x0010
#define PAVO_TRANSPORT_SUBMODULE_MASK_INTRA 0x0020
#define PAVO_TRANSPORT_SUBMODULE_MASK_SHMEM 0x0040
#define PAVO_TRANSPORT_SUBMODULE_MASK_META 0x0080
#define PAVO_TRANSPORT_SUBMODULE_MASK_UDPV6 0x0100
#define PAVO_TRANSPORT_SUBMODULE_MASK_UDPV4 0x0200

/* Level bit under which per-worker transport statistics are recorded. */
#define PAVO_TRANSPORT_LOG_BIT_STATISTICS 0x200

/* The module's own message templates: one declaration each here, defined in
 * log/TransportLog.cpp. */

PAVO_END_C_DECLS
#endif
