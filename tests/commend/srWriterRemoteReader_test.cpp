// The reliable writer's remote readers as discovery asserts them: the record
// a match makes, what a re-assert keeps, late joiners, ack mode,
// unreachable locators and the preemptive HEARTBEAT, on a participant over
// UDPv4 loopback.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "commend/commend_log.h"
#include "netio/netio_configurator.h"
#include "reda/reda_cursor.h"
#include "support/logCapture.h"
#include "support/network.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::loopbackLocator;
using pavo::test::ReliableParticipant;
using pavo::test::UdpPeer;

// The tests use this id in three ways: as the writer's table key, as half of each reader's key,
// and as the writerId expected in a received HEARTBEAT.
constexpr uint32_t kWriterOid = 0x102;

using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;
using WriterRW = COMMENDSrWriterServiceWriterRW;

// Counts what the service tells the writer's listeners.
struct WriterListeners {
    COMMENDWriterSampleListener sample{};
    COMMENDWriterActivityListener activity{};
    int queueUpdates = 0;
    int unreachable = 0;
    int acceptUnreachable = 1;
    std::vector<std::pair<int, int>> ackModes; // (some acknowledge, some in ack mode)

    // The callbacks are plain function pointers, so the lambdas capture nothing and reach the
    // counters through data. Since data holds this object's own address, a copied or moved
    // instance would still report into the old one.
    WriterListeners() {
        sample.data = this;
        activity.data = this;
        sample.onQueueUpdate = [](COMMENDWriterSampleListener *l, REDASequenceNumber *,
                                  REDASequenceNumber *, const void *, REDAWorker *) -> int {
            ++of(l->data).queueUpdates;
            return 1;
        };
        sample.onDestinationUnreachable = [](COMMENDWriterSampleListener *l, const void *,
                                             const MIGRtpsGuid *, const MOXNetioLocator *,
                                             REDAWorker *) -> int {
            ++of(l->data).unreachable;
            // The test chooses this answer: with 0 the writer refuses the destination and the
            // whole assert fails, with 1 the locator is left out and the reader is still made.
            return of(l->data).acceptUnreachable;
        };
        activity.onRemoteReaderAckModeChanged = [](COMMENDWriterActivityListener *l, const void *,
                                                   int some, int ackMode, REDAWorker *) -> int {
            of(l->data).ackModes.emplace_back(some, ackMode);
            return 1;
        };
    }
    static WriterListeners &of(void *data) { return *static_cast<WriterListeners *>(data); }
};

// Passes every event on to the facade's generator and counts them by
// listener.
struct CountingEvents {
    // This has to stay the first member, because postEvent receives a pointer to it and casts that
    // pointer to the whole CountingEvents.
    MOXEventGenerator parent{};
    // It must be set before the first event is posted, since postEvent calls it without a check.
    // TearDown also reads null here as a sign that SetUp stopped early.
    MOXEventGenerator *inner = nullptr;
    std::vector<const MOXEventListener *> posted;

    CountingEvents() {
        parent.postEvent = [](MOXEventGenerator *g, const MOXNtpTime *time,
                              const MOXNtpTime *snooze, const MOXEventListener *listener,
                              const void *storage, int keyLength,
                              const MOXEventActivityContextStorage *context) -> int {
            auto &self = *reinterpret_cast<CountingEvents *>(g);
            // The listener is recorded before the event is forwarded, so a post counts even if the
            // inner generator then returns failure.
            self.posted.push_back(listener);
            return self.inner->postEvent(self.inner, time, snooze, listener, storage, keyLength,
                                         context);
        };
    }
    // Listeners are matched by address, so pass the very listener object the service posts with,
    // such as &s_->lateJoinerHeartbeatListener.parent.
    int count(const MOXEventListener *listener) const {
        int n = 0;
        for (const MOXEventListener *l : posted) {
            n += l == listener ? 1 : 0;
        }
        return n;
    }
};

struct Heartbeat {
    uint32_t flags = 0;
    uint32_t readerId = 0;
    uint32_t writerId = 0;
    REDASequenceNumber first{};
    REDASequenceNumber last{};
    uint32_t count = 0;
};

// Reads four bytes in the given order, and the caller guarantees they are there. Bytes 00 00 01 07
// give 0x107 as big-endian and 0x07010000 as little-endian.
uint32_t word(const unsigned char *p, bool little) {
    return little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                     uint32_t{p[3]} << 24)
                  : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 |
                     uint32_t{p[0]} << 24);
}

