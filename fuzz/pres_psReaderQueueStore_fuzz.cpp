// Arbitrary received DATA through the unkeyed reader queue's store: the
// input chooses the flags, byte order, single or batch, the reader's
// representation mask (XCDR, XCDR2, both) and the limits, then carries the
// inline QoS, the batch sample information and the payload. Every entry
// built goes back after each input, and the queue's invariant checker runs
// (a broken invariant aborts).
//
// Input: byte 0 flags (bit 0 little-endian, bit 1 inline QoS, bit 2 data,
// bit 3 batch, bits 4-5 representation mask - 1, bit 6 accept removed batch
// samples, bit 7 mode 2); byte 1 batch sample count; byte 2 batch last
// offset; byte 3 and 4 inline QoS length (little-endian), bytes 5 and 6 the
// batch information length; then the inline QoS, the batch information and
// the payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_log.h"
#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_log.h"
#include "support/psReaderQueueChecker.cpp"

namespace {

int g_out = 0;

void *getSample(void *, void **handle) {
    ++g_out;
    *handle = nullptr;
    return std::malloc(8);
}
void returnSample(void *, void *sample, void *) {
    --g_out;
    std::free(sample);
}
void *createSample(void *) {
    return std::malloc(8);
}
void destroySample(void *, void *sample) {
    std::free(sample);
}
// Reads the header and up to two 32-bit words; a third word fails.
int deserialize(void *, void **sample, int *drop, MOXCdrStream *s, int encapsulation,
                int withSample, void *) {
    *drop = 0;
    if (encapsulation) {
        uint16_t id = 0;
        if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
            !MOXCdrStream_incrementCurrentPosition(s, 4)) {
            return 0;
        }
        s->endian = (id & 1u) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
        s->needByteSwap = s->endian != s->nativeEndian;
    }
    if (!withSample) {
        return 1;
    }
    uint32_t words[2] = {0, 0};
    for (uint32_t &w : words) {
        if (!MOXCdrStream_deserializeUnsignedLong(s, &w)) {
            break;
        }
    }
    std::memcpy(*sample, words, sizeof(words));
    *drop = (words[0] & 0xFFFF) == 0xDEAD;
    return words[1] != 0xFFFFFFFFu;
}

PRESTypePlugin plugin() {
    PRESTypePlugin p{};
    p.getSample = getSample;
    p.returnSample = returnSample;
    p.createSample = createSample;
    p.destroySample = destroySample;
    p.deserialize = deserialize;
    p.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    return p;
}

PRESPsReaderQueueProperty property(uint8_t flags) {
    PRESPsReaderQueueProperty p{};
    p.base.maxPooledSerializedSize = -1;
    p.base.maxSerializedSampleSize = 64;
    p.base.readerEntityId = 0x00000104;
    p.base.remoteWriterAllocation = {1, 2, 1};
    p.base.virtualWriterAllocation = {1, 4, 1};
    p.readerGuid = MIGRtpsGuid{1, 2, 3, 0x104};
    p.virtualReaderGuid = p.readerGuid;
    p.initialSamples = 2;
    p.maxSamples = 8;
    p.sampleAllocationIncrement = 2;
    p.maxSamplesPerRemoteWriter = 8;
    p.initialInfos = 1;
    p.maxInfos = 4;
    p.infoAllocationIncrement = 1;
    p.initialOutstandingReads = 1;
    p.maxOutstandingReads = 2;
    p.readAllocationIncrement = 1;
    p.maxSamplesPerRead = 4;
    p.reliability.kind = 2;
    p.deadlinePeriod = MOXNtpTime MOX_NTP_TIME_INFINITE;
    p.readerDataLifecycle = {MOXNtpTime MOX_NTP_TIME_INFINITE, MOXNtpTime MOX_NTP_TIME_INFINITE,
                             MOXNtpTime MOX_NTP_TIME_INFINITE, MOXNtpTime MOX_NTP_TIME_INFINITE};
    p.virtualWriterMode = (flags & 0x80) != 0 ? 2 : 1;
    p.checkpointFrequency = 1;
    p.samplesPerAppAck = -1;
    p.virtualReaderAllocation = {1, 2, 1};
    p.serviceRemoteWriterAllocation = {1, 2, 1};
    p.cdrSupportMask = ((flags >> 4) & 0x3u) + 1u;
    p.acceptWriterRemovedBatchSamples = (flags & 0x40) != 0 ? 1 : 0;
    p.computeSampleHash = 1;
    p.deserializeSampleSignature = 1;
    p.generateNotAliveNoWritersSample = 1;
    return p;
}

