// The anonymous reader service: its tables, readers and remote writers, and
// the receive path of DATA and DATA_FRAG.
#include "commend/commend_anonReaderService.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_listener.h"
#include "commend/commend_stat.h"
#include "commend/fragmentedSampleOrder.hpp"
#include "log/CommendLog.h"
#include "mig/mig_rtpsMessage.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "service/ReaderPrologue.h"
#include "service/ReaderReceive.h"
#include "service/ReaderServiceExports.h"
#include "service/ReaderServiceSkeleton.h"
#include "service/ServiceCursor.h"
#include "service/ServiceImpl.h"

namespace {

using namespace pavo::commend;

// Keeps a table of local readers and a table of remote writers on top of a common service
// skeleton. Asserting a remote writer stores a record with the reader's listener and, if wanted,
// fragment tables, then registers that record with the interpreter. Submessages come back through
// the registration to onSubmessage, whose prologue finds the records before dispatch runs. DATA is
// delivered at once, while DATA_FRAG is collected per sending participant until a sample is whole.
// Removal deletes the fragment tables and clears the cached listener.
constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_ANONR;
constexpr const char *kReaderTable = "commend anon reader";
constexpr const char *kRemoteWriterTable = "commend anon remoteWriter";
constexpr const char *kName = "COMMENDAnonReaderService_onSubmessage";
constexpr COMMENDAnonReaderServiceTableProperty kDefaultTable{16, -1, -1, 1};

using Service = COMMENDAnonReaderService;
using ReaderRO = COMMENDAnonReaderServiceReaderRO;
using ReaderRW = COMMENDAnonReaderServiceReaderRW;
using WriterRO = COMMENDAnonReaderServiceRemoteWriterRO;
using WriterRW = COMMENDAnonReaderServiceRemoteWriterRW;
using Tables = COMMENDAnonReaderServiceFragmentTables;
using Source = COMMENDAnonReaderServiceFragmentSource;

// Key of the remote writer table. The reader id is part of it, so one writer matched with two
// readers has two records, each with its own listener and fragment tables.
struct WriterKey {
    uint32_t readerObjectId;
    MIGRtpsGuid guid;
};
// Rules out padding, whose undefined bytes would matter wherever the key is handled as raw memory.
static_assert(sizeof(WriterKey) == 20);

Service *serviceOf(COMMENDReaderService *service) {
    // Relies on parent being at the start of the service structure.
    return reinterpret_cast<Service *>(service);
}

int compareReaderRO(const void *a, const void *b) {
    const int c = std::memcmp(a, b, sizeof(ReaderRO));
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1. The order is
    // that of raw bytes, not of the field values.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

MIGInterpreterListenerKey listenerKeyOf(const WriterKey &key) {
    // Registration must build the key from the same GUID and reader id as the table record, so
    // that a submessage leads to the right record.
    return MIGInterpreterListenerKey{key.guid.hostId, key.guid.appId, key.guid.instanceId,
                                     key.guid.objectId, key.readerObjectId};
}

// ---- the fragment tables of one remote writer, one per sending participant ----

Source *sourceOf(REDAInlineListNode *node) {
    // Steps back from the embedded node to the structure around it. The node must be a real one,
    // since a null pointer would turn into a bogus address.
    return reinterpret_cast<Source *>(reinterpret_cast<char *>(node) - offsetof(Source, node));
}

bool samePrefix(const MIGRtpsGuidPrefix &a, const MIGRtpsGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

Tables *newTables(COMMENDFragmentedSampleTableResourcePool *pool) {
    Tables *tables = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&tables, Tables)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(Tables)));
        return nullptr;
    }
    REDAInlineList_initialize(&tables->sources);
    // The pool is borrowed: deleteTables frees the sources and this structure but leaves the pool
    // alone.
    tables->pool = pool;
    return tables;
}

void deleteSource(Tables *tables, Source *source) {
    // Unlinking comes first, because the node lies inside the memory freed at the end.
    REDAInlineList_removeNodeEA(&tables->sources, &source->node);
    COMMENDFragmentedSampleTable_delete(source->table);
    MOXOsapiHeap_freeStructure(source);
}

void deleteTables(Tables *tables) {
    if (tables == nullptr) {
        return;
    }
    // Fetches the first node anew in each round, because deleteSource frees the one just handled.
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&tables->sources)) {
        deleteSource(tables, sourceOf(node));
    }
    MOXOsapiHeap_freeStructure(tables);
}

