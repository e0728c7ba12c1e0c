// The write path of the best-effort writer: the groups a sample goes to, the
// decisions made per group, the batching of unicast groups into one message,
// lazy GAPs and, for a writer with a token bucket, the jobs.
#include <cinttypes>
#include <cstring>

#include "bew/BeWriterServiceImpl.h"
#include "cdr/cdr_stream.h"
#include "commend/commend_filterStatus.h"
#include "commend/filterStatus.hpp"
#include "event/event_jobDispatcher.h"
#include "pavo/bytes.hpp"
#include "reda/cursor.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_worker.h"
#include "rtps_wire/wire.hpp"

using namespace pavo::commend::bew;

namespace {

using pavo::rtps::kFlagLittleEndian;
constexpr uint16_t kContentFilterInfo = 0x0055;
constexpr uint16_t kSentinel = 0x0001;
constexpr uint32_t kReserved = 16; // the block's header before the signatures
// Bytes of one reader's filter signature. The block's length arithmetic, the signature array in
// contentFiltered and the copy out of a reader's record all use this size, so they must change
// together.
constexpr uint32_t kSignature = 16;
constexpr int kGapsPerMessage = 8;
// The all-zero GUID stands for no particular reader: it is used when a message has several
// possible readers, and for a multicast GAP. A sample whose directedReaderGuid equals it is
// treated as undirected.
constexpr MIGRtpsGuid kUnknownReader{0, 0, 0, 0};
constexpr uint8_t kStatusInfoDisposedOrUnregistered = 0x3;
constexpr int kPriorityLevel = 0x80; // the job priority trace

// The name is used for logs only and does not choose the submessage form. Batching is tested
// before sessions, as in the unfragmented part of addSample, so a writer with both is reported as
// DATA_BATCH, and fragment matters only when neither of those names applies.
const char *kindName(const WriterRW &rw, bool fragment, bool plain) {
    if (rw.localWriter.batching != 0) {
        return "DATA_BATCH";
    }
    if (rw.localWriter.sessions != 0 && !plain) {
        return "DATA_SESSION";
    }
    return fragment ? "DATA_FRAG" : "DATA";
}

// The array is kept with the worker and used again by its later writes, so a Batch only borrows it
// and must not free it. NULL, already logged, is returned both when the service has no such
// per-worker object and when the worker cannot provide it.
REDAWeakReference *perWorkerArray(REDAObjectPerWorker *kind, REDAWorker *worker) {
    auto *array = kind != nullptr
                      ? static_cast<REDAWeakReference *>(REDAWorker_assertObject(worker, kind))
                      : nullptr;
    if (array == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
    }
    return array;
}

// ---- the sample's inline QoS ----

// What one write does to the sample's inline QoS: the history's own
// parameters stay, a content-filter block goes behind them and is cut off
// again with the sentinel put back.
class InlineQos {
  public:
    // The length of the own parameters is taken once, here, before a filter block can be appended.
    // Measured later, the block would be counted as part of the sample's own parameters and
    // restore would leave it in place.
    explicit InlineQos(MIGGeneratorSample &sample) : sample_(sample), own_(ownLength(sample)) {}

    // Back to the sample's own parameters and their sentinel.
    void restore() {
        // With no own parameters there is nothing a sentinel should close, so the flag is cleared
        // and the length becomes zero. The buffer pointer stays, which lets a later prepare use
        // the same buffer.
        if (own_ == 0) {
            sample_.flags = static_cast<uint8_t>(sample_.flags & ~kFlagInlineQos);
            setLength(0);
            return;
        }
        // Only a length beyond the own parameters and their four-byte sentinel means that a block
        // was appended. With own_ = 24 and a block that brought the length to 76, the sentinel is
        // written again at offset 24 and the length returns to 28. At 28 nothing is touched, so
        // calling restore repeatedly is harmless.
        if (static_cast<int64_t>(sample_.inlineQos.length) > own_ + 4) {
            auto *at = reinterpret_cast<unsigned char *>(sample_.inlineQos.pointer) + own_;
            pavo::store<uint16_t>(at, kSentinel, order());
            pavo::store<uint16_t>(at + 2, 0, order());
            setLength(own_ + 4);
        }
    }

    // A parameter buffer to write behind the sample's own parameters: the
    // sample's, or one from its pool.
    bool prepare() {
        // The capacity must be read only once: without a pool it comes from the current length,
        // which writeFilterBlock and restore change afterwards.
        if (prepared_) {
            return true;
        }
        auto *pool = static_cast<REDAFastBufferPool *>(sample_.inlineQosPool);
        if (sample_.inlineQos.pointer == nullptr) {
            void *buffer =
                pool != nullptr ? REDAFastBufferPool_getBufferWithSize(pool, -1) : nullptr;
            if (buffer == nullptr) {
                COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                    &MOX_LOG_FAILED_TO_GET_TEMPLATE, "Parameter stream\n");
                return false;
            }
            sample_.inlineQos.pointer = static_cast<char *>(buffer);
            setLength(0);
        }
        // Without a pool the only room known to exist is what the sample already occupies. A
        // sample of 28 bytes, 24 of them its own, then has no place for a block, which would end
        // at 60 or later, and writeFilterBlock answers false.
        capacity_ = pool != nullptr ? static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool))
                                    : sample_.inlineQos.length;
        prepared_ = true;
        return true;
    }

    // The content-filter block behind the own parameters, closed by a
    // sentinel; false (nothing written) when the buffer has no room.
    bool writeFilterBlock(uint32_t bitmap, const unsigned char (*signatures)[kSignature],
                          uint32_t count) {
        // Computed in 64 bits so that a large count cannot wrap below the capacity. For 24 own
        // bytes and two signatures the end is 24 + 16 + 32 + 4 = 76: the block's header, its
        // signatures and the closing sentinel. The block overwrites the old sentinel at offset 24.
        const uint64_t end = static_cast<uint64_t>(own_) + kReserved + kSignature * count + 4;
        if (end > capacity_) {
            return false;
        }
        pavo::ByteWriter out(reinterpret_cast<unsigned char *>(sample_.inlineQos.pointer) + own_,
                             capacity_ - static_cast<uint32_t>(own_), order());
        out.writeU16(kContentFilterInfo);
        // The parameter's length leaves out its own id and length fields, so 12 covers the three
        // 32-bit words that follow. Two signatures give 12 + 32 = 44, and 4 + 44 is the 48 bytes
        // that the block takes before the sentinel.
        out.writeU16(static_cast<uint16_t>(12 + kSignature * count));
        out.writeU32(1);
        out.writeU32(bitmap);
        out.writeU32(count);
        out.writeBytes(signatures, static_cast<uint64_t>(kSignature) * count);
        out.writeU16(kSentinel);
        out.writeU16(0);
        // The flag is set here because a sample without own parameters arrives with it clear;
        // restore clears it again in that case.
        sample_.flags = static_cast<uint8_t>(sample_.flags | kFlagInlineQos);
        setLength(static_cast<int32_t>(end));
        return out.ok();
    }

  private:
    // The history's parameters without their sentinel: what it says, else
    // what the sample carries less the sentinel.
    static int32_t ownLength(const MIGGeneratorSample &s) {
        // Both the flag and the pointer are needed: a buffer left from an earlier write may still
        // be attached while the flag is clear, and its content must not be taken for the sample's
        // own parameters.
        if ((s.flags & kFlagInlineQos) == 0 || s.inlineQos.pointer == nullptr) {
            return 0;
        }
        if (s.inlineQosBaseLength > 0) {
            return s.inlineQosBaseLength;
        }
        const int64_t length = s.inlineQos.length;
        // When no base length is given, the stored length includes the sentinel, so 28 gives 24. A
        // length below four cannot even hold a sentinel and counts as no parameters.
        return length >= 4 ? static_cast<int32_t>(length - 4) : 0;
    }
    // The stream's order, else the sample's own (its E flag).
    pavo::ByteOrder order() const {
        const auto *stream = static_cast<const MOXCdrStream *>(sample_.inlineQosStream);
        if (stream != nullptr) {
            return stream->endian == MOX_CDR_BIG_ENDIAN ? pavo::ByteOrder::Big
                                                        : pavo::ByteOrder::Little;
        }
        return (sample_.flags & kFlagLittleEndian) != 0 ? pavo::ByteOrder::Little
                                                        : pavo::ByteOrder::Big;
    }
    // The length is held in two fields of the sample, and both must change together or the
    // parameters would appear to have two different sizes.
    void setLength(int32_t length) {
        sample_.inlineQos.length = static_cast<uint32_t>(length);
        sample_.inlineQosLength = length;
    }

    MIGGeneratorSample &sample_;
    const int32_t own_;
    bool prepared_ = false;
    uint32_t capacity_ = 0;
};

// ---- filter status ----

using pavo::commend::filterWords;

// ---- one write ----

