// The network receiver: entry ports and their receive resources, free and
// bound receive threads, loans, time-based logging and the wake-up before
// shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "netio/netio_log.h"
#include "receiverFixture.h"
#include "support/logCapture.h"
#include "support/mockClock.h"

namespace {

using namespace netiotest;
using pavo::test::LogCapture;

// Gives the suite its name. Test bodies derive from it and can use the protected helpers, whereas
// serviceOrder, a free function, is limited to the public ones.
class Receiver : public ReceiverFixture {};

// No flag set: a thread takes the first free resource, in contrast to the fair order and the fixed
// binding of the next two.
constexpr int32_t kFree = 0;
constexpr int32_t kFair = MOX_NETIO_RECEIVER_FLAG_FAIR_SELECTION;
constexpr int32_t kBound = MOX_NETIO_RECEIVER_FLAG_RESOURCE_BINDING;
// Stands in wherever the address doesn't matter; the test plugin shares by port alone.
const PAVO_Transport_Address_t kAny = address({0, 0, 0, 0});

// Adding the same locator twice returns the same handle and raises a count to 2. The first remove
// lowers it to 1 and touches nothing; the second reaches 0, and since no thread is in the
// resource, that same call unblocks and destroys it.
TEST_F(Receiver, AddingTwiceCountsOneEntryportUntilTheLastRemove) {
    makeReceiver(kFree);
    RecvPlugin &plugin = makeRecvPlugin();
    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference first = addEntryport(entry(kAny, 7410), &resource);
    EXPECT_NE(resource.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
    // Stays invalid through the second add, which brings no new resource to report.
    REDAWeakReference untouched = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference second = addEntryport(entry(kAny, 7410), &untouched);
    EXPECT_TRUE(sameHandle(first, second));
    EXPECT_EQ(untouched.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
    EXPECT_EQ(plugin.creates, 1);
    EXPECT_EQ(threads(), 1);

    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &first, worker_), REDA_RETURN_OK);
    EXPECT_EQ(plugin.destroys, 0);
    EXPECT_EQ(threads(), 1);
    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &first, worker_), REDA_RETURN_OK);
    EXPECT_EQ(plugin.unblocks, 1);
    EXPECT_EQ(plugin.destroys, 1);
    EXPECT_EQ(threads(), 0);

    // Removing an invalid handle is accepted as a no-op.
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &none, worker_), REDA_RETURN_OK);
}

// Two different locators on port 7410 get two handles but one resource: one create, one share, one
// thread. Removing the first entry port undoes the share, and removing the second destroys the
// resource.
TEST_F(Receiver, EntryportsShareAReceiveResourceUntilBothAreRemoved) {
    makeReceiver(kFree);
    RecvPlugin &plugin = makeRecvPlugin();
    const REDAWeakReference a = addEntryport(entry(kAny, 7410));
    const REDAWeakReference b = addEntryport(entry(address({239, 255, 0, 1}), 7410));
    EXPECT_FALSE(sameHandle(a, b));
    EXPECT_EQ(plugin.creates, 1);
    EXPECT_EQ(plugin.shares, 1);
    EXPECT_EQ(threads(), 1);
    int found = 0;
    EXPECT_EQ(MOXNetioReceiver_checkEntryports(receiver_, &found, nullptr, worker_), 1);
    // A yes-or-no answer, not a count: it is 1 although two entry ports exist.
    EXPECT_EQ(found, 1);

    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &a, worker_), REDA_RETURN_OK);
    EXPECT_EQ(plugin.unshares, 1);
    EXPECT_EQ(plugin.destroys, 0);
    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &b, worker_), REDA_RETURN_OK);
    EXPECT_EQ(plugin.destroys, 1);
    EXPECT_EQ(MOXNetioReceiver_checkEntryports(receiver_, &found, nullptr, worker_), 1);
    EXPECT_EQ(found, 0);
}

// The sole plugin is UDPv4 and the locator is UDPv6. The add still succeeds and gives a valid
// handle, but no resource stands behind it, so no thread is required and the remove has nothing to
// close.
TEST_F(Receiver, AnEntryportNoRouteServesHasNoResource) {
    makeReceiver(kFree);
    makeRecvPlugin(PAVO_TRANSPORT_CLASSID_UDPv4);
    const REDAWeakReference handle = addEntryport(entry(kAny, 7410, PAVO_TRANSPORT_CLASSID_UDPv6));
    EXPECT_NE(handle.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
    EXPECT_EQ(threads(), 0);
    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &handle, worker_), REDA_RETURN_OK);
}

