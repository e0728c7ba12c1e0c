// Serialize executors over programs built by hand: primitive copies and byte
// order, room failures (never reported), bounds of strings and sequences,
// wide strings, enumerators, optional members, member headers, unions,
// nested types and the chain of reports of one bad value.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

using cdrtest::Bytes;
using cdrtest::LogCapture;
using Ins = MOXXCdrInstruction;

// Casts const away because the instruction fields take a non-const type code. The result still
// points at the library's shared constant, so nothing may be written through it.
MOXCdrTypeCode *builtin(const MOXCdrTypeCode &tc) {
    return const_cast<MOXCdrTypeCode *>(&tc);
}

// Starts from a value-initialized instruction, so a field that a test leaves alone, such as
// member, memberKind or checkRange, is null or zero. The builders below rely on this and set only
// what differs.
Ins op(unsigned char code) {
    Ins in{};
    in.opCode = code;
    return in;
}

// Builds the header instruction that goes directly before the member it describes. lengthCode
// matters to XCDR2 headers, extended to XCDR1 ones: in the parameter list test 1 gives the
// extended form, while 2 gives the short form unless the context asks for the extended one.
Ins memberHeader(unsigned char lengthCode = MOX_XCDR_LC_4, unsigned char extended = 0) {
    Ins in = op(40);
    in.u1.header.lengthCode = lengthCode;
    in.u1.header.useExtendedPid = extended;
    return in;
}

// Fills each entry of the offset array with the same value, so the member is found at that offset
// whichever entry an executor reads.
void setOffset(Ins &in, uint32_t offset) {
    for (auto &o : in.memberOffsets) {
        o = offset;
    }
}

// A primitive member; folded into bytes when fold is set.
Ins primitive(uint32_t kind, uint32_t offset, bool xcdr2, uint32_t count = 1, bool fold = false) {
    Ins in = op(64);
    setOffset(in, offset);
    in.elementCount = count;
    in.u2.primitive.primitiveKind = kind;
    // Alignment and size depend on the encoding as well as on the kind. A double, for example, is
    // aligned to 8 in XCDR1 but to 4 in XCDR2, so the flag picks the table row.
    in.u3.primitiveAlignment =
        static_cast<uint32_t>(MOXXCdr_TCKind_g_primitiveCdrAlignments[xcdr2][kind]);
    in.primitiveSize = static_cast<unsigned char>(MOXXCdr_TCKind_g_primitiveCdrSizes[xcdr2][kind]);
    in.origPrimitiveSize = in.primitiveSize;
    // Computed before folding, while primitiveSize is still the real size of one value: three
    // longs give 3 * 4 = 12 bytes.
    in.u2.primitive.byteCount = count * in.primitiveSize;
    in.mustAlign = 1;
    // Folding turns the values into a run of single bytes: three longs become 12 elements of size
    // 1, with the alignment still that of a long. Bytes are never swapped, so a folded instruction
    // suits only a stream in the byte order of memory. origPrimitiveSize keeps the 4.
    if (fold) {
        in.elementCount = in.u2.primitive.byteCount;
        in.primitiveSize = 1;
    }
    return in;
}

// Owns the instructions that p points to. Nested instructions and label indexes store the address
// of p, so a Program has to stay in place and outlive the programs that refer to it; a copy would
// still point at the vector of its source.
struct Program {
    MOXXCdrProgram p{};
    std::vector<Ins> ins;
    Program(const MOXCdrTypeCode *tc, bool xcdr2, uint32_t extensibility = 0) {
        p.typeCode = const_cast<MOXCdrTypeCode *>(tc);
        p.xcdr2 = xcdr2 ? 1 : 0;
        p.extensibility = extensibility;
        p.xtypesComplianceMask = 0x68C;
        // One external slot is a plain 8-byte pointer unless a test installs its own slot layout.
        p.externalPointerSize = 8;
    }
    Program &add(const Ins &in) {
        ins.push_back(in);
        // push_back may move the vector's storage, so the pointer and the count are refreshed
        // after each addition. Later edits through ins[i] need no refresh, since they change the
        // same storage in place.
        p.instructions = ins.data();
        p.instructionCount = static_cast<uint32_t>(ins.size());
        return *this;
    }
};

// Expected outputs are compared whole, padding included, so the stream is told to zero the bytes
// it skips when aligning.
struct Out : cdrtest::Stream {
    explicit Out(size_t length = 256, bool bigEndian = false) : Stream(length, bigEndian) {
        s.zeroOnAlign = 1;
    }
};

// A context from here has error reports switched on, which the log checks depend on. One context
// can serve several calls in a row.
MOXXCdrExecutionContext context() {
    MOXXCdrExecutionContext c = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    return c;
}

// Returns 1 on success and 0 on failure. After a failure ctx.endOfData tells the reason: 1 stands
// for a lack of room, 0 for a bad value or an instruction that cannot be run.
int full(Out &out, const void *sample, Program &prog, MOXXCdrExecutionContext &ctx) {
    return MOXXCdrInterpreter_fullSerializeSample(&out.s, sample, prog.p.typeCode, &prog.p, &ctx);
}
// Takes the same arguments as full, so a test can run one program through both executors and
// expect the same bytes and the same reports.
int fast(Out &out, const void *sample, Program &prog, MOXXCdrExecutionContext &ctx) {
    return MOXXCdrInterpreter_fastSerializeSample(&out.s, sample, prog.p.typeCode, &prog.p, &ctx);
}

struct Three {
    int32_t a, b, c;
};

TEST(XCdrSerializeProgram, EmptyProgramWritesNothing) {
    tctest::Corpus k;
    Program prog(k.make(MOX_CDR_TK_STRUCT, "Empty"), true);
    Out out;
    MOXXCdrExecutionContext ctx = context();
    // Cleared first, so that the 1 checked at the end must have been set by an executor. The NULL
    // sample is harmless because no instruction reads it.
    ctx.endOfData = 0;
    EXPECT_EQ(fast(out, nullptr, prog, ctx), 1);
    EXPECT_EQ(full(out, nullptr, prog, ctx), 1);
    EXPECT_EQ(out.offset(), 0);
    EXPECT_EQ(ctx.endOfData, 1);
}

