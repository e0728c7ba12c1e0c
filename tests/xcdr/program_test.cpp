// Program records: names of kinds and opcodes, data instruction iteration,
// the label and member-id indexes, the dependent program list in both forms
// and its ownership, discriminator conversions and generation reports.
#include <gtest/gtest.h>

#include <string>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_typeCodeQuery.h"

namespace {

const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;

MOXXCdrProgramGenProperty property(unsigned char key = 0) {
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = 1;
    p.xcdr2 = 1;
    p.key = key;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return p;
}

// Gives a program one instruction per opcode listed.
void setInstructions(MOXXCdrProgram *p, std::initializer_list<unsigned char> opCodes) {
    MOXXCdrInstruction *in = nullptr;
    ASSERT_TRUE(MOXOsapiHeap_allocateArray(&in, opCodes.size(), struct MOXXCdrInstruction));
    uint32_t i = 0;
    for (unsigned char op : opCodes) {
        in[i].opCode = op;
        MOXXCdrInstruction_initialize(&in[i]);
        ++i;
    }
    p->instructions = in;
    p->instructionCount = i;
}

TEST(XCdrProgram, NamesOfKindsAndOpCodes) {
    for (uint32_t kind : {3u, 0u, 512u}) {
        EXPECT_STREQ(MOXXCdrProgramKind_toStr(kind), "unknown");
    }
    EXPECT_STREQ(MOXXCdrProgramKind_toStr(64), "serialized_sample_to_key");
    MOXXCdrInstruction in{};
    struct Case {
        unsigned char op;
        const char *name;
    } cases[] = {{49, "INVALID"},
                 {0, "INVALID"},
                 {50, "SKIP_SENTINEL_HEADER"},
                 {131, "INITIALIZE_SEQ"},
                 {194, "SKIP_PRIMITIVE_SEQ"},
                 {91, "INITIALIZE_ARRAY"},
                 {8, "SER_COMPLEX"},
                 {89, "INVALID"}};
    for (const auto &c : cases) {
        in.opCode = c.op;
        EXPECT_STREQ(MOXXCdrInstruction_opCodeToStr(&in), c.name) << int(c.op);
    }
    tctest::Corpus k;
    in.member = nullptr;
    EXPECT_STREQ(MOXXCdrInstruction_getMemberName(&in, k.make(MOX_CDR_TK_UNION)), "disc");
    EXPECT_STREQ(MOXXCdrInstruction_getMemberName(&in, k.make(MOX_CDR_TK_ALIAS)), "alias");
    EXPECT_STREQ(MOXXCdrInstruction_getMemberName(&in, k.make(MOX_CDR_TK_STRUCT)), "unknown");
}

TEST(XCdrProgram, ProgramFieldsAndDataInstructions) {
    tctest::Corpus k;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "S",
                          {k.member("a", tcLong, 1), k.member("s", k.string(0x7FFFFFFF))});
    MOXXCdrDependentProgramList *list = nullptr;
    MOXXCdrInterpreter_setUnboundedSize(1000);
    const MOXXCdrProgramGenProperty prop = property();
    MOXXCdrProgram *p = MOXXCdrInterpreter_newProgram(s, &list, 1, &prop);
    MOXXCdrInterpreter_setUnboundedSize(0x7FFFFFFF);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(list, p->dependentPrograms);
    EXPECT_TRUE(p->ownsDependentPrograms);
    EXPECT_EQ(p->unboundedSize, 1000u);
    EXPECT_EQ(p->encapsulationId, 11);
    EXPECT_EQ(p->extensibility, 2u);
    EXPECT_EQ(p->isUnbounded, 1);
    EXPECT_EQ(p->xtypesComplianceMask, MOXXCdrInterpreter_getGlobalXtypeComplianceMask());
    EXPECT_EQ(MOXXCdrProgram_getFirstDataInstIndex(p), 0xFFFFFFFFu);

    setInstructions(p, {24, 40, 48, 72});
    EXPECT_EQ(MOXXCdrProgram_getFirstDataInstIndex(p), 0xFFFFFFFFu);
    MOXXCdrProgram_deleteInstructions(p);
    EXPECT_EQ(p->instructions, nullptr);
    EXPECT_EQ(p->instructionCount, 4u);
    setInstructions(p, {24, 40, 64, 40, 32, 48});
    EXPECT_EQ(MOXXCdrProgram_getFirstDataInstIndex(p), 2u);
    EXPECT_EQ(MOXXCdrProgram_getNextDataInstIndex(p, 2), 4u);
    EXPECT_EQ(MOXXCdrProgram_getNextDataInstIndex(p, 4), 0xFFFFFFFFu);

