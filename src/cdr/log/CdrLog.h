/* Guarded log calls of the cdr module (private to the module). */
#ifndef CdrLog_h
#define CdrLog_h
#include "cdr/cdr_log.h"
#include "log/log_mask.h"

/* Routes the module's logging into the shared log library, adding the module's two masks and
   MODULE_CDR so that a call site names only its submodule, message and arguments. The four level
   macros fix the level and go through this one. The ## before __VA_ARGS__ drops the comma left
   over when a message takes no arguments. */
#define MOXCdrLog_logAt(level, submodule, message, ...)                                            \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask, level,           \
                      submodule, MODULE_CDR, message, ##__VA_ARGS__)
#define MOXCdrLog_fatal(submodule, message, ...)                                                   \
    MOXCdrLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define MOXCdrLog_exception(submodule, message, ...)                                               \
    MOXCdrLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define MOXCdrLog_warn(submodule, message, ...)                                                    \
    MOXCdrLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define MOXCdrLog_local(submodule, message, ...)                                                   \
    MOXCdrLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
/* Takes a format string in place of a message template, and the level comes from the caller. */
#define MOXCdrLog_paramString(level, submodule, format, ...)                                       \
    MOXLog_logParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask, level,       \
                          submodule, MODULE_CDR, format, ##__VA_ARGS__)
/* Takes both a message template and a separate format, whose arguments come last. */
#define MOXCdrLog_messageParamString(level, submodule, message, format, ...)                       \
    MOXLog_logMessageParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,       \
                                 level, submodule, MODULE_CDR, message, format, ##__VA_ARGS__)

#endif
