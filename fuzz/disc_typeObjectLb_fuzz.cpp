// The compressed TypeObject reader over arbitrary values. The first octet
// picks the factory's limits, the second the byte order (bit 0) and the
// plugin to write back with (bits 1-2: zlib, bzip2, LZ4); the rest is the
// value. A TypeObject that is accepted is written again with the chosen
// plugin, read back, and must equal the first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc/disc_builtinTypeObject.h"
#include "log/log_mask.h"
#include "xcdr/xcdr_typeObjectAssignability.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

MOXCdrStream streamOver(void *bytes, size_t length, bool little) {
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, static_cast<char *>(bytes), static_cast<uint32_t>(length));
    s.endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s.needByteSwap = s.endian != s.nativeEndian;
    s.zeroOnAlign = 1;
    return s;
}

constexpr int32_t kLimits[4] = {-1, 64, 1000, 8192};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        DISCLog_setBitmaps(0, 0);
        return true;
    }();
    (void)quiet;
    if (size < 2) {
        return 0;
    }
    const int32_t limit = kLimits[data[0] % 4];
    const bool little = (data[1] & 1) != 0;
    const uint32_t plugin = 1 + (data[1] >> 1) % 3;
    MOXCdrTypeObjectFactory *factory =
        MOXCdrTypeObjectFactory_new(limit, limit, 4096, 4096, nullptr);
    if (factory == nullptr) {
        return 0;
    }
    std::vector<uint8_t> input(data + 2, data + size);
    MOXCdrStream in = streamOver(input.data(), input.size(), little);
    MOXCdrTypeObject *first = DISCBuiltin_deserializeTypeObjectLb(nullptr, factory, nullptr, &in);
    if (first != nullptr) {
        std::vector<uint8_t> out(1 << 16);
        MOXCdrStream w = streamOver(out.data(), out.size(), little);
        DISCTypeObjectCompression context = {plugin, factory};
        if (DISCBuiltin_serializeTypeObjectLb(nullptr, first, &w, 0, 0, 1, &context) == 1) {
            MOXCdrStream back =
                streamOver(out.data(), static_cast<size_t>(w.currentPosition - w.buffer), little);
            MOXCdrTypeObject *second =
                DISCBuiltin_deserializeTypeObjectLb(nullptr, factory, nullptr, &back);
            check(second != nullptr && MOXCdrTypeObject_equals(first, second) != 0);
            MOXCdrTypeObjectFactory_deleteTypeObject(factory, second);
        }
        MOXCdrTypeObjectFactory_deleteTypeObject(factory, first);
    }
    MOXCdrTypeObjectFactory_delete(factory);
    return 0;
}
