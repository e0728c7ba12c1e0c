// The reliable writer's heartbeats on the mock clock: the periodic event and
// the writer's first unacknowledged number, inactive readers, late joiners,
// the virtual heartbeat, the liveliness heartbeat, and multicast readers in
// a namespace of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/commend_log.h"
#include "commend/srWriterFixture.h"
#include "netio/netio_configurator.h"
#include "support/logCapture.h"
#include "support/network.h"

namespace {

using namespace pavo::test::srw;
using pavo::test::Submessage;
using pavo::test::UdpPeer;

// Exercises the reliable writer's periodic, late-joiner, virtual and liveliness heartbeats and
// compares what loopback peers receive with the writer, reader and locator records. A typical test
// creates a writer, asserts readers for it, drains the heartbeat this has already caused, then
// advances the mock clock and fires an event. Draining between steps matters, because datagrams
// left in a peer's socket would be counted in a later step. Properties are set before the writer
// is created. The multicast tests run in a child namespace and skip when it offers no multicast
// interface.
constexpr MOXNtpTime kQuarter{0, 0x40000000u};
constexpr uint8_t kSrWriterHeartbeatHeartbeat = 0x07;
constexpr uint8_t kHeartbeatVirtual = 0x1E;

bool srWriterHeartbeatEqual(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compareI(a, b) == 0;
}

// WriterFixture is a separate base, without the googletest one, so that the multicast tests can
// build it inside a child namespace.
class Heartbeats : public ::testing::Test, public WriterFixture {
  protected:
    // A fatal failure in SetUp keeps the test body from running on a participant that did not
    // start.
    void SetUp() override { ASSERT_TRUE(participant_.ok()); }
    // Empties the peer's socket and keeps the plain HEARTBEATs. Submessages of other kinds are
    // lost with the drain, so a test that needs two kinds must drain once itself and filter twice.
    std::vector<Submessage> heartbeats(UdpPeer &peer, int timeoutMs = 150) {
        return submessagesOf(peer.drain(timeoutMs), kSrWriterHeartbeatHeartbeat);
    }
};

TEST_F(Heartbeats, AWriterThatHasWrittenNothingSendsNothingButKeepsItsEvent) {
    WriterListeners queue(true);
    const REDAWeakReference writer = createWriter(1, 10, 1, kWriterOid, &queue);
    UdpPeer peer;
    // The trailing 1 lets the reader start at the writer's first number. Without it the reader
    // starts after the last one and has nothing to acknowledge.
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())}, 1)), 1);
    (void)peer.drain(150); // the preemptive heartbeat
    participant_.clock().advanceSeconds(1);
    Fired f = periodic(writer);
    EXPECT_EQ(f.rc, 1);
    // A firing that sends nothing still returns 1 with the next time, one period from now; a
    // return of 0 would end the event.
    EXPECT_TRUE(srWriterHeartbeatEqual(f.time, MOXNtpTime_sumI(now(), MOXNtpTime{1, 0})));
    EXPECT_GE(queue.queueUpdates, 1);
    EXPECT_TRUE(heartbeats(peer).empty());
    // Once something was written the reader gets its heartbeat.
    ASSERT_TRUE(withWriter([](WriterRW &w) { w.writeCount = 1; }));
    // Read here because the preemptive heartbeat has already used up counts, so the check below
    // must be relative.
    const int32_t before = writerState().heartbeatCount;
    f = periodic(writer);
    EXPECT_EQ(f.rc, 1);
    const std::vector<Submessage> hb = heartbeats(peer);
    ASSERT_EQ(hb.size(), 1u);
    // 0x2 is the final flag and 0x4 the liveliness flag. With final clear, the reader has to
    // answer with an ACKNACK, which is what a periodic heartbeat is after.
    EXPECT_EQ(hb[0].flags & 0x6, 0) << "neither final nor liveliness";
    EXPECT_EQ(hb[0].readerId, 0x107u);
    EXPECT_EQ(hb[0].writerId, kWriterOid);
    EXPECT_EQ(hb[0].sn.low, 1u);
    EXPECT_EQ(hb[0].last.low, 10u);
    EXPECT_EQ(hb[0].count, static_cast<uint32_t>(before + 1));
    EXPECT_EQ(hb[0].destination.hostId, 1u) << "an INFO_DST for the reader";
    const WriterRW w = writerState();
    EXPECT_EQ(w.heartbeatCount, before + 1);
    EXPECT_EQ(w.statisticsStorage.pairs[8], 2) << "the preemptive and the periodic heartbeat";
    EXPECT_EQ(w.statisticsStorage.pairs[10], 64);
}

