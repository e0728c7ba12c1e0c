/* Guarded log calls of the endpoint communication module (private to the module). */
#ifndef CommendLog_h
#define CommendLog_h
#include "commend/commend_log.h"
#include "log/log_common.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"
#include "reda/reda_log.h"

/* The level macros below all expand to this one, which adds the module's two masks and its module
   number. Call it directly when the level is only known at run time, as receiveSubmessage does
   with missingReaderLevel. The ## before __VA_ARGS__ drops the preceding comma when a message
   takes no parameters. */
#define COMMENDLog_logAt(level, submodule, message, ...)                                           \
    MOXLog_logMessage(COMMENDLog_g_instrumentationMask, COMMENDLog_g_submoduleMask, level,         \
                      submodule, MODULE_COMMEND, message, ##__VA_ARGS__)
/* The submodule is handed on with the level and both masks, so a caller must pass its own for the
   filtering to apply to it. */
#define COMMENDLog_fatal(submodule, message, ...)                                                  \
    COMMENDLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define COMMENDLog_exception(submodule, message, ...)                                              \
    COMMENDLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define COMMENDLog_warn(submodule, message, ...)                                                   \
    COMMENDLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define COMMENDLog_local(submodule, message, ...)                                                  \
    COMMENDLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
/* Debug messages go out under the periodic bit, so it is that bit in the instrumentation mask that
   governs them. */
#define COMMENDLog_debug(submodule, message, ...)                                                  \
    COMMENDLog_logAt(MOX_LOG_BIT_PERIODIC, submodule, message, ##__VA_ARGS__)
/* A template with a free text: "NOT SUPPORTED | Fragment data not supported by this writer." */
#define COMMENDLog_template(level, submodule, message, format, ...)                                \
    MOXLog_logMessageParamString(COMMENDLog_g_instrumentationMask, COMMENDLog_g_submoduleMask,     \
                                 level, submodule, MODULE_COMMEND, message, format, ##__VA_ARGS__)
/* Tests the masks without logging anything. receiveStatOf uses it as a switch: the statistics bit
   decides whether receive times are taken at all. */
#define COMMENDLog_isEnabled(level, submodule)                                                     \
    MOXLog_isEnabled(COMMENDLog_g_instrumentationMask, COMMENDLog_g_submoduleMask, level, submodule)

/* Bare lines of the print operations: no header, not filtered by the masks. */
#define COMMENDLog_print(format, ...)                                                              \
    MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, format, ##__VA_ARGS__)

#endif
