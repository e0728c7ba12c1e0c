// What both reader queues read off a received DATA the same way: values of
// inline-QoS parameters (each read inside its own parameter), wire sequence
// numbers, durations and times, and the fixed part and parameters of a
// batch sample information. Private to the module.
#ifndef pres_readerQueue_ReaderQueueWireI_h
#define pres_readerQueue_ReaderQueueWireI_h
#include <cstdint>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "log/PresLog.h"
#include "mig/mig_receivedSample.h"
#include "mig/mig_rtps.h"
#include "mig/wireTime.hpp"
#include "osapi/osapi_time.h"
#include "pres/pres_log.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/sequenceNumber.hpp"
#include "rtps_wire/wire.hpp"

namespace pavo::pres::wire {

// The checks of one inline-QoS parameter's value a reader queue makes, and
// the log line of a refusal ("deserialization error: <what>").
struct ParameterChecks {
    static void deserializationError(const char *what) {
        PRESLog_exceptionTemplate(PRES_SUBMODULE_MASK_READER_QUEUE, &MOX_LOG_EMPTY_TEMPLATE,
                                  "deserialization error: %s\n", what);
    }
    static bool failed(const char *what) {
        deserializationError(what);
        return false;
    }
    // The parameter's length holds a value of n octets.
    static bool need(uint16_t length, uint16_t n, const char *what) {
        return length >= n || failed(what);
    }
};

inline void setOrder(MOXCdrStream *s, bool littleEndian) {
    s->endian = littleEndian ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian;
}

// The stream over the DATA's serialized payload, in the DATA's byte order.
inline void pointAtPayload(MOXCdrStream *s, const MIGReceivedSample *received) {
    MOXCdrStream_setBuffer(s, received->serializedData.pointer,
                           received->serializedData.length > 0
                               ? static_cast<uint32_t>(received->serializedData.length)
                               : 0);
    setOrder(s, (received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN) != 0);
}

// The stream confined to one parameter's value, aligning from its start;
// bounds and position come back when it ends (the caller moves on to the
// next parameter itself).
class ValueWindow {
  public:
    ValueWindow(MOXCdrStream *s, char *value, uint32_t length)
        : s_(s), bounds_(pavo::cdr::bounds(s)), position_(s->currentPosition) {
        s->buffer = value;
        s->alignBase = value;
        s->bufferLength = length;
        s->currentPosition = value;
    }
    ~ValueWindow() {
        pavo::cdr::setBounds(s_, bounds_);
        s_->currentPosition = position_;
    }
    ValueWindow(const ValueWindow &) = delete;
    ValueWindow &operator=(const ValueWindow &) = delete;

