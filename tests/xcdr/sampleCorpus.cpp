// The corpus types: TypeCodes, sample access infos, fill, finalize and
// deep equality by TypeCode.
#include "xcdr/sampleCorpus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <type_traits>
#include <vector>

#include "cdr/typeCodeCorpus.h"
#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace sampleCorpus {
namespace {

constexpr uint32_t kUnbounded = MOX_CDR_STRING_DEFAULT_MAX_LENGTH;
constexpr unsigned char kKey = MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED;
constexpr unsigned char kOptionalMember = MOX_CDR_TYPECODE_MEMBER_OPTIONAL;

uint32_t kindOf(const MOXCdrTypeCode *tc) {
    return tc->kind & 0xFFu;
}

const MOXCdrTypeCode *resolve(const MOXCdrTypeCode *tc) {
    while (tc != nullptr && kindOf(tc) == MOX_CDR_TK_ALIAS) {
        tc = tc->type;
    }
    return tc;
}

bool isOptional(const MOXCdrTypeCodeMember &m) {
    return (m.flags & (MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)) == 0;
}

// Optional members live behind a pointer to a block, strings excepted.
bool heldInPlace(const MOXCdrTypeCodeMember &m, bool inUnion) {
    if (inUnion || !isOptional(m)) {
        return true;
    }
    const uint32_t kind = resolve(m.representation.type)->kind & 0xFFu;
    return kind == MOX_CDR_TK_STRING || kind == MOX_CDR_TK_WSTRING;
}

const MOXXCdrSampleAccessInfo *saiOf(const MOXCdrTypeCode *tc) {
    return static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
}

// Everything the TypeCodes point to.
struct Builder {
    tctest::Corpus k;
    std::deque<MOXXCdrSampleAccessInfo> sais;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> accessInfos;
    std::vector<Type> types;

    // A struct or union layout: one offset per member (unions: the
    // discriminator first).
    void layout(MOXCdrTypeCode *tc, uint32_t size, std::vector<uint32_t> offsets) {
        std::vector<MOXXCdrMemberAccessInfo> infos;
        for (uint32_t o : offsets) {
            MOXXCdrMemberAccessInfo info{};
            for (uint32_t &v : info.offsets) {
                v = o;
            }
            infos.push_back(info);
        }
        accessInfos.push_back(std::move(infos));
        sized(tc, size)->memberAccessInfos = accessInfos.back().data();
    }

    MOXXCdrSampleAccessInfo *sized(MOXCdrTypeCode *tc, uint32_t size) {
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (uint32_t &v : sai.typeSize) {
            v = size;
        }
        sais.push_back(sai);
        tc->sampleAccessInfo = &sais.back();
        return &sais.back();
    }

    MOXCdrTypeCode *sequence(const MOXCdrTypeCode *element, uint32_t bound) {
        MOXCdrTypeCode *t = k.wrap(MOX_CDR_TK_SEQUENCE, element, bound);
        t->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
        return t;
    }

    // A primitive TypeCode of its own, with the size an optional member's
    // block needs.
    MOXCdrTypeCode *sizedPrimitive(uint32_t kind, uint32_t size) {
        MOXCdrTypeCode *t = k.make(kind);
        t->constructedFlag = 0;
        sized(t, size);
        return t;
    }

    MOXCdrTypeCode *alias(const char *name, const MOXCdrTypeCode *content) {
        MOXCdrTypeCode *t = k.wrap(MOX_CDR_TK_ALIAS, content);
        t->name = k.name(name);
        return t;
    }

    MOXCdrTypeCode *enumeration(const char *name, std::vector<const char *> names) {
        std::vector<int32_t> ordinals;
        for (size_t i = 0; i < names.size(); ++i) {
            ordinals.push_back(static_cast<int32_t>(i));
        }
        MOXCdrTypeCode *t = k.enumeration(name, ordinals);
        for (size_t i = 0; i < names.size(); ++i) {
            t->members[i].name = k.name(names[i]);
        }
        return t;
    }

    void add(const char *name, MOXCdrTypeCode *tc, uint32_t flags, size_t size,
             void (*fill)(void *, int)) {
        MOXCdrExtensibilityKind ext = MOX_CDR_EXTENSIBLE_EXTENSIBILITY;
        if (tc->kind & MOX_CDR_TC_FINAL_BIT) {
            ext = MOX_CDR_FINAL_EXTENSIBILITY;
        } else if (tc->kind & MOX_CDR_TC_MUTABLE_BIT) {
            ext = MOX_CDR_MUTABLE_EXTENSIBILITY;
        }
        flags |= ext == MOX_CDR_MUTABLE_EXTENSIBILITY ? (kXcdr1ParameterList | kXcdr2ParameterList)
                                                      : (kXcdr1Plain | kXcdr2Plain);
        types.push_back(Type{name, tc, flags, ext, size, fill});
    }

    Builder();
};

// ---- fill helpers (the heap forms finalize releases) ----

char *str(const char *s) {
    return MOXXCdrString_dup(s);
}

MOXXCdrWchar *wstr(const char16_t *s) {
    return MOXXCdrWString_dup(reinterpret_cast<const MOXXCdrWchar *>(s));
}

// Gives a zeroed sequence record n owned, zeroed elements.
template <class Seq> auto *grow(Seq &seq, int32_t n) {
    using Elem = std::remove_pointer_t<decltype(seq.contiguousBuffer)>;
    std::memset(&seq, 0, sizeof seq);
    MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&seq));
    if (n == 0) {
        return static_cast<Elem *>(nullptr);
    }
    unsigned char *buffer = nullptr;
    if (!MOXOsapiHeap_allocateArray(&buffer, static_cast<size_t>(n) * sizeof(Elem),
                                    unsigned char) ||
        buffer == nullptr) {
        std::abort();
    }
    seq.contiguousBuffer = reinterpret_cast<Elem *>(buffer);
    seq.maximum = n;
    seq.length = n;
    return seq.contiguousBuffer;
}