// Samples written but never sent left the queue: its first number (14) lies
// past the highest one announced (10) plus one. The HEARTBEAT's range ends
// just below the first number, a range a reader takes, rather than at 10.
TEST_F(Heartbeats, AQueuePastTheHighestAnnouncedEndsTheRangeBelowItsFirst) {
    WriterListeners queue(true);
    const REDAWeakReference writer = createWriter(1, 10, 1, kWriterOid, &queue);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())}, 1)), 1);
    (void)peer.drain(150);
    ASSERT_TRUE(withWriter([](WriterRW &w) {
        w.writeCount = 1;
        w.firstSn = {0, 14};
    }));
    participant_.clock().advanceSeconds(1);
    ASSERT_EQ(periodic(writer).rc, 1);
    const std::vector<Submessage> hb = heartbeats(peer);
    ASSERT_EQ(hb.size(), 1u);
    EXPECT_EQ(hb[0].sn.low, 14u);
    // RTPS allows a last number one below the first as an empty range, so 14 with 13 is valid
    // while 14 with 10 would not be.
    EXPECT_EQ(hb[0].last.low, 13u);
}

TEST_F(Heartbeats, WithEverythingAcknowledgedAFiringSendsNothing) {
    const REDAWeakReference writer = createWriter(1, 10, 1);
    UdpPeer peer;
    // A volatile reader starts after the last sample: nothing to acknowledge.
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    (void)peer.drain(150);
    participant_.clock().advanceSeconds(1);
    EXPECT_EQ(periodic(writer).rc, 1);
    EXPECT_TRUE(heartbeats(peer).empty());
    WriterRW w = writerState();
    // With no reader holding it back the first unacknowledged number becomes the last number plus
    // one, 10 + 1.
    EXPECT_EQ(w.firstUnackedSn.low, 11u) << "no reader holds it back any more";
    ASSERT_EQ(listeners_.firstUnacked.size(), 1u);
    EXPECT_EQ(listeners_.firstUnacked[0].low, 11u);
    EXPECT_EQ(w.statisticsStorage.firstUnackedSn.low, 11u);
    // The second firing finds the number still at 11, so the listener must not be told again.
    participant_.clock().advanceSeconds(1);
    EXPECT_EQ(periodic(writer).rc, 1);
    EXPECT_TRUE(heartbeats(peer).empty());
    EXPECT_EQ(listeners_.firstUnacked.size(), 1u) << "the quick exit";
}

TEST_F(Heartbeats, ASilentReaderBecomesInactiveAfterMaxHeartbeatRetries) {
    // A reader turns inactive once its unanswered count exceeds the limit. With limit 10 it is
    // still active after 10 firings and inactive at the 11th; with 0 the first firing is enough;
    // -1 means no limit.
    struct Case {
        int32_t retries;
        int inactiveAt; // the firing; 0 = never
    } cases[] = {{10, 11}, {0, 1}, {-1, 0}};
    UdpPeer peer;
    std::vector<REDAWeakReference> writers;
    uint32_t oid = 0x102;
    for (const Case &c : cases) {
        // The limit is set before createWriter so that the three writers differ in it.
        property_.maxHeartbeatRetries = c.retries;
        writers.push_back(createWriter(1, 10, 1, oid));
        ASSERT_EQ(
            assertReader(writers.back(), 0x107, readerProperty({readerLocator(peer.port())}, 1)),
            1);
        // Steps through 0x102, 0x202 and 0x302. The low byte is the entity kind in RTPS, so only
        // the part above it may change.
        oid += 0x100;
    }
    (void)peer.drain(150);
    // Runs past the 11th firing to show that a reader which gave up stays inactive and that its
    // count goes on rising.
    for (int firing = 1; firing <= 14; ++firing) {
        participant_.clock().advanceSeconds(1);
        oid = 0x102;
        for (size_t i = 0; i < writers.size(); ++i, oid += 0x100) {
            ASSERT_EQ(periodic(writers[i], oid).rc, 1);
            bool active = false;
            int32_t unanswered = 0;
            ASSERT_TRUE(withReader(
                0x107,
                [&](const ReaderRO &, ReaderRW &r) {
                    active = (r.stateFlags & COMMEND_SRW_REMOTE_READER_ACTIVE) != 0;
                    unanswered = r.unansweredHeartbeatCount;
                },
                oid));
            EXPECT_EQ(unanswered, firing);
            const bool expected = cases[i].inactiveAt == 0 || firing < cases[i].inactiveAt;
            EXPECT_EQ(active, expected) << "retries " << cases[i].retries << " firing " << firing;
            const WriterRW w = writerState(oid);
            // The reader moves from one count to the other, so the two add up to 1 throughout.
            EXPECT_EQ(w.activeReaderCount, expected ? 1 : 0);
            EXPECT_EQ(w.inactiveReaderCount, expected ? 0 : 1);
        }
        // Every writer heartbeats its reader each firing, inactive or not.
        EXPECT_EQ(heartbeats(peer, 100).size(), writers.size()) << "firing " << firing;
    }
    // The readers with limits 10 and 0 gave up; the one with -1 did not.
    EXPECT_EQ(listeners_.inactive, 2) << "once per writer whose reader gave up";
    // Silent for good: the count stops at its maximum, and the reader
    // without a retry limit stays active.
    oid = 0x102;
    for (size_t i = 0; i < writers.size(); ++i, oid += 0x100) {
        // Puts the count one below its maximum, so that the next firing reaches it and the one
        // after that must hold it there.
        ASSERT_TRUE(withReader(
            0x107,
            [](const ReaderRO &, ReaderRW &r) { r.unansweredHeartbeatCount = INT32_MAX - 1; },
            oid));
    }
    for (int firing = 1; firing <= 2; ++firing) {
        participant_.clock().advanceSeconds(1);
        oid = 0x102;
        for (size_t i = 0; i < writers.size(); ++i, oid += 0x100) {
            ASSERT_EQ(periodic(writers[i], oid).rc, 1);
            ASSERT_TRUE(withReader(
                0x107,
                [&](const ReaderRO &, ReaderRW &r) {
                    // A further increment would overflow the signed count, and a negative value
                    // would no longer exceed a limit of 10 or 0.
                    EXPECT_EQ(r.unansweredHeartbeatCount, INT32_MAX);
                    EXPECT_EQ((r.stateFlags & COMMEND_SRW_REMOTE_READER_ACTIVE) != 0,
                              cases[i].inactiveAt == 0)
                        << "retries " << cases[i].retries;
                },
                oid));
        }
        EXPECT_EQ(heartbeats(peer, 100).size(), writers.size());
    }
    // Still 2: a reader that is already inactive is not reported a second time.
    EXPECT_EQ(listeners_.inactive, 2);
}

