// Flat data samples: block sizes and their limits, final samples at their
// defaults (read back by the deserializer of the plain layout), empty mutable
// samples filled as a builder would, clones, headers, streams and reports.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "sampleCorpus.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_flatData.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"

namespace {

using cdrtest::Bytes;

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr uint32_t kAllKinds =
    MOX_XCDR_PROGRAM_KIND_SERIALIZE | MOX_XCDR_PROGRAM_KIND_DESERIALIZE |
    MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE | MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE |
    MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE | MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE;

// Error and fatal reports of the xcdr module on and captured; a precondition
// is fatal and must not abort the test.
struct Reports {
    cdrtest::LogCapture log{MOXXCdrLog_setBitmaps, MOX_LOG_BIT_FATAL_ERROR | MOX_LOG_BIT_EXCEPTION,
                            0xFFFFFFFFu};
    Reports() { log.noAbortOnFatal(); }
    bool contains(const std::string &text) const { return log.contains(text); }
    size_t count() const { return log.size(); }
    void clear() { log.clear(); }
};

MOXXCdrInterpreterProgramsGenProperty property() {
    MOXXCdrInterpreterProgramsGenProperty p{};
    p.generateXcdr2 = 1;
    p.generateLittleEndian = kHostLittle ? 1 : 0;
    p.generateBigEndian = kHostLittle ? 0 : 1;
    p.generateNonKeyPrograms = 1;
    p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return p;
}

struct Set {
    explicit Set(MOXCdrTypeCode *tc, uint32_t kinds = kAllKinds) {
        const MOXXCdrInterpreterProgramsGenProperty p = property();
        set = MOXXCdrInterpreterPrograms_new(tc, &p, kinds);
    }
    ~Set() { MOXXCdrInterpreterPrograms_delete(set); }
    Set(const Set &) = delete;
    Set &operator=(const Set &) = delete;
    MOXXCdrInterpreterPrograms *set;
};

// A block released at the end of the scope.
struct Block {
    explicit Block(unsigned char *p) : bytes(p) {}
    ~Block() { MOXXCdrRedoZoru_deleteSample(bytes); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    Bytes first(size_t n) const { return Bytes(bytes, bytes + n); }
    unsigned char *bytes;
};

// Flat twins of types: the same members, laid out at their XCDR2 offsets
// (sample access info flagged flat data, offsets per address phase).
struct FlatLayouts {
    std::deque<MOXCdrTypeCode> codes;
    std::deque<std::vector<MOXCdrTypeCodeMember>> members;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> infos;
    std::deque<MOXXCdrSampleAccessInfo> sais;

    // offsets[phase][member], sizes[phase]; one row serves every phase.
    void layout(MOXCdrTypeCode *tc, std::vector<uint32_t> sizes,
                std::vector<std::vector<uint32_t>> offsets) {
        std::vector<MOXXCdrMemberAccessInfo> list(tc->memberCount);
        for (uint32_t m = 0; m < tc->memberCount; ++m) {
            for (size_t phase = 0; phase < 4; ++phase) {
                list[m].offsets[phase] = offsets[offsets.size() == 1 ? 0 : phase][m];
            }
        }
        infos.push_back(std::move(list));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_FLAT_DATA;
        for (size_t phase = 0; phase < 4; ++phase) {
            sai.typeSize[phase] = sizes[sizes.size() == 1 ? 0 : phase];
        }
        sai.memberAccessInfos = infos.back().data();
        sais.push_back(sai);
        tc->sampleAccessInfo = &sais.back();
    }

