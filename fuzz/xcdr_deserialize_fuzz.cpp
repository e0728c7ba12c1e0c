// Deserialization by program over arbitrary bytes: a mutable struct with
// optional, nested and wide members, a final struct with an enumeration,
// bounded strings, an array and a sequence of strings, an appendable union,
// an appendable recursive tree, an appendable struct of enumerations,
// appendable unions on a long and on an enumeration (neither with a default), a flat struct
// that the fast executor reads, and a final and an appendable struct with optional members (a
// parameter header each in XCDR1, a presence flag in XCDR2), booleans, characters, an array and a
// bounded sequence of structs and a double after them, each in XCDR1 and XCDR2 and both byte
// orders. Nothing may be read past the input, no run may leave the stream narrowed (an XCDR1 run
// may leave its alignment base at its last parameter's value) or the depth counted up, and
// everything the sample was given must be released again. A sample read whole is written again by
// the serialize program of the same version and byte order, and that writing read back and written
// once more: the two writings must be equal, so that what is read is what would be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/cdr/typeCodeCorpus.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

struct Inner {
    int16_t x;
    int32_t y;
};
struct Mut { // @mutable
    int32_t k;
    int32_t *ol; // @optional long
    MOXXCdrShortSeq q;
    Inner in;
    MOXXCdrWchar *w;
    Inner *oi; // @optional Inner
};
struct Fin { // @final
    int32_t color;
    char *b;
    int32_t arr[3];
    MOXXCdrShortSeq words;
    double d;
};
struct U { // @appendable union switch (short)
    int16_t d;
    union {
        int32_t a;
        char *s;
        Inner i;
    } u;
};
struct Node { // @appendable, contains itself
    int32_t value;
    MOXXCdrShortSeq children;
};
struct App { // @appendable, enumerations in every position
    int32_t c;
    int16_t s;
    int32_t ca[2];
    MOXXCdrShortSeq cs;
};
struct UL { // @appendable union switch (long), no default
    int32_t d;
    union {
        int32_t a;
        int32_t c;
        Inner i;
    } u;
};
struct UE { // @appendable union switch (Color), no default, enumerator 1 unselected
    int32_t d;
    union {
        int16_t x;
        char *s;
    } u;
};
struct Flat { // @final, primitives only
    uint8_t o;
    int16_t s;
    int32_t l;
    int64_t ll;
    double d;
    float f;
    int32_t arr[4];
    Inner in;
};

struct Opt {                // @final, then the same members @appendable
    int32_t *ol;            // @optional long
    uint8_t flag;           // boolean
    char c;                 // char
    Inner *oi;              // @optional Inner
    Inner pair[2];          // Inner[2]
    MOXXCdrShortSeq inners; // sequence<Inner, 3>
    int64_t *oll;           // @optional long long
    double d;               // double, aligned from the last parameter's value in XCDR1
};

constexpr int kTypeCount = 10;

constexpr uint32_t kUnbounded = MOX_CDR_STRING_DEFAULT_MAX_LENGTH;

struct Types {
    tctest::Corpus k;
    std::deque<MOXXCdrSampleAccessInfo> infos;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> offsets;
    MOXCdrTypeCode *all[kTypeCount] = {};
    size_t sizes[kTypeCount] = {};

    void layout(MOXCdrTypeCode *tc, size_t size, std::vector<size_t> at) {
        std::vector<MOXXCdrMemberAccessInfo> list;
        for (size_t o : at) {
            const auto v = static_cast<uint32_t>(o);
            list.push_back({{v, v, v, v}, 0});
        }
        offsets.push_back(std::move(list));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (auto &t : sai.typeSize) {
            t = static_cast<uint32_t>(size);
        }
        sai.memberAccessInfos = offsets.back().data();
        infos.push_back(sai);
        tc->sampleAccessInfo = &infos.back();
    }
    MOXCdrTypeCode *sequence(const MOXCdrTypeCode *element, uint32_t bound) {
        MOXCdrTypeCode *s = k.wrap(MOX_CDR_TK_SEQUENCE, element, bound);
        s->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
        return s;
    }

