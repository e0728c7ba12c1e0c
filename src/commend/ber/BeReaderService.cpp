// The best-effort reader service: its tables, readers, remote writers and
// statistics.
#include "commend/commend_beReaderService.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ber/BerSubmodule.h"
#include "commend/commend_facade.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_listener.h"
#include "log/CommendLog.h"
#include "netio/netio_locatorInfo.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "service/ReaderServiceExports.h"
#include "service/ReaderServiceSkeleton.h"
#include "service/ServiceCursor.h"
#include "service/ServiceImpl.h"

namespace {

using pavo::commend::ReaderServiceSkeleton;
using pavo::commend::ServiceCursor;

// Keeps two tables, one of local readers and one of the remote writers matched to them, and serves
// statistics from both. ReaderServiceSkeleton does the creation and the table set-up and takes
// what is particular to this service from Traits. Asserting a remote writer inserts its record,
// registers a message listener under the same five key words and opens its entry ports, while
// Traits::retire and Traits::release hold the matching tear-down. The statistics calls reach their
// record through withReader or withMatchedWriter and copy the block kept in its read-write area.
constexpr const char *kReaderTable = "ber reader";
constexpr const char *kRemoteWriterTable = "ber remoteWriter";
// Stands in for both table properties when the creator passes no table descriptions.
constexpr COMMENDTableProperty kDefaultTable{{16, -1, -1}, 1};

using Service = COMMENDBeReaderService;
using ReaderRO = COMMENDBeReaderServiceReaderRO;
using ReaderRW = COMMENDBeReaderServiceReaderRW;
using WriterKey = COMMENDBeReaderServiceRemoteWriterKey;
using WriterRO = COMMENDBeReaderServiceRemoteWriterRO;
using WriterRW = COMMENDBeReaderServiceRemoteWriterRW;

// The reader id takes 4 bytes and the GUID 16, so a key has no padding and setting its members
// sets all its bytes.
static_assert(sizeof(WriterKey) == 20);

// The cast relies on the generic service being the first member of the best-effort one, so the
// pointer must come from a service created here.
Service *serviceOf(COMMENDReaderService *service) {
    return reinterpret_cast<Service *>(service);
}

// Reduces the memcmp result to -1, 0 or 1. The order is that of the raw bytes, which on a
// little-endian machine is not the numeric order of the members.
int bytewise(const void *a, const void *b, size_t size) {
    const int c = std::memcmp(a, b, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareReaderRO(const void *a, const void *b) {
    return bytewise(a, b, sizeof(ReaderRO));
}
// Stops before the statistics, so a record whose counters alone moved compares as unchanged. A
// member that should count as a change has to be declared ahead of them.
int compareReaderRW(const void *a, const void *b) {
    return bytewise(a, b, offsetof(ReaderRW, statistics));
}
// Padding and pointer values take part in the comparison, so two records match only when their
// bytes do. A WriterRO therefore has to be zeroed before it is filled, as assertRemoteWriter does.
int compareWriterRO(const void *a, const void *b) {
    return bytewise(a, b, sizeof(WriterRO));
}
// Leaves the matched statistics out, on the same layout condition as compareReaderRW.
int compareWriterRW(const void *a, const void *b) {
    return bytewise(a, b, offsetof(WriterRW, matchedStatistics));
}

// Moves the reader id from the front of the table key to the end of the listener key. The five
// values stay the same, so a record and its listener identify each other.
MIGInterpreterListenerKey listenerKeyOf(const WriterKey &key) {
    return MIGInterpreterListenerKey{key.remoteWriterGuid.hostId, key.remoteWriterGuid.appId,
                                     key.remoteWriterGuid.instanceId, key.remoteWriterGuid.objectId,
                                     key.readerObjectId};
}

void closeEntryports(COMMENDFacade *facade, WriterRW *rw, REDAWorker *worker) {
    // Clamps the stored count to 0..COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX, so that a bad value
    // cannot lead the loop outside the entryports array.
    const int32_t count = rw->entryportCount < 0 ? 0
                          : rw->entryportCount > COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX
                              ? COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX
                              : rw->entryportCount;
    for (int32_t i = 0; i < count; ++i) {
        facade->removeEntryport(facade, &rw->entryports[i], worker);
        rw->entryports[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    // With the count at zero a second call closes nothing.
    rw->entryportCount = 0;
}

// The record's fragment table goes (the buffers with it) and late
// submessages find no listener.
void releaseFragmentTable(const WriterRO *ro, WriterRW *rw) {
    // The read-only area is const here, so the table pointer cannot be cleared after the delete.
    // The listener pointer serves as the mark instead: once it is null, a later call skips the
    // delete and the table is not freed twice.
    if (rw->sampleListener != nullptr && ro->fragmentedSampleTable != nullptr) {
        COMMENDFragmentedSampleTable_delete(ro->fragmentedSampleTable);
    }
    rw->sampleListener = nullptr;
}

// Takes a remote writer record out of service: its fragment table goes, its
// entry ports close.
void retireRemoteWriter(COMMENDFacade *facade, const WriterRO *ro, WriterRW *rw,
                        REDAWorker *worker) {
    releaseFragmentTable(ro, rw);
    closeEntryports(facade, rw, worker);
}

// What the best-effort service's records differ in from the other reader
// services'.
struct Traits {
    using Service = COMMENDBeReaderService;
    using ReaderRO = COMMENDBeReaderServiceReaderRO;
    using ReaderRW = COMMENDBeReaderServiceReaderRW;
    using WriterKey = COMMENDBeReaderServiceRemoteWriterKey;
    using WriterRO = COMMENDBeReaderServiceRemoteWriterRO;
    using WriterRW = COMMENDBeReaderServiceRemoteWriterRW;
    static constexpr int submodule = kSubmodule;
    static constexpr const char *readerTable = kReaderTable;
    static constexpr const char *writerTable = kRemoteWriterTable;
    static constexpr auto onSubmessage = COMMENDBeReaderService_onSubmessage;

    static MIGInterpreterListenerKey listenerKey(const WriterKey &key) {
        return listenerKeyOf(key);
    }
    // Five words of at most 8 hex digits, four dots and the terminator need 45 bytes, so the text
    // fits in 64 without being cut.
    static void keyText(char (&text)[64], const WriterKey &key) {
        std::snprintf(text, sizeof text, "%x.%x.%x.%x.%x", key.readerObjectId,
                      key.remoteWriterGuid.hostId, key.remoteWriterGuid.appId,
                      key.remoteWriterGuid.instanceId, key.remoteWriterGuid.objectId);
    }
    static void idText(char (&text)[16], uint32_t id) {
        std::snprintf(text, sizeof text, "%x", id);
    }
    static constexpr int duplicateReaderLevel = MOX_LOG_BIT_EXCEPTION;
    static constexpr const MOXLogMessage *assertReaderFailure = &MOX_LOG_GET_FAILURE_s;

    static const COMMENDSrReaderServiceReaderProperty *localProperty(const void *property) {
        return &static_cast<const COMMENDBeReaderServiceReaderProperty *>(property)->parent;
    }
    // What is stored here is used later by assertRemoteWriter: the alias list goes into the
    // locator info of the entry ports, the activity listener into writers that come with an
    // activity reference.
    static void prepareReader(ReaderRO *ro, const void *property, const void *activityListener) {
        ro->activityListener = static_cast<const COMMENDReaderActivityListener *>(activityListener);
        ro->aliasList = localProperty(property)->aliasList;
    }
    // Returns the result of the common initialisation, and fills the remaining members even when
    // that failed. The statistics pointer is set after the initialisation so that this value is
    // the one that stays; it leads into the same read-write area, to the block the statistics
    // calls copy.
    static int startReader(ReaderRW *rw, COMMENDFacade *facade, const void *property,
                           REDAWorker *worker) {
        const auto *p = static_cast<const COMMENDBeReaderServiceReaderProperty *>(property);
        const int ok = COMMENDLocalReaderRW_init(&rw->parent, facade, &p->parent, worker);
        rw->parent.statistics = &rw->statistics;
        rw->protectedSubmessagesRequired = p->protectedSubmessagesRequired;
        return ok;
    }
    static COMMENDLocalReaderRW *localReader(ReaderRW *rw) { return &rw->parent; }
    static constexpr bool reportMissingReaderArea = false;
    static WriterRW *modifyForRemoval(ServiceCursor &cursor) { return cursor.modify<WriterRW>(); }
    static void retire(COMMENDFacade *facade, const WriterRO *ro, WriterRW *rw,
                       REDAWorker *worker) {
        retireRemoteWriter(facade, ro, rw, worker);
    }
    // Has neither facade nor worker and so leaves the entry ports alone; retire is the one that
    // also closes them.
    static void release(const WriterRO *ro, WriterRW *rw) { releaseFragmentTable(ro, rw); }
};
using Skeleton = ReaderServiceSkeleton<Traits>;

bool createTables(Service *s, REDADatabase *database, const COMMENDReaderServiceTableProperty *p,
                  REDAExclusiveArea *tableArea, REDAWorker *worker) {
    // The comparers are matched by position and share one signature, so swapping two of them would
    // still compile and make a table compare the wrong area.
    return Skeleton::createTables(s, database, p != nullptr ? p->readerTable : kDefaultTable,
                                  p != nullptr ? p->remoteWriterTable : kDefaultTable,
                                  {compareReaderRO, compareReaderRW, Skeleton::printNothing,
                                   compareWriterRO, compareWriterRW},
                                  COMMENDBeReaderServiceReader_finalizeRecord, tableArea, worker);
}

// Finds the reader record by its weak reference and hands its areas to fn.
template <typename Fn>
int withReader(Service *s, const REDAWeakReference *reader, REDAWorker *worker, Fn fn) {
    ServiceCursor cursor(s->readerCursor, worker, kReaderTable, kSubmodule, false);
    if (!cursor) {
        return 0;
    }
    // A null reference is handled like one whose record cannot be found: it is logged and the call
    // returns 0.
    if (reader == nullptr || !REDACursor_gotoWeakReference(cursor.get(), nullptr, reader)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kReaderTable);
        return 0;
    }
    const auto *key = cursor.key<uint32_t>();
    auto *rw = cursor.modify<ReaderRW>();
    if (key == nullptr || rw == nullptr) {
        return 0;
    }
    // fn runs while the cursor still stands on the record. It has to copy what it needs, since rw
    // must not be used after this function returns.
    fn(*key, rw);
    return 1;
}

// Finds the remote writer record of the reader (by weak reference) and GUID;
// 1 also when there is none.
template <typename Fn>
int withMatchedWriter(Service *s, const REDAWeakReference *reader, const MIGRtpsGuid *guid,
                      REDAWorker *worker, Fn fn) {
    // The first look-up turns the weak reference into the object id that leads the writer keys.
    // Its cursor is gone before the one on the writer table opens.
    uint32_t readerId = 0;
    if (guid == nullptr ||
        !withReader(s, reader, worker, [&](uint32_t id, ReaderRW *) { readerId = id; })) {
        return 0;
    }
    ServiceCursor cursor(s->remoteWriterCursor, worker, kRemoteWriterTable, kSubmodule, false);
    if (!cursor) {
        return 0;
    }
    // A zero GUID makes this the lowest key the reader can have, so the search lands on its first
    // writer. For reader 0x107 the walk starts at {0x107, 0, 0, 0, 0} and ends at the first key
    // with another reader id.
    const WriterKey first{readerId, {0, 0, 0, 0}};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor.get(), nullptr, &first)) {
        // No key at or after the start means the reader has no writers, which is not an error.
        return 1;
    }
    do {
        const auto *key = cursor.key<WriterKey>();
        if (key == nullptr || key->readerObjectId != readerId) {
            break;
        }
        if (std::memcmp(&key->remoteWriterGuid, guid, sizeof *guid) == 0) {
            int reason = REDA_RETURN_OK;
            auto *rw =
                static_cast<WriterRW *>(REDACursor_modifyReadWriteAreaSafe(cursor.get(), &reason));
            // The reason tells a record under removal, which is passed over silently, from a real
            // failure, which is logged. The continue jumps to the loop condition and so still
            // moves the cursor on.
            if (rw == nullptr) {
                if (reason != REDA_RETURN_RECORD_REMOVED) {
                    COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                        &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                        "in \"%s\" table", kRemoteWriterTable);
                }
                continue; // a record being removed is skipped
            }
            fn(rw);
            return 1;
        }
    } while (REDACursor_gotoNextFnc(cursor.get()));
    return 1;
}

// Clears the odd words and keeps the even ones. With 29 as the last word, words 1, 3, 5 up to 29
// are zeroed, 15 in number. The last word must be a valid index into words.
template <typename Statistics> void zeroChangeWords(Statistics *statistics, int lastChangeWord) {
    for (int word = 1; word <= lastChangeWord; word += 2) {
        statistics->words[word] = 0;
    }
}

} // namespace

