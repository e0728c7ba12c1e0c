// Sample programs run over samples: defaults, absent optionals, strings to
// their bound, unions, sequence resizing, finalize without leaks and deep
// copies that share nothing, over the shared corpus and small fixtures.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_sampleProgram.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"

namespace {

constexpr uint32_t kUnbounded = 0x7FFFFFFF;
constexpr MOXXCdrProgramKind kInit = MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE;
constexpr MOXXCdrProgramKind kAllocated = MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE;

MOXXCdrProgramGenProperty property() {
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = 1;
    p.xcdr2 = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = kUnbounded;
    return p;
}

// Both sample programs of one type, sharing one dependent program list.
struct Programs {
    MOXXCdrDependentProgramList *list = nullptr;
    MOXXCdrProgram *init = nullptr;
    MOXXCdrProgram *allocated = nullptr;
    MOXXCdrProgram *owner = nullptr;

    explicit Programs(MOXCdrTypeCode *tc) {
        const MOXXCdrProgramGenProperty p = property();
        init = MOXXCdrInterpreter_generateSampleProgram(tc, &list, kInit, &p);
        allocated = MOXXCdrInterpreter_generateSampleProgram(tc, &list, kAllocated, &p);
        owner = init;
    }
    ~Programs() { MOXXCdrInterpreter_deleteProgram(owner); }
    Programs(const Programs &) = delete;
    Programs &operator=(const Programs &) = delete;
};

// Error reports of the xcdr module on for the test's scope, captured.
struct Reports {
    cdrtest::LogCapture log{MOXXCdrLog_setBitmaps, MOX_LOG_BIT_EXCEPTION, 0xFFFFFFFFu};
    bool contains(const std::string &text) const { return log.contains(text); }
};

MOXXCdrSampleProgramContext context(unsigned char wholeSampleFirst = 1) {
    MOXXCdrSampleProgramContext c{};
    c.wholeSampleFirst = wholeSampleFirst;
    c.languageBinding = 1;
    return c;
}

bool initialize(void *sample, MOXCdrTypeCode *tc, MOXXCdrProgram *program,
                MOXXCdrSampleInitializeOptions options = {1, 0, 1}) {
    MOXXCdrSampleProgramContext c = context();
    return MOXXCdrSampleInterpreter_initializeSampleWInstruction(sample, tc, program, &options, -1,
                                                                 -1, &c) != 0;
}

bool finalize(void *sample, MOXCdrTypeCode *tc, MOXXCdrProgram *program) {
    MOXXCdrSampleProgramContext c = context(0);
    return MOXXCdrSampleInterpreter_finalizeSample(sample, tc, program, nullptr, nullptr, &c) != 0;
}

bool copy(void *dst, const void *src, MOXCdrTypeCode *tc, MOXXCdrProgram *program,
          unsigned char wholeSampleFirst = 1) {
    MOXXCdrSampleProgramContext s = context(wholeSampleFirst);
    MOXXCdrSampleProgramContext d = context(0);
    return MOXXCdrSampleInterpreter_copySample(dst, src, tc, program, &s, &d) != 0;
}

// ---- the corpus ----

TEST(XCdrSampleExecution, CorpusInitializesAndFinalizesWithoutLeaks) {
    for (const sampleCorpus::Type &t : sampleCorpus::all()) {
        SCOPED_TRACE(t.name);
        Programs p(t.typeCode);
        ASSERT_NE(p.init, nullptr);
        ASSERT_NE(p.allocated, nullptr);
        std::vector<unsigned char> garbage(t.size, 0xA5);
        void *sample = sampleCorpus::newSample(t);
        std::memcpy(sample, garbage.data(), t.size);
        // zeroSampleFirst: whatever the block held before does not matter.
        ASSERT_TRUE(initialize(sample, t.typeCode, p.init));
        EXPECT_TRUE(finalize(sample, t.typeCode, p.allocated));
        // What the corpus fills (its heap forms) is released by the program too.
        for (int v = 0; v < sampleCorpus::kVariantCount; ++v) {
            std::memset(sample, 0, t.size);
            t.fill(sample, v);
            EXPECT_TRUE(finalize(sample, t.typeCode, p.allocated)) << v;
        }
        std::memset(sample, 0, t.size);
        MOXOsapiHeap_freeArray(sample);
    }
}

TEST(XCdrSampleExecution, CorpusDeepCopyEqualsAndSharesNothing) {
    for (const sampleCorpus::Type &t : sampleCorpus::all()) {
        for (int v = 0; v < sampleCorpus::kVariantCount; ++v) {
            SCOPED_TRACE(std::string(t.name) + " variant " + std::to_string(v));
            Programs p(t.typeCode);
            ASSERT_NE(p.allocated, nullptr);
            void *source = sampleCorpus::newSample(t);
            void *expected = sampleCorpus::newSample(t);
            void *copied = sampleCorpus::newSample(t);
            t.fill(source, v);
            t.fill(expected, v);
            // The destination holds the other variant's values first.
            t.fill(copied, 1 - v);
            ASSERT_TRUE(copy(copied, source, t.typeCode, p.allocated));
            std::string where;
            EXPECT_TRUE(sampleCorpus::equal(t, copied, source, &where)) << where;
            // Released source: the copy must still hold all of it.
            sampleCorpus::deleteSample(t, source);
            EXPECT_TRUE(sampleCorpus::equal(t, copied, expected, &where)) << where;
            // Copying over the same values again reuses or replaces, never leaks.
            ASSERT_TRUE(copy(copied, expected, t.typeCode, p.allocated));
            EXPECT_TRUE(sampleCorpus::equal(t, copied, expected, &where)) << where;
            EXPECT_TRUE(finalize(copied, t.typeCode, p.allocated));
            std::memset(copied, 0, t.size);
            MOXOsapiHeap_freeArray(copied);
            sampleCorpus::deleteSample(t, expected);
        }
    }
}

TEST(XCdrSampleExecution, CorpusDefaultsAfterInitialization) {
    using namespace sampleCorpus;
    {
        const Type &t = byName("Holder");
        Programs p(t.typeCode);
        auto *h = static_cast<Holder *>(newSample(t));
        ASSERT_TRUE(initialize(h, t.typeCode, p.init));
        EXPECT_EQ(h->color, RED);
        ASSERT_NE(h->text, nullptr);
        EXPECT_STREQ(h->text, "");
        ASSERT_NE(h->labels[0], nullptr);
        ASSERT_NE(h->labels[1], nullptr);
        EXPECT_STREQ(h->labels[1], "");
        EXPECT_TRUE(finalize(h, t.typeCode, p.allocated));
        EXPECT_EQ(h->text, nullptr);
        EXPECT_EQ(h->labels[1], nullptr);
        MOXOsapiHeap_freeArray(h);
    }
    {
        // Optional members stay absent; the optional sequence too.
        const Type &t = byName("Opt");
        Programs p(t.typeCode);
        auto *o = static_cast<Opt *>(newSample(t));
        o->a = 77;
        ASSERT_TRUE(initialize(o, t.typeCode, p.init));
        EXPECT_EQ(o->a, 0);
        EXPECT_EQ(o->b, nullptr);
        EXPECT_EQ(o->c, nullptr);
        EXPECT_EQ(o->d, nullptr);
        MOXOsapiHeap_freeArray(o);
    }
    {
        // U: the default member d is selected by the implicit discriminator 0.
        const Type &t = byName("U");
        Programs p(t.typeCode);
        auto *u = static_cast<U *>(newSample(t));
        ASSERT_TRUE(initialize(u, t.typeCode, p.init));
        EXPECT_EQ(u->_d, 0);
        EXPECT_EQ(u->_u.d, 0.0);
        EXPECT_TRUE(finalize(u, t.typeCode, p.allocated));
        // Selecting the string branch allocates it and writes the discriminator.
        MOXXCdrSampleProgramContext c = context(0);
        const MOXXCdrSampleInitializeOptions options{0, 0, 1};
        ASSERT_TRUE(
            MOXXCdrSampleInterpreter_initializeUnion(u, t.typeCode, p.init, &options, 3, &c));
        EXPECT_EQ(u->_d, 3);
        ASSERT_NE(u->_u.s, nullptr);
        EXPECT_STREQ(u->_u.s, "");
        EXPECT_TRUE(finalize(u, t.typeCode, p.allocated));
        EXPECT_EQ(u->_u.s, nullptr);
        MOXOsapiHeap_freeArray(u);
    }
    {
        // A sequence grows to a length with initialized elements and keeps its bound.
        const Type &t = byName("Seqs");
        Programs p(t.typeCode);
        auto *s = static_cast<Seqs *>(newSample(t));
        ASSERT_TRUE(initialize(s, t.typeCode, p.init));
        EXPECT_EQ(s->words.length, 0);
        MOXXCdrSampleProgramContext c = context(0);
        uint32_t shorts = 0;
        for (uint32_t i = 0; i < p.init->instructionCount; ++i) {
            if (p.init->instructions[i].member != nullptr &&
                std::strcmp(p.init->instructions[i].member->name, "shorts") == 0) {
                shorts = i;
            }
        }
        Reports log;
        EXPECT_TRUE(MOXXCdrSampleInterpreter_resizeSequenceMember(s, p.init, shorts, 4, &c));
        EXPECT_EQ(s->shorts.length, 4);
        EXPECT_FALSE(MOXXCdrSampleInterpreter_resizeSequenceMember(s, p.init, shorts, 5, &c));
        EXPECT_TRUE(log.contains("sequence length (5) exceeds maximum (4)"));
        EXPECT_TRUE(log.contains("Seqs:shorts initialize error"));
        EXPECT_EQ(s->shorts.length, 4);
        EXPECT_TRUE(finalize(s, t.typeCode, p.allocated));
        MOXOsapiHeap_freeArray(s);
    }
}

// ---- small fixtures ----

// Access infos for a hand-built record, one offset per member.
struct Layouts {
    std::deque<MOXXCdrSampleAccessInfo> sais;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> infos;

