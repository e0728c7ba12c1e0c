// The liveliness channel: the automatic messages and their events (epochs,
// rate changes, the infinite period, skipping after a manual message), the
// remote participants' endpoints, receiving and the channel's life cycle.
#include <gtest/gtest.h>

#include <string>

#include "livelinessHarness.h"
#include "pres/pres_log.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_remoteParticipant.h"
#include "support/logCapture.h"

namespace {

using livelinesstest::ChannelFixture;
using livelinesstest::Posted;
using livelinesstest::same;
using livelinesstest::Taken;
using pavo::test::LogCapture;

// The kind is the fourth word of a message's key, after the three prefix words, so these values
// serve both to count recorded writes and to build received samples.
constexpr uint32_t kAutomatic = PRES_INTER_PARTICIPANT_KIND_AUTOMATIC;
constexpr uint32_t kManual = PRES_INTER_PARTICIPANT_KIND_MANUAL;

class Channel : public ChannelFixture {
  protected:
    // A negative number of seconds stands for the infinite period, while 0 is passed on as a real
    // zero period. The secure flag picks which of the two kinds of automatic message gets the new
    // rate.
    void rate(int64_t seconds, int32_t secure = 0) {
        const MOXNtpTime period =
            seconds < 0 ? MOXNtpTime MOX_NTP_TIME_INFINITE : MOXNtpTime{seconds, 0};
        PRESInterParticipant_changeAutomaticLivelinessRate(channel_, &period, secure, worker_);
    }
    // A remote participant of the vendor and version, asserted in the
    // channel; the reliability of the remote reader it got.
    int32_t assertRemote(const uint32_t *prefix, uint16_t vendor, uint8_t major, uint8_t minor,
                         uint32_t qosMask = 0) {
        PRESParticipantParameter remote{};
        remote.vendorId = vendor;
        remote.productVersion = {major, minor, 0, 0};
        remote.builtinEndpointQosMask = qosMask;
        // Stays -1 if the channel never asserts a remote reader, a value that none of the expected
        // kinds should match.
        int32_t reliability = -1;
        // The handler captures locals of this function by reference, so it has to be taken off the
        // service again before the function returns.
        service_.setHandler(
            PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
            [&](const pavo::test::ServiceCall &c) -> intptr_t {
                // The second argument is the endpoint's GUID. Its object id decides how the third
                // may be cast: reader data for the reader's id, writer data for the writer's.
                const auto *guid = reinterpret_cast<const MIGRtpsGuid *>(c.args[1]);
                // The service's remote endpoint data, with no
                // deadline or lease to refuse a match.
                if (guid->objectId == PRES_INTER_PARTICIPANT_READER_OID) {
                    const auto &r = *reinterpret_cast<const PRESPsRemoteReaderData *>(c.args[2]);
                    reliability = r.parameter.reliabilityQosPolicy.kind;
                    EXPECT_TRUE(MOXNtpTime_isInfinite(r.parameter.deadlineQosPolicy));
                    EXPECT_TRUE(
                        MOXNtpTime_isInfinite(r.parameter.livelinessQosPolicy.leaseDuration));
                } else if (guid->objectId == PRES_INTER_PARTICIPANT_WRITER_OID) {
                    const auto &w = *reinterpret_cast<const PRESPsRemoteWriterData *>(c.args[2]);
                    EXPECT_EQ(w.sessionCount, 1);
                    EXPECT_TRUE(MOXNtpTime_isInfinite(w.parameter.deadlineQosPolicy));
                    EXPECT_TRUE(
                        MOXNtpTime_isInfinite(w.parameter.livelinessQosPolicy.leaseDuration));
                }
                return 1;
            });
        int failReason = 0;
        EXPECT_EQ(PRESInterParticipant_assertRemoteParticipant(channel_, &failReason, prefix,
                                                               &remote, worker_),
                  1);
        // An empty handler replaces the one above, whose references to reliability would otherwise
        // dangle at the next assertion.
        service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT, {});
        return reliability;
    }
};

