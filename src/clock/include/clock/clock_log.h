/* clock/clock_log.h: the clock module's message templates and submodule bits.
 * The module's masks are MOXClockLog_g_instrumentationMask and MOXClockLog_g_submoduleMask
 * (log/log_mask.h). */
#ifndef clock_log_h
#define clock_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits and the module's own message templates: one declaration
 * each here, defined in log/ClockLog.cpp. */

#define MOX_CLOCK_SUBMODULE_MASK_SYSTEM 0x1 /* system and mock clocks */
#define MOX_CLOCK_SUBMODULE_MASK_HIGH_RESOLUTION 0x2
#define MOX_CLOCK_SUBMODULE_MASK_MONOTONIC 0x4
#define MOX_CLOCK_SUBMODULE_MASK_INFRASTRUCTURE 0x8 /* the measuring functions */

PAVO_EXPORT extern const struct MOXLogMessage MOX_CLOCK_LOG_GET_TIME_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage MOX_CLOCK_LOG_GET_TIME_OVERHEAD_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage MOX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage CLOCK_LOG_INIT_xXd;
PAVO_EXPORT extern const struct MOXLogMessage CLOCK_LOG_NEGATIVE_NOW_xX;

PAVO_END_C_DECLS
#endif