void run(const uint8_t *data, size_t size) {
    if (size < 7) {
        return;
    }
    const uint8_t flags = data[0];
    const bool batch = (flags & 0x08) != 0;
    size_t qosLength = static_cast<size_t>(data[3] | data[4] << 8);
    size_t infoLength = static_cast<size_t>(data[5] | data[6] << 8);
    size_t at = 7;
    qosLength = std::min(qosLength, size - at);
    std::vector<uint8_t> qos(data + at, data + at + qosLength);
    at += qosLength;
    infoLength = std::min(infoLength, size - at);
    std::vector<uint8_t> info(data + at, data + at + infoLength);
    at += infoLength;
    std::vector<uint8_t> payload(data + at, data + size);

    const PRESPsReaderQueueProperty p = property(flags);
    const PRESTypePlugin tp = plugin();
    PRESPsReaderQueue *q =
        PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &tp, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    if (q == nullptr) {
        std::abort();
    }
    const MIGRtpsGuid guid{9, 8, 7, 0x103};
    int32_t reason = 0;
    PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
        q, &reason, nullptr, &guid, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
        nullptr, 0x0101, nullptr, 0, nullptr);

    MIGReceivedSample r{};
    r.sn = REDASequenceNumber{0, 5};
    r.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    r.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    r.submessageFlags = flags & 0x07u;
    MOXCdrStream_init(&r.inlineQosStream);
    MOXCdrStream_setBuffer(&r.inlineQosStream, reinterpret_cast<char *>(qos.data()),
                           static_cast<uint32_t>(qos.size()));
    r.inlineQosLength = static_cast<int32_t>(qos.size());
    r.serializedData =
        REDABuffer{static_cast<int32_t>(payload.size()), reinterpret_cast<char *>(payload.data())};
    if (batch) {
        r.batchInfo =
            REDABuffer{static_cast<int32_t>(info.size()), reinterpret_cast<char *>(info.data())};
        r.batchSampleCount = data[1];
        r.batchLastSnOffset = data[2];
    }
    const MOXNtpTime ts{100, 5};
    r.sourceTimestamp = &ts;
    r.sourceTimestampPresent = 1;

    REDAInlineList entries;
    REDAInlineList_initialize(&entries);
    int32_t lost = 0;
    int32_t lostReason = 0;
    int32_t fail = 0;
    int32_t count = 0;
    pavo::test::PsReaderQueueChecker checker(q);
    checker.setHeld(&entries);
    // The counting pass, then the store pass over its entries.
    if (PRESPsReaderQueue_storeSampleToEntry(q, &fail, &count, &entries, &lost, &lostReason, w, &r,
                                             nullptr, 0, batch ? 1 : 0, 1, 1, 0, nullptr,
                                             nullptr)) {
        checker.check("counting pass");
        PRESPsReaderQueue_storeSampleToEntry(q, &fail, nullptr, &entries, &lost, &lostReason, w, &r,
                                             nullptr, 0, batch ? 1 : 0, 0, 0, 1, nullptr, nullptr);
    }
    checker.check("store pass");
    PRESPsReaderQueue_returnCurrentEntries(q, &entries, nullptr, nullptr, nullptr);
    // And once in a single pass.
    PRESPsReaderQueue_storeSampleToEntry(q, &fail, nullptr, &entries, &lost, &lostReason, w, &r,
                                         nullptr, 0, batch ? 1 : 0, 0, 1, 1, nullptr, nullptr);
    checker.check("single pass");
    PRESPsReaderQueue_returnCurrentEntries(q, &entries, nullptr, nullptr, nullptr);
    checker.setHeld(nullptr);
    checker.check("returned");
    PRESPsReaderQueue_delete(q, nullptr);
    if (g_out != 0) {
        std::abort(); // a user sample not given back
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
        MOXCdrLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        return true;
    }();
    (void)quiet;
    run(data, size);
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // an invariant of the queue broke
    }
    return 0;
}
