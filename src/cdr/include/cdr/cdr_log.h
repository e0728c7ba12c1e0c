/* cdr/cdr_log.h: the cdr module's message templates and submodule bits.
 * The module's masks are MOXCdrLog_g_instrumentationMask and
 * MOXCdrLog_g_submoduleMask (log/log_mask.h). */
#ifndef cdr_log_h
#define cdr_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

#define MOX_CDR_SUBMODULE_MASK_STREAM 0x0001
#define MOX_CDR_SUBMODULE_MASK_TYPECODE 0x0002
#define MOX_CDR_SUBMODULE_MASK_TYPEOBJECT 0x0004

/* The module's own message templates (ids 0x0207xxxx), defined in log/CdrLog.cpp. */
PAVO_EXPORT extern const struct MOXLogMessage MOX_CDR_LOG_SERIALIZE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_CDR_LOG_DESERIALIZE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_CDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s;
PAVO_EXPORT extern const struct MOXLogMessage
    MOX_CDR_LOG_DESERIALIZE_UNCOMPRESSED_LENGTH_FAILURE_uu;

PAVO_END_C_DECLS
#endif
