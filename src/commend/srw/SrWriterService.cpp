// The reliable writer service: its record, its five tables and the life of
// its writers.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "clock/clock_clock.h"
#include "event/event_jobDispatcher.h"
#include "mig/heldMessage.hpp"
#include "mig/mig_rtpsBitmap.h"
#include "netio/netio_sender.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_database.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_weakReference.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "service/ServiceImpl.h"
#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

constexpr REDAWeakReference kInvalidReference = REDA_WEAK_REFERENCE_INVALID;
using pavo::reda::kSnOne;
using pavo::reda::kSnZero;
// The fraction counts units of 2^-32 s, so 3221225 is about 0.75 ms.
constexpr MOXNtpTime kKeepDurationChangeInterval{0, 3221225};
constexpr MOXNtpTime kMinimumFirstDelay{0, 429497}; // 0.1 ms
// The largest message a writer holds alone for its flush event: a sample
// of up to 32 KiB with its submessage headers. Larger ones go at once, as
// without the hold; the hold's buffers grow to this size on first use.
constexpr int32_t kHeldAloneMax = 33 * 1024;
// The messages a writer's hold keeps closed behind the one its flush event
// sends, so that a write that finds the previous message still held does
// not send it in place, under the writer's area.
constexpr int32_t kHeldQueued = 4;

// The group record: the readers whose NACKs ask for a repair to the group.
using GroupRW = COMMENDSrWriterServiceGroupRW;

// These values index the service's tables, kTableNames and the shapes in createTables, so all of
// them must keep the same order.
enum TableIndex { kWriter, kRemoteReader, kGroup, kLocator, kStatsLocator };
constexpr const char *kTableNames[] = {COMMEND_SRW_WRITER_TABLE_NAME,
                                       COMMEND_SRW_REMOTE_READER_TABLE_NAME,
                                       COMMEND_SRW_GROUP_TABLE_NAME, COMMEND_SRW_LOCATOR_TABLE_NAME,
                                       COMMEND_SRW_STATS_LOCATOR_TABLE_NAME};

// Reduces the result of memcmp to -1, 0 or 1. The order is that of the raw bytes, not of the
// numbers in them, and padding counts too, so records compared this way should be zeroed before
// they are filled.
int bytewise(const void *a, const void *b, size_t size) {
    const int c = std::memcmp(a, b, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareWriterRO(const void *a, const void *b) {
    return bytewise(a, b, sizeof(COMMENDSrWriterServiceWriterRO));
}
// Stops before the statistics storage at the end of the record, so a change in the counters alone
// does not make two records differ. A field placed after statisticsStorage would not be compared
// either.
int compareWriterRW(const void *a, const void *b) {
    return bytewise(a, b, offsetof(COMMENDSrWriterServiceWriterRW, statisticsStorage));
}
int compareRemoteReaderRO(const void *a, const void *b) {
    return bytewise(a, b, sizeof(COMMENDSrWriterServiceRemoteReaderRO));
}
// The matched statistics at the end are left out, as the writer's statistics are in
// compareWriterRW.
int compareRemoteReaderRW(const void *a, const void *b) {
    return bytewise(a, b, offsetof(COMMENDSrWriterServiceRemoteReaderRW, matchedStatsStorage));
}
int compareGroupRW(const void *a, const void *b) {
    return bytewise(a, b, sizeof(GroupRW));
}
// The object id decides first, which keeps the records of one writer next to each other.
// gotoFirstOf and the walk in getMatchedDestinations depend on that.
int compareStatsLocatorKey(const void *a, const void *b) {
    const auto *l = static_cast<const COMMENDSrWriterServiceStatsLocatorKey *>(a);
    const auto *r = static_cast<const COMMENDSrWriterServiceStatsLocatorKey *>(b);
    if (l->writerOid != r->writerOid) {
        return l->writerOid < r->writerOid ? -1 : 1;
    }
    return REDAWeakReference_compare(&l->destinationWR, &r->destinationWR);
}
// Unlike the writer and reader comparisons, this one takes the statistics into account, after the
// reference count.
int compareStatsLocatorRW(const void *a, const void *b) {
    const auto *l = static_cast<const COMMENDSrWriterServiceStatsLocatorRW *>(a);
    const auto *r = static_cast<const COMMENDSrWriterServiceStatsLocatorRW *>(b);
    if (l->refCount != r->refCount) {
        return l->refCount < r->refCount ? -1 : 1;
    }
    return bytewise(&l->statistics, &r->statistics, sizeof l->statistics);
}
void printNothing(const void *, const char *, int) {}

// The writer's read-only area owns pools, so its table needs a finalizer. The const is cast away
// because finalizing sets the pool pointers to null.
void finalizeWriterRecord(void *, const void *, const void *readOnlyArea, void *, REDAWorker *) {
    COMMENDSrWriterServiceWriterRO_finalize(const_cast<COMMENDSrWriterServiceWriterRO *>(
        static_cast<const COMMENDSrWriterServiceWriterRO *>(readOnlyArea)));
}

// The capacity travels inside the pointer value itself and is never dereferenced; createCursors
// makes the matching cast.
void *newDestinationArray(void *capacity, REDAWorker *) {
    return COMMENDSrWriterService_createDestinationArray(
        static_cast<int32_t>(reinterpret_cast<intptr_t>(capacity)));
}
void deleteDestinationArray(void *array, void *, REDAWorker *) {
    COMMENDSrWriterService_destroyDestinationArray(static_cast<REDAWeakReference *>(array));
}

// A writer's hold (its coalescing hold or its send slot) listed in the
// service's directory, so that a service shut down with live writers frees
// it; nullptr when it cannot be made or listed.
MIGHeldMessage *listedHold(COMMENDSrWriterService *s, int32_t capacity) {
    MIGHeldMessage *held = pavo::mig::HeldMessage_new(capacity, s->destinationArrayCapacity);
    // A hold that cannot be listed is deleted at once, so a non-null result is always in the
    // directory and must be given up through unlistHold.
    if (held != nullptr && !pavo::mig::HeldMessageDirectory_add(s->heldDirectory, held)) {
        pavo::mig::HeldMessage_delete(held);
        held = nullptr;
    }
    return held;
}
// Takes the hold out of the directory before deleting it; the other way round, the directory would
// keep a pointer to freed memory. The caller's pointer is cleared through the reference.
void unlistHold(COMMENDSrWriterService *s, MIGHeldMessage *&held) {
    pavo::mig::HeldMessageDirectory_remove(s->heldDirectory, held);
    pavo::mig::HeldMessage_delete(held);
    held = nullptr;
}

// The cast needs parent to be at the start of the record, since the service handed to callers is
// the address of that member.
COMMENDSrWriterService *self(COMMENDWriterService *service) {
    return reinterpret_cast<COMMENDSrWriterService *>(service);
}

// The first key of a writer's records in a table keyed first by its object
// id: {objectId, zero...}.
template <typename Key> Key firstKeyOf(uint32_t objectId) {
    Key key;
    // Zeroing the whole key also clears its padding. The id is then copied over the first four
    // bytes, so Key must begin with a 32-bit object id.
    std::memset(&key, 0, sizeof key);
    std::memcpy(&key, &objectId, sizeof objectId);
    return key;
}

// Positions the cursor on the writer's first record of a table whose keys
// begin with the object id; false when it has none left.
template <typename Key> bool gotoFirstOf(REDACursor *cursor, uint32_t objectId) {
    const Key key = firstKeyOf<Key>(objectId);
    // The search can land on a record of a later writer when this one has none, so the id of the
    // record found is read back and compared. With records for ids 5 and 9, a search for 7 stops
    // at 9 and gives false.
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &key)) {
        return false;
    }
    const void *found = REDACursor_getKeyFnc(cursor);
    uint32_t oid = 0;
    if (found == nullptr) {
        return false;
    }
    // Copied rather than read through a cast, since the key is only known here as untyped bytes
    // that begin with the id.
    std::memcpy(&oid, found, sizeof oid);
    return oid == objectId;
}

