// The posting rules, keyed replacement and the firing pass, driven through the
// passive generator on a stopped mock clock.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <thread>

#include "clock/clock_clock.h"
#include "event/event_passiveGenerator.h"
#include "eventTestSupport.h"
#include "reda/reda_worker.h"
#include "support/mockClock.h"

using eventtest::RecordingListener;
using eventtest::seconds;
using eventtest::Storage;

namespace {

// Drives a passive event generator by hand: tests post events, move a mock clock that otherwise
// stands still at 1000 s, and run firing passes themselves. Outcomes are read from what the
// listeners recorded and straight from the generator's pending list, so the tests depend on that
// list's layout as well as on the calls. The order is post, advance, fire, since an event whose
// time has come still waits for the next pass. Tests that need a timeout property, a failing clock
// or an identity build and delete a generator of their own beside the shared one.
class PassiveGeneratorTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_NE(mock_, nullptr);
        generator_ = MOXEventPassiveGenerator_new(&mock_->parent, nullptr, nullptr);
        ASSERT_NE(generator_, nullptr);
    }
    void TearDown() override { MOXEventPassiveGenerator_delete(generator_); }

    // Only the first keyLength bytes of the storage take part in the key comparison; 0 posts
    // without a key. The listener goes in by address, so it must outlive its pending event.
    int post(const MOXNtpTime &time, const MOXNtpTime &snooze, RecordingListener &listener,
             const Storage &storage, int keyLength) {
        return generator_->postEvent(reinterpret_cast<MOXEventGenerator *>(generator_), &time,
                                     &snooze, &listener.listener, storage.bytes, keyLength,
                                     nullptr);
    }
    int fire() { return MOXEventPassiveGenerator_fire(generator_, nullptr); }
    // A failed ASSERT here returns from advance alone; the calling test runs on with the clock
    // where it was.
    void advance(double s) {
        const MOXNtpTime delta = seconds(s);
        ASSERT_TRUE(MOXMockClock_advance(mock_, &delta));
    }
    // Turns an offset into an absolute time: at(2) is 1002 s, which the clock reaches after
    // advance(2). The base repeats the start given to clock_, so the two must change together.
    MOXNtpTime at(double fromStart) {
        MOXNtpTime t;
        const MOXNtpTime base = {1000, 0};
        const MOXNtpTime offset = seconds(fromStart);
        MOXNtpTime_add(t, base, offset);
        return t;
    }
    // The cast works only while the list node sits at the very start of MOXEvent.
    MOXEvent *firstPending() {
        return reinterpret_cast<MOXEvent *>(REDAInlineList_getFirst(&generator_->pending));
    }

    // Must stay declared before mock_, whose initializer calls into it; members are initialized in
    // declaration order.
    pavo::test::MockClock clock_{{1000, 0}}; // stopped
    MOXMockClock *mock_ = clock_.mock();
    MOXEventPassiveGenerator *generator_ = nullptr;
    const MOXNtpTime zero_ = {0, 0};
};

TEST_F(PassiveGeneratorTest, KeyedPostingsReplaceOnlySameListenerAndKey) {
    RecordingListener a;
    RecordingListener b;
    EXPECT_TRUE(post(at(5), zero_, a, Storage("key1xxxxFIRST"), 8));
    // The first 8 bytes, "key1xxxx", match the posting before, so this one takes its place; the
    // differing tails lie outside the key and show which one survived.
    EXPECT_TRUE(post(at(6), zero_, a, Storage("key1xxxxSECOND"), 8));
    EXPECT_EQ(REDAInlineList_getSize(&generator_->pending), 1);
    EXPECT_STREQ(reinterpret_cast<char *>(firstPending()->storage), "key1xxxxSECOND");
    EXPECT_EQ(MOXNtpTime_compare(firstPending()->time, at(6)), 0);
    // A later time moves a passive generator's event later.
    EXPECT_TRUE(post(at(2), zero_, b, Storage("key1xxxx"), 8)); // other listener
    EXPECT_TRUE(post(at(2), zero_, a, Storage("key1"), 0));     // no key
    EXPECT_TRUE(post(at(2), zero_, a, Storage("key1"), 0));
    // Four remain: SECOND, the other listener's event, and both unkeyed ones, which do not replace
    // each other although their bytes are identical.
    EXPECT_EQ(REDAInlineList_getSize(&generator_->pending), 4);
}

