/* osapi/osapi_log.h: the osapi module's message templates and submodule bits.
 * The module's masks are MOXOsapiLog_g_instrumentationMask and
 * MOXOsapiLog_g_submoduleMask (log/log_mask.h). */
#ifndef osapi_log_h
#define osapi_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

#define MOX_OSAPI_SUBMODULE_MASK_UTILITY 0x0001
#define MOX_OSAPI_SUBMODULE_MASK_HEAP 0x0002
#define MOX_OSAPI_SUBMODULE_MASK_SOCKET 0x0004
#define MOX_OSAPI_SUBMODULE_MASK_SEMAPHORE 0x0008
#define MOX_OSAPI_SUBMODULE_MASK_THREAD 0x0010
#define MOX_OSAPI_SUBMODULE_MASK_PROCESS 0x0020
#define MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY 0x0040
#define MOX_OSAPI_SUBMODULE_MASK_THREAD_FACTORY 0x0080
#define MOX_OSAPI_SUBMODULE_MASK_LIBRARY 0x0100
#define MOX_OSAPI_SUBMODULE_MASK_RW_LOCK 0x1000
#define MOX_OSAPI_SUBMODULE_MASK_BASE64 0x2000

/* The module's own message templates (ids 0x0202xxxx); add them here, one
 * declaration each, and define them in log/OsapiLog.cpp. */

/* utility (0x020210xx) */
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_STRCAT_FAILURE_sds;

/* heap (0x020220xx) */
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d;
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d;
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_FREE_Xss;
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_REALLOC_Xss;
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_DOUBLE_FREE_Xs;
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_MALLOC_WRONG_ALIGNMENT_dd;

/* time and arithmetic (utility, 0x0202104x) */
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_FAILURE_GETHRTIME;
PAVO_EXPORT extern const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_NEGATIVE_NOW_xX;

PAVO_END_C_DECLS
#endif
