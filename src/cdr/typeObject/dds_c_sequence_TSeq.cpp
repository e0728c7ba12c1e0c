// What every generated sequence shares: the default element parameters and
// the failure log line.
#include <cstdarg>
#include <cstdio>

#include "cdr/cdr_log.h"
#include "cdr/cdr_sequence.h"
#include "log/log_mask.h"
#include "typeObject/CdrTypeObject.h"

extern "C" {
const struct MOXXCdrTypeAllocationParams MOX_XCDR_TYPE_ALLOCATION_PARAMS_DEFAULT = {1, 0, 1};
const struct MOXXCdrTypeDeallocationParams MOX_XCDR_TYPE_DEALLOCATION_PARAMS_DEFAULT = {1, 1};
}

namespace pavo::cdr::sequence {

const Family g_cdrFamily = {&MOXCdrLog_g_instrumentationMask,
                            &MOXCdrLog_g_submoduleMask,
                            MOX_CDR_SUBMODULE_MASK_TYPEOBJECT,
                            MODULE_CDR,
                            "cdr.1.0/srcC/typeObject/dds_c_sequence_TSeq",
                            false};

void logFailure(const Family &family, const char *sequence, const char *operation, int line,
                const MOXLogMessage *message, ...) {
    if (!MOXLog_isEnabled(*family.instrumentationMask, *family.submoduleMask, MOX_LOG_BIT_EXCEPTION,
                          family.submoduleBit)) {
        return;
    }
    char method[160];
    std::snprintf(method, sizeof method, "%s_%s", sequence, operation);
    va_list args;
    va_start(args, message);
    MOXLogMessage_vprintWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_EXCEPTION,
                                   family.module, family.sourcePath, line, method, message, args);
    va_end(args);
}

} // namespace pavo::cdr::sequence
