// Shapes of the sample programs: octet runs for fixed types with zero
// defaults, what each layout emits, union instruction order and fields,
// sequence content opcodes, per-phase array element sizes, and refusals.
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "interpreter/SampleProgram.h"
#include "log/log_mask.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_sampleProgram.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_typeCode.h"

namespace {

using namespace pavo::xcdr::sample;

constexpr uint32_t kUnbounded = 0x7FFFFFFF;
constexpr MOXXCdrProgramKind kInit = MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE;
constexpr MOXXCdrProgramKind kAllocated = MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE;

MOXXCdrProgramGenProperty property(uint32_t unboundedSize = kUnbounded) {
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = 1;
    p.xcdr2 = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = unboundedSize;
    return p;
}

// One top-level program that owns its list.
struct Generated {
    MOXXCdrProgram *program;
    explicit Generated(MOXCdrTypeCode *tc, MOXXCdrProgramKind kind,
                       uint32_t unboundedSize = kUnbounded) {
        const MOXXCdrProgramGenProperty p = property(unboundedSize);
        program = MOXXCdrInterpreter_generateSampleProgram(tc, nullptr, kind, &p);
    }
    ~Generated() { MOXXCdrInterpreter_deleteProgram(program); }
    Generated(const Generated &) = delete;
    Generated &operator=(const Generated &) = delete;
    const MOXXCdrInstruction &operator[](uint32_t i) const { return program->instructions[i]; }
};

// Error reports of the xcdr module, captured.
struct Reports {
    cdrtest::LogCapture log{MOXXCdrLog_setBitmaps, MOX_LOG_BIT_EXCEPTION, 0xFFFFFFFFu};
};

struct Layouts {
    std::deque<MOXXCdrSampleAccessInfo> sais;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> infos;

    MOXXCdrSampleAccessInfo *layout(MOXCdrTypeCode *tc, std::vector<uint32_t> sizes,
                                    std::vector<uint32_t> offsets, unsigned char flags = 1) {
        std::vector<MOXXCdrMemberAccessInfo> list;
        for (uint32_t o : offsets) {
            MOXXCdrMemberAccessInfo info{};
            for (uint32_t &v : info.offsets) {
                v = o;
            }
            list.push_back(info);
        }
        infos.push_back(std::move(list));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = flags;
        for (size_t i = 0; i < 4; ++i) {
            sai.typeSize[i] = sizes[sizes.size() == 4 ? i : 0];
        }
        sai.memberAccessInfos = infos.back().data();
        sais.push_back(sai);
        tc->sampleAccessInfo = &sais.back();
        return &sais.back();
    }
};

void setDefault(MOXCdrTypeCodeMember &m, int32_t value) {
    m.annotations.defaultValue.kind = MOX_CDR_TK_LONG;
    m.annotations.defaultValue.value.longValue = value;
}

TEST(XCdrSampleGeneration, FixedTypesWithZeroDefaultsInEachLayout) {
    tctest::Corpus k;
    Layouts l;
    auto *fixed =
        k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Fixed",
                    {k.member("a", &MOXCdr_g_tc_long), k.member("b", &MOXCdr_g_tc_double)});
    l.layout(fixed, {16}, {0, 8});
    {
        Generated init(fixed, kInit);
        ASSERT_NE(init.program, nullptr);
        ASSERT_EQ(init.program->instructionCount, 1u);
        EXPECT_EQ(init[0].opCode, MOXXCdrSampleInterpreter_g_primitiveOpCode[0]);
        EXPECT_EQ(init[0].elementCount, 16u);
        EXPECT_EQ(init[0].memberTc, &MOXXCdr_g_tc_octet);
        EXPECT_EQ(initKind(&init[0]), uint32_t{MOX_CDR_TK_OCTET});
        EXPECT_EQ(initSize(&init[0]), 1u);
        Generated allocated(fixed, kAllocated);
        ASSERT_NE(allocated.program, nullptr);
        EXPECT_EQ(allocated.program->instructionCount, 0u);
        EXPECT_EQ(allocated.program->instructions, nullptr);
    }
    // Flat data: only non-zero defaults are written.
    l.layout(fixed, {16}, {0, 8}, 0x11);
    {
        Generated init(fixed, kInit);
        ASSERT_NE(init.program, nullptr);
        EXPECT_EQ(init.program->instructionCount, 0u);
    }
    setDefault(fixed->members[0], 5);
    {
        Generated init(fixed, kInit);
        ASSERT_NE(init.program, nullptr);
        ASSERT_EQ(init.program->instructionCount, 1u);
        EXPECT_EQ(init[0].opCode, MOXXCdrSampleInterpreter_g_primitiveOpCode[0]);
        EXPECT_EQ(init[0].member, &fixed->members[0]);
        EXPECT_EQ(initKind(&init[0]), uint32_t{MOX_CDR_TK_LONG});
        EXPECT_EQ(initSize(&init[0]), 4u);
        EXPECT_EQ(initAlignment(&init[0]), 4u);
    }
    // The plain layout writes every member once a default is not zero.
    l.layout(fixed, {16}, {0, 8});
    Generated init(fixed, kInit);
    ASSERT_NE(init.program, nullptr);
    ASSERT_EQ(init.program->instructionCount, 2u);
    EXPECT_EQ(init[1].memberOffsets[0], 8u);
    EXPECT_EQ(initKind(&init[1]), uint32_t{MOX_CDR_TK_DOUBLE});
}

