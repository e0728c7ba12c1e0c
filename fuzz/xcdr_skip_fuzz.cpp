// Skipping by program over arbitrary bytes: a mutable struct with optional,
// nested and wide members, a final struct with strings, an array and a
// sequence of strings, an appendable union, a final union of eleven labels
// and an appendable recursive tree; unions whose discriminator is an octet,
// a boolean, a char, an unsigned short, a wide character, an enumeration or
// a 64-bit integer; a final struct of primitive sequences of every element
// size, wide strings, an enumeration and an array of strings; and a mutable
// struct holding a mutable struct, an appendable one and a sequence of
// mutable ones. Each in XCDR1 and XCDR2, both byte orders, with and without
// collection DHEADERs. The first byte picks the program (bits 0-2 and 6-7
// the type, bits 3-5 the variant), the rest is the sample. No skip may move past the input, leave
// the stream narrowed or the depth counted up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "../tests/cdr/typeCodeCorpus.h"
#include "log/log_mask.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_skip.h"
#include "xcdr/xcdr_stream.h"

namespace {

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr uint32_t kUnbounded = MOX_CDR_STRING_DEFAULT_MAX_LENGTH;
constexpr int kTypeCount = 14;
constexpr int kVariantCount = 8; // XCDR version x byte order x collection headers

struct Programs {
    tctest::Corpus k;
    MOXCdrTypeCode *types[kTypeCount] = {};
    MOXXCdrProgram *programs[kTypeCount][kVariantCount] = {};
    std::deque<MOXXCdrSampleAccessInfo> infos;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> offsets;

    // Generation wants a sample layout; a skip never reads it, so any will do.
    void layout(MOXCdrTypeCode *tc) {
        const uint32_t slots = tc->memberCount + 1;
        std::vector<MOXXCdrMemberAccessInfo> list;
        for (uint32_t i = 0; i < slots; ++i) {
            list.push_back({{8 * i, 8 * i, 8 * i, 8 * i}, 0});
        }
        offsets.push_back(std::move(list));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (auto &t : sai.typeSize) {
            t = 8 * slots;
        }
        sai.memberAccessInfos = offsets.back().data();
        infos.push_back(sai);
        tc->sampleAccessInfo = &infos.back();
    }

