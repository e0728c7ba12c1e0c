// commend/filterStatus.hpp: the result words of one filter index, read only
// where the filter status covers the index (a sample's status may have a
// shorter extension than the writer's allocator, or none).
#ifndef commend_filterStatus_hpp
#define commend_filterStatus_hpp
#include <cstdint>

#include "commend/commend_filterStatus.h"

namespace pavo::commend {

// The dropped and invalid words holding the index's bits; false when the
// status holds no result for it (a negative index, the "none" index, or an
// index past the extension).
inline bool filterWords(const COMMENDFilterStatus &status, int32_t index, uint32_t &dropped,
                        uint32_t &invalid) {
    if (index < 0 || index == COMMEND_FILTER_STATUS_INDEX_NONE) {
        return false;
    }
    if (index < 32) {
        dropped = status.droppedMask;
        invalid = status.invalidMask;
        return true;
    }
    // Element 0 of an extension counts the elements; element k holds the
    // indices from 32 k on.
    const COMMENDFilterStatusEx *ex = status.extension;
    const auto element = static_cast<uint32_t>(index / 32);
    if (ex == nullptr || element >= ex[0].droppedMask) {
        return false;
    }
    dropped = ex[element].droppedMask;
    invalid = ex[element].invalidMask;
    return true;
}

} // namespace pavo::commend

#endif
