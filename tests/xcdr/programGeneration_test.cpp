// Program generation: the instruction lists compiled for the shapes of
// types (folding, alignment elision, headers, nested programs, keys, unions)
// and every refusal of the compiler; the compliance mask from the environment.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "log/log_mask.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"

namespace {

// Typed copies of the program kinds. Giving them all the type uint32_t lets a test put several in
// one brace list, as in a loop over {kSer, kMax}, where the list needs a single element type.
constexpr uint32_t kSer = MOX_XCDR_PROGRAM_KIND_SERIALIZE;
constexpr uint32_t kDeser = MOX_XCDR_PROGRAM_KIND_DESERIALIZE;
constexpr uint32_t kSkip = MOX_XCDR_PROGRAM_KIND_SKIP;
constexpr uint32_t kSize = MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE;
constexpr uint32_t kMax = MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE;
constexpr uint32_t kMin = MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE;
constexpr uint32_t kToKey = MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY;

// Pointers to the library's built-in type codes. Members refer to these objects directly, so a
// test can check by address which type an instruction was compiled for, as with elementTc and
// memberTc.
const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;
const MOXCdrTypeCode *tcOctet = &MOXCdr_g_tc_octet;
const MOXCdrTypeCode *tcShort = &MOXCdr_g_tc_short;
const MOXCdrTypeCode *tcDouble = &MOXCdr_g_tc_double;
const MOXCdrTypeCode *tcWchar = &MOXCdr_g_tc_wchar;

// Defaults to little-endian XCDR1. The property comes back by value, so a test can change single
// switches such as key or inlineEnums without touching other programs.
MOXXCdrProgramGenProperty property(bool littleEndian = true, bool xcdr2 = false) {
    return sampleCorpus::programProperty(littleEndian, xcdr2);
}

// Sample layouts the tests attach to their TypeCodes.
struct Layouts {
    // Type codes keep raw pointers into these containers. A deque does not move its elements when
    // it grows at the end, so the layout of an earlier type stays valid while later types are
    // attached. A vector of infos would leave dangling pointers after a reallocation.
    std::deque<MOXXCdrSampleAccessInfo> infos;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> members;

    // Takes one offset for each member in declaration order. For a union the discriminator's
    // offset comes first and the branches follow. The returned pointer lets a test spoil a single
    // field afterwards, as the refusal of a huge type does.
    MOXXCdrSampleAccessInfo *attach(MOXCdrTypeCode *tc, std::vector<uint32_t> offsets,
                                    uint32_t size) {
        std::vector<MOXXCdrMemberAccessInfo> list;
        for (uint32_t o : offsets) {
            // The same offset goes into all four slots, so the layout does not depend on which one
            // the generator reads.
            list.push_back({{o, o, o, o}, 0});
        }
        members.push_back(std::move(list));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (auto &t : sai.typeSize) {
            t = size;
        }
        // The pointer is taken only after the list has moved into the deque, where it stays for
        // the rest of the test.
        sai.memberAccessInfos = members.back().data();
        infos.push_back(sai);
        tc->sampleAccessInfo = &infos.back();
        return &infos.back();
    }
};

// What a test compares of one instruction.
struct Op {
    // Size and alignment default to 0, so an expected string or header instruction can be written
    // as {32, 2} or {24, 0}. shape() puts zeros in the same two places for such instructions.
    unsigned op;
    uint32_t count;
    unsigned primitiveSize = 0;
    unsigned mustAlign = 0;
    bool operator==(const Op &o) const {
        return op == o.op && count == o.count && primitiveSize == o.primitiveSize &&
               mustAlign == o.mustAlign;
    }
};

std::ostream &operator<<(std::ostream &os, const Op &o) {
    return os << "{" << o.op << "," << o.count << "," << o.primitiveSize << "," << o.mustAlign
              << "}";
}

// Turns a program into a comparable list. Programs whose size was cached or is unbounded may have
// no instruction array, and these give an empty list. Size and alignment are read for primitive
// instructions only, and reported as 0 for the others.
std::vector<Op> shape(const MOXXCdrProgram *p) {
    std::vector<Op> v;
    for (uint32_t i = 0; p->instructions != nullptr && i < p->instructionCount; ++i) {
        const MOXXCdrInstruction &in = p->instructions[i];
        const bool primitive =
            (in.opCode & MOX_XCDR_OPCODE_CATEGORY_MASK) == MOX_XCDR_CATEGORY_PRIMITIVE;
        v.push_back({in.opCode, in.elementCount, primitive ? in.primitiveSize : 0u,
                     primitive ? in.mustAlign : 0u});
    }
    return v;
}

// The opcodes only.
std::vector<unsigned> opCodes(const MOXXCdrProgram *p) {
    std::vector<unsigned> v;
    for (uint32_t i = 0; p->instructions != nullptr && i < p->instructionCount; ++i) {
        v.push_back(p->instructions[i].opCode);
    }
    return v;
}

// Owns a compiled program for the length of a scope. Copying is disabled because two owners would
// delete the same program twice. A refused compilation leaves p null, so tests check p before they
// use the arrow.
struct Program {
    MOXXCdrProgram *p = nullptr;
    Program(MOXCdrTypeCode *tc, uint32_t kind, const MOXXCdrProgramGenProperty &prop)
        : p(MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, kind, &prop)) {}
    ~Program() { MOXXCdrInterpreter_deleteProgram(p); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    MOXXCdrProgram *operator->() const { return p; }
};

// Errors of every xcdr submodule, captured.
struct Logged {
    cdrtest::LogCapture log{MOXXCdrLog_setBitmaps, MOX_LOG_BIT_EXCEPTION, 0xFFFFFFFFu};
};

class XCdrProgramGeneration : public ::testing::Test {
  protected:
    // The types and their layouts live in the fixture, so they outlive the programs, which are
    // locals of the test body and still point at members and type codes.
    tctest::Corpus k;
    Layouts l;

    // struct {long a; long b; long c;} at 0, 4 and 8.
    MOXCdrTypeCode *threeLongs() {
        // Each call builds a new type with its own layout, so a test may alter the result without
        // affecting another call. The offsets leave no gap, so memory and CDR stream match byte
        // for byte when no swap is needed.
        auto *s =
            k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "ThreeLongs",
                        {k.member("a", tcLong), k.member("b", tcLong), k.member("c", tcLong)});
        l.attach(s, {0, 4, 8}, 12);
        return s;
    }
};

TEST_F(XCdrProgramGeneration, ContiguousPrimitivesFoldIntoOneCopy) {
    MOXCdrTypeCode *s = threeLongs();
    {
        Program p(s, kSer, property(true, false));
        ASSERT_NE(p.p, nullptr);
        // Three longs of 4 bytes become one copy of 12 elements of size 1. The original size of 4
        // is kept beside it, because the start of the run must still be aligned like a long and
        // not like a byte.
        EXPECT_EQ(shape(p.p), (std::vector<Op>{{64, 12, 1, 1}}));
        EXPECT_EQ(p->instructions[0].origPrimitiveSize, 4);
        EXPECT_EQ(p->instructions[0].u2.primitive.byteCount, 12u);
        EXPECT_EQ(p->instructions[0].u2.primitive.primitiveKind, uint32_t{MOX_CDR_TK_LONG});
        EXPECT_EQ(p->isFast, 1);
        EXPECT_TRUE(p->ownsDependentPrograms);
    }
    {
        // Swapped values cannot be copied as bytes; alignment is given after the first.
        Program p(s, kSer, property(false, false));
        ASSERT_NE(p.p, nullptr);
        // With a swap each long needs its own instruction of size 4. The first aligns the stream
        // to 4 and writes 4 bytes, so the second and third begin aligned and carry mustAlign 0.
        EXPECT_EQ(shape(p.p), (std::vector<Op>{{64, 1, 4, 1}, {64, 1, 4, 0}, {64, 1, 4, 0}}));
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(p->instructions[i].u2.primitive.byteCount, 4u);
            EXPECT_EQ(p->instructions[i].memberOffsets[0], 4 * i);
            EXPECT_EQ(p->instructions[i].member, &s->members[i]);
        }
        EXPECT_EQ(p->isFast, 1);
    }
    {
        // Skip and size programs never swap: one run whatever the byte order.
        Program p(s, kSkip, property(false, true));
        ASSERT_NE(p.p, nullptr);
        EXPECT_EQ(shape(p.p), (std::vector<Op>{{66, 12, 1, 1}}));
    }
}

