// XCDR1 alignment around parameter headers: an optional member of a final or
// appendable type is a parameter, and the members after it align from the
// start of that parameter's value, present or absent. A mutable type's
// members each align from their own value. The writer, the size count, the
// reader and the skipper must agree byte for byte, in both byte orders; a
// member that the reader's type does not know is passed over without moving
// the member after it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "osapi/osapi_heap.h"
#include "support/bytes.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_skip.h"
#include "xcdr/xcdr_stream.h"

namespace {

using pavo::test::Bytes;
namespace sc = sampleCorpus;

// { @optional long a; long long b; } (final, appendable and mutable forms;
// a double in place of b reads the same).
struct OptThen8 {
    int32_t *a;
    int64_t b;
};
// @final struct Outer { Inner in; long long c; }; @final struct Inner { @optional long a; };
struct Inner {
    int32_t *a;
};
struct Outer {
    Inner in;
    int64_t c;
};
// @final struct OuterM { MutLong m; long long c; }; @mutable struct MutLong { @id(1) long a; };
struct MutLong {
    int32_t a;
};
struct OuterM {
    MutLong m;
    int64_t c;
};
// @mutable struct Wide { @id(1) long a; @id(2) long u; @id(3) long long b; };
// read as @mutable struct Narrow { @id(1) long a; @id(3) long long b; };
struct Wide {
    int32_t a;
    int32_t u;
    int64_t b;
};
struct Narrow {
    int32_t a;
    int64_t b;
};

struct Types {
    tctest::Corpus k;
    std::deque<MOXXCdrSampleAccessInfo> sais;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> infos;
    MOXCdrTypeCode *final8, *appendable8, *mutable8, *inner, *outer, *mutLong, *outerM, *wide,
        *narrow;

    void layout(MOXCdrTypeCode *tc, uint32_t size, std::vector<uint32_t> offsets) {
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
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (uint32_t &v : sai.typeSize) {
            v = size;
        }
        sai.memberAccessInfos = infos.back().data();
        sais.push_back(sai);
        tc->sampleAccessInfo = &sais.back();
    }

    // An optional member's block has the size of its type.
    MOXCdrTypeCode *optLong() {
        MOXCdrTypeCode *t = k.make(MOX_CDR_TK_LONG);
        t->constructedFlag = 0;
        MOXXCdrSampleAccessInfo sai{};
        for (uint32_t &v : sai.typeSize) {
            v = 4;
        }
        sais.push_back(sai);
        t->sampleAccessInfo = &sais.back();
        return t;
    }

    MOXCdrTypeCode *optThen8(uint32_t kind, const char *name, const MOXCdrTypeCode *eight,
                             int32_t firstId) {
        MOXCdrTypeCode *tc =
            k.aggregate(kind, name,
                        {k.member("a", optLong(), firstId, MOX_CDR_TYPECODE_MEMBER_OPTIONAL),
                         k.member("b", eight, firstId + 1)});
        layout(tc, sizeof(OptThen8), {offsetof(OptThen8, a), offsetof(OptThen8, b)});
        return tc;
    }

