/* mig/mig_log.h: the RTPS message module's submodule bits and message
 * templates. The module's masks are MIGLog_g_instrumentationMask and
 * MIGLog_g_submoduleMask (log/log_mask.h). */
#ifndef mig_log_h
#define mig_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits. */
#define MIG_SUBMODULE_MASK_RTPS 0x0001
#define MIG_SUBMODULE_MASK_INTERPRETER 0x0002
#define MIG_SUBMODULE_MASK_GENERATOR 0x0004

/* Level bit under which the interpreter times messages per worker. */
#define MIG_LOG_BIT_STATISTICS 0x200

/* RTPS types. */
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_RTPS_INVALID_APP_ACK;

/* Interpreter. */
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_INTERPRETER_SUBMESSAGE_FROM_sXX;
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_INTERPRETER_SUBMESSAGE_NOT_ALIGNED_d;

PAVO_END_C_DECLS
#endif