TEST_F(Heartbeats, ALateJoinerGetsOnlyLateJoinerHeartbeatsUntilItCatchesUp) {
    // The third argument, 5, lies beyond the reader's start at 1, which makes it a late joiner.
    // The tests that pass 1 there get their heartbeats from the periodic event.
    const REDAWeakReference writer = createWriter(1, 10, 5);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())}, 1)), 1);
    ASSERT_TRUE(withReader(0x107, [](const ReaderRO &, ReaderRW &r) {
        EXPECT_EQ(r.lateJoinerActive, 1);
        EXPECT_EQ(r.lowestUnackedSn.low, 1u);
    }));
    EXPECT_EQ(writerState().lateJoinerHeartbeatPosted, 1);
    (void)peer.drain(150);
    // Four late-joiner periods make one periodic period: four heartbeats,
    // all from the late-joiner event.
    std::vector<Submessage> hb;
    // kQuarter is 0x40000000 / 2^32 of a second, 0.25 s. fireEvents runs whatever the service
    // itself has posted, whereas periodic() and lateJoiner() call one event directly.
    for (int i = 0; i < 4; ++i) {
        participant_.clock().advance(kQuarter);
        participant_.fireEvents();
        for (const Submessage &m : heartbeats(peer, 100)) {
            hb.push_back(m);
        }
    }
    ASSERT_EQ(hb.size(), 4u);
    for (size_t i = 1; i < hb.size(); ++i) {
        // Consecutive counts show that no other heartbeat of this writer came in between.
        EXPECT_EQ(hb[i].count, hb[i - 1].count + 1);
        EXPECT_EQ(hb[i].sn.low, 1u);
        EXPECT_EQ(hb[i].last.low, 10u);
    }
    // The periodic event alone sends it nothing.
    participant_.clock().advanceSeconds(1);
    // The event keeps its schedule and returns 1, but passes over a reader whose lateJoinerActive
    // is set, so the reader is not served twice.
    EXPECT_EQ(periodic(writer).rc, 1);
    EXPECT_TRUE(heartbeats(peer, 100).empty());
    // It caught up: the next firing sends nothing and ends the event.
    ASSERT_TRUE(
        withReader(0x107, [](const ReaderRO &, ReaderRW &r) { r.lowestUnackedSn.low = 5; }));
    Fired f = lateJoiner(writer);
    // 0 ends the event. Both the writer's posted flag and the reader's lateJoinerActive must drop
    // with it, otherwise the periodic event would go on leaving this reader out.
    EXPECT_EQ(f.rc, 0);
    EXPECT_TRUE(heartbeats(peer, 100).empty());
    EXPECT_EQ(writerState().lateJoinerHeartbeatPosted, 0);
    ASSERT_TRUE(
        withReader(0x107, [](const ReaderRO &, ReaderRW &r) { EXPECT_EQ(r.lateJoinerActive, 0); }));
    // From now on the periodic event serves it.
    participant_.clock().advanceSeconds(1);
    EXPECT_EQ(periodic(writer).rc, 1);
    hb = heartbeats(peer, 100);
    ASSERT_EQ(hb.size(), 1u);
    EXPECT_EQ(hb[0].sn.low, 1u);
}

