/*
 * Checks how a process identifies its host and itself: host ids taken from interface addresses, a
 * hardware address and its digest, uuids, random times, and process liveness, memory and CPU
 * figures. The interface tests compare the results with what the ip tool reports and skip
 * themselves unless they run in a suitable network namespace. The digest test swaps in its own
 * hardware address source, which is global and must be put back. Other expectations come from
 * system calls made beside the tested ones.
 */
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_process.h"
#include "support/logCapture.h"
#include "support/network.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using pavo::test::enterPrivateNetwork;
using pavo::test::onlyLoopback;
using pavo::test::run;
using pavo::test::sh;

// Every level of osapi.
struct LogCapture : pavo::test::LogCapture {
    LogCapture() : pavo::test::LogCapture(MOXOsapiLog_setBitmaps, 0xFF) {}
};

// The one-line output of ip starts with the index, as in "5: pvup...", and atoi stops at the
// colon. Empty output gives 0.
unsigned ifIndex(const char *name) {
    const std::string out = run(std::string("ip -o link show ") + name);
    return static_cast<unsigned>(std::atoi(out.c_str()));
}

TEST(Host, LoopbackOnlyHostUsesTheDefaultId) {
    if (!onlyLoopback())
        GTEST_SKIP() << "needs the isolated namespace";
    LogCapture log;
    EXPECT_EQ(MOXOsapiHost_getId(), 0x7F000001u);
    EXPECT_TRUE(log.contains("using default host-id (0X7F000001)"));
}

TEST(Host, IdsFromInterfaceAddresses) {
    if (!enterPrivateNetwork())
        GTEST_SKIP() << "needs root inside the isolated namespace";
    // The down interface comes first in the system's list (lower index) and
    // is skipped with a warning.
    ASSERT_EQ(sh("ip link add pvdown type veth peer name pvup"), 0);
    // The kernel chooses which end gets the lower index. If it is the wrong one, the names are
    // swapped through a third name, since two interfaces cannot share one. This comes before any
    // link is set up, because renaming wants the link down.
    if (ifIndex("pvdown") > ifIndex("pvup")) {
        ASSERT_EQ(sh("ip link set pvdown name pvtmp && ip link set pvup name pvdown && "
                     "ip link set pvtmp name pvup"),
                  0);
    }
    ASSERT_EQ(sh("ip addr add 10.9.9.9/24 dev pvdown"), 0);
    ASSERT_EQ(sh("ip addr add 192.168.1.10/24 dev pvup"), 0);
    // nodad skips duplicate address detection, so the address is usable at once instead of staying
    // tentative.
    ASSERT_EQ(sh("ip -6 addr add 2001:db8::a0b:c0d/64 dev pvup nodad"), 0);
    ASSERT_EQ(sh("ip link set pvup up"), 0);
    {
        LogCapture log;
        EXPECT_EQ(MOXOsapiHost_getId(), 0xC0A8010Au);
        EXPECT_TRUE(log.contains("inactive interface"));
    }
    // The IPv6 id uses the last four bytes of the address, 0A 0B 0C 0D, with the last one highest,
    // the opposite order from the IPv4 id above.
    EXPECT_EQ(MOXOsapiHost_getIdWithAddressFamily(MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV6), 0x0D0C0B0Au);
    MOXOsapiHostInterface info;
    // Success is 0 here, unlike the calls in this directory that return 1.
    ASSERT_EQ(MOXOsapi_getFirstValidInterface(&info, MOX_OSAPI_HOST_ADDRESS_FAMILY_IPV4), 0);
    EXPECT_STREQ(info.name, "pvup");

    unsigned char hw[8];
    MOXOsapiHost_getHWAddress(hw);
    const std::string link = run("ip -o link show pvup");
    const size_t at = link.find("link/ether ");
    ASSERT_NE(at, std::string::npos);
    // "link/ether " has 11 characters, so the text starts at the address, which is 17 characters
    // long: six pairs of digits and five colons.
    const std::string mac = link.substr(at + 11);
    char text[32];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3],
                  hw[4], hw[5]);
    EXPECT_EQ(mac.substr(0, 17), text);
    // An Ethernet address fills 6 of the 8 bytes; the other two must be zeroed rather than left as
    // they were.
    EXPECT_EQ(hw[6] | hw[7], 0);
    // Deleting one end of a veth pair removes the other as well.
    sh("ip link del pvup");
}

void zeroHW(unsigned char out[8]) {
    std::memset(out, 0, 8);
}
void fixedHW(unsigned char out[8]) {
    const unsigned char v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(out, v, 8);
}

