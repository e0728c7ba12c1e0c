// Received TypeObjects over arbitrary bytes, the factory's road: size the
// contiguous layout, read into one region of that size, then size and write
// what was accepted, and clone it. The first byte picks the byte order.
// Sizing refuses most mutated inputs; those are still read, into a region of
// a fixed size, so that the reader's own checks and the exhaustion of its
// region are exercised as well.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cdr/cdr_stream.h"
#include "reda/reda_buffer.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

namespace {

constexpr uint32_t kUnsizedRegion = 64u << 10;

void attach(MOXCdrStream *s, char *bytes, size_t n, bool bigEndian) {
    MOXCdrStream_init(s);
    MOXCdrStream_setBuffer(s, bytes, static_cast<uint32_t>(n));
    s->endian = bigEndian ? 0 : 1;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    const bool bigEndian = (data[0] & 1) != 0;
    std::vector<char> input(data + 1, data + size);
    MOXCdrStream s;
    attach(&s, input.data(), input.size(), bigEndian);
    uint32_t need = 0;
    if (!MOXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &need, 0, 1, 0, 0, &s,
                                                             nullptr)) {
        need = kUnsizedRegion;
    }
    if (need > (64u << 20)) {
        return 0;
    }
    REDABufferManager region{};
    if (!REDABufferManager_createBuffer(&region, static_cast<int>(need))) {
        return 0;
    }
    attach(&s, input.data(), input.size(), bigEndian);
    MOXCdrTypeObject *to = nullptr;
    if (MOXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &to, nullptr, &s, 0, 1, &region,
                                                     nullptr)) {
        const uint32_t out =
            MOXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 0, 3, 0, to);
        if (out < (64u << 20)) {
            std::vector<char> written(out + 8);
            MOXCdrStream w;
            attach(&w, written.data(), written.size(), bigEndian);
            // Sequences read past the writing bound of 10000 are refused here.
            MOXCdrTypeObjectPlugin_serialize(nullptr, to, &w, 0, 3, 1, nullptr);
        }
        // A clone takes no more than the contiguous read did.
        REDABufferManager copy{};
        if (REDABufferManager_createBuffer(&copy, static_cast<int>(need))) {
            MOXCdrTypeObject *clone = nullptr;
            MOXCdrTypeObjectPlugin_clone_to_buffer(nullptr, &clone, to, &copy);
            REDABufferManager_deleteBuffer(&copy);
        }
    }
    attach(&s, input.data(), input.size(), bigEndian);
    MOXCdrTypeObjectPlugin_skip(nullptr, &s, 0, 1, nullptr);
    REDABufferManager_deleteBuffer(&region);
    return 0;
}
