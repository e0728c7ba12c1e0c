/*
 * Tests the tracker that watches the host's network interfaces and reports differences to a
 * listener. Real changes are made with the ip tool on a veth pair and must arrive through the
 * polling or notification thread, where Recorder collects them under a lock for the test to wait
 * on. Fake interfaces drive the mode without a thread, in which the test refreshes by hand.
 * Reading the tracker's array or epoch while a thread runs requires a loan, and a refresh blocks
 * until that loan is returned. The remaining tests feed the merge and compare functions directly.
 */
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_socket.h"
#include "socket/InterfaceTrackerImpl.h"
#include "support/logCapture.h"
#include "support/network.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Fatal errors, errors, warnings and local messages of osapi.
struct LogCapture : pavo::test::LogCapture {
    LogCapture() : pavo::test::LogCapture(MOXOsapiLog_setBitmaps, 0xF) {}
};

using pavo::test::enterPrivateNetwork;
using pavo::test::sh;

struct Event {
    int kind;
    std::string name;
    std::string address;
    uint32_t flags;
};

struct Recorder {
    std::mutex lock;
    std::vector<Event> events;
    // Runs on whichever thread refreshes the tracker, so the list is locked. Name and address are
    // copied as text, so the recorder keeps no pointer from the event. An address that is not IPv4
    // is recorded as an empty string.
    static int onEvent(void *self, MOXOsapiInterfaceTracker *,
                       const MOXOsapiInterfaceTrackerEvent *e) {
        auto *r = static_cast<Recorder *>(self);
        char text[64] = "";
        const sockaddr *a = e->interfaceDescription->address;
        if (a->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, text,
                      sizeof(text));
        }
        std::lock_guard<std::mutex> g(r->lock);
        r->events.push_back(
            {e->kind, e->interfaceDescription->name, text, e->interfaceDescription->flags});
        return 0;
    }
    // Waits until an event of the kind for the address arrives.
    bool waitFor(int kind, const std::string &address, int ms = 5000) {
        // Looks every 20 ms, so the default of 5000 ms allows 250 looks. Events are not consumed:
        // one that arrived before the call satisfies it at once. The lock is released before the
        // sleep, or onEvent could not add anything in the meantime.
        for (int waited = 0; waited < ms; waited += 20) {
            {
                std::lock_guard<std::mutex> g(lock);
                for (const auto &e : events) {
                    if (e.kind == kind && e.address == address)
                        return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    int count(int kind, const std::string &address) {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const auto &e : events)
            n += e.kind == kind && e.address == address;
        return n;
    }
};

MOXOsapiInterfaceTrackerProperty property(int mode, uint32_t periodMs = 50) {
    MOXOsapiInterfaceTrackerProperty p{};
    p.addressKind = MOX_OSAPI_SOCKET_AF_KIND_IPV4;
    p.detectionMode = mode;
    p.requiredFlags = 0;
    p.pollPeriod = periodMs;
    std::strcpy(p.threadName, "pvTestITr");
    return p;
}

// The epoch, read under the loan that the tracking thread also takes.
int64_t epochOf(MOXOsapiInterfaceTracker *t) {
    const MOXOsapiSocket_InterfaceDescription *array;
    int count;
    MOXOsapiInterfaceTracker_loanInterfaceArray(t, &array, &count);
    const int64_t epoch = t->epoch;
    MOXOsapiInterfaceTracker_returnInterfaceArrayLoan(t);
    return epoch;
}

class TrackerNetwork : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (!enterPrivateNetwork()) {
            GTEST_SKIP() << "needs root inside the isolated namespace";
        }
        // Both ends are set up before the tracker exists, and without an IPv4 address, so the
        // events in the test come from its own steps.
        ASSERT_EQ(sh("ip link add pvtr0 type veth peer name pvtr1"), 0);
        ASSERT_EQ(sh("ip link set pvtr1 up"), 0);
        ASSERT_EQ(sh("ip link set pvtr0 up"), 0);
    }
    // Removing one end also removes pvtr1. The result is ignored, so nothing fails here when the
    // pair was not created.
    void TearDown() override { sh("ip link del pvtr0"); }
};

