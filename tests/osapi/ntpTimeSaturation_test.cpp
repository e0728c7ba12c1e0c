// The saturating MOXNtpTime arithmetic as the liveliness and deadline
// events use it (lease + half lease, now - last assertion, now + period) at
// zero, at the largest finite and the infinite seconds, with negative
// differences and fraction carries and borrows, and the half of a lease.
#include <gtest/gtest.h>

#include "osapi/osapi_time.h"

namespace {

// One operation with its operands and exact result. A value is sec + frac / 2^32 seconds, and frac
// counts upwards for negative times too: {-2, 0x80000000} is -1.5 s.
struct Row {
    char op; // h: half of a, a: a + b, s: a - b
    MOXNtpTime a;
    // Not used by 'h', whose rows leave it at zero.
    MOXNtpTime b;
    MOXNtpTime expected;
};

// Expected values from tests/data/osapi/ntp_time_liveliness.py.
const Row kRows[] = {
    {'h', {0ll, 0x00000000u}, {0ll, 0x00000000u}, {0ll, 0x00000000u}},
    {'a', {0ll, 0x00000000u}, {0ll, 0x00000000u}, {0ll, 0x00000000u}},
    {'h', {1ll, 0x00000000u}, {0ll, 0x00000000u}, {0ll, 0x80000000u}},
    {'a', {1ll, 0x00000000u}, {0ll, 0x80000000u}, {1ll, 0x80000000u}},
    {'h', {3ll, 0x00000001u}, {0ll, 0x00000000u}, {1ll, 0x80000000u}},
    {'a', {3ll, 0x00000001u}, {1ll, 0x80000000u}, {4ll, 0x80000001u}},
    {'h', {1ll, 0xFFFFFFFFu}, {0ll, 0x00000000u}, {0ll, 0xFFFFFFFFu}},
    {'a', {1ll, 0xFFFFFFFFu}, {0ll, 0xFFFFFFFFu}, {2ll, 0xFFFFFFFEu}},
    {'h', {4294967294ll, 0xFFFFFFFFu}, {0ll, 0x00000000u}, {2147483647ll, 0x7FFFFFFFu}},
    {'a', {4294967294ll, 0xFFFFFFFFu}, {2147483647ll, 0x7FFFFFFFu}, {4294967295ll, 0xFFFFFFFFu}},
    {'h', {4294967295ll, 0xFFFFFFFFu}, {0ll, 0x00000000u}, {2147483647ll, 0xFFFFFFFFu}},
    {'a', {4294967295ll, 0xFFFFFFFFu}, {2147483647ll, 0xFFFFFFFFu}, {4294967295ll, 0xFFFFFFFFu}},
    {'h', {-3ll, 0x00000000u}, {0ll, 0x00000000u}, {-2ll, 0x80000000u}},
    {'a', {-3ll, 0x00000000u}, {-2ll, 0x80000000u}, {-5ll, 0x80000000u}},
    {'s', {10ll, 0x00000005u}, {4ll, 0x00000007u}, {5ll, 0xFFFFFFFEu}},
    {'s', {4ll, 0x00000007u}, {10ll, 0x00000005u}, {-6ll, 0x00000002u}},
    {'s', {0ll, 0x00000000u}, {4294967295ll, 0xFFFFFFFFu}, {-4294967295ll, 0x00000000u}},
    {'s', {-5ll, 0x00000007u}, {4294967295ll, 0xFFFFFFFFu}, {-4294967295ll, 0x00000000u}},
    {'s', {0ll, 0x00000005u}, {4294967295ll, 0xFFFFFFFFu}, {-4294967295ll, 0x00000000u}},
    {'s', {4294967294ll, 0x00000000u}, {-4294967295ll, 0x00000001u}, {4294967294ll, 0xFFFFFFFFu}},
    {'s', {1000ll, 0x00000000u}, {1000ll, 0x00000000u}, {0ll, 0x00000000u}},
    {'a', {1000ll, 0x80000000u}, {0ll, 0x80000000u}, {1001ll, 0x00000000u}},
    {'a', {4294967294ll, 0x80000000u}, {0ll, 0x80000000u}, {4294967295ll, 0x00000000u}},
    {'a', {4294967293ll, 0x00000000u}, {1ll, 0xFFFFFFFFu}, {4294967294ll, 0xFFFFFFFFu}},
    {'a', {1000ll, 0x00000000u}, {4294967295ll, 0xFFFFFFFFu}, {4294967295ll, 0xFFFFFFFFu}},
    {'a', {-4294967295ll, 0x00000000u}, {-1ll, 0x00000000u}, {-4294967295ll, 0x00000000u}},
};

TEST(NtpTimeSaturation, SumsDifferencesAndHalvesMatchTheTable) {
    for (const Row &r : kRows) {
        // Prints frac in decimal, so 0x80000000 appears as 2147483648 in a failure message.
        SCOPED_TRACE(testing::Message() << r.op << " {" << r.a.sec << "," << r.a.frac << "} {"
                                        << r.b.sec << "," << r.b.frac << "}");
        MOXNtpTime got{};
        switch (r.op) {
        case 'h':
            // An odd second moves into the fraction and the lowest fraction bit is dropped: {3, 1}
            // gives {1, 0x80000000}. The largest value is halved like any other number and does
            // not stay infinite.
            MOXNtpTime_half(got, r.a);
            break;
        case 'a':
            // A fraction overflow carries: {1, 0xFFFFFFFF} + {0, 0xFFFFFFFF} gives {2,
            // 0xFFFFFFFE}. Sums beyond the top end at {4294967295, 0xFFFFFFFF}, those below the
            // bottom at {-4294967295, 0}.
            MOXNtpTime_add(got, r.a, r.b);
            break;
        default:
            // A fraction that is too small borrows a second: {10, 5} - {4, 7} gives {5,
            // 0xFFFFFFFE}. Taking away the infinite value gives {-4294967295, 0}, while the row
            // that overflows upwards ends at {4294967294, 0xFFFFFFFF}, just below the infinite
            // seconds.
            MOXNtpTime_subtract(got, r.a, r.b);
            break;
        }
        // Both parts are compared, since a saturated result can have the right seconds and a wrong
        // fraction.
        EXPECT_EQ(got.sec, r.expected.sec);
        EXPECT_EQ(got.frac, r.expected.frac);
    }
}

} // namespace