// Both plugins serve the same class, so one entry port makes each of them create a resource. Free
// threads can cover the two, hence a count of 2. With binding the add is refused, because the
// caller gets one resource handle back and couldn't bind a thread to the other.
TEST_F(Receiver, TwoNewResourcesForOneEntryportNeedFreeThreads) {
    struct Case {
        int32_t flags;
        int result;
        int threads;
    } cases[] = {{kFree, 1, 2}, {kBound, 0, 0}};
    for (const Case &c : cases) {
        makeReceiver(c.flags);
        RecvPlugin &one = makeRecvPlugin();
        RecvPlugin &two = makeRecvPlugin();
        // Installed before the add so that it catches the error logged there.
        LogCapture log(MOXNetioLog_setBitmaps);
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        const MOXNetioLocatorInfo port = entry(kAny, 7410);
        EXPECT_EQ(MOXNetioReceiver_addEntryport(receiver_, &handle, nullptr, &port, worker_),
                  c.result);
        EXPECT_EQ(threads(), c.threads);
        EXPECT_EQ(log.count("too many receive resources for the same entryport"),
                  c.result == 0 ? 1 : 0)
            << log.all();
        if (c.result == 0) {
            // nothing is left behind: the resources went and the port is unknown
            EXPECT_EQ(one.destroys + two.destroys, 2);
            EXPECT_EQ(handle.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
        } else {
            EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &handle, worker_),
                      REDA_RETURN_OK);
        }
        // Destroys both plugins, so the references one and two are taken anew in the next round.
        restart();
    }
}

TEST_F(Receiver, MulticastAddressesReachThePluginAndUnicastOnesDoNot) {
    makeReceiver(kFree);
    RecvPlugin &v4 = makeRecvPlugin(PAVO_TRANSPORT_CLASSID_UDPv4);
    RecvPlugin &v6 = makeRecvPlugin(PAVO_TRANSPORT_CLASSID_UDPv6);
    RecvPlugin &shmem = makeRecvPlugin(PAVO_TRANSPORT_CLASSID_SHMEM);
    PAVO_Transport_Address_t ff02{};
    // ff02::1 in network byte order: the prefix fills the first two bytes and the final 1 is the
    // last of the sixteen.
    ff02.network_ordered_value[0] = 0xFF;
    ff02.network_ordered_value[1] = 0x02;
    ff02.network_ordered_value[15] = 1;
    struct Case {
        RecvPlugin *plugin;
        int32_t kind;
        PAVO_Transport_Address_t address;
        bool multicast;
    } cases[] = {{&v4, PAVO_TRANSPORT_CLASSID_UDPv4, address({239, 255, 0, 1}), true},
                 {&v4, PAVO_TRANSPORT_CLASSID_UDPv4, address({10, 0, 0, 1}), false},
                 {&v6, PAVO_TRANSPORT_CLASSID_UDPv6, ff02, true},
                 {&shmem, PAVO_TRANSPORT_CLASSID_SHMEM, address({239, 255, 0, 1}), false}};
    uint32_t port = 7400;
    for (const Case &c : cases) {
        // The UDPv4 plugin appears in two cases, so the pointer left by the first must go.
        c.plugin->multicastSeen.clear();
        // A new port each time, 7401 to 7404, keeps the plugin from sharing. A shared resource
        // would skip create, and multicastSeen would stay empty.
        addEntryport(entry(c.address, ++port, c.kind));
        ASSERT_EQ(c.plugin->multicastSeen.size(), 1u);
        EXPECT_EQ(c.plugin->multicastSeen[0] != nullptr, c.multicast) << port;
    }
}

// With no resource at all, receive returns 0 and an invalid handle in both modes. The sleep keeps
// a free thread that calls receive in a loop from spinning.
TEST_F(Receiver, AFreeThreadWithNothingToServeSleepsUnlessFair) {
    for (int32_t flags : {kFree, kFair}) {
        makeReceiver(flags);
        // A monotonic clock, so an adjustment of the system time can't distort the measured sleep.
        const auto start = std::chrono::steady_clock::now();
        const Received r = receive(worker_);
        const auto slept = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.resource.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
        if (flags == kFree) {
            // A lower bound alone: a loaded machine may sleep longer without failing the test. For
            // fair selection the time isn't checked.
            EXPECT_GE(slept, std::chrono::milliseconds(90));
        }
        // No plugin was installed, so the configurator can be used again and a full restart isn't
        // needed.
        stopReceiver();
    }
}

