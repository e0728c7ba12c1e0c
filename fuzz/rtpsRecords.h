// Well-formed RTPS submessage bodies built from a fuzzer's bytes, for the
// targets that drive a service through the interpreter.
//
// A record's bytes are read as a stream of choices: every sequence number,
// count, set and fragment field is drawn from it with values a peer would
// send (small numbers near the window, sets whose word count matches their
// bit count, fragment sizes that agree with the sample size), and the bytes
// that are left become the payload. The body's lengths are therefore always
// consistent, so the submessage passes the interpreter's size checks and the
// service's own reading is what the bytes exercise. An escape byte in the
// stream takes the next bytes as they come for that one field, so hostile
// values keep reaching the service too; whole raw bodies are the caller's
// choice (see `RawShare`).
//
// Also: the reach counters a target prints when PAVO_FUZZ_REACH is set
// (fuzz/measure-reach reads them).
#ifndef PAVO_FUZZ_RTPS_RECORDS_H
#define PAVO_FUZZ_RTPS_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsMessage.h"

namespace pavo::fuzz {

// The bytes of one record, read front to back; reads past the end give 0.
class Choices {
  public:
    Choices(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = v << 8 | byte();
        }
        return v;
    }
    size_t left() const { return size_ - at_; }
    const uint8_t *rest() const { return data_ + at_; }
    void skipAll() { at_ = size_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// A body in the byte order the submessage's E flag names.
class Body {
  public:
    explicit Body(bool little) : little_(little) {}
    Body &u8(uint8_t v) {
        out_.push_back(static_cast<char>(v));
        return *this;
    }
    Body &u16(uint16_t v) {
        return little_ ? u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8))
                       : u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v));
    }
    Body &u32(uint32_t v) {
        return little_ ? u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16))
                       : u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v));
    }
    Body &u32be(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            u8(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    Body &sn(int64_t v) {
        return u32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32))
            .u32(static_cast<uint32_t>(v));
    }
    Body &raw(const uint8_t *p, size_t n) {
        out_.insert(out_.end(), p, p + n);
        return *this;
    }
    size_t size() const { return out_.size(); }
    std::vector<char> &bytes() { return out_; }

  private:
    bool little_;
    std::vector<char> out_;
};

// The escape byte: the field's raw value follows.
constexpr uint8_t kEscape = 0xFF;

// The submessage kinds the builder knows the layout of.
inline bool isDataKind(uint8_t id) {
    return id == MIG_RTPS_DATA || id == MIG_RTPS_DATA_FRAG || id == MIG_RTPS_DATA_BATCH ||
           id == MIG_RTPS_DATA_SESSION || id == MIG_RTPS_DATA_FRAG_SESSION;
}

// Builds the body of one submessage of kind id after its entity ids (for the
// data kinds, the extra flags and octetsToInlineQos come first and the ids
// are put in their place). `reader` and `writer` are the entity ids.
class SubmessageBuilder {
  public:
    SubmessageBuilder(Choices &in, bool little, uint8_t flags, uint32_t reader, uint32_t writer)
        : in_(in), body_(little), flags_(flags), reader_(reader), writer_(writer) {}

    std::vector<char> build(uint8_t id) {
        const uint16_t fixed = fixedPart(id);
        if (fixed != 0) {
            body_.u16(0); // extra flags, read big-endian: 0 either way
            body_.u16(fixed);
        }
        body_.u32be(reader_).u32be(writer_);
        switch (id) {
        case MIG_RTPS_DATA:
            body_.sn(sn());
            dataTail(false);
            break;
        case MIG_RTPS_DATA_SESSION:
            body_.sn(sn()).sn(sn());
            dataTail(false);
            break;
        case MIG_RTPS_DATA_BATCH: {
            body_.sn(sn()).sn(sn());
            const uint32_t count = 1 + small(4);
            body_.u32(count - 1).u32(count);
            dataTail(true);
            break;
        }
        case MIG_RTPS_DATA_FRAG:
            body_.sn(sn());
            fragments();
            break;
        case MIG_RTPS_DATA_FRAG_SESSION:
            body_.sn(sn()).sn(sn());
            fragments();
            break;
        case MIG_RTPS_GAP: {
            const int64_t start = sn();
            body_.sn(start);
            snSet(snPlus(start, value(3)));
            break;
        }
        case MIG_RTPS_HEARTBEAT: {
            const int64_t first = sn();
            body_.sn(first).sn(snPlus(first, int64_t{value(12)} - 1));
            body_.u32(count());
            break;
        }
        case MIG_RTPS_HEARTBEAT_BATCH:
        case MIG_RTPS_HEARTBEAT_SESSION: {
            const int64_t first = sn();
            const int64_t firstVirtual = sn();
            body_.sn(first).sn(snPlus(first, int64_t{small(12)} - 1));
            body_.sn(firstVirtual).sn(snPlus(firstVirtual, int64_t{small(24)} - 1));
            body_.u32(count());
            break;
        }
        case MIG_RTPS_HEARTBEAT_FRAG:
            body_.sn(sn()).u32(value(8)).u32(count());
            break;
        case MIG_RTPS_ACK:
        case MIG_RTPS_ACK_BATCH:
        case MIG_RTPS_ACK_SESSION:
            snSet(value(10));
            body_.u32(count());
            break;
        case MIG_RTPS_NACK_FRAG:
            body_.sn(sn());
            fragmentSet();
            body_.u32(count());
            break;
        case MIG_RTPS_HEARTBEAT_VIRTUAL:
            // The writer list's own layout is left to the bytes; the
            // epoch closes the body on a word.
            rest(true);
            body_.u32(count());
            break;
        default:
            rest(false);
            break;
        }
        return std::move(body_.bytes());
    }

