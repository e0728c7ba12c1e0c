// pres/typePluginDefaultSlots.hpp: a type plugin whose endpoint data is a
// PRESTypePluginDefaultEndpointData takes its sample, key and buffer slots
// from that record's operations.
#ifndef pres_typePluginDefaultSlots_hpp
#define pres_typePluginDefaultSlots_hpp
#include <cstdint>

#include "pres/pres_typePlugin.h"
#include "pres/pres_typePluginDefault.h"

namespace pavo::pres {

namespace defaultSlots {
// The cast from void * checks nothing and does not adjust the address, so each slot below relies
// on endpointData pointing at the start of a PRESTypePluginDefaultEndpointData. A plugin with an
// endpoint record of its own type must not use these slots.
inline PRESTypePluginDefaultEndpointData *of(void *endpointData) {
    return static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
}
inline void *createSample(void *d) {
    return PRESTypePluginDefaultEndpointData_createSample(of(d));
}
inline void destroySample(void *d, void *sample) {
    PRESTypePluginDefaultEndpointData_deleteSample(of(d), sample);
}
// Whatever the record writes to handle belongs to this loan: returnSample passes it back along
// with the sample, so a caller keeps the two together. getKey and returnKey pair up the same way.
inline void *getSample(void *d, void **handle) {
    return PRESTypePluginDefaultEndpointData_getSample(of(d), handle);
}
inline void returnSample(void *d, void *sample, void *handle) {
    PRESTypePluginDefaultEndpointData_returnSample(of(d), sample, handle);
}
inline void *getKey(void *d, void **handle) {
    return PRESTypePluginDefaultEndpointData_getKey(of(d), handle);
}
inline void returnKey(void *d, void *key, void *handle) {
    PRESTypePluginDefaultEndpointData_returnKey(of(d), key, handle);
}
// The encapsulation id is passed again to returnBuffer, so a caller has to remember it with the
// buffer.
inline int getBuffer(void *d, REDABuffer *buffer, uint16_t encapsulationId, const void *sample) {
    return PRESTypePluginDefaultEndpointData_getBuffer(of(d), buffer, encapsulationId, sample);
}
inline void returnBuffer(void *d, REDABuffer *buffer, uint16_t encapsulationId) {
    PRESTypePluginDefaultEndpointData_returnBuffer(of(d), buffer, encapsulationId);
}
} // namespace defaultSlots

// Sets the plugin's create/destroy, get/return sample, key and buffer slots.
inline void setDefaultEndpointDataSlots(PRESTypePlugin *plugin) {
    // The wrappers take void * and so fit the slot types without a function pointer cast. Other
    // slots of the plugin are left as they were, and a slot set here earlier is overwritten.
    plugin->createSample = defaultSlots::createSample;
    plugin->destroySample = defaultSlots::destroySample;
    plugin->getSample = defaultSlots::getSample;
    plugin->returnSample = defaultSlots::returnSample;
    plugin->getKey = defaultSlots::getKey;
    plugin->returnKey = defaultSlots::returnKey;
    plugin->getBuffer = defaultSlots::getBuffer;
    plugin->returnBuffer = defaultSlots::returnBuffer;
}

} // namespace pavo::pres
#endif
