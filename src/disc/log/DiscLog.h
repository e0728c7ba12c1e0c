/* Guarded log calls of the discovery module (private to the module). */
#ifndef DiscLog_h
#define DiscLog_h
#include "cdr/cdr_log.h"
#include "disc/disc_log.h"
#include "log/log_common.h"
#include "log/log_mask.h"

#define DISCLog_logAt(level, message, ...)                                                         \
    MOXLog_logMessage(DISCLog_g_instrumentationMask, DISCLog_g_submoduleMask, level,               \
                      DISC_SUBMODULE_MASK_BUILTIN, MODULE_DISC, message, ##__VA_ARGS__)
#define DISCLog_exception(message, ...) DISCLog_logAt(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
#define DISCLog_warn(message, ...) DISCLog_logAt(MOX_LOG_BIT_WARN, message, ##__VA_ARGS__)
#define DISCLog_local(message, ...) DISCLog_logAt(MOX_LOG_BIT_LOCAL, message, ##__VA_ARGS__)
/* A template and a free text. */
#define DISCLog_paramString(level, message, format, ...)                                           \
    MOXLog_logMessageParamString(DISCLog_g_instrumentationMask, DISCLog_g_submoduleMask, level,    \
                                 DISC_SUBMODULE_MASK_BUILTIN, MODULE_DISC, message, format,        \
                                 ##__VA_ARGS__)

#endif
