/* osapi/osapi_hash.h: MD5 digests, CRC-32C checksums, a small hash value
 * record carrying either result, and a hash stream that computes either one
 * incrementally. Nothing here locks: a state, value or stream belongs to one
 * thread at a time. */
#ifndef osapi_hash_h
#define osapi_hash_h
#include "osapi/osapi_export.h"
#include <stddef.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Running MD5: bit count (low word first), chaining words A..D, partial block. */
struct MOXOsapiMD5State {
    uint32_t count[2];
    uint32_t state[4];
    unsigned char buffer[64];
};

#define MOX_OSAPI_HASH_VALUE_MAX_LENGTH 16
#define MOX_OSAPI_HASH_FLAG_VALID 0x01

/* A computed hash: length is the number of value bytes in use (16 MD5,
 * 4 CRC-32C stored big-endian, 0 empty); flags bit 0 marks it computed. */
struct MOXOsapiHash {
    unsigned char value[MOX_OSAPI_HASH_VALUE_MAX_LENGTH];
    uint8_t length;
    uint8_t flags;
};

#define MOX_OSAPI_HASH_KIND_CRC32C 1
#define MOX_OSAPI_HASH_KIND_CRC64 2 /* asked for by some callers; not supported */
#define MOX_OSAPI_HASH_KIND_MD5 3

#define MOX_OSAPI_HASH_STREAM_STATE_NOT_INITIALIZED 0
#define MOX_OSAPI_HASH_STREAM_STATE_INITIALIZED 1
#define MOX_OSAPI_HASH_STREAM_STATE_HASHING 2
#define MOX_OSAPI_HASH_STREAM_STATE_FINISHED 3

/* Embedded in its owner and zeroed before initialize. */
struct MOXOsapiHashStream {
    struct MOXOsapiMD5State *md5State;
    uint8_t kind;
    uint8_t state;
    struct MOXOsapiHash hash;
};

PAVO_EXPORT void MOXOsapiMD5State_start(struct MOXOsapiMD5State *state);
/* Feeds bytes; any length is accepted (long inputs are fed in pieces). */
PAVO_EXPORT void MOXOsapiMD5State_update(struct MOXOsapiMD5State *state, const void *data,
                                         uint32_t length);
PAVO_EXPORT void MOXOsapiMD5State_finish(struct MOXOsapiMD5State *state, unsigned char digest[16]);
PAVO_EXPORT void MOXOsapiMD5_computeMD5(unsigned char digest[16], const void *data,
                                        uint32_t length);
/* The digest of the buffers' concatenation in array order. */
PAVO_EXPORT void MOXOsapiMD5_computeScatterMD5(unsigned char digest[16], const void *const *buffers,
                                               int bufferCount, const uint32_t *lengths);

/* CRC-32C (Castagnoli). Starting from 0, updates give the standard CRC-32C
 * of everything fed so far. All return 1. */
PAVO_EXPORT int MOXOsapiCrc32c_initializeBuffer(unsigned char value[4]);
PAVO_EXPORT int MOXOsapiCrc32c_update(uint32_t *value, const void *data, size_t length);
/* The same on a value kept in big-endian byte order. */
PAVO_EXPORT int MOXOsapiCrc32c_updateBufferBE(unsigned char value[4], const void *data,
                                              size_t length);

PAVO_EXPORT void MOXOsapiHash_computeMd5(struct MOXOsapiHash *hash, const void *data,
                                         uint32_t length);
PAVO_EXPORT void MOXOsapiHash_computeScatterMd5(struct MOXOsapiHash *hash,
                                                const void *const *buffers, int bufferCount,
                                                const uint32_t *lengths);
PAVO_EXPORT struct MOXOsapiHash *MOXOsapiHash_copy(struct MOXOsapiHash *destination,
                                                   const struct MOXOsapiHash *source);
/* Upper-case hex and a terminator. A NULL buffer stores the size needed in
 * *length and returns 1; a buffer smaller than that stores it and returns 0. */
PAVO_EXPORT int MOXOsapiHash_toString(const struct MOXOsapiHash *hash, char *buffer,
                                      size_t *length);
PAVO_EXPORT void MOXOsapiHash_print(const struct MOXOsapiHash *hash);

/* Stream states: 0 -initialize-> 1 -hashStart-> 2 -hashFinish-> 3; hashStart
 * restarts from 1, 2 or 3; finalize returns to 0. Failures return 0 and log. */
PAVO_EXPORT int MOXOsapiHashStream_initialize(struct MOXOsapiHashStream *stream, int kind);
PAVO_EXPORT int MOXOsapiHashStream_hashStart(struct MOXOsapiHashStream *stream);
PAVO_EXPORT int MOXOsapiHashStream_hashUpdate(struct MOXOsapiHashStream *stream, const void *data,
                                              size_t length);
PAVO_EXPORT int MOXOsapiHashStream_hashFinish(struct MOXOsapiHashStream *stream);
/* NULL is allowed; the stream can be initialized again afterwards. */
PAVO_EXPORT void MOXOsapiHashStream_finalize(struct MOXOsapiHashStream *stream);
/* Hashes a whole file; with logErrors 0 every failure is silent. */
PAVO_EXPORT int MOXOsapiHashStream_hashFileWithParams(struct MOXOsapiHashStream *stream,
                                                      const char *path, int logErrors);
PAVO_EXPORT int MOXOsapiHashStream_hashFile(struct MOXOsapiHashStream *stream, const char *path);

PAVO_END_C_DECLS
#endif
