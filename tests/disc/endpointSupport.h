// What the publication and subscription tests share: limit properties from a
// table and the endpoint info of a reader endpoint (received samples come
// from a reader's pools; writing is the same for either kind).
#ifndef tests_disc_endpointSupport_h
#define tests_disc_endpointSupport_h
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "pres/pres_property.h"
#include "pres/pres_typePlugin.h"

namespace pavo::test {

// Property name and value, both static strings.
using Limit = std::pair<const char *, const char *>;

inline std::vector<PRESProperty> limitProperties(std::initializer_list<Limit> limits) {
    std::vector<PRESProperty> out;
    for (const Limit &l : limits) {
        out.push_back({const_cast<char *>(l.first), const_cast<char *>(l.second), 0});
    }
    return out;
}

// The info of a reader endpoint with these sample counts, whose attributes
// are properties (which must outlive the info).
inline PRESTypePluginEndpointInfo readerEndpointInfo(int32_t initialSamples, int32_t maxSamples,
                                                     std::vector<PRESProperty> &properties) {
    PRESTypePluginEndpointInfo info{};
    info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER;
    info.guidLength = 16;
    info.endpointInfoWord = 1;
    info.initialSamples = initialSamples;
    info.maxSamples = maxSamples;
    info.batchMaxSamples = -1;
    info.batchMaxDataBytes = -1;
    info.initialBatches = 1;
    info.maxBatches = -1;
    info.attributes = {static_cast<int32_t>(properties.size()), properties.data()};
    return info;
}

} // namespace pavo::test

#endif