// Copies the sequence numbers and the window size into the statistics. It must run after a change
// to these fields, as fillWriterRW and stateChanged do, or the statistics keep the former values;
// rw->statistics must be set by then.
void mirror(COMMENDSrWriterServiceWriterRW *rw) {
    COMMENDWriterServiceLocalWriterStatistics *s = rw->statistics;
    s->firstSn = rw->firstSn;
    s->lastSn = rw->lastSn;
    s->firstUnackedSn = rw->firstUnackedSn;
    s->firstVirtualSn = rw->firstVirtualSn;
    s->lastVirtualSn = rw->lastVirtualSn;
    s->firstUnackedVirtualSn = rw->firstUnackedVirtualSn;
    s->firstNonElapsedSn = rw->firstNonElapsedSn;
    s->sendWindowSize = rw->sendWindowSize;
}

// Creates the tables in TableIndex order, all under the one exclusive area. On failure the tables
// made so far stay in s->tables for shutdownService to remove, so the caller must run it.
bool createTables(COMMENDSrWriterService *s, const COMMENDWriterServiceTableProperty &p,
                  REDAExclusiveArea *area, REDAWorker *worker) {
    using Type = REDAOrderedDataType;
    const Type writerKey{4, 4, REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt};
    const Type writerRO{sizeof(COMMENDSrWriterServiceWriterRO),
                        alignof(COMMENDSrWriterServiceWriterRO), compareWriterRO, printNothing};
    const Type writerRW{sizeof(COMMENDSrWriterServiceWriterRW),
                        alignof(COMMENDSrWriterServiceWriterRW), compareWriterRW, printNothing};
    const Type readerKey{sizeof(COMMENDSrWriterServiceRemoteReaderKey), 4,
                         REDAOrderedDataType_compareFiveUInt, REDAOrderedDataType_printFiveInt};
    const Type readerRO{sizeof(COMMENDSrWriterServiceRemoteReaderRO), 4, compareRemoteReaderRO,
                        printNothing};
    const Type readerRW{sizeof(COMMENDSrWriterServiceRemoteReaderRW),
                        alignof(COMMENDSrWriterServiceRemoteReaderRW), compareRemoteReaderRW,
                        printNothing};
    const Type groupKey{sizeof(COMMENDWriterGroupKey), alignof(COMMENDWriterGroupKey),
                        COMMENDWriterGroupKey_compare, printNothing};
    const Type groupRW{sizeof(GroupRW), alignof(GroupRW), compareGroupRW, printNothing};
    // The locator table, like the group and statistics tables, has no read-only area: everything
    // beside the key can change.
    const Type locatorKey{
        sizeof(COMMENDWriterServiceLocatorKey), alignof(COMMENDWriterServiceLocatorKey),
        COMMENDWriterServiceLocatorKey_compare, COMMENDWriterServiceLocatorKey_print};
    const Type locatorRW{
        sizeof(COMMENDWriterServiceLocatorRW), alignof(COMMENDWriterServiceLocatorRW),
        COMMENDWriterServiceLocatorRW_compare, COMMENDWriterServiceLocatorRW_print};
    const Type statsKey{sizeof(COMMENDSrWriterServiceStatsLocatorKey),
                        alignof(COMMENDSrWriterServiceStatsLocatorKey), compareStatsLocatorKey,
                        printNothing};
    const Type statsRW{sizeof(COMMENDSrWriterServiceStatsLocatorRW),
                       alignof(COMMENDSrWriterServiceStatsLocatorRW), compareStatsLocatorRW,
                       printNothing};
    struct TableShape {
        const Type *key, *ro, *rw;
        const COMMENDTableProperty *table;
        bool finalize;
    };
    // The locator and statistics tables take their growth and hash buckets from the writer table's
    // property. Only the writer table has a finalizer, because only its records hold pools to free
    // in the read-only area.
    const TableShape shapes[] = {{&writerKey, &writerRO, &writerRW, &p.writerTable, true},
                                 {&readerKey, &readerRO, &readerRW, &p.remoteReaderTable, false},
                                 {&groupKey, nullptr, &groupRW, &p.groupTable, false},
                                 {&locatorKey, nullptr, &locatorRW, &p.writerTable, false},
                                 {&statsKey, nullptr, &statsRW, &p.writerTable, false}};
    for (int i = 0; i < 5; ++i) {
        const TableShape &shape = shapes[i];
        const REDAHashDefinition hash{REDAHash_hashSimpleInt, shape.table->hashBuckets};
        if (!REDADatabase_createTable(s->parent.database, &s->tables[i], kTableNames[i], shape.key,
                                      shape.ro, shape.rw, &hash, area, nullptr, nullptr,
                                      shape.finalize ? finalizeWriterRecord : nullptr, s,
                                      &shape.table->growth, nullptr, worker)) {
            // Marks the table as absent again, which shutdownService checks before it removes a
            // table that has no cursor.
            s->tables[i] = kInvalidReference;
            COMMENDLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                                 kTableNames[i]);
            return false;
        }
    }
    return true;
}