  private:
    static uint16_t fixedPart(uint8_t id) {
        switch (id) {
        case MIG_RTPS_DATA:
            return 16;
        case MIG_RTPS_DATA_SESSION:
            return 24;
        case MIG_RTPS_DATA_FRAG:
            return 28;
        case MIG_RTPS_DATA_BATCH:
            return 32;
        case MIG_RTPS_DATA_FRAG_SESSION:
            return 36;
        default:
            return 0;
        }
    }
    // A number below n: counts and sizes the builder loops over.
    uint32_t small(uint32_t n) { return in_.byte() % n; }
    // A field's value: below n, or a raw word after the escape byte.
    uint32_t value(uint32_t n) {
        const uint8_t b = in_.byte();
        return b == kEscape ? in_.u32() : b % n;
    }
    // A sequence number near the window's start, or a raw one.
    int64_t sn() {
        const uint8_t b = in_.byte();
        if (b == kEscape) {
            const uint64_t high = in_.u32();
            return static_cast<int64_t>(high << 32 | in_.u32());
        }
        return 1 + b % 40;
    }
    uint32_t count() { return ++counter_ + value(2); }
    // a + b as the wire's 64-bit numbers wrap: a raw number may sit at
    // either end of the range.
    static int64_t snPlus(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    }
    void snSet(int64_t base) {
        const uint32_t bits = small(MIG_RTPS_BITMAP_BITS_MAX + 1);
        body_.sn(base).u32(bits);
        for (uint32_t w = 0; w < (bits + 31) / 32 && w < 8; ++w) {
            body_.u32(in_.u32());
        }
    }
    void fragmentSet() {
        const uint32_t bits = small(65);
        body_.u32(1 + value(8)).u32(bits);
        for (uint32_t w = 0; w < (bits + 31) / 32 && w < 8; ++w) {
            body_.u32(in_.u32());
        }
    }
    // An inline-QoS list when Q is set: a few parameters and the sentinel.
    void inlineQos() {
        if ((flags_ & MIG_RTPS_DATA_FLAG_Q) == 0) {
            return;
        }
        const uint32_t n = small(4);
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t pid = static_cast<uint16_t>(in_.byte() | (in_.byte() & 0x80) << 8);
            const uint16_t length = static_cast<uint16_t>(4 * small(5));
            body_.u16(pid).u16(length);
            for (uint16_t k = 0; k < length; ++k) {
                body_.u8(in_.byte());
            }
        }
        body_.u16(MIG_RTPS_PID_SENTINEL).u16(0);
    }
    // A payload with its encapsulation header, from the bytes left.
    void payload() {
        body_.u8(0).u8(static_cast<uint8_t>(in_.byte() & 0x03)).u16(0);
        rest(false);
    }
    void rest(bool words) {
        size_t n = in_.left();
        if (words) {
            n -= n % 4;
        }
        body_.raw(in_.rest(), n);
        in_.skipAll();
    }
    void dataTail(bool batch) {
        inlineQos();
        if (batch) {
            body_.u32(0); // no sample information
        }
        if ((flags_ & (MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K)) != 0) {
            payload();
        }
    }
    // Fragment fields that agree with each other, then the fragments.
    void fragments() {
        static const uint16_t kSizes[] = {8, 16, 64, 100, 256, 1024};
        const uint16_t size = kSizes[in_.byte() % 6];
        const uint32_t total = 1 + small(12);
        uint32_t sampleSize = size * total - in_.byte() % size;
        const uint32_t start = 1 + value(total);
        uint32_t inThis = 1 + small(3);
        if (in_.byte() == kEscape) {
            sampleSize = in_.u32();
            inThis = in_.u32() & 0xFFFF;
        }
        body_.u32(start).u16(static_cast<uint16_t>(inThis)).u16(size).u32(sampleSize);
        inlineQos();
        size_t n = static_cast<size_t>(inThis) * size;
        n = n > 4096 ? 4096 : n;
        for (size_t i = 0; i < n; ++i) {
            body_.u8(in_.byte());
        }
    }

    Choices &in_;
    Body body_;
    uint8_t flags_;
    uint32_t reader_;
    uint32_t writer_;
    static inline uint32_t counter_ = 0;
};

