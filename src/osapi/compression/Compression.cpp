// Plugin lookup and the printf-style stream front end.
#include "compression/CompressionCommon.h"

namespace pavo::osapi::compression {
int streamNotSupported() {
    return MOX_OSAPI_COMPRESSION_RETCODE_NOT_SUPPORTED;
}
} // namespace pavo::osapi::compression

extern "C" {

int MOXOsapiCompression_getCompressionPlugin(int32_t pluginId,
                                             const MOXOsapiCompressionPlugin **plugin) {
    switch (pluginId) {
    case MOX_OSAPI_COMPRESSION_PLUGIN_ID_NONE:
        *plugin = nullptr;
        return 1;
    case -1:
    case MOX_OSAPI_COMPRESSION_PLUGIN_ID_ZLIB:
        *plugin = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
        return 1;
    case MOX_OSAPI_COMPRESSION_PLUGIN_ID_BZIP2:
        *plugin = &MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2;
        return 1;
    case MOX_OSAPI_COMPRESSION_PLUGIN_ID_LZ4:
        *plugin = &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4;
        return 1;
    default:
        COMPRESSION_LOG(&MOX_LOG_UNEXPECTED_VALUE_sd, "Compression plugin id", pluginId);
        *plugin = nullptr;
        return 0;
    }
}

int MOXOsapiCompressionPlugin_writeFormattedString(const MOXOsapiCompressionPlugin *self,
                                                   uint32_t *written, void *stream,
                                                   const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = self->writeFormattedString(self, written, stream, format, args);
    va_end(args);
    return rc;
}

} // extern "C"
