// Serialization and deserialization through the interpreted type-plugin
// slots (program choice, the encapsulation header, the stream's state),
// next to running the interpreter directly on the same program: a 1 KiB flat
// struct of primitives and a 1 KiB nested struct with strings and sequences,
// CDR2 in the host's byte order. The plugin layer is the difference.
#include "pres/pres_typePluginDefault.h"
#include "pres/pres_typePluginInterpreted.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_stream.h"
#include "xcdrBenchTypes.h"

namespace {

using namespace xcdrbench;

constexpr uint16_t kId =
    kHostLittle ? MOX_XCDR_ENCAPSULATION_ID_CDR2_LE : MOX_XCDR_ENCAPSULATION_ID_CDR2_BE;
constexpr uint32_t kBytes = 1024;

// A writer endpoint of the type with its programs attached.
struct Plugin {
    MOXXCdrInterpreterPrograms *set = nullptr;
    PRESTypePluginDefaultParticipantData *participant = nullptr;
    PRESTypePluginDefaultEndpointData *data = nullptr;
    explicit Plugin(MOXCdrTypeCode *tc) {
        MOXXCdrInterpreterProgramsGenProperty p{};
        p.generateXcdr2 = 1;
        p.generateLittleEndian = kHostLittle ? 1 : 0;
        p.generateBigEndian = kHostLittle ? 0 : 1;
        p.generateNonKeyPrograms = 1;
        p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
        p.externalPointerSize = 8;
        p.unboundedSize = 0x7FFFFFFF;
        set = MOXXCdrInterpreterPrograms_new(
            tc, &p, MOX_XCDR_PROGRAM_KIND_SERIALIZE | MOX_XCDR_PROGRAM_KIND_DESERIALIZE);
        const PRESTypePluginAttributeList none{0, nullptr};
        participant = PRESTypePluginDefaultParticipantData_new(&none);
        if (participant != nullptr) {
            participant->interpreterPrograms = set;
        }
        PRESTypePluginEndpointInfo info{};
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER;
        info.maxSamples = -1;
        data = PRESTypePluginDefaultEndpointData_new(participant, &info, nullptr, nullptr, nullptr,
                                                     nullptr);
    }
    ~Plugin() {
        PRESTypePluginDefaultEndpointData_delete(data);
        PRESTypePluginDefaultParticipantData_delete(participant);
        MOXXCdrInterpreterPrograms_delete(set);
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;
    bool ok() const { return set != nullptr && data != nullptr; }
    MOXXCdrProgram *serializeProgram() const { return set->serializePrograms[kHostLittle][1][0]; }
    MOXXCdrProgram *deserializeProgram() const {
        return set->deserializePrograms[kHostLittle][1][0];
    }
};

struct Buffer {
    std::vector<char> bytes;
    MOXCdrStream s{};
    explicit Buffer(size_t size) : bytes(size) {
        MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(size));
    }
    void rewind() {
        s.currentPosition = s.buffer;
        s.alignBase = s.buffer;
    }
};

// A context as the plugin's outermost call sets it up.
MOXXCdrExecutionContext contextFor(MOXXCdrProgram *p) {
    MOXXCdrExecutionContext c = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    c.currentProgram = p;
    c.currentTypeCode = p->typeCode;
    return c;
}

// The interpreter alone on the body, at the same place in the buffer as the
// plugin's body (after a 4-byte header).
int serializeDirect(Buffer &out, const void *sample, MOXXCdrProgram *p,
                    MOXXCdrExecutionContext *c) {
    out.rewind();
    out.s.currentPosition += 4;
    out.s.alignBase = out.s.currentPosition;
    return p->isFast && !out.s.needByteSwap
               ? MOXXCdrInterpreter_fastSerializeSample(&out.s, sample, p->typeCode, p, c)
               : MOXXCdrInterpreter_fullSerializeSample(&out.s, sample, p->typeCode, p, c);
}

int deserializeDirect(Buffer &in, void *sample, MOXXCdrProgram *p, MOXXCdrExecutionContext *c) {
    in.rewind();
    in.s.currentPosition += 4;
    in.s.alignBase = in.s.currentPosition;
    return p->isFast && !in.s.needByteSwap
               ? MOXXCdrInterpreter_fastDeserializeSample(sample, &in.s, p->typeCode, p, nullptr, c)
               : MOXXCdrInterpreter_fullDeserializeSample(sample, &in.s, p->typeCode, p, nullptr,
                                                          c);
}

struct Flat {
    MOXCdrTypeCode *tc = flatType(kBytes);
    std::vector<char> sample = std::vector<char>(kBytes, 7);
    const void *value() const { return sample.data(); }
};

struct NestedCase {
    NestedTypes types = nestedTypes();
    MOXCdrTypeCode *tc = types.nested;
    NestedSample filled{kBytes};
    const void *value() const { return &filled.sample; }
};

template <class Case> void serializeBench(benchmark::State &state, bool throughPlugin) {
    Case c;
    Plugin plugin(c.tc);
    if (!plugin.ok() || plugin.serializeProgram() == nullptr) {
        state.SkipWithError("no program");
        return;
    }
    Buffer out(4 * kBytes);
    MOXXCdrExecutionContext ctx = contextFor(plugin.serializeProgram());
    for (auto _ : state) {
        int ok = 0;
        if (throughPlugin) {
            out.rewind();
            ok = PRESTypePlugin_interpretedSerialize(plugin.data, c.value(), &out.s, 1, kId, 1,
                                                     nullptr);
        } else {
            ok = serializeDirect(out, c.value(), plugin.serializeProgram(), &ctx);
        }
        if (!ok) {
            state.SkipWithError("serialization failed");
            break;
        }
        benchmark::DoNotOptimize(out.bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            (out.s.currentPosition - out.s.buffer));
}

void release(Nested &n, const MOXCdrTypeCode *item) {
    MOXXCdrString_free(n.name);
    n.name = nullptr;
    for (int32_t i = 0; n.items.contiguousBuffer != nullptr && i < n.items.maximum; ++i) {
        MOXXCdrString_free(n.items.contiguousBuffer[i].label);
        n.items.contiguousBuffer[i].label = nullptr;
    }
    MOXXCdrSequence_createOrTrimFromTc(&n.ids, 0, &MOXCdr_g_tc_long, 0, 1);
    MOXXCdrSequence_createOrTrimFromTc(&n.items, 0, item, 0, 1);
}

template <class Case> void deserializeBench(benchmark::State &state, bool throughPlugin) {
    Case c;
    Plugin plugin(c.tc);
    if (!plugin.ok() || plugin.deserializeProgram() == nullptr) {
        state.SkipWithError("no program");
        return;
    }
    // The payload, header first; the direct run reads the body after it.
    Buffer wire(4 * kBytes);
    if (!PRESTypePlugin_interpretedSerialize(plugin.data, c.value(), &wire.s, 1, kId, 1, nullptr)) {
        state.SkipWithError("serialization failed");
        return;
    }
    const auto length = static_cast<size_t>(wire.s.currentPosition - wire.s.buffer);
    Buffer full(length);
    std::memcpy(full.bytes.data(), wire.bytes.data(), length);
    alignas(8) std::vector<char> flatSample(kBytes, 0);
    Nested nested{};
    MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&nested.ids));
    MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&nested.items));
    void *sample = std::is_same_v<Case, Flat> ? static_cast<void *>(flatSample.data())
                                              : static_cast<void *>(&nested);
    MOXXCdrExecutionContext ctx = contextFor(plugin.deserializeProgram());
    for (auto _ : state) {
        int ok = 0;
        if (throughPlugin) {
            full.rewind();
            ok = PRESTypePlugin_interpretedDeserialize(plugin.data, sample, &full.s, 1, 1, nullptr);
        } else {
            ok = deserializeDirect(full, sample, plugin.deserializeProgram(), &ctx);
        }
        if (!ok) {
            state.SkipWithError("deserialization failed");
            break;
        }
        benchmark::DoNotOptimize(sample);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
    if constexpr (!std::is_same_v<Case, Flat>) {
        release(nested, c.types.item);
    }
}

