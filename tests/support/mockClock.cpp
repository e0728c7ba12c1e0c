/*
 * Owns a MOXMockClock and turns failures in its set-up, reads and advances into test failures. The
 * set, stop and start calls instead return their result, so a test can check a refusal.
 */
#include "support/mockClock.h"

#include <gtest/gtest.h>
#include <utility>

namespace pavo::test {
namespace {

// A failed creation is recorded but still returns null, so the constructor and now() check the
// pointer.
MOXMockClock *make(bool stopped, int32_t internalKind) {
    const MOXMockClockProperty property = {stopped ? 1 : 0, internalKind};
    MOXMockClock *mock = MOXMockClock_new(&property);
    EXPECT_NE(mock, nullptr) << "mock clock";
    return mock;
}

} // namespace

// Created stopped because the time can be set only while the clock is stopped.
MockClock::MockClock(MOXNtpTime start, int32_t internalKind) : mock_(make(true, internalKind)) {
    if (mock_ != nullptr) {
        EXPECT_TRUE(MOXMockClock_setTime(mock_, &start));
    }
}

MockClock MockClock::atInternalTime(bool stopped, int32_t internalKind) {
    return MockClock(make(stopped, internalKind));
}

MockClock::~MockClock() {
    MOXMockClock_delete(mock_);
}

// Leaves other without a clock, so that two objects never own the same one.
MockClock::MockClock(MockClock &&other) noexcept : mock_(std::exchange(other.mock_, nullptr)) {}

MOXNtpTime MockClock::now() const {
    MOXNtpTime t = {0, 0};
    EXPECT_TRUE(mock_ != nullptr && mock_->parent.getTime(&mock_->parent, &t)) << "mock clock read";
    return t;
}

void MockClock::advance(const MOXNtpTime &delta) {
    EXPECT_TRUE(MOXMockClock_advance(mock_, &delta));
}

void MockClock::advanceSeconds(int64_t seconds) {
    EXPECT_TRUE(MOXMockClock_advanceSeconds(mock_, seconds));
}

// Converts to NTP seconds and fraction first, then takes the same path as advance.
void MockClock::advanceMilliseconds(uint32_t milliseconds) {
    MOXNtpTime delta = {0, 0};
    MOXNtpTime_packFromMillisec(delta, milliseconds);
    advance(delta);
}

bool MockClock::set(const MOXNtpTime &time) {
    return MOXMockClock_setTime(mock_, &time) != 0;
}

bool MockClock::stop() {
    return MOXMockClock_stop(mock_) != 0;
}

bool MockClock::start() {
    return MOXMockClock_start(mock_) != 0;
}

} // namespace pavo::test