// Which resource one free thread serves, receive after receive.
std::vector<int> serviceOrder(Receiver &t, RecvPlugin &plugin, REDAWorker *worker, int rounds) {
    std::vector<int> order;
    for (int i = 0; i < rounds; ++i) {
        auto r = t.receiveOn(worker);
        if (r.result != 1) {
            // A failed receive becomes -1 in the result, so the comparison in the caller shows at
            // which round it happened.
            order.push_back(-1);
            continue;
        }
        for (size_t k = 0; k < plugin.resources.size(); ++k) {
            // The plugin put the address of its queue into the message, which identifies the
            // resource by its creation index.
            if (r.message.transportContext == plugin.resources[k].get()) {
                order.push_back(static_cast<int>(k));
            }
        }
        // Gives the resource up after every message, so that the next round makes a fresh choice
        // among all of them.
        t.disown(r, worker);
    }
    return order;
}

// Three resources, all with data. First-free selection returns to resource 0 every time. Fair
// selection takes 0, 1 and 2 in turn, and in the fourth round 0 has the oldest stamp again.
TEST_F(Receiver, FairSelectionServesTheLeastRecentlyServedFirst) {
    struct Case {
        int32_t flags;
        std::vector<int> order;
    } cases[] = {{kFree, {0, 0, 0, 0}}, {kFair, {0, 1, 2, 0}}};
    for (const Case &c : cases) {
        makeReceiver(c.flags);
        RecvPlugin &plugin = makeRecvPlugin();
        plugin.sharesByPort = false;
        for (uint32_t port : {7410u, 7411u, 7412u}) {
            addEntryport(entry(kAny, port));
        }
        for (size_t k = 0; k < 3; ++k) {
            // Four datagrams for four rounds: first-free selection takes them all from queue 0,
            // and with fewer the receive would block on an empty queue.
            for (int i = 0; i < 4; ++i) {
                plugin.queue(k, "datagram");
            }
        }
        EXPECT_EQ(serviceOrder(*this, plugin, worker_, 4), c.order) << c.flags;
        restart();
    }
}

