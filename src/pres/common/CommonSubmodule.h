// The log submodule that the pres common sources log under.
#ifndef pres_CommonSubmodule_h
#define pres_CommonSubmodule_h
#include "pres/pres_log.h"

constexpr int kSubmodule = PRES_SUBMODULE_MASK_COMMON;

#endif