    void layout(MOXCdrTypeCode *tc, uint32_t size, std::vector<uint32_t> offsets,
                unsigned char flags = 1) {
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
        for (uint32_t &v : sai.typeSize) {
            v = size;
        }
        sai.memberAccessInfos = infos.back().data();
        sais.push_back(sai);
        tc->sampleAccessInfo = &sais.back();
    }
    MOXCdrTypeCode *sized(tctest::Corpus &k, uint32_t kind, uint32_t size) {
        MOXCdrTypeCode *t = k.make(kind);
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = 1;
        for (uint32_t &v : sai.typeSize) {
            v = size;
        }
        sais.push_back(sai);
        t->sampleAccessInfo = &sais.back();
        return t;
    }
};

void setLongDefault(MOXCdrTypeCodeMember &m, int32_t value) {
    m.annotations.defaultValue.kind = MOX_CDR_TK_LONG;
    m.annotations.defaultValue.value.longValue = value;
}

struct Defaults {
    int32_t a;
    int32_t *b;
    char *s;
};

struct DefaultsFixture {
    tctest::Corpus k;
    Layouts l;
    MOXCdrTypeCode *tc;
    MOXCdrTypeCode *text;

    explicit DefaultsFixture(uint32_t bound, const char *defaultText = nullptr) {
        text = k.string(bound);
        MOXCdrTypeCodeMember a = k.member("a", &MOXCdr_g_tc_long, 0);
        setLongDefault(a, 5);
        MOXCdrTypeCodeMember s = k.member("s", text, 2);
        if (defaultText != nullptr) {
            s.annotations.defaultValue.kind = MOX_CDR_TK_STRING;
            s.annotations.defaultValue.value.stringValue = k.name(defaultText);
        }
        tc = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Defaults",
                         {a, k.member("b", l.sized(k, MOX_CDR_TK_LONG, 4), 1, 0), s});
        l.layout(tc, sizeof(Defaults),
                 {offsetof(Defaults, a), offsetof(Defaults, b), offsetof(Defaults, s)});
    }
};