// A session writer's readers of another product read no session
// HEARTBEAT: the preemptive and the late-joiner heartbeats reach them as
// the plain one, with the writer's numbers; ours keep the session form.
TEST_F(Heartbeats, ASessionWriterSendsReadersOfOtherProductsThePlainHeartbeat) {
    constexpr uint8_t kSessionHeartbeat = 0x1B;
    const MIGRtpsGuid kOtherReader{1, 2, 3, 0x207};
    property_.parent.sessions = 1;
    const REDAWeakReference writer = createWriter(1, 10, 5);
    // expected is the submessage id the reader must receive and never the one that must not reach
    // it.
    struct Case {
        const char *name;
        uint32_t reader;
        int32_t plain;
        uint8_t expected;
        uint8_t never;
    };
    const Case cases[] = {
        {"one of ours", 0x107, 0, kSessionHeartbeat, kSrWriterHeartbeatHeartbeat},
        {"another product's", 0x207, 1, kSrWriterHeartbeatHeartbeat, kSessionHeartbeat},
    };
    UdpPeer peers[2];
    for (int i = 0; i < 2; ++i) {
        COMMENDRemoteReaderProperty p = readerProperty({readerLocator(peers[i].port())}, 1);
        p.plainSubmessages = cases[i].plain;
        ASSERT_EQ(assertReader(writer, cases[i].reader, p), 1) << cases[i].name;
    }
    // Collects the preemptive and the late-joiner datagrams of each peer, so that both forms are
    // searched for over the whole exchange.
    std::vector<std::string> datagrams[2];
    for (int i = 0; i < 2; ++i) {
        datagrams[i] = peers[i].drain(150); // the preemptive heartbeat
    }
    // One quarter is a single late-joiner period, enough for one firing on top of the preemptive
    // heartbeat.
    participant_.clock().advance(kQuarter);
    participant_.fireEvents();
    for (int i = 0; i < 2; ++i) {
        for (const std::string &d : peers[i].drain(150)) {
            datagrams[i].push_back(d);
        }
        const Case &c = cases[i];
        const std::vector<Submessage> got = submessagesOf(datagrams[i], c.expected);
        EXPECT_GE(got.size(), 2u) << c.name << ": the preemptive and the late-joiner one";
        EXPECT_TRUE(submessagesOf(datagrams[i], c.never).empty()) << c.name;
        // The range is checked for the plain form. The empty check is needed because the
        // expectations above let the test run on after a failure.
        if (c.expected == kSrWriterHeartbeatHeartbeat && !got.empty()) {
            EXPECT_EQ(got.back().sn.low, 1u) << c.name;
            EXPECT_EQ(got.back().last.low, 10u) << c.name;
        }
    }
    ASSERT_TRUE(
        withReader(0x207, [](const ReaderRO &, ReaderRW &r) { EXPECT_EQ(r.plainSubmessages, 1); }));
    EXPECT_EQ(writerState().plainReaderCount, 1);

    // The liveliness heartbeat goes in both forms while such a reader is
    // matched, in the session form alone once it is gone.
    const auto liveliness = [&](UdpPeer &peer, uint8_t id) {
        size_t n = 0;
        for (const Submessage &m : submessagesOf(peer.drain(150), id)) {
            n += (m.flags & 0x6) == 0x6 ? 1 : 0;
        }
        return n;
    };
    ASSERT_EQ(participant_.writers()->assertLiveliness(participant_.writers(), &writer, w_), 1);
    EXPECT_EQ(liveliness(peers[1], kSrWriterHeartbeatHeartbeat), 1u);
    EXPECT_EQ(liveliness(peers[0], kSessionHeartbeat), 1u);
    // Removal goes by the reader's full GUID, so kOtherReader has to match the one asserted as
    // 0x207. It brings plainReaderCount back to 0, and with that the plain form stops.
    ASSERT_EQ(participant_.writers()->removeRemoteReader(participant_.writers(), kWriterOid,
                                                         &kOtherReader, w_),
              1);
    EXPECT_EQ(writerState().plainReaderCount, 0);
    ASSERT_EQ(participant_.writers()->assertLiveliness(participant_.writers(), &writer, w_), 1);
    // One drain serves both checks; a second drain would find the socket already empty and the
    // check for the plain form would prove nothing.
    const std::vector<std::string> d = peers[0].drain(150);
    EXPECT_EQ(submessagesOf(d, kSessionHeartbeat).size(), 1u);
    EXPECT_TRUE(submessagesOf(d, kSrWriterHeartbeatHeartbeat).empty());
}

