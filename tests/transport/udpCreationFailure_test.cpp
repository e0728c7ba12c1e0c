// A UDPv4 transport and its resources failing to be made part way: at every
// tracked-heap allocation in turn, and on a port another socket holds. Each
// failure is reported, leaves no block, descriptor or thread behind, and the
// next creation works.
#include <cstring>
#include <memory>

#include "LogCapture.h"
#include "UdpFixture.h"
#include "osapi/osapi_heap.h"
#include "support/heapBlocks.h"

using namespace udptest;

namespace {

using Plugin = std::unique_ptr<PAVO_Transport_Plugin, TransportDeleter>;
using pavo::test::liveBlocks;

int taskCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task"); d != nullptr) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

struct Counts {
    int64_t blocks = liveBlocks();
    int fds = openFdCount();
    int tasks = taskCount();
};

// The tracker thread ends within its delete; the counts are read again for a
// while only to ride out a thread entry the kernel drops late.
void expectNothingLeft(const Counts &before, int step) {
    Counts after;
    for (int i = 0; i < 2000 && after.tasks != before.tasks; ++i) {
        usleep(1000);
        after = Counts{};
    }
    EXPECT_EQ(after.blocks, before.blocks) << "step " << step;
    EXPECT_EQ(after.fds, before.fds) << "step " << step;
    EXPECT_EQ(after.tasks, before.tasks) << "step " << step;
}

// The transport (with its interface tracker), a unicast and a multicast
// receive resource and a send resource, the n-th allocation failing.
TEST(UdpCreationFailure, EveryAllocationInTurn) {
    ASSERT_EQ(pavo::test::kHeapMonitoring, 1);
    PAVO_Transport_UDP_Property property = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    property.ignore_loopback_interface = 0;
    const PAVO_Transport_Address_t group = v4("239.255.0.78");
    const PAVO_Transport_Address_t loop = v4("127.0.0.1");
    int failures = 0;
    for (int step = 1; step < 400; ++step) {
        const Counts before;
        bool reached = false;
        {
            LogCapture log;
            MOXOsapiHeap_setFailureCountdownI(step);
            Plugin t(PAVO_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr));
            PAVO_Transport_RecvResource_t unicast = nullptr, multicast = nullptr;
            PAVO_Transport_SendResource_t send = nullptr;
            int32_t port = 0, mport = 0;
            bool made =
                t != nullptr &&
                t->create_recvresource_rrEA(t.get(), &unicast, &port, nullptr, 0) == 1 &&
                (t->multicast_enabled == 0 ||
                 t->create_recvresource_rrEA(t.get(), &multicast, &mport, &group, 0) == 1) &&
                t->create_sendresource_srEA(t.get(), &send, &loop, port, 0) == 1;
            reached = MOXOsapiHeap_getFailureCountdownI() == 0;
            MOXOsapiHeap_setFailureCountdownI(0);
            if (!made) {
                ++failures;
                EXPECT_FALSE(log.lines().empty()) << "step " << step << " failed silently";
            }
            if (t != nullptr) {
                // what failed can be made again on the same transport
                if (unicast == nullptr) {
                    port = 0;
                    EXPECT_EQ(t->create_recvresource_rrEA(t.get(), &unicast, &port, nullptr, 0), 1)
                        << "step " << step;
                }
                if (send == nullptr && unicast != nullptr) {
                    EXPECT_EQ(t->create_sendresource_srEA(t.get(), &send, &loop, port, 0), 1)
                        << "step " << step;
                }
                if (send != nullptr) {
                    t->destroy_sendresource_srEA(t.get(), &send);
                }
                if (multicast != nullptr) {
                    t->destroy_recvresource_rrEA(t.get(), &multicast);
                }
                if (unicast != nullptr) {
                    t->destroy_recvresource_rrEA(t.get(), &unicast);
                }
            }
        }
        expectNothingLeft(before, step);
        if (::testing::Test::HasFailure() || !reached) {
            break;
        }
    }
    EXPECT_GT(failures, 3);
}

// A unicast receive port another socket holds: the resource is refused with
// a log line, closes what it opened, and a free port works afterwards.
TEST(UdpCreationFailure, PortAlreadyTaken) {
    const RawSocket holder;
    ASSERT_GT(holder.port, 0);
    PAVO_Transport_UDP_Property property = untrackedV4();
    property.ignore_loopback_interface = 0;
    const Counts before;
    {
        Plugin t(PAVO_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr));
        ASSERT_NE(t, nullptr);
        const Counts made;
        PAVO_Transport_RecvResource_t r = nullptr;
        int32_t port = holder.port;
        {
            LogCapture log;
            EXPECT_EQ(t->create_recvresource_rrEA(t.get(), &r, &port, nullptr, 0), 0);
            EXPECT_FALSE(log.lines().empty());
        }
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(openFdCount(), made.fds);
        EXPECT_EQ(liveBlocks(), made.blocks);
        port = 0;
        ASSERT_EQ(t->create_recvresource_rrEA(t.get(), &r, &port, nullptr, 0), 1);
        EXPECT_NE(port, holder.port);
        t->destroy_recvresource_rrEA(t.get(), &r);
    }
    expectNothingLeft(before, 0);
}

} // namespace
