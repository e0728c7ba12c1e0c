// The original writer's identity as inline QoS: the GUID big-endian, then the
// sequence number's high and low words in the stream's order, each 4-aligned.
// 24 bytes, no QoS list after them.
#include "mig/mig_rtps.h"
#include "pavo/bytes.hpp"
#include "pres/pres_identity.h"
#include "pres/pres_psOriginalWriterInfo.h"

namespace {

using pavo::ByteOrder;

// Moves an original writer record to and from a CDR stream and ranks two such records. Writing and
// reading mirror each other: the GUID goes through its own MIG routine, then the high and the low
// word pass through helpers that align, test for room and advance the stream. Both directions give
// 1 on success and 0 at the first failed step. The compare works on the records in memory and
// touches no stream.
ByteOrder wordOrder(const MOXCdrStream *stream) {
    return stream->needByteSwap != 0 ? ByteOrder::Big : pavo::kHostOrder;
}

// Room for one 4-byte word at the current position, counted from the
// buffer's start.
bool hasRoomForWord(const MOXCdrStream *stream) {
    // A length under 4 is refused first, so the subtraction of 3 below cannot wrap. A position
    // before the buffer would turn into a huge unsigned offset.
    if (stream->bufferLength < 4 || stream->currentPosition < stream->buffer) {
        return false;
    }
    const auto position = static_cast<uint64_t>(stream->currentPosition - stream->buffer);
    // With 24 bytes, position 20 passes (20 < 21) and position 21 fails, as its word would end at
    // 25.
    return position < static_cast<uint64_t>(stream->bufferLength) - 3;
}

bool writeWord(MOXCdrStream *stream, uint32_t word) {
    // Alignment comes before the room test because padding can move the position.
    if (!MOXCdrStream_align(stream, 4) || !hasRoomForWord(stream)) {
        return false;
    }
    pavo::store<uint32_t>(reinterpret_cast<unsigned char *>(stream->currentPosition), word,
                          wordOrder(stream));
    stream->currentPosition += 4;
    return true;
}

bool readWord(MOXCdrStream *stream, uint32_t *word) {
    if (!MOXCdrStream_align(stream, 4) || !hasRoomForWord(stream)) {
        return false;
    }
    *word = pavo::load<uint32_t>(reinterpret_cast<const unsigned char *>(stream->currentPosition),
                                 wordOrder(stream));
    stream->currentPosition += 4;
    return true;
}

// Compares instead of subtracting, since a difference can wrap: unsigned 1 minus 0xFFFFFFFF is 2,
// yet 1 is the smaller.
template <class T> int order(T left, T right) {
    return left > right ? 1 : (left < right ? -1 : 0);
}

} // namespace

extern "C" int PRESPsService_serializeOriginalWriterInfo(
    void *endpointData, const void *value, MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos) {
    if (value == nullptr || stream == nullptr) {
        return 0;
    }
    const auto *info = static_cast<const PRESOriginalWriterInfo *>(value);
    if (!MIGRtpsGuid_serialize(endpointData, &info->writerGuid, stream, serializeEncapsulation,
                               encapsulationId, serializeSample, endpointPluginQos)) {
        return 0;
    }
    // The cast keeps the bits of a negative high word, so -1 travels as 0xFFFFFFFF and the reader
    // casts it back. If a word fails, the GUID is already in the stream.
    return writeWord(stream, static_cast<uint32_t>(info->sequenceNumber.high)) &&
                   writeWord(stream, info->sequenceNumber.low)
               ? 1
               : 0;
}

extern "C" int PRESPsService_deserializeOriginalWriterInfo(PRESOriginalWriterInfo *info,
                                                           MOXCdrStream *stream) {
    if (info == nullptr || stream == nullptr) {
        return 0;
    }
    if (!MIGRtpsGuid_deserialize(&info->writerGuid, stream)) {
        return 0;
    }
    uint32_t word = 0;
    if (!readWord(stream, &word)) {
        return 0;
    }
    // Stored before the low word is read, so a 0 result can leave the record partly filled.
    info->sequenceNumber.high = static_cast<int32_t>(word);
    if (!readWord(stream, &word)) {
        return 0;
    }
    info->sequenceNumber.low = word;
    return 1;
}

extern "C" int PRESPsService_compareOriginalWriterInfo(const PRESOriginalWriterInfo *left,
                                                       const PRESOriginalWriterInfo *right) {
    const MIGRtpsGuid &l = left->writerGuid;
    const MIGRtpsGuid &r = right->writerGuid;
    int result = order(l.hostId, r.hostId);
    if (result == 0) {
        result = order(l.appId, r.appId);
    }
    if (result == 0) {
        result = order(l.instanceId, r.instanceId);
    }
    if (result == 0) {
        result = order(l.objectId, r.objectId);
    }
    if (result == 0) {
        // The high word outranks the low one: {1, 0} sorts after {0, 5}. Both pointers must be
        // valid here.
        result = order(left->sequenceNumber.high, right->sequenceNumber.high);
    }
    if (result == 0) {
        result = order(left->sequenceNumber.low, right->sequenceNumber.low);
    }
    return result;
}
