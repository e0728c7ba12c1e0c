/* The network locator as network I/O defines it, for the locator encoders
 * until that module is below this one; then this header goes and the
 * encoders include network I/O's record instead. Same fields, same order. */
#ifndef mig_NetioLocator_h
#define mig_NetioLocator_h
#include <stdint.h>

#include "transport/transport_plugin.h"

#define MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX 4

struct MOXNetioLocator {
    int32_t kind; /* transport class id; -1 invalid */
    PAVO_Transport_Address_t address;
    char *hostName;
    uint32_t port;
    uint32_t encapsulationCount;
    uint16_t encapsulations[MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
    float lossProbability;
    int32_t disabled;
};

#endif
