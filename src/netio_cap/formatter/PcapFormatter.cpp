// The pcap formatter: file header, RTPS frames and loss-information frames.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/CapLog.h"
#include "netio_cap/netio_cap_formatter.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "pavo/bytes.hpp"

namespace {

using pavo::ByteOrder;
using pavo::ByteWriter;

constexpr size_t kRecordHeader = 16;
constexpr size_t kFileHeader = 24;
constexpr size_t kFileNameMax = 516;
constexpr uint16_t kFrameRtps = 0x0001;
constexpr uint16_t kFrameLoss = 0x0002;
constexpr uint16_t kItemMax = 0xFFFF;

static_assert(sizeof(MOXNetioCapQueuedFrame) == 12);
static_assert(MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE == kRecordHeader + 134 + 3 * kItemMax);

unsigned char *recordOf(MOXNetioCapQueuedFrame *message) {
    return reinterpret_cast<unsigned char *>(message) + sizeof(MOXNetioCapQueuedFrame);
}
const unsigned char *recordOf(const MOXNetioCapQueuedFrame *message) {
    return reinterpret_cast<const unsigned char *>(message) + sizeof(MOXNetioCapQueuedFrame);
}

uint64_t sequenceOf(const MOXNetioCapQueuedFrame *message) {
    uint64_t v = 0;
    std::memcpy(&v, message->frameSequence, sizeof v);
    return v;
}

// The exported-PDU tags naming the dissector, the frame format version and
// the frame kind.
void writePrefix(ByteWriter &w, uint16_t kind) {
    w.writeU16BE(0x000C);
    w.writeU16BE(6);
    w.writeBytes("rtpsvt", 6);
    w.writeU16BE(0);
    w.writeU16BE(0);
    w.writeU8(0x01);
    w.writeU16BE(kind);
}

void writeRecordHeader(ByteWriter &w, uint32_t seconds, uint32_t micros, uint32_t length) {
    w.writeU32BE(seconds);
    w.writeU32BE(micros);
    w.writeU32BE(length);
    w.writeU32BE(length);
}

int32_t sizeOf(const MOXNetioCapBufferList *list) {
    int64_t total = 0;
    if (list == nullptr || list->buffers == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        total += list->buffers[i].length > 0 ? list->buffers[i].length : 0;
    }
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(total);
}

// One item of transformed message bytes, or four zero bytes without a list.
bool writeMessageItem(ByteWriter &w, uint16_t type, const MOXNetioCapBufferList *list,
                      uint32_t stripMask, const char *what) {
    if (list == nullptr) {
        return w.writeU32BE(0);
    }
    w.writeU16BE(type);
    const ByteWriter::Slot length = w.reserveU16();
    const size_t room = std::min<size_t>(kItemMax, w.remaining());
    int32_t copied = 0;
    if (!w.ok() || !MOXNetioCapFormatterTransformations_stripUserDataAndCopy(
                       w.current(), &copied, static_cast<int32_t>(room), stripMask, list)) {
        CAP_LOG_S(ERROR, COPY, what);
        CAP_LOG_S(ERROR, COPY, "RTPS message buffers to RTPS frame");
        return false;
    }
    w.skip(static_cast<uint64_t>(copied));
    return w.patchU16(length, static_cast<uint16_t>(copied), ByteOrder::Big) && w.ok();
}

} // namespace

