// Small helpers on raw memory: zero test and hex dump.
#include "osapi/osapi_heap.h"

#include "log/log_log.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Tests raw memory for zero in fixed chunks and prints it as rows of hex and text. The two
// functions share no state, and neither changes the memory it is given.
constexpr size_t kZeroChunk = 32;
constexpr unsigned char kZeroBlock[kZeroChunk] = {};
constexpr size_t kBytesPerRow = 16;

} // namespace

extern "C" {

// For 70 bytes the loop compares two chunks of 32 and the last line the remaining 6. A length of 0
// counts as zero and reads nothing.
int MOXOsapiMemory_isZero(const void *address, size_t length) {
    const unsigned char *p = static_cast<const unsigned char *>(address);
    while (length >= kZeroChunk) {
        if (memcmp(p, kZeroBlock, kZeroChunk) != 0)
            return 0;
        p += kZeroChunk;
        length -= kZeroChunk;
    }
    return length == 0 || memcmp(p, kZeroBlock, length) == 0 ? 1 : 0;
}

void MOXOsapiMemory_hexdump(const char *label, const void *address, size_t length) {
    const unsigned char *bytes = static_cast<const unsigned char *>(address);
    if (bytes == nullptr)
        return;
    // Offset (label + 10), 16 x 3 for the bytes, " |", 16 characters, "|\n".
    char row[1024];
    for (size_t offset = 0; offset < length; offset += kBytesPerRow) {
        // For 20 bytes the second row has n = 4, and the other 12 places are filled with blanks so
        // that the text column stays aligned.
        size_t n = length - offset < kBytesPerRow ? length - offset : kBytesPerRow;
        // Cutting the label at 900 characters bounds the row: 912 for the prefix, 47 for the
        // bytes, 20 for the text part and a terminator make 980 of 1024.
        int used = label != nullptr
                       ? snprintf(row, sizeof(row), "%.900s:%08x:  ", label,
                                  static_cast<unsigned int>(offset))
                       : snprintf(row, sizeof(row), "%08x:  ", static_cast<unsigned int>(offset));
        size_t at = used > 0 ? static_cast<size_t>(used) : 0;
        for (size_t i = 0; i < kBytesPerRow; ++i) {
            if (i < n)
                at += static_cast<size_t>(snprintf(row + at, sizeof(row) - at,
                                                   i == 0 ? "%02x" : " %02x", bytes[offset + i]));
            else
                at += static_cast<size_t>(snprintf(row + at, sizeof(row) - at, "   "));
        }
        at += static_cast<size_t>(snprintf(row + at, sizeof(row) - at, " |"));
        for (size_t i = 0; i < kBytesPerRow; ++i) {
            unsigned char c = i < n ? bytes[offset + i] : ' ';
            row[at++] = (i < n && !isprint(c)) ? '.' : static_cast<char>(c);
        }
        row[at++] = '|';
        row[at++] = '\n';
        row[at] = '\0';
        MOXLogParamString_printWithParams(0, 0, MODULE_OSAPI, __FILE__, __LINE__, __func__, "%s",
                                          row);
    }
}

} // extern "C"