TEST(XCdrSampleExecution, DefaultsOptionalsAndStringsToTheirBound) {
    struct Case {
        uint32_t bound;
        const char *defaultText;
        unsigned char toBound;
        const char *expected;
    } cases[] = {
        {kUnbounded, nullptr, 0, ""},
        {10, nullptr, 1, ""},
        {10, "abc", 1, "abc"},
        {10, "abc", 0, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bound) + " " + std::to_string(c.toBound));
        DefaultsFixture f(c.bound, c.defaultText);
        Programs p(f.tc);
        ASSERT_NE(p.init, nullptr);
        Defaults d{};
        ASSERT_TRUE(initialize(&d, f.tc, p.init, {0, c.toBound, 1}));
        EXPECT_EQ(d.a, 5);
        EXPECT_EQ(d.b, nullptr);
        ASSERT_NE(d.s, nullptr);
        EXPECT_STREQ(d.s, c.expected);
        // Room for the bound: a string up to the bound fits without a new buffer.
        if (c.toBound) {
            char *before = d.s;
            std::memset(d.s, 'x', c.bound);
            d.s[c.bound] = '\0';
            ASSERT_TRUE(initialize(&d, f.tc, p.init, {0, c.toBound, 1}));
            EXPECT_EQ(d.s, before);
            EXPECT_STREQ(d.s, c.expected);
        }
        // The one-instruction call allocates the optional member with its default.
        MOXXCdrSampleProgramContext ctx = context(0);
        const MOXXCdrSampleInitializeOptions options{0, 0, 1};
        ASSERT_TRUE(MOXXCdrSampleInterpreter_initializeSampleWInstruction(&d, f.tc, p.init,
                                                                          &options, 1, 1, &ctx));
        ASSERT_NE(d.b, nullptr);
        EXPECT_EQ(*d.b, 0);
        EXPECT_TRUE(finalize(&d, f.tc, p.allocated));
        EXPECT_EQ(d.b, nullptr);
        EXPECT_EQ(d.s, nullptr);
    }
}

