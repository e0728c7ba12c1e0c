// The reliable reader service: its record and two tables, its readers and
// their matched remote writers.
#include <array>
#include <cstdio>
#include <cstring>

#include "clock/clock_clock.h"
#include "commend/commend_facadeSend.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_srReaderService.h"
#include "mig/mig_rtpsBitmap.h"
#include "netio/netio_configurator.h"
#include "netio/netio_locatorInfo.h"
#include "netio/netio_sender.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "service/ReaderServiceSkeleton.h"
#include "service/ServiceCursor.h"
#include "srr/SrReaderImpl.h"
#include "srw/SrCursor.h"
#include "transport/transport_plugin.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srr;

namespace {

// Marks an empty reference slot. shutdownService also reads it in s->tables as "this table was not
// created".
constexpr REDAWeakReference kInvalidReference = REDA_WEAK_REFERENCE_INVALID;
constexpr MOXNtpTime kZero{0, 0};

using WriterProperty = COMMENDSrReaderServiceRemoteWriterProperty;

// The cast relies on parent being the first member of COMMENDSrReaderService:
// COMMENDSrReaderService_new hands out &s->parent, and the table functions turn that pointer back
// here.
COMMENDSrReaderService *self(COMMENDReaderService *service) {
    return reinterpret_cast<COMMENDSrReaderService *>(service);
}

// memcmp promises just the sign of its result, so it is brought to -1, 0 or 1 here.
int bytewise(const void *a, const void *b, size_t size) {
    const int c = std::memcmp(a, b, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The local reader part has its own comparison; from activityListener on, the bytes are compared
// as they lie, padding included. A record must therefore be zeroed before it is filled, as
// createReader does, or two equal records could differ in their padding.
int compareReaderRO(const void *a, const void *b) {
    if (const int c = COMMENDLocalReaderRO_compare(a, b); c != 0) {
        return c;
    }
    constexpr size_t rest = offsetof(ReaderRO, activityListener);
    return bytewise(static_cast<const char *>(a) + rest, static_cast<const char *>(b) + rest,
                    sizeof(ReaderRO) - rest);
}
// The comparison stops at statisticsStorage, so changing counters do not make two records differ.
// A field that should take part in the comparison has to be declared before it.
int compareReaderRW(const void *a, const void *b) {
    return bytewise(a, b, offsetof(ReaderRW, statisticsStorage));
}
// Covers the whole struct with its padding, which is why assertRemoteWriter zeroes a WriterRO
// before it sets the fields.
int compareWriterRO(const void *a, const void *b) {
    return bytewise(a, b, sizeof(WriterRO));
}
int compareWriterRW(const void *a, const void *b) {
    return bytewise(a, b, offsetof(WriterRW, statisticsStorage));
}
// Stands in as the print function of the record areas; the key types use real printers.
void printNothing(const void *, const char *, int) {}

// Registered with the reader table in createTables, so the table gives up what
// COMMENDLocalReaderRO_init acquired when a record goes. The table passes the area as const, and
// finalizing has to change it, hence the const_cast.
void finalizeReaderRecord(void *, const void *, const void *readOnlyArea, void *, REDAWorker *) {
    COMMENDLocalReaderRO_finalize(
        &const_cast<ReaderRO *>(static_cast<const ReaderRO *>(readOnlyArea))->localReader);
}

using pavo::reda::snPlusOne;

// Five numbers of 10 characters and four commas make 54 characters, 55 with the terminator, which
// fits the 64 bytes the callers must provide.
void keyText(char (&text)[64], const Key &key) {
    std::snprintf(text, sizeof text, "0x%08X,0x%08X,0x%08X,0x%08X,0x%08X", key.readerOid,
                  key.remoteWriterGuid.hostId, key.remoteWriterGuid.appId,
                  key.remoteWriterGuid.instanceId, key.remoteWriterGuid.objectId);
}

// The interpreter's key has the reader's id last, while Key has it first. Registration and both
// removal paths build the key here, so they agree on the order; a difference would leave a
// listener behind.
MIGInterpreterListenerKey listenerKey(const Key &key) {
    return MIGInterpreterListenerKey{key.remoteWriterGuid.hostId, key.remoteWriterGuid.appId,
                                     key.remoteWriterGuid.instanceId, key.remoteWriterGuid.objectId,
                                     key.readerOid};
}

// ---- remote-writer records ----

void releaseBatchInfo(WriterRW *rw) {
    // Works on a record whose start stopped half way. The description is made before the list is
    // initialized, so it can exist without a usable list, and the pool is made before either, so
    // it is checked on its own below.
    if (rw->batchInfoListDescription != nullptr) {
        // The signature tells that REDASkiplist_init has run. In a record that was zeroed and not
        // yet initialized it does not match, and head must not be followed then.
        if (rw->batchInfoList.signature == REDA_SKIPLIST_SIGNATURE) {
            // Takes the first node until the list is empty. The record pointer is read before the
            // node is deleted, and the buffer goes back last because the removal still finds the
            // node by that record.
            while (REDASkiplistNode *node = rw->batchInfoList.head->forward[0]) {
                void *record = node->userData;
                REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&rw->batchInfoList, record);
                REDASkiplist_deleteNode(&rw->batchInfoList, removed);
                REDAFastBufferPool_returnBuffer(rw->batchInfoPool, record);
            }
            REDASkiplist_finalize(&rw->batchInfoList);
        }
        // The list uses the allocator in this description, so the description can go only after
        // the nodes are deleted and the list is finalized.
        REDASkiplist_deleteDefaultAllocator(rw->batchInfoListDescription);
        MOXOsapiHeap_freeStructure(rw->batchInfoListDescription);
        rw->batchInfoListDescription = nullptr;
    }
    if (rw->batchInfoPool != nullptr) {
        REDAFastBufferPool_delete(rw->batchInfoPool);
        rw->batchInfoPool = nullptr;
    }
}

void releaseNackInfo(WriterRW *rw) {
    // The pool is made only when the reader tracks outstanding NACKs, that is when its
    // roundTripTime is not zero. Without a pool there is no list to empty. The skiplist
    // description belongs to the reader and is shared by its writers, so it is not deleted here.
    if (rw->nackInfoPool == nullptr) {
        return;
    }
    if (rw->outstandingNackList.signature == REDA_SKIPLIST_SIGNATURE) {
        while (REDASkiplistNode *node = rw->outstandingNackList.head->forward[0]) {
            auto *record = static_cast<COMMENDSrReaderNackInfoRecord *>(node->userData);
            REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&rw->outstandingNackList, record);
            REDASkiplist_deleteNode(&rw->outstandingNackList, removed);
            // A record can be linked in the skiplist and, through queueNode, in a queue as well.
            // It has to leave both before its buffer returns to the pool, or the queue would point
            // into reusable memory.
            if (record->queueNode.list != nullptr) {
                REDAInlineList_removeNodeEA(record->queueNode.list, &record->queueNode);
            }
            REDAFastBufferPool_returnBuffer(rw->nackInfoPool, record);
        }
        REDASkiplist_finalize(&rw->outstandingNackList);
    }
    REDAFastBufferPool_delete(rw->nackInfoPool);
    rw->nackInfoPool = nullptr;
}

// Hands destinations and session entry ports back to the facade. Slots become invalid and both
// counts 0, so a second call on the same record has nothing to do.
void releaseConnections(COMMENDSrReaderService *s, WriterRW *rw, REDAWorker *worker) {
    COMMENDFacade *facade = s->parent.facade;
    for (int32_t i = 0; i < rw->destinationCount; ++i) {
        facade->removeDestination(facade, nullptr, &rw->destinations[i], worker);
        rw->destinations[i] = kInvalidReference;
    }
    rw->destinationCount = 0;
    for (int32_t i = 0; i < rw->sessionEntryportCount; ++i) {
        facade->removeEntryport(facade, &rw->sessionEntryports[i], worker);
        rw->sessionEntryports[i] = kInvalidReference;
    }
    rw->sessionEntryportCount = 0;
}

// Releases everything of the record the cursor stands on and removes it,
// with its interpreter listener. The caller holds the reader's area.
bool removeRemoteWriterWithCursor(COMMENDSrReaderService *s, ReaderRW *reader, SrCursor &writers,
                                  REDAWorker *worker) {
    // The three pointers are needed together. If one is absent the function returns before it has
    // released anything, and the record stays as it was.
    const auto *ro = writers.readOnly<WriterRO>();
    const Key *key = writers.key<Key>();
    auto *rw = ro != nullptr && key != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (rw == nullptr) {
        return false;
    }
    // key points into the record, which is gone after remove(), yet the listener key and the log
    // text need it afterwards.
    const Key copy = *key;
    // The table pointer lies in the read-only area and is not cleared after the deletion.
    // sampleListener, set to null below, serves as the mark that the record has been released, so
    // the fragment table is not deleted twice.
    if (ro->fragmentedSampleTable != nullptr && rw->sampleListener != nullptr) {
        COMMENDFragmentedSampleTable_delete(ro->fragmentedSampleTable);
    }
    releaseBatchInfo(rw);
    releaseNackInfo(rw);
    rw->sampleListener = nullptr;
    rw->activityListener = nullptr;
    releaseConnections(s, rw, worker);
    // words is null when COMMENDBitmap_init has not succeeded. The buffer came from the reader's
    // pool and must return to it, which is why the caller has to pass the reader's area and why
    // writers go before the pool does.
    if (rw->window.words != nullptr) {
        COMMENDBitmap_finalize(&rw->window, reader->windowBufferPool);
    }
    REDACursor_finishReadWriteArea(writers.get());
    if (!writers.remove()) {
        return false;
    }
    const MIGInterpreterListenerKey listener = listenerKey(copy);
    // The record is already removed at this point, so a listener that cannot be removed is logged
    // and the function still reports success.
    if (!MIGInterpreter_removeListener(s->parent.facade->interpreter, &listener, worker)) {
        char text[64];
        keyText(text, copy);
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, text);
    }
    return true;
}