template <class Seq, class T> void assign(Seq &seq, std::initializer_list<T> values) {
    auto *out = grow(seq, static_cast<int32_t>(values.size()));
    for (const T &v : values) {
        *out++ = v;
    }
}

template <class T> T *block() {
    void *p = MOXXCdrHeap_allocateWithAllocKind(sizeof(T), MOX_OSAPI_HEAP_KIND_STRUCTURE);
    if (p == nullptr) {
        std::abort();
    }
    std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// Sequence records that optional members point to.
template <class Seq> Seq *sequenceBlock() {
    Seq *seq = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&seq, struct MOXXCdrShortSeq) || seq == nullptr) {
        std::abort();
    }
    std::memset(seq, 0, sizeof *seq);
    return seq;
}

void fillFlat(void *p, int v) {
    auto &s = *static_cast<Flat *>(p);
    s.ll = v == 0 ? -0x0102030405060708LL : 0x7FFFFFFFFFFFFFFFLL;
    s.d = v == 0 ? 3.141592653589793 : -0.0;
    s.l = v == 0 ? -123456789 : 0;
    s.ul = v == 0 ? 0xDEADBEEFu : 0xFFFFFFFFu;
    s.f = v == 0 ? 1.5f : -2.25e-3f;
    s.s = v == 0 ? -2 : 0x7FFF;
    s.us = v == 0 ? 0xBEEF : 1;
    s.o = v == 0 ? 0xA5 : 0;
    s.b = v == 0 ? 1 : 0;
    s.c = v == 0 ? 'x' : '\0';
}

void fillInner(Inner &in, int16_t x, int32_t y) {
    in.x = x;
    in.y = y;
}

void fillInnerSample(void *p, int v) {
    fillInner(*static_cast<Inner *>(p), v == 0 ? -300 : 0, v == 0 ? 0x40302010 : -1);
}

void fillHolder(void *p, int v) {
    auto &s = *static_cast<Holder *>(p);
    s.color = v == 0 ? BLUE : RED;
    s.perms = v == 0 ? (PERM_READ | PERM_EXEC) : 0;
    s.meters = v == 0 ? 8848 : -11034;
    fillInner(s.inner, 7, -70000);
    for (int i = 0; i < 3; ++i) {
        s.arr[i] = (i + 1) * (v == 0 ? 1000 : -1);
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            s.grid[i][j] = static_cast<int16_t>(10 * i + j + v);
        }
        fillInner(s.inners[i], static_cast<int16_t>(-i - 1), 0x01010101 * (i + 1));
    }
    s.text = str(v == 0 ? "the quick brown fox" : "");
    s.name = str(v == 0 ? "eightchr" : "n");
    s.labels[0] = str(v == 0 ? "ab" : "");
    s.labels[1] = str(v == 0 ? "wxyz" : "q");
}

void fillApp(AppV1 &s, int v) {
    s.a = v == 0 ? 0x11223344 : -1;
    s.s = str(v == 0 ? "appendable" : "");
}

void fillAppV1(void *p, int v) {
    fillApp(*static_cast<AppV1 *>(p), v);
}

void fillAppV2(void *p, int v) {
    auto &s = *static_cast<AppV2 *>(p);
    s.a = v == 0 ? 0x11223344 : -1;
    s.s = str(v == 0 ? "appendable" : "");
    s.extra = v == 0 ? 6.5 : -1e300;
}

void fillSeqs(void *p, int v) {
    auto &s = *static_cast<Seqs *>(p);
    if (v == 0) {
        assign(s.longs, {1, -2, 0x7FFFFFFF, -0x7FFFFFFF - 1, 5});
        assign(s.shorts, {int16_t{1}, int16_t{2}, int16_t{3}, int16_t{-4}});
        char **w = grow(s.words, 3);
        w[0] = str("alpha");
        w[1] = str("");
        w[2] = str("gamma delta");
        char **t = grow(s.tags, 2);
        t[0] = str("tag01");
        t[1] = str("x");
        Inner *in = grow(s.inners, 3);
        for (int i = 0; i < 3; ++i) {
            fillInner(in[i], static_cast<int16_t>(i * 100), -i);
        }
        assign(s.colors, {int32_t{GREEN}, int32_t{RED}, int32_t{BLUE}});
        AppV1 *a = grow(s.apps, 2);
        fillApp(a[0], 0);
        fillApp(a[1], 1);
    } else {
        grow(s.longs, 0);
        assign(s.shorts, {int16_t{-1}});
        grow(s.words, 0);
        char **t = grow(s.tags, 3);
        for (int i = 0; i < 3; ++i) {
            t[i] = str("five5");
        }
        grow(s.inners, 0);
        grow(s.colors, 0);
        grow(s.apps, 0);
    }
}

void fillMut(void *p, int v) {
    auto &s = *static_cast<Mut *>(p);
    s.k = v == 0 ? 42 : -42;
    s.b = v == 0 ? 9 : 0xFF;
    s.c = v == 0 ? 0x1122334455667788LL : -1;
    s.s = str(v == 0 ? "xyz" : "");
    if (v == 0) {
        assign(s.q, {int16_t{1}, int16_t{-2}, int16_t{3}});
    } else {
        grow(s.q, 0);
    }
    s.d = v == 0 ? 2.5 : 1e-310;
    fillInner(s.in, 3, v == 0 ? 4 : -4);
    s.color = v == 0 ? GREEN : BLUE;
}

