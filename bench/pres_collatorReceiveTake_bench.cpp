// One sample through the keyed reader queue per iteration: a DATA from one
// reliable ordered writer sending in order, with an inline key hash, given
// to newData (decode, store, deserialization, commit), then taken and the
// loan finished, in steady state. Next to it the raw XCDR deserializer runs
// the same program on the same payload; the difference is the queue's own
// cost (also against the same deserializer called through the reader's
// type plugin, which the queue calls). Variants: keep last 1 and keep all,
// 1 and 1,000 instances (written round robin), 64 B and 1 KiB samples of
// the flat type of xcdrBenchTypes.h, XCDR2 in the host's byte order. And a
// burst of new instances received at one time, per instance.
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "log/log_mask.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "pres/pres_typePlugin.h"
#include "presReaderBench.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_stream.h"

namespace {

using namespace xcdrbench;
using namespace presbench;

// A keyed reader queue with one reliable ordered writer, and the inline QoS
// (key hash, sentinel) of each of its instances.
struct Queue {
    MOXCdrTypeCode *tc;
    Reader reader;
    std::vector<char> payload;
    PRESCstReaderCollator *c = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue *w = nullptr;
    std::vector<std::vector<char>> qos;
    const MIGRtpsGuid guid{1, 1, 1, 0x102};
    MIGReceivedSample r{};
    uint32_t readConditionStates = 0;
    uint32_t changes[4] = {};
    int32_t failReason = 0;

    Queue(bool keepAll, uint32_t instances, uint32_t bytes)
        : tc(flatType(bytes)), reader(tc, bytes), payload(payloadOf(tc, bytes)), qos(instances) {
        if (reader.deserializer == nullptr || payload.empty()) {
            return;
        }
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = 0x3;
        p.reliability.kind = 2;
        p.history = keepAll ? PRESHistoryQosPolicy{1, 0} : PRESHistoryQosPolicy{0, 1};
        p.presentation = {0, 0, 0, 0};
        p.instances = {static_cast<int32_t>(instances), -1, -1};
        p.totalInstances = {static_cast<int32_t>(instances), -1, -1};
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = infinite;
        p.readerDataLifecycle.autopurgeDisposedInstancesDelay = infinite;
        c = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &reader.plugin, &reader,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
        if (c == nullptr) {
            return;
        }
        const MIGRtpsGuid none{0, 0, 0, 0};
        w = PRESCstReaderCollator_getRemoteWriterQueue(
            c, &failReason, nullptr, &guid, 0, &none, nullptr, &infinite, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr);
        if (w == nullptr) {
            return;
        }
        w->dataRepresentationMask = 0x3;
        for (uint32_t i = 0; i < instances; ++i) {
            std::vector<char> &q = qos[i];
            const char head[4] = {0x70, 0x00, 0x10, 0x00};
            q.assign(head, head + 4);
            for (int b = 0; b < 16; ++b) {
                q.push_back(b < 4 ? static_cast<char>(i >> (24 - 8 * b)) : 0);
            }
            const char sentinel[4] = {0x01, 0x00, 0x00, 0x00};
            q.insert(q.end(), sentinel, sentinel + 4);
        }
        r.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        r.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        r.sourceTimestampPresent = 1;
        r.submessageFlags = 0x01 | 0x02 | 0x04;
        r.senderGuid = guid;
    }
    ~Queue() {
        if (c != nullptr) {
            PRESCstReaderCollator_delete(c, nullptr);
        }
    }
    bool ready() const { return w != nullptr; }
    // Sample number sn of instance i, received and taken: true when both
    // worked.
    bool receiveAndTake(int64_t sn, uint32_t i, MOXNtpTime *timestamp, MOXNtpTime *now) {
        const REDASequenceNumber at{static_cast<int32_t>(sn >> 32), static_cast<uint32_t>(sn)};
        const REDASequenceNumber next{static_cast<int32_t>((sn + 1) >> 32),
                                      static_cast<uint32_t>(sn + 1)};
        r.sn = at;
        r.secondSn = at;
        r.sourceTimestamp = timestamp;
        std::vector<char> &q = qos[i];
        MOXCdrStream_init(&r.inlineQosStream);
        MOXCdrStream_setBuffer(&r.inlineQosStream, q.data(), static_cast<uint32_t>(q.size()));
        r.inlineQosLength = static_cast<int32_t>(q.size());
        r.serializedData = REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
        int32_t available = 0, exceeded = 0, lost = 0, lostReason = 0, rejected = 0,
                rejectedReason = 0, qosBits = 0;
        MIGRtpsKeyHash rejectedKeyHash{};
        const int received = PRESCstReaderCollator_newData(
            c, &available, &exceeded, &lost, &lostReason, &rejected, &rejectedReason,
            &rejectedKeyHash, &qosBits, w, &at, &next, &r, nullptr, nullptr, 0, -1, now, now,
            &readConditionStates, changes, nullptr, nullptr);
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0, infoCount = 0;
        const int taken =
            PRESCstReaderCollator_take(c, &failReason, &data, &dataCount, &infos, &infoCount, 1, -1,
                                       -1, -1, -1, nullptr, &readConditionStates, changes, nullptr);
        benchmark::DoNotOptimize(data);
        PRESCstReaderCollator_finish(c, infos, infoCount, &readConditionStates, changes, nullptr);
        PRESCstReaderCollator_returnSampleArrays(c, &infos, &data);
        return received == 1 && taken == 1 && infoCount == 1;
    }
};

void BM_ReceiveTake(benchmark::State &state) {
    const bool keepAll = state.range(0) != 0;
    const auto instances = static_cast<uint32_t>(state.range(1));
    const auto bytes = static_cast<uint32_t>(state.range(2));
    PRESLog_setBitmaps(0, 0);
    Queue queue(keepAll, instances, bytes);
    if (!queue.ready()) {
        state.SkipWithError("no queue");
        return;
    }
    // Reception and source times advance by about a microsecond a sample,
    // as they do for a writer sending in order (a constant time would make
    // every instance look equally old to the touch lists).
    MOXNtpTime timestamp{5, 0}, now{10, 0};
    constexpr uint32_t kStep = 4295; // 2^32 / 10^6
    int64_t sn = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        ++sn;
        for (MOXNtpTime *t : {&timestamp, &now}) {
            t->sec += t->frac > 0xFFFFFFFFu - kStep ? 1 : 0;
            t->frac += kStep;
        }
        if (!queue.receiveAndTake(sn, static_cast<uint32_t>(sn % instances), &timestamp, &now)) {
            ++failures;
        }
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not received and taken");
    }
    state.counters["instances"] = instances;
}

