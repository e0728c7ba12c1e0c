// The best-effort reader service: its tables, readers, remote writers and
// statistics.
#include "commend/commend_beReaderService.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "commend/commend_facade.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_listener.h"
#include "log/CommendLog.h"
#include "netio/netio_locatorInfo.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "service/ServiceCursor.h"
#include "service/ServiceImpl.h"

namespace {

using pavo::commend::ServiceCursor;

constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_BER;
constexpr const char *kReaderTable = "ber reader";
constexpr const char *kRemoteWriterTable = "ber remoteWriter";
constexpr COMMENDTableProperty kDefaultTable{{16, -1, -1}, 1};

using Service = COMMENDBeReaderService;
using ReaderRO = COMMENDBeReaderServiceReaderRO;
using ReaderRW = COMMENDBeReaderServiceReaderRW;
using WriterKey = COMMENDBeReaderServiceRemoteWriterKey;
using WriterRO = COMMENDBeReaderServiceRemoteWriterRO;
using WriterRW = COMMENDBeReaderServiceRemoteWriterRW;

static_assert(sizeof(WriterKey) == 20);

Service *serviceOf(COMMENDReaderService *service) {
    return reinterpret_cast<Service *>(service);
}

int bytewise(const void *a, const void *b, size_t size) {
    const int c = std::memcmp(a, b, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareReaderRO(const void *a, const void *b) {
    return bytewise(a, b, sizeof(ReaderRO));
}
int compareReaderRW(const void *a, const void *b) {
    return bytewise(a, b, offsetof(ReaderRW, statistics));
}
int compareWriterRO(const void *a, const void *b) {
    return bytewise(a, b, sizeof(WriterRO));
}
int compareWriterRW(const void *a, const void *b) {
    return bytewise(a, b, offsetof(WriterRW, matchedStatistics));
}
void printNothing(const void *, const char *, int) {}

MIGInterpreterListenerKey listenerKeyOf(const WriterKey &key) {
    return MIGInterpreterListenerKey{key.remoteWriterGuid.hostId, key.remoteWriterGuid.appId,
                                     key.remoteWriterGuid.instanceId, key.remoteWriterGuid.objectId,
                                     key.readerObjectId};
}

struct KeyText {
    explicit KeyText(const WriterKey &key) {
        std::snprintf(text, sizeof text, "%x.%x.%x.%x.%x", key.readerObjectId,
                      key.remoteWriterGuid.hostId, key.remoteWriterGuid.appId,
                      key.remoteWriterGuid.instanceId, key.remoteWriterGuid.objectId);
    }
    char text[64] = {};
};

struct IdText {
    explicit IdText(uint32_t id) { std::snprintf(text, sizeof text, "%x", id); }
    char text[16] = {};
};

bool createTables(Service *s, REDADatabase *database, const COMMENDReaderServiceTableProperty *p,
                  REDAExclusiveArea *tableArea, REDAWorker *worker) {
    const COMMENDTableProperty &readers = p != nullptr ? p->readerTable : kDefaultTable;
    const COMMENDTableProperty &writers = p != nullptr ? p->remoteWriterTable : kDefaultTable;
    REDAOrderedDataType readerKey{};
    REDAOrderedDataType_define(&readerKey, sizeof(uint32_t), 4, REDAOrderedDataType_compareUInt,
                               REDAOrderedDataType_printInt);
    REDAOrderedDataType readerRO{};
    REDAOrderedDataType_define(&readerRO, sizeof(ReaderRO), 8, compareReaderRO, printNothing);
    REDAOrderedDataType readerRW{};
    REDAOrderedDataType_define(&readerRW, sizeof(ReaderRW), 8, compareReaderRW, printNothing);
    const REDAHashDefinition readerHash{REDAHash_hashSimpleInt, readers.hashBuckets};
    if (!REDADatabase_createTable(database, &s->readerTable, kReaderTable, &readerKey, &readerRO,
                                  &readerRW, &readerHash, tableArea, nullptr, nullptr,
                                  COMMENDBeReaderServiceReader_finalizeRecord, nullptr,
                                  &readers.growth, nullptr, worker)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                            "table with name '%s'", kReaderTable);
        return false;
    }
    REDAOrderedDataType writerKey{};
    REDAOrderedDataType_define(&writerKey, sizeof(WriterKey), 4,
                               REDAOrderedDataType_compareFiveUInt,
                               REDAOrderedDataType_printFiveInt);
    REDAOrderedDataType writerRO{};
    REDAOrderedDataType_define(&writerRO, sizeof(WriterRO), 8, compareWriterRO, printNothing);
    REDAOrderedDataType writerRW{};
    REDAOrderedDataType_define(&writerRW, sizeof(WriterRW), 8, compareWriterRW, printNothing);
    // Hashed on the reader's id: a reader's remote writers share a bucket.
    const REDAHashDefinition writerHash{REDAHash_hashSimpleInt, writers.hashBuckets};
    if (!REDADatabase_createTable(database, &s->remoteWriterTable, kRemoteWriterTable, &writerKey,
                                  &writerRO, &writerRW, &writerHash, tableArea, nullptr, nullptr,
                                  nullptr, nullptr, &writers.growth, nullptr, worker)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                             kRemoteWriterTable);
        return false;
    }
    s->readerCursor = REDADatabase_createCursorPerWorker(database, &s->readerTable);
    s->remoteWriterCursor = REDADatabase_createCursorPerWorker(database, &s->remoteWriterTable);
    s->receiveReaderCursor = REDADatabase_createCursorPerWorker(database, &s->readerTable);
    s->receiveRemoteWriterCursor =
        REDADatabase_createCursorPerWorker(database, &s->remoteWriterTable);
    if (s->readerCursor == nullptr || s->remoteWriterCursor == nullptr ||
        s->receiveReaderCursor == nullptr || s->receiveRemoteWriterCursor == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    return true;
}

void closeEntryports(COMMENDFacade *facade, WriterRW *rw, REDAWorker *worker) {
    const int32_t count = rw->entryportCount < 0 ? 0
                          : rw->entryportCount > COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX
                              ? COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX
                              : rw->entryportCount;
    for (int32_t i = 0; i < count; ++i) {
        facade->removeEntryport(facade, &rw->entryports[i], worker);
        rw->entryports[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    rw->entryportCount = 0;
}

// The record's fragment table goes (the buffers with it) and late
// submessages find no listener.
void releaseFragmentTable(const WriterRO *ro, WriterRW *rw) {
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

bool removeListener(COMMENDFacade *facade, const WriterKey &key, REDAWorker *worker) {
    const MIGInterpreterListenerKey listenerKey = listenerKeyOf(key);
    if (!MIGInterpreter_removeListener(facade->interpreter, &listenerKey, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, KeyText(key).text);
        return false;
    }
    return true;
}

// With the table locked: the fragment tables of the records still there, so
// that the readers' fragment pools can go when the tables go with records in
// them, and the interpreter listeners, so that a message parsed after the
// service is gone finds none that leads to it. The entry ports belong to the
// facade and go with it.
void releaseRemoteWriters(ServiceCursor &writers, COMMENDFacade *facade, REDAWorker *worker) {
    REDACursor_gotoTopFnc(writers.get());
    while (REDACursor_gotoNextFnc(writers.get())) {
        const auto *key = writers.key<WriterKey>();
        const auto *ro = writers.readOnly<WriterRO>();
        auto *rw = writers.modify<WriterRW>();
        if (rw == nullptr) {
            continue;
        }
        if (ro != nullptr) {
            releaseFragmentTable(ro, rw);
        }
        REDACursor_finishReadWriteArea(writers.get());
        if (key != nullptr && facade != nullptr && facade->interpreter != nullptr) {
            (void)removeListener(facade, *key, worker);
        }
    }
}

// With the cursor on a remote writer record and its table locked: retires
// and removes the record; the interpreter listener goes after the cursor is
// finished.
bool removeCurrentRemoteWriter(ServiceCursor &cursor, COMMENDFacade *facade, REDAWorker *worker) {
    const auto *key = cursor.key<WriterKey>();
    const auto *ro = cursor.readOnly<WriterRO>();
    if (key == nullptr || ro == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kRemoteWriterTable);
        return false;
    }
    auto *rw = cursor.modify<WriterRW>();
    if (rw == nullptr) {
        return false;
    }
    retireRemoteWriter(facade, ro, rw, worker);
    REDACursor_finishReadWriteArea(cursor.get());
    if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                             KeyText(*key).text);
        return false;
    }
    return true;
}

// Finds the reader record by its weak reference and hands its areas to fn.
template <typename Fn>
int withReader(Service *s, const REDAWeakReference *reader, REDAWorker *worker, Fn fn) {
    ServiceCursor cursor(s->readerCursor, worker, kReaderTable, kSubmodule, false);
    if (!cursor) {
        return 0;
    }
    if (reader == nullptr || !REDACursor_gotoWeakReference(cursor.get(), nullptr, reader)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kReaderTable);
        return 0;
    }
    const auto *key = cursor.key<uint32_t>();
    auto *rw = cursor.modify<ReaderRW>();
    if (key == nullptr || rw == nullptr) {
        return 0;
    }
    fn(*key, rw);
    return 1;
}

// Finds the remote writer record of the reader (by weak reference) and GUID;
// 1 also when there is none.
template <typename Fn>
int withMatchedWriter(Service *s, const REDAWeakReference *reader, const MIGRtpsGuid *guid,
                      REDAWorker *worker, Fn fn) {
    uint32_t readerId = 0;
    if (guid == nullptr ||
        !withReader(s, reader, worker, [&](uint32_t id, ReaderRW *) { readerId = id; })) {
        return 0;
    }
    ServiceCursor cursor(s->remoteWriterCursor, worker, kRemoteWriterTable, kSubmodule, false);
    if (!cursor) {
        return 0;
    }
    const WriterKey first{readerId, {0, 0, 0, 0}};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor.get(), nullptr, &first)) {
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
    if (!pavo::commend::checkServiceArguments(database, facade, tableExclusiveArea, worker,
                                              kSubmodule)) {
        return nullptr;
    }
    Service *s = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&s, Service)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(Service)));
        return nullptr;
    }
    std::memset(s, 0, sizeof *s);
    COMMENDReaderService &slots = s->parent;
    slots.createReader = COMMENDBeReaderService_createReader;
    slots.destroyReader = COMMENDBeReaderService_destroyReader;
    slots.assertRemoteWriter = COMMENDBeReaderService_assertRemoteWriter;
    slots.removeRemoteWriter = COMMENDBeReaderService_removeRemoteWriter;
    slots.setReaderProperty = COMMENDBeReaderService_setReaderProperty;
    slots.setReaderLastReceivedSn = COMMENDBeReaderService_setReaderLastReceivedSn;
    slots.shutdown = COMMENDBeReaderService_shutdown;
    slots.deleteService = COMMENDBeReaderService_delete;
    slots.getLocalReaderStatistics = COMMENDBeReaderService_getLocalReaderStatistics;
    slots.getMatchedPublicationStatistics = COMMENDBeReaderService_getMatchedPublicationStatistics;
    slots.setLocalReaderStatistics = COMMENDBeReaderService_setLocalReaderStatistics;
    slots.setMatchedPublicationStatistics = COMMENDBeReaderService_setMatchedPublicationStatistics;
    slots.sendAppAck = nullptr;
    slots.database = database;
    slots.facade = facade;
    s->listener.parent.onSubmessage = COMMENDBeReaderService_onSubmessage;
    s->listener.service = s;
    s->readerTable = REDA_WEAK_REFERENCE_INVALID;
    s->remoteWriterTable = REDA_WEAK_REFERENCE_INVALID;
    if (!createTables(s, database, tableDescriptions, tableExclusiveArea, worker)) {
        COMMENDBeReaderService_shutdown(&s->parent, worker);
        COMMENDBeReaderService_delete(&s->parent, worker);
        return nullptr;
    }
    return s;
}

