// Small fixtures shared by the cdr tests: a stream over a local buffer and a
// capture of delivered log lines.
#ifndef tests_cdr_support_h
#define tests_cdr_support_h
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_log.h"

namespace cdrtest {

struct LogCapture {
    static std::vector<std::string> &lines() {
        static std::vector<std::string> v;
        return v;
    }
    static int onMessage(unsigned int, int, int, int, int, const char *line) {
        lines().push_back(line);
        return 0;
    }
    LogCapture() {
        lines().clear();
        previous = MOXLog_getDefaultOnMessageMethod();
        MOXLog_registerOnMessageMethod(&LogCapture::onMessage);
    }
    ~LogCapture() { MOXLog_registerOnMessageMethod(previous); }
    bool contains(const std::string &text) const {
        for (const auto &l : lines()) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    size_t count() const { return lines().size(); }
    MOXLogOnMessageMethod previous;
};

struct Stream {
    explicit Stream(size_t length, bool bigEndian = false) : bytes(length, '\xAA') {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, bytes.data(), static_cast<uint32_t>(length));
        if (bigEndian) {
            s.endian = MOX_CDR_BIG_ENDIAN;
            s.needByteSwap = 1;
        }
    }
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
    unsigned char at(size_t i) const { return static_cast<unsigned char>(bytes[i]); }
    std::vector<char> bytes;
    MOXCdrStream s;
};

using Bytes = std::vector<unsigned char>;

} // namespace cdrtest

#endif
