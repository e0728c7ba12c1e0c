/* netio_cap/netio_cap_formatter.h: the capture file format. Each captured
 * RTPS message becomes one record of a classic big-endian pcap file of the
 * upper-layer-PDU link type, naming the "rtpsvt" dissector, with the
 * transport addressing in front of the message. Frames are formatted on the
 * enqueuing thread and written on the manager's checkpoint thread. */
#ifndef netio_cap_formatter_h
#define netio_cap_formatter_h
#include "netio_cap/netio_cap_manager.h"
PAVO_BEGIN_C_DECLS

/* The largest record (record header and packet) a frame may have. */
#define MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE 196755
/* Record header (16) and the fixed part of an RTPS frame's packet (134 with
 * item 7's value) plus the slack of the size estimate. */
#define MOX_NETIO_CAP_PCAP_FRAME_OVERHEAD 165
#define MOX_NETIO_CAP_PCAP_LINK_TYPE 252
#define MOX_NETIO_CAP_PCAP_LOSS_FRAME_SIZE 53

struct MOXNetioCapFormatter {
    int (*initializeFile)(FILE **file, const char *fileNamePrefix);
    int (*closeFile)(FILE *file);
    int (*getRtpsFrame)(struct MOXNetioCapQueuedFrame *message,
                        const struct MOXNetioCapBufferList *buffers,
                        const struct MOXNetioCapBufferList *decodedMessage,
                        const struct MOXNetioCapBufferList *decodedSubmessages,
                        const struct MOXNtpTime *frameTime,
                        const MOXNetioCapTransportContext *context, const uint32_t guidPrefix[3],
                        uint32_t stripMask, int direction);
    int (*writeRtpsFrame)(const struct MOXNetioCapQueuedFrame *message, FILE *file);
    int (*writeLossInfoFrame)(uint64_t *expectedSequence, uint64_t frameSequence, FILE *file);
    int32_t (*getRtpsFrameSize)(const struct MOXNetioCapBufferList *buffers,
                                const struct MOXNetioCapBufferList *decodedMessage,
                                const struct MOXNetioCapBufferList *decodedSubmessages);
    int32_t maxFrameSize;
};

/* The kind is ignored: the pcap formatter is the only one. NULL on failure. */
PAVO_EXPORT struct MOXNetioCapFormatter *MOXNetioCapFormatter_new(int kind);
PAVO_EXPORT void MOXNetioCapFormatter_delete(struct MOXNetioCapFormatter *self);
PAVO_EXPORT struct MOXNetioCapFormatter *MOXNetioCapPcapFormatter_new(void);

/* Creates fileNamePrefix + ".pcap" (truncating, never through a symbolic
 * link, mode 0644 at most) and writes the file header. */
PAVO_EXPORT int MOXNetioCapPcapFormatter_initializeFile(FILE **file, const char *fileNamePrefix);
PAVO_EXPORT int MOXNetioCapPcapFormatter_closeFile(FILE *file);
/* Formats into message (which has room for getRtpsFrameSize bytes after its
 * header); direction MOX_NETIO_CAP_DIRECTION_IN marks an inbound frame. */
PAVO_EXPORT int MOXNetioCapPcapFormatter_getRtpsFrame(
    struct MOXNetioCapQueuedFrame *message, const struct MOXNetioCapBufferList *buffers,
    const struct MOXNetioCapBufferList *decodedMessage,
    const struct MOXNetioCapBufferList *decodedSubmessages, const struct MOXNtpTime *frameTime,
    const MOXNetioCapTransportContext *context, const uint32_t guidPrefix[3], uint32_t stripMask,
    int direction);
PAVO_EXPORT int
MOXNetioCapPcapFormatter_writeRtpsFrame(const struct MOXNetioCapQueuedFrame *message, FILE *file);
/* Writes a loss-information frame for [*expected, frameSequence - 1] when
 * frameSequence is not the expected one; *expected becomes frameSequence + 1. */
PAVO_EXPORT int MOXNetioCapPcapFormatter_writeLossInfoFrame(uint64_t *expectedSequence,
                                                            uint64_t frameSequence, FILE *file);
/* The summed buffer lengths plus MOX_NETIO_CAP_PCAP_FRAME_OVERHEAD. */
PAVO_EXPORT int32_t MOXNetioCapPcapFormatter_getRtpsFrameSize(
    const struct MOXNetioCapBufferList *buffers, const struct MOXNetioCapBufferList *decodedMessage,
    const struct MOXNetioCapBufferList *decodedSubmessages);
PAVO_EXPORT int MOXNetioCapPcapFormatter_writeFile(const void *bytes, size_t length, FILE *file);

/* Copies length bytes starting at offset of the gather list; 1 also when the
 * list ends first, 0 when offset lies beyond it or a pointer is NULL. */
PAVO_EXPORT int MOXNetioCapFormatterTransformations_copyFromGatherBuffer(
    void *destination, const struct MOXNetioCapBufferList *buffers, int32_t offset, int32_t length);
/* Copies the message (or bare submessages) into destination, at most room
 * bytes, replacing what stripMask names by stubs; *copied gets the bytes
 * written. 1, or 0 for a malformed message. */
PAVO_EXPORT int MOXNetioCapFormatterTransformations_stripUserDataAndCopy(
    void *destination, int32_t *copied, int32_t room, uint32_t stripMask,
    const struct MOXNetioCapBufferList *buffers);

PAVO_END_C_DECLS
#endif
