// The shared sample corpus serialized by generated programs in every encoding
// its types allow (XCDR1 and XCDR2, plain or parameter list, both byte
// orders): the body's length agrees with the exact-size program and between
// byte orders, a buffer one byte short fails silently, and the bytes of a set
// of types match images assembled here field by field in both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdr/support.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"

namespace {

using cdrtest::Bytes;
using sampleCorpus::Type;

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

struct Encoded {
    Bytes bytes;
    int ok = 0;
    unsigned char endOfData = 0;
};

enum class Executor { ByRule, Full };

// The body of one sample in a buffer of the given room.
Encoded encode(const Type &t, const void *sample, const MOXXCdrProgram *ser, bool xcdr2,
               bool littleEndian, size_t room = 1 << 16, Executor executor = Executor::ByRule) {
    std::vector<char> buffer(room + 1, '\x5A');
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(room));
    s.zeroOnAlign = 1;
    s.endian = littleEndian ? 1 : 0;
    s.needByteSwap = littleEndian != kHostLittle ? 1 : 0;
    s.encapsulationKind = sampleCorpus::encapsulationId(t, xcdr2, littleEndian);
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    const bool fast = executor == Executor::ByRule && ser->isFast && !s.needByteSwap;
    Encoded e;
    e.ok = fast ? MOXXCdrInterpreter_fastSerializeSample(&s, sample, t.typeCode, ser, &ctx)
                : MOXXCdrInterpreter_fullSerializeSample(&s, sample, t.typeCode, ser, &ctx);
    e.endOfData = ctx.endOfData;
    EXPECT_EQ(buffer[room], '\x5A') << "wrote past the room";
    e.bytes.assign(buffer.data(), s.currentPosition);
    return e;
}

struct Sample {
    const Type &t;
    void *p;
    Sample(const Type &type, int fill) : t(type), p(sampleCorpus::newSample(type)) {
        t.fill(p, fill);
    }
    ~Sample() { sampleCorpus::deleteSample(t, p); }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;
};

TEST(XCdrSerializeCorpus, EveryTypeInEveryEncoding) {
    int runs = 0;
    for (const Type &t : sampleCorpus::all()) {
        for (bool xcdr2 : {false, true}) {
            if (!sampleCorpus::allows(t, xcdr2)) {
                continue;
            }
            for (int fill = 0; fill < sampleCorpus::kVariantCount; ++fill) {
                SCOPED_TRACE(std::string(t.name) + (xcdr2 ? " XCDR2" : " XCDR1") + " fill " +
                             std::to_string(fill));
                Sample sample(t, fill);
                Bytes images[2];
                for (bool little : {true, false}) {
                    const MOXXCdrProgramGenProperty prop =
                        sampleCorpus::programProperty(little, xcdr2);
                    sampleCorpus::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                                                       prop);
                    sampleCorpus::GeneratedProgram size(t.typeCode,
                                                        MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE, prop);
                    ASSERT_NE(ser.p, nullptr);
                    ASSERT_NE(size.p, nullptr);
                    const Encoded e = encode(t, sample.p, ser.p, xcdr2, little);
                    ASSERT_EQ(e.ok, 1) << (little ? "LE" : "BE");
                    images[little] = e.bytes;
                    ++runs;
                    uint32_t expected = 0;
                    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
                    ASSERT_EQ(MOXXCdrInterpreter_getSerSampleSize(&expected, sample.p, t.typeCode,
                                                                  size.p, &ctx),
                              1);
                    EXPECT_EQ(e.bytes.size(), expected) << (little ? "LE" : "BE");
                    // The fast executor, where the program allows it, writes
                    // what the full one writes.
                    if (ser.p->isFast) {
                        EXPECT_EQ(encode(t, sample.p, ser.p, xcdr2, little, 1 << 16, Executor::Full)
                                      .bytes,
                                  e.bytes);
                    }
                    // Short of room: a failure that keeps endOfData and says nothing.
                    cdrtest::LogCapture log;
                    for (size_t room : {e.bytes.size() - 1, e.bytes.size() / 2, size_t{0}}) {
                        const Encoded cut = encode(t, sample.p, ser.p, xcdr2, little, room);
                        EXPECT_EQ(cut.ok, 0) << room;
                        EXPECT_EQ(cut.endOfData, 1) << room;
                    }
                    EXPECT_EQ(log.size(), 0u);
                }
                EXPECT_EQ(images[0].size(), images[1].size());
            }
        }
    }
    EXPECT_GE(runs, 80);
}

// A byte image assembled field by field, in either byte order, following
// the alignment rules of the encoding (alignment counted from a base that
// XCDR1 parameters move, as the stream does).
struct Image {
    bool little;
    bool xcdr2;
    Bytes b;
    size_t base = 0;