extern "C" {

struct COMMENDBeReaderService *
COMMENDBeReaderService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                           const struct COMMENDReaderServiceTableProperty *tableDescriptions,
                           struct REDAExclusiveArea *tableExclusiveArea,
                           struct REDAWorker *worker) {
    // Both lambdas work on this call's arguments, the second by reference, so they must not be
    // kept beyond the call.
    return Skeleton::create(
        database, facade, tableExclusiveArea, worker,
        [](COMMENDReaderService &slots) {
            slots.assertRemoteWriter = COMMENDBeReaderService_assertRemoteWriter;
            slots.getLocalReaderStatistics = COMMENDBeReaderService_getLocalReaderStatistics;
            slots.getMatchedPublicationStatistics =
                COMMENDBeReaderService_getMatchedPublicationStatistics;
            slots.setLocalReaderStatistics = COMMENDBeReaderService_setLocalReaderStatistics;
            slots.setMatchedPublicationStatistics =
                COMMENDBeReaderService_setMatchedPublicationStatistics;
            // This service offers no function for the slot.
            slots.sendAppAck = nullptr;
        },
        [&](Service *s) {
            return createTables(s, database, tableDescriptions, tableExclusiveArea, worker);
        });
}

// Matches a remote writer with a local reader. Until the record is inserted a failure just
// returns, after freeing the fragment table if there is one. From then on a failure clears ok
// instead, so that the cursors are closed and the new record is removed at the end.
int COMMENDBeReaderService_assertRemoteWriter(
    struct COMMENDReaderService *service, uint32_t readerObjectId,
    const struct MIGRtpsGuid *remoteWriterGuid, const void *remoteWriterReference,
    const void *activityReference, const void *entryportLocators, struct REDAWorker *worker) {
    // activityReference and entryportLocators are not tested because null is allowed for both:
    // such a writer has no activity listener or no entry ports.
    if (service == nullptr || remoteWriterGuid == nullptr || remoteWriterReference == nullptr ||
        worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Service *s = serviceOf(service);
    COMMENDFacade *facade = s->parent.facade;
    // Stays open until the entry ports are made, because reader points into its record and is read
    // until then.
    ServiceCursor readerCursor(s->readerCursor, worker, kReaderTable, kSubmodule, false);
    if (!readerCursor) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(readerCursor.get(), nullptr, &readerObjectId)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const auto *reader = readerCursor.readOnly<ReaderRO>();
    if (reader == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kReaderTable);
        return 0;
    }
    WriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    // The references are copied as raw bytes, so the caller's pointers must lead to at least as
    // many bytes as the members hold.
    std::memcpy(ro.remoteWriterReference, remoteWriterReference, sizeof ro.remoteWriterReference);
    if (activityReference != nullptr) {
        std::memcpy(ro.activityReference, activityReference, sizeof ro.activityReference);
    }
    // A reader that accepts no fragments leaves the table pointer null.
    if (reader->parent.fragmentsAccepted != 0) {
        ro.fragmentedSampleTable = COMMENDFragmentedSampleTable_new(reader->parent.fragmentPool);
        if (ro.fragmentedSampleTable == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fragmentedSampleTable");
            return 0;
        }
    }
    const WriterKey key{readerObjectId, *remoteWriterGuid};
    ServiceCursor cursor(s->remoteWriterCursor, worker, kRemoteWriterTable, kSubmodule, true);
    if (!cursor || REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
        // A writer already known stays as it is.
        COMMENDFragmentedSampleTable_delete(ro.fragmentedSampleTable);
        // Two cases end here: without a cursor the call fails, and with the key already present it
        // succeeds.
        return cursor ? 1 : 0;
    }
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    // Ownership of the fragment table passes to the record when this succeeds; on failure it is
    // still this function's to delete.
    auto *rw = static_cast<WriterRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), nullptr, nullptr, &record, &key, &ro, reader->recordExclusiveArea));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kRemoteWriterTable);
        COMMENDFragmentedSampleTable_delete(ro.fragmentedSampleTable);
        return 0;
    }
    // The area is filled before the interpreter learns of the listener, so a submessage cannot
    // meet a half-built record.
    std::memset(rw, 0, sizeof *rw);
    rw->statistics = &rw->matchedStatistics;
    rw->sampleListener =
        static_cast<const COMMENDReaderSampleListener *>(reader->parent.sampleListener);
    rw->activityListener = activityReference != nullptr ? reader->activityListener : nullptr;
    // Marks the unused places explicitly instead of relying on zero bytes to mean an invalid
    // reference.
    for (REDAWeakReference &port : rw->entryports) {
        port = REDA_WEAK_REFERENCE_INVALID;
    }
    bool ok = true;
    const MIGInterpreterListenerKey listenerKey = listenerKeyOf(key);
    REDAWeakReference readerRecord = REDA_WEAK_REFERENCE_INVALID;
    (void)REDACursor_lookupWeakReference(readerCursor.get(), nullptr, &readerRecord);
    // Hands the listener the weak references of both records. If the reader look-up fails, its
    // reference stays invalid.
    const pavo::commend::ListenerParameter parameter =
        pavo::commend::parameterOf(record, readerRecord);
    if (!MIGInterpreter_assertListener(facade->interpreter, &listenerKey, &s->listener.parent,
                                       parameter.bytes, worker)) {
        char text[64] = {};
        Traits::keyText(text, key);
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, text);
        ok = false;
    }
    const auto *locators =
        static_cast<const COMMENDBeReaderServiceLocatorList *>(entryportLocators);
    // A missing list or a negative count gives no ports, and locators beyond the maximum are
    // ignored without a message.
    const int32_t count = locators == nullptr   ? 0
                          : locators->count < 0 ? 0
                          : locators->count > COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX
                              ? COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX
                              : locators->count;
    for (int32_t i = 0; ok && i < count; ++i) {
        MOXNetioLocatorInfo info;
        std::memset(&info, 0, sizeof info);
        info.locator.kind = locators->locators[i].kind;
        info.locator.address = locators->locators[i].address;
        info.locator.port = locators->locators[i].port;
        info.transport_priority = 0;
        info.aliasList = reader->aliasList;
        // The count grows only after a port is made, so on failure it covers exactly the ports
        // that closeEntryports has to remove.
        if (!facade->addEntryport(facade, &rw->entryports[rw->entryportCount], &info, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entryPort");
            ok = false;
            break;
        }
        ++rw->entryportCount;
    }
    // Both cursors are finished before the removal below, which has to reach the same record again
    // by its key.
    cursor.finish();
    readerCursor.finish();
    // A failed removal is only logged; the caller gets 0 either way.
    if (!ok && !COMMENDBeReaderService_removeRemoteWriter(service, readerObjectId, remoteWriterGuid,
                                                          worker)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                            "Remote writer");
    }
    return ok ? 1 : 0;
}

