// Leases under concurrency: receive threads refresh leases and shorten the
// check's period while the event thread runs the "DP PURGE" check and an
// application thread asserts, unregisters and removes participants. Run
// under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "participant/RemoteParticipantI.h"
#include "remoteParticipantFixture.h"
#include "support/logCapture.h"

namespace {

class LeaseThreads : public prestest::RemoteParticipants {
  protected:
    void configure() override { property_.remoteParticipantCheckPeriod = {10, 0}; }
    bool assertRecord(const uint32_t *prefix, REDAWorker *worker) {
        pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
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
        const MOXNtpTime none{};
        for (int round = 0; round < kRounds; ++round) {
            MOXNtpTime next{}, snooze{};
            if (PRESRemoteParticipantPurgeListener_onEvent(
                    reinterpret_cast<const MOXEventListener *>(
                        participant_->remoteParticipantPurgeListener),
                    &next, &snooze, &now, &now, &none, nullptr, workers[2]) != 1) {
                failed = true;
            }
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

} // namespace
