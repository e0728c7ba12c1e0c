// Classification of RTPS messages into the per-endpoint traffic counters, and
// recognition of messages sent by the local participant itself.
#include <cstring>

#include "log/TransportLog.h"
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "rtps_wire/wire.hpp"
#include "transport/transport_udp.h"
#include "udp/UdpSubmodule.h"

namespace {

namespace rtps = pavo::rtps;
constexpr int32_t kHeaderSize = rtps::kHeaderSize;
// Where a DATA submessage's writer id stands, and the participant message
// kind when the payload is inline; where the kind stands in a payload that
// travels in a buffer of its own.
constexpr size_t kWriterIdOffset = 12;
constexpr size_t kInlineKindOffset = 64;
constexpr size_t kPayloadKindOffset = 16;

// A buffer of the gather list as a bounded byte range; a negative length or a
// missing pointer reads as empty.
struct Range {
    const unsigned char *data;
    int32_t length;
};

Range rangeOf(const REDABuffer *buffers, int32_t count, int32_t index) {
    if (buffers == nullptr || index < 0 || index >= count || buffers[index].pointer == nullptr ||
        buffers[index].length <= 0) {
        return {nullptr, 0};
    }
    return {reinterpret_cast<const unsigned char *>(buffers[index].pointer), buffers[index].length};
}

// The sending and receiving threads of a transport add to one record at once.
void add(PAVO_Transport_UDP_TrafficCounters &group, int direction, uint64_t bytes, uint64_t count) {
    constexpr auto relaxed = std::memory_order_relaxed;
    if (direction == PAVO_TRANSPORT_UDP_DIRECTION_SEND) {
        pavo::fetchAdd(group.bytes_sent, bytes, relaxed);
        pavo::fetchAdd(group.messages_sent, count, relaxed);
    } else {
        pavo::fetchAdd(group.bytes_received, bytes, relaxed);
        pavo::fetchAdd(group.messages_received, count, relaxed);
    }
}

// The walk over a gather list; the position is (buffer, offset).
class Walker {
  public:
    Walker(const REDABuffer *buffers, int32_t count) : buffers_(buffers), count_(count) {}

    // Places the walk at the first submessage; false when there is none.
    bool start() {
        const Range first = rangeOf(buffers_, count_, 0);
        if (first.length < kHeaderSize) {
            return false;
        }
        index_ = 0;
        offset_ = kHeaderSize;
        return settle();
    }
    int32_t remaining() const { return current().length - offset_; }
    // The rest of the current buffer, from the position.
    pavo::ByteReader reader() const {
        return pavo::ByteReader(current().data + offset_, static_cast<size_t>(remaining()));
    }
    int32_t index() const { return index_; }

    // Moves over n bytes, across buffers; false when that passes the last one.
    bool skip(uint32_t n) {
        while (n > static_cast<uint32_t>(remaining())) {
            n -= static_cast<uint32_t>(remaining());
            if (++index_ >= count_) {
                return false;
            }
            offset_ = 0;
        }
        offset_ += static_cast<int32_t>(n);
        return settle();
    }

  private:
    Range current() const { return rangeOf(buffers_, count_, index_); }
    // At the end of a buffer the walk goes on at the start of the next
    // non-empty one.
    bool settle() {
        while (remaining() == 0) {
            if (++index_ >= count_) {
                return false;
            }
            offset_ = 0;
        }
        return true;
    }