// Makes the per-worker cursors, then the per-worker arrays and message. Nothing is undone on
// failure: what was made is already stored in the service, and deleteService destroys it from
// there.
bool createCursors(COMMENDSrWriterService *s) {
    REDADatabase *db = s->parent.database;
    // Slot i gets a cursor on the table at position i of the array below, so an entry added to one
    // needs its partner in the other. A new cursor must also go into the list in deleteService, or
    // it is not destroyed. Having several cursors on one table lets a worker hold several
    // positions in it at once.
    REDACursorPerWorker **slots[] = {
        &s->writerCursor,        &s->writerEventCursor,   &s->writerCursor3,
        &s->groupCursor,         &s->remoteReaderCursor,  &s->remoteReaderCursor2,
        &s->remoteReaderCursor3, &s->remoteReaderCursor4, &s->locatorCursor,
        &s->statsLocatorCursor,  &s->locatorCursor2,      &s->statsLocatorCursor2,
        &s->locatorCursor3,      &s->statsLocatorCursor3, &s->acknowledgedReaderCursor};
    const TableIndex tables[] = {kWriter,       kWriter,       kWriter,       kGroup,
                                 kRemoteReader, kRemoteReader, kRemoteReader, kRemoteReader,
                                 kLocator,      kStatsLocator, kLocator,      kStatsLocator,
                                 kLocator,      kStatsLocator, kRemoteReader};
    for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
        *slots[i] = REDADatabase_createCursorPerWorker(db, &s->tables[tables[i]]);
        if (*slots[i] == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
    }
    REDAWorkerFactory *factory = REDADatabase_getWorkerFactory(db);
    // Passes the capacity by value in the parameter pointer, so nothing has to outlive this
    // function for arrays that a worker creates later.
    auto array = [&](int32_t capacity) {
        return REDAWorkerFactory_createObjectPerWorker(
            factory, "COMMENDSrWriterServiceDestinationArray", newDestinationArray,
            reinterpret_cast<void *>(static_cast<intptr_t>(capacity)), deleteDestinationArray,
            nullptr);
    };
    s->destinationArrayPerWorker = array(s->destinationArrayCapacity);
    if (s->destinationArrayPerWorker == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    s->largeDestinationArrayPerWorker = array(s->largeDestinationArrayCapacity);
    // Not tried when the large array failed; the single check below then covers both.
    s->destinationArrayPerWorker2 =
        s->largeDestinationArrayPerWorker != nullptr ? array(s->destinationArrayCapacity) : nullptr;
    if (s->destinationArrayPerWorker2 == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    s->agentMessagePerWorker = REDAWorkerFactory_createObjectPerWorker(
        factory, "COMMENDSrWriterServiceAgentMessage", pavo::mig::HeldMessage_newAgentMessage,
        nullptr, pavo::mig::HeldMessage_deleteAgentMessage, nullptr);
    if (s->agentMessagePerWorker == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    return true;
}

// ---- the writer's records ----

template <typename Key, typename Each>
bool removeAllOf(SrCursor &cursor, uint32_t objectId, Each each) {
    // Searches from the start again after each removal instead of stepping on from a removed
    // record. The callback must release any read-write area it took, as the record is removed
    // right after it. When it returns false, the current record stays and the ones before it are
    // already gone.
    while (gotoFirstOf<Key>(cursor.get(), objectId)) {
        if (!each() || !cursor.remove()) {
            return false;
        }
    }
    return true;
}

// Takes a writer apart in dependency order: held messages, entry ports, readers, job groups, group
// records, holds, its own record, then the locator and statistics records. It returns 0 at the
// first step that fails and does not restore what is gone. createWriter also uses it to clear a
// half-started writer, so it has to cope with parts that were never made.
int destroyWriter(COMMENDWriterService *service, uint32_t objectId, REDAWorker *worker) {
    COMMENDSrWriterService *s = self(service);
    COMMENDFacade *facade = s->parent.facade;
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, true, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &objectId)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", objectId);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    const auto *ro = writers.readOnly<COMMENDSrWriterServiceWriterRO>();
    auto *rw = ro != nullptr ? writers.modify<COMMENDSrWriterServiceWriterRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    // What the writer holds goes out while its readers' destinations last.
    pavo::commend::srw::sendHeld(s, *rw, worker);
    pavo::mig::HeldMessage_awaitTaken(rw->sendSlot);
    for (int32_t i = 0; i < rw->entryPortCount; ++i) {
        facade->removeEntryport(facade, &rw->entryPorts[i], worker);
        // Cleared references and a zero count mean that a second call, after a failure further
        // down, does not remove the same ports again.
        rw->entryPorts[i] = kInvalidReference;
    }
    rw->entryPortCount = 0;

    // The three cursors are all started before the first reader is removed, because each removal
    // works on the reader, locator and statistics tables together. If one cannot start, the
    // readers are still complete.
    SrCursor readers(s->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, kSubmodule,
                     worker);
    if (!readers) {
        return 0;
    }
    SrCursor locators(s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, true, kSubmodule, worker);
    if (!locators) {
        return 0;
    }
    SrCursor stats(s->statsLocatorCursor, COMMEND_SRW_STATS_LOCATOR_TABLE_NAME, true, kSubmodule,
                   worker);
    if (!stats) {
        return 0;
    }
    // Each removal deletes the first reader left, so the search is repeated from the start until
    // the writer has none. A removal that reports success without deleting would loop here
    // forever.
    while (gotoFirstOf<COMMENDSrWriterServiceRemoteReaderKey>(readers.get(), objectId)) {
        if (!removeRemoteReaderAt(s, ro, rw, readers.get(), locators.get(), stats.get(), worker)) {
            return 0;
        }
    }
    // Null listeners mark the writer as being destroyed: stateChanged refuses such a record.
    rw->sampleListener = nullptr;
    rw->activityListener = nullptr;
    // Heartbeat events already posted carry the former epoch in their storage, so they can be told
    // apart from the record's current one.
    ++rw->heartbeatEpoch;
    if (!removeJobGroups(s, *rw, worker)) {
        return 0;
    }

    SrCursor groups(s->groupCursor, COMMEND_SRW_GROUP_TABLE_NAME, true, kSubmodule, worker);
    if (!groups) {
        return 0;
    }
    // The group records go while the writer's record still exists, because their requester arrays
    // return to a pool owned by its read-only area.
    const bool groupsRemoved = removeAllOf<COMMENDWriterGroupKey>(groups, objectId, [&] {
        auto *group = groups.modify<GroupRW>();
        if (group == nullptr) {
            return false;
        }
        // A null pool belongs to a writer with a multicast repair threshold of 2 or less; no array
        // can have come from it then.
        if (group->requesterWRs != nullptr && ro->requestReadersPool != nullptr) {
            REDAFastBufferPool_returnBuffer(ro->requestReadersPool, group->requesterWRs);
            group->requesterWRs = nullptr;
        }
        REDACursor_finishReadWriteArea(groups.get());
        return true;
    });
    if (!groupsRemoved) {
        return 0;
    }
    if (rw->destinationGroup != nullptr) {
        MOXNetioSender_destroyDestinationGroup(facade->sender, rw->destinationGroup);
        rw->destinationGroup = nullptr;
    }
    // Both holds are unlisted while rw is still valid; the record that points to them is removed
    // just below.
    unlistHold(s, rw->heldMessage);
    // Its deletion waits for a message still going out from it.
    unlistHold(s, rw->sendSlot);
    // The read-write area is given back before the record is removed. From here on ro and rw must
    // not be used, as both point into that record.
    REDACursor_finishReadWriteArea(writers.get());
    if (!writers.remove()) {
        return 0;
    }
    const auto none = [] { return true; };
    // Prepares a locator record for removal: its job agent goes first, then the reader nodes on
    // its list. Both exits release the read-write area.
    const auto returnNodes = [&] {
        auto *locator = locators.modify<COMMENDWriterServiceLocatorRW>();
        if (locator == nullptr) {
            return false;
        }
        if (!removeJobAgent(s, *locator, worker)) {
            REDACursor_finishReadWriteArea(locators.get());
            return false;
        }
        // The nodes come from a pool of the service, which outlives the writer, so they must be
        // returned one by one; removing the record alone would leave them taken until the service
        // is deleted.
        while (REDAInlineListNode *node = REDAInlineList_getFirst(&locator->remoteReaders)) {
            REDAInlineList_removeNodeEA(&locator->remoteReaders, node);
            REDAFastBufferPool_returnBuffer(s->writerListNodePool, node);
        }
        REDACursor_finishReadWriteArea(locators.get());
        return true;
    };
    // The statistics records own nothing that must be returned, so their callback just agrees to
    // the removal.
    if (!removeAllOf<COMMENDWriterServiceLocatorKey>(locators, objectId, returnNodes) ||
        !removeAllOf<COMMENDSrWriterServiceStatsLocatorKey>(stats, objectId, none)) {
        return 0;
    }
    return 1;
}

MOXNtpTime keepDurationAtStart(const COMMENDSrWriterServiceReliableWriterProperty &p) {
    if (!p.adaptiveSampleKeepDuration) {
        return p.minSampleKeepDuration;
    }
    const MOXNtpTime range =
        MOXNtpTime_differenceI(p.maxSampleKeepDuration, p.minSampleKeepDuration);
    return MOXNtpTime_sumI(p.minSampleKeepDuration,
                           COMMENDSrWriterService_scaleDuration(range, 50));
}

// Gives the first delay of the keep duration check: the minimum keep duration divided by the
// divisor, but at least 0.1 ms. A divisor of zero or less gives that floor, and an infinite
// minimum stays infinite because it cannot be divided.
MOXNtpTime firstKeepDurationDelay(const COMMENDSrWriterServiceReliableWriterProperty &p) {
    if (p.keepDurationCheckDivisor <= 0 || MOXNtpTime_isInfinite(p.minSampleKeepDuration)) {
        return p.keepDurationCheckDivisor <= 0 ? kMinimumFirstDelay : p.minSampleKeepDuration;
    }
    // Seconds and fraction are joined into one number of 2^-32 s units, so the division carries
    // the remainder of the seconds into the fraction. 1 s divided by 10 is 4294967296 / 10 =
    // 429496729 units, about 0.1 s.
    const unsigned __int128 units =
        (static_cast<unsigned __int128>(static_cast<uint64_t>(p.minSampleKeepDuration.sec)) << 32 |
         p.minSampleKeepDuration.frac) /
        static_cast<unsigned>(p.keepDurationCheckDivisor);
    const MOXNtpTime delay{static_cast<int64_t>(units >> 32), static_cast<uint32_t>(units)};
    // A minimum of 1 ms (4294967 units) with a divisor of 100 gives 42949 units, which is below
    // the floor of 429497 and is raised to it.
    return MOXNtpTime_compareI(delay, kMinimumFirstDelay) < 0 ? kMinimumFirstDelay : delay;
}

void fillWriterRW(COMMENDSrWriterServiceWriterRW *rw,
                  const COMMENDSrWriterServiceReliableWriterProperty &p,
                  const REDAWeakReference &selfReference, const void *sampleListener,
                  const void *activityListener, const void *statusListener,
                  const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
                  const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
                  const REDASequenceNumber *firstUnackedSn) {
    // Everything not set below starts at zero: counters, lists, flags.
    const int32_t entryPortCount = rw->entryPortCount;
    // startWriter adds the entry ports before it calls this function, so they are saved across the
    // clearing; without that, destroyWriter would no longer know which ports to remove.
    REDAWeakReference ports[COMMEND_SRW_UNICAST_LOCATOR_MAX];
    std::memcpy(ports, rw->entryPorts, sizeof ports);
    std::memset(rw, 0, sizeof *rw);
    rw->entryPortCount = entryPortCount;
    std::memcpy(rw->entryPorts, ports, sizeof ports);
    // The pointer leads into the record itself, so a bytewise copy of the record would still point
    // at the original's counters.
    rw->statistics = &rw->statisticsStorage;
    const COMMENDSrWriterServiceWriterProperty &shared = p.parent;
    rw->transportPriority = shared.transportPriority;
    rw->livelinessLeaseDuration = shared.livelinessLeaseDuration;
    rw->batching = shared.batching;
    rw->sessions = shared.sessions;
    rw->publicationPriority = shared.publicationPriority;
    std::memcpy(rw->securityAttributes, shared.securityAttributes, sizeof rw->securityAttributes);
    // Without given numbers the history starts empty, with first 1 and last 0, so the last lies
    // one before the first. A writer that takes over existing samples passes its own range.
    rw->firstSn = firstSn != nullptr ? *firstSn : kSnOne;
    rw->lastSn = lastSn != nullptr ? *lastSn : kSnZero;
    rw->firstVirtualSn = firstVirtualSn != nullptr ? *firstVirtualSn : kSnOne;
    rw->lastVirtualSn = lastVirtualSn != nullptr ? *lastVirtualSn : kSnZero;
    rw->firstUnackedSn = firstUnackedSn != nullptr ? *firstUnackedSn : kSnOne;
    // Starts at the first unacknowledged number rather than at 1, so it follows a range that was
    // passed in.
    rw->firstNonElapsedSn = rw->firstUnackedSn;
    rw->firstUnackedVirtualSn = kSnOne;
    rw->heartbeatPeriod = p.heartbeatPeriod;
    rw->maxBytesPerRepair = p.maxBytesPerRepair;
    rw->sampleListener =
        static_cast<COMMENDWriterSampleListener *>(const_cast<void *>(sampleListener));
    rw->statusListener =
        static_cast<COMMENDWriterStatusListener *>(const_cast<void *>(statusListener));
    rw->activityListener =
        static_cast<COMMENDWriterActivityListener *>(const_cast<void *>(activityListener));
    rw->fastHeartbeatPeriod = p.fastHeartbeatPeriod;
    rw->fastHeartbeatMode = p.fastHeartbeatMode;
    rw->disableRepairPiggybackHeartbeat = p.disableRepairPiggybackHeartbeat;
    // In fast mode the writer starts with the fast period. The line after it takes the smaller of
    // this period and the configured late joiner period, so late joiner heartbeats are never
    // slower than the regular ones at the start.
    rw->currentHeartbeatPeriod = p.fastHeartbeatMode ? p.fastHeartbeatPeriod : p.heartbeatPeriod;
    rw->lateJoinerHeartbeatPeriod =
        minimum(rw->currentHeartbeatPeriod, p.lateJoinerHeartbeatPeriod);
    rw->virtualHeartbeatPeriod = p.virtualHeartbeatPeriod;
    rw->samplesPerVirtualHeartbeat = p.samplesPerVirtualHeartbeat;
    rw->nackSuppressionDuration = p.nackSuppressionDuration;
    // This needs only the property, so its place among the assignments is free; the bounds stored
    // next are the unscaled ones.
    rw->sampleKeepDuration = keepDurationAtStart(p);
    rw->minSampleKeepDuration = p.minSampleKeepDuration;
    rw->maxSampleKeepDuration = p.maxSampleKeepDuration;
    rw->keepDurationChangeInterval = kKeepDurationChangeInterval;
    rw->adaptiveSampleKeepDuration = p.adaptiveSampleKeepDuration;
    rw->keepDurationDecreaseFactor = p.keepDurationDecreaseFactor;
    rw->keepDurationIncreaseFactor = p.keepDurationIncreaseFactor;
    rw->heartbeatEpoch = 1;
    rw->maxHeartbeatRetries = p.maxHeartbeatRetries;
    rw->samplesPerPiggybackHeartbeat = p.samplesPerPiggybackHeartbeat;
    rw->selfWeakReference = selfReference;
    // Both heartbeat counters start from the same configured value, but are separate fields and
    // can move apart afterwards.
    rw->heartbeatCount = static_cast<int32_t>(p.initialHeartbeatEpoch);
    rw->virtualHeartbeatCount = static_cast<int32_t>(p.initialHeartbeatEpoch);
    rw->keepDurationCheckDivisor = p.keepDurationCheckDivisor;
    rw->ackDelayFirstDelay = firstKeepDurationDelay(p);
    // The window begins at its minimum, whether or not it is dynamic.
    rw->sendWindowSize = p.minSendWindowSize;
    rw->minSendWindowSize = p.minSendWindowSize;
    rw->maxSendWindowSize = p.maxSendWindowSize;
    rw->sendWindowDecreaseFactor = p.sendWindowDecreaseFactor;
    rw->sendWindowIncreaseFactor = p.sendWindowIncreaseFactor;
    // The window moves only between two different limits with a positive maximum: 32 and 256 make
    // it dynamic, while 32 and 32, or a maximum of -1, keep it fixed. startWriter posts the window
    // update event only for a dynamic one.
    rw->dynamicSendWindow =
        p.maxSendWindowSize > 0 && p.maxSendWindowSize != p.minSendWindowSize ? 1 : 0;
    rw->sendWindowUpdatePeriod = p.sendWindowUpdatePeriod;
    rw->sendMulticastPeriodicHeartbeats = p.sendMulticastPeriodicHeartbeats;
    rw->multicastRepairThreshold = p.multicastRepairThreshold;
    rw->dynamicSendWindowRatioThreshold = p.dynamicSendWindowRatioThreshold;
    REDAInlineList_initialize(&rw->unicastPendingAckList);
    REDAInlineList_initialize(&rw->multicastPendingAckList);
    // Only the exact value 1 suppresses; any other value is stored as 0.
    rw->suppressAppAck = p.suppressAppAck == 1 ? 1 : 0;
    // Copied from the fields set above, so these lines must stay below the assignments of batching
    // and sessions.
    rw->localWriter.batching = rw->batching;
    rw->localWriter.sessions = rw->sessions;
    MIGGeneratorSecurityProperty &security = rw->localWriter.securityProperty;
    security.submessageProtected = shared.securityAttributes[0];
    security.rtpsProtected = shared.securityAttributes[1];
    security.rtpsPskProtected = shared.securityAttributes[2];
    security.taintData = shared.taintData;
    security.localEndpointHandle = shared.cryptoHandle;
    for (REDAInlineList *list :
         {&security.allEndpointReceivers, &security.allParticipantReceivers,
          &security.directedEndpointReceivers, &security.directedParticipantReceivers}) {
        REDAInlineList_initialize(list);
    }
    // Comes last because it copies sequence numbers and the window size, which have to be set
    // first.
    mirror(rw);
}

bool fillWriterRO(COMMENDSrWriterService *s, COMMENDSrWriterServiceWriterRO &ro, uint32_t objectId,
                  const COMMENDSrWriterServiceReliableWriterProperty &p, const void *cookie,
                  REDAExclusiveArea *recordArea, REDAWorker *worker) {
    // Clears the pool pointers, so that finalizing after a failure further down deletes only the
    // pools that were made. It also zeroes the padding, which compareWriterRO compares.
    std::memset(&ro, 0, sizeof ro);
    if (!COMMENDLocalWriterRO_init(&ro.localWriter, s->parent.facade, objectId, &p.parent, 0,
                                   worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "local writer ro");
        return false;
    }
    // Without a cookie the field keeps its zero bytes. A cookie must be at least as long as that
    // field, since its full size is copied.
    if (cookie != nullptr) {
        std::memcpy(ro.localWriter.presentationWriterInfo, cookie,
                    sizeof ro.localWriter.presentationWriterInfo);
    }
    ro.pushMode = p.pushMode;
    ro.disablePositiveAcks = p.disablePositiveAcks;
    ro.inactivateNonProgressingReaders = p.inactivateNonProgressingReaders;
    ro.disablePreemptiveHeartbeat = p.disablePreemptiveHeartbeat;
    ro.recordExclusiveArea = recordArea;
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth = REDAFastBufferPoolGrowthProperty{4, -1, 4};
    // Each buffer holds threshold - 1 references: a threshold of 5 gives arrays of four. At 2 or
    // less there is no pool, and destroyWriter checks for that.
    if (p.multicastRepairThreshold > 2) {
        ro.requestReadersPool = REDAFastBufferPool_newWithParams(
            static_cast<int>(sizeof(REDAWeakReference)) * (p.multicastRepairThreshold - 1),
            alignof(REDAWeakReference), nullptr, nullptr, nullptr, nullptr, &pool,
            "struct REDAWeakReference", 0);
        if (ro.requestReadersPool == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "request readers pool");
            // Frees the local writer part, and any pool made so far, as the caller gets only false
            // and does not finalize after it.
            COMMENDSrWriterServiceWriterRO_finalize(&ro);
            return false;
        }
    }
    // Pure NACKs waiting for the send-data event take one each; at the
    // maximum a pure NACK is dropped and counted, and the reader repeats it.
    pool.growth = REDAFastBufferPoolGrowthProperty{4, COMMEND_SRW_NACK_BITMAP_POOL_MAX, -1};
    ro.nackBitmapPool = REDAFastBufferPool_newWithParams(
        sizeof(MIGRtpsBitmap), alignof(MIGRtpsBitmap), nullptr, nullptr, nullptr, nullptr, &pool,
        "struct MIGRtpsBitmap", 0);
    if (ro.nackBitmapPool == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "nack bitmap pool");
        COMMENDSrWriterServiceWriterRO_finalize(&ro);
        return false;
    }
    ro.resizeWindowBasedOnNacks = p.resizeWindowBasedOnNacks;
    ro.unicastRepairWhileLateJoinerCatchesUp = p.unicastRepairWhileLateJoinerCatchesUp;
    ro.extendFinalGapDisabled = p.extendFinalGapDisabled;
    ro.disableRepairOptimizationWithWriterDepth = p.disableRepairOptimizationWithWriterDepth;
    return true;
}