    // A copy of a corpus type (sharing its names and member types) with its
    // own members, so that defaults can be given to them.
    MOXCdrTypeCode *twin(const MOXCdrTypeCode *plain) {
        codes.push_back(*plain);
        MOXCdrTypeCode *tc = &codes.back();
        members.emplace_back(plain->members, plain->members + plain->memberCount);
        tc->members = members.back().data();
        return tc;
    }
};

template <typename T> void setDefault(MOXCdrTypeCodeMember &m, MOXCdrTCKind kind, T value) {
    m.annotations.defaultValue.kind = kind;
    std::memcpy(&m.annotations.defaultValue.value, &value, sizeof value);
}

template <typename T> void put(unsigned char *at, T value) {
    std::memcpy(at, &value, sizeof value);
}

MOXCdrTypeCodeMember &memberNamed(MOXCdrTypeCode *tc, const char *name) {
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        if (std::strcmp(tc->members[i].name, name) == 0) {
            return tc->members[i];
        }
    }
    ADD_FAILURE() << "no member " << name;
    return tc->members[0];
}

Bytes nativeHeader(unsigned char id) {
    return kHostLittle ? Bytes{0x00, static_cast<unsigned char>(id | 1), 0, 0}
                       : Bytes{0x00, static_cast<unsigned char>(id & ~1), 0, 0};
}

// ---- blocks ----

TEST(XCdrFlatData, BlockSizesAndTheirLimits) {
    Reports r;
    struct Case {
        uint64_t body;
        uint32_t block; // 0: refused
    } cases[] = {
        {0, 4},
        {1, 8},
        {13, 20},
        {16, 20},
        {0x7FFFFBFFull - 6, 0},
        {0x7FFFFBFFull, 0},
        {0x7FFFFC00ull, 0},
        {0xFFFFFFFFull, 0},
        {0x100000004ull, 0},        // would look small in 32 bits
        {0xFFFFFFFFFFFFFFFDull, 0}, // rounding would wrap
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        r.clear();
        Block b(MOXXCdrRedoZoru_allocateSample(c.body));
        if (c.block == 0) {
            EXPECT_EQ(b.bytes, nullptr);
            EXPECT_TRUE(r.contains("!precondition: serialized size maximum allowed size"));
            continue;
        }
        ASSERT_NE(b.bytes, nullptr);
        EXPECT_EQ(r.count(), 0u);
        // Every byte of the block is there (the sanitizer checks), and the
        // pad after the body is zero.
        for (uint64_t i = 4 + c.body; i < c.block; ++i) {
            EXPECT_EQ(b.bytes[i], 0) << i;
        }
        std::memset(b.bytes, 0x5A, c.block);
    }
}

TEST(XCdrFlatData, LargestBodyIsSevenShortOfTheLimit) {
    Reports r;
    const uint64_t body = 0x7FFFFBFFull - 7;
    Block b(MOXXCdrRedoZoru_allocateSample(body));
    ASSERT_NE(b.bytes, nullptr) << "the heap could not give 2 GiB";
    EXPECT_FALSE(r.contains("precondition"));
    b.bytes[0x7FFFFBFB] = 1; // the last byte of the block
}

TEST(XCdrFlatData, CloneCopiesHeaderAndBodyOnly) {
    Reports r;
    Block source(MOXXCdrRedoZoru_allocateSample(13));
    ASSERT_NE(source.bytes, nullptr);
    for (unsigned i = 0; i < 20; ++i) {
        source.bytes[i] = static_cast<unsigned char>(i + 1);
    }
    Block clone(MOXXCdrRedoZoru_cloneSample(source.bytes, 13));
    ASSERT_NE(clone.bytes, nullptr);
    EXPECT_EQ(clone.first(17), source.first(17));
    EXPECT_EQ(clone.first(20),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0}));
    // Above the largest block's body a clone is refused before allocating,
    // silently; just below it the allocation refuses and says so.
    r.clear();
    EXPECT_EQ(MOXXCdrRedoZoru_cloneSample(source.bytes, 0x7FFFFBFCull), nullptr);
    EXPECT_EQ(MOXXCdrRedoZoru_cloneSample(source.bytes, 0x100000000ull), nullptr);
    EXPECT_EQ(r.count(), 0u);
    EXPECT_EQ(MOXXCdrRedoZoru_cloneSample(source.bytes, 0x7FFFFBFBull), nullptr);
    EXPECT_TRUE(r.contains("serialized size maximum allowed size"));
    EXPECT_EQ(MOXXCdrRedoZoru_cloneSample(nullptr, 4), nullptr);
    MOXXCdrRedoZoru_deleteSample(nullptr);
}