TEST(Host, UniqueIdIsTheDigestOfTheHardwareAddress) {
    unsigned char id[16];
    MOXOsapiHost_setTestHWAddressFunction(zeroHW);
    MOXOsapiHost_getUniqueId(id);
    // The address is all zero but its digest is not, so the id counts as known.
    EXPECT_FALSE(MOXOsapiHost_isUnknown(id));
    // MD5 of eight zero bytes
    const unsigned char expected[4] = {0x7d, 0xea, 0x36, 0x2b};
    EXPECT_EQ(std::memcmp(id, expected, 4), 0);
    unsigned char other[16];
    MOXOsapiHost_setTestHWAddressFunction(fixedHW);
    MOXOsapiHost_getUniqueId(other);
    EXPECT_NE(std::memcmp(id, other, 16), 0);
    // Restores the real source for later tests.
    MOXOsapiHost_setTestHWAddressFunction(nullptr);
    const unsigned char zero[16] = {};
    EXPECT_TRUE(MOXOsapiHost_isUnknown(zero));
}

TEST(Host, UuidsDiffer) {
    MOXOsapiHostUuid a, b;
    MOXOsapiHost_generate_uuid(&a);
    MOXOsapiHost_generate_uuid(&b);
    EXPECT_TRUE(a.part1 != b.part1 || a.part2 != b.part2);
}

// Threads that make uuids at once each get their own (and share the
// counter mixed into them without a data race).
TEST(Host, UuidsFromSeveralThreadsDiffer) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // The vectors get their full size before the threads start and each thread writes to its own
    // one, so no lock is needed.
    std::vector<std::vector<MOXOsapiHostUuid>> made(kThreads, std::vector<MOXOsapiHostUuid>(kEach));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (MOXOsapiHostUuid &u : made[t]) {
                MOXOsapiHost_generate_uuid(&u);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    std::set<std::pair<uint64_t, uint32_t>> seen;
    for (const auto &each : made) {
        for (const MOXOsapiHostUuid &u : each) {
            seen.insert({static_cast<uint64_t>(u.part1), static_cast<uint32_t>(u.part2)});
        }
    }
    // A duplicate would collapse in the set: 4 threads with 500 uuids each must leave 2000
    // entries.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(Host, HostNameAndRandomTime) {
    char name[256];
    ASSERT_EQ(MOXOsapiHost_getHostName(name, sizeof(name)), 0);
    char expected[256];
    gethostname(expected, sizeof(expected));
    EXPECT_STREQ(name, expected);

    // With equal bounds the range is a single point, 5.5 seconds, since frac counts units of
    // 1/2^32 second.
    const MOXNtpTime t{5, 0x80000000u};
    MOXNtpTime out{};
    MOXOsapiHost_generateRandomTime(&out, &t, &t);
    EXPECT_EQ(out.sec, 5);
    EXPECT_EQ(out.frac, 0x80000000u);
    const MOXNtpTime lo{1, 0}, hi{3, 0};
    for (int i = 0; i < 50; ++i) {
        MOXOsapiHost_generateRandomTime(&out, &lo, &hi);
        // The upper bound itself is allowed, hence the case of exactly 3 seconds with no fraction.
        EXPECT_TRUE(out.sec >= 1 && (out.sec < 3 || (out.sec == 3 && out.frac == 0)));
    }
}

TEST(Process, Liveness) {
    // To kill(), 0 and -1 address groups of processes, so neither may pass for one live process.
    EXPECT_EQ(MOXOsapiProcess_isAlive(0), 0);
    EXPECT_EQ(MOXOsapiProcess_isAlive(-1), 0);
    EXPECT_EQ(MOXOsapiProcess_isAlive(static_cast<int32_t>(getpid())), 1);
    EXPECT_EQ(MOXOsapiProcess_getId(), static_cast<uint32_t>(getpid()));
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Until it is reaped, an exited child still occupies its process id.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(MOXOsapiProcess_isAlive(child), 0);
    EXPECT_EQ(MOXOsapiProcess_getPartitionId(), 0);
}

TEST(Process, MemoryAndCpu) {
    MOXOsapiProcessMemoryInfo mem{};
    ASSERT_EQ(MOXOsapiProcess_getMemoryInfo(&mem), 1);
    EXPECT_GT(mem.residentBytes, 0u);
    EXPECT_GE(mem.virtualBytes, mem.residentBytes);
    EXPECT_EQ(mem.residentBytes % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), 0u);

    // volatile keeps the compiler from dropping the loop, which exists to use up measurable CPU
    // time.
    volatile double x = 0;
    for (int i = 0; i < 30000000; ++i)
        x = x + i * 0.5;
    MOXOsapiProcessCpuInfo cpu{};
    ASSERT_EQ(MOXOsapiProcess_getCpuInfo(&cpu), 1);
    EXPECT_GT(cpu.userTime.sec * 1000000000.0 + cpu.userTime.frac * (1e9 / 4294967296.0), 0.0);
}

} // namespace
