// A participant taken down while a receive thread or the event thread still
// works in it, as they do in a threaded participant until its wake-up stops
// them: the plugin manager's shutdown and the announcement channel's
// finalization must not leave those threads reading what they clear or free.
// Run under ThreadSanitizer, which reports a race in either.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "discoveryPeers.h"
#include "pres/pres_psRemoteEndpoint.h"

namespace disctest {
namespace {

class Threaded : public Participant {
  public:
    using Participant::Participant;

    // The work runs on a thread of its own with its own worker from the
    // start of the takedown until the plugin manager's shutdown returns.
    void takeDownWhile(const std::function<void(REDAWorker *)> &work) {
        REDAWorker *worker = env_.worker("other");
        std::atomic<bool> stop{false};
        std::atomic<int> rounds{0};
        std::thread other([&] {
            while (!stop.load(std::memory_order_acquire)) {
                work(worker);
                rounds.fetch_add(1, std::memory_order_relaxed);
            }
        });
        while (rounds.load(std::memory_order_relaxed) < 3) {
            std::this_thread::yield();
        }
        afterManagerShutdown_ = [&] {
            stop.store(true, std::memory_order_release);
            other.join();
        };
        end();
        afterManagerShutdown_ = nullptr;
    }
    void receiveOn(REDAWorker *worker, const std::string &datagram) {
        pstest::parseDatagram(service_, datagram.data(), datagram.size(), 2, worker);
    }
    // Posts the removal of the matches of prefix and fires the due events,
    // as the event thread does.
    void removeMatchingOn(REDAWorker *worker, const MIGRtpsGuid &prefix) {
        const MIGRtpsGuid pattern{prefix.hostId, prefix.appId, prefix.instanceId, 0};
        (void)PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &pattern, 0, 0,
                                                          worker);
        auto *facade =
            reinterpret_cast<COMMENDPassiveFacade *>(PRESParticipant_getFacade(participant_));
        (void)COMMENDPassiveFacade_fireEvent(facade, worker);
    }
};

// The datagram as sent from another GUID prefix (instance id instance): the
// announcement reader takes it as a new sample and calls its listener.
std::string fromInstance(std::string d, uint32_t instance) {
    for (int i = 0; i < 4; ++i) {
        d[16 + static_cast<size_t>(i)] = static_cast<char>(instance >> (24 - 8 * i) & 0xFF);
    }
    return d;
}

// Two participants that know each other; a's first announcements, kept in
// announcements.
void discover(Threaded &a, Threaded &b, std::vector<std::string> &announcements) {
    ASSERT_TRUE(a.make());
    for (auto &[port, datagram] : PeerStack::takeSent()) {
        announcements.push_back(std::move(datagram));
    }
    ASSERT_FALSE(announcements.empty());
    Wire wire;
    wire.join(a);
    ASSERT_TRUE(b.make());
    wire.join(b);
    ASSERT_TRUE(wire.runUntil([&] { return a.knows(b.guid()) && b.knows(a.guid()); }));
}

// The announcement reader's listener (of either participant discovery
// plugin) checks whether the channel is enabled while the channel's
// finalization clears it. The listener's calls meet the finalization only
// now and then, so the takedown is repeated.
TEST(TeardownThreads, AnnouncementsArriveWhileTheChannelIsFinalized) {
    for (const bool twoSample : {false, true}) {
        SCOPED_TRACE(twoSample ? "two-sample" : "one-sample");
        for (int round = 0; round < 4; ++round) {
            Threaded a(0x0A), b(0x0B);
            a.twoSample_ = b.twoSample_ = twoSample;
            std::vector<std::string> announcements;
            ASSERT_NO_FATAL_FAILURE(discover(a, b, announcements));
            uint32_t instance = 0x100;
            b.takeDownWhile([&](REDAWorker *worker) {
                ++instance;
                for (const std::string &d : announcements) {
                    b.receiveOn(worker, fromInstance(d, instance));
                }
            });
        }
    }
}

// The removal of a participant's matches reads the participant's
// configuration listener while the manager's shutdown uninstalls it.
TEST(TeardownThreads, MatchesRemovedWhileTheManagerShutsDown) {
    Threaded a(0x0A), b(0x0B);
    std::vector<std::string> announcements;
    ASSERT_NO_FATAL_FAILURE(discover(a, b, announcements));
    const MIGRtpsGuid gone = a.guid();
    b.takeDownWhile([&](REDAWorker *worker) { b.removeMatchingOn(worker, gone); });
}

} // namespace
} // namespace disctest
