// Deserialization by program, next to the serialization benchmark: a flat
// struct of primitives (one block copy on the fast path, and the full run
// when every value must be byte-swapped) and a nested struct with strings and
// sequences read again into the same sample, 1 KiB and 64 KiB samples, next
// to memcpy of the same number of bytes.
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_stream.h"
#include "xcdrBenchTypes.h"

namespace {

using namespace xcdrbench;

// Serialized bytes of one sample in the program's byte order.
struct Wire {
    // Owns the storage that the stream points into, so a Wire is passed by reference: the stream
    // of a copy would still refer to the first object's bytes.
    std::vector<char> bytes;
    MOXCdrStream s{};
    bool little;
    // Serializes once, outside the timed loop, then sets the stream up again for reading. Failure
    // is reported only by leaving bytes empty, which the benchmarks check before they start.
    Wire(const void *sample, MOXCdrTypeCode *tc, size_t room, bool littleEndian)
        : bytes(room), little(littleEndian) {
        MOXXCdrProgram *ser = program(tc, MOX_XCDR_PROGRAM_KIND_SERIALIZE, littleEndian);
        MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(room));
        setOrder();
        MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
        // A null program gives 0 without running anything. The fast path needs both a fast program
        // and a stream in host order; run() chooses in the same way.
        const int ok = ser != nullptr &&
                       (ser->isFast && !s.needByteSwap
                            ? MOXXCdrInterpreter_fastSerializeSample(&s, sample, tc, ser, &ctx)
                            : MOXXCdrInterpreter_fullSerializeSample(&s, sample, tc, ser, &ctx));
        // Cuts the buffer to what was written, so the stream set up next ends exactly at the last
        // serialized byte.
        bytes.resize(ok ? static_cast<size_t>(s.currentPosition - bytes.data()) : 0);
        MOXXCdrInterpreter_deleteProgram(ser);
        MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
        setOrder();
    }
    void setOrder() {
        s.endian = little ? 1 : 0;
        // Swapping is needed when the wire order differs from the host's: on a little-endian host,
        // little = false gives 1 here and the CDR2_BE kind below.
        s.needByteSwap = little != kHostLittle ? 1 : 0;
        s.encapsulationKind =
            little ? MOX_XCDR_ENCAPSULATION_ID_CDR2_LE : MOX_XCDR_ENCAPSULATION_ID_CDR2_BE;
    }
    void rewind() { s.currentPosition = s.buffer; }
};

// Reads the same bytes from the start on each call and returns nonzero on success. The program
// must have been generated for the byte order of the stream.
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
    MOXCdrTypeCode *tc = flatType(bytes);
    const bool little = native ? kHostLittle : !kHostLittle;
    // With every byte set to 7, each value is the same in both byte orders, so native and swapped
    // runs read equal data.
    std::vector<char> source(bytes, 7);
    Wire in(source.data(), tc, bytes + 64, little);
    MOXXCdrProgram *p = program(tc, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, little);
    // A native run also insists on a fast program; otherwise its row would silently measure the
    // full path.
    if (p == nullptr || in.bytes.empty() || (native && !p->isFast)) {
        state.SkipWithError("no program");
        return;
    }
    std::vector<char> sample(bytes, 0);
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    for (auto _ : state) {
        if (!run(in, sample.data(), tc, p, &ctx)) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("deserialization failed");
            break;
        }
        benchmark::DoNotOptimize(sample.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    // Read before the program is deleted below.
    state.counters["instructions"] = p->instructionCount;
    MOXXCdrInterpreter_deleteProgram(p);
}

void BM_Memcpy(benchmark::State &state) {
    memcpyBench(state);
}

// Frees what deserialization allocated in the sample. The labels go first, since the loop needs
// the items buffer, and it runs to maximum rather than length to reach strings in slots beyond the
// current length. A null buffer skips the loop.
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
    const NestedTypes types = nestedTypes();
    MOXCdrTypeCode *item = types.item;
    MOXCdrTypeCode *tc = types.nested;
    NestedSample filled(bytes);
    const Nested &source = filled.sample;
    // The room is generous because the serialized size is only near the argument: 1024 gives 2304
    // bytes.
    Wire in(&source, tc, 2 * bytes + 256, kHostLittle);
    MOXXCdrProgram *p = program(tc, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, kHostLittle);
    if (p == nullptr || in.bytes.empty()) {
        state.SkipWithError("no program");
        return;
    }
    Nested sample{};
    // Both sequences must be initialized before the first read. The cast relies on sequence
    // records sharing one layout whatever their element type.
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
    // Counts the real serialized size, not the requested one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(in.bytes.size()));
    state.counters["wire_bytes"] = static_cast<double>(in.bytes.size());
    // Only the deserialized sample is released; the strings of the source are arrays inside
    // filled.
    release(sample, item);
    MOXXCdrInterpreter_deleteProgram(p);
}

// Each pair is the sample size and the byte order flag, 1 for the host's order.
BENCHMARK(BM_DeserializeFlat)
    ->Args({1024, 1})
    ->Args({64 * 1024, 1})
    ->Args({1024, 0})
    ->Args({64 * 1024, 0});
BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_DeserializeNested)->Arg(1024)->Arg(64 * 1024);

} // namespace

// Stands outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