// Collects the HEARTBEATs of all datagrams in order of arrival by stepping from submessage to
// submessage. Other submessages are passed over, and a datagram too short for a submessage header
// adds nothing.
std::vector<Heartbeat> heartbeatsOf(const std::vector<std::string> &datagrams) {
    std::vector<Heartbeat> out;
    for (const std::string &d : datagrams) {
        const auto *p = reinterpret_cast<const unsigned char *>(d.data());
        // An RTPS message header takes 20 bytes, so the first submessage starts there. The
        // condition keeps the four header bytes read below inside the datagram.
        for (size_t at = 20; at + 4 <= d.size();) {
            // Bit 0 of the flags gives the byte order of this submessage, its length field
            // included, so it has to be known before the length is read.
            const bool little = (p[at + 1] & 1) != 0;
            const uint32_t length =
                little ? (p[at + 2] | p[at + 3] << 8) : (p[at + 3] | p[at + 2] << 8);
            // The 28 bytes are two entity ids of 4, two sequence numbers of 8 and the count of 4.
            // The last test keeps a truncated body from being read past the end of the datagram.
            if (p[at] == 0x07 && length >= 28 && at + 4 + length <= d.size()) {
                const unsigned char *b = p + at + 4;
                Heartbeat h;
                h.flags = p[at + 1];
                // Entity ids are byte arrays on the wire, so they are read big-endian whatever the
                // flag says. The numbers after them follow the flag.
                h.readerId = word(b, false);
                h.writerId = word(b + 4, false);
                // A sequence number travels as a signed high word followed by an unsigned low
                // word, each in the submessage's byte order.
                h.first = {static_cast<int32_t>(word(b + 8, little)), word(b + 12, little)};
                h.last = {static_cast<int32_t>(word(b + 16, little)), word(b + 20, little)};
                h.count = word(b + 24, little);
                out.push_back(h);
            }
            // RTPS lets the last submessage carry length 0, meaning that it runs to the end of the
            // message, so there is no next header to step to.
            if (length == 0) {
                break;
            }
            // The length leaves out the 4-byte submessage header. A HEARTBEAT of length 28 at
            // offset 20 puts the next header at 52.
            at += 4 + length;
        }
    }
    return out;
}

// A reader's UDPv4 loopback locator that lists the default encapsulation.
MOXNetioLocator readerLocator(uint32_t port) {
    MOXNetioLocator l = loopbackLocator(port);
    l.encapsulationCount = 1;
    l.encapsulations[0] = 1;
    return l;
}

// With the default durability class 2 a reader starts after the writer's last sample; tests pass 1
// for one that wants the history. Callers must not pass more locators than the property's array
// holds, as the loop does not check.
COMMENDRemoteReaderProperty readerProperty(std::initializer_list<MOXNetioLocator> unicast,
                                           int durabilityClass = 2) {
    COMMENDRemoteReaderProperty p{};
    for (const MOXNetioLocator &l : unicast) {
        p.unicastLocators[p.unicastLocatorCount++] = l;
    }
    // This stands for a reader without a filter; the re-assert test replaces it with a real index.
    p.filterIndex = INT32_MAX;
    p.durabilityClass = durabilityClass;
    return p;
}