// The submessages the interpreter hands to an endpoint (DATA_FRAG_SESSION,
// a vendor id, aside).
constexpr uint8_t kEndpointIds[] = {MIG_RTPS_ACK,
                                    MIG_RTPS_ACK_BATCH,
                                    MIG_RTPS_ACK_SESSION,
                                    MIG_RTPS_HEARTBEAT,
                                    MIG_RTPS_DATA_SESSION,
                                    MIG_RTPS_GAP,
                                    MIG_RTPS_NACK_FRAG,
                                    MIG_RTPS_HEARTBEAT_FRAG,
                                    MIG_RTPS_DATA,
                                    MIG_RTPS_DATA_FRAG,
                                    MIG_RTPS_DATA_BATCH,
                                    MIG_RTPS_HEARTBEAT_BATCH,
                                    MIG_RTPS_HEARTBEAT_SESSION,
                                    MIG_RTPS_APP_ACK,
                                    MIG_RTPS_APP_ACK_CONF,
                                    MIG_RTPS_HEARTBEAT_VIRTUAL};

inline bool isEndpointId(uint8_t id) {
    for (uint8_t e : kEndpointIds) {
        if (e == id) {
            return true;
        }
    }
    return id == MIG_RTPS_DATA_FRAG_SESSION;
}

// The submessages a writer sends to a reader, as the reader targets draw them.
constexpr uint8_t kWriterSideIds[] = {MIG_RTPS_HEARTBEAT,
                                      MIG_RTPS_GAP,
                                      MIG_RTPS_DATA,
                                      MIG_RTPS_DATA_FRAG,
                                      MIG_RTPS_HEARTBEAT_FRAG,
                                      MIG_RTPS_DATA_BATCH,
                                      MIG_RTPS_HEARTBEAT_BATCH,
                                      MIG_RTPS_DATA_SESSION,
                                      MIG_RTPS_HEARTBEAT_VIRTUAL,
                                      MIG_RTPS_APP_ACK_CONF,
                                      MIG_RTPS_HEARTBEAT_SESSION,
                                      MIG_RTPS_DATA_FRAG_SESSION};

inline void put32be(std::vector<char> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(v >> shift));
    }
}

// An RTPS 2.5 message header from the prefix, then INFO_DST to local.
inline std::vector<char> messageHeader(const uint32_t (&prefix)[3], const uint32_t (&local)[3]) {
    std::vector<char> m = {'R', 'T', 'P', 'S', 2, 5, 1, 1};
    for (uint32_t word : prefix) {
        put32be(m, word);
    }
    m.insert(m.end(), {MIG_RTPS_INFO_DST, MIG_RTPS_FLAG_E, 12, 0});
    for (uint32_t word : local) {
        put32be(m, word);
    }
    return m;
}

// One submessage appended to a message: header, then body.
inline void appendSubmessage(std::vector<char> &message, uint8_t id, uint8_t flags,
                             const std::vector<char> &body) {
    message.push_back(static_cast<char>(id));
    message.push_back(static_cast<char>(flags));
    const bool little = (flags & MIG_RTPS_FLAG_E) != 0;
    message.push_back(static_cast<char>(little ? body.size() & 0xFF : body.size() >> 8));
    message.push_back(static_cast<char>(little ? body.size() >> 8 : body.size() & 0xFF));
    message.insert(message.end(), body.begin(), body.end());
}

// How many endpoint submessages a target built and how many of them the
// interpreter handed on; printed at exit when PAVO_FUZZ_REACH is set.
class Reach {
  public:
    static Reach &get() {
        static Reach r;
        return r;
    }
    // Around one parse of a message holding `built` endpoint submessages:
    // those the walk reached and did not drop are the ones handed on.
    void before(const MIGInterpreter *in) { mark_ = passed(in); }
    void after(const MIGInterpreter *in, uint64_t built) {
        const int64_t handed = passed(in) - mark_;
        built_ += built;
        reached_ += handed > 0 ? static_cast<uint64_t>(handed) : 0;
    }
    void add(uint64_t built, uint64_t reached) {
        built_ += built;
        reached_ += reached;
    }

  private:
    Reach() {
        if (getenv("PAVO_FUZZ_REACH") != nullptr) {
            atexit([] {
                const Reach &r = get();
                fprintf(stderr, "reach: built %llu reached %llu\n",
                        static_cast<unsigned long long>(r.built_),
                        static_cast<unsigned long long>(r.reached_));
            });
        }
    }
    static int64_t passed(const MIGInterpreter *in) {
        int64_t walked = in->stat.vendorSubmessages[MIG_RTPS_DATA_FRAG_SESSION - MIG_RTPS_CRC32];
        for (uint8_t id : kEndpointIds) {
            walked += in->stat.basicSubmessages[id];
        }
        // A drop before the count is subtracted too: the share errs low.
        return walked - in->stat.badSubmessage;
    }
    int64_t mark_ = 0;
    uint64_t built_ = 0;
    uint64_t reached_ = 0;
};

} // namespace pavo::fuzz

#endif
