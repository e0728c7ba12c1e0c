// The keyed reader queue fed through its receive path: DATA built byte by
// byte (inline QoS, payload, batch sample infos, either byte order) over a
// test type whose serialized form is {key, value} as two 32-bit integers,
// and read, take and finish with the loans tracked for the invariant
// checker.
#ifndef tests_pres_cstReaderCollatorReceiveFixture_h
#define tests_pres_cstReaderCollatorReceiveFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "cdr/cdr_stream.h"
#include "cstReaderCollatorFixture.h"
#include "pres/pres_common.h"
#include "pres/pres_cstReaderCollator.h"
#include "support/bytes.h"

namespace pavo::test {

// A parameter list or sample-info buffer in one byte order.
class Wire {
  public:
    // The order is fixed for the life of the buffer. A parameter's value is built in a nested Wire
    // of the same order, so one list cannot mix the two.
    explicit Wire(bool little) : little_(little) {}
    Wire &u8(uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    Wire &u16(uint16_t v) {
        if (little_) {
            b_.push_back(static_cast<unsigned char>(v));
            b_.push_back(static_cast<unsigned char>(v >> 8));
        } else {
            b_.push_back(static_cast<unsigned char>(v >> 8));
            b_.push_back(static_cast<unsigned char>(v));
        }
        return *this;
    }
    Wire &u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // Little endian shifts by 0, 8, 16, 24 and big endian by 24, 16, 8, 0, so 0x01020304
            // goes out as 04 03 02 01 or 01 02 03 04.
            const int shift = little_ ? 8 * i : 8 * (3 - i);
            b_.push_back(static_cast<unsigned char>(v >> shift));
        }
        return *this;
    }
    Wire &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    // The signed high word goes first and the unsigned low word second in either byte order; only
    // the bytes inside each word swap. 0x500000006 becomes the words 5 and 6, and -3 becomes -1
    // and 0xFFFFFFFD.
    Wire &sn(int64_t v) {
        return i32(static_cast<int32_t>(v >> 32)).u32(static_cast<uint32_t>(v & 0xFFFFFFFF));
    }
    // A GUID: big-endian words whatever the order.
    Wire &guid(const MIGRtpsGuid &g) {
        for (uint32_t w : {g.hostId, g.appId, g.instanceId, g.objectId}) {
            for (int i = 3; i >= 0; --i) {
                b_.push_back(static_cast<unsigned char>(w >> (8 * i)));
            }
        }
        return *this;
    }
    // Appended as they are, with no padding and no change of byte order, so the bytes must already
    // be in the order this buffer uses.
    Wire &bytes(const Bytes &more) {
        b_.insert(b_.end(), more.begin(), more.end());
        return *this;
    }
    // One parameter: its value built by fill, padded to 4.
    template <typename Fill> Wire &param(uint16_t id, Fill fill, int lengthDelta = 0) {
        // The value is built apart because its padded length has to be written before it, and so
        // that padding counts from the value's own start.
        Wire value(little_);
        fill(value);
        while (value.b_.size() % 4 != 0) {
            value.b_.push_back(0);
        }
        u16(id);
        // lengthDelta falsifies the length for malformed lists. A positive one only raises the
        // stated length, and no extra bytes are written.
        u16(static_cast<uint16_t>(static_cast<int>(value.b_.size()) + lengthDelta));
        // A negative delta cuts the value as well, so the next parameter still starts where the
        // stated length says. An 8-byte sequence number with -4 states 4 and keeps just its high
        // word. The cut must not exceed the padded value, or the unsigned subtraction wraps.
        const size_t keep =
            lengthDelta < 0 ? value.b_.size() - static_cast<size_t>(-lengthDelta) : value.b_.size();
        b_.insert(b_.end(), value.b_.begin(), value.b_.begin() + static_cast<long>(keep));
        return *this;
    }
    // param() does not end the list, so a list built without this call is an unterminated one.
    Wire &sentinel() { return u16(0x0001).u16(0); }
    const Bytes &get() const { return b_; }
    bool little() const { return little_; }

