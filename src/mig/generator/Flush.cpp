// The flush of a generated message: the CRC32 submessage or the header
// extension (length, timestamp, checksum), message protection through the
// security interceptor, the tampered byte of the corruption test, the send
// and the reset of the context for the next message.
#include <cstring>

#include "clock/clock_clock.h"
#include "generator/GeneratorImpl.h"
#include "log/MigLog.h"
#include "mig/mig_generator.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsMessage.h"
#include "netio_cap/capture.hpp"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_time.h"
#include "pavo/bytes.hpp"

using namespace pavo;
using namespace pavo::mig::gen;

namespace {

struct List {
    const REDABuffer *buffers = nullptr;
    int count = 0;
    int64_t length() const {
        int64_t n = 0;
        for (int i = 0; i < count; ++i) {
            n += buffers[i].length;
        }
        return n;
    }
    // Whether [p, p + n) lies inside one of the buffers.
    bool holds(const unsigned char *p, int64_t n) const {
        for (int i = 0; i < count; ++i) {
            const auto *start = reinterpret_cast<const unsigned char *>(buffers[i].pointer);
            if (start != nullptr && p >= start && p + n <= start + buffers[i].length) {
                return true;
            }
        }
        return false;
    }
};

ByteOrder messageOrder(const MIGGeneratorContext *c) {
    return c->littleEndian != 0 ? ByteOrder::Little : ByteOrder::Big;
}

List plainList(const MIGGeneratorContext *c) {
    const int count = c->gatherIndex + (c->gatherBuffers[c->gatherIndex].length != 0 ? 1 : 0);
    return List{c->gatherBuffers, count};
}

bool protectedListUsed(const MIGGeneratorContext *c) {
    return c->protectedList != nullptr && c->protectedCount > protectedBase(c);
}

// The CRC32 submessage's length and checksum over the list the receiver sees.
void finishCrc(MIGGeneratorContext *c, const List &list) {
    const int64_t length = list.length();
    char *body = c->gatherBuffers[1].pointer + 4;
    store<uint32_t>(reinterpret_cast<unsigned char *>(body), static_cast<uint32_t>(length),
                    messageOrder(c));
    std::memset(body + 4, 0, 4);
    uint32_t crc = 0;
    int64_t left = length;
    for (int i = 0; i < list.count && left > 0; ++i) {
        const int64_t n = list.buffers[i].length < left ? list.buffers[i].length : left;
        if (n > 0) {
            crc = MOXOsapiUtility_crc32(list.buffers[i].pointer, static_cast<uint32_t>(n), crc);
            left -= n;
        }
    }
    if (c->corruptChecksum != 0) {
        ++crc;
    }
    store<uint32_t>(reinterpret_cast<unsigned char *>(body + 4), crc, messageOrder(c));
}

// Where a header-extension field lies in what is sent: in buffer 1, or after
// the header of a protected message sent as one buffer.
unsigned char *fieldOf(const REDABuffer *buffers, int count, uint8_t offset, int32_t size) {
    const int index = count == 1 ? 0 : 1;
    const int64_t at = (count == 1 ? MIG_RTPS_HEADER_LENGTH : 0) + offset;
    if (count < 1 || buffers[index].pointer == nullptr || at + size > buffers[index].length) {
        return nullptr;
    }
    return reinterpret_cast<unsigned char *>(buffers[index].pointer) + at;
}

void logFailure(const MOXLogMessage &what, const char *text) {
    MIGLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule, &what, "%s", text);
}

