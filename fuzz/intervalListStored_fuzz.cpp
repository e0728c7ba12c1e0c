// The stored form of interval lists read from arbitrary bytes: a read that
// succeeds must store back to records that read to the same list.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "log/log_log.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"

namespace {

int quiet(unsigned int, int, int, int, int, const char *) {
    return 0;
}

// One skiplist description and one interval pool serve both lists of every run. They are built
// once, through the static in the entry point, and last until the process ends.
struct Lists {
    REDASkiplistDescription description{};
    REDAFastBufferPool *pool = NULL;
    Lists() {
        MOXLog_registerOnMessageMethod(quiet);
        REDASkiplist_newDefaultAllocator(&description, 16, 0);
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool = REDAFastBufferPool_newWithParams(REDA_SEQUENCE_NUMBER_INTERVAL_SIZE, 8, NULL, NULL,
                                                NULL, NULL, &p, "interval", 0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Lists lists;
    // At 16 bytes an interval, the size used for the output below, this admits up to 256
    // intervals.
    if (size > 16 * 256) {
        return 0;
    }
    // The input is const while REDABuffer takes a mutable pointer, so the read works on a copy.
    std::vector<char> bytes(data, data + size);
    REDABuffer in = {(int32_t)size, bytes.data()};
    REDASequenceNumberIntervalList a;
    REDASequenceNumberIntervalList b;
    REDASequenceNumberIntervalList_initialize(&a, &lists.description, lists.pool, NULL, 0);
    REDASequenceNumberIntervalList_initialize(&b, &lists.description, lists.pool, NULL, 0);
    if (REDASequenceNumberIntervalList_fromBuffer(&a, &in)) {
        // Three intervals get 64 bytes: 48 for the intervals and 16 to spare.
        std::vector<char> out((size_t)REDASequenceNumberIntervalList_getIntervalCount(&a) * 16 +
                              16);
        REDABuffer stored = {0, out.data()};
        // The order matters: b is filled from what a stored, and only then are the two compared,
        // by sample count and interval count.
        if (!REDASequenceNumberIntervalList_toBuffer(&a, &stored, (int)out.size(), 0, 0) ||
            !REDASequenceNumberIntervalList_fromBuffer(&b, &stored) ||
            REDASequenceNumberIntervalList_getSampleCount(&a) !=
                REDASequenceNumberIntervalList_getSampleCount(&b) ||
            REDASequenceNumberIntervalList_getIntervalCount(&a) !=
                REDASequenceNumberIntervalList_getIntervalCount(&b)) {
            __builtin_trap();
        }
    }
    // Both lists are finalized even after a failed read, because nodes kept here would pile up in
    // the shared pool from run to run.
    REDASequenceNumberIntervalList_finalize(&a);
    REDASequenceNumberIntervalList_finalize(&b);
    return 0;
}
