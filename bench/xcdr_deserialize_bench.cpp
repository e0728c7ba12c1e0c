// Deserialization by program, next to the serialization benchmark: a flat
// struct of primitives (one block copy on the fast path, and the full run
// when every value must be byte-swapped) and a nested struct with strings and
// sequences read again into the same sample, 1 KiB and 64 KiB samples, next
// to memcpy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/cdr_sequence.h"
#include "cdr/cdr_stream.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// TypeCodes and access infos of the benchmark types, alive for the process.
struct Types {
    std::deque<MOXCdrTypeCode> codes;
    std::deque<std::vector<MOXCdrTypeCodeMember>> members;
    std::deque<MOXXCdrSampleAccessInfo> infos;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> access;
    std::deque<std::string> names;

    MOXCdrTypeCode *make(uint32_t kind, const char *name = nullptr) {
        MOXCdrTypeCode t;
        std::memset(&t, 0, sizeof t);
        t.kind = kind;
        t.defaultIndex = -1;
        t.annotations.setting1 = 5;
        t.annotations.setting2 = 2;
        t.annotations.isSerialized = 1;
        if (name != nullptr) {
            names.emplace_back(name);
            t.name = names.back().data();
        }
        codes.push_back(t);
        return &codes.back();
    }
    MOXCdrTypeCodeMember member(const char *name, const MOXCdrTypeCode *type, int32_t id) {
        MOXCdrTypeCodeMember m;
        std::memset(&m, 0, sizeof m);
        names.emplace_back(name);
        m.name = names.back().data();
        m.representation.id = id;
        m.representation.bits = -1;
        m.representation.type = const_cast<MOXCdrTypeCode *>(type);
        m.flags = MOX_CDR_TYPECODE_MEMBER_REQUIRED;
        m.representationCount = 1;
        m.annotations.setting1 = 5;
        m.annotations.setting2 = 2;
        m.annotations.isSerialized = 1;
        return m;
    }
    MOXCdrTypeCode *structOf(const char *name, std::vector<MOXCdrTypeCodeMember> list,
                             uint32_t size, std::vector<uint32_t> offsets) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, name);
        members.push_back(std::move(list));
        t->members = members.back().data();
        t->memberCount = static_cast<uint32_t>(members.back().size());
        std::vector<MOXXCdrMemberAccessInfo> a(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            for (auto &o : a[i].offsets) {
                o = offsets[i];
            }
        }
        access.push_back(std::move(a));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (auto &s : sai.typeSize) {
            s = size;
        }
        sai.memberAccessInfos = access.back().data();
        infos.push_back(sai);
        t->sampleAccessInfo = &infos.back();
        return t;
    }
    MOXCdrTypeCode *array(const MOXCdrTypeCode *element, uint32_t count) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_ARRAY);
        t->type = const_cast<MOXCdrTypeCode *>(element);
        t->dimensionCount = 1;
        t->length = count;
        return t;
    }
    MOXCdrTypeCode *sequence(const MOXCdrTypeCode *element) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_SEQUENCE);
        t->type = const_cast<MOXCdrTypeCode *>(element);
        t->length = 0x7FFFFFFF;
        t->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
        return t;
    }
    MOXCdrTypeCode *string() {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_STRING);
        t->length = 0x7FFFFFFF;
        return t;
    }
};

Types &types() {
    static Types *t = new Types();
    return *t;
}

MOXXCdrProgram *program(MOXCdrTypeCode *tc, uint32_t kind, bool littleEndian) {
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = littleEndian ? 1 : 0;
    p.xcdr2 = 1;
    p.resolveAliases = 1;
    p.inlineEnums = 1;
    p.interpretNestedTypes = 1;
    p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, kind, &p);
}

// Serialized bytes of one sample in the program's byte order.
struct Wire {
    std::vector<char> bytes;
    MOXCdrStream s{};
    bool little;
    Wire(const void *sample, MOXCdrTypeCode *tc, size_t room, bool littleEndian)
        : bytes(room), little(littleEndian) {
        MOXXCdrProgram *ser = program(tc, MOX_XCDR_PROGRAM_KIND_SERIALIZE, littleEndian);
        MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(room));
        setOrder();
        MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
        const int ok = ser != nullptr &&
                       (ser->isFast && !s.needByteSwap
                            ? MOXXCdrInterpreter_fastSerializeSample(&s, sample, tc, ser, &ctx)
                            : MOXXCdrInterpreter_fullSerializeSample(&s, sample, tc, ser, &ctx));
        bytes.resize(ok ? static_cast<size_t>(s.currentPosition - bytes.data()) : 0);
        MOXXCdrInterpreter_deleteProgram(ser);
        MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
        setOrder();
    }
    void setOrder() {
        s.endian = little ? 1 : 0;
        s.needByteSwap = little != kHostLittle ? 1 : 0;
        s.encapsulationKind =
            little ? MOX_XCDR_ENCAPSULATION_ID_CDR2_LE : MOX_XCDR_ENCAPSULATION_ID_CDR2_BE;
    }
    void rewind() { s.currentPosition = s.buffer; }
};