struct Batch {
    // The three arrays are the worker's and are only borrowed here. maxDestinationsPerMessage
    // bounds the destinations and the groups, and maxReadersPerMessage the readers; gather checks
    // these bounds before it appends.
    REDAWeakReference *destinations = nullptr;
    REDAWeakReference *groups = nullptr;
    REDAWeakReference *readers = nullptr;
    int32_t destinationCount = 0;
    int32_t groupCount = 0;
    int32_t readerCount = 0;
    // The encapsulation, fragment and plain values describe the single submessage form that the
    // whole batch shares. They are set when the first group enters an empty batch, and visitGroup
    // flushes before it adds a group that differs in one of them.
    int32_t encapsulationIndex = 0;
    int fragment = 0;
    bool plain = false; // the groups' readers all read the plain DATA
    int32_t lastGroupReaderCount = 0;
    REDAWeakReference lastGroupReader = kEmpty; // its only recorded reader
    // A group without readers adds a group entry but no destination, so both counts are tested.
    // Such a batch is not empty, yet flush sends nothing for it.
    bool empty() const { return destinationCount == 0 && groupCount == 0; }
    // Only the counts are reset. The borrowed arrays stay attached, and the form values are
    // written again by the next group that finds the batch empty.
    void clear() {
        destinationCount = 0;
        groupCount = 0;
        readerCount = 0;
    }
};

// The state of one call, passed by reference through the walk, the visits and the flushes. The
// writer's areas it points to belong to the writer cursor in writeSample, which is declared
// earlier and therefore outlives this object and its cursors.
struct Write {
    Service *s;
    REDAWorker *worker;
    COMMENDWriterSample *ws;
    MIGGeneratorSample &sample;
    uint32_t oid;
    const WriterRO *ro;
    WriterRW *rw;
    // The writer's record area, held for the whole write; its groups and
    // readers share it.
    const REDAExclusiveArea *writerArea = nullptr;
    Cursor groups; // the iterator's
    // The iterator positions it only within its own steps (and copies what
    // it needs), so between them it serves every reader lookup of the write.
    // Started on first use (readerCursor): a write to its groups alone
    // looks no reader up.
    Cursor readers;
    // Group lookups while the iterator stands on a group: started on the
    // first batch sent before the walk is over.
    Cursor groupsAux;
    bool walked = false; // the iterator is done with groups
    InlineQos qos;
    Batch batch;
    const COMMENDFilterStatus *filter = nullptr;
    MOXEventJobDispatcherDefinedJob *job = nullptr;
    COMMENDWorkerStat *stat = nullptr;
    bool directed = false;

    // The InlineQos member measures the sample on construction, so the sample must still carry
    // only its own parameters here. The oid, the areas and the batch arrays are filled in by
    // writeSample before the first group is visited.
    Write(Service *service, REDAWorker *w, COMMENDWriterSample *sampleIn)
        : s(service), worker(w), ws(sampleIn), sample(sampleIn->sample), oid(0), ro(nullptr),
          rw(nullptr), qos(sampleIn->sample) {}

    // The readers cursor, started when first asked for; NULL (logged) when
    // it cannot be had.
    Cursor *readerCursor() {
        if (!readers) {
            readers = Cursor(s->remoteReaderCursor[0], kReaders, false, worker);
        }
        return readers ? &readers : nullptr;
    }
    REDACursor *readerCursorOrNull() {
        Cursor *c = readerCursor();
        return c != nullptr ? c->get() : nullptr;
    }

    // A groups cursor that may be moved; NULL (logged) when none can be had.
    Cursor *freeGroups() {
        // While the walk goes on, its cursor marks the place from which the next group is found,
        // so moving it for a lookup would make the walk lose its position. Once walked is set it
        // can be reused; the path through the sole group never sets it and takes the second
        // cursor.
        if (walked) {
            return &groups;
        }
        if (!groupsAux) {
            groupsAux = Cursor(s->groupCursor[1], kGroups, false, worker);
        }
        return groupsAux ? &groupsAux : nullptr;
    }

    // Gives 0 for an index out of range or a sample with no serialized data array, so callers need
    // no check of their own. The index must be tested before the array is read, since a group's
    // encapsulation index is not otherwise bounded here.
    int64_t payloadLength(int32_t encapsulation) const {
        if (sample.serializedData == nullptr || encapsulation < 0 ||
            encapsulation >= ro->encapsulationCount) {
            return 0;
        }
        return sample.serializedData[encapsulation].buffer.length;
    }
};

void logSend(const Write &w, const char *kind, const MIGRtpsGuid &reader) {
    if (!COMMENDLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
        return;
    }
    COMMENDLog_template(MOX_LOG_BIT_PERIODIC, kSubmodule, &kTrace,
                        "%s:[%lld,%u] writer oid 0x%x sends %s to reader (0x%x,0x%x,0x%x,0x%x), sn "
                        "[(%010d,%08u)]\n",
                        "COMMENDBeWriterService_write",
                        static_cast<long long>(w.sample.sourceTimestamp.sec),
                        w.sample.sourceTimestamp.frac, w.oid, kind, reader.hostId, reader.appId,
                        reader.instanceId, reader.objectId, w.sample.sn.high, w.sample.sn.low);
}

// The DATA (or its fragments, or the batch and session forms) of the sample
// into the message under construction; *count gets the submessages added.
// plain: a session writer's sample as DATA.
bool addSample(Write &w, const MIGRtpsGuid &reader, const MIGGeneratorReceiverHandles *handles,
               int fragment, int32_t encapsulation, bool plain, int32_t &bytes,
               int32_t &additions) {
    // The caller must already have begun the message, and must finish it after success. Output
    // counts start at zero because the fragment loop adds to bytes as it goes.
    MIGGenerator *g = w.s->parent.facade->generator;
    bytes = 0;
    additions = 0;
    if (fragment != 0) {
        // A fragment size set on the writer's sample overrides the one in the generator sample and
        // is stored there, so the generator call below works with the same size as the count.
        if (w.ws->fragmentDataSize != 0) {
            w.sample.fragmentSize = w.ws->fragmentDataSize;
        }
        const uint32_t size = w.sample.fragmentSize;
        const int64_t length = w.payloadLength(encapsulation);
        if (size == 0) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "DATA_FRAG");
            return false;
        }
        // Rounds up: 2500 bytes in fragments of 1000 give (2500 + 999) / 1000 = 3, the last one
        // holding 500 bytes. The zero size was refused above because it would divide by zero here.
        const auto count = static_cast<int>((length + size - 1) / size);
        // The generator sends the messages it fills with fragments at once:
        // what the writer holds of its earlier writes goes before them.
        sendHeld(w.s, *w.rw, w.worker);
        for (int number = 1; number <= count;) {
            int32_t added = 0;
            int32_t size32 = 0;
            // One call may take several fragments, so the loop advances by what was really added.
            // With count 5 and number 3 it offers 5 + 1 - 3 = 3 fragments. A result of zero is
            // treated as a failure, as number would otherwise stand still and the loop never end.
            if (!MIGGenerator_addDataFragEx(g, &size32, &reader, w.oid, handles, &w.sample,
                                            count + 1 - number, number, &added,
                                            w.ro->fragmentOption, encapsulation, 0, w.worker) ||
                added <= 0) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "addDataFrag");
                return false;
            }
            number += added;
            bytes += size32;
            // Counts calls, not fragments: three fragments taken by one call make one addition.
            // This is the figure that reaches the fragment statistics.
            ++additions;
        }
        return true;
    }
    const char *kind = kindName(*w.rw, false, plain);
    int ok = 0;
    if (w.rw->localWriter.batching != 0) {
        ok = MIGGenerator_addDataBatch(g, &bytes, &reader, w.oid, handles, &w.sample, encapsulation,
                                       w.worker);
    } else if (w.rw->localWriter.sessions != 0 && !plain) {
        ok = MIGGenerator_addDataSession(g, &bytes, &reader, w.oid, handles, &w.sample,
                                         encapsulation, w.worker);
    } else {
        ok = MIGGenerator_addData(g, &bytes, &reader, w.oid, handles, &w.sample, encapsulation,
                                  w.worker);
    }
    if (!ok) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, kind);
        return false;
    }
    additions = 1;
    return true;
}

// The common sample, a plain DATA alone, straight into the writer's hold
// (see joinHeldData); false when it cannot go that way (nothing was done).
bool joinsAsPlainData(const Write &w, const MIGGeneratorReceiverHandles *handles, int fragment,
                      bool plain) {
    // Receiver handles, fragments, batches and true session submessages need the generator's own
    // add calls, so one of them is enough to rule out the hold. A session writer still qualifies
    // when the group is plain, because its sample then goes out as ordinary DATA.
    return fragment == 0 && handles == nullptr && w.rw->localWriter.batching == 0 &&
           (w.rw->localWriter.sessions == 0 || plain);
}

// Expects a message already begun for the destinations. On success the caller must not add the
// sample or finish the message, since joinHeldData has written the DATA and taken care of its
// flush.
bool joinHeld(Write &w, const MIGRtpsGuid &reader, const MIGGeneratorReceiverHandles *handles,
              int fragment, int32_t encapsulation, bool plain, int32_t &bytes, int32_t &additions) {
    bytes = 0;
    additions = 0;
    if (!joinsAsPlainData(w, handles, fragment, plain) ||
        !joinHeldData(w.s, *w.rw, reader, w.oid, &w.sample, encapsulation, bytes, w.worker)) {
        return false;
    }
    additions = 1;
    return true;
}