// An address added, a link set down and an address removed each give one
// event through the tracking thread of the mode.
TEST_P(TrackerNetwork, EventsFollowTheNamespace) {
    Recorder rec;
    const MOXOsapiInterfaceTrackerListener listener{&rec, Recorder::onEvent};
    const auto prop = property(GetParam());
    LogCapture log;
    MOXOsapiInterfaceTracker *t = MOXOsapiInterfaceTracker_new(&listener, &prop);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(MOXOsapiInterfaceTracker_isPollingEnabled(t), GetParam() == 1);
    // Read before the first change as the base for the comparison at the end.
    const int64_t epoch0 = epochOf(t);

    // Each change is followed by a wait before the next one. With a 50 ms poll, two changes made
    // back to back could fall between two looks and show up as one event or none.
    ASSERT_EQ(sh("ip addr add 192.168.7.1/24 dev pvtr0"), 0);
    ASSERT_TRUE(rec.waitFor(MOX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED, "192.168.7.1"));
    const MOXOsapiSocket_InterfaceDescription *array = nullptr;
    int count = 0;
    // The array may be read until the loan is returned. The result is kept in listed and checked
    // afterwards, so the tracking thread is held up just for the scan.
    ASSERT_TRUE(MOXOsapiInterfaceTracker_loanInterfaceArray(t, &array, &count));
    bool listed = false;
    for (int i = 0; i < count; ++i)
        listed = listed || std::strcmp(array[i].name, "pvtr0") == 0;
    MOXOsapiInterfaceTracker_returnInterfaceArrayLoan(t);
    EXPECT_TRUE(listed);

    ASSERT_EQ(sh("ip link set pvtr0 down"), 0);
    ASSERT_TRUE(rec.waitFor(MOX_OSAPI_INTERFACE_TRACKER_EVENT_FLAGS_CHANGED, "192.168.7.1"));
    EXPECT_TRUE(log.contains("flags changed from"));
    ASSERT_EQ(sh("ip addr del 192.168.7.1/24 dev pvtr0"), 0);
    ASSERT_TRUE(rec.waitFor(MOX_OSAPI_INTERFACE_TRACKER_EVENT_REMOVED, "192.168.7.1"));
    // waitFor proves that an event came; these counts prove it was not reported twice.
    EXPECT_EQ(rec.count(MOX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED, "192.168.7.1"), 1);
    EXPECT_EQ(rec.count(MOX_OSAPI_INTERFACE_TRACKER_EVENT_FLAGS_CHANGED, "192.168.7.1"), 1);
    // Three changes raise the epoch by at least three. The bound is not exact, since other changes
    // in the namespace may raise it too.
    EXPECT_GE(epochOf(t), epoch0 + 3);
    MOXOsapiInterfaceTracker_delete(t);
}
INSTANTIATE_TEST_SUITE_P(Detection, TrackerNetwork,
                         ::testing::Values(MOX_OSAPI_INTERFACE_TRACKER_DETECTION_POLLING,
                                           MOX_OSAPI_INTERFACE_TRACKER_DETECTION_NOTIFICATION));

