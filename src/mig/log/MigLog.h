/* Guarded log calls of the RTPS message module (private to the module). */
#ifndef MigLog_h
#define MigLog_h
#include "log/log_common.h"
#include "log/log_mask.h"
#include "mig/mig_log.h"

#define MIGLog_logAt(level, submodule, message, ...)                                               \
    MOXLog_logMessage(MIGLog_g_instrumentationMask, MIGLog_g_submoduleMask, level, submodule,      \
                      MODULE_MIG, message, ##__VA_ARGS__)
#define MIGLog_fatal(submodule, message, ...)                                                      \
    MIGLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define MIGLog_exception(submodule, message, ...)                                                  \
    MIGLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define MIGLog_warn(submodule, message, ...)                                                       \
    MIGLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define MIGLog_local(submodule, message, ...)                                                      \
    MIGLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
#define MIGLog_remote(submodule, message, ...)                                                     \
    MIGLog_logAt(MOX_LOG_BIT_REMOTE, submodule, message, ##__VA_ARGS__)
#define MIGLog_debug(submodule, message, ...)                                                      \
    MIGLog_logAt(MOX_LOG_BIT_PERIODIC, submodule, message, ##__VA_ARGS__)
/* A template and a free text after " | ". */
#define MIGLog_messageParamString(level, submodule, message, format, ...)                          \
    MOXLog_logMessageParamString(MIGLog_g_instrumentationMask, MIGLog_g_submoduleMask, level,      \
                                 submodule, MODULE_MIG, message, format, ##__VA_ARGS__)

#endif
