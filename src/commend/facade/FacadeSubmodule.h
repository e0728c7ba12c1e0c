// The log submodule that the commend facade sources log under.
#ifndef commend_FacadeSubmodule_h
#define commend_FacadeSubmodule_h
#include "commend/commend_log.h"

constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_FACADE;

#endif
