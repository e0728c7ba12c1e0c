/* Guarded log calls of the transport module (private to the module). */
#ifndef TransportLog_h
#define TransportLog_h
#include "log/log_common.h"
#include "log/log_mask.h"
#include "transport/transport_log.h"

#define PAVO_TransportLog_logAt(level, submodule, message, ...)                                    \
    MOXLog_logMessage(PAVO_Transport_Log_g_instrumentationMask,                                    \
                      PAVO_Transport_Log_g_submoduleMask, level, submodule, MODULE_TRANSPORT,      \
                      message, ##__VA_ARGS__)
#define PAVO_TransportLog_fatal(submodule, message, ...)                                           \
    PAVO_TransportLog_logAt(MOX_LOG_BIT_FATAL_ERROR, submodule, message, ##__VA_ARGS__)
#define PAVO_TransportLog_exception(submodule, message, ...)                                       \
    PAVO_TransportLog_logAt(MOX_LOG_BIT_EXCEPTION, submodule, message, ##__VA_ARGS__)
#define PAVO_TransportLog_warn(submodule, message, ...)                                            \
    PAVO_TransportLog_logAt(MOX_LOG_BIT_WARN, submodule, message, ##__VA_ARGS__)
#define PAVO_TransportLog_local(submodule, message, ...)                                           \
    PAVO_TransportLog_logAt(MOX_LOG_BIT_LOCAL, submodule, message, ##__VA_ARGS__)
#define PAVO_TransportLog_debug(submodule, message, ...)                                           \
    PAVO_TransportLog_logAt(MOX_LOG_BIT_PERIODIC, submodule, message, ##__VA_ARGS__)
#define PAVO_TransportLog_paramString(level, submodule, format, ...)                               \
    MOXLog_logParamString(PAVO_Transport_Log_g_instrumentationMask,                                \
                          PAVO_Transport_Log_g_submoduleMask, level, submodule, MODULE_TRANSPORT,  \
                          format, ##__VA_ARGS__)
#define PAVO_TransportLog_messageParamString(level, submodule, message, format, ...)               \
    MOXLog_logMessageParamString(PAVO_Transport_Log_g_instrumentationMask,                         \
                                 PAVO_Transport_Log_g_submoduleMask, level, submodule,             \
                                 MODULE_TRANSPORT, message, format, ##__VA_ARGS__)

/* Bare lines of the print operations: no header, not filtered by the masks. */
#define PAVO_TransportLog_print(format, ...)                                                       \
    MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, format, ##__VA_ARGS__)

#endif