// A receiver with one resource: a second free thread gets nothing while the
// first serves it, and the resource once the first disowns it.
TEST_F(Receiver, ASoleResourceIsServedByOneFreeThreadAtATime) {
    for (int32_t flags : {kFree, kFair}) {
        makeReceiver(flags);
        RecvPlugin &plugin = makeRecvPlugin();
        addEntryport(entry(kAny, 7410));
        plugin.queue(0, "a");
        // Still queued while the second thread tries. If that thread were let in, it would return
        // "b" and fail the check instead of blocking.
        plugin.queue(0, "b");
        REDAWorker *other = env_.worker("other");
        Received first = receive(worker_);
        ASSERT_EQ(first.result, 1) << flags;
        EXPECT_EQ(first.bytes, "a");
        const Received none = receive(other);
        EXPECT_EQ(none.result, 0) << flags;
        EXPECT_EQ(none.resource.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
        disown(first, worker_);
        Received second = receive(other);
        ASSERT_EQ(second.result, 1) << flags;
        EXPECT_EQ(second.bytes, "b");
        // Disowning leaves the handle in the caller's struct intact, so it can still be compared
        // here.
        EXPECT_TRUE(sameHandle(second.resource, first.resource));
        disown(second, other);
        // Both threads have disowned the resource, so no record may name a worker any more.
        EXPECT_EQ(threadsServing(), 0);
        restart();
    }
}

// Two free threads with fair selection: the second passes over the resource
// the first serves, and each handle names the resource its message came from.
TEST_F(Receiver, AFairThreadPassesOverTheResourceAnotherServes) {
    makeReceiver(kFair);
    RecvPlugin &plugin = makeRecvPlugin();
    plugin.sharesByPort = false;
    for (uint32_t port : {7410u, 7411u}) {
        addEntryport(entry(kAny, port));
    }
    plugin.queue(0, "a0");
    // Bait for the second thread: had it chosen the resource already being served, it would return
    // "a1" and not "b0".
    plugin.queue(0, "a1");
    plugin.queue(1, "b0");
    REDAWorker *other = env_.worker("other");
    Received first = receive(worker_);
    Received second = receive(other);
    ASSERT_EQ(first.result, 1);
    ASSERT_EQ(second.result, 1);
    EXPECT_EQ(first.bytes, "a0");
    EXPECT_EQ(second.bytes, "b0");
    EXPECT_FALSE(sameHandle(first.resource, second.resource));
    EXPECT_EQ(receive(env_.worker("third")).result, 0); // both are served
    // Disowned in the reverse order on purpose. If the time of the disown decided, resource 1
    // would come next, and its empty queue would block the receive below.
    disown(second, other);
    disown(first, worker_);
    EXPECT_EQ(threadsServing(), 0);
    // The first resource was stamped before the second: it is served next.
    Received again = receive(other);
    ASSERT_EQ(again.result, 1);
    EXPECT_EQ(again.bytes, "a1");
    EXPECT_TRUE(sameHandle(again.resource, first.resource));
    disown(again, other);
}

// Follows a bound thread through the end of its resource. The remove unblocks it but leaves the
// destroy to the thread, which first sees IDLE, then disowns and so destroys the resource, and
// from then on gets GONE for the same handle.
TEST_F(Receiver, ABoundThreadServesItsResourceUntilItsEntryportGoes) {
    makeReceiver(kBound);
    RecvPlugin &plugin = makeRecvPlugin();
    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference port = addEntryport(entry(kAny, 7410), &resource);
    REDAWorker *bound = env_.worker("bound");
    // The third argument is the worker that will serve the resource; the last is the one making
    // the call.
    ASSERT_EQ(MOXNetioReceiver_bindResource(receiver_, &resource, bound, worker_), 1);
    plugin.queue(0, "x"); // short datagrams are handed on too
    Received r = receive(bound, resource);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.bytes, "x");
    EXPECT_TRUE(sameHandle(r.resource, resource));
    // Returns the loan without disowning, so the binding holds for the next receive.
    MOXNetioReceiver_returnLoan(receiver_, &r.resource, &r.message, bound);

    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &port, worker_), REDA_RETURN_OK);
    EXPECT_EQ(plugin.destroys, 0); // the bound thread still holds it
    EXPECT_EQ(receive(bound, resource).result, MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_IDLE);
    // The message is null because the idle receive delivered none, so there is no loan to give
    // back.
    MOXNetioReceiver_returnLoanAndDisownResource(receiver_, &resource, nullptr, bound);
    EXPECT_EQ(plugin.destroys, 1);
    EXPECT_EQ(receive(bound, resource).result, MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_GONE);
}

// An endpoint deleted and created again at once: the port's released
// resource still holds the port until its bound thread wakes and destroys it,
// and the new entry port waits for that instead of failing to bind.
TEST_F(Receiver, AnEntryportAddedAgainWaitsForItsReleasedResourceToClose) {
    makeReceiver(kBound);
    RecvPlugin &plugin = makeRecvPlugin();
    // Makes create refuse port 7410 for as long as the old resource isn't destroyed.
    plugin.bindsPorts = true;
    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference port = addEntryport(entry(kAny, 7410), &resource);
    REDAWorker *bound = env_.worker("bound");
    ASSERT_EQ(MOXNetioReceiver_bindResource(receiver_, &resource, bound, worker_), 1);
    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &port, worker_), REDA_RETURN_OK);
    ASSERT_EQ(plugin.destroys, 0); // the bound thread has not let go yet

    // Plays the bound thread. The delay gives the add below time to start while the old resource
    // still holds the port; the disown then destroys it and frees the port.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(receive(bound, resource).result, MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_IDLE);
        MOXNetioReceiver_returnLoanAndDisownResource(receiver_, &resource, nullptr, bound);
    });
    REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
    const MOXNetioLocatorInfo info = entry(kAny, 7410);
    EXPECT_EQ(MOXNetioReceiver_addEntryport(receiver_, &again, nullptr, &info, worker_), 1);
    // Joined before the counters are read and before the locals that the thread uses by reference
    // go away.
    late.join();
    EXPECT_EQ(plugin.destroys, 1);
    // Refused attempts aren't counted, so this is the first resource and its replacement, however
    // often the add had to try.
    EXPECT_EQ(plugin.creates, 2);
    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &again, worker_), REDA_RETURN_OK);
}

