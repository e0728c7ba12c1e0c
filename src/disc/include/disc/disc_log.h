/* disc/disc_log.h: the discovery module's submodule bits and message
 * templates. The module's masks are DISCLog_g_instrumentationMask and
 * DISCLog_g_submoduleMask (log/log_mask.h). */
#ifndef disc_log_h
#define disc_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits. */
#define DISC_SUBMODULE_MASK_BUILTIN 0x0001

/* Encodings of the discovery data. */
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_UNMATCHED_MAX_LENGTH_d;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_OUT_OF_BUFFERS;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_UNKNOWN_SERVICE_KIND_d;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_LIST_NOT_RECEIVED_ss;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_NOT_ENOUGH_RESOURCES_ss;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_CONTENT_FILTER_FIELD_TOO_LONG_sd;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_TOO_MANY_LOCATORS_dsd;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_COMPRESSION_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_UNCOMPRESSION_FAILURE_s;

/* Participant data. */
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd;

/* Publication and subscription data. */
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_NOT_A_WRITER_x;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_NOT_A_READER_x;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_CODE_NOT_RECEIVED;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_RECEIVED;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_s;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_CODE_SEND_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_s;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_OBJECT_SEND_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_NO_TYPE_OBJECT_COMPRESSION;
PAVO_EXPORT extern const struct MOXLogMessage DISC_LOG_BUILTIN_CONTENT_FILTER_NOT_RECEIVED_sss;

PAVO_END_C_DECLS
#endif
