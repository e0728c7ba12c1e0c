/*
 * Checks the listing of network interfaces by comparing it with what the ip command prints, and
 * checks the fake interfaces and the flag translation. Query holds one listing together with the
 * state that its release needs, and fromQuery and fromIp turn both sides into sets of "name
 * address" texts. The tests that need known interfaces skip themselves outside the isolated
 * namespace. The fake interfaces are shared by the whole process, so the test that enables them
 * must switch them off and clear them before it ends.
 */
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_socket.h"
#include "support/logCapture.h"
#include "support/network.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using pavo::test::onlyLoopback;
using pavo::test::run;
using pavo::test::sh;

// Warnings and errors of osapi.
struct LogCapture : pavo::test::LogCapture {
    LogCapture() : pavo::test::LogCapture(MOXOsapiLog_setBitmaps, 0x7) {}
};

// A private network namespace of this thread with a veth pair; only as root
// inside the isolated namespace of the test runner.
class InterfacesPrivateNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        // The commands below change the network setup, so nothing is created unless the thread has
        // first moved into its own namespace.
        if (!pavo::test::enterPrivateNetwork()) {
            GTEST_SKIP() << "needs root inside the isolated namespace";
        }
        ASSERT_EQ(sh("ip link add pvif0 type veth peer name pvif1"), 0);
        ASSERT_EQ(sh("ip addr add 192.168.1.10/24 dev pvif0"), 0);
        // The second address makes one interface yield two descriptions, which
        // ListsMatchIpAndFlagsFilter counts.
        ASSERT_EQ(sh("ip addr add 192.168.1.11/24 dev pvif0"), 0);
        // With nodad the kernel skips duplicate address detection, so the address is usable at
        // once instead of staying tentative.
        ASSERT_EQ(sh("ip -6 addr add 2001:db8::10/64 dev pvif0 nodad"), 0);
        ASSERT_EQ(sh("ip link set pvif0 up"), 0); // up, but not running: the peer is down
    }
    // Deleting one end of a veth pair removes the peer too. GoogleTest also calls TearDown after a
    // skipped SetUp, when pvif0 may not exist, so the result is not checked.
    void TearDown() override { sh("ip link del pvif0"); }
};

using Description = MOXOsapiSocket_InterfaceDescription;

// Owns one listing. Pass it by reference: a copy would release the same list a second time.
struct Query {
    ifaddrs *list = nullptr;
    int state = 0;
    Description *array = nullptr;
    int count = 0;
    // Also runs when get was never called or failed, and then passes on the initial or last stored
    // values.
    ~Query() { MOXOsapiSocket_freeInterfaces(state, list, 0, array); }
    // Keeps list and state from one call to the next, so a repeated get hands the earlier list
    // back to the library.
    int get(int kind, int flags) {
        return MOXOsapiSocket_getInterfaces(&list, &state, &array, &count, kind, flags, 0, -1);
    }
};

// With -o, ip prints one line per address: index, name, family, then address/prefix. The first
// four words are read and the address is cut at the slash. A set makes the order of the lines
// irrelevant.
std::set<std::string> fromIp(const char *family) {
    std::set<std::string> out;
    std::istringstream in(run(std::string("ip -o ") + family + " addr show"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string idx, name, fam, addr;
        w >> idx >> name >> fam >> addr;
        out.insert(name + " " + addr.substr(0, addr.find('/')));
    }
    return out;
}

std::set<std::string> fromQuery(const Query &q) {
    std::set<std::string> out;
    for (int i = 0; i < q.count; ++i) {
        // Large enough for the longest IPv6 text, which needs 46 bytes with its terminator.
        char text[64];
        const sockaddr *a = q.array[i].address;
        const void *raw =
            a->sa_family == AF_INET
                ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(a)->sin_addr)
                : &reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr;
        inet_ntop(a->sa_family, raw, text, sizeof(text));
        out.insert(std::string(q.array[i].name) + " " + text);
        // The name and address go into the set, but the index does not, so it is compared with the
        // system's own here.
        EXPECT_EQ(q.array[i].index, if_nametoindex(q.array[i].name));
    }
    return out;
}

TEST(Interfaces, LoopbackListMatchesIp) {
    if (!onlyLoopback())
        GTEST_SKIP() << "needs the isolated namespace";
    Query q;
    ASSERT_TRUE(q.get(MOX_OSAPI_SOCKET_AF_KIND_IPV4, 0));
    EXPECT_EQ(fromQuery(q), fromIp("-4"));
    // Must stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(q.array[0].flags & 0x25u, 0x25u); // up, loopback, running
}

TEST_F(InterfacesPrivateNetwork, ListsMatchIpAndFlagsFilter) {
    Query q4, q6;
    ASSERT_TRUE(q4.get(MOX_OSAPI_SOCKET_AF_KIND_IPV4, 0));
    EXPECT_EQ(fromQuery(q4), fromIp("-4"));
    ASSERT_TRUE(q6.get(MOX_OSAPI_SOCKET_AF_KIND_IPV6, 0));
    EXPECT_EQ(fromQuery(q6), fromIp("-6"));

    // Two addresses of one interface: two descriptions, same name and index.
    int seen = 0;
    unsigned index = 0;
    for (int i = 0; i < q4.count; ++i) {
        if (std::strcmp(q4.array[i].name, "pvif0") == 0) {
            ++seen;
            // Index 0 means that no pvif0 entry has been seen yet, since the system numbers
            // interfaces from 1.
            EXPECT_TRUE(index == 0 || index == q4.array[i].index);
            index = q4.array[i].index;
            EXPECT_EQ(q4.array[i].flags & 0x21u, 0x01u);
        }
    }
    EXPECT_EQ(seen, 2);

    Query up, running;
    ASSERT_TRUE(up.get(MOX_OSAPI_SOCKET_AF_KIND_IPV4, 0x1));
    // The three are lo and the two IPv4 addresses of pvif0. pvif1 has no address.
    EXPECT_EQ(up.count, 3);
    // 0x21 asks for up (0x01) and running (0x20) together. pvif0 has only the first, so lo alone
    // is left.
    ASSERT_TRUE(running.get(MOX_OSAPI_SOCKET_AF_KIND_IPV4, 0x21));
    ASSERT_EQ(running.count, 1);
    EXPECT_STREQ(running.array[0].name, "lo");
}