    Types() {
        const uint32_t kFinal = MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT;
        const uint32_t kMutable = MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT;
        final8 = optThen8(kFinal, "F8", &MOXCdr_g_tc_longlong, 0);
        appendable8 = optThen8(MOX_CDR_TK_STRUCT, "A8", &MOXCdr_g_tc_double, 0);
        mutable8 = optThen8(kMutable, "M8", &MOXCdr_g_tc_longlong, 1);
        inner = k.aggregate(kFinal, "Inner",
                            {k.member("a", optLong(), 0, MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
        layout(inner, sizeof(Inner), {offsetof(Inner, a)});
        outer = k.aggregate(kFinal, "Outer",
                            {k.member("in", inner, 0), k.member("c", &MOXCdr_g_tc_longlong, 1)});
        layout(outer, sizeof(Outer), {offsetof(Outer, in), offsetof(Outer, c)});
        mutLong = k.aggregate(kMutable, "MutLong", {k.member("a", &MOXCdr_g_tc_long, 1)});
        layout(mutLong, sizeof(MutLong), {offsetof(MutLong, a)});
        outerM = k.aggregate(kFinal, "OuterM",
                             {k.member("m", mutLong, 0), k.member("c", &MOXCdr_g_tc_longlong, 1)});
        layout(outerM, sizeof(OuterM), {offsetof(OuterM, m), offsetof(OuterM, c)});
        wide =
            k.aggregate(kMutable, "W",
                        {k.member("a", &MOXCdr_g_tc_long, 1), k.member("u", &MOXCdr_g_tc_long, 2),
                         k.member("b", &MOXCdr_g_tc_longlong, 3)});
        layout(wide, sizeof(Wide), {offsetof(Wide, a), offsetof(Wide, u), offsetof(Wide, b)});
        narrow = k.aggregate(
            kMutable, "W",
            {k.member("a", &MOXCdr_g_tc_long, 1), k.member("b", &MOXCdr_g_tc_longlong, 3)});
        layout(narrow, sizeof(Narrow), {offsetof(Narrow, a), offsetof(Narrow, b)});
    }
};

Types &types() {
    static Types *t = new Types(); // the programs of every case point into it
    return *t;
}

struct Set {
    explicit Set(MOXCdrTypeCode *tc) {
        const uint32_t saved = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(MOX_XCDR_XTYPES_COMPLIANCE_MASK_DEFAULT);
        const MOXXCdrInterpreterProgramsGenProperty p = sc::programSetProperty();
        set = MOXXCdrTypeCodeWrapper_createSerializationPrograms(tc, &p);
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved);
    }
    ~Set() { MOXXCdrInterpreterPrograms_delete(set); }
    Set(const Set &) = delete;
    Set &operator=(const Set &) = delete;
    MOXXCdrInterpreterPrograms *set;
};

struct Sample {
    MOXCdrTypeCode *tc;
    std::vector<unsigned char> bytes;
    Sample(MOXCdrTypeCode *type, size_t size) : tc(type), bytes(size, 0) {}
    ~Sample() { sc::finalizeValue(tc, bytes.data()); }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;
    void *data() { return bytes.data(); }
};

int32_t *newLong(int32_t v) {
    void *p = MOXXCdrHeap_allocateWithAllocKind(sizeof(int32_t), MOX_OSAPI_HEAP_KIND_STRUCTURE);
    EXPECT_NE(p, nullptr);
    *static_cast<int32_t *>(p) = v;
    return static_cast<int32_t *>(p);
}

Bytes write(const Set &s, const void *sample, uint16_t id) {
    uint32_t length = 0;
    EXPECT_TRUE(MOXXCdrInterpreter_serializeSampleToCdrBuffer(nullptr, &length, s.set, sample, id));
    Bytes out(length, 0xEE);
    if (!MOXXCdrInterpreter_serializeSampleToCdrBuffer(reinterpret_cast<char *>(out.data()),
                                                       &length, s.set, sample, id)) {
        ADD_FAILURE() << "serialize failed";
        out.clear();
    }
    out.resize(length);
    return out;
}

std::string hex(const Bytes &b) {
    std::string out;
    char two[4];
    for (unsigned char c : b) {
        std::snprintf(two, sizeof two, "%02x ", c);
        out += two;
    }
    return out;
}

// The sample's body skipped by the skip program: the bytes it consumed.
size_t skipped(MOXCdrTypeCode *tc, const Bytes &payload, bool littleEndian, uint16_t id) {
    std::vector<char> body(payload.begin() + 4, payload.end());
    body.insert(body.end(), 8, static_cast<char>(0xEE)); // the next sample
    MOXCdrStream st{};
    MOXXCdrStream_initWithBuffer(&st, body.data(), static_cast<uint32_t>(body.size()));
    sc::setStreamOrder(st, littleEndian, id);
    sc::GeneratedProgram skip(tc, MOX_XCDR_PROGRAM_KIND_SKIP,
                              sc::programProperty(littleEndian, false));
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(0);
    EXPECT_NE(skip.p, nullptr);
    if (skip.p == nullptr || MOXXCdrInterpreter_skipSample(&st, tc, skip.p, &ctx) != 1) {
        ADD_FAILURE() << "skip failed";
        return 0;
    }
    return static_cast<size_t>(st.currentPosition - body.data());
}

constexpr uint16_t kCdrBe = MOX_XCDR_ENCAPSULATION_ID_CDR_BE;
constexpr uint16_t kCdrLe = MOX_XCDR_ENCAPSULATION_ID_CDR_LE;
constexpr uint16_t kPlBe = MOX_XCDR_ENCAPSULATION_ID_PL_CDR_BE;
constexpr uint16_t kPlLe = MOX_XCDR_ENCAPSULATION_ID_PL_CDR_LE;
constexpr int32_t kA = 0x11223344;
constexpr int64_t kB = 0x0102030405060708;

struct Case {
    const char *name;
    MOXCdrTypeCode *Types::*type;
    size_t size;
    void (*fill)(void *);
    uint16_t id;
    Bytes payload;
};

void fill8(void *p, bool present) {
    auto *s = static_cast<OptThen8 *>(p);
    s->a = present ? newLong(kA) : nullptr;
    s->b = kB;
}
void fillDouble(void *p, bool present) {
    auto *s = static_cast<OptThen8 *>(p);
    s->a = present ? newLong(kA) : nullptr;
    const double one = 1.0;
    std::memcpy(&s->b, &one, sizeof one);
}
void fillOuter(void *p, bool present) {
    auto *s = static_cast<Outer *>(p);
    s->in.a = present ? newLong(kA) : nullptr;
    s->c = kB;
}

void fillOuterM(void *p) {
    auto *s = static_cast<OuterM *>(p);
    s->m.a = kA;
    s->c = kB;
}

// Offsets below count from the body's start (after the encapsulation
// header). A present a: header 0-3, value 4-7, so b aligns to 8 from 4 and
// sits at 12. An absent a: header 0-3, b at 4, the value's start.
const Case kCases[] = {
    {"final, present, LE",
     &Types::final8,
     sizeof(OptThen8),
     [](void *p) { fill8(p, true); },
     kCdrLe,
     {0, 1, 0, 0, 0, 0, 4, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"final, present, BE",
     &Types::final8,
     sizeof(OptThen8),
     [](void *p) { fill8(p, true); },
     kCdrBe,
     {0, 0, 0, 0, 0, 0, 0, 4, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"final, absent, LE",
     &Types::final8,
     sizeof(OptThen8),
     [](void *p) { fill8(p, false); },
     kCdrLe,
     {0, 1, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"final, absent, BE",
     &Types::final8,
     sizeof(OptThen8),
     [](void *p) { fill8(p, false); },
     kCdrBe,
     {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"appendable, present, LE",
     &Types::appendable8,
     sizeof(OptThen8),
     [](void *p) { fillDouble(p, true); },
     kCdrLe,
     {0, 1, 0, 0, 0, 0, 4, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    {"appendable, present, BE",
     &Types::appendable8,
     sizeof(OptThen8),
     [](void *p) { fillDouble(p, true); },
     kCdrBe,
     {0, 0, 0, 0, 0, 0, 0, 4, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    {"appendable, absent, LE",
     &Types::appendable8,
     sizeof(OptThen8),
     [](void *p) { fillDouble(p, false); },
     kCdrLe,
     {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    {"appendable, absent, BE",
     &Types::appendable8,
     sizeof(OptThen8),
     [](void *p) { fillDouble(p, false); },
     kCdrBe,
     {0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    // Mutable: every member is a parameter and aligns from its own value; an
    // absent optional member is left out; the sentinel closes the list.
    {"mutable, present, LE",
     &Types::mutable8,
     sizeof(OptThen8),
     [](void *p) { fill8(p, true); },
     kPlLe,
     {0, 3, 0, 0, 1, 0, 4, 0, 0x44, 0x33, 0x22, 0x11, 2, 0,
      8, 0, 8, 7, 6, 5, 4, 3, 2,    1,    2,    0x7F, 0, 0}},
    {"mutable, present, BE",
     &Types::mutable8,
     sizeof(OptThen8),
     [](void *p) { fill8(p, true); },
     kPlBe,
     {0, 2, 0, 0, 0, 1, 0, 4, 0x11, 0x22, 0x33, 0x44, 0, 2,
      0, 8, 1, 2, 3, 4, 5, 6, 7,    8,    0x7F, 2,    0, 0}},
    {"mutable, absent, LE",
     &Types::mutable8,
     sizeof(OptThen8),
     [](void *p) { fill8(p, false); },
     kPlLe,
     {0, 3, 0, 0, 2, 0, 8, 0, 8, 7, 6, 5, 4, 3, 2, 1, 2, 0x7F, 0, 0}},
    {"mutable, absent, BE",
     &Types::mutable8,
     sizeof(OptThen8),
     [](void *p) { fill8(p, false); },
     kPlBe,
     {0, 2, 0, 0, 0, 2, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0x7F, 2, 0, 0}},
    // A nested type's parameters move the base for the outer members too.
    {"nested optional, present, LE",
     &Types::outer,
     sizeof(Outer),
     [](void *p) { fillOuter(p, true); },
     kCdrLe,
     {0, 1, 0, 0, 0, 0, 4, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"nested optional, absent, BE",
     &Types::outer,
     sizeof(Outer),
     [](void *p) { fillOuter(p, false); },
     kCdrBe,
     {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    // The nested mutable type's sentinel ends at 12: c aligns from there.
    {"nested mutable, LE",
     &Types::outerM,
     sizeof(OuterM),
     fillOuterM,
     kCdrLe,
     {0, 1, 0, 0, 1, 0, 4, 0, 0x44, 0x33, 0x22, 0x11, 2, 0x7F, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"nested mutable, BE",
     &Types::outerM,
     sizeof(OuterM),
     fillOuterM,
     kCdrBe,
     {0, 0, 0, 0, 0, 1, 0, 4, 0x11, 0x22, 0x33, 0x44, 0x7F, 2, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
};

TEST(XCdr1OptionalAlignment, MemberAfterAParameterIsWrittenReadAndSkippedAtOneOffset) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        MOXCdrTypeCode *tc = types().*c.type;
        Set s(tc);
        ASSERT_NE(s.set, nullptr);
        Sample sample(tc, c.size);
        c.fill(sample.data());
        cdrtest::LogCapture log;
        const Bytes payload = write(s, sample.data(), c.id);
        EXPECT_EQ(payload, c.payload) << "ours: " << hex(payload) << "\nwant: " << hex(c.payload);
        uint32_t max = 0;
        ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&max, s.set, c.id));
        EXPECT_GE(max, c.payload.size());

        Bytes peer = c.payload;
        Sample read(tc, c.size);
        if (MOXXCdrInterpreter_deserializeFromCdrBuffer(s.set, read.data(),
                                                        reinterpret_cast<char *>(peer.data()),
                                                        static_cast<uint32_t>(peer.size()))) {
            std::string where;
            EXPECT_TRUE(sc::equalValue(tc, sample.data(), read.data(), &where)) << where;
            EXPECT_EQ(write(s, read.data(), c.id), c.payload);
        } else {
            ADD_FAILURE() << "deserialize failed";
        }

        const bool le = (c.id & 1) != 0;
        EXPECT_EQ(skipped(tc, c.payload, le, c.id), c.payload.size() - 4);
        EXPECT_EQ(log.size(), 0u) << log.all();
    }
}

// A mutable member the reader's type does not know is passed over, and the
// long long after it is read from its own parameter.
TEST(XCdr1OptionalAlignment, UnknownMutableMemberBeforeALongLongIsSkipped) {
    for (const uint16_t id : {kPlLe, kPlBe}) {
        SCOPED_TRACE(id == kPlLe ? "LE" : "BE");
        Set ws(types().wide);
        Set rs(types().narrow);
        ASSERT_NE(ws.set, nullptr);
        ASSERT_NE(rs.set, nullptr);
        Wide w{kA, 0x55667788, kB};
        Bytes payload = write(ws, &w, id);
        ASSERT_FALSE(payload.empty());
        Narrow n{};
        ASSERT_TRUE(MOXXCdrInterpreter_deserializeFromCdrBuffer(
            rs.set, &n, reinterpret_cast<char *>(payload.data()),
            static_cast<uint32_t>(payload.size())));
        EXPECT_EQ(n.a, kA);
        EXPECT_EQ(n.b, kB);
        EXPECT_EQ(skipped(types().narrow, payload, id == kPlLe, id), payload.size() - 4);
    }
}

} // namespace
