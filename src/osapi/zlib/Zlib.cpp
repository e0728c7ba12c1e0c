// The zlib plugin: one-shot compress/uncompress and deflate streams that write
// either to a file in chunks or straight into a caller's buffer.
#include "compression/CompressionCommon.h"
#include "process/HeapUse.h"
#include <cstddef>
#include <cstdio>
#include <zlib.h>

using namespace pavo::osapi::compression;

namespace {

using pavo::osapi::heap::plainAlloc;
using pavo::osapi::heap::plainFree;

// Room that flushStream needs to finish a buffer-kind stream.
constexpr uInt kFinishRoom = 6;

struct MOXOsapiZlibStream {
    MOXOsapiCompressionStreamProperty *property;
    uint32_t kind;
    z_stream zs;
    uint32_t chunkSize;
    unsigned char *chunk;
    uint32_t formatSize;
    char *formatBuffer;
    int32_t withoutHeapHeader;
    // Set when a write was refused for lack of room: the window then holds
    // bytes that are not in the output, so no further write may reference them.
    int32_t writeRejected;
};
static_assert(sizeof(z_stream) == 112, "z_stream size passed to deflateInit_");
static_assert(sizeof(MOXOsapiZlibStream) == 168, "zlib stream record");

int zlibCompress(const MOXOsapiCompressionPlugin *, unsigned char *destination,
                 uint32_t *destinationLength, const unsigned char *source, uint32_t sourceLength,
                 int level) {
    int zlevel;
    if (!translateLevel(kZlibLevels, level, &zlevel)) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s, "compression level for Zlib");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    uLongf length = *destinationLength;
    const int rc = compress2(destination, &length, source, sourceLength, zlevel);
    *destinationLength = static_cast<uint32_t>(length);
    if (static_cast<int32_t>(*destinationLength) < 0) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s, "lengthInOut exceeds max. integer value");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    switch (rc) {
    case Z_OK:
        return MOX_OSAPI_COMPRESSION_RETCODE_OK;
    case Z_BUF_ERROR:
        return MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE;
    case Z_MEM_ERROR:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ALLOC_MEM_ERROR);
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    default:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ERROR);
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
}

int zlibUncompress(const MOXOsapiCompressionPlugin *, unsigned char *destination,
                   uint32_t *destinationLength, const unsigned char *source,
                   uint32_t sourceLength) {
    uLongf length = *destinationLength;
    const int rc = uncompress(destination, &length, source, sourceLength);
    *destinationLength = static_cast<uint32_t>(length);
    if (static_cast<int32_t>(*destinationLength) < 0) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s, "lengthInOut exceeds max. integer value");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    switch (rc) {
    case Z_OK:
        return MOX_OSAPI_COMPRESSION_RETCODE_OK;
    case Z_BUF_ERROR:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_OUT_BUFFER_SIZE_ERROR);
        break;
    case Z_MEM_ERROR:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ALLOC_MEM_ERROR);
        break;
    case Z_DATA_ERROR:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_CORRUPT_INPUT_DATA_ERROR);
        break;
    default:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ERROR);
        break;
    }
    return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
}

int zlibDestroy(const MOXOsapiCompressionPlugin *) {
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

// Maps a failed deflate result to the plugin's code, logging it.
int deflateFailure(int rc) {
    switch (rc) {
    case Z_MEM_ERROR:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ALLOC_MEM_ERROR);
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    case Z_VERSION_ERROR:
        COMPRESSION_LOG(&MOX_LOG_ANY_FAILURE_s,
                        "the version requested is not compatible with the library version, or the "
                        "z_stream size differs from that used by the library.");
        return MOX_OSAPI_COMPRESSION_RETCODE_NOT_SUPPORTED;
    case Z_STREAM_ERROR:
        COMPRESSION_LOG(&MOX_LOG_ANY_FAILURE_s, "stream state is inconsistent");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    default:
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ERROR);
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
}