TEST(XCdrSampleGeneration, UnionOrderAndFields) {
    tctest::Corpus k;
    Layouts l;
    // Labels a: 0, b: 5, c: 9; the discriminator type's @default 5 selects b
    // with the compliance bit 0x100.
    auto *disc = k.make(MOX_CDR_TK_LONG);
    disc->annotations.defaultValue.kind = MOX_CDR_TK_LONG;
    disc->annotations.defaultValue.value.longValue = 5;
    auto *u = k.unionOf("U3", disc, -1,
                        {k.branch("a", &MOXCdr_g_tc_long, 1, {0}),
                         k.branch("b", k.string(kUnbounded), 2, {5}),
                         k.branch("c", &MOXCdr_g_tc_short, 3, {9})});
    l.layout(u, {16}, {0, 8, 8, 8});
    const uint32_t mask = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(mask | 0x100);
    {
        Generated init(u, kInit);
        ASSERT_NE(init.program, nullptr);
        ASSERT_EQ(init.program->instructionCount, 4u);
        EXPECT_EQ(init[0].member, nullptr);
        EXPECT_STREQ(init[1].member->name, "b");
        EXPECT_STREQ(init[2].member->name, "a");
        EXPECT_STREQ(init[3].member->name, "c");
        EXPECT_EQ(selectedMemberIndex(init.program), 1);
        EXPECT_EQ(defaultDiscriminator(init.program), 5);
        EXPECT_EQ(defaultMemberDiscriminator(init.program), -1);
        EXPECT_EQ(defaultMemberIndex(init.program), -1);
        EXPECT_EQ(init.program->discriminatorKind, uint32_t{MOX_CDR_TK_LONG});
        // Only the string owns memory: the discriminator and b.
        Generated allocated(u, kAllocated);
        ASSERT_NE(allocated.program, nullptr);
        ASSERT_EQ(allocated.program->instructionCount, 2u);
        EXPECT_EQ(allocated[1].opCode, MOXXCdrSampleInterpreter_g_stringOpCode[1]);
    }
    // A value no label carries, and no default member: nothing is selected.
    disc->annotations.defaultValue.value.longValue = 7;
    {
        Generated init(u, kInit);
        ASSERT_NE(init.program, nullptr);
        EXPECT_EQ(init.program->instructionCount, 4u);
        EXPECT_EQ(selectedMemberIndex(init.program), -1);
        EXPECT_EQ(defaultMemberDiscriminator(init.program), -1);
        EXPECT_STREQ(init[1].member->name, "a");
    }
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(mask);
    // With a default member (c), the implicit default 1 selects it.
    u->defaultIndex = 2;
    u->members[2].labelCount = 0;
    Generated init(u, kInit);
    ASSERT_NE(init.program, nullptr);
    EXPECT_EQ(defaultDiscriminator(init.program), 1);
    EXPECT_EQ(defaultMemberDiscriminator(init.program), 1);
    EXPECT_STREQ(init[1].member->name, "c");
    EXPECT_EQ(selectedMemberIndex(init.program), 1);
    EXPECT_EQ(defaultMemberIndex(init.program), 1);
}