TEST_F(XCdrProgramGeneration, GapsAndAlignmentsBreakRuns) {
    // {octet; long}: the long is at 4, not 1, and keeps its alignment.
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "OctetLong",
                          {k.member("o", tcOctet), k.member("l", tcLong)});
    l.attach(s, {0, 4}, 8);
    Program p(s, kSer, property());
    ASSERT_NE(p.p, nullptr);
    // The octet ends at offset 1 in memory and the long starts at 4. One copy would write the
    // three padding bytes as data, so two runs are needed, and the second aligns the stream by
    // itself.
    EXPECT_EQ(shape(p.p), (std::vector<Op>{{64, 1, 1, 1}, {64, 4, 1, 1}}));

    // {long; short; short; double}: the shorts join the long; the double after a
    // run that ends with a short must align again.
    auto *t = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Mixed",
                          {k.member("a", tcLong), k.member("b", tcShort), k.member("c", tcShort),
                           k.member("d", tcDouble)});
    l.attach(t, {0, 4, 6, 8}, 16);
    for (bool xcdr2 : {false, true}) {
        Program p1(t, kSer, property(true, xcdr2));
        ASSERT_NE(p1.p, nullptr);
        // The first run is 4 + 2 + 2 = 8 bytes. The double is adjacent in memory, but after a
        // short only an alignment of 2 is counted on. That is too little for the 4 of XCDR2 as
        // well as the 8 of XCDR1, so both encodings give the same list.
        EXPECT_EQ(shape(p1.p), (std::vector<Op>{{64, 8, 1, 1}, {64, 8, 1, 1}}));
    }
    // {long; double} at 0 and 8: apart in memory; the stream after the long is
    // aligned enough for an XCDR2 double but not for an XCDR1 one.
    auto *v = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "LongDouble",
                          {k.member("a", tcLong), k.member("d", tcDouble)});
    l.attach(v, {0, 8}, 16);
    Program p1(v, kSer, property(true, false));
    ASSERT_NE(p1.p, nullptr);
    EXPECT_EQ(shape(p1.p), (std::vector<Op>{{64, 4, 1, 1}, {64, 8, 1, 1}}));
    Program p2(v, kSer, property(true, true));
    ASSERT_NE(p2.p, nullptr);
    EXPECT_EQ(shape(p2.p), (std::vector<Op>{{64, 4, 1, 1}, {64, 8, 1, 0}}));

    // A member left out of serialization writes nothing and interrupts the run.
    MOXCdrTypeCode *u = threeLongs();
    u->members[1].annotations.isSerialized = 0;
    Program p3(u, kSer, property());
    ASSERT_NE(p3.p, nullptr);
    // In memory c is at 8, which is not where a ends, so a second run starts. In the stream c
    // follows a directly at 4, so it is aligned already and mustAlign is 0.
    EXPECT_EQ(shape(p3.p), (std::vector<Op>{{64, 4, 1, 1}, {64, 4, 1, 0}}));
    EXPECT_EQ(p3->instructions[1].member, &u->members[2]);
}

// One struct with a primitive, a string, a sequence and a wide string is compiled for every kind
// in the table. The category part of the opcode (64, 32, 192, 16) stays the same, and the kind
// adds 0 for writing, 1 for reading, and 2 for skipping and for the three size kinds.
TEST_F(XCdrProgramGeneration, OpcodesOfEveryKind) {
    auto *seq = k.wrap(MOX_CDR_TK_SEQUENCE, tcShort, 5);
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Kinds",
                          {k.member("a", tcLong), k.member("s", k.string(20)), k.member("q", seq),
                           k.member("w", k.string(7, true))});
    l.attach(s, {0, 8, 16, 72}, 80);
    // The last row reads a key out of a sample whose type marks no member as key. All four members
    // are then read and none is skipped, so the opcodes equal those of plain deserialization.
    struct Case {
        uint32_t kind;
        std::vector<unsigned> ops;
    } cases[] = {{kSer, {64, 32, 192, 16}},  {kDeser, {65, 33, 193, 17}},
                 {kSkip, {66, 34, 194, 18}}, {kSize, {66, 34, 194, 18}},
                 {kMax, {66, 34, 194, 18}},  {kMin, {66, 34, 194, 18}},
                 {kToKey, {65, 33, 193, 17}}};
    for (bool xcdr2 : {false, true}) {
        for (const auto &c : cases) {
            // Nested types run by the interpreter would have the sizes cached.
            MOXXCdrProgramGenProperty prop = property(true, xcdr2);
            prop.interpretNestedTypes = 0;
            Program p(s, c.kind, prop);
            ASSERT_NE(p.p, nullptr) << c.kind;
            EXPECT_EQ(opCodes(p.p), c.ops) << c.kind << " xcdr2 " << xcdr2;
            EXPECT_EQ(p->kind, c.kind);
            EXPECT_EQ(p->xcdr2, xcdr2 ? 1 : 0);
            EXPECT_EQ(p->isFast, 0) << "strings are not for the fast executor";
            const MOXXCdrInstruction &str = p->instructions[1];
            // The bound of 20 characters is stored with room for the terminator, giving 21. The
            // wide string of 7 is stored as 8 in the same way.
            EXPECT_EQ(str.u1.charMaxCount, 21u);
            EXPECT_EQ(str.u2.charSize, 1);
            const MOXXCdrInstruction &q = p->instructions[2];
            EXPECT_EQ(q.elementTc, tcShort);
            // For a sequence the byte count is that of one element, here a short of 2 bytes, not
            // that of the whole sequence.
            EXPECT_EQ(q.u2.primitive.byteCount, 2u);
            const MOXXCdrInstruction &w = p->instructions[3];
            // A wide character takes 4 bytes in the XCDR1 stream and 2 in XCDR2, and its alignment
            // follows the same change.
            EXPECT_EQ(w.u2.charSize, xcdr2 ? 2 : 4);
            EXPECT_EQ(w.charAlignment, xcdr2 ? 2u : 4u);
            EXPECT_EQ(w.u1.charMaxCount, 8u);
        }
    }
    // A big-endian sequence keeps its element size for the swap.
    Program be(s, kSer, property(false, true));
    ASSERT_NE(be.p, nullptr);
    EXPECT_EQ(be->instructions[2].primitiveSize, 2);
    Program le(s, kSer, property(true, true));
    // Without a swap the elements are copied as bytes, so the size becomes 1. The original size of
    // 2 is kept, since the element size and alignment can no longer be read from primitiveSize.
    EXPECT_EQ(le->instructions[2].primitiveSize, 1);
    EXPECT_EQ(le->instructions[2].origPrimitiveSize, 2);
}

