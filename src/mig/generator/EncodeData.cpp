// The generator context's encoders of the data submessages: only the fixed
// header goes into the scratch buffer; inline QoS, the batch's sample
// information and the payload enter the gather list as the sample's own
// buffers. DATA_FRAG decides how many fragments fit the rest of the message.
#include <cstring>

#include "generator/GeneratorImpl.h"
#include "log/MigLog.h"
#include "mig/mig_generator.h"
#include "mig/mig_rtpsMessage.h"
#include "pavo/bytes.hpp"

using namespace pavo;
using namespace pavo::mig::gen;

namespace {

// Zero octets that pad a DATA_FRAG to a multiple of 4.
char g_padding[4] = {0, 0, 0, 0};

struct External {
    REDABuffer buffers[3];
    int count = 0;
    void add(const REDABuffer &b) { buffers[count++] = b; }
    int64_t length() const {
        int64_t n = 0;
        for (int i = 0; i < count; ++i) {
            n += buffers[i].length;
        }
        return n;
    }
};

bool hasInlineQos(const MIGGeneratorSample *s, uint8_t flags) {
    return (flags & MIG_RTPS_DATA_FLAG_Q) != 0 && s->inlineQos.pointer != nullptr &&
           s->inlineQos.length > 0;
}

const REDABuffer *payloadOf(const MIGGeneratorSample *s, int index) {
    if (s->serializedData == nullptr || index < 0) {
        return nullptr;
    }
    return &s->serializedData[index].buffer;
}

void restoreOrder(MIGGeneratorContext *c) {
    c->swap = c->littleEndian == 0;
}

// Writes the fixed part (header(w) after the submessage header), appends the
// external buffers, opens the next gather entry and closes the submessage.
// The room has been checked; swap is the sample's order.
template <class Header>
int writeData(MIGGeneratorContext *c, int *failureKind, uint8_t id, uint8_t flags, int64_t size,
              int32_t fixed, const External &external, uint32_t writerObjectId, bool flushAfter,
              REDAWorker *worker, Header &&header) {
    const bool watch = watched(c);
    markStart(c, watch);
    ByteWriter w(c->writePointer, static_cast<std::size_t>(scratchFree(c)), orderOf(c));
    writeSubmessageHeader(w, id, flags, size);
    header(w);
    if (!w.ok() || static_cast<int32_t>(w.offset()) != fixed) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "submessage length");
        restoreOrder(c);
        return 0;
    }
    c->currentSubmessageId = id;
    c->writePointer += fixed;
    c->gatherBuffers[c->gatherIndex].length += fixed;
    c->messageSize += fixed;
    for (int i = 0; i < external.count; ++i) {
        c->gatherBuffers[++c->gatherIndex] = external.buffers[i];
        c->messageSize += external.buffers[i].length;
    }
    c->currentEndpointId = writerObjectId;
    c->gatherBuffers[++c->gatherIndex] = REDABuffer{0, c->writePointer};
    if (watch) {
        if (!closeSubmessage(c, failureKind, 1, worker)) {
            restoreOrder(c);
            if (flushAfter && !MIGGeneratorContext_flush(c, worker)) {
                *failureKind = kOversizeFlushFailed;
            }
            return 0;
        }
    } else {
        c->sizeEstimate = c->messageReserve + c->messageSize;
    }
    int ok = oversizeRule(c, size, failureKind, worker);
    restoreOrder(c);
    if (ok && flushAfter && !MIGGeneratorContext_flush(c, worker)) {
        *failureKind = kOversizeFlushFailed;
        ok = 0;
    }
    return ok;
}

// Inlined into each encoder, so that the writer's position stays in registers.
[[gnu::always_inline]] inline void writeCommon(ByteWriter &w, uint16_t extraFlags,
                                               bool extraInOrder, uint16_t toInlineQos,
                                               uint32_t readerObjectId, uint32_t writerObjectId,
                                               const REDASequenceNumber &sn) {
    if (extraInOrder) {
        w.writeU16(extraFlags);
    } else {
        w.writeU16BE(extraFlags);
    }
    w.writeU16(toInlineQos);
    w.writeU32BE(readerObjectId);
    w.writeU32BE(writerObjectId);
    writeSn(w, sn);
}

