/* Guarded log calls of the writer history module (private to the module). */
#ifndef WriterHistoryLog_h
#define WriterHistoryLog_h
#include "log/log_common.h"
#include "log/log_mask.h"
#include "writer_history/writer_history_log.h"

/* The submodule is fixed to COMMON, so a message of another submodule needs its own call, as the
   instance-state sequences do with their own family. The ## before __VA_ARGS__ drops the preceding
   comma when no arguments follow: WRITERHISTORY_LOG_ODBC_NOT_ALLOWED, whose text takes none, would
   otherwise leave a stray comma and not compile. */
#define WriterHistoryLog_at(level, message, ...)                                                   \
    MOXLog_logMessage(PAVO_WriterHistory_Log_g_instrumentationMask,                                \
                      PAVO_WriterHistory_Log_g_submoduleMask, level,                               \
                      WRITER_HISTORY_SUBMODULE_MASK_COMMON, MODULE_WRITER_HISTORY, message,        \
                      ##__VA_ARGS__)
/* The level is the only thing the fatal, exception and warn forms add, so a change to the masks or
   module belongs in WriterHistoryLog_at. */
#define WriterHistoryLog_fatal(message, ...)                                                       \
    WriterHistoryLog_at(MOX_LOG_BIT_FATAL_ERROR, message, ##__VA_ARGS__)
#define WriterHistoryLog_exception(message, ...)                                                   \
    WriterHistoryLog_at(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
/* The expansion has no semicolon of its own; the caller writes it, so the macro reads as a
   statement. */
#define WriterHistoryLog_warn(message, ...)                                                        \
    WriterHistoryLog_at(MOX_LOG_BIT_WARN, message, ##__VA_ARGS__)
/* A template ("FAILED TO ALLOCATE") and a free text after it. */
#define WriterHistoryLog_template(level, message, format, ...)                                     \
    MOXLog_logMessageParamString(PAVO_WriterHistory_Log_g_instrumentationMask,                     \
                                 PAVO_WriterHistory_Log_g_submoduleMask, level,                    \
                                 WRITER_HISTORY_SUBMODULE_MASK_COMMON, MODULE_WRITER_HISTORY,      \
                                 message, format, ##__VA_ARGS__)
/* Unlike the plain forms, format is a required parameter here, and the variable arguments belong
   to it rather than to message. */
#define WriterHistoryLog_fatalTemplate(message, format, ...)                                       \
    WriterHistoryLog_template(MOX_LOG_BIT_FATAL_ERROR, message, format, ##__VA_ARGS__)
#define WriterHistoryLog_exceptionTemplate(message, format, ...)                                   \
    WriterHistoryLog_template(MOX_LOG_BIT_EXCEPTION, message, format, ##__VA_ARGS__)
#define WriterHistoryLog_warnTemplate(message, format, ...)                                        \
    WriterHistoryLog_template(MOX_LOG_BIT_WARN, message, format, ##__VA_ARGS__)

#endif
