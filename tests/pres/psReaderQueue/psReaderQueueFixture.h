// An unkeyed reader queue over a small test type (one 32-bit counter, read
// in the byte order of its encapsulation), received DATA built byte by byte,
// and the invariant checker after each step.
#ifndef tests_pres_psReaderQueue_psReaderQueueFixture_h
#define tests_pres_psReaderQueue_psReaderQueueFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/PresLog.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_typePlugin.h"
#include "psReaderQueueProperty.h"
#include "support/psReaderQueueChecker.h"

namespace pavo::test {

// The test type's sample.
struct Counter {
    uint32_t value;
};

// The type plugin: counts user samples out and back, reads one counter.
struct CounterType {
    // Rises in getSample and falls in returnSample, so it is the number of user samples still out.
    // The counters are static because the plugin table holds plain function pointers, so they
    // outlive a test and need reset().
    static inline int samplesOut = 0;
    static inline int created = 0;
    static inline int destroyed = 0;
    static inline int deserialized = 0;
    // Deserialization of the sample whose counter has this value fails.
    static inline uint32_t failValue = 0xFFFFFFFFu;
    // Copied into the table when plugin() runs, so a test has to set it before create() or build()
    // for the queue to get it.
    static inline int32_t kind = PRES_TYPEPLUGIN_KIND_DEFAULT;

    static void reset() {
        samplesOut = created = destroyed = deserialized = 0;
        failValue = 0xFFFFFFFFu;
        kind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    }
    static void *getSample(void *, void **handle) {
        ++samplesOut;
        *handle = nullptr;
        return new Counter{0};
    }
    static void returnSample(void *, void *sample, void *) {
        --samplesOut;
        delete static_cast<Counter *>(sample);
    }
    static void *createSample(void *) {
        ++created;
        return new Counter{0};
    }
    static void destroySample(void *, void *sample) {
        ++destroyed;
        delete static_cast<Counter *>(sample);
    }
    static int copySample(void *, void *to, const void *from) {
        *static_cast<Counter *>(to) = *static_cast<const Counter *>(from);
        return 1;
    }
    // Returns 1 on success and 0 on failure. With encapsulation set it first takes the byte order
    // from the header. With withSample zero it stops there, leaving the sample and the
    // deserialized count untouched.
    static int deserialize(void *, void **sample, int *drop, MOXCdrStream *s, int encapsulation,
                           int withSample, void *) {
        *drop = 0;
        if (encapsulation) {
            uint16_t id = 0;
            // The peek does not move the stream, so the step of 4 passes the two octets of the id
            // and the two that follow it. A header that is cut short fails here.
            if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
                !MOXCdrStream_incrementCurrentPosition(s, 4)) {
                return 0;
            }
            s->encapsulationKind = id;
            // The low bit of the id gives the order: 0x0001 is little-endian, 0x0000 big-endian.
            // It has to be set before the counter is read, since needByteSwap follows from it.
            s->endian = (id & 1u) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
            s->needByteSwap = s->endian != s->nativeEndian;
        }
        if (!withSample) {
            return 1;
        }
        uint32_t v = 0;
        // With the default failValue a counter of 0xFFFFFFFF fails too, so tests that expect
        // success must use another number. The sample is written only after both conditions pass.
        if (!MOXCdrStream_deserializeUnsignedLong(s, &v) || v == failValue) {
            return 0;
        }
        static_cast<Counter *>(*sample)->value = v;
        ++deserialized;
        return 1;
    }
    // The 4 octets of encapsulation plus the 4 of the counter, whatever the arguments ask for.
    static uint32_t maxSize(void *, int, uint16_t, uint32_t) { return 8; }
    static PRESTypePlugin plugin() {
        // The braces zero the table, so each callback not assigned below is null.
        PRESTypePlugin p{};
        p.getSample = getSample;
        p.returnSample = returnSample;
        p.createSample = createSample;
        p.destroySample = destroySample;
        p.copySample = copySample;
        p.deserialize = deserialize;
        p.getSerializedSampleMaxSize = maxSize;
        p.typePluginKind = kind;
        return p;
    }
};

