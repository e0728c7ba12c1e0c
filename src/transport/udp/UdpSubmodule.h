// The log submodule that the transport udp sources log under.
#ifndef transport_UdpSubmodule_h
#define transport_UdpSubmodule_h
#include "transport/transport_log.h"

constexpr int kSubmodule = PAVO_TRANSPORT_SUBMODULE_MASK_UDP;

#endif