// ---- candidate locators ----

bool aliasListShares(const MOXNetioAliasList &list, const char *alias) {
    // Compares whole comma-separated entries, case and blanks included. For "udpv4,shmem" and the
    // alias "shmem", the first entry has the same length but other characters, and the second
    // matches. An entry "shmem2" fails on its length. An empty list shares nothing.
    const char *p = list.value;
    const size_t n = std::strlen(alias);
    while (*p != '\0') {
        const char *end = std::strchr(p, ',');
        const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length == n && std::strncmp(p, alias, n) == 0) {
            return true;
        }
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    return false;
}

// ---- reader table operations ----

bool windowSizeIsUsable(uint32_t size) {
    return size >= 1 && size <= COMMEND_SRR_RECEIVE_WINDOW_SIZE_MAX;
}

// Removes the reader's remote writers first, then the reader's record, then what the record owned.
// The writers' windows return to the reader's buffer pool and their NACK lists use its skiplist
// description, so both must outlive the writers.
int destroyReader(COMMENDReaderService *service, uint32_t readerOid, REDAWorker *worker) {
    COMMENDSrReaderService *s = self(service);
    SrCursor writers(s->remoteWriterCursor, kWriters, true, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    SrCursor readers(s->readerCursor, kReaders, true, kSubmodule, worker);
    if (!readers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &readerOid)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", readerOid);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    const auto *ro = readers.readOnly<ReaderRO>();
    auto *rw = ro != nullptr ? readers.modify<ReaderRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    // Each removal takes away the record the cursor stands on, so the search starts again at the
    // reader's first writer until none is left.
    while (gotoFirstWriterOf(writers.get(), readerOid)) {
        // A failure ends the whole call. Writers removed so far stay removed, and the reader's
        // record with its pool remains for those that are left.
        if (!removeRemoteWriterWithCursor(s, rw, writers, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "remote writer record");
            return 0;
        }
    }
    // Removes the record from the table while its read-write area is still held. rw is used from
    // here to readers.finish(), so the cleanup has to stay between the two calls.
    if (!readers.remove()) {
        return 0;
    }
    // Tells whether startReader got as far as making the allocator; a reader with a zero
    // roundTripTime has none.
    if (rw->nackListDescriptionMade) {
        REDASkiplist_deleteDefaultAllocator(&rw->nackListDescription);
        rw->nackListDescriptionMade = 0;
    }
    if (rw->windowBufferPool != nullptr) {
        REDAFastBufferPool_delete(rw->windowBufferPool);
        rw->windowBufferPool = nullptr;
    }
    // Periodic ACK events carry the epoch at which they were posted. Stepping it makes an event
    // still in flight differ from the reader's current epoch.
    ++rw->ackEventEpoch;
    COMMENDLocalReaderRW_finalize(&rw->localReader, s->parent.facade, worker);
    readers.finish();
    return 1;
}

// The rest of a creation, in the new record's read-write area.
bool startReader(COMMENDSrReaderService *s, ReaderRW *rw,
                 const COMMENDSrReaderServiceReliableReaderProperty &p, REDAWorker *worker) {
    // Zeroing comes first because destroyReader also cleans up after a failure here. It looks at
    // nackListDescriptionMade and windowBufferPool to see what exists, and both must read as
    // absent until they are made.
    std::memset(rw, 0, sizeof *rw);
    if (!COMMENDLocalReaderRW_init(&rw->localReader, s->parent.facade, &p.parent, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "rw");
        return false;
    }
    rw->ackPeriod = p.ackPeriod;
    rw->ackEventEpoch = 0;
    // Both counters start from the same property value; sendPreemptiveAck raises ackCount before
    // it sends, so the first count that goes out is initialAckEpoch + 1.
    rw->ackCount = static_cast<int32_t>(p.initialAckEpoch);
    rw->nackFragCount = static_cast<int32_t>(p.initialAckEpoch);
    rw->roundTripTime = p.roundTripTime;
    rw->receiveWindowSize = p.receiveWindowSize;
    // Rounds up to whole 32-bit words: 256 numbers take 8 words, 257 take 9. The exact size is
    // kept as well, since startRemoteWriter resets the window to that many bits.
    rw->receiveWindowWords = (p.receiveWindowSize + 31) / 32;
    rw->securityInfo = p.securityInfo;
    // A zero roundTripTime turns the tracking of outstanding NACKs off. The description is then
    // not made, and startRemoteWriter goes by nackListDescriptionMade to leave out the list and
    // its pool.
    if (!isZero(rw->roundTripTime)) {
        const int level =
            REDASkiplist_getOptimumMaximumLevel(static_cast<int>(rw->receiveWindowSize));
        if (!REDASkiplist_newDefaultAllocator(&rw->nackListDescription, static_cast<int8_t>(level),
                                              256)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "nackListDescription");
            return false;
        }
        // Set after the allocator exists, so destroyReader does not delete one that failed to be
        // made.
        rw->nackListDescriptionMade = 1;
    }
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth = REDAFastBufferPoolGrowthProperty{p.windowPoolInitialCount, -1, -1};
    // One buffer holds one remote writer's window. A window of 256 numbers gives buffers of 8
    // words, 32 bytes. windowPoolInitialCount sets how many the pool starts with.
    rw->windowBufferPool = REDAFastBufferPool_newWithParams(
        static_cast<int>(rw->receiveWindowWords * sizeof(uint32_t)), alignof(uint32_t), nullptr,
        nullptr, nullptr, nullptr, &pool, "uint32_t", 0);
    if (rw->windowBufferPool == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    // The pointer leads into the same record, so the local reader's counters land in the storage
    // that localStatistics copies out.
    rw->localReader.statistics = &rw->statisticsStorage;
    return true;
}

// Checks its arguments, builds the read-only area in a local variable, asserts the record with it
// and then starts the read-write area through startReader. It returns 1 with *readerOut set by the
// table. A failure in startReader takes the new record away again.
int createReader(COMMENDReaderService *service, REDAWeakReference *readerOut, uint32_t readerOid,
                 REDAFastBufferPool *sampleDataPool, const void *sampleListener,
                 const void *activityListener, const void *readerCookie, const void *property,
                 REDAExclusiveArea *readerArea, REDAWorker *worker) {
    COMMENDSrReaderService *s = self(service);
    const auto *p = static_cast<const COMMENDSrReaderServiceReliableReaderProperty *>(property);
    if (readerOut == nullptr || sampleListener == nullptr || activityListener == nullptr ||
        p == nullptr || readerArea == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!windowSizeIsUsable(p->receiveWindowSize)) {
        // No sample could be accepted in an empty window, and a huge one
        // would take that much memory per remote writer.
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "receive window size");
        return 0;
    }
    SrCursor readers(s->readerCursor, kReaders, true, kSubmodule, worker);
    if (!readers) {
        return 0;
    }
    // A reader id can be used once. Finding it already in the table is treated as a broken
    // precondition, and the existing reader is left alone.
    if (REDACursor_gotoKeyEqual(readers.get(), nullptr, &readerOid)) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    ReaderRO ro;
    // Clears the padding too, which compareReaderRO compares along with the fields.
    std::memset(&ro, 0, sizeof ro);
    if (!COMMENDLocalReaderRO_init(&ro.localReader, &p->parent, sampleListener, sampleDataPool)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "ro");
        return 0;
    }
    // Reads sizeof readerInfo bytes, so a cookie that is given must be at least that long. Without
    // one the bytes stay as COMMENDLocalReaderRO_init left them.
    if (readerCookie != nullptr) {
        std::memcpy(ro.localReader.readerInfo, readerCookie, sizeof ro.localReader.readerInfo);
    }
    ro.activityListener = static_cast<const COMMENDReaderActivityListener *>(activityListener);
    ro.heartbeatSuppressionDuration = p->heartbeatSuppressionDuration;
    ro.transportPriority = p->parent.transportPriority;
    ro.aliasList = p->parent.aliasList;
    ro.initialDepth = p->initialDepth;
    ro.treatHeartbeatsAsFinal = p->treatHeartbeatsAsFinal;
    ro.disablePreemptiveNack = p->disablePreemptiveNack;
    ro.appAckEnabled = p->appAckEnabled;
    ro.appAckFlushPeriod = p->appAckFlushPeriod;
    int existed = 0;
    // The record is created inside the exclusive area given by the caller. assertRemoteWriter
    // later reads that area back from the record and puts the reader's writers into it as well.
    auto *rw = static_cast<ReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
        readers.get(), nullptr, &existed, readerOut, &readerOid, &ro, readerArea));
    if (rw == nullptr || existed) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kReaders);
        // With no record made, the table has not taken ro over and will not run
        // finalizeReaderRecord for it, so the local part is finalized here.
        if (rw == nullptr) {
            COMMENDLocalReaderRO_finalize(&ro.localReader);
        }
        return 0;
    }
    const bool started = startReader(s, rw, *p, worker);
    // The record's area is finished before the cleanup, since destroyReader opens the same table
    // and modifies the same record.
    readers.finish();
    if (!started) {
        (void)destroyReader(service, readerOid, worker);
        return 0;
    }
    return 1;
}

