/* advlog/advlog_log.h: the advlog module's message templates, submodule bits
 * and the entity formats of activity contexts. The module's masks are
 * ADVLOGLog_g_instrumentationMask and ADVLOGLog_g_submoduleMask
 * (log/log_mask.h). */
#ifndef advlog_log_h
#define advlog_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits. */
#define ADVLOG_SUBMODULE_MASK_LOGGER 0x0002

/* Entity formats of activity-context records. */
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_s;
PAVO_EXPORT extern const struct MOXLogMessage
    MOX_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_TO_TY_KI_DO_ssssd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_g;
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_DO_gd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_NA_DO_gsd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_KI_DO_gsd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_TOPIC_KI_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_KI_TO_TY_DO_gsssd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_TO_TY_KI_DO_gssd;
PAVO_EXPORT extern const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_KI_ID_RECEIVE_gsg;

/* Logger back end. */
PAVO_EXPORT extern const struct MOXLogMessage ADVLOG_LOGGER_LOG_INVALID_PARAMETER_s;
PAVO_EXPORT extern const struct MOXLogMessage ADVLOG_LOGGER_LOG_FAILED_TO_GET_s;
PAVO_EXPORT extern const struct MOXLogMessage ADVLOG_LOGGER_LOG_FAILED_TO_OPEN_FILE_s;
PAVO_EXPORT extern const struct MOXLogMessage ADVLOG_LOGGER_LOG_BAD_SLOT_dd;

PAVO_END_C_DECLS
#endif
