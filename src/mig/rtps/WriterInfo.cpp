// Virtual-writer information lists of HEARTBEAT_VIRTUAL: the buffer form
// reads a received body in place, the list form walks caller-owned entries
// and tells the size and flags to send them with.
#include <cstring>

#include "log/MigLog.h"
#include "mig/mig_rtpsAppAck.h"
#include "mig/mig_rtpsMessage.h"
#include "rtps/RtpsImpl.h"
#include "rtps/RtpsSubmodule.h"

using pavo::mig::StreamReader;

namespace {

// Walks the writers of a virtual heartbeat, and the virtual writers under each, through one
// interface over two kinds of storage. In the buffer form entries are decoded one after another
// from the stream into a single entry held by the list, so the order of calls matters: first
// writer, its virtual writers, next writer. In the list form the same calls follow the nodes of
// inline lists that the caller owns. Adding, removing, counting and sizing work on the list form
// alone. The counters and started marks in the list object hold the position in the walk.
constexpr const char *kNotSupported = "not supported for serialized list";
// Four sequence numbers of 8 octets each, the fixed part of a virtual writer's entry.
constexpr uint32_t kSequenceNumbersOctets = 32;
constexpr uint32_t kGuidOctets = 16;

void logError(const char *text) {
    MIGLog_exception(kSubmodule, &MOX_LOG_ANY_s, text);
}

// The list pointer alone selects the form; initFromBuffer leaves it null by zeroing the object.
bool isBufferForm(const MIGRtpsWriterInfoList *list) {
    return list->list == nullptr;
}

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return MIGRtpsGuid_compareFunction(&a, &b) == 0;
}

// GUID words are big-endian whatever order the submessage uses. They go through locals so that a
// short read leaves the caller's GUID as it was.
bool readGuid(StreamReader &r, MIGRtpsGuid *guid) {
    const uint32_t hostId = r->readU32BE();
    const uint32_t appId = r->readU32BE();
    const uint32_t instanceId = r->readU32BE();
    const uint32_t objectId = r->readU32BE();
    if (!r->ok()) {
        return false;
    }
    *guid = MIGRtpsGuid{hostId, appId, instanceId, objectId};
    return true;
}

bool readAlignedWord(StreamReader &r, uint32_t *value) {
    r->align(4);
    *value = r->readU32();
    return r->ok();
}

// The entry at the stream's position: its writer id and its count of virtual writers.
MIGRtpsWriterInfo *readWriterEntry(MIGRtpsWriterInfoList *list) {
    // The list has one current entry, reused for each writer read, so a pointer returned earlier
    // shows the new writer after this call.
    MIGRtpsWriterInfo *info = &list->current;
    StreamReader r(&list->stream);
    if (list->writerIds != 0) {
        r->align(4);
        // Taken after the alignment, so it is the id's own distance from the start of the buffer,
        // where checkWriterId reads it again. With a shared GUID of 16 octets and a writer count
        // of 4 in front, the first id is at 20.
        list->writerIdOffset =
            static_cast<uint32_t>(list->stream.currentPosition - list->stream.buffer) +
            static_cast<uint32_t>(r->offset());
        // The id's octets are big-endian whatever the submessage's order.
        const uint32_t writerId = r->readU32BE();
        if (!r->ok()) {
            logError("error occurred getting Writer's writerId");
            return nullptr;
        }
        // Only the object id is on the wire; the rest of the GUID stays as initFromBuffer set it.
        info->writerGuid.objectId = writerId;
    }
    uint32_t count = 0;
    // Without virtual lists there is no count on the wire, and the 0 makes the virtual walk end at
    // once.
    if (list->noVirtualLists == 0 && !readAlignedWord(r, &count)) {
        logError("error occurred getting Writer's numVirtualGuids");
        return nullptr;
    }
    // The stream moves only here, so a failed read above leaves it at the start of this entry.
    r.commit();
    info->virtualWriterCount = count;
    list->nextVirtualWriter = 0;
    list->virtualIterationStarted = 0;
    ++list->nextWriter;
    return info;
}

// 48 octets when entries carry their own GUID, 32 when they share one.
uint32_t virtualWriterOctets(const MIGRtpsWriterInfoList *list) {
    return kSequenceNumbersOctets + (list->virtualGuids != 0 ? kGuidOctets : 0);
}

