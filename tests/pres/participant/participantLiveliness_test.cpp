// The participant's own liveliness: assertions, refreshes and the periods
// told to the liveliness channel, the liveliness times of the local and of
// remote participants, and assertions from several threads while the event
// thread refreshes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "../liveliness/livelinessHarness.h"
#include "reda/reda_worker.h"

namespace {

bool operator==(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// The participant with the liveliness channel it tells of its liveliness:
// a refresh is a manual message, a changed period a new epoch of that kind.
class Liveliness : public livelinesstest::ChannelFixture {
  protected:
    int manualMessages() { return doubles_.writtenOfKind(PRES_INTER_PARTICIPANT_KIND_MANUAL); }
    int32_t epoch(int32_t selector) { return channel_->epoch[selector != 0 ? 1 : 0]; }
    MOXNtpTime period(int32_t selector) {
        return pavo::pres::liveliness::unpackTime(channel_->automaticPeriod[selector != 0 ? 1 : 0]);
    }
};

TEST_F(Liveliness, RefreshAndCheck) {
    open();
    ASSERT_EQ(participant_->livelinessChannel, channel_);
    // A refresh without an assertion still reads the clock and tells the
    // channel.
    clock_.set({2000, 5});
    MOXNtpTime refreshed{};
    ASSERT_EQ(PRESParticipant_refreshInternal(participant_, &refreshed, worker_), 1);
    EXPECT_TRUE(refreshed == (MOXNtpTime{2000, 5}));
    ASSERT_EQ(manualMessages(), 1);
    EXPECT_TRUE(pavo::pres::liveliness::unpackTime(channel_->lastManualAssertion) ==
                (MOXNtpTime{2000, 5}));

    // Without an assertion the check gives the last refresh and leaves the
    // channel alone.
    clock_.set({2010, 0});
    MOXNtpTime checked{};
    ASSERT_EQ(PRESParticipant_checkLiveliness(participant_, &checked, worker_), 1);
    EXPECT_TRUE(checked == (MOXNtpTime{2000, 5}));
    EXPECT_EQ(manualMessages(), 1);

    // An assertion is kept, then the check refreshes.
    ASSERT_EQ(PRESParticipant_assertLiveliness(participant_), 1);
    EXPECT_EQ(participant_->livelinessAsserted, 1);
    MOXNtpTime last{};
    ASSERT_EQ(PRESParticipant_getLastLivelinessUpdate(participant_, &last), 1);
    EXPECT_TRUE(last == (MOXNtpTime{2010, 0}));
    clock_.set({2020, 0});
    ASSERT_EQ(PRESParticipant_checkLiveliness(participant_, &checked, worker_), 1);
    EXPECT_TRUE(checked == (MOXNtpTime{2020, 0}));
    EXPECT_EQ(participant_->livelinessAsserted, 0);
    EXPECT_EQ(manualMessages(), 2);
    const MOXNtpTime given{3000, 7};
    ASSERT_EQ(PRESParticipant_updateLiveliness(participant_, &given), 1);
    ASSERT_EQ(PRESParticipant_getLastLivelinessUpdate(participant_, &last), 1);
    EXPECT_TRUE(last == given);
    // Times of every width, each read back as given, also after one stored
    // the other way.
    for (const MOXNtpTime t :
         {MOXNtpTime{0xFFFFFFFFll, 0xFFFFFFFFu}, MOXNtpTime{1, 2}, MOXNtpTime{0x100000000ll, 3},
          MOXNtpTime{0xFFFFFFFFll, 4}, MOXNtpTime{-1, 5}, MOXNtpTime{0, 0}}) {
        ASSERT_EQ(PRESParticipant_updateLiveliness(participant_, &t), 1);
        ASSERT_EQ(PRESParticipant_getLastLivelinessUpdate(participant_, &last), 1);
        EXPECT_TRUE(last == t) << t.sec << " " << t.frac;
    }

    // Without a channel only the times change.
    participant_->livelinessChannel = nullptr;
    ASSERT_EQ(PRESParticipant_refresh(participant_, worker_), 1);
    EXPECT_TRUE(participant_->enableTime == (MOXNtpTime{2020, 0}));
    EXPECT_EQ(manualMessages(), 2);
}

TEST_F(Liveliness, UpdateRates) {
    open();
    const struct {
        MOXNtpTime period;
        int32_t selector;
        MOXNtpTime stored;
        bool told;
    } steps[] = {
        {{5, 0}, 0, {5, 0}, true},
        {{5, 0}, 0, {5, 0}, false},
        {{5, 0}, 1, {5, 0}, true},
        {{0xFFFFFFFFll, 0}, 0, {0xFFFFFFFFll, 0}, true},
        {{0xFFFFFFFFll, 0xFFFFFFFFu}, 0, MOX_NTP_TIME_INFINITE, true},
        {{0x100000000ll, 3}, 0, MOX_NTP_TIME_INFINITE, false},
        {{0, 1}, 7, {0, 1}, true},
    };
    // The channel raises a period below 1 ms to 1 ms.
    const MOXNtpTime shortest{0, 0x418937};
    int32_t told[2] = {0, 0};
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.period.sec) + "/" + std::to_string(s.selector));
        PRESParticipant_setLivelinessUpdateRate(participant_, &s.period, s.selector, worker_);
        const int k = s.selector != 0 ? 1 : 0;
        EXPECT_TRUE(participant_->livelinessPeriods[k] == s.stored);
        told[k] += s.told ? 1 : 0;
        ASSERT_EQ(epoch(0), told[0]);
        ASSERT_EQ(epoch(1), told[1]);
        if (s.told) {
            if (MOXNtpTime_isInfinite(s.stored)) {
                EXPECT_TRUE(MOXNtpTime_isInfinite(period(s.selector)));
            } else {
                EXPECT_TRUE(period(s.selector) ==
                            (MOXNtpTime_compare(s.stored, shortest) < 0 ? shortest : s.stored));
            }
        }
    }
    EXPECT_EQ(manualMessages(), 0);
}

