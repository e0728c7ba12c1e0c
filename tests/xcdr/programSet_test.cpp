// Program sets: which slots a property and a request of kinds fill,
// collections, assertion of further kinds, derived sets sharing the
// top-level set's programs, refusals, and a failed step that keeps what was
// generated before.
#include <gtest/gtest.h>

#include <string>

#include "cdr/typeCodeCorpus.h"
#include "sampleCorpus.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_size.h"

namespace {

constexpr uint32_t k27 = 1 | 2 | 8 | 16;

MOXXCdrInterpreterProgramsGenProperty allOf() {
    MOXXCdrInterpreterProgramsGenProperty p{};
    p.generateXcdr1 = p.generateXcdr2 = 1;
    p.generateLittleEndian = p.generateBigEndian = 1;
    p.generateNonKeyPrograms = p.generateKeyPrograms = 1;
    p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return p;
}

MOXCdrTypeCode *corpusType(const char *name) {
    return sampleCorpus::byName(name).typeCode;
}

int filled(MOXXCdrProgram *const *slots, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        count += slots[i] != nullptr ? 1 : 0;
    }
    return count;
}

struct Counts {
    int ser, deser, skip, size, max, min, toKey;
};

Counts countOf(const MOXXCdrInterpreterPrograms &s) {
    return Counts{filled(&s.serializePrograms[0][0][0], 8),
                  filled(&s.deserializePrograms[0][0][0], 8),
                  filled(&s.skipPrograms[0][0][0], 8),
                  filled(&s.serializedSizePrograms[0][0], 4),
                  filled(&s.maxSerializedSizePrograms[0][0], 4),
                  filled(&s.minSerializedSizePrograms[0][0], 4),
                  filled(&s.sampleToKeyPrograms[0][0], 4)};
}

TEST(XCdrProgramSet, SerializationProgramsOfAKeyedStruct) {
    MOXXCdrInterpreterProgramsGenProperty p = allOf();
    MOXXCdrInterpreterPrograms *set =
        MOXXCdrTypeCodeWrapper_createSerializationPrograms(corpusType("Keyed"), &p);
    ASSERT_NE(set, nullptr);
    const Counts c = countOf(*set);
    EXPECT_EQ(c.ser, 8);
    EXPECT_EQ(c.deser, 8);
    EXPECT_EQ(c.size, 4);
    EXPECT_EQ(c.max, 4);
    EXPECT_EQ(c.skip + c.min + c.toKey, 0);
    ASSERT_NE(set->keyHashSerializeProgram, nullptr);
    ASSERT_NE(set->keyHashMaxSizeProgram, nullptr);
    EXPECT_EQ(set->keyHashSerializeProgram->isKeyProgram, 1);
    EXPECT_EQ(set->serializePrograms[0][1][1]->isKeyProgram, 1);
    EXPECT_EQ(set->serializePrograms[1][0][0]->encapsulationId, 1);
    EXPECT_EQ(set->serializePrograms[0][1][0]->encapsulationId, 6);
    EXPECT_EQ(set->generatedKinds, k27);
    EXPECT_EQ(set->topLevelPrograms, set);
    EXPECT_EQ(set->initializeSampleProgram, nullptr);
    MOXXCdrInterpreterPrograms_delete(set);
}

TEST(XCdrProgramSet, EveryKindOfEveryCorpusType) {
    const MOXXCdrInterpreterProgramsGenProperty p = allOf();
    const uint32_t kinds = 1 | 2 | 4 | 8 | 16 | 32 | 64 | 128 | 256;
    for (const sampleCorpus::Type &t : sampleCorpus::all()) {
        MOXXCdrInterpreterPrograms *set = MOXXCdrInterpreterPrograms_new(t.typeCode, &p, kinds);
        ASSERT_NE(set, nullptr) << t.name;
        const Counts c = countOf(*set);
        EXPECT_EQ(c.ser + c.deser + c.skip, 24) << t.name;
        EXPECT_EQ(c.size + c.max + c.min + c.toKey, 16) << t.name;
        EXPECT_NE(set->initializeSampleProgram, nullptr) << t.name;
        EXPECT_NE(set->allocatedMembersProgram, nullptr) << t.name;
        MOXXCdrInterpreterPrograms_delete(set);
    }
}

