// The concurrent queue's attach, reader and writer over a corrupted segment
// image: a valid queue with a few messages whose bytes the input overwrites.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "log/log_mask.h"
#include "reda/concurrentQueue.hpp"
#include "reda/reda_concurrentQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    REDALog_g_instrumentationMask = 0;
    if (size < 1) {
        return 0;
    }
    const REDAConcurrentQueueVersion versions[] = {{4, 0}, {2, 0}, {1, 0}, {4, int8_t(0x80)}};
    const REDAConcurrentQueueVersion v = versions[data[0] % 4];
    const int32_t bytes = REDAConcurrentQueue_getSizeRequired(48, 6, 256, v);
    std::vector<uint32_t> image(size_t(bytes + 3) / 4 + 1);
    auto *mem = reinterpret_cast<unsigned char *>(image.data());
    REDAConcurrentQueue q;
    if (!REDAConcurrentQueue_createWithProperty(&q, 6, 48, mem, bytes, v)) {
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        int32_t slot;
        void *p;
        if (REDAConcurrentQueue_startWriteEA(&q, &slot, &p, 5 + 9 * i, i)) {
            std::memset(p, 'a' + i, size_t(5 + 9 * i));
            if (i != 2) {
                REDAConcurrentQueue_finishWrite(&q, slot);
            }
        }
    }
    int32_t held;
    void *heldPayload;
    REDAConcurrentQueue_startReadEA(&q, &held, &heldPayload, 1);

    // Patches: (offset byte pair, value byte) triples over the header,
    // state, backup and descriptor words.
    const size_t patchable = size_t(168 + 7 * 12);
    for (size_t i = 1; i + 2 < size; i += 3) {
        const size_t off = (size_t(data[i]) | size_t(data[i + 1]) << 8) % patchable;
        mem[off] = data[i + 2];
    }

    // Attached as a transport attaches a segment: with the length of the image.
    REDAConcurrentQueue r;
    if (!pavo::reda::concurrentQueue::attach(&r, mem, size_t(bytes))) {
        return 0;
    }
    for (int round = 0; round < 16; ++round) {
        int32_t slot;
        void *p;
        const int32_t n = REDAConcurrentQueue_startReadEA(&r, &slot, &p, 2);
        if (n > 0) {
            // Touch every byte the reader was handed.
            volatile unsigned char sink = 0;
            for (int32_t k = 0; k < n; ++k) {
                sink = sink ^ static_cast<unsigned char *>(p)[k];
            }
            REDAConcurrentQueue_finishReadEA(&r, slot);
        }
        if (REDAConcurrentQueue_startWriteEA(&r, &slot, &p, 1 + round * 3, 3)) {
            std::memset(p, 'w', size_t(1 + round * 3));
            REDAConcurrentQueue_finishWrite(&r, slot);
        }
    }
    REDAConcurrentQueueStateInfo info;
    REDAConcurrentQueue_getQueueStateInfoReadEA(&r, &info);
    REDAConcurrentQueue_flushReadEA(&r, 4);
    return 0;
}
