// Parameter writers (short and extended headers, padding, back-patched
// lengths, discarded partial parameters) and the parameter-list walker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pres/pres_parameterList.h"
#include "support/bytes.h"
#include "support/logCapture.h"

namespace {

using pavo::test::Bytes;
using pavo::test::LogCapture;

struct ParameterListStream {
    explicit ParameterListStream(size_t length, bool bigEndian = false) : bytes(length, 0) {
        init(bigEndian);
    }
    ParameterListStream(const Bytes &content, bool bigEndian = false) : bytes(content) {
        init(bigEndian);
    }
    void init(bool bigEndian) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
        s.zeroOnAlign = 1;
        if (bigEndian) {
            s.endian = MOX_CDR_BIG_ENDIAN;
            s.needByteSwap = 1;
        }
    }
    int32_t offset() const { return static_cast<int32_t>(s.currentPosition - s.buffer); }
    Bytes written() const { return Bytes(bytes.begin(), bytes.begin() + offset()); }
    Bytes bytes;
    MOXCdrStream s;
};

// A non-primitive value of a given number of 0x5A octets.
int writeBlob(void *, const void *sample, MOXCdrStream *stream, int, uint16_t, int, void *) {
    const auto size = *static_cast<const uint32_t *>(sample);
    std::vector<unsigned char> blob(size, 0x5A);
    return MOXCdrStream_serializePrimitiveArray(stream, blob.data(), size, MOX_CDR_OCTET_TYPE);
}

