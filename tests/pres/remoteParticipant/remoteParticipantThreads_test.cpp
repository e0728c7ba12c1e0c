// Leases under concurrency: receive threads refresh leases and shorten the
// check's period while the event thread runs the "DP PURGE" check and an
// application thread asserts, unregisters and removes participants. Then
// assertion under concurrency: two receive threads assert overlapping
// announcements while the event thread purges and an application thread
// ignores participants and a locator. Then the transport check of
// assertion while the application changes the property list it reads, and
// the role name read while a change rewrites it. Run under the thread
// sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../participant/participantSecurityFixture.h"
#include "participant/RemoteParticipantI.h"
#include "pres/participantChannelStandIns.hpp"
#include "remoteParticipantAnnouncement.h"
#include "support/logCapture.h"

namespace {

// The event thread's part: rounds of the "DP PURGE" check at a stopped
// clock's time; false when one of them fails.
bool purge(PRESParticipant *participant, int rounds, const MOXNtpTime &now, REDAWorker *worker) {
    const MOXNtpTime none{};
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        MOXNtpTime next{}, snooze{};
        if (PRESRemoteParticipantPurgeListener_onEvent(
                reinterpret_cast<const MOXEventListener *>(
                    participant->remoteParticipantPurgeListener),
                &next, &snooze, &now, &now, &none, nullptr, worker) != 1) {
            ok = false;
        }
    }
    return ok;
}

class LeaseThreads : public prestest::RemoteParticipants {
  protected:
    void configure() override { property_.remoteParticipantCheckPeriod = {10, 0}; }
    bool assertRecord(const uint32_t *prefix, REDAWorker *worker) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker);
        if (!cursor.startedAndLocked()) {
            return false;
        }
        PRESRemoteParticipantRW rw{};
        rw.leaseDuration = {1, 0};
        rw.autoLivelinessTs = {clock_.now().sec - 5, 0};
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        return REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, nullptr, &key,
                                                 nullptr, &rw, participant_->exclusiveArea) != 0;
    }
};

TEST_F(LeaseThreads, RefreshesChecksUnregistrationsAndRemovalsRunTogether) {
    constexpr uint32_t kParticipants = 8;
    constexpr int kRounds = 150;
    participant_->statelessParticipantDiscovery = 1;
    participant_->property.parameter.remoteParticipantPurgeKind = 1;
    const MOXNtpTime now = clock_.now(); // the clock stays stopped
    std::vector<REDAWorker *> workers;
    for (const char *name : {"receive1", "receive2", "event", "application"}) {
        workers.push_back(REDAWorkerFactory_createWorker(env_.factory(), name));
        ASSERT_NE(workers.back(), nullptr);
    }
    pavo::test::LogMasks quiet; // expected misses are logged at warning level
    std::atomic<bool> failed{false};
    const auto prefixOf = [](uint32_t i, uint32_t(&out)[3]) {
        out[0] = 0x0A000001;
        out[1] = 2;
        out[2] = 100 + i;
    };
    const auto receive = [&](REDAWorker *worker, uint32_t seed) {
        for (int round = 0; round < kRounds; ++round) {
            uint32_t prefix[3];
            prefixOf((seed + round) % kParticipants, prefix);
            int failReason = 0;
            (void)PRESParticipant_updateRemoteParticipantLiveliness(participant_, &failReason,
                                                                    prefix, round & 1, 0, worker);
            if (failReason != PRES_RETURN_OK && failReason != PRES_RETURN_NOT_FOUND) {
                failed = true;
            }
            const MOXNtpTime lease{1 + round % 7, 0};
            PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
                participant_->remoteParticipantPurgeListener, &lease);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(receive, workers[0], 0);
    threads.emplace_back(receive, workers[1], 3);
    threads.emplace_back([&] {
        if (!purge(participant_, kRounds, now, workers[2])) {
            failed = true;
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            uint32_t prefix[3];
            prefixOf(round % kParticipants, prefix);
            int failReason = 0;
            if (!assertRecord(prefix, workers[3])) {
                failed = true;
            }
            (void)PRESParticipant_unregisterRemoteParticipant(participant_, &failReason, prefix,
                                                              workers[3]);
            prefixOf((round + 1) % kParticipants, prefix);
            (void)PRESParticipant_removeRemoteParticipant(participant_, &failReason, prefix,
                                                          workers[3]);
            if (failReason != PRES_RETURN_OK && failReason != PRES_RETURN_NOT_FOUND) {
                failed = true;
            }
        }
    });
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_FALSE(failed.load());
    const MOXNtpTime period = participant_->remoteParticipantPurgeListener->detectionPeriod;
    EXPECT_GE(period.sec, 0);
    EXPECT_LE(period.sec, 10);
    for (REDAWorker *w : workers) {
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, worker_);
    }
    cleanup();
}

