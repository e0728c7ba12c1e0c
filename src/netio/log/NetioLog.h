/* Guarded log calls of the network I/O module (private to the module). */
#ifndef NetioLog_h
#define NetioLog_h
#include "log/log_common.h"
#include "log/log_mask.h"
#include "netio/netio_log.h"

/* Gives the module's code log calls that need just a submodule, a message template and its
   arguments. Each level macro fixes one level bit and passes through MOXNetioLog_logAt, which adds
   the module's two masks and MODULE_NETIO, so the filtering is the same for all of them. The
   parameter-string forms take a printf-style format as well, and MOXNetioLog_print leaves the
   masks out. */
#define MOXNetioLog_logAt(level, submodule, message, ...)                                          \
    MOXLog_logMessage(MOXNetioLog_g_instrumentationMask, MOXNetioLog_g_submoduleMask, level,       \
                      submodule, MODULE_NETIO, message, ##__VA_ARGS__)
/* The ## before __VA_ARGS__ drops the comma in front of it when a template has no arguments, so a
   call with a submodule and a template alone still compiles. */
#define MOXNetioLog_fatal(submodule, message, ...)                                                 \
    MOXNetioLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define MOXNetioLog_exception(submodule, message, ...)                                             \
    MOXNetioLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define MOXNetioLog_warn(submodule, message, ...)                                                  \
    MOXNetioLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
/* The receiver uses this level for outcomes it can meet in normal running, such as a record
   removed by another thread. */
#define MOXNetioLog_local(submodule, message, ...)                                                 \
    MOXNetioLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
/* Needs a format string even when the text has no parameters. */
#define MOXNetioLog_messageParamString(level, submodule, message, format, ...)                     \
    MOXLog_logMessageParamString(MOXNetioLog_g_instrumentationMask, MOXNetioLog_g_submoduleMask,   \
                                 level, submodule, MODULE_NETIO, message, format, ##__VA_ARGS__)
/* A template with a free text: "FAILED TO GET | plugin WR". */
#define MOXNetioLog_exceptionTemplate(submodule, message, format, ...)                             \
    MOXNetioLog_messageParamString(MOX_LOG_BIT_EXCEPTION, submodule, message, format, ##__VA_ARGS__)
#define MOXNetioLog_paramString(level, submodule, format, ...)                                     \
    MOXLog_logParamString(MOXNetioLog_g_instrumentationMask, MOXNetioLog_g_submoduleMask, level,   \
                          submodule, MODULE_NETIO, format, ##__VA_ARGS__)

/* Bare lines of the print operations: no header, not filtered by the masks. */
#define MOXNetioLog_print(format, ...)                                                             \
    MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, format, ##__VA_ARGS__)

#endif