// Decodes into the one virtual entry held by the current writer, so the caller must copy what it
// wants to keep. When entries carry no GUID, the slot still holds the shared one that
// getFirstWriterInfo read, and it must not be cleared between entries.
MIGRtpsVirtualWriterInfo *readVirtualWriter(MIGRtpsWriterInfoList *list) {
    MIGRtpsVirtualWriterInfo *vw = &list->current.current;
    StreamReader r(&list->stream);
    if (list->virtualGuids != 0 && !readGuid(r, &vw->virtualWriterGuid)) {
        logError("error occurred getting Virtual Writer's GUID ");
        return nullptr;
    }
    struct Field {
        REDASequenceNumber *sn;
        const char *failure;
    };
    // The order of this table is the order on the wire; each field is paired with the message
    // logged if it is cut short.
    const Field fields[] = {
        {&vw->lastReceivedVirtualSn,
         "error occurred getting Virtual Writer's last received virtual SN "},
        {&vw->lastAvailableVirtualSn,
         "error occurred getting Virtual Writer's last available virtual SN "},
        {&vw->lastReceivedRtpsSn, "error occurred getting Virtual Writer's last received RTPS SN "},
        {&vw->lastAvailableRtpsSn,
         "error occurred getting Virtual Writer's last available RTPS SN "},
    };
    for (const Field &f : fields) {
        r->align(4);
        // A sequence number is a signed high word followed by an unsigned low word, in the
        // stream's byte order.
        const int32_t high = r->readI32();
        const uint32_t low = r->readU32();
        if (!r->ok()) {
            logError(f.failure);
            return nullptr;
        }
        *f.sn = REDASequenceNumber{high, low};
    }
    r.commit();
    ++list->nextVirtualWriter;
    return vw;
}

// Moves past the virtual writers the caller did not read, since the next writer's entry starts
// only behind them. With 3 entries, one of them read, and GUIDs present, it skips 2 times 48, or
// 96 octets.
bool skipUnreadVirtualWriters(MIGRtpsWriterInfoList *list) {
    const MIGRtpsWriterInfo &info = list->current;
    // This test also keeps the unsigned subtraction below from wrapping.
    if (info.virtualWriterCount <= list->nextVirtualWriter) {
        return true;
    }
    StreamReader r(&list->stream);
    r->takeArray(info.virtualWriterCount - list->nextVirtualWriter, virtualWriterOctets(list));
    // Counting them as read makes a repeated call do nothing, so skipToNextWriterInfo followed by
    // getNextWriterInfo skips just once.
    list->nextVirtualWriter = info.virtualWriterCount;
    return r.commit();
}

} // namespace