// Each test gets a fresh fixture and so its own participant, which is why tests can compare
// whole-table record counts with exact numbers.
class RemoteReaders : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(participant_.ok());
        w_ = participant_.worker();
        s_ = participant_.srw();
        // The real generator must be saved before the next line replaces it. Swapping in SetUp
        // means that events posted for a test's writers and readers pass through the counter.
        events_.inner = participant_.facade()->eventGenerator;
        participant_.facade()->eventGenerator = &events_.parent;
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property_);
        // property_ keeps a pointer to encapsulation_, so both are members and live as long as the
        // test's writers need them.
        encapsulation_.transport = participant_.udp();
        property_.parent.transportEncapsulations = &encapsulation_;
    }
    void TearDown() override {
        // The facade must get its own generator back here, because events_ is declared after
        // participant_ and is therefore destroyed first. If SetUp failed before saving the
        // generator, inner is null and there is nothing to restore.
        if (events_.inner != nullptr) {
            participant_.facade()->eventGenerator = events_.inner;
        }
    }

    // A writer whose history holds first to last, first unacknowledged
    // firstUnacked.
    REDAWeakReference createWriter(uint32_t first, uint32_t last, uint32_t firstUnacked,
                                   uint32_t oid = kWriterOid) {
        // A last of first - 1 describes an empty history, as in createWriter(1, 0, 1). With (1,
        // 10, 5) samples 1 to 10 are held and 1 to 4 are already acknowledged.
        const REDASequenceNumber f{0, first}, l{0, last}, u{0, firstUnacked};
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        // EXPECT is used because gtest's ASSERT macros need a function returning void. After a
        // failed creation the caller still gets a reference back, and its own assert on the reader
        // then fails the test.
        EXPECT_EQ(participant_.writers()->createWriter(participant_.writers(), &writer, oid,
                                                       &listeners_.sample, &listeners_.activity,
                                                       nullptr, cookie, &property_, &f, &l, &f, &l,
                                                       &u, participant_.endpointArea("writer"), w_),
                  1);
        return writer;
    }
    int assertReader(const REDAWeakReference &writer, uint32_t n,
                     const COMMENDRemoteReaderProperty &p, int *existed = nullptr) {
        // n is the last word of the GUID and the entity id that a HEARTBEAT to this reader carries
        // as readerId. The other three words are the same for all readers here.
        const MIGRtpsGuid guid{1, 2, 3, n};
        int ignored = 0;
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        return COMMENDSrWriterService_assertRemoteReader(
            s_, &record, existed != nullptr ? existed : &ignored, &writer, nullptr, &guid, nullptr,
            0, nullptr, &p, w_);
    }
    int removeReader(uint32_t n, uint32_t oid = kWriterOid) {
        const MIGRtpsGuid guid{1, 2, 3, n};
        return participant_.writers()->removeRemoteReader(participant_.writers(), oid, &guid, w_);
    }
    // Runs f on the writer's record and returns false when the cursor cannot start or there is no
    // such writer. The area is held only while f runs, so f must not keep the reference; wrap the
    // call in ASSERT_TRUE, or a missing record would skip the checks inside f unnoticed.
    bool withWriter(const std::function<void(WriterRW &)> &f, uint32_t oid = kWriterOid) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(s_->writerCursor, &c, nullptr, w_)) {
            return false;
        }
        bool found = REDACursor_gotoKeyEqual(c, nullptr, &oid) != 0;
        auto *rw =
            found ? static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr)) : nullptr;
        if (rw != nullptr) {
            f(*rw);
            REDACursor_finishReadWriteArea(c);
        }
        // Reached whether or not the record was found, so a started cursor is released on either
        // path.
        REDACursor_finish(c);
        return rw != nullptr;
    }
    // Runs f on the reader's record; false when there is none.
    bool withReader(
        uint32_t n,
        const std::function<void(const COMMENDSrWriterServiceRemoteReaderRO &, ReaderRW &)> &f,
        uint32_t oid = kWriterOid) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(s_->remoteReaderCursor, &c, nullptr, w_)) {
            return false;
        }
        // The key joins writer id and reader GUID, so one reader matched with two writers has two
        // records. Pass oid to reach the one under a writer other than the default.
        const COMMENDSrWriterServiceRemoteReaderKey key{oid, {1, 2, 3, n}};
        bool found = REDACursor_gotoKeyEqual(c, nullptr, &key) != 0;
        const auto *ro = found ? static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
                                     REDACursor_getReadOnlyAreaFnc(c))
                               : nullptr;
        auto *rw = ro != nullptr
                       ? static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(c, nullptr))
                       : nullptr;
        if (rw != nullptr) {
            f(*ro, *rw);
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return rw != nullptr;
    }
    // Counts the records of all writers together, not just those of kWriterOid.
    int readers() { return participant_.records(COMMEND_SRW_REMOTE_READER_TABLE_NAME); }
    int locators() { return participant_.records(COMMEND_SRW_LOCATOR_TABLE_NAME); }
    MOXNetioConfigurator *configurator() { return participant_.facade()->configurator; }

    ReliableParticipant participant_;
    REDAWorker *w_ = nullptr;
    COMMENDSrWriterService *s_ = nullptr;
    CountingEvents events_;
    WriterListeners listeners_;
    COMMENDTransportEncapsulationInfo encapsulation_{nullptr, 1, {1, 0, 0, 0}};
    COMMENDSrWriterServiceReliableWriterProperty property_{};
};

