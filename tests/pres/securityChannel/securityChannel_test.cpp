// The security channel over a recording forwarder: the class table, the
// message counters and their carry, tracked samples, enable and creation
// failures, and the counters and the tracked list under several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "reda/reda_fastBuffer.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"
#include "support/securityChannel.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::RecordingForwarder;

constexpr MIGRtpsGuid kSecurityChannelOwnGuid{0x0A0B0C0Du, 0x11, 0x22, 0x1C1};

// A bare participant whose service answers the forwarder and looks up the
// two message writers when they are there.
class SecurityChannel : public testing::Test {
  protected:
    void SetUp() override {
        participant_->guid = kSecurityChannelOwnGuid;
        participant_->service = &service_;
        forwarder_.install(&service_);
        service_.operations[PRES_SERVICE_SLOT_LOOKUP_ENTITY] =
            reinterpret_cast<PRESServiceOperation>(&lookup);
        current = this;
    }
    void TearDown() override {
        PRESSecurityChannel_delete(channel_, nullptr);
        current = nullptr;
    }
    PRESSecurityChannel *make() {
        PRESSecurityChannelProperty property{};
        property.dataHolderPool = reinterpret_cast<REDAFastBufferPool *>(&poolWord_);
        channel_ = PRESSecurityChannel_new(participant_.get(), &property, nullptr);
        return channel_;
    }
    PRESSecurityChannel *makeEnabled() {
        if (make() == nullptr || PRESSecurityChannel_enable(channel_, nullptr) != 1) {
            return nullptr;
        }
        return channel_;
    }
    static void *lookup(PRESService *, int *failReason, const MIGRtpsGuid *guid, REDAWorker *) {
        SecurityChannel *me = current;
        const bool own = guid->hostId == kSecurityChannelOwnGuid.hostId &&
                         guid->appId == kSecurityChannelOwnGuid.appId &&
                         guid->instanceId == kSecurityChannelOwnGuid.instanceId;
        void *writer = nullptr;
        if (own && guid->objectId == 0x000201C3u && me->haveStateless_) {
            writer = &me->stateless_;
        } else if (own && guid->objectId == 0xFF0202C3u && me->haveVolatile_) {
            writer = &me->volatile_;
        }
        if (failReason != nullptr) {
            *failReason = writer != nullptr ? PRES_RETURN_OK : PRES_RETURN_NOT_FOUND;
        }
        return writer;
    }
    // The identity of the last metadata generated.
    PRESSecurityChannelMessageIdentity lastIdentity() const {
        const auto all = forwarder_.metadata();
        return all.empty() ? PRESSecurityChannelMessageIdentity{} : all.back().identity;
    }

    static inline SecurityChannel *current = nullptr;
    RecordingForwarder forwarder_;
    std::unique_ptr<PRESParticipant> participant_ = std::make_unique<PRESParticipant>();
    PRESService service_{};
    PRESSecurityChannel *channel_ = nullptr;
    int poolWord_ = 0;
    int stateless_ = 0;
    int volatile_ = 0;
    bool haveStateless_ = true;
    bool haveVolatile_ = true;
};