TEST(XCdrFlatData, HeadersAndStreams) {
    unsigned char block[12];
    std::memset(block, 0xEE, sizeof block);
    // Each id writes its own header; the stream takes its byte order.
    for (uint16_t id : {uint16_t{MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_BE},
                        uint16_t{MOX_XCDR_ENCAPSULATION_ID_CDR2_LE}, uint16_t{0x1234}}) {
        SCOPED_TRACE(id);
        MOXCdrStream s{};
        ASSERT_TRUE(MOXXCdrFlatSample_initializeEncapsulationAndStream(block, &s, id, 12));
        EXPECT_EQ(s.currentPosition, reinterpret_cast<char *>(block) + 4);
        EXPECT_EQ(s.endian, id & 1);
        EXPECT_EQ(s.bufferLength, 12u);
        EXPECT_EQ(MOXXCdrFlatSample_getEncapsulation(block), id);
        EXPECT_EQ(block[2], 0);
        EXPECT_EQ(block[3], 0);
        EXPECT_EQ(block[4], 0xEE) << "nothing past the header";
    }
    MOXCdrStream s{};
    EXPECT_FALSE(MOXXCdrFlatSample_initializeEncapsulationAndStream(block, &s, 7, 3));
    ASSERT_TRUE(MOXXCdrFlatSample_initializeEncapsulation(block, 10));
    EXPECT_EQ(Bytes(block, block + 4), (Bytes{0x00, 0x0A, 0, 0}));

    // A stream over part of the block: byte order from the header, alignment
    // counted from the part.
    block[1] = MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_BE;
    ASSERT_TRUE(MOXXCdrRedoZoru_initializeStream(&s, block, 6, 6));
    EXPECT_EQ(s.endian, MOX_CDR_BIG_ENDIAN);
    EXPECT_EQ(s.needByteSwap, kHostLittle ? 1 : 0);
    EXPECT_EQ(s.buffer, reinterpret_cast<char *>(block) + 6);
    EXPECT_EQ(s.alignBase, s.buffer);
    EXPECT_EQ(s.currentPosition, s.buffer);
    EXPECT_EQ(s.bufferLength, 6u);
    const uint32_t v = 0x01020304;
    ASSERT_TRUE(MOXCdrStream_serializeUnsignedLong(&s, &v));
    EXPECT_EQ(Bytes(block + 6, block + 10), (Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(MOXXCdrRedoZoru_initializeStream(&s, nullptr, 0, 4));
}

// ---- final samples ----

// The corpus's Flat type as flat data, with defaults in several members: the
// body holds them at their XCDR2 offsets, so the plain layout's deserializer
// reads the defaults back, and so it reads what a builder writes there.
TEST(XCdrFlatData, FinalSampleOfACorpusTypeRoundTrips) {
    using sampleCorpus::Flat;
    const sampleCorpus::Type &plain = sampleCorpus::byName("Flat");
    FlatLayouts l;
    MOXCdrTypeCode *tc = l.twin(plain.typeCode);
    setDefault(memberNamed(tc, "ll"), MOX_CDR_TK_LONGLONG, int64_t{0x0102030405060708});
    setDefault(memberNamed(tc, "d"), MOX_CDR_TK_DOUBLE, 2.5);
    setDefault(memberNamed(tc, "l"), MOX_CDR_TK_LONG, int32_t{-5});
    setDefault(memberNamed(tc, "s"), MOX_CDR_TK_SHORT, int16_t{0x1234});
    setDefault(memberNamed(tc, "o"), MOX_CDR_TK_OCTET, static_cast<unsigned char>(0xAB));
    setDefault(memberNamed(tc, "c"), MOX_CDR_TK_CHAR, 'z');
    constexpr uint32_t kBody = 35; // ll d l ul f s us o b c, no padding in XCDR2
    l.layout(tc, {kBody}, {{0, 8, 16, 20, 24, 28, 30, 32, 33, 34}});
    Set flat(tc);
    ASSERT_NE(flat.set, nullptr);
    Set reader(plain.typeCode);
    ASSERT_NE(reader.set, nullptr);

    Block b(MOXXCdrRedoZoru_createSampleFinal(kBody, flat.set));
    ASSERT_NE(b.bytes, nullptr);
    EXPECT_EQ(b.first(4), nativeHeader(MOX_XCDR_ENCAPSULATION_ID_CDR2_BE));
    Flat expected{};
    expected.ll = 0x0102030405060708;
    expected.d = 2.5;
    expected.l = -5;
    expected.s = 0x1234;
    expected.o = 0xAB;
    expected.c = 'z';
    Flat read{};
    ASSERT_TRUE(MOXXCdrInterpreter_deserializeFromCdrBuffer(
        reader.set, &read, reinterpret_cast<char *>(b.bytes), 4 + kBody));
    EXPECT_TRUE(sampleCorpus::equal(plain, &read, &expected));

    // A builder sets members in place; a clone carries them.
    put(b.bytes + 4 + 20, uint32_t{77});
    put(b.bytes + 4 + 24, 1.5f);
    b.bytes[4 + 33] = 1;
    Block clone(MOXXCdrRedoZoru_cloneSample(b.bytes, kBody));
    ASSERT_NE(clone.bytes, nullptr);
    expected.ul = 77;
    expected.f = 1.5f;
    expected.b = 1;
    read = Flat{};
    ASSERT_TRUE(MOXXCdrInterpreter_deserializeFromCdrBuffer(
        reader.set, &read, reinterpret_cast<char *>(clone.bytes), 4 + kBody));
    EXPECT_TRUE(sampleCorpus::equal(plain, &read, &expected));
}

// Nested structs and arrays of them land where XCDR2 puts them: Inner
// (short x; long y) at address phase 2 starts with x and finds y 2 bytes on.
TEST(XCdrFlatData, NestedMembersAtTheirXcdr2Offsets) {
    tctest::Corpus k;
    FlatLayouts l;
    MOXCdrTypeCodeMember x = k.member("x", &MOXCdr_g_tc_short);
    MOXCdrTypeCodeMember y = k.member("y", &MOXCdr_g_tc_long);
    setDefault(x, MOX_CDR_TK_SHORT, int16_t{0x2122});
    setDefault(y, MOX_CDR_TK_LONG, int32_t{0x31323334});
    auto *inner = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Inner", {x, y});
    // Sizes and offsets of Inner by the phase of its address.
    l.layout(inner, {8, 7, 6, 9}, {{0, 4}, {1, 3}, {0, 2}, {1, 5}});
    MOXCdrTypeCodeMember o = k.member("o", &MOXCdr_g_tc_octet);
    MOXCdrTypeCodeMember p = k.member("p", &MOXCdr_g_tc_octet);
    MOXCdrTypeCodeMember ll = k.member("ll", &MOXCdr_g_tc_longlong);
    setDefault(o, MOX_CDR_TK_OCTET, static_cast<unsigned char>(0x11));
    setDefault(p, MOX_CDR_TK_OCTET, static_cast<unsigned char>(0x41));
    setDefault(ll, MOX_CDR_TK_LONGLONG, int64_t{0x5152535455565758});
    auto *outer =
        k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Outer",
                    {o, k.member("in", inner), p, k.member("pair", k.array(inner, {2})), ll});
    l.layout(outer, {32}, {{0, 2, 8, 10, 24}});
    Set s(outer);
    ASSERT_NE(s.set, nullptr);
    Block b(MOXXCdrRedoZoru_createSampleFinal(32, s.set));
    ASSERT_NE(b.bytes, nullptr);

    Bytes expected(36, 0);
    std::memcpy(expected.data(), nativeHeader(MOX_XCDR_ENCAPSULATION_ID_CDR2_BE).data(), 4);
    unsigned char *body = expected.data() + 4;
    body[0] = 0x11;
    for (uint32_t at : {2u, 10u, 16u}) { // in, pair[0], pair[1]
        put(body + at, int16_t{0x2122});
        put(body + at + 2 + (at == 16 ? 2 : 0), int32_t{0x31323334});
    }
    body[8] = 0x41;
    put(body + 24, int64_t{0x5152535455565758});
    EXPECT_EQ(b.first(36), expected);
}

TEST(XCdrFlatData, FinalSampleNeedsTheInitializeProgram) {
    const sampleCorpus::Type &plain = sampleCorpus::byName("Flat");
    Set serializationOnly(plain.typeCode,
                          MOX_XCDR_PROGRAM_KIND_SERIALIZE | MOX_XCDR_PROGRAM_KIND_DESERIALIZE);
    ASSERT_NE(serializationOnly.set, nullptr);
    ASSERT_EQ(serializationOnly.set->initializeSampleProgram, nullptr);
    Reports r;
    EXPECT_EQ(MOXXCdrRedoZoru_createSampleFinal(35, serializationOnly.set), nullptr);
    EXPECT_TRUE(r.contains("failure initializing get initialize program"));
    EXPECT_TRUE(r.contains("failure initializing RedoZoru sample initialization"));
    EXPECT_EQ(r.count(), 2u);
    // A body too large is refused by the allocation alone.
    r.clear();
    EXPECT_EQ(MOXXCdrRedoZoru_createSampleFinal(0x7FFFFC00ull, serializationOnly.set), nullptr);
    EXPECT_TRUE(r.contains("serialized size maximum allowed size"));
    EXPECT_EQ(r.count(), 1u);
}

// A program that fails names the type, or "anonymous" for a type without name.
TEST(XCdrFlatData, FailedInitializationNamesTheType) {
    tctest::Corpus k;
    auto *tc = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Broken", {});
    MOXXCdrInstruction unknown{};
    unknown.opCode = 0xFF;
    MOXXCdrProgram program{};
    program.typeCode = tc;
    program.kind = MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE;
    program.instructions = &unknown;
    program.instructionCount = 1;
    MOXXCdrInterpreterPrograms set{};
    set.typeCode = tc;
    set.initializeSampleProgram = &program;
    Reports r;
    EXPECT_EQ(MOXXCdrRedoZoru_createSampleFinal(8, &set), nullptr);
    EXPECT_TRUE(r.contains("RedoZoru initialization:Broken initialize error"));
    EXPECT_TRUE(r.contains("failure initializing RedoZoru sample initialization"));
    tc->name = nullptr;
    r.clear();
    unsigned char body[8];
    EXPECT_FALSE(MOXXCdrRedoZoru_initializeSample(body, sizeof body, &set));
    EXPECT_TRUE(r.contains("RedoZoru initialization:anonymous initialize error"));
}

// ---- mutable samples ----

TEST(XCdrFlatData, MutableSampleIsSizedForTheLargestBodyAndTakesABuilderBody) {
    const sampleCorpus::Type &t = sampleCorpus::byName("OptMut");
    Set s(t.typeCode);
    ASSERT_NE(s.set, nullptr);
    MOXXCdrProgram *maxProgram = s.set->maxSerializedSizePrograms[1][0];
    ASSERT_NE(maxProgram, nullptr);
    MOXXCdrExecutionContext c = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    uint32_t maximum = 0;
    ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSize(&maximum, t.typeCode, maxProgram, &c));
    ASSERT_GE(maximum, 8u);

    Block b(MOXXCdrRedoZoru_createSampleMutable(s.set));
    ASSERT_NE(b.bytes, nullptr);
    Bytes start = nativeHeader(MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_BE);
    start.resize(8, 0);
    EXPECT_EQ(b.first(8), start);
    EXPECT_EQ(MOXXCdrFlatSample_getMutableSampleSize(b.bytes, 4), 4u);
    std::memset(b.bytes + 8, 0xC3, (maximum + 3) / 4 * 4 - 4); // the whole block is there

    // A builder writes the body in place; its DHEADER tells its size.
    void *filled = sampleCorpus::newSample(t);
    t.fill(filled, 0);
    MOXCdrStream stream{};
    ASSERT_TRUE(MOXXCdrRedoZoru_initializeStream(&stream, b.bytes, 4, maximum));
    MOXXCdrProgram *serialize = s.set->serializePrograms[kHostLittle ? 1 : 0][1][0];
    ASSERT_NE(serialize, nullptr);
    c = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    ASSERT_TRUE(MOXXCdrInterpreter_fullSerializeSample(&stream, filled, t.typeCode, serialize, &c));
    const auto written = static_cast<uint32_t>(stream.currentPosition - stream.buffer);
    EXPECT_EQ(MOXXCdrFlatSample_getMutableSampleSize(b.bytes, 4), written);
    void *read = sampleCorpus::newSample(t);
    ASSERT_TRUE(MOXXCdrInterpreter_deserializeFromCdrBuffer(
        s.set, read, reinterpret_cast<char *>(b.bytes), 4 + written));
    std::string where;
    EXPECT_TRUE(sampleCorpus::equal(t, read, filled, &where)) << where;
    sampleCorpus::deleteSample(t, read);
    sampleCorpus::deleteSample(t, filled);
}