  private:
    bool little_;
    Bytes b_;
};

// The serialized test sample (with its encapsulation header unless bare).
inline Bytes payloadOf(bool little, int32_t key, int32_t value, bool keyOnly = false,
                       bool bare = false) {
    Wire w(little);
    if (!bare) {
        // The second byte is what header() later reads the byte order from: its low bit set means
        // little endian. Samples of a batch are built bare because the whole batch payload has one
        // header in front.
        w.u8(0).u8(little ? 1 : 0).u8(0).u8(0);
    }
    w.i32(key);
    if (!keyOnly) {
        w.i32(value);
    }
    return w.get();
}

// One DATA as the reader service hands it over; owns its bytes.
struct Data {
    bool little = true;
    int64_t sn = 1;
    int64_t firstSn = -1; // -1: sn
    // The byte order bit 0x01 and the inline QoS bit 0x02 are added by build(), so they need not
    // be set here.
    uint32_t flags = 0x04;
    Bytes qos;
    bool withQos = false;
    Bytes payload;
    Bytes infos;
    int32_t batchCount = 0;
    int32_t lastOffset = 0;
    MOXNtpTime timestamp{5, 0};
    bool timestampSet = true;
    int64_t coherentSet = -1;
    MIGRtpsGuid sender{1, 1, 1, 0x102};
    // Filled by build() with pointers into this object's own vectors and timestamp. The Data must
    // stay alive, unmoved and unchanged while the record is in use.
    MIGReceivedSample record{};

    static Data sample(int32_t key, int32_t value, int64_t sn, bool little = true) {
        Data d;
        d.little = little;
        d.sn = sn;
        d.payload = payloadOf(little, key, value);
        return d;
    }
    Data &inlineQos(const Wire &list) {
        qos = list.get();
        withQos = true;
        return *this;
    }
    MIGReceivedSample *build() {
        // Starting from an empty record lets the same Data be built and received more than once
        // without anything left over from the previous build.
        record = MIGReceivedSample{};
        auto toSn = [](int64_t v) {
            return REDASequenceNumber{static_cast<int32_t>(v >> 32),
                                      static_cast<uint32_t>(v & 0xFFFFFFFF)};
        };
        record.sn = toSn(sn);
        record.secondSn = toSn(firstSn >= 0 ? firstSn : sn);
        // A set number of -1 means no set and is sent as the pair {-1, 0xFFFFFFFF}. For a Data
        // whose set is named only in its inline QoS the record therefore says none.
        record.coherentSetSn =
            coherentSet >= 0 ? toSn(coherentSet) : REDASequenceNumber{-1, 0xFFFFFFFFu};
        record.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        record.sourceTimestampPresent = timestampSet ? 1 : 0;
        record.sourceTimestamp = timestampSet ? &timestamp : nullptr;
        record.submessageFlags = flags | (little ? 0x01u : 0u) | (withQos ? 0x02u : 0u);
        MOXCdrStream_init(&record.inlineQosStream);
        MOXCdrStream_setBuffer(&record.inlineQosStream, reinterpret_cast<char *>(qos.data()),
                               static_cast<uint32_t>(qos.size()));
        record.inlineQosLength = static_cast<int32_t>(qos.size());
        record.serializedData = REDABuffer{static_cast<int32_t>(payload.size()),
                                           reinterpret_cast<char *>(payload.data())};
        // The batch fields are filled only when there are sample infos; for a plain DATA they keep
        // the zeros of the reset record.
        if (!infos.empty()) {
            record.batchInfo = REDABuffer{static_cast<int32_t>(infos.size()),
                                          reinterpret_cast<char *>(infos.data())};
            record.batchSampleCount = batchCount;
            record.batchLastSnOffset = lastOffset;
        }
        record.senderGuid = sender;
        return &record;
    }
};