// Each class id: the writer it goes out on, the reader it addresses, the
// counter that numbers it (or a refused metadata generation), its name.
TEST_F(SecurityChannel, TheClassTable) {
    ASSERT_NE(makeEnabled(), nullptr);
    enum Writer { None, Stateless, Volatile };
    enum Numbered { Refused, ByStateless, ByVolatile };
    const struct {
        int32_t classId;
        Writer writer;
        uint32_t readerId;
        Numbered counter;
        const char *name;
    } cases[] = {
        {0, None, 0, Refused, "UNKNOWN"},
        {1, Stateless, 0x000201C4u, ByStateless, "dds.sec.auth"},
        {2, Stateless, 0x000201C4u, ByStateless, "com.mox.sec.auth.request"},
        {3, Volatile, 0xFF0202C4u, ByVolatile, "dds.sec.participant_crypto_tokens"},
        {4, Volatile, 0xFF0202C4u, ByVolatile, "dds.sec.datawriter_crypto_tokens"},
        {5, Volatile, 0xFF0202C4u, ByVolatile, "dds.sec.datareader_crypto_tokens"},
        {6, Stateless, 0x000201C4u, ByStateless, "dds.sec.auth_request"},
        {7, Volatile, 0xFF0202C4u, Refused, "UNKNOWN"},
        {8, Volatile, 0xFF0202C4u, Refused, "UNKNOWN"},
        {9, Volatile, 0xFF0202C4u, Refused, "dds.sec.identity_credential_token"},
        {10, None, 0, Refused, "UNKNOWN"},
        {-1, None, 0, Refused, "UNKNOWN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.classId);
        EXPECT_STREQ(PRESSecurityChannel_className(c.classId), c.name);
        forwarder_.clear();
        LogCapture log(PRESLog_setBitmaps);
        int sample = 0;
        PRESSecurityChannelWriteParams params{};
        params.destination = {0x100, 0x200, 0x300, 0};
        params.destinationProductVersion = {7, 2, 0, 1};
        const int written =
            PRESSecurityChannel_write(channel_, nullptr, c.classId, &params, &sample, nullptr);
        EXPECT_EQ(written, c.writer != None ? 1 : 0);
        const auto writes = forwarder_.writes();
        ASSERT_EQ(writes.size(), c.writer != None ? 1u : 0u);
        if (c.writer != None) {
            EXPECT_EQ(writes[0].writer, c.writer == Stateless ? static_cast<void *>(&stateless_)
                                                              : static_cast<void *>(&volatile_));
            EXPECT_EQ(writes[0].destination.objectId, c.readerId);
            EXPECT_EQ(writes[0].destination.hostId, 0x100u);
            EXPECT_EQ(writes[0].destinationProductVersion.major, 7);
        } else {
            EXPECT_EQ(log.count("Service ID " + std::to_string(c.classId) + " (UNKNOWN)"), 1)
                << log.all("\n");
        }
        log.clear();
        const uint64_t statelessBefore = channel_->statelessSequenceNumber;
        const uint64_t volatileBefore = channel_->volatileSequenceNumber;
        const int numbered = PRESSecurityChannel_generateSampleMetaData(channel_, c.classId,
                                                                        &sample, nullptr, nullptr);
        EXPECT_EQ(numbered, c.counter != Refused ? 1 : 0);
        EXPECT_EQ(channel_->statelessSequenceNumber - statelessBefore,
                  c.counter == ByStateless ? 1u : 0u);
        EXPECT_EQ(channel_->volatileSequenceNumber - volatileBefore,
                  c.counter == ByVolatile ? 1u : 0u);
        if (c.counter == Refused) {
            EXPECT_EQ(log.count("Service ID " + std::to_string(c.classId) + " (" + c.name + ")"), 1)
                << log.all("\n");
        } else {
            EXPECT_EQ(lastIdentity().guid.objectId,
                      c.counter == ByStateless ? 0x000201C3u : 0xFF0202C3u);
        }
    }
}

// Each counter starts at 1 and numbers its own classes; the related
// identity is copied, or zero without one; the source is the own prefix.
TEST_F(SecurityChannel, CountersNumberTheirOwnClasses) {
    ASSERT_NE(makeEnabled(), nullptr);
    int sample = 0;
    const PRESSecurityChannelMessageIdentity related{{1, 2, 3, 4}, {5, 6}};
    ASSERT_EQ(PRESSecurityChannel_generateSampleMetaData(channel_, 1, &sample, &related, nullptr),
              1);
    ASSERT_EQ(PRESSecurityChannel_generateSampleMetaData(channel_, 3, &sample, nullptr, nullptr),
              1);
    ASSERT_EQ(PRESSecurityChannel_generateSampleMetaData(channel_, 1, &sample, nullptr, nullptr),
              1);
    const auto all = forwarder_.metadata();
    ASSERT_EQ(all.size(), 3u);
    const uint32_t numbers[] = {all[0].identity.sequenceNumber.low,
                                all[1].identity.sequenceNumber.low,
                                all[2].identity.sequenceNumber.low};
    EXPECT_EQ(numbers[0], 1u);
    EXPECT_EQ(numbers[1], 1u);
    EXPECT_EQ(numbers[2], 2u);
    EXPECT_EQ(all[0].identity.guid.hostId, kSecurityChannelOwnGuid.hostId);
    EXPECT_EQ(all[0].identity.guid.instanceId, kSecurityChannelOwnGuid.instanceId);
    EXPECT_EQ(all[0].relatedIdentity.guid.objectId, 4u);
    EXPECT_EQ(all[0].relatedIdentity.sequenceNumber.low, 6u);
    EXPECT_EQ(all[2].relatedIdentity.guid.hostId, 0u);
    EXPECT_EQ(all[2].relatedIdentity.sequenceNumber.high, 0);
    // A refusing transform is the result; the number is used all the same.
    forwarder_.refuseTransforms(true);
    EXPECT_EQ(PRESSecurityChannel_generateSampleMetaData(channel_, 1, &sample, nullptr, nullptr),
              0);
    EXPECT_EQ(lastIdentity().sequenceNumber.low, 3u);
}

// A low word of 0xFFFFFFFF is followed by 0 with the high word one up.
TEST_F(SecurityChannel, TheLowWordCarriesIntoTheHighWord) {
    ASSERT_NE(makeEnabled(), nullptr);
    channel_->volatileSequenceNumber = 0x00000002FFFFFFFFull;
    int sample = 0;
    ASSERT_EQ(PRESSecurityChannel_generateSampleMetaData(channel_, 4, &sample, nullptr, nullptr),
              1);
    EXPECT_EQ(lastIdentity().sequenceNumber.high, 2);
    EXPECT_EQ(lastIdentity().sequenceNumber.low, 0xFFFFFFFFu);
    ASSERT_EQ(PRESSecurityChannel_generateSampleMetaData(channel_, 5, &sample, nullptr, nullptr),
              1);
    EXPECT_EQ(lastIdentity().sequenceNumber.high, 3);
    EXPECT_EQ(lastIdentity().sequenceNumber.low, 0u);
}

// The write addresses the instance of the destination GUID (network order)
// and reports the writer's sequence number; a refused write is 0.
TEST_F(SecurityChannel, WritesAddressTheDestinationsInstance) {
    ASSERT_NE(makeEnabled(), nullptr);
    void *sample = PRESSecurityChannel_getSample(channel_, 1, nullptr, nullptr);
    ASSERT_NE(sample, nullptr);
    PRESSecurityChannelWriteParams params{};
    params.destination = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0};
    REDASequenceNumber sn{-1, 0};
    ASSERT_EQ(PRESSecurityChannel_write(channel_, &sn, 1, &params, sample, nullptr), 1);
    EXPECT_EQ(params.destination.objectId, 0x000201C4u);
    const auto w = forwarder_.writes().at(0);
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00, 0x02, 0x01, 0xC4};
    EXPECT_TRUE(std::equal(key, key + 16, w.handle.keyHash));
    EXPECT_EQ(w.handle.length, 16);
    EXPECT_EQ(w.handle.kind, 1);
    EXPECT_EQ(w.classId, 1);
    EXPECT_EQ(sn.high, 0);
    EXPECT_EQ(sn.low, 1u);
    forwarder_.refuseWrites(true);
    EXPECT_EQ(PRESSecurityChannel_write(channel_, nullptr, 1, &params, sample, nullptr), 0);
    EXPECT_EQ(PRESSecurityChannel_returnSample(channel_, sample, 1, nullptr), 1);
    EXPECT_EQ(forwarder_.totalOut(), 0);
}