TEST(XCdrFlatData, MutableSampleRefusals) {
    Reports r;
    // Unbounded: the saturated maximum is refused by the allocation.
    const sampleCorpus::Type &unbounded = sampleCorpus::byName("Mut");
    Set s(unbounded.typeCode);
    ASSERT_NE(s.set, nullptr);
    EXPECT_EQ(MOXXCdrRedoZoru_createSampleMutable(s.set), nullptr);
    EXPECT_TRUE(r.contains("!precondition: serialized size maximum allowed size"));
    EXPECT_EQ(r.count(), 1u);
    // No maximum size program.
    r.clear();
    const sampleCorpus::Type &t = sampleCorpus::byName("OptMut");
    Set noMax(t.typeCode, MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE);
    ASSERT_NE(noMax.set, nullptr);
    EXPECT_EQ(MOXXCdrRedoZoru_createSampleMutable(noMax.set), nullptr);
    EXPECT_TRUE(r.contains("failure getting get max serialized size for type OptMut"));
    EXPECT_EQ(MOXXCdrRedoZoru_createSampleMutable(nullptr), nullptr);
}

// A type whose largest body is smaller than a DHEADER still gets a block that
// holds one.
TEST(XCdrFlatData, MutableSampleOfAnEmptyTypeHoldsItsDHeader) {
    tctest::Corpus k;
    FlatLayouts l;
    auto *empty = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Empty", {});
    l.layout(empty, {0}, {{}});
    Set s(empty);
    ASSERT_NE(s.set, nullptr);
    MOXXCdrExecutionContext c = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    uint32_t maximum = 0; // the size runs add to it
    MOXXCdrProgram *maxProgram = s.set->maxSerializedSizePrograms[1][0];
    ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSize(&maximum, empty, maxProgram, &c));
    ASSERT_LT(maximum, 4u);
    Block b(MOXXCdrRedoZoru_createSampleMutable(s.set));
    ASSERT_NE(b.bytes, nullptr);
    EXPECT_EQ(MOXXCdrFlatSample_getMutableSampleSize(b.bytes, 4), 4u);
}

