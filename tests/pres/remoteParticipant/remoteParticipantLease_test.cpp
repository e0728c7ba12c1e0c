// Remote participant leases on a mock clock: the expiry rule, the period of
// the "DP PURGE" check following the shortest lease, what the check does to
// expired participants under each setting, and the period update.
#include <gtest/gtest.h>

#include <string>

#include "participant/RemoteParticipantI.h"
#include "remoteParticipantFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Time moves only when a test advances clock_, and records go straight into the table, so the
// expected periods are exact. Most tests call the purge check by hand through check(); the last
// one starts the listener and lets the posted event fire instead.
class Lease : public prestest::RemoteParticipants {
  protected:
    // These 10 s are what check() returns whenever no lease is shorter, so the expected values of
    // 10 below depend on this setting.
    void configure() override { property_.remoteParticipantCheckPeriod = {10, 0}; }
    // A registered record with the lease, refreshed now.
    void add(const uint32_t *prefix, MOXNtpTime lease, int32_t unregistered = 0) {
        // Fields not set here stay zero. The refresh test relies on that to see that the secure
        // manual time was not written.
        PRESRemoteParticipantRW rw{};
        rw.leaseDuration = lease;
        rw.autoLivelinessTs = clock_.now();
        rw.unregistered = unregistered;
        ASSERT_TRUE(insert(prefix, rw));
    }
    PRESRemoteParticipantPurgeListener *listener() {
        return participant_->remoteParticipantPurgeListener;
    }
    // Runs the check now; the seconds until the next one.
    int64_t check() {
        // Calls the listener's callback directly, without starting it, and reads the period from
        // the next time it asks for. Only whole seconds are compared, so a fraction of a second in
        // the period would not show here.
        const MOXNtpTime now = clock_.now();
        const MOXNtpTime none{};
        MOXNtpTime next{}, snooze{};
        EXPECT_EQ(PRESRemoteParticipantPurgeListener_onEvent(
                      reinterpret_cast<const MOXEventListener *>(listener()), &next, &snooze, &now,
                      &now, &none, nullptr, worker_),
                  1);
        cleanup();
        return next.sec - now.sec;
    }
    int32_t unregistered(const uint32_t *prefix) {
        // The flag stays -1 when no record has this prefix, so a missing participant passes
        // neither for registered (0) nor for unregistered (1).
        int32_t flag = -1;
        (void)withRecord(prefix, [&](PRESRemoteParticipantRW *rw) { flag = rw->unregistered; });
        return flag;
    }
    // The two prefixes differ only in their last word, so a lookup that ignored it would mix the
    // participants up. The purge test expects the words of a_ in its log line.
    const uint32_t a_[3] = {0x0A000001, 2, 3};
    const uint32_t b_[3] = {0x0A000001, 2, 4};
};

TEST_F(Lease, ExpiryAtRefreshPlusLeaseAndNeverForInfiniteZeroOrNegativeLeases) {
    const MOXNtpTime now = clock_.now();
    struct Case {
        MOXNtpTime last, lease;
        int expired;
    };
    // The rows whose last refresh was 1000 s ago would be long expired under any ordinary short
    // lease, so it is the infinite, zero or negative lease itself that keeps them alive.
    const Case cases[] = {
        {{now.sec - 3, now.frac}, {3, 0}, 1},     // last + lease == now
        {{now.sec - 3, now.frac + 1}, {3, 0}, 0}, // one fraction short
        {{now.sec - 1000, 0}, MOX_NTP_TIME_INFINITE, 0},
        {{now.sec - 1000, 0}, {0, 0}, 0},
        {{now.sec - 1000, 0}, {-5, 0}, 0},
        {MOX_NTP_TIME_INFINITE, {3, 0}, 0}, // a pending participant's times
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PRESParticipant_isLivelinessExpired(participant_, &c.last, &c.lease), c.expired)
            << c.last.sec << "+" << c.lease.sec;
    }
    // Without a lease there is nothing to expire, so a null pointer gives 0 as well.
    EXPECT_EQ(PRESParticipant_isLivelinessExpired(participant_, &now, nullptr), 0);
}

TEST_F(Lease, ShortLeaseSetsThePeriodUntilItsParticipantGoes) {
    EXPECT_EQ(check(), 10) << "no participant: the loss detection period";
    add(a_, {3, 0});
    add(b_, MOX_NTP_TIME_INFINITE);
    EXPECT_EQ(check(), 3);
    // One second later a_ has only 2 s left, yet the period stays 3: it follows the length of the
    // lease, not the time remaining.
    clock_.advanceSeconds(1);
    EXPECT_EQ(check(), 3) << "a registered participant is not checked without stateless discovery";
    int failReason = 0;
    ASSERT_EQ(PRESParticipant_removeRemoteParticipant(participant_, &failReason, a_, worker_), 1);
    // Only the infinite lease of b_ is left, and it does not shorten the period, so the configured
    // 10 s come back.
    EXPECT_EQ(check(), 10);
    EXPECT_EQ(listener()->detectionPeriod.sec, 10);
}