    testing::internal::CaptureStdout();
    MOXXCdrProgram_print(p, "S");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("S:\n\tSER_DHEADER:\n\tSER_MEMBER_HEADER:\n\tSER_PRIMITIVE:\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("\t\tPrimitiveSize: 0\n"), std::string::npos);
    EXPECT_NE(out.find("\t\tCharMaxCount: 0\n"), std::string::npos);
    MOXXCdrInterpreter_deleteProgram(p);
}

TEST(XCdrProgram, LabelIndexSortedWithDefault) {
    tctest::Corpus k;
    auto *u = k.unionOf("U", tcLong, 1,
                        {k.branch("a", tcLong, 1, {5, -1}), k.branch("d", tcLong, 2, {}),
                         k.branch("c", tcLong, 3, {0, 9})});
    MOXXCdrDependentProgramList *list = nullptr;
    const MOXXCdrProgramGenProperty prop = property();
    MOXXCdrProgram *p = MOXXCdrInterpreter_newProgram(u, &list, 2, &prop);
    ASSERT_NE(p, nullptr);
    // DHEADER, discriminator, then one slot per member with member headers between.
    setInstructions(p, {25, 65, 41, 65, 41, 65, 41, 65});
    MOXXCdrInstructionIndex *labels = MOXXCdrInstructionIndex_new(p, 1);
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->count, 4u);
    const int32_t keys[] = {-1, 0, 5, 9};
    const uint32_t slots[] = {3, 7, 3, 7};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(labels->entries[i].key, keys[i]);
        EXPECT_EQ(labels->entries[i].instructionIndex, slots[i]);
    }
    EXPECT_EQ(labels->defaultIndex, 5u);
    p->labelIndex = labels;

    MOXXCdrInstructionIndex *ids = MOXXCdrInstructionIndex_new(p, 0);
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->count, 4u);
    EXPECT_EQ(ids->entries[0].key, 0);
    EXPECT_EQ(ids->entries[0].instructionIndex, 1u);
    p->memberIdIndex = ids;
    MOXXCdrInterpreter_deleteProgram(p);
}

TEST(XCdrProgram, MemberIdIndexOfKeyProgram) {
    tctest::Corpus k;
    const unsigned char key = MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "K",
                          {k.member("x", tcLong, 7), k.member("id", tcLong, 0x80000001, key),
                           k.member("y", tcLong, 3), k.member("id2", tcLong, 4, key)});
    MOXXCdrDependentProgramList *list = nullptr;
    const MOXXCdrProgramGenProperty prop = property(1);
    MOXXCdrProgram *p = MOXXCdrInterpreter_newProgram(s, &list, 2, &prop);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->isKeyProgram, 1);
    setInstructions(p, {25, 41, 65, 41, 65});
    MOXXCdrInstructionIndex *ids = MOXXCdrInstructionIndex_new(p, 0);
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->count, 2u);
    EXPECT_EQ(ids->entries[0].key, 4);
    EXPECT_EQ(ids->entries[0].instructionIndex, 4u);
    EXPECT_EQ(static_cast<uint32_t>(ids->entries[1].key), 0x80000001u) << "ids sort unsigned";
    p->memberIdIndex = ids;
    // Fewer data instructions than members: no index.
    const MOXXCdrProgramGenProperty plain = property();
    MOXXCdrProgram *q = MOXXCdrInterpreter_newProgram(s, &list, 4, &plain);
    ASSERT_NE(q, nullptr);
    setInstructions(q, {25, 41, 66});
    EXPECT_EQ(MOXXCdrInstructionIndex_new(q, 0), nullptr);
    MOXXCdrInterpreter_deleteProgram(p);
}

class XCdrProgramList : public ::testing::TestWithParam<uint32_t> {};

