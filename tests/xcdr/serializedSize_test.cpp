// Serialized sizes over hand-built size programs: alignment by version,
// strings and sequences to their bounds, member headers and sentinels,
// unions, nested types through the array size iterator, saturation and the
// reported failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"

namespace {

constexpr uint32_t kSat = MOX_XCDR_SIZE_SATURATED;

// A size program over instructions the test owns.
struct Prog {
    Prog(std::initializer_list<MOXXCdrInstruction> list, bool xcdr2, uint32_t extensibility = 0)
        : ins(list) {
        p.instructions = ins.data();
        p.instructionCount = static_cast<uint32_t>(ins.size());
        p.xcdr2 = xcdr2 ? 1 : 0;
        p.extensibility = extensibility;
        p.xtypesComplianceMask = 0x68C;
        p.externalPointerSize = 8;
        p.typeCode = &tc;
    }
    Prog(const Prog &) = delete;
    Prog &operator=(const Prog &) = delete;
    std::vector<MOXXCdrInstruction> ins;
    MOXCdrTypeCode tc{};
    MOXXCdrProgram p{};
};

MOXXCdrInstruction prim(uint32_t bytes, uint32_t alignment, uint32_t offset = 0) {
    MOXXCdrInstruction in{};
    in.opCode = MOXXCdrInterpreter_g_primitiveInstOpCode[MOX_XCDR_OP_SKIP];
    in.elementCount = bytes;
    in.primitiveSize = 1;
    in.origPrimitiveSize = static_cast<unsigned char>(alignment);
    in.u2.primitive.byteCount = bytes;
    in.u3.primitiveAlignment = alignment;
    in.mustAlign = 1;
    in.memberOffsets[0] = offset;
    return in;
}

MOXXCdrInstruction header(unsigned char useExtendedPid = 2, unsigned char lengthCode = 2) {
    MOXXCdrInstruction in{};
    in.opCode = MOX_XCDR_CATEGORY_MEMBER_HEADER + MOX_XCDR_OP_SKIP;
    in.u1.header.useExtendedPid = useExtendedPid;
    in.u1.header.lengthCode = lengthCode;
    return in;
}

MOXXCdrInstruction sentinel() {
    MOXXCdrInstruction in{};
    in.opCode = MOX_XCDR_CATEGORY_SENTINEL_HEADER + MOX_XCDR_OP_SKIP;
    return in;
}

MOXXCdrInstruction complexOf(MOXXCdrProgram *program, MOXCdrTypeCode *tc, uint32_t count) {
    MOXXCdrInstruction in{};
    in.opCode = MOXXCdrInterpreter_g_complexInstOpCode[MOX_XCDR_OP_SKIP];
    in.memberTc = tc;
    in.u2.program = program;
    in.elementCount = count;
    return in;
}

MOXXCdrExecutionContext context() {
    MOXXCdrExecutionContext c = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    return c;
}

enum Which { Exact, Max, Min };

// Runs one executor from a zero accumulator; -1 when it fails.
int64_t sizeOf(Which which, const MOXXCdrProgram &p, const void *sample = nullptr,
               MOXXCdrExecutionContext *ctx = nullptr, uint32_t start = 0) {
    MOXXCdrExecutionContext local = context();
    MOXXCdrExecutionContext *c = ctx != nullptr ? ctx : &local;
    uint32_t size = start;
    int ok = 0;
    switch (which) {
    case Exact:
        ok = MOXXCdrInterpreter_getSerSampleSize(&size, sample, p.typeCode, &p, c);
        break;
    case Max:
        ok = MOXXCdrInterpreter_getSerSampleMaxSize(&size, p.typeCode, &p, c);
        break;
    case Min:
        ok = MOXXCdrInterpreter_getSerSampleMinSize(&size, p.typeCode, &p, c);
        break;
    }
    EXPECT_EQ(c->sizeStream, nullptr);
    return ok ? int64_t{size} : -1;
}

TEST(XCdrSerializedSize, OctetThenDoubleAlignsByVersion) {
    const char sample[16] = {};
    Prog v1({prim(1, 1), prim(8, 8, 8)}, false);
    Prog v2({prim(1, 1), prim(8, 4, 8)}, true);
    for (Which w : {Exact, Max, Min}) {
        EXPECT_EQ(sizeOf(w, v1.p, sample), 16) << w;
        EXPECT_EQ(sizeOf(w, v2.p, sample), 12) << w;
    }
}

TEST(XCdrSerializedSize, AccumulatorAddsAndSaturates) {
    const char sample[16] = {};
    Prog v1({prim(1, 1), prim(8, 8, 8)}, false);
    MOXXCdrExecutionContext c = context();
    EXPECT_EQ(sizeOf(Exact, v1.p, sample, &c, 3), 19); // never taken as an alignment
    EXPECT_EQ(c.sizeSaturated, 0u);
    for (Which w : {Exact, Max, Min}) {
        c = context();
        EXPECT_EQ(sizeOf(w, v1.p, sample, &c, 0x7FFFFBF0), kSat) << w;
        EXPECT_EQ(c.sizeSaturated, 1u) << w;
    }
}

TEST(XCdrSerializedSize, UnboundedAndCachedPrograms) {
    Prog p({prim(4, 4)}, true);
    p.p.isUnbounded = 1;
    MOXXCdrExecutionContext c = context();
    EXPECT_EQ(sizeOf(Max, p.p, nullptr, &c), kSat);
    EXPECT_EQ(c.sizeSaturated, 1u);
    // A saturated size takes nothing more: the accumulator is not added to it.
    c = context();
    EXPECT_EQ(sizeOf(Max, p.p, nullptr, &c, 100), kSat);

    Prog cached({}, true);
    cached.p.instructions = nullptr;
    cached.p.cachedSize = 123;
    EXPECT_EQ(sizeOf(Max, cached.p, nullptr, nullptr, 10), 133);
    EXPECT_EQ(sizeOf(Min, cached.p, nullptr, nullptr, 10), 133);
    EXPECT_EQ(sizeOf(Exact, cached.p, "", nullptr, 10), 10);
}

TEST(XCdrSerializedSize, StringBoundsOfMaximumAndMinimum) {
    struct Case {
        unsigned char op;
        unsigned char charSize;
        uint32_t charAlignment;
        bool xcdr2;
        int64_t max;
        int64_t min;
    } cases[] = {
        {34, 1, 1, false, 4 + 11, 5},     // string<10>
        {34, 1, 1, true, 4 + 11, 5},      // string<10>, XCDR2
        {18, 2, 2, true, 4 + 20, 4},      // wstring<10>, XCDR2
        {18, 4, 4, false, 4 + 44, 4 + 4}, // wstring<10>, XCDR1
    };
    for (const Case &k : cases) {
        MOXXCdrInstruction in{};
        in.opCode = k.op;
        in.elementCount = 1;
        in.u1.charMaxCount = 11;
        in.u2.charSize = k.charSize;
        in.charAlignment = k.charAlignment;
        Prog p({in}, k.xcdr2);
        EXPECT_EQ(sizeOf(Max, p.p), k.max) << int(k.op) << k.xcdr2;
        EXPECT_EQ(sizeOf(Min, p.p), k.min) << int(k.op) << k.xcdr2;
        // Three strings after an octet: each one aligned to 4 again.
        in.elementCount = 3;
        Prog three({prim(1, 1), in}, k.xcdr2);
        const int64_t each = (k.max + 3) / 4 * 4;
        EXPECT_EQ(sizeOf(Max, three.p), 4 + 2 * each + k.max) << int(k.op) << k.xcdr2;
    }
}

struct StringSample {
    const char *s;
    const MOXXCdrWchar *w;
};

TEST(XCdrSerializedSize, ExactStringsMeasuredAsSerializationWritesThem) {
    MOXCdrTypeCode stringTc{};
    stringTc.kind = MOX_CDR_TK_STRING;
    stringTc.length = 10;
    MOXCdrTypeCode wstringTc{};
    wstringTc.kind = MOX_CDR_TK_WSTRING;
    wstringTc.length = 10;
    MOXXCdrInstruction s{};
    s.opCode = 34;
    s.elementCount = 1;
    s.memberTc = &stringTc;
    s.u1.charMaxCount = 11;
    s.u2.charSize = 1;
    s.charAlignment = 1;
    MOXXCdrInstruction w = s;
    w.opCode = 18;
    w.memberTc = &wstringTc;
    w.memberOffsets[0] = 8;
    const MOXXCdrWchar empty[] = {0};
    const MOXXCdrWchar ab[] = {'a', 'b', 0};
    struct Case {
        const char *s;
        const MOXXCdrWchar *w;
        bool xcdr2;
        int64_t size;
    } cases[] = {
        {nullptr, nullptr, true, 4 + 4},           // NULL strings
        {"", empty, true, 5 + 3 + 4},              // empty: terminator only; wide: nothing
        {"", empty, false, 5 + 3 + 4 + 4},         // XCDR1 wide terminator is 4 bytes
        {"ab", ab, true, 7 + 1 + 4 + 4},           // XCDR2 wide: 2 bytes a character
        {"ab", ab, false, 7 + 1 + 4 + 12},         // XCDR1 wide: 4 bytes a character and terminator
        {"0123456789", nullptr, true, 15 + 1 + 4}, // exactly the bound
    };
    for (const Case &k : cases) {
        s.u2.charSize = 1;
        w.u2.charSize = k.xcdr2 ? 2 : 4;
        w.charAlignment = k.xcdr2 ? 2 : 4;
        Prog p({s, w}, k.xcdr2);
        const StringSample sample{k.s, k.w};
        EXPECT_EQ(sizeOf(Exact, p.p, &sample), k.size) << (k.s ? k.s : "NULL") << k.xcdr2;
    }
    Prog p({s}, true);
    const StringSample tooLong{"0123456789A", nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sizeOf(Exact, p.p, &tooLong), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Skipped string length (at least 11) is larger than maximum 10"),
              std::string::npos)
        << out;
}

struct SeqSample {
    MOXXCdrLongSeq seq;
};

TEST(XCdrSerializedSize, SequenceOfLongsBoundedTo100) {
    MOXCdrTypeCode seqTc{};
    seqTc.kind = MOX_CDR_TK_SEQUENCE;
    seqTc.length = 100;
    seqTc.sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
    MOXXCdrInstruction in{};
    in.opCode = MOXXCdrInterpreter_g_primitiveSeqInstOpCode[MOX_XCDR_OP_SKIP];
    in.elementCount = 1;
    in.memberTc = &seqTc;
    in.useSampleAccessor = 1;
    in.primitiveSize = 4;
    in.origPrimitiveSize = 4;
    in.u2.primitive.byteCount = 4;
    in.u3.primitiveAlignment = 4;
    Prog p({in}, true);
    EXPECT_EQ(sizeOf(Max, p.p), 404);
    EXPECT_EQ(sizeOf(Min, p.p), 4);

    SeqSample sample{};
    ASSERT_TRUE(MOXXCdrLongSeq_initialize(&sample.seq));
    ASSERT_TRUE(MOXXCdrLongSeq_ensure_length(&sample.seq, 7, 101));
    EXPECT_EQ(sizeOf(Exact, p.p, &sample), 4 + 28);
    ASSERT_TRUE(MOXXCdrLongSeq_set_length(&sample.seq, 101));
    testing::internal::CaptureStdout();
    EXPECT_EQ(sizeOf(Exact, p.p, &sample), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Skipped sequence length 101 is larger than maximum 100"), std::string::npos)
        << out;
    MOXXCdrLongSeq_finalize(&sample.seq);
}

int g_maxCalls = 0;
uint32_t sixBytes(void *, int *, int, uint16_t, uint32_t) {
    ++g_maxCalls;
    return 6;
}

TEST(XCdrSerializedSize, MillionNestedElementsCountWholeCycles) {
    // struct { long long; octet; }: 9 bytes, then 16 a repetition once aligned.
    Prog nested({prim(8, 8), prim(1, 1, 8)}, false);
    MOXXCdrSampleAccessInfo sai{};
    sai.typeSize[0] = 16;
    nested.tc.sampleAccessInfo = &sai;
    Prog array({complexOf(&nested.p, &nested.tc, 1000000)}, false);
    EXPECT_EQ(sizeOf(Max, array.p), 999999LL * 16 + 9);
    EXPECT_EQ(sizeOf(Min, array.p), 999999LL * 16 + 9);
    std::vector<unsigned char> sample(16000000);
    EXPECT_EQ(sizeOf(Exact, array.p, sample.data()), 999999LL * 16 + 9);

    // A member type's own function is called a handful of times, not a million.
    MOXXCdrTypePluginInfo plugin{};
    plugin.getSerializedSampleMaxSize =
        reinterpret_cast<MOXXCdrTypePluginFunction>(reinterpret_cast<void (*)()>(&sixBytes));
    MOXXCdrInstruction in = complexOf(nullptr, &nested.tc, 1000000);
    in.u1.typePluginInfo = &plugin;
    Prog viaPlugin({in}, false);
    g_maxCalls = 0;
    EXPECT_EQ(sizeOf(Max, viaPlugin.p), 6000000);
    EXPECT_LE(g_maxCalls, 8);
}

int g_exactCalls = 0;
uint32_t gibibyte(void *, int, uint16_t, uint32_t, const void *) {
    ++g_exactCalls;
    return 1u << 30;
}

TEST(XCdrSerializedSize, HugeSizesSaturate) {
    // The exact size gives up once 2 GiB are counted; the maximum saturates
    // when even the virtual stream (4 GiB) cannot hold it.
    MOXXCdrSampleAccessInfo sai{};
    sai.typeSize[0] = 1;
    MOXCdrTypeCode element{};
    element.sampleAccessInfo = &sai;
    MOXXCdrTypePluginInfo plugin{};
    plugin.getSerializedSampleSize =
        reinterpret_cast<MOXXCdrTypePluginFunction>(reinterpret_cast<void (*)()>(&gibibyte));
    MOXXCdrInstruction in = complexOf(nullptr, &element, 5);
    in.u1.typePluginInfo = &plugin;
    Prog exact({in}, true);
    const char sample[8] = {};
    MOXXCdrExecutionContext c = context();
    g_exactCalls = 0;
    EXPECT_EQ(sizeOf(Exact, exact.p, sample, &c), kSat);
    EXPECT_EQ(c.sizeSaturated, 1u);
    EXPECT_EQ(g_exactCalls, 2);

    MOXXCdrInstruction bytes = prim(0x7FFFFFF0, 1);
    bytes.elementCount = 0x7FFFFFF0;
    Prog nested({bytes}, false);
    Prog array({complexOf(&nested.p, &nested.tc, 4)}, false);
    c = context();
    EXPECT_EQ(sizeOf(Max, array.p, nullptr, &c), kSat);
    EXPECT_EQ(c.sizeSaturated, 1u);
    // The minimum cannot saturate on room: it fails.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sizeOf(Min, array.p), -1);
    testing::internal::GetCapturedStdout();
}

TEST(XCdrSerializedSize, MutableXcdr1HeadersAndSentinel) {
    Prog p({header(), prim(4, 4, 0), header(), prim(4, 4, 4), sentinel()}, false,
           MOX_CDR_MUTABLE_EXTENSIBILITY);
    const int32_t sample[2] = {1, 2};
    EXPECT_EQ(sizeOf(Max, p.p), 12 + 4 + 12 + 4 + 12);
    EXPECT_EQ(sizeOf(Min, p.p), 20);
    EXPECT_EQ(sizeOf(Exact, p.p, sample), 20);
    MOXXCdrExecutionContext c = context();
    c.useExtendedPid = 1;
    EXPECT_EQ(sizeOf(Exact, p.p, sample, &c), 12 + 4 + 12 + 4 + 4);
    // A base slot leaves the sentinel to its outer type unless the program keeps it.
    c = context();
    c.inBaseSlot = 1;
    EXPECT_EQ(sizeOf(Exact, p.p, sample, &c), 16);
    p.p.keepBaseSentinel = 1;
    c.inBaseSlot = 1;
    EXPECT_EQ(sizeOf(Exact, p.p, sample, &c), 20);
}

struct OptionalSample {
    int32_t a;
    int32_t *b;
};

TEST(XCdrSerializedSize, OptionalMemberOfFinalStruct) {
    MOXXCdrInstruction b = prim(4, 4, 8);
    b.memberKind = MOX_XCDR_MEMBER_KIND_OPTIONAL;
    int32_t value = 7;
    const OptionalSample absent{1, nullptr};
    const OptionalSample present{1, &value};
    Prog v2({prim(4, 4, 0), header(), b}, true);
    EXPECT_EQ(sizeOf(Exact, v2.p, &absent), 5);
    EXPECT_EQ(sizeOf(Exact, v2.p, &present), 12);
    EXPECT_EQ(sizeOf(Max, v2.p), 12);
    EXPECT_EQ(sizeOf(Min, v2.p), 5);
    Prog v1({prim(4, 4, 0), header(0), b}, false);
    EXPECT_EQ(sizeOf(Exact, v1.p, &absent), 8);
    EXPECT_EQ(sizeOf(Exact, v1.p, &present), 12);
    EXPECT_EQ(sizeOf(Max, v1.p), 4 + 12 + 4);
    EXPECT_EQ(sizeOf(Min, v1.p), 8);
    // An absent optional member of a mutable type counts nothing.
    Prog mut({header(), prim(4, 4, 0), header(), b, sentinel()}, false,
             MOX_CDR_MUTABLE_EXTENSIBILITY);
    EXPECT_EQ(sizeOf(Exact, mut.p, &absent), 8 + 4);
    EXPECT_EQ(sizeOf(Exact, mut.p, &present), 16 + 4);
}

struct UnionSample {
    int32_t d;
    unsigned char value[100];
};

// union switch (long) { case 1: long a; case 2: octet b[100]; }
struct UnionProg {
    explicit UnionProg(bool mutableXcdr1)
        : prog(mutableXcdr1 ? Prog({header(0), prim(4, 4), header(0), prim(4, 4, 4), header(),
                                    prim(100, 1, 4), sentinel()},
                                   false, MOX_CDR_MUTABLE_EXTENSIBILITY)
                            : Prog({prim(4, 4), prim(4, 4, 4), prim(100, 1, 4)}, true)) {
        entries[0] = {1, mutableXcdr1 ? 3u : 1u};
        entries[1] = {2, mutableXcdr1 ? 5u : 2u};
        index.program = &prog.p;
        index.count = 2;
        index.entries = entries;
        index.defaultIndex = 0xFFFFFFFFu;
        prog.p.labelIndex = &index;
        prog.p.discriminatorKind = MOX_CDR_TK_LONG;
        prog.p.discriminatorIndex = mutableXcdr1 ? 1 : 0;
        prog.tc.kind = MOX_CDR_TK_UNION;
        prog.tc.memberCount = 2;
        prog.tc.defaultIndex = 0;
    }
    Prog prog;
    MOXXCdrInstructionIndexEntry entries[2];
    MOXXCdrInstructionIndex index{};
};

TEST(XCdrSerializedSize, UnionMembersByDiscriminatorLargestAndSmallest) {
    UnionProg final2(false);
    EXPECT_EQ(sizeOf(Max, final2.prog.p), 104);
    EXPECT_EQ(sizeOf(Min, final2.prog.p), 8);
    UnionProg mutable1(true);
    EXPECT_EQ(sizeOf(Max, mutable1.prog.p), 16 + 112 + 12);
    EXPECT_EQ(sizeOf(Min, mutable1.prog.p), 8 + 8 + 4);
    struct Case {
        int32_t d;
        int64_t final2;
        int64_t mutable1;
    } cases[] = {{1, 8, 8 + 8 + 4}, {2, 104, 8 + 104 + 4}, {3, 4, 8 + 4}};
    for (const Case &k : cases) {
        const UnionSample sample{k.d, {}};
        EXPECT_EQ(sizeOf(Exact, final2.prog.p, &sample), k.final2) << k.d;
        EXPECT_EQ(sizeOf(Exact, mutable1.prog.p, &sample), k.mutable1) << k.d;
    }
    // Without a default member a discriminator may select nothing: the minimum
    // is the discriminator alone.
    final2.prog.tc.defaultIndex = -1;
    mutable1.prog.tc.defaultIndex = -1;
    EXPECT_EQ(sizeOf(Min, final2.prog.p), 4);
    EXPECT_EQ(sizeOf(Min, mutable1.prog.p), 8 + 4);
    EXPECT_EQ(sizeOf(Max, mutable1.prog.p), 16 + 112 + 12);
    // Without compliance bit 0x80 a mutable XCDR1 union that selects nothing has no sentinel.
    mutable1.prog.p.xtypesComplianceMask = 0x60C;
    const UnionSample none{3, {}};
    EXPECT_EQ(sizeOf(Exact, mutable1.prog.p, &none), 8);
    EXPECT_EQ(sizeOf(Min, mutable1.prog.p), 8);
}

TEST(XCdrSerializedSize, TypesContainingThemselvesSaturate) {
    // struct A { A a; } and struct B { C c; }, struct C { B b; }
    Prog a({prim(4, 4)}, true);
    a.ins.push_back(complexOf(&a.p, &a.tc, 1));
    a.p.instructions = a.ins.data();
    a.p.instructionCount = 2;
    Prog b({prim(4, 4)}, true);
    Prog c({prim(4, 4)}, true);
    b.ins.push_back(complexOf(&c.p, &c.tc, 1));
    c.ins.push_back(complexOf(&b.p, &b.tc, 1));
    for (Prog *q : {&b, &c}) {
        q->p.instructions = q->ins.data();
        q->p.instructionCount = 2;
    }
    for (const Prog *q : {&a, &b}) {
        MOXXCdrExecutionContext ctx = context();
        EXPECT_EQ(sizeOf(Min, q->p, nullptr, &ctx), kSat);
        EXPECT_EQ(ctx.sizeSaturated, 1u);
        EXPECT_EQ(sizeOf(Max, q->p), kSat);
    }
}

TEST(XCdrSerializedSize, ExactSizeFailures) {
    // A nested member reached through a NULL optional pointer, and a program the
    // size executors cannot run.
    Prog nested({prim(4, 4)}, true);
    MOXXCdrInstruction in = complexOf(&nested.p, &nested.tc, 1);
    in.memberKind = MOX_XCDR_MEMBER_KIND_OPTIONAL;
    Prog outer({in}, true);
    const void *nullSlot[1] = {nullptr};
    testing::internal::CaptureStdout();
    MOXXCdrExecutionContext c = context();
    EXPECT_EQ(sizeOf(Exact, outer.p, nullSlot, &c), -1);
    EXPECT_EQ(c.endOfData, 0);
    MOXXCdrInstruction ser = prim(4, 4);
    ser.opCode = MOXXCdrInterpreter_g_primitiveInstOpCode[MOX_XCDR_OP_SER];
    Prog wrong({ser}, true);
    for (Which w : {Exact, Max, Min}) {
        EXPECT_EQ(sizeOf(w, wrong.p, nullSlot), -1) << w;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("skip error"), std::string::npos) << out;
}

} // namespace

// ---- every sample of the shared corpus, through generated programs ----

#include "sampleCorpus.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_stream.h"

namespace {

struct Variant {
    bool xcdr2;
    bool little;
    bool key = false;
    // XCDR1: member headers left to the run take the extended form.
    bool extended = false;
};

MOXXCdrProgramGenProperty genProperty(const Variant &v) {
    return sampleCorpus::programProperty(v.little, v.xcdr2, v.key);
}

// The four programs of one encoding variant of a type.
struct Programs {
    Programs(MOXCdrTypeCode *tc, const Variant &v) {
        const MOXXCdrProgramGenProperty p = genProperty(v);
        ser = MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, 1, &p);
        exact = MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, 8, &p);
        max = MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, 16, &p);
        min = MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, 32, &p);
    }
    ~Programs() {
        for (MOXXCdrProgram *q : {ser, exact, max, min}) {
            if (q != nullptr) {
                MOXXCdrInterpreter_deleteProgram(q);
            }
        }
    }
    Programs(const Programs &) = delete;
    Programs &operator=(const Programs &) = delete;
    bool ok() const { return ser && exact && max && min; }
    MOXXCdrProgram *ser = nullptr;
    MOXXCdrProgram *exact = nullptr;
    MOXXCdrProgram *max = nullptr;
    MOXXCdrProgram *min = nullptr;
};

