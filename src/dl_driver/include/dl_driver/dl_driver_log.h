/* dl_driver/dl_driver_log.h: the ODBC loader's submodule bit and message
 * templates. The module's masks are DLDRIVERLog_g_instrumentationMask and
 * DLDRIVERLog_g_submoduleMask (log/log_mask.h). */
#ifndef dl_driver_log_h
#define dl_driver_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

#define DLDRIVER_SUBMODULE_MASK_ODBC 0x2000

PAVO_EXPORT extern const struct MOXLogMessage DLDRIVER_LOG_FAILURE_LOAD_DRIVER_s;
PAVO_EXPORT extern const struct MOXLogMessage DLDRIVER_LOG_FAILURE_LOAD_DRIVER_SYMBOL_s;
PAVO_EXPORT extern const struct MOXLogMessage DLDRIVER_LOG_FAILURE_UNLOAD_DRIVER_s;

PAVO_END_C_DECLS
#endif