TEST_F(XCdrProgramGeneration, TopLevelCollectionsAndArrays) {
    auto *seq = k.wrap(MOX_CDR_TK_SEQUENCE, tcLong, 0x7FFFFFFF);
    Program ps(seq, kSer, property());
    ASSERT_NE(ps.p, nullptr);
    EXPECT_EQ(opCodes(ps.p), (std::vector<unsigned>{192}));
    EXPECT_EQ(ps->instructions[0].elementTc, tcLong);
    // A sequence compiled on its own has no enclosing struct, so its single instruction refers to
    // no member. The element type is still recorded.
    EXPECT_EQ(ps->instructions[0].member, nullptr);

    auto *arr = k.array(tcLong, {10});
    Program pa(arr, kSer, property());
    ASSERT_NE(pa.p, nullptr);
    // Ten longs of 4 bytes fold into 40 single bytes, exactly as adjacent members would.
    EXPECT_EQ(shape(pa.p), (std::vector<Op>{{64, 40, 1, 1}}));
    EXPECT_EQ(pa->isFast, 1);

    // Every dimension of an array member multiplies the element count.
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Grid",
                          {k.member("g", k.array(k.array(tcShort, {3}), {2, 2}))});
    l.attach(s, {0}, 24);
    Program pg(s, kSer, property(false, false));
    ASSERT_NE(pg.p, nullptr);
    // The array of arrays is flattened: 2 * 2 * 3 = 12 shorts in one instruction. The swap keeps
    // the element size at 2, so the count stays in elements and not in bytes.
    EXPECT_EQ(shape(pg.p), (std::vector<Op>{{64, 12, 2, 1}}));
    EXPECT_EQ(pg->instructions[0].memberTc, tcShort);
}

// A wide character takes 2 bytes in the sample, as the offsets 0 and 2 show. XCDR1 widens it to 4
// in the stream, so a byte copy would be wrong even without a swap. In XCDR2 both sides use 2
// bytes and the two members fold into a run of 4.
TEST_F(XCdrProgramGeneration, Xcdr1WideCharsAreNeverCopiedAsBytes) {
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Wide",
                          {k.member("a", tcWchar), k.member("b", tcWchar)});
    l.attach(s, {0, 2}, 4);
    Program p1(s, kSer, property(true, false));
    ASSERT_NE(p1.p, nullptr);
    EXPECT_EQ(shape(p1.p), (std::vector<Op>{{64, 1, 4, 1}, {64, 1, 4, 0}}));
    Program p2(s, kSer, property(true, true));
    ASSERT_NE(p2.p, nullptr);
    EXPECT_EQ(shape(p2.p), (std::vector<Op>{{64, 4, 1, 1}}));
}

TEST_F(XCdrProgramGeneration, MaxSizeOfUnboundedTypeHasNoInstructions) {
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Unbounded",
                          {k.member("a", tcLong), k.member("s", k.string(0x7FFFFFFF))});
    l.attach(s, {0, 8}, 16);
    Program p(s, kMax, property());
    ASSERT_NE(p.p, nullptr);
    EXPECT_EQ(p->instructionCount, 0u);
    // An unbounded string has no maximum, so the result is a valid program with a flag and no
    // instructions. This is not a refusal, and callers must look at the flag before they use the
    // size.
    EXPECT_EQ(p->isUnbounded, 1);
    Program q(s, kSer, property());
    ASSERT_NE(q.p, nullptr);
    // The bound 0x7FFFFFFF stands for an unbounded string and is stored as it is, without the
    // extra 1 for the terminator that bounded strings get.
    EXPECT_EQ(q->instructions[1].u1.charMaxCount, 0x7FFFFFFFu);
}

// Every row must give a null program and log the expected text. The types are built first, each
// with one defect, so that a row fails for that reason alone.
TEST_F(XCdrProgramGeneration, Refusals) {
    Logged logged;
    auto *noSai =
        k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "NoLayout", {k.member("a", tcLong)});
    // 0x7FFFFFFB is 2147483643, the number in the expected message. It is smaller than the
    // unbounded value 0x7FFFFFFF, so it counts as a real bound and is refused as too large.
    auto *bigString = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "BigString",
                                  {k.member("text", k.string(0x7FFFFFFB))});
    l.attach(bigString, {0}, 8);
    // 0x3FFFFFFE is 1073741822 characters. That count alone fits, but at the 4 bytes each takes in
    // XCDR1 the string passes the 31-bit range.
    auto *bigWide = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "BigWide",
                                {k.member("wide", k.string(0x3FFFFFFE, true))});
    l.attach(bigWide, {0}, 8);
    auto *huge =
        k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Huge", {k.member("a", tcLong)});
    // Only the first size slot is raised, through the pointer attach() returns. The member itself
    // is an ordinary long, so nothing but the sample size can cause the refusal.
    l.attach(huge, {0}, 8)->typeSize[0] = 0x7FFFFFFF;
    // 0x10000 * 0x4000 is 2^30 elements, which still fits 32 bits. Times 8 bytes for a double it
    // is 2^33, so the byte count is what overflows.
    auto *tooMany = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "TooMany",
                                {k.member("a", k.array(tcDouble, {0x10000, 0x4000}))});
    l.attach(tooMany, {0}, 8);
    // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32 bits. Here the element count itself
    // overflows, and this has its own message, apart from the one for too many primitive bytes.
    auto *tooManyElements = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "TooManyElems",
                                        {k.member("a", k.array(k.string(4), {0x10000, 0x10000}))});
    l.attach(tooManyElements, {0}, 8);
    // A dimension of zero is refused with the same text as an overflowing count. The array stands
    // alone, so the case needs no layout.
    auto *emptyArray = k.array(tcLong, {0});
    // 0x10000000 doubles take 2^31 bytes, just one more than 0x7FFFFFFF.
    auto *bigSeq = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "BigSeq",
                               {k.member("q", k.wrap(MOX_CDR_TK_SEQUENCE, tcDouble, 0x10000000))});
    l.attach(bigSeq, {0}, 56);
    // Every enumerator is a label, yet a default branch exists: no default value.
    auto *two = k.enumeration("Two", {0, 1});
    auto *noDefault = k.unionOf("NoDefault", two, 2,
                                {k.branch("a", tcLong, 1, {0}), k.branch("b", tcLong, 2, {1}),
                                 k.branch("c", tcLong, 3, {})});
    l.attach(noDefault, {0, 4, 4, 4}, 8);
    // Only the kind is set and all else is zero, so the generator must refuse this type code from
    // the serialized bit alone, before it needs a name or members.
    MOXCdrTypeCode serialized;
    std::memset(&serialized, 0, sizeof serialized);
    serialized.kind = MOX_CDR_TC_SERIALIZED_BIT | MOX_CDR_TK_STRUCT;
    // Three separate key hash conditions: it must be big-endian, it can only be serialized, and it
    // needs the key switch as well. Each of these properties breaks exactly one of them.
    MOXXCdrProgramGenProperty keyHashLittle = property(true, true);
    keyHashLittle.key = keyHashLittle.keyHash = 1;
    MOXXCdrProgramGenProperty keyHashDeser = property(false, true);
    keyHashDeser.key = keyHashDeser.keyHash = 1;
    MOXXCdrProgramGenProperty keyHashNoKey = property(false, true);
    keyHashNoKey.keyHash = 1;
    const MOXXCdrProgramGenProperty plain = property();
    // The text is searched for as part of the log, so some rows give only the piece that
    // identifies their cause.
    struct Case {
        MOXCdrTypeCode *tc;
        uint32_t kind;
        const MOXXCdrProgramGenProperty *prop;
        const char *text;
    } cases[] = {
        {&serialized, kSer, &plain, "unsupported: typecode is in CDR representation"},
        {threeLongs(), kSer, &keyHashLittle,
         "failure generating serialize program for type ThreeLongs"},
        {threeLongs(), kDeser, &keyHashDeser,
         "failure generating deserialize program for type ThreeLongs"},
        {threeLongs(), kSer, &keyHashNoKey, "failure generating serialize program"},
        {threeLongs(), MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE, &plain,
         "unsupported: stream program"},
        {k.string(5), kSer, &plain, "failure generating serialize program for type NULL"},
        {noSai, kDeser, &plain, "failure getting sample access info for type NoLayout"},
        {huge, kSer, &plain, "failure getting type size is too big for type Huge"},
        {bigString, kSer, &plain,
         "failure generating serialize program for type BigString: String maximum length "
         "2147483643 for member text too large"},
        {bigWide, kSer, &plain, "String maximum length 1073741822 for member wide too large"},
        {tooMany, kSer, &plain,
         "failure generating serialize program for type TooMany: too many primitive values"},
        {tooManyElements, kSer, &plain, "program for type TooManyElems: too many elements"},
        {emptyArray, kSer, &plain, "too many elements"},
        {bigSeq, kSer, &plain, "program for type BigSeq: too many primitive values"},
        {noDefault, kSer, &plain, "failure generating serialize program for type NoDefault"},
    };
    for (const auto &c : cases) {
        // Old messages are removed before each case. Otherwise the text of an earlier refusal
        // could satisfy the check of a later one.
        logged.log.lines().clear();
        MOXXCdrProgram *p =
            MOXXCdrInterpreter_generateTypePluginProgram(c.tc, nullptr, c.kind, c.prop);
        EXPECT_EQ(p, nullptr) << c.text;
        // The check above does not stop the test when it fails, so a program that was built after
        // all is freed here.
        MOXXCdrInterpreter_deleteProgram(p);
        EXPECT_TRUE(logged.log.contains(c.text)) << c.text;
    }
    // Without memory to read, size programs need no layout.
    Program p(noSai, kMax, plain);
    EXPECT_NE(p.p, nullptr);
}