// Changes the ACK period, the drop test settings and the entry ports. Window size, round trip
// time, security info and the read-only fields keep the values they got at creation, even if the
// property holds others.
int setReaderProperty(COMMENDReaderService *service, uint32_t readerOid, const void *property,
                      REDAWorker *worker) {
    COMMENDSrReaderService *s = self(service);
    const auto &p = *static_cast<const COMMENDSrReaderServiceReliableReaderProperty *>(property);
    SrCursor readers(s->readerCursor, kReaders, true, kSubmodule, worker);
    if (!readers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &readerOid)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kReaders);
        return 0;
    }
    auto *rw = readers.modify<ReaderRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->ackPeriod = p.ackPeriod;
    rw->localReader.dropTestSettings = p.parent.dropTestSettings;
    rw->localReader.dropTestMode = p.parent.dropTestMode;
    // If the entry ports cannot be updated the call returns 0, but the period and drop test
    // settings assigned above remain in force.
    if (!COMMENDLocalReaderRW_updateEntryports(&rw->localReader, s->parent.facade, &p.parent,
                                               worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entryports");
        return 0;
    }
    return 1;
}

// Gives a matched writer's window its starting point before reception has begun. Kind 0 takes sn
// as the last number already received and applies it at once; another kind is stored with sn as a
// pending start. It is accepted while explicitLastSn is still zero.
int setReaderLastReceivedSn(COMMENDReaderService *service, int *failReason, uint32_t readerOid,
                            const MIGRtpsGuid *writerGuid, int32_t kind,
                            const REDASequenceNumber *sn, REDAWorker *worker) {
    COMMENDSrReaderService *s = self(service);
    int ignored = 0;
    // Callers may pass null for the reason; the local variable then takes the writes. ERROR is set
    // up front so that the plain returns below need not set it, and cases the caller could avoid
    // change it to NOT_ACCEPTABLE.
    int &reason = failReason != nullptr ? *failReason : ignored;
    reason = COMMEND_SRR_FAIL_REASON_ERROR;
    if (writerGuid == nullptr || sn == nullptr || sn->high < 0) {
        reason = COMMEND_SRR_FAIL_REASON_NOT_ACCEPTABLE;
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    SrCursor writers(s->remoteWriterCursor, kWriters, false, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    const Key key{readerOid, *writerGuid};
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &key)) {
        reason = COMMEND_SRR_FAIL_REASON_NOT_ACCEPTABLE;
        char text[64];
        keyText(text, key);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    auto *rw = writers.modify<WriterRW>();
    if (rw == nullptr) {
        return 0;
    }
    if (rw->explicitLastSn.high != 0 || rw->explicitLastSn.low != 0) {
        // Already positioned, or reception has reserved room already.
        reason = COMMEND_SRR_FAIL_REASON_NOT_ACCEPTABLE;
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // With sn 41, explicitLastSn becomes 41 and the window restarts at 42, keeping its bit count.
    // With sn 0 the comparison fails, because explicitLastSn is 0 here, and the window stays where
    // it was.
    if (kind == 0) {
        if (snCompare(*sn, rw->explicitLastSn) > 0) {
            rw->explicitLastSn = *sn;
            const REDASequenceNumber lead = snPlusOne(*sn);
            COMMENDBitmap_reset(&rw->window, &lead, COMMENDBitmap_getBitCount(&rw->window));
        }
    } else {
        // Stored in the same two fields that startRemoteWriter fills for a start from depth, where
        // the kind is -1. The window does not move here.
        rw->pendingStartKind = kind;
        rw->pendingStartSn = *sn;
    }
    reason = COMMEND_SRR_FAIL_REASON_OK;
    return 1;
}

// What the records hold of their own (fragment tables, pools, windows), so
// that nothing is left when the tables go with records in them. The
// connections and entry ports belong to the facade and go with it. The
// interpreter listeners go, so that a message parsed after the service is
// gone finds none that leads to it.
void releaseRecords(REDACursor *writers, REDACursor *readers, MIGInterpreter *interpreter,
                    REDAWorker *worker) {
    REDACursor_gotoTopFnc(writers);
    // First pass: the records stay in the table and give up what they own. The table itself is
    // removed later by shutdownService.
    while (REDACursor_gotoNextFnc(writers)) {
        const auto *key = static_cast<const Key *>(REDACursor_getKeyFnc(writers));
        const auto *ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
        auto *rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
        if (key == nullptr || ro == nullptr || rw == nullptr) {
            continue;
        }
        // The same mark as in removeRemoteWriterWithCursor: a null sampleListener means the
        // fragment table was already deleted.
        if (ro->fragmentedSampleTable != nullptr && rw->sampleListener != nullptr) {
            COMMENDFragmentedSampleTable_delete(ro->fragmentedSampleTable);
        }
        releaseBatchInfo(rw);
        releaseNackInfo(rw);
        rw->sampleListener = nullptr;
        rw->activityListener = nullptr;
        // The window's buffer belongs to the pool of the writer's reader, so that reader is looked
        // up through the second cursor. If it is not found or cannot be modified, the window is
        // left and the pass goes on.
        if (rw->window.words != nullptr &&
            REDACursor_gotoKeyEqual(readers, nullptr, &key->readerOid)) {
            auto *reader =
                static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
            if (reader != nullptr) {
                COMMENDBitmap_finalize(&rw->window, reader->windowBufferPool);
                REDACursor_finishReadWriteArea(readers);
            }
        }
        REDACursor_finishReadWriteArea(writers);
        if (interpreter != nullptr) {
            // key still points into a record of the table, as this pass removes none, so no copy
            // is needed here.
            const MIGInterpreterListenerKey listener = listenerKey(*key);
            (void)MIGInterpreter_removeListener(interpreter, &listener, worker);
        }
    }
    REDACursor_gotoTopFnc(readers);
    // Second pass, after the writers, because the pools and skiplist descriptions deleted here
    // served the windows and NACK lists released in the first one.
    while (REDACursor_gotoNextFnc(readers)) {
        auto *rw = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
        if (rw == nullptr) {
            continue;
        }
        if (rw->nackListDescriptionMade) {
            REDASkiplist_deleteDefaultAllocator(&rw->nackListDescription);
            rw->nackListDescriptionMade = 0;
        }
        if (rw->windowBufferPool != nullptr) {
            REDAFastBufferPool_delete(rw->windowBufferPool);
            rw->windowBufferPool = nullptr;
        }
        // As in destroyReader, a periodic ACK event posted earlier no longer carries the reader's
        // current epoch.
        ++rw->ackEventEpoch;
        REDACursor_finishReadWriteArea(readers);
    }
}

// Opens both tables, empties the records and then removes the tables, writers before readers.
// COMMENDSrReaderService_new also calls it after a failed start, so tables and cursors may be
// absent. The service's own memory is left to deleteService.
void shutdownService(COMMENDReaderService *service, REDAWorker *worker) {
    COMMENDSrReaderService *s = self(service);
    if (s->parent.database == nullptr) {
        return;
    }
    SrCursor cursors[2];
    REDACursorPerWorker *const perWorker[2] = {s->remoteWriterCursor, s->readerCursor};
    const char *const names[2] = {kWriters, kReaders};
    // Maps the loop's order to s->tables: the remote writers are table 1, the readers table 0.
    const int tables[2] = {1, 0};
    for (int i = 0; i < 2; ++i) {
        if (perWorker[i] == nullptr) {
            continue;
        }
        cursors[i] = SrCursor(perWorker[i], names[i], true, kSubmodule, worker);
        // If a cursor exists but cannot be opened, the function returns with both tables and their
        // records untouched.
        if (!cursors[i]) {
            return;
        }
    }
    // Both cursors are needed, since a writer's window goes back to a pool in the reader's record.
    // Without both, which happens after an incomplete start, this step is left out.
    if (cursors[0] && cursors[1]) {
        releaseRecords(cursors[0].get(), cursors[1].get(),
                       s->parent.facade != nullptr ? s->parent.facade->interpreter : nullptr,
                       worker);
    }
    for (int i = 0; i < 2; ++i) {
        const bool removed =
            cursors[i] ? REDACursor_removeTable(cursors[i].get(), nullptr, nullptr) != 0
            : s->tables[tables[i]].index == REDA_WEAK_REFERENCE_INDEX_INVALID
                ? true
                : REDADatabase_removeTable(s->parent.database, &s->tables[tables[i]], worker) != 0;
        // A table that cannot be removed is logged, and the loop still tries the other one.
        if (!removed) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, names[i]);
        }
    }
}

