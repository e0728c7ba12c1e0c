// The interpreter tests' fixtures: a builder of RTPS messages, a listener
// that records what it is handed, and an interpreter over a worker and
// database with a mock clock.
#ifndef tests_mig_interpreterSupport_h
#define tests_mig_interpreterSupport_h
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "mig/mig_interpreter.h"
#include "mig/mig_log.h"
#include "mig/mig_rtpsMessage.h"
#include "migTestSupport.h"
#include "pavo/bytes.hpp"
#include "reda/reda_database.h"
#include "support/logCapture.h"
#include "support/mockClock.h"
#include "support/workerDatabase.h"

namespace migtest {

constexpr MIGRtpsGuidPrefix kLocal{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C};
constexpr MIGRtpsGuidPrefix kRemote{0x01020304, 0x05060708, 0x090A0B0C};
// In RTPS the low octet of an entity id is its kind: 0x02 is a writer with key, 0x07 a reader with
// key. Tests vary the octets above it, as in kWriter + 0x100, to get another entity of the same
// kind.
constexpr uint32_t kWriter = 0x00000102;
constexpr uint32_t kReader = 0x00000107;

// Octets in a given order.
class Body {
  public:
    // The order governs u16, u32 and sn. The be variants and prefix ignore it, because entity ids
    // and GUID prefixes are octet arrays that read the same whatever the E flag says.
    explicit Body(bool little = true)
        : order_(little ? pavo::ByteOrder::Little : pavo::ByteOrder::Big) {}
    Body &u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Body &u16(uint16_t v) { return put<uint16_t>(v, order_); }
    Body &u32(uint32_t v) { return put<uint32_t>(v, order_); }
    Body &u16be(uint16_t v) { return put<uint16_t>(v, pavo::ByteOrder::Big); }
    Body &u32be(uint32_t v) { return put<uint32_t>(v, pavo::ByteOrder::Big); }
    // The high word goes first in either byte order and only the octets inside each word are
    // swapped: sn(0, 1) in little-endian gives 00000000 01000000.
    Body &sn(int32_t high, uint32_t low) { return u32(static_cast<uint32_t>(high)).u32(low); }
    Body &prefix(const MIGRtpsGuidPrefix &p) {
        return u32be(p.hostId).u32be(p.appId).u32be(p.instanceId);
    }
    Body &raw(const Bytes &b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    Body &zeros(size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    // The reference lives as long as the Body, so a caller that outlives a temporary builder has
    // to copy the octets.
    const Bytes &bytes() const { return bytes_; }

  private:
    template <class T> Body &put(T v, pavo::ByteOrder order) {
        unsigned char b[sizeof(T)];
        pavo::store<T>(b, v, order);
        bytes_.insert(bytes_.end(), b, b + sizeof(T));
        return *this;
    }
    pavo::ByteOrder order_;
    Bytes bytes_;
};

// An RTPS message built submessage by submessage.
class Message {
  public:
    // Builds the 20-octet header: magic 4, version 2, vendor 2, prefix 12, big-endian throughout.
    // Exactly four characters of magic are read, so it must hold at least that many. The first
    // submessage therefore starts at offset 20.
    explicit Message(const MIGRtpsGuidPrefix &source = kRemote, uint16_t version = 0x0205,
                     uint16_t vendor = 0x0101, const char *magic = "RTPS") {
        Body h(false);
        for (int i = 0; i < 4; ++i) {
            h.u8(static_cast<uint8_t>(magic[i]));
        }
        h.u16be(version).u16be(vendor).prefix(source);
        bytes_ = h.bytes();
    }
    // A submessage with flags (E included) and the body; octetsToNextHeader
    // is the body's length unless given.
    Message &sub(uint8_t id, uint8_t flags, const Bytes &body,
                 std::optional<uint16_t> toNext = std::nullopt) {
        // The length field follows the submessage's own E flag, not the order of its neighbours.
        // Giving toNext makes the length disagree with the body on purpose; nothing here checks
        // it, and a body above 65535 octets would be cut by the cast.
        Body h((flags & MIG_RTPS_FLAG_E) != 0);
        h.u8(id).u8(flags).u16(toNext.value_or(static_cast<uint16_t>(body.size())));
        bytes_.insert(bytes_.end(), h.bytes().begin(), h.bytes().end());
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        return *this;
    }
    // DATA from writer to reader with sequence number 1 and the payload.
    Message &data(uint32_t reader, uint32_t writer, const Bytes &payload = {0, 1, 0, 0, 9, 9, 9, 9},
                  uint8_t flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D,
                  uint16_t toInlineQos = 16) {
        Body b((flags & MIG_RTPS_FLAG_E) != 0);
        // The fixed part is 2 + 2 + 4 + 4 + 8 = 20 octets. The inline QoS offset counts from just
        // after its own field, so 16 covers both entity ids and the sequence number and lands on
        // the payload. With the default payload the submessage is 4 + 20 + 8 = 32 octets and the
        // message 52.
        b.u16be(0).u16(toInlineQos).u32be(reader).u32be(writer).sn(0, 1).raw(payload);
        return sub(MIG_RTPS_DATA, flags, b.bytes());
    }
    Message &heartbeat(uint32_t reader, uint32_t writer, uint8_t flags = MIG_RTPS_FLAG_E) {
        Body b((flags & MIG_RTPS_FLAG_E) != 0);
        // First number 1, last number 5, count 3: a body of 28 octets, of which 20 follow the
        // entity ids.
        b.u32be(reader).u32be(writer).sn(0, 1).sn(0, 5).u32(3);
        return sub(MIG_RTPS_HEARTBEAT, flags, b.bytes());
    }
    Message &acknack(uint32_t reader, uint32_t writer) {
        Body b;
        // An empty bitmap with base 1 and zero bits, then count 1. The reader and writer come in
        // the same order as in DATA, although here the receiver is the writer.
        b.u32be(reader).u32be(writer).sn(0, 1).u32(0).u32(1);
        return sub(MIG_RTPS_ACK, MIG_RTPS_FLAG_E, b.bytes());
    }
    Message &infoDst(const MIGRtpsGuidPrefix &p) {
        Body b;
        b.prefix(p);
        return sub(MIG_RTPS_INFO_DST, MIG_RTPS_FLAG_E, b.bytes());
    }
    Message &infoTs(uint32_t seconds, uint32_t fraction) {
        Body b;
        b.u32(seconds).u32(fraction);
        return sub(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E, b.bytes());
    }
    // Appends octets without a submessage header, which is how tests make cut or truncated tails.
    Message &raw(const Bytes &b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    const Bytes &bytes() const { return bytes_; }
    Bytes &mutableBytes() { return bytes_; }
    size_t size() const { return bytes_.size(); }

  private:
    Bytes bytes_;
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// What a listener was handed.
struct Call {
    uint32_t submessageId;
    unsigned char flags;
    uint32_t readerId;
    uint32_t writerId;
    // The entity the called registration stands for: the reader for DATA and HEARTBEAT, the writer
    // for ACKNACK. For a DATA with reader id 0 it tells which of the matching readers was called.
    uint32_t localEntityId;
    // The whole submessage with its 4-octet header, whereas remaining counts from the body
    // pointer, just after the entity ids, to the end.
    int32_t length;
    int32_t remaining;
    uint16_t octetsToInlineQos;
    // An owned copy, because the datagram's storage ends when InterpreterTest::parse returns.
    Bytes body;
    MIGRtpsGuidPrefix source;
    MIGRtpsGuidPrefix destination;
    int32_t haveTimestamp;
    MOXNtpTime timestamp;
    MIGInterpreterReplyLocator unicast;
    MIGInterpreterReplyLocator multicast;
    MOXNtpTime headerExtensionTimestamp;
    int tag;
};

// A listener whose registration parameter points back at it.
struct Recorder {
    MIGInterpreterListener listener{&Recorder::onSubmessage};
    // Borrowed, and must be set before a message is dispatched. Several recorders share one
    // vector, so the order of calls across listeners is kept.
    std::vector<Call> *calls = nullptr;
    int tag = 0;

    static int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *cx, const MOXNtpTime *,
                            const void *parameter, int32_t length, REDAWorker *) {
        Recorder *self = nullptr;
        // The parameter carries the octets of a pointer to the recorder. Copying them out needs no
        // alignment of the parameter buffer.
        std::memcpy(&self, parameter, sizeof(self));
        // The initializers are positional and must stay in the order of Call's fields. A remaining
        // count of zero or less gives an empty body instead of a reversed range.
        Call call{cx->submessageId,
                  cx->flags,
                  cx->readerId,
                  cx->writerId,
                  cx->localEntityId,
                  length,
                  cx->remaining,
                  cx->octetsToInlineQos,
                  Bytes(cx->body, cx->body + (cx->remaining > 0 ? cx->remaining : 0)),
                  cx->sourceGuidPrefix,
                  cx->destinationGuidPrefix,
                  cx->haveTimestamp,
                  cx->timestamp,
                  cx->unicastReplyLocator,
                  cx->multicastReplyLocator,
                  cx->headerExtensionTimestamp,
                  self->tag};
        self->calls->push_back(call);
        // A listener that moves the body must not disturb the next one.
        cx->body += 4;
        cx->remaining -= 4;
        return 1;
    }
};

class InterpreterTest : public ::testing::Test {
  protected:
    void TearDown() override { destroy(); }

    // Replaces an earlier interpreter, so a test can call it again with another property.
    // Registrations go with the old interpreter and must be made anew, while calls_ and recorders_
    // carry over.
    void make(const MIGInterpreterProperty *property = nullptr) {
        destroy();
        interpreter_ = MIGInterpreter_new(env_.database(), area_, &kLocal, nullptr, property,
                                          clock_.clock(), nullptr, env_.worker());
        ASSERT_NE(interpreter_, nullptr);
    }
    MIGInterpreterProperty property() const {
        MIGInterpreterProperty p = MIG_INTERPRETER_PROPERTY_DEFAULT;
        return p;
    }

    // The order matters: shutdown, then the database cleanup, which brings the state to FINALIZED,
    // and delete last, as it is refused before that. Without an interpreter this does nothing, so
    // TearDown may follow an explicit call.
    void destroy() {
        if (interpreter_ == nullptr) {
            return;
        }
        ASSERT_EQ(MIGInterpreter_shutdown(interpreter_, env_.worker()), 1);
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        EXPECT_EQ(interpreter_->state, MIG_INTERPRETER_STATE_FINALIZED);
        MIGInterpreter_delete(interpreter_, env_.worker());
        interpreter_ = nullptr;
    }

    // Registers a recorder for (prefix, remote, local) with a tag.
    void listen(const MIGRtpsGuidPrefix &prefix, uint32_t remote, uint32_t local, int tag) {
        // The registration keeps this element's address. A deque leaves its elements in place when
        // it grows at the end; a vector would move them.
        recorders_.emplace_back();
        Recorder &r = recorders_.back();
        r.calls = &calls_;
        r.tag = tag;
        unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        Recorder *self = &r;
        std::memcpy(parameter, &self, sizeof(self));
        const MIGInterpreterListenerKey key{prefix.hostId, prefix.appId, prefix.instanceId, remote,
                                            local};
        ASSERT_EQ(MIGInterpreter_assertListener(interpreter_, &key, &r.listener, parameter,
                                                env_.worker()),
                  1);
    }

    // Parses a datagram from a 4-aligned copy, at an offset when asked.
    void parse(const Bytes &datagram, size_t misalign = 0) {
        // Words give a 4-aligned start, and misalign then shifts from it. For 52 octets and
        // misalign 2 this is 57 / 4 + 1 = 15 words, 60 octets for the 54 needed; the extra word
        // also keeps an empty datagram's storage non-empty.
        std::vector<uint32_t> storage((datagram.size() + misalign + 3) / 4 + 1);
        char *start = reinterpret_cast<char *>(storage.data()) + misalign;
        std::memcpy(start, datagram.data(), datagram.size());
        MIGInterpreterReceivedMessage received{};
        received.buffer = REDABuffer{static_cast<int32_t>(datagram.size()), start};
        received.loan = -1;
        received.receptionTime = MOXNtpTime{77, 0};
        // Kept in a member so that a test can inspect the context after the parse.
        context_ = MIGInterpreter_getContext(interpreter_, 1, env_.worker());
        ASSERT_NE(context_, nullptr);
        MIGInterpreter_parse(interpreter_, context_, &received, env_.worker());
    }
    void parse(const Message &m) { parse(m.bytes()); }

    // Without a reset the counters run on, so tests that parse repeatedly compare a reading before
    // with one after.
    MIGInterpreterStat stat(int reset = 0) {
        MIGInterpreterStat s{};
        EXPECT_EQ(MIGInterpreter_getStat(interpreter_, &s, reset, env_.worker()), 1);
        return s;
    }

    // Members are initialized in this order and area_ uses env_, so env_ must come first. It is
    // also destroyed last.
    pavo::test::WorkerDatabase env_{256, "main"};
    REDAExclusiveArea *area_ = env_.area(10, "interpreter");
    pavo::test::MockClock clock_{MOXNtpTime{500, 0}};
    MIGInterpreter *interpreter_ = nullptr;
    MIGInterpreterContext *context_ = nullptr;
    std::vector<Call> calls_;
    std::deque<Recorder> recorders_;
};

} // namespace migtest

#endif
