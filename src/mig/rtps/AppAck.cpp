// Application acknowledgements: the buffer form reads received APP_ACK and
// APP_ACK_CONF bodies in place, the list form walks caller-owned entries.
#include <cstring>

#include "log/MigLog.h"
#include "mig/mig_rtpsAppAck.h"
#include "mig/mig_rtpsMessage.h"
#include "rtps/RtpsImpl.h"
#include "rtps/RtpsSubmodule.h"

using pavo::mig::StreamReader;

namespace {

// An entry states how many octets follow for its intervals and its epoch; fewer than this and
// readEntry refuses the entry.
constexpr uint32_t kEntryOctetsMin = 16;
// Two sequence numbers of 8 octets each, 2 octets of flags and a 2-octet data length make 20; the
// user data after them may be empty.
constexpr uint32_t kIntervalOctetsMin = 20;

// A stream over octets in the order the flags' E bit gives.
void setStream(MOXCdrStream *stream, const char *octets, uint32_t length, unsigned char flags) {
    // The const_cast below is only for the stream's interface: this file reads through these
    // streams and does not write to them.
    MOXCdrStream_init(stream);
    MOXCdrStream_setBuffer(stream, const_cast<char *>(octets), length);
    const bool little = (flags & MIG_RTPS_FLAG_E) != 0;
    stream->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    // Swapping depends on the host as well as on E: on a little-endian host E set gives 0 and E
    // clear gives 1.
    stream->needByteSwap =
        (little ? pavo::ByteOrder::Little : pavo::ByteOrder::Big) != pavo::kHostOrder ? 1 : 0;
}

// The inverse of setStream's test, so that the interval stream nested in an entry gets the byte
// order of the stream it was cut from.
unsigned char flagsOf(const MOXCdrStream &stream) {
    return stream.endian == MOX_CDR_LITTLE_ENDIAN ? MIG_RTPS_FLAG_E : 0;
}

// Shared by both kinds of body, which differ in isAppAck. It reads only the count and sets the
// stream on what follows; entries are parsed one at a time by readEntry as the caller iterates.
// The cursor moves past the whole body whether or not the count could be read, so the caller can
// go on after it.
const char *setFromBuffer(MIGRtpsAppAck *appAck, const char **cursor, int32_t length,
                          unsigned char flags, int32_t isAppAck) {
    // Clearing the record leaves list null, and a null list is what makes the iterators take the
    // buffer form.
    std::memset(appAck, 0, sizeof(*appAck));
    appAck->isAppAck = isAppAck;
    const char *body = *cursor;
    if (length < 4 || body == nullptr) {
        // The body cannot even hold its count: nothing to iterate.
        setStream(&appAck->stream, body, 0, flags);
        *cursor += length > 0 ? length : 0;
        // virtualWriterCount is still 0 here, so getNextVirtualWriter returns null at once and
        // never touches the empty stream.
        return nullptr;
    }
    const pavo::ByteOrder order = pavo::orderOf((flags & MIG_RTPS_FLAG_E) != 0);
    // The count is taken as it comes. A negative one ends the iteration on the first call, and one
    // that is too large ends when readEntry finds no further entry.
    appAck->virtualWriterCount = static_cast<int32_t>(
        pavo::load<uint32_t>(reinterpret_cast<const unsigned char *>(body), order));
    setStream(&appAck->stream, body + 4, static_cast<uint32_t>(length - 4), flags);
    *cursor += length;
    return body + 4;
}

MIGRtpsAppAckPerVirtualWriter *invalidEntry() {
    MIGLog_warn(kSubmodule, &MIG_LOG_RTPS_INVALID_APP_ACK);
    return nullptr;
}

// Parses the next entry into appAck->current and returns that address. Each call overwrites the
// entry before it, so a caller must finish with an entry, its intervals included, before asking
// for the next one.
MIGRtpsAppAckPerVirtualWriter *readEntry(MIGRtpsAppAck *appAck) {
    MIGRtpsAppAckPerVirtualWriter *entry = &appAck->current;
    // With both interval sources null, the interval iterators read from intervalStream.
    entry->intervalList = nullptr;
    entry->singleInterval = nullptr;
    entry->intervalIndex = 0;
    entry->parent = appAck;
    StreamReader r(&appAck->stream);
    // The four GUID words are big-endian whatever the E flag says; the counts and the epoch after
    // them follow the stream's order.
    const uint32_t hostId = r->readU32BE();
    const uint32_t appId = r->readU32BE();
    const uint32_t instanceId = r->readU32BE();
    const uint32_t objectId = r->readU32BE();
    if (!r->has(4)) {
        return invalidEntry();
    }
    entry->virtualWriterGuid = MIGRtpsGuid{hostId, appId, instanceId, objectId};
    if (appAck->isAppAck != 0) {
        const uint16_t intervalCount = r->readU16();
        const uint16_t octets = r->readU16();
        // The lower bound also keeps octets - 4 below from wrapping round; the upper bound keeps
        // the stated size inside the body.
        if (octets < kEntryOctetsMin || octets > r->remaining()) {
            return invalidEntry();
        }
        entry->intervalCount = intervalCount;
        // The last 4 of the stated octets are the epoch. With octets at 24, 20 go to the interval
        // stream, room for one interval without user data, and the epoch is read after them.
        const pavo::ByteView intervals = r->bytes(octets - 4u);
        setStream(&entry->intervalStream, reinterpret_cast<const char *>(intervals.data()),
                  static_cast<uint32_t>(intervals.size()), flagsOf(appAck->stream));
    } else {
        // A confirmation carries no intervals: a GUID is followed directly by its epoch, and
        // iterating the intervals gives null.
        entry->intervalCount = 0;
        setStream(&entry->intervalStream, nullptr, 0, flagsOf(appAck->stream));
    }
    entry->epoch = r->readU32();
    if (!r.commit()) {
        return invalidEntry();
    }
    return entry;
}

// Parses one interval into entry->currentInterval, which the next interval overwrites. Null means
// malformed data as well as the end of the list, so callers that count intervals cannot tell the
// two apart by the result.
REDASequenceNumberInterval *readInterval(MIGRtpsAppAckPerVirtualWriter *entry) {
    StreamReader r(&entry->intervalStream);
    if (!r->has(kIntervalOctetsMin)) {
        MIGLog_warn(kSubmodule, &MIG_LOG_RTPS_INVALID_APP_ACK);
        return nullptr;
    }
    REDASequenceNumberInterval *interval = &entry->currentInterval;
    std::memset(interval, 0, sizeof(*interval));
    interval->firstSn.high = r->readI32();
    interval->firstSn.low = r->readU32();
    interval->lastSn.high = r->readI32();
    interval->lastSn.low = r->readU32();
    // Only the low bit of the second flag octet is used; when set, it marks an interval with a
    // count of zero.
    r->skip(1);
    const bool zeroCount = (r->readU8() & 0x01) != 0;
    r->align(2);
    const uint16_t dataLength = r->readU16();
    if (!r->ok()) {
        MIGLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                  &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "Payload size.");
        return nullptr;
    }
    // User data is padded to a multiple of 4: a length of 5 takes 8 octets, and 8 stays 8. The sum
    // is done in 32 bits, so 65535 gives 65536 and does not wrap.
    const uint32_t padded = (dataLength + 3u) & ~3u;
    if (!r->has(padded)) {
        MIGLog_warn(kSubmodule, &MIG_LOG_RTPS_INVALID_APP_ACK);
        return nullptr;
    }
    const pavo::ByteView data = r->bytes(padded);
    // The count rides in userDataValid; a zero-count interval still has its
    // padded data skipped, so that the next interval starts where it should.
    interval->userDataValid = zeroCount ? 0 : 1;
    if (!zeroCount && dataLength > 0) {
        // The pointer refers to the received octets and not to a copy, so the data lasts no longer
        // than the buffer given to setFromBuffer.
        interval->userData = const_cast<char *>(reinterpret_cast<const char *>(data.data()));
        interval->userDataLength = dataLength;
    }
    r.commit();
    return interval;
}

} // namespace

