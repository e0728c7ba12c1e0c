// The LZ4 plugin: block compress and safe decompress; no streams.
#include "compression/CompressionCommon.h"
#include <climits>
#include <lz4.h>

using namespace pavo::osapi::compression;

namespace {

int lz4Compress(const MOXOsapiCompressionPlugin *, unsigned char *destination,
                uint32_t *destinationLength, const unsigned char *source, uint32_t sourceLength,
                int level) {
    if (sourceLength > static_cast<uint32_t>(LZ4_MAX_INPUT_SIZE)) {
        COMPRESSION_LOG(
            &MOX_LOG_ANY_s,
            "LZ4 Compression, the input buffer it's over the maximin input size for LZ4");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    if (level == MOX_OSAPI_COMPRESSION_LEVEL_NONE) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_WRONG_LEVEL);
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s,
                        "compression level not supported for Lz4");
        return MOX_OSAPI_COMPRESSION_RETCODE_NOT_SUPPORTED;
    }
    int acceleration;
    if (!translateLevel(kLz4Accelerations, level, &acceleration)) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s, "compression level for Lz4");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    // A capacity beyond INT_MAX cannot be used by LZ4 anyway.
    const int capacity =
        *destinationLength > INT_MAX ? INT_MAX : static_cast<int>(*destinationLength);
    const int rc = LZ4_compress_fast(reinterpret_cast<const char *>(source),
                                     reinterpret_cast<char *>(destination),
                                     static_cast<int>(sourceLength), capacity, acceleration);
    *destinationLength = static_cast<uint32_t>(rc);
    return rc == 0 ? MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE : MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

int lz4Uncompress(const MOXOsapiCompressionPlugin *, unsigned char *destination,
                  uint32_t *destinationLength, const unsigned char *source, uint32_t sourceLength) {
    // Lengths that do not fit LZ4's int would turn negative: refuse them.
    if (sourceLength > INT_MAX) {
        COMPRESSION_LOG(&MOX_LOG_ANY_FAILURE_s, "LZ4 decompression fails");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    const int capacity =
        *destinationLength > INT_MAX ? INT_MAX : static_cast<int>(*destinationLength);
    const int rc = LZ4_decompress_safe(reinterpret_cast<const char *>(source),
                                       reinterpret_cast<char *>(destination),
                                       static_cast<int>(sourceLength), capacity);
    *destinationLength = static_cast<uint32_t>(rc);
    if (rc < 0) {
        COMPRESSION_LOG(&MOX_LOG_ANY_FAILURE_s, "LZ4 decompression fails");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

int lz4Destroy(const MOXOsapiCompressionPlugin *) {
    return streamNotSupported();
}
int lz4InitializeStream(const MOXOsapiCompressionPlugin *, void **, uint32_t,
                        MOXOsapiCompressionStreamProperty *, int) {
    return streamNotSupported();
}
int lz4WriteFormattedString(const MOXOsapiCompressionPlugin *, uint32_t *, void *, const char *,
                            va_list) {
    return streamNotSupported();
}
int lz4FinalizeStream(const MOXOsapiCompressionPlugin *, void *) {
    return streamNotSupported();
}
int lz4WriteBytes(const MOXOsapiCompressionPlugin *, uint32_t *, void *, const void *, uint32_t) {
    return streamNotSupported();
}
int lz4FlushStream(const MOXOsapiCompressionPlugin *, uint32_t *, void *) {
    return streamNotSupported();
}
int lz4SetStream(const MOXOsapiCompressionPlugin *, void **, MOXOsapiCompressionStreamProperty *) {
    return streamNotSupported();
}
int lz4GetTotalBytesRead(const MOXOsapiCompressionPlugin *, uint32_t *, void *) {
    return streamNotSupported();
}
int lz4GetStreamMaxOverhead(const MOXOsapiCompressionPlugin *, uint32_t *, uint32_t, uint32_t) {
    return streamNotSupported();
}

} // namespace

extern "C" {

const MOXOsapiCompressionPlugin MOX_OSAPI_COMPRESSION_PLUGIN_LZ4 = {
    MOX_OSAPI_COMPRESSION_PLUGIN_ID_LZ4,
    15,
    lz4Compress,
    lz4Uncompress,
    lz4Destroy,
    lz4InitializeStream,
    lz4WriteFormattedString,
    lz4FinalizeStream,
    lz4WriteBytes,
    lz4FlushStream,
    lz4SetStream,
    lz4GetTotalBytesRead,
    lz4GetStreamMaxOverhead,
};

} // extern "C"
