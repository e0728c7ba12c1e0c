// Skipping by program over arbitrary bytes: a mutable struct with optional,
// nested and wide members, a final struct with strings, an array and a
// sequence of strings, an appendable union, a final union of eleven labels
// and an appendable recursive tree, each in XCDR1 and XCDR2, both byte orders,
// with and without collection DHEADERs. The first byte picks the program, the
// rest is the sample. No skip may move past the input, leave the stream
// narrowed or the depth counted up.
#include <cstddef>
#include <cstdint>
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
constexpr int kTypeCount = 5;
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
    const int type = (data[0] & 0x7) % kTypeCount;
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