TEST(XCdrSampleGeneration, SequenceContentOpcodesAndSharedPrograms) {
    tctest::Corpus k;
    Layouts l;
    struct Case {
        const MOXCdrTypeCode *element;
        const unsigned char *table;
    } cases[] = {
        {&MOXCdr_g_tc_long, MOXXCdrSampleInterpreter_g_primitiveSeqOpCode},
        {k.enumeration("E", {1, 2}), MOXXCdrSampleInterpreter_g_primitiveSeqOpCode},
        {k.string(kUnbounded), MOXXCdrSampleInterpreter_g_stringSeqOpCode},
        {k.string(kUnbounded, true), MOXXCdrSampleInterpreter_g_stringSeqOpCode},
        {k.aggregate(MOX_CDR_TK_STRUCT, "Elem", {}), MOXXCdrSampleInterpreter_g_complexSeqOpCode},
    };
    for (const Case &c : cases) {
        auto *seq = k.wrap(MOX_CDR_TK_SEQUENCE, c.element, kUnbounded);
        for (MOXXCdrProgramKind kind : {kInit, kAllocated}) {
            Generated g(seq, kind);
            ASSERT_NE(g.program, nullptr);
            ASSERT_EQ(g.program->instructionCount, 1u);
            EXPECT_EQ(g[0].opCode, c.table[kind == kInit ? 0 : 1]);
            EXPECT_EQ(g[0].memberTc, seq);
            EXPECT_EQ(g[0].elementTc, c.element);
        }
    }
    // A recursive type finds its own program in the list and ends.
    const sampleCorpus::Type &node = sampleCorpus::byName("Node");
    Generated g(node.typeCode, kAllocated);
    ASSERT_NE(g.program, nullptr);
    ASSERT_EQ(g.program->instructionCount, 1u);
    const MOXXCdrProgram *seqProgram = sampleProgram(&g[0]);
    ASSERT_NE(seqProgram, nullptr);
    EXPECT_EQ(sampleProgram(&seqProgram->instructions[0]), g.program);
}

TEST(XCdrSampleGeneration, ArraysInEveryLayout) {
    tctest::Corpus k;
    Layouts l;
    // An element whose size depends on where it starts, first member aligned to 2.
    auto *elem = k.aggregate(MOX_CDR_TK_STRUCT, "Odd", {k.member("s", &MOXCdr_g_tc_short)});
    l.layout(elem, {6, 5, 4, 7}, {0}, 0x11);
    auto *inner = k.array(elem, {3});
    auto *outer = k.array(inner, {2});
    uint32_t sizes[4];
    ASSERT_TRUE(MOXXCdrSampleInterpreter_calculateArraySizes(nullptr, outer, inner, 1, 0, sizes));
    EXPECT_EQ(sizes[0], 14u);
    EXPECT_EQ(sizes[1], 22u);
    ASSERT_TRUE(MOXXCdrSampleInterpreter_calculateArraySizes(nullptr, outer, inner, 0, 0, sizes));
    EXPECT_EQ(sizes[0], 18u);
    ASSERT_TRUE(MOXXCdrSampleInterpreter_calculateArraySizes(nullptr, outer, inner, 0, 8, sizes));
    EXPECT_EQ(sizes[3], 24u) << "elements held by pointer";
    // An optional array member of the plain layout knows its byte size.
    auto *arrays =
        k.aggregate(MOX_CDR_TK_STRUCT, "Arrays",
                    {k.member("fixed", k.array(&MOXCdr_g_tc_long, {2, 3}), 0),
                     k.member("texts", k.array(k.string(kUnbounded), {4}), 1, 0),
                     k.member("grid", k.array(k.array(&MOXCdr_g_tc_short, {5}), {2}), 2)});
    l.layout(arrays, {48}, {0, 24, 32});
    Generated init(arrays, kInit);
    ASSERT_NE(init.program, nullptr);
    ASSERT_EQ(init.program->instructionCount, 3u);
    EXPECT_EQ(init[0].opCode, MOXXCdrSampleInterpreter_g_arrayOpCode[0]);
    const MOXXCdrProgram *fixed = sampleProgram(&init[0]);
    ASSERT_EQ(fixed->instructionCount, 1u);
    EXPECT_EQ(fixed->instructions[0].elementCount, 24u) << "six longs as octets";
    EXPECT_EQ(init[0].arrayByteSize, 24u);
    EXPECT_EQ(init[1].memberKind, MOX_XCDR_MEMBER_KIND_OPTIONAL);
    EXPECT_EQ(init[1].arrayByteSize, 32u);
    EXPECT_EQ(init[2].arrayByteSize, 20u);
    // Fixed arrays own nothing; strings do.
    Generated allocated(arrays, kAllocated);
    ASSERT_NE(allocated.program, nullptr);
    ASSERT_EQ(allocated.program->instructionCount, 3u);
    EXPECT_EQ(sampleProgram(&allocated[0])->instructionCount, 0u);
    const MOXXCdrProgram *texts = sampleProgram(&allocated[1]);
    ASSERT_EQ(texts->instructionCount, 1u);
    EXPECT_EQ(texts->instructions[0].opCode, MOXXCdrSampleInterpreter_g_stringOpCode[1]);
    EXPECT_EQ(texts->instructions[0].elementCount, 4u);
}