// Protects the whole message; fills out with the one buffer to send.
bool protectMessage(MIGGeneratorContext *c, const List &input, REDABuffer *out,
                    REDAWorker *worker) {
    MIGGeneratorSecurityProperty *sp = c->securityProperty;
    if (c->listener != nullptr && c->listener->onBeforeMessageEncode != nullptr) {
        c->listener->onBeforeMessageEncode(c->listener->data, input.buffers, input.count);
    }
    REDAInlineList *receivers = REDAInlineList_getSize(&sp->directedParticipantReceivers) > 0
                                    ? &sp->directedParticipantReceivers
                                    : &sp->allParticipantReceivers;
    c->protectedMessage.length = MIG_GENERATOR_PROTECTION_BUFFER_SIZE;
    if (c->interceptor == nullptr || c->interceptor->function == nullptr ||
        c->protectedMessage.pointer == nullptr ||
        !c->interceptor->function(c->interceptor, &c->protectedMessage, input.buffers, input.count,
                                  0, nullptr, receivers, sp->rtpsPskProtected, worker)) {
        MIGLog_exception(kSubmodule, &MIG_LOG_GENERATOR_ENCODE_RTPS_MESSAGE_FAILURE);
        return false;
    }
    if (c->protectedMessage.length <= 0) {
        MIGLog_exception(kSubmodule, &MIG_LOG_GENERATOR_ENCODE_LENGTH_ZERO);
        return false;
    }
    if (c->protectedMessage.length > c->messageSizeMax ||
        c->protectedMessage.length > MIG_GENERATOR_PROTECTION_BUFFER_SIZE) {
        MIGLog_exception(kSubmodule, &MIG_LOG_GENERATOR_ENCODE_LENGTH_TOO_LARGE_dd,
                         c->protectedMessage.length, c->messageSizeMax);
        return false;
    }
    *out = c->protectedMessage;
    return true;
}

unsigned char *afterSecurePrefix(unsigned char *p) {
    return p + ((p[7] & 0x01) != 0 ? 24 : 32);
}

// The byte the corruption test inverts in what is sent, or NULL. Only bytes
// inside the sent buffers are ever chosen.
unsigned char *taintedByte(MIGGeneratorContext *c, const List &plain, const List &sent,
                           bool messageProtected, bool *malformed) {
    *malformed = false;
    int64_t offset = -1;
    for (int i = 2; i < plain.count; ++i) {
        const auto *start = reinterpret_cast<const unsigned char *>(plain.buffers[i].pointer);
        if (start != nullptr && c->tamperPointer >= start &&
            c->tamperPointer < start + plain.buffers[i].length) {
            offset = c->tamperPointer - start;
            break;
        }
    }
    if (offset < 0 || offset > 0x7FFFFFFF) {
        *malformed = true;
        return nullptr;
    }
    unsigned char *byte = nullptr;
    if (messageProtected) {
        auto *b = reinterpret_cast<unsigned char *>(c->protectedMessage.pointer);
        const int64_t length = c->protectedMessage.length;
        if (length <= 104) {
            return nullptr;
        }
        if ((b[27] & 0x01) == 0) {
            byte = b + 88 + offset;
        } else if (b[80] == MIG_RTPS_SEC_PREFIX) {
            byte = afterSecurePrefix(b + 80);
        } else {
            const char *cursor = reinterpret_cast<const char *>(b + 104);
            if ((b[81] & 0x02) != 0) {
                const int32_t room = static_cast<int32_t>(length - 104);
                if (!MIGRtpsParameterSequence_skip(&cursor, nullptr, cursor, c->littleEndian == 0,
                                                   room < 65536 ? room : 65536)) {
                    return nullptr;
                }
            }
            byte = reinterpret_cast<unsigned char *>(const_cast<char *>(cursor)) + offset;
        }
    } else if (protectedListUsed(c)) {
        const REDABuffer &entry = c->protectedList[2];
        if (entry.pointer == nullptr || entry.length < 8) {
            return nullptr;
        }
        byte = afterSecurePrefix(reinterpret_cast<unsigned char *>(entry.pointer));
    } else {
        byte = c->tamperPointer;
    }
    return sent.holds(byte, 1) ? byte : nullptr;
}

} // namespace

