/* Guarded log calls of the osapi module (private to the module). */
#ifndef OsapiLog_h
#define OsapiLog_h
#include "log/log_mask.h"
#include "osapi/osapi_log.h"

#define MOXOsapiLog_logAt(level, submodule, message, ...)                                          \
    MOXLog_logMessage(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask, level,       \
                      submodule, MODULE_OSAPI, message, ##__VA_ARGS__)
#define MOXOsapiLog_fatal(submodule, message, ...)                                                 \
    MOXOsapiLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define MOXOsapiLog_exception(submodule, message, ...)                                             \
    MOXOsapiLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define MOXOsapiLog_warn(submodule, message, ...)                                                  \
    MOXOsapiLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define MOXOsapiLog_local(submodule, message, ...)                                                 \
    MOXOsapiLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
#define MOXOsapiLog_paramString(level, submodule, format, ...)                                     \
    MOXLog_logParamString(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask, level,   \
                          submodule, MODULE_OSAPI, format, ##__VA_ARGS__)
#define MOXOsapiLog_messageParamString(level, submodule, message, format, ...)                     \
    MOXLog_logMessageParamString(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask,   \
                                 level, submodule, MODULE_OSAPI, message, format, ##__VA_ARGS__)

#endif
