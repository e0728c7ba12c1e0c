/* reda/reda_log.h: the reda module's message templates and submodule bits.
 * The module's masks are REDALog_g_instrumentationMask and REDALog_g_submoduleMask
 * (log/log_mask.h). */
#ifndef reda_log_h
#define reda_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits and the module's own message templates: one declaration
 * each here, defined in log/RedaLog.cpp. */

PAVO_END_C_DECLS
#endif
