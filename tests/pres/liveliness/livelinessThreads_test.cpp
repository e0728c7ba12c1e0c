// The participant's threads assert liveliness and change the automatic
// rates while the event thread fires the automatic events: the periods,
// epochs and last manual time are shared without the channel's area.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "livelinessHarness.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantEndpoint.h"

namespace {

using livelinesstest::ChannelFixture;
using livelinesstest::Posted;

class LivelinessThreads : public ChannelFixture {};

TEST_F(LivelinessThreads, AssertionsAndRateChangesRaceTheAutomaticEvent) {
    constexpr int kRounds = 10000;
    // Set before open(), which makes the channel from this property. With it on, the automatic
    // event has to look at the last manual time that the other thread keeps moving.
    channelProperty_.skipAutomaticAfterManual = 1;
    open();
    ASSERT_TRUE(clock_.start());
    const MOXNtpTime first{0, 0x10000000};
    PRESParticipant_setLivelinessUpdateRate(participant_, &first, 0, worker_);
    // A worker belongs to one thread at a time: one for the asserting thread, one for the event
    // calls, while worker_ stays with the setup and the cleanup.
    REDAWorker *application = REDAWorkerFactory_createWorker(env_.factory(), "application");
    REDAWorker *event = REDAWorkerFactory_createWorker(env_.factory(), "event");
    ASSERT_NE(application, nullptr);
    ASSERT_NE(event, nullptr);
    std::atomic<bool> done{false};
    std::thread participantThread([&] {
        for (int round = 0; round < kRounds; ++round) {
            (void)PRESParticipant_assertLiveliness(participant_);
            (void)PRESParticipant_refresh(participant_, application);
            // Rounds 0, 16, 32 and so on up to 9984 change the rate, 625 times in all. Adding the
            // round to the fraction makes each period differ from the one before, starting at
            // 0x08000000, which is 1/32 s.
            if (round % 16 == 0) {
                const MOXNtpTime period{0, static_cast<uint32_t>(0x08000000u + round)};
                PRESParticipant_setLivelinessUpdateRate(participant_, &period, round & 1,
                                                        application);
            }
        }
        done.store(true);
    });
    int fired = 0;
    int kept = 0;
    // Runs until the other thread has finished and at least kRounds events have fired, so neither
    // side can end early and leave the other without a race.
    while (!done.load() || fired < kRounds) {
        // The latest post is fired again and again. A rate change may come between this copy and
        // the call, so an event can already be out of date when it is handled; hence the check on
        // kept asks for more than 0 and not for every event.
        const auto posted = doubles_.posted();
        const Posted latest = posted.back();
        MOXNtpTime snooze{0, 0};
        MOXNtpTime next{};
        MOXNtpTime newSnooze{};
        const MOXNtpTime now = clock_.now();
        unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(bytes, &latest.storage, sizeof(latest.storage));
        kept += PRESInterParticipantEventGeneratorListener_onEvent(
            &channel_->eventListener.base, &next, &newSnooze, &now, &latest.time, &snooze, bytes,
            event);
        ++fired;
    }
    participantThread.join();
    EXPECT_GT(kept, 0);
    // Two calls are made per round, yet one manual message per round is expected, 10000 in all.
    EXPECT_EQ(doubles_.writtenOfKind(PRES_INTER_PARTICIPANT_KIND_MANUAL), kRounds);
    // Every rate change made one epoch more.
    EXPECT_EQ(pavo::loadRelaxed(channel_->epoch[0]) + pavo::loadRelaxed(channel_->epoch[1]),
              static_cast<int32_t>(doubles_.posted().size()));
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), application, worker_);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), event, worker_);
}

} // namespace