extern "C" {

// The list keeps the pointer and does not take over the nodes. Entries get their parent, which the
// virtual walk needs, in addWriterInfo.
int MIGRtpsWriterInfoList_initFromInlineList(MIGRtpsWriterInfoList *list,
                                             REDAInlineList *inlineList) {
    std::memset(list, 0, sizeof(*list));
    list->list = inlineList;
    list->current.parent = list;
    return 1;
}

// The octets are read in place during the walk, so they must outlive the list. A null pointer or a
// length of 0 or less gives an empty stream, on which later reads fail. writerGuid must not be
// null.
int MIGRtpsWriterInfoList_initFromBuffer(MIGRtpsWriterInfoList *list, const char *octets,
                                         int32_t length, unsigned char flags,
                                         const MIGRtpsGuid *writerGuid) {
    std::memset(list, 0, sizeof(*list));
    MOXCdrStream_init(&list->stream);
    MOXCdrStream_setBuffer(&list->stream, const_cast<char *>(octets),
                           length > 0 && octets != nullptr ? static_cast<uint32_t>(length) : 0);
    const bool little = (flags & MIG_RTPS_FLAG_E) != 0;
    list->stream.endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    // Swapping is needed when the sender's order is not the host's: a body without E on a
    // little-endian host gives 1.
    list->stream.needByteSwap =
        (little ? pavo::ByteOrder::Little : pavo::ByteOrder::Big) != pavo::kHostOrder ? 1 : 0;
    // These three flags decide which parts of the layout are present, and the readers above
    // consult them at each step.
    list->writerIds = (flags & MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_WRITER_IDS) != 0 ? 1 : 0;
    list->virtualGuids = (flags & MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_VIRTUAL_GUIDS) != 0 ? 1 : 0;
    list->noVirtualLists = (flags & MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_NO_VIRTUAL_LISTS) != 0 ? 1 : 0;
    list->current.parent = list;
    list->current.writerGuid = *writerGuid;
    return 1;
}

int32_t MIGRtpsWriterInfoList_getWriterInfoListSize(const MIGRtpsWriterInfoList *list) {
    if (isBufferForm(list)) {
        logError(kNotSupported);
        return -1;
    }
    return REDAInlineList_getSize(list->list);
}

// Starts the walk, or starts it again from the beginning, and has to come before the other
// iteration calls. Null means an empty list or a body that could not be read.
MIGRtpsWriterInfo *MIGRtpsWriterInfoList_getFirstWriterInfo(MIGRtpsWriterInfoList *list) {
    list->writerIterationStarted = 1;
    list->virtualIterationStarted = 0;
    list->nextWriter = 0;
    list->nextVirtualWriter = 0;
    if (!isBufferForm(list)) {
        // The node is cast straight to its entry, which requires the node to be the first member
        // of MIGRtpsWriterInfo.
        list->currentWriter =
            reinterpret_cast<MIGRtpsWriterInfo *>(REDAInlineList_getFirst(list->list));
        // A null iterator makes the virtual walk begin at the head of this writer's list.
        if (list->currentWriter != nullptr) {
            list->currentWriter->virtualIterator = nullptr;
        }
        return list->currentWriter;
    }
    MOXCdrStream_resetPosition(&list->stream);
    StreamReader r(&list->stream);
    // When virtual lists are present but their entries carry no GUID, one shared GUID stands ahead
    // of everything else.
    if (list->virtualGuids == 0 && list->noVirtualLists == 0 &&
        !readGuid(r, &list->current.current.virtualWriterGuid)) {
        logError("error occurred getting Virtual Writer's GUID ");
        return nullptr;
    }
    // Without writer ids the body has no writer count and describes exactly one writer.
    list->writerCount = 1;
    if (list->writerIds != 0 && !readAlignedWord(r, &list->writerCount)) {
        logError("error occurred getting WriterList's numWriters");
        return nullptr;
    }
    // readWriterEntry opens its own reader on the stream, so what was read here must be committed
    // first or it would be read again as an entry.
    r.commit();
    if (list->writerCount == 0) {
        return nullptr;
    }
    return readWriterEntry(list);
}

MIGRtpsWriterInfo *MIGRtpsWriterInfoList_getNextWriterInfo(MIGRtpsWriterInfoList *list) {
    if (list->writerIterationStarted == 0) {
        logError("Call MIGRtpsWriterInfoList_getFirstWriterInfo first");
        return nullptr;
    }
    if (!isBufferForm(list)) {
        // Once the end is reached, further calls keep returning null.
        if (list->currentWriter == nullptr) {
            return nullptr;
        }
        list->currentWriter = reinterpret_cast<MIGRtpsWriterInfo *>(
            REDAInlineListNode_getNext(&list->currentWriter->node));
        if (list->currentWriter != nullptr) {
            list->currentWriter->virtualIterator = nullptr;
        }
        // The virtual walk must be started anew for each writer; until then
        // getNextVirtualWriterInfo refuses.
        list->virtualIterationStarted = 0;
        return list->currentWriter;
    }
    if (list->nextWriter >= list->writerCount) {
        return nullptr;
    }
    if (!skipUnreadVirtualWriters(list)) {
        logError("error occurred getting Writer's writerId");
        return nullptr;
    }
    return readWriterEntry(list);
}

// Optional before getNextWriterInfo, which does the same skip itself. The list form has no stream
// to move.
int MIGRtpsWriterInfoList_skipToNextWriterInfo(MIGRtpsWriterInfoList *list) {
    if (isBufferForm(list)) {
        (void)skipUnreadVirtualWriters(list);
    }
    return 1;
}

int32_t MIGRtpsWriterInfo_getVirtualWriterInfoListSize(const MIGRtpsWriterInfo *writerInfo) {
    if (writerInfo->parent == nullptr || isBufferForm(writerInfo->parent)) {
        logError(kNotSupported);
        return -1;
    }
    return REDAInlineList_getSize(&writerInfo->virtualWriters);
}

// Opens the virtual walk and lets the next call fetch the entry. In the buffer form the stream is
// not wound back, so a second call on the same writer goes on with the next unread entry rather
// than the first.
MIGRtpsVirtualWriterInfo *
MIGRtpsWriterInfo_getFirstVirtualWriterInfo(MIGRtpsWriterInfo *writerInfo) {
    MIGRtpsWriterInfoList *list = writerInfo->parent;
    if (list == nullptr || list->writerIterationStarted == 0) {
        logError("call MIGRtpsWriterInfoList_getFirstWriterInfo first");
        return nullptr;
    }
    list->virtualIterationStarted = 1;
    writerInfo->virtualIterator = nullptr;
    return MIGRtpsWriterInfo_getNextVirtualWriterInfo(writerInfo);
}

MIGRtpsVirtualWriterInfo *
MIGRtpsWriterInfo_getNextVirtualWriterInfo(MIGRtpsWriterInfo *writerInfo) {
    MIGRtpsWriterInfoList *list = writerInfo->parent;
    if (list == nullptr || list->writerIterationStarted == 0 ||
        list->virtualIterationStarted == 0) {
        logError("Call MIGRtpsWriterInfoList_getFirstWriterInfo,then "
                 "MIGRtpsWriterInfo_getFirstVirtualWriterInfo first.");
        return nullptr;
    }
    if (!isBufferForm(list)) {
        // Null stands for not started, and it is also the value left at the end, so callers should
        // stop at the first null.
        writerInfo->virtualIterator = writerInfo->virtualIterator == nullptr
                                          ? REDAInlineList_getFirst(&writerInfo->virtualWriters)
                                          : REDAInlineListNode_getNext(writerInfo->virtualIterator);
        return reinterpret_cast<MIGRtpsVirtualWriterInfo *>(writerInfo->virtualIterator);
    }
    if (list->nextVirtualWriter >= writerInfo->virtualWriterCount) {
        return nullptr;
    }
    return readVirtualWriter(list);
}

// Checks that writerInfo still matches the entry last read, by reading the id in the buffer again.
// The list form, and a body without writer ids, have nothing to compare and pass.
int MIGRtpsWriterInfo_checkWriterId(const MIGRtpsWriterInfo *writerInfo) {
    const MIGRtpsWriterInfoList *list = writerInfo->parent;
    if (list == nullptr || !isBufferForm(list) || list->writerIds == 0) {
        return 1;
    }
    pavo::ByteReader r(list->stream.buffer, list->stream.bufferLength);
    r.skip(list->writerIdOffset);
    const uint32_t writerId = r.readU32BE();
    if (!r.ok()) {
        logError("error occurred getting Physical Writer's GUID");
        return 0;
    }
    if (writerId != writerInfo->writerGuid.objectId) {
        logError("called with wrong writerInfo");
        return 0;
    }
    return 1;
}

int MIGRtpsWriterInfoList_addWriterInfo(MIGRtpsWriterInfoList *list,
                                        MIGRtpsWriterInfo *writerInfo) {
    if (isBufferForm(list)) {
        logError(kNotSupported);
        return 0;
    }
    // An inline node can be in one list at a time, so it is taken out of another list before it is
    // added here. A writer already in this list keeps its place and is not added twice.
    if (writerInfo->node.list != list->list) {
        if (writerInfo->node.list != nullptr) {
            REDAInlineList_removeNodeEA(writerInfo->node.list, &writerInfo->node);
        }
        REDAInlineList_addNodeToBackEA(list->list, &writerInfo->node);
    }
    writerInfo->parent = list;
    return 1;
}

// Unlinks the entries without freeing them, as they belong to the caller.
int MIGRtpsWriterInfoList_removeAllWriterInfo(MIGRtpsWriterInfoList *list) {
    if (isBufferForm(list)) {
        logError(kNotSupported);
        return 0;
    }
    while (REDAInlineListNode *node = REDAInlineList_getFirst(list->list)) {
        REDAInlineList_removeNodeEA(list->list, node);
    }
    // Otherwise getNextWriterInfo would go on from a node that is no longer in the list.
    list->currentWriter = nullptr;
    return 1;
}

int32_t MIGRtpsWriterInfoList_getSerializedSizeAndFlags(const MIGRtpsWriterInfoList *list,
                                                        unsigned char *flags) {
    if (isBufferForm(list)) {
        logError(kNotSupported);
        return -1;
    }
    // Flag bits other than the three layout flags pass through unchanged. The walk starts from no
    // virtual lists and corrects that as entries turn up.
    unsigned char f = flags != nullptr ? *flags : 0;
    f = static_cast<unsigned char>((f & ~(MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_VIRTUAL_GUIDS |
                                          MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_WRITER_IDS)) |
                                   MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_NO_VIRTUAL_LISTS);
    const int32_t writers = REDAInlineList_getSize(list->list);
    int32_t virtualWriters = 0;
    // A single writer needs no id, which matches the reader's assumption of one writer when the
    // flag is clear.
    if (writers >= 2) {
        f |= MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_WRITER_IDS;
    }
    MIGRtpsGuid seen = MIG_RTPS_GUID_UNKNOWN;
    const MIGRtpsGuid unknown = MIG_RTPS_GUID_UNKNOWN;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *info = reinterpret_cast<const MIGRtpsWriterInfo *>(n);
        for (REDAInlineListNode *v = REDAInlineList_getFirst(&info->virtualWriters); v != nullptr;
             v = REDAInlineListNode_getNext(v)) {
            const auto *vw = reinterpret_cast<const MIGRtpsVirtualWriterInfo *>(v);
            f &= static_cast<unsigned char>(~MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_NO_VIRTUAL_LISTS);
            ++virtualWriters;
            // The unknown GUID marks that none has been seen yet. A later GUID that differs from
            // the one seen forces a GUID into each entry.
            if (sameGuid(seen, unknown)) {
                seen = vw->virtualWriterGuid;
            } else if (!sameGuid(seen, vw->virtualWriterGuid)) {
                f |= MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_VIRTUAL_GUIDS;
            }
        }
    }
    if (flags != nullptr) {
        *flags = f;
    }
    // The flags are stored before this return, so an empty list still reports the flag for no
    // virtual lists along with size 0.
    if (writers == 0) {
        return 0;
    }
    const bool ids = (f & MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_WRITER_IDS) != 0;
    // A writer takes 4 octets for its virtual count and, with ids, 4 more for the id; the writer
    // count adds another 4 once.
    const int32_t perWriter = 4 + (ids ? 4 : 0);
    const int32_t count = ids ? 4 : 0;
    if ((f & MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_VIRTUAL_GUIDS) != 0) {
        // Two writers with three virtual writers of differing GUIDs take 144 + 16 + 4 = 164
        // octets.
        return 48 * virtualWriters + writers * perWriter + count;
    }
    if (virtualWriters > 0) {
        // The last 16 are the shared GUID. The same three virtual writers under one GUID take 96 +
        // 16 + 4 + 16 = 132 octets.
        return 32 * virtualWriters + writers * perWriter + count + 16;
    }
    // With no virtual writers only the count and the ids remain: 12 octets for two writers, and
    // nothing for one.
    return ids ? 4 * writers + 4 : 0;
}

