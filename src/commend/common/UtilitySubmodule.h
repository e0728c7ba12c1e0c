// The log submodule that the commend utility sources log under.
#ifndef commend_UtilitySubmodule_h
#define commend_UtilitySubmodule_h
#include "commend/commend_log.h"

constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_UTILITY;

#endif
