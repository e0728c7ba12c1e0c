// The reliable writer's pending GAP and the GAP it sends to one reader, on a
// participant over UDPv4 loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "commend/commend_filterStatus.h"
#include "mig/mig_generator.h"
#include "mig/mig_rtpsBitmap.h"
#include "netio/netio_sender.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::loopbackLocator;
using pavo::test::ReliableParticipant;
using pavo::test::UdpPeer;

// Checks how the pending GAP, held as a start number plus a bitmap, grows, is flushed and is sent.
// The tests call the service functions directly with writer and reader records built on the stack,
// then compare the in/out state with what a loopback UDP peer receives. One test feeds ranges to
// updateGapState and flushes the rest with sendGapToRR; the other lets findNextRelevantForGap walk
// a scripted history through the sample listener. gapStart and the bitmap carry over from call to
// call, so the order of the steps matters. The message is finished before the peer is drained and
// gapsOf decodes the datagrams.
struct Gap {
    REDASequenceNumber start{};
    REDASequenceNumber listBase{};
    uint32_t numBits = 0;
    uint32_t firstWord = 0;
};

// The caller must have four readable bytes at p, which may have any alignment. Widening to
// uint32_t before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
uint32_t srWriterGapWord(const unsigned char *p) { // little-endian submessages
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Walks the submessages behind the 20-byte RTPS header. Each has a 4-byte header of id, flags and
// a 16-bit length.
std::vector<Gap> gapsOf(const std::string &datagram) {
    std::vector<Gap> out;
    const auto *p = reinterpret_cast<const unsigned char *>(datagram.data());
    for (size_t at = 20; at + 4 <= datagram.size();) {
        const uint32_t length = p[at + 2] | p[at + 3] << 8;
        // Bit 0 of the flags marks little-endian content, the one form srWriterGapWord reads. A
        // GAP body has at least 28 bytes: two 4-byte entity ids, gapStart (8), the list's base (8)
        // and numBits (4).
        if (p[at] == 0x08 && (p[at + 1] & 1) != 0 && length >= 28) {
            const unsigned char *b = p + at + 4;
            Gap g;
            // Sequence numbers travel as a signed high word followed by an unsigned low word.
            g.start = {static_cast<int32_t>(srWriterGapWord(b + 8)), srWriterGapWord(b + 12)};
            g.listBase = {static_cast<int32_t>(srWriterGapWord(b + 16)), srWriterGapWord(b + 20)};
            g.numBits = srWriterGapWord(b + 24);
            // An empty list carries no bitmap word, so the body must reach 32 bytes before a first
            // word is read.
            g.firstWord = g.numBits > 0 && length >= 32 ? srWriterGapWord(b + 28) : 0;
            out.push_back(g);
        }
        // In RTPS a last submessage may give length 0 and run to the end of the message, so the
        // walk stops here.
        if (length == 0) {
            break;
        }
        // The length leaves out the 4 header bytes: a 28-byte GAP at 20 is followed by the next
        // submessage at 52.
        at += 4 + length;
    }
    return out;
}

TEST(SrWriterGap, APendingGapGrowsUntilARangeCannotJoinIt) {
    ReliableParticipant participant;
    ASSERT_TRUE(participant.ok());
    REDAWorker *w = participant.worker();
    COMMENDSrWriterService *s = participant.srw();
    UdpPeer peer;
    MOXNetioLocatorInfo info{};
    info.locator = loopbackLocator(peer.port());
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(MOXNetioSender_addDestination(participant.facade()->sender, nullptr, nullptr, nullptr,
                                            0, &destination, nullptr, &info, 1, w),
              1);
    COMMENDSrWriterServiceWriterRW writer{};
    writer.statistics = &writer.statisticsStorage;
    COMMENDSrWriterServiceRemoteReaderRW reader{};
    const MIGRtpsGuid readerGuid{1, 2, 3, 0x107};
    const COMMENDSrWriterServiceRemoteReaderKey key{0x102, readerGuid};
    // Marks that no GAP is pending, so the first range sets the start.
    REDASequenceNumber gapStart = COMMEND_SRW_GAP_START_NONE;
    MIGRtpsBitmap bitmap{};
    int started = 0;
    // Starts at -1 so that the later check for 0 proves the call wrote it.
    int32_t size = -1;
    // Adds the half-open range [from, to). The captured size, started, gapStart and bitmap
    // persist, so each call continues from the state the last one left.
    auto add = [&](uint32_t from, uint32_t to) {
        const REDASequenceNumber a{0, from}, b{0, to};
        return COMMENDSrWriterService_updateGapState(s, &size, &started, &gapStart, &bitmap, &a, &b,
                                                     1, &destination, &key, &writer, &readerGuid,
                                                     &reader, 0, w);
    };
    // [10, 12) and [12, 15) make one GAP of [10, 15); [20, 21) joins as a bit.
    ASSERT_EQ(add(10, 12), 1);
    ASSERT_EQ(add(12, 15), 1);
    ASSERT_EQ(add(20, 21), 1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(started, 0) << "nothing sent yet";
    EXPECT_EQ(gapStart.low, 10u);
    // A range far beyond the bitmap sends the pending GAP and starts anew.
    ASSERT_EQ(add(400, 401), 1);
    EXPECT_GT(size, 0);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(gapStart.low, 400u);
    // A range of one number has no bits: start 400 and base 401 describe exactly 400.
    EXPECT_EQ(bitmap.base.low, 401u);
    ASSERT_TRUE(MIGGenerator_finishMessage(participant.facade()->generator, w));
    // A pending GAP without bits goes out with an empty list.
    started = 0;
    // Flushes what the last range left pending. The message before it is finished and started is
    // back at 0, so this GAP opens a message of its own.
    ASSERT_EQ(COMMENDSrWriterService_sendGapToRR(s, nullptr, &started, &gapStart, &bitmap, 1,
                                                 &destination, &key, &writer, &readerGuid, &reader,
                                                 0, w),
              1);
    ASSERT_TRUE(MIGGenerator_finishMessage(participant.facade()->generator, w));

    std::vector<Gap> gaps;
    std::vector<std::string> datagrams;
    for (const std::string &d : peer.drain(300)) {
        for (const Gap &g : gapsOf(d)) {
            gaps.push_back(g);
        }
        // Keeps a datagram once however many GAPs it holds, and drops those without any, so the
        // capture below starts with the first GAP.
        if (!gapsOf(d).empty()) {
            datagrams.push_back(d);
        }
    }
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].start.low, 10u);
    // The contiguous part is 10 to 12, from start up to the base, and the rest of [10, 15) is
    // carried as bits.
    EXPECT_EQ(gaps[0].listBase.low, 13u);
    EXPECT_EQ(gaps[0].numBits, 8u) << "13 to 20";
    // The highest bit stands for the base. 13, 14 and 20 have offsets 0, 1 and 7, giving
    // 0x80000000 | 0x40000000 | 0x01000000.
    EXPECT_EQ(gaps[0].firstWord, 0xC1000000u) << "13, 14 and 20";
    EXPECT_EQ(gaps[1].start.low, 400u);
    EXPECT_EQ(gaps[1].listBase.low, 401u);
    EXPECT_EQ(gaps[1].numBits, 0u);
    EXPECT_EQ(writer.statisticsStorage.pairs[24], 2) << "gapsSentCount";
    EXPECT_EQ(reader.matchedStatsStorage.pairs[24], 2);
    EXPECT_GT(writer.statisticsStorage.pairs[26], 0) << "gapsSentBytes";
    MOXNetioSender_removeDestination(participant.facade()->sender, nullptr, &destination, w);

    // The analyser reads the list as the reader's socket received it.
    char dir[] = "/tmp/pavo-srw-gap-XXXXXX";
    // mkdtemp writes the final name into dir, which is why dir is an array and not a pointer to a
    // literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/gaps.pcap";
    ASSERT_TRUE(pavo::test::writeCapture(file, datagrams, 7411, peer.port()));
    const std::optional<std::string> text = pavo::test::analyse(file, peer.port());
    // The file goes first because rmdir takes only an empty directory, and both go before the skip
    // below so that it leaves nothing behind.
    std::remove(file.c_str());
    rmdir(dir);
    if (!text) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const size_t at = text->find("submessageId: GAP (0x08)");
    ASSERT_NE(at, std::string::npos) << *text;
    // Cuts the text at the second frame, whose GAP starts at 400. With no second frame the count
    // is larger than the rest and substr runs to the end.
    const std::string gap = text->substr(at, text->find("Frame 2", at) - at);
    for (const char *field :
         {"gapStart: 10\n", "bitmapBase: 13\n", "numBits: 8\n", "bitmap: 11000001\n"}) {
        EXPECT_NE(gap.find(field), std::string::npos) << field << "\n" << gap;
    }
}

