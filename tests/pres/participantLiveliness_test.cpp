// The participant's own liveliness: assertions, refreshes and the periods
// told to the liveliness channel, the liveliness times of the local and of
// remote participants, and assertions from several threads while the event
// thread refreshes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "participantFilters.h"
#include "pres/participantChannelStandIns.hpp"
#include "reda/reda_worker.h"

namespace {

struct ChannelCall {
    void *channel;
    bool manual;
    MOXNtpTime period;
    int32_t secure;
};

std::mutex g_callsMutex;
std::vector<ChannelCall> g_calls;

void manualAsserted(void *channel, REDAWorker *) {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({channel, true, {0, 0}, 0});
}
void rateChanged(void *channel, const MOXNtpTime *period, int32_t secure, REDAWorker *) {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({channel, false, *period, secure});
}

bool operator==(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

class Liveliness : public prestest::ParticipantFilters {
  protected:
    void SetUp() override {
        ParticipantFilters::SetUp();
        saved_ = pres::livelinessChannelHooks();
        pres::livelinessChannelHooks() = {manualAsserted, rateChanged};
        g_calls.clear();
    }
    void TearDown() override {
        pres::livelinessChannelHooks() = saved_;
        ParticipantFilters::TearDown();
    }
    std::vector<ChannelCall> calls() {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        return g_calls;
    }
    // A remote participant record with its two pairs of liveliness times.
    void addRemote(const MIGRtpsGuid &prefix, const MOXNtpTime (&times)[4]) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant_->cursors.remoteParticipant[0], &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESRemoteParticipantKey key{prefix.hostId, prefix.appId, prefix.instanceId};
        auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, nullptr, nullptr, &key, nullptr, participant_->recordExclusiveArea));
        ASSERT_NE(rw, nullptr);
        rw->manualLivelinessTs = times[0];
        rw->autoLivelinessTs = times[1];
        rw->secureManualLivelinessTs = times[2];
        rw->secureAutoLivelinessTs = times[3];
        REDACursor_finish(cursor);
    }

    pres::LivelinessChannelHooks saved_{};
    int channel_ = 0;
};

TEST_F(Liveliness, RefreshAndCheck) {
    start();
    participant_->livelinessChannel = &channel_;
    // A refresh without an assertion still reads the clock and tells the
    // channel.
    clock_.set({2000, 5});
    MOXNtpTime refreshed{};
    ASSERT_EQ(PRESParticipant_refreshInternal(participant_, &refreshed, worker_), 1);
    EXPECT_TRUE(refreshed == (MOXNtpTime{2000, 5}));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_TRUE(calls()[0].manual);
    EXPECT_EQ(calls()[0].channel, &channel_);

    // Without an assertion the check gives the last refresh and leaves the
    // channel alone.
    clock_.set({2010, 0});
    MOXNtpTime checked{};
    ASSERT_EQ(PRESParticipant_checkLiveliness(participant_, &checked, worker_), 1);
    EXPECT_TRUE(checked == (MOXNtpTime{2000, 5}));
    EXPECT_EQ(calls().size(), 1u);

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
    EXPECT_EQ(calls().size(), 2u);
    const MOXNtpTime given{3000, 7};
    ASSERT_EQ(PRESParticipant_updateLiveliness(participant_, &given), 1);
    ASSERT_EQ(PRESParticipant_getLastLivelinessUpdate(participant_, &last), 1);
    EXPECT_TRUE(last == given);

    // Without a channel only the times change.
    participant_->livelinessChannel = nullptr;
    ASSERT_EQ(PRESParticipant_refresh(participant_, worker_), 1);
    EXPECT_TRUE(participant_->enableTime == (MOXNtpTime{2020, 0}));
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(Liveliness, UpdateRates) {
    start();
    participant_->livelinessChannel = &channel_;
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
    size_t told = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.period.sec) + "/" + std::to_string(s.selector));
        PRESParticipant_setLivelinessUpdateRate(participant_, &s.period, s.selector, worker_);
        EXPECT_TRUE(participant_->livelinessPeriods[s.selector != 0 ? 1 : 0] == s.stored);
        told += s.told ? 1 : 0;
        ASSERT_EQ(calls().size(), told);
        if (s.told) {
            EXPECT_FALSE(calls().back().manual);
            EXPECT_TRUE(calls().back().period == s.stored);
            EXPECT_EQ(calls().back().secure, s.selector);
        }
    }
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
    start();
    participant_->livelinessChannel = &channel_;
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
    const size_t before = calls().size();
    MOXNtpTime time{};
    ASSERT_EQ(PRESParticipant_checkLiveliness(participant_, &time, worker_), 1);
    EXPECT_EQ(calls().size(), before + 1);
}

} // namespace
