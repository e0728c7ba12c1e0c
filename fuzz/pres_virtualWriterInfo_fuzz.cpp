// Arbitrary writer information (the body of a HEARTBEAT_VIRTUAL) and
// APP_ACK_CONF bodies from two remote writers, decoded by the message layer
// and applied to a keyed reader queue with small maxima through
// newWriterInfo and confirmAcknowledgement, between received samples, reads
// and takes, acknowledgements and the acknowledgement state a reliable reader
// sends. The counts of virtual writers, physical writers, virtual samples and
// intervals stay within the maxima and the virtual writer list's invariant
// checker passes after every step; the queue's checker runs after every
// fourth step and at the end.
//
// Input: byte 0 configures the queue: bits 0-1 the acknowledgment kind,
// bit 2 availability mode (always when the kind is 0), bit 3 group access
// scope (else topic), bit 4 an acknowledgement threshold of 0 (else 2). Then
// up to 8 records, each an operation byte (bits 0-2 the operation, bit 3 the
// second writer) and its bytes:
//   0 writer information: flags (E 0x01, virtual GUIDs 0x02, writer ids
//     0x04, no virtual lists 0x08), a 16-bit little-endian length, octets;
//   1 APP_ACK_CONF: flags (E 0x01), a 16-bit little-endian length, octets;
//   2 a sample: its key (low 2 bits + 1) and how many numbers it skips
//     (low 2 bits); bit 4 of the operation relays the other writer's sample
//     of the same number;
//   3 read (bit 4: take) everything, then finish;
//   4 acknowledge everything read;
//   5 the writer's acknowledgement state (marks its virtual writers as
//     waiting for a confirmation).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_log.h"
#include "log/log_mask.h"
#include "mig/mig_log.h"
#include "mig/mig_rtpsAppAck.h"
#include "osapi/osapi_log.h"
#include "plainSchedule.h"
#include "pres/cstReaderCollator/cstReaderCollatorReceiveFixture.h"
#include "pres/pres_log.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_log.h"
#include "support/cstReaderCollatorChecker.cpp"
#include "support/virtualWriterListChecker.cpp"

namespace {

constexpr int32_t kVirtualWriters = 3;
constexpr int32_t kPhysicalWritersPerVirtualWriter = 2;
constexpr int32_t kSamples = 8;
constexpr int32_t kIntervalsPerVirtualWriter = 4;
// Records past this are ignored: the maxima are reached well before, and the
// checkers after every record would make long inputs slow.
constexpr int kMaxRecords = 8;

const MIGRtpsGuid kWriters[2] = {{0x01010101u, 0x02020202u, 0x03030303u, 0x00000102u},
                                 {0x01010101u, 0x02020202u, 0x03030303u, 0x00000202u}};

class Harness : public pavo::test::ReceiveFixture {
  public:
    void TestBody() override {}

