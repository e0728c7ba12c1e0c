/* log/log_mask.h: the registry of module log masks (filled in by the log core). */
#ifndef log_mask_h
#define log_mask_h
#include <stdint.h>
#include "log/log_export.h"
PAVO_BEGIN_C_DECLS
PAVO_EXPORT extern uint32_t MOXOsapiLog_g_instrumentationMask;
PAVO_EXPORT extern uint32_t MOXOsapiLog_g_submoduleMask;
PAVO_END_C_DECLS
#endif
