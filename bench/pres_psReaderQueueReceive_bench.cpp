// One sample through the unkeyed reader queue per iteration: a DATA from
// one reliable ordered writer sending in order given to newData (decode,
// store, deserialization, commit to the application queue, keep-last
// pruning), in steady state. Next to it the keyed queue doing the same work
// on one instance (receive and commit, keep-last pruning, no take) and the
// raw XCDR deserializer on the same payload: the queue's own cost is its
// figure minus the deserializer's. Variants: keep last 1 and 100, 64 B and
// 1 KiB samples of the flat type of xcdrBenchTypes.h.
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
    p.maxSamplesPerRead = 16;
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
};

void BM_UnkeyedReceive(benchmark::State &state) {
    const auto depth = static_cast<int32_t>(state.range(0));
    const auto bytes = static_cast<uint32_t>(state.range(1));
    PRESLog_setBitmaps(0, 0);
    MOXCdrTypeCode *tc = flatType(bytes);
    Reader reader(tc, bytes);
    reader.store.assign(static_cast<size_t>(depth) + 64, std::vector<char>(bytes));
    reader.free.clear();
    for (auto &s : reader.store) {
        reader.free.push_back(s.data());
    }
    std::vector<char> payload = payloadOf(tc, bytes);
    if (reader.deserializer == nullptr || payload.empty()) {
        state.SkipWithError("no program");
        return;
    }
    const PRESPsReaderQueueProperty p = unkeyedProperty(depth);
    PRESPsReaderQueue *q =
        PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &reader.plugin, &reader, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (q == nullptr) {
        state.SkipWithError("no queue");
        return;
    }
    const MIGRtpsGuid guid{1, 1, 1, 0x102};
    int32_t reason = 0;
    PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
        q, &reason, nullptr, &guid, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
        nullptr, 0x0101, nullptr, 0, nullptr);
    if (w == nullptr) {
        PRESPsReaderQueue_delete(q, nullptr);
        state.SkipWithError("no writer queue");
        return;
    }
    Feed feed(payload, guid);
    int64_t failures = 0;
    for (auto _ : state) {
        MIGReceivedSample *r = feed.advance();
        int32_t committed = 0, exceeded = 0, lost = 0, lostReason = 0, rejected = 0,
                rejectedReason = 0;
        const int ok = PRESPsReaderQueue_newData(q, &committed, &exceeded, &lost, &lostReason,
                                                 &rejected, &rejectedReason, nullptr, w, &feed.next,
                                                 &feed.next, r, nullptr, nullptr, 0, -1, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
        if (ok != 1 || committed != 1) {
            ++failures;
        }
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not committed");
    }
    PRESPsReaderQueue_delete(q, nullptr);
}

void BM_KeyedReceiveOneInstance(benchmark::State &state) {
    const auto depth = static_cast<int32_t>(state.range(0));
    const auto bytes = static_cast<uint32_t>(state.range(1));
    PRESLog_setBitmaps(0, 0);
    MOXCdrTypeCode *tc = flatType(bytes);
    Reader reader(tc, bytes);
    reader.store.assign(static_cast<size_t>(depth) + 64, std::vector<char>(bytes));
    reader.free.clear();
    for (auto &s : reader.store) {
        reader.free.push_back(s.data());
    }
    std::vector<char> payload = payloadOf(tc, bytes);
    if (reader.deserializer == nullptr || payload.empty()) {
        state.SkipWithError("no program");
        return;
    }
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
    PRESCstReaderCollator *c =
        PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &reader.plugin, &reader, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (c == nullptr) {
        state.SkipWithError("no queue");
        return;
    }
    const MIGRtpsGuid guid{1, 1, 1, 0x102};
    const MIGRtpsGuid none{0, 0, 0, 0};
    int32_t failReason = 0;
    PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
        c, &failReason, nullptr, &guid, 0, &none, nullptr, &infinite, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr);
    if (w == nullptr) {
        PRESCstReaderCollator_delete(c, nullptr);
        state.SkipWithError("no writer queue");
        return;
    }
    w->dataRepresentationMask = 0x3;
    // The one instance's key hash in the inline QoS.
    std::vector<char> qos = {0x70, 0x00, 0x10, 0x00};
    qos.resize(qos.size() + 16, 0);
    const char sentinel[4] = {0x01, 0x00, 0x00, 0x00};
    qos.insert(qos.end(), sentinel, sentinel + 4);
    Feed feed(payload, guid);
    feed.r.submessageFlags |= 0x02;
    MOXNtpTime now{10, 0};
    uint32_t readConditionStates = 0;
    uint32_t changes[4] = {};
    int64_t failures = 0;
    for (auto _ : state) {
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
        if (received != 1 || available != 1) {
            ++failures;
        }
    }
    if (failures != 0) {
        state.SkipWithError("a sample was not committed");
    }
    PRESCstReaderCollator_delete(c, nullptr);
}

void BM_Deserialize(benchmark::State &state) {
    rawDeserializeBench(state);
}

} // namespace

BENCHMARK(BM_UnkeyedReceive)->ArgNames({"depth", "bytes"})->ArgsProduct({{1, 100}, {64, 1024}});
BENCHMARK(BM_KeyedReceiveOneInstance)
    ->ArgNames({"depth", "bytes"})
    ->ArgsProduct({{1, 100}, {64, 1024}});
BENCHMARK(BM_Deserialize)->ArgNames({"bytes"})->Arg(64)->Arg(1024);
BENCHMARK_MAIN();
