// The DNS tracker: period limits, the polling thread, and the listener told
// of names that resolve to new addresses, with a scripted resolver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netio/netio_dnsTracker.h"
#include "netioFixture.h"
#include "osapi/osapi_thread.h"
#include "support/logCapture.h"

namespace {

using netiotest::address;

// What the scripted resolver answers, and what the listener saw.
struct Script {
    // Guards the fields below, which the polling thread and the test share. The tests touch names,
    // updates and listenerFails without it only before the thread is started or after
    // stopThread().
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, PAVO_Transport_Address_t> names;
    int resolutions = 0;
    // Holds the name and both addresses by value, so a record stays readable after the callback
    // has returned.
    struct Update {
        std::string name;
        PAVO_Transport_Address_t from;
        PAVO_Transport_Address_t to;
    };
    std::vector<Update> updates;
    bool listenerFails = false;

    // Waits until at least n resolutions happened; false after 10 s.
    bool waitResolutions(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested under the lock before waiting, so resolutions that happened
        // before this call are counted and their notifications are not missed.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return resolutions >= n; });
    }
};
// The resolver callback receives no user pointer, so it reaches the script through this global. It
// is set in SetUp and cleared last in TearDown, after the tracker has been deleted.
Script *g_script = nullptr;

// Stands in for the plugins' string-to-address operation. An unknown name returns 0 and leaves the
// output unwritten.
int scriptedResolve(PAVO_Transport_Plugin *, PAVO_Transport_Address_t *out, const char *name) {
    std::lock_guard<std::mutex> lock(g_script->mutex);
    // Counted before the answer is given back. A test woken by this count cannot assume that the
    // tracker has stored the address or called the listener yet, which is why the tests also wait
    // on updates() or nodes().
    ++g_script->resolutions;
    g_script->changed.notify_all();
    auto it = g_script->names.find(name);
    if (it == g_script->names.end()) {
        return 0;
    }
    *out = it->second;
    return 1;
}

// Listener for changed names. The locator still carries the old address when this runs, so both
// ends of the move can be recorded. The call is recorded even when it is told to fail, and a
// return of 0 reports that failure to the tracker.
int onUpdated(void *, void *param, const MOXNetioLocator *locator,
              const PAVO_Transport_Address_t *newAddress, REDAWorker *) {
    // The parameter is a block of pointers whose first slot holds the script, hence the double
    // indirection.
    Script *script = *static_cast<Script **>(param);
    std::lock_guard<std::mutex> lock(script->mutex);
    script->updates.push_back({locator->hostName, locator->address, *newAddress});
    return script->listenerFails ? 0 : 1;
}

// Fixture for a tracker with two plugins, kinds 1 and 2, that share the scripted resolver. A test
// scripts the answers, triggers passes with runPass(), and stops the thread before it reads the
// results directly.
class DnsTracker : public netiotest::ConfiguratorFixture {
  protected:
    void SetUp() override {
        netiotest::ConfiguratorFixture::SetUp();
        g_script = &script_;
        for (int32_t kind : {1, 2}) {
            netiotest::FakePlugin &p = makePlugin(kind, kind == 1 ? "udpv4" : "udpv6", 32);
            // Set before the plugin is installed, so that no lookup can go to another resolver.
            p.plugin.string_to_address_cEA = scriptedResolve;
            installRouted(p, kind == 1 ? "udpv4" : "udpv6");
        }
    }
    void TearDown() override {
        // Deleted while the script and the global are still in place, because the tracker may have
        // a polling thread that calls the resolver.
        MOXNetioDnsTracker_delete(tracker_);
        tracker_ = nullptr;
        netiotest::ConfiguratorFixture::TearDown();
        g_script = nullptr;
    }
    MOXNetioDnsTracker *create(const MOXNtpTime *period) {
        // Just the first of the eight slots is used, and onUpdated() reads it back; the others are
        // null.
        Script *param[8] = {&script_};
        tracker_ = MOXNetioDnsTracker_new(configurator_, "kVoDNStest", period, onUpdated, param,
                                          area_, env_.factory());
        return tracker_;
    }
    // The last byte gives the name a starting address that differs from what the script answers,
    // so a move or its absence can be seen. The cast is needed because hostName is not const;
    // literals are passed here and must not be written through it.
    MOXNetioLocator named(int32_t kind, const char *name, unsigned char last) {
        MOXNetioLocator l = netiotest::locator(kind, address({10, 0, 0, last}), 7400);
        l.hostName = const_cast<char *>(name);
        return l;
    }
    // The tracked names and their uses, read inside the list's iteration.
    std::vector<std::pair<std::string, uint32_t>> nodes() {
        std::vector<std::pair<std::string, uint32_t>> out;
        MOXNetioDestinationListNode *node = nullptr;
        // Non-fatal because the function returns a value. The names are copied into strings before
        // the iteration ends.
        EXPECT_EQ(
            MOXNetioDestinationList_startIteration(&tracker_->destinationList, &node, 0, worker_),
            1);
        for (; node != nullptr;
             node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
            out.emplace_back(node->parent.locator.hostName, node->refCount);
        }
        EXPECT_EQ(MOXNetioDestinationList_endIteration(&tracker_->destinationList, worker_), 1);
        return out;
    }
    int resolutions() {
        std::lock_guard<std::mutex> lock(script_.mutex);
        return script_.resolutions;
    }
    size_t updates() {
        std::lock_guard<std::mutex> lock(script_.mutex);
        return script_.updates.size();
    }
    // Starts (or wakes) the polling thread with a period of a year, so that
    // every pass is one this wakes, and waits for its resolutions.
    void runPass(int resolved) {
        // Read before the thread is woken. Reading it afterwards could count resolutions of the
        // new pass as old ones and leave the wait short.
        const int before = resolutions();
        // 365 days of 86400 seconds, the longest period that the tracker accepts.
        const MOXNtpTime year{31536000, 0};
        ASSERT_EQ(MOXNetioDnsTracker_setProperty(tracker_, &year, worker_), 1);
        // The count is a minimum, so a pass that resolves more names also satisfies it. A fatal
        // failure here leaves this helper but not the test that called it.
        ASSERT_TRUE(script_.waitResolutions(before + resolved));
    }
    // Stops the thread: what it did is then seen here.
    void stopThread() { ASSERT_EQ(MOXNetioDnsTracker_setProperty(tracker_, nullptr, worker_), 1); }
    // Polls for effects that have no condition variable to wait on. The pause is 0x01000000 / 2^32
    // = 1/256 s, so 2000 rounds give up after roughly 8 seconds. The last call decides the result.
    template <class Done> bool waitFor(Done done) {
        const MOXNtpTime pause{0, 0x01000000};
        for (int i = 0; i < 2000 && !done(); ++i) {
            MOXOsapiThread_sleep(&pause);
        }
        return done();
    }
    PAVO_Transport_Address_t addressOf(const char *name) {
        // Walks the tracker's list without an iteration or a lock. The tests call this only after
        // stopThread(), when no pass can be changing the addresses.
        MOXNetioLocatorInlineList *list = MOXNetioDnsTracker_getList(tracker_);
        for (REDAInlineListNode *n = list->parent.sentinel.next; n != nullptr; n = n->next) {
            const MOXNetioLocator &l = reinterpret_cast<MOXNetioLocatorInlineNode *>(n)->locator;
            if (std::string(l.hostName) == name) {
                return l.address;
            }
        }
        // An untracked name fails the test here, so the zeroed address returned next is not
        // mistaken for a stored one.
        ADD_FAILURE() << name;
        return PAVO_Transport_Address_t{};
    }