// A history of numbers each directed to a reader (zero: to all) or filtered
// out for filter index 3. A request gets the first number held from the one
// requested on, and the next number held as the candidate.
struct Held {
    MIGRtpsGuid directedTo{};
    bool filtered = false;
};
// listener.data points at the object itself, so a copy's listener would still serve the original.
struct SrWriterGapHistory {
    COMMENDWriterSampleListener listener{};
    std::map<uint32_t, Held> held;
    std::map<uint32_t, MIGGeneratorSample> samples;
    // Goes up for each sample handed out and down for each one returned; 0 means that they
    // balance.
    int loans = 0;

    SrWriterGapHistory() {
        listener.data = this;
        listener.onDataRequest =
            [](COMMENDWriterSampleListener *l, MIGGeneratorSample **sample, int *found,
               const REDASequenceNumber *, REDASequenceNumber *candidate,
               const REDASequenceNumber *, const REDASequenceNumber *, int, const void *,
               REDASequenceNumber *requested, const void *, int32_t, COMMENDFilterStatus *status,
               const MOXNtpTime *, const MIGRtpsGuid *, REDAWorker *) -> int {
            auto &h = *static_cast<SrWriterGapHistory *>(l->data);
            // Takes the first held number not below the request: with 20, 21 and 22 held, a
            // request for 15 yields 20.
            auto it = h.held.lower_bound(requested->low);
            *found = 0;
            if (it == h.held.end()) {
                return 1;
            }
            *found = 1;
            ++h.loans;
            requested->low = it->first;
            MIGGeneratorSample &s = h.samples[it->first];
            s.sn = {0, it->first};
            s.directedReaderGuid = it->second.directedTo;
            *sample = &s;
            // Bit 3 matches the reader's filterIndex of 3 in the test below.
            status->droppedMask = it->second.filtered ? 1u << 3 : 0u;
            auto next = std::next(it);
            candidate->low = next == h.held.end() ? it->first + 1 : next->first;
            return 1;
        };
        listener.onDataLoanFinish = [](COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                       const void *, REDAWorker *) {
            --static_cast<SrWriterGapHistory *>(l->data)->loans;
        };
    }
};