// A rate change does not cancel the event already posted. It raises the epoch and posts a new
// event, and the old one finds at its firing that its epoch has passed.
TEST_F(Channel, AFasterRateEndsTheSlowerEventWithoutWriting) {
    open();
    rate(10);
    clock_.advanceSeconds(1);
    rate(2);
    const auto posted = doubles_.posted();
    ASSERT_EQ(posted.size(), 2u);
    // The clock starts at 1000, so 10 s gives 1010. The second change comes at 1001 and gives
    // 1003, counted from the change and not from the start.
    EXPECT_TRUE(same(posted[0].time, MOXNtpTime{1010, 0}));
    EXPECT_TRUE(same(posted[1].time, MOXNtpTime{1003, 0}));
    EXPECT_EQ(posted[1].storage.epoch - posted[0].storage.epoch, 1);

    // The 2 s event writes every 2 s.
    Posted fast = posted[1];
    // Fires at 1003, 1005, 1007 and 1009. Each result names the next time, which is fed back as
    // the event generator would do, so no further event is posted.
    for (int round = 0; round < 4; ++round) {
        clock_.set(fast.time);
        MOXNtpTime next{};
        ASSERT_EQ(fire(fast, &next), 1);
        EXPECT_TRUE(same(next, MOXNtpTime{fast.time.sec + 2, 0}));
        fast.time = next;
    }
    EXPECT_EQ(doubles_.writtenOfKind(kAutomatic), 4);
    // The 10 s one is stale: it ends at its firing and writes nothing.
    clock_.set({1010, 0});
    MOXNtpTime next{};
    // A result of 0 tells the generator not to schedule the event again, so next is not looked at.
    EXPECT_EQ(fire(posted[0], &next), 0);
    EXPECT_EQ(doubles_.writtenOfKind(kAutomatic), 4);
    const auto written = doubles_.written();
    // The automatic message carries the local participant's own prefix in its key.
    EXPECT_EQ(written.back().key.hostId, guid_.hostId);
    EXPECT_EQ(written.back().key.instanceId, guid_.instanceId);
}

TEST_F(Channel, AnInfinitePeriodStopsTheMessagesAndZeroIsRaised) {
    open();
    rate(5);
    rate(-1);
    // The infinite period posts no event of its own, so the 5 s event is still the only one. It is
    // outdated all the same and ends at 1005 without a write.
    ASSERT_EQ(doubles_.posted().size(), 1u);
    clock_.advanceSeconds(5);
    MOXNtpTime next{};
    EXPECT_EQ(fire(doubles_.posted()[0], &next), 0);
    EXPECT_EQ(doubles_.writtenOfKind(kAutomatic), 0);
    // A period of zero would fire without end; it becomes 1 ms.
    rate(0);
    ASSERT_EQ(doubles_.posted().size(), 2u);
    const MOXNtpTime due = doubles_.posted()[1].time;
    // Only the range is checked: the event is due later than now but within the same second, which
    // a delay of 1 ms from 1005.0 satisfies.
    EXPECT_EQ(due.sec, clock_.now().sec);
    EXPECT_GT(due.frac, clock_.now().frac);
}

// If both kinds shared one epoch, the second rate call would make the first event stale and its
// firing would return 0.
TEST_F(Channel, SecureAndNonSecureKindsHaveTheirOwnEpochs) {
    open();
    rate(3, 0);
    rate(4, 1);
    const auto posted = doubles_.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].storage.secure, 1);
    clock_.advanceSeconds(3);
    MOXNtpTime next{};
    EXPECT_EQ(fire(posted[0], &next), 1);
    // This event was posted for 1004 but is fired at 1003. The result 1 shows that it is still
    // current; what it wrote is not checked here.
    EXPECT_EQ(fire(posted[1], &next), 1);
}

