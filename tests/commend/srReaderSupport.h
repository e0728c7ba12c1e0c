// The reliable reader's receive-path fixture: a participant on the passive
// facade with the mock clock and UDPv4 loopback, one reliable reader and a
// remote writer matched by hand whose locator is a loopback peer (what the
// reader sends back is decoded there), a recording reader behind the
// listeners, and builders of the submessages a remote writer sends.
#ifndef tests_commend_srReaderSupport_h
#define tests_commend_srReaderSupport_h
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commend/commend_srReaderService.h"
#include "mig/interpreterSupport.h"
#include "reda/reda_database.h"
#include "support/logCapture.h"
#include "support/reliableLoop.h"

namespace srrtest {

using migtest::Body;
using migtest::Bytes;
using migtest::kRemote;
using migtest::Message;
using pavo::test::AckNack;
using pavo::test::NackFrag;

constexpr uint32_t kReader = 0x107;
constexpr uint32_t kWriterId = 0x102;
// It shares its prefix with kRemote, which message() puts in the RTPS header, so the entity id
// kWriterId in a body resolves to this GUID.
constexpr MIGRtpsGuid kWriter{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriterId};
// The builders below write little-endian numbers, so a submessage made from them must carry this
// flag or the receiver reads them byte-swapped.
constexpr uint8_t kE = MIG_RTPS_FLAG_E;

inline REDASequenceNumber sn(uint32_t low) {
    return REDASequenceNumber{0, low};
}

// Submessage bodies from kWriterId to kReader, little-endian.
inline Bytes heartbeatBody(uint32_t first, uint32_t last, uint32_t count) {
    // Entity ids are octet arrays in RTPS and go out big-endian whatever the E flag says. A last
    // one below first announces an empty range: 1 and 0 mean that nothing is available yet.
    Body b;
    b.u32be(kReader).u32be(kWriterId).sn(0, first).sn(0, last).u32(count);
    return b.bytes();
}
inline Bytes heartbeatBatchBody(uint32_t first, uint32_t last, uint32_t firstVirtual,
                                uint32_t lastVirtual, uint32_t count) {
    Body b;
    b.u32be(kReader).u32be(kWriterId).sn(0, first).sn(0, last).sn(0, firstVirtual);
    b.sn(0, lastVirtual).u32(count);
    return b.bytes();
}
// The gap covers start up to but not including base, then each number whose bit is set, counted
// from base with the highest bit first. For example start 3, base 5, numBits 2 and the word
// 0x40000000 give 3, 4 and 6. The words are written as passed, so their number has to fit numBits.
inline Bytes gapBody(uint32_t start, uint32_t base, uint32_t numBits,
                     const std::vector<uint32_t> &words = {}) {
    Body b;
    b.u32be(kReader).u32be(kWriterId).sn(0, start).sn(0, base).u32(numBits);
    for (uint32_t w : words) {
        b.u32(w);
    }
    return b.bytes();
}
inline Bytes dataBody(uint32_t n, const Bytes &payload = {0, 1, 0, 0, 1, 2, 3, 4},
                      const Bytes &inlineQos = {}) {
    Body b;
    // The 16 is the distance from just behind that field to the inline QoS: two entity ids of 4
    // octets and a sequence number of 8. It stays 16 with a list present, but the caller must then
    // set the Q flag, or the list is read as payload.
    b.u16(0).u16(16).u32be(kReader).u32be(kWriterId).sn(0, n).raw(inlineQos).raw(payload);
    return b.bytes();
}
inline Bytes dataSessionBody(uint32_t n, uint32_t virtualSn,
                             const Bytes &payload = {0, 1, 0, 0, 1, 2, 3, 4}) {
    Body b;
    // The virtual sequence number adds 8 octets ahead of the payload, hence 24 instead of 16.
    b.u16(0).u16(24).u32be(kReader).u32be(kWriterId).sn(0, n).sn(0, virtualSn).raw(payload);
    return b.bytes();
}
inline Bytes dataBatchBody(uint32_t n, uint32_t firstVirtual, uint32_t lastOffset,
                           uint32_t sampleCount, const Bytes &payload = {0, 1, 0, 0, 1, 2, 3, 4}) {
    Body b;
    b.u16(0).u16(32).u32be(kReader).u32be(kWriterId).sn(0, n).sn(0, firstVirtual);
    b.u32(lastOffset).u32(sampleCount).u32(0).raw(payload);
    return b.bytes();
}
inline Bytes dataFragBody(uint32_t n, uint32_t start, uint16_t count, uint16_t fragmentSize,
                          uint32_t sampleSize, const Bytes &fragments,
                          const Bytes &inlineQos = {}) {
    Body b;
    // 28 octets precede the inline QoS: ids 8, sequence number 8, start 4, count 2, fragment size
    // 2, sample size 4. Fragment numbers start at 1, and sampleSize is that of the whole sample,
    // not of the fragments carried.
    b.u16(0).u16(28).u32be(kReader).u32be(kWriterId).sn(0, n).u32(start).u16(count);
    b.u16(fragmentSize).u32(sampleSize).raw(inlineQos).raw(fragments);
    return b.bytes();
}
inline Bytes heartbeatFragBody(uint32_t n, uint32_t lastFragment, uint32_t count) {
    Body b;
    b.u32be(kReader).u32be(kWriterId).sn(0, n).u32(lastFragment).u32(count);
    return b.bytes();
}
inline Bytes heartbeatVirtualBody(uint32_t epoch) {
    Body b;
    b.u32be(kReader).u32be(kWriterId).u32(epoch);
    return b.bytes();
}
// A confirmation of one virtual writer's epoch.
inline Bytes appAckConfBody(const MIGRtpsGuid &virtualWriter, uint32_t epoch) {
    Body b;
    // One entry follows; its GUID is written big-endian, its epoch in the submessage's byte order.
    b.u32be(kReader).u32be(kWriterId).u32(1);
    b.u32be(virtualWriter.hostId).u32be(virtualWriter.appId).u32be(virtualWriter.instanceId);
    b.u32be(virtualWriter.objectId).u32(epoch);
    return b.bytes();
}
// An inline-QoS list with one 4-octet parameter, then the sentinel.
inline Bytes inlineQosList(uint16_t pid, uint32_t value) {
    Body b;
    b.u16(pid).u16(4).u32(value).u16(1).u16(0);
    return b.bytes();
}
// The sample's bytes: a CDR header, then a pattern.
inline Bytes samplePayload(size_t size, unsigned seed = 5) {
    // The size must be at least 2, as the first two octets are overwritten below. The pattern
    // repeats only after 256 octets, so fragments put together in the wrong order show up unless
    // they are displaced by a multiple of that.
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<unsigned char>(i * 13 + seed);
    }
    out[0] = 0;
    out[1] = 1;
    return out;
}
// Half-open [from, to), unchecked: from must not exceed to, nor to the size.
inline Bytes slice(const Bytes &b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// A test adjusts property_ and writer_ after SetUp() and before match(), which hands them to the
// service; then it sends submessages and looks at the records, the recording reader or the answers
// at peer_.
class SrReaderTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(participant_.ok());
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(&property_);
        property_.disablePreemptiveNack = 1;
        property_.parent.fragmentsAccepted = 1;
        COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&writer_);
        writer_.unicastLocatorCount = 1;
        // Each writer matched with writer_ gets this locator, so answers meant for a second writer
        // arrive at peer_ too.
        writer_.unicastLocators[0] = pavo::test::loopbackLocator(peer_.port());
    }
    COMMENDReaderService *service() const { return participant_.readers(); }
    REDAWorker *worker() const { return participant_.worker(); }

    int createReader(uint32_t oid = kReader) {
        return service()->createReader(service(), &readerRef_, oid, nullptr,
                                       reader_.sampleListener(), reader_.activityListener(),
                                       nullptr, &property_, area_, worker());
    }
    int assertWriter(uint32_t oid = kReader, const MIGRtpsGuid &guid = kWriter) {
        const unsigned char cookie[32] = {1};
        const unsigned char link[32] = {2};
        return service()->assertRemoteWriter(service(), oid, &guid, cookie, link, &writer_,
                                             worker());
    }
    // A reader with one matched remote writer.
    void match() {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(createReader(), 1);
        ASSERT_EQ(assertWriter(), 1);
    }

    // Runs f on the live record while the cursor holds it, and returns false without calling f if
    // the cursor does not start, the key is unknown or the record cannot be modified. The
    // reference ends with the cursor, so f must copy out what the test needs later.
    template <typename RW>
    bool with(REDACursorPerWorker *table, const void *key, const std::function<void(RW &)> &f) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(table, &c, nullptr, worker())) {
            return false;
        }
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, key) != 0;
        RW *rw = found ? static_cast<RW *>(REDACursor_modifyReadWriteArea(c, nullptr)) : nullptr;
        if (rw != nullptr) {
            f(*rw);
        }
        REDACursor_finish(c);
        return rw != nullptr;
    }
    bool withReader(const std::function<void(COMMENDSrReaderServiceReaderRW &)> &f,
                    uint32_t oid = kReader) {
        return with<COMMENDSrReaderServiceReaderRW>(participant_.srr()->readerCursor, &oid, f);
    }
    bool withWriter(const std::function<void(COMMENDSrReaderServiceRemoteWriterRW &)> &f,
                    uint32_t oid = kReader, const MIGRtpsGuid &guid = kWriter) {
        // Records are kept per pair of local reader and remote writer, so a writer matched with
        // two readers has two of them.
        const COMMENDSrReaderServiceRemoteWriterKey key{oid, guid};
        return with<COMMENDSrReaderServiceRemoteWriterRW>(participant_.srr()->remoteWriterCursor,
                                                          &key, f);
    }
    COMMENDSrReaderServiceRemoteWriterRW writerState() {
        // If the record is missing, the expectation fails without stopping the test and the caller
        // gets this zeroed copy.
        COMMENDSrReaderServiceRemoteWriterRW copy{};
        EXPECT_TRUE(withWriter([&](auto &w) { copy = w; }));
        return copy;
    }
    COMMENDReaderServiceLocalReaderStatistics readerStatistics() {
        COMMENDReaderServiceLocalReaderStatistics copy{};
        EXPECT_TRUE(withReader([&](auto &r) { copy = r.statisticsStorage; }));
        return copy;
    }
    // The low half of the first number in the writer's window: after 1 to 300 were taken in order
    // it is 301.
    uint32_t lead() {
        uint32_t low = 0;
        EXPECT_TRUE(withWriter([&](auto &w) { low = COMMENDBitmap_getLead(&w.window)->low; }));
        return low;
    }
    // Whether the remote writer's window holds n as received.
    bool received(uint32_t n) {
        // The result of getBit is ignored; if it leaves bit unwritten, the -1 makes the answer
        // false. False thus does not prove that the window marks n as missing.
        int bit = -1;
        const REDASequenceNumber at = sn(n);
        EXPECT_TRUE(withWriter([&](auto &w) { (void)COMMENDBitmap_getBit(&w.window, &bit, &at); }));
        return bit == 1;
    }

    // One submessage, or several, from the remote writer in one datagram.
    Message message() {
        Message m(kRemote);
        // The INFO_DST has to come first, since it addresses the submessages added after it to
        // this participant.
        m.infoDst(participant_.prefix());
        return m;
    }
    // No worker is passed here; a test that delivers from a second thread calls
    // participant_.deliver with a worker of its own.
    void deliver(const Message &m) {
        const Bytes &b = m.bytes();
        participant_.deliver(std::string(b.begin(), b.end()));
    }
    // The flags replace the default instead of adding to it, so a caller passing its own must
    // include kE.
    void send(uint8_t id, const Bytes &body, uint8_t flags = kE) {
        deliver(message().sub(id, flags, body));
    }
    void heartbeat(uint32_t first, uint32_t last, bool final = false) {
        // Each call takes a fresh count, because a HEARTBEAT repeating an earlier count may be
        // dropped as a duplicate. To test a repeat, send heartbeatBody with a chosen count.
        send(MIG_RTPS_HEARTBEAT, heartbeatBody(first, last, ++heartbeatCount_),
             static_cast<uint8_t>(kE | (final ? MIG_RTPS_FLAG_FINAL : 0)));
    }
    void data(uint32_t n) { send(MIG_RTPS_DATA, dataBody(n), kE | MIG_RTPS_DATA_FLAG_D); }
    // Both ends are included, one datagram a number; nothing is sent if from is above to.
    void dataRange(uint32_t from, uint32_t to) {
        for (uint32_t n = from; n <= to; ++n) {
            data(n);
        }
    }
    void gap(uint32_t start, uint32_t base, uint32_t numBits,
             const std::vector<uint32_t> &words = {}) {
        send(MIG_RTPS_GAP, gapBody(start, base, numBits, words));
    }
    // Fragments [start, start + count) of a sample cut into fragmentSize pieces.
    void fragments(uint32_t n, const Bytes &sample, uint16_t fragmentSize, uint32_t start,
                   uint16_t count, uint8_t flags = kE) {
        // The start is 1-based and must lie within the sample. For 2500 octets in pieces of 1000,
        // start 3 and count 1 give from 2000 and to 2500: the last fragment is cut short at the
        // sample's end. The size_t factor keeps the product from wrapping at 32 bits.
        const size_t from = (start - 1) * size_t{fragmentSize};
        const size_t to = std::min(sample.size(), from + size_t{count} * fragmentSize);
        send(MIG_RTPS_DATA_FRAG,
             dataFragBody(n, start, count, fragmentSize, static_cast<uint32_t>(sample.size()),
                          slice(sample, from, to)),
             flags);
    }

    // The RTPS messages that reached the remote writer's peer within the
    // time-out of the previous datagram (the transport's pings left out).
    std::vector<std::string> datagrams(int timeoutMs = 60) {
        std::vector<std::string> out;
        // Draining consumes what arrived, so a second call sees only later datagrams.
        for (std::string &d : peer_.drain(timeoutMs)) {
            if (!pavo::test::submessageIds(d).empty()) {
                out.push_back(std::move(d));
            }
        }
        return out;
    }
    // Flattens the acknowledgements of all datagrams in arrival order. The other submessages in
    // them are consumed as well, so a test that needs both should call datagrams() once and decode
    // it itself.
    std::vector<AckNack> acks(int timeoutMs = 60) {
        std::vector<AckNack> out;
        for (const std::string &d : datagrams(timeoutMs)) {
            for (const AckNack &a : pavo::test::decodeAllAckKinds(d)) {
                out.push_back(a);
            }
        }
        return out;
    }

    // Must stay declared before area_, whose initializer calls it.
    pavo::test::ReliableParticipant participant_;
    REDAExclusiveArea *area_ = participant_.endpointArea("reader");
    pavo::test::RecordingReader reader_;
    pavo::test::UdpPeer peer_;
    COMMENDSrReaderServiceReliableReaderProperty property_{};
    COMMENDSrReaderServiceRemoteWriterProperty writer_{};
    // Filled by createReader() and overwritten when the reader is made again; application
    // acknowledgements name the reader by it.
    REDAWeakReference readerRef_ = REDA_WEAK_REFERENCE_INVALID;
    uint32_t heartbeatCount_ = 0;
};

} // namespace srrtest

#endif