// Finds the highest last available virtual number that the writers report for one virtual writer:
// reports of 7 and 9 give 9. If no number above 0 turns up, the call still returns 1 and sets sn
// to the pair -1 and 0xFFFFFFFF. When there is no first writer it returns 0 and leaves sn alone.
int MIGRtpsWriterInfoList_getLastAvailableVirtualSn(MIGRtpsWriterInfoList *list,
                                                    REDASequenceNumber *sn,
                                                    const MIGRtpsGuid *virtualWriterGuid) {
    // The search uses the list's own walk, so the state is copied here and put back afterwards,
    // which lets a caller in the middle of a buffer walk carry on from where it was.
    const MIGRtpsWriterInfoList saved = *list;
    REDASequenceNumber best{0, 0};
    MIGRtpsWriterInfo *info = MIGRtpsWriterInfoList_getFirstWriterInfo(list);
    if (info == nullptr) {
        *list = saved;
        logError("expected at least one writer info in virtual HB");
        return 0;
    }
    for (; info != nullptr; info = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
        for (MIGRtpsVirtualWriterInfo *vw = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info);
             vw != nullptr; vw = MIGRtpsWriterInfo_getNextVirtualWriterInfo(info)) {
            if (sameGuid(vw->virtualWriterGuid, *virtualWriterGuid)) {
                if (REDASequenceNumber_compare(&vw->lastAvailableVirtualSn, &best) > 0) {
                    best = vw->lastAvailableVirtualSn;
                }
                // The first match settles this writer; in the buffer form getNextWriterInfo skips
                // the entries left unread.
                break;
            }
        }
    }
    *list = saved;
    *sn = best.high == 0 && best.low == 0 ? REDASequenceNumber{-1, 0xFFFFFFFFu} : best;
    return 1;
}

} // extern "C"