TEST_F(Channel, AManualMessageSavesTheNextAutomaticOneUntilAForeignPeerArrives) {
    // Has to be set before open(), which passes the property to the channel's creation.
    channelProperty_.skipAutomaticAfterManual = 1;
    open();
    rate(5);
    Posted event = doubles_.posted()[0]; // at 1005
    clock_.set({1004, 0});
    PRESInterParticipant_changeManualLivelinessAsserted(channel_, worker_);
    EXPECT_EQ(doubles_.writtenOfKind(kManual), 1);

    // At 1005 the manual message of 1004 stands for it; the next is at 1009.
    clock_.set(event.time);
    MOXNtpTime next{};
    ASSERT_EQ(fire(event, &next), 1);
    EXPECT_EQ(doubles_.writtenOfKind(kAutomatic), 0);
    // The next time is counted from the manual message, 1004 + 5 = 1009, and not from this firing,
    // which would give 1010. The gap between two messages therefore stays within one period.
    EXPECT_TRUE(same(next, MOXNtpTime{1009, 0}));
    // Exactly one period after the manual message the automatic one goes
    // out (rescheduling at the same time would spin).
    event.time = next;
    clock_.set(next);
    // Here 1004 + 5 equals now, so the manual message no longer covers this firing. The write goes
    // out and the next time is 1009 + 5 = 1014.
    ASSERT_EQ(fire(event, &next), 1);
    EXPECT_EQ(doubles_.writtenOfKind(kAutomatic), 1);
    EXPECT_TRUE(same(next, MOXNtpTime{1014, 0}));

    // Own-vendor peers keep the saving; a peer of 0x0102 ends it for good.
    const uint32_t own[3] = {7, 7, 1};
    const uint32_t alias[3] = {7, 7, 2};
    const uint32_t foreign[3] = {7, 7, 3};
    assertRemote(own, 0x0101, 6, 0);
    assertRemote(alias, 0x010A, 6, 0);
    clock_.set({1013, 0});
    // A manual message at 1013 covers the firing at 1014, so the count of automatic messages stays
    // at 1 although two peers are now known.
    PRESInterParticipant_changeManualLivelinessAsserted(channel_, worker_);
    event.time = next;
    clock_.set(next);
    ASSERT_EQ(fire(event, &next), 1);
    EXPECT_EQ(doubles_.writtenOfKind(kAutomatic), 1);
    assertRemote(foreign, 0x0102, 2, 0);
    // The same pattern again, a manual message one second before the firing. Only the new peer
    // differs, and this time the automatic message is written as well.
    clock_.set({next.sec - 1, 0});
    PRESInterParticipant_changeManualLivelinessAsserted(channel_, worker_);
    event.time = next;
    clock_.set(next);
    ASSERT_EQ(fire(event, &next), 1);
    EXPECT_EQ(doubles_.writtenOfKind(kAutomatic), 2);
}

// A participant's refresh (an assertion the event thread found) writes the
// manual message: the service's writer enters an area that ranks below the
// participant's, so the write happens with the participant's area left.
TEST_F(Channel, ARefreshWritesTheManualMessageOutsideTheParticipantsArea) {
    open();
    // With this area set, the write double records nothing when the worker cannot enter it. The
    // counts below thus show that the area order was kept, and not only that a write was tried.
    doubles_.writeArea = env_.area(10, "service");
    ASSERT_EQ(PRESParticipant_assertLiveliness(participant_), 1);
    MOXNtpTime refreshed{};
    ASSERT_EQ(PRESParticipant_checkLiveliness(participant_, &refreshed, worker_), 1);
    EXPECT_EQ(doubles_.writtenOfKind(kManual), 1);
    ASSERT_EQ(PRESParticipant_refresh(participant_, worker_), 1);
    // The count is cumulative: one message from the steps before and one from the refresh.
    EXPECT_EQ(doubles_.writtenOfKind(kManual), 2);
}