// Loans and tracking: an untracked sample handed to returnTrackedSample
// still goes back and leaves the list; delete gives back what is tracked
// and the samples the participant holds.
TEST_F(SecurityChannel, TrackedSamplesAndWhatDeleteGivesBack) {
    ASSERT_NE(makeEnabled(), nullptr);
    EXPECT_EQ(PRESSecurityChannel_getDataHolderPool(channel_),
              reinterpret_cast<REDAFastBufferPool *>(&poolWord_));
    void *tracked = PRESSecurityChannel_getTrackedSample(channel_, 3, nullptr, nullptr);
    void *other = PRESSecurityChannel_getTrackedSample(channel_, 4, nullptr, nullptr);
    void *plain = PRESSecurityChannel_getSample(channel_, 5, nullptr, nullptr);
    ASSERT_TRUE(tracked != nullptr && other != nullptr && plain != nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&channel_->trackedSamples), 2);
    EXPECT_EQ(PRESSecurityChannel_returnTrackedSample(channel_, plain, 5, nullptr), 1);
    EXPECT_EQ(REDAInlineList_getSize(&channel_->trackedSamples), 2);
    EXPECT_EQ(forwarder_.out(5), 0);
    EXPECT_EQ(PRESSecurityChannel_returnTrackedSample(channel_, tracked, 3, nullptr), 1);
    EXPECT_EQ(REDAInlineList_getSize(&channel_->trackedSamples), 1);
    EXPECT_EQ(forwarder_.out(3), 0);
    // The participant's key-revision and credential samples.
    void *&latest = participant_->securityPlugins.pluginWords[13];
    void *&lateJoiner = participant_->securityPlugins.pluginWords[14];
    void *&credential = participant_->securityPlugins.pluginWords[15];
    latest = PRESSecurityChannel_getSample(channel_, 7, nullptr, nullptr);
    lateJoiner = PRESSecurityChannel_getSample(channel_, 8, nullptr, nullptr);
    credential = PRESSecurityChannel_getSample(channel_, 9, nullptr, nullptr);
    EXPECT_EQ(participant_->securityChannel, channel_);
    EXPECT_EQ(forwarder_.totalOut(), 4);
    PRESSecurityChannel_delete(channel_, nullptr);
    channel_ = nullptr;
    EXPECT_EQ(forwarder_.totalOut(), 0);
    EXPECT_EQ(latest, nullptr);
    EXPECT_EQ(lateJoiner, nullptr);
    EXPECT_EQ(credential, nullptr);
    EXPECT_EQ(participant_->securityChannel, nullptr);
}