TEST_F(PassiveGeneratorTest, FiresOnlyWhenCalledAndOnTheCallersThread) {
    // The listener must be the first member: the callback receives only a pointer to it and casts
    // that back to the whole struct.
    struct ThreadListener {
        MOXEventListener listener;
        pthread_t thread;
        int calls;
    } l = {{[](const MOXEventListener *self, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
               const MOXNtpTime *, const MOXNtpTime *, void *, REDAWorker *) {
               auto *t = reinterpret_cast<ThreadListener *>(const_cast<MOXEventListener *>(self));
               t->thread = pthread_self();
               ++t->calls;
               return 0;
           }},
           {},
           0};
    // Time 0 lies long before the clock's 1000 s, so the event is due from the start and nothing
    // but the absence of a fire call holds it back.
    const MOXNtpTime time = zero_;
    Storage storage("x");
    ASSERT_TRUE(generator_->postEvent(reinterpret_cast<MOXEventGenerator *>(generator_), &time,
                                      &zero_, &l.listener, storage.bytes, 0, nullptr));
    advance(100);
    EXPECT_EQ(l.calls, 0);
    std::thread other([&] { EXPECT_TRUE(fire()); });
    // Read before the join, because a joined std::thread no longer holds its handle. The join also
    // makes the other thread's writes to l visible to the checks that follow.
    const pthread_t otherId = other.native_handle();
    other.join();
    EXPECT_EQ(l.calls, 1);
    EXPECT_TRUE(pthread_equal(l.thread, otherId));
    EXPECT_EQ(REDAInlineList_getSize(&generator_->pending), 0);
}

TEST_F(PassiveGeneratorTest, DueEventsFireInPostingOrderAndInfiniteNever) {
    RecordingListener l;
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    EXPECT_TRUE(post(at(1), zero_, l, Storage("A"), 0));
    EXPECT_TRUE(post(at(1), zero_, l, Storage("B"), 0));
    EXPECT_TRUE(post(infinite, zero_, l, Storage("never"), 0));
    // Posted last but fires first: A and B are not due until 1001 s, and posting order decides
    // only between events that are due together.
    EXPECT_TRUE(post(zero_, zero_, l, Storage("now"), 0));
    EXPECT_TRUE(fire());
    EXPECT_EQ(l.seen, (std::vector<std::string>{"now"}));
    advance(1);
    EXPECT_TRUE(fire());
    EXPECT_EQ(l.seen, (std::vector<std::string>{"now", "A", "B"}));
    advance(1e6);
    EXPECT_TRUE(fire());
    EXPECT_EQ(l.calls, 3);
    // The infinite event is still pending even after a million seconds.
    EXPECT_EQ(REDAInlineList_getSize(&generator_->pending), 1);
}

