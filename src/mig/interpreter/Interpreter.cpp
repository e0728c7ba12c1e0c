// The message interpreter object: creation, shutdown and deletion, the
// listener table, the per-worker receive contexts, statistics and the
// per-worker timing records.
#include <cstdio>
#include <cstring>

#include "clock/clock_clock.h"
#include "interpreter/InterpreterImpl.h"
#include "interpreter/InterpreterSubmodule.h"
#include "log/MigLog.h"
#include "log/MigWorkerStat.h"
#include "mig/mig_interpreter.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/cursor.hpp"
#include "reda/guards.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_log.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"

namespace {

constexpr const char *kTableName = "listener";
// A creation that failed once the table existed: its finalizer frees the record.
constexpr int32_t kStateAbandoned = 0;

// The process-wide kind of the per-worker timing records.
REDAObjectPerWorker *g_workerStatKind = nullptr;
using InterpreterStat = pavo::mig::WorkerStat<MIGInterpreterWorkerStat, kSubmodule>;

// "0x%08X" per key word, for log lines.
struct KeyText {
    explicit KeyText(const MIGInterpreterListenerKey *key) {
        REDABuffer buffer{static_cast<int32_t>(sizeof(text)), text};
        if (REDAOrderedDataType_toStringFiveInt(key, &buffer) == nullptr) {
            std::strcpy(text, "?");
        }
    }
    char text[64] = {};
};

void freeInterpreter(MIGInterpreter *interpreter, REDAWorker *worker) {
    if (interpreter->contextKind != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(
            REDADatabase_getWorkerFactory(interpreter->database), interpreter->contextKind, worker);
    }
    REDADatabase_destroyCursorPerWorker(interpreter->database, interpreter->dispatchCursors,
                                        worker);
    REDADatabase_destroyCursorPerWorker(interpreter->database, interpreter->listenerCursors,
                                        worker);
    MOXOsapiHeap_freeStructure(interpreter);
}

void resetStat(MIGInterpreterStat *stat) {
    std::memset(stat, 0, sizeof(*stat));
    stat->lastCrcErrorTime = MOXNtpTime{-1, 0xFFFFFFFFu};
}

struct CursorReport {
    void failed(int level, const MOXLogMessage *message, const char *table) const {
        MIGLog_logAt(level, kSubmodule, message, table);
    }
};

// Starts and locks the worker's table cursor; the caller finishes it.
REDACursor *startLocked(MIGInterpreter *interpreter, REDAWorker *worker) {
    pavo::reda::CursorScope<CursorReport> cursor(interpreter->listenerCursors, worker, kTableName,
                                                 {}, {.lock = true});
    return cursor.release();
}

void *allocateDecodeBuffer() {
    void *buffer = nullptr;
    if (!MOXOsapiHeap_allocateBufferAligned(&buffer, MIG_INTERPRETER_DECODE_BUFFER_SIZE, 4)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                         MIG_INTERPRETER_DECODE_BUFFER_SIZE, 4);
        return nullptr;
    }
    return buffer;
}

} // namespace

namespace pavo::mig {

void resetReceiveState(MIGInterpreterContext *context) {
    context->destinationGuidPrefix = context->localGuidPrefix;
    std::memset(&context->unicastReplyLocator, 0, sizeof(context->unicastReplyLocator));
    std::memset(&context->multicastReplyLocator, 0, sizeof(context->multicastReplyLocator));
    context->timestamp = MOXNtpTime{0, 0};
    context->haveTimestamp = 0;
    context->headerExtensionTimestamp = MOXNtpTime{0, 0};
}

MIGInterpreterWorkerStat *workerStatOf(REDAWorker *worker) {
    return InterpreterStat::of(g_workerStatKind, worker);
}

bool workerStatRegistered() {
    return loadAcquire(g_workerStatKind) != nullptr;
}

} // namespace pavo::mig

