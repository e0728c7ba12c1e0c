// The reliable write on a participant over UDPv4 loopback: piggyback and
// virtual HEARTBEATs, gathering of locators into messages, the first
// unacknowledged number, failures, statistics, the filtered unicast sending
// with its ContentFilterInfo, and the jobs of an asynchronous writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commend/commend_log.h"
#include "commend/srWriterFixture.h"
#include "event/event_jobDispatcher.h"
#include "reda/reda_skiplist.h"
#include "support/logCapture.h"

namespace {

using namespace pavo::test::srw;
using pavo::test::loopbackLocator;
using pavo::test::Submessage;
using pavo::test::UdpPeer;

// Submessage ids as they stand on the wire in RTPS; the tests sort what the peers received by
// these.
constexpr uint8_t kData = 0x15;
constexpr uint8_t kGap = 0x08;
constexpr uint8_t kHeartbeat = 0x07;
constexpr uint8_t kSrWriterWriteHeartbeatVirtual = 0x1E;

// Puts a little-endian word together byte by byte, so neither the alignment of the string nor the
// host's byte order matters. The caller has to make sure that four bytes are there from the offset
// on.
uint32_t word32(const std::string &s, size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data()) + at;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The ContentFilterInfo parameter of a DATA's inline QoS (little-endian).
struct FilterInfo {
    bool found = false;
    // The length from the parameter's header, without the header's own 4 bytes: three words of 4
    // bytes and 16 bytes for each signature.
    uint32_t length = 0;
    uint32_t words = 0;
    // One bit for each filter signature, from the top bit down in the order of the signatures; a
    // set bit means that the filter passed.
    uint32_t result = 0;
    uint32_t signatures = 0;
    // The 16 raw bytes of each signature that lies wholly inside the QoS. If the list is cut short
    // this holds fewer entries than the count in signatures, which is why the tests check both.
    std::vector<std::string> signature;
};
// Walks the parameter list: a 2-byte id, a 2-byte length, then the value. It returns with found
// still false when the parameter is not there, and stops at the end of the string if the list has
// no end marker.
FilterInfo filterInfoOf(const Submessage &data) {
    FilterInfo f;
    const std::string &q = data.inlineQos;
    for (size_t at = 0; at + 4 <= q.size();) {
        const uint32_t pid = static_cast<unsigned char>(q[at]) |
                             static_cast<uint32_t>(static_cast<unsigned char>(q[at + 1])) << 8;
        const uint32_t length = static_cast<unsigned char>(q[at + 2]) |
                                static_cast<uint32_t>(static_cast<unsigned char>(q[at + 3])) << 8;
        // 16 bytes are the 4-byte header and the three words read below.
        if (pid == 0x0055 && at + 16 <= q.size()) {
            f.found = true;
            f.length = length;
            f.words = word32(q, at + 4);
            f.result = word32(q, at + 8);
            f.signatures = word32(q, at + 12);
            // Signature i takes the bytes from at + 16 + 16 * i up to at + 32 + 16 * i. The bound
            // is on its end, so a count larger than the data cannot make substr return a short
            // piece.
            for (uint32_t i = 0; i < f.signatures && at + 32 + 16 * i <= q.size(); ++i) {
                f.signature.push_back(q.substr(at + 16 + 16 * i, 16));
            }
        }
        // Id 1 is the sentinel that ends an RTPS parameter list; what follows it is not a
        // parameter.
        if (pid == 1) {
            break;
        }
        // The header's 4 bytes are added even for a parameter of length 0, so the walk moves on in
        // each round.
        at += 4 + length;
    }
    return f;
}

class Writes : public ::testing::Test, public WriterFixture {
  protected:
    void SetUp() override { ASSERT_TRUE(participant_.ok()); }
    // Takes everything the peer has received and keeps one kind of submessage; the others are gone
    // afterwards. A test that needs both the DATA and the HEARTBEATs of a write drains once and
    // sorts the result twice with submessagesOf.
    std::vector<Submessage> of(UdpPeer &peer, uint8_t id, int timeoutMs = 100) {
        return submessagesOf(peer.drain(timeoutMs), id);
    }
    // A reader with a writer-side filter of the index and signature byte.
    COMMENDRemoteReaderProperty filtered(uint32_t port, int32_t index, unsigned char mark) {
        COMMENDRemoteReaderProperty p = readerProperty({readerLocator(port)});
        // The index is the reader's bit in the masks of status(). INT32_MAX stands for a reader
        // without a writer-side filter, as AnUnfilteredReaderIsNotCounted uses it.
        p.filterIndex = index;
        // The whole signature is filled with one byte, so a test can tell the readers' signatures
        // apart as 16 equal letters.
        std::memset(p.filterSignature, mark, sizeof p.filterSignature);
        return p;
    }
    // Bit i of the dropped mask belongs to the reader with filter index i: 0x2 drops the sample
    // for index 1 alone, 0x7 for indexes 0 to 2.
    static COMMENDFilterStatus status(uint32_t dropped, uint32_t invalid = 0) {
        COMMENDFilterStatus s{};
        s.droppedMask = dropped;
        s.invalidMask = invalid;
        return s;
    }
};

TEST_F(Writes, APiggybackHeartbeatEveryNthWrite) {
    struct Case {
        int32_t n;
        // The first write is sn 11, so with N = 3 the third write, sn 13, is the first to carry a
        // HEARTBEAT, then 16 and 19. N = 0 turns them off.
        std::vector<uint32_t> with; // the writes (sn) that carry one
    } cases[] = {{3, {13, 16, 19}}, {0, {}}, {1, {11, 12, 13, 14, 15, 16, 17, 18, 19}}};
    uint32_t oid = 0x102;
    for (const Case &c : cases) {
        // Set before createWriter, which makes the writer from the property. Each case has its own
        // writer under its own object id, because the writers of the earlier cases still exist.
        property_.samplesPerPiggybackHeartbeat = c.n;
        const REDAWeakReference writer = createWriter(1, 10, 11, oid);
        UdpPeer peer;
        ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
        (void)peer.drain(150);
        // The drain before this line took away what the match itself sent, so the HEARTBEATs
        // counted from here on belong to the writes.
        std::vector<uint32_t> with;
        uint32_t lastCount = 0;
        for (uint32_t sn = 11; sn <= 19; ++sn) {
            TestSample sample(sn, 40);
            ASSERT_EQ(write(writer, sample.get()), 1);
            const std::vector<std::string> d = peer.drain(100);
            ASSERT_EQ(submessagesOf(d, kData).size(), 1u) << "sn " << sn;
            const std::vector<Submessage> hb = submessagesOf(d, kHeartbeat);
            if (!hb.empty()) {
                with.push_back(sn);
                // The announced range runs from the first sample of the history, 1, up to the
                // sample in the same datagram; the last number must not trail the DATA it travels
                // with.
                EXPECT_EQ(hb[0].last.low, sn);
                EXPECT_EQ(hb[0].sn.low, 1u);
                // The count has to rise from one HEARTBEAT to the next, since an RTPS reader drops
                // one whose count is not new to it.
                EXPECT_GT(hb[0].count, lastCount);
                lastCount = hb[0].count;
            }
        }
        EXPECT_EQ(with, c.with) << "N " << c.n;
        oid += 0x100;
    }
}

TEST_F(Writes, AVirtualHeartbeatEveryMthWrite) {
    struct Case {
        int32_t m;
        // The counter as read after each write. With M = 2 it goes to 1, then reaches 2, which
        // sends the HEARTBEAT and sets it back to 0 within the same write, so 2 itself is not
        // seen.
        std::vector<int32_t> counters;
        std::vector<uint32_t> with;
        int32_t start = 0; // the counter before the first write
    } cases[] = {{2, {1, 0, 1, 0}, {12, 14}},
                 {-1, {0, 0, 0, 0}, {}},
                 // An M that the counter never equals: it runs on, past
                 // the top of its range.
                 {0, {INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MIN + 2}, {}, INT32_MAX - 1}};
    uint32_t oid = 0x102;
    for (const Case &c : cases) {
        property_.samplesPerVirtualHeartbeat = c.m;
        const REDAWeakReference writer = createWriter(1, 10, 11, oid);
        ASSERT_TRUE(
            withWriter([&](WriterRW &w) { w.samplesSinceVirtualHeartbeat = c.start; }, oid));
        // The peer and its reader come after the counter has been set; the writes below are what
        // moves it from there.
        UdpPeer peer;
        COMMENDRemoteReaderProperty p = readerProperty({readerLocator(peer.port())});
        p.expectsVirtualHB = 1;
        ASSERT_EQ(assertReader(writer, 0x107, p), 1);
        (void)peer.drain(150);
        std::vector<int32_t> counters;
        std::vector<uint32_t> with;
        for (uint32_t sn = 11; sn <= 14; ++sn) {
            TestSample sample(sn, 40);
            ASSERT_EQ(write(writer, sample.get()), 1);
            counters.push_back(writerState(oid).samplesSinceVirtualHeartbeat);
            if (!of(peer, kSrWriterWriteHeartbeatVirtual).empty()) {
                with.push_back(sn);
            }
        }
        EXPECT_EQ(counters, c.counters) << "M " << c.m;
        EXPECT_EQ(with, c.with) << "M " << c.m;
        oid += 0x100;
    }
}

// A sample directed to one reader normally goes to that reader's locator alone. With virtual
// HEARTBEATs on, the walk goes over all locators, so the DATA also reaches the port of a reader it
// is not meant for.
TEST_F(Writes, AVirtualHeartbeatWriterVisitsEveryLocatorEvenForADirectedSample) {
    for (int32_t m : {2, -1}) {
        property_.samplesPerVirtualHeartbeat = m;
        const uint32_t oid = m == 2 ? 0x102 : 0x202;
        const REDAWeakReference writer = createWriter(1, 10, 11, oid);
        UdpPeer a, b;
        ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(a.port())})), 1);
        ASSERT_EQ(assertReader(writer, 0x108, readerProperty({readerLocator(b.port())})), 1);
        (void)a.drain(150);
        (void)b.drain(50);
        TestSample sample(11, 40);
        // Names the reader behind peer a; the reader behind b is matched as well but not
        // addressed.
        sample.ws.sample.directedReaderGuid = MIGRtpsGuid{1, 2, 3, 0x107};
        ASSERT_EQ(write(writer, sample.get()), 1);
        EXPECT_EQ(of(a, kData).size(), 1u);
        EXPECT_EQ(of(b, kData).size(), m == 2 ? 1u : 0u) << "M " << m;
    }
}