// The message begun for destinations and, where joinHeld would join the
// sample, joined with the begin in one step; joined says whether it was.
// false when the begin failed.
bool beginAndJoin(Write &w, const REDAWeakReference *destinations, int32_t count,
                  const MIGRtpsGuid &reader, const MIGGeneratorReceiverHandles *handles,
                  int fragment, int32_t encapsulation, bool plain, bool &joined, int32_t &bytes,
                  int32_t &additions) {
    joined = false;
    bytes = 0;
    additions = 0;
    if (joinsAsPlainData(w, handles, fragment, plain)) {
        // The three answers leave different work. After joined nothing remains; after begun the
        // caller still adds the sample and finishes; after notBegun nothing has happened and the
        // ordinary begin below is still required. Beginning again after begun would start a second
        // message for the same destinations.
        switch (beginAndJoinHeldData(w.s, *w.rw, destinations, count, reader, w.oid, &w.sample,
                                     encapsulation, bytes, w.worker)) {
        case pavo::mig::HeldJoin::joined:
            joined = true;
            additions = 1;
            return true;
        case pavo::mig::HeldJoin::begun:
            return true;
        case pavo::mig::HeldJoin::notBegun:
            break;
        }
    }
    if (!beginMessage(w.s, *w.rw, destinations, count, w.worker)) {
        return false;
    }
    // A failed join is not a failure of this function: the message is open, joined stays false,
    // and the caller goes on with addSample and finishHeld.
    joined = joinHeld(w, reader, handles, fragment, encapsulation, plain, bytes, additions);
    return true;
}

// Describes one sample sent in one message. For a fragmented sample the same bytes are entered as
// pushed bytes and as fragment bytes, so the two figures overlap and must not be added together.
Count pushedCount(int32_t bytes, int fragment, int32_t additions) {
    Count c;
    c.pushed = 1;
    c.pushedBytes = bytes;
    if (fragment != 0) {
        c.fragments = additions;
        c.fragmentBytes = bytes;
    }
    return c;
}

// The batch's message: the sample to every gathered destination, counted for
// every gathered group and reader.
bool flush(Write &w) {
    Batch &b = w.batch;
    // A filter block belongs to one group only. It is cut off before the batched groups' message
    // is built, or their readers would be handed another group's filter results.
    w.qos.restore();
    // The gathered groups may all have been without readers. There is then no one to send to, and
    // they are dropped without being counted.
    if (b.destinationCount == 0) {
        b.clear();
        return true;
    }
    // lastGroupReaderCount is that of the group gathered last, so it speaks for the batch only
    // when there is a single destination. Two groups of one reader each fail the first test and
    // are sent to the unknown reader.
    const bool single = b.destinationCount == 1 && b.lastGroupReaderCount == 1;
    // A protected DATA to one reader takes the reader's handles: its message
    // is begun before the reader's record is entered, and it never joins.
    const bool secured =
        single && w.directed && w.rw->localWriter.securityProperty.submessageProtected != 0;
    if (secured && !beginMessage(w.s, *w.rw, b.destinations, b.destinationCount, w.worker)) {
        b.clear();
        return false;
    }
    const MIGRtpsGuid *reader = &kUnknownReader;
    const MIGGeneratorReceiverHandles *handles = nullptr;
    if (single) {
        // This is still the zero GUID when the sample is not directed, so a single reader is named
        // in the submessage only for a directed write.
        reader = &w.sample.directedReaderGuid;
        if (secured) {
            bool found = false;
            Cursor *readers = w.readerCursor();
            if (readers == nullptr) {
                b.clear();
                return false;
            }
            // The reference recorded in the group leads straight to the reader. The key lookup
            // serves a group that has one reader but no usable recorded reference for it; both
            // ways fail the flush when the reader is not found.
            if (isValid(b.lastGroupReader)) {
                found = readers->gotoReference(b.lastGroupReader, true);
                if (!found) {
                    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                         "lookup failure in remote reader in group");
                }
            } else {
                const ReaderKey key{w.oid, w.sample.directedReaderGuid};
                found = readers->gotoKey(&key);
                if (!found) {
                    COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kReaders);
                }
            }
            const auto *rr = found ? readers->modify<ReaderRW>() : nullptr;
            if (rr == nullptr) {
                b.clear();
                return false;
            }
            // The handles point into the reader's record rather than to a copy, so the readers
            // cursor must keep its modification until the sample has been added. That is why the
            // release comes only after addSample.
            handles = &rr->securityRecord;
        }
    }
    int32_t bytes = 0;
    int32_t additions = 0;
    bool joined = false;
    if (!secured &&
        !beginAndJoin(w, b.destinations, b.destinationCount, *reader, handles, b.fragment,
                      b.encapsulationIndex, b.plain, joined, bytes, additions)) {
        b.clear();
        return false;
    }
    const bool added = joined || addSample(w, *reader, handles, b.fragment, b.encapsulationIndex,
                                           b.plain, bytes, additions);
    w.readers.release();
    if (!added) {
        b.clear();
        return false;
    }
    logSend(w, kindName(*w.rw, b.fragment != 0, b.plain), w.sample.directedReaderGuid);
    // A joined DATA already had its flush posted, so finishing is only for a message that
    // addSample filled.
    if (!joined && !finishHeld(w.s, *w.rw, "finishMessage", w.worker)) {
        b.clear();
        return false;
    }
    // One message was sent, but its counts are applied once per gathered group. A sample to three
    // groups adds one to each group's pushed count and three to the writer's, with the bytes
    // treated alike.
    const Count c = pushedCount(bytes, b.fragment, additions);
    // The batch's groups and readers are the writer's records, made and
    // removed under the writer's area, which the write holds: they are
    // reached there without a cursor. One that is not there takes the
    // cursor, as every one did before.
    Cursor *groups = nullptr;
    for (int32_t i = 0; i < b.groupCount; ++i) {
        const pavo::reda::HeldRecord held(b.groups[i], w.writerArea, w.worker);
        if (auto *g = static_cast<GroupRW *>(held.area())) {
            countGroup(*g, c);
            countWriter(*w.rw, c);
            continue;
        }
        if (groups == nullptr && (groups = w.freeGroups()) == nullptr) {
            b.clear();
            return false;
        }
        if (!groups->gotoReference(b.groups[i])) {
            // A group that cannot be reached loses its statistics only: the message has gone out,
            // so the write is not failed for it.
            continue;
        }
        if (auto *g = groups->modify<GroupRW>()) {
            countGroup(*g, c);
            countWriter(*w.rw, c);
        }
        groups->release();
    }
    for (int32_t i = 0; i < b.readerCount; ++i) {
        const pavo::reda::HeldRecord held(b.readers[i], w.writerArea, w.worker);
        if (auto *r = static_cast<ReaderRW *>(held.area())) {
            countReader(*r, c);
            continue;
        }
        Cursor *readers = w.readerCursor();
        if (readers == nullptr) {
            b.clear();
            return false;
        }
        if (!readers->gotoReference(b.readers[i])) {
            continue;
        }
        if (auto *r = readers->modify<ReaderRW>()) {
            countReader(*r, c);
        }
        readers->release();
    }
    b.clear();
    // Stamped only after a message was built and its records counted; an empty batch returns
    // earlier and leaves the time alone.
    if (w.stat != nullptr) {
        w.stat->timeSent = now(w.s);
    }
    return true;
}

// Compares the epoch as well as the slot, so a reference to an earlier record in a reused slot
// does not hide the reader that is there now.
bool alreadyListed(const REDAWeakReference *list, int32_t count, const REDAWeakReference &r) {
    for (int32_t i = 0; i < count; ++i) {
        if (sameReference(list[i], r)) {
            return true;
        }
    }
    return false;
}

// The group's share of the batch. known: the group's reference, or NULL
// for the one the groups cursor stands on.
void gather(Write &w, const GroupKey &key, GroupRW &group, const REDAWeakReference *known) {
    Batch &b = w.batch;
    REDAWeakReference self = kEmpty;
    // The walk stands on the group and can make its reference from the cursor, while the
    // sole-group path has no such cursor and hands the reference in. Should no reference be had,
    // the group is left out of the batch entirely.
    if (known != nullptr) {
        self = *known;
    } else if (!w.groups.reference(&self)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "lookupWR of groupRW");
        return;
    }
    // A group without readers gets no destination, and its last-sent time stays as it was because
    // nothing will go to it. The bound is not normally reached here, as walk flushes once either
    // the destinations or the groups are full.
    if (group.readerCount != 0 && b.destinationCount < w.s->maxDestinationsPerMessage) {
        b.destinations[b.destinationCount++] = key.destinationWR;
        group.lastSentTimestamp = w.sample.sourceTimestamp;
    }
    if (b.groupCount < w.s->maxDestinationsPerMessage) {
        b.groups[b.groupCount++] = self;
    }
    const int32_t recorded = group.recordedReaderCount < COMMEND_BEW_GROUP_RECORDED_READER_MAX
                                 ? group.recordedReaderCount
                                 : COMMEND_BEW_GROUP_RECORDED_READER_MAX;
    // A reader reachable through two groups is recorded in both, and its own record must be
    // counted once per message. The list check takes care of that; readers beyond the limit are
    // still sent to but not counted.
    for (int32_t i = 0; i < recorded; ++i) {
        if (b.readerCount < w.s->maxReadersPerMessage &&
            !alreadyListed(b.readers, b.readerCount, group.readers[i])) {
            b.readers[b.readerCount++] = group.readers[i];
        }
    }
    b.lastGroupReaderCount = group.readerCount;
    // Kept only when the one reader is also recorded. Otherwise it is emptied, so that flush falls
    // back to the lookup by key instead of using a reader of a group gathered earlier.
    b.lastGroupReader = group.readerCount == 1 && recorded == 1 ? group.readers[0] : kEmpty;
}