// Bytes of a received DATA in one byte order.
class DataBytes {
  public:
    explicit DataBytes(bool little) : little_(little) {}
    DataBytes &u8(uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    // Puts the low octet first in little order: 0x0102 becomes 02 01, and 01 02 in big order.
    DataBytes &u16(uint16_t v) {
        return little_ ? u8(v & 0xFF).u8(v >> 8) : u8(v >> 8).u8(v & 0xFF);
    }
    // Orders the halves as u16 orders the octets: 0x11223344 becomes 44 33 22 11 in little order
    // and 11 22 33 44 in big order.
    DataBytes &u32(uint32_t v) {
        return little_ ? u16(v & 0xFFFF).u16(v >> 16) : u16(v >> 16).u16(v & 0xFFFF);
    }
    DataBytes &guid(const MIGRtpsGuid &g) {
        // GUIDs are big-endian octets on the wire.
        for (uint32_t w : {g.hostId, g.appId, g.instanceId, g.objectId}) {
            u8(w >> 24).u8((w >> 16) & 0xFF).u8((w >> 8) & 0xFF).u8(w & 0xFF);
        }
        return *this;
    }
    DataBytes &raw(std::initializer_list<uint8_t> bytes) {
        b_.insert(b_.end(), bytes);
        return *this;
    }
    // A parameter: id, length, then the value bytes given.
    DataBytes &param(uint16_t id, const DataBytes &value) {
        // The length is the exact size of the value, with no padding added, so a 7-octet value
        // gives length 7 and the next parameter starts right behind it. The value is copied as it
        // stands and must already be in this list's byte order.
        u16(id).u16(static_cast<uint16_t>(value.size()));
        b_.insert(b_.end(), value.b_.begin(), value.b_.end());
        return *this;
    }
    // Id 1 with length 0 ends a parameter list. In little order it is the octets 01 00 00 00.
    DataBytes &sentinel() { return u16(1).u16(0); }
    size_t size() const { return b_.size(); }
    std::vector<uint8_t> &data() { return b_; }
    bool little() const { return little_; }

  private:
    bool little_;
    std::vector<uint8_t> b_;
};

// A received DATA whose buffers live in the record.
struct Received {
    MIGReceivedSample sample{};
    std::vector<uint8_t> inlineQos;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> batchInfo;
    MOXNtpTime timestamp{};

    Received(bool little, REDASequenceNumber sn) {
        sample.sn = sn;
        // High word -1 with all low bits set stands for an unknown sequence number. The zeroes of
        // the initializer would be read as a real number instead.
        sample.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        sample.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        sample.submessageFlags = little ? MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN : 0;
        MOXCdrStream_init(&sample.inlineQosStream);
    }
    // The sample points into this object's own vectors and timestamp, so a copy would still refer
    // to the buffers of the object it was copied from.
    Received(const Received &) = delete;
    Received &operator=(const Received &) = delete;