// A burst: the first samples of N new instances, all received at the same
// time (one datagram's worth, or a clock that has not moved), each taken.
// The time per instance stays flat as N grows when a new instance joins its
// writer's instance list without walking it.
void BM_NewInstanceBurst(benchmark::State &state) {
    const auto instances = static_cast<uint32_t>(state.range(0));
    PRESLog_setBitmaps(0, 0);
    int64_t failures = 0;
    for (auto _ : state) {
        // Only the burst is timed (manual time): making and deleting the
        // queue is not.
        auto queue = std::make_unique<Queue>(false, instances, 64);
        if (!queue->ready()) {
            state.SkipWithError("no queue");
            return;
        }
        MOXNtpTime timestamp{5, 0}, now{10, 0};
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < instances; ++i) {
            if (!queue->receiveAndTake(int64_t{i} + 1, i, &timestamp, &now)) {
                ++failures;
            }
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not received and taken");
    }
    state.counters["per_instance"] = benchmark::Counter(
        static_cast<double>(instances),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Deserialize(benchmark::State &state) {
    rawDeserializeBench(state);
}

// The same deserializer as the queue calls it through the reader's type
// plugin (sample from the free list, encapsulation header, program, sample
// back): the part of the queue's figure that is the plugin's, not the
// queue's.
void BM_PluginDeserialize(benchmark::State &state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    MOXCdrTypeCode *tc = flatType(bytes);
    Reader reader(tc, bytes);
    std::vector<char> payload = payloadOf(tc, bytes);
    if (reader.deserializer == nullptr || payload.empty()) {
        state.SkipWithError("no program");
        return;
    }
    MOXCdrStream s{};
    for (auto _ : state) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, payload.data(), static_cast<uint32_t>(payload.size()));
        void *buffer = nullptr;
        void *sample = reader.plugin.getSample(&reader, &buffer);
        int drop = 0;
        if (sample == nullptr ||
            !reader.plugin.deserialize(&reader, &sample, &drop, &s, 1, 1, nullptr)) {
            state.SkipWithError("deserialization failed");
            break;
        }
        benchmark::DoNotOptimize(sample);
        benchmark::ClobberMemory();
        reader.plugin.returnSample(&reader, sample, buffer);
    }
}

} // namespace

BENCHMARK(BM_ReceiveTake)
    ->ArgNames({"keepAll", "instances", "bytes"})
    ->ArgsProduct({{0, 1}, {1, 1000}, {64, 1024}});
BENCHMARK(BM_NewInstanceBurst)
    ->ArgNames({"instances"})
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Deserialize)->ArgNames({"bytes"})->Arg(64)->Arg(1024);
BENCHMARK(BM_PluginDeserialize)->ArgNames({"bytes"})->Arg(64)->Arg(1024);
BENCHMARK_MAIN();