TEST(ParameterWriters, BytesOfEachShape) {
    const int32_t longValue = 0x11223344;
    const unsigned char octet = 0x7F;
    const int64_t longLong = 0x0102030405060708;
    const uint16_t shorts[3] = {1, 2, 3};
    ParameterListStream le(64);
    ASSERT_TRUE(
        PRESTypePlugin_serializePrimitiveParameter(&le.s, &longValue, MOX_CDR_LONG_TYPE, 0x0002));
    EXPECT_EQ(le.written(), (Bytes{0x02, 0x00, 0x04, 0x00, 0x44, 0x33, 0x22, 0x11}));

    ParameterListStream str(64);
    ASSERT_TRUE(PRESTypePlugin_serializeStringParameter(&str.s, "abc", 16, 0x0005));
    EXPECT_EQ(str.written(), (Bytes{0x05, 0x00, 0x08, 0x00, 4, 0, 0, 0, 'a', 'b', 'c', 0}));

    ParameterListStream one(64);
    ASSERT_TRUE(
        PRESTypePlugin_serializePrimitiveParameter(&one.s, &octet, MOX_CDR_OCTET_TYPE, 0x0070));
    EXPECT_EQ(one.written(), (Bytes{0x70, 0x00, 0x04, 0x00, 0x7F, 0, 0, 0}));

    // The value aligns from its own start, so the 8-byte value follows the
    // 4-byte header without padding.
    ParameterListStream be(64, true);
    ASSERT_TRUE(PRESTypePlugin_serializePrimitiveParameter(&be.s, &longLong, MOX_CDR_LONG_LONG_TYPE,
                                                           0x8001));
    EXPECT_EQ(be.written(), (Bytes{0x80, 0x01, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));

    ParameterListStream seq(64);
    ASSERT_TRUE(PRESTypePlugin_serializePrimitiveSequenceParameter(
        &seq.s, shorts, 3, 8, MOX_CDR_UNSIGNED_SHORT_TYPE, 0x0010));
    EXPECT_EQ(seq.written(), (Bytes{0x10, 0x00, 0x0C, 0x00, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0}));

    ParameterListStream end(8);
    ASSERT_TRUE(PRESTypePlugin_serializeParameterSequenceEnd(&end.s));
    EXPECT_EQ(end.written(), (Bytes{0x01, 0x00, 0x00, 0x00}));
}

TEST(ParameterWriters, AFailedParameterLeavesThePositionWhereItBegan) {
    const int32_t value = 7;
    const unsigned char octet = 1;
    struct Case {
        const char *name;
        size_t bufferLength;
        bool (*write)(MOXCdrStream *, const void *);
    } cases[] = {
        {"value does not fit", 8 + 6,
         [](MOXCdrStream *s, const void *v) {
             return PRESTypePlugin_serializePrimitiveParameter(s, v, MOX_CDR_LONG_TYPE, 2) != 0;
         }},
        {"header does not fit", 8 + 3,
         [](MOXCdrStream *s, const void *v) {
             return PRESTypePlugin_serializePrimitiveParameter(s, v, MOX_CDR_LONG_TYPE, 2) != 0;
         }},
        {"padding does not fit", 8 + 6,
         [](MOXCdrStream *s, const void *) {
             const unsigned char one = 1;
             return PRESTypePlugin_serializePrimitiveParameter(s, &one, MOX_CDR_OCTET_TYPE, 2) != 0;
         }},
        {"string longer than its maximum", 64,
         [](MOXCdrStream *s, const void *) {
             return PRESTypePlugin_serializeStringParameter(s, "abcd", 4, 2) != 0;
         }},
        {"unknown primitive kind", 64,
         [](MOXCdrStream *s, const void *v) {
             return PRESTypePlugin_serializePrimitiveParameter(s, v, 14, 2) != 0;
         }},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        ParameterListStream st(c.bufferLength);
        // Earlier content of the message stays.
        ASSERT_TRUE(
            PRESTypePlugin_serializePrimitiveParameter(&st.s, &octet, MOX_CDR_OCTET_TYPE, 1))
            << c.name;
        ASSERT_EQ(st.offset(), 8);
        EXPECT_FALSE(c.write(&st.s, &value)) << c.name;
        EXPECT_EQ(st.offset(), 8) << c.name;
        if (std::strcmp(c.name, "unknown primitive kind") == 0) {
            EXPECT_EQ(log.count("!Unexpected type"), 1) << log.all();
        }
    }
}

TEST(ParameterWriters, LongValuesNeedTheExtendedHeader) {
    const uint32_t size = 70000;
    ParameterListStream shortForm(size + 64);
    EXPECT_FALSE(PRESTypePlugin_serializeNonPrimitiveParameter(&shortForm.s, &size, writeBlob,
                                                               0x0042, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(shortForm.offset(), 0);

    ParameterListStream extended(size + 64);
    ASSERT_TRUE(PRESTypePlugin_serializeNonPrimitiveParameterExtended(
        &extended.s, &size, writeBlob, 0x12345, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(extended.offset(), 12 + 70000);
    const Bytes header(extended.bytes.begin(), extended.bytes.begin() + 12);
    EXPECT_EQ(header,
              (Bytes{0x01, 0x3F, 0x08, 0x00, 0x45, 0x23, 0x01, 0x00, 0x70, 0x11, 0x01, 0x00}));

    // The largest short length, and one padding step beyond it.
    ParameterListStream limit(70000);
    const uint32_t fits = 65532;
    ASSERT_TRUE(PRESTypePlugin_serializeNonPrimitiveParameter(&limit.s, &fits, writeBlob, 0x0042, 0,
                                                              0, 0, nullptr, nullptr));
    EXPECT_EQ(limit.bytes[2], 0xFC);
    EXPECT_EQ(limit.bytes[3], 0xFF);
    const uint32_t padsOver = 65533;
    ParameterListStream over(70000);
    EXPECT_FALSE(PRESTypePlugin_serializeNonPrimitiveParameter(&over.s, &padsOver, writeBlob,
                                                               0x0042, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(over.offset(), 0);
}

TEST(ParameterWriters, SerializeFunctionGetsItsArgumentsAndTheListEnds) {
    struct Seen {
        void *userData;
        int a;
        uint16_t b;
        int c;
        void *data;
    };
    static Seen seen;
    auto fn = [](void *u, const void *, MOXCdrStream *s, int a, uint16_t b, int c, void *d) -> int {
        seen = Seen{u, a, b, c, d};
        const uint32_t v = 9;
        return MOXCdrStream_serializeUnsignedLong(s, &v);
    };
    int user = 0;
    int data = 0;
    ParameterListStream st(64);
    ASSERT_TRUE(
        PRESTypePlugin_serializeParameterSequence(&st.s, nullptr, fn, 1, 0x12345, 3, &user, &data));
    EXPECT_EQ(seen.userData, &user);
    EXPECT_EQ(seen.a, 1);
    EXPECT_EQ(seen.b, 0x2345);
    EXPECT_EQ(seen.c, 3);
    EXPECT_EQ(seen.data, &data);
    EXPECT_EQ(st.written(), (Bytes{9, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(ParameterHeader, MaxSize) {
    const struct {
        uint32_t alignment;
        uint32_t size;
    } cases[] = {{0, 4}, {1, 7}, {2, 6}, {3, 5}, {4, 4}, {7, 5}};
    for (const auto &c : cases) {
        EXPECT_EQ(PRESTypePlugin_getParameterHeaderMaxSizeSerialized(c.alignment), c.size)
            << c.alignment;
    }
}

// What the walker hands to the parameter function.
struct Walked {
    uint32_t id;
    int32_t length;
    Bytes value;
};
struct ParameterListWalk {
    std::vector<Walked> params;
    int begun = 0;
    uint32_t failOn = 0;
};

int collect(void *userData, int *ok, void *, MOXCdrStream *s, uint32_t id, int32_t length, int32_t,
            int32_t, void *) {
    auto *w = static_cast<ParameterListWalk *>(userData);
    // The window starts at the value and holds exactly its length.
    EXPECT_EQ(s->buffer, s->currentPosition);
    EXPECT_EQ(s->alignBase, s->currentPosition);
    EXPECT_EQ(s->bufferLength, static_cast<uint32_t>(length));
    auto *p = reinterpret_cast<unsigned char *>(s->currentPosition);
    w->params.push_back(Walked{id, length, Bytes(p, p + length)});
    // Consuming part of the value does not move the walk off its next header.
    s->currentPosition += length > 0 ? 1 : 0;
    if (id == w->failOn) {
        *ok = 0;
    }
    return 1;
}

int walk(ParameterListStream &st, ParameterListWalk &w) {
    return PRESTypePlugin_deserializeParameterSequence(
        &w, &st.s, [](void *sample, void *) { ++static_cast<ParameterListWalk *>(sample)->begun; },
        collect, 0, 0, &w, nullptr);
}

TEST(ParameterWalker, SentinelsAndMalformedLists) {
    struct Case {
        const char *name;
        Bytes list;
        int result;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"sentinel ends the walk and later bytes are ignored",
         {0x02, 0x00, 0x04, 0x00, 1, 2, 3, 4, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
         1,
         {0x0002}},
        {"flag bits move to bits 30 and 31; a flagged sentinel is a parameter",
         {0x01, 0x40, 0x00, 0x00, 0x05, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
         1,
         {0x40000001, 0x80000005}},
        {"no sentinel before the end", {0x02, 0x00, 0x04, 0x00, 1, 2, 3, 4}, 0, {0x0002}},
        {"empty list", {}, 0, {}},
        {"length beyond the buffer", {0x02, 0x00, 0x08, 0x00, 1, 2, 3, 4}, 0, {}},
        {"length that breaks the alignment",
         {0x02, 0x00, 0x01, 0x00, 1, 0x01, 0x00, 0x00, 0x00},
         0,
         {0x0002}},
        {"extended header with 4 more header bytes",
         {0x01, 0x3F, 0x0C, 0x00, 0x78, 0x56, 0x34, 0x12, 0x04, 0x00, 0x00, 0x00,
          0xEE, 0xEE, 0xEE, 0xEE, 9,    8,    7,    6,    0x01, 0x00, 0x00, 0x00},
         1,
         {0x12345678}},
        {"extended header shorter than its fields",
         {0x01, 0x3F, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
          0x00},
         0,
         {}},
        {"extended length negative",
         {0x01, 0x3F, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00,
          0x00},
         0,
         {}},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        ParameterListStream st(c.list);
        ParameterListWalk w;
        EXPECT_EQ(walk(st, w), c.result) << c.name;
        EXPECT_EQ(w.begun, 1) << c.name;
        std::vector<uint32_t> ids;
        for (const auto &p : w.params) {
            ids.push_back(p.id);
        }
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST(ParameterWalker, ExtendedValueAndCallbackFailure) {
    const Bytes list = {0x01, 0x3F, 0x0C, 0x00, 0x78, 0x56, 0x34, 0x12, 0x04, 0x00,
                        0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 9,    8,    7,    6,
                        0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    ParameterListStream st(list);
    ParameterListWalk w;
    ASSERT_EQ(walk(st, w), 1);
    ASSERT_EQ(w.params.size(), 2u);
    EXPECT_EQ(w.params[0].value, (Bytes{9, 8, 7, 6}));
    EXPECT_EQ(w.params[1].id, 3u);
    EXPECT_EQ(w.params[1].length, 0);

    ParameterListStream again(list);
    ParameterListWalk failing;
    failing.failOn = 0x12345678;
    EXPECT_EQ(walk(again, failing), 0);
    EXPECT_EQ(failing.params.size(), 1u);
    // The stream's window is the whole buffer again.
    EXPECT_EQ(again.s.buffer, reinterpret_cast<char *>(again.bytes.data()));
    EXPECT_EQ(again.s.bufferLength, list.size());
}

TEST(ParameterWalker, RefusesAMisalignedStart) {
    LogCapture log(PRESLog_setBitmaps);
    ParameterListStream st(Bytes{0, 0, 0x01, 0x00, 0x00, 0x00});
    st.s.currentPosition += 2;
    ParameterListWalk w;
    EXPECT_EQ(walk(st, w), 0);
    EXPECT_EQ(log.count("parameter not aligned to 4"), 1) << log.all();
}

TEST(ParameterWalker, ReadsWhatTheWritersWrote) {
    for (bool bigEndian : {false, true}) {
        ParameterListStream st(256, bigEndian);
        const int16_t s16 = -2;
        const double d = 1.5;
        const uint32_t blob = 5;
        ASSERT_TRUE(
            PRESTypePlugin_serializePrimitiveParameter(&st.s, &s16, MOX_CDR_SHORT_TYPE, 0x4010));
        ASSERT_TRUE(
            PRESTypePlugin_serializePrimitiveParameter(&st.s, &d, MOX_CDR_DOUBLE_TYPE, 0x0011));
        ASSERT_TRUE(PRESTypePlugin_serializeStringParameter(&st.s, "topic", 256, 0x0005));
        ASSERT_TRUE(PRESTypePlugin_serializeNonPrimitiveParameterExtended(
            &st.s, &blob, writeBlob, 0x00ABCDEF, 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(PRESTypePlugin_serializeParameterSequenceEnd(&st.s));
        const uint32_t used = static_cast<uint32_t>(st.offset());
        MOXCdrStream_resetPosition(&st.s);
        st.s.bufferLength = used;
        ParameterListWalk w;
        ASSERT_EQ(walk(st, w), 1) << bigEndian;
        ASSERT_EQ(w.params.size(), 4u);
        EXPECT_EQ(w.params[0].id, 0x40000010u);
        EXPECT_EQ(w.params[0].length, 4);
        EXPECT_EQ(w.params[1].length, 8);
        EXPECT_EQ(w.params[2].length, 12);
        EXPECT_EQ(w.params[3].id, 0x00ABCDEFu);
        EXPECT_EQ(w.params[3].length, 8);
        EXPECT_EQ(w.params[3].value, (Bytes{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0, 0, 0}));
    }
}

} // namespace