TEST(XCdrFlatData, MutableSampleSizeReadsTheDHeaderInTheBlocksOrder) {
    Reports r;
    struct Case {
        Bytes block;
        uint32_t offset;
        uint32_t size; // 0: refused
    } cases[] = {
        {{0x00, 0x0A, 0, 0, 0x00, 0x00, 0x01, 0x02}, 4, 0x106},
        {{0x00, 0x0B, 0, 0, 0x02, 0x01, 0x00, 0x00}, 4, 0x106},
        {{0x00, 0x0B, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, 8, 0x14},
        {{0x00, 0x0B, 0, 0, 0xF7, 0xFB, 0xFF, 0x7F}, 4, 0x7FFFFBFB}, // the largest block's body
        {{0x00, 0x0B, 0, 0, 0xF8, 0xFB, 0xFF, 0x7F}, 4, 0},
        {{0x00, 0x0B, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 4, 0}, // would wrap
    };
    for (const Case &c : cases) {
        r.clear();
        EXPECT_EQ(MOXXCdrFlatSample_getMutableSampleSize(c.block.data(), c.offset), c.size);
        EXPECT_EQ(r.contains("!precondition: cannot deserialize DHeader"), c.size == 0);
    }
    EXPECT_EQ(MOXXCdrFlatSample_getMutableSampleSize(nullptr, 4), 0u);
}

// ---- reports of the builders ----

TEST(XCdrFlatData, BuilderReports) {
    Reports r;
    MOXXCdrRedoZoru_logCreationError("builder.c", 12, "member list");
    MOXXCdrRedoZoru_logBuilderOutOfResources("builder.c", 34);
    MOXXCdrRedoZoru_logPreconditionError("builder.c", 56, "offset past the body");
    // The error reports carry the builders' label; a precondition, fatal,
    // the log adaptor's own location.
    ASSERT_EQ(r.count(), 3u);
    const std::vector<std::string> lines = r.log.lines();
    EXPECT_NE(lines[0].find("mox::flat:failure creating member list"), std::string::npos);
    EXPECT_NE(lines[1].find("mox::flat:Builder reached end of buffer"), std::string::npos);
    EXPECT_NE(lines[2].find("InfrastructurePSM:68:"), std::string::npos);
    EXPECT_NE(lines[2].find("!precondition: offset past the body"), std::string::npos);
}

} // namespace
