/* Guarded log calls of the reda module (private to the module). */
#ifndef RedaLog_h
#define RedaLog_h
#include "log/log_common.h"
#include "log/log_mask.h"
#include "reda/reda_log.h"

#define REDALog_logAt(level, submodule, message, ...)                                              \
    MOXLog_logMessage(REDALog_g_instrumentationMask, REDALog_g_submoduleMask, level, submodule,    \
                      MODULE_REDA, message, ##__VA_ARGS__)
#define REDALog_fatal(submodule, message, ...)                                                     \
    REDALog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define REDALog_exception(submodule, message, ...)                                                 \
    REDALog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define REDALog_warn(submodule, message, ...)                                                      \
    REDALog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define REDALog_local(submodule, message, ...)                                                     \
    REDALog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
#define REDALog_paramString(level, submodule, format, ...)                                         \
    MOXLog_logParamString(REDALog_g_instrumentationMask, REDALog_g_submoduleMask, level,           \
                          submodule, MODULE_REDA, format, ##__VA_ARGS__)
#define REDALog_messageParamString(level, submodule, message, format, ...)                         \
    MOXLog_logMessageParamString(REDALog_g_instrumentationMask, REDALog_g_submoduleMask, level,    \
                                 submodule, MODULE_REDA, message, format, ##__VA_ARGS__)

#ifdef __cplusplus
namespace pavo::reda {
// How the lock guards of osapi/guards.hpp report a failed take or give of a
// mutex in a reda submodule.
template <int Submodule> struct MutexReport {
    static void takeFailed() { REDALog_exception(Submodule, &MOX_LOG_MUTEX_TAKE_FAILURE); }
    static void giveFailed() { REDALog_exception(Submodule, &MOX_LOG_MUTEX_GIVE_FAILURE); }
};
} // namespace pavo::reda
#endif

#endif