extern "C" {

int MIGGeneratorContext_beginHeaderExtension(MIGGeneratorContext *c, REDAWorker *) {
    const int32_t size = 4 + ((c->headerExtensionFlags & MIG_RTPS_HE_FLAG_L) != 0 ? 4 : 0) +
                         ((c->headerExtensionFlags & MIG_RTPS_HE_FLAG_W) != 0 ? 8 : 0) +
                         c->checksumLength;
    if (!sizeFits(c, size)) {
        logMessageSize(c, size);
        return 0;
    }
    int failureKind = 0;
    if (!hasRoom(c, size, size, 0, &failureKind, 1)) {
        return 0;
    }
    c->headerExtensionFlags =
        static_cast<uint8_t>(c->littleEndian != 0 ? (c->headerExtensionFlags | MIG_RTPS_FLAG_E)
                                                  : (c->headerExtensionFlags & ~MIG_RTPS_FLAG_E));
    c->currentSubmessageId = MIG_RTPS_HEADER_EXTENSION;
    ByteWriter w(c->writePointer, static_cast<std::size_t>(scratchFree(c)), messageOrder(c));
    w.writeU8(MIG_RTPS_HEADER_EXTENSION);
    w.writeU8(c->headerExtensionFlags);
    w.writeU16(static_cast<uint16_t>(size - 4));
    const auto offsetInEntry = [&]() {
        return static_cast<uint8_t>(c->writePointer + w.offset() - c->gatherBuffers[1].pointer);
    };
    if ((c->headerExtensionFlags & MIG_RTPS_HE_FLAG_L) != 0) {
        c->lengthFieldOffset = offsetInEntry();
        w.fill(4, 0);
    }
    if ((c->headerExtensionFlags & MIG_RTPS_HE_FLAG_W) != 0) {
        c->timestampField = reinterpret_cast<char *>(w.current());
        w.fill(8, 0);
    }
    if (c->checksum != 0 && c->checksumLength > 0) {
        c->checksumFieldOffset = offsetInEntry();
        w.fill(c->checksumLength, 0);
    }
    c->writePointer += w.offset();
    c->gatherBuffers[1].length += size;
    c->messageSize += size;
    if (c->protectedList != nullptr) {
        c->protectedList[1] = c->gatherBuffers[1];
    }
    return 1;
}

void MIGGeneratorContext_addCrc(MIGGeneratorContext *c) {
    ByteWriter w(c->writePointer, static_cast<std::size_t>(scratchFree(c)), messageOrder(c));
    w.writeU8(MIG_RTPS_CRC32);
    w.writeU8(c->littleEndian != 0 ? MIG_RTPS_FLAG_E : 0);
    w.writeU16(8);
    w.fill(8, 0);
    c->currentSubmessageId = MIG_RTPS_CRC32;
    c->writePointer += w.offset();
    c->messageSize += 12;
    c->gatherBuffers[c->gatherIndex].length = 12;
    if (c->protectedList != nullptr) {
        c->protectedList[1] = c->gatherBuffers[c->gatherIndex];
    }
    ++c->gatherIndex;
    c->gatherBuffers[c->gatherIndex] = REDABuffer{0, c->writePointer};
}

int MIGGeneratorContext_finishHeaderExtension(MIGGeneratorContext *c, const REDABuffer *buffers,
                                              int bufferCount, int32_t messageLength) {
    const ByteOrder order = messageOrder(c);
    if (c->lengthFieldOffset != 0) {
        unsigned char *field = fieldOf(buffers, bufferCount, c->lengthFieldOffset, 4);
        if (field == nullptr) {
            return 0;
        }
        store<uint32_t>(field, static_cast<uint32_t>(messageLength), order);
    }
    if (c->checksumFieldOffset == 0) {
        return 1;
    }
    unsigned char *field = fieldOf(buffers, bufferCount, c->checksumFieldOffset, c->checksumLength);
    if (field == nullptr) {
        return 0;
    }
    std::memset(field, 0, c->checksumLength);
    if (!MOXOsapiHashStream_hashStart(&c->hashStream)) {
        logFailure(MOX_LOG_FAILED_TO_SET_TEMPLATE, "start a hash stream for an outbound message.");
        return 0;
    }
    int64_t left = messageLength;
    for (int i = 0; i < bufferCount && left > 0; ++i) {
        if (buffers[i].length <= 0) {
            continue;
        }
        if (buffers[i].length > left) {
            MIGLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                      &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                                      "Invalid size of a gather buffer (%d). A value between 0 and "
                                      "%d(\"bytesToParse\")  is allowed.",
                                      buffers[i].length, static_cast<int>(left));
            return 0;
        }
        if (!MOXOsapiHashStream_hashUpdate(&c->hashStream, buffers[i].pointer,
                                           static_cast<size_t>(buffers[i].length))) {
            logFailure(MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "hash stream for an outbound message.");
            return 0;
        }
        left -= buffers[i].length;
    }
    if (!MOXOsapiHashStream_hashFinish(&c->hashStream)) {
        logFailure(MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE, "Hash stream for an outbound message.");
        return 0;
    }
    unsigned char digest[MOX_OSAPI_HASH_VALUE_MAX_LENGTH] = {};
    std::memcpy(digest, c->hashStream.hash.value, sizeof(digest));
    if (c->corruptChecksum != 0) {
        digest[0] = digest[0] == 0 ? 1 : 0;
    }
    std::memcpy(field, digest, c->checksumLength);
    return 1;
}