void fillKeyed(void *p, int v) {
    auto &s = *static_cast<Keyed *>(p);
    s.id = v == 0 ? 1001 : 0;
    s.name = str(v == 0 ? "sixteen-chars-ok" : "k");
    s.value = v == 0 ? -273.15 : 0.0;
}

void fillAppKeyed(void *p, int v) {
    auto &s = *static_cast<AppKeyed *>(p);
    s.id = v == 0 ? 7 : -7;
    s.name = str(v == 0 ? "a rather longer key name" : "k");
    s.value = v == 0 ? 0.5 : -0.5;
}

void fillKeyHolder(void *p, int v) {
    auto &s = *static_cast<KeyHolder *>(p);
    fillKeyed(&s.inner, v);
    s.z = v == 0 ? 99 : 0;
}

void fillMutKeys(void *p, int v) {
    auto &s = *static_cast<MutKeys *>(p);
    fillAppKeyed(&s.k, v);
    s.x = v == 0 ? 3 : 4;
    s.s = str(v == 0 ? "not in the key" : "");
}

void fillOpt(void *p, int v) {
    auto &s = *static_cast<Opt *>(p);
    s.a = v == 0 ? 1 : -1;
    if (v == 0) {
        s.b = block<int32_t>();
        *s.b = 0x0B0B0B0B;
        s.d = sequenceBlock<LongSeq>();
        assign(*s.d, {7, 8, 9});
    } else {
        s.c = block<Inner>();
        fillInner(*s.c, -5, 55);
    }
    s.z = v == 0 ? 0x5A5A5A5A : 0;
}

void fillOptMut(void *p, int v) {
    auto &s = *static_cast<OptMut *>(p);
    s.a = v == 0 ? 77 : -77;
    if (v == 0) {
        s.b = block<int32_t>();
        *s.b = -3;
        s.c = block<Inner>();
        fillInner(*s.c, 1, 2);
    }
}

void fillUnion(U &u, int v) {
    if (v == 0) {
        u._d = 2;
        u._u.s = str("two");
    } else {
        u._d = 7; // no label: the default branch
        u._u.d = 7.5;
    }
}

void fillU(void *p, int v) {
    fillUnion(*static_cast<U *>(p), v);
}

void fillEUnion(EU &u, int v) {
    if (v == 0) {
        u._d = GREEN;
        fillInner(u._u.g, 12, -12);
    } else {
        u._d = BLUE;
        u._u.b = str("blue");
    }
}

void fillEU(void *p, int v) {
    fillEUnion(*static_cast<EU *>(p), v);
}

void fillMU(void *p, int v) {
    auto &u = *static_cast<MU *>(p);
    if (v == 0) {
        u._d = 1;
        u._u.a = 0x31323334;
    } else {
        u._d = 9; // selects no branch
    }
}

void fillUnions(void *p, int v) {
    auto &s = *static_cast<Unions *>(p);
    fillUnion(s.u, v);
    fillEUnion(s.e, 1 - v);
    s.tail = v == 0 ? -9 : 9;
}

void fillDerived(void *p, int v) {
    auto &s = *static_cast<Derived *>(p);
    s.parent.id = v == 0 ? 5 : 0;
    s.parent.name = str(v == 0 ? "base part" : "");
    s.x = v == 0 ? 0.125 : -8.0;
    if (v == 0) {
        assign(s.ls, {10, 20});
    } else {
        grow(s.ls, 0);
    }
}

void fillWide(void *p, int v) {
    auto &s = *static_cast<Wide *>(p);
    s.wc = v == 0 ? 0x263A : 'w';
    s.ws = wstr(v == 0 ? u"ab\u00e9\u4e2d" : u"");
    s.wsb = wstr(v == 0 ? u"four" : u"z");
    s.wcs[0] = 'A';
    s.wcs[1] = v == 0 ? 0xFFFF : 0;
}

void fillNode(Node &n, int value, int depth) {
    n.value = value;
    const int32_t count = depth == 0 ? 0 : 2;
    Node *children = grow(n.children, count);
    for (int32_t i = 0; i < count; ++i) {
        fillNode(children[i], value * 10 + i + 1, depth - 1);
    }
}

void fillNodeSample(void *p, int v) {
    fillNode(*static_cast<Node *>(p), 1, v == 0 ? 3 : 0);
}

void fillOptStr(void *p, int v) {
    auto &s = *static_cast<OptStr *>(p);
    s.s = v == 0 ? str("x") : nullptr;
    s.t = v == 0 ? nullptr : str("");
    s.z = v == 0 ? 7 : -7;
}

void fillOptStrMut(void *p, int v) {
    auto &s = *static_cast<OptStrMut *>(p);
    s.s = v == 0 ? str("mut") : nullptr;
    s.w = v == 0 ? nullptr : wstr(u"w\u00e9");
}

void fillAliases(void *p, int v) {
    auto &s = *static_cast<Aliases *>(p);
    if (v == 0) {
        assign(s.ms, {5, 6, 7});
    } else {
        grow(s.ms, 0);
    }
    s.a[0] = v == 0 ? 5 : -1;
    s.a[1] = v == 0 ? 6 : 0;
}

