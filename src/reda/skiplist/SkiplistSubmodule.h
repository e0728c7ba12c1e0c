// The log submodule that the reda skiplist sources log under.
#ifndef reda_SkiplistSubmodule_h
#define reda_SkiplistSubmodule_h
#include "reda/reda_log.h"

constexpr int kSubmodule = REDA_SUBMODULE_MASK_SKIPLIST;

#endif
