/* clock/clock_log.h: the clock module's message templates and submodule bits.
 * The module's masks are MOXClockLog_g_instrumentationMask and MOXClockLog_g_submoduleMask
 * (log/log_mask.h). */
#ifndef clock_log_h
#define clock_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits and the module's own message templates: one declaration
 * each here, defined in log/ClockLog.cpp. */

PAVO_END_C_DECLS
#endif