void fillBags(void *p, int v) {
    auto &s = *static_cast<Bags *>(p);
    if (v == 0) {
        AppV1 *a = grow(s.apps, 2);
        fillApp(a[0], 0);
        fillApp(a[1], 1);
        U *u = grow(s.us, 3);
        fillUnion(u[0], 0);
        fillUnion(u[1], 1);
        u[2]._d = 1;
        u[2]._u.a = 5;
    } else {
        grow(s.apps, 0);
        U *u = grow(s.us, 1);
        u[0]._d = 3;
        u[0]._u.s = str("three");
    }
}

Builder::Builder() {
    const MOXCdrTypeCode *tcShort = &MOXCdr_g_tc_short;
    const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;
    const MOXCdrTypeCode *tcDouble = &MOXCdr_g_tc_double;
    const uint32_t kFinal = MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT;
    const uint32_t kAppendable = MOX_CDR_TK_STRUCT;
    const uint32_t kMutable = MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT;
    auto *unbounded = k.string(kUnbounded);

    // Flat
    auto *flat =
        k.aggregate(kFinal, "Flat",
                    {k.member("ll", &MOXCdr_g_tc_longlong, 0), k.member("d", tcDouble, 1),
                     k.member("l", tcLong, 2), k.member("ul", &MOXCdr_g_tc_ulong, 3),
                     k.member("f", &MOXCdr_g_tc_float, 4), k.member("s", tcShort, 5),
                     k.member("us", &MOXCdr_g_tc_ushort, 6), k.member("o", &MOXCdr_g_tc_octet, 7),
                     k.member("b", &MOXCdr_g_tc_boolean, 8), k.member("c", &MOXCdr_g_tc_char, 9)});
    layout(flat, sizeof(Flat),
           {offsetof(Flat, ll), offsetof(Flat, d), offsetof(Flat, l), offsetof(Flat, ul),
            offsetof(Flat, f), offsetof(Flat, s), offsetof(Flat, us), offsetof(Flat, o),
            offsetof(Flat, b), offsetof(Flat, c)});
    add("Flat", flat, kPeer | kFlat, sizeof(Flat), fillFlat);

    // Inner, Color, Perms, Meters
    auto *inner =
        k.aggregate(kFinal, "Inner", {k.member("x", tcShort, 0), k.member("y", tcLong, 1)});
    layout(inner, sizeof(Inner), {offsetof(Inner, x), offsetof(Inner, y)});
    add("Inner", inner, kPeer, sizeof(Inner), fillInnerSample);
    auto *color = enumeration("Color", {"RED", "GREEN", "BLUE"});
    auto *perms = alias("Perms", &MOXCdr_g_tc_ushort);
    auto *meters = alias("Meters", tcLong);

    auto *holder = k.aggregate(
        kFinal, "Holder",
        {k.member("color", color, 0), k.member("perms", perms, 1), k.member("meters", meters, 2),
         k.member("inner", inner, 3), k.member("arr", k.array(tcLong, {3}), 4),
         k.member("grid", k.array(tcShort, {2, 3}), 5), k.member("inners", k.array(inner, {2}), 6),
         k.member("text", unbounded, 7), k.member("name", k.string(8), 8),
         k.member("labels", k.array(k.string(4), {2}), 9)});
    layout(holder, sizeof(Holder),
           {offsetof(Holder, color), offsetof(Holder, perms), offsetof(Holder, meters),
            offsetof(Holder, inner), offsetof(Holder, arr), offsetof(Holder, grid),
            offsetof(Holder, inners), offsetof(Holder, text), offsetof(Holder, name),
            offsetof(Holder, labels)});
    add("Holder", holder, kPeer, sizeof(Holder), fillHolder);

    // AppV1, AppV2
    auto *appV1 =
        k.aggregate(kAppendable, "AppV1", {k.member("a", tcLong, 0), k.member("s", unbounded, 1)});
    layout(appV1, sizeof(AppV1), {offsetof(AppV1, a), offsetof(AppV1, s)});
    add("AppV1", appV1, kPeer, sizeof(AppV1), fillAppV1);
    auto *appV2 = k.aggregate(
        kAppendable, "AppV2",
        {k.member("a", tcLong, 0), k.member("s", unbounded, 1), k.member("extra", tcDouble, 2)});
    layout(appV2, sizeof(AppV2), {offsetof(AppV2, a), offsetof(AppV2, s), offsetof(AppV2, extra)});
    add("AppV2", appV2, kPeer, sizeof(AppV2), fillAppV2);

    // Seqs
    auto *seqs = k.aggregate(kFinal, "Seqs",
                             {k.member("longs", sequence(tcLong, kUnbounded), 0),
                              k.member("shorts", sequence(tcShort, 4), 1),
                              k.member("words", sequence(unbounded, kUnbounded), 2),
                              k.member("tags", sequence(k.string(5), 3), 3),
                              k.member("inners", sequence(inner, kUnbounded), 4),
                              k.member("colors", sequence(color, kUnbounded), 5),
                              k.member("apps", sequence(appV1, 2), 6)});
    layout(seqs, sizeof(Seqs),
           {offsetof(Seqs, longs), offsetof(Seqs, shorts), offsetof(Seqs, words),
            offsetof(Seqs, tags), offsetof(Seqs, inners), offsetof(Seqs, colors),
            offsetof(Seqs, apps)});
    add("Seqs", seqs, kPeer, sizeof(Seqs), fillSeqs);

    // Mut
    auto *mut =
        k.aggregate(kMutable, "Mut",
                    {k.member("k", tcLong, 1, kKey), k.member("b", &MOXCdr_g_tc_octet, 2),
                     k.member("c", &MOXCdr_g_tc_longlong, 3), k.member("s", unbounded, 4),
                     k.member("q", sequence(tcShort, kUnbounded), 5), k.member("d", tcDouble, 6),
                     k.member("in", inner, 7), k.member("color", color, 16)});
    layout(mut, sizeof(Mut),
           {offsetof(Mut, k), offsetof(Mut, b), offsetof(Mut, c), offsetof(Mut, s),
            offsetof(Mut, q), offsetof(Mut, d), offsetof(Mut, in), offsetof(Mut, color)});
    add("Mut", mut, kPeer | kKeyed, sizeof(Mut), fillMut);

    // Keyed
    auto *keyed =
        k.aggregate(kFinal, "Keyed",
                    {k.member("id", tcLong, 0, kKey), k.member("name", k.string(16), 1, kKey),
                     k.member("value", tcDouble, 2)});
    layout(keyed, sizeof(Keyed),
           {offsetof(Keyed, id), offsetof(Keyed, name), offsetof(Keyed, value)});
    add("Keyed", keyed, kPeer | kKeyed, sizeof(Keyed), fillKeyed);

    // Opt, OptMut
    auto *optLong = sizedPrimitive(MOX_CDR_TK_LONG, 4);
    auto *opt = k.aggregate(kFinal, "Opt",
                            {k.member("a", tcLong, 0), k.member("b", optLong, 1, kOptionalMember),
                             k.member("c", inner, 2, kOptionalMember),
                             k.member("d", sequence(tcLong, kUnbounded), 3, kOptionalMember),
                             k.member("z", tcLong, 4)});
    layout(
        opt, sizeof(Opt),
        {offsetof(Opt, a), offsetof(Opt, b), offsetof(Opt, c), offsetof(Opt, d), offsetof(Opt, z)});
    add("Opt", opt, kPeer | kOptional, sizeof(Opt), fillOpt);
    auto *optMut =
        k.aggregate(kMutable, "OptMut",
                    {k.member("a", tcLong, 1), k.member("b", optLong, 2, kOptionalMember),
                     k.member("c", inner, 3, kOptionalMember)});
    layout(optMut, sizeof(OptMut), {offsetof(OptMut, a), offsetof(OptMut, b), offsetof(OptMut, c)});
    add("OptMut", optMut, kPeer | kOptional, sizeof(OptMut), fillOptMut);

    // U, EU, MU, Unions
    auto *u = k.unionOf("U", tcLong, 2,
                        {k.branch("a", tcLong, 1, {1}), k.branch("s", unbounded, 2, {2, 3}),
                         k.branch("d", tcDouble, 3, {})});
    u->kind |= MOX_CDR_TC_FINAL_BIT;
    layout(u, sizeof(U), {offsetof(U, _d), offsetof(U, _u), offsetof(U, _u), offsetof(U, _u)});
    add("U", u, kPeer | kUnion, sizeof(U), fillU);
    auto *eu = k.unionOf("EU", color, -1,
                         {k.branch("r", tcShort, 1, {RED}), k.branch("g", inner, 2, {GREEN}),
                          k.branch("b", unbounded, 3, {BLUE})});
    layout(eu, sizeof(EU),
           {offsetof(EU, _d), offsetof(EU, _u), offsetof(EU, _u), offsetof(EU, _u)});
    add("EU", eu, kPeer | kUnion, sizeof(EU), fillEU);
    auto *mu = k.unionOf("MU", tcShort, -1,
                         {k.branch("a", tcLong, 1, {1}), k.branch("s", unbounded, 2, {2})});
    mu->kind |= MOX_CDR_TC_MUTABLE_BIT;
    layout(mu, sizeof(MU), {offsetof(MU, _d), offsetof(MU, _u), offsetof(MU, _u)});
    add("MU", mu, kUnion, sizeof(MU), fillMU);
    auto *unions = k.aggregate(
        kFinal, "Unions", {k.member("u", u, 0), k.member("e", eu, 1), k.member("tail", tcLong, 2)});
    layout(unions, sizeof(Unions),
           {offsetof(Unions, u), offsetof(Unions, e), offsetof(Unions, tail)});
    add("Unions", unions, kPeer, sizeof(Unions), fillUnions);

    // Base, Derived
    auto *base = k.aggregate(kAppendable, "Base",
                             {k.member("id", tcLong, 0), k.member("name", unbounded, 1)});
    layout(base, sizeof(Base), {offsetof(Base, id), offsetof(Base, name)});
    auto *derived =
        k.aggregate(MOX_CDR_TK_VALUE, "Derived",
                    {k.member("x", tcDouble, 2), k.member("ls", sequence(tcLong, kUnbounded), 3)});
    derived->type = base;
    layout(derived, sizeof(Derived), {offsetof(Derived, x), offsetof(Derived, ls)});
    add("Derived", derived, kPeer | kBase, sizeof(Derived), fillDerived);

    // Wide
    auto *wide = k.aggregate(kFinal, "Wide",
                             {k.member("wc", &MOXCdr_g_tc_wchar, 0),
                              k.member("ws", k.string(kUnbounded, true), 1),
                              k.member("wsb", k.string(4, true), 2),
                              k.member("wcs", k.array(&MOXCdr_g_tc_wchar, {2}), 3)});
    layout(wide, sizeof(Wide),
           {offsetof(Wide, wc), offsetof(Wide, ws), offsetof(Wide, wsb), offsetof(Wide, wcs)});
    add("Wide", wide, kWide, sizeof(Wide), fillWide);

    // Node: its member list is set once the sequence of Node exists.
    auto *node = k.aggregate(kFinal, "Node", {});
    auto *children = sequence(node, kUnbounded);
    k.members.push_back({k.member("value", tcLong, 0), k.member("children", children, 1)});
    node->members = k.members.back().data();
    node->memberCount = 2;
    layout(node, sizeof(Node), {offsetof(Node, value), offsetof(Node, children)});
    add("Node", node, kRecursive, sizeof(Node), fillNodeSample);

    // OptStr, OptStrMut
    auto *optStr =
        k.aggregate(kFinal, "OptStr",
                    {k.member("s", unbounded, 0, kOptionalMember),
                     k.member("t", unbounded, 1, kOptionalMember), k.member("z", tcLong, 2)});
    layout(optStr, sizeof(OptStr), {offsetof(OptStr, s), offsetof(OptStr, t), offsetof(OptStr, z)});
    add("OptStr", optStr, kPeer | kOptional, sizeof(OptStr), fillOptStr);
    auto *optStrMut = k.aggregate(kMutable, "OptStrMut",
                                  {k.member("s", unbounded, 1, kOptionalMember),
                                   k.member("w", k.string(kUnbounded, true), 2, kOptionalMember)});
    layout(optStrMut, sizeof(OptStrMut), {offsetof(OptStrMut, s), offsetof(OptStrMut, w)});
    add("OptStrMut", optStrMut, kWide | kOptional, sizeof(OptStrMut), fillOptStrMut);

    // Aliases, Bags
    auto *aliases = k.aggregate(
        kFinal, "Aliases",
        {k.member("ms", sequence(meters, kUnbounded), 0), k.member("a", k.array(meters, {2}), 1)});
    layout(aliases, sizeof(Aliases), {offsetof(Aliases, ms), offsetof(Aliases, a)});
    add("Aliases", aliases, kPeer, sizeof(Aliases), fillAliases);
    auto *bags = k.aggregate(kFinal, "Bags",
                             {k.member("apps", sequence(appV1, kUnbounded), 0),
                              k.member("us", sequence(u, kUnbounded), 1)});
    layout(bags, sizeof(Bags), {offsetof(Bags, apps), offsetof(Bags, us)});
    add("Bags", bags, kPeer, sizeof(Bags), fillBags);

    // AppKeyed, KeyHolder, MutKeys
    auto *appKeyed =
        k.aggregate(kAppendable, "AppKeyed",
                    {k.member("id", tcLong, 0, kKey), k.member("name", unbounded, 1, kKey),
                     k.member("value", tcDouble, 2)});
    layout(appKeyed, sizeof(AppKeyed),
           {offsetof(AppKeyed, id), offsetof(AppKeyed, name), offsetof(AppKeyed, value)});
    add("AppKeyed", appKeyed, kKeyed, sizeof(AppKeyed), fillAppKeyed);
    auto *keyHolder = k.aggregate(kFinal, "KeyHolder",
                                  {k.member("inner", keyed, 0, kKey), k.member("z", tcLong, 1)});
    layout(keyHolder, sizeof(KeyHolder), {offsetof(KeyHolder, inner), offsetof(KeyHolder, z)});
    add("KeyHolder", keyHolder, kKeyed, sizeof(KeyHolder), fillKeyHolder);
    auto *mutKeys = k.aggregate(
        kMutable, "MutKeys",
        {k.member("k", appKeyed, 1, kKey), k.member("x", tcLong, 2), k.member("s", unbounded, 3)});
    layout(mutKeys, sizeof(MutKeys),
           {offsetof(MutKeys, k), offsetof(MutKeys, x), offsetof(MutKeys, s)});
    add("MutKeys", mutKeys, kKeyed, sizeof(MutKeys), fillMutKeys);
}