TEST(XCdrProgramGenerationMask, ComplianceMaskFromTheEnvironment) {
    Logged logged;
    // The mask belongs to the whole process and is read when programs are compiled. It is saved
    // here and put back at the end, so that tests running later see the value they expect.
    const uint32_t saved = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(0x68C);
    // With the variable absent, loading succeeds and leaves the mask alone. This differs from an
    // empty value, which the table below expects to fail.
    unsetenv("PAVO_XTYPES_COMPLIANCE_MASK");
    EXPECT_TRUE(MOXXCdrInterpreter_loadGlobalXTypeComplianceMask());
    EXPECT_EQ(MOXXCdrInterpreter_getGlobalXtypeComplianceMask(), 0x68Cu);
    // The number's prefix selects its base: 017 is octal and gives 15, 0x1 is hexadecimal. Text
    // after the number is accepted, so "300 trailing" gives 300. Text without a number, a negative
    // value and 4294967296 (2^32, one past the range) are refused. "0" is a valid mask and must
    // not be taken for a failure.
    struct Case {
        const char *text;
        bool ok;
        uint32_t mask;
    } cases[] = {{"0x1", true, 1},
                 {"xyz", false, 0x68C},
                 {"017", true, 15},
                 {"300 trailing", true, 300},
                 {"0xFFFFFFFF", true, 0xFFFFFFFF},
                 {"4294967296", false, 0x68C},
                 {"-1", false, 0x68C},
                 {"", false, 0x68C},
                 {"0", true, 0}};
    for (const auto &c : cases) {
        // Reset before each case, so that finding 0x68C after a refused value shows the mask was
        // left untouched and not merely left over from an earlier row.
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(0x68C);
        setenv("PAVO_XTYPES_COMPLIANCE_MASK", c.text, 1);
        EXPECT_EQ(MOXXCdrInterpreter_loadGlobalXTypeComplianceMask(), c.ok ? 1 : 0) << c.text;
        EXPECT_EQ(MOXXCdrInterpreter_getGlobalXtypeComplianceMask(), c.mask) << c.text;
    }
    unsetenv("PAVO_XTYPES_COMPLIANCE_MASK");

    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(0x68C);
    // 0x08C has no bit that the global 0x68C lacks, and it is accepted. 0x78C adds the bit 0x100
    // and is refused as inconsistent.
    EXPECT_TRUE(MOXXCdrXTypesComplianceMask_verifyGeneratedXTypesMask(0x08C));
    // This must be checked before the refused call below, because the captured lines accumulate.
    EXPECT_FALSE(logged.log.contains("bad param"));
    EXPECT_FALSE(MOXXCdrXTypesComplianceMask_verifyGeneratedXTypesMask(0x78C));
    EXPECT_TRUE(
        logged.log.contains("bad param: Inconsistent XTypes Compliance options for this type."));
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved);
}

} // namespace

namespace {

class XCdrProgramGenerationNested : public XCdrProgramGeneration {
  protected:
    // struct Point {long x; long y;} at 0 and 4.
    MOXCdrTypeCode *point(uint32_t extensibility = MOX_CDR_TC_FINAL_BIT) {
        // The extensibility is added to the struct kind, so passing 0 gives an appendable type. At
        // offsets 0 and 4 with size 8 a final Point has no padding, which is what lets it fold
        // into a parent's byte run.
        auto *p = k.aggregate(MOX_CDR_TK_STRUCT | extensibility, "Point",
                              {k.member("x", tcLong, 1), k.member("y", tcLong, 2)});
        l.attach(p, {0, 4}, 8);
        return p;
    }
};

TEST_F(XCdrProgramGenerationNested, EnumerationsAreCheckedWhereTheyMustBe) {
    auto *e = k.enumeration("Color", {0, 1, 5});
    // The value 0 stands for an appendable struct. The explicit uint32_t gives both list entries
    // one type.
    for (uint32_t ext : {uint32_t{MOX_CDR_TC_FINAL_BIT}, uint32_t{0}}) {
        auto *s = k.aggregate(MOX_CDR_TK_STRUCT | ext, "Painted",
                              {k.member("a", tcLong), k.member("c", e)});
        l.attach(s, {0, 4}, 8);
        Program ser(s, kSer, property());
        ASSERT_NE(ser.p, nullptr);
        // When writing, the value is checked against the enumerators, so the enumeration keeps its
        // own instruction with its type attached. It follows a 4-byte long, so it needs no
        // alignment.
        EXPECT_EQ(shape(ser.p), (std::vector<Op>{{64, 4, 1, 1}, {64, 1, 4, 0}}));
        EXPECT_EQ(ser->instructions[1].u1.enumTc, e);
        EXPECT_EQ(ser->instructions[1].u2.primitive.primitiveKind, uint32_t{MOX_CDR_TK_ENUM});
        Program de(s, kDeser, property());
        ASSERT_NE(de.p, nullptr);
        if (ext != 0) {
            // Final: no check on reception, so the enumeration joins the run.
            EXPECT_EQ(shape(de.p), (std::vector<Op>{{65, 8, 1, 1}}));
        } else {
            EXPECT_EQ(shape(de.p), (std::vector<Op>{{65, 4, 1, 1}, {65, 1, 4, 0}}));
            EXPECT_EQ(de->instructions[1].u1.enumTc, e);
        }
    }
    // Without inlining the enumeration runs its own (inline) program.
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Painted2", {k.member("c", e)});
    l.attach(s, {0}, 4);
    MOXXCdrProgramGenProperty prop = property();
    prop.inlineEnums = 0;
    Program p(s, kSer, prop);
    ASSERT_NE(p.p, nullptr);
    EXPECT_EQ(opCodes(p.p), (std::vector<unsigned>{8}));
    const MOXXCdrProgram *nested = p->instructions[0].u2.program;
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->typeCode, e);
    EXPECT_EQ(shape(nested), (std::vector<Op>{{64, 1, 4, 1}}));
    EXPECT_EQ(nested->instructions[0].u1.enumTc, e);
    // A nested program uses the dependent list of the top-level program but does not own it. Only
    // the top-level program is to be deleted. Deleting a nested one separately would free it
    // twice.
    EXPECT_EQ(nested->dependentPrograms, p->dependentPrograms);
    EXPECT_FALSE(nested->ownsDependentPrograms);
}