void MIGGeneratorContext_moveTaintPointFromSecurePrefixToData(MIGGeneratorContext *c) {
    if (c->tamperPointer != nullptr) {
        c->tamperPointer = afterSecurePrefix(c->tamperPointer);
    }
}

int MIGGeneratorContext_flush(MIGGeneratorContext *c, REDAWorker *worker) {
    const int base = protectedBase(c);
    int result = 1;
    if (c->gatherBuffers[base].length == 0 && c->gatherIndex <= base) {
        resetMessage(c, worker);
        return 1;
    }
    const List plain = plainList(c);
    const bool useProtectedList = protectedListUsed(c);
    if (c->protectedList != nullptr) {
        c->protectedList[0] = c->gatherBuffers[0];
    }
    // What the receiver verifies: the protected submessages when there are any.
    const List inner = useProtectedList ? List{c->protectedList, c->protectedCount} : plain;
    MIGGeneratorSecurityProperty *sp = c->securityProperty;
    const bool messageProtected =
        sp != nullptr && (sp->rtpsProtected != 0 || sp->rtpsPskProtected != 0);
    REDABuffer single{0, nullptr};
    List sent = inner;
    unsigned char *tainted = nullptr;
    unsigned char original = 0;
    MOXNetioSenderCaptureRequest capture{};
    const MIGRtpsGuid guid{c->guidPrefix[0], c->guidPrefix[1], c->guidPrefix[2], 0};

    if (c->checksum != 0 && c->headerExtension == 0) {
        finishCrc(c, inner);
    }
    if (c->timestampField != nullptr) {
        MOXNtpTime now{0, 0};
        if (c->clock == nullptr || !c->clock->getTime(c->clock, &now)) {
            MIGLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                             "Timestamp for RTPS Header Extension");
            resetMessage(c, worker);
            return 0;
        }
        ByteWriter w(c->timestampField, 8, messageOrder(c));
        writeTime(w, &now);
    }
    if (messageProtected) {
        if (!protectMessage(c, inner, &single, worker)) {
            resetMessage(c, worker);
            return 0;
        }
        sent = List{&single, 1};
    }
    if (c->headerExtension != 0 &&
        !MIGGeneratorContext_finishHeaderExtension(c, sent.buffers, sent.count,
                                                   static_cast<int32_t>(sent.length()))) {
        MIGLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "RTPS Header Extension");
        resetMessage(c, worker);
        return 0;
    }
    if (c->listener != nullptr && c->listener->onBeforeSend != nullptr) {
        c->listener->onBeforeSend(c->listener->data, sent.buffers, sent.count, &guid);
    }
    if (c->tamperPointer != nullptr) {
        bool malformed = false;
        tainted = taintedByte(c, plain, sent, messageProtected, &malformed);
        if (malformed) {
            MIGLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                             "tainting pointer is malformed");
            if (c->listener != nullptr && c->listener->onAfterSend != nullptr) {
                c->listener->onAfterSend(c->listener->data, sent.buffers, sent.count, &guid);
            }
            resetMessage(c, worker);
            return 0;
        }
        if (tainted != nullptr) {
            original = *tainted;
            *tainted = static_cast<unsigned char>(~original);
        }
    }
    if (pavo::netio_cap::capturesTraffic(c->captureManager, MOX_NETIO_CAP_TRAFFIC_OUT)) {
        // The capture records the unprotected forms of a protected message.
        capture.captureManager = c->captureManager;
        capture.sentBufferCount = sent.count;
        capture.sentBuffers = sent.buffers;
        if (useProtectedList && sent.buffers != c->protectedList) {
            capture.protectedBufferCount = c->protectedCount;
            capture.protectedBuffers = c->protectedList;
        }
        if (sent.buffers != plain.buffers) {
            capture.plainBufferCount = plain.count;
            capture.plainBuffers = plain.buffers;
        }
    }
    result = c->senderInterface.send != nullptr &&
             c->senderInterface.send(senderOf(c), c->destinationGroup, c->destinations,
                                     c->destinationCount, sent.buffers, sent.count,
                                     c->transportPriority, &capture, worker);
    if (tainted != nullptr) {
        *tainted = original;
    }
    if (c->listener != nullptr && c->listener->onAfterSend != nullptr) {
        c->listener->onAfterSend(c->listener->data, sent.buffers, sent.count, &guid);
    }
    resetMessage(c, worker);
    return result != 0 ? 1 : 0;
}

} // extern "C"
