// How a built-in discovery plugin tells the manager that it could not enable
// for the local participant: its listener's enable slot has no result, so
// the plugin marks its handle before it returns. The manager clears the mark
// before the call and reads it after; a plugin that never marks it enabled.
#ifndef disc_internal_pluginEnable_hpp
#define disc_internal_pluginEnable_hpp
#include "disc/disc_pluginManager.h"

namespace pavo::disc {

// Marks the plugin as not enabled. A NULL handle, or one the manager does
// not own, is ignored.
void markPluginNotEnabled(DISCPdpHandle *plugin);
void markPluginNotEnabled(DISCEdpHandle *plugin);

} // namespace pavo::disc

#endif
