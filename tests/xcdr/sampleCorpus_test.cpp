// Self-checks of the shared sample corpus: records and access infos agree,
// fills are deep-equal to themselves and differ between variants, and
// finalize releases everything (the leak checker sees what is left).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "xcdr/sampleCorpus.h"

namespace {

using sampleCorpus::Type;

TEST(SampleCorpus, NamesAreUniqueAndLayoutsAgree) {
    std::set<std::string> names;
    for (const Type &t : sampleCorpus::all()) {
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(names.insert(t.name).second);
        ASSERT_NE(t.typeCode, nullptr);
        EXPECT_STREQ(t.typeCode->name, t.name);
        ASSERT_NE(t.fill, nullptr);
        const auto *sai =
            static_cast<const MOXXCdrSampleAccessInfo *>(t.typeCode->sampleAccessInfo);
        ASSERT_NE(sai, nullptr);
        EXPECT_EQ(sai->typeSize[0], t.size);
        EXPECT_EQ(sampleCorpus::elementSize(t.typeCode), t.size);
        // Unions: one entry for the discriminator, then one per branch.
        const uint32_t kind = t.typeCode->kind & 0xFF;
        const uint32_t entries = t.typeCode->memberCount + (kind == MOX_CDR_TK_UNION ? 1 : 0);
        for (uint32_t i = 0; i < entries; ++i) {
            EXPECT_LT(sai->memberAccessInfos[i].offsets[0], t.size) << i;
            EXPECT_EQ(sai->memberAccessInfos[i].offsets[3], sai->memberAccessInfos[i].offsets[0]);
        }
        EXPECT_EQ((t.flags &
                   (sampleCorpus::kXcdr1ParameterList | sampleCorpus::kXcdr2ParameterList)) != 0,
                  t.extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY);
        EXPECT_TRUE(sampleCorpus::allows(t, true));
        EXPECT_TRUE(sampleCorpus::allows(t, false));
    }
    EXPECT_EQ(&sampleCorpus::byName("Holder"), &sampleCorpus::all()[2]);
}

TEST(SampleCorpus, EncapsulationIdsFollowExtensibility) {
    EXPECT_EQ(sampleCorpus::encapsulationId(sampleCorpus::byName("Flat"), true, true), 7);
    EXPECT_EQ(sampleCorpus::encapsulationId(sampleCorpus::byName("AppV1"), true, true), 9);
    EXPECT_EQ(sampleCorpus::encapsulationId(sampleCorpus::byName("Mut"), true, true), 11);
    EXPECT_EQ(sampleCorpus::encapsulationId(sampleCorpus::byName("Flat"), false, true), 1);
    EXPECT_EQ(sampleCorpus::encapsulationId(sampleCorpus::byName("Mut"), false, false), 2);
}

TEST(SampleCorpus, FillsCompareAndFinalizeReleases) {
    for (const Type &t : sampleCorpus::all()) {
        SCOPED_TRACE(t.name);
        void *a = sampleCorpus::newSample(t);
        void *b = sampleCorpus::newSample(t);
        void *c = sampleCorpus::newSample(t);
        t.fill(a, 0);
        t.fill(b, 0);
        t.fill(c, 1);
        std::string where;
        EXPECT_TRUE(sampleCorpus::equal(t, a, b, &where)) << where;
        EXPECT_FALSE(sampleCorpus::equal(t, a, c, &where));
        EXPECT_FALSE(where.empty());
        sampleCorpus::finalize(t, b);
        EXPECT_TRUE(sampleCorpus::equal(t, b, b));
        sampleCorpus::deleteSample(t, a);
        sampleCorpus::deleteSample(t, b);
        sampleCorpus::deleteSample(t, c);
    }
}

TEST(SampleCorpus, DifferencesNameTheMember) {
    const Type &t = sampleCorpus::byName("Seqs");
    auto *a = static_cast<sampleCorpus::Seqs *>(sampleCorpus::newSample(t));
    auto *b = static_cast<sampleCorpus::Seqs *>(sampleCorpus::newSample(t));
    t.fill(a, 0);
    t.fill(b, 0);
    b->inners.contiguousBuffer[2].y = 99;
    std::string where;
    EXPECT_FALSE(sampleCorpus::equal(t, a, b, &where));
    EXPECT_EQ(where.rfind("Seqs.inners[2].y:", 0), 0u) << where;
    sampleCorpus::deleteSample(t, a);
    sampleCorpus::deleteSample(t, b);

    const Type &u = sampleCorpus::byName("MU");
    sampleCorpus::MU x{}, y{};
    u.fill(&x, 1);
    u.fill(&y, 1);
    y._u.a = 5; // no branch selected: not compared
    EXPECT_TRUE(sampleCorpus::equal(u, &x, &y));
}

} // namespace