// A session writer's sample and its piggyback HEARTBEAT reach a locator
// whose readers are all of another product in the plain forms; a locator
// with one of ours among its readers gets the session forms.
TEST_F(Writes, ASessionWriterWritesThePlainFormsToLocatorsOfOtherProductsReaders) {
    constexpr uint8_t kDataSession = 0x14;
    constexpr uint8_t kHeartbeatSession = 0x1B;
    property_.parent.sessions = 1;
    property_.samplesPerPiggybackHeartbeat = 1;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer ours, theirs, shared;
    const auto reader = [](uint32_t port, int32_t plain) {
        COMMENDRemoteReaderProperty p = readerProperty({readerLocator(port)});
        // Marks the reader as one that takes the plain submessages. The form is chosen for a whole
        // locator, so this flag of one reader decides nothing alone when others share its port.
        p.plainSubmessages = plain;
        return p;
    };
    ASSERT_EQ(assertReader(writer, 0x107, reader(ours.port(), 0)), 1);
    ASSERT_EQ(assertReader(writer, 0x207, reader(theirs.port(), 1)), 1);
    // The plain reader is matched first and the other joins it on the same locator, so the
    // locator's form has to change when the second reader arrives.
    ASSERT_EQ(assertReader(writer, 0x307, reader(shared.port(), 1)), 1);
    ASSERT_EQ(assertReader(writer, 0x407, reader(shared.port(), 0)), 1);
    struct Case {
        const char *name;
        UdpPeer *peer;
        uint8_t data, heartbeat;
    } cases[] = {{"ours", &ours, kDataSession, kHeartbeatSession},
                 {"another product's", &theirs, kData, kHeartbeat},
                 {"both on one locator", &shared, kDataSession, kHeartbeatSession}};
    // All peers are emptied before the first write, so that the HEARTBEATs of the matches are not
    // taken for the piggyback ones.
    for (const Case &c : cases) {
        (void)c.peer->drain(100);
    }
    for (uint32_t sn = 11; sn <= 12; ++sn) {
        TestSample sample(sn, 40);
        ASSERT_EQ(write(writer, sample.get()), 1);
        for (const Case &c : cases) {
            const std::vector<std::string> d = c.peer->drain(100);
            EXPECT_EQ(submessagesOf(d, c.data).size(), 1u) << c.name << " sn " << sn;
            EXPECT_EQ(submessagesOf(d, c.heartbeat).size(), 1u) << c.name << " sn " << sn;
            // Counts both forms together: a locator with mixed readers must get the sample once,
            // not once in each form.
            EXPECT_EQ(submessagesOf(d, kData).size() + submessagesOf(d, kDataSession).size(), 1u)
                << c.name << ": one form only";
            // The range is checked for the plain HEARTBEAT. For the two locators with the session
            // form this list is empty and the check is passed over.
            const std::vector<Submessage> hb = submessagesOf(d, kHeartbeat);
            if (!hb.empty()) {
                EXPECT_EQ(hb[0].sn.low, 1u) << c.name;
                EXPECT_EQ(hb[0].last.low, sn) << c.name;
            }
        }
    }
}

TEST_F(Writes, TwoEncapsulationsMakeTwoMessages) {
    // The property takes a pointer to this array, so it has to live as long as the property is
    // used.
    const MOXEncapsulationInfo encapsulations[2] = {{1, 0, 0, 0}, {2, 0, 0, 0}};
    property_.parent.encapsulationCount = 2;
    property_.parent.encapsulations = encapsulations;
    encapsulation_.encapsulationCount = 2;
    encapsulation_.encapsulations[1] = 2;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer a, b;
    MOXNetioLocator second = readerLocator(b.port());
    // The reader behind b takes the second encapsulation. Its DATA carries other payload bytes
    // than that for a, so the two locators cannot share one message although the sample is the
    // same.
    second.encapsulations[0] = 2;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(a.port())})), 1);
    ASSERT_EQ(assertReader(writer, 0x108, readerProperty({second})), 1);
    (void)a.drain(150);
    (void)b.drain(50);
    TestSample sample(11, 40, 2);
    const int32_t before = writerState().pushCount;
    ASSERT_EQ(write(writer, sample.get()), 1);
    // The count goes up by messages built, not by samples written or readers reached: one write,
    // two encapsulations, two messages.
    EXPECT_EQ(writerState().pushCount, before + 2);
    EXPECT_EQ(of(a, kData).size(), 1u);
    EXPECT_EQ(of(b, kData).size(), 1u);
}

TEST_F(Writes, FiveLocatorsWithACapacityOfFourMakeTwoMessages) {
    s_->destinationArrayCapacity = 4; // the per-worker arrays are larger
    const REDAWeakReference writer = createWriter(1, 10, 11);
    // Each reader gets a port of its own. Readers on one port would share a locator, and the
    // capacity would not be reached.
    std::vector<UdpPeer> peers(5);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(assertReader(writer, 0x107 + i, readerProperty({readerLocator(peers[i].port())})),
                  1);
    }
    for (UdpPeer &p : peers) {
        (void)p.drain(50);
    }
    TestSample sample(11, 40);
    const int32_t before = writerState().pushCount;
    ASSERT_EQ(write(writer, sample.get()), 1);
    EXPECT_EQ(writerState().pushCount, before + 2) << "4 + 1";
    for (UdpPeer &p : peers) {
        EXPECT_EQ(of(p, kData, 60).size(), 1u);
    }
    // Only the send-window event clears the count: without it, it passes
    // the top of its range.
    ASSERT_TRUE(withWriter([](WriterRW &w) { w.pushCount = INT32_MAX - 1; }));
    // This write again takes two messages, one more than the room left below INT32_MAX, so the
    // count ends at INT32_MIN. The wrap is expected and must not make the write fail.
    TestSample next(12, 40);
    ASSERT_EQ(write(writer, next.get()), 1);
    EXPECT_EQ(writerState().pushCount, INT32_MIN);
}

// A writer with one locator record keeps it for the next writes; every
// change of the writer's locators drops it, and the next write still
// reaches every locator there is then, and no other.
TEST_F(Writes, TheOnlyLocatorKeptFollowsEveryChangeOfTheWritersLocators) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer a, b, c;
    UdpPeer *peers[] = {&a, &b, &c};
    // Asserting a reader that exists already, with another port, moves it to the new locator; the
    // step in which reader 0x207 goes from b to c does this.
    const auto reader = [&](uint32_t n, UdpPeer &at) {
        return assertReader(writer, n, readerProperty({readerLocator(at.port())}));
    };
    const auto leave = [&](uint32_t n) {
        const MIGRtpsGuid guid{1, 2, 3, n};
        return s_->parent.removeRemoteReader(&s_->parent, kWriterOid, &guid, w_);
    };
    // The kept record is a weak reference in the writer; one without a manager means that none is
    // kept.
    const auto kept = [&] { return writerState().soleLocatorRecord.manager != nullptr; };
    struct Step {
        const char *change;
        std::function<int()> apply;
        // Checked after the change and before the write. The first step therefore expects false
        // although its own write then keeps the locator, and the second step, which changes
        // nothing, is where that shows.
        bool keptAfterChange; // the change leaves a kept locator
        std::vector<UdpPeer *> reached;
    } steps[] = {
        {"one reader", [&] { return reader(0x107, a); }, false, {&a}},
        {"the kept one again", [] { return 1; }, true, {&a}},
        {"a second reader", [&] { return reader(0x207, b); }, false, {&a, &b}},
        {"two are walked", [] { return 1; }, false, {&a, &b}},
        {"the first leaves", [&] { return leave(0x107); }, false, {&b}},
        {"the other is kept", [] { return 1; }, true, {&b}},
        {"its reader moves", [&] { return reader(0x207, c); }, false, {&c}},
        {"the kept one leaves", [&] { return leave(0x207); }, false, {}},
        {"none left", [] { return 1; }, false, {}},
        {"a new reader", [&] { return reader(0x307, a); }, false, {&a}},
    };
    uint32_t sn = 11;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.change);
        ASSERT_EQ(step.apply(), 1);
        EXPECT_EQ(kept(), step.keptAfterChange);
        // The changes can send HEARTBEATs of their own, and the step before left its traffic; both
        // go before the write that is judged.
        for (UdpPeer *p : peers) {
            (void)p->drain(50);
        }
        TestSample sample(sn, 40);
        ASSERT_EQ(write(writer, sample.get()), 1);
        for (size_t i = 0; i < std::size(peers); ++i) {
            // Each peer is checked, also those not in the step's list: a kept locator that
            // outlived the change would show as a DATA on a port that is no longer in use.
            const bool expected =
                std::find(step.reached.begin(), step.reached.end(), peers[i]) != step.reached.end();
            EXPECT_EQ(of(*peers[i], kData, 60).size(), expected ? 1u : 0u)
                << "sn " << sn << ", peer " << i;
        }
        ++sn;
    }
}