TEST(XCdrSampleExecution, UnionDiscriminatorWidthAndSelectedMemberOnly) {
    tctest::Corpus k;
    Layouts l;
    struct ShortUnion {
        int16_t d;
        int16_t pad;
        int32_t a;
        int32_t b;
    };
    auto *u = k.unionOf(
        "SU", &MOXCdr_g_tc_short, -1,
        {k.branch("a", &MOXCdr_g_tc_long, 1, {1}), k.branch("b", &MOXCdr_g_tc_long, 2, {3})});
    u->type = k.make(MOX_CDR_TK_SHORT);
    u->type->annotations.defaultValue.kind = MOX_CDR_TK_SHORT;
    u->type->annotations.defaultValue.value.shortValue = 3;
    u->members[0].annotations.defaultValue.kind = MOX_CDR_TK_LONG;
    u->members[0].annotations.defaultValue.value.longValue = 11;
    u->members[1].annotations.defaultValue.kind = MOX_CDR_TK_LONG;
    u->members[1].annotations.defaultValue.value.longValue = 22;
    for (unsigned char binding : {1, 7, 8, 0x11}) {
        SCOPED_TRACE(int(binding));
        l.layout(u, sizeof(ShortUnion),
                 {offsetof(ShortUnion, d), offsetof(ShortUnion, a), offsetof(ShortUnion, b)},
                 binding);
        const uint32_t saved = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved | 0x100);
        Programs p(u);
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved);
        ASSERT_NE(p.init, nullptr);
        alignas(8) ShortUnion s;
        std::memset(&s, 0x7F, sizeof s);
        ASSERT_TRUE(initialize(&s, u, p.init, {0, 0, 1}));
        EXPECT_EQ(s.d, 3);
        EXPECT_EQ(s.pad, 0x7F7F) << "the discriminator is written 16 bits wide";
        EXPECT_EQ(s.b, 22);
        EXPECT_EQ(s.a, 0x7F7F7F7F) << "only the selected member is initialized";
    }
}

TEST(XCdrSampleExecution, FinalizeArrayOfStringsWithAHole) {
    tctest::Corpus k;
    Layouts l;
    struct Three {
        char *s[3];
    };
    auto *tc = k.aggregate(MOX_CDR_TK_STRUCT, "Three",
                           {k.member("s", k.array(k.string(kUnbounded), {3}), 0)});
    l.layout(tc, sizeof(Three), {0});
    Programs p(tc);
    ASSERT_NE(p.allocated, nullptr);
    Three t{};
    t.s[0] = MOXXCdrString_dup("one");
    t.s[2] = MOXXCdrString_dup("three");
    EXPECT_TRUE(finalize(&t, tc, p.allocated));
    EXPECT_EQ(t.s[0], nullptr);
    EXPECT_EQ(t.s[1], nullptr);
    EXPECT_EQ(t.s[2], nullptr);
}

