// Helpers shared by the generator's sources (private to the module): the
// room rule, the submessage header, the close of a submessage and the reset
// of a context between messages.
#ifndef mig_GeneratorImpl_h
#define mig_GeneratorImpl_h
#include <cstdint>
#include <cstring>

#include "log/MigLog.h"
#include "mig/mig_generator.h"
#include "mig/mig_rtpsMessage.h"
#include "pavo/bytes.hpp"

namespace pavo::mig::gen {

constexpr int kSubmodule = MIG_SUBMODULE_MASK_GENERATOR;
constexpr int32_t kSubmessageLengthMax = 65536;
constexpr int kNoRoom = 2;
constexpr int kOversizeFlushFailed = 3;

inline ByteOrder orderOf(const MIGGeneratorContext *c) {
    return c->swap != 0 ? ByteOrder::Big : ByteOrder::Little;
}
inline int32_t scratchUsed(const MIGGeneratorContext *c) {
    return static_cast<int32_t>(c->writePointer - c->scratchBuffer);
}
inline int32_t scratchFree(const MIGGeneratorContext *c) {
    return c->scratchSize - scratchUsed(c);
}
inline bool protecting(const MIGGeneratorContext *c) {
    return c->securityProperty != nullptr && c->securityProperty->submessageProtected != 0;
}
inline bool hooked(const MIGGeneratorContext *c) {
    return c->listener != nullptr && c->listener->onSubmessage != nullptr;
}
// A submessage is closed through processCurrSubmessageBuffers when it is to
// be protected or watched.
inline bool watched(const MIGGeneratorContext *c) {
    return protecting(c) || hooked(c);
}
inline int protectedBase(const MIGGeneratorContext *c) {
    return (c->headerExtension != 0 || c->checksum != 0) ? 2 : 1;
}
inline uint8_t withE(const MIGGeneratorContext *c, unsigned char flags) {
    return static_cast<uint8_t>(c->littleEndian != 0 ? (flags | MIG_RTPS_FLAG_E)
                                                     : (flags & ~MIG_RTPS_FLAG_E));
}
inline bool samePrefix(const uint32_t *a, const uint32_t *b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}
// Whether the receiver state already names prefix, so that no INFO_DST is
// needed; a submessage to all readers under a security property marks the
// message undirected either way.
inline bool destinationInEffect(MIGGeneratorContext *c, const uint32_t *prefix,
                                const MIGGeneratorReceiverHandles *receiverHandles) {
    if (c->securityProperty != nullptr && receiverHandles == nullptr) {
        c->undirected = 1;
    }
    return samePrefix(prefix, c->destinationPrefix);
}

// The message-size tests of the room rule.
inline bool sizeFits(const MIGGeneratorContext *c, int64_t size) {
    return static_cast<int64_t>(c->messageSizeMax) - c->messageSize >= size &&
           static_cast<int64_t>(c->messageSizeMax) - c->sizeEstimate - c->submessageReserve >= size;
}

// Whether a submessage of size octets, scratchPart of them in the scratch
// buffer, with extra gather entries, fits the message being built.
inline bool roomFor(const MIGGeneratorContext *c, int64_t size, int64_t scratchPart,
                    int32_t extra) {
    return sizeFits(c, size) && scratchFree(c) >= scratchPart &&
           c->gatherIndex + extra < c->gatherCountMax &&
           c->protectedCount + extra < c->gatherCountMax;
}
// The failure half of the room rule: failureKind 2, logged only after a flush.
bool noRoom(MIGGeneratorContext *c, int64_t size, int64_t scratchPart, int32_t extra,
            int *failureKind, int afterFlush);
// The room rule: a submessage of size octets on the wire of which scratchPart
// go into the scratch buffer and that adds extra gather entries. On no room
// sets failureKind 2 and logs only after a flush.
inline bool hasRoom(MIGGeneratorContext *c, int64_t size, int64_t scratchPart, int32_t extra,
                    int *failureKind, int afterFlush) {
    return roomFor(c, size, scratchPart, extra) ||
           noRoom(c, size, scratchPart, extra, failureKind, afterFlush);
}

// Logs "INSUFFICIENT SPACE FAILURE" with a message-size text.
void logMessageSize(const MIGGeneratorContext *c, int64_t size);

// The submessage header at the writer; octetsToNextHeader 0 beyond 64 KiB.
inline void writeSubmessageHeader(ByteWriter &w, uint8_t id, uint8_t flags, int64_t size) {
    w.writeU8(id);
    w.writeU8(flags);
    w.writeU16(size > kSubmessageLengthMax ? 0 : static_cast<uint16_t>(size - 4));
}

inline void writeSn(ByteWriter &w, const REDASequenceNumber &sn) {
    w.writeU32(static_cast<uint32_t>(sn.high));
    w.writeU32(sn.low);
}
inline void writePrefix(ByteWriter &w, const uint32_t *prefix) {
    w.writeU32BE(prefix[0]);
    w.writeU32BE(prefix[1]);
    w.writeU32BE(prefix[2]);
}
inline void writeGuid(ByteWriter &w, const MIGRtpsGuid &g) {
    w.writeU32BE(g.hostId);
    w.writeU32BE(g.appId);
    w.writeU32BE(g.instanceId);
    w.writeU32BE(g.objectId);
}
// RTPS Time_t as this system sends it.
inline void writeTime(ByteWriter &w, const MOXNtpTime *time) {
    if (time == nullptr || time->sec >= 0xFFFFFFFFll) {
        w.writeU32(0xFFFFFFFFu);
        w.writeU32(0xFFFFFFFEu);
    } else if (time->sec == -1 && (time->frac == 0xFFFFFFFFu || time->frac == 0)) {
        w.writeU32(0xFFFFFFFFu);
        w.writeU32(0xFFFFFFFFu);
    } else {
        w.writeU32(static_cast<uint32_t>(time->sec));
        w.writeU32(time->frac);
    }
}
inline int32_t bitmapWords(const MIGRtpsBitmap *b) {
    return (b->numBits + 31) / 32;
}
void writeBitmap(ByteWriter &w, const MIGRtpsBitmap *b);
inline bool bitmapValid(const MIGRtpsBitmap *b) {
    return b != nullptr && b->numBits >= 0 && b->numBits <= MIG_RTPS_BITMAP_BITS_MAX;
}

// Marks the start of a submessage when it is watched (watched(c), asked
// once per submessage by the caller).
inline void markStart(MIGGeneratorContext *c, bool watch) {
    if (watch) {
        c->submessageStart = c->writePointer;
        c->submessageStartIndex = c->gatherIndex;
    }
}

// Closes a submessage wholly in the scratch buffer (isFinal 0) or one that
// opened a new gather entry (isFinal 1); logs a failed close.
int closeSubmessage(MIGGeneratorContext *c, int *failureKind, int isFinal, REDAWorker *worker);

// The flush of the oversize rule; failureKind 3 when it fails.
int oversizeFlush(MIGGeneratorContext *c, int *failureKind, REDAWorker *worker);
// The oversize rule after a submessage of size octets.
inline int oversizeRule(MIGGeneratorContext *c, int64_t size, int *failureKind,
                        REDAWorker *worker) {
    return size <= kSubmessageLengthMax ? 1 : oversizeFlush(c, failureKind, worker);
}

// Writes a submessage of size octets wholly into the scratch buffer after
// the room check: header, then body(w) in the submessage's order; then
// accounting, close, oversize rule. The body must write size - 4 octets.
// Inlined into each caller, so that a fixed size folds into the checks.
template <class Body>
[[gnu::always_inline]] inline int addInScratch(MIGGeneratorContext *c, int *failureKind,
                                               int afterFlush, uint8_t id, unsigned char flags,
                                               int64_t size, uint32_t endpointId,
                                               REDAWorker *worker, Body &&body) {
    if (!hasRoom(c, size, size, 0, failureKind, afterFlush)) {
        return 0;
    }
    const bool watch = watched(c);
    markStart(c, watch);
    ByteWriter w(c->writePointer, static_cast<std::size_t>(scratchFree(c)), orderOf(c));
    writeSubmessageHeader(w, id, withE(c, flags), size);
    body(w);
    if (!w.ok() || static_cast<int64_t>(w.offset()) != size) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "submessage length");
        return 0;
    }
    c->currentSubmessageId = id;
    c->writePointer += size;
    c->messageSize += static_cast<int32_t>(size);
    c->gatherBuffers[c->gatherIndex].length += static_cast<int32_t>(size);
    c->currentEndpointId = endpointId;
    if (watch) {
        if (!closeSubmessage(c, failureKind, 0, worker)) {
            c->swap = c->littleEndian == 0;
            return 0;
        }
    } else {
        c->sizeEstimate = c->messageReserve + c->messageSize;
    }
    const int ok = oversizeRule(c, size, failureKind, worker);
    c->swap = c->littleEndian == 0;
    return ok;
}

