/* Guarded log calls of the ODBC loader (private to the module). */
#ifndef DlDriverLog_h
#define DlDriverLog_h
#include "dl_driver/dl_driver_log.h"
#include "log/log_mask.h"

/* Both macros forward to MOXLog_logMessage with this module's two masks, its id and the ODBC
   submodule bit, and differ only in the level bit they pass. The ## before __VA_ARGS__ drops the
   preceding comma when a message takes no arguments. */
#define DLDRIVERLog_exception(message, ...)                                                        \
    MOXLog_logMessage(DLDRIVERLog_g_instrumentationMask, DLDRIVERLog_g_submoduleMask,              \
                      MOX_LOG_BIT_EXCEPTION, DLDRIVER_SUBMODULE_MASK_ODBC, MODULE_DL_DRIVER,       \
                      message, ##__VA_ARGS__)
#define DLDRIVERLog_warn(message, ...)                                                             \
    MOXLog_logMessage(DLDRIVERLog_g_instrumentationMask, DLDRIVERLog_g_submoduleMask,              \
                      MOX_LOG_BIT_WARN, DLDRIVER_SUBMODULE_MASK_ODBC, MODULE_DL_DRIVER, message,   \
                      ##__VA_ARGS__)

#endif