// What a firing thread waits on: a hook after each posting (a refused
// posting calls none; a removed hook is not called again) and the earliest
// pending time, rescheduled events included.
TEST_F(PassiveGeneratorTest, PostHookAndNextTimeTellTheFiringThreadWhenToRun) {
    MOXNtpTime next{0, 0};
    // Starting from {0, 0} proves that the infinite value was written by the call, which reports
    // an empty list with 0.
    EXPECT_EQ(MOXEventPassiveGenerator_getNextTime(generator_, &next), 0);
    EXPECT_TRUE(MOXNtpTime_isInfinite(next));
    int hooked = 0;
    ASSERT_EQ(MOXEventPassiveGenerator_setPostHook(
                  generator_, [](void *param) { ++*static_cast<int *>(param); }, &hooked),
              1);
    RecordingListener l;
    EXPECT_TRUE(post(at(7), zero_, l, Storage("late"), 0));
    EXPECT_TRUE(post(at(2), seconds(0.5), l, Storage("early"), 0));
    // One byte over the storage size is refused, so the hook count stays at the two accepted
    // postings.
    EXPECT_FALSE(post(at(1), zero_, l, Storage("key"), MOX_EVENT_STORAGE_SIZE + 1));
    EXPECT_EQ(hooked, 2);
    EXPECT_EQ(MOXEventPassiveGenerator_getNextTime(generator_, &next), 1);
    EXPECT_EQ(MOXNtpTime_compare(next, at(2)), 0); // when due, not with the snooze
    l.result = 1;
    l.writeNewTime = true;
    l.newTime = at(9);
    advance(2);
    // Only "early" is due at 1002 s. The listener moves it to 1009 s, which leaves "late" at 1007
    // s as the earliest.
    EXPECT_TRUE(fire());
    EXPECT_EQ(MOXEventPassiveGenerator_getNextTime(generator_, &next), 1);
    EXPECT_EQ(MOXNtpTime_compare(next, at(7)), 0);
    advance(5);
    EXPECT_TRUE(fire()); // "late" goes to 9 as well
    EXPECT_EQ(MOXEventPassiveGenerator_getNextTime(generator_, &next), 1);
    EXPECT_EQ(MOXNtpTime_compare(next, at(9)), 0);
    ASSERT_EQ(MOXEventPassiveGenerator_setPostHook(generator_, nullptr, &hooked), 1);
    EXPECT_TRUE(post(at(1), zero_, l, Storage("unhooked"), 0));
    EXPECT_EQ(hooked, 2);
    EXPECT_EQ(MOXEventPassiveGenerator_getNextTime(nullptr, &next), 0);
    EXPECT_EQ(MOXEventPassiveGenerator_setPostHook(nullptr, nullptr, nullptr), 0);
}

TEST_F(PassiveGeneratorTest, ResultReschedulesAtNewTimePlusSnoozeOrDrops) {
    RecordingListener l;
    l.result = 1;
    l.writeNewTime = true;
    l.newTime = at(3);
    const MOXNtpTime snooze = seconds(0.25);
    EXPECT_TRUE(post(zero_, snooze, l, Storage("p"), 0));
    EXPECT_TRUE(fire());
    EXPECT_EQ(MOXNtpTime_compare(l.lastSnoozeIn, snooze), 0);
    MOXEvent *event = firstPending();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(MOXNtpTime_compare(event->time, at(3)), 0);
    EXPECT_EQ(MOXNtpTime_compare(event->fireTime, at(3.25)), 0);
    // Saturating: a time near the end of the range plus the snooze is clamped.
    l.newTime = MOXNtpTime{0xFFFFFFFEll, 0xFFFFFFFFu};
    // The clock reaches 1003 s, the event's time but not yet its fireTime of 1003.25 s. It fires
    // all the same: being due is judged without the snooze. Adding 0.25 s to the new time then
    // carries the seconds from 0xFFFFFFFE to 0xFFFFFFFF.
    advance(3);
    EXPECT_TRUE(fire());
    event = firstPending();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->fireTime.sec, 0xFFFFFFFFll); // clamped, not wrapped
    EXPECT_TRUE(MOXNtpTime_isInfinite(event->fireTime));
    // Result 0 drops it.
    l.result = 0;
    EXPECT_TRUE(post(zero_, zero_, l, Storage("q"), 0));
    EXPECT_TRUE(fire());
    // The one left is "p", rescheduled close to the end of the range; "q" fired and was dropped.
    EXPECT_EQ(REDAInlineList_getSize(&generator_->pending), 1);
}

TEST_F(PassiveGeneratorTest, RescheduledBeforeNowWaitsForTheNextCall) {
    RecordingListener l;
    l.result = 1; // newTime stays {0, 0}: due at once, but only at the next pass
    EXPECT_TRUE(post(zero_, zero_, l, Storage("again"), 0));
    // If a pass took up events rescheduled during it, this listener would keep it running without
    // end, as its new time is always past.
    EXPECT_TRUE(fire());
    EXPECT_EQ(l.calls, 1);
    EXPECT_TRUE(fire());
    EXPECT_EQ(l.calls, 2);
}