// Checks the five periods that must not be zero. An infinite period passes; startWriter then posts
// no virtual heartbeat event for an infinite virtual period.
bool periodsAreUsable(const COMMENDSrWriterServiceReliableWriterProperty &p) {
    const MOXNtpTime zero{0, 0};
    auto isZero = [&](const MOXNtpTime &t) { return MOXNtpTime_compareI(t, zero) == 0; };
    return !isZero(p.heartbeatPeriod) && !isZero(p.fastHeartbeatPeriod) &&
           !isZero(p.lateJoinerHeartbeatPeriod) && !isZero(p.sendWindowUpdatePeriod) &&
           !isZero(p.virtualHeartbeatPeriod);
}

// The rest of a creation, once the record exists; false leaves the
// record for the caller to destroy.
bool startWriter(COMMENDSrWriterService *s, const REDAWeakReference &writer,
                 const COMMENDSrWriterServiceReliableWriterProperty &p,
                 COMMENDSrWriterServiceWriterRW *rw, const void *sampleListener,
                 const void *activityListener, const void *statusListener,
                 const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
                 const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
                 const REDASequenceNumber *firstUnackedSn, REDAWorker *worker) {
    COMMENDFacade *facade = s->parent.facade;
    // The new reference goes into the first free slot and is counted only after the port was
    // added, so on failure entryPortCount covers just the ports that destroyWriter has to remove.
    // The caller has already checked the count against COMMEND_SRW_UNICAST_LOCATOR_MAX.
    for (int32_t i = 0; i < p.parent.unicastLocatorCount; ++i) {
        MOXNetioLocatorInfo info;
        std::memset(&info, 0, sizeof info);
        info.aliasList = p.parent.transportAliases;
        info.locator.kind = p.parent.unicastLocators[i].kind;
        info.locator.address = p.parent.unicastLocators[i].address;
        info.locator.port = p.parent.unicastLocators[i].port;
        if (!facade->addEntryport(facade, &rw->entryPorts[rw->entryPortCount], &info, worker)) {
            rw->entryPorts[rw->entryPortCount] = kInvalidReference;
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entryport");
            return false;
        }
        ++rw->entryPortCount;
    }
    // Must follow the ports, whose references it preserves, and precede everything below, since it
    // zeroes the other fields.
    fillWriterRW(rw, p, writer, sampleListener, activityListener, statusListener, firstSn, lastSn,
                 firstVirtualSn, lastVirtualSn, firstUnackedSn);
    rw->heldMessage = nullptr;
    rw->fullWindowHeartbeatPosted = 0;
    rw->fullWindowHeartbeatDelay = MOXNtpTime{0, 0};
    rw->fullWindowFirstUnackedSn = kSnZero;
    // A writer has at most one of the two holds. With a positive coalesceBytes and no token bucket
    // it gets the coalescing hold, without coalescing it gets the send slot, and with a token
    // bucket it gets neither.
    if (p.parent.coalesceBytes > 0 && p.parent.tokenBucket == nullptr) {
        rw->heldMessage = listedHold(s, p.parent.coalesceBytes);
        if (rw->heldMessage == nullptr) {
            return false;
        }
        // A sample too large to join others still leaves through the flush
        // event, so that the write does not send under the writer's area,
        // where the acknowledgements and heartbeats of the writer wait.
        pavo::mig::HeldMessage_holdAlone(rw->heldMessage, kHeldAloneMax);
        pavo::mig::HeldMessage_queue(rw->heldMessage, kHeldQueued);
    }
    rw->sendSlot = nullptr;
    if (rw->heldMessage == nullptr && p.parent.tokenBucket == nullptr) {
        // Its buffer stays unused: only the send slot, grown on first use.
        rw->sendSlot = listedHold(s, 0);
        if (rw->sendSlot == nullptr) {
            return false;
        }
    }
    const MOXNtpTime zero{0, 0};
    if (MOXNtpTime_compareI(rw->currentHeartbeatPeriod, zero) == 0) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    const MOXNtpTime current = now(s);
    // The first heartbeat is due one period from now, not at once. The event carries the record's
    // weak reference and epoch instead of rw, so it holds no pointer into a record that may be
    // gone when it fires.
    if (!postHeartbeat(s, writer, rw->heartbeatEpoch,
                       MOXNtpTime_sumI(current, rw->currentHeartbeatPeriod))) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    // An infinite period means no virtual heartbeats, so no event is posted.
    if (!MOXNtpTime_isInfinite(rw->virtualHeartbeatPeriod)) {
        if (MOXNtpTime_compareI(rw->virtualHeartbeatPeriod, zero) == 0) {
            COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
            return false;
        }
        if (!postAt(s, s->virtualHeartbeatListener,
                    MOXNtpTime_sumI(current, rw->virtualHeartbeatPeriod), &writer, sizeof writer)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
            return false;
        }
    }
    if (rw->dynamicSendWindow &&
        !postAt(s, s->sendWindowListener, MOXNtpTime_sumI(current, rw->sendWindowUpdatePeriod),
                &writer, sizeof writer)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "send window event");
        return false;
    }
    rw->writeCount = 0;
    rw->destinationGroup =
        facade->sender != nullptr ? MOXNetioSender_createDestinationGroup(facade->sender) : nullptr;
    // Also reached when the facade has no sender. The events posted above are not taken back here;
    // they refer to the writer only through its weak reference.
    if (rw->destinationGroup == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                            "destination group");
        return false;
    }
    return true;
}

