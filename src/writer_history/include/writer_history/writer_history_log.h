/* writer_history/writer_history_log.h: the writer history module's submodule
 * bits. The module's masks are PAVO_WriterHistory_Log_g_instrumentationMask
 * and PAVO_WriterHistory_Log_g_submoduleMask (log/log_mask.h). */
#ifndef writer_history_log_h
#define writer_history_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

#define WRITER_HISTORY_SUBMODULE_MASK_COMMON 0x0001
#define WRITER_HISTORY_SUBMODULE_MASK_MEMORY 0x0002
#define WRITER_HISTORY_SUBMODULE_MASK_ODBC 0x0004
#define WRITER_HISTORY_SUBMODULE_MASK_INSTANCE_STATE 0x0010

/* Every operation of a database history that failed before. */
PAVO_EXPORT extern const struct MOXLogMessage WRITERHISTORY_LOG_ODBC_NOT_ALLOWED;

PAVO_END_C_DECLS
#endif