extern "C" {

const char *MIGRtpsAppAck_setFromBuffer(MIGRtpsAppAck *appAck, const char **cursor, int32_t length,
                                        unsigned char flags) {
    return setFromBuffer(appAck, cursor, length, flags, 1);
}

const char *MIGRtpsAppAck_setConfFromBuffer(MIGRtpsAppAck *appAck, const char **cursor,
                                            int32_t length, unsigned char flags) {
    return setFromBuffer(appAck, cursor, length, flags, 0);
}

// The entries stay the caller's: iteration hands out the list's own nodes, so the list must
// outlive its use through appAck.
void MIGRtpsAppAck_setFromList(MIGRtpsAppAck *appAck, REDAInlineList *list) {
    std::memset(appAck, 0, sizeof(*appAck));
    appAck->isAppAck = 1;
    appAck->list = list;
    appAck->iterator = nullptr;
}

MIGRtpsAppAckPerVirtualWriter *MIGRtpsAppAck_getFirstVirtualWriter(MIGRtpsAppAck *appAck) {
    appAck->index = 0;
    if (appAck->list != nullptr) {
        // A null iterator tells getNextVirtualWriter to start from the head of the list.
        appAck->iterator = nullptr;
    } else {
        MOXCdrStream_resetPosition(&appAck->stream);
    }
    return MIGRtpsAppAck_getNextVirtualWriter(appAck);
}

MIGRtpsAppAckPerVirtualWriter *MIGRtpsAppAck_getNextVirtualWriter(MIGRtpsAppAck *appAck) {
    if (appAck->list != nullptr) {
        appAck->iterator = appAck->iterator == nullptr
                               ? REDAInlineList_getFirst(appAck->list)
                               : REDAInlineListNode_getNext(appAck->iterator);
        ++appAck->index;
        // The cast from node to entry works only while the node is at the very start of
        // MIGRtpsAppAckPerVirtualWriter.
        return reinterpret_cast<MIGRtpsAppAckPerVirtualWriter *>(appAck->iterator);
    }
    ++appAck->index;
    if (appAck->index > appAck->virtualWriterCount) {
        return nullptr;
    }
    return readEntry(appAck);
}

// Clears the list links and the parent too, so an entry that is still on a list must be removed
// from it before it is initialized again. If both interval sources are given, intervalList wins;
// if neither is, the entry has no intervals.
void MIGRtpsAppAckPerVirtualWriter_initialize(MIGRtpsAppAckPerVirtualWriter *entry,
                                              const MIGRtpsGuid *virtualWriterGuid,
                                              REDASequenceNumberIntervalList *intervalList,
                                              REDASequenceNumberInterval *singleInterval,
                                              uint32_t epoch) {
    std::memset(entry, 0, sizeof(*entry));
    entry->virtualWriterGuid = *virtualWriterGuid;
    entry->intervalList = intervalList;
    entry->singleInterval = singleInterval;
    entry->epoch = epoch;
}

REDASequenceNumberInterval *
MIGRtpsAppAckPerVirtualWriter_getFirstInterval(MIGRtpsAppAckPerVirtualWriter *entry,
                                               REDAWorker *worker) {
    // Both the index and the returned mark are reset, so a second walk over the same entry starts
    // afresh whichever source it has.
    entry->intervalIndex = 0;
    entry->singleIntervalReturned = 0;
    if (entry->intervalList != nullptr) {
        return REDASequenceNumberIntervalList_getFirstInterval(entry->intervalList);
    }
    if (entry->singleInterval == nullptr) {
        MOXCdrStream_resetPosition(&entry->intervalStream);
    }
    return MIGRtpsAppAckPerVirtualWriter_getNextInterval(entry, worker);
}

REDASequenceNumberInterval *
MIGRtpsAppAckPerVirtualWriter_getNextInterval(MIGRtpsAppAckPerVirtualWriter *entry, REDAWorker *) {
    if (entry->intervalList != nullptr) {
        return REDASequenceNumberIntervalList_getNextInterval(entry->intervalList);
    }
    if (entry->singleInterval != nullptr) {
        // A single interval acts as a list of one: the mark makes the second call return null.
        if (entry->singleIntervalReturned != 0) {
            return nullptr;
        }
        entry->singleIntervalReturned = 1;
        return entry->singleInterval;
    }
    ++entry->intervalIndex;
    if (entry->intervalIndex > entry->intervalCount || entry->intervalIndex == 0) {
        // Holding the index at the count keeps further calls at the end, however many are made.
        entry->intervalIndex = entry->intervalCount;
        return nullptr;
    }
    return readInterval(entry);
}

void MIGRtpsAppAck_assertVirtualWriter(MIGRtpsAppAck *appAck,
                                       MIGRtpsAppAckPerVirtualWriter *entry) {
    // Setting the parent does not move an entry that is already on some list, because
    // assertToParent adds only an entry whose node has no list.
    entry->parent = appAck;
    MIGRtpsAppAckPerVirtualWriter_assertToParent(entry);
}

void MIGRtpsAppAckPerVirtualWriter_assertToParent(MIGRtpsAppAckPerVirtualWriter *entry) {
    if (entry->node.list == nullptr && entry->parent != nullptr && entry->parent->list != nullptr) {
        REDAInlineList_addNodeToBackEA(entry->parent->list, &entry->node);
    }
}

void MIGRtpsAppAckPerVirtualWriter_removeFromParent(MIGRtpsAppAckPerVirtualWriter *entry) {
    // The list comes from the node and not from the parent, so this does nothing for an entry on
    // no list. The parent stays set, ready for a later assertToParent.
    if (entry->node.list != nullptr) {
        REDAInlineList_removeNodeEA(entry->node.list, &entry->node);
    }
}

} // extern "C"
