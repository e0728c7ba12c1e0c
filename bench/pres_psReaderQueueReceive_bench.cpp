// One sample through the unkeyed reader queue per iteration: a DATA from
// one reliable ordered writer sending in order given to newData (decode,
// store, deserialization, commit to the application queue, keep-last
// pruning), in steady state. Next to it the keyed queue doing the same work
// on one instance (receive and commit, keep-last pruning, no take) and the
// raw XCDR deserializer on the same payload: the queue's own cost is its
// figure minus the deserializer's. Variants: keep last 1 and 100, 64 B and
// 1 KiB samples of the flat type of xcdrBenchTypes.h. Then the same with take
// and finish after every batch of 1 or 32 samples, both queues, and the
// unkeyed queue with one index and 10 index conditions.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "log/log_mask.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "pres/pres_psReaderQueue.h"
#include "presReaderBench.h"

namespace {

using namespace presbench;

constexpr uint32_t kStep = 4295; // about a microsecond in NTP fractions

PRESPsReaderQueueProperty unkeyedProperty(int32_t depth) {
    PRESPsReaderQueueProperty p{};
    p.base.maxPooledSerializedSize = -1;
    p.base.maxSerializedSampleSize = 4096;
    p.base.readerEntityId = 0x00000104;
    p.base.remoteWriterAllocation = {1, -1, 1};
    p.base.virtualWriterAllocation = {1, -1, 1};
    p.readerGuid = MIGRtpsGuid{1, 2, 3, 0x104};
    p.virtualReaderGuid = p.readerGuid;
    p.initialSamples = depth + 2;
    p.maxSamples = -1;
    p.sampleAllocationIncrement = 16;
    p.maxSamplesPerRemoteWriter = -1;
    p.initialInfos = 4;
    p.maxInfos = -1;
    p.infoAllocationIncrement = 4;
    p.initialOutstandingReads = 1;
    p.maxOutstandingReads = 4;
    p.readAllocationIncrement = 1;
    p.maxSamplesPerRead = 64; // a batch of 32 taken at once
    p.reliability.kind = 2;
    p.deadlinePeriod = MOXNtpTime MOX_NTP_TIME_INFINITE;
    p.historyKind = 0;
    p.historyDepth = depth;
    p.readerDataLifecycle = {MOXNtpTime MOX_NTP_TIME_INFINITE, MOXNtpTime MOX_NTP_TIME_INFINITE,
                             MOXNtpTime MOX_NTP_TIME_INFINITE, MOXNtpTime MOX_NTP_TIME_INFINITE};
    p.virtualWriterMode = 1;
    p.checkpointFrequency = 1;
    p.samplesPerAppAck = -1;
    p.virtualReaderAllocation = {1, -1, 1};
    p.serviceRemoteWriterAllocation = {1, -1, 1};
    p.cdrSupportMask = 0x3;
    return p;
}

// A DATA of the one writer, advanced by one number and a microsecond.
struct Feed {
    std::vector<char> payload;
    MOXNtpTime timestamp{5, 0};
    MIGReceivedSample r{};
    int64_t sn = 0;
    REDASequenceNumber at{}, next{};