// A transport that lets go of the port at the release: the entry port added
// again binds on its first try while the old resource still waits for its
// bound thread (which may wait on what the adding caller holds), and that
// thread's destroy later leaves the new resource alone.
TEST_F(Receiver, AnEntryportAddedAgainBindsAtOnceWhenTheReleaseFreedItsPort) {
    makeReceiver(kBound);
    RecvPlugin &plugin = makeRecvPlugin();
    plugin.bindsPorts = true;
    // The unblock sent by the remove is now enough to free the port, unlike in the test before.
    plugin.releasesPorts = true;
    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference port = addEntryport(entry(kAny, 7410), &resource);
    REDAWorker *bound = env_.worker("bound");
    ASSERT_EQ(MOXNetioReceiver_bindResource(receiver_, &resource, bound, worker_), 1);
    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &port, worker_), REDA_RETURN_OK);

    // The share calls so far, taken as a baseline so that the difference below belongs to the
    // second add alone.
    const int asked = plugin.shareAsks;
    REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference againResource = REDA_WEAK_REFERENCE_INVALID;
    const MOXNetioLocatorInfo info = entry(kAny, 7410);
    ASSERT_EQ(MOXNetioReceiver_addEntryport(receiver_, &again, &againResource, &info, worker_), 1);
    EXPECT_EQ(plugin.shareAsks - asked, 1); // one look at the old resource: no wait
    EXPECT_EQ(plugin.creates, 2);
    // The old resource is still held by its bound thread, so the old and the new one exist side by
    // side on port 7410.
    EXPECT_EQ(plugin.destroys, 0);

    EXPECT_EQ(receive(bound, resource).result, MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_IDLE);
    MOXNetioReceiver_returnLoanAndDisownResource(receiver_, &resource, nullptr, bound);
    ASSERT_EQ(plugin.resources.size(), 2u);
    // Index 0 is the old resource and index 1 the new one. Both have the same port, so a destroy
    // that went by port could have hit the wrong one.
    EXPECT_TRUE(plugin.resources[0]->destroyed);
    EXPECT_FALSE(plugin.resources[1]->destroyed);

    REDAWorker *next = env_.worker("next");
    ASSERT_EQ(MOXNetioReceiver_bindResource(receiver_, &againResource, next, worker_), 1);
    // A full round on the new resource, from bind to disown, shows that it still works after the
    // old one closed.
    plugin.queue(1, "after the old one went");
    Received r = receive(next, againResource);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.bytes, "after the old one went");
    MOXNetioReceiver_returnLoan(receiver_, &r.resource, &r.message, next);
    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &again, worker_), REDA_RETURN_OK);
    EXPECT_EQ(receive(next, againResource).result, MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_IDLE);
    MOXNetioReceiver_returnLoanAndDisownResource(receiver_, &againResource, nullptr, next);
    // One destroy for each of the two resources.
    EXPECT_EQ(plugin.destroys, 2);
}

// The lent bytes live in the resource itself, so it has to survive the removal of its entry port
// while a message is out. It also still counts as needing a thread. Disowning returns the loan,
// and that lets the resource be destroyed and the count fall to 0.
TEST_F(Receiver, AnOutstandingLoanKeepsTheResourceUntilItIsDisowned) {
    makeReceiver(kFree);
    RecvPlugin &plugin = makeRecvPlugin();
    plugin.lends = true;
    const REDAWeakReference port = addEntryport(entry(kAny, 7410));
    plugin.queue(0, "lent datagram");
    Received r = receive(worker_);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.bytes, "lent datagram");
    EXPECT_EQ(r.message.loan, 7);

    EXPECT_EQ(MOXNetioReceiver_removeEntryport(receiver_, &port, worker_), REDA_RETURN_OK);
    EXPECT_EQ(plugin.destroys, 0);
    EXPECT_EQ(threads(), 1);
    MOXNetioReceiver_returnLoanAndDisownResource(receiver_, &r.resource, &r.message, worker_);
    EXPECT_EQ(plugin.loansBack, 1);
    EXPECT_EQ(plugin.destroys, 1);
    EXPECT_EQ(threads(), 0);
}