TEST(InterfaceTracker, ManualRefreshAndLoan) {
    Recorder rec;
    const MOXOsapiInterfaceTrackerListener listener{&rec, Recorder::onEvent};
    // Mode 3 is neither polling nor notification: no thread is started, and the interfaces are
    // refreshed when the test asks for it.
    const auto prop = property(3);
    MOXOsapiInterfaceTracker *t = MOXOsapiInterfaceTracker_new(&listener, &prop);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(MOXOsapiInterfaceTracker_isPollingEnabled(t), 0);
    EXPECT_EQ(t->notificationThread, nullptr);
    EXPECT_EQ(MOXOsapiInterfaceTracker_updateInterfacesAndNofify(t), 0); // nothing changed

    // A fake interface appears: one added event, the epoch grows by one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x0A636301);
    MOXOsapiSocket_InterfaceDescription fake = {"fake9", 99, reinterpret_cast<sockaddr *>(&a),
                                                0x31};
    ASSERT_TRUE(MOXOsapiInterfaces_setFakeInterfaces(&fake, 1));
    MOXOsapiInterfaces_enableFakeInterface(0);
    // With no tracking thread the epoch can be read here without a loan.
    const int64_t epoch = t->epoch;
    // The result is 1 when something changed and 0 when nothing did, as in the call before the
    // fake was added.
    EXPECT_EQ(MOXOsapiInterfaceTracker_updateInterfacesAndNofify(t), 1);
    EXPECT_EQ(t->epoch, epoch + 1);
    EXPECT_EQ(rec.count(MOX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED, "10.99.99.1"), 1);

    // With the array on loan a refresh waits for its return.
    const MOXOsapiSocket_InterfaceDescription *array;
    int count;
    ASSERT_TRUE(MOXOsapiInterfaceTracker_loanInterfaceArray(t, &array, &count));
    // The fake interface comes after the real ones in the array.
    EXPECT_STREQ(array[count - 1].name, "fake9");
    // Disabled while the array is on loan, so the refresh below has a removal to report once it
    // may proceed.
    MOXOsapiInterfaces_disableFakeInterface(0);
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        MOXOsapiInterfaceTracker_updateInterfacesAndNofify(t);
        done = true;
    });
    // Gives the thread time to reach the refresh and block. A refresh that ignored the loan would
    // have set done by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done);
    MOXOsapiInterfaceTracker_returnInterfaceArrayLoan(t);
    // The join must follow the return of the loan; in the other order both threads would wait for
    // ever.
    refresher.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(rec.count(MOX_OSAPI_INTERFACE_TRACKER_EVENT_REMOVED, "10.99.99.1"), 1);
    // The fake list is shared by the whole process, so it is emptied before other tests use the
    // interfaces.
    MOXOsapiInterfaces_setFakeInterfaces(nullptr, 0);
    MOXOsapiInterfaceTracker_delete(t);
}

TEST(InterfaceTracker, FinalizeOfAPollingTrackerIsPrompt) {
    // A period of 60 seconds against a limit of 2: finalize has to wake the polling thread, as
    // waiting out its sleep would fail the test.
    const auto prop = property(1, 60000);
    MOXOsapiInterfaceTracker t;
    ASSERT_TRUE(MOXOsapiInterfaceTracker_initialize(&t, nullptr, &prop));
    EXPECT_EQ(MOXOsapiInterfaceTracker_isPollingEnabled(&t), 1);
    const auto start = std::chrono::steady_clock::now();
    MOXOsapiInterfaceTracker_finalize(&t);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    MOXOsapiInterfaceTracker_finalize(&t); // twice does nothing

    MOXOsapiInterfaceTracker zeroed;
    // Zero is a valid descriptor number, normally standard input, so a zeroed tracker must not be
    // mistaken for one that owns descriptor 0.
    std::memset(&zeroed, 0, sizeof(zeroed));
    MOXOsapiInterfaceTracker_finalize(&zeroed); // closes no descriptor 0
    // F_GETFD fails with -1 on a closed descriptor.
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

// Takes the address in host order, so 0x0A000001 means 10.0.0.1.
sockaddr_in v4(uint32_t a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a);
    return s;
}