extern "C" {

MIGInterpreter *MIGInterpreter_new(REDADatabase *database, REDAExclusiveArea *exclusiveArea,
                                   const MIGRtpsGuidPrefix *localGuidPrefix,
                                   const MIGInterpreterStopListener *stopListener,
                                   const MIGInterpreterProperty *property, MOXClock *clock,
                                   MOXNetioCapManager *captureManager, REDAWorker *worker) {
    if (database == nullptr || exclusiveArea == nullptr || worker == nullptr ||
        localGuidPrefix == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    MIGInterpreter *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MIGInterpreter)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                         static_cast<int>(sizeof(MIGInterpreter)));
        return nullptr;
    }
    static const MIGInterpreterProperty kDefault = MIG_INTERPRETER_PROPERTY_DEFAULT;
    self->state = kStateAbandoned;
    if (stopListener != nullptr) {
        self->stopListener = *stopListener;
    }
    self->database = database;
    self->localGuidPrefix = *localGuidPrefix;
    resetStat(&self->stat);
    self->clock = clock;
    self->property = property != nullptr ? *property : kDefault;
    self->statEA = exclusiveArea;
    self->captureManager = captureManager;

    REDAOrderedDataType keyType{};
    REDAOrderedDataType_define(&keyType, sizeof(MIGInterpreterListenerKey), 4,
                               REDAOrderedDataType_compareFiveUInt,
                               REDAOrderedDataType_printFiveInt);
    REDAOrderedDataType readOnlyType{};
    REDAOrderedDataType_define(&readOnlyType, sizeof(MIGInterpreterListenerRO), 8,
                               MIGInterpreterListenerRO_compare, nullptr);
    // The first four key words pick the bucket, so every local listener of one
    // remote endpoint lies in one bucket, in key order.
    const REDAHashDefinition hash{REDAHash_hashSimpleQuadInt, self->property.listenerTableBuckets};
    if (!REDADatabase_createTable(
            database, &self->listenerTable, kTableName, &keyType, &readOnlyType, nullptr, &hash,
            self->property.listenerTableEA != nullptr ? self->property.listenerTableEA
                                                      : exclusiveArea,
            MIGInterpreter_onFinalized, self, nullptr, nullptr,
            &self->property.listenerTableAllocation, nullptr, worker)) {
        MIGLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, kTableName);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->listenerCursors = REDADatabase_createCursorPerWorker(database, &self->listenerTable);
    self->dispatchCursors = REDADatabase_createCursorPerWorker(database, &self->listenerTable);
    self->contextKind = REDAWorkerFactory_createObjectPerWorker(
        REDADatabase_getWorkerFactory(database), "MIGInterpreterContext",
        MIGInterpreter_createContext, self, MIGInterpreter_destroyContext, self);
    if (self->listenerCursors == nullptr || self->dispatchCursors == nullptr ||
        self->contextKind == nullptr) {
        MIGLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        // The table's finalizer frees the record once the table is gone.
        if (!REDADatabase_removeTable(database, &self->listenerTable, worker)) {
            MIGLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, kTableName);
        }
        return nullptr;
    }
    self->state = MIG_INTERPRETER_STATE_CREATED;
    return self;
}

int MIGInterpreter_shutdown(MIGInterpreter *interpreter, REDAWorker *worker) {
    if (interpreter == nullptr || worker == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    interpreter->state = MIG_INTERPRETER_STATE_SHUTDOWN;
    REDACursor *cursor = startLocked(interpreter, worker);
    if (cursor == nullptr) {
        return 0;
    }
    if (!REDACursor_removeTable(cursor, nullptr, nullptr)) {
        MIGLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, kTableName);
    }
    REDACursor_finish(cursor);
    return 1;
}

void MIGInterpreter_onFinalized(void *interpreter, void *, void *, REDAWorker *worker) {
    auto *self = static_cast<MIGInterpreter *>(interpreter);
    if (self->state == kStateAbandoned) {
        freeInterpreter(self, worker);
        return;
    }
    MIGLog_local(kSubmodule, &MOX_LOG_STOP_s, "interpreter");
    if (self->stopListener.callback != nullptr) {
        self->stopListener.callback(self, self->stopListener.data, worker);
    }
    self->state = MIG_INTERPRETER_STATE_FINALIZED;
}

void MIGInterpreter_delete(MIGInterpreter *interpreter, REDAWorker *worker) {
    if (interpreter == nullptr) {
        return;
    }
    if (worker == nullptr || interpreter->state == MIG_INTERPRETER_STATE_CREATED ||
        interpreter->state == MIG_INTERPRETER_STATE_SHUTDOWN) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    freeInterpreter(interpreter, worker);
}

void MIGInterpreter_getProperty(const MIGInterpreter *interpreter,
                                MIGInterpreterProperty *property) {
    *property = interpreter->property;
}