TEST(XCdrSerializeProgram, PrimitivesInBothByteOrders) {
    tctest::Corpus k;
    // The four different bytes of 0x01020304 show any wrong order, and -2 shows the sign bytes: FE
    // FF FF FF in little-endian, FF FF FF FE in big-endian.
    const Three sample{0x01020304, -2, 7};
    // Little-endian: one copy of 12 bytes; big-endian: three swapped longs.
    Program folded(k.make(MOX_CDR_TK_STRUCT, "Three"), false);
    folded.add(primitive(MOX_CDR_TK_LONG, 0, false, 3, true));
    Program swapped(folded.p.typeCode, false);
    swapped.add(primitive(MOX_CDR_TK_LONG, 0, false))
        .add(primitive(MOX_CDR_TK_LONG, 4, false))
        .add(primitive(MOX_CDR_TK_LONG, 8, false));
    // Only the first long has to align. After it the stream stands at 4 and then at 8, which
    // already suit a long.
    swapped.ins[1].mustAlign = swapped.ins[2].mustAlign = 0;
    swapped.p.instructions = swapped.ins.data();
    const Bytes le = {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0};
    const Bytes be = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 7};
    for (bool useFast : {true, false}) {
        MOXXCdrExecutionContext ctx = context();
        Out little;
        ASSERT_EQ(useFast ? fast(little, &sample, folded, ctx) : full(little, &sample, folded, ctx),
                  1);
        EXPECT_EQ(little.written(), le);
        Out big(64, true);
        ASSERT_EQ(useFast ? fast(big, &sample, swapped, ctx) : full(big, &sample, swapped, ctx), 1);
        EXPECT_EQ(big.written(), be);
    }
}

TEST(XCdrSerializeProgram, WidePrimitivesAndAlignment) {
    struct S {
        uint8_t o;
        double d;
        uint16_t wc;
        long double ld;
    } sample{};
    sample.o = 9;
    sample.d = 1.5;
    sample.wc = 0x4142;
    // The long double is treated as 16 opaque bytes with marks at both ends, so the test does not
    // depend on its floating-point format. In the big-endian stream the marks must change places:
    // 0x22 first, 0x11 last.
    std::memset(&sample.ld, 0, sizeof sample.ld);
    reinterpret_cast<unsigned char *>(&sample.ld)[0] = 0x11;
    reinterpret_cast<unsigned char *>(&sample.ld)[15] = 0x22;
    tctest::Corpus k;
    for (bool xcdr2 : {false, true}) {
        Program prog(k.make(MOX_CDR_TK_STRUCT, "S"), xcdr2);
        prog.add(primitive(MOX_CDR_TK_OCTET, offsetof(S, o), xcdr2))
            .add(primitive(MOX_CDR_TK_DOUBLE, offsetof(S, d), xcdr2))
            .add(primitive(MOX_CDR_TK_WCHAR, offsetof(S, wc), xcdr2))
            .add(primitive(MOX_CDR_TK_LONGDOUBLE, offsetof(S, ld), xcdr2));
        Out out(128, true);
        MOXXCdrExecutionContext ctx = context();
        ASSERT_EQ(full(out, &sample, prog, ctx), 1);
        Bytes expected = {9};
        // The octet takes one byte, then the double aligns to 4 in XCDR2 and to 8 in XCDR1.
        expected.resize(xcdr2 ? 4 : 8, 0);
        for (unsigned char b : {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}) {
            expected.push_back(b);
        }
        // XCDR1: a wchar is 32 bits with its upper half zero; XCDR2: 16 bits.
        if (!xcdr2) {
            expected.insert(expected.end(), {0, 0, 0x41, 0x42});
        } else {
            expected.insert(expected.end(), {0x41, 0x42});
        }
        // Rounds up to the alignment of the long double. XCDR1 stands at 8 + 8 + 4 = 20 and moves
        // to 24; XCDR2 stands at 4 + 8 + 2 = 14 and moves to 16.
        expected.resize((expected.size() + (xcdr2 ? 3 : 7)) / (xcdr2 ? 4 : 8) * (xcdr2 ? 4 : 8), 0);
        Bytes ld(16, 0);
        ld[0] = 0x22;
        ld[15] = 0x11;
        expected.insert(expected.end(), ld.begin(), ld.end());
        EXPECT_EQ(out.written(), expected) << "xcdr2 " << xcdr2;
    }
}

// The same sample into a stream one byte too short and into one that fits.
TEST(XCdrSerializeProgram, LackOfRoomIsNeverReported) {
    tctest::Corpus k;
    struct S {
        int32_t a;
        char *text;
        MOXXCdrLongSeq seq;
    } sample{};
    sample.a = 5;
    char hello[] = "hello";
    sample.text = hello;
    int32_t values[2] = {1, 2};
    sample.seq.contiguousBuffer = values;
    sample.seq.length = 2;
    sample.seq.maximum = 2;
    MOXCdrTypeCode *seqTc = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_long, 10);
    // The sample access info tells the executor how to find the buffer and the length inside the
    // sequence object; the instruction asks for it through useSampleAccessor.
    seqTc->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
    Ins str = op(32);
    setOffset(str, offsetof(S, text));
    str.memberTc = k.string(20);
    str.elementCount = 1;
    // Counts the terminator, so a bound of 20 characters becomes 21.
    str.u1.charMaxCount = 21;
    str.charAlignment = 1;
    str.u2.charSize = 1;
    Ins seq = primitive(MOX_CDR_TK_LONG, offsetof(S, seq), true);
    seq.opCode = 192;
    seq.memberTc = seqTc;
    seq.elementTc = builtin(MOXCdr_g_tc_long);
    seq.useSampleAccessor = 1;
    // Element size 1 selects the copy of the whole buffer as bytes, which is right here because
    // the stream is little-endian. The number of elements comes from the sequence, not from the
    // instruction.
    seq.primitiveSize = 1;
    Program prog(k.make(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "S"), true, 2);
    // The DHEADER comes first and each member header stands directly before its member. With the
    // NEXTINT codes the length word that the string or the sequence writes anyway also serves as
    // the member's length, so no extra word appears in the output.
    prog.add(op(24))
        .add(memberHeader(MOX_XCDR_LC_4))
        .add(primitive(MOX_CDR_TK_LONG, 0, true))
        .add(memberHeader(MOX_XCDR_LC_NEXTINT_1))
        .add(str)
        .add(memberHeader(MOX_XCDR_LC_NEXTINT_4))
        .add(seq);
    Out big;
    MOXXCdrExecutionContext ctx = context();
    ASSERT_EQ(full(big, &sample, prog, ctx), 1);
    const int32_t size = big.offset();
    // The DHEADER, then a header with the long, the string's header, 4 + 6 bytes for "hello" with
    // its terminator, 2 bytes of padding, the sequence's header, and 4 + 2 * 4 bytes of sequence:
    // 44 in all.
    EXPECT_EQ(size, 4 + 8 + 4 + 10 + 2 + 4 + 12);
    LogCapture log;
    // Tries each capacity from 43 down to 0, so the room runs out once at every point: inside
    // headers, lengths, padding and values. Each time the call must fail with endOfData set, and
    // the log must still be empty after the last one.
    for (int32_t cut = 1; cut <= size; ++cut) {
        Out small(static_cast<size_t>(size - cut));
        EXPECT_EQ(full(small, &sample, prog, ctx), 0) << cut;
        EXPECT_EQ(ctx.endOfData, 1) << cut;
    }
    EXPECT_EQ(log.size(), 0u);
}