TEST_F(Writes, ALocatorWithoutADesignatedEncapsulationGetsNothingButItsNumbersRaised) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer peer;
    MOXNetioLocator other = readerLocator(peer.port());
    other.encapsulations[0] = 7; // the writer has none in common
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({other})), 1);
    REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
    // The locator record is reached through its reader, which holds weak references to its
    // locators.
    ASSERT_TRUE(withReader(0x107, [&](const ReaderRO &, ReaderRW &r) {
        ASSERT_EQ(r.unicastLocatorCount, 1u);
        locator = r.unicastLocatorWRs[0];
    }));
    ASSERT_TRUE(
        withLocator(locator, [](LocatorRW &l) { EXPECT_EQ(l.designatedEncapsulation, 0xFFFF); }));
    (void)peer.drain(100);
    TestSample sample(11, 40);
    ASSERT_EQ(write(writer, sample.get()), 1);
    EXPECT_TRUE(of(peer, kData).empty());
    // Nothing was sent to the locator, yet both numbers go to 11. Left at 10, the locator would
    // look as if it still had sample 11 ahead of it.
    ASSERT_TRUE(withLocator(locator, [](LocatorRW &l) {
        EXPECT_EQ(l.highestSnAnnounced.low, 11u);
        EXPECT_EQ(l.highestSnSent.low, 11u);
    }));
}

TEST_F(Writes, TheFirstUnacknowledgedNumber) {
    // No active reader: lastSn + 1 after every write, for a caller who asks.
    const REDAWeakReference lonely = createWriter(1, 10, 11);
    for (uint32_t sn = 11; sn <= 13; ++sn) {
        TestSample sample(sn, 40);
        // Starts at a value that the write cannot give back, so the check fails if the result was
        // left untouched.
        REDASequenceNumber firstUnacked{-1, 0};
        ASSERT_EQ(write(lonely, sample.get(), &firstUnacked), 1);
        EXPECT_EQ(firstUnacked.low, sn + 1);
        EXPECT_EQ(writerState().firstUnackedSn.low, sn + 1);
    }
    // Active readers and empty lists: sn + 1. A sample directed to a reader
    // the writer does not know reaches no locator.
    const REDAWeakReference writer = createWriter(1, 10, 11, 0x202);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    TestSample sample(11, 40);
    // The object id is that of the matched reader and the prefix is not, so the sample finds its
    // reader only if the whole GUID is compared.
    sample.ws.sample.directedReaderGuid = MIGRtpsGuid{9, 9, 9, 0x107};
    REDASequenceNumber firstUnacked{};
    ASSERT_EQ(write(writer, sample.get(), &firstUnacked), 1);
    // The matched reader was sent nothing and is on no pending list, so it does not hold the
    // number back: 11 + 1.
    EXPECT_EQ(firstUnacked.low, 12u);
    // pushMode 0: nothing goes out and the write changes no list (the
    // reader is pending from its match on).
    property_.pushMode = 0;
    const REDAWeakReference pull = createWriter(1, 10, 11, 0x302);
    UdpPeer other;
    ASSERT_EQ(assertReader(pull, 0x107, readerProperty({readerLocator(other.port())})), 1);
    (void)other.drain(150);
    // A copy of the writer's state after the match. The reader is on the unicast list already, so
    // the test compares with this copy instead of expecting an empty list.
    const WriterRW before = writerState(0x302);
    TestSample pulled(11, 40);
    ASSERT_EQ(write(pull, pulled.get()), 1);
    EXPECT_TRUE(other.drain(100).empty());
    const WriterRW w = writerState(0x302);
    EXPECT_EQ(REDAInlineList_getFirst(&w.unicastPendingAckList),
              REDAInlineList_getFirst(&before.unicastPendingAckList));
    EXPECT_EQ(REDAInlineList_getFirst(&w.multicastPendingAckList), nullptr);
    EXPECT_EQ(w.readersAtFirstUnackedSn, before.readersAtFirstUnackedSn);
    // The write itself still counts: the last number and the write count move on although no
    // datagram left.
    EXPECT_EQ(w.lastSn.low, 11u);
    EXPECT_EQ(w.writeCount, 1u);
}

// A reference to a writer record that is gone (a stale epoch) writes
// nothing, counts nothing and says why; the live reference still writes.
TEST_F(Writes, AStaleWriterReferenceWritesNothing) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    (void)peer.drain(150);
    REDAWeakReference stale = writer;
    // The reference still points at the same record slot, but its epoch is no longer that of the
    // record in it. This is how a reference looks once its record was removed and the slot used
    // again.
    ++stale.epoch;
    TestSample sample(11, 40);
    {
        // The capture lives in a block of its own, so that it ends before the write through the
        // live reference.
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(write(stale, sample.get()), 0);
        EXPECT_TRUE(log.contains("!goto WR")) << log.all("\n");
    }
    EXPECT_TRUE(of(peer, kData).empty());
    // The refused write must not have touched the writer found in the slot; the same check after
    // the live write then gives exactly 1.
    EXPECT_EQ(writerState().writeCount, 0u);
    ASSERT_EQ(write(writer, sample.get()), 1);
    EXPECT_EQ(of(peer, kData).size(), 1u);
    EXPECT_EQ(writerState().writeCount, 1u);
}

TEST_F(Writes, ASampleTooLargeForASynchronousWriterIsRefused) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(withReader(
        0x107, [&](const ReaderRO &, ReaderRW &r) { locator = r.unicastLocatorWRs[0]; }));
    // The largest message of this destination is cut to 300 bytes, well below the 1000 bytes of
    // payload. A synchronous writer does not split the sample, so the write fails instead of
    // sending a part.
    ASSERT_TRUE(withLocator(locator, [](LocatorRW &l) { l.destinationMessageSizeMax = 300; }));
    (void)peer.drain(150);
    TestSample sample(11, 1000);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(write(writer, sample.get()), 0);
    EXPECT_TRUE(log.contains("sample cannot be sent")) << log.all("\n");
    EXPECT_TRUE(of(peer, kData).empty());
}

