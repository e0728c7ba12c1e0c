/* log/log_mask.h: the registry of module log masks. Each module has an
 * instrumentation mask (level bits, default 0x3: fatal and error) and a
 * submodule mask (default all ones), tested at every call site before any
 * argument is evaluated. The words are plain 32-bit values that the library
 * reads and writes as relaxed atomics (MOXLog_isEnabled at every call site):
 * while other threads may log, change them through the operations below. */
#ifndef log_mask_h
#define log_mask_h
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The two words of a module and its three operations: getBitmaps reads both
 * (either out pointer may be NULL), setBitmaps writes both, setVerbosity writes
 * the submodule mask and the lowest verbosity+1 level bits (none for a negative
 * verbosity, all from 31 up). */
#define MOX_LOG_MASK_DECLARE(prefix)                                                               \
    PAVO_EXPORT extern uint32_t prefix##_g_instrumentationMask;                                    \
    PAVO_EXPORT extern uint32_t prefix##_g_submoduleMask;                                          \
    PAVO_EXPORT void prefix##_getBitmaps(uint32_t *submoduleMask, uint32_t *instrumentationMask);  \
    PAVO_EXPORT void prefix##_setBitmaps(uint32_t submoduleMask, uint32_t instrumentationMask);    \
    PAVO_EXPORT void prefix##_setVerbosity(uint32_t submoduleMask, int verbosity)

/* The library's modules, in the order of the dependency chain. Each chain
 * setter gives its module all submodules and the given instrumentation mask,
 * then calls the setter of the next module down; MOXOsapiLog's is the last. */
MOX_LOG_MASK_DECLARE(VERSLog);
PAVO_EXPORT void VERSLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(DISCLog);
PAVO_EXPORT void DISCLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(PRESLog);
PAVO_EXPORT void PRESLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(PAVO_WriterHistory_Log);
PAVO_EXPORT void
PAVO_WriterHistory_Log_set_dependency_instrumentation_mask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(COMMENDLog);
PAVO_EXPORT void COMMENDLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MIGLog);
PAVO_EXPORT void MIGLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXNetioLog);
PAVO_EXPORT void MOXNetioLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXNetioCapLog);
PAVO_EXPORT void MOXNetioCapLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(PAVO_Transport_Log);
PAVO_EXPORT void PAVO_Transport_Log_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXCdrLog);
PAVO_EXPORT void MOXCdrLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXXCdrLog);
PAVO_EXPORT void MOXXCdrLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXEventLog);
PAVO_EXPORT void MOXEventLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXJSONLog);
PAVO_EXPORT void MOXJSONLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXXMLLog);
PAVO_EXPORT void MOXXMLLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(ADVLOGLog);
PAVO_EXPORT void ADVLOGLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(REDALog);
PAVO_EXPORT void REDALog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(PROPERTYLog);
PAVO_EXPORT void PROPERTYLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXClockLog);
PAVO_EXPORT void MOXClockLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(DLDRIVERLog);
PAVO_EXPORT void DLDRIVERLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);
MOX_LOG_MASK_DECLARE(MOXOsapiLog);
PAVO_EXPORT void MOXOsapiLog_setDependencyInstrumentationMask(uint32_t instrumentationMask);

/* Modules of the product's other programs, kept here with the same defaults so
 * those programs find their masks in one place; nothing in the library logs
 * through them. The first nine are the service applications. */
MOX_LOG_MASK_DECLARE(MOXServiceLog00);
MOX_LOG_MASK_DECLARE(MOXServiceLog01);
MOX_LOG_MASK_DECLARE(MOXServiceLog02);
MOX_LOG_MASK_DECLARE(MOXServiceLog03);
MOX_LOG_MASK_DECLARE(MOXServiceLog04);
MOX_LOG_MASK_DECLARE(MOXServiceLog05);
MOX_LOG_MASK_DECLARE(MOXServiceLog06);
MOX_LOG_MASK_DECLARE(MOXServiceLog07);
MOX_LOG_MASK_DECLARE(MOXServiceLog08);
MOX_LOG_MASK_DECLARE(MOXOutsideLog00);
MOX_LOG_MASK_DECLARE(MOXOutsideLog01);
MOX_LOG_MASK_DECLARE(MOXOutsideLog02);
MOX_LOG_MASK_DECLARE(MOXOutsideLog03);
MOX_LOG_MASK_DECLARE(MOXOutsideLog04);
MOX_LOG_MASK_DECLARE(MOXOutsideLog05);
MOX_LOG_MASK_DECLARE(MOXOutsideLog06);
MOX_LOG_MASK_DECLARE(MOXOutsideLog07);
MOX_LOG_MASK_DECLARE(MOXOutsideLog08);
MOX_LOG_MASK_DECLARE(MOXOutsideLog09);
MOX_LOG_MASK_DECLARE(MOXOutsideLog10);
MOX_LOG_MASK_DECLARE(MOXOutsideLog11);
MOX_LOG_MASK_DECLARE(MOXOutsideLog12);
MOX_LOG_MASK_DECLARE(MOXOutsideLog13);

/* The service applications: setServiceBitmap gives each all submodules and the
 * given instrumentation mask; getServiceBitmap stores the OR of their
 * instrumentation masks. */
PAVO_EXPORT void MOXLog_setServiceBitmap(uint32_t instrumentationMask);
PAVO_EXPORT void MOXLog_getServiceBitmap(uint32_t *instrumentationMask);

/* Activity categories, matched against MOXLog_g_categoryMask (log/log_log.h). */
#define MOX_LOG_CATEGORY_DISCOVERY 0x1
#define MOX_LOG_CATEGORY_SECURITY 0x2
#define MOX_LOG_CATEGORY_USER 0x4
#define MOX_LOG_CATEGORY_COUNT 3
/* Labels of the categories, indexed by bit position ("Discovery" for 0x1). */
PAVO_EXPORT extern const char *const MOXLogCategory_g_label[MOX_LOG_CATEGORY_COUNT];

/* Bit i of *levelMask is set when the category mask of level bit 1<<i
 * (i = 0..5) shares a bit with the categories. */
PAVO_EXPORT void MOXLogCategory_getCategoryInstrumentation(uint32_t *levelMask, int32_t categories);
/* Adds the categories at every level bit 1..32 present in levelMask and removes
 * them at the others; other categories are left as they are. */
PAVO_EXPORT void MOXLogCategory_setCategoryBitmaps(int32_t categories, uint32_t levelMask);
/* setCategoryBitmaps with the level mask a verbosity stands for. */
PAVO_EXPORT void MOXLogCategory_setCategoryVerbosity(int32_t categories, int verbosity);

PAVO_END_C_DECLS
#endif