    explicit Feed(std::vector<char> bytes, const MIGRtpsGuid &writer) : payload(std::move(bytes)) {
        r.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        r.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        r.sourceTimestampPresent = 1;
        r.sourceTimestamp = &timestamp;
        r.submessageFlags = 0x01 | 0x04;
        r.senderGuid = writer;
    }
    MIGReceivedSample *advance() {
        ++sn;
        timestamp.sec += timestamp.frac > 0xFFFFFFFFu - kStep ? 1 : 0;
        timestamp.frac += kStep;
        at = REDASequenceNumber{static_cast<int32_t>(sn >> 32), static_cast<uint32_t>(sn)};
        next =
            REDASequenceNumber{static_cast<int32_t>((sn + 1) >> 32), static_cast<uint32_t>(sn + 1)};
        r.sn = at;
        r.secondSn = at;
        MOXCdrStream_init(&r.inlineQosStream);
        r.serializedData = REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
        return &r;
    }
    // The DATA numbered seq, out of the feed's order.
    MIGReceivedSample *jump(int64_t seq) {
        sn = seq - 1;
        return advance();
    }
};

// The reader of one benchmark run: the flat type's plugin with user samples
// enough for the depth, and the payload of one sample.
struct Setup {
    MOXCdrTypeCode *tc;
    Reader reader;
    std::vector<char> payload;
    Setup(int32_t depth, uint32_t bytes)
        : tc(flatType(bytes)), reader(tc, bytes), payload(payloadOf(tc, bytes)) {
        PRESLog_setBitmaps(0, 0);
        reader.store.assign(static_cast<size_t>(depth) + 64, std::vector<char>(bytes));
        reader.free.clear();
        for (auto &s : reader.store) {
            reader.free.push_back(s.data());
        }
    }
    bool ready() const { return reader.deserializer != nullptr && !payload.empty(); }
};

// The unkeyed queue with its one reliable ordered writer.
struct Unkeyed {
    PRESPsReaderQueue *q = nullptr;
    PRESPsReaderQueueRemoteWriterQueue *w = nullptr;
    Feed feed;
    Unkeyed(Setup &setup, int32_t depth) : feed(setup.payload, MIGRtpsGuid{1, 1, 1, 0x102}) {
        const PRESPsReaderQueueProperty p = unkeyedProperty(depth);
        q = PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &setup.reader.plugin,
                                  &setup.reader, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
        if (q != nullptr) {
            int32_t reason = 0;
            w = PRESPsReaderQueue_getRemoteWriterQueue(
                q, &reason, nullptr, &feed.r.senderGuid, nullptr, nullptr, nullptr, nullptr, 0,
                nullptr, nullptr, nullptr, 0x0101, nullptr, 0, nullptr);
        }
    }
    ~Unkeyed() { PRESPsReaderQueue_delete(q, nullptr); }
    Unkeyed(const Unkeyed &) = delete;
    Unkeyed &operator=(const Unkeyed &) = delete;
    bool ready() const { return w != nullptr; }
    // One DATA received and committed.
    bool receive() {
        MIGReceivedSample *r = feed.advance();
        int32_t committed = 0, exceeded = 0, lost = 0, lostReason = 0, rejected = 0,
                rejectedReason = 0;
        const int ok = PRESPsReaderQueue_newData(q, &committed, &exceeded, &lost, &lostReason,
                                                 &rejected, &rejectedReason, nullptr, w, &feed.next,
                                                 &feed.next, r, nullptr, nullptr, 0, -1, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
        return ok == 1 && committed == 1;
    }
    // The DATA numbered seq with the first relevant number first; true when
    // the call succeeded.
    bool receiveAt(int64_t seq, int64_t first) {
        MIGReceivedSample *r = feed.jump(seq);
        const REDASequenceNumber relevant{static_cast<int32_t>(first >> 32),
                                          static_cast<uint32_t>(first)};
        int32_t committed = 0, exceeded = 0, lost = 0, lostReason = 0, rejected = 0,
                rejectedReason = 0;
        return PRESPsReaderQueue_newData(q, &committed, &exceeded, &lost, &lostReason, &rejected,
                                         &rejectedReason, nullptr, w, &relevant, nullptr, r,
                                         nullptr, nullptr, 0, -1, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr) == 1 &&
               lost == 0 && rejected == 0;
    }
    // Everything taken and given back; the number taken.
    int32_t takeAll() {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0;
        int32_t fail = 0;
        PRESPsReaderQueue_readOrTake(q, &fail, &data, &count, &infos, &count, -1, nullptr, -1, -1,
                                     -1, -1, nullptr, nullptr, nullptr, 1, nullptr);
        PRESPsReaderQueue_finish(q, infos, count, nullptr, nullptr, nullptr);
        PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
        return count;
    }
};

// The unkeyed queue with one index (every sample of one key) and 10 index
// conditions on it, each over other states: every commit, read and take
// updates the index and walks the conditions of the key.
int oneKey(const PRESSampleInfo *, const PRESSampleInfo *) {
    return 0;
}

struct UnkeyedIndexed : Unkeyed {
    UnkeyedIndexed(Setup &setup, int32_t depth) : Unkeyed(setup, depth) {
        if (q == nullptr || !PRESPsReaderQueue_createIndex(q, "bench", oneKey, nullptr, 0, 0)) {
            w = nullptr;
            return;
        }
        const PRESSampleInfo key{};
        for (int i = 0; i < 10; ++i) {
            if (PRESPsReaderQueue_createIndexCondition(q, nullptr, "bench", &key,
                                                       i % 2 == 0 ? 2 : 1, -1, -1) == nullptr) {
                w = nullptr;
                return;
            }
        }
    }
};

// The keyed queue with its one writer, every sample of one instance.
struct Keyed {
    PRESCstReaderCollator *c = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue *w = nullptr;
    Feed feed;
    std::vector<char> qos;
    MOXNtpTime now{10, 0};
    uint32_t readConditionStates = 0;
    uint32_t changes[4] = {};
    Keyed(Setup &setup, int32_t depth) : feed(setup.payload, MIGRtpsGuid{1, 1, 1, 0x102}) {
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = 0x3;
        p.reliability.kind = 2;
        p.history = PRESHistoryQosPolicy{0, depth};
        p.presentation = {0, 0, 0, 0};
        p.instances = {1, -1, -1};
        p.totalInstances = {1, -1, -1};
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = infinite;
        p.readerDataLifecycle.autopurgeDisposedInstancesDelay = infinite;
        c = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &setup.reader.plugin,
                                      &setup.reader, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
        if (c == nullptr) {
            return;
        }
        const MIGRtpsGuid none{0, 0, 0, 0};
        int32_t failReason = 0;
        w = PRESCstReaderCollator_getRemoteWriterQueue(
            c, &failReason, nullptr, &feed.r.senderGuid, 0, &none, nullptr, &infinite, nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr);
        if (w == nullptr) {
            return;
        }
        w->dataRepresentationMask = 0x3;
        // The one instance's key hash (all zero) in the inline QoS, then the
        // sentinel.
        qos.assign(4 + 16 + 4, 0);
        qos[0] = 0x70; // key hash, 16 octets
        qos[2] = 0x10;
        qos[20] = 0x01; // sentinel, empty
        feed.r.submessageFlags |= 0x02;
    }
    ~Keyed() { PRESCstReaderCollator_delete(c, nullptr); }
    Keyed(const Keyed &) = delete;
    Keyed &operator=(const Keyed &) = delete;
    bool ready() const { return w != nullptr; }
    bool receive() {
        MIGReceivedSample *r = feed.advance();
        MOXCdrStream_setBuffer(&r->inlineQosStream, qos.data(), static_cast<uint32_t>(qos.size()));
        r->inlineQosLength = static_cast<int32_t>(qos.size());
        now.frac += kStep;
        int32_t available = 0, exceeded = 0, lost = 0, lostReason = 0, rejected = 0,
                rejectedReason = 0, qosBits = 0;
        MIGRtpsKeyHash rejectedKeyHash{};
        const int received = PRESCstReaderCollator_newData(
            c, &available, &exceeded, &lost, &lostReason, &rejected, &rejectedReason,
            &rejectedKeyHash, &qosBits, w, &feed.at, &feed.next, r, nullptr, nullptr, 0, -1, &now,
            &now, &readConditionStates, changes, nullptr, nullptr);
        return received == 1 && available == 1;
    }
    int32_t takeAll() {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0;
        int32_t fail = 0;
        PRESCstReaderCollator_readOrTake(c, &fail, nullptr, &data, &count, &infos, &count, -1,
                                         nullptr, -1, -1, -1, -1, nullptr, &readConditionStates,
                                         changes, 1, nullptr);
        PRESCstReaderCollator_finish(c, infos, count, &readConditionStates, changes, nullptr);
        PRESCstReaderCollator_returnSampleArrays(c, &infos, &data);
        return count;
    }
};

// Receive and commit per sample, in steady state.
template <typename Queue> void receiveBench(benchmark::State &state) {
    const auto depth = static_cast<int32_t>(state.range(0));
    Setup setup(depth, static_cast<uint32_t>(state.range(1)));
    if (!setup.ready()) {
        state.SkipWithError("no program");
        return;
    }
    Queue queue(setup, depth);
    if (!queue.ready()) {
        state.SkipWithError("no queue");
        return;
    }
    int64_t failures = 0;
    for (auto _ : state) {
        failures += queue.receive() ? 0 : 1;
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not committed");
    }
}

// Receive, commit, take and finish per sample: batch samples received, then
// all taken and finished at once (keep last 100, 64 B). Take and finish cost
// this figure minus the receive figure of the same queue.
template <typename Queue> void takeBench(benchmark::State &state) {
    const auto batch = static_cast<int32_t>(state.range(0));
    constexpr int32_t kDepth = 100;
    Setup setup(kDepth, 64);
    if (!setup.ready()) {
        state.SkipWithError("no program");
        return;
    }
    Queue queue(setup, kDepth);
    if (!queue.ready()) {
        state.SkipWithError("no queue");
        return;
    }
    int64_t failures = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < batch; ++i) {
            failures += queue.receive() ? 0 : 1;
        }
        failures += queue.takeAll() == batch ? 0 : 1;
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not committed or taken");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// A hole repaired per block of samples (keep last 100, 64 B): the block's
// first DATA lost, the others held behind it in order, then its repair,
// which commits the block.
void BM_UnkeyedHoleRepaired(benchmark::State &state) {
    const auto block = static_cast<int64_t>(state.range(0));
    constexpr int32_t kDepth = 100;
    Setup setup(kDepth, 64);
    if (!setup.ready()) {
        state.SkipWithError("no program");
        return;
    }
    Unkeyed queue(setup, kDepth);
    if (!queue.ready()) {
        state.SkipWithError("no queue");
        return;
    }
    int64_t failures = 0;
    int64_t start = 1;
    for (auto _ : state) {
        for (int64_t seq = start + 1; seq < start + block; ++seq) {
            failures += queue.receiveAt(seq, start) ? 0 : 1;
        }
        failures += queue.receiveAt(start, start) ? 0 : 1;
        start += block;
    }
    if (failures != 0 || queue.w->pendingSampleCount != 0) {
        state.SkipWithError("a sample was not committed");
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_UnkeyedReceive(benchmark::State &state) {
    receiveBench<Unkeyed>(state);
}

void BM_KeyedReceiveOneInstance(benchmark::State &state) {
    receiveBench<Keyed>(state);
}

void BM_UnkeyedReceiveTakeFinish(benchmark::State &state) {
    takeBench<Unkeyed>(state);
}

void BM_UnkeyedIndexedReceiveTakeFinish(benchmark::State &state) {
    takeBench<UnkeyedIndexed>(state);
}

void BM_KeyedReceiveTakeFinishOneInstance(benchmark::State &state) {
    takeBench<Keyed>(state);
}

void BM_Deserialize(benchmark::State &state) {
    rawDeserializeBench(state);
}

} // namespace

BENCHMARK(BM_UnkeyedReceive)->ArgNames({"depth", "bytes"})->ArgsProduct({{1, 100}, {64, 1024}});
BENCHMARK(BM_UnkeyedHoleRepaired)->ArgNames({"block"})->Arg(8)->Arg(32);
BENCHMARK(BM_KeyedReceiveOneInstance)
    ->ArgNames({"depth", "bytes"})
    ->ArgsProduct({{1, 100}, {64, 1024}});
BENCHMARK(BM_UnkeyedReceiveTakeFinish)->ArgNames({"batch"})->Arg(1)->Arg(32);
BENCHMARK(BM_UnkeyedIndexedReceiveTakeFinish)->ArgNames({"batch"})->Arg(1)->Arg(32);
BENCHMARK(BM_KeyedReceiveTakeFinishOneInstance)->ArgNames({"batch"})->Arg(1)->Arg(32);
BENCHMARK(BM_Deserialize)->ArgNames({"bytes"})->Arg(64)->Arg(1024);
BENCHMARK_MAIN();