TEST_F(RemoteReaders, MoreThanOneMulticastLocatorIsRefusedAndNothingIsMade) {
    const REDAWeakReference writer = createWriter(1, 0, 1);
    UdpPeer peer;
    COMMENDRemoteReaderProperty p = readerProperty({readerLocator(peer.port())});
    p.multicastLocatorCount = 2;
    p.multicastLocators[0] = loopbackLocator(7400);
    // An IPv4 address sits in the last four of the 16 bytes, so byte 12 is its first octet.
    // Setting it to 239 turns the loopback address into a multicast one.
    p.multicastLocators[0].address.network_ordered_value[12] = 239;
    p.multicastLocators[1] = p.multicastLocators[0];
    // The two locators differ in port alone, and that is enough to count as more than one.
    p.multicastLocators[1].port = 7401;
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(assertReader(writer, 0x107, p), 0);
    EXPECT_TRUE(log.contains("Using more than one multicast receive address.")) << log.all("\n");
    // The unicast locator was usable, so these checks show that the refusal covers the whole
    // reader: no record, no locator and no HEARTBEAT to the peer.
    EXPECT_EQ(readers(), 0);
    EXPECT_EQ(locators(), 0);
    EXPECT_TRUE(peer.drain(50).empty());
}

TEST_F(RemoteReaders, AVolatileReaderStartsAfterTheLastSampleAndGetsAPreemptiveHeartbeat) {
    const REDAWeakReference writer = createWriter(1, 10, 1);
    UdpPeer peer;
    int existed = -1;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())}), &existed),
              1);
    EXPECT_EQ(existed, 0);
    ASSERT_TRUE(withReader(0x107, [](const auto &ro, ReaderRW &rw) {
        // The history ends at 10 and this reader does not want it, so the first sample it has to
        // acknowledge is 10 + 1 = 11.
        EXPECT_EQ(rw.lowestUnackedSn.low, 11u);
        // Equality on the low four bits also demands that no flag other than these two is set
        // among them.
        EXPECT_EQ(rw.stateFlags & 0xF,
                  COMMEND_SRW_REMOTE_READER_MATCHED | COMMEND_SRW_REMOTE_READER_ACTIVE);
        EXPECT_EQ(rw.unicastLocatorCount, 1u);
        EXPECT_EQ(rw.caughtUp, 1);
        EXPECT_EQ(ro.ackModeReader, 0u);
    }));
    ASSERT_TRUE(withWriter([](WriterRW &w) {
        EXPECT_EQ(w.activeReaderCount, 1);
        EXPECT_EQ(w.heartbeatCount, 1);
        EXPECT_EQ(w.statisticsStorage.pairs[8], 1) << "heartbeatsSentCount";
    }));
    EXPECT_EQ(locators(), 1);
    EXPECT_EQ(participant_.records(COMMEND_SRW_STATS_LOCATOR_TABLE_NAME), 1);
    const std::vector<Heartbeat> hb = heartbeatsOf(peer.drain(300));
    ASSERT_EQ(hb.size(), 1u);
    // The mask picks final (0x02) and liveliness (0x04) and ignores the byte order bit, so the
    // test does not depend on the host's endianness.
    EXPECT_EQ(hb[0].flags & 0x06, 0x02u) << "final, not liveliness";
    EXPECT_EQ(hb[0].readerId, 0x107u);
    EXPECT_EQ(hb[0].writerId, kWriterOid);
    // First 11 with last 10 is an empty range: the HEARTBEAT tells this reader that nothing is
    // available to it, though the writer holds 1 to 10.
    EXPECT_EQ(hb[0].first.low, 11u);
    EXPECT_EQ(hb[0].last.low, 10u);
    EXPECT_EQ(hb[0].count, 1u);
    // A writer that does without it sends none.
    property_.disablePreemptiveHeartbeat = 1;
    // The property must be changed before this call, which hands it over. The second writer needs
    // an id of its own, and the same reader GUID can be used again because records are keyed per
    // writer.
    const REDAWeakReference quiet = createWriter(1, 10, 1, 0x202);
    ASSERT_EQ(assertReader(quiet, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    EXPECT_TRUE(heartbeatsOf(peer.drain(100)).empty());
}

// The analyser reads the HEARTBEAT as the peer received it.
TEST_F(RemoteReaders, TheAnalyserDecodesThePreemptiveHeartbeat) {
    // Here the first unacknowledged sample equals the first one held, so a reader wanting the
    // history starts at 3 and the HEARTBEAT announces 3 to 12.
    const REDAWeakReference writer = createWriter(3, 12, 3);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())}, 1)), 1);
    std::vector<std::string> datagrams;
    for (const std::string &d : peer.drain(300)) {
        // Datagrams without a HEARTBEAT are dropped, so the capture holds a single packet and the
        // text search below cannot hit another one.
        if (!heartbeatsOf({d}).empty()) {
            datagrams.push_back(d);
        }
    }
    ASSERT_EQ(datagrams.size(), 1u);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/pavo-srw-heartbeat-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/heartbeat.pcap";
    ASSERT_TRUE(pavo::test::writeCapture(file, datagrams, 7411, peer.port()));
    const std::optional<std::string> text = pavo::test::analyse(file, peer.port());
    // The capture goes before the checks below, so neither a skip nor a failed check leaves it
    // behind. The file is removed first because rmdir takes only an empty directory.
    std::remove(file.c_str());
    rmdir(dir);
    if (!text) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const size_t at = text->find("submessageId: HEARTBEAT (0x07)");
    ASSERT_NE(at, std::string::npos) << *text;
    // The text is cut at the HEARTBEAT heading so that an entity id printed for an earlier
    // submessage cannot satisfy a check.
    const std::string heartbeat = text->substr(at);
    // The line break after a number pins its end: without it "count: 1" would also match a count
    // of 10.
    for (const char *field :
         {".... ..1. = Final flag: Set", ".... .0.. = Liveliness flag: Not set",
          "readerEntityId: 0x00000107", "writerEntityId: 0x00000102",
          "firstAvailableSeqNumber: 3\n", "lastSeqNumber: 12\n", "count: 1\n"}) {
        EXPECT_NE(heartbeat.find(field), std::string::npos) << field << "\n" << heartbeat;
    }
}

