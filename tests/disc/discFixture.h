// Streams over a test buffer in either byte order, a parameter writer for one
// value and small buffer pools, shared by the discovery encoding tests.
#ifndef tests_disc_discFixture_h
#define tests_disc_discFixture_h
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "pres/pres_parameterList.h"
#include "reda/reda_fastBuffer.h"

namespace pavo::test {

constexpr unsigned char kBig = MOX_CDR_BIG_ENDIAN;
constexpr unsigned char kLittle = MOX_CDR_LITTLE_ENDIAN;

// A stream over bytes in the given order, its position at the start.
struct Stream {
    std::vector<char> bytes;
    MOXCdrStream s{};
    explicit Stream(size_t size, unsigned char endian = kLittle) : bytes(size, '\x55') {
        reset(endian);
    }
    Stream(const std::vector<unsigned char> &data, unsigned char endian)
        : bytes(data.begin(), data.end()) {
        reset(endian);
    }
    void reset(unsigned char endian) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
        s.endian = endian;
        s.needByteSwap = s.endian != s.nativeEndian;
        s.zeroOnAlign = 1;
    }
    MOXCdrStream *operator->() { return &s; }
    MOXCdrStream *get() { return &s; }
    uint32_t used() const { return static_cast<uint32_t>(s.currentPosition - s.buffer); }
    std::vector<unsigned char> written() const {
        return std::vector<unsigned char>(bytes.begin(), bytes.begin() + used());
    }
    // Back to the start with the written bytes as the whole buffer: the
    // reader's view of one parameter value.
    void rewindAsValue() {
        const uint32_t n = used();
        s.currentPosition = s.buffer;
        s.bufferLength = n;
    }
};

// Calls a typed serialize operation through the untyped element-writer shape.
template <typename T, int (*F)(void *, const T *, MOXCdrStream *, int, uint16_t, int, void *)>
int untypedSerialize(void *endpointData, const void *value, MOXCdrStream *stream, int a, uint16_t b,
                     int c, void *d) {
    return F(endpointData, static_cast<const T *>(value), stream, a, b, c, d);
}

// A pool of count buffers of size bytes.
struct Pool {
    REDAFastBufferPool *pool = nullptr;
    Pool(int size, int count, int alignment = 8) {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        p.growth = {count, count, 0};
        pool = REDAFastBufferPool_newWithParams(size, alignment, nullptr, nullptr, nullptr, nullptr,
                                                &p, "disc test buffer", 0);
    }
    ~Pool() { REDAFastBufferPool_delete(pool); }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    operator REDAFastBufferPool *() const { return pool; }
};

inline std::vector<unsigned char> bytesOf(std::initializer_list<int> list) {
    std::vector<unsigned char> v;
    for (int b : list) {
        v.push_back(static_cast<unsigned char>(b));
    }
    return v;
}

// Where two byte strings first differ, with the bytes from there in hex;
// empty when they are equal.
inline std::string firstDifference(const std::vector<unsigned char> &got,
                                   const std::vector<unsigned char> &want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    if (at == got.size() && at == want.size()) {
        return {};
    }
    auto from = [at](const std::vector<unsigned char> &v) {
        std::string out;
        char hex[4];
        for (size_t i = at; i < v.size() && i < at + 24; ++i) {
            std::snprintf(hex, sizeof hex, "%02x ", v[i]);
            out += hex;
        }
        return out;
    };
    return "at " + std::to_string(at) + " of " + std::to_string(got.size()) + "/" +
           std::to_string(want.size()) + ": got " + from(got) + "| want " + from(want);
}

} // namespace pavo::test

#endif