// The source's table, made on its first fragment; used first from now on.
Source *assertSource(Tables *tables, const MIGRtpsGuidPrefix &prefix) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&tables->sources); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        Source *source = sourceOf(node);
        if (samePrefix(source->prefix, prefix)) {
            // Moving the match to the front keeps the list in order of use, so its last node is
            // the least recently used sender, which the eviction code relies on. The function
            // returns at once, as the walk could not go on over the changed links.
            REDAInlineList_removeNodeEA(&tables->sources, node);
            REDAInlineList_addNodeToFrontEA(&tables->sources, node);
            return source;
        }
    }
    Source *source = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&source, Source)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(Source)));
        return nullptr;
    }
    std::memset(source, 0, sizeof *source);
    source->prefix = prefix;
    source->table = COMMENDFragmentedSampleTable_new(tables->pool);
    // The source is not linked yet, so freeing it is enough, and the list never holds a source
    // without a table.
    if (source->table == nullptr) {
        MOXOsapiHeap_freeStructure(source);
        return nullptr;
    }
    REDAInlineList_addNodeToFrontEA(&tables->sources, &source->node);
    return source;
}

// May free the source, so callers must not touch it afterwards.
void dropIfEmpty(Tables *tables, Source *source) {
    if (source->table->sampleCount == 0) {
        deleteSource(tables, source);
    }
}

// The record's fragment tables go and late submessages find no listener.
void releaseFragmentTables(const WriterRO *ro, WriterRW *rw) {
    // The cached listener also marks that the tables still exist. Both the retire and the release
    // hook lead here, and the read-only area keeps its old pointer after the first call; the
    // cleared listener stops a second call from deleting the tables again.
    if (rw->listenerCache != nullptr) {
        deleteTables(ro->fragmentedSampleTables);
    }
    rw->listenerCache = nullptr;
}

// What the anonymous service's records differ in from the other reader
// services'.
struct Traits {
    using Service = COMMENDAnonReaderService;
    using ReaderRO = COMMENDAnonReaderServiceReaderRO;
    using ReaderRW = COMMENDAnonReaderServiceReaderRW;
    using WriterKey = ::WriterKey;
    using WriterRO = COMMENDAnonReaderServiceRemoteWriterRO;
    using WriterRW = COMMENDAnonReaderServiceRemoteWriterRW;
    static constexpr int submodule = kSubmodule;
    static constexpr const char *readerTable = kReaderTable;
    static constexpr const char *writerTable = kRemoteWriterTable;
    static constexpr auto onSubmessage = COMMENDAnonReaderService_onSubmessage;

    static MIGInterpreterListenerKey listenerKey(const WriterKey &key) {
        return listenerKeyOf(key);
    }
    static void keyText(char (&text)[64], const WriterKey &key) {
        // Four numbers of up to ten digits, three spaces and the terminator need 44 bytes, so the
        // text fits. The reader id is left out.
        std::snprintf(text, sizeof text, "%u %u %u %u", key.guid.hostId, key.guid.appId,
                      key.guid.instanceId, key.guid.objectId);
    }
    static void idText(char (&text)[16], uint32_t id) {
        std::snprintf(text, sizeof text, "%u", id);
    }
    static constexpr int duplicateReaderLevel = MOX_LOG_BIT_FATAL_ERROR;
    static constexpr const MOXLogMessage *assertReaderFailure = &MOX_LOG_ASSERT_FAILURE_s;