TEST_F(RemoteReaders, AReassertKeepsTheAcknowledgementStateAndUpdatesTheFilter) {
    const REDAWeakReference writer = createWriter(1, 10, 1);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    (void)peer.drain(100);
    REDASequenceNumber lowest{};
    ASSERT_TRUE(withReader(0x107, [&](const auto &, ReaderRW &rw) {
        // 4 differs from 11, where this reader began, and from 1, where a reader wanting the
        // history would begin, so a reset in either direction would show.
        rw.lowestUnackedSn = {0, 4}; // as if it had nacked back to 4
        rw.matchedStatsStorage.pairs[0] = 5;
        lowest = rw.lowestUnackedSn;
    }));
    // Asserted again as a late joiner wanting the history, with a filter:
    // only the filter and the virtual heartbeat follow.
    COMMENDRemoteReaderProperty p = readerProperty({readerLocator(peer.port())}, 1);
    p.filterIndex = 3;
    p.filterSignature[0] = 0xAB;
    p.expectsVirtualHB = 1;
    // This asks for a change of ack mode that the re-assert must not make: ackModeReader stays 0
    // and the activity listener hears nothing.
    p.disablePositiveAcks = 1;
    int existed = -1;
    // The first assert may already have counted queue updates, so the number is noted here and
    // only a further one would fail the check.
    const int queueUpdates = listeners_.queueUpdates;
    listeners_.ackModes.clear();
    ASSERT_EQ(assertReader(writer, 0x107, p, &existed), 1);
    EXPECT_EQ(existed, 1);
    ASSERT_TRUE(withReader(0x107, [&](const auto &ro, ReaderRW &rw) {
        EXPECT_EQ(rw.lowestUnackedSn.low, lowest.low);
        EXPECT_EQ(rw.matchedStatsStorage.pairs[0], 5);
        EXPECT_EQ(ro.ackModeReader, 0u) << "the ack mode stays";
        EXPECT_EQ(rw.filterIndex, 3);
        EXPECT_EQ(rw.filterSignature[0], 0xAB);
        EXPECT_EQ(rw.expectsVirtualHB, 1);
        EXPECT_EQ(rw.stateFlags & COMMEND_SRW_REMOTE_READER_LATE_JOINER, 0u);
    }));
    EXPECT_EQ(listeners_.queueUpdates, queueUpdates);
    EXPECT_TRUE(listeners_.ackModes.empty());
    EXPECT_EQ(readers(), 1);
    EXPECT_EQ(locators(), 1);
    EXPECT_TRUE(heartbeatsOf(peer.drain(100)).empty()) << "no second preemptive HEARTBEAT";
}