// Creates a writer in two stages. First the property is checked and the read-only area built, with
// nothing stored yet. Then the record is inserted and startWriter sets up ports, holds and events.
// A failure in the first stage returns directly, one in the second goes through destroyWriter.
int createWriter(COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t objectId,
                 const void *sampleListener, const void *activityListener,
                 const void *statusListener, const void *cookie, const void *property,
                 const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
                 const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
                 const REDASequenceNumber *firstUnackedSn, REDAExclusiveArea *recordArea,
                 REDAWorker *worker) {
    COMMENDSrWriterService *s = self(service);
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, true, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    if (REDACursor_gotoKeyEqual(writers.get(), nullptr, &objectId)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                             "object-id already in use");
        return 0;
    }
    // Declared outside the branch because p refers to it for the rest of the function. It is
    // filled only when no property was given, and is not read otherwise.
    COMMENDSrWriterServiceReliableWriterProperty defaults;
    if (property == nullptr) {
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&defaults);
    }
    const auto &p =
        property != nullptr
            ? *static_cast<const COMMENDSrWriterServiceReliableWriterProperty *>(property)
            : defaults;
    if (p.parent.unicastLocatorCount > COMMEND_SRW_UNICAST_LOCATOR_MAX ||
        p.parent.unicastLocatorCount < 0 || !periodsAreUsable(p)) {
        // A zero period would make its event fire without pause.
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Stands before fillWriterRO, so a refusal here has no pools to free.
    if (!pavo::commend::checkDispatcherThreadArea(p.parent, recordArea, kSubmodule)) {
        return 0;
    }
    COMMENDSrWriterServiceWriterRO ro;
    if (!fillWriterRO(s, ro, objectId, p, cookie, recordArea, worker)) {
        return 0;
    }
    int existed = 0;
    REDAWeakReference writer = kInvalidReference;
    auto *rw =
        static_cast<COMMENDSrWriterServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            writers.get(), nullptr, &existed, &writer, &objectId, &ro, recordArea));
    if (rw == nullptr || existed) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, COMMEND_SRW_WRITER_TABLE_NAME);
        // Without a record nobody has taken over the pools of the local ro, so they are freed
        // here.
        if (rw == nullptr) {
            COMMENDSrWriterServiceWriterRO_finalize(&ro);
        }
        return 0;
    }
    // The record owns the pools and arrays of ro from here on.
    const auto *stored = writers.readOnly<COMMENDSrWriterServiceWriterRO>();
    // The conditions run from left to right, so job groups are asserted only for a started writer,
    // and only when it has a token bucket; without one the writer counts as started.
    const bool started =
        stored != nullptr &&
        startWriter(s, writer, p, rw, sampleListener, activityListener, statusListener, firstSn,
                    lastSn, firstVirtualSn, lastVirtualSn, firstUnackedSn, worker) &&
        (stored->localWriter.tokenBucket == nullptr ||
         assertJobGroups(s, *rw, writer, p.parent.jobGroupPriority));
    // The cursor is finished before destroyWriter is called, as that function starts the same
    // per-worker cursor and takes the record for modification itself.
    writers.finish();
    if (!started) {
        (void)destroyWriter(service, objectId, worker);
        return 0;
    }
    // The reference is handed out only on success; after a failure the caller's variable is
    // unchanged.
    if (writerOut != nullptr) {
        *writerOut = writer;
    }
    return 1;
}