int COMMENDBeReaderService_createReader(struct COMMENDReaderService *service,
                                        struct REDAWeakReference *reader, uint32_t objectId,
                                        struct REDAFastBufferPool *sharedDataPool,
                                        const void *sampleListener, const void *activityListener,
                                        const void *readerSettings, const void *property,
                                        struct REDAExclusiveArea *recordExclusiveArea,
                                        struct REDAWorker *worker) {
    if (service == nullptr || sampleListener == nullptr || property == nullptr ||
        recordExclusiveArea == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Service *s = serviceOf(service);
    const auto *p = static_cast<const COMMENDBeReaderServiceReaderProperty *>(property);
    ReaderRO ro;
    std::memset(&ro, 0, sizeof ro);
    if (!COMMENDLocalReaderRO_init(&ro.parent, &p->parent, sampleListener, sharedDataPool)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "ro");
        return 0;
    }
    if (readerSettings != nullptr) {
        std::memcpy(ro.parent.readerInfo, readerSettings, sizeof ro.parent.readerInfo);
    }
    ro.activityListener = static_cast<const COMMENDReaderActivityListener *>(activityListener);
    ro.recordExclusiveArea = recordExclusiveArea;
    ro.aliasList = p->parent.aliasList;

    ServiceCursor cursor(s->readerCursor, worker, kReaderTable, kSubmodule, true);
    if (!cursor) {
        COMMENDLocalReaderRO_finalize(&ro.parent);
        return 0;
    }
    if (REDACursor_gotoKeyEqual(cursor.get(), nullptr, &objectId)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        COMMENDLocalReaderRO_finalize(&ro.parent);
        return 0;
    }
    REDAWeakReference created = REDA_WEAK_REFERENCE_INVALID;
    auto *rw = static_cast<ReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), nullptr, nullptr, &created, &objectId, &ro, recordExclusiveArea));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kReaderTable);
        COMMENDLocalReaderRO_finalize(&ro.parent);
        return 0;
    }
    // From here the record's finalizer owns the fragment pool.
    const int ok = COMMENDLocalReaderRW_init(&rw->parent, s->parent.facade, &p->parent, worker);
    rw->parent.statistics = &rw->statistics;
    rw->protectedSubmessagesRequired = p->protectedSubmessagesRequired;
    cursor.finish();
    if (!ok) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "rw");
        COMMENDBeReaderService_destroyReader(service, objectId, worker);
        return 0;
    }
    if (reader != nullptr) {
        *reader = created;
    }
    return 1;
}