Builder &built() {
    static Builder *b = new Builder(); // lives for the process: tests hold its TypeCodes
    return *b;
}

// ---- walks ----

size_t primitiveSize(uint32_t kind) {
    switch (kind) {
    case MOX_CDR_TK_SHORT:
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR:
        return 2;
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_FLOAT:
    case MOX_CDR_TK_ENUM:
        return 4;
    case MOX_CDR_TK_DOUBLE:
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
        return 8;
    case MOX_CDR_TK_LONGDOUBLE:
        return 16;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_CHAR:
    case MOX_CDR_TK_OCTET:
        return 1;
    default:
        return 0;
    }
}

uint32_t arrayCount(const MOXCdrTypeCode *tc) {
    if (tc->dimensionCount <= 1) {
        return tc->length;
    }
    uint32_t n = 1;
    for (uint32_t i = 0; i < tc->dimensionCount; ++i) {
        n *= tc->dimensions[i];
    }
    return n;
}

int32_t discriminatorOf(const MOXCdrTypeCode *union_, const void *sample) {
    const auto *bytes =
        static_cast<const unsigned char *>(sample) + saiOf(union_)->memberAccessInfos[0].offsets[0];
    switch (kindOf(resolve(union_->type))) {
    case MOX_CDR_TK_SHORT: {
        int16_t v;
        std::memcpy(&v, bytes, 2);
        return v;
    }
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR: {
        uint16_t v;
        std::memcpy(&v, bytes, 2);
        return v;
    }
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_OCTET:
        return *bytes;
    case MOX_CDR_TK_CHAR:
        return static_cast<signed char>(*bytes);
    default: {
        int32_t v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    }
}

// The branch a discriminator selects, or -1.
int32_t selectedBranch(const MOXCdrTypeCode *union_, int32_t d) {
    for (uint32_t i = 0; i < union_->memberCount; ++i) {
        const MOXCdrTypeCodeMember &m = union_->members[i];
        for (uint32_t j = 0; j < m.labelCount; ++j) {
            if ((m.labelCount == 1 ? m.label : m.labels[j]) == d) {
                return static_cast<int32_t>(i);
            }
        }
    }
    return union_->defaultIndex;
}

template <class F>
void forEachElement(const MOXCdrTypeCode *element, void *first, uint32_t count, F f) {
    const size_t stride = elementSize(element);
    auto *bytes = static_cast<unsigned char *>(first);
    for (uint32_t i = 0; i < count; ++i) {
        f(bytes + i * stride, i);
    }
}

void finalizeMembers(const MOXCdrTypeCode *tc, unsigned char *sample);

void finalizeAt(const MOXCdrTypeCode *tc, void *value) {
    tc = resolve(tc);
    switch (kindOf(tc)) {
    case MOX_CDR_TK_STRING: {
        char **slot = static_cast<char **>(value);
        MOXXCdrString_free(*slot);
        *slot = nullptr;
        break;
    }
    case MOX_CDR_TK_WSTRING: {
        MOXXCdrWchar **slot = static_cast<MOXXCdrWchar **>(value);
        MOXXCdrWString_free(*slot);
        *slot = nullptr;
        break;
    }
    case MOX_CDR_TK_SEQUENCE: {
        auto *seq = static_cast<MOXXCdrShortSeq *>(value);
        // A record that was never initialized (a zeroed sample the
        // deserializer filled) owns its buffer; only a loan does not.
        const bool owned = seq->owned || seq->sequenceInit != MOX_SEQUENCE_INIT_MAGIC;
        if (seq->contiguousBuffer != nullptr && owned) {
            forEachElement(tc->type, seq->contiguousBuffer, static_cast<uint32_t>(seq->maximum),
                           [&](void *e, uint32_t) { finalizeAt(tc->type, e); });
            MOXOsapiHeap_freeArray(seq->contiguousBuffer);
        }
        seq->contiguousBuffer = nullptr;
        seq->maximum = 0;
        seq->length = 0;
        break;
    }
    case MOX_CDR_TK_ARRAY:
        forEachElement(tc->type, value, arrayCount(tc),
                       [&](void *e, uint32_t) { finalizeAt(tc->type, e); });
        break;
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
    case MOX_CDR_TK_UNION:
        finalizeMembers(tc, static_cast<unsigned char *>(value));
        break;
    default:
        break;
    }
}

void finalizeMember(const MOXCdrTypeCodeMember &m, unsigned char *slot, bool inUnion) {
    if (heldInPlace(m, inUnion)) {
        finalizeAt(m.representation.type, slot);
        return;
    }
    void **holder = reinterpret_cast<void **>(slot);
    if (*holder == nullptr) {
        return;
    }
    finalizeAt(m.representation.type, *holder);
    MOXOsapiHeap_freeStructure(*holder);
    *holder = nullptr;
}

void finalizeMembers(const MOXCdrTypeCode *tc, unsigned char *sample) {
    const MOXXCdrMemberAccessInfo *infos = saiOf(tc)->memberAccessInfos;
    if (kindOf(tc) == MOX_CDR_TK_UNION) {
        const int32_t branch = selectedBranch(tc, discriminatorOf(tc, sample));
        if (branch >= 0) {
            finalizeMember(tc->members[branch], sample + infos[branch + 1].offsets[0], true);
        }
        return;
    }
    if (kindOf(tc) == MOX_CDR_TK_VALUE && tc->type != nullptr && kindOf(tc->type) != 0) {
        finalizeAt(tc->type, sample);
    }
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        finalizeMember(tc->members[i], sample + infos[i].offsets[0], false);
    }
}