TEST(XCdrProgramSet, OneVariantFillsOneSlotPerKind) {
    MOXXCdrInterpreterProgramsGenProperty p{};
    p.generateXcdr2 = p.generateLittleEndian = p.generateNonKeyPrograms = 1;
    p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    const uint32_t kinds = 1 | 2 | 4 | 8 | 16 | 32 | 64 | 128 | 256;
    MOXXCdrInterpreterPrograms *set =
        MOXXCdrInterpreterPrograms_new(corpusType("Holder"), &p, kinds);
    ASSERT_NE(set, nullptr);
    const Counts c = countOf(*set);
    for (int n : {c.ser, c.deser, c.skip, c.size, c.max, c.min, c.toKey}) {
        EXPECT_EQ(n, 1);
    }
    EXPECT_NE(set->serializePrograms[1][1][0], nullptr);
    EXPECT_NE(set->skipPrograms[1][1][0], nullptr);
    EXPECT_NE(set->minSerializedSizePrograms[1][0], nullptr);
    EXPECT_NE(set->sampleToKeyPrograms[1][1], nullptr);
    EXPECT_NE(set->initializeSampleProgram, nullptr);
    EXPECT_NE(set->allocatedMembersProgram, nullptr);
    EXPECT_EQ(set->keyHashSerializeProgram, nullptr);
    EXPECT_EQ(set->generatedKinds, kinds);

    // Asking again for what is there changes nothing.
    MOXXCdrProgram *before = set->serializePrograms[1][1][0];
    EXPECT_TRUE(MOXXCdrInterpreterPrograms_assertPrograms(set, 1 | 16, nullptr));
    EXPECT_EQ(set->serializePrograms[1][1][0], before);
    MOXXCdrInterpreterPrograms_delete(set);
}

TEST(XCdrProgramSet, CollectionsCompileTheirElementStruct) {
    tctest::Corpus k;
    MOXCdrTypeCode *inner = corpusType("Inner");
    MOXCdrTypeCode *seqOfInner = k.wrap(MOX_CDR_TK_SEQUENCE, inner, 10);
    MOXCdrTypeCode *seqOfLong = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_long, 10);
    MOXXCdrInterpreterProgramsGenProperty p = allOf();
    p.generateKeyPrograms = 0;

    MOXXCdrInterpreterPrograms *set = MOXXCdrInterpreterPrograms_new(seqOfInner, &p, k27);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->serializePrograms[1][1][0], nullptr);
    EXPECT_EQ(set->serializePrograms[1][1][0]->typeCode, inner);
    EXPECT_EQ(countOf(*set).max, 2);
    MOXXCdrInterpreterPrograms_delete(set);

    set = MOXXCdrInterpreterPrograms_new(seqOfLong, &p, k27);
    ASSERT_NE(set, nullptr);
    const Counts c = countOf(*set);
    EXPECT_EQ(c.ser + c.deser + c.size + c.max, 0);
    MOXXCdrInterpreterPrograms_delete(set);

    MOXXCdrInterpreterPrograms direct{};
    direct.topLevelPrograms = &direct;
    direct.property = p;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MOXXCdrInterpreterPrograms_generate(&direct, 4, seqOfInner));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("unsupported: non-sample programs on collection"), std::string::npos) << out;
}

TEST(XCdrProgramSet, DerivedSetSharesTheTopLevelPrograms) {
    MOXXCdrInterpreterProgramsGenProperty p = allOf();
    p.generateKeyPrograms = 0;
    p.keepFoldedTypePrograms = 1; // Inner is laid out as on the wire: folded into bytes
    MOXCdrTypeCode *holder = corpusType("Holder");
    MOXCdrTypeCode *inner = corpusType("Inner");
    MOXXCdrInterpreterPrograms top{};
    ASSERT_TRUE(MOXXCdrInterpreterPrograms_initialize(&top, holder, &p, 1 | 16));

    MOXXCdrInterpreterPrograms derived{};
    ASSERT_TRUE(
        MOXXCdrInterpreterPrograms_initializeFromPrograms(&derived, inner, &top, 1 | 4 | 8));
    EXPECT_EQ(derived.topLevelPrograms, &top);
    EXPECT_EQ(derived.topLevelTypeCode, holder);
    EXPECT_EQ(derived.typeCode, inner);
    // The missing get_serialized_size programs were generated in the top-level set.
    EXPECT_EQ(top.generatedKinds & 8u, 8u);
    for (int b = 0; b < 2; ++b) {
        for (int v = 0; v < 2; ++v) {
            MOXXCdrProgram *own = derived.serializePrograms[b][v][0];
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own->typeCode, inner);
            EXPECT_EQ(own, MOXXCdrDependentProgramList_findProgram(
                               top.serializePrograms[b][v][0]->dependentPrograms, inner, 1));
        }
        ASSERT_NE(derived.serializedSizePrograms[b][0], nullptr);
    }
    // Skip is reported generated but never looked up.
    EXPECT_EQ(derived.generatedKinds & 4u, 4u);
    EXPECT_EQ(countOf(derived).skip, 0);

    // The derived programs run, and finalizing the derived set frees nothing.
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    uint32_t size = 0;
    const sampleCorpus::Inner sample{1, 2};
    EXPECT_TRUE(MOXXCdrInterpreter_getSerSampleSize(&size, &sample, inner,
                                                    derived.serializedSizePrograms[0][0], &ctx));
    EXPECT_EQ(size, 8u);
    MOXXCdrInterpreterPrograms_finalize(&derived);
    EXPECT_NE(derived.serializePrograms[1][1][0], nullptr);
    MOXXCdrInterpreterPrograms_finalize(&top);
    EXPECT_EQ(countOf(top).ser, 0);
}

