// The one reading of a remote participant's lease: only a finite lease above
// zero runs out, and any other is INFINITE as a remote writer's liveliness
// lease.
#include <gtest/gtest.h>

#include "pres/participantLease.hpp"

namespace {

using pavo::pres::participant::effectiveLease;
using pavo::pres::participant::leaseExpires;

TEST(ParticipantLease, OnlyAFiniteLeaseAboveZeroExpiresAndAnyOtherIsInfinite) {
    struct Case {
        const char *name;
        MOXNtpTime lease;
        bool expires;
    };
    const Case cases[] = {
        {"one fraction", {0, 1}, true},
        {"ten seconds", {10, 0}, true},
        {"longest finite", {0xFFFFFFFEll, 0xFFFFFFFFu}, true},
        {"zero", {0, 0}, false},
        {"minus one fraction", {-1, 0xFFFFFFFFu}, false},
        {"minus one second", {-1, 0}, false},
        {"most negative 32-bit seconds", {-0x80000000ll, 0xFFFFFFFFu}, false},
        {"infinite", MOX_NTP_TIME_INFINITE, false},
        {"infinite seconds, zero fraction", {0xFFFFFFFFll, 0}, false},
    };
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    for (const Case &c : cases) {
        EXPECT_EQ(leaseExpires(c.lease), c.expires) << c.name;
        const MOXNtpTime effective = effectiveLease(c.lease);
        const MOXNtpTime expected = c.expires ? c.lease : infinite;
        EXPECT_EQ(effective.sec, expected.sec) << c.name;
        EXPECT_EQ(effective.frac, expected.frac) << c.name;
    }
}

} // namespace