// A resolved alias is treated as the long behind it, and the two members fold into 8 bytes. With
// resolving off the alias becomes a type of its own, which ends the run after 4 bytes and calls a
// nested program holding the other 4.
TEST_F(XCdrProgramGenerationNested, AliasesResolvedOrNested) {
    auto *alias = k.wrap(MOX_CDR_TK_ALIAS, tcLong);
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Aliased",
                          {k.member("a", tcLong), k.member("b", alias)});
    l.attach(s, {0, 4}, 8);
    Program resolved(s, kSer, property());
    ASSERT_NE(resolved.p, nullptr);
    EXPECT_EQ(shape(resolved.p), (std::vector<Op>{{64, 8, 1, 1}}));
    MOXXCdrProgramGenProperty prop = property();
    prop.resolveAliases = 0;
    Program nested(s, kSer, prop);
    ASSERT_NE(nested.p, nullptr);
    EXPECT_EQ(opCodes(nested.p), (std::vector<unsigned>{64, 8}));
    const MOXXCdrProgram *ap = nested->instructions[1].u2.program;
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(ap->typeCode, alias);
    EXPECT_EQ(shape(ap), (std::vector<Op>{{64, 4, 1, 1}}));
}

TEST_F(XCdrProgramGenerationNested, NestedTypesFoldOrRunTheirOwnProgram) {
    MOXCdrTypeCode *pt = point();
    auto *line = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Line",
                             {k.member("id", tcLong), k.member("from", pt), k.member("to", pt),
                              k.member("name", k.string(8))});
    // The id takes 0 to 4 and the two points 4 to 12 and 12 to 20, without gaps. The name starts
    // at 24, after padding.
    l.attach(line, {0, 4, 12, 24}, 32);
    // Memory equals CDR: the points become bytes and join the run.
    Program folded(line, kSer, property());
    ASSERT_NE(folded.p, nullptr);
    EXPECT_EQ(opCodes(folded.p), (std::vector<unsigned>{64, 32}));
    // 4 bytes of id and twice 8 bytes of points make a single run of 20.
    EXPECT_EQ(folded->instructions[0].elementCount, 20u);
    EXPECT_EQ(folded->instructions[0].u2.primitive.byteCount, 20u);
    // Swapped, the points run one shared nested program.
    Program swapped(line, kSer, property(false, false));
    ASSERT_NE(swapped.p, nullptr);
    EXPECT_EQ(opCodes(swapped.p), (std::vector<unsigned>{64, 8, 8, 32}));
    const MOXXCdrProgram *from = swapped->instructions[1].u2.program;
    // Both members have the same type and kind, so one program serves them. It is found again
    // through the dependent list by exactly that pair.
    EXPECT_EQ(from, swapped->instructions[2].u2.program);
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->typeCode, pt);
    EXPECT_EQ(MOXXCdrDependentProgramList_findProgram(swapped->dependentPrograms, pt, kSer), from);
    EXPECT_EQ(shape(from), (std::vector<Op>{{64, 1, 4, 1}, {64, 1, 4, 0}}));
    EXPECT_EQ(from->isFast, 1);
    EXPECT_EQ(swapped->isFast, 0);
    EXPECT_EQ(swapped->instructions[1].u3.isBaseSlot, 0);
    // Their own program is kept on request.
    MOXXCdrProgramGenProperty keep = property();
    keep.keepFoldedTypePrograms = 1;
    Program kept(line, kSer, keep);
    ASSERT_NE(kept.p, nullptr);
    EXPECT_EQ(opCodes(kept.p), (std::vector<unsigned>{64, 32}));
    // The instructions are the same as without the switch. Folding alone does not need a program
    // for Point, so the entry in the list is the only visible effect.
    EXPECT_NE(MOXXCdrDependentProgramList_findProgram(kept->dependentPrograms, pt, kSer), nullptr);
    // Deserializing skips the nested program of a member that is not in the sample.
    l.infos.back().memberAccessInfos[2].notInSample = 1;
    Program de(line, kDeser, property(false, false));
    ASSERT_NE(de.p, nullptr);
    // The bytes of the absent member are still in the stream and must be passed over. Its opcode
    // is therefore 10 instead of 9, and it refers to a skip program for Point, not to the
    // deserialize program used for from.
    EXPECT_EQ(opCodes(de.p), (std::vector<unsigned>{65, 9, 10, 33}));
    EXPECT_EQ(de->instructions[2].u2.program->kind, kSkip);
}

TEST_F(XCdrProgramGenerationNested, RecursiveTypesCompileOnce) {
    // The sequence needs the node and the node needs the sequence. The member is created without a
    // type and filled in once the sequence exists.
    auto *node = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Node",
                             {k.member("v", tcLong), k.member("kids", nullptr)});
    auto *kids = k.wrap(MOX_CDR_TK_SEQUENCE, node, 0x7FFFFFFF);
    node->members[1].representation.type = kids;
    l.attach(node, {0, 8}, 64);
    Program p(node, kSer, property());
    ASSERT_NE(p.p, nullptr);
    EXPECT_EQ(opCodes(p.p), (std::vector<unsigned>{64, 136}));
    // The program is registered before its members are finished, as the recursion ends by pointing
    // back to the program under construction. Anything that walks nested programs must allow for
    // such a cycle.
    EXPECT_EQ(p->instructions[1].u2.program, p.p);
    EXPECT_EQ(p->instructions[1].elementTc, node);
}

TEST_F(XCdrProgramGenerationNested, NestingDeeperThanTheLimitIsRefused) {
    Logged logged;
    MOXCdrTypeCode *inner = point();
    // Builds Level0 up to Level(MAX_DEPTH + 1), each wrapping the previous one, with Point in the
    // centre. That is two levels more than the limit test at the end uses.
    for (int i = 0; i < MOX_CDR_TYPECODE_MAX_DEPTH + 2; ++i) {
        auto *outer = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT,
                                  ("Level" + std::to_string(i)).c_str(),
                                  {k.member("o", tcOctet), k.member("in", inner)});
        l.attach(outer, {0, 4}, 12);
        inner = outer;
    }
    // Swapped, so that no level folds into bytes.
    const MOXXCdrProgramGenProperty prop = property(false, false);
    EXPECT_EQ(MOXXCdrInterpreter_generateTypePluginProgram(inner, nullptr, kSer, &prop), nullptr);
    // The failure is passed outward and each level reports itself, so both the innermost and the
    // outermost wrapper appear in the log.
    EXPECT_TRUE(logged.log.contains("failure generating serialize program for type Level0"));
    EXPECT_TRUE(logged.log.contains("failure generating serialize program for type Level" +
                                    std::to_string(MOX_CDR_TYPECODE_MAX_DEPTH + 1)));
    // At the limit the chain compiles.
    Program ok(inner->members[1].representation.type->members[1].representation.type, kSer, prop);
    EXPECT_NE(ok.p, nullptr);
}

} // namespace

namespace {

using Nested = XCdrProgramGenerationNested;

// A key member is also marked as required, since a member with neither flag is compiled as
// optional, as the test of optional members shows by passing 0.
unsigned char keyFlags() {
    return MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED;
}

TEST_F(Nested, KeyProgramsAndKeyHash) {
    // Keys a (id 5) and c (id 2) around the plain b (id 3).
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "Keyed",
                          {k.member("a", tcLong, 5, keyFlags()), k.member("b", tcLong, 3),
                           k.member("c", tcLong, 2, keyFlags())});
    l.attach(s, {0, 4, 8}, 12);
    MOXXCdrProgramGenProperty key = property(true, false);
    key.key = 1;
    Program kp(s, kSer, key);
    ASSERT_NE(kp.p, nullptr);
    EXPECT_EQ(kp->isKeyProgram, 1);
    // Only a and c are written. In memory they are at 0 and 8, so they cannot share a copy. In the
    // stream c follows a at 4 and needs no further alignment.
    EXPECT_EQ(shape(kp.p), (std::vector<Op>{{64, 4, 1, 1}, {64, 4, 1, 0}}));
    EXPECT_EQ(kp->instructions[1].member, &s->members[2]);

