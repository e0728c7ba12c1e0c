// The active generator's thread: its name, wake-ups, state checks and the
// time-out warning, on the system clock with tolerant bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "clock/clock_clock.h"
#include "event/event_activeGenerator.h"
#include "eventTestSupport.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "support/workerDatabase.h"

using eventtest::currentThreadComm;
using eventtest::seconds;
using eventtest::Storage;

namespace {

// Runs the active event generator on its real thread and checks the thread's name, firing times,
// wake-ups, state changes and time-out warning. The fixture makes a clock and a timer, start()
// builds a generator over them and post() hands it events. Listeners store what they saw in plain
// fields and then raise an atomic, which the test thread polls with a time limit. The clock, the
// timer and the listeners are shared with the generator's thread by pointer, so stop() has to
// finish before they go. One later test swaps in a clock that is moved by hand.
struct ThreadEvents {
    MOXEventActiveObjectListener listener{};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::string startedOn; // written before started is set
    ThreadEvents() {
        listener.onStarted = [](void *, void *param, REDAWorker *) {
            auto *self = static_cast<ThreadEvents *>(param);
            // The string is a plain field, so it is filled before the atomic store: a test that
            // got true from waitStarted() can read it without a lock.
            self->startedOn = currentThreadComm();
            self->started = 1;
        };
        // The record keeps this object's address, as the lambdas capture nothing and reach the
        // object through param. The object must stay where it was built.
        listener.startedParam = this;
        listener.onStopped = [](void *, void *param, REDAWorker *) {
            static_cast<ThreadEvents *>(param)->stopped = 1;
        };
        listener.stoppedParam = this;
    }
    // Generous bounds: a loaded machine may be slow to run the thread.
    bool waitStarted() {
        // At most 3000 sleeps of 10 ms, about 30 s, and the loop ends at the first look that finds
        // the flag set. A thread that does not start gives false instead of a hang.
        for (int i = 0; i < 3000 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return started != 0;
    }
    bool waitStopped() {
        for (int i = 0; i < 3000 && !stopped; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return stopped != 0;
    }
};

// Records the time of each firing, and optionally works for a while.
struct TimedListener {
    // Must stay the first member: onEvent receives a pointer to this record and casts it back to
    // the whole TimedListener.
    MOXEventListener listener{&TimedListener::onEvent};
    std::atomic<int> calls{0};
    std::chrono::steady_clock::time_point firedAt;
    std::string comm;
    int workMs = 0;
    static int onEvent(const MOXEventListener *l, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
                       const MOXNtpTime *, const MOXNtpTime *, void *, REDAWorker *) {
        auto *self = reinterpret_cast<TimedListener *>(const_cast<MOXEventListener *>(l));
        self->firedAt = std::chrono::steady_clock::now();
        self->comm = currentThreadComm();
        if (self->workMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(self->workMs));
        }
        // Counted after the fields are written and the optional work is over, so once waitCalls()
        // returns true, firedAt and comm can be read and the listener's sleep has ended.
        self->calls.fetch_add(1);
        return 0;
    }
    // The limit becomes timeoutMs / 5 rounds of 5 ms: 10000 gives 2000 looks. The comparison is
    // made once more after the loop, so a call landing in the last sleep still counts.
    bool waitCalls(int n, int timeoutMs = 30000) {
        for (int i = 0; i < timeoutMs / 5 && calls < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return calls >= n;
    }
};

class ActiveGeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(factory_, nullptr);
        clock_ = MOXSystemClock_new();
        timer_ = MOXEventSmartTimer_new();
        ASSERT_NE(clock_, nullptr);
        ASSERT_NE(timer_, nullptr);
    }
    void TearDown() override {
        // A test that deletes its generator itself sets generator_ to null, which skips this step.
        // The timer and the clock are deleted after the generator that was built on them.
        if (generator_ != nullptr) {
            stop();
        }
        MOXEventSmartTimer_delete(timer_);
        MOXSystemClock_delete(clock_);
    }
    // Also stores the result in generator_, so TearDown() stops the generator even when a failed
    // ASSERT ends the test early.
    MOXEventActiveGenerator *start(const MOXEventActiveGeneratorProperty *property = nullptr,
                                   const char *name = nullptr) {
        generator_ = MOXEventActiveGenerator_new(name, factory_, clock_, timer_, &events_.listener,
                                                 property, nullptr, nullptr);
        return generator_;
    }
    // The order matters: shutdown asks the thread to end, waitStopped() waits for onStopped, and
    // then comes the delete, which is refused while the generator is running.
    void stop() {
        EXPECT_TRUE(MOXEventActiveGenerator_shutdown(generator_, worker_));
        EXPECT_TRUE(events_.waitStopped());
        MOXEventActiveGenerator_delete(generator_);
        generator_ = nullptr;
    }
    // Reads the clock the generator was given rather than steady_clock, so due times and the
    // generator's own readings share one time base. fromNow(0) is due at once.
    MOXNtpTime fromNow(double s) {
        MOXNtpTime now;
        EXPECT_TRUE(clock_->getTime(clock_, &now));
        const MOXNtpTime delta = seconds(s);
        MOXNtpTime t;
        MOXNtpTime_add(t, now, delta);
        return t;
    }
    // keyLength counts the leading storage bytes that identify an event: with 1, "k-one" and
    // "k-two" are the same event, as both begin with k. The result is non-zero on success.
    int post(const MOXNtpTime &time, TimedListener &l, const Storage &s, int keyLength) {
        const MOXNtpTime zero = {0, 0};
        return generator_->postEvent(reinterpret_cast<MOXEventGenerator *>(generator_), &time,
                                     &zero, &l.listener, s.bytes, keyLength, nullptr);
    }
    static MOXEventActiveGeneratorProperty defaults() {
        MOXEventActiveGeneratorProperty p{};
        p.eventGrowth = {100, -1, -1};
        // Some 136 years in whole seconds, which keeps the time-out warning out of tests that set
        // no limit of their own.
        p.eventTimeout = {0xFFFFFFFFll, 0};
        p.thread.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
        p.thread.stackSize = -1;
        p.thread.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
        // Eight bytes: the seven characters and the closing zero.
        std::memcpy(p.participantName, "Alpha12", 8);
        p.maxEventInterval = MOX_NTP_TIME_INFINITE;
        return p;
    }

