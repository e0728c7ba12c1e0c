/* Guarded log calls of the presentation module (private to the module). */
#ifndef PresLog_h
#define PresLog_h
#include "log/log_common.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"

/* Routes the module's log calls through one macro that adds the module's two masks and
   MODULE_PRES, so a caller gives only a submodule, a message and its arguments. The level macros
   fix the level bit and forward to it; the template pair does the same for messages that also
   carry a formatted text. Arguments travel as ##__VA_ARGS__, which drops the comma when there are
   none, so a message without parameters compiles too. */
#define PRESLog_logAt(level, submodule, message, ...)                                              \
    MOXLog_logMessage(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask, level, submodule,    \
                      MODULE_PRES, message, ##__VA_ARGS__)
#define PRESLog_fatal(submodule, message, ...)                                                     \
    PRESLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define PRESLog_exception(submodule, message, ...)                                                 \
    PRESLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define PRESLog_warn(submodule, message, ...)                                                      \
    PRESLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define PRESLog_local(submodule, message, ...)                                                     \
    PRESLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
/* A template with a free text: "FAILED TO GET | workerStat". */
#define PRESLog_template(level, submodule, message, format, ...)                                   \
    MOXLog_logMessageParamString(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask, level,    \
                                 submodule, MODULE_PRES, message, format, ##__VA_ARGS__)
#define PRESLog_exceptionTemplate(submodule, message, format, ...)                                 \
    PRESLog_template(MOX_LOG_BIT_EXCEPTION, submodule, message, format, ##__VA_ARGS__)
/* Tests the same two masks that the log macros pass, so a caller can skip preparing costly
   arguments. */
#define PRESLog_isEnabled(level, submodule)                                                        \
    MOXLog_isEnabled(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask, level, submodule)

#endif