int COMMENDBeReaderService_getLocalReaderStatistics(struct COMMENDReaderService *service,
                                                    void *statistics,
                                                    const struct REDAWeakReference *reader,
                                                    int clearChanges, struct REDAWorker *worker) {
    if (service == nullptr || statistics == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return withReader(serviceOf(service), reader, worker, [&](uint32_t, ReaderRW *rw) {
        *static_cast<COMMENDLocalReaderStatistics *>(statistics) = rw->statistics;
        // Clearing follows the copy, so the caller receives the changes that are being reset.
        if (clearChanges) {
            zeroChangeWords(&rw->statistics, 29);
        }
    });
}

int COMMENDBeReaderService_setLocalReaderStatistics(struct COMMENDReaderService *service,
                                                    void *statistics,
                                                    const struct REDAWeakReference *reader, int,
                                                    struct REDAWorker *worker) {
    if (service == nullptr || statistics == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Replaces the whole block, totals and changes alike; the unnamed clear flag has no effect.
    return withReader(serviceOf(service), reader, worker, [&](uint32_t, ReaderRW *rw) {
        rw->statistics = *static_cast<const COMMENDLocalReaderStatistics *>(statistics);
    });
}

int COMMENDBeReaderService_getMatchedPublicationStatistics(
    struct COMMENDReaderService *service, void *statistics,
    const struct MIGRtpsGuid *remoteWriterGuid, const struct REDAWeakReference *reader,
    int clearChanges, struct REDAWorker *worker) {
    if (service == nullptr || statistics == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // When the writer is not matched the result is still 1 and the output stays untouched, so the
    // caller should fill it beforehand.
    return withMatchedWriter(
        serviceOf(service), reader, remoteWriterGuid, worker, [&](WriterRW *rw) {
            *static_cast<COMMENDMatchedPublicationStatistics *>(statistics) = rw->matchedStatistics;
            if (clearChanges) {
                zeroChangeWords(&rw->matchedStatistics, 25);
            }
        });
}

int COMMENDBeReaderService_setMatchedPublicationStatistics(
    struct COMMENDReaderService *service, void *statistics,
    const struct MIGRtpsGuid *remoteWriterGuid, const struct REDAWeakReference *reader, int,
    struct REDAWorker *worker) {
    if (service == nullptr || statistics == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // For a writer that is not matched the values are dropped and the result is still 1.
    return withMatchedWriter(
        serviceOf(service), reader, remoteWriterGuid, worker, [&](WriterRW *rw) {
            rw->matchedStatistics =
                *static_cast<const COMMENDMatchedPublicationStatistics *>(statistics);
        });
}

COMMEND_READER_SERVICE_EXPORTS(COMMENDBeReaderService, Skeleton)

} // extern "C"