void deleteService(COMMENDReaderService *service, REDAWorker *worker) {
    // Runs after shutdownService, which needs the cursors that are given up here. The four cursors
    // and the service go to freeReaderService together; a null service is ignored.
    COMMENDSrReaderService *s = self(service);
    if (s == nullptr) {
        return;
    }
    pavo::commend::freeReaderService(
        s,
        std::array<REDACursorPerWorker *, 4>{s->readerCursor, s->remoteWriterCursor,
                                             s->readerCursor2, s->remoteWriterCursor2},
        worker);
}

// ---- remote writers ----

uint32_t maxAckBitmapBits(const WriterProperty &p) {
    // Limit A counts when it is positive as a signed number, and then the smaller limit wins;
    // otherwise B alone decides. The cap of 256 is the largest RTPS sequence number set. A 32 and
    // B 64 give 32; A 0 and B 512 give 256.
    if (static_cast<int32_t>(p.setBitLimitA) > 0) {
        uint32_t bits = p.setBitLimitA < p.setBitLimitB ? p.setBitLimitA : p.setBitLimitB;
        return bits < 256 ? bits : 256;
    }
    return p.setBitLimitB < 256 ? p.setBitLimitB : 256;
}

MOXNetioLocatorInfo infoOf(const MOXNetioLocator &locator, const ReaderRO &reader,
                           int32_t priority) {
    MOXNetioLocatorInfo info;
    // Fields not set below are thus zero. The alias list comes from the reader, the priority from
    // the caller: destinations use the reader's own, session entry ports use 0.
    std::memset(&info, 0, sizeof info);
    info.locator.kind = locator.kind;
    info.locator.address = locator.address;
    info.locator.port = locator.port;
    info.transport_priority = priority;
    info.aliasList = reader.aliasList;
    return info;
}

bool addDestination(COMMENDSrReaderService *s, REDAWeakReference &out, const MOXNetioLocator &l,
                    const ReaderRO &reader, REDAWorker *worker) {
    const MOXNetioLocatorInfo info = infoOf(l, reader, reader.transportPriority);
    // The slot is made invalid before the sender is asked, so no earlier reference is left in it.
    // The callers advance their count on true, and a failed slot is reused for the next candidate.
    out = kInvalidReference;
    return MOXNetioSender_addDestination(s->parent.facade->sender, nullptr, nullptr, nullptr, 0,
                                         &out, nullptr, &info, 1, worker) != 0;
}

// A new record's destinations: every candidate that the sender can reach.
void addCandidates(COMMENDSrReaderService *s, WriterRW *rw, const MOXNetioLocator *candidates,
                   int32_t count, const ReaderRO &reader, REDAWorker *worker) {
    // A candidate that cannot be added is passed over without a log line here, and the count
    // stays. The used slots therefore lie together at the front, as the loops over
    // destinationCount expect.
    for (int32_t i = 0; i < count && rw->destinationCount < COMMEND_SRR_LOCATOR_MAX; ++i) {
        if (addDestination(s, rw->destinations[rw->destinationCount], candidates[i], reader,
                           worker)) {
            ++rw->destinationCount;
        }
    }
}

// An existing record: destinations no candidate matches go, candidates no
// destination matches come, in candidate order.
bool updateDestinations(COMMENDSrReaderService *s, WriterRW *rw, const MOXNetioLocator *candidates,
                        int32_t count, const ReaderRO &reader, REDAWorker *worker) {
    COMMENDFacade *facade = s->parent.facade;
    MOXNetioLocator current[COMMEND_SRR_LOCATOR_MAX];
    // The locators are fetched before anything is changed, so a failure here leaves the
    // destinations as they were.
    for (int32_t i = 0; i < rw->destinationCount; ++i) {
        if (!MOXNetioSender_getLocatorFromWR(facade->sender, &current[i], &rw->destinations[i],
                                             worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return false;
        }
    }
    bool kept[COMMEND_SRR_LOCATOR_MAX] = {};
    REDAWeakReference updated[COMMEND_SRR_LOCATOR_MAX];
    int32_t updatedCount = 0;
    for (int32_t c = 0; c < count && updatedCount < COMMEND_SRR_LOCATOR_MAX; ++c) {
        // Takes the first equivalent destination that is not yet kept, so one destination serves
        // one candidate. Example: destinations A, B and candidates B, C keep B, add C and remove
        // A, which leaves B, C.
        int32_t match = -1;
        for (int32_t d = 0; d < rw->destinationCount && match < 0; ++d) {
            if (!kept[d] && MOXNetioConfigurator_areLocatorsEquivalent(
                                facade->configurator, &current[d], &candidates[c], worker)) {
                match = d;
            }
        }
        if (match >= 0) {
            kept[match] = true;
            updated[updatedCount++] = rw->destinations[match];
        } else if (addDestination(s, updated[updatedCount], candidates[c], reader, worker)) {
            ++updatedCount;
        }
    }
    // Unmatched destinations are removed from the old array, so this has to happen before updated
    // is copied over it.
    for (int32_t d = 0; d < rw->destinationCount; ++d) {
        if (!kept[d]) {
            facade->removeDestination(facade, nullptr, &rw->destinations[d], worker);
        }
    }
    std::memcpy(rw->destinations, updated,
                sizeof(REDAWeakReference) * static_cast<size_t>(updatedCount));
    for (int32_t d = updatedCount; d < COMMEND_SRR_LOCATOR_MAX; ++d) {
        rw->destinations[d] = kInvalidReference;
    }
    rw->destinationCount = updatedCount;
    return true;
}

// A new remote writer's first state, in its zeroed read-write area.
bool startRemoteWriter(COMMENDSrReaderService *s, WriterRW *rw, const ReaderRO &reader,
                       ReaderRW &readerRW, const WriterProperty &p) {
    // Assigned before the first step that can fail. The release functions take a null
    // sampleListener as "already released" and would otherwise leave the fragment table behind
    // after a failed start.
    rw->sampleListener =
        static_cast<const COMMENDReaderSampleListener *>(reader.localReader.sampleListener);
    rw->activityListener = reader.activityListener;
    rw->maxAckBitmapBits = maxAckBitmapBits(p);
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth = REDAFastBufferPoolGrowthProperty{32, 256, -1};
    rw->batchInfoPool = REDAFastBufferPool_newWithParams(
        sizeof(COMMENDSrReaderServiceBatchInfo), alignof(COMMENDSrReaderServiceBatchInfo), nullptr,
        nullptr, nullptr, nullptr, &pool, "struct COMMENDSrReaderServiceBatchInfo", 0);
    if (rw->batchInfoPool == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "batch info pool");
        return false;
    }
    // If the allocator cannot be made, the description is freed and set to null here.
    // releaseBatchInfo would otherwise call the allocator's deletion on a description that has
    // none.
    if (!MOXOsapiHeap_allocateStructure(&rw->batchInfoListDescription,
                                        struct REDASkiplistDescription) ||
        !REDASkiplist_newDefaultAllocator(rw->batchInfoListDescription, 8, 32)) {
        if (rw->batchInfoListDescription != nullptr) {
            MOXOsapiHeap_freeStructure(rw->batchInfoListDescription);
            rw->batchInfoListDescription = nullptr;
        }
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                             "batch info skiplist description");
        return false;
    }
    // The list is sorted by batchSn through its compare function. removeBatchInfo relies on that
    // order to stop at the first newer batch, and virtualReservedCount relies on it to compare
    // neighbours.
    if (!REDASkiplist_init(&rw->batchInfoList, rw->batchInfoListDescription,
                           COMMENDSrReaderServiceBatchInfo_compare, nullptr, 0, 0)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "batch info list");
        return false;
    }
    // The window takes one buffer from the reader's pool. This call counts in words, while
    // COMMENDBitmap_reset further down counts in bits.
    if (!COMMENDBitmap_init(&rw->window, static_cast<int32_t>(readerRW.receiveWindowWords),
                            readerRW.windowBufferPool)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "dataReceived");
        return false;
    }
    // Outstanding NACKs are tracked per writer, in a pool and list of its own, but the list uses
    // the reader's skiplist description. That description must stay alive as long as the writer's
    // record does.
    if (readerRW.nackListDescriptionMade) {
        pool.growth = REDAFastBufferPoolGrowthProperty{8, -1, -1};
        rw->nackInfoPool = REDAFastBufferPool_newWithParams(
            sizeof(COMMENDSrReaderNackInfoRecord), alignof(COMMENDSrReaderNackInfoRecord), nullptr,
            nullptr, nullptr, nullptr, &pool, "struct COMMENDSrReaderNackInfo", 0);
        if (rw->nackInfoPool == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "nack info pool");
            return false;
        }
        if (!REDASkiplist_init(&rw->outstandingNackList, &readerRW.nackListDescription,
                               COMMENDSrReader_nackInfoCompareBySN, nullptr, 0, 0)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "outstanding nack list");
            return false;
        }
        REDAInlineList_initialize(&rw->outstandingNackQueue);
    }
    // Sequence numbers start at 1, so a writer with no known last number gets a window from 1.
    // With lastReceivedSn 10, explicitLastSn becomes 10 and the window starts at 11.
    REDASequenceNumber lead{0, 1};
    if (!snIsUnknown(p.lastReceivedSn)) {
        rw->explicitLastSn = p.lastReceivedSn;
        lead = snPlusOne(p.lastReceivedSn);
    }
    COMMENDBitmap_reset(&rw->window, &lead, static_cast<int32_t>(readerRW.receiveWindowSize));
    // A start from depth cannot be turned into a number yet, so kind -1 and the depth are stored
    // as pending and the window keeps the lead set above.
    if (p.startFromDepth && reader.initialDepth != 0) {
        rw->pendingStartKind = -1;
        rw->pendingStartSn = REDASequenceNumber{0, static_cast<uint32_t>(reader.initialDepth)};
    }
    // Zero stands for "nothing announced so far". sendPreemptiveAck tests for exactly that value
    // to decide whether a new writer gets an empty set.
    rw->highestAnnouncedSn =
        snIsUnknown(p.knownHighestSn) ? REDASequenceNumber{0, 0} : p.knownHighestSn;
    rw->heartbeatCountUnset = 1;
    rw->virtualHeartbeatEpochUnset = 1;
    rw->flags = COMMEND_SRR_REMOTE_WRITER_FLAG_ACTIVE;
    std::memcpy(&rw->interceptorHandleState, &p.interceptorHandleState,
                sizeof rw->interceptorHandleState);
    (void)s;
    return true;
}