TEST_F(PassiveGeneratorTest, RepostWhileFiringDropsTheOldEventAndKeepsTheNew) {
    RecordingListener l;
    l.result = 1;
    l.context = this;
    l.during = [](RecordingListener *self, void *) {
        auto *test = static_cast<PassiveGeneratorTest *>(self->context);
        // Limits the repost to the first call. The two storages share the one-byte key "k", so the
        // new posting replaces the event being fired, and the result of 1 no longer brings the old
        // one back.
        if (self->calls == 0) {
            EXPECT_TRUE(test->post(test->at(10), test->zero_, *self, Storage("k-new"), 1));
        }
    };
    EXPECT_TRUE(post(zero_, zero_, l, Storage("k-old"), 1));
    EXPECT_TRUE(fire());
    ASSERT_EQ(REDAInlineList_getSize(&generator_->pending), 1);
    EXPECT_STREQ(reinterpret_cast<char *>(firstPending()->storage), "k-new");
    EXPECT_EQ(MOXNtpTime_compare(firstPending()->time, at(10)), 0);
}

TEST_F(PassiveGeneratorTest, TimeBasedLoggingComparesStrictlyWithTheThreshold) {
    MOXEventPassiveGeneratorProperty property = MOX_EVENT_PASSIVE_GENERATOR_PROPERTY_DEFAULT;
    property.eventTimeout = seconds(0.5);
    MOXEventPassiveGenerator *timed =
        MOXEventPassiveGenerator_new(&mock_->parent, &property, nullptr);
    ASSERT_NE(timed, nullptr);
    struct Case {
        double runs;
        double lateBy; // 0: posted with time {0, 0}
        int executing;
        int waiting;
    };
    // With a timeout of 0.5 s, running 0.6 s or waiting 0.75 s logs once, while exactly 0.5 s of
    // either logs nothing.
    const Case cases[] = {{0.6, 0, 1, 0}, {0.5, 0, 0, 0}, {0, 0.75, 0, 1}, {0, 0.5, 0, 0}};
    for (const Case &c : cases) {
        eventtest::LogCapture log(0x07);
        RecordingListener l;
        l.context = this;
        // Static so that the captureless lambda below can read it; during takes no capturing
        // lambda here.
        static double runFor;
        runFor = c.runs;
        l.during = [](RecordingListener *self, void *) {
            static_cast<PassiveGeneratorTest *>(self->context)->advance(runFor);
        };
        MOXNtpTime now;
        ASSERT_TRUE(mock_->parent.getTime(&mock_->parent, &now));
        const MOXNtpTime time = c.lateBy > 0 ? now : zero_;
        Storage storage("t");
        ASSERT_TRUE(timed->postEvent(reinterpret_cast<MOXEventGenerator *>(timed), &time, &zero_,
                                     &l.listener, storage.bytes, 0, nullptr));
        // Events posted with time {0, 0} are fired 5 s later, ten times the timeout, yet must log
        // no waiting: such a time sets no moment to be late against.
        advance(c.lateBy > 0 ? c.lateBy : 5.0);
        EXPECT_TRUE(MOXEventPassiveGenerator_fire(timed, nullptr));
        EXPECT_EQ(log.count("executing the event"), c.executing) << c.runs << " " << c.lateBy;
        EXPECT_EQ(log.count("waiting to trigger the event"), c.waiting)
            << c.runs << " " << c.lateBy;
    }
    MOXEventPassiveGenerator_delete(timed);
}

int failingGetTime(MOXClock *, MOXNtpTime *) {
    return 0;
}