// The byte of a DATA to all readers that the corruption test sends inverted.
unsigned char *tamperPoint(const REDABuffer &payload, uint32_t snLow) {
    auto *p = reinterpret_cast<unsigned char *>(payload.pointer);
    int64_t left = payload.length;
    if (p == nullptr || left < 4) {
        return nullptr;
    }
    if (p[0] == 0 && p[1] == 0) {
        if ((p[3] & 0x01) == 0) {
            p += 4;
            left -= 4;
        }
        p += 20;
        left -= 20;
    }
    p += 4;
    left -= 4;
    if (left <= 0) {
        return nullptr;
    }
    return p + (snLow % static_cast<uint64_t>(left));
}

// DATA and DATA_SESSION: fixed part 24 or 32 octets.
int addPlainData(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                 uint32_t readerObjectId, uint32_t writerObjectId, MIGGeneratorSample *sample,
                 int encapsulationIndex, int afterFlush, REDAWorker *worker, bool session) {
    if (sample == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const int32_t fixed = session ? 32 : 24;
    const uint8_t flags = sample->flags;
    External external;
    if (hasInlineQos(sample, flags)) {
        external.add(sample->inlineQos);
    }
    const REDABuffer *payload = nullptr;
    if ((flags & (MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K)) != 0) {
        payload = payloadOf(sample, encapsulationIndex);
        if (payload == nullptr || payload->length < 0) {
            MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "serialized data");
            return 0;
        }
        external.add(*payload);
    }
    const int64_t size = fixed + external.length();
    if (outSize != nullptr) {
        *outSize = static_cast<int32_t>(size);
    }
    if (!hasRoom(c, size, fixed, external.count, failureKind, afterFlush)) {
        return 0;
    }
    c->swap = (flags & MIG_RTPS_FLAG_E) == 0;
    const int ok =
        writeData(c, failureKind, session ? MIG_RTPS_DATA_SESSION : MIG_RTPS_DATA, flags, size,
                  fixed, external, writerObjectId, false, worker, [&](ByteWriter &w) {
                      writeCommon(w, sample->extraFlags, false, session ? 24 : 16, readerObjectId,
                                  writerObjectId, sample->sn);
                      if (session) {
                          writeSn(w, sample->virtualSn);
                      }
                  });
    if (ok && !session && payload != nullptr && readerObjectId == 0 &&
        c->securityProperty != nullptr && c->securityProperty->taintData != 0) {
        c->tamperPointer = tamperPoint(*payload, sample->sn.low);
    }
    return ok;
}

void logNoRoom(int afterFlush, const char *format, uint32_t writerObjectId, int a, int b, int c) {
    if (afterFlush != 0) {
        MIGLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                  &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE, format,
                                  writerObjectId, a, b, c);
    }
}

} // namespace