// Whether a sample with flags (I: no timestamp) and time needs an INFO_TS:
// an invalidation while a time is in effect, or a time other than the one in
// effect.
inline int timestampNeeded(const MIGGeneratorContext *c, unsigned char flags,
                           const MOXNtpTime *time) {
    if ((flags & MIG_RTPS_INFO_TS_FLAG_I) != 0) {
        return c->timestampInEffect;
    }
    if (c->timestampInEffect == 0) {
        return 1;
    }
    const MOXNtpTime t = time != nullptr ? *time : MOXNtpTime MOX_NTP_TIME_INFINITE;
    return t.sec != c->timestamp.sec || t.frac != c->timestamp.frac;
}
// An INFO_TS with flags and time (none with the I flag), and the receiver
// state it leaves.
[[gnu::always_inline]] inline int addTimestamp(MIGGeneratorContext *c, int *failureKind,
                                               unsigned char flags, const MOXNtpTime *time,
                                               int afterFlush, REDAWorker *worker) {
    // Each case with its own fixed size.
    const bool invalidate = (flags & MIG_RTPS_INFO_TS_FLAG_I) != 0;
    const int ok = invalidate
                       ? addInScratch(c, failureKind, afterFlush, MIG_RTPS_INFO_TS, flags, 4,
                                      MIG_RTPS_OBJECT_ID_PARTICIPANT, worker, [](ByteWriter &) {})
                       : addInScratch(c, failureKind, afterFlush, MIG_RTPS_INFO_TS, flags, 12,
                                      MIG_RTPS_OBJECT_ID_PARTICIPANT, worker,
                                      [&](ByteWriter &w) { writeTime(w, time); });
    if (!ok) {
        return 0;
    }
    if (invalidate) {
        c->timestampInEffect = 0;
    } else {
        c->timestamp = time != nullptr ? *time : MOXNtpTime MOX_NTP_TIME_INFINITE;
        c->timestampInEffect = 1;
    }
    return 1;
}