    // Key hash: member-id order, no DHEADER although the struct is appendable.
    MOXXCdrProgramGenProperty hash = property(false, true);
    hash.key = hash.keyHash = 1;
    hash.interpretNestedTypes = 0; // keeps the maximum's instructions to look at
    for (uint32_t kind : {kSer, kMax}) {
        Program hp(s, kind, hash);
        ASSERT_NE(hp.p, nullptr);
        // Exactly two instructions means no header was compiled. The order follows the ids: c with
        // id 2 comes before a with id 5, although a is declared first.
        ASSERT_EQ(hp->instructionCount, 2u);
        EXPECT_EQ(hp->instructions[0].member, &s->members[2]);
        EXPECT_EQ(hp->instructions[1].member, &s->members[0]);
    }
    // Without the key hash the appendable struct has its DHEADER in XCDR2.
    MOXXCdrProgramGenProperty key2 = property(false, true);
    key2.key = 1;
    Program k2(s, kSer, key2);
    ASSERT_NE(k2.p, nullptr);
    // Here the order is the declaration order again, after the DHEADER.
    EXPECT_EQ(opCodes(k2.p), (std::vector<unsigned>{24, 64, 64}));

    // Reading the key out of a whole sample skips the other members.
    Program tk(s, kToKey, property(true, false));
    ASSERT_NE(tk.p, nullptr);
    // A whole sample also contains b, so its bytes must be consumed before c can be read. A key
    // program could leave it out, because there b is not in the stream.
    EXPECT_EQ(opCodes(tk.p), (std::vector<unsigned>{65, 66, 65}));

    // A mutable keyed struct read as key: the member-id index holds the keys only.
    auto *m = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "KeyedMutable",
                          {k.member("a", tcLong, 5, keyFlags()), k.member("b", tcLong, 3),
                           k.member("c", tcLong, 2, keyFlags())});
    l.attach(m, {0, 4, 8}, 12);
    Program mk(m, kDeser, key2);
    ASSERT_NE(mk.p, nullptr);
    ASSERT_NE(mk->memberIdIndex, nullptr);
    // The entries are sorted by member id, 2 before 5, and not by declaration. The plain member
    // with id 3 has no entry.
    ASSERT_EQ(mk->memberIdIndex->count, 2u);
    EXPECT_EQ(mk->memberIdIndex->entries[0].key, 2);
    EXPECT_EQ(mk->memberIdIndex->entries[1].key, 5);
    EXPECT_EQ(mk->isFast, 0);
}

TEST_F(Nested, MutableAndAppendableHeaders) {
    // The ids and types are picked to need different headers: a fixed 4-byte long, a string whose
    // id 0x3F01 is above 0x3F00, and a bounded sequence of longs. The string is unbounded, so the
    // maximum size has no instructions in the table below.
    auto *m = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "Mut",
                          {k.member("a", tcLong, 1), k.member("s", k.string(0x7FFFFFFF), 0x3F01),
                           k.member("q", k.wrap(MOX_CDR_TK_SEQUENCE, tcLong, 9), 3)});
    l.attach(m, {0, 8, 16}, 72);
    // When writing or sizing, each member has a header instruction (40 or 42) before it. XCDR2
    // opens with a DHEADER, while XCDR1 closes with 48 or 50. When reading, members may come in
    // any order, so no header is compiled and an id index finds the instruction. An XCDR2 skip
    // needs no index because the DHEADER gives the length. An XCDR1 skip has no such length and
    // does need one.
    struct Case {
        uint32_t kind;
        bool xcdr2;
        std::vector<unsigned> ops;
        bool idIndex;
    } cases[] = {
        {kSer, true, {24, 40, 64, 40, 32, 40, 192}, false},
        {kSer, false, {40, 64, 40, 32, 40, 192, 48}, false},
        {kSize, true, {26, 42, 66, 42, 34, 42, 194}, false},
        {kMin, false, {42, 66, 42, 34, 42, 194, 50}, false},
        {kMax, false, {}, false},
        {kDeser, true, {25, 65, 33, 193}, true},
        {kDeser, false, {65, 33, 193}, true},
        {kSkip, true, {25, 66, 34, 194}, false},
        {kSkip, false, {66, 34, 194}, true},
        {kToKey, true, {25, 65, 33, 193}, true},
    };
    for (const auto &c : cases) {
        Program p(m, c.kind, property(true, c.xcdr2));
        ASSERT_NE(p.p, nullptr);
        EXPECT_EQ(opCodes(p.p), c.ops) << c.kind << " " << c.xcdr2;
        EXPECT_EQ(p->memberIdIndex != nullptr, c.idIndex) << c.kind << " " << c.xcdr2;
        if (c.kind == kSer) {
            // In XCDR2 the DHEADER is instruction 0, so the first member header is at 1. From
            // there headers and members alternate, which puts the headers at h, h + 2 and h + 4.
            const uint32_t h = c.xcdr2 ? 1 : 0;
            const auto &ha = p->instructions[h].u1.header;
            const auto &hs = p->instructions[h + 2].u1.header;
            const auto &hq = p->instructions[h + 4].u1.header;
            if (c.xcdr2) {
                // The long has a fixed length of 4. The string and the sequence already start with
                // a count, which then also serves as the member length: in steps of 1 byte for the
                // string and of 4 bytes for the longs.
                EXPECT_EQ(ha.lengthCode, MOX_XCDR_LC_4);
                EXPECT_EQ(hs.lengthCode, MOX_XCDR_LC_NEXTINT_1);
                EXPECT_EQ(hq.lengthCode, MOX_XCDR_LC_NEXTINT_4);
            } else {
                EXPECT_EQ(ha.useExtendedPid, 0);
                EXPECT_EQ(hs.useExtendedPid, 1) << "id above 0x3F00";
                EXPECT_EQ(hq.useExtendedPid, 2);
            }
        }
    }
    // Appendable: a DHEADER in XCDR2, nothing in XCDR1; runs still fold.
    auto *a = k.aggregate(MOX_CDR_TK_STRUCT, "App", {k.member("a", tcLong), k.member("b", tcLong)});
    l.attach(a, {0, 4}, 8);
    Program a2(a, kSer, property(true, true));
    EXPECT_EQ(shape(a2.p), (std::vector<Op>{{24, 0}, {64, 8, 1, 1}}));
    EXPECT_EQ(a2->isFast, 1);
    Program a1(a, kSer, property(true, false));
    EXPECT_EQ(shape(a1.p), (std::vector<Op>{{64, 8, 1, 1}}));
    // Reading an appendable type keeps members apart: its end may come early.
    Program ad(a, kDeser, property(true, true));
    EXPECT_EQ(shape(ad.p), (std::vector<Op>{{25, 0}, {65, 4, 1, 1}, {65, 4, 1, 0}}));
}

TEST_F(Nested, OptionalMembersCarryTheirOwnHeader) {
    auto *s = k.aggregate(
        MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Opt",
        {k.member("a", tcLong, 1), k.member("o", tcLong, 2, 0), k.member("b", tcLong, 3)});
    l.attach(s, {0, 8, 16}, 24);
    for (uint32_t kind : {kSer, kDeser, kSkip, kSize, kMax, kMin, kToKey}) {
        for (bool xcdr2 : {false, true}) {
            MOXXCdrProgramGenProperty prop = property(true, xcdr2);
            // Keeps the instructions of the maximum and minimum kinds, which could otherwise be
            // replaced by a cached size.
            prop.interpretNestedTypes = 0;
            Program p(s, kind, prop);
            ASSERT_NE(p.p, nullptr);
            const std::vector<unsigned> ops = opCodes(p.p);
            // The four are a, the header of o, o itself and b. Even in a final struct the optional
            // member has its own header, because a reader must learn whether the value is there.
            ASSERT_EQ(ops.size(), 4u) << kind;
            EXPECT_EQ(ops[1] & MOX_XCDR_OPCODE_CATEGORY_MASK,
                      unsigned{MOX_XCDR_CATEGORY_MEMBER_HEADER});
            EXPECT_EQ(p->instructions[2].memberKind, MOX_XCDR_MEMBER_KIND_OPTIONAL);
            // An optional value may be absent, so the position after it depends on the sample. The
            // generator cannot count on earlier alignment and makes both o and b align at run
            // time.
            EXPECT_EQ(p->instructions[2].mustAlign, 1);
            EXPECT_EQ(p->instructions[3].mustAlign, 1) << "after an optional member";
            EXPECT_EQ(p->isFast, 0);
        }
    }
}