// One job instance of the sample for the group's agent.
bool schedule(Write &w, GroupRW &group, int fragment) {
    COMMENDFacade *f = w.s->parent.facade;
    COMMENDWriterServiceJobDispatcherPriorityKey priority{w.rw->defaultPriority, {0, 0}};
    // The deadline travels packed: seconds in the high word, the fraction in
    // the low one.
    const auto deadline = static_cast<uint64_t>(w.sample.jobDeadline);
    // The packed value is split by shifting and truncating: 0x0000000580000000 gives seconds 5 and
    // fraction 0x80000000, which is five and a half seconds.
    const COMMENDWriterServiceJobInfo info{
        MOXNtpTime{static_cast<int64_t>(deadline >> 32), static_cast<uint32_t>(deadline)},
        w.sample.jobPriority};
    (void)MOXEventJobDispatcher_getJobPriorityAttribute(f->jobDispatcher, w.ro->tokenBucket,
                                                        &priority, &info);
    if (COMMENDLog_isEnabled(kPriorityLevel, kSubmodule)) {
        COMMENDLog_template(kPriorityLevel, kSubmodule, &kTrace, "sample priority %d\n",
                            priority.priority);
    }
    const int64_t length = w.payloadLength(group.encapsulationIndex);
    // The cost is the payload length, held within 1 and INT32_MAX. A sample without payload
    // therefore still costs 1, and a length that does not fit the dispatcher's int is capped
    // instead of turning negative.
    const int cost = length > 1 ? static_cast<int>(length > INT32_MAX ? INT32_MAX : length) : 1;
    COMMENDBeWriterServiceJobInfo data{fragment, 0, static_cast<int32_t>(w.sample.fragmentSize), 1};
    if (fragment != 0 && w.ws->fragmentDataSize != 0) {
        data.fragmentSize = static_cast<int32_t>(w.ws->fragmentDataSize);
    }
    // The job's data travels as raw bytes in a fixed attribute area, zeroed first so that the rest
    // of it is defined. The structure must stay trivially copyable and no larger than that area.
    unsigned char area[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
    std::memcpy(area, &data, sizeof data);
    // Starts as a failure so that a group without an agent, for which the dispatcher is not
    // called, takes the same failing path as a refused job.
    int result = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
    if (group.jobAgent != nullptr) {
        MOXEventJobDispatcher_scheduleJob(f->jobDispatcher, &result, group.jobAgent, w.job,
                                          &priority, 1, &cost, area);
    }
    if (result == MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                        "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return false;
    }
    if (COMMENDLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
        COMMENDLog_template(MOX_LOG_BIT_PERIODIC, kSubmodule, &kTrace,
                            "%s: writer oid 0x%x schedules job for sn (%#010X,%08X)\n",
                            "COMMENDBeWriterService_write", w.oid,
                            static_cast<unsigned>(w.sample.sn.high), w.sample.sn.low);
    }
    return true;
}

void countFiltered(Write &w, GroupRW &group) {
    // The statistics call moves the readers cursor directly, without going through its wrapper. A
    // modification still held would be left open on the old record, so it is ended before the
    // call, and the cursor is released once more afterwards.
    w.readers.release();
    Count c;
    c.filtered = 1;
    countWriter(*w.rw, c);
    countGroup(group, c);
    (void)COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup(
        w.s, &group, COMMEND_BEW_STATS_FILTERED, 0, 0, w.readerCursorOrNull(), w.worker);
    w.readers.release();
}

void lazyGap(Write &w, const GroupKey &key, GroupRW &group) {
    // Nearly always no GAP is due: the writer sends none, or the group's
    // last number is the one before this sample's.
    if (w.ro->lazyGap == 0 || snCompare(snPlusOne(group.lastSn), w.sample.sn) >= 0) {
        return;
    }
    w.readers.release();
    REDACursor *readers = w.readerCursorOrNull();
    if (readers == nullptr ||
        !COMMENDBeWriterService_sendLazyGap(w.s, &w.oid, w.ro, w.rw, &key, &group, readers,
                                            &w.sample, w.worker)) {
        // A GAP that fails is logged and the sample is still sent: the write does not depend on
        // it.
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send GAP");
    }
    w.readers.release();
}

enum class Outcome { kNext, kFail };

// A unicast group whose readers all have writer-side filters: the sample
// goes to the group alone, with what each filter said.
Outcome contentFiltered(Write &w, const GroupKey &key, GroupRW &group, int fragment) {
    const COMMENDFilterStatus &status = *w.filter;
    const bool async = hasFlowController(*w.ro);
    unsigned char signatures[COMMEND_BEW_GROUP_RECORDED_READER_MAX][kSignature];
    uint32_t bitmap = 0;
    uint32_t listed = 0;
    int32_t dropped = 0;
    MIGRtpsGuid lastGuid = kUnknownReader;
    MIGGeneratorReceiverHandles lastHandles{};
    const int32_t recorded = group.recordedReaderCount < COMMEND_BEW_GROUP_RECORDED_READER_MAX
                                 ? group.recordedReaderCount
                                 : COMMEND_BEW_GROUP_RECORDED_READER_MAX;
    // With no recorded readers the loop below does not run, so the cursor need not be started and
    // the unstarted member serves as a placeholder that is not NULL.
    Cursor *readers = recorded > 0 ? w.readerCursor() : &w.readers;
    if (readers == nullptr) {
        return Outcome::kFail;
    }
    for (int32_t i = 0; i < recorded; ++i) {
        if (!readers->gotoReference(group.readers[i], true)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                 "lookup failure in remote reader in group");
            return Outcome::kFail;
        }
        const auto *rk = readers->key<ReaderKey>();
        const auto *rr = readers->modify<ReaderRW>();
        if (rk == nullptr || rr == nullptr) {
            return Outcome::kFail;
        }
        lastGuid = rk->readerGuid;
        // The handles are copied, unlike in flush, because the cursor is released before the
        // message is built. They are wanted only for a group with exactly one reader.
        if (group.readerCount == 1) {
            lastHandles = rr->securityRecord;
        }
        uint32_t droppedWord = 0;
        uint32_t invalidWord = 0;
        // A reader without a usable filter result is neither listed nor counted as dropped. One
        // such reader keeps dropped below recorded, so the sample is sent, and with no signature
        // of its own in the block the reader is left to evaluate the sample itself.
        if (!filterWords(status, rr->filterIndex, droppedWord, invalidWord)) {
            continue;
        }
        // The low five bits of the filter index choose the bit inside the word that was fetched:
        // index 37 uses bit 5. This is a position in the writer's filter status and has nothing to
        // do with the reader's place in the block below.
        const uint32_t bit = 1u << (rr->filterIndex % 32);
        if ((invalidWord & bit) != 0) {
            continue;
        }
        if ((droppedWord & bit) == 0) {
            // Results are numbered from the top bit in the order of the signatures. When the first
            // and third listed readers pass and the second is dropped, the bitmap is 0x80000000 |
            // 0x20000000 = 0xA0000000. listed must advance for dropped readers too, or bits and
            // signatures would no longer match.
            bitmap |= 1u << (31 - listed);
        } else {
            ++dropped;
        }
        std::memcpy(signatures[listed], rr->filterSignature, kSignature);
        ++listed;
    }
    w.readers.release();
    // The sample is withheld only when each recorded reader's filter gave a valid refusal. The
    // group's last number is left unchanged, so a later GAP can account for the sample.
    if (recorded > 0 && dropped == recorded) {
        countFiltered(w, group);
        return Outcome::kNext;
    }
    if (async) {
        group.timeFilteredMark = 0;
        return schedule(w, group, fragment) ? Outcome::kNext : Outcome::kFail;
    }
    // The GAP goes out as its own message, so it has to be dealt with before the message for this
    // sample is begun.
    lazyGap(w, key, group);
    if (!beginMessage(w.s, *w.rw, &key.destinationWR, 1, w.worker)) {
        return Outcome::kFail;
    }
    if (listed != 0) {
        // When no reader gave a valid result, listed is zero and the sample goes out with its own
        // parameters only.
        if (!w.qos.prepare()) {
            return Outcome::kFail;
        }
        if (!w.qos.writeFilterBlock(bitmap, signatures, listed)) {
            // No room behind the sample's parameters: the readers filter
            // the sample themselves.
            w.qos.restore();
        }
    }
    // Naming the reader and using its handles requires that it is the group's only one; with two
    // readers the GUID left from the loop is merely the last one seen. The group then gets the
    // unknown reader and no handles.
    const bool known = group.readerCount == 1 && !isZeroGuid(lastGuid);
    int32_t bytes = 0;
    int32_t additions = 0;
    const bool plain = plainGroup(*w.rw, key, group);
    const MIGRtpsGuid &reader = known ? lastGuid : kUnknownReader;
    const MIGGeneratorReceiverHandles *handles = known ? &lastHandles : nullptr;
    const bool joined =
        joinHeld(w, reader, handles, fragment, group.encapsulationIndex, plain, bytes, additions);
    if (!joined && !addSample(w, reader, handles, fragment, group.encapsulationIndex, plain, bytes,
                              additions)) {
        return Outcome::kFail;
    }
    logSend(w, kindName(*w.rw, fragment != 0, plain), reader);
    group.writeStamp = w.rw->writeCount;
    if (!joined && !finishHeld(w.s, *w.rw, "finishMessage", w.worker)) {
        return Outcome::kFail;
    }
    group.lastSentTimestamp = w.sample.sourceTimestamp;
    const Count c = pushedCount(bytes, fragment, additions);
    countWriter(*w.rw, c);
    countGroup(group, c);
    uint32_t kinds = COMMEND_BEW_STATS_PUSHED;
    if (fragment != 0) {
        kinds |= COMMEND_BEW_STATS_FRAGMENT_PUSHED;
    }
    (void)COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup(
        w.s, &group, kinds, bytes, static_cast<uint32_t>(additions), w.readerCursorOrNull(),
        w.worker);
    w.readers.release();
    // Advanced only after the message was finished, so a failure on the way leaves the samples in
    // question to a later GAP.
    group.lastSn = w.sample.sn;
    return Outcome::kNext;
}

