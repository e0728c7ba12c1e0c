// Log calls of the in-memory writer history (private to the module).
#ifndef writer_history_memory_MemoryLog_h
#define writer_history_memory_MemoryLog_h
#include "log/WriterHistoryLog.h"
#include "osapi/osapi_log.h"

// These macros fill in the masks, the memory submodule and the module for a log call, so a call
// site gives just a level, a message and its arguments. The ## before __VA_ARGS__ drops the comma
// when no arguments follow the message.
#define WhMemoryLog(level, message, ...)                                                           \
    MOXLog_logMessage(PAVO_WriterHistory_Log_g_instrumentationMask,                                \
                      PAVO_WriterHistory_Log_g_submoduleMask, level,                               \
                      WRITER_HISTORY_SUBMODULE_MASK_MEMORY, MODULE_WRITER_HISTORY, message,        \
                      ##__VA_ARGS__)
// A template word ("FAILED TO GET") and a text after it.
#define WhMemoryLogTemplate(level, message, format, ...)                                           \
    MOXLog_logMessageParamString(PAVO_WriterHistory_Log_g_instrumentationMask,                     \
                                 PAVO_WriterHistory_Log_g_submoduleMask, level,                    \
                                 WRITER_HISTORY_SUBMODULE_MASK_MEMORY, MODULE_WRITER_HISTORY,      \
                                 message, format, ##__VA_ARGS__)
// Fixes the level to exception; message is a log message object passed by address, and its
// arguments must match that message's own format.
#define WhMemoryException(message, ...) WhMemoryLog(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
#define WhMemoryExceptionTemplate(message, format, ...)                                            \
    WhMemoryLogTemplate(MOX_LOG_BIT_EXCEPTION, message, format, ##__VA_ARGS__)
// Same form as the exception template, at warning level: format is the printf-style text placed
// after the template word.
#define WhMemoryWarnTemplate(message, format, ...)                                                 \
    WhMemoryLogTemplate(MOX_LOG_BIT_WARN, message, format, ##__VA_ARGS__)

#endif