int COMMENDBeReaderService_destroyReader(struct COMMENDReaderService *service,
                                         uint32_t readerObjectId, struct REDAWorker *worker) {
    if (service == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Service *s = serviceOf(service);
    COMMENDFacade *facade = s->parent.facade;
    {
        ServiceCursor cursor(s->remoteWriterCursor, worker, kRemoteWriterTable, kSubmodule, true);
        if (!cursor) {
            return 0;
        }
        const WriterKey first{readerObjectId, {0, 0, 0, 0}};
        if (REDACursor_gotoKeyLargerOrEqual(cursor.get(), nullptr, &first)) {
            do {
                const auto *key = cursor.key<WriterKey>();
                if (key == nullptr || key->readerObjectId != readerObjectId) {
                    break;
                }
                const WriterKey removed = *key;
                if (!removeCurrentRemoteWriter(cursor, facade, worker) ||
                    !removeListener(facade, removed, worker)) {
                    return 0;
                }
            } while (REDACursor_gotoNextFnc(cursor.get()));
        }
    }
    ServiceCursor cursor(s->readerCursor, worker, kReaderTable, kSubmodule, true);
    if (!cursor) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &readerObjectId)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                             IdText(readerObjectId).text);
        return 0;
    }
    auto *rw = cursor.modify<ReaderRW>();
    if (rw == nullptr) {
        return 0;
    }
    COMMENDLocalReaderRW_finalize(&rw->parent, facade, worker);
    REDACursor_finishReadWriteArea(cursor.get());
    if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                            "record from \"%s\" table", kReaderTable);
        return 0;
    }
    return 1;
}

