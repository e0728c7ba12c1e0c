// One written sample through the writer history driver and the in-memory
// history: addWrite (key hash or the caller's instance handle, the history
// sample, its serialization into the history's buffer, its inline QoS),
// the loan given back and the sample acknowledged, in steady state. Next to
// it the raw XCDR serializer runs the same program on the same sample; the
// difference is the driver's and the history's fixed cost. Last,
// serializeSampleInBatch per sample in batches of 64 of the in-memory
// history, each flushed batch given back and acknowledged.
// Types: the flat and the nested struct of xcdrBenchTypes.h, unkeyed or
// with a key whose handle the caller gives; 64 B, 1 KiB and 64 KiB; one
// session; CDR2 in the host's byte order.

#include "pres/pres_typePluginDefault.h"
#include "pres/pres_typePluginInterpreted.h"
#include "pres/pres_writerHistoryDriver.h"
#include "presTypePluginBench.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "writer_history/writer_history_memory.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_stream.h"
#include "xcdrBenchTypes.h"

namespace {

using namespace xcdrbench;

using presbench::kId;
using presbench::kOrder;
using presbench::TypePlugin;

// Supplies what run() needs of a Case: a type code and the address of a matching sample. The
// sample holds the given number of bytes, each 7, and value() points into the vector, so it is
// usable only while the case lives.
struct FlatCase {
    explicit FlatCase(uint32_t bytes) : tc(flatType(bytes)), sample(bytes, 7) {}
    MOXCdrTypeCode *tc;
    std::vector<char> sample;
    const void *value() const { return sample.data(); }
};

// Same shape as FlatCase, but the type code does not depend on the size; only the filled sample
// does.
struct NestedCase {
    explicit NestedCase(uint32_t bytes) : tc(nestedTypes().nested), filled(bytes) {}
    MOXCdrTypeCode *tc;
    NestedSample filled;
    const void *value() const { return &filled.sample; }
};

// The raw serializer: the interpreter alone, after a 4-byte header.
struct Raw {
    // The stream s points into this vector's storage, so a Raw must not be copied: the copy's
    // stream would still write into the first object's buffer.
    std::vector<char> bytes;
    MOXCdrStream s{};
    MOXXCdrExecutionContext c = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    explicit Raw(size_t size, MOXXCdrProgram *p) : bytes(size) {
        MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(size));
        c.currentProgram = p;
        c.currentTypeCode = p->typeCode;
    }
    int run(const void *sample, MOXXCdrProgram *p) {
        // Each run rewinds to just behind the header and counts alignment from there, so repeated
        // runs overwrite the same bytes and lay them out identically. The header bytes themselves
        // are not written here.
        s.currentPosition = s.buffer + 4;
        s.alignBase = s.currentPosition;
        // The fast interpreter is taken only when the program allows it and the stream needs no
        // byte swap; either result is zero on failure.
        return p->isFast && !s.needByteSwap
                   ? MOXXCdrInterpreter_fastSerializeSample(&s, sample, p->typeCode, p, &c)
                   : MOXXCdrInterpreter_fullSerializeSample(&s, sample, p->typeCode, p, &c);
    }
};

enum Mode { kAdd, kRaw, kBatch };