    Image(bool l, bool x) : little(l), xcdr2(x) {}

    Image &align(size_t n) {
        while ((b.size() - base) % n != 0) {
            b.push_back(0);
        }
        return *this;
    }
    Image &raw(uint64_t v, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const size_t shift = 8 * (little ? i : size - 1 - i);
            b.push_back(static_cast<unsigned char>(v >> shift));
        }
        return *this;
    }
    Image &u8(uint8_t v) { return raw(v, 1); }
    Image &i16(int16_t v) { return align(2).raw(static_cast<uint16_t>(v), 2); }
    Image &i32(int64_t v) { return align(4).raw(static_cast<uint32_t>(v), 4); }
    Image &i64(int64_t v) { return align(xcdr2 ? 4 : 8).raw(static_cast<uint64_t>(v), 8); }
    Image &f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return i32(v);
    }
    Image &f64(double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        return i64(static_cast<int64_t>(v));
    }
    Image &wchar(uint16_t c) { return xcdr2 ? align(2).raw(c, 2) : i32(c); }
    Image &str(const char *s) {
        const size_t n = std::strlen(s);
        i32(static_cast<int64_t>(n + 1));
        for (size_t i = 0; i <= n; ++i) {
            b.push_back(static_cast<unsigned char>(s[i]));
        }
        return *this;
    }
    Image &wstr(std::u16string_view s) {
        i32(static_cast<int64_t>(xcdr2 ? 2 * s.size() : s.size() + 1));
        for (char16_t c : s) {
            wchar(c);
        }
        return xcdr2 ? *this : i32(0);
    }
    // A length word to patch later: DHEADER, NEXTINT.
    size_t slot() {
        align(4);
        const size_t at = b.size();
        raw(0, 4);
        return at;
    }
    Image &patch(size_t at) {
        const uint64_t length = b.size() - at - 4;
        for (size_t i = 0; i < 4; ++i) {
            b[at + i] = static_cast<unsigned char>(length >> (8 * (little ? i : 3 - i)));
        }
        return *this;
    }
    Image &em(uint32_t id, uint32_t lc) { return i32((lc << 28) | id); }
    // XCDR1 parameter: returns the position of its length.
    size_t param(uint16_t id) {
        align(4);
        raw(id, 2);
        const size_t at = b.size();
        raw(0, 2);
        base = b.size();
        return at;
    }
    Image &endParam(size_t at) {
        align(4);
        const uint64_t length = b.size() - at - 2;
        b[at + (little ? 0 : 1)] = static_cast<unsigned char>(length);
        b[at + (little ? 1 : 0)] = static_cast<unsigned char>(length >> 8);
        return *this;
    }
    Image &sentinel() {
        align(4);
        raw(0x7F02, 2).raw(0, 2);
        base = b.size();
        return *this;
    }
};

using Builder = void (*)(Image &);

struct ImageCase {
    const char *type;
    int fill;
    bool xcdr2;
    Builder build;
};

void flat(Image &m) {
    m.i64(-0x0102030405060708LL).f64(3.141592653589793).i32(-123456789).i32(0xDEADBEEF);
    m.f32(1.5f).i16(-2).i16(static_cast<int16_t>(0xBEEF)).u8(0xA5).u8(1).u8('x');
}

void inner(Image &m) {
    m.i16(-300).i32(0x40302010);
}

void appV1(Image &m) {
    const size_t dh = m.xcdr2 ? m.slot() : 0;
    m.i32(0x11223344).str("appendable");
    if (m.xcdr2) {
        m.patch(dh);
    }
}

void mutV2(Image &m) {
    const size_t dh = m.slot();
    m.em(1, 2).i32(42).em(2, 0).u8(9).em(3, 3).i64(0x1122334455667788LL);
    m.em(4, 5).str("xyz");
    m.em(5, 4);
    const size_t q = m.slot();
    m.i32(3).i16(1).i16(-2).i16(3).patch(q);
    m.em(6, 3).f64(2.5);
    m.em(7, 4);
    const size_t in = m.slot();
    m.i16(3).i32(4).patch(in);
    m.em(16, 2).i32(1).patch(dh);
}

void mutV1(Image &m) {
    size_t p = m.param(1);
    m.i32(42).endParam(p);
    p = m.param(2);
    m.u8(9).endParam(p);
    p = m.param(3);
    m.i64(0x1122334455667788LL).endParam(p);
    p = m.param(4);
    m.str("xyz").endParam(p);
    p = m.param(5);
    m.i32(3).i16(1).i16(-2).i16(3).endParam(p);
    p = m.param(6);
    m.f64(2.5).endParam(p);
    p = m.param(7);
    m.i16(3).i32(4).endParam(p);
    p = m.param(16);
    m.i32(1).endParam(p).sentinel();
}

