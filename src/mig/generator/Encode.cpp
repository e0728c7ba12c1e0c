// The generator context's encoders of the information and control
// submessages, the rules every encoder shares (room, byte order, closing,
// oversize) and the per-message lists of directed receivers.
#include <cstring>

#include "generator/GeneratorImpl.h"
#include "log/MigLog.h"
#include "mig/mig_generator.h"
#include "mig/mig_log.h"
#include "mig/mig_rtpsMessage.h"
#include "pavo/bytes.hpp"
#include "reda/reda_inlineList.h"

namespace pavo::mig::gen {

namespace {

constexpr uint32_t kParticipantId = MIG_RTPS_OBJECT_ID_PARTICIPANT;

// Entity kinds whose submessages the interceptor protects.
bool isEndpoint(uint32_t objectId) {
    switch (objectId & 0x3Fu) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x07:
    case 0x0C:
    case 0x0D:
    case 0x3C:
    case 0x3D:
        return true;
    default:
        return false;
    }
}

void unlinkAll(REDAInlineList *list) {
    REDAInlineListNode *node = REDAInlineList_getLast(list);
    while (node != nullptr && node != &list->sentinel) {
        REDAInlineListNode *previous = node->prev;
        node->list = nullptr;
        node->next = nullptr;
        node->prev = nullptr;
        node = previous;
    }
    REDAInlineList_initialize(list);
}

bool appendProtected(MIGGeneratorContext *c, const REDABuffer &buffer) {
    if (c->protectedList == nullptr || c->protectedCount >= c->gatherCapacity) {
        MIGLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "too many buffers in submessage");
        return false;
    }
    c->protectedList[c->protectedCount++] = buffer;
    c->sizeEstimate += buffer.length;
    return true;
}

MIGRtpsGuid endpointGuid(const MIGGeneratorContext *c) {
    return MIGRtpsGuid{c->guidPrefix[0], c->guidPrefix[1], c->guidPrefix[2], c->currentEndpointId};
}

void linkDirected(REDAInlineList *list, MIGInterceptorHandleNode *node) {
    if (node != nullptr && node->handle != nullptr && node->node.list == nullptr) {
        REDAInlineList_addNodeToBackEA(list, &node->node);
    }
}

} // namespace

void logMessageSize(const MIGGeneratorContext *c, int64_t size) {
    MIGLog_messageParamString(
        MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
        "Message size. New submessage size: %d. Current message size: %d. Effective maximum "
        "message size: %d.\n\tIf this problem persists, consider increasing "
        "'message_size_max'.\n",
        static_cast<int>(size), c->messageSize, c->messageSizeMax);
}

bool noRoom(MIGGeneratorContext *c, int64_t size, int64_t scratchPart, int32_t extra,
            int *failureKind, int afterFlush) {
    *failureKind = kNoRoom;
    if (afterFlush == 0) {
        return false;
    }
    if (!sizeFits(c, size)) {
        logMessageSize(c, size);
    } else {
        MIGLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
            "Gather send buffers and scratch buffer. New buffer size: %d. Current scratch "
            "buffer size: %d. Maximum scratch buffer size: %d. Extra gather buffer count: %d. "
            "Current gather buffer index: %d. Maximum gather buffer count: %d.\n\tIf this "
            "problem persists, consider increasing 'gather_send_buffer_count_max'.\n",
            static_cast<int>(scratchPart), scratchUsed(c), c->scratchSize, extra, c->gatherIndex,
            c->gatherCountMax);
    }
    return false;
}

void writeBitmap(ByteWriter &w, const MIGRtpsBitmap *b) {
    writeSn(w, b->base);
    w.writeU32(static_cast<uint32_t>(b->numBits));
    for (int32_t i = 0; i < bitmapWords(b); ++i) {
        w.writeU32(b->bits[i]);
    }
}