void BM_SerializeFlatDirect(benchmark::State &s) {
    serializeBench<Flat>(s, false);
}
void BM_SerializeFlatPlugin(benchmark::State &s) {
    serializeBench<Flat>(s, true);
}
void BM_SerializeNestedDirect(benchmark::State &s) {
    serializeBench<NestedCase>(s, false);
}
void BM_SerializeNestedPlugin(benchmark::State &s) {
    serializeBench<NestedCase>(s, true);
}
void BM_DeserializeFlatDirect(benchmark::State &s) {
    deserializeBench<Flat>(s, false);
}
void BM_DeserializeFlatPlugin(benchmark::State &s) {
    deserializeBench<Flat>(s, true);
}
void BM_DeserializeNestedDirect(benchmark::State &s) {
    deserializeBench<NestedCase>(s, false);
}
void BM_DeserializeNestedPlugin(benchmark::State &s) {
    deserializeBench<NestedCase>(s, true);
}

BENCHMARK(BM_SerializeFlatDirect);
BENCHMARK(BM_SerializeFlatPlugin);
BENCHMARK(BM_SerializeNestedDirect);
BENCHMARK(BM_SerializeNestedPlugin);
BENCHMARK(BM_DeserializeFlatDirect);
BENCHMARK(BM_DeserializeFlatPlugin);
BENCHMARK(BM_DeserializeNestedDirect);
BENCHMARK(BM_DeserializeNestedPlugin);

} // namespace

BENCHMARK_MAIN();
