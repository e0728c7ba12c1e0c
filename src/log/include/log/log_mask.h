/* log/log_mask.h: the registry of module log masks. Each module has an
 * instrumentation mask (level bits, default 0x3: fatal and error) and a
 * submodule mask (default all ones), tested at every call site before any
 * argument is evaluated. The words are plain aligned 32-bit values: a reader
 * sees an old or a new value, never a torn one. */
#ifndef log_mask_h
#define log_mask_h
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_LOG_MASK_DECLARE(prefix)                                                               \
    PAVO_EXPORT extern uint32_t prefix##_g_instrumentationMask;                                    \
    PAVO_EXPORT extern uint32_t prefix##_g_submoduleMask

/* The library's modules, in the order of the dependency chain. */
MOX_LOG_MASK_DECLARE(VERSLog);
MOX_LOG_MASK_DECLARE(DISCLog);
MOX_LOG_MASK_DECLARE(PRESLog);
MOX_LOG_MASK_DECLARE(PAVO_WriterHistory_Log);
MOX_LOG_MASK_DECLARE(COMMENDLog);
MOX_LOG_MASK_DECLARE(MIGLog);
MOX_LOG_MASK_DECLARE(MOXNetioLog);
MOX_LOG_MASK_DECLARE(MOXNetioCapLog);
MOX_LOG_MASK_DECLARE(PAVO_Transport_Log);
MOX_LOG_MASK_DECLARE(MOXCdrLog);
MOX_LOG_MASK_DECLARE(MOXXCdrLog);
MOX_LOG_MASK_DECLARE(MOXEventLog);
MOX_LOG_MASK_DECLARE(MOXJSONLog);
MOX_LOG_MASK_DECLARE(MOXXMLLog);
MOX_LOG_MASK_DECLARE(ADVLOGLog);
MOX_LOG_MASK_DECLARE(REDALog);
MOX_LOG_MASK_DECLARE(PROPERTYLog);
MOX_LOG_MASK_DECLARE(MOXClockLog);
MOX_LOG_MASK_DECLARE(DLDRIVERLog);
MOX_LOG_MASK_DECLARE(MOXOsapiLog);

PAVO_END_C_DECLS
#endif
