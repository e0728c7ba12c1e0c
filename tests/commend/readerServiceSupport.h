// The reader services' fixture: a real message interpreter over a worker and
// database with a mock clock, a facade record with recording entry-port
// operations, and sample and activity listeners that record their calls.
// Submessages reach a service the way they do in the library, through
// MIGInterpreter_parse.
#ifndef tests_commend_readerServiceSupport_h
#define tests_commend_readerServiceSupport_h
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "commend/commend_facade.h"
#include "commend/commend_listener.h"
#include "commend/commend_localEndpoint.h"
#include "commend/commend_log.h"
#include "mig/interpreterSupport.h"
#include "mig/mig_generator.h"
#include "netio/netio_locatorInfo.h"
#include "osapi/osapi_context.h"

namespace commendtest {

using migtest::Body;
using migtest::Bytes;
using migtest::kLocal;
using migtest::kRemote;
using migtest::Message;

// The builders below write entity ids with u32be whatever byte order the rest of the submessage
// has, so these values are the ids' octets read from left to right.
constexpr uint32_t kReaderId = 0x00000107;
constexpr uint32_t kWriterId = 0x00000102;

// What the pub/sub service was told, one line per call.
struct Received {
    // Each callback adds a line here, but only onNewData adds to the other vectors. Entry i of
    // those belongs to the i-th "new" line, which is not calls[i] once a "lost", "commit" or
    // "active" line comes between.
    std::vector<std::string> calls;
    std::vector<Bytes> payloads;
    // The structs are copied, but not the memory their pointers lead to. Compare octets through
    // payloads and inlineQos, which own their copies.
    std::vector<MIGGeneratorSample> samples;
    std::vector<Bytes> inlineQos;
    std::vector<int> inlineQosEndian;    // of the sample's stream, -1 without one
    std::vector<std::string> activities; // the thread's activity context at the call
};

// The listeners hold this object's address in their data fields, so it must stay where it was
// constructed: a copy's listeners would go on recording into the original.
struct RecordingListeners {
    COMMENDReaderSampleListener sample{};
    // Has no lost or commit callback and records into the same Received as sample, so the lines of
    // the two cannot be told apart.
    COMMENDReaderSampleListener anonymous{};
    COMMENDReaderActivityListener activity{};
    Received received;