    const REDABuffer *buffers_;
    int32_t count_;
    int32_t index_ = 0;
    int32_t offset_ = 0;
};

enum class Decision { none, decided, stop };

// Looks at one DATA submessage at the walker's position.
Decision classifyData(PAVO_Transport_UDP_Statistics &s, const Walker &walker,
                      const REDABuffer *buffers, int32_t bufferCount, uint64_t bytes,
                      uint64_t count, int direction) {
    pavo::ByteReader sub = walker.reader();
    if (!sub.skip(kWriterIdOffset) || !sub.has(4)) {
        return Decision::none;
    }
    const uint32_t writer = sub.readU32BE();
    switch (writer) {
    case 0x000100C2u:
    case 0x00010082u:
        add(s.participant_announcements, direction, bytes, count);
        return Decision::decided;
    case 0x000003C2u:
    case 0x000004C2u:
    case 0x000003C7u:
    case 0x000004C7u:
        add(s.endpoint_discovery, direction, bytes, count);
        return Decision::decided;
    case 0x00010182u:
    case 0xFF010182u:
        add(s.participant_secondary, direction, bytes,
            direction == PAVO_TRANSPORT_UDP_DIRECTION_SEND ? count : 1);
        return Decision::decided;
    case 0xFF0200C2u:
        add(s.participant_message_kind1, direction, bytes, 1);
        return Decision::decided;
    case 0x000200C2u:
        break;
    default:
        return Decision::none;
    }
    uint32_t kind = 0;
    if (sub.seek(kInlineKindOffset) && sub.has(4)) {
        kind = sub.readU32BE();
    } else if (direction == PAVO_TRANSPORT_UDP_DIRECTION_SEND) {
        // The payload travels in its own buffer behind the inline part.
        const Range payload = rangeOf(buffers, bufferCount, walker.index() + 2);
        pavo::ByteReader r(payload.data, static_cast<size_t>(payload.length));
        r.skip(kPayloadKindOffset);
        kind = r.readU32BE();
        if (!r.ok()) {
            PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                                 &MOX_LOG_FAILED_TO_PARSE_TEMPLATE, "%s",
                                                 "UDP message. not enough space in buffer.\n");
            return Decision::stop;
        }
    } else {
        return Decision::stop;
    }
    if (kind == 1) {
        add(s.participant_message_kind1, direction, bytes, 1);
        return Decision::decided;
    }
    if (kind == 2) {
        add(s.participant_message_kind2, direction, bytes, 1);
        return Decision::decided;
    }
    return Decision::none;
}

bool isOwnMessage(const Range &first, const PAVO_Transport_UDP_Property &property) {
    if (first.length < kHeaderSize) {
        return false;
    }
    pavo::ByteReader r(first.data, static_cast<size_t>(first.length));
    r.skip(rtps::kGuidPrefixOffset);
    for (const uint32_t word : property.own_guid_prefix) {
        if (r.readU32BE() != word) {
            return false;
        }
    }
    return true;
}

// Walks the submessages; true when a recognised DATA decided the counters.
bool walk(PAVO_Transport_UDP_Statistics &s, const REDABuffer *buffers, int32_t bufferCount,
          uint64_t bytes, uint64_t count, int direction) {
    Walker walker(buffers, bufferCount);
    if (!walker.start()) {
        return false;
    }
    while (walker.remaining() >= static_cast<int32_t>(rtps::kSubmessageHeaderSize)) {
        pavo::ByteReader sub = walker.reader();
        const rtps::SubmessageHeader h = rtps::readSubmessageHeader(sub);
        if (!rtps::lengthIsValid(h)) {
            return false;
        }
        if (h.id == rtps::kData && h.length >= 12) {
            switch (classifyData(s, walker, buffers, bufferCount, bytes, count, direction)) {
            case Decision::decided:
                return true;
            case Decision::stop:
                return false;
            case Decision::none:
                break;
            }
        }
        if (rtps::endsMessage(h)) {
            return false;
        }
        if (!walker.skip(static_cast<uint32_t>(rtps::kSubmessageHeaderSize + h.length))) {
            return false;
        }
    }
    return false;
}

} // namespace

extern "C" {

void PAVO_Transport_UDP_parseMessageI(PAVO_Transport_UDP_Statistics *statistics,
                                      int *own_message_out, const struct REDABuffer *buffers,
                                      int32_t buffer_count,
                                      const PAVO_Transport_UDP_Property *property, uint64_t bytes,
                                      uint64_t count, int32_t port, int direction) {
    if (statistics == nullptr || property == nullptr) {
        return;
    }
    const bool evenPort = (port & 1) == 0;
    const Range first = rangeOf(buffers, buffer_count, 0);
    const bool rtps = first.length >= 4 && std::memcmp(first.data, "RTPS", 4) == 0;
    if (rtps) {
        if (direction == PAVO_TRANSPORT_UDP_DIRECTION_RECEIVE && property->drop_own_messages &&
            own_message_out != nullptr && isOwnMessage(first, *property)) {
            *own_message_out = 1;
            return;
        }
        if (walk(*statistics, buffers, buffer_count, bytes, count, direction)) {
            return;
        }
    }
    if (evenPort) {
        add(statistics->other_metatraffic, direction, bytes, count);
    }
}

} // extern "C"