// The preemptive ACKNACK to a matched writer; true when one was sent (or
// tried).
bool sendPreemptiveAck(COMMENDSrReaderService *s, uint32_t readerOid, const Key &key,
                       const WriterRO &ro, WriterRW *rw, const ReaderRO &reader, ReaderRW &readerRW,
                       bool created, REDAWorker *worker) {
    MIGRtpsBitmap set;
    std::memset(&set, 0, sizeof set);
    const REDASequenceNumber *lead = COMMENDBitmap_getLead(&rw->window);
    bool nack = true;
    const char *what = "send preemptive ACK";
    int flags = 0;
    // Nothing the writer is known to have lies in the window, so there is nothing to ask for. Just
    // a new writer that has announced nothing still gets a message, with an empty set based at 0,
    // and it is counted as a NACK. In the other cases false tells finishAssertion that nothing
    // went out.
    if (snCompare(rw->highestAnnouncedSn, *lead) < 0) {
        if (!created || rw->highestAnnouncedSn.high != 0 || rw->highestAnnouncedSn.low != 0) {
            return false;
        }
        set.base = rw->highestAnnouncedSn;
    } else {
        // Copies the received bits, at most maxAckBitmapBits of them, and cuts the set at the
        // highest announced number, so that numbers the writer has not announced are not
        // requested.
        COMMENDBitmap_copyToRtps(&rw->window, &set, static_cast<int32_t>(rw->maxAckBitmapBits));
        MIGRtpsBitmap_truncate(&set, &rw->highestAnnouncedSn);
        // Has to be read before the inversion, while set bits still mean received. Example with 4
        // bits: 0100 lacks three numbers, and the inversion turns it into 1011, the ones to
        // request.
        const bool missing = lacksAny(set);
        MIGRtpsBitmap_invert(&set);
        // The inversion covers whole words; the bits past the set go out clear.
        if (set.numBits % 32 != 0) {
            set.bits[set.numBits / 32] &= ~(0xFFFFFFFFu >> (set.numBits % 32));
        }
        nack = missing;
        flags = nack ? 0 : 2;
        what = "send preemptive NACK";
        // The set sent below tells the writer what is missing or received, so the answer owed to
        // it is taken as given.
        rw->flags &= ~COMMEND_SRR_REMOTE_WRITER_FLAG_MUST_ANSWER;
    }
    const int kind = rw->batchMode ? 2 : (rw->sessionEntryportCount > 0 ? 3 : 1);
    // The count belongs to the reader and is shared by its writers. The addition is done unsigned,
    // where going past the largest value wraps instead of overflowing. It advances even if the
    // send then fails.
    const uint32_t count = static_cast<uint32_t>(readerRW.ackCount) + 1;
    readerRW.ackCount = static_cast<int32_t>(count);
    int32_t size = 0;
    if (!COMMENDFacade_sendAck(s->parent.facade, &size, rw->destinations, rw->destinationCount,
                               ro.transportPriority, flags, readerOid, &key.remoteWriterGuid,
                               &rw->interceptorHandleState, &set, count, kind,
                               &readerRW.securityInfo, worker)) {
        // A failed send is a warning, not an error: true is still returned, and the message is
        // counted with whatever size was reported, which starts at 0.
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
    }
    COMMENDReaderServiceLocalReaderStatistics &mine = readerRW.statisticsStorage;
    COMMENDReaderServiceMatchedPublicationStatistics &theirs = rw->statisticsStorage;
    // The same message is added to the reader's totals and to this writer's, each time as a
    // running total and as a change since the last clear.
    if (nack) {
        ++mine.nacksSentCount, ++mine.nacksSentCountChange;
        mine.nacksSentBytes += size, mine.nacksSentBytesChange += size;
        ++theirs.nacksSentCount, ++theirs.nacksSentCountChange;
        theirs.nacksSentBytes += size, theirs.nacksSentBytesChange += size;
    } else {
        ++mine.acksSentCount, ++mine.acksSentCountChange;
        mine.acksSentBytes += size, mine.acksSentBytesChange += size;
        ++theirs.acksSentCount, ++theirs.acksSentCountChange;
        theirs.acksSentBytes += size, theirs.acksSentBytesChange += size;
    }
    (void)reader;
    return true;
}

// What a new and an existing record both go through at the end of an
// assertion.
bool finishAssertion(COMMENDSrReaderService *s, const Key &key, const WriterRO &ro, WriterRW *rw,
                     const REDAWeakReference &readerWR, const ReaderRO &reader, ReaderRW &readerRW,
                     const WriterProperty &p, bool created, REDAWorker *worker) {
    COMMENDFacade *facade = s->parent.facade;
    // The pointer leads into the record itself. The storage is zeroed below, so asserting an
    // existing writer again restarts its statistics.
    rw->statistics = &rw->statisticsStorage;
    if (p.pureNackUnknown) {
        rw->flags |= COMMEND_SRR_REMOTE_WRITER_FLAG_LEAD_SET_ONLY;
    } else {
        rw->flags &= ~COMMEND_SRR_REMOTE_WRITER_FLAG_LEAD_SET_ONLY;
    }
    std::memset(&rw->statisticsStorage, 0, sizeof rw->statisticsStorage);
    // sessionEntryportCount is 0 on entry, from the zeroed new record or from the reset in
    // assertRemoteWriter, so the index stays below COMMEND_SRR_LOCATOR_MAX. An entry port that
    // fails is logged and its slot reused, and the assertion goes on.
    for (int32_t i = 0; i < p.sessionLocatorCount && i < COMMEND_SRR_LOCATOR_MAX; ++i) {
        const MOXNetioLocatorInfo info = infoOf(p.sessionLocators[i], reader, 0);
        if (!facade->addEntryport(facade, &rw->sessionEntryports[rw->sessionEntryportCount], &info,
                                  worker)) {
            rw->sessionEntryports[rw->sessionEntryportCount] = kInvalidReference;
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "session entryPort");
            continue;
        }
        ++rw->sessionEntryportCount;
    }
    bool sent = false;
    // This comes after the session entry ports, since their count decides the kind of the ACK. For
    // an existing writer forcePreemptiveNack has to ask for it, and the reader can switch it off
    // altogether.
    if (!reader.disablePreemptiveNack && (created || p.forcePreemptiveNack)) {
        sent = sendPreemptiveAck(s, key.readerOid, key, ro, rw, reader, readerRW, created, worker);
        // Set whether or not a message went out, so sent alone tells about the sending.
        rw->preemptiveNackPending = 1;
        rw->firstHeartbeatLastSn = kSnUnknown;
    } else {
        rw->preemptiveNackPending = 0;
    }
    const MOXNtpTime current = clockNow(s);
    // One flush event serves the whole reader, whichever writer is asserted first. The flag is set
    // after the post has succeeded, so a failed post can be tried again at the next assertion.
    if (reader.appAckEnabled && !isZero(reader.appAckFlushPeriod) &&
        !readerRW.appAckFlushEventPosted) {
        if (!postEvent(s, s->appAckFlushListener,
                       MOXNtpTime_sumI(current, reader.appAckFlushPeriod), kZero, &readerWR,
                       sizeof readerWR, sizeof readerWR, nullptr)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
            return false;
        }
        readerRW.appAckFlushEventPosted = 1;
    }
    // Starts the reader's periodic ACKs with the first preemptive message that was sent or tried.
    // A zero ackPeriod means no periodic ACKs.
    if (sent && !isZero(readerRW.ackPeriod) && !readerRW.ackPeriodicEventPosted) {
        AckStorage storage;
        // The storage is posted as raw bytes, so its padding is cleared before the fields are set.
        std::memset(&storage, 0, sizeof storage);
        storage.reader = readerWR;
        // Ties the event to the reader's present epoch, which destroyReader and releaseRecords
        // step.
        storage.epoch = readerRW.ackEventEpoch;
        if (!postEvent(s, s->ackPeriodicListener, MOXNtpTime_sumI(current, readerRW.ackPeriod),
                       kZero, &storage, sizeof storage, kAckStorageKeyLength, nullptr)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
            return false;
        }
        readerRW.ackPeriodicEventPosted = 1;
    }
    return true;
}