    static const COMMENDSrReaderServiceReaderProperty *localProperty(const void *property) {
        // The cast is unchecked, so the untyped property must really point to this type.
        return static_cast<const COMMENDSrReaderServiceReaderProperty *>(property);
    }
    // The activity listener is not used.
    static void prepareReader(ReaderRO *, const void *, const void *) {}
    static int startReader(ReaderRW *rw, COMMENDFacade *facade, const void *property,
                           REDAWorker *worker) {
        return COMMENDLocalReaderRW_init(rw, facade, localProperty(property), worker);
    }
    static COMMENDLocalReaderRW *localReader(ReaderRW *rw) { return rw; }
    static constexpr bool reportMissingReaderArea = true;
    static WriterRW *modifyForRemoval(ServiceCursor &cursor) {
        int reason = REDA_RETURN_OK;
        auto *rw =
            static_cast<WriterRW *>(REDACursor_modifyReadWriteAreaSafe(cursor.get(), &reason));
        // The null is still returned after the log, so the caller has to test for it.
        if (rw == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                                 "cannot modify commend anon remoteWriter (this error can be "
                                 "safely ignored)");
        }
        return rw;
    }
    static void retire(COMMENDFacade *, const WriterRO *ro, WriterRW *rw, REDAWorker *) {
        releaseFragmentTables(ro, rw);
    }
    static void release(const WriterRO *ro, WriterRW *rw) { releaseFragmentTables(ro, rw); }
};
using Skeleton = ReaderServiceSkeleton<Traits>;

// ---- management ----

bool createTables(Service *s, REDADatabase *database, const COMMENDAnonReaderServiceProperty *p,
                  REDAExclusiveArea *tableArea, REDAWorker *worker) {
    // Without a property both tables take the same default sizes.
    const COMMENDAnonReaderServiceTableProperty &readers = p != nullptr ? p->reader : kDefaultTable;
    const COMMENDAnonReaderServiceTableProperty &writers =
        p != nullptr ? p->remoteWriter : kDefaultTable;
    const auto tableOf = [](const COMMENDAnonReaderServiceTableProperty &t) {
        return COMMENDTableProperty{{t.initialCount, t.maxCount, t.incrementCount},
                                    t.hashBucketCount};
    };
    // The callbacks are passed by position, so swapping two of the same type would still compile
    // and break the tables' order.
    return Skeleton::createTables(
        s, database, tableOf(readers), tableOf(writers),
        {compareReaderRO, COMMENDLocalReaderRW_compare, COMMENDLocalReaderRW_print,
         REDAOrderedDataType_compareQuadPointer, REDAOrderedDataType_comparePointer},
        COMMENDAnonReaderServiceReader_finalizeRecord, tableArea, worker);
}

// ---- receive ----

struct Receive {
    // The pointers here are borrowed for the handling of one submessage. onSubmessage sets only
    // the context, clock and worker; the records must be filled in before dispatch runs.
    const MIGInterpreterContext *context;
    const WriterKey *key;
    const WriterRO *ro;
    WriterRW *rw;
    const ReaderRO *readerRO;
    ReaderRW *readerRW;
    // Set by dispatch before a handler runs, since both the drop test and the listener use it.
    MOXNtpTime now;
    COMMENDWorkerStat *stat;
    MOXClock *clock;
    REDAWorker *worker;

    // DATA leaves the byte order at -1, while a reassembled sample passes the order that came with
    // its stored inline QoS.
    void deliver(MIGGeneratorSample *sample, int32_t inlineQosLittleEndian = -1) const {
        // This stream is local, so whatever refers to it must not be used after deliver returns.
        MOXCdrStream inlineQosStream;
        addressReceivedSample(sample, *context, &inlineQosStream, inlineQosLittleEndian);
        const COMMENDReaderSampleListener *listener = rw->listenerCache;
        // Stamped before the callback, so the listener's own running time falls after the
        // hand-off.
        stampTime(clock, stat, &COMMENDWorkerStat::timeHandedOff);
        // A listener may leave onNewData null; the sample is then passed over without a log.
        if (listener->onNewData) {
            listener->onNewData(const_cast<COMMENDReaderSampleListener *>(listener), nullptr,
                                nullptr, nullptr, sample, -1, &now, ro, worker);
        }
    }
    const MOXNtpTime *sourceTimestamp() const {
        // The result points into the context and is valid only as long as the context is. Null
        // means that no timestamp came with the submessage.
        return context->haveTimestamp ? &context->timestamp : nullptr;
    }
};

