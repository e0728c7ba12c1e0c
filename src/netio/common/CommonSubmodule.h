// The log submodule that the netio common sources log under.
#ifndef netio_CommonSubmodule_h
#define netio_CommonSubmodule_h
#include "netio/netio_log.h"

constexpr int kSubmodule = MOX_NETIO_SUBMODULE_MASK_COMMON;

#endif
