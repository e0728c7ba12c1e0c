// The module log-mask registry and the category masks. Any thread may change a
// mask while others log through it, so every word is read and written as a
// relaxed atomic: a logging thread sees the old or the new value.
#include "log/log_log.h"
#include "log/log_mask.h"
#include "pavo/atomic.hpp"

namespace {

// Two macros stamp out, for each module prefix, a pair of global mask words with a reader and two
// setters, and for the library modules also a chain setter that passes one instrumentation mask
// down to the last module. Verbosity numbers become level bits in one shared helper, used by both
// the module setters and the category setters. The service functions apply one mask to a fixed
// group of modules or merge their masks into one. The category functions work on a separate table
// indexed by level bit, so changing a module's masks leaves the categories alone, and the reverse.
constexpr uint32_t kDefaultInstrumentation = 0x3u;
// Bulk setters pass this value, so a module whose submodule mask was narrowed earlier gets every
// submodule back when one of them runs.
constexpr uint32_t kAllSubmodules = 0xFFFFFFFFu;
// The level bits that have a category mask of their own.
constexpr int kCategoryLevelCount = 6;

// Turns a verbosity into a run of low level bits, so each step keeps the levels below it: 0 gives
// 0x1, 1 gives 0x3 (the default instrumentation mask), 2 gives 0x7.
uint32_t verbosityMask(int verbosity) {
    // A negative verbosity silences everything, the fatal bit included.
    if (verbosity < 0) {
        return 0;
    }
    // From 31 up the shift below would be by 32 or more, which is undefined for a 32-bit value,
    // and for the largest int the addition would overflow, so the full mask is returned directly.
    if (verbosity >= 31) {
        return 0xFFFFFFFFu;
    }
    // For verbosity 3 this is (1 << 4) - 1 = 0xF. The highest value to get here, 30, gives
    // 0x7FFFFFFF.
    return (1u << (verbosity + 1)) - 1u;
}

// The mask words come in by reference so that the atomic load acts on the shared word itself;
// passing them by value would read them plainly at the call. The two loads are separate, so a
// caller may see one word from before a concurrent set and the other from after it.
void getBitmaps(const uint32_t &submodule, const uint32_t &instrumentation, uint32_t *submoduleOut,
                uint32_t *instrumentationOut) {
    // Each out pointer is tested on its own, so a caller can ask for just one of the masks.
    if (submoduleOut != nullptr) {
        *submoduleOut = pavo::loadRelaxed(submodule);
    }
    if (instrumentationOut != nullptr) {
        *instrumentationOut = pavo::loadRelaxed(instrumentation);
    }
}

} // namespace

// The words start from constants, so they already hold their defaults before any dynamic
// initialization runs. A set stores the submodule mask first and the instrumentation mask second,
// as two independent stores, so a logging thread may briefly test a mix of old and new. Setting
// verbosity replaces both words; it does not add to them.
#define MOX_LOG_MASK_DEFINE(prefix)                                                                \
    uint32_t prefix##_g_instrumentationMask = kDefaultInstrumentation;                             \
    uint32_t prefix##_g_submoduleMask = kAllSubmodules;                                            \
    void prefix##_getBitmaps(uint32_t *submoduleMask, uint32_t *instrumentationMask) {             \
        getBitmaps(prefix##_g_submoduleMask, prefix##_g_instrumentationMask, submoduleMask,        \
                   instrumentationMask);                                                           \
    }                                                                                              \
    void prefix##_setBitmaps(uint32_t submoduleMask, uint32_t instrumentationMask) {               \
        pavo::storeRelaxed(prefix##_g_submoduleMask, submoduleMask);                               \
        pavo::storeRelaxed(prefix##_g_instrumentationMask, instrumentationMask);                   \
    }                                                                                              \
    void prefix##_setVerbosity(uint32_t submoduleMask, int verbosity) {                            \
        prefix##_setBitmaps(submoduleMask, verbosityMask(verbosity));                              \
    }

// A chain entry: set this module, then the next one down.
#define MOX_LOG_CHAIN_DEFINE(prefix, setter, next)                                                 \
    void setter(uint32_t instrumentationMask) {                                                    \
        prefix##_setBitmaps(kAllSubmodules, instrumentationMask);                                  \
        next;                                                                                      \
    }