TEST_F(RemoteReaders, LateJoinersBelowTheFirstUnacknowledgedSampleShareOneEvent) {
    // Samples 1 to 4 are acknowledged, so a reader that starts at 1 lies below the first
    // unacknowledged sample, 5, and has to catch up.
    const REDAWeakReference writer = createWriter(1, 10, 5);
    UdpPeer peer;
    for (uint32_t n : {0x107u, 0x207u}) {
        ASSERT_EQ(assertReader(writer, n, readerProperty({readerLocator(peer.port())}, 1)), 1);
        ASSERT_TRUE(withReader(n, [](const auto &, ReaderRW &rw) {
            EXPECT_EQ(rw.lowestUnackedSn.low, 1u) << "the whole history";
            EXPECT_EQ(rw.caughtUp, 0);
            EXPECT_EQ(rw.lateJoinerActive, 1);
            // The catch-up is bounded by the last sample the writer held at the match, which is
            // 10.
            EXPECT_EQ(rw.lateJoinerLastSn.low, 10u);
            EXPECT_NE(rw.stateFlags & COMMEND_SRW_REMOTE_READER_LATE_JOINER, 0u);
        }));
    }
    EXPECT_EQ(listeners_.queueUpdates, 2);
    // The first reader's match posts the event and the second finds it pending, so two late
    // joiners still give one post.
    EXPECT_EQ(events_.count(&s_->lateJoinerHeartbeatListener.parent), 1);
    ASSERT_TRUE(withWriter([](WriterRW &w) {
        EXPECT_EQ(w.lateJoinerHeartbeatPosted, 1);
        EXPECT_EQ(w.readersBelowFirstUnackedSn, 2);
    }));
    const std::vector<Heartbeat> hb = heartbeatsOf(peer.drain(300));
    ASSERT_EQ(hb.size(), 2u);
    EXPECT_EQ(hb[0].first.low, 1u);
    // The count belongs to the writer and not to the reader: the second reader's first HEARTBEAT
    // already carries 2.
    EXPECT_EQ(hb[1].count, 2u);

    // One at the first unacknowledged sample is no late joiner.
    const REDAWeakReference other = createWriter(5, 10, 5, 0x202);
    ASSERT_EQ(assertReader(other, 0x107, readerProperty({readerLocator(peer.port())}, 1)), 1);
    ASSERT_TRUE(withReader(
        0x107,
        [](const auto &, ReaderRW &rw) {
            EXPECT_EQ(rw.caughtUp, 1);
            EXPECT_EQ(rw.lateJoinerActive, 0);
        },
        0x202));
    // Still the one post from the first writer: a reader that is caught up at once needs no
    // catch-up event.
    EXPECT_EQ(events_.count(&s_->lateJoinerHeartbeatListener.parent), 1);
}

TEST_F(RemoteReaders, TheAckModeIsReportedOncePerChange) {
    const REDAWeakReference writer = createWriter(1, 0, 1);
    UdpPeer peer;
    COMMENDRemoteReaderProperty ackMode = readerProperty({readerLocator(peer.port())});
    ackMode.disablePositiveAcks = 1;
    const COMMENDRemoteReaderProperty ordinary = readerProperty({readerLocator(peer.port())});
    // The steps build on each other, so their order matters. Each lists the (some acknowledge,
    // some in ack mode) pairs expected from it, and an empty list means no report because neither
    // answer changed: a second ordinary reader leaves it at (1, 1).
    struct Step {
        const char *what;
        std::function<int()> act;
        std::vector<std::pair<int, int>> reported;
    };
    const std::vector<Step> steps = {
        {"ack-mode reader", [&] { return assertReader(writer, 1, ackMode); }, {{0, 1}}},
        {"the same again", [&] { return assertReader(writer, 1, ackMode); }, {}},
        {"ordinary reader", [&] { return assertReader(writer, 2, ordinary); }, {{1, 1}}},
        {"another ordinary", [&] { return assertReader(writer, 3, ordinary); }, {}},
        {"ack-mode reader goes", [&] { return removeReader(1); }, {{1, 0}}},
        {"one ordinary goes", [&] { return removeReader(2); }, {}},
        {"the last goes", [&] { return removeReader(3); }, {{0, 0}}},
    };
    for (const Step &step : steps) {
        // Cleared before each step so that a report is charged to the step that caused it.
        listeners_.ackModes.clear();
        // A failed step ends the test, since the later ones assume its reader was added or
        // removed.
        ASSERT_EQ(step.act(), 1) << step.what;
        EXPECT_EQ(listeners_.ackModes, step.reported) << step.what;
    }
    ASSERT_TRUE(withWriter([](WriterRW &w) {
        EXPECT_EQ(w.ackModeReaderCount, 0);
        EXPECT_EQ(w.activeReaderCount, 0);
    }));
}