TEST_F(Nested, UnionsDiscriminatorAndLabels) {
    // Branch a has the labels 1 and 2, s has -1, and d has no label because index 2 names it as
    // the default branch. All branches share offset 8, since only one of them is present in a
    // sample.
    auto *u = k.unionOf("U", tcLong, 2,
                        {k.branch("a", tcLong, 1, {1, 2}), k.branch("s", k.string(4), 2, {-1}),
                         k.branch("d", tcShort, 3, {})});
    l.attach(u, {0, 8, 8, 8}, 16);
    Program p(u, kSer, property(true, false));
    ASSERT_NE(p.p, nullptr);
    // Instruction 0 is the discriminator and the branches follow in declaration order. Only one
    // branch runs after the discriminator, so nothing is folded across branches and each keeps its
    // own alignment.
    EXPECT_EQ(shape(p.p), (std::vector<Op>{{64, 4, 1, 1}, {64, 4, 1, 1}, {32, 1}, {64, 2, 1, 1}}));
    EXPECT_EQ(p->discriminatorKind, uint32_t{MOX_CDR_TK_LONG});
    EXPECT_EQ(p->discriminatorIndex, 0u);
    EXPECT_EQ(p->instructions[0].member, nullptr);
    EXPECT_EQ(p->instructions[1].member, &u->members[0]);
    EXPECT_EQ(p->instructions[1].memberOffsets[0], 8u);
    EXPECT_EQ(p->isFast, 0);
    ASSERT_NE(p->labelIndex, nullptr);
    // There are three entries for two labelled branches, since each label counts. They are sorted
    // by value as -1, 1, 2, so the first leads to s at instruction 2. The default branch is kept
    // apart, at instruction 3.
    ASSERT_EQ(p->labelIndex->count, 3u);
    EXPECT_EQ(p->labelIndex->entries[0].key, -1);
    EXPECT_EQ(p->labelIndex->entries[0].instructionIndex, 2u);
    EXPECT_EQ(p->labelIndex->defaultIndex, 3u);
    // The default discriminator is the lowest value no label names.
    EXPECT_EQ(p->defaultDiscriminator, 0);

    u->kind |= MOX_CDR_TC_MUTABLE_BIT;
    Program m(u, kSer, property(true, true));
    ASSERT_NE(m.p, nullptr);
    EXPECT_EQ(opCodes(m.p), (std::vector<unsigned>{24, 40, 64, 40, 64, 40, 32, 40, 64}));
    // The DHEADER is 0 and the header of the discriminator is 1, so the discriminator itself moves
    // to 2. Code that assumed it at index 0 would fail for mutable unions.
    EXPECT_EQ(m->discriminatorIndex, 2u);
    EXPECT_NE(m->labelIndex, nullptr);
    Program md(u, kDeser, property(true, true));
    ASSERT_NE(md.p, nullptr);
    EXPECT_NE(md->memberIdIndex, nullptr);
    // A mutable union is read by the member ids in the stream, so the branch is found through the
    // id index and no labels are needed. Skipping needs neither index, as the DHEADER tells how
    // far to go.
    EXPECT_EQ(md->labelIndex, nullptr);
    Program ms(u, kSkip, property(true, true));
    ASSERT_NE(ms.p, nullptr);
    EXPECT_EQ(ms->memberIdIndex, nullptr);
    EXPECT_EQ(ms->labelIndex, nullptr);
}

TEST_F(Nested, ValueTypesCompileTheirBaseFirst) {
    auto *base = k.aggregate(MOX_CDR_TK_VALUE | MOX_CDR_TC_FINAL_BIT, "Base",
                             {k.member("b", tcLong, 1, keyFlags())});
    l.attach(base, {0}, 4);
    auto *v =
        k.aggregate(MOX_CDR_TK_VALUE | MOX_CDR_TC_FINAL_BIT, "Derived", {k.member("z", tcLong, 2)});
    // The base type is linked after creation. The layout of the derived type lists only its own
    // member z at offset 4, and b at offset 0 belongs to the layout of the base.
    v->type = base;
    l.attach(v, {4}, 8);
    Program p(v, kSer, property());
    ASSERT_NE(p.p, nullptr);
    EXPECT_EQ(p->hasBase, 1);
    // The base runs as a nested program in the first slot. It is not folded with z, although the
    // two longs are adjacent in memory.
    EXPECT_EQ(opCodes(p.p), (std::vector<unsigned>{8, 64}));
    EXPECT_EQ(p->instructions[0].u3.isBaseSlot, 1);
    EXPECT_EQ(p->instructions[0].member, nullptr);
    ASSERT_NE(p->instructions[0].u2.program, nullptr);
    EXPECT_EQ(p->instructions[0].u2.program->typeCode, base);
    // Reading the key: the base holds the key, the own member is skipped.
    Program tk(v, kToKey, property());
    ASSERT_NE(tk.p, nullptr);
    // The base is read with its own program because it contains the key, while z is only passed
    // over.
    EXPECT_EQ(opCodes(tk.p), (std::vector<unsigned>{9, 66}));
}

TEST_F(Nested, CollectionHeadersFollowTheComplianceMask) {
    const uint32_t saved = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
    MOXCdrTypeCode *pt = point();
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "Collections",
                          {k.member("pts", k.wrap(MOX_CDR_TK_SEQUENCE, pt, 4), 1),
                           k.member("arr", k.array(pt, {3}), 2),
                           k.member("longs", k.wrap(MOX_CDR_TK_SEQUENCE, tcLong, 4), 3)});
    // The sequence of points takes 0 to 56, the array 3 * 8 = 24 bytes up to 80, and the sequence
    // of longs another 56 up to 136.
    l.attach(s, {0, 56, 80}, 136);
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(0x68C);
    {
        Program p(s, kSer, property(false, true));
        ASSERT_NE(p.p, nullptr);
        // With bit 0x1 off the collections of structs have no header of their own. The member
        // header must then give the length separately, hence NEXTINT. The array is one nested
        // instruction repeated 3 times.
        EXPECT_EQ(opCodes(p.p), (std::vector<unsigned>{24, 40, 136, 40, 8, 40, 192}));
        EXPECT_EQ(p->instructions[1].u1.header.lengthCode, MOX_XCDR_LC_NEXTINT);
        EXPECT_EQ(p->instructions[3].u1.header.lengthCode, MOX_XCDR_LC_NEXTINT);
        EXPECT_EQ(p->instructions[4].elementCount, 3u);
    }
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(0x68C | 0x1);
    {
        Program p(s, kSer, property(false, true));
        ASSERT_NE(p.p, nullptr);
        // The program records the mask in force when it was compiled, so changing the global mask
        // later does not alter this value.
        EXPECT_EQ(p->xtypesComplianceMask, 0x68Du);
        // With bit 0x1 on, 72 comes before the sequence and the array of points. The sequence of
        // longs stays as it was, because its elements are primitive.
        EXPECT_EQ(opCodes(p.p), (std::vector<unsigned>{24, 40, 72, 136, 40, 72, 8, 40, 192}));
        // The collection header starts with a length in bytes, so the member header can use that
        // value in steps of 1 and needs none of its own.
        EXPECT_EQ(p->instructions[1].u1.header.lengthCode, MOX_XCDR_LC_NEXTINT_1);
        EXPECT_EQ(p->instructions[4].u1.header.lengthCode, MOX_XCDR_LC_NEXTINT_1);
        EXPECT_EQ(p->instructions[7].u1.header.lengthCode, MOX_XCDR_LC_NEXTINT_4);
        // XCDR1 has no collection headers.
        Program p1(s, kSer, property(false, false));
        ASSERT_NE(p1.p, nullptr);
        EXPECT_EQ(opCodes(p1.p), (std::vector<unsigned>{40, 136, 40, 8, 40, 192, 48}));
    }
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved);
}

} // namespace