extern "C" {
// Each prefix must match its declaration in log_mask.h, which gives the symbols their export and C
// linkage. The service and outside prefixes have no chain entry, so a chain setter never reaches
// them. To put a module into the chain, point its predecessor's next call at it and give it the
// call that the predecessor made before.
MOX_LOG_MASK_DEFINE(VERSLog)
MOX_LOG_MASK_DEFINE(DISCLog)
MOX_LOG_MASK_DEFINE(PRESLog)
MOX_LOG_MASK_DEFINE(PAVO_WriterHistory_Log)
MOX_LOG_MASK_DEFINE(COMMENDLog)
MOX_LOG_MASK_DEFINE(MIGLog)
MOX_LOG_MASK_DEFINE(MOXNetioLog)
MOX_LOG_MASK_DEFINE(MOXNetioCapLog)
MOX_LOG_MASK_DEFINE(PAVO_Transport_Log)
MOX_LOG_MASK_DEFINE(MOXCdrLog)
MOX_LOG_MASK_DEFINE(MOXXCdrLog)
MOX_LOG_MASK_DEFINE(MOXEventLog)
MOX_LOG_MASK_DEFINE(MOXJSONLog)
MOX_LOG_MASK_DEFINE(MOXXMLLog)
MOX_LOG_MASK_DEFINE(ADVLOGLog)
MOX_LOG_MASK_DEFINE(REDALog)
MOX_LOG_MASK_DEFINE(PROPERTYLog)
MOX_LOG_MASK_DEFINE(MOXClockLog)
MOX_LOG_MASK_DEFINE(DLDRIVERLog)
MOX_LOG_MASK_DEFINE(MOXOsapiLog)
MOX_LOG_MASK_DEFINE(MOXServiceLog00)
MOX_LOG_MASK_DEFINE(MOXServiceLog01)
MOX_LOG_MASK_DEFINE(MOXServiceLog02)
MOX_LOG_MASK_DEFINE(MOXServiceLog03)
MOX_LOG_MASK_DEFINE(MOXServiceLog04)
MOX_LOG_MASK_DEFINE(MOXServiceLog05)
MOX_LOG_MASK_DEFINE(MOXServiceLog06)
MOX_LOG_MASK_DEFINE(MOXServiceLog07)
MOX_LOG_MASK_DEFINE(MOXServiceLog08)
MOX_LOG_MASK_DEFINE(MOXOutsideLog00)
MOX_LOG_MASK_DEFINE(MOXOutsideLog01)
MOX_LOG_MASK_DEFINE(MOXOutsideLog02)
MOX_LOG_MASK_DEFINE(MOXOutsideLog03)
MOX_LOG_MASK_DEFINE(MOXOutsideLog04)
MOX_LOG_MASK_DEFINE(MOXOutsideLog05)
MOX_LOG_MASK_DEFINE(MOXOutsideLog06)
MOX_LOG_MASK_DEFINE(MOXOutsideLog07)
MOX_LOG_MASK_DEFINE(MOXOutsideLog08)
MOX_LOG_MASK_DEFINE(MOXOutsideLog09)
MOX_LOG_MASK_DEFINE(MOXOutsideLog10)
MOX_LOG_MASK_DEFINE(MOXOutsideLog11)
MOX_LOG_MASK_DEFINE(MOXOutsideLog12)
MOX_LOG_MASK_DEFINE(MOXOutsideLog13)

MOX_LOG_CHAIN_DEFINE(VERSLog, VERSLog_setDependencyInstrumentationMask,
                     DISCLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(DISCLog, DISCLog_setDependencyInstrumentationMask,
                     PRESLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(
    PRESLog, PRESLog_setDependencyInstrumentationMask,
    PAVO_WriterHistory_Log_set_dependency_instrumentation_mask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(PAVO_WriterHistory_Log,
                     PAVO_WriterHistory_Log_set_dependency_instrumentation_mask,
                     COMMENDLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(COMMENDLog, COMMENDLog_setDependencyInstrumentationMask,
                     MIGLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MIGLog, MIGLog_setDependencyInstrumentationMask,
                     MOXNetioLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXNetioLog, MOXNetioLog_setDependencyInstrumentationMask,
                     MOXNetioCapLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXNetioCapLog, MOXNetioCapLog_setDependencyInstrumentationMask,
                     PAVO_Transport_Log_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(PAVO_Transport_Log, PAVO_Transport_Log_setDependencyInstrumentationMask,
                     MOXCdrLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXCdrLog, MOXCdrLog_setDependencyInstrumentationMask,
                     MOXXCdrLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXXCdrLog, MOXXCdrLog_setDependencyInstrumentationMask,
                     MOXEventLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXEventLog, MOXEventLog_setDependencyInstrumentationMask,
                     MOXJSONLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXJSONLog, MOXJSONLog_setDependencyInstrumentationMask,
                     MOXXMLLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXXMLLog, MOXXMLLog_setDependencyInstrumentationMask,
                     ADVLOGLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(ADVLOGLog, ADVLOGLog_setDependencyInstrumentationMask,
                     REDALog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(REDALog, REDALog_setDependencyInstrumentationMask,
                     PROPERTYLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(PROPERTYLog, PROPERTYLog_setDependencyInstrumentationMask,
                     MOXClockLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXClockLog, MOXClockLog_setDependencyInstrumentationMask,
                     DLDRIVERLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(DLDRIVERLog, DLDRIVERLog_setDependencyInstrumentationMask,
                     MOXOsapiLog_setDependencyInstrumentationMask(instrumentationMask))
MOX_LOG_CHAIN_DEFINE(MOXOsapiLog, MOXOsapiLog_setDependencyInstrumentationMask, (void)0)

void MOXLog_setServiceBitmap(uint32_t instrumentationMask) {
    // The modules are updated one after another, so a concurrent getServiceBitmap may combine some
    // new masks with some old ones.
    MOXServiceLog00_setBitmaps(kAllSubmodules, instrumentationMask);
    MOXServiceLog01_setBitmaps(kAllSubmodules, instrumentationMask);
    MOXServiceLog02_setBitmaps(kAllSubmodules, instrumentationMask);
    MOXServiceLog03_setBitmaps(kAllSubmodules, instrumentationMask);
    MOXServiceLog04_setBitmaps(kAllSubmodules, instrumentationMask);
    MOXServiceLog05_setBitmaps(kAllSubmodules, instrumentationMask);
    MOXServiceLog06_setBitmaps(kAllSubmodules, instrumentationMask);
    MOXServiceLog07_setBitmaps(kAllSubmodules, instrumentationMask);
    MOXServiceLog08_setBitmaps(kAllSubmodules, instrumentationMask);
}

// Merges the masks, so a set bit means at least one service has that level enabled, not that all
// do: eight services at 0x3 and one at 0x7 give 0x7.
void MOXLog_getServiceBitmap(uint32_t *instrumentationMask) {
    // With no place to store the result there is nothing to do.
    if (instrumentationMask == nullptr) {
        return;
    }
    // Holds addresses rather than values, so each word is read atomically in the loop. Keep the
    // list in step with setServiceBitmap: a service missing here would drop out of the merged
    // mask.
    const uint32_t *const words[] = {
        &MOXServiceLog00_g_instrumentationMask, &MOXServiceLog01_g_instrumentationMask,
        &MOXServiceLog02_g_instrumentationMask, &MOXServiceLog03_g_instrumentationMask,
        &MOXServiceLog04_g_instrumentationMask, &MOXServiceLog05_g_instrumentationMask,
        &MOXServiceLog06_g_instrumentationMask, &MOXServiceLog07_g_instrumentationMask,
        &MOXServiceLog08_g_instrumentationMask};
    uint32_t result = 0;
    for (const uint32_t *word : words) {
        result |= pavo::loadRelaxed(*word);
    }
    *instrumentationMask = result;
}

// Fatal and error let every category through; other levels none.
int32_t MOXLog_g_categoryMask[MOX_LOG_CATEGORY_MASK_COUNT] = {0, -1, -1};

// The order follows the category bits, 0x1, 0x2 and 0x4. The array size is fixed, so a category
// counted without a label here would get a null pointer.
const char *const MOXLogCategory_g_label[MOX_LOG_CATEGORY_COUNT] = {"Discovery", "Security",
                                                                    "User"};

// One shared category is enough to report a level. With the initial table, categories 0x1 match
// the words at 1 and 2 and give 0x3; categories 0 match nothing and give 0.
void MOXLogCategory_getCategoryInstrumentation(uint32_t *levelMask, int32_t categories) {
    if (levelMask == nullptr) {
        return;
    }
    uint32_t result = 0;
    for (int i = 0; i < kCategoryLevelCount; ++i) {
        // The table is indexed by the level bit itself, not by its position: i = 0..5 reads
        // entries 1, 2, 4, 8, 16 and 32. The last is the highest index of the 33-entry table, so a
        // seventh level would need a larger table.
        if ((pavo::loadRelaxed(MOXLog_g_categoryMask[1 << i]) & categories) != 0) {
            result |= 1u << i;
        }
    }
    *levelMask = result;
}

// From the initial table, categories 0x2 with level mask 0x5 leave entry 1 at all ones, clear bit
// 0x2 in entry 2, set it in entry 4 and leave 8, 16 and 32 at zero. Level bits above 0x20 are
// ignored.
void MOXLogCategory_setCategoryBitmaps(int32_t categories, uint32_t levelMask) {
    for (int i = 0; i < kCategoryLevelCount; ++i) {
        // A reference, so the updates below change the shared word and not a copy.
        int32_t &word = MOXLog_g_categoryMask[1 << i];
        if ((levelMask & (1u << i)) != 0) {
            // A single read-modify-write, so two threads changing different categories at the same
            // level do not lose each other's bits, as a separate load and store could.
            pavo::fetchOr(word, categories, std::memory_order_relaxed);
        } else {
            pavo::fetchAnd(word, ~categories, std::memory_order_relaxed);
        }
    }
}

// Also removes the categories at levels above the verbosity: 2 gives 0x7, which adds them at
// entries 1, 2 and 4 and clears them at 8, 16 and 32. A negative verbosity clears them at all six
// levels; 5 or more adds them at all six.
void MOXLogCategory_setCategoryVerbosity(int32_t categories, int verbosity) {
    MOXLogCategory_setCategoryBitmaps(categories, verbosityMask(verbosity));
}

} // extern "C"