    Programs() {
        MOXXCdrLog_g_instrumentationMask = 0; // reports are not what is fuzzed
        auto *inner =
            k.aggregate(MOX_CDR_TK_STRUCT, "Inner",
                        {k.member("x", &MOXCdr_g_tc_short), k.member("y", &MOXCdr_g_tc_long)});
        auto *mut =
            k.aggregate(MOX_CDR_TK_STRUCT, "Mut",
                        {k.member("k", &MOXCdr_g_tc_long, 1),
                         k.member("ol", &MOXCdr_g_tc_long, 2, MOX_CDR_TYPECODE_MEMBER_OPTIONAL),
                         k.member("q", k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_short, 8), 3),
                         k.member("in", inner, 4), k.member("w", k.string(kUnbounded, true), 5),
                         k.member("oi", inner, 6, MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
        mut->kind |= MOX_CDR_TC_MUTABLE_BIT;
        auto *fin =
            k.aggregate(MOX_CDR_TK_STRUCT, "Fin",
                        {k.member("b", k.string(6)), k.member("arr", k.array(inner, {3})),
                         k.member("words", k.wrap(MOX_CDR_TK_SEQUENCE, k.string(kUnbounded), 4)),
                         k.member("d", &MOXCdr_g_tc_double)});
        fin->kind |= MOX_CDR_TC_FINAL_BIT;
        auto *app = k.unionOf("U", &MOXCdr_g_tc_short, -1,
                              {k.branch("a", &MOXCdr_g_tc_long, 1, {1}),
                               k.branch("s", k.string(kUnbounded), 2, {2, 3}),
                               k.branch("i", inner, 3, {4})});
        std::vector<MOXCdrTypeCodeMember> many;
        for (int32_t i = 0; i < 11; ++i) {
            many.push_back(k.branch(k.name("m" + std::to_string(i)),
                                    i % 2 ? &MOXCdr_g_tc_octet : &MOXCdr_g_tc_longlong, i + 1,
                                    {i * 5 - 20}));
        }
        auto *wide = k.unionOf("Wide", &MOXCdr_g_tc_long, -1, many);
        wide->kind |= MOX_CDR_TC_FINAL_BIT;
        auto *node = k.make(MOX_CDR_TK_STRUCT, "Node");
        k.members.push_back({k.member("value", &MOXCdr_g_tc_long),
                             k.member("children", k.wrap(MOX_CDR_TK_SEQUENCE, node, kUnbounded))});
        node->members = k.members.back().data();
        node->memberCount = 2;
        for (MOXCdrTypeCode *tc : {inner, mut, fin, app, wide, node}) {
            layout(tc);
        }
        types[0] = mut;
        types[1] = fin;
        types[2] = app;
        types[3] = wide;
        types[4] = node;
        // A union of each other discriminator kind, with a default branch.
        auto *color = k.enumeration("Color", {0, 1, 5, 7});
        const MOXCdrTypeCode *discs[] = {&MOXCdr_g_tc_octet,   &MOXCdr_g_tc_boolean,
                                         &MOXCdr_g_tc_char,    &MOXCdr_g_tc_ushort,
                                         &MOXCdr_g_tc_wchar,   color,
                                         &MOXCdr_g_tc_longlong};
        int next = 5;
        for (const MOXCdrTypeCode *disc : discs) {
            auto *u =
                k.unionOf(k.name("D" + std::to_string(next)), disc, 2,
                          {k.branch("a", &MOXCdr_g_tc_double, 1, {1}),
                           k.branch("s", k.string(8), 2, {0, 7}), k.branch("d", inner, 3, {})});
            if (next % 2 == 0) {
                u->kind |= MOX_CDR_TC_FINAL_BIT;
            }
            layout(u);
            types[next++] = u;
        }
        auto *prims =
            k.aggregate(MOX_CDR_TK_STRUCT, "Prims",
                        {k.member("o", k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_octet, 16)),
                         k.member("b", k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_boolean, 4)),
                         k.member("s", k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_ushort, 4)),
                         k.member("f", k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_float, 4)),
                         k.member("ll", k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_longlong, 4)),
                         k.member("wc", k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_wchar, 4)),
                         k.member("ld", &MOXCdr_g_tc_longdouble), k.member("e", color),
                         k.member("es", k.wrap(MOX_CDR_TK_SEQUENCE, color, 3)),
                         k.member("ws", k.wrap(MOX_CDR_TK_SEQUENCE, k.string(5, true), 3)),
                         k.member("sa", k.array(k.string(4), {2, 2}))});
        prims->kind |= MOX_CDR_TC_FINAL_BIT;
        layout(prims);
        types[next++] = prims;
        auto *inMut = k.aggregate(
            MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "InMut",
            {k.member("p", &MOXCdr_g_tc_long, 10),
             k.member("q", &MOXCdr_g_tc_longlong, 11, MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
        auto *appendable = k.aggregate(
            MOX_CDR_TK_STRUCT, "App",
            {k.member("c", &MOXCdr_g_tc_char), k.member("w", k.string(kUnbounded, true))});
        auto *outer = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "Outer",
                                  {k.member("m", inMut, 1), k.member("a", appendable, 2),
                                   k.member("ms", k.wrap(MOX_CDR_TK_SEQUENCE, inMut, 3), 3),
                                   k.member("u", types[10], 4, MOX_CDR_TYPECODE_MEMBER_OPTIONAL)});
        for (MOXCdrTypeCode *tc : {inMut, appendable, outer}) {
            layout(tc);
        }
        types[next++] = outer;

        const uint32_t saved = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
        for (int v = 0; v < kVariantCount; ++v) {
            MOXXCdrInterpreter_setGlobalXtypeComplianceMask(
                (v & 4) ? saved | MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS
                        : saved & ~MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS);
            MOXXCdrProgramGenProperty p{};
            p.xcdr2 = (v & 1) ? 1 : 0;
            p.littleEndian = (v & 2) ? 1 : 0;
            p.resolveAliases = 1;
            p.inlineEnums = 1;
            p.interpretNestedTypes = 1;
            p.foldSequenceElements = 1;
            p.externalPointerSize = 8;
            p.unboundedSize = kUnbounded;
            for (int t = 0; t < kTypeCount; ++t) {
                programs[t][v] = MOXXCdrInterpreter_generateTypePluginProgram(
                    types[t], nullptr, MOX_XCDR_PROGRAM_KIND_SKIP, &p);
                if (programs[t][v] == nullptr) {
                    std::fprintf(stderr, "no skip program for type %d, variant %d\n", t, v);
                    std::abort();
                }
            }
        }
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Programs programs;
    if (size < 1) {
        return 0;
    }
    const int type = ((data[0] & 0x7) | ((data[0] >> 3) & 0x18)) % kTypeCount;
    const int variant = (data[0] >> 3) & 0x7;
    std::vector<char> bytes(data + 1, data + size);
    MOXCdrStream s;
    std::memset(&s, 0, sizeof s);
    MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const bool little = (variant & 2) != 0;
    s.endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s.needByteSwap = little != kHostLittle ? 1 : 0;
    s.encapsulationKind = (variant & 1) ? MOX_XCDR_ENCAPSULATION_ID_CDR2_LE : 1;
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    MOXXCdrInterpreter_skipSample(&s, programs.types[type], programs.programs[type][variant], &ctx);
    if (s.currentPosition < bytes.data() || s.currentPosition > bytes.data() + bytes.size() ||
        s.buffer != bytes.data() || s.bufferLength != bytes.size() || ctx.depth != 0) {
        std::abort();
    }
    return 0;
}
