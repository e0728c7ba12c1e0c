// Internal steps of the interface tracker, reachable by the module's tests.
#ifndef osapi_socket_InterfaceTrackerImpl_h
#define osapi_socket_InterfaceTrackerImpl_h
#include "osapi/osapi_socket.h"

// Drops slave entries and merges entries with the same non-IPv6 address.
void MOXOsapiInterfaceTracker_mergeDuplicatedInterfacesUnsafe(
    MOXOsapiSocket_InterfaceDescription *array, int *count);

#endif