    Types() {
        const MOXCdrTypeCode *tcShort = &MOXCdr_g_tc_short;
        const MOXCdrTypeCode *tcLong = &MOXCdr_g_tc_long;
        const uint32_t kFinal = MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT;
        auto *inner =
            k.aggregate(kFinal, "Inner", {k.member("x", tcShort, 0), k.member("y", tcLong, 1)});
        layout(inner, sizeof(Inner), {offsetof(Inner, x), offsetof(Inner, y)});

        auto *mut = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "Mut",
                                {k.member("k", tcLong, 1, MOX_CDR_TYPECODE_MEMBER_KEY),
                                 k.member("ol", tcLong, 2, MOX_CDR_TYPECODE_MEMBER_OPTIONAL),
                                 k.member("q", sequence(tcShort, 8), 3), k.member("in", inner, 4),
                                 k.member("w", k.string(kUnbounded, true), 5),
                                 k.member("oi", inner, 16, MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
        layout(mut, sizeof(Mut),
               {offsetof(Mut, k), offsetof(Mut, ol), offsetof(Mut, q), offsetof(Mut, in),
                offsetof(Mut, w), offsetof(Mut, oi)});

        auto *color = k.enumeration("Color", {0, 1, 2});
        auto *fin = k.aggregate(kFinal, "Fin",
                                {k.member("color", color, 0), k.member("b", k.string(4), 1),
                                 k.member("arr", k.array(tcLong, {3}), 2),
                                 k.member("words", sequence(k.string(kUnbounded), kUnbounded), 3),
                                 k.member("d", &MOXCdr_g_tc_double, 4)});
        layout(fin, sizeof(Fin),
               {offsetof(Fin, color), offsetof(Fin, b), offsetof(Fin, arr), offsetof(Fin, words),
                offsetof(Fin, d)});

        auto *u =
            k.unionOf("U", tcShort, 2,
                      {k.branch("a", tcLong, 1, {1}), k.branch("s", k.string(kUnbounded), 2, {2}),
                       k.branch("i", inner, 3, {})});
        layout(u, sizeof(U), {offsetof(U, d), offsetof(U, u), offsetof(U, u), offsetof(U, u)});

        auto *node = k.aggregate(MOX_CDR_TK_STRUCT, "Node", {});
        k.members.push_back(
            {k.member("value", tcLong, 0), k.member("children", sequence(node, kUnbounded), 1)});
        node->members = k.members.back().data();
        node->memberCount = 2;
        layout(node, sizeof(Node), {offsetof(Node, value), offsetof(Node, children)});

        auto *app = k.aggregate(MOX_CDR_TK_STRUCT, "App",
                                {k.member("c", color, 0), k.member("s", tcShort, 1),
                                 k.member("ca", k.array(color, {2}), 2),
                                 k.member("cs", sequence(color, 4), 3)});
        layout(app, sizeof(App),
               {offsetof(App, c), offsetof(App, s), offsetof(App, ca), offsetof(App, cs)});

        auto *ul = k.unionOf("UL", tcLong, -1,
                             {k.branch("a", tcLong, 1, {1}), k.branch("c", color, 2, {2}),
                              k.branch("i", inner, 3, {3})});
        layout(ul, sizeof(UL),
               {offsetof(UL, d), offsetof(UL, u), offsetof(UL, u), offsetof(UL, u)});

        auto *ue = k.unionOf(
            "UE", color, -1,
            {k.branch("x", tcShort, 1, {0}), k.branch("s", k.string(kUnbounded), 2, {2})});
        layout(ue, sizeof(UE), {offsetof(UE, d), offsetof(UE, u), offsetof(UE, u)});

        auto *flat = k.aggregate(
            kFinal, "Flat",
            {k.member("o", &MOXCdr_g_tc_octet, 0), k.member("s", tcShort, 1),
             k.member("l", tcLong, 2), k.member("ll", &MOXCdr_g_tc_longlong, 3),
             k.member("d", &MOXCdr_g_tc_double, 4), k.member("f", &MOXCdr_g_tc_float, 5),
             k.member("arr", k.array(tcLong, {4}), 6), k.member("in", inner, 7)});
        layout(flat, sizeof(Flat),
               {offsetof(Flat, o), offsetof(Flat, s), offsetof(Flat, l), offsetof(Flat, ll),
                offsetof(Flat, d), offsetof(Flat, f), offsetof(Flat, arr), offsetof(Flat, in)});

        MOXCdrTypeCode *withOptionals[2] = {};
        const uint32_t optKinds[2] = {kFinal, MOX_CDR_TK_STRUCT};
        for (int i = 0; i < 2; ++i) {
            withOptionals[i] = k.aggregate(
                optKinds[i], i == 0 ? "Opt" : "OptA",
                {k.member("ol", tcLong, 0, MOX_CDR_TYPECODE_MEMBER_OPTIONAL),
                 k.member("flag", &MOXCdr_g_tc_boolean, 1), k.member("c", &MOXCdr_g_tc_char, 2),
                 k.member("oi", inner, 3, MOX_CDR_TYPECODE_MEMBER_OPTIONAL),
                 k.member("pair", k.array(inner, {2}), 4),
                 k.member("inners", sequence(inner, 3), 5),
                 k.member("oll", &MOXCdr_g_tc_longlong, 6, MOX_CDR_TYPECODE_MEMBER_OPTIONAL),
                 k.member("d", &MOXCdr_g_tc_double, 7)});
            layout(withOptionals[i], sizeof(Opt),
                   {offsetof(Opt, ol), offsetof(Opt, flag), offsetof(Opt, c), offsetof(Opt, oi),
                    offsetof(Opt, pair), offsetof(Opt, inners), offsetof(Opt, oll),
                    offsetof(Opt, d)});
        }

        MOXCdrTypeCode *list[kTypeCount] = {
            mut, fin, u, node, app, ul, ue, flat, withOptionals[0], withOptionals[1]};
        const size_t size[kTypeCount] = {sizeof(Mut), sizeof(Fin), sizeof(U),  sizeof(Node),
                                         sizeof(App), sizeof(UL),  sizeof(UE), sizeof(Flat),
                                         sizeof(Opt), sizeof(Opt)};
        for (int i = 0; i < kTypeCount; ++i) {
            all[i] = list[i];
            sizes[i] = size[i];
        }
    }
};

const MOXCdrTypeCode *resolved(const MOXCdrTypeCode *tc) {
    while (tc != nullptr && (tc->kind & 0xFF) == MOX_CDR_TK_ALIAS) {
        tc = tc->type;
    }
    return tc;
}

size_t sizeOf(const MOXCdrTypeCode *tc) {
    tc = resolved(tc);
    switch (tc->kind & 0xFF) {
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        return sizeof(void *);
    case MOX_CDR_TK_SEQUENCE:
        return sizeof(MOXXCdrShortSeq);
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
        return static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo)->typeSize[0];
    default:
        return static_cast<size_t>(MOXXCdr_TCKind_g_primitiveSizes[tc->kind & 0xFF]);
    }
}

// Releases what a deserializer put into value, by the value's TypeCode.
void release(const MOXCdrTypeCode *tc, void *value) {
    tc = resolved(tc);
    auto *bytes = static_cast<unsigned char *>(value);
    switch (tc->kind & 0xFF) {
    case MOX_CDR_TK_STRING: {
        char *s = nullptr;
        std::memcpy(&s, value, sizeof(s));
        MOXXCdrString_free(s);
        break;
    }
    case MOX_CDR_TK_WSTRING: {
        MOXXCdrWchar *s = nullptr;
        std::memcpy(&s, value, sizeof(s));
        MOXXCdrWString_free(s);
        break;
    }
    case MOX_CDR_TK_SEQUENCE: {
        auto *seq = static_cast<MOXXCdrShortSeq *>(value);
        if (seq->length > seq->maximum) {
            std::abort();
        }
        const size_t stride = sizeOf(tc->type);
        for (int32_t i = 0; seq->contiguousBuffer != nullptr && i < seq->maximum; ++i) {
            release(tc->type, reinterpret_cast<unsigned char *>(seq->contiguousBuffer) +
                                  static_cast<size_t>(i) * stride);
        }
        if (seq->contiguousBuffer != nullptr) {
            MOXOsapiHeap_freeArray(seq->contiguousBuffer);
        }
        seq->contiguousBuffer = nullptr;
        seq->maximum = 0;
        seq->length = 0;
        break;
    }
    case MOX_CDR_TK_ARRAY:
        for (uint32_t i = 0; i < tc->length; ++i) {
            release(tc->type, bytes + i * sizeOf(tc->type));
        }
        break;
    case MOX_CDR_TK_STRUCT: {
        const auto *sai = static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
        for (uint32_t i = 0; i < tc->memberCount; ++i) {
            const MOXCdrTypeCodeMember &m = tc->members[i];
            unsigned char *slot = bytes + sai->memberAccessInfos[i].offsets[0];
            if (m.flags == MOX_CDR_TYPECODE_MEMBER_OPTIONAL) {
                void *held = nullptr;
                std::memcpy(&held, slot, sizeof(held));
                if (held != nullptr) {
                    release(m.representation.type, held);
                    MOXOsapiHeap_freeStructure(held);
                }
            } else {
                release(m.representation.type, slot);
            }
        }
        break;
    }
    case MOX_CDR_TK_UNION: {
        const auto *sai = static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
        int32_t d = 0;
        if (sizeOf(tc->type) == 2) {
            int16_t d16 = 0;
            std::memcpy(&d16, bytes, 2);
            d = d16;
        } else {
            std::memcpy(&d, bytes, 4);
        }
        int32_t branch = tc->defaultIndex;
        for (uint32_t i = 0; i < tc->memberCount; ++i) {
            if (tc->members[i].labelCount == 1 && tc->members[i].label == d) {
                branch = static_cast<int32_t>(i);
            }
        }
        if (branch >= 0) {
            release(tc->members[branch].representation.type,
                    bytes + sai->memberAccessInfos[branch + 1].offsets[0]);
        }
        break;
    }
    default:
        break;
    }
}

struct Programs {
    Types types;
    MOXXCdrProgram *deserialize[kTypeCount][2][2] = {};
    MOXXCdrProgram *serialize[kTypeCount][2][2] = {};
    MOXXCdrInterpreterPrograms *sets[kTypeCount] = {};
    Programs() {
        MOXXCdrInterpreterProgramsGenProperty sp{};
        sp.generateXcdr1 = sp.generateXcdr2 = 1;
        sp.generateLittleEndian = sp.generateBigEndian = 1;
        sp.generateNonKeyPrograms = 1;
        sp.resolveAliases = sp.inlineEnums = sp.interpretNestedTypes = sp.foldSequenceElements = 1;
        sp.externalPointerSize = 8;
        sp.unboundedSize = 0x7FFFFFFF;
        for (int t = 0; t < kTypeCount; ++t) {
            sets[t] = MOXXCdrInterpreterPrograms_new(types.all[t], &sp,
                                                     MOX_XCDR_PROGRAM_KIND_DESERIALIZE);
            if (sets[t] == nullptr) {
                std::abort();
            }
        }
        for (int t = 0; t < kTypeCount; ++t) {
            for (int v = 0; v < 2; ++v) {
                for (int little = 0; little < 2; ++little) {
                    MOXXCdrProgramGenProperty p{};
                    p.littleEndian = static_cast<unsigned char>(little);
                    p.xcdr2 = static_cast<unsigned char>(v);
                    p.resolveAliases = 1;
                    p.inlineEnums = 1;
                    p.interpretNestedTypes = 1;
                    p.foldSequenceElements = 1;
                    p.externalPointerSize = 8;
                    p.unboundedSize = 0x7FFFFFFF;
                    deserialize[t][v][little] = MOXXCdrInterpreter_generateTypePluginProgram(
                        types.all[t], nullptr, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, &p);
                    serialize[t][v][little] = MOXXCdrInterpreter_generateTypePluginProgram(
                        types.all[t], nullptr, MOX_XCDR_PROGRAM_KIND_SERIALIZE, &p);
                    if (deserialize[t][v][little] == nullptr ||
                        serialize[t][v][little] == nullptr) {
                        std::abort();
                    }
                }
            }
        }
    }
};

MOXCdrStream streamOver(std::vector<char> &bytes, int little, const MOXXCdrProgram *program) {
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    s.endian = static_cast<unsigned char>(little);
    s.needByteSwap = little ? 0 : 1;
    s.encapsulationKind = program->encapsulationId;
    s.zeroOnAlign = 1;
    return s;
}

// The body the serialize program writes for sample, read from about size
// bytes; empty when it fails (or would take far more).
std::vector<char> written(const Programs &programs, int type, int xcdr2, int little,
                          const void *sample, size_t size) {
    const MOXXCdrProgram *program = programs.serialize[type][xcdr2][little];
    std::vector<char> out(4 * size + 4096, 0);
    MOXCdrStream s = streamOver(out, little, program);
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    if (MOXXCdrInterpreter_fullSerializeSample(&s, sample, programs.types.all[type], program,
                                               &ctx) != 1) {
        return {};
    }
    out.resize(static_cast<size_t>(s.currentPosition - out.data()));
    return out;
}

// Reads a writing back whole and writes it again; empty when either fails.
std::vector<char> rewritten(Programs &programs, int type, int xcdr2, int little,
                            std::vector<char> &writing) {
    MOXXCdrProgram *program = programs.deserialize[type][xcdr2][little];
    MOXCdrStream s = streamOver(writing, little, program);
    std::vector<unsigned char> again(programs.types.sizes[type], 0);
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    const int read = MOXXCdrInterpreter_fullDeserializeSample(
        again.data(), &s, programs.types.all[type], program, nullptr, &ctx);
    std::vector<char> out;
    if (read == 1 && s.currentPosition == writing.data() + writing.size()) {
        out = written(programs, type, xcdr2, little, again.data(), writing.size());
    }
    release(programs.types.all[type], again.data());
    return out;
}

// What the serialize program writes must read back whole. The sample read
// from the input may hold what a writing normalises (a string the input left
// out is written as an empty one), so the first writing may differ from the
// second; from then on reading and writing are stable.
void checkStable(Programs &programs, int type, int xcdr2, int little, const void *sample,
                 size_t size) {
    std::vector<char> first = written(programs, type, xcdr2, little, sample, size);
    if (first.empty()) {
        return;
    }
    std::vector<char> second = rewritten(programs, type, xcdr2, little, first);
    std::vector<char> third =
        second.empty() ? std::vector<char>{} : rewritten(programs, type, xcdr2, little, second);
    if (second.empty() || third != second) {
        std::abort();
    }
}

} // namespace

