// The network sender: destinations and their counts, shared send resources,
// routes, stale handles, capabilities, groups and lookups.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "netio/captureHooks.hpp"
#include "netio/netio_log.h"
#include "senderFixture.h"

namespace {

using namespace netiotest;
using pavo::test::LogCapture;

class Sender : public SenderFixture {};

// Tests tell the peers apart by the last address byte, which is 1 here and 2 for kPeerB.
const PAVO_Transport_Address_t kPeerA = address({10, 0, 0, 1});
const PAVO_Transport_Address_t kPeerB = address({10, 0, 0, 2});

// The count goes to 1 and 2 with the two adds, stays at 2 on the add without a reference, then
// falls to 1 and 0 with the removes. One send resource serves throughout.
TEST_F(Sender, AddingTwiceCountsOneDestinationUntilTheLastRemove) {
    SendPlugin &plugin = makeSendPlugin();
    const MOXNetioLocatorInfo peer = info(1, kPeerA, 7410);
    const REDAWeakReference first = add(peer);
    const REDAWeakReference second = add(peer);
    EXPECT_TRUE(sameHandle(first, second));
    EXPECT_EQ(refCount(first), 2);
    // without the add-reference flag the count stays
    EXPECT_TRUE(sameHandle(add(peer, nullptr, 0), first));
    EXPECT_EQ(refCount(first), 2);
    EXPECT_EQ(plugin.creates, 1);

    MOXNetioSender_removeDestination(sender_, nullptr, &first, worker_);
    EXPECT_EQ(refCount(first), 1);
    EXPECT_EQ(plugin.destroys, 0);
    EXPECT_EQ(send(nullptr, &first, 1, {"x"}), 1);
    EXPECT_EQ(plugin.sends.size(), 1u);

    MOXNetioSender_removeDestination(sender_, nullptr, &first, worker_);
    EXPECT_EQ(plugin.destroys, 1);
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(MOXNetioSender_getWRFromLocatorInfo(sender_, &found, &peer, worker_), 0);
}

// Both peers use port 7410, so the plugin agrees to share the first resource and the second add
// ends in a share instead of a create.
TEST_F(Sender, DestinationsShareASendResourceUntilBothAreRemoved) {
    SendPlugin &plugin = makeSendPlugin();
    const REDAWeakReference a = add(info(1, kPeerA, 7410));
    const REDAWeakReference b = add(info(1, kPeerB, 7410));
    EXPECT_FALSE(sameHandle(a, b));
    EXPECT_EQ(plugin.creates, 1);
    EXPECT_EQ(plugin.shares, 1);

    // b still uses the resource, so removing a must end only a's share. Destroying it here would
    // leave b sending on a dead resource.
    MOXNetioSender_removeDestination(sender_, nullptr, &a, worker_);
    EXPECT_EQ(plugin.unshares, 1);
    EXPECT_EQ(plugin.destroys, 0);
    EXPECT_EQ(send(nullptr, &b, 1, {"x"}), 1);
    ASSERT_EQ(plugin.sends.size(), 1u);
    EXPECT_EQ(plugin.sends[0].address.network_ordered_value[15], 2);

    MOXNetioSender_removeDestination(sender_, nullptr, &b, worker_);
    EXPECT_EQ(plugin.destroys, 1);
}

// Both plugins have the same class id, so one locator matches two routes and the destination gets
// a send resource from each.
TEST_F(Sender, TwoRoutesGiveTwoSendsAndTheirPlugins) {
    SendPlugin &one = makeSendPlugin();
    SendPlugin &two = makeSendPlugin();
    LogCapture log(MOXNetioLog_setBitmaps);
    const MOXNetioLocatorInfo peer = info(1, kPeerA, 7410);
    PAVO_Transport_Plugin *plugins[2] = {};
    int count = 0;
    int excess = 0;
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(MOXNetioSender_addDestination(sender_, &excess, &count, plugins, 2, &handle, nullptr,
                                            &peer, 1, worker_),
              1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(excess, 0);
    EXPECT_EQ(one.creates + two.creates, 2);

    // an existing destination reports its plugins too; capacity 1 keeps the first
    count = 0;
    PAVO_Transport_Plugin *single[1] = {};
    // Adds no reference, so the single remove at the end of the test still takes the destination
    // away. Two plugins against a capacity of 1 give a count of 1 and an excess of 1.
    ASSERT_EQ(MOXNetioSender_addDestination(sender_, &excess, &count, single, 1, &handle, nullptr,
                                            &peer, 0, worker_),
              1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(single[0], plugins[0]);
    EXPECT_EQ(excess, 1);
    EXPECT_EQ(log.count("ignoring excess plugins > capacity 1"), 1) << log.all();

    EXPECT_EQ(send(nullptr, &handle, 1, {"head", "body", "tail"}), 1);
    // The parts are passed on as separate buffers in their order, and each route gets one send for
    // the whole message, not one per part.
    for (SendPlugin *p : {&one, &two}) {
        ASSERT_EQ(p->sends.size(), 1u);
        EXPECT_EQ(p->sends[0].buffers, (std::vector<std::string>{"head", "body", "tail"}));
        EXPECT_EQ(p->sends[0].port, 7410);
    }
    MOXNetioSender_removeDestination(sender_, nullptr, &handle, worker_);
    EXPECT_EQ(one.destroys + two.destroys, 2);
}

TEST_F(Sender, ARouteWithoutResourceIsSkippedAndTheOthersServe) {
    SendPlugin &broken = makeSendPlugin();
    SendPlugin &working = makeSendPlugin();
    // Set before the add, because the sender asks for send resources while it adds a destination
    // and not at the first send.
    broken.createFails = true;
    PAVO_Transport_Plugin *plugins[2] = {};
    int count = 0;
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    const MOXNetioLocatorInfo peer = info(1, kPeerA, 7410);
    ASSERT_EQ(MOXNetioSender_addDestination(sender_, nullptr, &count, plugins, 2, &handle, nullptr,
                                            &peer, 1, worker_),
              1);
    EXPECT_EQ(count, 2); // the skipped plugin is reported as well
    EXPECT_EQ(send(nullptr, &handle, 1, {"x"}), 1);
    EXPECT_TRUE(broken.sends.empty());
    EXPECT_EQ(working.sends.size(), 1u);

    // with no route able to serve, the add fails and leaves nothing behind
    working.createFails = true;
    // The port has to differ from the first peer's. At 7410 the working plugin would share the
    // resource it already has, and its failing create would not come into play.
    const MOXNetioLocatorInfo other = info(1, kPeerB, 7411);
    REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(MOXNetioSender_addDestination(sender_, nullptr, nullptr, nullptr, 0, &none, nullptr,
                                            &other, 1, worker_),
              0);
    EXPECT_EQ(none.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
    EXPECT_EQ(MOXNetioSender_getWRFromLocatorInfo(sender_, &none, &other, worker_), 0);
}

TEST_F(Sender, ALocatorWithoutRouteIsRefusedAndShmemSilently) {
    makeSendPlugin(PAVO_TRANSPORT_CLASSID_UDPv4);
    LogCapture log(MOXNetioLog_setBitmaps);
    // messages is the number of log lines expected for a refused locator of that kind. Shared
    // memory gets none, although the add fails just the same.
    struct Case {
        int32_t kind;
        int messages;
    } cases[] = {{PAVO_TRANSPORT_CLASSID_UDPv6, 1}, {PAVO_TRANSPORT_CLASSID_SHMEM, 0}};
    for (const Case &c : cases) {
        log.clear();
        const MOXNetioLocatorInfo peer = info(c.kind, kPeerA, 7410);
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(MOXNetioSender_addDestination(sender_, nullptr, nullptr, nullptr, 0, &handle,
                                                nullptr, &peer, 1, worker_),
                  0);
        EXPECT_EQ(handle.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
        EXPECT_EQ(log.count("no transport for destination request"), c.messages)
            << c.kind << log.all();
    }
}

TEST_F(Sender, AStaleHandleIsSkippedAndTheRestIsServed) {
    SendPlugin &plugin = makeSendPlugin();
    MOXNetioSenderDestinationGroup *group = MOXNetioSender_createDestinationGroup(sender_);
    ASSERT_NE(group, nullptr);
    const REDAWeakReference a = add(info(1, kPeerA, 7410), group);
    const REDAWeakReference b = add(info(1, kPeerB, 7411), group);
    // removed behind the group's back: its smart reference stays
    MOXNetioSender_removeDestination(sender_, nullptr, &a, worker_);
    {
        LogCapture log(MOXNetioLog_setBitmaps);
        // The group still lists both handles. The one for a no longer resolves and is logged once,
        // b is sent to, and the call reports success all the same.
        EXPECT_EQ(send(group, nullptr, 0, {"x"}), 1);
        EXPECT_EQ(log.count("Unreachable weak reference in table NetioSender_Destination"), 1)
            << log.all();
        int32_t size = 0;
        EXPECT_EQ(MOXNetioSender_queryLeastCommonCapability(sender_, &size, nullptr, group, nullptr,
                                                            0, worker_),
                  1);
        EXPECT_EQ(size, 65507);
    }
    ASSERT_EQ(plugin.sends.size(), 1u);
    EXPECT_EQ(plugin.sends[0].port, 7411);

    // a failing transport does not fail the send
    plugin.sendFails = true;
    // The plugin records this send and returns 0. The sender does not pass that on, so a caller
    // cannot learn of the failure from the return value.
    EXPECT_EQ(send(group, nullptr, 0, {"x"}), 1);
    // Takes b out of the list. The smart reference to a is still in it when the group is destroyed
    // on the next line.
    MOXNetioSender_removeDestination(sender_, group, &b, worker_);
    MOXNetioSender_destroyDestinationGroup(sender_, group);
}

TEST_F(Sender, TheArrayWinsOverTheGroupAndNeitherSendsNothing) {
    SendPlugin &plugin = makeSendPlugin();
    MOXNetioSenderDestinationGroup *group = MOXNetioSender_createDestinationGroup(sender_);
    ASSERT_NE(group, nullptr);
    const REDAWeakReference a = add(info(1, kPeerA, 7410), group);
    const REDAWeakReference b = add(info(1, kPeerB, 7411));
    EXPECT_EQ(send(group, &b, 1, {"x"}), 1);
    ASSERT_EQ(plugin.sends.size(), 1u);
    EXPECT_EQ(plugin.sends[0].port, 7411);
    EXPECT_EQ(send(nullptr, nullptr, 0, {"x"}), 1);
    EXPECT_EQ(plugin.sends.size(), 1u);

    // a group counts its adds: two adds, one remove keep the smart reference
    add(info(1, kPeerA, 7410), group);
    // Two counts go from 2 to 1 here: the one in the group's smart reference and the destination's
    // own. An add or remove that names the group moves both together.
    MOXNetioSender_removeDestination(sender_, group, &a, worker_);
    ASSERT_EQ(REDAInlineList_getSize(&group->list), 1);
    const auto *reference = reinterpret_cast<MOXNetioSenderDestinationSmartReference *>(
        REDAInlineList_getFirst(&group->list));
    EXPECT_EQ(reference->count, 1);
    EXPECT_TRUE(sameHandle(reference->destination, a));
    EXPECT_EQ(refCount(a), 1);
    MOXNetioSender_removeDestination(sender_, group, &a, worker_);
    EXPECT_EQ(REDAInlineList_getSize(&group->list), 0);
    MOXNetioSender_removeDestination(sender_, nullptr, &b, worker_);
    MOXNetioSender_destroyDestinationGroup(sender_, group);
}

TEST_F(Sender, TheLeastCommonCapabilityIsTheSmallestOfEveryRoute) {
    makeSendPlugin(PAVO_TRANSPORT_CLASSID_UDPv4, 65507, 16);
    makeSendPlugin(PAVO_TRANSPORT_CLASSID_INTRA, 65536, 1024);
    // The destination with the larger limits comes first, so that going from one handle to two has
    // to lower both results.
    const REDAWeakReference handles[] = {add(info(PAVO_TRANSPORT_CLASSID_INTRA, kPeerA, 7410)),
                                         add(info(PAVO_TRANSPORT_CLASSID_UDPv4, kPeerA, 7410))};
    // count is how many handles from the front of the array are queried. None leaves both limits
    // at 0x7FFFFFFF; INTRA alone gives 65536 and 1024; with UDPv4 added the minimum of each is
    // taken, 65507 and 16.
    struct Case {
        int count;
        int32_t size, gather;
    } cases[] = {{0, 0x7FFFFFFF, 0x7FFFFFFF}, {1, 65536, 1024}, {2, 65507, 16}};
    for (const Case &c : cases) {
        int32_t size = 0;
        int32_t gather = 0;
        EXPECT_EQ(MOXNetioSender_queryLeastCommonCapability(sender_, &size, &gather, nullptr,
                                                            handles, c.count, worker_),
                  1);
        EXPECT_EQ(size, c.size) << c.count;
        EXPECT_EQ(gather, c.gather) << c.count;
    }
    for (const REDAWeakReference &h : handles) {
        MOXNetioSender_removeDestination(sender_, nullptr, &h, worker_);
    }
}

// The generator keeps an answer while the route epoch it came with holds: every
// add and remove moves the epoch on, and an answer with a missing destination
// is marked incomplete.
TEST_F(Sender, ACapabilityAnswerHoldsUntilADestinationIsAddedOrRemoved) {
    makeSendPlugin(PAVO_TRANSPORT_CLASSID_UDPv4, 65507, 16);
    const REDAWeakReference a = add(info(PAVO_TRANSPORT_CLASSID_UDPv4, kPeerA, 7410));
    // Starts complete at -1, which is neither answer, so a call that did not write it would be
    // noticed. Returns the epoch the answer came with.
    auto query = [&](const REDAWeakReference &h, int32_t &size, int &complete) {
        int32_t gather = 0;
        uint32_t epoch = 0;
        complete = -1;
        EXPECT_EQ(MOXNetioSender_queryLeastCommonCapabilityAtEpoch(sender_, &size, &gather, &h, 1,
                                                                   &epoch, &complete, worker_),
                  1);
        return epoch;
    };
    int32_t size = 0;
    int complete = 0;
    const uint32_t first = query(a, size, complete);
    EXPECT_EQ(size, 65507);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(MOXNetioSender_getRouteEpoch(sender_), first);
    EXPECT_EQ(query(a, size, complete), first);

    const REDAWeakReference b = add(info(PAVO_TRANSPORT_CLASSID_UDPv4, kPeerB, 7411));
    const uint32_t afterAdd = MOXNetioSender_getRouteEpoch(sender_);
    EXPECT_NE(afterAdd, first);
    MOXNetioSender_removeDestination(sender_, nullptr, &b, worker_);
    EXPECT_NE(MOXNetioSender_getRouteEpoch(sender_), afterAdd);
    {
        LogCapture log(MOXNetioLog_setBitmaps);
        (void)query(b, size, complete);
        // b is gone and no other route lowered the limit, so size is still the start value
        // 0x7FFFFFFF. That number alone does not say a destination was missing, which is why
        // complete has to be read with it.
        EXPECT_EQ(complete, 0);
        EXPECT_EQ(size, 0x7FFFFFFF);
    }
    MOXNetioSender_removeDestination(sender_, nullptr, &a, worker_);
}

// A send to the same destinations as the worker's last one goes over the
// routes that send found, until a destination is added or removed: a removed
// destination then gets nothing, and one made again at the same locator is
// sent with its new resource.
TEST_F(Sender, RepeatedSendsKeepTheirRoutesUntilADestinationChanges) {
    SendPlugin &plugin = makeSendPlugin();
    const REDAWeakReference a = add(info(1, kPeerA, 7410));
    // One send as the plugin saw it. The resource id shows which create it goes back to: 1 for a,
    // 2 for b, 3 for a made again.
    struct Sent {
        uint8_t host;
        int32_t port;
        intptr_t resource;
    };
    // Clears the plugin's record first, so the result holds the sends of this call alone, in the
    // order they were made.
    auto sendTo = [&](std::vector<REDAWeakReference> to) {
        plugin.sends.clear();
        EXPECT_EQ(send(nullptr, to.data(), static_cast<int>(to.size()), {"x"}), 1);
        std::vector<Sent> out;
        for (const SendPlugin::Send &s : plugin.sends) {
            out.push_back({s.address.network_ordered_value[15], s.port, s.resource});
        }
        return out;
    };
    auto expect = [](const std::vector<Sent> &got, const std::vector<Sent> &want,
                     const char *step) {
        // A failed ASSERT leaves this lambda, not the test. It keeps the loop from indexing past a
        // shorter result, and the later steps still run.
        ASSERT_EQ(got.size(), want.size()) << step;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].host, want[i].host) << step << " #" << i;
            EXPECT_EQ(got[i].port, want[i].port) << step << " #" << i;
            EXPECT_EQ(got[i].resource, want[i].resource) << step << " #" << i;
        }
    };
    expect(sendTo({a}), {{1, 7410, 1}}, "first");
    expect(sendTo({a}), {{1, 7410, 1}}, "again");
    const REDAWeakReference b = add(info(1, kPeerB, 7411));
    // The add ends the kept routes, but finding them anew must lead back to a's old resource 1 and
    // not make another.
    expect(sendTo({a}), {{1, 7410, 1}}, "after another destination came");
    expect(sendTo({a, b}), {{1, 7410, 1}, {2, 7411, 2}}, "both");
    // Sends follow the order of the array. The same two handles in another order must therefore
    // not be answered with the routes kept for {a, b}.
    expect(sendTo({b, a}), {{2, 7411, 2}, {1, 7410, 1}}, "both, the other way");
    expect(sendTo({b, a}), {{2, 7411, 2}, {1, 7410, 1}}, "both, the other way again");

    MOXNetioSender_removeDestination(sender_, nullptr, &a, worker_);
    EXPECT_EQ(plugin.destroys, 1);
    {
        LogCapture log(MOXNetioLog_setBitmaps);
        // The routes kept from the last send include resource 1, which has just been destroyed.
        // Using them would send on a dead resource; finding them anew skips a and still serves b.
        expect(sendTo({b, a}), {{2, 7411, 2}}, "a removed");
        expect(sendTo({a}), {}, "only a, removed");
    }
    const REDAWeakReference again = add(info(1, kPeerA, 7410));
    expect(sendTo({again}), {{1, 7410, 3}}, "a made again");
    expect(sendTo({again}), {{1, 7410, 3}}, "a made again, sent again");
    {
        LogCapture log(MOXNetioLog_setBitmaps);
        // The old handle must not resolve to the new destination, even though both stand for the
        // same locator.
        expect(sendTo({a}), {}, "the old handle");
    }
    MOXNetioSender_removeDestination(sender_, nullptr, &again, worker_);
    MOXNetioSender_removeDestination(sender_, nullptr, &b, worker_);
    expect(sendTo({b}), {}, "b removed");
}

TEST_F(Sender, LookupsAndEquivalence) {
    makeSendPlugin();
    MOXNetioLocatorInfo peer = info(1, kPeerA, 7410);
    char name[] = "peer.example";
    peer.locator.hostName = name; // stays the caller's
    const REDAWeakReference handle = add(peer);
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(MOXNetioSender_getWRFromLocatorInfo(sender_, &found, &peer, worker_), 1);
    EXPECT_TRUE(sameHandle(found, handle));
    MOXNetioLocator copy;
    MOXNetioLocator_initialize(&copy);
    EXPECT_EQ(MOXNetioSender_getLocatorFromWR(sender_, &copy, &handle, worker_), 1);
    // The compare gives 0 although peer has a host name and copy has none, so the name takes no
    // part in it.
    EXPECT_EQ(MOXNetioLocator_compare(&copy, &peer.locator), 0);
    EXPECT_EQ(copy.hostName, nullptr);

    const MOXNetioLocatorInfo otherPort = info(1, kPeerA, 7411);
    EXPECT_EQ(
        MOXNetioSender_checkAndCombineEquivalentDestinations(sender_, &peer, &peer, 1, worker_), 0);
    EXPECT_EQ(MOXNetioSender_checkAndCombineEquivalentDestinations(sender_, &peer, &otherPort, 1,
                                                                   worker_),
              1);
    // no installed plugin knows equivalent addresses
    const MOXNetioLocatorInfo otherAddress = info(1, kPeerB, 7410);
    EXPECT_EQ(MOXNetioSender_checkAndCombineEquivalentDestinations(sender_, &peer, &otherAddress, 0,
                                                                   worker_),
              1);
    MOXNetioSender_removeDestination(sender_, nullptr, &handle, worker_);
}

TEST_F(Sender, ShutdownDestroysEverySendResource) {
    SendPlugin &plugin = makeSendPlugin();
    // The ports differ, so each destination has a resource of its own. Neither is removed by the
    // test, which leaves it to shutdown to destroy both.
    add(info(1, kPeerA, 7410));
    add(info(1, kPeerB, 7411));
    EXPECT_EQ(MOXNetioSender_shutdown(sender_, worker_), 1);
    EXPECT_EQ(plugin.destroys, 2);
    cleanup();
    EXPECT_EQ(senderStopped_, 1);
    MOXNetioSender_delete(sender_, worker_);
    // Tells TearDown that the sender is gone; otherwise it would shut it down and delete it a
    // second time.
    sender_ = nullptr;
}

// Capture: with a capturing manager, each successful route send queues one
// outbound frame with the transport's class id.
struct CaptureProbe {
    // The members are static because the hooks are plain function pointers with no probe object
    // passed along. frames adds up over the calls, while the others keep the values of the last
    // one.
    static inline int frames = 0;
    static inline int32_t classId = 0;
    static inline int32_t sentCount = 0;
    static inline int outbound = 0;
    static bool captures(MOXNetioCapManager *) { return true; }
    static int enqueue(MOXNetioCapManager *, int32_t sent, const REDABuffer *, int32_t,
                       const REDABuffer *, int32_t, const REDABuffer *, const MOXNtpTime *,
                       const MOXNetioCapTransportContext *context, int isOutbound) {
        ++frames;
        classId = context->transport_classid;
        sentCount = sent;
        outbound = isOutbound;
        return 1;
    }
};

TEST_F(Sender, ACaptureRequestQueuesOneFramePerRouteSend) {
    makeSendPlugin(PAVO_TRANSPORT_CLASSID_INTRA);
    const REDAWeakReference handle = add(info(PAVO_TRANSPORT_CLASSID_INTRA, kPeerA, 7410));
    static const pavo::netio::CaptureHooks hooks = {CaptureProbe::captures, CaptureProbe::enqueue};
    pavo::netio::setCaptureHooks(&hooks);
    char data[8] = {};
    REDABuffer buffer{8, data};
    MOXNetioSenderCaptureRequest request{};
    request.captureManager = reinterpret_cast<MOXNetioCapManager *>(&request);
    request.sentBufferCount = 1;
    request.sentBuffers = &buffer;
    // the second send goes over the routes the first one found
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            MOXNetioSender_send(sender_, nullptr, &handle, 1, &buffer, 1, 0, &request, worker_), 1);
    }
    // No request is passed, so no frame is queued even though the hooks are set. That is why
    // frames ends at 2 after three sends.
    EXPECT_EQ(MOXNetioSender_send(sender_, nullptr, &handle, 1, &buffer, 1, 0, nullptr, worker_),
              1);
    // The hooks are not tied to this sender, so they are taken out before the checks; left in,
    // they would stay in place for the tests that follow.
    pavo::netio::setCaptureHooks(nullptr);
    EXPECT_EQ(CaptureProbe::frames, 2);
    EXPECT_EQ(CaptureProbe::classId, PAVO_TRANSPORT_CLASSID_INTRA);
    EXPECT_EQ(CaptureProbe::sentCount, 1);
    EXPECT_EQ(CaptureProbe::outbound, 1);
    MOXNetioSender_removeDestination(sender_, nullptr, &handle, worker_);
}

