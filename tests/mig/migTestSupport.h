// Small fixtures of the RTPS message tests: a CDR stream over a local buffer
// and a hex helper for byte tables.
#ifndef tests_mig_migTestSupport_h
#define tests_mig_migTestSupport_h
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "support/bytes.h"

namespace migtest {

using pavo::test::Bytes;

// "00 01 ff" -> {0x00, 0x01, 0xFF}; blanks are ignored.
inline Bytes hex(const std::string &text) {
    Bytes out;
    // Holds the high digit while it waits for its partner; -1 means none is waiting.
    int nibble = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            // Skips whatever is not a hex digit, not just blanks, so the 0 of a "0x" prefix would
            // still count as a digit.
            continue;
        }
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<unsigned char>(nibble * 16 + v));
            nibble = -1;
        }
    }
    // A digit left without a partner is dropped: "012" gives the single byte 0x01.
    return out;
}

// The stream points into bytes, so a copied Stream would own new bytes while its pointers still
// led to the old ones.
struct Stream {
    explicit Stream(size_t length, bool bigEndian = false, size_t start = 0) : bytes(length, 0xAA) {
        init(bigEndian, start);
    }
    Stream(const Bytes &content, bool bigEndian = false, size_t start = 0) : bytes(content) {
        init(bigEndian, start);
    }
    void init(bool bigEndian, size_t start) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
        // Moves the position alone, after setBuffer has set it; from a start of 1, a 4-octet value
        // needs three octets of padding.
        s.currentPosition += start;
        if (bigEndian) {
            // The two fields go together, and a swap for big-endian data is right on a
            // little-endian host.
            s.endian = MOX_CDR_BIG_ENDIAN;
            s.needByteSwap = 1;
        }
    }
    size_t offset() const { return static_cast<size_t>(s.currentPosition - s.buffer); }
    // from must not lie beyond offset(), or the range would run backwards.
    Bytes written(size_t from = 0) const {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset()));
    }
    MOXCdrStream *operator->() { return &s; }
    MOXCdrStream *get() { return &s; }

    Bytes bytes;
    MOXCdrStream s{};
};

} // namespace migtest

#endif