void MIGInterpreter_setProperty(MIGInterpreter *interpreter,
                                const MIGInterpreterProperty *property) {
    interpreter->property = *property;
}

int MIGInterpreter_getStat(MIGInterpreter *interpreter, MIGInterpreterStat *stat, int reset,
                           REDAWorker *worker) {
    pavo::reda::ExclusiveAreaGuard area(worker, interpreter->statEA);
    if (!area) {
        return 0;
    }
    MIGInterpreterStat &from = interpreter->stat;
    for (int i = 0; i < MIG_INTERPRETER_STAT_BASIC_COUNT; ++i) {
        stat->basicSubmessages[i] = pavo::loadRelaxed(from.basicSubmessages[i]);
    }
    for (int i = 0; i < MIG_INTERPRETER_STAT_SECURE_COUNT; ++i) {
        stat->secureSubmessages[i] = pavo::loadRelaxed(from.secureSubmessages[i]);
    }
    for (int i = 0; i < MIG_INTERPRETER_STAT_VENDOR_COUNT; ++i) {
        stat->vendorSubmessages[i] = pavo::loadRelaxed(from.vendorSubmessages[i]);
    }
    stat->messages = pavo::loadRelaxed(from.messages);
    stat->badMessageLength = pavo::loadRelaxed(from.badMessageLength);
    stat->badHeader = pavo::loadRelaxed(from.badHeader);
    stat->badVersion = pavo::loadRelaxed(from.badVersion);
    stat->badSubmessage = pavo::loadRelaxed(from.badSubmessage);
    stat->ignoredSubmessages = pavo::loadRelaxed(from.ignoredSubmessages);
    stat->crcErrorsSinceReset = from.crcErrorsSinceReset;
    stat->crcErrors = from.crcErrors;
    stat->lastCrcErrorTime = from.lastCrcErrorTime;
    if (reset != 0) {
        from.crcErrorsSinceReset = 0;
    }
    return 1;
}

MIGInterpreterContext *MIGInterpreter_getContext(MIGInterpreter *interpreter, int reset,
                                                 REDAWorker *worker) {
    auto *context = static_cast<MIGInterpreterContext *>(
        REDAWorker_assertObject(worker, interpreter->contextKind));
    if (context == nullptr) {
        MIGLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return nullptr;
    }
    if (reset != 0) {
        context->sourceVersion = 0x0205;
        context->sourceVendorId = 0;
        context->sourceGuidPrefix = MIGRtpsGuidPrefix{0, 0, 0};
        pavo::mig::resetReceiveState(context);
        context->readerId = 0;
        context->writerId = 0;
        context->extraFlags = 0;
        context->octetsToInlineQos = 0;
        context->localEntityId = 0;
        context->messageLength = 0;
        context->submessageId = 1;
    }
    return context;
}

void *MIGInterpreter_createContext(void *interpreter, REDAWorker *worker) {
    auto *self = static_cast<MIGInterpreter *>(interpreter);
    pavo::osapi::OwnedStructure<MIGInterpreterContext> context;
    if (!MOXOsapiHeap_allocateStructure(context.out(), struct MIGInterpreterContext)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                         static_cast<int>(sizeof(MIGInterpreterContext)));
        return nullptr;
    }
    context->cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, self->dispatchCursors->objectPerWorker));
    if (context->cursor == nullptr) {
        MIGLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kTableName);
        return nullptr;
    }
    context->localGuidPrefix = self->localGuidPrefix;
    context->lastListener = REDAWeakReference REDA_WEAK_REFERENCE_INVALID;
    if (self->property.securityBuffers != 0) {
        context->decodedMessage.buffer = static_cast<char *>(allocateDecodeBuffer());
        if (context->decodedMessage.buffer == nullptr) {
            return nullptr;
        }
        context->decodedSubmessages.buffer = static_cast<char *>(allocateDecodeBuffer());
        if (context->decodedSubmessages.buffer == nullptr) {
            MOXOsapiHeap_freeBufferAligned(context->decodedMessage.buffer);
            return nullptr;
        }
    }
    std::memset(&context->hashStream, 0, sizeof(context->hashStream));
    return context.release();
}