void opt0(Image &m) {
    m.i32(1);
    if (m.xcdr2) {
        m.u8(1).i32(0x0B0B0B0B).u8(0).u8(1).i32(3).i32(7).i32(8).i32(9);
    } else {
        size_t p = m.param(1);
        m.i32(0x0B0B0B0B).endParam(p);
        p = m.param(2);
        m.endParam(p);
        p = m.param(3);
        m.i32(3).i32(7).i32(8).i32(9).endParam(p);
    }
    m.i32(0x5A5A5A5A);
}

void opt1(Image &m) {
    m.i32(-1);
    if (m.xcdr2) {
        m.u8(0).u8(1).i16(-5).i32(55).u8(0);
    } else {
        size_t p = m.param(1);
        m.endParam(p);
        p = m.param(2);
        m.i16(-5).i32(55).endParam(p);
        p = m.param(3);
        m.endParam(p);
    }
    m.i32(0);
}

void u0(Image &m) {
    m.i32(2).str("two");
}

void u1(Image &m) {
    m.i32(7).f64(7.5);
}

void mu0(Image &m) {
    if (m.xcdr2) {
        const size_t dh = m.slot();
        m.em(0, 1).i16(1).em(1, 2).i32(0x31323334).patch(dh);
    } else {
        size_t p = m.param(0);
        m.i16(1).endParam(p);
        p = m.param(1);
        m.i32(0x31323334).endParam(p).sentinel();
    }
}

// A discriminator that selects nothing: XCDR1 still ends with the sentinel.
void mu1(Image &m) {
    if (m.xcdr2) {
        const size_t dh = m.slot();
        m.em(0, 1).i16(9).patch(dh);
    } else {
        const size_t p = m.param(0);
        m.i16(9).endParam(p).sentinel();
    }
}

void wide(Image &m) {
    m.wchar(0x263A).wstr(u"ab\u00e9\u4e2d").wstr(u"four").wchar('A').wchar(0xFFFF);
}

void wide1(Image &m) {
    m.wchar('w').wstr(u"").wstr(u"z").wchar('A').wchar(0);
}

void derived(Image &m) {
    const size_t dh = m.xcdr2 ? m.slot() : 0;
    m.i32(5).str("base part").f64(0.125).i32(2).i32(10).i32(20);
    if (m.xcdr2) {
        m.patch(dh);
    }
}

// In XCDR2 the arrays of non-primitive elements (inners, labels) carry a
// DHEADER under the default compliance mask.
void holder1(Image &m) {
    m.i32(0).i16(0).i32(-11034).i16(7).i32(-70000).i32(-1).i32(-2).i32(-3);
    for (int16_t g : {1, 2, 3, 11, 12, 13}) {
        m.i16(g);
    }
    size_t dh = m.xcdr2 ? m.slot() : 0;
    m.i16(-1).i32(0x01010101).i16(-2).i32(0x02020202);
    if (m.xcdr2) {
        m.patch(dh);
    }
    m.str("").str("n");
    dh = m.xcdr2 ? m.slot() : 0;
    m.str("").str("q");
    if (m.xcdr2) {
        m.patch(dh);
    }
}

const ImageCase kImages[] = {
    {"Flat", 0, false, flat},
    {"Flat", 0, true, flat},
    {"Inner", 0, false, inner},
    {"Inner", 0, true, inner},
    {"AppV1", 0, false, appV1},
    {"AppV1", 0, true, appV1},
    {"Mut", 0, true, mutV2},
    {"Mut", 0, false, mutV1},
    {"Opt", 0, true, opt0},
    {"Opt", 0, false, opt0},
    {"Opt", 1, true, opt1},
    {"Opt", 1, false, opt1},
    {"U", 0, true, u0},
    {"U", 1, true, u1},
    {"U", 1, false, u1},
    {"MU", 0, true, mu0},
    {"MU", 0, false, mu0},
    {"MU", 1, true, mu1},
    {"MU", 1, false, mu1},
    {"Wide", 0, true, wide},
    {"Wide", 0, false, wide},
    {"Wide", 1, true, wide1},
    {"Wide", 1, false, wide1},
    {"Derived", 0, true, derived},
    {"Derived", 0, false, derived},
    {"Holder", 1, true, holder1},
    {"Holder", 1, false, holder1},
};