// One sample of a batch.
struct CollatorBatchSample {
    int32_t key = 1;
    int32_t value = 0;
    uint8_t flags = 0x08;   // 0x08 data, 0x20 key only, 0x10 writer removed
    int64_t timestamp = -1; // seconds; -1 none
    uint32_t timestampFrac = 0;
    int64_t offset = -1; // -1: none (1)
    Bytes qos;           // with its sentinel, or empty
    // Zero bytes added after the sample. They count in its stated size, and their number is also
    // written in its sample info.
    int pad = 0;
};

// Timestamp, offset, inline QoS and padding keep their defaults; a test that needs them sets them
// on the returned sample.
inline CollatorBatchSample bs(int32_t key, int32_t value, uint8_t flags = 0x08) {
    CollatorBatchSample s;
    s.key = key;
    s.value = value;
    s.flags = flags;
    return s;
}

// A DATA_BATCH of samples, numbered from firstSn.
inline Data batchOf(const std::vector<CollatorBatchSample> &samples, int64_t firstSn,
                    bool little = true) {
    Data d;
    d.little = little;
    d.sn = firstSn;
    d.firstSn = firstSn;
    Wire payload(little);
    payload.u8(0).u8(little ? 1 : 0).u8(0).u8(0);
    Wire infos(little);
    int64_t last = 0;
    int64_t offsetSum = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const CollatorBatchSample &s = samples[i];
        Bytes body;
        // Key only wins when both content bits are set. With neither bit the body is empty apart
        // from any padding, which suits a sample described by its inline QoS alone.
        if ((s.flags & 0x20) != 0) {
            body = payloadOf(little, s.key, 0, true, true);
        } else if ((s.flags & 0x08) != 0) {
            body = payloadOf(little, s.key, s.value, false, true);
        }
        for (int p = 0; p < s.pad; ++p) {
            body.push_back(0);
        }
        // The bits for timestamp, offset and inline QoS follow from which fields are filled in, so
        // the flags cannot contradict the info that is written.
        uint8_t flags = s.flags;
        if (s.timestamp >= 0) {
            flags |= 0x01;
        }
        if (s.offset >= 0) {
            flags |= 0x04;
        }
        if (!s.qos.empty()) {
            flags |= 0x02;
        }
        // Counts the body size word plus the optional timestamp and offset: 4 with neither, 12
        // with a timestamp, 16 with both. The inline QoS that follows is not included.
        const uint16_t fixed =
            static_cast<uint16_t>(4 + (s.timestamp >= 0 ? 8 : 0) + (s.offset >= 0 ? 4 : 0));
        infos.u8(static_cast<uint8_t>(s.pad))
            .u8(flags)
            .u16(fixed)
            .u32(static_cast<uint32_t>(body.size()));
        if (s.timestamp >= 0) {
            infos.u32(static_cast<uint32_t>(s.timestamp)).u32(s.timestampFrac);
        }
        if (s.offset >= 0) {
            infos.u32(static_cast<uint32_t>(s.offset));
        }
        infos.bytes(s.qos);
        payload.bytes(body);
        // Aligns the next sample to 4 and is left out of the stated size. An 8-byte sample with
        // pad 2 states 10 and takes 12 bytes of payload.
        while (payload.get().size() % 4 != 0) {
            payload.u8(0);
        }
        // Offsets are steps from the previous sample, so the first one's is left out of the sum.
        // Three samples with offsets none, 3 and none give 0 + 3 + 1 = 4 as the last offset.
        if (i > 0) {
            offsetSum += s.offset >= 0 ? s.offset : 1;
        }
        last = offsetSum;
    }
    d.payload = payload.get();
    d.infos = infos.get();
    d.batchCount = static_cast<int32_t>(samples.size());
    d.lastOffset = static_cast<int32_t>(last);
    d.flags = 0x04;
    return d;
}

