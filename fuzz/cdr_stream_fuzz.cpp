// Parameter-list walking, sequence reading and payload uncompression over
// arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "reda/reda_buffer.h"

namespace {

void openStream(MOXCdrStream *s, const uint8_t *data, size_t size, bool swap) {
    MOXCdrStream_init(s);
    MOXCdrStream_setBuffer(s, const_cast<char *>(reinterpret_cast<const char *>(data)),
                           static_cast<uint32_t>(size));
    s->needByteSwap = swap ? 1 : 0;
    s->endian = swap ? MOX_CDR_BIG_ENDIAN : MOX_CDR_LITTLE_ENDIAN;
}

// Walks one parameter list, descending into values that look like lists.
void walk(MOXCdrStream *s, int depth) {
    for (int i = 0; i < 256; ++i) {
        MOXXCdrStreamState state;
        uint32_t id = 0;
        int32_t length = 0, extended = 0, mu = 0;
        if (!MOXCdrStream_deserializeParameterHeader(s, &state, &id, &length, &extended, &mu)) {
            return;
        }
        if (id == MOX_CDR_PID_SENTINEL) {
            MOXCdrStream_moveToNextParameterHeader(s, &state, static_cast<uint32_t>(length));
            return;
        }
        if (depth < 4 && (id & 1) != 0) {
            walk(s, depth + 1);
        } else {
            uint32_t n = 0;
            unsigned char sink[64];
            MOXCdrStream_deserializePrimitiveSequence(s, sink, &n, sizeof(sink) / 16,
                                                      static_cast<int>(id % 14));
        }
        if (!MOXCdrStream_moveToNextParameterHeader(s, &state, static_cast<uint32_t>(length))) {
            return;
        }
    }
}

struct Pool {
    std::vector<char> storage;
    static int get(void *p, REDABuffer *b, uint32_t size, void *) {
        auto *pool = static_cast<Pool *>(p);
        pool->storage.assign(size, 0);
        b->pointer = pool->storage.data();
        b->length = static_cast<int32_t>(size);
        return 1;
    }
};

} // namespace

// Malformed input is expected here: keep its log lines out of the run.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXCdrLog_g_instrumentationMask = 0;
    MOXOsapiLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    // Copy so the buffer ends exactly where the input does.
    std::vector<uint8_t> bytes(data, data + size);
    for (bool swap : {false, true}) {
        MOXCdrStream s;
        openStream(&s, bytes.data(), bytes.size(), swap);
        walk(&s, 0);

        openStream(&s, bytes.data(), bytes.size(), swap);
        MOXCdrStream_goToPid(&s, 0x0070, MOX_CDR_PID_SENTINEL, 1);

        for (int kind = 0; kind <= 14; ++kind) {
            unsigned char out[16 * 32];
            uint32_t n = 0, skipped = 0;
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializePrimitiveSequence(&s, out, &n, 32, kind);
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_skipPrimitiveSequenceAndGetLength(&s, &n, kind, &skipped);
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializeCORBAWCharSequence(&s, out, &n, 32, kind);
            openStream(&s, bytes.data(), bytes.size(), swap);
            MOXCdrStream_deserializeVariableSizedBooleanSequence(&s, out, &n, 32, 4);
        }

        Pool pool;
        REDABuffer out{0, nullptr};
        openStream(&s, bytes.data(), bytes.size(), swap);
        if (MOXCdrStream_uncompress(&s, Pool::get, &pool, &out, 1u << 16, nullptr) &&
            s.payloadUncompressed) {
            walk(&s, 0);
        }
    }
    return 0;
}