// A refused loan is null and logged; a tracked one leaves the list as it was.
TEST_F(SecurityChannel, RefusedLoans) {
    ASSERT_NE(makeEnabled(), nullptr);
    forwarder_.refuseSamples(true);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESSecurityChannel_getSample(channel_, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(log.count("DP generic message sample.\n"), 1) << log.all("\n");
    EXPECT_EQ(PRESSecurityChannel_getTrackedSample(channel_, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(log.count("DP generic message sample.\n"), 2) << log.all("\n");
    EXPECT_EQ(log.count("| Sample.\n"), 1) << log.all("\n");
    EXPECT_EQ(REDAInlineList_getSize(&channel_->trackedSamples), 0);
    EXPECT_EQ(PRESSecurityChannel_getSample(nullptr, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(PRESSecurityChannel_returnSample(nullptr, &log, 1, nullptr), 0);
}

// Enable names the writer it cannot find; nothing is bound or registered.
TEST_F(SecurityChannel, EnableNeedsBothMessageWriters) {
    const struct {
        bool stateless, secure;
        const char *message;
    } cases[] = {
        {false, true, "Stateless DW (GUID: 0x0A0B0C0D,0x00000011,0x00000022:0x000201C3).\n"},
        {true, false, "Secure volatile DW (GUID: 0x0A0B0C0D,0x00000011,0x00000022:0xFF0202C3).\n"},
    };
    for (const auto &c : cases) {
        haveStateless_ = c.stateless;
        haveVolatile_ = c.secure;
        ASSERT_NE(make(), nullptr);
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESSecurityChannel_enable(channel_, nullptr), 0);
        EXPECT_EQ(log.count(c.message), 1) << log.all("\n");
        EXPECT_EQ(channel_->statelessWriter, nullptr);
        EXPECT_EQ(channel_->volatileWriter, nullptr);
        EXPECT_EQ(participant_->securityChannel, nullptr);
        PRESSecurityChannel_delete(channel_, nullptr);
        channel_ = nullptr;
    }
}

// Creation needs a valid forwarder; a failure at any allocation leaves
// nothing behind.
TEST_F(SecurityChannel, CreationFailsCleanly) {
    {
        service_.operations[PRES_SERVICE_SLOT_GET_BUILTIN_CHANNEL_FORWARDER] = nullptr;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(make(), nullptr);
        EXPECT_EQ(log.count("Builtin channel forwarder.\n"), 1) << log.all("\n");
        forwarder_.install(&service_);
    }
    {
        const auto saved = forwarder_.forwarder()->ReturnSampleLoan;
        forwarder_.forwarder()->ReturnSampleLoan = nullptr;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(make(), nullptr);
        EXPECT_EQ(log.count("Builtin channel forwarder is invalid.\n"), 1) << log.all("\n");
        EXPECT_EQ(log.count("\"ReturnSampleLoan\" function is NULL.\n"), 1) << log.all("\n");
        forwarder_.forwarder()->ReturnSampleLoan = saved;
    }
    int failures = 0;
    for (int64_t step = 1;; ++step) {
        const int64_t before = pavo::test::liveBlocks();
        LogCapture log;
        MOXOsapiHeap_setFailureCountdownI(step);
        PRESSecurityChannel *channel = make();
        const bool injected = MOXOsapiHeap_getFailureCountdownI() == 0;
        MOXOsapiHeap_setFailureCountdownI(0);
        PRESSecurityChannel_delete(channel, nullptr);
        channel_ = nullptr;
        EXPECT_EQ(pavo::test::liveBlocks(), before) << "step " << step;
        if (!injected) {
            break;
        }
        failures += channel == nullptr ? 1 : 0;
    }
    EXPECT_GE(failures, 2);
}

// Two threads numbering class 1 get distinct numbers that leave no gap.
TEST_F(SecurityChannel, ConcurrentMetadataGetsDistinctDenseNumbers) {
    ASSERT_NE(makeEnabled(), nullptr);
    constexpr int kEach = 10000;
    auto run = [this] {
        int sample = 0;
        for (int i = 0; i < kEach; ++i) {
            (void)PRESSecurityChannel_generateSampleMetaData(channel_, 1, &sample, nullptr,
                                                             nullptr);
        }
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
    std::set<uint64_t> numbers;
    for (const auto &m : forwarder_.metadata()) {
        numbers.insert(
            (static_cast<uint64_t>(static_cast<uint32_t>(m.identity.sequenceNumber.high)) << 32) |
            m.identity.sequenceNumber.low);
    }
    ASSERT_EQ(numbers.size(), 2u * kEach);
    EXPECT_EQ(*numbers.begin(), 1u);
    EXPECT_EQ(*numbers.rbegin(), 2u * kEach);
}

// Three threads taking and giving back tracked samples leave the list
// empty and every sample back.
TEST_F(SecurityChannel, ConcurrentTrackingLeavesTheListEmpty) {
    ASSERT_NE(makeEnabled(), nullptr);
    auto run = [this](int32_t classId) {
        for (int i = 0; i < 2000; ++i) {
            void *first = PRESSecurityChannel_getTrackedSample(channel_, classId, nullptr, nullptr);
            void *second =
                PRESSecurityChannel_getTrackedSample(channel_, classId, nullptr, nullptr);
            EXPECT_EQ(PRESSecurityChannel_returnTrackedSample(channel_, first, classId, nullptr),
                      1);
            EXPECT_EQ(PRESSecurityChannel_returnTrackedSample(channel_, second, classId, nullptr),
                      1);
        }
    };
    std::thread a(run, 3), b(run, 4), c(run, 5);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(REDAInlineList_getSize(&channel_->trackedSamples), 0);
    EXPECT_EQ(forwarder_.totalOut(), 0);
    // Every node is back in the pool.
    EXPECT_EQ(channel_->trackedSampleNodePool->freeCount,
              REDAFastBufferPool_getBufferCount(channel_->trackedSampleNodePool));
}

} // namespace