// First byte: bits 0-1 the low bits of the type, bit 2 XCDR2, bit 3
// big-endian, bit 4 the unknown-enumerator default, bits 5-6 the
// discriminator policy; second byte: bits 0-1 the high bits of the type
// (types 10 and up read as the first ones); the rest is the body. With bit 7 of the first byte the
// rest is a whole payload with its encapsulation header, read through the type's program set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MOXXCdrLog_setBitmaps(0, 0);
    static Programs programs;
    if (size < 2 || size > 0x10000) {
        return 0;
    }
    const uint8_t mode = data[0];
    const int type = ((mode & 3) | ((data[1] & 3) << 2)) % kTypeCount;
    const int xcdr2 = (mode >> 2) & 1;
    const int little = ((mode >> 3) & 1) == 0 ? 1 : 0;
    MOXXCdrDeserializationOptions options{};
    options.useDefaultForUnknownEnumerator = (mode >> 4) & 1;
    options.unknownDiscriminatorPolicy = static_cast<unsigned char>((mode >> 5) & 3);
    MOXXCdrProgram *program = programs.deserialize[type][xcdr2][little];

    // An exact-size heap copy, so that a read past the end is caught.
    std::vector<char> bytes(data + 2, data + size);
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    s.endian = static_cast<unsigned char>(little);
    s.needByteSwap = little ? 0 : 1;
    s.encapsulationKind = program->encapsulationId;
    const MOXXCdrStreamState entry{s.buffer, s.alignBase, s.bufferLength};

    std::vector<unsigned char> sample(programs.types.sizes[type], 0);
    if (mode & 0x80) {
        MOXXCdrInterpreter_deserializeFromCdrBuffer(
            programs.sets[type], sample.data(), bytes.data(), static_cast<uint32_t>(bytes.size()));
        release(programs.types.all[type], sample.data());
        return 0;
    }
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    int read = 0;
    if (program->isFast && little) {
        read = MOXXCdrInterpreter_fastDeserializeSample(sample.data(), &s, programs.types.all[type],
                                                        program, &options, &ctx);
    } else {
        read = MOXXCdrInterpreter_fullDeserializeSample(sample.data(), &s, programs.types.all[type],
                                                        program, &options, &ctx);
    }
    // An XCDR1 parameter header moves the alignment base to its value and
    // nothing moves it back, so a read may leave it at the last such value,
    // inside the input (where a hostile header's own length puts it). XCDR2
    // has no such headers.
    const bool baseKept =
        s.alignBase == entry.alignBase ||
        (xcdr2 == 0 && s.alignBase >= bytes.data() && s.alignBase <= bytes.data() + bytes.size());
    if (ctx.depth != 0 || s.buffer != entry.buffer || !baseKept ||
        s.bufferLength != entry.bufferLength || s.currentPosition < bytes.data() ||
        s.currentPosition > bytes.data() + bytes.size()) {
        std::abort();
    }
    if (read == 1) {
        checkStable(programs, type, xcdr2, little, sample.data(), bytes.size());
    }
    release(programs.types.all[type], sample.data());
    return 0;
}
