// The log submodule that the pres typePlugin sources log under.
#ifndef pres_TypePluginSubmodule_h
#define pres_TypePluginSubmodule_h
#include "pres/pres_log.h"

constexpr int kSubmodule = PRES_SUBMODULE_MASK_TYPE_PLUGIN;

#endif