  private:
    MOXCdrStream *s_;
    MOXXCdrStreamState bounds_;
    char *position_;
};

// The inline-QoS parameters both reader queues read.
inline bool knownInlineQos(uint16_t id) {
    switch (id) {
    case pavo::rtps::kPidOwnershipStrength:
    case pavo::rtps::kPidReliability:
    case pavo::rtps::kPidLiveliness:
    case pavo::rtps::kPidDurability:
    case pavo::rtps::kPidOwnership:
    case pavo::rtps::kPidPresentation:
    case pavo::rtps::kPidDeadline:
    case pavo::rtps::kPidDestinationOrder:
    case pavo::rtps::kPidLatencyBudget:
    case pavo::rtps::kPidPartition:
    case pavo::rtps::kPidLifespan:
    case pavo::rtps::kPidTransportPriority:
    case pavo::rtps::kPidFilterSignature:
    case pavo::rtps::kPidCoherentSet:
    case pavo::rtps::kPidDirectedWrite:
    case pavo::rtps::kPidOriginalWriterInfo:
    case pavo::rtps::kPidGroupCoherentSet:
    case pavo::rtps::kPidKeyHash:
    case pavo::rtps::kPidStatusInfo:
    case pavo::rtps::kPidRelatedOriginalWriterInfo:
    case pavo::rtps::kPidRelatedReaderGuid:
    case pavo::rtps::kPidSourceGuid:
    case pavo::rtps::kPidRelatedSourceGuid:
    case pavo::rtps::kPidTopicQueryGuid:
    case pavo::rtps::kPidSampleSignature:
    case pavo::rtps::kPidRelatedEpoch:
    case pavo::rtps::kPidEndCoherentSet:
    case pavo::rtps::kPidEndGroupCoherentSet:
    case pavo::rtps::kPidEndCoherentSetSampleCount:
    case pavo::rtps::kPidTopicQuerySampleCount:
        return true;
    default:
        return false;
    }
}

// A parameter's id and length: two unsigned shorts of the stream, each
// aligned as the stream aligns them. The common header (aligned, both in
// the buffer) is read in place; any other goes through the stream's reads,
// which move and refuse exactly as they do for every value.
inline bool readParameterHeader(MOXCdrStream *s, uint16_t *rawId, uint16_t *length) {
    if (pavo::cdr::paddingAt(s, 2) == 0) {
        ByteReader r = pavo::cdr::reader(s);
        const auto id = r.read<uint16_t>();
        const auto n = r.read<uint16_t>();
        if (r.ok()) {
            *rawId = id;
            *length = n;
            pavo::cdr::advance(s, r);
            return true;
        }
    }
    return MOXCdrStream_deserializeUnsignedShort(s, rawId) != 0 &&
           MOXCdrStream_deserializeUnsignedShort(s, length) != 0;
}

// Walks the DATA's inline QoS up to its sentinel. A parameter the queues
// read (knownInlineQos) goes to act(id, stream, length) with the stream
// confined to its value; an unknown one the reader must understand drops the
// sample (log.incompatible()), any other unknown one is passed over
// (log.unknownIgnored()). False when the list ends before its sentinel
// (log.sentinelNotFound()), on a dropped sample or when act refuses.
template <class Log, class Act>
bool walkInlineQos(MIGReceivedSample *received, const Log &log, Act act) {
    MOXCdrStream *s = &received->inlineQosStream;
    MOXCdrStream_resetPosition(s);
    setOrder(s, (received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN) != 0);
    uint64_t total = s->bufferLength;
    if (received->inlineQosLength >= 0 &&
        static_cast<uint64_t>(received->inlineQosLength) < total) {
        total = static_cast<uint64_t>(received->inlineQosLength);
    }
    char *const start = s->currentPosition;
    uint64_t end = 0;
    for (;;) {
        if (end + 4 > total) {
            log.sentinelNotFound();
            return false;
        }
        s->currentPosition = start + end;
        uint16_t rawId = 0;
        uint16_t length = 0;
        if (!readParameterHeader(s, &rawId, &length)) {
            log.sentinelNotFound();
            return false;
        }
        const auto id = static_cast<uint16_t>(rawId & ~pavo::rtps::kPidMustUnderstand);
        if (id == pavo::rtps::kPidSentinel) {
            return true;
        }
        end += uint64_t{length} + 4;
        if (end >= total) {
            log.sentinelNotFound();
            return false;
        }
        if (!knownInlineQos(id)) {
            if (pavo::rtps::pidMustUnderstand(rawId)) {
                log.incompatible();
                return false;
            }
            log.unknownIgnored();
            continue;
        }
        ValueWindow window(s, s->currentPosition, length);
        if (!act(id, s, length)) {
            return false;
        }
    }
}

inline bool readSn(MOXCdrStream *s, REDASequenceNumber *sn) {
    int32_t high = 0;
    uint32_t low = 0;
    if (!MOXCdrStream_deserializeLong(s, &high) || !MOXCdrStream_deserializeUnsignedLong(s, &low)) {
        return false;
    }
    *sn = REDASequenceNumber{high, low};
    return true;
}

// The DATA's first sample's sequence number: a DATA_BATCH's first sample
// number when the service gave one, else the DATA's own number.
inline REDASequenceNumber firstSampleSn(const MIGReceivedSample &received) {
    const REDASequenceNumber &second = received.secondSn;
    if ((second.high == 0 && second.low == 0) || reda::snIsUnknown(second)) {
        return received.sn;
    }
    return second;
}

// A number that names a sample: non-negative, or the unknown value.
inline bool readWireSn(MOXCdrStream *s, REDASequenceNumber *sn) {
    return readSn(s, sn) && (sn->high >= 0 || reda::snIsUnknown(*sn));
}

// A wire duration: {0x7FFFFFFF, 0xFFFFFFFF} is INFINITE, anything else is
// kept with its seconds sign-extended.
inline bool readDuration(MOXCdrStream *s, MOXNtpTime *t) {
    int32_t sec = 0;
    uint32_t frac = 0;
    if (!MOXCdrStream_deserializeLong(s, &sec) || !MOXCdrStream_deserializeUnsignedLong(s, &frac)) {
        return false;
    }
    if (sec == 0x7FFFFFFF && frac == 0xFFFFFFFFu) {
        *t = MOXNtpTime MOX_NTP_TIME_INFINITE;
    } else {
        *t = MOXNtpTime{sec, frac};
    }
    return true;
}

// The status info value: big-endian whatever the list's order.
inline bool readStatusInfo(MOXCdrStream *s, uint32_t *status) {
    unsigned char b[4];
    if (!MOXCdrStream_deserializePrimitiveArray(s, b, 4, MOX_CDR_OCTET_TYPE)) {
        return false;
    }
    *status = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
}

// The largest serialized sample a reader takes: the built-in bound for the
// discovery and stateless-message readers when one is set, else 0x7FFFFBFF.
inline int32_t maxSerializedLength(uint32_t readerObjectId, int32_t builtinBound) {
    const uint32_t kind = readerObjectId & ~0x40u;
    if ((kind == 0x000100C7u || kind == 0x000201C4u || kind == 0x00010087u) && builtinBound > 0) {
        return builtinBound;
    }
    return 0x7FFFFBFF;
}

// ---- batch sample information ----

// Flags of one sample information.
constexpr unsigned kBatchTimestamp = 0x01;
constexpr unsigned kBatchInlineQos = 0x02;
constexpr unsigned kBatchSnOffset = 0x04;
constexpr unsigned kBatchSerializedData = 0x08;
constexpr unsigned kBatchRemoved = 0x10;
constexpr unsigned kBatchKeyOnly = 0x20;

struct BatchSampleInfo {
    char *start = nullptr; // of this information in the information buffer
    unsigned char padding = 0;
    unsigned char flags = 0;
    uint16_t octetsToInlineQos = 0;
    uint32_t serializedLength = 0; // padding included
    bool hasTimestamp = false;
    MOXNtpTime timestamp{};
    uint32_t snOffset = 1;
};

enum class BatchInfoRead {
    ok,
    unreadable, // the fixed fields are cut off
    outOfBounds // the fields are there but break the bounds: the batch ends
};

// Reads the fixed part of one sample information at the stream's position.
// Bounds: padding <= serialized length <= payload bytes left; the octets to
// the inline QoS cover the fixed fields the flags announce and stay inside
// the information buffer. On ok the stream stands at the inline QoS.
inline BatchInfoRead readBatchSampleInfo(MOXCdrStream *infos, uint64_t payloadLeft,
                                         BatchSampleInfo *out) {
    out->start = infos->currentPosition;
    if (!MOXCdrStream_deserializeOctet(infos, &out->padding) ||
        !MOXCdrStream_deserializeOctet(infos, &out->flags) ||
        !MOXCdrStream_deserializeUnsignedShort(infos, &out->octetsToInlineQos) ||
        !MOXCdrStream_deserializeUnsignedLong(infos, &out->serializedLength)) {
        return BatchInfoRead::unreadable;
    }
    const unsigned fixed = 4 + ((out->flags & kBatchTimestamp) != 0 ? 8 : 0) +
                           ((out->flags & kBatchSnOffset) != 0 ? 4 : 0);
    const auto room = static_cast<uint64_t>(infos->buffer + infos->bufferLength - out->start);
    if (out->padding > out->serializedLength || out->serializedLength > payloadLeft ||
        out->octetsToInlineQos < fixed || uint64_t{out->octetsToInlineQos} + 4 > room) {
        return BatchInfoRead::outOfBounds;
    }
    out->hasTimestamp = (out->flags & kBatchTimestamp) != 0;
    if (out->hasTimestamp) {
        uint32_t sec = 0;
        uint32_t frac = 0;
        MOXCdrStream_deserializeUnsignedLong(infos, &sec);
        MOXCdrStream_deserializeUnsignedLong(infos, &frac);
        out->timestamp = pavo::mig::timeFromWire(sec, frac);
    }
    out->snOffset = 1;
    if ((out->flags & kBatchSnOffset) != 0) {
        MOXCdrStream_deserializeUnsignedLong(infos, &out->snOffset);
    }
    infos->currentPosition = out->start + 4 + out->octetsToInlineQos;
    return BatchInfoRead::ok;
}

// previous + offset, carrying into the high word; false when the sum would
// pass the largest sequence number.
inline bool addSnOffset(const REDASequenceNumber &previous, uint32_t offset,
                        REDASequenceNumber *out) {
    const int64_t p = reda::snToInt64(previous);
    if (p < 0 || p > INT64_MAX - int64_t{offset}) {
        return false;
    }
    *out = reda::snPlus(previous, int64_t{offset});
    return true;
}

// The parameters of one sample information. The caller fills the fields
// with its defaults; a parameter found overwrites its field.
struct BatchSampleParameters {
    MIGRtpsGuid originalWriterGuid{};
    REDASequenceNumber originalWriterSn{};
    MIGRtpsKeyHash keyHash{};
    bool keyHashFound = false;
    uint32_t status = 0;
    bool statusFound = false;
    MIGRtpsGuid relatedOriginalWriterGuid{};
    REDASequenceNumber relatedOriginalWriterSn{};
    MIGRtpsGuid relatedReaderGuid{};
    MIGRtpsGuid sourceGuid{};
    MIGRtpsGuid relatedSourceGuid{};
    int32_t value8020[2] = {0, 0};
};

// Reads parameters up to the sentinel, inside the information buffer;
// every value inside its own parameter. On false *what names the value
// that could not be read (NULL: the list itself is cut off).
inline bool readBatchSampleParameters(MOXCdrStream *s, BatchSampleParameters *out,
                                      const char **what) {
    *what = nullptr;
    for (;;) {
        uint16_t rawId = 0;
        uint16_t length = 0;
        if (!readParameterHeader(s, &rawId, &length)) {
            return false;
        }
        const auto id = static_cast<uint16_t>(rawId & ~rtps::kPidMustUnderstand);
        if (id == rtps::kPidSentinel) {
            return true;
        }
        if (!pavo::cdr::hasRoom(s, length)) {
            return false;
        }
        char *value = s->currentPosition;
        const MOXXCdrStreamState bounds = pavo::cdr::bounds(s);
        s->buffer = value;
        s->bufferLength = length;
        bool ok = true;
        switch (id) {
        case rtps::kPidOriginalWriterInfo:
            ok = length >= 24 && MIGRtpsGuid_deserialize(&out->originalWriterGuid, s) &&
                 readWireSn(s, &out->originalWriterSn);
            *what = "original writer info";
            break;
        case rtps::kPidKeyHash:
            ok = length >= 16 && MIGRtpsKeyHash_deserialize(&out->keyHash, s);
            out->keyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
            out->keyHashFound = ok;
            *what = "key hash";
            break;
        case rtps::kPidStatusInfo:
            ok = length >= 4 && readStatusInfo(s, &out->status);
            out->statusFound = ok;
            *what = "status info";
            break;
        case rtps::kPidRelatedOriginalWriterInfo:
            ok = length >= 24 && MIGRtpsGuid_deserialize(&out->relatedOriginalWriterGuid, s) &&
                 readSn(s, &out->relatedOriginalWriterSn);
            *what = "related original writer info";
            break;
        case rtps::kPidRelatedReaderGuid:
            ok = length >= 16 && MIGRtpsGuid_deserialize(&out->relatedReaderGuid, s);
            *what = "related reader GUID";
            break;
        case rtps::kPidSourceGuid:
            ok = length >= 16 && MIGRtpsGuid_deserialize(&out->sourceGuid, s);
            *what = "source GUID";
            break;
        case rtps::kPidRelatedSourceGuid:
            ok = length >= 16 && MIGRtpsGuid_deserialize(&out->relatedSourceGuid, s);
            *what = "related source GUID";
            break;
        case rtps::kPidRelatedEpoch: {
            REDASequenceNumber v{};
            ok = length >= 8 && readSn(s, &v);
            out->value8020[0] = v.high;
            out->value8020[1] = static_cast<int32_t>(v.low);
            *what = "related epoch";
            break;
        }
        default:
            break;
        }
        pavo::cdr::setBounds(s, bounds);
        s->currentPosition = value + length;
        if (!ok) {
            return false;
        }
        *what = nullptr;
    }
}

// A DATA that a limit refused before it was stored, as far as the end of
// the coherent set held before it goes: its first sample's number, its set
// (unknown: in no set when known, else not read), whether it carries
// anything a held sample after a set would be allowed further above it for,
// and whether the writer queue's held samples leave it no room under that
// limit whatever else leaves the queue.
struct RefusedData {
    REDASequenceNumber firstSn;
    REDASequenceNumber set;
    bool known;
    bool carries;
    bool neverFits;
};

// What a received DATA's inline QoS says before the DATA is stored: its
// coherent set (unknown for a DATA in no set) and whether it has a key hash
// or lifecycle bits.
struct ListBeforeStore {
    REDASequenceNumber set = reda::kSnUnknown;
    bool carries = false;
};

// A walk that only looks: what it meets is logged when the DATA is stored.
struct QuietWalkLog {
    void sentinelNotFound() const {}
    void incompatible() const {}
    void unknownIgnored() const {}
};

// The DATA's inline QoS read before it is stored, through the store's own
// walk and with the checks of every value that can be made without acting
// on it: leastLength(id) is the least value length with which the queue's
// store takes a parameter (0: any), and a value read as a sample's number
// must be one. false, *out as for an empty list, for a list the store would
// refuse for them (a directed write, filter signature or sample signature
// the store refuses for their content is taken here). Nothing is logged.
template <class LeastLength>
bool inlineQosBeforeStore(MIGReceivedSample *received, ListBeforeStore *out,
                          LeastLength leastLength) {
    *out = ListBeforeStore{};
    if ((received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_INLINE_QOS) == 0) {
        return true;
    }
    ListBeforeStore read{};
    const bool whole = walkInlineQos(
        received, QuietWalkLog{},
        [&read, &leastLength](uint16_t id, MOXCdrStream *s, uint16_t length) {
            if (length < leastLength(id)) {
                return false;
            }
            REDASequenceNumber sn{};
            uint32_t status = 0;
            switch (id) {
            case rtps::kPidCoherentSet:
                return readWireSn(s, &read.set);
            case rtps::kPidGroupCoherentSet:
            case rtps::kPidEndGroupCoherentSet:
                return readWireSn(s, &sn);
            case rtps::kPidOriginalWriterInfo:
                return MOXCdrStream_incrementCurrentPosition(s, 16) != 0 && readWireSn(s, &sn);
            case rtps::kPidKeyHash:
                read.carries = true;
                return true;
            case rtps::kPidStatusInfo:
                if (!readStatusInfo(s, &status)) {
                    return false;
                }
                // Dispose or unregister.
                read.carries = read.carries || (status & 0x3u) != 0;
                return true;
            default:
                return true;
            }
        });
    if (whole) {
        *out = read;
    }
    return whole;
}

} // namespace pavo::pres::wire

#endif