TEST_F(Writes, Part12107Example) {
    property_.samplesPerPiggybackHeartbeat = 1;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer shared, alone;
    // Two readers share one port and the third is alone: three readers, but two locators. The
    // expected numbers below depend on which of the two is counted.
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(shared.port())})), 1);
    ASSERT_EQ(assertReader(writer, 0x108, readerProperty({readerLocator(shared.port())})), 1);
    ASSERT_EQ(assertReader(writer, 0x109, readerProperty({readerLocator(alone.port())})), 1);
    (void)shared.drain(150);
    (void)alone.drain(50);
    // Reset the counters the preemptive HEARTBEATs left.
    ASSERT_TRUE(withWriter([](WriterRW &w) {
        std::memset(w.statisticsStorage.pairs, 0, sizeof w.statisticsStorage.pairs);
    }));
    for (uint32_t n : {0x107u, 0x108u, 0x109u}) {
        ASSERT_TRUE(withReader(n, [](const ReaderRO &, ReaderRW &r) {
            std::memset(r.matchedStatsStorage.pairs, 0, sizeof r.matchedStatsStorage.pairs);
        }));
    }
    // The statistics by locator are not cleared like the writer's and the readers' above, so they
    // are read before and after the write and the test takes the difference.
    COMMENDWriterServiceMatchedDestinationStatistics before[2]{};
    const MOXNetioLocator locators[2] = {loopbackLocator(shared.port()),
                                         loopbackLocator(alone.port())};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(participant_.writers()->getMatchedSubscriptionStatisticsByLocator(
                      participant_.writers(), &before[i], &locators[i], &writer, 0, w_),
                  1);
    }
    // The payload of 76 bytes comes behind 24 bytes of RTPS framing: a 4-byte submessage header, 4
    // bytes of flags and offset, two 4-byte entity ids and the 8-byte sequence number.
    TestSample sample(11, 76); // a DATA submessage of 100 bytes
    ASSERT_EQ(write(writer, sample.get()), 1);
    const std::vector<std::string> a = shared.drain(100);
    const std::vector<std::string> b = alone.drain(100);
    ASSERT_EQ(submessagesOf(a, kHeartbeat).size(), 1u);
    ASSERT_EQ(submessagesOf(b, kHeartbeat).size(), 1u);
    EXPECT_EQ(submessagesOf(a, kHeartbeat)[0].count, submessagesOf(b, kHeartbeat)[0].count)
        << "one count per write";
    const WriterRW w = writerState();
    // The writer counts by destination, not by reader: two locators make 2 DATA of 100 bytes and 2
    // HEARTBEATs of 32 bytes. Counted by reader it would be 3 and 300.
    EXPECT_EQ(w.statisticsStorage.pairs[0], 2) << "samplesPushedCount";
    EXPECT_EQ(w.statisticsStorage.pairs[2], 200) << "samplesPushedBytes";
    EXPECT_EQ(w.statisticsStorage.pairs[8], 2) << "heartbeatsSentCount";
    EXPECT_EQ(w.statisticsStorage.pairs[10], 64) << "heartbeatsSentBytes";
    for (int i = 0; i < 2; ++i) {
        COMMENDWriterServiceMatchedDestinationStatistics after{};
        ASSERT_EQ(participant_.writers()->getMatchedSubscriptionStatisticsByLocator(
                      participant_.writers(), &after, &locators[i], &writer, 0, w_),
                  1);
        // The statistics are read as a row of 64-bit numbers, so that the same indexes serve here
        // as in the writer's and the readers' pairs.
        const auto *x = reinterpret_cast<const int64_t *>(&after);
        const auto *y = reinterpret_cast<const int64_t *>(&before[i]);
        EXPECT_EQ(x[0] - y[0], 1) << "destination " << i << " pushed";
        EXPECT_EQ(x[2] - y[2], 100);
        EXPECT_EQ(x[8] - y[8], 1) << "destination " << i << " heartbeats";
        EXPECT_EQ(x[10] - y[10], 32);
    }
    for (uint32_t n : {0x107u, 0x108u, 0x109u}) {
        ASSERT_TRUE(withReader(n, [&](const ReaderRO &, ReaderRW &r) {
            // The readers each count the one DATA that reached their locator, also the two that
            // share it, so the readers' sum is 3 while the writer has 2.
            EXPECT_EQ(r.matchedStatsStorage.pairs[0], 1) << std::hex << n;
            EXPECT_EQ(r.matchedStatsStorage.pairs[2], 100);
            EXPECT_EQ(r.matchedStatsStorage.pairs[8], 1);
            EXPECT_EQ(r.matchedStatsStorage.pairs[10], 32);
        }));
    }
}

TEST_F(Writes, TheGenericSlotMapsItsArguments) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    TestSample sample(11, 40);
    REDASequenceNumber firstUnacked{};
    // A first number other than the 1 the writer was created with. Finding 4 in the writer
    // afterwards shows that this argument arrived in its own place and was not mixed up with the
    // result pointer before it.
    const REDASequenceNumber historyFirst{0, 4};
    const MOXNtpTime t = now();
    ASSERT_EQ(participant_.writers()->write(participant_.writers(),
                                            reinterpret_cast<int32_t *>(&firstUnacked), &writer,
                                            const_cast<REDASequenceNumber *>(&historyFirst),
                                            nullptr, sample.get(), &t, nullptr, nullptr, w_),
              1);
    // The writer has no reader, so the number after the written one comes back.
    EXPECT_EQ(firstUnacked.low, 12u);
    EXPECT_EQ(writerState().firstSn.low, 4u);
}

TEST_F(Writes, APayloadIsSerializedOnDemandAndItsBufferGivenBack) {
    const MOXEncapsulationInfo lazy[1] = {{1, 1, 0, 0}};
    property_.parent.encapsulationCount = 1;
    property_.parent.encapsulations = lazy;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer a, b;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(a.port())})), 1);
    ASSERT_EQ(assertReader(writer, 0x108, readerProperty({readerLocator(b.port())})), 1);
    (void)a.drain(150);
    (void)b.drain(50);
    // The last argument makes a sample whose payload is not there yet; the listener has to
    // serialize it when the first locator needs it.
    TestSample sample(11, 40, 1, true);
    ASSERT_EQ(write(writer, sample.get()), 1);
    EXPECT_EQ(listeners_.serialized, 1) << "once for both locators";
    // As many buffers go back as were taken. The sample's pointer is null again afterwards, so
    // nothing can read the returned buffer through it.
    EXPECT_EQ(listeners_.returned, 1);
    EXPECT_EQ(sample.data[0].buffer.pointer, nullptr);
    EXPECT_EQ(of(a, kData).size(), 1u);
    EXPECT_EQ(of(b, kData).size(), 1u);
    // Refused: the locators are skipped and the write goes on.
    listeners_.refuseSerialization = true;
    TestSample refused(12, 40, 1, true);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    // A refused serialization does not fail the write: the result is 1 and the log tells of it,
    // but no DATA goes out.
    EXPECT_EQ(write(writer, refused.get()), 1);
    EXPECT_TRUE(log.contains("serialize sample")) << log.all("\n");
    EXPECT_TRUE(of(a, kData).empty());
}

TEST_F(Writes, ReadersThePiggybackHeartbeatsMissedGetOneOfTheirOwn) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer a, b;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(a.port())})), 1);
    ASSERT_EQ(assertReader(writer, 0x108, readerProperty({readerLocator(b.port())})), 1);
    (void)a.drain(150);
    (void)b.drain(50);
    TestSample first(11, 40);
    ASSERT_EQ(write(writer, first.get()), 1); // both readers enter the list
    (void)a.drain(100);
    (void)b.drain(50);
    // A sample for 0x107 alone: 0x108 is still owed a heartbeat for 11.
    ASSERT_TRUE(withReader(0x108, [](const ReaderRO &, ReaderRW &r) { r.heartbeatOwed = 1; }));
    // The flag was set by hand before this line. The directed write passes by the reader 0x108, so
    // the piggyback HEARTBEAT does not reach its locator and the debt has to be paid in another
    // way.
    TestSample directed(12, 40);
    directed.ws.sample.directedReaderGuid = MIGRtpsGuid{1, 2, 3, 0x107};
    ASSERT_EQ(write(writer, directed.get()), 1);
    const std::vector<std::string> da = a.drain(100);
    const std::vector<std::string> db = b.drain(100);
    EXPECT_EQ(submessagesOf(da, kData).size(), 1u);
    EXPECT_TRUE(submessagesOf(db, kData).empty());
    const std::vector<Submessage> hbA = submessagesOf(da, kHeartbeat);
    const std::vector<Submessage> hbB = submessagesOf(db, kHeartbeat);
    ASSERT_EQ(hbA.size(), 1u);
    ASSERT_EQ(hbB.size(), 1u) << "the missed reader's own heartbeat";
    // The HEARTBEAT is addressed to the one reader that is owed it, unlike a piggyback one, which
    // goes with the DATA to a whole locator.
    EXPECT_EQ(hbB[0].readerId, 0x108u);
    EXPECT_EQ(hbB[0].count, hbA[0].count) << "one count per write";
    // Sending it settles the debt; a flag that stayed set would bring another HEARTBEAT with the
    // next one due.
    ASSERT_TRUE(
        withReader(0x108, [](const ReaderRO &, ReaderRW &r) { EXPECT_EQ(r.heartbeatOwed, 0); }));
}

// The readers stay pending between acknowledgements, so the writes after the
// first list them on their locator records alone: a reader that a write
// skipped still gets the HEARTBEAT those listings left owed, each time, and
// the reader the write reached gets only the piggyback one.
TEST_F(Writes, AReaderListedOnItsLocatorRecordStillGetsItsOwnHeartbeat) {
    property_.samplesPerPiggybackHeartbeat = 2; // with 12, 14, 16
    const REDAWeakReference writer = createWriter(1, 10, 11, 0x202);
    UdpPeer a, b;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(a.port())})), 1);
    ASSERT_EQ(assertReader(writer, 0x108, readerProperty({readerLocator(b.port())})), 1);
    (void)a.drain(150);
    (void)b.drain(50);
    for (uint32_t sn = 11; sn <= 16; ++sn) {
        TestSample sample(sn, 40);
        // 14 and 16 are directed to 0x107 and also carry a HEARTBEAT, as they are even. 12 carries
        // one as well but goes to both readers, so there b gets the normal piggyback one.
        const bool directed = sn == 14 || sn == 16;
        if (directed) {
            sample.ws.sample.directedReaderGuid = MIGRtpsGuid{1, 2, 3, 0x107};
        }
        ASSERT_EQ(write(writer, sample.get()), 1);
        const std::vector<std::string> da = a.drain(100);
        const std::vector<std::string> db = b.drain(directed ? 100 : 50);
        EXPECT_EQ(submessagesOf(da, kData).size(), 1u) << "sn " << sn;
        EXPECT_EQ(submessagesOf(db, kData).size(), directed ? 0u : 1u) << "sn " << sn;
        // Both peers expect the same number of HEARTBEATs. On a directed write the one for b comes
        // without DATA, and a second one for a would show here.
        const size_t piggyback = sn % 2 == 0 ? 1u : 0u;
        EXPECT_EQ(submessagesOf(da, kHeartbeat).size(), piggyback) << "sn " << sn;
        const std::vector<Submessage> hbB = submessagesOf(db, kHeartbeat);
        ASSERT_EQ(hbB.size(), piggyback) << "sn " << sn;
        if (directed) {
            EXPECT_EQ(hbB[0].readerId, 0x108u) << "its own, sn " << sn;
            // b was last sent the undirected sample before: 13 at sn 14 and 15 at sn 16.
            // Announcing sn itself would make the reader ask for a sample that was not meant for
            // it.
            EXPECT_EQ(hbB[0].last.low, sn - 1) << "what its locator was sent";
        }
    }
}