MOX_SEQUENCE_RECORD(TestLongSeq, int32_t);

TEST(XCdrSampleExecution, SequenceCopyKeepsTheBufferAndNeverPassesTheMaximum) {
    tctest::Corpus k;
    Layouts l;
    struct WithSeq {
        TestLongSeq seq;
    };
    auto *seqTc = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_long, kUnbounded);
    seqTc->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
    auto *tc = k.aggregate(MOX_CDR_TK_STRUCT, "WithSeq", {k.member("seq", seqTc, 0)});
    l.layout(tc, sizeof(WithSeq), {0});
    Programs p(tc);
    ASSERT_NE(p.allocated, nullptr);
    auto fill = [&](WithSeq &w, uint32_t maximum, std::vector<int32_t> values) {
        std::memset(&w, 0, sizeof w);
        ASSERT_NE(MOXXCdrSequence_createOrTrimFromTc(&w.seq, 0, &MOXCdr_g_tc_long, maximum, 1),
                  nullptr);
        for (size_t i = 0; i < values.size(); ++i) {
            w.seq.contiguousBuffer[i] = values[i];
        }
        w.seq.length = static_cast<int32_t>(values.size());
    };
    WithSeq source, target;
    fill(source, 3, {1, 2, 3});
    fill(target, 10, {9, 9, 9, 9, 9, 9, 9});
    int32_t *kept = target.seq.contiguousBuffer;
    // Member by member (no bulk copy first): the destination's buffer is reused.
    ASSERT_TRUE(copy(&target, &source, tc, p.allocated, 0));
    EXPECT_EQ(target.seq.length, 3);
    EXPECT_EQ(target.seq.maximum, 10);
    EXPECT_EQ(target.seq.contiguousBuffer, kept);
    EXPECT_NE(target.seq.contiguousBuffer, source.seq.contiguousBuffer);
    EXPECT_EQ(std::memcmp(target.seq.contiguousBuffer, source.seq.contiguousBuffer, 12), 0);
    // A longer source grows the destination instead of writing past its buffer.
    WithSeq longer;
    fill(longer, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_TRUE(copy(&target, &longer, tc, p.allocated, 0));
    EXPECT_EQ(target.seq.length, 12);
    EXPECT_GE(target.seq.maximum, 12);
    // The same through the bulk copy of the whole sample.
    ASSERT_TRUE(copy(&target, &source, tc, p.allocated));
    EXPECT_EQ(target.seq.length, 3);
    EXPECT_NE(target.seq.contiguousBuffer, source.seq.contiguousBuffer);
    ASSERT_TRUE(copy(&target, &longer, tc, p.allocated));
    EXPECT_EQ(target.seq.length, 12);
    EXPECT_GE(target.seq.maximum, 12);
    EXPECT_EQ(target.seq.contiguousBuffer[11], 12);
    // A source whose length passes its own buffer or the bound is refused.
    {
        Reports log;
        longer.seq.length = 13;
        EXPECT_FALSE(copy(&target, &longer, tc, p.allocated, 0));
        EXPECT_TRUE(log.contains("WithSeq:seq copy error"));
        EXPECT_LE(target.seq.length, target.seq.maximum);
        longer.seq.length = 12;
        seqTc->length = 11;
        EXPECT_FALSE(copy(&target, &longer, tc, p.allocated, 0));
        EXPECT_LE(target.seq.length, target.seq.maximum);
        seqTc->length = kUnbounded;
    }
    for (WithSeq *w : {&source, &target, &longer}) {
        EXPECT_TRUE(finalize(w, tc, p.allocated));
        EXPECT_EQ(w->seq.contiguousBuffer, nullptr);
    }
}