    // Declared first and so destroyed last, after the members that use its factory and worker.
    pavo::test::WorkerDatabase env_{64, "main"};
    REDAWorkerFactory *factory_ = env_.factory();
    REDAWorker *worker_ = env_.worker();
    MOXClock *clock_ = nullptr;
    MOXEventTimer *timer_ = nullptr;
    ThreadEvents events_;
    MOXEventActiveGenerator *generator_ = nullptr;
};

TEST_F(ActiveGeneratorTest, ThreadIsNamedAfterTheParticipantAndFiresOnItsOwnThread) {
    const MOXEventActiveGeneratorProperty property = defaults();
    ASSERT_NE(start(&property), nullptr);
    EXPECT_EQ(generator_->state, MOX_EVENT_STATE_RUNNING);
    ASSERT_TRUE(events_.waitStarted());
    // "Alpha12" is cut to five letters: "kVo", "Alpha", "####" and "Evt" make 15 characters, the
    // longest name Linux accepts for a thread.
    EXPECT_EQ(events_.startedOn, "kVoAlpha####Evt");
    TimedListener l;
    // Taken before fromNow(), so the measured delay includes the whole 0.3 s. The bound of 0.25
    // leaves 50 ms for differences between the two clocks.
    const auto posted = std::chrono::steady_clock::now();
    ASSERT_TRUE(post(fromNow(0.3), l, Storage("e"), 0));
    ASSERT_TRUE(l.waitCalls(1));
    EXPECT_GE(std::chrono::duration<double>(l.firedAt - posted).count(), 0.25);
    EXPECT_EQ(l.comm, "kVoAlpha####Evt");
}

TEST_F(ActiveGeneratorTest, GivenNamesUpToFifteenCharacters) {
    {
        eventtest::LogCapture log;
        // Sixteen characters are one too many. The null result leaves generator_ empty, so the
        // second start() replaces nothing.
        EXPECT_EQ(start(nullptr, "0123456789abcdef"), nullptr);
        EXPECT_TRUE(log.contains("Event thread name too long"));
    }
    ASSERT_NE(start(nullptr, "0123456789abcde"), nullptr);
    ASSERT_TRUE(events_.waitStarted());
    EXPECT_EQ(events_.startedOn, "0123456789abcde");
}

TEST_F(ActiveGeneratorTest, ShutdownAndDeleteStateChecks) {
    ASSERT_NE(start(), nullptr);
    {
        eventtest::LogCapture log;
        MOXEventActiveGenerator_delete(generator_); // running: refused
        EXPECT_TRUE(log.contains("!precondition"));
    }
    EXPECT_EQ(generator_->state, MOX_EVENT_STATE_RUNNING);
    EXPECT_TRUE(MOXEventActiveGenerator_shutdown(generator_, worker_));
    ASSERT_TRUE(events_.waitStopped());
    EXPECT_EQ(generator_->state, MOX_EVENT_STATE_STOPPED);
    EXPECT_TRUE(MOXEventActiveGenerator_shutdown(generator_, worker_)); // already stopped
    MOXEventActiveGenerator_delete(generator_);
    // Keeps TearDown() from stopping a generator that is gone.
    generator_ = nullptr;
    eventtest::LogCapture log;
    EXPECT_FALSE(MOXEventActiveGenerator_shutdown(nullptr, worker_));
    EXPECT_TRUE(log.contains("!precondition"));
}

// A listener that looks a table up gives the generator thread's worker its
// cursor on the database's table of tables. Deleting the generator before
// the database must unbind it: deleting the database walks that table's
// cursor list.
TEST_F(ActiveGeneratorTest, DeletedGeneratorUnbindsItsWorkersCursors) {
    REDADatabase *db = env_.database();
    ASSERT_NE(db, nullptr);
    const MOXEventActiveGeneratorProperty property = defaults();
    ASSERT_NE(start(&property), nullptr);
    struct LookingUp {
        MOXEventListener listener{&LookingUp::onEvent};
        REDADatabase *db = nullptr;
        std::atomic<int> calls{0};
        static int onEvent(const MOXEventListener *l, MOXNtpTime *, MOXNtpTime *,
                           const MOXNtpTime *, const MOXNtpTime *, const MOXNtpTime *, void *,
                           REDAWorker *worker) {
            auto *self = reinterpret_cast<LookingUp *>(const_cast<MOXEventListener *>(l));
            (void)REDADatabase_findTable(self->db, nullptr, "absent", worker);
            self->calls.fetch_add(1);
            return 0;
        }
    } l;
    l.db = db;
    const MOXNtpTime zero = {0, 0};
    const MOXNtpTime now = fromNow(0);
    ASSERT_TRUE(generator_->postEvent(reinterpret_cast<MOXEventGenerator *>(generator_), &now,
                                      &zero, &l.listener, Storage("e").bytes, 0, nullptr));
    // calls is raised after the lookup, so the worker already has its cursor when the loop ends.
    for (int i = 0; i < 3000 && l.calls == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(l.calls, 1);
    stop();
    EXPECT_TRUE(env_.deleteDatabase());
}

TEST_F(ActiveGeneratorTest, KeepEarliestTimeOnlyMovesAPendingEventEarlier) {
    MOXEventActiveGeneratorProperty property = defaults();
    property.keepEarliestTime = 1;
    ASSERT_NE(start(&property), nullptr);
    TimedListener l;
    const MOXNtpTime first = fromNow(30);
    ASSERT_TRUE(post(first, l, Storage("k-one"), 1));
    ASSERT_TRUE(post(fromNow(60), l, Storage("k-two"), 1));
    // Both posts have the key k and share one pending record. It keeps the earlier time, 30 s
    // ahead, but takes the storage of the later post.
    ASSERT_EQ(REDAInlineList_getSize(&generator_->pending), 1);
    auto *event = reinterpret_cast<MOXEvent *>(REDAInlineList_getFirst(&generator_->pending));
    EXPECT_EQ(MOXNtpTime_compare(event->time, first), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(event->storage), "k-two");
    ASSERT_TRUE(post(fromNow(0.1), l, Storage("k-three"), 1)); // earlier: wakes the thread
    // Well before the 30 s the thread would otherwise sleep.
    EXPECT_TRUE(l.waitCalls(1, 10000));
}

TEST_F(ActiveGeneratorTest, TimeoutWarningForALongEventOnly) {
    MOXEventActiveGeneratorProperty property = defaults();
    property.eventTimeout = seconds(0.2);
    eventtest::LogCapture log(0x07);
    ASSERT_NE(start(&property), nullptr);
    TimedListener shortOne;
    ASSERT_TRUE(post(fromNow(0), shortOne, Storage("s"), 0));
    ASSERT_TRUE(shortOne.waitCalls(1));
    EXPECT_EQ(log.count("executing the event"), 0);
    TimedListener longOne;
    // 450 ms of work against a limit of 200 ms.
    longOne.workMs = 450;
    ASSERT_TRUE(post(fromNow(0), longOne, Storage("l"), 0));
    ASSERT_TRUE(longOne.waitCalls(1));
    // The listener raises calls before it returns, so seeing the call does not prove the warning
    // is written. Waiting for the thread to end does.
    stop();
    EXPECT_EQ(log.count("executing the event"), 1);
}

TEST_F(ActiveGeneratorTest, MaxEventIntervalBoundsEachSleep) {
    MOXEventActiveGeneratorProperty property = defaults();
    // A tenth of a second has no whole seconds, hence the zeros in the text searched for. Three
    // such lines show that an idle thread keeps waking.
    property.maxEventInterval = seconds(0.1);
    eventtest::LogCapture log(0xFF);
    ASSERT_NE(start(&property), nullptr);
    // Nothing is pending: every pass logs its sleep, each bounded below a second.
    EXPECT_TRUE(log.waitCount("sleeping {00000000,", 3));
    stop();
}

TEST(ActiveGeneratorArguments, RequiredArgumentsAreChecked) {
    eventtest::LogCapture log;
    EXPECT_EQ(MOXEventActiveGenerator_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(log.contains("!precondition"));
    MOXEventActiveGenerator_delete(nullptr);
}

} // namespace

namespace {

// A clock that moves only when a test moves it.
std::atomic<int64_t> g_handSeconds{1000};
// The test thread reads the seconds and the event thread advances them, so the counter is atomic.
int handTime(MOXClock *, MOXNtpTime *out) {
    out->sec = g_handSeconds.load();
    out->frac = 0;
    return 1;
}

// Jumps the clock far ahead while it fires and posts a second event due at
// the new time, from the event thread itself.
struct JumpingListener {
    MOXEventListener listener{&JumpingListener::onEvent};
    MOXEventActiveGenerator *generator = nullptr;
    TimedListener *next = nullptr;
    static int onEvent(const MOXEventListener *l, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
                       const MOXNtpTime *, const MOXNtpTime *, void *, REDAWorker *) {
        auto *self = reinterpret_cast<JumpingListener *>(const_cast<MOXEventListener *>(l));
        // The running pass read the clock before this jump, so by its reading the new event is a
        // million seconds away, over eleven days. A sleep of that length would miss the 10 s wait
        // in the test.
        g_handSeconds += 1000000;
        const MOXNtpTime due = {g_handSeconds.load(), 0};
        const MOXNtpTime zero = {0, 0};
        EXPECT_TRUE(self->generator->postEvent(
            reinterpret_cast<MOXEventGenerator *>(self->generator), &due, &zero,
            &self->next->listener, Storage("next").bytes, 0, nullptr));
        return 0;
    }
};

} // namespace

// An event posted while the thread fires, due at a clock reading taken after
// the pass began, must not wait for the time between the two readings.
TEST_F(ActiveGeneratorTest, EventPostedDuringAPassSleepsFromTheClockAfterIt) {
    MOXClock hand = {handTime, nullptr, nullptr, nullptr};
    MOXClock *system = clock_;
    // start() passes clock_ on, so the member itself is swapped. The system clock is put back at
    // the end, because TearDown() deletes whatever clock_ points to.
    clock_ = &hand;
    MOXEventActiveGeneratorProperty property = defaults();
    ASSERT_NE(start(&property), nullptr);
    TimedListener next;
    JumpingListener jumping;
    jumping.generator = generator_;
    jumping.next = &next;
    const MOXNtpTime now = {g_handSeconds.load(), 0};
    const MOXNtpTime zero = {0, 0};
    ASSERT_TRUE(generator_->postEvent(reinterpret_cast<MOXEventGenerator *>(generator_), &now,
                                      &zero, &jumping.listener, Storage("jump").bytes, 0, nullptr));
    EXPECT_TRUE(next.waitCalls(1, 10000));
    // Comes before the end of the test body, as the clock and both listeners are locals the event
    // thread has pointers to.
    stop();
    clock_ = system;
}

// The thread asleep for an event ten seconds ahead: each event due now wakes
// it and fires at once, round after round, with the held-message's kind of
// keyed posting; the far event stays pending. A wake-up lost, or one taken for
// kept while the thread sleeps, shows as a firing about ten seconds late.
TEST_F(ActiveGeneratorTest, AnEventDueBeforeThePlannedWakeupWakesASleepingThread) {
    MOXEventActiveGeneratorProperty property = defaults();
    ASSERT_NE(start(&property), nullptr);
    TimedListener far;
    TimedListener now;
    ASSERT_TRUE(post(fromNow(10.0), far, Storage("far"), 0));
    // The event thread changes this word while the test looks at it, so it is read through an
    // atomic reference.
    std::atomic_ref<uint32_t> word(reinterpret_cast<MOXEventSmartTimer *>(timer_)->wakeState);
    const MOXNtpTime zero = {0, 0};
    for (int i = 0; i < 20; ++i) {
        // Waits up to about 3 s for the thread to fall asleep, so that the post meets a sleeping
        // thread and not one still busy with its pass.
        for (int j = 0; j < 30000 && word.load() != 2; ++j) { // asleep on the timer
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_EQ(word.load(), 2u) << "round " << i;
        const auto posted = std::chrono::steady_clock::now();
        // Time zero lies far in the past, so the event is due at once. The key is the seven
        // characters of "now-key" and the zero after them.
        ASSERT_TRUE(post(zero, now, Storage("now-key"), 8));
        ASSERT_TRUE(now.waitCalls(i + 1, 8000)) << "round " << i;
        // Five seconds is halfway between firing at once and the ten seconds a lost wake-up would
        // take.
        EXPECT_LT(std::chrono::duration<double>(now.firedAt - posted).count(), 5.0);
    }
    EXPECT_EQ(far.calls.load(), 0);
    stop();
}