bool dropTest(const Receive &r, const REDASequenceNumber &sn, uint32_t fragment) {
    // True means that the caller must discard the submessage. The start time in the writer's
    // record is passed by address, so the test can keep state from one submessage to the next.
    if (!COMMENDLocalReaderRW_checkDropSample(r.readerRW, &r.now, &r.rw->dropTestStartTime, &sn,
                                              fragment)) {
        return false;
    }
    const MIGRtpsGuid &g = r.key->guid;
    // RTPS numbers fragments from 1, which leaves 0 free to stand for a whole DATA.
    if (fragment == 0) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_TEST_DROPPED_DATA_slluxduxxxx, kName,
                         static_cast<long long>(r.now.sec), r.now.frac, r.key->readerObjectId,
                         sn.high, sn.low, g.hostId, g.appId, g.instanceId, g.objectId);
    } else {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_TEST_DROPPED_DATA_FRAG_slluxduxxxx, kName,
                         static_cast<long long>(r.now.sec), r.now.frac, r.key->readerObjectId,
                         sn.high, sn.low, g.hostId, g.appId, g.instanceId, g.objectId);
    }
    return true;
}

void onData(const Receive &r, uint32_t maxLength) {
    const MIGInterpreterContext &cx = *r.context;
    pavo::ByteReader reader = bodyReader(cx);
    REDASequenceNumber sn{};
    // The drop test runs only after the sequence number was read, since it depends on that number.
    if (!readSequenceNumber(reader, &sn) || dropTest(r, sn, 0)) {
        return;
    }
    REDABuffer inlineQos{};
    uint32_t offset = 0;
    if (!readInlineQos(cx, &inlineQos, &offset, kSubmodule)) {
        return;
    }
    // What follows the inline QoS is the payload: with 120 bytes remaining and an offset of 20 it
    // is 100 bytes long. It points into the received body, without a copy, so it lives no longer
    // than the submessage.
    REDABuffer payload{static_cast<int32_t>(static_cast<uint32_t>(cx.remaining) - offset),
                       const_cast<char *>(cx.body + offset)};
    if (static_cast<uint32_t>(payload.length) > maxLength) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_SAMPLE_SIZE_EXCEEDS_CHANNEL_MAX_uu,
                             static_cast<unsigned>(payload.length), maxLength);
        return;
    }
    if (missingEncapsulation(cx.flags, payload, kSubmodule)) {
        return;
    }
    MIGGeneratorSample sample = defaultReceivedSample();
    MIGGeneratorSample_set(&sample, &sn, nullptr, &sn, 0, nullptr, r.sourceTimestamp(), nullptr,
                           cx.flags, cx.extraFlags, nullptr, &payload, &inlineQos, nullptr,
                           nullptr);
    r.deliver(&sample);
}

int32_t entryCount(const Tables *tables) {
    // No running total is kept, so the count cannot go stale, but each call walks the whole list.
    int32_t count = 0;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&tables->sources); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        count += sourceOf(node)->table->sampleCount;
    }
    return count;
}

// All senders together hold no more entries than one table may, so that
// many senders cannot take more memory than one: the least recently used
// sender's oldest entries go first (never the entry just asserted).
void trimToLimit(Tables *tables, Source *source, const REDASequenceNumber &sn, uint32_t readerId) {
    // A negative limit turns trimming off. With a limit of 4, three entries of sender A and two of
    // B, just used, make 5; A is last in the list, loses its oldest entry, and the loop ends at 4.
    const int32_t limit = tables->pool->property.maxFragmentedSamplesPerTable;
    while (limit >= 0 && entryCount(tables) > limit) {
        Source *victim = sourceOf(REDAInlineList_getLast(&tables->sources));
        REDASequenceNumber oldest{};
        // assertSource put the current source at the front, so it becomes the victim only when no
        // other is left. Its older entries may then go, but trimming stops at the entry just
        // asserted, even if the total is still above the limit.
        if (!COMMENDFragmentedSampleTable_lookupOldestSn(victim->table, &oldest) ||
            (victim == source && REDASequenceNumber_compare(&oldest, &sn) == 0)) {
            return;
        }
        COMMENDFragmentedSampleTable_removeSampleBySn(victim->table, &oldest, 1);
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_REMOVED_FROM_FST_sxXX, kName, readerId,
                         static_cast<unsigned>(oldest.high), oldest.low);
        // The current source must survive, because the caller goes on to add fragments to its
        // table.
        if (victim != source) {
            dropIfEmpty(tables, victim);
        }
    }
}

