/* Guarded log calls of the clock module (private to the module). */
#ifndef ClockLog_h
#define ClockLog_h
#include "clock/clock_log.h"
#include "log/log_mask.h"

/* Wraps the logging macros so that a call passes the clock module's two masks and its module id,
   while the caller gives the level or picks a macro named after it, the submodule bit and the
   message. The level-named forms go through one base macro; the two parameter-string forms pass
   the masks themselves. */
#define MOXClockLog_logAt(level, submodule, message, ...)                                          \
    MOXLog_logMessage(MOXClockLog_g_instrumentationMask, MOXClockLog_g_submoduleMask, level,       \
                      submodule, MODULE_CLOCK, message, ##__VA_ARGS__)
/* A message without arguments still expands to a valid call, because ##__VA_ARGS__ removes the
   comma before an empty list, an extension that GCC and Clang support. */
#define MOXClockLog_fatal(submodule, message, ...)                                                 \
    MOXClockLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define MOXClockLog_exception(submodule, message, ...)                                             \
    MOXClockLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define MOXClockLog_warn(submodule, message, ...)                                                  \
    MOXClockLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define MOXClockLog_local(submodule, message, ...)                                                 \
    MOXClockLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
#define MOXClockLog_paramString(level, submodule, format, ...)                                     \
    MOXLog_logParamString(MOXClockLog_g_instrumentationMask, MOXClockLog_g_submoduleMask, level,   \
                          submodule, MODULE_CLOCK, format, ##__VA_ARGS__)
#define MOXClockLog_messageParamString(level, submodule, message, format, ...)                     \
    MOXLog_logMessageParamString(MOXClockLog_g_instrumentationMask, MOXClockLog_g_submoduleMask,   \
                                 level, submodule, MODULE_CLOCK, message, format, ##__VA_ARGS__)

#endif