// Matches a remote writer to a reader, or updates the match if it exists. A new writer gets a
// record, destinations, its first state and an interpreter listener; an existing one gets new
// destinations and loses its session entry ports. Both then go through finishAssertion, which adds
// the session entry ports, sends the preemptive ACK and posts the reader's events.
int assertRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                       const MIGRtpsGuid *writerGuid, const void *writerCookie,
                       const void *linkCookie, const void *property, REDAWorker *worker) {
    COMMENDSrReaderService *s = self(service);
    const auto *p = static_cast<const WriterProperty *>(property);
    if (writerGuid == nullptr || p == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    SrCursor readers(s->readerCursor, kReaders, false, kSubmodule, worker);
    if (!readers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &readerOid)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const auto *reader = readers.readOnly<ReaderRO>();
    REDAWeakReference readerWR = kInvalidReference;
    if (reader == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kReaders);
        return 0;
    }
    (void)REDACursor_lookupWeakReference(readers.get(), nullptr, &readerWR);
    // The writer's record is created in the exclusive area of its reader, so one area covers both
    // records.
    REDAExclusiveArea *readerArea = REDACursor_getRecordEAFnc(readers.get());
    SrCursor writers(s->remoteWriterCursor, kWriters, true, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    // The reader's area is held to the end: its window pool, ACK counter and event flags are used
    // or changed for this writer.
    auto *readerRW = readers.modify<ReaderRW>();
    if (readerRW == nullptr) {
        return 0;
    }
    const Key key{readerOid, *writerGuid};
    MOXNetioLocator candidates[COMMEND_SRR_LOCATOR_MAX];
    int32_t candidateCount = 0;
    (void)COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
        s, &candidateCount, candidates, reader, p, worker);
    // A failed search means the writer is new. It decides between creation and update here, and in
    // finishAssertion whether a preemptive ACK is due without being forced.
    const bool created = !REDACursor_gotoKeyEqual(writers.get(), nullptr, &key);
    WriterRW *rw = nullptr;
    const WriterRO *ro = nullptr;
    if (created) {
        WriterRO fresh;
        // compareWriterRO compares raw bytes, so the padding must be zero. Cookies that are not
        // given stay zero as well.
        std::memset(&fresh, 0, sizeof fresh);
        if (writerCookie != nullptr) {
            std::memcpy(fresh.writerCookie, writerCookie, sizeof fresh.writerCookie);
        }
        if (linkCookie != nullptr) {
            std::memcpy(fresh.linkCookie, linkCookie, sizeof fresh.linkCookie);
        }
        fresh.transportPriority = reader->transportPriority;
        // Either side can ask for this. The read-only area is filled at creation, so a later
        // assertion with another property does not change it.
        fresh.treatHeartbeatsAsFinal = p->treatHeartbeatsAsFinal || reader->treatHeartbeatsAsFinal;
        fresh.legacyFragmentNumbering = p->legacyFragmentNumbering;
        // Without a table the writer's record holds null, which both release paths test. A reader
        // that accepts fragments must get one, so a failure ends the call before the record
        // exists.
        if (reader->localReader.fragmentsAccepted && reader->localReader.fragmentPool != nullptr) {
            fresh.fragmentedSampleTable =
                COMMENDFragmentedSampleTable_new(reader->localReader.fragmentPool);
            if (fresh.fragmentedSampleTable == nullptr) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                     "fragmented sample table");
                return 0;
            }
        }
        int existed = 0;
        REDAWeakReference writerWR = kInvalidReference;
        rw = static_cast<WriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            writers.get(), nullptr, &existed, &writerWR, &key, &fresh, readerArea));
        if (rw == nullptr || existed) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kWriters);
            // Without a record nobody else holds the new fragment table, so it is deleted here.
            if (rw == nullptr) {
                COMMENDFragmentedSampleTable_delete(fresh.fragmentedSampleTable);
            }
            return 0;
        }
        // From here on the record's own copy is used; fresh goes out of scope at the end of this
        // branch, while finishAssertion still needs the area.
        ro = writers.readOnly<WriterRO>();
        // Fills the slots with the invalid reference before addCandidates counts up from the
        // first, so slots past destinationCount are recognizable as unused.
        for (REDAWeakReference &d : rw->destinations) {
            d = kInvalidReference;
        }
        addCandidates(s, rw, candidates, candidateCount, *reader, worker);
        // The listener gets the references of both records as its parameter, so a message for this
        // pair leads to the writer and its reader.
        const pavo::commend::ListenerParameter parameter =
            pavo::commend::parameterOf(writerWR, readerWR);
        const MIGInterpreterListenerKey listener = listenerKey(key);
        bool ok = ro != nullptr && startRemoteWriter(s, rw, *reader, *readerRW, *p);
        // Registered after the record's state is complete, since a listener makes the record
        // reachable for incoming messages.
        if (ok && !MIGInterpreter_assertListener(s->parent.facade->interpreter, &listener,
                                                 &s->submessageListener.parent, parameter.bytes,
                                                 worker)) {
            char text[64];
            keyText(text, key);
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, text);
            ok = false;
        }
        if (!ok) {
            // A matched remote writer never exists without its listener.
            REDACursor_finishReadWriteArea(writers.get());
            (void)REDACursor_gotoKeyEqual(writers.get(), nullptr, &key);
            (void)removeRemoteWriterWithCursor(s, readerRW, writers, worker);
            return 0;
        }
    } else {
        ro = writers.readOnly<WriterRO>();
        rw = ro != nullptr ? writers.modify<WriterRW>() : nullptr;
        // For an existing writer the window, lists and pending start stay as they are; reception
        // goes on from where it was.
        if (rw == nullptr ||
            !updateDestinations(s, rw, candidates, candidateCount, *reader, worker)) {
            return 0;
        }
        // The announced number can rise here but not fall: with 20 known, a property saying 15 is
        // ignored and 25 is taken.
        if (!snIsUnknown(p->knownHighestSn) &&
            snCompare(p->knownHighestSn, rw->highestAnnouncedSn) > 0) {
            rw->highestAnnouncedSn = p->knownHighestSn;
        }
        // The old session entry ports go in full, and finishAssertion adds those of the new
        // property. The count must be 0 before that, as it serves as the next free index there.
        for (int32_t i = 0; i < rw->sessionEntryportCount; ++i) {
            s->parent.facade->removeEntryport(s->parent.facade, &rw->sessionEntryports[i], worker);
            rw->sessionEntryports[i] = kInvalidReference;
        }
        rw->sessionEntryportCount = 0;
    }
    return finishAssertion(s, key, *ro, rw, readerWR, *reader, *readerRW, *p, created, worker) ? 1
                                                                                               : 0;
}

// Returns 0 with a log line if the pair is not matched. writerGuid must not be null, as it is read
// without a check.
int removeRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                       const MIGRtpsGuid *writerGuid, REDAWorker *worker) {
    COMMENDSrReaderService *s = self(service);
    SrCursor writers(s->remoteWriterCursor, kWriters, true, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    const Key key{readerOid, *writerGuid};
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &key)) {
        char text[64];
        keyText(text, key);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    SrCursor readers(s->readerCursor, kReaders, false, kSubmodule, worker);
    if (!readers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &readerOid)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The reader's area is needed because the writer's window buffer goes back to the reader's
    // pool.
    auto *readerRW = readers.modify<ReaderRW>();
    if (readerRW == nullptr) {
        return 0;
    }
    if (!removeRemoteWriterWithCursor(s, readerRW, writers, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "remote writer record");
        return 0;
    }
    return 1;
}

