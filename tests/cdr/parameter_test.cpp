// Parameter lists, compressed payloads and the MD5 of stream contents.
#include <bzlib.h>
#include <lz4.h>
#include <zlib.h>

#include <string>

#include "cdr/support.h"
#include "log/log_mask.h"
#include "reda/reda_buffer.h"
#include "support/hex.h"

using cdrtest::Bytes;
using cdrtest::LogCapture;
using cdrtest::Stream;

TEST(CdrParameter, ShortHeaderRoundTrip) {
    Stream st(32);
    MOXXCdrStreamState state;
    char *len = MOXCdrStream_serializeParameterHeader(&st.s, &state, 0, 5, 1);
    ASSERT_NE(len, nullptr);
    const unsigned char value[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(MOXCdrStream_serializePrimitiveArray(&st.s, value, 5, MOX_CDR_OCTET_TYPE), 1);
    ASSERT_EQ(MOXCdrStream_serializeParameterLength(&st.s, &state, 0, len), 1);
    EXPECT_EQ(st.written(), (Bytes{0x05, 0x40, 8, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(st.s.buffer, st.bytes.data());
    EXPECT_EQ(st.s.bufferLength, 32u);
    ASSERT_NE(MOXCdrStream_serializeParameterHeader(&st.s, nullptr, 0, MOX_CDR_PID_SENTINEL, 1),
              nullptr);

    MOXCdrStream_resetPosition(&st.s);
    uint32_t id = 0;
    int32_t length = 0, extended = 9, mu = 0;
    ASSERT_EQ(MOXCdrStream_deserializeParameterHeader(&st.s, &state, &id, &length, &extended, &mu),
              1);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(extended, 0);
    EXPECT_EQ(mu, 1);
    EXPECT_EQ(st.s.bufferLength, 8u);
    // The value reader stops early; the next header is found all the same.
    unsigned char first;
    ASSERT_EQ(MOXCdrStream_deserializeOctet(&st.s, &first), 1);
    ASSERT_EQ(MOXCdrStream_moveToNextParameterHeader(&st.s, &state, 8), 1);
    EXPECT_EQ(st.offset(), 12);
    ASSERT_EQ(
        MOXCdrStream_deserializeParameterHeader(&st.s, &state, &id, &length, &extended, nullptr),
        1);
    EXPECT_EQ(id, static_cast<uint32_t>(MOX_CDR_PID_SENTINEL));
}

TEST(CdrParameter, ExtendedHeaderRoundTrip) {
    for (bool big : {false, true}) {
        Stream st(40, big);
        MOXXCdrStreamState state;
        char *len = MOXCdrStream_serializeParameterHeader(&st.s, &state, 1, 0x123456, 1);
        ASSERT_NE(len, nullptr);
        const int32_t v = 7;
        ASSERT_EQ(MOXCdrStream_serializeLong(&st.s, &v), 1);
        ASSERT_EQ(MOXCdrStream_serializeParameterLength(&st.s, &state, 1, len), 1);
        EXPECT_EQ(st.offset(), 16);
        if (!big) {
            EXPECT_EQ(st.written(),
                      (Bytes{0x01, 0x7f, 8, 0, 0x56, 0x34, 0x12, 0x40, 4, 0, 0, 0, 7, 0, 0, 0}));
        }
        MOXCdrStream_resetPosition(&st.s);
        uint32_t id = 0;
        int32_t length = 0, extended = 0, mu = 0;
        ASSERT_EQ(
            MOXCdrStream_deserializeParameterHeader(&st.s, &state, &id, &length, &extended, &mu),
            1);
        EXPECT_EQ(id, 0x123456u);
        EXPECT_EQ(length, 4);
        EXPECT_EQ(extended, 1);
        EXPECT_EQ(mu, 1);
    }
}

TEST(CdrParameter, ExtendedHeaderWithLongerShortLengthSkipsTheExcess) {
    Stream st(Bytes{0x01, 0x3f, 12, 0, 9, 0, 0, 0, 2, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2});
    MOXXCdrStreamState state;
    uint32_t id;
    int32_t length, extended;
    ASSERT_EQ(
        MOXCdrStream_deserializeParameterHeader(&st.s, &state, &id, &length, &extended, nullptr),
        1);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(st.s.buffer, st.bytes.data() + 16);
}

// Lengths that do not fit what is left are refused cleanly.
TEST(CdrParameter, LyingLengthsAreRefused) {
    struct Case {
        Bytes bytes;
    };
    const Case cases[] = {
        {{5, 0, 5, 0, 1, 2, 3, 4}},                                  // short length past the end
        {{0x01, 0x3f, 8, 0, 9, 0, 0, 0, 0, 0, 0, 0x80, 1, 2, 3, 4}}, // 0x80000000
        {{0x01, 0x3f, 8, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},    // -1
        {{0x01, 0x3f, 8, 0, 9, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4}},    // one byte too many
        {{0x01, 0x3f, 0xFF, 0xFF, 9, 0, 0, 0, 0, 0, 0, 0}},          // excess past the end
        {{0x01, 0x3f, 8, 0, 9, 0}},                                  // truncated header
        {{5}},
    };
    for (const auto &c : cases) {
        Stream st(c.bytes);
        MOXXCdrStreamState state;
        uint32_t id;
        int32_t length, extended;
        EXPECT_EQ(MOXCdrStream_deserializeParameterHeader(&st.s, &state, &id, &length, &extended,
                                                          nullptr),
                  0);
        EXPECT_EQ(st.s.buffer, st.bytes.data());
        EXPECT_LE(st.offset(), static_cast<int32_t>(c.bytes.size()));
    }
}

TEST(CdrParameter, ShortValueAbove65535IsRefused) {
    std::vector<char> big(70000);
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, big.data(), static_cast<uint32_t>(big.size()));
    MOXXCdrStreamState state;
    char *len = MOXCdrStream_serializeParameterHeader(&s, &state, 0, 5, 0);
    ASSERT_NE(len, nullptr);
    s.currentPosition += 65536;
    EXPECT_EQ(MOXCdrStream_serializeParameterLength(&s, &state, 0, len), 0);
}

TEST(CdrParameter, GoToPid) {
    // id 7 (4 bytes), extended header hiding id 9, id 9 short, sentinel.
    const Bytes list{7, 0, 4, 0, 1, 1, 1, 1, 0x01, 0x3f, 8, 0, 9,    0,    0, 0,
                     0, 0, 0, 0, 9, 0, 2, 0, 0xAB, 0xCD, 0, 0, 0x02, 0x3f, 0, 0};
    Stream st(list);
    ASSERT_EQ(MOXCdrStream_goToPid(&st.s, 9, MOX_CDR_PID_SENTINEL, 1), 1);
    EXPECT_EQ(st.offset(), 24);
    MOXCdrStream_resetPosition(&st.s);
    ASSERT_EQ(MOXCdrStream_goToPid(&st.s, 9, MOX_CDR_PID_SENTINEL, 0), 1);
    EXPECT_EQ(st.offset(), 22);
    MOXCdrStream_resetPosition(&st.s);
    EXPECT_EQ(MOXCdrStream_goToPid(&st.s, 0x55, MOX_CDR_PID_SENTINEL, 1), 0);
    Stream cut(Bytes{7, 0, 40, 0, 1, 1});
    EXPECT_EQ(MOXCdrStream_goToPid(&cut.s, 9, MOX_CDR_PID_SENTINEL, 1), 0);
}

namespace {

enum class Algo { Zlib = 1, Bzip2 = 2, Lz4 = 3 };

Bytes compressBody(Algo algo, const Bytes &body) {
    Bytes out(body.size() * 2 + 1024);
    if (algo == Algo::Zlib) {
        uLongf n = out.size();
        EXPECT_EQ(compress2(out.data(), &n, body.data(), body.size(), 6), Z_OK);
        out.resize(n);
    } else if (algo == Algo::Bzip2) {
        unsigned int n = static_cast<unsigned int>(out.size());
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(
                      reinterpret_cast<char *>(out.data()), &n,
                      const_cast<char *>(reinterpret_cast<const char *>(body.data())),
                      static_cast<unsigned int>(body.size()), 9, 0, 0),
                  BZ_OK);
        out.resize(n);
    } else {
        const int n = LZ4_compress_default(
            reinterpret_cast<const char *>(body.data()), reinterpret_cast<char *>(out.data()),
            static_cast<int>(body.size()), static_cast<int>(out.size()));
        EXPECT_GT(n, 0);
        out.resize(static_cast<size_t>(n));
    }
    return out;
}

// A compressed payload: id, options (compression, padding), size, data, padding.
Bytes payload(uint16_t id, uint32_t compression, uint32_t bodyPadding, uint32_t declaredSize,
              const Bytes &data, uint32_t trailingPadding = 0) {
    const uint16_t options =
        static_cast<uint16_t>(trailingPadding | (compression << 2) | (bodyPadding << 5));
    const unsigned char head[8] = {static_cast<unsigned char>(id >> 8),
                                   static_cast<unsigned char>(id),
                                   static_cast<unsigned char>(options >> 8),
                                   static_cast<unsigned char>(options),
                                   static_cast<unsigned char>(declaredSize >> 24),
                                   static_cast<unsigned char>(declaredSize >> 16),
                                   static_cast<unsigned char>(declaredSize >> 8),
                                   static_cast<unsigned char>(declaredSize)};
    // Sized once and filled in place: inserting into a vector built from an
    // initializer list draws a false -Warray-bounds from GCC 12 at -O2.
    Bytes p(sizeof(head) + data.size() + trailingPadding, 0);
    std::copy(std::begin(head), std::end(head), p.begin());
    std::copy(data.begin(), data.end(), p.begin() + sizeof(head));
    return p;
}

struct Pool {
    std::vector<char> storage;
    int calls = 0;
    int32_t extra = 0;
    static int get(void *param, REDABuffer *buffer, uint32_t size, void *) {
        auto *pool = static_cast<Pool *>(param);
        ++pool->calls;
        pool->storage.assign(size + static_cast<uint32_t>(pool->extra), '\x5A');
        buffer->pointer = pool->storage.data();
        buffer->length = static_cast<int32_t>(pool->storage.size());
        return 1;
    }
};

Bytes sampleBody(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<unsigned char>((i * 31) % 7);
    }
    return b;
}

} // namespace

TEST(CdrCompression, UncompressesRealLibraryOutput) {
    const Bytes body = sampleBody(3000);
    for (Algo algo : {Algo::Zlib, Algo::Bzip2, Algo::Lz4}) {
        Stream st(
            payload(0x0001, static_cast<uint32_t>(algo), 2, 3000, compressBody(algo, body), 1));
        Pool pool;
        pool.extra = 100;
        REDABuffer out{0, nullptr};
        ASSERT_EQ(MOXCdrStream_uncompress(&st.s, Pool::get, &pool, &out, 4096, nullptr), 1)
            << static_cast<int>(algo);
        EXPECT_EQ(st.s.payloadUncompressed, 1);
        EXPECT_EQ(st.s.bufferLength, 3004u);
        EXPECT_EQ(st.s.currentPosition, pool.storage.data());
        EXPECT_EQ(st.s.encapsulationOptions, 2);
        EXPECT_EQ(st.s.encapsulationKind, 1);
        EXPECT_EQ(Bytes(pool.storage.begin(), pool.storage.begin() + 4), (Bytes{0, 1, 0, 2}));
        EXPECT_EQ(Bytes(pool.storage.begin() + 4, pool.storage.begin() + 3004), body);

        // A second call with the filled buffer re-points without uncompressing.
        Stream again(
            payload(0x0001, static_cast<uint32_t>(algo), 2, 3000, compressBody(algo, body)));
        ASSERT_EQ(MOXCdrStream_uncompress(&again.s, Pool::get, &pool, &out, 4096, nullptr), 1);
        EXPECT_EQ(pool.calls, 1);
        EXPECT_EQ(again.s.buffer, pool.storage.data());
    }
}

// A payload that does not start the buffer (an outer header before it) is
// measured from the position: the compressed bytes end where the buffer ends.
TEST(CdrCompression, UncompressesFromThePosition) {
    const Bytes body = sampleBody(700);
    for (Algo algo : {Algo::Zlib, Algo::Bzip2, Algo::Lz4}) {
        Bytes bytes(8, 0x11);
        const Bytes p =
            payload(0x0001, static_cast<uint32_t>(algo), 0, 700, compressBody(algo, body), 2);
        bytes.insert(bytes.end(), p.begin(), p.end());
        Stream st(bytes);
        st.s.currentPosition += 8;
        Pool pool;
        REDABuffer out{0, nullptr};
        ASSERT_EQ(MOXCdrStream_uncompress(&st.s, Pool::get, &pool, &out, 4096, nullptr), 1)
            << static_cast<int>(algo);
        EXPECT_EQ(st.s.bufferLength, 704u);
        EXPECT_EQ(Bytes(pool.storage.begin() + 4, pool.storage.begin() + 704), body);
    }
}

TEST(CdrCompression, PlainPayloadIsLeftAlone) {
    Stream st(Bytes{0, 1, 0, 0, 1, 2, 3, 4});
    REDABuffer out{0, nullptr};
    Pool pool;
    ASSERT_EQ(MOXCdrStream_uncompress(&st.s, Pool::get, &pool, &out, 100, nullptr), 1);
    EXPECT_EQ(st.s.payloadUncompressed, 0);
    EXPECT_EQ(st.offset(), 0);
    EXPECT_EQ(st.s.buffer, st.bytes.data());
    EXPECT_EQ(pool.calls, 0);
}

// Truncated, lying and malformed payloads fail with their message, the
// position restored.
TEST(CdrCompression, RefusesBadPayloads) {
    const Bytes body = sampleBody(500);
    const Bytes z = compressBody(Algo::Zlib, body);
    const Bytes truncated(z.begin(), z.begin() + static_cast<long>(z.size() / 2));
    struct Case {
        const char *name;
        Bytes bytes;
        uint32_t max;
        const char *message;
    };
    const Case cases[] = {
        {"short header", {0, 1, 0}, 1000, "deserialization error: encapsulation"},
        {"plugin 5", payload(1, 5, 0, 500, z), 1000, "!get compression plugin Id"},
        {"no size word", {0, 1, 0, 4, 0, 0}, 1000, "deserialization error: compression header"},
        {"size above maximum", payload(1, 1, 0, 500, z), 499,
         "The uncompressed length (500) for the received sample is larger than the maximum "
         "expected (499)"},
        {"only padding", payload(1, 1, 0, 500, {}, 3), 1000,
         "deserialization error: malformed compressed data"},
        {"truncated", payload(1, 1, 0, 500, truncated), 1000, "!uncompress sample"},
        {"declares more", payload(1, 1, 0, 501, z), 1000, "!uncompress sample"},
        {"declares less", payload(1, 1, 0, 499, z), 1000, "!uncompress sample"},
        {"garbage", payload(1, 2, 0, 500, Bytes(40, 0x42)), 1000, "!uncompress sample"},
        {"lz4 lies", payload(1, 3, 0, 600, compressBody(Algo::Lz4, body)), 1000,
         "!uncompress sample"},
    };
    uint32_t savedMask = 0, savedMaskSub = 0;
    MOXCdrLog_getBitmaps(&savedMaskSub, &savedMask);
    MOXCdrLog_setBitmaps(savedMaskSub, savedMask | MOX_LOG_BIT_WARN);
    for (const auto &c : cases) {
        LogCapture log;
        Stream st(c.bytes);
        Pool pool;
        REDABuffer out{0, nullptr};
        EXPECT_EQ(MOXCdrStream_uncompress(&st.s, Pool::get, &pool, &out, c.max, nullptr), 0)
            << c.name;
        EXPECT_EQ(st.offset(), 0) << c.name;
        EXPECT_EQ(st.s.buffer, st.bytes.data()) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name;
    }
    MOXCdrLog_setBitmaps(savedMaskSub, savedMask);
}

TEST(CdrCompression, TooSmallBufferFromGetBuffer) {
    const Bytes body = sampleBody(200);
    Stream st(payload(1, 1, 0, 200, compressBody(Algo::Zlib, body)));
    Pool pool;
    pool.extra = -10;
    REDABuffer out{0, nullptr};
    LogCapture log;
    EXPECT_EQ(MOXCdrStream_uncompress(&st.s, Pool::get, &pool, &out, 1000, nullptr), 0);
    auto fails = [](void *, REDABuffer *, uint32_t, void *) { return 0; };
    Stream st2(payload(1, 1, 0, 200, compressBody(Algo::Zlib, body)));
    out = REDABuffer{0, nullptr};
    EXPECT_EQ(MOXCdrStream_uncompress(&st2.s, fails, nullptr, &out, 1000, nullptr), 0);
    EXPECT_TRUE(log.contains("!get uncompressed sample buffer"));
}

namespace {

using pavo::test::hex;

} // namespace

TEST(CdrMD5, Rfc1321Vectors) {
    const std::pair<const char *, const char *> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[text, digest] : vectors) {
        const size_t n = std::strlen(text);
        Stream st(n + 8);
        std::memcpy(st.bytes.data(), text, n);
        st.s.currentPosition += n;
        unsigned char d[16];
        MOXCdrStream_computeMD5(&st.s, d);
        EXPECT_EQ(hex(d), digest) << text;
        EXPECT_EQ(st.offset(), static_cast<int32_t>(n));
    }
}

TEST(CdrMD5, PiecewiseAppendAndRewind) {
    unsigned char data[100];
    for (int i = 0; i < 100; ++i) {
        data[i] = static_cast<unsigned char>(i);
    }
    MOXCdrMD5 whole, parts;
    unsigned char a[16], b[16];
    MOXCdrMD5_init(&whole);
    MOXCdrMD5_append(&whole, data, 100);
    MOXCdrMD5_finish(&whole, a);
    MOXCdrMD5_init(&parts);
    MOXCdrMD5_append(&parts, data, 1);
    MOXCdrMD5_append(&parts, data + 1, 63);
    MOXCdrMD5_append(&parts, data + 64, 0);
    MOXCdrMD5_append(&parts, data + 64, -5);
    MOXCdrMD5_append(&parts, data + 64, 36);
    MOXCdrMD5_finish(&parts, b);
    EXPECT_EQ(hex(a), hex(b));

    // Bytes past the position, written and then rewound over, are not digested.
    Stream st(16);
    std::memcpy(st.bytes.data(), "abcdef", 6);
    st.s.currentPosition += 3;
    unsigned char d[16];
    MOXCdrStream_computeMD5(&st.s, d);
    EXPECT_EQ(hex(d), "900150983cd24fb0d6963f7d28e17f72");
}