TEST_F(Heartbeats, TheEventsOfADestroyedWriterEnd) {
    const REDAWeakReference writer = createWriter(1, 10, 5);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())}, 1)), 1);
    // The epoch is read while the writer still exists, since its record cannot be read once it is
    // destroyed.
    const EpochStorage storage{writer, writerState().heartbeatEpoch};
    ASSERT_EQ(participant_.writers()->destroyWriter(participant_.writers(), kWriterOid, w_), 1);
    // Starts after the destruction, so the log holds what the firings below write and nothing
    // earlier.
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    // The storage still refers to the destroyed writer. The listener has to notice this and return
    // 0, or the event would keep rescheduling itself.
    EXPECT_EQ(fire(s_->lateJoinerHeartbeatListener, &storage, sizeof storage).rc, 0);
    EXPECT_EQ(fire(s_->heartbeatListener, &storage, sizeof storage).rc, 0);
    EXPECT_EQ(virtualHeartbeat(writer).rc, 0);
    // A writer that is gone is a normal end for an event and must not be logged as a failed
    // lookup.
    EXPECT_FALSE(log.contains("!goto WR")) << log.all("\n");
}

TEST_F(Heartbeats, TheHighestAnnouncedIsTheLastSnOrTheLargestOverTheReadersLocators) {
    WriterRW w{};
    w.lastSn = {0, 10};
    w.lastVirtualSn = {0, 12};
    ReaderRW r{};
    REDASequenceNumber sn{}, virtualSn{};
    // With the flag at 0 the numbers come from the writer's record alone, so no locator cursor is
    // needed and null is passed.
    ASSERT_EQ(COMMENDSrWriterService_getHighestSnAnnounced(&sn, &virtualSn, 0, &w, nullptr, &r), 1);
    EXPECT_EQ(sn.low, 10u);
    EXPECT_EQ(virtualSn.low, 12u);
    // Either number may be left out by passing null for it.
    ASSERT_EQ(COMMENDSrWriterService_getHighestSnAnnounced(nullptr, &virtualSn, 0, &w, nullptr, &r),
              1);
    // With the flag and no locator the reader has been announced nothing.
    ASSERT_EQ(COMMENDSrWriterService_getHighestSnAnnounced(&sn, &virtualSn, 1, &w, nullptr, &r), 1);
    EXPECT_EQ(sn.low, 0u);
    EXPECT_EQ(virtualSn.low, 0u);

    // With the flag: the largest over the reader's two unicast locators,
    // each number taken on its own.
    const REDAWeakReference writer = createWriter(1, 10, 1);
    UdpPeer a, b;
    ASSERT_EQ(assertReader(writer, 0x107,
                           readerProperty({readerLocator(a.port()), readerLocator(b.port())})),
              1);
    // A copy of the record, so that the reader can be passed on after withReader has returned.
    ReaderRW reader{};
    ASSERT_TRUE(withReader(0x107, [&](const ReaderRO &, ReaderRW &rw) { reader = rw; }));
    ASSERT_EQ(reader.unicastLocatorCount, 2);
    // The first locator has the larger virtual number and the second the larger plain one. The
    // expected result, 9 and 12, is therefore a pair that neither locator holds.
    const uint32_t announced[2][2] = {{7, 12}, {9, 11}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(withLocator(reader.unicastLocatorWRs[i], [&](LocatorRW &l) {
            l.highestSnAnnounced = {0, announced[i][0]};
            l.highestVirtualSnAnnounced = {0, announced[i][1]};
        }));
    }
    REDACursor *c = nullptr;
    // The function looks up locator records through this cursor, so it has to be started first and
    // finished after the call.
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(s_->locatorCursor, &c, nullptr, w_));
    const WriterRW state = writerState();
    EXPECT_EQ(COMMENDSrWriterService_getHighestSnAnnounced(&sn, &virtualSn, 1, &state, c, &reader),
              1);
    REDACursor_finish(c);
    EXPECT_EQ(sn.low, 9u);
    EXPECT_EQ(virtualSn.low, 12u);
}

TEST_F(Heartbeats, LivelinessGoesToEveryReaderAndNeedsOne) {
    const REDAWeakReference writer = createWriter(1, 10, 1);
    const int32_t before = writerState().heartbeatCount;
    // Without a reader the call still succeeds, but it must not use up a heartbeat count.
    EXPECT_EQ(participant_.writers()->assertLiveliness(participant_.writers(), &writer, w_), 1);
    EXPECT_EQ(writerState().heartbeatCount, before) << "nobody to tell";
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    (void)peer.drain(150);
    EXPECT_EQ(participant_.writers()->assertLiveliness(participant_.writers(), &writer, w_), 1);
    const std::vector<Submessage> hb = heartbeats(peer);
    ASSERT_EQ(hb.size(), 1u);
    // With final set no answer is asked for: the heartbeat tells readers that the writer is alive
    // and does not solicit an ACKNACK.
    EXPECT_EQ(hb[0].flags & 0x6, 0x6) << "final and liveliness";
    // Entity id 0 is the unknown id, which addresses all matched readers in the receiving
    // participant.
    EXPECT_EQ(hb[0].readerId, 0u) << "every reader";
    EXPECT_EQ(hb[0].sn.low, 1u);
    EXPECT_EQ(hb[0].last.low, 10u);
    EXPECT_EQ(hb[0].count, static_cast<uint32_t>(writerState().heartbeatCount));
}

