// The log submodule that the transport meta sources log under.
#ifndef transport_MetaSubmodule_h
#define transport_MetaSubmodule_h
#include "transport/transport_log.h"

constexpr int kSubmodule = PAVO_TRANSPORT_SUBMODULE_MASK_META;

#endif