int zlibFinalizeStream(const MOXOsapiCompressionPlugin *, void *handle) {
    auto *stream = static_cast<MOXOsapiZlibStream *>(handle);
    if (stream == nullptr) {
        return MOX_OSAPI_COMPRESSION_RETCODE_OK;
    }
    const bool noHeader = stream->withoutHeapHeader != 0;
    deflateEnd(&stream->zs);
    plainFree(stream->formatBuffer, noHeader, stream->formatSize);
    plainFree(stream->chunk, noHeader, stream->chunkSize);
    plainFree(stream, noHeader, sizeof(*stream));
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

void pointAtOutputBuffer(MOXOsapiZlibStream *stream) {
    stream->zs.next_out = stream->property->outputBuffer;
    stream->zs.avail_out = stream->property->output.outputLength;
}

int zlibInitializeStream(const MOXOsapiCompressionPlugin *self, void **handle, uint32_t kind,
                         MOXOsapiCompressionStreamProperty *property, int withoutHeapHeader) {
    if (kind > BUFFER_STREAM_KIND) {
        return MOX_OSAPI_COMPRESSION_RETCODE_NOT_SUPPORTED;
    }
    const bool noHeader = withoutHeapHeader != 0;
    auto *stream =
        static_cast<MOXOsapiZlibStream *>(plainAlloc(sizeof(MOXOsapiZlibStream), noHeader));
    *handle = nullptr;
    if (stream == nullptr) {
        COMPRESSION_LOG(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        int(sizeof(MOXOsapiZlibStream)));
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    stream->withoutHeapHeader = noHeader ? 1 : 0;
    stream->property = property;
    stream->kind = kind;
    stream->chunkSize = property->bufferSize;
    int zlevel;
    if (!translateLevel(kZlibLevels, property->level, &zlevel)) {
        COMPRESSION_LOG(&MOX_LOG_INVALID_s, "compression level");
        plainFree(stream, noHeader, sizeof(*stream));
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    stream->chunk = static_cast<unsigned char *>(
        plainAlloc(stream->chunkSize > 0 ? stream->chunkSize : 1, noHeader));
    if (stream->chunk == nullptr) {
        COMPRESSION_LOG(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, int(stream->chunkSize));
        plainFree(stream, noHeader, sizeof(*stream));
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    if (stream->chunkSize == 0) {
        stream->chunkSize = 1;
    }
    if (kind == BUFFER_STREAM_KIND && property->outputBuffer != nullptr) {
        pointAtOutputBuffer(stream);
    }
    stream->zs.data_type = Z_BINARY;
    stream->zs.zalloc = Z_NULL;
    stream->zs.zfree = Z_NULL;
    stream->zs.opaque = Z_NULL;
    if (deflateInit_(&stream->zs, zlevel, "1.2.12", static_cast<int>(sizeof(z_stream))) != Z_OK) {
        // deflateEnd on a stream deflateInit_ refused is harmless.
        zlibFinalizeStream(self, stream);
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    *handle = stream;
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

int zlibSetStream(const MOXOsapiCompressionPlugin *, void **handle,
                  MOXOsapiCompressionStreamProperty *property) {
    auto *stream = static_cast<MOXOsapiZlibStream *>(*handle);
    if (stream == nullptr) {
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    stream->property = property;
    if (!levelInRange(property->level)) {
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_WRONG_LEVEL);
        COMPRESSION_LOG(&MOX_LOG_INVALID_s, "compression level");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    if (stream->kind == BUFFER_STREAM_KIND) {
        if (property->outputBuffer == nullptr) {
            COMPRESSION_LOG(
                &MOX_LOG_ANY_FAILURE_s,
                "Compression kind set to BUFFER_STREAM_KIND without a valid output buffer");
            return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
        }
        pointAtOutputBuffer(stream);
    }
    stream->zs.data_type = Z_BINARY;
    if (deflateReset(&stream->zs) != Z_OK) {
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    stream->writeRejected = 0;
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

int writeToFile(MOXOsapiZlibStream *stream, uint32_t *written, int flush) {
    for (;;) {
        stream->zs.next_out = stream->chunk;
        stream->zs.avail_out = stream->chunkSize;
        const int rc = deflate(&stream->zs, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            return deflateFailure(rc);
        }
        const uInt produced = stream->chunkSize - stream->zs.avail_out;
        if (written != nullptr) {
            *written += produced;
        }
        FILE *file = stream->property->output.file;
        if (produced > 0 && (std::fwrite(stream->chunk, 1, produced, file) != produced)) {
            return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
        }
        if (std::ferror(file)) {
            return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
        }
        if (stream->zs.avail_out != 0) {
            return MOX_OSAPI_COMPRESSION_RETCODE_OK;
        }
    }
}

int writeToBuffer(MOXOsapiZlibStream *stream, uint32_t *written) {
    z_stream &zs = stream->zs;
    Bytef *const savedOut = zs.next_out;
    const uInt savedRoom = zs.avail_out;
    const uLong savedTotalOut = zs.total_out;
    const uLong savedTotalIn = zs.total_in;
    const uLong savedAdler = zs.adler;

    int rc = deflate(&zs, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return deflateFailure(rc);
    }
    if (written != nullptr) {
        *written = savedRoom - zs.avail_out;
    }
    unsigned pending = 0;
    int bits = 0;
    if (deflatePending(&zs, &pending, &bits) != Z_OK) {
        COMPRESSION_LOG(&MOX_LOG_ANY_FAILURE_s,
                        "deflatePending: The given z_stream is inconsistent");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    if (zs.avail_in == 0 && pending == 0 && bits == 0 && zs.avail_out >= kFinishRoom) {
        return MOX_OSAPI_COMPRESSION_RETCODE_OK;
    }
    // The sample does not fit: drain what deflate still holds into the
    // scratch chunk and roll the output back to the last sample that fitted.
    while (zs.avail_out == 0) {
        zs.next_out = stream->chunk;
        zs.avail_out = stream->chunkSize;
        rc = deflate(&zs, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return deflateFailure(rc);
        }
    }
    zs.next_out = savedOut;
    zs.avail_out = savedRoom;
    zs.total_out = savedTotalOut;
    zs.total_in = savedTotalIn;
    zs.adler = savedAdler;
    stream->writeRejected = 1;
    if (written != nullptr) {
        *written = 0;
    }
    return MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE;
}

int zlibWriteBytes(const MOXOsapiCompressionPlugin *, uint32_t *written, void *handle,
                   const void *bytes, uint32_t length) {
    auto *stream = static_cast<MOXOsapiZlibStream *>(handle);
    if (stream == nullptr) {
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    if (stream->writeRejected) {
        // Only flush, setStream or finalize may follow a refused write.
        COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_FAILURE_s,
                        "write after a write that did not fit; flush or reset the stream first");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    stream->zs.next_in = static_cast<Bytef *>(const_cast<void *>(bytes));
    stream->zs.avail_in = length;
    if (stream->kind == FILE_STREAM_KIND) {
        if (written != nullptr) {
            *written = 0;
        }
        if (stream->chunk == nullptr) {
            COMPRESSION_LOG(&MOX_LOG_ANY_FAILURE_s, "Invalid out buffer");
            COMPRESSION_LOG(&MOX_OSAPI_COMPRESSION_LOG_ERROR);
            return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
        }
        return writeToFile(stream, written, Z_NO_FLUSH);
    }
    return writeToBuffer(stream, written);
}

int zlibWriteFormattedString(const MOXOsapiCompressionPlugin *self, uint32_t *written, void *handle,
                             const char *format, va_list args) {
    auto *stream = static_cast<MOXOsapiZlibStream *>(handle);
    if (stream == nullptr) {
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    const bool noHeader = stream->withoutHeapHeader != 0;
    stream->zs.data_type = Z_TEXT;
    va_list measure;
    va_copy(measure, args);
    int length = -1;
    if (stream->formatBuffer != nullptr) {
        length = std::vsnprintf(stream->formatBuffer, stream->formatSize, format, measure);
    } else {
        length = std::vsnprintf(nullptr, 0, format, measure);
    }
    va_end(measure);
    if (length < 0) {
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    if (stream->formatBuffer == nullptr || static_cast<uint32_t>(length) >= stream->formatSize) {
        plainFree(stream->formatBuffer, noHeader, stream->formatSize);
        stream->formatSize = 0;
        stream->formatBuffer = static_cast<char *>(plainAlloc(size_t(length) + 1, noHeader));
        if (stream->formatBuffer == nullptr) {
            COMPRESSION_LOG(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, length + 1);
            return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
        }
        stream->formatSize = static_cast<uint32_t>(length) + 1;
        va_list again;
        va_copy(again, args);
        length = std::vsnprintf(stream->formatBuffer, stream->formatSize, format, again);
        va_end(again);
        if (length < 0) {
            return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
        }
    }
    if (zlibWriteBytes(self, written, stream, stream->formatBuffer,
                       static_cast<uint32_t>(length)) != MOX_OSAPI_COMPRESSION_RETCODE_OK) {
        COMPRESSION_LOG(&MOX_LOG_ANY_s, "!MOXOsapi_Zlib_writeBytes Failed to compress the buffer "
                                        "from the formated string");
        return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
    }
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

int zlibFlushStream(const MOXOsapiCompressionPlugin *, uint32_t *totalOut, void *handle) {
    auto *stream = static_cast<MOXOsapiZlibStream *>(handle);
    if (stream == nullptr) {
        return MOX_OSAPI_COMPRESSION_RETCODE_OK;
    }
    stream->zs.next_in = Z_NULL;
    stream->zs.avail_in = 0;
    if (stream->kind == BUFFER_STREAM_KIND) {
        const int rc = deflate(&stream->zs, Z_FINISH);
        if (rc == Z_OK) {
            COMPRESSION_LOG(&MOX_LOG_ANY_FAILURE_s,
                            "deflate: Not enough space to finalize the compressed stream");
            return MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE;
        }
        if (rc == Z_BUF_ERROR) {
            COMPRESSION_LOG(&MOX_LOG_ANY_FAILURE_s, "deflate: No progress is possible");
            return MOX_OSAPI_COMPRESSION_RETCODE_ERROR;
        }
    } else {
        const int rc = writeToFile(stream, nullptr, Z_FINISH);
        if (rc != MOX_OSAPI_COMPRESSION_RETCODE_OK) {
            return rc;
        }
    }
    if (totalOut != nullptr) {
        *totalOut = static_cast<uint32_t>(stream->zs.total_out);
    }
    stream->zs.total_in = 0;
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

int zlibGetTotalBytesRead(const MOXOsapiCompressionPlugin *, uint32_t *count, void *handle) {
    auto *stream = static_cast<MOXOsapiZlibStream *>(handle);
    *count = stream != nullptr ? static_cast<uint32_t>(stream->zs.total_in) : 0;
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

int zlibGetStreamMaxOverhead(const MOXOsapiCompressionPlugin *, uint32_t *overhead,
                             uint32_t sampleSize, uint32_t sampleCount) {
    const uint32_t perSample = 5 + (sampleSize <= 16384 ? 5 : 5 * (sampleSize / 16384));
    *overhead = sampleCount * perSample + 6;
    return MOX_OSAPI_COMPRESSION_RETCODE_OK;
}

} // namespace

extern "C" {

const MOXOsapiCompressionPlugin MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB = {
    MOX_OSAPI_COMPRESSION_PLUGIN_ID_ZLIB,
    11,
    zlibCompress,
    zlibUncompress,
    zlibDestroy,
    zlibInitializeStream,
    zlibWriteFormattedString,
    zlibFinalizeStream,
    zlibWriteBytes,
    zlibFlushStream,
    zlibSetStream,
    zlibGetTotalBytesRead,
    zlibGetStreamMaxOverhead,
};

} // extern "C"
