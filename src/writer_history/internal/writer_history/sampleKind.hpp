// What a history gives a sample of each kind.
#ifndef writer_history_sampleKind_hpp
#define writer_history_sampleKind_hpp
#include <cstdint>

#include "writer_history/writer_history_sessionManager.h"

namespace pavo::writer_history {

// A sample without data that may carry its instance's serialized key: a
// dispose, and an unregister, which the driver fills with the key when the
// writer's key hash may be a digest. The history gives it room for the key
// and hands it to the driver once its instance is attached.
inline bool keyOnlyKind(int32_t kind) {
    return kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE ||
           kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE ||
           kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER;
}

} // namespace pavo::writer_history

#endif
