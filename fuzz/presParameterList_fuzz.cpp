// The parameter-list walker over arbitrary bytes. The first octet picks the
// byte order (bit 0: big-endian) and whether the parameter function fails
// on some id (bit 1); the rest is the list, in a buffer of exactly its size.
// Every value window handed to the function must lie inside the list, and
// the walk must stop at the end whatever the lengths say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "log/log_mask.h"
#include "pres/pres_parameterList.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

struct Walk {
    const char *begin;
    const char *end;
    bool failSome;
    int calls;
};

int onParameter(void *userData, int *ok, void *, MOXCdrStream *stream, uint32_t id, int32_t length,
                int32_t, int32_t, void *) {
    auto *w = static_cast<Walk *>(userData);
    ++w->calls;
    check(length >= 0);
    check(stream->buffer >= w->begin && stream->buffer + length <= w->end);
    check(stream->bufferLength == static_cast<uint32_t>(length));
    // Read the whole value as the built-in type plugins would, and more.
    unsigned char value[64];
    const uint32_t n = length < 64 ? static_cast<uint32_t>(length) : 64;
    check(MOXCdrStream_deserializePrimitiveArray(stream, value, n, MOX_CDR_OCTET_TYPE) == 1);
    uint32_t extra = 0;
    MOXCdrStream_deserializeUnsignedLong(stream, &extra);
    if (w->failSome && (id & 0xFF) == 0x5A) {
        *ok = 0;
    }
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PRESLog_g_instrumentationMask = 0;
    MOXCdrLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    std::vector<char> list(data + 1, data + size);
    Walk w{list.data(), list.data() + list.size(), (data[0] & 2) != 0, 0};
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, list.data(), static_cast<uint32_t>(list.size()));
    if ((data[0] & 1) != 0) {
        stream.endian = MOX_CDR_BIG_ENDIAN;
        stream.needByteSwap = 1;
    }
    PRESTypePlugin_deserializeParameterSequence(nullptr, &stream, nullptr, onParameter, 0, 0, &w,
                                                nullptr);
    // The stream's window is the whole list again, its position inside it.
    check(stream.buffer == list.data());
    check(stream.bufferLength == list.size());
    check(stream.currentPosition >= list.data() &&
          stream.currentPosition <= list.data() + list.size());
    return 0;
}
