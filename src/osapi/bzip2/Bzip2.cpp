// The bzip2 plugin: one-shot compress and uncompress; no streams.
#include "compression/CompressionCommon.h"
#include <bzlib.h>

using namespace pavo::osapi::compression;

namespace {

int bzip2Compress(const MOXOsapiCompressionPlugin *, unsigned char *destination,
                  uint32_t *destinationLength, const unsigned char *source, uint32_t sourceLength,
                  int level) {
    if (level == MOX_OSAPI_COMPRESSION_LEVEL_NONE) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_WRONG_LEVEL);
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s,
                        "compression level not supported for Bzip2");
        return MOX_OSAPI_COMPRESSION_RETCODE_NOT_SUPPORTED;
    }
    int blockSize;
    if (!translateLevel(kBzip2BlockSizes, level, &blockSize)) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s, "compression level for Bzip2");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    const int rc = BZ2_bzBuffToBuffCompress(
        reinterpret_cast<char *>(destination), destinationLength,
        const_cast<char *>(reinterpret_cast<const char *>(source)), sourceLength, blockSize, 0, 0);
    if (static_cast<int32_t>(*destinationLength) < 0) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s, "lengthInOut exceeds max. integer value");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    switch (rc) {
    case BZ_OK:
        return MOX_OSAPI_COMPRESSION_RETCODE_OK;
    case BZ_OUTBUFF_FULL:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_OUT_BUFFER_SIZE_ERROR);
        return MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE;
    case BZ_MEM_ERROR:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ALLOC_MEM_ERROR);
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    default:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ERROR);
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
}

int bzip2Uncompress(const MOXOsapiCompressionPlugin *, unsigned char *destination,
                    uint32_t *destinationLength, const unsigned char *source,
                    uint32_t sourceLength) {
    const int rc = BZ2_bzBuffToBuffDecompress(
        reinterpret_cast<char *>(destination), destinationLength,
        const_cast<char *>(reinterpret_cast<const char *>(source)), sourceLength, 0, 0);
    switch (rc) {
    case BZ_OK:
        return MOX_OSAPI_COMPRESSION_RETCODE_OK;
    case BZ_OUTBUFF_FULL:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_OUT_BUFFER_SIZE_ERROR);
        break;
    case BZ_MEM_ERROR:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ALLOC_MEM_ERROR);
        break;
    case BZ_DATA_ERROR:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_CORRUPT_INPUT_DATA_ERROR);
        break;
    default:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ERROR);
        break;
    }
    return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
}

int bzip2Destroy(const MOXOsapiCompressionPlugin *) {
    return streamNotSupported();
}
int bzip2InitializeStream(const MOXOsapiCompressionPlugin *, void **, uint32_t,
                          MOXOsapiCompressionStreamProperty *, int) {
    return streamNotSupported();
}
int bzip2WriteFormattedString(const MOXOsapiCompressionPlugin *, uint32_t *, void *, const char *,
                              va_list) {
    return streamNotSupported();
}
int bzip2FinalizeStream(const MOXOsapiCompressionPlugin *, void *) {
    return streamNotSupported();
}
int bzip2WriteBytes(const MOXOsapiCompressionPlugin *, uint32_t *, void *, const void *, uint32_t) {
    return streamNotSupported();
}
int bzip2FlushStream(const MOXOsapiCompressionPlugin *, uint32_t *, void *) {
    return streamNotSupported();
}
int bzip2SetStream(const MOXOsapiCompressionPlugin *, void **,
                   MOXOsapiCompressionStreamProperty *) {
    return streamNotSupported();
}
int bzip2GetTotalBytesRead(const MOXOsapiCompressionPlugin *, uint32_t *, void *) {
    return streamNotSupported();
}
int bzip2GetStreamMaxOverhead(const MOXOsapiCompressionPlugin *, uint32_t *, uint32_t, uint32_t) {
    return streamNotSupported();
}

} // namespace

extern "C" {

const MOXOsapiCompressionPlugin MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2 = {
    MOX_OSAPI_COMPRESSION_PLUGIN_ID_BZIP2,
    0,
    bzip2Compress,
    bzip2Uncompress,
    bzip2Destroy,
    bzip2InitializeStream,
    bzip2WriteFormattedString,
    bzip2FinalizeStream,
    bzip2WriteBytes,
    bzip2FlushStream,
    bzip2SetStream,
    bzip2GetTotalBytesRead,
    bzip2GetStreamMaxOverhead,
};

} // extern "C"