    RecordingListeners() {
        sample.onNewData = onNewData;
        sample.onLostData = onLostData;
        sample.onCommitData = onCommitData;
        sample.data = this;
        anonymous.onNewData = onNewData;
        anonymous.data = this;
        activity.onRemoteWriterActive = onActive;
        activity.data = this;
    }
    // The data field must hold a RecordingListeners pointer, as the constructor sets it; the cast
    // cannot check that.
    static Received &of(void *data) { return static_cast<RecordingListeners *>(data)->received; }
    // Records the low word of the sequence number, so sample 3 gives "new 3". It returns 1 each
    // time and leaves the int output argument unwritten.
    static int onNewData(COMMENDReaderSampleListener *l, void *, const REDASequenceNumber *, int *,
                         MIGGeneratorSample *s, int32_t, const MOXNtpTime *, const void *,
                         REDAWorker *) {
        Received &r = of(l->data);
        r.calls.push_back("new " + std::to_string(s->sn.low));
        // The octets are copied during the call because parseOn frees its receive buffer when it
        // returns.
        r.payloads.emplace_back(s->receivedData.pointer,
                                s->receivedData.pointer + s->receivedData.length);
        r.samples.push_back(*s);
        r.inlineQos.emplace_back(s->inlineQos.pointer, s->inlineQos.pointer + s->inlineQos.length);
        const auto *stream = static_cast<const MOXCdrStream *>(s->inlineQosStream);
        r.inlineQosEndian.push_back(stream != nullptr ? stream->endian : -1);
        // Read inside the callback, as the context belongs to the thread and the moment of the
        // call. The zeroed buffer gives an empty string if nothing is written to it.
        char activity[512] = {};
        MOXOsapiActivityContext_getString(activity, sizeof activity);
        r.activities.emplace_back(activity);
        return 1;
    }
    // Reads the window through its leading sequence number alone. A window that starts at 4 with a
    // count of 2 is recorded as "lost 4 2".
    static void onLostData(COMMENDReaderSampleListener *l, const void *window, int32_t,
                           const MOXNtpTime *, uint32_t count, const void *, REDAWorker *) {
        const auto *sn = static_cast<const REDASequenceNumber *>(window);
        of(l->data).calls.push_back("lost " + std::to_string(sn->low) + " " +
                                    std::to_string(count));
    }
    static void onCommitData(COMMENDReaderSampleListener *l, const void *window, int32_t,
                             const MOXNtpTime *, const void *, REDAWorker *) {
        const auto *sn = static_cast<const REDASequenceNumber *>(window);
        of(l->data).calls.push_back("commit " + std::to_string(sn->low));
    }
    static void onActive(COMMENDReaderActivityListener *l, const void *, REDAWorker *) {
        of(l->data).calls.push_back("active");
    }
};

// Both operations find their counters through facade->owner, which must therefore point to a
// FakeEntryports; SetUp sees to that.
struct FakeEntryports {
    int added = 0;
    int removed = 0;
    static int add(COMMENDFacade *facade, REDAWeakReference *port, const MOXNetioLocatorInfo *,
                   REDAWorker *) {
        auto *self = static_cast<FakeEntryports *>(facade->owner);
        // Counted before the reference is filled in, so the first port's reference carries 1 and
        // the second's 2, which keeps them distinct.
        ++self->added;
        *port = REDAWeakReference{nullptr, static_cast<uint32_t>(self->added), 1};
        return 1;
    }
    // Counts the call without looking at which port was given, so a test learns how many were
    // removed but not which.
    static int remove(COMMENDFacade *facade, const REDAWeakReference *, REDAWorker *) {
        ++static_cast<FakeEntryports *>(facade->owner)->removed;
        return 1;
    }
};

// Builders of the submessages a remote writer sends to kReaderId.
inline Message dataMessage(uint32_t sn, const Bytes &payload = {0, 1, 0, 0, 1, 2, 3, 4},
                           uint8_t flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D,
                           uint32_t writer = kWriterId) {
    // The body is little-endian whatever flags says, so a caller that passes its own flags must
    // keep MIG_RTPS_FLAG_E in them.
    Body b(true);
    // The 16 is the distance from the end of that field to the payload: two ids of 4 octets and a
    // sequence number of 8.
    b.u16be(0).u16(16).u32be(kReaderId).u32be(writer).sn(0, sn).raw(payload);
    Message m;
    m.sub(MIG_RTPS_DATA, flags, b.bytes());
    return m;
}

// Returns the body without a submessage header, so the caller picks the flags. Fragment numbers
// start at 1, and count, fragmentSize and bytes are not checked against each other.
inline Bytes dataFragBody(uint32_t sn, uint32_t first, uint16_t count, uint16_t fragmentSize,
                          uint32_t sampleSize, const Bytes &bytes, uint32_t writer = kWriterId) {
    Body b(true);
    // The 28 covers the ids and sequence number (16), the first fragment's number (4), the count
    // (2), the fragment size (2) and the sample size (4).
    b.u16be(0).u16(28).u32be(kReaderId).u32be(writer).sn(0, sn).u32(first).u16(count);
    b.u16(fragmentSize).u32(sampleSize).raw(bytes);
    return b.bytes();
}

// One sample of 150 octets in two DATA_FRAGs of 100-octet fragments, the
// first with inline QoS (a status info and a key hash), each in its own byte
// order: the first fragment's order is the one the inline QoS is read in.
inline std::vector<Message> twoOrderFragments(uint32_t sn, const Bytes &sample, bool firstLittle,
                                              bool restLittle) {
    std::vector<Message> out;
    // Both parts are cut at octet 100, so the sample needs at least that many; 150 octets give
    // parts of 100 and 50.
    for (const bool first : {true, false}) {
        const bool little = first ? firstLittle : restLittle;
        Body b(little);
        b.u16be(0).u16(28).u32be(kReaderId).u32be(kWriterId).sn(0, sn).u32(first ? 1 : 2).u16(1);
        b.u16(100).u32(static_cast<uint32_t>(sample.size()));
        if (first) {
            // Parameter ids and lengths follow the body's byte order, while the status info's
            // value is written octet by octet and is the same in both orders.
            b.u16(0x71).u16(4).u8(0).u8(0).u8(0).u8(1);
            b.u16(0x70).u16(16).raw(Bytes(16, 0x40));
            // Id 1 ends the parameter list; the fragment's octets start right after it.
            b.u16(1).u16(0);
        }
        b.raw(
            Bytes(sample.begin() + (first ? 0 : 100), first ? sample.begin() + 100 : sample.end()));
        Message m;
        m.sub(MIG_RTPS_DATA_FRAG,
              static_cast<uint8_t>((little ? MIG_RTPS_FLAG_E : 0) |
                                   (first ? MIG_RTPS_DATA_FLAG_Q : 0)),
              b.bytes());
        out.push_back(m);
    }
    return out;
}

// Declares start to base - 1 irrelevant, plus the numbers whose bits are set, counted from base at
// the word's highest bit. With start 3 and base 5, no bits gives 3 and 4; 1 bit and word
// 0x80000000 adds 5.
inline Message gapMessage(uint32_t start, uint32_t base, uint32_t bits, uint32_t word = 0,
                          uint32_t writer = kWriterId) {
    Body b(true);
    b.u32be(kReaderId).u32be(writer).sn(0, start).sn(0, base).u32(bits);
    // An empty set has no bitmap word. One word at most is written, so bits must not exceed 32.
    if (bits > 0) {
        b.u32(word);
    }
    Message m;
    m.sub(MIG_RTPS_GAP, MIG_RTPS_FLAG_E, b.bytes());
    return m;
}

// The announced range is fixed at 1 to 5; a test varies just the count and the liveliness flag.
inline Message heartbeatMessage(uint32_t count, bool liveliness = true) {
    Body b(true);
    b.u32be(kReaderId).u32be(kWriterId).sn(0, 1).sn(0, 5).u32(count);
    Message m;
    m.sub(MIG_RTPS_HEARTBEAT,
          static_cast<uint8_t>(MIG_RTPS_FLAG_E | (liveliness ? MIG_RTPS_FLAG_LIVELINESS : 0)),
          b.bytes());
    return m;
}

// A sample's bytes cut into DATA_FRAG submessages of `perSubmessage`
// fragments each, in the given order of submessages.
inline std::vector<Message> fragments(uint32_t sn, const Bytes &sample, uint16_t fragmentSize,
                                      uint16_t perSubmessage, bool reverse = false) {
    std::vector<Message> out;
    // Rounds up: 250 octets in fragments of 100 make 349 / 100 = 3. An empty sample gives no
    // messages, and neither fragmentSize nor perSubmessage may be 0.
    const size_t count = (sample.size() + fragmentSize - 1) / fragmentSize;
    for (size_t first = 0; first < count; first += perSubmessage) {
        // The last submessage may hold fewer fragments, and its last fragment fewer octets. With
        // the 250 octets above and two per submessage, the first carries fragments 1 and 2 (octets
        // 0 to 199), the second fragment 3 (200 to 249).
        const size_t n = std::min<size_t>(perSubmessage, count - first);
        const size_t from = first * fragmentSize;
        const size_t to = std::min(sample.size(), from + n * fragmentSize);
        Message m;
        m.sub(MIG_RTPS_DATA_FRAG, MIG_RTPS_FLAG_E,
              dataFragBody(sn, static_cast<uint32_t>(first + 1), static_cast<uint16_t>(n),
                           fragmentSize, static_cast<uint32_t>(sample.size()),
                           Bytes(sample.begin() + static_cast<long>(from),
                                 sample.begin() + static_cast<long>(to))));
        out.push_back(m);
    }
    // Only the submessages change places; fragments within one stay in ascending order.
    if (reverse) {
        std::reverse(out.begin(), out.end());
    }
    return out;
}

// The size must be at least 2, for the header octets set at the end.
inline Bytes pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        // As 13 is odd, values repeat only every 256 octets, so a fragment of 100 put in the wrong
        // place shows. Octet 20 is 265 mod 256 = 9.
        out[i] = static_cast<unsigned char>(i * 13 + 5);
    }
    out[0] = 0; // a CDR encapsulation header
    out[1] = 1;
    return out;
}