// ---- filtered unicast sending ----

class FilteredWrites : public Writes {
  protected:
    // Three readers behind one port with filters 0, 1 and 2.
    REDAWeakReference threeFiltered(UdpPeer &peer, uint32_t oid = kWriterOid) {
        // The readers are 0x107, 0x108 and 0x109 with the signatures A, B and C. They share a port
        // and thus one locator, so a single DATA has to carry the results of all three filters.
        const REDAWeakReference writer = createWriter(1, 10, 11, oid);
        for (uint32_t i = 0; i < 3; ++i) {
            // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot
            // stand in a function that returns one.
            EXPECT_EQ(assertReader(writer, 0x107 + i,
                                   filtered(peer.port(), static_cast<int32_t>(i),
                                            static_cast<unsigned char>('A' + i))),
                      1);
        }
        (void)peer.drain(150);
        return writer;
    }
};

TEST_F(FilteredWrites, ThreeFilteredReadersOneDropping) {
    UdpPeer peer;
    const REDAWeakReference writer = threeFiltered(peer);
    // The sample needs an inline QoS buffer from the pool, since the writer puts the
    // ContentFilterInfo there while it sends.
    TestSample sample(11, 40, 1, false, inlineQosPool());
    const COMMENDFilterStatus filter = status(0x2);
    ASSERT_EQ(write(writer, sample.get(), nullptr, &filter), 1);
    const std::vector<Submessage> data = of(peer, kData);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_NE(data[0].flags & 0x2, 0) << "inline QoS";
    const FilterInfo f = filterInfoOf(data[0]);
    ASSERT_TRUE(f.found);
    // Three words and three signatures: 3 x 4 + 3 x 16 = 60.
    EXPECT_EQ(f.length, 60u);
    EXPECT_EQ(f.words, 1u);
    // Filter 0 is the top bit. Passed, dropped, passed gives 101 in binary at the top of the word,
    // which is 0xA0000000.
    EXPECT_EQ(f.result, 0xA0000000u);
    EXPECT_EQ(f.signatures, 3u);
    ASSERT_EQ(f.signature.size(), 3u);
    EXPECT_EQ(f.signature[0], std::string(16, 'A'));
    EXPECT_EQ(f.signature[1], std::string(16, 'B'));
    EXPECT_EQ(f.signature[2], std::string(16, 'C'));
    EXPECT_EQ(data[0].readerId, 0u) << "three readers: no single destination";
    // The ContentFilterInfo belongs to one locator and not to the sample. Left in the buffer, it
    // would be sent to the next locator with the wrong filters.
    EXPECT_EQ(sample.ws.sample.inlineQosLength, 0) << "back at the base length";
    EXPECT_EQ(sample.ws.sample.flags & 0x2, 0);
    const WriterRW w = writerState();
    EXPECT_EQ(w.statisticsStorage.pairs[4], 1) << "samplesFilteredCount";
    // 0x108 has filter index 1, the bit that is set in the mask.
    ASSERT_TRUE(withReader(0x108, [](const ReaderRO &, ReaderRW &r) {
        EXPECT_EQ(r.matchedStatsStorage.pairs[4], 1);
    }));
}

TEST_F(FilteredWrites, AnUnfilteredReaderIsNotCounted) {
    UdpPeer peer;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    // This reader shares the locator but has no filter index, so it gets the DATA without a
    // signature of its own.
    ASSERT_EQ(assertReader(writer, 0x107, filtered(peer.port(), INT32_MAX, 'A')), 1);
    ASSERT_EQ(assertReader(writer, 0x108, filtered(peer.port(), 0, 'B')), 1);
    (void)peer.drain(150);
    TestSample sample(11, 40, 1, false, inlineQosPool());
    const COMMENDFilterStatus filter = status(0);
    ASSERT_EQ(write(writer, sample.get(), nullptr, &filter), 1);
    const std::vector<Submessage> data = of(peer, kData);
    ASSERT_EQ(data.size(), 1u);
    const FilterInfo f = filterInfoOf(data[0]);
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.signatures, 1u);
    EXPECT_EQ(f.length, 28u);
    // The filter of 0x108 is the only one listed and so takes the top bit: 0x80000000. Its length
    // is 12 + 16 = 28.
    EXPECT_EQ(f.result, 0x80000000u);
    ASSERT_EQ(f.signature.size(), 1u);
    EXPECT_EQ(f.signature[0], std::string(16, 'B'));
    // Two readers stand behind the locator, so the DATA names neither, although one filter alone
    // is listed.
    EXPECT_EQ(data[0].readerId, 0u) << "the zero GUID";
}

TEST_F(FilteredWrites, OnePassingReaderGetsTheDataAddressedToIt) {
    UdpPeer peer;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    ASSERT_EQ(assertReader(writer, 0x107, filtered(peer.port(), 0, 'A')), 1);
    (void)peer.drain(150);
    TestSample sample(11, 40, 1, false, inlineQosPool());
    const COMMENDFilterStatus filter = status(0);
    ASSERT_EQ(write(writer, sample.get(), nullptr, &filter), 1);
    const std::vector<Submessage> data = of(peer, kData);
    ASSERT_EQ(data.size(), 1u);
    // With a single reader behind the locator the DATA carries its object id, and the destination
    // is the participant prefix that starts with 1.
    EXPECT_EQ(data[0].readerId, 0x107u);
    EXPECT_EQ(data[0].destination.hostId, 1u);
    EXPECT_TRUE(filterInfoOf(data[0]).found);
}

TEST_F(FilteredWrites, EveryReaderDroppedTheSample) {
    for (bool virtualHeartbeats : {false, true}) {
        // The two runs differ in this setting alone. With virtual HEARTBEATs a dropped number is
        // announced and covered by a GAP; without them the locator hears nothing of it.
        property_.samplesPerVirtualHeartbeat = virtualHeartbeats ? 5 : -1;
        const uint32_t oid = virtualHeartbeats ? 0x202 : 0x102;
        UdpPeer peer;
        const REDAWeakReference writer = threeFiltered(peer, oid);
        REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(withReader(
            0x107, [&](const ReaderRO &, ReaderRW &r) { locator = r.unicastLocatorWRs[0]; }, oid));
        TestSample sample(11, 40, 1, false, inlineQosPool());
        const COMMENDFilterStatus filter = status(0x7);
        ASSERT_EQ(write(writer, sample.get(), nullptr, &filter), 1);
        const std::vector<std::string> d = peer.drain(100);
        EXPECT_TRUE(submessagesOf(d, kData).empty());
        const std::vector<Submessage> gaps = submessagesOf(d, kGap);
        ASSERT_TRUE(withLocator(locator, [&](LocatorRW &l) {
            // 10 is where the writer started. Without virtual HEARTBEATs the number stays there,
            // since nothing told the locator of sample 11.
            EXPECT_EQ(l.highestSnAnnounced.low, virtualHeartbeats ? 11u : 10u);
        }));
        const WriterRW w = writerState(oid);
        EXPECT_EQ(w.statisticsStorage.pairs[4], 3) << "samplesFilteredCount";
        // Three readers dropped 40 bytes each: 3 x 40 = 120. The count goes by reader here, not by
        // locator.
        EXPECT_EQ(w.statisticsStorage.pairs[6], 120) << "samplesFilteredBytes";
        for (uint32_t n : {0x107u, 0x108u, 0x109u}) {
            ASSERT_TRUE(withReader(
                n,
                [&](const ReaderRO &, ReaderRW &r) {
                    EXPECT_EQ(r.matchedStatsStorage.pairs[4], 1);
                    if (virtualHeartbeats) {
                        // The readers were told of the number, so they have to stay on the pending
                        // list until they acknowledge it.
                        EXPECT_NE(r.writerListNode.list, nullptr) << "the pending list";
                    }
                },
                oid));
        }
        if (virtualHeartbeats) {
            ASSERT_FALSE(gaps.empty());
            EXPECT_EQ(gaps[0].sn.low, 11u);
        } else {
            EXPECT_TRUE(gaps.empty());
        }
    }
}