int COMMENDBeReaderService_assertRemoteWriter(
    struct COMMENDReaderService *service, uint32_t readerObjectId,
    const struct MIGRtpsGuid *remoteWriterGuid, const void *remoteWriterReference,
    const void *activityReference, const void *entryportLocators, struct REDAWorker *worker) {
    if (service == nullptr || remoteWriterGuid == nullptr || remoteWriterReference == nullptr ||
        worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Service *s = serviceOf(service);
    COMMENDFacade *facade = s->parent.facade;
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
    std::memcpy(ro.remoteWriterReference, remoteWriterReference, sizeof ro.remoteWriterReference);
    if (activityReference != nullptr) {
        std::memcpy(ro.activityReference, activityReference, sizeof ro.activityReference);
    }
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
        return cursor ? 1 : 0;
    }
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    auto *rw = static_cast<WriterRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), nullptr, nullptr, &record, &key, &ro, reader->recordExclusiveArea));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kRemoteWriterTable);
        COMMENDFragmentedSampleTable_delete(ro.fragmentedSampleTable);
        return 0;
    }
    std::memset(rw, 0, sizeof *rw);
    rw->statistics = &rw->matchedStatistics;
    rw->sampleListener =
        static_cast<const COMMENDReaderSampleListener *>(reader->parent.sampleListener);
    rw->activityListener = activityReference != nullptr ? reader->activityListener : nullptr;
    for (REDAWeakReference &port : rw->entryports) {
        port = REDA_WEAK_REFERENCE_INVALID;
    }
    bool ok = true;
    const MIGInterpreterListenerKey listenerKey = listenerKeyOf(key);
    const pavo::commend::ListenerParameter parameter = pavo::commend::parameterOf(record);
    if (!MIGInterpreter_assertListener(facade->interpreter, &listenerKey, &s->listener.parent,
                                       parameter.bytes, worker)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, KeyText(key).text);
        ok = false;
    }
    const auto *locators =
        static_cast<const COMMENDBeReaderServiceLocatorList *>(entryportLocators);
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
        if (!facade->addEntryport(facade, &rw->entryports[rw->entryportCount], &info, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entryPort");
            ok = false;
            break;
        }
        ++rw->entryportCount;
    }
    cursor.finish();
    readerCursor.finish();
    if (!ok && !COMMENDBeReaderService_removeRemoteWriter(service, readerObjectId, remoteWriterGuid,
                                                          worker)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                            "Remote writer");
    }
    return ok ? 1 : 0;
}