inline COMMENDSrReaderServiceReaderProperty readerProperty(bool fragments, int32_t perTable = 4) {
    COMMENDSrReaderServiceReaderProperty p{};
    p.unicastLocatorCount = 0;
    p.multicastLocatorCount = 0;
    p.fragmentsAccepted = fragments ? 1 : 0;
    // initial, max, per table, fragments per sample, sample size, params, dynamic
    const int32_t settings[7] = {2, 16, perTable, -1, 200000, 256, 0};
    // Copied as raw memory, so the order and width of the seven values must match the member's
    // layout.
    std::memcpy(p.fragmentedSampleSettings, settings, sizeof settings);
    p.fragmentedSamplePoolName = "test reader";
    p.builtinSampleSizeMax = 2048;
    return p;
}

// The interpreter, facade and listeners; a service test adds its service.
class ReaderServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        interpreter_ = MIGInterpreter_new(env_.database(), interpreterArea_, &kLocal, nullptr,
                                          nullptr, clock_.clock(), nullptr, env_.worker());
        ASSERT_NE(interpreter_, nullptr);
        std::memset(&facade_, 0, sizeof facade_);
        facade_.addEntryport = FakeEntryports::add;
        facade_.removeEntryport = FakeEntryports::remove;
        facade_.database = env_.database();
        facade_.clock = clock_.clock();
        // FakeEntryports::add and remove cast this pointer back, so it must change together with
        // them.
        facade_.owner = &ports_;
        facade_.interpreter = interpreter_;
    }
    void TearDown() override {
        // The order matters: the interpreter shuts down while the database is still up, and its
        // memory goes last. A failed assertion returns at once and leaves the later steps undone.
        ASSERT_EQ(MIGInterpreter_shutdown(interpreter_, env_.worker()), 1);
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        MIGInterpreter_delete(interpreter_, env_.worker());
    }
    void parse(const Message &m) { parseOn(env_.worker(), m); }
    // Parses on the given worker's receive context (one thread per worker).
    void parseOn(REDAWorker *worker, const Message &m) {
        const Bytes &bytes = m.bytes();
        // Words rather than chars, so that the message starts on a 4-octet boundary. The size
        // rounds up with room to spare: 10 octets get 4 words.
        std::vector<uint32_t> storage(bytes.size() / 4 + 2);
        char *start = reinterpret_cast<char *>(storage.data());
        std::memcpy(start, bytes.data(), bytes.size());
        MIGInterpreterReceivedMessage received{};
        received.buffer = REDABuffer{static_cast<int32_t>(bytes.size()), start};
        received.loan = -1;
        // Differs from the mock clock's 500 s, so a test can tell reception time from current
        // time.
        received.receptionTime = MOXNtpTime{77, 0};
        MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter_, 1, worker);
        ASSERT_NE(cx, nullptr);
        MIGInterpreter_parse(interpreter_, cx, &received, worker);
    }
    void parseAll(const std::vector<Message> &messages) {
        // A fatal assertion in parse ends that call only; the remaining messages are still parsed.
        for (const Message &m : messages) {
            parse(m);
        }
    }
    std::vector<std::string> &calls() { return listeners_.received.calls; }

    // Must stay ahead of the areas, whose initialisers call it; members are initialised in
    // declaration order and destroyed in reverse.
    pavo::test::WorkerDatabase env_{256, "main"};
    REDAExclusiveArea *tableArea_ = env_.area(20, "service tables");
    REDAExclusiveArea *recordArea_ = env_.area(30, "reader records");
    REDAExclusiveArea *interpreterArea_ = env_.area(40, "interpreter");
    pavo::test::MockClock clock_{MOXNtpTime{500, 0}};
    MIGInterpreter *interpreter_ = nullptr;
    COMMENDFacade facade_{};
    FakeEntryports ports_;
    RecordingListeners listeners_;
    // The writer that the builders name by default, under the remote participant's prefix.
    MIGRtpsGuid writerGuid_{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriterId};
    unsigned char reference_[32] = {1, 2, 3};
    unsigned char activity_[32] = {9, 8, 7};
};

} // namespace commendtest

#endif