namespace {

TEST_F(Nested, MaximumAndMinimumSizesAreCachedOnce) {
    auto *inner = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Inner",
                              {k.member("x", tcLong), k.member("s", k.string(8))});
    l.attach(inner, {0, 8}, 16);
    auto *outer = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Outer",
                              {k.member("o", tcOctet), k.member("in", inner)});
    l.attach(outer, {0, 8}, 24);
    // Inner takes 4 for the long, then 4 for the string length and 9 characters with terminator:
    // 17 at most. With an empty string it is 4 + 4 + 1 = 9. Outer adds the octet and 3 padding
    // bytes, giving 21 and 13. The XCDR1 minimum is not cached, so its row has no size.
    struct Case {
        uint32_t kind;
        bool xcdr2;
        bool cached;
        uint32_t size;
    } cases[] = {{kMax, false, true, 21},
                 {kMax, true, true, 21},
                 {kMin, true, true, 13},
                 {kMin, false, false, 0}};
    for (const auto &c : cases) {
        Program p(outer, c.kind, property(true, c.xcdr2));
        ASSERT_NE(p.p, nullptr);
        const MOXXCdrProgram *nested =
            MOXXCdrDependentProgramList_findProgram(p->dependentPrograms, inner, c.kind);
        ASSERT_NE(nested, nullptr);
        // A cached program has no instruction array. Code that walks instructions must test the
        // pointer first.
        EXPECT_EQ(p->instructions == nullptr, c.cached) << c.kind << " " << c.xcdr2;
        EXPECT_EQ(nested->instructions == nullptr, c.cached);
        if (c.cached) {
            EXPECT_EQ(p->cachedSize, c.size) << c.kind << " " << c.xcdr2;
            EXPECT_EQ(nested->cachedSize, c.kind == kMax ? 17u : 9u);
            MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
            uint32_t size = 0;
            // The public functions must return the cached value even though the program has
            // nothing to execute.
            ASSERT_TRUE(c.kind == kMax
                            ? MOXXCdrInterpreter_getSerSampleMaxSize(&size, outer, p.p, &context)
                            : MOXXCdrInterpreter_getSerSampleMinSize(&size, outer, p.p, &context));
            EXPECT_EQ(size, c.size);
        }
    }
    // Without interpreting nested types the sizes are computed at every call.
    MOXXCdrProgramGenProperty prop = property();
    prop.interpretNestedTypes = 0;
    Program p(outer, kMax, prop);
    ASSERT_NE(p.p, nullptr);
    EXPECT_NE(p->instructions, nullptr);
}

} // namespace

namespace {

// The alignment the generator leaves out must be alignment the stream already has.
TEST_F(XCdrProgramGeneration, ElidedAlignmentWritesTheSameBytes) {
    // The member types differ in alignment on purpose. After the octet the long must align, the
    // short after the long need not, and the double after the short must again.
    struct C {
        uint8_t o;
        int32_t l;
        int16_t s;
        double d;
    } sample{1, 2, 3, 1.5};
    auto *t = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Aligned",
                          {k.member("o", tcOctet), k.member("l", tcLong), k.member("s", tcShort),
                           k.member("d", tcDouble)});
    l.attach(t, {offsetof(C, o), offsetof(C, l), offsetof(C, s), offsetof(C, d)}, sizeof(C));
    // The octet is at 0, the long at 4 and the short at 8 to 10. An XCDR1 double aligns to 8 and
    // starts at 16, for 24 bytes in all. In XCDR2 it aligns to 4 and starts at 12, for 20 bytes.
    // The value 1.5 is 0x3FF8 followed by zeros.
    struct Case {
        bool little, xcdr2;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {false, false, {1, 0, 0, 0, 0,    0,    0, 2, 0, 3, 0, 0,
                        0, 0, 0, 0, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {false, true, {1, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 0, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {true, false, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0,    0,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {true, true, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
    };
    for (const auto &c : cases) {
        Program p(t, kSer, property(c.little, c.xcdr2));
        ASSERT_NE(p.p, nullptr);
        std::vector<char> buffer(64, 0);
        MOXCdrStream s;
        std::memset(&s, 0, sizeof s);
        MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
        // Padding is written as zeros, so the comparison can include the gaps.
        s.zeroOnAlign = 1;
        s.endian = c.little ? 1 : 0;
        // The sample is in the byte order of a little-endian host, so only big-endian output is
        // swapped. This must agree with the property the program was compiled with, which decides
        // whether members are copied as bytes.
        s.needByteSwap = c.little ? 0 : 1;
        MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
        ASSERT_EQ(MOXXCdrInterpreter_fullSerializeSample(&s, &sample, t, p.p, &ctx), 1);
        // Takes everything from the start of the buffer to the stream's position, so extra or
        // missing padding changes the length and fails the comparison.
        const std::vector<unsigned char> written(buffer.data(), s.currentPosition);
        EXPECT_EQ(written, c.bytes) << c.little << " " << c.xcdr2;
    }
}

} // namespace

namespace {

TEST_F(XCdrProgramGeneration, WhatFollowsASequenceAlignsAgain) {
    // An empty sequence leaves the stream 4-aligned only: an XCDR1 double after
    // it must align, whatever the sequence's element alignment.
    auto *s = k.aggregate(
        MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "SeqThenDouble",
        {k.member("q", k.wrap(MOX_CDR_TK_SEQUENCE, tcDouble, 4)), k.member("d", tcDouble)});
    l.attach(s, {0, 56}, 64);
    Program p(s, kSer, property(false, false));
    ASSERT_NE(p.p, nullptr);
    // The sequence's length takes 4 bytes, so with no elements the stream stands at 4 and the
    // double has to move to 8. Leaving out its alignment would only be right for sequences that
    // are not empty.
    EXPECT_EQ(shape(p.p), (std::vector<Op>{{192, 1, 8, 1}, {64, 1, 8, 1}}));
}

TEST_F(XCdrProgramGeneration, StringsMergeOnlyWhenAdjacent) {
    auto *s = k.aggregate(
        MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Strings",
        {k.member("a", k.string(8)), k.member("b", k.string(8)), k.member("c", k.string(8))});
    l.attach(s, {0, 8, 24}, 32);
    Program p(s, kSer, property());
    ASSERT_NE(p.p, nullptr);
    // The pointers at 0 and 8 are adjacent and become one instruction with count 2. The third is
    // at 24, leaving a gap at 16, so stepping from pointer to pointer would miss it.
    EXPECT_EQ(shape(p.p), (std::vector<Op>{{32, 2}, {32, 1}}));
    EXPECT_EQ(p->instructions[1].memberOffsets[0], 24u);
}

TEST_F(XCdrProgramGeneration, UnionBranchesAlwaysCompile) {
    // Each branch needs its instruction for the label index to point right.
    auto *u = k.unionOf("Hidden", tcLong, -1,
                        {k.branch("a", tcLong, 1, {1}), k.branch("b", tcShort, 2, {2})});
    u->kind |= MOX_CDR_TC_FINAL_BIT;
    u->members[0].annotations.isSerialized = 0;
    l.attach(u, {0, 4, 4}, 8);
    Program p(u, kSer, property());
    ASSERT_NE(p.p, nullptr);
    // The discriminator and both branches. A struct would drop a member that is not serialized,
    // but here the instruction for a stays.
    ASSERT_EQ(p->instructionCount, 3u);
    ASSERT_NE(p->labelIndex, nullptr);
    ASSERT_EQ(p->labelIndex->count, 2u);
    // Entry 1 is the label 2. Following its index must arrive at branch b, which would fail if
    // dropping a had shifted the later instructions.
    EXPECT_EQ(p->instructions[p->labelIndex->entries[1].instructionIndex].member, &u->members[1]);
}

} // namespace
