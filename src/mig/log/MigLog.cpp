// Message templates of the RTPS message module.
#include "mig/mig_log.h"

extern "C" {
// RTPS types.
const struct MOXLogMessage MIG_LOG_RTPS_INVALID_APP_ACK = {0x020A1000,
                                                           "!invalid APP_ACK message\n"};
// Interpreter.
const struct MOXLogMessage MIG_LOG_INTERPRETER_SUBMESSAGE_FROM_sXX = {0x020A2000,
                                                                      "%s from %#X,%#X\n"};
const struct MOXLogMessage MIG_LOG_INTERPRETER_SUBMESSAGE_NOT_ALIGNED_d = {
    0x020A2001, "submessage not aligned to %d\n"};
}
