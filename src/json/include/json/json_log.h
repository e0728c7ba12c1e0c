/* json/json_log.h: the JSON module's submodule bit and message templates.
 * The module's masks are MOXJSONLog_g_instrumentationMask and
 * MOXJSONLog_g_submoduleMask (log/log_mask.h). */
#ifndef json_log_h
#define json_log_h
#include "log/log_log.h"
/* Declares the message templates of the JSON module, defined in JsonLog.cpp and passed by address
   to MOXJSONLog_exception. The letters that end each name follow its format's arguments in order:
   s takes a string and d an int, so a call with the _sd template passes a string and then an int. */
PAVO_BEGIN_C_DECLS

#define MOX_JSON_SUBMODULE_MASK_PARSER 0x1000

PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_ENTITY_NOT_FOUND_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_KIND_NOT_MATCH_ss;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_CHILD_NOT_FOUND_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_CHILD_NOT_FOUND_d;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_CHILD_NOT_FOUND_dd;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_CHILD_NAME_NOT_FOUND_d;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_CHILD_NAME_NOT_FOUND_dd;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_EXCEPTION_REPORT_sd;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_PARSE_ERROR_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXJSON_LOG_PARSE_ERROR_ss;

PAVO_END_C_DECLS
#endif