class AssertionThreads : public prestest::RemoteParticipants {
  protected:
    void SetUp() override {
        RemoteParticipants::SetUp();
        saved_ = pavo::pres::participantChannelAssertHooks();
        pavo::pres::participantChannelAssertHooks() = {};
    }
    void TearDown() override {
        pavo::pres::participantChannelAssertHooks() = saved_;
        RemoteParticipants::TearDown();
    }
    pavo::pres::ParticipantChannelAssertHooks saved_{};
};

// Participants 0..3 are only ever asserted; 4 and 5 are ignored by the
// application thread at some point; 6 and 7 announce through a locator
// the application thread removes and un-ignores again and again. At the
// end every prefix has at most one record, the ignored ones none, and the
// only-asserted ones theirs.
TEST_F(AssertionThreads, OverlappingAnnouncementsPurgesAndIgnoring) {
    constexpr uint32_t kParticipants = 8;
    constexpr int kRounds = 120;
    participant_->property.parameter.remoteParticipantPurgeKind = 1;
    const MOXNtpTime now = clock_.now(); // the clock stays stopped
    std::vector<REDAWorker *> workers;
    for (const char *name : {"receive1", "receive2", "event", "application"}) {
        workers.push_back(REDAWorkerFactory_createWorker(env_.factory(), name));
        ASSERT_NE(workers.back(), nullptr);
    }
    std::vector<prestest::Announcement> announcements;
    for (uint32_t i = 0; i < kParticipants; ++i) {
        announcements.emplace_back(0x40 + 0x10 * i, "peer");
    }
    const MOXNetioLocator shared = prestest::udpLocator(0x0A0000EE, 7410);
    for (uint32_t i = 6; i < kParticipants; ++i) {
        announcements[i].p.metatrafficUnicastLocator.locators[0] = shared;
    }
    pavo::test::LogMasks quiet; // refusals are logged
    std::atomic<bool> failed{false};
    const auto receive = [&](REDAWorker *worker, uint32_t seed) {
        for (int round = 0; round < kRounds; ++round) {
            // Each thread asserts its own copy: the call does not change it.
            prestest::Announcement a = announcements[(seed + round) % kParticipants];
            int failReason = 0;
            const int ok = PRESParticipant_assertRemoteParticipant(participant_, &failReason,
                                                                   &a.guid, &a.p, worker);
            // A record removed between the two steps is not found by the
            // second.
            if (ok == 0 && failReason != PRES_RETURN_IGNORED &&
                failReason != PRES_RETURN_REMOVED_LOCATOR && failReason != PRES_RETURN_NOT_FOUND) {
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(receive, workers[0], 0);
    threads.emplace_back(receive, workers[1], 5);
    threads.emplace_back([&] {
        if (!purge(participant_, kRounds, now, workers[2])) {
            failed = true;
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (round == kRounds / 3 &&
                PRESParticipant_ignoreRemoteParticipant(participant_, announcements[4].prefix(),
                                                        workers[3]) != 1) {
                failed = true;
            }
            if (round == 2 * kRounds / 3 &&
                PRESParticipant_ignoreRemoteParticipant(participant_, announcements[5].prefix(),
                                                        workers[3]) != 1) {
                failed = true;
            }
            if (PRESParticipant_removeRemoteParticipantFromLocator(participant_, &shared, nullptr,
                                                                   workers[3]) != 1 ||
                PRESParticipant_unignoreLocator(participant_, &shared, workers[3]) != 1) {
                failed = true;
            }
        }
    });
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_FALSE(failed.load());
    cleanup();
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(exists(announcements[i].prefix())) << i;
    }
    EXPECT_FALSE(exists(announcements[4].prefix()));
    EXPECT_FALSE(exists(announcements[5].prefix()));
    const int count = records(participant_->cursors.remoteParticipant[0], "remoteParticipant");
    EXPECT_GE(count, 4);
    EXPECT_LE(count, 6);
    EXPECT_EQ(records(participant_->cursors.ignoredEntity, "ignoredEntity"), 2);
    // The locator is no longer ignored: its participants assert again.
    for (uint32_t i = 6; i < kParticipants; ++i) {
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_assertRemoteParticipant(participant_, &failReason,
                                                          &announcements[i].guid,
                                                          &announcements[i].p, worker_),
                  1);
        EXPECT_TRUE(exists(announcements[i].prefix()));
    }
    EXPECT_EQ(records(participant_->cursors.remoteParticipant[0], "remoteParticipant"), 6);
    for (REDAWorker *w : workers) {
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, worker_);
    }
    cleanup();
}