int closeSubmessage(MIGGeneratorContext *c, int *failureKind, int isFinal, REDAWorker *worker) {
    if (!MIGGeneratorContext_processCurrSubmessageBuffers(c, failureKind, "", isFinal, worker)) {
        if (*failureKind != kNoRoom) {
            MIGLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "process current submessage buffers");
        }
        return 0;
    }
    return 1;
}

int oversizeFlush(MIGGeneratorContext *c, int *failureKind, REDAWorker *worker) {
    if (!MIGGeneratorContext_flush(c, worker)) {
        *failureKind = kOversizeFlushFailed;
        return 0;
    }
    return 1;
}

void resetReceiverState(MIGGeneratorContext *c) {
    c->sourceVersion = MIG_RTPS_PROTOCOL_VERSION;
    c->sourceVendorId = MIG_RTPS_VENDOR_ID;
    std::memcpy(c->sourcePrefix, c->guidPrefix, sizeof(c->sourcePrefix));
    std::memset(c->destinationPrefix, 0, sizeof(c->destinationPrefix));
    std::memset(c->unicastReplyAddress, 0, sizeof(c->unicastReplyAddress));
    std::memset(c->multicastReplyAddress, 0, sizeof(c->multicastReplyAddress));
    c->unicastReplyPort = 0;
    c->multicastReplyPort = 0;
    c->timestamp = MOXNtpTime{0, 0};
    c->timestampInEffect = 0;
}

} // namespace pavo::mig::gen

using namespace pavo;
using namespace pavo::mig::gen;

extern "C" {

void MIGGeneratorContextSecurityState_removeDirectedInterceptorHandles(
    MIGGeneratorContextSecurityState *securityState,
    const MIGGeneratorSecurityProperty *securityProperty) {
    if (securityState == nullptr || securityProperty == nullptr) {
        return;
    }
    if (securityProperty->submessageProtected != 0 &&
        securityState->directedEndpointReceivers != nullptr) {
        unlinkAll(securityState->directedEndpointReceivers);
    }
    if (securityProperty->rtpsProtected != 0 &&
        securityState->directedParticipantReceivers != nullptr) {
        unlinkAll(securityState->directedParticipantReceivers);
    }
}

int MIGGeneratorContext_processCurrSubmessageBuffers(MIGGeneratorContext *c, int *failureKind,
                                                     const char *, int isFinal,
                                                     REDAWorker *worker) {
    const int32_t count = c->gatherIndex - c->submessageStartIndex + (isFinal != 0 ? 0 : 1);
    if (count > MIG_GENERATOR_SUBMESSAGE_BUFFER_MAX || count < 1) {
        MIGLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "too many buffers in submessage");
        return 0;
    }
    c->currentSubmessage[0] =
        REDABuffer{static_cast<int32_t>(c->writePointer - c->submessageStart), c->submessageStart};
    for (int32_t i = 1; i < count; ++i) {
        c->currentSubmessage[i] = c->gatherBuffers[c->submessageStartIndex + i];
    }
    const MIGRtpsGuid guid = endpointGuid(c);
    bool protectedOutput = false;
    if (protecting(c) && isEndpoint(c->currentEndpointId)) {
        if (c->listener != nullptr && c->listener->onBeforeSubmessageEncode != nullptr) {
            c->listener->onBeforeSubmessageEncode(c->listener->data, c->currentSubmessage, count,
                                                  c->currentSubmessageId, &guid);
        }
        MIGGeneratorSecurityProperty *sp = c->securityProperty;
        const int32_t room = MIG_GENERATOR_PROTECTION_BUFFER_SIZE - c->protectedBytesUsed;
        REDABuffer output{room, c->submessageProtectionBuffer + c->protectedBytesUsed};
        REDAInlineList *receivers = REDAInlineList_getSize(&sp->directedEndpointReceivers) > 0
                                        ? &sp->directedEndpointReceivers
                                        : &sp->allEndpointReceivers;
        if (c->interceptor == nullptr || c->interceptor->function == nullptr ||
            !c->interceptor->function(c->interceptor, &output, c->currentSubmessage, count,
                                      c->currentEndpointId, sp->localEndpointHandle, receivers, 0,
                                      worker) ||
            output.length < 0 || output.length > room) {
            MIGLog_exception(kSubmodule, &MIG_LOG_GENERATOR_ENCODE_SUBMESSAGE_FAILURE);
            return 0;
        }
        if (output.length > 0) {
            const int64_t total = static_cast<int64_t>(c->protectedBytesUsed) + output.length;
            if (total > c->messageSizeMax) {
                *failureKind = kNoRoom;
                MIGLog_debug(kSubmodule,
                             &MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_MESSAGE_SIZE_FAILURE_ddd,
                             static_cast<int>(total), 0, c->messageSizeMax);
                return 0;
            }
            if (!appendProtected(c, output)) {
                return 0;
            }
            c->protectedBytesUsed += output.length;
            protectedOutput = true;
        }
    }
    if (!protectedOutput) {
        if (protecting(c)) {
            for (int32_t i = 0; i < count; ++i) {
                if (!appendProtected(c, c->currentSubmessage[i])) {
                    return 0;
                }
            }
        } else {
            c->sizeEstimate = c->messageReserve + c->messageSize;
        }
    }
    if (hooked(c)) {
        if (protectedOutput) {
            REDABuffer &last = c->protectedList[c->protectedCount - 1];
            REDABuffer watchedOutput = last;
            c->listener->onSubmessage(c->listener->data, &watchedOutput, 1, c->currentSubmessageId,
                                      &guid);
            last = watchedOutput;
        } else {
            c->listener->onSubmessage(c->listener->data, c->currentSubmessage, count,
                                      c->currentSubmessageId, &guid);
            if (isFinal != 0) {
                REDABuffer &head = c->gatherBuffers[c->submessageStartIndex];
                head.length = static_cast<int32_t>(c->submessageStart - head.pointer) +
                              c->currentSubmessage[0].length;
                for (int32_t i = 1; i < count; ++i) {
                    c->gatherBuffers[c->submessageStartIndex + i].length =
                        c->currentSubmessage[i].length;
                }
            }
        }
    }
    return 1;
}

