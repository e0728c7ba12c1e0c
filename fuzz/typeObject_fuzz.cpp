// Received TypeObjects over arbitrary bytes, the factory's road: size the
// contiguous layout, read into one region of that size, then size and write
// what was accepted, and clone it. The first byte picks the byte order (bit
// 0) and the record (bits 1-7: 0 the whole TypeObject, others one of the
// records inside it, so that each record's reader is reached without the
// layers around it). Sizing refuses most mutated inputs; those are still
// read, into a region of a fixed size, so that the reader's own checks and
// the exhaustion of its region are exercised as well.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cdr/cdr_stream.h"
#include "reda/reda_buffer.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

namespace {

constexpr uint32_t kUnsizedRegion = 64u << 10;

struct RecordOps {
    int (*desSize)(uint32_t *size, MOXCdrStream *s);
    int (*read)(void **record, MOXCdrStream *s, REDABufferManager *region);
    uint32_t (*size)(const void *record);
    int (*write)(const void *record, MOXCdrStream *s);
    int (*clone)(void **copy, const void *record, REDABufferManager *region);
    int (*skip)(MOXCdrStream *s);
};

#define TO_RECORD_OPS_(T)                                                                          \
    RecordOps{[](uint32_t *size, MOXCdrStream *s) {                                                \
                  return T##Plugin_get_deserialized_sample_size(nullptr, size, 0, 1, 0, 0, s,      \
                                                                nullptr);                          \
              },                                                                                   \
              [](void **record, MOXCdrStream *s, REDABufferManager *region) {                      \
                  return T##Plugin_deserialize_to_buffer(nullptr, reinterpret_cast<T **>(record),  \
                                                         nullptr, s, 0, 1, region, nullptr);       \
              },                                                                                   \
              [](const void *record) {                                                             \
                  return T##Plugin_get_serialized_sample_size(nullptr, 0, 3, 0,                    \
                                                              static_cast<const T *>(record));     \
              },                                                                                   \
              [](const void *record, MOXCdrStream *s) {                                            \
                  return T##Plugin_serialize(nullptr, static_cast<const T *>(record), s, 0, 3, 1,  \
                                             nullptr);                                             \
              },                                                                                   \
              [](void **copy, const void *record, REDABufferManager *region) {                     \
                  return T##Plugin_clone_to_buffer(nullptr, reinterpret_cast<T **>(copy),          \
                                                   static_cast<const T *>(record), region);        \
              },                                                                                   \
              [](MOXCdrStream *s) { return T##Plugin_skip(nullptr, s, 0, 1, nullptr); }},

// The whole TypeObject is the last record of the list, and selector 0.
const RecordOps kRecords[] = {MOX_XCDR_TO_FULL_RECORDS(TO_RECORD_OPS_)};
constexpr size_t kRecordCount = sizeof(kRecords) / sizeof(kRecords[0]);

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
    const RecordOps &ops = kRecords[(kRecordCount - 1 + (data[0] >> 1)) % kRecordCount];
    std::vector<char> input(data + 1, data + size);
    MOXCdrStream s;
    attach(&s, input.data(), input.size(), bigEndian);
    uint32_t need = 0;
    if (!ops.desSize(&need, &s)) {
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
    void *record = nullptr;
    if (ops.read(&record, &s, &region)) {
        const uint32_t out = ops.size(record);
        if (out < (64u << 20)) {
            std::vector<char> written(out + 8);
            MOXCdrStream w;
            attach(&w, written.data(), written.size(), bigEndian);
            // Sequences read past the writing bound of 10000 are refused here.
            ops.write(record, &w);
        }
        // A clone takes no more than the contiguous read did.
        REDABufferManager copy{};
        if (REDABufferManager_createBuffer(&copy, static_cast<int>(need))) {
            void *clone = nullptr;
            ops.clone(&clone, record, &copy);
            REDABufferManager_deleteBuffer(&copy);
        }
    }
    attach(&s, input.data(), input.size(), bigEndian);
    ops.skip(&s);
    REDABufferManager_deleteBuffer(&region);
    return 0;
}
