// Route walks on sender and receiver threads while another thread changes the
// routes and installed transports, and a configurator stopped by the thread
// that cleans the database up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "netioFixture.h"
#include "pavo/atomic.hpp"

namespace {

using namespace netiotest;

using ConfiguratorThreads = ConfiguratorFixture;

// Two walkers, one on each routing table, run against a thread that installs, routes and removes a
// second plugin, with clean-up passes going on a third side. Each thread that calls the
// configurator or the database has a worker of its own; the test's own thread keeps worker_.
TEST_F(ConfiguratorThreads, RouteWalksWhileRoutesChange) {
    FakePlugin &stable = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    FakePlugin &moving = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "lan", 32);
    const REDAWeakReference stableHandle = installRouted(stable);
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    MOXNetioLocatorInfo info{};
    info.locator = locator(PAVO_TRANSPORT_CLASSID_UDPv4, address({10, 0, 0, 1}), 7400);
    const PAVO_Transport_Address_t probe = info.locator.address;

    // Each pass makes its own cursors, stack and counters, so two threads can run this one lambda.
    // What they do share by reference, info and probe, is filled in before the threads start.
    auto walker = [&](REDAWorker *worker, const char *table) {
        while (!stop.load(std::memory_order_relaxed)) {
            REDACursor *stack[2] = {};
            int depth = 0;
            REDACursor *routes = nullptr;
            REDACursor *plugins = nullptr;
            int found = 0;
            bool sawStable = false;
            if (MOXNetioConfigurator_startMatch(configurator_, &routes, &plugins, stack, &depth,
                                                table, worker)) {
                REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
                while (MOXNetioConfigurator_gotoNextMatch(&handle, &info, routes, plugins)) {
                    ++found;
                    sawStable = sawStable || sameHandle(handle, stableHandle);
                }
            }
            // The cursors are finished last opened first. This runs outside the match branch
            // because depth alone says how many there are, even if startMatch returned false.
            while (depth > 0) {
                REDACursor_finish(stack[--depth]);
            }
            // The stable plugin's route is always found; the other comes and goes.
            EXPECT_TRUE(sawStable);
            // Three is the most the destination table can hold: the stable route, the one
            // installRouted gives the moving plugin and the second one added in the loop below.
            EXPECT_LE(found, 3);
            EXPECT_TRUE(MOXNetioConfigurator_isAddressAllowedByRoutingTable(
                configurator_, table, &stableHandle, &probe, worker));
            walks.fetch_add(1, std::memory_order_relaxed);
        }
    };
    REDAWorker *sender = env_.worker("sender");
    REDAWorker *receiver = env_.worker("receiver");
    REDAWorker *cleaner = env_.worker("cleanup");
    std::vector<std::thread> threads;
    threads.emplace_back(walker, sender, MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME);
    threads.emplace_back(walker, receiver, MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME);
    threads.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            EXPECT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, cleaner));
            std::this_thread::yield();
        }
    });
    // Each round takes the moving plugin's routes out of both tables before uninstalling it. A
    // walk stops at a route whose plugin is gone, so the other order would put such routes in the
    // walkers' way.
    for (int round = 0; round < 200; ++round) {
        const REDAWeakReference h = installRouted(moving, "", address({}));
        ASSERT_TRUE(MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &h, nullptr,
                                                             worker_));
        ASSERT_TRUE(MOXNetioConfigurator_removeDestinationRoutes(configurator_, &h, worker_));
        ASSERT_TRUE(MOXNetioConfigurator_removeEntryportRoutes(configurator_, &h, worker_));
        ASSERT_TRUE(MOXNetioConfigurator_uninstallTransportPlugin(configurator_, &h, worker_));
    }
    // The rounds may end before the walkers have done much, so the test waits for 50 walks. That
    // is the sum over both threads, not a number for each.
    while (walks.load() < 50) {
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_FALSE(MOXNetioConfigurator_areEquivalentAddressesSupported(configurator_));
}

TEST_F(ConfiguratorThreads, StoppedOnTheCleanupThread) {
    FakePlugin &plugin = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    installRouted(plugin);
    REDAWorker *cleaner = env_.worker("cleanup");
    std::atomic<bool> stop{false};
    std::thread cleanup([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            EXPECT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, cleaner));
            std::this_thread::yield();
        }
    });
    // Shutdown only starts the stop here. The state reaches STOPPED through a clean-up pass on the
    // other thread, which is why this thread has to poll for it.
    ASSERT_TRUE(MOXNetioConfigurator_shutdown(configurator_, worker_));
    while (pavo::loadAcquire(configurator_->state) != MOX_NETIO_CONFIGURATOR_STATE_STOPPED) {
        std::this_thread::yield();
    }
    stop = true;
    // Joining first makes everything the clean-up thread wrote visible here, so the listener's
    // plain counter and the relaxed load below can be read without further ordering.
    cleanup.join();
    EXPECT_EQ(stopped_.calls, 1);
    EXPECT_EQ(pavo::loadRelaxed(configurator_->activeTableCount), 0);
    MOXNetioConfigurator_delete(configurator_, worker_);
    configurator_ = nullptr;
}

} // namespace