// Asserts the sample, making room by evicting the source's oldest entries,
// then those of the least recently used sources.
bool assertWithEviction(Tables *tables, Source *source, const REDASequenceNumber &sn,
                        int32_t sampleSize, int32_t fragmentSize, const REDABuffer *inlineQos,
                        bool littleEndian, uint32_t readerId) {
    // Each round either returns or evicts one entry and tries again, so the attempt ends at the
    // latest when no victim with an entry is left.
    for (;;) {
        int32_t reason = -1;
        if (assertFragmentedSample(source->table, sn, sampleSize, fragmentSize, inlineQos,
                                   littleEndian, &reason)) {
            trimToLimit(tables, source, sn, readerId);
            return true;
        }
        // Eviction can cure only a lack of room, so other failures end the attempt at once.
        if (reason != COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "data sample");
            return false;
        }
        Source *victim = source;
        // A new sender has nothing of its own to give up. If B is new and A holds two entries, A
        // is last in the list and loses its oldest. If B is the only source, there is no victim
        // and the assertion fails.
        if (source->table->sampleCount == 0) {
            REDAInlineListNode *last = REDAInlineList_getLast(&tables->sources);
            victim = last != nullptr && last != &source->node ? sourceOf(last) : nullptr;
        }
        REDASequenceNumber oldest{};
        if (victim == nullptr ||
            !COMMENDFragmentedSampleTable_lookupOldestSn(victim->table, &oldest)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                 "data sample. Fragment table too small.");
            return false;
        }
        COMMENDFragmentedSampleTable_removeSampleBySn(victim->table, &oldest, 1);
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_REMOVED_FROM_FST_sxXX, kName, readerId,
                         static_cast<unsigned>(oldest.high), oldest.low);
        // Dropping an emptied victim brings the next least recently used sender to the end of the
        // list for the following round. The current source stays, since the next attempt needs its
        // table.
        if (victim != source) {
            dropIfEmpty(tables, victim);
        }
    }
}

void onDataFrag(const Receive &r, uint32_t maxLength) {
    const MIGInterpreterContext &cx = *r.context;
    pavo::ByteReader reader = bodyReader(cx);
    REDASequenceNumber sn{};
    // The result is not tested here; the ok check after the next field covers both reads.
    readSequenceNumber(reader, &sn);
    const uint32_t start = reader.readU32();
    if (!reader.ok() || dropTest(r, sn, start)) {
        return;
    }
    // Null when the local reader did not accept fragments at the time this remote writer was
    // asserted.
    Tables *tables = r.ro->fragmentedSampleTables;
    if (tables == nullptr) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "support fragments. Message dropped.");
        return;
    }
    // These reads must keep the order of the RTPS DATA_FRAG submessage: number of fragments,
    // fragment size, sample size.
    const uint16_t inSubmessage = reader.readU16();
    const uint16_t fragmentSize = reader.readU16();
    const uint32_t sampleSize = reader.readU32();
    if (!reader.ok()) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                        "DATA_FRAG deserialized sizes are inconsistent. Dropping fragment...");
        return;
    }
    // The logged range includes both ends: start 5 with 3 fragments covers 5 to 7.
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_RECEIVED_FRAGMENTS_sxddXX, kName,
                     r.key->readerObjectId, static_cast<int>(start),
                     static_cast<int>(start + inSubmessage - 1), static_cast<unsigned>(sn.high),
                     sn.low);
    // Sizes are checked against the pool's limits before any table is made.
    Source *source = assertSource(tables, cx.sourceGuidPrefix);
    if (source == nullptr) {
        return;
    }
    // Runs before an entry is asserted, so bad sizes cannot evict another sample. A source made
    // just for this fragment is still empty and is dropped again.
    if (!COMMENDFragmentedSampleTable_checkSizes(source->table, sampleSize, maxLength, fragmentSize,
                                                 inSubmessage, start)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                        "DATA_FRAG deserialized sizes are inconsistent. Dropping fragment...");
        dropIfEmpty(tables, source);
        return;
    }
    REDABuffer inlineQos{};
    uint32_t offset = 0;
    // -2 stands for inline QoS that could not be read and -1 for sizes that do not fit the
    // submessage. Only -1 is logged here, but both are negative and end in the same cleanup below.
    const int64_t dataLength = readInlineQos(cx, &inlineQos, &offset, kSubmodule)
                                   ? dataFragLength(static_cast<uint32_t>(cx.remaining) - offset,
                                                    inSubmessage, fragmentSize, sampleSize)
                                   : -2;
    if (dataLength == -1) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                             "DATA_FRAG deserialized sizes are inconsistent with the size of the "
                             "submessage. Dropping fragment...");
    }
    // With a negative length this buffer is built but not used, because the first condition below
    // already fails.
    const REDABuffer data{static_cast<int32_t>(dataLength), const_cast<char *>(cx.body + offset)};
    // The order of the conditions matters: a bad length must not cause an eviction, and the
    // sample's entry has to exist before fragments are added to it.
    if (dataLength < 0 ||
        !assertWithEviction(tables, source, sn, static_cast<int32_t>(sampleSize), fragmentSize,
                            inlineQos.length > 0 ? &inlineQos : nullptr,
                            (cx.flags & MIG_RTPS_FLAG_E) != 0, r.key->readerObjectId) ||
        !COMMENDFragmentedSampleTable_addFragments(source->table, &sn, start, inSubmessage, &data,
                                                   r.sourceTimestamp())) {
        if (dataLength >= 0) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                "Fragments");
        }
        // Drops the source only if it holds nothing. Other partial samples from the same sender
        // are kept.
        dropIfEmpty(tables, source);
        return;
    }
    ReassembledData whole;
    // While fragments are still missing the function ends here, and the entry stays in the table
    // for the ones to come.
    if (!whole.take(source->table, sn) || missingEncapsulation(cx.flags, whole.data, kSubmodule)) {
        return;
    }
    MIGGeneratorSample sample;
    // The key hash is made from the prefix of the sending participant, the same prefix that
    // selects the source.
    whole.fill(&sample, sn, sn, keyHashOfPrefix(cx.sourceGuidPrefix), dataFlagsOfDataFrag(cx.flags),
               cx.extraFlags, r.sourceTimestamp());
    r.deliver(&sample, whole.inlineQosLittleEndian);
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_FULLY_RECEIVED_sxXX, kName, r.key->readerObjectId,
                     static_cast<unsigned>(sn.high), sn.low);
    // Done after delivery, since the sample handed to the listener may still refer to the entry's
    // memory. The last argument is 1 unless the reader's data pool is shared; the eviction paths
    // pass 1 in either case.
    COMMENDFragmentedSampleTable_removeSampleBySn(source->table, &sn,
                                                  r.readerRO->parent.dataPoolShared == 0 ? 1 : 0);
    // Must be the last use of the source. A sender with no partial samples left then takes up no
    // table.
    dropIfEmpty(tables, source);
}

