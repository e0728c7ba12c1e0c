// Message templates of the clock module.
#include "clock/clock_log.h"

extern "C" {
}
