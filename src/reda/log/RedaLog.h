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
#include <array>

namespace pavo::reda {
// How a guard of osapi/guards.hpp or reda/guards.hpp reports a failed take
// (or entry) and give (or leave) in a reda submodule: the failure's message
// is logged as an exception, followed by the messages Then.
template <int Submodule, const MOXLogMessage *TakeFailure, const MOXLogMessage *GiveFailure,
          const MOXLogMessage *...Then>
struct FailureReport {
    static void takeFailed() { report(TakeFailure); }
    static void giveFailed() { report(GiveFailure); }

  private:
    static void report(const MOXLogMessage *message) {
        REDALog_exception(Submodule, message);
        const std::array<const MOXLogMessage *, sizeof...(Then)> then = {Then...};
        for (const MOXLogMessage *next : then) {
            REDALog_exception(Submodule, next);
        }
    }
};
// A mutex of the submodule.
template <int Submodule>
using MutexReport =
    FailureReport<Submodule, &MOX_LOG_MUTEX_TAKE_FAILURE, &MOX_LOG_MUTEX_GIVE_FAILURE>;
} // namespace pavo::reda
#endif

#endif