struct Comparer {
    std::string *where;
    std::string path;

    bool differ(const std::string &what) {
        if (where != nullptr) {
            *where = path + ": " + what;
        }
        return false;
    }

    bool at(const MOXCdrTypeCode *tc, const void *a, const void *b);
    bool members(const MOXCdrTypeCode *tc, const unsigned char *a, const unsigned char *b);
    bool member(const MOXCdrTypeCodeMember &m, const unsigned char *a, const unsigned char *b,
                bool inUnion);
    bool elements(const MOXCdrTypeCode *element, const void *a, const void *b, uint32_t count);
};

bool Comparer::elements(const MOXCdrTypeCode *element, const void *a, const void *b,
                        uint32_t count) {
    const size_t stride = elementSize(element);
    const std::string saved = path;
    for (uint32_t i = 0; i < count; ++i) {
        path = saved + "[" + std::to_string(i) + "]";
        if (!at(element, static_cast<const unsigned char *>(a) + i * stride,
                static_cast<const unsigned char *>(b) + i * stride)) {
            return false;
        }
    }
    path = saved;
    return true;
}

bool Comparer::at(const MOXCdrTypeCode *tc, const void *a, const void *b) {
    tc = resolve(tc);
    const uint32_t kind = kindOf(tc);
    switch (kind) {
    case MOX_CDR_TK_STRING: {
        const char *x = *static_cast<char *const *>(a);
        const char *y = *static_cast<char *const *>(b);
        if ((x == nullptr) != (y == nullptr) || (x != nullptr && std::strcmp(x, y) != 0)) {
            return differ(std::string("\"") + (x ? x : "(null)") + "\" vs \"" + (y ? y : "(null)") +
                          "\"");
        }
        return true;
    }
    case MOX_CDR_TK_WSTRING: {
        const MOXXCdrWchar *x = *static_cast<MOXXCdrWchar *const *>(a);
        const MOXXCdrWchar *y = *static_cast<MOXXCdrWchar *const *>(b);
        if ((x == nullptr) != (y == nullptr) || (x != nullptr && MOXXCdrWString_cmp(x, y) != 0)) {
            return differ("wide strings differ");
        }
        return true;
    }
    case MOX_CDR_TK_SEQUENCE: {
        const auto *x = static_cast<const MOXXCdrShortSeq *>(a);
        const auto *y = static_cast<const MOXXCdrShortSeq *>(b);
        if (x->length != y->length) {
            return differ("length " + std::to_string(x->length) + " vs " +
                          std::to_string(y->length));
        }
        if (x->length > x->maximum || y->length > y->maximum) {
            return differ("length past maximum");
        }
        return elements(tc->type, x->contiguousBuffer, y->contiguousBuffer,
                        static_cast<uint32_t>(x->length));
    }
    case MOX_CDR_TK_ARRAY:
        return elements(tc->type, a, b, arrayCount(tc));
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
    case MOX_CDR_TK_UNION:
        return members(tc, static_cast<const unsigned char *>(a),
                       static_cast<const unsigned char *>(b));
    default: {
        const size_t n = primitiveSize(kind);
        if (n == 0) {
            return differ("kind " + std::to_string(kind) + " not in the corpus walk");
        }
        if (std::memcmp(a, b, n) != 0) {
            uint64_t x = 0, y = 0;
            std::memcpy(&x, a, n < 8 ? n : 8);
            std::memcpy(&y, b, n < 8 ? n : 8);
            char text[64];
            std::snprintf(text, sizeof text, "0x%llx vs 0x%llx", static_cast<unsigned long long>(x),
                          static_cast<unsigned long long>(y));
            return differ(text);
        }
        return true;
    }
    }
}