TEST_F(Lease, ZeroAndNegativeLeasesNeverShortenThePeriodAndItHasAFloor) {
    // Both leases are numerically smaller than 10 s, so a plain minimum over all leases would pick
    // one of them.
    add(a_, {0, 0});
    add(b_, {-4, 0});
    EXPECT_EQ(check(), 10);
    // The smallest positive time, one 2^-32 of a second. It is raised to 0x1999999A / 2^32, which
    // is about 0.1 s.
    const MOXNtpTime tiny{0, 1};
    PRESRemoteParticipantPurgeListener_updateDetectionPeriod(listener(), &tiny);
    EXPECT_EQ(listener()->detectionPeriod.sec, 0);
    EXPECT_EQ(listener()->detectionPeriod.frac, 0x1999999Au) << "100 ms floor";
    const MOXNtpTime zero{0, 0};
    const MOXNtpTime negative{-1, 0};
    PRESRemoteParticipantPurgeListener_updateDetectionPeriod(listener(), &zero);
    PRESRemoteParticipantPurgeListener_updateDetectionPeriod(listener(), &negative);
    EXPECT_EQ(listener()->detectionPeriod.frac, 0x1999999Au);
}

TEST_F(Lease, UnregisteredAndExpiredIsRemovedOnlyWithPurgingOn) {
    add(a_, {3, 0}, 1);
    // Exactly the lease has gone by, which already counts as expired: refresh time + 3 s == now.
    clock_.advanceSeconds(3);
    // Changed on the live participant between two checks, so the same expired record is seen first
    // with purging off and then with it on.
    participant_->property.parameter.remoteParticipantPurgeKind = 0;
    EXPECT_EQ(check(), 10) << "its lease does not count";
    EXPECT_TRUE(exists(a_)) << "checked again at every run";
    participant_->property.parameter.remoteParticipantPurgeKind = 1;
    LogCapture log(PRESLog_setBitmaps);
    (void)check();
    EXPECT_FALSE(exists(a_));
    EXPECT_EQ(log.count("Remote participant 0x0A000001,0x00000002,0x00000003 due to lost "
                        "liveliness."),
              1)
        << log.all("\n");
    // Removing the participant also has the service drop the endpoints matched with it, once.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS), 1);
}

TEST_F(Lease, StatelessDiscoveryUnregistersAnExpiredRegisteredParticipant) {
    participant_->statelessParticipantDiscovery = 1;
    participant_->property.parameter.remoteParticipantPurgeKind = 0;
    add(a_, {3, 0});
    add(b_, {5, 0});
    // After 3 s a_ has just expired while b_ still has 2 s left. The period is then the full 5 s
    // lease of b_, since a_ is unregistered in this run.
    clock_.advanceSeconds(3);
    EXPECT_EQ(check(), 5) << "the expired lease no longer counts";
    EXPECT_EQ(unregistered(a_), 1);
    EXPECT_EQ(unregistered(b_), 0);
    EXPECT_TRUE(exists(a_)) << "unregistered, not removed";
}

TEST_F(Lease, RefreshWritesTheClocksTimeAndAnUnknownParticipantIsNotFound) {
    add(a_, {3, 0});
    // The clock has to move first: add() already set the automatic time to now, and without the
    // step the comparison below would hold even if nothing were refreshed.
    clock_.advanceSeconds(2);
    int failReason = 0;
    // The two calls set one flag each. Between them they refresh the automatic, manual and secure
    // automatic times, and the secure manual time keeps its zero from add().
    ASSERT_EQ(PRESParticipant_updateRemoteParticipantLiveliness(participant_, &failReason, a_, 1, 0,
                                                                worker_),
              1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    ASSERT_EQ(PRESParticipant_updateRemoteParticipantLiveliness(participant_, &failReason, a_, 0, 1,
                                                                worker_),
              1);
    PRESRemoteParticipantRW rw{};
    ASSERT_TRUE(withRecord(a_, [&](PRESRemoteParticipantRW *area) { rw = *area; }));
    EXPECT_EQ(rw.autoLivelinessTs.sec, clock_.now().sec);
    EXPECT_EQ(rw.manualLivelinessTs.sec, clock_.now().sec);
    EXPECT_EQ(rw.secureAutoLivelinessTs.sec, clock_.now().sec);
    EXPECT_EQ(rw.secureManualLivelinessTs.sec, 0);
    // b_ was never added, so the call returns 0 and gives the reason through failReason.
    EXPECT_EQ(PRESParticipant_updateRemoteParticipantLiveliness(participant_, &failReason, b_, 0, 0,
                                                                worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
}

TEST_F(Lease, StartedCheckIsPostedAgainAtOnceWithAShorterLease) {
    // Starting posts the first check 10 s ahead, the period in force at this point.
    ASSERT_EQ(PRESRemoteParticipantPurgeListener_start(listener()), 1);
    EXPECT_EQ(listener()->isStarted, 1);
    const MOXNtpTime lease{3, 0};
    PRESRemoteParticipantPurgeListener_updateDetectionPeriod(listener(), &lease);
    EXPECT_EQ(listener()->detectionPeriod.sec, 3);
    // The event fires once 3 s have gone (the 10 s event was replaced).
    clock_.advanceSeconds(3);
    // Only 3 s have passed, so the original 10 s event could not be due yet. The period going from
    // 3 back to 10 shows that the replacement ran.
    fire();
    EXPECT_EQ(listener()->detectionPeriod.sec, 10) << "the check ran and found no participant";

    // A post that fails keeps the old event and says so.
    void *facade = participant_->facade;
    // Without a facade the event cannot be posted. The pointer is put back right after the call,
    // because the listener is still started and the participant still needs it.
    participant_->facade = nullptr;
    LogCapture log(PRESLog_setBitmaps);
    const MOXNtpTime shorter{2, 0};
    PRESRemoteParticipantPurgeListener_updateDetectionPeriod(listener(), &shorter);
    participant_->facade = facade;
    EXPECT_EQ(log.count("participant loss detection period update will be delayed"), 1)
        << log.all("\n");
    EXPECT_EQ(listener()->detectionPeriod.sec, 2) << "the next check applies the period";
}

} // namespace