TEST_F(RemoteReaders, UnreachableLocators) {
    UdpPeer peer;
    const MOXNetioLocator v4 = readerLocator(peer.port());
    MOXNetioLocator shmem = v4;
    shmem.kind = MOXNetioConfigurator_getShmemTransportClassId(configurator());
    MOXNetioLocator v6 = v4;
    v6.kind = MOXNetioConfigurator_getUdpv6TransportClassId(configurator());
    // Clearing all 16 bytes and setting the last to 1 gives ::1, the IPv6 loopback address.
    // Without the clearing the IPv4 bytes copied from v4 would remain.
    std::memset(v6.address.network_ordered_value, 0, sizeof v6.address.network_ordered_value);
    v6.address.network_ordered_value[15] = 1;
    // accept is the writer's answer to an unreachable destination, and result is what the assert
    // then returns. The last two fields are the expected number of reports and of locators left on
    // the reader.
    struct Case {
        const char *name;
        std::vector<MOXNetioLocator> unicast;
        int accept;
        int result;
        int unreachable;
        uint32_t locators;
    };
    const Case cases[] = {
        {"shared memory is skipped silently", {shmem, v4}, 1, 1, 0, 1},
        {"UDPv6 is reported", {v6, v4}, 1, 1, 1, 1},
        {"only UDPv6: a reader without a destination", {v6}, 1, 1, 1, 0},
        {"the writer refuses", {v6, v4}, 0, 0, 1, 0},
    };
    uint32_t oid = 0x102;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const REDAWeakReference writer = createWriter(1, 0, 1, oid);
        COMMENDRemoteReaderProperty p = readerProperty({});
        for (const MOXNetioLocator &l : c.unicast) {
            p.unicastLocators[p.unicastLocatorCount++] = l;
        }
        // This is set for all cases, but it matters for the shared memory one, whose locator is
        // dropped without a report to the writer.
        p.ignoreSharedMemory = 1;
        listeners_.unreachable = 0;
        listeners_.acceptUnreachable = c.accept;
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(assertReader(writer, 0x107, p), c.result);
        EXPECT_EQ(listeners_.unreachable, c.unreachable);
        const bool made = withReader(
            0x107,
            [&](const auto &, ReaderRW &rw) { EXPECT_EQ(rw.unicastLocatorCount, c.locators); },
            oid);
        // A refused reader must have no record at all, so withReader returns false and its inner
        // check does not run.
        EXPECT_EQ(made, c.result == 1);
        if (c.result == 1 && c.locators == 0) {
            EXPECT_TRUE(log.contains("has no addressable locators")) << log.all("\n");
        }
        // A new writer per case (0x102, 0x202, 0x302, 0x402) keeps the reader of one case from
        // being taken as a re-assert in the next.
        oid += 0x100;
    }
    // Three of the four cases make a reader. The two that keep the v4 locator each add a locator
    // record, as records are not shared between writers even for the same address.
    EXPECT_EQ(readers(), 3);
    EXPECT_EQ(locators(), 2) << "the refused reader left no locator record";
    (void)peer.drain(100);
}