TEST_P(XCdrProgramList, FormByAggregationCountAndOwnership) {
    tctest::Corpus k;
    auto *empty = k.aggregate(MOX_CDR_TK_STRUCT, "E", {});
    std::vector<MOXCdrTypeCodeMember> members;
    for (uint32_t i = 0; i + 1 < GetParam(); ++i) {
        members.push_back(k.member("m", empty, static_cast<int32_t>(i)));
    }
    auto *top = k.aggregate(MOX_CDR_TK_STRUCT, "Top", members);
    ASSERT_EQ(MOXXCdrTypeCode_getAggregationTypeCodeCount(top), GetParam());
    MOXXCdrDependentProgramList *list = nullptr;
    const MOXXCdrProgramGenProperty prop = property();
    MOXXCdrProgram *p = MOXXCdrInterpreter_newProgram(top, &list, 1, &prop);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MOXXCdrDependentProgramList_isInlineList(list), GetParam() <= 512 ? 1 : 0);
    MOXXCdrProgram *nested = MOXXCdrInterpreter_newProgram(empty, &list, 1, &prop);
    const MOXXCdrProgramGenProperty keyProp = property(1);
    MOXXCdrProgram *nestedKey = MOXXCdrInterpreter_newProgram(empty, &list, 1, &keyProp);
    ASSERT_NE(nested, nullptr);
    ASSERT_NE(nestedKey, nullptr);
    EXPECT_FALSE(nested->ownsDependentPrograms);
    EXPECT_EQ(MOXXCdrDependentProgramList_findProgram(list, empty, 1), nested);
    EXPECT_EQ(MOXXCdrDependentProgramList_findProgramWithKey(list, empty, 1, 1), nestedKey);
    EXPECT_EQ(MOXXCdrDependentProgramList_findProgram(list, empty, 2), nullptr);
    EXPECT_EQ(MOXXCdrDependentProgramList_findProgram(list, top, 1), p);
    uint32_t count = 0;
    for (void *n = MOXXCdrDependentProgramList_getFirstNode(list); n != nullptr;
         n = MOXXCdrDependentProgramList_getNextNode(list, n)) {
        EXPECT_NE(MOXXCdrDependentProgramList_getNodeProgram(list, n), nullptr);
        ++count;
    }
    EXPECT_EQ(count, 3u);
    // A nested program stays with its list; the top-level one frees them all.
    MOXXCdrInterpreter_deleteProgram(nested);
    EXPECT_EQ(MOXXCdrDependentProgramList_findProgram(list, empty, 1), nested);
    MOXXCdrInterpreter_deleteProgram(p);
}

INSTANTIATE_TEST_SUITE_P(Threshold, XCdrProgramList, ::testing::Values(512u, 513u));

TEST(XCdrProgram, DiscriminatorConversions) {
    struct Holder {
        uint64_t first;
        uint64_t word;
    };
    uint16_t us = 65535;
    char c = static_cast<char>(0xFF);
    float f = 1.0f;
    int64_t ll = 0x1234567880000001LL;
    Holder h{};
    int32_t out = 0;
    auto point = [&h](const void *p) { std::memcpy(&h.word, &p, sizeof p); };
    point(&us);
    ASSERT_TRUE(MOXXCdrInterpreter_primitiveToLong(&out, &h, 0, MOX_CDR_TK_USHORT));
    EXPECT_EQ(out, 65535);
    point(&c);
    ASSERT_TRUE(MOXXCdrInterpreter_primitiveToLong(&out, &h, 0, MOX_CDR_TK_CHAR));
    EXPECT_EQ(out, -1);
    point(&f);
    EXPECT_FALSE(MOXXCdrInterpreter_primitiveToLong(&out, &h, 0, MOX_CDR_TK_FLOAT));
    EXPECT_EQ(out, -1);
    point(&ll);
    ASSERT_TRUE(MOXXCdrInterpreter_primitiveToLong(&out, &h, 0, MOX_CDR_TK_LONGLONG));
    EXPECT_EQ(static_cast<uint32_t>(out), 0x80000001u);
    ASSERT_TRUE(MOXXCdrInterpreter_longToPrimitive(&h, -2, 0, MOX_CDR_TK_LONGLONG));
    EXPECT_EQ(ll, -2);
    Holder inl{};
    ASSERT_TRUE(MOXXCdrInterpreter_longToPrimitive(&inl, 0x1FFFF, 1, MOX_CDR_TK_WCHAR));
    ASSERT_TRUE(MOXXCdrInterpreter_primitiveToLong(&out, &inl, 1, MOX_CDR_TK_WCHAR));
    EXPECT_EQ(out, 0xFFFF);
    EXPECT_FALSE(MOXXCdrInterpreter_longToPrimitive(&inl, 1, 1, MOX_CDR_TK_SHORT));
    Holder none{};
    EXPECT_FALSE(MOXXCdrInterpreter_primitiveToLong(&out, &none, 0, MOX_CDR_TK_LONG));
}

TEST(XCdrProgram, GenerationReports) {
    cdrtest::LogCapture log(MOXXCdrLog_setBitmaps, MOX_LOG_BIT_EXCEPTION, 0xFFFFFFFFu);
    tctest::Corpus k;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "Named", {k.member("text", k.string(10))});
    MOXXCdrInstruction in{};
    in.member = &s->members[0];
    in.u1.charMaxCount = 11;
    MOXXCdrInterpreter_logProgramGenerationError(s, &in, 1, 31, "f", 1);
    EXPECT_TRUE(log.contains("failure generating serialize program for type Named: String maximum "
                             "length 10 for member text too large"));
    MOXXCdrInterpreter_logProgramGenerationError(k.make(MOX_CDR_TK_STRUCT), &in, 16, 33, "f", 2);
    EXPECT_TRUE(log.contains(
        "failure generating get_max_serialized_size program for type NULL: too many elements"));
    MOXXCdrInterpreter_logProgramGenerationError(s, &in, 1, 7, "f", 3);
    EXPECT_TRUE(log.contains("unknown failure"));
}

} // namespace
