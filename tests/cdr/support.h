// Small fixtures shared by the cdr tests: a stream over a local buffer, and
// the shared capture of delivered log lines.
#ifndef tests_cdr_support_h
#define tests_cdr_support_h
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "support/bytes.h"
#include "support/logCapture.h"

namespace cdrtest {

using pavo::test::LogCapture;

// s holds raw pointers into the storage of bytes. Resizing bytes would leave them dangling, and a
// copied Stream would still work on the buffer of the original, so pass it by reference.
struct Stream {
    // The 0xAA fill makes untouched bytes differ from written zeros.
    explicit Stream(size_t length, bool bigEndian = false) : bytes(length, '\xAA') {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, bytes.data(), static_cast<uint32_t>(length));
        // Both fields change together: the order alone would not make the values swap.
        if (bigEndian) {
            s.endian = MOX_CDR_BIG_ENDIAN;
            s.needByteSwap = 1;
        }
    }
    // The content is copied, so a temporary may be passed.
    Stream(const std::vector<unsigned char> &content, bool bigEndian = false)
        : bytes(content.begin(), content.end()) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (bigEndian) {
            s.endian = MOX_CDR_BIG_ENDIAN;
            s.needByteSwap = 1;
        }
    }
    int32_t offset() const { return static_cast<int32_t>(s.currentPosition - s.buffer); }
    std::vector<unsigned char> written() const {
        return std::vector<unsigned char>(bytes.begin(), bytes.begin() + offset());
    }
    // Plain char may be signed, and 0xAA would then compare as -86.
    unsigned char at(size_t i) const { return static_cast<unsigned char>(bytes[i]); }
    std::vector<char> bytes;
    MOXCdrStream s;
};

using pavo::test::Bytes;

} // namespace cdrtest

#endif