TEST_F(Channel, TheRemoteReadersReliabilityFollowsVendorVersionAndAnnouncement) {
    // The first three rows announce nothing, so vendor and version decide. In the last two the top
    // bit is set and the lowest bit decides instead: clear gives reliable even for 0x0101 at 5.3,
    // set gives best effort even for 0x0102.
    const struct {
        uint16_t vendor;
        uint8_t major;
        uint8_t minor;
        uint32_t qos;
        int32_t expected;
    } rows[] = {
        {0x0101, 5, 3, 0, PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT},
        {0x0101, 5, 1, 0, PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE},
        {0x0102, 5, 3, 0, PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE},
        {0x0101, 5, 3, 0x80000000u, PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE},
        {0x0102, 2, 0, 0x80000001u, PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT},
    };
    // The fixture's default is 1. The change must come before open(), as the channel is made from
    // this property.
    channelProperty_.reliable = 0;
    open();
    uint32_t prefix[3] = {9, 9, 0};
    for (const auto &row : rows) {
        // Each row gets a prefix of its own, from 9.9.1 to 9.9.5, so that no row meets a
        // participant left by an earlier one.
        ++prefix[2];
        EXPECT_EQ(assertRemote(prefix, row.vendor, row.major, row.minor, row.qos), row.expected)
            << std::hex << row.vendor << " " << int(row.major) << "." << int(row.minor);
    }
}

TEST_F(Channel, RemovingARemoteParticipantTwiceSucceeds) {
    open();
    const uint32_t prefix[3] = {9, 9, 9};
    int removed = 0;
    service_.setHandler(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT,
                        [&](const pavo::test::ServiceCall &c) -> intptr_t {
                            // One removal asks the service to remove four endpoints. Calls 0 to 3
                            // succeed and calls 4 to 7, the second removal, fail with "not found",
                            // which the channel must treat as success.
                            if (removed++ >= 4) {
                                *reinterpret_cast<int *>(c.args[0]) = PRES_RETURN_NOT_FOUND;
                                return 0;
                            }
                            return 1;
                        });
    EXPECT_EQ(PRESInterParticipant_removeRemoteParticipant(channel_, prefix, worker_), 1);
    EXPECT_EQ(PRESInterParticipant_removeRemoteParticipant(channel_, prefix, worker_), 1);
    // Four calls for each removal: a "not found" on the first endpoint does not keep the other
    // three from being tried.
    EXPECT_EQ(removed, 8);
    service_.setHandler(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT, {});
}

TEST_F(Channel, ReceivingCreditsOnlyAParticipantsOwnMessages) {
    open();
    // Only the three prefix words matter for the key and the lookup; the writer's GUID below
    // repeats them with the writer's object id.
    const MIGRtpsGuid peer{0x0A0B0C0D, 2, 3, 0x1C1};
    // Kind 3 and an unknown participant change nothing; the unknown one is
    // logged. A prefix that is not its writer's is dropped and counted.
    auto taken = [&](uint32_t kind, const MIGRtpsGuid &prefix, const MIGRtpsGuid &writer,
                     int32_t state = 1) {
        Taken t{};
        PRESInterParticipantDataTypePlugin_initialize_ex(&t.sample);
        t.sample.key = {prefix.hostId, prefix.appId, prefix.instanceId, kind};
        t.writer = writer;
        t.instanceState = state;
        return t;
    };
    const MIGRtpsGuid peerWriter{peer.hostId, peer.appId, peer.instanceId,
                                 PRES_INTER_PARTICIPANT_WRITER_OID};
    // Differs from the peer in the instance word alone, 4 instead of 3, so a single differing word
    // must be enough to refuse the message.
    const MIGRtpsGuid other{0x0A0B0C0D, 2, 4, PRES_INTER_PARTICIPANT_WRITER_OID};
    // Must exist before the first delivery, since the checks below count the messages logged from
    // here on.
    LogCapture log(PRESLog_setBitmaps);
    doubles_.queue(taken(3, peer, peerWriter));
    doubles_.queue(taken(kAutomatic, peer, peerWriter, 2));
    doubles_.queue(taken(kManual, peer, other));
    doubles_.queue(taken(kAutomatic, peer, peerWriter));
    pavo::pres::liveliness::onDataAvailable(&channel_->reader->listener, channel_->reader->endpoint,
                                            worker_);
    // The four samples are taken as one batch and handed back by a single call, including those
    // that were ignored or dropped.
    EXPECT_EQ(doubles_.finished, 1);
    EXPECT_EQ(channel_->forgedPrefixCount, 1);
    EXPECT_EQ(log.count("Updating liveliness failed"), 1) << log.all("\n");
    EXPECT_EQ(log.count("dropped: not its own prefix"), 1) << log.all("\n");
    // The earlier samples left the queue when the batch was finished, so this delivery holds only
    // the sample with state 7.
    doubles_.queue(taken(kAutomatic, peer, peerWriter, 7));
    pavo::pres::liveliness::onDataAvailable(&channel_->reader->listener, channel_->reader->endpoint,
                                            worker_);
    EXPECT_EQ(log.count("instance state. Unexpected value: 7"), 1) << log.all("\n");

    // A known participant: its automatic time, then both of a manual
    // message, become now; a forged one leaves them.
    addRemote(peer, {{1, 0}, {2, 0}, {3, 0}, {4, 0}});
    clock_.set({1500, 0});
    doubles_.queue(taken(kAutomatic, peer, peerWriter));
    pavo::pres::liveliness::onDataAvailable(&channel_->reader->listener, channel_->reader->endpoint,
                                            worker_);
    MOXNtpTime manual{};
    MOXNtpTime automatic{};
    ASSERT_EQ(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                  participant_, &manual, &automatic, &peer, 0, worker_),
              1);
    EXPECT_TRUE(same(automatic, MOXNtpTime{1500, 0}));
    // An automatic message leaves the manual time at its start value of 1.
    EXPECT_TRUE(same(manual, MOXNtpTime{1, 0}));
    clock_.set({1600, 0});
    // The sample written by the other participant comes first and raises the forged count from 1
    // to 2. The genuine one after it is still handled, so a dropped sample does not end the batch.
    doubles_.queue(taken(kManual, peer, other));
    doubles_.queue(taken(kManual, peer, peerWriter));
    pavo::pres::liveliness::onDataAvailable(&channel_->reader->listener, channel_->reader->endpoint,
                                            worker_);
    ASSERT_EQ(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                  participant_, &manual, &automatic, &peer, 0, worker_),
              1);
    EXPECT_TRUE(same(manual, MOXNtpTime{1600, 0}));
    EXPECT_TRUE(same(automatic, MOXNtpTime{1600, 0}));
    EXPECT_EQ(channel_->forgedPrefixCount, 2);
}

