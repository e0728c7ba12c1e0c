// Arbitrary received submessages through the participant's message
// interpreter and its best-effort reader service into the pub/sub service's
// reader sample listener, for a keyed reader (the peers' KS type) and an
// unkeyed one, each matched with two sessions of one remote writer (entity
// ids 0x0b02 and 0x0c02: the session index is the object id's third octet)
// and each with a query condition (the test filter class, NOT_READ samples)
// and an index condition. Between datagrams the readers may be read or
// taken; at the end everything is taken and finished. After every datagram
// both queues' invariant checkers run, and at the end no condition may
// trigger (a broken invariant aborts).
//
// Input: byte 0 between datagrams (bit 0 a take of up to two samples of
// each reader, bit 1 a read instead, bit 2 the unkeyed reader left alone);
// then datagrams, each a 16-bit little-endian length and that many octets
// of submessages that follow the writer's RTPS header; the first 16 count.
// The seeds are the writer's datagrams of tests/data/pres/ks_plain.pcap and
// ks_keyhash.pcap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cdr/cdr_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"
#include "plainSchedule.h"
#include "pres/pres_log.h"
#include "pres/psService/psReaderServiceFixture.h"
#include "reda/reda_log.h"
#include "support/readerQueueIndexTesting.h"

namespace {

// The writer's participant: the GUID prefix of the captured peer.
constexpr MIGRtpsGuid kRemote{0x0110badc, 0xfa4e6fc4, 0x05462708, 0x00000b02};
constexpr int32_t kAny = -1;

// Datagrams parsed and valid samples taken (PAVO_FUZZ_REACH prints them).
uint64_t g_datagrams = 0;
uint64_t g_taken = 0;

class Harness : public pstest::PsReaderServiceFixture {
  public:
    void TestBody() override {}

    void configure(PRESPsServiceProperty &p) override {
        p.resources.indexConditionExtension = {4, 4};
    }

    void run(const uint8_t *data, size_t size) {
        SetUp();
        if (!HasFailure()) {
            body(data, size);
        }
        int reason = 0;
        for (PRESLocalEndpoint *e : {keyed_, unkeyed_}) {
            if (e != nullptr) {
                (void)PRESPsReader_destroyAllConditions(handle(e), &reason, worker_);
            }
        }
        TearDown();
    }

  private:
    void body(const uint8_t *data, size_t size) {
        writerGuid_ = kRemote;
        keyed_ = reader(0x107, 16, 1);
        unkeyed_ = reader(0x104, 16, 1);
        const REDAWeakReference writer = remoteWriter(kRemote, 2);
        for (PRESLocalEndpoint *e : {keyed_, unkeyed_}) {
            for (int32_t session = 0; session < 2; ++session) {
                serve(e, match(e, writer, session), false);
            }
            PRESCondition *query = PRESPsReader_createQueryCondition(
                handle(e), PRES_SAMPLE_STATE_NOT_READ, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "x",
                nullptr, 0, PRES_PS_READER_TEST_FILTER_NAME, worker_);
            ASSERT_EQ(PRESPsReader_createIndex(handle(e), "all", pavo::test::oneKey, worker_), 1);
            const PRESSampleInfo key{};
            PRESCondition *index = PRESPsReader_createIndexCondition(handle(e), "all", &key, kAny,
                                                                     kAny, kAny, worker_);
            ASSERT_NE(query, nullptr);
            ASSERT_NE(index, nullptr);
            conditions_.push_back(query);
            conditions_.push_back(index);
        }
        collator_ = std::make_unique<pavo::test::CollatorChecker>(keyed(keyed_));
        queue_ = std::make_unique<pavo::test::PsReaderQueueChecker>(unkeyed(unkeyed_));
        const uint8_t between = data[0];
        size_t at = 1;
        for (int n = 0; n < 16 && at + 2 <= size && !HasFailure(); ++n) {
            const size_t length = data[at] | size_t{data[at + 1]} << 8;
            at += 2;
            if (length > size - at) {
                break;
            }
            datagram(data + at, length, n);
            at += length;
            check("after a datagram");
            if ((between & 0x3) != 0) {
                for (PRESLocalEndpoint *e : {keyed_, unkeyed_}) {
                    if (e == unkeyed_ && (between & 0x4) != 0) {
                        continue;
                    }
                    pstest::Loan l = readOrTake(e, (between & 0x2) == 0, 2);
                    EXPECT_EQ(finish(e, l), 1);
                }
                check("after a read");
            }
        }
        for (PRESLocalEndpoint *e : {keyed_, unkeyed_}) {
            for (int i = 0; i < 64; ++i) {
                pstest::Loan l = readOrTake(e, true);
                const bool more = l.result == 1 && l.infoCount > 0;
                for (int32_t k = 0; more && k < l.infoCount; ++k) {
                    g_taken += l.infos[k]->info.validData != 0 ? 1 : 0;
                }
                EXPECT_EQ(finish(e, l), 1);
                if (!more) {
                    break;
                }
            }
        }
        check("all taken");
        for (PRESCondition *c : conditions_) {
            EXPECT_EQ(PRESCondition_get_trigger_value(c), 0) << "everything was taken";
        }
    }

    // The writer's header, then the input's submessages.
    void datagram(const uint8_t *bytes, size_t length, int n) {
        std::vector<uint8_t> message = {'R', 'T', 'P', 'S', 2, 3, 0, 0};
        for (uint32_t word : {kRemote.hostId, kRemote.appId, kRemote.instanceId}) {
            for (int b = 3; b >= 0; --b) {
                message.push_back(static_cast<uint8_t>(word >> (8 * b)));
            }
        }
        message.insert(message.end(), bytes, bytes + length);
        parse(message.data(), message.size(), 100 + n);
        ++g_datagrams;
    }

    void check(const char *step) const {
        collator_->check(step);
        queue_->check(step);
    }

    PRESLocalEndpoint *keyed_ = nullptr;
    PRESLocalEndpoint *unkeyed_ = nullptr;
    std::vector<PRESCondition *> conditions_;
    std::unique_ptr<pavo::test::CollatorChecker> collator_;
    std::unique_ptr<pavo::test::PsReaderQueueChecker> queue_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
        COMMENDLog_setBitmaps(0, 0);
        MIGLog_setBitmaps(0, 0);
        MOXCdrLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        return true;
    }();
    (void)quiet;
    static const bool counting = [] {
        if (getenv("PAVO_FUZZ_REACH") != nullptr) {
            atexit([] {
                fprintf(stderr, "reach: datagrams %llu samples taken %llu\n",
                        static_cast<unsigned long long>(g_datagrams),
                        static_cast<unsigned long long>(g_taken));
            });
        }
        return true;
    }();
    (void)counting;
    if (size < 1) {
        return 0;
    }
    {
        Harness harness;
        harness.run(data, size);
    }
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // an invariant of a queue or a condition broke
    }
    return 0;
}
