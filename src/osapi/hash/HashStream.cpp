// Incremental CRC-32C or MD5 over chunks or a whole file.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_hash.h"
#include "process/HeapUse.h"
#include <cstdio>
#include <cstring>

#define HASH_LOG(template_, ...)                                                                   \
    MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, MOX_OSAPI_SUBMODULE_MASK_HASH,           \
                                   &template_, __VA_ARGS__)

namespace {

bool requireHashing(const MOXOsapiHashStream *stream) {
    if (stream->state != MOX_OSAPI_HASH_STREAM_STATE_HASHING) {
        HASH_LOG(MOX_LOG_PRECONDITION_TEMPLATE, "unexpected state %u: expecting %u.",
                 unsigned(stream->state), unsigned(MOX_OSAPI_HASH_STREAM_STATE_HASHING));
        return false;
    }
    return true;
}

void logBadKind(const MOXOsapiHashStream *stream) {
    HASH_LOG(MOX_LOG_PRECONDITION_TEMPLATE, "unexpected algorithm kind %u.",
             unsigned(stream->kind));
}

} // namespace

extern "C" {

int MOXOsapiHashStream_initialize(MOXOsapiHashStream *stream, int kind) {
    if (stream->state != MOX_OSAPI_HASH_STREAM_STATE_NOT_INITIALIZED) {
        HASH_LOG(MOX_LOG_PRECONDITION_TEMPLATE,
                 "unexpected state %u: expecting %u. The HashStream is already initialized. To "
                 "initialize it again, call finalize first.",
                 unsigned(stream->state), 0u);
        return 0;
    }
    if (kind == MOX_OSAPI_HASH_KIND_CRC32C) {
        stream->hash.length = 4;
    } else if (kind == MOX_OSAPI_HASH_KIND_MD5) {
        stream->md5State = nullptr;
        if (!pavo::osapi::heap::allocStruct(&stream->md5State, "struct MOXOsapiMD5State")) {
            HASH_LOG(MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                     "'MOXOsapiMD5State' with length %zu characters.", sizeof(MOXOsapiMD5State));
            return 0;
        }
    } else {
        HASH_LOG(MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "unexpected algorithm kind %u.",
                 unsigned(kind));
        return 0;
    }
    stream->kind = static_cast<uint8_t>(kind);
    stream->state = MOX_OSAPI_HASH_STREAM_STATE_INITIALIZED;
    return 1;
}

int MOXOsapiHashStream_hashStart(MOXOsapiHashStream *stream) {
    if (stream->state == MOX_OSAPI_HASH_STREAM_STATE_NOT_INITIALIZED) {
        HASH_LOG(MOX_LOG_PRECONDITION_TEMPLATE, "unexpected state %u.", unsigned(stream->state));
        return 0;
    }
    if (stream->kind == MOX_OSAPI_HASH_KIND_CRC32C) {
        if (!MOXOsapiCrc32c_initializeBuffer(stream->hash.value)) {
            HASH_LOG(MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "CRC32C hash value.");
            return 0;
        }
    } else if (stream->kind == MOX_OSAPI_HASH_KIND_MD5 && stream->md5State != nullptr) {
        MOXOsapiMD5State_start(stream->md5State);
    } else {
        logBadKind(stream);
        return 0;
    }
    stream->state = MOX_OSAPI_HASH_STREAM_STATE_HASHING;
    return 1;
}

int MOXOsapiHashStream_hashUpdate(MOXOsapiHashStream *stream, const void *data, size_t length) {
    if (!requireHashing(stream)) {
        return 0;
    }
    if (stream->kind == MOX_OSAPI_HASH_KIND_CRC32C) {
        if (!MOXOsapiCrc32c_updateBufferBE(stream->hash.value, data, length)) {
            HASH_LOG(MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "CRC32C");
            return 0;
        }
        return 1;
    }
    if (stream->kind != MOX_OSAPI_HASH_KIND_MD5 || stream->md5State == nullptr) {
        logBadKind(stream);
        return 0;
    }
    if (length > 0xFFFFFFFFu) {
        HASH_LOG(MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                 "%s value (%zu) exceeds max. representable %s.\n", "size", length, "UINT32");
        return 0;
    }
    MOXOsapiMD5State_update(stream->md5State, data, static_cast<uint32_t>(length));
    return 1;
}

int MOXOsapiHashStream_hashFinish(MOXOsapiHashStream *stream) {
    if (!requireHashing(stream)) {
        return 0;
    }
    if (stream->kind == MOX_OSAPI_HASH_KIND_MD5 && stream->md5State != nullptr) {
        MOXOsapiMD5State_finish(stream->md5State, stream->hash.value);
        stream->hash.length = 16;
    } else if (stream->kind != MOX_OSAPI_HASH_KIND_CRC32C) {
        logBadKind(stream);
        return 0;
    }
    stream->hash.flags |= MOX_OSAPI_HASH_FLAG_VALID;
    stream->state = MOX_OSAPI_HASH_STREAM_STATE_FINISHED;
    return 1;
}

void MOXOsapiHashStream_finalize(MOXOsapiHashStream *stream) {
    if (stream == nullptr) {
        return;
    }
    if (stream->md5State != nullptr) {
        pavo::osapi::heap::freeStruct(stream->md5State);
    }
    std::memset(stream, 0, sizeof(*stream));
}

int MOXOsapiHashStream_hashFileWithParams(MOXOsapiHashStream *stream, const char *path,
                                          int logErrors) {
#define FILE_LOG(text)                                                                             \
    do {                                                                                           \
        if (logErrors) {                                                                           \
            HASH_LOG(MOX_LOG_FAILED_TO_GET_TEMPLATE, text, path);                                  \
        }                                                                                          \
    } while (0)
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        FILE_LOG("open file %s.");
        return 0;
    }
    if (!MOXOsapiHashStream_hashStart(stream)) {
        FILE_LOG("start hashing file %s.");
        std::fclose(file);
        return 0;
    }
    unsigned char chunk[1024];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        if (n < sizeof(chunk) && std::ferror(file)) {
            FILE_LOG("read from file %s.");
            MOXOsapiHashStream_hashFinish(stream);
            std::fclose(file);
            return 0;
        }
        if (n > 0 && !MOXOsapiHashStream_hashUpdate(stream, chunk, n)) {
            FILE_LOG("update hashing file %s.");
            MOXOsapiHashStream_hashFinish(stream);
            std::fclose(file);
            return 0;
        }
        if (n < sizeof(chunk)) {
            break; // end of file
        }
    }
    std::fclose(file);
    if (!MOXOsapiHashStream_hashFinish(stream)) {
        FILE_LOG("finish hashing file %s.");
        return 0;
    }
    return 1;
#undef FILE_LOG
}

int MOXOsapiHashStream_hashFile(MOXOsapiHashStream *stream, const char *path) {
    return MOXOsapiHashStream_hashFileWithParams(stream, path, 1);
}

} // extern "C"
