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

/* Generator. */
PAVO_EXPORT extern const struct MOXLogMessage
    MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_MESSAGE_SIZE_FAILURE_ddd;
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_GENERATOR_SERIALIZE_BUFFER_SIZE_FAILURE_dd;
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_GENERATOR_ENCODE_RTPS_MESSAGE_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_GENERATOR_ENCODE_SUBMESSAGE_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_GENERATOR_ENCODE_LENGTH_TOO_LARGE_dd;
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_GENERATOR_ENCODE_LENGTH_ZERO;
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_GENERATOR_CHANGING_MESSAGE_SIZE_MAX_dds;
PAVO_EXPORT extern const struct MOXLogMessage
    MIG_LOG_GENERATOR_ADD_PARTICIPANT_DISCOVERY_DATA_FAILURE_dd;
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_GENERATOR_ADD_DATA_FAILURE_ddX;

/* Users of the generator. */
PAVO_EXPORT extern const struct MOXLogMessage MIG_LOG_ADD_FAILURE_s;

PAVO_END_C_DECLS
#endif
