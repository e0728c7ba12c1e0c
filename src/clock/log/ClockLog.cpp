// Message templates of the clock module.
#include "clock/clock_log.h"

extern "C" {
// Defines the module's message templates as constants that pair a numeric id with a printf-style
// format, so the arguments at a log call must match the format in number, order and type.
const struct MOXLogMessage MOX_CLOCK_LOG_GET_TIME_FAILURE = {0x02030000, "!getTime\n"};
const struct MOXLogMessage CLOCK_LOG_INIT_xXd = {0x02030001,
                                                 "epoch range {%08x,%08X}, frequency %d Hz\n"};
const struct MOXLogMessage CLOCK_LOG_NEGATIVE_NOW_xX = {0x02030002, "now {%08x,%08X} < 0\n"};
const struct MOXLogMessage MOX_CLOCK_LOG_GET_TIME_OVERHEAD_FAILURE = {
    0x02034000, "error calculating clock overhead\n"};
const struct MOXLogMessage MOX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE = {
    0x02034001, "error calculating spin per microsecond\n"};
}
