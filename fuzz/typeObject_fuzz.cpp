// Received TypeObjects over arbitrary bytes, the factory's road: size the
// contiguous layout, read into one region of that size, then size and write
// what was accepted, and clone it. The first byte picks the byte order (bit
// 0) and the record (bits 1-7: 0 the whole TypeObject, others one of the
// records inside it, so that each record's reader is reached without the
// layers around it). Sizing refuses most mutated inputs; those are still
// read, into a region of a fixed size, so that the reader's own checks and
// the exhaustion of its region are exercised as well.
//
// Every input also takes the heap road: the record is created on the heap
// and read in place (its sequences never grow, so it stops at the first one
// with elements), then written, copied and destroyed. And a record the
// contiguous read accepted is written, and what it wrote is read in place
// into the record's clone, whose sequences and strings fit it exactly (a
// truncated input may fill the contiguous record only in part, so the input
// itself need not fit): that read must succeed, and write the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    void *(*create)();
    void (*destroy)(void *record);
    int (*copy)(void *to, const void *from);
    int (*readInPlace)(void *record, MOXCdrStream *s);
};

#define TO_RECORD_OPS_(T)                                                                          \
    RecordOps{                                                                                     \
        [](uint32_t *size, MOXCdrStream *s) {                                                      \
            return T##Plugin_get_deserialized_sample_size(nullptr, size, 0, 1, 0, 0, s, nullptr);  \
        },                                                                                         \
        [](void **record, MOXCdrStream *s, REDABufferManager *region) {                            \
            return T##Plugin_deserialize_to_buffer(nullptr, reinterpret_cast<T **>(record),        \
                                                   nullptr, s, 0, 1, region, nullptr);             \
        },                                                                                         \
        [](const void *record) {                                                                   \
            return T##Plugin_get_serialized_sample_size(nullptr, 0, 3, 0,                          \
                                                        static_cast<const T *>(record));           \
        },                                                                                         \
        [](const void *record, MOXCdrStream *s) {                                                  \
            return T##Plugin_serialize(nullptr, static_cast<const T *>(record), s, 0, 3, 1,        \
                                       nullptr);                                                   \
        },                                                                                         \
        [](void **copy, const void *record, REDABufferManager *region) {                           \
            return T##Plugin_clone_to_buffer(nullptr, reinterpret_cast<T **>(copy),                \
                                             static_cast<const T *>(record), region);              \
        },                                                                                         \
        [](MOXCdrStream *s) { return T##Plugin_skip(nullptr, s, 0, 1, nullptr); },                 \
        []() -> void * { return T##PluginSupport_create_data(); },                                 \
        [](void *record) { T##PluginSupport_destroy_data(static_cast<T *>(record)); },             \
        [](void *to, const void *from) {                                                           \
            return T##PluginSupport_copy_data(static_cast<T *>(to), static_cast<const T *>(from)); \
        },                                                                                         \
        [](void *record, MOXCdrStream *s) {                                                        \
            T *r = static_cast<T *>(record);                                                       \
            return T##Plugin_deserialize(nullptr, &r, nullptr, s, 0, 1, nullptr);                  \
        }},

// The whole TypeObject is the last record of the list, and selector 0.
const RecordOps kRecords[] = {MOX_XCDR_TO_FULL_RECORDS(TO_RECORD_OPS_)};
constexpr size_t kRecordCount = sizeof(kRecords) / sizeof(kRecords[0]);

void attach(MOXCdrStream *s, char *bytes, size_t n, bool bigEndian) {
    MOXCdrStream_init(s);
    MOXCdrStream_setBuffer(s, bytes, static_cast<uint32_t>(n));
    s->endian = bigEndian ? 0 : 1;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

// The record's bytes as written, empty when sizing or writing fails.
std::vector<char> written(const RecordOps &ops, const void *record, bool bigEndian) {
    const uint32_t out = ops.size(record);
    if (out >= (64u << 20)) {
        return {};
    }
    std::vector<char> bytes(out + 8);
    MOXCdrStream w;
    attach(&w, bytes.data(), bytes.size(), bigEndian);
    w.parameterListBegun = 0;
    w.noSentinel = 0;
    w.extendedParameterHeaders = 0;
    // Sequences read past the writing bound of 10000 are refused here.
    if (!ops.write(record, &w)) {
        return {};
    }
    bytes.resize(static_cast<size_t>(w.currentPosition - bytes.data()));
    return bytes;
}

void heapRoad(const RecordOps &ops, std::vector<char> &input, bool bigEndian) {
    void *record = ops.create();
    if (record == nullptr) {
        return;
    }
    MOXCdrStream s;
    attach(&s, input.data(), input.size(), bigEndian);
    if (ops.readInPlace(record, &s)) {
        written(ops, record, bigEndian);
        void *copy = ops.create();
        if (copy != nullptr) {
            ops.copy(copy, record);
            ops.destroy(copy);
        }
    }
    ops.destroy(record);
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
        const std::vector<char> first = written(ops, record, bigEndian);
        // A clone takes no more than the contiguous read did.
        REDABufferManager copy{};
        if (REDABufferManager_createBuffer(&copy, static_cast<int>(need))) {
            void *clone = nullptr;
            if (ops.clone(&clone, record, &copy) && !first.empty()) {
                std::vector<char> again(first);
                attach(&s, again.data(), again.size(), bigEndian);
                if (!ops.readInPlace(clone, &s)) {
                    std::fprintf(stderr, "read into the clone's layout failed\n");
                    std::abort();
                }
                if (written(ops, clone, bigEndian) != first) {
                    std::fprintf(stderr, "read in place writes other bytes\n");
                    std::abort();
                }
            }
            REDABufferManager_deleteBuffer(&copy);
        }
    }
    heapRoad(ops, input, bigEndian);
    attach(&s, input.data(), input.size(), bigEndian);
    ops.skip(&s);
    REDABufferManager_deleteBuffer(&region);
    return 0;
}