extern "C" {

int MIGGeneratorContext_addData(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                                uint32_t readerObjectId, uint32_t writerObjectId,
                                MIGGeneratorSample *sample, int encapsulationIndex, int afterFlush,
                                REDAWorker *worker) {
    return addPlainData(c, outSize, failureKind, readerObjectId, writerObjectId, sample,
                        encapsulationIndex, afterFlush, worker, false);
}

int MIGGeneratorContext_addDataSession(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                                       uint32_t readerObjectId, uint32_t writerObjectId,
                                       MIGGeneratorSample *sample, int encapsulationIndex,
                                       int afterFlush, REDAWorker *worker) {
    return addPlainData(c, outSize, failureKind, readerObjectId, writerObjectId, sample,
                        encapsulationIndex, afterFlush, worker, true);
}

int MIGGeneratorContext_addDataBatch(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                                     uint32_t readerObjectId, uint32_t writerObjectId,
                                     MIGGeneratorSample *sample, int encapsulationIndex,
                                     int afterFlush, REDAWorker *worker) {
    constexpr int32_t kFixed = 40;
    const REDABuffer *payload = sample != nullptr ? payloadOf(sample, encapsulationIndex) : nullptr;
    if (payload == nullptr || payload->length < 0 || sample->sampleInfoList == nullptr ||
        sample->sampleInfoList[encapsulationIndex].length < 0) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const uint8_t flags = sample->flags;
    External external;
    if (hasInlineQos(sample, flags)) {
        external.add(sample->inlineQos);
    }
    external.add(sample->sampleInfoList[encapsulationIndex]);
    external.add(*payload);
    const int64_t size = kFixed + external.length();
    if (outSize != nullptr) {
        *outSize = static_cast<int32_t>(size);
    }
    if (!hasRoom(c, size, kFixed, external.count, failureKind, afterFlush)) {
        return 0;
    }
    c->swap = (flags & MIG_RTPS_FLAG_E) == 0;
    return writeData(c, failureKind, MIG_RTPS_DATA_BATCH, flags, size, kFixed, external,
                     writerObjectId, false, worker, [&](ByteWriter &w) {
                         writeCommon(w, sample->extraFlags, true, 32, readerObjectId,
                                     writerObjectId, sample->sn);
                         writeSn(w, sample->virtualSn);
                         w.writeU32(sample->offsetToLastSampleSn);
                         w.writeU32(sample->batchSampleCount);
                     });
}

int MIGGeneratorContext_addDataFragEx(MIGGeneratorContext *c, int32_t *outSize,
                                      uint32_t readerObjectId, uint32_t writerObjectId,
                                      MIGGeneratorSample *sample, int fragmentCount,
                                      int firstFragment, int *failureKind, int32_t *fragmentsAdded,
                                      int legacyFragFlags, int encapsulationIndex, int session,
                                      int afterFlush, REDAWorker *worker) {
    *failureKind = 1;
    if (fragmentsAdded == nullptr || sample == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *fragmentsAdded = 0;
    const REDABuffer *payload = payloadOf(sample, encapsulationIndex);
    const int64_t sampleSize = payload != nullptr ? payload->length : -1;
    const int64_t fragmentSize =
        sample->fragmentSize < sampleSize ? sample->fragmentSize : sampleSize;
    const int64_t offset = (static_cast<int64_t>(firstFragment) - 1) * fragmentSize;
    // A fragment size of 0 or beyond the 16-bit field, or a first fragment
    // outside the sample, cannot be written.
    if (payload == nullptr || payload->pointer == nullptr || fragmentSize <= 0 ||
        fragmentSize > 0xFFFF || firstFragment < 1 || fragmentCount < 1 || offset >= sampleSize) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const uint8_t id = session != 0 ? MIG_RTPS_DATA_FRAG_SESSION : MIG_RTPS_DATA_FRAG;
    const int32_t headerSize = session != 0 ? 44 : 36;
    uint8_t flags = sample->flags;
    if (legacyFragFlags != 0) {
        flags = static_cast<uint8_t>(flags & ~MIG_RTPS_DATA_FLAG_K);
    } else {
        const bool key = (flags & MIG_RTPS_DATA_FLAG_K) != 0;
        flags = static_cast<uint8_t>(flags & ~(MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K));
        if (key) {
            flags |= MIG_RTPS_DATA_FRAG_FLAG_K;
        }
    }
    if (firstFragment > 1) {
        flags = static_cast<uint8_t>(flags & ~MIG_RTPS_DATA_FLAG_Q);
    }
    if (scratchFree(c) < headerSize) {
        *failureKind = kNoRoom;
        if (afterFlush != 0) {
            MIGLog_messageParamString(
                MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                "Scratch buffer. writerObjectId: %x. Maximum scratch buffer size: %d. Current "
                "scratch buffer size: %d. New submessage size: %d.\n\tIf this problem persists, "
                "consider increasing 'gather_send_buffer_count_max'.\n",
                writerObjectId, c->scratchSize, scratchUsed(c), headerSize);
        }
        return 0;
    }
    const bool qos = hasInlineQos(sample, flags);
    const int32_t entries = qos ? 2 : 1;
    const int64_t fixed = headerSize + (qos ? sample->inlineQos.length : 0);
    if (c->gatherIndex + entries >= c->gatherCountMax ||
        c->protectedCount + entries >= c->gatherCountMax) {
        *failureKind = kNoRoom;
        logNoRoom(afterFlush,
                  "Gather send buffers for optional RTPS parameters. writerObjectId: %x. Extra "
                  "gather buffer count: %d. Current gather buffer index: %d. Maximum gather "
                  "buffer count: %d.\n\tIf this problem persists, consider increasing "
                  "'gather_send_buffer_count_max'.\n",
                  writerObjectId, entries, c->gatherIndex, c->gatherCountMax);
        return 0;
    }
    if (qos && !sizeFits(c, fixed)) {
        *failureKind = kNoRoom;
        logNoRoom(afterFlush,
                  "Message size. writerObjectId: %x. New submessage size: %d. Current message "
                  "size: %d. Effective maximum message size: %d.\n\tIf this problem persists, "
                  "consider increasing 'message_size_max'.\n",
                  writerObjectId, static_cast<int>(fixed), c->messageSize, c->messageSizeMax);
        return 0;
    }
    const auto round4 = [](int64_t n) { return (n + 3) & ~int64_t{3}; };
    const int64_t remaining = sampleSize - offset;
    const int64_t available =
        static_cast<int64_t>(c->messageSizeMax) - c->sizeEstimate - fixed - c->submessageReserve;
    int64_t count = 0;
    int64_t dataLength = 0;
    bool flushAfter = false;
    if (round4(remaining) <= available) {
        const int64_t left = (remaining + fragmentSize - 1) / fragmentSize;
        count = left <= fragmentCount ? left : fragmentCount;
        dataLength = left <= fragmentCount ? remaining : fragmentCount * fragmentSize;
    } else {
        int64_t n = available > 0 ? available / fragmentSize : 0;
        if (n > 0 && round4(n * fragmentSize) > available) {
            --n;
        }
        if (n >= fragmentCount) {
            count = fragmentCount;
        } else if (n > 0) {
            count = n;
            flushAfter = true;
        } else {
            *failureKind = kNoRoom;
            if (afterFlush != 0) {
                MIGLog_messageParamString(
                    MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                    "No fragments fit. writerObjectId: %x. Available space: %d. Fragment size: "
                    "%d. Effective maximum message size: %d. Estimated message size: %d. New "
                    "submessage size: %d. Maximum encoded submessage overhead: %d.\n\tIf this "
                    "problem persists, consider increasing "
                    "'dds.participant.protocol.rtps_overhead'.\n",
                    writerObjectId, static_cast<int>(available), static_cast<int>(fragmentSize),
                    c->messageSizeMax, c->sizeEstimate, static_cast<int>(fixed),
                    c->submessageReserve);
            }
            return 0;
        }
        dataLength = count * fragmentSize;
    }
    if (dataLength > remaining) {
        dataLength = remaining;
    }
    const int64_t padding = round4(dataLength) - dataLength;
    if (padding > 0) {
        const bool gatherFull = c->gatherIndex + entries + 1 >= c->gatherCountMax;
        if (gatherFull || c->protectedCount + entries + 2 >= c->gatherCountMax) {
            *failureKind = kNoRoom;
            logNoRoom(afterFlush,
                      "Gather send buffers for data padding. writerObjectId: %x. Extra gather "
                      "buffer count: %d. Current gather buffer index: %d. Maximum gather buffer "
                      "count: %d.\n\tIf this problem persists, consider increasing "
                      "'gather_send_buffer_count_max'.\n",
                      writerObjectId, entries + (gatherFull ? 1 : 2), c->gatherIndex,
                      c->gatherCountMax);
            return 0;
        }
    }
    const int64_t size = fixed + dataLength + padding;
    if (outSize != nullptr) {
        *outSize = static_cast<int32_t>(size);
    }
    External external;
    if (qos) {
        external.add(sample->inlineQos);
    }
    external.add(REDABuffer{static_cast<int32_t>(dataLength), payload->pointer + offset});
    if (padding > 0) {
        external.add(REDABuffer{static_cast<int32_t>(padding), g_padding});
    }
    *fragmentsAdded = static_cast<int32_t>(count);
    c->swap = (flags & MIG_RTPS_FLAG_E) == 0;
    return writeData(c, failureKind, id, flags, size, headerSize, external, writerObjectId,
                     flushAfter, worker, [&](ByteWriter &w) {
                         writeCommon(w, sample->extraFlags, false, session != 0 ? 36 : 28,
                                     readerObjectId, writerObjectId, sample->sn);
                         if (session != 0) {
                             writeSn(w, sample->virtualSn);
                         }
                         w.writeU32(static_cast<uint32_t>(firstFragment));
                         w.writeU16(static_cast<uint16_t>(count));
                         w.writeU16(static_cast<uint16_t>(fragmentSize));
                         w.writeU32(static_cast<uint32_t>(sampleSize));
                     });
}

} // extern "C"