TEST(XCdrSerializeCorpus, KnownImagesInBothByteOrders) {
    for (const ImageCase &c : kImages) {
        const Type &t = sampleCorpus::byName(c.type);
        Sample sample(t, c.fill);
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.type) + " fill " + std::to_string(c.fill) +
                         (c.xcdr2 ? " XCDR2" : " XCDR1") + (little ? " LE" : " BE"));
            Image image(little, c.xcdr2);
            c.build(image);
            sampleCorpus::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                                               sampleCorpus::programProperty(little, c.xcdr2));
            ASSERT_NE(ser.p, nullptr);
            const Encoded e = encode(t, sample.p, ser.p, c.xcdr2, little);
            ASSERT_EQ(e.ok, 1);
            EXPECT_EQ(e.bytes, image.b);
        }
    }
}

// Key-only forms: the key members alone, and the key-hash form (big-endian
// XCDR2, members in id order, no headers).
TEST(XCdrSerializeCorpus, KeyOnlyForms) {
    const Type &keyed = sampleCorpus::byName("Keyed");
    const Type &mut = sampleCorpus::byName("Mut");
    Sample k(keyed, 0);
    Sample m(mut, 0);
    for (bool xcdr2 : {false, true}) {
        for (bool little : {true, false}) {
            sampleCorpus::GeneratedProgram ser(keyed.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                                               sampleCorpus::programProperty(little, xcdr2, true));
            ASSERT_NE(ser.p, nullptr);
            Image image(little, xcdr2);
            image.i32(1001).str("sixteen-chars-ok");
            EXPECT_EQ(encode(keyed, k.p, ser.p, xcdr2, little).bytes, image.b);

            sampleCorpus::GeneratedProgram mutKey(
                mut.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                sampleCorpus::programProperty(little, xcdr2, true));
            ASSERT_NE(mutKey.p, nullptr);
            Image mutImage(little, xcdr2);
            if (xcdr2) {
                const size_t dh = mutImage.slot();
                mutImage.em(1, 2).i32(42).patch(dh);
            } else {
                const size_t p = mutImage.param(1);
                mutImage.i32(42).endParam(p).sentinel();
            }
            EXPECT_EQ(encode(mut, m.p, mutKey.p, xcdr2, little).bytes, mutImage.b);
        }
    }
    MOXXCdrProgramGenProperty hash = sampleCorpus::programProperty(false, true, true);
    hash.keyHash = 1;
    sampleCorpus::GeneratedProgram ser(mut.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE, hash);
    ASSERT_NE(ser.p, nullptr);
    EXPECT_EQ(encode(mut, m.p, ser.p, true, false).bytes, (Bytes{0, 0, 0, 42}));
}

// A value over its bound in a nested type: reports from the innermost level out.
TEST(XCdrSerializeCorpus, BadValuesAreReportedPerLevel) {
    const Type &t = sampleCorpus::byName("Seqs");
    Sample sample(t, 0);
    auto *seqs = static_cast<sampleCorpus::Seqs *>(sample.p);
    // The bounded sequence<short, 4> one element too long.
    seqs->shorts.length = 5;
    int16_t five[5] = {1, 2, 3, 4, 5};
    int16_t *kept = seqs->shorts.contiguousBuffer;
    seqs->shorts.contiguousBuffer = five;
    for (bool xcdr2 : {false, true}) {
        sampleCorpus::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                                           sampleCorpus::programProperty(true, xcdr2));
        ASSERT_NE(ser.p, nullptr);
        cdrtest::LogCapture log;
        const Encoded e = encode(t, sample.p, ser.p, xcdr2, true);
        EXPECT_EQ(e.ok, 0);
        EXPECT_EQ(e.endOfData, 0);
        EXPECT_TRUE(
            log.contains("Seqs:shorts serialization error. Sequence length 5 is larger than "
                         "maximum 4"));
        EXPECT_EQ(log.size(), 1u);
    }
    seqs->shorts.contiguousBuffer = kept;
    seqs->shorts.length = 4;
    // A string past its bound inside a nested element: the string's report,
    // then one for each enclosing member.
    const Type &h = sampleCorpus::byName("Holder");
    Sample holder(h, 0);
    auto *hs = static_cast<sampleCorpus::Holder *>(holder.p);
    char *label = hs->labels[1];
    char tooLong[] = "vwxyz";
    hs->labels[1] = tooLong;
    sampleCorpus::GeneratedProgram ser(h.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                                       sampleCorpus::programProperty(true, true));
    ASSERT_NE(ser.p, nullptr);
    cdrtest::LogCapture log;
    const Encoded e = encode(h, holder.p, ser.p, true, true);
    EXPECT_EQ(e.ok, 0);
    EXPECT_EQ(e.endOfData, 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log.lines()[0].find("Holder:labels serialization error. String length (at least 5) "
                                  "is larger than maximum 4"),
              std::string::npos);
    EXPECT_NE(log.lines()[1].find("Holder:labels serialization error\n"), std::string::npos);
    hs->labels[1] = label;
}

} // namespace