TEST(SrWriterGap, ThePendingGapReachesTheNextRelevantSample) {
    ReliableParticipant participant;
    ASSERT_TRUE(participant.ok());
    REDAWorker *w = participant.worker();
    COMMENDSrWriterService *s = participant.srw();
    UdpPeer peer;
    MOXNetioLocatorInfo info{};
    info.locator = loopbackLocator(peer.port());
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(MOXNetioSender_addDestination(participant.facade()->sender, nullptr, nullptr, nullptr,
                                            0, &destination, nullptr, &info, 1, w),
              1);
    SrWriterGapHistory history;
    COMMENDSrWriterServiceWriterRO writerRO{};
    COMMENDSrWriterServiceWriterRW writer{};
    writer.statistics = &writer.statisticsStorage;
    writer.sampleListener = &history.listener;
    // Lies above all numbers used here, the highest being 400.
    writer.lastSn = {0, 1000};
    COMMENDSrWriterServiceRemoteReaderRW reader{};
    reader.filterIndex = 3;
    const COMMENDSrWriterServiceRemoteReaderRO readerRO{};
    const MIGRtpsGuid readerGuid{1, 2, 3, 0x107};
    const MIGRtpsGuid other{1, 2, 3, 0x207};
    const COMMENDSrWriterServiceRemoteReaderKey key{0x102, readerGuid};
    const MOXNtpTime now{};
    int started = 0;
    // Pending: [10, 12) and 14.
    auto pending = [](REDASequenceNumber &gapStart, MIGRtpsBitmap &bitmap) {
        gapStart = {0, 10};
        bitmap = MIGRtpsBitmap{};
        bitmap.base = {0, 12};
        // The bitmap is open to its full 256 bits while pending; the function under test cuts
        // numBits down to the part in use.
        bitmap.numBits = 256;
        const REDASequenceNumber fourteen{0, 14};
        MIGRtpsBitmap_setBit(&bitmap, &fourteen, 1);
    };
    auto find = [&](uint32_t from, REDASequenceNumber &gapStart, MIGRtpsBitmap &bitmap) {
        REDASequenceNumber sn{0, from};
        // EXPECT rather than ASSERT, because a fatal assertion returns void and this lambda
        // returns a number.
        EXPECT_EQ(COMMENDSrWriterService_findNextRelevantForGap(
                      s, &sn, &gapStart, &bitmap, &started, 1, &destination, &writer, &writerRO,
                      &key, &reader, &readerRO, &readerGuid, &now, 0, -1, w),
                  1);
        return sn.low;
    };

    // 20 is another reader's, 21 filtered out: 22 is the next relevant one
    // and the bits up to 21 join.
    history.held = {{20, {other, false}}, {21, {{}, true}}, {22, {}}};
    REDASequenceNumber gapStart{};
    MIGRtpsBitmap bitmap{};
    pending(gapStart, bitmap);
    EXPECT_EQ(find(15, gapStart, bitmap), 22u);
    EXPECT_EQ(history.loans, 0) << "every loan is returned";
    EXPECT_EQ(gapStart.low, 10u);
    EXPECT_EQ(bitmap.base.low, 12u);
    EXPECT_EQ(bitmap.numBits, 10) << "12 to 21";
    // 14 was pending, 15 to 19 are not held, and 20 and 21 are not for this reader: 1 + 5 + 2. 12
    // and 13 were never declared irrelevant and stay clear.
    EXPECT_EQ(MIGRtpsBitmap_getSetBitCount(&bitmap, 1), 8) << "14 to 21";
    EXPECT_EQ(started, 0);

    // Nothing held: the number itself is irrelevant and the next one ends it.
    history.held.clear();
    pending(gapStart, bitmap);
    EXPECT_EQ(find(30, gapStart, bitmap), 31u);
    EXPECT_EQ(bitmap.numBits, 19) << "12 to 30";

    // Without bits the contiguous part reaches the sample.
    history.held = {{40, {}}};
    gapStart = {0, 10};
    bitmap = MIGRtpsBitmap{};
    bitmap.base = {0, 12};
    bitmap.numBits = 256;
    // The search starts at the base itself, so [12, 40) touches [10, 12) and the base moves to 40
    // instead of 28 bits being set.
    EXPECT_EQ(find(12, gapStart, bitmap), 40u);
    EXPECT_EQ(bitmap.base.low, 40u);
    EXPECT_EQ(bitmap.numBits, 0);

    // Beyond the bitmap: the pending GAP goes out and [15, 400) is pending.
    history.held = {{400, {}}};
    pending(gapStart, bitmap);
    // Reaching 399 from base 12 would take 388 bits, more than the 256 there are.
    EXPECT_EQ(find(15, gapStart, bitmap), 400u);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(gapStart.low, 15u);
    EXPECT_EQ(bitmap.base.low, 400u);
    EXPECT_EQ(bitmap.numBits, 0);
    ASSERT_TRUE(MIGGenerator_finishMessage(participant.facade()->generator, w));
    std::vector<Gap> gaps;
    std::vector<std::string> datagrams;
    for (const std::string &d : peer.drain(300)) {
        for (const Gap &g : gapsOf(d)) {
            gaps.push_back(g);
        }
        if (!gapsOf(d).empty()) {
            datagrams.push_back(d);
        }
    }
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].start.low, 10u);
    EXPECT_EQ(gaps[0].listBase.low, 12u);
    EXPECT_EQ(gaps[0].numBits, 3u) << "12 to 14";
    // The bitmap is trimmed after its last set bit; 14 has offset 2 from base 12, which is
    // 0x80000000 >> 2.
    EXPECT_EQ(gaps[0].firstWord, 0x20000000u);
    MOXNetioSender_removeDestination(participant.facade()->sender, nullptr, &destination, w);
}

} // namespace
