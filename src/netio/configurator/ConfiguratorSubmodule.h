// The log submodule that the netio configurator sources log under.
#ifndef netio_ConfiguratorSubmodule_h
#define netio_ConfiguratorSubmodule_h
#include "netio/netio_log.h"

constexpr int kSubmodule = MOX_NETIO_SUBMODULE_MASK_CONFIGURATOR;

#endif