// The receiver state at the start of every message.
void resetReceiverState(MIGGeneratorContext *c);
// Everything a new message starts with: receiver state, scratch, gather
// list, header extension or CRC submessage, reserves accounting, lists.
void resetMessage(MIGGeneratorContext *c, REDAWorker *worker);
// resetMessage for a context whose receiver state is the start state but for
// the timestamp, with no header extension, checksum, protection or tamper
// pointer: the same outcome, with less to undo (the hold's joined parts).
void resetPlainMessage(MIGGeneratorContext *c);

// The sender the destinations belong to: a group's own, else the context's.
MOXNetioSender *senderOf(const MIGGeneratorContext *c);

// Whether the worker's context, left by a join, already stands as
// MIGGenerator_beginMessage(g, -1, nullptr, destinations, count,
// transportPriority, securityProperty) would leave it; beginAsJoined then
// completes that begin.
bool begunAsJoined(const MIGGenerator *g, const MIGGeneratorContext *c,
                   const REDAWeakReference *destinations, int count, int transportPriority,
                   const MIGGeneratorSecurityProperty *securityProperty);
void beginAsJoined(MIGGenerator *g, MIGGeneratorContext *c, const REDAWeakReference *destinations,
                   REDAWorker *worker);

} // namespace pavo::mig::gen

#endif