int COMMENDBeReaderService_removeRemoteWriter(struct COMMENDReaderService *service,
                                              uint32_t readerObjectId,
                                              const struct MIGRtpsGuid *remoteWriterGuid,
                                              struct REDAWorker *worker) {
    if (service == nullptr || remoteWriterGuid == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Service *s = serviceOf(service);
    const WriterKey key{readerObjectId, *remoteWriterGuid};
    {
        ServiceCursor cursor(s->remoteWriterCursor, worker, kRemoteWriterTable, kSubmodule, true);
        if (!cursor) {
            return 0;
        }
        if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                                 KeyText(key).text);
            return 0;
        }
        if (!removeCurrentRemoteWriter(cursor, s->parent.facade, worker)) {
            return 0;
        }
    }
    // A listener the interpreter no longer has is already gone.
    (void)removeListener(s->parent.facade, key, worker);
    return 1;
}

int COMMENDBeReaderService_setReaderProperty(struct COMMENDReaderService *service,
                                             uint32_t readerObjectId, const void *property,
                                             struct REDAWorker *worker) {
    if (service == nullptr || property == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Service *s = serviceOf(service);
    ServiceCursor cursor(s->readerCursor, worker, kReaderTable, kSubmodule, true);
    if (!cursor) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &readerObjectId)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                             IdText(readerObjectId).text);
        return 0;
    }
    auto *rw = cursor.modify<ReaderRW>();
    if (rw == nullptr) {
        return 0;
    }
    const auto *p = static_cast<const COMMENDBeReaderServiceReaderProperty *>(property);
    if (!COMMENDLocalReaderRW_updateEntryports(&rw->parent, s->parent.facade, &p->parent, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "entryports");
        return 0;
    }
    return 1;
}

int COMMENDBeReaderService_setReaderLastReceivedSn(struct COMMENDReaderService *, int *failReason,
                                                   uint32_t, const struct MIGRtpsGuid *, int32_t,
                                                   const struct REDASequenceNumber *,
                                                   struct REDAWorker *) {
    return pavo::commend::refuseOperation(failReason, kSubmodule);
}

void COMMENDBeReaderService_shutdown(struct COMMENDReaderService *service,
                                     struct REDAWorker *worker) {
    if (service == nullptr || service->database == nullptr) {
        return;
    }
    Service *s = serviceOf(service);
    ServiceCursor writers(s->remoteWriterCursor, worker, kRemoteWriterTable, kSubmodule, true);
    ServiceCursor readers(s->readerCursor, worker, kReaderTable, kSubmodule, true);
    if (!writers || !readers) {
        return;
    }
    releaseRemoteWriters(writers, s->parent.facade, worker);
    if (!REDACursor_removeTable(writers.get(), nullptr, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                             kRemoteWriterTable);
    }
    if (!REDACursor_removeTable(readers.get(), nullptr, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, kReaderTable);
    }
}

void COMMENDBeReaderService_delete(struct COMMENDReaderService *service,
                                   struct REDAWorker *worker) {
    if (service == nullptr) {
        return;
    }
    Service *s = serviceOf(service);
    if (REDADatabase *database = service->database; database != nullptr) {
        for (REDACursorPerWorker *perWorker :
             {s->readerCursor, s->remoteWriterCursor, s->receiveReaderCursor,
              s->receiveRemoteWriterCursor}) {
            REDADatabase_destroyCursorPerWorker(database, perWorker, worker);
        }
    }
    std::memset(s, 0, sizeof *s);
    MOXOsapiHeap_freeStructure(s);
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
    return withMatchedWriter(
        serviceOf(service), reader, remoteWriterGuid, worker, [&](WriterRW *rw) {
            rw->matchedStatistics =
                *static_cast<const COMMENDMatchedPublicationStatistics *>(statistics);
        });
}

void COMMENDBeReaderServiceReader_finalizeRecord(void *, const void *, const void *readOnlyArea,
                                                 void *, struct REDAWorker *) {
    auto *ro = static_cast<ReaderRO *>(const_cast<void *>(readOnlyArea));
    COMMENDLocalReaderRO_finalize(&ro->parent);
}

} // extern "C"
