// The keyed reader queue of the reader benchmarks: one reliable ordered
// writer sending in order with an inline key hash, over the flat type of
// xcdrBenchTypes.h; a sample received through newData and taken straight
// from the queue (the yardstick of the service's receive path).
#ifndef bench_presCollatorBench_h
#define bench_presCollatorBench_h
#include <benchmark/benchmark.h>

#include <vector>

#include "pres/pres_cstReaderCollator.h"
#include "presReaderBench.h"

namespace presbench {

// The queue's property: reliable, keep last 1 or keep all, room for the
// instances.
inline PRESCstReaderCollatorProperty collatorProperty(bool keepAll, uint32_t instances) {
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
    return p;
}

// The inline QoS of each instance: its key hash (the instance number in
// the first four octets, big-endian) and the sentinel.
inline std::vector<std::vector<char>> keyHashQos(uint32_t instances) {
    std::vector<std::vector<char>> qos(instances);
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
    return qos;
}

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
    uint32_t changes[PRES_READER_QUEUE_QUERY_CONDITION_STATE_WORDS] = {};
    int32_t failReason = 0;

    // querySlot: a query-condition filter that passes every sample in slot
    // 0, as a query condition gives the queue.
    Queue(bool keepAll, uint32_t instances, uint32_t bytes, bool querySlot = false)
        : tc(flatType(bytes)), reader(tc, bytes), payload(payloadOf(tc, bytes)),
          qos(keyHashQos(instances)) {
        if (reader.deserializer == nullptr || payload.empty()) {
            return;
        }
        PRESCstReaderCollatorProperty p = collatorProperty(keepAll, instances);
        p.maxQueryConditionFilters = querySlot ? 1 : 0;
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        c = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &reader.plugin, &reader,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
        if (c == nullptr) {
            return;
        }
        if (querySlot && !PRESCstReaderCollator_addQueryConditionFilter(
                             c, 0, 0, nullptr,
                             [](int32_t, void *, void *, const void *,
                                const PRESFilterSampleInfo *) { return 1; },
                             nullptr, nullptr, 0, 1, changes)) {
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
    [[gnu::noinline]] bool receiveAndTake(int64_t sn, uint32_t i, MOXNtpTime *timestamp,
                                          MOXNtpTime *now) {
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

} // namespace presbench

#endif
