// The module log-mask registry.
#include "log/log_log.h"
#include "log/log_mask.h"

#define MOX_LOG_MASK_DEFINE(prefix)                                                                \
    uint32_t prefix##_g_instrumentationMask = 0x3u;                                                \
    uint32_t prefix##_g_submoduleMask = 0xFFFFFFFFu

extern "C" {
MOX_LOG_MASK_DEFINE(VERSLog);
MOX_LOG_MASK_DEFINE(DISCLog);
MOX_LOG_MASK_DEFINE(PRESLog);
MOX_LOG_MASK_DEFINE(PAVO_WriterHistory_Log);
MOX_LOG_MASK_DEFINE(COMMENDLog);
MOX_LOG_MASK_DEFINE(MIGLog);
MOX_LOG_MASK_DEFINE(MOXNetioLog);
MOX_LOG_MASK_DEFINE(MOXNetioCapLog);
MOX_LOG_MASK_DEFINE(PAVO_Transport_Log);
MOX_LOG_MASK_DEFINE(MOXCdrLog);
MOX_LOG_MASK_DEFINE(MOXXCdrLog);
MOX_LOG_MASK_DEFINE(MOXEventLog);
MOX_LOG_MASK_DEFINE(MOXJSONLog);
MOX_LOG_MASK_DEFINE(MOXXMLLog);
MOX_LOG_MASK_DEFINE(ADVLOGLog);
MOX_LOG_MASK_DEFINE(REDALog);
MOX_LOG_MASK_DEFINE(PROPERTYLog);
MOX_LOG_MASK_DEFINE(MOXClockLog);
MOX_LOG_MASK_DEFINE(DLDRIVERLog);
MOX_LOG_MASK_DEFINE(MOXOsapiLog);
}

extern "C" {
// Fatal and error let every category through; other levels none.
int32_t MOXLog_g_categoryMask[MOX_LOG_CATEGORY_MASK_COUNT] = {0, -1, -1};
}