// One submessage of the remote writer, its records taken.
int dispatch(Receive &r) {
    // A missing or failing clock does not lose the submessage; it is handled with time zero.
    if (r.clock == nullptr || !r.clock->getTime(r.clock, &r.now)) {
        r.now = MOXNtpTime{0, 0};
    }
    // The limit depends on the writer's object id as well as on the reader's setting for built-in
    // samples, so it is worked out for each submessage.
    const uint32_t maxLength =
        endpointMaxSampleSize(r.key->guid.objectId, r.readerRW->builtinSampleSizeMax);
    switch (r.context->submessageId) {
    case MIG_RTPS_DATA:
        onData(r, maxLength);
        break;
    case MIG_RTPS_DATA_FRAG:
        onDataFrag(r, maxLength);
        break;
    case MIG_RTPS_HEARTBEAT:
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "expected HB");
        break;
    default:
        break;
    }
    // The handlers return nothing, so a submessage that was dropped or ignored also ends with 1.
    return 1;
}

} // namespace

extern "C" {

struct COMMENDAnonReaderService *
COMMENDAnonReaderService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                             const struct COMMENDAnonReaderServiceProperty *property,
                             struct REDAExclusiveArea *tableExclusiveArea,
                             struct REDAWorker *worker) {
    // The first callback sets the slot for asserting remote writers and the second builds the
    // tables. The second captures the arguments by reference, so it must not be kept beyond this
    // call.
    return Skeleton::create(
        database, facade, tableExclusiveArea, worker,
        [](COMMENDReaderService &slots) {
            slots.assertRemoteWriter = COMMENDAnonReaderService_assertRemoteWriter;
        },
        [&](Service *s) {
            return createTables(s, database, property, tableExclusiveArea, worker);
        });
}