TEST(InterfaceTracker, MergeOfDuplicatedEntries) {
    sockaddr_in a = v4(0x0A000001), b = v4(0x0A000002);
    sockaddr_in6 c{};
    c.sin6_family = AF_INET6;
    using D = MOXOsapiSocket_InterfaceDescription;
    const auto *sa = reinterpret_cast<sockaddr *>(&a);
    const auto *sb = reinterpret_cast<sockaddr *>(&b);
    const auto *sc = reinterpret_cast<sockaddr *>(&c);
    // Entries with the same IPv4 address are reduced to one, and the flags decide how. In the
    // union case 0x21 | 0x31 gives 0x31; with neither up, 0x22 & 0x02 gives 0x02. The smaller
    // index supplies the name in both, but an up entry wins over one that is not up even with
    // index 9 against 1. Entries with different addresses stay apart.
    struct Case {
        const char *what;
        std::vector<D> in;
        std::vector<std::pair<std::string, uint32_t>> out; // name, flags
    } cases[] = {
        {"same flags keep the smaller index",
         {{"eth5", 5, sa, 0x33}, {"eth2", 2, sa, 0x33}, {"eth7", 7, sb, 0x33}},
         {{"eth2", 0x33}, {"eth7", 0x33}}},
        {"union when up and running agree; multicast and smaller index wins the name",
         {{"a", 5, sa, 0x21}, {"b", 3, sa, 0x31}},
         {{"b", 0x31}}},
        {"an up entry replaces one that is not up",
         {{"down", 1, sa, 0x20}, {"up", 9, sa, 0x01}},
         {{"up", 0x01}}},
        {"neither up: intersection", {{"x", 1, sa, 0x22}, {"y", 2, sa, 0x02}}, {{"x", 0x02}}},
        {"up and running is kept",
         {{"keep", 1, sa, 0x21}, {"other", 2, sa, 0x01}},
         {{"keep", 0x21}}},
        {"slaves are dropped", {{"s0", 1, sb, 0x81}, {"m", 2, sa, 0x41}}, {{"m", 0x41}}},
        {"IPv6 entries are not merged",
         {{"v6a", 1, sc, 0x1}, {"v6b", 2, sc, 0x1}},
         {{"v6a", 0x1}, {"v6b", 0x1}}},
    };
    for (auto &c : cases) {
        // The merge works in place and count goes in and out: it shrinks to the entries kept,
        // while the vector keeps its size. Elements past count are leftovers and are not compared.
        int count = static_cast<int>(c.in.size());
        MOXOsapiInterfaceTracker_mergeDuplicatedInterfacesUnsafe(c.in.data(), &count);
        ASSERT_EQ(count, static_cast<int>(c.out.size())) << c.what;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(c.in[size_t(i)].name, c.out[size_t(i)].first) << c.what;
            EXPECT_EQ(c.in[size_t(i)].flags, c.out[size_t(i)].second) << c.what;
        }
    }
}

TEST(InterfaceTracker, AddressOrder) {
    // The second address has its top bit set, so comparing the values as signed numbers would
    // reverse the order.
    sockaddr_in a = v4(0x0A000001), b = v4(0xC0000001);
    sockaddr_in6 c{};
    c.sin6_family = AF_INET6;
    const auto *sa = reinterpret_cast<sockaddr *>(&a);
    const auto *sb = reinterpret_cast<sockaddr *>(&b);
    const auto *sc = reinterpret_cast<sockaddr *>(&c);
    // Despite its name the function is a three-way comparison: 0 means equal, -1 and 1 give the
    // order, and swapping the arguments swaps the sign.
    EXPECT_EQ(MOXOsapiInterfaceTracker_sameInterfaces(sa, sa), 0);
    EXPECT_EQ(MOXOsapiInterfaceTracker_sameInterfaces(sa, sb), -1);
    EXPECT_EQ(MOXOsapiInterfaceTracker_sameInterfaces(sb, sa), 1);
    // The families differ here, and IPv4 sorts before IPv6.
    EXPECT_EQ(MOXOsapiInterfaceTracker_sameInterfaces(sa, sc), -1);
    EXPECT_EQ(MOXOsapiInterfaceTracker_sameInterfaces(sc, sc), 0);
}

} // namespace