    Script script_;
    REDAExclusiveArea *area_ = env_.area(30, "dns tracker");
    MOXNetioDnsTracker *tracker_ = nullptr;
};

TEST_F(DnsTracker, PeriodLimitsAndThePollingThread) {
    pavo::test::LogCapture log(MOXNetioLog_setBitmaps);
    ASSERT_NE(create(nullptr), nullptr);
    // Without a period there is nothing to poll, so no thread is created, and the period reads
    // back with 0xFFFFFFFF seconds.
    EXPECT_EQ(tracker_->thread, nullptr);
    MOXNtpTime period{};
    ASSERT_EQ(MOXNetioDnsTracker_getProperty(tracker_, &period, worker_), 1);
    EXPECT_EQ(period.sec, 0xFFFFFFFFll);
    struct Case {
        MOXNtpTime period;
        int accepted;
    };
    const Case cases[] = {
        {{0, 0x80000000u}, 0}, // half a second
        {{31536001, 0}, 0},    // a year and a second
        {{1, 0}, 1},           // one second
        {{31536000, 0}, 1},    // exactly a year
        {{0, 0xFFF972FFu}, 1}, // 0.9999 s rounds to a whole second
        {{-1, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.period.sec);
        // Cleared for every case, so the message found below belongs to this call. It must be
        // there exactly when the period was refused.
        log.clear();
        EXPECT_EQ(MOXNetioDnsTracker_setProperty(tracker_, &c.period, worker_), c.accepted);
        EXPECT_EQ(
            log.contains("invalid newPeriod, valid range [1 sec, 1 year] and MOX_NTP_TIME_MAX"),
            c.accepted == 0);
    }
    // The last case was refused, yet the thread started for an earlier one is still there: an
    // invalid period does not stop polling.
    EXPECT_NE(tracker_->thread, nullptr);
    // A null period stops the thread and clears the pointer. A valid one starts a new thread, so
    // the tracker can be switched off and on.
    ASSERT_EQ(MOXNetioDnsTracker_setProperty(tracker_, nullptr, worker_), 1);
    EXPECT_EQ(tracker_->thread, nullptr);
    const MOXNtpTime five{5, 0};
    ASSERT_EQ(MOXNetioDnsTracker_setProperty(tracker_, &five, worker_), 1);
    EXPECT_NE(tracker_->thread, nullptr);
    ASSERT_EQ(MOXNetioDnsTracker_getProperty(tracker_, &period, worker_), 1);
    EXPECT_EQ(period.sec, 5);
}

TEST_F(DnsTracker, ANameThatMovesIsReportedOnceAndUnresolvableNamesKeepTheirAddress) {
    pavo::test::LogCapture log(MOXNetioLog_setBitmaps);
    script_.names["peer.one"] = address({192, 168, 1, 1});
    ASSERT_NE(create(nullptr), nullptr);
    const MOXNetioLocator one = named(1, "peer.one", 1);
    const MOXNetioLocator lost = named(1, "peer.lost", 2);
    ASSERT_EQ(MOXNetioDnsTracker_assertDestination(tracker_, &one, worker_), 1);
    ASSERT_EQ(MOXNetioDnsTracker_assertDestination(tracker_, &lost, worker_), 1);
    runPass(2);
    // The resolver is counted before the listener runs, so the two resolutions alone do not prove
    // that the update has arrived.
    ASSERT_TRUE(waitFor([&] { return updates() == 1; }));
    runPass(2); // the same address again: no call
    stopThread();
    ASSERT_EQ(script_.updates.size(), 1u);
    EXPECT_EQ(script_.updates[0].name, "peer.one");
    EXPECT_EQ(script_.updates[0].from.network_ordered_value[15], 1);
    EXPECT_EQ(script_.updates[0].to.network_ordered_value[12], 192);
    // One failed lookup in each of the two passes, so at least two messages.
    EXPECT_GE(log.count("udpv4 format is unrecognized, string value = \"peer.lost\""), 2);
    EXPECT_EQ(addressOf("peer.lost").network_ordered_value[15], 2) << "kept";
    const PAVO_Transport_Address_t moved = addressOf("peer.one");
    EXPECT_EQ(moved.network_ordered_value[12], 192);
    EXPECT_EQ(moved.network_ordered_value[15], 1);

    // A failing listener leaves the old address for the next pass.
    script_.names["peer.one"] = address({192, 168, 1, 9});
    script_.listenerFails = true;
    // Waits for one resolution although two names are tracked; the wait for the second update is
    // what makes sure that "peer.one" was handled.
    runPass(1);
    ASSERT_TRUE(waitFor([&] { return updates() == 2; }));
    stopThread();
    EXPECT_TRUE(log.contains("!onHostnameUpdated"));
    EXPECT_EQ(addressOf("peer.one").network_ordered_value[15], 1);
    script_.listenerFails = false;
    runPass(1);
    ASSERT_TRUE(waitFor([&] { return updates() == 3; }));
    stopThread();
    EXPECT_EQ(script_.updates[2].from.network_ordered_value[15], 1);
    EXPECT_EQ(addressOf("peer.one").network_ordered_value[15], 9);
}

TEST_F(DnsTracker, UsesAreCountedPerNameAndKindAndUnusedNodesGoAtTheNextPass) {
    ASSERT_NE(create(nullptr), nullptr);
    // Same name under two kinds makes two nodes. The first gets two uses and the second one, and
    // each pass resolves both nodes.
    const MOXNetioLocator v4 = named(1, "peer.twice", 1);
    const MOXNetioLocator v6 = named(2, "peer.twice", 1);
    ASSERT_EQ(MOXNetioDnsTracker_assertDestination(tracker_, &v4, worker_), 1);
    ASSERT_EQ(MOXNetioDnsTracker_assertDestination(tracker_, &v4, worker_), 1);
    ASSERT_EQ(MOXNetioDnsTracker_assertDestination(tracker_, &v6, worker_), 1);
    EXPECT_EQ(nodes().size(), 2u);
    // Two uses become one, so the node has to survive the pass that follows.
    MOXNetioDnsTracker_removeDestination(tracker_, &v4, worker_);
    runPass(2);
    stopThread();
    EXPECT_EQ(nodes().size(), 2u);
    MOXNetioDnsTracker_removeDestination(tracker_, &v4, worker_);
    MOXNetioDnsTracker_removeDestination(tracker_, &v4, worker_); // no use left: nothing
    // The uses of the kind 1 node are down to 0, but removing a use does not delete the node; that
    // is left to the next pass.
    ASSERT_EQ(nodes().size(), 2u);
    // Still resolved in the pass that removes it.
    runPass(2);
    // The node is deleted after the resolutions that runPass() waits for, so its disappearance
    // needs a wait of its own.
    ASSERT_TRUE(waitFor([&] { return nodes().size() == 1; }));
    const auto left = nodes();
    EXPECT_EQ(left[0].second, 1u);
    stopThread();
}

} // namespace
