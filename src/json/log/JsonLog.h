/* Guarded log calls of the JSON module (private to the module). */
#ifndef JsonLog_h
#define JsonLog_h
#include "log/log_common.h"
#include "log/log_mask.h"
#include "json/json_log.h"

#define MOXJSONLog_exception(message, ...)                                                         \
    MOXLog_logMessage(MOXJSONLog_g_instrumentationMask, MOXJSONLog_g_submoduleMask,                \
                      MOX_LOG_BIT_EXCEPTION, MOX_JSON_SUBMODULE_MASK_PARSER, MODULE_JSON, message, \
                      ##__VA_ARGS__)

#endif