TEST_F(Liveliness, TimesOfTheLocalAndRemoteParticipants) {
    start();
    clock_.set({4000, 0});
    ASSERT_EQ(PRESParticipant_refresh(participant_, worker_), 1);
    clock_.set({4005, 0});
    MOXNtpTime last{};
    MOXNtpTime companion{};
    ASSERT_EQ(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                  participant_, &last, &companion, &guid_, 0, worker_),
              1);
    EXPECT_TRUE(last == (MOXNtpTime{4000, 0}));
    EXPECT_TRUE(companion == (MOXNtpTime{4005, 0}));

    const MIGRtpsGuid remote{7, 8, 9, 0x1C1};
    addRemote(remote, {{1, 0}, {2, 0}, {3, 0}, {4, 0}});
    for (int32_t kind : {0, 1}) {
        ASSERT_EQ(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                      participant_, &last, &companion, &remote, kind, worker_),
                  1);
        EXPECT_EQ(last.sec, kind == 0 ? 1 : 3);
        EXPECT_EQ(companion.sec, kind == 0 ? 2 : 4);
    }
    const MIGRtpsGuid unknown{7, 8, 10, 0x1C1};
    EXPECT_EQ(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                  participant_, &last, &companion, &unknown, 0, worker_),
              0);
}

// Writers assert from four threads while the event thread refreshes.
TEST_F(Liveliness, AssertionsFromManyThreads) {
    open();
    // A running clock is only read, by every thread.
    ASSERT_TRUE(clock_.start());
    std::atomic<int> asserted{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                PRESParticipant_assertLiveliness(participant_);
                MOXNtpTime last{};
                (void)PRESParticipant_getLastLivelinessUpdate(participant_, &last);
                asserted.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    int refreshes = 0;
    while (asserted.load(std::memory_order_relaxed) < 8000 && refreshes < 100000) {
        MOXNtpTime time{};
        ASSERT_EQ(PRESParticipant_checkLiveliness(participant_, &time, worker_), 1);
        ++refreshes;
    }
    for (std::thread &t : writers) {
        t.join();
    }
    EXPECT_EQ(asserted.load(), 8000);
    // The last assertion is seen by the next check.
    ASSERT_EQ(PRESParticipant_assertLiveliness(participant_), 1);
    const int before = manualMessages();
    MOXNtpTime time{};
    ASSERT_EQ(PRESParticipant_checkLiveliness(participant_, &time, worker_), 1);
    EXPECT_EQ(manualMessages(), before + 1);
}

} // namespace