// Senders on other threads lock nothing: they go on while destinations are
// added and removed, skipping the one that is gone.
TEST_F(Sender, SendsGoOnWhileDestinationsComeAndGo) {
    SendPlugin &plugin = makeSendPlugin();
    plugin.recordSends = false;
    // Gives each destination a resource of its own, so creates and destroys can be matched one to
    // one at the end.
    plugin.sharesByPort = false;
    const REDAWeakReference handles[] = {add(info(1, kPeerA, 7410)), add(info(1, kPeerB, 7411))};
    constexpr int kSends = 400;
    std::vector<std::thread> senders;
    for (const char *name : {"send1", "send2"}) {
        REDAWorker *w = env_.worker(name);
        // handles is captured by reference. It is not changed while the threads run, and they are
        // joined before it goes out of scope.
        senders.emplace_back([this, w, &handles] {
            char data[32] = {};
            REDABuffer buffer{32, data};
            for (int i = 0; i < kSends; ++i) {
                EXPECT_EQ(
                    MOXNetioSender_send(sender_, nullptr, handles, 2, &buffer, 1, 0, nullptr, w),
                    1);
            }
        });
    }
    // handles[1] goes stale while the threads may be sending to it. The destinations made in the
    // loop have handles of their own, so the threads do not reach them.
    MOXNetioSender_removeDestination(sender_, nullptr, &handles[1], worker_);
    for (int i = 0; i < 100; ++i) {
        const REDAWeakReference again = add(info(1, kPeerB, 7411));
        MOXNetioSender_removeDestination(sender_, nullptr, &again, worker_);
    }
    for (std::thread &t : senders) {
        t.join();
    }
    // handles[0] stays valid, so each of the 800 calls makes at least one send. Sends beyond that
    // reached handles[1] before its removal, and how many there are depends on timing.
    EXPECT_GE(plugin.sendCount, 2 * kSends);
    MOXNetioSender_removeDestination(sender_, nullptr, &handles[0], worker_);
    // The two first adds and 100 in the loop give 102 creates, and by now each of those
    // destinations has been removed.
    EXPECT_EQ(plugin.creates, plugin.destroys + 0);
}

} // namespace