int run(Wire &in, void *sample, MOXCdrTypeCode *tc, MOXXCdrProgram *p,
        MOXXCdrExecutionContext *ctx) {
    in.rewind();
    return p->isFast && !in.s.needByteSwap
               ? MOXXCdrInterpreter_fastDeserializeSample(sample, &in.s, tc, p, nullptr, ctx)
               : MOXXCdrInterpreter_fullDeserializeSample(sample, &in.s, tc, p, nullptr, ctx);
}

// Flat: { long long stamp; double value; long samples[N]; } of `bytes` bytes,
// in the host's byte order (range 1) or swapped (range 0).
void BM_DeserializeFlat(benchmark::State &state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    const bool native = state.range(1) != 0;
    Types &t = types();
    const uint32_t count = (bytes - 16) / 4;
    MOXCdrTypeCode *tc = t.structOf("Flat",
                                    {t.member("stamp", &MOXCdr_g_tc_longlong, 0),
                                     t.member("value", &MOXCdr_g_tc_double, 1),
                                     t.member("samples", t.array(&MOXCdr_g_tc_long, count), 2)},
                                    bytes, {0, 8, 16});
    const bool little = native ? kHostLittle : !kHostLittle;
    std::vector<char> source(bytes, 7);
    Wire in(source.data(), tc, bytes + 64, little);
    MOXXCdrProgram *p = program(tc, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, little);
    if (p == nullptr || in.bytes.empty() || (native && !p->isFast)) {
        state.SkipWithError("no program");
        return;
    }
    std::vector<char> sample(bytes, 0);
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    for (auto _ : state) {
        if (!run(in, sample.data(), tc, p, &ctx)) {
            state.SkipWithError("deserialization failed");
            break;
        }
        benchmark::DoNotOptimize(sample.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["instructions"] = p->instructionCount;
    MOXXCdrInterpreter_deleteProgram(p);
}

void BM_Memcpy(benchmark::State &state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    std::vector<char> source(bytes, 7);
    std::vector<char> destination(bytes + 64);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Nested: { string name; sequence<long> ids; sequence<Item> items; } with
// Item { long id; string label; double value; }, near `bytes` on the wire.
struct Item {
    int32_t id;
    char *label;
    double value;
};
MOX_SEQUENCE_RECORD(BenchLongSeq, int32_t);
MOX_SEQUENCE_RECORD(BenchItemSeq, Item);
struct Nested {
    char *name;
    BenchLongSeq ids;
    BenchItemSeq items;
};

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

void BM_DeserializeNested(benchmark::State &state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    Types &t = types();
    MOXCdrTypeCode *text = t.string();
    MOXCdrTypeCode *item = t.structOf(
        "Item",
        {t.member("id", &MOXCdr_g_tc_long, 0), t.member("label", text, 1),
         t.member("value", &MOXCdr_g_tc_double, 2)},
        sizeof(Item), {offsetof(Item, id), offsetof(Item, label), offsetof(Item, value)});
    MOXCdrTypeCode *tc = t.structOf(
        "Nested",
        {t.member("name", text, 0), t.member("ids", t.sequence(&MOXCdr_g_tc_long), 1),
         t.member("items", t.sequence(item), 2)},
        sizeof(Nested), {offsetof(Nested, name), offsetof(Nested, ids), offsetof(Nested, items)});
    char name[] = "benchmark sample";
    char label[] = "label-00001";
    std::vector<int32_t> ids(bytes / 8);
    std::vector<Item> items(bytes / 64, Item{1, label, 2.5});
    Nested source{};
    source.name = name;
    source.ids.contiguousBuffer = ids.data();
    source.ids.length = source.ids.maximum = static_cast<int32_t>(ids.size());
    source.items.contiguousBuffer = items.data();
    source.items.length = source.items.maximum = static_cast<int32_t>(items.size());
    Wire in(&source, tc, 2 * bytes + 256, kHostLittle);
    MOXXCdrProgram *p = program(tc, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, kHostLittle);
    if (p == nullptr || in.bytes.empty()) {
        state.SkipWithError("no program");
        return;
    }
    Nested sample{};
    MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&sample.ids));
    MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&sample.items));
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    for (auto _ : state) {
        if (!run(in, &sample, tc, p, &ctx)) {
            state.SkipWithError("deserialization failed");
            break;
        }
        benchmark::DoNotOptimize(&sample);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(in.bytes.size()));
    state.counters["wire_bytes"] = static_cast<double>(in.bytes.size());
    release(sample, item);
    MOXXCdrInterpreter_deleteProgram(p);
}

BENCHMARK(BM_DeserializeFlat)
    ->Args({1024, 1})
    ->Args({64 * 1024, 1})
    ->Args({1024, 0})
    ->Args({64 * 1024, 0});
BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_DeserializeNested)->Arg(1024)->Arg(64 * 1024);

} // namespace

BENCHMARK_MAIN();
