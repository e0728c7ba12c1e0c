// Arbitrary bytes read as a remote writer's writer information (the body of
// a HEARTBEAT_VIRTUAL) and an APP_ACK_CONF, applied to a virtual writer list
// with small maxima: every virtual writer entry asserts its virtual writer
// and the named physical writer, records a delivery of its last received
// number, applies the entry, acknowledges the announced range and commits
// what became committable; then the confirmation is applied. The counts of
// virtual writers, physical writers, virtual samples and intervals stay
// within the maxima, and the list's invariant checker passes.
//
// Input: byte 0 the writer information's flags (E 0x01, virtual GUIDs 0x02,
// writer ids 0x04, no virtual lists 0x08), byte 1 the confirmation's flags
// (E 0x01), bytes 2 and 3 the writer information's length (little-endian),
// then that many octets of writer information and the confirmation's body.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log/log_mask.h"
#include "mig/mig_log.h"
#include "mig/mig_rtpsAppAck.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_log.h"
#include "support/virtualWriterListChecker.cpp"

namespace {

constexpr int32_t kVirtualWriters = 3;
constexpr int32_t kPhysicalWritersPerVirtualWriter = 2;
constexpr int32_t kVirtualSamples = 8;
constexpr int32_t kIntervalsPerVirtualWriter = 4;

const MIGRtpsGuid kSender = {0x01010101u, 0x02020202u, 0x03030303u, 0x00000102u};

struct Harness {
    Harness() {
        PRESReaderQueueVirtualWriterListProperty p{};
        p.physicalWriterAllocation = {1, kPhysicalWritersPerVirtualWriter, 1};
        p.virtualWriterAllocation = {1, kVirtualWriters, 1};
        p.virtualSampleAllocation = {1, kVirtualSamples, 1};
        p.sequenceNumberIntervalAllocation = {1, kIntervalsPerVirtualWriter, 1};
        p.maxPhysicalSamplesPerVirtualSample = 2;
        p.availability.maxDataAvailabilityWaitingTime = {1, 0};
        p.acknowledgmentKind = 3;
        p.maxAppAckResponseLength = 8;
        p.accessScope = 1;
        p.virtualReaderAllocation = {1, 1, 1};
        p.remoteWriterAllocation = {1, 1, 1};
        p.reliabilityKind = 2;
        p.virtualWriterMode = 2;
        list = PRESReaderQueueVirtualWriterList_new(&p, nullptr, nullptr);
        if (list == nullptr) {
            std::abort();
        }
        reader =
            PRESReaderQueueVirtualWriterList_newVirtualReader(list, &kSender, nullptr, nullptr);
        if (reader == nullptr) {
            std::abort();
        }
        REDAInlineList_initialize(&appAckEntries);
        MIGRtpsAppAck_setFromList(&appAck, &appAckEntries);
        appAck.isAppAck = 1;
        REDAInlineList_initialize(&changed);
    }
    ~Harness() { PRESReaderQueueVirtualWriterList_delete(list); }
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    void apply(PRESReaderQueueVirtualWriter *vw, MIGRtpsWriterInfoList *info,
               const MIGRtpsGuid &writerGuid, const MIGRtpsVirtualWriterInfo &entry) {
        const bool sender = std::memcmp(&writerGuid, &kSender, sizeof(kSender)) == 0;
        const PRESPresentationQosPolicy presentation{0, 0, 0};
        const int32_t writerKind = 0;
        PRESReaderQueuePhysicalWriter *pw = nullptr;
        PRESReaderQueueVirtualWriter_assertVirtualSample(
            vw, nullptr, nullptr, &pw, sender ? &appAck : nullptr, &entry.lastReceivedVirtualSn,
            nullptr, &writerGuid, nullptr, this, &presentation, &writerKind, &nextCommitSn, 1,
            nullptr, &entry.lastReceivedRtpsSn, nullptr);
        if (pw == nullptr) {
            return;
        }
        REDASequenceNumber last{-1, 0xFFFFFFFFu};
        if (!MIGRtpsWriterInfoList_getLastAvailableVirtualSn(info, &last, &vw->virtualGuid)) {
            return;
        }
        PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw, pw, &entry, &last);
        PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
            vw, nullptr, reader, &entry.lastReceivedVirtualSn, &entry.lastAvailableVirtualSn,
            nullptr, nullptr);
        while (PRESReaderQueueVirtualSample *s =
                   PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw)) {
            if (REDASequenceNumber_compare(&s->virtualSn, &vw->lastCommittedVirtualSn) > 0) {
                vw->lastCommittedVirtualSn = s->virtualSn;
            }
            PRESReaderQueueVirtualWriter_removeVirtualSample(vw, s);
        }
    }

    void run(const uint8_t *data, size_t size) {
        const unsigned char infoFlags = data[0] & 0x0F;
        const unsigned char confFlags = data[1] & 0x01;
        size_t infoLength = data[2] | (static_cast<size_t>(data[3]) << 8);
        data += 4;
        size -= 4;
        if (infoLength > size) {
            infoLength = size;
        }
        MIGRtpsWriterInfoList info{};
        if (MIGRtpsWriterInfoList_initFromBuffer(&info, reinterpret_cast<const char *>(data),
                                                 static_cast<int32_t>(infoLength), infoFlags,
                                                 &kSender)) {
            for (MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(&info);
                 w != nullptr; w = MIGRtpsWriterInfoList_getNextWriterInfo(&info)) {
                const MIGRtpsGuid writerGuid = w->writerGuid;
                for (MIGRtpsVirtualWriterInfo *e = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w);
                     e != nullptr; e = MIGRtpsWriterInfo_getNextVirtualWriterInfo(w)) {
                    const MIGRtpsVirtualWriterInfo entry = *e;
                    PRESReaderQueueVirtualWriter *vw =
                        PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                            list, reader, nullptr, &entry.virtualWriterGuid, 0);
                    if (vw != nullptr) {
                        apply(vw, &info, writerGuid, entry);
                    }
                    checkLimits();
                }
            }
        }
        PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(list, &appAck);
        MIGRtpsAppAck conf{};
        const char *cursor = reinterpret_cast<const char *>(data + infoLength);
        if (MIGRtpsAppAck_setConfFromBuffer(&conf, &cursor, static_cast<int32_t>(size - infoLength),
                                            confFlags) != nullptr) {
            const MOXNtpTime now{5, 0};
            PRESReaderQueueVirtualWriterList_confirmAcknowledgement(list, &changed, reader,
                                                                    &kSender, &conf, &now);
        }
        checkLimits();
    }

    void checkLimits() {
        const pavo::test::VirtualWriterListTotals totals = pavo::test::checkVirtualWriterList(list);
        if (totals.virtualWriters > kVirtualWriters ||
            totals.physicalWriters > kVirtualWriters * kPhysicalWritersPerVirtualWriter ||
            totals.virtualSamples > kVirtualSamples ||
            totals.intervals > kVirtualWriters * kIntervalsPerVirtualWriter) {
            std::abort();
        }
    }

    PRESReaderQueueVirtualWriterList *list = nullptr;
    PRESReaderQueueVirtualReader *reader = nullptr;
    REDAInlineList appAckEntries{};
    MIGRtpsAppAck appAck{};
    REDAInlineList changed{};
    REDASequenceNumber nextCommitSn{0, 1};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
        MIGLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        return true;
    }();
    (void)quiet;
    if (size < 4) {
        return 0;
    }
    {
        Harness harness;
        harness.run(data, size);
    }
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // an invariant of the list broke
    }
    return 0;
}
