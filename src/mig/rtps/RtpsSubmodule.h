// The log submodule that the mig rtps sources log under.
#ifndef mig_RtpsSubmodule_h
#define mig_RtpsSubmodule_h
#include "mig/mig_log.h"

constexpr int kSubmodule = MIG_SUBMODULE_MASK_RTPS;

#endif
