/* Guarded log calls of the advlog module (private to the module). */
#ifndef AdvlogLog_h
#define AdvlogLog_h
#include "advlog/advlog_log.h"
#include "log/log_mask.h"

/* Adds the advlog module's two masks and its module number to a log call, so callers give only a
   submodule bit, a template and its arguments. The four level macros below expand to this one,
   each fixing the level. The ## drops the comma before an empty argument list, so a template
   without conversions also works. */
#define ADVLOGLog_logAt(level, submodule, message, ...)                                            \
    MOXLog_logMessage(ADVLOGLog_g_instrumentationMask, ADVLOGLog_g_submoduleMask, level,           \
                      submodule, MODULE_ADVLOG, message, ##__VA_ARGS__)
#define ADVLOGLog_fatal(submodule, message, ...)                                                   \
    ADVLOGLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define ADVLOGLog_exception(submodule, message, ...)                                               \
    ADVLOGLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define ADVLOGLog_warn(submodule, message, ...)                                                    \
    ADVLOGLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define ADVLOGLog_local(submodule, message, ...)                                                   \
    ADVLOGLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
/* Repeats the masks because it calls MOXLog_logParamString and cannot go through ADVLOGLog_logAt;
   the caller passes the level first. */
#define ADVLOGLog_paramString(level, submodule, format, ...)                                       \
    MOXLog_logParamString(ADVLOGLog_g_instrumentationMask, ADVLOGLog_g_submoduleMask, level,       \
                          submodule, MODULE_ADVLOG, format, ##__VA_ARGS__)

#endif
