// What the reader-queue benchmarks share: the flat type's XCDR2 payload in
// the host's byte order and a reader's type plugin that deserializes by the
// XCDR2 program into samples of a free list.
#ifndef bench_presReaderBench_h
#define bench_presReaderBench_h
#include <vector>

#include "pres/pres_typePlugin.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_stream.h"
#include "xcdrBenchTypes.h"

namespace presbench {

using namespace xcdrbench;

constexpr uint16_t kId =
    kHostLittle ? MOX_XCDR_ENCAPSULATION_ID_CDR2_LE : MOX_XCDR_ENCAPSULATION_ID_CDR2_BE;

// The flat type's payload: encapsulation header, then the body.
inline std::vector<char> payloadOf(MOXCdrTypeCode *tc, uint32_t bytes) {
    std::vector<char> sample(bytes, 7);
    // The 64 spare bytes leave room for the header and any encoding overhead; the resize below
    // trims what was not used.
    std::vector<char> out(bytes + 64);
    // The identifier goes in high byte first. The other two header bytes stay zero from the
    // vector's initialization.
    out[0] = 0;
    out[1] = static_cast<char>(kId);
    MOXXCdrProgram *ser = program(tc, MOX_XCDR_PROGRAM_KIND_SERIALIZE, kHostLittle);
    MOXCdrStream s{};
    // The stream starts behind the four header bytes, so the serializer writes the body only.
    MOXXCdrStream_initWithBuffer(&s, out.data() + 4, static_cast<uint32_t>(out.size() - 4));
    s.endian = kHostLittle ? 1 : 0;
    s.needByteSwap = 0;
    s.encapsulationKind = kId;
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    const int ok =
        ser != nullptr && MOXXCdrInterpreter_fastSerializeSample(&s, sample.data(), tc, ser, &ctx);
    // Measuring from out.data() rather than from the stream's start counts the header in the
    // length. A missing program or a failed serialization gives an empty vector, which callers
    // test with empty().
    out.resize(ok ? static_cast<size_t>(s.currentPosition - out.data()) : 0);
    MOXXCdrInterpreter_deleteProgram(ser);
    return out;
}

// The reader's type plugin: deserialization by the XCDR2 program into
// samples of a free list.
struct Reader {
    MOXCdrTypeCode *tc;
    MOXXCdrProgram *deserializer;
    uint32_t bytes;
    // Owns the sample memory; the free list holds bare pointers into these buffers, so the Reader
    // must outlive every sample it lends.
    std::vector<std::vector<char>> store;
    std::vector<void *> free;
    // The callbacks capture nothing and recover their Reader from the void pointer, so callers
    // must pass this object's address as the first argument.
    PRESTypePlugin plugin{};

    Reader(MOXCdrTypeCode *type, uint32_t size)
        : tc(type), deserializer(program(type, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, kHostLittle)),
          bytes(size) {
        // At most 64 samples can be out at once; with the list empty, getSample returns null until
        // one is returned.
        store.assign(64, std::vector<char>(size));
        for (auto &s : store) {
            free.push_back(s.data());
        }
        plugin.getKeyKind = [](void *) { return 2; };
        plugin.createSample = [](void *e) -> void * { return of(e)->store[0].data(); };
        plugin.getSample = [](void *e, void **) -> void * {
            Reader *r = of(e);
            if (r->free.empty()) {
                return nullptr;
            }
            // Last in, first out: a loop that returns each sample before getting the next keeps
            // reusing one buffer.
            void *s = r->free.back();
            r->free.pop_back();
            return s;
        };
        plugin.returnSample = [](void *e, void *s, void *) { of(e)->free.push_back(s); };
        plugin.deserialize = [](void *e, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                                void *) {
            Reader *r = of(e);
            // Without a header, the byte order and encapsulation already set in the stream are
            // used as they stand.
            if (withHeader) {
                uint16_t id = 0;
                // Peeking leaves the position where it was, so the step over the four header bytes
                // is separate. If either fails, the sample is refused with 0.
                if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
                    !MOXCdrStream_incrementCurrentPosition(s, 4)) {
                    return 0;
                }
                s->encapsulationKind = id;
                // The lowest bit of the identifier tells the byte order: odd means little-endian.
                s->endian = (id & 1) ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
                // A payload made by payloadOf is in the host's order, so it needs no swapping
                // here.
                s->needByteSwap = s->endian != s->nativeEndian;
                // Alignment counts from the first body byte, not from the header.
                s->alignBase = s->currentPosition;
            }
            MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
            return MOXXCdrInterpreter_fastDeserializeSample(*sample, s, r->tc, r->deserializer,
                                                            nullptr, &ctx);
        };
    }
    ~Reader() { MOXXCdrInterpreter_deleteProgram(deserializer); }
    static Reader *of(void *e) { return static_cast<Reader *>(e); }
};

// The raw deserializer on the same payload into one sample.
inline void rawDeserializeBench(benchmark::State &state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    MOXCdrTypeCode *tc = flatType(bytes);
    std::vector<char> payload = payloadOf(tc, bytes);
    MOXXCdrProgram *p = program(tc, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, kHostLittle);
    if (p == nullptr || payload.empty()) {
        state.SkipWithError("no program");
        return;
    }
    std::vector<char> sample(bytes);
    MOXCdrStream s{};
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    for (auto _ : state) {
        // Deserializing moves the stream's position, so each iteration rewinds it to the body.
        // Header parsing is not part of this figure, unlike in the plugin's deserialize.
        MOXXCdrStream_initWithBuffer(&s, payload.data() + 4,
                                     static_cast<uint32_t>(payload.size() - 4));
        s.endian = kHostLittle ? 1 : 0;
        s.needByteSwap = 0;
        s.encapsulationKind = kId;
        // Leaving by break rather than return still reaches the program's deletion below.
        if (!MOXXCdrInterpreter_fastDeserializeSample(sample.data(), &s, tc, p, nullptr, &ctx)) {
            state.SkipWithError("deserialization failed");
            break;
        }
        benchmark::DoNotOptimize(sample.data());
        // Makes the compiler treat the sample's bytes as read, so the writes into it cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    MOXXCdrInterpreter_deleteProgram(p);
}

} // namespace presbench

#endif
