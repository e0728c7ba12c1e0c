// Shared pieces of the compression plugins: level tables and log calls.
#ifndef osapi_compression_CompressionCommon_h
#define osapi_compression_CompressionCommon_h
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_compression.h"

#define COMPRESSION_LOG(message, ...)                                                              \
    MOXOsapiLog_exception(MOX_OSAPI_SUBMODULE_MASK_COMPRESSION, message, ##__VA_ARGS__)

namespace pavo::osapi::compression {

// Index = level + 1 for levels -1..10; the value the library gets.
constexpr int kZlibLevels[12] = {-1, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kBzip2BlockSizes[12] = {9, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kLz4Accelerations[12] = {1, 0, 30, 27, 24, 21, 18, 14, 11, 8, 5, 1};

inline bool levelInRange(int level) {
    return level >= -1 && level <= 10;
}

// Translates a level, logging the wrong-level message when it is out of range.
inline bool translateLevel(const int (&table)[12], int level, int *out) {
    if (!levelInRange(level)) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_WRONG_LEVEL);
        return false;
    }
    *out = table[level + 1];
    return true;
}

// Shared by the plugins that have no streams.
int streamNotSupported();

} // namespace pavo::osapi::compression
#endif
