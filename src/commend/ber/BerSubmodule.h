// The log submodule that the commend ber sources log under.
#ifndef commend_BerSubmodule_h
#define commend_BerSubmodule_h
#include "commend/commend_log.h"

constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_BER;

#endif
