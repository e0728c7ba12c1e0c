// MD5 (RFC 1321), CRC-32C and the hash value record.
#include "log/OsapiLog.h"
#include "osapi/osapi_hash.h"
#include <array>
#include <cstring>

static_assert(sizeof(MOXOsapiMD5State) == 88, "MD5 state size is logged and allocated as 88");
static_assert(sizeof(MOXOsapiHash) == 18, "hash value layout");

namespace {

constexpr uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t loadLe32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLe32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

constexpr std::array<uint32_t, 64> kMd5Sines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr std::array<int, 16> kMd5Shifts = {7, 12, 17, 22, 5, 9,  14, 20,
                                            4, 11, 16, 23, 6, 10, 15, 21};

void md5Block(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = loadLe32(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        const int round = i / 16;
        if (round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (round == 1) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (round == 2) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + rotl(a + f + kMd5Sines[i] + x[g], kMd5Shifts[round * 4 + i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// One feed whose bit count fits the 32-bit low word arithmetic.
constexpr uint32_t kMd5FeedMax = 0x1FFFFFFF;

void md5Feed(MOXOsapiMD5State *s, const unsigned char *in, uint32_t length) {
    uint32_t index = (s->count[0] >> 3) & 0x3F;
    const uint32_t bits = length << 3;
    s->count[0] += bits;
    if (s->count[0] < bits) {
        ++s->count[1];
    }
    s->count[1] += length >> 29;
    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    if (length >= partLen) {
        std::memcpy(&s->buffer[index], in, partLen);
        md5Block(s->state, s->buffer);
        for (i = partLen; i + 63 < length; i += 64) {
            md5Block(s->state, in + i);
        }
        index = 0;
    }
    std::memcpy(&s->buffer[index], in + i, length - i);
}

constexpr std::array<uint32_t, 256> makeCrc32cTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int k = 0; k < 8; ++k) {
            v = (v & 1) ? (v >> 1) ^ 0x82F63B78u : v >> 1;
        }
        t[i] = v;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrc32cTable = makeCrc32cTable();
static_assert(kCrc32cTable[1] == 0xF26B8303u, "CRC-32C reflected table");

uint32_t crc32cContinue(uint32_t value, const unsigned char *p, size_t length) {
    value = ~value;
    for (size_t i = 0; i < length; ++i) {
        value = (value >> 8) ^ kCrc32cTable[(value ^ p[i]) & 0xFF];
    }
    return ~value;
}

} // namespace

extern "C" {

void MOXOsapiMD5State_start(MOXOsapiMD5State *state) {
    state->count[0] = state->count[1] = 0;
    state->state[0] = 0x67452301;
    state->state[1] = 0xEFCDAB89;
    state->state[2] = 0x98BADCFE;
    state->state[3] = 0x10325476;
}

void MOXOsapiMD5State_update(MOXOsapiMD5State *state, const void *data, uint32_t length) {
    // Long inputs go in pieces so that the bit count never overflows a feed.
    const auto *p = static_cast<const unsigned char *>(data);
    while (length > 0) {
        const uint32_t n = length > kMd5FeedMax ? kMd5FeedMax : length;
        md5Feed(state, p, n);
        p += n;
        length -= n;
    }
}

void MOXOsapiMD5State_finish(MOXOsapiMD5State *state, unsigned char digest[16]) {
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    storeLe32(bits, state->count[0]);
    storeLe32(bits + 4, state->count[1]);
    const uint32_t index = (state->count[0] >> 3) & 0x3F;
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    md5Feed(state, padding, padLen);
    md5Feed(state, bits, 8);
    for (int i = 0; i < 4; ++i) {
        storeLe32(digest + 4 * i, state->state[i]);
    }
}

void MOXOsapiMD5_computeMD5(unsigned char digest[16], const void *data, uint32_t length) {
    MOXOsapiMD5State s;
    MOXOsapiMD5State_start(&s);
    MOXOsapiMD5State_update(&s, data, length);
    MOXOsapiMD5State_finish(&s, digest);
}

void MOXOsapiMD5_computeScatterMD5(unsigned char digest[16], const void *const *buffers,
                                   int bufferCount, const uint32_t *lengths) {
    MOXOsapiMD5State s;
    MOXOsapiMD5State_start(&s);
    for (int i = 0; i < bufferCount; ++i) {
        MOXOsapiMD5State_update(&s, buffers[i], lengths[i]);
    }
    MOXOsapiMD5State_finish(&s, digest);
}

int MOXOsapiCrc32c_initializeBuffer(unsigned char value[4]) {
    std::memset(value, 0, 4);
    return 1;
}

int MOXOsapiCrc32c_update(uint32_t *value, const void *data, size_t length) {
    *value = crc32cContinue(*value, static_cast<const unsigned char *>(data), length);
    return 1;
}

int MOXOsapiCrc32c_updateBufferBE(unsigned char value[4], const void *data, size_t length) {
    uint32_t v = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 |
                 uint32_t(value[3]);
    v = crc32cContinue(v, static_cast<const unsigned char *>(data), length);
    value[0] = static_cast<unsigned char>(v >> 24);
    value[1] = static_cast<unsigned char>(v >> 16);
    value[2] = static_cast<unsigned char>(v >> 8);
    value[3] = static_cast<unsigned char>(v);
    return 1;
}

void MOXOsapiHash_computeMd5(MOXOsapiHash *hash, const void *data, uint32_t length) {
    MOXOsapiMD5_computeMD5(hash->value, data, length);
    hash->length = 16;
    hash->flags |= MOX_OSAPI_HASH_FLAG_VALID;
}

void MOXOsapiHash_computeScatterMd5(MOXOsapiHash *hash, const void *const *buffers, int bufferCount,
                                    const uint32_t *lengths) {
    MOXOsapiMD5_computeScatterMD5(hash->value, buffers, bufferCount, lengths);
    hash->length = 16;
    hash->flags |= MOX_OSAPI_HASH_FLAG_VALID;
}

MOXOsapiHash *MOXOsapiHash_copy(MOXOsapiHash *destination, const MOXOsapiHash *source) {
    const uint8_t n = source->length > MOX_OSAPI_HASH_VALUE_MAX_LENGTH
                          ? MOX_OSAPI_HASH_VALUE_MAX_LENGTH
                          : source->length;
    destination->length = source->length;
    std::memcpy(destination->value, source->value, n);
    destination->flags = source->flags;
    return destination;
}

int MOXOsapiHash_toString(const MOXOsapiHash *hash, char *buffer, size_t *length) {
    static const char hex[] = "0123456789ABCDEF";
    const size_t n = hash->length > MOX_OSAPI_HASH_VALUE_MAX_LENGTH
                         ? MOX_OSAPI_HASH_VALUE_MAX_LENGTH
                         : hash->length;
    const size_t needed = 2 * n + 1;
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return buffer == nullptr ? 1 : 0;
    }
    for (size_t i = 0; i < n; ++i) {
        buffer[2 * i] = hex[hash->value[i] >> 4];
        buffer[2 * i + 1] = hex[hash->value[i] & 0xF];
    }
    buffer[2 * n] = '\0';
    return 1;
}

void MOXOsapiHash_print(const MOXOsapiHash *hash) {
    char text[2 * MOX_OSAPI_HASH_VALUE_MAX_LENGTH + 1];
    size_t length = sizeof(text);
    MOXOsapiHash_toString(hash, text, &length);
    MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, "%s\n", text);
}

} // extern "C"