void MIGInterpreter_destroyContext(void *context, void *, REDAWorker *) {
    auto *self = static_cast<MIGInterpreterContext *>(context);
    if (self == nullptr) {
        return;
    }
    if (self->decodedMessage.buffer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(self->decodedMessage.buffer);
    }
    if (self->decodedSubmessages.buffer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(self->decodedSubmessages.buffer);
    }
    MOXOsapiHashStream_finalize(&self->hashStream);
    MOXOsapiHeap_freeStructure(self);
}

int MIGInterpreter_assertListener(MIGInterpreter *interpreter, const MIGInterpreterListenerKey *key,
                                  MIGInterpreterListener *listener, const void *parameter,
                                  REDAWorker *worker) {
    if (interpreter == nullptr || key == nullptr || listener == nullptr || parameter == nullptr ||
        worker == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursor *cursor = startLocked(interpreter, worker);
    if (cursor == nullptr) {
        return 0;
    }
    int ok = 1;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        MIGLog_warn(kSubmodule, &MOX_LOG_ALREADY_CREATED_s, KeyText(key).text);
    } else {
        MIGInterpreterListenerRO readOnly{};
        readOnly.listener = listener;
        std::memcpy(readOnly.parameter, parameter, sizeof(readOnly.parameter));
        // The record gets its weak reference now: dispatch keeps it from
        // message to message, and only reads it there.
        REDAWeakReference made = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_assertRecord(cursor, nullptr, nullptr, &made, key, &readOnly)) {
            MIGLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, KeyText(key).text);
            ok = 0;
        }
    }
    REDACursor_finish(cursor);
    return ok;
}

int MIGInterpreter_removeListener(MIGInterpreter *interpreter, const MIGInterpreterListenerKey *key,
                                  REDAWorker *worker) {
    if (interpreter == nullptr || key == nullptr || worker == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursor *cursor = startLocked(interpreter, worker);
    if (cursor == nullptr) {
        return 0;
    }
    int ok = 1;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        MIGLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, KeyText(key).text);
        ok = 0;
    } else if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        MIGLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, KeyText(key).text);
        ok = 0;
    }
    REDACursor_finish(cursor);
    return ok;
}

int MIGInterpreterListenerRO_compare(const void *left, const void *right) {
    const int result = std::memcmp(left, right, sizeof(MIGInterpreterListenerRO));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// ---- per-worker timing ----

int MIGInterpreterWorkerStat_init(REDAWorkerFactory *factory) {
    if (factory == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (pavo::loadAcquire(g_workerStatKind) != nullptr) {
        return 1;
    }
    return InterpreterStat::init(g_workerStatKind, factory, "MIGInterpreterWorkerStat",
                                 MIGInterpreterWorkerStat_new, MIGInterpreterWorkerStat_delete);
}

void MIGInterpreterWorkerStat_finalize(REDAWorkerFactory *factory, REDAWorker *worker) {
    if (factory == nullptr) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    REDAObjectPerWorker *kind = pavo::exchange(g_workerStatKind, nullptr);
    if (kind != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(factory, kind, worker);
    }
}

void *MIGInterpreterWorkerStat_new(void *, REDAWorker *) {
    return InterpreterStat::allocate();
}

void MIGInterpreterWorkerStat_delete(void *stat, void *, REDAWorker *) {
    InterpreterStat::destroy(static_cast<MIGInterpreterWorkerStat *>(stat));
}

char *MIGInterpreterWorkerStat_toString(const MIGInterpreterWorkerStat *stat, REDABuffer *buffer) {
    constexpr int32_t kLongest = 87;
    if (stat == nullptr || buffer == nullptr || buffer->pointer == nullptr ||
        buffer->length < kLongest) {
        MIGLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    const MOXNtpTime *t[3] = {&stat->messageStart, &stat->listenerStart, &stat->messageEnd};
    const int written = std::snprintf(buffer->pointer, static_cast<size_t>(buffer->length),
                                      MOX_NTP_TIME_PRINT_FORMAT "->" MOX_NTP_TIME_PRINT_FORMAT
                                                                "->" MOX_NTP_TIME_PRINT_FORMAT "\n",
                                      static_cast<unsigned long long>(t[0]->sec), t[0]->frac,
                                      static_cast<unsigned long long>(t[1]->sec), t[1]->frac,
                                      static_cast<unsigned long long>(t[2]->sec), t[2]->frac);
    buffer->length = written + 1;
    return buffer->pointer;
}

} // extern "C"