    void run(const uint8_t *data, size_t size) {
        const uint8_t config = data[0];
        buildReceiving([config](PRESCstReaderCollatorProperty &p) {
            const int32_t kind = config & 0x3;
            p.reliability.acknowledgmentKind = kind;
            p.virtualWriterMode = (config & 0x4) != 0 || kind == 0 ? 2 : 1;
            p.presentation.accessScope = (config & 0x8) != 0 ? 2 : 1;
            p.virtualWriterSettings.appAckThreshold = (config & 0x10) != 0 ? 0 : 2;
            p.remoteWriters = {1, kPhysicalWritersPerVirtualWriter, 1};
            p.virtualWriterPools[0] = {1, kVirtualWriters, 1};
            p.virtualWriterPools[1] = {1, kIntervalsPerVirtualWriter, 1};
            p.samples = {1, kSamples, 1};
            p.durableStateBlock[2] = 2; // deliveries per virtual sample
            // Pools start small and the rest is bounded too: the queue is
            // made anew for every input, and a bounded pool or skiplist
            // costs less to make.
            p.instances = {1, 4, 1};
            p.totalInstances = {1, 4, 1};
            p.remoteWritersPerInstance = {1, 2, 1};
            p.virtualWritersPerInstance = {1, 4, 1};
            p.maxSamplesPerRemoteWriter = kSamples;
            for (PRESReaderQueueAllocation *a : {&p.snapshotInfos, &p.infos, &p.outstandingLoans}) {
                a->initial = 1;
            }
        });
        if (c_ == nullptr || c_->virtualWriterList == nullptr) {
            std::abort();
        }
        Writer *w[2] = {writer({kWriters[0]}), writer({kWriters[1]})};
        int64_t sns[2] = {0, 0};
        size_t at = 1;
        for (int records = 0; at < size && records < kMaxRecords; ++records) {
            const uint8_t op = data[at++];
            const int which = (op >> 3) & 1;
            switch (op & 0x7) {
            case 0:
            case 1: {
                if (at + 3 > size) {
                    at = size;
                    break;
                }
                const unsigned char flags = data[at];
                size_t length = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
                at += 3;
                length = std::min(length, size - at);
                // A copy of just these octets: a decoder that reads past them
                // meets the sanitizer.
                std::vector<char> octets(data + at, data + at + length);
                at += length;
                if ((op & 0x7) == 0) {
                    writerInfo(w[which], octets, flags);
                } else {
                    confirmation(w[which], octets, flags);
                }
                break;
            }
            case 2: {
                if (at + 2 > size) {
                    at = size;
                    break;
                }
                const int32_t key = (data[at] & 0x3) + 1;
                sns[which] += 1 + (data[at + 1] & 0x3);
                at += 2;
                pavo::test::Data d =
                    pavo::test::Data::sample(key, static_cast<int32_t>(sns[which]), sns[which]);
                if ((op & 0x10) != 0) {
                    const MIGRtpsGuid &original = kWriters[1 - which];
                    const int64_t originalSn = sns[which];
                    d.inlineQos(
                        pavo::test::Wire(true)
                            .param(0x0061,
                                   [&](pavo::test::Wire &v) { v.guid(original).sn(originalSn); })
                            .sentinel());
                }
                (void)receive(w[which], d, sns[which]);
                break;
            }
            case 3: {
                pavo::test::Loan *l = keep(readOrTake((op & 0x10) != 0));
                check("read");
                finish(l);
                break;
            }
            case 4:
                (void)PRESCstReaderCollator_acknowledgeAllReadSamples(c_, nullptr, nullptr);
                break;
            case 5: {
                MIGRtpsAppAck state{};
                PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(w[which], &state);
                break;
            }
            default:
                break;
            }
            // The list after every record; the whole queue's check costs
            // more than most records, so it runs after every fourth one.
            checkLimits();
            if (records % 4 == 3) {
                check("after a record");
            }
            if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
                break;
            }
        }
        pavo::test::Loan *l = keep(readOrTake(true));
        finish(l);
        check("finished");
        checkLimits();
        destroy();
    }

  private:
    void writerInfo(Writer *w, const std::vector<char> &octets, unsigned char flags) {
        MIGRtpsWriterInfoList info{};
        if (!MIGRtpsWriterInfoList_initFromBuffer(&info, octets.data(),
                                                  static_cast<int32_t>(octets.size()), flags & 0x0F,
                                                  &w->writerGuid)) {
            return;
        }
        int32_t lost = 0;
        int32_t rejected = 0;
        int added = 0;
        const MOXNtpTime now{10, 0};
        (void)PRESCstReaderCollator_newWriterInfo(c_, &lost, nullptr, &rejected, nullptr, nullptr,
                                                  &added, w, &info, &now, &now, &rcs_, changes_,
                                                  nullptr);
    }

    void confirmation(Writer *w, const std::vector<char> &octets, unsigned char flags) {
        MIGRtpsAppAck conf{};
        const char *cursor = octets.data();
        if (MIGRtpsAppAck_setConfFromBuffer(&conf, &cursor, static_cast<int32_t>(octets.size()),
                                            flags & 0x01) == nullptr) {
            return;
        }
        (void)PRESCstReaderCollator_confirmAcknowledgement(c_, &w->writerGuid, &conf);
    }

    void checkLimits() const {
        const pavo::test::VirtualWriterListTotals totals =
            pavo::test::checkVirtualWriterList(c_->virtualWriterList);
        if (totals.virtualWriters > kVirtualWriters ||
            totals.physicalWriters > kVirtualWriters * kPhysicalWritersPerVirtualWriter ||
            totals.virtualSamples > kSamples ||
            totals.intervals > kVirtualWriters * kIntervalsPerVirtualWriter) {
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
        MIGLog_setBitmaps(0, 0);
        MOXCdrLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        return true;
    }();
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    {
        Harness harness;
        harness.run(data, size);
    }
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // an invariant of the queue or its list broke
    }
    return 0;
}
