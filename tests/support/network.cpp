/*
 * Gives tests network namespaces of their own and runs shell commands for them. A test either
 * moves its own thread into a new namespace or runs its body in a forked child, whose outcome
 * comes back as an exit status.
 */
#include "support/network.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pavo::test {
namespace {

// Differs from the 0 and 1 the child exits with after running the body, so the parent can tell a
// skip from a result.
constexpr int kSkipStatus = 77;

} // namespace

bool onlyLoopback() {
    struct if_nameindex *names = if_nameindex();
    if (names == nullptr) {
        return false;
    }
    int count = 0;
    bool loopback = false;
    // The array ends with an entry whose index is 0.
    for (const struct if_nameindex *n = names; n->if_index != 0; ++n) {
        ++count;
        loopback = loopback || std::strcmp(n->if_name, "lo") == 0;
    }
    if_freenameindex(names);
    return count == 1 && loopback;
}

bool enterPrivateNetwork() {
    // The order matters: unshare comes last, so a thread without root or with other interfaces is
    // turned away before anything changes.
    if (geteuid() != 0 || !onlyLoopback() || unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    const bool up = sh("ip link set lo up") == 0;
    EXPECT_TRUE(up) << "loopback up in the private namespace";
    return up;
}

void runInChildNamespace(const std::function<void()> &body) {
    if (sh("command -v ip") != 0) {
        GTEST_SKIP() << "the ip tool is missing";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0 || sh("ip link set lo up && ip link set lo multicast on && "
                                             "ip route add 224.0.0.0/4 dev lo") != 0) {
            _exit(kSkipStatus);
        }
        // IPv6 multicast goes nowhere without a local route (a plain one
        // in the local table does not deliver it); cases that need it say
        // so when it is missing.
        (void)sh("ip -6 route add local ff00::/8 dev lo table local || "
                 "ip -6 route add ff00::/8 dev lo");
        body();
        // Failures recorded in the child stay in its own memory, so they reach the parent as the
        // exit status. _exit skips the exit handlers and static destructors inherited from the
        // parent.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status and fails the test here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkipStatus) {
        GTEST_SKIP() << "cannot make a network namespace here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

int sh(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Output longer than the buffer arrives in pieces that are joined unchanged; the result is empty
// when the command cannot be started.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
        out += buffer;
    }
    pclose(p);
    return out;
}

} // namespace pavo::test