extern "C" {

struct MOXNetioCapFormatter *MOXNetioCapFormatter_new(int) {
    MOXNetioCapFormatter *f = MOXNetioCapPcapFormatter_new();
    if (f == nullptr) {
        CAP_LOG_S(ERROR, CREATE, "pcap formatter");
    }
    return f;
}

void MOXNetioCapFormatter_delete(struct MOXNetioCapFormatter *self) {
    MOXNetioCapHeap_free("MOXNetioCapFormatter_delete", self, 0);
}

struct MOXNetioCapFormatter *MOXNetioCapPcapFormatter_new(void) {
    auto *f = static_cast<MOXNetioCapFormatter *>(
        MOXNetioCapHeap_allocate("MOXNetioCapPcapFormatter_new", sizeof(MOXNetioCapFormatter),
                                 "struct MOXNetioCapFormatter", 0));
    if (f == nullptr) {
        return nullptr;
    }
    f->initializeFile = MOXNetioCapPcapFormatter_initializeFile;
    f->closeFile = MOXNetioCapPcapFormatter_closeFile;
    f->getRtpsFrame = MOXNetioCapPcapFormatter_getRtpsFrame;
    f->writeRtpsFrame = MOXNetioCapPcapFormatter_writeRtpsFrame;
    f->writeLossInfoFrame = MOXNetioCapPcapFormatter_writeLossInfoFrame;
    f->getRtpsFrameSize = MOXNetioCapPcapFormatter_getRtpsFrameSize;
    f->maxFrameSize = MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE;
    return f;
}

int MOXNetioCapPcapFormatter_writeFile(const void *bytes, size_t length, FILE *file) {
    if (file == nullptr || (length > 0 && bytes == nullptr) ||
        fwrite(bytes, 1, length, file) != length) {
        CAP_LOG_S(ERROR, CAPTURE_FILE, "could not write to capture file using the pcap formatter");
        return 0;
    }
    return 1;
}

int MOXNetioCapPcapFormatter_initializeFile(FILE **file, const char *fileNamePrefix) {
    char name[kFileNameMax + 1] = {};
    if (file == nullptr || fileNamePrefix == nullptr ||
        MOXOsapiUtility_snprintf(name, sizeof name, "%s.pcap", fileNamePrefix) < 0 ||
        std::strlen(fileNamePrefix) + 5 > kFileNameMax) {
        CAP_LOG_S(ERROR, CAPTURE_FILE, "could not construct file name");
        return 0;
    }
    // Never through a symbolic link, and not writable by others.
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        char text[129] = {};
        CAP_LOG_SS(ERROR, OPEN_FILE, name,
                   MOXOsapiUtility_getErrorString(text, static_cast<int>(sizeof text), error));
        return 0;
    }
    unsigned char header[kFileHeader];
    ByteWriter w(header, sizeof header);
    w.writeU32BE(0xA1B2C3D4);
    w.writeU16BE(2);
    w.writeU16BE(4);
    w.writeU32BE(0);
    w.writeU32BE(0);
    w.writeU32BE(0x0001FFFF);
    w.writeU32BE(MOX_NETIO_CAP_PCAP_LINK_TYPE);
    if (!MOXNetioCapPcapFormatter_writeFile(header, sizeof header, f)) {
        CAP_LOG_S(ERROR, CAPTURE_FILE, "writing initial contents");
        MOXOsapiFile_close(f);
        MOXOsapiFile_remove(name);
        return 0;
    }
    *file = f;
    return 1;
}

int MOXNetioCapPcapFormatter_closeFile(FILE *file) {
    if (file != nullptr) {
        MOXOsapiFile_close(file);
    }
    return 1;
}

int32_t
MOXNetioCapPcapFormatter_getRtpsFrameSize(const struct MOXNetioCapBufferList *buffers,
                                          const struct MOXNetioCapBufferList *decodedMessage,
                                          const struct MOXNetioCapBufferList *decodedSubmessages) {
    const int64_t total = static_cast<int64_t>(sizeOf(buffers)) + sizeOf(decodedMessage) +
                          sizeOf(decodedSubmessages) + MOX_NETIO_CAP_PCAP_FRAME_OVERHEAD;
    return total > 0x7FFFFFF0 ? 0x7FFFFFF0 : static_cast<int32_t>(total);
}

