// The interpreted type plugin of a type as a writer attaches it, and the
// encapsulation the writer benchmarks write in (CDR2 in the host's order).
#ifndef bench_presTypePluginBench_h
#define bench_presTypePluginBench_h
#include "pres/pres_typePlugin.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/pres_typePluginInterpreted.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_stream.h"
#include "xcdrBenchTypes.h"

namespace presbench {

using xcdrbench::kHostLittle;

constexpr uint16_t kId =
    kHostLittle ? MOX_XCDR_ENCAPSULATION_ID_CDR2_LE : MOX_XCDR_ENCAPSULATION_ID_CDR2_BE;
constexpr int32_t kOrder = kHostLittle ? -1 : 0;

// The interpreted type plugin of a type, as a writer attaches it.
struct TypePlugin {
    // Owned here, although the participant data also points to it once the constructor has run.
    MOXXCdrInterpreterPrograms *set = nullptr;
    PRESTypePluginDefaultParticipantData *participant = nullptr;
    PRESTypePluginDefaultEndpointData *data = nullptr;
    PRESTypePlugin plugin{};
    // Shared by all TypePlugin objects, because the getKeyKind callback ignores its argument and
    // can reach only static state. Setting it changes the answer of every plugin at once.
    static inline int keyKind = 0;

    explicit TypePlugin(MOXCdrTypeCode *tc) {
        MOXXCdrInterpreterProgramsGenProperty p{};
        p.generateXcdr2 = 1;
        // Programs are generated for the host's byte order only, which is the order program() uses
        // as its first index. The two flags and that index must change together.
        p.generateLittleEndian = kHostLittle ? 1 : 0;
        p.generateBigEndian = kHostLittle ? 0 : 1;
        p.generateNonKeyPrograms = 1;
        p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
        p.externalPointerSize = 8;
        p.unboundedSize = 0x7FFFFFFF;
        set = MOXXCdrInterpreterPrograms_new(tc, &p, MOX_XCDR_PROGRAM_KIND_SERIALIZE);
        const PRESTypePluginAttributeList none{0, nullptr};
        participant = PRESTypePluginDefaultParticipantData_new(&none);
        // The programs are attached before the endpoint data is created from this participant
        // data, so they are already in place when that constructor runs.
        if (participant != nullptr) {
            participant->interpreterPrograms = set;
        }
        PRESTypePluginEndpointInfo info{};
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER;
        info.maxSamples = -1;
        data = PRESTypePluginDefaultEndpointData_new(participant, &info, nullptr, nullptr, nullptr,
                                                     nullptr);
        plugin.serialize = PRESTypePlugin_interpretedSerialize;
        // An adapter: the interpreted function takes one argument more than this slot passes, so
        // the lambda supplies null for the second.
        plugin.getSerializedSampleMaxSize = [](void *e, int include, uint16_t id, uint32_t a) {
            return PRESTypePlugin_interpretedGetSerializedSampleMaxSize(e, nullptr, include, id, a);
        };
        plugin.getSerializedSampleMinSize = PRESTypePlugin_interpretedGetSerializedSampleMinSize;
        plugin.getSerializedSampleSize = PRESTypePlugin_interpretedGetSerializedSampleSize;
        plugin.getKeyKind = [](void *) { return keyKind; };
        plugin.instanceToKeyHash = PRESTypePlugin_interpretedInstanceToKeyHash;
        plugin.typeCode = tc;
        plugin.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    }
    // Teardown runs against the order of construction: endpoint data, then the participant data it
    // was made from, then the programs that the participant data points to.
    ~TypePlugin() {
        PRESTypePluginDefaultEndpointData_delete(data);
        PRESTypePluginDefaultParticipantData_delete(participant);
        MOXXCdrInterpreterPrograms_delete(set);
    }
    // A copy would hold the same three pointers, and both destructors would delete them.
    TypePlugin(const TypePlugin &) = delete;
    TypePlugin &operator=(const TypePlugin &) = delete;
    // The constructor reports no failure, so callers check here before use. The null test on set
    // must come first, because program() dereferences it; calling program() directly needs a set
    // that was created.
    bool ok() const { return set != nullptr && data != nullptr && program() != nullptr; }
    MOXXCdrProgram *program() const { return set->serializePrograms[kHostLittle][1][0]; }
};

} // namespace presbench

#endif