TEST(XCdrSerializeProgram, SequenceAtItsBoundAndPastIt) {
    tctest::Corpus k;
    MOXXCdrShortSeq seq{};
    int16_t values[5] = {1, 2, 3, 4, 5};
    seq.contiguousBuffer = values;
    // The sequence object itself can hold 5 elements; the bound that counts is the 4 in its type
    // code. This lets a length of 5 be a valid object and still an error to serialize.
    seq.maximum = 5;
    MOXCdrTypeCode *seqTc = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_short, 4);
    seqTc->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
    MOXCdrTypeCodeMember member = k.member("shorts", seqTc);
    // The element size stays 2, so the values are written one by one and the same program serves
    // both byte orders.
    Ins in = primitive(MOX_CDR_TK_SHORT, 0, true);
    in.opCode = 192;
    in.memberTc = seqTc;
    // The report takes its member name from here and its type name from the program's type code,
    // which gives "Holder:shorts".
    in.member = &member;
    in.useSampleAccessor = 1;
    Program prog(k.make(MOX_CDR_TK_STRUCT, "Holder"), true);
    prog.add(in);
    prog.p.isFast = 1;
    for (bool useFast : {true, false}) {
        for (bool big : {false, true}) {
            // Set on each pass, because the failing half below leaves the length at 5.
            seq.length = 4;
            Out out(64, big);
            MOXXCdrExecutionContext ctx = context();
            ASSERT_EQ(useFast ? fast(out, &seq, prog, ctx) : full(out, &seq, prog, ctx), 1);
            const Bytes expected = big ? Bytes{0, 0, 0, 4, 0, 1, 0, 2, 0, 3, 0, 4}
                                       : Bytes{4, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0};
            EXPECT_EQ(out.written(), expected);
            seq.length = 5;
            LogCapture log;
            Out again;
            EXPECT_EQ(useFast ? fast(again, &seq, prog, ctx) : full(again, &seq, prog, ctx), 0);
            // A bound error must not look like a lack of room, or a caller might retry with a
            // larger buffer. It is also reported exactly once.
            EXPECT_EQ(ctx.endOfData, 0);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_TRUE(log.contains(
                "Holder:shorts serialization error. Sequence length 5 is larger than maximum 4"));
        }
    }
}

struct StringCase {
    const char *text; // NULL: a NULL string
    bool wide;
    bool xcdr2;
    Bytes expected;
};

// Narrow strings and XCDR1 wide strings count their terminator: "ab" gives 3. XCDR2 wide strings
// write their length in bytes and no terminator, so "ab" gives 4 and an empty string gives 0, the
// same bytes as a NULL one. A NULL string is written as length 0 and is no error.
TEST(XCdrSerializeProgram, StringsAndWideStrings) {
    const StringCase cases[] = {
        {nullptr, false, true, {0, 0, 0, 0}},
        {"", false, true, {1, 0, 0, 0, 0}},
        {"ab", false, false, {3, 0, 0, 0, 'a', 'b', 0}},
        {nullptr, true, false, {0, 0, 0, 0}},
        {"", true, false, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"", true, true, {0, 0, 0, 0}},
        {"ab", true, true, {4, 0, 0, 0, 'a', 0, 'b', 0}},
        {"ab", true, false, {3, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0, 0, 0}},
    };
    tctest::Corpus k;
    for (const auto &c : cases) {
        // Zeroed, so the copied characters are always followed by a terminator; the texts are at
        // most two characters long.
        MOXXCdrWchar wide[8] = {};
        std::vector<char> narrow;
        void *pointer = nullptr;
        if (c.text != nullptr) {
            narrow.assign(c.text, c.text + std::strlen(c.text) + 1);
            for (size_t i = 0; c.text[i] != 0; ++i) {
                wide[i] = static_cast<unsigned char>(c.text[i]);
            }
            pointer = c.wide ? static_cast<void *>(wide) : static_cast<void *>(narrow.data());
        }
        Ins in = op(c.wide ? 16 : 32);
        in.memberTc = k.string(0x7FFFFFFF, c.wide);
        in.elementCount = 1;
        // The unbounded case uses the same largest value as the type code, without the extra 1 for
        // the terminator that bounded strings add.
        in.u1.charMaxCount = 0x7FFFFFFF;
        // A wide character takes 4 bytes on the stream in XCDR1 and 2 in XCDR2.
        in.charAlignment = c.wide ? (c.xcdr2 ? 2 : 4) : 1;
        in.u2.charSize = static_cast<unsigned char>(in.charAlignment);
        Program prog(k.make(MOX_CDR_TK_STRUCT, "S"), c.xcdr2);
        prog.add(in);
        Out out;
        MOXXCdrExecutionContext ctx = context();
        // The sample is a structure whose only member is a string pointer at offset 0, so the
        // address of the pointer serves as the sample.
        ASSERT_EQ(full(out, &pointer, prog, ctx), 1);
        EXPECT_EQ(out.written(), c.expected)
            << (c.text ? c.text : "NULL") << " wide " << c.wide << " xcdr2 " << c.xcdr2;
        // Big-endian wide characters are swapped one by one.
        if (c.wide && c.text != nullptr && c.text[0] != 0) {
            Out big(64, true);
            ASSERT_EQ(full(big, &pointer, prog, ctx), 1);
            // The characters follow the 4-byte length, and in big-endian the low byte comes last:
            // 'a' is at 5 for 2-byte characters and at 7 for 4-byte ones.
            EXPECT_EQ(big.at(4 + (c.xcdr2 ? 1 : 3)), 'a');
        }
    }
}

