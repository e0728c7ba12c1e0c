// Arbitrary received DATA through the keyed reader queue's receive path: the
// flags, the inline QoS, the batch sample infos and the payload of each DATA
// come from the input, in either byte order, single or batch, through
// newData (one remote writer) or newAnonData, on queues with small limits
// and reader masks XCDR, XCDR2 or both; then everything is taken and
// finished. The queue's invariants must hold after every DATA and at the
// end.
//
// Input: byte 0 configures the queue: bits 0-1 the data representations
// (0 XCDR, 1 XCDR2, else both), bit 2 best effort, bit 3 keep all (else
// keep last 2), bit 4 a sample limit of 4, bit 5 writer-removed batch
// samples accepted, bit 6 a per-writer limit of 3. Then DATA records, each
// a 6-byte header and its bytes: flags (bit 0 little-endian, bit 1 batch,
// bit 2 anonymous, bit 3 key only, bit 4 inline QoS, bit 5 no source
// timestamp, bit 6 a gap before it), the batch's sample count, then the
// lengths of the inline QoS, the sample infos and the payload, and the
// last-sample offset; the bytes follow in that order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"
#include "pres/cstReaderCollatorReceiveFixture.h"
#include "pres/pres_log.h"
#include "reda/reda_log.h"
#include "support/cstReaderCollatorChecker.cpp"

namespace {

class Harness : public pavo::test::ReceiveFixture {
  public:
    void TestBody() override {}

    void run(const uint8_t *data, size_t size) {
        const uint8_t config = data[0];
        buildReceiving([this, config](PRESCstReaderCollatorProperty &p) {
            // The test type is bounded, as a real one is: without a bound a
            // compressed payload could claim any size up to 2 GiB and the
            // queue would take a buffer of that size for it.
            plugin_.getSerializedSampleMaxSize = [](void *, int, uint16_t, uint32_t) {
                return uint32_t{64};
            };
            // Pools start small: the queue is made anew for every input.
            for (PRESReaderQueueAllocation *a :
                 {&p.remoteWriters, &p.snapshotInfos, &p.samples, &p.instances, &p.totalInstances,
                  &p.remoteWritersPerInstance, &p.virtualWritersPerInstance, &p.infos,
                  &p.outstandingLoans, &p.virtualWriterPools[0], &p.virtualWriterPools[1]}) {
                a->initial = 1;
            }
            const int mask = config & 0x3;
            p.cdrSupportMask = mask == 0 ? 0x1 : mask == 1 ? 0x2 : 0x3;
            p.reliability.kind = (config & 0x4) != 0 ? 1 : 2;
            p.history =
                (config & 0x8) != 0 ? PRESHistoryQosPolicy{1, 0} : PRESHistoryQosPolicy{0, 2};
            if ((config & 0x10) != 0) {
                p.samples = {4, 4, 1};
            }
            p.acceptWriterRemovedBatchSamples = (config >> 5) & 1;
            if ((config & 0x40) != 0) {
                p.maxSamplesPerRemoteWriter = 3;
            }
        });
        Writer *w = writer();
        size_t at = 1;
        int64_t sn = 1;
        while (at + 6 <= size) {
            const uint8_t *h = data + at;
            at += 6;
            const size_t qosLength = h[2], infosLength = h[3], payloadLength = h[4];
            if (at + qosLength + infosLength + payloadLength > size) {
                break;
            }
            pavo::test::Data d;
            d.little = (h[0] & 0x1) != 0;
            const bool batch = (h[0] & 0x2) != 0;
            const bool anonymous = (h[0] & 0x4) != 0;
            d.flags = (h[0] & 0x8) != 0 ? 0x08 : 0x04;
            d.withQos = (h[0] & 0x10) != 0;
            d.timestampSet = (h[0] & 0x20) == 0;
            if ((h[0] & 0x40) != 0) {
                sn += 2;
            }
            d.sn = sn;
            d.qos.assign(data + at, data + at + qosLength);
            at += qosLength;
            const pavo::test::Bytes infos(data + at, data + at + infosLength);
            at += infosLength;
            d.payload.assign(data + at, data + at + payloadLength);
            at += payloadLength;
            int64_t count = 1;
            if (batch) {
                d.firstSn = sn;
                d.infos = infos;
                if (d.infos.empty()) {
                    d.infos.push_back(0); // a batch has sample infos
                }
                d.batchCount = h[1];
                d.lastOffset = h[5];
                count = d.lastOffset + 1;
            }
            if (anonymous) {
                d.sender = MIGRtpsGuid{9, 9, 9, 0x202};
                const MOXNtpTime now{10, 0};
                int32_t available = 0, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
                MIGRtpsKeyHash kh{};
                (void)PRESCstReaderCollator_newAnonData(
                    c_, &available, &lost, &lostReason, &rejected, &rejectedReason, &kh, d.build(),
                    &now, &now, &rcs_, changes_, nullptr, nullptr);
            } else {
                (void)receive(w, d, sn, sn + count);
            }
            sn += count;
            check("after a DATA");
            if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
                break;
            }
        }
        pavo::test::Loan *l = keep(readOrTake(true));
        check("taken");
        finish(l);
        check("finished");
        destroy();
    }
};

} // namespace

// libFuzzer's entropic schedule keeps a list of every rare feature and
// searches it for each feature of each run; the queue's code gives some
// 20,000 features, so that bookkeeping cost ten times the run itself. The
// target runs with the plain schedule unless -entropic is given.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static std::vector<char *> args;
    for (int i = 0; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-entropic=", 10) == 0) {
            return 0;
        }
    }
    static char plain[] = "-entropic=0";
    args.assign(*argv, *argv + *argc);
    args.push_back(plain);
    args.push_back(nullptr);
    *argv = args.data();
    *argc += 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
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
        std::abort(); // an invariant of the queue broke
    }
    return 0;
}
