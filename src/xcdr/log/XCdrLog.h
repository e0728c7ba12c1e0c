/* Guarded log calls of the xcdr module (private to the module). */
#ifndef XCdrLog_h
#define XCdrLog_h
#include "log/log_mask.h"
#include "xcdr/xcdr_log.h"

#define MOXXCdrLog_logAt(level, submodule, message, ...)                                           \
    MOXLog_logMessage(MOXXCdrLog_g_instrumentationMask, MOXXCdrLog_g_submoduleMask, level,         \
                      submodule, MODULE_XCDR, message, ##__VA_ARGS__)
#define MOXXCdrLog_fatal(submodule, message, ...)                                                  \
    MOXXCdrLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define MOXXCdrLog_exception(submodule, message, ...)                                              \
    MOXXCdrLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define MOXXCdrLog_warn(submodule, message, ...)                                                   \
    MOXXCdrLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define MOXXCdrLog_local(submodule, message, ...)                                                  \
    MOXXCdrLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
#define MOXXCdrLog_paramString(level, submodule, format, ...)                                      \
    MOXLog_logParamString(MOXXCdrLog_g_instrumentationMask, MOXXCdrLog_g_submoduleMask, level,     \
                          submodule, MODULE_XCDR, format, ##__VA_ARGS__)
#define MOXXCdrLog_messageParamString(level, submodule, message, format, ...)                      \
    MOXLog_logMessageParamString(MOXXCdrLog_g_instrumentationMask, MOXXCdrLog_g_submoduleMask,     \
                                 level, submodule, MODULE_XCDR, message, format, ##__VA_ARGS__)

#endif