int stateChanged(COMMENDWriterService *service, const REDAWeakReference *writer,
                 const void *firstSn, const void *lastSn, const void *firstVirtualSn,
                 const void *lastVirtualSn, REDAWorker *worker) {
    COMMENDSrWriterService *s = self(service);
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker);
    // Finds the writer by weak reference, not by object id, so a stale reference fails instead of
    // hitting a later writer with the same id.
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    auto *rw = writers.modify<COMMENDSrWriterServiceWriterRW>();
    if (rw == nullptr) {
        return 0;
    }
    if (rw->sampleListener == nullptr || rw->activityListener == nullptr) {
        return 0; // being destroyed
    }
    auto sn = [](const void *p) { return *static_cast<const REDASequenceNumber *>(p); };
    // The caller's four values replace the stored ones without comparison. None of the pointers
    // may be null. The first unacknowledged numbers are not touched here.
    rw->firstSn = sn(firstSn);
    rw->lastSn = sn(lastSn);
    rw->firstVirtualSn = sn(firstVirtualSn);
    rw->lastVirtualSn = sn(lastVirtualSn);
    mirror(rw);
    return 1;
}

// Counts the writer's destinations and, if locators is not null, stores their addresses. The
// array's size is not passed, so the caller must provide enough room, for instance from the count
// of a first call with null. When a lookup fails, count holds the number found before it and the
// result is 0.
int getMatchedDestinations(COMMENDWriterService *service, int32_t *count, MOXNetioLocator *locators,
                           const REDAWeakReference *writer, REDAWorker *worker) {
    COMMENDSrWriterService *s = self(service);
    *count = 0;
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer, true)) {
        return 0;
    }
    const uint32_t *oid = writers.key<uint32_t>();
    if (oid == nullptr) {
        return 0;
    }
    // The id is copied because the key belongs to the cursor's record, while the loop below needs
    // the value throughout.
    const uint32_t objectId = *oid;
    SrCursor stats(s->statsLocatorCursor, COMMEND_SRW_STATS_LOCATOR_TABLE_NAME, false, kSubmodule,
                   worker);
    if (!stats) {
        return 0;
    }
    for (bool on = gotoFirstOf<COMMENDSrWriterServiceStatsLocatorKey>(stats.get(), objectId); on;
         on = REDACursor_gotoNextFnc(stats.get()) != 0) {
        const auto *key = stats.key<COMMENDSrWriterServiceStatsLocatorKey>();
        // The records are ordered by writer first, so the first foreign id ends this writer's
        // range and the rest of the table is not read.
        if (key == nullptr || key->writerOid != objectId) {
            break;
        }
        // Takes the result when only the count is wanted, so the lookup, and with it the failure
        // check, is the same in both modes.
        MOXNetioLocator scratch;
        MOXNetioLocator *out = locators != nullptr ? &locators[*count] : &scratch;
        if (!MOXNetioSender_getLocatorFromWR(s->parent.facade->sender, out, &key->destinationWR,
                                             worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return 0;
        }
        ++*count;
    }
    return 1;
}

