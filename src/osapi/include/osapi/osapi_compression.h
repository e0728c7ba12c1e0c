/* osapi/osapi_compression.h: payload compression behind one record of
 * operations, with constant zlib, bzip2 and LZ4 implementations. Operations
 * return 0 success, -1 failure, -2 not supported, -3 output buffer too small.
 * Levels: -1 default, 0 none, 1 (fastest) to 10 (best). Only zlib offers the
 * stream operations; a stream is used by one thread at a time. */
#ifndef osapi_compression_h
#define osapi_compression_h
#include "osapi/osapi_export.h"
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
PAVO_BEGIN_C_DECLS

#define MOX_OSAPI_COMPRESSION_PLUGIN_ID_NONE 0
#define MOX_OSAPI_COMPRESSION_PLUGIN_ID_ZLIB 1
#define MOX_OSAPI_COMPRESSION_PLUGIN_ID_BZIP2 2
#define MOX_OSAPI_COMPRESSION_PLUGIN_ID_LZ4 3

#define MOX_OSAPI_COMPRESSION_RETCODE_OK 0
#define MOX_OSAPI_COMPRESSION_RETCODE_ERROR (-1)
#define MOX_OSAPI_COMPRESSION_RETCODE_NOT_SUPPORTED (-2)
#define MOX_OSAPI_COMPRESSION_RETCODE_OUT_OF_SPACE (-3)

#define MOX_OSAPI_COMPRESSION_LEVEL_DEFAULT (-1)
#define MOX_OSAPI_COMPRESSION_LEVEL_NONE 0
#define MOX_OSAPI_COMPRESSION_LEVEL_BEST 10

#define FILE_STREAM_KIND 0
#define BUFFER_STREAM_KIND 1

/* Owned by the caller and kept alive while a stream uses it. */
struct MOXOsapiCompressionStreamProperty {
    uint32_t bufferSize; /* scratch output chunk of the plugin */
    int32_t level;
    union {
        FILE *file;            /* FILE_STREAM_KIND */
        uint32_t outputLength; /* BUFFER_STREAM_KIND: room of outputBuffer */
    } output;
    unsigned char *outputBuffer; /* BUFFER_STREAM_KIND */
};

struct MOXOsapiCompressionPlugin;

typedef int (*MOXOsapiCompressionPlugin_CompressFnc)(const struct MOXOsapiCompressionPlugin *self,
                                                     unsigned char *destination,
                                                     uint32_t *destinationLength,
                                                     const unsigned char *source,
                                                     uint32_t sourceLength, int level);
typedef int (*MOXOsapiCompressionPlugin_UncompressFnc)(const struct MOXOsapiCompressionPlugin *self,
                                                       unsigned char *destination,
                                                       uint32_t *destinationLength,
                                                       const unsigned char *source,
                                                       uint32_t sourceLength);
typedef int (*MOXOsapiCompressionPlugin_DestroyFnc)(const struct MOXOsapiCompressionPlugin *self);
typedef int (*MOXOsapiCompressionPlugin_InitializeStreamFnc)(
    const struct MOXOsapiCompressionPlugin *self, void **stream, uint32_t kind,
    struct MOXOsapiCompressionStreamProperty *property, int withoutHeapHeader);
typedef int (*MOXOsapiCompressionPlugin_WriteFormattedStringFnc)(
    const struct MOXOsapiCompressionPlugin *self, uint32_t *written, void *stream,
    const char *format, va_list args);
typedef int (*MOXOsapiCompressionPlugin_FinalizeStreamFnc)(
    const struct MOXOsapiCompressionPlugin *self, void *stream);
typedef int (*MOXOsapiCompressionPlugin_WriteBytesFnc)(const struct MOXOsapiCompressionPlugin *self,
                                                       uint32_t *written, void *stream,
                                                       const void *bytes, uint32_t length);
typedef int (*MOXOsapiCompressionPlugin_FlushStreamFnc)(
    const struct MOXOsapiCompressionPlugin *self, uint32_t *totalOut, void *stream);
typedef int (*MOXOsapiCompressionPlugin_SetStreamFnc)(
    const struct MOXOsapiCompressionPlugin *self, void **stream,
    struct MOXOsapiCompressionStreamProperty *property);
typedef int (*MOXOsapiCompressionPlugin_GetTotalBytesReadFnc)(
    const struct MOXOsapiCompressionPlugin *self, uint32_t *count, void *stream);
typedef int (*MOXOsapiCompressionPlugin_GetStreamMaxOverheadFnc)(
    const struct MOXOsapiCompressionPlugin *self, uint32_t *overhead, uint32_t sampleSize,
    uint32_t sampleCount);

struct MOXOsapiCompressionPlugin {
    int32_t id;
    int32_t fixedOverhead; /* bytes added to any input */
    MOXOsapiCompressionPlugin_CompressFnc compress;
    MOXOsapiCompressionPlugin_UncompressFnc uncompress;
    MOXOsapiCompressionPlugin_DestroyFnc destroy;
    MOXOsapiCompressionPlugin_InitializeStreamFnc initializeStream;
    MOXOsapiCompressionPlugin_WriteFormattedStringFnc writeFormattedString;
    MOXOsapiCompressionPlugin_FinalizeStreamFnc finalizeStream;
    MOXOsapiCompressionPlugin_WriteBytesFnc writeBytes;
    MOXOsapiCompressionPlugin_FlushStreamFnc flushStream;
    MOXOsapiCompressionPlugin_SetStreamFnc setStream;
    MOXOsapiCompressionPlugin_GetTotalBytesReadFnc getTotalBytesRead;
    MOXOsapiCompressionPlugin_GetStreamMaxOverheadFnc getStreamMaxOverhead;
};

/* Constant records; never freed. */
PAVO_EXPORT extern const struct MOXOsapiCompressionPlugin MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
PAVO_EXPORT extern const struct MOXOsapiCompressionPlugin MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2;
PAVO_EXPORT extern const struct MOXOsapiCompressionPlugin MOX_OSAPI_COMPRESSION_PLUGIN_LZ4;

/* Id 0 gives NULL (no compression) and 1; 1 and -1 zlib, 2 bzip2, 3 LZ4;
 * any other id stores NULL and returns 0. */
PAVO_EXPORT int
MOXOsapiCompression_getCompressionPlugin(int32_t pluginId,
                                         const struct MOXOsapiCompressionPlugin **plugin);

/* Printf-style front end of writeFormattedString. */
PAVO_EXPORT int
MOXOsapiCompressionPlugin_writeFormattedString(const struct MOXOsapiCompressionPlugin *self,
                                               uint32_t *written, void *stream, const char *format,
                                               ...) PAVO_PRINTF_LIKE(4, 5);

PAVO_END_C_DECLS
#endif