    // A plain payload: the encapsulation of the order, then the counter.
    Received &counter(uint32_t v) {
        // The order comes from the flag set in the constructor, so payload and submessage agree.
        const bool little = (sample.submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN) != 0;
        DataBytes b(little);
        b.raw({0x00, static_cast<uint8_t>(little ? 0x01 : 0x00), 0x00, 0x00}).u32(v);
        return setPayload(b.data());
    }
    Received &setPayload(const std::vector<uint8_t> &bytes) {
        payload = bytes;
        // The pointer is taken after the assignment, since assigning may move the vector's
        // storage. Changing payload directly later could leave the sample with a stale pointer or
        // length.
        sample.serializedData.pointer = reinterpret_cast<char *>(payload.data());
        sample.serializedData.length = static_cast<int32_t>(payload.size());
        // Added with OR so that the byte order flag from the constructor survives. counter() and
        // the inline QoS depend on it.
        sample.submessageFlags |= MIG_RECEIVED_SAMPLE_FLAG_DATA;
        return *this;
    }
    Received &setInlineQos(const std::vector<uint8_t> &bytes) {
        inlineQos = bytes;
        MOXCdrStream_setBuffer(&sample.inlineQosStream, reinterpret_cast<char *>(inlineQos.data()),
                               static_cast<uint32_t>(inlineQos.size()));
        sample.inlineQosLength = static_cast<int32_t>(inlineQos.size());
        sample.submessageFlags |= MIG_RECEIVED_SAMPLE_FLAG_INLINE_QOS;
        return *this;
    }
    Received &setTimestamp(MOXNtpTime t) {
        timestamp = t;
        sample.sourceTimestamp = &timestamp;
        sample.sourceTimestampPresent = 1;
        return *this;
    }
    // Count and last offset are taken as given and not derived from the information bytes, so a
    // test can state numbers that disagree with them.
    Received &setBatch(const std::vector<uint8_t> &infos, int32_t count, int32_t lastOffset) {
        batchInfo = infos;
        sample.batchInfo.pointer = reinterpret_cast<char *>(batchInfo.data());
        sample.batchInfo.length = static_cast<int32_t>(batchInfo.size());
        sample.batchSampleCount = count;
        sample.batchLastSnOffset = lastOffset;
        return *this;
    }
};

// One batch sample information.
struct Info {
    uint8_t flags = 0x08;
    // The octets of one counter, which is what makeBatch writes for each information. Another
    // value here does not change the payload.
    uint32_t length = 4;
    uint8_t padding = 0;
    std::optional<std::pair<uint32_t, uint32_t>> time;
    std::optional<uint32_t> offset;
    std::optional<MIGRtpsGuid> originalWriter; // inline QoS 0x0061
    int extraOctets = 0;                       // added to octetsToInlineQos
};

// Takes the information by value because it adds flag bits to it; the caller's copy keeps its own
// flags. With time and offset set, the default 0x08 becomes 0x08 | 0x01 | 0x04 = 0x0D.
inline void writeInfo(DataBytes &b, Info i) {
    if (i.time) {
        i.flags |= 0x01;
    }
    if (i.offset) {
        i.flags |= 0x04;
    }
    if (i.originalWriter) {
        i.flags |= 0x02;
    }
    // Counts the octets between this field and the inline QoS: 4 for the length, 8 for a time, 4
    // for an offset. With both present it is 16. The fields below must be written in this order
    // and size for the count to hold.
    const int fixed = 4 + (i.time ? 8 : 0) + (i.offset ? 4 : 0);
    b.u8(i.padding).u8(i.flags).u16(static_cast<uint16_t>(fixed + i.extraOctets)).u32(i.length);
    if (i.time) {
        b.u32(i.time->first).u32(i.time->second);
    }
    if (i.offset) {
        b.u32(*i.offset);
    }
    if (i.originalWriter) {
        // The value holds 16 octets of GUID and 8 of sequence number (high 0, low 77), so the
        // parameter's length is 24. Each information carries its own list and therefore its own
        // sentinel.
        DataBytes v(b.little());
        v.guid(*i.originalWriter).u32(0).u32(77);
        b.param(0x0061, v).sentinel();
    }
}

// A batch of counters 1..n, one information each.
inline void makeBatch(Received &r, bool little, const std::vector<Info> &infos, int32_t count,
                      int32_t lastOffset) {
    DataBytes payload(little);
    // One encapsulation header serves the whole batch and the counters follow without any of their
    // own: three informations give 4 + 3 * 4 = 16 octets.
    payload.raw({0x00, static_cast<uint8_t>(little ? 0x01 : 0x00), 0x00, 0x00});
    for (size_t i = 0; i < infos.size(); ++i) {
        payload.u32(static_cast<uint32_t>(i + 1));
    }
    r.setPayload(payload.data());
    DataBytes b(little);
    for (const Info &i : infos) {
        writeInfo(b, i);
    }
    r.setBatch(b.data(), count, lastOffset);
}

class PsQueueFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        CounterType::reset();
        // Tests change this copy between SetUp and build(); later changes do not go through
        // create().
        property_ = defaultProperty();
        REDAInlineList_initialize(&entries_);
    }
    void TearDown() override {
        // Tests that delete the queue themselves set queue_ to null, which skips this block. The
        // checker has to run first, as it walks the live queue.
        if (queue_ != nullptr) {
            PsReaderQueueChecker(queue_).check("before delete");
            PRESPsReaderQueue_delete(queue_, nullptr);
        }
        // Checked after the deletion, so that samples the queue destroys while being deleted are
        // included in the counts.
        EXPECT_EQ(CounterType::samplesOut, 0) << "user samples given back";
        EXPECT_EQ(CounterType::created, CounterType::destroyed);
    }

    // Returns the new queue to the caller without storing it. TearDown deletes queue_ alone, so a
    // queue made here directly has to be deleted by the test.
    PRESPsReaderQueue *create(const PRESPsReaderQueueProperty &p,
                              PRESReaderQueueVirtualWriterList *shared = nullptr,
                              const PRESReaderContentFilterPolicy *filter = nullptr) {
        plugin_ = CounterType::plugin();
        return PRESPsReaderQueue_new(&p, nullptr, listener_, listenerData_, &plugin_, nullptr,
                                     clock_, filter, nullptr, nullptr, shared, &reader_, nullptr);
    }
    void build(const PRESReaderContentFilterPolicy *filter = nullptr) {
        queue_ = create(property_, nullptr, filter);
        ASSERT_NE(queue_, nullptr);
    }
    void check(const char *step = "") const { PsReaderQueueChecker(queue_).check(step); }

    // Can return null, with the cause in failReason if the caller passed one. The strength is not
    // an argument of the call and is set on the writer queue afterwards.
    PRESPsReaderQueueRemoteWriterQueue *addWriter(const MIGRtpsGuid &guid, int32_t strength = 0,
                                                  int32_t excluded = 0,
                                                  int32_t *failReason = nullptr) {
        int32_t reason = 0;
        PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
            queue_, failReason != nullptr ? failReason : &reason, nullptr, &guid, nullptr, nullptr,
            nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x0101, nullptr, excluded, nullptr);
        if (w != nullptr) {
            w->ownershipStrength = strength;
        }
        return w;
    }

    // One store call creating and storing; the entries stay in entries_.
    int store(Received &r, PRESPsReaderQueueRemoteWriterQueue *w, bool batch = false) {
        // Cleared before each call, so the three results describe the latest store. entries_ is
        // not cleared and gathers entries over several calls.
        lost_ = 0;
        lostReason_ = 0;
        failReason_ = 0;
        return PRESPsReaderQueue_storeSampleToEntry(queue_, &failReason_, nullptr, &entries_,
                                                    &lost_, &lostReason_, w, &r.sample, nullptr, 0,
                                                    batch ? 1 : 0, 0, 1, 1, nullptr, nullptr);
    }
    std::vector<PRESPsReaderQueueEntry *> entries() const {
        std::vector<PRESPsReaderQueueEntry *> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&entries_); n != nullptr;
             n = n->next) {
            // The cast relies on the list node being at the very start of the entry; the samples
            // below are cast in the same way.
            out.push_back(reinterpret_cast<PRESPsReaderQueueEntry *>(n));
        }
        return out;
    }
    static std::vector<PRESPsReaderQueueSample *> samples(PRESPsReaderQueueEntry *e) {
        std::vector<PRESPsReaderQueueSample *> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
             n = n->next) {
            out.push_back(reinterpret_cast<PRESPsReaderQueueSample *>(n));
        }
        return out;
    }
    void returnEntries() {
        PsReaderQueueChecker c(queue_);
        // While entries_ holds entries, the checker must be told of them. After the return the
        // second check runs with none held.
        c.setHeld(&entries_);
        c.check("entries held");
        PRESPsReaderQueue_returnCurrentEntries(queue_, &entries_, nullptr, nullptr, nullptr);
        check("entries returned");
    }

    PRESPsReaderQueueProperty property_{};
    PRESTypePlugin plugin_{};
    PRESPsReaderQueue *queue_ = nullptr;
    MOXClock *clock_ = nullptr; // the queue's clock, set before build()
    // The queue's listener, set before build().
    const PRESReaderQueueListener *listener_ = nullptr;
    const PRESReaderQueueListenerData *listenerData_ = nullptr;
    // Needs REDAInlineList_initialize, done in SetUp, before its first use; the braces alone are
    // not relied on.
    REDAInlineList entries_{};
    int32_t lost_ = 0;
    int32_t lostReason_ = 0;
    int32_t failReason_ = 0;
    int reader_ = 0;
};

// With the default object, two writers differ in the host word alone, so writerGuid(1) and
// writerGuid(2) are distinct writers.
inline MIGRtpsGuid writerGuid(uint32_t host, uint32_t object = 0x00000103) {
    return MIGRtpsGuid{host, 0x0A0A0A0A, 0x0B0B0B0B, object};
}

} // namespace pavo::test

#endif