TEST_F(Heartbeats, AnInfinitePeriodReschedulesAtInfinite) {
    property_.heartbeatPeriod = MOX_NTP_TIME_INFINITE;
    property_.fastHeartbeatPeriod = MOX_NTP_TIME_INFINITE;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    const Fired f = periodic(writer);
    EXPECT_EQ(f.rc, 1);
    // The next time has to stay infinite; adding the period to the current time as ordinary
    // numbers would give some finite moment or wrap.
    EXPECT_TRUE(MOXNtpTime_isInfinite(f.time));
}

TEST_F(Heartbeats, AnOldEpochEndsThePeriodicEvent) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    // The event's storage carries the epoch it was posted with. One that differs from the writer's
    // current epoch marks a superseded event, which ends with 0, while the current one goes on
    // with 1.
    const EpochStorage stale{writer, writerState().heartbeatEpoch - 1};
    EXPECT_EQ(fire(s_->heartbeatListener, &stale, sizeof stale).rc, 0);
    EXPECT_EQ(periodic(writer).rc, 1);
}

TEST_F(Heartbeats, TheVirtualHeartbeatGoesToReadersThatExpectIt) {
    property_.virtualHeartbeatPeriod = MOXNtpTime{1, 0};
    const REDAWeakReference writer = createWriter(1, 10, 1);
    UdpPeer expecting, other;
    COMMENDRemoteReaderProperty p = readerProperty({readerLocator(expecting.port())});
    // Set for the first of the two readers and left off for the second, so one firing shows both
    // outcomes.
    p.expectsVirtualHB = 1;
    ASSERT_EQ(assertReader(writer, 0x107, p), 1);
    ASSERT_EQ(assertReader(writer, 0x108, readerProperty({readerLocator(other.port())})), 1);
    (void)expecting.drain(150);
    (void)other.drain(50);
    participant_.clock().advanceSeconds(1);
    const Fired f = virtualHeartbeat(writer);
    EXPECT_EQ(f.rc, 1);
    EXPECT_TRUE(srWriterHeartbeatEqual(f.time, MOXNtpTime_sumI(now(), MOXNtpTime{1, 0})));
    // The virtual heartbeat has its own submessage id and its own count, apart from those of the
    // plain HEARTBEAT.
    const std::vector<Submessage> virtuals = submessagesOf(expecting.drain(150), kHeartbeatVirtual);
    ASSERT_EQ(virtuals.size(), 1u);
    EXPECT_EQ(virtuals[0].destination.hostId, 1u);
    EXPECT_TRUE(submessagesOf(other.drain(50), kHeartbeatVirtual).empty());
    EXPECT_EQ(writerState().virtualHeartbeatCount, 1);
    EXPECT_EQ(listeners_.infoLists, 1);
}