void MIGGeneratorContext_serializeBitmap(MIGGeneratorContext *c, const MIGRtpsBitmap *bitmap) {
    if (!bitmapValid(bitmap)) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    ByteWriter w(c->writePointer, static_cast<std::size_t>(scratchFree(c)), orderOf(c));
    writeBitmap(w, bitmap);
    if (w.ok()) {
        c->writePointer += w.offset();
        c->messageSize += static_cast<int32_t>(w.offset());
    }
}

int MIGGeneratorContext_addInfoDestination(MIGGeneratorContext *c, int32_t *outSize,
                                           int *failureKind, unsigned char flags,
                                           const uint32_t *guidPrefix,
                                           const MIGGeneratorReceiverHandles *receiverHandles,
                                           int afterFlush, REDAWorker *worker) {
    constexpr int32_t kSize = 16;
    static const uint32_t kZero[3] = {0, 0, 0};
    const uint32_t *prefix = guidPrefix != nullptr ? guidPrefix : kZero;
    MIGGeneratorSecurityProperty *sp = c->securityProperty;
    const bool guarded = sp != nullptr && (sp->submessageProtected != 0 || sp->rtpsProtected != 0);
    if (destinationInEffect(c, prefix, receiverHandles)) {
        if (outSize != nullptr) {
            *outSize = kSize;
        }
        return 1;
    }
    if (sp != nullptr && receiverHandles == nullptr) {
        if (guarded) {
            MIGGeneratorContextSecurityState_removeDirectedInterceptorHandles(&c->securityState,
                                                                              sp);
        }
    } else {
        if (guarded) {
            if (sp->submessageProtected != 0) {
                unlinkAll(&sp->directedEndpointReceivers);
                linkDirected(&sp->directedEndpointReceivers, receiverHandles->directedEndpointNode);
            }
            if (sp->rtpsProtected != 0 && c->undirected == 0) {
                linkDirected(&sp->directedParticipantReceivers,
                             receiverHandles->directedParticipantNode);
            }
        }
    }
    const int ok =
        addInScratch(c, failureKind, afterFlush, MIG_RTPS_INFO_DST, flags, kSize, kParticipantId,
                     worker, [&](ByteWriter &w) { writePrefix(w, prefix); });
    if (!ok) {
        return 0;
    }
    std::memcpy(c->destinationPrefix, prefix, sizeof(c->destinationPrefix));
    if (outSize != nullptr) {
        *outSize = kSize;
    }
    return 1;
}