// Three threads block on three resources whose entry ports were not removed. The wake-up must get
// them all out, close the resources and make later receives return NOT_ENABLED.
TEST_F(Receiver, TheWakeUpBeforeShutdownUnblocksEveryReceiveThread) {
    for (int32_t flags : {kFree, kFair}) {
        makeReceiver(flags);
        RecvPlugin &plugin = makeRecvPlugin();
        plugin.sharesByPort = false;
        constexpr int kThreads = 3;
        // Ports 7410 to 7412, one resource for each thread, so that none is left without something
        // to block on.
        for (uint32_t port = 7410; port < 7410 + kThreads; ++port) {
            addEntryport(entry(kAny, port));
        }
        std::vector<REDAWorker *> workers;
        for (int i = 0; i < kThreads; ++i) {
            workers.push_back(env_.worker(("rcv" + std::to_string(i)).c_str()));
        }
        std::atomic<int> stopped{0};
        std::vector<std::thread> threads;
        for (REDAWorker *w : workers) {
            // The worker is captured by value because the loop variable changes; the rest is by
            // reference and outlives the threads, which are joined below.
            threads.emplace_back([&, w] {
                for (;;) {
                    Received r = receive(w);
                    // The sole way out of the loop. Any other result, such as an idle resource,
                    // leads to another receive.
                    if (r.result == MOX_NETIO_RECEIVER_RECEIVE_NOT_ENABLED) {
                        break;
                    }
                    if (r.result == 1) {
                        disown(r, w);
                    }
                }
                ++stopped;
            });
        }
        // every thread is blocked in its resource before the wake-up
        for (int i = 0; i < 500 && threadsServing() < kThreads; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(threadsServing(), kThreads);
        {
            LogCapture log(MOXNetioLog_setBitmaps);
            EXPECT_EQ(MOXNetioReceiver_preShutdownWakeup(receiver_, worker_), 1);
            // One message for each entry port that the test left in place.
            EXPECT_EQ(log.count("unremoved EP"), kThreads) << log.all();
        }
        for (std::thread &t : threads) {
            // Would hang here if the wake-up had missed a thread.
            t.join();
        }
        EXPECT_EQ(stopped, kThreads);
        EXPECT_EQ(plugin.destroys, kThreads);
        EXPECT_EQ(receive(worker_).result, MOX_NETIO_RECEIVER_RECEIVE_NOT_ENABLED);
        // The wake-up has already taken the receiver out of the enabled state, so stopReceiver
        // goes straight to the shutdown.
        restart();
    }
}

// A warning is due when more than the timeout passes between two receives on a tracked port. The
// limit is 1 second and the list names 7400 and 7401, so 7400 is timed and 7402 isn't.
TEST_F(Receiver, OnlyTrackedPortsAreTimed) {
    pavo::test::MockClock clock;
    makeReceiver(kBound, clock.clock(), {1, 0}, "7400, 7401");
    RecvPlugin &plugin = makeRecvPlugin();
    plugin.sharesByPort = false;
    REDAWeakReference tracked = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference untracked = REDA_WEAK_REFERENCE_INVALID;
    addEntryport(entry(kAny, 7400), &tracked);
    addEntryport(entry(kAny, 7402), &untracked);
    // One worker is bound to both resources, and each receive names the one it means.
    ASSERT_EQ(MOXNetioReceiver_bindResource(receiver_, &tracked, worker_, worker_), 1);
    ASSERT_EQ(MOXNetioReceiver_bindResource(receiver_, &untracked, worker_, worker_), 1);
    LogCapture log(MOXNetioLog_setBitmaps);
    struct Case {
        REDAWeakReference resource;
        size_t queue;
        int warnings;
    } cases[] = {{tracked, 0, 1}, {untracked, 1, 0}};
    for (const Case &c : cases) {
        log.clear();
        // The length of 25 is what the expected log text quotes.
        plugin.queue(c.queue, std::string(25, 'd'));
        // Queued in advance so that the second receive, the one that triggers the check, doesn't
        // block.
        plugin.queue(c.queue, "next");
        Received first = receive(worker_, c.resource);
        ASSERT_EQ(first.result, 1);
        // Moves the mock clock 2 seconds, past the 1-second limit, without any real waiting.
        clock.advanceSeconds(2); // the processing of the first took too long
        // The elapsed time is judged on this call, so the warning concerns the first message and
        // its 25 bytes, not the one received here.
        Received next = receive(worker_, c.resource);
        ASSERT_EQ(next.result, 1);
        EXPECT_EQ(log.count("seconds to process the received message of '25' bytes by the port "
                            "'7400'"),
                  c.warnings)
            << log.all();
    }
}

} // namespace
