// A mock clock for code that reads time through a MOXClock: stopped by
// default, so time moves only when the test moves it.
#ifndef tests_support_mockClock_h
#define tests_support_mockClock_h
#include <cstdint>

#include "clock/clock_clock.h"
#include "osapi/osapi_time.h"

namespace pavo::test {

class MockClock {
  public:
    // A stopped clock at start, over an internal clock of internalKind
    // (MOX_MOCK_CLOCK_INTERNAL_KIND_*).
    explicit MockClock(MOXNtpTime start = {1000, 0},
                       int32_t internalKind = MOX_MOCK_CLOCK_INTERNAL_KIND_SYSTEM);
    // A clock that runs from its internal clock's time, or stays stopped there.
    static MockClock atInternalTime(bool stopped,
                                    int32_t internalKind = MOX_MOCK_CLOCK_INTERNAL_KIND_SYSTEM);
    ~MockClock();
    MockClock(MockClock &&other) noexcept;
    MockClock(const MockClock &) = delete;
    MockClock &operator=(const MockClock &) = delete;
    MockClock &operator=(MockClock &&) = delete;

    // What the code under test takes.
    MOXClock *clock() const { return mock_ != nullptr ? &mock_->parent : nullptr; }
    MOXMockClock *mock() const { return mock_; }
    // The time the clock reads now; {0, 0} (and a test failure) if it cannot.
    MOXNtpTime now() const;
    void advance(const MOXNtpTime &delta);
    void advanceSeconds(int64_t seconds);
    void advanceMilliseconds(uint32_t milliseconds);
    // Only while stopped.
    bool set(const MOXNtpTime &time);
    bool stop();
    bool start();

  private:
    explicit MockClock(MOXMockClock *mock) : mock_(mock) {}
    MOXMockClock *mock_ = nullptr;
};

} // namespace pavo::test

#endif
