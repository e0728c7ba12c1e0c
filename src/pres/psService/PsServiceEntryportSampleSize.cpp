// The largest sample a reader can receive over its entry ports: the type
// plugin's bound for every encapsulation a locator carries.
#include "PsServiceI.h"
#include "pres/pres_typePlugin.h"

extern "C" {

uint32_t PRESPsServiceHelper_getSerializedSampleMaxSizeAmongEntryports(
    const struct PRESTypePlugin *typePlugin, void *endpointData, int32_t count,
    const struct MOXNetioLocator *entryports) {
    if (count <= 0 || typePlugin == nullptr || typePlugin->getSerializedSampleMaxSize == nullptr ||
        entryports == nullptr) {
        return 0;
    }
    uint32_t largest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const MOXNetioLocator &port = entryports[i];
        const uint32_t n = port.encapsulationCount < MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX
                               ? port.encapsulationCount
                               : MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX;
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t size =
                typePlugin->getSerializedSampleMaxSize(endpointData, 1, port.encapsulations[j], 0);
            largest = size > largest ? size : largest;
        }
    }
    return largest;
}

} // extern "C"