// What newData reported.
struct CollatorReceived {
    // Everything starts at -1, which tells an output that newData left unwritten from one it set
    // to 0.
    int result = -1;
    int32_t available = -1;
    int32_t exceeded = -1;
    int32_t lost = -1;
    int32_t lostReason = -1;
    int32_t rejected = -1;
    int32_t rejectedReason = -1;
    MIGRtpsKeyHash rejectedKeyHash{};
    int32_t qosBits = -1;
};

// One sample as read or taken.
struct Got {
    int32_t key;
    int32_t value; // -1 without data
    PRESSampleInfo info;
};

// A read or take whose loan is still out.
struct Loan {
    // Both arrays come from the queue and go back to it in finish(); the structure itself frees
    // nothing.
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0;
    int result = -1;
    int32_t failReason = 0;
    int32_t instanceFailReason = 0;
};

// A test calls buildReceiving() first, then feeds the queue with receive() or receiveLocal() and
// looks at it through readNow(), or through readOrTake() and keep() when the loan must stay out.
// Loans that were kept are known to check(), which passes their counts to the checker before it
// runs.
class ReceiveFixture : public CollatorFixture {
  protected:
    static int deserialize(void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                           void *) {
        auto *t = static_cast<TestSample *>(*sample);
        if (withHeader && !header(s)) {
            return 0;
        }
        if (!MOXCdrStream_deserializeLong(s, &t->key) ||
            !MOXCdrStream_deserializeLong(s, &t->value)) {
            return 0;
        }
        // The poison value fails only after both fields were read, so it stands for a complete
        // sample that the type refuses, not for a short one.
        return t->value != kPoison ? 1 : 0;
    }
    static int deserializeKey(void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                              void *) {
        auto *t = static_cast<TestSample *>(*sample);
        // Only the key is written; the sample's value keeps whatever it held before, so it means
        // nothing for a key-only sample.
        return (!withHeader || header(s)) && MOXCdrStream_deserializeLong(s, &t->key);
    }
    static bool header(MOXCdrStream *s) {
        uint16_t id = 0;
        if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
            !MOXCdrStream_incrementCurrentPosition(s, 4)) {
            return false;
        }
        s->encapsulationKind = id;
        // The order comes from the payload, not from the stream's earlier setting. The swap flag
        // has to be worked out again with it, or the integers after the header would be read in
        // the wrong order.
        s->endian = (id & 1) ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
        s->needByteSwap = s->endian != s->nativeEndian;
        // Alignment counts from the first byte after the 4-byte header.
        s->alignBase = s->currentPosition;
        return true;
    }
    static int toKeyHash(void *, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader, void *) {
        int32_t key = 0;
        // Without a header the key is read in the byte order the stream already has.
        if ((withHeader && !header(s)) || !MOXCdrStream_deserializeLong(s, &key)) {
            return 0;
        }
        *kh = keyHash(key);
        return 1;
    }
    // Has to agree with toKeyHash for the same key, since a sample added locally and one from the
    // wire must land in the same instance.
    static int instanceToKeyHash(void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t) {
        *kh = keyHash(static_cast<const TestSample *>(sample)->key);
        return 1;
    }
    static int copy(void *, void *to, const void *from) {
        *static_cast<TestSample *>(to) = *static_cast<const TestSample *>(from);
        return 1;
    }

    static constexpr int32_t kPoison = 0x0BAD;

    void
    buildReceiving(const std::function<void(PRESCstReaderCollatorProperty &)> &configure = {}) {
        destroy(); // the queue reads the plugin until it is gone
        plugin_ = PRESTypePlugin{};
        plugin_.deserialize = deserialize;
        plugin_.deserializeKey = deserializeKey;
        plugin_.serializedSampleToKeyHash = toKeyHash;
        plugin_.instanceToKeyHash = instanceToKeyHash;
        plugin_.copySample = copy;
        build([&](PRESCstReaderCollatorProperty &p) {
            // Reliable is only the default: configure runs afterwards and may set another kind.
            p.reliability.kind = 2;
            if (configure) {
                configure(p);
            }
        });
    }

    // The defaults describe an arrival in order: for number 3 the first missing number is 3 before
    // and 4 after. To have number 2 held behind a missing 1, pass 1 for both. For a batch the
    // default after is just one above its first number, so pass the real one if the test depends
    // on it.
    CollatorReceived receive(Writer *w, Data &d, int64_t before = -1, int64_t after = -1,
                             int32_t reserved = -1, int64_t now = 10, void *crypto = nullptr) {
        CollatorReceived out;
        const REDASequenceNumber b = sn(before >= 0 ? before : d.sn);
        const REDASequenceNumber a = sn(after >= 0 ? after : d.sn + 1);
        const MOXNtpTime at{now, 0};
        out.result = PRESCstReaderCollator_newData(
            c_, &out.available, &out.exceeded, &out.lost, &out.lostReason, &out.rejected,
            &out.rejectedReason, &out.rejectedKeyHash, &out.qosBits, w, &b, &a, d.build(), nullptr,
            crypto, w->ownershipStrength, reserved, &at, &at, &rcs_, changes_, nullptr, nullptr);
        return out;
    }
    // A local sample comes without a received record and without the reader's missing numbers, so
    // those arguments are null and local takes their place.
    CollatorReceived receiveLocal(Writer *w, const PRESPsReaderLocalData &local, int64_t now = 10) {
        CollatorReceived out;
        const MOXNtpTime at{now, 0};
        out.result = PRESCstReaderCollator_newData(
            c_, &out.available, &out.exceeded, &out.lost, &out.lostReason, &out.rejected,
            &out.rejectedReason, &out.rejectedKeyHash, &out.qosBits, w, nullptr, nullptr, nullptr,
            &local, nullptr, w->ownershipStrength, -1, &at, &at, &rcs_, changes_, nullptr, nullptr);
        return out;
    }

    // The checker's pass, with the loans as they stand now: a receive may
    // have removed a lent sample from its entry since the loan was kept.
    void check(const char *step = "") {
        syncLent();
        CollatorFixture::check(step);
    }

    // The loans of the checker: taken samples still lent count in their
    // instance until finish.
    void syncLent() {
        // For each instance, first counts the distinct samples taken and still lent, and second
        // those of them whose entry is counted in the sample count.
        std::map<const Registered *, std::pair<int32_t, int32_t>> lent;
        for (const Loan *l : loans_) {
            for (int32_t i = 0; i < l->count; ++i) {
                const auto *s = static_cast<const Sample *>(l->infos[i]->loanedSample);
                // A sample that was only read has not left its instance, so it needs no
                // correction; one whose entry has no instance has nothing to be counted in.
                if (!s->taken || s->entry->instance == nullptr) {
                    continue;
                }
                auto &slot = lent[s->entry->instance];
                // A sample lent twice counts once.
                bool seen = false;
                // Looks through the loans before l, and in l itself through the positions before
                // i. With loans {s, t} and {s}, the s of the second is found in the first and
                // skipped.
                for (const Loan *m : loans_) {
                    for (int32_t j = 0; j < m->count && !(m == l && j >= i); ++j) {
                        seen = seen || m->infos[j]->loanedSample == s;
                    }
                    if (m == l) {
                        break;
                    }
                }
                if (!seen) {
                    slot.first += 1;
                    slot.second += s->entry->countedInSampleCount ? 1 : 0;
                }
            }
        }
        // An instance whose last loan has been returned is absent from the new map, so the old
        // counts are cleared first; otherwise the checker would go on expecting them.
        for (const Registered *r : lentInstances_) {
            checker_->setLent(r, 0, 0);
        }
        lentInstances_.clear();
        for (const auto &[r, counts] : lent) {
            checker_->setLent(r, counts.first, counts.second);
            lentInstances_.push_back(r);
        }
    }

    // The loan is returned untracked: pass it to keep() so that check() counts it and finish() can
    // release it.
    Loan readOrTake(bool take, int32_t max = -1, int32_t sampleMask = -1, int32_t viewMask = -1,
                    int32_t instanceMask = -1, int32_t query = -1,
                    const PRESInstanceHandle *instance = nullptr,
                    const PRESReaderQueueIndexCondition *index = nullptr) {
        Loan l;
        int32_t dataCount = 0;
        l.result = PRESCstReaderCollator_readOrTake(
            c_, &l.failReason, &l.instanceFailReason, &l.data, &dataCount, &l.infos, &l.count, max,
            instance, sampleMask, viewMask, instanceMask, query, index, &rcs_, changes_,
            take ? 1 : 0, nullptr);
        return l;
    }
    // Keeps the loan out (the caller finishes it).
    Loan *keep(Loan l) {
        // Moved to the heap so that its address stays the same; finish() finds the loan in the
        // list by that address.
        auto *kept = new Loan(l);
        loans_.push_back(kept);
        syncLent();
        return kept;
    }
    // Takes only a loan that came from keep(), as it deletes it. The samples are finished first,
    // while the info array that names them is still held, and the loan leaves the list before the
    // last sync, which would otherwise read it after its deletion.
    void finish(Loan *l) {
        PRESCstReaderCollator_finish(c_, l->infos, l->count, &rcs_, changes_, nullptr);
        PRESCstReaderCollator_returnSampleArrays(c_, &l->infos, &l->data);
        for (auto it = loans_.begin(); it != loans_.end(); ++it) {
            if (*it == l) {
                loans_.erase(it);
                break;
            }
        }
        delete l;
        syncLent();
    }
    static std::vector<Got> got(const Loan &l) {
        std::vector<Got> out;
        for (int32_t i = 0; i < l.count; ++i) {
            const PRESSampleInfo &info = l.infos[i]->info;
            const auto *t = static_cast<const TestSample *>(l.data[i]);
            // The key is taken from the first byte of the instance's key hash, so test keys have
            // to be small enough to fit there. The value is copied now because the sample goes
            // back with the loan.
            out.push_back(
                Got{info.instanceHandle.keyHash[0], info.validData ? t->value : -1, info});
        }
        return out;
    }
    // A read or take, its loan returned at once.
    std::vector<Got> readNow(bool take, int32_t max = -1, int32_t sampleMask = -1,
                             int32_t viewMask = -1, int32_t instanceMask = -1, int32_t query = -1) {
        // Kept even for this short time so that the invariants are checked twice, with the loan
        // out and after its return. The values are copied out in between.
        Loan *l = keep(readOrTake(take, max, sampleMask, viewMask, instanceMask, query));
        EXPECT_EQ(l->result, 1);
        std::vector<Got> out = got(*l);
        check("read");
        finish(l);
        check("finish");
        return out;
    }
    static std::vector<int> values(const std::vector<Got> &g) {
        std::vector<int> out;
        for (const Got &x : g) {
            out.push_back(x.value);
        }
        return out;
    }
    void TearDown() override {
        // Each finish() removes one loan from the list, which ends the loop. It needs the queue,
        // so it runs before the base class tears down.
        while (!loans_.empty()) {
            finish(loans_.back());
        }
        CollatorFixture::TearDown();
    }

    uint32_t rcs_ = 0;
    // Owned here: keep() allocates the loans, finish() deletes them, and TearDown() finishes those
    // a test left out.
    std::vector<Loan *> loans_;
    // The instances given counts at the last sync, remembered so that the next one can reset them.
    std::vector<const Registered *> lentInstances_;
};

} // namespace pavo::test

#endif