// In a namespace where loopback carries multicast: two readers behind one
// multicast locator share one HEARTBEAT per firing.
TEST(HeartbeatsMulticast, TwoReadersSharingAMulticastLocatorGetOneHeartbeatPerFiring) {
    pavo::test::runInChildNamespace([] {
        // The fixture is constructed inside the child, so its participant sees that namespace's
        // interfaces. The steps sit in a void function because fatal assertions and GTEST_SKIP
        // return from the function they are in.
        struct Body : WriterFixture {
            void run() {
                ASSERT_TRUE(participant_.ok());
                if (!MOXNetioConfigurator_hasMulticastInterface(participant_.facade()->configurator,
                                                                w_)) {
                    GTEST_SKIP() << "no multicast interface";
                }
                // Makes the periodic heartbeat go to the multicast locator. It has to be set
                // before createWriter.
                property_.sendMulticastPeriodicHeartbeats = 1;
                const REDAWeakReference writer = createWriter(1, 10, 1);
                UdpPeer a, b, c;
                COMMENDRemoteReaderProperty p = readerProperty({readerLocator(a.port())}, 1);
                p.multicastLocators[p.multicastLocatorCount++] = multicastLocator(7400);
                ASSERT_EQ(assertReader(writer, 0x107, p), 1);
                p = readerProperty({readerLocator(b.port()), readerLocator(c.port())}, 1);
                // The same address as for the first reader, so both readers refer to one locator
                // record.
                p.multicastLocators[p.multicastLocatorCount++] = multicastLocator(7400);
                ASSERT_EQ(assertReader(writer, 0x108, p), 1);
                (void)a.drain(150);
                (void)b.drain(50);
                (void)c.drain(50);
                // Taken from the second reader, but it serves for both because the locator is
                // shared.
                REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
                ASSERT_TRUE(withReader(0x108, [&](const ReaderRO &, ReaderRW &r) {
                    ASSERT_EQ(r.multicastLocatorCount, 1u);
                    locator = r.multicastLocatorWRs[0];
                }));
                for (int firing = 1; firing <= 3; ++firing) {
                    participant_.clock().advanceSeconds(1);
                    const WriterRW before = writerState();
                    ASSERT_EQ(periodic(writer).rc, 1);
                    const WriterRW after = writerState();
                    // One count per firing, not one per reader: two readers behind the same
                    // locator must not raise it by 2.
                    EXPECT_EQ(after.heartbeatCount, before.heartbeatCount + 1);
                    EXPECT_EQ(after.statisticsStorage.pairs[8],
                              before.statisticsStorage.pairs[8] + 1)
                        << "one multicast HEARTBEAT";
                    ASSERT_TRUE(withLocator(locator, [&](LocatorRW &l) {
                        // The shared locator remembers the count of the heartbeat last sent to it,
                        // which has to be the one of this firing.
                        EXPECT_EQ(l.heartbeatCountSent,
                                  static_cast<uint32_t>(after.heartbeatCount));
                    }));
                    for (uint32_t n : {0x107u, 0x108u}) {
                        ASSERT_TRUE(withReader(n, [&](const ReaderRO &, ReaderRW &r) {
                            // The single datagram counts as unanswered for both readers, because
                            // each of them owes an answer of its own.
                            EXPECT_EQ(r.unansweredHeartbeatCount, firing);
                        }));
                    }
                }
                EXPECT_TRUE(submessagesOf(a.drain(100), kSrWriterHeartbeatHeartbeat).empty())
                    << "not by unicast";
                EXPECT_TRUE(submessagesOf(b.drain(50), kSrWriterHeartbeatHeartbeat).empty());

                // The announced numbers of a reader with multicast locators
                // are its multicast locators'.
                ASSERT_TRUE(withLocator(locator, [](LocatorRW &l) {
                    // Differs from the writer's last number, 10, so the result tells whether it
                    // came from the locator or from the writer.
                    l.highestSnAnnounced = {0, 7};
                    l.highestVirtualSnAnnounced = {0, 6};
                }));
                REDASequenceNumber sn{}, virtualSn{};
                REDACursor *locators = nullptr;
                ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(s_->locatorCursor,
                                                                        &locators, nullptr, w_));
                ASSERT_TRUE(withReader(0x108, [&](const ReaderRO &, ReaderRW &r) {
                    EXPECT_EQ(r.unicastLocatorCount, 2u);
                    WriterRW w{};
                    w.lastSn = {0, 10};
                    EXPECT_EQ(COMMENDSrWriterService_getHighestSnAnnounced(&sn, &virtualSn, 1, &w,
                                                                           locators, &r),
                              1);
                    // Overwrites sn with the writer's 10 and leaves virtualSn as the call before
                    // set it, since null is passed for it. That is why 10 and 6 are expected
                    // together below.
                    EXPECT_EQ(COMMENDSrWriterService_getHighestSnAnnounced(&sn, nullptr, 0, &w,
                                                                           locators, &r),
                              1);
                }));
                // The cursor is finished here and started anew for the next lookup instead of
                // being kept open between them.
                REDACursor_finish(locators);
                EXPECT_EQ(sn.low, 10u) << "the flag off";
                EXPECT_EQ(virtualSn.low, 6u);
                ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(s_->locatorCursor,
                                                                        &locators, nullptr, w_));
                // Repeats the lookup with the flag on, because the previous block replaced that
                // result in sn.
                ASSERT_TRUE(withReader(0x108, [&](const ReaderRO &, ReaderRW &r) {
                    WriterRW w{};
                    w.lastSn = {0, 10};
                    EXPECT_EQ(COMMENDSrWriterService_getHighestSnAnnounced(&sn, nullptr, 1, &w,
                                                                           locators, &r),
                              1);
                }));
                REDACursor_finish(locators);
                // The reader also has two unicast locators, but their numbers must not enter the
                // result once it has a multicast one.
                EXPECT_EQ(sn.low, 7u) << "the multicast locator only";
            }
        } body;
        body.run();
    });
}