template <class Case> void run(benchmark::State &state, Mode mode, bool keyed) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    Case c(bytes);
    TypePlugin type(c.tc);
    if (!type.ok()) {
        state.SkipWithError("no program");
        return;
    }
    // Serves as the raw buffer's size and as the driver's largest serialized sample, with slack
    // for padding and headers: 64 gives 384, 65536 gives 131328.
    const size_t room = 2 * bytes + 256;
    if (mode == kRaw) {
        // The raw mode returns before any history or driver exists, so it has nothing to release,
        // and it ignores keyed.
        Raw raw(room, type.program());
        for (auto _ : state) {
            if (!raw.run(c.value(), type.program())) {
                state.SkipWithError("serialization failed");
                break;
            }
            benchmark::DoNotOptimize(raw.bytes.data());
            benchmark::ClobberMemory();
        }
        // The position restarts at 4 on each run, so this difference is the length of one
        // serialized sample, header included.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                (raw.s.currentPosition - raw.s.buffer));
        return;
    }
    // A static member shared by all TypePlugin objects: the previous benchmark's value stays until
    // it is set again, so it is set before each driver is made.
    TypePlugin::keyKind = keyed ? 1 : 0;
    PAVO_WriterHistory_Plugin *history = nullptr;
    // Zero means success here, as with registerInstance; the driver's calls below report success
    // with nonzero.
    if (PAVO_WriterHistory_MemoryPlugin_create(&history) != 0) {
        state.SkipWithError("no history");
        return;
    }
    PRESWriterHistoryDriverProperty p;
    PRESWriterHistoryDriverProperty_initialize(&p);
    p.topicName = const_cast<char *>("Bench");
    p.typeName = const_cast<char *>("BenchType");
    p.historyDepth = 1;
    p.serializedSampleMaxSize = static_cast<int32_t>(room);
    p.disableSerializeKeyInDispose = 1;
    p.autoregisterInstances = 1;
    if (mode == kBatch) {
        p.batch.enable = 1;
        p.batch.maxSamples = 64;
    }
    MIGRtpsGuid guid{1, 2, 3, 0x102};
    // The driver is given the addresses of these locals, so they have to outlive it; it is deleted
    // at the end of this function.
    REDASequenceNumber first{}, last{}, unacked{};
    const int32_t session = 0;
    MOXEncapsulationInfo encapsulation{kId, 0, 0, 0};
    PRESWriterHistoryDriverListener listener{};
    PRESWriterHistoryDriverListenerParam listenerParam{};
    PRESWriterHistoryDriver *d = PRESWriterHistoryDriver_new(
        &first, &last, &unacked, &p, &guid, &guid, nullptr, nullptr, nullptr, nullptr, &type.plugin,
        type.data, PAVO_WRITER_HISTORY_MEMORY_PLUGIN_PROPERTY_PREFIX, history, 1, &session, nullptr,
        nullptr, 1, &encapsulation, &listener, &listenerParam, nullptr, nullptr, nullptr, nullptr);
    if (d == nullptr) {
        state.SkipWithError("no driver");
        // With no driver made, only the history is left to release.
        history->destroy(history);
        return;
    }
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    const MOXNtpTime start{1, 0};
    if (!keyed) {
        // A type without key has one instance, registered when the writer is.
        MIGRtpsKeyHash nil{};
        std::memcpy(nil.value, handle.keyHash, sizeof nil.value);
        nil.length = handle.length;
        if (history->registerInstance(history, d->_whHnd, &nil, nullptr, &start, &start, nullptr) !=
            0) {
            state.SkipWithError("no instance");
        }
    }
    // The keyed case writes to one fixed, non-nil instance. Its handle goes along with each write,
    // whereas the unkeyed case passes a null pointer.
    if (keyed) {
        handle.keyHash[3] = 1;
        handle.length = 16;
        handle.kind = 1;
    }
    const MOXNtpTime now{1, 0};
    int64_t payloadBytes = 0;
    // The sample (or flushed batch) lent is given back and acknowledged.
    auto done = [&](PAVO_WriterHistory_Sample *sample) {
        // The length and the sequence number are read before the finish call, because the sample
        // is only on loan and must not be touched once given back.
        payloadBytes = sample->generatorSample.serializedData[0].buffer.length;
        const REDASequenceNumber sn = sample->generatorSample.sn;
        PRESWriterHistoryDriver_finish(d, sample, &now, nullptr);
        // The first unacknowledged number is one past the sample's: after sample 5 it becomes 6,
        // which acknowledges everything up to 5.
        const REDASequenceNumber next{sn.high, sn.low + 1};
        return PRESWriterHistoryDriver_changeFirstUnackedSn(d, nullptr, &next, session, nullptr, 0,
                                                            &now, nullptr) != 0;
    };
    // One write in the chosen mode, shared by the warm-up and the timed loop; false means that a
    // call failed or that the count lent was not one.
    auto step = [&]() {
        int reason = 0;
        PAVO_WriterHistory_Sample *samples[1] = {};
        int32_t ids[1] = {};
        int count = 0;
        if (mode == kBatch) {
            int flush = 0;
            if (!PRESWriterHistoryDriver_serializeSampleInBatch(
                    d, &reason, nullptr, &flush, 0, kOrder, nullptr, nullptr, nullptr, c.value(),
                    keyed ? &handle : nullptr, &now, 0, 0, nullptr, nullptr)) {
                return false;
            }
            // The sample only joined the open batch, so nothing is lent yet. With 64 samples a
            // batch, the cost of the flush and of done() is spread over 64 steps.
            if (!flush) {
                return true;
            }
            // The order of the conditions matters: samples[0] is read only once the flush has
            // succeeded and lent exactly one batch.
            return PRESWriterHistoryDriver_flush(d, &reason, &count, samples, ids, nullptr, nullptr,
                                                 nullptr, nullptr, 1, nullptr) != 0 &&
                   count == 1 && done(samples[0]);
        }
        if (!PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, nullptr, nullptr, samples,
                                              &count, ids, kOrder, nullptr, nullptr, nullptr,
                                              c.value(), keyed ? &handle : nullptr, &now, &now,
                                              nullptr, nullptr, 1, 0, 0, nullptr, nullptr) ||
            count != 1) {
            return false;
        }
        return done(samples[0]);
    };
    // In batch mode 130 steps make two full batches of 64 and leave 2 samples in the third, so
    // timing starts with a batch partly filled.
    for (int i = 0; i < 130; ++i) {
        if (!step()) {
            // There is no return here: after an error the timed loop runs no iterations, and
            // control still reaches the clean-up below.
            state.SkipWithError("warm-up failed");
            break;
        }
    }
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("add failed");
            break;
        }
    }
    // The serialized length of the last buffer lent, which in batch mode is a whole batch and not
    // one sample.
    state.counters["payload"] = static_cast<double>(payloadBytes);
    // Counts the nominal sample size, while the raw mode counts serialized bytes, so compare times
    // per iteration rather than byte rates between the two.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    // The driver goes first, since it was built on this history.
    PRESWriterHistoryDriver_delete(d, nullptr);
    history->destroy(history);
}

// A plain function name for BENCHMARK_CAPTURE, which also makes it part of the printed name, as in
// flat/add/1024.
void flat(benchmark::State &state, Mode mode, bool keyed) {
    run<FlatCase>(state, mode, keyed);
}
void nested(benchmark::State &state, Mode mode, bool keyed) {
    run<NestedCase>(state, mode, keyed);
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(64)->Arg(1024)->Arg(65536);
}

// Raw is registered only without a key, as the flag would change nothing there.
BENCHMARK_CAPTURE(flat, raw, kRaw, false)->Apply(sizes);
BENCHMARK_CAPTURE(flat, add, kAdd, false)->Apply(sizes);
BENCHMARK_CAPTURE(flat, keyed_add, kAdd, true)->Apply(sizes);
BENCHMARK_CAPTURE(flat, batch64, kBatch, false)->Apply(sizes);
BENCHMARK_CAPTURE(nested, raw, kRaw, false)->Apply(sizes);
BENCHMARK_CAPTURE(nested, add, kAdd, false)->Apply(sizes);
BENCHMARK_CAPTURE(nested, keyed_add, kAdd, true)->Apply(sizes);
BENCHMARK_CAPTURE(nested, batch64, kBatch, false)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