// ---- shutdown and delete ----

void shutdownService(COMMENDWriterService *service, REDAWorker *worker) {
    COMMENDSrWriterService *s = self(service);
    if (s->parent.database == nullptr) {
        return;
    }
    REDACursorPerWorker *const firsts[] = {s->writerCursor, s->groupCursor, s->remoteReaderCursor,
                                           s->locatorCursor, s->statsLocatorCursor};
    // Runs parallel to the array above: position i names the table that cursor i works on. The
    // order differs from TableIndex, which is why the second loop looks the table up through it.
    const TableIndex order[] = {kWriter, kGroup, kRemoteReader, kLocator, kStatsLocator};
    SrCursor cursors[5];
    for (int i = 0; i < 5; ++i) {
        if (firsts[i] == nullptr) {
            continue;
        }
        cursors[i] = SrCursor(firsts[i], kTableNames[order[i]], true, kSubmodule, worker);
        // All cursors are started before the first removal, so a failure here leaves every table
        // in place.
        if (!cursors[i]) {
            return;
        }
    }
    for (int i = 0; i < 5; ++i) {
        const int table = order[i];
        if (cursors[i]) {
            // A failed removal is logged and the loop goes on, so one bad table does not keep the
            // others from being removed.
            if (!REDACursor_removeTable(cursors[i].get(), nullptr, nullptr)) {
                COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                     kTableNames[table]);
            }
        } else if (s->tables[table].index != REDA_WEAK_REFERENCE_INDEX_INVALID &&
                   !REDADatabase_removeTable(s->parent.database, &s->tables[table], worker)) {
            // A table whose cursors could not be made is removed directly.
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                 kTableNames[table]);
        }
    }
}

// Frees what shutdownService leaves, from the outside in: cursors and per-worker objects while the
// database still gives access to its worker factory, then the node pool and the directory, then
// the record. Null is accepted. The tables must be gone by then, as nothing here removes them.
void deleteService(COMMENDWriterService *service, REDAWorker *worker) {
    COMMENDSrWriterService *s = self(service);
    if (s == nullptr) {
        return;
    }
    if (s->parent.database != nullptr) {
        REDADatabase *db = s->parent.database;
        // Has to name the same cursors as the slots in createCursors.
        REDACursorPerWorker *cursors[] = {
            s->writerCursor,        s->writerEventCursor,   s->writerCursor3,
            s->groupCursor,         s->remoteReaderCursor,  s->remoteReaderCursor2,
            s->remoteReaderCursor3, s->remoteReaderCursor4, s->locatorCursor,
            s->statsLocatorCursor,  s->locatorCursor2,      s->statsLocatorCursor2,
            s->locatorCursor3,      s->statsLocatorCursor3, s->acknowledgedReaderCursor};
        for (REDACursorPerWorker *c : cursors) {
            REDADatabase_destroyCursorPerWorker(db, c, worker);
        }
        REDAWorkerFactory *factory = REDADatabase_getWorkerFactory(db);
        for (REDAObjectPerWorker *kind :
             {s->destinationArrayPerWorker, s->largeDestinationArrayPerWorker,
              s->destinationArrayPerWorker2, s->agentMessagePerWorker}) {
            if (kind != nullptr) {
                REDAWorkerFactory_destroyObjectPerWorker(factory, kind, worker);
            }
        }
    }
    // The nodes on locator lists come from this pool, so it may go only once no record uses them.
    REDAFastBufferPool_delete(s->writerListNodePool);
    // Holds still listed, from writers that were not destroyed one by one, are freed with the
    // directory.
    pavo::mig::HeldMessageDirectory_delete(s->heldDirectory);
    std::memset(s, 0, sizeof *s);
    MOXOsapiHeap_freeStructure(s);
}

// Connects the generic service interface to the functions of this service and ties each event
// listener to its handler. The slots must be set before the service is handed out, as callers
// reach it only through them.
void fillSlots(COMMENDSrWriterService *s) {
    COMMENDWriterService &t = s->parent;
    t.createWriter = createWriter;
    t.setWriterProperty = setWriterProperty;
    t.destroyWriter = destroyWriter;
    t.assertRemoteReader = assertRemoteReaderSlot;
    t.removeRemoteReader = removeRemoteReader;
    t.invalidateRemoteReaderFilter = invalidateRemoteReaderFilter;
    t.write = writeSlot;
    t.stateChanged = stateChanged;
    t.assertLiveliness = assertLiveliness;
    t.shutdown = shutdownService;
    t.deleteService = deleteService;
    t.getMatchedDestinations = getMatchedDestinations;
    t.getLocalWriterStatistics = getLocalWriterStatistics;
    t.getMatchedSubscriptionStatistics = getMatchedSubscriptionStatistics;
    t.getMatchedSubscriptionStatisticsByLocator = getMatchedSubscriptionStatisticsByLocator;
    t.setLocalWriterStatistics = setLocalWriterStatistics;
    t.setMatchedSubscriptionStatistics = setMatchedSubscriptionStatistics;
    t.setMatchedSubscriptionStatisticsByLocator = setMatchedSubscriptionStatisticsByLocator;
    t.getReadersLowestUnackedSn = getReadersLowestUnackedSn;
    s->submessageListener.onSubmessage = COMMENDSrWriterService_onSubmessage;
    s->submessageListenerData = s;
    // Each listener gets a pointer back to the service beside its handler, so the handler can find
    // the service from the listener alone. An event kind added to the service needs a row here
    // before it can be posted.
    const struct {
        COMMENDSrWriterServiceEventListener *listener;
        MOXEventListenerOnEventFunction function;
    } events[] = {
        {&s->heartbeatListener, COMMENDSrWriterService_onSendHeartbeatEvent},
        {&s->lateJoinerHeartbeatListener, COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent},
        {&s->virtualHeartbeatListener, COMMENDSrWriterService_onSendHeartbeatVirtualEvent},
        {&s->sendDataListener, COMMENDSrWriterService_onSendDataEvent},
        {&s->ackDelayUpdateListener, COMMENDSrWriterService_onAckDelayUpdateEvent},
        {&s->sendWindowListener, COMMENDSrWriterService_onSendWindowEvent},
        {&s->heldMessageListener, pavo::commend::srw::onHeldMessageEvent},
        {&s->fullWindowHeartbeatListener, pavo::commend::srw::onFullWindowHeartbeatEvent}};
    for (const auto &e : events) {
        e.listener->parent.onEvent = e.function;
        e.listener->service = s;
    }
}

} // namespace

namespace pavo::commend::srw {

MOXNtpTime now(const COMMENDSrWriterService *service) {
    MOXNtpTime t{0, 0};
    MOXClock *clock = service->parent.facade->clock;
    // Without a clock, or when reading it fails, the time is zero and callers cannot tell. An
    // event meant for one period from now is then posted for the time equal to that period.
    if (clock == nullptr || !clock->getTime(clock, &t)) {
        return MOXNtpTime{0, 0};
    }
    return t;
}

bool postAt(COMMENDSrWriterService *s, const COMMENDSrWriterServiceEventListener &listener,
            const MOXNtpTime &time, const void *storage, int keyLength) {
    // The key is copied into a zeroed buffer of full storage size, so the bytes behind it are
    // defined. keyLength must be between 0 and MOX_EVENT_STORAGE_SIZE, which is not checked here.
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, storage, static_cast<size_t>(keyLength));
    const MOXNtpTime snooze{0, 0};
    MOXEventGenerator *generator = s->parent.facade->eventGenerator;
    return generator->postEvent(generator, &time, &snooze, &listener.parent, bytes, keyLength,
                                nullptr) != 0;
}