// In a namespace of its own, where loopback carries multicast.
TEST(RemoteReaderMulticast, AReaderThatLosesItsMulticastLocatorMovesToTheUnicastList) {
    pavo::test::runInChildNamespace([] {
        // The participant is made inside the child because a socket belongs to the network
        // namespace it was opened in; a fixture member would be created outside it.
        ReliableParticipant participant;
        ASSERT_TRUE(participant.ok());
        REDAWorker *w = participant.worker();
        if (!MOXNetioConfigurator_hasMulticastInterface(participant.facade()->configurator, w)) {
            GTEST_SKIP() << "no multicast interface";
        }
        COMMENDSrWriterServiceReliableWriterProperty property;
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property);
        COMMENDTransportEncapsulationInfo encapsulation{participant.udp(), 1, {1, 0, 0, 0}};
        property.parent.transportEncapsulations = &encapsulation;
        WriterListeners listeners;
        const REDASequenceNumber first{0, 1}, last{0, 10};
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        ASSERT_EQ(participant.writers()->createWriter(
                      participant.writers(), &writer, kWriterOid, &listeners.sample,
                      &listeners.activity, nullptr, cookie, &property, &first, &last, &first, &last,
                      &first, participant.endpointArea("writer"), w),
                  1);
        UdpPeer peer;
        // A late joiner, behind the samples announced, so it stays listed.
        COMMENDRemoteReaderProperty p = readerProperty({readerLocator(peer.port())}, 1);
        p.multicastLocatorCount = 1;
        p.multicastLocators[0] = readerLocator(7400);
        // Bytes 12 and 15 are the first and last octets, so the loopback address becomes the
        // multicast address 239.0.0.9.
        p.multicastLocators[0].address.network_ordered_value[12] = 239;
        p.multicastLocators[0].address.network_ordered_value[15] = 9;
        const MIGRtpsGuid guid{1, 2, 3, 0x107};
        COMMENDSrWriterService *s = participant.srw();
        ASSERT_EQ(COMMENDSrWriterService_assertRemoteReader(s, nullptr, nullptr, &writer, nullptr,
                                                            &guid, nullptr, 0, nullptr, &p, w),
                  1);
        // Reports through reference parameters because the ASSERT macros need a void function. A
        // failure in here only leaves the lambda, and the caller goes on with the values it had.
        auto lists = [&](uint32_t &multicast, bool &unicastList, bool &multicastList) {
            REDACursor *c = nullptr;
            ASSERT_TRUE(
                REDACursorPerWorker_assertAndStartCursorFnc(s->writerCursor, &c, nullptr, w));
            ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &kWriterOid));
            auto *wrw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            // From here on wrw serves only to form the addresses of the writer's two lists, which
            // are compared below; nothing is read through it after the area is given back.
            REDACursor_finishReadWriteArea(c);
            REDACursor_finish(c);
            ASSERT_TRUE(
                REDACursorPerWorker_assertAndStartCursorFnc(s->remoteReaderCursor, &c, nullptr, w));
            const COMMENDSrWriterServiceRemoteReaderKey key{kWriterOid, guid};
            ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
            auto *rw = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            multicast = rw->multicastLocatorCount;
            // The node records the list it is on, so comparing that pointer shows where the reader
            // sits without walking either list.
            unicastList = rw->writerListNode.list == &wrw->unicastPendingAckList;
            multicastList = rw->writerListNode.list == &wrw->multicastPendingAckList;
            REDACursor_finishReadWriteArea(c);
            REDACursor_finish(c);
        };
        uint32_t multicast = 0;
        bool unicastList = false, multicastList = false;
        lists(multicast, unicastList, multicastList);
        EXPECT_EQ(multicast, 1u);
        EXPECT_TRUE(multicastList);
        // Only the multicast locator is withdrawn. The unicast one stays in p, so the reader still
        // has a destination to move to.
        p.multicastLocatorCount = 0;
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        int existed = 0;
        ASSERT_EQ(COMMENDSrWriterService_assertRemoteReader(s, nullptr, &existed, &writer, nullptr,
                                                            &guid, nullptr, 0, nullptr, &p, w),
                  1);
        EXPECT_EQ(existed, 1);
        EXPECT_TRUE(log.contains("has stopped having addressable multicast locators"))
            << log.all("\n");
        lists(multicast, unicastList, multicastList);
        EXPECT_EQ(multicast, 0u);
        EXPECT_TRUE(unicastList);
        EXPECT_FALSE(multicastList);
        // The reader was the only user of the multicast locator, so that record goes with the
        // move.
        EXPECT_EQ(participant.records(COMMEND_SRW_LOCATOR_TABLE_NAME), 1) << "the unicast one";
    });
}

} // namespace