// A group that was sent nothing yet (lastSentTimestamp still zero) takes its
// first sample whatever the separation: timestamps start at zero, so a
// reader's separation longer than the time since then, or INFINITE, would
// otherwise hold back every sample, where its own filter keeps the first.
bool timeFiltered(const Write &w, const GroupRW &group) {
    // The group holds one last-sent time for everything it is sent. A keyed writer, a sample
    // without a source timestamp and a writer with a finite keep-liveliness period are therefore
    // exempt, and their samples are not held back here.
    if (isZero(group.minimumSeparation) || w.sample.hasSourceTimestamp == 0 || w.ro->keyed != 0 ||
        !MOXNtpTime_isInfinite(w.rw->keepLivelinessPeriod) || isZero(group.lastSentTimestamp)) {
        return false;
    }
    const MOXNtpTime elapsed =
        MOXNtpTime_differenceI(w.sample.sourceTimestamp, group.lastSentTimestamp);
    // Strictly less: with a separation of 2 s and a last sample at 10 s, one stamped 11 s is held
    // back and one stamped 12 s is sent.
    return MOXNtpTime_compareI(elapsed, group.minimumSeparation) < 0;
}

bool takesContentFilterPath(const Write &w, const GroupRW &group) {
    // The recorded list must include all the group's readers. If some were missing from it, the
    // sample could be withheld because the recorded ones refused it, although a reader that was
    // not looked at wants it.
    if (w.filter == nullptr || group.readerCount <= 0 ||
        group.recordedReaderCount < group.readerCount ||
        !MOXNtpTime_isInfinite(w.rw->keepLivelinessPeriod) || group.filteredReaderCount <= 0) {
        return false;
    }
    // For a keyed writer only real data may be withheld by a filter. A sample that disposes or
    // unregisters an instance, or carries no data, takes the ordinary path so that readers learn
    // of the change.
    return w.ro->keyed == 0 || ((w.sample.flags & kFlagData) != 0 &&
                                (w.sample.statusInfo & kStatusInfoDisposedOrUnregistered) == 0);
}

// Everything the write does for one group; self: its reference, or NULL for
// the one the iterator stands on.
Outcome visitGroup(Write &w, const GroupKey &keyIn, GroupRW *group, const REDAWeakReference *self) {
    const GroupKey key = keyIn;
    // writeStamp equal to the current writeCount means that this write has already served the
    // group. writeCount must be raised before the first visit of a write, or groups served by the
    // previous write would be skipped.
    if (group->writeStamp == w.rw->writeCount) {
        return Outcome::kNext;
    }
    if (group->designatedEncapsulation == -1) {
        COMMENDLog_local(kSubmodule, &MOX_LOG_ANY_s, "invalid designated encapsulation");
        return Outcome::kNext;
    }
    const int32_t encapsulation = group->encapsulationIndex;
    Batch &b = w.batch;
    const bool async = hasFlowController(*w.ro);
    // A message carries the sample in one encapsulation. If the batch holds groups for index 0 and
    // this group wants index 1, the batch is sent first and this group opens a new one. An
    // asynchronous write gathers no batch, so it has nothing to flush.
    if (!async && w.ro->encapsulationCount > 1 && !b.empty() &&
        encapsulation != b.encapsulationIndex && !flush(w)) {
        return Outcome::kFail;
    }
    MIGGeneratorSerializedData *data = w.sample.serializedData != nullptr && encapsulation >= 0 &&
                                               encapsulation < w.ro->encapsulationCount
                                           ? &w.sample.serializedData[encapsulation]
                                           : nullptr;
    // Serialization happens on demand: the listener is called only when a group needs an
    // encapsulation whose buffer is not there yet, and groups that share it reuse the result. A
    // failure here skips the group without failing the write.
    if (carriesPayload(w.sample) && (data == nullptr || data->buffer.pointer == nullptr)) {
        COMMENDWriterSampleListener *listener = w.rw->sampleListener;
        if (data == nullptr || listener == nullptr || listener->onSerializeSample == nullptr ||
            !listener->onSerializeSample(
                listener, w.ro->presentationWriterInfo, &w.sample,
                static_cast<int16_t>(w.ro->encapsulations[encapsulation].id), w.worker)) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialize sample");
            return Outcome::kNext;
        }
    }
    int fragment = 0;
    // Sets fragment as a side effect, which decides the submessage form below. It depends on the
    // destination's message size, so two groups of one write may get different answers; a sample
    // without serialized data keeps 0.
    if (w.sample.serializedData != nullptr &&
        !COMMENDFacade_canSampleBeSent(
            w.s->parent.facade, &fragment, w.ws, encapsulation, w.ro, &w.rw->localWriter,
            static_cast<uint32_t>(key.destinationMessageSizeMax), 0, w.worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s, "sample cannot be sent");
        return Outcome::kNext;
    }
    if (!async && !b.empty() && fragment != b.fragment && !flush(w)) {
        return Outcome::kFail;
    }
    const bool plain = plainGroup(*w.rw, key, *group);
    if (!async && !b.empty() && plain != b.plain && !flush(w)) {
        return Outcome::kFail;
    }
    // Tested before the content filter and before the stamp is set. A group held back by time has
    // its filtered count raised and its mark set, and keeps its last number and last-sent time.
    if (timeFiltered(w, *group)) {
        group->timeFilteredMark = 1;
        countFiltered(w, *group);
        return Outcome::kNext;
    }
    if (takesContentFilterPath(w, *group)) {
        return contentFiltered(w, key, *group, fragment);
    }
    group->timeFilteredMark = 0;
    // A group reached twice in one write (through two listed readers) gets
    // the sample once.
    group->writeStamp = w.rw->writeCount;
    if (async) {
        return schedule(w, *group, fragment) ? Outcome::kNext : Outcome::kFail;
    }
    // The GAP starts from the group's last number, so that number may be overwritten only
    // afterwards. Swapped, the start would lie past this sample and no GAP would ever be due.
    lazyGap(w, key, *group);
    group->lastSn = w.sample.sn;
    // The first group fixes the batch's form. Later groups need no comparison here, because the
    // checks above have already flushed a batch with another encapsulation, fragmentation or
    // plainness.
    if (b.empty()) {
        b.encapsulationIndex = encapsulation;
        b.fragment = fragment;
        b.plain = plain;
    }
    gather(w, key, *group, self);
    return Outcome::kNext;
}

// Everything the write does for the group the iterator stands on.
Outcome visit(Write &w) {
    const auto *keyIn = w.groups.key<GroupKey>();
    auto *group = keyIn != nullptr ? w.groups.modify<GroupRW>(true) : nullptr;
    if (group == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kGroups);
        return Outcome::kFail;
    }
    return visitGroup(w, *keyIn, group, nullptr);
}

// The write to the writer's only group, reached through the reference an
// earlier write kept instead of through the groups table: what walk does
// when that group is all it finds. false (nothing done) when it cannot go
// that way, and the table is walked.
bool toSoleGroup(Write &w, int kind, bool &ok) {
    ok = true;
    if (kind != COMMEND_BEW_ITERATOR_ALL || w.rw->groupCount != 1 || !isValid(w.rw->soleGroup) ||
        hasFlowController(*w.ro)) {
        return false;
    }
    const REDAWeakReference self = w.rw->soleGroup;
    {
        const pavo::reda::HeldRecord held(self, w.writerArea, w.worker);
        auto *group = static_cast<GroupRW *>(held.area());
        const auto *key = static_cast<const GroupKey *>(held.key());
        // The kept reference may name a record that is gone or, judging by its key, not this
        // writer's. It is then forgotten and the table is walked, which can keep a fresh one.
        if (group == nullptr || key == nullptr || key->writerOid != w.oid) {
            w.rw->soleGroup = kEmpty;
            return false;
        }
        // Raised only once the group is certain. On the false return writeSample raises it itself
        // before the walk, so either way one write raises it once.
        ++w.rw->writeCount;
        if (visitGroup(w, *key, group, &self) == Outcome::kFail) {
            // True with ok cleared means that the write was handled and failed. Returning false
            // instead would send it to the table walk and visit the group a second time.
            ok = false;
            return true;
        }
        w.qos.restore();
        w.readers.release();
    }
    // The block above has ended, so the hold on the group is over before flush takes its own hold
    // on the same record to count the message.
    ok = w.batch.empty() || flush(w);
    return true;
}

