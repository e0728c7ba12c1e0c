/* Guarded log calls of the event module (private to the module). */
#ifndef EventLog_h
#define EventLog_h
#include "event/event_log.h"
#include "log/log_mask.h"

#define MOXEventLog_logAt(level, submodule, message, ...)                                          \
    MOXLog_logMessage(MOXEventLog_g_instrumentationMask, MOXEventLog_g_submoduleMask, level,       \
                      submodule, MODULE_EVENT, message, ##__VA_ARGS__)
#define MOXEventLog_fatal(submodule, message, ...)                                                 \
    MOXEventLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define MOXEventLog_exception(submodule, message, ...)                                             \
    MOXEventLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define MOXEventLog_warn(submodule, message, ...)                                                  \
    MOXEventLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define MOXEventLog_local(submodule, message, ...)                                                 \
    MOXEventLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
#define MOXEventLog_paramString(level, submodule, format, ...)                                     \
    MOXLog_logParamString(MOXEventLog_g_instrumentationMask, MOXEventLog_g_submoduleMask, level,   \
                          submodule, MODULE_EVENT, format, ##__VA_ARGS__)

#define MOXEventLog_debug(submodule, message, ...)                                                 \
    MOXEventLog_logAt(MOX_LOG_BIT_PERIODIC, submodule, message, ##__VA_ARGS__)
#define MOXEventLog_isEnabled(level, submodule)                                                    \
    MOXLog_isEnabled(MOXEventLog_g_instrumentationMask, MOXEventLog_g_submoduleMask, level,        \
                     submodule)

#endif
