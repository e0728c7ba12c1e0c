// Cost of building and flushing one message: begin, one DATA for a reader
// (INFO_DST, INFO_TS and the DATA) with a 64-octet or 1 KiB payload, finish,
// to a transport that drops what it is given. The yardstick copies the same
// octets (header, submessages and payload) with memcpy into one buffer, which
// is what a generator that copied would at least cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mig/mig_generator.h"
#include "mig/mig_rtpsMessage.h"
#include "reda/reda_worker.h"

namespace {

// Fixture keeps one generator, one sample and one payload alive, and once() sends that sample
// again and again under a rising sequence number. The generator hands its gathered buffers to
// nullSend, which only adds up their lengths, so no socket cost is included. Both benchmarks
// report bytes from the same size sum, which makes their throughput comparable.
constexpr uint32_t kPrefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};
constexpr MIGRtpsGuid kReader{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00000107};
constexpr uint32_t kWriter = 0x00000102;

// Gives the send stub an observable result; the benchmark passes it to DoNotOptimize after the
// loop.
int64_t g_sent = 0;

int nullSend(MOXNetioSender *, MOXNetioSenderDestinationGroup *, const REDAWeakReference *, int,
             const REDABuffer *buffers, int count, int32_t, const MOXNetioSenderCaptureRequest *,
             REDAWorker *) {
    for (int i = 0; i < count; ++i) {
        g_sent += buffers[i].length;
    }
    return 1;
}

// Supplies the limits within which a message is gathered. 65507 octets is the largest UDPv4
// payload (65535 - 20 - 8), far above the 1096 octets of the larger message here.
int nullQuery(MOXNetioSender *, int32_t *sizeMax, int32_t *countMax,
              MOXNetioSenderDestinationGroup *, const REDAWeakReference *, int, REDAWorker *) {
    *sizeMax = 65507;
    *countMax = 16;
    return 1;
}

const MIGGeneratorSenderInterface kNull = {nullSend, nullQuery};

class Fixture {
  public:
    // The payload must have at least two octets, as the first two are overwritten with the CDR
    // little-endian encapsulation identifier. data_ points into payload_, so the vector must not
    // be resized afterwards.
    explicit Fixture(size_t payload) : payload_(payload, 0x5A) {
        payload_[0] = 0;
        payload_[1] = 1;
        factory_ = REDAWorkerFactory_new(64);
        worker_ = REDAWorkerFactory_createWorker(factory_, "bench");
        generator_ =
            MIGGenerator_newEx(kPrefix, nullptr, &kNull, nullptr, nullptr, nullptr, factory_);
        data_[0] = MIGGeneratorSerializedData{
            1, REDABuffer{static_cast<int32_t>(payload_.size()), payload_.data()}, 0};
        const REDASequenceNumber sn{0, 1};
        const MOXNtpTime time{1000, 0};
        MIGGeneratorSample_set(&sample_, &sn, nullptr, nullptr, 0, nullptr, &time, nullptr,
                               MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 0, nullptr, nullptr, nullptr,
                               nullptr, data_);
    }
    // Tears down in reverse order of creation: the generator still needs the worker, and the
    // worker belongs to the factory.
    ~Fixture() {
        MIGGenerator_delete(generator_, worker_);
        REDAWorkerFactory_destroyWorkerEx(factory_, worker_, worker_);
        REDAWorkerFactory_delete(factory_);
    }
    // The chain stops at the first step that fails, so finishMessage runs only after a successful
    // begin and add. The sequence number is raised first, so successive messages differ.
    bool once() {
        ++sample_.sn.low;
        return MIGGenerator_beginMessage(generator_, -1, nullptr, &destination_, 1, 0, nullptr,
                                         worker_) &&
               MIGGenerator_addData(generator_, nullptr, &kReader, kWriter, nullptr, &sample_, 0,
                                    worker_) &&
               MIGGenerator_finishMessage(generator_, worker_);
    }
    // Header 20, INFO_DST 16, INFO_TS 12 and DATA 24 before the payload: 72 + 64 = 136 octets, or
    // 72 + 1024 = 1096.
    size_t messageSize() const { return 20 + 16 + 12 + 24 + payload_.size(); }

  private:
    std::vector<char> payload_;
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    MIGGenerator *generator_ = nullptr;
    MIGGeneratorSerializedData data_[1]{};
    MIGGeneratorSample sample_{};
    REDAWeakReference destination_{};
};

void BM_GenerateAndFlushData(benchmark::State &state) {
    Fixture f(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (!f.once()) {
            state.SkipWithError("generate failed");
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
    benchmark::DoNotOptimize(g_sent);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.messageSize()));
}
BENCHMARK(BM_GenerateAndFlushData)->Arg(64)->Arg(1024);

void BM_MemcpyOfTheSameOctets(benchmark::State &state) {
    // Repeats the sum in messageSize() and has to change together with it.
    const size_t size = 20 + 16 + 12 + 24 + static_cast<size_t>(state.range(0));
    std::vector<char> source(size, 0x5A), target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        // This and the clobber make the compiler treat the copy as used; otherwise it could drop
        // the memcpy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_MemcpyOfTheSameOctets)->Arg(64)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