int MOXNetioCapPcapFormatter_getRtpsFrame(struct MOXNetioCapQueuedFrame *message,
                                          const struct MOXNetioCapBufferList *buffers,
                                          const struct MOXNetioCapBufferList *decodedMessage,
                                          const struct MOXNetioCapBufferList *decodedSubmessages,
                                          const struct MOXNtpTime *frameTime,
                                          const MOXNetioCapTransportContext *context,
                                          const uint32_t guidPrefix[3], uint32_t stripMask,
                                          int direction) {
    if (message == nullptr || buffers == nullptr || frameTime == nullptr || context == nullptr ||
        guidPrefix == nullptr) {
        CAP_LOG_S(ERROR, GET, "pcap payload");
        return 0;
    }
    message->length = -1;
    // The record may reach the whole estimate the message was reserved with.
    const int32_t estimate =
        MOXNetioCapPcapFormatter_getRtpsFrameSize(buffers, decodedMessage, decodedSubmessages);
    const size_t room =
        std::min<size_t>(static_cast<size_t>(estimate) - sizeof(MOXNetioCapQueuedFrame),
                         MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE);
    ByteWriter w(recordOf(message), room);
    w.skip(kRecordHeader);
    writePrefix(w, kFrameRtps);
    w.writeU16BE(0x0001);
    w.writeU16BE(4);
    w.writeI32BE(context->transport_classid);
    w.writeU16BE(0x0002);
    w.writeU16BE(12);
    for (int i = 0; i < 3; ++i) {
        w.writeU32BE(guidPrefix[i]);
    }
    w.writeU16BE(0x0003);
    w.writeU16BE(8);
    w.writeU64BE(sequenceOf(message));
    w.writeU16BE(0x0004);
    w.writeU16BE(16);
    w.writeBytes(context->source_address.network_ordered_value, 16);
    w.writeU16BE(0x0005);
    w.writeU16BE(4);
    w.writeI32BE(context->source_port);
    w.writeU16BE(0x0006);
    w.writeU16BE(16);
    w.writeBytes(context->destination_address.network_ordered_value, 16);
    w.writeU16BE(0x0007);
    if (context->reserved != 0) {
        w.writeU16BE(4);
        w.writeI32BE(context->reserved);
    } else {
        w.writeU16BE(0);
    }
    w.writeU16BE(0x0008);
    w.writeU16BE(4);
    w.writeI32BE(context->destination_port);
    w.writeU16BE(0x0009);
    w.writeU16BE(1);
    w.writeU8(direction == MOX_NETIO_CAP_DIRECTION_IN ? 1 : 0);
    if (!w.ok() || !writeMessageItem(w, 0x00C0, buffers, stripMask, "RTPS message to RTPS frame") ||
        !writeMessageItem(w, 0x00C1, decodedMessage, stripMask,
                          "decoded RTPS message to RTPS frame") ||
        !writeMessageItem(w, 0x00C2, decodedSubmessages, stripMask,
                          "RTPS submessages to RTPS frame")) {
        CAP_LOG_S(ERROR, GET, "pcap payload");
        return 0;
    }
    const size_t record = w.offset();
    if (record > MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE) {
        CAP_LOG_S(ERROR, MALFORMED, "buffer to save is longer than expected maximum");
        CAP_LOG_S(ERROR, GET, "pcap payload");
        return 0;
    }
    const uint32_t seconds = frameTime->sec < 0 ? 0
                             : frameTime->sec > 0xFFFFFFFFll
                                 ? 0xFFFFFFFFu
                                 : static_cast<uint32_t>(frameTime->sec);
    const auto micros =
        static_cast<uint32_t>((static_cast<uint64_t>(frameTime->frac) * 1000000u) >> 32);
    ByteWriter header(recordOf(message), kRecordHeader);
    writeRecordHeader(header, seconds, micros, static_cast<uint32_t>(record - kRecordHeader));
    message->length = static_cast<int32_t>(record);
    return 1;
}

int MOXNetioCapPcapFormatter_writeRtpsFrame(const struct MOXNetioCapQueuedFrame *message,
                                            FILE *file) {
    if (message == nullptr || message->length <= 0 ||
        !MOXNetioCapPcapFormatter_writeFile(recordOf(message), static_cast<size_t>(message->length),
                                            file)) {
        CAP_LOG_S(WARNING, CAPTURE_FILE, "writing pool buffer containing RTPS frame");
        return 0;
    }
    return 1;
}

int MOXNetioCapPcapFormatter_writeLossInfoFrame(uint64_t *expectedSequence, uint64_t frameSequence,
                                                FILE *file) {
    if (expectedSequence == nullptr) {
        return 0;
    }
    const uint64_t expected = *expectedSequence;
    *expectedSequence = frameSequence + 1;
    if (frameSequence <= expected) {
        return 1;
    }
    CAP_LOG_D(WARNING, LOST_BUFFERS, static_cast<int64_t>(frameSequence - expected));
    unsigned char frame[MOX_NETIO_CAP_PCAP_LOSS_FRAME_SIZE];
    ByteWriter w(frame, sizeof frame);
    writeRecordHeader(w, 0, 0, MOX_NETIO_CAP_PCAP_LOSS_FRAME_SIZE - kRecordHeader);
    writePrefix(w, kFrameLoss);
    w.writeU16BE(0x0001);
    w.writeU16BE(0x0010);
    w.writeU64BE(expected);
    w.writeU64BE(frameSequence - 1);
    if (!w.ok() || !MOXNetioCapPcapFormatter_writeFile(frame, sizeof frame, file)) {
        CAP_LOG_S(ERROR, CAPTURE_FILE, "writing lossInfo frame");
        return 0;
    }
    return 1;
}

} // extern "C"
