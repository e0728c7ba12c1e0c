// Attribute lists over test property lists, and endpoint information.
#ifndef tests_pres_typePluginFixture_h
#define tests_pres_typePluginFixture_h
#include "../presFixture.h"
#include "pres/pres_typePlugin.h"

namespace pavo::test {

inline PRESTypePluginAttributeList attributesOf(PropertyList &props) {
    PRESTypePluginAttributeList list{};
    list.length = static_cast<int32_t>(props.get()->length);
    list.entries = props.get()->properties;
    return list;
}

// A writer or reader of kind with unlimited pools and no attributes.
inline PRESTypePluginEndpointInfo endpointInfo(int32_t kind) {
    PRESTypePluginEndpointInfo info{};
    info.kind = kind;
    info.guidLength = 16;
    info.endpointInfoWord = 1;
    info.initialSamples = 2;
    info.maxSamples = -1;
    info.batchMaxSamples = -1;
    info.batchMaxDataBytes = -1;
    info.initialBatches = 1;
    info.maxBatches = -1;
    return info;
}

} // namespace pavo::test
#endif