TEST(Interfaces, QueryStateRules) {
    LogCapture log;
    Query q;
    ASSERT_TRUE(q.get(MOX_OSAPI_SOCKET_AF_KIND_IPV4, 0));
    ifaddrs *first = q.list;
    ASSERT_TRUE(q.get(MOX_OSAPI_SOCKET_AF_KIND_IPV4, 0)); // releases the first list
    EXPECT_NE(q.list, nullptr);
    (void)first;
    EXPECT_EQ(log.size(), 0u);

    int zero = 0;
    // State 0 contradicts the list that q still holds, so the call is refused. The next call is
    // the opposite mismatch: a state of -1 with no list.
    EXPECT_FALSE(MOXOsapiSocket_getInterfaces(&q.list, &zero, &q.array, &q.count, 1, 0, 0, -1));
    EXPECT_TRUE(log.contains("inconsistent buffer size"));
    ifaddrs *none = nullptr;
    int held = -1;
    Description *noArray = nullptr;
    int noCount = 0;
    EXPECT_FALSE(MOXOsapiSocket_getInterfaces(&none, &held, &noArray, &noCount, 1, 0, 0, -1));
    EXPECT_FALSE(q.get(3, 0));
    EXPECT_TRUE(log.contains("family not supported"));

    // A held list given with state 0 directly to the IPv4 enumeration.
    log.clear();
    ASSERT_TRUE(MOXOsapiInterfaces_getIPv4Interfaces(&q.list, &zero, &q.array, &q.count, 0, 0));
    EXPECT_TRUE(log.contains("wrong buffer size"));
    // The call worked on zero instead of q.state, so the value is copied back for the destructor
    // to release the list with the matching state.
    q.state = zero;
}

TEST(Interfaces, FakeInterfacesFollowTheRealOnes) {
    sockaddr_in a{}, b{};
    a.sin_family = b.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x0A000001);
    b.sin_addr.s_addr = htonl(0x0A000002);
    Description fakes[2] = {{"fake0", 100, reinterpret_cast<sockaddr *>(&a), 0x31},
                            {"fake1", 101, reinterpret_cast<sockaddr *>(&b), 0x31}};
    ASSERT_TRUE(MOXOsapiInterfaces_setFakeInterfaces(fakes, 2));
    // Setting the table enables nothing. Each entry has to be enabled by its index.
    EXPECT_FALSE(MOXOsapiInterfaces_isAnyFakeInterfaceEnabled());
    MOXOsapiInterfaces_enableFakeInterface(1);
    MOXOsapiInterfaces_enableFakeInterface(7); // out of range: ignored
    EXPECT_TRUE(MOXOsapiInterfaces_isAnyFakeInterfaceEnabled());

    Query real;
    {
        Query plain;
        // Gives a count of the real interfaces alone, so that the next listing must be longer by
        // exactly the one enabled entry.
        MOXOsapiInterfaces_disableAllFakeInterfaces();
        ASSERT_TRUE(plain.get(1, 0));
        MOXOsapiInterfaces_enableFakeInterface(1);
        ASSERT_TRUE(real.get(1, 0));
        ASSERT_EQ(real.count, plain.count + 1);
    }
    EXPECT_STREQ(real.array[real.count - 1].name, "fake1");
    Query v6;
    ASSERT_TRUE(v6.get(2, 0));
    // The fake entry has an IPv4 address and so must not show up among the IPv6 ones.
    for (int i = 0; i < v6.count; ++i)
        EXPECT_STRNE(v6.array[i].name, "fake1");

    // The table cannot be replaced while an entry is enabled. The same call succeeds once all are
    // disabled.
    EXPECT_FALSE(MOXOsapiInterfaces_setFakeInterfaces(nullptr, 0));
    MOXOsapiInterfaces_disableAllFakeInterfaces();
    EXPECT_TRUE(MOXOsapiInterfaces_setFakeInterfaces(nullptr, 0));
}

TEST(Interfaces, FlagTranslationAndText) {
    // Each system flag maps to its own portable bit, and a flag without one, such as IFF_NOARP,
    // gives 0. Combined flags add up: up 0x01, multicast 0x10 and running 0x20 give 0x31.
    struct Case {
        unsigned system;
        unsigned portable;
    } cases[] = {{IFF_UP, 0x01},        {IFF_BROADCAST, 0x02},
                 {IFF_LOOPBACK, 0x04},  {IFF_POINTOPOINT, 0x08},
                 {IFF_MULTICAST, 0x10}, {IFF_RUNNING, 0x20},
                 {IFF_MASTER, 0x40},    {IFF_SLAVE, 0x80},
                 {IFF_NOARP, 0},        {IFF_UP | IFF_RUNNING | IFF_MULTICAST, 0x31}};
    for (const auto &c : cases)
        EXPECT_EQ(MOXOsapiSocket_translateFlags(c.system), c.portable);
    char text[16];
    // The bytes C0 A8 01 0A read as 192, 168, 1 and 10. Sixteen bytes hold the longest dotted
    // text, 15 characters, and its terminator.
    EXPECT_STREQ(MOXOsapiInterfaces_getIPv4Address(htonl(0xC0A8010A), text), "192.168.1.10");
}

} // namespace