TEST(XCdrSerializeProgram, StringAtItsBoundAndPastIt) {
    tctest::Corpus k;
    MOXCdrTypeCodeMember member = k.member("name", k.string(8));
    char exact[] = "12345678";
    char longer[] = "123456789";
    for (bool wide : {false, true}) {
        Ins in = op(wide ? 16 : 32);
        // The type code is the same in both passes. Opcode, alignment and character size are what
        // make the second pass a wide one.
        in.memberTc = member.representation.type;
        in.member = &member;
        in.elementCount = 2;
        in.u1.charMaxCount = 9;
        in.charAlignment = wide ? 2 : 1;
        in.u2.charSize = static_cast<unsigned char>(in.charAlignment);
        Program prog(k.make(MOX_CDR_TK_STRUCT, "Named"), true);
        prog.add(in);
        // Both arrays have one zeroed entry beyond their 8 or 9 characters, which stays as the
        // terminator.
        MOXXCdrWchar wExact[9] = {}, wLonger[10] = {};
        for (int i = 0; i < 9; ++i) {
            wLonger[i] = static_cast<MOXXCdrWchar>(longer[i]);
            if (i < 8) {
                wExact[i] = static_cast<MOXXCdrWchar>(exact[i]);
            }
        }
        void *sample[2] = {wide ? static_cast<void *>(wExact) : exact,
                           wide ? static_cast<void *>(wExact) : exact};
        Out out;
        MOXXCdrExecutionContext ctx = context();
        ASSERT_EQ(full(out, sample, prog, ctx), 1);
        // Wide: twice a length and 8 characters of 2 bytes, without terminators, 40 in all.
        // Narrow: 4 + 9, then 3 bytes of padding before the second length word, then 4 + 9, which
        // makes 29.
        EXPECT_EQ(out.offset(), wide ? 4 + 16 + 4 + 16 : 4 + 9 + 3 + 4 + 9);
        // Only the second of the two strings is too long, so the check has to be made for each
        // element and not just for the first.
        sample[1] = wide ? static_cast<void *>(wLonger) : longer;
        LogCapture log;
        Out again;
        EXPECT_EQ(full(again, sample, prog, ctx), 0);
        EXPECT_EQ(ctx.endOfData, 0);
        // Two reports for one error: the string function gives the lengths, then its caller names
        // the member. The length is given as "at least 9", a lower limit and not the full length
        // of the text.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_NE(log.lines()[0].find("Named:name serialization error. String length (at least 9) "
                                      "is larger than maximum 8"),
                  std::string::npos);
        EXPECT_NE(log.lines()[0].find("MOXXCdrInterpreter_serializeString"), std::string::npos);
        EXPECT_NE(log.lines()[1].find("Named:name serialization error\n"), std::string::npos);
    }
}

TEST(XCdrSerializeProgram, EnumeratorsAreChecked) {
    tctest::Corpus k;
    // The values leave a gap, so 5 lies between two valid enumerators. A check of the lowest and
    // highest value would accept it; only a search among the enumerators rejects it.
    MOXCdrTypeCode *color = k.enumeration("Color", {3, 7});
    MOXCdrTypeCodeMember member = k.member("color", color);
    Ins in = primitive(MOX_CDR_TK_ENUM, 0, true);
    in.member = &member;
    in.u1.enumTc = color;
    Program prog(k.make(MOX_CDR_TK_STRUCT, "Paint"), true);
    prog.add(in);
    for (bool big : {false, true}) {
        int32_t value = 7;
        Out out(16, big);
        MOXXCdrExecutionContext ctx = context();
        EXPECT_EQ(full(out, &value, prog, ctx), 1);
        value = 5;
        LogCapture log;
        Out bad(16, big);
        EXPECT_EQ(full(bad, &value, prog, ctx), 0);
        EXPECT_EQ(ctx.endOfData, 0);
        EXPECT_TRUE(log.contains("Paint:color serialization error. Invalid enumerator value 5"));
        EXPECT_EQ(log.size(), 1u);
    }
    // Without an enumeration to check against the value is written as it is.
    prog.ins[0].u1.enumTc = nullptr;
    int32_t value = 5;
    Out out;
    MOXXCdrExecutionContext ctx = context();
    EXPECT_EQ(full(out, &value, prog, ctx), 1);
    EXPECT_EQ(out.written(), (Bytes{5, 0, 0, 0}));
    // An enumeration without enumerators rejects every value.
    prog.ins[0].u1.enumTc = k.enumeration("Nothing", {});
    // Zero is used so that even the default value of an enumeration is seen to be rejected. The
    // stream still has room, so the failure can only come from the value.
    value = 0;
    LogCapture log;
    EXPECT_EQ(full(out, &value, prog, ctx), 0);
    EXPECT_TRUE(log.contains("Invalid enumerator value 0"));
}

// A sequence of enumerations is checked when copied as bytes (native order)
// as much as when written value by value (swapped).
TEST(XCdrSerializeProgram, EnumeratorsInSequencesAreChecked) {
    tctest::Corpus k;
    MOXCdrTypeCode *color = k.enumeration("Color", {0, 1, 2});
    MOXCdrTypeCode *seqTc = k.wrap(MOX_CDR_TK_SEQUENCE, color, 10);
    seqTc->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
    MOXCdrTypeCodeMember member = k.member("colors", seqTc);
    MOXXCdrLongSeq seq{};
    // Only the middle element is changed later, from 1 to 3, the first number past the
    // enumerators. The valid neighbours show that the check goes through the sequence and does not
    // stop at its first element.
    int32_t values[3] = {2, 1, 0};
    seq.contiguousBuffer = values;
    seq.length = seq.maximum = 3;
    for (bool big : {false, true}) {
        Ins in = primitive(MOX_CDR_TK_ENUM, 0, true);
        in.opCode = 192;
        in.memberTc = seqTc;
        in.elementTc = color;
        in.member = &member;
        in.useSampleAccessor = 1;
        in.u1.enumTc = color;
        if (!big) {
            // Selects the byte copy for the native order; the big-endian pass keeps 4 and writes
            // swapped values.
            in.primitiveSize = 1;
        }
        Program prog(k.make(MOX_CDR_TK_STRUCT, "Palette"), true);
        prog.add(in);
        prog.p.isFast = 1;
        for (bool useFast : {true, false}) {
            // Restored because the previous pass of this loop left the invalid 3 behind.
            values[1] = 1;
            Out out(64, big);
            MOXXCdrExecutionContext ctx = context();
            ASSERT_EQ(useFast ? fast(out, &seq, prog, ctx) : full(out, &seq, prog, ctx), 1);
            EXPECT_EQ(out.offset(), 16);
            values[1] = 3;
            LogCapture log;
            Out bad(64, big);
            EXPECT_EQ(useFast ? fast(bad, &seq, prog, ctx) : full(bad, &seq, prog, ctx), 0);
            EXPECT_EQ(ctx.endOfData, 0);
            EXPECT_TRUE(log.contains("Palette:colors serialization error. Invalid enumerator "
                                     "value 3"));
        }
    }
}

TEST(XCdrSerializeProgram, RangeChecksEveryElement) {
    tctest::Corpus k;
    // Both limits belong to the valid range: the first run writes 0 and 10 and succeeds, the
    // second fails at 11.
    MOXCdrTypeCodeMember member = k.member("levels", &MOXCdr_g_tc_short);
    member.annotations.minValue.kind = MOX_CDR_TK_SHORT;
    member.annotations.minValue.value.shortValue = 0;
    member.annotations.maxValue.kind = MOX_CDR_TK_SHORT;
    member.annotations.maxValue.value.shortValue = 10;
    // Three separate values, not folded into bytes, so each can be compared with the limits. The
    // bad value is put last, where a check of the first element alone would miss it.
    Ins in = primitive(MOX_CDR_TK_SHORT, 0, true, 3);
    in.member = &member;
    in.checkRange = 1;
    Program prog(k.make(MOX_CDR_TK_STRUCT, "Gauge"), true);
    prog.add(in);
    prog.p.isFast = 1;
    int16_t values[3] = {0, 10, 5};
    for (bool useFast : {true, false}) {
        Out out;
        MOXXCdrExecutionContext ctx = context();
        ASSERT_EQ(useFast ? fast(out, values, prog, ctx) : full(out, values, prog, ctx), 1);
        values[2] = 11;
        LogCapture log;
        EXPECT_EQ(useFast ? fast(out, values, prog, ctx) : full(out, values, prog, ctx), 0);
        EXPECT_EQ(ctx.endOfData, 0);
        EXPECT_TRUE(log.contains("Primitive value 11 outside valid range [0, 10]"));
        // The range check logs the value and its limits, then the executor adds a line that names
        // the member.
        EXPECT_TRUE(log.contains("Gauge:levels serialization error\n"));
        values[2] = 5;
    }
}