// The writer's heartbeat count passes the top of the signed and of the
// unsigned range: every firing still sends the multicast locator one
// HEARTBEAT with the next count.
TEST(HeartbeatsMulticast, EveryFiringReachesTheMulticastLocatorAcrossTheCountsWrap) {
    pavo::test::runInChildNamespace([] {
        struct Body : WriterFixture {
            void run() {
                ASSERT_TRUE(participant_.ok());
                if (!MOXNetioConfigurator_hasMulticastInterface(participant_.facade()->configurator,
                                                                w_)) {
                    GTEST_SKIP() << "no multicast interface";
                }
                property_.sendMulticastPeriodicHeartbeats = 1;
                const REDAWeakReference writer = createWriter(1, 10, 1);
                UdpPeer a;
                COMMENDRemoteReaderProperty p = readerProperty({readerLocator(a.port())}, 1);
                p.multicastLocators[p.multicastLocatorCount++] = multicastLocator(7400);
                ASSERT_EQ(assertReader(writer, 0x107, p), 1);
                (void)a.drain(150);
                REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
                ASSERT_TRUE(withReader(0x107, [&](const ReaderRO &, ReaderRW &r) {
                    ASSERT_EQ(r.multicastLocatorCount, 1u);
                    locator = r.multicastLocatorWRs[0];
                }));
                // Four firings from 0x7FFFFFFD give 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000 and
                // 0x80000001, crossing the signed top. From 0xFFFFFFFD they give 0xFFFFFFFE,
                // 0xFFFFFFFF, 0 and 1, crossing the unsigned one.
                for (const uint32_t start : {0x7FFFFFFDu, 0xFFFFFFFDu}) {
                    ASSERT_TRUE(withWriter(
                        [&](WriterRW &w) { w.heartbeatCount = static_cast<int32_t>(start); }));
                    for (uint32_t firing = 1; firing <= 4; ++firing) {
                        participant_.clock().advanceSeconds(1);
                        const WriterRW before = writerState();
                        ASSERT_EQ(periodic(writer).rc, 1);
                        const WriterRW after = writerState();
                        // The stored count is signed, so it is compared as unsigned, where start +
                        // firing wraps modulo 2^32 just as the count has to.
                        EXPECT_EQ(static_cast<uint32_t>(after.heartbeatCount), start + firing);
                        // A check that sent only when the writer's count is numerically greater
                        // than the locator's would fail at the wraps, where the next count is the
                        // smaller one. The statistics show that a heartbeat really went out.
                        EXPECT_EQ(after.statisticsStorage.pairs[8],
                                  before.statisticsStorage.pairs[8] + 1)
                            << "one multicast HEARTBEAT, count " << std::hex << start + firing;
                        ASSERT_TRUE(withLocator(locator, [&](LocatorRW &l) {
                            EXPECT_EQ(l.heartbeatCountSent, start + firing);
                        }));
                    }
                }
            }
        } body;
        body.run();
    });
}

// A reader whose multicast group was repaired less than a period ago gets
// no periodic heartbeat, but the heartbeat still counts as unanswered.
TEST(HeartbeatsMulticast, ARecentlyRepairedGroupIsSkippedButItsReaderCountsTheHeartbeat) {
    pavo::test::runInChildNamespace([] {
        struct Body : WriterFixture {
            void run() {
                ASSERT_TRUE(participant_.ok());
                if (!MOXNetioConfigurator_hasMulticastInterface(participant_.facade()->configurator,
                                                                w_)) {
                    GTEST_SKIP() << "no multicast interface";
                }
                // sendMulticastPeriodicHeartbeats is not set in this test, so the heartbeat that
                // does go out is expected at the reader's unicast locator.
                const REDAWeakReference writer = createWriter(1, 10, 1);
                UdpPeer a;
                COMMENDRemoteReaderProperty p = readerProperty({readerLocator(a.port())}, 1);
                p.multicastLocators[p.multicastLocatorCount++] = multicastLocator(7400);
                ASSERT_EQ(assertReader(writer, 0x107, p), 1);
                (void)a.drain(150);
                // The repair time is kept in the group's record, which is reached through the
                // reader's reference to it.
                REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
                ASSERT_TRUE(withReader(0x107, [&](const ReaderRO &, ReaderRW &r) {
                    ASSERT_EQ(r.groupCount, 1u);
                    group = r.groupWRs[0];
                }));
                participant_.clock().advanceSeconds(1);
                const MOXNtpTime repaired = now();
                // Writes the time of the repair straight into the group, in place of a real repair
                // exchange.
                ASSERT_TRUE(withGroup(
                    group, [&](COMMENDSrWriterServiceGroupRW &g) { g.requestTime = repaired; }));
                // Half a second after the repair lies within the one-second period, so the firing
                // must send nothing.
                participant_.clock().advanceMilliseconds(500);
                ASSERT_EQ(periodic(writer).rc, 1);
                EXPECT_TRUE(submessagesOf(a.drain(100), kSrWriterHeartbeatHeartbeat).empty());
                ASSERT_TRUE(withReader(0x107, [](const ReaderRO &, ReaderRW &r) {
                    // The skipped heartbeat still counts, so recent repairs do not keep a silent
                    // reader from reaching its retry limit.
                    EXPECT_EQ(r.unansweredHeartbeatCount, 1);
                }));
                // 500 + 600 ms make 1.1 s since the repair, more than the period, so the group is
                // served again.
                participant_.clock().advanceMilliseconds(600);
                ASSERT_EQ(periodic(writer).rc, 1);
                EXPECT_EQ(submessagesOf(a.drain(150), kSrWriterHeartbeatHeartbeat).size(), 1u)
                    << "a period after the repair, by unicast";
                ASSERT_TRUE(withReader(0x107, [](const ReaderRO &, ReaderRW &r) {
                    EXPECT_EQ(r.unansweredHeartbeatCount, 2);
                }));
            }
        } body;
        body.run();
    });
}

} // namespace