// A number every reader dropped reaches none of them, nor does a HEARTBEAT
// for it: a reader owing nothing below it owes nothing for it either (a wait
// for the acknowledgements after a last sample every reader dropped would
// otherwise never end), while a reader that still owes an earlier number
// keeps owing from there.
TEST_F(FilteredWrites, ANumberEveryReaderDroppedIsOwedOnlyBehindAnEarlierOne) {
    struct Case {
        const char *what;
        // 0x5 drops for the indexes 0 and 2, so 0x108 with index 1 is the one reader that gets
        // sample 11.
        uint32_t firstDropped; // status of sn 11; sn 12 every reader drops
        uint32_t owedAfter;
    };
    const Case cases[] = {
        {"every reader dropped both", 0x7, 13},
        {"0x108 got 11 and has not acknowledged it", 0x5, 11},
    };
    uint32_t oid = 0x302;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UdpPeer peer;
        const REDAWeakReference writer = threeFiltered(peer, ++oid);
        listeners_.owed.clear();
        // Asks for the lowest number the readers still owe. The first call adds a waiter with +1
        // and the second takes it away with -1; between the two, the listener is told when that
        // number moves.
        const auto owed = [&](int32_t waiterChange) {
            REDASequenceNumber lowest{}, last{};
            EXPECT_EQ(COMMENDSrWriterService_getReadersLowestUnackedSn(s_, &lowest, &last,
                                                                       waiterChange, &writer, w_),
                      1);
            return lowest.low;
        };
        ASSERT_EQ(owed(1), 11u) << "a waiter; the readers matched after the writes";
        TestSample first(11, 40, 1, false, inlineQosPool());
        const COMMENDFilterStatus firstFilter = status(c.firstDropped);
        ASSERT_EQ(write(writer, first.get(), nullptr, &firstFilter), 1);
        TestSample second(12, 40, 1, false, inlineQosPool());
        const COMMENDFilterStatus every = status(0x7);
        ASSERT_EQ(write(writer, second.get(), nullptr, &every), 1);
        // When all dropped both samples nothing is owed, which gives 13, the number after the
        // last. When 0x108 owes 11, dropping 12 must not lift it past 11.
        EXPECT_EQ(owed(-1), c.owedAfter);
        if (c.owedAfter == 13) {
            ASSERT_FALSE(listeners_.owed.empty()) << "the waiter was told";
            EXPECT_EQ(listeners_.owed.back().low, 13u);
        } else {
            // The lowest number did not change, so the waiter has nothing to hear. The list was
            // cleared after the match, so an entry could only come from the two writes.
            EXPECT_TRUE(listeners_.owed.empty());
        }
        (void)peer.drain(50);
    }
}

TEST_F(FilteredWrites, AFullInlineQosBufferFailsCleanly) {
    UdpPeer peer;
    const REDAWeakReference writer = threeFiltered(peer);
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // The pool hands out buffers of 40 bytes. The ContentFilterInfo for three readers takes 4 + 60
    // = 64 with its header and cannot fit.
    REDAFastBufferPool *small = REDAFastBufferPool_newWithParams(40, 8, nullptr, nullptr, nullptr,
                                                                 nullptr, &property, "small", 0);
    ASSERT_NE(small, nullptr);
    {
        // The sample lives in this inner block because it uses a buffer of the small pool, which
        // is deleted right after the block.
        TestSample sample(11, 40, 1, false, small);
        const COMMENDFilterStatus filter = status(0x2);
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(write(writer, sample.get(), nullptr, &filter), 0);
        EXPECT_TRUE(log.contains("Content filter information does not fit")) << log.all("\n");
        EXPECT_TRUE(of(peer, kData).empty());
        // The failed attempt must leave no partly written parameter behind: the length is back at
        // the base.
        EXPECT_EQ(sample.ws.sample.inlineQosLength, 0);
    }
    REDAFastBufferPool_delete(small);
}

TEST_F(FilteredWrites, ALocatorReachedTwiceGetsOneData) {
    UdpPeer peer;
    const REDAWeakReference writer = createWriter(1, 10, 11);
    ASSERT_EQ(assertReader(writer, 0x107, filtered(peer.port(), 0, 'A')), 1);
    ASSERT_EQ(assertReader(writer, 0x108, filtered(peer.port(), 1, 'B')), 1);
    (void)peer.drain(150);
    // Both readers listed: the iterator reaches their shared locator twice.
    REDAWeakReference a = REDA_WEAK_REFERENCE_INVALID, b = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *c = nullptr;
    ASSERT_TRUE(
        REDACursorPerWorker_assertAndStartCursorFnc(s_->remoteReaderCursor, &c, nullptr, w_));
    COMMENDSrWriterServiceRemoteReaderKey key{kWriterOid, {1, 2, 3, 0x107}};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
    ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &a));
    key.readerGuid.objectId = 0x108;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
    ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &b));
    // The cursor is finished before the write, which works on the same table with the same worker.
    REDACursor_finish(c);
    REDAInlineList list{};
    REDAInlineList_initialize(&list);
    // The nodes are linked into the list and not copied, so they have to stay in place until the
    // write returns.
    REDAInlineListWRNode nodes[2]{};
    nodes[0].weakReference = a;
    nodes[1].weakReference = b;
    REDAInlineList_addNodeToBackEA(&list, &nodes[0].node);
    REDAInlineList_addNodeToBackEA(&list, &nodes[1].node);
    COMMENDFilterStatus filter = status(0);
    // With a reader list in the filter status the writer goes from reader to locator instead of
    // walking its locators. Both nodes lead to the same locator, and the second visit must not
    // send again.
    filter.readerList1 = &list;
    TestSample sample(11, 40, 1, false, inlineQosPool());
    ASSERT_EQ(write(writer, sample.get(), nullptr, &filter), 1);
    EXPECT_EQ(of(peer, kData).size(), 1u);
}

// The readers the pub/sub service lists, each behind its own port: the
// listed reader whose filter passed gets the sample, the one left out gets
// nothing; nodes naming a record of another table, or a reader of another
// writer, are passed over.
TEST_F(FilteredWrites, OnlyListedReadersAreReached) {
    UdpPeer a, b;
    const REDAWeakReference other = createWriter(1, 10, 11, kWriterOid + 0x100);
    // The other writer's reader stands behind port b with filter index 0, which the mask below
    // lets pass. A DATA on b would therefore show that the node was followed although the reader
    // is not this writer's.
    ASSERT_EQ(assertReader(other, 0x109, filtered(b.port(), 0, 'C')), 1);
    const REDAWeakReference writer = createWriter(1, 10, 11);
    ASSERT_EQ(assertReader(writer, 0x107, filtered(a.port(), 0, 'A')), 1);
    ASSERT_EQ(assertReader(writer, 0x108, filtered(b.port(), 1, 'B')), 1);
    (void)a.drain(150);
    (void)b.drain(150);
    REDAWeakReference first = REDA_WEAK_REFERENCE_INVALID, foreign = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *c = nullptr;
    ASSERT_TRUE(
        REDACursorPerWorker_assertAndStartCursorFnc(s_->remoteReaderCursor, &c, nullptr, w_));
    COMMENDSrWriterServiceRemoteReaderKey key{kWriterOid, {1, 2, 3, 0x107}};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
    ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &first));
    key = {kWriterOid + 0x100, {1, 2, 3, 0x109}};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
    ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &foreign));
    REDACursor_finish(c);
    REDAInlineList list{};
    REDAInlineList_initialize(&list);
    // The writer's own record as a reader reference: another table.
    REDAInlineListWRNode nodes[3]{};
    // The two nodes that do not fit come before the good one. They have to be passed over without
    // ending the walk, or the sample would not reach port a.
    nodes[0].weakReference = writer;
    nodes[1].weakReference = foreign;
    nodes[2].weakReference = first;
    for (REDAInlineListWRNode &n : nodes) {
        REDAInlineList_addNodeToBackEA(&list, &n.node);
    }
    COMMENDFilterStatus filter = status(0x2);
    filter.readerList1 = &list;
    TestSample sample(11, 40, 1, false, inlineQosPool());
    ASSERT_EQ(write(writer, sample.get(), nullptr, &filter), 1);
    EXPECT_EQ(of(a, kData).size(), 1u);
    EXPECT_TRUE(of(b, kData).empty());
}