struct Opt {
    int32_t a;
    int32_t *b;
};

// A final struct {long a; @optional long b;} with b absent and present.
TEST(XCdrSerializeProgram, OptionalMembers) {
    tctest::Corpus k;
    MOXCdrTypeCodeMember b = k.member("b", &MOXCdr_g_tc_long, 2, MOX_CDR_TYPECODE_MEMBER_OPTIONAL);
    // In a final XCDR2 type one byte tells whether b is there: absent stops at 5 bytes, present
    // pads to 8 before the value. XCDR1 writes a parameter header with length 0 or 4. In a mutable
    // XCDR2 type an absent member leaves no trace, and a present one gets a header of 0x20000002,
    // length code 2 and member id 2.
    struct Case {
        bool xcdr2;
        uint32_t extensibility;
        bool present;
        Bytes expected;
    } cases[] = {
        {true, 0, false, {1, 0, 0, 0, 0}},
        {true, 0, true, {1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}},
        {false, 0, false, {1, 0, 0, 0, 2, 0, 0, 0}},
        {false, 0, true, {1, 0, 0, 0, 2, 0, 4, 0, 9, 0, 0, 0}},
        {true, 2, false, {1, 0, 0, 0}},
        {true, 2, true, {1, 0, 0, 0, 2, 0, 0, 0x20, 9, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        Program prog(k.make(MOX_CDR_TK_STRUCT, "Opt"), c.xcdr2, c.extensibility);
        Ins data = primitive(MOX_CDR_TK_LONG, offsetof(Opt, b), c.xcdr2);
        data.member = &b;
        // Makes the executor read a pointer at the member's offset, with NULL for an absent
        // member, instead of the value itself.
        data.memberKind = MOX_XCDR_MEMBER_KIND_OPTIONAL;
        // The instructions are the same in each case. The program's encoding and extensibility
        // decide whether the header becomes a presence byte, a parameter header or an XCDR2 member
        // header.
        prog.add(primitive(MOX_CDR_TK_LONG, 0, c.xcdr2)).add(memberHeader(MOX_XCDR_LC_4)).add(data);
        int32_t nine = 9;
        const Opt sample{1, c.present ? &nine : nullptr};
        Out out;
        MOXXCdrExecutionContext ctx = context();
        ASSERT_EQ(full(out, &sample, prog, ctx), 1);
        EXPECT_EQ(out.written(), c.expected)
            << "xcdr2 " << c.xcdr2 << " ext " << c.extensibility << " present " << c.present;
    }
}

// XCDR1 parameters: short and extended forms, padding to 4 and the sentinel.
TEST(XCdrSerializeProgram, Xcdr1ParameterList) {
    tctest::Corpus k;
    MOXCdrTypeCodeMember a = k.member("a", &MOXCdr_g_tc_octet, 1);
    // An id of 0x4000 does not fit the 14 id bits of a short parameter header, so this member
    // needs the extended form.
    MOXCdrTypeCodeMember b = k.member("b", &MOXCdr_g_tc_long, 0x4000);
    struct S {
        uint8_t a;
        int32_t b;
    } sample{0x55, 3};
    Program prog(k.make(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "M"), false, 2);
    Ins ia = primitive(MOX_CDR_TK_OCTET, 0, false);
    ia.member = &a;
    Ins ib = primitive(MOX_CDR_TK_LONG, offsetof(S, b), false);
    ib.member = &b;
    // The sentinel instruction has to come last, since a reader stops at it.
    prog.add(memberHeader(0, 2)).add(ia).add(memberHeader(0, 1)).add(ib).add(op(48));
    Out out;
    MOXXCdrExecutionContext ctx = context();
    ASSERT_EQ(full(out, &sample, prog, ctx), 1);
    const Bytes expected = {1,    0,    4, 0, 0x55, 0,    0, 0, // short form, padded to 4
                            0x01, 0x7F, 8, 0, 0,    0x40, 0, 0, // extended form
                            4,    0,    0, 0, 3,    0,    0, 0, // its length and value
                            0x02, 0x7F, 0, 0};                  // sentinel with must-understand
    EXPECT_EQ(out.written(), expected);
    // Without the padding bit the first parameter is 1 byte long; the context
    // may ask for the extended form; the sentinel may lack must-understand.
    prog.p.xtypesComplianceMask = 0x688;
    prog.p.sentinelWithoutMustUnderstand = 1;
    ctx.useExtendedPid = 1;
    Out other;
    ASSERT_EQ(full(other, &sample, prog, ctx), 1);
    EXPECT_EQ(other.at(0), 0x01);
    EXPECT_EQ(other.at(1), 0x7F);
    // An extended header takes 12 bytes: the marker with its own length, the member id, then the
    // value's length. That length starts at offset 8.
    EXPECT_EQ(other.at(8), 1); // extended length of the octet parameter
    // The sentinel is the last 4 bytes, so this is the high byte of its id: 0x3F where the earlier
    // run had 0x7F, the same id without the must-understand bit.
    EXPECT_EQ(other.at(other.offset() - 3), 0x3F);
}

struct Union {
    int32_t d;
    union {
        int32_t a;
        double x;
    } u;
};

struct UnionCase {
    bool xcdr2;
    uint32_t extensibility;
    uint32_t mask;
    int32_t discriminator;
    Bytes expected;
};

// union switch (long) { case 1: long a; case 2: double x; } without default.
TEST(XCdrSerializeProgram, UnionsSelectTheirMember) {
    tctest::Corpus k;
    MOXCdrTypeCodeMember a = k.branch("a", &MOXCdr_g_tc_long, 1, {1});
    MOXCdrTypeCodeMember x = k.branch("x", &MOXCdr_g_tc_double, 2, {2});
    // A discriminator of 9 matches no label, so only the discriminator is written. For the mutable
    // XCDR2 type with label 1 the DHEADER is 16: two members, each a 4-byte header and a 4-byte
    // value. The last two rows differ only in mask bit 0x80; without it the sentinel is left out
    // when no member is selected.
    const UnionCase cases[] = {
        {true, 0, 0x68C, 1, {1, 0, 0, 0, 7, 0, 0, 0}},
        {true, 0, 0x68C, 9, {9, 0, 0, 0}},
        {false, 0, 0x68C, 2, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {true, 1, 0x68C, 9, {4, 0, 0, 0, 9, 0, 0, 0}},
        {true, 2, 0x68C, 1, {16, 0, 0, 0, 0, 0, 0, 0x20, 1, 0, 0, 0, 1, 0, 0, 0x20, 7, 0, 0, 0}},
        {true, 2, 0x68C, 9, {8, 0, 0, 0, 0, 0, 0, 0x20, 9, 0, 0, 0}},
        {false, 2, 0x68C, 1, {0, 0, 4, 0, 1, 0, 0, 0, 1, 0, 4, 0, 7, 0, 0, 0, 2, 0x7F, 0, 0}},
        {false, 2, 0x68C, 9, {0, 0, 4, 0, 9, 0, 0, 0, 2, 0x7F, 0, 0}},
        {false, 2, 0x60C, 9, {0, 0, 4, 0, 9, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        MOXCdrTypeCode *tc = k.unionOf("Choice", &MOXCdr_g_tc_long, -1, {a, x});
        Program prog(tc, c.xcdr2, c.extensibility);
        prog.p.discriminatorKind = MOX_CDR_TK_LONG;
        prog.p.xtypesComplianceMask = c.mask;
        const bool headers = c.extensibility == 2;
        const bool v1Mutable = headers && !c.xcdr2;
        if (c.xcdr2 && c.extensibility != 0) {
            prog.add(op(24));
        }
        // Returns the index of the data instruction, not of the header before it. For the mutable
        // XCDR2 program the order is DHEADER, header, discriminator, header, a, header, x, so the
        // calls return 2, 4 and 6. The label entries must point at these.
        auto withHeader = [&](Ins data, unsigned char lc) {
            if (headers) {
                prog.add(memberHeader(lc));
            }
            prog.add(data);
            return prog.p.instructionCount - 1;
        };
        prog.p.discriminatorIndex =
            withHeader(primitive(MOX_CDR_TK_LONG, 0, c.xcdr2), MOX_XCDR_LC_4);
        Ins ia = primitive(MOX_CDR_TK_LONG, offsetof(Union, u), c.xcdr2);
        ia.member = &tc->members[0];
        Ins ix = primitive(MOX_CDR_TK_DOUBLE, offsetof(Union, u), c.xcdr2);
        ix.member = &tc->members[1];
        const uint32_t ka = withHeader(ia, MOX_XCDR_LC_4);
        const uint32_t kx = withHeader(ix, MOX_XCDR_LC_8);
        if (v1Mutable) {
            prog.add(op(48));
        }
        // Each entry pairs a label with the index of its member's instruction. The last field of
        // the index is the default branch, and 0xFFFFFFFF means there is none. Both objects must
        // live until the serialize call, as the program keeps only a pointer.
        MOXXCdrInstructionIndexEntry entries[2] = {{1, ka}, {2, kx}};
        MOXXCdrInstructionIndex index{&prog.p, 2, entries, 0xFFFFFFFF};
        prog.p.labelIndex = &index;
        Union sample{};
        sample.d = c.discriminator;
        if (c.discriminator == 1) {
            sample.u.a = 7;
        } else {
            // Also filled for discriminator 9, where the value must not show up in the output.
            sample.u.x = 1.5;
        }
        Out out;
        MOXXCdrExecutionContext ctx = context();
        ASSERT_EQ(full(out, &sample, prog, ctx), 1);
        EXPECT_EQ(out.written(), c.expected)
            << "xcdr2 " << c.xcdr2 << " ext " << c.extensibility << " disc " << c.discriminator;
    }
}

// Eleven labels are searched by halving, ten scanned; both find the same.
TEST(XCdrSerializeProgram, ManyLabels) {
    tctest::Corpus k;
    for (uint32_t labels : {10u, 11u, 40u}) {
        Program prog(k.make(MOX_CDR_TK_UNION, "Many"), true);
        prog.p.discriminatorKind = MOX_CDR_TK_SHORT;
        prog.add(primitive(MOX_CDR_TK_SHORT, 0, true));
        std::vector<MOXXCdrInstructionIndexEntry> entries;
        for (uint32_t l = 0; l < labels; ++l) {
            // Member l writes byte l of the sample's table.
            prog.add(primitive(MOX_CDR_TK_OCTET, 2 + l, true));
            // Labels run in steps of 3 from -20, and instruction 0 is the discriminator, so label
            // l leads to instruction l + 1. They are added in ascending order, which the search by
            // halving needs.
            entries.push_back({static_cast<int32_t>(l) * 3 - 20, l + 1});
        }
        MOXXCdrInstructionIndex index{&prog.p, labels, entries.data(), 0xFFFFFFFF};
        prog.p.labelIndex = &index;
        struct {
            int16_t d;
            uint8_t v[64];
        } sample{};
        for (uint8_t i = 0; i < 64; ++i) {
            sample.v[i] = i;
        }
        // Goes from 2 below the first label to 4 past the last one, so the gaps and both ends are
        // tried. With 10 labels the last is 7 and the loop ends at 11.
        for (int d = -22; d < static_cast<int>(labels) * 3 - 18; ++d) {
            sample.d = static_cast<int16_t>(d);
            Out out;
            MOXXCdrExecutionContext ctx = context();
            ASSERT_EQ(full(out, &sample, prog, ctx), 1);
            const bool hit =
                d >= -20 && (d + 20) % 3 == 0 && (d + 20) / 3 < static_cast<int>(labels);
            if (hit) {
                EXPECT_EQ(out.at(2), (d + 20) / 3) << labels << " labels, disc " << d;
            }
            EXPECT_EQ(out.offset(), hit ? 3 : 2) << labels << " labels, disc " << d;
        }
    }
}

struct Outer {
    int32_t head;
    int32_t inner[2]; // two elements of a nested type {long color}
};

// Fails without touching the context, so endOfData keeps the 1 set at the start of the run. The
// executor therefore takes the failure for a lack of room and logs nothing.
int failingSerialize(void *, const void *, MOXCdrStream *, int, uint16_t, int, void *) {
    return 0;
}

// A bad value two levels down: one report per level, innermost first; a
// member's own function that fails is not reported at all.
TEST(XCdrSerializeProgram, NestedFailuresReportOncePerLevel) {
    tctest::Corpus k;
    MOXCdrTypeCode *color = k.enumeration("Color", {0, 1});
    MOXCdrTypeCodeMember cm = k.member("color", color);
    MOXCdrTypeCode *innerTc = k.aggregate(MOX_CDR_TK_STRUCT, "Inner", {cm});
    MOXXCdrSampleAccessInfo innerSai{};
    // The size of one element in memory, by which the executor steps from inner[0] to inner[1].
    innerSai.typeSize[0] = 4;
    innerTc->sampleAccessInfo = &innerSai;
    Program inner(innerTc, true);
    Ins ic = primitive(MOX_CDR_TK_ENUM, 0, true);
    // Points at the entry held by the type code rather than at the local cm, so the instruction
    // and the type describe the same member.
    ic.member = &innerTc->members[0];
    ic.u1.enumTc = color;
    inner.add(ic);
    inner.p.isFast = 0;
    MOXCdrTypeCodeMember om = k.member("inner", innerTc);
    Program outer(
        k.aggregate(MOX_CDR_TK_STRUCT, "Outer", {k.member("head", &MOXCdr_g_tc_long), om}), true);
    Ins nested = op(8);
    setOffset(nested, offsetof(Outer, inner));
    nested.memberTc = innerTc;
    nested.member = &outer.p.typeCode->members[1];
    nested.elementCount = 2;
    nested.u2.program = &inner.p;
    outer.add(primitive(MOX_CDR_TK_LONG, 0, true)).add(nested);
    Outer sample{3, {1, 0}};
    Out out;
    MOXXCdrExecutionContext ctx = context();
    ASSERT_EQ(full(out, &sample, outer, ctx), 1);
    EXPECT_EQ(out.written(), (Bytes{3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ctx.inBaseSlot, 0);
    // The executor does not set currentProgram back to the outer program when the nested one is
    // done. Code that runs after a nested member must not expect it to name the outer type.
    EXPECT_EQ(ctx.currentProgram, &inner.p);
    // The first element stays valid, so the nested program succeeds once before it fails at the
    // second.
    sample.inner[1] = 4;
    {
        LogCapture log;
        Out bad;
        EXPECT_EQ(full(bad, &sample, outer, ctx), 0);
        EXPECT_EQ(ctx.endOfData, 0);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_NE(
            log.lines()[0].find("Inner:color serialization error. Invalid enumerator value 4"),
            std::string::npos);
        EXPECT_NE(log.lines()[1].find("Outer:inner serialization error\n"), std::string::npos);
    }
    {
        // Reports are the context's choice.
        LogCapture log;
        // Switching reports off changes only the log. The result and endOfData still show a bad
        // value.
        ctx.logErrors = 0;
        Out bad;
        EXPECT_EQ(full(bad, &sample, outer, ctx), 0);
        EXPECT_EQ(ctx.endOfData, 0);
        EXPECT_EQ(log.size(), 0u);
        ctx.logErrors = 1;
    }
    MOXXCdrTypePluginInfo plugin{};
    plugin.serialize = &failingSerialize;
    // With a serialize function in its plugin info the member no longer runs its nested program.
    // The sample still holds the bad 4, which that program would have reported, so the empty log
    // proves it was not used.
    outer.ins[1].u1.typePluginInfo = &plugin;
    {
        LogCapture log;
        Out bad;
        EXPECT_EQ(full(bad, &sample, outer, ctx), 0);
        EXPECT_EQ(ctx.endOfData, 1);
        EXPECT_EQ(log.size(), 0u);
    }
}

int keySerializeCalls = 0;
// Writes nothing and reports success, so an empty stream afterwards shows that the member's
// program did not run as well. The checks fix how the executor calls a member function: no
// encapsulation header, the sample itself requested, and the encapsulation id taken from the
// stream.
int countingSerializeKey(void *, const void *, MOXCdrStream *stream, int encapsulate, uint16_t id,
                         int serializeSample, void *) {
    ++keySerializeCalls;
    EXPECT_EQ(encapsulate, 0);
    EXPECT_EQ(serializeSample, 1);
    EXPECT_EQ(id, stream->encapsulationKind);
    return 1;
}

// With keyMode a member's own key function is used; without it, its program.
TEST(XCdrSerializeProgram, KeyModeUsesTheMemberKeyFunction) {
    tctest::Corpus k;
    MOXCdrTypeCode *innerTc = k.make(MOX_CDR_TK_STRUCT, "Inner");
    Program inner(innerTc, true);
    inner.add(primitive(MOX_CDR_TK_LONG, 0, true, 1, true));
    inner.p.isFast = 1;
    MOXXCdrTypePluginInfo plugin{};
    // Only the key function is set. In the plain run the plugin info therefore has no function to
    // offer, and the nested program writes the 4 bytes.
    plugin.serializeKey = &countingSerializeKey;
    Ins nested = op(8);
    nested.memberTc = innerTc;
    nested.elementCount = 1;
    nested.u2.program = &inner.p;
    nested.u1.typePluginInfo = &plugin;
    Program outer(k.make(MOX_CDR_TK_STRUCT, "Outer"), true);
    outer.add(nested);
    const int32_t sample = 6;
    MOXXCdrExecutionContext ctx = context();
    Out plain;
    ASSERT_EQ(full(plain, &sample, outer, ctx), 1);
    EXPECT_EQ(plain.written(), (Bytes{6, 0, 0, 0}));
    EXPECT_EQ(keySerializeCalls, 0);
    ctx.keyMode = 1;
    Out key;
    ASSERT_EQ(full(key, &sample, outer, ctx), 1);
    EXPECT_EQ(keySerializeCalls, 1);
    EXPECT_EQ(key.offset(), 0);
}

// A base slot's program writes neither its DHEADER nor (unless kept) its sentinel.
TEST(XCdrSerializeProgram, BaseSlotLeavesHeadersToTheOuterType) {
    tctest::Corpus k;
    MOXCdrTypeCode *baseTc = k.make(MOX_CDR_TK_VALUE, "Base");
    MOXXCdrSampleAccessInfo baseSai{};
    baseSai.typeSize[0] = 4;
    baseTc->sampleAccessInfo = &baseSai;
    for (bool xcdr2 : {true, false}) {
        for (bool keep : {false, true}) {
            // XCDR2 uses an appendable type, which has a DHEADER, and XCDR1 a mutable one, which
            // has a sentinel. These are the two things that a base must not write twice.
            Program base(baseTc, xcdr2, xcdr2 ? 1 : 2);
            if (xcdr2) {
                base.add(op(24)).add(primitive(MOX_CDR_TK_LONG, 0, true));
            } else {
                base.add(memberHeader(0, 0)).add(primitive(MOX_CDR_TK_LONG, 0, false)).add(op(48));
            }
            base.p.keepBaseSentinel = keep ? 1 : 0;
            Ins slot = op(8);
            slot.memberTc = baseTc;
            slot.elementCount = 1;
            slot.u2.program = &base.p;
            // Marks the nested program as the base part of the outer type. The executor notes this
            // in the context while it runs that program and must clear it afterwards, which the
            // check of inBaseSlot confirms.
            slot.u3.isBaseSlot = 1;
            Program derived(k.make(MOX_CDR_TK_VALUE, "Derived"), xcdr2, xcdr2 ? 1 : 2);
            if (xcdr2) {
                derived.add(op(24)).add(slot).add(primitive(MOX_CDR_TK_LONG, 4, true));
            } else {
                derived.add(slot).add(memberHeader(0, 0)).add(primitive(MOX_CDR_TK_LONG, 4, false));
                derived.add(op(48));
            }
            const int32_t sample[2] = {1, 2};
            Out out;
            MOXXCdrExecutionContext ctx = context();
            ASSERT_EQ(full(out, sample, derived, ctx), 1);
            EXPECT_EQ(ctx.inBaseSlot, 0);
            // A single DHEADER of 8 covers both the base's long and the derived one. Keeping the
            // base sentinel makes no difference in XCDR2.
            const Bytes v2 = {8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
            Bytes v1 = {0, 0, 4, 0, 1, 0, 0, 0};
            if (keep) {
                v1.insert(v1.end(), {2, 0x7F, 0, 0});
            }
            v1.insert(v1.end(), {0, 0, 4, 0, 2, 0, 0, 0, 2, 0x7F, 0, 0});
            EXPECT_EQ(out.written(), xcdr2 ? v2 : v1) << "xcdr2 " << xcdr2 << " keep " << keep;
        }
    }
}

// Appendable XCDR2: the DHEADER holds the body's length; a sequence of a
// non-primitive element type gets its own DHEADER.
TEST(XCdrSerializeProgram, DHeaders) {
    tctest::Corpus k;
    MOXCdrTypeCode *innerTc = k.make(MOX_CDR_TK_STRUCT, "Inner");
    MOXXCdrSampleAccessInfo innerSai{};
    // An inner element is 2 bytes in memory, the same as a short, so a sequence of shorts can
    // serve as the sample for a sequence of this type.
    innerSai.typeSize[0] = 2;
    innerTc->sampleAccessInfo = &innerSai;
    Program inner(innerTc, true);
    inner.add(primitive(MOX_CDR_TK_SHORT, 0, true, 1, true));
    inner.p.isFast = 1;
    MOXCdrTypeCode *seqTc = k.wrap(MOX_CDR_TK_SEQUENCE, innerTc, 0x7FFFFFFF);
    seqTc->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
    Ins seq = op(136);
    seq.memberTc = seqTc;
    seq.elementTc = innerTc;
    seq.elementCount = 1;
    seq.useSampleAccessor = 1;
    seq.collectionNeedsDHeader = 1;
    seq.u2.program = &inner.p;
    Program outer(k.make(MOX_CDR_TK_STRUCT, "App"), true, 1);
    outer.add(op(24)).add(primitive(MOX_CDR_TK_OCTET, 0, true)).add(seq);
    outer.ins[2].memberOffsets[0] = 8;
    struct {
        uint8_t o;
        MOXXCdrShortSeq s;
    } sample{};
    sample.o = 0xEE;
    int16_t values[3] = {0x0102, 0x0304, 0x0506};
    sample.s.contiguousBuffer = values;
    // Only the length is set; maximum stays 0, and serializing goes by the length.
    sample.s.length = 3;
    Out out;
    MOXXCdrExecutionContext ctx = context();
    ASSERT_EQ(full(out, &sample, outer, ctx), 1);
    // The sequence's DHEADER is 10: a 4-byte length and three shorts. The outer one is 18: the
    // octet, 3 bytes of padding, the inner DHEADER and those 10 bytes. Neither counts itself.
    const Bytes expected = {18, 0, 0, 0, 0xEE, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 2, 1, 4, 3, 6, 5};
    EXPECT_EQ(out.written(), expected);
}

// The fast executor refuses what it cannot run without reporting it, and
// without letting it pass for a lack of room.
TEST(XCdrSerializeProgram, FastExecutorRefusesOtherOpcodes) {
    tctest::Corpus k;
    Program prog(k.make(MOX_CDR_TK_STRUCT, "S"), true);
    prog.add(op(32));
    // The string tests above show that the full executor writes a NULL string as length 0, so the
    // refusal here is due to the opcode and not to the value.
    char *text = nullptr;
    LogCapture log;
    Out out;
    MOXXCdrExecutionContext ctx = context();
    EXPECT_EQ(fast(out, &text, prog, ctx), 0);
    EXPECT_EQ(ctx.endOfData, 0);
    EXPECT_EQ(log.size(), 0u);
}

// Resolves a 16-byte slot by reading the pointer in its second half. memcpy takes the bytes
// without treating the slot as any particular type, and an empty slot gives NULL.
void *unwrap(void *slot) {
    void *pointer;
    std::memcpy(&pointer, static_cast<char *>(slot) + 8, sizeof pointer);
    return pointer;
}

// External members: slots resolved through the program's function or read as
// pointers; a NULL one is reported.
TEST(XCdrSerializeProgram, ExternalMembers) {
    tctest::Corpus k;
    MOXCdrTypeCodeMember member = k.member("values", &MOXCdr_g_tc_long);
    // With two elements the executor has to step from slot to slot, by externalPointerSize bytes
    // each time.
    Ins in = primitive(MOX_CDR_TK_LONG, 0, true, 2);
    in.member = &member;
    in.memberKind = MOX_XCDR_MEMBER_KIND_EXTERNAL;
    Program prog(k.make(MOX_CDR_TK_STRUCT, "Ext"), true);
    prog.add(in);
    int32_t one = 1, two = 2;
    int32_t *plain[2] = {&one, &two};
    Out out;
    MOXXCdrExecutionContext ctx = context();
    ASSERT_EQ(full(out, plain, prog, ctx), 1);
    EXPECT_EQ(out.written(), (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
    // Wrapped slots of 16 bytes whose second word is the pointer.
    void *wrapped[4] = {nullptr, &two, nullptr, &one};
    prog.p.getExternalPointer = &unwrap;
    // Must agree with the function above: it sets the step to the next slot, and a step of 8 would
    // land in the middle of the first one.
    prog.p.externalPointerSize = 16;
    Out other;
    ASSERT_EQ(full(other, wrapped, prog, ctx), 1);
    EXPECT_EQ(other.written(), (Bytes{2, 0, 0, 0, 1, 0, 0, 0}));
    // Empties the second slot only, so the first value is still written before the NULL is met. An
    // external member has to be present, so this is an error in the data and not an absent member.
    wrapped[3] = nullptr;
    LogCapture log;
    Out bad;
    EXPECT_EQ(full(bad, wrapped, prog, ctx), 0);
    EXPECT_EQ(ctx.endOfData, 0);
    EXPECT_TRUE(log.contains("Ext:values Unexpected NULL value"));
}

} // namespace