int MIGGeneratorContext_needInfoTimestamp(const MIGGeneratorContext *c, unsigned char flags,
                                          const MOXNtpTime *time) {
    return timestampNeeded(c, flags, time);
}

int MIGGeneratorContext_addInfoTimestamp(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                                         unsigned char flags, const MOXNtpTime *time,
                                         int afterFlush, REDAWorker *worker) {
    if (outSize != nullptr) {
        *outSize = (flags & MIG_RTPS_INFO_TS_FLAG_I) != 0 ? 4 : 12;
    }
    return addTimestamp(c, failureKind, flags, time, afterFlush, worker);
}

int MIGGeneratorContext_addInfoSource(MIGGeneratorContext *c, int *failureKind, unsigned char flags,
                                      const unsigned char *address, uint16_t version,
                                      uint16_t vendorId, const uint32_t *guidPrefix, int afterFlush,
                                      REDAWorker *worker) {
    constexpr int32_t kSize = 24;
    static const unsigned char kNoAddress[16] = {};
    const unsigned char *a = address != nullptr ? address : kNoAddress;
    if (guidPrefix == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const bool same = samePrefix(guidPrefix, c->sourcePrefix) && version == c->sourceVersion &&
                      vendorId == c->sourceVendorId &&
                      std::memcmp(c->unicastReplyAddress, a, 16) == 0 && c->unicastReplyPort == 0 &&
                      std::memcmp(c->multicastReplyAddress, kNoAddress, 16) == 0 &&
                      c->multicastReplyPort == 0 && c->timestampInEffect == 0;
    if (same) {
        return 1;
    }
    const int ok = addInScratch(c, failureKind, afterFlush, MIG_RTPS_INFO_SRC, flags, kSize,
                                kParticipantId, worker, [&](ByteWriter &w) {
                                    w.writeU32(load<uint32_t>(a + 12, ByteOrder::Big));
                                    w.writeU16BE(version);
                                    w.writeU16BE(vendorId);
                                    writePrefix(w, guidPrefix);
                                });
    if (!ok) {
        return 0;
    }
    std::memcpy(c->sourcePrefix, guidPrefix, sizeof(c->sourcePrefix));
    c->sourceVersion = version;
    c->sourceVendorId = vendorId;
    std::memcpy(c->unicastReplyAddress, a, 16);
    c->unicastReplyPort = 0;
    std::memset(c->multicastReplyAddress, 0, 16);
    c->multicastReplyPort = 0;
    c->timestampInEffect = 0;
    return 1;
}

int MIGGeneratorContext_addInfoReply(MIGGeneratorContext *c, int *failureKind, unsigned char flags,
                                     const unsigned char *unicastAddress, uint32_t unicastPort,
                                     const unsigned char *multicastAddress, uint32_t multicastPort,
                                     int afterFlush, REDAWorker *worker) {
    static const unsigned char kNoAddress[16] = {};
    const unsigned char *u = unicastAddress != nullptr ? unicastAddress : kNoAddress;
    const unsigned char *m = multicastAddress != nullptr ? multicastAddress : kNoAddress;
    const bool multicast = (flags & MIG_RTPS_INFO_REPLY_FLAG_M) != 0;
    const bool sameUnicast =
        std::memcmp(u, c->unicastReplyAddress, 16) == 0 && unicastPort == c->unicastReplyPort;
    const bool sameMulticast = multicast
                                   ? (std::memcmp(m, c->multicastReplyAddress, 16) == 0 &&
                                      multicastPort == c->multicastReplyPort)
                                   : (std::memcmp(kNoAddress, c->multicastReplyAddress, 16) == 0 &&
                                      c->multicastReplyPort == 0);
    if (sameUnicast && sameMulticast) {
        return 1;
    }
    const bool ipv4 = std::memcmp(u, kNoAddress, 12) == 0;
    // The IPv6 form carries 20 octets per locator and says so in its length.
    const int32_t perLocator = ipv4 ? 8 : 20;
    const int32_t size = 4 + perLocator * (multicast ? 2 : 1);
    const auto writeLocator = [&](ByteWriter &w, const unsigned char *address, uint32_t port) {
        if (ipv4) {
            w.writeU32(load<uint32_t>(address + 12, ByteOrder::Big));
        } else {
            for (int i = 0; i < 16; ++i) {
                w.writeU8(address[c->swap != 0 ? i : 15 - i]);
            }
        }
        w.writeU32(port);
    };
    const int ok = addInScratch(c, failureKind, afterFlush,
                                ipv4 ? MIG_RTPS_INFO_REPLY_IP4 : MIG_RTPS_INFO_REPLY, flags, size,
                                kParticipantId, worker, [&](ByteWriter &w) {
                                    writeLocator(w, u, unicastPort);
                                    if (multicast) {
                                        writeLocator(w, m, multicastPort);
                                    }
                                });
    if (!ok) {
        return 0;
    }
    std::memcpy(c->unicastReplyAddress, u, 16);
    c->unicastReplyPort = unicastPort;
    if (multicast) {
        std::memcpy(c->multicastReplyAddress, m, 16);
        c->multicastReplyPort = multicastPort;
    } else {
        std::memset(c->multicastReplyAddress, 0, 16);
        c->multicastReplyPort = 0;
    }
    return 1;
}

int MIGGeneratorContext_addAck(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                               unsigned char flags, uint32_t readerObjectId,
                               uint32_t writerObjectId, const MIGRtpsBitmap *readerSnState,
                               uint32_t count, int kind, int afterFlush, REDAWorker *worker) {
    if (!bitmapValid(readerSnState)) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const int32_t size = 28 + 4 * bitmapWords(readerSnState);
    if (outSize != nullptr) {
        *outSize = size;
    }
    uint8_t id = 0;
    switch (kind) {
    case 1:
        id = MIG_RTPS_ACK;
        break;
    case 2:
        id = MIG_RTPS_ACK_BATCH;
        break;
    case 3:
        id = MIG_RTPS_ACK_SESSION;
        break;
    default:
        if (hasRoom(c, size, size, 0, failureKind, afterFlush)) {
            MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        }
        return 0;
    }
    return addInScratch(c, failureKind, afterFlush, id, flags, size, readerObjectId, worker,
                        [&](ByteWriter &w) {
                            w.writeU32BE(readerObjectId);
                            w.writeU32BE(writerObjectId);
                            writeBitmap(w, readerSnState);
                            w.writeU32(count);
                        });
}

int MIGGeneratorContext_addNackFrag(MIGGeneratorContext *c, int *failureKind, int32_t *outSize,
                                    unsigned char flags, uint32_t readerObjectId,
                                    uint32_t writerObjectId, const REDASequenceNumber *writerSn,
                                    const MIGRtpsBitmap *fragmentNumberState, uint32_t count,
                                    int afterFlush, REDAWorker *worker) {
    if (!bitmapValid(fragmentNumberState) || writerSn == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const int32_t size = 32 + 4 * bitmapWords(fragmentNumberState);
    if (outSize != nullptr) {
        *outSize = size;
    }
    return addInScratch(c, failureKind, afterFlush, MIG_RTPS_NACK_FRAG, flags, size, readerObjectId,
                        worker, [&](ByteWriter &w) {
                            w.writeU32BE(readerObjectId);
                            w.writeU32BE(writerObjectId);
                            writeSn(w, *writerSn);
                            w.writeU32(fragmentNumberState->base.low);
                            w.writeU32(static_cast<uint32_t>(fragmentNumberState->numBits));
                            for (int32_t i = 0; i < bitmapWords(fragmentNumberState); ++i) {
                                w.writeU32(fragmentNumberState->bits[i]);
                            }
                            w.writeU32(count);
                        });
}

int MIGGeneratorContext_addGap(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                               unsigned char flags, uint32_t readerObjectId,
                               uint32_t writerObjectId, const REDASequenceNumber *gapStart,
                               const MIGRtpsBitmap *gapList, int afterFlush, REDAWorker *worker) {
    if (!bitmapValid(gapList) || gapStart == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const int32_t size = 32 + 4 * bitmapWords(gapList);
    if (outSize != nullptr) {
        *outSize = size;
    }
    return addInScratch(c, failureKind, afterFlush, MIG_RTPS_GAP, flags, size, writerObjectId,
                        worker, [&](ByteWriter &w) {
                            w.writeU32BE(readerObjectId);
                            w.writeU32BE(writerObjectId);
                            writeSn(w, *gapStart);
                            writeBitmap(w, gapList);
                        });
}

int MIGGeneratorContext_addGapWithDestination(MIGGeneratorContext *c, int *failureKind,
                                              unsigned char flags, const uint32_t *guidPrefix,
                                              uint32_t readerObjectId, uint32_t writerObjectId,
                                              const REDASequenceNumber *gapStart,
                                              const MIGRtpsBitmap *gapList, int afterFlush,
                                              REDAWorker *worker) {
    if (!bitmapValid(gapList) || gapStart == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    static const uint32_t kZero[3] = {0, 0, 0};
    const uint32_t *prefix = guidPrefix != nullptr ? guidPrefix : kZero;
    const bool withDestination = !samePrefix(prefix, kZero);
    const int32_t gapSize = 32 + 4 * bitmapWords(gapList);
    const int32_t size = gapSize + (withDestination ? 16 : 0);
    if (!hasRoom(c, size, size, 0, failureKind, afterFlush)) {
        return 0;
    }
    if (withDestination) {
        if (!addInScratch(c, failureKind, afterFlush, MIG_RTPS_INFO_DST, 0, 16, kParticipantId,
                          worker, [&](ByteWriter &w) { writePrefix(w, prefix); })) {
            return 0;
        }
    }
    if (!MIGGeneratorContext_addGap(c, nullptr, failureKind, flags, readerObjectId, writerObjectId,
                                    gapStart, gapList, afterFlush, worker)) {
        return 0;
    }
    std::memcpy(c->destinationPrefix, prefix, sizeof(c->destinationPrefix));
    return 1;
}

int MIGGeneratorContext_addHeartbeat(MIGGeneratorContext *c, int *failureKind, unsigned char flags,
                                     uint32_t readerObjectId, uint32_t writerObjectId,
                                     const REDASequenceNumber *firstSn,
                                     const REDASequenceNumber *lastSn,
                                     const REDASequenceNumber *thirdSn,
                                     const REDASequenceNumber *fourthSn, uint32_t count, int kind,
                                     int afterFlush, REDAWorker *worker) {
    uint8_t id = 0;
    switch (kind) {
    case 1:
        id = MIG_RTPS_HEARTBEAT;
        break;
    case 2:
        id = MIG_RTPS_HEARTBEAT_BATCH;
        break;
    case 3:
        id = MIG_RTPS_HEARTBEAT_SESSION;
        break;
    default:
        return 0;
    }
    const bool four = kind != 1;
    if (firstSn == nullptr || lastSn == nullptr ||
        (four && (thirdSn == nullptr || fourthSn == nullptr))) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return addInScratch(c, failureKind, afterFlush, id, flags, four ? 48 : 32, writerObjectId,
                        worker, [&](ByteWriter &w) {
                            w.writeU32BE(readerObjectId);
                            w.writeU32BE(writerObjectId);
                            writeSn(w, *firstSn);
                            writeSn(w, *lastSn);
                            if (four) {
                                writeSn(w, *thirdSn);
                                writeSn(w, *fourthSn);
                            }
                            w.writeU32(count);
                        });
}

int MIGGeneratorContext_addHeartbeatVirtual(MIGGeneratorContext *c, int *failureKind,
                                            unsigned char flags, uint32_t readerObjectId,
                                            uint32_t writerObjectId,
                                            MIGRtpsWriterInfoList *writerInfoList, uint32_t count,
                                            int afterFlush, REDAWorker *worker) {
    if (writerInfoList == nullptr || writerInfoList->list == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    unsigned char f = flags;
    const int32_t body = MIGRtpsWriterInfoList_getSerializedSizeAndFlags(writerInfoList, &f);
    if (body < 0) {
        return 0;
    }
    const bool virtualGuids = (f & MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_VIRTUAL_GUIDS) != 0;
    const bool writerIds = (f & MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_WRITER_IDS) != 0;
    const bool noLists = (f & MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_NO_VIRTUAL_LISTS) != 0;
    const auto writers = [&]() { return REDAInlineList_getFirst(writerInfoList->list); };
    const auto infoOf = [](REDAInlineListNode *n) {
        return reinterpret_cast<MIGRtpsWriterInfo *>(n);
    };
    return addInScratch(
        c, failureKind, afterFlush, MIG_RTPS_HEARTBEAT_VIRTUAL, f, static_cast<int64_t>(body) + 16,
        writerObjectId, worker, [&](ByteWriter &w) {
            w.writeU32BE(readerObjectId);
            w.writeU32BE(writerObjectId);
            if (!virtualGuids && !noLists) {
                for (REDAInlineListNode *n = writers(); n != nullptr; n = n->next) {
                    REDAInlineListNode *v = REDAInlineList_getFirst(&infoOf(n)->virtualWriters);
                    if (v != nullptr) {
                        writeGuid(
                            w, reinterpret_cast<MIGRtpsVirtualWriterInfo *>(v)->virtualWriterGuid);
                        break;
                    }
                }
            }
            if (writerIds) {
                w.writeU32(static_cast<uint32_t>(REDAInlineList_getSize(writerInfoList->list)));
            }
            for (REDAInlineListNode *n = writers(); n != nullptr; n = n->next) {
                MIGRtpsWriterInfo *info = infoOf(n);
                if (writerIds) {
                    w.writeU32BE(info->writerGuid.objectId);
                }
                if (noLists) {
                    continue;
                }
                w.writeU32(static_cast<uint32_t>(REDAInlineList_getSize(&info->virtualWriters)));
                for (REDAInlineListNode *v = REDAInlineList_getFirst(&info->virtualWriters);
                     v != nullptr; v = v->next) {
                    const auto *vw = reinterpret_cast<MIGRtpsVirtualWriterInfo *>(v);
                    if (virtualGuids) {
                        writeGuid(w, vw->virtualWriterGuid);
                    }
                    writeSn(w, vw->lastReceivedVirtualSn);
                    writeSn(w, vw->lastAvailableVirtualSn);
                    writeSn(w, vw->lastReceivedRtpsSn);
                    writeSn(w, vw->lastAvailableRtpsSn);
                }
            }
            w.writeU32(count);
        });
}

int MIGGeneratorContext_addAppAck(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                                  unsigned char flags, uint32_t readerObjectId,
                                  uint32_t writerObjectId, MIGRtpsAppAck *appAck, int afterFlush,
                                  REDAWorker *worker) {
    if (appAck == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The entries are counted by walking them, whatever form the record has.
    int64_t size = 16;
    uint32_t writers = 0;
    for (MIGRtpsAppAckPerVirtualWriter *vw = MIGRtpsAppAck_getFirstVirtualWriter(appAck);
         vw != nullptr; vw = MIGRtpsAppAck_getNextVirtualWriter(appAck)) {
        ++writers;
        size += 24;
        for (REDASequenceNumberInterval *i =
                 MIGRtpsAppAckPerVirtualWriter_getFirstInterval(vw, worker);
             i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(vw, worker)) {
            size +=
                20 + ((static_cast<int64_t>(i->userDataLength > 0 ? i->userDataLength : 0) + 3) &
                      ~int64_t{3});
        }
    }
    if (outSize != nullptr) {
        *outSize = static_cast<int32_t>(size);
    }
    return addInScratch(
        c, failureKind, afterFlush, MIG_RTPS_APP_ACK, flags, size, readerObjectId, worker,
        [&](ByteWriter &w) {
            w.writeU32BE(readerObjectId);
            w.writeU32BE(writerObjectId);
            w.writeU32(writers);
            for (MIGRtpsAppAckPerVirtualWriter *vw = MIGRtpsAppAck_getFirstVirtualWriter(appAck);
                 vw != nullptr; vw = MIGRtpsAppAck_getNextVirtualWriter(appAck)) {
                writeGuid(w, vw->virtualWriterGuid);
                const ByteWriter::Slot intervals = w.reserveU16();
                const ByteWriter::Slot length = w.reserveU16();
                uint16_t n = 0;
                for (REDASequenceNumberInterval *i =
                         MIGRtpsAppAckPerVirtualWriter_getFirstInterval(vw, worker);
                     i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(vw, worker)) {
                    ++n;
                    const int32_t dataLength = i->userDataLength > 0 ? i->userDataLength : 0;
                    writeSn(w, i->firstSn);
                    writeSn(w, i->lastSn);
                    w.writeU8(0);
                    w.writeU8(i->userDataValid == 0 ? 1 : 0);
                    w.writeU16(static_cast<uint16_t>(dataLength));
                    if (dataLength > 0) {
                        w.writeBytes(i->userData, static_cast<uint64_t>(dataLength));
                    }
                    w.fill(static_cast<uint64_t>((4 - (dataLength & 3)) & 3), 0);
                }
                w.writeU32(vw->epoch);
                w.patchU16(intervals, n);
                w.patchU16(length, static_cast<uint16_t>(w.since(length)));
            }
        });
}

int MIGGeneratorContext_addAppAckConf(MIGGeneratorContext *c, int32_t *outSize, int *failureKind,
                                      unsigned char flags, uint32_t readerObjectId,
                                      uint32_t writerObjectId, MIGRtpsAppAck *appAck,
                                      int afterFlush, REDAWorker *worker) {
    if (appAck == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    uint32_t writers = 0;
    for (MIGRtpsAppAckPerVirtualWriter *vw = MIGRtpsAppAck_getFirstVirtualWriter(appAck);
         vw != nullptr; vw = MIGRtpsAppAck_getNextVirtualWriter(appAck)) {
        ++writers;
    }
    if (writers == 0) {
        MIGLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "first virtual writer");
        return 0;
    }
    if (appAck->list == nullptr && static_cast<int64_t>(writers) < appAck->virtualWriterCount) {
        MIGLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "next virtual writer");
        return 0;
    }
    const int64_t size = 16 + 20 * static_cast<int64_t>(writers);
    if (outSize != nullptr) {
        *outSize = static_cast<int32_t>(size);
    }
    return addInScratch(c, failureKind, afterFlush, MIG_RTPS_APP_ACK_CONF, flags, size,
                        writerObjectId, worker, [&](ByteWriter &w) {
                            w.writeU32BE(readerObjectId);
                            w.writeU32BE(writerObjectId);
                            w.writeU32(writers);
                            for (MIGRtpsAppAckPerVirtualWriter *vw =
                                     MIGRtpsAppAck_getFirstVirtualWriter(appAck);
                                 vw != nullptr; vw = MIGRtpsAppAck_getNextVirtualWriter(appAck)) {
                                writeGuid(w, vw->virtualWriterGuid);
                                w.writeU32(vw->epoch);
                            }
                        });
}

} // extern "C"