// The body bytes serialization writes, -1 when it fails.
int64_t serializedBytes(const sampleCorpus::Type &t, const Programs &progs, const Variant &v,
                        const void *sample, std::vector<char> &buffer) {
    MOXCdrStream s{};
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
    s.endian = v.little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s.needByteSwap = v.little ? 0 : 1;
    s.encapsulationKind = sampleCorpus::encapsulationId(t, v.xcdr2, v.little);
    MOXXCdrExecutionContext c = context();
    c.useExtendedPid = v.extended ? 1 : 0;
    c.keyMode = v.key ? 1 : 0;
    const int ok =
        progs.ser->isFast && !s.needByteSwap
            ? MOXXCdrInterpreter_fastSerializeSample(&s, sample, t.typeCode, progs.ser, &c)
            : MOXXCdrInterpreter_fullSerializeSample(&s, sample, t.typeCode, progs.ser, &c);
    return ok ? s.currentPosition - s.buffer : -1;
}

TEST(XCdrSerializedSizeCorpus, ExactSizeIsWhatSerializationWritesWithinMinAndMax) {
    std::vector<char> buffer(1 << 16);
    for (const sampleCorpus::Type &t : sampleCorpus::all()) {
        const bool keyed = (t.flags & sampleCorpus::kKeyed) != 0;
        for (const Variant v : {Variant{false, true}, Variant{false, false}, Variant{true, true},
                                Variant{true, false}, Variant{false, true, false, true},
                                Variant{false, true, true}, Variant{true, false, true}}) {
            if (!sampleCorpus::allows(t, v.xcdr2) || (v.key && !keyed)) {
                continue;
            }
            SCOPED_TRACE(std::string(t.name) + (v.xcdr2 ? " XCDR2" : " XCDR1") +
                         (v.little ? " LE" : " BE") + (v.key ? " key" : "") +
                         (v.extended ? " extended" : ""));
            Programs progs(t.typeCode, v);
            ASSERT_TRUE(progs.ok());
            MOXXCdrExecutionContext c = context();
            const int64_t max = sizeOf(Max, *progs.max, nullptr, &c);
            const bool unbounded = c.sizeSaturated != 0;
            EXPECT_EQ(unbounded, progs.max->isUnbounded != 0);
            const int64_t min = sizeOf(Min, *progs.min);
            ASSERT_GE(min, 0);
            for (int variant = 0; variant < sampleCorpus::kVariantCount; ++variant) {
                SCOPED_TRACE(variant);
                void *sample = sampleCorpus::newSample(t);
                t.fill(sample, variant);
                const int64_t written = serializedBytes(t, progs, v, sample, buffer);
                ASSERT_GT(written, 0);
                MOXXCdrExecutionContext exact = context();
                exact.useExtendedPid = v.extended ? 1 : 0;
                exact.keyMode = v.key ? 1 : 0;
                EXPECT_EQ(sizeOf(Exact, *progs.exact, sample, &exact), written);
                EXPECT_LE(min, written);
                if (!unbounded) {
                    EXPECT_GE(max, written);
                }
                sampleCorpus::deleteSample(t, sample);
            }
        }
    }
}

} // namespace