TEST(XCdrSampleGeneration, BaseMembersComeFirst) {
    const sampleCorpus::Type &derived = sampleCorpus::byName("Derived");
    Generated g(derived.typeCode, kInit);
    ASSERT_NE(g.program, nullptr);
    ASSERT_EQ(g.program->instructionCount, 4u);
    const char *names[] = {"id", "name", "x", "ls"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(g[i].member->name, names[i]);
    }
    EXPECT_EQ(g[3].opCode, MOXXCdrSampleInterpreter_g_seqOpCode[0]);
}

TEST(XCdrSampleGeneration, RefusalsAreReported) {
    tctest::Corpus k;
    Layouts l;
    Reports reports;
    auto *tooLong = k.aggregate(MOX_CDR_TK_STRUCT, "TooLong", {k.member("s", k.string(60))});
    l.layout(tooLong, {8}, {0});
    Generated bounded(tooLong, kInit, 50);
    EXPECT_EQ(bounded.program, nullptr);
    EXPECT_TRUE(reports.log.contains("failure generating initialize_sample program for type "
                                     "TooLong: String maximum length 60 for member s too large"));
    EXPECT_TRUE(
        reports.log.contains("failure generating initialize_sample program for type TooLong"));
    auto *other = k.aggregate(MOX_CDR_TK_STRUCT, "Other", {k.member("a", &MOXCdr_g_tc_long)});
    l.layout(other, {4}, {0}, 2);
    Generated refused(other, kAllocated);
    EXPECT_EQ(refused.program, nullptr);
    EXPECT_TRUE(reports.log.contains("unsupported: the sample programs are only supported for C, "
                                     "flat data, dynamic data, and sql filter language bindings"));
    l.layout(other, {4}, {0});
    Generated wrongKind(other, MOX_XCDR_PROGRAM_KIND_SERIALIZE);
    EXPECT_EQ(wrongKind.program, nullptr);
    EXPECT_TRUE(reports.log.contains("unsupported: sample program"));
    EXPECT_TRUE(reports.log.contains("unsupported: stream program"));
    // A failed nested type fails its owner; the caller's list keeps no broken program.
    auto *outer = k.aggregate(MOX_CDR_TK_STRUCT, "Outer", {k.member("in", tooLong)});
    l.layout(outer, {8}, {0});
    const MOXXCdrProgramGenProperty p = property(50);
    MOXXCdrDependentProgramList *list = nullptr;
    MOXXCdrProgram *owner = MOXXCdrInterpreter_generateSampleProgram(other, &list, kInit, &p);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(MOXXCdrInterpreter_generateSampleProgram(outer, &list, kInit, &p), nullptr);
    EXPECT_EQ(MOXXCdrInterpreter_generateSampleProgram(tooLong, &list, kInit, &p), nullptr);
    MOXXCdrInterpreter_deleteProgram(owner);
}

} // namespace
