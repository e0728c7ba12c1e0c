/* The live peer's own set-up code as a loadable module: an outer library of
 * the kind that loads the core library and makes participants in a process
 * it does not own. Its main is renamed and exported; the process-wide
 * discovery type plugins, which the peer's take-down drops, are left to the
 * loader, which drops them once the last participant of the process is gone. */
#define _GNU_SOURCE
#include "disc/disc_simpleEndpointDiscovery.h"
#include "disc/disc_simpleParticipantDiscovery.h"

static void livesKitKeepPlugins(void) {}
#define DISCSimpleParticipantDiscoveryPlugin_finalizePlugins livesKitKeepPlugins
#define DISCSimpleEndpointDiscoveryPlugin_finalizePlugins livesKitKeepPlugins
#define main __attribute__((visibility("default"))) pavoLivesKitMain
#undef _GNU_SOURCE
#include "../../../examples/pavo_peer.c"
#undef main
#undef DISCSimpleEndpointDiscoveryPlugin_finalizePlugins
#undef DISCSimpleParticipantDiscoveryPlugin_finalizePlugins