TEST_F(Channel, WithoutAuthenticationThereIsNoSecureSide) {
    open();
    EXPECT_EQ(channel_->secureTopic, nullptr);
    EXPECT_EQ(channel_->writer->secureEndpoint, nullptr);
    // The two masks 0x400 and 0x800 together make the 0xC00 expected below. The test mask
    // 0x00300C00 also covers two higher bits, which must be clear here.
    EXPECT_EQ(PRESInterParticipantWriter_getEndpointMask(channel_->writer), 0x400u);
    EXPECT_EQ(PRESInterParticipantReader_getEndpointMask(channel_->reader), 0x800u);
    EXPECT_EQ(participant_->property.parameter.builtinEndpointMask & 0x00300C00u, 0x00000C00u);
    EXPECT_EQ(participant_->livelinessChannel, channel_);
    // A secure write asks for nothing that exists.
    EXPECT_EQ(PRESInterParticipant_write(channel_, 0, 1, kManual, nullptr, worker_), 1);
    EXPECT_TRUE(doubles_.written().empty());
    EXPECT_EQ(PRESInterParticipant_write(channel_, 1, 1, kManual, nullptr, worker_), 1);
    EXPECT_EQ(doubles_.written().size(), 1u);
}

TEST_F(Channel, ShutdownUnregistersAndEndsPendingEvents) {
    open();
    rate(5);
    // Copied before the shutdown, as an event generator may still hold an event posted earlier.
    const Posted event = doubles_.posted()[0];
    ASSERT_EQ(PRESInterParticipant_shutdown(channel_, worker_), 1);
    EXPECT_EQ(participant_->livelinessChannel, nullptr);
    clock_.set(event.time);
    MOXNtpTime next{};
    // The listener is part of the channel, so a late event may only fire between shutdown and
    // delete. It returns 0 and is not scheduled again.
    EXPECT_EQ(fire(event, &next), 0);
    PRESInterParticipant_delete(channel_);
    // Tells TearDown that the channel is gone, so that it is not shut down and deleted twice.
    channel_ = nullptr;
}

} // namespace