int COMMENDAnonReaderService_assertRemoteWriter(struct COMMENDReaderService *service,
                                                uint32_t readerObjectId,
                                                const struct MIGRtpsGuid *remoteWriterGuid,
                                                const void *remoteWriterReference, const void *,
                                                const void *, struct REDAWorker *worker) {
    if (service == nullptr || remoteWriterGuid == nullptr || remoteWriterReference == nullptr ||
        worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Service *s = serviceOf(service);
    // This cursor stays open to the end of the function, because the listener, the fragment pool
    // and the exclusive area are read from the reader's record while the writer's record is built.
    ServiceCursor readers(s->readerCursor, worker, kReaderTable, kSubmodule, true);
    if (!readers) {
        return 0;
    }
    // The local reader must be in its table before a remote writer is matched with it.
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &readerObjectId)) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const auto *reader = readers.readOnly<ReaderRO>();
    if (reader == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kReaderTable);
        return 0;
    }
    const WriterKey key{readerObjectId, *remoteWriterGuid};
    ServiceCursor cursor(s->remoteWriterCursor, worker, kRemoteWriterTable, kSubmodule, true);
    if (!cursor) {
        return 0;
    }
    // Repeating the call for a known pair returns 1 and changes nothing: the record keeps its
    // first reference, listener and fragment tables.
    if (REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
        return 1;
    }
    WriterRO ro;
    // Leaves the table pointer null when fragments are not accepted, which is what onDataFrag
    // tests, and clears padding bytes as well.
    std::memset(&ro, 0, sizeof ro);
    std::memcpy(ro.remoteWriterReference, remoteWriterReference, sizeof ro.remoteWriterReference);
    if (reader->parent.fragmentsAccepted != 0) {
        // This function owns the tables until the record is stored; from then on
        // releaseFragmentTables deletes them.
        ro.fragmentedSampleTables = newTables(reader->parent.fragmentPool);
        if (ro.fragmentedSampleTables == nullptr) {
            return 0;
        }
    }
    WriterRW rw{};
    // Cached in the record so that delivery can take it from there. It must not be null for a live
    // record, since the receive path treats a null as a removed writer.
    rw.listenerCache =
        static_cast<const COMMENDReaderSampleListener *>(reader->parent.sampleListener);
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, &record, &key, &ro, &rw,
                                           reader->recordExclusiveArea)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kRemoteWriterTable);
        // The record was not stored, so the tables are still owned here. deleteTables accepts
        // null, which covers a reader without fragments.
        deleteTables(ro.fragmentedSampleTables);
        return 0;
    }
    // Registration follows the stored record, because its parameter carries the weak reference
    // through which later submessages find that record.
    const MIGInterpreterListenerKey listenerKey = listenerKeyOf(key);
    const ListenerParameter parameter = parameterOf(record);
    if (!MIGInterpreter_assertListener(s->parent.facade->interpreter, &listenerKey,
                                       &s->listener.parent, parameter.bytes, worker)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s,
                             "assertInterpreterListener");
    }
    return 1;
}

int COMMENDAnonReaderService_onSubmessage(struct MIGInterpreterListener *listener,
                                          struct MIGInterpreterContext *context, const MOXNtpTime *,
                                          const void *parameter, int32_t,
                                          struct REDAWorker *worker) {
    if (listener == nullptr || context == nullptr || parameter == nullptr) {
        return 0;
    }
    // The registered pointer was the parent member of the service's own listener, so casting it
    // back reaches the service.
    Service *s = reinterpret_cast<COMMENDAnonReaderServiceListener *>(listener)->service;
    // The receive path uses its own pair of cursors, apart from the two that assertRemoteWriter
    // opens.
    const ReaderPrologue prologue{s->receiveRemoteWriterCursor, kRemoteWriterTable,
                                  s->receiveReaderCursor, kReaderTable, kSubmodule};
    Receive r{};
    r.clock = s->parent.facade->clock;
    r.context = context;
    r.worker = worker;
    // The first callback accepts a record only while its listener is set, the second adds no
    // condition of its own, and the third handles the submessage with the records in place.
    return receiveSubmessage(
        prologue, r.clock, *context, parameter, worker, r, &WriterKey::readerObjectId,
        [](const WriterRW &rw) { return rw.listenerCache != nullptr; },
        [](Receive &) { return true; }, [](Receive &received) { return dispatch(received); });
}

COMMEND_READER_SERVICE_EXPORTS(COMMENDAnonReaderService, Skeleton)

} // extern "C"
