// The participant channel's enabled flag between the thread that takes the
// channel down and a receive thread still delivering the other
// participants' announcements to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pres/pres_participantChannel.h"

namespace {

// A channel made of no entities, so that its finalize only turns it off. The
// flag the take-down writes is the one a remote participant's removal reads
// on its receive thread; nothing else orders the two (the done flag is
// relaxed on purpose).
TEST(ParticipantChannelThreads, ARemovalOnAReceiveThreadReadsTheFlagATakeDownWrites) {
    PRESParticipantChannelProperty property{};
    PRESParticipantChannel channel{};
    channel.property = &property;
    channel.enabled = 1;
    std::atomic<bool> done{false};
    int finalized = -1;
    std::thread takeDown([&] {
        finalized = PRESParticipantChannel_finalize(&channel, nullptr);
        done.store(true, std::memory_order_relaxed);
    });
    while (!done.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    const MIGRtpsGuid remote{0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x000001C1u};
    // Turned off: the removal leaves the channel alone and succeeds.
    EXPECT_EQ(PRESParticipantChannel_removeNonSecureRemoteWriter(&channel, &remote, nullptr), 1);
    takeDown.join();
    EXPECT_EQ(finalized, 1);
}

} // namespace