int iteratorKind(const Write &w) {
    // A directed sample takes this kind even when the filter status has reader lists, so the lists
    // are not consulted for it.
    if (w.directed) {
        return COMMEND_BEW_ITERATOR_DIRECTED;
    }
    if (w.filter != nullptr &&
        ((w.filter->readerList1 != nullptr && REDAInlineList_getSize(w.filter->readerList1) > 0) ||
         (w.filter->readerList2 != nullptr && REDAInlineList_getSize(w.filter->readerList2) > 0))) {
        return COMMEND_BEW_ITERATOR_LISTED;
    }
    return COMMEND_BEW_ITERATOR_ALL;
}

// Steps through every group of the write; false on a failure.
bool walk(Write &w) {
    COMMENDBeWriterServiceGroupIterator it;
    const COMMENDFilterStatus *f = w.filter;
    const int kind = iteratorKind(w);
    // Only the directed and listed walks look readers up.
    REDACursor *readers = nullptr;
    if (kind != COMMEND_BEW_ITERATOR_ALL && (readers = w.readerCursorOrNull()) == nullptr) {
        return false;
    }
    if (!COMMENDBeWriterServiceGroupIterator_initialize(
            &it, kind, &w.sample.directedReaderGuid, w.groups.get(), readers, &w.oid,
            f != nullptr ? f->readerList1 : nullptr, f != nullptr ? f->readerList2 : nullptr)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "initialize group iterator");
        return false;
    }
    // The iterator is advanced once before the loop, so an iteration begins with the cursor on a
    // group not yet visited and a writer without matching groups skips the loop.
    int done = 0;
    if (!COMMENDBeWriterServiceGroupIterator_next(&it, &done)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "goto next group");
        return false;
    }
    const bool async = hasFlowController(*w.ro);
    // The writer's only group is kept for the next writes (see toSoleGroup).
    const bool keepSole = kind == COMMEND_BEW_ITERATOR_ALL && w.rw->groupCount == 1 && !async &&
                          !isValid(w.rw->soleGroup);
    REDAWeakReference sole = kEmpty;
    int visited = 0;
    while (done == 0) {
        // Reading the reference of the first group is enough, since it is kept only if no second
        // one turns up. If it cannot be made, the group is visited all the same and soleGroup
        // stays empty.
        if (keepSole && ++visited == 1 && !w.groups.reference(&sole)) {
            sole = kEmpty;
        }
        if (visit(w) == Outcome::kFail) {
            return false;
        }
        w.qos.restore();
        // The iterator moves the underlying cursors without their wrappers, which would otherwise
        // end a modification before moving. Both are released here so that no record's area stays
        // open when the iterator steps on.
        w.groups.release();
        w.readers.release();
        if (!COMMENDBeWriterServiceGroupIterator_next(&it, &done)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "goto next group");
            return false;
        }
        // Set before the flush below, so that the last flush of a walk can look groups up with the
        // walk's own cursor. An earlier flush, made because the batch is full, must leave that
        // cursor where it is.
        w.walked = done != 0;
        if (!async &&
            (done != 0 || w.batch.destinationCount >= w.s->maxDestinationsPerMessage ||
             w.batch.groupCount >= w.s->maxDestinationsPerMessage) &&
            !w.batch.empty() && !flush(w)) {
            return false;
        }
    }
    // Two visits would mean that the kept reference does not stand for the whole walk, so it is
    // stored only after exactly one.
    if (keepSole && visited == 1) {
        w.rw->soleGroup = sole;
    }
    return true;
}

// Gives back the serialization buffers the write had made.
void returnBuffers(MIGGeneratorSample &sample, const WriterRO &ro, const WriterRW &rw,
                   REDAWorker *worker) {
    if (!carriesPayload(sample) || sample.serializedData == nullptr) {
        return;
    }
    COMMENDWriterSampleListener *listener = rw.sampleListener;
    for (int32_t i = 0; i < ro.encapsulationCount; ++i) {
        MIGGeneratorSerializedData &d = sample.serializedData[i];
        // Only encapsulations marked for immediate return and actually holding a buffer are handed
        // back. Other buffers stay on the sample, where a later use finds them already serialized.
        if (ro.encapsulations[i].returnImmediate == 0 || d.buffer.pointer == nullptr) {
            continue;
        }
        if (listener == nullptr || listener->onReturnSerializationBuffer == nullptr ||
            !listener->onReturnSerializationBuffer(listener, ro.presentationWriterInfo, &sample,
                                                   static_cast<int16_t>(ro.encapsulations[i].id),
                                                   worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "return serialization buffer");
            continue;
        }
        // Clearing the pointer records that the buffer is no longer the sample's. visitGroup
        // serializes again when it sees NULL, whereas a stale pointer would be sent as payload.
        d.buffer.pointer = nullptr;
        d.buffer.length = 0;
    }
}

int writeSample(Service *s, const REDAWeakReference &writer, COMMENDWriterSample *ws,
                const MOXNtpTime *jobTimeout, const COMMENDFilterStatus *filter,
                REDASequenceNumber *completed, COMMENDWorkerStat *stat, REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    pavo::reda::ModifiedRecord record{nullptr, nullptr, pavo::reda::ModifyStep::start};
    // Opens the writer's record for modification, and the cursor's destructor ends that on every
    // return below. It is declared before the Write object, so the group and reader cursors are
    // gone before the writer's area is released.
    Cursor writers(s->writerCursor[0], kWriters, writer, record, worker);
    if (!writers) {
        return 0;
    }
    if (record.failed == pavo::reda::ModifyStep::gotoReference) {
        writers.reportGotoReferenceFailure();
        return 0;
    }
    const auto *oid = writers.key<uint32_t>();
    const auto *ro = writers.readOnly<WriterRO>();
    auto *found = oid != nullptr && ro != nullptr ? writers.modify<WriterRW>(true) : nullptr;
    if (found == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kWriters);
        return 0;
    }
    WriterRW &rw = *found;
    MIGGeneratorSample &sample = ws->sample;
    // The number only moves forward: after 9, writing sample 7 leaves it at 9. A batching writer
    // tracks its virtual number separately in the same way, while for other writers the two are
    // kept equal.
    if (snCompare(sample.sn, rw.lastSn) > 0) {
        rw.lastSn = sample.sn;
    }
    if (rw.localWriter.batching != 0) {
        if (snCompare(sample.virtualSn, rw.lastVirtualSn) > 0) {
            rw.lastVirtualSn = sample.virtualSn;
        }
    } else {
        rw.lastVirtualSn = rw.lastSn;
    }
    const bool async = hasFlowController(*ro);
    // An asynchronous writer does not take this exit even without groups, because its job must
    // still be defined and its completion worked out below.
    if (rw.groupCount == 0 && !async) {
        // No destination to walk: the sequence numbers above and the
        // sample's own inline QoS are all the write leaves (a later reader's
        // heartbeats carry the numbers).
        ++rw.writeCount;
        InlineQos(sample).restore();
        returnBuffers(sample, *ro, rw, worker);
        return 1;
    }
    Write w(s, worker, ws);
    w.stat = stat;
    w.filter = filter;
    w.ro = ro;
    w.rw = &rw;
    w.oid = *oid;
    // Taken once from the open writer cursor. Flushes and the sole-group path use it to reach
    // group and reader records without cursors of their own, which is valid only while this cursor
    // holds the record.
    w.writerArea = REDACursor_getRecordEAFnc(writers.get());
    w.batch.readers = perWorkerArray(s->readerArray, worker);
    w.batch.groups = perWorkerArray(s->groupArray, worker);
    w.batch.destinations = perWorkerArray(s->destinationArray, worker);
    if (w.batch.readers == nullptr || w.batch.groups == nullptr ||
        w.batch.destinations == nullptr) {
        return 0;
    }
    w.directed = !isZeroGuid(sample.directedReaderGuid);
    bool ok = true;
    // The short way is tried first for a writer without a token bucket. It returns false before
    // any group was visited, so the full walk that follows cannot send the sample twice.
    if (async || !toSoleGroup(w, iteratorKind(w), ok)) {
        w.groups = Cursor(s->groupCursor[0], kGroups, false, worker);
        if (!w.groups) {
            return 0;
        }
        // The walk over all groups begins by stepping to the record after this one, so the cursor
        // must stand on the writer's own group first. The other kinds of walk position the cursor
        // themselves.
        if (!w.groups.gotoReference(rw.ownGroup)) {
            return 0;
        }
        if (async) {
            unsigned char info[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
            // The job carries the sample's sequence number in its attribute bytes, copied raw into
            // a zeroed area; the number must therefore be no larger than that area.
            std::memcpy(info, &sample.sn, sizeof sample.sn);
            int result = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
            w.job = rw.jobGroup != nullptr
                        ? MOXEventJobDispatcher_defineJob(f->jobDispatcher, &result, rw.jobGroup, 1,
                                                          jobTimeout, info, worker)
                        : nullptr;
            if (w.job == nullptr || result == MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE) {
                COMMENDLog_warn(
                    kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                    "define new job. Increase outstanding_asynchronous_sample_allocation.");
                return 0;
            }
        }
        // Makes the stamps left by earlier writes differ from the current count, so that groups
        // count as not yet visited.
        ++rw.writeCount;
        ok = walk(w);
    }
    int result = ok ? 1 : 0;
    // A message a failure left unfinished is dropped by the next begin.
    w.qos.restore();
    w.groups.release();
    w.readers.release();
    // A job that was defined is finalized whether or not the walk succeeded. A failure to do so is
    // logged but does not change the result of the write.
    if (w.job != nullptr && !MOXEventJobDispatcher_finalizeJob(f->jobDispatcher, w.job, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finalize job");
    }
    returnBuffers(sample, *ro, rw, worker);
    // Tells the caller how far the writer has completed. If the dispatcher finds no job in the
    // writer's group, this sample's number is reported at once; otherwise it is kept in
    // pendingCompletedSn. A failed query turns the write into a failure, even though jobs may have
    // been scheduled.
    if (async && completed != nullptr) {
        int found = 0;
        if (!MOXEventJobDispatcher_retrieveJobInfo(f->jobDispatcher, &found, nullptr, nullptr,
                                                   rw.jobGroup, 0, 0)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "retrieveJob");
            result = 0;
        } else if (found == 0) {
            *completed = sample.sn;
        } else {
            rw.pendingCompletedSn = sample.sn;
        }
    }
    return result;
}

} // namespace