TEST_F(PassiveGeneratorTest, FailedClockReadFiresNothing) {
    MOXClock broken = {failingGetTime, nullptr, nullptr, nullptr};
    MOXEventPassiveGenerator *g = MOXEventPassiveGenerator_new(&broken, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    RecordingListener l;
    Storage storage("s");
    ASSERT_TRUE(g->postEvent(reinterpret_cast<MOXEventGenerator *>(g), &zero_, &zero_, &l.listener,
                             storage.bytes, 0, nullptr));
    {
        eventtest::LogCapture log;
        // The pass still returns true; the failed clock read shows only in the log, and the event
        // stays pending.
        EXPECT_TRUE(MOXEventPassiveGenerator_fire(g, nullptr));
        EXPECT_TRUE(log.contains("!getTime"));
    }
    EXPECT_EQ(l.calls, 0);
    EXPECT_EQ(REDAInlineList_getSize(&g->pending), 1);
    MOXEventPassiveGenerator_delete(g);
}

TEST_F(PassiveGeneratorTest, RefusesAKeyLongerThanTheStorageAndANullClock) {
    RecordingListener l;
    eventtest::LogCapture log;
    EXPECT_FALSE(post(zero_, zero_, l, Storage("s"), MOX_EVENT_STORAGE_SIZE + 1));
    EXPECT_TRUE(log.contains("!precondition"));
    // The limit is inclusive: a key may fill the whole storage.
    EXPECT_TRUE(post(zero_, zero_, l, Storage("s"), MOX_EVENT_STORAGE_SIZE));
    EXPECT_EQ(MOXEventPassiveGenerator_new(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(PassiveGeneratorTest, ActivityEntryIsCopiedAndPushedWithTheIdentity) {
    const int32_t identity[3] = {1, 2, 3};
    MOXEventPassiveGenerator *g = MOXEventPassiveGenerator_new(&mock_->parent, nullptr, identity);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->identity.entry.format, nullptr);
    MOXOsapiContext *context = MOXOsapiContext_new(4, 0);
    ASSERT_NE(context, nullptr);
    MOXEventActivityContextStorage activity{};
    activity.entityWord = 0x44;
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS;
    activity.entry.record.format = "DO %s";
    // Points into this very object. A plain copy would leave the event pointing at the caller's
    // params, hence the later check that the event's pointer leads to its own array.
    activity.entry.record.params = activity.entry.params;
    activity.entry.params[0] = const_cast<char *>("x");
    struct Seen {
        MOXEventListener listener;
        MOXOsapiContext *context;
        uint32_t depth;
        const void *top;
        int32_t word;
        MOXEventPassiveGenerator *g;
    } seen = {{[](const MOXEventListener *self, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
                  const MOXNtpTime *, const MOXNtpTime *, void *, REDAWorker *) {
                  auto *s = reinterpret_cast<Seen *>(const_cast<MOXEventListener *>(self));
                  s->depth = s->context->depth;
                  // Has to be read inside the callback, since the entries are popped again before
                  // fire returns.
                  s->top = s->depth > 0 ? s->context->entries[s->depth - 1].record : nullptr;
                  s->word = s->g->identity.value[3];
                  return 0;
              }},
              context,
              0,
              nullptr,
              0,
              g};
    REDAWorker worker{};
    worker.activityContext = context;
    Storage storage("a");
    ASSERT_TRUE(g->postEvent(reinterpret_cast<MOXEventGenerator *>(g), &zero_, &zero_,
                             &seen.listener, storage.bytes, 0, &activity));
    MOXEvent *event = reinterpret_cast<MOXEvent *>(REDAInlineList_getFirst(&g->pending));
    EXPECT_EQ(event->activityStorage.entry.record.params, event->activityStorage.entry.params);
    // Taken before firing, while the event is still pending; afterwards only the address is
    // compared.
    const void *expectedTop = &event->activityStorage.entry.record;
    EXPECT_TRUE(MOXEventPassiveGenerator_fire(g, &worker));
    // Two entries: the generator's identity below and the event's activity on top. The activity's
    // entityWord, 0x44, shows up as the fourth identity value, after the three passed in.
    EXPECT_EQ(seen.depth, 2u);
    EXPECT_EQ(seen.top, expectedTop);
    EXPECT_EQ(seen.word, 0x44);
    EXPECT_EQ(context->depth, 0u);
    // The dropped event's record serves the next posting, which has no
    // activity: nothing of the old entry may be pushed with it.
    ASSERT_TRUE(g->postEvent(reinterpret_cast<MOXEventGenerator *>(g), &zero_, &zero_,
                             &seen.listener, storage.bytes, 0, nullptr));
    MOXEvent *reused = reinterpret_cast<MOXEvent *>(REDAInlineList_getFirst(&g->pending));
    EXPECT_EQ(reused, event);
    const MOXEventActivityContextStorage none{};
    EXPECT_EQ(std::memcmp(&reused->activityStorage, &none, sizeof none), 0);
    // A value the callback cannot leave by chance, so the 0 below proves that it ran. Without an
    // activity not even the identity entry is pushed.
    seen.depth = 99;
    EXPECT_TRUE(MOXEventPassiveGenerator_fire(g, &worker));
    EXPECT_EQ(seen.depth, 0u);
    MOXOsapiContext_delete(context);
    MOXEventPassiveGenerator_delete(g);
}

} // namespace