bool Comparer::member(const MOXCdrTypeCodeMember &m, const unsigned char *a, const unsigned char *b,
                      bool inUnion) {
    const std::string saved = path;
    path += std::string(".") + m.name;
    bool same = true;
    if (heldInPlace(m, inUnion)) {
        same = at(m.representation.type, a, b);
    } else {
        const void *x = *reinterpret_cast<void *const *>(a);
        const void *y = *reinterpret_cast<void *const *>(b);
        if ((x == nullptr) != (y == nullptr)) {
            same = differ(x == nullptr ? "absent vs present" : "present vs absent");
        } else if (x != nullptr) {
            same = at(m.representation.type, x, y);
        }
    }
    if (same) {
        path = saved;
    }
    return same;
}

bool Comparer::members(const MOXCdrTypeCode *tc, const unsigned char *a, const unsigned char *b) {
    const MOXXCdrMemberAccessInfo *infos = saiOf(tc)->memberAccessInfos;
    if (kindOf(tc) == MOX_CDR_TK_UNION) {
        const int32_t da = discriminatorOf(tc, a);
        const int32_t db = discriminatorOf(tc, b);
        if (da != db) {
            return differ("discriminator " + std::to_string(da) + " vs " + std::to_string(db));
        }
        const int32_t branch = selectedBranch(tc, da);
        if (branch < 0) {
            return true;
        }
        const uint32_t o = infos[branch + 1].offsets[0];
        return member(tc->members[branch], a + o, b + o, true);
    }
    if (kindOf(tc) == MOX_CDR_TK_VALUE && tc->type != nullptr && kindOf(tc->type) != 0 &&
        !at(tc->type, a, b)) {
        return false;
    }
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        const uint32_t o = infos[i].offsets[0];
        if (!member(tc->members[i], a + o, b + o, false)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::span<const Type> all() {
    const Builder &b = built();
    return {b.types.data(), b.types.size()};
}

const Type &byName(const char *name) {
    for (const Type &t : all()) {
        if (std::strcmp(t.name, name) == 0) {
            return t;
        }
    }
    std::fprintf(stderr, "sampleCorpus: no type %s\n", name);
    std::abort();
}

uint16_t encapsulationId(const Type &t, bool xcdr2, bool littleEndian) {
    return MOXXCdrEncapsulation_getEncapsulationId(littleEndian ? 1 : 0, xcdr2 ? 1 : 0,
                                                   t.extensibility);
}

size_t elementSize(const MOXCdrTypeCode *tc) {
    tc = resolve(tc);
    switch (kindOf(tc)) {
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        return sizeof(void *);
    case MOX_CDR_TK_SEQUENCE:
        return sizeof(MOXXCdrShortSeq);
    case MOX_CDR_TK_ARRAY:
        return arrayCount(tc) * elementSize(tc->type);
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
    case MOX_CDR_TK_UNION:
        return saiOf(tc)->typeSize[0];
    default:
        return primitiveSize(kindOf(tc));
    }
}

void *newSample(const Type &t) {
    void *p = nullptr;
    if (!MOXOsapiHeap_allocateArray(&p, t.size, unsigned char) || p == nullptr) {
        std::abort();
    }
    std::memset(p, 0, t.size);
    return p;
}

void deleteSample(const Type &t, void *sample) {
    if (sample == nullptr) {
        return;
    }
    finalize(t, sample);
    MOXOsapiHeap_freeArray(sample);
}

void finalize(const Type &t, void *sample) {
    finalizeValue(t.typeCode, sample);
    std::memset(sample, 0, t.size);
}

void finalizeValue(const MOXCdrTypeCode *tc, void *value) {
    finalizeAt(tc, value);
}

bool equal(const Type &t, const void *a, const void *b, std::string *where) {
    return equalValue(t.typeCode, a, b, where);
}

bool equalValue(const MOXCdrTypeCode *tc, const void *a, const void *b, std::string *where) {
    Comparer c{where, MOXCdrTypeCode_get_name(tc) != nullptr ? MOXCdrTypeCode_get_name(tc) : ""};
    return c.at(tc, a, b);
}

} // namespace sampleCorpus