// A write through the reader lists visits only the listed readers'
// locators. A reader that left the pending lists (it acknowledged all it was
// sent) and that the write did not reach owes nothing for the number: no
// DATA, GAP or HEARTBEAT goes to it, so a wait for the acknowledgements
// after a last sample it was not sent would otherwise never end. A reader
// the write reached owes it, as does one still on a pending list (its
// periodic refresh answers for it).
TEST_F(FilteredWrites, AReaderTheReaderListsLeaveOutOwesNothingForTheNumber) {
    struct Case {
        const char *what;
        bool passes;      // 0x107 is on the reader list and its filter passes
        bool offTheLists; // 0x108 left the pending lists before the write
        // The lowest unacknowledged number of each reader right after the write of sn 11: 11 means
        // that it owes the sample, 12 that it owes nothing.
        uint32_t owed107, owed108;
    } cases[] = {
        {"left out and off the lists", false, true, 12, 12},
        {"0x107 reached, 0x108 left out", true, true, 11, 12},
        {"left out, still listed", false, false, 12, 11},
    };
    uint32_t oid = 0x402;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UdpPeer a, b;
        const REDAWeakReference writer = createWriter(1, 10, 11, ++oid);
        ASSERT_EQ(assertReader(writer, 0x107, filtered(a.port(), 0, 'A')), 1);
        ASSERT_EQ(assertReader(writer, 0x108, filtered(b.port(), 1, 'B')), 1);
        (void)a.drain(50);
        (void)b.drain(50);
        REDAWeakReference first = REDA_WEAK_REFERENCE_INVALID;
        for (uint32_t n : {0x107u, 0x108u}) {
            ASSERT_TRUE(withWriter(
                [&](WriterRW &w) {
                    ASSERT_TRUE(withReader(
                        n,
                        [&](const ReaderRO &, ReaderRW &r) {
                            // 0x107 leaves the lists in all cases, so what it owes afterwards
                            // comes from this write alone. 0x108 leaves or stays as the case says.
                            if (n == 0x107 || c.offTheLists) {
                                COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(&r,
                                                                                              &w);
                            } else {
                                // The other branch puts 0x108 on the pending list through the
                                // function the writer's own code uses, so its starting state does
                                // not depend on what the match did.
                                ASSERT_EQ(COMMENDWriterService_addRRToUnicastPendingAckList(
                                              nullptr, &w, nullptr, nullptr, nullptr, nullptr, &r,
                                              0, 0, w_),
                                          1);
                            }
                        },
                        oid));
                },
                oid));
        }
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(s_->remoteReaderCursor, &cursor,
                                                                nullptr, w_));
        const COMMENDSrWriterServiceRemoteReaderKey key{oid, {1, 2, 3, 0x107}};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
        ASSERT_TRUE(REDACursor_getWeakReference(cursor, nullptr, &first));
        REDACursor_finish(cursor);
        listeners_.owed.clear();
        const auto owed = [&](int32_t waiterChange) {
            REDASequenceNumber lowest{}, last{};
            EXPECT_EQ(COMMENDSrWriterService_getReadersLowestUnackedSn(s_, &lowest, &last,
                                                                       waiterChange, &writer, w_),
                      1);
            return lowest.low;
        };
        ASSERT_EQ(owed(1), 11u) << "a waiter";
        REDAInlineList list{};
        REDAInlineList_initialize(&list);
        REDAInlineListWRNode node{};
        node.weakReference = first;
        if (c.passes) {
            REDAInlineList_addNodeToBackEA(&list, &node.node);
        }
        // 0x107 has bit 0 and 0x108 has bit 1. When 0x107 is not to pass, its bit is set as well
        // and the list stays empty, so the mask and the list agree.
        COMMENDFilterStatus filter = status(c.passes ? 0x2 : 0x3);
        filter.readerList1 = &list;
        TestSample sample(11, 40, 1, false, inlineQosPool());
        ASSERT_EQ(write(writer, sample.get(), nullptr, &filter), 1);
        EXPECT_EQ(of(a, kData, 50).size(), c.passes ? 1u : 0u);
        EXPECT_TRUE(of(b, kData, 50).empty());
        for (uint32_t n : {0x107u, 0x108u}) {
            ASSERT_TRUE(withReader(
                n,
                [&](const ReaderRO &, ReaderRW &r) {
                    // Read before the periodic event runs, so it shows what the write itself did
                    // to each reader.
                    EXPECT_EQ(r.lowestUnackedSn.low, n == 0x107 ? c.owed107 : c.owed108)
                        << "reader " << n;
                },
                oid));
        }
        const uint32_t lowest = std::min(c.owed107, c.owed108);
        if (lowest == 11) {
            // The periodic event's refresh passes 0x108 over the number
            // and tells the waiter.
            EXPECT_EQ(periodic(writer, oid).rc, 1);
        }
        // If 0x107 was sent the sample it still owes 11, and the periodic run above cannot change
        // that. In the other two cases no reader owes it and the number is 12.
        EXPECT_EQ(owed(-1), c.passes ? 11u : 12u);
        if (!c.passes) {
            ASSERT_FALSE(listeners_.owed.empty()) << "the waiter was told";
            EXPECT_EQ(listeners_.owed.back().low, 12u);
        }
    }
}

// A reader that every filter dropped gets no DATA, but a write still puts
// it back on the pending list when it left it (as a full acknowledgement
// does), so that the write is not taken as acknowledged. The writer skips
// that search only while its record count says every reader is listed; the
// count follows every made, matched again and removed record.
TEST_F(FilteredWrites, AReaderOffThePendingListsIsListedAgainWhenItsSampleIsDropped) {
    UdpPeer peer;
    const REDAWeakReference writer = threeFiltered(peer);
    // A second writer on the same participant serves as a control: what happens to the first
    // writer's readers must not move its count, which is checked at the end.
    const REDAWeakReference other = createWriter(1, 10, 11, kWriterOid + 0x100);
    ASSERT_EQ(assertReader(other, 0x109, filtered(peer.port(), 0, 'C')), 1);
    int existed = 0;
    // Matches a reader that is there already. It must be reported as existing and not counted
    // twice; a count too high would never equal the number listed, and one too low could skip a
    // reader that is off the lists.
    ASSERT_EQ(assertReader(writer, 0x108, filtered(peer.port(), 1, 'B'), &existed), 1);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(writerState().remoteReaderRecordCount, 3);
    EXPECT_EQ(writerState(kWriterOid + 0x100).remoteReaderRecordCount, 1);
    // Takes a reader off its pending list as an acknowledgement would, without sending one. The
    // writer and the reader record are both open, since the lists belong to the writer and the
    // node to the reader.
    const auto leaveLists = [&](uint32_t n) {
        ASSERT_TRUE(withWriter([&](WriterRW &w) {
            ASSERT_TRUE(withReader(n, [&](const ReaderRO &, ReaderRW &r) {
                COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(&r, &w);
            }));
        }));
    };
    const auto listed = [&](uint32_t n) {
        bool on = false;
        EXPECT_TRUE(withReader(
            n, [&](const ReaderRO &, ReaderRW &r) { on = r.writerListNode.list != nullptr; }));
        return on;
    };
    struct Case {
        const char *what;
        std::vector<uint32_t> off;     // readers taken off the lists before the write
        std::vector<uint32_t> removed; // readers removed before that
        // The records left after the removals of this case. The cases build on each other: 3
        // readers, then 2 without 0x108, then 0. The unknown 0x10A must not bring the 2 down to 1.
        int32_t count;
    } cases[] = {
        {"one of three off", {0x108}, {}, 3},
        {"all three off", {0x107, 0x108, 0x109}, {}, 3},
        {"one removed, the others off", {0x107, 0x109}, {0x108}, 2},
        {"an unknown reader's removal counts nothing", {0x109}, {0x10A}, 2},
        {"the last two removed", {}, {0x107, 0x109}, 0},
    };
    uint32_t sn = 11;
    for (const Case &c : cases) {
        for (uint32_t n : c.removed) {
            const MIGRtpsGuid guid{1, 2, 3, n};
            (void)participant_.writers()->removeRemoteReader(participant_.writers(), kWriterOid,
                                                             &guid, w_);
        }
        for (uint32_t n : c.off) {
            leaveLists(n);
            EXPECT_FALSE(listed(n)) << c.what;
        }
        EXPECT_EQ(writerState().remoteReaderRecordCount, c.count) << c.what;
        TestSample sample(sn, 40, 1, false, inlineQosPool());
        // All filters drop the sample, so no DATA can bring a reader back to the lists; the search
        // for unlisted readers has to do it.
        const COMMENDFilterStatus filter = status(0x7);
        REDASequenceNumber firstUnacked{0, 0};
        ASSERT_EQ(write(writer, sample.get(), &firstUnacked, &filter), 1) << c.what;
        EXPECT_TRUE(submessagesOf(peer.drain(50), kData).empty()) << c.what;
        for (uint32_t n : c.off) {
            EXPECT_TRUE(listed(n)) << c.what << ": reader " << n;
        }
        if (c.count > 0) {
            // A reader is pending again, so the result has to be at most sn. A result of sn + 1
            // would report the sample as acknowledged right away.
            EXPECT_LE(firstUnacked.low, sn) << c.what;
        }
        ++sn;
    }
    EXPECT_EQ(writerState(kWriterOid + 0x100).remoteReaderRecordCount, 1);
}

// ---- an asynchronous writer ----