extern "C" {

// Several parameters carry something other than their type suggests: writeParameters is the job
// timeout, out points to the filter status, and status receives the completed sequence number.
// Callers have to pass exactly these, because the casts below check nothing.
int COMMENDBeWriterService_write(struct COMMENDWriterService *service, int32_t *status,
                                 const struct REDAWeakReference *writer, void *, void *,
                                 void *sessionSample, const void *, const void *writeParameters,
                                 void **out, struct REDAWorker *worker) {
    Service *s = self(service);
    auto *ws = static_cast<COMMENDWriterSample *>(sessionSample);
    if (s == nullptr || writer == nullptr || ws == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDWorkerStat *stat = sendTiming(s, worker);
    if (stat != nullptr) {
        stat->timeSendEntered = now(s);
    }
    const int result = writeSample(s, *writer, ws, static_cast<const MOXNtpTime *>(writeParameters),
                                   reinterpret_cast<const COMMENDFilterStatus *>(out),
                                   reinterpret_cast<REDASequenceNumber *>(status), stat, worker);
    // The exit time is recorded for successful writes only, while the entry time was set before
    // the outcome was known.
    if (result != 0 && stat != nullptr) {
        stat->timeSendExited = now(s);
    }
    return result;
}

// ---- the group iterator ----

namespace {

using Iterator = COMMENDBeWriterServiceGroupIterator;

// The groups of all writers share one table, so stepping past a writer's last group lands on
// another writer's record. Comparing the writer in the key is what ends the iteration there.
const GroupKey *groupHere(const Iterator &it) {
    const auto *key = static_cast<const GroupKey *>(REDACursor_getKeyFnc(it.groupCursor));
    return key != nullptr && key->writerOid == it.writerOid ? key : nullptr;
}

// The cursor on the writer's first multicast group; false when it has none.
bool firstMulticast(Iterator &it) {
    // The key asks for the first place where a multicast group of this writer could stand. The
    // cursor may land on a later record, even one of another writer, so the record found is
    // checked before it is accepted.
    const GroupKey key{it.writerOid, -1, kEmpty, 1};
    if (!REDACursor_gotoKeyLargerOrEqual(it.groupCursor, nullptr, &key)) {
        return false;
    }
    const GroupKey *at = groupHere(it);
    return at != nullptr && at->isMulticast == 1;
}

// Stops at the first record that is not a multicast group of this writer, which relies on such
// groups lying next to each other in the table's order.
bool nextMulticast(Iterator &it) {
    if (!REDACursor_gotoNextFnc(it.groupCursor)) {
        return false;
    }
    const GroupKey *at = groupHere(it);
    return at != nullptr && at->isMulticast == 1;
}

// The unicast groups of a reader without a multicast destination into the
// iterator; false only when the reader's area cannot be had.
bool takeGroupsOf(Iterator &it, bool found) {
    it.groupCount = 0;
    it.index = 0;
    if (!found) {
        return true;
    }
    const auto *reader = static_cast<const ReaderRW *>(
        REDACursor_modifyReadWriteArea(it.remoteReaderCursor, nullptr));
    if (reader == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kReaders);
        return false;
    }
    // A reader with a multicast destination contributes nothing here, since it is reached through
    // the writer's multicast groups. Invalid references are skipped, so groupCount may be smaller
    // than the reader's unicast count.
    if (reader->multicastDestinationCount == 0) {
        const int32_t n = reader->unicastDestinationCount < COMMEND_BEW_UNICAST_DESTINATION_MAX
                              ? reader->unicastDestinationCount
                              : COMMEND_BEW_UNICAST_DESTINATION_MAX;
        for (int32_t i = 0; i < n; ++i) {
            if (isValid(reader->unicastGroups[i])) {
                it.groups[it.groupCount++] = reader->unicastGroups[i];
            }
        }
    }
    REDACursor_finishReadWriteArea(it.remoteReaderCursor);
    return true;
}

// The listed reader of the current node, unless its node says skip.
bool loadNode(Iterator &it) {
    // The groups of the previous node are discarded first, so a node that is skipped or names a
    // foreign reader yields an empty list and the iterator simply goes on to the next node.
    it.groupCount = 0;
    it.index = 0;
    const auto *node =
        reinterpret_cast<const COMMENDBeWriterServiceReaderListNode *>(it.currentNode);
    if (node == nullptr || node->skip != 0) {
        return true;
    }
    // The lists come from the pub/sub service and may name readers of the
    // other writer service or of another writer: those are not this
    // writer's and are passed over.
    bool found = REDACursor_gotoWeakReferenceChecked(it.remoteReaderCursor, nullptr,
                                                     &node->parent.weakReference) != 0;
    if (found) {
        const auto *key =
            static_cast<const ReaderKey *>(REDACursor_getKeyFnc(it.remoteReaderCursor));
        found = key != nullptr && key->writerOid == it.writerOid;
    }
    return takeGroupsOf(it, found);
}

REDAInlineListNode *firstNodeOf(REDAInlineList *list) {
    return list != nullptr ? REDAInlineList_getFirst(list) : nullptr;
}

// The node after the current one: on through list 1, then list 2.
REDAInlineListNode *nextNode(const Iterator &it) {
    REDAInlineListNode *n = it.currentNode;
    if (n == nullptr) {
        return nullptr;
    }
    if (n->next != nullptr) {
        return n->next;
    }
    // When both list pointers name the same list, its end is the end of the iteration; going on to
    // list 2 would run through the same nodes again, endlessly.
    return n->list == it.readerList1 && it.readerList1 != it.readerList2
               ? firstNodeOf(it.readerList2)
               : nullptr;
}

// The next entry of groups; false when they are used up.
bool nextOfGroups(Iterator &it, bool &failed) {
    failed = false;
    if (it.index >= it.groupCount) {
        return false;
    }
    const REDAWeakReference &r = it.groups[it.index++];
    if (!REDACursor_gotoWeakReference(it.groupCursor, nullptr, &r)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kWriters);
        failed = true;
        return false;
    }
    return true;
}

} // namespace

namespace {

// A new iterator: zero, its groups empty. Built when the library is loaded,
// and copied whole by every write's initialization (in place of clearing the
// iterator and then emptying its groups).
const COMMENDBeWriterServiceGroupIterator kFreshIterator = [] {
    COMMENDBeWriterServiceGroupIterator it;
    std::memset(&it, 0, sizeof it);
    for (REDAWeakReference &g : it.groups) {
        g = kEmpty;
    }
    return it;
}();

} // namespace

