// Decompression of hostile payloads by every plugin, and the zlib buffer
// stream fed arbitrary samples into a small output buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "log/log_mask.h"
#include "osapi/osapi_compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MOXOsapiLog_g_instrumentationMask = 0; // failures are expected; keep the run quiet
    if (size < 2) {
        return 0;
    }
    const MOXOsapiCompressionPlugin *plugins[] = {&MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB,
                                                  &MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2,
                                                  &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4};
    const MOXOsapiCompressionPlugin *p = plugins[data[0] % 3];
    // The claimed output size comes from the input too, as it would on the wire.
    const uint32_t capacity = 1u + (uint32_t(data[1]) << 6);
    std::vector<unsigned char> out(capacity);
    uint32_t length = capacity;
    const int rc = p->uncompress(p, out.data(), &length, data + 2, uint32_t(size - 2));
    if (rc == 0 && length > capacity) {
        __builtin_trap();
    }

    // Stream writes of the input's chunks into a buffer that fills up.
    unsigned char buffer[96];
    MOXOsapiCompressionStreamProperty prop{};
    prop.bufferSize = 64;
    prop.level = int32_t(data[1] % 12) - 1;
    prop.output.outputLength = sizeof(buffer);
    prop.outputBuffer = buffer;
    const MOXOsapiCompressionPlugin *z = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
    void *stream = nullptr;
    if (z->initializeStream(z, &stream, BUFFER_STREAM_KIND, &prop, 0) != 0) {
        return 0;
    }
    for (size_t off = 2; off < size;) {
        const size_t n = 1 + data[off] % 32;
        const size_t take = off + 1 + n <= size ? n : size - off - 1;
        if (take == 0) {
            break;
        }
        if (z->writeBytes(z, nullptr, stream, data + off + 1, uint32_t(take)) != 0) {
            break;
        }
        off += 1 + take;
    }
    uint32_t total = 0;
    if (z->flushStream(z, &total, stream) == 0 && total > sizeof(buffer)) {
        __builtin_trap();
    }
    z->finalizeStream(z, stream);
    return 0;
}