TEST(XCdrSampleExecution, FlatDataOffsetsFollowTheSampleAddress) {
    tctest::Corpus k;
    Layouts l;
    MOXCdrTypeCodeMember a = k.member("a", &MOXCdr_g_tc_long, 0);
    setLongDefault(a, 0x01020304);
    auto *tc = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "FlatOne", {a});
    l.layout(tc, 16, {0}, 0x11);
    for (uint32_t v = 0; v < 4; ++v) {
        const_cast<MOXXCdrMemberAccessInfo *>(
            static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo)->memberAccessInfos)
            ->offsets[v] = 8 + v;
    }
    Programs p(tc);
    ASSERT_NE(p.init, nullptr);
    ASSERT_EQ(p.init->instructionCount, 1u);
    alignas(8) unsigned char buffer[32] = {};
    unsigned char *sample = buffer + 2;
    ASSERT_TRUE(initialize(sample, tc, p.init, {0, 0, 1}));
    int32_t value = 0;
    std::memcpy(&value, sample + 10, sizeof value);
    EXPECT_EQ(value, 0x01020304);
    EXPECT_EQ(sample[8], 0);
}

TEST(XCdrSampleExecution, SequenceElementRanges) {
    tctest::Corpus k;
    Layouts l;
    struct Elem {
        int32_t a;
        char *s;
    };
    MOXCdrTypeCodeMember a = k.member("a", &MOXCdr_g_tc_long, 0);
    setLongDefault(a, 5);
    auto *elem = k.aggregate(MOX_CDR_TK_STRUCT, "Elem", {a, k.member("s", k.string(kUnbounded))});
    l.layout(elem, sizeof(Elem), {offsetof(Elem, a), offsetof(Elem, s)});
    auto *color = k.enumeration("Color", {7, 8});
    struct Case {
        const MOXCdrTypeCode *element;
        size_t size;
    } cases[] = {{elem, sizeof(Elem)}, {k.string(kUnbounded), 8}, {color, 4}};
    for (const Case &c : cases) {
        auto *seq = k.wrap(MOX_CDR_TK_SEQUENCE, c.element, kUnbounded);
        Programs p(seq);
        ASSERT_NE(p.init, nullptr);
        std::vector<unsigned char> buffer(4 * c.size, 0xEE);
        MOXXCdrSampleProgramContext ctx = context(0);
        ASSERT_TRUE(MOXXCdrSampleInterpreter_initializeSequenceMembers(buffer.data(), seq, p.init,
                                                                       1, 2, &ctx));
        EXPECT_EQ(buffer[0], 0xEE) << "elements before the range stay";
        EXPECT_EQ(buffer[3 * c.size], 0xEE) << "elements after the range stay";
        for (size_t i = 1; i <= 2; ++i) {
            unsigned char *at = buffer.data() + i * c.size;
            if (c.element == elem) {
                auto *e = reinterpret_cast<Elem *>(at);
                EXPECT_EQ(e->a, 5);
                ASSERT_NE(e->s, nullptr);
                EXPECT_STREQ(e->s, "");
                MOXXCdrString_free(e->s);
            } else if (c.element == color) {
                int32_t v = 0;
                std::memcpy(&v, at, sizeof v);
                EXPECT_EQ(v, 7) << "the first enumerator";
            } else {
                char *text = nullptr;
                std::memcpy(&text, at, sizeof text);
                ASSERT_NE(text, nullptr);
                EXPECT_STREQ(text, "");
                MOXXCdrString_free(text);
            }
        }
    }
}

TEST(XCdrSampleExecution, OptionalArrayOfStringsCopiesAndReleases) {
    tctest::Corpus k;
    Layouts l;
    struct Texts {
        char *(*texts)[2];
    };
    auto *tc = k.aggregate(MOX_CDR_TK_STRUCT, "Texts",
                           {k.member("texts", k.array(k.string(kUnbounded), {2}), 0, 0)});
    l.layout(tc, sizeof(Texts), {0});
    Programs p(tc);
    ASSERT_NE(p.allocated, nullptr);
    Texts source{}, target{};
    source.texts = static_cast<char *(*)[2]>(
        MOXXCdrHeap_allocateWithAllocKind(2 * sizeof(char *), MOX_OSAPI_HEAP_KIND_STRUCTURE));
    ASSERT_NE(source.texts, nullptr);
    (*source.texts)[0] = MOXXCdrString_dup("left");
    (*source.texts)[1] = MOXXCdrString_dup("right");
    ASSERT_TRUE(copy(&target, &source, tc, p.allocated));
    ASSERT_NE(target.texts, nullptr);
    EXPECT_NE(target.texts, source.texts);
    EXPECT_STREQ((*target.texts)[0], "left");
    EXPECT_STREQ((*target.texts)[1], "right");
    EXPECT_NE((*target.texts)[1], (*source.texts)[1]);
    EXPECT_TRUE(finalize(&source, tc, p.allocated));
    EXPECT_EQ(source.texts, nullptr);
    // An absent source makes the destination absent too.
    ASSERT_TRUE(copy(&target, &source, tc, p.allocated, 0));
    EXPECT_EQ(target.texts, nullptr);
}