int COMMENDBeWriterServiceGroupIterator_initialize(
    struct COMMENDBeWriterServiceGroupIterator *it, int32_t kind,
    const struct MIGRtpsGuid *readerGuid, struct REDACursor *groupCursor,
    struct REDACursor *remoteReaderCursor, const uint32_t *writerOid,
    struct REDAInlineList *readerList1, struct REDAInlineList *readerList2) {
    // The copy wipes whatever the caller's iterator held, so it must come before any field is set.
    // The iterator need not be initialized beforehand.
    std::memcpy(static_cast<void *>(it), &kFreshIterator, sizeof *it);
    it->kind = kind;
    it->groupCursor = groupCursor;
    it->remoteReaderCursor = remoteReaderCursor;
    it->writerOid = *writerOid;
    switch (kind) {
    case COMMEND_BEW_ITERATOR_DIRECTED: {
        const ReaderKey key{*writerOid, readerGuid != nullptr ? *readerGuid : kUnknownReader};
        const bool found = REDACursor_gotoKeyEqual(remoteReaderCursor, nullptr, &key) != 0;
        if (!takeGroupsOf(*it, found)) {
            return 0;
        }
        // A reader that is unknown, uses multicast or has no valid unicast group leaves nothing to
        // visit by reference, so the iteration becomes one over the writer's multicast groups.
        if (it->groupCount == 0) {
            it->kind = COMMEND_BEW_ITERATOR_MULTICAST;
            it->done = firstMulticast(*it) ? 0 : 1;
        }
        return 1;
    }
    case COMMEND_BEW_ITERATOR_MULTICAST:
        it->done = firstMulticast(*it) ? 0 : 1;
        return 1;
    case COMMEND_BEW_ITERATOR_LISTED:
        it->readerList1 = readerList1;
        it->readerList2 = readerList2;
        // Places the groups cursor on the first multicast group, and next expects to find it
        // there. Loading the first node afterwards moves only the readers cursor and does not
        // disturb that position.
        it->writerGroupsDone = firstMulticast(*it) ? 0 : 1;
        it->currentNode = firstNodeOf(readerList1);
        if (it->currentNode == nullptr) {
            it->currentNode = firstNodeOf(readerList2);
        }
        if (it->currentNode == nullptr && it->writerGroupsDone != 0) {
            it->done = 1;
            return 1;
        }
        if (!loadNode(*it)) {
            return 0;
        }
        it->index = 0;
        return 1;
    // The caller has already placed the groups cursor on the record before the first group to
    // visit; next steps from there.
    default:
        return 1;
    }
}

int COMMENDBeWriterServiceGroupIterator_next(struct COMMENDBeWriterServiceGroupIterator *it,
                                             int *done) {
    // Once done, the iterator stays done and does not touch its cursors, so further calls are
    // allowed.
    if (it->done != 0) {
        *done = 1;
        return 1;
    }
    *done = 0;
    bool failed = false;
    switch (it->kind) {
    case COMMEND_BEW_ITERATOR_DIRECTED:
        if (nextOfGroups(*it, failed)) {
            return 1;
        }
        if (failed) {
            return 0;
        }
        it->kind = COMMEND_BEW_ITERATOR_MULTICAST;
        // firstMulticast leaves the cursor on a group that is returned right away. Setting the
        // index to 1 makes the next call step on; at 0 it would return that same group again.
        it->index = 1;
        if (firstMulticast(*it)) {
            return 1;
        }
        break;
    case COMMEND_BEW_ITERATOR_LISTED:
        if (it->writerGroupsDone == 0) {
            // index counts the multicast groups visited in this phase.
            if (it->index == 0 ? groupHere(*it) != nullptr : nextMulticast(*it)) {
                ++it->index;
                return 1;
            }
            it->writerGroupsDone = 1;
            // The index counted multicast groups until now and from here on selects entries of
            // groups. Without the reset, the first node's leading groups would be passed over.
            it->index = 0;
        }
        // Runs over nodes that yield no group until one does or the lists end. With groups A and B
        // for the first node and a skipped second one, calls return A, then B, then move past the
        // second node to the third.
        while (it->currentNode != nullptr) {
            if (nextOfGroups(*it, failed)) {
                return 1;
            }
            if (failed) {
                return 0;
            }
            it->currentNode = nextNode(*it);
            if (!loadNode(*it)) {
                return 0;
            }
        }
        break;
    case COMMEND_BEW_ITERATOR_MULTICAST:
        // The first call takes the group on which initialization left the cursor; later calls step
        // first.
        if (it->index == 0) {
            it->index = 1;
            if (groupHere(*it) != nullptr) {
                return 1;
            }
        } else if (nextMulticast(*it)) {
            return 1;
        }
        break;
    default:
        // The step comes before the check, so the record the caller started on is not returned
        // itself.
        if (REDACursor_gotoNextFnc(it->groupCursor) && groupHere(*it) != nullptr) {
            return 1;
        }
        break;
    }
    it->done = 1;
    *done = 1;
    return 1;
}

// ---- the lazy GAP ----

int COMMENDBeWriterService_sendLazyGap(struct COMMENDBeWriterService *s, const uint32_t *writerOid,
                                       const struct COMMENDLocalWriterRO *ro,
                                       struct COMMENDBeWriterServiceWriterRW *rw,
                                       const struct COMMENDWriterGroupKey *key,
                                       struct COMMENDBeWriterServiceGroupRW *group,
                                       struct REDACursor *readerCursor,
                                       const struct MIGGeneratorSample *sample,
                                       struct REDAWorker *worker) {
    if (ro->lazyGap == 0) {
        return 1;
    }
    const REDASequenceNumber start = snPlusOne(group->lastSn);
    // Repeats the caller's test, so the function can be called without it: when no number is
    // missing it reports success and no message is begun.
    if (snCompare(start, sample->sn) >= 0) {
        return 1;
    }
    MIGGenerator *g = s->parent.facade->generator;
    MIGRtpsBitmap list;
    std::memset(&list, 0, sizeof list);
    // The GAP covers the numbers from start up to, but not including, the base, and no bits are
    // set beyond it. With a last number of 5 and a sample 9, it declares 6, 7 and 8 irrelevant and
    // leaves 9 to come.
    list.base = sample->sn;
    list.numBits = 0;
    auto trace = [&](const MIGRtpsGuid &reader) {
        if (COMMENDLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
            COMMENDLog_template(MOX_LOG_BIT_PERIODIC, kSubmodule, &kTrace,
                                "%s: writer oid 0x%x sends GAP to reader (0x%x,0x%x,0x%x,0x%x) "
                                "for sn [(%010d,%08u)-(%010d,%08u))\n",
                                "COMMENDBeWriterService_sendLazyGap", *writerOid, reader.hostId,
                                reader.appId, reader.instanceId, reader.objectId, start.high,
                                start.low, sample->sn.high, sample->sn.low);
        }
    };
    // The GAP's message goes out at once: what the writer holds of its
    // earlier writes goes before it, or a reader told of the GAP first would
    // take the held DATA for old.
    sendHeld(s, *rw, worker);
    if (!beginMessage(s, *rw, &key->destinationWR, 1, worker)) {
        return 0;
    }
    // One GAP addressed to no reader in particular, with empty handles, serves the whole multicast
    // group. It is therefore counted for the writer and the group, and no reader's record is
    // entered.
    if (key->isMulticast != 0) {
        int32_t bytes = 0;
        const MIGGeneratorReceiverHandles none{};
        if (!MIGGenerator_addGap(g, &bytes, 0, &kUnknownReader, *writerOid, &none, &start, &list,
                                 worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "GAP");
        } else {
            trace(kUnknownReader);
            Count c;
            c.gaps = 1;
            c.gapBytes = bytes;
            countWriter(*rw, c);
            countGroup(*group, c);
        }
        return finishMessage(s, "finishMessage - filter GAP", worker) ? 1 : 0;
    }
    int inMessage = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&group->readerList);
    while (node != nullptr) {
        // The successor is read before the node is used, because the node may be taken off the
        // list and returned to its pool below.
        REDAInlineListNode *next = node->next;
        auto *wr = reinterpret_cast<REDAInlineListWRNode *>(node);
        const bool found =
            REDACursor_gotoWeakReference(readerCursor, nullptr, &wr->weakReference) != 0;
        const auto *rk =
            found ? static_cast<const ReaderKey *>(REDACursor_getKeyFnc(readerCursor)) : nullptr;
        auto *reader =
            rk != nullptr
                ? static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor, nullptr))
                : nullptr;
        // The list is tidied while it is walked: a reader that can no longer be reached, or that
        // has a multicast destination by now, gets no GAP here and its node is removed. Its area,
        // if it was entered, must be ended first.
        if (reader == nullptr || reader->multicastDestinationCount > 0) {
            if (reader != nullptr) {
                REDACursor_finishReadWriteArea(readerCursor);
            }
            REDAInlineList_removeNodeEA(&group->readerList, node);
            REDAFastBufferPool_returnBuffer(s->weakReferenceNodePool, node);
            node = next;
            continue;
        }
        int32_t bytes = 0;
        if (!MIGGenerator_addGap(g, &bytes, 0, &rk->readerGuid, *writerOid, &reader->securityRecord,
                                 &start, &list, worker)) {
            // A GAP that could not be added is logged and not counted, and the remaining readers
            // still get theirs.
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "GAP");
        } else {
            trace(rk->readerGuid);
            Count c;
            c.gaps = 1;
            c.gapBytes = bytes;
            countWriter(*rw, c);
            countGroup(*group, c);
            countReader(*reader, c);
        }
        // The handles given to the generator lie in this record, so the area is released only
        // after the GAP was added, and before the cursor moves to the next reader.
        REDACursor_finishReadWriteArea(readerCursor);
        // Eight readers fit one message; nine give one of eight and one of a single GAP. A new
        // message is begun only if another node follows, so a list of exactly eight does not end
        // in an empty one.
        if (++inMessage == kGapsPerMessage && next != nullptr) {
            inMessage = 0;
            if (!finishMessage(s, "finishMessage - filter GAP", worker) ||
                !beginMessage(s, *rw, &key->destinationWR, 1, worker)) {
                return 0;
            }
        }
        node = next;
    }
    return finishMessage(s, "finishMessage - filter GAP", worker) ? 1 : 0;
}

} // extern "C"