class AsyncWrites : public Writes {
  protected:
    // Makes the bucket and the thread before any writer exists and puts them into the property,
    // which is what makes a writer of this class asynchronous.
    void SetUp() override {
        Writes::SetUp();
        MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
        ASSERT_NE(d, nullptr);
        MOXEventJobDispatcherTokenBucketProperty bp{1, 1, -1, -1, -1, {1, 0}};
        unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {1};
        bucket_ = MOXEventJobDispatcher_assertTokenBucket(d, nullptr, nullptr, nullptr, nullptr,
                                                          attribute, &bp);
        MOXEventJobDispatcherThreadProperty tp{};
        // A passive thread runs nothing by itself. The tests do not run it either, so the jobs
        // stay queued and can be looked at.
        tp.isPassive = 1;
        // The thread gets the same area that the writer's records use; createWriter refuses a
        // thread with another one, as the first test below shows.
        writerArea_ = participant_.endpointArea("writer");
        thread_ = MOXEventJobDispatcher_assertThread(d, attribute, writerArea_, &tp);
        ASSERT_NE(bucket_, nullptr);
        ASSERT_NE(thread_, nullptr);
        property_.parent.tokenBucket = bucket_;
        property_.parent.dispatcherThread = thread_;
    }
    // The writer's agents and groups go before the bucket and the thread.
    void TearDown() override {
        MOXEventJobDispatcher *d = participant_.facade()->jobDispatcher;
        (void)participant_.writers()->destroyWriter(participant_.writers(), kWriterOid, w_);
        // gtest calls TearDown even when an ASSERT ended SetUp early, so the bucket and the thread
        // may be null here.
        if (bucket_ != nullptr) {
            EXPECT_TRUE(MOXEventJobDispatcher_removeTokenBucket(d, bucket_));
        }
        if (thread_ != nullptr) {
            EXPECT_TRUE(MOXEventJobDispatcher_removeThread(d, thread_));
        }
    }
    // The tokens waiting in the locator's agent. It gives -1 when there is no agent, which keeps
    // that case apart from an agent with an empty queue.
    int queued(const REDAWeakReference &locator) {
        int cost = -1;
        EXPECT_TRUE(withLocator(locator, [&](LocatorRW &l) {
            auto *agent = static_cast<MOXEventJobDispatcherAgent *>(l.jobAgent);
            cost = agent != nullptr ? agent->queuedCost : -1;
        }));
        return cost;
    }
    MOXEventJobDispatcherTokenBucket *bucket_ = nullptr;
    MOXEventJobDispatcherThread *thread_ = nullptr;
};

// A writer whose dispatcher thread does not enter the writer's record area
// before its lock would take the two in both orders: refused.
TEST_F(AsyncWrites, AWriterWhoseDispatcherThreadEntersAnotherAreaIsRefused) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    const REDASequenceNumber f{0, 1}, l{0, 10}, u{0, 11};
    const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
    // The thread was made with the area named "writer" and the call passes another one. The result
    // 0 and the single log line show that the writer was refused for this.
    EXPECT_EQ(participant_.writers()->createWriter(participant_.writers(), &writer, kWriterOid,
                                                   &listeners_.sample, &listeners_.activity,
                                                   nullptr, cookie, &property_, &f, &l, &f, &l, &u,
                                                   participant_.endpointArea("another writer"), w_),
              0);
    EXPECT_EQ(log.count("dispatcher thread enters another area before its agents"), 1) << log.all();
    // The same object id and properties with the matching area: creation works, so the refusal
    // left nothing behind that is in its way.
    createWriter(1, 10, 11);
}

TEST_F(AsyncWrites, AJobIsScheduledPerLocatorAndNothingIsSentOnTheWritingThread) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    ASSERT_NE(writerState().sampleJobGroup, nullptr);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, filtered(peer.port(), 0, 'A')), 1);
    (void)peer.drain(150);
    REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(withReader(
        0x107, [&](const ReaderRO &, ReaderRW &r) { locator = r.unicastLocatorWRs[0]; }));
    TestSample sample(11, 40, 1, false, inlineQosPool());
    const COMMENDFilterStatus passes = status(0);
    ASSERT_EQ(write(writer, sample.get(), nullptr, &passes), 1);
    EXPECT_TRUE(peer.drain(100).empty());
    // The sample's 40 bytes are its cost in tokens, taken from the bucket when the job runs and
    // not when it is queued.
    EXPECT_EQ(queued(locator), 40) << "the sample's size in tokens";
    // The filter results are not put into the sample on the writing thread, as no message is built
    // there.
    EXPECT_EQ(sample.ws.sample.flags & 0x2, 0) << "no ContentFilterInfo";
    EXPECT_EQ(sample.ws.sample.inlineQosLength, 0);
    // Dropped by its only reader: no job.
    TestSample dropped(12, 40, 1, false, inlineQosPool());
    COMMENDFilterStatus drops{};
    drops.droppedMask = 1;
    ASSERT_EQ(write(writer, dropped.get(), nullptr, &drops), 1);
    // Still the 40 of the first sample: a second job would have made it 80.
    EXPECT_EQ(queued(locator), 40);
}

TEST_F(AsyncWrites, ADirectedSampleNamesItsReaderInTheScheduledJob) {
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(withReader(
        0x107, [&](const ReaderRO &, ReaderRW &r) { locator = r.unicastLocatorWRs[0]; }));
    TestSample sample(11, 40);
    sample.ws.sample.directedReaderGuid = MIGRtpsGuid{1, 2, 3, 0x107};
    ASSERT_EQ(write(writer, sample.get()), 1);
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *c = nullptr;
    ASSERT_TRUE(
        REDACursorPerWorker_assertAndStartCursorFnc(s_->remoteReaderCursor, &c, nullptr, w_));
    const COMMENDSrWriterServiceRemoteReaderKey key{kWriterOid, {1, 2, 3, 0x107}};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
    ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &reader));
    REDACursor_finish(c);
    ASSERT_TRUE(withLocator(locator, [&](LocatorRW &l) {
        auto *agent = static_cast<MOXEventJobDispatcherAgent *>(l.jobAgent);
        ASSERT_NE(agent, nullptr);
        // The scheduled jobs stand in a skiplist whose head carries no job; its lowest forward
        // link is the first one.
        REDASkiplistNode *node = agent->scheduledJobs->head->forward[0];
        ASSERT_NE(node, nullptr);
        const auto *job = static_cast<const MOXEventJobDispatcherScheduledJob *>(node->userData);
        COMMENDSrWriterServiceScheduledJobStorage stored;
        // The storage is copied out of the job's raw bytes into a proper object instead of being
        // read through a cast pointer.
        std::memcpy(&stored, job->data, sizeof stored);
        // The job holds a reference to the reader's record. Without it the thread that runs the
        // job later would not know that the sample is for one reader only.
        EXPECT_EQ(REDAWeakReference_compare(&stored.reader, &reader), 0);
        EXPECT_EQ(stored.nextFragment, 0u);
        EXPECT_EQ(stored.fragmentSize, 0u);
        COMMENDSrWriterServiceSampleJobStorage defined;
        // Two records make up a job: data belongs to this locator's schedule, while jobInfo
        // belongs to the sample and holds its number and the HEARTBEAT decision made at the write.
        std::memcpy(&defined, job->jobInfo, sizeof defined);
        EXPECT_EQ(defined.sn.low, 11u);
        EXPECT_EQ(defined.piggyback, 1) << "the job carries the decision";
    }));
}

TEST_F(AsyncWrites, AFullJobQueueRefusesTheWrite) {
    property_.parent.jobGroupPriority = 1; // one job at most
    const REDAWeakReference writer = createWriter(1, 10, 11);
    UdpPeer peer;
    ASSERT_EQ(assertReader(writer, 0x107, readerProperty({readerLocator(peer.port())})), 1);
    (void)peer.drain(150);
    TestSample first(11, 40);
    // The first write fills the group's one place. Nothing runs the passive thread, so the job is
    // still there when the second write comes.
    ASSERT_EQ(write(writer, first.get()), 1);
    TestSample second(12, 40);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(write(writer, second.get()), 0);
    EXPECT_TRUE(
        log.contains("define new job. Increase outstanding_asynchronous_sample_allocation."))
        << log.all("\n");
    // Neither write may fall back to sending on the writing thread, not even the refused one.
    EXPECT_TRUE(peer.drain(100).empty());
}

// The sample jobs' order is that of the numbers' bytes in memory, as memcmp
// gives it, for numbers whose bytes differ in any position.
TEST(SampleJobStorageCompare, OrdersAsTheBytesInMemory) {
    // On a little-endian host 0x100 is stored as 00 01 00 00 and 1 as 01 00 00 00, so 0x100 sorts
    // before 1. The order is a fixed one for finding jobs, not the numeric one, and code must not
    // rely on it to get the oldest sample.
    const REDASequenceNumber sns[] = {
        {0, 0},           {0, 1},          {0, 0x100},        {0, 0xFFFFFFFFu}, {1, 0},
        {1, 0xFF000000u}, {0x7FFFFFFF, 2}, {-1, 0xFFFFFFFFu}, {0x01000000, 0}};
    for (const REDASequenceNumber &x : sns) {
        for (const REDASequenceNumber &y : sns) {
            COMMENDSrWriterServiceSampleJobStorage a{}, b{};
            a.sn = x;
            b.sn = y;
            const int c = std::memcmp(&x, &y, sizeof x);
            // memcmp promises only a sign, so its result is brought to -1, 0 or 1 before it is
            // compared with the exact values the function gives.
            const int expected = c < 0 ? -1 : (c > 0 ? 1 : 0);
            EXPECT_EQ(COMMENDSrWriterServiceSampleJobStorage_compare(&a, &b), expected)
                << x.high << ":" << x.low << " vs " << y.high << ":" << y.low;
        }
    }
}

} // namespace