bool postHeartbeat(COMMENDSrWriterService *service, const REDAWeakReference &writer, int32_t epoch,
                   const MOXNtpTime &time) {
    HeartbeatStorage storage;
    // Clears the padding as well, so two events for the same writer and epoch have identical key
    // bytes.
    std::memset(&storage, 0, sizeof storage);
    storage.writer = writer;
    storage.epoch = epoch;
    // The epoch travels with the reference, so a handler can compare it with the record's current
    // epoch.
    return postAt(service, service->heartbeatListener, time, &storage, kHeartbeatKeyLength);
}

} // namespace pavo::commend::srw

extern "C" {

struct COMMENDWriterService *
COMMENDSrWriterService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                           const struct COMMENDWriterServiceTableProperty *property,
                           struct REDAExclusiveArea *exclusiveArea, struct REDAWorker *worker) {
    if (database == nullptr || facade == nullptr || property == nullptr ||
        exclusiveArea == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDSrWriterService *s = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&s, struct COMMENDSrWriterService)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(COMMENDSrWriterService)));
        return nullptr;
    }
    std::memset(s, 0, sizeof *s);
    // The record was zeroed, but zero is not the mark for a missing table: shutdownService tests
    // for the invalid index. All entries are therefore set before the first step that can fail.
    for (REDAWeakReference &table : s->tables) {
        table = kInvalidReference;
    }
    s->parent.database = database;
    s->parent.facade = facade;
    fillSlots(s);
    s->destinationArrayCapacity = property->destinationArraySize;
    // The large array has four times the room: a configured size of 32 gives 128 entries.
    s->largeDestinationArrayCapacity = property->destinationArraySize * 4;
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth =
        REDAFastBufferPoolGrowthProperty{property->remoteReaderTable.growth.initial, -1, -1};
    s->writerListNodePool = REDAFastBufferPool_newWithParams(
        sizeof(REDAInlineListWRNode), alignof(REDAInlineListWRNode), nullptr, nullptr, nullptr,
        nullptr, &pool, "struct REDAInlineListWRNode", 0);
    if (s->writerListNodePool == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "weak reference pool");
    }
    s->heldDirectory = pavo::mig::HeldMessageDirectory_new();
    // The conditions run in order, so tables are created only with the pool and directory in
    // place, and cursors only once all tables exist.
    if (s->writerListNodePool == nullptr || s->heldDirectory == nullptr ||
        !createTables(s, *property, exclusiveArea, worker) || !createCursors(s)) {
        // Shutdown comes first because it needs the cursors and table references that
        // deleteService destroys.
        shutdownService(&s->parent, worker);
        deleteService(&s->parent, worker);
        return nullptr;
    }
    return &s->parent;
}

void COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReader,
    struct COMMENDSrWriterServiceWriterRW *writer) {
    REDAInlineListNode *node = &remoteReader->writerListNode;
    // The node is unlinked only if it is on one of this writer's two lists. Otherwise it is just
    // cleared, so calling this for a reader on no list does no harm.
    if (node->list == &writer->multicastPendingAckList ||
        node->list == &writer->unicastPendingAckList) {
        REDAInlineList_removeNodeEA(node->list, node);
    }
    // Leaves no stale list pointer, which the test above would take for membership the next time.
    std::memset(node, 0, sizeof *node);
}

void COMMENDSrWriterServiceRemoteReaderRW_addNodeToWriterList(
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReader,
    struct COMMENDSrWriterServiceWriterRW *writer, const struct REDASequenceNumber *sn,
    int alwaysAdd, int addOnlyWhenBehind) {
    // Removing first keeps a reader on one list at most, even when it has changed between
    // multicast and unicast since it was added.
    COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(remoteReader, writer);
    REDAInlineListNode *node = &remoteReader->writerListNode;
    // A reader with a multicast locator is always listed; sn and both flags matter only for
    // unicast readers.
    if (remoteReader->multicastLocatorCount > 0) {
        REDAInlineList_addNodeToFrontEA(&writer->multicastPendingAckList, node);
        return;
    }
    const REDASequenceNumber &low = remoteReader->lowestUnackedSn;
    // Compares the two halves as one number. The reader is ahead when its lowest unacknowledged
    // number lies beyond sn: with sn 7, a lowest of 8 is ahead, while 7 is not, because 7 itself
    // is still missing.
    const bool ahead = low.high > sn->high || (low.high == sn->high && low.low > sn->low);
    // Only a reader that is ahead can be left out, and only if the caller asked for that and did
    // not force the add. It then stays on neither list, having been removed above.
    if (ahead && !alwaysAdd && addOnlyWhenBehind) {
        return;
    }
    REDAInlineList_addNodeToFrontEA(&writer->unicastPendingAckList, node);
}

struct REDAWeakReference *COMMENDSrWriterService_createDestinationArray(int32_t capacity) {
    REDAWeakReference *array = nullptr;
    // A capacity of zero or less is refused like a failed allocation, with null as the result.
    if (capacity <= 0 || !MOXOsapiHeap_allocateArray(&array, capacity, struct REDAWeakReference)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(REDAWeakReference)) * capacity);
        return nullptr;
    }
    for (int32_t i = 0; i < capacity; ++i) {
        // Every entry starts as an invalid reference, so an unused slot cannot be mistaken for a
        // destination.
        array[i] = kInvalidReference;
    }
    return array;
}

void COMMENDSrWriterService_destroyDestinationArray(struct REDAWeakReference *array) {
    if (array != nullptr) {
        MOXOsapiHeap_freeArray(array);
    }
}

// Used both by the table's finalizer and by the failure paths of a creation, so either pool may be
// missing. The pointers are cleared after deletion, and a repeated call does not delete a pool
// twice.
void COMMENDSrWriterServiceWriterRO_finalize(struct COMMENDSrWriterServiceWriterRO *ro) {
    COMMENDLocalWriterRO_finalize(&ro->localWriter);
    if (ro->requestReadersPool != nullptr) {
        REDAFastBufferPool_delete(ro->requestReadersPool);
        ro->requestReadersPool = nullptr;
    }
    if (ro->nackBitmapPool != nullptr) {
        REDAFastBufferPool_delete(ro->nackBitmapPool);
        ro->nackBitmapPool = nullptr;
    }
}

// Scales by a factor in hundredths, using 655 / 65536 for one hundredth, so results come out
// slightly low: factor 50 gives 0.49973, and 10 s becomes about 4.997 s. An infinite duration
// stays infinite, and a negative duration or a factor of zero or less gives zero.
struct MOXNtpTime COMMENDSrWriterService_scaleDuration(struct MOXNtpTime duration, int32_t factor) {
    if (MOXNtpTime_isInfinite(duration)) {
        return duration;
    }
    if (duration.sec < 0 || factor <= 0) {
        return MOXNtpTime{0, 0};
    }
    // Seconds and fraction need up to 96 bits together, more than a 64-bit number holds.
    const unsigned __int128 units =
        static_cast<unsigned __int128>(static_cast<uint64_t>(duration.sec)) << 32 | duration.frac;
    const unsigned __int128 scaled = (units * static_cast<uint32_t>(factor) * 655u) >> 16;
    const unsigned __int128 seconds = scaled >> 32;
    // Too large a result is limited to a value just under the maximum second instead of wrapping
    // when it is cut to 64 bits.
    if (seconds >= static_cast<unsigned __int128>(MOX_NTP_TIME_SEC_MAX)) {
        return MOXNtpTime{MOX_NTP_TIME_SEC_MAX - 1, MOX_NTP_TIME_FRAC_MAX};
    }
    return MOXNtpTime{static_cast<int64_t>(seconds), static_cast<uint32_t>(scaled)};
}

} // extern "C"