// The transport check reads the local property list that a property change
// rewrites: both hold the participant's exclusive area (the remote
// participant table's), so the check sees one list or the other, and each
// change makes the next announcement check again.
TEST_F(AssertionThreads, TransportChecksWhilePropertiesChange) {
    constexpr int kRounds = 150;
    constexpr const char *kKey = "dds.transport.use_530_shmem_locator_matching";
    prestest::Properties on, off;
    on.add(kKey, "1");
    off.add(kKey, "0");
    REDAWorker *receiveWorker = REDAWorkerFactory_createWorker(env_.factory(), "receive");
    ASSERT_NE(receiveWorker, nullptr);
    const prestest::Announcement announcement(0x50, "peer");
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread receive([&] {
        do {
            prestest::Announcement a = announcement;
            int failReason = 0;
            if (PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p,
                                                        receiveWorker) != 1) {
                ++failures;
            }
        } while (!done.load());
    });
    for (int round = 0; round < kRounds; ++round) {
        PRESParticipantProperty changed = property_;
        changed.parameter.propertyQosPolicy = (round % 2 == 0 ? on : off).policy();
        int failReason = 0;
        if (PRESParticipant_setProperty(participant_, &failReason, &changed, worker_) != 1) {
            ++failures;
        }
    }
    done = true;
    receive.join();
    EXPECT_EQ(failures.load(), 0);
    // On few CPUs the changes may all run before or after the receive
    // thread's announcements: once the property has settled, the next
    // announcement makes the peer known.
    prestest::Announcement last = announcement;
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_assertRemoteParticipant(participant_, &failReason, &last.guid,
                                                      &last.p, worker_),
              1);
    EXPECT_TRUE(exists(announcement.prefix()));
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), receiveWorker, worker_);
    cleanup();
}

// Two application threads change the property at once: each compares the
// immutable part with what the other may be storing, so both hold the
// participant's area for the comparison too.
TEST_F(AssertionThreads, ConcurrentPropertyChangesEachSeeAWholeProperty) {
    constexpr int kRounds = 100;
    constexpr const char *kKey = "dds.transport.use_530_shmem_locator_matching";
    prestest::Properties on, off;
    on.add(kKey, "1");
    off.add(kKey, "0");
    REDAWorker *second = REDAWorkerFactory_createWorker(env_.factory(), "second");
    ASSERT_NE(second, nullptr);
    std::atomic<int> failures{0};
    const auto change = [&](REDAWorker *worker, int first) {
        for (int round = 0; round < kRounds; ++round) {
            PRESParticipantProperty changed = property_;
            changed.parameter.propertyQosPolicy = ((round + first) % 2 == 0 ? on : off).policy();
            int failReason = 0;
            if (PRESParticipant_setProperty(participant_, &failReason, &changed, worker) != 1) {
                ++failures;
            }
        }
    };
    std::thread other([&] { change(second, 1); });
    change(worker_, 0);
    other.join();
    EXPECT_EQ(failures.load(), 0);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), second, worker_);
    cleanup();
}

// The role name is read without a worker (and so without the area) while a
// change of the participant, not yet enabled, sets and clears it: the
// pointer is read whole (the text is the caller's to copy while no change
// runs).
TEST_F(AssertionThreads, TheRoleNameIsReadWhileAChangeRewritesIt) {
    constexpr int kRounds = 200;
    char role[] = "observer";
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> named{0};
    std::thread reader([&] {
        while (!done.load()) {
            named += PRESParticipant_getRoleName(participant_) != nullptr ? 1 : 0;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        PRESParticipantProperty changed = property_;
        changed.parameter.participantName.roleName = round % 2 == 0 ? role : nullptr;
        int failReason = 0;
        if (PRESParticipant_setProperty(participant_, &failReason, &changed, worker_) != 1) {
            ++failures;
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    cleanup();
}

} // namespace
