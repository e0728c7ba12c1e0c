/*
 * Runs retryInterrupted on a scripted call and checks the result, the number of calls and the
 * errno left by a failure.
 */
#include "osapi/interrupted.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A call that fails with the given errors in turn, then gives 7.
struct Scripted {
    std::initializer_list<int> errors;
    int calls = 0;
    int operator()() {
        if (calls < static_cast<int>(errors.size())) {
            errno = errors.begin()[calls++];
            return -1;
        }
        ++calls;
        return 7;
    }
};

TEST(Interrupted, OnlyAnInterruptionIsTriedAgain) {
    struct Case {
        std::initializer_list<int> errors;
        int result;
        int calls;
        int errnoAfter;
    } cases[] = {
        {{}, 7, 1, 0},
        {{EINTR}, 7, 2, 0},
        {{EINTR, EINTR, EINTR}, 7, 4, 0},
        {{EAGAIN}, -1, 1, EAGAIN},
        {{EINTR, ECONNREFUSED}, -1, 2, ECONNREFUSED},
    };
    for (const Case &c : cases) {
        Scripted call{c.errors};
        errno = 0;
        EXPECT_EQ(pavo::osapi::retryInterrupted(call), c.result);
        EXPECT_EQ(call.calls, c.calls);
        // After a success errno may still hold the EINTR of an earlier try, so it is compared only
        // for failures.
        if (c.result == -1) {
            EXPECT_EQ(errno, c.errnoAfter);
        }
    }
}

} // namespace
