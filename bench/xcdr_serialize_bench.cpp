// Serialization by program: a flat struct of primitives (one block copy on
// the fast path) and a nested struct with strings and sequences, 1 KiB and
// 64 KiB samples, next to memcpy of the same number of bytes.
#include "xcdr/xcdr_stream.h"
#include "xcdrBenchTypes.h"

namespace {

using namespace xcdrbench;

MOXXCdrProgram *serializeProgram(MOXCdrTypeCode *tc) {
    return program(tc, MOX_XCDR_PROGRAM_KIND_SERIALIZE, kHostLittle);
}

// The stream points into the vector, so the buffer must not be resized, and the object is passed
// by reference rather than copied.
struct Output {
    std::vector<char> buffer;
    MOXCdrStream s{};
    explicit Output(size_t size) : buffer(size) {
        MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(size));
        s.encapsulationKind = MOX_XCDR_ENCAPSULATION_ID_CDR2_LE;
    }
    // The alignment base goes back together with the position, so each sample is padded as if it
    // were the first.
    void rewind() {
        s.currentPosition = s.buffer;
        s.alignBase = s.buffer;
    }
};

// Overwrites the previous output and returns 0 on failure. The fast interpreter is used only if
// the program allows it and no bytes need swapping; otherwise the full one runs.
int run(Output &out, const void *sample, const MOXCdrTypeCode *tc, const MOXXCdrProgram *p,
        MOXXCdrExecutionContext *ctx) {
    out.rewind();
    return p->isFast && !out.s.needByteSwap
               ? MOXXCdrInterpreter_fastSerializeSample(&out.s, sample, tc, p, ctx)
               : MOXXCdrInterpreter_fullSerializeSample(&out.s, sample, tc, p, ctx);
}

// Flat: { long long stamp; double value; long samples[N]; } of `bytes` bytes.
void BM_SerializeFlat(benchmark::State &state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    MOXCdrTypeCode *tc = flatType(bytes);
    MOXXCdrProgram *p = serializeProgram(tc);
    // A program that is not fast is refused, so that the slower path is not timed under this name.
    if (p == nullptr || !p->isFast) {
        state.SkipWithError("no fast program");
        return;
    }
    // Any bit pattern is a valid value for these primitives, so a constant fill will do.
    std::vector<char> sample(bytes, 7);
    Output out(bytes + 64);
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    for (auto _ : state) {
        if (!run(out, sample.data(), tc, p, &ctx)) {
            state.SkipWithError("serialization failed");
            break;
        }
        benchmark::DoNotOptimize(out.buffer.data());
        benchmark::ClobberMemory();
    }
    // Memory and wire size are the same here: for 1024 bytes, 8 + 8 + 252 * 4.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["instructions"] = p->instructionCount;
    MOXXCdrInterpreter_deleteProgram(p);
}

void BM_Memcpy(benchmark::State &state) {
    memcpyBench(state);
}

void BM_SerializeNested(benchmark::State &state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    const NestedTypes types = nestedTypes();
    MOXCdrTypeCode *tc = types.nested;
    MOXXCdrProgram *p = serializeProgram(tc);
    if (p == nullptr) {
        state.SkipWithError("no program");
        return;
    }
    NestedSample filled(bytes);
    const Nested &sample = filled.sample;
    // The wire size is not known yet, so the buffer is generous: 2304 bytes for an argument of
    // 1024.
    Output out(2 * bytes + 256);
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    // A trial run proves that the sample fits and gives its wire size. The timed loop repeats the
    // same work and so does not test the result.
    if (!run(out, &sample, tc, p, &ctx)) {
        state.SkipWithError("serialization failed");
        return;
    }
    const int64_t written = out.s.currentPosition - out.s.buffer;
    for (auto _ : state) {
        run(out, &sample, tc, p, &ctx);
        benchmark::DoNotOptimize(out.buffer.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts the bytes written, not the size argument, which need not equal them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
    state.counters["wire_bytes"] = static_cast<double>(written);
    MOXXCdrInterpreter_deleteProgram(p);
}

// The three benchmarks take the same sizes, so their rows can be compared directly.
BENCHMARK(BM_SerializeFlat)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_SerializeNested)->Arg(1024)->Arg(64 * 1024);

} // namespace

// Defines main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
