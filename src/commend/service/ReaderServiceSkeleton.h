/* What the reader services do alike around their two tables, the local
 * readers (keyed by object id) and their remote writers (keyed by reader id
 * and writer GUID, each with an interpreter listener): making and deleting
 * the service, removing readers and remote writers, a reader's property
 * change, and the shutdown walk (private to the module). What differs
 * between the services is a step of its traits. */
#ifndef ReaderServiceSkeleton_h
#define ReaderServiceSkeleton_h
#include <array>
#include <cstdint>
#include <cstring>

#include "commend/commend_facade.h"
#include "commend/commend_localEndpoint.h"
#include "commend/commend_service.h"
#include "log/CommendLog.h"
#include "mig/mig_interpreter.h"
#include "osapi/osapi_heap.h"
#include "reda/cursor.hpp"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "service/ServiceCursor.h"
#include "service/ServiceImpl.h"

namespace pavo::commend {

// The per-worker cursors go (while the database is there), then the service
// s (whose first member `parent` is its COMMENDReaderService).
template <class S, size_t N>
void freeReaderService(S *s, const std::array<REDACursorPerWorker *, N> &cursors,
                       REDAWorker *worker) {
    if (REDADatabase *database = s->parent.database; database != nullptr) {
        for (REDACursorPerWorker *perWorker : cursors) {
            REDADatabase_destroyCursorPerWorker(database, perWorker, worker);
        }
    }
    std::memset(s, 0, sizeof *s);
    MOXOsapiHeap_freeStructure(s);
}

// T names the service's records and the steps that differ:
//   types Service (its first member `parent` the COMMENDReaderService, then
//   the per-worker cursors readerCursor, remoteWriterCursor,
//   receiveReaderCursor and receiveRemoteWriterCursor and the table
//   references readerTable and remoteWriterTable), ReaderRW, WriterKey
//   ({readerObjectId, writer GUID}), WriterRO and WriterRW;
//   constants submodule, readerTable and writerTable (the table names), and
//   onSubmessage, the service's interpreter listener;
//   listenerKey(key), the interpreter listener of a remote writer;
//   keyText(text, key) and idText(text, id), how logs show a writer key and a
//   reader id;
//   localReader(rw), the reader record's local reader part, and
//   localProperty(property), the local reader property in a service's reader
//   property; reportMissingReaderArea, whether a reader property change that
//   finds no read-write area also logs "!get entryports";
//   modifyForRemoval(cursor), the writer's read-write area before it goes
//   (logging its own failure);
//   retire(facade, ro, rw, worker), what a removed writer record releases;
//   release(ro, rw), what the shutdown walk releases of each writer record.
// A service uses only the members whose steps it names.
template <class T> struct ReaderServiceSkeleton {
    using Service = typename T::Service;
    using ReaderRW = typename T::ReaderRW;
    using WriterKey = typename T::WriterKey;
    using WriterRO = typename T::WriterRO;
    using WriterRW = typename T::WriterRW;

    static Service *serviceOf(COMMENDReaderService *service) {
        return reinterpret_cast<Service *>(service);
    }

    // A zeroed service with the database and the facade, no table yet, the
    // skeleton's slots filled and fillSlots(slots) done for the rest; createTables(service) makes
    // the tables and cursors, and a service whose tables fail is shut down and deleted.
    template <class FillSlots, class CreateTables>
    static Service *create(REDADatabase *database, COMMENDFacade *facade,
                           REDAExclusiveArea *tableArea, REDAWorker *worker, FillSlots fillSlots,
                           CreateTables createTables) {
        if (!checkServiceArguments(database, facade, tableArea, worker, T::submodule)) {
            return nullptr;
        }
        Service *s = nullptr;
        if (!MOXOsapiHeap_allocateStructure(&s, Service)) {
            COMMENDLog_exception(T::submodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                 static_cast<int>(sizeof(Service)));
            return nullptr;
        }
        std::memset(s, 0, sizeof *s);
        COMMENDReaderService &slots = s->parent;
        slots.createReader = createReader;
        slots.destroyReader = destroyReader;
        slots.removeRemoteWriter = removeRemoteWriter;
        slots.setReaderProperty = setReaderProperty;
        slots.setReaderLastReceivedSn = setReaderLastReceivedSn;
        slots.shutdown = shutdown;
        slots.deleteService = deleteService;
        fillSlots(slots);
        s->parent.database = database;
        s->parent.facade = facade;
        s->listener.parent.onSubmessage = T::onSubmessage;
        s->listener.service = s;
        s->readerTable = REDA_WEAK_REFERENCE_INVALID;
        s->remoteWriterTable = REDA_WEAK_REFERENCE_INVALID;
        if (!createTables(s)) {
            shutdown(&s->parent, worker);
            deleteService(&s->parent, worker);
            return nullptr;
        }
        return s;
    }

    // How a service's record areas compare and print.
    struct RecordOrder {
        REDAOrderedDataTypeCompareFunction readerRO;
        REDAOrderedDataTypeCompareFunction readerRW;
        REDAOrderedDataTypePrintFunction printReaderRW;
        REDAOrderedDataTypeCompareFunction writerRO;
        REDAOrderedDataTypeCompareFunction writerRW;
    };

    // Both tables (the reader records finalized by finalizeReader) and their
    // cursors. The remote writers are hashed on the reader's id: a reader's
    // remote writers share a bucket.
    static bool createTables(Service *s, REDADatabase *database,
                             const COMMENDTableProperty &readers,
                             const COMMENDTableProperty &writers, const RecordOrder &order,
                             REDARecordFinalizeFunction finalizeReader,
                             REDAExclusiveArea *tableArea, REDAWorker *worker) {
        REDAOrderedDataType readerKey{};
        REDAOrderedDataType_define(&readerKey, sizeof(uint32_t), 4, REDAOrderedDataType_compareUInt,
                                   REDAOrderedDataType_printInt);
        REDAOrderedDataType readerRO{};
        REDAOrderedDataType_define(&readerRO, sizeof(typename T::ReaderRO), 8, order.readerRO,
                                   printNothing);
        REDAOrderedDataType readerRW{};
        REDAOrderedDataType_define(&readerRW, sizeof(ReaderRW), 8, order.readerRW,
                                   order.printReaderRW);
        const REDAHashDefinition readerHash{REDAHash_hashSimpleInt, readers.hashBuckets};
        if (!REDADatabase_createTable(database, &s->readerTable, T::readerTable, &readerKey,
                                      &readerRO, &readerRW, &readerHash, tableArea, nullptr,
                                      nullptr, finalizeReader, nullptr, &readers.growth, nullptr,
                                      worker)) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, T::submodule,
                                &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "table with name '%s'",
                                T::readerTable);
            return false;
        }
        REDAOrderedDataType writerKey{};
        REDAOrderedDataType_define(&writerKey, sizeof(WriterKey), 4,
                                   REDAOrderedDataType_compareFiveUInt,
                                   REDAOrderedDataType_printFiveInt);
        REDAOrderedDataType writerRO{};
        REDAOrderedDataType_define(&writerRO, sizeof(WriterRO), 8, order.writerRO, printNothing);
        REDAOrderedDataType writerRW{};
        REDAOrderedDataType_define(&writerRW, sizeof(WriterRW), 8, order.writerRW, printNothing);
        const REDAHashDefinition writerHash{REDAHash_hashSimpleInt, writers.hashBuckets};
        if (!REDADatabase_createTable(database, &s->remoteWriterTable, T::writerTable, &writerKey,
                                      &writerRO, &writerRW, &writerHash, tableArea, nullptr,
                                      nullptr, nullptr, nullptr, &writers.growth, nullptr,
                                      worker)) {
            COMMENDLog_exception(T::submodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                                 T::writerTable);
            return false;
        }
        return createCursors(s, database);
    }

    static void printNothing(const void *, const char *, int) {}

    // The four per-worker cursors of both tables; "!create worker object"
    // when one is missing.
    static bool createCursors(Service *s, REDADatabase *database) {
        s->readerCursor = REDADatabase_createCursorPerWorker(database, &s->readerTable);
        s->remoteWriterCursor = REDADatabase_createCursorPerWorker(database, &s->remoteWriterTable);
        s->receiveReaderCursor = REDADatabase_createCursorPerWorker(database, &s->readerTable);
        s->receiveRemoteWriterCursor =
            REDADatabase_createCursorPerWorker(database, &s->remoteWriterTable);
        if (s->readerCursor == nullptr || s->remoteWriterCursor == nullptr ||
            s->receiveReaderCursor == nullptr || s->receiveRemoteWriterCursor == nullptr) {
            COMMENDLog_exception(T::submodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
        return true;
    }

    static void deleteService(COMMENDReaderService *service, REDAWorker *worker) {
        if (service == nullptr) {
            return;
        }
        Service *s = serviceOf(service);
        freeReaderService(s,
                          std::array<REDACursorPerWorker *, 4>{
                              s->readerCursor, s->remoteWriterCursor, s->receiveReaderCursor,
                              s->receiveRemoteWriterCursor},
                          worker);
    }

    static bool removeListener(COMMENDFacade *facade, const WriterKey &key, REDAWorker *worker) {
        const MIGInterpreterListenerKey listenerKey = T::listenerKey(key);
        if (!MIGInterpreter_removeListener(facade->interpreter, &listenerKey, worker)) {
            char text[64] = {};
            T::keyText(text, key);
            COMMENDLog_exception(T::submodule, &MOX_LOG_DESTRUCTION_FAILURE_s, text);
            return false;
        }
        return true;
    }

    // With the cursor on a remote writer record and its table locked: retires
    // and removes the record; the interpreter listener goes after the cursor
    // is finished. The record's area stays entered until the record is gone,
    // so that a worker holding that area (a receive thread keeping it between
    // the submessages of one message) sees the record or its removal, never
    // a removal under way.
    static bool removeCurrentRemoteWriter(ServiceCursor &cursor, COMMENDFacade *facade,
                                          REDAWorker *worker) {
        const auto *key = cursor.key<WriterKey>();
        const auto *ro = cursor.readOnly<WriterRO>();
        if (key == nullptr || ro == nullptr) {
            COMMENDLog_exception(T::submodule, &MOX_LOG_GET_FAILURE_s, T::writerTable);
            return false;
        }
        WriterRW *rw = T::modifyForRemoval(cursor);
        if (rw == nullptr) {
            return false;
        }
        T::retire(facade, ro, rw, worker);
        // The modify entered the area, so this entry only counts up.
        REDAExclusiveArea *area = REDACursor_getRecordEAFnc(cursor.get());
        const bool held =
            area != nullptr && pavo::reda::worker::enterRecordArea(worker, nullptr, area);
        REDACursor_finishReadWriteArea(cursor.get());
        const int removed = REDACursor_removeRecord(cursor.get(), nullptr, nullptr);
        if (held) {
            (void)pavo::reda::worker::leaveRecordArea(worker, nullptr, area);
        }
        if (!removed) {
            char text[64] = {};
            T::keyText(text, *key);
            COMMENDLog_exception(T::submodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, text);
            return false;
        }
        return true;
    }

    // The reader record of readerObjectId, its table locked, handed to
    // fn(cursor) for the result; "!goto key" with the id when there is none.
    template <class Fn>
    static int atReader(Service *s, uint32_t readerObjectId, REDAWorker *worker, Fn fn) {
        ServiceCursor cursor(s->readerCursor, worker, T::readerTable, T::submodule, true);
        if (!cursor) {
            return 0;
        }
        if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &readerObjectId)) {
            char text[16] = {};
            T::idText(text, readerObjectId);
            COMMENDLog_exception(T::submodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
            return 0;
        }
        return fn(cursor);
    }

    // A new reader record keyed by objectId. T::prepareReader(ro, property,
    // activityListener) gives the local reader property the read-only area
    // starts from and fills the service's own read-only fields;
    // T::startReader(rw, facade, property, worker) fills the new read-write
    // area, and a reader it fails is destroyed again. A reader already there
    // is refused ("!precondition" at T::duplicateReaderLevel).
    static int createReader(COMMENDReaderService *service, REDAWeakReference *reader,
                            uint32_t objectId, REDAFastBufferPool *sharedDataPool,
                            const void *sampleListener, const void *activityListener,
                            const void *readerSettings, const void *property,
                            REDAExclusiveArea *recordExclusiveArea, REDAWorker *worker) {
        using ReaderRO = typename T::ReaderRO;
        if (service == nullptr || sampleListener == nullptr || property == nullptr ||
            recordExclusiveArea == nullptr || worker == nullptr) {
            COMMENDLog_fatal(T::submodule, &MOX_LOG_PRECONDITION_FAILURE);
            return 0;
        }
        Service *s = serviceOf(service);
        ReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        if (!COMMENDLocalReaderRO_init(&ro.parent, T::localProperty(property), sampleListener,
                                       sharedDataPool)) {
            COMMENDLog_exception(T::submodule, &MOX_LOG_INIT_FAILURE_s, "ro");
            return 0;
        }
        if (readerSettings != nullptr) {
            std::memcpy(ro.parent.readerInfo, readerSettings, sizeof ro.parent.readerInfo);
        }
        T::prepareReader(&ro, property, activityListener);
        ro.recordExclusiveArea = recordExclusiveArea;
        ServiceCursor cursor(s->readerCursor, worker, T::readerTable, T::submodule, true);
        if (!cursor) {
            COMMENDLocalReaderRO_finalize(&ro.parent);
            return 0;
        }
        if (REDACursor_gotoKeyEqual(cursor.get(), nullptr, &objectId)) {
            COMMENDLog_logAt(T::duplicateReaderLevel, T::submodule, &MOX_LOG_PRECONDITION_FAILURE);
            COMMENDLocalReaderRO_finalize(&ro.parent);
            return 0;
        }
        REDAWeakReference created = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<ReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, nullptr, &created, &objectId, &ro, recordExclusiveArea));
        if (rw == nullptr) {
            COMMENDLog_exception(T::submodule, T::assertReaderFailure, T::readerTable);
            COMMENDLocalReaderRO_finalize(&ro.parent);
            return 0;
        }
        // From here the record's finalizer owns the fragment pool.
        const int ok = T::startReader(rw, s->parent.facade, property, worker);
        cursor.finish();
        if (!ok) {
            COMMENDLog_exception(T::submodule, &MOX_LOG_INIT_FAILURE_s, "rw");
            destroyReader(service, objectId, worker);
            return 0;
        }
        if (reader != nullptr) {
            *reader = created;
        }
        return 1;
    }

    // The reader's remote writers go first (each with its listener), then
    // the reader record.
    static int destroyReader(COMMENDReaderService *service, uint32_t readerObjectId,
                             REDAWorker *worker) {
        if (service == nullptr || worker == nullptr) {
            COMMENDLog_fatal(T::submodule, &MOX_LOG_PRECONDITION_FAILURE);
            return 0;
        }
        Service *s = serviceOf(service);
        COMMENDFacade *facade = s->parent.facade;
        {
            ServiceCursor cursor(s->remoteWriterCursor, worker, T::writerTable, T::submodule, true);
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
        return atReader(s, readerObjectId, worker, [&](ServiceCursor &cursor) {
            auto *rw = cursor.modify<ReaderRW>();
            if (rw == nullptr) {
                return 0;
            }
            COMMENDLocalReaderRW_finalize(T::localReader(rw), facade, worker);
            REDACursor_finishReadWriteArea(cursor.get());
            if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
                COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, T::submodule,
                                    &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "record from \"%s\" table",
                                    T::readerTable);
                return 0;
            }
            return 1;
        });
    }

    static int removeRemoteWriter(COMMENDReaderService *service, uint32_t readerObjectId,
                                  const MIGRtpsGuid *remoteWriterGuid, REDAWorker *worker) {
        if (service == nullptr || remoteWriterGuid == nullptr || worker == nullptr) {
            COMMENDLog_fatal(T::submodule, &MOX_LOG_PRECONDITION_FAILURE);
            return 0;
        }
        Service *s = serviceOf(service);
        const WriterKey key{readerObjectId, *remoteWriterGuid};
        {
            ServiceCursor cursor(s->remoteWriterCursor, worker, T::writerTable, T::submodule, true);
            if (!cursor) {
                return 0;
            }
            if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
                char text[64] = {};
                T::keyText(text, key);
                COMMENDLog_exception(T::submodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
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

    // The reader's entry ports follow its new property; "!get entryports"
    // when they cannot.
    static int setReaderProperty(COMMENDReaderService *service, uint32_t readerObjectId,
                                 const void *property, REDAWorker *worker) {
        if (service == nullptr || property == nullptr || worker == nullptr) {
            COMMENDLog_fatal(T::submodule, &MOX_LOG_PRECONDITION_FAILURE);
            return 0;
        }
        COMMENDFacade *facade = serviceOf(service)->parent.facade;
        return atReader(serviceOf(service), readerObjectId, worker, [&](ServiceCursor &cursor) {
            auto *rw = cursor.modify<ReaderRW>();
            if (rw == nullptr && !T::reportMissingReaderArea) {
                return 0;
            }
            if (rw == nullptr ||
                !COMMENDLocalReaderRW_updateEntryports(T::localReader(rw), facade,
                                                       T::localProperty(property), worker)) {
                COMMENDLog_exception(T::submodule, &MOX_LOG_GET_FAILURE_s, "entryports");
                return 0;
            }
            return 1;
        });
    }

    // The last received sequence number is the reliable reader's alone.
    static int setReaderLastReceivedSn(COMMENDReaderService *, int *failReason, uint32_t,
                                       const MIGRtpsGuid *, int32_t, const REDASequenceNumber *,
                                       REDAWorker *) {
        return refuseOperation(failReason, T::submodule);
    }

    // With the table locked: what the writer records still hold, so that the
    // readers' fragment pools can go when the tables go with records in
    // them, and the interpreter listeners, so that a message parsed after the
    // service is gone finds none that leads to it.
    static void releaseRemoteWriters(ServiceCursor &writers, COMMENDFacade *facade,
                                     REDAWorker *worker) {
        REDACursor_gotoTopFnc(writers.get());
        while (REDACursor_gotoNextFnc(writers.get())) {
            const auto *key = writers.key<WriterKey>();
            const auto *ro = writers.readOnly<WriterRO>();
            auto *rw = writers.modify<WriterRW>();
            if (rw == nullptr) {
                continue;
            }
            if (ro != nullptr) {
                T::release(ro, rw);
            }
            REDACursor_finishReadWriteArea(writers.get());
            if (key != nullptr && facade != nullptr && facade->interpreter != nullptr) {
                (void)removeListener(facade, *key, worker);
            }
        }
    }

    static void shutdown(COMMENDReaderService *service, REDAWorker *worker) {
        if (service == nullptr || service->database == nullptr) {
            return;
        }
        Service *s = serviceOf(service);
        ServiceCursor writers(s->remoteWriterCursor, worker, T::writerTable, T::submodule, true);
        ServiceCursor readers(s->readerCursor, worker, T::readerTable, T::submodule, true);
        if (!writers || !readers) {
            return;
        }
        releaseRemoteWriters(writers, s->parent.facade, worker);
        if (!REDACursor_removeTable(writers.get(), nullptr, nullptr)) {
            COMMENDLog_exception(T::submodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                 T::writerTable);
        }
        if (!REDACursor_removeTable(readers.get(), nullptr, nullptr)) {
            COMMENDLog_exception(T::submodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                 T::readerTable);
        }
    }

    static void finalizeReaderRecord(const void *readOnlyArea) {
        using ReaderRO = typename T::ReaderRO;
        auto *ro = static_cast<ReaderRO *>(const_cast<void *>(readOnlyArea));
        COMMENDLocalReaderRO_finalize(&ro->parent);
    }
};

} // namespace pavo::commend

#endif