// ---- statistics ----

void clearChanges(int64_t *pairs, int count) {
    // The counters lie as pairs of total and change, so the changes have odd indexes: a count of
    // 15 clears indexes 1, 3 and so on to 29. The totals are kept.
    for (int i = 0; i < count; ++i) {
        pairs[2 * i + 1] = 0;
    }
}

// Shared by the get and the set function. Both copy the whole struct, so the caller's buffer must
// have its full size.
int localStatistics(COMMENDReaderService *service, void *statistics,
                    const REDAWeakReference *reader, int clear, bool get, REDAWorker *worker) {
    SrCursor readers(self(service)->readerCursor, kReaders, false, kSubmodule, worker);
    if (!readers || !readers.gotoReference(*reader)) {
        return 0;
    }
    int reason = 0;
    auto *rw = static_cast<ReaderRW *>(REDACursor_modifyReadWriteAreaSafe(readers.get(), &reason));
    if (rw == nullptr) {
        // A record removed in the meantime is ordinary here and is logged at the local level;
        // other reasons count as exceptions.
        COMMENDLog_template(reason == REDA_RETURN_RECORD_REMOVED ? MOX_LOG_BIT_LOCAL
                                                                 : MOX_LOG_BIT_EXCEPTION,
                            kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                            "in \"%s\" table", kReaders);
        return 0;
    }
    COMMENDReaderServiceLocalReaderStatistics &mine = rw->statisticsStorage;
    if (get) {
        std::memcpy(statistics, &mine, sizeof mine);
        if (clear) {
            // Runs after the copy, so the caller receives the changes that are being cleared. It
            // relies on 15 neighbouring pairs from samplesReceivedCount on; a pair added to the
            // struct has to be counted here too.
            clearChanges(&mine.samplesReceivedCount, 15);
        }
    } else {
        std::memcpy(&mine, statistics, sizeof mine);
    }
    return 1;
}

// Finds the reader by reference to learn its id, then the writer by the key made of both. An
// unmatched writer is not an error: the result is 1 and the caller's buffer is unchanged, so a
// caller that must tell the cases apart has to preset it.
int matchedStatistics(COMMENDReaderService *service, void *statistics, const MIGRtpsGuid *writer,
                      const REDAWeakReference *reader, int clear, bool get, REDAWorker *worker) {
    COMMENDSrReaderService *s = self(service);
    SrCursor readers(s->readerCursor, kReaders, false, kSubmodule, worker);
    if (!readers || !readers.gotoReference(*reader, true)) {
        return 0;
    }
    const auto *oid = static_cast<const uint32_t *>(REDACursor_getKeyFnc(readers.get()));
    if (oid == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kReaders);
        return 0;
    }
    SrCursor writers(s->remoteWriterCursor, kWriters, false, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    const Key key{*oid, *writer};
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &key)) {
        return 1; // not matched: the caller's record stays as it is
    }
    int reason = 0;
    auto *rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteAreaSafe(writers.get(), &reason));
    if (rw == nullptr) {
        if (reason == REDA_RETURN_RECORD_REMOVED) {
            return 1; // removed meanwhile: as if not matched
        }
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                            &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "in \"%s\" table",
                            kWriters);
        return 0;
    }
    COMMENDReaderServiceMatchedPublicationStatistics &theirs = rw->statisticsStorage;
    if (get) {
        std::memcpy(statistics, &theirs, sizeof theirs);
        if (clear) {
            // The same layout rule as for the local reader, with 13 pairs in this struct.
            clearChanges(&theirs.samplesReceivedCount, 13);
        }
    } else {
        std::memcpy(&theirs, statistics, sizeof theirs);
    }
    return 1;
}

int getLocalReaderStatistics(COMMENDReaderService *service, void *statistics,
                             const REDAWeakReference *reader, int clear, REDAWorker *worker) {
    return localStatistics(service, statistics, reader, clear, true, worker);
}
// The clear argument has no name because it has no effect: setting overwrites the totals and the
// changes together.
int setLocalReaderStatistics(COMMENDReaderService *service, void *statistics,
                             const REDAWeakReference *reader, int, REDAWorker *worker) {
    return localStatistics(service, statistics, reader, 0, false, worker);
}
int getMatchedPublicationStatistics(COMMENDReaderService *service, void *statistics,
                                    const MIGRtpsGuid *writer, const REDAWeakReference *reader,
                                    int clear, REDAWorker *worker) {
    return matchedStatistics(service, statistics, writer, reader, clear, true, worker);
}
int setMatchedPublicationStatistics(COMMENDReaderService *service, void *statistics,
                                    const MIGRtpsGuid *writer, const REDAWeakReference *reader, int,
                                    REDAWorker *worker) {
    return matchedStatistics(service, statistics, writer, reader, 0, false, worker);
}

bool createTables(COMMENDSrReaderService *s, const COMMENDReaderServiceTableProperty &p,
                  REDAExclusiveArea *area, REDAWorker *worker) {
    using Type = REDAOrderedDataType;
    const Type readerKey{4, 4, REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt};
    const Type readerRO{sizeof(ReaderRO), alignof(ReaderRO), compareReaderRO, printNothing};
    const Type readerRW{sizeof(ReaderRW), alignof(ReaderRW), compareReaderRW, printNothing};
    // Compared as five unsigned numbers with readerOid in front. This keeps a reader's writers
    // next to each other, which gotoFirstWriterOf and gotoNextWriterOf depend on.
    const Type writerKey{sizeof(Key), 4, REDAOrderedDataType_compareFiveUInt,
                         REDAOrderedDataType_printFiveInt};
    const Type writerRO{sizeof(WriterRO), alignof(WriterRO), compareWriterRO, printNothing};
    const Type writerRW{sizeof(WriterRW), alignof(WriterRW), compareWriterRW, printNothing};
    const REDAHashDefinition readerHash{REDAHash_hashSimpleInt, p.readerTable.hashBuckets};
    if (!REDADatabase_createTable(s->parent.database, &s->tables[0], kReaders, &readerKey,
                                  &readerRO, &readerRW, &readerHash, area, nullptr, nullptr,
                                  finalizeReaderRecord, s, &p.readerTable.growth, nullptr,
                                  worker)) {
        // Restores the invalid mark, so that shutdownService takes the table as not created and
        // does not try to remove it.
        s->tables[0] = kInvalidReference;
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                            "table with name '%s'", kReaders);
        return false;
    }
    const REDAHashDefinition writerHash{REDAHash_hashSimpleInt, p.remoteWriterTable.hashBuckets};
    // This table gets no finalizer. What a writer's record owns is released by
    // removeRemoteWriterWithCursor or releaseRecords before the record or the table goes.
    if (!REDADatabase_createTable(s->parent.database, &s->tables[1], kWriters, &writerKey,
                                  &writerRO, &writerRW, &writerHash, area, nullptr, nullptr,
                                  nullptr, nullptr, &p.remoteWriterTable.growth, nullptr, worker)) {
        s->tables[1] = kInvalidReference;
        COMMENDLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, kWriters);
        return false;
    }
    return true;
}

// A cursor is made only if the one before it was, so testing the last covers all four. Those made
// before a failure stay in the service, where shutdownService and deleteService find them.
bool createCursors(COMMENDSrReaderService *s) {
    REDADatabase *db = s->parent.database;
    s->readerCursor = REDADatabase_createCursorPerWorker(db, &s->tables[0]);
    s->remoteWriterCursor = s->readerCursor != nullptr
                                ? REDADatabase_createCursorPerWorker(db, &s->tables[1])
                                : nullptr;
    s->readerCursor2 = s->remoteWriterCursor != nullptr
                           ? REDADatabase_createCursorPerWorker(db, &s->tables[0])
                           : nullptr;
    s->remoteWriterCursor2 = s->readerCursor2 != nullptr
                                 ? REDADatabase_createCursorPerWorker(db, &s->tables[1])
                                 : nullptr;
    if (s->remoteWriterCursor2 == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    return true;
}

void fillSlots(COMMENDSrReaderService *s) {
    COMMENDReaderService &t = s->parent;
    t.createReader = createReader;
    t.destroyReader = destroyReader;
    t.assertRemoteWriter = assertRemoteWriter;
    t.removeRemoteWriter = removeRemoteWriter;
    t.setReaderProperty = setReaderProperty;
    t.setReaderLastReceivedSn = setReaderLastReceivedSn;
    t.shutdown = shutdownService;
    t.deleteService = deleteService;
    t.getLocalReaderStatistics = getLocalReaderStatistics;
    t.getMatchedPublicationStatistics = getMatchedPublicationStatistics;
    t.setLocalReaderStatistics = setLocalReaderStatistics;
    t.setMatchedPublicationStatistics = setMatchedPublicationStatistics;
    t.sendAppAck = COMMENDSrReaderService_sendAppAck;
    // Each listener holds its callback and the service, so an event or message can find its way
    // back to s. They live inside the service and are passed by address, so the service must
    // outlive the events and listeners that use them.
    s->ackOnceListener = {{COMMENDSrReaderService_onAckOnceEvent}, s};
    s->ackPeriodicListener = {{COMMENDSrReaderService_onAckPeriodicEvent}, s};
    s->submessageListener = {{COMMENDSrReaderService_onSubmessage}, s};
    s->appAckFlushListener = {{COMMENDSrReaderService_onAppAckFlushPeriodicEvent}, s};
}

} // namespace

