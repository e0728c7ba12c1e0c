// The log submodule that the transport common sources log under.
#ifndef transport_CommonSubmodule_h
#define transport_CommonSubmodule_h
#include "transport/transport_log.h"

constexpr int kSubmodule = PAVO_TRANSPORT_SUBMODULE_MASK_COMMON;

#endif
