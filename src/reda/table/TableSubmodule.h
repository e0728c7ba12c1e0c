// The log submodule that the reda table sources log under.
#ifndef reda_TableSubmodule_h
#define reda_TableSubmodule_h
#include "reda/reda_log.h"

constexpr int kSubmodule = REDA_SUBMODULE_MASK_TABLE;

#endif
