// Pending matches (with authentication), the permission check of the
// assertion, and the service's events: link delay before the security
// channel is ready, keyed and unset postings, and the sent sequence number.
#include <gtest/gtest.h>

#include "securedEndpointFixture.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

namespace pstest {
namespace {

// Exercises the store of crypto tokens that wait for a match, and the event callbacks of the same
// service. The Pending tests put tokens in with assertPending, keyed by remote GUID and local
// object id, and check by table count, result and log how a record leaves: by key, by remote or
// local endpoint, or through a refused permission check. The Events tests either call a listener
// directly with hand-built storage or post an event and let fire() run it. Both steer the outcome
// through service_ and the canned answers in calls_, which have to be set before the call under
// test.
class Pending : public SecuredEndpoints {};

TEST_F(Pending, SecondTokensReplaceTheFirstAndGoBackToTheChannel) {
    // Local reader 0x107 and remote writer: the reader-side table, class 4.
    EXPECT_EQ(assertPending(0x00000102, 0x00000107), 1);
    EXPECT_EQ(assertPending(0x00000102, 0x00000107), 1);
    EXPECT_EQ(pendingRecords(false), 1);
    // One hand-back for two assertions: the second returned the first one's tokens, and its own
    // are still held.
    EXPECT_EQ(out(4), 1);
    // A local writer: the writer-side table, class 5.
    EXPECT_EQ(assertPending(0x00000104, 0x00000102), 1);
    EXPECT_EQ(pendingRecords(true), 1);
    EXPECT_EQ(out(5), 1);
}

TEST_F(Pending, ApplyingWithoutRemoteHandleDropsTheTokens) {
    ASSERT_EQ(assertPending(0x00000102, 0x00000107), 1);
    const PRESPsServiceMatchingKey key{remoteGuid(0x00000102), 0x00000107};
    const PRESPsServiceMatchCryptoHandles none{};
    int reason = 0;
    pavo::test::LogCapture log;
    // The call fails but still uses up the record, so the repeat below gets NOT_FOUND and the
    // success case has to assert the pair again.
    EXPECT_EQ(PRESPsService_removePendingMatch(service_, &key, &none, &reason, worker_), 0);
    EXPECT_EQ(log.count("are not compatible with local DR"), 1);
    EXPECT_EQ(pendingRecords(false), 0);
    EXPECT_EQ(PRESPsService_removePendingMatch(service_, &key, &none, &reason, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);

    int remote = 0;
    // The remote handle decides: with it set, a null first handle is accepted.
    const PRESPsServiceMatchCryptoHandles handles{nullptr, &remote};
    ASSERT_EQ(assertPending(0x00000102, 0x00000107), 1);
    EXPECT_EQ(PRESPsService_removePendingMatch(service_, &key, &handles, &reason, worker_), 1);
    EXPECT_EQ(pendingRecords(false), 0);
}

TEST_F(Pending, RemoteEndpointRemovalTakesExactlyItsRecords) {
    for (uint32_t local : {0x00000107u, 0x00000207u, 0x00000307u}) {
        ASSERT_EQ(assertPending(0x00000102, local), 1);
    }
    // Shares local reader 0x107 with the first pair but has another remote, so of four records
    // this one must survive the removal of remote 0x102.
    ASSERT_EQ(assertPending(0x00000202, 0x00000107), 1);
    int reason = 0;
    const MIGRtpsGuid guid = remoteGuid(0x00000102);
    EXPECT_EQ(PRESPsService_removeRemoteEndpointPendingMatches(service_, &guid, &reason, worker_),
              1);
    // The reason reads ERROR although the call returned 1, so success is told by the return value.
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_EQ(pendingRecords(false), 1);
    const MIGRtpsGuid none = remoteGuid(0x00000302);
    // A remote without records is a success too, unlike the removal by key, which reports
    // NOT_FOUND.
    EXPECT_EQ(PRESPsService_removeRemoteEndpointPendingMatches(service_, &none, &reason, worker_),
              1);
    // The local endpoint's form.
    EXPECT_EQ(PRESPsService_removeLocalEndpointPendingMatches(service_, 0x00000107, worker_), 1);
    EXPECT_EQ(pendingRecords(false), 0);
}

TEST_F(Pending, TheTablesAreCapped) {
    // With -1 as the configured maximum, the built-in cap still applies.
    service_->resources.readerMatchAllocation.maximumCount = -1;
    service_->resources.writerMatchAllocation.maximumCount = -1;
    uint32_t local = 0x00000107;
    // Steps of 0x100 keep the low byte 07, so the ids 0x107, 0x207 and so on are distinct readers.
    // After 4096 rounds local is 0x100107, a pair not yet held.
    for (int i = 0; i < PRES_PS_SERVICE_PENDING_MATCH_UNLIMITED_CAP; ++i, local += 0x100) {
        ASSERT_EQ(assertPending(0x00000102, local), 1) << i;
    }
    // Counted once the table is full, so an equal count later shows that the refused assertion
    // kept no memory.
    const int64_t before = pavo::test::liveBlocks();
    pavo::test::LogCapture log;
    EXPECT_EQ(assertPending(0x00000102, local), 0);
    EXPECT_EQ(log.count("exceed maximum count 4096"), 1);
    EXPECT_EQ(pavo::test::liveBlocks(), before);
    // A pair already held is still replaced.
    EXPECT_EQ(assertPending(0x00000102, 0x00000107), 1);
}

TEST_F(Pending, RefusedPermissionIgnoresTheEndpoint) {
    calls_.checkResult = 0;
    ASSERT_EQ(assertPending(0x00000102, 0x00000107), 1);
    auto data = writerData();
    int reason = 0;
    pavo::test::LogCapture log;
    EXPECT_EQ(assertEndpoint(remoteGuid(0x00000102), data.get(), &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IGNORED);
    EXPECT_EQ(log.count("FAILED TO VALIDATE"), 1);
    // Refusal also consumes the waiting tokens.
    EXPECT_EQ(pendingRecords(false), 0);
    const MIGRtpsGuid guid = remoteGuid(0x00000102);
    EXPECT_TRUE(PRESParticipant_isEndpointIgnored(participant_, &guid, worker_));
    EXPECT_EQ(records(true), 0);
}

using Events = RemoteEndpoints;

TEST_F(Events, LinkWaitsForTheSecurityChannelExceptTheSecureBuiltins) {
    service_->enabled = 1;
    calls_.channelReady = 0;
    const auto link = [&](uint32_t objectId, const MOXNtpTime &now, MOXNtpTime *next) {
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        // The listener finds the object id right behind the weak reference, which stays zeroed and
        // so names no record.
        std::memcpy(storage + sizeof(REDAWeakReference), &objectId, sizeof(objectId));
        MOXNtpTime snooze{7, 7};
        *next = MOX_NTP_TIME_ZERO;
        return PRESPsService_onLinkToLocalEndpointEvent(
            reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[9]), next, &snooze,
            &now, &now, &now, storage, worker_);
    };
    MOXNtpTime next{};
    // A result of 1 asks to run again at next, here now plus a fraction of 43000000 / 2^32, about
    // 10 ms.
    EXPECT_EQ(link(0x00000102, MOXNtpTime{10, 0}, &next), 1);
    EXPECT_EQ(next.sec, 10);
    EXPECT_EQ(next.frac, 43000000u);
    // The fraction carries into the seconds; an infinite time stays so.
    EXPECT_EQ(link(0x00000102, MOXNtpTime{10, 0xFFFFFFF0u}, &next), 1);
    EXPECT_EQ(next.sec, 11);
    // 0xFFFFFFF0 is 0x10 short of a full second, so the sum wraps to 43000000 - 0x10 and second 10
    // becomes 11.
    EXPECT_EQ(next.frac, 43000000u - 0x10u);
    EXPECT_EQ(link(0x00000102, MOXNtpTime MOX_NTP_TIME_INFINITE, &next), 1);
    EXPECT_TRUE(MOXNtpTime_isInfinite(next));
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    for (uint32_t builtin : {0xFF0202C3u, 0xFF0202C4u, 0x000100C2u}) {
        EXPECT_EQ(link(builtin, MOXNtpTime{10, 0}, &next), 0) << std::hex << builtin;
    }
    // The links ran (0xC3 and 0xC2 of the remote writers, 0xC4 of the
    // remote readers): their record reference names nothing.
    EXPECT_EQ(log.count("!goto WR pres psRemoteWriter"), 2) << log.all("\n");
    EXPECT_EQ(log.count("!goto WR pres psRemoteReader"), 1) << log.all("\n");
    calls_.channelReady = 1;
    EXPECT_EQ(link(0x00000102, MOXNtpTime{10, 0}, &next), 0);
    // The capture is still the one from above: two builtin writers plus this ordinary one.
    EXPECT_EQ(log.count("!goto WR pres psRemoteWriter"), 3);
}

TEST_F(Events, SendAckPostedTwiceLeavesOnePendingEvent) {
    // A reference to no record: the event finds no reader.
    const REDAWeakReference reader{nullptr, 3, 4};
    EXPECT_EQ(PRESPsService_postReaderImmediateAppAckSendEvent(service_, &reader), 1);
    // The second post reports success as well, though it adds no event.
    EXPECT_EQ(PRESPsService_postReaderImmediateAppAckSendEvent(service_, &reader), 1);
    // The one event that fires (the handler acts only for an enabled
    // service) looks for the reader once: it is not there.
    const int32_t enabled = service_->enabled;
    service_->enabled = 1;
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    fire();
    service_->enabled = enabled;
    EXPECT_EQ(log.count("!goto WR pres psReader"), 1) << log.all();
}

TEST_F(Events, UnsetMatchReferencePostsNothing) {
    const MIGRtpsGuid guid = remoteGuid(0x000001C1);
    const MOXNtpTime delay{1, 0};
    // Two ways to be unset: no manager, or a last field of 0xFFFFFFFF. The manager 0x1000 points
    // at nothing real, so the check must not follow it.
    for (const REDAWeakReference &unset :
         {REDAWeakReference{nullptr, 1, 1},
          REDAWeakReference{reinterpret_cast<REDAWeakReferenceManager *>(0x1000), 1,
                            0xFFFFFFFFu}}) {
        EXPECT_EQ(PRESService_postRemovePendingForRemovalRemoteEndpointsEvent(
                      service_, &guid, &unset, &delay, "REMOVE", worker_),
                  1);
    }
    MOXNtpTime next{};
    // No next time means the queue is empty, which the successful return above does not tell.
    EXPECT_EQ(MOXEventPassiveGenerator_getNextTime(generator(), &next), 0);
}

TEST_F(Events, SentSnOfAMissingMatchIsNotFound) {
    const MIGRtpsGuid guid = remoteGuid(0x00000107);
    const REDASequenceNumber sn{0, 5};
    REDAWeakReference match{};
    int reason = 0;
    EXPECT_EQ(PRESService_setRemoteReaderSentSn(service_, &reason, &match, 0x00000102, &guid, &sn,
                                                worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    // Object id 0x1C1 denotes a participant, neither reader nor writer, so the call fails on the
    // kind before any match matters.
    const MIGRtpsGuid participantGuid = remoteGuid(0x000001C1);
    pavo::test::LogCapture log;
    EXPECT_EQ(PRESService_setRemoteReaderSentSn(service_, &reason, &match, 0x00000102,
                                                &participantGuid, &sn, worker_),
              0);
    EXPECT_EQ(log.count("Unknown remote endpoint kind"), 1);
}

} // namespace
} // namespace pstest