TEST(XCdrSampleExecution, OptionalMembersOnlyAndUnionStart) {
    using namespace sampleCorpus;
    const Type &t = byName("Opt");
    Programs p(t.typeCode);
    auto *o = static_cast<Opt *>(newSample(t));
    t.fill(o, 0);
    EXPECT_NE(o->b, nullptr);
    EXPECT_NE(o->d, nullptr);
    const int32_t a = o->a;
    MOXXCdrSampleProgramContext c = context(0);
    const unsigned char optionalOnly = 1;
    ASSERT_TRUE(MOXXCdrSampleInterpreter_finalizeSample(o, t.typeCode, p.allocated, nullptr,
                                                        &optionalOnly, &c));
    EXPECT_EQ(o->b, nullptr);
    EXPECT_EQ(o->c, nullptr);
    EXPECT_EQ(o->d, nullptr);
    EXPECT_EQ(o->a, a);
    deleteSample(t, o);
    // Plain members of a type without optionals are left alone.
    const Type &s = byName("Seqs");
    Programs q(s.typeCode);
    auto *seqs = static_cast<Seqs *>(newSample(s));
    s.fill(seqs, 0);
    ASSERT_TRUE(MOXXCdrSampleInterpreter_finalizeSample(seqs, s.typeCode, q.allocated, nullptr,
                                                        &optionalOnly, &c));
    EXPECT_EQ(seqs->words.length, 3);
    EXPECT_NE(seqs->words.contiguousBuffer, nullptr);
    deleteSample(s, seqs);

    const Type &eu = byName("EU");
    Programs u(eu.typeCode);
    struct Case {
        int32_t discriminator;
        const char *member;
    } cases[] = {{RED, "r"}, {GREEN, "g"}, {BLUE, "b"}, {9, nullptr}};
    for (const Case &k : cases) {
        uint32_t index = 0;
        ASSERT_TRUE(MOXXCdrSampleInterpreter_getUnionStartInstruction(&index, u.init, nullptr,
                                                                      &k.discriminator, &c));
        if (k.member == nullptr) {
            EXPECT_EQ(index, u.init->instructionCount);
        } else {
            ASSERT_LT(index, u.init->instructionCount);
            EXPECT_STREQ(u.init->instructions[index].member->name, k.member);
        }
    }
    // Read from the sample.
    EU sample{};
    sample._d = BLUE;
    uint32_t index = 0;
    ASSERT_TRUE(
        MOXXCdrSampleInterpreter_getUnionStartInstruction(&index, u.init, &sample, nullptr, &c));
    EXPECT_STREQ(u.init->instructions[index].member->name, "b");
}

TEST(XCdrSampleExecution, RefusedCallsReportAndTouchNothing) {
    DefaultsFixture f(kUnbounded);
    Programs p(f.tc);
    MOXXCdrSampleProgramContext c = context();
    const MOXXCdrSampleInitializeOptions options{1, 0, 1};
    Reports log;
    EXPECT_FALSE(MOXXCdrSampleInterpreter_initializeSampleWInstruction(nullptr, f.tc, p.init,
                                                                       &options, -1, -1, &c));
    EXPECT_TRUE(log.contains("Defaults:unknown initialize error"));
    EXPECT_FALSE(MOXXCdrSampleInterpreter_resizeSequenceMember(nullptr, p.init, 0, 1, &c));
    Defaults d{};
    EXPECT_FALSE(MOXXCdrSampleInterpreter_resizeSequenceMember(&d, p.init, 99, 1, &c));
    EXPECT_FALSE(MOXXCdrSampleInterpreter_copySample(&d, nullptr, f.tc, p.allocated, &c, &c));
    EXPECT_EQ(d.s, nullptr);
}

} // namespace
