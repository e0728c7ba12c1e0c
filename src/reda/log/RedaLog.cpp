// Message templates of the reda module.
#include "reda/reda_log.h"

extern "C" {
}