extern "C" {

// Allocates the service, fills its function slots and creates its tables and cursors. The four
// pointers except tableProperties are required; without that one, both tables use the defaults
// below. The result is the embedded parent, and null means that nothing is left for the caller to
// release.
struct COMMENDReaderService *
COMMENDSrReaderService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                           const struct COMMENDReaderServiceTableProperty *tableProperties,
                           struct REDAExclusiveArea *exclusiveArea, struct REDAWorker *worker) {
    if (database == nullptr || facade == nullptr || exclusiveArea == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDSrReaderService *s = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&s, struct COMMENDSrReaderService)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(COMMENDSrReaderService)));
        return nullptr;
    }
    // Leaves the cursors null and the areas empty, so that the cleanup after a failed start can
    // tell what was made.
    std::memset(s, 0, sizeof *s);
    // Set before createTables can fail, because shutdownService reads both references to see which
    // tables exist.
    s->tables[0] = s->tables[1] = kInvalidReference;
    s->parent.database = database;
    s->parent.facade = facade;
    fillSlots(s);
    COMMENDReaderServiceTableProperty defaults{};
    defaults.readerTable = COMMENDTableProperty{{16, -1, -1}, 1};
    defaults.remoteWriterTable = defaults.readerTable;
    const COMMENDReaderServiceTableProperty &p =
        tableProperties != nullptr ? *tableProperties : defaults;
    if (!createTables(s, p, exclusiveArea, worker) || !createCursors(s)) {
        // The order matters: shutdownService still works through the cursors and the database, and
        // deleteService then frees the cursors and the service itself.
        shutdownService(&s->parent, worker);
        deleteService(&s->parent, worker);
        return nullptr;
    }
    return &s->parent;
}

int COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
    struct COMMENDSrReaderService *service, int32_t *count, struct MOXNetioLocator *locators,
    const struct COMMENDSrReaderServiceReaderRO *reader,
    const struct COMMENDSrReaderServiceRemoteWriterProperty *property, struct REDAWorker *worker) {
    MOXNetioConfigurator *configurator = service->parent.facade->configurator;
    // The count comes from the property and is brought into 0 to COMMEND_SRR_LOCATOR_MAX, which
    // keeps the reads and the caller's array in bounds.
    const int32_t total = property->unicastLocatorCount < 0 ? 0
                          : property->unicastLocatorCount > COMMEND_SRR_LOCATOR_MAX
                              ? COMMEND_SRR_LOCATOR_MAX
                              : property->unicastLocatorCount;
    bool anyShmem = false;
    for (int32_t i = 0; i < total; ++i) {
        anyShmem = anyShmem || MOXNetioConfigurator_isShmemTransport(
                                   configurator, property->unicastLocators[i].kind);
    }
    // Shared memory is preferred when the writer offers such a locator, the property does not
    // forbid it, and the reader's alias list is empty or names "shmem".
    const bool preferShmem =
        (reader->aliasList.value[0] == '\0' || aliasListShares(reader->aliasList, "shmem")) &&
        !property->disableSharedMemoryPreference && anyShmem;
    *count = 0;
    for (int32_t i = 0; i < total; ++i) {
        const MOXNetioLocator &l = property->unicastLocators[i];
        if (preferShmem) {
            // When shared memory is preferred, a UDP locator of a kind the reader marks as
            // redundant is dropped if it is local; one on another host stays. Other locators are
            // dropped only if they are of the UDPv4 WAN kind. From shmem, local UDPv4 and remote
            // UDPv4, with the UDPv4 flag set, shmem and remote UDPv4 remain in that order.
            const bool redundant = (l.kind == PAVO_TRANSPORT_CLASSID_UDPv4 &&
                                    reader->localReader.ignoreRedundantLoopbackUdpv4) ||
                                   (l.kind == PAVO_TRANSPORT_CLASSID_UDPv6 &&
                                    reader->localReader.ignoreRedundantLoopbackUdpv6);
            if (redundant ? MOXNetioConfigurator_isLocalLocator(configurator, &l, worker) != 0
                          : l.kind == PAVO_TRANSPORT_CLASSID_UDPv4_WAN) {
                continue;
            }
        }
        locators[(*count)++] = l;
    }
    // Unused entries get kind -1, the same mark the property defaults use, so the array does not
    // leave here with old content.
    for (int32_t i = *count; i < COMMEND_SRR_LOCATOR_MAX; ++i) {
        MOXNetioLocator_initialize(&locators[i]);
        locators[i].kind = -1;
    }
    return 1;
}

// Orders by the batch's own number, not by its virtual sample numbers, so a search needs just
// batchSn filled in.
int COMMENDSrReaderServiceBatchInfo_compare(const void *left, const void *right) {
    return snCompare(static_cast<const COMMENDSrReaderServiceBatchInfo *>(left)->batchSn,
                     static_cast<const COMMENDSrReaderServiceBatchInfo *>(right)->batchSn);
}

void COMMENDSrReaderService_removeBatchInfo(struct COMMENDSrReaderServiceRemoteWriterRW *rw,
                                            struct REDASequenceNumber *firstVirtualSn,
                                            const struct REDASequenceNumber *upToSn) {
    // The list is sorted, so the batches to remove are at its front and the first one above upToSn
    // ends the loop. upToSn itself is included. With an empty list *firstVirtualSn is not touched.
    while (REDASkiplistNode *node = rw->batchInfoList.head->forward[0]) {
        auto *info = static_cast<COMMENDSrReaderServiceBatchInfo *>(node->userData);
        if (snCompare(info->batchSn, *upToSn) > 0) {
            break;
        }
        // Works out the number after the batch's last sample, with a carry into the high word. A
        // first number of {0, 0xFFFFFFFE} and offset 3 give low 2, which is below the old low, so
        // the result is {1, 2}.
        REDASequenceNumber sn = info->firstVirtualSn;
        const uint32_t low = sn.low + info->lastSampleOffset + 1;
        if (low < sn.low) {
            ++sn.high;
        }
        sn.low = low;
        *firstVirtualSn = sn;
        // The node is taken out before its record returns to the pool, since the list finds it by
        // comparing that record.
        REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&rw->batchInfoList, info);
        REDASkiplist_deleteNode(&rw->batchInfoList, removed);
        REDAFastBufferPool_returnBuffer(rw->batchInfoPool, info);
    }
}

// What is not set here stays zero, with effects elsewhere: a zero roundTripTime means no tracking
// of outstanding NACKs, and a zero initialDepth means no start from depth.
void COMMENDSrReaderServiceReliableReaderProperty_setDefault(
    struct COMMENDSrReaderServiceReliableReaderProperty *property) {
    std::memset(property, 0, sizeof *property);
    COMMENDSrReaderServiceReaderProperty_setDefault(&property->parent);
    property->ackPeriod = MOXNtpTime{5, 0};
    // The second number is a fraction of 2^32: 0x08000000 is 1/32 of a second, 31.25 ms.
    property->heartbeatSuppressionDuration = MOXNtpTime{0, 0x08000000u};
    // 256 numbers give windows of 8 words, and the pool starts with two of them.
    property->receiveWindowSize = 256;
    property->windowPoolInitialCount = 2;
    property->appAckFlushPeriod = MOXNtpTime{5, 0};
}

void COMMENDSrReaderServiceRemoteWriterProperty_setDefault(
    struct COMMENDSrReaderServiceRemoteWriterProperty *property) {
    std::memset(property, 0, sizeof *property);
    // Equal limits make maxAckBitmapBits return 32, so an ACK covers at most 32 numbers unless the
    // property is changed.
    property->setBitLimitA = 32;
    property->setBitLimitB = 32;
    for (MOXNetioLocator &l : property->unicastLocators) {
        l.kind = -1;
    }
    for (MOXNetioLocator &l : property->sessionLocators) {
        l.kind = -1;
    }
    // Unknown differs from zero here: startRemoteWriter then begins the window at 1 and takes the
    // highest announced number as 0.
    property->knownHighestSn = kSnUnknown;
    property->lastReceivedSn = kSnUnknown;
}

} // extern "C"