TEST(XCdrProgramSet, FailedStepKeepsEarlierPrograms) {
    // Without sample access info only the maximum and minimum can be compiled.
    tctest::Corpus k;
    MOXCdrTypeCode *bare =
        k.aggregate(MOX_CDR_TK_STRUCT, "Bare", {k.member("x", &MOXCdr_g_tc_long)});
    MOXXCdrInterpreterProgramsGenProperty p = allOf();
    p.generateKeyPrograms = 0;
    MOXXCdrInterpreterPrograms *set = MOXXCdrInterpreterPrograms_new(bare, &p, 16 | 32);
    ASSERT_NE(set, nullptr);
    MOXXCdrInterpreterPrograms derived{};
    ASSERT_TRUE(MOXXCdrInterpreterPrograms_initializeFromPrograms(&derived, bare, set, 16));
    MOXXCdrProgram *max = set->maxSerializedSizePrograms[1][0];
    ASSERT_NE(max, nullptr);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(MOXXCdrInterpreterPrograms_assertPrograms(set, 1, nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("failure generating serialize program for type Bare"), std::string::npos)
        << out;
    EXPECT_NE(out.find("failure generating programs for type Bare"), std::string::npos) << out;
    EXPECT_EQ(set->maxSerializedSizePrograms[1][0], max);
    EXPECT_EQ(countOf(*set).ser, 0);
    EXPECT_EQ(set->generatedKinds, 16u | 32u);
    // The derived set's programs are still alive.
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    uint32_t size = 0;
    EXPECT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSize(
        &size, bare, derived.maxSerializedSizePrograms[1][0], &ctx));
    EXPECT_EQ(size, 8u); // appendable in XCDR2: a DHEADER and the long
    MOXXCdrInterpreterPrograms_delete(set);
}

TEST(XCdrProgramSet, SerializedTypeCodeIsRefused) {
    MOXCdrTypeCode serialized{};
    serialized.kind = MOX_CDR_TC_SERIALIZED_BIT | MOX_CDR_TK_STRUCT;
    MOXXCdrInterpreterProgramsGenProperty p = allOf();
    testing::internal::CaptureStdout();
    EXPECT_EQ(MOXXCdrInterpreterPrograms_new(&serialized, &p, k27), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("unsupported: typecode is in CDR representation"), std::string::npos) << out;
    EXPECT_NE(out.find("failure initializing programs"), std::string::npos) << out;
}

TEST(XCdrProgramSet, PropertyOrder) {
    const MOXXCdrInterpreterProgramsGenProperty a = allOf();
    MOXXCdrInterpreterProgramsGenProperty b = a;
    b.unboundedSize = 1000;
    b.sentinelWithoutMustUnderstand = 1;
    b.keepBaseSentinel = 1;
    EXPECT_EQ(MOXXCdrInterpreterProgramsGenProperty_compare(&a, &b), 0);
    b = a;
    b.generateXcdr1 = 0;
    EXPECT_EQ(MOXXCdrInterpreterProgramsGenProperty_compare(&a, &b), 1);
    EXPECT_EQ(MOXXCdrInterpreterProgramsGenProperty_compare(&b, &a), -1);
    b = a;
    b.keepFoldedTypePrograms = 3;
    EXPECT_EQ(MOXXCdrInterpreterProgramsGenProperty_compare(&a, &b), -3);
    b = a;
    b.externalPointerSize = 4;
    EXPECT_EQ(MOXXCdrInterpreterProgramsGenProperty_compare(&a, &b), 1);
    EXPECT_EQ(MOXXCdrInterpreterProgramsGenProperty_compare(&b, &a), -1);
}

} // namespace
